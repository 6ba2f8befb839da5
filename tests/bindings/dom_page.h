// A parsed page with a script context for the tree and collection tests.
// Globals: `root` (the document root's wrapper; there is no `document`
// object here), `$(id)` (the element with that id, found by a plain walk),
// `show(node)` (the node's markup: outer HTML of an element, "#" and the
// text of a text node, the inner HTML of a document-kind node) and `make(tag)`
// (a new parentless element in the detached-node set, as scripts make them).
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "bindings/kx_bindings.h"
#include "tests/script/js_page.h"

struct kx_dom_page {
  kx_test_js page;
  kx_node *doc = nullptr;

  static kx_dom_page *&current() {
    static kx_dom_page *page = nullptr;
    return page;
  }

  static kx_node *walk_id(kx_node *n, const char *id) {
    for (; n; n = n->next_sibling) {
      const char *v = n->kind == KX_NODE_ELEMENT ? kx_element_get_attr(n, "id") : nullptr;
      if (v && strcmp(v, id) == 0) return n;
      kx_node *hit = walk_id(n->first_child, id);
      if (hit) return hit;
    }
    return nullptr;
  }
  static JSValue by_id(JSContext *ctx, JSValueConst, int argc, JSValueConst *argv) {
    const char *id = argc > 0 ? JS_ToCString(ctx, argv[0]) : nullptr;
    kx_node *node = id ? walk_id(current()->doc, id) : nullptr;
    if (id) JS_FreeCString(ctx, id);
    return kx_make_element(ctx, node);
  }
  static JSValue show(JSContext *ctx, JSValueConst, int argc, JSValueConst *argv) {
    kx_node *node = argc > 0 ? kx_element_node(argv[0]) : nullptr;
    if (!node) return JS_NewString(ctx, "<none>");
    char *text = nullptr;
    if (node->kind == KX_NODE_ELEMENT)
      text = kx_node_outer_html(node);
    else if (node->kind == KX_NODE_DOCUMENT)
      text = kx_node_inner_html(node);
    else
      text = g_strconcat("#", node->text ? node->text : "", NULL);
    JSValue out = JS_NewString(ctx, text);
    g_free(text);
    return out;
  }
  static JSValue make(JSContext *ctx, JSValueConst, int argc, JSValueConst *argv) {
    const char *tag = argc > 0 ? JS_ToCString(ctx, argv[0]) : nullptr;
    kx_node *node = kx_node_new_element(g_strdup(tag ? tag : "div"));
    if (tag) JS_FreeCString(ctx, tag);
    kx_js_detached_add(current()->page.js, node);
    return kx_make_element(ctx, node);
  }

  explicit kx_dom_page(const char *html) {
    kx_bindings_init();
    // Contexts made before the bindings were set up have no DOM classes.
    kx_js_free(page.js);
    page.js = kx_js_new(kx_test_js::log, &page, nullptr, nullptr, nullptr, nullptr);
    current() = this;
    doc = kx_html_parse(html, -1);
    kx_doc_id_index_build(doc);
    kx_doc_class_index_build(doc);
    kx_doc_tag_index_build(doc);
    page.js->document_root = doc;
    page.define("$", by_id, 1);
    page.define("show", show, 1);
    page.define("make", make, 1);
    JSValue global = JS_GetGlobalObject(page.js->context);
    JS_SetPropertyStr(page.js->context, global, "root", kx_make_element(page.js->context, doc));
    JS_FreeValue(page.js->context, global);
  }
  ~kx_dom_page() {
    kx_js_free(page.js);
    page.js = nullptr;
    kx_node_free(doc);
    current() = nullptr;
  }
  kx_dom_page(const kx_dom_page &) = delete;
  kx_dom_page &operator=(const kx_dom_page &) = delete;

  std::string eval(const char *source) { return page.eval(source); }
  kx_node *node(const char *id) { return walk_id(doc, id); }
};

// One script and the text it should give.
struct kx_js_case {
  const char *source;
  const char *expected;
};
