// Private interface between the files of the painter: the box walk and the
// page entry points (paint_page.cpp, paint_walk.cpp), the box layers
// (paint_box.cpp) and inline text runs (paint_text.cpp).
#pragma once

#include "render/kx_render.h"
#include "render/kx_resources.h"

// ---------------------------------------------------------------------------
// Paint-wide state (paint_page.cpp). Borrowed pointers, written only by the
// setters and the entry points.
// ---------------------------------------------------------------------------

extern int g_paint_search_case;
extern kx_box *g_paint_match_run;
extern int g_paint_caret_visible;
extern kx_js *g_paint_js;
extern kx_anim *g_paint_anim;
extern kx_box *g_paint_skip_box;

// ---------------------------------------------------------------------------
// Page and walk (paint_page.cpp, paint_walk.cpp)
// ---------------------------------------------------------------------------

// Paints one box and, recursively, its children. NULL paints nothing.
void paint_walk(cairo_t *cr, kx_box *box, const char *search);
// The active modal dialog alone, over its ::backdrop colour.
void paint_top_layer(cairo_t *cr, kx_box *root, const char *search);
// Pre-order search for the first box whose node is an element named `name`
// (byte for byte). `box` must not be NULL.
kx_box *find_element_box_named(kx_box *box, const char *name);
// Pre-order search for the first box whose node is `node` (NULL tree: NULL).
kx_box *find_box_for_node(kx_box *box, kx_node *node);
// The channels of a colour value divided by 255; when `value` is NULL or not
// a colour, the channels are left as the caller set them (the fallback).
void rgba_of(const kx_css_value *value, double *r, double *g, double *b, double *a);

// Box rectangles in document px.
struct paint_rect {
  double x, y, w, h;
};
paint_rect paint_border_box(const kx_box *box);
paint_rect paint_padding_box(const kx_box *box);
paint_rect paint_content_box(const kx_box *box);

// ---------------------------------------------------------------------------
// Box layers and clip shapes (paint_box.cpp)
// ---------------------------------------------------------------------------

// The box layer of a box that is not an inline run: outer shadows,
// background colour, image and gradient, inset shadows, borders, outline.
void paint_box_layers(cairo_t *cr, kx_box *box);
// Adds a rounded rectangle path (radii top-left, top-right, bottom-right,
// bottom-left), each radius clamped to half the shorter side.
void rounded_rect_path(cairo_t *cr, double x, double y, double w, double h, double tl,
                       double tr, double br, double bl);
// The four corner radii of a style in px (top-left, top-right, bottom-right,
// bottom-left); a NULL style gives zeros.
void style_border_radii(const kx_style *style, double radii[4]);
// A background length in px against `basis` (percent) and the viewport.
double bg_size_px(kx_css_unit unit, double value, double basis);
// 1 when the four borders are one solid colour and width (written out).
int style_uniform_solid_border(const kx_style *style, double *width, double rgba[4]);
// 1 when the side given by its width and style properties is visible.
int style_side_visible(const kx_style *style, int32_t width_property, int32_t style_property);
// 1 when the style asks for any background, shadow or border.
int style_has_inline_box_paint(const kx_style *style);
// Clips to the box's corner radii and clip-path shape; 1 when a clip was made.
int apply_box_content_clip(cairo_t *cr, kx_box *box);
// The pattern of a linear or radial gradient value over the rectangle, or
// NULL when none can be built (conic, no stops, not a gradient). Owned by the
// caller (cairo_pattern_destroy).
cairo_pattern_t *gradient_pattern(const kx_css_value *gradient, paint_rect area);

// ---------------------------------------------------------------------------
// Text runs (paint_text.cpp)
// ---------------------------------------------------------------------------

// Paints an inline run with text: text, decorations, search hits, first-line
// style, shadows, caret and its atomic inline boxes (through paint_walk).
void paint_inline_run(cairo_t *cr, kx_box *run, const char *search);
