// Layout classifies elements by tag id. These tests check that the ids
// classify exactly as the lower-case names always did: parsed HTML, names
// made by script in other cases, custom elements and SVG elements that share
// a name with an HTML element.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "layout/internal.h"

namespace {

struct tag_name {
  uint32_t tag;
  const char *name;
};

const std::vector<tag_name> &all_tags() {
  static const std::vector<tag_name> tags = {
#define X(id, name, value) {KX_TAG_##id, name},
      KX_TAG_LIST(X)
#undef X
  };
  return tags;
}

void collect_elements(kx_node *n, std::vector<kx_node *> &out) {
  for (kx_node *c = n->first_child; c; c = c->next_sibling) {
    if (c->kind == KX_NODE_ELEMENT) out.push_back(c);
    collect_elements(c, out);
  }
}

// For every element and every tag constant: the id compare answers as the
// byte-exact name compare did, and the anchor test as the case-blind one.
void expect_ids_match_names(const std::vector<kx_node *> &elements) {
  for (kx_node *el : elements) {
    for (const tag_name &t : all_tags())
      EXPECT_EQ(node_is_tag(el, t.tag), strcmp(el->name, t.name) == 0)
          << el->name << " (id " << el->tag_id << ") against " << t.name;
    EXPECT_EQ(node_is_anchor(el), g_ascii_strcasecmp(el->name, "a") == 0) << el->name;
  }
}

TEST(TagClasses, ParsedElementsClassifyAsTheirNames) {
  static const char kPage[] =
      "<body><div><b>x</b><i>y</i><code>z</code><s>w</s><u>v</u><q>q</q><sup>1</sup>"
      "<sub>2</sub><br><wbr><a href=#>link</a><my-widget>c</my-widget><table><tr><td>t"
      "</td></tr></table><select><option>o</option></select><textarea></textarea>"
      "<svg><a href=#x><text>svg link</text></a><title>t</title><style>s</style>"
      "<script></script><font>f</font><image/><img src=x.png></svg>"
      "<math><mi>x</mi><title>m</title></math><picture><source><img></picture></div>";
  kx_node *doc = kx_html_parse(kPage, -1);
  ASSERT_NE(doc, nullptr);
  std::vector<kx_node *> elements;
  collect_elements(doc, elements);
  expect_ids_match_names(elements);

  // The fixture does hold the cases that differ between id and name.
  int foreign_a = 0, foreign_title = 0, custom = 0, html_img = 0;
  for (kx_node *el : elements) {
    if (el->tag_id == KX_TAG_FOREIGN && strcmp(el->name, "a") == 0) foreign_a++;
    if (el->tag_id == KX_TAG_FOREIGN && strcmp(el->name, "title") == 0) foreign_title++;
    if (el->tag_id == KX_TAG_UNKNOWN && strcmp(el->name, "my-widget") == 0) custom++;
    if (el->tag_id == KX_TAG_IMG) html_img++;  // an img breaks out of the svg
  }
  EXPECT_EQ(foreign_a, 1);
  EXPECT_EQ(foreign_title, 2);
  EXPECT_EQ(custom, 1);
  EXPECT_EQ(html_img, 2);

  // The classes that hang on a foreign element's name.
  for (kx_node *el : elements) {
    if (el->tag_id != KX_TAG_FOREIGN) continue;
    int hidden = !strcmp(el->name, "title") || !strcmp(el->name, "style") ||
                 !strcmp(el->name, "script");
    EXPECT_EQ(tag_is_non_rendering(node_tag(el)), hidden) << el->name;
  }
  kx_node_free(doc);
}

TEST(TagClasses, ElementsMadeByNameClassifyAsTheirNames) {
  static const char *const kNames[] = {"div", "DIV", "A", "a", "Img", "img", "TABLE", "svg",
                                       "x-custom", "title", "Title", "sup", ""};
  std::vector<kx_node *> elements;
  for (const char *name : kNames) elements.push_back(kx_node_new_element(g_strdup(name)));
  expect_ids_match_names(elements);
  EXPECT_EQ(node_tag(elements[1]), (uint32_t)KX_TAG_UNKNOWN);  // "DIV" has no id
  EXPECT_EQ(node_is_anchor(elements[2]), 1);                   // "A" is still an anchor
  EXPECT_EQ(is_replaced_block_tag(node_tag(elements[4])), 0);  // "Img" is not replaced

  // A renamed element takes the id of its new name.
  kx_node_set_name_borrow(elements[0], "q");
  EXPECT_EQ(node_is_tag(elements[0], KX_TAG_Q), 1);
  kx_node_set_name_borrow(elements[0], "Q");
  EXPECT_EQ(node_is_tag(elements[0], KX_TAG_Q), 0);
  for (kx_node *el : elements) kx_node_free(el);

  kx_node *text = kx_node_new_text(g_strdup("a"));
  EXPECT_EQ(node_tag(text), (uint32_t)KX_TAG_UNKNOWN);
  EXPECT_EQ(node_is_anchor(text), 0);
  EXPECT_EQ(node_tag(nullptr), (uint32_t)KX_TAG_UNKNOWN);
  kx_node_free(text);
}

TEST(TagClasses, ListsEndAtUnknown) {
  static const uint32_t kList[] = {KX_TAG_B, KX_TAG_STRONG, KX_TAG_UNKNOWN};
  EXPECT_EQ(tag_in(KX_TAG_B, kList), 1);
  EXPECT_EQ(tag_in(KX_TAG_STRONG, kList), 1);
  EXPECT_EQ(tag_in(KX_TAG_I, kList), 0);
  EXPECT_EQ(tag_in(KX_TAG_UNKNOWN, kList), 0);
  EXPECT_EQ(tag_in(KX_TAG_FOREIGN, kList), 0);
  EXPECT_EQ(tag_is_bold(KX_TAG_STRONG), 1);
  EXPECT_EQ(tag_is_italic(KX_TAG_DFN), 1);
  EXPECT_EQ(tag_is_monospace(KX_TAG_PRE), 1);
  EXPECT_EQ(tag_is_underline(KX_TAG_INS), 1);
  EXPECT_EQ(tag_is_strike(KX_TAG_DEL), 1);
  EXPECT_EQ(tag_is_strike(KX_TAG_S), 1);
  EXPECT_EQ(tag_is_bold(KX_TAG_UNKNOWN), 0);
}

}  // namespace
