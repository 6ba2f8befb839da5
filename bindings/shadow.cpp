// Shadow roots, slots and template contents. A shadow root is an ordinary
// `div` child of its host carrying the engine mark KX_NODE_MARK_SHADOW_ROOT
// (and SHADOW_CLOSED for a closed one), never an attribute a page could
// see or remove; the layout builds no box for it and its slot elements
// take the host's light children by name. A template's content is a copy of its
// children made on first access and kept on the template's wrapper.
#include <string.h>

#include "bindings/bindings_internal.h"

static int is_named(const kx_node *node, const char *name) {
  return node && node->kind == KX_NODE_ELEMENT && node->name &&
         g_ascii_strcasecmp(node->name, name) == 0;
}

// The host's shadow-root holder: its first child element carrying the mark.
static kx_node *holder_of(const kx_node *host) { return kx_node_shadow_root_of(host); }

// The holder's wrapper with `host` and `mode` (read-only accessors) defined
// on it again.
static JSValue holder_value(JSContext *ctx, kx_node *holder) {
  JSValue root = kx_make_element(ctx, holder);
  if (!JS_IsObject(root)) return root;
  kx_interface_install(ctx, root, &kx_shadow_root_interface);
  return root;
}

JSValue kx_shadow_attach(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  kx_node *host = kx_element_node(this_val);
  if (!host || host->kind != KX_NODE_ELEMENT)
    return JS_ThrowTypeError(ctx, "attachShadow requires an Element host");
  kx_node *holder = holder_of(host);
  if (!holder) {
    int closed = 0;
    if (argc > 0 && JS_IsObject(argv[0])) {
      JSValue v = JS_GetPropertyStr(ctx, argv[0], "mode");
      const char *text = JS_IsException(v) ? NULL : JS_ToCString(ctx, v);
      if (!text) JS_FreeValue(ctx, JS_GetException(ctx));
      if (text && strcmp(text, "closed") == 0) closed = 1;
      if (text) JS_FreeCString(ctx, text);
      JS_FreeValue(ctx, v);
    }
    holder = kx_node_new_element(g_strdup("div"));
    if (!holder) return JS_ThrowOutOfMemory(ctx);
    holder->marks |= KX_NODE_MARK_SHADOW_ROOT | (closed ? KX_NODE_MARK_SHADOW_CLOSED : 0);
    // The holder is the host's own structure, not a scripted insertion: no
    // record, no index or generation change.
    kx_node_append_child(host, holder);
  }
  return holder_value(ctx, holder);
}

JSValue kx_shadow_root(JSContext *ctx, JSValueConst this_val) {
  kx_node *host = kx_element_node(this_val);
  kx_node *holder = host && host->kind == KX_NODE_ELEMENT ? holder_of(host) : NULL;
  if (!holder) return JS_NULL;
  if (holder->marks & KX_NODE_MARK_SHADOW_CLOSED) return JS_NULL;
  return holder_value(ctx, holder);
}

// A node's slot name: an element's slot attribute, else the default slot.
static const char *slot_name_of(const kx_node *node) {
  const char *name = node->kind == KX_NODE_ELEMENT ? kx_element_get_attr(node, "slot") : NULL;
  return name ? name : "";
}

JSValue kx_shadow_assigned_slot(JSContext *ctx, JSValueConst this_val) {
  kx_node *node = kx_element_node(this_val);
  kx_node *holder = node ? holder_of(node->parent) : NULL;
  if (!holder || holder == node) return JS_NULL;
  const char *want = slot_name_of(node);
  // Breadth first over the holder's elements, holder included.
  GQueue queue = G_QUEUE_INIT;
  g_queue_push_tail(&queue, holder);
  kx_node *found = NULL;
  while (!found && !g_queue_is_empty(&queue)) {
    kx_node *el = (kx_node *)g_queue_pop_head(&queue);
    if (is_named(el, "slot")) {
      const char *name = kx_element_get_attr(el, "name");
      if (strcmp(name ? name : "", want) == 0) {
        found = el;
        break;
      }
    }
    for (kx_node *c = el->first_child; c; c = c->next_sibling)
      if (c->kind == KX_NODE_ELEMENT) g_queue_push_tail(&queue, c);
  }
  g_queue_clear(&queue);
  return found ? kx_make_element(ctx, found) : JS_NULL;
}

// assignedNodes (magic 0) and assignedElements (magic 1).
JSValue kx_shadow_assigned(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv,
                           int magic) {
  JSValue array = JS_NewArray(ctx);
  if (JS_IsException(array)) return array;
  kx_node *slot = kx_element_node(this_val);
  if (!is_named(slot, "slot")) return array;
  int flatten = 0;
  if (argc > 0 && JS_IsObject(argv[0])) {
    JSValue v = JS_GetPropertyStr(ctx, argv[0], "flatten");
    if (JS_IsException(v)) {
      JS_FreeValue(ctx, array);
      return v;
    }
    flatten = JS_ToBool(ctx, v) > 0;
    JS_FreeValue(ctx, v);
  }
  kx_slot_collect_assigned(ctx, array, slot, magic == 1, flatten);
  return array;
}

// ---------------------------------------------------------------------------
// Template contents
// ---------------------------------------------------------------------------

JSValue kx_template_content(JSContext *ctx, JSValueConst this_val) {
  kx_node *node = kx_element_node(this_val);
  if (!node || node->kind != KX_NODE_ELEMENT) return JS_NewString(ctx, "");
  if (!is_named(node, "template")) {
    const char *v = kx_element_get_attr(node, "content");
    return JS_NewString(ctx, v ? v : "");
  }
  JSValue stored = kx_js_key_get(ctx, this_val, KX_JS_KEY_TEMPLATE_CONTENT);
  if (!JS_IsUndefined(stored)) return stored;
  kx_node *content = kx_node_new_document();
  if (!content) return JS_ThrowOutOfMemory(ctx);
  content->flags |= KX_NODE_FRAGMENT | KX_NODE_TEMPLATE_CONTENT;
  for (kx_node *c = node->first_child; c; c = c->next_sibling) {
    kx_node *copy = kx_node_clone(c, 1);
    if (copy) kx_node_append_child(content, copy);
  }
  kx_js *js = kx_js_from_context(ctx);
  if (js)
    kx_js_detached_add(js, content);
  JSValue value = kx_make_element(ctx, content);
  if (!js) {
    // Nothing would own it: scripts without a context get no content.
    JS_FreeValue(ctx, value);
    kx_node_free(content);
    return JS_NULL;
  }
  if (JS_IsException(value)) return value;
  kx_js_key_set(ctx, this_val, KX_JS_KEY_TEMPLATE_CONTENT, JS_DupValue(ctx, value));
  return value;
}

// ---------------------------------------------------------------------------
// Interface table
// ---------------------------------------------------------------------------

static const kx_member k_shadow_members[] = {
    KX_DEF_METHOD("attachShadow", 1, kx_shadow_attach),
    KX_DEF_GETTER("shadowRoot", kx_shadow_root),
    KX_DEF_GETTER("assignedSlot", kx_shadow_assigned_slot, KX_ON_NODE),
    KX_DEF_METHOD_MAGIC("assignedNodes", 0, kx_shadow_assigned, 0, KX_ON_SLOT),
    KX_DEF_METHOD_MAGIC("assignedElements", 0, kx_shadow_assigned, 1, KX_ON_SLOT),
    KX_DEF_GETTER("content", kx_template_content, KX_ON_TEMPLATE),
};

const kx_interface kx_shadow_interface =
    KX_INTERFACE("Element (shadow roots, slots, templates)", KX_ON_ELEMENT, k_shadow_members);

// The own members of a shadow root's holder element, read-only accessors
// without a setter.
static const kx_member k_shadow_root_members[] = {
    KX_DEF_ACCESSOR("host", kx_element_get_shadow_host, NULL),
    KX_DEF_ACCESSOR("mode", kx_element_get_shadow_mode, NULL),
};

const kx_interface kx_shadow_root_interface =
    KX_INTERFACE("ShadowRoot", KX_ON_OBJECT, k_shadow_root_members);
