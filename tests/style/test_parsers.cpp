// Property value parsers, compared through the text of the value.
#include <gtest/gtest.h>

#include <locale.h>

#include <string>

#include "style/props.h"
#include "tests/support/comma_locale.h"
#include "tests/support/style_env.h"

namespace {

// Takes ownership: the value is freed here, so a caller must not use the pointer afterwards. A
// refused value comes back as the word "NULL" because an accepted value may serialise to "" (an
// empty shadow list does), and the two have to stay distinguishable in the tables.
std::string text_of(kx_css_value *v) {
  if (!v)
    return "NULL";
  // The serialised text is a GLib allocation separate from the value. It is copied into a
  // std::string so that both can be released before returning.
  char *s = kx_css_value_serialize(v);
  std::string out(s);
  g_free(s);
  kx_css_value_free(v);
  return out;
}

// Parses with a NULL style record, so the table rows do not read the fixture's page. Tests that
// look into the parsed value's fields call parse_value_for themselves, because text_of has already
// freed the value by the time it returns.
std::string parsed(int id, const char *text) { return text_of(parse_value_for(NULL, id, text)); }

// One row of a table: a property id, the text given to its parser and the serialised result. The
// id also indexes kProp for the failure message, so it has to be a valid property id.
struct value_case {
  int prop;
  const char *input;
  const char *expected;  // "NULL" when the grammar refuses the text
};

// gtest builds a new fixture for each test, so changes to the style record do not carry over from
// one test to the next.
class Parsers : public ::testing::Test {
 protected:
  style_env_scope style_page;  // the page's style record, handed to the calls of the test

 protected:
  void SetUp() override {
    style_page.viewport(1000, 800);
  }
  // Uses EXPECT rather than ASSERT, so one wrong row does not hide the rows after it. The array
  // decays to a pointer in the call, which is why the count is passed separately.
  void check(const value_case *cases, size_t n) {
    for (size_t i = 0; i < n; i++)
      EXPECT_EQ(parsed(cases[i].prop, cases[i].input), cases[i].expected)
          << kProp[cases[i].prop] << ": " << cases[i].input;
  }
};

// Absolute units are stored as px (1in is 96px) while relative ones such as em keep their unit. A
// calc() that mixes px and a percentage is written with the px part first, so "100% - 10px" comes
// back as "-10px + 100%".
TEST_F(Parsers, NumericSizeAndWidth) {
  // Keywords are matched without regard to case and belong to single properties: "none" suits
  // max-width but not min-width. Anything left after a complete value, as in "calc(10px) junk",
  // refuses the whole text, and so does a blank between number and unit.
  const value_case cases[] = {
      {KX_PROP_WIDTH, "50", "50"},
      {KX_PROP_WIDTH, "  12.5px ", "12.5px"},
      {KX_PROP_WIDTH, "Fit-Content", "fit-content"},
      {KX_PROP_WIDTH, "calc(100% - 10px)", "calc(-10px + 100%)"},
      {KX_PROP_WIDTH, "calc(10px) junk", "NULL"},
      {KX_PROP_WIDTH, "normal", "NULL"},
      {KX_PROP_WIDTH, "auto", "auto"},
      {KX_PROP_MAX_WIDTH, "none", "none"},
      {KX_PROP_MIN_WIDTH, "none", "NULL"},
      {KX_PROP_MARGIN_TOP, "AUTO", "auto"},
      {KX_PROP_MARGIN_TOP, "-2em", "-2em"},
      {KX_PROP_MARGIN_TOP, "1in", "96px"},
      {KX_PROP_MARGIN_TOP, "5 px", "NULL"},
      {KX_PROP_FONT_SIZE, "X-Large", "24px"},
      {KX_PROP_FONT_SIZE, "larger", "larger"},
      {KX_PROP_FONT_SIZE, "auto", "auto"},
      {KX_PROP_BORDER_TOP_WIDTH, "Thick", "5px"},
      {KX_PROP_OUTLINE_WIDTH, "thin", "1px"},
      {KX_PROP_OPACITY, "50%", "50%"},
      {KX_PROP_Z_INDEX, "-3", "-3"},
      {KX_PROP_TAB_SIZE, "4", "4"},
      {KX_PROP_TAB_SIZE, "-1", "NULL"},
      {KX_PROP_COLUMN_WIDTH, "min(50%, 300px)", "300px"},
  };
  check(cases, G_N_ELEMENTS(cases));
}

// Properties without negative values refuse them as written (a calc() is
// clamped where it is used instead); the others keep them.
TEST_F(Parsers, NegativeValuesWhereTheGrammarHasNone) {
  // The check is on the number and not on the minus sign, so "-0px" is accepted. It covers later
  // components too: "10px -5px" fails on its second length. The centimetre row works out as 96 /
  // 2.54 = 37.7953 px.
  const value_case cases[] = {
      {KX_PROP_HEIGHT, "-1cm", "NULL"},
      {KX_PROP_WIDTH, "-5px", "NULL"},
      {KX_PROP_MIN_HEIGHT, "-10%", "NULL"},
      {KX_PROP_MAX_WIDTH, "-1px", "NULL"},
      {KX_PROP_PADDING_LEFT, "-2px", "NULL"},
      {KX_PROP_BORDER_TOP_WIDTH, "-1px", "NULL"},
      {KX_PROP_OUTLINE_WIDTH, "-3px", "NULL"},
      {KX_PROP_FONT_SIZE, "-12px", "NULL"},
      {KX_PROP_FONT_SIZE, "-50%", "NULL"},
      {KX_PROP_LINE_HEIGHT, "-1.5", "NULL"},
      {KX_PROP_BORDER_TOP_LEFT_RADIUS, "-4px", "NULL"},
      {KX_PROP_ROW_GAP, "-1em", "NULL"},
      {KX_PROP_FLEX_GROW, "-1", "NULL"},
      {KX_PROP_FLEX_BASIS, "-10px", "NULL"},
      {KX_PROP_BACKGROUND_SIZE, "10px -5px", "NULL"},
      {KX_PROP_HEIGHT, "0", "0"},
      {KX_PROP_HEIGHT, "-0px", "-0px"},
      {KX_PROP_WIDTH, "calc(10px - 20px)", "-10px"},
      {KX_PROP_MARGIN_TOP, "-1cm", "-37.7953px"},
      {KX_PROP_TOP, "-5px", "-5px"},
      {KX_PROP_TEXT_INDENT, "-2em", "-2em"},
      {KX_PROP_LETTER_SPACING, "-1px", "-1px"},
      {KX_PROP_Z_INDEX, "-1", "-1"},
  };
  check(cases, G_N_ELEMENTS(cases));
}

// "normal" stays a keyword here instead of becoming a length. The margin row guards against the
// shared length parser accepting the word for every property.
TEST_F(Parsers, SpacingAndLineHeightAcceptNormal) {
  const value_case cases[] = {
      {KX_PROP_LINE_HEIGHT, "normal", "normal"},
      {KX_PROP_LINE_HEIGHT, "NORMAL", "normal"},
      {KX_PROP_LINE_HEIGHT, "1.5", "1.5"},
      {KX_PROP_LETTER_SPACING, "normal", "normal"},
      {KX_PROP_LETTER_SPACING, "0.1em", "0.1em"},
      {KX_PROP_WORD_SPACING, "normal", "normal"},
      {KX_PROP_WORD_SPACING, "4px", "4px"},
      {KX_PROP_MARGIN_TOP, "normal", "NULL"},
  };
  check(cases, G_N_ELEMENTS(cases));
}

// Alpha is held as a byte: 1 of 255 is 0.0039 and prints as 0.004, while 0.5 becomes 128 and still
// prints as 0.5. "currentcolor" and "inherit" remain keywords, since their colour is not known at
// parse time.
TEST_F(Parsers, Colours) {
  const value_case cases[] = {
      {KX_PROP_COLOR, "red", "rgb(255, 0, 0)"},
      {KX_PROP_COLOR, "CurrentColor", "currentcolor"},
      {KX_PROP_COLOR, "inherit", "inherit"},
      {KX_PROP_COLOR, "12px", "NULL"},
      {KX_PROP_BACKGROUND_COLOR, "rgba(255, 0, 0, 0.5)", "rgba(255, 0, 0, 0.5)"},
      {KX_PROP_BACKGROUND_COLOR, "Transparent", "rgba(0, 0, 0, 0)"},
      {KX_PROP_CARET_COLOR, "#00000001", "rgba(0, 0, 0, 0.004)"},
  };
  check(cases, G_N_ELEMENTS(cases));
}

// Each accepted form is paired with a near miss. A cursor image needs a keyword after it, a grid
// line may be neither 0 nor a bare "span", overflow takes two words where overflow-x takes one,
// and a repeated display word is refused. Family names are lower-cased even inside quotes, but
// keep the quotes.
TEST_F(Parsers, KeywordPropertiesAcceptOnlyTheirWords) {
  const value_case cases[] = {
      {KX_PROP_DISPLAY, "Flex", "flex"},
      {KX_PROP_DISPLAY, "inline flow-root", "inline flow-root"},
      {KX_PROP_DISPLAY, "banana", "NULL"},
      {KX_PROP_DISPLAY, "nonsense", "NULL"},
      {KX_PROP_DISPLAY, "", "NULL"},
      {KX_PROP_DISPLAY, "block block", "NULL"},
      {KX_PROP_DISPLAY, "revert-layer", "revert-layer"},
      {KX_PROP_POSITION, "sticky", "sticky"},
      {KX_PROP_POSITION, "left", "NULL"},
      {KX_PROP_FONT_WEIGHT, "bold", "bold"},
      {KX_PROP_FONT_WEIGHT, "550", "550"},
      {KX_PROP_FONT_WEIGHT, "0", "NULL"},
      {KX_PROP_FONT_WEIGHT, "heavy", "NULL"},
      {KX_PROP_FONT_STYLE, "oblique 10deg", "oblique 10deg"},
      {KX_PROP_FONT_STYLE, "slanted", "NULL"},
      {KX_PROP_FONT_FAMILY, "Times New Roman", "times new roman"},
      {KX_PROP_FONT_FAMILY, "\"Open Sans\", Arial, sans-serif", "\"open sans\", arial, sans-serif"},
      {KX_PROP_FONT_FAMILY, "Arial,", "NULL"},
      {KX_PROP_FONT_FAMILY, "12px", "NULL"},
      {KX_PROP_TEXT_ALIGN, "center", "center"},
      {KX_PROP_TEXT_ALIGN, "middle", "NULL"},
      {KX_PROP_BORDER_TOP_STYLE, "dashed", "dashed"},
      {KX_PROP_BORDER_TOP_STYLE, "auto", "NULL"},
      {KX_PROP_OUTLINE_STYLE, "auto", "auto"},
      {KX_PROP_CURSOR, "pointer", "pointer"},
      {KX_PROP_CURSOR, "url(a.cur) 4 4, pointer", "url(a.cur) 4 4, pointer"},
      {KX_PROP_CURSOR, "url(a.cur)", "NULL"},
      {KX_PROP_CURSOR, "fingers", "NULL"},
      {KX_PROP_VERTICAL_ALIGN, "middle", "middle"},
      {KX_PROP_VERTICAL_ALIGN, "-2px", "-2px"},
      {KX_PROP_VERTICAL_ALIGN, "centre", "NULL"},
      {KX_PROP_OVERFLOW, "hidden auto", "hidden auto"},
      {KX_PROP_OVERFLOW_X, "hidden auto", "NULL"},
      {KX_PROP_JUSTIFY_CONTENT, "space-between", "space-between"},
      {KX_PROP_JUSTIFY_CONTENT, "safe center", "safe center"},
      {KX_PROP_JUSTIFY_CONTENT, "between", "NULL"},
      {KX_PROP_ALIGN_ITEMS, "first baseline", "first baseline"},
      {KX_PROP_ALIGN_SELF, "auto", "auto"},
      {KX_PROP_ALIGN_ITEMS, "auto", "NULL"},
      {KX_PROP_LIST_STYLE_TYPE, "lower-roman", "lower-roman"},
      {KX_PROP_LIST_STYLE_TYPE, "\"-\"", "\"-\""},
      {KX_PROP_LIST_STYLE_TYPE, "12", "NULL"},
      {KX_PROP_GRID_COLUMN, "1 / span 2", "1 / span 2"},
      {KX_PROP_GRID_COLUMN, "main-start / main-end", "main-start / main-end"},
      {KX_PROP_GRID_COLUMN, "1 / 2 / 3", "NULL"},
      {KX_PROP_GRID_AREA, "1 / 1 / 3 / 4", "1 / 1 / 3 / 4"},
      {KX_PROP_GRID_ROW_START, "span", "NULL"},
      {KX_PROP_GRID_ROW_START, "0", "NULL"},
      {KX_PROP_FILTER, "blur(2px) grayscale(1)", "blur(2px) grayscale(1)"},
      {KX_PROP_FILTER, "blurry(2px)", "NULL"},
      {KX_PROP_CLIP_PATH, "circle(50% at 50% 50%)", "circle(50% at 50% 50%)"},
      {KX_PROP_CLIP_PATH, "banana", "NULL"},
      {KX_PROP_SCROLLBAR_COLOR, "red blue", "red blue"},
      {KX_PROP_SCROLLBAR_COLOR, "red", "NULL"},
      {KX_PROP_TEXT_OVERFLOW, "ellipsis", "ellipsis"},
      {KX_PROP_TEXT_OVERFLOW, "'…'", "'…'"},
      {KX_PROP_TEXT_OVERFLOW, "dots", "NULL"},
      {KX_PROP_WHITE_SPACE, "pre-wrap", "pre-wrap"},
      {KX_PROP_WHITE_SPACE, "wrap", "NULL"},
      {KX_PROP_TEXT_DECORATION, "underline overline", "underline overline"},
      {KX_PROP_TEXT_DECORATION, "underline red", "NULL"},
      {KX_PROP_CONTAINER_TYPE, "inline-size", "inline-size"},
      {KX_PROP_CONTAINER_TYPE, "block-size", "NULL"},
      {KX_PROP_UNICODE_BIDI, "plaintext", "plaintext"},
      {KX_PROP_DIRECTION, "up", "NULL"},
  };
  check(cases, G_N_ELEMENTS(cases));
}

// Every keyword-grammar property refuses a word that means nothing to it;
// only the properties whose grammar takes any name keep it.
TEST_F(Parsers, NoKeywordPropertyTakesAnyWord) {
  // The exceptions to the rule. A new property whose grammar accepts an arbitrary identifier has
  // to be added here, otherwise the loop below reports it.
  const int any_name[] = {KX_PROP_FONT_FAMILY,        KX_PROP_LIST_STYLE_TYPE,    KX_PROP_GRID_COLUMN,
                          KX_PROP_GRID_ROW,           KX_PROP_GRID_COLUMN_START,  KX_PROP_GRID_COLUMN_END,
                          KX_PROP_GRID_ROW_START,     KX_PROP_GRID_ROW_END,       KX_PROP_GRID_AREA,
                          KX_PROP_COUNTER_RESET,      KX_PROP_COUNTER_INCREMENT,  KX_PROP_CONTAINER_NAME,
                          KX_PROP_CONTENT,            KX_PROP_ANIMATION,          KX_PROP_TRANSFORM_ORIGIN};
  // Walks every property id, so a newly added property is covered without a change to this test.
  for (int id = 0; id < KX_PROP_COUNT; id++) {
    int open = 0;
    // The comparison binds tighter than |=, so open ends up as 1 if the id is in the list and 0 if
    // not, which can be compared directly with the result of v != NULL.
    for (int a : any_name)
      open |= a == id;
    kx_css_value *v = parse_value_for(&style_page.env, id, "zzbogus");
    EXPECT_EQ(v != NULL, open) << kProp[id];
    // For each refused id v is NULL here, so the loop depends on the free function accepting NULL.
    kx_css_value_free(v);
  }
}

// Values that are completed or reduced while parsing. One background size gets "auto" as its
// second, one border spacing is doubled, and side keywords become percentages. A ratio is divided
// out, 16 / 9 giving 1.77778, and a zero on either side is refused.
TEST_F(Parsers, CompoundValues) {
  // In the content rows the blank after \41 ends the hex escape and is swallowed, so the result is
  // "aAb" without a space. \1F600 becomes the four UTF-8 bytes of that code point. A lone string
  // is stored decoded and without quotes, whereas a list with attr() keeps its source text.
  const value_case cases[] = {
      {KX_PROP_BACKGROUND_POSITION_X, "RIGHT", "100%"},
      {KX_PROP_BACKGROUND_POSITION_X, "top", "NULL"},
      {KX_PROP_OBJECT_POSITION_Y, "bottom", "100%"},
      {KX_PROP_BACKGROUND_SIZE, "50%", "50% auto"},
      {KX_PROP_BACKGROUND_SIZE, "auto 20px", "auto 20px"},
      {KX_PROP_BACKGROUND_SIZE, "Cover", "cover"},
      {KX_PROP_BACKGROUND_SIZE, "foo", "NULL"},
      {KX_PROP_BORDER_SPACING, "2px", "2px 2px"},
      {KX_PROP_BORDER_SPACING, "2px -1px", "NULL"},
      {KX_PROP_ASPECT_RATIO, "16 / 9", "1.77778"},
      {KX_PROP_ASPECT_RATIO, "2", "2"},
      {KX_PROP_ASPECT_RATIO, "0 / 1", "NULL"},
      {KX_PROP_ASPECT_RATIO, "1 / 0", "NULL"},
      {KX_PROP_ASPECT_RATIO, "AUTO", "auto"},
      {KX_PROP_CONTENT, "'a\\41 b'", "aAb"},
      {KX_PROP_CONTENT, "'x' attr(title)", "'x' attr(title)"},
      {KX_PROP_CONTENT, "NONE", "none"},
      {KX_PROP_CONTENT, "\"\\1F600\"", "\xF0\x9F\x98\x80"},
      {KX_PROP_COUNTER_RESET, "Item 0", "Item 0"},
      {KX_PROP_BACKGROUND_IMAGE, "url(a.png)", "url(\"a.png\")"},
      {KX_PROP_BACKGROUND_IMAGE, "url( 'b c.png' )", "url(\"b c.png\")"},
      {KX_PROP_BACKGROUND_IMAGE, "NONE", "none"},
      {KX_PROP_BACKGROUND_IMAGE, "banana", "NULL"},
      {KX_PROP_BACKGROUND_IMAGE, "url()", "NULL"},
      {KX_PROP_MASK_IMAGE, "image-set(url(m.png) 1x)", "url(\"m.png\")"},
      // Layers: the first is kept, every one must be an image.
      {KX_PROP_BACKGROUND_IMAGE, "linear-gradient(red, blue), url(a.png)",
       "linear-gradient(180deg, rgba(255,0,0,1) 0%, rgba(0,0,255,1) 100%)"},
      {KX_PROP_MASK_IMAGE, "url(a.png), none", "url(\"a.png\")"},
      {KX_PROP_BACKGROUND_IMAGE, "url(a.png), banana", "NULL"},
      {KX_PROP_GRID_TEMPLATE_COLUMNS, "none", "none"},
      {KX_PROP_GRID_TEMPLATE_COLUMNS, "banana", "NULL"},
      {KX_PROP_GRID_TEMPLATE_AREAS, "none", "none"},
  };
  check(cases, G_N_ELEMENTS(cases));
}

// A shadow needs at least two lengths; missing blur and spread become 0 and em is resolved against
// 16px. "inset" may come last but is printed first. Alpha shows the byte rounding: .5 becomes 128
// / 255 = 0.501961, and 25% becomes 64 / 255 = 0.25098. One bad layer or a trailing comma refuses
// the whole list.
TEST_F(Parsers, Shadows) {
  const value_case cases[] = {
      {KX_PROP_BOX_SHADOW, "2px 3px", "2px 3px 0px 0px rgba(0,0,0,0.501961)"},
      {KX_PROP_BOX_SHADOW, "1em 1em 2em red inset", "inset 16px 16px 32px 0px rgba(255,0,0,1)"},
      // A colour function keeps the blanks inside its parentheses.
      {KX_PROP_BOX_SHADOW, "0 2px 4px rgba(0, 0, 0, .5)", "0px 2px 4px 0px rgba(0,0,0,0.501961)"},
      {KX_PROP_BOX_SHADOW, "0 0 1px rgb(0 0 0 / 25%), inset 1px 1px hsl(0, 100%, 50%)",
       "0px 0px 1px 0px rgba(0,0,0,0.25098), inset 1px 1px 0px 0px rgba(255,0,0,1)"},
      {KX_PROP_BOX_SHADOW, "5px", "NULL"},
      {KX_PROP_BOX_SHADOW, "1px 1px banana", "NULL"},
      {KX_PROP_BOX_SHADOW, "1px 1px red,", "NULL"},
      {KX_PROP_BOX_SHADOW, "none", "none"},
      {KX_PROP_TEXT_SHADOW, "1px 1px 2px currentcolor", "1px 1px 2px 0px rgba(0,0,0,0.501961)"},
  };
  check(cases, G_N_ELEMENTS(cases));
  // Builds "1px 1px, 2px 1px, ... 9px 1px". The x offset numbers each shadow, so the check below
  // can tell which ones were kept.
  std::string nine;
  for (int i = 0; i < 9; i++)
    nine += std::string(i ? ", " : "") + std::to_string(i + 1) + "px 1px";
  kx_css_value *v = parse_value_for(&style_page.env, KX_PROP_BOX_SHADOW, nine.c_str());
  // ASSERT ends the test here, because the next lines dereference the pointer.
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->shadows.count, 8);
  // The last slot holds the eighth shadow, so the ninth was dropped from the end and the list was
  // not refused.
  EXPECT_EQ(v->shadows.items[7].x, 8);
  kx_css_value_free(v);
}

// Single-axis functions are stored in their two-axis form, the other axis filled with the neutral
// value: 1 for scale, 0 for translate and skew. A function that is unsupported or has too few
// arguments is skipped, leaving an empty list that prints "none", while a word that is no function
// refuses the value.
TEST_F(Parsers, Transforms) {
  // Origin keywords go to their own axis whatever the order, so "bottom left" gives x 0% and y
  // 100%. A lone "top" leaves x at 50%.
  const value_case cases[] = {
      {KX_PROP_TRANSFORM, "rotate(0.25turn) translate(10px, 50%)", "rotate(90deg) translate(10px, 50%)"},
      {KX_PROP_TRANSFORM, "scalex(2)", "scale(2, 1)"},
      {KX_PROP_TRANSFORM, "scaleY(3)", "scale(1, 3)"},
      {KX_PROP_TRANSFORM, "skewy(10deg)", "skew(0deg, 10deg)"},
      {KX_PROP_TRANSFORM, "translateY(5px)", "translate(0px, 5px)"},
      {KX_PROP_TRANSFORM, "matrix(1, 0, 0, 1, 10, 20)", "matrix(1, 0, 0, 1, 10, 20)"},
      {KX_PROP_TRANSFORM, "matrix(1, 0)", "none"},
      {KX_PROP_TRANSFORM, "rotatex(10deg)", "none"},
      {KX_PROP_TRANSFORM, "none", "none"},
      {KX_PROP_TRANSFORM, "banana", "NULL"},
      {KX_PROP_TRANSFORM_ORIGIN, "top", "translate(50%, 0%)"},
      {KX_PROP_TRANSFORM_ORIGIN, "10px right", "translate(10px, 50%)"},
      {KX_PROP_TRANSFORM_ORIGIN, "bottom left", "translate(0%, 100%)"},
  };
  check(cases, G_N_ELEMENTS(cases));
  // Seven functions against room for six: the surplus is cut off and the value stays valid.
  kx_css_value *v = parse_value_for(&style_page.env, 
      KX_PROP_TRANSFORM, "scale(1) scale(2) scale(3) scale(4) scale(5) scale(6) scale(7)");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->transform.count, 6);
  kx_css_value_free(v);
}

// Times are stored in milliseconds, the first as duration and the second as delay. A transition on
// a property that cannot be animated here is skipped; if nothing else is left the value is
// refused, whereas "none" is a valid empty list that prints "". Of five animations the first four
// are kept.
TEST_F(Parsers, TransitionsAndAnimations) {
  const value_case cases[] = {
      {KX_PROP_TRANSITION, "opacity 300ms ease-in, width 1s", "300ms"},
      {KX_PROP_TRANSITION, "all 0.2s 1s", "200ms 1000ms"},
      {KX_PROP_TRANSITION, "width 1s", "NULL"},
      {KX_PROP_TRANSITION, "none", ""},
      {KX_PROP_ANIMATION, "spin 2s linear infinite", "spin 2000ms"},
      {KX_PROP_ANIMATION, "3 spin", "spin 3000ms"},
      {KX_PROP_ANIMATION, "a 1s, b 2s, c 3s, d 4s, e 5s", "a 1000ms, b 2000ms, c 3000ms, d 4000ms"},
  };
  check(cases, G_N_ELEMENTS(cases));

  // The serialised text leaves out the property, timing function, iteration count, direction and
  // fill mode, so the checks from here on read the fields directly.
  kx_css_value *v = parse_value_for(&style_page.env, KX_PROP_TRANSITION, "opacity 300ms ease-in, width 1s");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->anims.items[0].property, KX_ANIM_OPACITY);
  EXPECT_EQ(v->anims.items[0].timing.kind, KX_TIMING_EASE_IN);
  kx_css_value_free(v);

  v = parse_value_for(&style_page.env, KX_PROP_ANIMATION, "spin 2s linear infinite");
  ASSERT_NE(v, nullptr);
  // "infinite" is stored as -1 iterations.
  EXPECT_EQ(v->anims.items[0].iterations, -1);
  EXPECT_EQ(v->anims.items[0].timing.kind, KX_TIMING_LINEAR);
  kx_css_value_free(v);

  // The bare 3 follows the duration and is taken as the iteration count. Direction and fill mode
  // are plain integers: "alternate" is 2 and "both" is 3.
  v = parse_value_for(&style_page.env, KX_PROP_ANIMATION, "spin 1s 3 alternate both");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->anims.items[0].iterations, 3);
  EXPECT_EQ(v->anims.items[0].direction, 2);
  EXPECT_EQ(v->anims.items[0].fill_mode, 3);
  kx_css_value_free(v);

  // The comma inside steps() must not start a second animation. "jump-start" is stored as step
  // position 1.
  v = parse_value_for(&style_page.env, KX_PROP_ANIMATION, "x 1s steps(4, jump-start)");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->anims.items[0].timing.kind, KX_TIMING_STEPS);
  EXPECT_EQ(v->anims.items[0].timing.steps, 4);
  EXPECT_EQ(v->anims.items[0].timing.step_position, 1);
  kx_css_value_free(v);

  v = parse_value_for(&style_page.env, KX_PROP_TRANSITION, "transform 1s cubic-bezier(0.1, 0.7, 1.0, 0.1)");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->anims.items[0].timing.kind, KX_TIMING_CUBIC_BEZIER);
  // y1 is the second argument, so this also shows that the four numbers are stored in the order
  // x1, y1, x2, y2.
  EXPECT_DOUBLE_EQ(v->anims.items[0].timing.y1, 0.7);
  kx_css_value_free(v);
}

TEST_F(Parsers, LexicalHelpers) {
  char *tokens[4];
  // The input has six tokens but the array has room for four, so splitting has to stop at its
  // size. Brackets and quotes hold their blanks together. Each returned token is allocated and
  // belongs to the caller.
  int n = split_ws("  a  rgba(0, 0, 0, .5) 'x y' b c d", tokens);
  ASSERT_EQ(n, 4);
  EXPECT_STREQ(tokens[1], "rgba(0, 0, 0, .5)");
  EXPECT_STREQ(tokens[2], "'x y'");
  for (int i = 0; i < n; i++)
    g_free(tokens[i]);
  // With a limit of 0, or with nothing but blanks, no token is returned and there is nothing to
  // free.
  EXPECT_EQ(split_ws_limit("a b", tokens, 0), 0);
  EXPECT_EQ(split_ws("   ", tokens), 0);

  // Only absolute size keywords have a fixed px size. "smaller" depends on the parent's font size,
  // so it gives -1, as NULL does.
  EXPECT_EQ(font_size_keyword_px("XXX-Large"), 48);
  EXPECT_EQ(font_size_keyword_px("smaller"), -1);
  EXPECT_EQ(font_size_keyword_px(NULL), -1);

  // A length of -1 does not mean "up to the terminator" here, unlike in many GLib calls: the
  // result is an empty string, which still has to be freed.
  char *lower = ascii_lower("AbC", -1);
  EXPECT_STREQ(lower, "");
  g_free(lower);

  // A raw newline ends an unclosed string. The cursor stays on the newline, so the caller still
  // sees it.
  const char *text = "'ab\nrest";
  const char *cursor = text;
  char *s = read_css_string(&cursor, text + strlen(text));
  EXPECT_STREQ(s, "ab");
  EXPECT_EQ(*cursor, '\n');
  g_free(s);

  // Once C++ has read the literal, the CSS text holds an escaped quote, a backslash before a
  // newline and \0. The quote is kept, the escaped newline disappears and code point 0 becomes
  // U+FFFD, the bytes EF BF BD. The cursor ends just after the closing quote.
  text = "\"a\\\"b\\\ncd\\0\" tail";
  cursor = text;
  s = read_css_string(&cursor, text + strlen(text));
  EXPECT_STREQ(s, "a\"bcd\xEF\xBF\xBD");
  EXPECT_STREQ(cursor, " tail");
  g_free(s);

  // A full turn is 400 grad, so 100grad is 90 degrees. A unit without a number gives 0.
  EXPECT_EQ(parse_angle_deg("1turn"), 360);
  EXPECT_EQ(parse_angle_deg("100grad"), 90);
  EXPECT_EQ(parse_angle_deg("deg"), 0);
}

// Covers both directions: with a decimal comma in force, a locale-aware read would stop at the
// point in "12.5px" and a locale-aware print would write "12,5px".
TEST_F(Parsers, NumbersIgnoreTheLocale) {
  kx_comma_locale comma;
  KX_NEED_COMMA_LOCALE(comma);
  EXPECT_EQ(parsed(KX_PROP_WIDTH, "12.5px"), "12.5px");
  EXPECT_EQ(parsed(KX_PROP_OPACITY, "0.25"), "0.25");
}

TEST_F(Parsers, HostileInputEndsInvalid) {
  // Deeply nested calc() must end in an invalid value, not a crash.
  std::string deep;
  for (int i = 0; i < 5000; i++)
    deep += "calc(";
  deep += "1px";
  for (int i = 0; i < 5000; i++)
    deep += ")";
  EXPECT_EQ(parsed(KX_PROP_WIDTH, deep.c_str()), "NULL");

  // Bare parentheses nest without the calc name, so the depth limit has to count them as well.
  std::string parens = "calc(" + std::string(100000, '(') + "1px" + std::string(100000, ')') + ")";
  EXPECT_EQ(parsed(KX_PROP_WIDTH, parens.c_str()), "NULL");

  std::string long_shadow;
  for (int i = 0; i < 20000; i++)
    long_shadow += "1px 1px red, ";
  // The last shadow is added without a comma, since a trailing one would refuse the list and the
  // cap of eight would go untested.
  long_shadow += "1px 1px red";
  kx_css_value *v = parse_value_for(&style_page.env, KX_PROP_BOX_SHADOW, long_shadow.c_str());
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->shadows.count, 8);
  kx_css_value_free(v);

  std::string many_fns;
  for (int i = 0; i < 20000; i++)
    many_fns += "rotatex(1deg) ";
  // All 20,000 functions are well formed but unsupported, so each is skipped and the list ends up
  // empty.
  EXPECT_EQ(parsed(KX_PROP_TRANSFORM, many_fns.c_str()), "none");
  // 50,000 quote marks form a long run of tiny strings, none of which is a valid row of areas.
  EXPECT_EQ(parsed(KX_PROP_GRID_TEMPLATE_AREAS, std::string(50000, '\'').c_str()), "NULL");

  // Long lists of functions or candidates are read in one pass.
  std::string filters, candidates = "image-set(";
  // The count is high enough that rescanning the text for each entry would make the test
  // noticeably slow.
  for (int i = 0; i < 200000; i++) {
    filters += "blur(1px) ";
    candidates += "url(a.png) 2x, ";
  }
  // The loop leaves a blank after the last function, which the parsed value does not keep, so the
  // expected text drops its final character.
  EXPECT_EQ(parsed(KX_PROP_FILTER, filters.c_str()), filters.substr(0, filters.size() - 1));
  // A candidate without a resolution counts as 1x, so the very last one is chosen over all the 2x
  // entries, and the parser has to read the whole list to find it.
  EXPECT_EQ(parsed(KX_PROP_BACKGROUND_IMAGE, (candidates + "url(b.png))").c_str()), "url(\"b.png\")");
}

TEST(Serialise, ValueTexts) {
  EXPECT_EQ(text_of(NULL), "NULL");
  // Called directly because text_of handles NULL itself and would never pass it on. The empty
  // result is still an allocated string.
  char *empty = kx_css_value_serialize(NULL);
  EXPECT_STREQ(empty, "");
  g_free(empty);

  // The table owns its values until the loop hands each one to text_of, which frees it, so the
  // rows can be used only once. Numbers print with six significant digits, hence 1.23457e+06, and
  // a unit outside the enum prints as a bare number.
  const struct {
    kx_css_value *value;
    const char *expected;
  } cases[] = {
      {kx_css_value_new_length(1.5, KX_UNIT_EM), "1.5em"},
      {kx_css_value_new_length(2, KX_UNIT_NUMBER), "2"},
      {kx_css_value_new_length(3, (kx_css_unit)40), "3"},
      {kx_css_value_new_length(1234567, KX_UNIT_PX), "1.23457e+06px"},
      {kx_css_value_new_length(0.00001, KX_UNIT_VW), "1e-05vw"},
      {kx_css_value_new_color(255, 0, 0, 255), "rgb(255, 0, 0)"},
      {kx_css_value_new_color(255, 0, 0, 128), "rgba(255, 0, 0, 0.5)"},
      {kx_css_value_new_color(0, 0, 0, 0), "rgba(0, 0, 0, 0)"},
      {kx_css_value_new_text(KX_CSS_URL, "a b.png", -1), "url(\"a b.png\")"},
      {kx_css_value_new(KX_CSS_SHADOWS), ""},
      {kx_css_value_new(KX_CSS_TRACKS), ""},
      {kx_css_value_new(KX_CSS_AREAS), ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(text_of(c.value), c.expected);

  // A mix prints its px part first and leaves out a part that is zero. The later cases set only
  // one field and rely on a new value starting with the other at zero. The variable can be reused
  // because text_of has freed the previous value.
  kx_css_value *mix = kx_css_value_new(KX_CSS_MIX);
  mix->mix.percent = 50;
  mix->mix.px = 10;
  EXPECT_EQ(text_of(mix), "calc(10px + 50%)");
  mix = kx_css_value_new(KX_CSS_MIX);
  mix->mix.px = 10;
  EXPECT_EQ(text_of(mix), "10px");
  mix = kx_css_value_new(KX_CSS_MIX);
  mix->mix.percent = 50;
  EXPECT_EQ(text_of(mix), "50%");

  // A kind outside the enum has to pass through both the serialiser and the free function; it
  // prints as an empty string.
  kx_css_value *unknown = kx_css_value_new((kx_css_kind)99);
  EXPECT_EQ(text_of(unknown), "");
}

}  // namespace
