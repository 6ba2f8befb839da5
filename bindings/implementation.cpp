// `document.implementation`: one DOMImplementation object per document
// object, whose factories make new detached documents and doctypes. A new
// document is a separate node tree in the context's detached-node set,
// answered as its root's wrapper (like DOMParser's results): every node
// member works on it, and a few document members are fixed on that wrapper
// when it is made. Its node factories are the page document's: nodes they
// make belong to the context until inserted somewhere.

#include "bindings/bindings_internal.h"

namespace {


void define_data(JSContext *ctx, JSValueConst obj, const char *name, JSValue value) {
  if (JS_DefinePropertyValueStr(ctx, obj, name, value, JS_PROP_C_W_E) < 0) kx_js_clear_exception(ctx);
}

// Owned copy of an argument's text ("" when absent), or NULL when it does
// not convert (the exception cleared).
char *text_arg(JSContext *ctx, int argc, JSValueConst *argv, int index) {
  if (index >= argc || JS_IsUndefined(argv[index])) return g_strdup("");
  return kx_value_text_dup(ctx, argv[index]);
}

// Hands a parentless tree to the context and answers its root's wrapper,
// or null (the tree freed) without a context.
JSValue adopt_tree(JSContext *ctx, kx_node *root) {
  kx_js *js = kx_js_from_context(ctx);
  if (!js || !kx_js_detached_add(js, root)) {
    kx_node_free(root);
    return JS_NULL;
  }
  return kx_js_node_value(ctx, root);
}

// The members fixed on a new document's wrapper: its node kind, the page
// document's node factories, and its doctype and document element.
void fix_document_members(JSContext *ctx, JSValueConst out, kx_node *doc) {
  define_data(ctx, out, "nodeType", JS_NewInt32(ctx, 9));
  define_data(ctx, out, "nodeName", JS_NewString(ctx, "#document"));
  JSValue global = JS_GetGlobalObject(ctx);
  JSValue page = JS_GetPropertyStr(ctx, global, "document");
  static const char *const factories[] = {"createElement", "createElementNS", "createTextNode",
                                          "createComment", "createDocumentFragment",
                                          "createEvent"};
  for (const char *name : factories) {
    JSValue fn = JS_IsObject(page) ? JS_GetPropertyStr(ctx, page, name) : JS_UNDEFINED;
    if (JS_IsFunction(ctx, fn))
      define_data(ctx, out, name, fn);
    else
      JS_FreeValue(ctx, fn);
  }
  JS_FreeValue(ctx, page);
  JS_FreeValue(ctx, global);
  if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
  kx_node *doctype = doc->first_child && doc->first_child->kind == KX_NODE_DOCTYPE
                         ? doc->first_child
                         : NULL;
  kx_node *element = NULL;
  for (kx_node *c = doc->first_child; c && !element; c = c->next_sibling)
    if (c->kind == KX_NODE_ELEMENT) element = c;
  define_data(ctx, out, "doctype", doctype ? kx_js_node_value(ctx, doctype) : JS_NULL);
  define_data(ctx, out, "documentElement", element ? kx_js_node_value(ctx, element) : JS_NULL);
}

// createHTMLDocument(title): a doctype, then html with head and body; a
// title element in the head only when a title is given.
JSValue impl_create_html_document(JSContext *ctx, JSValueConst this_val, int argc,
                                  JSValueConst *argv) {
  (void)this_val;
  char *title = NULL;
  if (argc >= 1 && !JS_IsUndefined(argv[0])) {
    title = text_arg(ctx, argc, argv, 0);
    if (!title) return JS_NULL;
  }
  kx_node *doc = kx_node_new_document();
  kx_node *html = kx_node_new_element(g_strdup("html"));
  kx_node *head = kx_node_new_element(g_strdup("head"));
  kx_node *body = kx_node_new_element(g_strdup("body"));
  kx_node_append_child(doc, kx_node_new_doctype(g_strdup("html")));
  kx_node_append_child(doc, html);
  kx_node_append_child(html, head);
  kx_node_append_child(html, body);
  if (title) {
    kx_node *title_el = kx_node_new_element(g_strdup("title"));
    kx_node_append_child(head, title_el);
    if (*title) kx_node_append_child(title_el, kx_node_new_text(g_strdup(title)));
  }
  JSValue out = adopt_tree(ctx, doc);
  if (JS_IsObject(out)) {
    fix_document_members(ctx, out, doc);
    define_data(ctx, out, "head", kx_js_node_value(ctx, head));
    define_data(ctx, out, "body", kx_js_node_value(ctx, body));
    define_data(ctx, out, "title", JS_NewString(ctx, title ? title : ""));
    define_data(ctx, out, "contentType", JS_NewString(ctx, "text/html"));
  }
  g_free(title);
  return out;
}

// createDocumentType(name, publicId, systemId): a parentless doctype.
JSValue impl_create_document_type(JSContext *ctx, JSValueConst this_val, int argc,
                                  JSValueConst *argv) {
  (void)this_val;
  char *name = text_arg(ctx, argc, argv, 0);
  char *public_id = name ? text_arg(ctx, argc, argv, 1) : NULL;
  char *system_id = public_id ? text_arg(ctx, argc, argv, 2) : NULL;
  kx_node *doctype = system_id ? kx_node_new_doctype(g_strdup(name)) : NULL;
  JSValue out = doctype ? adopt_tree(ctx, doctype) : JS_NULL;
  if (JS_IsObject(out)) {
    define_data(ctx, out, "publicId", JS_NewString(ctx, public_id));
    define_data(ctx, out, "systemId", JS_NewString(ctx, system_id));
  }
  g_free(name);
  g_free(public_id);
  g_free(system_id);
  return out;
}

// createDocument(namespace, qualifiedName, doctype): a new document with
// the doctype (when a parentless doctype node is given) and an element of
// that name (when the name is not empty).
JSValue impl_create_document(JSContext *ctx, JSValueConst this_val, int argc,
                             JSValueConst *argv) {
  (void)this_val;
  char *name = NULL;
  if (argc >= 2 && !JS_IsNull(argv[1])) {
    name = text_arg(ctx, argc, argv, 1);
    if (!name) return JS_NULL;
  }
  kx_node *doctype = argc >= 3 ? kx_this_node(ctx, argv[2]) : NULL;
  if (doctype && (doctype->kind != KX_NODE_DOCTYPE || doctype->parent)) doctype = NULL;
  kx_node *doc = kx_node_new_document();
  if (!doc) {
    g_free(name);
    return JS_NULL;
  }
  kx_js *js = kx_js_from_context(ctx);
  if (doctype) {
    if (js) kx_js_detached_remove(js, doctype);
    kx_node_append_child(doc, doctype);
  }
  if (name && *name) kx_node_append_child(doc, kx_node_new_element(g_strdup(name)));
  g_free(name);
  JSValue out = adopt_tree(ctx, doc);
  if (JS_IsObject(out)) {
    fix_document_members(ctx, out, doc);
    define_data(ctx, out, "contentType", JS_NewString(ctx, "application/xml"));
  }
  return out;
}

JSValue impl_has_feature(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)ctx;
  (void)this_val;
  (void)argc;
  (void)argv;
  return JS_TRUE;
}

const kx_member k_implementation_members[] = {
    KX_DEF_FIELD_METHOD("hasFeature", 2, impl_has_feature),
    KX_DEF_FIELD_METHOD("createHTMLDocument", 1, impl_create_html_document),
    KX_DEF_FIELD_METHOD("createDocument", 3, impl_create_document),
    KX_DEF_FIELD_METHOD("createDocumentType", 3, impl_create_document_type),
};

}  // namespace

const kx_interface kx_dom_implementation_interface =
    KX_INTERFACE("DOMImplementation", KX_ON_OBJECT, k_implementation_members);

JSValue kx_document_implementation(JSContext *ctx, JSValueConst this_val) {
  JSValue impl = JS_NewObject(ctx);
  if (JS_IsException(impl)) return impl;
  kx_interface_install(ctx, impl, &kx_dom_implementation_interface);
  // The first read replaces the accessor with the object itself, so every
  // later read answers the same object.
  if (JS_IsObject(this_val) &&
      JS_DefinePropertyValueStr(ctx, this_val, "implementation", JS_DupValue(ctx, impl),
                                JS_PROP_CONFIGURABLE | JS_PROP_ENUMERABLE) < 0)
    kx_js_clear_exception(ctx);
  return impl;
}
