// HTML parse bridge, body decoding, escaping, serialisation and dumps.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/doc_arena.h"
#include "core/kx_core.h"

#include <lexbor/html/html.h>

void lxb_walk_into(lxb_dom_node_t *n, kx_node *parent, kx_doc_arena *arena);

namespace {

std::string take(char *s) {
  std::string r = s ? s : "";
  g_free(s);
  return r;
}

std::string dump(const kx_node *n) {
  GString *g = kx_node_dump(n);
  std::string r(g->str, g->len);
  g_string_free(g, TRUE);
  return r;
}

kx_node *body_of(kx_node *doc) { return kx_node_find_first_element(doc, "body"); }

TEST(HtmlParse, DoctypeDroppedAndQuirksModes) {
  struct Case {
    const char *html;
    uint8_t flags;
  } cases[] = {
      {"<!DOCTYPE html><p>x", 0},
      {"<p>x", KX_NODE_QUIRKS},
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
       "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\"><p>x",
       KX_NODE_LIMITED_QUIRKS},
      {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 3.2 Final//EN\"><p>x", KX_NODE_QUIRKS},
  };
  for (const Case &c : cases) {
    kx_node *doc = kx_html_parse(c.html, -1);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->flags & (KX_NODE_QUIRKS | KX_NODE_LIMITED_QUIRKS), c.flags) << c.html;
    ASSERT_NE(doc->first_child, nullptr);
    EXPECT_TRUE(kx_node_is_element_named(doc->first_child, "html")) << c.html;
    EXPECT_NE(doc->arena, nullptr);
    kx_node_free(doc);
  }
  EXPECT_EQ(kx_html_parse(NULL, 0), nullptr);
}

TEST(HtmlParse, StringsAreBorrowedUntilOwned) {
  kx_node *doc = kx_html_parse("<p title=t>hi</p>", 17);
  kx_node *p = kx_node_find_first_element(doc, "p");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->flags & (KX_NODE_OWNS_NAME | KX_NODE_OWNS_TEXT), 0);
  EXPECT_EQ(p->attrs->flags & (KX_ATTR_OWNS_NAME | KX_ATTR_OWNS_VALUE), 0);
  EXPECT_EQ(p->first_child->flags & KX_NODE_OWNS_TEXT, 0);
  kx_node_remove(p);
  kx_node_own_strings_deep(p);
  kx_node_free(doc);  // the parser document dies here
  EXPECT_EQ(take(kx_node_outer_html(p)), "<p title=\"t\">hi</p>");
  kx_node_free(p);
}

TEST(HtmlParse, TemplateContentsAndDeclarativeShadowRoots) {
  kx_node *doc = kx_html_parse(
      "<template id=a><b>1</b><i>2</i></template>"
      "<div id=h1><template shadowrootmode=Open><span>s</span></template></div>"
      "<div id=h2><template shadowrootmode=bogus shadowroot=closed>x</template></div>"
      "<div id=h3><template shadowroot=CLOSED>y</template></div>",
      -1);
  kx_node *a = kx_node_find_by_id(doc, "a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(take(kx_node_inner_html(a)), "<b>1</b><i>2</i>");
  struct Case {
    const char *host;
    const char *name;
    const char *mode;
  } cases[] = {{"h1", "div", "open"}, {"h2", "template", NULL}, {"h3", "div", "closed"}};
  for (const Case &c : cases) {
    kx_node *host = kx_node_find_by_id(doc, c.host);
    kx_node *holder = host->first_child;
    EXPECT_STREQ(holder->name, c.name) << c.host;
    // The mode is an engine mark; the holder carries no attribute of the
    // engine's.
    const char *mode = !kx_node_is_shadow_root(holder) ? NULL
                       : holder->marks & KX_NODE_MARK_SHADOW_CLOSED ? "closed"
                                                                    : "open";
    if (c.mode)
      EXPECT_STREQ(mode, c.mode) << c.host;
    else
      EXPECT_EQ(mode, nullptr) << c.host;
    EXPECT_EQ(kx_node_shadow_root_of(host), c.mode ? holder : nullptr) << c.host;
    for (const kx_attr *a = holder->attrs; a; a = a->next)
      EXPECT_NE(strncmp(a->name, "data-kx-", 8), 0) << c.host << " " << a->name;
    EXPECT_NE(holder->first_child, nullptr) << c.host;
  }
  // The markup of a host writes its shadow root as the declarative template,
  // mode from the mark, and parsing that markup makes the same tree again.
  struct Markup {
    const char *host, *html;
  } markups[] = {
      {"h1", "<div id=\"h1\"><template shadowrootmode=\"open\"><span>s</span></template></div>"},
      {"h3", "<div id=\"h3\"><template shadowrootmode=\"closed\">y</template></div>"},
      {"h2", "<div id=\"h2\"><template shadowrootmode=\"bogus\" shadowroot=\"closed\">x</template>"
             "</div>"},
  };
  for (const Markup &m : markups) {
    char *html = kx_node_outer_html(kx_node_find_by_id(doc, m.host));
    EXPECT_STREQ(html, m.html);
    kx_node *again = kx_html_parse(html, -1);
    char *twice = kx_node_outer_html(kx_node_find_by_id(again, m.host));
    EXPECT_STREQ(twice, m.html);
    g_free(twice);
    kx_node_free(again);
    g_free(html);
  }
  // A copy of a host keeps its shadow root with its mode.
  kx_node *copy = kx_node_clone(kx_node_find_by_id(doc, "h3"), 1);
  kx_node *copied_root = kx_node_shadow_root_of(copy);
  ASSERT_NE(copied_root, nullptr);
  EXPECT_NE(copied_root->marks & KX_NODE_MARK_SHADOW_CLOSED, 0);
  kx_node_free(copy);
  kx_node_free(doc);
}

TEST(HtmlParse, FragmentsKeepTheirContext) {
  kx_node *tr = kx_html_parse_fragment_in("tr", "<td>a</td><td>b</td>", -1);
  ASSERT_NE(tr, nullptr);
  EXPECT_EQ(take(kx_node_inner_html(tr)), "<td>a</td><td>b</td>");
  EXPECT_EQ(tr->flags, 0);
  kx_node_free(tr);
  // In a body context the cells are dropped, their text kept.
  for (const char *ctx : {(const char *)NULL, "", "my-widget", "BODY"}) {
    kx_node *f = kx_html_parse_fragment_in(ctx, "<td>a</td><td>b</td>", -1);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(take(kx_node_inner_html(f)), "ab") << (ctx ? ctx : "(null)");
    kx_node_free(f);
  }
  kx_node *t = kx_html_parse_fragment_in("div", "<template><p>x</p></template>", -1);
  EXPECT_EQ(take(kx_node_inner_html(t)), "<template><p>x</p></template>");
  kx_node_free(t);
  EXPECT_EQ(kx_html_parse_fragment_in("div", NULL, 0), nullptr);
}

TEST(HtmlParse, FragmentsInForeignContextsKeepTheirNamespace) {
  struct Case {
    const char *context;
    kx_html_ns ns;
    const char *html;
    const char *expected;
  } cases[] = {
      // An SVG title or style holds markup; HTML's hold plain text.
      {"title", KX_HTML_NS_SVG, "<div></div>", "<div></div>"},
      {"title", KX_HTML_NS_HTML, "<div></div>", "&lt;div&gt;&lt;/div&gt;"},
      {"style", KX_HTML_NS_SVG, "<b>x</b>", "<b>x</b>"},
      {"style", KX_HTML_NS_HTML, "<b>x</b>", "&lt;b&gt;x&lt;/b&gt;"},
      // Foreign attributes get their mixed case only in their namespace.
      {"math", KX_HTML_NS_MATHML, "<mi definitionurl=u>x</mi>", "<mi definitionURL=\"u\">x</mi>"},
      {"math", KX_HTML_NS_HTML, "<mi definitionurl=u>x</mi>", "<mi definitionurl=\"u\">x</mi>"},
      // A context the parser does not know stays a body context.
      {"my-thing", KX_HTML_NS_SVG, "<td>a</td>", "a"},
  };
  for (const Case &c : cases) {
    kx_node *f = kx_html_parse_fragment_ns(c.context, c.ns, c.html, -1);
    ASSERT_NE(f, nullptr) << c.context;
    EXPECT_EQ(take(kx_node_inner_html(f)), c.expected) << c.context << " ns " << c.ns;
    kx_node_free(f);
  }
}

TEST(HtmlParse, TextEndsAtTheParserLength) {
  // The tree builder drops characters from text nodes in place; none of the
  // dropped bytes may show up in the copied text.
  struct Case {
    const char *html;
    const char *context;
    const char *expected;
  } cases[] = {
      {"<frameset> te st", NULL, "  "},
      {"<frameset></frameset>\nfoo", NULL, "\n"},
      {"<table> x <tr></tr></table>", "div", " x "},
  };
  for (const Case &c : cases) {
    kx_node *root = c.context ? kx_html_parse_fragment_in(c.context, c.html, -1)
                              : kx_html_parse(c.html, -1);
    ASSERT_NE(root, nullptr);
    std::string all;
    for (kx_node *n = root; n;) {
      if (n->kind == KX_NODE_TEXT) all += n->text;
      if (n->first_child) {
        n = n->first_child;
        continue;
      }
      while (n && !n->next_sibling) n = n->parent;
      if (n) n = n->next_sibling;
    }
    EXPECT_EQ(all, c.expected) << c.html;
    kx_node_free(root);
  }
}

// The parser is fed in steps; wherever they split the markup (inside a tag,
// an attribute, a character reference, a comment, a script's end tag, a CR
// LF pair or a UTF-8 sequence), the tree and its mode are those of the whole
// markup fed at once.
TEST(HtmlParse, StepsDoNotChangeTheTree) {
  // Long enough for the 4096-byte steps to split it several times.
  std::string big = "<!DOCTYPE html><title>t</title><ul>";
  for (int i = 0; i < 1000; i++)
    big += "<li class=\"k" + std::to_string(i % 7) + "\">item &amp; \xc3\xa9 " + std::to_string(i);
  big += "</ul><p>end";
  const std::string docs[] = {
      "<!DOCTYPE html><html lang=en><head><title>A &amp; B</title></head>"
      "<body><p class='x y' data-v=\"1&lt;2\">caf\xc3\xa9 \xf0\x9f\x98\x80 &eacute;&#x41;&#65"
      "<!-- a -- comment --><script>if (a </scr + 'ipt>') b();</script>"
      "<textarea>\r\n<b>raw</b></textarea><table><tr><td>1<td>2</table>"
      "<svg viewBox='0 0 1 1'><foreignObject><div>f</div></foreignObject></svg>"
      "<template><i>t</i></template><pre>\r\nline\r\n</pre><b><i>mis</b>nested</i>"
      "<div><template shadowrootmode=open><slot></slot></template>host</div>",
      "<p>no doctype, so quirks<p>second",
      "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"><p>limited",
      "plain text &notanentity; &amp &lt <unclosed attr=\"x",
      std::string("<p>nul\0in text<b a=\"\0\">x</b>\r", 29),
      big,
  };
  const size_t steps[] = {1, 2, 3, 5, 7, 16, 61, 4096, 100000};
  for (const std::string &html : docs) {
    kx_node *whole = kx_html_parse_steps(html.data(), (gssize)html.size(), html.size() + 1);
    ASSERT_NE(whole, nullptr);
    std::string expect = dump(whole);
    for (size_t step : steps) {
      if (step > 64 && html.size() < 1000) continue;
      kx_node *doc = kx_html_parse_steps(html.data(), (gssize)html.size(), step);
      ASSERT_NE(doc, nullptr) << step;
      EXPECT_EQ(dump(doc), expect) << "step " << step << " of " << html.substr(0, 40);
      EXPECT_EQ(doc->flags & (KX_NODE_QUIRKS | KX_NODE_LIMITED_QUIRKS),
                whole->flags & (KX_NODE_QUIRKS | KX_NODE_LIMITED_QUIRKS));
      kx_node_free(doc);
    }
    kx_node *dflt = kx_html_parse(html.data(), (gssize)html.size());
    EXPECT_EQ(dump(dflt), expect);
    kx_node_free(dflt);
    kx_node_free(whole);
    // The markup fed in one call to the parser's whole-document entry gives
    // the same tree.
    lxb_html_document_t *ldoc = lxb_html_document_create();
    lxb_dom_document_opt_set(lxb_dom_interface_document(ldoc), LXB_DOM_DOCUMENT_OPT_WO_EVENTS);
    ASSERT_EQ(lxb_html_document_parse(ldoc, (const lxb_char_t *)html.data(), html.size()),
              LXB_STATUS_OK);
    kx_doc_arena *arena = kx_doc_arena_new(html.size());
    kx_node *root = kx_doc_arena_node(arena, KX_NODE_DOCUMENT);
    lxb_walk_into(lxb_dom_interface_node(ldoc), root, arena);
    kx_doc_arena_unref(arena);
    lxb_html_document_destroy(ldoc);
    kx_dsd_convert(root, 0);
    EXPECT_EQ(dump(root), expect) << html.substr(0, 40);
    kx_node_free(root);
  }
  EXPECT_EQ(kx_html_parse_steps(NULL, 0, 1), nullptr);
  kx_node *empty = kx_html_parse_steps("", 0, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_NE(kx_node_find_first_element(empty, "body"), nullptr);
  kx_node_free(empty);
}

TEST(HtmlParse, ForeignContentNamesAreAdjusted) {
  kx_node *doc = kx_html_parse(
      "<svg viewBox='0 0 1 1'><foreignObject><p>x</p></foreignObject></svg><math><mi>y</mi></math>",
      -1);
  kx_node *fo = kx_node_find_first_element(doc, "foreignObject");
  ASSERT_NE(fo, nullptr);
  kx_node *svg = fo->parent;
  EXPECT_STREQ(svg->name, "svg");
  EXPECT_STREQ(svg->attrs->name, "viewBox");
  EXPECT_NE(kx_node_find_first_element(doc, "mi"), nullptr);
  kx_node_free(doc);
}

// Elements below `n`, and the deepest level of a node below it (n is 0),
// counted without recursion.
int elements_below(const kx_node *n) {
  int count = 0;
  for (const kx_node *p = n->first_child; p && p != n;) {
    if (p->kind == KX_NODE_ELEMENT) count++;
    if (p->first_child) {
      p = p->first_child;
      continue;
    }
    while (p != n && !p->next_sibling) p = p->parent;
    if (p != n) p = p->next_sibling;
  }
  return count;
}

int deepest_level(const kx_node *n) {
  int level = 1, deepest = 0;
  for (const kx_node *p = n->first_child; p && p != n;) {
    if (level > deepest) deepest = level;
    if (p->first_child) {
      p = p->first_child;
      level++;
      continue;
    }
    while (p != n && !p->next_sibling) {
      p = p->parent;
      level--;
    }
    if (p != n) p = p->next_sibling;
  }
  return deepest;
}

// Elements the parser keeps open past its cap (tables, templates, objects)
// nest no deeper than the walks reach: what lies deeper follows at the
// deepest level, in document order, and nothing is lost.
TEST(HtmlParse, NothingIsDeeperThanTheWalksReach) {
  struct {
    const char *name, *open;
    int elements_each;
  } cases[] = {
      {"tables in cells", "<table><tr><td>", 4},
      {"templates", "<template>", 1},
      {"objects", "<object>", 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const int depth = 3000;
    std::string html = "<body>";
    for (int i = 0; i < depth; i++) html += c.open;
    html += "<b>last</b>";
    kx_node *doc = kx_html_parse(html.data(), (gssize)html.size());
    ASSERT_NE(doc, nullptr);
    EXPECT_LE(deepest_level(doc), KX_TREE_MAX_DEPTH);
    kx_node *body = body_of(doc);
    ASSERT_NE(body, nullptr);
    EXPECT_GE(elements_below(body), depth * c.elements_each + 1);
    std::string text = take(kx_node_collect_all_text(body));
    EXPECT_NE(text.find("last"), std::string::npos);
    kx_node_free(doc);
  }
}

// Levels of elements below `n` along the chain of last children.
int last_child_depth(const kx_node *n) {
  int levels = 0;
  for (const kx_node *p = n->last_child; p && p->kind == KX_NODE_ELEMENT; p = p->last_child) levels++;
  return levels;
}

// Markup nested a million deep parses in linear time: the parser's stack
// of open elements stops at its cap, where deeper elements become
// siblings, and every element and the text are kept. The markup after the
// nest lands where it belongs.
TEST(HtmlParse, AMillionNestedElementsStopNestingAtTheCap) {
  const int depth = 1000000;
  std::string html;
  html.reserve((size_t)depth * 11 + 64);
  for (int i = 0; i < depth; i++) html += "<div>";
  html += "x";
  for (int i = 0; i < depth; i++) html += "</div>";
  html += "<p id=after>y</p>";
  kx_node *doc = kx_html_parse(html.data(), (gssize)html.size());
  ASSERT_NE(doc, nullptr);
  kx_node *body = body_of(doc);
  ASSERT_NE(body, nullptr);
  // html and body are the first two entries of the stack.
  const int nested = KX_HTML_MAX_OPEN_ELEMENTS - 2;
  kx_node *first = body->first_child;
  ASSERT_NE(first, nullptr);
  kx_node *level = first;
  for (int i = 1; i < nested && level; i++) level = level->first_child;
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(level->first_child, nullptr);
  int siblings = 0;
  kx_node *last = level;
  for (kx_node *s = level; s; s = s->next_sibling) {
    siblings++;
    last = s;
  }
  EXPECT_EQ(nested - 1 + siblings, depth);  // no element is lost
  ASSERT_NE(last->first_child, nullptr);
  EXPECT_EQ(last->first_child->kind, KX_NODE_TEXT);
  EXPECT_STREQ(last->first_child->text, "x");
  kx_node *after = kx_node_find_by_id(doc, "after");
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->parent, body);
  kx_node_free(doc);
}

// The cap holds for fragments (innerHTML) too, and closes only ordinary
// elements: a table built at the cap keeps its rows and cells.
TEST(HtmlParse, FragmentsAndTablesAtTheCap) {
  const int depth = 100000;
  std::string html;
  for (int i = 0; i < depth; i++) html += "<span>";
  html += "<table><tr><td>cell</td></tr></table>";
  kx_node *frag = kx_html_parse_fragment_in("div", html.data(), (gssize)html.size());
  ASSERT_NE(frag, nullptr);
  // The fragment's html element is the stack's first entry; the table takes
  // the place of the last span, and its body, row and cell go below it.
  EXPECT_EQ(last_child_depth(frag), KX_HTML_MAX_OPEN_ELEMENTS - 1 + 3);
  kx_node *td = frag;
  while (td->last_child && td->last_child->kind == KX_NODE_ELEMENT) td = td->last_child;
  ASSERT_TRUE(kx_node_is_element_named(td, "td"));
  EXPECT_TRUE(kx_node_is_element_named(td->parent, "tr"));
  EXPECT_TRUE(kx_node_is_element_named(td->parent->parent->parent, "table"));
  EXPECT_STREQ(td->first_child->text, "cell");
  kx_node_free(frag);
}

// `prefix` followed by the decimal `i`.
std::string numbered(const char *prefix, int i) {
  std::string out = prefix;
  out += std::to_string(i);
  return out;
}

// The names of an element's attributes, in order.
std::vector<std::string> attr_names(const kx_node *n) {
  std::vector<std::string> out;
  for (const kx_attr *a = n ? n->attrs : NULL; a; a = a->next) out.push_back(a->name);
  return out;
}

// A start tag with a million attributes parses in linear time: the element
// keeps the first KX_HTML_MAX_ATTRIBUTES (a repeated name still keeps its
// first value), the rest are dropped, and the markup after the tag is
// parsed as usual. Every name is new to the parser, whose table of names
// grows by a million as well.
TEST(HtmlParse, AMillionAttributesStopAtTheCap) {
  const int count = 1000000;
  std::string html = "<!DOCTYPE html><body><div id=first id=second";
  html.reserve((size_t)count * 10 + 64);
  for (int i = 2; i < count; i++) html += numbered(" a", i);
  html += ">x</div><p id=after class=c>y</p>";
  kx_node *doc = kx_html_parse(html.data(), (gssize)html.size());
  ASSERT_NE(doc, nullptr);
  kx_node *div = kx_node_find_first_element(doc, "div");
  ASSERT_NE(div, nullptr);
  std::vector<std::string> names = attr_names(div);
  // "id" twice among the first ones: the second is no attribute of its own.
  ASSERT_EQ(names.size(), (size_t)KX_HTML_MAX_ATTRIBUTES - 1);
  EXPECT_EQ(names.front(), "id");
  EXPECT_EQ(names[1], "a2");
  EXPECT_EQ(names.back(), numbered("a", KX_HTML_MAX_ATTRIBUTES - 1));
  EXPECT_STREQ(kx_element_get_attr(div, "id"), "first");
  ASSERT_NE(div->first_child, nullptr);
  EXPECT_STREQ(div->first_child->text, "x");
  kx_node *after = kx_node_find_by_id(doc, "after");
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->parent, body_of(doc));
  EXPECT_EQ(attr_names(after), (std::vector<std::string>{"id", "class"}));
  kx_node_free(doc);
  // The same start tag, cut to its first 100,000 attributes, as a fragment
  // (innerHTML).
  html.resize(html.find(" a100000 "));
  html += ">";
  kx_node *frag = kx_html_parse_fragment_in("div", html.data(), (gssize)html.size());
  ASSERT_NE(frag, nullptr);
  EXPECT_EQ(attr_names(kx_node_find_first_element(frag, "div")).size(),
            (size_t)KX_HTML_MAX_ATTRIBUTES - 1);
  kx_node_free(frag);
}

// A repeated html or body start tag adds its new attributes to the element
// already open; 200,000 of them, each with a name of its own, fill the two
// elements up to the cap and no further. The first row, of twice the cap,
// costs little even where the cap does not hold, so that such a fault fails
// here by name before the large row would take minutes.
TEST(HtmlParse, RepeatedHtmlAndBodyTagsFillUpToTheCap) {
  for (int count : {2 * KX_HTML_MAX_ATTRIBUTES, 200000}) {
    SCOPED_TRACE(count);
    std::string html = "<!DOCTYPE html><html h0><body b0>x";
    for (int i = 1; i < count; i++) html += numbered("<html h", i) + numbered("><body b", i) + ">";
    kx_node *doc = kx_html_parse(html.data(), (gssize)html.size());
    ASSERT_NE(doc, nullptr);
    for (const char *tag : {"html", "body"}) {
      std::vector<std::string> names = attr_names(kx_node_find_first_element(doc, tag));
      ASSERT_EQ(names.size(), (size_t)KX_HTML_MAX_ATTRIBUTES) << tag;
      std::string prefix(1, tag[0]);
      EXPECT_EQ(names.front(), numbered(prefix.c_str(), 0));
      EXPECT_EQ(names.back(), numbered(prefix.c_str(), KX_HTML_MAX_ATTRIBUTES - 1));
    }
    EXPECT_EQ(dump(body_of(doc)).find("h1"), std::string::npos);
    kx_node_free(doc);
  }
}

// Markup with 300,000 distinct tag names parses in linear time: each name
// is new to the parser's table of names.
TEST(HtmlParse, ManyDistinctTagNames) {
  const int count = 300000;
  std::string html = "<!DOCTYPE html><body>";
  for (int i = 0; i < count; i++) html += numbered("<x", i) + numbered("></x", i) + ">";
  kx_node *doc = kx_html_parse(html.data(), (gssize)html.size());
  ASSERT_NE(doc, nullptr);
  kx_node *body = body_of(doc);
  ASSERT_NE(body, nullptr);
  int elements = 0;
  for (kx_node *c = body->first_child; c; c = c->next_sibling) elements++;
  EXPECT_EQ(elements, count);
  EXPECT_EQ(std::string(body->last_child->name), numbered("x", count - 1));
  kx_node_free(doc);
}

TEST(HtmlParse, DeepMarkupGoesThroughEveryWalk) {
  const int depth = 20000;
  std::string html;
  for (int i = 0; i < depth; i++) html += "<div>";
  html += "x";
  kx_node *doc = kx_html_parse(html.data(), (gssize)html.size());
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(last_child_depth(body_of(doc)), KX_HTML_MAX_OPEN_ELEMENTS - 2);
  // The walks reach every node the parser kept, the text at the bottom too.
  std::string out = take(kx_node_outer_html(doc));
  EXPECT_NE(out.find('x'), std::string::npos);
  EXPECT_NE(out.find("<div><div>"), std::string::npos);
  std::string d = dump(doc);
  EXPECT_NE(d.find("\"x\""), std::string::npos);
  kx_node *copy = kx_node_clone(doc, 1);
  kx_node_free(copy);
  kx_node *body = body_of(doc);
  kx_node_remove(body);
  kx_node_own_strings_deep(body);
  kx_node_free(doc);
  kx_node_free(body);
}

TEST(HtmlParse, BridgeCopiesAHundredThousandLevels) {
  const int depth = 100000;
  lxb_html_document_t *ldoc = lxb_html_document_create();
  ASSERT_EQ(lxb_html_document_parse(ldoc, (const lxb_char_t *)"<p>", 3), LXB_STATUS_OK);
  lxb_dom_document_t *dd = lxb_dom_interface_document(ldoc);
  lxb_dom_node_t *cur = lxb_dom_interface_node(lxb_html_document_body_element(ldoc));
  for (int i = 0; i < depth; i++) {
    lxb_dom_element_t *e = lxb_dom_document_create_element(dd, (const lxb_char_t *)"i", 1, NULL);
    lxb_dom_node_insert_child_wo_events(cur, lxb_dom_interface_node(e));
    cur = lxb_dom_interface_node(e);
  }
  kx_doc_arena *arena = kx_doc_arena_new(0);
  kx_node *root = kx_doc_arena_node(arena, KX_NODE_DOCUMENT);
  lxb_walk_into(lxb_dom_interface_node(ldoc), root, arena);
  kx_doc_arena_unref(arena);
  lxb_html_document_destroy(ldoc);
  kx_node *body = body_of(root);
  ASSERT_NE(body, nullptr);
  // No element is lost (the parsed p and the chain); those below the
  // deepest level follow there.
  EXPECT_EQ(elements_below(body), depth + 1);
  EXPECT_EQ(deepest_level(root), KX_TREE_MAX_DEPTH);
  kx_node_remove(body);
  kx_node_own_strings_deep(body);
  kx_node_free(root);
  kx_node_free(body);
}

TEST(HtmlText, VoidEscapeEngine) {
  EXPECT_TRUE(kx_html_is_void("br"));
  EXPECT_TRUE(kx_html_is_void("wbr"));
  EXPECT_FALSE(kx_html_is_void("BR"));
  EXPECT_FALSE(kx_html_is_void("div"));
  EXPECT_FALSE(kx_html_is_void(NULL));
  EXPECT_EQ(take(kx_html_escape_text("a&b<c>\"d'")), "a&amp;b&lt;c&gt;&quot;d'");
  GString *g = g_string_new(NULL);
  kx_html_escape_append(g, "\"'&", 0);
  kx_html_escape_append(g, NULL, 0);
  EXPECT_STREQ(g->str, "\"'&amp;");
  g_string_free(g, TRUE);
  EXPECT_STREQ(kx_html_engine_name(), "lexbor");
  EXPECT_EQ(strncmp(kx_html_engine_version(), "3.", 2), 0);
}

TEST(HtmlDecode, Cases) {
  struct Case {
    const char *name;
    std::string bytes;
    std::string want;
  } cases[] = {
      {"utf8", "caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"bom stripped", "\xEF\xBB\xBF<p>x", "<p>x"},
      {"only bom", "\xEF\xBB\xBF", ""},
      {"nul repaired", std::string("a\0b \xC3\xA9", 6), "a\xEF\xBF\xBD" "b \xC3\xA9"},
      {"stray byte in utf8", "\xC3\xA9t\xC3\xA9 \xFF ok \xE2\x80\x94", "\xC3\xA9t\xC3\xA9 \xEF\xBF\xBD ok \xE2\x80\x94"},
      {"cp1252 punctuation", "\x93quoted\x94 \x97 dash", "\xE2\x80\x9Cquoted\xE2\x80\x9D \xE2\x80\x94 dash"},
      {"cp1252 unassigned", "a\x81z", "a\xC2\x81z"},
  };
  for (const Case &c : cases) {
    std::string got = take(kx_html_decode_body(c.bytes.data(), c.bytes.size()));
    EXPECT_EQ(got, c.want) << c.name;
  }
  EXPECT_EQ(take(kx_html_decode_body(NULL, 5)), "");
  EXPECT_EQ(take(kx_html_decode_body("x", 0)), "");
}

TEST(HtmlDecode, LegacyTextIsDetectedAndConverted) {
  // A paragraph of German in Latin-1: every umlaut is a lone high byte.
  std::string latin1 =
      "<p>Gr\xFC\xDF" "e aus M\xFCnchen. Die Stra\xDF" "e ist sch\xF6n und die B\xE4ume "
      "sind gr\xFCn. \xC4rger gibt es nicht, \xFC" "berall ist es ruhig.</p>";
  std::string got = take(kx_html_decode_body(latin1.data(), latin1.size()));
  EXPECT_TRUE(g_utf8_validate(got.c_str(), -1, NULL));
  EXPECT_NE(got.find("M\xC3\xBCnchen"), std::string::npos) << got;
}

TEST(Serialize, EscapingRawTextAndVoids) {
  kx_node *p = kx_node_new_element(g_strdup("p"));
  kx_element_set_attr(p, "title", "\"&<");
  kx_element_set_attr(p, "hidden", "");
  kx_node_append_child(p, kx_node_new_text(g_strdup("\"&<")));
  EXPECT_EQ(take(kx_node_outer_html(p)), "<p title=\"&quot;&amp;&lt;\" hidden=\"\">\"&amp;&lt;</p>");
  kx_node_free(p);

  for (const char *name : {"script", "STYLE"}) {
    kx_node *s = kx_node_new_element(g_strdup(name));
    kx_node_append_child(s, kx_node_new_text(g_strdup("a<b&c")));
    EXPECT_EQ(take(kx_node_inner_html(s)), "a<b&c") << name;
    EXPECT_EQ(take(kx_node_outer_html(s)), std::string("<") + name + ">a<b&c</" + name + ">");
    kx_node_free(s);
  }
  kx_node *br = kx_node_new_element(g_strdup("br"));
  kx_node_append_child(br, kx_node_new_text(g_strdup("x")));
  EXPECT_EQ(take(kx_node_outer_html(br)), "<br>");
  kx_node_free(br);
  kx_node *BR = kx_node_new_element(g_strdup("BR"));
  EXPECT_EQ(take(kx_node_outer_html(BR)), "<BR></BR>");
  kx_node_free(BR);
  kx_node *c = kx_node_new_comment(g_strdup("a -- b"));
  EXPECT_EQ(take(kx_node_outer_html(c)), "<!--a -- b-->");
  kx_node_free(c);
  kx_node *dt = kx_node_new_document();
  dt->kind = KX_NODE_DOCTYPE;
  kx_node_set_name_borrow(dt, "html");
  EXPECT_EQ(take(kx_node_outer_html(dt)), "<!DOCTYPE html>");
  EXPECT_EQ(dump(dt), "<!DOCTYPE html>\n");
  kx_node_free(dt);
  EXPECT_EQ(take(kx_node_outer_html(NULL)), "");
  EXPECT_EQ(take(kx_node_inner_html(NULL)), "");
}

TEST(Serialize, DeepTreesStopBelowTheTreeDepth) {
  kx_node *root = kx_node_new_element(g_strdup("b"));
  kx_node *cur = root;
  for (int i = 0; i < 600; i++) {
    kx_node *c = kx_node_new_element(g_strdup("b"));
    kx_node_append_child(cur, c);
    cur = c;
  }
  std::string out = take(kx_node_outer_html(root));
  // "<b>" and "</b>" at each level from 0 to KX_TREE_MAX_DEPTH.
  EXPECT_EQ(out.size(), (KX_TREE_MAX_DEPTH + 1u) * 7);
  std::string d = dump(root);
  size_t lines = 0;
  for (char ch : d) lines += ch == '\n';
  EXPECT_EQ(lines, KX_TREE_MAX_DEPTH + 1u);
  kx_node_free(root);
}

TEST(Dump, TextEscapingAndCuts) {
  struct Case {
    const char *name;
    std::string text;
    size_t limit;
    std::string want;
  } cases[] = {
      {"controls", "a\tb\nc\rd\\e\x01", 0, "a\\tb\\nc\\rd\\\\e\\x01"},
      {"del and utf8 kept", "\x7F\xC3\xA9", 0, "\x7F\xC3\xA9"},
      {"cut", std::string(200, 'a'), 120, std::string(120, 'a') + "\xE2\x80\xA6"},
      {"no cut at length", std::string(120, 'a'), 120, std::string(120, 'a')},
      // The cut never splits a character: 119 bytes of 'a' and an e-acute.
      {"cut on boundary", std::string(119, 'a') + "\xC3\xA9" + "zz", 120,
       std::string(119, 'a') + "\xE2\x80\xA6"},
  };
  for (const Case &c : cases) {
    GString *g = g_string_new(NULL);
    kx_dump_text(g, c.text.c_str(), c.limit);
    EXPECT_EQ(std::string(g->str), c.want) << c.name;
    g_string_free(g, TRUE);
  }
  kx_node *e = kx_node_new_element(NULL);
  kx_element_set_attr(e, "a", "x\ty");
  kx_node_append_child(e, kx_node_new_comment(g_strdup("c")));
  EXPECT_EQ(dump(e), "<? a=\"x\\ty\">\n  <!--c-->\n");
  kx_node_free(e);
  GString *empty = kx_node_dump(NULL);
  EXPECT_EQ(empty->len, 0u);
  g_string_free(empty, TRUE);
}

}  // namespace
