// The geometry side of the 2D context: the current path, rectangles, fill,
// stroke and clip with their fill rules, hit tests, dashes, transforms and
// the save, restore and reset of the drawing state.
#include <math.h>
#include <string.h>

#include "graphics/graphics_internal.h"

#define PROLOGUE(min)                                              \
  kx_canvas_state *state = gfx_prologue(ctx, this_val, NULL);      \
  if (!state || argc < (min)) return JS_UNDEFINED;                 \
  cairo_t *cr = state->cr;                                         \
  (void)cr, (void)argv

static void nums(JSContext *ctx, int argc, JSValueConst *argv, double *out, int count) {
  for (int i = 0; i < count; i++) out[i] = i < argc ? gfx_num(ctx, argv[i]) : NAN;
}

static void current_point(cairo_t *cr, double *x, double *y) {
  *x = *y = 0;
  if (cairo_has_current_point(cr)) cairo_get_current_point(cr, x, y);
}

// ---------------------------------------------------------------------------
// Rectangles
// ---------------------------------------------------------------------------

struct rect_record {
  JSContext *ctx;
  JSValueConst obj;
  kx_canvas_state *state;
  double x, y, w, h;
};

static void draw_fillrect(cairo_t *cr, int shadow_pass, void *data) {
  rect_record *r = (rect_record *)data;
  if (shadow_pass) {
    double *c = r->state->fill;
    cairo_set_source_rgba(cr, c[0], c[1], c[2], c[3] * gfx_global_alpha(r->ctx, r->obj));
  } else {
    kx_ctx_set_fill_source(r->ctx, r->obj, r->state, cr);
  }
  kx_ctx_apply_composite(r->ctx, r->obj, cr);
  cairo_path_t *saved = gfx_path_aside(cr);
  cairo_rectangle(cr, r->x, r->y, r->w, r->h);
  cairo_fill(cr);
  gfx_path_back(cr, saved);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
}

static void draw_strokerect(cairo_t *cr, int shadow_pass, void *data) {
  rect_record *r = (rect_record *)data;
  if (shadow_pass) {
    double *c = r->state->stroke;
    cairo_set_source_rgba(cr, c[0], c[1], c[2], c[3] * gfx_global_alpha(r->ctx, r->obj));
  } else {
    kx_ctx_set_stroke_source(r->ctx, r->obj, r->state, cr);
  }
  kx_ctx_apply_composite(r->ctx, r->obj, cr);
  cairo_set_line_width(cr, r->state->line_width);
  cairo_path_t *saved = gfx_path_aside(cr);
  cairo_rectangle(cr, r->x, r->y, r->w, r->h);
  cairo_stroke(cr);
  gfx_path_back(cr, saved);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
}

static JSValue rect_call(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv,
                         gfx_draw_fn draw, int what) {
  PROLOGUE(4);
  kx_ctx_sync_styles(ctx, this_val, state, what | GFX_SYNC_SHADOW);
  rect_record r = {ctx, this_val, state, 0, 0, 0, 0};
  double v[4];
  nums(ctx, argc, argv, v, 4);
  r.x = v[0], r.y = v[1], r.w = v[2], r.h = v[3];
  gfx_taint(state, state->patterns_clean);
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

GFX_DECLARE(kx_ctx_clearRect) {
  PROLOGUE(4);
  double v[4];
  nums(ctx, argc, argv, v, 4);
  cairo_path_t *saved = gfx_path_aside(cr);
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_rectangle(cr, v[0], v[1], v[2], v[3]);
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
  cairo_new_path(cr);
  return JS_UNDEFINED;
}

GFX_DECLARE(kx_ctx_closePath) {
  PROLOGUE(0);
  cairo_close_path(cr);
  return JS_UNDEFINED;
}

GFX_DECLARE(kx_ctx_moveTo) {
  PROLOGUE(2);
  double v[2];
  nums(ctx, argc, argv, v, 2);
  cairo_move_to(cr, v[0], v[1]);
  return JS_UNDEFINED;
}

GFX_DECLARE(kx_ctx_lineTo) {
  PROLOGUE(2);
  double v[2];
  nums(ctx, argc, argv, v, 2);
  cairo_line_to(cr, v[0], v[1]);
  return JS_UNDEFINED;
}

GFX_DECLARE(kx_ctx_rect) {
  PROLOGUE(4);
  double v[4];
  nums(ctx, argc, argv, v, 4);
  cairo_rectangle(cr, v[0], v[1], v[2], v[3]);
  return JS_UNDEFINED;
}

GFX_DECLARE(kx_ctx_bezierCurveTo) {
  PROLOGUE(6);
  double v[6];
  nums(ctx, argc, argv, v, 6);
  cairo_curve_to(cr, v[0], v[1], v[2], v[3], v[4], v[5]);
  return JS_UNDEFINED;
}

void gfx_quad_to(cairo_t *cr, double x0, double y0, double qx, double qy, double x, double y) {
  cairo_curve_to(cr, x0 + 2.0 / 3.0 * (qx - x0), y0 + 2.0 / 3.0 * (qy - y0),
                 x + 2.0 / 3.0 * (qx - x), y + 2.0 / 3.0 * (qy - y), x, y);
}

GFX_DECLARE(kx_ctx_quadraticCurveTo) {
  PROLOGUE(4);
  double v[4], x0, y0;
  nums(ctx, argc, argv, v, 4);
  current_point(cr, &x0, &y0);
  gfx_quad_to(cr, x0, y0, v[0], v[1], v[2], v[3]);
  return JS_UNDEFINED;
}

GFX_DECLARE(kx_ctx_arc) {
  PROLOGUE(5);
  double v[5];
  nums(ctx, argc, argv, v, 5);
  if (argc >= 6 && JS_ToBool(ctx, argv[5]) > 0)
    cairo_arc_negative(cr, v[0], v[1], v[2], v[3], v[4]);
  else
    cairo_arc(cr, v[0], v[1], v[2], v[3], v[4]);
  return JS_UNDEFINED;
}

GFX_DECLARE(kx_ctx_ellipse) {
  PROLOGUE(7);
  double v[7];
  nums(ctx, argc, argv, v, 7);
  cairo_save(cr);
  cairo_translate(cr, v[0], v[1]);
  cairo_rotate(cr, v[4]);
  cairo_scale(cr, v[2], v[3]);
  if (argc >= 8 && JS_ToBool(ctx, argv[7]) > 0)
    cairo_arc_negative(cr, 0, 0, 1, v[5], v[6]);
  else
    cairo_arc(cr, 0, 0, 1, v[5], v[6]);
  cairo_restore(cr);
  return JS_UNDEFINED;
}

void gfx_arc_to(cairo_t *cr, double x0, double y0, double x1, double y1, double x2, double y2,
                double r) {
  double d0 = hypot(x0 - x1, y0 - y1), d2 = hypot(x2 - x1, y2 - y1);
  if (d0 == 0 || d2 == 0 || r == 0) {
    cairo_line_to(cr, x1, y1);
    return;
  }
  double u0x = (x0 - x1) / d0, u0y = (y0 - y1) / d0;
  double u2x = (x2 - x1) / d2, u2y = (y2 - y1) / d2;
  double cosv = u0x * u2x + u0y * u2y;
  if (fabs(cosv) >= 1) {
    cairo_line_to(cr, x1, y1);
    return;
  }
  double d = r / sqrt((1 - cosv) / (1 + cosv));
  double t0x = x1 + d * u0x, t0y = y1 + d * u0y;
  double t2x = x1 + d * u2x, t2y = y1 + d * u2y;
  double bx = u0x + u2x, by = u0y + u2y, bl = hypot(bx, by);
  double dist = sqrt(r * r + d * d);
  double ox = x1 + bx / bl * dist, oy = y1 + by / bl * dist;
  double a0 = atan2(t0y - oy, t0x - ox), a2 = atan2(t2y - oy, t2x - ox);
  cairo_line_to(cr, t0x, t0y);
  if (u0x * u2y - u0y * u2x < 0)
    cairo_arc(cr, ox, oy, r, a0, a2);
  else
    cairo_arc_negative(cr, ox, oy, r, a0, a2);
}

GFX_DECLARE(kx_ctx_arcTo) {
  PROLOGUE(5);
  double v[5], x0, y0;
  nums(ctx, argc, argv, v, 5);
  current_point(cr, &x0, &y0);
  gfx_arc_to(cr, x0, y0, v[0], v[1], v[2], v[3], v[4]);
  return JS_UNDEFINED;
}

void kx_extract_radii(JSContext *ctx, JSValueConst value, double *tl, double *tr, double *br,
                      double *bl) {
  double r[4] = {0, 0, 0, 0};
  if (JS_IsArray(value)) {
    int32_t n = gfx_prop_int(ctx, value, "length");
    double e[4] = {0, 0, 0, 0};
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
  for (int i = 0; i < 4; i++)
    if (r[i] < 0) r[i] = 0;
  *tl = r[0], *tr = r[1], *br = r[2], *bl = r[3];
}

void kx_round_rect_subpath(cairo_t *cr, double x, double y, double w, double h, double tl,
                           double tr, double br, double bl) {
  double m = fmin(fabs(w), fabs(h)) / 2;
  if (tl > m) tl = m;
  if (tr > m) tr = m;
  if (br > m) br = m;
  if (bl > m) bl = m;
  double left = w < 0 ? x + w : x, right = w < 0 ? x : x + w;
  double top = h < 0 ? y + h : y, bottom = h < 0 ? y : y + h;
  cairo_new_sub_path(cr);
  cairo_arc(cr, left + tl, top + tl, tl, M_PI, 3 * M_PI / 2);
  cairo_arc(cr, right - tr, top + tr, tr, 3 * M_PI / 2, 2 * M_PI);
  cairo_arc(cr, right - br, bottom - br, br, 0, M_PI / 2);
  cairo_arc(cr, left + bl, bottom - bl, bl, M_PI / 2, M_PI);
  cairo_close_path(cr);
}

GFX_DECLARE(kx_ctx_roundRect) {
  PROLOGUE(4);
  double v[4], tl = 0, tr = 0, br = 0, bl = 0;
  nums(ctx, argc, argv, v, 4);
  if (argc >= 5) kx_extract_radii(ctx, argv[4], &tl, &tr, &br, &bl);
  kx_round_rect_subpath(cr, v[0], v[1], v[2], v[3], tl, tr, br, bl);
  return JS_UNDEFINED;
}

// ---------------------------------------------------------------------------
// Fill, stroke, clip and hit tests
// ---------------------------------------------------------------------------

static cairo_fill_rule_t rule_of(JSContext *ctx, JSValueConst value) {
  if (!JS_IsString(value)) return CAIRO_FILL_RULE_WINDING;
  const char *text = JS_ToCString(ctx, value);
  cairo_fill_rule_t rule =
      text && strcmp(text, "evenodd") == 0 ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING;
  JS_FreeCString(ctx, text);
  return rule;
}

// Installs a Path2D argument's path under the current transform; returns
// the saved current path (or NULL) and the fill rule.
static cairo_path_t *kx_ctx_prepare_path_and_rule(JSContext *ctx, cairo_t *cr, int argc,
                                                  JSValueConst *argv, cairo_fill_rule_t *rule) {
  *rule = CAIRO_FILL_RULE_WINDING;
  if (argc < 1) return NULL;
  cairo_path_t *path = kx_path2d_copy(argv[0]);
  if (path) {
    cairo_path_t *saved = gfx_path_aside(cr);
    if (path->status == CAIRO_STATUS_SUCCESS) cairo_append_path(cr, path);
    cairo_path_destroy(path);
    if (argc >= 2) *rule = rule_of(ctx, argv[1]);
    return saved;
  }
  *rule = rule_of(ctx, argv[0]);
  return NULL;
}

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
    cairo_new_path(cr);
    if (r->shadow_path) cairo_append_path(cr, r->shadow_path);
    double *c = stroke ? r->state->stroke : r->state->fill;
    cairo_set_source_rgba(cr, c[0], c[1], c[2], c[3] * gfx_global_alpha(r->ctx, r->obj));
  } else if (stroke) {
    kx_ctx_set_stroke_source(r->ctx, r->obj, r->state, cr);
  } else {
    kx_ctx_set_fill_source(r->ctx, r->obj, r->state, cr);
  }
  kx_ctx_apply_composite(r->ctx, r->obj, cr);
  if (stroke) {
    cairo_set_line_width(cr, r->state->line_width);
    cairo_stroke_preserve(cr);
  } else {
    cairo_set_fill_rule(cr, r->rule);
    cairo_fill_preserve(cr);
  }
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
}

static void draw_fillpath(cairo_t *cr, int shadow_pass, void *data) {
  draw_path(cr, shadow_pass, data, 0);
}
static void draw_strokepath(cairo_t *cr, int shadow_pass, void *data) {
  draw_path(cr, shadow_pass, data, 1);
}

static JSValue paint_path(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv,
                          int stroke) {
  PROLOGUE(0);
  kx_ctx_sync_styles(ctx, this_val, state,
                     (stroke ? GFX_SYNC_STROKE : GFX_SYNC_FILL) | GFX_SYNC_SHADOW);
  path_record r = {ctx, this_val, state, NULL, CAIRO_FILL_RULE_WINDING};
  cairo_path_t *saved = NULL;
  if (stroke) {
    cairo_path_t *path = argc >= 1 ? kx_path2d_copy(argv[0]) : NULL;
    if (path) {
      saved = gfx_path_aside(cr);
      if (path->status == CAIRO_STATUS_SUCCESS) cairo_append_path(cr, path);
      cairo_path_destroy(path);
    }
  } else {
    saved = kx_ctx_prepare_path_and_rule(ctx, cr, argc, argv, &r.rule);
  }
  // The shadow offscreen gets the canvas's transform, so the path copied
  // in user space lands on the same pixels there.
  if (state->shadow[3] > 0) r.shadow_path = cairo_copy_path(cr);
  gfx_taint(state, state->patterns_clean);
  kx_ctx_with_shadow(state, stroke ? draw_strokepath : draw_fillpath, &r);
  if (r.shadow_path) cairo_path_destroy(r.shadow_path);
  if (saved) gfx_path_back(cr, saved);
  gfx_mark_drawn(ctx);
  return JS_UNDEFINED;
}

GFX_DECLARE(kx_ctx_fill) { return paint_path(ctx, this_val, argc, argv, 0); }
GFX_DECLARE(kx_ctx_stroke) { return paint_path(ctx, this_val, argc, argv, 1); }

GFX_DECLARE(kx_ctx_clip) {
  PROLOGUE(0);
  cairo_fill_rule_t rule;
  cairo_path_t *saved = kx_ctx_prepare_path_and_rule(ctx, cr, argc, argv, &rule);
  cairo_fill_rule_t before = cairo_get_fill_rule(cr);
  cairo_set_fill_rule(cr, rule);
  cairo_clip_preserve(cr);
  cairo_set_fill_rule(cr, before);
  if (saved) gfx_path_back(cr, saved);
  return JS_UNDEFINED;
}

// The shared start of the hit tests: the Path2D argument (if any) installed
// in place of the current path; *first is the index of x.
static cairo_path_t *hit_path(cairo_t *cr, int argc, JSValueConst *argv,
                              int *first, int *ok) {
  *first = 0;
  *ok = argc >= 2;
  if (argc < 1) return NULL;
  cairo_path_t *path = kx_path2d_copy(argv[0]);
  if (!path) return NULL;
  *first = 1;
  *ok = argc >= 3;
  if (!*ok) {
    cairo_path_destroy(path);
    return NULL;
  }
  cairo_path_t *saved = gfx_path_aside(cr);
  if (path->status == CAIRO_STATUS_SUCCESS) cairo_append_path(cr, path);
  cairo_path_destroy(path);
  return saved;
}

GFX_DECLARE(kx_ctx_isPointInPath) {
  kx_canvas_state *state = gfx_prologue(ctx, this_val, NULL);
  if (!state || argc < 2) return JS_FALSE;
  cairo_t *cr = state->cr;
  int first, ok;
  cairo_path_t *saved = hit_path(cr, argc, argv, &first, &ok);
  if (!ok) return JS_FALSE;
  double x = gfx_num(ctx, argv[first]), y = gfx_num(ctx, argv[first + 1]);
  cairo_fill_rule_t rule = argc > first + 2 ? rule_of(ctx, argv[first + 2]) : CAIRO_FILL_RULE_WINDING;
  cairo_fill_rule_t before = cairo_get_fill_rule(cr);
  cairo_set_fill_rule(cr, rule);
  int inside = cairo_in_fill(cr, x, y);
  cairo_set_fill_rule(cr, before);
  if (saved) gfx_path_back(cr, saved);
  return JS_NewBool(ctx, inside);
}

GFX_DECLARE(kx_ctx_isPointInStroke) {
  kx_canvas_state *state = gfx_prologue(ctx, this_val, NULL);
  if (!state || argc < 2) return JS_FALSE;
  cairo_t *cr = state->cr;
  int first, ok;
  cairo_path_t *saved = hit_path(cr, argc, argv, &first, &ok);
  if (!ok) return JS_FALSE;
  kx_ctx_sync_styles(ctx, this_val, state, GFX_SYNC_STROKE);
  cairo_set_line_width(cr, state->line_width);
  int inside = cairo_in_stroke(cr, gfx_num(ctx, argv[first]), gfx_num(ctx, argv[first + 1]));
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
    GArray *values = g_array_new(FALSE, FALSE, sizeof(double));
    for (int32_t i = 0; i < n; i++) {
      JSValue e = JS_GetPropertyUint32(ctx, argv[0], (uint32_t)i);
      double d = gfx_num(ctx, e);
      JS_FreeValue(ctx, e);
      if (!isfinite(d) || d < 0) d = 0;
      g_array_append_val(values, d);
    }
    uint32_t out = 0;
    for (int round = 0; round < (n % 2 ? 2 : 1); round++)
      for (guint i = 0; i < values->len; i++)
        JS_SetPropertyUint32(ctx, list, out++,
                             JS_NewFloat64(ctx, g_array_index(values, double, i)));
    g_array_free(values, TRUE);
  }
  JS_SetPropertyStr(ctx, this_val, "_dashes", list);
  return JS_UNDEFINED;
}

GFX_DECLARE(kx_ctx_getLineDash) {
  (void)argc, (void)argv;
  JSValue out = JS_NewArray(ctx);
  JSValue dashes = JS_IsObject(this_val) ? JS_GetPropertyStr(ctx, this_val, "_dashes") : JS_UNDEFINED;
  if (JS_IsArray(dashes)) {
    int32_t n = gfx_prop_int(ctx, dashes, "length");
    if (n > KX_CANVAS_MAX_LIST) n = KX_CANVAS_MAX_LIST;
    for (int32_t i = 0; i < n; i++)
      JS_SetPropertyUint32(ctx, out, (uint32_t)i, JS_GetPropertyUint32(ctx, dashes, (uint32_t)i));
  }
  JS_FreeValue(ctx, dashes);
  if (JS_HasException(ctx)) gfx_clear_exception(ctx);
  return out;
}

// ---------------------------------------------------------------------------
// Transforms
// ---------------------------------------------------------------------------

GFX_DECLARE(kx_ctx_translate) {
  PROLOGUE(2);
  double v[2];
  nums(ctx, argc, argv, v, 2);
  cairo_translate(cr, v[0], v[1]);
  return JS_UNDEFINED;
}

GFX_DECLARE(kx_ctx_scale) {
  PROLOGUE(2);
  double v[2];
  nums(ctx, argc, argv, v, 2);
  cairo_scale(cr, v[0], v[1]);
  return JS_UNDEFINED;
}

GFX_DECLARE(kx_ctx_rotate) {
  PROLOGUE(1);
  cairo_rotate(cr, gfx_num(ctx, argv[0]));
  return JS_UNDEFINED;
}

GFX_DECLARE(kx_ctx_transform) {
  PROLOGUE(6);
  double v[6];
  nums(ctx, argc, argv, v, 6);
  cairo_matrix_t m;
  cairo_matrix_init(&m, v[0], v[1], v[2], v[3], v[4], v[5]);
  cairo_transform(cr, &m);
  return JS_UNDEFINED;
}

GFX_DECLARE(kx_ctx_setTransform) {
  PROLOGUE(0);
  cairo_matrix_t m;
  if (argc == 0) {
    cairo_identity_matrix(cr);
  } else if (argc == 1 && JS_IsObject(argv[0])) {
    static const char *const names[] = {"a", "b", "c", "d", "e", "f"};
    double v[6];
    for (int i = 0; i < 6; i++) v[i] = gfx_prop_num(ctx, argv[0], names[i]);
    cairo_matrix_init(&m, v[0], v[1], v[2], v[3], v[4], v[5]);
    cairo_set_matrix(cr, &m);
  } else if (argc >= 6) {
    double v[6];
    nums(ctx, argc, argv, v, 6);
    cairo_matrix_init(&m, v[0], v[1], v[2], v[3], v[4], v[5]);
    cairo_set_matrix(cr, &m);
  }
  return JS_UNDEFINED;
}

GFX_DECLARE(kx_ctx_resetTransform) {
  PROLOGUE(0);
  cairo_identity_matrix(cr);
  return JS_UNDEFINED;
}

GFX_DECLARE(kx_ctx_getTransform) {
  (void)argc, (void)argv;
  kx_canvas_state *state = gfx_prologue(ctx, this_val, NULL);
  if (!state) return kx_dommatrix_make(ctx, 0, 1, 0, 0, 1, 0, 0);
  cairo_matrix_t m;
  cairo_get_matrix(state->cr, &m);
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
    "fontKerning", "fontStretch", "fontVariantCaps", "textRendering", "_dashes",
};

GFX_DECLARE(kx_ctx_save) {
  PROLOGUE(0);
  cairo_save(cr);
  JSValue stack = JS_GetPropertyStr(ctx, this_val, "_stateStack");
  if (!JS_IsArray(stack)) {
    JS_FreeValue(ctx, stack);
    stack = JS_NewArray(ctx);
    JS_SetPropertyStr(ctx, this_val, "_stateStack", JS_DupValue(ctx, stack));
  }
  JSValue snap = JS_NewObject(ctx);
  for (const char *name : k_savable)
    JS_SetPropertyStr(ctx, snap, name, JS_GetPropertyStr(ctx, this_val, name));
  int32_t n = gfx_prop_int(ctx, stack, "length");
  JS_SetPropertyUint32(ctx, stack, (uint32_t)(n < 0 ? 0 : n), snap);
  JS_FreeValue(ctx, stack);
  if (JS_HasException(ctx)) gfx_clear_exception(ctx);
  return JS_UNDEFINED;
}

GFX_DECLARE(kx_ctx_restore) {
  PROLOGUE(0);
  JSValue stack = JS_GetPropertyStr(ctx, this_val, "_stateStack");
  int32_t n = JS_IsArray(stack) ? gfx_prop_int(ctx, stack, "length") : 0;
  if (n > 0) {
    JSValue snap = JS_GetPropertyUint32(ctx, stack, (uint32_t)(n - 1));
    for (const char *name : k_savable)
      JS_SetPropertyStr(ctx, this_val, name,
                        JS_IsObject(snap) ? JS_GetPropertyStr(ctx, snap, name) : JS_UNDEFINED);
    JS_FreeValue(ctx, snap);
    JS_SetPropertyStr(ctx, stack, "length", JS_NewInt32(ctx, n - 1));
    // NOTE: after a resize the record's cairo context has nothing saved;
    // cairo then keeps the restore as its error state (the canvas draws
    // nothing until its next resize).
    cairo_restore(cr);
  }
  JS_FreeValue(ctx, stack);
  if (JS_HasException(ctx)) gfx_clear_exception(ctx);
  return JS_UNDEFINED;
}

GFX_DECLARE(kx_ctx_reset) {
  PROLOGUE(0);
  cairo_save(cr);
  cairo_identity_matrix(cr);
  cairo_reset_clip(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_identity_matrix(cr);
  cairo_new_path(cr);
  cairo_reset_clip(cr);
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
  for (const auto &p : props)
    JS_SetPropertyStr(ctx, this_val, p.name,
                      p.text ? JS_NewString(ctx, p.text) : JS_NewFloat64(ctx, p.number));
  JS_SetPropertyStr(ctx, this_val, "imageSmoothingEnabled", JS_TRUE);
  JS_SetPropertyStr(ctx, this_val, "_dashes", JS_NewArray(ctx));
  g_free(state->font);
  state->font = g_strdup("10px sans-serif");
  for (int i = 0; i < 3; i++) state->fill[i] = state->stroke[i] = 0;
  state->fill[3] = state->stroke[3] = 1;
  state->line_width = 1;
  if (state->fill_pattern) cairo_pattern_destroy(state->fill_pattern);
  if (state->stroke_pattern) cairo_pattern_destroy(state->stroke_pattern);
  state->fill_pattern = state->stroke_pattern = NULL;
  for (int i = 0; i < 4; i++) state->shadow[i] = 0;
  state->shadow_blur = state->shadow_offset_x = state->shadow_offset_y = 0;
  gfx_mark_drawn(ctx);
  return JS_UNDEFINED;
}
