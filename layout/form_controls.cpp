// Form controls in inline runs: inputs, buttons, selects, textareas, meters
// and progress bars have no box of their own. Each writes a textual picture
// of itself into the run text (no-break spaces for padding, glyphs for check
// boxes, radios and sliders, the value or placeholder, line separators in
// multi-line controls) under a control span that tells line measuring how
// tall the control is and painting what frame and state to draw. Text
// inside a contenteditable host is written here too, for its caret.
//
// Numbers in controls are read and printed without the locale: a page in a
// German locale must not see "0,5".
#include <math.h>
#include <string.h>

#include "layout/internal.h"
#include "url/kx_url.h"

// inline_run_at_line_start matches the bytes of U+00A0 and U+2028 by hand, so a change to either
// macro has to be repeated there.
#define U_NBSP "\xC2\xA0"      // U+00A0
#define U_LS "\xE2\x80\xA8"    // U+2028, line break inside a control
#define G_BALLOT "\xE2\x98\x90"          // U+2610 unchecked checkbox
#define G_BALLOT_CHECK "\xE2\x98\x91"    // U+2611 checked checkbox
#define G_CIRCLE "\xE2\x97\x8B"          // U+25CB unchecked radio
#define G_FISHEYE "\xE2\x97\x89"         // U+25C9 checked radio
#define G_BULLET "\xE2\x80\xA2"          // U+2022 masked password character
#define G_TRACK "\xE2\x94\x80"           // U+2500 range track cell
#define G_THUMB "\xE2\x97\x8F"           // U+25CF range thumb
#define G_SWATCH "\xE2\x96\xA0"          // U+25A0 colour swatch
#define G_DOWN "\xE2\x96\xBE"            // U+25BE drop-down arrow
#define G_SELECTED "\xE2\x96\xB8"        // U+25B8 selected option of a list box

enum {
  // UTF-8 length of G_BULLET. collect_text_field multiplies a character index by it to place the
  // caret, so a different mask glyph needs its own length here.
  BULLET_BYTES = 3,
  // One more than the factor 10 in collect_range_input, whose thumb index runs from 0 to 10.
  RANGE_CELLS = 11,
  // No-break spaces that reserve the width of a meter, and of a progress bar as well. The fill
  // level is not in the text but in the span's value.
  METER_CELLS = 12,
  TEXTAREA_MAX_DIM = 1000,  // rows and cols beyond this are treated as this
};

// ---------------------------------------------------------------------------
// Small readers
// ---------------------------------------------------------------------------

static int has_attr(const kx_node *el, const char *name) {
  return kx_element_get_attr(el, name) != NULL;
}

// One decimal number with optional ASCII white space around it and nothing
// else; finite, never hex, inf or nan.
static int read_strict_number(const char *text, double *out) {
  static const kx_number_syntax kStrict = KX_NUMBER_DECIMAL | KX_NUMBER_LEADING_SPACE |
                                          KX_NUMBER_WHOLE | KX_NUMBER_TRAILING_SPACE;
  // The null test comes first because strlen cannot take null; a missing attribute therefore reads
  // as "no number", like malformed text.
  return text && kx_read_number(text, strlen(text), kStrict, out, NULL);
}

static double attr_number(const kx_node *el, const char *name, double fallback) {
  // Left unset on purpose: it is read only after the reader has reported success.
  double v;
  return read_strict_number(kx_element_get_attr(el, name), &v) ? v : fallback;
}

// A fraction limited to [0, 1]; NaN (from infinite spans) gives 0.
static double unit_fraction(double f) {
  // Written as a negated test because every comparison with NaN is false; f <= 0 would let NaN
  // through.
  if (!(f > 0)) return 0;
  return f < 1 ? f : 1;
}

// Expects lo <= hi. meter_state_for, which calls it, puts its bounds in order before each call.
static double clampd(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }

// Rows or cols of a textarea: a decimal integer; missing, unreadable or
// below 1 gives `fallback`; large values stop at TEXTAREA_MAX_DIM so that a
// page cannot make a run of gigabytes.
static int textarea_dim(const kx_node *el, const char *name, int fallback) {
  // The -1 for a missing or unreadable attribute lies below 1, so the next test turns it into the
  // fallback.
  int64_t v = kx_parse_int(kx_element_get_attr(el, name), -1, -1, 1000000);
  if (v < 1) return fallback;
  return v > TEXTAREA_MAX_DIM ? TEXTAREA_MAX_DIM : (int)v;
}

// Counts only a textarea that has a block box of its own. One inside an inline run gets its size
// from emit_form_attr_sized instead.
int box_is_textarea(const kx_box *box) {
  return box && box->kind == KX_BOX_BLOCK && node_is_tag(box->node, KX_TAG_TEXTAREA);
}

// Half an em per column and 1.3 em per row, plus 8 and 6 px. With a 16 px font and the default 20
// by 2 that is 20 * 16 * 0.5 + 8 = 168 wide and 2 * 16 * 1.3 + 6 = 47.6 high. emit_form_attr_sized
// repeats these formulas and defaults, so change both together. The box must not be null.
void textarea_box_size(const kx_box *box, double *width, double *height) {
  double f = box->style ? kx_css_length_or(box->style->values[KX_PROP_FONT_SIZE], 16) : 16;
  // Rejects NaN as well as zero, negative and huge sizes, so the products below stay finite and
  // positive.
  if (!(f > 0 && f < 10000)) f = 16;
  *width = textarea_dim(box->node, "cols", 20) * f * 0.5 + 8;
  *height = textarea_dim(box->node, "rows", 2) * f * 1.3 + 6;
}

// Returns owned: the text as valid UTF-8 (invalid bytes replaced), so that
// character counting never runs past the end.
static char *valid_dup(const char *text) {
  // Null becomes an owned empty string, so callers can test the first byte and free the result
  // without a null check.
  if (!text) return g_strdup("");
  return g_utf8_validate(text, -1, NULL) ? g_strdup(text) : g_utf8_make_valid(text, -1);
}

// Each one takes two bytes in the run, so byte offsets grow by twice the count. A count of zero or
// less writes nothing.
static void append_nbsp(GString *raw, int count) {
  for (int i = 0; i < count; i++) g_string_append(raw, U_NBSP);
}

// ---------------------------------------------------------------------------
// Spans
// ---------------------------------------------------------------------------

static void emit_rgba(GArray *spans, int32_t kind, size_t start, size_t end, uint8_t r, uint8_t g,
                      uint8_t b, uint8_t a) {
  // Besides skipping empty spans, this keeps the unsigned end - start below from wrapping around.
  if (start >= end) return;
  kx_style_span s = {};
  s.kind = kind;
  s.start = start;
  s.len = end - start;
  s.rgba[0] = r;
  s.rgba[1] = g;
  s.rgba[2] = b;
  s.rgba[3] = a;
  g_array_append_val(spans, s);
}

// Resolves a CSS size to pixels, with 0 meaning "no usable size": null, keywords and unknown units
// all end there. Percentages count only against a positive basis. With a 16 px font, 2em gives 32.
double control_dim_px_basis(layout_pass *pass, const kx_css_value *value, double font_size,
                            double basis) {
  if (!value) return 0;
  double vw = pass->viewport_w, vh = pass->viewport_h;
  // Container units fall back to the viewport, each axis separately, when the pass has no
  // container size.
  double cw = pass->container_w > 0 ? pass->container_w : vw;
  double ch = pass->container_h > 0 ? pass->container_h : vh;
  double px = 0;
  if (value->kind == KX_CSS_MIX) {
    // 10px plus 50% on a basis of 200 gives 10 + 100 = 110. Without a basis only the pixel part
    // remains.
    px = value->mix.px + (basis > 0 ? value->mix.percent * basis / 100 : 0);
    return px > 0 ? layout_clamp_px(px, 0) : 0;
  }
  if (value->kind != KX_CSS_LENGTH) return 0;
  double n = value->length.number;
  switch (value->length.unit) {
    case KX_UNIT_PX:
    case KX_UNIT_NUMBER:
      px = n;
      break;
    case KX_UNIT_EM:
      px = n * font_size;
      break;
    case KX_UNIT_REM:
      px = n * 16;
      break;
    case KX_UNIT_PCT:
      px = basis > 0 ? basis * n / 100 : 0;
      break;
    case KX_UNIT_VW:
      px = n * vw / 100;
      break;
    case KX_UNIT_VH:
      px = n * vh / 100;
      break;
    case KX_UNIT_VMIN:
      px = n * fmin(vw, vh) / 100;
      break;
    case KX_UNIT_VMAX:
      px = n * fmax(vw, vh) / 100;
      break;
    case KX_UNIT_CQW:
      px = n * cw / 100;
      break;
    case KX_UNIT_CQH:
      px = n * ch / 100;
      break;
    case KX_UNIT_CQMIN:
      px = n * fmin(cw, ch) / 100;
      break;
    case KX_UNIT_CQMAX:
      px = n * fmax(cw, ch) / 100;
      break;
    default:
      return 0;
  }
  return layout_clamp_px(px, 0);
}

// One axis of a control's size: the size, raised to a positive minimum above
// it, then lowered to a positive maximum below it.
static double control_axis(layout_pass *pass, const kx_style *style, int32_t size, int32_t min,
                           int32_t max, double font_size) {
  // The basis of 0 makes a plain percentage resolve to 0, so it counts as unset on all three
  // lookups. The maximum is applied last and wins over the minimum: size 30, minimum 50, maximum
  // 40 goes from 30 to 50 and ends at 40.
  double v = control_dim_px_basis(pass, style->values[size], font_size, 0);
  double lo = control_dim_px_basis(pass, style->values[min], font_size, 0);
  if (lo > 0 && lo > v) v = lo;
  double hi = control_dim_px_basis(pass, style->values[max], font_size, 0);
  if (hi > 0 && hi < v) v = hi;
  return v;
}

static int radius_above_zero(layout_pass *pass, const kx_css_value *v) {
  if (!v) return 0;
  // One positive half is enough, as a corner with only one radius set is still a choice made by
  // the page.
  if (v->kind == KX_CSS_PAIR) return v->pair.first > 0 || v->pair.second > 0;
  return length_resolve(pass, v, 0, 0) > 0;
}

// 0 when the page draws the control itself: its style gives it a look of
// its own, or a classed block-like field or button.
static uint32_t native_look_of(layout_pass *pass, const kx_style *style, const kx_node *element,
                               int32_t kind) {
  // Each test below looks for one sign of author styling and returns at the first hit; only a
  // control that passes them all keeps the native look.
  const kx_css_value *const *v = style->values;
  if (kx_css_keyword_of(v[KX_PROP_APPEARANCE]) == KX_KW_NONE) return 0;
  const kx_css_value *bg = v[KX_PROP_BACKGROUND_COLOR];
  // A fully transparent background paints nothing, so it does not count as a look of its own.
  if (bg && bg->kind == KX_CSS_COLOR && bg->color.a != 0) return 0;
  const kx_css_value *shadow = v[KX_PROP_BOX_SHADOW];
  if (shadow && shadow->kind == KX_CSS_SHADOWS && shadow->shadows.count > 0) return 0;
  const kx_css_value *bgi = v[KX_PROP_BACKGROUND_IMAGE];
  if (bgi && (bgi->kind == KX_CSS_GRADIENT || bgi->kind == KX_CSS_URL)) return 0;
  static const int32_t kRadius[] = {KX_PROP_BORDER_RADIUS, KX_PROP_BORDER_TOP_LEFT_RADIUS,
                                    KX_PROP_BORDER_TOP_RIGHT_RADIUS,
                                    KX_PROP_BORDER_BOTTOM_RIGHT_RADIUS,
                                    KX_PROP_BORDER_BOTTOM_LEFT_RADIUS};
  for (int32_t p : kRadius)
    if (radius_above_zero(pass, v[p])) return 0;
  static const int32_t kWidth[] = {KX_PROP_BORDER_TOP_WIDTH, KX_PROP_BORDER_RIGHT_WIDTH,
                                   KX_PROP_BORDER_BOTTOM_WIDTH, KX_PROP_BORDER_LEFT_WIDTH};
  static const int32_t kStyle[] = {KX_PROP_BORDER_TOP_STYLE, KX_PROP_BORDER_RIGHT_STYLE,
                                   KX_PROP_BORDER_BOTTOM_STYLE, KX_PROP_BORDER_LEFT_STYLE};
  // One visible side is enough. A side counts when it has a positive width and a style other than
  // none or hidden, so a width left over beside border-style none does not switch the native look
  // off.
  for (int i = 0; i < 4; i++)
    if (kx_css_length_or(v[kWidth[i]], 0) > 0 && kx_css_keyword_of(v[kStyle[i]]) != KX_KW_NONE &&
        kx_css_keyword_of(v[kStyle[i]]) != KX_KW_HIDDEN)
      return 0;
  // A class alone is not enough: the control must also have one of the block-like displays below.
  // Check boxes, radios and other span kinds are exempt from this rule.
  if (has_attr(element, "class") &&
      (kind == KX_SPAN_FIELD || kind == KX_SPAN_FIELD_FOCUSED || kind == KX_SPAN_BUTTON)) {
    static const kx_keyword_id kBlocky[] = {KX_KW_BLOCK,       KX_KW_FLEX,        KX_KW_GRID,
                                            KX_KW_INLINE_BLOCK, KX_KW_INLINE_FLEX, KX_KW_INLINE_GRID};
    kx_keyword_id d = kx_style_keyword_id(style, KX_PROP_DISPLAY);
    for (kx_keyword_id k : kBlocky)
      if (d == k) return 0;
  }
  return 1;
}

// Call this after the control's text has been written, since start and end are byte offsets into
// the run text. It gathers size, background and look in one control record, adds that to the
// shared list, and appends a span that refers to the record. An empty range adds neither.
void emit_form_attr_sized(layout_pass *pass, collect_state *st, int32_t kind, size_t start,
                          size_t end, kx_node *element) {
  if (start >= end) return;
  const kx_style *style = style_of(st->styles, element);
  kx_span_control c = {};
  // The defaults for an element without a style: native look, 16 px font, and no size.
  c.native_look = 1;
  c.control = element;
  c.control_style = style;
  double f = 16;
  if (style) {
    const kx_css_value *const *v = style->values;
    f = kx_css_length_or(v[KX_PROP_FONT_SIZE], 16);
    // A width or height of 0 in the record means that the style gives none; the textarea branch
    // below relies on that.
    c.ctrl_w = control_axis(pass, style, KX_PROP_WIDTH, KX_PROP_MIN_WIDTH, KX_PROP_MAX_WIDTH, f);
    c.ctrl_h = control_axis(pass, style, KX_PROP_HEIGHT, KX_PROP_MIN_HEIGHT, KX_PROP_MAX_HEIGHT, f);
    const kx_css_value *bgi = v[KX_PROP_BACKGROUND_IMAGE];
    if (bgi && bgi->kind == KX_CSS_URL && bgi->text) {
      // Set as a pointer into the style value, not as a copy, and kept as written in the style
      // sheet, not resolved against the base URL.
      c.bg_url = bgi->text;
      if (pass->images) {
        // The resolved URL serves only as the lookup key and is freed right after the peek.
        // Without a base URL, or with no result, the text from the style is the key.
        char *url = pass->base_url ? kx_url_resolve(pass->base_url, bgi->text) : NULL;
        c.bg_image = kx_image_cache_peek(pass->images, url ? url : bgi->text);
        g_free(url);
      }
    }
    c.native_look = native_look_of(pass, style, element, kind);
  }
  // A size from the style wins; cols and rows fill in only the axis still at 0. The arithmetic
  // must match textarea_box_size, or the same textarea would change size between inline and block
  // layout.
  if (node_is_tag(element, KX_TAG_TEXTAREA)) {
    if (!(c.ctrl_w > 0)) c.ctrl_w = textarea_dim(element, "cols", 20) * f * 0.5 + 8;
    if (!(c.ctrl_h > 0)) c.ctrl_h = textarea_dim(element, "rows", 2) * f * 1.3 + 6;
  }
  kx_style_span s = {};
  s.kind = kind;
  s.start = start;
  s.len = end - start;
  s.ctrl = span_control_add(st->controls, &c);
  g_array_append_val(st->spans, s);
}

// The font spans cover the whole control, padding included, so that the no-break spaces are
// measured in the same font as the text. Colour, slant and weight cover only the text. The control
// range must enclose the text range.
void emit_control_text_style(GArray *spans, const kx_style *style, size_t control_start,
                             size_t control_end, size_t text_start, size_t text_end,
                             int placeholder_shown, int disabled) {
  if (style && control_start < control_end) {
    double size = kx_css_length_or(style->values[KX_PROP_FONT_SIZE], 0);
    if (size > 0) emit_font_size_attr(spans, control_start, control_end, size);
    const char *family = kx_style_keyword(style, KX_PROP_FONT_FAMILY);
    if (family) emit_font_family_attr(spans, control_start, control_end, family);
  }
  // Comes after the font spans, so an empty field still gets its font; only the text styling is
  // skipped.
  if (text_start >= text_end) return;
  // Stays null while a real value is shown, which keeps the placeholder's styling away from it.
  const kx_style *ph = style && placeholder_shown ? style->pseudo[KX_STYLE_SUB_PLACEHOLDER] : NULL;
  // Order of precedence for the colour: disabled grey, then the placeholder's own colour or its
  // default grey, then the control's colour.
  if (disabled) {
    emit_rgba(spans, KX_SPAN_COLOR, text_start, text_end, 130, 130, 130, 255);
  } else if (placeholder_shown) {
    const kx_css_value *c = ph ? ph->values[KX_PROP_COLOR] : NULL;
    if (c && c->kind == KX_CSS_COLOR)
      emit_rgba(spans, KX_SPAN_COLOR, text_start, text_end, c->color.r, c->color.g, c->color.b,
                c->color.a);
    else
      emit_rgba(spans, KX_SPAN_COLOR, text_start, text_end, 117, 117, 117, 255);
  } else if (style) {
    const kx_css_value *c = style->values[KX_PROP_COLOR];
    if (c && c->kind == KX_CSS_COLOR)
      emit_rgba(spans, KX_SPAN_COLOR, text_start, text_end, c->color.r, c->color.g, c->color.b,
                c->color.a);
  }
  // From here on only a placeholder with its own pseudo style is left. A disabled control reaches
  // this too, so its placeholder keeps slant and weight under the grey.
  if (!ph) return;
  const kx_css_value *fs = ph->values[KX_PROP_FONT_STYLE];
  if (kx_css_keyword_of(fs) == KX_KW_ITALIC || kx_css_keyword_of(fs) == KX_KW_OBLIQUE)
    emit_span(spans, KX_SPAN_ITALIC, text_start, text_end);
  // The -1 stands for "no weight given", which the test below drops.
  int weight = kx_css_font_weight_number(ph->values[KX_PROP_FONT_WEIGHT], -1);
  if (weight > 0) {
    kx_style_span s = {};
    s.kind = KX_SPAN_WEIGHT;
    s.start = text_start;
    s.len = text_end - text_start;
    s.weight = weight;
    g_array_append_val(spans, s);
  }
}

// The caret and selection of the focused control: a selection between the
// two positions when they differ, and a one-byte caret at the first.
static void emit_caret(GArray *spans, size_t caret, size_t other) {
  // The selection is put in ascending order, but the caret stays at the first position even when
  // that is the larger one: 9 and 4 give a selection from 4 to 9 and a caret at 9.
  if (caret != other)
    emit_span(spans, KX_SPAN_SELECTION, caret < other ? caret : other,
              caret < other ? other : caret);
  // The caret covers one byte, so some text must follow it. Every caller writes a no-break space
  // after its text before calling, which keeps a caret at the very end inside the run.
  emit_span(spans, KX_SPAN_CARET, caret, caret + 1);
}

// ---------------------------------------------------------------------------
// Layout helpers
// ---------------------------------------------------------------------------

int text_input_leading_spaces(layout_pass *pass, const kx_style *style) {
  // Turns left padding into extra no-break spaces, taking each as a quarter em. One quarter is
  // subtracted because collect_text_field writes one space in any case. With a 16 px font and 12
  // px of padding, q is 4 and floor((12 - 4) / 4 + 0.5) gives 2.
  if (!style) return 0;
  double f = kx_css_length_or(style->values[KX_PROP_FONT_SIZE], 16);
  if (!(f > 0)) f = 16;
  double p = length_resolve(pass, style->values[KX_PROP_PADDING_LEFT], 20 * f, 0);
  double q = f * 0.25;
  // The negated form also sends a NaN padding to 0.
  if (!(p > q)) return 0;
  double n = floor((p - q) / q + 0.5);
  // The cap of 12 keeps a huge padding from filling the run with spaces.
  return n > 12 ? 12 : n < 0 ? 0 : (int)n;
}

// Looks backwards past plain and no-break spaces to the last real character. The answer is yes
// when nothing is left or when that character breaks a line, so "Name: " gives 0 because the colon
// stops the scan. Null text counts as a line start.
int inline_run_at_line_start(const GString *text) {
  if (!text) return 1;
  const char *s = text->str;
  size_t n = text->len;
  while (n > 0) {
    if (s[n - 1] == ' ')
      n--;
    else if (n >= 2 && s[n - 2] == '\xC2' && s[n - 1] == '\xA0')
      n -= 2;
    else
      break;
  }
  if (n == 0 || s[n - 1] == '\n') return 1;
  // U+2028 and U+2029 share their first two bytes and differ only in the last.
  return n >= 3 && s[n - 3] == '\xE2' && s[n - 2] == '\x80' &&
         (s[n - 1] == '\xA8' || s[n - 1] == '\xA9');
}

// The order of the steps matters: min and max are settled first, then low within them, then high
// between low and max, so min <= low <= high <= max holds when the state is chosen. State 0 is the
// best, 2 the worst, and collect_bar uses it as an index into its colours.
void meter_state_for(meter_state *m, const kx_node *element) {
  double min = attr_number(element, "min", 0);
  double max = attr_number(element, "max", 1);
  if (max < min) max = min;
  double value = clampd(attr_number(element, "value", 0), min, max);
  double low = clampd(attr_number(element, "low", min), min, max);
  double high = clampd(attr_number(element, "high", max), low, max);
  double optimum = clampd(attr_number(element, "optimum", min + (max - min) * 0.5), min, max);
  m->min = min;
  m->max = max;
  m->value = value;
  m->low = low;
  m->high = high;
  m->optimum = optimum;
  // With min equal to max there is no span to divide by, and the meter counts as full.
  m->fraction = min < max ? unit_fraction((value - min) / (max - min)) : 1;
  // With the optimum in the middle range there are only two states. Otherwise the range on the
  // optimum's side is 0, the middle 1 and the far side 2: with low 3, high 8 and optimum 9, a
  // value of 9 gives 0, 5 gives 1 and 2 gives 2.
  if (low <= optimum && optimum <= high)
    m->state = low <= value && value <= high ? 0 : 1;
  else if (optimum < low)
    m->state = value < low ? 0 : value <= high ? 1 : 2;
  else
    m->state = value > high ? 0 : value >= low ? 1 : 2;
}

void progress_state_for(progress_state *p, const kx_node *element) {
  double max;
  // A maximum that is missing, unreadable or not positive becomes 1, so the division at the end is
  // never by zero.
  if (!read_strict_number(kx_element_get_attr(element, "max"), &max) || !(max > 0)) max = 1;
  p->max = max;
  // Only a missing attribute makes the bar indeterminate, marked by a fraction of -1. A value that
  // is present but unreadable is a determinate 0. Value 30 of 120 gives 0.25.
  if (!has_attr(element, "value")) {
    p->determinate = 0;
    p->value = 0;
    p->fraction = -1;
    return;
  }
  double value;
  if (!read_strict_number(kx_element_get_attr(element, "value"), &value) || !(value > 0)) value = 0;
  if (value > max) value = max;
  p->determinate = 1;
  p->value = value;
  p->fraction = value / max;
}

// ---------------------------------------------------------------------------
// Inputs
// ---------------------------------------------------------------------------

static void collect_text_field(layout_pass *pass, kx_node *el, const kx_style *style,
                               collect_state *st, int password) {
  GString *raw = st->raw;
  // A gap between the field and text before it on the same line. It is written before
  // control_start is taken, so the frame does not cover it.
  if (!inline_run_at_line_start(raw)) append_nbsp(raw, 3);
  size_t control_start = raw->len;
  append_nbsp(raw, 1 + text_input_leading_spaces(pass, style));

  // Kept apart from the shown text because the caret offsets are bytes of the value, even while a
  // placeholder is on display.
  char *value = valid_dup(kx_node_editable_value(el));
  char *shown = NULL;
  int placeholder_shown = 0;
  if (*value) {
    shown = g_strdup(value);
  } else {
    shown = valid_dup(kx_element_get_attr(el, "placeholder"));
    placeholder_shown = *shown != 0;
  }
  int64_t size = kx_parse_int(kx_element_get_attr(el, "size"), 20, 4, 80);
  int focused = el == pass->focus;

  // What is written: hidden leading characters are left out.
  long chars = g_utf8_strlen(shown, -1);
  // Both count characters, not bytes: hidden is how many are cut from the front, written how many
  // are put into the run.
  long hidden = 0, written = chars;
  GString *text = g_string_new(NULL);
  // A long password shows its tail, focused or not, with one bullet per character: 25 characters
  // in a field of 20 give hidden 5 and written 20.
  if (password) {
    hidden = chars > size ? chars - (long)size : 0;
    written = chars - hidden;
    for (long i = 0; i < written; i++) g_string_append(text, G_BULLET);
  } else if (!placeholder_shown && chars > size) {
    // A long value shows its beginning, but its end while focused. Cutting through character
    // pointers keeps multi-byte characters whole.
    written = (long)size;
    if (focused) hidden = chars - written;
    const char *from = g_utf8_offset_to_pointer(shown, hidden);
    g_string_append_len(text, from, g_utf8_offset_to_pointer(from, written) - from);
  } else {
    // Short values go in whole, and so does a placeholder of any length.
    g_string_append(text, shown);
  }
  // Byte length of the cut part, needed to shift the caret's byte offsets. It is 0 for passwords,
  // whose caret is worked out in characters below.
  size_t hidden_bytes =
      password ? 0 : (size_t)(g_utf8_offset_to_pointer(shown, hidden) - shown);

  // Negative when a placeholder is longer than the field; front and back then both stay 0.
  long pad = (long)size - written;
  long front = 0, back = pad > 0 ? pad : 0;
  kx_keyword_id align = kx_style_keyword_id(style, KX_PROP_TEXT_ALIGN);
  if (pad > 0 && align == KX_KW_CENTER) {
    // An odd remainder goes to the back: a pad of 5 gives 2 in front and 3 behind.
    front = pad / 2;
    back = pad - front;
  } else if (pad > 0 && align &&
             (align == KX_KW_RIGHT || align == KX_KW_END)) {
    front = pad;
    back = 0;
  }
  append_nbsp(raw, (int)front);
  size_t text_start = raw->len;
  g_string_append_len(raw, text->str, (gssize)text->len);
  size_t text_end = raw->len;
  // The one extra space is written even when the field is full, which gives a caret at the end of
  // the text a byte to cover.
  append_nbsp(raw, (int)back + 1);
  size_t control_end = raw->len;

  emit_form_attr_sized(pass, st, focused ? KX_SPAN_FIELD_FOCUSED : KX_SPAN_FIELD, control_start,
                       control_end, el);
  emit_control_text_style(st->spans, style, control_start, control_end, text_start, text_end,
                          placeholder_shown, has_attr(el, "disabled"));

  if (focused) {
    size_t value_len = strlen(value);
    // The offsets are limited to the value while still 64 bits wide, and only then narrowed to
    // size_t.
    size_t offsets[2] = {(size_t)MIN(pass->caret_start, (uint64_t)value_len),
                         (size_t)MIN(pass->caret_end, (uint64_t)value_len)};
    size_t at[2];
    for (int i = 0; i < 2; i++) {
      if (password) {
        // Counts the characters before the offset, drops the hidden ones and scales by the
        // bullet's size. With 25 ASCII characters, a field of 20 and the caret at 25, the index is
        // 20, so the caret sits 60 bytes after text_start. An offset in the hidden part goes to
        // the first bullet.
        long index = g_utf8_strlen(value, (gssize)offsets[i]) - hidden;
        if (index < 0) index = 0;
        if (index > written) index = written;
        at[i] = text_start + (size_t)index * BULLET_BYTES;
      } else {
        // An offset inside the cut part moves to the start of what is shown, and one beyond the
        // visible text to its end. With a placeholder the value is empty, so the caret stands in
        // front of it.
        size_t o = offsets[i] > hidden_bytes ? offsets[i] - hidden_bytes : 0;
        at[i] = text_start + (o < text->len ? o : text->len);
      }
    }
    emit_caret(st->spans, at[0], at[1]);
  }
  g_string_free(text, TRUE);
  g_free(shown);
  g_free(value);
}

// NBSP, the label, NBSP under a push-button span.
static void write_push_button(layout_pass *pass, kx_node *el, collect_state *st,
                              const char *label) {
  // The two no-break spaces keep the span from being empty even when the label is, so such a
  // button still gets its control record.
  size_t start = st->raw->len;
  g_string_append(st->raw, U_NBSP);
  g_string_append(st->raw, label);
  g_string_append(st->raw, U_NBSP);
  emit_form_attr_sized(pass, st, KX_SPAN_BUTTON, start, st->raw->len, el);
}

// A glyph under its control span, then a space.
static void write_glyph(layout_pass *pass, kx_node *el, collect_state *st, const char *glyph,
                        int32_t kind) {
  size_t start = st->raw->len;
  g_string_append(st->raw, glyph);
  emit_form_attr_sized(pass, st, kind, start, st->raw->len, el);
  // Written after the span is closed, so the space separates the glyph from its label without
  // being part of the control.
  g_string_append_c(st->raw, ' ');
}

// Writes the parts and covers them with one field span.
static void write_field(layout_pass *pass, kx_node *el, collect_state *st,
                        const char *const *parts) {
  // The list of parts must end with NULL, and its strings need to live only until this call
  // returns.
  size_t start = st->raw->len;
  for (const char *const *p = parts; *p; p++) g_string_append(st->raw, *p);
  emit_form_attr_sized(pass, st, KX_SPAN_FIELD, start, st->raw->len, el);
}

// The swatch colour of a colour input: "#" and six hex digits (more text
// after them is ignored); anything else is black.
static void swatch_colour(const char *text, uint8_t rgb[3]) {
  rgb[0] = rgb[1] = rgb[2] = 0;
  // The length test guarantees that the six reads after the "#" stay inside the string.
  if (!text || text[0] != '#' || strlen(text) < 7) return;
  int d[6];
  // The result is filled in only after all six digits have been read, so a bad digit anywhere
  // leaves black and not a half-read colour.
  for (int i = 0; i < 6; i++)
    if ((d[i] = g_ascii_xdigit_value(text[1 + i])) < 0) return;
  // Two digits make one byte: "#1a2b3c" gives 1 * 16 + 10 = 26, then 43 and 60.
  for (int i = 0; i < 3; i++) rgb[i] = (uint8_t)(d[2 * i] * 16 + d[2 * i + 1]);
}

static void collect_color_input(layout_pass *pass, kx_node *el, collect_state *st) {
  const char *value = kx_node_editable_value(el);
  if (!value || !*value) value = "#000000";
  size_t start = st->raw->len;
  g_string_append(st->raw, U_NBSP);
  // The offsets on both sides of the swatch are kept so that the colour span covers that glyph
  // alone, while the field span covers the whole text.
  size_t swatch = st->raw->len;
  g_string_append(st->raw, G_SWATCH);
  size_t swatch_end = st->raw->len;
  g_string_append(st->raw, U_NBSP);
  g_string_append(st->raw, value);
  g_string_append(st->raw, U_NBSP);
  emit_form_attr_sized(pass, st, KX_SPAN_FIELD, start, st->raw->len, el);
  uint8_t rgb[3];
  swatch_colour(value, rgb);
  emit_rgba(st->spans, KX_SPAN_COLOR, swatch, swatch_end, rgb[0], rgb[1], rgb[2], 255);
}

static void collect_range_input(layout_pass *pass, kx_node *el, collect_state *st) {
  double value;
  if (!read_strict_number(kx_node_editable_value(el), &value)) value = 50;
  double min = attr_number(el, "min", 0);
  double max = attr_number(el, "max", 100);
  // Replaces a maximum that is not above the minimum, so that the division below does not divide
  // by zero for ordinary bounds.
  double d = min >= max ? min + 1 : max;
  double fraction = unit_fraction((value - min) / (d - min));
  // Rounds to the nearest of the cells 0 to 10: value 37 between 0 and 100 gives 3.7 + 0.5, cut to
  // 4. The fraction is already limited to [0, 1], so the thumb cannot leave the track.
  int thumb = (int)(fraction * 10 + 0.5);
  size_t start = st->raw->len;
  g_string_append(st->raw, U_NBSP);
  for (int i = 0; i < RANGE_CELLS; i++) g_string_append(st->raw, i == thumb ? G_THUMB : G_TRACK);
  char number[G_ASCII_DTOSTR_BUF_SIZE];
  g_ascii_formatd(number, sizeof number, "%g", value);
  g_string_append_c(st->raw, ' ');
  g_string_append(st->raw, number);
  g_string_append(st->raw, U_NBSP);
  emit_form_attr_sized(pass, st, KX_SPAN_FIELD, start, st->raw->len, el);
}

static void collect_file_input(layout_pass *pass, kx_node *el, collect_state *st) {
  // The button's span ends with its label; the file name that follows is ordinary run text outside
  // the control.
  write_push_button(pass, el, st, "Choose File");
  // Only the base name of the chosen file is ever shown; the path stays
  // with the engine.
  char *name = kx_form_file_chosen_name(el);
  if (name && *name) {
    char *shown = valid_dup(name);
    g_string_append_c(st->raw, ' ');
    g_string_append(st->raw, shown);
    g_free(shown);
  } else {
    g_string_append(st->raw, " (no file chosen)");
  }
  g_free(name);
}

// Chooses the picture by type. A type that matches no branch, such as hidden, writes nothing to
// the run.
static void collect_input(layout_pass *pass, kx_node *el, const kx_style *style,
                          collect_state *st) {
  const char *type = kx_element_get_attr(el, "type");
  if (!type || !*type) type = "text";
  // The comparison ignores ASCII case and does not depend on the locale, so "CheckBox" matches.
  auto is = [type](const char *name) { return g_ascii_strcasecmp(type, name) == 0; };
  if (is("text") || is("search") || is("email") || is("url") || is("tel") || is("number")) {
    collect_text_field(pass, el, style, st, 0);
  } else if (is("password")) {
    collect_text_field(pass, el, style, st, 1);
  } else if (is("submit") || is("button") || is("reset")) {
    // Only a missing attribute gets the default label; value="" is kept and gives a button without
    // text.
    const char *value = kx_element_get_attr(el, "value");
    write_push_button(pass, el, st,
                      value          ? value
                      : is("submit") ? "Submit"
                      : is("reset")  ? "Reset"
                                     : "Button");
    g_string_append_c(st->raw, ' ');
  } else if (is("checkbox")) {
    // Read once, so that the glyph and the span kind cannot disagree about the state.
    int on = kx_form_control_checked(el);
    write_glyph(pass, el, st, on ? G_BALLOT_CHECK : G_BALLOT,
                on ? KX_SPAN_CHECKBOX_CHECKED : KX_SPAN_CHECKBOX);
  } else if (is("radio")) {
    int on = kx_form_control_checked(el);
    write_glyph(pass, el, st, on ? G_FISHEYE : G_CIRCLE,
                on ? KX_SPAN_RADIO_CHECKED : KX_SPAN_RADIO);
  } else if (is("file")) {
    collect_file_input(pass, el, st);
  } else if (is("color")) {
    collect_color_input(pass, el, st);
  } else if (is("range")) {
    collect_range_input(pass, el, st);
  } else if (is("date") || is("datetime-local") || is("time") || is("month") || is("week")) {
    const char *value = kx_node_editable_value(el);
    const char *parts[] = {U_NBSP, value && *value ? value : "____-__-__", U_NBSP, NULL};
    write_field(pass, el, st, parts);
  }
}

// ---------------------------------------------------------------------------
// Buttons, selects, textareas, meters and progress bars
// ---------------------------------------------------------------------------

static void append_pseudo_content(layout_pass *pass, GString *out, const kx_style *pseudo,
                                  kx_node *element) {
  const kx_css_value *c = pseudo ? pseudo->values[KX_PROP_CONTENT] : NULL;
  if (!c || c->kind != KX_CSS_KEYWORD || !c->text) return;
  char *t = resolve_pseudo_content(pass, c->text, element);
  if (t) g_string_append(out, t);
  g_free(t);
}

static void collect_button(layout_pass *pass, kx_node *el, const kx_style *style,
                           collect_state *st) {
  // The label comes from the first source that yields text: the button's content, then the before
  // and after pseudo elements together, then the attributes in the order listed. Icon buttons
  // without text get a readable name this way.
  GString *label = g_string_new(NULL);
  char *text = kx_node_collect_text(el);
  g_string_append(label, text);
  g_free(text);
  if (!label->len && style) {
    append_pseudo_content(pass, label, style->pseudo[KX_STYLE_SUB_BEFORE], el);
    append_pseudo_content(pass, label, style->pseudo[KX_STYLE_SUB_AFTER], el);
  }
  static const char *const kFallbacks[] = {"aria-label", "title", "value", NULL};
  for (const char *const *a = kFallbacks; !label->len && *a; a++) {
    const char *v = kx_element_get_attr(el, *a);
    if (v) g_string_append(label, v);
  }
  // With no label from any source, the button leaves no trace in the run.
  if (label->len) write_push_button(pass, el, st, label->str);
  g_string_free(label, TRUE);
}

static void append_option_label(GString *raw, const kx_node *option) {
  char *label = kx_option_label_dup(option);
  g_string_append(raw, label);
  g_free(label);
}

static void collect_list_box(layout_pass *pass, kx_node *el, int64_t size, collect_state *st) {
  GString *raw = st->raw;
  // A size of 0 means that none was given, as with a bare multiple; six rows are shown then.
  int64_t rows = size >= 1 ? size : 6;
  int64_t lines = 0;
  size_t start = raw->len;
  g_string_append(raw, U_NBSP);
  // Group labels use up rows like options do: a size of 3 with one labelled group of five options
  // shows the label and the first two options. Both loops test the count, so a long group stops in
  // the middle.
  for (kx_node *c = el->first_child; c && lines < rows; c = c->next_sibling) {
    if (node_is_tag(c, KX_TAG_OPTION)) {
      // The separator goes in front of each line but the first, which leaves no empty line at the
      // end.
      if (lines) g_string_append(raw, U_LS);
      g_string_append(raw, kx_option_selected(c) ? G_SELECTED " " : "  ");
      append_option_label(raw, c);
      lines++;
    } else if (node_is_tag(c, KX_TAG_OPTGROUP)) {
      const char *label = kx_element_get_attr(c, "label");
      if (label && *label) {
        if (lines) g_string_append(raw, U_LS);
        g_string_append_printf(raw, "  %s", label);
        lines++;
      }
      for (kx_node *o = c->first_child; o && lines < rows; o = o->next_sibling) {
        if (!node_is_tag(o, KX_TAG_OPTION)) continue;
        if (lines) g_string_append(raw, U_LS);
        // Options of a group are indented by four spaces, two more than top-level ones; a selected
        // one has the marker and one space instead.
        g_string_append(raw, kx_option_selected(o) ? G_SELECTED " " : "    ");
        append_option_label(raw, o);
        lines++;
      }
    }
  }
  // Keeps some width in a list box without options.
  if (!lines) g_string_append(raw, "  ");
  g_string_append(raw, U_NBSP);
  emit_form_attr_sized(pass, st, KX_SPAN_FIELD, start, raw->len, el);
}

static void collect_select(layout_pass *pass, kx_node *el, collect_state *st) {
  int64_t size = kx_parse_int(kx_element_get_attr(el, "size"), 0, 0, 1000);
  // A size of 1 still gives the closed drop-down form unless multiple is set.
  if (has_attr(el, "multiple") || size > 1) {
    collect_list_box(pass, el, size, st);
    return;
  }
  kx_node *chosen = kx_select_chosen_option(el);
  // Both branches allocate, so the single g_free below fits either case.
  char *label = chosen ? kx_node_collect_text(chosen) : g_strdup("");
  const char *parts[] = {U_NBSP, label, " " G_DOWN U_NBSP, NULL};
  write_field(pass, el, st, parts);
  g_free(label);
}

// Writes editable text: carriage returns dropped, line feeds as U+2028.
// Stores in at[i] the output position of byte offsets[i] of the text (each
// already limited to its length).
static void write_editable(GString *raw, const char *text, const size_t offsets[2], size_t at[2]) {
  size_t len = strlen(text);
  // Runs one step past the last byte so that an offset equal to the length, a caret at the end, is
  // recorded too.
  for (size_t i = 0; i <= len; i++) {
    // Recorded before the byte is written or dropped, so an offset on a carriage return maps to
    // where the next output goes. For "a", CR, LF, "b" and offset 3, the output holds one byte for
    // "a" and three for U+2028, so the position is 4 past the start.
    for (int k = 0; k < 2; k++)
      if (offsets[k] == i) at[k] = raw->len;
    if (i == len) break;
    if (text[i] == '\r') continue;
    if (text[i] == '\n')
      g_string_append(raw, U_LS);
    else
      g_string_append_c(raw, text[i]);
  }
}

static void caret_offsets(layout_pass *pass, size_t length, size_t offsets[2]) {
  offsets[0] = (size_t)MIN(pass->caret_start, (uint64_t)length);
  offsets[1] = (size_t)MIN(pass->caret_end, (uint64_t)length);
}

static void collect_textarea(layout_pass *pass, kx_node *el, const kx_style *style,
                             collect_state *st) {
  GString *raw = st->raw;
  int focused = el == pass->focus;
  size_t control_start = raw->len;
  g_string_append(raw, U_NBSP);
  size_t text_start = raw->len;

  char *current = kx_form_control_value_dup(el);
  GString *joined = g_string_new(current);
  g_free(current);
  // The positions start at text_start, which is where the caret of an empty textarea stays, since
  // write_editable is not called for it then.
  size_t offsets[2], at[2] = {text_start, text_start};
  caret_offsets(pass, joined->len, offsets);
  int placeholder_shown = 0;
  // Moves only when a value or placeholder is written. The blank fillers below leave the text
  // range empty, so they get no text colour.
  size_t text_end = text_start;
  if (joined->len) {
    write_editable(raw, joined->str, offsets, at);
    text_end = raw->len;
  } else {
    const char *placeholder = kx_element_get_attr(el, "placeholder");
    // The placeholder goes away as soon as the control has the focus, even while the value is
    // still empty.
    if (placeholder && *placeholder && !focused) {
      // Dummy offsets: a placeholder has no caret, but write_editable needs both arrays.
      size_t none[2] = {0, 0}, ignored[2];
      write_editable(raw, placeholder, none, ignored);
      placeholder_shown = 1;
      text_end = raw->len;
    } else if (has_attr(el, "rows") || has_attr(el, "cols")) {
      // One no-break space per row, joined by line separators: three rows give two separators, so
      // the control measures three lines high.
      int rows = textarea_dim(el, "rows", 2);
      g_string_append(raw, U_NBSP);
      for (int i = 1; i < rows; i++) g_string_append(raw, U_LS U_NBSP);
    } else {
      // With neither rows nor cols given, a single blank line of 40 spaces stands in for the
      // content.
      append_nbsp(raw, 40);
    }
  }
  g_string_free(joined, TRUE);
  g_string_append(raw, U_NBSP);
  size_t control_end = raw->len;
  emit_form_attr_sized(pass, st, focused ? KX_SPAN_FIELD_FOCUSED : KX_SPAN_FIELD, control_start,
                       control_end, el);
  emit_control_text_style(st->spans, style, control_start, control_end, text_start, text_end,
                          placeholder_shown, has_attr(el, "disabled"));
  if (focused) emit_caret(st->spans, at[0], at[1]);
}

static void collect_bar(kx_node *el, collect_state *st, int meter) {
  size_t start = st->raw->len;
  append_nbsp(st->raw, METER_CELLS);
  // Only the element is recorded. Size, style and native look stay zero, unlike in records made by
  // emit_form_attr_sized.
  kx_span_control c = {};
  c.control = el;
  kx_style_span s = {};
  s.start = start;
  s.len = st->raw->len - start;
  s.ctrl = span_control_add(st->controls, &c);
  if (meter) {
    meter_state m;
    meter_state_for(&m, el);
    static const uint8_t kColours[3][3] = {{46, 157, 84}, {208, 164, 31}, {196, 67, 60}};
    s.kind = KX_SPAN_METER;
    s.value = m.fraction;
    // One row per meter state, so meter_state_for must not return a state outside 0 to 2.
    memcpy(s.rgba, kColours[m.state], 3);
    s.rgba[3] = 255;
  } else {
    progress_state p;
    progress_state_for(&p, el);
    s.kind = KX_SPAN_PROGRESS;
    // Passes on the -1 of an indeterminate bar, so whoever reads the span must check for a
    // negative value before using it as a width.
    s.value = p.fraction;
  }
  g_array_append_val(st->spans, s);
}

// Picks the writer by tag; an element with any other tag adds nothing. The writers append to the
// run text and to the span and control lists in the state, so controls must be collected in
// document order.
void collect_form_control(layout_pass *pass, kx_node *element, collect_state *state, int depth) {
  (void)depth;
  uint32_t tag = node_tag(element);
  const kx_style *style = style_of(state->styles, element);
  if (tag == KX_TAG_INPUT)
    collect_input(pass, element, style, state);
  else if (tag == KX_TAG_BUTTON)
    collect_button(pass, element, style, state);
  else if (tag == KX_TAG_SELECT)
    collect_select(pass, element, state);
  else if (tag == KX_TAG_TEXTAREA)
    collect_textarea(pass, element, style, state);
  else if (tag == KX_TAG_METER || tag == KX_TAG_PROGRESS)
    collect_bar(element, state, tag == KX_TAG_METER);
}

// ---------------------------------------------------------------------------
// Text of a contenteditable host
// ---------------------------------------------------------------------------

void collect_editable_text(layout_pass *pass, kx_node *text, collect_state *st) {
  kx_node *host = text->parent;
  size_t start = st->raw->len;
  const char *t = text->text ? text->text : "";
  size_t offsets[2], at[2] = {start, start};
  caret_offsets(pass, strlen(t), offsets);
  write_editable(st->raw, t, offsets, at);
  // Text inside a link gets its own link range. The length test avoids an empty range when the
  // node has no text or only carriage returns.
  if (st->link_href && st->raw->len > start) {
    kx_link_range r = {};
    r.start = start;
    r.len = st->raw->len - start;
    link_strings_set(&r, st->link_href, st->link_target);
    r.anchor = st->link_anchor;
    g_array_append_val(st->links, r);
  }
  // The caret offsets address the host's editable value, which is its first
  // text child; other text nodes of the host get no caret.
  kx_node *first_text = NULL;
  for (kx_node *c = host ? host->first_child : NULL; c && !first_text; c = c->next_sibling)
    if (c->kind == KX_NODE_TEXT) first_text = c;
  // This return has to come before the extra space, so that only the node with the caret gets it
  // and other text stays as it is.
  if (!pass->focus_is_editing_host || !host || host != pass->focus || first_text != text) return;
  // Gives the caret a byte to cover at the end of the text or in an empty node. It is added after
  // the link range is closed, so the link does not grow while its text is edited.
  g_string_append(st->raw, U_NBSP);
  emit_caret(st->spans, at[0], at[1]);
}
