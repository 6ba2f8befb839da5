// The `document` object: one plain script object per installed document
// (not a node wrapper), whose members work on the context's current
// document root. Members that find no context or root answer null, "" or
// an empty array and never throw.
#include <math.h>
#include <string.h>

#include <deque>

#include "bindings/bindings_internal.h"
#include "layout/kx_layout.h"

namespace {

// These two namespaces are matched exactly in doc_create_element_ns, and an element made in either
// keeps the case of its name.
const char k_svg_ns[] = "http://www.w3.org/2000/svg";
const char k_mathml_ns[] = "http://www.w3.org/1998/Math/MathML";

kx_js *js_of(JSContext *ctx) {
  return kx_js_from_context(ctx);
}

// Gives NULL both when the script context has no kx_js and when no document root is set, so
// callers need only one test. A non-null root therefore also proves that js_of(ctx) is non-null,
// which doc_set_dir depends on.
kx_node *root_of(JSContext *ctx) {
  kx_js *js = js_of(ctx);
  return js ? js->document_root : NULL;
}


// Turns a failed lookup into script null, so the finders below can pass on their result without
// testing it.
JSValue node_or_null(JSContext *ctx, kx_node *node) {
  return node ? kx_make_element(ctx, node) : JS_NULL;
}

// A node made for the page: kept in the detached-node set until inserted.
JSValue new_node(JSContext *ctx, kx_node *node) {
  // A NULL node, from a constructor or clone that gave none, ends as script null. Otherwise the
  // node joins the detached set before its wrapper is made, because it has no parent yet that
  // would keep track of it.
  kx_js *js = js_of(ctx);
  if (!node) return JS_NULL;
  if (js) kx_js_detached_add(js, node);
  return kx_make_element(ctx, node);
}

// The caller holds the next free index in n, and the call raises it by one. JS_SetPropertyUint32
// takes over the wrapper's reference, so there is nothing to free here.
void array_push(JSContext *ctx, JSValueConst array, uint32_t *n, kx_node *node) {
  JS_SetPropertyUint32(ctx, array, (*n)++, kx_make_element(ctx, node));
}

// Breadth-first walk from the root over elements; `take` picks them.
template <typename F>
JSValue collect_bfs(JSContext *ctx, kx_node *root, F take) {
  // A missing root yields an empty array, while a failed allocation is handed back as the
  // exception it is. The array is a snapshot: later changes to the tree do not reach it.
  JSValue array = JS_NewArray(ctx);
  if (!root || JS_IsException(array)) return array;
  uint32_t n = 0;
  std::deque<kx_node *> queue;
  queue.push_back(root);
  // The queue gives level order, not document order. For html(head(title), body(p)) the visits are
  // html, head, body, title, p. The root itself is offered to take as well.
  while (!queue.empty()) {
    kx_node *node = queue.front();
    queue.pop_front();
    // This comes before the hidden-children test on purpose: an element whose children are hidden
    // from scripts can still be listed itself, and only its subtree is left out.
    if (node->kind == KX_NODE_ELEMENT && take(node)) array_push(ctx, array, &n, node);
    if (kx_node_hides_children_from_scripts(node)) continue;
    for (kx_node *c = node->first_child; c; c = c->next_sibling) queue.push_back(c);
  }
  return array;
}

// Elements of a tag: the tag index in index order when the root has one,
// else a breadth-first walk ("*" takes every element).
JSValue collect_by_tag(JSContext *ctx, const char *tag) {
  kx_node *root = root_of(ctx);
  // The index is asked by exact name, so "*" has to go to the walk below. The requested tag is
  // lowered first, so "IMG" is looked up as "img".
  if (root && root->index && root->index->tag_index && strcmp(tag, "*") != 0) {
    char *lower = g_ascii_strdown(tag, -1);
    GPtrArray *list = kx_doc_tag_index_lookup(root, lower);
    g_free(lower);
    JSValue array = JS_NewArray(ctx);
    uint32_t n = 0;
    // A lookup that finds no list for the tag leaves the array empty.
    if (list)
      for (guint i = 0; i < list->len; i++)
        array_push(ctx, array, &n, (kx_node *)list->pdata[i]);
    return array;
  }
  // Without the index the names are compared ignoring ASCII case, so both paths accept "IMG" and
  // "img" alike. Text and other non-element nodes never reach this test, as collect_bfs filters
  // them out.
  int all = strcmp(tag, "*") == 0;
  return collect_bfs(ctx, root, [&](kx_node *el) {
    return all || (el->name && g_ascii_strcasecmp(el->name, tag) == 0);
  });
}

// Serves the collections that are not filled here: styleSheets, embeds, plugins and applets. Each
// read makes a new array, so whatever a page adds to one is gone at the next read.
JSValue empty_array_getter(JSContext *ctx, JSValueConst this_val) {
  (void)this_val;
  return JS_NewArray(ctx);
}

// ---------------------------------------------------------------------------
// Node creation
// ---------------------------------------------------------------------------

JSValue doc_create_element(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)this_val;
  // The creators test for a context first, because a node made without one could not be entered in
  // the detached set.
  if (argc < 1 || !js_of(ctx)) return JS_NULL;
  char *name = kx_value_text_dup(ctx, argv[0]);
  if (!name) return JS_NULL;
  // Names are lowered before the element exists, so "DIV" and "div" make the same element and
  // "My-Card" is handled as the custom element name "my-card".
  char *lower = g_ascii_strdown(name, -1);
  g_free(name);
  // The element takes over the lowered string, which is why it is not freed here. The hyphen test
  // below still reads it, and only after checking that el exists.
  kx_node *el = kx_node_new_element(lower);
  JSValue value = new_node(ctx, el);
  // A defined custom element is constructed at once.
  if (JS_IsObject(value) && el && strchr(lower, '-')) kx_ce_upgrade_new_element(js_of(ctx), el);
  // The value is returned whether or not an upgrade ran. The upgrade comes after new_node, so the
  // element is already in the detached set and has its wrapper by then.
  return value;
}

JSValue doc_create_element_ns(JSContext *ctx, JSValueConst this_val, int argc,
                              JSValueConst *argv) {
  (void)this_val;
  if (argc < 2 || !js_of(ctx)) return JS_NULL;
  char *ns = NULL;
  // A null or undefined namespace leaves ns NULL, and so does one that cannot be converted. In
  // each case the name is then lowered as for an HTML element.
  if (!JS_IsNull(argv[0]) && !JS_IsUndefined(argv[0])) ns = kx_value_text_dup(ctx, argv[0]);
  char *qualified = kx_value_text_dup(ctx, argv[1]);
  if (!qualified) {
    g_free(ns);
    return JS_NULL;
  }
  // Only the part after the first colon becomes the name: "svg:linearGradient" gives
  // "linearGradient" in the SVG namespace and "lineargradient" in one that is neither SVG nor
  // MathML. Neither the prefix nor the namespace is handed to the new element.
  const char *colon = strchr(qualified, ':');
  const char *local = colon ? colon + 1 : qualified;
  int keep_case = ns && (strcmp(ns, k_svg_ns) == 0 || strcmp(ns, k_mathml_ns) == 0);
  // local points into qualified, so the copy has to be made before qualified is freed.
  char *name = keep_case ? g_strdup(local) : g_ascii_strdown(local, -1);
  g_free(ns);
  g_free(qualified);
  return new_node(ctx, kx_node_new_element(name));
}

JSValue doc_create_text(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)this_val;
  if (argc < 1 || !js_of(ctx)) return JS_NULL;
  char *text = kx_value_text_dup(ctx, argv[0]);
  // Text that cannot be converted gives null here, unlike createComment, which then makes an empty
  // comment.
  if (!text) return JS_NULL;
  return new_node(ctx, kx_node_new_text(text));
}

JSValue doc_create_comment(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)this_val;
  if (argc < 1 || !js_of(ctx)) return JS_NULL;
  char *text = kx_value_text_dup(ctx, argv[0]);
  // The node takes over its text, so the fallback has to be a heap copy as well and not a literal.
  return new_node(ctx, kx_node_new_comment(text ? text : g_strdup("")));
}

JSValue doc_create_fragment(JSContext *ctx, JSValueConst this_val, int argc,
                            JSValueConst *argv) {
  (void)this_val;
  (void)argc;
  (void)argv;
  if (!js_of(ctx)) return JS_NULL;
  // A fragment is a document node told apart by its flag alone, so code that checks the node kind
  // has to look at KX_NODE_FRAGMENT too.
  kx_node *fragment = kx_node_new_document();
  if (fragment) fragment->flags |= KX_NODE_FRAGMENT;
  return new_node(ctx, fragment);
}

// initEvent(type, bubbles, cancelable) and initCustomEvent(..., detail).
JSValue event_init(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  // Serves both initEvent and initCustomEvent, telling them apart only by the argument count. A
  // type that cannot be converted leaves the event's earlier type in place, and the flags are
  // still set.
  if (argc >= 1) {
    JSValue type = JS_ToString(ctx, argv[0]);
    if (JS_IsException(type))
      kx_js_clear_exception(ctx);
    else
      kx_event_field_set(ctx, this_val, "type", type);
  }
  // JS_ToBool gives -1 on failure, so the test for more than 0 treats a failed conversion as
  // false. A missing argument also writes false and does not keep the earlier value.
  kx_event_field_set(ctx, this_val, "bubbles",
                     JS_NewBool(ctx, argc >= 2 && JS_ToBool(ctx, argv[1]) > 0));
  kx_event_field_set(ctx, this_val, "cancelable",
                     JS_NewBool(ctx, argc >= 3 && JS_ToBool(ctx, argv[2]) > 0));
  // With three arguments or fewer the earlier detail stays. The value is duplicated because argv
  // is only borrowed, while JS_SetPropertyStr consumes the reference it is given.
  if (argc >= 4) JS_SetPropertyStr(ctx, this_val, "detail", JS_DupValue(ctx, argv[3]));
  return JS_UNDEFINED;
}

// The initializers of createEvent()'s result, enumerable like its data.
const kx_member k_created_event_members[] = {
    KX_DEF_FIELD_METHOD("initEvent", 3, event_init),
    KX_DEF_FIELD_METHOD("initCustomEvent", 4, event_init),
};

}  // namespace

// Converts a script value to a heap string that the caller frees with g_free or hands on to a
// node. A failed conversion, such as a Symbol or a toString() that throws, gives NULL, and its
// exception is taken and dropped so that the calling member need not throw.
char *kx_value_text_dup(JSContext *ctx, JSValueConst value) {
  const char *text = JS_ToCString(ctx, value);
  if (!text) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    return NULL;
  }
  // The engine's string is valid only until JS_FreeCString, so the copy comes first.
  char *copy = g_strdup(text);
  JS_FreeCString(ctx, text);
  return copy;
}

// Defined between two unnamed namespaces, since a name inside one cannot be reached from other
// source files. It also has to come before doc_create_event, which installs it.
const kx_interface kx_created_event_interface =
    KX_INTERFACE("Event (createEvent)", KX_ON_OBJECT, k_created_event_members);

namespace {

JSValue doc_create_event(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)this_val;
  (void)argc;
  (void)argv;
  // The argument of createEvent is ignored: "MouseEvents" and "CustomEvent" give the same kind of
  // object. The page is expected to call initEvent or initCustomEvent on it before dispatching.
  JSValue event = kx_make_event(ctx, "", NULL);
  if (JS_IsException(event)) return event;
  kx_event_field_set(ctx, event, "bubbles", JS_FALSE);
  kx_event_field_set(ctx, event, "cancelable", JS_FALSE);
  kx_event_field_set(ctx, event, "isTrusted", JS_FALSE);
  JS_SetPropertyStr(ctx, event, "detail", JS_NULL);
  kx_interface_install(ctx, event, &kx_created_event_interface);
  return event;
}

JSValue doc_import_node(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)this_val;
  // Anything that is not a node wrapper gives null. The source node stays where it is, and only
  // the clone enters the detached set. With no second argument the clone is shallow.
  kx_node *node = argc >= 1 ? kx_element_node(argv[0]) : NULL;
  if (!node) return JS_NULL;
  int deep = argc >= 2 && JS_ToBool(ctx, argv[1]) > 0;
  return new_node(ctx, kx_node_clone(node, deep));
}

JSValue doc_adopt_node(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)this_val;
  // Hands back the same value with a new reference. The node is neither copied nor taken out of
  // its parent, and the argument is not checked to be a node.
  return argc >= 1 ? JS_DupValue(ctx, argv[0]) : JS_NULL;
}

// ---------------------------------------------------------------------------
// Lookups and queries
// ---------------------------------------------------------------------------

JSValue doc_get_by_id(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)this_val;
  kx_node *root = root_of(ctx);
  if (argc < 1 || !root) return JS_NULL;
  char *id = kx_value_text_dup(ctx, argv[0]);
  // An empty id matches nothing and skips the search, as does one that could not be converted.
  kx_node *found = id && *id ? kx_node_find_by_id(root, id) : NULL;
  g_free(id);
  return node_or_null(ctx, found);
}

// The document's collections and selector queries, over the shared query
// routines of the element members (live collections, static lists, the
// query cache). getItems (microdata) is not built and answers an empty list.
JSValue doc_query(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv, int magic) {
  (void)this_val;
  // The magic number picks the query and has to agree with the entries in kx_document_funcs.
  kx_node *root = root_of(ctx);
  // getElementsByTagNameNS takes the local name as its second argument.
  int index = magic == 1 ? 1 : 0;
  // arg stays NULL when the argument is missing or cannot be converted. With one argument,
  // getElementsByTagNameNS finds 1 > 1 false and so gets no name.
  char *arg = argc > index ? kx_value_text_dup(ctx, argv[index]) : NULL;
  JSValue out;
  switch (magic) {
    case 0:  // getElementsByTagName
    case 1:  // getElementsByTagNameNS
      // Without a name the root is withheld too, so the shared routine has no tree to search and
      // still makes the kind of collection the caller expects. The other collection cases do the
      // same.
      out = kx_get_elements_by_tag_name(ctx, arg ? root : NULL, arg ? arg : "");
      break;
    case 2:  // getElementsByClassName
      out = kx_get_elements_by_class_name(ctx, arg ? root : NULL, arg ? arg : "");
      break;
    case 3:  // querySelector
      // The one query that answers a single element, so a missing selector gives null here and not
      // an empty list.
      out = arg ? kx_query_selector(ctx, root, arg) : JS_NULL;
      break;
    case 4:  // querySelectorAll
      out = kx_query_selector_all(ctx, arg ? root : NULL, arg ? arg : "");
      break;
    case 5:  // getElementsByName
      out = kx_get_elements_by_name(ctx, arg ? root : NULL, arg ? arg : "");
      break;
    default:  // getItems
      out = kx_static_node_list(ctx, NULL, 0);
      break;
  }
  g_free(arg);
  return out;
}

JSValue doc_document_element(JSContext *ctx, JSValueConst this_val) {
  (void)this_val;
  kx_node *root = root_of(ctx);
  if (!root) return JS_NULL;
  // The installed root may itself be the html element and not a document node above it; that case
  // is answered before any search.
  if (kx_node_is_element_named(root, "html")) return kx_make_element(ctx, root);
  return node_or_null(ctx, kx_node_find_first_element(root, "html"));
}

JSValue doc_first_named(JSContext *ctx, JSValueConst this_val, int magic) {
  (void)this_val;
  kx_node *root = root_of(ctx);
  if (!root) return JS_NULL;
  // Magic 0 finds body and any other value finds head. doc_active_element and
  // doc_scrolling_element call this with 0 to get the body.
  return node_or_null(ctx, kx_node_find_first_element(root, magic == 0 ? "body" : "head"));
}

// The focused element while it is in the document; otherwise the stale
// record is dropped and the body answers.
JSValue doc_active_element(JSContext *ctx, JSValueConst this_val) {
  kx_js *js = js_of(ctx);
  kx_node *root = root_of(ctx);
  if (js && root && js->focused_node) {
    // Climbing the parents proves that the focused element still hangs below the current root. An
    // element removed from the page ends its climb at some other top node and fails the test.
    for (kx_node *p = js->focused_node; p; p = p->parent)
      if (p == root) return node_or_null(ctx, js->focused_node);
    // The record is cleared directly and not through kx_js_set_focus, so merely reading
    // activeElement does not go through the focus change path.
    js->focused_node = NULL;
  }
  return doc_first_named(ctx, this_val, 0);
}

JSValue doc_scrolling_element(JSContext *ctx, JSValueConst this_val) {
  kx_node *root = root_of(ctx);
  // In quirks mode the body is the scrolling element, otherwise the html element. doc_compat_mode
  // reads the same flag, so "BackCompat" goes with the body.
  if (root && (root->flags & KX_NODE_QUIRKS)) return doc_first_named(ctx, this_val, 0);
  return doc_document_element(ctx, this_val);
}

JSValue doc_current_script(JSContext *ctx, JSValueConst this_val) {
  (void)this_val;
  kx_js *js = js_of(ctx);
  // current_script may be NULL, and the page then reads null.
  return js ? node_or_null(ctx, js->current_script) : JS_NULL;
}

JSValue doc_by_tag_getter(JSContext *ctx, JSValueConst this_val, int magic) {
  (void)this_val;
  // The order has to match the magic numbers in kx_document_funcs: 0 forms, 1 images, 2 scripts, 3
  // all. Each read gives a fresh array, unlike the live collections that doc_query makes.
  static const char *const tags[] = {"form", "img", "script", "*"};
  if (!root_of(ctx)) return JS_NewArray(ctx);
  return collect_by_tag(ctx, tags[magic]);
}

JSValue doc_links(JSContext *ctx, JSValueConst this_val) {
  (void)this_val;
  return collect_bfs(ctx, root_of(ctx), [](kx_node *el) {
    // An a or area element counts only if it has an href attribute, whatever its value. The names
    // are compared in exact lower case, the form createElement gives them.
    return el->name && (strcmp(el->name, "a") == 0 || strcmp(el->name, "area") == 0) &&
           kx_element_get_attr(el, "href") != NULL;
  });
}

JSValue doc_anchors(JSContext *ctx, JSValueConst this_val) {
  (void)this_val;
  return collect_bfs(ctx, root_of(ctx), [](kx_node *el) {
    // Only an a element with a name attribute counts; an id is not looked at.
    return el->name && strcmp(el->name, "a") == 0 && kx_element_get_attr(el, "name") != NULL;
  });
}

// ---------------------------------------------------------------------------
// Hit testing
// ---------------------------------------------------------------------------

kx_node *hit_node(JSContext *ctx, int argc, JSValueConst *argv) {
  // Finds the node drawn at a point given in the coordinates of the root box, or NULL. Missing
  // arguments, a failed conversion, NaN, infinity and negative coordinates all count as no hit and
  // do not throw.
  kx_js *js = js_of(ctx);
  if (argc < 2 || !js) return NULL;
  double x = 0, y = 0;
  if (JS_ToFloat64(ctx, &x, argv[0]) < 0 || JS_ToFloat64(ctx, &y, argv[1]) < 0) {
    kx_js_clear_exception(ctx);
    return NULL;
  }
  if (!isfinite(x) || !isfinite(y) || x < 0 || y < 0) return NULL;
  // Brings layout up to date first, so that a change made by the same script is already seen. The
  // guard keeps a flush that leads back here from starting a second one.
  if (js->document_root && js->layout_flush_cb && !js->layout_flush_guard) {
    js->layout_flush_guard = 1;
    js->layout_flush_cb(js->layout_flush_ud);
    js->layout_flush_guard = 0;
  }
  // Read only after the flush, since that may have replaced the box tree. The bounds are
  // inclusive: with a root 800 wide, x = 800 goes on to the hit test and x = 800.5 gives NULL.
  kx_box *root = js->layout_root;
  if (!root || x > root->w || y > root->h) return NULL;
  // The inline element drawn at the point, else the node of the box hit.
  return kx_box_hit_node(kx_js_style_env(js), js->style_table, root, x, y, NULL);
}

// A point over another origin's content grafted below a frame answers the
// frame's iframe.
kx_node *visible_hit(kx_node *node) {
  while (node && kx_node_hidden_from_scripts(node)) node = node->parent;
  // NULL when nothing was hit or when no ancestor is visible to scripts.
  return node;
}

JSValue doc_element_from_point(JSContext *ctx, JSValueConst this_val, int argc,
                               JSValueConst *argv) {
  (void)this_val;
  return node_or_null(ctx, visible_hit(hit_node(ctx, argc, argv)));
}

JSValue doc_elements_from_point(JSContext *ctx, JSValueConst this_val, int argc,
                                JSValueConst *argv) {
  (void)this_val;
  // The hit test may run a layout flush, and it is done before the array is made.
  kx_node *hit = hit_node(ctx, argc, argv);
  JSValue array = JS_NewArray(ctx);
  uint32_t n = 0;
  // The list is the hit node's chain of ancestors, not every box under the point. A hit on a span
  // in a paragraph gives span, p, body, html, and a sibling that overlaps them is not listed.
  for (kx_node *node = visible_hit(hit); node; node = node->parent)
    if (node->kind == KX_NODE_ELEMENT) array_push(ctx, array, &n, node);
  return array;
}

// ---------------------------------------------------------------------------
// Fixed and inert members
// ---------------------------------------------------------------------------

JSValue doc_undefined(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)ctx;
  (void)this_val;
  (void)argc;
  (void)argv;
  // Shared by members that are present but do nothing, among them write, writeln, open, close and
  // exitFullscreen, so a page calling them carries on without an error.
  return JS_UNDEFINED;
}

JSValue doc_false(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)ctx;
  (void)this_val;
  (void)argc;
  (void)argv;
  return JS_FALSE;
}

JSValue doc_true(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)ctx;
  (void)this_val;
  (void)argc;
  (void)argv;
  // Answers both document.hasFocus() and document.fonts.check(), whatever the arguments.
  return JS_TRUE;
}

JSValue doc_design_mode(JSContext *ctx, JSValueConst this_val) {
  (void)this_val;
  return JS_NewString(ctx, "off");
}

JSValue doc_empty_string(JSContext *ctx, JSValueConst this_val) {
  (void)this_val;
  return JS_NewString(ctx, "");
}

JSValue doc_null_getter(JSContext *ctx, JSValueConst this_val) {
  (void)ctx;
  (void)this_val;
  return JS_NULL;
}

JSValue doc_zero_getter(JSContext *ctx, JSValueConst this_val) {
  (void)this_val;
  return JS_NewInt32(ctx, 0);
}

JSValue doc_false_getter(JSContext *ctx, JSValueConst this_val) {
  (void)ctx;
  (void)this_val;
  return JS_FALSE;
}

JSValue doc_visible(JSContext *ctx, JSValueConst this_val) {
  (void)this_val;
  return JS_NewString(ctx, "visible");
}

// The plain object behind document.fonts: its methods are ordinary
// enumerable properties, made anew per read.
const kx_member k_font_set_members[] = {
    KX_DEF_FIELD_METHOD("check", 1, doc_true),
    KX_DEF_FIELD_METHOD("load", 2, kx_returns_resolved_undefined),
    KX_DEF_FIELD_METHOD("add", 1, doc_undefined),
    KX_DEF_FIELD_METHOD("delete", 1, doc_undefined),
    KX_DEF_FIELD_METHOD("clear", 0, doc_undefined),
    KX_DEF_FIELD_METHOD("forEach", 1, doc_undefined),
};

}  // namespace

const kx_interface kx_font_set_interface =
    KX_INTERFACE("FontFaceSet", KX_ON_OBJECT, k_font_set_members);

namespace {

JSValue doc_fonts(JSContext *ctx, JSValueConst this_val) {
  (void)this_val;
  // A new object is made on each read, so document.fonts === document.fonts is false and
  // properties a page sets on it do not last.
  JSValue fonts = JS_NewObject(ctx);
  if (JS_IsException(fonts)) return fonts;
  // ready is a promise resolved with the font set itself. The duplicate gives the promise a
  // reference of its own, leaving the one in fonts for the return.
  JS_SetPropertyStr(ctx, fonts, "ready", kx_promise_resolve_take(ctx, JS_DupValue(ctx, fonts)));
  JS_SetPropertyStr(ctx, fonts, "status", JS_NewString(ctx, "loaded"));
  kx_interface_install(ctx, fonts, &kx_font_set_interface);
  JS_SetPropertyStr(ctx, fonts, "size", JS_NewInt32(ctx, 0));
  return fonts;
}

// The window's getSelection, called with the same arguments.
JSValue doc_get_selection(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)this_val;
  JSValue global = JS_GetGlobalObject(ctx);
  // Looked up at each call, so a page that replaces window.getSelection changes this member too.
  // If the property is not a function, the answer is null.
  JSValue fn = JS_GetPropertyStr(ctx, global, "getSelection");
  JSValue out = JS_NULL;
  if (JS_IsFunction(ctx, fn)) out = JS_Call(ctx, fn, global, argc, argv);
  // Only a failed lookup is cleared here. An exception thrown by the called function stays in out
  // and reaches the page.
  if (JS_IsException(fn)) kx_js_clear_exception(ctx);
  JS_FreeValue(ctx, fn);
  JS_FreeValue(ctx, global);
  return out;
}

// addEventListener and its kin: the window's own natives (window and
// document listeners share the document root).
JSValue doc_listener_method(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv,
                            int magic) {
  (void)this_val;
  // The order has to match the magic numbers 0 to 4 in kx_document_funcs.
  static const char *const names[] = {"addEventListener", "removeEventListener", "attachEvent",
                                      "detachEvent", "dispatchEvent"};
  JSValue global = JS_GetGlobalObject(ctx);
  JSValue fn = JS_GetPropertyStr(ctx, global, names[magic]);
  JSValue out = JS_UNDEFINED;
  // The global object is passed as this, not the document, so the window's native works on its own
  // object. A name that holds no function answers undefined.
  if (JS_IsFunction(ctx, fn)) out = JS_Call(ctx, fn, global, argc, argv);
  if (JS_IsException(fn)) kx_js_clear_exception(ctx);
  JS_FreeValue(ctx, fn);
  JS_FreeValue(ctx, global);
  return out;
}

// ---------------------------------------------------------------------------
// title, cookie, referrer, readyState, compatMode, dir
// ---------------------------------------------------------------------------

JSValue doc_title(JSContext *ctx, JSValueConst this_val) {
  (void)this_val;
  kx_node *root = root_of(ctx);
  kx_node *title = root ? kx_node_find_first_element(root, "title") : NULL;
  if (!title) return JS_NewString(ctx, "");
  char *text = kx_node_collect_text(title);
  JSValue out = JS_NewString(ctx, text ? text : "");
  g_free(text);
  return out;
}

JSValue doc_set_title(JSContext *ctx, JSValueConst this_val, JSValueConst value) {
  (void)this_val;
  kx_js *js = js_of(ctx);
  kx_node *root = root_of(ctx);
  // Converted before the tree is touched, so a value that cannot become text leaves the old title
  // as it was.
  char *text = kx_value_text_dup(ctx, value);
  if (!text || !js || !root) {
    g_free(text);
    return JS_UNDEFINED;
  }
  kx_node *title = kx_node_find_first_element(root, "title");
  // A page without a title gets one, placed in head or, if there is no head, directly below the
  // root.
  if (!title) {
    kx_node *head = kx_node_find_first_element(root, "head");
    title = kx_node_new_element(g_strdup("title"));
    kx_node_append_child(head ? head : root, title);
    // A root that has a tag index must be told about the new element, or lookups by tag through
    // that index would miss it.
    if (root->index && root->index->tag_index) kx_doc_tag_index_subtree_added(root, title);
  }
  while (title->first_child) {
    // An old child may still be in use, by a running listener or through a script wrapper. Such a
    // child moves to the detached set, and only one with neither is freed, since freeing it
    // otherwise would leave a dangling pointer.
    kx_node *child = kx_node_remove(title->first_child);
    if (js->listener_depth > 0 || child->wrapper)
      kx_js_detached_add(js, child);
    else
      kx_node_free(child);
  }
  // The text now belongs to the new node, so it is not freed on this path, unlike on the early
  // return above.
  kx_node_append_child(title, kx_node_new_text(text));
  js->dom_mutated = 1;
  js->dom_generation++;
  return JS_UNDEFINED;
}

// document.cookie reads and writes the jar the page's requests use, at the
// moment it is asked (the script host decides which jar, the network how a
// cookie line is taken).
JSValue doc_cookie(JSContext *ctx, JSValueConst this_val) {
  (void)this_val;
  char *text = kx_js_document_cookie(js_of(ctx));
  JSValue out = JS_NewString(ctx, text);
  g_free(text);
  return out;
}

JSValue doc_set_cookie(JSContext *ctx, JSValueConst this_val, JSValueConst value) {
  (void)this_val;
  kx_js *js = js_of(ctx);
  // Without a context the value is not converted at all, so its toString() does not run. g_free
  // accepts the NULL this leaves.
  char *text = js ? kx_value_text_dup(ctx, value) : NULL;
  if (text) kx_js_document_cookie_set(js, text);
  g_free(text);
  return JS_UNDEFINED;
}

JSValue doc_referrer(JSContext *ctx, JSValueConst this_val) {
  (void)this_val;
  kx_js *js = js_of(ctx);
  return JS_NewString(ctx, js && js->referrer ? js->referrer : "");
}

JSValue doc_ready_state(JSContext *ctx, JSValueConst this_val) {
  (void)this_val;
  kx_js *js = js_of(ctx);
  int state = js ? js->ready_state : 0;
  // 1 is interactive and 2 is complete. Every other value reads as loading, which includes the 0
  // used when there is no context.
  return JS_NewString(ctx, state == 1 ? "interactive" : state == 2 ? "complete" : "loading");
}

JSValue doc_compat_mode(JSContext *ctx, JSValueConst this_val) {
  (void)this_val;
  kx_node *root = root_of(ctx);
  return JS_NewString(ctx, root && (root->flags & KX_NODE_QUIRKS) ? "BackCompat" : "CSS1Compat");
}

JSValue doc_dir(JSContext *ctx, JSValueConst this_val) {
  (void)this_val;
  kx_node *root = root_of(ctx);
  kx_node *html = root ? kx_node_find_first_element(root, "html") : NULL;
  const char *dir = html ? kx_element_get_attr(html, "dir") : NULL;
  // Only these keywords are reported, always in the spelling given here: dir="RTL" reads back as
  // "rtl", while an unknown value or a missing attribute reads as an empty string.
  static const char *const known[] = {"ltr", "rtl", "auto"};
  for (const char *k : known)
    if (dir && g_ascii_strcasecmp(dir, k) == 0) return JS_NewString(ctx, k);
  return JS_NewString(ctx, "");
}

JSValue doc_set_dir(JSContext *ctx, JSValueConst this_val, JSValueConst value) {
  (void)this_val;
  kx_js *js = js_of(ctx);
  kx_node *root = root_of(ctx);
  kx_node *html = root ? kx_node_find_first_element(root, "html") : NULL;
  // This check also covers js: an html element is found only below a root, and root_of gives a
  // root only when the context has a kx_js. The later write through js relies on that.
  if (!html) return JS_UNDEFINED;
  char *text = kx_value_text_dup(ctx, value);
  if (!text) return JS_UNDEFINED;
  // The text is stored as given, without checking it against the known keywords. doc_dir does that
  // filtering on reading, so an unknown value is kept in the attribute but not reported.
  kx_element_set_attr(html, "dir", text);
  g_free(text);
  js->dom_mutated = 1;
  return JS_UNDEFINED;
}

// Adapts the plain no-op setter to accessors with a magic number, whose setters take one more
// argument. It makes assignments to body, head, forms, images, scripts and all go nowhere.
JSValue noop_set_magic(JSContext *ctx, JSValueConst this_val, JSValueConst value, int magic) {
  (void)magic;
  return kx_element_noop_set(ctx, this_val, value);
}

}  // namespace

#define DOC_GET(name, getter) JS_CGETSET_DEF(name, getter, kx_element_noop_set)

// The last number of each magic entry selects a case in doc_query or an entry in the names and
// tags arrays above, so the two sides must be changed together. Some names share one function:
// rootElement answers like documentElement, and createNodeIterator makes the same object as
// createTreeWalker.
static const kx_member kx_document_funcs[] = {
    KX_DEF_METHOD("getElementById", 1, doc_get_by_id),
    KX_DEF_METHOD("createElement", 1, doc_create_element),
    KX_DEF_METHOD("createElementNS", 2, doc_create_element_ns),
    KX_DEF_METHOD("createTextNode", 1, doc_create_text),
    KX_DEF_METHOD("createComment", 1, doc_create_comment),
    KX_DEF_METHOD("createEvent", 1, doc_create_event),
    KX_DEF_METHOD("createDocumentFragment", 0, doc_create_fragment),
    KX_DEF_METHOD_MAGIC("getElementsByTagName", 1, doc_query, 0),
    KX_DEF_METHOD_MAGIC("getElementsByTagNameNS", 2, doc_query, 1),
    KX_DEF_METHOD_MAGIC("getElementsByClassName", 1, doc_query, 2),
    KX_DEF_METHOD_MAGIC("querySelector", 1, doc_query, 3),
    KX_DEF_METHOD_MAGIC("querySelectorAll", 1, doc_query, 4),
    KX_DEF_GETTER("documentElement", doc_document_element),
    KX_DEF_ACCESSOR_MAGIC("body", doc_first_named, noop_set_magic, 0),
    KX_DEF_ACCESSOR_MAGIC("head", doc_first_named, noop_set_magic, 1),
    KX_DEF_GETTER("activeElement", doc_active_element),
    KX_DEF_ACCESSOR_MAGIC("forms", doc_by_tag_getter, noop_set_magic, 0),
    KX_DEF_ACCESSOR_MAGIC("images", doc_by_tag_getter, noop_set_magic, 1),
    KX_DEF_GETTER("links", doc_links),
    KX_DEF_ACCESSOR_MAGIC("scripts", doc_by_tag_getter, noop_set_magic, 2),
    KX_DEF_GETTER("styleSheets", empty_array_getter),
    KX_DEF_GETTER("embeds", empty_array_getter),
    KX_DEF_GETTER("plugins", empty_array_getter),
    KX_DEF_GETTER("designMode", doc_design_mode),
    KX_DEF_GETTER("lastModified", doc_empty_string),
    KX_DEF_ACCESSOR_MAGIC("all", doc_by_tag_getter, noop_set_magic, 3),
    KX_DEF_GETTER("anchors", doc_anchors),
    KX_DEF_GETTER("applets", empty_array_getter),
    KX_DEF_GETTER("fonts", doc_fonts),
    KX_DEF_ACCESSOR("implementation", kx_document_implementation, NULL),
    KX_DEF_METHOD("write", 1, doc_undefined),
    KX_DEF_METHOD("writeln", 1, doc_undefined),
    KX_DEF_METHOD("open", 0, doc_undefined),
    KX_DEF_METHOD("close", 0, doc_undefined),
    KX_DEF_METHOD("execCommand", 3, doc_false),
    KX_DEF_METHOD("hasFocus", 0, doc_true),
    KX_DEF_METHOD("elementFromPoint", 2, doc_element_from_point),
    KX_DEF_METHOD("elementsFromPoint", 2, doc_elements_from_point),
    KX_DEF_METHOD("createRange", 0, kx_document_create_range),
    KX_DEF_METHOD("createTreeWalker", 3, kx_document_create_tree_walker),
    KX_DEF_METHOD("createNodeIterator", 3, kx_document_create_tree_walker),
    KX_DEF_METHOD("getSelection", 0, doc_get_selection),
    KX_DEF_METHOD("adoptNode", 1, doc_adopt_node),
    KX_DEF_METHOD("importNode", 2, doc_import_node),
    KX_DEF_METHOD("exitFullscreen", 0, doc_undefined),
    KX_DEF_METHOD("queryCommandSupported", 1, doc_false),
    KX_DEF_METHOD("queryCommandEnabled", 1, doc_false),
    KX_DEF_METHOD("queryCommandState", 1, doc_false),
    KX_DEF_METHOD("queryCommandValue", 1, doc_undefined),
    KX_DEF_GETTER("currentScript", doc_current_script),
    KX_DEF_GETTER("rootElement", doc_document_element),
    KX_DEF_GETTER("fullscreenElement", doc_null_getter),
    KX_DEF_GETTER("fullscreenEnabled", doc_zero_getter),
    KX_DEF_GETTER("scrollingElement", doc_scrolling_element),
    KX_DEF_METHOD_MAGIC("addEventListener", 2, doc_listener_method, 0),
    KX_DEF_METHOD_MAGIC("removeEventListener", 2, doc_listener_method, 1),
    KX_DEF_METHOD_MAGIC("attachEvent", 2, doc_listener_method, 2),
    KX_DEF_METHOD_MAGIC("detachEvent", 2, doc_listener_method, 3),
    KX_DEF_METHOD_MAGIC("dispatchEvent", 1, doc_listener_method, 4),
    KX_DEF_METHOD_MAGIC("getElementsByName", 1, doc_query, 5),
    KX_DEF_METHOD_MAGIC("getItems", 1, doc_query, 6),
    KX_DEF_ACCESSOR("title", doc_title, doc_set_title),
    KX_DEF_ACCESSOR("cookie", doc_cookie, doc_set_cookie),
    KX_DEF_GETTER("referrer", doc_referrer),
    KX_DEF_GETTER("readyState", doc_ready_state),
    KX_DEF_GETTER("hidden", doc_false_getter),
    KX_DEF_GETTER("visibilityState", doc_visible),
    KX_DEF_GETTER("compatMode", doc_compat_mode),
    KX_DEF_ACCESSOR("dir", doc_dir, doc_set_dir),
};

const kx_interface kx_document_interface =
    KX_INTERFACE("Document", KX_ON_OBJECT, kx_document_funcs);

// The document's fixed data properties, installed before its members:
// ordinary properties a page may overwrite.
static JSValue field_document_url(JSContext *ctx, JSValueConst obj) {
  (void)obj;
  // Shared by URL, documentURI and baseURI, so a base element in the page does not change baseURI.
  kx_js *js = kx_js_from_context(ctx);
  return JS_NewString(ctx, js && js->document_url ? js->document_url : "");
}

static JSValue field_global(JSContext *ctx, JSValueConst obj) {
  (void)obj;
  // JS_GetGlobalObject returns a new reference, which passes to whoever receives the field's
  // value.
  return JS_GetGlobalObject(ctx);
}

static JSValue field_null(JSContext *ctx, JSValueConst obj) {
  (void)ctx, (void)obj;
  return JS_NULL;
}

static const kx_member k_document_fields[] = {
    KX_DEF_FIELD_VALUE("URL", field_document_url),
    KX_DEF_FIELD_VALUE("documentURI", field_document_url),
    KX_DEF_FIELD_VALUE("baseURI", field_document_url),
    KX_DEF_FIELD_STRING("characterSet", "UTF-8"),
    KX_DEF_FIELD_STRING("charset", "UTF-8"),
    KX_DEF_FIELD_STRING("inputEncoding", "UTF-8"),
    KX_DEF_FIELD_STRING("contentType", "text/html"),
    KX_DEF_FIELD_STRING("domain", ""),
    KX_DEF_FIELD_VALUE("defaultView", field_global),
    KX_DEF_FIELD_VALUE("ownerDocument", field_null),
    KX_DEF_FIELD_STRING("nodeName", "#document"),
    KX_DEF_FIELD_INT("nodeType", 9),
    KX_DEF_FIELD_VALUE("doctype", field_null),
    KX_DEF_FIELD_STRING("xmlVersion", "1.0"),
    KX_DEF_FIELD_VALUE("xmlEncoding", field_null),
    KX_DEF_FIELD_BOOL("xmlStandalone", 0),
};

const kx_interface kx_document_fields_interface =
    KX_INTERFACE("Document (fixed values)", KX_ON_OBJECT, k_document_fields);

// Builds the document and publishes it on the global object. No exception is left pending: each
// failure is cleared, and the page then does without that part.
void kx_document_install(kx_js *js, JSContext *ctx, JSValueConst global) {
  if (!js || !ctx) return;
  JSValue document = JS_NewObject(ctx);
  if (JS_IsException(document)) {
    kx_js_clear_exception(ctx);
    return;
  }
  JSValue ctor = JS_GetPropertyStr(ctx, global, "Document");
  // If the page's global has no Document constructor, the object keeps its default prototype. With
  // one, document instanceof Document holds. Both values are freed afterwards because
  // JS_SetPrototype keeps its own reference.
  JSValue proto = JS_IsObject(ctor) ? JS_GetPropertyStr(ctx, ctor, "prototype") : JS_UNDEFINED;
  if (JS_IsObject(proto)) JS_SetPrototype(ctx, document, proto);
  JS_FreeValue(ctx, proto);
  JS_FreeValue(ctx, ctor);
  // A failed property read leaves an exception pending even though the object tests above simply
  // skip it. It is cleared here so that it does not surface in a later, unrelated call.
  if (JS_HasException(ctx)) kx_js_clear_exception(ctx);

  kx_interface_install(ctx, document, &kx_document_fields_interface);
  kx_interface_install(ctx, document, &kx_document_interface);

  JSValue location = kx_location_new(ctx);
  if (JS_IsException(location)) {
    kx_js_clear_exception(ctx);
    location = JS_NULL;
  }
  // Both names refer to one location object. JS_SetPropertyStr consumes a reference each time, so
  // the first call gets a duplicate and the second gets the original.
  JS_SetPropertyStr(ctx, document, "location", JS_DupValue(ctx, location));
  JS_SetPropertyStr(ctx, global, "location", location);
  // This hands over the only reference held here, so anything to be put on the document has to be
  // set before this line.
  JS_SetPropertyStr(ctx, global, "document", document);
  if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
}
