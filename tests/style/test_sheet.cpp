// The stylesheet parser: rules, @import, @layer, @scope, @container and
// @media conditions, nesting limits, force_layer and URL resolution, and
// hostile or malformed input.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "style/selector.h"
#include "style/sheet.h"
#include "tests/support/style_env.h"

namespace {

// Feeds short CSS texts to the stylesheet parser and checks what comes out: the kept rules with
// their selectors, layers, scopes and conditions, and the separate records for imports, font
// faces, keyframes and properties. The tests hand over the environment of style_page, read the
// arrays of the returned sheet and then free it, which ends the life of every pointer borrowed
// from it. Helper functions turn selectors and layer lists into short strings so that a whole
// parse result can be compared at once. The viewport in style_page is state that media matching
// reads at the moment of the question, so a test may change it between parsing and asking.
class Sheet : public ::testing::Test {
 protected:
  style_env_scope style_page;  // the page's style record, handed to the calls of the test

protected:
  // Starts each test at 1000 by 800. Tests whose result depends on another size call viewport()
  // again themselves.
  void SetUp() override { style_page.viewport(1000, 800); }
  void TearDown() override { style_page.viewport(1000, 800); }
};

// The rule still belongs to the sheet, so it must not be used after the sheet is freed.
// g_ptr_array_index does no bounds check: i has to be below rules->len.
kx_css_rule *rule_at(const kx_stylesheet *sheet, guint i) {
  return (kx_css_rule *)g_ptr_array_index(sheet->rules, i);
}

// A compact text of a parsed selector: per compound its combinator, tag,
// id, classes, pseudo-class kinds and :is()/:where() groups.
std::string describe(const kx_css_selector *sel) {
  // Compounds are written in array order, which is reading order: two compounds with combinators 0
  // and 2 come out as ".x > p". Attribute selectors are not written, so a[x=y i] shows as plain
  // "a".
  std::string out;
  for (uint32_t i = 0; i < sel->compound_count; i++) {
    const kx_css_simple *c = &sel->compounds[i];
    int32_t comb = c->combinator;
    // Indexed directly by the combinator value, so the order of these strings has to follow the
    // numbering of the combinators; a value above 4 would read past the table.
    static const char *const kComb[] = {"", " ", " > ", " + ", " ~ "};
    out += kComb[comb];
    if (c->tag)
      out += c->tag;
    if (c->id)
      out += std::string("#") + c->id;
    for (uint32_t j = 0; j < c->class_count; j++)
      out += std::string(".") + c->classes[j];
    // The kind is written as its number, so expected strings such as ":pc22" for :hover depend on
    // how the kinds are numbered and change if that numbering shifts. Pseudo-classes follow the
    // classes whatever the source order: :scope.x becomes ".x:pc28".
    for (uint32_t j = 0; j < c->pseudo_count; j++)
      out += ":pc" + std::to_string(c->pseudos[j].kind);
    // Shows how many selectors the group holds, not which ones, so ":is(2)" means two members were
    // kept.
    for (uint32_t j = 0; j < c->is_count; j++)
      out += ":is(" + std::to_string(c->is_groups[j].len) + ")";
  }
  return out;
}

// Joins the list with ", " in source order, so a rule for h1 and .x > p reads "h1, .x > p".
std::string selectors_of(const kx_css_rule *rule) {
  std::string out;
  for (guint i = 0; i < rule->selectors.len; i++) {
    if (i)
      out += ", ";
    out += describe(rule->selectors.items[i]);
  }
  return out;
}

std::string layer_names(const kx_stylesheet *sheet) {
  std::string out;
  // The array is null when the sheet names no layer; the loop condition tests that first, and the
  // result is then an empty string.
  for (guint i = 0; sheet->layer_names && i < sheet->layer_names->len; i++) {
    if (i)
      out += ",";
    out += (const char *)g_ptr_array_index(sheet->layer_names, i);
  }
  return out;
}

// Gives the null text among the empty cases a printable form for the failure message.
const char *str_or(const char *s) { return s ? s : "(null)"; }

TEST_F(Sheet, EmptyAndBasicSheets) {
  const char *empty[] = {NULL, "", "   \n\t", "/* only */ /* comments */", "<!-- -->"};
  for (const char *text : empty) {
    // A length of -1 means the text runs to its terminating zero. A null text is accepted too and
    // yields an empty sheet, not a null one.
    kx_stylesheet *sheet = kx_css_stylesheet_parse(&style_page.env, text, -1);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->rules->len, 0u) << str_or(text);
    // The import and layer arrays exist once there is something to put in them, while rules is
    // present even for an empty sheet. Code that reads them has to test for null first.
    EXPECT_EQ(sheet->imports, nullptr);
    EXPECT_EQ(sheet->layer_names, nullptr);
    EXPECT_EQ(kx_css_stylesheet_has_container_rules(sheet), 0);
    kx_css_stylesheet_free(sheet);
  }
  // Both cleanup calls have to accept null and do nothing.
  kx_css_stylesheet_free(NULL);
  kx_css_rule_clear(NULL);

  // A counted length stops the parse there.
  const char *text = "a{color:red} b{color:blue}";
  // The first 12 bytes are exactly a{color:red}, so the rule for b lies outside the parsed range
  // although the text goes on.
  kx_stylesheet *sheet = kx_css_stylesheet_parse(&style_page.env, text, 12);
  ASSERT_EQ(sheet->rules->len, 1u);
  kx_css_rule *rule = rule_at(sheet, 0);
  EXPECT_EQ(selectors_of(rule), "a");
  ASSERT_EQ(rule->decls.len, 1u);
  kx_css_decl *decl = &rule->decls.items[0];
  EXPECT_EQ(decl->prop, KX_PROP_COLOR);
  EXPECT_EQ(decl->value->kind, KX_CSS_COLOR);
  EXPECT_EQ(decl->value->color.r, 255);
  EXPECT_EQ(rule->layer, nullptr);
  EXPECT_EQ(rule->container_cond, nullptr);
  EXPECT_EQ(rule->media_cond, nullptr);
  EXPECT_EQ(rule->scopes, nullptr);
  // A rule with no media condition counts as matching.
  EXPECT_EQ(kx_css_rule_media_matches(&style_page.env, rule), 1);
  kx_css_stylesheet_free(sheet);
}

TEST_F(Sheet, RulesSelectorsAndDeclarations) {
  kx_stylesheet *sheet = kx_css_stylesheet_parse(&style_page.env, 
      "<!-- h1, .x > p { color: red; --v: 1px !important; margin: var(--m) 0 } -->"
      "div, ) p {width: 5px}"  // one invalid selector drops the rule
      "%%% {color: blue}"                      // no valid selector: dropped
      "span {color: green}"
      "q; r} s {}; t {}",  // the stray ";" joins the prelude of t: dropped
      -1);
  ASSERT_EQ(sheet->rules->len, 3u);
  kx_css_rule *r0 = rule_at(sheet, 0);
  EXPECT_EQ(selectors_of(r0), "h1, .x > p");
  EXPECT_EQ(r0->order, 0);
  ASSERT_NE(r0->custom_props, nullptr);
  // The stored text has lost its !important; that flag is kept as membership in
  // important_custom_props, checked below.
  EXPECT_STREQ((const char *)g_hash_table_lookup(r0->custom_props, "--v"), "1px");
  ASSERT_NE(r0->important_custom_props, nullptr);
  EXPECT_TRUE(g_hash_table_contains(r0->important_custom_props, "--v"));
  // A value with var() cannot be split into its longhands before the variable is known, so the
  // declaration waits here under its shorthand name.
  ASSERT_NE(r0->pending_decls, nullptr);
  EXPECT_STREQ(g_array_index(r0->pending_decls, kx_css_pending_decl, 0).name, "margin");
  // The dropped rules still took order numbers.
  EXPECT_EQ(selectors_of(rule_at(sheet, 1)), "span");
  // Counting runs over kept and dropped rules: h1 has 0, the div list 1, %%% 2 and span 3. Order
  // is therefore increasing but not the same as the index in rules.
  EXPECT_EQ(rule_at(sheet, 1)->order, 3);
  EXPECT_EQ(selectors_of(rule_at(sheet, 2)), "s");
  kx_css_stylesheet_free(sheet);
}

// A stray ";" between rules is not a separator: it begins the prelude of
// a rule that runs to the next block, and that rule (the one written after
// it) is dropped, at the top level and inside at-rules alike. A "}" ends a
// prelude: a stray one is passed over, and inside an at-rule it closes the
// block.
TEST_F(Sheet, StraySemicolonSwallowsTheNextRule) {
  // In "a{} ; @media all { b{} } c{}" the prelude begins with the semicolon, so @media is not seen
  // as an at-rule: its whole block goes, b with it, and c is the next rule kept. In "a{} ;" there
  // is no block left to swallow, and a stays.
  struct {
    const char *css;
    const char *kept;  // selectors of the rules kept, joined by "|"
  } cases[] = {
      {"#b{height:10px} #b{m\\argin:2em;}; #b{height:30px}", "#b|#b"},
      {"a{} ; b{} c{}", "a|c"},
      {"a{};;b{}", "a"},
      {"a{} ; @media all { b{} } c{}", "a|c"},
      {"@media all { a{} ; b{} c{} } d{}", "a|c|d"},
      {"a{} ;", "a"},
      {"a{} } b{} c{}", "a|b|c"},
      {"a; b } c{}", "c"},
      {"@media all { a{} b } c{}", "a|c"},
      {"@keyframes k { from {opacity:0} p; q {color:red} } r{}", "r"},
  };
  for (const auto &c : cases) {
    kx_stylesheet *sheet = kx_css_stylesheet_parse(&style_page.env, c.css, -1);
    std::string kept;
    for (guint i = 0; i < sheet->rules->len; i++) {
      if (i)
        kept += "|";
      kept += selectors_of(rule_at(sheet, i));
    }
    EXPECT_EQ(kept, c.kept) << c.css;
    kx_css_stylesheet_free(sheet);
  }
}

// A selector list with one member that does not parse is invalid as a
// whole and its rule is dropped; :is() and :where() forgive their members.
TEST_F(Sheet, InvalidSelectorDropsTheRule) {
  // Two cases lean on describe(): in a:is(b, c >, d) the broken middle member goes and two remain,
  // giving "a:is(2)", and the attribute test in a[x=y i] parses but is not written out.
  struct {
    const char *css;
    const char *kept;  // selectors of the one rule kept, "" for none
  } cases[] = {
      {"div[ {color:red}", ""},
      {"[[ {color:red}", ""},
      {"div, p[ {color:red}", ""},
      {"em, {color:red}", ""},
      {", em {color:red}", ""},
      {"a > {color:red}", ""},
      {"a ) b {color:red}", ""},
      {"p#, i {color:red}", ""},
      {"i, b:hover {color:red}", "i, b:pc22"},
      {"a:is(b, c >, d) {color:red}", "a:is(2)"},
      {"a[x=y i] {color:red}", "a"},
  };
  for (const auto &c : cases) {
    kx_stylesheet *sheet = kx_css_stylesheet_parse(&style_page.env, c.css, -1);
    if (!*c.kept) {
      EXPECT_EQ(sheet->rules->len, 0u) << c.css;
    } else {
      ASSERT_EQ(sheet->rules->len, 1u) << c.css;
      EXPECT_EQ(selectors_of(rule_at(sheet, 0)), c.kept) << c.css;
    }
    kx_css_stylesheet_free(sheet);
  }
}

TEST_F(Sheet, AtRuleNamesAndUnknownAtRules) {
  // The name has to match as a whole and without regard to case: @medias is not taken for @media,
  // while @MEDIA is. An at-rule that is passed over ends at its semicolon or with its block, so
  // the rules inside @medias and @starting-style go too and d is the first one kept.
  kx_stylesheet *sheet = kx_css_stylesheet_parse(&style_page.env, 
      "@charset \"utf-8\"; @namespace svg url(x); @page { margin: 1in } @medias screen{a{}}"
      "@ {b{}} @counter-style x { system: cyclic } @starting-style { c{} }"
      "@MEDIA screen{d{color:red}} e{}",
      -1);
  ASSERT_EQ(sheet->rules->len, 2u);
  EXPECT_EQ(selectors_of(rule_at(sheet, 0)), "d");
  EXPECT_STREQ(rule_at(sheet, 0)->media_cond, "screen");
  EXPECT_EQ(selectors_of(rule_at(sheet, 1)), "e");
  kx_css_stylesheet_free(sheet);
}

TEST_F(Sheet, Imports) {
  // Nine imports are written and six are recorded. The one followed by a block, the one with a
  // bare word and the one with an empty string give no record.
  kx_stylesheet *sheet = kx_css_stylesheet_parse(&style_page.env, 
      "@import url(a.css) layer(base) screen;"
      "@import 'b.css' layer;"
      "@import url( \"c.css\" ) supports(display:grid);"
      "@import url(d.css) {}"
      "@import nothing;"
      "@import '';"
      "@import \"e.css\" LAYER(x.y) layer(z) print, screen ;"
      "@layer outer { @import 'f.css'; @import 'g.css' layer(inner); }",
      -1);
  ASSERT_NE(sheet->imports, nullptr);
  // What follows the layer part becomes the media text, supports() included. With two layer parts
  // on e.css the later one, z, is used; inside @layer outer the enclosing name is put in front
  // with a dot.
  struct expected {
    const char *url, *layer, *media;
  } want[] = {
      {"a.css", "base", "screen"},
      {"b.css", "@anon", NULL},
      {"c.css", NULL, "supports(display:grid)"},
      {"e.css", "z", "print, screen"},
      {"f.css", "outer", NULL},
      {"g.css", "outer.inner", NULL},
  };
  ASSERT_EQ(sheet->imports->len, G_N_ELEMENTS(want));
  for (guint i = 0; i < G_N_ELEMENTS(want); i++) {
    kx_css_import *imp = &g_array_index(sheet->imports, kx_css_import, i);
    EXPECT_STREQ(imp->url, want[i].url);
    // A layer keyword without a name gets a generated one whose ending is not fixed, so just the
    // prefix is compared.
    if (want[i].layer && strcmp(want[i].layer, "@anon") == 0) {
      ASSERT_NE(imp->layer, nullptr);
      EXPECT_TRUE(g_str_has_prefix(imp->layer, "@anon:"));
    } else {
      EXPECT_STREQ(imp->layer, want[i].layer) << imp->url;
    }
    EXPECT_STREQ(imp->media, want[i].media) << imp->url;
  }
  // "d.css {}" was passed over with its block; nothing else became a rule.
  EXPECT_EQ(sheet->rules->len, 0u);
  // Names register in order of first mention.
  std::string names = layer_names(sheet);
  EXPECT_TRUE(g_str_has_prefix(names.c_str(), "base,@anon:")) << names;
  // x.y is registered although z replaced it as the layer of e.css, and inner appears both as
  // written and joined to outer.
  EXPECT_TRUE(g_str_has_suffix(names.c_str(), ",x.y,z,outer,inner,outer.inner")) << names;
  kx_css_stylesheet_free(sheet);
}

TEST_F(Sheet, Layers) {
  // The opening statement fixes a before b, although the block for b is written first. Rules stay
  // in source order in the array, so the first rule is in b and the second in a.
  kx_stylesheet *sheet = kx_css_stylesheet_parse(&style_page.env, 
      "@layer a, b; @layer b { p{} } @layer a { q{} }"
      "@layer x { @layer y { r{} } @layer c, d; }"
      "@layer { s{} } @layer { t{} }"
      "u{}",
      -1);
  ASSERT_EQ(sheet->rules->len, 6u);
  EXPECT_STREQ(rule_at(sheet, 0)->layer, "b");
  EXPECT_STREQ(rule_at(sheet, 1)->layer, "a");
  EXPECT_STREQ(rule_at(sheet, 2)->layer, "x.y");
  const char *anon1 = rule_at(sheet, 3)->layer;
  const char *anon2 = rule_at(sheet, 4)->layer;
  ASSERT_NE(anon1, nullptr);
  ASSERT_NE(anon2, nullptr);
  EXPECT_TRUE(g_str_has_prefix(anon1, "@anon:"));
  // Two unnamed layers are different layers, so their generated names must differ; equal names
  // would merge them in the cascade order.
  EXPECT_STRNE(anon1, anon2);
  EXPECT_EQ(rule_at(sheet, 5)->layer, nullptr);
  // A parent is listed before its children, and the names in the nested statement "c, d" are
  // joined to x just as the nested block y is.
  std::string expected = std::string("a,b,x,x.y,x.c,x.d,") + anon1 + "," + anon2;
  EXPECT_EQ(layer_names(sheet), expected);
  for (guint i = 0; i < sheet->layer_names->len; i++) {
    const char *name = (const char *)g_ptr_array_index(sheet->layer_names, i);
    // Positions are stored from 1 up. A failed hash lookup gives null, which reads as 0, so a
    // missing layer can be told from the first one.
    EXPECT_EQ(GPOINTER_TO_INT(g_hash_table_lookup(sheet->layer_order, name)), (int)i + 1);
  }
  kx_css_stylesheet_free(sheet);
}

TEST_F(Sheet, ForceLayer) {
  kx_stylesheet *sheet =
      kx_css_stylesheet_parse(&style_page.env, "@import 'i.css'; @layer a { @layer b { p{} } } q{}", -1);
  // Puts the whole sheet beneath one layer: existing names gain the prefix, while the unlayered
  // rule q and the import without a layer get the bare name. The new parent is listed first, which
  // moves outer.a to position 2.
  kx_css_stylesheet_force_layer(sheet, "outer");
  EXPECT_EQ(layer_names(sheet), "outer,outer.a,outer.a.b");
  EXPECT_STREQ(rule_at(sheet, 0)->layer, "outer.a.b");
  EXPECT_STREQ(rule_at(sheet, 1)->layer, "outer");
  EXPECT_STREQ(g_array_index(sheet->imports, kx_css_import, 0).layer, "outer");
  EXPECT_EQ(GPOINTER_TO_INT(g_hash_table_lookup(sheet->layer_order, "outer.a")), 2);
  // An empty or null name leaves the sheet as it is, and a null sheet is accepted. The name list
  // is checked again afterwards to show that no second prefix was added.
  kx_css_stylesheet_force_layer(sheet, "");
  kx_css_stylesheet_force_layer(sheet, NULL);
  kx_css_stylesheet_force_layer(NULL, "x");
  EXPECT_EQ(layer_names(sheet), "outer,outer.a,outer.a.b");
  kx_css_stylesheet_free(sheet);
}

TEST_F(Sheet, ContainerConditions) {
  kx_stylesheet *sheet = kx_css_stylesheet_parse(&style_page.env, 
      "@container sidebar (min-width: 400px) { @container (min-width: 10px) { .a{} } .b{} }"
      "@container {}"
      ".c{}",
      -1);
  ASSERT_EQ(sheet->rules->len, 3u);
  // Nested conditions are joined with "and", outer first, and the container name at the front is
  // kept. The rule .b after the inner block has the outer condition alone, so the inner one ended
  // with its block.
  EXPECT_STREQ(rule_at(sheet, 0)->container_cond,
               "sidebar (min-width: 400px) and (min-width: 10px)");
  EXPECT_STREQ(rule_at(sheet, 1)->container_cond, "sidebar (min-width: 400px)");
  EXPECT_EQ(rule_at(sheet, 2)->container_cond, nullptr);
  EXPECT_EQ(kx_css_stylesheet_has_container_rules(sheet), 1);
  kx_css_stylesheet_free(sheet);

  sheet = kx_css_stylesheet_parse(&style_page.env, "@container {}", -1);
  // The flag reports that an @container was met, not that some rule carries a condition: this
  // sheet has no rules at all and still answers 1.
  EXPECT_EQ(kx_css_stylesheet_has_container_rules(sheet), 1);
  kx_css_stylesheet_free(sheet);
  EXPECT_EQ(kx_css_stylesheet_has_container_rules(NULL), 0);
}

// A sheet parsed at one viewport keeps its @media rules with their
// conditions, and the cascade's question gets the answer of the viewport it
// is asked at.
TEST_F(Sheet, MediaConditionsAreDecidedLater) {
  // At this width the (min-width: 600px) conditions fail, so finding all six rules below shows
  // that parsing did not filter them.
  style_page.viewport(500, 400);
  kx_stylesheet *sheet = kx_css_stylesheet_parse(&style_page.env, 
      "@media (min-width: 600px) { .wide{color:red} }"
      "@media screen { @media (max-width: 550px) { .narrow{} } }"
      "@media print, screen { @media (min-width: 9999px) { .never{} } }"
      "@media (min-width: 600px) or (max-width: 100px) { @media screen { .or{} } }"
      ".plain{}"
      ".nested{ @media (min-width: 9999px) { color: red } }",
      -1);
  ASSERT_EQ(sheet->rules->len, 6u);
  kx_css_rule *wide = rule_at(sheet, 0);
  kx_css_rule *narrow = rule_at(sheet, 1);
  kx_css_rule *never = rule_at(sheet, 2);
  kx_css_rule *or_rule = rule_at(sheet, 3);
  kx_css_rule *plain = rule_at(sheet, 4);
  kx_css_rule *nested = rule_at(sheet, 5);
  EXPECT_STREQ(wide->media_cond, "(min-width: 600px)");
  EXPECT_STREQ(narrow->media_cond, "screen and (max-width: 550px)");
  EXPECT_STREQ(never->media_cond, "print, screen and (min-width: 9999px)");
  EXPECT_EQ(selectors_of(nested), ".nested");
  // The @media inside .nested becomes a rule of its own with the selector of its parent. The
  // parent has no declarations of its own there and adds no further rule, which keeps the count at
  // six.
  EXPECT_STREQ(nested->media_cond, "(min-width: 9999px)");

  // At 500 wide only narrow and plain match. At 700 the 600px minimum is met and the 550px maximum
  // is not, so wide and or_rule take over from narrow. At 80 or_rule matches through its second
  // half, max-width: 100px.
  struct at {
    double width;
    int wide, narrow, never, or_rule, plain, nested;
  } cases[] = {
      {500, 0, 1, 0, 0, 1, 0},
      {700, 1, 0, 0, 1, 1, 0},
      {80, 0, 1, 0, 1, 1, 0},
  };
  for (const at &c : cases) {
    style_page.viewport(c.width, 400);
    EXPECT_EQ(kx_css_rule_media_matches(&style_page.env, wide), c.wide) << c.width;
    EXPECT_EQ(kx_css_rule_media_matches(&style_page.env, narrow), c.narrow) << c.width;
    EXPECT_EQ(kx_css_rule_media_matches(&style_page.env, never), c.never) << c.width;
    EXPECT_EQ(kx_css_rule_media_matches(&style_page.env, or_rule), c.or_rule) << c.width;
    EXPECT_EQ(kx_css_rule_media_matches(&style_page.env, plain), c.plain) << c.width;
    EXPECT_EQ(kx_css_rule_media_matches(&style_page.env, nested), c.nested) << c.width;
  }
  // A null rule is treated like one without a condition and matches.
  EXPECT_EQ(kx_css_rule_media_matches(&style_page.env, NULL), 1);
  kx_css_stylesheet_free(sheet);
}

// Font faces, keyframes and @property records inside @media are made at any
// viewport and keep the conditions around them, decided when they are used;
// an @import inside @media is ignored, as browsers do. Layer names inside
// register either way, since the rules keep them.
TEST_F(Sheet, RecordsInsideMediaKeepTheirConditions) {
  const char *text =
      "@media (min-width: 600px) {"
      "  @font-face { font-family: W; src: url(w.woff2) }"
      "  @keyframes k { to { opacity: 1 } }"
      "  @media screen { @property --p { inherits: false } }"
      "  @import 'x.css';"
      "  @layer wide { .a{} }"
      "}"
      "@keyframes top { to { opacity: 0 } }";
  // 500 is below the 600px minimum, so the records found below were made while their condition was
  // false.
  style_page.viewport(500, 400);
  kx_stylesheet *sheet = kx_css_stylesheet_parse(&style_page.env, text, -1);
  ASSERT_NE(sheet->font_faces, nullptr);
  ASSERT_EQ(sheet->font_faces->len, 1u);
  ASSERT_NE(sheet->keyframes, nullptr);
  ASSERT_EQ(sheet->keyframes->len, 2u);
  ASSERT_NE(sheet->property_rules, nullptr);
  ASSERT_EQ(sheet->property_rules->len, 1u);
  EXPECT_EQ(sheet->imports, nullptr);
  EXPECT_EQ(layer_names(sheet), "wide");
  ASSERT_EQ(sheet->rules->len, 1u);
  EXPECT_STREQ(rule_at(sheet, 0)->layer, "wide");
  const GPtrArray *face = g_array_index(sheet->font_faces, kx_css_font_face, 0).media_conds;
  // Records are stored in source order, so index 0 is k from inside the @media and index 1 is top
  // from outside it.
  const GPtrArray *frames = g_array_index(sheet->keyframes, kx_anim_keyframes, 0).media_conds;
  const GPtrArray *top = g_array_index(sheet->keyframes, kx_anim_keyframes, 1).media_conds;
  const GPtrArray *prop = g_array_index(sheet->property_rules, kx_css_property_rule, 0).media_conds;
  ASSERT_NE(prop, nullptr);
  // The conditions are kept as separate strings, outermost first, and all of them must hold for a
  // match.
  ASSERT_EQ(prop->len, 2u);
  EXPECT_STREQ((const char *)g_ptr_array_index(prop, 0), "(min-width: 600px)");
  EXPECT_STREQ((const char *)g_ptr_array_index(prop, 1), "screen");
  // A record outside any @media has a null list, and a null list matches at every width tried
  // below.
  EXPECT_EQ(top, nullptr);
  for (double width : {500.0, 800.0}) {
    style_page.viewport(width, 400);
    int wide = width > 600;
    EXPECT_EQ(kx_css_media_conds_match(&style_page.env, face), wide) << width;
    EXPECT_EQ(kx_css_media_conds_match(&style_page.env, frames), wide) << width;
    EXPECT_EQ(kx_css_media_conds_match(&style_page.env, prop), wide) << width;
    EXPECT_EQ(kx_css_media_conds_match(&style_page.env, top), 1) << width;
  }
  kx_css_stylesheet_free(sheet);
}

TEST_F(Sheet, Supports) {
  // Support is decided while parsing, unlike @media: the rule .no leaves no trace in the sheet.
  // .yes2 needs both the negated test and the inner selector() test to pass.
  kx_stylesheet *sheet = kx_css_stylesheet_parse(&style_page.env, 
      "@supports (display: grid) { .yes{} }"
      "@supports (display: nonsense) { .no{} }"
      "@supports not (display: nonsense) { @supports selector(a > b) { .yes2{} } }"
      "@supports (display: block); .after{}",
      -1);
  ASSERT_EQ(sheet->rules->len, 3u);
  EXPECT_EQ(selectors_of(rule_at(sheet, 0)), ".yes");
  EXPECT_EQ(selectors_of(rule_at(sheet, 1)), ".yes2");
  // The semicolon here ends an @supports that has no block, so the following rule survives; a
  // semicolon standing between rules would have swallowed it.
  EXPECT_EQ(selectors_of(rule_at(sheet, 2)), ".after");
  kx_css_stylesheet_free(sheet);
}

TEST_F(Sheet, Scopes) {
  kx_stylesheet *sheet = kx_css_stylesheet_parse(&style_page.env, 
      "@scope (.card) to (.content) { img {} & > p {} :scope.x {} a, , b {} }"
      "@scope (.a::before) { .skipped {} }"
      "@scope { p {} }"
      "@scope (.a) junk { .bad {} }"
      "@scope to (.end) { .onlyend {} }"
      "@scope (.outer) { @scope (.inner) { em {} } }",
      -1);
  // Four rules come from the first block and one each from the bare scope, the one with just a
  // limit and the nested pair. The scopes with a pseudo-element root or with trailing junk lose
  // their rules.
  ASSERT_EQ(sheet->rules->len, 7u);
  EXPECT_EQ(selectors_of(rule_at(sheet, 0)), ":is(1) img");  // :where(:scope) img
  // & turns into the scope pseudo-class itself. A selector that already names the scope, as here
  // and in :scope.x, gets no extra group in front.
  EXPECT_EQ(selectors_of(rule_at(sheet, 1)), ":pc28 > p");
  EXPECT_EQ(selectors_of(rule_at(sheet, 2)), ".x:pc28");
  // The empty member between the commas is skipped and both neighbours stay, whereas a list
  // outside a scope is dropped whole for such a gap.
  EXPECT_EQ(selectors_of(rule_at(sheet, 3)), ":is(1) a, :is(1) b");
  for (guint i = 0; i < 4; i++) {
    kx_css_rule *rule = rule_at(sheet, i);
    ASSERT_NE(rule->scopes, nullptr);
    ASSERT_EQ(rule->scopes->len, 1u);
    kx_css_scope *scope = (kx_css_scope *)g_ptr_array_index(rule->scopes, 0);
    ASSERT_EQ(scope->root->len, 1u);
    EXPECT_EQ(describe(scope->root->items[0]), ".card");
    ASSERT_NE(scope->limit, nullptr);
    EXPECT_EQ(describe(scope->limit->items[0]), ".content");
  }
  kx_css_rule *p = rule_at(sheet, 4);
  EXPECT_EQ(selectors_of(p), ":is(1) p");
  // A bare @scope still carries a scope record with a root selector; its limit is null because no
  // "to" part was written.
  kx_css_scope *root_scope = (kx_css_scope *)g_ptr_array_index(p->scopes, 0);
  EXPECT_EQ(describe(root_scope->root->items[0]), ":pc7");
  EXPECT_EQ(root_scope->limit, nullptr);
  kx_css_rule *onlyend = rule_at(sheet, 5);
  EXPECT_EQ(selectors_of(onlyend), ":is(1) .onlyend");
  kx_css_rule *em = rule_at(sheet, 6);
  // Nested scopes are listed from the outermost in, so .outer is at 0 and .inner at 1.
  ASSERT_EQ(em->scopes->len, 2u);
  EXPECT_EQ(describe(((kx_css_scope *)g_ptr_array_index(em->scopes, 0))->root->items[0]),
            ".outer");
  EXPECT_EQ(describe(((kx_css_scope *)g_ptr_array_index(em->scopes, 1))->root->items[0]),
            ".inner");
  kx_css_stylesheet_free(sheet);

  // Either half of a prelude may be missing and is then null, and a prelude that is empty is valid
  // with both null. "to" is read without regard to case but must stand as a whole word and be
  // followed by its selector, so "TO (.b)" passes while "(.a) to" and "(.a) tox (.b)" fail.
  struct prelude_case {
    const char *text;
    const char *start, *end;  // "!" for invalid
  } preludes[] = {
      {" (.a) to (.b) ", ".a", ".b"},
      {"", NULL, NULL},
      {"(.a)", ".a", NULL},
      {"TO (.b)", NULL, ".b"},
      {"( )", "!", NULL},
      {"(.a", "!", NULL},
      {"(.a) to", "!", NULL},
      {"(.a) tox (.b)", "!", NULL},
      {"(p::after)", "!", NULL},
      {"(%%)", "!", NULL},
  };
  for (const prelude_case &c : preludes) {
    const char *end = c.text + strlen(c.text);
    kx_css_scope_text *scope = css_scope_text_from_prelude(c.text, end, NULL);
    if (c.start && strcmp(c.start, "!") == 0) {
      EXPECT_EQ(scope, nullptr) << c.text;
    } else {
      ASSERT_NE(scope, nullptr) << c.text;
      EXPECT_STREQ(scope->start, c.start) << c.text;
      EXPECT_STREQ(scope->end, c.end) << c.text;
    }
    // For the invalid preludes scope is null here, so the free function has to accept that.
    kx_css_scope_text_free(scope);
  }
}

TEST_F(Sheet, NestedBlocksAreBoundedAt32) {
  // Builds the given number of nested layers, l0 outermost, around .deep and then puts .after
  // outside them, to show that parsing picks up again behind the nest.
  auto nest = [](int levels) {
    std::string text;
    for (int i = 0; i < levels; i++)
      text += "@layer l" + std::to_string(i) + "{";
    text += ".deep{color:red}";
    for (int i = 0; i < levels; i++)
      text += "}";
    return text + ".after{}";
  };
  kx_stylesheet *sheet = kx_css_stylesheet_parse(&style_page.env, nest(32).c_str(), -1);
  ASSERT_EQ(sheet->rules->len, 2u);
  EXPECT_EQ(selectors_of(rule_at(sheet, 0)), ".deep");
  // 32 levels are numbered l0 to l31, so this ending proves the innermost block was still entered.
  EXPECT_TRUE(g_str_has_suffix(rule_at(sheet, 0)->layer, ".l31"));
  EXPECT_EQ(selectors_of(rule_at(sheet, 1)), ".after");
  kx_css_stylesheet_free(sheet);

  sheet = kx_css_stylesheet_parse(&style_page.env, nest(33).c_str(), -1);
  // One level more and .deep is dropped with its block, while the closing braces are still paired
  // correctly: .after is read as a top-level rule.
  ASSERT_EQ(sheet->rules->len, 1u);
  EXPECT_EQ(selectors_of(rule_at(sheet, 0)), ".after");
  kx_css_stylesheet_free(sheet);
}

TEST_F(Sheet, HostileDepthNeverOverflows) {
  const char *openers[] = {"@media all{", "@layer x{", "@supports (display:block){",
                           "@container (min-width:1px){", "@scope (.a){", ".a{", "{", "a{@media all{"};
  for (const char *opener : openers) {
    std::string text;
    // At this depth a parser that called itself once per level without a bound would exhaust the
    // stack.
    for (int i = 0; i < 100000; i++)
      text += opener;
    text += "p{color:red}";
    // Counts the braces that are still open. One is subtracted because p{color:red} already closes
    // its own, and counting is needed because the last opener adds two braces per round.
    size_t braces = std::count(text.begin(), text.end(), '{') - 1;
    text.append(braces, '}');
    text += ".after{color:blue}";
    kx_stylesheet *sheet = kx_css_stylesheet_parse(&style_page.env, text.c_str(), -1);
    // How many rules survive inside the nest depends on the opener, so the test asks for at least
    // one and looks at the last, which has to be .after.
    ASSERT_GE(sheet->rules->len, 1u) << opener;
    EXPECT_EQ(selectors_of(rule_at(sheet, sheet->rules->len - 1)), ".after") << opener;
    kx_css_stylesheet_free(sheet);
  }
  // Unclosed deep input.
  std::string parens = "@supports ";
  for (int i = 0; i < 100000; i++)
    parens += "(";
  parens += "display:block";
  for (int i = 0; i < 100000; i++)
    parens += ")";
  parens += "{.s{}} .after{}";
  kx_stylesheet *sheet = kx_css_stylesheet_parse(&style_page.env, parens.c_str(), -1);
  // The parentheses do balance here, yet a condition nested 100000 deep is not accepted as
  // supported: .s is dropped and .after kept.
  ASSERT_EQ(sheet->rules->len, 1u);
  EXPECT_EQ(selectors_of(rule_at(sheet, 0)), ".after");
  kx_css_stylesheet_free(sheet);
}

TEST_F(Sheet, LongSheetOfSimpleRules) {
  // About 1 MB of plain rules goes through the flattener and the parser in
  // one pass each.
  std::string text;
  int count = 0;
  while (text.size() < 1024 * 1024) {
    text += ".r" + std::to_string(count) + " > a:hover, #i" + std::to_string(count) +
            " { color: #123456; margin: 1px 2px; --v: x }\n";
    count++;
  }
  kx_stylesheet *sheet = kx_css_stylesheet_parse(&style_page.env, text.c_str(),
                                                 (gssize)text.size());
  ASSERT_EQ(sheet->rules->len, (guint)count);
  kx_css_rule *last = rule_at(sheet, count - 1);
  // No rule is dropped in this sheet, so order and index agree up to the last one.
  EXPECT_EQ(last->order, count - 1);
  EXPECT_EQ(last->selectors.len, 2u);
  // The custom property --v is not among these; such properties are held in custom_props.
  EXPECT_EQ(last->decls.len, 5u);  // color and four margins
  kx_css_stylesheet_free(sheet);

  // One rule with a 1 MB declaration block and one 1 MB selector list.
  std::string block = "a{";
  while (block.size() < 1024 * 1024)
    block += "color:red;";
  block += "}";
  sheet = kx_css_stylesheet_parse(&style_page.env, block.c_str(), -1);
  ASSERT_EQ(sheet->rules->len, 1u);
  // Each round adds 10 bytes, so about 104,858 declarations are written. Repeats of one property
  // are all kept, not folded into the last.
  EXPECT_GT(rule_at(sheet, 0)->decls.len, 100000u);
  kx_css_stylesheet_free(sheet);
}

// A declaration written again, in its own rule or a later one, gives the
// values its first writing gave, also when the rule's declarations grew in
// between and when an earlier rule had none.
TEST_F(Sheet, RepeatedDeclarationsGiveTheirFirstValues) {
  std::string text = ".e { } .a { border: 1px solid #123456; color: red;";
  // Forty more declarations between the two borders make the list grow, so a remembered place of
  // the first border must still be good after the storage has moved.
  for (int i = 0; i < 40; i++)
    text += " margin-left: " + std::to_string(i) + "px;";
  text += " border: 1px solid #123456; color: red }\n"
          ".b { color: red; border: 1px solid #123456 } .c { border: inherit } .d { border: inherit }";
  kx_stylesheet *sheet = kx_css_stylesheet_parse(&style_page.env, text.c_str(), (gssize)text.size());
  ASSERT_EQ(sheet->rules->len, 5u);
  // Writes count declarations starting at from as text, stopping early at the end of the list. The
  // serialized string belongs to the caller and is released on each turn.
  auto decls_text = [](const kx_css_rule *rule, guint from, guint count) {
    std::string out;
    for (guint i = from; i < from + count && i < rule->decls.len; i++) {
      char *v = kx_css_value_serialize(rule->decls.items[i].value);
      out += std::string(kProp[rule->decls.items[i].prop]) + ": " + v + ";";
      g_free(v);
    }
    return out;
  };
  EXPECT_EQ(rule_at(sheet, 0)->decls.len, 0u);
  const kx_css_rule *a = rule_at(sheet, 1);
  // The border shorthand expands to 12 longhands: width, style and color for four sides. With one
  // color, 40 margins, the border again and the color again this makes 66.
  ASSERT_EQ(a->decls.len, 12u + 1 + 40 + 12 + 1);
  std::string border = decls_text(a, 0, 12);
  // The hex pairs 12, 34 and 56 are 18, 52 and 86 in decimal.
  EXPECT_NE(border.find("border-left-color: rgb(18, 52, 86);"), std::string::npos) << border;
  EXPECT_NE(border.find("border-bottom-style: solid;"), std::string::npos) << border;
  // The second border starts at 12 + 1 + 40 = 53 and fills 12 places, which puts the second color
  // at 65.
  EXPECT_EQ(decls_text(a, 53, 12), border);
  EXPECT_EQ(decls_text(a, 65, 1), "color: rgb(255, 0, 0);");
  const kx_css_rule *b = rule_at(sheet, 2);
  ASSERT_EQ(b->decls.len, 13u);
  EXPECT_EQ(decls_text(b, 0, 1), "color: rgb(255, 0, 0);");
  EXPECT_EQ(decls_text(b, 1, 12), border);
  // Compares pointers, not text: the longhands in .b are the very same value objects as in .a. The
  // offset of 1 steps over the color that .b writes first. A change to a value in place would
  // therefore show in both rules.
  for (guint i = 0; i < 12; i++)
    EXPECT_EQ(b->decls.items[1 + i].value, a->decls.items[i].value) << i;
  // .c writes the shorthand for the first time and .d repeats it; in both, every longhand must
  // come out as inherit.
  for (guint rule = 3; rule < 5; rule++) {
    const kx_css_rule *r = rule_at(sheet, rule);
    ASSERT_EQ(r->decls.len, 12u);
    for (guint i = 0; i < 12; i++)
      EXPECT_EQ(decls_text(r, i, 1), std::string(kProp[r->decls.items[i].prop]) + ": inherit;");
  }
  kx_css_stylesheet_free(sheet);
}

TEST_F(Sheet, MalformedInputNeverFails) {
  // Nothing is asked of the content here. The parser has to return a sheet for each broken text,
  // which covers blocks, strings, comments, brackets and escapes cut off in the middle.
  const char *texts[] = {
      "a{", "a{color:red", "@media", "@media screen{", "@import", "@import url(", "@layer a,",
      "@layer{", "@scope (", "@supports (", "@supports selector(", "@font-face{src:url(",
      "@keyframes k{from{", "@property --x{", "}}}}", "{{{{", "((((", "[[[[", "\"unclosed",
      "/* unclosed", "a{b:'x\n}c{d:e}", "@\\", "\\", "@media screen{ @import 'x'; }",
      "a,{}", ",{}", "&{}", "@container", "<!--", "-->", "a{}}}b{}", "@-webkit-keyframes",
      "@scope (.a) to (", ":is(:is(:is({}", "a{@media x{", "a{&{&{&{",
  };
  for (const char *text : texts) {
    kx_stylesheet *sheet = kx_css_stylesheet_parse(&style_page.env, text, -1);
    ASSERT_NE(sheet, nullptr) << text;
    kx_css_stylesheet_free(sheet);
  }
  std::string keyframes = "@keyframes k{" + std::string(100000, '{') + "} p{}";
  kx_stylesheet *deep = kx_css_stylesheet_parse(&style_page.env, keyframes.c_str(), -1);
  // One closing brace cannot end a block with 100000 open ones inside, so the @keyframes runs to
  // the end of the text and leaves no record.
  EXPECT_EQ(deep->keyframes, nullptr);
  kx_css_stylesheet_free(deep);
  // Every prefix of a rich sheet parses.
  const std::string rich =
      "@import url(a.css) layer(x) screen; @layer a, b; @layer a { p { color: red } }"
      "@media (min-width: 10px) { .m { .n & { color: blue } } }"
      "@supports (display: grid) and selector(a:hover) { g { display: grid } }"
      "@container c (min-width: 1px) { @scope (.s) to (.e) { & > i { color: red } } }"
      "@font-face { font-family: 'F'; src: url(f.woff2) format('woff2') }"
      "@keyframes k { from { opacity: 0 } 50% { color: red } to { opacity: 1 } }"
      "@property --p { syntax: '<length>'; inherits: false; initial-value: 0px }";
  // Runs from length 0 to the full size inclusive, cutting the sheet after every byte. The text
  // goes on behind n, so the length alone tells the parser where to stop.
  for (size_t n = 0; n <= rich.size(); n++) {
    kx_stylesheet *sheet = kx_css_stylesheet_parse(&style_page.env, rich.data(), (gssize)n);
    ASSERT_NE(sheet, nullptr);
    kx_css_stylesheet_free(sheet);
  }
  kx_stylesheet *sheet = kx_css_stylesheet_parse(&style_page.env, rich.c_str(), -1);
  // The four are p in the layer, the nested rule in .m, g under @supports and the i rule in the
  // scope. The font face, keyframes and property are stored elsewhere.
  EXPECT_EQ(sheet->rules->len, 4u);
  kx_css_stylesheet_free(sheet);
}

TEST_F(Sheet, ResolveUrls) {
  kx_stylesheet *sheet = kx_css_stylesheet_parse(&style_page.env, 
      "@import url(imp.css);"
      "a { background-image: url(img/a.png) }"
      "b { background-image: url(#x) }"
      "c { background-image: url(data:image/png;base64,AAAA) }"
      "d { background-image: url(BLOB:kestrava/0123456789abcdef) }"
      "@font-face { font-family: F; src: url(fonts/f.woff2) }",
      -1);
  ASSERT_EQ(sheet->rules->len, 4u);
  // A shared value is copied, not changed under its other holder.
  kx_css_value *shared = kx_css_value_ref(rule_at(sheet, 0)->decls.items[0].value);
  kx_css_stylesheet_resolve_urls(sheet, "https://example.com/css/main.css");
  // The last segment of the base path is replaced, so img/a.png lands in the css folder. A
  // fragment, a data: and a blob: address stay as written, with the scheme recognised in capitals
  // too.
  const char *want[] = {"https://example.com/css/img/a.png", "#x", "data:image/png;base64,AAAA",
                        "BLOB:kestrava/0123456789abcdef"};
  for (guint i = 0; i < 4; i++) {
    kx_css_rule *rule = rule_at(sheet, i);
    ASSERT_EQ(rule->decls.len, 1u);
    kx_css_value *v = rule->decls.items[0].value;
    ASSERT_EQ(v->kind, KX_CSS_URL);
    EXPECT_STREQ(v->text, want[i]);
  }
  EXPECT_STREQ(shared->text, "img/a.png");
  // Gives back the reference taken above; the one held by the rule is released with the sheet.
  kx_css_value_free(shared);
  EXPECT_STREQ(g_array_index(sheet->font_faces, kx_css_font_face, 0).src,
               "https://example.com/css/fonts/f.woff2");
  // Import addresses are left relative by this call, unlike the font source just checked.
  EXPECT_STREQ(g_array_index(sheet->imports, kx_css_import, 0).url, "imp.css");
  // A null base and a null sheet both have to be accepted.
  kx_css_stylesheet_resolve_urls(sheet, NULL);
  kx_css_stylesheet_resolve_urls(NULL, "https://example.com/");
  kx_css_stylesheet_free(sheet);
}

// The images of generated content come from the sheet's folder: its url()
// calls are resolved (their case kept), its strings left as written.
TEST_F(Sheet, ResolveContentUrls) {
  kx_stylesheet *sheet = kx_css_stylesheet_parse(&style_page.env,
      "a::before { content: url(../_static/Caret-Down.svg) }"
      "b::before { content: \"url(x) \" URL( 'i m g.png' ) attr(title) }"
      "c::before { content: \"url(s)\" }"
      "d::before { content: counter(n) }",
      -1);
  ASSERT_EQ(sheet->rules->len, 4u);
  const char *before[] = {"url(../_static/Caret-Down.svg)", "\"url(x) \" URL( 'i m g.png' ) attr(title)",
                          "\"url(s)\"", "counter(n)"};
  // Parsing keeps the content value as its source text, so the differences found after resolving
  // come from that call.
  for (guint i = 0; i < 4; i++) EXPECT_STREQ(rule_at(sheet, i)->decls.items[0].value->text, before[i]);
  kx_css_stylesheet_resolve_urls(sheet, "https://docs.example/lib/doc.html");
  // Resolved calls are rewritten in one form, lower-case url with double quotes, and spaces become
  // %20. The "../" climbs out of the lib folder of the base. The text url(x) inside quotes is a
  // string and is not touched, nor are attr() and counter().
  const char *after[] = {"url(\"https://docs.example/_static/Caret-Down.svg\")",
                         "\"url(x) \" url(\"https://docs.example/lib/i%20m%20g.png\") attr(title)",
                         "\"url(s)\"", "counter(n)"};
  for (guint i = 0; i < 4; i++) {
    const kx_css_value *v = rule_at(sheet, i)->decls.items[0].value;
    // The value is still a keyword holding text, not a URL value, since one content value can mix
    // strings, images and functions.
    ASSERT_EQ(v->kind, KX_CSS_KEYWORD);
    EXPECT_STREQ(v->text, after[i]);
  }
  kx_css_stylesheet_free(sheet);
}

}  // namespace
