// Computed-value adjustments made after the winners are chosen and the
// lengths made absolute: values that depend on other properties of the same
// element or on the parent (blockified display, float beside position,
// border and outline widths beside their styles, the overflow pair,
// relative font weights, percentage line heights). What scripts read and
// what layout builds both come from these values.
#include "style/cascade.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <unordered_map>

namespace {

// Keyword values made here, one per word, kept for the thread's life so
// that the styles of a page share them.
kx_css_value *shared_keyword(const char *word) {
  thread_local auto *cache = new std::unordered_map<std::string, kx_css_value *>();
  auto it = cache->find(word);
  if (it == cache->end())
    it = cache->emplace(word, kx_css_value_new_text(KX_CSS_KEYWORD, word, -1)).first;
  return it->second;
}

// The display value "contents" of an element whose children become flex or
// grid items of the box around it. Its own record (compared by address)
// carries that fact down to the children; it reads as "contents" like any
// other.
kx_css_value *contents_in_items(void) {
  thread_local kx_css_value *value = kx_css_value_new_text(KX_CSS_KEYWORD, "contents", -1);
  return value;
}

kx_css_value *zero_px(void) {
  thread_local kx_css_value *zero = kx_css_value_new_length(0, KX_UNIT_PX);
  return zero;
}

// Puts a shared value (the slot takes a reference) into the slot.
void put_shared(kx_css_value **slot, kx_css_value *value) {
  if (*slot == value)
    return;
  kx_css_value *old = *slot;
  *slot = kx_css_value_ref(value);
  kx_css_value_free(old);
}

const char *keyword_of(const kx_css_value *v) {
  return v && v->kind == KX_CSS_KEYWORD && v->text ? v->text : NULL;
}

int keyword_eq(const kx_css_value *v, const char *word) {
  const char *k = keyword_of(v);
  return k && g_ascii_strcasecmp(k, word) == 0;
}

int has_word(const char *text, const char *word) {
  size_t n = strlen(word);
  for (const char *p = text; *p;) {
    while (*p == ' ')
      p++;
    const char *start = p;
    while (*p && *p != ' ')
      p++;
    if ((size_t)(p - start) == n && g_ascii_strncasecmp(start, word, n) == 0)
      return 1;
  }
  return 0;
}

// 1 when a box with this display lays its children out as flex or grid
// items.
int display_makes_items(const char *d) {
  if (!d)
    return 0;
  return has_word(d, "flex") || has_word(d, "grid") || has_word(d, "inline-flex") ||
         has_word(d, "inline-grid") || has_word(d, "-webkit-box") || has_word(d, "-webkit-inline-box") ||
         has_word(d, "-moz-box") || has_word(d, "-moz-inline-box");
}

// The block-level form of a display value, or NULL when it is block-level
// already (or none or contents, which stay).
const char *blockified(const char *d) {
  static const struct {
    const char *from, *to;
  } kSingle[] = {
      {"inline", "block"},           {"inline-block", "block"},     {"run-in", "block"},
      {"inline-flex", "flex"},       {"inline-grid", "grid"},       {"inline-table", "table"},
      {"inline-list-item", "list-item"}, {"-webkit-inline-box", "-webkit-box"},
      {"-moz-inline-box", "-moz-box"},   {"table-row", "block"},    {"table-cell", "block"},
      {"table-row-group", "block"},  {"table-header-group", "block"}, {"table-footer-group", "block"},
      {"table-column", "block"},     {"table-column-group", "block"}, {"table-caption", "block"},
      {"ruby", "block"},             {"ruby-base", "block"},        {"ruby-text", "block"},
      {"ruby-base-container", "block"}, {"ruby-text-container", "block"}, {"math", "block"},
  };
  for (const auto &m : kSingle)
    if (g_ascii_strcasecmp(d, m.from) == 0)
      return m.to;
  if (!strchr(d, ' '))
    return NULL;
  // Multi-word forms: an inline or run-in outer display becomes block.
  if (!has_word(d, "inline") && !has_word(d, "run-in"))
    return NULL;
  if (has_word(d, "flex"))
    return "flex";
  if (has_word(d, "grid"))
    return "grid";
  if (has_word(d, "table"))
    return "table";
  if (has_word(d, "list-item"))
    return "list-item";
  return "block";
}

void adjust_display(kx_style *style, const kx_style *parent) {
  kx_css_value **display = &style->values[KX_PROP_DISPLAY];
  const char *d = keyword_of(*display);
  const kx_css_value *pos = style->values[KX_PROP_POSITION];
  int out_of_flow = keyword_eq(pos, "absolute") || keyword_eq(pos, "fixed");
  // An absolutely positioned box does not float.
  kx_css_value *fl = style->values[KX_PROP_FLOAT];
  if (out_of_flow && fl && !keyword_eq(fl, "none"))
    put_shared(&style->values[KX_PROP_FLOAT], shared_keyword("none"));
  int floats = !out_of_flow && fl && keyword_of(fl) && !keyword_eq(fl, "none");
  int root = parent == NULL;
  // The box parent decides: a display: contents parent hands its children
  // to the box around it, and says so by holding contents_in_items().
  const kx_css_value *pd = parent ? parent->values[KX_PROP_DISPLAY] : NULL;
  int item = pd && (pd == contents_in_items() || display_makes_items(keyword_of(pd)));
  if (item && !root && d && g_ascii_strcasecmp(d, "contents") == 0) {
    put_shared(display, contents_in_items());
    return;
  }
  if (!out_of_flow && !floats && !root && !item)
    return;
  if (!d) {
    // No display set: the initial value, inline.
    put_shared(display, shared_keyword("block"));
    return;
  }
  if (root && g_ascii_strcasecmp(d, "contents") == 0) {
    put_shared(display, shared_keyword("block"));
    return;
  }
  const char *to = blockified(d);
  if (to)
    put_shared(display, shared_keyword(to));
}

// A border or outline width next to its style: none or hidden (or no style,
// the initial none) leaves no border; other widths are snapped to whole
// device pixels as browsers draw them, with a hairline kept at 1px.
void adjust_line_width(kx_style *style, int32_t width_prop, int32_t style_prop) {
  kx_css_value **slot = &style->values[width_prop];
  const kx_css_value *w = *slot;
  if (!w)
    return;
  const kx_css_value *st = style->values[style_prop];
  if (!st || keyword_eq(st, "none") || keyword_eq(st, "hidden")) {
    put_shared(slot, zero_px());
    return;
  }
  double px;
  if (w->kind == KX_CSS_LENGTH && w->length.unit == KX_UNIT_PX)
    px = w->length.number;
  else if (w->kind == KX_CSS_MIX && w->mix.percent == 0 && w->mix.em == 0 && w->mix.rem == 0)
    px = w->mix.px;
  else
    return;
  if (!(px == px) || px <= 0) {
    if (!(w->kind == KX_CSS_LENGTH && px == 0))
      put_shared(slot, zero_px());
    return;
  }
  // Device pixel ratio 1. The small allowance keeps widths computed from
  // em or calc (2.9999...) on the pixel they meant.
  double snapped = px < 1 ? 1 : floor(px + 1e-6);
  if (snapped > 1e6)
    snapped = 1e6;
  if (w->kind == KX_CSS_LENGTH && w->length.number == snapped)
    return;
  kx_css_value *v = kx_css_value_new_length(snapped, KX_UNIT_PX);
  kx_css_value_free(*slot);
  *slot = v;
}

// Overflow values pair up: visible or clip on one axis with a scrolling or
// hidden value on the other become auto or hidden.
void adjust_overflow(kx_style *style) {
  const char *all = keyword_of(style->values[KX_PROP_OVERFLOW]);
  const char *x = keyword_of(style->values[KX_PROP_OVERFLOW_X]);
  const char *y = keyword_of(style->values[KX_PROP_OVERFLOW_Y]);
  std::string first, second;
  if (all) {
    const char *space = strchr(all, ' ');
    first = space ? std::string(all, space - all) : std::string(all);
    second = space ? std::string(space + 1) : first;
  }
  std::string ex = x ? x : first, ey = y ? y : second;
  if (ex.empty() && ey.empty())
    return;
  if (ex.empty())
    ex = "visible";
  if (ey.empty())
    ey = "visible";
  auto passive = [](const std::string &v) { return v == "visible" || v == "clip"; };
  if (passive(ex) == passive(ey))
    return;
  auto fix = [](const std::string &v) { return v == "visible" ? std::string("auto") : v == "clip" ? std::string("hidden") : v; };
  ex = fix(ex);
  ey = fix(ey);
  put_shared(&style->values[KX_PROP_OVERFLOW_X], shared_keyword(ex.c_str()));
  put_shared(&style->values[KX_PROP_OVERFLOW_Y], shared_keyword(ey.c_str()));
  if (all) {
    std::string both = ex == ey ? ex : ex + " " + ey;
    put_shared(&style->values[KX_PROP_OVERFLOW], shared_keyword(both.c_str()));
  }
}

double weight_number(const kx_css_value *v) {
  const char *k = keyword_of(v);
  if (!k || g_ascii_strcasecmp(k, "normal") == 0)
    return 400;
  if (g_ascii_strcasecmp(k, "bold") == 0)
    return 700;
  if (g_ascii_isdigit(k[0])) {
    double n = g_ascii_strtod(k, NULL);
    return n >= 1 && n <= 1000 ? n : 400;
  }
  return 400;
}

// bolder and lighter step from the parent's weight (the CSS Fonts table).
void adjust_font_weight(kx_style *style, const kx_style *parent) {
  kx_css_value **slot = &style->values[KX_PROP_FONT_WEIGHT];
  int bolder = keyword_eq(*slot, "bolder");
  if (!bolder && !keyword_eq(*slot, "lighter"))
    return;
  double p = weight_number(parent ? parent->values[KX_PROP_FONT_WEIGHT] : NULL);
  double w;
  if (bolder)
    w = p < 350 ? 400 : p < 550 ? 700 : p < 900 ? 900 : p;
  else
    w = p < 100 ? p : p < 550 ? 100 : p < 750 ? 400 : 700;
  char text[32];
  g_ascii_formatd(text, sizeof text, "%g", w);
  put_shared(slot, shared_keyword(text));
}

// A percentage line height becomes the length it stands for, so that
// descendants inherit that length rather than the percentage.
void adjust_line_height(kx_style *style, double font_size) {
  kx_css_value **slot = &style->values[KX_PROP_LINE_HEIGHT];
  const kx_css_value *v = *slot;
  double px;
  if (v && v->kind == KX_CSS_LENGTH && v->length.unit == KX_UNIT_PCT)
    px = font_size * v->length.number / 100.0;
  else if (v && v->kind == KX_CSS_MIX && v->mix.percent != 0)
    px = v->mix.px + font_size * v->mix.percent / 100.0;
  else
    return;
  kx_css_value *abs = kx_css_value_new_length(px, KX_UNIT_PX);
  kx_css_value_free(*slot);
  *slot = abs;
}

}  // namespace

void css_adjust_computed(kx_style *style, const kx_style *parent, double font_size) {
  adjust_display(style, parent);
  static const int32_t kBorder[4][2] = {{KX_PROP_BORDER_TOP_WIDTH, KX_PROP_BORDER_TOP_STYLE},
                                        {KX_PROP_BORDER_RIGHT_WIDTH, KX_PROP_BORDER_RIGHT_STYLE},
                                        {KX_PROP_BORDER_BOTTOM_WIDTH, KX_PROP_BORDER_BOTTOM_STYLE},
                                        {KX_PROP_BORDER_LEFT_WIDTH, KX_PROP_BORDER_LEFT_STYLE}};
  for (const auto &side : kBorder)
    adjust_line_width(style, side[0], side[1]);
  adjust_line_width(style, KX_PROP_OUTLINE_WIDTH, KX_PROP_OUTLINE_STYLE);
  adjust_line_width(style, KX_PROP_COLUMN_RULE_WIDTH, KX_PROP_COLUMN_RULE_STYLE);
  adjust_overflow(style);
  adjust_font_weight(style, parent);
  adjust_line_height(style, font_size);
}
