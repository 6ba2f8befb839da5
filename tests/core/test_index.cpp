// Document indexes: id, class and tag tables and their hooks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/kx_core.h"

namespace {

struct Doc {
  kx_node *root;
  explicit Doc(const char *html) { root = kx_html_parse(html, -1); }
  ~Doc() { kx_node_free(root); }
  kx_node *walk_id(const char *id) {
    // The walk alone, without the index.
    kx_doc_index *saved = root->index;
    root->index = NULL;
    kx_node *hit = kx_node_find_by_id(root, id);
    root->index = saved;
    return hit;
  }
};

void build_all(kx_node *doc) {
  kx_doc_id_index_build(doc);
  kx_doc_class_index_build(doc);
  kx_doc_tag_index_build(doc);
}

GPtrArray *class_array(kx_node *doc, const char *token) {
  return (GPtrArray *)g_hash_table_lookup(doc->index->class_index, token);
}

TEST(DocIndex, DuplicateIdFallsToNextHolderWhenFirstIsRemoved) {
  Doc d("<p id=x>1</p><div><p id=x>2</p></div>");
  build_all(d.root);
  kx_node *first = kx_node_find_by_id(d.root, "x");
  ASSERT_NE(first, nullptr);
  kx_node *second = d.walk_id("x");
  EXPECT_EQ(second, first);
  kx_doc_id_index_subtree_removed(d.root, first);
  kx_node_free(kx_node_remove(first));
  kx_node *next = kx_node_find_by_id(d.root, "x");
  ASSERT_NE(next, nullptr);
  char *t = kx_node_collect_text(next);
  EXPECT_STREQ(t, "2");
  g_free(t);
  // The holder it found is indexed again: removing it leaves nothing.
  kx_doc_id_index_subtree_removed(d.root, next);
  kx_node_free(kx_node_remove(next));
  EXPECT_EQ(kx_node_find_by_id(d.root, "x"), nullptr);
}

TEST(DocIndex, TemplateContentsAreNeverIndexed) {
  Doc d("<template id=t class=tc><p id=inner class=c>x</p></template><p class=c>y</p>");
  build_all(d.root);
  EXPECT_EQ(kx_node_find_by_id(d.root, "inner"), nullptr);
  EXPECT_EQ(d.walk_id("inner"), nullptr);
  kx_node *tmpl = kx_node_find_by_id(d.root, "t");
  ASSERT_NE(tmpl, nullptr);
  EXPECT_EQ(d.walk_id("t"), tmpl);
  ASSERT_NE(class_array(d.root, "c"), nullptr);
  EXPECT_EQ(class_array(d.root, "c")->len, 1u);
  EXPECT_EQ(class_array(d.root, "tc")->len, 1u);
  GPtrArray *ps = kx_doc_tag_index_lookup(d.root, "P");
  ASSERT_NE(ps, nullptr);
  EXPECT_EQ(ps->len, 1u);
  EXPECT_EQ(kx_doc_tag_index_lookup(d.root, "template")->len, 1u);
}

TEST(DocIndex, EmptyIdsClassCaseAndTagCase) {
  Doc d("<p id=''></p><div class='Foo  bar'></div>");
  build_all(d.root);
  EXPECT_EQ(kx_node_find_by_id(d.root, ""), nullptr);
  EXPECT_EQ(d.walk_id(""), nullptr);
  EXPECT_EQ(class_array(d.root, "foo"), nullptr);
  ASSERT_NE(class_array(d.root, "Foo"), nullptr);
  ASSERT_NE(kx_doc_tag_index_lookup(d.root, "DIV"), nullptr);
  EXPECT_EQ(kx_doc_tag_index_lookup(d.root, ""), nullptr);
  EXPECT_EQ(kx_doc_tag_index_lookup(d.root, NULL), nullptr);
}

TEST(DocIndex, RegisterOnceUnregisterKeepsOrder) {
  Doc d("<i class=a></i><b class=a></b><u class=a></u>");
  build_all(d.root);
  GPtrArray *arr = class_array(d.root, "a");
  ASSERT_EQ(arr->len, 3u);
  kx_node *i = (kx_node *)g_ptr_array_index(arr, 0);
  kx_node *b = (kx_node *)g_ptr_array_index(arr, 1);
  kx_node *u = (kx_node *)g_ptr_array_index(arr, 2);
  kx_doc_class_index_register(d.root, "a a", b);
  EXPECT_EQ(arr->len, 3u);
  kx_doc_class_index_unregister(d.root, "a", b);
  ASSERT_EQ(arr->len, 2u);
  EXPECT_EQ(g_ptr_array_index(arr, 0), i);
  EXPECT_EQ(g_ptr_array_index(arr, 1), u);
  kx_doc_class_index_unregister(d.root, "a", b);  // not there: no change
  EXPECT_EQ(arr->len, 2u);
  kx_doc_class_index_unregister(d.root, "a", i);
  kx_doc_class_index_unregister(d.root, "a", u);
  EXPECT_EQ(class_array(d.root, "a"), arr);  // the array stays, empty
  EXPECT_EQ(arr->len, 0u);
  // A long token goes through a heap buffer.
  std::string long_tok(200, 'k');
  kx_doc_class_index_register(d.root, long_tok.c_str(), b);
  ASSERT_NE(class_array(d.root, long_tok.c_str()), nullptr);
}

TEST(DocIndex, IdHooksFirstRegistrationWinsAndUnregisterChecksHolder) {
  Doc d("<p id=a></p><p id=b></p>");
  build_all(d.root);
  kx_node *a = kx_node_find_by_id(d.root, "a");
  kx_node *b = kx_node_find_by_id(d.root, "b");
  kx_doc_id_index_register(d.root, "a", b);
  EXPECT_EQ(kx_node_find_by_id(d.root, "a"), a);
  kx_doc_id_index_unregister(d.root, "a", b);
  EXPECT_EQ(kx_node_find_by_id(d.root, "a"), a);
  // An id change: old value out, new value in.
  kx_doc_id_index_unregister(d.root, "a", a);
  kx_element_set_attr(a, "id", "z");
  kx_doc_id_index_register(d.root, "z", a);
  EXPECT_EQ(kx_node_find_by_id(d.root, "z"), a);
  EXPECT_EQ(kx_node_find_by_id(d.root, "a"), nullptr);
}

TEST(DocIndex, InsertionGoesBehindAndRemovalLeavesIndexes) {
  Doc d("<div id=host><span>1</span></div>");
  build_all(d.root);
  kx_node *host = kx_node_find_by_id(d.root, "host");
  kx_node *frag = kx_html_parse_fragment_in("div", "<span id=n class=k>2</span>", -1);
  kx_node *span = frag->first_child;
  kx_node_append_child(host, kx_node_adopt(span));
  kx_node_free(frag);
  // The three hooks in one walk.
  kx_doc_indexes_subtree_added(d.root, span);
  EXPECT_EQ(kx_node_find_by_id(d.root, "n"), span);
  GPtrArray *spans = kx_doc_tag_index_lookup(d.root, "span");
  ASSERT_EQ(spans->len, 2u);
  EXPECT_EQ(g_ptr_array_index(spans, 1), span);
  kx_doc_indexes_subtree_removed(d.root, host);
  kx_node_free(kx_node_remove(host));
  EXPECT_EQ(kx_node_find_by_id(d.root, "n"), nullptr);
  EXPECT_EQ(kx_doc_tag_index_lookup(d.root, "span")->len, 0u);
  EXPECT_EQ(class_array(d.root, "k")->len, 0u);
}

std::string take(char *text) {
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

// Nodes moved out of a parse keep working after the parse is freed (ASan
// reports any string still borrowed from the parser's document), and leave
// the indexes of the document they came from.
TEST(DocIndex, AdoptedSubtreeOutlivesItsParseAndLeavesOldIndexes) {
  Doc dst("<div id=host></div>");
  build_all(dst.root);
  kx_node *host = kx_node_find_by_id(dst.root, "host");

  // Out of a fragment parse.
  kx_node *frag = kx_html_parse_fragment_in(
      "div", "<p id=n class='k j' title=t>hi<template><b>in</b></template></p>text", -1);
  ASSERT_NE(frag, nullptr);
  while (frag->first_child) kx_node_append_child(host, kx_node_adopt(frag->first_child));
  kx_node_free(frag);  // the parser's document dies here
  kx_node *p = host->first_child;
  kx_doc_id_index_subtree_added(dst.root, p);
  kx_doc_class_index_subtree_added(dst.root, p);
  kx_doc_tag_index_subtree_added(dst.root, p);
  EXPECT_EQ(take(kx_node_inner_html(host)),
            "<p id=\"n\" class=\"k j\" title=\"t\">hi<template><b>in</b></template></p>text");
  EXPECT_TRUE(kx_node_has_class(p, "j", 1));
  EXPECT_EQ(kx_node_find_by_id(dst.root, "n"), p);
  EXPECT_EQ(class_array(dst.root, "k")->len, 1u);

  // Out of another indexed document, which lives on without it.
  Doc *src = new Doc("<div id=a class=c><i id=b>1</i></div><i>2</i>");
  build_all(src->root);
  kx_node *a = kx_node_find_by_id(src->root, "a");
  EXPECT_EQ(kx_node_adopt(a), a);
  EXPECT_EQ(a->parent, nullptr);
  EXPECT_EQ(kx_node_find_by_id(src->root, "a"), nullptr);
  EXPECT_EQ(kx_node_find_by_id(src->root, "b"), nullptr);
  EXPECT_EQ(class_array(src->root, "c")->len, 0u);
  EXPECT_EQ(kx_doc_tag_index_lookup(src->root, "i")->len, 1u);
  delete src;
  kx_node_append_child(host, a);
  kx_doc_id_index_subtree_added(dst.root, a);
  EXPECT_EQ(kx_node_find_by_id(dst.root, "b"), a->first_child);
  EXPECT_EQ(take(kx_node_outer_html(a)), "<div id=\"a\" class=\"c\"><i id=\"b\">1</i></div>");

  // A free-standing node only takes owned strings; NULL is ignored.
  kx_node *loose = kx_node_new_element(NULL);
  kx_node_set_name_borrow(loose, "em");
  EXPECT_EQ(kx_node_adopt(loose), loose);
  EXPECT_TRUE(loose->flags & KX_NODE_OWNS_NAME);
  kx_node_free(loose);
  EXPECT_EQ(kx_node_adopt(NULL), nullptr);
}

TEST(DocIndex, WalkWithoutIndexIsExactAndBounded) {
  kx_node *root = kx_node_new_document();
  kx_node *cur = root;
  for (int i = 0; i < 600; i++) {
    kx_node *c = kx_node_new_element(g_strdup("div"));
    if (i == 100) kx_element_set_attr(c, "id", "Mid");
    if (i == 599) kx_element_set_attr(c, "id", "deep");
    kx_node_append_child(cur, c);
    cur = c;
  }
  EXPECT_NE(kx_node_find_by_id(root, "Mid"), nullptr);
  EXPECT_EQ(kx_node_find_by_id(root, "mid"), nullptr);
  EXPECT_EQ(kx_node_find_by_id(root, "deep"), nullptr);
  EXPECT_EQ(kx_node_find_by_id(root, NULL), nullptr);
  kx_node_free(root);
}

TEST(DocIndex, HooksWithoutIndexDoNothing) {
  Doc d("<p id=a class=b></p>");
  kx_node *p = d.walk_id("a");
  kx_doc_id_index_register(d.root, "q", p);
  kx_doc_class_index_register(d.root, "b", p);
  kx_doc_tag_index_subtree_added(d.root, p);
  kx_doc_id_index_subtree_removed(d.root, p);
  EXPECT_EQ(d.root->index, nullptr);  // no table was made
  EXPECT_EQ(kx_node_find_by_id(d.root, "a"), p);

  // With only the tag index built, the other tables stay absent: their hooks
  // and the combined walks leave them alone and id lookups still walk.
  kx_doc_tag_index_build(d.root);
  ASSERT_NE(d.root->index, nullptr);
  kx_node *q = kx_node_new_element(g_strdup("p"));
  kx_element_set_attr(q, "id", "z");
  kx_element_set_attr(q, "class", "b");
  kx_node_append_child(p, q);
  kx_doc_id_index_register(d.root, "z", q);
  kx_doc_class_index_register(d.root, "b", q);
  kx_doc_indexes_subtree_added(d.root, q);
  EXPECT_EQ(d.root->index->id_index, nullptr);
  EXPECT_EQ(d.root->index->class_index, nullptr);
  EXPECT_EQ(kx_node_find_by_id(d.root, "z"), q);
  EXPECT_EQ(kx_doc_tag_index_lookup(d.root, "p")->len, 2u);
  kx_doc_indexes_subtree_removed(d.root, p);
  EXPECT_EQ(kx_doc_tag_index_lookup(d.root, "p")->len, 0u);
  EXPECT_EQ(d.root->index->id_index, nullptr);
}

// Buckets large enough to keep a membership set behave like small ones:
// registration order, one entry per element, removal keeping the order, and
// re-registration after removals. Checked against a plain list model.
TEST(DocIndex, LargeSharedClassKeepsOrderThroughRemovals) {
  std::string html;
  for (int i = 0; i < 300; i++) html += i % 5 == 0 ? "<p class='c x c'></p>" : "<p class=c></p>";
  Doc d(html.c_str());
  build_all(d.root);
  std::vector<kx_node *> model;
  for (kx_node *n = kx_node_find_first_element(d.root, "p"); n; n = n->next_sibling)
    model.push_back(n);
  ASSERT_EQ(model.size(), 300u);
  auto same = [&](const char *what) {
    GPtrArray *arr = class_array(d.root, "c");
    ASSERT_NE(arr, nullptr);
    ASSERT_EQ(arr->len, model.size()) << what;
    for (guint i = 0; i < arr->len; i++) ASSERT_EQ(g_ptr_array_index(arr, i), model[i]) << what;
    GPtrArray *tags = kx_doc_tag_index_lookup(d.root, "p");
    ASSERT_EQ(tags->len, model.size()) << what;
    for (guint i = 0; i < tags->len; i++) ASSERT_EQ(g_ptr_array_index(tags, i), model[i]) << what;
  };
  same("after the build");
  EXPECT_EQ(class_array(d.root, "x")->len, 60u);
  // Registering holders again changes nothing.
  for (kx_node *n : model) kx_doc_class_index_register(d.root, "c c", n);
  same("after registering again");
  // Every third element leaves with its subtree.
  std::vector<kx_node *> kept;
  for (size_t i = 0; i < model.size(); i++) {
    if (i % 3 != 1) {
      kept.push_back(model[i]);
      continue;
    }
    if (i % 2) {
      kx_doc_class_index_subtree_removed(d.root, model[i]);
      kx_doc_tag_index_subtree_removed(d.root, model[i]);
    } else {
      kx_doc_indexes_subtree_removed(d.root, model[i]);
    }
    kx_node_free(kx_node_remove(model[i]));
  }
  model = kept;
  same("after removals");
  // Shrinking through the size where the bucket drops its set, then
  // growing again: holders still stand once, new ones go behind.
  kx_node *front = model.front();
  for (size_t i = 0; i + 10 < model.size(); i++)
    kx_doc_class_index_unregister(d.root, "c", model[i]);
  std::vector<kx_node *> tail(model.end() - 10, model.end());
  GPtrArray *arr = class_array(d.root, "c");
  ASSERT_EQ(arr->len, 10u);
  for (size_t i = 0; i + 10 < model.size(); i++) {
    kx_doc_class_index_register(d.root, "c", model[i]);
    kx_doc_class_index_register(d.root, "c", tail[i % 10]);
  }
  ASSERT_EQ(arr->len, model.size());
  EXPECT_EQ(g_ptr_array_index(arr, 10), front);
  for (size_t i = 0; i < 10; i++) EXPECT_EQ(g_ptr_array_index(arr, i), tail[i]);
  // A rebuild starts over in tree order.
  kx_doc_class_index_build(d.root);
  same("after a rebuild");
}

}  // namespace
