// The box-shadow and text-shadow grammar: a comma-separated list of shadows,
// each of offsets, blur, spread, a colour and inset.
#include "style/props.h"

#include <string.h>

namespace {

// Reads one shadow from [start, end); returns 1 with the record filled, or
// 0 when a token fits nowhere or fewer than two lengths were given.
int parse_one_shadow(const char *start, const char *end, kx_css_shadow *out) {
  kx_css_shadow s = {};
  s.a = 128;  // black at half alpha unless a colour is given
  double lengths[4] = {0, 0, 0, 0};
  int n_lengths = 0;
  const char *p = start;
  while (p < end) {
    while (p < end && css_is_ws(*p))
      p++;
    if (p >= end)
      break;
    // Whitespace inside a function such as rgba(0, 0, 0, .5) does not cut
    // the token.
    const char *stop = css_scan_until(p, end, " \t\n\r\f", NULL);
    char *token = g_strndup(p, stop - p);
    p = stop;
    uint8_t r, g, b, a;
    double number;
    kx_css_unit unit;
    int ok = 1;
    if (parse_color(token, &r, &g, &b, &a)) {
      s.r = r, s.g = g, s.b = b, s.a = a;
    } else if (g_ascii_strcasecmp(token, "currentcolor") == 0) {
      // The record holds bytes only; the default colour stays.
    } else if (parse_length(token, &number, &unit)) {
      if (n_lengths < 4) {
        if (unit == KX_UNIT_EM || unit == KX_UNIT_REM)
          number *= 16;
        lengths[n_lengths++] = number;
      } else {
        ok = 0;
      }
    } else if (g_ascii_strcasecmp(token, "inset") == 0) {
      s.inset = 1;
    } else {
      ok = 0;
    }
    g_free(token);
    if (!ok)
      return 0;
  }
  if (n_lengths < 2)
    return 0;
  s.x = lengths[0];
  s.y = lengths[1];
  s.blur = lengths[2];
  s.spread = lengths[3];
  *out = s;
  return 1;
}

}  // namespace

kx_css_value *parse_box_shadow(const char *text) {
  if (!text)
    return NULL;
  while (css_is_ws(*text))
    text++;
  if (!*text)
    return NULL;
  const char *end = text + strlen(text);
  const char *probe = end;
  while (probe > text && css_is_ws(probe[-1]))
    probe--;
  if (probe - text == 4 && g_ascii_strncasecmp(text, "none", 4) == 0)
    return kx_css_value_new_text(KX_CSS_KEYWORD, "none", -1);
  kx_css_value *v = kx_css_value_new(KX_CSS_SHADOWS);
  const char *p = text;
  for (;;) {
    char found = 0;
    const char *stop = css_scan_until(p, end, ",", &found);
    // Shadows beyond the eighth are ignored, not refused.
    if (v->shadows.count < KX_CSS_MAX_SHADOWS) {
      if (!parse_one_shadow(p, stop, &v->shadows.items[v->shadows.count])) {
        kx_css_value_free(v);
        return NULL;
      }
      v->shadows.count++;
    }
    if (!found)
      break;
    p = stop + 1;
  }
  return v;
}
