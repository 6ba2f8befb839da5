// Interim canvas pixels: they come with the graphics APIs. Until then no
// canvas has pixels.
#include "script/kx_script.h"

struct _cairo_surface *kx_js_canvas_surface(kx_js *context, kx_node *canvas) {
  (void)context;
  (void)canvas;
  return nullptr;
}
