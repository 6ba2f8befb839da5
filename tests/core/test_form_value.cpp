// Form control values and validity: calendar arithmetic, value conversion,
// range, step, value-missing, form owner, length, pattern and e-mail checks.
#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <string>

#include "core/kx_core.h"
#include "tests/support/comma_locale.h"

namespace {

// Owns the parsed tree for the length of one test. Nodes that id() returns are borrowed from that
// tree, so they must not be freed by the test or used once the Doc has gone out of scope.
struct Doc {
  kx_node *root;
  explicit Doc(const char *html) : root(kx_html_parse(html, -1)) {}
  ~Doc() { kx_node_free(root); }
  kx_node *id(const char *id) {
    // A missing id is recorded as a failure but does not stop the test, because EXPECT_NE is not
    // fatal; the caller then goes on with a null node.
    kx_node *n = kx_node_find_by_id(root, id);
    EXPECT_NE(n, nullptr) << "no element with id " << id;
    return n;
  }
};

// An input element of the given type (NULL: no type attribute) with extra
// attributes as name/value pairs ending in NULL.
struct Input {
  kx_node *el;
  Input(const char *type, std::initializer_list<const char *> attrs = {}) {
    // The tag name is passed as a heap copy and is not freed anywhere in these tests.
    el = kx_node_new_element(g_strdup("input"));
    // A NULL type leaves the attribute off, whereas "" sets an empty one. TypeCapabilities checks
    // both cases.
    if (type) kx_element_set_attr(el, "type", type);
    // The end of the list comes from its size, so it needs no closing NULL. It must hold an even
    // number of strings, because a step of two from a leftover entry would jump past end().
    for (auto it = attrs.begin(); it != attrs.end(); it += 2) kx_element_set_attr(el, it[0], it[1]);
  }
  ~Input() { kx_node_free(el); }
};

// ---------------------------------------------------------------------------
// Calendar arithmetic

TEST(FormCalendar, FloorModKeepsTheSignOfTheDivisor) {
  // The result takes the sign of b, unlike the C++ % operator: -7 = -3 * 3 + 2 gives 2 where %
  // gives -1, and 7 = -3 * -3 - 2 gives -2. INT64_MIN with -1 needs care because the quotient does
  // not fit in int64_t, which makes a plain % undefined.
  struct {
    int64_t a, b, r;
  } cases[] = {{7, 3, 1},  {-7, 3, 2}, {7, -3, -2},        {-7, -3, -1}, {6, 3, 0},
               {-6, 3, 0}, {5, -1, 0}, {INT64_MIN, -1, 0}, {-1, 7, 6}};
  for (auto &c : cases) EXPECT_EQ(kx_dt_floormod(c.a, c.b), c.r) << c.a << " mod " << c.b;
}

TEST(FormCalendar, CivilDaysBothWays) {
  // Days are counted from 1970-01-01 as day 0, so 1969-12-31 is -1. The largest row, day
  // 100000000, is the same day that ConversionTable expects as 8640000000000000 ms.
  struct {
    int64_t y;
    int m, d;
    int64_t days;
  } cases[] = {
      {1970, 1, 1, 0},      {1970, 1, 2, 1},    {1969, 12, 31, -1},         {2000, 3, 1, 11017},
      {2024, 2, 29, 19782}, {1, 1, 1, -719162}, {275760, 9, 13, 100000000}, {1600, 2, 29, -135081}};
  for (auto &c : cases) {
    EXPECT_EQ(kx_dt_days_from_civil(c.y, c.m, c.d), c.days) << c.y << "-" << c.m << "-" << c.d;
    int64_t y;
    int m, d;
    // The same row is run backwards, so an error that cancels out between the two functions still
    // shows against the fixed numbers.
    kx_dt_civil_from_days(c.days, &y, &m, &d);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(m, c.m);
    EXPECT_EQ(d, c.d);
  }
  // Day numbers far outside any date input stay defined (no overflow).
  for (int64_t days : {INT64_MAX, INT64_MIN, (int64_t)-1e15}) {
    int64_t y;
    // Both start at 0, which is outside the accepted ranges, so a call that stored nothing would
    // fail the check below. The year is left unchecked here; only a valid month and day are asked
    // for.
    int m = 0, d = 0;
    kx_dt_civil_from_days(days, &y, &m, &d);
    EXPECT_TRUE(m >= 1 && m <= 12 && d >= 1 && d <= 31) << days;
  }
  // Every day of four centuries around the epoch survives the round trip.
  for (int64_t days = -73000; days <= 73000; days += 1) {
    int64_t y;
    int m, d;
    kx_dt_civil_from_days(days, &y, &m, &d);
    // ASSERT ends the test at the first bad day; EXPECT could report up to 146001 failures for one
    // mistake.
    ASSERT_EQ(kx_dt_days_from_civil(y, m, d), days);
  }
}

TEST(FormCalendar, DaysInMonth) {
  // 1900 is divisible by 100 but not by 400, so its February has 28 days, while 2000 keeps 29.
  // Months 0 and 13 must give 0 days, which lets a caller reject them by comparing the day with
  // the month's length.
  struct {
    int64_t y;
    int m, n;
  } cases[] = {{2023, 2, 28}, {2024, 2, 29},  {1900, 2, 28}, {2000, 2, 29}, {2023, 1, 31},
               {2023, 4, 30}, {2023, 12, 31}, {2023, 0, 0},  {2023, 13, 0}};
  for (auto &c : cases) EXPECT_EQ(kx_dt_days_in_month(c.y, c.m), c.n) << c.y << "-" << c.m;
}

TEST(FormCalendar, IsoWeeksAndWeekOneMonday) {
  // Years of 53 weeks begin on a Thursday, or are leap years that begin on a
  // Wednesday (1992, 2020).
  struct {
    int64_t year;
    int weeks;
    // Day number of the Monday that starts ISO week 1. It can lie in the year before: 1970 starts
    // on day -3, which is 1969-12-29. Neighbouring rows must agree with the week count: 2015
    // starts at 16433 and has 53 weeks, and 16433 + 53 * 7 = 16804 is the Monday of 2016.
    int64_t monday;
  } cases[] = {{1970, 53, -3},    {1976, 53, 2188},  {1992, 53, 8033},   {2004, 53, 12415},
               {2009, 53, 14242}, {2015, 53, 16433}, {2016, 52, 16804},  {2020, 53, 18260},
               {2021, 52, 18631}, {2025, 52, 20087}, {2026, 53, 20451},  {2027, 52, 20822},
               {2032, 53, 22642}, {1, 52, -719162},  {9998, 53, 2932164}};
  for (auto &c : cases) {
    EXPECT_EQ(kx_dt_iso_weeks_in_year(c.year), c.weeks) << c.year;
    EXPECT_EQ(kx_dt_iso_week1_monday(c.year), c.monday) << c.year;
  }
}

TEST(FormCalendar, Readers) {
  int64_t v = -1;
  // The two numbers are the least and the most digits to take. The reader returns a pointer to the
  // first character it did not use, so calls can be chained.
  EXPECT_STREQ(kx_dt_rd_digits("123x", 1, 9, &v), "x");
  EXPECT_EQ(v, 123);
  v = -1;
  EXPECT_EQ(kx_dt_rd_digits("1x", 2, 2, &v), nullptr);
  EXPECT_EQ(v, -1);  // nothing stored on failure
  // Reading stops at the maximum even when more digits follow: 12 is stored and "345" is left for
  // the next reader.
  EXPECT_STREQ(kx_dt_rd_digits("12345", 2, 2, &v), "345");
  EXPECT_EQ(v, 12);
  // A minimum of 0 digits does not make NULL text acceptable.
  EXPECT_EQ(kx_dt_rd_digits(NULL, 0, 2, &v), nullptr);

  struct {
    const char *text;
    // Text left after the date, which is not an error at this level: "2024-01-01T" leaves "T".
    // Callers that want a whole date must check for an empty rest themselves, as the "date" rows
    // with trailing text in ConversionTable require.
    const char *rest;  // NULL: rejected
    // The accepted years run from 1 to 275760. Three digits are too few, while leading zeros are
    // fine, so 000000001 reads as year 1.
    int64_t y;
    int m, d;
  } dates[] = {
      {"2024-02-29", "", 2024, 2, 29},    {"2023-02-29", NULL, 0, 0, 0},
      {"0000-01-01", NULL, 0, 0, 0},      {"275760-01-01", "", 275760, 1, 1},
      {"275761-01-01", NULL, 0, 0, 0},    {"2024-1-05", NULL, 0, 0, 0},
      {"2024-01-5", NULL, 0, 0, 0},       {"1234567890-01-01", NULL, 0, 0, 0},
      {"123-01-01", NULL, 0, 0, 0},       {"2024-04-31", NULL, 0, 0, 0},
      {"2024-13-01", NULL, 0, 0, 0},      {"2024-01-01T", "T", 2024, 1, 1},
      {"000000001-12-31", "", 1, 12, 31},
  };
  for (auto &c : dates) {
    int64_t y = 0;
    int m = 0, d = 0;
    const char *p = kx_dt_rd_date(c.text, &y, &m, &d);
    if (!c.rest) {
      EXPECT_EQ(p, nullptr) << c.text;
      // A rejected row has no expected parts, so the comparisons below would mean nothing.
      continue;
    }
    ASSERT_NE(p, nullptr) << c.text;
    EXPECT_STREQ(p, c.rest) << c.text;
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(m, c.m);
    EXPECT_EQ(d, c.d);
  }

  struct {
    const char *text;
    // "10:00.5" stops before the dot and leaves ".5", because a fraction may only follow seconds.
    // "12:00:" is rejected outright instead of leaving ":", since a second colon commits the text
    // to having seconds.
    const char *rest;
    // Milliseconds since midnight. The fraction is scaled by its position and cut after three
    // digits: .5 is 500, .05 is 50, and .1234 is 123, so 23:59:59.1234 gives 86399000 + 123 =
    // 86399123.
    int64_t ms;
  } times[] = {
      {"09:05", "", 9 * 3600000 + 5 * 60000},
      {"9:05", NULL, 0},
      {"23:59:59.1234", "", 86399123},
      {"23:59:59.5", "", 86399500},
      {"23:59:59.05", "", 86399050},
      {"10:00.5", ".5", 36000000},
      {"24:00", NULL, 0},
      {"23:60", NULL, 0},
      {"12:00:60", NULL, 0},
      {"12:00:", NULL, 0},
      {"12:00:00.", NULL, 0},
      {"00:00:00", "", 0},
  };
  for (auto &c : times) {
    // Starts at -1 so that the row for midnight proves that 0 was really stored.
    int64_t ms = -1;
    const char *p = kx_dt_rd_time(c.text, &ms);
    if (!c.rest) {
      EXPECT_EQ(p, nullptr) << c.text;
      continue;
    }
    ASSERT_NE(p, nullptr) << c.text;
    EXPECT_STREQ(p, c.rest) << c.text;
    EXPECT_EQ(ms, c.ms) << c.text;
  }
}

// ---------------------------------------------------------------------------
// Value conversion

struct Conversion {
  const char *type;
  const char *value;
  int ok;
  // The unit depends on the type: the plain number for number and range, milliseconds since
  // 1970-01-01 for date, week and datetime-local, months since January 1970 for month, and
  // milliseconds since midnight for time. It is ignored when ok is 0.
  double number;
};

TEST(FormValue, ConversionTable) {
  // Month 2000-03 is 30 * 12 + 2 = 362. A week stands for its Monday: 2026-W53 is day 20451 + 52 *
  // 7 = 20815, times 86400000 ms. Numbers may have blanks and tabs around them but no newline,
  // while dates allow no surrounding blanks. Type names ignore case, yet the W of a week and the T
  // of a date-time must be capitals; a space may replace the T.
  const Conversion cases[] = {
      // number and range
      {"number", "1e3", 1, 1000},
      {"number", "0x10", 1, 16},
      {"number", " 42", 1, 42},
      {"number", "-2.5 \t", 1, -2.5},
      {"NUMBER", "7", 1, 7},
      {"range", "50", 1, 50},
      {"number", "5px", 0, 0},
      {"number", "inf", 0, 0},
      {"number", "nan", 0, 0},
      {"number", "1e999", 0, 0},
      {"number", "1,5", 0, 0},
      {"number", "", 0, 0},
      {"number", " ", 0, 0},
      {"number", "5\n", 0, 0},
      // date
      {"date", "1970-01-02", 1, 86400000},
      {"date", "2024-02-29", 1, 1709164800000.0},
      {"date", "0001-01-01", 1, -62135596800000.0},
      {"date", "275760-09-13", 1, 8640000000000000.0},
      {"date", "2023-02-29", 0, 0},
      {"date", "2024-02-29 ", 0, 0},
      {"date", "2024-02-29T00:00", 0, 0},
      // month
      {"month", "1970-01", 1, 0},
      {"month", "2000-03", 1, 362},
      {"month", "1969-12", 1, -1},
      {"month", "2000-13", 0, 0},
      {"month", "2000-3", 0, 0},
      {"month", "0000-01", 0, 0},
      {"month", "2000-03-01", 0, 0},
      // week
      {"week", "1970-W01", 1, -259200000},
      {"week", "2026-W53", 1, 1798416000000.0},
      {"week", "2020-W53", 1, 1609113600000.0},
      {"week", "0001-W01", 1, -62135596800000.0},
      {"week", "2025-W53", 0, 0},
      {"week", "2026-W54", 0, 0},
      {"week", "2026-W00", 0, 0},
      {"week", "2026-w10", 0, 0},
      {"week", "2026-W1", 0, 0},
      // time
      {"time", "09:05", 1, 32700000},
      {"time", "23:59:59.1234", 1, 86399123},
      {"time", "00:00:00.001", 1, 1},
      {"time", "9:05", 0, 0},
      {"time", "10:00.5", 0, 0},
      {"time", "24:00", 0, 0},
      // datetime-local
      {"datetime-local", "2024-03-15T13:45:30.250", 1, 1710510330250.0},
      {"datetime-local", "2024-03-15 13:45:30.250", 1, 1710510330250.0},
      {"datetime-local", "1970-01-01T00:01", 1, 60000},
      {"datetime-local", "2024-03-15t13:45", 0, 0},
      {"datetime-local", "2024-03-15", 0, 0},
      {"datetime-local", "2024-03-15T25:00", 0, 0},
      // no number
      {"text", "5", 0, 0},
      {NULL, "5", 0, 0},
      {"date", NULL, 0, 0},
  };
  for (const auto &c : cases) {
    // A value that no row expects, used to tell whether a failed conversion touched the output.
    double n = -12345;
    int ok = kx_input_value_to_number(c.type, c.value, &n);
    std::string what =
        std::string(c.type ? c.type : "(null)") + " " + (c.value ? c.value : "(null)");
    EXPECT_EQ(ok, c.ok) << what;
    double want = c.ok ? c.number : -12345;  // nothing stored on failure
    // When the return value is already wrong, comparing the number would only report the same row
    // twice.
    if (ok == c.ok) {
      // Exact comparison of doubles works here because every expected value, -2.5 included, can be
      // represented exactly.
      EXPECT_EQ(n, want) << what;
    }
  }
  // The output pointer is optional, for callers that only ask whether the text converts.
  EXPECT_EQ(kx_input_value_to_number("number", "3", NULL), 1);
}

// Numbers read the same whatever the process locale says about decimal
// separators.
TEST(FormValue, ConversionIgnoresTheLocale) {
  kx_comma_locale comma;
  KX_NEED_COMMA_LOCALE(comma);
  double n = 0;
  EXPECT_EQ(kx_input_value_to_number("number", "1.5", &n), 1);
  EXPECT_EQ(n, 1.5);
  // The comma must stay invalid even while the locale uses it as the decimal separator, or the
  // same page would accept different values on different systems.
  EXPECT_EQ(kx_input_value_to_number("number", "1,5", &n), 0);
  // The step attribute has to be read with a dot as well: on a grid of 0.5 the value 1.5 fits, and
  // 1.25 falls halfway between two steps.
  Input step("number", {"step", "0.5", "value", "1.5"});
  EXPECT_EQ(kx_input_value_step_mismatch(step.el, "1.5"), 0);
  EXPECT_EQ(kx_input_value_step_mismatch(step.el, "1.25"), 1);
}

TEST(FormValue, KindsOfTypes) {
  struct {
    const char *type;
    kx_form_input_kind kind;
  } cases[] = {{"number", KX_FORM_INPUT_NUMBER},
               {"Range", KX_FORM_INPUT_RANGE},
               {"date", KX_FORM_INPUT_DATE},
               {"month", KX_FORM_INPUT_MONTH},
               {"WEEK", KX_FORM_INPUT_WEEK},
               {"time", KX_FORM_INPUT_TIME},
               {"datetime-local", KX_FORM_INPUT_DATETIME_LOCAL},
               {"datetime", KX_FORM_INPUT_NONE},
               {"text", KX_FORM_INPUT_NONE},
               {"", KX_FORM_INPUT_NONE},
               {NULL, KX_FORM_INPUT_NONE}};
  for (auto &c : cases) {
    EXPECT_EQ(kx_form_input_kind_of_type(c.type), c.kind) << (c.type ? c.type : "(null)");
    // Ties the two functions together: a type has a number value exactly when its kind is not
    // NONE. A kind added to one and not the other fails here. The comparison with a bool also
    // demands exactly 1, not just a nonzero value.
    EXPECT_EQ(kx_input_type_has_number_value(c.type), c.kind != KX_FORM_INPUT_NONE);
  }
}

// ---------------------------------------------------------------------------
// Range and step

TEST(FormValue, RangeState) {
  struct {
    // Bounds are converted with the same rules as the value and are inclusive: 10 with max 10 is
    // not over. A bound that is absent or does not convert sets no limit, so a range input without
    // attributes accepts 150.
    const char *type, *min, *max, *value;
    // converts is the return value and says whether the value itself could be read; without that,
    // neither flag may be set.
    int converts, under, over;
  } cases[] = {
      {"number", "1", "10", "5", 1, 0, 0},
      {"number", "1", "10", "0", 1, 1, 0},
      {"number", "1", "10", "11", 1, 0, 1},
      {"number", "1", "10", "10", 1, 0, 0},
      {"number", "x", "y", "-1000", 1, 0, 0},  // bounds that do not convert
      {"number", "1", "10", "abc", 0, 0, 0},
      {"range", NULL, NULL, "150", 1, 0, 0},  // no attributes, no bounds
      {"date", "2024-01-01", "2024-12-31", "2023-12-31", 1, 1, 0},
      {"date", "2024-01-01", "2024-12-31", "2025-01-01", 1, 0, 1},
      {"month", "2024-01", NULL, "2023-12", 1, 1, 0},
      {"week", NULL, "2026-W01", "2026-W53", 1, 0, 1},
      {"time", "09:00", "17:00", "08:59:59", 1, 1, 0},
      {"datetime-local", NULL, "2024-01-01T00:00", "2024-01-01T00:00:00.001", 1, 0, 1},
      {"text", "1", "10", "50", 0, 0, 0},
  };
  for (auto &c : cases) {
    Input in(c.type);
    if (c.min) kx_element_set_attr(in.el, "min", c.min);
    if (c.max) kx_element_set_attr(in.el, "max", c.max);
    // Starting at -1 proves that both flags are written on every path. This differs from
    // kx_input_value_to_number, which leaves its output alone on failure.
    int under = -1, over = -1;
    EXPECT_EQ(kx_input_value_range_state(in.el, c.value, &under, &over), c.converts)
        << c.type << " " << c.value;
    EXPECT_EQ(under, c.under) << c.type << " " << c.value;
    EXPECT_EQ(over, c.over) << c.type << " " << c.value;
  }
  // The element name counts too: a div with type=number is not a control, so it gets no conversion
  // and both flags are cleared.
  kx_node *div = kx_node_new_element(g_strdup("div"));
  kx_element_set_attr(div, "type", "number");
  int under = -1, over = -1;
  EXPECT_EQ(kx_input_value_range_state(div, "5", &under, &over), 0);
  EXPECT_EQ(under, 0);
  EXPECT_EQ(over, 0);
  kx_node_free(div);
}

TEST(FormValue, StepMismatch) {
  struct {
    // NULL leaves the attribute off. The step is in the unit of the type: seconds for time and
    // datetime-local, days for date, and months or weeks for those types.
    const char *type, *step, *min, *value;
    // The value fits when its distance from the base is a whole number of steps. For range with
    // step 5 and min 1, 11 - 1 = 10 fits and 10 - 1 = 9 does not. 10:00:30 is 30000 ms past a
    // multiple of the default 60000, so it mismatches until the step is 30. The date step 1e304
    // overflows when multiplied by 86400000, and then no mismatch is reported.
    int mismatch;
  } cases[] = {
      {"time", NULL, NULL, "10:00:30", 1},  // default step 60 s
      {"time", "30", NULL, "10:00:30", 0},
      {"time", "any", NULL, "10:00:30", 0},
      {"time", "ANY", NULL, "10:00:31", 0},
      {"time", NULL, NULL, "10:01", 0},
      {"number", "0.1", NULL, "0.3", 0},  // within 1e-7 of the grid
      {"number", "0.1", NULL, "0.35", 1},
      {"number", NULL, NULL, "2.5", 1},   // default step 1, base 0
      {"number", NULL, "0.5", "2.5", 0},  // base from min
      {"number", "0", NULL, "2.5", 1},    // step 0 falls back to 1
      {"number", "-2", NULL, "3", 0},     // negative step falls back to 1
      {"number", "abc", NULL, "3.5", 1},
      {"number", "2 ", NULL, "4", 0},   // trailing blank allowed in step
      {"range", NULL, NULL, "2.5", 1},  // range: step 1, base 0 by default
      {"range", NULL, NULL, "3", 0},
      {"range", "5", "1", "11", 0},
      {"range", "5", "1", "10", 1},
      {"date", NULL, NULL, "2024-02-29", 0},
      {"date", "2", "2024-01-01", "2024-01-02", 1},
      {"date", "2", "2024-01-01", "2024-01-03", 0},
      {"month", "3", NULL, "1970-04", 0},
      {"month", "3", NULL, "1970-05", 1},
      {"week", NULL, NULL, "1970-W01", 0},  // base Monday 1969-12-29
      {"week", "2", NULL, "1970-W02", 1},
      {"week", "2", NULL, "1970-W03", 0},
      {"datetime-local", NULL, NULL, "2024-01-01T10:00:01", 1},
      {"datetime-local", NULL, NULL, "2024-01-01T10:01", 0},
      {"datetime-local", "1", NULL, "2024-01-01T10:00:01.5", 1},
      {"date", "2", NULL, "275760-09-13", 0},  // exact far from the epoch
      {"date", "2", NULL, "275760-09-12", 1},
      {"time", "0.5", NULL, "10:00:00.5", 0},
      {"time", "0.5", NULL, "10:00:00.25", 1},
      {"time", "0.0001", NULL, "10:00:00.001", 0},  // step below 1 ms: the tolerance test
      {"date", "1e304", NULL, "2024-02-29", 0},     // scaled step not finite
      {"number", NULL, NULL, "oops", 0},            // does not convert: no mismatch
      {"text", NULL, NULL, "2.5", 0},
  };
  for (auto &c : cases) {
    Input in(c.type);
    // The tested value is passed as an argument and is not set on the element, so in these rows
    // the base can only come from min or from the default of the type.
    if (c.step) kx_element_set_attr(in.el, "step", c.step);
    if (c.min) kx_element_set_attr(in.el, "min", c.min);
    EXPECT_EQ(kx_input_value_step_mismatch(in.el, c.value), c.mismatch)
        << c.type << " step=" << (c.step ? c.step : "-") << " min=" << (c.min ? c.min : "-")
        << " value=" << c.value;
  }
  EXPECT_EQ(kx_input_value_step_mismatch(NULL, "1.5"), 0);
}

// ---------------------------------------------------------------------------
// Value missing, radio groups and the form owner

TEST(FormValue, RadioGroupsInsideOneForm) {
  // None of these radios has a required attribute: the function reports whether a value is
  // missing, not whether one is needed. Members are found at any depth in the form, and type=RADIO
  // counts like type=radio.
  Doc d(
      "<form id=f><input type=radio name=g id=a><input type=radio name=g id=b>"
      "<p><input type=RADIO name=g id=c></p></form>"
      "<input type=radio name=g id=out checked>");
  for (const char *id : {"a", "b", "c"})
    EXPECT_EQ(kx_form_control_value_missing(d.id(id), "", NULL), 1) << id;
  // The checked radio outside the form belongs to another group.
  EXPECT_EQ(kx_form_control_value_missing(d.id("out"), "", NULL), 0);
  // One checked member satisfies the whole group, so a and c change their answer as well. The
  // calls below pass the root explicitly, while those above pass NULL; both forms must work.
  kx_element_set_attr(d.id("b"), "checked", "");
  for (const char *id : {"a", "b", "c"})
    EXPECT_EQ(kx_form_control_value_missing(d.id(id), "", d.root), 0) << id;
  kx_node *form = d.id("f");
  EXPECT_EQ(kx_radio_group_has_checked(d.root, d.root, form, "g", 0), 1);
  EXPECT_EQ(kx_radio_group_has_checked(d.root, d.root, form, "G", 0), 0);  // names are exact
  // A NULL form selects the radios that have no form owner; it does not mean any form.
  EXPECT_EQ(kx_radio_group_has_checked(d.root, d.root, NULL, "g", 0), 1);  // the one outside
}

TEST(FormValue, NamelessRadioIsAGroupOfItsOwn) {
  Doc d(
      "<form><input type=radio id=a><input type=radio name='' id=b checked>"
      "<input type=radio id=c checked></form>");
  // The checked radio c has no name either but does not help a, because missing names are not
  // compared as equal. An empty name is treated like an absent one, so b is not in a group with
  // anything.
  EXPECT_EQ(kx_form_control_value_missing(d.id("a"), "", NULL), 1);
  EXPECT_EQ(kx_form_control_value_missing(d.id("b"), "", NULL), 0);
  EXPECT_EQ(kx_form_control_value_missing(d.id("c"), "", NULL), 0);
}

TEST(FormValue, ValueMissingOfOtherControls) {
  Doc d(
      "<input type=checkbox id=cb><input type=checkbox id=cbx checked>"
      "<input id=t><textarea id=ta></textarea><select id=s></select>");
  // For a checkbox only the checked state counts, and the value argument is ignored: "on" is still
  // missing when unchecked, and "" is fine when checked.
  EXPECT_EQ(kx_form_control_value_missing(d.id("cb"), "on", NULL), 1);
  EXPECT_EQ(kx_form_control_value_missing(d.id("cbx"), "", NULL), 0);
  for (const char *id : {"t", "ta", "s"}) {
    // These controls are judged by the value passed in and not by their content, with NULL treated
    // like "". That is why "x" satisfies even a select without options.
    EXPECT_EQ(kx_form_control_value_missing(d.id(id), "", NULL), 1) << id;
    EXPECT_EQ(kx_form_control_value_missing(d.id(id), NULL, NULL), 1) << id;
    EXPECT_EQ(kx_form_control_value_missing(d.id(id), "x", NULL), 0) << id;
  }
  EXPECT_EQ(kx_form_control_value_missing(NULL, "", NULL), 0);
}

TEST(FormValue, FormOwner) {
  Doc d(
      "<div id=notform></div>"
      "<form id=f1><input id=plain><input id=byattr form=f2><input id=todiv form=notform>"
      "<input id=empty form=''><template><input id=intemplate></template></form>"
      "<form id=f2></form><input id=outside form=f2><input id=loose>"
      "<template id=t><form id=tf></form></template><input id=totemplateform form=tf>");
  kx_node *f1 = d.id("f1"), *f2 = d.id("f2");
  EXPECT_EQ(kx_form_owner(d.id("plain"), NULL), f1);
  EXPECT_EQ(kx_form_owner(d.id("byattr"), NULL), f2);  // the attribute wins over the ancestor
  // A form attribute that names something other than a form gives no owner at all. There is no
  // fallback to the enclosing form, and the same holds for an empty attribute.
  EXPECT_EQ(kx_form_owner(d.id("todiv"), NULL), nullptr);
  EXPECT_EQ(kx_form_owner(d.id("empty"), NULL), nullptr);
  EXPECT_EQ(kx_form_owner(d.id("outside"), d.root), f2);
  EXPECT_EQ(kx_form_owner(d.id("loose"), NULL), nullptr);
  // The id tf exists, but that form sits inside a template and therefore cannot own a live
  // control.
  EXPECT_EQ(kx_form_owner(d.id("totemplateform"), NULL), nullptr);
  // Through the id index too.
  kx_doc_id_index_build(d.root);
  // The answer must be the same with the index built as it was with the earlier lookup.
  EXPECT_EQ(kx_form_owner(d.id("outside"), d.root), f2);
  EXPECT_EQ(kx_form_owner(d.root, NULL), nullptr);
  EXPECT_EQ(kx_form_owner(NULL, NULL), nullptr);
}

TEST(FormValue, TemplateContentsAreNeverControls) {
  Doc d(
      "<form id=f><input type=radio name=g id=r>"
      "<template><input type=radio name=g checked id=tr></template></form>");
  kx_node *tmpl = kx_node_find_first_element(d.root, "template");
  ASSERT_NE(tmpl, nullptr);
  // The parser keeps template contents as ordinary children of the template element, so any walk
  // over the tree meets them and has to leave them out on purpose.
  kx_node *inner = tmpl->first_child;
  ASSERT_TRUE(kx_node_is_element_named(inner, "input"));
  EXPECT_EQ(kx_node_in_template_contents(inner), 1);
  // Only what lies inside counts as contents; the template element itself is part of the live
  // document.
  EXPECT_EQ(kx_node_in_template_contents(tmpl), 0);
  EXPECT_EQ(kx_form_owner(inner, NULL), nullptr);
  // The checked radio in the template does not satisfy the live group.
  kx_node *r = kx_node_find_first_element(d.root, "form")->first_child;
  EXPECT_EQ(kx_form_control_value_missing(r, "", NULL), 1);
  // The template radio is checked and has no owner, so it would match the group without a form if
  // template contents were not skipped.
  EXPECT_EQ(kx_radio_group_has_checked(d.root, d.root, NULL, "g", 0), 0);

  // A template-content fragment made by the bindings counts as well.
  kx_node *frag = kx_node_new_document();
  // No template element stands above these nodes, so the flags on the fragment are the only sign
  // that they are template contents.
  frag->flags |= KX_NODE_FRAGMENT | KX_NODE_TEMPLATE_CONTENT;
  kx_node *form = kx_node_new_element(g_strdup("form"));
  kx_node *in = kx_node_new_element(g_strdup("input"));
  kx_node_append_child(frag, form);
  kx_node_append_child(form, in);
  EXPECT_EQ(kx_node_in_template_contents(in), 1);
  // There is no owner even though a form is the direct parent, because the whole subtree is inert.
  EXPECT_EQ(kx_form_owner(in, NULL), nullptr);
  // Freeing the fragment also releases the form and the input appended to it, so neither is freed
  // separately.
  kx_node_free(frag);
}

// ---------------------------------------------------------------------------
// Capabilities

TEST(FormValue, TypeCapabilities) {
  struct {
    const char *type;
    // readonly and text_constraints each serve two checks below, one by type name and one on an
    // element, which must agree. An absent or empty type behaves as text, while the unknown type
    // "bogus" supports only required. A number input is edited as text, yet length limits do not
    // apply to it.
    int readonly, text_constraints, required, text_input;
  } cases[] = {
      {NULL, 1, 1, 1, 1},     {"", 1, 1, 1, 1},
      {"text", 1, 1, 1, 1},   {"SEARCH", 1, 1, 1, 1},
      {"url", 1, 1, 1, 1},    {"tel", 1, 1, 1, 1},
      {"email", 1, 1, 1, 1},  {"password", 1, 1, 1, 1},
      {"number", 1, 0, 1, 1}, {"date", 1, 0, 1, 0},
      {"month", 1, 0, 1, 0},  {"week", 1, 0, 1, 0},
      {"time", 1, 0, 1, 0},   {"datetime-local", 1, 0, 1, 0},
      {"range", 0, 0, 0, 0},  {"color", 0, 0, 0, 0},
      {"hidden", 0, 0, 0, 0}, {"submit", 0, 0, 0, 0},
      {"image", 0, 0, 0, 0},  {"reset", 0, 0, 0, 0},
      {"button", 0, 0, 0, 0}, {"checkbox", 0, 0, 1, 0},
      {"radio", 0, 0, 1, 0},  {"file", 0, 0, 1, 0},
      {"bogus", 0, 0, 1, 0},
  };
  for (auto &c : cases) {
    const char *name = c.type ? c.type : "(null)";
    EXPECT_EQ(kx_input_type_supports_readonly(c.type), c.readonly) << name;
    EXPECT_EQ(kx_input_type_supports_text_constraints(c.type), c.text_constraints) << name;
    // The readonly attribute is present on every input, so whether validation is barred depends on
    // the type alone.
    Input in(c.type, {"readonly", ""});
    EXPECT_EQ(kx_form_control_supports_required(in.el), c.required) << name;
    EXPECT_EQ(kx_node_is_text_input(in.el), c.text_input) << name;
    EXPECT_EQ(kx_form_control_length_limits_apply(in.el), c.text_constraints) << name;
    EXPECT_EQ(kx_form_control_readonly_bars_validation(in.el), c.readonly) << name;
  }
  Doc d(
      "<textarea id=ta readonly></textarea><textarea id=tb></textarea><select id=s readonly>"
      "</select><div id=dv readonly></div><input type=Number id=n>");
  // A textarea is barred only when it has the attribute, and a select or div is not barred even
  // with it.
  EXPECT_EQ(kx_form_control_readonly_bars_validation(d.id("ta")), 1);
  EXPECT_EQ(kx_form_control_readonly_bars_validation(d.id("tb")), 0);
  EXPECT_EQ(kx_form_control_readonly_bars_validation(d.id("s")), 0);
  EXPECT_EQ(kx_form_control_supports_required(d.id("s")), 1);
  EXPECT_EQ(kx_form_control_supports_required(d.id("ta")), 1);
  EXPECT_EQ(kx_form_control_supports_required(d.id("dv")), 0);
  EXPECT_EQ(kx_node_is_text_input(d.id("ta")), 1);
  EXPECT_EQ(kx_node_is_text_input(d.id("dv")), 0);
  EXPECT_EQ(kx_node_is_numeric_input(d.id("n")), 1);
  EXPECT_EQ(kx_node_is_numeric_input(d.id("ta")), 0);
}

TEST(FormValue, NumericFilter) {
  struct {
    const char *in;
    // Characters that cannot occur in a number are dropped one by one, not converted: the comma of
    // "1,5e-3x" vanishes, which leaves 15e-3 and not 1.5e-3.
    const char *out;
  } cases[] = {{"1,5e-3x", "15e-3"}, {"+1.5E2", "+1.5E2"}, {"abc", ""}, {"", ""}};
  for (auto &c : cases) {
    // Starts at 99 so that the empty results prove the length was written as 0.
    size_t n = 99;
    char *r = kx_numeric_filter_insert(c.in, strlen(c.in), &n);
    EXPECT_STREQ(r, c.out) << c.in;
    EXPECT_EQ(n, strlen(c.out));
    g_free(r);
  }
  size_t n = 99;
  // The literal is split because "\034" in one piece would be read as a single octal escape, and
  // the digits 3 and 4 would be lost.
  char *r = kx_numeric_filter_insert(
      "12\0"
      "34",
      5, &n);  // length, not NUL, ends it
  EXPECT_EQ(n, 4u);
  // Compares five bytes, so the terminating NUL of the result is checked along with its four
  // characters.
  EXPECT_EQ(memcmp(r, "1234", 5), 0);
  g_free(r);
}

// ---------------------------------------------------------------------------
// Length limits

TEST(FormValue, LengthLimits) {
  struct {
    const char *attr;  // NULL: absent
    int has;
    // Parsing takes leading digits and ignores what follows, so "3abc" is 3. Large numbers are
    // capped at 1000000, and a negative or missing number means no limit, which differs from the
    // real limit 0.
    int64_t limit;
  } limits[] = {{"3", 1, 3},    {" 3", 1, 3},  {"+3", 1, 3},
                {"3abc", 1, 3}, {"0", 1, 0},   {"9999999", 1, 1000000},
                {"", 0, 0},     {"abc", 0, 0}, {"-1", 0, 0},
                {" ", 0, 0},    {NULL, 0, 0}};
  for (auto &c : limits) {
    Input in("text");
    if (c.attr) kx_element_set_attr(in.el, "maxlength", c.attr);
    // A value no row expects, which shows that the output stays untouched when there is no limit.
    int64_t limit = -7;
    EXPECT_EQ(kx_form_control_length_limit(in.el, "maxlength", &limit), c.has)
        << (c.attr ? c.attr : "(absent)");
    EXPECT_EQ(limit, c.has ? c.limit : -7);
  }

  struct {
    const char *type, *minlength, *maxlength, *value;
    // Length is counted in characters: two euro signs take six bytes but fit maxlength 2. With
    // maxlength 0 even "a" is too long, whereas an empty value passes minlength 3 because leaving
    // a field empty is a matter for the value-missing check.
    int too_short, too_long;
  } cases[] = {
      {"text", "3", NULL, "ab", 1, 0},
      {"text", "3", NULL, "abc", 0, 0},
      {"text", "3", NULL, "", 0, 0},                          // empty values are not length-checked
      {"text", NULL, "2", "\xe2\x82\xac\xe2\x82\xac", 0, 0},  // two characters, six bytes
      {"text", NULL, "3", "abcd", 0, 1},
      {"text", NULL, "", "abcd", 0, 0},  // an unparsable limit is no limit
      {"text", "", NULL, "a", 0, 0},
      {"text", "x", "y", "abcd", 0, 0},
      {"text", NULL, "-1", "abcd", 0, 0},
      {"text", NULL, "0", "a", 0, 1},
      {"number", "5", "1", "12", 0, 0},  // limits do not apply to numbers
  };
  for (auto &c : cases) {
    Input in(c.type);
    if (c.minlength) kx_element_set_attr(in.el, "minlength", c.minlength);
    if (c.maxlength) kx_element_set_attr(in.el, "maxlength", c.maxlength);
    EXPECT_EQ(kx_form_control_too_short(in.el, c.value), c.too_short) << c.value;
    EXPECT_EQ(kx_form_control_too_long(in.el, c.value), c.too_long) << c.value;
  }
  Doc d("<textarea id=ta maxlength=''></textarea><textarea id=tb maxlength=2></textarea>");
  EXPECT_EQ(kx_form_control_too_long(d.id("ta"), "long text"), 0);
  EXPECT_EQ(kx_form_control_too_long(d.id("tb"), "abc"), 1);
}

// ---------------------------------------------------------------------------
// Pattern

TEST(FormValue, PatternMatchesTheWholeValue) {
  struct {
    const char *value, *pattern;
    // A pattern that is absent, empty or does not compile sets no constraint and so gives 1. It
    // must compile on its own: wrapped as in ^(?:a)|(b)$, the pattern "a)|(b" would become valid
    // and refuse "xyz". A NULL value is matched as empty text, and an empty value is not exempt,
    // so it fails "[a-z]+".
    int match;
  } cases[] = {
      {"abc", "[a-z]+", 1},
      {"abc1", "[a-z]+", 0},
      {"abc\n", "[a-z]+", 0},   // "$" does not match before a final newline
      {"abc\n", "[a-z]+$", 0},  // nor does the pattern's own "$"
      {"abc\n", "[a-z]+\\n", 1},
      {"123", "[0-9]+", 1},
      {"12a", "[0-9]+", 0},
      {"b", "a|b", 1},  // alternatives stay inside the anchors
      {"ab", "a|b", 0},
      {"xyz", "a)|(b", 1},       // does not compile on its own: no constraint
      {"a-tail", "a)|(?:b", 1},  // likewise, although it compiles once wrapped
      {"anything", "(", 1},
      {"", "[a-z]+", 0},
      {NULL, "[a-z]*", 1},
      {"\xc3\xa9t\xc3\xa9", "...", 1},  // characters, not bytes
      {"x", NULL, 1},
      {"x", "", 1},
  };
  for (auto &c : cases)
    EXPECT_EQ(kx_value_matches_pattern(c.value, c.pattern), c.match)
        << (c.value ? c.value : "(null)") << " ~ " << (c.pattern ? c.pattern : "(null)");
}

// ---------------------------------------------------------------------------
// E-mail

TEST(FormValue, EmailAddresses) {
  struct {
    const char *value;
    // An address needs one @ with text before it, and a domain whose dot is neither first nor
    // last. Surrounding blanks are ignored. With multiple set, the commas separate addresses that
    // must each be valid, so a leading or trailing comma fails through its empty entry, yet a
    // wholly empty value is valid.
    int multiple, valid;
  } cases[] = {
      {"a@b.c", 0, 1},
      {"  a@b.c  ", 0, 1},
      {"a@bc", 0, 0},
      {"@b.c", 0, 0},
      {"a@.c", 0, 0},
      {"a@b.", 0, 0},
      {"a b@c.d", 0, 0},
      {"a@b@c.d", 0, 0},
      {"a@b.c,d@e.f", 0, 0},
      {"a@b.c,d@e.f", 1, 1},
      {"a@b.c , d@e.f", 1, 1},
      {"a@b.c,", 1, 0},
      {",a@b.c", 1, 0},
      {"a@b.c,bad", 1, 0},
      {"", 0, 1},
      {"", 1, 1},
  };
  for (auto &c : cases) {
    Input in("email");
    // The presence of the attribute is what counts, so an empty value turns it on.
    if (c.multiple) kx_element_set_attr(in.el, "multiple", "");
    EXPECT_EQ(kx_input_email_value_valid(in.el, c.value), c.valid)
        << "'" << c.value << "' multiple=" << c.multiple;
  }
  EXPECT_EQ(kx_input_email_value_valid(NULL, "a@b.c"), 1);
  EXPECT_EQ(kx_input_email_value_valid(NULL, NULL), 1);
  EXPECT_EQ(kx_email_token_valid("a@b.cXX", 5), 1);  // only `length` bytes count
  // Four bytes leave "a@b.", whose domain ends in a dot.
  EXPECT_EQ(kx_email_token_valid("a@b.cXX", 4), 0);
  // A NULL token is invalid, while a NULL value for the whole control above counts as empty and
  // therefore valid.
  EXPECT_EQ(kx_email_token_valid(NULL, 3), 0);
}

}  // namespace
