// Style readers: keywords, lengths, font weights, the family for Pango and
// the used column count, read from hand-made styles.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <string>

#include "style/cascade.h"
#include "style/ua.h"
#include "tests/support/style_env.h"

namespace {

// A zero-filled style whose values the test sets and this fixture frees.
class Readers : public ::testing::Test {
 protected:
  style_env_scope style_page;  // the page's style record, handed to the calls of the test

 protected:
  // The braces start every slot at NULL, so set() and TearDown can pass untouched slots to the
  // free call.
  kx_style style{};
  void SetUp() override {
    style_page.viewport(1000, 800);
    // The callback is set without any context and would outlast the test, so it is cleared before
    // and after each one. The alias callback is not cleared here: a test that installs it must
    // remove it before it ends.
    kx_css_set_font_available_cb(NULL);
  }
  void TearDown() override {
    for (kx_css_value *&value : style.values) {
      kx_css_value_free(value);
      value = NULL;
    }
    kx_css_set_font_available_cb(NULL);
    style_page.viewport(1000, 800);
  }
  // Takes ownership of the value and frees the one it replaces, so a test can refill a slot as
  // often as it likes. NULL empties the slot. Never free a value after handing it over, because
  // TearDown does that.
  void set(int32_t prop, kx_css_value *value) {
    kx_css_value_free(style.values[prop]);
    style.values[prop] = value;
  }
};

// The caller owns the result and either hands it to set() or frees it.
static kx_css_value *keyword(const char *text) {
  return kx_css_value_new_text(KX_CSS_KEYWORD, text, -1);
}

TEST_F(Readers, KeywordOfASlot) {
  set(KX_PROP_DISPLAY, keyword("flex"));
  set(KX_PROP_WIDTH, kx_css_value_new_length(10, KX_UNIT_PX));
  EXPECT_STREQ(kx_style_keyword(&style, KX_PROP_DISPLAY), "flex");
  EXPECT_EQ(kx_style_keyword(&style, KX_PROP_WIDTH), nullptr);  // another kind
  EXPECT_EQ(kx_style_keyword(&style, KX_PROP_COLOR), nullptr);  // empty slot
  EXPECT_EQ(kx_style_keyword(NULL, KX_PROP_DISPLAY), nullptr);
  EXPECT_EQ(kx_style_keyword(&style, -1), nullptr);
  EXPECT_EQ(kx_style_keyword(&style, KX_PROP_COUNT), nullptr);  // sub-style slots are not values
}

// The kind counts as well as the text: a URL value holding "flex" is refused. These values never
// enter the style, so the test frees them itself.
TEST_F(Readers, KeywordIs) {
  kx_css_value *flex = keyword("flex");
  kx_css_value *url = kx_css_value_new_text(KX_CSS_URL, "flex", -1);
  kx_css_value *textless = kx_css_value_new(KX_CSS_KEYWORD);
  EXPECT_EQ(kx_css_keyword_is(flex, "flex"), 1);
  EXPECT_EQ(kx_css_keyword_is(flex, "FLEX"), 0);  // byte for byte
  EXPECT_EQ(kx_css_keyword_is(flex, "fle"), 0);
  EXPECT_EQ(kx_css_keyword_is(flex, NULL), 0);
  EXPECT_EQ(kx_css_keyword_is(NULL, "flex"), 0);
  EXPECT_EQ(kx_css_keyword_is(url, "flex"), 0);
  EXPECT_EQ(kx_css_keyword_is(textless, ""), 0);
  kx_css_value_free(flex);
  kx_css_value_free(url);
  kx_css_value_free(textless);
}

// Pixels and plain numbers come back unchanged, negative ones included; units that need a context,
// other kinds and NULL give the fallback. A mix yields its pixel part alone, so 50% plus 12px
// reads as 12.
TEST_F(Readers, LengthOr) {
  struct Case {
    kx_css_value *value;
    double expected;
  };
  kx_css_value *mix = kx_css_value_new(KX_CSS_MIX);
  mix->mix.percent = 50;
  mix->mix.px = 12;
  const Case cases[] = {
      {kx_css_value_new_length(12.5, KX_UNIT_PX), 12.5},
      {kx_css_value_new_length(3, KX_UNIT_NUMBER), 3},
      {kx_css_value_new_length(-4, KX_UNIT_PX), -4},
      {kx_css_value_new_length(50, KX_UNIT_PCT), 99},  // fallback
      {kx_css_value_new_length(2, KX_UNIT_EM), 99},
      {kx_css_value_new_length(10, KX_UNIT_CQW), 99},
      {mix, 12},
      {keyword("auto"), 99},
      {kx_css_value_new_color(1, 2, 3, 4), 99},
      {NULL, 99},
  };
  // 99 occurs in no input, so seeing it proves that the fallback was taken. Each value is freed
  // right after its check, which is why one pointer must not stand in two rows.
  for (const Case &c : cases) {
    EXPECT_EQ(kx_css_length_or(c.value, 99), c.expected);
    kx_css_value_free(c.value);
  }
}

// Numbers round to the nearest hundred, halves upwards, and stay within 100 to 1000: 149 gives
// 100, 150 gives 200, 1200 gives 1000. "bolder" gives 400 for parents below 350, 700 below 550,
// 900 below 900, and otherwise keeps the parent. "lighter" gives 100 below 550, 400 below 750,
// then 700. With parent -1 both act as if it were 400.
TEST_F(Readers, FontWeight) {
  struct Case {
    const char *text;  // NULL: a length value
    int parent;
    int expected;
  };
  const Case cases[] = {
      {"normal", 700, 400},  {"bold", 100, 700},     {"550", -1, 600},     {"149", -1, 100},
      {"150", -1, 200},      {"1200", -1, 1000},     {"1000", -1, 1000},   {"0", -1, 100},
      {"951", -1, 1000},     {"949", -1, 900},       {"400.7", -1, 400},
      {"bolder", 300, 400},  {"bolder", 400, 700},   {"bolder", 699, 900}, {"bolder", 700, 900},
      {"bolder", 800, 900},  {"bolder", -1, 700},    {"bolder", 0, 700},
      {"lighter", 500, 100}, {"lighter", 800, 700},  {"lighter", 400, 100}, {"lighter", -1, 100},
      {"bolder", 349, 400},  {"bolder", 550, 900},   {"bolder", 950, 950}, {"lighter", 750, 700},
      {"lighter", 549, 100}, {"lighter", 550, 400},
      {"inherit", 650, 650}, {"auto", -1, -1},       {NULL, 500, 500},
  };
  for (const Case &c : cases) {
    // Weights are read from keyword text. The row without text builds a length of 600, which is
    // not taken as a weight, so the parent's 500 is the answer.
    kx_css_value *value = c.text ? keyword(c.text) : kx_css_value_new_length(600, KX_UNIT_NUMBER);
    EXPECT_EQ(kx_css_font_weight_number(value, c.parent), c.expected)
        << (c.text ? c.text : "(length)") << " under " << c.parent;
    kx_css_value_free(value);
  }
  EXPECT_EQ(kx_css_font_weight_number(NULL, -1), -1);
}

// Accepts the families of a small fake font registry.
static int fake_fonts(const char *family) {
  // The comparison is exact, so the last name matches only after the list reader has removed the
  // outer quotes and the backslashes.
  return strcmp(family, "Georgia") == 0 || strcmp(family, "Noto Sans") == 0 ||
         strcmp(family, "My \"Odd\" Font") == 0;
}

// Asks without a page and copies the answer before freeing it, so callers have nothing to release.
static std::string family(const char *list) {
  char *result = kx_css_font_family_for_pango(NULL, list);
  std::string out = result ? result : "(null)";
  g_free(result);
  return out;
}

// With no callback an ordinary name counts as installed and the first usable item wins. Passed
// over are var() items, CSS-wide keywords in any case, and certain names such as Segoe UI or Linux
// Libertine. A list with nothing usable ends in sans-serif.
TEST_F(Readers, FontFamilyWithoutRegistry) {
  struct Case {
    const char *list;
    const char *expected;
  };
  const Case cases[] = {
      {NULL, "sans-serif"},
      {"", "sans-serif"},
      {"\"Linux Libertine\", Georgia, serif", "Georgia"},
      {"-apple-system, BlinkMacSystemFont, \"Segoe UI\", Roboto", "sans-serif"},
      {"var(--font), monospace", "monospace"},
      {"inherit, REVERT-LAYER, Libertinus Serif, serif", "serif"},
      {"UI-Monospace", "monospace"},
      {"Roboto Condensed", "sans-serif"},
      {"SF Pro Display", "sans-serif"},
      {"Optimistic Text", "sans-serif"},
      {"FANTASY", "fantasy"},
      {"emoji", "emoji"},
      {"  'Open   Sans' , serif", "Open Sans"},
      {"\"Open, Sans\", serif", "Open, Sans"},  // commas inside quotes do not split
      {"'It\\'s' , serif", "It's"},
      {"A\\,B", "A\\"},  // a backslash protects only inside quotes
      {"Trailing\\", "Trailing\\"},
      {" , ,", "sans-serif"},
      {"\"\", serif", "serif"},
      {"\"unclosed, serif", "\"unclosed, serif"},  // one item, quote kept
  };
  for (const Case &c : cases)
    EXPECT_EQ(family(c.list), c.expected) << (c.list ? c.list : "(null)");
}

TEST_F(Readers, FontFamilyAsksTheRegistry) {
  kx_css_set_font_available_cb(fake_fonts);
  struct Case {
    const char *list;
    const char *expected;
  };
  // Names are tried in list order, and one the registry lacks gives way to the next. Arial is
  // different: the fake registry does not know it, yet the search stops there with sans-serif and
  // never reaches Georgia.
  const Case cases[] = {
      {"\"Linux Libertine\", Georgia, serif", "Georgia"},
      {"Missing, Georgia", "Georgia"},
      {"Missing, Other", "sans-serif"},
      {"Missing, cursive", "cursive"},  // generic names need no registry
      {"Arial, Georgia", "sans-serif"},
      {"'Noto Sans', serif", "Noto Sans"},
      {"\"My \\\"Odd\\\" Font\", serif", "My \"Odd\" Font"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(family(c.list), c.expected) << c.list;
  // Without the callback "Missing" counts as installed again, so the same list now stops at its
  // first item.
  kx_css_set_font_available_cb(NULL);
  EXPECT_EQ(family("Missing, Georgia"), "Missing");
}

// A page's own families by another name; "Hidden" is refused outright.
static char *fake_alias(kx_node *document, const char *family) {
  (void)document;
  if (g_ascii_strcasecmp(family, "Page Font") == 0) return g_strdup("page-font-7");
  if (strcmp(family, "Hidden") == 0) return g_strdup("");
  return NULL;
}

// For each item the alias is asked before the registry, but list order still rules. In "Georgia,
// Page Font" the alias has no answer for Georgia, the registry accepts it, and Page Font is never
// reached. A generic name ends the search in the same way.
TEST_F(Readers, FontFamilyAliasComesFirst) {
  kx_css_set_font_available_cb(fake_fonts);
  kx_css_set_font_alias_cb(fake_alias);
  struct Case {
    const char *list;
    const char *expected;
  };
  const Case cases[] = {
      {"'page font', serif", "page-font-7"},
      {"Hidden, Georgia", "Georgia"},
      {"Hidden", "sans-serif"},
      {"Missing, Page Font", "page-font-7"},
      {"Georgia, Page Font", "Georgia"},
      {"serif, Page Font", "serif"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(family(c.list), c.expected) << c.list;
  kx_css_set_font_alias_cb(NULL);
  kx_css_set_font_available_cb(NULL);
  // With the alias gone "Hidden" is an ordinary name again, so the earlier refusal must not have
  // been kept.
  EXPECT_EQ(family("Hidden, Georgia"), "Hidden");
}

// An alias whose answers the test changes, telling the style engine so.
static const char *g_alias_target = NULL;
static int g_installed_calls = 0;
static char *switchable_alias(kx_node *document, const char *family) {
  (void)document;
  // While no target is set the alias has no answer, and system-ui then resolves to sans-serif.
  return g_alias_target && strcmp(family, "system-ui") == 0 ? g_strdup(g_alias_target) : NULL;
}
static char *echo_alias(kx_node *document, const char *family) {
  (void)document;
  // Every name gets a different answer, so a kept answer handed to the wrong list shows up at
  // once.
  return family[0] == 'f' ? g_strdup_printf("page-%s", family) : NULL;
}
static kx_node *g_alias_page_a = NULL;
// "page-a" or "page-b" by the page asked for (the first page seen is a).
static char *page_alias(kx_node *document, const char *family) {
  // A lookup without a page gets no alias. Leaving early also keeps NULL from being recorded as
  // the first page.
  if (!document || strcmp(family, "Shop Font") != 0) return NULL;
  if (!g_alias_page_a) g_alias_page_a = document;
  return g_strdup(document == g_alias_page_a ? "page-a" : "page-b");
}
static int counting_fonts(const char *family) {
  // The count tells a fresh lookup from a kept answer, which the returned family alone cannot
  // show.
  g_installed_calls++;
  return strcmp(family, "Georgia") == 0;
}

// Answers are kept while the font sources stay the same: a change the alias
// announces, or another callback, gives new answers at once, and answers
// that asked which fonts are installed are asked again every time.
TEST_F(Readers, FontFamilyAnswersFollowTheFontSources) {
  kx_css_set_font_available_cb(counting_fonts);
  kx_css_set_font_alias_cb(switchable_alias);
  g_alias_target = NULL;
  for (int i = 0; i < 3; i++) EXPECT_EQ(family("system-ui, sans-serif"), "sans-serif");
  g_alias_target = "page-font-1";
  // The callback pointer is unchanged, so the engine cannot notice the new target by itself. This
  // call must follow each change, or the kept answer may come back.
  kx_css_font_sources_changed();
  EXPECT_EQ(family("system-ui, sans-serif"), "page-font-1");
  g_alias_target = "page-font-2";
  kx_css_font_sources_changed();
  EXPECT_EQ(family("system-ui, sans-serif"), "page-font-2");
  // Swapping the callback is enough to drop kept answers; no separate announcement is needed.
  kx_css_set_font_alias_cb(NULL);
  EXPECT_EQ(family("system-ui, sans-serif"), "sans-serif");
  g_installed_calls = 0;
  for (int i = 0; i < 3; i++) EXPECT_EQ(family("Georgia, serif"), "Georgia");
  // Each lookup asks about Georgia once and stops there, so three lookups make three calls. A kept
  // answer would leave the count at 1.
  EXPECT_EQ(g_installed_calls, 3);
  // Lists that fall in one slot never take each other's answer.
  kx_css_set_font_alias_cb(echo_alias);
  // The second round repeats all forty lists, so it meets whatever answers the first round left
  // behind.
  for (int round = 0; round < 2; round++)
    for (int i = 0; i < 40; i++) {
      std::string name = "f" + std::to_string(i);
      EXPECT_EQ(family((name + ", serif").c_str()), "page-" + name);
    }
  kx_css_set_font_alias_cb(NULL);
  g_alias_target = NULL;
  kx_css_set_font_available_cb(NULL);
  // Each page gets its own answers, asked in turn, whatever was kept.
  kx_node page_a = {}, page_b = {};
  kx_css_set_font_alias_cb(page_alias);
  for (int round = 0; round < 3; round++) {
    // page_a has to be asked first, because page_alias gives "page-a" to the first page it sees.
    // It compares addresses only, so empty nodes will do.
    char *a = kx_css_font_family_for_pango_in(&page_a, "Shop Font, serif");
    char *b = kx_css_font_family_for_pango_in(&page_b, "Shop Font, serif");
    char *none = kx_css_font_family_for_pango_in(NULL, "Shop Font, serif");
    EXPECT_STREQ(a, "page-a");
    EXPECT_STREQ(b, "page-b");
    EXPECT_STREQ(none, "Shop Font");  // no page: taken as installed
    g_free(a);
    g_free(b);
    g_free(none);
  }
  kx_css_set_font_alias_cb(NULL);
}

TEST_F(Readers, ColumnCountAndGap) {
  // Starting at -1 shows that the call really writes the gap. Without a style, or with an empty
  // one, the result is one column and a 16 px gap.
  double gap = -1;
  EXPECT_EQ(kx_css_used_column_count(&style_page.env, NULL, &gap, 800), 1);
  EXPECT_EQ(gap, 16);
  EXPECT_EQ(kx_css_used_column_count(&style_page.env, &style, &gap, 800), 1);
  EXPECT_EQ(gap, 16);

  set(KX_PROP_COLUMN_COUNT, kx_css_value_new_length(2.5, KX_UNIT_NUMBER));
  // Fractional counts round to the nearest whole number: 2.5 gives 3 and 2.49 gives 2.
  EXPECT_EQ(kx_css_used_column_count(&style_page.env, &style, NULL, 800), 3);
  set(KX_PROP_COLUMN_COUNT, kx_css_value_new_length(2.49, KX_UNIT_NUMBER));
  EXPECT_EQ(kx_css_used_column_count(&style_page.env, &style, NULL, 800), 2);
  // column-count wins over column-width.
  set(KX_PROP_COLUMN_WIDTH, kx_css_value_new_length(500, KX_UNIT_PX));
  // The width alone would give a single column, since (800 + 16) / (500 + 16) is below 2.
  EXPECT_EQ(kx_css_used_column_count(&style_page.env, &style, NULL, 800), 2);

  set(KX_PROP_COLUMN_COUNT, kx_css_value_new_length(1, KX_UNIT_NUMBER));
  set(KX_PROP_COLUMN_WIDTH, kx_css_value_new_length(200, KX_UNIT_PX));
  // A count of 1 does not override the width. The number of columns is (available + gap) / (width
  // + gap), rounded down: 666 / 216 gives 3.
  EXPECT_EQ(kx_css_used_column_count(&style_page.env, &style, &gap, 650), 3);
  EXPECT_EQ(gap, 16);
  set(KX_PROP_COLUMN_WIDTH, kx_css_value_new_length(300, KX_UNIT_PX));
  EXPECT_EQ(kx_css_used_column_count(&style_page.env, &style, NULL, 500), 1);
  EXPECT_EQ(kx_css_used_column_count(&style_page.env, &style, NULL, 316), 1);  // needs more than gap + width
  // 633 / 316 is just over 2, so two 300 px columns and the gap between them fit.
  EXPECT_EQ(kx_css_used_column_count(&style_page.env, &style, NULL, 617), 2);
  set(KX_PROP_COLUMN_WIDTH, kx_css_value_new_length(10, KX_UNIT_EM));  // 160 px
  EXPECT_EQ(kx_css_used_column_count(&style_page.env, &style, NULL, 600), 3);
  set(KX_PROP_COLUMN_WIDTH, kx_css_value_new_length(25, KX_UNIT_PCT));
  // Four 250 px columns would fill the 1000 px exactly, but the gaps need room too: 1016 / 266
  // rounds down to 3.
  EXPECT_EQ(kx_css_used_column_count(&style_page.env, &style, NULL, 1000), 3);  // 250 px columns with 16 px gaps
  set(KX_PROP_COLUMN_WIDTH, kx_css_value_new_length(20, KX_UNIT_VW));  // 200 px
  // vw refers to the 1000 px viewport from SetUp, not to the 650 px available here.
  EXPECT_EQ(kx_css_used_column_count(&style_page.env, &style, NULL, 650), 3);
  set(KX_PROP_COLUMN_WIDTH, kx_css_value_new_length(1, KX_UNIT_PX));  // too narrow
  EXPECT_EQ(kx_css_used_column_count(&style_page.env, &style, NULL, 650), 1);
  set(KX_PROP_COLUMN_WIDTH, kx_css_value_new_length(10, KX_UNIT_CQW));  // not resolved here
  EXPECT_EQ(kx_css_used_column_count(&style_page.env, &style, NULL, 650), 1);
  set(KX_PROP_COLUMN_WIDTH, keyword("auto"));
  EXPECT_EQ(kx_css_used_column_count(&style_page.env, &style, NULL, 650), 1);
}

// column-gap is tried first, then gap, then the 16 px default. A value that cannot be used, such
// as a negative length or a keyword, falls through to the next source.
TEST_F(Readers, ColumnGapSources) {
  struct Case {
    kx_css_value *column_gap;
    kx_css_value *gap;
    double expected;
  };
  kx_css_value *mix = kx_css_value_new(KX_CSS_MIX);
  mix->mix.percent = 10;
  mix->mix.px = 5;
  kx_css_value *column_mix = kx_css_value_new(KX_CSS_MIX);
  column_mix->mix.px = 7;
  // Percentages refer to the available 400 px, so the mix in gap gives 10% of 400 plus 5, or 45.
  // Viewport units use 1000 by 800: 1vw is 10 and 1vh is 8.
  const Case cases[] = {
      {kx_css_value_new_length(20, KX_UNIT_PX), kx_css_value_new_length(40, KX_UNIT_PX), 20},
      {kx_css_value_new_length(3, KX_UNIT_NUMBER), NULL, 3},
      {kx_css_value_new_length(2, KX_UNIT_EM), NULL, 32},
      {kx_css_value_new_length(2, KX_UNIT_REM), NULL, 32},
      {kx_css_value_new_length(5, KX_UNIT_PCT), NULL, 20},  // of 400
      {kx_css_value_new_length(1, KX_UNIT_VW), NULL, 10},
      {kx_css_value_new_length(1, KX_UNIT_VH), NULL, 8},
      {kx_css_value_new_length(1, KX_UNIT_VMIN), NULL, 16},  // unit not resolved
      {kx_css_value_new_length(-3, KX_UNIT_PX), NULL, 16},
      {keyword("normal"), kx_css_value_new_length(40, KX_UNIT_PX), 40},
      {column_mix, kx_css_value_new_length(40, KX_UNIT_PX), 40},  // column-gap takes lengths only
      {NULL, mix, 45},
      {NULL, keyword("normal"), 16},
      {NULL, NULL, 16},
  };
  // Both slots are set in every round, with NULL where a row has no value, so nothing carries over
  // from the row before. set() takes the values over, so the table frees nothing.
  for (size_t i = 0; i < G_N_ELEMENTS(cases); i++) {
    set(KX_PROP_COLUMN_GAP, cases[i].column_gap);
    set(KX_PROP_GAP, cases[i].gap);
    double gap = -1;
    // The style has neither a count nor a width, yet the gap is still reported for the single
    // column.
    EXPECT_EQ(kx_css_used_column_count(&style_page.env, &style, &gap, 400), 1);
    EXPECT_EQ(gap, cases[i].expected) << "case " << i;
  }
}

TEST_F(Readers, HugeColumnCountsAreCapped) {
  set(KX_PROP_COLUMN_COUNT, kx_css_value_new_length(1e300, KX_UNIT_NUMBER));
  // 1e300 does not fit an int, and converting such a double is undefined in C++, so the limit has
  // to apply before the conversion.
  EXPECT_EQ(kx_css_used_column_count(&style_page.env, &style, NULL, 800), KX_CSS_MAX_COLUMNS);
  set(KX_PROP_COLUMN_COUNT, NULL);
  set(KX_PROP_COLUMN_WIDTH, kx_css_value_new_length(2, KX_UNIT_PX));
  // The count slot is empty now, so this goes through the width: about 1e12 / 18 columns, again
  // beyond a 32-bit int.
  EXPECT_EQ(kx_css_used_column_count(&style_page.env, &style, NULL, 1e12), KX_CSS_MAX_COLUMNS);
  // Comparisons with NaN are false, so an upper limit test alone would not catch it; the expected
  // result is one column.
  EXPECT_EQ(kx_css_used_column_count(&style_page.env, &style, NULL, NAN), 1);
}

}  // namespace
