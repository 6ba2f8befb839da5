// Node wrappers: the factory, the per-node cache with its destruction hook,
// and the finalizer of the Element class.
#include "bindings/bindings_internal.h"

// Rebuilds a value from the raw pointer without raising the reference count. Whoever hands it out
// has to duplicate it first.
static JSValue object_value(void *object) {
  return JS_MKPTR(JS_TAG_OBJECT, object);
}

// Returns NULL for values of any other class and, through the id check, before the class has an
// id.
kx_node *kx_element_node(JSValueConst value) {
  JSClassID id = kx_js_class_id(KX_JS_CLASS_ELEMENT);
  if (id == 0) return NULL;
  return (kx_node *)JS_GetOpaque(value, id);
}

JSValue kx_make_element(JSContext *ctx, kx_node *node) {
  if (!node || !ctx) return JS_NULL;
  // Another origin's content grafted below a frame never reaches scripts.
  if (kx_node_hidden_from_scripts(node)) return JS_NULL;
  kx_js *js = kx_js_from_context(ctx);
  // The root node is represented by the global `document` object, so scripts meet the same object
  // whichever way they reach it.
  if (js && node == js->document_root) {
    JSValue global = JS_GetGlobalObject(ctx);
    JSValue document = JS_GetPropertyStr(ctx, global, "document");
    JS_FreeValue(ctx, global);
    if (JS_IsException(document)) {
      JS_FreeValue(ctx, JS_GetException(ctx));
    } else if (!JS_IsNull(document) && !JS_IsUndefined(document)) {
      return document;
    }
    // Only null, undefined or an exception marker gets here. The root then receives an ordinary
    // wrapper like other nodes.
    JS_FreeValue(ctx, document);
  }
  // Reusing the cached wrapper keeps object identity: two lookups of the same node compare equal
  // in script.
  if (node->wrapper) return JS_DupValue(ctx, object_value(node->wrapper));

  JSValue wrapper = JS_NewObjectClass(ctx, kx_js_class_id(KX_JS_CLASS_ELEMENT));
  if (JS_IsException(wrapper)) return wrapper;
  JS_SetOpaque(wrapper, node);
  // A bare pointer that holds no reference. It stays valid only because kx_element_finalizer
  // clears it when the wrapper dies first, and on_free cuts the link when the node does.
  node->wrapper = JS_VALUE_GET_PTR(wrapper);
  node->on_free = kx_invalidate_wrapper;
  if (js) kx_js_pin_wrapper(js, node, wrapper);
  kx_js_mirror_window_handlers(ctx, node, wrapper);
  return wrapper;
}

void kx_invalidate_wrapper(kx_node *node) {
  if (!node) return;
  kx_js *js = kx_js_owner_of_node(node);
  if (node->wrapper) {
    // A script may keep the wrapper after the node is gone. With the opaque pointer cleared,
    // kx_element_node gives NULL instead of a dangling node.
    JS_SetOpaque(object_value(node->wrapper), NULL);
    node->wrapper = NULL;
    // Comes after both links are cut, so a finalizer set off by dropping the pin finds no node to
    // touch.
    if (js && js->context) kx_js_unpin_wrapper(js, node);
  }
  node->on_free = NULL;
  if (!js) return;
  kx_js_detached_remove(js, node);
}

void kx_element_finalizer(JSRuntime *rt, JSValueConst value) {
  (void)rt;
  kx_node *node = kx_element_node(value);
  // The comparison keeps a dying wrapper from clearing the link to a different one now stored in
  // the node.
  if (node && node->wrapper == JS_VALUE_GET_PTR(value)) {
    node->wrapper = NULL;
    node->on_free = NULL;
  }
}

JSValue kx_element_noop_set(JSContext *ctx, JSValueConst this_val, JSValueConst value) {
  (void)ctx;
  (void)this_val;
  (void)value;
  return JS_UNDEFINED;
}

// Never leaves an exception pending. A missing length converts to 0 and a string "3" to 3, but a
// negative length is returned as it is.
int kx_js_array_length(JSContext *ctx, JSValueConst value) {
  if (!ctx) return 0;
  JSValue length = JS_GetPropertyStr(ctx, value, "length");
  if (JS_IsException(length)) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    return 0;
  }
  int32_t n = 0;
  if (JS_ToInt32(ctx, &n, length) < 0) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    n = 0;
  }
  JS_FreeValue(ctx, length);
  return n;
}

// ---------------------------------------------------------------------------
// Hook-up with the script host
// ---------------------------------------------------------------------------

static void bindings_install(kx_js *js, JSContext *ctx) {
  (void)js;
  JSValue proto = JS_NewObject(ctx);
  if (JS_IsException(proto)) return;
  JS_SetPropertyFunctionList(ctx, proto, kx_element_proto_funcs, kx_element_proto_funcs_count);
  // Hands proto over to the context, so it is not freed here.
  JS_SetClassProto(ctx, kx_js_class_id(KX_JS_CLASS_ELEMENT), proto);
  kx_style_decl_install(ctx);
  kx_dataset_install(ctx);
  kx_token_list_install(ctx);
  kx_attr_map_install(ctx);
}

// The entries are matched by position, so their order must follow the kx_js_bindings declaration.
static const kx_js_bindings k_bindings = {
    bindings_install,
    kx_make_element,
    kx_document_install,
    kx_computed_getPropertyValue,
    // Selection members
    kx_selection_toString,
    kx_selection_get_range_at,
    kx_document_create_range,
};

void kx_bindings_init(void) {
  static int done = 0;
  // Further calls do nothing, which keeps the classes from being defined twice.
  if (done) return;
  done = 1;
  JSClassDef def = {};
  def.finalizer = kx_element_finalizer;
  kx_js_class_define(KX_JS_CLASS_ELEMENT, &def);
  kx_element_proto_build();
  kx_style_decl_define();
  kx_dataset_define();
  kx_token_list_define();
  kx_collections_define();
  kx_attr_map_define();
  // Registered last, once the class definitions above are in place.
  kx_js_set_bindings(&k_bindings);
}
