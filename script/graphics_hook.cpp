// The graphics hook-up: the table through which the host installs the
// graphics APIs and answers the painter's question for canvas pixels, and
// the image lookup that canvas image sources share with the DOM bindings.
#include <string.h>

#include "layout/kx_layout.h"
#include "resources/kx_resources.h"
#include "script/script_internal.h"
#include "url/kx_url.h"

// Routes graphics work through one process-wide table set by the host, and finds the image behind
// a DOM node. The table pointer is stored, not copied, so the table must stay valid while it is
// set. With no table, or a null entry in it, the step and free hooks do nothing and the canvas
// lookup gives NULL.
static const kx_js_graphics *g_graphics = NULL;

void kx_js_set_graphics(const kx_js_graphics *table) { g_graphics = table; }

void js_graphics_step(kx_js *js, JSContext *ctx, JSValueConst global, int32_t step) {
  if (g_graphics && g_graphics->install) g_graphics->install(js, ctx, global, step);
}

void js_graphics_table_teardown(kx_js *js) {
  if (g_graphics && g_graphics->teardown) g_graphics->teardown(js);
}

void js_graphics_part_free(kx_js *js) {
  if (g_graphics && g_graphics->part_free) g_graphics->part_free(js);
}

struct _cairo_surface *kx_js_canvas_surface(kx_js *context, kx_node *canvas) {
  if (!context || !canvas || !g_graphics || !g_graphics->canvas_surface) return NULL;
  return g_graphics->canvas_surface(context, canvas);
}

// Tries three sources and returns the first hit: the node's laid-out box, its entry in the image
// loads, then the image cache. The first two return the stored pointer without taking a reference.
kx_image *kx_js_image_for_node(kx_js *js, kx_node *node) {
  if (!js || !node) return NULL;
  if (js->layout_root) {
    kx_box *box = kx_box_find_by_dom(js, js->layout_root, node);
    if (box && box->media && box->media->image) return box->media->image;
  }
  if (js->image_loads) {
    kx_js_image_load *load = (kx_js_image_load *)g_hash_table_lookup(js->image_loads, node);
    if (load && load->entry) return load->entry;
  }
  if (!js->image_cache || node->kind != KX_NODE_ELEMENT || !node->name ||
      strcmp(node->name, "img") != 0)
    return NULL;
  const char *src = kx_element_get_attr(node, "src");
  if (!src || !*src) return NULL;
  char *url = js->document_url ? kx_url_resolve(js->document_url, src) : g_strdup(src);
  // The crossorigin mode is part of the key, so the URL alone does not identify a cache entry.
  char *key =
      kx_image_cache_key(url, kx_image_mode_of(kx_element_get_attr(node, "crossorigin")));
  kx_image *entry = key ? kx_image_cache_peek(js->image_cache, key) : NULL;
  g_free(key);
  g_free(url);
  return entry;
}
