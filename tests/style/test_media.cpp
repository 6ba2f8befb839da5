// Media queries and the sizes attribute, against a 1000 x 800 viewport with
// the light scheme and no reduced motion unless a test says otherwise.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "style/kx_style.h"
#include "tests/support/style_env.h"

namespace {

// Evaluates media queries and sizes attributes and compares the results with tables of expected
// values. Each test starts from the same record, which SetUp fills with a viewport, colour scheme
// and motion preference. The table tests hand their rows to expect_queries, which passes NULL as
// the environment and still expects results for that viewport. Tests that change a preference or
// the viewport pass the record's env instead, so that the change reaches the call.
class Media : public ::testing::Test {
 protected:
  style_env_scope style_page;  // the page's style record, handed to the calls of the test

 protected:
  // GoogleTest builds a new fixture for each test and calls this before the body, so a test may
  // change the record without preparing it for the next one.
  void SetUp() override {
    style_page.viewport(1000, 800);
    style_page.env.color_scheme = 0;
    style_page.env.reduced_motion = 0;
  }
  void TearDown() override {
    style_page.env.color_scheme = 0;
    style_page.env.reduced_motion = 0;
    style_page.viewport(1000, 800);
  }
};

// The result is compared as an exact 0 or 1, not just as true or false.
struct QueryCase {
  const char *query;
  int matches;
};

// Uses EXPECT rather than ASSERT, so one wrong row does not hide the rows after it; the query text
// is printed to tell them apart.
static void expect_queries(const QueryCase *cases, size_t count) {
  for (size_t i = 0; i < count; i++)
    EXPECT_EQ(kx_css_media_query_matches(NULL, cases[i].query), cases[i].matches)
        << (cases[i].query ? cases[i].query : "(null)");
}

// The row count comes from sizeof, so the argument must be a real array in scope. A pointer would
// compile and give a wrong count.
#define EXPECT_QUERIES(table) expect_queries(table, sizeof(table) / sizeof(table[0]))

// A comma list matches as soon as one part does, so "print, screen" gives 1. NULL and "" match as
// whole queries, unlike an empty part inside a list.
TEST_F(Media, MediaTypesAndLists) {
  const QueryCase cases[] = {
      {NULL, 1},
      {"", 1},
      {"screen", 1},
      {"all", 1},
      {"SCREEN", 1},
      {"only screen", 1},
      {"not print", 1},
      {"screen, print", 1},
      {"print, screen", 1},
      {"print", 0},
      {"tv", 0},
      {"ONLY print", 0},
      {"Not print", 0},  // only "not " and "NOT " negate
      {"not screen", 0},
      {"NOT print", 1},
      {"print, ", 0},    // an empty part does not match
      {" , screen", 1},
      {"screen and print", 0},
      {"screen and all", 1},
  };
  EXPECT_QUERIES(cases);
}

// The em rows rest on 16px per em: 62.5em is 1000px and just matches as a minimum, while 63em is
// 1008px and does not. Percentages in width rows are taken from the viewport width, so calc(500px
// + 10%) is 600px and calc(500px + 60%) is 1100px.
TEST_F(Media, ColonSyntaxLengths) {
  const QueryCase cases[] = {
      {"screen and (min-width: 600px)", 1},
      {"(min-width: 1200px)", 0},
      {"(max-width: 1000px)", 1},
      {"(max-width: 999.9px)", 0},
      {"(min-width: 62.5em)", 1},
      {"(min-width: 63em)", 0},
      {"(min-width: 50%)", 1},
      {"(min-width: calc(500px + 10%))", 1},
      {"(min-width: calc(500px + 60%))", 0},
      {"(min-width)", 1},
      {"(max-width)", 0},
      {"(width)", 0},
      {"(width: 1000px)", 0},
      {"(min-height: 800px)", 1},
      {"(max-height: 799px)", 0},
      {"(max-height: 100%)", 1},
      {"(min-device-width: 1000px)", 1},
      {"(max-device-height: 800px)", 1},
      {"(MIN-WIDTH: 600PX)", 1},
      {"( min-width : 600px )", 1},
      {"(min-width: banana)", 0},
      {"(max-width: -5px)", 0},
      {"(min-width: 600px) and (max-width: 1200px)", 1},
      {"(min-width: 600px) and (max-width: 900px)", 0},
  };
  EXPECT_QUERIES(cases);
}

// A range with two comparisons needs both to hold: "400px < width < 1000px" fails because 1000 is
// not below 1000. For "=", 1000.4 rounds to 1000 and matches, but 1000.6 rounds to 1001.
TEST_F(Media, RangeSyntax) {
  const QueryCase cases[] = {
      {"(width >= 600px)", 1},
      {"(600px <= width <= 1000px)", 1},
      {"(1100px > width > 400px)", 1},
      {"(1000px = width)", 1},
      {"(width = 1000.4px)", 1},
      {"(width = 1000.6px)", 0},
      {"(400px < width < 1000px)", 0},
      {"(width == 1000px)", 0},
      {"(width <== 1000px)", 0},
      {"(-5px < width)", 0},
      {"(foo > 5px)", 0},
      {"(width > 50%)", 1},
      {"(height < 801px)", 1},
      {"(inline-size >= 1000px)", 1},
      {"(block-size > 800px)", 0},
      {"(aspect-ratio > 1/1)", 1},
      {"(aspect-ratio = 1.25)", 1},
      {"(aspect-ratio = 1.4)", 1},  // "=" compares numbers rounded to integers
      {"(resolution >= 1dppx)", 1},
      {"(resolution > 1x)", 0},
      {"(resolution < 2dppx)", 1},
      {"(width > banana)", 0},
  };
  EXPECT_QUERIES(cases);
}

// A leading "not" covers the whole "or" chain to its right. In "not print or not screen" the right
// part is 0, so print or 0 is 0, and negating it gives 1. The word "or" needs spaces around it to
// join two conditions.
TEST_F(Media, OrAndNot) {
  const QueryCase cases[] = {
      {"(min-width: 600px) or (max-width: 100px)", 1},
      {"(min-width: 600px)or(max-width: 100px)", 0},
      {"print OR (min-width: 600px)", 1},
      {"print or tv", 0},
      {"print or tv or screen", 1},
      {"not (min-width: 600px)", 0},
      {"(min-width: 600px", 0},
      {"not (min-width: 600px", 1},
      {"not all and (min-width: 2000px)", 1},
      {"not print or print", 1},     // not (print or print)
      {"not print or screen", 0},
      {"print or not print", 1},     // the right part carries its own not
      {"not print or not screen", 1},
      {"orientation", 0},            // a word beginning with "or" is no "or"
  };
  EXPECT_QUERIES(cases);
}

// The viewport's ratio is 1000 / 800 = 1.25, which equals 5/4, lies under 16/9 and misses the 2/1
// minimum. The resolution rows all describe one dot per px: 96dpi, 1x, and about 37.8 dots per cm
// times 2.54. A resolution without a unit does not match.
TEST_F(Media, Features) {
  const QueryCase cases[] = {
      {"(orientation: landscape)", 1},
      {"(orientation: portrait)", 0},
      {"(orientation)", 1},
      {"(prefers-color-scheme: light)", 1},
      {"(prefers-color-scheme: dark)", 0},
      {"(prefers-reduced-motion: no-preference)", 1},
      {"(prefers-reduced-motion)", 0},
      {"(hover: hover)", 1},
      {"(any-hover: none)", 0},
      {"(pointer: fine)", 1},
      {"(pointer: coarse)", 0},
      {"(color)", 1},
      {"(color: 8)", 1},
      {"(color: 0)", 0},
      {"(color: 00)", 1},
      {"(grid)", 1},
      {"(grid: 0)", 1},
      {"(grid: 1)", 0},
      {"(monochrome: 0)", 1},
      {"(scripting: enabled)", 1},
      {"(max-aspect-ratio: 16/9)", 1},
      {"(aspect-ratio: 5/4)", 1},
      {"(aspect-ratio: 5 / 4)", 1},
      {"(min-aspect-ratio: 2/1)", 0},
      {"(aspect-ratio: 0/4)", 0},
      {"(aspect-ratio)", 1},
      {"(resolution: 96dpi)", 1},
      {"(max-resolution: 2dppx)", 1},
      {"(min-resolution: 2dppx)", 0},
      {"(resolution: 1x)", 1},
      {"(resolution: 37.7952755906dpcm)", 1},
      {"(resolution: 2)", 0},
      {"(resolution)", 1},
      {"(prefers-contrast: more)", 0},
      {"(prefers-contrast)", 1},
      {"(forced-colors: none)", 1},
      {"(inverted-colors)", 0},
      {"(inverted-colors: none)", 1},
      {"(prefers-reduced-data)", 0},
      {"(color-gamut: srgb)", 1},
      {"(color-gamut: p3)", 0},
      {"(display-mode: browser)", 1},
      {"(update: fast)", 1},
      {"(dynamic-range: standard)", 1},
      {"(video-dynamic-range: high)", 0},
      {"(overflow-block: scroll)", 1},
      {"(overflow-inline: scroll)", 1},
      {"(foo: bar)", 0},
      {"(foo)", 0},
  };
  EXPECT_QUERIES(cases);
}

TEST_F(Media, Preferences) {
  // The value 1 selects the dark scheme, so the light query must now fail.
  style_page.env.color_scheme = 1;
  EXPECT_EQ(kx_css_media_query_matches(&style_page.env, "(prefers-color-scheme: dark)"), 1);
  EXPECT_EQ(kx_css_media_query_matches(&style_page.env, "(prefers-color-scheme: light)"), 0);
  EXPECT_EQ(kx_css_get_reduced_motion(&style_page.env), 0);
  style_page.env.reduced_motion = 1;
  EXPECT_EQ(kx_css_get_reduced_motion(&style_page.env), 1);
  EXPECT_EQ(kx_css_media_query_matches(&style_page.env, "(prefers-reduced-motion)"), 1);
  EXPECT_EQ(kx_css_media_query_matches(&style_page.env, "(prefers-reduced-motion: reduce)"), 1);
  EXPECT_EQ(kx_css_media_query_matches(&style_page.env, "(prefers-reduced-motion: no-preference)"), 0);
  // Height now exceeds width, which turns the orientation to portrait, and 400 is under the 600px
  // limit.
  style_page.viewport(400, 900);
  EXPECT_EQ(kx_css_media_query_matches(&style_page.env, "(orientation: portrait)"), 1);
  EXPECT_EQ(kx_css_media_query_matches(&style_page.env, "(max-width: 600px)"), 1);
}

TEST_F(Media, Helpers) {
  EXPECT_EQ(media_ratio_value("16/9"), 16.0 / 9.0);
  EXPECT_EQ(media_ratio_value(" 16 / 9 "), 16.0 / 9.0);
  EXPECT_EQ(media_ratio_value("1.5"), 1.5);
  // -1 marks a ratio that cannot be used. A zero on either side counts as such, as does text left
  // over after the numbers.
  EXPECT_EQ(media_ratio_value("0/1"), -1);
  EXPECT_EQ(media_ratio_value("1/0"), -1);
  EXPECT_EQ(media_ratio_value("16/9px"), -1);
  EXPECT_EQ(media_ratio_value("abc"), -1);
  EXPECT_EQ(media_resolution_dppx("2dppx"), 2);
  EXPECT_EQ(media_resolution_dppx("2 X"), 2);
  EXPECT_EQ(media_resolution_dppx("192dpi"), 2);
  // Converting dots per cm multiplies by 2.54 and divides by 96, which need not be exact in
  // floating point, hence the tolerance.
  EXPECT_NEAR(media_resolution_dppx("37.7952755906dpcm"), 1, 1e-9);
  EXPECT_EQ(media_resolution_dppx("-1dppx"), -1);
  EXPECT_EQ(media_resolution_dppx("2"), -1);
  EXPECT_EQ(media_resolution_dppx("2dp"), -1);

  double actual = 0, base = 0;
  int type = -1;
  EXPECT_EQ(media_feature_value(&style_page.env, "width", &actual, &type, &base), 1);
  EXPECT_EQ(actual, 1000);
  EXPECT_EQ(type, KX_MEDIA_LENGTH);
  EXPECT_EQ(media_feature_value(&style_page.env, "aspect-ratio", &actual, &type, &base), 1);
  EXPECT_EQ(actual, 1.25);
  EXPECT_EQ(type, KX_MEDIA_RATIO);
  EXPECT_EQ(media_feature_value(&style_page.env, "resolution", &actual, &type, &base), 1);
  EXPECT_EQ(type, KX_MEDIA_RESOLUTION);
  // The lookup knows plain feature names only. The min- prefix is dealt with by
  // media_feature_matches, which accepts "min-width" below.
  EXPECT_EQ(media_feature_value(&style_page.env, "min-width", &actual, &type, &base), 0);

  EXPECT_EQ(media_feature_matches(&style_page.env, "min-width", "600px"), 1);
  EXPECT_EQ(media_feature_matches(&style_page.env, "width", "1000px"), 0);
  EXPECT_EQ(media_query_one_matches(&style_page.env, "not print"), 1);

  const char *text = "a:(b:c) d:e";
  EXPECT_EQ(css_find_top_level_char(text, text + strlen(text), ':'), text + 1);
  // Starting at the parenthesis, the colon at offset 4 is nested and skipped, so the one at offset
  // 9 is found.
  EXPECT_EQ(css_find_top_level_char(text + 2, text + strlen(text), ':'), text + 9);
  const char *quoted = "'a:b' [c:d] {e:f}";
  // Each colon here sits inside quotes, brackets or braces, so none is at the top level.
  EXPECT_EQ(css_find_top_level_char(quoted, quoted + strlen(quoted), ':'), nullptr);
}

struct SizesCase {
  const char *sizes;
  double width;
};

// The first entry whose condition holds and whose length is above zero wins: "0px, 300px" gives
// 300 and "-10px, 40px" gives 40. If no entry is usable, the result is the full viewport width,
// 1000. An entry with two lengths, such as "480px 800px", is not usable.
TEST_F(Media, Sizes) {
  const SizesCase cases[] = {
      {NULL, 1000},
      {"", 1000},
      {"50vw", 500},
      {"(min-width: 600px) 480px, 800px", 480},
      {"(max-width: 600px) 480px, 800px", 800},
      {"(min-width: 600px) calc(50vw - 20px), 100vw", 480},
      {"0px, 300px", 300},
      {"20em", 320},
      {"min(300px, 50vw)", 300},
      {"auto", 1000},
      {"garbage", 1000},
      {"(min-width: 600px) 480px 800px", 1000},
      {" , ,(min-width: 600px) 25%", 250},
      {"screen and (min-width: 600px) 10px", 10},
      {"print 10px, 20px", 20},
      {"(min-width: 600px) or (max-width: 10px) 7px", 7},
      {"-10px, 40px", 40},
  };
  for (const SizesCase &c : cases)
    EXPECT_EQ(kx_css_sizes_resolve(&style_page.env, c.sizes), c.width) << (c.sizes ? c.sizes : "(null)");
}

// Reserves the final length up front, so appending a piece 100000 times does not keep regrowing
// the string.
static std::string repeat(const char *piece, int count) {
  std::string s;
  s.reserve(strlen(piece) * (size_t)count);
  for (int i = 0; i < count; i++)
    s += piece;
  return s;
}

TEST_F(Media, HostileInputs) {
  // The count must stay even: the "not" chains below expect 0 for n links and 1 for n - 1.
  const int n = 100000;
  // Long "or" chains: evaluated in one pass, no recursion per link.
  std::string ors = repeat("print or ", n) + "screen";
  EXPECT_EQ(kx_css_media_query_matches(&style_page.env, ors.c_str()), 1);
  std::string ors_false = repeat("print or ", n) + "tv";
  EXPECT_EQ(kx_css_media_query_matches(&style_page.env, ors_false.c_str()), 0);
  // Each link negates the rest of the chain: with k links the result is
  // true exactly when k is odd.
  std::string not_ors = repeat("not print or ", n) + "print";
  // One link gives not (print or print) = 1, a second gives not (print or 1) = 0, and the result
  // keeps alternating up to n.
  EXPECT_EQ(kx_css_media_query_matches(&style_page.env, not_ors.c_str()), 0);
  std::string not_ors_odd = repeat("not print or ", n - 1) + "print";
  EXPECT_EQ(kx_css_media_query_matches(&style_page.env, not_ors_odd.c_str()), 1);
  std::string long_and = "screen" + repeat(" and (min-width: 1px)", n);
  EXPECT_EQ(kx_css_media_query_matches(&style_page.env, long_and.c_str()), 1);
  std::string long_list = repeat("print, ", n) + "screen";
  EXPECT_EQ(kx_css_media_query_matches(&style_page.env, long_list.c_str()), 1);
  // Deep parentheses.
  std::string parens = std::string(n, '(') + "min-width: 1px" + std::string(n, ')');
  // The innermost condition would match in a single pair of parentheses, so the 0 shows that
  // nesting this deep is refused.
  EXPECT_EQ(kx_css_media_query_matches(&style_page.env, parens.c_str()), 0);
  std::string open = std::string(n, '(');
  EXPECT_EQ(kx_css_media_query_matches(&style_page.env, open.c_str()), 0);
  std::string calc = "(min-width: " + repeat("calc(", n) + "1px" + std::string(n, ')') + ")";
  EXPECT_EQ(kx_css_media_query_matches(&style_page.env, calc.c_str()), 0);
  std::string range = "(" + repeat("1px < ", n) + "width)";
  // One or two comparisons make a range; a longer chain is no match, though 1px is below the
  // width.
  EXPECT_EQ(kx_css_media_query_matches(&style_page.env, range.c_str()), 0);
  std::string sizes = repeat("(min-width: 1px) ", n) + "5px";
  EXPECT_EQ(kx_css_sizes_resolve(&style_page.env, sizes.c_str()), 5);
  std::string sizes_list = repeat("garbage, ", n) + "5px";
  // Unusable entries are skipped one after another until the last one supplies the width.
  EXPECT_EQ(kx_css_sizes_resolve(&style_page.env, sizes_list.c_str()), 5);
}

}  // namespace
