// Keyword ids: the list's lookup, and the id every keyword value carries,
// however the value was made (parsed, expanded from a shorthand, computed,
// inherited, initial, from a presentational hint).
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "style/cascade.h"
#include "style/ua.h"

namespace {

// A keyword value's id is the id of its text; other kinds have none.
void expect_id_of_text(const kx_css_value *v, const std::string &where) {
  if (!v)
    return;
  if (v->kind != KX_CSS_KEYWORD) {
    EXPECT_EQ(v->keyword, KX_KW__NONE) << where;
    return;
  }
  ASSERT_NE(v->text, nullptr) << where;
  EXPECT_EQ(v->keyword, kx_css_keyword_lookup(v->text, -1)) << where << ": \"" << v->text << "\"";
}

void expect_style_ids(const kx_style *style, const std::string &where, int depth = 0) {
  if (!style || depth > 2)
    return;
  for (int p = 0; p < KX_PROP_COUNT; p++)
    expect_id_of_text(style->values[p], where + " " + kProp[p]);
  for (const kx_style *sub : style->pseudo)
    expect_style_ids(sub, where + " ::pseudo", depth + 1);
}

TEST(KeywordIds, LookupRoundTripsEveryListedText) {
  for (int id = KX_KW__OTHER + 1; id < KX_KW_COUNT; id++) {
    const char *text = kx_css_keyword_text((kx_keyword_id)id);
    ASSERT_NE(text, nullptr) << id;
    size_t n = strlen(text);
    EXPECT_EQ(kx_css_keyword_lookup(text, -1), id) << text;
    EXPECT_EQ(kx_css_keyword_lookup(text, (gssize)n), id) << text;
    // Neither a longer nor a shorter text, nor another case, is this word.
    EXPECT_NE(kx_css_keyword_lookup((std::string(text) + "x").c_str(), -1), id) << text;
    EXPECT_NE(kx_css_keyword_lookup(text, (gssize)n - 1), id) << text;
    std::string upper(text);
    for (char &c : upper)
      c = g_ascii_toupper(c);
    if (upper != text) {
      EXPECT_EQ(kx_css_keyword_lookup(upper.c_str(), -1), KX_KW__OTHER) << text;
    }
  }
}

TEST(KeywordIds, LookupEdges) {
  struct {
    const char *text;
    gssize length;
    kx_keyword_id id;
  } cases[] = {
      {"block", -1, KX_KW_BLOCK},
      {"inline-block", -1, KX_KW_INLINE_BLOCK},
      {"blockquote", 5, KX_KW_BLOCK},  // only the bytes asked for
      {"-webkit-box", -1, KX_KW_WEBKIT_BOX},
      {"Block", -1, KX_KW__OTHER},
      {"inline flow-root", -1, KX_KW__OTHER},  // several words are no one keyword
      {"", -1, KX_KW__OTHER},
      {"none\0x", 6, KX_KW__OTHER},  // a NUL inside is not the end
      {NULL, -1, KX_KW__NONE},
  };
  for (const auto &c : cases)
    EXPECT_EQ(kx_css_keyword_lookup(c.text, c.length), c.id) << (c.text ? c.text : "(null)");
  EXPECT_EQ(kx_css_keyword_text(KX_KW__NONE), nullptr);
  EXPECT_EQ(kx_css_keyword_text(KX_KW__OTHER), nullptr);
  EXPECT_EQ(kx_css_keyword_text(KX_KW_COUNT), nullptr);
  EXPECT_STREQ(kx_css_keyword_text(KX_KW_NONE), "none");
}

TEST(KeywordIds, ConstructorsSetTheId) {
  kx_css_value *copied = kx_css_value_new_text(KX_CSS_KEYWORD, "flex-end", -1);
  kx_css_value *taken = kx_css_value_take_keyword(g_strdup("space-between"));
  kx_css_value *named = kx_css_value_new_text(KX_CSS_KEYWORD, "my-counter", -1);
  kx_css_value *url = kx_css_value_new_text(KX_CSS_URL, "none", -1);
  kx_css_value *empty = kx_css_value_take_keyword(NULL);
  EXPECT_EQ(kx_css_keyword_of(copied), KX_KW_FLEX_END);
  EXPECT_EQ(kx_css_keyword_of(taken), KX_KW_SPACE_BETWEEN);
  EXPECT_EQ(kx_css_keyword_of(named), KX_KW__OTHER);
  EXPECT_EQ(kx_css_keyword_of(url), KX_KW__NONE);  // a URL is no keyword
  EXPECT_STREQ(empty->text, "");
  EXPECT_EQ(kx_css_keyword_of(empty), KX_KW__OTHER);
  EXPECT_EQ(kx_css_keyword_of(NULL), KX_KW__NONE);
  for (kx_css_value *v : {copied, taken, named, url, empty})
    kx_css_value_free(v);
}

// Every listed keyword against every property: what the parser accepts as a
// keyword carries the id of its text (also when written in capitals), and
// so does every value of the computed, inherited and initial styles of a
// document that sets each accepted pair on an element of its own.
TEST(KeywordIds, ParsedComputedAndInheritedValuesAgreeWithTheirText) {
  GString *html = g_string_new(
      "<!DOCTYPE html><body><table align=center bgcolor=red><tr><td nowrap valign=top>x</td></tr>"
      "</table><ol type=i><li>y</li></ol><font size=5>z</font><center>w</center>");
  int accepted = 0, exact = 0;
  for (int p = 0; p < KX_PROP_COUNT; p++) {
    for (int id = KX_KW__OTHER + 1; id < KX_KW_COUNT; id++) {
      const char *text = kx_css_keyword_text((kx_keyword_id)id);
      kx_css_value *v = parse_value_for(NULL, p, text);
      if (v && v->kind == KX_CSS_KEYWORD) {
        accepted++;
        std::string where = std::string(kProp[p]) + ": " + text;
        expect_id_of_text(v, where);
        if (strcmp(v->text, text) == 0) {
          exact++;
          EXPECT_EQ(kx_css_keyword_of(v), id) << where;
        }
        std::string upper(text);
        for (char &c : upper)
          c = g_ascii_toupper(c);
        kx_css_value *u = parse_value_for(NULL, p, upper.c_str());
        expect_id_of_text(u, where + " (capitals)");
        kx_css_value_free(u);
        g_string_append_printf(html, "<div style=\"%s: %s\"><i>t</i></div>", kProp[p], text);
      }
      kx_css_value_free(v);
    }
  }
  EXPECT_GT(accepted, 400);
  EXPECT_GT(exact, 400);

  kx_node *doc = kx_html_parse(html->str, (gssize)html->len);
  kx_stylesheet *sheet = kx_css_stylesheet_parse(NULL, 
      "i::before { content: open-quote } li::marker { color: red }"
      "div:nth-child(3n) { font: italic bold 12px serif; list-style: square inside; flex-flow: column wrap;"
      " border: thin dotted; text-decoration: underline; overflow: hidden scroll; place-items: center }",
      -1);
  GHashTable *styles = kx_css_compute(NULL, doc, &sheet, 1);
  ASSERT_GT(g_hash_table_size(styles), (guint)accepted);
  GHashTableIter it;
  gpointer key, data;
  g_hash_table_iter_init(&it, styles);
  while (g_hash_table_iter_next(&it, &key, &data)) {
    const kx_node *n = (const kx_node *)key;
    const char *style_attr = kx_element_get_attr(n, "style");
    expect_style_ids((const kx_style *)data, std::string(n->name ? n->name : "?") + " " +
                                                 (style_attr ? style_attr : ""));
  }
  g_hash_table_destroy(styles);
  kx_css_stylesheet_free(sheet);
  kx_node_free(doc);
  g_string_free(html, TRUE);
}

TEST(KeywordIds, ShorthandLonghandsCarryIds) {
  static const char *const kDecls[] = {
      "font: italic bold 12px/1.5 serif", "font: bolder 10px monospace", "list-style: none",
      "flex: none", "border: medium solid", "columns: auto", "text-decoration: line-through",
      "place-content: space-between", "flex-flow: row wrap", "background: none",
  };
  for (const char *decl : kDecls) {
    const char *colon = strchr(decl, ':');
    std::string name(decl, colon - decl);
    GArray *decls = g_array_new(FALSE, TRUE, sizeof(kx_css_decl));
    g_array_set_clear_func(decls, decl_clear);
    ASSERT_EQ(expand_shorthand(NULL, name.c_str(), colon + 2, 0, decls), 1) << decl;
    EXPECT_GT(decls->len, 0u) << decl;
    for (guint i = 0; i < decls->len; i++) {
      const kx_css_decl &d = g_array_index(decls, kx_css_decl, i);
      expect_id_of_text(d.value, std::string(decl) + " -> " + kProp[d.prop]);
    }
    g_array_free(decls, TRUE);
  }
}

}  // namespace
