// The document node tree: construction, linking, freeing, attributes with
// their class-token cache, string ownership and cloning.
#include "core/kx_core.h"
#include "core/doc_arena.h"

#include <string.h>

#include <vector>

kx_class_set g_kx_empty_class_set = {0};

// Like g_return_if_fail, but names the function plainly (C++'s G_STRFUNC
// would give the whole signature).
#define KX_RETURN_IF_FAIL(expr)                                   \
  do {                                                            \
    if (G_UNLIKELY(!(expr))) {                                    \
      g_return_if_fail_warning(G_LOG_DOMAIN, __func__, #expr);    \
      return;                                                     \
    }                                                             \
  } while (0)

static kx_node *node_alloc(int32_t kind) {
  kx_node *n = g_new0(kx_node, 1);
  n->kind = kind;
  return n;
}

kx_node *kx_node_new_document(void) { return node_alloc(KX_NODE_DOCUMENT); }

kx_node *kx_node_new_element(char *name) {
  kx_node *n = node_alloc(KX_NODE_ELEMENT);
  n->name = name;
  n->tag_id = kx_tag_lookup(name);
  n->flags |= KX_NODE_OWNS_NAME;
  return n;
}

kx_node *kx_node_new_text(char *text) {
  kx_node *n = node_alloc(KX_NODE_TEXT);
  n->text = text;
  n->flags |= KX_NODE_OWNS_TEXT;
  return n;
}

kx_node *kx_node_new_comment(char *text) {
  kx_node *n = node_alloc(KX_NODE_COMMENT);
  n->text = text;
  n->flags |= KX_NODE_OWNS_TEXT;
  return n;
}

kx_node *kx_node_new_doctype(char *name) {
  kx_node *n = node_alloc(KX_NODE_DOCTYPE);
  n->name = name;
  n->flags |= KX_NODE_OWNS_NAME;
  return n;
}

// ---------------------------------------------------------------------------
// Linking

static void unlink_from_parent(kx_node *node) {
  kx_node *p = node->parent;
  if (!p) return;
  if (node->prev_sibling)
    node->prev_sibling->next_sibling = node->next_sibling;
  else
    p->first_child = node->next_sibling;
  if (node->next_sibling)
    node->next_sibling->prev_sibling = node->prev_sibling;
  else
    p->last_child = node->prev_sibling;
  node->parent = NULL;
  node->prev_sibling = NULL;
  node->next_sibling = NULL;
}

void kx_node_append_child(kx_node *parent, kx_node *child) {
  KX_RETURN_IF_FAIL(parent != NULL);
  KX_RETURN_IF_FAIL(child != NULL);
  unlink_from_parent(child);
  child->parent = parent;
  child->prev_sibling = parent->last_child;
  if (parent->last_child)
    parent->last_child->next_sibling = child;
  else
    parent->first_child = child;
  parent->last_child = child;
}

kx_node *kx_node_remove(kx_node *node) {
  if (!node) return NULL;
  unlink_from_parent(node);
  return node;
}

// ---------------------------------------------------------------------------
// Free hooks

namespace {

struct free_hook {
  guint id;
  kx_node_free_fn fn;  // NULL once removed while hooks were running
  void *user_data;
};

// Never destroyed: a tree freed during process exit may still run the hooks.
std::vector<free_hook> &free_hooks() {
  static auto *hooks = new std::vector<free_hook>();
  return *hooks;
}

guint g_next_free_hook_id = 1;
int g_free_hooks_running = 0;  // nested runs under way
int g_free_hooks_dead = 0;     // entries removed during a run, not yet erased

void free_hooks_compact(void) {
  auto &hooks = free_hooks();
  for (size_t i = 0; i < hooks.size();) {
    if (hooks[i].fn)
      i++;
    else
      hooks.erase(hooks.begin() + (long)i);
  }
  g_free_hooks_dead = 0;
}

void free_hooks_run(kx_node *node) {
  auto &hooks = free_hooks();
  if (hooks.empty()) return;
  g_free_hooks_running++;
  // By index and by copy: a hook may add hooks (the vector may move) or
  // remove them (their slots are only cleared until the run ends).
  for (size_t i = 0; i < hooks.size(); i++) {
    free_hook h = hooks[i];
    if (h.fn) h.fn(node, h.user_data);
  }
  if (--g_free_hooks_running == 0 && g_free_hooks_dead) free_hooks_compact();
}

}  // namespace

guint kx_node_free_hook_add(kx_node_free_fn hook, void *user_data) {
  if (!hook) return 0;
  guint id = g_next_free_hook_id++;
  free_hooks().push_back({id, hook, user_data});
  return id;
}

void kx_node_free_hook_remove(guint id) {
  if (!id) return;
  auto &hooks = free_hooks();
  for (size_t i = 0; i < hooks.size(); i++) {
    if (hooks[i].id != id || !hooks[i].fn) continue;
    if (g_free_hooks_running) {
      hooks[i].fn = NULL;
      g_free_hooks_dead = 1;
    } else {
      hooks.erase(hooks.begin() + (long)i);
    }
    return;
  }
}

// ---------------------------------------------------------------------------
// Freeing

static void class_cache_drop(kx_node *el) {
  if (el->class_cache && el->class_cache != &g_kx_empty_class_set) g_free(el->class_cache);
  el->class_cache = NULL;
}

static void attr_free(kx_attr *a) {
  if (a->flags & KX_ATTR_OWNS_NAME) g_free(a->name);
  if (a->flags & KX_ATTR_OWNS_VALUE) g_free(a->value);
  if (!(a->flags & KX_ATTR_IN_ARENA)) g_free(a);
}

static void node_release(kx_node *n) {
  if (n->on_free) n->on_free(n);
  free_hooks_run(n);
  if (n->flags & KX_NODE_OWNS_NAME) g_free(n->name);
  if (n->flags & KX_NODE_OWNS_TEXT) g_free(n->text);
  class_cache_drop(n);
  for (kx_attr *a = n->attrs; a;) {
    kx_attr *next = a->next;
    attr_free(a);
    a = next;
  }
  if (n->index) {
    if (n->index->id_index) g_hash_table_destroy(n->index->id_index);
    if (n->index->class_index) g_hash_table_destroy(n->index->class_index);
    if (n->index->tag_index) g_hash_table_destroy(n->index->tag_index);
    if (n->index->attr_table) g_hash_table_destroy(n->index->attr_table);
    g_free(n->index);
  }
  // A carved node goes back with its arena; the last node of a parse
  // to be released frees the arena (n's own memory with it).
  if (n->arena)
    kx_doc_arena_unref(n->arena);
  else
    g_free(n);
}

void kx_node_free(kx_node *node) {
  if (!node) return;
  // Iterative post-order: a node's children are detached and pushed, and the
  // node itself is released only when it has none left.
  std::vector<kx_node *> stack;
  stack.push_back(node);
  while (!stack.empty()) {
    kx_node *top = stack.back();
    if (top->first_child) {
      kx_node *c = top->first_child;
      top->first_child = NULL;
      top->last_child = NULL;
      while (c) {
        kx_node *next = c->next_sibling;
        c->next_sibling = NULL;
        c->prev_sibling = NULL;
        c->parent = NULL;
        stack.push_back(c);
        c = next;
      }
      continue;
    }
    stack.pop_back();
    node_release(top);
  }
}

// ---------------------------------------------------------------------------
// Attributes

static int name_has_upper(const char *s) {
  for (; *s; s++)
    if (*s >= 'A' && *s <= 'Z') return 1;
  return 0;
}

// The element's table of attributes by name, NULL while it has none.
static GHashTable *attr_table(const kx_node *el) {
  return el->index ? el->index->attr_table : NULL;
}

// Hash and equality of the table's entries: the attributes' names, ASCII
// case folded. The entries are the attributes themselves, so a name string
// that moves (kx_node_own_strings_deep copies borrowed ones) needs no
// update.
static guint attr_name_hash(gconstpointer p) {
  guint h = 5381;
  for (const char *s = ((const kx_attr *)p)->name; *s; s++)
    h = h * 33 + (guint)(unsigned char)g_ascii_tolower(*s);
  return h;
}

static gboolean attr_name_equal(gconstpointer a, gconstpointer b) {
  return g_ascii_strcasecmp(((const kx_attr *)a)->name, ((const kx_attr *)b)->name) == 0;
}

// Makes the table of the element's attributes: the first of each name, in
// one pass over the list.
static GHashTable *attr_table_build(kx_node *el) {
  if (!el->index) el->index = g_new0(kx_doc_index, 1);
  GHashTable *table = g_hash_table_new(attr_name_hash, attr_name_equal);
  kx_attr *last = NULL;
  for (kx_attr *a = el->attrs; a; a = a->next) {
    if (!g_hash_table_contains(table, a)) g_hash_table_add(table, a);
    last = a;
  }
  el->index->attr_table = table;
  el->index->attr_last = last;
  return table;
}

// The first attribute of the name, or NULL. Past KX_ATTR_TABLE_AFTER
// attributes the walk gives way to the table, made here the first time.
// The table is a cache of the list, made on a read as the class tokens are:
// the tree belongs to the main thread.
static kx_attr *attr_find(const kx_node *el, const char *name) {
  GHashTable *table = attr_table(el);
  if (!table) {
    int walked = 0;
    if (!name_has_upper(name)) {
      // Fast path for an all-lower-case query: most attributes differ in
      // their first byte, folded to lower case, and are passed over at once.
      char first = name[0];
      for (kx_attr *a = el->attrs; a && walked < KX_ATTR_TABLE_AFTER; a = a->next, walked++) {
        if (g_ascii_tolower(a->name[0]) != first) continue;
        if (g_ascii_strcasecmp(a->name, name) == 0) return a;
      }
    } else {
      for (kx_attr *a = el->attrs; a && walked < KX_ATTR_TABLE_AFTER; a = a->next, walked++)
        if (g_ascii_strcasecmp(a->name, name) == 0) return a;
    }
    if (walked < KX_ATTR_TABLE_AFTER) return NULL;
    table = attr_table_build((kx_node *)el);
  }
  kx_attr probe = {(char *)name, NULL, NULL, 0};
  return (kx_attr *)g_hash_table_lookup(table, &probe);
}

// Puts `a` at the end of the element's list (and in its table, when it is
// the first of its name).
static void attr_append(kx_node *el, kx_attr *a) {
  GHashTable *table = attr_table(el);
  if (table) {
    kx_attr *last = el->index->attr_last;
    if (last)
      last->next = a;
    else
      el->attrs = a;
    el->index->attr_last = a;
    if (!g_hash_table_contains(table, a)) g_hash_table_add(table, a);
    return;
  }
  kx_attr **tail = &el->attrs;
  while (*tail) tail = &(*tail)->next;
  *tail = a;
}

kx_attr *kx_element_find_attr(const kx_node *el, const char *name) {
  if (!el || el->kind != KX_NODE_ELEMENT || !name) return NULL;
  return attr_find(el, name);
}

const char *kx_element_get_attr(const kx_node *el, const char *name) {
  kx_attr *a = kx_element_find_attr(el, name);
  return a ? a->value : NULL;
}

void kx_element_set_attr(kx_node *el, const char *name, const char *value) {
  KX_RETURN_IF_FAIL(el != NULL);
  KX_RETURN_IF_FAIL(el->kind == KX_NODE_ELEMENT);
  KX_RETURN_IF_FAIL(name != NULL);
  if (g_ascii_strcasecmp(name, "class") == 0 && el->class_cache) class_cache_drop(el);
  if (!value) value = "";
  el->attr_serial++;
  kx_attr *a = attr_find(el, name);
  if (a) {
    char *copy = g_strdup(value);  // copy first: value may point into the old one
    if (a->flags & KX_ATTR_OWNS_VALUE) g_free(a->value);
    a->value = copy;
    a->flags |= KX_ATTR_OWNS_VALUE;
    return;
  }
  a = g_new0(kx_attr, 1);
  a->name = g_strdup(name);
  a->value = g_strdup(value);
  a->flags = KX_ATTR_OWNS_NAME | KX_ATTR_OWNS_VALUE;
  attr_append(el, a);
}

void kx_element_unlink_attr(kx_node *el, kx_attr *attr) {
  if (!el || el->kind != KX_NODE_ELEMENT || !attr) return;
  kx_attr *prev = NULL, *a = el->attrs;
  while (a && a != attr) {
    prev = a;
    a = a->next;
  }
  if (!a) return;
  el->attr_serial++;
  if (g_ascii_strcasecmp(a->name, "class") == 0) class_cache_drop(el);
  if (prev)
    prev->next = a->next;
  else
    el->attrs = a->next;
  GHashTable *table = attr_table(el);
  if (table) {
    if (el->index->attr_last == a) el->index->attr_last = prev;
    if (g_hash_table_lookup(table, a) == a) {
      g_hash_table_remove(table, a);
      // A later attribute of the same name is now the first.
      for (kx_attr *later = a->next; later; later = later->next)
        if (attr_name_equal(later, a)) {
          g_hash_table_add(table, later);
          break;
        }
    }
  }
  attr_free(a);
}

void kx_element_remove_attr(kx_node *el, const char *name) {
  if (!el || el->kind != KX_NODE_ELEMENT || !name) return;
  kx_element_unlink_attr(el, attr_find(el, name));
}

void kx_element_append_attr_borrow(kx_node *el, const char *name, const char *value) {
  if (!el || el->kind != KX_NODE_ELEMENT || !name) return;
  class_cache_drop(el);
  el->attr_serial++;
  kx_attr *a = g_new0(kx_attr, 1);
  a->name = (char *)name;
  a->value = (char *)(value ? value : "");
  attr_append(el, a);
}

// ---------------------------------------------------------------------------
// Strings of a node

void kx_node_set_name_borrow(kx_node *node, const char *name) {
  if (!node) return;
  if (node->flags & KX_NODE_OWNS_NAME) g_free(node->name);
  node->name = (char *)name;
  if (node->kind == KX_NODE_ELEMENT) node->tag_id = kx_tag_lookup(name);
  node->flags &= (uint8_t)~KX_NODE_OWNS_NAME;
}

void kx_node_set_text_borrow(kx_node *node, const char *text) {
  if (!node) return;
  if (node->flags & KX_NODE_OWNS_TEXT) g_free(node->text);
  node->text = (char *)text;
  node->flags &= (uint8_t)~KX_NODE_OWNS_TEXT;
}

void kx_node_replace_text_owned(kx_node *node, char *text) {
  if (!node) {
    g_free(text);
    return;
  }
  if (node->flags & KX_NODE_OWNS_TEXT) g_free(node->text);
  node->text = text;
  node->flags |= KX_NODE_OWNS_TEXT;
}

static void own_strings_of(kx_node *n) {
  class_cache_drop(n);
  if (n->name && !(n->flags & KX_NODE_OWNS_NAME)) {
    n->name = g_strdup(n->name);
    n->flags |= KX_NODE_OWNS_NAME;
  }
  if (n->text && !(n->flags & KX_NODE_OWNS_TEXT)) {
    n->text = g_strdup(n->text);
    n->flags |= KX_NODE_OWNS_TEXT;
  }
  for (kx_attr *a = n->attrs; a; a = a->next) {
    if (!(a->flags & KX_ATTR_OWNS_NAME)) {
      a->name = g_strdup(a->name);
      a->flags |= KX_ATTR_OWNS_NAME;
    }
    if (!(a->flags & KX_ATTR_OWNS_VALUE)) {
      a->value = g_strdup(a->value);
      a->flags |= KX_ATTR_OWNS_VALUE;
    }
  }
}

void kx_node_own_strings_deep(kx_node *node) {
  if (!node) return;
  // Every node must be reached, however deep: a borrowed string left behind
  // would dangle once the parser's document is gone.
  std::vector<kx_node *> stack;
  stack.push_back(node);
  while (!stack.empty()) {
    kx_node *n = stack.back();
    stack.pop_back();
    own_strings_of(n);
    for (kx_node *c = n->first_child; c; c = c->next_sibling) stack.push_back(c);
  }
}

kx_node *kx_node_adopt(kx_node *node) {
  if (!node) return NULL;
  kx_node *old_root = kx_node_root(node);
  if (old_root != node) {
    kx_doc_id_index_subtree_removed(old_root, node);
    kx_doc_class_index_subtree_removed(old_root, node);
    kx_doc_tag_index_subtree_removed(old_root, node);
    kx_node_remove(node);
  }
  kx_node_own_strings_deep(node);
  return node;
}

// ---------------------------------------------------------------------------
// Cloning and searching

enum { CLONE_MAX_DEPTH = KX_TREE_MAX_DEPTH + 1 };

// Copies one node without its children; NULL for an unknown kind.
static kx_node *clone_one(const kx_node *node) {
  kx_node *copy = NULL;
  switch (node->kind) {
    case KX_NODE_DOCUMENT:
    case KX_NODE_DOCTYPE:
    case KX_NODE_COMMENT:
      copy = node_alloc(node->kind);
      if (node->text) {
        copy->text = g_strdup(node->text);
        copy->flags |= KX_NODE_OWNS_TEXT;
      }
      if (node->name) {
        copy->name = g_strdup(node->name);
        copy->flags |= KX_NODE_OWNS_NAME;
      }
      break;
    case KX_NODE_ELEMENT:
      copy = kx_node_new_element(g_strdup(node->name ? node->name : ""));
      copy->tag_id = node->tag_id;  // keeps a foreign element foreign
      copy->marks = node->marks & (KX_NODE_MARK_SCRIPT_STARTED | KX_NODE_MARK_SHADOW_ROOT |
                                   KX_NODE_MARK_SHADOW_CLOSED);
      // One pass: past KX_ATTR_TABLE_AFTER attributes each set finds its
      // name in the copy's table (a name held twice merges, as a set does).
      for (kx_attr *a = node->attrs; a; a = a->next) kx_element_set_attr(copy, a->name, a->value);
      break;
    case KX_NODE_TEXT:
      copy = kx_node_new_text(g_strdup(node->text ? node->text : ""));
      break;
    default:
      return NULL;
  }
  copy->flags |= (uint8_t)(node->flags & KX_NODE_FRAGMENT);
  return copy;
}

// Counts in *cut the children left out because they lie too deep.
static kx_node *clone_walk(const kx_node *node, int deep, int depth, int *cut) {
  kx_node *copy = clone_one(node);
  // A copied control shows what the original shows now.
  if (copy && node->kind == KX_NODE_ELEMENT) kx_form_state_copy(node, copy);
  // Another origin's content below the node is not part of the copy.
  if (!copy || !deep || (node->flags & KX_NODE_OPAQUE_CONTENT)) return copy;
  for (const kx_node *c = node->first_child; c; c = c->next_sibling) {
    if (depth + 1 >= CLONE_MAX_DEPTH) {
      (*cut)++;
      continue;
    }
    kx_node *child = clone_walk(c, deep, depth + 1, cut);
    if (child) kx_node_append_child(copy, child);
  }
  return copy;
}

kx_node *kx_node_clone_depth(const kx_node *node, int deep, int depth) {
  if (!node || depth >= CLONE_MAX_DEPTH) return NULL;
  int cut = 0;
  kx_node *copy = clone_walk(node, deep, depth, &cut);
  if (cut)
    kx_debug_log_emit(KX_DLOG_WARN, "core",
                      "clone: %d subtree(s) deeper than %d levels left out of the copy", cut,
                      CLONE_MAX_DEPTH);
  return copy;
}

kx_node *kx_node_clone(const kx_node *node, int deep) { return kx_node_clone_depth(node, deep, 0); }

static int is_class_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

static void class_cache_build(kx_node *el) {
  const char *v = kx_element_get_attr(el, "class");
  uint32_t count = 0;
  if (v) {
    for (const char *p = v; *p;) {
      while (*p && is_class_space(*p)) p++;
      if (!*p) break;
      count++;
      while (*p && !is_class_space(*p)) p++;
    }
  }
  if (count == 0) {
    el->class_cache = &g_kx_empty_class_set;
    return;
  }
  kx_class_set *set =
      (kx_class_set *)g_malloc(sizeof(kx_class_set) + count * sizeof(kx_class_token));
  set->count = count;
  uint32_t i = 0;
  for (const char *p = v; *p;) {
    while (*p && is_class_space(*p)) p++;
    if (!*p) break;
    const char *start = p;
    while (*p && !is_class_space(*p)) p++;
    set->tokens[i].start = start;
    set->tokens[i].len = (uint32_t)(p - start);
    i++;
  }
  el->class_cache = set;
}

const kx_class_set *kx_element_class_set(const kx_node *el) {
  if (!el || el->kind != KX_NODE_ELEMENT) return &g_kx_empty_class_set;
  // NOTE: the cache is filled on read, also through a const node.
  if (!el->class_cache) class_cache_build((kx_node *)el);
  return el->class_cache;
}

int kx_node_has_class(const kx_node *el, const char *token, size_t len) {
  if (!token || len == 0) return 0;
  const kx_class_set *set = kx_element_class_set(el);
  for (uint32_t i = 0; i < set->count; i++) {
    if (set->tokens[i].len == len && memcmp(set->tokens[i].start, token, len) == 0) return 1;
  }
  return 0;
}

kx_node *kx_node_find_first_element_depth(kx_node *node, const char *tag, int depth) {
  if (!node || !tag || depth > KX_TREE_MAX_DEPTH) return NULL;
  if (node->kind == KX_NODE_ELEMENT && node->name && strcmp(node->name, tag) == 0) return node;
  for (kx_node *c = node->first_child; c; c = c->next_sibling) {
    // Another origin's document below a frame root is not searched.
    if (kx_node_is_frame_root(c)) continue;
    kx_node *hit = kx_node_find_first_element_depth(c, tag, depth + 1);
    if (hit) return hit;
  }
  return NULL;
}

kx_node *kx_node_find_first_element(kx_node *node, const char *tag) {
  if (node && node->index && node->index->tag_index && tag && *tag) {
    GPtrArray *arr = kx_doc_tag_index_lookup(node, tag);
    return (arr && arr->len) ? (kx_node *)g_ptr_array_index(arr, 0) : NULL;
  }
  return kx_node_find_first_element_depth(node, tag, 0);
}

kx_node *kx_node_root(kx_node *node) {
  if (!node) return NULL;
  while (node->parent) node = node->parent;
  return node;
}

int kx_node_is_element_named(const kx_node *node, const char *name) {
  return node && name && node->kind == KX_NODE_ELEMENT && node->name &&
         strcmp(node->name, name) == 0;
}

int kx_node_is_shadow_root(const kx_node *node) {
  return node && node->kind == KX_NODE_ELEMENT && (node->marks & KX_NODE_MARK_SHADOW_ROOT);
}

kx_node *kx_node_shadow_root_of(const kx_node *host) {
  if (!host || host->kind != KX_NODE_ELEMENT) return NULL;
  for (kx_node *c = host->first_child; c; c = c->next_sibling)
    if (kx_node_is_shadow_root(c)) return c;
  return NULL;
}

kx_node *kx_node_enclosing_shadow_root(const kx_node *node) {
  for (const kx_node *n = node; n; n = n->parent)
    if (kx_node_is_shadow_root(n)) return (kx_node *)n;
  return NULL;
}
