// The transform and transform-origin grammars.
#include "style/props.h"

#include <math.h>
#include <string.h>

namespace {

// The number of a transform argument, 0 when there is none.
double arg_number(const char *text) {
  // Reads the number at the front and ignores what follows it, so "2" and "2 x" both give 2.
  const char *p = text;
  double number;
  return css_read_number(&p, p + strlen(p), &number) ? number : 0;
}

// Cuts [start, end) at top-level commas into at most six trimmed owned
// arguments; an empty list still has one empty argument.
int split_args(const char *start, const char *end, char **args) {
  // Returns at least 1, even for "f()", so make_op can read args[0] without a test. The limit of
  // six matches the caller's array and the arguments of matrix; later ones are not cut.
  int n = 0;
  const char *p = start;
  while (n < 6) {
    char found = 0;
    const char *stop = css_scan_until(p, end, ",", &found);
    args[n++] = css_trim_dup_range(p, stop);
    if (!found)
      break;
    p = stop + 1;
  }
  return n;
}

// Fills one operation from a function name and its arguments; 0 when the
// function is not one we apply.
int make_op(const char *name, char **args, int n, kx_css_transform_op *op) {
  *op = {};
  // Names arrive lower-cased. "translate(10px, 50%)" stores 10 with x_pct 0 and 50 with y_pct 1.
  // The z of translate3d is dropped, and a length that does not parse leaves the zero set above.
  if (strcmp(name, "translate") == 0 || strcmp(name, "translatex") == 0 || strcmp(name, "translatey") == 0 ||
      (strcmp(name, "translate3d") == 0 && n >= 2)) {
    op->op = KX_TRANSFORM_TRANSLATE;
    if (strcmp(name, "translatey") == 0) {
      parse_transform_len(args[0], &op->args[1], &op->y_pct);
    } else {
      parse_transform_len(args[0], &op->args[0], &op->x_pct);
      if (n >= 2)
        parse_transform_len(args[1], &op->args[1], &op->y_pct);
    }
    return 1;
  }
  if (strcmp(name, "rotate") == 0 || strcmp(name, "rotatez") == 0) {
    op->op = KX_TRANSFORM_ROTATE;
    op->args[0] = parse_angle_deg(args[0]);
    return 1;
  }
  if (strcmp(name, "scale") == 0 || strcmp(name, "scalex") == 0 || strcmp(name, "scaley") == 0 ||
      (strcmp(name, "scale3d") == 0 && n >= 2)) {
    op->op = KX_TRANSFORM_SCALE;
    double sx = arg_number(args[0]);
    // One argument scales both axes: "scale(2)" gives 2 and 2.
    double sy = n >= 2 ? arg_number(args[1]) : sx;
    // The single-axis forms keep the other axis at 1, so "scaley(2)" gives 1 and 2. There sy has
    // to take sx before sx is reset.
    if (strcmp(name, "scalex") == 0)
      sy = 1;
    else if (strcmp(name, "scaley") == 0)
      sy = sx, sx = 1;
    op->args[0] = sx;
    op->args[1] = sy;
    return 1;
  }
  if (strcmp(name, "skew") == 0 || strcmp(name, "skewx") == 0 || strcmp(name, "skewy") == 0) {
    op->op = KX_TRANSFORM_SKEW;
    double ax = parse_angle_deg(args[0]);
    // Unlike scale, a missing second skew angle is 0, not a copy of the first.
    double ay = n >= 2 ? parse_angle_deg(args[1]) : 0;
    if (strcmp(name, "skewx") == 0)
      ay = 0;
    else if (strcmp(name, "skewy") == 0)
      ay = ax, ax = 0;
    op->args[0] = ax;
    op->args[1] = ay;
    return 1;
  }
  // A matrix needs all six numbers; with fewer it falls through and is not applied.
  if (strcmp(name, "matrix") == 0 && n == 6) {
    op->op = KX_TRANSFORM_MATRIX;
    for (int i = 0; i < 6; i++)
      op->args[i] = arg_number(args[i]);
    return 1;
  }
  return 0;
}

}  // namespace

// Returns a new value the caller must free, or NULL for "none" and for a text that gives no
// operation. An unknown function is skipped and the others are kept, in their order.
kx_css_value *parse_transform(const char *text) {
  if (!text)
    return NULL;
  while (css_is_ws(*text))
    text++;
  if (!*text || g_ascii_strncasecmp(text, "none", 4) == 0)
    return NULL;
  const char *end = text + strlen(text);
  kx_css_value *v = kx_css_value_new(KX_CSS_TRANSFORM);
  const char *p = text;
  while (p < end && v->transform.count < KX_CSS_MAX_TRANSFORM_OPS) {
    while (p < end && (css_is_ws(*p) || *p == ','))
      p++;
    // The text from p to the parenthesis is the function name, trimmed and lower-cased below.
    const char *open = (const char *)memchr(p, '(', end - p);
    if (!open || open + 1 >= end)
      break;
    char found = 0;
    const char *close = css_scan_until(open + 1, end, ")", &found);
    // An unclosed function ends the list, but the operations read before it stay.
    if (!found)
      break;
    char *raw = css_trim_dup_range(p, open);
    char *name = ascii_lower(raw, (gssize)strlen(raw));
    g_free(raw);
    char *args[6];
    int n = split_args(open + 1, close, args);
    kx_css_transform_op op;
    // Only a function that make_op accepts advances the count, so skipped ones leave no gap in
    // ops.
    if (make_op(name, args, n, &op))
      v->transform.ops[v->transform.count++] = op;
    for (int i = 0; i < n; i++)
      g_free(args[i]);
    g_free(name);
    p = close + 1;
  }
  if (v->transform.count == 0) {
    kx_css_value_free(v);
    return NULL;
  }
  return v;
}

// Gives degrees for any unit: "0.5turn" is 180 and "100grad" is 90. A bare number counts as
// degrees, like "deg", and a NULL or unreadable text gives 0.
double parse_angle_deg(const char *text) {
  if (!text)
    return 0;
  const char *p = text;
  const char *end = text + strlen(text);
  double number;
  if (!css_read_number(&p, end, &number))
    return 0;
  p = css_skip_ws(p, end);
  if (g_ascii_strncasecmp(p, "rad", 3) == 0)
    return number * 180.0 / G_PI;
  if (g_ascii_strncasecmp(p, "turn", 4) == 0)
    return number * 360.0;
  if (g_ascii_strncasecmp(p, "grad", 4) == 0)
    return number * 0.9;
  return number;
}

// Writes the outputs only on success, so the defaults of a caller survive a bad text. "50%" gives
// 50 with percent 1.
int parse_transform_len(const char *text, double *number, int32_t *percent) {
  if (!text)
    return 0;
  const char *p = text;
  const char *end = text + strlen(text);
  double n;
  if (!css_read_number(&p, end, &n))
    return 0;
  while (p < end && css_is_ws(*p))
    p++;
  *number = n;
  *percent = (p < end && *p == '%') ? 1 : 0;
  return 1;
}

// Turns a position into a percentage: left and top are 0, center 50, right and bottom 100. A word
// of the other axis returns 0 with the outputs untouched. Words must be lower-case.
int parse_origin_axis(const char *text, int is_y, double *number, int32_t *percent) {
  static const char *const x_words[] = {"left", "right"};
  static const char *const y_words[] = {"top", "bottom"};
  const char *const *own = is_y ? y_words : x_words;
  const char *const *other = is_y ? x_words : y_words;
  if (strcmp(text, "center") == 0) {
    *number = 50;
    *percent = 1;
    return 1;
  }
  for (int i = 0; i < 2; i++) {
    if (strcmp(text, own[i]) == 0) {
      *number = i * 100.0;
      *percent = 1;
      return 1;
    }
    if (strcmp(text, other[i]) == 0)
      return 0;
  }
  return parse_transform_len(text, number, percent);
}

// The origin is stored as one translate operation whose arguments are the x and y position. The
// caller owns the result.
kx_css_value *parse_transform_origin(const char *text) {
  if (!text || !*text)
    return NULL;
  char *lower = ascii_lower(text, (gssize)strlen(text));
  char **words = g_strsplit_set(lower, " \t\n\r", -1);
  const char *w[2] = {NULL, NULL};
  int n = 0;
  // g_strsplit_set gives empty strings between neighbouring blanks, which are skipped. Words after
  // the second are not read.
  for (int i = 0; words[i] && n < 2; i++)
    if (*words[i])
      w[n++] = words[i];
  kx_css_value *v = NULL;
  if (n > 0) {
    v = kx_css_value_new(KX_CSS_TRANSFORM);
    v->transform.count = 1;
    kx_css_transform_op *op = &v->transform.ops[0];
    op->op = KX_TRANSFORM_TRANSLATE;
    // Both axes begin at 50%, the centre, which stays for an axis that is missing or does not
    // parse.
    op->args[0] = 50;
    op->args[1] = 50;
    op->x_pct = 1;
    op->y_pct = 1;
    // y_first also serves as the index into args: for "top left" it is 1, so "top" goes to args[1]
    // and "left" to args[0]. Otherwise the first word is x.
    int y_first = strcmp(w[0], "top") == 0 || strcmp(w[0], "bottom") == 0;
    parse_origin_axis(w[0], y_first, &op->args[y_first], y_first ? &op->y_pct : &op->x_pct);
    if (n == 2)
      parse_origin_axis(w[1], !y_first, &op->args[!y_first], y_first ? &op->x_pct : &op->y_pct);
  }
  // w points into these strings, so they are freed only after both axes are read; the value keeps
  // numbers alone.
  g_strfreev(words);
  g_free(lower);
  return v;
}
