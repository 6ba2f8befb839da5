// Value records, lengths and the calc family.
#include <gtest/gtest.h>

#include <locale.h>
#include <math.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "style/kx_style.h"
#include "tests/support/comma_locale.h"
#include "tests/support/style_env.h"

namespace {

// The googletest framework builds a new fixture for each test, so a viewport changed inside one
// test does not reach the next.
class Values : public ::testing::Test {
 protected:
  style_env_scope style_page;  // the page's style record, handed to the calls of the test

 protected:
  void SetUp() override {
    // Expected numbers in the tests below follow from this size: 1vw is 10px, 1vh is 8px, vmin
    // goes with the height and vmax with the width.
    style_page.viewport(1000, 800);
  }
};

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

TEST_F(Values, RecordsAreZeroFilledWithOneHolder) {
  kx_css_value *v = kx_css_value_new(KX_CSS_SHADOWS);
  EXPECT_EQ(v->kind, KX_CSS_SHADOWS);
  // The field counts the holders beyond the first, so a new record with one holder shows 0.
  EXPECT_EQ(v->refs, 0);
  EXPECT_EQ(v->shadows.count, 0);
  // This entry lies past count and must still read as zero.
  EXPECT_EQ(v->shadows.items[7].inset, 0);
  kx_css_value_free(v);

  kx_css_value *len = kx_css_value_new_length(12.5, KX_UNIT_REM);
  EXPECT_EQ(len->kind, KX_CSS_LENGTH);
  EXPECT_EQ(len->length.number, 12.5);
  EXPECT_EQ(len->length.unit, KX_UNIT_REM);
  kx_css_value_free(len);

  // An explicit length takes that many characters and ends the copy with a NUL, without changing
  // case. A length of -1, as in the URL below, takes the text up to its NUL.
  kx_css_value *kw = kx_css_value_new_text(KX_CSS_KEYWORD, "Flexible", 4);
  EXPECT_STREQ(kw->text, "Flex");
  kx_css_value_free(kw);

  kx_css_value *url = kx_css_value_new_text(KX_CSS_URL, "a.png", -1);
  EXPECT_EQ(url->kind, KX_CSS_URL);
  EXPECT_STREQ(url->text, "a.png");
  kx_css_value_free(url);

  kx_css_value *c = kx_css_value_new_color(1, 2, 3, 4);
  EXPECT_EQ(c->color.r, 1);
  EXPECT_EQ(c->color.a, 4);
  kx_css_value_free(c);

  kx_css_value_free(NULL);
  EXPECT_EQ(kx_css_value_ref(NULL), nullptr);
}

TEST_F(Values, SharedValueIsFreedByItsLastHolder) {
  // Under ASan a premature free shows up as a use after free on the reads
  // below, and a missed free as a leak at exit.
  kx_css_value *v = kx_css_value_new_text(KX_CSS_KEYWORD, "block", -1);
  // The count runs 0, 1, 2 through the two refs, then 1 and 0 through the first two frees. The
  // third free finds 0 and releases the record, so v must not be read after it.
  EXPECT_EQ(kx_css_value_ref(v), v);
  EXPECT_EQ(kx_css_value_ref(v), v);
  EXPECT_EQ(v->refs, 2);
  kx_css_value_free(v);
  EXPECT_EQ(v->refs, 1);
  EXPECT_STREQ(v->text, "block");
  kx_css_value_free(v);
  EXPECT_EQ(v->refs, 0);
  EXPECT_STREQ(v->text, "block");
  kx_css_value_free(v);  // third release frees record and text
}

TEST_F(Values, FreeReleasesOwnedStringsOfEveryKind) {
  kx_css_value *areas = kx_css_value_new(KX_CSS_AREAS);
  areas->areas.count = 2;
  // The names become the record's property and are released along with it, so they are heap copies
  // and not literals.
  areas->areas.areas[0].name = g_strdup("header");
  areas->areas.areas[1].name = g_strdup("main");
  kx_css_value_free(areas);

  kx_css_value *anims = kx_css_value_new(KX_CSS_ANIM_LIST);
  anims->anims.count = 2;
  anims->anims.items[0].name = g_strdup("spin");
  // An entry within count may have no name, and the release has to cope with that.
  anims->anims.items[1].name = NULL;
  kx_css_value_free(anims);
}

// Each kind's record is allocated with only its member's bytes. Under ASan
// an undersized record shows as an overflow on the writes of each member's
// last field and on the small-member reads every kind must allow.
TEST_F(Values, RecordsHoldTheirKindsMemberAndTheSmallOnes) {
  struct Case {
    kx_css_kind kind;
    size_t member;
  };
  // KEYWORD and URL both keep their data in the text pointer, so they need the same member size.
  const Case cases[] = {
      {KX_CSS_KEYWORD, sizeof(char *)},
      {KX_CSS_LENGTH, sizeof(kx_css_len)},
      {KX_CSS_PAIR, sizeof(kx_css_pair)},
      {KX_CSS_COLOR, sizeof(kx_css_rgba)},
      {KX_CSS_MIX, sizeof(kx_css_mix)},
      {KX_CSS_URL, sizeof(char *)},
      {KX_CSS_SHADOWS, sizeof(kx_css_shadow_list)},
      {KX_CSS_GRADIENT, sizeof(kx_css_gradient)},
      {KX_CSS_TRACKS, sizeof(kx_css_track_list)},
      {KX_CSS_TRANSFORM, sizeof(kx_css_transform_list)},
      {KX_CSS_AREAS, sizeof(kx_css_area_list)},
      {KX_CSS_ANIM_LIST, sizeof(kx_css_anim_list)},
  };
  // Offset of the first byte after the common fields. The kind's member starts there, so header
  // plus member size is the least a record can occupy.
  size_t header = offsetof(kx_css_value, text);
  for (const Case &c : cases) {
    size_t size = kx_css_value_record_size(c.kind);
    EXPECT_GE(size, header + c.member) << c.kind;
    // Code may look at the pair or mix fields without checking the kind first, so even a keyword
    // record must be large enough for those reads.
    EXPECT_GE(size, header + sizeof(kx_css_pair)) << c.kind;
    // Applies to the kinds whose member is no larger than a mix. Lists and gradients exceed that
    // and are exempt from the 48-byte bound.
    if (c.member <= sizeof(kx_css_mix)) {
      EXPECT_LE(size, 48u) << c.kind;  // a few words, not the largest member
    }
    kx_css_value *v = kx_css_value_new(c.kind);
    EXPECT_EQ(v->kind, c.kind);
    EXPECT_EQ(v->keyword, KX_KW__NONE);
    EXPECT_EQ(v->pair.second_auto, 0) << c.kind;
    EXPECT_EQ(v->mix.rem, 0) << c.kind;
    // Points at the final byte of the kind's member. Reading zero there shows that the allocation
    // and the zero fill both reach the member's end.
    unsigned char *last = (unsigned char *)v + header + c.member - 1;
    EXPECT_EQ(*last, 0) << c.kind;
    kx_css_value_free(v);
  }
  kx_css_value *g = kx_css_value_new(KX_CSS_GRADIENT);
  g->gradient.stops[KX_CSS_MAX_STOPS - 1].px = 1;
  kx_css_value_free(g);
  kx_css_value *t = kx_css_value_new(KX_CSS_TRACKS);
  t->tracks.subgrid = 1;
  kx_css_value_free(t);
  kx_css_value *a = kx_css_value_new(KX_CSS_ANIM_LIST);
  a->anims.items[KX_CSS_MAX_ANIM_ITEMS - 1].fill_mode = 3;
  kx_css_value_free(a);
  // A kind outside the enumeration gets the size of the full struct, so an unexpected value cannot
  // lead to a short record.
  EXPECT_EQ(kx_css_value_record_size((kx_css_kind)99), sizeof(kx_css_value));
}

// ---------------------------------------------------------------------------
// Lengths
// ---------------------------------------------------------------------------

struct LengthCase {
  const char *text;
  double number;
  // The unit left after conversion, which may differ from the one written: absolute units come out
  // as px and font-relative ones as em or rem.
  kx_css_unit unit;
};

TEST_F(Values, ParseLengthEveryUnit) {
  // Units with no kind of their own are scaled by a fixed factor. One ex or ch counts as 0.5em, so
  // 2ch is 1em, and one cap is 0.7em, so 10cap is 7em. Absolute units use 96px to the inch: 12pt
  // is 12 * 96 / 72 = 16px, and 1Q is a fortieth of a centimetre. The small, large and dynamic
  // viewport variants fall together with the plain unit.
  const LengthCase cases[] = {
      {"10", 10, KX_UNIT_NUMBER},
      {"-3.25", -3.25, KX_UNIT_NUMBER},
      {"+.5em", 0.5, KX_UNIT_EM},
      {"10px", 10, KX_UNIT_PX},
      {"10PX", 10, KX_UNIT_PX},
      {"1e3px", 1000, KX_UNIT_PX},
      {"2.5E-1px", 0.25, KX_UNIT_PX},
      {"2em", 2, KX_UNIT_EM},
      {"2lh", 2, KX_UNIT_EM},
      {"2ic", 2, KX_UNIT_EM},
      {"2ex", 1, KX_UNIT_EM},
      {"2ch", 1, KX_UNIT_EM},
      {"10cap", 7, KX_UNIT_EM},
      {"3rem", 3, KX_UNIT_REM},
      {"3rlh", 3, KX_UNIT_REM},
      {"50%", 50, KX_UNIT_PCT},
      {"5vw", 5, KX_UNIT_VW},
      {"5dvw", 5, KX_UNIT_VW},
      {"5svw", 5, KX_UNIT_VW},
      {"5lvw", 5, KX_UNIT_VW},
      {"5vi", 5, KX_UNIT_VW},
      {"5dvi", 5, KX_UNIT_VW},
      {"5svi", 5, KX_UNIT_VW},
      {"5lvi", 5, KX_UNIT_VW},
      {"5vh", 5, KX_UNIT_VH},
      {"5dvh", 5, KX_UNIT_VH},
      {"5svh", 5, KX_UNIT_VH},
      {"5lvh", 5, KX_UNIT_VH},
      {"5vb", 5, KX_UNIT_VH},
      {"5dvb", 5, KX_UNIT_VH},
      {"5svb", 5, KX_UNIT_VH},
      {"5lvb", 5, KX_UNIT_VH},
      {"5vmin", 5, KX_UNIT_VMIN},
      {"5dvmin", 5, KX_UNIT_VMIN},
      {"5svmin", 5, KX_UNIT_VMIN},
      {"5lvmin", 5, KX_UNIT_VMIN},
      {"5vmax", 5, KX_UNIT_VMAX},
      {"5dvmax", 5, KX_UNIT_VMAX},
      {"5svmax", 5, KX_UNIT_VMAX},
      {"5LVMAX", 5, KX_UNIT_VMAX},
      {"5cqw", 5, KX_UNIT_CQW},
      {"5cqi", 5, KX_UNIT_CQW},
      {"5cqh", 5, KX_UNIT_CQH},
      {"5cqb", 5, KX_UNIT_CQH},
      {"5cqmin", 5, KX_UNIT_CQMIN},
      {"5cqmax", 5, KX_UNIT_CQMAX},
      {"12pt", 16, KX_UNIT_PX},
      {"1pc", 16, KX_UNIT_PX},
      {"1in", 96, KX_UNIT_PX},
      {"2.54cm", 96, KX_UNIT_PX},
      {"25.4mm", 96, KX_UNIT_PX},
      {"1Q", 96 / 2.54 / 40, KX_UNIT_PX},
  };
  for (const LengthCase &c : cases) {
    // No row expects -999, so a call that reports success without storing a number is caught.
    double n = -999;
    kx_css_unit u = KX_UNIT_CQMAX;
    ASSERT_EQ(parse_length(c.text, &n, &u), 1) << c.text;
    EXPECT_NEAR(n, c.number, 1e-9) << c.text;
    EXPECT_EQ(u, c.unit) << c.text;
  }
}

TEST_F(Values, ParseLengthRejects) {
  // The whole text must be one number and unit: surrounding spaces are refused, and a point needs
  // a digit after it. Overflow is checked after conversion too: 1e307 fits a double, but times 96
  // for inches it does not.
  const char *bad[] = {
      NULL, "", "px", "e5px", "5 px", "5furlongs", "5px ", " 5px", "5pxx", "--5px", "+-5",
      ".px", "0x10px", "inf", "infpx", "nan", "1e999px", "1e307in", "5%%", "5.px",
  };
  for (const char *text : bad) {
    double n = 0;
    kx_css_unit u = KX_UNIT_PX;
    EXPECT_EQ(parse_length(text, &n, &u), 0) << (text ? text : "(null)");
  }
}

TEST_F(Values, NumbersIgnoreTheNumericLocale) {
  kx_comma_locale comma;
  KX_NEED_COMMA_LOCALE(comma);
  // strtod follows the locale, so reading 1 here proves that the comma locale is really active.
  // Without that the checks below would pass and show nothing.
  ASSERT_EQ(strtod("1.5", NULL), 1.0) << "the locale should read 1.5 as 1";

  double n = 0;
  kx_css_unit u = KX_UNIT_PX;
  EXPECT_EQ(parse_length("1.5em", &n, &u), 1);
  EXPECT_EQ(n, 1.5);
  // The comma must not be accepted as an alternative decimal sign either.
  EXPECT_EQ(parse_length("1,5em", &n, &u), 0);
  double px = 0, pct = 0;
  EXPECT_EQ(resolve_to_px_pct(&style_page.env, "calc(0.5px + 2.5%)", -1, &px, &pct), 1);
  EXPECT_EQ(px, 0.5);
  EXPECT_EQ(pct, 2.5);
  uint8_t r = 0, g = 0, b = 0, a = 0;
  EXPECT_EQ(kx_css_parse_color("rgb(127.5 0 0 / 0.5)", &r, &g, &b, &a), 1);
  // 127.5 rounds up to 128, and the alpha of 0.5 becomes 0.5 * 255 = 127.5 and rounds the same
  // way.
  EXPECT_EQ(r, 128);
  EXPECT_EQ(a, 128);
  style_page.viewport(1000, 800);
  EXPECT_EQ(kx_css_media_query_matches(&style_page.env, "(min-width: 999.5px)"), 1);
  // The page's ratio is 1000 / 800 = 1.25, which equals 2.5 / 2. Reading the numerator as 2 would
  // give 1 and no match.
  EXPECT_EQ(kx_css_media_query_matches(&style_page.env, "(aspect-ratio: 2.5/2)"), 1);

  comma.end();
}

TEST_F(Values, ReadNumberStopsAtTheEndOfTheNumber) {
  const struct {
    const char *text;
    int ok;
    double value;
    // Characters the cursor moves over. It stays at 0 when no number is read, including on
    // overflow as with "1e400".
    long consumed;
  } cases[] = {
      {"12px", 1, 12, 2},     {"1em", 1, 1, 1},      {"1e2em", 1, 100, 3},
      {"-.5)", 1, -0.5, 3},   {"1.x", 1, 1, 1},      {"+3e+2", 1, 300, 5},
      {"0x1A", 1, 0, 1},      {"abc", 0, 0, 0},      {"-", 0, 0, 0},
      {"1e400", 0, 0, 0},
  };
  for (const auto &c : cases) {
    const char *p = c.text;
    double v = -1;
    // An e belongs to the number only when digits follow it: "1em" yields 1 and leaves "em", while
    // "1e2em" yields 100. In "1.x" the point is left unread, whereas parse_length refuses "5.px"
    // as a whole.
    EXPECT_EQ(css_read_number(&p, c.text + strlen(c.text), &v), c.ok) << c.text;
    EXPECT_EQ(p - c.text, c.consumed) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

// ---------------------------------------------------------------------------
// calc family
// ---------------------------------------------------------------------------

struct MixCase {
  const char *text;
  // The four parts are summed separately, because percentages and font-relative lengths are still
  // unresolved at this stage.
  double px, percent, em, rem;
};

TEST_F(Values, CalcGivesMix) {
  // Viewport units do become px while parsing: 10vh + 10vmin - 10vmax is 80 + 80 - 100 = 60.
  // Container units use the same page size here. A bare number counts as px, and a signed term
  // without an operator is added, so "10px -5px" is 5. Text after the closing parenthesis is
  // ignored.
  const MixCase cases[] = {
      {"calc(10px + 50%)", 10, 50, 0, 0},
      {"calc(2em * 3)", 0, 0, 6, 0},
      {"calc(3 * 2em)", 0, 0, 6, 0},
      {"calc(5)", 5, 0, 0, 0},
      {"calc(1 + 2)", 3, 0, 0, 0},
      {"calc(2 * 3 + 1)", 7, 0, 0, 0},
      {"calc(1 + 2 * 3)", 7, 0, 0, 0},
      {"calc(10vw)", 100, 0, 0, 0},
      {"calc(10cqw)", 100, 0, 0, 0},
      {"calc(10vh + 10vmin - 10vmax)", 60, 0, 0, 0},
      {"calc(10cqh + 10cqmin + 10cqmax)", 260, 0, 0, 0},
      {"calc(100% - 2rem - 1em)", 0, 100, -1, -2},
      {"calc(10px/4)", 2.5, 0, 0, 0},
      {"calc(10px+5px)", 15, 0, 0, 0},
      {"calc(10px -5px)", 5, 0, 0, 0},
      {"calc( (10px + 20px) * 2 )", 60, 0, 0, 0},
      {"CALC(1in)", 96, 0, 0, 0},
      {"  calc(1px)", 1, 0, 0, 0},
      {"calc(1px) trailing text", 1, 0, 0, 0},
      {"calc(min(10px, 20px) + 5%)", 10, 5, 0, 0},
      {"calc(calc(1em + 2px) * 2)", 4, 0, 2, 0},
      {"calc(2ch)", 0, 0, 1, 0},
  };
  for (const MixCase &c : cases) {
    // The caller is the single holder of the returned value and has to free it.
    kx_css_value *v = parse_calc_inner(&style_page.env, c.text);
    ASSERT_NE(v, nullptr) << c.text;
    EXPECT_EQ(v->kind, KX_CSS_MIX) << c.text;
    EXPECT_NEAR(v->mix.px, c.px, 1e-9) << c.text;
    EXPECT_NEAR(v->mix.percent, c.percent, 1e-9) << c.text;
    EXPECT_NEAR(v->mix.em, c.em, 1e-9) << c.text;
    EXPECT_NEAR(v->mix.rem, c.rem, 1e-9) << c.text;
    EXPECT_EQ(v->refs, 0);
    kx_css_value_free(v);
  }
}

struct PxCase {
  const char *text;
  double px;
};

// Unlike calc(), these functions compare or round their arguments and so need one number. A
// percentage is taken of the viewport width, which makes 50% equal 500px, and an em counts as
// 16px.
TEST_F(Values, MathFunctionsGivePx) {
  // A lower clamp bound wins over the value, even without an upper one: clamp(30px, 5px) is 30. A
  // missing round step is 1px, a negative step counts by its size, and halves go away from zero.
  // The result of mod takes the divisor's sign, -7 + 10 = 3, and that of rem the dividend's, -7 +
  // 5 = -2.
  const PxCase cases[] = {
      {"min(50%, 300px)", 300},
      {"max(10px, 2em)", 32},
      {"min(min(1px, 5px), 3px)", 1},
      {"max(1px)", 1},
      {"min(10px, foo)", 0},  // an argument that does not resolve counts as 0
      {"clamp(10px, 5px, 20px)", 10},
      {"clamp(10px, 50px, 20px)", 20},
      {"clamp(10px, 15px, 20px)", 15},
      {"clamp(30px, 5px)", 30},
      {"clamp(7px)", 7},
      {"max(1px,2px,3px,4px,5px,6px,7px,8px,900px)", 8},  // at most 8 arguments
      {"round(up, 7px, 5px)", 10},
      {"round(7.5px)", 8},
      {"round(-7.5px)", -8},
      {"round(to-zero, -7px, 5px)", -5},
      {"round(down, 7px, 5px)", 5},
      {"round(nearest, 12px, 5px)", 10},
      {"ROUND(UP, 1px, -4px)", 4},
      {"round(7px, 5px, 99px)", 5},
      {"mod(-7px, 5px)", 3},
      {"rem(-7px, 5px)", -2},
      {"mod(7px, -5px)", -3},
      {"abs(-3px)", 3},
      {"abs(-10%)", 100},
      {"max(1vw, 5vh)", 40},
      {"min(calc(10px + 10%), 500px)", 110},
  };
  for (const PxCase &c : cases) {
    kx_css_value *v = parse_calc_inner(&style_page.env, c.text);
    ASSERT_NE(v, nullptr) << c.text;
    EXPECT_EQ(v->kind, KX_CSS_LENGTH) << c.text;
    EXPECT_EQ(v->length.unit, KX_UNIT_PX) << c.text;
    EXPECT_NEAR(v->length.number, c.px, 1e-9) << c.text;
    kx_css_value_free(v);
  }
}

TEST_F(Values, CalcFamilyRejects) {
  // A product needs a plain number on one side, and a divisor must be a nonzero plain number. The
  // name must touch its parenthesis. An unresolvable argument makes round, mod, rem and abs fail,
  // while min and max count it as 0.
  const char *bad[] = {
      NULL, "", "10px", "calc", "calc(", "calc 1px)", "calc (1px)", "calc(1px",
      "calc(10px * 2px)", "calc(10px / 0)", "calc(10px / 2px)", "calc(10px +)", "calc(+)",
      "calc()", "calc(1px 2px)", "calc((1px)", "calc(foo)", "calc(5furlongs)",
      "calc(1e300px * 1e300)", "min()", "max( )", "round(7px, 0px)", "round(up)",
      "round(up, foo)", "round(7px, foo)", "mod(7px)", "mod(7px, 0px)", "mod(1px, 2px, 3px)",
      "rem(foo, 1px)", "abs()", "abs(1px, 2px)", "abs(foo)", "sin(1px)", "var(--x)",
  };
  for (const char *text : bad) {
    kx_css_value *v = parse_calc_inner(&style_page.env, text);
    EXPECT_EQ(v, nullptr) << (text ? text : "(null)");
    kx_css_value_free(v);
  }
}

static std::string nested_parens(int depth) {
  // The depth leaves out calc's own parenthesis: nested_parens(2) is "calc(((1px)))".
  return "calc(" + std::string(depth, '(') + "1px" + std::string(depth, ')') + ")";
}

static std::string repeat(const char *piece, int count) {
  std::string s;
  // The hostile inputs repeat a piece up to 100000 times, so the space is set aside once.
  s.reserve(strlen(piece) * (size_t)count);
  for (int i = 0; i < count; i++)
    s += piece;
  return s;
}

static std::string nested_calcs(int depth) {
  // Here the depth is the total number of functions: nested_calcs(2) is "calc(calc(1px))".
  return repeat("calc(", depth) + "1px" + std::string(depth, ')');
}

TEST_F(Values, CalcDepthLimit) {
  // Both limits come to 64 levels inside the outermost function: 64 parentheses within one calc,
  // or 65 functions counting the outer one.
  kx_css_value *v = parse_calc_inner(&style_page.env, nested_parens(64).c_str());
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->mix.px, 1);
  kx_css_value_free(v);
  EXPECT_EQ(parse_calc_inner(&style_page.env, nested_parens(65).c_str()), nullptr);

  // Through the counted entry (as the property parsers and the resolver use
  // it) a chain of 65 functions parses and 66 fail.
  v = parse_calc_inner(&style_page.env, nested_calcs(65).c_str());
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->mix.px, 1);
  kx_css_value_free(v);
  EXPECT_EQ(parse_calc_inner(&style_page.env, nested_calcs(66).c_str()), nullptr);

  double px = -1, pct = -1;
  EXPECT_EQ(resolve_to_px_pct(&style_page.env, nested_calcs(65).c_str(), -1, &px, &pct), 1);
  EXPECT_EQ(px, 1);
  EXPECT_EQ(resolve_to_px_pct(&style_page.env, nested_calcs(66).c_str(), -1, &px, &pct), 0);
  // A failed resolve stores 0 in both outputs, so the 1 from the call before it must not survive.
  EXPECT_EQ(px, 0);
  EXPECT_EQ(pct, 0);
}

TEST_F(Values, HostileCalcInputEndsInvalid) {
  // Parentheses fail at the 65th level; chains of functions go through a
  // few passes per level up to the 65-level limit, so 10,000 of them are as
  // telling as more.
  const int n = 100000, f = 10000;
  // The second and third inputs are never closed. The last two open two levels per repetition,
  // hence the doubled closing count.
  const std::string cases[] = {
      nested_parens(n),
      "calc(" + std::string(n, '('),
      "calc(" + std::string(n, '(') + "1px",
      nested_calcs(f),
      repeat("min(", f) + "1px" + std::string(f, ')'),
      repeat("calc((", f) + "1px" + std::string(2 * f, ')'),
      repeat("round(up, abs(", f) + "1px" + std::string(2 * f, ')'),
  };
  for (const std::string &text : cases) {
    kx_css_value *v = parse_calc_inner(&style_page.env, text.c_str());
    // A chain of min() may resolve (its innermost argument counts as 0);
    // whatever the outcome, the parse must end.
    if (v && text.compare(0, 4, "min(") != 0)
      ADD_FAILURE() << text.substr(0, 20);
    kx_css_value_free(v);
    // The resolver's answer is not checked. It runs on the same text because it too has to come
    // back from such nesting.
    double px = 0, pct = 0;
    resolve_to_px_pct(&style_page.env, text.c_str(), -1, &px, &pct);
  }
  // A long, flat sum is fine.
  std::string sum = "calc(0px" + repeat(" + 1px", n) + ")";
  // Terms joined at one level do not use up depth, so their number is not bound by the nesting
  // limit. The total of 100000 is exact in a double.
  kx_css_value *v = parse_calc_inner(&style_page.env, sum.c_str());
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->mix.px, n);
  kx_css_value_free(v);
}

TEST_F(Values, CalcUsesTheViewportAtParseTime) {
  // The page is now taller than wide, so vmin follows the width and vmax the height, the reverse
  // of the fixture's default. The size has to be set before parsing, because the value stores
  // finished pixels and would not follow a later change.
  style_page.viewport(500, 2000);
  kx_css_value *v = parse_calc_inner(&style_page.env, "calc(10vw + 10vh + 10vmin + 10vmax)");
  ASSERT_NE(v, nullptr);
  EXPECT_NEAR(v->mix.px, 50 + 200 + 50 + 200, 1e-9);
  kx_css_value_free(v);
  v = parse_calc_inner(&style_page.env, "min(50%, 1000px)");
  // Half of the new width of 500 is 250, which is below the 1000px argument.
  ASSERT_NE(v, nullptr);
  EXPECT_NEAR(v->length.number, 250, 1e-9);
  kx_css_value_free(v);
}

// Rows that fail still carry expected numbers, because both outputs are set to 0 on failure.
struct ResolveCase {
  const char *text;
  int ok;
  double px, percent;
};

TEST_F(Values, ResolveToPxPct) {
  // Only px and percent remain here, so em and rem turn into pixels at 16 each: 10 + 16 + 16 = 42,
  // with the 10% kept apart. Spaces around the text are allowed, unlike in parse_length.
  const ResolveCase cases[] = {
      {"10px", 1, 10, 0},
      {"  10px  ", 1, 10, 0},
      {"2em", 1, 32, 0},
      {"2rem", 1, 32, 0},
      {"25%", 1, 0, 25},
      {"10vw", 1, 100, 0},
      {"10vh", 1, 80, 0},
      {"10vmin", 1, 80, 0},
      {"10cqmax", 1, 100, 0},
      {"7", 1, 7, 0},
      {"1in", 1, 96, 0},
      {"calc(10px + 1em + 1rem + 10%)", 1, 42, 10},
      {"calc(500px + 10%)", 1, 500, 10},
      {"max(10px, 2em)", 1, 32, 0},
      {"auto", 0, 0, 0},
      {"", 0, 0, 0},
      {"calc(1px", 0, 0, 0},
  };
  for (const ResolveCase &c : cases) {
    // Starting at -1 shows that the zeros expected in failing rows were really written.
    double px = -1, pct = -1;
    EXPECT_EQ(resolve_to_px_pct(&style_page.env, c.text, -1, &px, &pct), c.ok) << c.text;
    EXPECT_NEAR(px, c.px, 1e-9) << c.text;
    EXPECT_NEAR(pct, c.percent, 1e-9) << c.text;
  }
  // A length limits the text; it need not end at a NUL.
  double px = 0, pct = 0;
  // Four characters cover "12px", and what follows must not be read as part of the unit.
  EXPECT_EQ(resolve_to_px_pct(&style_page.env, "12pxjunk", 4, &px, &pct), 1);
  EXPECT_EQ(px, 12);

  // Folds the percentage in as well, to give one comparable number: 10 plus 10% of the 1000px
  // width is 110.
  EXPECT_EQ(calc_arg_key(&style_page.env, "calc(10px + 10%)", &px), 1);
  EXPECT_EQ(px, 110);
  EXPECT_EQ(calc_arg_key(&style_page.env, "nope", &px), 0);
}

}  // namespace
