// Client-side image maps: the map an image's usemap names, and the area of
// that map under a point of the image.
#include "core/kx_core.h"

#include <math.h>
#include <string.h>

enum { MAP_MAX_DEPTH = KX_TREE_MAX_DEPTH + 1, MAP_MAX_COORDS = 64 };

kx_node *kx_find_map(kx_node *node, const char *key, int depth) {
  if (!node || !key || depth >= MAP_MAX_DEPTH) return NULL;
  if (kx_node_is_element_named(node, "map")) {
    const char *name = kx_element_get_attr(node, "name");
    const char *id = kx_element_get_attr(node, "id");
    if ((name && strcmp(name, key) == 0) || (id && strcmp(id, key) == 0)) return node;
  }
  for (kx_node *c = node->first_child; c; c = c->next_sibling) {
    // Another origin's document below a frame root has maps of its own.
    if (kx_node_is_frame_root(c)) continue;
    kx_node *hit = kx_find_map(c, key, depth + 1);
    if (hit) return hit;
  }
  return NULL;
}

static int is_coord_separator(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',';
}

// Reads the numbers of a coords attribute into `out` (at most
// MAP_MAX_COORDS); returns how many were read. Reading stops at the first
// text that is not a decimal number ("0x10" reads 0 and stops at the "x").
static int read_coords(const char *text, double *out) {
  int n = 0;
  const char *p = text;
  const char *stop = text ? text + strlen(text) : NULL;
  while (p && n < MAP_MAX_COORDS) {
    while (is_coord_separator(*p)) p++;
    if (!*p) break;
    if (!kx_read_number(p, (size_t)(stop - p), KX_NUMBER_DECIMAL, &out[n], &p)) break;
    n++;
  }
  return n;
}

static int shape_starts(const char *shape, const char *prefix) {
  return shape && g_ascii_strncasecmp(shape, prefix, strlen(prefix)) == 0;
}

// Even-odd test of the point against the polygon of `count` vertices.
static int point_in_polygon(const double *c, int count, double x, double y) {
  int inside = 0;
  for (int j = 0, k = count - 1; j < count; k = j++) {
    double xj = c[2 * j], yj = c[2 * j + 1], xk = c[2 * k], yk = c[2 * k + 1];
    if ((y < yk) != (y < yj) && x < xj + (y - yj) * (xk - xj) / (yk - yj)) inside = !inside;
  }
  return inside;
}

static int area_hit(const kx_node *area, double x, double y, double width, double height) {
  const char *shape = kx_element_get_attr(area, "shape");
  if (shape && g_ascii_strcasecmp(shape, "default") == 0)
    return x >= 0 && x <= width && y >= 0 && y <= height;
  const char *coords = kx_element_get_attr(area, "coords");
  if (!coords) return 0;
  double c[MAP_MAX_COORDS];
  int n = read_coords(coords, c);
  if (shape_starts(shape, "circ")) {
    if (n < 3) return 0;
    double dx = x - c[0], dy = y - c[1];
    return dx * dx + dy * dy <= c[2] * c[2];
  }
  if (shape_starts(shape, "poly")) {
    if (n < 6) return 0;
    return point_in_polygon(c, n / 2, x, y);
  }
  if (n < 4) return 0;
  return x >= fmin(c[0], c[2]) && x <= fmax(c[0], c[2]) && y >= fmin(c[1], c[3]) &&
         y <= fmax(c[1], c[3]);
}

kx_node *kx_map_first_area(kx_node *map, int depth, double x, double y, double width,
                           double height) {
  if (!map || depth >= MAP_MAX_DEPTH) return NULL;
  for (kx_node *c = map->first_child; c; c = c->next_sibling) {
    if (c->kind != KX_NODE_ELEMENT) continue;
    if (kx_node_is_element_named(c, "area") && area_hit(c, x, y, width, height)) return c;
    kx_node *hit = kx_map_first_area(c, depth + 1, x, y, width, height);
    if (hit) return hit;
  }
  return NULL;
}

char *kx_image_map_resolve(kx_node *root, const char *usemap, const char **target, double x,
                           double y, double width, double height) {
  if (target) *target = NULL;
  if (!root || !usemap || !(x >= 0) || !(y >= 0)) return NULL;
  const char *key = usemap[0] == '#' ? usemap + 1 : usemap;
  if (!*key) return NULL;
  kx_node *map = kx_find_map(root, key, 0);
  kx_node *area = kx_map_first_area(map, 0, x, y, width, height);
  if (!area) return NULL;
  // The first area hit decides, even when it has no link.
  const char *href = kx_element_get_attr(area, "href");
  if (!href || !*href) return NULL;
  if (target) *target = kx_element_get_attr(area, "target");
  return g_strdup(href);
}
