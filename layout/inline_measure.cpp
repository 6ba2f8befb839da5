// Measuring of inline runs: one Pango layout per run on the shared measuring
// context, set up as painting sets up the run (kx_paint_build_inline_layout),
// gives the run's line count and height; the run always fills the width it
// is offered.
//
// Process-wide state, main thread only like the rest of layout: the shared
// measuring context, the font metrics cache and a switch for tests. The
// context holds nothing of a page: each use resets its base direction, and
// each layout carries its own font, attributes, language and width. The
// metrics cache is keyed by font description under one context, font map
// and font map serial, every input of the metrics, so a page may read what
// another page's fonts put there.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "layout/internal.h"

static PangoContext *g_measure_context;

// Returns owned: a context taking its font options from an image surface,
// as the scratch surface of hit testing and painting into images do, so
// that measured and drawn text agree; *options (unless NULL) gets their
// hash.
static PangoContext *image_context_new(uint64_t *options) {
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t *cr = cairo_create(surface);
  PangoContext *context = pango_cairo_create_context(cr);
  if (options) *options = font_options_hash_of(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return context;
}

static PangoContext *measure_context(void) {
  if (!g_measure_context) g_measure_context = image_context_new(NULL);
  return g_measure_context;
}

// Layouts kept for painting (kept_layout_new): the switch, and two
// contexts like the measuring one, one per base direction, with the hash
// of their font options.
static int g_keep_shaped;
static PangoContext *g_kept_contexts[2];
static uint64_t g_kept_options;

void kx_layout_set_keep_shaped(int keep) { g_keep_shaped = keep ? 1 : 0; }

PangoLayout *kept_layout_new(layout_pass *pass, const kx_box *run, uint64_t *options) {
  if (!g_keep_shaped || !text_cache_shaped_room()) return NULL;
  const char *lang = NULL;
  int dir = 0;
  run_i18n_of(pass, run, &lang, &dir);
  int rtl = dir == 2;
  if (!g_kept_contexts[rtl]) {
    g_kept_contexts[rtl] = image_context_new(&g_kept_options);
    pango_context_set_base_dir(g_kept_contexts[rtl], rtl ? PANGO_DIRECTION_RTL : PANGO_DIRECTION_LTR);
  }
  PangoLayout *layout = pango_layout_new(g_kept_contexts[rtl]);
  pango_layout_set_auto_dir(layout, TRUE);
  *options = g_kept_options;
  return layout;
}

PangoFontMap *measure_font_map(void) { return pango_context_get_font_map(measure_context()); }

PangoLayout *make_pango_layout(void) {
  measure_context();
  // A run that set right-to-left changed the shared context; every use
  // starts again from left-to-right.
  pango_context_set_base_dir(g_measure_context, PANGO_DIRECTION_LTR);
  PangoLayout *layout = pango_layout_new(g_measure_context);
  pango_layout_set_auto_dir(layout, TRUE);
  return layout;
}

double style_line_height_px(const kx_style *style, double font_px) {
  const kx_css_value *v = style ? style->values[KX_PROP_LINE_HEIGHT] : NULL;
  double px = -1;
  if (v && v->kind == KX_CSS_LENGTH) {
    switch (v->length.unit) {
      case KX_UNIT_PX:
        px = v->length.number;
        break;
      case KX_UNIT_EM:
      case KX_UNIT_NUMBER:
        px = v->length.number * font_px;
        break;
      case KX_UNIT_PCT:
        px = v->length.number / 100 * font_px;
        break;
      default:
        break;
    }
  } else if (v && v->kind == KX_CSS_MIX) {
    // calc(): as the plain length it sums to (the computed style holds its
    // em and rem parts in px already; a percentage is of the font size).
    px = v->mix.px + v->mix.percent / 100 * font_px;
  }
  if (!isfinite(px) || px < 0) return -1;
  return layout_clamp_px(px, -1);
}

// Font metrics by font description (owned keys), for the font map and
// serial they were read under: a web font added or an alias changed bumps
// the serial and starts the cache again.
struct font_metrics {
  int ascent, descent;  // Pango units, as Pango gives them; 0 without metrics
  double normal_lh;     // px: ascent, descent and line gap, each rounded; 0 without
};
static GHashTable *g_metrics;
static PangoContext *g_metrics_context;
static PangoFontMap *g_metrics_map;
static guint g_metrics_serial;

static font_metrics metrics_read(PangoContext *context, const PangoFontDescription *fd) {
  font_metrics f = {0, 0, 0};
  PangoFontMetrics *m = pango_context_get_metrics(context, fd, NULL);
  if (!m) return f;
  f.ascent = pango_font_metrics_get_ascent(m);
  f.descent = pango_font_metrics_get_descent(m);
  double ascent = f.ascent / (double)PANGO_SCALE;
  double descent = f.descent / (double)PANGO_SCALE;
  double height = pango_font_metrics_get_height(m) / (double)PANGO_SCALE;
  pango_font_metrics_unref(m);
  // Its ascent, descent and line gap, each rounded to whole pixels as text
  // is laid on the pixel grid.
  double gap = height - ascent - descent;
  f.normal_lh = round(ascent) + round(descent) + (gap > 0 ? round(gap) : 0);
  return f;
}

// OPTIMIZATION: reading the metrics of a font costs a font lookup each time;
// every run of a page shares a handful of fonts.
static font_metrics cached_metrics(PangoContext *context, const PangoFontDescription *fd) {
  if (!text_memo_enabled()) return metrics_read(context, fd);
  PangoFontMap *map = pango_context_get_font_map(context);
  guint serial = map ? pango_font_map_get_serial(map) : 0;
  if (!g_metrics || context != g_metrics_context || map != g_metrics_map ||
      serial != g_metrics_serial) {
    if (g_metrics) g_hash_table_destroy(g_metrics);
    g_metrics = g_hash_table_new_full((GHashFunc)pango_font_description_hash,
                                      (GEqualFunc)pango_font_description_equal,
                                      (GDestroyNotify)pango_font_description_free, g_free);
    g_metrics_context = context;
    g_metrics_map = map;
    g_metrics_serial = serial;
  }
  font_metrics *found = (font_metrics *)g_hash_table_lookup(g_metrics, fd);
  if (found) return *found;
  font_metrics *f = g_new(font_metrics, 1);
  *f = metrics_read(context, fd);
  g_hash_table_insert(g_metrics, pango_font_description_copy(fd), f);
  return *f;
}

// The strut of a line height `lh_px` (-1: normal) around a font of size
// `font_px` with the metrics `f`.
static run_strut strut_of_metrics(const font_metrics &f, double font_px, double lh_px) {
  double lh = lh_px;
  if (lh < 0) lh = f.normal_lh > 0 ? f.normal_lh : 1.2 * font_px;
  // A font size of no sane value (negative, infinite) gives no height.
  if (!(lh >= 0)) lh = 0;
  int box = pango_units_from_px(lh);
  run_strut s;
  if (f.ascent <= 0 && f.descent <= 0) {
    s.top = (int)((int64_t)box * 4 / 5);  // a clamped huge box overflows int when scaled
  } else {
    s.top = f.ascent + leading_above(box - (f.ascent + f.descent));
  }
  s.bottom = box - s.top;
  return s;
}

// OPTIMIZATION: every run asks for the strut of its style, every inline
// element of a line height of its own for its own, and every inline
// element with a background for its font's extents; a page has a handful
// of fonts but a style record per element. The metrics of a style's font
// are kept by what the font is made of: the style's font family list,
// size, weight and style, for the document the families are mapped for,
// under the font sources and font map they were read with (a web font
// added or an alias changed starts them again). Process-wide per thread;
// at most STYLE_FONTS_MAX kept.
enum { STYLE_FONTS_MAX = 4096 };
struct style_fonts {
  std::unordered_map<std::string, font_metrics> by_font;
  // The last inputs asked for and their metrics: the elements of a page
  // come mostly in runs of one font, which are answered without making
  // and hashing a key.
  int last_valid = 0;
  double last_px = 0;
  int last_weight = 0;
  kx_keyword_id last_style = KX_KW__NONE;
  std::string last_family;
  font_metrics last = {0, 0, 0};
  const kx_node *document = NULL;
  guint sources = 0, serial = 0;
  PangoFontMap *map = NULL;
};

// The metrics of the font of `style` (of size `font_px`), as
// inline_font_description makes it.
static font_metrics style_font_metrics(const kx_style_env *env, const kx_style *style,
                                       double font_px) {
  if (!text_memo_enabled()) {
    PangoFontDescription *own = inline_font_description(env, style);
    font_metrics f = cached_metrics(measure_context(), own);
    pango_font_description_free(own);
    return f;
  }
  thread_local style_fonts cache;
  thread_local std::string key;
  const kx_node *document = env ? env->document : NULL;
  PangoFontMap *map = measure_font_map();
  guint serial = map ? pango_font_map_get_serial(map) : 0;
  guint sources = kx_css_font_sources_generation();
  if (cache.document != document || cache.map != map || cache.serial != serial ||
      cache.sources != sources || cache.by_font.size() >= STYLE_FONTS_MAX) {
    cache.by_font.clear();
    cache.last_valid = 0;
    cache.document = document;
    cache.map = map;
    cache.serial = serial;
    cache.sources = sources;
  }
  // The inputs of inline_font_description.
  int weight = style ? kx_css_font_weight_number(style->values[KX_PROP_FONT_WEIGHT], -1) : 0;
  kx_keyword_id font_style = style ? kx_style_keyword_id(style, KX_PROP_FONT_STYLE) : KX_KW__NONE;
  const char *family = style ? kx_style_keyword(style, KX_PROP_FONT_FAMILY) : NULL;
  if (style && !family) family = "sans-serif";
  if (cache.last_valid && cache.last_valid == 1 + (style != NULL) && cache.last_px == font_px &&
      cache.last_weight == weight && cache.last_style == font_style &&
      (!style || cache.last_family == family))
    return cache.last;
  key.clear();
  auto put = [](double v) { key.append((const char *)&v, sizeof v); };
  put(font_px);
  if (style) {
    put((double)weight);
    put((double)font_style);
    key += family;
  } else {
    key += '\0';
  }
  font_metrics f;
  auto found = cache.by_font.find(key);
  if (found != cache.by_font.end()) {
    f = found->second;
  } else {
    PangoFontDescription *own = inline_font_description(env, style);
    f = cached_metrics(measure_context(), own);
    pango_font_description_free(own);
    cache.by_font.emplace(key, f);
  }
  cache.last_valid = 1 + (style != NULL);
  cache.last_px = font_px;
  cache.last_weight = weight;
  cache.last_style = font_style;
  if (style) cache.last_family = family;
  cache.last = f;
  return f;
}

run_strut inline_strut(const kx_style_env *env, const kx_style *style,
                       const PangoFontDescription *fd) {
  double font_px = style ? kx_css_length_or(style->values[KX_PROP_FONT_SIZE], 16) : 16;
  double lh = style_line_height_px(style, font_px);
  if (fd) return strut_of_metrics(cached_metrics(measure_context(), fd), font_px, lh);
  return strut_of_metrics(style_font_metrics(env, style, font_px), font_px, lh);
}

void inline_font_extent(const kx_style_env *env, const kx_style *style, int *ascent,
                        int *descent) {
  double font_px = style ? kx_css_length_or(style->values[KX_PROP_FONT_SIZE], 16) : 16;
  font_metrics f = style_font_metrics(env, style, font_px);
  *ascent = f.ascent;
  *descent = f.descent;
}

run_strut inline_strut_of(layout_pass *pass, const kx_style *style) {
  // OPTIMIZATION: a page's runs come in a few styles; during a pass of
  // kx_layout_build (when styles hold still) the struts of the styles met
  // are kept in a small table by style, under the pass's serial, which no
  // other pass has.
  struct slot {
    uint64_t pass;
    const kx_style *style;
    run_strut strut;
  };
  thread_local slot slots[64];
  uint64_t serial = pass->whole ? text_memo_pass_serial(pass) : 0;
  slot &at = slots[((uintptr_t)style >> 4) % 64];
  if (serial && at.pass == serial && at.style == style) return at.strut;
  run_strut s = inline_strut(pass->env, style, NULL);
  if (serial) at = {serial, style, s};
  return s;
}

static int is_textarea(const kx_node *n) { return n && n->tag_id == KX_TAG_TEXTAREA; }

// The font size of the first size span that covers [start, start + len).
static double covering_size(const kx_box_array *spans, size_t start, size_t len) {
  for (guint i = 0; i < spans->len; i++) {
    const kx_style_span *s = &g_array_index(spans, kx_style_span, i);
    if (s->kind != KX_SPAN_SIZE) continue;
    if (s->start <= start && s->start + s->len >= start + len) return s->value;
  }
  return 0;
}

// The height a native-looking single-line control gives the line it sits
// on (0 for other spans). It stands on its own: the controls of one line
// never add up, and the line's text height is counted once, by the caller.
static double control_line_need(const kx_box *run, const kx_style_span *s, double base_h) {
  if (s->kind != KX_SPAN_FIELD && s->kind != KX_SPAN_FIELD_FOCUSED && s->kind != KX_SPAN_BUTTON)
    return 0;
  const kx_span_control *c = kx_span_control_of(run, s);
  if (!c || is_textarea(c->control) || !c->native_look) return 0;
  double size = covering_size(run->spans, s->start, s->len);
  double a = size > 0 ? size * 1.3 + 12 : 0;
  double b = c->ctrl_h > 0 ? c->ctrl_h + 8 : base_h + 18;
  return a > b ? a : b;
}

static int run_has_control(const kx_box *run);

// The summed height of the layout's lines: each is as tall as the boxes of
// its text (each piece of text within its line height) and its strut,
// raised to the tallest control that starts on it, so a line of four
// fields is as tall as one field and the lines without controls keep their
// own height.
static double lines_height(const kx_box *run, const text_measure &m, run_strut strut) {
  int n = m.line_count;
  if (n < 1) n = 1;
  double base_h = (strut.top + strut.bottom) / (double)PANGO_SCALE;
  thread_local std::vector<inline_line_box> boxes;
  inline_line_boxes_of(m, boxes);
  inline_raise_to_elements(run, 0, strlen(run->text), boxes);
  if (!run_has_control(run)) {
    // OPTIMIZATION: no control raises a line; the lines' heights are
    // summed as they come.
    double h = 0;
    for (size_t i = 0; i < (size_t)n; i++)
      h += i < boxes.size() ? line_box_height(boxes[i], strut) / (double)PANGO_SCALE : base_h;
    return h;
  }
  std::vector<double> heights((size_t)n, base_h);
  for (size_t i = 0; i < (size_t)n && i < boxes.size(); i++)
    heights[i] = line_box_height(boxes[i], strut) / (double)PANGO_SCALE;
  std::vector<int> starts((size_t)n, 0);
  for (size_t i = 0; i < (size_t)n && i < m.lines.size(); i++) starts[i] = m.lines[i].start;
  for (guint i = 0; run->spans && i < run->spans->len; i++) {
    const kx_style_span *s = &g_array_index(run->spans, kx_style_span, i);
    double need = control_line_need(run, s, base_h);
    if (!(need > 0)) continue;
    // The last line starting at or before the control.
    auto at = std::upper_bound(starts.begin(), starts.end(), (int)s->start);
    size_t line = at == starts.begin() ? 0 : (size_t)(at - starts.begin()) - 1;
    if (need > heights[line]) heights[line] = need;
  }
  double h = 0;
  for (double v : heights) h += v;
  return h;
}

// The height a textarea written into the run gives it (not the run of a
// textarea's own box, which is as tall as its lines).
static double textarea_height(const kx_box *run, double h) {
  if (box_is_textarea(run->parent)) return h;
  for (guint i = 0; run->spans && i < run->spans->len; i++) {
    const kx_style_span *s = &g_array_index(run->spans, kx_style_span, i);
    if (s->kind != KX_SPAN_FIELD && s->kind != KX_SPAN_FIELD_FOCUSED) continue;
    const kx_span_control *ctl = kx_span_control_of(run, s);
    if (!ctl || !is_textarea(ctl->control) || !(ctl->ctrl_h > 0)) continue;
    double c = ctl->ctrl_h + (ctl->native_look ? 8 : 0);
    if (c > h) h = c;
  }
  return h;
}

// Text a measuring layout takes at least from a run of many lines (0: every
// run is measured whole). A setting for tests, the same for every page;
// process-wide, main thread only.
static int g_piece_bytes = 256;

void inline_pieces_set_bytes(int bytes) { g_piece_bytes = bytes > 0 ? bytes : 0; }

static int run_has_control(const kx_box *run) {
  for (guint i = 0; run->spans && i < run->spans->len; i++) {
    int32_t k = g_array_index(run->spans, kx_style_span, i).kind;
    if (k == KX_SPAN_FIELD || k == KX_SPAN_FIELD_FOCUSED || k == KX_SPAN_BUTTON) return 1;
  }
  return 0;
}

// The end of the piece of `text` that starts at `from`: the first line
// break, at least `bytes` in, that ends a line with text, else the end of
// the text. Each piece then ends on a line with text, so no piece ends on
// an empty line the whole layout would have given a font from a later span.
static size_t piece_end(const char *text, size_t len, size_t from, size_t bytes) {
  size_t line = from;
  while (line < len) {
    const char *nl = (const char *)memchr(text + line, '\n', len - line);
    if (!nl) break;
    size_t at = (size_t)(nl - text);
    if (at > line && at - from >= bytes) return at;
    line = at + 1;
  }
  return len;
}

// Line count and pixel height of a run with line breaks, measured a piece of
// a few lines at a time on one layout set up as inline_layout_setup sets it
// up. Pango lays out every paragraph on its own, so the pieces give the
// lines of the whole run; but Pango walks the whole text for each attribute,
// which on a source listing of many thousand spans costs the square of its
// length, where pieces keep the work of each span within its own lines.
// Returns 0 (nothing measured) for runs that need the whole layout:
// short ones, atomic boxes, controls, an ellipsis or a line clamp, and
// paragraph separators other than a line feed.
static int measure_in_pieces(layout_pass *pass, const kx_box *run, const kx_style *cs, double width,
                             run_strut strut, int *lines, double *height_px) {
  if (g_piece_bytes <= 0) return 0;
  const char *text = run->text;
  size_t len = strlen(text);
  if (len <= (size_t)g_piece_bytes || !memchr(text, '\n', len)) return 0;
  if ((run->atomics && run->atomics->len) || run_has_control(run)) return 0;
  if (memchr(text, '\r', len) || strstr(text, "\xe2\x80\xa9")) return 0;
  if (kx_style_keyword_id(cs, KX_PROP_TEXT_OVERFLOW) == KX_KW_ELLIPSIS) return 0;
  const kx_css_value *clamp = cs ? cs->values[KX_PROP_WEBKIT_LINE_CLAMP] : NULL;
  if (clamp && clamp->kind == KX_CSS_LENGTH && clamp->length.number >= 1) return 0;

  PangoLayout *layout = make_pango_layout();
  kx_paint_apply_inline_font(pass->env, layout, cs);
  kx_keyword_id ws = kx_style_keyword_id(cs, KX_PROP_WHITE_SPACE);
  int nowrap = ws == KX_KW_NOWRAP || ws == KX_KW_PRE;
  pango_layout_set_width(layout, !nowrap ? pango_units_from_px(width) : -1);
  pango_layout_set_wrap(layout, (PangoWrapMode)kx_paint_wrap_mode_for(cs));
  double indent = text_indent_px(pass, cs, width);
  if (indent > 0) pango_layout_set_indent(layout, pango_units_from_px(indent));
  GPtrArray *sorted = inline_run_attrs_sorted(pass, layout, run, cs);
  apply_text_align(layout, cs);

  std::vector<const PangoAttribute *> active;
  guint next = 0;
  int count = 0;
  int64_t height = 0;  // Pango units
  for (size_t from = 0; from <= len;) {
    size_t to = piece_end(text, len, from, (size_t)g_piece_bytes);
    // Attributes starting in the piece join those still open; an empty
    // piece takes those that cover its one position.
    size_t limit = to > from ? to : from + 1;
    while (next < sorted->len &&
           ((const PangoAttribute *)sorted->pdata[next])->start_index < limit)
      active.push_back((const PangoAttribute *)sorted->pdata[next++]);
    active.erase(std::remove_if(active.begin(), active.end(),
                                [from](const PangoAttribute *a) { return a->end_index <= from; }),
                 active.end());
    PangoAttrList *attrs = pango_attr_list_new();
    for (const PangoAttribute *a : active) {
      PangoAttribute *c = pango_attribute_copy(a);
      c->start_index = a->start_index > from ? a->start_index - (guint)from : 0;
      if (a->end_index != G_MAXUINT) c->end_index = a->end_index - (guint)from;
      pango_attr_list_insert(attrs, c);
    }
    pango_layout_set_text(layout, text + from, (int)(to - from));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
    text_measure m;
    text_cache_measure(pass, layout, &m);
    thread_local std::vector<inline_line_box> boxes;
    inline_line_boxes_of(m, boxes);
    inline_raise_to_elements(run, from, to, boxes);
    for (const inline_line_box &b : boxes) height += line_with_strut(b.ascent, b.ascent + b.descent, strut);
    count += m.line_count;
    from = to + 1;
  }
  g_ptr_array_free(sorted, TRUE);
  g_object_unref(layout);
  *lines = count;
  *height_px = height / (double)PANGO_SCALE;
  return 1;
}

// Whether run layout at `width` lays the run out as its one unwrapped line
// in the memo: a width the line fits in (or no wrapping), and nothing that
// the unwrapped shaping did not set up (ellipsis, a line clamp, an indent).
static int takes_unwrapped_line(layout_pass *pass, const text_memo_entry *e, const kx_style *cs,
                                double width) {
  if (!e || !e->unwrapped || !e->r.one_line) return 0;
  if (kx_style_keyword_id(cs, KX_PROP_TEXT_OVERFLOW) == KX_KW_ELLIPSIS) return 0;
  const kx_css_value *clamp = cs ? cs->values[KX_PROP_WEBKIT_LINE_CLAMP] : NULL;
  if (clamp && clamp->kind == KX_CSS_LENGTH && clamp->length.number >= 1) return 0;
  if (text_indent_px(pass, cs, width) > 0) return 0;
  kx_keyword_id ws = kx_style_keyword_id(cs, KX_PROP_WHITE_SPACE);
  if (ws == KX_KW_NOWRAP || ws == KX_KW_PRE) return 1;
  return pango_units_from_px(width) >= e->r.width_units;
}

void layout_inline_run(layout_pass *pass, kx_box *run, const kx_style *cs, double width) {
  if (!run->text || !run->text[0]) {
    run->w = 0;
    run->h = 0;
    return;
  }
  for (guint i = 0; run->atomics && i < run->atomics->len; i++) {
    kx_box *a = g_array_index(run->atomics, kx_atomic_inline, i).box;
    if (a) layout_box(pass, a, cs, width);
  }
  // Controls size their lines from spans that layout may change; those runs
  // are measured every time.
  text_memo_entry *memo = run_has_control(run) ? NULL : text_memo_lookup(pass, run, cs, 1);
  // A long run keeps the pieces it was laid out in for painting: a height
  // from the memo stands only with the pieces of the same width.
  int long_run = run_pieces_long(run);
  double memo_h = 0;
  if (text_memo_height_at(memo, width, &memo_h) &&
      (!long_run || !(run->media && run->media->pieces) || run_pieces_current(run, width))) {
    run->w = width;
    run->h = memo_h;
    return;
  }
  // Every line is at least as tall as the strut of the run's style.
  run_strut strut = inline_strut_of(pass, cs);
  double strut_h = (strut.top + strut.bottom) / (double)PANGO_SCALE;
  run->w = width;
  double h = 0;
  int lines = 0;
  PangoLayout *layout = NULL;
  kx_run_pieces *pieces = long_run ? run_pieces_make(pass, run, cs, width) : NULL;
  if (long_run) run_pieces_attach(run, pieces);
  if (pieces) {
    h = run_pieces_lines_h(pieces);
    if (h < strut_h) h = strut_h;
  } else if (takes_unwrapped_line(pass, memo, cs, width)) {
    // One line without controls: its own height with the strut.
    thread_local std::vector<inline_line_box> one(1);
    one.resize(1);
    one[0] = {0, 0, memo->r.line_ascent, memo->r.line_height - memo->r.line_ascent};
    inline_raise_to_elements(run, 0, strlen(run->text), one);
    h = line_with_strut(one[0].ascent, one[0].ascent + one[0].descent, strut) / (double)PANGO_SCALE;
  } else if (measure_in_pieces(pass, run, cs, width, strut, &lines, &h)) {
    text_memo_note_shaping();
  } else {
    // OPTIMIZATION: a page repeats many of its runs (list items saying
    // "default: off", table cells, headings), and a relayout meets every
    // unchanged run again; each would build a Pango layout only to find its
    // measure in the text cache. The lines of a run are kept under the
    // run's own inputs, and like runs, in this pass or a later one, take
    // them from there.
    thread_local std::string key;
    const text_memo_lines *known = NULL;
    if (memo) {
      text_memo_run_key(pass, run, cs, width, &key);
      known = text_memo_lines_find(pass, key);
    }
    if (known) {
      h = lines_height(run, known->m, strut);
    } else {
      // The same setup as painting (kx_paint_build_inline_layout), so that
      // the lines measured here are the lines drawn.
      // A process that paints what it lays out keeps this layout for
      // painting to draw (kx_paint_shaped_inline_layout).
      uint64_t options = 0;
      PangoLayout *kept = run_has_control(run) ? NULL : kept_layout_new(pass, run, &options);
      layout = kept ? kept : make_pango_layout();
      inline_layout_setup(pass, layout, run, cs, width);
      text_memo_note_shaping();
      text_memo_lines lines;
      if (kept)
        text_cache_measure_keep(pass, layout, &lines.m, options, 0, NULL);
      else
        text_cache_measure(pass, layout, &lines.m);
      h = lines_height(run, lines.m, strut);
      if (memo) text_memo_lines_keep(pass, key, lines);
    }
  }
  run->h = layout_clamp_px(textarea_height(run, h), 0);
  if (layout) g_object_unref(layout);
  text_memo_store_height(memo, width, run->h);
}
