// Box layers and clip shapes.
//
// NOTE: interim form with the final signatures; it draws nothing yet.
#include "render/paint_internal.h"

void paint_box_layers(cairo_t *cr, kx_box *box) { (void)cr, (void)box; }
void rounded_rect_path(cairo_t *cr, double x, double y, double w, double h, double tl,
                       double tr, double br, double bl) {
  (void)tl, (void)tr, (void)br, (void)bl;
  cairo_rectangle(cr, x, y, w, h);
}
void style_border_radii(const kx_style *style, double radii[4]) {
  (void)style;
  radii[0] = radii[1] = radii[2] = radii[3] = 0;
}
double bg_size_px(kx_css_unit unit, double value, double basis) {
  (void)unit, (void)basis;
  return value;
}
int style_uniform_solid_border(const kx_style *style, double *width, double rgba[4]) {
  (void)style, (void)width, (void)rgba;
  return 0;
}
int style_side_visible(const kx_style *style, int32_t width_property, int32_t style_property) {
  (void)style, (void)width_property, (void)style_property;
  return 0;
}
int style_has_inline_box_paint(const kx_style *style) {
  (void)style;
  return 0;
}
int apply_box_content_clip(cairo_t *cr, kx_box *box) {
  (void)cr, (void)box;
  return 0;
}
cairo_pattern_t *gradient_pattern(const kx_css_value *gradient, paint_rect area) {
  (void)gradient, (void)area;
  return nullptr;
}
