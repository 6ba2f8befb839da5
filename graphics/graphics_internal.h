// Private declarations of the graphics library, shared by its files.
#pragma once

#include <cairo.h>
#include <glib.h>
#include <pango/pango.h>
#include <stdint.h>

#include "core/kx_core.h"
#include "quickjs.h"
#include "script/context_record.h"

// ---------------------------------------------------------------------------
// The graphics APIs' part of a script context record (`kx_js::graphics`)
// ---------------------------------------------------------------------------
// Made zero-filled by the table's install, released by its teardown and
// freed by its part_free (canvas_state.cpp).
struct kx_js_graphics_part {
  // Canvas drawing states: kx_node* (borrowed) -> owned kx_canvas_state,
  // made on first use and destroyed by the teardown.
  GHashTable *canvases;
  guint canvas_hook_id;       // node free hook dropping freed canvases' records
  int64_t canvas_bytes_made;  // bitmap bytes made since canvases were last collected
};

// ---------------------------------------------------------------------------
// Canvas drawing state (canvas_state.cpp)
// ---------------------------------------------------------------------------

// Canvas sides are bounded before any allocation: a larger width or height
// attribute counts as this many pixels.
#define KX_CANVAS_MAX_SIDE 8192
// ImageData sides (and image-bitmap crops) are bounded the same way.
#define KX_IMAGE_DATA_MAX_SIDE 32767
// Script arrays the natives copy element by element (dash lists, gradient
// stops) are read up to this many entries, so that a sparse array of a huge
// length costs neither minutes nor gigabytes.
#define KX_CANVAS_MAX_LIST 65536
// The shadow blur radius in pixels is at most this.
#define KX_SHADOW_MAX_RADIUS 64
// Curves are flattened to within a quarter of a device pixel when filled
// or stroked, as other engines do (OPTIMIZATION: a third less time for
// paths of arcs than cairo's default tenth, with no visible change).
#define KX_CANVAS_TOLERANCE 0.25
// The deepest drawing-state stack of one canvas: a save() beyond it is
// ignored, so that a loop of saves costs neither minutes nor gigabytes.
#define KX_CANVAS_MAX_SAVES 4096
// Text is drawn at most this many device pixels high: a larger font (by its
// size or the transform) is drawn at this size. FreeType fails on sizes
// not far above it, and no canvas holds a larger glyph.
#define KX_CANVAS_MAX_FONT_PX 8192
// Glyphs above this many device pixels are filled as outlines instead of
// being rendered to images first.
#define KX_CANVAS_GLYPH_IMAGE_PX 256
// A path (the current path or a Path2D) takes at most about this many
// points; calls that would add more are ignored. Filling or stroking a path
// costs time in proportion to its points times the rows they cross, and
// memory with them.
#define KX_CANVAS_MAX_PATH_POINTS (1 << 17)
// Text drawn or measured is cut after this many bytes (at a character
// boundary): shaping costs time in proportion to the text.
#define KX_CANVAS_MAX_TEXT 65536
// A stroke is cut into at most this many dashes near the clip: cairo makes
// each dash one by one, so a transform that squeezes the pattern to nothing
// against the path would cost time without bound. Past it the path is
// stroked solid, as other engines do.
#define KX_CANVAS_MAX_DASHES 100000

// cairo keeps a path in device space as 24.8 fixed-point numbers, which
// wrap beyond 8388608 pixels (a point further out lands somewhere else, and
// a curve through it may cross the canvas millions of times), and its scan
// converter fills nothing right once an edge reaches past about 131072
// pixels. So the canvas's path never holds a point more than
// KX_CANVAS_PATH_REACH device pixels outside the canvas (enough for hit
// tests far out), and what cairo paints never one more than KX_CANVAS_REACH:
// a segment that goes further is cut where it leaves and its outer part
// moved onto the edge of that box (path_builder.cpp), which changes no
// pixel of a fill inside the box and puts strokes of the moved parts that
// far away. Strokes are kept within half of KX_CANVAS_REACH from their path
// (half widths and miters, ctx_raster.cpp).
#define KX_CANVAS_PATH_REACH 2097152.0
#define KX_CANVAS_REACH 65536.0

// A path under construction: the canvas's current path, which cairo keeps
// in device space, or a stored path (a Path2D's), kept as doubles in its
// own space. Points are given in user space (path_builder.cpp).
enum { GFX_PATH_CANVAS, GFX_PATH_STORED };
struct gfx_path {
  int32_t kind;
  cairo_t *cr;         // canvas: the context whose path this is (borrowed)
  cairo_matrix_t m;    // canvas: user to device space; identity when stored
  double box[4];       // canvas: device x1, y1, x2, y2 the points are kept in
  double reach;        // canvas: how far the box reaches beyond the canvas
  double tolerance;    // flatness the arcs are made for, in its units
  GArray *data;        // stored: owned cairo_path_data_t entries
  // The last point and the start of the open subpath, in device space for
  // the canvas (as given, before any moving onto the box), and whether there
  // is one; `reopen` once a stored subpath was closed.
  double last[2], start[2];
  int32_t has_last, reopen;
};

// A canvas path over `cr` for a width x height surface under `m`, its
// points kept within `reach` (KX_CANVAS_PATH_REACH or KX_CANVAS_REACH) of
// it; a stored path (free with gfx_path_clear).
void gfx_path_init_canvas(gfx_path *p, cairo_t *cr, int32_t width, int32_t height,
                          const cairo_matrix_t *m, double reach);
void gfx_path_init_stored(gfx_path *p);
void gfx_path_clear(gfx_path *p);
// The path calls, as cairo's: a line or curve with no current point starts
// at its first point; closing returns to the subpath's start.
void gfx_path_new(gfx_path *p);
void gfx_path_new_sub(gfx_path *p);
void gfx_path_move_to(gfx_path *p, double x, double y);
void gfx_path_line_to(gfx_path *p, double x, double y);
void gfx_path_curve_to(gfx_path *p, double x1, double y1, double x2, double y2, double x3,
                       double y3);
void gfx_path_close(gfx_path *p);
void gfx_path_rectangle(gfx_path *p, double x, double y, double w, double h);
// The current point in user space; 0 (and 0, 0) when there is none.
int gfx_path_current(const gfx_path *p, double *x, double *y);
// Adds the stored path `from` (each point mapped through `m` first unless
// it is NULL) to `p`.
void gfx_path_append(gfx_path *p, const gfx_path *from, const cairo_matrix_t *m);
// Adds a cairo path (taken in the user space of `p`) to `p`.
void gfx_path_append_cairo(gfx_path *p, const cairo_path_t *from);

// The 2D drawing state of one canvas element, one per element in the
// context's canvas table. The fields from fill to shadow mirror the context
// object's properties as of its last style synchronisation.
struct kx_canvas_state {
  int32_t width, height;       // 1..KX_CANVAS_MAX_SIDE
  cairo_surface_t *surface;    // owned ARGB32 image surface, width x height
  cairo_t *cr;                 // owned; path, transform, clip, caps, joins, dashes
  double fill[4];              // last fill colour that parsed (RGBA 0..1)
  double stroke[4];            // last stroke colour that parsed
  double line_width;           // last valid line width
  char *font;                  // owned; last font string
  cairo_pattern_t *fill_pattern;    // owned or NULL: from a gradient or pattern object
  cairo_pattern_t *stroke_pattern;  // owned or NULL
  double shadow[4];            // shadow colour of the last synchronisation
  double shadow_blur;
  double shadow_offset_x, shadow_offset_y;
  // The current transform as the page set it. cairo holds it only while it
  // is usable (finite, invertible, with a finite inverse); while it is not,
  // drawing and path calls do nothing and cairo keeps the last usable one,
  // so its error state never sticks to the canvas.
  cairo_matrix_t ctm;
  int32_t ctm_usable;
  // The current path (its cairo side lives in `cr`) and the points added
  // to it since it was last emptied (KX_CANVAS_MAX_PATH_POINTS).
  gfx_path path;
  int64_t path_points;
  // What the clip costs a later drawing call (ctx_raster.cpp): the device
  // edges of the clip paths cairo intersects each drawing with, and the
  // crossings among them; both 0 while the clip is made of boxes.
  double clip_edges, clip_crossings;
  // One gfx_saved_ctm per save() still open on this bitmap, in step with
  // the cairo save stack; a new bitmap starts with none (owned).
  GArray *saved;
  // Text (ctx_text.cpp): a Pango context for `cr` and one without its
  // transform (owned, made on first use) and the font description of the
  // font string `font_key` (both owned) made at font-sources generation
  // `font_generation`, with the font's ascent and descent at the Pango size
  // `font_metrics_size` once asked for.
  PangoContext *pango, *plain_pango;
  char *font_key;
  guint font_generation;
  PangoFontDescription *font_desc;
  int32_t font_metrics_known, font_metrics_size;
  double font_ascent, font_descent;
  // 0 once pixels of another origin were drawn (an image of another origin,
  // or a canvas or bitmap that was not clean): the pixels may then not be
  // read by script.
  int32_t origin_clean;
  // 0 when the pending patterns were built from a source that was not
  // clean; drawing with them taints the canvas.
  int32_t patterns_clean;
  // The last two fill, stroke and shadow colour texts each, with what they
  // parsed to, the latest first (OPTIMIZATION: a drawing loop repeats its
  // colours, often alternating two).
  struct {
    char *text;  // owned, or NULL
    double rgba[4];
    int32_t ok;
  } colour_cache[3][2];
};

// Frees the record (surfaces, context, patterns, font); NULL is ignored.
void kx_canvas_state_free(kx_canvas_state *state);
// The node's record (borrowed, owned by the canvas table), made or re-made
// when the width or height attribute changed; NULL for NULL arguments or
// when cairo cannot make the surface or its context.
kx_canvas_state *kx_canvas_state_for(kx_js *js, kx_node *node);
// The node's record when it has one, never made; NULL otherwise.
kx_canvas_state *kx_canvas_state_peek(kx_js *js, kx_node *node);
// The canvas's width and height attributes as the record would size them.
void kx_canvas_size_of(const kx_node *node, int32_t *width, int32_t *height);
// The cairo PNG stream writer into a GByteArray.
cairo_status_t kx_canvas_png_write(void *closure, const unsigned char *data, unsigned int length);
// Owned: the PNG file of `surface`, or NULL when encoding failed.
GByteArray *gfx_png_bytes(cairo_surface_t *surface);
// The Blob of the page's Blob constructor holding `png` (borrowed) with the
// type "image/png" (a new reference), or null.
JSValue gfx_png_blob(JSContext *ctx, const GByteArray *png);
// Throws the "SecurityError" for reading pixels of a tainted canvas and
// returns the exception marker; gfx_security_error makes the error value.
JSValue gfx_throw_security(JSContext *ctx);
JSValue gfx_security_error(JSContext *ctx);

// The element node of a wrapper, or NULL.
kx_node *gfx_node_of(JSValueConst value);
// The node of `value` itself or of the wrapper in its `_node`, or NULL.
kx_node *gfx_node_or_link(JSContext *ctx, JSValueConst value);
// The method prologue of the 2D context: the record of the canvas named by
// the context object's `_node`, or NULL (the method then does nothing).
kx_canvas_state *gfx_prologue(JSContext *ctx, JSValueConst this_val, kx_js **js_out);
// The page changed: sets the context's DOM-mutated flag.
void gfx_mark_drawn(JSContext *ctx);
// The canvas's patterns or a drawn source came from another origin.
void gfx_taint(kx_canvas_state *state, int clean);

// The property `name` of `obj` (a new reference; undefined when reading
// throws, the exception dropped). `name` must be text of static storage:
// its engine atom is kept per context under the text's address.
JSValue gfx_get(JSContext *ctx, JSValueConst obj, const char *name);

// Number conversions: NaN when the conversion throws (the exception is
// dropped); ToInt32 gives 0 then.
double gfx_num(JSContext *ctx, JSValueConst value);
int32_t gfx_int(JSContext *ctx, JSValueConst value);
double gfx_prop_num(JSContext *ctx, JSValueConst obj, const char *name);
int32_t gfx_prop_int(JSContext *ctx, JSValueConst obj, const char *name);

// One method of a script object.
struct gfx_method {
  const char *name;
  JSCFunction *fn;
  int length;
};

// Takes the current path out of `cr` (returns owned, the path is then
// empty); gfx_path_back puts it back and frees it. An empty path is set
// aside without a copy (OPTIMIZATION: a fillRect between paths copies
// nothing): the answer is then a shared empty path that gfx_path_back
// recognises.
cairo_path_t *gfx_path_aside(cairo_t *cr);
void gfx_path_back(cairo_t *cr, cairo_path_t *path);
// An owned copy of the current path of `cr` in device space, where cairo
// keeps it (so it comes back exactly under any transform); gfx_path_add
// appends such a copy.
cairo_path_t *gfx_path_copy(cairo_t *cr);
void gfx_path_add(cairo_t *cr, const cairo_path_t *path);
// Before a stroke of the current path of `cr`: drops the dash pattern when
// it would cut the lines that come near the clip into more than
// KX_CANVAS_MAX_DASHES dashes, or the whole path when `whole` (a hit test,
// which dashes all of it).
void gfx_bound_dashes(cairo_t *cr, int whole);

// Painting with a bounded cost (ctx_raster.cpp). Each paints the current
// path of `cr` (the canvas's, or the shadow pass's of the same size) with
// its source and operator and keeps the path: cairo paints it when what it
// would spend is known to be small, a coverage mask made here otherwise.
// The stroke takes the record's line width, with the caps, joins, miter
// limit and dashes of `cr`, its half width and miters kept within half of
// KX_CANVAS_REACH and its dashes bounded as gfx_bound_dashes does.
void gfx_fill_path(kx_canvas_state *state, cairo_t *cr, cairo_fill_rule_t rule);
void gfx_stroke_path(kx_canvas_state *state, cairo_t *cr);
// Intersects the canvas's clip with its current path (kept) under `rule`;
// a clip that would make later calls cost too much becomes the pixels it
// covers at least half, as boxes.
void gfx_clip_path(kx_canvas_state *state, cairo_fill_rule_t rule);
// Multiplies the budgets by `factor` (tests: 0 paints everything through
// the mask, 1 is the normal bound).
void gfx_set_budget_for_testing(double factor);
// The rows of the clip region the fills, strokes and clips walked to
// estimate what cairo would spend on them, since the last call.
int64_t gfx_estimate_rows_for_testing(void);

// Numbers and transforms. The drawing, path and transform calls ignore a
// call with a number that is not finite (the canvas rule).
// 1 when each of the `count` numbers is finite.
int gfx_finite(const double *values, int count);
// 1 when `m` is finite and invertible with a finite inverse, so that cairo
// takes it without going into its error state.
int gfx_matrix_usable(const cairo_matrix_t *m);
// The largest factor by which `m` stretches a length.
double gfx_matrix_stretch(const cairo_matrix_t *m);
// Makes `m` the canvas's current transform (kx_canvas_state.ctm).
void gfx_set_transform(kx_canvas_state *state, const cairo_matrix_t *m);
// What one save() keeps of the transform and the clip's costs.
struct gfx_saved_ctm {
  cairo_matrix_t ctm;
  int32_t usable;
  double clip_edges, clip_crossings;
};
// The canvas's current path with its transform brought up to date.
gfx_path *gfx_canvas_path(kx_canvas_state *state);

// The 2D context object (context2d.cpp).
JSValue gfx_context_2d_new(JSContext *ctx, JSValueConst wrapper, kx_canvas_state *state,
                           JSValueConst attributes, int have_attributes);
// The style synchronisation of a drawing call, limited to what the call
// uses (OPTIMIZATION: a fillRect reads 5 properties instead of 14): the
// fill style; the stroke style with the line width, caps, joins, miter
// limit and dashes; the font; the shadow (for the calls that run the
// shadowed drawing pass). Both patterns are dropped first either way.
enum { GFX_SYNC_FILL = 1, GFX_SYNC_STROKE = 2, GFX_SYNC_FONT = 4, GFX_SYNC_SHADOW = 8 };
void kx_ctx_sync_styles(JSContext *ctx, JSValueConst obj, kx_canvas_state *state, int what);

// ---------------------------------------------------------------------------
// Methods of the 2D context (ctx_paths.cpp, ctx_styles.cpp, ctx_text.cpp,
// ctx_images.cpp)
// ---------------------------------------------------------------------------

#define GFX_DECLARE(name) \
  JSValue name(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv)
GFX_DECLARE(kx_ctx_fillRect);
GFX_DECLARE(kx_ctx_strokeRect);
GFX_DECLARE(kx_ctx_clearRect);
GFX_DECLARE(kx_ctx_beginPath);
GFX_DECLARE(kx_ctx_closePath);
GFX_DECLARE(kx_ctx_moveTo);
GFX_DECLARE(kx_ctx_lineTo);
GFX_DECLARE(kx_ctx_arc);
GFX_DECLARE(kx_ctx_rect);
GFX_DECLARE(kx_ctx_roundRect);
GFX_DECLARE(kx_ctx_fill);
GFX_DECLARE(kx_ctx_stroke);
GFX_DECLARE(kx_ctx_save);
GFX_DECLARE(kx_ctx_restore);
GFX_DECLARE(kx_ctx_reset);
GFX_DECLARE(kx_ctx_translate);
GFX_DECLARE(kx_ctx_scale);
GFX_DECLARE(kx_ctx_rotate);
GFX_DECLARE(kx_ctx_fillText);
GFX_DECLARE(kx_ctx_strokeText);
GFX_DECLARE(kx_ctx_measureText);
GFX_DECLARE(kx_ctx_clip);
GFX_DECLARE(kx_ctx_isPointInPath);
GFX_DECLARE(kx_ctx_isPointInStroke);
GFX_DECLARE(kx_ctx_drawImage);
GFX_DECLARE(kx_ctx_arcTo);
GFX_DECLARE(kx_ctx_quadraticCurveTo);
GFX_DECLARE(kx_ctx_bezierCurveTo);
GFX_DECLARE(kx_ctx_ellipse);
GFX_DECLARE(kx_ctx_setTransform);
GFX_DECLARE(kx_ctx_transform);
GFX_DECLARE(kx_ctx_resetTransform);
GFX_DECLARE(kx_ctx_getTransform);
GFX_DECLARE(kx_ctx_setLineDash);
GFX_DECLARE(kx_ctx_getLineDash);
GFX_DECLARE(kx_ctx_createLinearGradient);
GFX_DECLARE(kx_ctx_createRadialGradient);
GFX_DECLARE(kx_ctx_createPattern);
GFX_DECLARE(kx_ctx_createImageData);
GFX_DECLARE(kx_ctx_getImageData);
GFX_DECLARE(kx_ctx_putImageData);

// Shared path routines (ctx_paths.cpp), also used by Path2D.
void kx_extract_radii(JSContext *ctx, JSValueConst value, double *tl, double *tr, double *br,
                      double *bl);
// Both answer the number of points they added.
int kx_round_rect_subpath(gfx_path *p, double x, double y, double w, double h, double tl,
                          double tr, double br, double bl);
// arcTo from the point (x0, y0) through the corner (x1, y1) towards (x2, y2).
int gfx_arc_to(gfx_path *p, double x0, double y0, double x1, double y1, double x2, double y2,
               double r);
// The cubic equal to the quadratic from (x0, y0) over (qx, qy) to (x, y).
void gfx_quad_to(gfx_path *p, double x0, double y0, double qx, double qy, double x, double y);
// Adds the arc of the ellipse about (x, y) with radii rx and ry, turned by
// `rotation`, from the angle `start` to `end`, anticlockwise when `ccw`: a
// sweep of a whole turn or more draws one whole turn, any other end is
// first moved by whole turns to the drawing side of the start. A line joins
// the current point to the start of the arc. The arc is made of cubic
// curves, at most 64 a turn whatever the radius, angles or transform, so no
// argument makes it cost more. Numbers that are not finite add nothing.
// Answers the number of points added.
int gfx_ellipse(gfx_path *p, double x, double y, double rx, double ry, double rotation,
                double start, double end, int ccw);

// Styles (ctx_styles.cpp).
// globalAlpha of the context object: NaN counts as 1, clamped to 0..1.
double gfx_global_alpha(JSContext *ctx, JSValueConst obj);
// A new cairo pattern from a gradient or pattern object, or NULL; *clean
// is set to 0 when the pattern's pixels come from another origin.
cairo_pattern_t *kx_ctx_build_pattern(JSContext *ctx, JSValueConst value, int *clean);
void kx_ctx_set_fill_source(JSContext *ctx, JSValueConst obj, kx_canvas_state *state, cairo_t *cr);
void kx_ctx_set_stroke_source(JSContext *ctx, JSValueConst obj, kx_canvas_state *state,
                              cairo_t *cr);
void kx_ctx_apply_composite(JSContext *ctx, JSValueConst obj, cairo_t *cr);
// Runs `draw` on the canvas, first on a shadow offscreen when the shadow is
// visible. `draw` tells the passes apart by the cairo context it gets.
typedef void (*gfx_draw_fn)(cairo_t *cr, int shadow_pass, void *record);
void kx_ctx_with_shadow(kx_canvas_state *state, gfx_draw_fn draw, void *record);

// Text (ctx_text.cpp): a new Pango font description of a canvas font
// string (free with pango_font_description_free); its families are mapped
// for the page of `env` (borrowed; may be NULL).
PangoFontDescription *kx_canvas_font_desc(const char *font, const kx_style_env *env);

// Images (ctx_images.cpp).
// A new reference to a cairo ARGB32 surface for an image source, with its
// size, or NULL (sizes untouched). *clean (may be NULL) is set to 0 when the
// pixels come from another origin, else 1.
cairo_surface_t *kx_ctx_drawimage_source(JSContext *ctx, JSValueConst value, int32_t *width,
                                         int32_t *height, int *clean);
// An ImageData object over a new zeroed buffer (or a copy of `bytes`);
// *data_out (may be NULL) receives the buffer's bytes. Null for a side
// below 1; a thrown RangeError above the bound.
JSValue kx_image_data_make(JSContext *ctx, int32_t width, int32_t height, const uint8_t *bytes,
                           uint8_t **data_out);

// ---------------------------------------------------------------------------
// DOMMatrix (dommatrix.cpp), Path2D (path2d.cpp), ImageBitmap and
// OffscreenCanvas (bitmap.cpp)
// ---------------------------------------------------------------------------

JSValue kx_dommatrix_make(JSContext *ctx, int read_only, double a, double b, double c, double d,
                          double e, double f);
void kx_dommatrix_read(JSContext *ctx, JSValueConst value, double m[6]);
void gfx_install_dommatrix(JSContext *ctx, JSValueConst global);

struct kx_path2d {
  int64_t points;  // points in the path (KX_CANVAS_MAX_PATH_POINTS)
  gfx_path path;   // stored, in the Path2D's own space
};
// The record of a Path2D object, or NULL.
kx_path2d *kx_path2d_of(JSValueConst value);
// The stored path of a Path2D (borrowed), or NULL when `value` is none.
const gfx_path *kx_path2d_path(JSValueConst value);
void kx_path2d_finalizer(JSRuntime *rt, JSValue value);
void gfx_install_path2d(JSContext *ctx, JSValueConst global);
// Adds SVG path data to the path `p`; stops silently at an error.
// *points counts the points added; parsing also stops once it reaches
// KX_CANVAS_MAX_PATH_POINTS.
void kx_svg_path_parse(gfx_path *p, const char *data, int64_t *points);

struct kx_image_bitmap {
  cairo_surface_t *surface;  // one owned reference; NULL after close
  int32_t width, height;
  int32_t origin_clean;      // 0 when made from pixels of another origin
};
kx_image_bitmap *kx_image_bitmap_of(JSValueConst value);
// Takes `surface`; the bitmap object, or null (the surface released).
JSValue kx_image_bitmap_make(JSContext *ctx, cairo_surface_t *surface, int32_t width,
                             int32_t height, int clean);
void kx_image_bitmap_finalizer(JSRuntime *rt, JSValue value);
void gfx_install_bitmaps(JSContext *ctx, JSValueConst global);

// Element methods (canvas_state.cpp).
void gfx_install_element_methods(JSContext *ctx);
void gfx_teardown(kx_js *js);
cairo_surface_t *gfx_canvas_surface(kx_js *js, kx_node *node);
