// Media queries, evaluated against the viewport and two user preferences of
// the page's style record handed to each call: the engine is a colour
// screen of 1 dppx with a fine, hovering pointer. Also the resolver of the
// img sizes attribute.
//
// Queries are evaluated over ranges of the original text, so a long list or
// a long chain of "or" is read in one pass without copying its tail.
#include "style/kx_style.h"

#include <math.h>
#include <string.h>

// Deepest nesting of queries evaluated inside queries (only pathological
// texts nest at all; see query_matches).
enum { MEDIA_MAX_DEPTH = 32 };

// The preferences of the page's style record (kx_style_env).
static int color_scheme(const kx_style_env *env) { return env && env->color_scheme ? 1 : 0; }

// Folds the preference to exactly 0 or 1, because media_feature_matches compares it with both
// values.
static int reduced_motion(const kx_style_env *env) {
  return kx_css_get_reduced_motion(env) ? 1 : 0;
}

// Ranges are not null-terminated, so the length is compared first. This also stops a word from
// matching a longer one that merely begins with it.
static int range_is(const char *start, const char *end, const char *word) {
  size_t n = strlen(word);
  return (size_t)(end - start) == n && g_ascii_strncasecmp(start, word, n) == 0;
}

static int has_prefix_ci(const char *p, const char *end, const char *prefix) {
  size_t n = strlen(prefix);
  return (size_t)(end - p) >= n && g_ascii_strncasecmp(p, prefix, n) == 0;
}

// Returns NULL both for bad arguments and when the character does not occur. A zero character is
// refused because it would leave the stop set empty.
const char *css_find_top_level_char(const char *start, const char *end, char character) {
  if (!start || !end || character == '\0')
    return NULL;
  char stops[2] = {character, '\0'};
  char found = 0;
  const char *p = css_scan_until(start, end, stops, &found);
  return found ? p : NULL;
}

// ---------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------

static int read_number_range(const char **p, const char *end, double *out) {
  return css_read_number(p, end, out);
}

// Accepts "16/9" (about 1.778) or a single number such as "2". Both parts must be above zero,
// which rules out division by zero and leaves -1 free to mean invalid. Text left after the second
// number also makes the ratio invalid.
static double ratio_range(const char *start, const char *end) {
  start = css_skip_ws(start, end);
  end = css_trim_end(start, end);
  const char *p = start;
  double a = 0, b = 0;
  // Written as !(a > 0) rather than a <= 0 so that a NaN is rejected too.
  if (!read_number_range(&p, end, &a) || !(a > 0))
    return -1;
  p = css_skip_ws(p, end);
  if (p == end)
    return a;
  if (*p != '/')
    return -1;
  p = css_skip_ws(p + 1, end);
  if (!read_number_range(&p, end, &b) || !(b > 0) || p != end)
    return -1;
  return a / b;
}

// Converts to dots per CSS pixel, with 96 pixels to the inch: "192dpi" gives 2. For dpcm the count
// is first multiplied by 2.54 to get dots per inch. A number without a unit is invalid, while zero
// with a unit is accepted.
static double resolution_range(const char *start, const char *end) {
  start = css_skip_ws(start, end);
  end = css_trim_end(start, end);
  const char *p = start;
  double n = 0;
  if (!read_number_range(&p, end, &n) || n < 0)
    return -1;
  p = css_skip_ws(p, end);
  if (range_is(p, end, "dppx") || range_is(p, end, "x"))
    return n;
  if (range_is(p, end, "dpi"))
    return n / 96.0;
  if (range_is(p, end, "dpcm"))
    return n * 2.54 / 96.0;
  return -1;
}

double media_ratio_value(const char *text) {
  return text ? ratio_range(text, text + strlen(text)) : -1;
}

double media_resolution_dppx(const char *text) {
  return text ? resolution_range(text, text + strlen(text)) : -1;
}

// A length against a percent base; -1 when it does not resolve.
static double length_range(const kx_style_env *env, const char *start, const char *end,
                           double base) {
  double px = 0, pct = 0;
  if (!resolve_to_px_pct(env, start, end - start, &px, &pct))
    return -1;
  // With a base of 800, "50%" gives 400. A negative sum comes back as it is, and the callers treat
  // anything below zero as a failure.
  return px + pct * 0.01 * base;
}

// ---------------------------------------------------------------------------
// Colon syntax
// ---------------------------------------------------------------------------

enum feature_kind {
  F_MAX_W, F_MIN_W, F_MAX_H, F_MIN_H,
  F_RATIO, F_MIN_RATIO, F_MAX_RATIO,
  F_RES, F_MIN_RES, F_MAX_RES,
  F_ORIENTATION, F_COLOR_SCHEME, F_REDUCED_MOTION,
  F_KEYWORD,  // holds when the value equals the keyword
  F_ZERO,     // grid, monochrome
  F_COLOR,
};

// One feature of the colon syntax. The kind picks the case in media_feature_matches, so a new
// feature that behaves like an existing one needs only a row here.
struct feature_row {
  const char *name;
  feature_kind kind;
  const char *keyword;  // F_KEYWORD only
  int no_value;         // F_KEYWORD: the result without a value
};

// The device-width and device-height names share their kinds with the plain ones, so they too are
// tested against the viewport.
static const feature_row kFeatures[] = {
    {"max-width", F_MAX_W, NULL, 0},
    {"max-device-width", F_MAX_W, NULL, 0},
    {"min-width", F_MIN_W, NULL, 0},
    {"min-device-width", F_MIN_W, NULL, 0},
    {"max-height", F_MAX_H, NULL, 0},
    {"max-device-height", F_MAX_H, NULL, 0},
    {"min-height", F_MIN_H, NULL, 0},
    {"min-device-height", F_MIN_H, NULL, 0},
    {"aspect-ratio", F_RATIO, NULL, 0},
    {"min-aspect-ratio", F_MIN_RATIO, NULL, 0},
    {"max-aspect-ratio", F_MAX_RATIO, NULL, 0},
    {"resolution", F_RES, NULL, 0},
    {"min-resolution", F_MIN_RES, NULL, 0},
    {"max-resolution", F_MAX_RES, NULL, 0},
    {"orientation", F_ORIENTATION, NULL, 0},
    {"prefers-color-scheme", F_COLOR_SCHEME, NULL, 0},
    {"prefers-reduced-motion", F_REDUCED_MOTION, NULL, 0},
    {"hover", F_KEYWORD, "hover", 1},
    {"any-hover", F_KEYWORD, "hover", 1},
    {"pointer", F_KEYWORD, "fine", 1},
    {"any-pointer", F_KEYWORD, "fine", 1},
    {"prefers-contrast", F_KEYWORD, "no-preference", 1},
    {"forced-colors", F_KEYWORD, "none", 1},
    {"prefers-reduced-data", F_KEYWORD, "no-preference", 0},
    {"inverted-colors", F_KEYWORD, "none", 0},
    {"color-gamut", F_KEYWORD, "srgb", 1},
    {"scripting", F_KEYWORD, "enabled", 1},
    {"display-mode", F_KEYWORD, "browser", 1},
    {"update", F_KEYWORD, "fast", 1},
    {"dynamic-range", F_KEYWORD, "standard", 1},
    {"video-dynamic-range", F_KEYWORD, "standard", 1},
    {"overflow-block", F_KEYWORD, "scroll", 1},
    {"overflow-inline", F_KEYWORD, "scroll", 1},
    {"grid", F_ZERO, NULL, 0},
    {"monochrome", F_ZERO, NULL, 0},
    {"color", F_COLOR, NULL, 0},
};

static int value_is(const char *value, const char *word) {
  return value && g_ascii_strcasecmp(value, word) == 0;
}

// Evaluates "name: value", or the bare "name" when value is NULL. An unknown name is false, and so
// is a value that cannot be parsed. An empty value is not the same as NULL: it goes through the
// value checks.
int media_feature_matches(const kx_style_env *env, const char *name, const char *value) {
  if (!name)
    return 0;
  const feature_row *row = NULL;
  for (const feature_row &r : kFeatures) {
    if (g_ascii_strcasecmp(name, r.name) == 0) {
      row = &r;
      break;
    }
  }
  if (!row)
    return 0;
  double w = kx_css_viewport_w(env), h = kx_css_viewport_h(env);
  size_t vlen = value ? strlen(value) : 0;
  switch (row->kind) {
  case F_MAX_W:
  case F_MAX_H: {
    double base = row->kind == F_MAX_W ? w : h;
    // Percentages resolve against the axis being tested. Without a value the limit is 0, so a bare
    // max-width holds only for a viewport of zero width.
    double limit = value ? length_range(env, value, value + vlen, base) : 0;
    // The first test is needed for min and max alike: an unresolved length is -1, and for
    // min-width every viewport would be above it.
    return limit >= 0 && base <= limit;
  }
  case F_MIN_W:
  case F_MIN_H: {
    if (!value)
      return 1;
    double base = row->kind == F_MIN_W ? w : h;
    double limit = length_range(env, value, value + vlen, base);
    return limit >= 0 && base >= limit;
  }
  case F_RATIO:
  case F_MIN_RATIO:
  case F_MAX_RATIO: {
    // A viewport without height gets ratio 0, which avoids the division and makes the bare feature
    // false.
    double r = h > 0 ? w / h : 0;
    if (!value)
      return r > 0;
    double want = media_ratio_value(value);
    if (want < 0)
      return 0;
    if (row->kind == F_MIN_RATIO)
      return r >= want;
    if (row->kind == F_MAX_RATIO)
      return r <= want;
    // The tolerance absorbs floating-point error, not near misses: 1920x1080 matches "16/9", but
    // 1366x768 differs by about 0.0009 and does not.
    return fabs(r - want) < 0.0001;
  }
  case F_RES:
  case F_MIN_RES:
  case F_MAX_RES: {
    if (!value)
      return 1;
    double d = media_resolution_dppx(value);
    if (d < 0)
      return 0;
    // The screen's own density is fixed at 1, so the comparison is turned round: a minimum of
    // 96dpi (1 dppx) holds and a minimum of 2dppx does not.
    if (row->kind == F_MIN_RES)
      return d <= 1;
    if (row->kind == F_MAX_RES)
      return d >= 1;
    return fabs(1 - d) < 0.0001;
  }
  case F_ORIENTATION:
    if (!value)
      return 1;
    if (value_is(value, "landscape"))
      return w >= h;
    if (value_is(value, "portrait"))
      return w < h;
    return 0;
  case F_COLOR_SCHEME:
    if (!value)
      return 1;
    if (value_is(value, "dark"))
      return color_scheme(env) == 1;
    if (value_is(value, "light"))
      return color_scheme(env) == 0;
    return 0;
  case F_REDUCED_MOTION:
    // The bare feature holds only when motion is reduced, unlike the bare colour scheme above,
    // which holds for either preference.
    if (!value)
      return reduced_motion(env) == 1;
    if (value_is(value, "reduce"))
      return reduced_motion(env) == 1;
    if (value_is(value, "no-preference"))
      return reduced_motion(env) == 0;
    return 0;
  case F_KEYWORD:
    // Just one keyword per feature is true, so "pointer: coarse" fails where "pointer: fine"
    // holds.
    return value ? value_is(value, row->keyword) : row->no_value;
  case F_ZERO:
    return value ? strcmp(value, "0") == 0 : 1;
  case F_COLOR:
    if (!value)
      return 1;
    return vlen > 1 || (vlen == 1 && value[0] != '0');
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Range syntax
// ---------------------------------------------------------------------------

int media_feature_value(const kx_style_env *env, const char *name, double *actual, int *type,
                        double *percent_base) {
  // Range syntax supports only the names below. The outputs are written only on a return of 1, and
  // the type tells operand_value how to parse the values being compared.
  if (!name)
    return 0;
  double w = kx_css_viewport_w(env), h = kx_css_viewport_h(env);
  // The inline axis is taken as horizontal, so inline-size is the viewport width and block-size,
  // below, its height.
  if (!g_ascii_strcasecmp(name, "width") || !g_ascii_strcasecmp(name, "device-width") ||
      !g_ascii_strcasecmp(name, "inline-size")) {
    *actual = w;
    *type = KX_MEDIA_LENGTH;
    *percent_base = w;
    return 1;
  }
  if (!g_ascii_strcasecmp(name, "height") || !g_ascii_strcasecmp(name, "device-height") ||
      !g_ascii_strcasecmp(name, "block-size")) {
    *actual = h;
    *type = KX_MEDIA_LENGTH;
    *percent_base = h;
    return 1;
  }
  // Ratios and resolutions have no percentages, so their base is 0.
  if (!g_ascii_strcasecmp(name, "aspect-ratio")) {
    *actual = h > 0 ? w / h : 0;
    *type = KX_MEDIA_RATIO;
    *percent_base = 0;
    return 1;
  }
  if (!g_ascii_strcasecmp(name, "resolution")) {
    *actual = 1;
    *type = KX_MEDIA_RESOLUTION;
    *percent_base = 0;
    return 1;
  }
  return 0;
}

enum range_op { OP_LT, OP_LE, OP_GT, OP_GE, OP_EQ };

// Reads an operator at p; returns its length (0 when there is none or it is
// followed by another sign, as in "==" or "<==").
static int read_op(const char *p, const char *end, range_op *op) {
  int len = 1;
  if (*p == '<' || *p == '>') {
    // The second character is looked at only when it lies inside the range. It decides between "<"
    // and "<=", and so how much text the caller steps over.
    int le = p + 1 < end && p[1] == '=';
    *op = *p == '<' ? (le ? OP_LE : OP_LT) : (le ? OP_GE : OP_GT);
    len = le ? 2 : 1;
  } else if (*p == '=') {
    *op = OP_EQ;
  } else {
    return 0;
  }
  if (p + len < end && (p[len] == '<' || p[len] == '>' || p[len] == '='))
    return 0;
  return len;
}

// Operands keep the order in which they were written, so "600px <= width" is compared as value,
// operator, feature and no operator needs mirroring.
static int compare(double a, range_op op, double b) {
  switch (op) {
  case OP_LT: return a < b;
  case OP_LE: return a <= b;
  case OP_GT: return a > b;
  case OP_GE: return a >= b;
  case OP_EQ: return floor(a + 0.5) == floor(b + 0.5);
  }
  return 0;
}

// A value operand of a range condition, by the feature's type; -1 when it
// is invalid.
static double operand_value(const kx_style_env *env, const char *start, const char *end, int type,
                            double base) {
  start = css_skip_ws(start, end);
  end = css_trim_end(start, end);
  // The feature's type selects the parser, so a length given for aspect-ratio, such as "600px", is
  // invalid.
  if (type == KX_MEDIA_RATIO)
    return ratio_range(start, end);
  if (type == KX_MEDIA_RESOLUTION)
    return resolution_range(start, end);
  return length_range(env, start, end, base);
}

// The feature named by an operand, or 0.
static int operand_feature(const kx_style_env *env, const char *start, const char *end,
                           double *actual, int *type,
                           double *base) {
  start = css_skip_ws(start, end);
  end = css_trim_end(start, end);
  // media_feature_value needs a null-terminated name, so the range is copied and freed again here.
  char *name = g_strndup(start, (gsize)(end - start));
  int ok = media_feature_value(env, name, actual, type, base);
  g_free(name);
  return ok;
}

// Handles "feature op value", "value op feature" and "value op feature op value". In "400px <=
// width < 800px" the feature stands between the two operators; a viewport of 600 passes both 400
// <= 600 and 600 < 800. A missing or malformed operator makes the condition false.
static int range_condition(const kx_style_env *env, const char *start, const char *end) {
  char found = 0;
  const char *op1_at = css_scan_until(start, end, "<>=", &found);
  if (!found)
    return 0;
  range_op op1, op2;
  int len1 = read_op(op1_at, end, &op1);
  if (!len1)
    return 0;
  const char *rest = op1_at + len1;
  // found still holds the first operator here, so the one-operator forms depend on css_scan_until
  // clearing it when there is no second.
  const char *op2_at = css_scan_until(rest, end, "<>=", &found);
  double actual = 0, base = 0, v1 = 0, v2 = 0;
  int type = 0;
  if (found) {
    int len2 = read_op(op2_at, end, &op2);
    if (!len2 || !operand_feature(env, rest, op2_at, &actual, &type, &base))
      return 0;
    v1 = operand_value(env, start, op1_at, type, base);
    v2 = operand_value(env, op2_at + len2, end, type, base);
    // Tested before comparing, because an invalid operand is -1 and would satisfy "-1 <= width".
    if (v1 < 0 || v2 < 0)
      return 0;
    return compare(v1, op1, actual) && compare(actual, op2, v2);
  }
  // The left side is tried as the feature first. If it names none, as in "600px <= width", the
  // right side is tried with the operands swapped.
  if (operand_feature(env, start, op1_at, &actual, &type, &base)) {
    v1 = operand_value(env, rest, end, type, base);
    return v1 >= 0 && compare(actual, op1, v1);
  }
  if (operand_feature(env, rest, end, &actual, &type, &base)) {
    v1 = operand_value(env, start, op1_at, type, base);
    return v1 >= 0 && compare(v1, op1, actual);
  }
  return 0;
}

// One parenthesised condition, without its parentheses.
static int condition_matches(const kx_style_env *env, const char *start, const char *end) {
  start = css_skip_ws(start, end);
  end = css_trim_end(start, end);
  char found = 0;
  // Comparison signs are looked for before the colon, since they alone mark the range syntax.
  css_scan_until(start, end, "<>=", &found);
  if (found)
    return range_condition(env, start, end);
  const char *colon = css_find_top_level_char(start, end, ':');
  // Trimmed again because whitespace may stand before the colon, as in "min-width : 600px".
  const char *name_end = css_trim_end(start, colon ? colon : end);
  char *name = g_strndup(start, (gsize)(name_end - start));
  // Stays NULL without a colon, which is how media_feature_matches recognises a bare feature. With
  // a colon but no text after it, the value is an empty string instead.
  char *value = NULL;
  if (colon) {
    const char *v = css_skip_ws(colon + 1, end);
    value = g_strndup(v, (gsize)(end - v));
  }
  int result = media_feature_matches(env, name, value);
  g_free(name);
  g_free(value);
  return result;
}

// ---------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------

// Skips a leading "not " (negated) and "only ", each with the whitespace
// after it.
static const char *query_prefix(const char *p, const char *end, int *negated) {
  p = css_skip_ws(p, end);
  *negated = 0;
  if (end - p >= 4 && (memcmp(p, "not ", 4) == 0 || memcmp(p, "NOT ", 4) == 0)) {
    *negated = 1;
    p = css_skip_ws(p + 4, end);
  }
  // Tested after "not", so "not only screen" loses both words and leaves "screen".
  if (end - p >= 5 && (memcmp(p, "only ", 5) == 0 || memcmp(p, "ONLY ", 5) == 0))
    p = css_skip_ws(p + 5, end);
  return p;
}

// The first word "or" at parenthesis depth 0 outside quotes, preceded by
// whitespace or standing at start, and followed by whitespace or end; NULL
// when there is none.
static const char *find_or(const char *start, const char *end) {
  int64_t depth = 0;
  for (const char *p = start; p < end; p++) {
    char c = *p;
    const char *next = css_skip_opaque(p, end);
    if (next != p) {
      // Steps back by one because the loop's own p++ then lands on next.
      p = next - 1;
      continue;
    }
    if (c == '(') {
      depth++;
    } else if (c == ')') {
      // A stray ")" must not push the depth below zero, or a later "or" would no longer be seen at
      // depth 0.
      if (depth > 0)
        depth--;
    } else if (depth == 0 && (c == 'o' || c == 'O') && p + 1 < end &&
               (p[1] == 'r' || p[1] == 'R') && (p == start || css_is_ws(p[-1])) &&
               (p + 2 == end || css_is_ws(p[2]))) {
      // Both neighbours have been checked, so the "or" inside "orientation" or "color" does not
      // split the query.
      return p;
    }
  }
  return NULL;
}

// The conjunction of the tokens of a query without "or".
static int tokens_match(const kx_style_env *env, const char *p, const char *end) {
  // Each token can only make the result false, so an empty range is true. In "screen and
  // (min-width: 600px)" the two words pass and the parenthesised condition decides.
  while (p < end) {
    char c = *p;
    if (css_is_ws(c)) {
      p++;
    } else if (g_ascii_isalpha(c) || c == '-') {
      const char *w = p;
      while (p < end && (g_ascii_isalpha(*p) || *p == '-'))
        p++;
      // "and" passes as a plain word because every token is required anyway. Any other word, such
      // as "print", makes the query false.
      if (!range_is(w, p, "screen") && !range_is(w, p, "all") && !range_is(w, p, "and"))
        return 0;
    } else if (c == '(') {
      char found = 0;
      const char *close = css_scan_until(p + 1, end, ")", &found);
      if (!found)
        return 0;  // unbalanced: the whole query is false
      if (!condition_matches(env, p + 1, close))
        return 0;
      p = close + 1;
    } else {
      p++;
    }
  }
  return 1;
}

// One query. A query "L or R" is L || R, negated as a whole when it began
// with "not", where R is a query of its own with its own "not" and further
// "or". The chain is folded from the left without recursion: each link
// either settles the result (L true) or flips it when its own "not" is set.
static int query_matches(const kx_style_env *env, const char *start, const char *end, int depth) {
  // Past the limit a query counts as false, which bounds the stack use.
  if (depth > MEDIA_MAX_DEPTH)
    return 0;
  // Collects the negations of the links passed so far. For "not print or not screen", the first
  // "not" applies to the whole rest: "print" is false, so flip becomes 1. The second link is
  // negated as well and "screen" is true, so the result is 1 ^ 1 ^ 1, which is true.
  int flip = 0;
  const char *p = start;
  for (;;) {
    int negated = 0;
    p = query_prefix(p, end, &negated);
    const char *or_at = find_or(p, end);
    if (!or_at)
      return flip ^ negated ^ tokens_match(env, p, end);
    // NOTE: the left part never holds another top-level "or" (it lies before
    // the first one), so this recursion is one level deep for real queries.
    const char *left_end = css_trim_end(p, or_at);
    // A true left side settles the "or", so the rest is not evaluated; only the negations gathered
    // so far still apply to it.
    if (query_matches(env, p, left_end, depth + 1))
      return flip ^ negated ^ 1;
    flip ^= negated;
    // Steps over the two letters of "or"; query_prefix then skips the whitespace and reads the
    // next link's own "not".
    p = or_at + 2;
  }
}

// Takes one query and does not split at commas. NULL is false here, whereas media_query_matches
// treats a NULL list as true.
int media_query_one_matches(const kx_style_env *env, const char *query) {
  if (!query)
    return 0;
  return query_matches(env, query, query + strlen(query), 0);
}

// A comma means "any of these", so the first matching query ends the search.
static int list_matches(const kx_style_env *env, const char *start, const char *end) {
  if (start == end)
    return 1;
  const char *p = start;
  for (;;) {
    char found = 0;
    const char *stop = css_scan_until(p, end, ",", &found);
    const char *a = css_skip_ws(p, stop);
    const char *b = css_trim_end(a, stop);
    // Empty entries are skipped because query_matches would find an empty range true, and "print,"
    // would then match.
    if (a < b && query_matches(env, a, b, 0))
      return 1;
    if (!found)
      return 0;
    p = stop + 1;
  }
}

// A missing or empty list sets no restriction and holds. The check also keeps NULL away from
// strlen.
int media_query_matches(const kx_style_env *env, const char *list) {
  if (!list || !*list)
    return 1;
  return list_matches(env, list, list + strlen(list));
}

int kx_css_media_query_matches(const kx_style_env *env, const char *list) {
  return media_query_matches(env, list);
}

// ---------------------------------------------------------------------------
// sizes
// ---------------------------------------------------------------------------

static int starts_length(const char *p, const char *end) {
  // Reads a character at once, so the caller must pass p < end.
  char c = *p;
  if (g_ascii_isdigit(c) || c == '+' || c == '-' || c == '.')
    return 1;
  // Only these functions are seen as the start of a length; other words are stepped over as part
  // of the condition.
  return has_prefix_ci(p, end, "calc(") || has_prefix_ci(p, end, "min(") ||
         has_prefix_ci(p, end, "max(") || has_prefix_ci(p, end, "clamp(");
}

// Tries the entries in order and returns the first width above zero whose condition holds, or the
// viewport width when there is none. With "(max-width: 600px) 480px, 50vw", a viewport of 1000
// fails the first condition and gets 500 from the second entry.
double kx_css_sizes_resolve(const kx_style_env *env, const char *sizes) {
  double vw = kx_css_viewport_w(env);
  if (!sizes || !*sizes)
    return vw;
  const char *end = sizes + strlen(sizes);
  const char *p = sizes;
  for (;;) {
    // Also steps over the comma that ended the previous entry, and over empty entries.
    while (p < end && (css_is_ws(*p) || *p == ','))
      p++;
    if (p >= end)
      break;
    char found = 0;
    const char *entry_end = css_scan_until(p, end, ",", &found);
    const char *q = p;
    const char *length = NULL;
    while (q < entry_end) {
      if (css_is_ws(*q)) {
        q++;
      } else if (starts_length(q, entry_end)) {
        length = q;
        break;
      } else if (*q == '(') {
        char closed = 0;
        // Parentheses are skipped as a unit, so the 600px inside "(max-width: 600px)" is not taken
        // for the entry's length. An unclosed one uses up the entry, which then has no length and
        // is ignored.
        const char *close = css_scan_until(q + 1, entry_end, ")", &closed);
        q = closed ? close + 1 : entry_end;
      } else {
        // Consumes a whole word, such as "and", so that a digit or hyphen inside it cannot start a
        // length.
        while (q < entry_end && !css_is_ws(*q))
          q++;
      }
    }
    if (length) {
      const char *cond_end = css_trim_end(p, length);
      // Text before the length is its condition. Without any, the entry applies to every viewport.
      if (cond_end == p || list_matches(env, p, cond_end)) {
        double px = 0, pct = 0;
        if (resolve_to_px_pct(env, length, entry_end - length, &px, &pct)) {
          double width = px + pct * 0.01 * vw;
          // A zero or negative width is passed over like an unresolved one, and the next entry is
          // tried.
          if (width > 0)
            return width;
        }
      }
    }
    p = entry_end;
  }
  return vw;
}
