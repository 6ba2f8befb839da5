// The frame members of iframe elements: contentDocument and contentWindow.
// A loaded frame's document is grafted below its iframe (its root element
// is the iframe's first element child), and a frame that has none yet has
// the empty document of "about:blank" beside the tree; the script host
// keeps the document object and window of frames of the page's origin on
// the iframe's wrapper and answers null documents for frames of other
// origins.
#include <string.h>

#include "bindings/bindings_internal.h"

static int is_iframe(const kx_node *node) {
  return node && node->kind == KX_NODE_ELEMENT && node->name &&
         g_ascii_strcasecmp(node->name, "iframe") == 0;
}

static kx_node *frame_root(kx_node *iframe) {
  for (kx_node *c = iframe->first_child; c; c = c->next_sibling)
    if (c->kind == KX_NODE_ELEMENT) return c;
  return NULL;
}

// The first element named `name` in a pre-order walk from `root` itself.
static kx_node *first_named(kx_node *root, const char *name) {
  int depth = 0;
  for (kx_node *n = root; n; n = kx_walk_next(n, root, &depth, 1))
    if (n->kind == KX_NODE_ELEMENT && n->name && g_ascii_strcasecmp(n->name, name) == 0) return n;
  return NULL;
}

// getElementById of the plain document object: `this` holds the root
// under KX_JS_KEY_FRAME_ROOT.
static JSValue facade_get_element_by_id(JSContext *ctx, JSValueConst this_val, int argc,
                                        JSValueConst *argv) {
  JSValue root_value = kx_js_key_get(ctx, this_val, KX_JS_KEY_FRAME_ROOT);
  kx_node *root = kx_element_node(root_value);
  JS_FreeValue(ctx, root_value);
  if (!root || argc < 1) return JS_NULL;
  const char *id = JS_ToCString(ctx, argv[0]);
  if (!id) return JS_EXCEPTION;
  kx_node *found = *id ? kx_node_find_by_id(root, id) : NULL;
  JS_FreeCString(ctx, id);
  return found ? kx_make_element(ctx, found) : JS_NULL;
}

// querySelector (magic 0) and querySelectorAll (magic 1) of that root.
static JSValue facade_query(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv,
                            int magic) {
  JSValue root = kx_js_key_get(ctx, this_val, KX_JS_KEY_FRAME_ROOT);
  JSValue fn = JS_IsObject(root)
                   ? JS_GetPropertyStr(ctx, root, magic ? "querySelectorAll" : "querySelector")
                   : JS_UNDEFINED;
  JSValue r = JS_IsFunction(ctx, fn) ? JS_Call(ctx, fn, root, argc, argv) : JS_NULL;
  JS_FreeValue(ctx, fn);
  JS_FreeValue(ctx, root);
  return r;
}

// The methods of that plain document object, enumerable like its data.
static const kx_member k_frame_document_members[] = {
    KX_DEF_FIELD_METHOD("getElementById", 1, facade_get_element_by_id),
    KX_DEF_FIELD_METHOD_MAGIC("querySelector", 1, facade_query, 0),
    KX_DEF_FIELD_METHOD_MAGIC("querySelectorAll", 1, facade_query, 1),
};

const kx_interface kx_frame_document_interface =
    KX_INTERFACE("Document (frame facade)", KX_ON_OBJECT, k_frame_document_members);

// A plain document object over the frame's root element.
static JSValue plain_document(JSContext *ctx, kx_node *root) {
  JSValue doc = JS_NewObject(ctx);
  if (JS_IsException(doc)) return doc;
  JSValue root_value = kx_make_element(ctx, root);
  kx_js_key_set(ctx, doc, KX_JS_KEY_FRAME_ROOT, JS_DupValue(ctx, root_value));
  JS_SetPropertyStr(ctx, doc, "documentElement", root_value);
  kx_node *body = first_named(root, "body"), *head = first_named(root, "head");
  JS_SetPropertyStr(ctx, doc, "body", body ? kx_make_element(ctx, body) : JS_NULL);
  JS_SetPropertyStr(ctx, doc, "head", head ? kx_make_element(ctx, head) : JS_NULL);
  JS_SetPropertyStr(ctx, doc, "nodeType", JS_NewInt32(ctx, 9));
  JS_SetPropertyStr(ctx, doc, "defaultView", JS_GetGlobalObject(ctx));
  kx_interface_install(ctx, doc, &kx_frame_document_interface);
  return doc;
}

JSValue kx_frame_content_document(JSContext *ctx, JSValueConst this_val) {
  kx_node *iframe = kx_element_node(this_val);
  if (!is_iframe(iframe)) return JS_NULL;
  JSValue doc = kx_js_frame_document(ctx, iframe);
  if (!JS_IsUndefined(doc)) return doc;
  kx_node *root = frame_root(iframe);
  return root ? plain_document(ctx, root) : JS_NULL;
}

JSValue kx_frame_content_window(JSContext *ctx, JSValueConst this_val) {
  kx_node *iframe = kx_element_node(this_val);
  return is_iframe(iframe) ? kx_js_frame_window(ctx, iframe) : JS_NULL;
}

// ---------------------------------------------------------------------------
// Interface table
// ---------------------------------------------------------------------------

static const kx_member k_frames_members[] = {
    KX_DEF_GETTER("contentDocument", kx_frame_content_document),
    KX_DEF_GETTER("contentWindow", kx_frame_content_window),
};

const kx_interface kx_frame_interface =
    KX_INTERFACE("HTMLIFrameElement", KX_ON_FRAME, k_frames_members);
