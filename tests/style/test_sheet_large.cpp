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
