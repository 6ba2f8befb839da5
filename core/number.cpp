// The decimal number reader shared by attribute and CSS text. The grammar is
// checked here byte by byte, so only a plain decimal span ever reaches the
// conversion: hexadecimal, "inf" and "nan" forms never do.
#include "core/kx_core.h"

#include <math.h>
#include <string.h>

static int is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

static const char *skip_digits(const char *p, const char *stop) {
  while (p < stop && g_ascii_isdigit(*p)) p++;
  return p;
}

// Converts the checked span [start, stop). g_ascii_strtod ignores
// LC_NUMERIC; it gets a NUL-terminated copy of exactly the span, so it can
// neither read past `len` nor take more than the grammar allowed.
static double convert_span(const char *start, const char *stop) {
  size_t len = (size_t)(stop - start);
  char small[64];
  char *copy = len < sizeof small ? small : (char *)g_malloc(len + 1);
  memcpy(copy, start, len);
  copy[len] = '\0';
  double value = g_ascii_strtod(copy, NULL);
  if (copy != small) g_free(copy);
  return value;
}

int kx_read_number(const char *text, size_t len, kx_number_syntax syntax, double *out,
                   const char **end) {
  if (!text || !out) return 0;
  const char *p = text, *stop = text + len;
  if (syntax & KX_NUMBER_LEADING_SPACE)
    while (p < stop && is_ascii_space(*p)) p++;
  const char *start = p;
  if (p < stop && (*p == '+' || *p == '-')) p++;
  const char *int_start = p;
  p = skip_digits(p, stop);
  int int_digits = p > int_start;
  int frac_digits = 0;
  if (p < stop && *p == '.') {
    const char *frac = skip_digits(p + 1, stop);
    frac_digits = frac > p + 1;
    // A CSS number keeps a point only with a digit after it.
    if (frac_digits || (int_digits && (syntax & KX_NUMBER_DECIMAL))) p = frac;
  }
  if (!int_digits && !frac_digits) return 0;
  if (!(syntax & KX_NUMBER_NO_EXPONENT) && p < stop && (*p == 'e' || *p == 'E')) {
    const char *q = p + 1;
    if (q < stop && (*q == '+' || *q == '-')) q++;
    if (q < stop && g_ascii_isdigit(*q)) p = skip_digits(q, stop);
  }
  const char *number_end = p;
  if (syntax & KX_NUMBER_WHOLE) {
    while (p < stop && (((syntax & KX_NUMBER_TRAILING_SPACE) && is_ascii_space(*p)) ||
                        ((syntax & KX_NUMBER_TRAILING_BLANK) && (*p == ' ' || *p == '\t'))))
      p++;
    if (p != stop) return 0;
  }
  double value = convert_span(start, number_end);
  if (!isfinite(value)) return 0;
  *out = value;
  if (end) *end = p;
  return 1;
}
