// How the 2D context paints: fill and stroke sources with globalAlpha,
// gradient and pattern objects and their cairo patterns, the composite
// operators, and the shadowed drawing pass with its box blur.
#include <math.h>
#include <string.h>

#include "graphics/graphics_internal.h"
#include "style/kx_style.h"

// Turns the page's style properties into cairo sources, operators and patterns. The create
// functions keep a paint as a plain record under KX_JS_KEY_PAINT, addColorStop appends to that
// record, and kx_ctx_build_pattern later reads it back into a cairo pattern. The two source
// setters take the pattern held in the canvas state first and fall back to the solid colour.
// Drawing that may cast a shadow goes through kx_ctx_with_shadow, which runs the caller's draw
// function once when no shadow shows; otherwise it normally runs it off screen for the shadow's
// shape and then again on the real context.
double gfx_global_alpha(JSContext *ctx, JSValueConst obj) {
  double a = gfx_prop_num(ctx, obj, "globalAlpha");
  // Tested before the clamp because comparisons with NaN are false, so the clamp would pass NaN
  // on. Numbers are limited to 0..1: 1.5 gives 1 and -0.2 gives 0.
  if (isnan(a)) return 1;
  return a < 0 ? 0 : a > 1 ? 1 : a;
}

void kx_ctx_set_fill_source(JSContext *ctx, JSValueConst obj, kx_canvas_state *state, cairo_t *cr) {
  // A pattern wins over the solid colour. Cairo takes its own reference to it, so the state keeps
  // the one it holds.
  if (state->fill_pattern) {
    cairo_set_source(cr, state->fill_pattern);
    return;
  }
  double *c = state->fill;
  // The two alphas multiply: a fill alpha of 0.5 under a globalAlpha of 0.5 paints at 0.25.
  cairo_set_source_rgba(cr, c[0], c[1], c[2], c[3] * gfx_global_alpha(ctx, obj));
}

void kx_ctx_set_stroke_source(JSContext *ctx, JSValueConst obj, kx_canvas_state *state,
                              cairo_t *cr) {
  if (state->stroke_pattern) {
    cairo_set_source(cr, state->stroke_pattern);
    return;
  }
  double *c = state->stroke;
  cairo_set_source_rgba(cr, c[0], c[1], c[2], c[3] * gfx_global_alpha(ctx, obj));
}

// Names are matched exactly, case included, and the first equal row decides.
static const struct {
  const char *name;
  cairo_operator_t op;
} k_composite[] = {
    {"source-over", CAIRO_OPERATOR_OVER},
    {"source-in", CAIRO_OPERATOR_IN},
    {"source-out", CAIRO_OPERATOR_OUT},
    {"source-atop", CAIRO_OPERATOR_ATOP},
    {"destination-over", CAIRO_OPERATOR_DEST_OVER},
    {"destination-in", CAIRO_OPERATOR_DEST_IN},
    {"destination-out", CAIRO_OPERATOR_DEST_OUT},
    {"destination-atop", CAIRO_OPERATOR_DEST_ATOP},
    {"lighter", CAIRO_OPERATOR_ADD},
    {"copy", CAIRO_OPERATOR_SOURCE},
    {"xor", CAIRO_OPERATOR_XOR},
    {"multiply", CAIRO_OPERATOR_MULTIPLY},
    {"screen", CAIRO_OPERATOR_SCREEN},
    {"overlay", CAIRO_OPERATOR_OVERLAY},
    {"darken", CAIRO_OPERATOR_DARKEN},
    {"lighten", CAIRO_OPERATOR_LIGHTEN},
    {"color-dodge", CAIRO_OPERATOR_COLOR_DODGE},
    {"color-burn", CAIRO_OPERATOR_COLOR_BURN},
    {"hard-light", CAIRO_OPERATOR_HARD_LIGHT},
    {"soft-light", CAIRO_OPERATOR_SOFT_LIGHT},
    {"difference", CAIRO_OPERATOR_DIFFERENCE},
    {"exclusion", CAIRO_OPERATOR_EXCLUSION},
    {"hue", CAIRO_OPERATOR_HSL_HUE},
    {"saturation", CAIRO_OPERATOR_HSL_SATURATION},
    {"color", CAIRO_OPERATOR_HSL_COLOR},
    {"luminosity", CAIRO_OPERATOR_HSL_LUMINOSITY},
};

void kx_ctx_apply_composite(JSContext *ctx, JSValueConst obj, cairo_t *cr) {
  // Stays in force when the property is no string or names no row of the table.
  cairo_operator_t op = CAIRO_OPERATOR_OVER;
  JSValue v = gfx_get(ctx, obj, "globalCompositeOperation");
  if (JS_IsString(v)) {
    const char *name = JS_ToCString(ctx, v);
    for (const auto &row : k_composite) {
      if (name && strcmp(name, row.name) == 0) {
        op = row.op;
        break;
      }
    }
    JS_FreeCString(ctx, name);
  }
  JS_FreeValue(ctx, v);
  // An exception left by the property read or the string conversion is dropped, so it cannot
  // surface in a later call; drawing goes on with the operator chosen above.
  if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
  cairo_set_operator(cr, op);
}

// ---------------------------------------------------------------------------
// Gradients and patterns
// ---------------------------------------------------------------------------

static JSValue kx_ctx_gradient_addColorStop(JSContext *ctx, JSValueConst this_val, int argc,
                                            JSValueConst *argv) {
  // A call with too few arguments or a colour that is no string is ignored without an exception; a
  // colour that does not parse ends the same way below.
  if (argc < 2 || !JS_IsObject(this_val) || !JS_IsString(argv[1])) return JS_UNDEFINED;
  double pos = gfx_num(ctx, argv[0]);
  const char *text = JS_ToCString(ctx, argv[1]);
  uint8_t c[4];
  int ok = text && kx_css_parse_color(text, &c[0], &c[1], &c[2], &c[3]);
  JS_FreeCString(ctx, text);
  if (!ok) return JS_UNDEFINED;
  JSValue rec = kx_js_key_get(ctx, this_val, KX_JS_KEY_PAINT);
  if (!JS_IsObject(rec)) return JS_UNDEFINED;
  JSValue stops = JS_GetPropertyStr(ctx, rec, "stops");
  if (!JS_IsArray(stops)) {
    JS_FreeValue(ctx, stops);
    stops = JS_NewArray(ctx);
    // Setting a property consumes the value it is given, so the record gets a duplicate and
    // `stops` stays valid here for the append.
    JS_SetPropertyStr(ctx, rec, "stops", JS_DupValue(ctx, stops));
  }
  JS_FreeValue(ctx, rec);
  JSValue stop = JS_NewObject(ctx);
  JS_SetPropertyStr(ctx, stop, "pos", JS_NewFloat64(ctx, pos));
  static const char *const names[] = {"r", "g", "b", "a"};
  // Colour bytes become the 0..1 range cairo expects: 255 is stored as 1 and 51 as 0.2.
  for (int i = 0; i < 4; i++) JS_SetPropertyStr(ctx, stop, names[i], JS_NewFloat64(ctx, c[i] / 255.0));
  int32_t n = gfx_prop_int(ctx, stops, "length");
  // Writing at the current length appends: with two stops present the new one gets index 2. The
  // array takes over `stop`, which is why it is not freed here.
  JS_SetPropertyUint32(ctx, stops, (uint32_t)(n < 0 ? 0 : n), stop);
  JS_FreeValue(ctx, stops);
  if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
  return JS_UNDEFINED;
}

static JSValue make_gradient(JSContext *ctx, const char *type, int argc, JSValueConst *argv,
                             const char *const *names, int count) {
  if (argc < count) return JS_NULL;
  // The gradient's kind, geometry and stops live in a record under a
  // private key: the page sees only addColorStop.
  JSValue g = JS_NewObject(ctx);
  JSValue rec = JS_NewObject(ctx);
  JS_SetPropertyStr(ctx, rec, "type", JS_NewString(ctx, type));
  // names[i] labels argv[i], so the callers must list names in argument order and pass their exact
  // count. kx_ctx_build_pattern reads the same names back.
  for (int i = 0; i < count; i++) JS_SetPropertyStr(ctx, rec, names[i], JS_NewFloat64(ctx, gfx_num(ctx, argv[i])));
  JS_SetPropertyStr(ctx, rec, "stops", JS_NewArray(ctx));
  kx_js_key_set(ctx, g, KX_JS_KEY_PAINT, rec);
  kx_js_set_fn(ctx, g, "addColorStop", kx_ctx_gradient_addColorStop, 2);
  return g;
}

GFX_DECLARE(kx_ctx_createLinearGradient) {
  (void)this_val;
  static const char *const names[] = {"x0", "y0", "x1", "y1"};
  return make_gradient(ctx, "linear", argc, argv, names, 4);
}

GFX_DECLARE(kx_ctx_createRadialGradient) {
  (void)this_val;
  static const char *const names[] = {"x0", "y0", "r0", "x1", "y1", "r1"};
  return make_gradient(ctx, "radial", argc, argv, names, 6);
}

GFX_DECLARE(kx_ctx_createPattern) {
  (void)this_val;
  if (argc < 1 || !JS_IsObject(argv[0])) return JS_NULL;
  int32_t w = 0, h = 0;
  // The surface is fetched only to learn that the source is drawable and has a size, then
  // released. The record keeps the source object, and kx_ctx_build_pattern asks for its surface
  // again.
  cairo_surface_t *surface = kx_ctx_drawimage_source(ctx, argv[0], &w, &h, NULL);
  if (!surface) return JS_NULL;
  cairo_surface_destroy(surface);
  if (w < 1 || h < 1) return JS_NULL;
  // Kept when the repetition argument is missing, is no string or is empty.
  JSValue rep = JS_NewString(ctx, "repeat");
  if (argc >= 2 && JS_IsString(argv[1])) {
    const char *text = JS_ToCString(ctx, argv[1]);
    if (text && *text) {
      JS_FreeValue(ctx, rep);
      rep = JS_DupValue(ctx, argv[1]);
    }
    JS_FreeCString(ctx, text);
  }
  JSValue p = JS_NewObject(ctx);
  JSValue rec = JS_NewObject(ctx);
  JS_SetPropertyStr(ctx, rec, "type", JS_NewString(ctx, "pattern"));
  JS_SetPropertyStr(ctx, rec, "source", JS_DupValue(ctx, argv[0]));
  JS_SetPropertyStr(ctx, rec, "repetition", rep);
  kx_js_key_set(ctx, p, KX_JS_KEY_PAINT, rec);
  return p;
}

static void add_stops(JSContext *ctx, JSValueConst rec, cairo_pattern_t *pattern) {
  JSValue stops = JS_GetPropertyStr(ctx, rec, "stops");
  if (JS_IsArray(stops)) {
    int32_t n = gfx_prop_int(ctx, stops, "length");
    // Bounds the work for one gradient; stops past the limit are left out.
    if (n > KX_CANVAS_MAX_LIST) n = KX_CANVAS_MAX_LIST;
    for (int32_t i = 0; i < n; i++) {
      JSValue stop = JS_GetPropertyUint32(ctx, stops, (uint32_t)i);
      if (JS_IsObject(stop))
        cairo_pattern_add_color_stop_rgba(
            pattern, gfx_prop_num(ctx, stop, "pos"), gfx_prop_num(ctx, stop, "r"),
            gfx_prop_num(ctx, stop, "g"), gfx_prop_num(ctx, stop, "b"),
            gfx_prop_num(ctx, stop, "a"));
      JS_FreeValue(ctx, stop);
    }
  }
  JS_FreeValue(ctx, stops);
}

// Returns a new pattern that the caller must destroy, or NULL when the value carries no usable
// paint record. `clean` is handed on only for image patterns; gradients leave it untouched.
cairo_pattern_t *kx_ctx_build_pattern(JSContext *ctx, JSValueConst value, int *clean) {
  if (!JS_IsObject(value)) return NULL;
  JSValue rec = kx_js_key_get(ctx, value, KX_JS_KEY_PAINT);
  JSValue type_value = JS_IsObject(rec) ? JS_GetPropertyStr(ctx, rec, "type") : JS_UNDEFINED;
  const char *type = JS_IsString(type_value) ? JS_ToCString(ctx, type_value) : NULL;
  JS_FreeValue(ctx, type_value);
  cairo_pattern_t *pattern = NULL;
  if (!type) {
    // no pattern
  } else if (strcmp(type, "linear") == 0) {
    pattern = cairo_pattern_create_linear(
        gfx_prop_num(ctx, rec, "x0"), gfx_prop_num(ctx, rec, "y0"),
        gfx_prop_num(ctx, rec, "x1"), gfx_prop_num(ctx, rec, "y1"));
    add_stops(ctx, rec, pattern);
  } else if (strcmp(type, "radial") == 0) {
    pattern = cairo_pattern_create_radial(
        gfx_prop_num(ctx, rec, "x0"), gfx_prop_num(ctx, rec, "y0"),
        gfx_prop_num(ctx, rec, "r0"), gfx_prop_num(ctx, rec, "x1"),
        gfx_prop_num(ctx, rec, "y1"), gfx_prop_num(ctx, rec, "r1"));
    add_stops(ctx, rec, pattern);
  } else if (strcmp(type, "pattern") == 0) {
    JSValue source = JS_GetPropertyStr(ctx, rec, "source");
    int32_t w = 0, h = 0;
    cairo_surface_t *surface = kx_ctx_drawimage_source(ctx, source, &w, &h, clean);
    JS_FreeValue(ctx, source);
    if (surface) {
      pattern = cairo_pattern_create_for_surface(surface);
      // The pattern holds its own reference to the surface, so this one can go.
      cairo_surface_destroy(surface);
      JSValue rep = JS_GetPropertyStr(ctx, rec, "repetition");
      const char *text = JS_IsString(rep) ? JS_ToCString(ctx, rep) : NULL;
      cairo_pattern_set_extend(pattern, text && strcmp(text, "no-repeat") == 0
                                            ? CAIRO_EXTEND_NONE
                                            : CAIRO_EXTEND_REPEAT);
      JS_FreeCString(ctx, text);
      JS_FreeValue(ctx, rep);
      JSValue m = JS_GetPropertyStr(ctx, rec, "matrix");
      if (JS_IsArray(m)) {
        double v[6];
        for (int i = 0; i < 6; i++) {
          JSValue e = JS_GetPropertyUint32(ctx, m, (uint32_t)i);
          v[i] = gfx_num(ctx, e);
          JS_FreeValue(ctx, e);
        }
        cairo_matrix_t matrix;
        cairo_matrix_init(&matrix, v[0], v[1], v[2], v[3], v[4], v[5]);
        // Cairo's pattern matrix maps user space to pattern space, the opposite way from the
        // stored one, hence the inversion: a stored scale of 2 becomes 0.5, and user x 10 samples
        // pattern x 5. A matrix without an inverse is skipped, leaving the identity.
        if (cairo_matrix_invert(&matrix) == CAIRO_STATUS_SUCCESS)
          cairo_pattern_set_matrix(pattern, &matrix);
      }
      JS_FreeValue(ctx, m);
    }
  }
  if (type) JS_FreeCString(ctx, type);
  JS_FreeValue(ctx, rec);
  if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
  // Cairo reports failure through an error object, not NULL. It is turned into NULL here so that
  // callers need only one test.
  if (pattern && cairo_pattern_status(pattern) != CAIRO_STATUS_SUCCESS) {
    cairo_pattern_destroy(pattern);
    pattern = NULL;
  }
  return pattern;
}

// ---------------------------------------------------------------------------
// The shadowed drawing pass
// ---------------------------------------------------------------------------

static int shadow_visible(const kx_canvas_state *state) {
  // Written as a negated comparison so that a NaN alpha also counts as invisible.
  if (!(state->shadow[3] > 0)) return 0;
  // Without offset or blur the shadow would lie exactly beneath the shape, so it is not drawn.
  return state->shadow_offset_x != 0 || state->shadow_offset_y != 0 || state->shadow_blur > 0;
}

// One box pass over rows (horizontal) or columns (vertical) of 4-byte
// pixels from `in` to `out`, with a running sum per channel.
static void box_pass(const uint8_t *in, uint8_t *out, int width, int height, int stride,
                     int radius, int horizontal) {
  int lines = horizontal ? height : width, length = horizontal ? width : height;
  for (int line = 0; line < lines; line++) {
    const uint8_t *base_in = horizontal ? in + (size_t)line * stride : in + (size_t)line * 4;
    uint8_t *base_out = horizontal ? out + (size_t)line * stride : out + (size_t)line * 4;
    // Bytes between neighbours along the line: one pixel in a row, one whole row in a column. The
    // same loop thus serves both directions.
    size_t step = horizontal ? 4 : (size_t)stride;
    uint32_t sum[4] = {0, 0, 0, 0};
    int lo = 0, hi = -1;  // the pixels now in the sum
    for (int i = 0; i < length; i++) {
      // The window is clipped at the ends: with radius 2 and length 5, pixel 0 averages pixels
      // 0..2 and pixel 2 averages 0..4.
      int want_lo = i - radius < 0 ? 0 : i - radius;
      int want_hi = i + radius >= length ? length - 1 : i + radius;
      // Both window edges only move forward, so a pixel enters the sum once and leaves it at most
      // once. The cost per line therefore does not grow with the radius.
      while (hi < want_hi) {
        hi++;
        for (int c = 0; c < 4; c++) sum[c] += base_in[hi * step + c];
      }
      while (lo < want_lo) {
        // Reads a pixel whose output was already written, so `in` and `out` must be different
        // buffers.
        for (int c = 0; c < 4; c++) sum[c] -= base_in[lo * step + c];
        lo++;
      }
      // Dividing by the pixels really in the window keeps the edges from darkening. The count is
      // at least 1, since the window contains pixel i.
      uint32_t count = (uint32_t)(hi - lo + 1);
      for (int c = 0; c < 4; c++) base_out[i * step + c] = (uint8_t)(sum[c] / count);
    }
  }
}

void kx_ctx_with_shadow(kx_canvas_state *state, gfx_draw_fn draw, void *record) {
  // Nothing to cast or no pixels to cast it on: one plain pass, with the flag 0 that marks the
  // real drawing.
  if (!shadow_visible(state) || state->width < 1 || state->height < 1) {
    draw(state->cr, 0, record);
    return;
  }
  cairo_surface_t *off = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, state->width, state->height);
  if (cairo_surface_status(off) != CAIRO_STATUS_SUCCESS) {
    // A failed surface is still an object to release. The shape is then drawn without its shadow.
    cairo_surface_destroy(off);
    draw(state->cr, 0, record);
    return;
  }
  cairo_t *oc = cairo_create(off);
  if (cairo_status(oc) == CAIRO_STATUS_SUCCESS) {
    cairo_matrix_t m;
    cairo_get_matrix(state->cr, &m);
    // The same transform makes the shape land on the same device pixels as in the real pass.
    cairo_set_matrix(oc, &m);
    draw(oc, 1, record);
  }
  cairo_destroy(oc);
  // Cairo must finish pending drawing before the pixels are touched directly;
  // cairo_surface_mark_dirty below tells it that they changed.
  cairo_surface_flush(off);

  uint8_t *px = cairo_image_surface_get_data(off);
  int stride = cairo_image_surface_get_stride(off);
  int w = state->width, h = state->height;
  const double *s = state->shadow;
  for (int y = 0; y < h; y++) {
    uint32_t *row = (uint32_t *)(px + (size_t)y * stride);
    for (int x = 0; x < w; x++) {
      // ARGB32 keeps alpha in the top byte of a native 32-bit word. Only this coverage is used;
      // the shape's own colours are discarded.
      uint32_t a = row[x] >> 24;
      uint32_t a2 = (uint32_t)(s[3] * a);
      // The format is premultiplied, so colour scales with the new alpha: coverage 200 under a
      // shadow alpha of 0.5 gives 100, and a red of 1 is then stored as 100.
      uint32_t r = (uint32_t)(s[0] * a2), g = (uint32_t)(s[1] * a2), b = (uint32_t)(s[2] * a2);
      row[x] = (a2 << 24) | (r << 16) | (g << 8) | b;
    }
  }
  // Capped before it becomes an integer: the blur may be any finite size.
  int radius = (int)fmin(state->shadow_blur * 0.5 + 0.5, KX_SHADOW_MAX_RADIUS);
  // The radius is half the blur, rounded: blur 0 gives 0 and skips the passes, blur 1 gives 1,
  // blur 4 gives 2.
  if (radius >= 1) {
    uint8_t *tmp = (uint8_t *)g_try_malloc((size_t)stride * h);
    // If the buffer cannot be had, the shadow is painted unblurred.
    if (tmp) {
      box_pass(px, tmp, w, h, stride, radius, 1);
      // The second pass goes back into `px`, so the result ends in the surface's own memory.
      box_pass(tmp, px, w, h, stride, radius, 0);
      g_free(tmp);
    }
  }
  cairo_surface_mark_dirty(off);

  cairo_t *cr = state->cr;
  cairo_save(cr);
  // The off-screen pixels are already in device space, so the page's transform must not apply
  // twice. It also means the shadow offset is in device pixels and neither scales nor rotates.
  cairo_identity_matrix(cr);
  cairo_set_source_surface(cr, off, state->shadow_offset_x, state->shadow_offset_y);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_surface_destroy(off);
  // Comes after the restore, so the callback finds the context's own transform and source again,
  // and the shape is drawn after its shadow.
  draw(cr, 0, record);
}
