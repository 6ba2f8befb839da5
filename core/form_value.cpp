// Form control values and validity: the calendar arithmetic behind date-like
// inputs, the conversion of values to numbers, range, step, value-missing,
// length, pattern and e-mail checks, the form owner and the capability
// tables of input types. Everything reads the tree; nothing here writes it.
#include "core/kx_core.h"

#include <math.h>
#include <string.h>

// ---------------------------------------------------------------------------
// Small readers

static int is_html_space(char c) {
  // Vertical tab is left out on purpose of the test: unlike isspace(), only these five characters
  // count.
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// A NULL type matches no name, so callers can pass a missing attribute straight in. The comparison
// ignores ASCII case and does not depend on the locale.
static int type_is(const char *type, const char *name) {
  return type && g_ascii_strcasecmp(type, name) == 0;
}

// The name list must end in NULL, which is what stops the loop.
static int type_is_one_of(const char *type, const char *const *names) {
  for (const char *const *n = names; *n; n++)
    if (type_is(type, *n)) return 1;
  return 0;
}

// Returns the raw attribute, NULL when it is absent. Callers that treat a missing type as plain
// text must test for NULL and for the empty string themselves.
static const char *input_type(const kx_node *el) { return kx_element_get_attr(el, "type"); }

// Presence alone counts, whatever the value: readonly="false" still makes this return 1.
static int has_attr(const kx_node *el, const char *name) {
  return kx_element_get_attr(el, name) != NULL;
}

// A number as number inputs and the step attribute take it: ASCII
// whitespace before it, a decimal number, then only spaces and TABs.
static const kx_number_syntax kDecimalValue = KX_NUMBER_DECIMAL | KX_NUMBER_LEADING_SPACE |
                                              KX_NUMBER_WHOLE | KX_NUMBER_TRAILING_BLANK;

// NOTE: number values have always taken C hexadecimal notation as well
// ("0x10" is 16), which the shared decimal reader refuses; it is read here,
// on a text already known to start with "0x", with the same trailing rules.
static int parse_hex_value(const char *text, double *out) {
  const char *p = text;
  while (is_html_space(*p)) p++;
  // p only locates the "0x" prefix. The conversion below starts again from text, because
  // g_ascii_strtod skips the leading whitespace and applies the sign itself: "-0x10" gives -16.
  if (*p == '+' || *p == '-') p++;
  if (p[0] != '0' || (p[1] != 'x' && p[1] != 'X')) return 0;
  char *end = NULL;
  double v = g_ascii_strtod(text, &end);
  // With no hex digit after the prefix, strtod reads just the "0" and stops on the "x", so end
  // equals p + 1 and a bare "0x" is refused.
  if (!end || end <= p + 1) return 0;
  while (*end == ' ' || *end == '\t') end++;
  if (*end || !isfinite(v)) return 0;
  *out = v;
  return 1;
}

// The shared reader goes first, and the hexadecimal form is tried only on text it refuses. NULL
// and empty text are not numbers, so an absent attribute can be passed directly.
static int parse_decimal(const char *text, double *out) {
  if (!text || !*text) return 0;
  if (kx_read_number(text, strlen(text), kDecimalValue, out, NULL)) return 1;
  return parse_hex_value(text, out);
}

// ---------------------------------------------------------------------------
// Calendar arithmetic (Howard Hinnant's civil-date algorithms)

static const int64_t kMsPerDay = 86400000;
// Upper limit for parsed years. It also keeps date values in milliseconds below 2^53, so they
// convert to double without rounding.
static const int64_t kMaxYear = 275760;

// Remainder that takes the sign of the divisor, where C's % takes that of the dividend:
// floormod(-1, 7) is 6, not -1. Dates before 1970 rely on this. b must not be 0.
int64_t kx_dt_floormod(int64_t a, int64_t b) {
  if (b == -1) return 0;  // also keeps INT64_MIN % -1 away
  int64_t r = a % b;
  if (r != 0 && ((r < 0) != (b < 0))) r += b;
  return r;
}

// Rounds towards minus infinity: floordiv(-1, 400) is -1. Taking the remainder off first makes the
// division exact, so C's truncation has nothing to cut.
static int64_t floordiv(int64_t a, int64_t b) { return (a - kx_dt_floormod(a, b)) / b; }

// Days from 1970-01-01 to the given date, negative before it. Month and day are not checked here,
// so callers validate them first. For 1970-01-01: y is 1969, era 4, yoe 369, doy 306 and doe
// 135080, and 4 * 146097 + 135080 - 719468 is 0.
int64_t kx_dt_days_from_civil(int64_t year, int month, int day) {
  // The year is counted from March, so the leap day falls at its very end and no month offset
  // depends on leap years. January and February therefore belong to the previous year.
  int64_t y = month <= 2 ? year - 1 : year;
  int64_t era = floordiv(y, 400);
  int64_t yoe = y - era * 400;
  int64_t mp = month > 2 ? month - 3 : month + 9;
  // (153 * mp + 2) / 5 is the number of days before month mp, counted from March: 0 for March, 31
  // for April, 61 for May. The integer division reproduces the pattern of 31 and 30 day months.
  int64_t doy = (153 * mp + 2) / 5 + day - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Inverse of kx_dt_days_from_civil, working back through era, year of era and day of year. Any
// output pointer may be NULL.
void kx_dt_civil_from_days(int64_t days, int64_t *year, int *month, int *day) {
  // Clamping keeps the addition of 719468 and the later products within int64_t; extreme inputs
  // give the date at the limit instead of overflowing.
  const int64_t limit = INT64_MAX / 4;
  if (days > limit) days = limit;
  if (days < -limit) days = -limit;
  int64_t z = days + 719468;
  int64_t era = floordiv(z, 146097);
  int64_t doe = z - era * 146097;
  // The three corrections take out the leap days so that dividing by 365 gives the year of the
  // era. On the last day of an era, doe 146096, this is (146096 - 100 + 4 - 1) / 365 = 399;
  // without them it would give 400, one year too far.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int d = (int)(doy - (153 * mp + 2) / 5 + 1);
  // Turns the March-based month back: mp 0 to 9 are March to December, 10 and 11 are January and
  // February, which belong to the next calendar year, hence the 1 added below.
  int m = (int)(mp < 10 ? mp + 3 : mp - 9);
  int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  if (year) *year = y;
  if (month) *month = m;
  if (day) *day = d;
}

static int is_leap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Returns 0 for a month outside 1 to 12, so no day can pass a check against it.
int kx_dt_days_in_month(int64_t year, int month) {
  static const int dim[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  if (month == 2 && is_leap(year)) return 29;
  return dim[month - 1];
}

// Weekday of 31 December of the year, with 0 for Sunday: for 2020 the sum is 2020 + 505 - 20 + 5 =
// 2510, and 2510 mod 7 is 4, a Thursday.
static int64_t iso_p(int64_t y) {
  return kx_dt_floormod(y + floordiv(y, 4) - floordiv(y, 100) + floordiv(y, 400), 7);
}

int kx_dt_iso_weeks_in_year(int64_t year) {
  // An ISO year has 53 weeks when it ends on a Thursday (4) or starts on one, meaning the year
  // before ended on a Wednesday (3). 2020 qualifies by the first test, 2015 by the second.
  return (iso_p(year) == 4 || iso_p(year - 1) == 3) ? 53 : 52;
}

// Day number of the Monday that opens ISO week 1, the week that holds 4 January. It can lie in the
// previous year: for 1970, jan4 is 3 and the result is -3, which is 29 December 1969.
int64_t kx_dt_iso_week1_monday(int64_t year) {
  int64_t jan4 = kx_dt_days_from_civil(year, 1, 4);
  // Day 0 was a Thursday, so (day + 3) mod 7 counts from Monday.
  return jan4 - kx_dt_floormod(jan4 + 3, 7);
}

// Reads between min and max digits and returns the position after them, or NULL. A longer run is
// not an error here: reading stops at max, and the caller notices when the next character is not
// the separator it expects. On failure *value is left unset. Callers keep max small enough for
// int64_t.
const char *kx_dt_rd_digits(const char *text, int min, int max, int64_t *value) {
  if (!text) return NULL;
  int64_t v = 0;
  int n = 0;
  while (n < max && g_ascii_isdigit(text[n])) {
    v = v * 10 + (text[n] - '0');
    n++;
  }
  if (n < min) return NULL;
  if (value) *value = v;
  return text + n;
}

// Reads "YYYY-MM-DD", with a year of 4 to 9 digits, and returns the position after the day. Text
// may follow, such as the time of a datetime-local value, so a caller wanting a bare date must
// check that the result points at the end. Outputs are written only on success.
const char *kx_dt_rd_date(const char *text, int64_t *year, int *month, int *day) {
  int64_t y, m, d;
  const char *p = kx_dt_rd_digits(text, 4, 9, &y);
  if (!p || *p != '-') return NULL;
  p = kx_dt_rd_digits(p + 1, 2, 2, &m);
  if (!p || *p != '-') return NULL;
  p = kx_dt_rd_digits(p + 1, 2, 2, &d);
  if (!p) return NULL;
  if (y < 1 || y > kMaxYear || m < 1 || m > 12) return NULL;
  // The month has to be validated before this line, since the day limit depends on it: 2023-02-29
  // is refused, 2024-02-29 accepted.
  if (d < 1 || d > kx_dt_days_in_month(y, (int)m)) return NULL;
  if (year) *year = y;
  if (month) *month = (int)m;
  if (day) *day = (int)d;
  return p;
}

// Reads "HH:MM" with optional seconds and fraction, as milliseconds since midnight: "12:30" gives
// 45000000. As with the date reader, the caller checks what follows the returned position.
const char *kx_dt_rd_time(const char *text, int64_t *milliseconds) {
  int64_t h, mi, s = 0, frac = 0;
  const char *p = kx_dt_rd_digits(text, 2, 2, &h);
  if (!p || *p != ':') return NULL;
  p = kx_dt_rd_digits(p + 1, 2, 2, &mi);
  if (!p || h > 23 || mi > 59) return NULL;
  if (*p == ':') {
    p = kx_dt_rd_digits(p + 1, 2, 2, &s);
    if (!p || s > 59) return NULL;
    if (*p == '.') {
      p++;
      if (!g_ascii_isdigit(*p)) return NULL;
      int n = 0;
      // Digits after the third are consumed but dropped, so ".1239" counts as 123 ms. Shorter
      // fractions are scaled up below: ".5" is read as 5 and becomes 500.
      for (; g_ascii_isdigit(*p); p++, n++)
        if (n < 3) frac = frac * 10 + (*p - '0');
      if (n == 1) frac *= 100;
      if (n == 2) frac *= 10;
    }
  }
  if (milliseconds) *milliseconds = h * 3600000 + mi * 60000 + s * 1000 + frac;
  return p;
}

// ---------------------------------------------------------------------------
// Input types and control capabilities

kx_form_input_kind kx_form_input_kind_of_type(const char *type) {
  static const struct {
    const char *name;
    kx_form_input_kind kind;
  } kinds[] = {
      {"number", KX_FORM_INPUT_NUMBER},
      {"range", KX_FORM_INPUT_RANGE},
      {"date", KX_FORM_INPUT_DATE},
      {"month", KX_FORM_INPUT_MONTH},
      {"week", KX_FORM_INPUT_WEEK},
      {"time", KX_FORM_INPUT_TIME},
      {"datetime-local", KX_FORM_INPUT_DATETIME_LOCAL},
  };
  // A missing or unlisted type falls through to KX_FORM_INPUT_NONE, which the conversion and step
  // code take as having no numeric value.
  for (const auto &k : kinds)
    if (type_is(type, k.name)) return k.kind;
  return KX_FORM_INPUT_NONE;
}

int kx_input_type_has_number_value(const char *type) {
  return kx_form_input_kind_of_type(type) != KX_FORM_INPUT_NONE;
}

static const char *const kTextConstraintTypes[] = {"text",  "search",   "url", "tel",
                                                   "email", "password", NULL};

int kx_input_type_supports_readonly(const char *type) {
  static const char *const extra[] = {"date",           "month",  "week", "time",
                                      "datetime-local", "number", NULL};
  // A missing or empty type means a text field, which supports readonly.
  if (!type || !*type) return 1;
  return type_is_one_of(type, kTextConstraintTypes) || type_is_one_of(type, extra);
}

int kx_input_type_supports_text_constraints(const char *type) {
  if (!type || !*type) return 1;
  return type_is_one_of(type, kTextConstraintTypes);
}

int kx_form_control_readonly_bars_validation(const kx_node *el) {
  if (!has_attr(el, "readonly")) return 0;
  if (kx_node_is_element_named(el, "textarea")) return 1;
  return kx_node_is_element_named(el, "input") && kx_input_type_supports_readonly(input_type(el));
}

int kx_form_control_length_limits_apply(const kx_node *el) {
  if (kx_node_is_element_named(el, "textarea")) return 1;
  return kx_node_is_element_named(el, "input") &&
         kx_input_type_supports_text_constraints(input_type(el));
}

int kx_form_control_supports_required(const kx_node *el) {
  static const char *const barred[] = {"hidden", "range", "color",  "submit",
                                       "image",  "reset", "button", NULL};
  if (kx_node_is_element_named(el, "textarea") || kx_node_is_element_named(el, "select")) return 1;
  if (!kx_node_is_element_named(el, "input")) return 0;
  // The list names the types that cannot be required, so a missing type, matching nothing in it,
  // supports required.
  return !type_is_one_of(input_type(el), barred);
}

// Covers the fields edited as free text, number included; date-like inputs are not among them.
int kx_node_is_text_input(const kx_node *el) {
  static const char *const text_types[] = {"text", "search", "email",    "url",
                                           "tel",  "number", "password", NULL};
  if (kx_node_is_element_named(el, "textarea")) return 1;
  if (!kx_node_is_element_named(el, "input")) return 0;
  const char *type = input_type(el);
  return !type || !*type || type_is_one_of(type, text_types);
}

int kx_node_is_numeric_input(const kx_node *el) {
  return kx_node_is_element_named(el, "input") && type_is(input_type(el), "number");
}

// Keeps the characters a number can contain and drops the rest: "1,234.5" becomes "1234.5". It
// does not check that the result is a number. The result is newly allocated, never NULL, and is
// released with g_free; NULL text gives an empty string.
char *kx_numeric_filter_insert(const char *text, size_t length, size_t *result_length) {
  char *out = (char *)g_malloc(length + 1);
  size_t n = 0;
  for (size_t i = 0; text && i < length; i++) {
    char c = text[i];
    if (g_ascii_isdigit(c) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E')
      out[n++] = c;
  }
  out[n] = 0;
  if (result_length) *result_length = n;
  return out;
}

int kx_node_in_template_contents(const kx_node *node) {
  if (!node) return 0;
  // The walk starts at the parent, so a template element is not counted as being inside itself.
  // Contents may hang below the template element or below a separate document node carrying the
  // flag, so both are tested.
  for (const kx_node *p = node->parent; p; p = p->parent) {
    if (kx_node_is_element_named(p, "template")) return 1;
    if (p->kind == KX_NODE_DOCUMENT && (p->flags & KX_NODE_TEMPLATE_CONTENT)) return 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Value conversion

// "YYYY-MM" or "YYYY-Www" after the year: reads the year and the two digits
// after `sep`, to the end of the text.
static int read_year_and_two(const char *text, const char *sep, int64_t *year, int64_t *two) {
  const char *p = kx_dt_rd_digits(text, 4, 9, year);
  if (!p) return 0;
  size_t n = strlen(sep);
  if (strncmp(p, sep, n) != 0) return 0;
  p = kx_dt_rd_digits(p + n, 2, 2, two);
  if (!p || *p) return 0;
  // Both numbers have been read, but only the year is range-checked; the callers check the month
  // or week.
  return *year >= 1 && *year <= kMaxYear;
}

// Converts a value to the scale on which range and step checks compare: the number itself,
// milliseconds since 1970-01-01 for dates, weeks and datetimes, months since January 1970, or
// milliseconds since midnight. Returns 0 for empty or malformed text and leaves *number alone.
int kx_input_value_to_number(const char *type, const char *value, double *number) {
  if (!value || !*value) return 0;
  double result = 0;
  switch (kx_form_input_kind_of_type(type)) {
    case KX_FORM_INPUT_NUMBER:
    case KX_FORM_INPUT_RANGE:
      if (!parse_decimal(value, &result)) return 0;
      break;
    case KX_FORM_INPUT_DATE: {
      int64_t y;
      int m, d;
      const char *p = kx_dt_rd_date(value, &y, &m, &d);
      if (!p || *p) return 0;
      result = (double)(kx_dt_days_from_civil(y, m, d) * kMsPerDay);
      break;
    }
    case KX_FORM_INPUT_MONTH: {
      int64_t y, m;
      if (!read_year_and_two(value, "-", &y, &m) || m < 1 || m > 12) return 0;
      // January 1970 is month 0: 1 + 12 * 1970 - 23641 = 0.
      result = (double)(m + 12 * y - 23641);
      break;
    }
    case KX_FORM_INPUT_WEEK: {
      int64_t y, w;
      if (!read_year_and_two(value, "-W", &y, &w)) return 0;
      if (w < 1 || w > kx_dt_iso_weeks_in_year(y)) return 0;
      // A week's value is its Monday, so week 1 adds nothing to the first Monday: 1970-W01 is day
      // -3, or -259200000 ms.
      result = (double)((kx_dt_iso_week1_monday(y) + 7 * w - 7) * kMsPerDay);
      break;
    }
    case KX_FORM_INPUT_TIME: {
      int64_t ms;
      const char *p = kx_dt_rd_time(value, &ms);
      if (!p || *p) return 0;
      result = (double)ms;
      break;
    }
    case KX_FORM_INPUT_DATETIME_LOCAL: {
      int64_t y, ms;
      int m, d;
      const char *p = kx_dt_rd_date(value, &y, &m, &d);
      // Either "T" or one space may separate the date from the time.
      if (!p || (*p != 'T' && *p != ' ')) return 0;
      p = kx_dt_rd_time(p + 1, &ms);
      if (!p || *p) return 0;
      result = (double)(kx_dt_days_from_civil(y, m, d) * kMsPerDay + ms);
      break;
    }
    default:
      return 0;
  }
  if (number) *number = result;
  return 1;
}

// ---------------------------------------------------------------------------
// Range and step

int kx_input_value_range_state(const kx_node *input, const char *value, int *underflow,
                               int *overflow) {
  if (underflow) *underflow = 0;
  if (overflow) *overflow = 0;
  if (!kx_node_is_element_named(input, "input")) return 0;
  const char *type = input_type(input);
  double v, bound;
  // A value that cannot be converted is neither under nor over: both flags stay 0 and so does the
  // return value. A bound that cannot be converted is ignored in the same way, and a value equal
  // to a bound is in range.
  if (!kx_input_value_to_number(type, value, &v)) return 0;
  if (kx_input_value_to_number(type, kx_element_get_attr(input, "min"), &bound) && bound > v &&
      underflow)
    *underflow = 1;
  if (kx_input_value_to_number(type, kx_element_get_attr(input, "max"), &bound) && bound < v &&
      overflow)
    *overflow = 1;
  return 1;
}

int kx_input_value_step_mismatch(const kx_node *input, const char *value) {
  if (!kx_node_is_element_named(input, "input")) return 0;
  const char *type = input_type(input);
  kx_form_input_kind kind = kx_form_input_kind_of_type(type);
  if (kind == KX_FORM_INPUT_NONE) return 0;
  const char *step_attr = kx_element_get_attr(input, "step");
  if (step_attr && g_ascii_strcasecmp(step_attr, "any") == 0) return 0;
  double v;
  if (!kx_input_value_to_number(type, value, &v)) return 0;

  int timed = kind == KX_FORM_INPUT_TIME || kind == KX_FORM_INPUT_DATETIME_LOCAL;
  double step;
  // A missing, malformed, zero or negative step falls back to the default: 60 seconds for time and
  // datetime-local, 1 unit for the others. Writing !(step > 0) also catches NaN.
  if (!parse_decimal(step_attr, &step) || !(step > 0)) step = timed ? 60 : 1;
  // The step attribute is in days, weeks or seconds while values are in milliseconds, so it is
  // scaled to match. With step="90" on a time input the scaled step is 90000, and "00:03" (180000)
  // fits. Months and plain numbers need no scaling.
  double scale = 1;
  if (kind == KX_FORM_INPUT_DATE) scale = (double)kMsPerDay;
  if (kind == KX_FORM_INPUT_WEEK) scale = (double)(kMsPerDay * 7);
  if (timed) scale = 1000;
  double scaled = step * scale;
  // A huge step can overflow to infinity when scaled; it then counts as no mismatch.
  if (!isfinite(scaled) || !(scaled > 0)) return 0;

  // Steps are counted from min when it converts, otherwise from 0. Weeks need their own base
  // because their values are Mondays and day 0 was a Thursday: from 0, no week would be a whole
  // number of weeks away.
  double base;
  if (!kx_input_value_to_number(type, kx_element_get_attr(input, "min"), &base))
    base = kind == KX_FORM_INPUT_WEEK ? -3.0 * (double)kMsPerDay : 0.0;
  // Date and time values are whole milliseconds (or months): with a whole
  // scaled step the test is exact. The relative tolerance below would
  // otherwise swallow whole steps far from the epoch (a datetime-local value
  // today is some 2.8e7 minutes from it, a tolerance of 2.8 steps).
  if (kind != KX_FORM_INPUT_NUMBER && kind != KX_FORM_INPUT_RANGE && scaled == floor(scaled) &&
      scaled < 9007199254740992.0)
    return kx_dt_floormod((int64_t)v - (int64_t)base, (int64_t)scaled) != 0;
  // Decimal steps are rarely exact in binary: 0.3 / 0.1 comes out just below 3, so the distance to
  // the nearest whole number is compared with a small tolerance. For 0.25 with step 0.1, q is 2.5
  // and the mismatch is plain.
  double q = (v - base) / scaled;
  double tolerance = fmax(fabs(q), 1.0) * 1e-7;
  return fabs(q - round(q)) > tolerance;
}

// ---------------------------------------------------------------------------
// Form owner and radio groups

kx_node *kx_form_owner(kx_node *el, kx_node *root) {
  if (!el || el->kind != KX_NODE_ELEMENT) return NULL;
  // One walk up finds the nearest form and tells whether the element sits in
  // inert template contents, which are never form controls. A control of a
  // frame's document of another origin (below a frame root) has no form
  // beyond that document, and a page's control none in it.
  kx_node *nearest = NULL, *frame = NULL;
  // The walk goes on after a form or frame root is found, because a template higher up still rules
  // out any owner.
  for (kx_node *p = el->parent; p; p = p->parent) {
    if (kx_node_is_element_named(p, "template")) return NULL;
    if (p->kind == KX_NODE_DOCUMENT && (p->flags & KX_NODE_TEMPLATE_CONTENT)) return NULL;
    if (!nearest && !frame && kx_node_is_element_named(p, "form")) nearest = p;
    if (!frame && kx_node_is_frame_root(p)) frame = p;
  }
  const char *form_id = kx_element_get_attr(el, "form");
  // A form attribute overrides the nesting completely: when it is empty or names no suitable form,
  // the result is NULL and not the enclosing form.
  if (!form_id) return nearest;
  if (!*form_id) return NULL;
  // The id is looked up inside the frame's document if the control is in one; the check that
  // follows also refuses a form that lies in a different frame from the control.
  kx_node *hit = kx_node_find_by_id(frame ? frame : root ? root : kx_node_root(el), form_id);
  if (!kx_node_is_element_named(hit, "form") || kx_node_frame_root_of(hit) != frame) return NULL;
  return hit;
}

// Children the form walks enter: none of a template element, and no
// template-content fragment hung below the start.
static int walk_skips_children(const kx_node *n) { return kx_node_is_element_named(n, "template"); }

// Nor a frame's document of another origin: its radios are a group of
// their own.
static int walk_skips_child(const kx_node *c) {
  return (c->kind == KX_NODE_DOCUMENT && (c->flags & KX_NODE_TEMPLATE_CONTENT)) ||
         kx_node_is_frame_root(c);
}

// Depth-first search for a checked radio with the same name and form owner. Names compare
// case-sensitively, and a NULL owner groups the radios that have no form. The skip tests apply to
// children and not to the starting node, so the search can start at a frame root.
int kx_radio_group_has_checked(kx_node *node, kx_node *root, kx_node *owner, const char *name,
                               int depth) {
  if (!node || depth > KX_TREE_MAX_DEPTH) return 0;
  if (!name) name = "";
  if (kx_node_is_element_named(node, "input") && kx_form_control_checked(node) &&
      type_is(input_type(node), "radio")) {
    const char *n = kx_element_get_attr(node, "name");
    // The owner is looked up last because each lookup walks up the ancestors; most nodes are ruled
    // out by the cheaper tests before it.
    if (strcmp(n ? n : "", name) == 0 && kx_form_owner(node, root) == owner) return 1;
  }
  if (walk_skips_children(node)) return 0;
  for (kx_node *c = node->first_child; c; c = c->next_sibling) {
    if (walk_skips_child(c)) continue;
    if (kx_radio_group_has_checked(c, root, owner, name, depth + 1)) return 1;
  }
  return 0;
}

// Tells whether the control lacks a value; it does not look at the required attribute, which is
// left to the caller. Checkboxes and radios go by their checked state and ignore value.
int kx_form_control_value_missing(kx_node *el, const char *value, kx_node *root) {
  if (!el || el->kind != KX_NODE_ELEMENT) return 0;
  if (kx_node_is_element_named(el, "input")) {
    const char *type = input_type(el);
    if (type_is(type, "checkbox")) return !kx_form_control_checked(el);
    if (type_is(type, "radio")) {
      if (kx_form_control_checked(el)) return 0;
      // A radio without a name belongs to no group but its own.
      const char *name = kx_element_get_attr(el, "name");
      if (!name || !*name) return 1;
      // The search is confined to the frame's document when the radio is in one, whatever root was
      // passed in, so radios outside it cannot satisfy the group.
      kx_node *frame = kx_node_frame_root_of(el);
      if (frame) root = frame;
      if (!root) root = kx_node_root(el);
      return !kx_radio_group_has_checked(root, root, kx_form_owner(el, root), name, 0);
    }
  }
  return !value || !*value;
}

// ---------------------------------------------------------------------------
// Length limits

int kx_form_control_length_limit(const kx_node *el, const char *attr, int64_t *limit) {
  const char *v = attr ? kx_element_get_attr(el, attr) : NULL;
  if (!v) return 0;
  while (is_html_space(*v)) v++;
  if (*v == '+') v++;
  // Without a leading digit there is no limit at all: "-5" or "abc" returns 0 and the length goes
  // unchecked.
  if (!g_ascii_isdigit(*v)) return 0;
  if (limit) *limit = kx_parse_int(v, 0, 0, 1000000);
  return 1;
}

// Counts Unicode characters, not bytes: "né" takes three bytes in UTF-8 but counts as 2.
static int64_t value_chars(const char *value) { return (int64_t)g_utf8_strlen(value, -1); }

int kx_form_control_too_long(const kx_node *el, const char *value) {
  int64_t limit;
  if (!value || !*value || !kx_form_control_length_limits_apply(el)) return 0;
  return kx_form_control_length_limit(el, "maxlength", &limit) && value_chars(value) > limit;
}

// An empty value is not too short, even with minlength="3"; emptiness is the concern of the
// value-missing check. limit is read only after the limit reader has succeeded and set it.
int kx_form_control_too_short(const kx_node *el, const char *value) {
  int64_t limit;
  if (!value || !*value || !kx_form_control_length_limits_apply(el)) return 0;
  return kx_form_control_length_limit(el, "minlength", &limit) && value_chars(value) < limit;
}

// ---------------------------------------------------------------------------
// Pattern

static GRegex *regex_compile(const char *source) {
  GError *error = NULL;
  // With this flag "$" matches only at the very end; by default it would also match before a final
  // newline, letting "abc\n" pass the pattern "abc". Returns NULL for a pattern that does not
  // compile; otherwise the caller must unref the result.
  GRegex *re = g_regex_new(source, G_REGEX_DOLLAR_ENDONLY, (GRegexMatchFlags)0, &error);
  if (error) g_error_free(error);
  return re;
}

int kx_value_matches_pattern(const char *value, const char *pattern) {
  if (!pattern || !*pattern) return 1;
  // The pattern must compile on its own first: wrapped as it is, a pattern
  // such as "a)|(b" would compile and escape the anchors.
  GRegex *alone = regex_compile(pattern);
  // A pattern that does not compile sets no constraint, so every value passes.
  if (!alone) return 1;
  g_regex_unref(alone);
  // The group makes both anchors apply to the whole pattern: without it "a|b" would become "^a|b$"
  // and accept "ax".
  char *source = g_strdup_printf("^(?:%s)$", pattern);
  GRegex *re = regex_compile(source);
  g_free(source);
  // Wrapping can break a pattern that compiled alone: in "(?x)a#c" the comment swallows the
  // closing bracket. This too counts as no constraint.
  if (!re) return 1;
  int hit = g_regex_match(re, value ? value : "", (GRegexMatchFlags)0, NULL) ? 1 : 0;
  g_regex_unref(re);
  return hit;
}

// ---------------------------------------------------------------------------
// E-mail

int kx_email_token_valid(const char *text, size_t length) {
  // The text need not end at length, so one entry of a comma-separated list can be checked in
  // place. Surrounding whitespace is trimmed first; nothing left means not valid.
  if (!text) return 0;
  const char *s = text, *e = text + length;
  while (s < e && is_html_space(*s)) s++;
  while (e > s && is_html_space(e[-1])) e--;
  if (s == e) return 0;
  const char *at = NULL;
  for (const char *p = s; p < e; p++) {
    if (is_html_space(*p) || *p == ',') return 0;
    if (*p == '@') {
      if (at) return 0;
      at = p;
    }
  }
  if (!at || at == s) return 0;
  const char *dot = (const char *)memchr(at + 1, '.', (size_t)(e - at - 1));
  if (!dot || dot == at + 1 || dot + 1 >= e) return 0;
  return 1;
}

// An empty value is valid here. Without the multiple attribute the whole value is one address, and
// a comma in it is refused by the token check.
int kx_input_email_value_valid(const kx_node *input, const char *value) {
  if (!value || !*value) return 1;
  if (!input || !has_attr(input, "multiple")) return kx_email_token_valid(value, strlen(value));
  for (const char *p = value;;) {
    const char *comma = strchr(p, ',');
    size_t len = comma ? (size_t)(comma - p) : strlen(p);
    if (!kx_email_token_valid(p, len)) return 0;
    if (!comma) return 1;
    p = comma + 1;
  }
}
