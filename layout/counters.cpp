// Generated content of ::before and ::after: the counters pre-pass with its
// per-element snapshots, the resolution of content values into text, and
// the inline run of a pseudo-element.
//
// Counter values are 64-bit and every change saturates at the ends of the
// range, so no page can make them overflow.
#include <string.h>

#include "layout/internal.h"

// ---------------------------------------------------------------------------
// Counter tables
// ---------------------------------------------------------------------------

GHashTable *counter_table_new(void) {
  return g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
}

int64_t counter_value(GHashTable *counters, const char *name) {
  const int64_t *v = counters && name ? (const int64_t *)g_hash_table_lookup(counters, name) : NULL;
  return v ? *v : 0;
}

static int64_t saturating_add(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? G_MAXINT64 : G_MININT64;
  return r;
}

static void counter_set(GHashTable *counters, const char *name, size_t len, int64_t value,
                        int increment) {
  char *key = g_strndup(name, len);
  int64_t *cell = (int64_t *)g_hash_table_lookup(counters, key);
  if (cell) {
    *cell = increment ? saturating_add(*cell, value) : value;
    g_free(key);
    return;
  }
  cell = g_new(int64_t, 1);
  *cell = value;  // a new counter starts at 0, so increment and reset agree
  g_hash_table_insert(counters, key, cell);
}

void counter_apply_decl(GHashTable *counters, const char *text, int increment) {
  if (!counters || !text) return;
  const char *p = text;
  for (;;) {
    while (css_is_ws(*p)) p++;
    if (!*p) return;
    const char *name = p;
    while (*p && !css_is_ws(*p)) p++;
    size_t len = (size_t)(p - name);
    if (len == 4 && memcmp(name, "none", 4) == 0) return;
    const char *q = p;
    while (css_is_ws(*q)) q++;
    int64_t amount = increment ? 1 : 0;
    if (*q == '-' || g_ascii_isdigit(*q)) {
      char *endp = NULL;
      // g_ascii_strtoll saturates at the range ends on overflow.
      gint64 n = g_ascii_strtoll(q, &endp, 10);
      if (endp && endp != q) {
        amount = n;
        p = endp;
      }
    }
    counter_set(counters, name, len, amount, increment);
  }
}

void counter_snapshot_destroy(void *snapshot) {
  if (snapshot) g_hash_table_destroy((GHashTable *)snapshot);
}

static GHashTable *counter_table_copy(GHashTable *counters) {
  GHashTable *copy = counter_table_new();
  GHashTableIter it;
  gpointer k, v;
  g_hash_table_iter_init(&it, counters);
  while (g_hash_table_iter_next(&it, &k, &v))
    g_hash_table_insert(copy, g_strdup((const char *)k), g_memdup2(v, sizeof(int64_t)));
  return copy;
}

static void apply_style_counters(GHashTable *counters, const kx_style *style) {
  if (!style) return;
  const kx_css_value *reset = style->values[KX_PROP_COUNTER_RESET];
  const kx_css_value *incr = style->values[KX_PROP_COUNTER_INCREMENT];
  if (reset && reset->kind == KX_CSS_KEYWORD) counter_apply_decl(counters, reset->text, 0);
  if (incr && incr->kind == KX_CSS_KEYWORD) counter_apply_decl(counters, incr->text, 1);
}

static int content_uses_counter(const kx_style *pseudo) {
  const kx_css_value *c = pseudo ? pseudo->values[KX_PROP_CONTENT] : NULL;
  return c && c->kind == KX_CSS_KEYWORD && c->text && strstr(c->text, "counter");
}

void counter_walk(kx_node *node, GHashTable *styles, GHashTable *counters,
                  GHashTable *snapshots, int depth) {
  if (!node || !counters || depth > KX_LAYOUT_MAX_DEPTH - 1) return;
  const kx_style *st = node->kind == KX_NODE_ELEMENT ? style_of(styles, node) : NULL;
  const kx_style *before = st ? st->pseudo[KX_STYLE_SUB_BEFORE] : NULL;
  const kx_style *after = st ? st->pseudo[KX_STYLE_SUB_AFTER] : NULL;
  if (st) {
    apply_style_counters(counters, st);
    apply_style_counters(counters, before);
    if (snapshots && (content_uses_counter(before) || content_uses_counter(after)))
      g_hash_table_insert(snapshots, node, counter_table_copy(counters));
  }
  for (kx_node *c = node->first_child; c; c = c->next_sibling)
    counter_walk(c, styles, counters, snapshots, depth + 1);
  if (st) apply_style_counters(counters, after);
}

// ---------------------------------------------------------------------------
// Counter formatting
// ---------------------------------------------------------------------------

static void append_roman(GString *out, int64_t n, int upper) {
  static const struct {
    int value;
    const char *text;
  } kRoman[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"},
                {90, "xc"},  {50, "l"},   {40, "xl"}, {10, "x"},   {9, "ix"},
                {5, "v"},    {4, "iv"},   {1, "i"}};
  for (const auto &r : kRoman) {
    while (n >= r.value) {
      for (const char *p = r.text; *p; p++)
        g_string_append_c(out, upper ? g_ascii_toupper(*p) : *p);
      n -= r.value;
    }
  }
}

// Bijective base-`base` digits of n >= 1, most significant first, each
// written by `digit`.
static void append_bijective(GString *out, int64_t n, int base, int max_digits,
                             void (*digit)(GString *, int, int), int arg) {
  int digits[64];
  int count = 0;
  uint64_t v = (uint64_t)n;
  while (v > 0 && count < 64) {
    v -= 1;
    digits[count++] = (int)(v % (uint64_t)base);
    v /= (uint64_t)base;
  }
  if (count > max_digits) count = max_digits;  // keeps the least significant digits
  for (int i = count - 1; i >= 0; i--) digit(out, digits[i], arg);
}

static void latin_digit(GString *out, int d, int upper) {
  g_string_append_c(out, (char)((upper ? 'A' : 'a') + d));
}

static void greek_digit(GString *out, int d, int) {
  // alpha..omega without the final sigma U+03C2
  gunichar c = 0x03B1 + (gunichar)d;
  if (c >= 0x03C2) c++;
  g_string_append_unichar(out, c);
}

static void append_counter(GString *out, int64_t v, const char *style) {
  if (style && g_ascii_strcasecmp(style, "decimal-leading-zero") == 0) {
    g_string_append_printf(out, "%02" G_GINT64_FORMAT, v);
  } else if (style && (g_ascii_strcasecmp(style, "lower-roman") == 0 ||
                       g_ascii_strcasecmp(style, "upper-roman") == 0) &&
             v >= 1 && v <= 3999) {
    append_roman(out, v, g_ascii_strcasecmp(style, "upper-roman") == 0);
  } else if (style && v >= 1 &&
             (g_ascii_strcasecmp(style, "lower-alpha") == 0 ||
              g_ascii_strcasecmp(style, "lower-latin") == 0 ||
              g_ascii_strcasecmp(style, "upper-alpha") == 0 ||
              g_ascii_strcasecmp(style, "upper-latin") == 0)) {
    append_bijective(out, v, 26, 64, latin_digit, style[0] == 'u' || style[0] == 'U');
  } else if (style && v >= 1 && g_ascii_strcasecmp(style, "lower-greek") == 0) {
    append_bijective(out, v, 24, 16, greek_digit, 0);
  } else {
    g_string_append_printf(out, "%" G_GINT64_FORMAT, v);
  }
}

// ---------------------------------------------------------------------------
// Content resolution
// ---------------------------------------------------------------------------

static int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = g_ascii_tolower(c);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Reads the quoted string at *p (at its quote) into out; *p ends after the
// closing quote or at the end of the text.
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
      for (int i = 0; i < 6 && hex_digit(*s) >= 0; i++) cp = cp * 16 + (guint32)hex_digit(*s++);
      // Code points that are not characters would make the run text
      // invalid UTF-8.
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

// counter(...) or counters(...) with `arg` at the argument and `end` at the
// matching ")" (or the end of the text).
static void append_counter_call(GString *out, const char *arg, const char *end,
                                kx_node *element) {
  const char *p = arg;
  while (p < end && css_is_ws(*p)) p++;
  const char *name = p;
  while (p < end && !css_is_ws(*p) && *p != ',' && *p != ')') p++;
  if (p == name) return;
  char *key = g_strndup(name, (size_t)(p - name));
  char *style = NULL;
  while (p < end) {
    if (css_is_ws(*p) || *p == ',') {
      p++;
    } else if (*p == '"' || *p == '\'') {
      GString *sep = g_string_new(NULL);  // separator: counters() prints one value
      read_quoted(&p, sep);
      g_string_free(sep, TRUE);
    } else if (g_ascii_isalpha(*p)) {
      const char *w = p;
      while (p < end && (g_ascii_isalpha(*p) || *p == '-')) p++;
      if (!style) style = g_strndup(w, (size_t)(p - w));
    } else {
      p++;
    }
  }
  GHashTable *snaps = g_layout_pass.counter_snapshots;
  GHashTable *snap = snaps ? (GHashTable *)g_hash_table_lookup(snaps, element) : NULL;
  append_counter(out, counter_value(snap, key), style);
  g_free(style);
  g_free(key);
}

// The matching ")" of a "(" just before p, or the end of the text.
static const char *matching_paren(const char *p) {
  const char *end = p + strlen(p);
  const char *close = css_block_close(p - 1, end);
  return close ? close : end;
}

char *resolve_pseudo_content(const char *text, kx_node *element) {
  if (!text || !*text || strcmp(text, "none") == 0 || strcmp(text, "normal") == 0) return NULL;
  if (!strpbrk(text, "\"'(")) return g_strdup(text);
  GString *out = g_string_new(NULL);
  const char *p = text;
  while (*p) {
    while (css_is_ws(*p)) p++;
    if (!*p) break;
    if (*p == '"' || *p == '\'') {
      read_quoted(&p, out);
    } else if (g_str_has_prefix(p, "attr(")) {
      p += 5;
      while (*p == ' ') p++;
      const char *name = p;
      while (*p && *p != ' ' && *p != ')' && *p != ',') p++;
      char *attr = g_strndup(name, (size_t)(p - name));
      const char *v = kx_element_get_attr(element, attr);
      if (v) g_string_append(out, v);
      g_free(attr);
      const char *close = strchr(p, ')');
      p = close ? close + 1 : p + strlen(p);
    } else if (g_str_has_prefix(p, "counter(") || g_str_has_prefix(p, "counters(")) {
      const char *arg = strchr(p, '(') + 1;
      const char *end = matching_paren(arg);
      append_counter_call(out, arg, end, element);
      p = *end ? end + 1 : end;
    } else {
      const char *s = p;
      while (*p && !css_is_ws(*p) && *p != '"' && *p != '\'') p++;
      g_string_append_len(out, s, p - s);
    }
  }
  return g_string_free(out, FALSE);
}

char *pseudo_content_text(const kx_style *pseudo, kx_node *element) {
  const kx_css_value *c = pseudo ? pseudo->values[KX_PROP_CONTENT] : NULL;
  if (!c || c->kind != KX_CSS_KEYWORD || !c->text) return NULL;
  char *t = resolve_pseudo_content(c->text, element);
  if (!t) return NULL;
  const char *mapped = NULL;
  if (strcmp(t, "open-quote") == 0) mapped = "\u201C";
  if (strcmp(t, "close-quote") == 0) mapped = "\u201D";
  if (strcmp(t, "no-open-quote") == 0 || strcmp(t, "no-close-quote") == 0) {
    g_free(t);
    return NULL;
  }
  if (mapped) {
    g_free(t);
    t = g_strdup(mapped);
  }
  return t;
}

static void push_span(GArray *spans, const kx_style_span &s) {
  if (s.len > 0) g_array_append_val(spans, s);
}

kx_box *build_pseudo_inline_for(const kx_style *pseudo, kx_node *element) {
  char *text = pseudo_content_text(pseudo, element);
  if (!text) return NULL;
  kx_box *box = box_new(KX_BOX_INLINE);
  box->style = pseudo;
  box->text = text;
  box->spans = span_array_new();
  size_t n = strlen(text);
  const kx_css_value *color = pseudo->values[KX_PROP_COLOR];
  const kx_css_value *bg = pseudo->values[KX_PROP_BACKGROUND_COLOR];
  const kx_css_value *size = pseudo->values[KX_PROP_FONT_SIZE];
  kx_style_span s;
  if (color && color->kind == KX_CSS_COLOR) {
    s = {};
    s.kind = KX_SPAN_COLOR, s.len = n;
    memcpy(s.rgba, &color->color, 4);
    push_span(box->spans, s);
  }
  if (bg && bg->kind == KX_CSS_COLOR) {
    s = {};
    s.kind = KX_SPAN_BACKGROUND, s.len = n;
    memcpy(s.rgba, &bg->color, 4);
    push_span(box->spans, s);
  }
  if (size && size->kind == KX_CSS_LENGTH && size->length.unit == KX_UNIT_PX) {
    s = {};
    s.kind = KX_SPAN_SIZE, s.len = n, s.value = layout_clamp_px(size->length.number, 0);
    push_span(box->spans, s);
  }
  int w = kx_css_font_weight_number(pseudo->values[KX_PROP_FONT_WEIGHT], -1);
  if (w > 0) {
    s = {};
    s.kind = KX_SPAN_WEIGHT, s.len = n, s.weight = w;
    push_span(box->spans, s);
  }
  const kx_css_value *fs = pseudo->values[KX_PROP_FONT_STYLE];
  if (kx_css_keyword_is(fs, "italic") || kx_css_keyword_is(fs, "oblique")) {
    s = {};
    s.kind = KX_SPAN_ITALIC, s.len = n;
    push_span(box->spans, s);
  }
  return box;
}
