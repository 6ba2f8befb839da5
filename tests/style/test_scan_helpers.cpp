// CSS scanning helpers: whitespace, comments, strings, escapes, matching
// block closers and top-level splitting, including unclosed constructs at the
// end of the input and hostile nesting depth.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "style/kx_style.h"

namespace {

// Offset of a result pointer in text, -1 for NULL.
long offset(const char *text, const char *p) { return p ? (long)(p - text) : -1; }

TEST(CssScanHelpers, WhitespaceIsCssWhitespaceOnly) {
  const char ws[] = {' ', '\t', '\n', '\r', '\f'};
  for (char c : ws)
    EXPECT_EQ(css_is_ws(c), 1) << (int)c;
  const char other[] = {'\v', 'a', '\0', '/', (char)0xA0};
  for (char c : other)
    EXPECT_EQ(css_is_ws(c), 0) << (int)c;

  const char *text = " \t\n\r\f\vx \f";
  const char *end = text + strlen(text);
  EXPECT_EQ(offset(text, css_skip_ws(text, end)), 5);  // stops at VT
  EXPECT_EQ(offset(text, css_trim_end(text, end)), 7);
  const char *s = text, *e = end;
  css_trim_range(&s, &e);
  EXPECT_EQ(std::string(s, e - s), "\vx");
}

struct OpaqueCase {
  const char *text;
  long expect;  // offset after the construct; -1 means end of text
};

TEST(CssScanHelpers, SkipsStringsCommentsAndEscapes) {
  const OpaqueCase cases[] = {
      {"'ab'c", 4},
      {"\"a'b\"c", 5},
      {"'a\\'b'c", 6},      // an escaped quote stays inside
      {"'a\nb'", 2},        // a line break ends a string early (LF)
      {"'a\fb'", 2},        // (FF)
      {"'a\rb'", 2},        // (CR)
      {"'a\\\nb'c", 6},     // an escaped line break stays inside
      {"'abc", -1},         // unclosed string runs to the end
      {"'a\\", -1},         // lone backslash at the end of a string
      {"/* x */y", 7},
      {"/**/y", 4},
      {"/*/ */y", 6},       // "/*/" does not close
      {"/* 'x */y", 8},     // quotes mean nothing inside a comment
      {"/* x", -1},         // unclosed comment
      {"/*", -1},
      {"\\;x", 2},
      {"\\", -1},           // lone backslash at the end
      {"x", 0},             // nothing opaque: p itself
      {"/x", 0},
  };
  for (const OpaqueCase &c : cases) {
    const char *end = c.text + strlen(c.text);
    long want = c.expect < 0 ? (long)strlen(c.text) : c.expect;
    EXPECT_EQ(offset(c.text, css_skip_opaque(c.text, end)), want) << c.text;
  }
  EXPECT_EQ(css_at_comment("/*", NULL), 0);
  const char *text = "/";
  EXPECT_EQ(css_at_comment(text, text + 1), 0);  // half an opener at the end
}

struct EscapeCase {
  const char *text;
  int ok;
  const char *expect;  // decoded UTF-8
  long after;          // cursor offset afterwards
};

TEST(CssScanHelpers, DecodesEscapes) {
  const EscapeCase cases[] = {
      {"\\41 x", 1, "A", 4},              // one blank after hex digits belongs to it
      {"\\41  x", 1, "A", 4},
      {"\\41\tx", 1, "A", 4},
      {"\\41\r\nx", 1, "A", 4},          // only one whitespace byte
      {"\\0000411", 1, "A", 7},           // at most six digits
      {"\\e9", 1, "\xC3\xA9", 3},
      {"\\0", 1, "\xEF\xBF\xBD", 2},       // NUL becomes U+FFFD
      {"\\D800", 1, "\xEF\xBF\xBD", 5},    // so do surrogates
      {"\\110000", 1, "\xEF\xBF\xBD", 7},  // and values past U+10FFFF
      {"\\;b", 1, ";", 2},
      {"\\g", 1, "g", 2},
      {"\\\n", 0, "", 0},                 // an escaped line break is no escape
      {"\\\f", 0, "", 0},
      {"\\", 0, "", 0},                    // nor a backslash at the end
      {"x", 0, "", 0},
  };
  for (const EscapeCase &c : cases) {
    const char *p = c.text;
    GString *out = g_string_new(NULL);
    EXPECT_EQ(css_append_escape(&p, c.text + strlen(c.text), out), c.ok) << c.text;
    EXPECT_STREQ(out->str, c.expect) << c.text;
    EXPECT_EQ(offset(c.text, p), c.after) << c.text;
    g_string_free(out, TRUE);
  }

  // Strings decode the same escapes and continue over escaped line breaks.
  const char *text = "'a\\41 b\\\r\nc\\'d' tail";
  const char *cursor = text;
  char *decoded = read_css_string(&cursor, text + strlen(text));
  EXPECT_STREQ(decoded, "aAbc'd");
  EXPECT_STREQ(cursor, " tail");
  g_free(decoded);
}

struct BlockCase {
  const char *text;
  long expect;  // offset of the matching closer, -1 when it does not close
};

TEST(CssScanHelpers, FindsMatchingCloserPastStringsAndComments) {
  const BlockCase cases[] = {
      {"(a)", 2},
      {"(a(b)c)d", 6},
      {"(a')'b)", 6},           // ")" inside a string
      {"(a/*)*/b)", 8},         // ")" inside a comment
      {"(a\\)b)", 5},           // escaped ")"
      {"(a[)]b)", 3},           // only the opener's kind is counted
      {"[a(]b]", 3},
      {"{a{b}'}'c}", 9},
      {"(a\"b\n)", 5},          // a line break ended the string
      {"((a)", -1},             // unclosed block
      {"(a'))", -1},            // unclosed string swallows the closers
      {"(a/*)", -1},            // unclosed comment
      {"(a\\", -1},
      {"x(a)", -1},             // not at an opener
  };
  for (const BlockCase &c : cases) {
    const char *end = c.text + strlen(c.text);
    EXPECT_EQ(offset(c.text, css_block_close(c.text, end)), c.expect) << c.text;
  }
}

TEST(CssScanHelpers, DeepNestingNeedsNoRecursion) {
  const size_t depth = 100000;
  std::string text = std::string(depth, '(') + "'x)'" + std::string(depth, ')') + ";rest";
  const char *t = text.c_str();
  const char *end = t + text.size();
  EXPECT_EQ(offset(t, css_block_close(t, end)), (long)(2 * depth + 3));

  std::string unclosed = std::string(depth, '[') + "/*";
  EXPECT_EQ(css_block_close(unclosed.c_str(), unclosed.c_str() + unclosed.size()), nullptr);

  // Splitting passes over the whole nest as one part.
  std::string list = "a," + std::string(depth, '{') + ",," + std::string(depth, '}') + ",b";
  const char *cursor = list.c_str();
  const char *lend = cursor + list.size();
  const char *s, *e;
  std::vector<size_t> lengths;
  while (css_split_next(&cursor, lend, ",", &s, &e, NULL))
    lengths.push_back((size_t)(e - s));
  ASSERT_EQ(lengths.size(), 3u);
  EXPECT_EQ(lengths[1], 2 * depth + 2);
}

struct SplitCase {
  const char *text;
  const char *seps;
  const char *expect;  // parts joined by "|", each followed by its separator in <>
};

std::string split_all(const char *text, const char *seps) {
  const char *cursor = text;
  const char *end = text + strlen(text);
  const char *s, *e;
  char sep = 0;
  std::string out;
  int guard = 0;
  while (css_split_next(&cursor, end, seps, &s, &e, &sep) && guard++ < 100) {
    if (!out.empty())
      out += "|";
    out += std::string(s, e - s);
    if (sep)
      out += std::string("<") + sep + ">";
  }
  return out;
}

TEST(CssScanHelpers, SplitsAtTopLevelOnly) {
  const SplitCase cases[] = {
      {"a, b ,c", ",", "a<,>|b<,>|c"},
      {"f(a, g(b, c)), d", ",", "f(a, g(b, c))<,>|d"},
      {"'a,b', \"c,d\"", ",", "'a,b'<,>|\"c,d\""},
      {"a /* , */, b", ",", "a /* , */<,>|b"},
      {"a\\,b,c", ",", "a\\,b<,>|c"},
      {"[a,b],{c,d}", ",", "[a,b]<,>|{c,d}"},
      {"a,,b", ",", "a<,>|<,>|b"},       // empty parts are kept
      {"a,", ",", "a<,>|"},
      {"", ",", ""},                     // one empty part
      {"  ", ",", ""},
      {"a;b;", ";", "a<;>|b<;>|"},
      {"f(a, 'b;c') ; d", ";", "f(a, 'b;c')<;>|d"},
      {"1px  solid\n red", " ", "1px< >|solid< >|red"},
      {"  calc(1px + 2px)\tred  ", " ", "calc(1px + 2px)< >|red"},
      {"", " ", ""},                     // blanks yield no empty parts
      {"a / b", " /", "a</>|b"},         // blanks around "/" belong to it
      {"a/b c", " /", "a</>|b< >|c"},
      {"12px/1.5 serif", " /", "12px</>|1.5< >|serif"},
      {"a, b c", ", ", "a<,>|b< >|c"},
      {"f(a b) 'c d'", " ", "f(a b)< >|'c d'"},
      {"(a, b", ",", "(a, b"},           // an unclosed block runs to the end
      {"'a, b", ",", "'a, b"},           // and so does an unclosed string
      {"a /* b, c", ",", "a /* b, c"},   // and an unclosed comment
  };
  for (const SplitCase &c : cases)
    EXPECT_EQ(split_all(c.text, c.seps), c.expect) << "[" << c.text << "] on [" << c.seps << "]";
}

TEST(CssScanHelpers, SplitOnNothingLeftIsDone) {
  const char *cursor = NULL;
  const char *s = NULL, *e = NULL;
  EXPECT_EQ(css_split_next(&cursor, NULL, ",", &s, &e, NULL), 0);
}

// Plain words: only whitespace separates them, whatever quotes, brackets
// or comments hold; the range end stops a word even without a NUL.
TEST(CssScanHelpers, SplitsPlainWords) {
  const struct {
    const char *text;
    int length;  // -1: the whole text
    const char *expect;
  } cases[] = {
      {"a b", -1, "a|b"},
      {" \t a\n\fb\r ", -1, "a|b"},
      {"f(a b) 'c d'", -1, "f(a|b)|'c|d'"},
      {"a/**/b /* c */", -1, "a/**/b|/*|c|*/"},
      {"a\vb", -1, "a\vb"},  // VT is not whitespace
      {"", -1, ""},
      {"   ", -1, ""},
      {"abc def", 2, "ab"},
      {"abc def", 5, "abc|d"},
  };
  for (const auto &c : cases) {
    const char *p = c.text;
    const char *end = c.text + (c.length < 0 ? strlen(c.text) : (size_t)c.length);
    const char *s = NULL, *e = NULL;
    std::string got;
    while (css_next_word(&p, end, &s, &e)) {
      ASSERT_LT(s, e);
      got += (got.empty() ? "" : "|") + std::string(s, e - s);
    }
    EXPECT_EQ(p, end) << c.text;
    EXPECT_EQ(got, c.expect) << "[" << c.text << "]";
  }
}

}  // namespace

namespace {

struct StringCase {
  const char *text;
  kx_css_string_mode mode;
  int ok;              // return value
  const char *expect;  // decoded text
  long after;          // cursor offset after reading
};

#define SHEET KX_CSS_STRING_SHEET
#define CONTENT KX_CSS_STRING_CONTENT

TEST(CssString, OneReaderBothModes) {
  static const StringCase cases[] = {
      {"\"ab\" x", SHEET, 1, "ab", 4},
      {"\"ab\" x", CONTENT, 1, "ab", 4},
      {"'mixed \" quote' z", CONTENT, 1, "mixed \" quote", 15},
      {"'a\\'b'", SHEET, 1, "a'b", 6},
      {"'a\\41 b'", SHEET, 1, "aAb", 8},
      {"'a\\41 b'", CONTENT, 1, "aAb", 8},
      {"'\\0000411'", SHEET, 1, "A1", 10},  // six hex digits at most
      {"'\\1F600x'", CONTENT, 1, "\xF0\x9F\x98\x80x", 9},
      // Escapes of 0, surrogates and values past Unicode.
      {"\"\\0\"", SHEET, 1, "\xEF\xBF\xBD", 4},
      {"\"\\0\"", CONTENT, 1, "", 4},
      {"\"\\D800\"", SHEET, 1, "\xEF\xBF\xBD", 7},
      {"\"\\D800\"", CONTENT, 1, "\xEF\xBF\xBD", 7},
      {"\"\\110000\"", CONTENT, 1, "\xEF\xBF\xBD", 9},
      // The whitespace after a hex escape.
      {"\"\\41\tB\"", SHEET, 1, "AB", 7},
      {"\"\\41\tB\"", CONTENT, 1, "A\tB", 7},
      {"\"\\41  B\"", CONTENT, 1, "A B", 8},
      // Line breaks, raw and escaped.
      {"'ab\nrest", SHEET, 1, "ab", 3},
      {"'ab\nrest", CONTENT, 1, "ab\nrest", 8},
      {"'a\\\r\nb'", SHEET, 1, "ab", 7},
      {"'a\\\r\nb'", CONTENT, 1, "a\r\nb", 7},
      // Unterminated strings and a final lone backslash.
      {"\"unterminated", CONTENT, 1, "unterminated", 13},
      {"\"end\\", SHEET, 1, "end\\", 5},
      {"\"end\\", CONTENT, 1, "end", 5},
      // No string at the cursor.
      {"x'a'", SHEET, 0, "", 0},
      {"", CONTENT, 0, "", 0},
  };
  for (const StringCase &c : cases) {
    const char *p = c.text;
    GString *out = g_string_new(NULL);
    EXPECT_EQ(kx_css_read_string(&p, c.text + strlen(c.text), c.mode, out), c.ok) << c.text;
    EXPECT_EQ(std::string(out->str), c.expect) << c.text << " mode " << c.mode;
    EXPECT_EQ(offset(c.text, p), c.after) << c.text << " mode " << c.mode;
    g_string_free(out, TRUE);
  }

  // Reading stops at `end`, NUL or not.
  const char *text = "'abc' tail";
  for (kx_css_string_mode mode : {SHEET, CONTENT}) {
    const char *p = text;
    GString *out = g_string_new(NULL);
    EXPECT_EQ(kx_css_read_string(&p, text + 3, mode, out), 1);
    EXPECT_STREQ(out->str, "ab");
    EXPECT_EQ(offset(text, p), 3);
    EXPECT_EQ(kx_css_read_string(nullptr, text, mode, out), 0);
    EXPECT_EQ(kx_css_read_string(&p, text + 10, mode, nullptr), 0);
    g_string_free(out, TRUE);
  }

  // read_css_string is the sheet mode with an owned result.
  text = "'a\\0' z";
  const char *p = text;
  char *s = read_css_string(&p, text + strlen(text));
  EXPECT_STREQ(s, "a\xEF\xBF\xBD");
  EXPECT_EQ(offset(text, p), 5);
  g_free(s);
}

#undef SHEET
#undef CONTENT

}  // namespace
