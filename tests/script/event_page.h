// A script context over a small parsed document for event tests: the
// document is the context's document root, `el(id)` in scripts answers the
// wrapper of the element with that id, and `L` is a global array the page
// code pushes its trace into.
#pragma once

#include <string.h>

#include "bindings/kx_bindings.h"
#include "tests/script/js_page.h"

struct kx_event_page {
  kx_test_js *page;
  kx_node *doc;

  static JSValue el(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
    (void)this_val;
    kx_js *js = kx_js_from_context(ctx);
    const char *id = argc > 0 ? JS_ToCString(ctx, argv[0]) : NULL;
    if (!id) return JS_NULL;
    kx_node *node = js && js->document_root ? kx_node_find_by_id(js->document_root, id) : NULL;
    JS_FreeCString(ctx, id);
    return kx_make_element(ctx, node);
  }

  explicit kx_event_page(const char *html) {
    kx_bindings_init();
    page = new kx_test_js();
    doc = kx_html_parse(html, -1);
    page->js->document_root = doc;
    page->define("el", el, 1);
    page->eval("var L = [];");
  }
  ~kx_event_page() {
    delete page;
    kx_node_free(doc);
  }
  kx_event_page(const kx_event_page &) = delete;
  kx_event_page &operator=(const kx_event_page &) = delete;

  kx_js *js() { return page->js; }
  kx_node *node(const char *id) { return kx_node_find_by_id(doc, id); }
  std::string eval(const char *source) { return page->eval(source); }
  // The trace so far, joined with ",", and cleared.
  std::string trace() { return page->eval("var kx_trace = L.join(','); L = []; kx_trace"); }
  bool logged(const char *needle) {
    for (const std::string &line : page->lines)
      if (line.find(needle) != std::string::npos) return true;
    return false;
  }
};
