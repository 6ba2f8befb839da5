// The calc family: calc(), min(), max(), clamp(), round(), mod(), rem() and
// abs(), and the resolver that splits a length or calc text into px and
// percent parts for media queries and the sizes attribute.
#include "style/kx_style.h"

#include <math.h>
#include <string.h>

// Deepest parenthesis level inside one calc-family function, and deepest
// chain of calc-family functions inside one another.
enum { CALC_MAX_PAREN_DEPTH = 64, CALC_MAX_FUNCTION_DEPTH = 64 };

// NOTE: the two limits above apply separately, and parentheses restart at 0
// inside every nested function, so mixed nesting could still reach 64 x 65
// levels of recursion. This counter bounds the sum of both kinds of nesting
// across the whole parse, far above anything a real style sheet writes.
enum { CALC_MAX_TOTAL_NESTING = 256 };

// One outermost calc-family parse: the viewport it resolves viewport (and,
// here, container) units against, from the page's style record, and the
// nesting counters. Made on the stack by each public entry below and handed
// down; nothing of it outlives the call.
struct calc_call {
  double viewport_w, viewport_h;
  int32_t nesting;    // parentheses and functions, against CALC_MAX_TOTAL_NESTING
  int32_t functions;  // calc-family functions inside one another
};

static calc_call calc_call_for(const kx_style_env *env) {
  calc_call cc = {};
  cc.viewport_w = kx_css_viewport_w(env);
  cc.viewport_h = kx_css_viewport_h(env);
  return cc;
}

static kx_css_value *calc_parse(calc_call *cc, const char *text);
static int resolve_px_pct(calc_call *cc, const char *text, gssize length, double *px,
                          double *percent);

// The accumulator of the calc grammar.
struct calc_acc {
  double px, percent, em, rem;
  double number;
  int32_t pure;  // a plain number without a unit
};

enum calc_fn { FN_CALC, FN_MIN, FN_MAX, FN_CLAMP, FN_ROUND, FN_MOD, FN_REM, FN_ABS };

struct calc_fn_row {
  const char *name;  // with the "("
  calc_fn fn;
};

static const calc_fn_row kCalcFns[] = {
    {"calc(", FN_CALC}, {"clamp(", FN_CLAMP}, {"min(", FN_MIN},   {"max(", FN_MAX},
    {"round(", FN_ROUND}, {"mod(", FN_MOD},   {"rem(", FN_REM},   {"abs(", FN_ABS},
};

// The calc-family function whose name and "(" begin at p, or -1.
static int match_calc_fn(const char *p, const char *end, size_t *name_len) {
  for (const calc_fn_row &row : kCalcFns) {
    size_t n = strlen(row.name);
    if ((size_t)(end - p) >= n && g_ascii_strncasecmp(p, row.name, n) == 0) {
      *name_len = n;
      return row.fn;
    }
  }
  return -1;
}

// The ")" matching an open parenthesis just before p, or NULL.
static const char *matching_paren(const char *p, const char *end) {
  return css_block_close(p - 1, end);
}


// Places a length read by parse_length into the accumulator. Viewport and
// container units become px against the viewport at parse time.
static void place_unit(const calc_call *cc, calc_acc *acc, double n, kx_css_unit unit) {
  double vmin = MIN(cc->viewport_w, cc->viewport_h), vmax = MAX(cc->viewport_w, cc->viewport_h);
  switch (unit) {
  case KX_UNIT_EM: acc->em += n; break;
  case KX_UNIT_REM: acc->rem += n; break;
  case KX_UNIT_PCT: acc->percent += n; break;
  case KX_UNIT_NUMBER:
    acc->number = n;
    acc->pure = 1;
    break;
  case KX_UNIT_VW:
  case KX_UNIT_CQW: acc->px += n * cc->viewport_w / 100.0; break;
  case KX_UNIT_VH:
  case KX_UNIT_CQH: acc->px += n * cc->viewport_h / 100.0; break;
  case KX_UNIT_VMIN:
  case KX_UNIT_CQMIN: acc->px += n * vmin / 100.0; break;
  case KX_UNIT_VMAX:
  case KX_UNIT_CQMAX: acc->px += n * vmax / 100.0; break;
  case KX_UNIT_PX:
  default: acc->px += n; break;
  }
}

static void pure_to_px(calc_acc *acc) {
  if (!acc->pure)
    return;
  acc->px = acc->number;
  acc->percent = acc->em = acc->rem = 0;
  acc->number = 0;
  acc->pure = 0;
}

static void scale_length(calc_acc *acc, double k) {
  acc->px *= k;
  acc->percent *= k;
  acc->em *= k;
  acc->rem *= k;
}

static int calc_expr_parse(calc_call *cc, const char **cursor, const char *end, calc_acc *acc,
                           int depth);

static int calc_primary_parse(calc_call *cc, const char **cursor, const char *end, calc_acc *acc,
                              int depth) {
  *acc = calc_acc{};
  if (depth > CALC_MAX_PAREN_DEPTH)
    return 0;
  const char *p = css_skip_ws(*cursor, end);
  if (p >= end)
    return 0;

  if (*p == '(') {
    if (cc->nesting >= CALC_MAX_TOTAL_NESTING)
      return 0;
    const char *cur = p + 1;
    cc->nesting++;
    int ok = calc_expr_parse(cc, &cur, end, acc, depth + 1);
    cc->nesting--;
    if (!ok)
      return 0;
    cur = css_skip_ws(cur, end);
    if (cur >= end || *cur != ')')
      return 0;
    *cursor = cur + 1;
    return 1;
  }

  size_t name_len = 0;
  if (match_calc_fn(p, end, &name_len) >= 0) {
    const char *close = matching_paren(p + name_len, end);
    if (!close || cc->functions >= CALC_MAX_FUNCTION_DEPTH + 1)
      return 0;
    char *text = g_strndup(p, (gsize)(close + 1 - p));
    cc->functions++;
    kx_css_value *inner = calc_parse(cc, text);
    cc->functions--;
    g_free(text);
    if (!inner)
      return 0;
    if (inner->kind == KX_CSS_MIX) {
      acc->px = inner->mix.px;
      acc->percent = inner->mix.percent;
      acc->em = inner->mix.em;
      acc->rem = inner->mix.rem;
    } else {
      place_unit(cc, acc, inner->length.number, inner->length.unit);
    }
    kx_css_value_free(inner);
    *cursor = close + 1;
    return 1;
  }

  // A number and the run of letters and "%" after it, read as one length.
  const char *cur = p;
  double n = 0;
  if (!css_read_number(&cur, end, &n))
    return 0;
  while (cur < end && (g_ascii_isalpha(*cur) || *cur == '%'))
    cur++;
  char *text = g_strndup(p, (gsize)(cur - p));
  kx_css_unit unit = KX_UNIT_NUMBER;
  int ok = parse_length(text, &n, &unit);
  g_free(text);
  if (!ok)
    return 0;
  place_unit(cc, acc, n, unit);
  *cursor = cur;
  return 1;
}

static int calc_product_parse(calc_call *cc, const char **cursor, const char *end, calc_acc *acc,
                              int depth) {
  const char *cur = *cursor;
  if (!calc_primary_parse(cc, &cur, end, acc, depth))
    return 0;
  for (;;) {
    const char *p = css_skip_ws(cur, end);
    if (p >= end || (*p != '*' && *p != '/'))
      break;
    char op = *p++;
    calc_acc rhs;
    if (!calc_primary_parse(cc, &p, end, &rhs, depth))
      return 0;
    if (op == '*') {
      if (acc->pure && rhs.pure) {
        acc->number *= rhs.number;
      } else if (acc->pure) {
        double k = acc->number;
        *acc = rhs;
        scale_length(acc, k);
      } else if (rhs.pure) {
        scale_length(acc, rhs.number);
      } else {
        return 0;  // a length times a length
      }
    } else {
      if (!rhs.pure || rhs.number == 0)
        return 0;
      if (acc->pure)
        acc->number /= rhs.number;
      else
        scale_length(acc, 1.0 / rhs.number);
    }
    cur = p;
  }
  *cursor = cur;
  return 1;
}

static int calc_expr_parse(calc_call *cc, const char **cursor, const char *end, calc_acc *acc,
                           int depth) {
  const char *cur = *cursor;
  if (!calc_product_parse(cc, &cur, end, acc, depth))
    return 0;
  for (;;) {
    const char *p = css_skip_ws(cur, end);
    if (p >= end || (*p != '+' && *p != '-'))
      break;
    char op = *p++;
    calc_acc rhs;
    if (!calc_product_parse(cc, &p, end, &rhs, depth))
      return 0;
    pure_to_px(acc);
    pure_to_px(&rhs);
    double sign = op == '+' ? 1.0 : -1.0;
    acc->px += sign * rhs.px;
    acc->percent += sign * rhs.percent;
    acc->em += sign * rhs.em;
    acc->rem += sign * rhs.rem;
    cur = p;
  }
  *cursor = cur;
  return 1;
}

// px + percent of the viewport width for one argument; 0 when it does not
// resolve.
static int resolve_arg(calc_call *cc, const char *start, const char *end, double *out) {
  double px = 0, pct = 0;
  if (!resolve_px_pct(cc, start, end - start, &px, &pct))
    return 0;
  *out = px + pct * 0.01 * cc->viewport_w;
  return isfinite(*out) ? 1 : 0;
}

struct arg_range {
  const char *start, *end;
};

// Cuts [start, end) at top-level commas into at most `max` trimmed
// arguments; returns how many. A range holding only whitespace has none.
static int split_args(const char *start, const char *end, arg_range *args, int max) {
  const char *p = css_skip_ws(start, end);
  if (p >= end)
    return 0;
  int count = 0;
  while (count < max) {
    char found = 0;
    const char *stop = css_scan_until(p, end, ",", &found);
    const char *a = css_skip_ws(p, stop);
    const char *b = stop;
    while (b > a && css_is_ws(b[-1]))
      b--;
    args[count].start = a;
    args[count].end = b;
    count++;
    if (!found)
      break;
    p = stop + 1;
  }
  return count;
}

static int arg_is(const arg_range &arg, const char *word) {
  size_t n = strlen(word);
  return (size_t)(arg.end - arg.start) == n && g_ascii_strncasecmp(arg.start, word, n) == 0;
}

static int min_max_clamp(calc_call *cc, calc_fn fn, const char *start, const char *end,
                         double *out) {
  arg_range args[8];
  int count = split_args(start, end, args, 8);
  if (count == 0)
    return 0;
  double v[8] = {0};
  for (int i = 0; i < count; i++) {
    if (!resolve_arg(cc, args[i].start, args[i].end, &v[i]))
      v[i] = 0;
  }
  double r = v[0];
  if (fn == FN_MIN) {
    for (int i = 1; i < count; i++)
      r = MIN(r, v[i]);
  } else if (fn == FN_MAX) {
    for (int i = 1; i < count; i++)
      r = MAX(r, v[i]);
  } else {
    double a = v[0];
    double b = count > 1 ? v[1] : a;
    double c = count > 2 ? v[2] : b;
    r = MAX(a, MIN(b, c));
  }
  *out = r;
  return 1;
}

static int round_mod_rem_abs(calc_call *cc, calc_fn fn, const char *start, const char *end,
                             double *out) {
  arg_range args[4];
  int count = split_args(start, end, args, 4);
  if (count == 0)
    return 0;
  if (fn == FN_ABS) {
    double v = 0;
    if (count != 1 || !resolve_arg(cc, args[0].start, args[0].end, &v))
      return 0;
    *out = fabs(v);
    return 1;
  }
  if (fn == FN_ROUND) {
    enum { NEAREST, UP, DOWN, TO_ZERO } mode = NEAREST;
    int value_index = 0;
    if (arg_is(args[0], "nearest")) {
      value_index = 1;
    } else if (arg_is(args[0], "up")) {
      mode = UP;
      value_index = 1;
    } else if (arg_is(args[0], "down")) {
      mode = DOWN;
      value_index = 1;
    } else if (arg_is(args[0], "to-zero")) {
      mode = TO_ZERO;
      value_index = 1;
    }
    double v = 0, step = 1;
    if (value_index >= count || !resolve_arg(cc, args[value_index].start, args[value_index].end,
        &v))
      return 0;
    if (value_index + 1 < count &&
        !resolve_arg(cc, args[value_index + 1].start, args[value_index + 1].end, &step))
      return 0;
    if (step == 0)
      return 0;
    double s = fabs(step);
    double q = v / s;
    switch (mode) {
    case UP: q = ceil(q); break;
    case DOWN: q = floor(q); break;
    case TO_ZERO: q = trunc(q); break;
    default: q = round(q); break;  // halves away from zero
    }
    *out = s * q;
    return 1;
  }
  double a = 0, b = 0;
  if (count != 2 || !resolve_arg(cc, args[0].start, args[0].end, &a) ||
      !resolve_arg(cc, args[1].start, args[1].end, &b) || b == 0)
    return 0;
  *out = fn == FN_MOD ? a - b * floor(a / b) : a - b * trunc(a / b);
  return 1;
}

static kx_css_value *calc_parse(calc_call *cc, const char *text) {
  if (!text)
    return NULL;
  const char *end = text + strlen(text);
  const char *p = css_skip_ws(text, end);
  size_t name_len = 0;
  int fn = match_calc_fn(p, end, &name_len);
  if (fn < 0)
    return NULL;
  const char *args = p + name_len;
  if (args >= end)
    return NULL;
  const char *close = matching_paren(args, end);
  if (!close)
    return NULL;
  if (cc->nesting >= CALC_MAX_TOTAL_NESTING)
    return NULL;
  cc->nesting++;

  kx_css_value *result = NULL;
  if (fn == FN_CALC) {
    calc_acc acc{};
    const char *cur = args;
    if (calc_expr_parse(cc, &cur, close, &acc, 0) && css_skip_ws(cur, close) == close) {
      pure_to_px(&acc);
      if (isfinite(acc.px) && isfinite(acc.percent) && isfinite(acc.em) && isfinite(acc.rem)) {
        result = kx_css_value_new(KX_CSS_MIX);
        result->mix.percent = acc.percent;
        result->mix.px = acc.px;
        result->mix.em = acc.em;
        result->mix.rem = acc.rem;
      }
    }
  } else {
    double px = 0;
    int ok = (fn == FN_MIN || fn == FN_MAX || fn == FN_CLAMP)
                 ? min_max_clamp(cc, (calc_fn)fn, args, close, &px)
                 : round_mod_rem_abs(cc, (calc_fn)fn, args, close, &px);
    if (ok && isfinite(px))
      result = kx_css_value_new_length(px, KX_UNIT_PX);
  }
  cc->nesting--;
  return result;
}

kx_css_value *parse_calc_inner(const kx_style_env *env, const char *text) {
  calc_call cc = calc_call_for(env);
  cc.functions = 1;  // the function at the start of the text
  return calc_parse(&cc, text);
}

static int resolve_px_pct(calc_call *cc, const char *text, gssize length, double *px,
                          double *percent) {
  *px = 0;
  *percent = 0;
  if (!text)
    return 0;
  size_t len = length < 0 ? strlen(text) : (size_t)length;
  char *copy = css_trim_dup_range(text, text + len);
  double out_px = 0, out_pct = 0;
  int ok = 0;

  kx_css_value *value = NULL;
  if (cc->functions <= CALC_MAX_FUNCTION_DEPTH) {
    cc->functions++;
    value = calc_parse(cc, copy);
    cc->functions--;
  }
  if (value) {
    if (value->kind == KX_CSS_MIX) {
      out_px = value->mix.px + 16.0 * (value->mix.em + value->mix.rem);
      out_pct = value->mix.percent;
    } else {
      out_px = value->length.number;
    }
    kx_css_value_free(value);
    ok = 1;
  } else {
    double n = 0;
    kx_css_unit unit = KX_UNIT_NUMBER;
    if (parse_length(copy, &n, &unit)) {
      calc_acc acc{};
      if (unit == KX_UNIT_EM || unit == KX_UNIT_REM)
        acc.px = 16.0 * n;
      else
        place_unit(cc, &acc, n, unit);
      out_px = acc.pure ? acc.number : acc.px;
      out_pct = acc.percent;
      ok = 1;
    }
  }
  g_free(copy);
  if (!ok || !isfinite(out_px) || !isfinite(out_pct))
    return 0;
  *px = out_px;
  *percent = out_pct;
  return 1;
}

int resolve_to_px_pct(const kx_style_env *env, const char *text, gssize length, double *px,
                      double *percent) {
  calc_call cc = calc_call_for(env);
  return resolve_px_pct(&cc, text, length, px, percent);
}

int calc_arg_key(const kx_style_env *env, const char *text, double *px) {
  calc_call cc = calc_call_for(env);
  double p = 0, pct = 0;
  if (!resolve_px_pct(&cc, text, -1, &p, &pct))
    return 0;
  double v = p + pct * 0.01 * cc.viewport_w;
  if (!isfinite(v))
    return 0;
  *px = v;
  return 1;
}
