// List ordinals shared by counters and list markers, and the content string
// reader.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "style/kx_style.h"

namespace {

// Turns list numbers into label text in a caller's buffer, and decodes quoted CSS strings into a
// GString, checking both. Range and style cases go through fmt, which fills the buffer with 'Z'
// first so that a missing terminator or wrong returned length shows up against strlen. The
// short-buffer test calls the formatter directly, since there the returned length and the stored
// text differ on purpose.
std::string fmt(int64_t value, const char *style) {
  char buf[KX_LIST_ORDINAL_SIZE];
  memset(buf, 'Z', sizeof buf);
  size_t n = kx_list_format_ordinal(buf, sizeof buf, value, style);
  EXPECT_EQ(n, strlen(buf)) << value << " " << (style ? style : "NULL");
  return buf;
}

// Alphabetic labels have no zero digit: 27 is 26 + 1, so "AA", and 703 is 676 + 26 + 1, so "aaa".
// Greek counts 24 letters, which makes 25 two alphas. Numbers a style cannot express fall back to
// decimal.
TEST(ListOrdinal, EveryStyleAndRange) {
  struct {
    int64_t value;
    const char *style;
    const char *expected;
  } cases[] = {
      {1, nullptr, "1"},
      {-7, "decimal", "-7"},
      {0, "decimal", "0"},
      {5, "unknown-style", "5"},
      {5, "none", "5"},
      {7, "decimal-leading-zero", "07"},
      {0, "decimal-leading-zero", "00"},
      {123, "decimal-leading-zero", "123"},
      {-3, "decimal-leading-zero", "-3"},
      {1, "lower-roman", "i"},
      {14, "upper-roman", "XIV"},
      {14, "UPPER-ROMAN", "XIV"},  // keywords compare case-insensitively
      {1994, "lower-roman", "mcmxciv"},
      {3999, "upper-roman", "MMMCMXCIX"},
      {4000, "upper-roman", "4000"},
      {0, "lower-roman", "0"},
      {-4, "upper-roman", "-4"},
      {1, "lower-alpha", "a"},
      {26, "lower-latin", "z"},
      {27, "upper-alpha", "AA"},
      {28, "Upper-Latin", "AB"},
      {702, "lower-alpha", "zz"},
      {703, "lower-alpha", "aaa"},
      {0, "upper-alpha", "0"},  // below the alphabetic range: decimal
      {-2, "lower-alpha", "-2"},
      {G_MAXINT64, "lower-alpha", "crpxnlskvljfhg"},
      {1, "lower-greek", "\u03b1"},
      {17, "lower-greek", "\u03c1"},
      {18, "lower-greek", "\u03c3"},  // no final sigma
      {24, "lower-greek", "\u03c9"},
      {25, "lower-greek", "\u03b1\u03b1"},
      {0, "lower-greek", "0"},
      {G_MININT64, "lower-roman", "-9223372036854775808"},
      {G_MAXINT64, "decimal", "9223372036854775807"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(fmt(c.value, c.style), c.expected) << c.value << " " << (c.style ? c.style : "NULL");
  // The longest labels still fit the advertised size.
  EXPECT_LT(fmt(G_MAXINT64, "lower-greek").size(), (size_t)KX_LIST_ORDINAL_SIZE);
  // 3888 is the longest Roman label up to 3999: 3 + 4 + 4 + 4 letters.
  EXPECT_EQ(fmt(3888, "upper-roman"), "MMMDCCCLXXXVIII");
}

TEST(ListOrdinal, ShortBufferGetsNothingPartial) {
  char buf[8];
  memset(buf, 'Z', sizeof buf);
  // The result is the length the full label needs, as with snprintf, but the text is dropped
  // instead of cut.
  EXPECT_EQ(kx_list_format_ordinal(buf, 4, 3888, "upper-roman"), 15u);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(buf[1], 'Z');  // nothing written beyond the terminator
  EXPECT_EQ(kx_list_format_ordinal(buf, 3, 123, nullptr), 3u);  // no room for the NUL
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(kx_list_format_ordinal(buf, 4, 123, nullptr), 3u);
  EXPECT_STREQ(buf, "123");
  buf[0] = 'Z';
  // With size 0 there is no room even for a terminator, so the buffer stays untouched.
  EXPECT_EQ(kx_list_format_ordinal(buf, 0, 5, nullptr), 1u);
  EXPECT_EQ(buf[0], 'Z');
  // A null buffer still gets a length, counted in bytes: two alphas of two UTF-8 bytes each.
  EXPECT_EQ(kx_list_format_ordinal(nullptr, 16, 25, "lower-greek"), 4u);
}

TEST(ContentString, EscapesQuotesAndEnds) {
  struct {
    const char *text;
    const char *expected;
    size_t rest;  // bytes of text left after the string
  } cases[] = {
      {"\"ab\" x", "ab", 2},
      {"'a\\'b'", "a'b", 0},
      {"\"\\201C x\"", "\u201cx", 0},  // one space after an escape is consumed
      {"\"\\41  B\"", "A B", 0},
      {"\"\\0\"", "", 0},
      {"\"\\110000\"", "\ufffd", 0},
      {"\"\\D800\"", "\ufffd", 0},
      {"\"unterminated", "unterminated", 0},
      {"\"ends in backslash\\", "ends in backslash", 0},
      {"'mixed \" quote' z", "mixed \" quote", 2},
  };
  for (const auto &c : cases) {
    const char *p = c.text;
    GString *out = g_string_new(NULL);
    // The reader moves p past the closing quote, or to the end when there is none; the rest column
    // checks that.
    kx_css_read_string(&p, p + strlen(p), KX_CSS_STRING_CONTENT, out);
    EXPECT_EQ(std::string(out->str), c.expected) << c.text;
    EXPECT_EQ(strlen(p), c.rest) << c.text;
    g_string_free(out, TRUE);
  }
  const char *empty = "";
  GString *out = g_string_new(NULL);
  // An empty range and a null cursor both append nothing.
  kx_css_read_string(&empty, empty, KX_CSS_STRING_CONTENT, out);
  kx_css_read_string(nullptr, empty, KX_CSS_STRING_CONTENT, out);
  EXPECT_EQ(out->len, 0u);
  g_string_free(out, TRUE);
}

}  // namespace
