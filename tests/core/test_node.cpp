// Node tree: attributes, class tokens, linking, freeing, cloning, strings,
// text collection and the integer reader.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/kx_core.h"

namespace {

// Criticals from tree preconditions are collected instead of printed.
std::vector<std::string> g_criticals;

GLogWriterOutput capture_writer(GLogLevelFlags level, const GLogField *fields, gsize n,
                                gpointer) {
  if (level & G_LOG_LEVEL_CRITICAL) {
    for (gsize i = 0; i < n; i++)
      if (strcmp(fields[i].key, "MESSAGE") == 0) g_criticals.emplace_back((const char *)fields[i].value);
    return G_LOG_WRITER_HANDLED;
  }
  return g_log_writer_default(level, fields, n, NULL);
}

struct CaptureInstaller {
  CaptureInstaller() { g_log_set_writer_func(capture_writer, NULL, NULL); }
} g_capture_installer;

kx_node *el(const char *name) { return kx_node_new_element(g_strdup(name)); }
kx_node *txt(const char *t) { return kx_node_new_text(g_strdup(t)); }

// Checks that every child list is consistently linked.
void expect_consistent(const kx_node *n) {
  const kx_node *prev = NULL;
  for (const kx_node *c = n->first_child; c; c = c->next_sibling) {
    EXPECT_EQ(c->parent, n);
    EXPECT_EQ(c->prev_sibling, prev);
    prev = c;
  }
  EXPECT_EQ(n->last_child, prev);
}

TEST(NodeAttrs, LookupFoldsCaseBothWays) {
  kx_node *svg = el("svg");
  kx_element_append_attr_borrow(svg, "viewBox", "0 0 10 10");
  kx_element_set_attr(svg, "width", "5");
  EXPECT_STREQ(kx_element_get_attr(svg, "viewbox"), "0 0 10 10");
  EXPECT_STREQ(kx_element_get_attr(svg, "viewBox"), "0 0 10 10");
  EXPECT_STREQ(kx_element_get_attr(svg, "WIDTH"), "5");
  EXPECT_EQ(kx_element_get_attr(svg, "height"), nullptr);
  EXPECT_EQ(kx_element_get_attr(svg, NULL), nullptr);
  EXPECT_EQ(kx_element_get_attr(NULL, "width"), nullptr);
  kx_node *t = txt("x");
  EXPECT_EQ(kx_element_get_attr(t, "width"), nullptr);
  kx_node_free(svg);
  kx_node_free(t);
}

TEST(NodeAttrs, SetReplacesFirstMatchKeepsStoredNameAndNullIsEmpty) {
  kx_node *e = el("p");
  kx_element_set_attr(e, "class", "a");
  kx_element_set_attr(e, "title", NULL);
  ASSERT_NE(kx_element_get_attr(e, "title"), nullptr);
  EXPECT_STREQ(kx_element_get_attr(e, "title"), "");
  ASSERT_TRUE(kx_node_has_class(e, "a", 1));
  kx_element_set_attr(e, "CLASS", "b c");
  EXPECT_STREQ(e->attrs->name, "class");
  EXPECT_STREQ(e->attrs->value, "b c");
  EXPECT_FALSE(kx_node_has_class(e, "a", 1));
  EXPECT_TRUE(kx_node_has_class(e, "c", 1));
  // Setting a value from the attribute's own current value is safe.
  kx_element_set_attr(e, "title", kx_element_get_attr(e, "class"));
  EXPECT_STREQ(kx_element_get_attr(e, "title"), "b c");
  kx_element_remove_attr(e, "Class");
  EXPECT_EQ(kx_element_get_attr(e, "class"), nullptr);
  EXPECT_FALSE(kx_node_has_class(e, "b", 1));
  EXPECT_STREQ(e->attrs->name, "title");
  kx_node_free(e);
}

TEST(NodeAttrs, SetPreconditionsWarnAndChangeNothing) {
  g_criticals.clear();
  kx_node *t = txt("x");
  kx_element_set_attr(NULL, "a", "b");
  kx_element_set_attr(t, "a", "b");
  kx_node *e = el("p");
  kx_element_set_attr(e, NULL, "b");
  ASSERT_EQ(g_criticals.size(), 3u);
  EXPECT_NE(g_criticals[0].find("kx_element_set_attr"), std::string::npos);
  EXPECT_NE(g_criticals[0].find("el != NULL"), std::string::npos);
  EXPECT_NE(g_criticals[1].find("el->kind == KX_NODE_ELEMENT"), std::string::npos);
  EXPECT_NE(g_criticals[2].find("name != NULL"), std::string::npos);
  EXPECT_EQ(t->attrs, nullptr);
  EXPECT_EQ(e->attrs, nullptr);
  kx_node_free(t);
  kx_node_free(e);
}

// The element's attributes as (name, value) pairs, in list order.
std::vector<std::pair<std::string, std::string>> attr_pairs(const kx_node *e) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const kx_attr *a = e->attrs; a; a = a->next) out.emplace_back(a->name, a->value);
  return out;
}

// The table of an element's attributes agrees with its list: each name
// finds the first attribute of that name (ASCII case folded), the table
// holds one entry a name, and its last is the list's last.
void expect_table_follows_list(const kx_node *e) {
  ASSERT_NE(e->index, nullptr);
  ASSERT_NE(e->index->attr_table, nullptr);
  std::unordered_set<std::string> names;
  const kx_attr *last = NULL;
  for (const kx_attr *a = e->attrs; a; a = a->next) {
    const kx_attr *first = e->attrs;
    while (g_ascii_strcasecmp(first->name, a->name) != 0) first = first->next;
    EXPECT_EQ(kx_element_find_attr(e, a->name), first) << a->name;
    char *folded = g_ascii_strdown(a->name, -1);
    names.insert(folded);
    g_free(folded);
    last = a;
  }
  EXPECT_EQ(g_hash_table_size(e->index->attr_table), names.size());
  EXPECT_EQ(e->index->attr_last, last);
}

// Past KX_ATTR_TABLE_AFTER attributes an element answers lookups from a
// table of them, made once, which follows every change of the list: sets
// of new and known names in any case, removals of the first, a middle and
// the last attribute, a name held twice in two cases, borrowed appends,
// strings made owned, and all of them removed. The list keeps the order the
// attributes came in, and a copy has it too. Fewer attributes make no table.
TEST(NodeAttrs, ManyAttributesGoThroughATableThatFollowsTheList) {
  kx_node *small = el("p");
  for (int i = 0; i < KX_ATTR_TABLE_AFTER - 1; i++)
    kx_element_set_attr(small, ("s" + std::to_string(i)).c_str(), "v");
  EXPECT_EQ(kx_element_get_attr(small, "missing"), nullptr);
  EXPECT_EQ(small->index, nullptr);
  kx_node_free(small);

  const int count = 3 * KX_ATTR_TABLE_AFTER;
  kx_node *e = el("div");
  std::vector<std::pair<std::string, std::string>> model;
  for (int i = 0; i < count; i++) {
    std::string name = "a", value = "v";
    name += std::to_string(i);
    value += std::to_string(i);
    kx_element_set_attr(e, name.c_str(), value.c_str());
    model.emplace_back(name, value);
  }
  EXPECT_EQ(attr_pairs(e), model);
  expect_table_follows_list(e);
  // A known name in another case changes the value in place.
  kx_element_set_attr(e, "A5", "five");
  model[5].second = "five";
  EXPECT_STREQ(kx_element_get_attr(e, "a5"), "five");
  // The first, one in the middle and the last go.
  const std::string gone[] = {"a0", "A50", "a" + std::to_string(count - 1)};
  for (const std::string &name : gone) {
    kx_element_remove_attr(e, name.c_str());
    EXPECT_EQ(kx_element_get_attr(e, name.c_str()), nullptr) << name;
  }
  model.erase(model.begin() + (count - 1));
  model.erase(model.begin() + 50);
  model.erase(model.begin());
  EXPECT_EQ(attr_pairs(e), model);
  expect_table_follows_list(e);
  // A new name goes after the new last.
  kx_element_set_attr(e, "z", "end");
  model.emplace_back("z", "end");
  // The same name in another case, appended as the parser would: the first
  // is found until it goes.
  kx_element_append_attr_borrow(e, "A7", "second");
  model.emplace_back("A7", "second");
  EXPECT_EQ(attr_pairs(e), model);
  expect_table_follows_list(e);
  EXPECT_STREQ(kx_element_get_attr(e, "a7"), "v7");
  kx_element_remove_attr(e, "a7");
  model.erase(model.begin() + 6);
  EXPECT_STREQ(kx_element_get_attr(e, "a7"), "second");
  expect_table_follows_list(e);
  // The strings made owned: the table still finds them.
  kx_node_own_strings_deep(e);
  EXPECT_STREQ(kx_element_get_attr(e, "A7"), "second");
  EXPECT_STREQ(kx_element_get_attr(e, "z"), "end");
  expect_table_follows_list(e);
  // The copy has the list in its order.
  kx_node *copy = kx_node_clone(e, 0);
  EXPECT_EQ(attr_pairs(copy), model);
  EXPECT_STREQ(kx_element_get_attr(copy, "a70"), "v70");
  expect_table_follows_list(copy);
  kx_node_free(copy);
  // Unlinked one by one from the end, then set again.
  while (e->attrs) {
    kx_attr *last = e->attrs;
    while (last->next) last = last->next;
    kx_element_unlink_attr(e, last);
    model.pop_back();
    if (model.size() % 17 == 0) {
      EXPECT_EQ(attr_pairs(e), model);
      expect_table_follows_list(e);
    }
  }
  EXPECT_EQ(e->index->attr_last, nullptr);
  kx_element_set_attr(e, "again", "1");
  EXPECT_STREQ(kx_element_get_attr(e, "AGAIN"), "1");
  expect_table_follows_list(e);
  kx_node_free(e);
}

TEST(NodeClasses, TokensAndSentinel) {
  kx_node *e = el("div");
  kx_element_set_attr(e, "class", "  a\tb  a ");
  EXPECT_TRUE(kx_node_has_class(e, "a", 1));
  EXPECT_TRUE(kx_node_has_class(e, "b", 1));
  EXPECT_FALSE(kx_node_has_class(e, "A", 1));
  EXPECT_FALSE(kx_node_has_class(e, "ab", 2));
  EXPECT_FALSE(kx_node_has_class(e, "a", 0));
  ASSERT_NE(e->class_cache, nullptr);
  EXPECT_EQ(e->class_cache->count, 3u);
  // The token need not be NUL-terminated.
  EXPECT_TRUE(kx_node_has_class(e, "bxyz", 1));

  kx_node *plain = el("div");
  EXPECT_FALSE(kx_node_has_class(plain, "a", 1));
  EXPECT_EQ(plain->class_cache, &g_kx_empty_class_set);
  kx_element_set_attr(plain, "class", "a");
  EXPECT_TRUE(kx_node_has_class(plain, "a", 1));
  kx_node_free(e);
  kx_node_free(plain);
}

TEST(NodeClasses, SetListsTokensAndFollowsEveryChange) {
  auto tokens = [](const kx_node *n) {
    const kx_class_set *set = kx_element_class_set(n);
    std::string out;
    for (uint32_t i = 0; i < set->count; i++)
      out += (i ? "|" : "") + std::string(set->tokens[i].start, set->tokens[i].len);
    return out;
  };
  kx_node *e = el("p");
  kx_element_set_attr(e, "class", " x\fy\r\nx\tz ");
  EXPECT_EQ(tokens(e), "x|y|x|z");
  const kx_class_set *first = kx_element_class_set(e);
  EXPECT_EQ(kx_element_class_set(e), first);  // read once, then kept
  kx_element_set_attr(e, "id", "other");
  EXPECT_EQ(kx_element_class_set(e), first);
  kx_element_set_attr(e, "Class", "q");
  EXPECT_EQ(tokens(e), "q");
  kx_element_remove_attr(e, "class");
  EXPECT_EQ(kx_element_class_set(e), &g_kx_empty_class_set);
  kx_element_append_attr_borrow(e, "class", "b1 b2");
  EXPECT_EQ(tokens(e), "b1|b2");
  // Taking ownership of borrowed strings moves them; the tokens follow.
  kx_node_own_strings_deep(e);
  EXPECT_EQ(tokens(e), "b1|b2");
  EXPECT_EQ(kx_element_class_set(e)->tokens[0].start, kx_element_get_attr(e, "class"));
  // A clone has its own cache over its own copy.
  kx_node *copy = kx_node_clone(e, 0);
  EXPECT_EQ(tokens(copy), "b1|b2");
  EXPECT_EQ(kx_element_class_set(copy)->tokens[0].start, kx_element_get_attr(copy, "class"));
  kx_node *t = txt("x");
  EXPECT_EQ(kx_element_class_set(t), &g_kx_empty_class_set);
  EXPECT_EQ(kx_element_class_set(NULL), &g_kx_empty_class_set);
  EXPECT_FALSE(kx_node_has_class(NULL, "a", 1));
  kx_node_free(t);
  kx_node_free(copy);
  kx_node_free(e);
}

TEST(NodeLinks, AppendMovesAndRemoveUnlinks) {
  kx_node *a = el("a"), *b = el("b");
  kx_node *x = txt("x"), *y = txt("y"), *z = txt("z");
  kx_node_append_child(a, x);
  kx_node_append_child(a, y);
  kx_node_append_child(a, z);
  kx_node_append_child(a, x);  // to the end of its own parent
  EXPECT_EQ(a->first_child, y);
  EXPECT_EQ(a->last_child, x);
  expect_consistent(a);
  kx_node_append_child(b, y);  // moves from a to b
  expect_consistent(a);
  expect_consistent(b);
  EXPECT_EQ(a->first_child, z);
  EXPECT_EQ(b->first_child, y);
  kx_node_append_child(a, y);  // y was b's only child
  EXPECT_EQ(b->first_child, nullptr);
  EXPECT_EQ(b->last_child, nullptr);
  EXPECT_EQ(kx_node_remove(z), z);
  EXPECT_EQ(z->parent, nullptr);
  EXPECT_EQ(z->next_sibling, nullptr);
  expect_consistent(a);
  EXPECT_EQ(kx_node_remove(z), z);  // no parent: untouched
  EXPECT_EQ(kx_node_remove(NULL), nullptr);

  g_criticals.clear();
  kx_node_append_child(NULL, z);
  kx_node_append_child(a, NULL);
  ASSERT_EQ(g_criticals.size(), 2u);
  EXPECT_NE(g_criticals[0].find("kx_node_append_child"), std::string::npos);
  EXPECT_NE(g_criticals[0].find("parent != NULL"), std::string::npos);
  EXPECT_NE(g_criticals[1].find("child != NULL"), std::string::npos);
  kx_node_free(z);
  kx_node_free(a);
  kx_node_free(b);
}

std::vector<kx_node *> g_freed;
void record_free(kx_node *n) { g_freed.push_back(n); }

TEST(NodeFree, DeepTreeIterativeChildrenBeforeParents) {
  const int depth = 100000;
  kx_node *root = el("div");
  root->on_free = record_free;
  kx_node *cur = root;
  for (int i = 0; i < depth; i++) {
    kx_node *c = el("div");
    c->on_free = record_free;
    kx_node_append_child(cur, c);
    cur = c;
  }
  g_freed.clear();
  kx_node_free(root);
  ASSERT_EQ(g_freed.size(), (size_t)depth + 1);
  EXPECT_EQ(g_freed.back(), root);  // the root goes last
}

// Free hooks: every freed node reaches every registered hook once, after
// its own on_free, while its strings are still readable.
std::vector<std::string> g_hook_calls;
void on_free_hook(kx_node *n) { g_hook_calls.push_back(std::string("on_free ") + n->name); }
void hook_a(kx_node *n, void *data) {
  g_hook_calls.push_back(std::string((const char *)data) + " " + n->name);
}

TEST(NodeFreeHooks, EveryFreedNodeOnceInRegistrationOrder) {
  EXPECT_EQ(kx_node_free_hook_add(NULL, NULL), 0u);
  kx_node_free_hook_remove(0);
  guint first = kx_node_free_hook_add(hook_a, (void *)"first");
  guint second = kx_node_free_hook_add(hook_a, (void *)"second");
  EXPECT_GT(first, 0u);
  EXPECT_NE(first, second);
  kx_node *root = el("root");
  kx_node_append_child(root, el("kid"));
  root->on_free = on_free_hook;
  g_hook_calls.clear();
  kx_node_free(root);
  EXPECT_EQ(g_hook_calls, (std::vector<std::string>{"first kid", "second kid", "on_free root",
                                                     "first root", "second root"}));
  kx_node_free_hook_remove(first);
  kx_node_free_hook_remove(first);   // twice: nothing
  kx_node_free_hook_remove(999999);  // unknown: nothing
  g_hook_calls.clear();
  kx_node_free(el("x"));
  EXPECT_EQ(g_hook_calls, (std::vector<std::string>{"second x"}));
  kx_node_free_hook_remove(second);
  g_hook_calls.clear();
  kx_node_free(el("y"));
  EXPECT_TRUE(g_hook_calls.empty());
}

// A hook that removes the hook registered after it and adds a new one: the
// removed hook is not called again, not even for the node being freed.
guint g_victim, g_added;
void remover(kx_node *n, void *) {
  g_hook_calls.push_back(std::string("remover ") + n->name);
  kx_node_free_hook_remove(g_victim);
  if (!g_added) g_added = kx_node_free_hook_add(hook_a, (void *)"added");
}

TEST(NodeFreeHooks, HooksMayRemoveAndAddHooksWhileRunning) {
  g_added = 0;
  guint r = kx_node_free_hook_add(remover, NULL);
  g_victim = kx_node_free_hook_add(hook_a, (void *)"victim");
  g_hook_calls.clear();
  kx_node *a = el("a");
  kx_node_append_child(a, el("b"));
  kx_node_free(a);
  EXPECT_EQ(g_hook_calls, (std::vector<std::string>{"remover b", "added b", "remover a",
                                                     "added a"}));
  kx_node_free_hook_remove(r);
  kx_node_free_hook_remove(g_added);
  g_hook_calls.clear();
  kx_node_free(el("c"));
  EXPECT_TRUE(g_hook_calls.empty());
}

// A side table keyed by node address, as the form and animation layers keep
// them: an entry goes with its node, and among many nodes allocated after
// frees (some at reused addresses) none ever finds an entry.
std::unordered_map<const kx_node *, int> g_side;
void side_forget(kx_node *n, void *) { g_side.erase(n); }

TEST(NodeFreeHooks, SideTableEntryNeverReachesANodeAtAReusedAddress) {
  guint id = kx_node_free_hook_add(side_forget, NULL);
  g_side.clear();
  std::unordered_set<const kx_node *> seen;
  int reused = 0, carried = 0;
  for (int i = 0; i < 2000; i++) {
    kx_node *n = el(i % 2 ? "div" : "span");
    if (!seen.insert(n).second) reused++;
    if (g_side.count(n)) carried++;
    g_side[n] = i;
    if (i % 3 == 0) kx_node_append_child(n, txt("t"));
    kx_node_free(n);
    if (!g_side.empty()) carried++;
  }
  EXPECT_EQ(carried, 0);
  RecordProperty("reused_addresses", reused);
  kx_node_free_hook_remove(id);
}

TEST(NodeStrings, OwnStringsDeepReachesEveryLevel) {
  // Borrowed strings from a buffer that dies before the tree.
  static const char kStore[] = "span\0id\0v\0hello";
  char *store = (char *)g_memdup2(kStore, sizeof kStore);
  const int depth = 2000;
  kx_node *root = kx_node_new_document();
  kx_node *cur = root;
  for (int i = 0; i < depth; i++) {
    kx_node *c = kx_node_new_element(NULL);
    kx_node_set_name_borrow(c, store);
    kx_element_append_attr_borrow(c, store + 5, store + 8);
    kx_node_append_child(cur, c);
    cur = c;
  }
  kx_node *t = kx_node_new_text(NULL);
  kx_node_set_text_borrow(t, store + 10);
  kx_node_append_child(cur, t);
  kx_node_own_strings_deep(root);
  g_free(store);
  int n = 0;
  for (kx_node *p = root->first_child; p; p = p->first_child, n++) {
    if (p->kind == KX_NODE_TEXT) {
      EXPECT_TRUE(p->flags & KX_NODE_OWNS_TEXT);
      EXPECT_STREQ(p->text, "hello");
      continue;
    }
    ASSERT_TRUE(p->flags & KX_NODE_OWNS_NAME);
    ASSERT_EQ(p->attrs->flags, KX_ATTR_OWNS_NAME | KX_ATTR_OWNS_VALUE);
    ASSERT_STREQ(p->name, "span");
    ASSERT_STREQ(p->attrs->value, "v");
  }
  EXPECT_EQ(n, depth + 1);
  kx_node_free(root);
}

TEST(NodeClone, DeepCopyStopsBelowTheTreeDepthAndKeepsOnlyFragmentFlag) {
  kx_node *root = kx_node_new_document();
  root->flags |= KX_NODE_FRAGMENT | KX_NODE_QUIRKS | KX_NODE_TEMPLATE_CONTENT;
  int dummy;
  root->wrapper = &dummy;
  kx_node *cur = root;
  for (int i = 0; i < 600; i++) {
    kx_node *c = el("i");
    kx_element_set_attr(c, "a", "1");
    kx_node_append_child(cur, c);
    cur = c;
  }
  g_criticals.clear();
  kx_node *copy = kx_node_clone(root, 1);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->flags, KX_NODE_FRAGMENT);
  EXPECT_EQ(copy->wrapper, nullptr);
  int levels = 0;
  for (kx_node *p = copy; p->first_child; p = p->first_child) levels++;
  EXPECT_EQ(levels, KX_TREE_MAX_DEPTH);  // depths 0..KX_TREE_MAX_DEPTH are copied
  EXPECT_TRUE(g_criticals.empty());  // the cut is quiet (see NodeClone.CutIsOneLogLine)
  EXPECT_STREQ(kx_element_get_attr(copy->first_child, "a"), "1");
  EXPECT_TRUE(copy->first_child->attrs->flags & KX_ATTR_OWNS_VALUE);

  kx_node *shallow = kx_node_clone(root, 0);
  EXPECT_EQ(shallow->first_child, nullptr);
  kx_node_free(shallow);
  kx_node_free(copy);
  kx_node_free(root);
  EXPECT_EQ(kx_node_clone(NULL, 1), nullptr);
}

// Debug-log lines of category "core" written while `fn` runs.
template <typename Fn>
std::vector<std::string> core_log_lines(Fn fn) {
  std::vector<std::string> lines;
  guint32 id = kx_debug_log_subscribe(
      [](const kx_dlog_entry *e, gpointer data) {
        if (strcmp(e->category, "core") == 0)
          ((std::vector<std::string> *)data)->push_back(e->message);
      },
      &lines);
  fn();
  kx_debug_log_unsubscribe(id);
  return lines;
}

// A chain of `depth` elements below a document; the last one gets `leaves`
// text children.
kx_node *chain(int depth, int leaves) {
  kx_node *root = kx_node_new_document();
  kx_node *cur = root;
  for (int i = 0; i < depth; i++) {
    kx_node *c = el("i");
    kx_node_append_child(cur, c);
    cur = c;
  }
  for (int i = 0; i < leaves; i++) kx_node_append_child(cur, txt("x"));
  return root;
}

TEST(NodeClone, CutIsOneLogLine) {
  const struct {
    int depth, leaves, deep;
    size_t lines;
    const char *count;  // the number of cut subtrees the line names
  } cases[] = {
      // the text sits at depth KX_TREE_MAX_DEPTH: copied
      {KX_TREE_MAX_DEPTH - 1, 1, 1, 0, NULL},
      // four texts one level deeper
      {KX_TREE_MAX_DEPTH, 4, 1, 1, "4"},
      {2000, 0, 1, 1, "1"},   // one long chain: one cut
      {2000, 0, 0, 0, NULL},  // shallow: nothing below is looked at
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.depth << " " << c.leaves << " " << c.deep);
    kx_node *root = chain(c.depth, c.leaves);
    g_criticals.clear();
    kx_node *copy = NULL;
    std::vector<std::string> lines = core_log_lines([&] { copy = kx_node_clone(root, c.deep); });
    EXPECT_TRUE(g_criticals.empty());
    ASSERT_EQ(lines.size(), c.lines);
    if (c.count) {
      EXPECT_EQ(lines[0].find(std::string("clone: ") + c.count + " "), 0u) << lines[0];
    }
    ASSERT_NE(copy, nullptr);
    kx_node_free(copy);
    kx_node_free(root);
  }
}

TEST(NodeClone, DuplicateAttributeNamesMergeInCopy) {
  kx_node *e = kx_node_new_element(NULL);  // no name: copy gets ""
  kx_element_append_attr_borrow(e, "x", "1");
  kx_element_append_attr_borrow(e, "X", "2");
  kx_node *c = kx_node_clone(e, 0);
  EXPECT_STREQ(c->name, "");
  EXPECT_STREQ(kx_element_get_attr(c, "x"), "2");
  EXPECT_EQ(c->attrs->next, nullptr);
  kx_node_free(c);
  kx_node_free(e);
}

TEST(NodeSearch, RootNamedAndFirstElement) {
  kx_node *doc = kx_node_new_document();
  kx_node *html = el("html"), *body = el("body");
  kx_node_append_child(doc, html);
  kx_node_append_child(html, body);
  EXPECT_EQ(kx_node_root(body), doc);
  EXPECT_EQ(kx_node_root(NULL), nullptr);
  EXPECT_TRUE(kx_node_is_element_named(body, "body"));
  EXPECT_FALSE(kx_node_is_element_named(body, "BODY"));
  EXPECT_FALSE(kx_node_is_element_named(doc, "body"));
  EXPECT_EQ(kx_node_find_first_element(doc, "body"), body);
  EXPECT_EQ(kx_node_find_first_element(doc, "BODY"), nullptr);  // the walk is exact
  kx_doc_tag_index_build(doc);
  EXPECT_EQ(kx_node_find_first_element(doc, "BODY"), body);  // the index folds case
  EXPECT_EQ(kx_node_find_first_element(doc, "p"), nullptr);
  kx_node_free(doc);
}

TEST(NodeText, CollectSkipsScriptsAndTemplates) {
  kx_node *p = el("p");
  kx_node_append_child(p, txt("a"));
  kx_node *s = el("script");
  kx_node_append_child(s, txt("b"));
  kx_node_append_child(p, s);
  kx_node *t = el("template");
  kx_node_append_child(t, txt("c"));
  kx_node_append_child(p, t);
  kx_node_append_child(p, kx_node_new_comment(g_strdup("no")));
  kx_node_append_child(p, txt("d"));
  char *a = kx_node_collect_text(p), *b = kx_node_collect_all_text(p);
  EXPECT_STREQ(a, "ad");
  EXPECT_STREQ(b, "abcd");
  g_free(a);
  g_free(b);
  kx_node_free(p);
}

TEST(NodeText, ParseInt) {
  struct Case {
    const char *text;
    int64_t def;
    int32_t min, max;
    int64_t want;
  } cases[] = {
      {" 42px", -1, 0, 1000, 42},
      {"+7", -1, 0, 1000, 7},
      {"-", -1, -10, 10, -1},
      {"px", -1, 0, 10, -1},
      {"\t\n5", -1, 0, 10, 5},
      {"\v\f\r6", -1, 0, 10, 6},
      {"99999999999999999999", 0, -5, 100, 100},
      {"-99999999999999999999", 0, -5, 100, -5},
      {"9223372036854775807", 0, -5, 100, 100},
      {"-9223372036854775808", 0, -5, 100, -5},
      {"500", 0, 0, 100, 100},
      {"-3", 0, 0, 100, 0},
      {"", 999, 0, 100, 999},
      {NULL, -999, 0, 100, -999},
  };
  for (const Case &c : cases)
    EXPECT_EQ(kx_parse_int(c.text, c.def, c.min, c.max), c.want) << (c.text ? c.text : "(null)");
}

}  // namespace
