// Collections and selector queries: live collections (childNodes,
// children, getElementsBy*), static node lists (querySelectorAll), the
// selector queries over the style engine's matcher, and the query cache
// that answers repeated questions while the DOM generation is unchanged.
#include "bindings/bindings_internal.h"

#include <string.h>

#include <string>
#include <vector>

#include "style/kx_style.h"

// ---------------------------------------------------------------------------
// Subtree walks
// ---------------------------------------------------------------------------

// Calls `visit` for every element below `root` in tree order (the root
// itself excluded, template contents skipped, KX_TREE_MAX_DEPTH levels); stops early when
// `visit` returns 0.
template <typename Fn>
static void for_each_element_below(kx_node *root, Fn visit) {
  // The root is tested here because the loop only asks kx_walk_skips_children about nodes it has
  // already stepped onto; a template root therefore yields no elements at all.
  if (!root || kx_walk_skips_children(root)) return;
  int depth = 0;
  // Each step starts from the node just visited, after `visit` has returned, so a visitor must not
  // detach or free that node. Text and comment nodes are stepped through but never handed to
  // `visit`.
  for (kx_node *n = kx_walk_next(root, root, &depth, 1); n;
       n = kx_walk_next(n, root, &depth, !kx_walk_skips_children(n))) {
    if (n->kind == KX_NODE_ELEMENT && !visit(n)) return;
  }
}

// Five characters only: unlike isspace in the C locale, a vertical tab does not separate tokens.
static int is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// The whitespace-separated tokens of `text`.
static std::vector<std::string> split_tokens(const char *text) {
  // Order and duplicates are kept: " a  b a" gives "a", "b", "a". NULL, empty and all-blank text
  // give an empty vector, which callers have to treat as a case of its own.
  std::vector<std::string> out;
  const char *p = text ? text : "";
  while (*p) {
    while (*p && is_ascii_space(*p)) p++;
    const char *start = p;
    while (*p && !is_ascii_space(*p)) p++;
    // With trailing blanks the last round skips them and stops at the terminator with p equal to
    // start; the test keeps that from adding an empty token.
    if (p > start) out.emplace_back(start, (size_t)(p - start));
  }
  return out;
}

// The class test of a live class collection: every token must be present, in any order. With no
// tokens the loop never runs and the answer is 1, so live_build handles an empty token list before
// it gets here.
static int has_all_classes(const kx_node *el, const std::vector<std::string> &tokens) {
  for (const std::string &t : tokens)
    if (!kx_node_has_class(el, t.data(), t.size())) return 0;
  return 1;
}

// "*" accepts every element, even one without a name. Other names are compared without ASCII case,
// so "DIV" finds a div, and a nameless element matches none of them.
static int tag_matches(const kx_node *el, const char *name) {
  if (strcmp(name, "*") == 0) return 1;
  return el->name && g_ascii_strcasecmp(el->name, name) == 0;
}

// ---------------------------------------------------------------------------
// Live collections
// ---------------------------------------------------------------------------
// A live collection keeps its root through the root's script object (so a
// root freed meanwhile reads as empty) and a snapshot of its members that
// is rebuilt whenever the DOM generation moved. The name collection is
// rebuilt on every read, as `name` attribute changes do not move the
// generation.

struct live_list {
  kx_live_kind kind;
  JSValue owner;         // the root's script object (held)
  // Set when the list was made over the context's document root; it allows live_root to fall back
  // on the current document root once the owner no longer leads to a node.
  int32_t root_is_document;
  // A copy of the tag name, class text or name value the list was made with, so the caller may
  // free its string; empty for the two child kinds.
  std::string key;
  std::vector<std::string> tokens;  // class collections
  std::vector<kx_node *> nodes;     // borrowed; valid while `generation` is current
  // The root that `nodes` was collected from. Compared on each read, so a list whose root vanished
  // or was exchanged is rebuilt even if the generation stands still.
  kx_node *built_root;
  // The context's dom_generation at the last build.
  uint64_t generation;
  // 0 until the first build with a context record. Without such a record it stays 0, and every
  // read rebuilds.
  int32_t valid;
};

// The engine class of live collections: private to the bindings, so the
// script host's class table (and every context without the bindings) stays
// as it is. Its id is taken once per process, by the first context that
// installs the bindings, and only read after (same thread, no lock).
// The live lists' class: a slot of the script host's class table, so its id
// is taken with the others, once per process.
static JSClassID live_class_id(void) { return kx_js_class_id(KX_JS_CLASS_NODE_LIST); }

// Tells live lists from everything else: the engine returns no opaque pointer for an object of
// another class. The members shared with static lists rely on the NULL to take their array path,
// and a class id of 0 counts as "not a live list" too.
static live_list *live_of(JSValueConst value) {
  JSClassID id = live_class_id();
  return id ? (live_list *)JS_GetOpaque(value, id) : NULL;
}

// Resolves the root afresh through the owner on each read instead of keeping a node pointer. A
// list over the document continues with the context's present document root; any other list whose
// owner lost its node gets NULL, which live_build turns into no members.
static kx_node *live_root(kx_js *js, live_list *list) {
  kx_node *node = kx_element_node(list->owner);
  if (!node && list->root_is_document && js) node = js->document_root;
  return node;
}

// Refills the snapshot from scratch in tree order. The list is cleared before the root is checked,
// so a lost root also drops the old node pointers.
static void live_build(live_list *list, kx_node *root) {
  list->nodes.clear();
  if (!root) return;
  switch (list->kind) {
    case KX_LIVE_CHILD_NODES:
    case KX_LIVE_CHILDREN:
      // The direct child loop does not go through for_each_element_below, so the template test is
      // repeated here: childNodes and children of a template are empty.
      if (kx_walk_skips_children(root)) return;
      for (kx_node *c = root->first_child; c; c = c->next_sibling)
        if (list->kind == KX_LIVE_CHILD_NODES || c->kind == KX_NODE_ELEMENT)
          list->nodes.push_back(c);
      return;
    case KX_LIVE_TAG:
      for_each_element_below(root, [&](kx_node *el) {
        if (tag_matches(el, list->key.c_str())) list->nodes.push_back(el);
        return 1;
      });
      return;
    case KX_LIVE_CLASS:
      // has_all_classes accepts every element when there are no tokens, so without this return a
      // blank class string would collect the whole subtree.
      if (list->tokens.empty()) return;
      for_each_element_below(root, [&](kx_node *el) {
        if (has_all_classes(el, list->tokens)) list->nodes.push_back(el);
        return 1;
      });
      return;
    case KX_LIVE_NAME:
      // The name is compared exactly, with case, unlike tag names. Elements without the attribute
      // are passed over.
      for_each_element_below(root, [&](kx_node *el) {
        const char *name = kx_element_get_attr(el, "name");
        if (name && strcmp(name, list->key.c_str()) == 0) list->nodes.push_back(el);
        return 1;
      });
      return;
  }
}

// The current members of `list`.
static const std::vector<kx_node *> &live_nodes(JSContext *ctx, live_list *list) {
  // Every read of a live list comes through here, which keeps the borrowed node pointers from
  // being used after the tree moved on. The returned reference is to the list's own vector, and a
  // later read may clear and refill it, so it must not be held across anything that can run script
  // or change the tree.
  kx_js *js = kx_js_from_context(ctx);
  kx_node *root = live_root(js, list);
  // Any one reason is enough to rebuild: no context record, never built, a name collection, a
  // moved generation, or another root. For example, a list built at generation 7 is reused while
  // the counter reads 7 and rebuilt on the first read at 8.
  if (!js || !list->valid || list->kind == KX_LIVE_NAME || list->generation != js->dom_generation ||
      list->built_root != root) {
    live_build(list, root);
    list->built_root = root;
    list->generation = js ? js->dom_generation : 0;
    list->valid = js != NULL;
  }
  return list->nodes;
}

// Runs without a context, hence the runtime form of the free call. The pointer is NULL when
// kx_live_list_new gave up before attaching the record, and then there is nothing to release.
static void live_finalizer(JSRuntime *rt, JSValueConst value) {
  live_list *list = live_of(value);
  if (!list) return;
  JS_FreeValueRT(rt, list->owner);
  delete list;
}

// Reports the held owner to the cycle collector. Without it, a cycle running from the list to its
// root's script object and back could not be recognised and would never be collected.
static void live_mark(JSRuntime *rt, JSValueConst value, JS_MarkFunc *mark) {
  live_list *list = live_of(value);
  if (list) JS_MarkValue(rt, list->owner, mark);
}

// Makes list[i] work without storing any property: the index is looked up in the current members
// at each access. Answering 0 for names, symbols and indexes past the end lets the engine go on to
// the prototype, where length and item live.
static int live_get_own_property(JSContext *ctx, JSPropertyDescriptor *desc, JSValueConst obj,
                                 JSAtom prop) {
  uint32_t index;
  live_list *list = live_of(obj);
  if (!list || !kx_atom_index(prop, &index)) return 0;
  const std::vector<kx_node *> &nodes = live_nodes(ctx, list);
  if (index >= nodes.size()) return 0;
  // The engine passes no descriptor when it only asks whether the property exists; no wrapper is
  // made then.
  if (desc) {
    // JS_PROP_WRITABLE is left out, so the indexes present themselves as read-only. The value set
    // below is a new reference that passes to the caller.
    desc->flags = JS_PROP_ENUMERABLE | JS_PROP_CONFIGURABLE;
    desc->value = kx_make_element(ctx, nodes[index]);
    desc->getter = JS_UNDEFINED;
    desc->setter = JS_UNDEFINED;
  }
  return 1;
}

// Lists the own keys for Object.keys and similar calls: exactly the indexes 0 to count - 1. The
// result is cleared first, so the early returns leave a valid empty answer.
static int live_get_own_property_names(JSContext *ctx, JSPropertyEnum **ptab, uint32_t *plen,
                                       JSValueConst obj) {
  *ptab = NULL;
  *plen = 0;
  live_list *list = live_of(obj);
  if (!list) return 0;
  size_t count = live_nodes(ctx, list).size();
  if (count == 0) return 0;
  // The table and the atoms in it pass to the engine, which releases them, so it has to come from
  // js_malloc. When that fails the out-of-memory exception is already pending and -1 reports it.
  JSPropertyEnum *tab = (JSPropertyEnum *)js_malloc(ctx, sizeof(JSPropertyEnum) * count);
  if (!tab) return -1;
  for (size_t i = 0; i < count; i++) {
    tab[i].is_enumerable = true;
    tab[i].atom = JS_NewAtomUInt32(ctx, (uint32_t)i);
  }
  *ptab = tab;
  *plen = (uint32_t)count;
  return 0;
}

// Index writes and deletions are refused: the members follow the tree.
static int live_delete_property(JSContext *ctx, JSValueConst obj, JSAtom prop) {
  uint32_t index;
  live_list *list = live_of(obj);
  if (!list || !kx_atom_index(prop, &index)) return 1;
  // 1 means the deletion counts as done, 0 that it is refused. With three members, deleting index
  // 1 answers 0, while index 3 answers 1 because nothing is there.
  return index >= live_nodes(ctx, list).size();
}

// The entries are positional, in the order of JSClassExoticMethods. The hooks left NULL keep the
// engine's default handling, which reaches the indexes through the first one.
static const JSClassExoticMethods k_live_exotic = {
    live_get_own_property, live_get_own_property_names, live_delete_property, NULL, NULL, NULL,
    NULL,
};

void kx_collections_define(void) {
  JSClassDef def = {};
  def.finalizer = live_finalizer;
  def.gc_mark = live_mark;
  // The class keeps this pointer, so the table must have static storage; the cast only satisfies
  // the engine's non-const field.
  def.exotic = const_cast<JSClassExoticMethods *>(&k_live_exotic);
  kx_js_class_define(KX_JS_CLASS_NODE_LIST, &def);
}

// ---------------------------------------------------------------------------
// Members shared by live and static lists
// ---------------------------------------------------------------------------

static JSValue list_item(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  // A missing argument means index 0, and so does text that is no number: item("abc") answers the
  // first member. The conversion can run script, such as a valueOf that edits the tree, so it
  // comes before the members are read.
  int32_t index = 0;
  if (argc > 0 && JS_ToInt32(ctx, &index, argv[0]) < 0) return JS_EXCEPTION;
  if (index < 0) return JS_NULL;
  live_list *list = live_of(this_val);
  if (list) {
    const std::vector<kx_node *> &nodes = live_nodes(ctx, list);
    return (size_t)index < nodes.size() ? kx_make_element(ctx, nodes[index]) : JS_NULL;
  }
  // Reached for static lists, which are arrays. The bound is checked first so that an index past
  // the end gives null, where a plain array read would give undefined.
  if (index >= kx_js_array_length(ctx, this_val)) return JS_NULL;
  return JS_GetPropertyUint32(ctx, this_val, (uint32_t)index);
}

// Accepts an id or a name attribute, compared with case. An empty name matches nothing, even an
// element with an empty id, and a NULL node is allowed because an array entry need not wrap a
// node.
static int node_is_named(const kx_node *node, const char *name) {
  if (!node || node->kind != KX_NODE_ELEMENT || !*name) return 0;
  const char *id = kx_element_get_attr(node, "id");
  if (id && strcmp(id, name) == 0) return 1;
  const char *attr = kx_element_get_attr(node, "name");
  return attr && strcmp(attr, name) == 0;
}

static JSValue list_named_item(JSContext *ctx, JSValueConst this_val, int argc,
                               JSValueConst *argv) {
  if (argc < 1) return JS_NULL;
  const char *name = JS_ToCString(ctx, argv[0]);
  if (!name) return JS_EXCEPTION;
  // Stays null when no member matches. The first match in list order wins, whether it matched by
  // id or by name.
  JSValue found = JS_NULL;
  live_list *list = live_of(this_val);
  if (list) {
    for (kx_node *n : live_nodes(ctx, list))
      if (node_is_named(n, name)) {
        found = kx_make_element(ctx, n);
        break;
      }
  } else {
    int length = kx_js_array_length(ctx, this_val);
    for (int i = 0; i < length; i++) {
      JSValue el = JS_GetPropertyUint32(ctx, this_val, (uint32_t)i);
      if (node_is_named(kx_element_node(el), name)) {
        // The reference just read becomes the result, so the loop leaves before the free below;
        // every entry that does not match is released there.
        found = el;
        break;
      }
      JS_FreeValue(ctx, el);
    }
  }
  JS_FreeCString(ctx, name);
  return found;
}

// Without a callable first argument this quietly answers undefined instead of throwing.
static JSValue list_for_each(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  if (argc < 1 || !JS_IsFunction(ctx, argv[0])) return JS_UNDEFINED;
  JSValueConst this_arg = argc > 1 ? argv[1] : JS_UNDEFINED;
  // The length is taken once. If a callback removes its own node from a live list of a, b, c and
  // d, the first two calls get a and c, and the last two get undefined since only b and d remain;
  // nodes added meanwhile past the old end are not visited.
  int length = kx_js_array_length(ctx, this_val);
  for (int i = 0; i < length; i++) {
    // The callback gets the member, its index and the list. JS_Call only borrows them, so all
    // three are released after each call, before the result is examined.
    JSValue args[3] = {JS_GetPropertyUint32(ctx, this_val, (uint32_t)i), JS_NewInt32(ctx, i),
                       JS_DupValue(ctx, this_val)};
    JSValue result = JS_Call(ctx, argv[0], this_arg, 3, args);
    for (JSValue &a : args) JS_FreeValue(ctx, a);
    // An exception from the callback ends the loop and is passed on to the caller.
    if (JS_IsException(result)) return result;
    JS_FreeValue(ctx, result);
  }
  return JS_UNDEFINED;
}

// Counts the current members, so it may trigger a rebuild. Objects that are not live lists read as
// 0; static lists never need this getter because arrays have their own length.
static JSValue list_length(JSContext *ctx, JSValueConst this_val) {
  live_list *list = live_of(this_val);
  return JS_NewInt32(ctx, list ? (int32_t)live_nodes(ctx, list).size() : 0);
}

static const kx_member k_live_node_list_members[] = {
    KX_DEF_GETTER("length", list_length),
    KX_DEF_METHOD("item", 1, list_item),
    KX_DEF_METHOD("forEach", 1, list_for_each),
    KX_DEF_STRING("[Symbol.toStringTag]", "NodeList"),
};

const kx_interface kx_node_list_interface =
    KX_INTERFACE("NodeList", KX_ON_OBJECT, k_live_node_list_members);

// Differs from the node list table in having namedItem and no forEach. The iteration members are
// not listed in either table; make_proto adds them to both prototypes.
static const kx_member k_collection_members[] = {
    KX_DEF_GETTER("length", list_length),
    KX_DEF_METHOD("item", 1, list_item),
    KX_DEF_METHOD("namedItem", 1, list_named_item),
    KX_DEF_STRING("[Symbol.toStringTag]", "HTMLCollection"),
};

const kx_interface kx_collection_interface =
    KX_INTERFACE("HTMLCollection", KX_ON_OBJECT, k_collection_members);

// Static node lists are arrays; these join the array members.
static const kx_member k_static_list_members[] = {
    KX_DEF_METHOD("item", 1, list_item),
    KX_DEF_METHOD("namedItem", 1, list_named_item),
    KX_DEF_METHOD("forEach", 1, list_for_each),
};

const kx_interface kx_static_list_interface =
    KX_INTERFACE("Static node list", KX_ON_OBJECT, k_static_list_members);

// These values index the context record's list_protos, so that array needs a slot for each of
// them.
enum { PROTO_LIVE_NODE_LIST = 0, PROTO_COLLECTION = 1, PROTO_STATIC = 2 };

void kx_add_array_iteration(JSContext *ctx, JSValueConst proto) {
  JSValue global = JS_GetGlobalObject(ctx);
  JSValue array = JS_GetPropertyStr(ctx, global, "Array");
  JSValue array_proto = JS_GetPropertyStr(ctx, array, "prototype");
  static const char *const names[] = {"values", "keys", "entries"};
  // Defined without the enumerable flag, so a for-in loop over a list does not meet them. Each
  // call takes over the function reference it is given, which is why none is freed here.
  for (const char *name : names)
    JS_DefinePropertyValueStr(ctx, proto, name, JS_GetPropertyStr(ctx, array_proto, name),
                              JS_PROP_WRITABLE | JS_PROP_CONFIGURABLE);
  JSValue symbol = JS_GetPropertyStr(ctx, global, "Symbol");
  JSValue iterator = JS_GetPropertyStr(ctx, symbol, "iterator");
  // A property keyed by a symbol cannot be named by a C string, so the symbol is turned into an
  // atom first. It gets the same function as `values`, which makes for-of walk the members.
  JSAtom atom = JS_ValueToAtom(ctx, iterator);
  JS_DefinePropertyValue(ctx, proto, atom, JS_GetPropertyStr(ctx, array_proto, "values"),
                         JS_PROP_WRITABLE | JS_PROP_CONFIGURABLE);
  JS_FreeAtom(ctx, atom);
  JS_FreeValue(ctx, iterator);
  JS_FreeValue(ctx, symbol);
  JS_FreeValue(ctx, array_proto);
  JS_FreeValue(ctx, array);
  JS_FreeValue(ctx, global);
}

static JSValue make_proto(JSContext *ctx, int which) {
  JSValue proto;
  if (which == PROTO_STATIC) {
    // A throwaway array is the way to the array prototype. Deriving from it keeps map, filter and
    // the iteration members available on static lists, while the members installed below stay off
    // ordinary arrays.
    JSValue array = JS_NewArray(ctx);
    JSValue array_proto = JS_GetPrototype(ctx, array);
    proto = JS_NewObjectProto(ctx, array_proto);
    JS_FreeValue(ctx, array_proto);
    JS_FreeValue(ctx, array);
    kx_interface_install(ctx, proto, &kx_static_list_interface);
  } else {
    // Live lists are not arrays, so their prototype starts from a plain object and receives the
    // iteration members explicitly.
    proto = JS_NewObject(ctx);
    kx_interface_install(
        ctx, proto,
        which == PROTO_LIVE_NODE_LIST ? &kx_node_list_interface : &kx_collection_interface);
    kx_add_array_iteration(ctx, proto);
  }
  return proto;
}

// The prototype of a kind of list (a new reference), made once per context.
static JSValue list_proto(JSContext *ctx, int which) {
  kx_js *js = kx_js_from_context(ctx);
  // With no context record there is nowhere to keep the prototype, so each call builds its own.
  if (!js) return make_proto(ctx, which);
  if (!JS_IsObject(js->list_protos[which])) {
    JSValue proto = make_proto(ctx, which);
    // A failure is returned but not stored, so the next request tries again.
    if (JS_IsException(proto)) return proto;
    // The slot takes over this reference; callers receive a duplicate and free it themselves.
    js->list_protos[which] = proto;
  }
  return JS_DupValue(ctx, js->list_protos[which]);
}

JSValue kx_live_list_new(JSContext *ctx, kx_node *root, kx_live_kind kind, const char *key) {
  // childNodes and lookups by name present themselves as NodeList, the remaining kinds as
  // HTMLCollection.
  JSValue proto = list_proto(ctx, kind == KX_LIVE_CHILD_NODES || kind == KX_LIVE_NAME
                                      ? PROTO_LIVE_NODE_LIST
                                      : PROTO_COLLECTION);
  if (JS_IsException(proto)) return proto;
  JSValue obj = JS_NewObjectProtoClass(ctx, proto, live_class_id());
  JS_FreeValue(ctx, proto);
  if (JS_IsException(obj)) return obj;
  // The parentheses zero the plain fields: `valid` starts at 0, so nothing is collected until the
  // first read, and `root_is_document` is 0 when no root is given.
  live_list *list = new live_list();
  list->kind = kind;
  list->owner = JS_NULL;
  if (root) {
    kx_js *js = kx_js_from_context(ctx);
    list->root_is_document = js && root == js->document_root;
    list->owner = kx_make_element(ctx, root);
    if (JS_IsException(list->owner)) {
      // The record is not attached to the object yet, so the finalizer will not find it and it has
      // to be deleted by hand.
      delete list;
      JS_FreeValue(ctx, obj);
      return JS_EXCEPTION;
    }
  }
  if (key) list->key = key;
  if (kind == KX_LIVE_CLASS) list->tokens = split_tokens(key);
  // From here on the object owns the record, and live_finalizer deletes it. Nothing after this
  // point can fail.
  JS_SetOpaque(obj, list);
  return obj;
}

// Wraps every node before the array exists, so a failure halfway has only the collected references
// to give back. The wrappers fix the membership: later tree changes do not alter the list.
JSValue kx_static_node_list(JSContext *ctx, kx_node *const *nodes, size_t count) {
  std::vector<JSValue> values;
  values.reserve(count);
  for (size_t i = 0; i < count; i++) {
    JSValue v = kx_make_element(ctx, nodes[i]);
    if (JS_IsException(v)) {
      for (JSValue &held : values) JS_FreeValue(ctx, held);
      return v;
    }
    values.push_back(v);
  }
  // The array takes over the wrappers' references, so they are not released here.
  JSValue array = JS_NewArrayFrom(ctx, (int)values.size(), values.data());
  if (JS_IsException(array)) return array;
  JSValue proto = list_proto(ctx, PROTO_STATIC);
  // If no prototype could be had, the result is still a usable array, only without item, namedItem
  // and its own forEach.
  if (JS_IsObject(proto)) JS_SetPrototype(ctx, array, proto);
  JS_FreeValue(ctx, proto);
  return array;
}

static JSValue static_list_of(JSContext *ctx, const std::vector<kx_node *> &nodes) {
  return kx_static_node_list(ctx, nodes.data(), nodes.size());
}

// ---------------------------------------------------------------------------
// Query cache
// ---------------------------------------------------------------------------
// Kinds: 'T' tag collections, 'C' class collections, 'q' and 'c' the tag
// and class forms of querySelectorAll.

static JSValue qcache_get(JSContext *ctx, kx_js *js, kx_node *root, int kind, const char *key) {
  // JS_UNDEFINED stands for a miss. It cannot be confused with an answer, because qcache_put
  // stores objects only.
  if (!js) return JS_UNDEFINED;
  for (kx_qcache_slot &slot : js->query_cache) {
    // `in_use` is tested first, as only a used slot has a key to compare. An entry from an older
    // generation is a miss but keeps its value until it is refreshed or replaced.
    if (slot.in_use && slot.generation == js->dom_generation && slot.root == root &&
        slot.kind == kind && strcmp(slot.key, key) == 0)
      return JS_DupValue(ctx, slot.value);
  }
  return JS_UNDEFINED;
}

static void qcache_put(JSContext *ctx, kx_js *js, kx_node *root, int kind, const char *key,
                       JSValueConst value) {
  // The object test keeps a failed query's exception value out of the cache.
  if (!js || !js->context || !JS_IsObject(value)) return;
  for (kx_qcache_slot &slot : js->query_cache) {
    // The generation is left out of this comparison on purpose: an outdated answer to the same
    // question is refreshed in place, so one question does not spread over several slots.
    if (slot.in_use && slot.root == root && slot.kind == kind && strcmp(slot.key, key) == 0) {
      JS_FreeValue(ctx, slot.value);
      slot.value = JS_DupValue(ctx, value);
      slot.generation = js->dom_generation;
      return;
    }
  }
  // Slots are replaced in turn, regardless of how recently they were used; after the last one the
  // position wraps to 0.
  kx_qcache_slot &slot = js->query_cache[js->query_cache_next];
  js->query_cache_next = (js->query_cache_next + 1) % (int32_t)G_N_ELEMENTS(js->query_cache);
  if (slot.in_use) {
    JS_FreeValue(ctx, slot.value);
    g_free(slot.key);
  }
  slot.in_use = 1;
  slot.root = root;
  slot.kind = kind;
  // The cache needs its own copy, since callers free the engine's string right after the query.
  slot.key = g_strdup(key);
  slot.generation = js->dom_generation;
  slot.value = JS_DupValue(ctx, value);
}

// A live collection through the cache.
static JSValue cached_live(JSContext *ctx, kx_node *root, kx_live_kind kind, int cache_kind,
                           const char *key) {
  // While the generation stands and the slot is not reused, the same call returns the same object,
  // so scripts can compare two results with ===. After a change a new list is made; the older one
  // stays live and follows the tree by itself.
  kx_js *js = kx_js_from_context(ctx);
  JSValue hit = qcache_get(ctx, js, root, cache_kind, key);
  if (!JS_IsUndefined(hit)) return hit;
  JSValue list = kx_live_list_new(ctx, root, kind, key);
  qcache_put(ctx, js, root, cache_kind, key, list);
  return list;
}

JSValue kx_get_elements_by_tag_name(JSContext *ctx, kx_node *root, const char *name) {
  // A missing root or name gives a live list that is always empty, not null, so scripts can read
  // its length.
  if (!root || !name) return kx_live_list_new(ctx, NULL, KX_LIVE_TAG, NULL);
  return cached_live(ctx, root, KX_LIVE_TAG, 'T', name);
}

JSValue kx_get_elements_by_class_name(JSContext *ctx, kx_node *root, const char *names) {
  if (!root || !names) return kx_live_list_new(ctx, NULL, KX_LIVE_CLASS, NULL);
  return cached_live(ctx, root, KX_LIVE_CLASS, 'C', names);
}

// Goes around the cache, so every call returns a new object.
JSValue kx_get_elements_by_name(JSContext *ctx, kx_node *root, const char *name) {
  return kx_live_list_new(ctx, root, KX_LIVE_NAME, name);
}

// ---------------------------------------------------------------------------
// Selector queries
// ---------------------------------------------------------------------------

static int is_ident_start(char c) {
  return g_ascii_isalpha(c) || c == '_' || c == '-';
}

// 1 when `text` is one identifier (a letter, "_" or "-", then letters,
// digits, "_" or "-").
static int is_identifier(const char *text) {
  // Empty text fails here, since its terminator is no start character. That also sends a lone "#"
  // or "." to the general form.
  if (!is_ident_start(*text)) return 0;
  for (const char *p = text + 1; *p; p++)
    if (!is_ident_start(*p) && !g_ascii_isdigit(*p)) return 0;
  return 1;
}

// Strictly below: a node is not inside itself, which matches queries never returning their own
// root.
static int inside(const kx_node *node, const kx_node *root) {
  for (const kx_node *p = node ? node->parent : NULL; p; p = p->parent)
    if (p == root) return 1;
  return 0;
}

// The first element below `root` whose id is `id`: the document's id index
// when it answers for this root, else a walk.
static kx_node *find_id_below(kx_js *js, kx_node *root, const char *id) {
  if (js && js->document_root && js->document_root->index && js->document_root->index->id_index) {
    kx_node *hit = kx_node_find_by_id(js->document_root, id);
    // The index knows the document, not the subtree, so its answer counts only when it lies below
    // `root`. If two elements share an id and the indexed one is elsewhere, the walk below still
    // finds the one under `root`; it also serves detached trees.
    if (hit && inside(hit, root) && inside(hit, js->document_root)) return hit;
  }
  kx_node *found = NULL;
  for_each_element_below(root, [&](kx_node *el) {
    const char *v = kx_element_get_attr(el, "id");
    if (v && strcmp(v, id) == 0) found = el;
    // Returns 0 once something is found, which ends the walk at the first match in tree order.
    return found == NULL;
  });
  return found;
}

enum query_form { QUERY_ID, QUERY_CLASS, QUERY_TAG, QUERY_GENERAL };

// Picks the shortcut for plain selectors: "#main" is an id, ".item" a class and "li" a tag.
// Everything else, such as "*", "li.item", "a, b" or text with a leading blank, goes to the
// selector parser.
static query_form query_form_of(const char *text) {
  if (text[0] == '#' && is_identifier(text + 1)) return QUERY_ID;
  if (text[0] == '.' && is_identifier(text + 1)) return QUERY_CLASS;
  if (is_identifier(text)) return QUERY_TAG;
  return QUERY_GENERAL;
}

// Collects the matches of `text` below `root` into `out` (at most one when
// `first_only`).
// Selector matching for a query: a shallow copy of the page's style record
// (which :target and :defined read), or of the defaults when the context
// has none, with :scope set to the query's element and the focus
// pseudo-classes referring to the context's focused element. The copy is
// handed to the matcher and never cleared; the page's record is not
// changed.
struct match_env {
  kx_style_env env;
};

static void match_env_begin(match_env *m, kx_js *js, kx_node *scope) {
  const kx_style_env *page = kx_js_style_env(js);
  if (page)
    m->env = *page;
  else
    kx_style_env_init(&m->env);
  // Set after the record is copied, as the copy would overwrite both fields.
  m->env.focus = kx_js_focused_node(js);
  m->env.match_scope = scope;
}

// `out` must be empty on entry: the visitors decide whether to stop for `first_only` by looking
// for any entry in it.
static void query_collect(kx_js *js, kx_node *root, const char *text, int first_only,
                          std::vector<kx_node *> *out) {
  switch (query_form_of(text)) {
    case QUERY_ID: {
      kx_node *hit = find_id_below(js, root, text + 1);
      if (hit) out->push_back(hit);
      return;
    }
    case QUERY_CLASS: {
      size_t len = strlen(text + 1);
      for_each_element_below(root, [&](kx_node *el) {
        if (kx_node_has_class(el, text + 1, len)) out->push_back(el);
        // Answers 0, which stops the walk, only when one match is wanted and has been found.
        return !(first_only && !out->empty());
      });
      return;
    }
    case QUERY_TAG: {
      // A name the parser knows is matched by its id, which parsed and
      // created elements carry; other names are compared as text.
      char *lower = g_ascii_strdown(text, -1);
      // The name is lowered first so that "LI" and "li" find the same id.
      uint32_t id = kx_tag_lookup(lower);
      g_free(lower);
      if (id != KX_TAG_UNKNOWN) {
        for_each_element_below(root, [&](kx_node *el) {
          int hit = el->tag_id == id;
          // Elements with the foreign or unknown id carry no usable number for this name, so their
          // names are compared as text. Without this step an element that shares its name with a
          // known tag but has such an id would be missed.
          if (!hit && (el->tag_id == KX_TAG_FOREIGN || el->tag_id == KX_TAG_UNKNOWN))
            hit = tag_matches(el, text);
          if (hit) out->push_back(el);
          return !(first_only && !out->empty());
        });
        return;
      }
      for_each_element_below(root, [&](kx_node *el) {
        if (tag_matches(el, text)) out->push_back(el);
        return !(first_only && !out->empty());
      });
      return;
    }
    case QUERY_GENERAL:
      break;
  }
  kx_css_selector_list *selectors = kx_css_parse_selector_list(text);
  // Text that yields no selectors skips the walk, so the query finds nothing and raises no
  // exception.
  uint32_t count = kx_css_selector_list_count(selectors);
  if (count > 0) {
    // Built once for the whole walk; `root` is what :scope matches, though the walk itself never
    // offers the root as a result.
    match_env env;
    match_env_begin(&env, js, root);
    for_each_element_below(root, [&](kx_node *el) {
      for (uint32_t i = 0; i < count; i++) {
        if (kx_css_selector_matches(&env.env, kx_css_selector_list_at(selectors, i), el)) {
          out->push_back(el);
          // One matching alternative is enough. Without the break, "li, .item" would collect an li
          // of class item twice.
          break;
        }
      }
      return !(first_only && !out->empty());
    });
  }
  kx_css_selector_list_free(selectors);
}

JSValue kx_query_selector(JSContext *ctx, kx_node *root, const char *selectors) {
  if (!root || !selectors) return JS_NULL;
  std::vector<kx_node *> found;
  query_collect(kx_js_from_context(ctx), root, selectors, 1, &found);
  return found.empty() ? JS_NULL : kx_make_element(ctx, found[0]);
}

JSValue kx_query_selector_all(JSContext *ctx, kx_node *root, const char *selectors) {
  if (!root || !selectors) return kx_static_node_list(ctx, NULL, 0);
  kx_js *js = kx_js_from_context(ctx);
  query_form form = query_form_of(selectors);
  // Tag and class answers depend only on the tree and class attributes,
  // which move the generation; other selectors may read any attribute or
  // state, so they are never cached.
  int cache_kind = form == QUERY_TAG ? 'q' : form == QUERY_CLASS ? 'c' : 0;
  if (cache_kind) {
    // A hit hands out the very array of the earlier call, with a reference of its own for the
    // caller.
    JSValue hit = qcache_get(ctx, js, root, cache_kind, selectors);
    if (!JS_IsUndefined(hit)) return hit;
  }
  std::vector<kx_node *> found;
  query_collect(js, root, selectors, 0, &found);
  JSValue list = static_list_of(ctx, found);
  if (cache_kind) qcache_put(ctx, js, root, cache_kind, selectors, list);
  return list;
}

// ---------------------------------------------------------------------------
// Members of the shared prototype
// ---------------------------------------------------------------------------

// The first argument as a string (owned by the engine; JS_FreeCString), or
// NULL with no argument or a failed conversion.
static const char *arg_string(JSContext *ctx, int argc, JSValueConst *argv, int index) {
  if (argc <= index) return NULL;
  const char *text = JS_ToCString(ctx, argv[index]);
  // The pending exception is dropped, so a value that cannot become a string, such as a symbol,
  // leads to the member's empty answer instead of a throw.
  if (!text) JS_FreeValue(ctx, JS_GetException(ctx));
  return text;
}

JSValue kx_coll_get_elements_by_tag_name(JSContext *ctx, JSValueConst this_val, int argc,
                                         JSValueConst *argv) {
  const char *name = arg_string(ctx, argc, argv, 0);
  // Without a name the root is passed as NULL too, which selects the empty collection. The name
  // can be freed afterwards because both the list and the cache keep copies.
  JSValue out = kx_get_elements_by_tag_name(ctx, name ? kx_this_node(ctx, this_val) : NULL, name);
  if (name) JS_FreeCString(ctx, name);
  return out;
}

JSValue kx_coll_get_elements_by_tag_name_ns(JSContext *ctx, JSValueConst this_val, int argc,
                                            JSValueConst *argv) {
  // A null or undefined namespace finds nothing, as does any namespace other than "*" and the
  // XHTML one tested below.
  if (argc < 2 || JS_IsNull(argv[0]) || JS_IsUndefined(argv[0]))
    return kx_live_list_new(ctx, NULL, KX_LIVE_TAG, NULL);
  const char *ns = arg_string(ctx, argc, argv, 0);
  int html = ns && (strcmp(ns, "*") == 0 || strcmp(ns, "http://www.w3.org/1999/xhtml") == 0);
  if (ns) JS_FreeCString(ctx, ns);
  if (!html) return kx_live_list_new(ctx, NULL, KX_LIVE_TAG, NULL);
  const char *name = arg_string(ctx, argc, argv, 1);
  // The namespace only decides whether to search; the list then matches by tag name alone. It
  // bypasses the cache, so each call makes a new list.
  JSValue out = kx_live_list_new(ctx, name ? kx_this_node(ctx, this_val) : NULL, KX_LIVE_TAG, name);
  if (name) JS_FreeCString(ctx, name);
  return out;
}

JSValue kx_coll_get_elements_by_class_name(JSContext *ctx, JSValueConst this_val, int argc,
                                           JSValueConst *argv) {
  const char *names = arg_string(ctx, argc, argv, 0);
  JSValue out =
      kx_get_elements_by_class_name(ctx, names ? kx_this_node(ctx, this_val) : NULL, names);
  if (names) JS_FreeCString(ctx, names);
  return out;
}

JSValue kx_coll_query_selector(JSContext *ctx, JSValueConst this_val, int argc,
                               JSValueConst *argv) {
  const char *text = arg_string(ctx, argc, argv, 0);
  JSValue out = kx_query_selector(ctx, text ? kx_this_node(ctx, this_val) : NULL, text);
  if (text) JS_FreeCString(ctx, text);
  return out;
}

JSValue kx_coll_query_selector_all(JSContext *ctx, JSValueConst this_val, int argc,
                                   JSValueConst *argv) {
  const char *text = arg_string(ctx, argc, argv, 0);
  JSValue out = kx_query_selector_all(ctx, text ? kx_this_node(ctx, this_val) : NULL, text);
  if (text) JS_FreeCString(ctx, text);
  return out;
}

// 1 when `el` matches a selector of `selectors`, with the record `env`
// (whose match_scope is what :scope matches).
static int matches_any(const kx_style_env *env, const kx_css_selector_list *selectors,
                       kx_node *el) {
  for (uint32_t i = 0; i < kx_css_selector_list_count(selectors); i++)
    if (kx_css_selector_matches(env, kx_css_selector_list_at(selectors, i), el))
      return 1;
  return 0;
}

// matches(selectors) and closest(selectors): the element itself, or the
// nearest inclusive ancestor element, against the selector list; an
// invalid list matches nothing.
static kx_node *closest_match(JSContext *ctx, JSValueConst this_val, int argc,
                              JSValueConst *argv, int ancestors) {
  kx_node *node = kx_this_node(ctx, this_val);
  // A document or text node has nothing to match, so matches gives false for it.
  if (!node || node->kind != KX_NODE_ELEMENT) return NULL;
  const char *text = arg_string(ctx, argc, argv, 0);
  if (!text) return NULL;
  kx_css_selector_list *selectors = kx_css_parse_selector_list(text);
  JS_FreeCString(ctx, text);
  match_env env;
  // :scope stays the element the method was called on, also while closest tests its ancestors.
  match_env_begin(&env, kx_js_from_context(ctx), node);
  kx_node *found = NULL;
  // Without `ancestors` the loop ends after the element itself. Otherwise it climbs until a match,
  // the top of the tree, or the first parent that is not an element.
  for (kx_node *n = node; n && n->kind == KX_NODE_ELEMENT && !found; n = ancestors ? n->parent : NULL)
    if (matches_any(&env.env, selectors, n)) found = n;
  kx_css_selector_list_free(selectors);
  return found;
}

JSValue kx_coll_matches(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  return JS_NewBool(ctx, closest_match(ctx, this_val, argc, argv, 0) != NULL);
}

JSValue kx_coll_closest(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  return kx_make_element(ctx, closest_match(ctx, this_val, argc, argv, 1));
}

// ---------------------------------------------------------------------------
// Interface table
// ---------------------------------------------------------------------------

static const kx_member k_collections_members[] = {
    KX_DEF_METHOD("getElementsByTagName", 1, kx_coll_get_elements_by_tag_name, KX_ON_PARENT),
    KX_DEF_METHOD("getElementsByTagNameNS", 2, kx_coll_get_elements_by_tag_name_ns, KX_ON_PARENT),
    KX_DEF_METHOD("getElementsByClassName", 1, kx_coll_get_elements_by_class_name, KX_ON_PARENT),
    KX_DEF_METHOD("querySelector", 1, kx_coll_query_selector, KX_ON_PARENT),
    KX_DEF_METHOD("querySelectorAll", 1, kx_coll_query_selector_all, KX_ON_PARENT),
    KX_DEF_METHOD("matches", 1, kx_coll_matches),
    KX_DEF_METHOD("closest", 1, kx_coll_closest),
};

const kx_interface kx_parent_queries_interface =
    KX_INTERFACE("ParentNode (queries)", KX_ON_ELEMENT, k_collections_members);
