// Large sheets: a generated sheet of many rules parses, rule by rule, to
// what the declaration parser gives for each block on its own (a sheet
// parse shares equal values and repeated declarations between its rules,
// which must not change what they hold), and 1 MB
// of one unclosed comment or string ends the sheet where it starts.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include "style/props.h"
#include "style/sheet.h"
#include "tests/support/style_env.h"

namespace {

class SheetLarge : public ::testing::Test {
 protected:
  style_env_scope style_page;
  void SetUp() override { style_page.viewport(1000, 800); }
};

kx_css_rule *rule_at(const kx_stylesheet *sheet, guint i) {
  return (kx_css_rule *)g_ptr_array_index(sheet->rules, i);
}

// Declarations as text: each longhand with its serialised value and
// importance, then the var() declarations and the custom property count.
std::string describe_decls(const kx_css_decl *decls, guint count, const kx_css_rule_vars &vars) {
  std::string out;
  for (guint i = 0; i < count; i++) {
    const kx_css_decl *d = &decls[i];
    char *text = kx_css_value_serialize(d->value);
    out += std::to_string(d->prop) + "=" + text + (d->important ? "!;" : ";");
    g_free(text);
  }
  for (guint i = 0; vars.pending_decls && i < vars.pending_decls->len; i++) {
    const kx_css_pending_decl *p = &g_array_index(vars.pending_decls, kx_css_pending_decl, i);
    out += std::string(p->name) + "~" + p->text + ";";
  }
  if (vars.custom_props)
    out += "vars:" + std::to_string(g_hash_table_size(vars.custom_props));
  return out;
}

std::string describe_rule(const kx_css_rule *rule) {
  kx_css_rule_vars vars = {rule->custom_props, rule->important_custom_props,
                           rule->pending_decls};
  return describe_decls(rule->decls.items, rule->decls.len, vars);
}

// The declarations of the block of a rule's text, read by the declaration
// parser on its own (nothing shared with any other declaration).
std::string describe_block(const std::string &rule_text) {
  const char *cursor = rule_text.c_str() + rule_text.find('{') + 1;
  GArray *decls = g_array_new(FALSE, TRUE, sizeof(kx_css_decl));
  g_array_set_clear_func(decls, decl_clear);
  kx_css_rule_vars vars = {NULL, NULL, NULL};
  parse_declaration_block(NULL, &cursor, rule_text.c_str() + rule_text.size(), decls, &vars);
  std::string out = describe_decls((const kx_css_decl *)decls->data, decls->len, vars);
  g_array_free(decls, TRUE);
  if (vars.custom_props)
    g_hash_table_destroy(vars.custom_props);
  if (vars.important_custom_props)
    g_hash_table_destroy(vars.important_custom_props);
  if (vars.pending_decls)
    g_array_free(vars.pending_decls, TRUE);
  return out;
}

// Rules of the shapes sites write, with values that repeat across rules
// (so that the parse shares them) and values that do not.
std::string make_rule(int k) {
  static const char *const kDisplay[] = {"block", "flex", "none", "inline-block"};
  static const char *const kSelector[] = {".card-%d .title", "#item-%d > a.x", "li.b-%d:hover",
                                          ".m-%d.on::before"};
  char selector[64];
  snprintf(selector, sizeof selector, kSelector[k % 4], k);
  char color[8];
  snprintf(color, sizeof color, "#%06x", (unsigned)(k * 7919 % 0xffffff));
  std::string rule = std::string(selector) + " { display: " + kDisplay[k % 4] +
                     "; margin: " + std::to_string(k % 5) + "px 1em; padding: 4px" +
                     (k % 3 ? " !important" : "") + "; color: " + color +
                     "; border: 1px solid " + (k % 2 ? "red" : color) +
                     "; font: italic " + std::to_string(10 + k % 4) + "px/1.5 serif" +
                     "; background: var(--bg, white); --size: " + std::to_string(k % 9) + "px";
  if (k % 10 == 0)
    rule += "; margin: inherit; border-width: thin medium; transition: opacity 0.2s ease";
  return rule + " }\n";
}

TEST_F(SheetLarge, GeneratedSheetMatchesItsBlocksParsedAlone) {
  std::string text;
  int count = 0;
  while (text.size() < 256 * 1024) {
    if (count % 50 == 0)
      text += "/* part " + std::to_string(count / 50) + " */\n";
    text += make_rule(count++);
  }
  kx_stylesheet *sheet = kx_css_stylesheet_parse(&style_page.env, text.c_str(),
                                                 (gssize)text.size());
  ASSERT_EQ(sheet->rules->len, (guint)count);
  for (int k = 0; k < count; k++) {
    kx_css_rule *rule = rule_at(sheet, (guint)k);
    EXPECT_EQ(rule->selectors.len, 1u);
    ASSERT_EQ(describe_rule(rule), describe_block(make_rule(k))) << make_rule(k);
  }
  kx_css_stylesheet_free(sheet);
}

// Each rule's declarations read back after a sheet parse as the
// declaration parser gives them for the block alone: longhands with their
// importance, shorthands expanded, custom properties and var()
// declarations kept apart, invalid declarations dropped. The rules repeat
// until the sheet's records fill several arena blocks, so that arrays in
// every block are read.
TEST_F(SheetLarge, DeclarationsReadBackAfterParse) {
  struct decl_case {
    const char *rule;
    guint decls;      // typed declarations
    guint important;  // of them !important
    guint custom;     // custom properties
    guint pending;    // declarations with var()
  } cases[] = {
      {".a{color:red}", 1, 0, 0, 0},
      {".a{}", 0, 0, 0, 0},
      {".a{color:red !important;width:1px}", 2, 1, 0, 0},
      {".a{width:1px;width:2px!IMPORTANT;width:3px}", 3, 1, 0, 0},
      {".a{margin:1px 2px}", 4, 0, 0, 0},
      {".a{padding:0 !important;color:blue}", 5, 4, 0, 0},
      {".a{--x: 1px; --y: red !important; color: blue}", 1, 0, 2, 0},
      {".a{margin:var(--m) 0;width:var(--w, 5px) !important}", 0, 0, 0, 2},
      {".a{colr:red; width:; color:nonsense; height:2px}", 1, 0, 0, 0},
      {".a{;;;color:red;;}", 1, 0, 0, 0},
  };
  const size_t n = sizeof cases / sizeof cases[0];
  const int rounds = 6000;
  std::string text;
  for (int r = 0; r < rounds; r++) {
    for (const decl_case &c : cases)
      text += std::string(c.rule) + "\n";
  }
  kx_stylesheet *sheet = kx_css_stylesheet_parse(&style_page.env, text.c_str(),
                                                 (gssize)text.size());
  ASSERT_EQ(sheet->rules->len, (guint)(rounds * n));
  EXPECT_GT(kx_sel_arena_bytes(sheet->arena), (size_t)4 << 20);
  for (size_t i = 0; i < n; i++) {
    const decl_case &c = cases[i];
    std::string alone = describe_block(c.rule);
    for (int r = 0; r < rounds; r += rounds / 3) {
      const kx_css_rule *rule = rule_at(sheet, (guint)(r * n + i));
      ASSERT_EQ(rule->decls.len, c.decls) << c.rule;
      EXPECT_EQ(rule->decls.items == NULL, c.decls == 0) << c.rule;
      guint important = 0;
      for (guint d = 0; d < rule->decls.len; d++)
        important += rule->decls.items[d].important ? 1 : 0;
      EXPECT_EQ(important, c.important) << c.rule;
      EXPECT_EQ(rule->custom_props ? g_hash_table_size(rule->custom_props) : 0, c.custom) << c.rule;
      EXPECT_EQ(rule->pending_decls ? rule->pending_decls->len : 0, c.pending) << c.rule;
      EXPECT_EQ(describe_rule(rule), alone) << c.rule;
    }
  }
  kx_css_stylesheet_free(sheet);
}

TEST_F(SheetLarge, UnclosedCommentOrStringOfOneMegabyte) {
  std::string body;
  while (body.size() < 1024 * 1024)
    body += "text that never ends ";
  // An unclosed comment swallows the rest of the sheet.
  std::string comment = ".a { color: red }\n/* " + body + " .b { color: blue }";
  kx_stylesheet *sheet = kx_css_stylesheet_parse(&style_page.env, comment.c_str(),
                                                 (gssize)comment.size());
  ASSERT_EQ(sheet->rules->len, 1u);
  EXPECT_EQ(describe_rule(rule_at(sheet, 0)), describe_block(".a { color: red }"));
  kx_css_stylesheet_free(sheet);

  // An unclosed string runs to the end: the block it is in never closes,
  // and its rule keeps the declarations before it, as with a short string.
  for (size_t size : {(size_t)16, body.size()}) {
    std::string text = ".a { color: red }\n.b { color: blue; content: \"" + body.substr(0, size);
    sheet = kx_css_stylesheet_parse(&style_page.env, text.c_str(), (gssize)text.size());
    ASSERT_EQ(sheet->rules->len, 2u) << size;
    kx_css_rule *b = rule_at(sheet, 1);
    ASSERT_GE(b->decls.len, 1u);
    const kx_css_decl *first = &b->decls.items[0];
    EXPECT_EQ(first->prop, KX_PROP_COLOR);
    kx_css_stylesheet_free(sheet);
  }
}

}  // namespace
