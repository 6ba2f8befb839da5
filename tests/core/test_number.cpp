// The shared number reader: both grammars, every option, the length limit,
// refused forms (hex, inf, nan, overflow) and a decimal-comma locale.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "core/kx_core.h"
#include "tests/support/comma_locale.h"

namespace {

const kx_number_syntax CSS = KX_NUMBER_CSS;
const kx_number_syntax DEC = KX_NUMBER_DECIMAL;
const kx_number_syntax NOEXP = KX_NUMBER_DECIMAL | KX_NUMBER_NO_EXPONENT;
const kx_number_syntax LEAD = KX_NUMBER_LEADING_SPACE;
const kx_number_syntax WHOLE = KX_NUMBER_WHOLE;
const kx_number_syntax WS = KX_NUMBER_WHOLE | KX_NUMBER_TRAILING_SPACE;
const kx_number_syntax BLANK = KX_NUMBER_WHOLE | KX_NUMBER_TRAILING_BLANK;

struct number_case {
  const char *text;
  kx_number_syntax syntax;
  int ok;
  double value;   // when ok
  int consumed;   // bytes read, when ok
};

void check(const number_case &c, size_t len) {
  double v = -777;
  const char *end = NULL;
  int ok = kx_read_number(c.text, len, c.syntax, &v, &end);
  EXPECT_EQ(ok, c.ok) << '"' << c.text << "\" syntax " << c.syntax;
  if (ok && c.ok) {
    EXPECT_EQ(v, c.value) << c.text;
    EXPECT_EQ(end - c.text, c.consumed) << c.text;
    EXPECT_TRUE(isfinite(v)) << c.text;
  } else {
    EXPECT_EQ(v, -777) << "a failed read leaves the number alone: " << c.text;
    EXPECT_EQ(end, nullptr) << c.text;
  }
}

const number_case kCases[] = {
    // Both grammars: signs, fractions, exponents only with digits after them.
    {"12", CSS, 1, 12, 2},
    {"+1.5", CSS, 1, 1.5, 4},
    {"-.5", CSS, 1, -0.5, 3},
    {".5em", DEC, 1, 0.5, 2},
    {"1e3", CSS, 1, 1000, 3},
    {"1E+2x", DEC, 1, 100, 4},
    {"2.5e-1", CSS, 1, 0.25, 6},
    {"1em", CSS, 1, 1, 1},
    {"1e", DEC, 1, 1, 1},
    {"1e+", CSS, 1, 1, 1},
    {"1e-x", DEC, 1, 1, 1},
    {"007", DEC, 1, 7, 3},
    {"1.5.3", DEC, 1, 1.5, 3},
    {"1e-400", CSS, 1, 0, 6},  // too small to tell from 0
    // The grammars differ on a point without digits after it.
    {"1.", CSS, 1, 1, 1},
    {"1.", DEC, 1, 1, 2},
    {"1.e2", CSS, 1, 1, 1},
    {"1.e2", DEC, 1, 100, 4},
    {".", DEC, 0, 0, 0},
    {"+.", CSS, 0, 0, 0},
    // No number at all.
    {"", CSS, 0, 0, 0},
    {"+", DEC, 0, 0, 0},
    {"-", CSS, 0, 0, 0},
    {"e5", DEC, 0, 0, 0},
    {"abc", CSS, 0, 0, 0},
    {"+-1", DEC, 0, 0, 0},
    {"- 1", DEC, 0, 0, 0},
    {"1,5", CSS, 1, 1, 1},  // a comma is never a decimal separator
    // Hexadecimal, inf and nan are never numbers; "0x10" is 0 then "x10".
    {"0x10", DEC, 1, 0, 1},
    {"0X1p3", CSS, 1, 0, 1},
    {"0x10", DEC | WHOLE, 0, 0, 0},
    {"inf", DEC, 0, 0, 0},
    {"-infinity", CSS, 0, 0, 0},
    {"nan", DEC, 0, 0, 0},
    {"NAN(1)", CSS, 0, 0, 0},
    // Too large for a double.
    {"1e309", CSS, 0, 0, 0},
    {"-1e999", DEC, 0, 0, 0},
    // Exponent off: the "e" is left.
    {"1e3", NOEXP, 1, 1, 1},
    {"2.5E2px", NOEXP, 1, 2.5, 3},
    // Leading whitespace only when asked for, and never a vertical tab.
    {" 1", DEC, 0, 0, 0},
    {" \t\n\f\r1", DEC | LEAD, 1, 1, 6},
    {"\v1", DEC | LEAD, 0, 0, 0},
    {"   ", DEC | LEAD, 0, 0, 0},
    {" - 1", DEC | LEAD, 0, 0, 0},
    // Whole text: the end comes back as the end of the text.
    {"12", DEC | WHOLE, 1, 12, 2},
    {"12px", CSS | WHOLE, 0, 0, 0},
    {"12 ", DEC | WHOLE, 0, 0, 0},
    {"1e", DEC | WHOLE, 0, 0, 0},
    {"1.", CSS | WHOLE, 0, 0, 0},
    {"1.", DEC | WHOLE, 1, 1, 2},
    {"12 \t", DEC | BLANK, 1, 12, 4},
    {"12\n", DEC | BLANK, 0, 0, 0},
    {"12 \n\f\r\t", DEC | WS, 1, 12, 7},
    {"12 x", DEC | WS, 0, 0, 0},
    {" 3.5 ", DEC | LEAD | WS, 1, 3.5, 5},
    {"", DEC | LEAD | WS, 0, 0, 0},
};

TEST(NumberReader, TableOfSyntaxes) {
  for (const number_case &c : kCases) check(c, strlen(c.text));
}

TEST(NumberReader, NeverReadsPastTheLength) {
  // Cut inside the number: only the bytes inside the length count.
  struct cut_case {
    number_case c;
    size_t len;
  };
  const cut_case cuts[] = {
      {{"12345", DEC, 1, 12, 2}, 2},   {{"1.25", CSS, 1, 1, 1}, 2}, {{"1.25", DEC, 1, 1, 2}, 2},
      {{"1e25", CSS, 1, 1, 1}, 2},     {{"1e25", DEC, 1, 100, 3}, 3}, {{"-5", CSS, 0, 0, 0}, 1},
      {{"7 x", DEC | WS, 1, 7, 2}, 2}, {{"  9", DEC | LEAD, 0, 0, 0}, 2},
  };
  for (const cut_case &c : cuts) check(c.c, c.len);

  // A buffer without a NUL: the byte after it is never looked at (the
  // sanitizer reports a read past the allocation).
  char *digits = (char *)g_malloc(3);
  memcpy(digits, "125", 3);
  double v = 0;
  const char *end = NULL;
  EXPECT_EQ(kx_read_number(digits, 3, DEC | WHOLE, &v, &end), 1);
  EXPECT_EQ(v, 125);
  EXPECT_EQ(end, digits + 3);
  memcpy(digits, "1e5", 3);
  EXPECT_EQ(kx_read_number(digits, 3, CSS, &v, &end), 1);
  EXPECT_EQ(v, 100000);
  g_free(digits);

  EXPECT_EQ(kx_read_number("5", 0, DEC, &v, NULL), 0);
  EXPECT_EQ(kx_read_number(NULL, 3, DEC, &v, NULL), 0);
  EXPECT_EQ(kx_read_number("5", 1, DEC, NULL, NULL), 0);
}

TEST(NumberReader, LongAndHostileTexts) {
  // A thousand digits overflow; a long zero fraction does not.
  std::string big(1000, '9');
  double v = -1;
  EXPECT_EQ(kx_read_number(big.c_str(), big.size(), DEC, &v, NULL), 0);
  std::string small = "0." + std::string(5000, '0') + "1";
  EXPECT_EQ(kx_read_number(small.c_str(), small.size(), CSS | WHOLE, &v, NULL), 1);
  EXPECT_EQ(v, 0);
  std::string exact = std::string(300, '0') + "42.5" + std::string(300, '0');
  EXPECT_EQ(kx_read_number(exact.c_str(), exact.size(), DEC | WHOLE, &v, NULL), 1);
  EXPECT_EQ(v, 42.5);
  // NUL bytes inside the length end the number like any other byte.
  const char nul[] = {'4', '\0', '5'};
  const char *end = NULL;
  EXPECT_EQ(kx_read_number(nul, sizeof nul, DEC, &v, &end), 1);
  EXPECT_EQ(v, 4);
  EXPECT_EQ(end, nul + 1);
  EXPECT_EQ(kx_read_number(nul, sizeof nul, DEC | WHOLE, &v, NULL), 0);
}

TEST(NumberReader, DecimalCommaLocaleChangesNothing) {
  kx_comma_locale comma;
  KX_NEED_COMMA_LOCALE(comma);
  ASSERT_EQ(strtod("1.5", NULL), 1.0) << "the locale should read 1.5 as 1";
  for (const number_case &c : kCases) check(c, strlen(c.text));
  double v = 0;
  const char *end = NULL;
  EXPECT_EQ(kx_read_number("1,5", 3, DEC, &v, &end), 1);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(kx_read_number("1,5", 3, DEC | WHOLE, &v, NULL), 0);
  comma.end();
}

}  // namespace
