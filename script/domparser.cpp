// DOMParser's parseFromString: markup turned into a separate node tree that
// scripts can query. The tree joins the context's detached-node set and is
// answered as its root's wrapper, so every node member works on it; a few
// document members are fixed on that wrapper when it is made. Scripts in
// the markup are marked started: they never run, not even once their nodes
// are moved into the page.
#include <string.h>

#include "script/script_internal.h"

namespace {

void define_data(JSContext *ctx, JSValueConst obj, const char *name, JSValue value) {
  if (JS_DefinePropertyValueStr(ctx, obj, name, value, JS_PROP_C_W_E) < 0)
    JS_FreeValue(ctx, JS_GetException(ctx));
}

}  // namespace

JSValue kx_dom_parser_parseFromString(JSContext *ctx, JSValueConst this_val, int argc,
                                      JSValueConst *argv) {
  (void)this_val;
  if (argc < 1) return JS_NULL;
  kx_js *js = kx_js_from_context(ctx);
  size_t len = 0;
  const char *text = JS_ToCStringLen(ctx, &len, argv[0]);
  if (!text) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    return JS_NULL;
  }
  int xml_mode = 0;
  if (argc >= 2) {
    const char *type = JS_ToCString(ctx, argv[1]);
    if (type) {
      xml_mode = strstr(type, "xml") != NULL || strstr(type, "svg") != NULL;
      JS_FreeCString(ctx, type);
    } else {
      JS_FreeValue(ctx, JS_GetException(ctx));
    }
  }
  kx_node *doc = xml_mode ? kx_html_parse_fragment_in(NULL, text, (gssize)len)
                          : kx_html_parse(text, (gssize)len);
  JS_FreeCString(ctx, text);
  if (!doc) return JS_NULL;
  kx_node_own_strings_deep(doc);
  kx_mark_scripts_already_started(doc);

  // The members fixed on the answer, found before the tree is handed over.
  kx_node *document_element = NULL, *head = NULL, *body = NULL;
  char *title = NULL;
  if (xml_mode) {
    for (kx_node *c = doc->first_child; c && !document_element; c = c->next_sibling)
      if (c->kind == KX_NODE_ELEMENT) document_element = c;
  } else {
    document_element = kx_node_find_first_element(doc, "html");
    head = document_element ? kx_node_find_first_element(document_element, "head") : NULL;
    body = document_element ? kx_node_find_first_element(document_element, "body") : NULL;
    kx_node *title_el = kx_node_find_first_element(doc, "title");
    title = title_el ? kx_node_collect_text(title_el) : NULL;
  }

  if (!js || !kx_js_detached_add(js, doc)) {
    g_free(title);
    kx_node_free(doc);
    return JS_NULL;
  }
  JSValue out = kx_js_node_value(ctx, doc);
  if (JS_IsException(out) || !JS_IsObject(out)) {
    // Unreachable without a wrapper: the detached-node collection frees it.
    g_free(title);
    return out;
  }
  define_data(ctx, out, "documentElement", kx_js_node_value(ctx, document_element));
  if (!xml_mode) {
    define_data(ctx, out, "head", kx_js_node_value(ctx, head));
    define_data(ctx, out, "body", kx_js_node_value(ctx, body));
    define_data(ctx, out, "title", JS_NewString(ctx, title ? title : ""));
  }
  define_data(ctx, out, "nodeType", JS_NewInt32(ctx, 9));
  g_free(title);
  return out;
}
