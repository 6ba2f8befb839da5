// The geometry side of the 2D context: the current path, rectangles, fill,
// stroke and clip with their fill rules, hit tests, dashes, transforms and
// the save, restore and reset of the drawing state.
#include <math.h>
#include <string.h>

#include "graphics/graphics_internal.h"

// Declares `state` and `cr` in the body of the calling function and returns undefined from it when
// there is no canvas state or there are fewer than `min` arguments. It therefore has to stand as a
// plain statement at the top of a function with ctx, this_val, argc and argv in scope; wrapped in
// a block, its declarations would be lost.
#define PROLOGUE(min)                                              \
  kx_canvas_state *state = gfx_prologue(ctx, this_val, NULL);      \
  if (!state || argc < (min)) return JS_UNDEFINED;                 \
  cairo_t *cr = state->cr;                                         \
  (void)cr, (void)argv

// The prologue of a call that adds to the path or draws with `count`
// numbers from its first argument on: a number that is not finite, or a
// transform that is not usable, makes the call do nothing.
#define GEOMETRY(min, v, count)                                    \
  PROLOGUE(min);                                                   \
  double v[count];                                                 \
  nums(ctx, argc, argv, v, count);                                 \
  if (!gfx_finite(v, count) || !state->ctm_usable) return JS_UNDEFINED

// A call that adds to the current path `path`: as GEOMETRY, and nothing
// once the path holds KX_CANVAS_MAX_PATH_POINTS points.
#define PATH_CALL(min, v, count)                                   \
  GEOMETRY(min, v, count);                                         \
  if (state->path_points >= KX_CANVAS_MAX_PATH_POINTS) return JS_UNDEFINED; \
  gfx_path *path = gfx_canvas_path(state)

// An argument that was not passed becomes NAN, so the finite check that follows at the callers
// rejects it in the same way as a value that is not a number.
static void nums(JSContext *ctx, int argc, JSValueConst *argv, double *out, int count) {
  for (int i = 0; i < count; i++) out[i] = i < argc ? gfx_num(ctx, argv[i]) : NAN;
}

// A rectangle alone as the path of `cr` (the canvas's, or the shadow
// pass's, which has the same size and transform).
static void rect_path(kx_canvas_state *state, cairo_t *cr, double x, double y, double w,
                      double h) {
  // The transform is read from `cr` and not from the state, so the same code serves whichever
  // context the draw callback was handed.
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  gfx_path rect;
  // `rect` only writes to `cr`: it goes out of scope on return while its points stay in `cr` for
  // the caller to fill or stroke. The caller must have set the current path aside first.
  gfx_path_init_canvas(&rect, cr, state->width, state->height, &m, KX_CANVAS_REACH);
  gfx_path_rectangle(&rect, x, y, w, h);
}

// ---------------------------------------------------------------------------
// Rectangles
// ---------------------------------------------------------------------------

struct rect_record {
  // Carries one rectangle call through the void pointer of the draw callback. It lives on the
  // stack of rect_call and borrows `obj`, so it must not be kept after the drawing returns.
  JSContext *ctx;
  JSValueConst obj;
  kx_canvas_state *state;
  double x, y, w, h;
};

// The shadow pass paints with the plain colour held in the state, its alpha multiplied by the
// global alpha: a fill alpha of 0.5 under a global alpha of 0.5 gives 0.25. The normal pass leaves
// the choice of source to kx_ctx_set_fill_source.
static void draw_fillrect(cairo_t *cr, int shadow_pass, void *data) {
  rect_record *r = (rect_record *)data;
  if (shadow_pass) {
    double *c = r->state->fill;
    cairo_set_source_rgba(cr, c[0], c[1], c[2], c[3] * gfx_global_alpha(r->ctx, r->obj));
  } else {
    kx_ctx_set_fill_source(r->ctx, r->obj, r->state, cr);
  }
  kx_ctx_apply_composite(r->ctx, r->obj, cr);
  // A cairo context holds one path, and drawing a rectangle must not disturb the one the page is
  // building, so that path is out of the way until the fill is done.
  cairo_path_t *saved = gfx_path_aside(cr);
  rect_path(r->state, cr, r->x, r->y, r->w, r->h);
  cairo_fill(cr);
  gfx_path_back(cr, saved);
  // The composite operator was set on `cr` itself; putting OVER back keeps later drawing on this
  // context from inheriting it.
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
}

// The stroke twin of draw_fillrect: the same order of source, operator, path aside, draw and path
// back, but the outline goes through gfx_stroke_path, which also takes the state.
static void draw_strokerect(cairo_t *cr, int shadow_pass, void *data) {
  rect_record *r = (rect_record *)data;
  if (shadow_pass) {
    double *c = r->state->stroke;
    cairo_set_source_rgba(cr, c[0], c[1], c[2], c[3] * gfx_global_alpha(r->ctx, r->obj));
  } else {
    kx_ctx_set_stroke_source(r->ctx, r->obj, r->state, cr);
  }
  kx_ctx_apply_composite(r->ctx, r->obj, cr);
  cairo_path_t *saved = gfx_path_aside(cr);
  rect_path(r->state, cr, r->x, r->y, r->w, r->h);
  gfx_stroke_path(r->state, cr);
  gfx_path_back(cr, saved);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
}

// The common body of fillRect and strokeRect. `draw` and `what` must belong together: the callback
// reads the fill or the stroke side of the state, and `what` says which side is synced before it
// runs.
static JSValue rect_call(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv,
                         gfx_draw_fn draw, int what) {
  GEOMETRY(4, v, 4);
  // Has to come before the drawing, because the callbacks take their colours from the state and
  // not from the properties of the context object.
  kx_ctx_sync_styles(ctx, this_val, state, what | GFX_SYNC_SHADOW);
  rect_record r = {ctx, this_val, state, 0, 0, 0, 0};
  r.x = v[0], r.y = v[1], r.w = v[2], r.h = v[3];
  gfx_taint(state, state->patterns_clean);
  // The callback tells its passes apart by its shadow_pass argument, so one record serves both.
  kx_ctx_with_shadow(state, draw, &r);
  gfx_mark_drawn(ctx);
  return JS_UNDEFINED;
}

GFX_DECLARE(kx_ctx_fillRect) {
  return rect_call(ctx, this_val, argc, argv, draw_fillrect, GFX_SYNC_FILL);
}
GFX_DECLARE(kx_ctx_strokeRect) {
  return rect_call(ctx, this_val, argc, argv, draw_strokerect, GFX_SYNC_STROKE);
}

// Styles, shadow and composite mode play no part here, hence no sync and no callback. The clip
// still limits what is erased.
GFX_DECLARE(kx_ctx_clearRect) {
  GEOMETRY(4, v, 4);
  cairo_path_t *saved = gfx_path_aside(cr);
  // The save and restore pair undoes the CLEAR operator. It does not cover the path, which is not
  // part of cairo's saved state, so the path is set aside separately around it.
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  rect_path(state, cr, v[0], v[1], v[2], v[3]);
  cairo_fill(cr);
  cairo_restore(cr);
  gfx_path_back(cr, saved);
  gfx_mark_drawn(ctx);
  return JS_UNDEFINED;
}

// ---------------------------------------------------------------------------
// Path building
// ---------------------------------------------------------------------------

GFX_DECLARE(kx_ctx_beginPath) {
  PROLOGUE(0);
  gfx_path_new(gfx_canvas_path(state));
  // The count follows the path: emptying one without the other would either keep refusing points
  // or let the path grow past its limit.
  state->path_points = 0;
  return JS_UNDEFINED;
}

// Takes no numbers, so it repeats the point limit of PATH_CALL by hand and does not look at
// whether the transform is usable.
GFX_DECLARE(kx_ctx_closePath) {
  PROLOGUE(0);
  if (state->path_points >= KX_CANVAS_MAX_PATH_POINTS) return JS_UNDEFINED;
  gfx_path_close(gfx_canvas_path(state));
  // A close is charged as two points; cairo itself follows a close with a move back to the start
  // of the subpath.
  state->path_points += 2;
  return JS_UNDEFINED;
}

GFX_DECLARE(kx_ctx_moveTo) {
  PATH_CALL(2, v, 2);
  gfx_path_move_to(path, v[0], v[1]);
  state->path_points += 1;
  return JS_UNDEFINED;
}

GFX_DECLARE(kx_ctx_lineTo) {
  PATH_CALL(2, v, 2);
  gfx_path_line_to(path, v[0], v[1]);
  state->path_points += 1;
  return JS_UNDEFINED;
}

GFX_DECLARE(kx_ctx_rect) {
  PATH_CALL(4, v, 4);
  gfx_path_rectangle(path, v[0], v[1], v[2], v[3]);
  // The limit is tested before the points are added, so the count can end past it: a rectangle
  // begun one point below the limit leaves it four above, and the next call is refused.
  state->path_points += 5;
  return JS_UNDEFINED;
}

GFX_DECLARE(kx_ctx_bezierCurveTo) {
  PATH_CALL(6, v, 6);
  gfx_path_curve_to(path, v[0], v[1], v[2], v[3], v[4], v[5]);
  state->path_points += 3;
  return JS_UNDEFINED;
}

// Raises a quadratic curve to the cubic that traces exactly the same shape: each control point
// lies two thirds of the way from an end point to the quadratic's control point. From (0, 0) by
// (3, 3) to (6, 0) the cubic gets the controls (2, 2) and (4, 2).
void gfx_quad_to(gfx_path *p, double x0, double y0, double qx, double qy, double x, double y) {
  gfx_path_curve_to(p, x0 + 2.0 / 3.0 * (qx - x0), y0 + 2.0 / 3.0 * (qy - y0),
                 x + 2.0 / 3.0 * (qx - x), y + 2.0 / 3.0 * (qy - y), x, y);
}

GFX_DECLARE(kx_ctx_quadraticCurveTo) {
  PATH_CALL(4, v, 4);
  double x0, y0;
  // The cubic form needs the start of the curve as numbers, so the current point has to be read
  // before anything is added.
  gfx_path_current(path, &x0, &y0);
  gfx_quad_to(path, x0, y0, v[0], v[1], v[2], v[3]);
  state->path_points += 3;
  return JS_UNDEFINED;
}

GFX_DECLARE(kx_ctx_arc) {
  PATH_CALL(5, v, 5);
  // A missing sixth argument means clockwise. The comparison with 0 also turns a failed
  // conversion, which JS_ToBool reports as -1, into clockwise.
  int ccw = argc >= 6 && JS_ToBool(ctx, argv[5]) > 0;
  // A circle is an ellipse with equal radii and no rotation. The number of points depends on the
  // radius and the sweep, so the count comes from the return value.
  state->path_points += gfx_ellipse(path, v[0], v[1], v[2], v[2], 0, v[3], v[4], ccw);
  return JS_UNDEFINED;
}

GFX_DECLARE(kx_ctx_ellipse) {
  PATH_CALL(7, v, 7);
  int ccw = argc >= 8 && JS_ToBool(ctx, argv[7]) > 0;
  state->path_points += gfx_ellipse(path, v[0], v[1], v[2], v[3], v[4], v[5], v[6], ccw);
  return JS_UNDEFINED;
}

// How far a cubic quarter circle of radius 1 strays from the circle; each
// halving of the angle divides it by 64.
#define GFX_QUARTER_ERROR 2.7e-4

// Adds a line to the start of the arc and then one cubic for each piece of the sweep, and returns
// the number of points added so that callers can charge them to the path. Angles are in radians,
// and the radii are in the units of the path before its transform.
int gfx_ellipse(gfx_path *p, double x, double y, double rx, double ry, double rotation,
                double start, double end, int ccw) {
  const double v[7] = {x, y, rx, ry, rotation, start, end};
  // Checked here as well because callers may pass computed values, as gfx_arc_to does with its
  // centre and angles. Nothing has been added yet, so 0 is the true count.
  if (!gfx_finite(v, 7)) return 0;
  const double turn = 2 * M_PI;
  // The sweep, signed in the drawing direction.
  double sweep;
  // A difference of a full turn or more in the drawing direction draws exactly one turn; testing
  // this first matters, as fmod would reduce a full turn to nothing.
  if (ccw ? start - end >= turn : end - start >= turn) {
    sweep = turn;
  } else {
    // Brings the remaining differences into one turn. Clockwise from 3π/2 to π/2 the difference is
    // -π, which becomes a sweep of π; counterclockwise from 0 to π/2 it is -π/2, which becomes
    // 3π/2 and is negated below.
    sweep = fmod(ccw ? start - end : end - start, turn);
    if (sweep < 0) sweep += turn;
  }
  if (ccw) sweep = -sweep;
  // Done only after the sweep was taken from the original angles; reducing the start earlier would
  // change their difference. A small start keeps the sums in the loop accurate.
  start = fmod(start, turn);
  // Pieces per turn from the radius in device pixels, so that each cubic
  // stays within the flattening tolerance of the true curve.
  double error = fmax(fabs(rx), fabs(ry)) * gfx_matrix_stretch(&p->m) * GFX_QUARTER_ERROR;
  double tolerance = p->tolerance;
  // With a device radius of 1000 the error of quarter pieces is 0.27; against a tolerance of 0.1,
  // one doubling to 8 pieces brings it to about 0.004. The stop at 64 pieces bounds the work for
  // very large radii.
  int per_turn = 4;
  while (error > tolerance && per_turn < 64) per_turn *= 2, error /= 64;
  // The small subtraction keeps rounding from adding a piece: half a turn at 4 pieces per turn
  // should give 2, even when the quotient comes out a hair above it.
  int pieces = (int)ceil(fabs(sweep) / (turn / per_turn) - 1e-9);
  // A sweep of zero would give no pieces and a division by zero in the next step.
  if (pieces < 1) pieces = 1;
  double step = sweep / pieces;
  // The length of the control handles for an arc of angle `step` on the unit circle, about 0.5523
  // for a quarter turn. It is negative when `step` is, which turns the handles to the
  // counterclockwise side without a separate case.
  double k = 4.0 / 3.0 * tan(step / 4);
  double cos_r = cos(rotation), sin_r = sin(rotation);
  // A point of the unit circle (ux, uy) on the ellipse.
  auto at = [&](double ux, double uy, double *px, double *py) {
    double ex = rx * ux, ey = ry * uy;
    *px = x + cos_r * ex - sin_r * ey;
    *py = y + sin_r * ex + cos_r * ey;
  };
  double c0 = cos(start), s0 = sin(start), px, py;
  at(c0, s0, &px, &py);
  gfx_path_line_to(p, px, py);
  if (sweep == 0) return 1;
  for (int i = 1; i <= pieces; i++) {
    // Each angle is computed from the start, not added to the previous one, so rounding errors do
    // not build up along the arc.
    double a = start + step * i;
    double c1 = cos(a), s1 = sin(a), x1, y1, x2, y2, x3, y3;
    // The tangent of the unit circle at (c, s) is (-s, c). The first handle leaves the previous
    // point along it and the second lies back from the new point, so neighbouring pieces meet
    // without a kink.
    at(c0 - k * s0, s0 + k * c0, &x1, &y1);
    at(c1 + k * s1, s1 - k * c1, &x2, &y2);
    at(c1, s1, &x3, &y3);
    gfx_path_curve_to(p, x1, y1, x2, y2, x3, y3);
    c0 = c1, s0 = s1;
  }
  // One point for the line and three for each cubic: a full circle in 4 pieces reports 13.
  return 1 + 3 * pieces;
}

// Rounds the corner at (x1, y1) between the legs to (x0, y0) and (x2, y2) with an arc of radius r
// that touches both. From (0, 0) by (10, 0) to (10, 10) with r = 5 it draws a line to (5, 0), then
// a clockwise quarter arc about (5, 5) ending at (10, 5). Returns the number of points added.
int gfx_arc_to(gfx_path *p, double x0, double y0, double x1, double y1, double x2, double y2,
               double r) {
  const double v[7] = {x0, y0, x1, y1, x2, y2, r};
  if (!gfx_finite(v, 7)) return 0;
  double d0 = hypot(x0 - x1, y0 - y1), d2 = hypot(x2 - x1, y2 - y1);
  // A leg without length has no direction and would divide by zero below, and a radius of zero
  // leaves a sharp corner; both become a plain line to the corner.
  if (d0 == 0 || d2 == 0 || r == 0) {
    gfx_path_line_to(p, x1, y1);
    return 1;
  }
  double u0x = (x0 - x1) / d0, u0y = (y0 - y1) / d0;
  double u2x = (x2 - x1) / d2, u2y = (y2 - y1) / d2;
  double cosv = u0x * u2x + u0y * u2y;
  // The legs lie on one line, so no circle touches both at a corner and the divisions below would
  // meet zero. The comparison includes values above 1 because rounding can push the cosine
  // slightly past it.
  if (fabs(cosv) >= 1) {
    gfx_path_line_to(p, x1, y1);
    return 1;
  }
  // The distance from the corner to each touching point is the radius over the tangent of half the
  // corner angle, taken here from its cosine. At a right angle the cosine is 0 and the distance
  // equals r.
  double d = r / sqrt((1 - cosv) / (1 + cosv));
  double t0x = x1 + d * u0x, t0y = y1 + d * u0y;
  double t2x = x1 + d * u2x, t2y = y1 + d * u2y;
  // The centre lies on the line that halves the corner. It is the far end of the hypotenuse of a
  // right triangle with sides r and d, which gives its distance from the corner.
  double bx = u0x + u2x, by = u0y + u2y, bl = hypot(bx, by);
  double dist = sqrt(r * r + d * d);
  double ox = x1 + bx / bl * dist, oy = y1 + by / bl * dist;
  double a0 = atan2(t0y - oy, t0x - ox), a2 = atan2(t2y - oy, t2x - ox);
  // Points so far out that they overflow are no corner: a line then.
  const double w[5] = {t0x, t0y, ox, oy, dist};
  if (!gfx_finite(w, 5)) {
    gfx_path_line_to(p, x1, y1);
    return 1;
  }
  gfx_path_line_to(p, t0x, t0y);
  // The sign of the cross product of the two legs tells which way the path turns and so the
  // direction of the arc. In the example above it is -1, which means clockwise. The extra 1 counts
  // the line to the first touching point.
  return 1 + gfx_ellipse(p, ox, oy, r, r, 0, a0, a2, u0x * u2y - u0y * u2x >= 0);
}

GFX_DECLARE(kx_ctx_arcTo) {
  PATH_CALL(5, v, 5);
  double x0, y0;
  gfx_path_current(path, &x0, &y0);
  state->path_points += gfx_arc_to(path, x0, y0, v[0], v[1], v[2], v[3], v[4]);
  return JS_UNDEFINED;
}

// Expands the radii in the order top left, top right, bottom right, bottom left, as the CSS
// shorthand does: [10, 20] gives 10, 20, 10, 20, and a value that is not an array goes to all four
// corners.
void kx_extract_radii(JSContext *ctx, JSValueConst value, double *tl, double *tr, double *br,
                      double *bl) {
  double r[4] = {0, 0, 0, 0};
  if (JS_IsArray(value)) {
    int32_t n = gfx_prop_int(ctx, value, "length");
    double e[4] = {0, 0, 0, 0};
    // Entries after the fourth are not read. An empty array takes none of the branches below and
    // leaves the four radii at 0.
    int32_t take = n < 0 || n > 4 ? 4 : n;
    for (int32_t i = 0; i < take; i++) {
      JSValue v = JS_GetPropertyUint32(ctx, value, (uint32_t)i);
      e[i] = gfx_num(ctx, v);
      JS_FreeValue(ctx, v);
    }
    if (take == 1) {
      r[0] = r[1] = r[2] = r[3] = e[0];
    } else if (take == 2) {
      r[0] = r[2] = e[0];
      r[1] = r[3] = e[1];
    } else if (take == 3) {
      r[0] = e[0];
      r[1] = r[3] = e[1];
      r[2] = e[2];
    } else if (take == 4) {
      for (int i = 0; i < 4; i++) r[i] = e[i];
    }
  } else {
    r[0] = r[1] = r[2] = r[3] = gfx_num(ctx, value);
  }
  // A NAN passes this test, since comparing it is false, and reaches the caller, which has to
  // check that the radii are finite.
  for (int i = 0; i < 4; i++)
    if (r[i] < 0) r[i] = 0;
  *tl = r[0], *tr = r[1], *br = r[2], *bl = r[3];
}

// Adds a closed subpath of its own, clockwise from the left end of the top left corner, and
// returns its point count. The radii must be finite and not negative.
int kx_round_rect_subpath(gfx_path *p, double x, double y, double w, double h, double tl,
                          double tr, double br, double bl) {
  // No radius may exceed half the shorter side, so neighbouring corners cannot overlap: on a
  // rectangle of 100 by 40 a radius of 30 becomes 20. The absolute values are needed because sizes
  // may be negative.
  double m = fmin(fabs(w), fabs(h)) / 2;
  if (tl > m) tl = m;
  if (tr > m) tr = m;
  if (br > m) br = m;
  if (bl > m) bl = m;
  // Sorts the edges for negative sizes: x = 50 with w = -20 gives left 30 and right 50, so the
  // corners below need no special case.
  double left = w < 0 ? x + w : x, right = w < 0 ? x : x + w;
  double top = h < 0 ? y + h : y, bottom = h < 0 ? y : y + h;
  // A quarter arc about (x, y) from angle a; a corner without radius is a
  // sharp point.
  auto corner = [p](double x, double y, double r, double a) {
    if (r != 0) return gfx_ellipse(p, x, y, r, r, 0, a, a + M_PI / 2, 0);
    gfx_path_line_to(p, x, y);
    return 1;
  };
  // Without a new subpath the first corner would be joined by a line to whatever the path held
  // before.
  gfx_path_new_sub(p);
  int points = corner(left + tl, top + tl, tl, M_PI);
  points += corner(right - tr, top + tr, tr, 3 * M_PI / 2);
  points += corner(right - br, bottom - br, br, 0);
  points += corner(left + bl, bottom - bl, bl, M_PI / 2);
  gfx_path_close(p);
  return points + 2;
}

GFX_DECLARE(kx_ctx_roundRect) {
  PATH_CALL(4, v, 4);
  double r[4] = {0, 0, 0, 0};
  if (argc >= 5) kx_extract_radii(ctx, argv[4], &r[0], &r[1], &r[2], &r[3]);
  // Tested before the first point is added, so a bad radius leaves the path and its count as they
  // were.
  if (!gfx_finite(r, 4)) return JS_UNDEFINED;
  state->path_points += kx_round_rect_subpath(path, v[0], v[1], v[2], v[3], r[0], r[1], r[2], r[3]);
  return JS_UNDEFINED;
}

// ---------------------------------------------------------------------------
// Fill, stroke, clip and hit tests
// ---------------------------------------------------------------------------

static cairo_fill_rule_t rule_of(JSContext *ctx, JSValueConst value) {
  // Only the string "evenodd" selects the even-odd rule. Other strings, other types and a failed
  // conversion, which gives NULL, all mean nonzero winding.
  if (!JS_IsString(value)) return CAIRO_FILL_RULE_WINDING;
  const char *text = JS_ToCString(ctx, value);
  cairo_fill_rule_t rule =
      text && strcmp(text, "evenodd") == 0 ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING;
  JS_FreeCString(ctx, text);
  return rule;
}

// When `value` is a Path2D: sets the current path aside (returned, for
// gfx_path_back) and installs the Path2D's under the current transform.
// NULL otherwise.
static cairo_path_t *install_path2d(kx_canvas_state *state, JSValueConst value) {
  const gfx_path *stored = kx_path2d_path(value);
  if (!stored) return NULL;
  cairo_path_t *saved = gfx_path_aside(state->cr);
  gfx_path installed;
  // As in rect_path, `installed` writes into the cairo context; the append then puts the stored
  // points there under the page's transform.
  gfx_path_init_canvas(&installed, state->cr, state->width, state->height, &state->ctm,
                       KX_CANVAS_PATH_REACH);
  gfx_path_append(&installed, stored, NULL);
  return saved;
}

// Installs a Path2D argument's path under the current transform; returns
// the saved current path (or NULL) and the fill rule.
static cairo_path_t *kx_ctx_prepare_path_and_rule(JSContext *ctx, kx_canvas_state *state,
                                                  int argc, JSValueConst *argv,
                                                  cairo_fill_rule_t *rule) {
  *rule = CAIRO_FILL_RULE_WINDING;
  if (argc < 1) return NULL;
  // The result doubles as the test for a Path2D: when there is one, the rule is the second
  // argument, otherwise the first.
  cairo_path_t *saved = install_path2d(state, argv[0]);
  if (saved) {
    if (argc >= 2) *rule = rule_of(ctx, argv[1]);
    return saved;
  }
  *rule = rule_of(ctx, argv[0]);
  return NULL;
}

// The counterpart of rect_record for whole paths. It has no geometry of its own for the normal
// pass, which uses the path already on the canvas context.
struct path_record {
  JSContext *ctx;
  JSValueConst obj;
  kx_canvas_state *state;
  cairo_path_t *shadow_path;  // the path for the shadow pass, or NULL
  cairo_fill_rule_t rule;
};

static void draw_path(cairo_t *cr, int shadow_pass, void *data, int stroke) {
  path_record *r = (path_record *)data;
  if (shadow_pass) {
    // The shadow pass draws on another context, which does not have the canvas's path, so the copy
    // is put there. paint_path makes the copy only when the shadow's alpha is above 0, and the
    // shadow pass must not run without it.
    cairo_new_path(cr);
    gfx_path_add(cr, r->shadow_path);
    double *c = stroke ? r->state->stroke : r->state->fill;
    cairo_set_source_rgba(cr, c[0], c[1], c[2], c[3] * gfx_global_alpha(r->ctx, r->obj));
  } else if (stroke) {
    kx_ctx_set_stroke_source(r->ctx, r->obj, r->state, cr);
  } else {
    kx_ctx_set_fill_source(r->ctx, r->obj, r->state, cr);
  }
  kx_ctx_apply_composite(r->ctx, r->obj, cr);
  if (stroke)
    gfx_stroke_path(r->state, cr);
  else
    gfx_fill_path(r->state, cr, r->rule);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
}

static void draw_fillpath(cairo_t *cr, int shadow_pass, void *data) {
  draw_path(cr, shadow_pass, data, 0);
}
static void draw_strokepath(cairo_t *cr, int shadow_pass, void *data) {
  draw_path(cr, shadow_pass, data, 1);
}

// The body of fill and stroke. The Path2D, if given, stands in for the current path from its
// installation until both passes are done; stroke looks only at the first argument because it has
// no fill rule.
static JSValue paint_path(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv,
                          int stroke) {
  PROLOGUE(0);
  // Leaves before a Path2D is installed, so there is no path to put back.
  if (!state->ctm_usable) return JS_UNDEFINED;
  // The shadow alpha tested further down comes from this sync, so it cannot be moved below the
  // copy of the path.
  kx_ctx_sync_styles(ctx, this_val, state,
                     (stroke ? GFX_SYNC_STROKE : GFX_SYNC_FILL) | GFX_SYNC_SHADOW);
  path_record r = {ctx, this_val, state, NULL, CAIRO_FILL_RULE_WINDING};
  cairo_path_t *saved = NULL;
  if (stroke)
    saved = argc >= 1 ? install_path2d(state, argv[0]) : NULL;
  else
    saved = kx_ctx_prepare_path_and_rule(ctx, state, argc, argv, &r.rule);
  // The shadow offscreen has the canvas's size and transform, so the path
  // copied in device space lands on the same pixels there.
  if (state->shadow[3] > 0) r.shadow_path = gfx_path_copy(cr);
  gfx_taint(state, state->patterns_clean);
  kx_ctx_with_shadow(state, stroke ? draw_strokepath : draw_fillpath, &r);
  if (r.shadow_path) cairo_path_destroy(r.shadow_path);
  // Only a Path2D call has a path set aside; otherwise the current path was drawn in place.
  if (saved) gfx_path_back(cr, saved);
  gfx_mark_drawn(ctx);
  return JS_UNDEFINED;
}

GFX_DECLARE(kx_ctx_fill) { return paint_path(ctx, this_val, argc, argv, 0); }
GFX_DECLARE(kx_ctx_stroke) { return paint_path(ctx, this_val, argc, argv, 1); }

GFX_DECLARE(kx_ctx_clip) {
  PROLOGUE(0);
  if (!state->ctm_usable) return JS_UNDEFINED;
  cairo_fill_rule_t rule;
  // The path is needed only until gfx_clip_path has run, after which the page's own comes back. No
  // pixels change, so the canvas is not marked as drawn.
  cairo_path_t *saved = kx_ctx_prepare_path_and_rule(ctx, state, argc, argv, &rule);
  gfx_clip_path(state, rule);
  if (saved) gfx_path_back(cr, saved);
  return JS_UNDEFINED;
}

// The shared start of the hit tests: the Path2D argument (if any) installed
// in place of the current path; *first is the index of x.
static cairo_path_t *hit_path(kx_canvas_state *state, int argc, JSValueConst *argv,
                              int *first, int *ok) {
  *first = 0;
  *ok = argc >= 2;
  // With a Path2D first, x moves to index 1 and three arguments are needed instead of two. When
  // they are missing nothing is installed, so callers can return on !ok without putting a path
  // back.
  if (argc < 1 || !kx_path2d_path(argv[0])) return NULL;
  *first = 1;
  *ok = argc >= 3;
  return *ok ? install_path2d(state, argv[0]) : NULL;
}

// Written without PROLOGUE because the early exits must answer false, not undefined.
GFX_DECLARE(kx_ctx_isPointInPath) {
  kx_canvas_state *state = gfx_prologue(ctx, this_val, NULL);
  if (!state || argc < 2 || !state->ctm_usable) return JS_FALSE;
  cairo_t *cr = state->cr;
  int first, ok;
  cairo_path_t *saved = hit_path(state, argc, argv, &first, &ok);
  if (!ok) return JS_FALSE;
  double p[2] = {gfx_num(ctx, argv[first]), gfx_num(ctx, argv[first + 1])};
  if (!gfx_finite(p, 2)) {
    if (saved) gfx_path_back(cr, saved);
    return JS_FALSE;
  }
  double x = p[0], y = p[1];
  cairo_fill_rule_t rule = argc > first + 2 ? rule_of(ctx, argv[first + 2]) : CAIRO_FILL_RULE_WINDING;
  // The fill rule belongs to the cairo context, so the old one is put back and the test leaves no
  // trace on later fills.
  cairo_fill_rule_t before = cairo_get_fill_rule(cr);
  cairo_set_fill_rule(cr, rule);
  int inside = cairo_in_fill(cr, x, y);
  cairo_set_fill_rule(cr, before);
  if (saved) gfx_path_back(cr, saved);
  return JS_NewBool(ctx, inside);
}

GFX_DECLARE(kx_ctx_isPointInStroke) {
  kx_canvas_state *state = gfx_prologue(ctx, this_val, NULL);
  if (!state || argc < 2 || !state->ctm_usable) return JS_FALSE;
  cairo_t *cr = state->cr;
  int first, ok;
  cairo_path_t *saved = hit_path(state, argc, argv, &first, &ok);
  if (!ok) return JS_FALSE;
  double p[2] = {gfx_num(ctx, argv[first]), gfx_num(ctx, argv[first + 1])};
  if (!gfx_finite(p, 2)) {
    if (saved) gfx_path_back(cr, saved);
    return JS_FALSE;
  }
  // The page may have changed the line width or the dashes since the last stroke, and the test
  // must use the present values.
  kx_ctx_sync_styles(ctx, this_val, state, GFX_SYNC_STROKE);
  // The width is kept within what cairo's fixed-point numbers hold, as
  // for painting.
  double stretch = gfx_matrix_stretch(&state->ctm);
  cairo_set_line_width(cr, fmin(state->line_width, KX_CANVAS_REACH / stretch));
  gfx_bound_dashes(cr, 1);
  int inside = cairo_in_stroke(cr, p[0], p[1]);
  if (saved) gfx_path_back(cr, saved);
  return JS_NewBool(ctx, inside);
}

// ---------------------------------------------------------------------------
// Dashes
// ---------------------------------------------------------------------------

GFX_DECLARE(kx_ctx_setLineDash) {
  PROLOGUE(0);
  JSValue list = JS_NewArray(ctx);
  if (argc >= 1 && JS_IsArray(argv[0])) {
    int32_t n = gfx_prop_int(ctx, argv[0], "length");
    if (n > KX_CANVAS_MAX_LIST) n = KX_CANVAS_MAX_LIST;
    // The numbers are collected first so that the second round for odd lists copies them, instead
    // of reading the page's array again.
    GArray *values = g_array_new(FALSE, FALSE, sizeof(double));
    for (int32_t i = 0; i < n; i++) {
      JSValue e = JS_GetPropertyUint32(ctx, argv[0], (uint32_t)i);
      double d = gfx_num(ctx, e);
      JS_FreeValue(ctx, e);
      if (!isfinite(d) || d < 0) d = 0;
      g_array_append_val(values, d);
    }
    uint32_t out = 0;
    // A list of odd length is stored twice over, so that dashes and gaps pair up: 5, 10, 15
    // becomes 5, 10, 15, 5, 10, 15.
    for (int round = 0; round < (n % 2 ? 2 : 1); round++)
      for (guint i = 0; i < values->len; i++)
        JS_SetPropertyUint32(ctx, list, out++,
                             JS_NewFloat64(ctx, g_array_index(values, double, i)));
    g_array_free(values, TRUE);
  }
  // The stored value takes over the reference to `list`, which is why it is not freed here.
  // Without an array argument the list is empty.
  kx_js_key_set(ctx, this_val, KX_JS_KEY_LINE_DASH, list);
  return JS_UNDEFINED;
}

GFX_DECLARE(kx_ctx_getLineDash) {
  (void)argc, (void)argv;
  // Hands out a new array, so changes the page makes to it do not reach the stored list.
  JSValue out = JS_NewArray(ctx);
  JSValue dashes = kx_js_key_get(ctx, this_val, KX_JS_KEY_LINE_DASH);
  if (JS_IsArray(dashes)) {
    int32_t n = gfx_prop_int(ctx, dashes, "length");
    if (n > KX_CANVAS_MAX_LIST) n = KX_CANVAS_MAX_LIST;
    for (int32_t i = 0; i < n; i++)
      JS_SetPropertyUint32(ctx, out, (uint32_t)i, JS_GetPropertyUint32(ctx, dashes, (uint32_t)i));
  }
  JS_FreeValue(ctx, dashes);
  if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
  return out;
}

// ---------------------------------------------------------------------------
// Transforms
// ---------------------------------------------------------------------------

// The transform calls compose with the page's own transform (state->ctm),
// also while it is not usable: a scale by 0 followed by a scale by 2 is
// still singular, and setTransform or a restore() makes it usable again.
static void apply(kx_canvas_state *state, const cairo_matrix_t *t) {
  cairo_matrix_t m;
  // The order matters: the new transform acts first and the existing one after it. A translate by
  // 10 following a scale by 2 moves by 20 device pixels.
  cairo_matrix_multiply(&m, t, &state->ctm);
  gfx_set_transform(state, &m);
}

GFX_DECLARE(kx_ctx_translate) {
  // The transform calls use PROLOGUE and check their numbers themselves, since GEOMETRY would
  // return while the transform is not usable and the composition would be lost.
  PROLOGUE(2);
  double v[2];
  nums(ctx, argc, argv, v, 2);
  if (!gfx_finite(v, 2)) return JS_UNDEFINED;
  cairo_matrix_t t;
  cairo_matrix_init_translate(&t, v[0], v[1]);
  apply(state, &t);
  return JS_UNDEFINED;
}

GFX_DECLARE(kx_ctx_scale) {
  PROLOGUE(2);
  double v[2];
  nums(ctx, argc, argv, v, 2);
  if (!gfx_finite(v, 2)) return JS_UNDEFINED;
  cairo_matrix_t t;
  cairo_matrix_init_scale(&t, v[0], v[1]);
  apply(state, &t);
  return JS_UNDEFINED;
}

GFX_DECLARE(kx_ctx_rotate) {
  PROLOGUE(1);
  double angle = gfx_num(ctx, argv[0]);
  if (!isfinite(angle)) return JS_UNDEFINED;
  cairo_matrix_t t;
  // Whole turns are dropped and the sign is kept, so 7 becomes about 0.717.
  cairo_matrix_init_rotate(&t, fmod(angle, 2 * M_PI));
  apply(state, &t);
  return JS_UNDEFINED;
}

GFX_DECLARE(kx_ctx_transform) {
  PROLOGUE(6);
  double v[6];
  nums(ctx, argc, argv, v, 6);
  if (!gfx_finite(v, 6)) return JS_UNDEFINED;
  cairo_matrix_t t;
  cairo_matrix_init(&t, v[0], v[1], v[2], v[3], v[4], v[5]);
  apply(state, &t);
  return JS_UNDEFINED;
}

// Replaces the transform and so does not go through apply. It accepts no argument for the
// identity, one object with the members a to f, or six numbers; other calls change nothing.
GFX_DECLARE(kx_ctx_setTransform) {
  PROLOGUE(0);
  double v[6];
  if (argc == 0) {
    const double identity[6] = {1, 0, 0, 1, 0, 0};
    memcpy(v, identity, sizeof v);
  } else if (argc == 1 && JS_IsObject(argv[0])) {
    static const char *const names[] = {"a", "b", "c", "d", "e", "f"};
    for (int i = 0; i < 6; i++) v[i] = gfx_prop_num(ctx, argv[0], names[i]);
  } else if (argc >= 6) {
    nums(ctx, argc, argv, v, 6);
  } else {
    return JS_UNDEFINED;
  }
  if (!gfx_finite(v, 6)) return JS_UNDEFINED;
  cairo_matrix_t m;
  cairo_matrix_init(&m, v[0], v[1], v[2], v[3], v[4], v[5]);
  gfx_set_transform(state, &m);
  return JS_UNDEFINED;
}

GFX_DECLARE(kx_ctx_resetTransform) {
  PROLOGUE(0);
  cairo_matrix_t m;
  cairo_matrix_init_identity(&m);
  gfx_set_transform(state, &m);
  return JS_UNDEFINED;
}

GFX_DECLARE(kx_ctx_getTransform) {
  (void)argc, (void)argv;
  kx_canvas_state *state = gfx_prologue(ctx, this_val, NULL);
  if (!state) return kx_dommatrix_make(ctx, 0, 1, 0, 0, 1, 0, 0);
  const cairo_matrix_t m = state->ctm;
  // The members a to f correspond to xx, yx, xy, yy, x0 and y0, the same order in which
  // setTransform fills the matrix.
  return kx_dommatrix_make(ctx, 0, m.xx, m.yx, m.xy, m.yy, m.x0, m.y0);
}

// ---------------------------------------------------------------------------
// Drawing-state stack
// ---------------------------------------------------------------------------

static const char *const k_savable[] = {
    "fillStyle", "strokeStyle", "font", "textAlign", "textBaseline", "direction",
    "globalAlpha", "globalCompositeOperation", "shadowColor", "shadowBlur", "shadowOffsetX",
    "shadowOffsetY", "imageSmoothingEnabled", "imageSmoothingQuality", "lineWidth", "lineCap",
    "lineJoin", "miterLimit", "lineDashOffset", "filter", "letterSpacing", "wordSpacing",
    "fontKerning", "fontStretch", "fontVariantCaps", "textRendering",
};

// One save pushes onto three stacks: cairo's own, state->saved, and the array of property
// snapshots. restore pops them together, so an early return is only allowed before the first push.
GFX_DECLARE(kx_ctx_save) {
  PROLOGUE(0);
  if (state->saved->len >= KX_CANVAS_MAX_SAVES) return JS_UNDEFINED;
  cairo_save(cr);
  // These fields are kept by the canvas state beside cairo, so cairo_restore would not bring them
  // back.
  gfx_saved_ctm kept = {state->ctm, state->ctm_usable, state->clip_edges, state->clip_crossings};
  g_array_append_val(state->saved, kept);
  JSValue stack = kx_js_key_get(ctx, this_val, KX_JS_KEY_STATE_STACK);
  if (!JS_IsArray(stack)) {
    JS_FreeValue(ctx, stack);
    stack = JS_NewArray(ctx);
    // The duplicate goes to the private key, while the local reference stays in use and is freed
    // at the end.
    kx_js_key_set(ctx, this_val, KX_JS_KEY_STATE_STACK, JS_DupValue(ctx, stack));
  }
  JSValue snap = JS_NewObject(ctx);
  for (const char *name : k_savable)
    JS_SetPropertyStr(ctx, snap, name, JS_GetPropertyStr(ctx, this_val, name));
  // The dash list is kept under a private key; the snapshot (itself out of
  // the page's reach) holds it by name.
  JS_SetPropertyStr(ctx, snap, "lineDash", kx_js_key_get(ctx, this_val, KX_JS_KEY_LINE_DASH));
  int32_t n = gfx_prop_int(ctx, stack, "length");
  JS_SetPropertyUint32(ctx, stack, (uint32_t)(n < 0 ? 0 : n), snap);
  JS_FreeValue(ctx, stack);
  if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
  return JS_UNDEFINED;
}

// Pops what save pushed; with nothing saved it does nothing.
GFX_DECLARE(kx_ctx_restore) {
  PROLOGUE(0);
  JSValue stack = kx_js_key_get(ctx, this_val, KX_JS_KEY_STATE_STACK);
  int32_t n = JS_IsArray(stack) ? gfx_prop_int(ctx, stack, "length") : 0;
  if (n > 0 && state->saved->len == 0) {
    // Saves made on a bitmap that a resize replaced: the new bitmap starts
    // with an empty stack, so they are dropped unrestored.
    JS_SetPropertyStr(ctx, stack, "length", JS_NewInt32(ctx, 0));
  } else if (n > 0) {
    JSValue snap = JS_GetPropertyUint32(ctx, stack, (uint32_t)(n - 1));
    for (const char *name : k_savable)
      JS_SetPropertyStr(ctx, this_val, name,
                        JS_IsObject(snap) ? JS_GetPropertyStr(ctx, snap, name) : JS_UNDEFINED);
    kx_js_key_set(ctx, this_val, KX_JS_KEY_LINE_DASH,
                  JS_IsObject(snap) ? JS_GetPropertyStr(ctx, snap, "lineDash") : JS_NewArray(ctx));
    JS_FreeValue(ctx, snap);
    // Shortening the array drops the top snapshot.
    JS_SetPropertyStr(ctx, stack, "length", JS_NewInt32(ctx, n - 1));
    cairo_restore(cr);
    // Copied out before the array shrinks. The index cannot wrap below zero, since an empty
    // `saved` was handled by the branch above.
    gfx_saved_ctm kept = g_array_index(state->saved, gfx_saved_ctm, state->saved->len - 1);
    g_array_set_size(state->saved, state->saved->len - 1);
    // Assigned directly, without gfx_set_transform, because cairo_restore has already brought back
    // the matrix of the context.
    state->ctm = kept.ctm;
    state->ctm_usable = kept.usable;
    state->clip_edges = kept.clip_edges;
    state->clip_crossings = kept.clip_crossings;
  }
  JS_FreeValue(ctx, stack);
  if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
  return JS_UNDEFINED;
}

GFX_DECLARE(kx_ctx_reset) {
  PROLOGUE(0);
  // The identity matrix and the missing clip make the CLEAR paint cover the whole bitmap; the
  // restore then undoes these temporary settings.
  cairo_save(cr);
  cairo_identity_matrix(cr);
  cairo_reset_clip(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_matrix_t identity;
  cairo_matrix_init_identity(&identity);
  gfx_set_transform(state, &identity);
  gfx_path_new(gfx_canvas_path(state));
  state->path_points = 0;
  // Needed again: the restore above brought the old clip back. The clip counters kept in the state
  // are zeroed along with it.
  cairo_reset_clip(cr);
  state->clip_edges = state->clip_crossings = 0;
  cairo_set_dash(cr, NULL, 0, 0);
  cairo_set_line_width(cr, 1);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
  cairo_set_miter_limit(cr, 10);
  struct {
    const char *name;
    const char *text;
    double number;
  } const props[] = {
      {"fillStyle", "#000", 0}, {"strokeStyle", "#000", 0}, {"lineWidth", NULL, 1},
      {"lineCap", "butt", 0}, {"lineJoin", "miter", 0}, {"miterLimit", NULL, 10},
      {"globalAlpha", NULL, 1}, {"globalCompositeOperation", "source-over", 0},
      {"shadowColor", "rgba(0,0,0,0)", 0}, {"shadowBlur", NULL, 0}, {"shadowOffsetX", NULL, 0},
      {"shadowOffsetY", NULL, 0}, {"lineDashOffset", NULL, 0}, {"font", "10px sans-serif", 0},
      {"textAlign", "start", 0}, {"textBaseline", "alphabetic", 0}, {"direction", "ltr", 0},
  };
  // A row with a text sets a string, and a row without one sets its number.
  for (const auto &p : props)
    JS_SetPropertyStr(ctx, this_val, p.name,
                      p.text ? JS_NewString(ctx, p.text) : JS_NewFloat64(ctx, p.number));
  JS_SetPropertyStr(ctx, this_val, "imageSmoothingEnabled", JS_TRUE);
  kx_js_key_set(ctx, this_val, KX_JS_KEY_LINE_DASH, JS_NewArray(ctx));
  // The state owns its font string, so the old one is freed before the copy of the default
  // replaces it; it has to agree with the font property set above.
  g_free(state->font);
  state->font = g_strdup("10px sans-serif");
  // The native copies of the styles are reset together with the properties: opaque black for fill
  // and stroke, and further down a shadow with alpha 0, for which paint_path makes no path copy.
  for (int i = 0; i < 3; i++) state->fill[i] = state->stroke[i] = 0;
  state->fill[3] = state->stroke[3] = 1;
  state->line_width = 1;
  // The state holds a reference to each pattern; it is released before the pointers are cleared.
  if (state->fill_pattern) cairo_pattern_destroy(state->fill_pattern);
  if (state->stroke_pattern) cairo_pattern_destroy(state->stroke_pattern);
  state->fill_pattern = state->stroke_pattern = NULL;
  for (int i = 0; i < 4; i++) state->shadow[i] = 0;
  state->shadow_blur = state->shadow_offset_x = state->shadow_offset_y = 0;
  gfx_mark_drawn(ctx);
  return JS_UNDEFINED;
}
