// Inline text runs: the run's text laid out with Pango exactly as layout
// measured it, with the attributes only painting adds (decorations,
// colours, backgrounds, raised and lowered text, search hits, the
// ::first-line style), then text shadows, the text, the caret and the
// run's atomic inline boxes.
#include <math.h>
#include <string.h>

#include <unordered_map>
#include <vector>

#include "render/paint_internal.h"

// Largest font size handed to Pango, in px (as layout keeps it).
static const double FONT_MAX_PX = 10000.0;
// Most copies around the text one blurred text shadow is drawn with, per
// direction.
static const int TEXT_SHADOW_STEPS_MAX = 6;

static double px_bound(double v) {
  if (isnan(v)) return 0;
  if (v > KX_LAYOUT_MAX_PX) return KX_LAYOUT_MAX_PX;
  if (v < -KX_LAYOUT_MAX_PX) return -KX_LAYOUT_MAX_PX;
  return v;
}

static int pango_units(double px) { return (int)(px_bound(px) * PANGO_SCALE); }

// A CSS weight as Pango takes it: 100 up to 100, then rounded up to a
// multiple of 100 up to 900; heavier weights are kept.
static int weight_for_pango(int weight) {
  if (weight <= 100) return 100;
  if (weight > 900) return weight;
  return (weight + 99) / 100 * 100;
}

static PangoAttribute *ranged(PangoAttribute *a, size_t start, size_t end) {
  a->start_index = (guint)start;
  a->end_index = (guint)end;
  return a;
}

static void insert(PangoAttrList *list, PangoAttribute *a, size_t start, size_t end) {
  if (a) pango_attr_list_insert(list, ranged(a, start, end));
}

// The style a run paints with: the nearest ancestor's (a run has none of
// its own); `owner` gets that ancestor. NULL when no ancestor has one.
static const kx_style *run_style(const kx_box *run, const kx_box **owner) {
  for (const kx_box *b = run->parent; b; b = b->parent)
    if (b->style) {
      *owner = b;
      return b->style;
    }
  *owner = NULL;
  return NULL;
}

// A foreground colour from four bytes: alpha 0 makes the text invisible
// (alpha 1 of 65535), 255 adds no alpha, any other value adds it.
static void insert_foreground(PangoAttrList *list, const uint8_t c[4], size_t start, size_t end) {
  insert(list, pango_attr_foreground_new(c[0] * 257, c[1] * 257, c[2] * 257), start, end);
  if (c[3] == 0)
    insert(list, pango_attr_foreground_alpha_new(1), start, end);
  else if (c[3] != 255)
    insert(list, pango_attr_foreground_alpha_new((guint16)(c[3] * 257)), start, end);
}

// The decoration colour of S as a Pango colour attribute made by `make`,
// or NULL when text-decoration-color is not a colour.
static PangoAttribute *decoration_colour(const kx_style *s,
                                         PangoAttribute *(*make)(guint16, guint16, guint16)) {
  const kx_css_value *v = s ? s->values[KX_PROP_TEXT_DECORATION_COLOR] : NULL;
  if (!v || v->kind != KX_CSS_COLOR) return NULL;
  return make(v->color.r * 257, v->color.g * 257, v->color.b * 257);
}

// The painting attributes of one style span over [start, end).
static void insert_span_paint(PangoAttrList *list, const kx_style_span *span, const kx_style *s,
                              size_t start, size_t end) {
  switch (span->kind) {
    case KX_SPAN_UNDERLINE: {
      kx_keyword_id ds = kx_style_keyword_id(s, KX_PROP_TEXT_DECORATION_STYLE);
      PangoUnderline u = ds == KX_KW_DOUBLE ? PANGO_UNDERLINE_DOUBLE
                         : ds == KX_KW_WAVY ? PANGO_UNDERLINE_ERROR
                                            : PANGO_UNDERLINE_SINGLE;
      insert(list, pango_attr_underline_new(u), start, end);
      insert(list, decoration_colour(s, pango_attr_underline_color_new), start, end);
      break;
    }
    case KX_SPAN_OVERLINE:
      insert(list, pango_attr_overline_new(PANGO_OVERLINE_SINGLE), start, end);
      insert(list, decoration_colour(s, pango_attr_overline_color_new), start, end);
      break;
    case KX_SPAN_STRIKE:
      insert(list, pango_attr_strikethrough_new(TRUE), start, end);
      insert(list, decoration_colour(s, pango_attr_strikethrough_color_new), start, end);
      break;
    case KX_SPAN_CHECKBOX:
    case KX_SPAN_CHECKBOX_CHECKED:
    case KX_SPAN_RADIO:
    case KX_SPAN_RADIO_CHECKED:
      // The placeholder glyphs stay invisible; the control is drawn over them.
      insert(list, pango_attr_foreground_alpha_new(1), start, end);
      break;
    case KX_SPAN_COLOR:
      insert_foreground(list, span->rgba, start, end);
      break;
    case KX_SPAN_BACKGROUND:
      // An element's background over its content area is drawn by
      // paint_span_backgrounds; Pango would paint it over the whole line.
      if (span->weight != 0 || span->value != 0) break;
      insert(
          list,
          pango_attr_background_new(span->rgba[0] * 257, span->rgba[1] * 257, span->rgba[2] * 257),
          start, end);
      break;
    case KX_SPAN_SUPER:
      insert(list, pango_attr_rise_new(4000), start, end);
      break;
    case KX_SPAN_SUB:
      insert(list, pango_attr_rise_new(-3000), start, end);
      break;
    case KX_SPAN_SELECTION:
      insert(list, pango_attr_background_new(0xB4 * 257, 0xD5 * 257, 0xFE * 257), start, end);
      insert(list, pango_attr_foreground_new(0, 0, 0), start, end);
      break;
    default:
      // Fonts, sizes, weights, families, scale and small caps are already
      // in the measured layout; control spans draw nothing here.
      break;
  }
}

// Search hits: non-overlapping matches of `search` from the start of the
// text, byte for byte or ASCII case-insensitively, get a background.
static void insert_search_hits(PangoAttrList *list, const paint_pass *pp, const kx_box *run,
                               const char *text, size_t text_len) {
  const char *search = pp->in.search;
  size_t n = search ? strlen(search) : 0;
  if (n == 0 || n > text_len) return;
  int current = run == pp->in.match_run;
  guint16 r = 0xFF * 257, g = (current ? 0xFF : 0xEE) * 257, b = (current ? 0x66 : 0xB0) * 257;
  for (size_t k = 0; text_len - k >= n;) {
    int hit = pp->in.search_case_sensitive ? memcmp(text + k, search, n) == 0
                                            : g_ascii_strncasecmp(text + k, search, n) == 0;
    if (!hit) {
      k++;
      continue;
    }
    insert(list, pango_attr_background_new(r, g, b), k, k + n);
    k += n;
  }
}

// 1 when the space-separated keyword text holds `word`.
static int keyword_has_word(const char *text, const char *word) {
  size_t n = strlen(word);
  for (const char *p = text; p && *p;) {
    while (*p == ' ') p++;
    const char *e = p;
    while (*e && *e != ' ') e++;
    if ((size_t)(e - p) == n && strncmp(p, word, n) == 0) return 1;
    p = e;
  }
  return 0;
}

// The ::first-line style's attributes over [start, end).
static void apply_first_line_attrs(const kx_style_env *env, PangoAttrList *list,
                                   const kx_style *fl, size_t start,
                                   size_t end) {
  if (!fl || start >= end) return;
  const kx_css_value *size = fl->values[KX_PROP_FONT_SIZE];
  if (size && size->kind == KX_CSS_LENGTH && size->length.unit == KX_UNIT_PX) {
    double px = size->length.number;
    if (!(px > 0)) px = 0;
    if (px > FONT_MAX_PX) px = FONT_MAX_PX;
    insert(list, pango_attr_size_new_absolute(pango_units(px)), start, end);
  }
  const kx_css_value *colour = fl->values[KX_PROP_COLOR];
  if (colour && colour->kind == KX_CSS_COLOR) {
    uint8_t c[4] = {colour->color.r, colour->color.g, colour->color.b, colour->color.a};
    insert_foreground(list, c, start, end);
  }
  const kx_css_value *bg = fl->values[KX_PROP_BACKGROUND_COLOR];
  if (bg && bg->kind == KX_CSS_COLOR)
    insert(list, pango_attr_background_new(bg->color.r * 257, bg->color.g * 257, bg->color.b * 257),
           start, end);
  int weight = kx_css_font_weight_number(fl->values[KX_PROP_FONT_WEIGHT], -1);
  if (weight > 0)
    insert(list, pango_attr_weight_new((PangoWeight)weight_for_pango(weight)), start, end);
  kx_keyword_id fs = kx_style_keyword_id(fl, KX_PROP_FONT_STYLE);
  if (fs == KX_KW_ITALIC || fs == KX_KW_OBLIQUE)
    insert(list, pango_attr_style_new(PANGO_STYLE_ITALIC), start, end);
  const char *family = kx_style_keyword(fl, KX_PROP_FONT_FAMILY);
  if (family) {
    char *mapped = kx_css_font_family_for_pango(env, family);
    insert(list, pango_attr_family_new(mapped), start, end);
    g_free(mapped);
  }
  if (kx_style_keyword_id(fl, KX_PROP_FONT_VARIANT) == KX_KW_SMALL_CAPS)
    insert(list, pango_attr_variant_new(PANGO_VARIANT_SMALL_CAPS), start, end);
  if (keyword_has_word(kx_style_keyword(fl, KX_PROP_TEXT_DECORATION), "underline"))
    insert(list, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), start, end);
}

// Colours that a shadow copy of the text must not keep: it is drawn in the
// shadow colour alone. Foreground alpha stays, so placeholders stay hidden.
static gboolean is_colour_attr(PangoAttribute *a, gpointer) {
  switch (a->klass->type) {
    case PANGO_ATTR_FOREGROUND:
    case PANGO_ATTR_BACKGROUND:
    case PANGO_ATTR_BACKGROUND_ALPHA:
    case PANGO_ATTR_UNDERLINE_COLOR:
    case PANGO_ATTR_OVERLINE_COLOR:
    case PANGO_ATTR_STRIKETHROUGH_COLOR:
      return TRUE;
    default:
      return FALSE;
  }
}

// Returns owned, or NULL for NULL: a copy of `attrs` without its colours,
// for drawing shadow copies.
static PangoAttrList *attrs_without_colours(PangoAttrList *attrs) {
  PangoAttrList *plain = pango_attr_list_copy(attrs);
  if (!plain) return NULL;
  PangoAttrList *removed = pango_attr_list_filter(plain, is_colour_attr, NULL);
  if (removed) pango_attr_list_unref(removed);
  return plain;
}

// Where a run's lines are drawn (kx_inline_run_lines): each line moved by
// its shift from where Pango puts it.
struct line_places {
  kx_run_line *lines = nullptr;
  int count = 0;
  int uniform = 1;
  line_places(const kx_style_env *env, const kx_box *run, PangoLayout *layout) {
    lines = kx_inline_run_lines(env, run, layout, &count);
    uniform = kx_inline_lines_uniform(lines, count);
  }
  // Takes `lines`.
  line_places(kx_run_line *taken, int n) : lines(taken), count(n) {
    uniform = kx_inline_lines_uniform(lines, count);
  }
  ~line_places() { g_free(lines); }
  line_places(const line_places &) = delete;
  line_places &operator=(const line_places &) = delete;
  // The shift of the line holding byte `index`.
  double at(PangoLayout *layout, size_t index) const {
    return kx_inline_line_shift(lines, count, layout, (int)index);
  }
  double first() const { return count > 0 ? lines[0].shift : 0; }
};

// Draws the layout with its top left corner at (x, y); with `lines` >= 0
// only its first `lines` lines, each where the whole layout puts it, with
// the layout's top `top` Pango units below y (a piece of a long run: the
// line's place is summed in whole units first, as Pango sums it for the
// whole run, so that the text lands on the same fractions of a pixel).
// With `places` each line is moved by its shift.
static void show_layout_at(cairo_t *cr, PangoLayout *layout, double x, double y, double r, double g,
                           double b, double a, int lines = -1, int64_t top = 0,
                           const line_places *places = nullptr) {
  cairo_save(cr);
  cairo_set_source_rgba(cr, r, g, b, a);
  if (places && (lines >= 0 || !places->uniform)) {
    // Each line at its own place: its logical x, and its baseline moved by
    // its shift.
    PangoLayoutIter *it = pango_layout_get_iter(layout);
    int n = lines >= 0 ? lines : places->count;
    for (int i = 0; i < n && i < places->count; i++) {
      PangoRectangle logical;
      pango_layout_iter_get_line_extents(it, NULL, &logical);
      cairo_move_to(cr, px_bound(x) + logical.x / (double)PANGO_SCALE,
                    px_bound(y + places->lines[i].shift) +
                        pango_layout_iter_get_baseline(it) / (double)PANGO_SCALE);
      pango_cairo_show_layout_line(cr, pango_layout_iter_get_line_readonly(it));
      if (!pango_layout_iter_next_line(it)) break;
    }
    pango_layout_iter_free(it);
  } else if (lines < 0) {
    cairo_move_to(cr, px_bound(x), px_bound(y + (places ? places->first() : 0)));
    pango_cairo_show_layout(cr, layout);
  } else {
    // As pango_cairo_show_layout places each line: its logical x and its
    // baseline, in Pango units from the corner.
    PangoLayoutIter *it = pango_layout_get_iter(layout);
    for (int i = 0; i < lines; i++) {
      PangoRectangle logical;
      pango_layout_iter_get_line_extents(it, NULL, &logical);
      int baseline = pango_layout_iter_get_baseline(it);
      cairo_move_to(cr, px_bound(x) + logical.x / (double)PANGO_SCALE,
                    px_bound(y) + (double)(top + baseline) / PANGO_SCALE);
      pango_cairo_show_layout_line(cr, pango_layout_iter_get_line_readonly(it));
      if (!pango_layout_iter_next_line(it)) break;
    }
    pango_layout_iter_free(it);
  }
  cairo_restore(cr);
}

// The backgrounds of the run's inline elements (KX_SPAN_BACKGROUND spans
// with a content area) on the layout's first `lines` lines (-1: all),
// each over the element's text on a line and from its font's ascent above
// the line's baseline to its descent below, as the text is drawn from (x,
// y) with `places`. The layout holds the run's text from byte `base`. The
// outer elements' first, so an inner element's background lies over its
// parent's.
static void paint_span_backgrounds(cairo_t *cr, PangoLayout *layout, const kx_box *run,
                                   size_t base, double x, double y, const line_places &places,
                                   int lines = -1) {
  if (!run->spans) return;
  int any = 0;
  for (guint i = 0; i < run->spans->len && !any; i++) {
    const kx_style_span &sp = g_array_index(run->spans, kx_style_span, i);
    any = sp.kind == KX_SPAN_BACKGROUND && (sp.weight != 0 || sp.value != 0) && sp.len > 0;
  }
  if (!any) return;
  size_t text_len = strlen(pango_layout_get_text(layout));
  int n = lines >= 0 ? lines : places.count;
  cairo_save(cr);
  PangoLayoutIter *it = pango_layout_get_iter(layout);
  for (int l = 0; l < n && l < places.count; l++) {
    PangoLayoutLine *line = pango_layout_iter_get_line_readonly(it);
    double baseline = px_bound(y + places.lines[l].shift) +
                      pango_layout_iter_get_baseline(it) / (double)PANGO_SCALE;
    size_t ls = (size_t)line->start_index, le = ls + (size_t)line->length;
    for (guint i = run->spans->len; i > 0; i--) {
      const kx_style_span &sp = g_array_index(run->spans, kx_style_span, i - 1);
      if (sp.kind != KX_SPAN_BACKGROUND || (sp.weight == 0 && sp.value == 0)) continue;
      // The span's bytes in the layout's text, on this line.
      size_t from = sp.start > base ? sp.start - base : 0;
      size_t to = (size_t)sp.start + sp.len > base ? (size_t)sp.start + sp.len - base : 0;
      if (to > text_len) to = text_len;
      if (from < ls) from = ls;
      if (to > le) to = le;
      if (from >= to) continue;
      int *ranges = NULL, count = 0;
      pango_layout_line_get_x_ranges(line, (int)from, (int)to, &ranges, &count);
      double top = baseline - sp.weight / (double)PANGO_SCALE;
      double height = (sp.weight + sp.value) / (double)PANGO_SCALE;
      cairo_set_source_rgb(cr, sp.rgba[0] / 255.0, sp.rgba[1] / 255.0, sp.rgba[2] / 255.0);
      for (int k = 0; k < count; k++) {
        double left = ranges[2 * k] / (double)PANGO_SCALE, right = ranges[2 * k + 1] / (double)PANGO_SCALE;
        if (right > left && height > 0)
          cairo_rectangle(cr, px_bound(x) + left, px_bound(top), right - left, height);
      }
      cairo_fill(cr);
      g_free(ranges);
    }
    if (!pango_layout_iter_next_line(it)) break;
  }
  pango_layout_iter_free(it);
  cairo_restore(cr);
}

// The copies of text shadows, last to first: a blurred shadow is
// approximated by copies in eight directions at up to six steps, each faint
// enough that together they add up to the shadow's alpha, plus one copy at
// the offset. `layout` draws with its colours taken out.
static void show_shadow_copies(cairo_t *cr, PangoLayout *layout, const kx_css_value *v, double ox,
                               double oy, int lines, int64_t top,
                               const line_places *places = nullptr) {
  static const int dirs[8][2] = {{1, 0}, {-1, 0}, {0, 1},  {0, -1},
                                 {1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
  int count = v->shadows.count < KX_CSS_MAX_SHADOWS ? v->shadows.count : KX_CSS_MAX_SHADOWS;
  for (int i = count - 1; i >= 0; i--) {
    const kx_css_shadow *sh = &v->shadows.items[i];
    double dx = px_bound(sh->x), dy = px_bound(sh->y);
    double blur = sh->blur > 0 ? sh->blur : 0;  // NaN too
    int r = blur > 0 ? (blur + 0.5 < 1e6 ? (int)(blur + 0.5) : 1000000) : 0;
    double a = sh->a / 255.0, cr_ = sh->r / 255.0, cg = sh->g / 255.0, cb = sh->b / 255.0;
    if (r > 0) {
      int n = r < TEXT_SHADOW_STEPS_MAX ? r : TEXT_SHADOW_STEPS_MAX;
      a = a / (4 * n + 1);
      for (int l = 1; l <= n; l++)
        for (const auto &d : dirs)
          show_layout_at(cr, layout, ox + dx + d[0] * 0.7 * l, oy + dy + d[1] * 0.7 * l, cr_, cg,
                         cb, a, lines, top, places);
    }
    show_layout_at(cr, layout, ox + dx, oy + dy, cr_, cg, cb, a, lines, top, places);
  }
}

// The run's text shadows (none when its style has none), drawn from a
// copy of `layout` with the attributes `attrs` less their colours.
static void paint_text_shadows(cairo_t *cr, PangoLayout *layout, PangoAttrList *attrs,
                               const kx_style *s, double ox, double oy, int lines = -1,
                               int64_t top = 0, const line_places *places = nullptr) {
  const kx_css_value *v = s ? s->values[KX_PROP_TEXT_SHADOW] : NULL;
  if (!v || v->kind != KX_CSS_SHADOWS || v->shadows.count < 1) return;
  PangoAttrList *plain = attrs_without_colours(attrs);
  // OPTIMIZATION: the copies are drawn from a copy of the layout, so that
  // the text's own layout keeps its lines: setting the attributes back
  // would lay it out again.
  layout = pango_layout_copy(layout);
  pango_layout_set_attributes(layout, plain);
  show_shadow_copies(cr, layout, v, ox, oy, lines, top, places);
  g_object_unref(layout);
  if (plain) pango_attr_list_unref(plain);
}

// Writes the device rectangle of a caret line from (x, y) down `h` px,
// 1.5 px wide, when it lies inside the clip; the first one met wins.
static void record_caret(cairo_t *cr, kx_paint_caret *out, double x, double y, double h, double r,
                         double g, double b, double a) {
  if (out->found) return;
  double x1, y1, x2, y2;
  cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
  if (x + 0.75 < x1 || x - 0.75 > x2 || y + h < y1 || y > y2) return;
  double xs[2] = {x - 0.75, x + 0.75}, ys[2] = {y, y + h};
  double left = HUGE_VAL, top = HUGE_VAL, right = -HUGE_VAL, bottom = -HUGE_VAL;
  for (double px : xs)
    for (double py : ys) {
      double dx = px, dy = py;
      cairo_user_to_device(cr, &dx, &dy);
      left = fmin(left, dx), right = fmax(right, dx);
      top = fmin(top, dy), bottom = fmax(bottom, dy);
    }
  if (!isfinite(left) || !isfinite(top) || !isfinite(right) || !isfinite(bottom)) return;
  *out = {1, left, top, right - left, bottom - top, {r, g, b, a}};
}

// The caret at every caret span inside the text, as a 1.5 px line (or its
// place recorded, for a caret drawn on a layer of its own).
static void paint_caret(cairo_t *cr, const paint_pass *pp, PangoLayout *layout, const kx_box *run,
                        const kx_style *s, size_t text_len, double ox, double oy,
                        const line_places &places) {
  if ((!pp->in.caret_visible && !pp->in.caret_out) || !run->spans) return;
  for (guint i = 0; i < run->spans->len; i++) {
    const kx_style_span *sp = &g_array_index(run->spans, kx_style_span, i);
    if (sp->kind != KX_SPAN_CARET || sp->start >= text_len) continue;
    size_t p = sp->start;
    const kx_style *from = s;
    for (guint k = 0; k < run->spans->len; k++) {
      const kx_style_span *f = &g_array_index(run->spans, kx_style_span, k);
      if ((f->kind == KX_SPAN_FIELD || f->kind == KX_SPAN_FIELD_FOCUSED) && f->start <= p &&
          p - f->start <= f->len) {
        const kx_span_control *c = kx_span_control_of(run, f);
        from = c ? c->control_style : NULL;
        break;
      }
    }
    double r = 0, g = 0, b = 0, a = 1;
    const kx_css_value *cc = from ? from->values[KX_PROP_CARET_COLOR] : NULL;
    if (cc && cc->kind == KX_CSS_COLOR)
      r = cc->color.r / 255.0, g = cc->color.g / 255.0, b = cc->color.b / 255.0;
    PangoRectangle pos;
    pango_layout_index_to_pos(layout, (int)p, &pos);
    double x = ox + pos.x / (double)PANGO_SCALE + 0.5,
           y = oy + places.at(layout, p) + pos.y / (double)PANGO_SCALE;
    double h = pos.height / (double)PANGO_SCALE;
    if (h < 1) h = 14;
    if (pp->in.caret_out) {
      record_caret(cr, pp->in.caret_out, x, y, h, r, g, b, a);
      continue;
    }
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_set_source_rgba(cr, r, g, b, a);
    cairo_set_line_width(cr, 1.5);
    cairo_move_to(cr, px_bound(x), px_bound(y));
    cairo_line_to(cr, px_bound(x), px_bound(y + h));
    cairo_stroke(cr);
    cairo_restore(cr);
  }
}


// The run's atomic inline boxes, each painted by the walk in its own frame
// at its placeholder's position.
static void paint_atomics(cairo_t *cr, paint_pass *pp, PangoLayout *layout, kx_box *run,
                          size_t text_len, double ox, const line_places &places) {
  if (!run->atomics) return;
  for (guint i = 0; i < run->atomics->len; i++) {
    const kx_atomic_inline *a = &g_array_index(run->atomics, kx_atomic_inline, i);
    if (!a->box || a->offset > text_len) continue;
    int x = 0, y = 0;
    if (!kx_inline_placeholder_corner(layout, a->offset, places.lines, places.count, &x, &y))
      continue;
    cairo_save(cr);
    cairo_translate(cr, px_bound(ox + x / (double)PANGO_SCALE),
                    px_bound(run->y + places.at(layout, a->offset) + y / (double)PANGO_SCALE));
    paint_walk(cr, pp, a->box);
    cairo_restore(cr);
  }
}

// What a run draws over its text laid out as `layout` from (ox, run->y),
// its lines where `places` puts them: the caret, the marks and bars of its
// controls, its atomic inline boxes.
static void paint_over_text(cairo_t *cr, paint_pass *pp, PangoLayout *layout, kx_box *run,
                            const kx_style *s, size_t text_len, double ox,
                            const line_places &places) {
  double oy = px_bound(run->y);
  paint_caret(cr, pp, layout, run, s, text_len, ox, oy, places);
  paint_control_marks(cr, run, s, layout, ox, oy + places.first());
  paint_control_bars(cr, run, s, layout, ox, oy + places.first());
  paint_atomics(cr, pp, layout, run, text_len, ox, places);
}

// Copies of the attributes of `all` that overlap bytes [from, to), moved to
// offsets from `from`, inserted into `into` in the order of `all`: those
// starting before `from` start at 0 and keep their order, so that of two
// overlapping attributes the one that wins over the whole text wins here.
static void insert_slice(PangoAttrList *into, PangoAttrList *all, size_t from, size_t to) {
  GSList *list = pango_attr_list_get_attributes(all);
  for (GSList *l = list; l; l = l->next) {
    PangoAttribute *a = (PangoAttribute *)l->data;
    if (a->end_index <= from || a->start_index >= to) {
      pango_attribute_destroy(a);
      continue;
    }
    a->start_index = a->start_index > from ? a->start_index - (guint)from : 0;
    if (a->end_index != G_MAXUINT) a->end_index -= (guint)from;
    pango_attr_list_insert(into, a);
  }
  g_slist_free(list);
}

// How far past its lines' box the text of a run may paint: glyphs that
// reach out of their line, and the run's text shadows.
static double text_overhang(const kx_style *s) {
  double m = 256;
  const kx_css_value *v = s ? s->values[KX_PROP_TEXT_SHADOW] : NULL;
  if (v && v->kind == KX_CSS_SHADOWS) {
    int count = v->shadows.count < KX_CSS_MAX_SHADOWS ? v->shadows.count : KX_CSS_MAX_SHADOWS;
    for (int i = 0; i < count; i++) {
      const kx_css_shadow *sh = &v->shadows.items[i];
      double blur = sh->blur > 0 ? sh->blur : 0;
      m += fabs(px_bound(sh->y)) + (blur < 1e6 ? blur : 1e6) + 8;
    }
  }
  return m;
}

// The painting attributes of the run's spans over its text, last span
// first (so that of two starting at the same byte the earlier wins), then
// the search hits.
static void insert_run_paint(PangoAttrList *list, const paint_pass *pp, const kx_box *run,
                             const kx_style *s, const char *text, size_t text_len) {
  for (guint i = run->spans ? run->spans->len : 0; i > 0; i--) {
    const kx_style_span *sp = &g_array_index(run->spans, kx_style_span, i - 1);
    if (sp->start >= text_len) continue;
    size_t end = sp->len > text_len - sp->start ? text_len : sp->start + sp->len;
    insert_span_paint(list, sp, s, sp->start, end);
  }
  insert_search_hits(list, pp, run, text, text_len);
}

struct shown_piece {
  PangoLayout *layout;
  PangoAttrList *attrs;
  line_places *places;  // its own lines
  int lines;
  size_t from;  // where its text starts in the run's
};

// A run laid out in pieces (a long text): only the pieces that reach the
// clip are laid out and drawn, each at the top of its lines, with the
// painting attributes of its bytes; shadows first under every piece's text.
static void paint_run_pieces(cairo_t *cr, paint_pass *pp, kx_box *run, const kx_style *s,
                             double r, double g, double b, double a) {
  const char *text = run->text;
  size_t text_len = strlen(text);
  PangoAttrList *paint = pango_attr_list_new();
  insert_run_paint(paint, pp, run, s, text, text_len);
  const kx_style *first_line = s ? s->pseudo[KX_STYLE_SUB_FIRST_LINE] : NULL;
  int first_run = run->parent && run->parent->first_child == run;

  double indent = kx_text_indent_px(pp->env, s, run->w);
  double ox = px_bound(run->x - (indent < 0 ? -indent : 0));
  double oy = px_bound(run->y);
  double cx0, cy0, cx1, cy1;
  cairo_clip_extents(cr, &cx0, &cy0, &cx1, &cy1);
  double over = text_overhang(s);

  std::vector<shown_piece> shown;
  int n = kx_inline_piece_count(run);
  for (int i = 0; i < n; i++) {
    size_t from = 0, to = 0;
    double y = 0, h = 0;
    int lines = 0;
    kx_inline_piece_range(run, i, &from, &to, &y, &h, &lines);
    if (oy + y + h + over < cy0 || oy + y - over > cy1) continue;
    PangoLayout *layout = kx_paint_build_inline_piece(pp->env, cr, run, i);
    if (!layout) continue;
    PangoAttrList *measured = pango_layout_get_attributes(layout);
    PangoAttrList *attrs = measured ? pango_attr_list_copy(measured) : pango_attr_list_new();
    // The painting attributes of every byte of the layout's text: those
    // past `to` shape the lines after the piece's own, never drawn here.
    insert_slice(attrs, paint, from, from + strlen(pango_layout_get_text(layout)));
    if (i == 0 && first_line && first_run) {
      PangoLayoutLine *line = pango_layout_get_line_readonly(layout, 0);
      if (line && line->length > 0)
        apply_first_line_attrs(pp->env, attrs, first_line, (size_t)line->start_index,
                               (size_t)line->start_index + (size_t)line->length);
    }
    pango_layout_set_attributes(layout, attrs);
    int count = 0;
    kx_run_line *placed = kx_inline_piece_lines(pp->env, run, i, layout, &count);
    shown.push_back(shown_piece{layout, attrs, new line_places(placed, count), count, from});
  }
  for (const shown_piece &p : shown)
    paint_text_shadows(cr, p.layout, p.attrs, s, ox, oy, p.lines, 0, p.places);
  for (size_t k = 0; k < shown.size(); k++) {
    const shown_piece &p = shown[k];
    paint_span_backgrounds(cr, p.layout, run, p.from, ox, oy, *p.places, p.lines);
    show_layout_at(cr, p.layout, ox, oy, r, g, b, a, p.lines, 0, p.places);
    pango_attr_list_unref(p.attrs);
    g_object_unref(p.layout);
    delete p.places;
  }
  pango_attr_list_unref(paint);
}

int paint_run_keeps_shaping(const kx_box *run, const kx_style *s) {
  if (!run || !run->text) return 0;
  // A rise splits Pango's items, so raised and lowered text shapes apart.
  for (guint i = 0; run->spans && i < run->spans->len; i++) {
    int32_t k = g_array_index(run->spans, kx_style_span, i).kind;
    if (k == KX_SPAN_SUPER || k == KX_SPAN_SUB) return 0;
  }
  // The ::first-line style may change the first line's font.
  const kx_style *first_line = s ? s->pseudo[KX_STYLE_SUB_FIRST_LINE] : NULL;
  if (first_line && run->parent && run->parent->first_child == run) return 0;
  return 1;
}

static gboolean count_attr(PangoAttribute *, gpointer count) {
  (*(int *)count)++;
  return FALSE;
}

// A line of a shared layout whose glyph runs stand in for its own while it
// is drawn.
struct dressed_line {
  PangoLayoutLine *line;
  GSList *own_runs;
};

// Puts the attributes `attrs` (none of which itemizes or shapes: colours,
// backgrounds, decorations) on copies of the laid-out layout's glyph runs,
// split where they start and end, and gives each line the copies in place
// of its runs. Pango applies such attributes to the runs it shaped in just
// this way, after shaping, so the layout draws as if laid out with them,
// without being laid out again. undress_layout puts the runs back.
static std::vector<dressed_line> dress_layout(PangoLayout *layout, PangoAttrList *attrs) {
  std::vector<dressed_line> dressed;
  int count = 0;
  PangoAttrList *none = pango_attr_list_filter(attrs, count_attr, &count);
  if (none) pango_attr_list_unref(none);
  if (count == 0) return dressed;
  const char *text = pango_layout_get_text(layout);
  for (GSList *l = pango_layout_get_lines_readonly(layout); l; l = l->next) {
    PangoLayoutLine *line = (PangoLayoutLine *)l->data;
    GSList *split = NULL;
    for (GSList *rl = line->runs; rl; rl = rl->next) {
      PangoGlyphItem *copy = pango_glyph_item_copy((PangoGlyphItem *)rl->data);
      split = g_slist_concat(split, pango_glyph_item_apply_attrs(copy, text, attrs));
    }
    dressed.push_back(dressed_line{line, line->runs});
    line->runs = split;
  }
  return dressed;
}

static void undress_layout(std::vector<dressed_line> &dressed) {
  for (dressed_line &d : dressed) {
    g_slist_free_full(d.line->runs, (GDestroyNotify)pango_glyph_item_free);
    d.line->runs = d.own_runs;
  }
  dressed.clear();
}

struct kx_paint_memo {
  // Run -> its shaped layout (owned reference), and the text and width it
  // was found for.
  struct entry {
    PangoLayout *layout;
    const char *text;
    double w;
  };
  std::unordered_map<const kx_box *, entry> runs;
};

kx_paint_memo *kx_paint_memo_new(void) { return new kx_paint_memo(); }

void kx_paint_memo_free(kx_paint_memo *memo) {
  if (!memo) return;
  for (auto &r : memo->runs) g_object_unref(r.second.layout);
  delete memo;
}

// Returns owned: the run's shared shaped layout, found in the picture's
// memo when the run was painted before (in another strip).
static PangoLayout *shaped_layout_of(cairo_t *cr, paint_pass *pp, const kx_box *run) {
  kx_paint_memo *memo = pp->in.memo;
  if (memo) {
    auto found = memo->runs.find(run);
    if (found != memo->runs.end() && found->second.text == run->text && found->second.w == run->w)
      return (PangoLayout *)g_object_ref(found->second.layout);
  }
  PangoLayout *layout = kx_paint_shaped_inline_layout(pp->env, cr, run);
  if (memo && layout) {
    kx_paint_memo::entry &e = memo->runs[run];
    if (e.layout) g_object_unref(e.layout);
    e = {(PangoLayout *)g_object_ref(layout), run->text, run->w};
  }
  return layout;
}

// A run whose painting shapes nothing of its own: the run's shared shaped
// layout (kx_paint_shaped_inline_layout) is drawn with the painting
// attributes put on copies of its glyphs, in the order and at the places
// the run's own layout would be.
static void paint_shaped_run(cairo_t *cr, paint_pass *pp, kx_box *run, const kx_style *s,
                             double r, double g, double b, double a) {
  PangoLayout *layout = shaped_layout_of(cr, pp, run);
  if (!layout) return;
  const char *text = run->text;
  size_t text_len = strlen(text);
  double indent = kx_text_indent_px(pp->env, s, run->w);
  double ox = px_bound(run->x - (indent < 0 ? -indent : 0));
  double oy = px_bound(run->y);
  line_places places(pp->env, run, layout);
  PangoAttrList *paint = pango_attr_list_new();
  insert_run_paint(paint, pp, run, s, text, text_len);

  paint_control_fields(pp->env, cr, run, s, layout, ox, oy + places.first());
  const kx_css_value *shadows = s ? s->values[KX_PROP_TEXT_SHADOW] : NULL;
  if (shadows && shadows->kind == KX_CSS_SHADOWS && shadows->shadows.count > 0) {
    PangoAttrList *plain = attrs_without_colours(paint);
    std::vector<dressed_line> dressed = dress_layout(layout, plain);
    show_shadow_copies(cr, layout, shadows, ox, oy, -1, 0, &places);
    undress_layout(dressed);
    pango_attr_list_unref(plain);
  }
  paint_span_backgrounds(cr, layout, run, 0, ox, oy, places);
  std::vector<dressed_line> dressed = dress_layout(layout, paint);
  show_layout_at(cr, layout, ox, oy, r, g, b, a, -1, 0, &places);
  undress_layout(dressed);
  paint_over_text(cr, pp, layout, run, s, text_len, ox, places);

  pango_attr_list_unref(paint);
  g_object_unref(layout);
}

void paint_inline_run(cairo_t *cr, paint_pass *pp, kx_box *run) {
  if (!cr || !run || !run->text || !run->text[0] || cairo_status(cr) != CAIRO_STATUS_SUCCESS)
    return;
  const char *text = run->text;
  size_t text_len = strlen(text);
  const kx_box *owner;
  const kx_style *s = run_style(run, &owner);

  // The text colour: animated, else computed, else near-black. Runs have
  // no node of their own; the animation runs on the element whose style
  // the run paints with.
  double r = 0.07, g = 0.07, b = 0.07, a = 1;
  const kx_node *node = run->node ? run->node : owner ? owner->node : NULL;
  kx_css_rgba animated;
  if (pp->in.anim && node && kx_anim_get_color(pp->in.anim, node, KX_ANIM_COLOR, &animated))
    r = animated.r / 255.0, g = animated.g / 255.0, b = animated.b / 255.0, a = animated.a / 255.0;
  else if (s)
    rgba_of(s->values[KX_PROP_COLOR], &r, &g, &b, &a);

  if (kx_inline_piece_count(run) > 0) {
    paint_run_pieces(cr, pp, run, s, r, g, b, a);
    return;
  }
  if (paint_run_keeps_shaping(run, s)) {
    paint_shaped_run(cr, pp, run, s, r, g, b, a);
    return;
  }

  // Font, width, wrapping, positive indent, ellipsis, line clamp, text,
  // language, direction, atomic shapes, the measuring spans, spacing and
  // alignment: the layout exactly as layout measured the run.
  PangoLayout *layout = kx_paint_build_inline_layout(pp->env, cr, run);
  if (!layout) return;
  double indent = kx_text_indent_px(pp->env, s, run->w);

  PangoAttrList *measured = pango_layout_get_attributes(layout);
  PangoAttrList *attrs = measured ? pango_attr_list_copy(measured) : pango_attr_list_new();
  insert_run_paint(attrs, pp, run, s, text, text_len);
  const kx_style *first_line = s ? s->pseudo[KX_STYLE_SUB_FIRST_LINE] : NULL;
  if (first_line && run->parent && run->parent->first_child == run) {
    PangoLayoutLine *line = pango_layout_get_line_readonly(layout, 0);
    if (line && line->length > 0)
      apply_first_line_attrs(pp->env, attrs, first_line, (size_t)line->start_index,
                             (size_t)line->start_index + (size_t)line->length);
  }
  pango_layout_set_attributes(layout, attrs);

  double ox = px_bound(run->x - (indent < 0 ? -indent : 0));
  double oy = px_bound(run->y);
  line_places places(pp->env, run, layout);

  paint_control_fields(pp->env, cr, run, s, layout, ox, oy + places.first());
  paint_text_shadows(cr, layout, attrs, s, ox, oy, -1, 0, &places);
  paint_span_backgrounds(cr, layout, run, 0, ox, oy, places);
  show_layout_at(cr, layout, ox, oy, r, g, b, a, -1, 0, &places);
  paint_over_text(cr, pp, layout, run, s, text_len, ox, places);

  pango_attr_list_unref(attrs);
  g_object_unref(layout);
}
