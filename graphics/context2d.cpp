// The 2D context object that getContext("2d") makes: its properties and
// methods, and the style synchronisation that copies its style properties
// into the canvas's drawing state before each drawing call.
#include <math.h>
#include <string.h>

#include <utility>

#include "graphics/graphics_internal.h"
#include "style/kx_style.h"

// Builds a plain script object whose style properties are ordinary values, so assigning one does
// nothing to cairo at that moment. The values take effect when kx_ctx_sync_styles reads them back,
// and its `what` flags choose which groups are read: fill, stroke, font or shadow. Results go into
// the shared kx_canvas_state, or straight into its cairo context for caps, joins, miter limit and
// dashes. Mostly a value that cannot be used leaves the last good one in force, though a bad
// shadow colour means no shadow. Exceptions raised while reading properties are cleared, so they
// do not reach the caller.
static JSValue kx_ctx_get_attrs(JSContext *ctx, JSValueConst this_val, int argc,
                                JSValueConst *argv);
static JSValue kx_ctx_is_context_lost(JSContext *ctx, JSValueConst this_val, int argc,
                                      JSValueConst *argv) {
  (void)ctx, (void)this_val, (void)argc, (void)argv;
  return JS_FALSE;
}
// Does nothing, but has to exist so that a page calling it does not get a TypeError.
static JSValue kx_ctx_draw_focus_if_needed(JSContext *ctx, JSValueConst this_val, int argc,
                                           JSValueConst *argv) {
  (void)ctx, (void)this_val, (void)argc, (void)argv;
  return JS_UNDEFINED;
}

// The number becomes the function's script-visible length and is no promise about argc, so the
// methods must still check it: drawImage is listed with 9 yet accepts 3.
static const gfx_method k_context_methods[] = {
    {"fillRect", kx_ctx_fillRect, 4},
    {"strokeRect", kx_ctx_strokeRect, 4},
    {"clearRect", kx_ctx_clearRect, 4},
    {"beginPath", kx_ctx_beginPath, 0},
    {"closePath", kx_ctx_closePath, 0},
    {"moveTo", kx_ctx_moveTo, 2},
    {"lineTo", kx_ctx_lineTo, 2},
    {"arc", kx_ctx_arc, 6},
    {"rect", kx_ctx_rect, 4},
    {"roundRect", kx_ctx_roundRect, 5},
    {"fill", kx_ctx_fill, 2},
    {"stroke", kx_ctx_stroke, 1},
    {"save", kx_ctx_save, 0},
    {"restore", kx_ctx_restore, 0},
    {"reset", kx_ctx_reset, 0},
    {"translate", kx_ctx_translate, 2},
    {"scale", kx_ctx_scale, 2},
    {"rotate", kx_ctx_rotate, 1},
    {"fillText", kx_ctx_fillText, 4},
    {"strokeText", kx_ctx_strokeText, 4},
    {"measureText", kx_ctx_measureText, 1},
    {"clip", kx_ctx_clip, 2},
    {"isPointInPath", kx_ctx_isPointInPath, 4},
    {"isPointInStroke", kx_ctx_isPointInStroke, 3},
    {"drawImage", kx_ctx_drawImage, 9},
    {"arcTo", kx_ctx_arcTo, 5},
    {"quadraticCurveTo", kx_ctx_quadraticCurveTo, 4},
    {"bezierCurveTo", kx_ctx_bezierCurveTo, 6},
    {"ellipse", kx_ctx_ellipse, 8},
    {"setTransform", kx_ctx_setTransform, 6},
    {"transform", kx_ctx_transform, 6},
    {"resetTransform", kx_ctx_resetTransform, 0},
    {"getTransform", kx_ctx_getTransform, 0},
    {"setLineDash", kx_ctx_setLineDash, 1},
    {"getLineDash", kx_ctx_getLineDash, 0},
    {"createLinearGradient", kx_ctx_createLinearGradient, 4},
    {"createRadialGradient", kx_ctx_createRadialGradient, 6},
    {"createPattern", kx_ctx_createPattern, 2},
    {"createImageData", kx_ctx_createImageData, 2},
    {"getImageData", kx_ctx_getImageData, 4},
    {"putImageData", kx_ctx_putImageData, 7},
    {"getContextAttributes", kx_ctx_get_attrs, 0},
    {"isContextLost", kx_ctx_is_context_lost, 0},
    {"drawFocusIfNeeded", kx_ctx_draw_focus_if_needed, 2},
};

// Makes a new object on each call, so a script that changes one result cannot alter the defaults
// of another context. JS_SetPropertyStr takes over the value it is given, which is why nothing is
// freed here.
static JSValue default_attrs(JSContext *ctx) {
  JSValue attrs = JS_NewObject(ctx);
  JS_SetPropertyStr(ctx, attrs, "alpha", JS_TRUE);
  JS_SetPropertyStr(ctx, attrs, "colorSpace", JS_NewString(ctx, "srgb"));
  JS_SetPropertyStr(ctx, attrs, "desynchronized", JS_FALSE);
  JS_SetPropertyStr(ctx, attrs, "willReadFrequently", JS_FALSE);
  return attrs;
}

static JSValue kx_ctx_get_attrs(JSContext *ctx, JSValueConst this_val, int argc,
                                JSValueConst *argv) {
  (void)argc, (void)argv;
  if (JS_IsObject(this_val)) {
    // The object stored by gfx_context_2d_new is handed back. A `this` that lacks it, such as some
    // unrelated object, falls through to fresh defaults instead of throwing.
    JSValue attrs = kx_js_key_get(ctx, this_val, KX_JS_KEY_CONTEXT_ATTRIBUTES);
    if (JS_IsObject(attrs)) return attrs;
    JS_FreeValue(ctx, attrs);
    if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
  }
  return default_attrs(ctx);
}

// The context attributes of getContext's second argument over the defaults.
static JSValue read_attrs(JSContext *ctx, JSValueConst given, int have, int *alpha) {
  JSValue attrs = default_attrs(ctx);
  *alpha = 1;
  // Without an options object the defaults stand and `alpha` stays 1. Of the options only alpha,
  // willReadFrequently and colorSpace are read below, so desynchronized remains false.
  if (!have || !JS_IsObject(given)) return attrs;
  JSValue v = JS_GetPropertyStr(ctx, given, "alpha");
  // Only undefined counts as absent. Null or 0 converts to false and so asks for an opaque
  // context.
  if (!JS_IsUndefined(v) && !JS_IsException(v)) {
    *alpha = JS_ToBool(ctx, v) > 0;
    JS_SetPropertyStr(ctx, attrs, "alpha", JS_NewBool(ctx, *alpha));
  }
  JS_FreeValue(ctx, v);
  v = JS_GetPropertyStr(ctx, given, "willReadFrequently");
  // The default is already false, so an undefined value needs no test of its own: it converts to
  // false and changes nothing.
  if (!JS_IsException(v) && JS_ToBool(ctx, v) > 0)
    JS_SetPropertyStr(ctx, attrs, "willReadFrequently", JS_TRUE);
  JS_FreeValue(ctx, v);
  v = JS_GetPropertyStr(ctx, given, "colorSpace");
  // JS_SetPropertyStr takes over `v` when it is a string, so only the other branch may free it.
  if (JS_IsString(v))
    JS_SetPropertyStr(ctx, attrs, "colorSpace", v);
  else
    JS_FreeValue(ctx, v);
  // A getter on the options object may have thrown. The context is still made, with the defaults
  // for what could not be read.
  if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
  return attrs;
}

// Returns a new object owned by the caller, or the exception if it cannot be made. The state must
// already have its cairo context, because an opaque context paints at once. The object holds
// references to the canvas wrapper, which therefore lives at least as long as the context.
JSValue gfx_context_2d_new(JSContext *ctx, JSValueConst wrapper, kx_canvas_state *state,
                           JSValueConst attributes, int have_attributes) {
  int alpha = 1;
  JSValue attrs = read_attrs(ctx, attributes, have_attributes, &alpha);
  if (!alpha) {
    // An opaque context starts from opaque black, whatever was drawn.
    cairo_save(state->cr);
    cairo_identity_matrix(state->cr);
    // Paint fills only the current clip, so the clip is dropped to reach the whole surface. The
    // restore afterwards brings back the clip, matrix, operator and source that were set before.
    cairo_reset_clip(state->cr);
    cairo_set_operator(state->cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(state->cr, 0, 0, 0, 1);
    cairo_paint(state->cr);
    cairo_restore(state->cr);
  }
  JSValue obj = JS_NewObject(ctx);
  // The attributes do not belong to the object yet, so they must be freed on this path.
  if (JS_IsException(obj)) {
    JS_FreeValue(ctx, attrs);
    return obj;
  }
  // The keyed slot and the `canvas` property each get a reference of their own. The attributes are
  // handed over on the next line and must not be freed after it.
  kx_js_key_set(ctx, obj, KX_JS_KEY_NODE, JS_DupValue(ctx, wrapper));
  kx_js_key_set(ctx, obj, KX_JS_KEY_CONTEXT_ATTRIBUTES, attrs);
  JS_SetPropertyStr(ctx, obj, "canvas", JS_DupValue(ctx, wrapper));
  JS_SetPropertyStr(ctx, obj, "fillStyle", JS_NewString(ctx, "#000"));
  JS_SetPropertyStr(ctx, obj, "strokeStyle", JS_NewString(ctx, "#000"));
  JS_SetPropertyStr(ctx, obj, "lineWidth", JS_NewInt32(ctx, 1));
  // Taken from the state rather than written as a constant, so the property and the font used for
  // drawing agree from the start.
  JS_SetPropertyStr(ctx, obj, "font", JS_NewString(ctx, state->font));
  JS_SetPropertyStr(ctx, obj, "textBaseline", JS_NewString(ctx, "alphabetic"));
  JS_SetPropertyStr(ctx, obj, "globalAlpha", JS_NewInt32(ctx, 1));
  JS_SetPropertyStr(ctx, obj, "globalCompositeOperation", JS_NewString(ctx, "source-over"));
  JS_SetPropertyStr(ctx, obj, "imageSmoothingEnabled", JS_TRUE);
  JS_SetPropertyStr(ctx, obj, "imageSmoothingQuality", JS_NewString(ctx, "low"));
  JS_SetPropertyStr(ctx, obj, "shadowColor", JS_NewString(ctx, "rgba(0,0,0,0)"));
  JS_SetPropertyStr(ctx, obj, "shadowBlur", JS_NewInt32(ctx, 0));
  JS_SetPropertyStr(ctx, obj, "shadowOffsetX", JS_NewInt32(ctx, 0));
  JS_SetPropertyStr(ctx, obj, "shadowOffsetY", JS_NewInt32(ctx, 0));
  JS_SetPropertyStr(ctx, obj, "lineDashOffset", JS_NewInt32(ctx, 0));
  JS_SetPropertyStr(ctx, obj, "textAlign", JS_NewString(ctx, "start"));
  JS_SetPropertyStr(ctx, obj, "direction", JS_NewString(ctx, "ltr"));
  JS_SetPropertyStr(ctx, obj, "filter", JS_NewString(ctx, "none"));
  // An empty list, which sync_dashes turns into solid lines.
  kx_js_key_set(ctx, obj, KX_JS_KEY_LINE_DASH, JS_NewArray(ctx));
  for (const gfx_method &m : k_context_methods) kx_js_set_fn(ctx, obj, m.name, m.fn, m.length);
  return obj;
}

// ---------------------------------------------------------------------------
// Style synchronisation
// ---------------------------------------------------------------------------

// Parses a colour string into `out` (left alone when it is no colour),
// through the state's cache slot `slot`.
static int parse_colour(JSContext *ctx, JSValueConst value, double out[4],
                        kx_canvas_state *state, int slot) {
  // Conversion can fail and leave an exception pending. It is cleared and reported as no colour.
  const char *text = JS_ToCString(ctx, value);
  if (!text) {
    kx_js_clear_exception(ctx);
    return 0;
  }
  // Each slot keeps its last two texts, the latest first, so drawing that alternates between two
  // colours parses each once. With "red" then "blue" stored, asking for "blue" only swaps them,
  // while "green" swaps and then overwrites "blue", keeping "red".
  auto &entries = state->colour_cache[slot];
  if (!entries[0].text || strcmp(entries[0].text, text) != 0) {
    // The older entry comes first when it matches; otherwise it gives way
    // to the new text.
    std::swap(entries[0], entries[1]);
    auto &cache = entries[0];
    if (!cache.text || strcmp(cache.text, text) != 0) {
      uint8_t rgba[4] = {0, 0, 0, 0};
      // A failed parse is stored as well, with ok at 0, so a bad string set once is not parsed
      // again at each drawing call.
      cache.ok = kx_css_parse_color(text, &rgba[0], &rgba[1], &rgba[2], &rgba[3]);
      for (int i = 0; i < 4; i++) cache.rgba[i] = rgba[i] / 255.0;
      g_free(cache.text);
      // The cache needs its own copy, because `text` is given back to the engine below.
      cache.text = g_strdup(text);
    }
  }
  auto &cache = entries[0];
  JS_FreeCString(ctx, text);
  // `out` is not touched here, which lets fillStyle and strokeStyle keep their previous colour
  // after a bad string.
  if (!cache.ok) return 0;
  for (int i = 0; i < 4; i++) out[i] = cache.rgba[i];
  return 1;
}

// fillStyle or strokeStyle: a colour string, or a gradient or pattern
// object made into the record's pattern.
static void sync_source(JSContext *ctx, JSValueConst obj, const char *name, double colour[4],
                        cairo_pattern_t **pattern, kx_canvas_state *state, int slot) {
  JSValue v = gfx_get(ctx, obj, name);
  if (JS_IsString(v)) {
    // The pattern stays NULL, as kx_ctx_sync_styles left it, and the result is ignored because a
    // bad string keeps the old colour.
    parse_colour(ctx, v, colour, state, slot);
  } else if (JS_IsObject(v)) {
    // One flag covers both fill and stroke: a single unclean pattern lowers it, and nothing raises
    // it again until the next synchronisation.
    int clean = 1;
    *pattern = kx_ctx_build_pattern(ctx, v, &clean);
    if (*pattern && !clean) state->patterns_clean = 0;
  }
  JS_FreeValue(ctx, v);
  if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
}

// A string property as a new C string (g_free), or NULL when it is none.
static char *string_prop(JSContext *ctx, JSValueConst obj, const char *name) {
  JSValue v = gfx_get(ctx, obj, name);
  char *out = NULL;
  // Other types are not converted, so a number gives NULL and the callers keep what they had.
  if (JS_IsString(v)) {
    const char *text = JS_ToCString(ctx, v);
    if (text) out = g_strdup(text);
    JS_FreeCString(ctx, text);
  }
  JS_FreeValue(ctx, v);
  if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
  return out;
}

// Entries that are not finite count as 0, negative ones too; a list whose
// entries add up to nothing, or to more than a double holds, draws solid
// lines (cairo would take it for an error that stops all drawing).
static void sync_dashes(JSContext *ctx, JSValueConst obj, cairo_t *cr, double offset) {
  JSValue dashes = kx_js_key_get(ctx, obj, KX_JS_KEY_LINE_DASH);
  // Anything but an array counts as an empty list.
  int32_t n = JS_IsArray(dashes) ? gfx_prop_int(ctx, dashes, "length") : 0;
  if (n == 0) {
    cairo_set_dash(cr, NULL, 0, 0);
    JS_FreeValue(ctx, dashes);
    return;
  }
  // `values` has room for 64 entries, so a longer list is cut to its first 64.
  if (n < 0 || n > 64) n = 64;
  double values[64], sum = 0;
  for (int32_t i = 0; i < n; i++) {
    JSValue e = JS_GetPropertyUint32(ctx, dashes, (uint32_t)i);
    double d = gfx_num(ctx, e);
    JS_FreeValue(ctx, e);
    // A list of 5, NaN, 3 becomes 5, 0, 3 with a sum of 8. Two entries of 1e308 are each finite
    // but add up to infinity, which the test below turns into solid lines.
    values[i] = isfinite(d) && d > 0 ? d : 0;
    sum += values[i];
  }
  if (sum > 0 && isfinite(sum))
    cairo_set_dash(cr, values, n, isfinite(offset) ? offset : 0);
  else
    cairo_set_dash(cr, NULL, 0, 0);
  JS_FreeValue(ctx, dashes);
}

static void sync_lines(JSContext *ctx, JSValueConst obj, kx_canvas_state *state);
static void sync_shadow(JSContext *ctx, JSValueConst obj, kx_canvas_state *state);

// Patterns last from one call to the next and are rebuilt only for the groups in `what`; the
// others stay NULL. Colours, font and line width are kept across calls, so a group left out still
// has its earlier values.
void kx_ctx_sync_styles(JSContext *ctx, JSValueConst obj, kx_canvas_state *state, int what) {
  if (state->fill_pattern) cairo_pattern_destroy(state->fill_pattern);
  if (state->stroke_pattern) cairo_pattern_destroy(state->stroke_pattern);
  // Cleared straight after the destroy, since sync_source may set no new pattern and a stale
  // pointer would then be destroyed a second time by the next call.
  state->fill_pattern = state->stroke_pattern = NULL;
  state->patterns_clean = 1;
  if (what & GFX_SYNC_FILL)
    sync_source(ctx, obj, "fillStyle", state->fill, &state->fill_pattern, state, 0);
  if (what & GFX_SYNC_STROKE)
    sync_source(ctx, obj, "strokeStyle", state->stroke, &state->stroke_pattern, state, 1);
  if (what & GFX_SYNC_FONT) {
    char *font = string_prop(ctx, obj, "font");
    if (font) {
      // The old font is released only once a new string is in hand, so a font that is not a string
      // leaves the old one valid.
      g_free(state->font);
      state->font = font;
    }
  }
  if (what & GFX_SYNC_STROKE) sync_lines(ctx, obj, state);
  if (what & GFX_SYNC_SHADOW) sync_shadow(ctx, obj, state);
  if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
}

// The line width, caps, joins, miter limit and dashes of strokes.
static void sync_lines(JSContext *ctx, JSValueConst obj, kx_canvas_state *state) {
  cairo_t *cr = state->cr;
  double width = gfx_prop_num(ctx, obj, "lineWidth");
  // The width goes to the state, not to cairo, so whoever strokes must apply it. Zero, negative
  // and infinite widths keep the previous one.
  if (width > 0 && isfinite(width)) state->line_width = width;
  char *cap = string_prop(ctx, obj, "lineCap");
  // Without a string cairo keeps its present cap, while an unknown word selects butt. Joins work
  // the same way, with miter as the fallback.
  if (cap)
    cairo_set_line_cap(cr, strcmp(cap, "round") == 0    ? CAIRO_LINE_CAP_ROUND
                           : strcmp(cap, "square") == 0 ? CAIRO_LINE_CAP_SQUARE
                                                        : CAIRO_LINE_CAP_BUTT);
  g_free(cap);
  char *join = string_prop(ctx, obj, "lineJoin");
  if (join)
    cairo_set_line_join(cr, strcmp(join, "round") == 0    ? CAIRO_LINE_JOIN_ROUND
                            : strcmp(join, "bevel") == 0 ? CAIRO_LINE_JOIN_BEVEL
                                                         : CAIRO_LINE_JOIN_MITER);
  g_free(join);
  double miter = gfx_prop_num(ctx, obj, "miterLimit");
  if (miter > 0 && isfinite(miter)) cairo_set_miter_limit(cr, miter);
  double offset = gfx_prop_num(ctx, obj, "lineDashOffset");
  sync_dashes(ctx, obj, cr, offset);
}

// The shadow colour, blur and offsets; a transparent shadow draws nothing,
// so its blur and offsets are not read.
static void sync_shadow(JSContext *ctx, JSValueConst obj, kx_canvas_state *state) {
  // Cleared first, so that the early return below cannot leave the shadow of an earlier call in
  // force.
  for (int i = 0; i < 4; i++) state->shadow[i] = 0;
  state->shadow_blur = state->shadow_offset_x = state->shadow_offset_y = 0;
  JSValue shadow = gfx_get(ctx, obj, "shadowColor");
  if (JS_IsString(shadow) && !parse_colour(ctx, shadow, state->shadow, state, 2))
    for (int i = 0; i < 4; i++) state->shadow[i] = 0;
  JS_FreeValue(ctx, shadow);
  // The initial "rgba(0,0,0,0)" ends here, so a page without shadows costs one property read per
  // call.
  if (!(state->shadow[3] > 0)) return;
  // Values that are not finite are ignored, as assigning them would be.
  double blur = gfx_prop_num(ctx, obj, "shadowBlur");
  // A negative or infinite blur leaves the 0 set above.
  if (blur >= 0 && isfinite(blur)) state->shadow_blur = blur;
  double dx = gfx_prop_num(ctx, obj, "shadowOffsetX"), dy = gfx_prop_num(ctx, obj, "shadowOffsetY");
  state->shadow_offset_x = isfinite(dx) ? dx : 0;
  state->shadow_offset_y = isfinite(dy) ? dy : 0;
}
