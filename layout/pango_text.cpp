// Pango text setup shared by measuring, painting, selection and hit testing:
// fonts and tab stops from a style, wrap mode, language and base direction,
// spacing, placeholder shapes of atomic inline boxes, alignment, the run
// layout as painting sees it, point-to-offset mapping and the installed-font
// check of the style engine.
//
// Every px length goes through pango_units_from_px, so no NaN, infinity or
// value beyond Pango's 32-bit units reaches Pango.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "layout/internal.h"

// Largest font size handed to Pango, in px. FreeType and cairo misbehave on
// glyphs far larger than any screen.
#define FONT_MAX_PX 10000.0

int pango_units_from_px(double px) {
  if (isnan(px)) return 0;
  if (px > KX_LAYOUT_MAX_PX) px = KX_LAYOUT_MAX_PX;
  if (px < -KX_LAYOUT_MAX_PX) px = -KX_LAYOUT_MAX_PX;
  return (int)(px * PANGO_SCALE);  // truncates toward zero
}

// A font size that Pango accepts: finite, not negative, not absurdly large.
static int font_size_units(double px) {
  if (isnan(px) || px < 0) px = 0;
  if (px > FONT_MAX_PX) px = FONT_MAX_PX;
  return pango_units_from_px(px);
}

static double style_font_px(const kx_style *style) {
  return style ? kx_css_length_or(style->values[KX_PROP_FONT_SIZE], 16) : 16;
}

// A px length of the slot, else 0 (other units do not count).
static double px_length_or_zero(const kx_css_value *v) {
  if (!v || v->kind != KX_CSS_LENGTH || v->length.unit != KX_UNIT_PX) return 0;
  return isfinite(v->length.number) ? v->length.number : 0;
}

int pango_weight_from_css(int weight) {
  if (weight <= 100) return 100;
  if (weight > 900) return weight;
  return (weight + 99) / 100 * 100;
}

// The width of one space in px with the layout's current font.
static double space_width_px(PangoLayout *layout) {
  PangoLayout *probe = pango_layout_new(pango_layout_get_context(layout));
  pango_layout_set_font_description(probe, pango_layout_get_font_description(layout));
  pango_layout_set_text(probe, " ", 1);
  int w = 0;
  pango_layout_get_size(probe, &w, NULL);
  g_object_unref(probe);
  return w / (double)PANGO_SCALE;
}

static void apply_tab_stops(PangoLayout *layout, const kx_style *style) {
  const kx_css_value *v = style->values[KX_PROP_TAB_SIZE];
  if (!v || v->kind != KX_CSS_LENGTH || !(v->length.number > 0)) return;
  double width = v->length.number;
  if (v->length.unit == KX_UNIT_NUMBER) width *= space_width_px(layout);
  if (!(width > 0) || !isfinite(width)) return;
  PangoTabArray *tabs = pango_tab_array_new(32, TRUE);
  for (int k = 0; k < 32; k++) {
    double pos = width * (k + 1) + 0.5;
    // Pango turns pixel positions into units itself; keep them in range.
    if (pos > KX_LAYOUT_MAX_PX) pos = KX_LAYOUT_MAX_PX;
    pango_tab_array_set_tab(tabs, k, PANGO_TAB_LEFT, (int)pos);
  }
  pango_layout_set_tabs(layout, tabs);
  pango_tab_array_free(tabs);
}

// OPTIMIZATION: the runs of a page name a few family lists, and mapping a
// list to Pango's family asks the installed fonts about its names each
// time (a list that rests on them is not kept by the style library).
// During a pass of kx_layout_build, when styles and fonts hold still, the
// answers are kept by the list's address in a small table under the
// pass's serial, which no other pass has, and the font sources they were
// read under; outside one (pass NULL or not
// whole) each list is mapped afresh. The answer stays valid until the next
// call; *owned is set to an answer made for the caller to free (NULL when
// the table keeps it).
static const char *pass_family_for_pango(layout_pass *pass, const kx_style_env *env,
                                         const char *list, char **owned) {
  *owned = NULL;
  uint64_t serial = pass && pass->whole ? text_memo_pass_serial(pass) : 0;
  if (!serial || !list) return *owned = kx_css_font_family_for_pango(env, list);
  struct slot {
    uint64_t pass;
    const char *list;
    guint sources;
    std::string family;
  };
  thread_local slot slots[32];
  slot &at = slots[((uintptr_t)list >> 3) % 32];
  guint sources = kx_css_font_sources_generation();
  if (at.pass != serial || at.list != list || at.sources != sources) {
    char *mapped = kx_css_font_family_for_pango(env, list);
    at.family = mapped ? mapped : "";
    at.pass = mapped ? serial : 0;
    at.list = list;
    at.sources = sources;
    if (!mapped) return NULL;
    g_free(mapped);
  }
  return at.family.c_str();
}

static PangoFontDescription *font_description_in(layout_pass *pass, const kx_style_env *env,
                                                 const kx_style *style) {
  PangoFontDescription *fd = pango_font_description_new();
  if (!style) {
    pango_font_description_set_family(fd, "sans-serif");
    pango_font_description_set_absolute_size(fd, 16.0 * PANGO_SCALE);
    return fd;
  }
  const char *list = kx_style_keyword(style, KX_PROP_FONT_FAMILY);
  char *owned = NULL;
  const char *family = pass_family_for_pango(pass, env, list ? list : "sans-serif", &owned);
  pango_font_description_set_family(fd, family);
  g_free(owned);
  pango_font_description_set_absolute_size(fd, font_size_units(style_font_px(style)));
  int weight = kx_css_font_weight_number(style->values[KX_PROP_FONT_WEIGHT], -1);
  if (weight >= 1) pango_font_description_set_weight(fd, (PangoWeight)pango_weight_from_css(weight));
  kx_keyword_id fs = kx_style_keyword_id(style, KX_PROP_FONT_STYLE);
  if (fs == KX_KW_ITALIC) pango_font_description_set_style(fd, PANGO_STYLE_ITALIC);
  if (fs == KX_KW_OBLIQUE) pango_font_description_set_style(fd, PANGO_STYLE_OBLIQUE);
  return fd;
}

PangoFontDescription *inline_font_description(const kx_style_env *env, const kx_style *style) {
  return font_description_in(NULL, env, style);
}

// kx_paint_apply_inline_font within the pass `pass`.
static void apply_inline_font_in(layout_pass *pass, const kx_style_env *env, PangoLayout *layout,
                                 const kx_style *style) {
  if (!layout) return;
  PangoFontDescription *fd = font_description_in(pass, env, style);
  pango_layout_set_font_description(layout, fd);
  pango_font_description_free(fd);
  if (style) apply_tab_stops(layout, style);
}

void kx_paint_apply_inline_font(const kx_style_env *env, PangoLayout *layout,
                                const kx_style *style) {
  apply_inline_font_in(NULL, env, layout, style);
}

int kx_paint_wrap_mode_for(const kx_style *style) {
  kx_keyword_id wb = kx_style_keyword_id(style, KX_PROP_WORD_BREAK);
  if (wb == KX_KW_BREAK_ALL) return PANGO_WRAP_CHAR;
  if (wb == KX_KW_KEEP_ALL) return PANGO_WRAP_WORD;
  kx_keyword_id ow = kx_style_keyword_id(style, KX_PROP_OVERFLOW_WRAP);
  if (ow == KX_KW_BREAK_WORD || ow == KX_KW_ANYWHERE)
    return PANGO_WRAP_WORD_CHAR;
  return PANGO_WRAP_WORD;
}

// The CSS direction of a style: 1 right-to-left, 0 nothing decided.
static int css_rtl(const kx_style *style) {
  return kx_style_keyword_id(style, KX_PROP_DIRECTION) == KX_KW_RTL;
}

// OPTIMIZATION: every run measured asks for the language and direction of
// its ancestors, which walks up to the root. During a layout pass (when
// attributes cannot change) the nearest lang and dir attributes of each
// element met are kept in a small direct-mapped table in the pass record,
// so that a walk stops at the first element already known.
namespace {

struct i18n_slot {
  const kx_node *node;
  const char *lang, *dir;
};

}  // namespace

struct i18n_pass_state {
  i18n_slot slots[256];
};

void run_i18n_pass_end(layout_pass *pass) {
  delete pass->i18n;
  pass->i18n = NULL;
}

namespace {

size_t i18n_slot_of(const kx_node *n) {
  return (size_t)((((uintptr_t)n >> 4) * 0x9E3779B97F4A7C15ull) >> 56);
}

// The non-empty lang and dir attributes nearest to `node` (itself
// included), NULL where there is none.
void nearest_i18n_attrs(layout_pass *pass, const kx_node *node, const char **lang,
                        const char **dir) {
  // Only a pass with a text memo keeps anything (see text_memo_pass_begin).
  i18n_slot *slots = NULL;
  if (text_memo_pass_serial(pass)) {
    if (!pass->i18n) pass->i18n = new i18n_pass_state();
    slots = pass->i18n->slots;
  }
  enum { kPath = 256 };
  const kx_node *path[kPath];
  int depth = 0;
  const char *l = NULL, *d = NULL;
  for (const kx_node *n = node; n; n = n->parent) {
    if (n->kind != KX_NODE_ELEMENT) continue;
    if (slots) {
      const i18n_slot &s = slots[i18n_slot_of(n)];
      if (s.node == n) {
        l = s.lang;
        d = s.dir;
        break;
      }
    }
    if (depth == kPath) {
      // Deeper than the path holds: the plain walk, nothing kept.
      depth = 0;
      l = d = NULL;
      for (const kx_node *m = node; m && (!l || !d); m = m->parent) {
        if (m->kind != KX_NODE_ELEMENT) continue;
        const char *v;
        if (!l && (v = kx_element_get_attr(m, "lang")) && *v) l = v;
        if (!d && (v = kx_element_get_attr(m, "dir")) && *v) d = v;
      }
      break;
    }
    path[depth++] = n;
  }
  // Down the path: an element's own attribute, else the one above it.
  for (int i = depth - 1; i >= 0; i--) {
    const char *v = kx_element_get_attr(path[i], "lang");
    if (v && *v) l = v;
    v = kx_element_get_attr(path[i], "dir");
    if (v && *v) d = v;
    if (slots) slots[i18n_slot_of(path[i])] = i18n_slot{path[i], l, d};
  }
  *lang = l;
  *dir = d;
}

}  // namespace

void run_i18n_of(layout_pass *pass, const kx_box *run, const char **lang, int *dir) {
  const kx_node *node = NULL;
  const kx_style *style = NULL;
  for (const kx_box *b = run; b && (!node || !style); b = b->parent) {
    if (!node) node = b->node;
    if (!style) style = b->style;
  }
  const char *d = NULL;
  nearest_i18n_attrs(pass, node, lang, &d);
  if (d && g_ascii_strcasecmp(d, "rtl") == 0)
    *dir = 2;
  else if (d && g_ascii_strcasecmp(d, "ltr") == 0)
    *dir = 1;
  else
    *dir = css_rtl(style) ? 2 : 0;
}

// Where the run's attributes go: a Pango list (each inserted in its place
// by start), else the end of an array that the caller sorts.
namespace {

struct attr_sink {
  PangoAttrList *list;
  GPtrArray *array;
};

void sink_add(const attr_sink &sink, PangoAttribute *a) {
  if (sink.list)
    pango_attr_list_insert(sink.list, a);
  else
    g_ptr_array_add(sink.array, a);
}

// The i18n attributes of the run into `sink` (NULL list and array: none),
// setting the layout's base direction.
void run_i18n_into(layout_pass *pass, PangoLayout *layout, const attr_sink &sink,
                   const kx_box *run) {
  int attrs = sink.list || sink.array;
  if (attrs) sink_add(sink, pango_attr_insert_hyphens_new(FALSE));
  const char *lang = NULL;
  int dir = 0;  // 1 left-to-right, 2 right-to-left, 0 undecided
  run_i18n_of(pass, run, &lang, &dir);
  if (attrs && lang) sink_add(sink, pango_attr_language_new(pango_language_from_string(lang)));
  if (!dir || !layout) return;
  pango_layout_set_auto_dir(layout, FALSE);
  pango_context_set_base_dir(pango_layout_get_context(layout),
                             dir == 2 ? PANGO_DIRECTION_RTL : PANGO_DIRECTION_LTR);
  pango_layout_context_changed(layout);
}

}  // namespace

void kx_paint_apply_i18n(const kx_style_env *env, PangoLayout *layout, PangoAttrList *attrs,
                         const kx_box *run) {
  layout_pass pass = {};
  layout_pass_outside(env, &pass);
  inline_apply_i18n(&pass, layout, attrs, run);
  layout_pass_free_parts(&pass);
}

void inline_apply_i18n(layout_pass *pass, PangoLayout *layout, PangoAttrList *attrs,
                       const kx_box *run) {
  run_i18n_into(pass, layout, attr_sink{attrs, NULL}, run);
}

static void spacing_into(const attr_sink &sink, const kx_style *style, const char *text) {
  double ls = px_length_or_zero(style->values[KX_PROP_LETTER_SPACING]);
  double ws = px_length_or_zero(style->values[KX_PROP_WORD_SPACING]);
  if (ls != 0) sink_add(sink, pango_attr_letter_spacing_new(pango_units_from_px(ls)));
  if (ws == 0 || !text) return;
  int units = pango_units_from_px(ls + ws);
  for (const char *p = text; *p; p++) {
    if (*p != ' ') continue;
    PangoAttribute *a = pango_attr_letter_spacing_new(units);
    a->start_index = (guint)(p - text);
    a->end_index = a->start_index + 1;
    sink_add(sink, a);
  }
}

void apply_inline_spacing(PangoAttrList *attrs, const kx_style *style, const char *text) {
  if (!attrs || !style) return;
  spacing_into(attr_sink{attrs, NULL}, style, text);
}

// The top of an atomic box's shape relative to the baseline, in px.
static double shape_top(kx_keyword_id valign, double h, double f) {
  if (!valign) return -h;
  if (valign == KX_KW_MIDDLE) return -(h / 2 + f / 4);
  if (valign == KX_KW_TOP || valign == KX_KW_TEXT_TOP) return -0.8 * f;
  if (valign == KX_KW_BOTTOM || valign == KX_KW_TEXT_BOTTOM) return 0.2 * f - h;
  if (valign == KX_KW_SUPER) return -h - 0.3 * f;
  if (valign == KX_KW_SUB) return -h + 0.2 * f;
  return -h;
}

static void atomic_shapes_into(const attr_sink &sink, const kx_box *run) {
  if (!run || !run->atomics) return;
  size_t text_len = run->text ? strlen(run->text) : 0;
  for (guint i = 0; i < run->atomics->len; i++) {
    const kx_atomic_inline *a = &g_array_index(run->atomics, kx_atomic_inline, i);
    const kx_box *b = a->box;
    // A placeholder must lie inside the text; an entry that does not is
    // skipped rather than shaping bytes that are not there.
    if (!b || a->offset > text_len || text_len - a->offset < 3) continue;
    double w = b->w + b->padding[KX_EDGE_RIGHT] + b->padding[KX_EDGE_LEFT] +
               b->border[KX_EDGE_RIGHT] + b->border[KX_EDGE_LEFT] + b->margin[KX_EDGE_RIGHT] +
               b->margin[KX_EDGE_LEFT];
    double h = b->h + b->padding[KX_EDGE_TOP] + b->padding[KX_EDGE_BOTTOM] +
               b->border[KX_EDGE_TOP] + b->border[KX_EDGE_BOTTOM] + b->margin[KX_EDGE_TOP] +
               b->margin[KX_EDGE_BOTTOM];
    if (!(w > 0)) w = 0;
    if (!(h > 0)) h = 0;
    double f = style_font_px(b->style);
    kx_keyword_id valign = kx_style_keyword_id(b->style, KX_PROP_VERTICAL_ALIGN);
    double top = shape_top(valign, h, f);
    PangoRectangle r = {0, pango_units_from_px(top), pango_units_from_px(w), pango_units_from_px(h)};
    // A box aligned to its line's top or bottom says so in its shape's
    // data: the line's box, not the shape's place, decides where it lies.
    int line_align = valign == KX_KW_TOP ? KX_SHAPE_ALIGN_TOP
                     : valign == KX_KW_BOTTOM ? KX_SHAPE_ALIGN_BOTTOM
                                              : 0;
    PangoAttribute *attr =
        pango_attr_shape_new_with_data(&r, &r, GINT_TO_POINTER(line_align), NULL, NULL);
    attr->start_index = (guint)a->offset;
    attr->end_index = (guint)a->offset + 3;
    sink_add(sink, attr);
  }
}

void kx_inline_apply_atomic_shapes(PangoAttrList *attrs, const kx_box *run) {
  if (attrs) atomic_shapes_into(attr_sink{attrs, NULL}, run);
}

void apply_text_align(PangoLayout *layout, const kx_style *style) {
  if (!layout) return;
  int rtl = pango_context_get_base_dir(pango_layout_get_context(layout)) == PANGO_DIRECTION_RTL;
  kx_keyword_id ta = kx_style_keyword_id(style, KX_PROP_TEXT_ALIGN);
  PangoAlignment align = PANGO_ALIGN_LEFT;
  int justify = 0;
  if (ta == KX_KW_CENTER)
    align = PANGO_ALIGN_CENTER;
  else if (ta == KX_KW_RIGHT)
    align = PANGO_ALIGN_RIGHT;
  else if (ta == KX_KW_END)
    align = rtl ? PANGO_ALIGN_LEFT : PANGO_ALIGN_RIGHT;
  else if (rtl && (!ta || ta == KX_KW_START))
    align = PANGO_ALIGN_RIGHT;
  else if (ta == KX_KW_JUSTIFY)
    justify = 1;
  pango_layout_set_alignment(layout, align);
  pango_layout_set_justify(layout, justify);
}

static const kx_style *ancestor_style(const kx_box *run) {
  for (const kx_box *b = run ? run->parent : NULL; b; b = b->parent)
    if (b->style) return b->style;
  return NULL;
}

// The line height of a piece of text: `px` px (at least one Pango unit,
// as 0 would mean none), or the font's own height for normal (px < 0).
static PangoAttribute *line_height_attr(double px) {
  int units = px < 0 ? 0 : std::max(1, pango_units_from_px(px));
  return pango_attr_line_height_new_absolute(units);
}

static PangoAttribute *span_attr(layout_pass *pass, const kx_style_span *s) {
  switch (s->kind) {
    case KX_SPAN_BOLD:
      return pango_attr_weight_new(PANGO_WEIGHT_BOLD);
    case KX_SPAN_ITALIC:
      return pango_attr_style_new(PANGO_STYLE_ITALIC);
    case KX_SPAN_MONO:
      return pango_attr_family_new("monospace");
    case KX_SPAN_SIZE:
      return pango_attr_size_new_absolute(font_size_units(s->value));
    case KX_SPAN_WEIGHT:
      return pango_attr_weight_new((PangoWeight)pango_weight_from_css(s->weight));
    case KX_SPAN_FAMILY: {
      if (!s->family) return NULL;
      char *owned = NULL;
      const char *f = pass_family_for_pango(pass, pass->env, s->family, &owned);
      PangoAttribute *a = pango_attr_family_new(f);
      g_free(owned);
      return a;
    }
    case KX_SPAN_SUPER:
    case KX_SPAN_SUB:
      return pango_attr_scale_new(0.75);
    case KX_SPAN_SMALL_CAPS:
      return pango_attr_variant_new(PANGO_VARIANT_SMALL_CAPS);
    case KX_SPAN_NOWRAP:
      return pango_attr_allow_breaks_new(FALSE);
    case KX_SPAN_LINE_HEIGHT:
      return line_height_attr(s->value);
    default:
      return NULL;
  }
}

static bool attr_start_less(const PangoAttribute *a, const PangoAttribute *b) {
  return a->start_index < b->start_index;
}

GPtrArray *inline_run_attrs_sorted(layout_pass *pass, PangoLayout *layout, const kx_box *run,
                                   const kx_style *style) {
  GPtrArray *out = g_ptr_array_new_with_free_func((GDestroyNotify)pango_attribute_destroy);
  if (!run) return out;
  // OPTIMIZATION: every attribute goes straight into the array, without a
  // Pango list to copy it out of. The sort below orders them by start and
  // keeps the order they came in among those starting at the same byte, as
  // inserting into a list would.
  attr_sink sink = {NULL, out};
  run_i18n_into(pass, layout, sink, run);
  atomic_shapes_into(sink, run);
  size_t text_len = run->text ? strlen(run->text) : 0;
  // The line height of the run's style over all its text, under the spans
  // of the elements that set their own.
  double lh = style_line_height_px(style, style_font_px(style));
  if (style && lh >= 0) {
    PangoAttribute *a = line_height_attr(lh);
    a->start_index = 0;
    a->end_index = PANGO_ATTR_INDEX_TO_TEXT_END;
    g_ptr_array_add(out, a);
  }
  // The spans go in last first, so that of two spans starting at the same
  // byte the earlier one comes later in the list and wins.
  for (guint i = run->spans ? run->spans->len : 0; i > 0; i--) {
    const kx_style_span *s = &g_array_index(run->spans, kx_style_span, i - 1);
    if (s->start >= text_len) continue;
    PangoAttribute *a = span_attr(pass, s);
    if (!a) continue;
    size_t end = s->len > text_len - s->start ? text_len : s->start + s->len;
    a->start_index = (guint)s->start;
    a->end_index = (guint)end;
    g_ptr_array_add(out, a);
  }
  // An atomic box's line box is its margin box, whatever line height is
  // around it (none: no line height to undo).
  int any_line_height = style && lh >= 0;
  for (guint i = 0; run->spans && i < run->spans->len && !any_line_height; i++)
    any_line_height = g_array_index(run->spans, kx_style_span, i).kind == KX_SPAN_LINE_HEIGHT;
  for (guint i = 0; any_line_height && run->atomics && i < run->atomics->len; i++) {
    size_t at = g_array_index(run->atomics, kx_atomic_inline, i).offset;
    if (at > text_len || text_len - at < 3) continue;
    PangoAttribute *a = pango_attr_line_height_new_absolute(0);
    a->start_index = (guint)at;
    a->end_index = (guint)at + 3;
    g_ptr_array_add(out, a);
  }
  if (style) spacing_into(sink, style, run->text);
  // A Pango list keeps its attributes ordered by start, each placed after
  // those that start at the same byte: a stable sort of the sequence above
  // gives that order at once, where inserting one by one would move the
  // whole list for every span.
  PangoAttribute **first = (PangoAttribute **)out->pdata;
  std::stable_sort(first, first + out->len, attr_start_less);
  return out;
}

PangoAttrList *inline_run_attr_list(layout_pass *pass, PangoLayout *layout, const kx_box *run,
                                    const kx_style *style) {
  GPtrArray *sorted = inline_run_attrs_sorted(pass, layout, run, style);
  PangoAttrList *attrs = pango_attr_list_new();
  for (guint i = 0; i < sorted->len; i++) {
    pango_attr_list_insert(attrs, (PangoAttribute *)sorted->pdata[i]);
  }
  // The list took every attribute.
  g_ptr_array_set_free_func(sorted, NULL);
  g_ptr_array_free(sorted, TRUE);
  return attrs;
}

void inline_layout_setup(layout_pass *pass, PangoLayout *layout, const kx_box *run,
                         const kx_style *style, double width) {
  if (!layout || !run || !run->text) return;
  apply_inline_font_in(pass, pass->env, layout, style);
  kx_keyword_id ws = kx_style_keyword_id(style, KX_PROP_WHITE_SPACE);
  kx_keyword_id to = kx_style_keyword_id(style, KX_PROP_TEXT_OVERFLOW);
  int ellipsis = to == KX_KW_ELLIPSIS;
  int nowrap = ws == KX_KW_NOWRAP || ws == KX_KW_PRE;
  pango_layout_set_width(layout, !nowrap || ellipsis ? pango_units_from_px(width) : -1);
  pango_layout_set_wrap(layout, (PangoWrapMode)kx_paint_wrap_mode_for(style));
  double indent = text_indent_px(pass, style, width);
  if (indent > 0) pango_layout_set_indent(layout, pango_units_from_px(indent));
  if (ellipsis) pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  const kx_css_value *clamp = style ? style->values[KX_PROP_WEBKIT_LINE_CLAMP] : NULL;
  if (clamp && clamp->kind == KX_CSS_LENGTH && clamp->length.number >= 1) {
    double lines = clamp->length.number > 1e6 ? 1e6 : clamp->length.number;
    pango_layout_set_height(layout, -(int)lines);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  }
  pango_layout_set_text(layout, run->text, -1);
  PangoAttrList *attrs = inline_run_attr_list(pass, layout, run, style);
  pango_layout_set_attributes(layout, attrs);
  pango_attr_list_unref(attrs);
  apply_text_align(layout, style);
}

// Appends `v` to the key as its bytes.
template <typename T>
static void key_put(std::string *key, const T &v) {
  key->append((const char *)&v, sizeof v);
}

void inline_style_key(layout_pass *pass, const kx_style *style, double width, std::string *key) {
  key_put(key, (uint8_t)(style != NULL));
  if (!style) return;
  // kx_paint_apply_inline_font and apply_tab_stops.
  const char *list = kx_style_keyword(style, KX_PROP_FONT_FAMILY);
  char *owned = NULL;
  text_memo_key_put_string(
      key, pass_family_for_pango(pass, pass->env, list ? list : "sans-serif", &owned));
  g_free(owned);
  key_put(key, style_font_px(style));
  key_put(key, kx_css_font_weight_number(style->values[KX_PROP_FONT_WEIGHT], -1));
  key_put(key, kx_style_keyword_id(style, KX_PROP_FONT_STYLE));
  const kx_css_value *tab = style->values[KX_PROP_TAB_SIZE];
  int tab_length = tab && tab->kind == KX_CSS_LENGTH;
  key_put(key, (uint8_t)tab_length);
  if (tab_length) {
    key_put(key, tab->length.number);
    key_put(key, tab->length.unit);
  }
  // inline_layout_setup and measure_layout: width and wrapping, indent,
  // ellipsis, line clamp, the spacing of spacing_into, the alignment.
  key_put(key, kx_style_keyword_id(style, KX_PROP_WHITE_SPACE));
  key_put(key, kx_style_keyword_id(style, KX_PROP_TEXT_OVERFLOW));
  key_put(key, kx_style_keyword_id(style, KX_PROP_WORD_BREAK));
  key_put(key, kx_style_keyword_id(style, KX_PROP_OVERFLOW_WRAP));
  key_put(key, kx_style_keyword_id(style, KX_PROP_TEXT_ALIGN));
  key_put(key, text_indent_px(pass, style, width));
  const kx_css_value *clamp = style->values[KX_PROP_WEBKIT_LINE_CLAMP];
  int clamp_length = clamp && clamp->kind == KX_CSS_LENGTH;
  key_put(key, clamp_length ? clamp->length.number : 0.0);
  key_put(key, px_length_or_zero(style->values[KX_PROP_LETTER_SPACING]));
  key_put(key, px_length_or_zero(style->values[KX_PROP_WORD_SPACING]));
  // The line height over the text (inline_run_attrs_sorted) and its strut.
  key_put(key, style_line_height_px(style, style_font_px(style)));
}

void inline_span_family_key(layout_pass *pass, const char *family, std::string *key) {
  char *owned = NULL;
  text_memo_key_put_string(key, family ? pass_family_for_pango(pass, pass->env, family, &owned)
                                       : NULL);
  g_free(owned);
}

PangoLayout *inline_layout_build(layout_pass *pass, cairo_t *cr, const kx_box *run) {
  if (!cr || !run || !run->text || !run->text[0]) return NULL;
  PangoLayout *layout = pango_cairo_create_layout(cr);
  inline_layout_setup(pass, layout, run, ancestor_style(run), run->w);
  return layout;
}

PangoLayout *kx_paint_build_inline_layout(const kx_style_env *env, cairo_t *cr, const kx_box *run) {
  layout_pass pass = {};
  layout_pass_outside(env, &pass);
  PangoLayout *layout = inline_layout_build(&pass, cr, run);
  layout_pass_free_parts(&pass);
  return layout;
}

// A hash of the font options text drawn on `cr` is shaped under: its
// target surface's, with the context's own over them (as pango-cairo
// merges them).
uint64_t font_options_hash_of(cairo_t *cr) {
  cairo_font_options_t *o = cairo_font_options_create();
  cairo_surface_get_font_options(cairo_get_target(cr), o);
  cairo_font_options_t *own = cairo_font_options_create();
  cairo_get_font_options(cr, own);
  cairo_font_options_merge(o, own);
  uint64_t h = cairo_font_options_hash(o);
  cairo_font_options_destroy(own);
  cairo_font_options_destroy(o);
  return h;
}

static gboolean is_letter_spacing(PangoAttribute *a, gpointer found) {
  if (a->klass->type == PANGO_ATTR_LETTER_SPACING) *(int *)found = 1;
  return FALSE;
}

// The run's one unwrapped line as intrinsic sizing shaped it, kept in the
// text cache, when drawing it gives the pixels `fresh` (the run's layout at
// its width, not laid out) would: the line fits the width, is laid out
// left to right from the left edge, and nothing else of `fresh` (indent,
// ellipsis, a line limit, justification, letter spacing, a span splitting
// a character) could change it. Returns owned, or NULL.
static PangoLayout *unwrapped_line_of(PangoLayout *fresh, const kx_box *run, uint64_t options) {
  int width = pango_layout_get_width(fresh);
  if (width < 0 || pango_layout_get_alignment(fresh) != PANGO_ALIGN_LEFT ||
      pango_layout_get_justify(fresh) || pango_layout_get_indent(fresh) != 0 ||
      pango_layout_get_ellipsize(fresh) != PANGO_ELLIPSIZE_NONE ||
      pango_layout_get_height(fresh) != -1)
    return NULL;
  if (pango_context_get_base_dir(pango_layout_get_context(fresh)) != PANGO_DIRECTION_LTR)
    return NULL;
  int spaced = 0;
  PangoAttrList *attrs = pango_layout_get_attributes(fresh);
  if (attrs) {
    PangoAttrList *none = pango_attr_list_filter(attrs, is_letter_spacing, &spaced);
    if (none) pango_attr_list_unref(none);
  }
  if (spaced || !run_spans_on_char_boundaries(run)) return NULL;
  PangoWrapMode wrap = pango_layout_get_wrap(fresh);
  pango_layout_set_width(fresh, -1);
  pango_layout_set_wrap(fresh, PANGO_WRAP_WORD);
  PangoLayout *line = text_cache_shaped_find(fresh, options);
  pango_layout_set_width(fresh, width);
  pango_layout_set_wrap(fresh, wrap);
  if (!line) return NULL;
  PangoRectangle logical;
  pango_layout_get_extents(line, NULL, &logical);
  PangoLayoutLine *first = pango_layout_get_line_readonly(line, 0);
  if (pango_layout_get_line_count(line) != 1 || logical.width > width || logical.x != 0 || !first ||
      first->resolved_dir != PANGO_DIRECTION_LTR) {
    g_object_unref(line);
    return NULL;
  }
  return line;
}

PangoLayout *kx_paint_shaped_inline_layout(const kx_style_env *env, cairo_t *cr,
                                           const kx_box *run) {
  PangoLayout *fresh = kx_paint_build_inline_layout(env, cr, run);
  if (!fresh) return NULL;
  // A run of undecided direction is laid out left to right unless its text
  // says otherwise, whether its context's base direction is weak (as a new
  // context's is) or not (as layout's is): setting it as layout sets it
  // gives the run the key of the layout that layout kept for it.
  PangoContext *context = pango_layout_get_context(fresh);
  if (pango_context_get_base_dir(context) == PANGO_DIRECTION_WEAK_LTR)
    pango_context_set_base_dir(context, PANGO_DIRECTION_LTR);
  // OPTIMIZATION: a run painted in two picture strips, like runs, and the
  // next frame's runs draw the glyphs of the first layout made with their
  // key (text_cache_shaped) instead of shaping their text again.
  uint64_t options = font_options_hash_of(cr);
  PangoLayout *layout = text_cache_shaped_find(fresh, options);
  if (!layout) layout = unwrapped_line_of(fresh, run, options);
  if (!layout) layout = text_cache_shaped(fresh, options);
  g_object_unref(fresh);
  return layout;
}

static int run_has_boxed_control(const kx_box *run) {
  for (guint i = 0; run->spans && i < run->spans->len; i++) {
    int32_t k = g_array_index(run->spans, kx_style_span, i).kind;
    if (k == KX_SPAN_FIELD || k == KX_SPAN_FIELD_FOCUSED || k == KX_SPAN_BUTTON) return 1;
  }
  return 0;
}

// The absolute line height Pango gives a run of text (0: none), in
// *align the line alignment of an atomic box's shape (0: on the baseline),
// and in *shape (unless NULL) the run's shape (NULL: none).
static int run_line_height(const PangoLayoutRun *run, int *align,
                           const PangoAttrShape **shape = NULL) {
  int units = 0;
  *align = 0;
  if (shape) *shape = NULL;
  for (GSList *l = run->item->analysis.extra_attrs; l; l = l->next) {
    const PangoAttribute *a = (const PangoAttribute *)l->data;
    if (a->klass->type == PANGO_ATTR_ABSOLUTE_LINE_HEIGHT) {
      units = ((const PangoAttrInt *)a)->value;
    } else if (a->klass->type == PANGO_ATTR_SHAPE) {
      *align = GPOINTER_TO_INT(((const PangoAttrShape *)a)->data);
      if (shape) *shape = (const PangoAttrShape *)a;
    }
  }
  return units;
}

// The logical extents of a font's glyphs around the baseline (Pango
// units): every glyph a font has takes its font's ascent and descent as
// its logical extents (the empty glyph too, but not the box drawn for a
// character the font lacks). A few fonts a layout, looked for in order.
struct font_logical {
  PangoFont *font;
  int y, height;
};

static void font_logical_of(std::vector<font_logical> &known, PangoFont *font, int *y,
                            int *height) {
  for (const font_logical &f : known)
    if (f.font == font) {
      *y = f.y;
      *height = f.height;
      return;
    }
  PangoRectangle r = {0, 0, 0, 0};
  pango_font_get_glyph_extents(font, PANGO_GLYPH_EMPTY, NULL, &r);
  known.push_back({font, r.y, r.height});
  *y = r.y;
  *height = r.height;
}

// The logical extents of a run of a laid-out line (Pango units, y from the
// line's baseline, up negative), as pango_layout_iter_get_run_extents
// gives them, read from the run's font or its shape `shape` (NULL: none)
// without measuring its glyphs: its font's extents (none without glyphs),
// or its shape's, moved up by the run's baseline shift (a rise). Returns 0
// for a run that only Pango's measure places: one laid out on a centred
// baseline (vertical text), or holding a character its font lacks.
static int run_logical_extents(const PangoGlyphItem *run, const PangoAttrShape *shape,
                               std::vector<font_logical> &fonts, int *y, int *height) {
  if (run->item->analysis.flags & PANGO_ANALYSIS_FLAG_CENTERED_BASELINE) return 0;
  // OPTIMIZATION: the glyphs' ids or-ed together without a branch each.
  PangoGlyph all = 0;
  for (int i = 0; i < run->glyphs->num_glyphs; i++) all |= run->glyphs->glyphs[i].glyph;
  if (all & PANGO_GLYPH_UNKNOWN_FLAG) return 0;
  if (shape) {
    int chars = run->item->num_chars;
    *y = chars > 0 ? shape->logical_rect.y : 0;
    *height = chars > 0 ? shape->logical_rect.height : 0;
  } else if (run->glyphs->num_glyphs > 0 && run->item->analysis.font) {
    font_logical_of(fonts, run->item->analysis.font, y, height);
  } else {
    return run->glyphs->num_glyphs > 0 ? 0 : (*y = 0, *height = 0, 1);
  }
  *y -= run->y_offset;
  return 1;
}

// Adds to the line box `b` a run reaching `above` over the baseline, of
// logical height `height`, of line height `lh` (0: none) and line
// alignment `align`; `any` says whether a run on the baseline was added.
static void line_box_add_run(inline_line_box &b, int &any, int above, int height, int lh,
                             int align) {
  if (align == KX_SHAPE_ALIGN_TOP || align == KX_SHAPE_ALIGN_BOTTOM) {
    // Not on the baseline: only its height counts (line_extent). A line
    // of such boxes alone has no other box around its baseline.
    int &tallest = align == KX_SHAPE_ALIGN_TOP ? b.top_box : b.bottom_box;
    tallest = std::max(tallest, height);
    if (!any) b.ascent = b.descent = 0;
    return;
  }
  if (lh > 0) {
    above += leading_above(lh - height);
    height = lh;
  }
  if (!any) {
    b.ascent = above;
    b.descent = height - above;
    any = 1;
  } else {
    b.ascent = std::max(b.ascent, above);
    b.descent = std::max(b.descent, height - above);
  }
}

void inline_line_boxes(PangoLayout *layout, std::vector<inline_line_box> &out) {
  out.clear();
  if (!layout) return;
  // OPTIMIZATION: the runs' extents come from their fonts (and shapes);
  // asking Pango for each run's extents measures every glyph again, as
  // laying the layout out already did. A run only Pango can place is
  // measured by Pango.
  thread_local std::vector<font_logical> fonts;
  fonts.clear();
  PangoLayoutIter *it = pango_layout_get_iter(layout);
  PangoLayoutLine *current = NULL;
  int any = 0;
  do {
    PangoLayoutLine *line = pango_layout_iter_get_line_readonly(it);
    int baseline = pango_layout_iter_get_baseline(it);
    if (line != current) {
      current = line;
      any = 0;
      PangoRectangle r;
      pango_layout_iter_get_line_extents(it, NULL, &r);
      inline_line_box b;
      b.pango_top = r.y;
      b.pango_ascent = baseline - r.y;
      // Until a run says otherwise, the line's own extents.
      b.ascent = b.pango_ascent;
      b.descent = r.y + r.height - baseline;
      b.start = line->start_index;
      out.push_back(b);
    }
    const PangoLayoutRun *run = pango_layout_iter_get_run_readonly(it);
    if (!run) continue;
    // The run's logical extents: its font's ascent and descent (raised by
    // a rise), or an atomic box's shape; then its line height around them.
    int align = 0;
    const PangoAttrShape *shape = NULL;
    int lh = run_line_height(run, &align, &shape);
    PangoRectangle r;
    if (run_logical_extents(run, shape, fonts, &r.y, &r.height)) {
      r.y += baseline;
    } else {
      pango_layout_iter_get_run_extents(it, NULL, &r);
    }
    line_box_add_run(out.back(), any, baseline - r.y, r.height, lh, align);
  } while (pango_layout_iter_next_run(it));
  pango_layout_iter_free(it);
}

void inline_measure_lines(PangoLayout *layout, text_measure *m) {
  m->lines.clear();
  m->aligned.clear();
  if (!layout) return;
  // OPTIMIZATION: the lines' boxes read from their runs directly, each
  // from its baseline: an iterator over the layout places every run (and
  // sums its glyphs' widths) on the way, which a measure never reads. A
  // layout with a run only Pango can place is read through one
  // (inline_line_boxes).
  thread_local std::vector<font_logical> fonts;
  fonts.clear();
  int aligned = 0;
  for (GSList *l = pango_layout_get_lines_readonly(layout); l; l = l->next) {
    PangoLayoutLine *line = (PangoLayoutLine *)l->data;
    inline_line_box b = {0, 0, 0, 0};
    if (!line->runs) {
      // A line without text has Pango's extents.
      PangoRectangle r;
      pango_layout_line_get_extents(line, NULL, &r);
      b.ascent = -r.y;
      b.descent = r.y + r.height;
    }
    int any = 0;
    for (GSList *k = line->runs; k; k = k->next) {
      const PangoLayoutRun *run = (const PangoLayoutRun *)k->data;
      int align = 0, y = 0, height = 0;
      const PangoAttrShape *shape = NULL;
      int lh = run_line_height(run, &align, &shape);
      if (!run_logical_extents(run, shape, fonts, &y, &height)) {
        thread_local std::vector<inline_line_box> boxes;
        inline_line_boxes(layout, boxes);
        m->lines.clear();
        m->aligned.clear();
        aligned = 0;
        for (const inline_line_box &x : boxes) {
          m->lines.push_back({x.start, x.ascent, x.descent});
          m->aligned.push_back({x.top_box, x.bottom_box});
          aligned |= x.top_box || x.bottom_box;
        }
        if (!aligned) m->aligned.clear();
        return;
      }
      line_box_add_run(b, any, -y, height, lh, align);
    }
    m->lines.push_back({line->start_index, b.ascent, b.descent});
    if (b.top_box || b.bottom_box) aligned = 1;
    if (aligned) {
      // The lines before the first aligned box have none.
      m->aligned.resize(m->lines.size() - 1, {0, 0});
      m->aligned.push_back({b.top_box, b.bottom_box});
    }
  }
}

void inline_raise_to_elements(const kx_box *run, size_t base, size_t end,
                              std::vector<inline_line_box> &lines) {
  if (!run || !run->spans) return;
  size_t n = lines.size();
  for (guint k = 0; k < run->spans->len; k++) {
    const kx_style_span &s = g_array_index(run->spans, kx_style_span, k);
    if (s.kind != KX_SPAN_LINE_HEIGHT || !(s.value >= 0) || s.len == 0) continue;
    int box = std::max(1, pango_units_from_px(s.value));
    size_t from = s.start, to = (size_t)s.start + s.len;
    // OPTIMIZATION: the lines start in order; those ending before the
    // span are passed over by a binary search for the last line starting
    // at or before it, and the walk stops at the first line starting
    // after it, so that a run of many lines and many such spans is not
    // walked whole for each span.
    size_t i = 0;
    if (from >= base) {
      size_t at = from - base;
      auto after = std::upper_bound(lines.begin(), lines.end(), at,
                                    [](size_t v, const inline_line_box &b) {
                                      return b.start >= 0 && v < (size_t)b.start;
                                    });
      if (after != lines.begin()) i = (size_t)(after - lines.begin()) - 1;
    }
    for (; i < n; i++) {
      size_t ls = base + (size_t)lines[i].start;
      if (to <= ls) break;
      size_t le = i + 1 < n ? base + (size_t)lines[i + 1].start : end;
      if (from >= le) continue;
      lines[i].ascent = std::max(lines[i].ascent, s.weight);
      lines[i].descent = std::max(lines[i].descent, box - s.weight);
    }
  }
}

void inline_raise_to_elements(const kx_box *run, size_t base, PangoLayout *layout,
                              std::vector<inline_line_box> &lines) {
  if (!run || !run->spans || !layout) return;
  inline_raise_to_elements(run, base, base + strlen(pango_layout_get_text(layout)), lines);
}

void inline_line_boxes_of(const text_measure &m, std::vector<inline_line_box> &out) {
  out.resize(m.lines.size());
  for (size_t i = 0; i < m.lines.size(); i++) {
    const text_line &l = m.lines[i];
    inline_line_box &b = out[i];
    b = {0, 0, l.ascent, l.descent};
    b.start = l.start;
    if (i < m.aligned.size()) {
      b.top_box = m.aligned[i].top_box;
      b.bottom_box = m.aligned[i].bottom_box;
    }
  }
}

int64_t inline_place_lines(const std::vector<inline_line_box> &boxes, size_t n, run_strut strut,
                           int64_t top, kx_run_line *out) {
  if (n > boxes.size()) n = boxes.size();
  for (size_t i = 0; i < n; i++) {
    int baseline = 0, below = 0;
    line_extent(boxes[i], strut, &baseline, &below);
    const inline_line_box &b = boxes[i];
    int height = baseline + below;
    out[i].shift = (double)(top + baseline - b.pango_top - b.pango_ascent) / PANGO_SCALE;
    out[i].top = (double)top / PANGO_SCALE;
    out[i].bottom = (double)(top + height) / PANGO_SCALE;
    top += height;
  }
  return top;
}

kx_run_line *kx_inline_run_lines(const kx_style_env *env, const kx_box *run, PangoLayout *layout,
                                 int *count) {
  *count = 0;
  if (!run || !layout) return NULL;
  int n = pango_layout_get_line_count(layout);
  if (n < 1) return NULL;
  kx_run_line *out = g_new0(kx_run_line, (size_t)n);
  int boxed = run_has_boxed_control(run);
  run_strut strut = {0, 0};
  if (!boxed) strut = inline_strut(env, ancestor_style(run), pango_layout_get_font_description(layout));
  std::vector<inline_line_box> boxes;
  inline_line_boxes(layout, boxes);
  if (!boxed) inline_raise_to_elements(run, 0, layout, boxes);
  int i = (int)std::min(boxes.size(), (size_t)n);
  // Units below the run's top, summed in whole Pango units as Pango sums
  // its own lines.
  int64_t top = 0;
  if (boxed) {
    // Pango's places.
    PangoLayoutIter *it = pango_layout_get_iter(layout);
    for (int k = 0; k < i; k++) {
      PangoRectangle r;
      pango_layout_iter_get_line_extents(it, NULL, &r);
      out[k].shift = 0;
      out[k].top = r.y / (double)PANGO_SCALE;
      out[k].bottom = (r.y + r.height) / (double)PANGO_SCALE;
      top = r.y + r.height;
      pango_layout_iter_next_line(it);
    }
    pango_layout_iter_free(it);
  } else {
    top = inline_place_lines(boxes, (size_t)i, strut, 0, out);
  }
  *count = i;
  // A run taller than its lines centres them.
  double room = boxed ? 0 : (run->h - (double)top / PANGO_SCALE) / 2;
  if (room > 0)
    for (int k = 0; k < i; k++) {
      out[k].shift += room;
      out[k].top += room;
      out[k].bottom += room;
    }
  return out;
}

double kx_inline_line_shift(const kx_run_line *lines, int count, PangoLayout *layout, int index) {
  if (!lines || count < 1) return 0;
  int line = 0, x = 0;
  if (layout) pango_layout_index_to_line_x(layout, index, FALSE, &line, &x);
  if (line < 0) line = 0;
  if (line >= count) line = count - 1;
  return lines[line].shift;
}

int kx_inline_lines_uniform(const kx_run_line *lines, int count) {
  for (int i = 1; i < count; i++)
    if (lines[i].shift != lines[0].shift) return 0;
  return 1;
}

int kx_inline_placeholder_corner(PangoLayout *layout, size_t offset, const kx_run_line *lines,
                                 int count, int *x, int *y) {
  if (!layout) return 0;
  int found = 0;
  // The shape of a placeholder is its own run of the line, whose logical
  // extents are the box's margin box set on the baseline; x comes from the
  // character position (right-to-left text included).
  PangoLayoutIter *it = pango_layout_get_iter(layout);
  PangoLayoutLine *current = NULL;
  int index = -1;
  do {
    PangoLayoutLine *line = pango_layout_iter_get_line_readonly(it);
    if (line != current) {
      current = line;
      index++;
    }
    PangoLayoutRun *item = pango_layout_iter_get_run_readonly(it);
    if (!item) continue;
    size_t start = (size_t)item->item->offset, end = start + (size_t)item->item->length;
    if (offset < start || offset >= end) continue;
    PangoRectangle logical, pos;
    pango_layout_iter_get_run_extents(it, NULL, &logical);
    pango_layout_index_to_pos(layout, (int)offset, &pos);
    *x = pos.width < 0 ? pos.x + pos.width : pos.x;
    *y = logical.y;
    int align = 0;
    run_line_height(item, &align);
    if (lines && index < count && (align == KX_SHAPE_ALIGN_TOP || align == KX_SHAPE_ALIGN_BOTTOM)) {
      const kx_run_line &l = lines[index];
      double top = align == KX_SHAPE_ALIGN_TOP ? l.top : l.bottom - logical.height / (double)PANGO_SCALE;
      *y = (int)lround((top - l.shift) * PANGO_SCALE);
    }
    found = 1;
    break;
  } while (pango_layout_iter_next_run(it));
  pango_layout_iter_free(it);
  return found;
}

double kx_paint_inline_y_offset_for_layout(const kx_box *run, PangoLayout *layout) {
  int count = 0;
  kx_run_line *lines = kx_inline_run_lines(NULL, run, layout, &count);
  double shift = count > 0 ? lines[0].shift : 0;
  g_free(lines);
  return shift;
}

// The y in the layout of a point `y` px below the run's top: on the line
// whose box holds it (the first above it, the last below) of the layout's
// first `count` lines placed as `lines` says, moved back by that line's
// shift and held inside Pango's extents of the line. Frees `lines`.
static double layout_y_of(PangoLayout *layout, kx_run_line *lines, int count, double y) {
  if (!lines) return y;
  int at = 0;
  while (at + 1 < count && y >= lines[at].bottom) at++;
  double out = y - lines[at].shift;
  PangoLayoutIter *it = pango_layout_get_iter(layout);
  for (int i = 0; i < at && pango_layout_iter_next_line(it); i++) {
  }
  PangoRectangle r;
  pango_layout_iter_get_line_extents(it, NULL, &r);
  pango_layout_iter_free(it);
  double lo = r.y / (double)PANGO_SCALE, hi = (r.y + r.height) / (double)PANGO_SCALE;
  if (out < lo) out = lo;
  if (out >= hi) out = hi - 1.0 / PANGO_SCALE;
  g_free(lines);
  return out;
}

int kx_paint_inline_xy_to_byte(const kx_style_env *env, const kx_box *run, size_t *offset,
                               double x, double y) {
  if (!run || !run->text || !run->text[0]) return 0;
  // A scratch image surface: the same font options as painting on images.
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t *cr = cairo_create(surface);
  // A long run: the piece at the point, its text from byte `base`.
  size_t base = 0;
  PangoLayout *layout = NULL;
  if (kx_inline_piece_count(run) > 0) {
    if (!(y > 0)) y = 0;
    int piece = kx_inline_piece_at_y(run, y);
    kx_inline_piece_range(run, piece, &base, NULL, NULL, NULL, NULL);
    layout = kx_paint_build_inline_piece(env, cr, run, piece);
    int count = 0;
    kx_run_line *lines = kx_inline_piece_lines(env, run, piece, layout, &count);
    if (layout) y = layout_y_of(layout, lines, count, y);
  } else {
    layout = kx_paint_build_inline_layout(env, cr, run);
    int count = 0;
    kx_run_line *lines = kx_inline_run_lines(env, run, layout, &count);
    if (layout) y = layout_y_of(layout, lines, count, y);
  }
  int ok = 0;
  if (layout) {
    if (!(y > 0)) y = 0;  // NaN too
    int index = 0, trailing = 0;
    pango_layout_xy_to_index(layout, pango_units_from_px(x), pango_units_from_px(y), &index,
                             &trailing);
    size_t len = strlen(run->text);
    size_t at = index < 0 ? base : base + (size_t)index > len ? len : base + (size_t)index;
    if (trailing > 0 && at < len) at = (size_t)(g_utf8_next_char(run->text + at) - run->text);
    if (offset) *offset = at;
    ok = 1;
    g_object_unref(layout);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return ok;
}

// ---------------------------------------------------------------------------
// Installed families
// ---------------------------------------------------------------------------

// Process-wide, main thread only: the families of the default font map,
// rebuilt when its serial changes. They describe the machine's fonts (and
// web fonts added to the map), the same for every page. The oracle's data
// is what the window registered once for the style engine.
static GHashTable *g_families;  // lower-cased name -> itself (owned)
static guint g_families_serial;
static void *g_font_oracle_data;

static void families_rebuild(PangoFontMap *map) {
  if (g_families) g_hash_table_destroy(g_families);
  g_families = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, NULL);
  PangoFontFamily **list = NULL;
  int n = 0;
  pango_font_map_list_families(map, &list, &n);
  for (int i = 0; i < n; i++) {
    char *lower = g_ascii_strdown(pango_font_family_get_name(list[i]), -1);
    g_hash_table_add(g_families, lower);
  }
  g_free(list);
  g_families_serial = pango_font_map_get_serial(map);
}

int kx_paint_font_available(const char *family, void *user_data) {
  (void)user_data;
  if (!family || !*family) return 1;
  PangoFontMap *map = pango_cairo_font_map_get_default();
  if (!g_families || pango_font_map_get_serial(map) != g_families_serial) families_rebuild(map);
  char *lower = g_ascii_strdown(family, -1);
  int found = g_hash_table_contains(g_families, lower) ? 1 : 0;
  g_free(lower);
  return found;
}

static int font_oracle(const char *family) { return kx_paint_font_available(family, g_font_oracle_data); }

void kx_paint_register_font_oracle(void *user_data) {
  g_font_oracle_data = user_data;
  kx_css_set_font_available_cb(font_oracle);
}
