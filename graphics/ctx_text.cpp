// Text of the 2D context through Pango: the canvas font string made into a
// font description, fillText and strokeText with alignment, baseline and
// squeezing to a maximum width, and measureText.
#include <math.h>
#include <pango/pangocairo.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "graphics/graphics_internal.h"
#include "style/kx_style.h"

static int is_font_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// The size of a canvas font string in pixels, 0 when it names none: the
// first word that is a size in px or pt (or a bare number of 3 or more
// characters). Every other word is appended to `rest`, blank-separated.
static double font_size_words(const char *font, GString *rest) {
  double size = 0;
  int have_size = 0;
  const char *p = font;
  while (*p) {
    while (*p && is_font_space(*p)) p++;
    const char *start = p;
    while (*p && !is_font_space(*p)) p++;
    size_t length = (size_t)(p - start);
    if (!length) break;
    char *word = g_strndup(start, length);
    int is_size = 0;
    if (!have_size && length >= 3 && g_ascii_isdigit(word[0])) {
      char *end = NULL;
      double n = g_ascii_strtod(word, &end);
      size_t after = end ? strlen(end) : 0;
      if (end && end != word) {
        if (after >= 2 && g_ascii_strncasecmp(end, "px", 2) == 0)
          size = n, is_size = 1;
        else if (after >= 2 && g_ascii_strncasecmp(end, "pt", 2) == 0)
          size = n * 96.0 / 72.0, is_size = 1;
        else if (after == 0)
          size = n, is_size = 1;
      }
    }
    if (is_size) {
      have_size = 1;
    } else {
      if (rest->len) g_string_append_c(rest, ' ');
      g_string_append(rest, word);
    }
    g_free(word);
  }
  return size;
}

// The style, weight, variant and family of a font string that the style
// engine reads as the CSS font shorthand, as a Pango description without a
// size; NULL when it is no such shorthand. Families go through the page's
// family mapping (generic names, installed families, its web fonts).
static PangoFontDescription *css_font(const char *font, const kx_style_env *env) {
  // The setter refuses a value that would reach past its declaration.
  char *declaration = kx_inline_style_set(NULL, "font", font);
  if (!declaration) return NULL;
  char *family = kx_inline_style_get(declaration, "font-family");
  if (!family || !*family) {
    g_free(family);
    g_free(declaration);
    return NULL;
  }
  PangoFontDescription *desc = pango_font_description_new();
  char *pango_family = kx_css_font_family_for_pango(env, family);
  pango_font_description_set_family(desc, pango_family);
  g_free(pango_family);
  g_free(family);
  char *style = kx_inline_style_get(declaration, "font-style");
  if (style && (g_ascii_strcasecmp(style, "italic") == 0 || g_ascii_strcasecmp(style, "oblique") == 0))
    pango_font_description_set_style(desc, PANGO_STYLE_ITALIC);
  g_free(style);
  char *weight = kx_inline_style_get(declaration, "font-weight");
  if (weight) {
    // Relative weights step from the normal weight, 400.
    int number = g_ascii_strcasecmp(weight, "bold") == 0 || g_ascii_strcasecmp(weight, "bolder") == 0
                     ? 700
                 : g_ascii_strcasecmp(weight, "lighter") == 0 ? 100
                                                              : (int)g_ascii_strtod(weight, NULL);
    if (number >= 100 && number <= 1000) pango_font_description_set_weight(desc, (PangoWeight)number);
  }
  g_free(weight);
  char *variant = kx_inline_style_get(declaration, "font-variant");
  if (variant && g_ascii_strcasecmp(variant, "small-caps") == 0)
    pango_font_description_set_variant(desc, PANGO_VARIANT_SMALL_CAPS);
  g_free(variant);
  g_free(declaration);
  return desc;
}

// A new Pango font description of a canvas font string. The size follows
// the canvas's own rule (font_size_words), at most KX_CANVAS_MAX_FONT_PX;
// style, weight and families come from the string read as the CSS font
// shorthand, or, when it is none, from Pango's parser of the words other
// than the size (so a string the shorthand refuses still draws).
PangoFontDescription *kx_canvas_font_desc(const char *font, const kx_style_env *env) {
  if (!font || !*font) font = "10px sans-serif";
  GString *rest = g_string_new(NULL);
  double size = font_size_words(font, rest);
  PangoFontDescription *desc = css_font(font, env);
  if (!desc) desc = pango_font_description_from_string(rest->len ? rest->str : "sans-serif");
  g_string_free(rest, TRUE);
  double px = size > 0 && isfinite(size) ? fmin(size, KX_CANVAS_MAX_FONT_PX) : 10;
  pango_font_description_set_absolute_size(desc, px * PANGO_SCALE);
  return desc;
}

// The record's text setup for the font of its last synchronisation: its
// Pango context (made once, matched to the cairo context's transform at
// each call) and the font description with its metrics, made again only
// when the font string or the installed fonts changed (OPTIMIZATION: a
// text loop parses its font once).
static void text_setup(kx_js *js, kx_canvas_state *state) {
  if (!state->pango) state->pango = pango_cairo_create_context(state->cr);
  pango_cairo_update_context(state->cr, state->pango);
  guint generation = kx_css_font_sources_generation();
  const char *font = state->font ? state->font : "";
  if (state->font_desc && state->font_key && strcmp(state->font_key, font) == 0 &&
      state->font_generation == generation)
    return;
  if (state->font_desc) pango_font_description_free(state->font_desc);
  g_free(state->font_key);
  state->font_desc = kx_canvas_font_desc(font, js ? js->style_env : NULL);
  state->font_key = g_strdup(font);
  state->font_generation = generation;
  state->font_metrics_known = 0;
}

// The text of a drawing call, cut at a character boundary after
// KX_CANVAS_MAX_TEXT bytes: shaping is linear in the text, and nothing
// longer can show on a canvas.
static int text_length(const char *text) {
  size_t n = strlen(text);
  if (n <= KX_CANVAS_MAX_TEXT) return (int)n;
  const char *cut = g_utf8_find_prev_char(text, text + KX_CANVAS_MAX_TEXT + 1);
  return cut ? (int)(cut - text) : 0;
}

// A layout of the text in the record's font for its transform; *device_px
// receives the font's size in device pixels. That is at most
// KX_CANVAS_MAX_FONT_PX: a font the transform would make larger is made
// smaller instead. NOTE: Pango loads the face at the size times the square
// of the transform's stretch, and FreeType fails above 65535 pixels, so that
// product is kept at GFX_FACE_MAX_PX too.
#define GFX_FACE_MAX_PX 32768.0
static PangoLayout *make_layout(kx_js *js, kx_canvas_state *state, const char *text, int length,
                                double *device_px) {
  text_setup(js, state);
  PangoLayout *layout = pango_layout_new(state->pango);
  double px = pango_font_description_get_size(state->font_desc) / (double)PANGO_SCALE;
  // Pango shapes for the transform of `cr`: the page's own, or while that
  // is not usable the last one that was.
  cairo_matrix_t m;
  cairo_get_matrix(state->cr, &m);
  double stretch = gfx_matrix_stretch(&m);
  double limit = fmin(KX_CANVAS_MAX_FONT_PX / stretch, GFX_FACE_MAX_PX / (stretch * stretch));
  if (px > limit) {
    PangoFontDescription *smaller = pango_font_description_copy(state->font_desc);
    pango_font_description_set_absolute_size(smaller, limit * PANGO_SCALE);
    pango_layout_set_font_description(layout, smaller);
    pango_font_description_free(smaller);
    px = limit;
  } else {
    pango_layout_set_font_description(layout, state->font_desc);
  }
  *device_px = px * stretch;
  // A transform that leaves the font less than Pango's unit of size draws
  // and measures nothing (Pango's boxes for unknown characters fail on it,
  // and so does its font at that size under that transform): the empty
  // layout is made on a context without the transform, in the font's own
  // size.
  if (!(px * PANGO_SCALE >= 1)) {
    g_object_unref(layout);
    if (!state->plain_pango)
      state->plain_pango = pango_font_map_create_context(pango_cairo_font_map_get_default());
    layout = pango_layout_new(state->plain_pango);
    pango_layout_set_font_description(layout, state->font_desc);
    *device_px = 0;
    return layout;
  }
  pango_layout_set_text(layout, text, length);
  return layout;
}

// A string property compared with a list of words: the index of the word
// it equals, -1 for another string, -2 when it is no string.
static int word_prop(JSContext *ctx, JSValueConst obj, const char *name,
                     const char *const *words, int count) {
  JSValue v = gfx_get(ctx, obj, name);
  int found = -2;
  if (JS_IsString(v)) {
    const char *text = JS_ToCString(ctx, v);
    found = -1;
    for (int i = 0; text && i < count; i++)
      if (strcmp(text, words[i]) == 0) found = i;
    JS_FreeCString(ctx, text);
  }
  JS_FreeValue(ctx, v);
  if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
  return found;
}

// The glyphs of `layout` at the origin of `cr`, filled or stroked with the
// source of `cr`.
static void paint_layout(kx_canvas_state *state, cairo_t *cr, PangoLayout *layout, int stroke,
                         double device_px) {
  cairo_move_to(cr, 0, 0);
  if (stroke) {
    pango_cairo_layout_path(cr, layout);
    gfx_stroke_path(state, cr);
  } else if (device_px > KX_CANVAS_GLYPH_IMAGE_PX) {
    // Large glyphs are filled as outlines: rendering them to glyph images
    // first costs seconds and megabytes each.
    pango_cairo_layout_path(cr, layout);
    gfx_fill_path(state, cr, CAIRO_FILL_RULE_WINDING);
  } else {
    pango_cairo_show_layout(cr, layout);
  }
  cairo_new_path(cr);
}

// 1 when the device point of (x, y) in the user space of `cr` lies within
// `distance` of the canvas.
static int near_canvas(kx_canvas_state *state, cairo_t *cr, double x, double y, double distance) {
  cairo_user_to_device(cr, &x, &y);
  return x >= -distance && x <= state->width + distance && y >= -distance &&
         y <= state->height + distance;
}

// Where the glyphs of `layout`, set at the origin of `cr`, land: 1 when all
// within KX_CANVAS_REACH of the canvas (where cairo keeps path points);
// *visible is set to whether any comes within `grow` of it.
static int layout_fits(kx_canvas_state *state, cairo_t *cr, PangoLayout *layout, double grow,
                       int *visible) {
  PangoRectangle ink, logical;
  pango_layout_get_extents(layout, &ink, &logical);
  // Pango units of huge glyphs come near the int range: sums are taken in
  // doubles.
  double x1 = fmin(ink.x, logical.x) / (double)PANGO_SCALE;
  double y1 = fmin(ink.y, logical.y) / (double)PANGO_SCALE;
  double x2 = fmax((double)ink.x + ink.width, (double)logical.x + logical.width) / PANGO_SCALE;
  double y2 = fmax((double)ink.y + ink.height, (double)logical.y + logical.height) / PANGO_SCALE;
  double lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
  const double corners[4][2] = {{x1, y1}, {x2, y1}, {x1, y2}, {x2, y2}};
  for (const auto &c : corners) {
    double x = c[0], y = c[1];
    cairo_user_to_device(cr, &x, &y);
    lo[0] = fmin(lo[0], x), lo[1] = fmin(lo[1], y);
    hi[0] = fmax(hi[0], x), hi[1] = fmax(hi[1], y);
  }
  *visible = hi[0] + grow >= 0 && lo[0] - grow <= state->width && hi[1] + grow >= 0 &&
             lo[1] - grow <= state->height;
  return lo[0] >= -KX_CANVAS_REACH && hi[0] <= state->width + KX_CANVAS_REACH &&
         lo[1] >= -KX_CANVAS_REACH && hi[1] <= state->height + KX_CANVAS_REACH;
}

// Glyphs reach at most this many font sizes from their origin along the
// text (advances and overhangs are smaller): a character's share of the
// span a text's glyphs can cover.
#define GFX_GLYPH_SPAN 2.0

// The text's pieces (byte offsets into `text`, `length` bytes in all, the
// last offset being `length`) of at most `per_piece` characters each, with
// their widths and the sum of these.
static double cut_text(kx_js *js, kx_canvas_state *state, const char *text, int length,
                       long per_piece, std::vector<int> *cuts, std::vector<double> *widths) {
  double t = 0;
  for (int at = 0; at < length;) {
    const char *end = text + at;
    for (long k = 0; k < per_piece && end < text + length; k++) end = g_utf8_next_char(end);
    int to = (int)fmin(end - text, length);
    double unused;
    PangoLayout *piece = make_layout(js, state, text + at, to - at, &unused);
    PangoRectangle r;
    pango_layout_get_extents(piece, NULL, &r);
    g_object_unref(piece);
    cuts->push_back(at);
    widths->push_back(r.width / (double)PANGO_SCALE);
    t += widths->back();
    at = to;
  }
  cuts->push_back(length);
  return t;
}

// Glyph outlines must stay within KX_CANVAS_REACH of the canvas, where
// cairo keeps path points (and strokes reach half of that further). A text
// whose glyphs may span at most a quarter of that is shaped as one layout,
// drawn when it fits and left out when it comes nowhere near the canvas. A
// longer text (or one of glyphs far wider than their size) is shaped in
// pieces an eighth of the reach long, set one after another, and only the
// pieces that fit and come near the canvas are drawn (shaping across a cut
// is lost, far from the canvas).
static void kx_ctx_paint_text(JSContext *ctx, JSValueConst obj, kx_canvas_state *state,
                              const char *text, int stroke, double x, double y, double max_width) {
  cairo_t *cr = state->cr;
  kx_js *js = kx_js_from_context(ctx);
  cairo_path_t *saved = gfx_path_aside(cr);
  int length = text_length(text);
  double device_px = 0;
  PangoLayout *layout = make_layout(js, state, text, length, &device_px);
  double span = device_px * GFX_GLYPH_SPAN * (double)g_utf8_strlen(text, length);
  long per_piece = (long)fmax(1, KX_CANVAS_REACH / 8 / fmax(device_px * GFX_GLYPH_SPAN, 1e-9));
  std::vector<int> cuts;
  std::vector<double> widths;
  PangoRectangle logical;
  pango_layout_get_extents(layout, NULL, &logical);
  double bl = pango_layout_get_baseline(layout) / (double)PANGO_SCALE;
  double t = logical.width / (double)PANGO_SCALE;
  if (span > KX_CANVAS_REACH / 4) t = cut_text(js, state, text, length, per_piece, &cuts, &widths);

  static const char *const baselines[] = {"top", "hanging", "middle", "ideographic"};
  double dy = -bl;
  switch (word_prop(ctx, obj, "textBaseline", baselines, 4)) {
    case 0: dy = 0; break;
    case 1: dy = -0.2 * bl; break;
    case 2: dy = -0.5 * bl; break;
    case 3: dy = -((double)logical.y + logical.height) / PANGO_SCALE; break;
    default: break;
  }
  static const char *const rtl_word[] = {"rtl"};
  int rtl = word_prop(ctx, obj, "direction", rtl_word, 1) == 0;
  static const char *const aligns[] = {"center", "right", "left", "end", "start"};
  int align = word_prop(ctx, obj, "textAlign", aligns, 5);
  double dx = 0;
  switch (align == -2 ? 4 : align) {
    case 0: dx = -t / 2; break;
    case 1: dx = -t; break;
    case 3: dx = rtl ? 0 : -t; break;
    case 4: dx = rtl ? -t : 0; break;
    default: break;
  }
  double s = t > max_width && max_width > 0 ? max_width / t : 1;

  // The layout is shaped for the canvas's transform; the squeeze is only
  // drawn, so that Pango does not shape again for the squeezed transform
  // (which undid the squeeze).
  cairo_save(cr);
  kx_ctx_apply_composite(ctx, obj, cr);
  // A placement or squeeze cairo would refuse (a translation past the
  // doubles, a squeeze that leaves the transform singular) draws nothing.
  cairo_matrix_t placed;
  cairo_get_matrix(cr, &placed);
  cairo_matrix_translate(&placed, x + dx * s, y + dy);
  if (s < 1) cairo_matrix_scale(&placed, s, 1);
  int placeable = gfx_matrix_usable(&placed);
  if (placeable) cairo_set_matrix(cr, &placed);
  if (stroke)
    kx_ctx_set_stroke_source(ctx, obj, state, cr);
  else
    kx_ctx_set_fill_source(ctx, obj, state, cr);
  double grow = stroke ? KX_CANVAS_REACH / 2 : 0;
  int visible = 0;
  if (!placeable) {
    cuts.clear();
  } else if (cuts.empty()) {
    if (layout_fits(state, cr, layout, grow, &visible))
      paint_layout(state, cr, layout, stroke, device_px);
    else if (visible)
      cut_text(js, state, text, length, per_piece, &cuts, &widths);
  }
  double cursor = 0;
  for (size_t i = 0; i + 1 < cuts.size(); i++) {
    if (near_canvas(state, cr, cursor, 0, KX_CANVAS_REACH)) {
      double unused;
      PangoLayout *piece = make_layout(js, state, text + cuts[i], cuts[i + 1] - cuts[i], &unused);
      cairo_save(cr);
      cairo_translate(cr, cursor, 0);
      if (layout_fits(state, cr, piece, grow, &visible) && visible)
        paint_layout(state, cr, piece, stroke, device_px);
      cairo_restore(cr);
      g_object_unref(piece);
    }
    cursor += widths[i];
  }
  cairo_restore(cr);
  g_object_unref(layout);
  gfx_path_back(cr, saved);
}

static JSValue text_call(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv,
                         int stroke) {
  kx_canvas_state *state = gfx_prologue(ctx, this_val, NULL);
  if (!state || argc < 3) return JS_UNDEFINED;
  double v[3] = {gfx_num(ctx, argv[1]), gfx_num(ctx, argv[2]),
                 argc >= 4 ? gfx_num(ctx, argv[3]) : 0};
  if (!gfx_finite(v, 3) || !state->ctm_usable) return JS_UNDEFINED;
  kx_ctx_sync_styles(ctx, this_val, state,
                     (stroke ? GFX_SYNC_STROKE : GFX_SYNC_FILL) | GFX_SYNC_FONT);
  const char *text = JS_ToCString(ctx, argv[0]);
  if (!text) {
    kx_js_clear_exception(ctx);
    return JS_UNDEFINED;
  }
  gfx_taint(state, state->patterns_clean);
  kx_ctx_paint_text(ctx, this_val, state, text, stroke, v[0], v[1], v[2]);
  JS_FreeCString(ctx, text);
  gfx_mark_drawn(ctx);
  return JS_UNDEFINED;
}

GFX_DECLARE(kx_ctx_fillText) { return text_call(ctx, this_val, argc, argv, 0); }
GFX_DECLARE(kx_ctx_strokeText) { return text_call(ctx, this_val, argc, argv, 1); }

GFX_DECLARE(kx_ctx_measureText) {
  double v[12] = {0};  // the metrics in the order of `names` below
  double descent = 0;
  kx_canvas_state *state = argc >= 1 ? gfx_prologue(ctx, this_val, NULL) : NULL;
  const char *text = state ? JS_ToCString(ctx, argv[0]) : NULL;
  if (state && !text) kx_js_clear_exception(ctx);
  if (text) {
    kx_ctx_sync_styles(ctx, this_val, state, GFX_SYNC_FONT);
    double device_px = 0;
    PangoLayout *layout =
        make_layout(kx_js_from_context(ctx), state, text, text_length(text), &device_px);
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
    // The font's metrics are asked for once per font and size (Pango
    // shapes a sample text for them).
    const PangoFontDescription *used = pango_layout_get_font_description(layout);
    int size = pango_font_description_get_size(used);
    if (!state->font_metrics_known || state->font_metrics_size != size) {
      state->font_ascent = state->font_descent = 0;
      PangoFontMetrics *metrics =
          pango_context_get_metrics(pango_layout_get_context(layout), used, NULL);
      if (metrics) {
        state->font_ascent = pango_font_metrics_get_ascent(metrics) / (double)PANGO_SCALE;
        state->font_descent = pango_font_metrics_get_descent(metrics) / (double)PANGO_SCALE;
        pango_font_metrics_unref(metrics);
      }
      state->font_metrics_known = 1;
      state->font_metrics_size = size;
    }
    g_object_unref(layout);
    double ascent = state->font_ascent;
    descent = state->font_descent;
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
