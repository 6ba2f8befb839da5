// CSS text scanner: stop-byte scanning, whitespace and comments, identifiers
// with escapes, block ends and unknown at-rules.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "style/kx_style.h"

namespace {

struct ScanCase {
  const char *text;
  const char *stops;
  long expect_pos;  // -1: end of text
  char expect_found;
};

TEST(CssScanUntil, StopsOnlyAtDepthZeroOutsideStringsAndComments) {
  const ScanCase cases[] = {
      {"a;b", "{;}", 1, ';'},
      {"a(b;c);d", "{;}", 6, ';'},
      {"a[b;c];d", "{;}", 6, ';'},
      {"a'b;c';d", "{;}", 6, ';'},
      {"a\"b;c\";d", "{;}", 6, ';'},
      {"a/*;*/;d", "{;}", 6, ';'},
      {"a\\;b;c", "{;}", 4, ';'},          // an escaped ";" is no stop
      {"x{y;z}", "{;}", 1, '{'},
      {"x{y;z}w}", "}", 7, '}'},           // passes over the inner block
      {"a'b\n;c", "{;}", 4, ';'},          // a line feed ends the string
      {"a'b\\';c';d", "{;}", 8, ';'},      // escaped quote inside a string
      {"a)b;c", "{;}", 3, ';'},            // ")" never goes below zero
      {"abc", "{;}", -1, 0},
      {"a/*;", "{;}", -1, 0},              // unclosed comment runs to the end
      {"a/*/;*/;", "{;}", 7, ';'},         // "/*/" does not close a comment
      {"a/**/;", "{;}", 5, ';'},           // an empty comment closes
      {"a\\", ";", -1, 0},                 // lone backslash at the end
      {"(;", ";", -1, 0},
      // Stops that also open or close a group count only at depth zero.
      {"f(a)b)", ")", 5, ')'},
      {"[x]y]", "]", 4, ']'},
      {"a\"b c\" d", " \t", 6, ' '},  // a blank inside the string is no stop
      {"\xc3\xa9 x", " ", 2, ' '},       // bytes above 0x7f pass
      {"a/b*c;", ";", 5, ';'},         // a slash without a star opens nothing
  };
  for (const ScanCase &c : cases) {
    const char *end = c.text + strlen(c.text);
    char found = 'x';
    const char *p = css_scan_until(c.text, end, c.stops, &found);
    long pos = p == end ? -1 : (long)(p - c.text);
    EXPECT_EQ(pos, c.expect_pos) << c.text;
    EXPECT_EQ(found, c.expect_found) << c.text;
  }
}

TEST(CssScanUntil, HonoursRangeEndAndNullOut) {
  const char *text = "abc;def";
  EXPECT_EQ(css_scan_until(text, text + 3, ";", NULL), text + 3);
  EXPECT_EQ(css_scan_until(text, text + 7, ";", NULL), text + 3);
  // A NUL byte inside the range is an ordinary byte, never a stop.
  const char with_nul[] = {'a', '\0', 'b', ';'};
  char found = 0;
  EXPECT_EQ(css_scan_until(with_nul, with_nul + 4, ";", &found), with_nul + 3);
  EXPECT_EQ(found, ';');
}

TEST(CssScanUntil, DeepNestingIsLinearAndSafe) {
  std::string deep(100000, '(');
  deep += ";";
  deep += std::string(100000, ')');
  deep += ";";
  const char *end = deep.data() + deep.size();
  char found = 0;
  const char *p = css_scan_until(deep.data(), end, ";", &found);
  EXPECT_EQ(p, end - 1);
  EXPECT_EQ(found, ';');
}

TEST(CssSkipWsComments, AlternatesWhitespaceAndComments) {
  const struct {
    const char *text;
    long expect;
  } cases[] = {
      {"  a", 2},
      {" /* x */ \t/**/b", 14},
      {"/* unclosed", -1},
      {"/*/ still comment */c", 20},
      {"\f\r\n x", 4},
      {"", -1},
      {"/x", 0},
  };
  for (const auto &c : cases) {
    const char *end = c.text + strlen(c.text);
    const char *p = css_skip_ws_comments(c.text, end);
    EXPECT_EQ(p == end ? -1 : (long)(p - c.text), c.expect) << c.text;
  }
}

TEST(CssTrimDupRange, TrimsTheFiveWhitespaceBytes) {
  const char *text = " \t\n\f\rab c \r\n";
  char *s = css_trim_dup_range(text, text + strlen(text));
  EXPECT_STREQ(s, "ab c");
  g_free(s);
  s = css_trim_dup_range(text, text + 3);
  EXPECT_STREQ(s, "");
  g_free(s);
}

TEST(ReadCssIdent, ReadsIdentifiersAndEscapes) {
  const struct {
    const char *text;
    const char *ident;
    long consumed;
  } cases[] = {
      {"color: red", "color", 5},
      {"--main-Color_2 x", "--main-Color_2", 14},
      {"9lives", "9lives", 6},              // no check of the first byte
      {"caf\xc3\xa9!", "caf\xc3\xa9", 5},   // bytes >= 0x80 belong to it
      {"\\41 b", "Ab", 5},                  // hex escape eats one space
      {"\\41  b", "A", 4},
      {"\\000041x", "Ax", 8},               // at most six digits
      {"\\0", "\xef\xbf\xbd", 2},           // 0 gives U+FFFD
      {"\\D800", "\xef\xbf\xbd", 5},        // a surrogate gives U+FFFD
      {"\\110000", "\xef\xbf\xbd", 7},      // above U+10FFFF
      {"\\1F600", "\xf0\x9f\x98\x80", 6},
      {"a\\", "a\xef\xbf\xbd", 2},          // backslash at the end
      {"a\\\nb", "a\xef\xbf\xbd", 2},       // backslash before a line feed
      {"a\\:b", "a:b", 4},
      {":x", "", 0},
  };
  for (const auto &c : cases) {
    const char *cursor = c.text;
    char *ident = read_css_ident(&cursor, c.text + strlen(c.text));
    EXPECT_STREQ(ident, c.ident) << c.text;
    EXPECT_EQ(cursor - c.text, c.consumed) << c.text;
    g_free(ident);
  }
}

TEST(CssSkipToBlockEnd, CountsBracesOnly) {
  const struct {
    const char *text;
    long expect;
  } cases[] = {
      {"{a}b", 3},
      {"{a{b}c}d", 7},
      {"{a'}'}x", 6},
      {"{a/*}*/}x", 8},
      {"{a\\}}x", 5},
      {"{(}x", 3},  // parentheses do not count
      {"{a{b}", -1},
  };
  for (const auto &c : cases) {
    const char *end = c.text + strlen(c.text);
    const char *p = css_skip_to_block_end(c.text, end);
    EXPECT_EQ(p == end ? -1 : (long)(p - c.text), c.expect) << c.text;
  }
}

TEST(SkipAtRule, MovesOverBlockOrStatement) {
  const struct {
    const char *text;
    long expect;
  } cases[] = {
      {"@foo bar; x", 9},
      {"@foo { a { b } } x", 16},
      {"@foo bar } x", 9},  // leaves the enclosing block's "}" in place
      {"@foo (;) ; x", 10},
      {"@foo bar", -1},
  };
  for (const auto &c : cases) {
    const char *end = c.text + strlen(c.text);
    const char *cursor = c.text;
    skip_at_rule(&cursor, end);
    EXPECT_EQ(cursor == end ? -1 : (long)(cursor - c.text), c.expect) << c.text;
  }
}

TEST(Settings, ViewportAndContainer) {
  kx_style_env env;
  kx_style_env_init(&env);
  EXPECT_EQ(env.viewport_w, 1000);
  EXPECT_EQ(env.viewport_h, 800);
  kx_style_env_set_viewport(&env, 0, 600);
  EXPECT_EQ(env.viewport_w, 1000);
  EXPECT_EQ(env.viewport_h, 600);
  kx_style_env_set_viewport(&env, 1200, -1);
  EXPECT_EQ(env.viewport_w, 1200);
  EXPECT_EQ(env.viewport_h, 600);

  // The readers see the record they are given, the defaults for NULL, and
  // the container size is written only into a record.
  EXPECT_EQ(kx_css_viewport_w(NULL), 1000);
  kx_css_set_container_dims(NULL, 300, 200);
  EXPECT_EQ(kx_css_container_w(NULL), 0);
  EXPECT_EQ(kx_css_viewport_w(&env), 1200);
  EXPECT_EQ(kx_css_viewport_h(&env), 600);
  EXPECT_EQ(kx_css_container_w(&env), 0);
  kx_css_set_container_dims(&env, 300, 200);
  EXPECT_EQ(kx_css_container_w(&env), 300);
  EXPECT_EQ(kx_css_container_h(&env), 200);
  EXPECT_EQ(env.container_w, 300);
  EXPECT_EQ(kx_css_container_w(NULL), 0);
  kx_style_env_clear(&env);
}

TEST(Settings, TargetFocusScope) {
  kx_style_env env;
  kx_style_env_init(&env);
  char fragment[] = "section-2";
  kx_style_env_set_target_fragment(&env, fragment);
  fragment[0] = 'X';  // the record keeps its own copy
  EXPECT_STREQ(env.target_fragment, "section-2");
  kx_style_env copy;
  kx_style_env_init(&copy);
  kx_style_env_copy(&copy, &env);
  kx_style_env_set_target_fragment(&env, "");
  EXPECT_EQ(env.target_fragment, nullptr);
  EXPECT_STREQ(copy.target_fragment, "section-2");
  kx_style_env_set_target_fragment(&env, "a");
  kx_style_env_set_target_fragment(&env, NULL);
  EXPECT_EQ(env.target_fragment, nullptr);

  kx_node a{}, b{};
  env.focus = &b;
  EXPECT_EQ(kx_css_focus_node(&env), &b);
  EXPECT_EQ(kx_css_target_fragment(&env), nullptr);
  EXPECT_STREQ(kx_css_target_fragment(&copy), "section-2");
  EXPECT_EQ(kx_css_focus_node(&copy), nullptr);

  EXPECT_EQ(kx_css_set_match_scope(&env, &a), nullptr);
  EXPECT_EQ(kx_css_match_scope(&env), &a);
  EXPECT_EQ(kx_css_match_scope(&copy), nullptr);
  EXPECT_EQ(kx_css_set_match_scope(&env, NULL), &a);
  EXPECT_EQ(kx_css_set_match_scope(NULL, &a), nullptr);  // no record: nothing kept
  EXPECT_EQ(kx_css_match_scope(NULL), nullptr);
  kx_style_env_clear(&copy);
  kx_style_env_clear(&env);
}

TEST(Settings, DefinedElements) {
  kx_style_env env;
  kx_style_env_init(&env);
  EXPECT_EQ(kx_style_env_is_defined_element(&env, "my-widget"), 0);
  kx_style_env_define_element(&env, "My-Widget");
  kx_style_env_define_element(&env, "my-widget");
  kx_style_env_define_element(&env, "");
  kx_style_env_define_element(&env, NULL);
  EXPECT_EQ(kx_style_env_is_defined_element(&env, "my-widget"), 1);
  EXPECT_EQ(kx_style_env_is_defined_element(&env, "MY-WIDGET"), 1);
  EXPECT_EQ(kx_style_env_is_defined_element(&env, "other-el"), 0);
  EXPECT_EQ(kx_style_env_is_defined_element(NULL, "my-widget"), 0);
  EXPECT_EQ(kx_css_is_defined_element(NULL, "my-widget"), 0);  // the defaults
  EXPECT_EQ(kx_css_is_defined_element(&env, "my-widget"), 1);
  kx_style_env_clear_defined_elements(&env);
  EXPECT_EQ(kx_style_env_is_defined_element(&env, "my-widget"), 0);
  kx_style_env_clear_defined_elements(&env);  // clearing twice is harmless
  kx_style_env_clear(&env);
  kx_style_env_clear(NULL);
}

int fake_font_available(const char *family) { return strcmp(family, "DejaVu Sans") == 0; }

TEST(Settings, FontAvailableCallback) {
  EXPECT_EQ(kx_css_font_available_cb(), nullptr);
  kx_css_set_font_available_cb(fake_font_available);
  ASSERT_NE(kx_css_font_available_cb(), nullptr);
  EXPECT_EQ(kx_css_font_available_cb()("DejaVu Sans"), 1);
  kx_css_set_font_available_cb(NULL);
  EXPECT_EQ(kx_css_font_available_cb(), nullptr);
}

}  // namespace
