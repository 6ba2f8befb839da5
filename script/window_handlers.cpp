// The window's event handlers on body and frameset elements: a page's
// `<body onload="...">` (and onunload, onresize, onerror, ...) sets the
// window's handler, and the element's properties of those names read and
// set the window's. The handlers run when the event reaches the window,
// which the document root stands for in dispatch (events.cpp).
#include <string.h>

#include "net/kx_net.h"
#include "script/script_internal.h"

namespace {

const char *const k_window_handlers[] = {
    "onload",    "onunload",   "onbeforeunload", "onhashchange", "onpopstate",
    "onmessage", "onresize",   "onscroll",       "onstorage",    "onerror",
    "onpageshow", "onpagehide", "onfocus",       "onblur",
};
const int k_window_handler_count = (int)G_N_ELEMENTS(k_window_handlers);

int named(const kx_node *node, const char *name) {
  return node && node->kind == KX_NODE_ELEMENT && node->name &&
         g_ascii_strcasecmp(node->name, name) == 0;
}


void set_window_handler(kx_js *js, const char *name, JSValue value) {
  JSContext *ctx = js->context;
  JSValue global = JS_GetGlobalObject(ctx);
  if (JS_SetPropertyStr(ctx, global, name, value) < 0) JS_FreeValue(ctx, JS_GetException(ctx));
  JS_FreeValue(ctx, global);
}

// Sets the window's handler `name` from `element`'s attribute: the
// compiled text, or null when the attribute is gone or does not compile.
void apply_attribute(kx_js *js, kx_node *element, const char *name) {
  const char *text = kx_element_get_attr(element, name);
  if (!text) {
    set_window_handler(js, name, JS_NULL);
    return;
  }
  if (!kx_csp_inline_event_handler_allowed(js->csp)) {
    kx_js_logf(js, "CSP blocked: inline event handler %s", name);
    return;
  }
  // The window's error handler is called with the error's details.
  const char *params =
      strcmp(name, "onerror") == 0 ? "event, source, lineno, colno, error" : "event";
  JSValue fn = js_compile_inline_handler(js->context, text, params);
  if (JS_IsException(fn)) {
    JSValue ex = JS_GetException(js->context);
    char *msg = kx_js_exception_text(js->context, ex, 0);
    kx_js_logf(js, "JS error compiling %s: %s", name, msg);
    g_free(msg);
    JS_FreeValue(js->context, ex);
    fn = JS_NULL;
  }
  set_window_handler(js, name, fn);
}

kx_node *node_of(JSValueConst value) {
  JSClassID id = kx_js_class_id(KX_JS_CLASS_ELEMENT);
  return id ? (kx_node *)JS_GetOpaque(value, id) : NULL;
}

// The element's properties: the window's handler of the same name.
JSValue mirror_get(JSContext *ctx, JSValueConst this_val, int magic) {
  kx_js *js = kx_js_from_context(ctx);
  kx_node *node = node_of(this_val);
  if (!js || magic < 0 || magic >= k_window_handler_count || !js_window_handler_host(js, node))
    return JS_NULL;
  JSValue global = JS_GetGlobalObject(ctx);
  JSValue value = JS_GetPropertyStr(ctx, global, k_window_handlers[magic]);
  JS_FreeValue(ctx, global);
  return value;
}

JSValue mirror_set(JSContext *ctx, JSValueConst this_val, JSValueConst value, int magic) {
  kx_js *js = kx_js_from_context(ctx);
  kx_node *node = node_of(this_val);
  if (!js || magic < 0 || magic >= k_window_handler_count || !js_window_handler_host(js, node))
    return JS_UNDEFINED;
  // Anything but a function or an object clears the handler.
  JSValue stored = JS_IsObject(value) ? JS_DupValue(ctx, value) : JS_NULL;
  set_window_handler(js, k_window_handlers[magic], stored);
  return JS_UNDEFINED;
}

}  // namespace

int js_window_handler_name(const char *name) {
  if (!name) return 0;
  for (const char *h : k_window_handlers)
    if (g_ascii_strcasecmp(h, name) == 0) return 1;
  return 0;
}

int js_window_handler_host(kx_js *js, const kx_node *node) {
  if (!js || !(named(node, "body") || named(node, "frameset"))) return 0;
  const kx_node *root = node;
  while (root->parent) root = root->parent;
  // Another document (DOMParser, createHTMLDocument) has no window.
  return root == js->document_root || root->kind != KX_NODE_DOCUMENT ? 1 : 0;
}

void js_window_handlers_install(kx_js *js) {
  if (!js || !js->context || !js->document_root) return;
  kx_node *html = NULL;
  for (kx_node *c = js->document_root->first_child; c && !html; c = c->next_sibling)
    if (named(c, "html")) html = c;
  kx_node *body = NULL;
  for (kx_node *c = html ? html->first_child : NULL; c && !body; c = c->next_sibling)
    if (named(c, "body") || named(c, "frameset")) body = c;
  if (!body) return;
  for (const char *name : k_window_handlers)
    if (kx_element_get_attr(body, name)) apply_attribute(js, body, name);
}

void js_window_handler_attr_changed(kx_js *js, kx_node *element, const char *name) {
  if (!js || !js->context || js->halted || !name || !js_window_handler_name(name)) return;
  if (!js_window_handler_host(js, element)) return;
  char *lower = g_ascii_strdown(name, -1);
  apply_attribute(js, element, lower);
  g_free(lower);
}

void kx_js_mirror_window_handlers(JSContext *ctx, kx_node *node, JSValueConst wrapper) {
  if (!ctx || !(named(node, "body") || named(node, "frameset")) || !JS_IsObject(wrapper)) return;
  for (int i = 0; i < k_window_handler_count; i++) {
    JSAtom atom = JS_NewAtom(ctx, k_window_handlers[i]);
    JSValue getter = JS_NewCFunctionMagic(ctx, (JSCFunctionMagic *)(void *)mirror_get,
                                          k_window_handlers[i], 0, JS_CFUNC_getter_magic, i);
    JSValue setter = JS_NewCFunctionMagic(ctx, (JSCFunctionMagic *)(void *)mirror_set,
                                          k_window_handlers[i], 1, JS_CFUNC_setter_magic, i);
    if (JS_DefinePropertyGetSet(ctx, wrapper, atom, getter, setter,
                                JS_PROP_CONFIGURABLE) < 0)
      JS_FreeValue(ctx, JS_GetException(ctx));
    JS_FreeAtom(ctx, atom);
  }
}
