// Routines shared by several element members (node equality, the popover state, list methods, shadow-root and
// slot helpers) and the members offsetParent, clientInformation and
// isContentEditable.
#include <string.h>

#include "bindings/bindings_internal.h"
#include "style/kx_style.h"

// ---------------------------------------------------------------------------
// Node equality
// ---------------------------------------------------------------------------

static int same_text(const char *a, const char *b) {
  // Two null strings match, but null against a string does not, even an empty one. A node whose
  // text is null therefore differs from one whose text is "".
  if (!a || !b) return a == b;
  return strcmp(a, b) == 0;
}

static size_t attr_count(const kx_node *n) {
  size_t count = 0;
  for (const kx_attr *a = n->attrs; a; a = a->next) count++;
  return count;
}

static int attrs_equal(const kx_node *a, const kx_node *b) {
  // Order plays no part: {id, class} equals {class, id} when the values agree. The count test
  // comes first because the loop only looks up a's attributes in b. Without it, an extra attribute
  // on b would go unnoticed. This relies on a name occurring once per list.
  if (attr_count(a) != attr_count(b)) return 0;
  for (const kx_attr *x = a->attrs; x; x = x->next) {
    const kx_attr *y = b->attrs;
    while (y && !same_text(x->name, y->name)) y = y->next;
    if (!y) return 0;
    // A null value counts as the empty string here, unlike names and text, which go through
    // same_text.
    if (strcmp(x->value ? x->value : "", y->value ? y->value : "") != 0) return 0;
  }
  return 1;
}

// Recursion is bounded like the other walks: subtrees deeper than the bound
// compare unequal rather than exhaust the stack.
static int node_equal(const kx_node *a, const kx_node *b, int depth) {
  // Identity is tested before the depth bound, so a node equals itself at any depth, and two nulls
  // are equal. One null alone fails on the next line.
  if (a == b) return 1;
  if (!a || !b || depth >= KX_WALK_DEPTH_MAX) return 0;
  if (a->kind != b->kind || !same_text(a->name, b->name) || !same_text(a->text, b->text))
    return 0;
  if (!attrs_equal(a, b)) return 0;
  const kx_node *x = a->first_child, *y = b->first_child;
  for (; x && y; x = x->next_sibling, y = y->next_sibling)
    if (!node_equal(x, y, depth + 1)) return 0;
  // Both child lists must run out together. With two children against three, the loop ends with y
  // still set and the answer is 0.
  return !x && !y;
}

int kx_node_equal(const kx_node *a, const kx_node *b) { return node_equal(a, b, 0); }

// ---------------------------------------------------------------------------
// Popover state
// ---------------------------------------------------------------------------

static int dispatch_toggle(kx_js *js, kx_node *el, const char *type, int open, int cancelable) {
  JSContext *ctx = js->context;
  JSValue event = kx_make_event(ctx, type, el);
  // When the event can't be built, the pending exception is cleared and the answer is "not
  // prevented", so the caller's state change still goes ahead.
  if (JS_IsException(event)) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    return 0;
  }
  kx_event_field_set(ctx, event, "bubbles", JS_FALSE);
  kx_event_field_set(ctx, event, "cancelable", JS_NewBool(ctx, cancelable));
  // The argument open is the state being moved to, so the old state is its opposite: open = 1
  // gives oldState "closed" and newState "open".
  JS_SetPropertyStr(ctx, event, "oldState", JS_NewString(ctx, open ? "closed" : "open"));
  JS_SetPropertyStr(ctx, event, "newState", JS_NewString(ctx, open ? "open" : "closed"));
  int prevented = 0;
  kx_js_dispatch_built_event(js, el, type, event, &prevented);
  return prevented;
}

int kx_node_popover_open(const kx_node *el) {
  return el && (el->marks & KX_NODE_MARK_POPOVER_OPEN) ? 1 : 0;
}

// Changes only the popover bit and leaves the other marks alone. It fires no events and requests
// no repaint; kx_node_set_popover_open does that around it.
void kx_node_set_popover_mark(kx_node *el, int open) {
  if (!el) return;
  if (open)
    el->marks |= KX_NODE_MARK_POPOVER_OPEN;
  else
    el->marks &= (uint8_t)~KX_NODE_MARK_POPOVER_OPEN;
}

void kx_node_set_popover_open(kx_js *js, kx_node *el, int open) {
  if (!el || el->kind != KX_NODE_ELEMENT) return;
  // Reduced to 0 or 1 so that the comparison with now holds for any nonzero argument.
  open = open ? 1 : 0;
  int now = (el->marks & KX_NODE_MARK_POPOVER_OPEN) ? 1 : 0;
  // Asking for the current state is a no-op, so neither event fires twice for the same state.
  if (now == open) return;
  // With no script context there is nobody to notify, so only the mark changes.
  if (!js || !js->context) {
    kx_node_set_popover_mark(el, open);
    return;
  }
  // Runs before the mark changes, so handlers still see the old state. Only opening can be
  // cancelled: for a close, cancelable is 0 and the result is ignored.
  if (dispatch_toggle(js, el, "beforetoggle", open, open) && open) return;
  kx_node_set_popover_mark(el, open);
  js->dom_mutated = 1;
  // Sent after the mark is updated, so handlers read the new state. Its result is dropped because
  // the change has already happened.
  dispatch_toggle(js, el, "toggle", open, 0);
  if (js->repaint_cb) js->repaint_cb(js->repaint_ud);
}

// ---------------------------------------------------------------------------
// Array-like list methods
// ---------------------------------------------------------------------------

JSValue kx_namedmap_item(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  if (argc < 1) return JS_NULL;
  int32_t index = 0;
  // An argument that fails to convert clears its exception and reads entry 0 instead of throwing.
  if (JS_ToInt32(ctx, &index, argv[0]) < 0) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    index = 0;
  }
  JSValue v = JS_GetPropertyUint32(ctx, this_val, (uint32_t)index);
  if (JS_IsException(v)) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    return JS_NULL;
  }
  // An index with no entry reads as undefined, which is turned into null for the caller.
  if (JS_IsUndefined(v)) return JS_NULL;
  return v;
}

JSValue kx_namedmap_getNamedItem(JSContext *ctx, JSValueConst this_val, int argc,
                                 JSValueConst *argv) {
  if (argc < 1) return JS_NULL;
  const char *name = JS_ToCString(ctx, argv[0]);
  if (!name) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    return JS_NULL;
  }
  int length = kx_js_array_length(ctx, this_val);
  JSValue found = JS_NULL;
  // Linear search that stops at the first match, so the earliest of several entries with the same
  // name wins.
  for (int i = 0; i < length && JS_IsNull(found); i++) {
    JSValue entry = JS_GetPropertyUint32(ctx, this_val, (uint32_t)i);
    JSValue entry_name = JS_IsObject(entry) ? JS_GetPropertyStr(ctx, entry, "name") : JS_UNDEFINED;
    const char *text = JS_IsException(entry_name) ? NULL : JS_ToCString(ctx, entry_name);
    if (!text) JS_FreeValue(ctx, JS_GetException(ctx));
    // Names compare without regard to ASCII case. The match is duplicated because the loop frees
    // its own reference to entry below.
    if (text && g_ascii_strcasecmp(text, name) == 0)
      found = JS_DupValue(ctx, entry);
    if (text) JS_FreeCString(ctx, text);
    JS_FreeValue(ctx, entry_name);
    JS_FreeValue(ctx, entry);
  }
  JS_FreeCString(ctx, name);
  return found;
}

// ---------------------------------------------------------------------------
// Shadow roots and slots
// ---------------------------------------------------------------------------

JSValue kx_element_get_shadow_host(JSContext *ctx, JSValueConst this_val) {
  kx_node *node = kx_element_node(this_val);
  // A shadow root hangs in the tree as a child of its host, so the host is simply the parent. A
  // detached node gives undefined.
  if (!node || !node->parent) return JS_UNDEFINED;
  return kx_make_element(ctx, node->parent);
}

JSValue kx_element_get_shadow_mode(JSContext *ctx, JSValueConst this_val) {
  kx_node *node = kx_element_node(this_val);
  if (!node) return JS_UNDEFINED;
  // The closed mark counts only on a shadow root; another node reports "open" whatever its marks
  // hold.
  int closed = kx_node_is_shadow_root(node) && (node->marks & KX_NODE_MARK_SHADOW_CLOSED);
  return JS_NewString(ctx, closed ? "closed" : "open");
}

static void push_node(JSContext *ctx, JSValueConst array, kx_node *node) {
  int length = kx_js_array_length(ctx, array);
  // Writing at the current length appends. The setter takes over the new wrapper's reference, so
  // nothing is freed here.
  JS_SetPropertyUint32(ctx, array, (uint32_t)length, kx_make_element(ctx, node));
}

void kx_slot_collect_assigned(JSContext *ctx, JSValueConst array, kx_node *slot,
                              int elements_only, int flatten) {
  if (!slot) return;
  // A slot outside a shadow tree has no host and so gets no assigned nodes, but its own children
  // can still be collected at the end.
  kx_node *holder = kx_node_enclosing_shadow_root(slot);
  kx_node *host = holder ? holder->parent : NULL;
  const char *slot_name = kx_element_get_attr(slot, "name");
  if (!slot_name) slot_name = "";
  int assigned = 0;
  if (host) {
    for (kx_node *c = host->first_child; c; c = c->next_sibling) {
      if (c->kind == KX_NODE_ELEMENT) {
        // The shadow root is itself among the host's children and must not be assigned to one of
        // its own slots.
        if (kx_node_is_shadow_root(c)) continue;
        const char *want = kx_element_get_attr(c, "slot");
        // A missing slot attribute equals "", so such a child goes to the unnamed slot. For a slot
        // named "a", "" differs from "a" and the child is skipped. Text nodes can't carry the
        // attribute, so they reach only the unnamed slot, and only when elements_only is off.
        if (strcmp(want ? want : "", slot_name) != 0) continue;
      } else if (c->kind != KX_NODE_TEXT || elements_only || *slot_name) {
        continue;
      }
      push_node(ctx, array, c);
      assigned++;
    }
  }
  // The slot's own children are fallback content, used only when flattening was asked for and
  // nothing was assigned. A single assigned node suppresses them all.
  if (!flatten || assigned) return;
  for (kx_node *c = slot->first_child; c; c = c->next_sibling)
    if (c->kind == KX_NODE_ELEMENT || (!elements_only && c->kind == KX_NODE_TEXT))
      push_node(ctx, array, c);
}

// ---------------------------------------------------------------------------
// Other members
// ---------------------------------------------------------------------------

static const kx_style *style_of(kx_js *js, kx_node *node) {
  if (!js || !js->style_table) return NULL;
  return (const kx_style *)g_hash_table_lookup(js->style_table, node);
}

static int keyword_is_one(const kx_css_value *v, const char *const *words) {
  for (; *words; words++)
    if (kx_css_keyword_is(v, *words)) return 1;
  return 0;
}

static int is_element_named(const kx_node *n, const char *name) {
  return n && n->kind == KX_NODE_ELEMENT && n->name && g_ascii_strcasecmp(n->name, name) == 0;
}

kx_node *kx_offset_parent(kx_js *js, kx_node *el) {
  if (!el || el->kind != KX_NODE_ELEMENT) return NULL;
  static const char *const positioned[] = {"relative", "absolute", "fixed", "sticky", NULL};
  static const char *const tables[] = {"table", "table-cell", "inline-table", NULL};
  const kx_style *own = style_of(js, el);
  // A fixed box has no offset parent, whatever its ancestors are.
  if (own && kx_css_keyword_is(own->values[KX_PROP_POSITION], "fixed")) return NULL;
  kx_node *nearest = NULL;
  for (kx_node *p = el->parent; p; p = p->parent) {
    if (p->kind != KX_NODE_ELEMENT) continue;
    // Remembers the closest element ancestor as the answer for a tree where the walk meets no
    // body, html, positioned or table ancestor.
    if (!nearest) nearest = p;
    if (is_element_named(p, "body") || is_element_named(p, "html")) return p;
    const kx_style *s = style_of(js, p);
    // The first qualifying ancestor wins. For a span in an unpositioned table-cell inside a
    // relative div, the cell is returned and the div is never reached.
    if (s && (keyword_is_one(s->values[KX_PROP_POSITION], positioned) ||
              keyword_is_one(s->values[KX_PROP_DISPLAY], tables)))
      return p;
  }
  return nearest;
}

JSValue kx_element_get_offsetParent(JSContext *ctx, JSValueConst this_val) {
  kx_js *js = kx_js_from_context(ctx);
  // Must come before the walk, which reads position and display from the style table. The node is
  // looked up only after the flush.
  kx_js_flush_layout(js);
  kx_node *parent = kx_offset_parent(js, kx_element_node(this_val));
  return parent ? kx_make_element(ctx, parent) : JS_NULL;
}

JSValue kx_element_get_client_information(JSContext *ctx, JSValueConst this_val) {
  (void)ctx, (void)this_val;
  return JS_NULL;
}

JSValue kx_element_get_is_content_editable(JSContext *ctx, JSValueConst this_val) {
  (void)this_val;
  return JS_NewInt32(ctx, 0);
}

// ---------------------------------------------------------------------------
// Interface table
// ---------------------------------------------------------------------------

static const kx_member k_shared_members[] = {
    KX_DEF_GETTER("isContentEditable", kx_element_get_is_content_editable),
    KX_DEF_GETTER("offsetParent", kx_element_get_offsetParent),
    KX_DEF_GETTER("clientInformation", kx_element_get_client_information),
};

const kx_interface kx_element_shared_interface =
    KX_INTERFACE("HTMLElement (shared)", KX_ON_ELEMENT, k_shared_members);
