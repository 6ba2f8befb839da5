// The facts of the property list (inheritance, initial value, keyword
// grammar) against what the parsers, the shorthands and the cascade do with
// every property: the list is the one source of these facts.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "style/cascade.h"
#include "style/selector.h"
#include "tests/support/style_env.h"

namespace {

struct prop_row {
  int id;
  const char *name;
  int inherit;
  const char *initial;
  int has_keywords;  // a keyword grammar other than kKwNone
};

const prop_row kRows[] = {
#define X(id, name, inherit, initial, keywords) \
  {KX_PROP_##id, name, inherit, initial, strcmp(#keywords, "kKwNone") != 0},
    KX_PROP_LIST(X)
#undef X
};

static_assert(G_N_ELEMENTS(kRows) == KX_PROP_COUNT, "one row per property");

// Values tried, in this order after the property's initial value, to find
// one that a property accepts.
const char *const kSamples[] = {
    "none",          "auto",          "normal",         "2px",         "red",        "2",
    "url(a.png)",    "\"x\"",         "a",              "2px 3px",     "ltr",        "blur(2px)",
    "inset(2px)",    "scale(2)",      "opacity 1s",     "x 1s",        "16 / 9",     "wrap",
    "row",           "center",        "solid",          "break-word",  "ellipsis",   "fixed",
    "collapse",      "hidden",        "pointer",        "sans-serif",  "2px 2px red", "inside",
    "border-box",    "top",
};

// The text of a value ("" for NULL).
std::string text_of(const kx_css_value *value) {
  char *text = kx_css_value_serialize(value);
  std::string out(text);
  g_free(text);
  return out;
}

// A document with one author sheet and its computed styles; elements are
// found by id. Custom elements get nothing from the built-in sheet.
struct page {
  kx_node *doc;
  kx_stylesheet *sheet;
  GHashTable *styles;

  page(const char *html, const std::string &css) {
    doc = kx_html_parse(html, -1);
    sheet = kx_css_stylesheet_parse(NULL, css.c_str(), -1);
    styles = kx_css_compute(NULL, doc, &sheet, 1);
  }
  ~page() {
    g_hash_table_destroy(styles);
    kx_css_stylesheet_free(sheet);
    kx_node_free(doc);
  }

  const kx_style *style(const char *selector) const {
    kx_css_selector_list *group = kx_css_parse_selector_list(selector);
    const kx_css_selector *sel = kx_css_selector_list_at(group, 0);
    kx_node *found = NULL;
    std::vector<kx_node *> stack = {doc};
    while (!stack.empty() && !found) {
      kx_node *n = stack.back();
      stack.pop_back();
      if (n->kind == KX_NODE_ELEMENT && kx_css_selector_matches(NULL, sel, n))
        found = n;
      for (kx_node *c = n->first_child; c; c = c->next_sibling)
        stack.push_back(c);
    }
    kx_css_selector_list_free(group);
    return found ? (const kx_style *)g_hash_table_lookup(styles, found) : NULL;
  }
};

const char kTree[] = "<x-p id=p><x-c id=c>x</x-c><x-c id=i>x</x-c></x-p>";

// The first value text the property accepts: its initial value, else the
// first sample. "" when none parses.
std::string sample_for(const prop_row &row) {
  std::vector<const char *> tries;
  if (row.initial)
    tries.push_back(row.initial);
  for (const char *s : kSamples)
    tries.push_back(s);
  for (const char *t : tries) {
    kx_css_value *v = parse_value_for(NULL, row.id, t);
    kx_css_value_free(v);
    if (v)
      return t;
  }
  return "";
}

// 1 when the property's name is also a shorthand whose expansion does not
// write the property itself.
int name_is_other_shorthand(const prop_row &row) {
  GArray *decls = g_array_new(FALSE, TRUE, sizeof(kx_css_decl));
  g_array_set_clear_func(decls, decl_clear);
  int other = expand_shorthand(NULL, row.name, "initial", 0, decls);
  for (guint k = 0; k < decls->len && other; k++)
    if (g_array_index(decls, kx_css_decl, k).prop == row.id)
      other = 0;
  g_array_free(decls, TRUE);
  return other;
}

class PropFacts : public ::testing::Test {
 protected:
  style_env_scope style_page;  // the page's style record, handed to the calls of the test

 protected:
  void SetUp() override { style_page.viewport(1000, 800); }
};

TEST_F(PropFacts, RowsFollowIdsAndNames) {
  for (int i = 0; i < KX_PROP_COUNT; i++) {
    EXPECT_EQ(kRows[i].id, i);
    EXPECT_STREQ(kRows[i].name, kProp[i]);
    EXPECT_STREQ(kRows[i].initial, kPropInitial[i]) << kRows[i].name;
    EXPECT_TRUE(kRows[i].inherit == KX_PROP_F_INHERITED || kRows[i].inherit == KX_PROP_F_NOT_INHERITED);
    EXPECT_EQ(kx_css_prop_inherited(i), kRows[i].inherit == KX_PROP_F_INHERITED) << kRows[i].name;
  }
  EXPECT_EQ(kx_css_prop_inherited(-1), 0);
  EXPECT_EQ(kx_css_prop_inherited(KX_PROP_COUNT), 0);
}

// The initial value is a value of the property; keyword-valued properties
// accept exactly the words their grammar lists, others no bare word at all.
TEST_F(PropFacts, InitialValuesAndKeywordsParse) {
  for (const prop_row &row : kRows) {
    std::string sample = sample_for(row);
    EXPECT_FALSE(sample.empty()) << row.name << ": no sample value parses";
    if (row.initial) {
      kx_css_value *v = parse_value_for(&style_page.env, row.id, row.initial);
      EXPECT_NE(v, nullptr) << row.name << ": initial " << row.initial;
      kx_css_value_free(v);
    }
    if (row.has_keywords) {
      EXPECT_EQ(keyword_value_ok(row.id, sample.c_str()), 1) << row.name << ": " << sample;
      if (row.initial) {
        EXPECT_EQ(keyword_value_ok(row.id, row.initial), 1) << row.name;
      }
      EXPECT_EQ(keyword_value_ok(row.id, "@@"), 0) << row.name;
    } else {
      for (const char *s : kSamples) {
        EXPECT_EQ(keyword_value_ok(row.id, s), 0) << row.name << ": " << s;
      }
      if (row.initial) {
        EXPECT_EQ(keyword_value_ok(row.id, row.initial), 0) << row.name;
      }
    }
  }
}

// For every property: an element with nothing set has the initial value (an
// empty slot; font-size is always the px length of its initial keyword), a
// child of a parent with a value takes it exactly when the property
// inherits, and "initial" brings the initial value back even then.
TEST_F(PropFacts, CascadeFollowsTheTable) {
  kx_css_value *medium = parse_value_for(&style_page.env, KX_PROP_FONT_SIZE,
                                         kPropInitial[KX_PROP_FONT_SIZE]);
  ASSERT_NE(medium, nullptr);
  const std::string initial_font_size = text_of(medium);
  kx_css_value_free(medium);
  EXPECT_EQ(initial_font_size, "16px");

  for (const prop_row &row : kRows) {
    std::string sample = sample_for(row);
    if (sample.empty())
      continue;  // reported by InitialValuesAndKeywordsParse
    std::string css = std::string("#p{") + row.name + ":" + sample + "} #i{" + row.name + ":initial}";
    page pg(kTree, css);
    const kx_style *p = pg.style("#p");
    const kx_style *c = pg.style("#c");
    const kx_style *i = pg.style("#i");
    ASSERT_TRUE(p && c && i) << row.name;

    if (!p->values[row.id] && name_is_other_shorthand(row)) {
      // The name expands to other longhands; nothing can set this slot.
      continue;
    }
    ASSERT_NE(p->values[row.id], nullptr) << row.name << ": " << sample << " did not apply";
    const std::string set = text_of(p->values[row.id]);
    const std::string child = text_of(c->values[row.id]);
    const std::string reset = text_of(i->values[row.id]);
    if (row.id == KX_PROP_FONT_SIZE) {
      EXPECT_EQ(set, initial_font_size);
      EXPECT_EQ(child, initial_font_size);
      EXPECT_EQ(reset, initial_font_size);
      continue;
    }
    if (row.inherit == KX_PROP_F_INHERITED) {
      EXPECT_EQ(child, set) << row.name << " inherits";
      EXPECT_EQ(c->values[row.id], p->values[row.id]) << row.name << " shares the parent's value";
    } else {
      EXPECT_EQ(child, "") << row.name << " does not inherit";
    }
    EXPECT_EQ(reset, "") << row.name << ": initial";
  }

  // Nothing set on either element: every slot of the child is empty but
  // font-size and the inherited ones, which hold what the built-in sheet
  // gave the root.
  page bare(kTree, "");
  const kx_style *p = bare.style("#p");
  const kx_style *c = bare.style("#c");
  ASSERT_TRUE(p && c);
  for (const prop_row &row : kRows) {
    if (row.id == KX_PROP_FONT_SIZE)
      EXPECT_EQ(text_of(c->values[row.id]), initial_font_size);
    else if (row.inherit == KX_PROP_F_INHERITED)
      EXPECT_EQ(c->values[row.id], p->values[row.id]) << row.name;
    else
      EXPECT_EQ(c->values[row.id], nullptr) << row.name;
  }
}

// Keyword grammars that read lists: commas, slashes and blanks split them
// outside strings and brackets only.
TEST_F(PropFacts, KeywordGrammarsSplitLists) {
  const struct {
    int id;
    const char *text;
    int ok;
  } cases[] = {
      {KX_PROP_FONT_FAMILY, "\"a, b\" , c d,serif", 1},
      {KX_PROP_FONT_FAMILY, "a,", 0},
      {KX_PROP_FONT_FAMILY, ",a", 0},
      {KX_PROP_FONT_FAMILY, "\"a\" b", 0},
      {KX_PROP_FONT_FAMILY, "\"a", 0},
      {KX_PROP_CURSOR, "url(a,b.png) 1 2, url(c.png),pointer", 1},
      {KX_PROP_CURSOR, "url(a.png) 1, pointer", 0},
      {KX_PROP_CURSOR, "pointer, pointer", 0},
      {KX_PROP_CURSOR, "url(a.png),", 0},
      {KX_PROP_GRID_AREA, "1 / span 2 / a / auto", 1},
      {KX_PROP_GRID_AREA, "1 / 2 / 3 / 4 / 5", 0},
      {KX_PROP_GRID_COLUMN, "a /", 0},
      {KX_PROP_GRID_COLUMN_START, "1 / 2", 0},
      {KX_PROP_TEXT_OVERFLOW, "\"a b\" clip", 1},
      {KX_PROP_TEXT_OVERFLOW, "clip clip clip", 0},
      {KX_PROP_TEXT_OVERFLOW, "'x", 0},
      {KX_PROP_CLIP_PATH, "circle(1px at 2px 3px)  border-box", 1},
      {KX_PROP_CLIP_PATH, "circle(1px) bogus", 0},
      {KX_PROP_FILTER, "blur(1px) sepia(1)", 1},
      {KX_PROP_FILTER, "blur(1px) none", 0},
      {KX_PROP_FONT_VARIANT, "small-caps  slashed-zero\tordinal", 1},
      {KX_PROP_FONT_VARIANT, "small-caps small-caps", 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(keyword_value_ok(c.id, c.text), c.ok) << kProp[c.id] << ": " << c.text;
}

// A shorthand writes the listed initial value for each longhand it leaves
// out.
TEST_F(PropFacts, ShorthandsFillInInitialValues) {
  const struct {
    const char *shorthand;
    const char *value;
    std::vector<int> left_out;
  } cases[] = {
      {"border", "solid", {KX_PROP_BORDER_TOP_WIDTH, KX_PROP_BORDER_LEFT_WIDTH, KX_PROP_BORDER_TOP_COLOR}},
      {"outline", "red", {KX_PROP_OUTLINE_WIDTH, KX_PROP_OUTLINE_STYLE}},
      {"font", "12px serif", {KX_PROP_FONT_STYLE, KX_PROP_FONT_VARIANT, KX_PROP_FONT_WEIGHT, KX_PROP_LINE_HEIGHT}},
      {"background", "red",
       {KX_PROP_BACKGROUND_IMAGE, KX_PROP_BACKGROUND_REPEAT, KX_PROP_BACKGROUND_SIZE,
        KX_PROP_BACKGROUND_POSITION_X, KX_PROP_BACKGROUND_POSITION_Y}},
      {"list-style", "inside", {KX_PROP_LIST_STYLE_TYPE}},
      {"flex-flow", "wrap", {KX_PROP_FLEX_DIRECTION}},
      {"columns", "3", {KX_PROP_COLUMN_WIDTH}},
      {"text-decoration", "underline", {KX_PROP_TEXT_DECORATION_STYLE, KX_PROP_TEXT_DECORATION_COLOR}},
      {"container", "x", {KX_PROP_CONTAINER_TYPE}},
  };
  for (const auto &c : cases) {
    GArray *decls = g_array_new(FALSE, TRUE, sizeof(kx_css_decl));
    g_array_set_clear_func(decls, decl_clear);
    ASSERT_EQ(expand_shorthand(&style_page.env, c.shorthand, c.value, 0, decls), 1) << c.shorthand;
    for (int id : c.left_out) {
      ASSERT_NE(kPropInitial[id], nullptr) << kProp[id];
      kx_css_value *want = parse_value_for(&style_page.env, id, kPropInitial[id]);
      int found = 0;
      for (guint k = 0; k < decls->len; k++) {
        const kx_css_decl &d = g_array_index(decls, kx_css_decl, k);
        if (d.prop != id)
          continue;
        found = 1;
        EXPECT_EQ(text_of(d.value), text_of(want)) << c.shorthand << ": " << kProp[id];
      }
      EXPECT_EQ(found, 1) << c.shorthand << ": " << kProp[id];
      kx_css_value_free(want);
    }
    g_array_free(decls, TRUE);
  }
}

}  // namespace
