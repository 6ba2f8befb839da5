// Tag ids of element nodes: from the parser, from a name, through renames,
// clones and fragment parses; foreign elements apart from HTML ones.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "core/kx_core.h"

namespace {

// Compares the tag id stored in element nodes with the id their names look up, and expects
// KX_TAG_FOREIGN for foreign elements below an svg or math root, even where HTML has the same
// name. Parsed trees go through a walk that lists the elements in document order, root included; a
// second helper turns that list into one string, so a single comparison covers names, order and
// ids. Nodes made, renamed or cloned by hand are checked field by field instead.
std::vector<kx_node *> elements_of(kx_node *root) {
  std::vector<kx_node *> out;
  std::vector<kx_node *> stack = {root};
  while (!stack.empty()) {
    kx_node *n = stack.back();
    stack.pop_back();
    if (n->kind == KX_NODE_ELEMENT)
      out.push_back(n);
    std::vector<kx_node *> kids;
    for (kx_node *c = n->first_child; c; c = c->next_sibling)
      kids.push_back(c);
    // Children go on the stack in reverse so that the first child is popped next: for children b,
    // i the stack ends i, b, and b's whole subtree comes out before i.
    stack.insert(stack.end(), kids.rbegin(), kids.rend());
  }
  return out;
}

// "name:id" for every element in document order, with ids written as the
// lookup of a name ("=" when it equals the lookup of the element's own name).
std::string describe(kx_node *root) {
  std::string out;
  for (kx_node *n : elements_of(root)) {
    out += n->name;
    // An unlisted foreign name such as mi looks up as unknown but stores the foreign id, so it
    // falls through to "~". "!" marks an id that fits neither case; no expected string contains
    // it.
    if (n->tag_id == kx_tag_lookup(n->name))
      out += n->tag_id == KX_TAG_UNKNOWN ? "?" : "=";
    else if (n->tag_id == KX_TAG_FOREIGN)
      out += "~";
    else
      out += "!";
    out += " ";
  }
  return out;
}

TEST(TagIds, LookupByName) {
  struct {
    const char *name;
    uint32_t id;
  } cases[] = {
      {"div", KX_TAG_DIV},     {"a", KX_TAG_A},           {"svg", KX_TAG_SVG},
      {"math", KX_TAG_MATH},   {"textarea", KX_TAG_TEXTAREA}, {"wbr", KX_TAG_WBR},
      {"DIV", KX_TAG_UNKNOWN}, {"my-widget", KX_TAG_UNKNOWN}, {"", KX_TAG_UNKNOWN},
      {"#text", KX_TAG_UNKNOWN}, {NULL, KX_TAG_UNKNOWN},
  };
  for (const auto &c : cases)
    EXPECT_EQ(kx_tag_lookup(c.name), c.id) << (c.name ? c.name : "(null)");
  // Names the engine does not list still get the parser's id.
  EXPECT_NE(kx_tag_lookup("article"), (uint32_t)KX_TAG_UNKNOWN);
  EXPECT_NE(kx_tag_lookup("blink"), (uint32_t)KX_TAG_UNKNOWN);
  // Two different ids show that such names don't share one catch-all value.
  EXPECT_NE(kx_tag_lookup("blink"), kx_tag_lookup("marquee"));
}

TEST(TagIds, ParsedElements) {
  kx_node *doc = kx_html_parse(
      "<!DOCTYPE html><p>a<b>b</b><my-el>c</my-el><title>t</title>"
      "<svg><a href=x><title>s</title></a><foreignObject><div>d</div></foreignObject></svg>"
      "<math><mi>x</mi></math><template><span>s</span></template>",
      -1);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(describe(doc),
            "html= head= body= p= b= my-el? title= svg= a~ title~ foreignObject~ div= math= mi~ "
            "template= span= ");
  for (kx_node *n : elements_of(doc)) {
    if (strcmp(n->name, "p") == 0) {
      // "=" only proves that parser and lookup agree; comparing with the constant also catches
      // both being wrong alike.
      EXPECT_EQ(n->tag_id, (uint32_t)KX_TAG_P);
    }
  }
  kx_node_free(doc);
}

TEST(TagIds, ElementsMadeByNameRenamedAndCloned) {
  kx_node *li = kx_node_new_element(g_strdup("li"));
  kx_node *custom = kx_node_new_element(g_strdup("x-li"));
  kx_node *nameless = kx_node_new_element(NULL);
  EXPECT_EQ(li->tag_id, (uint32_t)KX_TAG_LI);
  EXPECT_EQ(custom->tag_id, (uint32_t)KX_TAG_UNKNOWN);
  EXPECT_EQ(nameless->tag_id, (uint32_t)KX_TAG_UNKNOWN);
  kx_node_set_name_borrow(custom, "ol");
  EXPECT_EQ(custom->tag_id, (uint32_t)KX_TAG_OL);
  // From here li belongs to custom's tree, so it is cloned with it and gets no free of its own.
  kx_node_append_child(custom, li);
  kx_node *copy = kx_node_clone(custom, 1);
  EXPECT_EQ(copy->tag_id, (uint32_t)KX_TAG_OL);
  EXPECT_EQ(copy->first_child->tag_id, (uint32_t)KX_TAG_LI);
  kx_node_free(copy);
  kx_node_free(custom);
  kx_node_free(nameless);

  // A clone of a foreign element stays foreign; renaming a text node sets no id.
  kx_node *doc = kx_html_parse("<svg><title>t</title></svg>", -1);
  kx_node *title = NULL;
  for (kx_node *n : elements_of(doc))
    if (strcmp(n->name, "title") == 0)
      title = n;
  ASSERT_NE(title, nullptr);
  kx_node *title_copy = kx_node_clone(title, 1);
  EXPECT_EQ(title_copy->tag_id, (uint32_t)KX_TAG_FOREIGN);
  EXPECT_EQ(title_copy->first_child->tag_id, (uint32_t)KX_TAG_UNKNOWN);
  // "div" would look up as KX_TAG_DIV, so an unchanged id shows that the node's kind decides.
  kx_node_set_name_borrow(title_copy->first_child, "div");
  EXPECT_EQ(title_copy->first_child->tag_id, (uint32_t)KX_TAG_UNKNOWN);
  kx_node_free(title_copy);
  kx_node_free(doc);
}

TEST(TagIds, FragmentChildren) {
  struct {
    const char *context;
    const char *html;
    const char *expected;
  } cases[] = {
      {"div", "<em>a</em><x-y></x-y><svg><a></a></svg>", "em= x-y? svg= a~ "},
      {"tr", "<td>a</td><th>b</th>", "td= th= "},
      {"select", "<option>a</option><optgroup></optgroup>", "option= optgroup= "},
  };
  for (const auto &c : cases) {
    // The context element matters: td and th start tags are kept inside tr but ignored by HTML
    // parsing inside div.
    kx_node *frag = kx_html_parse_fragment_in(c.context, c.html, -1);
    ASSERT_NE(frag, nullptr) << c.html;
    EXPECT_EQ(describe(frag), c.expected) << c.context << " " << c.html;
    kx_node_free(frag);
  }
}

}  // namespace
