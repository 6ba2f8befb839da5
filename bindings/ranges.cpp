// Range objects (document.createRange) and tree walkers
// (document.createTreeWalker, createNodeIterator). Both are plain script
// objects whose state lives in ordinary properties: boundary containers and
// the walker's root and current node are node wrappers (or whatever a
// script stored), read again at every call. Nothing here keeps a node
// pointer across a call into page code, so a node freed meanwhile only
// leaves a dead wrapper, which answers as a value that is not a node.
#include <string>

#include "bindings/bindings_internal.h"

namespace {

// ---------------------------------------------------------------------------
// Shared helpers
// ---------------------------------------------------------------------------

// Property `name` of `obj` (a new reference); undefined when `obj` is not
// an object or the read throws (the exception is dropped).
JSValue get_prop(JSContext *ctx, JSValueConst obj, const char *name) {
  if (!JS_IsObject(obj)) return JS_UNDEFINED;
  JSValue v = JS_GetPropertyStr(ctx, obj, name);
  if (JS_IsException(v)) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    return JS_UNDEFINED;
  }
  return v;
}

// Sets property `name` of `obj` to `value` (taken); failures are dropped.
void set_prop(JSContext *ctx, JSValueConst obj, const char *name, JSValue value) {
  if (!JS_IsObject(obj)) {
    JS_FreeValue(ctx, value);
    return;
  }
  if (JS_SetPropertyStr(ctx, obj, name, value) < 0) JS_FreeValue(ctx, JS_GetException(ctx));
}

// ToInt32 of `v`; 0 when it does not convert (the exception is dropped).
int32_t to_int32(JSContext *ctx, JSValueConst v) {
  int32_t out = 0;
  if (JS_ToInt32(ctx, &out, v) < 0) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    return 0;
  }
  return out;
}

int32_t prop_int32(JSContext *ctx, JSValueConst obj, const char *name) {
  JSValue v = get_prop(ctx, obj, name);
  int32_t out = to_int32(ctx, v);
  JS_FreeValue(ctx, v);
  return out;
}

// The node behind a script value (a wrapper or the `document` object), or
// NULL; borrowed, valid until page code runs again.
kx_node *node_of(JSContext *ctx, JSValueConst v) {
  return JS_IsObject(v) ? kx_this_node(ctx, v) : NULL;
}

kx_node *prop_node(JSContext *ctx, JSValueConst obj, const char *name) {
  JSValue v = get_prop(ctx, obj, name);
  kx_node *node = node_of(ctx, v);
  JS_FreeValue(ctx, v);
  return node;
}

int child_count(const kx_node *node) {
  int n = 0;
  if (kx_node_hides_children_from_scripts(node)) return 0;
  for (const kx_node *c = node->first_child; c; c = c->next_sibling) n++;
  return n;
}

// A node's length as boundary offsets count it: code points for a text
// node, children for the others.
int node_length(const kx_node *node) {
  if (node->kind == KX_NODE_TEXT)
    return node->text ? (int)g_utf8_strlen(node->text, -1) : 0;
  return child_count(node);
}

kx_node *child_at(kx_node *node, int index) {
  kx_node *c = node->first_child;
  for (; c && index > 0; index--) c = c->next_sibling;
  return c;
}

// The next node after `node`'s subtree in tree order, or NULL.
kx_node *next_after_subtree(kx_node *node) {
  for (kx_node *t = node; t; t = t->parent)
    if (t->next_sibling) return t->next_sibling;
  return NULL;
}

kx_node *next_in_order(kx_node *node) {
  return node->first_child && !kx_node_hides_children_from_scripts(node) ? node->first_child : next_after_subtree(node);
}

// ---------------------------------------------------------------------------
// Range text
// ---------------------------------------------------------------------------

// Appends code points [from, to) of `text` to `out`.
void append_slice(std::string *out, const char *text, int from, int to) {
  if (!text || to <= from) return;
  const char *a = g_utf8_offset_to_pointer(text, from);
  const char *b = g_utf8_offset_to_pointer(text, to);
  out->append(a, (size_t)(b - a));
}

// The text of the text nodes between the boundary points (sc, so) and
// (ec, eo), both in one tree; offsets are clamped to the containers'
// lengths. Returns 0 when the end lies before the start.
int text_between(kx_node *sc, int so, kx_node *ec, int eo, std::string *out) {
  so = CLAMP(so, 0, node_length(sc));
  eo = CLAMP(eo, 0, node_length(ec));
  if (sc == ec && sc->kind == KX_NODE_TEXT) {
    if (eo < so) return 0;
    append_slice(out, sc->text, so, eo);
    return 1;
  }
  kx_node *first = sc->kind == KX_NODE_TEXT ? sc : child_at(sc, so);
  if (!first && sc->kind != KX_NODE_TEXT) first = next_after_subtree(sc);
  kx_node *stop = ec->kind == KX_NODE_TEXT ? NULL : child_at(ec, eo);
  if (!stop && ec->kind != KX_NODE_TEXT) stop = next_after_subtree(ec);
  for (kx_node *n = first; n; n = next_in_order(n)) {
    if (n == stop) return 1;
    if (n->kind != KX_NODE_TEXT) continue;
    int len = node_length(n);
    int from = n == sc ? so : 0;
    int to = n == ec ? eo : len;
    append_slice(out, n->text, from, to);
    if (n == ec) return 1;
  }
  // Ran off the end of the tree: fine when the end point is the tree's own
  // end, otherwise the end came before the start.
  return stop == NULL && ec->kind != KX_NODE_TEXT;
}

// ---------------------------------------------------------------------------
// Range methods
// ---------------------------------------------------------------------------

JSValue range_set_start(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  if (argc >= 1) set_prop(ctx, this_val, "startContainer", JS_DupValue(ctx, argv[0]));
  if (argc >= 2) set_prop(ctx, this_val, "startOffset", JS_DupValue(ctx, argv[1]));
  return JS_UNDEFINED;
}

JSValue range_set_end(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  if (!JS_IsObject(this_val)) return JS_UNDEFINED;
  if (argc >= 1) set_prop(ctx, this_val, "endContainer", JS_DupValue(ctx, argv[0]));
  if (argc >= 2) set_prop(ctx, this_val, "endOffset", JS_DupValue(ctx, argv[1]));
  JSValue sc = get_prop(ctx, this_val, "startContainer");
  JSValue ec = get_prop(ctx, this_val, "endContainer");
  int same = JS_IsStrictEqual(ctx, sc, ec) ? 1 : 0;
  JS_FreeValue(ctx, sc);
  JS_FreeValue(ctx, ec);
  int collapsed = same && prop_int32(ctx, this_val, "startOffset") ==
                              prop_int32(ctx, this_val, "endOffset");
  set_prop(ctx, this_val, "collapsed", JS_NewBool(ctx, collapsed));
  return JS_UNDEFINED;
}

JSValue range_select_node(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  if (!JS_IsObject(this_val)) return JS_UNDEFINED;
  JSValueConst arg = argc >= 1 ? argv[0] : JS_UNDEFINED;
  JSValue parent = JS_IsObject(arg) ? get_prop(ctx, arg, "parentNode") : JS_NULL;
  if (JS_IsUndefined(parent)) parent = JS_NULL;
  // Reading parentNode may have run page code: look the node up only now.
  int index = 0;
  kx_node *node = node_of(ctx, arg);
  if (node && node->parent)
    for (kx_node *c = node->parent->first_child; c && c != node; c = c->next_sibling) index++;
  set_prop(ctx, this_val, "startContainer", JS_DupValue(ctx, parent));
  set_prop(ctx, this_val, "endContainer", parent);
  set_prop(ctx, this_val, "startOffset", JS_NewInt32(ctx, index));
  set_prop(ctx, this_val, "endOffset", JS_NewInt32(ctx, index + 1));
  set_prop(ctx, this_val, "collapsed", JS_FALSE);
  return JS_UNDEFINED;
}

JSValue range_select_node_contents(JSContext *ctx, JSValueConst this_val, int argc,
                                   JSValueConst *argv) {
  if (!JS_IsObject(this_val)) return JS_UNDEFINED;
  JSValueConst arg = argc >= 1 ? argv[0] : JS_UNDEFINED;
  kx_node *node = node_of(ctx, arg);
  int length = node ? node_length(node) : 0;
  set_prop(ctx, this_val, "startContainer", JS_DupValue(ctx, arg));
  set_prop(ctx, this_val, "endContainer", JS_DupValue(ctx, arg));
  set_prop(ctx, this_val, "startOffset", JS_NewInt32(ctx, 0));
  set_prop(ctx, this_val, "endOffset", JS_NewInt32(ctx, length));
  set_prop(ctx, this_val, "collapsed", JS_NewBool(ctx, length == 0));
  return JS_UNDEFINED;
}

JSValue range_collapse(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  if (!JS_IsObject(this_val)) return JS_UNDEFINED;
  int to_start = argc >= 1 && JS_ToBool(ctx, argv[0]) > 0;
  const char *from_c = to_start ? "startContainer" : "endContainer";
  const char *from_o = to_start ? "startOffset" : "endOffset";
  const char *to_c = to_start ? "endContainer" : "startContainer";
  const char *to_o = to_start ? "endOffset" : "startOffset";
  set_prop(ctx, this_val, to_c, get_prop(ctx, this_val, from_c));
  set_prop(ctx, this_val, to_o, get_prop(ctx, this_val, from_o));
  set_prop(ctx, this_val, "collapsed", JS_TRUE);
  return JS_UNDEFINED;
}

JSValue range_clone_range(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)argc, (void)argv;
  static const char *const copied[] = {"startContainer", "endContainer", "startOffset",
                                       "endOffset", "collapsed"};
  JSValue copy = kx_make_range_object(ctx);
  if (JS_IsException(copy)) return copy;
  for (const char *name : copied) set_prop(ctx, copy, name, get_prop(ctx, this_val, name));
  return copy;
}

// The text between the boundaries when both are nodes of one tree;
// otherwise all text inside the start container.
JSValue range_to_string(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)argc, (void)argv;
  int32_t so = prop_int32(ctx, this_val, "startOffset");
  int32_t eo = prop_int32(ctx, this_val, "endOffset");
  JSValue sv = get_prop(ctx, this_val, "startContainer");
  JSValue ev = get_prop(ctx, this_val, "endContainer");
  // Look the nodes up only after every read that may run page code.
  kx_node *sc = node_of(ctx, sv);
  kx_node *ec = node_of(ctx, ev);
  JS_FreeValue(ctx, sv);
  JS_FreeValue(ctx, ev);
  if (!sc) return JS_NewString(ctx, "");
  if (ec && kx_node_root(sc) == kx_node_root(ec)) {
    std::string text;
    if (!text_between(sc, so, ec, eo, &text)) text.clear();
    return JS_NewStringLen(ctx, text.data(), text.size());
  }
  char *all = kx_node_collect_text(sc);
  JSValue out = JS_NewString(ctx, all ? all : "");
  g_free(all);
  return out;
}

// The markup parsed as body content of a whole document, its body's
// children moved into a new fragment. Scripts in it stay unmarked, so they
// run once the fragment is inserted into the document.
JSValue range_create_contextual_fragment(JSContext *ctx, JSValueConst this_val, int argc,
                                         JSValueConst *argv) {
  (void)this_val;
  kx_js *js = kx_js_from_context(ctx);
  if (!js) return JS_NULL;
  const char *html = NULL;
  if (argc >= 1 && !JS_IsUndefined(argv[0])) {
    html = JS_ToCString(ctx, argv[0]);
    if (!html) return JS_EXCEPTION;
  }
  kx_node *frag = kx_node_new_document();
  frag->flags |= KX_NODE_FRAGMENT;
  kx_node *parsed = html && *html ? kx_html_parse(html, -1) : NULL;
  if (html) JS_FreeCString(ctx, html);
  kx_node *body = NULL;
  for (kx_node *h = parsed ? parsed->first_child : NULL; h && !body; h = h->next_sibling) {
    if (h->kind != KX_NODE_ELEMENT || !h->name || g_ascii_strcasecmp(h->name, "html") != 0)
      continue;
    for (kx_node *c = h->first_child; c && !body; c = c->next_sibling)
      if (c->kind == KX_NODE_ELEMENT && c->name && g_ascii_strcasecmp(c->name, "body") == 0)
        body = c;
  }
  while (body && body->first_child) {
    kx_node *child = kx_node_remove(body->first_child);
    kx_node_own_strings_deep(child);
    kx_node_append_child(frag, child);
  }
  kx_node_free(parsed);
  if (!kx_js_detached_add(js, frag)) {
    kx_node_free(frag);
    return JS_NULL;
  }
  return kx_make_element(ctx, frag);
}

// ---------------------------------------------------------------------------
// Tree walkers
// ---------------------------------------------------------------------------

enum { TW_FILTER_ACCEPT = 1 };

uint32_t kind_bit(const kx_node *node) {
  switch (node->kind) {
    case KX_NODE_DOCUMENT:
      return 0x100;
    case KX_NODE_DOCTYPE:
      return 0x200;
    case KX_NODE_ELEMENT:
      return 0x1;
    case KX_NODE_TEXT:
      return 0x4;
    case KX_NODE_COMMENT:
      return 0x80;
    default:
      return 0;
  }
}

// What a walker method works with: whatToShow and filter read once per
// call, and the root's script value (node pointers are looked up again
// from it after every filter call).
struct walk {
  JSContext *ctx;
  int32_t what;
  JSValue filter;  // owned: a function, an object with acceptNode, or null
  JSValue root;    // owned
};

walk walk_begin(JSContext *ctx, JSValueConst walker) {
  walk w = {ctx, -1, JS_NULL, JS_UNDEFINED};
  w.what = prop_int32(ctx, walker, "whatToShow");
  w.filter = get_prop(ctx, walker, "filter");
  w.root = get_prop(ctx, walker, "root");
  return w;
}

void walk_end(walk *w) {
  JS_FreeValue(w->ctx, w->filter);
  JS_FreeValue(w->ctx, w->root);
}

// 1 when `node` is shown and its filter accepts it. `*value` receives a new
// reference to the node's script value when the filter was called (else
// undefined): the filter may change or free the tree, so the caller looks
// its nodes up again from values afterwards.
int tw_accepts(walk *w, kx_node *node, JSValue *value) {
  JSContext *ctx = w->ctx;
  *value = JS_UNDEFINED;
  if (!((uint32_t)w->what & kind_bit(node))) return 0;
  JSValue fn = JS_UNDEFINED, self = JS_UNDEFINED;
  if (JS_IsFunction(ctx, w->filter)) {
    fn = JS_DupValue(ctx, w->filter);
  } else if (JS_IsObject(w->filter)) {
    fn = get_prop(ctx, w->filter, "acceptNode");
    self = w->filter;
    if (!JS_IsFunction(ctx, fn)) {
      JS_FreeValue(ctx, fn);
      return 1;
    }
  } else {
    return 1;
  }
  *value = kx_make_element(ctx, node);
  if (JS_IsException(*value)) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    *value = JS_UNDEFINED;
    JS_FreeValue(ctx, fn);
    return 0;
  }
  JSValue result = JS_Call(ctx, fn, self, 1, (JSValueConst *)value);
  JS_FreeValue(ctx, fn);
  if (JS_IsException(result)) {
    // A throwing filter counts as accepting.
    JS_FreeValue(ctx, JS_GetException(ctx));
    return 1;
  }
  int accepted = to_int32(ctx, result) == TW_FILTER_ACCEPT;
  JS_FreeValue(ctx, result);
  return accepted;
}

// Stores `node` as the walker's current node and answers its script value.
JSValue tw_answer(JSContext *ctx, JSValueConst walker, kx_node *node, JSValue value) {
  if (JS_IsUndefined(value)) value = kx_make_element(ctx, node);
  if (JS_IsException(value)) return value;
  set_prop(ctx, walker, "currentNode", JS_DupValue(ctx, value));
  return value;
}

enum tw_step { TW_NEXT_NODE, TW_FIRST_CHILD, TW_NEXT_SIBLING, TW_PARENT_NODE };

// The next candidate after `node` for the step, or NULL at the end.
kx_node *tw_advance(tw_step step, kx_node *node, kx_node *root) {
  switch (step) {
    case TW_NEXT_NODE:
      if (node->first_child && !kx_node_hides_children_from_scripts(node)) return node->first_child;
      for (kx_node *t = node; t && t != root; t = t->parent)
        if (t->next_sibling) return t->next_sibling;
      return NULL;
    case TW_FIRST_CHILD:
    case TW_NEXT_SIBLING:
      return node->next_sibling;
    case TW_PARENT_NODE:
      return node == root ? NULL : node->parent;
  }
  return NULL;
}

// One walker method: candidates follow from the current node by `step`
// until one is accepted (answered and stored) or none is left (null).
JSValue tw_run(JSContext *ctx, JSValueConst walker, tw_step step) {
  if (!JS_IsObject(walker)) return JS_NULL;
  walk w = walk_begin(ctx, walker);
  kx_node *cur = prop_node(ctx, walker, "currentNode");
  kx_node *root = node_of(ctx, w.root);
  JSValue out = JS_NULL;
  int needs_root = step == TW_NEXT_NODE || step == TW_PARENT_NODE;
  if (!cur || (needs_root && !root)) {
    walk_end(&w);
    return JS_NULL;
  }
  kx_node *n = NULL;
  if (step == TW_FIRST_CHILD)
    n = kx_node_hides_children_from_scripts(cur) ? NULL : cur->first_child;
  else if (step == TW_PARENT_NODE)
    n = cur == root ? NULL : cur->parent;
  else
    n = tw_advance(step, cur, root);
  while (n) {
    JSValue value;
    int accepted = tw_accepts(&w, n, &value);
    if (!JS_IsUndefined(value)) {
      // Page code ran: find the candidate and the root again.
      n = node_of(ctx, value);
      root = node_of(ctx, w.root);
      if (!n || (needs_root && !root)) {
        JS_FreeValue(ctx, value);
        break;
      }
    }
    if (accepted) {
      out = tw_answer(ctx, walker, n, value);
      break;
    }
    JS_FreeValue(ctx, value);
    n = tw_advance(step, n, root);
  }
  walk_end(&w);
  return out;
}

JSValue tw_next_node(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)argc, (void)argv;
  return tw_run(ctx, this_val, TW_NEXT_NODE);
}
JSValue tw_first_child(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)argc, (void)argv;
  return tw_run(ctx, this_val, TW_FIRST_CHILD);
}
JSValue tw_next_sibling(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)argc, (void)argv;
  return tw_run(ctx, this_val, TW_NEXT_SIBLING);
}
JSValue tw_parent_node(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)argc, (void)argv;
  return tw_run(ctx, this_val, TW_PARENT_NODE);
}

}  // namespace

// Interface tables. Ranges and walkers are plain objects: their methods
// are ordinary (enumerable) properties of each object.
static const kx_member k_range_members[] = {
    KX_DEF_FIELD_METHOD("setStart", 2, range_set_start),
    KX_DEF_FIELD_METHOD("setEnd", 2, range_set_end),
    KX_DEF_FIELD_METHOD("selectNode", 1, range_select_node),
    KX_DEF_FIELD_METHOD("selectNodeContents", 1, range_select_node_contents),
    KX_DEF_FIELD_METHOD("collapse", 1, range_collapse),
    KX_DEF_FIELD_METHOD("cloneRange", 0, range_clone_range),
    KX_DEF_FIELD_METHOD("toString", 0, range_to_string),
    KX_DEF_FIELD_METHOD("cloneContents", 0, kx_range_clone_contents),
    KX_DEF_FIELD_METHOD("getBoundingClientRect", 0, kx_range_get_bounding_client_rect),
    KX_DEF_FIELD_METHOD("getClientRects", 0, kx_range_get_client_rects),
    KX_DEF_FIELD_METHOD("createContextualFragment", 1, range_create_contextual_fragment),
    KX_DEF_FIELD_METHOD("setStartBefore", 0, kx_range_stub),
    KX_DEF_FIELD_METHOD("setStartAfter", 0, kx_range_stub),
    KX_DEF_FIELD_METHOD("setEndBefore", 0, kx_range_stub),
    KX_DEF_FIELD_METHOD("setEndAfter", 0, kx_range_stub),
    KX_DEF_FIELD_METHOD("deleteContents", 0, kx_range_stub),
    KX_DEF_FIELD_METHOD("extractContents", 0, kx_range_stub),
    KX_DEF_FIELD_METHOD("insertNode", 0, kx_range_stub),
    KX_DEF_FIELD_METHOD("surroundContents", 0, kx_range_stub),
    KX_DEF_FIELD_METHOD("detach", 0, kx_range_stub),
    KX_DEF_FIELD_METHOD("compareBoundaryPoints", 0, kx_range_stub),
    KX_DEF_FIELD_METHOD("intersectsNode", 0, kx_range_stub),
    KX_DEF_FIELD_METHOD("isPointInRange", 0, kx_range_stub),
    KX_DEF_FIELD_METHOD("comparePoint", 0, kx_range_stub),
};

const kx_interface kx_range_interface = KX_INTERFACE("Range", KX_ON_OBJECT, k_range_members);

static const kx_member k_walker_members[] = {
    KX_DEF_FIELD_METHOD("nextNode", 0, tw_next_node),
    KX_DEF_FIELD_METHOD("firstChild", 0, tw_first_child),
    KX_DEF_FIELD_METHOD("nextSibling", 0, tw_next_sibling),
    KX_DEF_FIELD_METHOD("parentNode", 0, tw_parent_node),
    KX_DEF_FIELD_METHOD("previousNode", 0, kx_range_stub),
    KX_DEF_FIELD_METHOD("lastChild", 0, kx_range_stub),
    KX_DEF_FIELD_METHOD("previousSibling", 0, kx_range_stub),
};

const kx_interface kx_tree_walker_interface =
    KX_INTERFACE("TreeWalker", KX_ON_OBJECT, k_walker_members);

JSValue kx_make_range_object(JSContext *ctx) {
  JSValue range = JS_NewObject(ctx);
  if (JS_IsException(range)) return range;
  JS_SetPropertyStr(ctx, range, "collapsed", JS_TRUE);
  JS_SetPropertyStr(ctx, range, "startContainer", JS_NULL);
  JS_SetPropertyStr(ctx, range, "endContainer", JS_NULL);
  JS_SetPropertyStr(ctx, range, "startOffset", JS_NewInt32(ctx, 0));
  JS_SetPropertyStr(ctx, range, "endOffset", JS_NewInt32(ctx, 0));
  JS_SetPropertyStr(ctx, range, "commonAncestorContainer", JS_NULL);
  kx_interface_install(ctx, range, &kx_range_interface);
  return range;
}

JSValue kx_document_create_range(JSContext *ctx, JSValueConst this_val, int argc,
                                 JSValueConst *argv) {
  (void)this_val, (void)argc, (void)argv;
  return kx_make_range_object(ctx);
}

JSValue kx_document_create_tree_walker(JSContext *ctx, JSValueConst this_val, int argc,
                                       JSValueConst *argv) {
  (void)this_val;
  JSValue walker = JS_NewObject(ctx);
  if (JS_IsException(walker)) return walker;
  JSValueConst root = argc >= 1 ? argv[0] : JS_NULL;
  int32_t what = -1;
  if (argc >= 2 && !JS_IsNull(argv[1]) && !JS_IsUndefined(argv[1]))
    what = to_int32(ctx, argv[1]);
  JSValueConst filter =
      argc >= 3 && (JS_IsObject(argv[2]) || JS_IsFunction(ctx, argv[2])) ? argv[2] : JS_NULL;
  JS_SetPropertyStr(ctx, walker, "root", JS_DupValue(ctx, root));
  JS_SetPropertyStr(ctx, walker, "currentNode", JS_DupValue(ctx, root));
  JS_SetPropertyStr(ctx, walker, "whatToShow", JS_NewInt32(ctx, what));
  JS_SetPropertyStr(ctx, walker, "filter", JS_DupValue(ctx, filter));
  kx_interface_install(ctx, walker, &kx_tree_walker_interface);
  return walker;
}
