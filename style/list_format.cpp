// List ordinals in the list styles that counters and list markers share.
#include <string.h>

#include "style/kx_style.h"

// Up to 14 digits cover every int64_t in base 24 or 26.
enum { MAX_DIGITS = 16 };

// A label is built here first, so that a short buffer never receives a cut
// number.
struct label {
  char text[KX_LIST_ORDINAL_SIZE];
  size_t len;
};

static void label_put(label *l, const char *s, size_t n) {
  if (l->len + n >= sizeof l->text) return;  // cannot happen within the ranges below
  memcpy(l->text + l->len, s, n);
  l->len += n;
  l->text[l->len] = 0;
}

static void label_decimal(label *l, int64_t v, int min_digits) {
  char tmp[32];
  int n = min_digits > 1 ? g_snprintf(tmp, sizeof tmp, "%02" G_GINT64_FORMAT, v)
                         : g_snprintf(tmp, sizeof tmp, "%" G_GINT64_FORMAT, v);
  label_put(l, tmp, (size_t)n);
}

static void label_roman(label *l, int64_t n, int upper) {
  static const struct {
    int value;
    const char *text;
  } kRoman[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"},
                {90, "xc"},  {50, "l"},   {40, "xl"}, {10, "x"},   {9, "ix"},
                {5, "v"},    {4, "iv"},   {1, "i"}};
  for (const auto &r : kRoman) {
    while (n >= r.value) {
      for (const char *p = r.text; *p; p++) {
        char c = upper ? g_ascii_toupper(*p) : *p;
        label_put(l, &c, 1);
      }
      n -= r.value;
    }
  }
}

// Bijective base-`base` digits of n >= 1, most significant first: latin
// letters from `first`, or the Greek alphabet when `first` is 0.
static void label_bijective(label *l, int64_t n, int base, char first) {
  int digits[MAX_DIGITS];
  int count = 0;
  uint64_t v = (uint64_t)n;
  while (v > 0 && count < MAX_DIGITS) {
    v -= 1;
    digits[count++] = (int)(v % (uint64_t)base);
    v /= (uint64_t)base;
  }
  for (int i = count - 1; i >= 0; i--) {
    if (first) {
      char c = (char)(first + digits[i]);
      label_put(l, &c, 1);
    } else {
      gunichar c = 0x03B1 + (gunichar)digits[i];
      if (c >= 0x03C2) c++;  // no final sigma
      char utf8[8];
      label_put(l, utf8, (size_t)g_unichar_to_utf8(c, utf8));
    }
  }
}

static int style_is(const char *style, const char *name) {
  return style && g_ascii_strcasecmp(style, name) == 0;
}

size_t kx_list_format_ordinal(char *buf, size_t size, int64_t value, const char *style) {
  label l = {};
  int upper_roman = style_is(style, "upper-roman");
  int upper_alpha = style_is(style, "upper-alpha") || style_is(style, "upper-latin");
  if ((upper_roman || style_is(style, "lower-roman")) && value >= 1 && value <= 3999)
    label_roman(&l, value, upper_roman);
  else if ((upper_alpha || style_is(style, "lower-alpha") || style_is(style, "lower-latin")) &&
           value >= 1)
    label_bijective(&l, value, 26, upper_alpha ? 'A' : 'a');
  else if (style_is(style, "lower-greek") && value >= 1)
    label_bijective(&l, value, 24, 0);
  else
    label_decimal(&l, value, style_is(style, "decimal-leading-zero") ? 2 : 1);
  if (!buf || size == 0) return l.len;
  if (l.len >= size) {
    buf[0] = 0;
    return l.len;
  }
  memcpy(buf, l.text, l.len + 1);
  return l.len;
}

