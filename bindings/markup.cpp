// Identity, text and markup members of node wrappers: names, text
// getters and setters, innerHTML/outerHTML, id/className/hidden and the
// dataset map (dataset.cpp).
#include "bindings/bindings_internal.h"
#include "url/kx_url.h"

#include <string.h>

#include <string>
#include <vector>

// A conversion that throws makes a member give its empty answer.
static JSValue drop_exception(JSContext *ctx, JSValue answer) {
  // JS_GetException clears the pending exception and hands over its reference, which must be freed
  // here.
  if (JS_HasException(ctx)) JS_FreeValue(ctx, JS_GetException(ctx));
  return answer;
}

// Returns an owned copy, or NULL with the exception still pending; the caller either clears it
// with drop_exception or passes it on. For an object the conversion can run page code, so a node
// pointer taken before the call may be stale after it.
static char *to_string_dup(JSContext *ctx, JSValueConst value) {
  const char *text = JS_ToCString(ctx, value);
  if (!text) return NULL;
  char *out = g_strdup(text);
  JS_FreeCString(ctx, text);
  return out;
}

// Accepts NULL and nodes of other kinds and answers 0 for them, so callers may use it before any
// check of their own.
static int named(const kx_node *node, const char *name) {
  return node && node->kind == KX_NODE_ELEMENT && node->name &&
         g_ascii_strcasecmp(node->name, name) == 0;
}

// ---------------------------------------------------------------------------
// Names
// ---------------------------------------------------------------------------

// The stored name when it has a capital letter (SVG names such as
// clipPath), else the name in ASCII upper case. Returns owned.
static char *display_name(const char *name) {
  // "div" becomes "DIV", while "clipPath" has a capital letter and is returned as stored.
  for (const char *p = name; *p; p++)
    if (g_ascii_isupper(*p)) return g_strdup(name);
  return g_ascii_strup(name, -1);
}

// Takes ownership of `text`, which must not be NULL, and frees it once the engine has its own
// copy.
static JSValue owned_string(JSContext *ctx, char *text) {
  JSValue out = JS_NewString(ctx, text);
  g_free(text);
  return out;
}

JSValue kx_markup_tag_name(JSContext *ctx, JSValueConst this_val) {
  kx_node *node = kx_this_node(ctx, this_val);
  if (!node || node->kind != KX_NODE_ELEMENT || !node->name) return JS_NULL;
  return owned_string(ctx, display_name(node->name));
}

// Gives the stored spelling without the upper-casing that tagName applies.
JSValue kx_markup_local_name(JSContext *ctx, JSValueConst this_val) {
  kx_node *node = kx_this_node(ctx, this_val);
  if (!node || node->kind != KX_NODE_ELEMENT || !node->name) return JS_NULL;
  return JS_NewString(ctx, node->name);
}

JSValue kx_markup_node_type(JSContext *ctx, JSValueConst this_val) {
  kx_node *node = kx_this_node(ctx, this_val);
  if (!node) return JS_NewInt32(ctx, 0);
  // Tested before the kind, because a fragment is a node of kind document with this flag and would
  // otherwise answer 9.
  if (node->flags & KX_NODE_FRAGMENT) return JS_NewInt32(ctx, 11);
  switch (node->kind) {
    case KX_NODE_DOCUMENT: return JS_NewInt32(ctx, 9);
    case KX_NODE_DOCTYPE: return JS_NewInt32(ctx, 10);
    case KX_NODE_ELEMENT: return JS_NewInt32(ctx, 1);
    case KX_NODE_TEXT: return JS_NewInt32(ctx, 3);
    case KX_NODE_COMMENT: return JS_NewInt32(ctx, 8);
    default: return JS_NewInt32(ctx, 0);
  }
}

JSValue kx_markup_node_name(JSContext *ctx, JSValueConst this_val) {
  kx_node *node = kx_this_node(ctx, this_val);
  // A dead wrapper reads as "#text" here, while its nodeType is 0.
  if (!node) return JS_NewString(ctx, "#text");
  if (node->flags & KX_NODE_FRAGMENT) return JS_NewString(ctx, "#document-fragment");
  switch (node->kind) {
    case KX_NODE_DOCUMENT: return JS_NewString(ctx, "#document");
    case KX_NODE_DOCTYPE: return JS_NewString(ctx, node->name ? node->name : "html");
    case KX_NODE_TEXT: return JS_NewString(ctx, "#text");
    case KX_NODE_COMMENT: return JS_NewString(ctx, "#comment");
    case KX_NODE_ELEMENT:
      return node->name ? owned_string(ctx, display_name(node->name)) : JS_NewString(ctx, "");
    default: return JS_NewString(ctx, "");
  }
}

// ---------------------------------------------------------------------------
// Text
// ---------------------------------------------------------------------------

// The texts of every text node of the subtree (the node itself included),
// in tree order, template contents included.
static void collect_text(kx_node *root, std::string *out) {
  int depth = 0;
  for (kx_node *n = root; n; n = kx_walk_next(n, root, &depth, 1))
    if (n->kind == KX_NODE_TEXT && n->text) out->append(n->text);
}

JSValue kx_markup_text_content(JSContext *ctx, JSValueConst this_val) {
  kx_node *node = kx_this_node(ctx, this_val);
  if (!node) return JS_NULL;
  std::string text;
  // Elements add nothing of their own: a br between two text nodes leaves no line feed in the
  // result.
  collect_text(node, &text);
  return JS_NewStringLen(ctx, text.data(), text.size());
}

// Appends `child` (new, unlinked) as the last child of `parent` and, with a
// context, reports the insertion: indexes, DOM generation and the
// "childList" record.
static void append_recorded(kx_js *js, kx_node *parent, kx_node *child) {
  // Linked first, because kx_dom_note_inserted expects a node that already has a parent, and
  // because child->prev_sibling then names the former last child for the record.
  kx_node_append_child(parent, child);
  kx_dom_note_inserted(js, child);
  kx_mut_record_emit(js, "childList", parent, child, NULL, child->prev_sibling, NULL, NULL, NULL);
}

// Replaces the children of `node` by the text: one text node, or with
// `lines` a text node per non-empty line and a br element per line feed.
// The old children leave as the tree mutators remove them (disconnect
// reactions, records, the detached-node set; freed without a context).
static void replace_with_text(JSContext *ctx, JSValueConst this_val, const char *text,
                              int lines) {
  // The function takes the wrapper and not the node, since a wrapper can be asked again after page
  // callbacks have run, while a raw pointer could be left dangling.
  kx_js *js = kx_js_from_context(ctx);
  kx_element_clear_children_recorded(js, kx_this_node(ctx, this_val));
  // Disconnected callbacks may have freed the node itself.
  kx_node *node = kx_this_node(ctx, this_val);
  if (!node) return;
  // Reported here for the removed children, so that the DOM generation advances even when the text
  // is empty and nothing is appended.
  if (js) kx_dom_note_changed(js);
  if (!lines) {
    // An empty string leaves the node with no children at all, not with an empty text node.
    if (*text) append_recorded(js, node, kx_node_new_text(g_strdup(text)));
    return;
  }
  const char *start = text;
  // "a\n\nb" gives the text "a", two br elements and the text "b": the second round finds a line
  // of length 0 and adds only its br. "a\n" ends with a br, as the last round has neither text nor
  // line feed.
  for (;;) {
    const char *nl = strchr(start, '\n');
    size_t len = nl ? (size_t)(nl - start) : strlen(start);
    if (len > 0) append_recorded(js, node, kx_node_new_text(g_strndup(start, len)));
    if (!nl) break;
    append_recorded(js, node, kx_node_new_element(g_strdup("br")));
    start = nl + 1;
  }
}

// Of the document kind only fragments qualify. Without the flag test, an assignment to
// document.textContent would clear the whole page.
static int takes_text_content(const kx_node *node) {
  return node->kind == KX_NODE_ELEMENT ||
         (node->kind == KX_NODE_DOCUMENT && (node->flags & KX_NODE_FRAGMENT));
}

JSValue kx_markup_set_text_content(JSContext *ctx, JSValueConst this_val, JSValueConst value) {
  kx_node *node = kx_this_node(ctx, this_val);
  // Tested before the conversion, so an ignored assignment runs no page code.
  if (!node || !takes_text_content(node)) return JS_UNDEFINED;
  char *text = to_string_dup(ctx, value);
  if (!text) return drop_exception(ctx, JS_UNDEFINED);
  // `node` is not used after the conversion; replace_with_text finds the node again from the
  // wrapper.
  replace_with_text(ctx, this_val, text, 0);
  g_free(text);
  return JS_UNDEFINED;
}

// innerText and outerText: the children become the lines of the string
// as text nodes with a br element for every line feed.
JSValue kx_markup_set_inner_text(JSContext *ctx, JSValueConst this_val, JSValueConst value) {
  kx_node *node = kx_this_node(ctx, this_val);
  if (!node || node->kind != KX_NODE_ELEMENT) return JS_UNDEFINED;
  char *text = to_string_dup(ctx, value);
  if (!text) return drop_exception(ctx, JS_UNDEFINED);
  replace_with_text(ctx, this_val, text, 1);
  g_free(text);
  return JS_UNDEFINED;
}

// The texts of the direct text children.
static std::string child_text(const kx_node *node) {
  // Unlike collect_text this does not descend, so text inside child elements is left out.
  std::string out;
  for (const kx_node *c = node->first_child; c; c = c->next_sibling)
    if (c->kind == KX_NODE_TEXT && c->text) out.append(c->text);
  return out;
}

JSValue kx_markup_text(JSContext *ctx, JSValueConst this_val) {
  kx_node *node = kx_this_node(ctx, this_val);
  if (!node || node->kind != KX_NODE_ELEMENT) return JS_UNDEFINED;
  // kx_option_text_dup returns an owned string, which owned_string frees.
  if (named(node, "option")) return owned_string(ctx, kx_option_text_dup(node));
  if (named(node, "a")) return kx_markup_text_content(ctx, this_val);
  if (named(node, "script") || named(node, "title")) {
    std::string text = child_text(node);
    return JS_NewStringLen(ctx, text.data(), text.size());
  }
  return JS_UNDEFINED;
}

JSValue kx_markup_set_text(JSContext *ctx, JSValueConst this_val, JSValueConst value) {
  kx_node *node = kx_this_node(ctx, this_val);
  // A dead wrapper has a NULL node, which named answers with 0, so the assignment is ignored
  // without a separate test.
  if (named(node, "option") || named(node, "a") || named(node, "script") || named(node, "title"))
    return kx_markup_set_text_content(ctx, this_val, value);
  return JS_UNDEFINED;
}

static int is_char_data(const kx_node *n) {
  return n && (n->kind == KX_NODE_TEXT || n->kind == KX_NODE_COMMENT);
}

JSValue kx_markup_node_value(JSContext *ctx, JSValueConst this_val) {
  kx_node *node = kx_this_node(ctx, this_val);
  if (!is_char_data(node)) return JS_NULL;
  return JS_NewString(ctx, node->text ? node->text : "");
}

JSValue kx_markup_set_node_value(JSContext *ctx, JSValueConst this_val, JSValueConst value) {
  kx_node *node = kx_this_node(ctx, this_val);
  // Elements, documents and dead wrappers ignore the assignment, and the value is not converted
  // for them.
  if (!is_char_data(node)) return JS_UNDEFINED;
  char *text = to_string_dup(ctx, value);
  if (!text) return drop_exception(ctx, JS_UNDEFINED);
  // The conversion ran page code, which may have freed the node.
  node = kx_this_node(ctx, this_val);
  // The kind is tested again along with the pointer. On this way out `text` has not been handed
  // over yet and must be freed here.
  if (!is_char_data(node)) {
    g_free(text);
    return JS_UNDEFINED;
  }
  kx_js *js = kx_js_from_context(ctx);
  // The old text is copied before the replacement, because the record needs it afterwards. Only
  // text nodes are recorded; for a comment, or without a context, old_text stays NULL.
  char *old_text = js && node->kind == KX_NODE_TEXT ? g_strdup(node->text ? node->text : "") : NULL;
  // The node takes ownership of `text`, so it is not freed below.
  kx_node_replace_text_owned(node, text);
  if (old_text) kx_js_record_text_change(js, node, old_text);
  g_free(old_text);
  // Only the flag is set on this line; it does not advance the DOM generation as
  // kx_dom_note_changed would.
  if (js) js->dom_mutated = 1;
  return JS_UNDEFINED;
}

JSValue kx_markup_whole_text(JSContext *ctx, JSValueConst this_val) {
  kx_node *node = kx_this_node(ctx, this_val);
  if (!node || node->kind != KX_NODE_TEXT) return JS_UNDEFINED;
  // Goes back to the start of the unbroken run of text siblings, then reads forward to its end.
  // With the siblings "a", "b", br, "c", the answer for either of the first two is "ab", and for
  // the last it is "c".
  kx_node *first = node;
  while (first->prev_sibling && first->prev_sibling->kind == KX_NODE_TEXT)
    first = first->prev_sibling;
  std::string text;
  for (kx_node *n = first; n && n->kind == KX_NODE_TEXT; n = n->next_sibling)
    if (n->text) text.append(n->text);
  return JS_NewStringLen(ctx, text.data(), text.size());
}

// ---------------------------------------------------------------------------
// Markup
// ---------------------------------------------------------------------------

JSValue kx_markup_inner_html(JSContext *ctx, JSValueConst this_val) {
  kx_node *node = kx_this_node(ctx, this_val);
  if (!node) return JS_NewString(ctx, "");
  return owned_string(ctx, kx_node_inner_html(node));
}

JSValue kx_markup_outer_html(JSContext *ctx, JSValueConst this_val) {
  kx_node *node = kx_this_node(ctx, this_val);
  if (!node) return JS_NewString(ctx, "");
  return owned_string(ctx, kx_node_outer_html(node));
}

// Markup parsed in the context of `context` (an element name, or NULL):
// names that are not HTML tags parse as in body. Returns owned, or NULL.
static kx_node *parse_fragment(const char *context, const char *html) {
  // The name of a custom element, for example, is no HTML tag, so its markup parses as body
  // content. A NULL context, as for a parent that is the document, is treated the same way.
  if (!context || !kx_tag_lookup(context)) context = "body";
  kx_node *fragment = kx_html_parse_fragment_in(context, html, -1);
  // Marked while the nodes are still in the fragment, before the caller links them into the tree,
  // since scripts that arrive through innerHTML or outerHTML do not run.
  if (fragment) kx_mark_scripts_already_started(fragment);
  return fragment;
}

// 1 when `node` is template content or sits inside it.
static int in_template(const kx_node *node) {
  // The walk starts at the node itself, so markup set directly on a template element counts as
  // template content too.
  for (const kx_node *p = node; p; p = p->parent)
    if ((p->flags & KX_NODE_TEMPLATE_CONTENT) || named(p, "template")) return 1;
  return 0;
}

// After markup was inserted under `parent`: the custom elements of the
// new nodes are upgraded (and connected), except inside template content.
static void insertion_follow_up(kx_js *js, kx_node *parent) {
  // Template content is inert: no custom element reactions and no frame documents may start there.
  if (!js || in_template(parent)) return;
  kx_ce_upgrade_subtree_all(js, parent);
  // Frames parsed from the markup get their documents.
  kx_js_connect_frames(js, &parent, 1);
}

JSValue kx_markup_set_inner_html(JSContext *ctx, JSValueConst this_val, JSValueConst value) {
  kx_node *node = kx_this_node(ctx, this_val);
  // Only elements take markup; fragments and dead wrappers ignore the assignment.
  if (!node || node->kind != KX_NODE_ELEMENT) return JS_UNDEFINED;
  char *html = to_string_dup(ctx, value);
  if (!html) return drop_exception(ctx, JS_UNDEFINED);
  kx_js *js = kx_js_from_context(ctx);
  // The conversion ran page code: the node is looked up again.
  kx_element_clear_children_recorded(js, kx_this_node(ctx, this_val));
  // Disconnected callbacks may have freed the element itself.
  node = kx_this_node(ctx, this_val);
  // By now the old children are gone, but there is no element left to fill, so only the string has
  // to be released.
  if (!node) {
    g_free(html);
    return JS_UNDEFINED;
  }
  // The element's own name is the parsing context, because the same markup can give different
  // nodes under different parents.
  kx_node *fragment = parse_fragment(node->name, html);
  g_free(html);
  if (fragment) {
    while (fragment->first_child) append_recorded(js, node, kx_node_adopt(fragment->first_child));
    // The loop has moved every child out, so this frees just the empty fragment.
    kx_node_free(fragment);
  }
  if (js) {
    // Covers the case in which the markup gave no nodes: the cleared children alone must
    // invalidate cached query answers.
    kx_dom_note_changed(js);
    // Comes last because upgrading runs page constructors, which may change the tree; the loop
    // above holds raw pointers and must be finished by then.
    insertion_follow_up(js, node);
  }
  return JS_UNDEFINED;
}

JSValue kx_markup_set_outer_html(JSContext *ctx, JSValueConst this_val, JSValueConst value) {
  kx_node *node = kx_this_node(ctx, this_val);
  kx_node *parent = node ? node->parent : NULL;
  // A node without a parent has no place to put the replacement, so the assignment is ignored, as
  // it is for a dead wrapper.
  if (!parent) return JS_UNDEFINED;
  char *html = to_string_dup(ctx, value);
  if (!html) return drop_exception(ctx, JS_UNDEFINED);
  kx_js *js = kx_js_from_context(ctx);
  // The conversion ran page code, which may have moved or freed the node.
  node = kx_this_node(ctx, this_val);
  // The parent is read again as well: the replacement goes where the node is now, not where it was
  // before the conversion.
  parent = node ? node->parent : NULL;
  if (!parent) {
    g_free(html);
    return JS_UNDEFINED;
  }
  // The node leaves the document: its custom elements hear it first, and
  // a callback that moved the node elsewhere ends the replacement.
  if (js && js->document_root && kx_node_root(node) == js->document_root) {
    // Runs while the node is still linked, and only when it is connected to the document. The
    // callbacks are page code, so afterwards the node is looked up once more and its parent
    // compared.
    kx_ce_disconnect_subtree(js, node);
    node = kx_this_node(ctx, this_val);
    if (!node || node->parent != parent) {
      g_free(html);
      return JS_UNDEFINED;
    }
  }
  // The context is the parent, not the node, because the new nodes become children of the parent.
  kx_node *fragment =
      parse_fragment(parent->kind == KX_NODE_ELEMENT ? parent->name : NULL, html);
  g_free(html);
  // When parsing fails the node stays where it is.
  if (!fragment) return JS_UNDEFINED;
  // Each child is linked directly before `node`, which keeps their order: from p, node and the
  // markup's x, y the list becomes p, x, node and then p, x, y, node. As `node` stays behind them
  // until the end, the tail of the parent's list does not change in this loop.
  while (fragment->first_child) {
    kx_node *child = kx_node_adopt(fragment->first_child);
    child->parent = parent;
    child->next_sibling = node;
    child->prev_sibling = node->prev_sibling;
    // A node that is the first child has no previous sibling to update, so the parent's
    // first_child has to move instead.
    if (node->prev_sibling)
      node->prev_sibling->next_sibling = child;
    else
      parent->first_child = child;
    node->prev_sibling = child;
    // Reported only after all links are set, since the note looks at the child's place in the
    // tree.
    kx_dom_note_inserted(js, child);
    kx_mut_record_emit(js, "childList", parent, child, NULL, child->prev_sibling, node, NULL,
                       NULL);
  }
  kx_node_free(fragment);
  // Read before the removal, while the node still has its links. `prev` is now the last node
  // inserted above, or the old neighbour when the markup was empty.
  kx_node *prev = node->prev_sibling, *next = node->next_sibling;
  kx_node_remove(node);
  if (js) {
    // Must follow kx_node_remove, as the note expects a node without a parent. The node then lives
    // on in the detached-node set, because scripts may still hold its wrapper.
    kx_dom_note_removed(js, node);
    kx_mut_record_emit(js, "childList", parent, NULL, node, prev, next, NULL, NULL);
    insertion_follow_up(js, parent);
  } else {
    // Without a context nothing tracks detached nodes, so the node is freed here.
    kx_node_free(node);
  }
  return JS_UNDEFINED;
}

// ---------------------------------------------------------------------------
// Identity attributes
// ---------------------------------------------------------------------------

static JSValue attr_string(JSContext *ctx, JSValueConst this_val, const char *name) {
  kx_node *node = kx_this_node(ctx, this_val);
  // A dead wrapper answers null; a live node without the attribute answers "".
  if (!node) return JS_NULL;
  const char *value = node->kind == KX_NODE_ELEMENT ? kx_element_get_attr(node, name) : NULL;
  return JS_NewString(ctx, value ? value : "");
}

static JSValue attr_string_set(JSContext *ctx, JSValueConst this_val, JSValueConst value,
                               const char *name) {
  kx_node *node = kx_this_node(ctx, this_val);
  // Tested before the conversion so that no page code runs for a node that has no attributes.
  if (!node || node->kind != KX_NODE_ELEMENT) return JS_UNDEFINED;
  char *text = to_string_dup(ctx, value);
  if (!text) return drop_exception(ctx, JS_UNDEFINED);
  // The conversion ran page code, which may have freed the node.
  kx_attr_write_recorded(kx_js_from_context(ctx), kx_this_node(ctx, this_val), name, text);
  g_free(text);
  return JS_UNDEFINED;
}

static JSValue attr_flag(JSContext *ctx, JSValueConst this_val, const char *name) {
  // Only the presence of the attribute counts: hidden="false" reads as true.
  kx_node *node = kx_this_node(ctx, this_val);
  return JS_NewBool(ctx, node && node->kind == KX_NODE_ELEMENT &&
                             kx_element_get_attr(node, name) != NULL);
}

static JSValue attr_flag_set(JSContext *ctx, JSValueConst this_val, JSValueConst value,
                             const char *name) {
  kx_node *node = kx_this_node(ctx, this_val);
  if (!node || node->kind != KX_NODE_ELEMENT) return JS_UNDEFINED;
  // JS_ToBool runs no page code, unlike a string conversion, so `node` is still good below and is
  // not looked up again.
  int on = JS_ToBool(ctx, value);
  if (on < 0) return drop_exception(ctx, JS_UNDEFINED);
  // Turning the flag on writes an empty value; NULL takes the attribute away.
  kx_attr_write_recorded(kx_js_from_context(ctx), node, name, on ? "" : NULL);
  return JS_UNDEFINED;
}

JSValue kx_markup_id(JSContext *ctx, JSValueConst this_val) {
  return attr_string(ctx, this_val, "id");
}

JSValue kx_markup_set_id(JSContext *ctx, JSValueConst this_val, JSValueConst value) {
  return attr_string_set(ctx, this_val, value, "id");
}

JSValue kx_markup_class_name(JSContext *ctx, JSValueConst this_val) {
  return attr_string(ctx, this_val, "class");
}

JSValue kx_markup_set_class_name(JSContext *ctx, JSValueConst this_val, JSValueConst value) {
  return attr_string_set(ctx, this_val, value, "class");
}

JSValue kx_markup_hidden(JSContext *ctx, JSValueConst this_val) {
  return attr_flag(ctx, this_val, "hidden");
}

JSValue kx_markup_set_hidden(JSContext *ctx, JSValueConst this_val, JSValueConst value) {
  return attr_flag_set(ctx, this_val, value, "hidden");
}

JSValue kx_markup_item_scope(JSContext *ctx, JSValueConst this_val) {
  return attr_flag(ctx, this_val, "itemscope");
}

JSValue kx_markup_set_item_scope(JSContext *ctx, JSValueConst this_val, JSValueConst value) {
  return attr_flag_set(ctx, this_val, value, "itemscope");
}

JSValue kx_markup_item_id(JSContext *ctx, JSValueConst this_val) {
  kx_node *node = kx_this_node(ctx, this_val);
  // The attribute is returned as written, not resolved against the document URL. Unlike id and
  // className, a dead wrapper gives "" here and not null.
  const char *value = node && node->kind == KX_NODE_ELEMENT ? kx_element_get_attr(node, "itemid")
                                                            : NULL;
  return JS_NewString(ctx, value ? value : "");
}

JSValue kx_markup_set_item_id(JSContext *ctx, JSValueConst this_val, JSValueConst value) {
  return attr_string_set(ctx, this_val, value, "itemid");
}

// ---------------------------------------------------------------------------
// Microdata value
// ---------------------------------------------------------------------------

// The attribute that holds the microdata value of `el`'s kind, or NULL
// when the value is the element's text. `url` is set for URL attributes.
static const char *item_value_attr(const kx_node *el, int *url) {
  static const char *const src_names[] = {"audio", "embed", "iframe", "img",
                                          "source", "track", "video"};
  static const char *const href_names[] = {"a", "area", "link"};
  *url = 0;
  // Used by both the getter and the setter of itemValue, so that a value is read from the same
  // attribute it is written to.
  if (named(el, "meta")) return "content";
  for (const char *n : src_names)
    if (named(el, n)) return *url = 1, "src";
  for (const char *n : href_names)
    if (named(el, n)) return *url = 1, "href";
  if (named(el, "object")) return *url = 1, "data";
  if (named(el, "data")) return "value";
  // A time element without a datetime attribute falls through to NULL, so its text is its value,
  // and setting the value then changes the text.
  if (named(el, "time") && kx_element_get_attr(el, "datetime")) return "datetime";
  return NULL;
}

JSValue kx_markup_item_value(JSContext *ctx, JSValueConst this_val) {
  kx_node *node = kx_this_node(ctx, this_val);
  if (!node || node->kind != KX_NODE_ELEMENT) return JS_NULL;
  const char *prop = kx_element_get_attr(node, "itemprop");
  // An element that is no property has no value, even when it is an item itself, so this test
  // comes before the one for itemscope.
  if (!prop || !*prop) return JS_NULL;
  // The value of a property that is itself an item is the element, not a string.
  if (kx_element_get_attr(node, "itemscope")) return kx_make_element(ctx, node);
  int url = 0;
  const char *attr = item_value_attr(node, &url);
  if (!attr) return kx_markup_text_content(ctx, this_val);
  const char *value = kx_element_get_attr(node, attr);
  if (!value) value = "";
  // An empty URL attribute stays "". Resolving it would give the document's own URL instead.
  if (!url || !*value) return JS_NewString(ctx, value);
  kx_js *js = kx_js_from_context(ctx);
  char *resolved = kx_url_resolve(js ? js->document_url : NULL, value);
  // A value that cannot be resolved is returned as written.
  return resolved ? owned_string(ctx, resolved) : JS_NewString(ctx, value);
}

JSValue kx_markup_set_item_value(JSContext *ctx, JSValueConst this_val, JSValueConst value) {
  kx_node *node = kx_this_node(ctx, this_val);
  if (!node || node->kind != KX_NODE_ELEMENT || !node->name) return JS_UNDEFINED;
  // Unlike the other setters here, which ignore what they cannot do, this one throws: the value of
  // an item is the element itself and cannot be replaced by a string.
  if (kx_element_get_attr(node, "itemscope"))
    return JS_ThrowTypeError(ctx, "InvalidAccessError: cannot set itemValue on an item");
  int url = 0;
  const char *attr = item_value_attr(node, &url);
  if (!attr) return kx_markup_set_text_content(ctx, this_val, value);
  // The value is stored as given. Setting "a.png" on an img writes just that to src, and the
  // getter resolves it on each read.
  return attr_string_set(ctx, this_val, value, attr);
}

// ---------------------------------------------------------------------------
// Microdata properties
// ---------------------------------------------------------------------------

static std::vector<std::string> space_tokens(const char *text) {
  std::vector<std::string> out;
  const char *p = text ? text : "";
  // The inner loops test for the terminator before calling strchr, because strchr also finds the
  // NUL at the end of its set; without that test the first loop would run past the end of the
  // text.
  while (*p) {
    while (*p && strchr(" \t\n\f\r", *p)) p++;
    const char *start = p;
    while (*p && !strchr(" \t\n\f\r", *p)) p++;
    if (p > start) out.emplace_back(start, (size_t)(p - start));
  }
  return out;
}

// Compares whole tokens and respects case: "name" is found in "name url" but not in "Name" or
// "names".
static int has_itemprop_token(const kx_node *el, const char *name) {
  for (const std::string &t : space_tokens(kx_element_get_attr(el, "itemprop")))
    if (t == name) return 1;
  return 0;
}

// The property elements of the item `item`, in document order.
static std::vector<kx_node *> item_properties(kx_js *js, kx_node *item) {
  std::vector<kx_node *> queue, found;
  GHashTable *visited = g_hash_table_new(g_direct_hash, g_direct_equal);
  // The item counts as visited from the start, so an itemref that leads back to it cannot make it
  // a property of itself.
  g_hash_table_add(visited, item);
  for (kx_node *c = item->first_child; c; c = c->next_sibling)
    if (c->kind == KX_NODE_ELEMENT) queue.push_back(c);
  const char *refs = kx_element_get_attr(item, "itemref");
  // itemref ids are looked up in the document only; without a document root just the item's own
  // children are searched.
  if (js && js->document_root && refs && *refs) {
    std::vector<std::string> tokens = space_tokens(refs);
    for (size_t i = 0; i < tokens.size(); i++) {
      int repeated = 0;
      // A repeated id is looked up once. The visited set would also stop the second entry, but
      // only after another search of the tree.
      for (size_t j = 0; j < i; j++) repeated |= tokens[j] == tokens[i];
      kx_node *el = repeated ? NULL : kx_node_find_by_id(js->document_root, tokens[i].c_str());
      if (el) queue.push_back(el);
    }
  }
  GHashTable *props = g_hash_table_new(g_direct_hash, g_direct_equal);
  // The queue grows while it is read, so it is walked by index: push_back may move the storage and
  // would invalidate an iterator or a reference.
  for (size_t i = 0; i < queue.size(); i++) {
    kx_node *el = queue[i];
    // g_hash_table_add returns FALSE for a key already present. An element reached both as a
    // descendant and through itemref is thus handled once, and ids that refer to each other in a
    // circle cannot loop forever.
    if (!g_hash_table_add(visited, el)) continue;
    const char *prop = kx_element_get_attr(el, "itemprop");
    if (prop && *prop) g_hash_table_add(props, el);
    // A nested item can be a property of this item, but the properties below it are its own, so
    // the search does not go into it.
    if (kx_element_get_attr(el, "itemscope")) continue;
    for (kx_node *c = el->first_child; c; c = c->next_sibling)
      if (c->kind == KX_NODE_ELEMENT) queue.push_back(c);
  }
  g_hash_table_destroy(visited);
  // Document order: one walk over the document (or the item's own tree).
  kx_node *top = js && js->document_root ? js->document_root : kx_node_root(item);
  int depth = 0;
  // The queue order mixes tree levels and itemref targets, so the result is collected by a second
  // walk. The size test ends that walk as soon as every property has been found.
  for (kx_node *n = top; n && g_hash_table_size(props) > found.size();
       n = kx_walk_next(n, top, &depth, 1))
    if (g_hash_table_contains(props, n)) found.push_back(n);
  g_hash_table_destroy(props);
  return found;
}

static JSValue property_values(JSContext *ctx, JSValueConst this_val, int argc,
                               JSValueConst *argv) {
  (void)argc, (void)argv;
  JSValue out = JS_NewArray(ctx);
  int32_t n = kx_js_array_length(ctx, this_val);
  for (int32_t i = 0; i < n && !JS_IsException(out); i++) {
    JSValue el = JS_GetPropertyUint32(ctx, this_val, (uint32_t)i);
    // The value is computed before `el` is released, because the getter works on the wrapper. An
    // entry that is not a live wrapper gives null.
    JSValue value = kx_element_node(el) ? kx_markup_item_value(ctx, el) : JS_NULL;
    JS_FreeValue(ctx, el);
    // A value that fails becomes null, so the array keeps one entry for each list entry and the
    // indexes of both still match.
    if (JS_IsException(value)) value = drop_exception(ctx, JS_NULL);
    JS_SetPropertyUint32(ctx, out, (uint32_t)i, value);
  }
  return out;
}

// Declared ahead because the three depend on each other: the table below names this function,
// which calls properties_named, which installs the interface made from the tables.
static JSValue properties_named_item(JSContext *ctx, JSValueConst this_val, int argc,
                                     JSValueConst *argv);

// The methods of `properties` and of its lists for one property name, on
// top of those of every static node list.
static const kx_member k_item_properties_members[] = {
    KX_DEF_METHOD("namedItem", 1, properties_named_item),
};
static const kx_member k_property_list_members[] = {
    KX_DEF_METHOD("getValues", 0, property_values),
};

const kx_interface kx_item_properties_interface =
    KX_INTERFACE("HTMLPropertiesCollection", KX_ON_OBJECT, k_item_properties_members);
const kx_interface kx_property_list_interface =
    KX_INTERFACE("PropertyNodeList", KX_ON_OBJECT, k_property_list_members);

// The elements of the list `props` whose itemprop holds `name`, as a node
// list with getValues.
static JSValue properties_named(JSContext *ctx, JSValueConst props, const char *name) {
  std::vector<kx_node *> hits;
  // A NULL name, from namedItem called without an argument, makes the loop run zero times and
  // gives an empty list.
  int32_t n = name ? kx_js_array_length(ctx, props) : 0;
  for (int32_t i = 0; i < n; i++) {
    JSValue el = JS_GetPropertyUint32(ctx, props, (uint32_t)i);
    kx_node *node = kx_element_node(el);
    // Only the reference fetched from the list is dropped here; the list still holds the wrapper,
    // and `node` is borrowed from the tree.
    JS_FreeValue(ctx, el);
    if (node && node->kind == KX_NODE_ELEMENT && has_itemprop_token(node, name))
      hits.push_back(node);
  }
  JSValue list = kx_static_node_list(ctx, hits.data(), hits.size());
  if (JS_IsException(list)) return list;
  kx_interface_install(ctx, list, &kx_property_list_interface);
  return list;
}

static JSValue properties_named_item(JSContext *ctx, JSValueConst this_val, int argc,
                                     JSValueConst *argv) {
  if (argc < 1) return properties_named(ctx, this_val, NULL);
  char *name = to_string_dup(ctx, argv[0]);
  // The exception is still pending, and here it is passed on to the caller.
  if (!name) return JS_EXCEPTION;
  JSValue out = properties_named(ctx, this_val, name);
  g_free(name);
  return out;
}

JSValue kx_markup_properties(JSContext *ctx, JSValueConst this_val) {
  // An element without itemscope gets an empty list, which still has its names array and its
  // methods, so page code need not test for null.
  kx_node *node = kx_this_node(ctx, this_val);
  std::vector<kx_node *> props;
  if (node && node->kind == KX_NODE_ELEMENT && kx_element_get_attr(node, "itemscope"))
    props = item_properties(kx_js_from_context(ctx), node);
  JSValue list = kx_static_node_list(ctx, props.data(), props.size());
  if (JS_IsException(list)) return list;
  // Collects each name once, in the order first met: properties with itemprop "name url" and
  // "name" give the names "name" and "url".
  std::vector<std::string> names;
  for (kx_node *p : props)
    for (const std::string &t : space_tokens(kx_element_get_attr(p, "itemprop"))) {
      int seen = 0;
      for (const std::string &n : names) seen |= n == t;
      if (!seen) names.push_back(t);
    }
  JSValue names_array = JS_NewArray(ctx);
  for (size_t i = 0; i < names.size(); i++)
    JS_SetPropertyUint32(ctx, names_array, (uint32_t)i, JS_NewString(ctx, names[i].c_str()));
  // JS_PROP_WRITABLE is left out, so a plain assignment from the page cannot replace `names` or
  // the lists stored by name below.
  const int flags = JS_PROP_CONFIGURABLE | JS_PROP_ENUMERABLE;
  JS_DefinePropertyValueStr(ctx, list, "names", names_array, flags);
  kx_interface_install(ctx, list, &kx_item_properties_interface);
  // A property called like one of these must not hide the list's own member. An itemprop of
  // "item", for example, gets no member of its own and is reached through namedItem("item").
  static const char *const reserved[] = {"length", "item",    "forEach", "names", "namedItem",
                                         "getValues", "entries", "keys", "values"};
  for (const std::string &n : names) {
    int skip = 0;
    for (const char *r : reserved) skip |= n == r;
    // Index-like names would overwrite the list's entries.
    if (skip || g_ascii_isdigit(n[0])) continue;
    // Works from the finished list, reading its length and entries, so the list has to be filled
    // before this loop. The element lists are made here once and not at each access.
    JSValue named = properties_named(ctx, list, n.c_str());
    // The list is still returned, with the exception cleared, but without the members for this
    // name and those after it.
    if (JS_IsException(named)) return drop_exception(ctx, list);
    JS_DefinePropertyValueStr(ctx, list, n.c_str(), named, flags);
  }
  return list;
}

// ---------------------------------------------------------------------------
// Interface table
// ---------------------------------------------------------------------------

static const kx_member k_markup_members[] = {
    KX_DEF_GETTER("tagName", kx_markup_tag_name, KX_ON_ELEMENT),
    KX_DEF_GETTER("localName", kx_markup_local_name, KX_ON_ELEMENT),
    KX_DEF_ACCESSOR("textContent", kx_markup_text_content, kx_markup_set_text_content),
    KX_DEF_ACCESSOR("innerText", kx_markup_text_content, kx_markup_set_inner_text, KX_ON_ELEMENT),
    KX_DEF_ACCESSOR("outerText", kx_markup_text_content, kx_markup_set_inner_text, KX_ON_ELEMENT),
    KX_DEF_ACCESSOR("text", kx_markup_text, kx_markup_set_text, KX_ON_ELEMENT),
    KX_DEF_ACCESSOR("id", kx_markup_id, kx_markup_set_id, KX_ON_ELEMENT),
    KX_DEF_ACCESSOR("className", kx_markup_class_name, kx_markup_set_class_name, KX_ON_ELEMENT),
    KX_DEF_ACCESSOR("innerHTML", kx_markup_inner_html, kx_markup_set_inner_html, KX_ON_ELEMENT),
    KX_DEF_ACCESSOR("outerHTML", kx_markup_outer_html, kx_markup_set_outer_html, KX_ON_ELEMENT),
    KX_DEF_ACCESSOR("itemScope", kx_markup_item_scope, kx_markup_set_item_scope, KX_ON_ELEMENT),
    KX_DEF_ACCESSOR("itemId", kx_markup_item_id, kx_markup_set_item_id, KX_ON_ELEMENT),
    KX_DEF_ACCESSOR("itemValue", kx_markup_item_value, kx_markup_set_item_value, KX_ON_ELEMENT),
    KX_DEF_GETTER("nodeType", kx_markup_node_type),
    KX_DEF_ACCESSOR("nodeValue", kx_markup_node_value, kx_markup_set_node_value),
    KX_DEF_ACCESSOR("data", kx_markup_node_value, kx_markup_set_node_value, KX_ON_CHARDATA),
    KX_DEF_GETTER("wholeText", kx_markup_whole_text, KX_ON_CHARDATA),
    KX_DEF_GETTER("nodeName", kx_markup_node_name),
    KX_DEF_GETTER("dataset", kx_markup_dataset, KX_ON_ELEMENT),
    KX_DEF_ACCESSOR("hidden", kx_markup_hidden, kx_markup_set_hidden, KX_ON_ELEMENT),
    KX_DEF_GETTER("properties", kx_markup_properties, KX_ON_ELEMENT),
};

// In the table, data and nodeValue use the same pair of functions, and innerText reads through the
// getter of textContent; a change to one of these functions therefore shows under the other name
// too.
const kx_interface kx_node_markup_interface =
    KX_INTERFACE("Node (identity, text and markup)", KX_ON_NODE, k_markup_members);
