// Gradient and image-set() grammars of the image properties.
#include "style/props.h"

#include <math.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// Cuts [start, end) at top-level commas into trimmed owned parts.
std::vector<char *> split_commas(const char *start, const char *end) {
  // Each pass pushes a part before testing whether a comma was found, so the result has at least
  // one entry, and parse_any_gradient can read parts[0] unchecked. "a,,b" gives three parts, the
  // middle one empty.
  std::vector<char *> parts;
  const char *p = start;
  for (;;) {
    char found = 0;
    const char *stop = css_scan_until(p, end, ",", &found);
    parts.push_back(css_trim_dup_range(p, stop));
    if (!found)
      break;
    p = stop + 1;
  }
  return parts;
}

// Frees the strings but leaves their pointers in the vector, so the parts must not be read
// afterwards.
void free_parts(std::vector<char *> &parts) {
  for (char *p : parts)
    g_free(p);
}

int is_color(const char *text) {
  uint8_t r, g, b, a;
  return parse_color(text, &r, &g, &b, &a);
}

// 1 when the first whitespace token of a comma part is a colour: the part
// is a colour stop, perhaps with positions, and not a shape or position.
int starts_with_color(const char *part) {
  char *tokens[1];
  int n = split_ws_limit(part, tokens, 1);
  int ok = n == 1 && is_color(tokens[0]);
  if (n == 1)
    g_free(tokens[0]);
  return ok;
}

// Reads "<number>%" or "<number>px" at the start of a token; returns 1 with
// the position, or 0 for any other unit or no number.
int stop_position(const char *token, double *position, int32_t *px) {
  // The outputs are written only when 1 is returned; a caller that ignores the result must set
  // them beforehand.
  const char *p = token;
  const char *end = token + strlen(token);
  double number;
  if (!css_read_number(&p, end, &number))
    return 0;
  p = css_skip_ws(p, end);
  // A percentage becomes a fraction, "25%" giving 0.25, while "40px" stays 40 with px set, because
  // the gradient's length in pixels is not known while parsing.
  if (*p == '%') {
    *position = number / 100.0;
    *px = 0;
    return 1;
  }
  if (g_ascii_strncasecmp(p, "px", 2) == 0) {
    *position = number;
    *px = 1;
    return 1;
  }
  return 0;
}

int starts_with_number(const char *token) {
  const char *p = token;
  double number;
  return css_read_number(&p, p + strlen(p), &number);
}

// Stops live in a fixed array, so once it is full further stops are dropped silently. given tells
// the final pass of parse_any_gradient whether position is real or only a placeholder.
void append_stop(kx_css_gradient *g, const uint8_t rgba[4], double position, int32_t given, int32_t px) {
  if (g->stop_count >= KX_CSS_MAX_STOPS)
    return;
  kx_css_stop *s = &g->stops[g->stop_count++];
  s->r = rgba[0], s->g = rgba[1], s->b = rgba[2], s->a = rgba[3];
  s->position = position;
  s->position_given = given;
  s->px = px;
}

// Leaves angle and consumed alone when the part is no direction, so the caller must preset both;
// such a part is then tried as the first colour stop.
void parse_linear_direction(const char *first, kx_css_gradient *g, int *consumed) {
  if (g_ascii_strncasecmp(first, "to ", 3) == 0) {
    const char *p = first + 3;
    while (css_is_ws(*p))
      p++;
    if (g_ascii_strncasecmp(p, "bottom", 6) == 0)
      g->angle = 180;
    else if (g_ascii_strncasecmp(p, "top", 3) == 0)
      g->angle = 0;
    else if (g_ascii_strncasecmp(p, "left", 4) == 0)
      g->angle = 270;
    else if (g_ascii_strncasecmp(p, "right", 5) == 0)
      g->angle = 90;
    else
      g->angle = 180;
    *consumed = 1;
    return;
  }
  const char *p = first;
  const char *end = first + strlen(first);
  double number;
  // The number must fill the whole part or be followed by exactly "deg".
  if (css_read_number(&p, end, &number) && (*p == '\0' || g_ascii_strcasecmp(p, "deg") == 0)) {
    // Clamping comes before the cast because converting a double outside the int32_t range is
    // undefined. The cast drops the fraction: 45.7 becomes 45.
    g->angle = (int32_t)CLAMP(number, -1e9, 1e9);
    *consumed = 1;
  }
}

void parse_conic_stop(kx_css_gradient *g, const char *part) {
  char *tokens[4];
  int n = split_ws(part, tokens);
  uint8_t rgba[4];
  // A part that does not begin with a colour adds no stop, but its tokens are still freed below.
  if (n > 0 && parse_color(tokens[0], &rgba[0], &rgba[1], &rgba[2], &rgba[3])) {
    double position = 0;
    int32_t given = 0;
    if (n > 1) {
      const char *p = tokens[1];
      double number;
      // Both units end up as a fraction of a full turn: "25%" and "90deg" each give 0.25.
      if (strchr(tokens[1], '%')) {
        if (css_read_number(&p, p + strlen(p), &number))
          position = number / 100.0, given = 1;
      } else if (css_read_number(&p, p + strlen(p), &number) && g_ascii_strncasecmp(p, "deg", 3) == 0) {
        position = number / 360.0, given = 1;
      }
    }
    append_stop(g, rgba, position, given, 0);
  }
  for (int i = 0; i < n; i++)
    g_free(tokens[i]);
}

}  // namespace

// One part can add two stops of the same colour: "red 10% 30%" gives red at 0.1 and again at 0.3,
// which makes a solid band.
void parse_gradient_stop_seg(kx_css_gradient *g, const char *part) {
  char *tokens[4];
  int n = split_ws(part, tokens);
  uint8_t rgba[4];
  if (n > 0 && parse_color(tokens[0], &rgba[0], &rgba[1], &rgba[2], &rgba[3])) {
    double position = 0;
    int32_t px = 0, given = 0;
    // When the token has a unit stop_position does not read, given stays 0 and the stop is placed
    // by index later.
    if (n > 1 && starts_with_number(tokens[1]))
      given = stop_position(tokens[1], &position, &px);
    append_stop(g, rgba, position, given, px);
    double second;
    int32_t second_px = 0;
    // second is uninitialised until stop_position returns 1, so the order of these tests matters.
    if (n > 2 && starts_with_number(tokens[2]) && stop_position(tokens[2], &second, &second_px))
      append_stop(g, rgba, second, 1, second_px);
  }
  for (int i = 0; i < n; i++)
    g_free(tokens[i]);
}

// Writes only the coordinates it finds after the word "at", so cx and cy must hold their defaults
// on entry. With "at 30%", cx becomes 0.3 and cy keeps the caller's value.
void parse_gradient_at(const char *part, double *cx, double *cy, int32_t *given) {
  // Two blanks in a row produce an empty word here; it matches none of the keywords below.
  char **words = g_strsplit_set(part, " \t", -1);
  int i = 0;
  while (words[i] && g_ascii_strcasecmp(words[i], "at") != 0)
    i++;
  if (words[i]) {
    int x_set = 0, any = 0;
    for (i++; words[i]; i++) {
      const char *w = words[i];
      if (g_ascii_strcasecmp(w, "left") == 0 || g_ascii_strcasecmp(w, "right") == 0) {
        *cx = g_ascii_strcasecmp(w, "left") == 0 ? 0 : 1;
        // Marking x as set sends the next percentage to cy: "at left 20%" gives cx 0 and cy 0.2.
        x_set = any = 1;
      } else if (g_ascii_strcasecmp(w, "top") == 0 || g_ascii_strcasecmp(w, "bottom") == 0) {
        *cy = g_ascii_strcasecmp(w, "top") == 0 ? 0 : 1;
        any = 1;
      } else {
        const char *p = w;
        double number;
        if (css_read_number(&p, p + strlen(p), &number) && *p == '%') {
          if (!x_set) {
            *cx = number / 100.0;
            x_set = 1;
          } else {
            *cy = number / 100.0;
          }
          any = 1;
        }
      }
    }
    if (any)
      *given = 1;
  }
  g_strfreev(words);
}

// Returns a new value that the caller must free with kx_css_value_free, or NULL when the text is
// not one of the three gradients or yields fewer than two stops.
kx_css_value *parse_any_gradient(const char *text) {
  if (!text)
    return NULL;
  const char *p = text;
  while (css_is_ws(*p))
    p++;
  int repeating = 0;
  if (g_ascii_strncasecmp(p, "repeating-", 10) == 0) {
    repeating = 1;
    p += 10;
    while (css_is_ws(*p))
      p++;
  }
  int kind;  // 0 linear, 1 radial, 2 conic
  // The order must match the kind numbers, since the index found by the loop is the kind; 3 means
  // that no name matched.
  static const char *const names[] = {"linear-gradient", "radial-gradient", "conic-gradient"};
  for (kind = 0; kind < 3; kind++)
    if (g_ascii_strncasecmp(p, names[kind], strlen(names[kind])) == 0)
      break;
  if (kind == 3)
    return NULL;
  p += strlen(names[kind]);
  while (css_is_ws(*p))
    p++;
  if (*p != '(')
    return NULL;
  // The last ")" is taken so that those of nested colour functions such as rgb() stay inside the
  // arguments.
  const char *close = strrchr(p, ')');
  if (!close)
    return NULL;
  std::vector<char *> parts = split_commas(p + 1, close);

  kx_css_value *v = kx_css_value_new(KX_CSS_GRADIENT);
  kx_css_gradient *g = &v->gradient;
  g->cx = 0.5;
  g->cy = 0.5;
  g->repeating = repeating;
  // Index of the first part to read as a stop; it becomes 1 when parts[0] held a direction, shape,
  // start angle or centre.
  size_t first_stop = 0;
  if (kind == 0) {
    // 180 is the same angle as "to bottom" and stands when no direction is given.
    g->angle = 180;
    int consumed = 0;
    parse_linear_direction(parts[0], g, &consumed);
    first_stop = consumed ? 1 : 0;
  } else if (kind == 1) {
    g->radial = 1;
    // "circle at 30% 40%, red, blue" has no colour in front, so its first part only supplies the
    // centre (0.3, 0.4) and the stops start at index 1.
    if (!starts_with_color(parts[0])) {
      parse_gradient_at(parts[0], &g->cx, &g->cy, &g->centre_given);
      first_stop = 1;
    }
  } else {
    g->conic = 1;
    if (g_ascii_strncasecmp(parts[0], "from ", 5) == 0) {
      const char *q = parts[0] + 5;
      while (css_is_ws(*q))
        q++;
      double number;
      // Adding 0.5 before trunc rounds a positive angle to the nearest degree: 44.6 becomes 45.
      if (css_read_number(&q, q + strlen(q), &number))
        g->conic_start = (int32_t)CLAMP(trunc(number + 0.5), -1e9, 1e9);
      // The start angle and the centre share one part, as in "from 45deg at 25% 75%", so the same
      // text is searched again for "at".
      parse_gradient_at(parts[0], &g->cx, &g->cy, &g->centre_given);
      first_stop = 1;
    } else if (!starts_with_color(parts[0])) {
      parse_gradient_at(parts[0], &g->cx, &g->cy, &g->centre_given);
      first_stop = 1;
    }
  }
  // The count test only ends the loop early; append_stop checks again because one part may add two
  // stops.
  for (size_t i = first_stop; i < parts.size() && g->stop_count < KX_CSS_MAX_STOPS; i++) {
    if (kind == 2)
      parse_conic_stop(g, parts[i]);
    else
      parse_gradient_stop_seg(g, parts[i]);
  }
  free_parts(parts);
  // Besides rejecting the text, this keeps the divisor stop_count - 1 below from being zero.
  if (g->stop_count < 2) {
    kx_css_value_free(v);
    return NULL;
  }
  // Stops without a position are placed by their index: three of them land at 0, 0.5 and 1.
  for (int i = 0; i < g->stop_count; i++)
    if (!g->stops[i].position_given)
      g->stops[i].position = (double)i / (g->stop_count - 1);
  return v;
}

// Returns an owned copy of the URL whose resolution is nearest to 1, or NULL when there is no
// usable url() candidate.
char *pick_image_set_url(const char *text) {
  if (!text)
    return NULL;
  const char *p = text;
  while (css_is_ws(*p))
    p++;
  if (g_ascii_strncasecmp(p, "-webkit-image-set(", 18) == 0)
    p += 18;
  else if (g_ascii_strncasecmp(p, "image-set(", 10) == 0)
    p += 10;
  else
    return NULL;
  const char *text_end = p + strlen(p);
  char *best = NULL;
  double best_distance = 0;
  while (*p && *p != ')') {
    while (*p == ',' || css_is_ws(*p))
      p++;
    if (!*p || *p == ')')
      break;
    char *url = NULL;
    if (g_ascii_strncasecmp(p, "url(", 4) == 0) {
      p += 4;
      while (css_is_ws(*p))
        p++;
      const char *start = p, *stop;
      if (*p == '"' || *p == '\'') {
        start = p + 1;
        // Searching for the same quote that opened the string lets commas, blanks and parentheses
        // be part of the URL.
        stop = strchr(start, *p);
        if (stop) {
          if (stop > start)
            url = g_strndup(start, stop - start);
          p = stop + 1;
        } else {
          // An unclosed quote moves p to the end of the text, which ends the outer loop and leaves
          // this candidate without a URL.
          p += strlen(p);
        }
      } else {
        stop = p;
        while (*stop && !css_is_ws(*stop) && *stop != ')')
          stop++;
        if (stop > start)
          url = g_strndup(start, stop - start);
        p = stop;
      }
      while (*p && *p != ')' && *p != ',' && !css_is_ws(*p))
        p++;
      if (*p == ')')
        p++;
    } else {
      // Some other candidate form: skip to its end.
      const char *stop = css_scan_until(p, text_end, ", \t\n\r\f)", NULL);
      // Stepping one character when the scan does not move guarantees progress; otherwise the
      // outer loop could repeat forever.
      p = stop == p ? p + 1 : stop;
    }
    while (css_is_ws(*p))
      p++;
    // A candidate without a number counts as 1x.
    double resolution = 1;
    const char *q = p;
    double number;
    if (css_read_number(&q, text_end, &number)) {
      resolution = number;
      p = q;
      while (*p && *p != ',' && *p != ')' && !css_is_ws(*p))
        p++;  // the unit is not read
    }
    if (url) {
      double distance = fabs(resolution - 1);
      // The comparison is strict, so the earlier candidate wins a tie. With 1x and 2x the
      // distances are 0 and 1, and the first is kept.
      if (!best || distance < best_distance) {
        g_free(best);
        // best takes over ownership of url; the candidate that loses is freed in either branch.
        best = url;
        best_distance = distance;
      } else {
        g_free(url);
      }
    }
  }
  return best;
}
