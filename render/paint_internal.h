// Private interface between the files of the painter: the box walk and the
// page entry points (paint_page.cpp, paint_walk.cpp), compositing and
// transforms (paint_composite.cpp), the box layers (paint_box.cpp) and
// inline text runs (paint_text.cpp).
#pragma once

#include "render/kx_render.h"
#include "resources/kx_resources.h"

// ---------------------------------------------------------------------------
// The record of one paint (paint_page.cpp)
// ---------------------------------------------------------------------------

// Made by kx_paint on its stack and handed down the walk; nothing of it
// outlives the call. Routines that only read it take it const.
struct paint_pass {
  kx_paint_inputs in;               // the caller's inputs; in.search NULL when empty
  const kx_style_env *env;          // the page's style record naming the painted page (never NULL)
  kx_box *skip_box;                 // subtree left out of the main walk (the modal dialog)
  double open_group_pixels;         // device pixels held by the compositing groups open now
  kx_marker_ordinals *markers;      // list ordinals of this paint (owned by kx_paint)
  int32_t in_fixed;                 // 1 while a fixed box's subtree is drawn at the view's offset
};

// ---------------------------------------------------------------------------
// Page and walk (paint_page.cpp, paint_walk.cpp)
// ---------------------------------------------------------------------------

// Paints one box and, recursively, its children. NULL paints nothing.
void paint_walk(cairo_t *cr, paint_pass *pp, kx_box *box);
// The active modal dialog alone, over its ::backdrop colour.
void paint_top_layer(cairo_t *cr, paint_pass *pp, kx_box *root);
// Pre-order search for the first box whose node is an element named `name`
// (byte for byte). `box` must not be NULL.
kx_box *find_element_box_named(kx_box *box, const char *name);
// The canvas colour of the document laid out as the tree `root` (the page's,
// or a frame's document below its frame box): its root element's
// background colour, else its body's; 1 with *rgba written, or 0 when
// neither has one. A frame's document is never searched for the page's.
int document_canvas_colour(kx_box *root, double rgba[4]);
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

// One child in painting order: stacking level (0 unless the child is
// positioned with a numeric z-index) and its position among its siblings.
struct paint_entry {
  kx_box *box;
  int32_t z;
  int32_t index;
};
// Orders entries by z, then by index: -1, 0 or 1.
int paint_entry_cmp(const paint_entry *a, const paint_entry *b);
// The stacking level a child gets among its siblings (see paint_entry).
int32_t paint_stacking_z(const kx_box *box);
// 1 when the box's own painting can be left out: its border box lies wholly
// more than 400 px above or below the current clip (user space). Only for
// boxes that are neither transformed, sticky-shifted nor fixed.
int paint_box_culled(cairo_t *cr, const kx_box *box);
// 1 (the default): the walk leaves out a child whose whole subtree extent
// (kx_box subtree_top and subtree_bottom) lies outside the cull band.
// Tests set 0 to compare with a walk that visits every box.
extern int g_paint_skip_far_subtrees;
// Boxes the walk has entered, and layers it has placed under the clips
// between them and the layer holding them, since the process started (main
// thread only). Tests read it to see that a paint looks at what the view
// shows and not at every box of a long list.
extern uint64_t g_paint_boxes_visited;
// Draws a canvas element's pixels into the box's content box, scaled to fit
// (a surface of zero size or in an error state draws nothing). Borrows both.
void paint_canvas_surface(cairo_t *cr, const kx_box *box, cairo_surface_t *surface);

// Bounds a length before it reaches cairo: NaN gives 0, anything else is
// clamped to -limit..limit.
double paint_finite(double value, double limit);
// Largest translation or extent the painter hands to cairo, in px.
#define PAINT_MAX_PX 10000000.0

// ---------------------------------------------------------------------------
// Compositing and transforms (paint_composite.cpp)
// ---------------------------------------------------------------------------

// How a box and its subtree reach the page.
struct paint_group {
  double opacity;             // 0..1
  cairo_operator_t op;        // blend operator, OVER for normal
  const kx_css_value *mask;   // linear or radial gradient mask, or NULL
  int wanted;                 // opacity below 0.999, a blend or a mask
  int pushed;                 // a cairo group is open for the box
  double pixels;              // device pixels the open group holds
};

// The opacity (animated, else computed, else 1) clamped to 0..1.
double paint_box_opacity(const paint_pass *pp, const kx_box *box);
// The cairo operator of the style's mix-blend-mode (OVER when unset).
cairo_operator_t paint_blend_operator(const kx_style *style);
// Works out the box's opacity, operator and mask into *group (not pushed).
void paint_group_decide(const paint_pass *pp, const kx_box *box, paint_group *group);
// Pushes the group when it is wanted and its surface fits the memory budget
// of the paint's open groups; sets group->pushed. Returns 1 when pushed.
int paint_group_push(cairo_t *cr, paint_pass *pp, paint_group *group);
// Pops a pushed group and composites it with its opacity, operator or mask.
void paint_group_pop(cairo_t *cr, paint_pass *pp, const kx_box *box, const paint_group *group);
// The sticky offset of a box positioned sticky against the current clip;
// 1 when either component is non-zero. Both outputs are always written.
int paint_sticky_offset(cairo_t *cr, const kx_box *box, double *dx, double *dy);
// The transform list of the box (animated, else computed with at least one
// function), or NULL when the box is not transformed. Borrowed.
const kx_css_transform_list *paint_box_transform(const paint_pass *pp, const kx_box *box);
// The matrix of the transform list about the box's transform-origin, in
// the box's user space. Returns 1, or 0 when it is singular, not finite or
// so extreme that applying it over `ctm` would leave cairo unusable.
int paint_transform_matrix(const kx_box *box, const kx_css_transform_list *list,
                           const cairo_matrix_t *ctm, cairo_matrix_t *out);

// ---------------------------------------------------------------------------
// Box layers and clip shapes (paint_box.cpp)
// ---------------------------------------------------------------------------

// The box layer of a box that is not an inline run: outer shadows,
// background colour, image and gradient, inset shadows, borders, outline.
void paint_box_layers(cairo_t *cr, const paint_pass *pp, kx_box *box);
// Adds a rounded rectangle path (radii top-left, top-right, bottom-right,
// bottom-left), each radius clamped to half the shorter side.
void rounded_rect_path(cairo_t *cr, double x, double y, double w, double h, double tl,
                       double tr, double br, double bl);
// The four corner radii of a style in px (top-left, top-right, bottom-right,
// bottom-left); a NULL style gives zeros.
void style_border_radii(const kx_style *style, double radii[4]);
// A background length in px against `basis` (percent) and the viewport.
double bg_size_px(const kx_style_env *env, kx_css_unit unit, double value, double basis);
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
void paint_inline_run(cairo_t *cr, paint_pass *pp, kx_box *run);

// ---------------------------------------------------------------------------
// Images, video and audio (paint_image.cpp)
// ---------------------------------------------------------------------------

// An image box: its loaded texture, else the grey placeholder with alt text.
void paint_image_box(cairo_t *cr, const paint_pass *pp, kx_box *box);
// A video box (its poster or a dark box, with a play button) or, for an
// audio element, the player bar.
void paint_video_box(const kx_style_env *env, cairo_t *cr, kx_box *box);
// The video look with `poster` (NULL: the dark box) and the play button.
void paint_video_frame(const kx_style_env *env, cairo_t *cr, kx_box *box, kx_texture *poster);
// Draws the texture into the box's content box through the box's filter,
// object-fit, object-position, image-rendering and content clip. The
// caller brackets it with a save and restore (its clips stay set).
void paint_texture(const kx_style_env *env, cairo_t *cr, kx_box *box, kx_texture *texture);
// Offset of an object-fitted picture along one axis (`property` is
// object-position-x or -y) inside `available` px when it is `drawn` px.
double object_position_offset(const kx_style_env *env, const kx_style *style, int32_t property,
                              double available,
                              double drawn);
// The unfiltered cairo copy of a texture, made on first use and kept for
// later paints (borrowed: reference it to keep it past the next call), or
// NULL when it cannot be made.
cairo_surface_t *paint_texture_surface(kx_texture *texture);
// The duration an audio bar shows for a data-durationhint value ("125.4"
// gives "2:05"): 1 and the text in buffer, or 0 when the value does not
// start with a number of at least 0.
int paint_audio_duration_text(const char *hint, char *buffer, size_t size);
// Drops every kept texture copy with its texture reference.
void paint_texture_copies_clear(void);

// ---------------------------------------------------------------------------
// Inline form controls (paint_controls.cpp)
// ---------------------------------------------------------------------------

// 1 when painting `run` (with `s`, the style it paints with) adds nothing
// that shapes its text, so that it draws the run's shared shaped layout
// (kx_paint_shaped_inline_layout): no raised or lowered span and no
// ::first-line style on it.
int paint_run_keeps_shaping(const kx_box *run, const kx_style *s);
// The run's text fields and buttons, under its text. `s` is the run's
// style, (ox, oy) its text origin and `layout` its measured layout.
void paint_control_fields(const kx_style_env *env, cairo_t *cr, const kx_box *run,
                          const kx_style *s, PangoLayout *layout,
                          double ox, double oy);
// The run's check boxes and radio buttons, over its text.
void paint_control_marks(cairo_t *cr, const kx_box *run, const kx_style *s, PangoLayout *layout,
                         double ox, double oy);
// The run's progress and meter bars, over its text.
void paint_control_bars(cairo_t *cr, const kx_box *run, const kx_style *s, PangoLayout *layout,
                        double ox, double oy);
// A control's CSS length in px: em against `font_size`, percent against
// `basis` (0 when the basis is not positive), viewport and container units.
double inline_control_dim_px(const kx_style_env *env, const kx_css_value *value, double font_size,
                             double basis);
