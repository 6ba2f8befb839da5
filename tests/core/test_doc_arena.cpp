// The arena of a parsed document: its strings outlive the parser, setters
// work over carved nodes, and carved subtrees outlive their document.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/doc_arena.h"
#include "core/kx_core.h"
#include "tests/support/sanitizer.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

std::string take(char *s) {
  std::string r = s ? s : "";
  g_free(s);
  return r;
}

std::string inner(const kx_node *n) { return take(kx_node_inner_html(n)); }
std::string outer(const kx_node *n) { return take(kx_node_outer_html(n)); }

size_t count_nodes(const kx_node *root) {
  size_t count = 0;
  for (const kx_node *n = root; n;) {
    count++;
    if (n->first_child) {
      n = n->first_child;
      continue;
    }
    while (n && n != root && !n->next_sibling) n = n->parent;
    n = (n && n != root) ? n->next_sibling : NULL;
  }
  return count;
}

// Another parse, kept alive by the caller: it takes over the memory the
// first parser gave back, so a string still pointing there reads other
// bytes (and ASan reports the read, so a tenth of the churn does there).
kx_node *churn(void) {
  std::string html;
  for (int i = 0; i < (kx_test_asan ? 300 : 3000); i++) html += "<p class=zzzzzzzz title=qqqqqqqq>yyyyyyyyyyyyyyyy</p>";
  return kx_html_parse(html.c_str(), (gssize)html.size());
}

// A long string, different for each `i`, of a few kilobytes.
std::string big_text(int i) {
  std::string s(3000 + (size_t)(i % 5) * 777, (char)('a' + i % 26));
  s += std::to_string(i);
  return s;
}

kx_node *by_id(kx_node *root, const char *id) {
  for (kx_node *n = root; n;) {
    if (n->kind == KX_NODE_ELEMENT && g_strcmp0(kx_element_get_attr(n, "id"), id) == 0) return n;
    if (n->first_child) {
      n = n->first_child;
      continue;
    }
    while (n && n != root && !n->next_sibling) n = n->parent;
    n = (n && n != root) ? n->next_sibling : NULL;
  }
  return NULL;
}

TEST(DocArena, CarvesAlignedZeroedMemoryOfEverySize) {
  std::string big(400000, 'x');
  // A small first chunk and a large one (mapped); small strings fill the
  // chunks, large ones get chunks of their own between them without losing
  // the current chunk's free space.
  for (size_t hint : {(size_t)0, (size_t)1 << 20}) {
    SCOPED_TRACE(hint);
    kx_doc_arena *arena = kx_doc_arena_new(hint);
    std::vector<std::pair<char *, std::string>> strings;
    for (int i = 0; i < 400; i++) {
      size_t len = (i % 50 == 7) ? 5000 + (size_t)i * 900 : (size_t)(i % 37);
      std::string s = big.substr(0, len);
      if (len) s[0] = (char)('a' + i % 26);
      strings.push_back({kx_doc_arena_strndup(arena, s.data(), s.size()), s});
      kx_node *n = kx_doc_arena_node(arena, KX_NODE_ELEMENT);
      ASSERT_EQ((uintptr_t)n % alignof(kx_node), 0u);
      EXPECT_EQ(n->arena, arena);
      EXPECT_EQ(n->first_child, nullptr);
      EXPECT_EQ(n->attrs, nullptr);
      kx_attr *a = kx_doc_arena_attr(arena);
      ASSERT_EQ((uintptr_t)a % alignof(kx_attr), 0u);
      EXPECT_EQ(a->flags, KX_ATTR_IN_ARENA);
      EXPECT_EQ(a->name, nullptr);
    }
    for (auto &s : strings) EXPECT_EQ(std::string(s.first), s.second);

    // The string copy stops at the length, wherever a NUL is.
    EXPECT_STREQ(kx_doc_arena_strndup(arena, "abc\0def", 7), "abc");
    EXPECT_STREQ(kx_doc_arena_strndup(arena, "abcdef", 3), "abc");
    EXPECT_EQ(kx_doc_arena_refs(arena), 401u);  // the creator and 400 nodes
    // Released nodes give their references back; the last one frees the
    // arena (leak checking sees the rest).
    kx_doc_arena_unref(arena);
    EXPECT_EQ(kx_doc_arena_refs(arena), 400u);
    for (int i = 0; i < 400; i++) kx_doc_arena_unref(arena);
  }
  kx_doc_arena_unref(NULL);
  EXPECT_EQ(kx_doc_arena_refs(NULL), 0u);
}

TEST(DocArena, NodesOfAFreshArenaLieSideBySide) {
  // Carved one after another, nodes are neighbours except where a chunk
  // ends, and the chunks grow.
  for (size_t hint : {(size_t)0, (size_t)10, (size_t)100000}) {
    kx_doc_arena *arena = kx_doc_arena_new(hint);
    kx_node *prev = kx_doc_arena_node(arena, KX_NODE_TEXT);
    int breaks = 0;
    for (int i = 0; i < 200; i++) {
      kx_node *n = kx_doc_arena_node(arena, KX_NODE_TEXT);
      if (n != prev + 1) breaks++;
      prev = n;
    }
    EXPECT_LE(breaks, 7) << hint;
    for (int i = 0; i < 202; i++) kx_doc_arena_unref(arena);
  }
}

TEST(DocArena, GrowsOverManyBlocksKeepingEveryPiece) {
  // Enough nodes and strings for several 2 MiB blocks, from an arena sized
  // for a small page and one sized for a large one: each piece keeps what
  // was written into it while later ones are carved.
  for (size_t hint : {(size_t)0, (size_t)4 << 20}) {
    SCOPED_TRACE(hint);
    kx_doc_arena *arena = kx_doc_arena_new(hint);
    const int kNodes = 40000;
    std::vector<kx_node *> nodes;
    std::vector<char *> strings;
    for (int i = 0; i < kNodes; i++) {
      kx_node *n = kx_doc_arena_node(arena, KX_NODE_TEXT);
      ASSERT_EQ((uintptr_t)n % alignof(kx_node), 0u);
      ASSERT_EQ(n->first_child, nullptr);
      ASSERT_EQ(n->order, 0u);
      n->order = (uint32_t)i;
      std::string text = "text " + std::to_string(i);
      n->text = kx_doc_arena_strndup(arena, text.data(), text.size());
      nodes.push_back(n);
      if (i % 1000 == 0) strings.push_back(kx_doc_arena_strndup(arena, big_text(i).data(), big_text(i).size()));
    }
    for (int i = 0; i < kNodes; i++) {
      ASSERT_EQ(nodes[i]->order, (uint32_t)i);
      ASSERT_EQ(std::string(nodes[i]->text), "text " + std::to_string(i));
    }
    for (size_t k = 0; k < strings.size(); k++) EXPECT_EQ(std::string(strings[k]), big_text((int)k * 1000));
    EXPECT_EQ(kx_doc_arena_refs(arena), (size_t)kNodes + 1);
    for (int i = 0; i <= kNodes; i++) kx_doc_arena_unref(arena);
  }
}

TEST(DocArena, LargeStringsGetChunksOfTheirOwn) {
  // Strings larger than the arena's chunks, and one larger than a block,
  // between nodes: the strings are whole, and the nodes around them stay
  // neighbours in the chunk they were being carved from.
  struct Case {
    size_t hint;
    size_t length;
  } cases[] = {{0, (size_t)100 << 10},       {0, (size_t)1536 << 10},
               {0, ((size_t)5 << 20) + 3},   {(size_t)1 << 20, ((size_t)2 << 20) + 100},
               {(size_t)1 << 20, (size_t)3 << 20}, {(size_t)1 << 20, ((size_t)2 << 20) - 16}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.hint << " " << c.length);
    kx_doc_arena *arena = kx_doc_arena_new(c.hint);
    std::string text(c.length, 'L');
    text[0] = 'A';
    text[c.length - 1] = 'Z';
    // The first request may be the large one.
    char *first = kx_doc_arena_strndup(arena, text.data(), text.size());
    kx_node *before = kx_doc_arena_node(arena, KX_NODE_ELEMENT);
    char *copy = kx_doc_arena_strndup(arena, text.data(), text.size());
    kx_node *after = kx_doc_arena_node(arena, KX_NODE_ELEMENT);
    EXPECT_EQ(after, before + 1);
    EXPECT_EQ(strlen(copy), c.length);
    EXPECT_EQ(std::string(copy), text);
    EXPECT_EQ(std::string(first), text);
    EXPECT_EQ(after->kind, KX_NODE_ELEMENT);
    EXPECT_EQ(after->name, nullptr);
#if defined(__SANITIZE_ADDRESS__)
    // The free space past a carved piece is poisoned: an overrun is caught.
    EXPECT_TRUE(__asan_address_is_poisoned((char *)(after + 1)));
#endif
    for (int i = 0; i < 3; i++) kx_doc_arena_unref(arena);
  }
}

TEST(DocArena, PiecesAfterOddStringsAreAligned) {
  kx_doc_arena *arena = kx_doc_arena_new(0);
  int carved = 0;
  for (size_t len = 0; len < 40; len++) {
    char *s = kx_doc_arena_strndup(arena, "abcdefghijklmnopqrstuvwxyz0123456789ABCDEF", len);
    EXPECT_EQ(strlen(s), len);
    kx_attr *a = kx_doc_arena_attr(arena);
    EXPECT_EQ((uintptr_t)a % alignof(kx_attr), 0u) << len;
    EXPECT_EQ(a->value, nullptr);
    kx_doc_arena_strndup(arena, "x", len % 2);
    kx_node *n = kx_doc_arena_node(arena, KX_NODE_COMMENT);
    carved++;
    EXPECT_EQ((uintptr_t)n % alignof(kx_node), 0u) << len;
    EXPECT_EQ(n->arena, arena);
  }
  for (int i = 0; i <= carved; i++) kx_doc_arena_unref(arena);
}

TEST(DocArena, ManyNodesParseAndDumpTheSame) {
  // A page of many elements spans many blocks; its markup comes back the
  // same whether fed whole or in small steps.
  std::string body, expected;
  for (int i = 0; i < 12000; i++) {
    std::string n = std::to_string(i);
    body += "<div id=d" + n + " class='c" + std::to_string(i % 7) + "'><p>text " + n +
            " &amp; more</p><!--c" + n + "--></div>";
    expected += "<div id=\"d" + n + "\" class=\"c" + std::to_string(i % 7) + "\"><p>text " + n +
                " &amp; more</p><!--c" + n + "--></div>";
  }
  std::string html = "<!DOCTYPE html><html><head><title>t</title></head><body>" + body + "</body></html>";
  for (size_t step : {(size_t)0, (size_t)997}) {
    SCOPED_TRACE(step);
    kx_node *doc = step ? kx_html_parse_steps(html.data(), (gssize)html.size(), step)
                        : kx_html_parse(html.data(), (gssize)html.size());
    ASSERT_NE(doc, nullptr);
    kx_node *b = kx_node_find_first_element(doc, "body");
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(inner(b) == expected);
    EXPECT_EQ(kx_doc_arena_refs(doc->arena), count_nodes(doc));
    kx_node_free(doc);
  }
}

TEST(DocArena, HeldNodesOutliveTheDocumentInAnyOrder) {
  // Nodes kept (as a script keeps them) from the start, the middle and the
  // end of a document of several blocks, released in different orders
  // around the document's own release; every read goes through memory the
  // arena must still hold (ASan reports any that does not).
  std::string html = "<body>";
  const int kCount = 9000;
  for (int i = 0; i < kCount; i++)
    html += "<section id=s" + std::to_string(i) + " title=t" + std::to_string(i) + "><b>" +
            std::to_string(i) + "</b></section>";
  const int picks[] = {0, kCount / 2, kCount - 1};
  struct Order {
    const char *what;
    int doc_at;     // how many held nodes go before the document
    int reversed;   // held nodes released last first
  } orders[] = {{"document first", 0, 0}, {"document between", 1, 1},
                {"document last", 3, 0}, {"document first, reversed", 0, 1}};
  for (const Order &o : orders) {
    SCOPED_TRACE(o.what);
    kx_node *doc = kx_html_parse(html.data(), (gssize)html.size());
    ASSERT_NE(doc, nullptr);
    std::vector<kx_node *> held;
    for (int i : picks) {
      std::string key = "s";
      key += std::to_string(i);
      kx_node *el = by_id(doc, key.c_str());
      ASSERT_NE(el, nullptr);
      held.push_back(kx_node_remove(el));
    }
    if (o.reversed) std::reverse(held.begin(), held.end());
    int released = 0;
    for (size_t k = 0; k <= held.size(); k++) {
      if ((int)k == o.doc_at) {
        kx_node_free(doc);
        doc = NULL;
      }
      if (k == held.size()) break;
      for (size_t m = k; m < held.size(); m++) {
        const char *id = kx_element_get_attr(held[m], "id");
        ASSERT_NE(id, nullptr);
        std::string n = id[0] ? id + 1 : id;
        EXPECT_EQ(outer(held[m]), "<section id=\"s" + n + "\" title=\"t" + n + "\"><b>" + n + "</b></section>");
      }
      kx_node_free(held[k]);
      released++;
    }
    EXPECT_EQ(released, 3);
    EXPECT_EQ(doc, nullptr);
  }
}

TEST(DocArena, ParsedStringsOutliveTheParser) {
  std::string long_value(20000, 'v');
  std::string long_text(70000, 't');
  struct Case {
    const char *context;  // NULL: a whole document, compared at its body
    std::string html;
    std::string expected;
  } cases[] = {
      {NULL, "<p class='a b' title=t>hi <b>there</b><!--note--></p>",
       "<p class=\"a b\" title=\"t\">hi <b>there</b><!--note--></p>"},
      {NULL, "<div><template id=t><i title=x>1</i>2</template></div>",
       "<div><template id=\"t\"><i title=\"x\">1</i>2</template></div>"},
      {NULL, "<div><template shadowrootmode=open><span>s</span></template></div>",
       "<div><template shadowrootmode=\"open\"><span>s</span></template></div>"},
      {NULL, "<svg viewBox='0 0 1 1'><foreignObject>x</foreignObject></svg>",
       "<svg viewBox=\"0 0 1 1\"><foreignObject>x</foreignObject></svg>"},
      {NULL, "<a href=\"&amp;" + long_value + "\">" + long_text + "</a>",
       "<a href=\"&amp;" + long_value + "\">" + long_text + "</a>"},
      {NULL, "<my-widget data-x=1>&lt;w&gt;</my-widget>", "<my-widget data-x=\"1\">&lt;w&gt;</my-widget>"},
      {"tr", "<td abbr=x>a</td><td>b</td>", "<td abbr=\"x\">a</td><td>b</td>"},
      {"div", "<template><p id=in>x</p></template>", "<template><p id=\"in\">x</p></template>"},
      {"div", "<table> x <tr></tr></table>", " x <table><tbody><tr></tr></tbody></table>"},
      {"svg", "<clippath clippathunits=u></clippath>",
       "<clipPath clipPathUnits=\"u\"></clipPath>"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.html.substr(0, 60));
    kx_node *root = c.context ? kx_html_parse_fragment_ns(c.context,
                                                         strcmp(c.context, "svg") == 0
                                                             ? KX_HTML_NS_SVG
                                                             : KX_HTML_NS_HTML,
                                                         c.html.c_str(), -1)
                              : kx_html_parse(c.html.c_str(), -1);
    ASSERT_NE(root, nullptr);
    kx_node *at = c.context ? root : kx_node_find_first_element(root, "body");
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(inner(at), c.expected);
    kx_node *other = churn();
    EXPECT_EQ(inner(at), c.expected);
    kx_node_free(other);
    kx_node_free(root);
  }
}

TEST(DocArena, ParsedNodesShareNamesAndBorrowEverything) {
  kx_node *doc = kx_html_parse(
      "<div class=a id=one>x</div><div class=b>y</div><my-el class=c></my-el>"
      "<svg><title class=d></title></svg>",
      -1);
  ASSERT_NE(doc, nullptr);
  kx_node *one = by_id(doc, "one");
  ASSERT_NE(one, nullptr);
  kx_node *two = one->next_sibling;
  ASSERT_TRUE(kx_node_is_element_named(two, "div"));
  // One copy of each name for the whole document.
  EXPECT_EQ(one->name, two->name);
  EXPECT_EQ(one->attrs->name, two->attrs->name);
  struct Tag {
    const char *name;
    uint32_t tag_id;
  } tags[] = {{"div", KX_TAG_DIV}, {"my-el", KX_TAG_UNKNOWN}, {"svg", KX_TAG_SVG},
              {"title", KX_TAG_FOREIGN}, {"body", KX_TAG_BODY}};
  for (const Tag &t : tags) {
    kx_node *el = kx_node_find_first_element(doc, t.name);
    ASSERT_NE(el, nullptr) << t.name;
    EXPECT_EQ(el->tag_id, t.tag_id) << t.name;
  }
  // Every node is carved and holds the arena; nothing is owned one by one.
  size_t nodes = 0;
  for (kx_node *n = doc; n;) {
    nodes++;
    EXPECT_EQ(n->arena, doc->arena);
    EXPECT_EQ(n->flags & (KX_NODE_OWNS_NAME | KX_NODE_OWNS_TEXT), 0);
    for (kx_attr *a = n->attrs; a; a = a->next)
      EXPECT_EQ(a->flags, KX_ATTR_IN_ARENA) << a->name;
    if (n->first_child) {
      n = n->first_child;
      continue;
    }
    while (n && !n->next_sibling) n = n->parent;
    if (n) n = n->next_sibling;
  }
  EXPECT_EQ(kx_doc_arena_refs(doc->arena), nodes);
  kx_node_free(doc);
}

TEST(DocArena, SettersReplaceCarvedStrings) {
  const char *html = "<p id=p class='a b' title=t lang=en>one<b>two</b></p>";
  struct Case {
    const char *what;
    std::function<void(kx_node *p)> change;
    const char *expected;
  } cases[] = {
      {"replace a value",
       [](kx_node *p) { kx_element_set_attr(p, "TITLE", "new"); },
       "<p id=\"p\" class=\"a b\" title=\"new\" lang=\"en\">one<b>two</b></p>"},
      {"add an attribute",
       [](kx_node *p) { kx_element_set_attr(p, "dir", "rtl"); },
       "<p id=\"p\" class=\"a b\" title=\"t\" lang=\"en\" dir=\"rtl\">one<b>two</b></p>"},
      {"remove the first, a middle and the last attribute",
       [](kx_node *p) {
         kx_element_remove_attr(p, "id");
         kx_element_remove_attr(p, "title");
         kx_element_remove_attr(p, "lang");
       },
       "<p class=\"a b\">one<b>two</b></p>"},
      {"rename and retext",
       [](kx_node *p) {
         kx_node_set_name_borrow(p, "section");
         EXPECT_EQ(p->tag_id, (uint32_t)KX_TAG_SECTION);
         kx_node_replace_text_owned(p->first_child, g_strdup("uno"));
         kx_node_set_text_borrow(p->last_child->first_child, "dos");
       },
       "<section id=\"p\" class=\"a b\" title=\"t\" lang=\"en\">uno<b>dos</b></section>"},
      {"own the strings, then change them",
       [](kx_node *p) {
         kx_node_own_strings_deep(p);
         EXPECT_TRUE(p->flags & KX_NODE_OWNS_NAME);
         EXPECT_TRUE(p->attrs->flags & KX_ATTR_OWNS_VALUE);
         kx_element_set_attr(p, "class", "c");
       },
       "<p id=\"p\" class=\"c\" title=\"t\" lang=\"en\">one<b>two</b></p>"},
      {"append a node of its own allocation",
       [](kx_node *p) {
         kx_node *i = kx_node_new_element(g_strdup("i"));
         kx_node_append_child(i, kx_node_new_text(g_strdup("three")));
         kx_node_append_child(p, i);
       },
       "<p id=\"p\" class=\"a b\" title=\"t\" lang=\"en\">one<b>two</b><i>three</i></p>"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    kx_node *doc = kx_html_parse(html, -1);
    kx_node *p = by_id(doc, "p");
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(kx_node_has_class(p, "a", 1));
    c.change(p);
    EXPECT_EQ(outer(p), c.expected);
    // The class tokens follow the current value.
    const char *cls = kx_element_get_attr(p, "class");
    EXPECT_EQ(kx_node_has_class(p, "a", 1), cls && strstr(cls, "a") ? 1 : 0);
    kx_node *other = churn();
    EXPECT_EQ(outer(p), c.expected);
    kx_node_free(other);
    kx_node_free(doc);
  }
}

TEST(DocArena, SubtreesMoveAndOutliveTheirDocument) {
  const char *html =
      "<div id=a><p id=p title=t>para <b>bold</b></p></div><div id=z>end</div>"
      "<template id=t><i id=ti>in</i></template>";
  const char *p_html = "<p id=\"p\" title=\"t\">para <b>bold</b></p>";

  // Removed and inserted again elsewhere in the same document.
  kx_node *doc = kx_html_parse(html, -1);
  kx_node *p = kx_node_remove(by_id(doc, "p"));
  kx_node_append_child(by_id(doc, "z"), p);
  EXPECT_EQ(outer(by_id(doc, "z")), std::string("<div id=\"z\">end") + p_html + "</div>");
  kx_node_free(doc);

  // Removed, freed on its own while the document lives: its references go.
  doc = kx_html_parse(html, -1);
  size_t refs = kx_doc_arena_refs(doc->arena);
  p = kx_node_remove(by_id(doc, "p"));
  size_t in_p = count_nodes(p);
  EXPECT_EQ(in_p, 4u);
  kx_node_free(p);
  EXPECT_EQ(kx_doc_arena_refs(doc->arena), refs - in_p);
  EXPECT_EQ(outer(by_id(doc, "a")), "<div id=\"a\"></div>");
  kx_node_free(doc);

  // Removed and kept (as a script keeps it) after its document is freed:
  // the subtree holds the arena until it goes itself.
  doc = kx_html_parse(html, -1);
  p = kx_node_remove(by_id(doc, "p"));
  kx_node *ti = kx_node_remove(by_id(doc, "ti"));  // from template contents
  kx_node_free(doc);
  kx_node *other = churn();
  EXPECT_EQ(outer(p), p_html);
  EXPECT_EQ(outer(ti), "<i id=\"ti\">in</i>");
  EXPECT_EQ(kx_doc_arena_refs(p->arena), 6u);
  kx_node_free(p);
  EXPECT_EQ(outer(ti), "<i id=\"ti\">in</i>");
  kx_node_free(ti);

  // Moved into another document, with and without adoption, and the first
  // document freed before the second.
  doc = kx_html_parse(html, -1);
  kx_node *host = kx_node_find_first_element(other, "body");
  ASSERT_NE(host, nullptr);
  kx_node *copy = kx_node_clone(by_id(doc, "a"), 1);
  EXPECT_EQ(copy->arena, nullptr);
  kx_node_append_child(host, kx_node_remove(by_id(doc, "p")));
  kx_node_append_child(host, kx_node_adopt(by_id(doc, "z")));
  kx_node_free(doc);
  EXPECT_EQ(outer(host->last_child->prev_sibling), p_html);
  EXPECT_EQ(outer(host->last_child), "<div id=\"z\">end</div>");
  EXPECT_EQ(outer(copy), "<div id=\"a\"><p id=\"p\" title=\"t\">para <b>bold</b></p></div>");
  kx_node_free(copy);
  kx_node_free(other);

  // A fragment's children adopted into a tree of their own allocation,
  // the fragment freed first.
  kx_node *frag = kx_html_parse_fragment_in("div", "<b class=x>1</b><template><u>2</u></template>", -1);
  ASSERT_NE(frag, nullptr);
  kx_node *el = kx_node_new_element(g_strdup("div"));
  while (frag->first_child) kx_node_append_child(el, kx_node_adopt(frag->first_child));
  kx_node_free(frag);
  kx_node *again = churn();
  EXPECT_EQ(inner(el), "<b class=\"x\">1</b><template><u>2</u></template>");
  kx_node_free(again);
  kx_node_free(el);
}

TEST(DocArena, ParserKeepsOneAttributeOfEachName) {
  // Names that differ only in case are one attribute: the first stays.
  struct Case {
    const char *html;
    const char *tag;
    const char *expected;
  } cases[] = {
      {"<div a=1 A=2 b=3></div>", "div", "<div a=\"1\" b=\"3\"></div>"},
      {"<svg viewbox=1 viewBox=2></svg>", "svg", "<svg viewBox=\"1\"></svg>"},
      {"<math><mi definitionurl=1 definitionURL=2></mi></math>", "mi",
       "<mi definitionURL=\"1\"></mi>"},
  };
  for (const Case &c : cases) {
    kx_node *doc = kx_html_parse(c.html, -1);
    kx_node *el = kx_node_find_first_element(doc, c.tag);
    ASSERT_NE(el, nullptr) << c.html;
    EXPECT_EQ(outer(el), c.expected) << c.html;
    kx_node_free(doc);
  }
}

}  // namespace
