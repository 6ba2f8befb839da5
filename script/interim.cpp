// Interim script host: the context does not exist yet, so handing it a
// style table or a box tree does nothing, and no canvas has pixels.
#include "script/kx_script.h"

void kx_js_set_style_table(kx_js *context, GHashTable *styles) {
  (void)context;
  (void)styles;
}

void kx_js_set_layout_root(kx_js *context, kx_box *root) {
  (void)context;
  (void)root;
}

struct _cairo_surface *kx_js_canvas_surface(kx_js *context, kx_node *canvas) {
  (void)context;
  (void)canvas;
  return nullptr;
}
