// Text of list markers placed inside their list item: the ::marker content,
// an ordinal label such as "3. " or "iv. ", or a bullet. Layout puts the
// text at the start of the item's first inline run.
#include <string.h>

#include "render/kx_resources.h"
#include "style/kx_style.h"

// Builds the marker string for one list item from its tree position and computed style. The
// ::marker style is consulted first: it may supply text, silence the marker or decline, and only a
// decline leads on to the built-in label. Generated content and built-in labels share the same
// ordinal count and number formatting, so both show the same number for an item. The ordinal is
// recounted from the siblings on each call and nothing is kept between calls. Text grows in GLib
// strings and is cut to the caller's buffer as the last step.
enum { LABEL_SIZE = 32 };

static int is_element_named(const kx_node *n, const char *name) {
  return n && n->kind == KX_NODE_ELEMENT && n->name && strcmp(n->name, name) == 0;
}

// The kind when it is an ordered list-style-type, else NULL.
static const char *ordered_marker_kind(const char *kind) {
  static const char *const kOrdered[] = {"decimal",     "decimal-leading-zero", "upper-alpha",
                                         "lower-alpha", "upper-latin",          "lower-latin",
                                         "upper-roman", "lower-roman",          "lower-greek"};
  if (!kind) return NULL;
  for (const char *k : kOrdered)
    if (strcmp(kind, k) == 0) return k;
  return NULL;
}

// The kind an `ol` type attribute asks for, or NULL when absent or empty.
static const char *ol_type_kind(const kx_node *ol) {
  const char *t = is_element_named(ol, "ol") ? kx_element_get_attr(ol, "type") : NULL;
  if (!t || !*t) return NULL;
  // Only the first character counts, and its case matters: "a" and "A" give different kinds, while
  // "1" falls to decimal.
  switch (t[0]) {
    case 'A': return "upper-alpha";
    case 'a': return "lower-alpha";
    case 'I': return "upper-roman";
    case 'i': return "lower-roman";
    default: return "decimal";
  }
}

// Walks the parent's li children from the first one up to this item, so the cost grows with the
// item's position. The start and reversed attributes are read from any parent element, not just an
// ol.
static int64_t list_item_ordinal(const kx_node *li) {
  const kx_node *parent = li->parent;
  if (!parent || parent->kind != KX_NODE_ELEMENT) return 1;
  const char *start = kx_element_get_attr(parent, "start");
  int reversed = kx_element_get_attr(parent, "reversed") != NULL;
  int64_t current = 1, step = 1;
  if (start) {
    current = kx_parse_int(start, 1, -1000000, 1000000);
    step = reversed ? -1 : 1;
  } else if (reversed) {
    // A reversed list without a start begins at its number of li children, so three items count 3,
    // 2, 1.
    current = 0;
    for (const kx_node *c = parent->first_child; c; c = c->next_sibling)
      if (is_element_named(c, "li")) current++;
    step = -1;
  }
  for (const kx_node *c = parent->first_child; c; c = c->next_sibling) {
    if (!is_element_named(c, "li")) continue;
    const char *value = kx_element_get_attr(c, "value");
    // A value attribute renumbers the item itself and everything after it: a second item with
    // value 7 gives 1, 7, 8. It must be applied before the test for the wanted item, or that
    // item's own value would be missed.
    if (value) current = kx_parse_int(value, current, -1000000, 1000000);
    if (c == li) return current;
    current += step;
  }
  return current;
}

// Greedy conversion: the table runs from large to small and includes the subtractive pairs, so
// 1994 becomes M, CM, XC, IV. Numbers outside 1 to 3999 are written in decimal.
static void roman_numeral(int64_t n, int upper, GString *out) {
  static const struct {
    int value;
    const char *text;
  } kRoman[] = {{1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"},
                {90, "XC"},  {50, "L"},   {40, "XL"}, {10, "X"},   {9, "IX"},
                {5, "V"},    {4, "IV"},   {1, "I"}};
  if (n < 1 || n > 3999) {
    g_string_append_printf(out, "%" G_GINT64_FORMAT, n);
    return;
  }
  for (const auto &r : kRoman) {
    while (n >= r.value) {
      for (const char *p = r.text; *p; p++)
        g_string_append_c(out, upper ? *p : g_ascii_tolower(*p));
      n -= r.value;
    }
  }
}

// Writes n in letters that have no zero digit, hence the decrement before each division. With base
// 26, 28 gives 'b' (27 % 26 = 1), then n = 1 gives 'a', and the reversed digits read "ab". An n
// below 1 appends nothing, so callers test for that first.
static void bijective(int64_t n, int base, GString *out, gunichar first, int greek) {
  gunichar digits[64];
  int count = 0;
  while (n > 0 && count < 64) {
    n -= 1;
    gunichar d = first + (gunichar)(n % base);
    // The 18th letter would land on U+03C2; it and the later ones move up by one, so 24 letters
    // end at U+03C9.
    if (greek && d >= 0x03C2) d++;  // no final sigma
    digits[count++] = d;
    n /= base;
  }
  for (int i = count - 1; i >= 0; i--) g_string_append_unichar(out, digits[i]);
}

static void format_ordered_label(const char *kind, int64_t n, GString *out) {
  if (!kind) kind = "decimal";
  if (strcmp(kind, "lower-greek") == 0) {
    if (n >= 1)
      bijective(n, 24, out, 0x03B1, 1);
    else
      g_string_append_printf(out, "%" G_GINT64_FORMAT, n);
  } else if (strcmp(kind, "upper-alpha") == 0 || strcmp(kind, "upper-latin") == 0 ||
             strcmp(kind, "lower-alpha") == 0 || strcmp(kind, "lower-latin") == 0) {
    if (n >= 1)
      bijective(n, 26, out, kind[0] == 'u' ? 'A' : 'a', 0);
    else
      g_string_append_c(out, '?');
  } else if (strcmp(kind, "upper-roman") == 0 || strcmp(kind, "lower-roman") == 0) {
    roman_numeral(n, kind[0] == 'u', out);
  } else if (strcmp(kind, "decimal-leading-zero") == 0) {
    // Pads to two characters: 7 becomes "07", 12 stays "12".
    g_string_append_printf(out, "%02" G_GINT64_FORMAT, n);
  } else {
    g_string_append_printf(out, "%" G_GINT64_FORMAT, n);
  }
}

static int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = g_ascii_tolower(c);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Expects *p on the opening quote and leaves it after the closing one, or on the terminating NUL
// when the string is not closed.
static void read_quoted(const char **p, GString *out) {
  char q = *(*p)++;
  const char *s = *p;
  while (*s && *s != q) {
    if (*s != '\\') {
      g_string_append_c(out, *s++);
      continue;
    }
    s++;
    if (!*s) break;
    if (hex_digit(*s) >= 0) {
      guint32 cp = 0;
      // Takes at most six hex digits, and one space after them belongs to the escape: "\2022 x"
      // gives a bullet directly followed by x.
      for (int i = 0; i < 6 && hex_digit(*s) >= 0; i++) cp = cp * 16 + (guint32)hex_digit(*s++);
      // Surrogates and values past U+10FFFF are not valid characters to encode, so they are
      // replaced.
      if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
      if (cp) g_string_append_unichar(out, cp);
      if (*s == ' ') s++;
    } else {
      g_string_append_c(out, *s++);
    }
  }
  if (*s == q) s++;
  *p = s;
}

// The test for NUL is needed because strchr also finds the terminator; without it the skipping
// loops would run past the end of the text.
static int is_ws(char c) { return c && strchr(" \t\n\f\r", c) != NULL; }

// The ::marker content text with strings, attr() and counter(list-item).
static char *marker_resolve_content_text(const char *text, const kx_node *li, const char *kind) {
  // Text without quotes or parentheses is returned unchanged. Otherwise the pieces are joined
  // without the blanks between them. Either way the caller frees the result.
  if (!strpbrk(text, "\"'(")) return g_strdup(text);
  GString *out = g_string_new(NULL);
  const char *p = text;
  while (*p) {
    while (is_ws(*p)) p++;
    if (!*p) break;
    if (*p == '"' || *p == '\'') {
      read_quoted(&p, out);
    } else if (g_str_has_prefix(p, "attr(")) {
      p += 5;
      while (is_ws(*p)) p++;
      const char *name = p;
      while (*p && !is_ws(*p) && *p != ',' && *p != ')') p++;
      char *attr = g_strndup(name, (size_t)(p - name));
      const char *v = kx_element_get_attr(li, attr);
      if (v) g_string_append(out, v);
      g_free(attr);
      const char *close = strchr(p, ')');
      p = close ? close + 1 : p + strlen(p);
    } else if (g_str_has_prefix(p, "counter(")) {
      const char *arg = p + 8, *end = arg;
      // Tracks nesting so that end stops at the parenthesis closing this counter, or at the NUL
      // when there is none.
      for (int depth = 1; *end; end++) {
        if (*end == '(') depth++;
        if (*end == ')' && --depth == 0) break;
      }
      const char *q = arg;
      while (q < end && is_ws(*q)) q++;
      const char *name = q;
      while (q < end && !is_ws(*q) && *q != ',' && *q != ')') q++;
      if ((size_t)(q - name) == 9 && g_ascii_strncasecmp(name, "list-item", 9) == 0) {
        const char *fmt = ordered_marker_kind(kind);
        if (!fmt) fmt = ol_type_kind(li->parent);
        char *second = NULL;
        const char *comma = (const char *)memchr(q, ',', (size_t)(end - q));
        if (comma) {
          const char *w = comma + 1;
          while (w < end && is_ws(*w)) w++;
          const char *we = w;
          while (we < end && !is_ws(*we) && *we != ')') we++;
          if (we > w) second = g_ascii_strdown(w, we - w);
        }
        // A style named in the counter wins over the list's own kind, so counter(list-item,
        // upper-roman) on a fourth item gives "IV". Unknown names come out as decimal.
        format_ordered_label(second ? second : fmt, list_item_ordinal(li), out);
        g_free(second);
      }
      p = *end ? end + 1 : end;
    } else {
      // The current character is neither blank nor a quote, so at least one byte is consumed and
      // the outer loop always advances.
      const char *s = p;
      while (*p && !is_ws(*p) && *p != '"' && *p != '\'') p++;
      g_string_append_len(out, s, p - s);
    }
  }
  return g_string_free(out, FALSE);
}

// Has three outcomes: owned text to show, NULL with suppressed set for an empty marker, or NULL
// with suppressed clear to ask for the built-in label.
static char *marker_custom_text(const kx_node *li, const kx_style *style, const char *kind,
                                int *suppressed) {
  *suppressed = 0;
  const kx_style *marker = style ? style->pseudo[KX_STYLE_SUB_MARKER] : NULL;
  if (!marker) return NULL;
  if (kx_css_keyword_is(marker->values[KX_PROP_DISPLAY], "none")) {
    *suppressed = 1;
    return NULL;
  }
  const char *content = kx_style_keyword(marker, KX_PROP_CONTENT);
  if (!content || strcmp(content, "normal") == 0) return NULL;
  if (strcmp(content, "none") == 0 || strcmp(content, "no-open-quote") == 0 ||
      strcmp(content, "no-close-quote") == 0) {
    *suppressed = 1;
    return NULL;
  }
  if (strcmp(content, "open-quote") == 0) return g_strdup("\u201C");
  if (strcmp(content, "close-quote") == 0) return g_strdup("\u201D");
  return marker_resolve_content_text(content, li, kind);
}

// Copies text into buffer, cut to fit on a UTF-8 character boundary.
static void copy_cut(char *buffer, size_t size, const char *text) {
  size_t n = strlen(text);
  if (n >= size) {
    // text[n] is the first byte left out; while it is a continuation byte the cut splits a
    // character, so n moves back. With size 8, six ASCII letters and a three-byte bullet, n goes
    // from 7 to 6 and the bullet is dropped whole.
    n = size - 1;
    while (n > 0 && ((unsigned char)text[n] & 0xC0) == 0x80) n--;
  }
  memcpy(buffer, text, n);
  buffer[n] = 0;
}

int kx_paint_li_is_inside(const kx_style *style) {
  const char *pos = kx_style_keyword(style, KX_PROP_LIST_STYLE_POSITION);
  return pos && strcmp(pos, "inside") == 0;
}

// Returns 0 with the buffer untouched when the node is not an li under an element or the buffer is
// under 8 bytes. Otherwise returns 1, even when the marker is empty.
int kx_paint_li_marker_text(kx_node *li, const kx_style *style, char *buffer, size_t size) {
  if (!is_element_named(li, "li") || !buffer || size < 8 || !li->parent ||
      li->parent->kind != KX_NODE_ELEMENT)
    return 0;
  const char *kind = kx_style_keyword(style, KX_PROP_LIST_STYLE_TYPE);
  int suppressed = 0;
  // Asked before the list type is looked at, so ::marker content shows even with a list-style-type
  // of "none".
  char *custom = marker_custom_text(li, style, kind, &suppressed);
  if (custom) {
    copy_cut(buffer, size, custom);
    g_free(custom);
    return 1;
  }
  if (suppressed || (kind && strcmp(kind, "none") == 0)) {
    buffer[0] = 0;
    return 1;
  }
  GString *label = g_string_new(NULL);
  if (is_element_named(li->parent, "ol") || ordered_marker_kind(kind)) {
    const char *fmt = ordered_marker_kind(kind);
    // The type attribute is only a fallback for when the style names no ordered kind.
    if (!fmt) fmt = ol_type_kind(li->parent);
    format_ordered_label(fmt, list_item_ordinal(li), label);
    g_string_append(label, ". ");
  } else if (kind && strcmp(kind, "square") == 0) {
    g_string_append(label, "\u25AA ");
  } else if (kind && strcmp(kind, "circle") == 0) {
    g_string_append(label, "\u25CB ");
  } else {
    g_string_append(label, "\u2022 ");
  }
  copy_cut(buffer, size, label->str);
  g_string_free(label, TRUE);
  return 1;
}
