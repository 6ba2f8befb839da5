// Document indexes: element by id, elements by class token and by tag name,
// kept on a document node and updated by hooks around every tree change.
#include "core/kx_core.h"

#include <string.h>

#include <vector>

// Template contents are inert: a template element is indexed itself, but
// the walks never enter its children; nor those of an element whose
// children are another origin's content.
static int walk_enters_children(const kx_node *n) {
  if (n->flags & KX_NODE_OPAQUE_CONTENT) return 0;
  return !(n->kind == KX_NODE_ELEMENT && n->name && n->name[0] == 't' &&
           strcmp(n->name, "template") == 0);
}

static int is_class_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Buckets that grow past this many holders get a membership set beside
// them, so that "add unless already there" does not scan the bucket: indexing
// thousands of elements under one class or tag stays linear.
enum { BUCKET_SET_MIN = 32 };

// The membership set of a large bucket lives in a table keyed by the array's
// address and ends with the array (kx_class_array_destroy). It holds exactly
// the array's elements whenever it exists, and exists only while the array
// holds at least BUCKET_SET_MIN elements.
// OPTIMIZATION: a plain table per thread instead of GLib's datasets, whose
// global lock was most of the cost of an insertion or removal. NOTE: a
// document's indexes are made, changed and freed on one thread (the one
// that runs its scripts), so the table needs no lock.
static thread_local GHashTable *t_bucket_sets;

static GHashTable *bucket_set(GPtrArray *arr) {
  return t_bucket_sets ? (GHashTable *)g_hash_table_lookup(t_bucket_sets, arr) : NULL;
}

static GHashTable *bucket_set_make(GPtrArray *arr) {
  GHashTable *set = g_hash_table_new(NULL, NULL);
  for (guint i = 0; i < arr->len; i++) g_hash_table_add(set, g_ptr_array_index(arr, i));
  if (!t_bucket_sets)
    t_bucket_sets =
        g_hash_table_new_full(NULL, NULL, NULL, (GDestroyNotify)g_hash_table_destroy);
  g_hash_table_insert(t_bucket_sets, arr, set);
  return set;
}

// The table goes with its last set, so a thread leaves nothing behind.
static void bucket_set_drop(GPtrArray *arr) {
  if (!t_bucket_sets || !g_hash_table_remove(t_bucket_sets, arr)) return;
  if (g_hash_table_size(t_bucket_sets) == 0) {
    g_hash_table_destroy(t_bucket_sets);
    t_bucket_sets = NULL;
  }
}

void kx_class_array_destroy(gpointer array) {
  bucket_set_drop((GPtrArray *)array);
  g_ptr_array_unref((GPtrArray *)array);
}

static GHashTable *index_table_new(int arrays) {
  return g_hash_table_new_full(g_str_hash, g_str_equal, g_free,
                               arrays ? kx_class_array_destroy : NULL);
}

// Appends `el` unless the array already holds it.
static void array_add_once(GHashTable *table, const char *key, kx_node *el) {
  GPtrArray *arr = (GPtrArray *)g_hash_table_lookup(table, key);
  if (!arr) {
    arr = g_ptr_array_new();
    g_hash_table_insert(table, g_strdup(key), arr);
  }
  if (arr->len >= BUCKET_SET_MIN) {
    GHashTable *set = bucket_set(arr);
    if (!set) set = bucket_set_make(arr);
    if (!g_hash_table_add(set, el)) return;
  } else {
    for (guint i = 0; i < arr->len; i++)
      if (g_ptr_array_index(arr, i) == el) return;
  }
  g_ptr_array_add(arr, el);
}

// Appends `el` during a build. A build visits each element once and fills
// fresh arrays, so the only possible repeat is the same element again, for
// a class token it carries twice, and that is always the last holder.
static void array_add_building(GHashTable *table, const char *key, kx_node *el) {
  GPtrArray *arr = (GPtrArray *)g_hash_table_lookup(table, key);
  if (!arr) {
    arr = g_ptr_array_new();
    g_hash_table_insert(table, g_strdup(key), arr);
  }
  if (arr->len && g_ptr_array_index(arr, arr->len - 1) == el) return;
  g_ptr_array_add(arr, el);
}

static void array_remove_first(GHashTable *table, const char *key, kx_node *el) {
  GPtrArray *arr = (GPtrArray *)g_hash_table_lookup(table, key);
  if (!arr) return;
  GHashTable *set = arr->len >= BUCKET_SET_MIN ? bucket_set(arr) : NULL;
  if (set && !g_hash_table_remove(set, el)) return;  // not a holder: no scan
  if (set) {
    // OPTIMIZATION: a bucket with a set holds each element once, so the
    // search may start at the end, where script insertions land.
    for (guint i = arr->len; i-- > 0;)
      if (g_ptr_array_index(arr, i) == el) {
        g_ptr_array_remove_index(arr, i);  // order kept
        break;
      }
  } else {
    g_ptr_array_remove(arr, el);  // first occurrence, order kept
  }
  if (set && arr->len < BUCKET_SET_MIN) bucket_set_drop(arr);
}

// Calls `fn` with the token of `len` bytes at `start`, NUL-terminated in a
// stack buffer when short, in a fresh allocation otherwise.
template <typename Fn>
static void with_token_key(const char *start, size_t len, Fn fn) {
  char buf[96];
  if (len < sizeof buf) {
    memcpy(buf, start, len);
    buf[len] = 0;
    fn(buf);
  } else {
    char *heap = g_strndup(start, len);
    fn(heap);
    g_free(heap);
  }
}

// Calls `fn` for each class token of a class attribute text `value` (one the
// caller holds, which need not be the element's current value).
template <typename Fn>
static void for_each_class_token(const char *value, Fn fn) {
  for (const char *p = value; *p;) {
    while (*p && is_class_space(*p)) p++;
    if (!*p) break;
    const char *start = p;
    while (*p && !is_class_space(*p)) p++;
    with_token_key(start, (size_t)(p - start), fn);
  }
}

// Calls `fn` for each of the element's current class tokens.
template <typename Fn>
static void for_each_element_class(const kx_node *el, Fn fn) {
  const kx_class_set *set = kx_element_class_set(el);
  for (uint32_t i = 0; i < set->count; i++)
    with_token_key(set->tokens[i].start, set->tokens[i].len, fn);
}

// Lower-cases `name` into a fresh string only when it has a capital.
static char *tag_key(const char *name, int *allocated) {
  for (const char *p = name; *p; p++) {
    if (*p >= 'A' && *p <= 'Z') {
      *allocated = 1;
      return g_ascii_strdown(name, -1);
    }
  }
  *allocated = 0;
  return (char *)name;
}

// The document's tables, NULL while not built.
static GHashTable *id_table(const kx_node *doc) {
  return doc->index ? doc->index->id_index : NULL;
}
static GHashTable *class_table(const kx_node *doc) {
  return doc->index ? doc->index->class_index : NULL;
}
static GHashTable *tag_table(const kx_node *doc) {
  return doc->index ? doc->index->tag_index : NULL;
}

// Ids whose indexed holder was removed. Another element may still carry the
// same id; the next lookup of such an id walks the tree once and indexes the
// holder it finds, so removals stay cheap and duplicates stay findable.
static GQuark lost_ids_quark(void) {
  static GQuark q = 0;
  if (!q) q = g_quark_from_static_string("kx-lost-ids");
  return q;
}

// The sets are kept beside their documents (keyed by address), so the free
// hook registered before the first one drops a document's set with it.
static void document_freed(kx_node *node, void *) {
  if (id_table(node)) kx_doc_index_forget(node);  // only an id index loses ids
}

static GHashTable *lost_ids(kx_node *doc, int create) {
  GHashTable *t = (GHashTable *)g_dataset_id_get_data(doc, lost_ids_quark());
  if (!t && create) {
    static guint hook = 0;
    if (!hook) hook = kx_node_free_hook_add(document_freed, NULL);
    t = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, NULL);
    g_dataset_id_set_data_full(doc, lost_ids_quark(), t, (GDestroyNotify)g_hash_table_destroy);
  }
  return t;
}

void kx_doc_index_forget(kx_node *doc) { g_dataset_destroy(doc); }

static void id_lost(kx_node *doc, const char *id) {
  g_hash_table_add(lost_ids(doc, 1), g_strdup(id));
}

static void id_insert(kx_node *doc, const char *id, kx_node *el) {
  g_hash_table_insert(doc->index->id_index, g_strdup(id), el);
  GHashTable *lost = lost_ids(doc, 0);
  if (lost) g_hash_table_remove(lost, id);
}

// ---------------------------------------------------------------------------
// Per-element registration

static void id_add(kx_node *doc, kx_node *el) {
  const char *id = kx_element_get_attr(el, "id");
  if (id && *id && !g_hash_table_contains(doc->index->id_index, id)) id_insert(doc, id, el);
}

static void id_remove(kx_node *doc, kx_node *el) {
  const char *id = kx_element_get_attr(el, "id");
  if (id && *id && g_hash_table_lookup(doc->index->id_index, id) == el) {
    g_hash_table_remove(doc->index->id_index, id);
    id_lost(doc, id);
  }
}

static void class_add(kx_node *doc, kx_node *el) {
  GHashTable *table = doc->index->class_index;
  for_each_element_class(el, [&](const char *tok) { array_add_once(table, tok, el); });
}

static void class_remove(kx_node *doc, kx_node *el) {
  GHashTable *table = doc->index->class_index;
  for_each_element_class(el, [&](const char *tok) { array_remove_first(table, tok, el); });
}

static void class_add_building(kx_node *doc, kx_node *el) {
  const char *cls = kx_element_get_attr(el, "class");
  GHashTable *table = doc->index->class_index;
  if (cls && *cls)
    for_each_class_token(cls, [&](const char *tok) { array_add_building(table, tok, el); });
}

static void tag_add_building(kx_node *doc, kx_node *el) {
  if (!el->name || !*el->name) return;
  int allocated;
  char *key = tag_key(el->name, &allocated);
  array_add_building(doc->index->tag_index, key, el);
  if (allocated) g_free(key);
}

static void tag_add(kx_node *doc, kx_node *el) {
  if (!el->name || !*el->name) return;
  int allocated;
  char *key = tag_key(el->name, &allocated);
  array_add_once(doc->index->tag_index, key, el);
  if (allocated) g_free(key);
}

static void tag_remove(kx_node *doc, kx_node *el) {
  if (!el->name || !*el->name) return;
  int allocated;
  char *key = tag_key(el->name, &allocated);
  array_remove_first(doc->index->tag_index, key, el);
  if (allocated) g_free(key);
}

typedef void (*element_visit)(kx_node *doc, kx_node *el);

static void walk_subtree(kx_node *doc, kx_node *n, element_visit visit, int depth) {
  if (depth > KX_TREE_MAX_DEPTH) return;
  if (n->kind == KX_NODE_ELEMENT) visit(doc, n);
  if (!walk_enters_children(n)) return;
  for (kx_node *c = n->first_child; c; c = c->next_sibling) walk_subtree(doc, c, visit, depth + 1);
}

// The named walks: registration (the id build and insertions) and
// unregistration (removals); the class and tag builds use the *_building
// visitors instead.
static void kx_doc_id_index_register_subtree(kx_node *doc, kx_node *root) {
  walk_subtree(doc, root, id_add, 0);
}
static void kx_doc_id_index_add_subtree(kx_node *doc, kx_node *root) {
  walk_subtree(doc, root, id_add, 0);
}
static void kx_doc_class_index_add_subtree(kx_node *doc, kx_node *root) {
  walk_subtree(doc, root, class_add, 0);
}
static void kx_doc_tag_index_add_subtree(kx_node *doc, kx_node *root) {
  walk_subtree(doc, root, tag_add, 0);
}
static void kx_doc_id_index_remove_subtree(kx_node *doc, kx_node *root) {
  walk_subtree(doc, root, id_remove, 0);
}
static void kx_doc_class_index_remove_subtree(kx_node *doc, kx_node *root) {
  walk_subtree(doc, root, class_remove, 0);
}
static void kx_doc_tag_index_remove_subtree(kx_node *doc, kx_node *root) {
  walk_subtree(doc, root, tag_remove, 0);
}

// ---------------------------------------------------------------------------
// Building

// The document's index record, made by the first build of any index (the
// node frees it with the document).
static kx_doc_index *index_record(kx_node *doc) {
  if (!doc->index) doc->index = g_new0(kx_doc_index, 1);
  return doc->index;
}

static void table_reset(GHashTable **slot, int arrays) {
  if (*slot)
    g_hash_table_remove_all(*slot);
  else
    *slot = index_table_new(arrays);
}

void kx_doc_id_index_build(kx_node *doc) {
  if (!doc) return;
  table_reset(&index_record(doc)->id_index, 0);
  GHashTable *lost = lost_ids(doc, 0);
  if (lost) g_hash_table_remove_all(lost);
  kx_doc_id_index_register_subtree(doc, doc);
}

void kx_doc_class_index_build(kx_node *doc) {
  if (!doc) return;
  table_reset(&index_record(doc)->class_index, 1);
  walk_subtree(doc, doc, class_add_building, 0);
}

void kx_doc_tag_index_build(kx_node *doc) {
  if (!doc) return;
  table_reset(&index_record(doc)->tag_index, 1);
  walk_subtree(doc, doc, tag_add_building, 0);
}

// ---------------------------------------------------------------------------
// Hooks

void kx_doc_id_index_register(kx_node *doc, const char *id, kx_node *el) {
  if (!doc || !id_table(doc) || !id || !*id || !el) return;
  if (!g_hash_table_contains(doc->index->id_index, id)) id_insert(doc, id, el);
}

void kx_doc_id_index_unregister(kx_node *doc, const char *id, kx_node *el) {
  if (!doc || !id_table(doc) || !id || !el) return;
  if (g_hash_table_lookup(doc->index->id_index, id) == el) {
    g_hash_table_remove(doc->index->id_index, id);
    id_lost(doc, id);
  }
}

void kx_doc_class_index_register(kx_node *doc, const char *class_value, kx_node *el) {
  GHashTable *table = doc ? class_table(doc) : NULL;
  if (!table || !class_value || !el) return;
  for_each_class_token(class_value, [&](const char *tok) { array_add_once(table, tok, el); });
}

void kx_doc_class_index_unregister(kx_node *doc, const char *class_value, kx_node *el) {
  GHashTable *table = doc ? class_table(doc) : NULL;
  if (!table || !class_value || !el) return;
  for_each_class_token(class_value, [&](const char *tok) { array_remove_first(table, tok, el); });
}

// A subtree of another origin's content below a frame is never indexed.
void kx_doc_id_index_subtree_added(kx_node *doc, kx_node *subtree) {
  if (kx_node_hidden_from_scripts(subtree)) return;
  if (doc && id_table(doc) && subtree) kx_doc_id_index_add_subtree(doc, subtree);
}
void kx_doc_class_index_subtree_added(kx_node *doc, kx_node *subtree) {
  if (kx_node_hidden_from_scripts(subtree)) return;
  if (doc && class_table(doc) && subtree) kx_doc_class_index_add_subtree(doc, subtree);
}
void kx_doc_tag_index_subtree_added(kx_node *doc, kx_node *subtree) {
  if (kx_node_hidden_from_scripts(subtree)) return;
  if (doc && tag_table(doc) && subtree) kx_doc_tag_index_add_subtree(doc, subtree);
}

void kx_doc_id_index_subtree_removed(kx_node *doc, kx_node *subtree) {
  if (kx_node_hidden_from_scripts(subtree)) return;
  if (!doc || !id_table(doc) || !subtree) return;
  kx_doc_id_index_remove_subtree(doc, subtree);
}
void kx_doc_class_index_subtree_removed(kx_node *doc, kx_node *subtree) {
  if (kx_node_hidden_from_scripts(subtree)) return;
  if (doc && class_table(doc) && subtree) kx_doc_class_index_remove_subtree(doc, subtree);
}
void kx_doc_tag_index_subtree_removed(kx_node *doc, kx_node *subtree) {
  if (kx_node_hidden_from_scripts(subtree)) return;
  if (doc && tag_table(doc) && subtree) kx_doc_tag_index_remove_subtree(doc, subtree);
}

// All three indexes in one walk, for the bookkeeping of every insertion and
// removal of a subtree.
static void indexes_add(kx_node *doc, kx_node *el) {
  if (doc->index->id_index) id_add(doc, el);
  if (doc->index->class_index) class_add(doc, el);
  if (doc->index->tag_index) tag_add(doc, el);
}

static void indexes_remove(kx_node *doc, kx_node *el) {
  if (doc->index->id_index) id_remove(doc, el);
  if (doc->index->class_index) class_remove(doc, el);
  if (doc->index->tag_index) tag_remove(doc, el);
}

void kx_doc_indexes_subtree_added(kx_node *doc, kx_node *subtree) {
  if (kx_node_hidden_from_scripts(subtree)) return;
  if (doc && subtree && (id_table(doc) || class_table(doc) || tag_table(doc)))
    walk_subtree(doc, subtree, indexes_add, 0);
}

void kx_doc_indexes_subtree_removed(kx_node *doc, kx_node *subtree) {
  if (kx_node_hidden_from_scripts(subtree)) return;
  if (doc && subtree && (id_table(doc) || class_table(doc) || tag_table(doc)))
    walk_subtree(doc, subtree, indexes_remove, 0);
}

// ---------------------------------------------------------------------------
// Lookups

static kx_node *find_by_id_walk(kx_node *n, const char *id, int depth) {
  if (depth > KX_TREE_MAX_DEPTH) return NULL;
  if (n->kind == KX_NODE_ELEMENT) {
    const char *v = kx_element_get_attr(n, "id");
    if (v && strcmp(v, id) == 0) return n;
  }
  if (!walk_enters_children(n)) return NULL;
  for (kx_node *c = n->first_child; c; c = c->next_sibling) {
    kx_node *hit = find_by_id_walk(c, id, depth + 1);
    if (hit) return hit;
  }
  return NULL;
}

kx_node *kx_node_find_by_id(kx_node *node, const char *id) {
  if (!node || !id || !*id) return NULL;
  GHashTable *ids = id_table(node);
  if (!ids) return find_by_id_walk(node, id, 0);
  kx_node *hit = (kx_node *)g_hash_table_lookup(ids, id);
  GHashTable *lost = hit ? NULL : lost_ids(node, 0);
  if (lost && g_hash_table_contains(lost, id)) {
    g_hash_table_remove(lost, id);
    hit = find_by_id_walk(node, id, 0);
    if (hit) id_insert(node, id, hit);
  }
  return hit;
}

GPtrArray *kx_doc_tag_index_lookup(kx_node *doc, const char *tag) {
  if (!doc || !tag_table(doc) || !tag || !*tag) return NULL;
  int allocated;
  char *key = tag_key(tag, &allocated);
  GPtrArray *arr = (GPtrArray *)g_hash_table_lookup(doc->index->tag_index, key);
  if (allocated) g_free(key);
  return arr;
}
