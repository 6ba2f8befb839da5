// Page painter entry points: the canvas colour, the box tree without the
// active modal dialog, then the top layer. The paint's record (paint_pass)
// lives on kx_paint's stack and goes down the walk.
#include <string.h>

#include <vector>

#include "render/paint_internal.h"

void rgba_of(const kx_css_value *value, double *r, double *g, double *b, double *a) {
  if (!value || value->kind != KX_CSS_COLOR) return;
  *r = value->color.r / 255.0;
  *g = value->color.g / 255.0;
  *b = value->color.b / 255.0;
  *a = value->color.a / 255.0;
}

kx_box *find_element_box_named(kx_box *box, const char *name) {
  if (!box) return nullptr;
  if (box->node && box->node->kind == KX_NODE_ELEMENT && box->node->name &&
      strcmp(box->node->name, name) == 0)
    return box;
  // A frame's document is another document.
  if (kx_box_is_frame(box)) return nullptr;
  for (kx_box *c = box->first_child; c; c = c->next_sibling) {
    kx_box *hit = find_element_box_named(c, name);
    if (hit) return hit;
  }
  return nullptr;
}

kx_box *find_box_for_node(kx_box *box, kx_node *node) {
  if (!box) return nullptr;
  if (box->node == node) return box;
  for (kx_box *c = box->first_child; c; c = c->next_sibling) {
    kx_box *hit = find_box_for_node(c, node);
    if (hit) return hit;
  }
  return nullptr;
}

// The active modal dialog of the document the tree was laid out from, or
// NULL. The root box has no node; the first box that has one is in the
// document's tree.
static kx_node *active_modal(kx_box *root) {
  for (kx_box *b = root; b; b = b->first_child)
    if (b->node) return kx_dom_active_modal(b->node);
  return nullptr;
}

int document_canvas_colour(kx_box *root, double rgba[4]) {
  const char *names[] = {"html", "body"};
  for (const char *name : names) {
    kx_box *box = root ? find_element_box_named(root, name) : nullptr;
    const kx_css_value *bg =
        box && box->style ? box->style->values[KX_PROP_BACKGROUND_COLOR] : nullptr;
    if (bg && bg->kind == KX_CSS_COLOR && bg->color.a > 0) {
      rgba_of(bg, &rgba[0], &rgba[1], &rgba[2], &rgba[3]);
      return 1;
    }
  }
  return 0;
}

// The canvas colour: the root element's background colour, else the
// body's, else near-white.
static void canvas_colour(kx_box *root, double rgba[4]) {
  if (document_canvas_colour(root, rgba)) return;
  rgba[0] = rgba[1] = rgba[2] = 254 / 255.0;
  rgba[3] = 1;
}

static void paint_canvas_colour(cairo_t *cr, kx_box *root) {
  double c[4];
  canvas_colour(root, c);
  cairo_save(cr);
  cairo_set_source_rgba(cr, c[0], c[1], c[2], c[3]);
  cairo_paint(cr);
  cairo_restore(cr);
}

int kx_paint_fill_canvas(cairo_surface_t *target, kx_box *root) {
  if (!target || cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE ||
      cairo_image_surface_get_format(target) != CAIRO_FORMAT_ARGB32 ||
      cairo_surface_status(target) != CAIRO_STATUS_SUCCESS)
    return 0;
  // The pixel comes from cairo itself, painted as a fresh surface gets it,
  // so that its rounding is cairo's.
  cairo_surface_t *one = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t *cr = cairo_create(one);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  paint_canvas_colour(cr, root);
  cairo_destroy(cr);
  cairo_surface_flush(one);
  uint32_t pixel = *(const uint32_t *)cairo_image_surface_get_data(one);
  cairo_surface_destroy(one);
  cairo_surface_flush(target);
  unsigned char *data = cairo_image_surface_get_data(target);
  int width = cairo_image_surface_get_width(target);
  int height = cairo_image_surface_get_height(target);
  int stride = cairo_image_surface_get_stride(target);
  if (!data) return 0;
  for (int y = 0; y < height; y++) {
    uint32_t *row = (uint32_t *)(data + (size_t)y * stride);
    if (pixel == 0)
      memset(row, 0, (size_t)width * 4);
    else
      for (int x = 0; x < width; x++) row[x] = pixel;
  }
  cairo_surface_mark_dirty(target);
  return 1;
}

static int has_shadows(const kx_style *s, int32_t prop) {
  const kx_css_value *v = s ? s->values[prop] : nullptr;
  return v && v->kind == KX_CSS_SHADOWS && v->shadows.count > 0;
}

// 1 when the box itself paints only flat colours, borders and text.
static int box_is_flat(const paint_pass *pp, const kx_box *box) {
  if (box->kind == KX_BOX_IMAGE || box->kind == KX_BOX_VIDEO) return 0;
  if (box->controls && box->controls->len) return 0;
  const kx_node *n = box->node;
  if (n && n->kind == KX_NODE_ELEMENT && n->tag_id == KX_TAG_CANVAS) return 0;
  if (paint_box_transform(pp, box) || paint_box_opacity(pp, box) < 1) return 0;
  const kx_style *s = box->style;
  if (!s) return 1;
  if (kx_style_keyword_id(s, KX_PROP_POSITION) == KX_KW_STICKY) return 0;
  if (paint_blend_operator(s) != CAIRO_OPERATOR_OVER) return 0;
  const kx_css_value *mask = s->values[KX_PROP_MASK_IMAGE];
  if (mask && mask->kind == KX_CSS_GRADIENT) return 0;
  const kx_css_value *img = s->values[KX_PROP_BACKGROUND_IMAGE];
  if (img && (img->kind == KX_CSS_GRADIENT || img->kind == KX_CSS_URL)) return 0;
  if (kx_style_keyword(s, KX_PROP_CLIP_PATH) && kx_style_keyword_id(s, KX_PROP_CLIP_PATH) != KX_KW_NONE)
    return 0;
  if (has_shadows(s, KX_PROP_BOX_SHADOW) || has_shadows(s, KX_PROP_TEXT_SHADOW)) return 0;
  const kx_style *first_line = s->pseudo[KX_STYLE_SUB_FIRST_LINE];
  return !has_shadows(first_line, KX_PROP_TEXT_SHADOW);
}

int kx_paint_is_flat(kx_box *root, const kx_paint_inputs *inputs) {
  if (!root || active_modal(root)) return 0;
  paint_pass pp = {};
  if (inputs) pp.in = *inputs;
  // Atomic inline boxes hang from their runs, not from the child links:
  // each is a subtree of its own to look through.
  std::vector<const kx_box *> subtrees = {root};
  while (!subtrees.empty()) {
    const kx_box *top = subtrees.back();
    subtrees.pop_back();
    const kx_box *b = top;
    while (b) {
      if (!box_is_flat(&pp, b)) return 0;
      for (guint i = 0; b->atomics && i < b->atomics->len; i++) {
        const kx_box *a = g_array_index(b->atomics, kx_atomic_inline, i).box;
        if (a) subtrees.push_back(a);
      }
      if (b->first_child) {
        b = b->first_child;
        continue;
      }
      while (b && b != top && !b->next_sibling) b = b->parent;
      if (!b || b == top) break;
      b = b->next_sibling;
    }
  }
  return 1;
}

void paint_top_layer(cairo_t *cr, paint_pass *pp, kx_box *root) {
  kx_node *modal = active_modal(root);
  kx_box *box = modal ? find_box_for_node(root, modal) : nullptr;
  if (!box) return;
  const kx_style *backdrop = box->style ? box->style->pseudo[KX_STYLE_SUB_BACKDROP] : nullptr;
  const kx_css_value *bg = backdrop ? backdrop->values[KX_PROP_BACKGROUND_COLOR] : nullptr;
  // A value that is not a colour fills with transparent black: no change.
  if (bg && bg->kind == KX_CSS_COLOR) {
    double x1, y1, x2, y2;
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    double r = 0, g = 0, b = 0, a = 0;
    rgba_of(bg, &r, &g, &b, &a);
    cairo_save(cr);
    cairo_set_source_rgba(cr, r, g, b, a);
    cairo_rectangle(cr, x1, y1, x2 - x1, y2 - y1);
    cairo_fill(cr);
    cairo_restore(cr);
  }
  kx_box *saved = pp->skip_box;
  pp->skip_box = nullptr;
  paint_walk(cr, pp, box);
  pp->skip_box = saved;
}

// The document of a box tree: the tree root of the first node a box has.
static kx_node *page_document(kx_box *root) {
  kx_box *box = root;
  int steps = 0;
  while (box && !box->node && steps++ < 64) box = box->first_child;
  kx_node *node = box ? box->node : nullptr;
  while (node && node->parent) node = node->parent;
  return node && node->kind == KX_NODE_DOCUMENT ? node : nullptr;
}

void kx_paint(cairo_t *cr, kx_box *root, const kx_paint_inputs *inputs) {
  if (!cr || cairo_status(cr) != CAIRO_STATUS_SUCCESS) return;
  if (!inputs || !inputs->canvas_filled) paint_canvas_colour(cr, root);
  if (!root) return;
  paint_pass pp = {};
  if (inputs) pp.in = *inputs;
  if (pp.in.search && !pp.in.search[0]) pp.in.search = nullptr;
  // Text is drawn with the web fonts of the page the tree belongs to: a
  // shallow copy of the caller's record (or the defaults) naming that page
  // is the record every call of the paint is given.
  kx_style_env env;
  if (pp.in.style_env)
    env = *pp.in.style_env;
  else
    kx_style_env_init(&env);
  env.document = page_document(root);
  pp.env = &env;
  // Each list is numbered once for all its items.
  pp.markers = kx_marker_ordinals_new();
  kx_node *modal = active_modal(root);
  pp.skip_box = modal ? find_box_for_node(root, modal) : nullptr;
  paint_walk(cr, &pp, root);
  pp.skip_box = nullptr;
  paint_top_layer(cr, &pp, root);
  kx_marker_ordinals_free(pp.markers);
}

void kx_paint_with_selection(cairo_t *cr, kx_box *root, const kx_paint_inputs *inputs,
                             kx_selection *selection) {
  kx_paint(cr, root, inputs);
  if (selection && cr && cairo_status(cr) == CAIRO_STATUS_SUCCESS)
    kx_selection_paint(inputs ? inputs->style_env : NULL, cr, root, selection);
}
