// Image state and element state members: naturalWidth, naturalHeight,
// complete, draggable, htmlFor, control, popoverTargetElement, tabIndex,
// isConnected, ownerDocument and namespaceURI.
#include <limits.h>
#include <string.h>

#include "bindings/bindings_internal.h"

// Computes image and element properties on demand from the node's attributes, its place in the
// tree and the page's image records; no state is kept here. Getters resolve the wrapper to a node
// and fall back to a fixed answer when it is missing or of the wrong kind. Setters convert the
// script value to text and write it with kx_attr_write_recorded, so a later read sees it through
// the attribute. Lookups by id start at the page's document root, and therefore need a page that
// has one.
static int is_named(const kx_node *node, const char *name) {
  return node && node->kind == KX_NODE_ELEMENT && node->name &&
         g_ascii_strcasecmp(node->name, name) == 0;
}

static kx_js *page_of(JSContext *ctx) {
  return kx_js_from_context(ctx);
}

// ---------------------------------------------------------------------------
// Images
// ---------------------------------------------------------------------------

// naturalWidth (magic 0) and naturalHeight (magic 1).
JSValue kx_state_natural_size(JSContext *ctx, JSValueConst this_val, int magic) {
  kx_node *node = kx_element_node(this_val);
  if (!is_named(node, "img")) return JS_NewInt32(ctx, 0);
  int width = 0, height = 0;
  // An image whose size cannot be obtained reports 0 for both dimensions. One lookup fetches width
  // and height, and magic picks which of them is returned.
  if (!kx_js_image_size_for_node(page_of(ctx), node, &width, &height, NULL)) return JS_NewInt32(ctx, 0);
  return JS_NewInt32(ctx, magic == 0 ? width : height);
}

// Gives read-only properties a setter that does nothing. Without a setter, an assignment in
// strict-mode script would throw a TypeError.
JSValue kx_state_set_ignored(JSContext *ctx, JSValueConst this_val, JSValueConst value, int magic) {
  (void)ctx, (void)this_val, (void)value, (void)magic;
  return JS_UNDEFINED;
}

JSValue kx_state_complete(JSContext *ctx, JSValueConst this_val) {
  kx_node *node = kx_element_node(this_val);
  const char *src = is_named(node, "img") ? kx_element_get_attr(node, "src") : NULL;
  // With no source there is nothing to wait for, so an img without src, or with an empty one, is
  // complete. The same line answers true for nodes that are not images, since src is then NULL.
  if (!src || !*src) return JS_TRUE;
  int state = 0;
  // Only the load state is wanted, so the size outputs are NULL. If the lookup fails, the image
  // counts as not complete.
  if (!kx_js_image_size_for_node(page_of(ctx), node, NULL, NULL, &state)) return JS_FALSE;
  // 1 loaded, 2 failed, 0 pending: a failed image is complete too.
  return JS_NewBool(ctx, state != 0);
}

// ---------------------------------------------------------------------------
// Element state
// ---------------------------------------------------------------------------

JSValue kx_state_draggable(JSContext *ctx, JSValueConst this_val) {
  kx_node *el = kx_element_node(this_val);
  if (!el || el->kind != KX_NODE_ELEMENT) return JS_FALSE;
  const char *v = kx_element_get_attr(el, "draggable");
  // An explicit true or false wins in any letter case. Other text, such as "auto", falls through
  // to the default: images and links with a non-empty href are draggable, the rest are not.
  if (v && g_ascii_strcasecmp(v, "true") == 0) return JS_TRUE;
  if (v && g_ascii_strcasecmp(v, "false") == 0) return JS_FALSE;
  if (is_named(el, "img")) return JS_TRUE;
  const char *href = is_named(el, "a") ? kx_element_get_attr(el, "href") : NULL;
  return JS_NewBool(ctx, href && *href);
}

JSValue kx_state_set_draggable(JSContext *ctx, JSValueConst this_val, JSValueConst value) {
  kx_node *el = kx_element_node(this_val);
  if (!el || el->kind != KX_NODE_ELEMENT) return JS_UNDEFINED;
  // JS_ToBool gives -1 on failure, so the test for > 0 turns a failed conversion into "false"
  // instead of "true".
  kx_attr_write_recorded(page_of(ctx), el, "draggable", JS_ToBool(ctx, value) > 0 ? "true" : "false");
  return JS_UNDEFINED;
}

JSValue kx_state_html_for(JSContext *ctx, JSValueConst this_val) {
  kx_node *el = kx_element_node(this_val);
  const char *v = el && el->kind == KX_NODE_ELEMENT ? kx_element_get_attr(el, "for") : NULL;
  return JS_NewString(ctx, v ? v : "");
}

JSValue kx_state_set_html_for(JSContext *ctx, JSValueConst this_val, JSValueConst value) {
  kx_node *el = kx_element_node(this_val);
  if (!el || el->kind != KX_NODE_ELEMENT) return JS_UNDEFINED;
  const char *text = JS_ToCString(ctx, value);
  // The conversion can run script and throw; that exception is passed on and the attribute keeps
  // its old text.
  if (!text) return JS_EXCEPTION;
  kx_attr_write_recorded(page_of(ctx), el, "for", text);
  JS_FreeCString(ctx, text);
  return JS_UNDEFINED;
}

// Tells whether a label can point at the element. NULL is accepted and gives 0, because is_named
// checks for it, so lookup results can be passed straight in. An input without a type attribute
// qualifies; only type "hidden" rules an input out.
static int labelable(const kx_node *el) {
  static const char *const names[] = {"button", "meter", "output", "progress", "select",
                                      "textarea"};
  for (const char *name : names)
    if (is_named(el, name)) return 1;
  if (!is_named(el, "input")) return 0;
  const char *type = kx_element_get_attr(el, "type");
  return !(type && g_ascii_strcasecmp(type, "hidden") == 0);
}

JSValue kx_state_control(JSContext *ctx, JSValueConst this_val) {
  kx_node *label = kx_element_node(this_val);
  if (!is_named(label, "label")) return JS_NULL;
  kx_js *js = page_of(ctx);
  const char *target = kx_element_get_attr(label, "for");
  // A non-empty `for` settles the answer alone: if its id is unknown or names something that
  // cannot be labelled, the result is null and the label's descendants are not searched.
  if (target && *target && js && js->document_root) {
    kx_node *el = kx_node_find_by_id(js->document_root, target);
    return labelable(el) ? kx_make_element(ctx, el) : JS_NULL;
  }
  // Without a usable `for`, the first labelable node met while walking below the label is its
  // control.
  int depth = 0;
  for (kx_node *n = kx_walk_next(label, label, &depth, 1); n;
       n = kx_walk_next(n, label, &depth, 1))
    if (labelable(n)) return kx_make_element(ctx, n);
  return JS_NULL;
}

JSValue kx_state_popover_target(JSContext *ctx, JSValueConst this_val) {
  kx_node *el = kx_element_node(this_val);
  kx_js *js = page_of(ctx);
  const char *id = el && el->kind == KX_NODE_ELEMENT ? kx_element_get_attr(el, "popovertarget") : NULL;
  // A missing or empty attribute, or a page without a document root, gives null before any lookup
  // is tried.
  if (!id || !*id || !js || !js->document_root) return JS_NULL;
  kx_node *found = kx_node_find_by_id(js->document_root, id);
  return found ? kx_make_element(ctx, found) : JS_NULL;
}

JSValue kx_state_set_popover_target(JSContext *ctx, JSValueConst this_val, JSValueConst value) {
  kx_node *el = kx_element_node(this_val);
  if (!el || el->kind != KX_NODE_ELEMENT) return JS_UNDEFINED;
  kx_js *js = page_of(ctx);
  // Null and undefined both clear the link by passing NULL as the attribute value.
  if (JS_IsNull(value) || JS_IsUndefined(value)) {
    kx_attr_write_recorded(js, el, "popovertarget", NULL);
    return JS_UNDEFINED;
  }
  kx_node *target = kx_element_node(value);
  const char *id = target && target->kind == KX_NODE_ELEMENT ? kx_element_get_attr(target, "id") : NULL;
  // The link is stored as an id, so only an element with a non-empty id can be a target; with
  // other values the attribute keeps its old text.
  if (id && *id) {
    char *copy = g_strdup(id);  // the write may touch the target's attributes
    kx_attr_write_recorded(js, el, "popovertarget", copy);
    g_free(copy);
  }
  return JS_UNDEFINED;
}

// The tabindex text as an integer: leading blanks skipped, the leading
// digits (with an optional sign) count, clamped to the 32-bit range, 0
// without digits.
static int32_t parse_tab_index(const char *text) {
  const char *p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f') p++;
  int negative = 0;
  // The comparison uses the sign character, then the pointer moves past it, so "+5" and "-5" both
  // continue at the digit.
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  int64_t value = 0;
  for (; *p >= '0' && *p <= '9'; p++) {
    value = value * 10 + (*p - '0');
    // Capping at 2147483648, one above INT32_MAX, after each digit keeps long input from
    // overflowing and still lets the negative limit be reached: "99999999999" ends as 2147483647
    // and "-99999999999" as -2147483648.
    if (value > (int64_t)INT32_MAX + 1) value = (int64_t)INT32_MAX + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  if (value < INT32_MIN) value = INT32_MIN;
  return (int32_t)value;
}

JSValue kx_state_tab_index(JSContext *ctx, JSValueConst this_val) {
  kx_node *el = kx_element_node(this_val);
  if (!el || el->kind != KX_NODE_ELEMENT) return JS_NewInt32(ctx, -1);
  const char *v = kx_element_get_attr(el, "tabindex");
  // A present attribute decides even when it has no digits: tabindex="abc" gives 0 on a div,
  // whereas a div without the attribute gives -1.
  if (v) return JS_NewInt32(ctx, parse_tab_index(v));
  static const char *const focusable[] = {"a", "area", "button", "input", "select", "textarea"};
  for (const char *name : focusable)
    if (is_named(el, name)) return JS_NewInt32(ctx, 0);
  return JS_NewInt32(ctx, -1);
}

JSValue kx_state_set_tab_index(JSContext *ctx, JSValueConst this_val, JSValueConst value) {
  kx_node *el = kx_element_node(this_val);
  if (!el || el->kind != KX_NODE_ELEMENT) return JS_UNDEFINED;
  int32_t n = 0;
  // A value that throws while converting is ignored, and the exception is freed, so the assignment
  // has no effect. Large numbers wrap as in JavaScript's ToInt32: 4294967295 is stored as -1.
  if (JS_ToInt32(ctx, &n, value) < 0) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    return JS_UNDEFINED;
  }
  // The longest text is "-2147483648", 11 characters and the terminator, which fits in 16 bytes.
  char text[16];
  g_snprintf(text, sizeof text, "%d", (int)n);
  kx_attr_write_recorded(page_of(ctx), el, "tabindex", text);
  return JS_UNDEFINED;
}

JSValue kx_state_is_connected(JSContext *ctx, JSValueConst this_val) {
  kx_js *js = page_of(ctx);
  kx_node *node = kx_this_node(ctx, this_val);
  if (!js || !js->document_root || !node) return JS_FALSE;
  // The walk starts at the node itself, so the document root counts as connected. A detached
  // subtree runs out of parents without meeting the root and gives false.
  for (kx_node *n = node; n; n = n->parent)
    if (n == js->document_root) return JS_TRUE;
  return JS_FALSE;
}

JSValue kx_state_owner_document(JSContext *ctx, JSValueConst this_val) {
  (void)this_val;
  // The wrapped node is not consulted, so a detached node answers with the page's document root
  // too.
  kx_js *js = page_of(ctx);
  if (!js || !js->document_root) return JS_NULL;
  return kx_make_element(ctx, js->document_root);
}

JSValue kx_state_namespace_uri(JSContext *ctx, JSValueConst this_val) {
  (void)this_val;
  return JS_NewString(ctx, "http://www.w3.org/1999/xhtml");
}

// ---------------------------------------------------------------------------
// Interface table
// ---------------------------------------------------------------------------

static const kx_member k_state_members[] = {
    KX_DEF_ACCESSOR_MAGIC("naturalWidth", kx_state_natural_size, kx_state_set_ignored, 0,
                          KX_ON_IMAGE),
    KX_DEF_ACCESSOR_MAGIC("naturalHeight", kx_state_natural_size, kx_state_set_ignored, 1,
                          KX_ON_IMAGE),
    KX_DEF_GETTER("complete", kx_state_complete, KX_ON_IMAGE),
    KX_DEF_ACCESSOR("draggable", kx_state_draggable, kx_state_set_draggable),
    KX_DEF_ACCESSOR("htmlFor", kx_state_html_for, kx_state_set_html_for, KX_ON_LABEL),
    KX_DEF_GETTER("control", kx_state_control, KX_ON_LABEL),
    KX_DEF_ACCESSOR("popoverTargetElement", kx_state_popover_target, kx_state_set_popover_target,
                    KX_ON_BUTTON | KX_ON_INPUT),
    KX_DEF_ACCESSOR("tabIndex", kx_state_tab_index, kx_state_set_tab_index),
    KX_DEF_GETTER("isConnected", kx_state_is_connected, KX_ON_NODE),
    KX_DEF_GETTER("ownerDocument", kx_state_owner_document, KX_ON_NODE),
    KX_DEF_GETTER("namespaceURI", kx_state_namespace_uri),
};

const kx_interface kx_element_state_interface =
    KX_INTERFACE("Element (images and state)", KX_ON_ELEMENT, k_state_members);
