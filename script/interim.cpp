// Interim focus and details sync, and canvas pixels: focus and details
// events come with the focus model, and canvas pixels with the graphics
// APIs. Until then these do nothing and no canvas has pixels.
#include "script/kx_script.h"

void kx_js_set_focused_node(kx_js *js, kx_node *element) { (void)js, (void)element; }
void kx_js_details_toggle_open(kx_js *js, kx_node *details, int opening) {
  (void)js, (void)details, (void)opening;
}

struct _cairo_surface *kx_js_canvas_surface(kx_js *context, kx_node *canvas) {
  (void)context;
  (void)canvas;
  return nullptr;
}
