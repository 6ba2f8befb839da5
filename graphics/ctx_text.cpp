// Text of the 2D context through Pango: the canvas font string made into a
// font description, fillText and strokeText with alignment, baseline and
// squeezing to a maximum width, and measureText.
#include <math.h>
#include <pango/pangocairo.h>
#include <stdlib.h>
#include <string.h>

#include "graphics/graphics_internal.h"

// A new Pango font description of a canvas font string: the first word
// that is a size in px or pt (or a bare number of 3 or more characters)
// gives the size; every other word goes to Pango's parser.
PangoFontDescription *kx_canvas_font_desc(const char *font) {
  if (!font || !*font) font = "10px sans-serif";
  double size = 0;
  int have_size = 0;
  GString *text = g_string_new(NULL);
  gchar **words = g_regex_split_simple("[ \\t\\n\\f\\r]+", font, (GRegexCompileFlags)0,
                                       (GRegexMatchFlags)0);
  for (gchar **w = words; *w; w++) {
    const char *word = *w;
    if (!*word) continue;
    if (!have_size && strlen(word) >= 3 && g_ascii_isdigit(word[0])) {
      char *end = NULL;
      double n = g_ascii_strtod(word, &end);
      if (end && end != word) {
        size_t rest = strlen(end);
        if (rest >= 2 && g_ascii_strncasecmp(end, "px", 2) == 0) {
          size = n, have_size = 1;
          continue;
        }
        if (rest >= 2 && g_ascii_strncasecmp(end, "pt", 2) == 0) {
          size = n * 96.0 / 72.0, have_size = 1;
          continue;
        }
        if (rest == 0) {
          size = n, have_size = 1;
          continue;
        }
      }
    }
    if (text->len) g_string_append_c(text, ' ');
    g_string_append(text, word);
  }
  g_strfreev(words);
  PangoFontDescription *desc = pango_font_description_from_string(text->len ? text->str : "sans-serif");
  g_string_free(text, TRUE);
  double px = size > 0 ? size : 10;
  pango_font_description_set_absolute_size(desc, px * PANGO_SCALE);
  return desc;
}

// A string property as a new C string, or NULL when it is no string.
static char *string_prop(JSContext *ctx, JSValueConst obj, const char *name, int *not_string) {
  JSValue v = gfx_get(ctx, obj, name);
  char *out = NULL;
  *not_string = !JS_IsString(v);
  if (!*not_string) {
    const char *text = JS_ToCString(ctx, v);
    if (text) out = g_strdup(text);
    JS_FreeCString(ctx, text);
  }
  JS_FreeValue(ctx, v);
  if (JS_HasException(ctx)) gfx_clear_exception(ctx);
  return out;
}

static PangoLayout *make_layout(cairo_t *cr, const char *font, const char *text) {
  PangoLayout *layout = pango_cairo_create_layout(cr);
  PangoFontDescription *desc = kx_canvas_font_desc(font);
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);
  pango_layout_set_text(layout, text, -1);
  return layout;
}

static void kx_ctx_paint_text(JSContext *ctx, JSValueConst obj, kx_canvas_state *state,
                              const char *text, int stroke, double x, double y, double max_width) {
  cairo_t *cr = state->cr;
  cairo_path_t *saved = gfx_path_aside(cr);
  PangoLayout *layout = make_layout(cr, state->font, text);
  PangoRectangle ink, logical;
  pango_layout_get_extents(layout, &ink, &logical);
  double bl = pango_layout_get_baseline(layout) / (double)PANGO_SCALE;
  double t = logical.width / (double)PANGO_SCALE;

  int not_string = 0;
  char *baseline = string_prop(ctx, obj, "textBaseline", &not_string);
  double dy = -bl;
  if (baseline) {
    if (strcmp(baseline, "top") == 0)
      dy = 0;
    else if (strcmp(baseline, "hanging") == 0)
      dy = -0.2 * bl;
    else if (strcmp(baseline, "middle") == 0)
      dy = -0.5 * bl;
    else if (strcmp(baseline, "ideographic") == 0)
      dy = -(logical.y + logical.height) / (double)PANGO_SCALE;
  }
  g_free(baseline);
  char *direction = string_prop(ctx, obj, "direction", &not_string);
  int rtl = direction && strcmp(direction, "rtl") == 0;
  g_free(direction);
  char *align = string_prop(ctx, obj, "textAlign", &not_string);
  const char *a = align ? align : "start";
  double dx = 0;
  if (strcmp(a, "center") == 0)
    dx = -t / 2;
  else if (strcmp(a, "right") == 0)
    dx = -t;
  else if (strcmp(a, "end") == 0)
    dx = rtl ? 0 : -t;
  else if (strcmp(a, "start") == 0)
    dx = rtl ? -t : 0;
  g_free(align);
  double s = t > max_width && max_width > 0 ? max_width / t : 1;

  cairo_save(cr);
  kx_ctx_apply_composite(ctx, obj, cr);
  cairo_translate(cr, x + dx * s, y + dy);
  if (s < 1) cairo_scale(cr, s, 1);
  pango_cairo_update_layout(cr, layout);
  cairo_move_to(cr, 0, 0);
  if (stroke) {
    kx_ctx_set_stroke_source(ctx, obj, state, cr);
    cairo_set_line_width(cr, state->line_width);
    pango_cairo_layout_path(cr, layout);
    cairo_stroke(cr);
  } else {
    kx_ctx_set_fill_source(ctx, obj, state, cr);
    pango_cairo_show_layout(cr, layout);
  }
  cairo_restore(cr);
  g_object_unref(layout);
  gfx_path_back(cr, saved);
}

static JSValue text_call(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv,
                         int stroke) {
  kx_canvas_state *state = gfx_prologue(ctx, this_val, NULL);
  if (!state || argc < 3) return JS_UNDEFINED;
  kx_ctx_sync_styles(ctx, this_val, state,
                     (stroke ? GFX_SYNC_STROKE : GFX_SYNC_FILL) | GFX_SYNC_FONT);
  const char *text = JS_ToCString(ctx, argv[0]);
  if (!text) {
    gfx_clear_exception(ctx);
    return JS_UNDEFINED;
  }
  double x = gfx_num(ctx, argv[1]), y = gfx_num(ctx, argv[2]);
  double max_width = argc >= 4 ? gfx_num(ctx, argv[3]) : 0;
  gfx_taint(state, state->patterns_clean);
  kx_ctx_paint_text(ctx, this_val, state, text, stroke, x, y, max_width);
  JS_FreeCString(ctx, text);
  gfx_mark_drawn(ctx);
  return JS_UNDEFINED;
}

GFX_DECLARE(kx_ctx_fillText) { return text_call(ctx, this_val, argc, argv, 0); }
GFX_DECLARE(kx_ctx_strokeText) { return text_call(ctx, this_val, argc, argv, 1); }

GFX_DECLARE(kx_ctx_measureText) {
  double v[12] = {0};  // the metrics in the order of k_metric_names
  double descent = 0;
  kx_canvas_state *state = argc >= 1 ? gfx_prologue(ctx, this_val, NULL) : NULL;
  const char *text = state ? JS_ToCString(ctx, argv[0]) : NULL;
  if (state && !text) gfx_clear_exception(ctx);
  if (text) {
    kx_ctx_sync_styles(ctx, this_val, state, GFX_SYNC_FONT);
    PangoLayout *layout = make_layout(state->cr, state->font, text);
    JS_FreeCString(ctx, text);
    PangoRectangle ink, logical;
    pango_layout_get_extents(layout, &ink, &logical);
    double bl = pango_layout_get_baseline(layout) / (double)PANGO_SCALE;
    double width = logical.width / (double)PANGO_SCALE;
    double ink_y = ink.y / (double)PANGO_SCALE, ink_h = ink.height / (double)PANGO_SCALE;
    v[0] = width;
    v[1] = 0;
    v[2] = width;
    v[3] = fmax(0, bl - ink_y);
    v[4] = fmax(0, ink_y + ink_h - bl);
    double ascent = 0;
    PangoFontDescription *desc = kx_canvas_font_desc(state->font);
    PangoFontMetrics *metrics =
        pango_context_get_metrics(pango_layout_get_context(layout), desc, NULL);
    if (metrics) {
      ascent = pango_font_metrics_get_ascent(metrics) / (double)PANGO_SCALE;
      descent = pango_font_metrics_get_descent(metrics) / (double)PANGO_SCALE;
      pango_font_metrics_unref(metrics);
    }
    pango_font_description_free(desc);
    g_object_unref(layout);
    v[5] = v[7] = ascent;
    v[6] = v[8] = descent;
    v[9] = 0.8 * ascent;
    v[10] = 0;
  }
  v[11] = -descent;
  static const char *const names[] = {
      "width", "actualBoundingBoxLeft", "actualBoundingBoxRight", "actualBoundingBoxAscent",
      "actualBoundingBoxDescent", "fontBoundingBoxAscent", "fontBoundingBoxDescent",
      "emHeightAscent", "emHeightDescent", "hangingBaseline", "alphabeticBaseline",
      "ideographicBaseline"};
  JSValue out = JS_NewObject(ctx);
  for (int i = 0; i < 12; i++) JS_SetPropertyStr(ctx, out, names[i], JS_NewFloat64(ctx, v[i]));
  return out;
}
