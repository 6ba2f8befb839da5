// Tree navigation and mutation members of node wrappers, and the
// bookkeeping every structural change of the bindings goes through.
#include "bindings/bindings_internal.h"

#include <string.h>

#include <vector>

// ---------------------------------------------------------------------------
// Shared helpers
// ---------------------------------------------------------------------------

kx_node *kx_this_node(JSContext *ctx, JSValueConst this_val) {
  kx_node *node = kx_element_node(this_val);
  if (node || !JS_IsObject(this_val)) return node;
  kx_js *js = kx_js_from_context(ctx);
  if (!js || !js->document_root) return NULL;
  JSValue global = JS_GetGlobalObject(ctx);
  JSValue document = JS_GetPropertyStr(ctx, global, "document");
  JS_FreeValue(ctx, global);
  kx_node *out = NULL;
  if (JS_IsException(document))
    JS_FreeValue(ctx, JS_GetException(ctx));
  else if (JS_IsObject(document) && JS_VALUE_GET_PTR(document) == JS_VALUE_GET_PTR(this_val))
    out = js->document_root;
  JS_FreeValue(ctx, document);
  return out;
}

int kx_walk_skips_children(const kx_node *node) {
  if (kx_node_hides_children_from_scripts(node)) return 1;
  if (node->kind != KX_NODE_ELEMENT || !node->name) return 0;
  // Every walk asks this of every node: the tag id answers for known
  // names; only names without one are compared.
  if (node->tag_id == KX_TAG_TEMPLATE) return 1;
  if (node->tag_id != KX_TAG_UNKNOWN && node->tag_id != KX_TAG_FOREIGN) return 0;
  return strcmp(node->name, "template") == 0;
}

kx_node *kx_walk_next(kx_node *node, kx_node *root, int *depth, int enter_children) {
  // Another origin's content is never walked, whatever the caller asks.
  if (enter_children && node->first_child && !kx_node_hides_children_from_scripts(node) &&
      *depth + 1 < KX_WALK_DEPTH_MAX) {
    ++*depth;
    return node->first_child;
  }
  while (node && node != root) {
    if (node->next_sibling) return node->next_sibling;
    node = node->parent;
    --*depth;
  }
  return NULL;
}

// The legacy code of each exception name, for the fallback error object.
static int dom_exception_code(const char *name) {
  static const struct {
    const char *name;
    int code;
  } codes[] = {{"HierarchyRequestError", 3}, {"NotFoundError", 8}, {"NotSupportedError", 9},
               {"SyntaxError", 12}};
  for (const auto &c : codes)
    if (strcmp(c.name, name) == 0) return c.code;
  return 0;
}

JSValue kx_throw_dom(JSContext *ctx, const char *name, const char *message) {
  JSValue global = JS_GetGlobalObject(ctx);
  JSValue ctor = JS_GetPropertyStr(ctx, global, "DOMException");
  JS_FreeValue(ctx, global);
  JSValue error = JS_UNDEFINED;
  if (JS_IsConstructor(ctx, ctor)) {
    JSValue args[2] = {JS_NewString(ctx, message), JS_NewString(ctx, name)};
    error = JS_CallConstructor(ctx, ctor, 2, args);
    JS_FreeValue(ctx, args[0]);
    JS_FreeValue(ctx, args[1]);
  }
  JS_FreeValue(ctx, ctor);
  if (!JS_IsObject(error)) {
    if (JS_IsException(error)) JS_FreeValue(ctx, JS_GetException(ctx));
    error = JS_NewError(ctx);
    JS_DefinePropertyValueStr(ctx, error, "name", JS_NewString(ctx, name),
                              JS_PROP_WRITABLE | JS_PROP_CONFIGURABLE);
    JS_DefinePropertyValueStr(ctx, error, "message", JS_NewString(ctx, message),
                              JS_PROP_WRITABLE | JS_PROP_CONFIGURABLE);
    JS_DefinePropertyValueStr(ctx, error, "code", JS_NewInt32(ctx, dom_exception_code(name)),
                              JS_PROP_WRITABLE | JS_PROP_CONFIGURABLE);
  }
  return JS_Throw(ctx, error);
}

static JSValue throw_not_node(JSContext *ctx, const char *method) {
  return JS_ThrowTypeError(ctx, "%s: argument is not a node", method);
}

// ---------------------------------------------------------------------------
// Bookkeeping of structural changes
// ---------------------------------------------------------------------------

static int is_connected(kx_js *js, const kx_node *node) {
  if (!js->document_root) return 0;
  for (const kx_node *p = node; p; p = p->parent)
    if (p == js->document_root) return 1;
  return 0;
}

static void index_subtree_added(kx_node *doc, kx_node *node) {
  kx_doc_indexes_subtree_added(doc, node);
}

static void index_subtree_removed(kx_node *doc, kx_node *node) {
  kx_doc_indexes_subtree_removed(doc, node);
}

void kx_dom_note_changed(kx_js *js) {
  if (!js) return;
  js->dom_generation++;
  js->dom_mutated = 1;
}

void kx_dom_note_inserted(kx_js *js, kx_node *node) {
  if (!js || !node) return;
  kx_js_detached_remove(js, node);
  if (js->document_root && is_connected(js, node)) index_subtree_added(js->document_root, node);
  kx_dom_note_changed(js);
}

void kx_dom_note_removed(kx_js *js, kx_node *node) {
  if (!js || !node) return;
  // NOTE: unregistering elements that were never indexed changes nothing,
  // so the caller need not say where the node was.
  if (js->document_root) index_subtree_removed(js->document_root, node);
  kx_js_detached_add(js, node);
  kx_dom_note_changed(js);
}

static int is_document(kx_js *js, const kx_node *node);

// Takes `node` out of wherever it is (its old parent, or the detached-node
// set) before it is linked elsewhere; no removal is reported, the insertion
// that follows reports the move.
static void unlink_for_move(kx_js *js, kx_node *node, kx_node *new_parent) {
  kx_node *old_root = node->parent ? kx_node_root(node) : NULL;
  // A node leaving another parsed document may borrow strings from it and
  // sit in its indexes: it is adopted, so that it no longer depends on it.
  if (old_root && old_root->kind == KX_NODE_DOCUMENT && !is_document(js, old_root) &&
      old_root != kx_node_root(new_parent)) {
    kx_node_adopt(node);
    return;
  }
  if (node->parent) {
    kx_node *old_parent = node->parent;
    if (js && js->document_root && is_connected(js, node)) {
      kx_ce_disconnect_subtree(js, node);
      // A disconnected callback may have moved the node already.
      if (node->parent != old_parent) {
        unlink_for_move(js, node, new_parent);
        return;
      }
      index_subtree_removed(js->document_root, node);
    }
    kx_node *prev = node->prev_sibling, *next = node->next_sibling;
    kx_node_remove(node);
    kx_mut_record_emit(js, "childList", old_parent, NULL, node, prev, next, NULL, NULL);
  } else if (js) {
    kx_js_detached_remove(js, node);
  }
}

// Links the unlinked `node` under `parent` before `ref` (NULL: last).
static void link_before(kx_node *parent, kx_node *node, kx_node *ref) {
  if (!ref) {
    kx_node_append_child(parent, node);
    return;
  }
  node->parent = parent;
  node->next_sibling = ref;
  node->prev_sibling = ref->prev_sibling;
  if (ref->prev_sibling)
    ref->prev_sibling->next_sibling = node;
  else
    parent->first_child = node;
  ref->prev_sibling = node;
}

// The record and the custom-element upgrades of a node just linked.
static void note_added(kx_js *js, kx_node *node) {
  if (!js || !node->parent) return;
  kx_mut_record_emit(js, "childList", node->parent, node, NULL, node->prev_sibling,
                     node->next_sibling, NULL, NULL);
  kx_ce_upgrade_subtree_all(js, node);
}

static void place_before(kx_js *js, kx_node *parent, kx_node *node, kx_node *ref) {
  unlink_for_move(js, node, parent);
  // Disconnected callbacks run by the unlinking may have changed the tree
  // after the hierarchy checks.
  if (ref && ref->parent != parent) ref = NULL;
  for (kx_node *p = parent; p; p = p->parent)
    if (p == node) {
      if (js) kx_js_detached_add(js, node);
      return;
    }
  link_before(parent, node, ref);
  kx_dom_note_inserted(js, node);
  note_added(js, node);
}

static void remove_recorded(kx_js *js, kx_node *node) {
  kx_node *parent = node->parent;
  if (!parent) return;
  if (js && is_connected(js, node)) {
    kx_ce_disconnect_subtree(js, node);
    if (node->parent != parent) return;  // a disconnected callback moved it
  }
  kx_node *prev = node->prev_sibling, *next = node->next_sibling;
  kx_node_remove(node);
  kx_dom_note_removed(js, node);
  kx_mut_record_emit(js, "childList", parent, NULL, node, prev, next, NULL, NULL);
}

// ---------------------------------------------------------------------------
// Hierarchy rules
// ---------------------------------------------------------------------------

// The page's document: the one node that takes a single element child and
// no text.
static int is_document(kx_js *js, const kx_node *node) {
  return js && node == js->document_root;
}

// A document-kind node without a parent (fragments, template contents,
// parse results) stands for its children when inserted.
static int is_fragment(kx_js *js, const kx_node *node) {
  return node->kind == KX_NODE_DOCUMENT && !node->parent && !is_document(js, node);
}

// The exception name when inserting `node` into `parent` before `ref` (in
// place of `replaced`, which may be NULL) breaks the tree's rules; NULL
// when it is allowed.
static const char *insert_violation(kx_js *js, kx_node *parent, kx_node *node, kx_node *ref,
                                    kx_node *replaced) {
  if (parent->kind != KX_NODE_DOCUMENT && parent->kind != KX_NODE_ELEMENT)
    return "HierarchyRequestError";
  for (kx_node *p = parent; p; p = p->parent)
    if (p == node) return "HierarchyRequestError";
  if (ref && ref->parent != parent) return "NotFoundError";
  if (node->kind == KX_NODE_DOCUMENT && !is_fragment(js, node)) return "HierarchyRequestError";
  if (node->kind == KX_NODE_DOCTYPE && !is_document(js, parent)) return "HierarchyRequestError";
  if (!is_document(js, parent)) return NULL;

  int elements = 0;
  auto count = [&](const kx_node *n) {
    if (n->kind == KX_NODE_ELEMENT) elements++;
    return n->kind == KX_NODE_TEXT;
  };
  if (is_fragment(js, node)) {
    for (const kx_node *c = node->first_child; c; c = c->next_sibling)
      if (count(c)) return "HierarchyRequestError";
  } else if (count(node)) {
    return "HierarchyRequestError";
  }
  for (const kx_node *c = parent->first_child; c; c = c->next_sibling)
    if (c->kind == KX_NODE_ELEMENT && c != replaced && c != node) elements++;
  return elements > 1 ? "HierarchyRequestError" : NULL;
}

// insert_violation as the check of a call: 1 when the insertion is allowed,
// else 0 with a DOMException pending whose message is "<what> cannot be
// inserted here".
static int insert_allowed(JSContext *ctx, kx_js *js, const char *what, kx_node *parent,
                          kx_node *node, kx_node *ref, kx_node *replaced) {
  const char *bad = insert_violation(js, parent, node, ref, replaced);
  if (!bad) return 1;
  char *message = g_strdup_printf("%s cannot be inserted here", what);
  kx_throw_dom(ctx, bad, message);
  g_free(message);
  return 0;
}

// The receiver and first argument of the methods that take a child
// (appendChild, insertBefore, removeChild, replaceChild): 1 with both
// nodes set, else 0 with *answer the call's result (null for a receiver
// that is no node; a TypeError naming `method` for an argument that is not
// one).
static int parent_and_child(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv,
                            const char *method, kx_node **parent, kx_node **child,
                            JSValue *answer) {
  *parent = kx_this_node(ctx, this_val);
  *child = *parent && argc > 0 ? kx_this_node(ctx, argv[0]) : NULL;
  if (*parent && *child) return 1;
  *answer = *parent ? throw_not_node(ctx, method) : JS_NULL;
  return 0;
}

// Inserts `node` (a fragment's children, in order) before `ref` (NULL:
// last). The rules were checked.
// The frames among the nodes one call placed get their documents, and the
// scripts among them run, once all are in place.
static void run_inserted_scripts(kx_js *js, const std::vector<kx_node *> &nodes) {
  if (!js || nodes.empty()) return;
  kx_js_connect_frames(js, nodes.data(), nodes.size());
  kx_js_run_inserted_scripts(js, nodes.data(), nodes.size());
}

static void insert_node(kx_js *js, kx_node *parent, kx_node *node, kx_node *ref) {
  std::vector<kx_node *> placed;
  if (!is_fragment(js, node)) {
    place_before(js, parent, node, ref);
    placed.push_back(node);
  } else {
    while (node->first_child) {
      placed.push_back(node->first_child);
      place_before(js, parent, node->first_child, ref);
    }
    if (js) js->dom_mutated = 1;
  }
  run_inserted_scripts(js, placed);
}

// ---------------------------------------------------------------------------
// Navigation accessors
// ---------------------------------------------------------------------------

static int has_visible_children(const kx_node *node) {
  return node && !kx_walk_skips_children(node);
}

JSValue kx_nav_parent_node(JSContext *ctx, JSValueConst this_val) {
  kx_node *node = kx_this_node(ctx, this_val);
  return kx_make_element(ctx, node ? node->parent : NULL);
}

JSValue kx_nav_parent_element(JSContext *ctx, JSValueConst this_val) {
  kx_node *node = kx_this_node(ctx, this_val);
  kx_node *parent = node ? node->parent : NULL;
  return kx_make_element(ctx, parent && parent->kind == KX_NODE_ELEMENT ? parent : NULL);
}

static kx_node *next_element(kx_node *n) {
  while (n && n->kind != KX_NODE_ELEMENT) n = n->next_sibling;
  return n;
}

static kx_node *prev_element(kx_node *n) {
  while (n && n->kind != KX_NODE_ELEMENT) n = n->prev_sibling;
  return n;
}

JSValue kx_nav_first_element_child(JSContext *ctx, JSValueConst this_val) {
  kx_node *node = kx_this_node(ctx, this_val);
  return kx_make_element(ctx, has_visible_children(node) ? next_element(node->first_child) : NULL);
}

JSValue kx_nav_last_element_child(JSContext *ctx, JSValueConst this_val) {
  kx_node *node = kx_this_node(ctx, this_val);
  return kx_make_element(ctx, has_visible_children(node) ? prev_element(node->last_child) : NULL);
}

JSValue kx_nav_next_element_sibling(JSContext *ctx, JSValueConst this_val) {
  kx_node *node = kx_this_node(ctx, this_val);
  return kx_make_element(ctx, node ? next_element(node->next_sibling) : NULL);
}

JSValue kx_nav_previous_element_sibling(JSContext *ctx, JSValueConst this_val) {
  kx_node *node = kx_this_node(ctx, this_val);
  return kx_make_element(ctx, node ? prev_element(node->prev_sibling) : NULL);
}

JSValue kx_nav_first_child(JSContext *ctx, JSValueConst this_val) {
  kx_node *node = kx_this_node(ctx, this_val);
  return kx_make_element(ctx, has_visible_children(node) ? node->first_child : NULL);
}

JSValue kx_nav_last_child(JSContext *ctx, JSValueConst this_val) {
  kx_node *node = kx_this_node(ctx, this_val);
  return kx_make_element(ctx, has_visible_children(node) ? node->last_child : NULL);
}

JSValue kx_nav_next_sibling(JSContext *ctx, JSValueConst this_val) {
  kx_node *node = kx_this_node(ctx, this_val);
  return kx_make_element(ctx, node ? node->next_sibling : NULL);
}

JSValue kx_nav_previous_sibling(JSContext *ctx, JSValueConst this_val) {
  kx_node *node = kx_this_node(ctx, this_val);
  return kx_make_element(ctx, node ? node->prev_sibling : NULL);
}

// childNodes and children: one live collection per node, kept on the
// node's script object under an engine-private key so that every read
// gives the same object.
static JSValue live_member(JSContext *ctx, JSValueConst this_val, int32_t key,
                           kx_live_kind kind) {
  kx_node *node = kx_this_node(ctx, this_val);
  if (!node) return kx_live_list_new(ctx, NULL, kind, NULL);
  JSValue held = kx_js_key_get(ctx, this_val, key);
  if (JS_IsObject(held)) return held;
  JS_FreeValue(ctx, held);
  JSValue list = kx_live_list_new(ctx, node, kind, NULL);
  if (JS_IsException(list)) return list;
  kx_js_key_set(ctx, this_val, key, JS_DupValue(ctx, list));
  return list;
}

JSValue kx_nav_child_nodes(JSContext *ctx, JSValueConst this_val) {
  return live_member(ctx, this_val, KX_JS_KEY_CHILD_NODES, KX_LIVE_CHILD_NODES);
}

JSValue kx_nav_children(JSContext *ctx, JSValueConst this_val) {
  return live_member(ctx, this_val, KX_JS_KEY_CHILDREN, KX_LIVE_CHILDREN);
}

JSValue kx_nav_child_element_count(JSContext *ctx, JSValueConst this_val) {
  kx_node *node = kx_this_node(ctx, this_val);
  int32_t count = 0;
  if (has_visible_children(node))
    for (kx_node *c = node->first_child; c; c = c->next_sibling)
      if (c->kind == KX_NODE_ELEMENT) count++;
  return JS_NewInt32(ctx, count);
}

// ---------------------------------------------------------------------------
// Mutation methods
// ---------------------------------------------------------------------------

JSValue kx_tree_append_child(JSContext *ctx, JSValueConst this_val, int argc,
                                 JSValueConst *argv) {
  kx_node *parent, *child;
  JSValue answer;
  if (!parent_and_child(ctx, this_val, argc, argv, "appendChild", &parent, &child, &answer))
    return answer;
  kx_js *js = kx_js_from_context(ctx);
  if (!insert_allowed(ctx, js, "appendChild: the node", parent, child, NULL, NULL))
    return JS_EXCEPTION;
  insert_node(js, parent, child, NULL);
  return JS_DupValue(ctx, argv[0]);
}

JSValue kx_tree_insert_before(JSContext *ctx, JSValueConst this_val, int argc,
                                  JSValueConst *argv) {
  kx_node *parent, *node;
  JSValue answer;
  if (!parent_and_child(ctx, this_val, argc, argv, "insertBefore", &parent, &node, &answer))
    return answer;
  kx_node *ref = NULL;
  if (argc > 1 && !JS_IsNull(argv[1]) && !JS_IsUndefined(argv[1])) {
    ref = kx_this_node(ctx, argv[1]);
    if (!ref) return throw_not_node(ctx, "insertBefore");
  }
  kx_js *js = kx_js_from_context(ctx);
  if (!insert_allowed(ctx, js, "insertBefore: the node", parent, node, ref, NULL))
    return JS_EXCEPTION;
  // Inserting a node before itself leaves it where it is.
  if (ref == node) return JS_DupValue(ctx, argv[0]);
  insert_node(js, parent, node, ref);
  return JS_DupValue(ctx, argv[0]);
}

JSValue kx_tree_remove_child(JSContext *ctx, JSValueConst this_val, int argc,
                                 JSValueConst *argv) {
  kx_node *parent, *child;
  JSValue answer;
  if (!parent_and_child(ctx, this_val, argc, argv, "removeChild", &parent, &child, &answer))
    return answer;
  if (child->parent != parent)
    return kx_throw_dom(ctx, "NotFoundError", "removeChild: the node is not a child of this node");
  remove_recorded(kx_js_from_context(ctx), child);
  return JS_DupValue(ctx, argv[0]);
}

JSValue kx_tree_replace_child(JSContext *ctx, JSValueConst this_val, int argc,
                                  JSValueConst *argv) {
  kx_node *parent, *node;
  JSValue answer;
  if (!parent_and_child(ctx, this_val, argc, argv, "replaceChild", &parent, &node, &answer))
    return answer;
  kx_node *old = argc > 1 ? kx_this_node(ctx, argv[1]) : NULL;
  if (!old) return throw_not_node(ctx, "replaceChild");
  if (old->parent != parent)
    return kx_throw_dom(ctx, "NotFoundError", "replaceChild: the node is not a child of this node");
  kx_js *js = kx_js_from_context(ctx);
  if (!insert_allowed(ctx, js, "replaceChild: the node", parent, node, NULL, old))
    return JS_EXCEPTION;
  if (node == old) return JS_DupValue(ctx, argv[1]);
  kx_node *ref = old->next_sibling;
  if (ref == node) ref = node->next_sibling;
  remove_recorded(js, old);
  insert_node(js, parent, node, ref);
  return JS_DupValue(ctx, argv[1]);
}

// The arguments of append, prepend, before, after, replaceWith and
// replaceChildren as the nodes to place, in order: nodes as they are (a
// fragment by its children), any other value as a new text node of its
// string. Returns 0 with an exception pending when a value does not
// convert or a node may not go under `parent`.
static int gather_nodes(JSContext *ctx, kx_js *js, kx_node *parent, int argc, JSValueConst *argv,
                        std::vector<kx_node *> *out) {
  for (int i = 0; i < argc; i++) {
    kx_node *node = kx_this_node(ctx, argv[i]);
    if (node) {
      if (!insert_allowed(ctx, js, "the node", parent, node, NULL, NULL)) return 0;
      if (is_fragment(js, node)) {
        for (kx_node *c = node->first_child; c; c = c->next_sibling) out->push_back(c);
      } else {
        out->push_back(node);
      }
      continue;
    }
    const char *text = JS_ToCString(ctx, argv[i]);
    if (!text) return 0;
    kx_node *made = kx_node_new_text(g_strdup(text));
    JS_FreeCString(ctx, text);
    if (js) kx_js_detached_add(js, made);
    out->push_back(made);
    if (!insert_allowed(ctx, js, "the text", parent, made, NULL, NULL)) return 0;
  }
  return 1;
}

// Frees the text nodes gather_nodes made when the call fails after it.
static void drop_made_texts(kx_js *js, const std::vector<kx_node *> &nodes) {
  for (kx_node *n : nodes) {
    if (n->parent || n->wrapper || n->kind != KX_NODE_TEXT) continue;
    if (js && !kx_js_detached_remove(js, n)) continue;
    kx_node_free(n);
  }
}

static int contains_node(const std::vector<kx_node *> &nodes, const kx_node *node) {
  for (const kx_node *n : nodes)
    if (n == node) return 1;
  return 0;
}

// Unlinks every gathered node first, so that a reference computed after
// it is never one of them.
static void unlink_all(kx_js *js, kx_node *parent, const std::vector<kx_node *> &nodes) {
  for (kx_node *n : nodes) unlink_for_move(js, n, parent);
}

static void place_all(kx_js *js, kx_node *parent, const std::vector<kx_node *> &nodes,
                      kx_node *ref) {
  for (kx_node *n : nodes) place_before(js, parent, n, ref);
  if (js) js->dom_mutated = 1;
  run_inserted_scripts(js, nodes);
}

JSValue kx_tree_append(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  kx_node *parent = kx_this_node(ctx, this_val);
  if (!parent) return JS_UNDEFINED;
  kx_js *js = kx_js_from_context(ctx);
  std::vector<kx_node *> nodes;
  if (!gather_nodes(ctx, js, parent, argc, argv, &nodes)) {
    drop_made_texts(js, nodes);
    return JS_EXCEPTION;
  }
  place_all(js, parent, nodes, NULL);
  return JS_UNDEFINED;
}

JSValue kx_tree_prepend(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  kx_node *parent = kx_this_node(ctx, this_val);
  if (!parent) return JS_UNDEFINED;
  kx_js *js = kx_js_from_context(ctx);
  std::vector<kx_node *> nodes;
  if (!gather_nodes(ctx, js, parent, argc, argv, &nodes)) {
    drop_made_texts(js, nodes);
    return JS_EXCEPTION;
  }
  unlink_all(js, parent, nodes);
  place_all(js, parent, nodes, parent->first_child);
  return JS_UNDEFINED;
}

// before, after and replaceWith: the nodes go next to this node, among its
// parent's children.
enum sibling_place { PLACE_BEFORE, PLACE_AFTER, PLACE_REPLACE };

static JSValue place_as_siblings(JSContext *ctx, JSValueConst this_val, int argc,
                                 JSValueConst *argv, sibling_place how) {
  kx_node *node = kx_this_node(ctx, this_val);
  kx_node *parent = node ? node->parent : NULL;
  if (!parent) return JS_UNDEFINED;
  kx_js *js = kx_js_from_context(ctx);
  std::vector<kx_node *> nodes;
  if (!gather_nodes(ctx, js, parent, argc, argv, &nodes)) {
    drop_made_texts(js, nodes);
    return JS_EXCEPTION;
  }
  kx_node *ref;
  if (how == PLACE_BEFORE) {
    kx_node *prev = node->prev_sibling;
    while (prev && contains_node(nodes, prev)) prev = prev->prev_sibling;
    unlink_all(js, parent, nodes);
    ref = prev ? prev->next_sibling : parent->first_child;
  } else {
    ref = node->next_sibling;
    while (ref && contains_node(nodes, ref)) ref = ref->next_sibling;
    unlink_all(js, parent, nodes);
    if (how == PLACE_REPLACE && node->parent == parent) remove_recorded(js, node);
  }
  place_all(js, parent, nodes, ref);
  return JS_UNDEFINED;
}

JSValue kx_tree_before(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  return place_as_siblings(ctx, this_val, argc, argv, PLACE_BEFORE);
}

JSValue kx_tree_after(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  return place_as_siblings(ctx, this_val, argc, argv, PLACE_AFTER);
}

JSValue kx_tree_replace_with(JSContext *ctx, JSValueConst this_val, int argc,
                                 JSValueConst *argv) {
  return place_as_siblings(ctx, this_val, argc, argv, PLACE_REPLACE);
}

JSValue kx_tree_replace_children(JSContext *ctx, JSValueConst this_val, int argc,
                                     JSValueConst *argv) {
  kx_node *parent = kx_this_node(ctx, this_val);
  if (!parent) return JS_UNDEFINED;
  kx_js *js = kx_js_from_context(ctx);
  std::vector<kx_node *> nodes;
  if (!gather_nodes(ctx, js, parent, argc, argv, &nodes)) {
    drop_made_texts(js, nodes);
    return JS_EXCEPTION;
  }
  unlink_all(js, parent, nodes);
  kx_js_frame_drop_opaque_content(js, parent);
  while (parent->first_child) {
    kx_node *child = parent->first_child;
    if (js) {
      remove_recorded(js, child);
    } else {
      kx_node_remove(child);
      kx_node_free(child);
    }
  }
  place_all(js, parent, nodes, NULL);
  if (js) js->dom_mutated = 1;
  return JS_UNDEFINED;
}

// The place of an adjacent insertion around `el`: the parent and the node
// to insert before (NULL: last). Returns 0 for an unknown position word
// (SyntaxError) and sets *parent to NULL when the element has no parent
// for "beforebegin" and "afterend".
static int adjacent_place(kx_node *el, const char *position, kx_node **parent, kx_node **ref) {
  if (g_ascii_strcasecmp(position, "beforebegin") == 0) {
    *parent = el->parent;
    *ref = el;
  } else if (g_ascii_strcasecmp(position, "afterbegin") == 0) {
    *parent = el;
    *ref = el->first_child;
  } else if (g_ascii_strcasecmp(position, "beforeend") == 0) {
    *parent = el;
    *ref = NULL;
  } else if (g_ascii_strcasecmp(position, "afterend") == 0) {
    *parent = el->parent;
    *ref = el->next_sibling;
  } else {
    return 0;
  }
  return 1;
}

// Shared by insertAdjacentElement and insertAdjacentText: places `node`
// at `position`. Returns 1 when placed, 0 when there was no place, -1
// with an exception pending.
static int insert_adjacent(JSContext *ctx, kx_node *el, JSValueConst position, kx_node *node) {
  const char *word = JS_ToCString(ctx, position);
  if (!word) return -1;
  kx_node *parent = NULL, *ref = NULL;
  int known = adjacent_place(el, word, &parent, &ref);
  JS_FreeCString(ctx, word);
  if (!known) {
    kx_throw_dom(ctx, "SyntaxError", "insertAdjacent: unknown position");
    return -1;
  }
  if (!parent) return 0;
  kx_js *js = kx_js_from_context(ctx);
  if (!insert_allowed(ctx, js, "insertAdjacent: the node", parent, node, NULL, NULL)) return -1;
  if (ref == node) ref = node->next_sibling;
  place_before(js, parent, node, ref);
  run_inserted_scripts(js, {node});
  return 1;
}

JSValue kx_tree_insert_adjacent_element(JSContext *ctx, JSValueConst this_val, int argc,
                                        JSValueConst *argv) {
  kx_node *el = kx_this_node(ctx, this_val);
  if (!el) return JS_NULL;
  kx_node *node = argc > 1 ? kx_this_node(ctx, argv[1]) : NULL;
  if (!node || node->kind != KX_NODE_ELEMENT)
    return JS_ThrowTypeError(ctx, "insertAdjacentElement: argument is not an element");
  int placed = insert_adjacent(ctx, el, argv[0], node);
  if (placed < 0) return JS_EXCEPTION;
  return placed ? JS_DupValue(ctx, argv[1]) : JS_NULL;
}

JSValue kx_tree_insert_adjacent_text(JSContext *ctx, JSValueConst this_val, int argc,
                                     JSValueConst *argv) {
  kx_node *el = kx_this_node(ctx, this_val);
  if (!el || argc < 2) return JS_UNDEFINED;
  const char *text = JS_ToCString(ctx, argv[1]);
  if (!text) return JS_EXCEPTION;
  kx_node *node = kx_node_new_text(g_strdup(text));
  JS_FreeCString(ctx, text);
  int placed = insert_adjacent(ctx, el, argv[0], node);
  if (placed <= 0) kx_node_free(node);
  return placed < 0 ? JS_EXCEPTION : JS_UNDEFINED;
}

// Marks every script element of the subtree as already started, so that
// markup inserted by scripts never runs scripts.
static void mark_scripts_started(kx_node *root) {
  int depth = 0;
  for (kx_node *n = root; n; n = kx_walk_next(n, root, &depth, 1))
    if (kx_node_is_element_named(n, "script"))
      n->marks |= KX_NODE_MARK_SCRIPT_STARTED;
}

JSValue kx_tree_insert_adjacent_html(JSContext *ctx, JSValueConst this_val, int argc,
                                     JSValueConst *argv) {
  kx_node *el = kx_this_node(ctx, this_val);
  if (!el || argc < 2) return JS_UNDEFINED;
  const char *word = JS_ToCString(ctx, argv[0]);
  if (!word) return JS_EXCEPTION;
  kx_node *parent = NULL, *ref = NULL;
  int known = adjacent_place(el, word, &parent, &ref);
  JS_FreeCString(ctx, word);
  if (!known) return kx_throw_dom(ctx, "SyntaxError", "insertAdjacentHTML: unknown position");
  if (!parent) return JS_UNDEFINED;
  const char *html = JS_ToCString(ctx, argv[1]);
  if (!html) return JS_EXCEPTION;
  // The markup is parsed in the context of the element that receives it.
  const char *context = parent->kind == KX_NODE_ELEMENT && parent->name ? parent->name : "body";
  kx_node *fragment = kx_html_parse_fragment_in(context, html, -1);
  JS_FreeCString(ctx, html);
  if (!fragment) return JS_UNDEFINED;
  kx_js *js = kx_js_from_context(ctx);
  const char *bad = NULL;
  for (kx_node *c = fragment->first_child; c && !bad; c = c->next_sibling)
    bad = insert_violation(js, parent, c, NULL, NULL);
  if (bad) {
    kx_node_free(fragment);
    return kx_throw_dom(ctx, bad, "insertAdjacentHTML: the markup cannot be inserted here");
  }
  while (fragment->first_child) {
    kx_node *node = kx_node_adopt(fragment->first_child);
    mark_scripts_started(node);
    link_before(parent, node, ref);
    kx_dom_note_inserted(js, node);
    note_added(js, node);
  }
  kx_node_free(fragment);
  return JS_UNDEFINED;
}

// The option of `select` at `index`, counting option children and the
// option children of optgroup children in order; NULL past the end.
static kx_node *select_option_at(kx_node *select, int32_t index) {
  for (kx_node *c = select->first_child; c; c = c->next_sibling) {
    if (kx_node_is_element_named(c, "option")) {
      if (index-- == 0) return c;
    } else if (kx_node_is_element_named(c, "optgroup")) {
      for (kx_node *o = c->first_child; o; o = o->next_sibling)
        if (kx_node_is_element_named(o, "option") && index-- == 0) return o;
    }
  }
  return NULL;
}

// remove(): the node leaves its parent. On a select element, remove(index)
// removes the option at that index instead.
JSValue kx_tree_remove(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  kx_node *node = kx_this_node(ctx, this_val);
  if (!node) return JS_UNDEFINED;
  kx_js *js = kx_js_from_context(ctx);
  if (kx_node_is_element_named(node, "select") && argc > 0 && !JS_IsUndefined(argv[0])) {
    int32_t index = -1;
    if (JS_ToInt32(ctx, &index, argv[0]) < 0) return JS_EXCEPTION;
    kx_node *option = index >= 0 ? select_option_at(node, index) : NULL;
    if (option) remove_recorded(js, option);
    return JS_UNDEFINED;
  }
  remove_recorded(js, node);
  return JS_UNDEFINED;
}

// cloneNode(deep): a copy outside the tree. A deep copy of a template
// element is its contents: a fragment holding copies of its children.
JSValue kx_tree_clone_node(JSContext *ctx, JSValueConst this_val, int argc,
                               JSValueConst *argv) {
  kx_node *node = kx_this_node(ctx, this_val);
  if (!node) return JS_NULL;
  int deep = argc > 0 ? JS_ToBool(ctx, argv[0]) : 0;
  if (deep < 0) return JS_EXCEPTION;
  kx_node *clone;
  if (deep && node->kind == KX_NODE_ELEMENT && node->name &&
      g_ascii_strcasecmp(node->name, "template") == 0) {
    clone = kx_node_new_document();
    clone->flags |= KX_NODE_FRAGMENT | KX_NODE_TEMPLATE_CONTENT;
    for (kx_node *c = node->first_child; c; c = c->next_sibling) {
      kx_node *copy = kx_node_clone_depth(c, 1, 1);
      if (copy) kx_node_append_child(clone, copy);
    }
  } else {
    clone = kx_node_clone(node, deep);
  }
  if (!clone) return JS_NULL;
  kx_js *js = kx_js_from_context(ctx);
  if (js) kx_js_detached_add(js, clone);
  JSValue value = kx_make_element(ctx, clone);
  // Without a context nothing would own the clone once it is dropped.
  if (!js && JS_IsException(value)) kx_node_free(clone);
  return value;
}

// normalize(): adjacent text nodes merge into the first of each run; the
// merged-away nodes leave the tree (they stay usable by scripts that hold
// them). Element children are normalized too.
static void normalize_walk(kx_js *js, kx_node *node, int depth) {
  if (depth >= KX_WALK_DEPTH_MAX) return;
  for (kx_node *c = node->first_child; c; c = c->next_sibling) {
    if (c->kind == KX_NODE_ELEMENT) {
      normalize_walk(js, c, depth + 1);
      continue;
    }
    if (c->kind != KX_NODE_TEXT) continue;
    while (c->next_sibling && c->next_sibling->kind == KX_NODE_TEXT) {
      kx_node *next = c->next_sibling;
      const char *a = c->text ? c->text : "";
      const char *b = next->text ? next->text : "";
      size_t la = strlen(a), lb = strlen(b);
      if (la > G_MAXSIZE / 2 || lb > G_MAXSIZE / 2) break;
      char *old_text = js ? g_strdup(a) : NULL;
      kx_node_replace_text_owned(c, g_strconcat(a, b, NULL));
      kx_js_record_text_change(js, c, old_text);
      g_free(old_text);
      kx_node *prev = next->prev_sibling, *after = next->next_sibling;
      kx_node_remove(next);
      if (js) {
        kx_dom_note_removed(js, next);
        kx_mut_record_emit(js, "childList", node, NULL, next, prev, after, NULL, NULL);
      } else
        kx_node_free(next);
    }
  }
}

JSValue kx_tree_normalize(JSContext *ctx, JSValueConst this_val, int argc,
                              JSValueConst *argv) {
  (void)argc;
  (void)argv;
  kx_node *node = kx_this_node(ctx, this_val);
  if (!node) return JS_UNDEFINED;
  kx_js *js = kx_js_from_context(ctx);
  normalize_walk(js, node, 0);
  if (js) js->dom_mutated = 1;
  return JS_UNDEFINED;
}

JSValue kx_tree_contains(JSContext *ctx, JSValueConst this_val, int argc,
                             JSValueConst *argv) {
  kx_node *node = kx_this_node(ctx, this_val);
  kx_node *other = argc > 0 ? kx_this_node(ctx, argv[0]) : NULL;
  if (!node || !other) return JS_FALSE;
  for (kx_node *p = other; p; p = p->parent)
    if (p == node) return JS_TRUE;
  return JS_FALSE;
}

JSValue kx_tree_has_child_nodes(JSContext *ctx, JSValueConst this_val, int argc,
                                    JSValueConst *argv) {
  (void)argc;
  (void)argv;
  kx_node *node = kx_this_node(ctx, this_val);
  return JS_NewBool(ctx, has_visible_children(node) && node->first_child);
}

JSValue kx_tree_get_root_node(JSContext *ctx, JSValueConst this_val, int argc,
                                  JSValueConst *argv) {
  (void)argc;
  (void)argv;
  kx_node *node = kx_this_node(ctx, this_val);
  if (!node) {
    // Node-like script objects (shadow-root stand-ins and the like) are
    // their own root.
    if (!JS_IsObject(this_val)) return JS_NULL;
    static const char *const marks[] = {"host", "nodeType"};
    for (const char *mark : marks) {
      JSValue v = JS_GetPropertyStr(ctx, this_val, mark);
      if (JS_IsException(v)) return v;
      int present = !JS_IsNull(v) && !JS_IsUndefined(v);
      JS_FreeValue(ctx, v);
      if (present) return JS_DupValue(ctx, this_val);
    }
    return JS_NULL;
  }
  while (node->parent) node = node->parent;
  return kx_make_element(ctx, node);
}

// ---------------------------------------------------------------------------
// Interface table
// ---------------------------------------------------------------------------

static const kx_member k_tree_members[] = {
    KX_DEF_GETTER("parentElement", kx_nav_parent_element),
    KX_DEF_GETTER("parentNode", kx_nav_parent_node),
    KX_DEF_GETTER("firstElementChild", kx_nav_first_element_child, KX_ON_PARENT),
    KX_DEF_GETTER("lastElementChild", kx_nav_last_element_child, KX_ON_PARENT),
    KX_DEF_GETTER("nextElementSibling", kx_nav_next_element_sibling),
    KX_DEF_GETTER("previousElementSibling", kx_nav_previous_element_sibling),
    KX_DEF_GETTER("firstChild", kx_nav_first_child),
    KX_DEF_GETTER("lastChild", kx_nav_last_child),
    KX_DEF_GETTER("nextSibling", kx_nav_next_sibling),
    KX_DEF_GETTER("previousSibling", kx_nav_previous_sibling),
    KX_DEF_GETTER("childNodes", kx_nav_child_nodes),
    KX_DEF_GETTER("childElementCount", kx_nav_child_element_count, KX_ON_PARENT),
    KX_DEF_GETTER("children", kx_nav_children, KX_ON_PARENT),
    KX_DEF_METHOD("getRootNode", 0, kx_tree_get_root_node),
    KX_DEF_METHOD("appendChild", 1, kx_tree_append_child, KX_ON_PARENT),
    KX_DEF_METHOD("removeChild", 1, kx_tree_remove_child, KX_ON_PARENT),
    KX_DEF_METHOD("insertBefore", 2, kx_tree_insert_before, KX_ON_PARENT),
    KX_DEF_METHOD("replaceChild", 2, kx_tree_replace_child, KX_ON_PARENT),
    KX_DEF_METHOD("insertAdjacentHTML", 2, kx_tree_insert_adjacent_html, KX_ON_ELEMENT),
    KX_DEF_METHOD("insertAdjacentElement", 2, kx_tree_insert_adjacent_element, KX_ON_ELEMENT),
    KX_DEF_METHOD("insertAdjacentText", 2, kx_tree_insert_adjacent_text, KX_ON_ELEMENT),
    KX_DEF_METHOD("replaceChildren", 0, kx_tree_replace_children, KX_ON_PARENT),
    KX_DEF_METHOD("remove", 0, kx_tree_remove),
    KX_DEF_METHOD("cloneNode", 0, kx_tree_clone_node),
    KX_DEF_METHOD("normalize", 0, kx_tree_normalize, KX_ON_PARENT),
    KX_DEF_METHOD("append", 0, kx_tree_append, KX_ON_PARENT),
    KX_DEF_METHOD("prepend", 0, kx_tree_prepend, KX_ON_PARENT),
    KX_DEF_METHOD("before", 0, kx_tree_before),
    KX_DEF_METHOD("after", 0, kx_tree_after),
    KX_DEF_METHOD("replaceWith", 0, kx_tree_replace_with),
    KX_DEF_METHOD("contains", 1, kx_tree_contains),
    KX_DEF_METHOD("hasChildNodes", 0, kx_tree_has_child_nodes, KX_ON_PARENT),
};

const kx_interface kx_node_tree_interface = KX_INTERFACE("Node (tree)", KX_ON_NODE, k_tree_members);
