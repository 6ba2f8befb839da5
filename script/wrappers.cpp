// The context's side of node wrappers: the pin set that keeps each wrapper
// alive while its node lives, the detached-node set of parentless subtrees
// that scripts may still reach, their collection, and the node free hook
// that keeps borrowed node fields from outliving their nodes.
#include "script/script_internal.h"

static JSValue object_value(void *object) {
  return JS_MKPTR(JS_TAG_OBJECT, object);
}

// The members of a node set, as a new array (free with g_ptr_array_free).
static GPtrArray *set_members(GHashTable *set) {
  GPtrArray *out = g_ptr_array_sized_new(g_hash_table_size(set));
  GHashTableIter iter;
  gpointer key;
  g_hash_table_iter_init(&iter, set);
  while (g_hash_table_iter_next(&iter, &key, NULL)) g_ptr_array_add(out, key);
  return out;
}

int kx_js_pin_wrapper(kx_js *js, kx_node *node, JSValueConst wrapper) {
  if (!js || !node || !js->wrapper_pins || !JS_IsObject(wrapper)) return 0;
  if (g_hash_table_contains(js->wrapper_pins, node)) return 0;
  JSValue held = JS_DupValueRT(js->runtime, wrapper);
  g_hash_table_insert(js->wrapper_pins, node, JS_VALUE_GET_PTR(held));
  return 1;
}

int kx_js_unpin_wrapper(kx_js *js, kx_node *node) {
  if (!js || !node || !js->wrapper_pins) return 0;
  void *object = NULL;
  if (!g_hash_table_steal_extended(js->wrapper_pins, node, NULL, &object)) return 0;
  JS_FreeValueRT(js->runtime, object_value(object));
  return 1;
}

// Makes the wrapper of `node` dead and forgets it on both sides.
static void release_wrapper(kx_js *js, kx_node *node) {
  if (node->wrapper) {
    JS_SetOpaque(object_value(node->wrapper), NULL);
    node->wrapper = NULL;
    node->on_free = NULL;
  }
  if (js) kx_js_unpin_wrapper(js, node);
}

// Pre-order walk of the subtree of `root` (any depth, no recursion).
static kx_node *next_in_subtree(kx_node *node, kx_node *root) {
  if (node->first_child) return node->first_child;
  while (node && node != root && !node->next_sibling) node = node->parent;
  if (!node || node == root) return NULL;
  return node->next_sibling;
}

void kx_js_release_subtree_wrappers(kx_js *js, kx_node *node) {
  for (kx_node *n = node; n; n = next_in_subtree(n, node)) release_wrapper(js, n);
}

kx_js *kx_js_owner_of_node(kx_node *node) {
  if (!node || !g_js_live) return NULL;
  for (guint i = 0; i < g_js_live->len; i++) {
    kx_js *js = (kx_js *)g_ptr_array_index(g_js_live, i);
    if ((js->wrapper_pins && g_hash_table_contains(js->wrapper_pins, node)) ||
        (js->detached && g_hash_table_contains(js->detached, node)))
      return js;
  }
  return NULL;
}

int kx_js_detached_add(kx_js *js, kx_node *node) {
  if (!js || !node || !js->detached || node->parent) return 0;
  // Stamped with the withdrawals so far: the trees laid out until the next
  // one may name the subtree's nodes.
  g_hash_table_insert(js->detached, node, GSIZE_TO_POINTER((gsize)js->layout_withdrawals + 1));
  return 1;
}

int kx_js_detached_remove(kx_js *js, kx_node *node) {
  if (!js || !node || !js->detached) return 0;
  return g_hash_table_remove(js->detached, node) ? 1 : 0;
}

int kx_js_detached_has(kx_js *js, kx_node *node) {
  return js && node && js->detached && g_hash_table_contains(js->detached, node) ? 1 : 0;
}

void js_node_freed(kx_node *node, void *user_data) {
  kx_js *js = (kx_js *)user_data;
  // Cached query answers and live collections may hold the node: they
  // must never be answered again.
  js->dom_generation++;
  if (js->document_root == node) js->document_root = NULL;
  if (js->current_script == node) js->current_script = NULL;
  js_listeners_node_freed(js, node);
  js_install_node_freed(js, node);
  js_webapi_node_freed(js, node);
  js_focus_node_freed(js, node);
  if (js->detached) g_hash_table_remove(js->detached, node);
  if (js->wrapper_pins && g_hash_table_contains(js->wrapper_pins, node)) release_wrapper(js, node);
}

void js_wrappers_teardown(kx_js *js) {
  GHashTable *pins = js->wrapper_pins;
  js->wrapper_pins = NULL;
  if (pins) {
    GHashTableIter iter;
    gpointer key, value;
    g_hash_table_iter_init(&iter, pins);
    while (g_hash_table_iter_next(&iter, &key, &value)) {
      kx_node *node = (kx_node *)key;
      JSValue wrapper = object_value(value);
      JS_SetOpaque(wrapper, NULL);
      if (node->wrapper == value) {
        node->wrapper = NULL;
        node->on_free = NULL;
      }
      JS_FreeValueRT(js->runtime, wrapper);
    }
    g_hash_table_destroy(pins);
  }

  GHashTable *detached = js->detached;
  js->detached = NULL;
  if (detached) {
    GPtrArray *roots = set_members(detached);
    g_hash_table_destroy(detached);
    for (guint i = 0; i < roots->len; i++) {
      kx_node *root = (kx_node *)g_ptr_array_index(roots, i);
      // A member that gained a parent belongs to that tree now.
      if (root->parent) continue;
      kx_js_release_subtree_wrappers(NULL, root);
      kx_node_free(root);
    }
    g_ptr_array_free(roots, TRUE);
  }
}

// ---------------------------------------------------------------------------
// Collection of unreachable detached subtrees
// ---------------------------------------------------------------------------
// A pinned wrapper is an outside reference, so the engine's collector can
// never tell whether a script still reaches it. For the collection, the
// wrappers of one detached subtree trade their pins for a ring of
// references inside the engine: an array holds every wrapper and every
// wrapper holds the array (under the engine-private key KX_JS_KEY_KEEP,
// which no page code can name, read or delete). The ring lives
// exactly as long as any one of its wrappers is reachable from script, so
// after a garbage collection either all of them are gone (their finalizer
// has cleared the nodes' wrapper fields, and the subtree can be freed) or
// all survive (they are pinned again, and nothing a script stored on any of
// them is lost).

static void subtree_wrapped(kx_node *root, GPtrArray *out) {
  for (kx_node *n = root; n; n = next_in_subtree(n, root))
    if (n->wrapper) g_ptr_array_add(out, n);
}


// Joins the wrappers of `nodes` into one ring and drops their pins. Returns
// 1, or 0 (everything left as it was) when a wrapper takes no property.
static int ring_join(kx_js *js, JSAtom keep, GPtrArray *nodes) {
  JSContext *ctx = js->context;
  JSValue ring = JS_NewArray(ctx);
  if (JS_IsException(ring)) {
    kx_js_clear_exception(ctx);
    return 0;
  }
  guint joined = 0;
  int ok = 1;
  for (; joined < nodes->len; joined++) {
    kx_node *node = (kx_node *)g_ptr_array_index(nodes, joined);
    JSValue wrapper = object_value(node->wrapper);
    if (JS_DefinePropertyValue(ctx, wrapper, keep, JS_DupValue(ctx, ring),
                               JS_PROP_CONFIGURABLE) <= 0 ||
        JS_DefinePropertyValueUint32(ctx, ring, joined, JS_DupValue(ctx, wrapper),
                                     JS_PROP_C_W_E) <= 0) {
      ok = 0;
      break;
    }
  }
  if (!ok) {
    if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
    for (guint i = 0; i <= joined && i < nodes->len; i++) {
      kx_node *node = (kx_node *)g_ptr_array_index(nodes, i);
      JS_DeleteProperty(ctx, object_value(node->wrapper), keep, 0);
    }
    JS_FreeValue(ctx, ring);
    return 0;
  }
  for (guint i = 0; i < nodes->len; i++)
    kx_js_unpin_wrapper(js, (kx_node *)g_ptr_array_index(nodes, i));
  JS_FreeValue(ctx, ring);
  return 1;
}

// Pins the surviving wrappers again and breaks their ring.
static void ring_break(kx_js *js, JSAtom keep, GPtrArray *nodes) {
  for (guint i = 0; i < nodes->len; i++) {
    kx_node *node = (kx_node *)g_ptr_array_index(nodes, i);
    kx_js_pin_wrapper(js, node, object_value(node->wrapper));
  }
  for (guint i = 0; i < nodes->len; i++) {
    kx_node *node = (kx_node *)g_ptr_array_index(nodes, i);
    if (node->wrapper) JS_DeleteProperty(js->context, object_value(node->wrapper), keep, 0);
  }
}

static void free_detached_root(kx_js *js, kx_node *root) {
  g_hash_table_remove(js->detached, root);
  kx_node_free(root);
}

// 1 when no box tree can name the member's nodes any more: the context was
// never given a tree, or one was withdrawn after the member was added.
static int no_tree_names(kx_js *js, kx_node *root) {
  if (!js->layout_given) return 1;
  gsize stamp = GPOINTER_TO_SIZE(g_hash_table_lookup(js->detached, root));
  return stamp <= js->layout_withdrawals;
}

// The unreachable detached roots (parentless members whose subtrees have
// no wrapper left after the garbage collection) appended to `out`: those
// no box tree can name, or with `named` 1 those a box tree may name too.
static void find_unreachable(kx_js *js, GPtrArray *out, int named) {
  JSContext *ctx = js->context;
  GPtrArray *roots = set_members(js->detached);
  GPtrArray *ringed = g_ptr_array_new();
  GPtrArray *nodes = g_ptr_array_new();
  JSAtom keep = kx_js_key_atom(ctx, KX_JS_KEY_KEEP);  // borrowed

  for (guint i = 0; i < roots->len; i++) {
    kx_node *root = (kx_node *)g_ptr_array_index(roots, i);
    if (root->parent || (!named && !no_tree_names(js, root))) continue;
    g_ptr_array_set_size(nodes, 0);
    subtree_wrapped(root, nodes);
    if (nodes->len == 0) {
      g_ptr_array_add(out, root);
    } else if (ring_join(js, keep, nodes)) {
      g_ptr_array_add(ringed, root);
    }
  }

  JS_RunGC(js->runtime);

  for (guint i = 0; i < ringed->len; i++) {
    kx_node *root = (kx_node *)g_ptr_array_index(ringed, i);
    g_ptr_array_set_size(nodes, 0);
    subtree_wrapped(root, nodes);
    if (nodes->len == 0)
      g_ptr_array_add(out, root);
    else
      ring_break(js, keep, nodes);
  }

  g_ptr_array_free(nodes, TRUE);
  g_ptr_array_free(ringed, TRUE);
  g_ptr_array_free(roots, TRUE);
}

int kx_js_collect_detached(kx_js *js) {
  if (!js || !js->detached || !js->context || g_hash_table_size(js->detached) == 0) return 0;
  GPtrArray *unreachable = g_ptr_array_new();
  find_unreachable(js, unreachable, 0);
  for (guint i = 0; i < unreachable->len; i++)
    free_detached_root(js, (kx_node *)g_ptr_array_index(unreachable, i));
  int freed = (int)unreachable->len;
  g_ptr_array_free(unreachable, TRUE);
  return freed;
}

int kx_js_find_unreachable_detached(kx_js *js, GPtrArray *roots) {
  if (!js || !roots || !js->detached || !js->context || g_hash_table_size(js->detached) == 0)
    return 0;
  guint before = roots->len;
  find_unreachable(js, roots, 1);
  return (int)(roots->len - before);
}
