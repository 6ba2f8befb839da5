// The page's interaction state that scripts observe: the focused element
// with its focus events and Tab order, the top layer of modal dialogs and
// their closing, the toggle events of details elements with their
// exclusive groups, and the shell's text selection.
//
// Every event handler run from here may change or free any node of the
// page. Nodes used after a dispatch are held by their wrappers (a freed
// node leaves its wrapper dead) or re-read from the context's fields,
// which the node free hook clears.
#include <limits.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <vector>

#include "script/script_internal.h"

static int named(const kx_node *n, const char *name) {
  return n && n->kind == KX_NODE_ELEMENT && n->name && g_ascii_strcasecmp(n->name, name) == 0;
}


static int inside_document(kx_js *js, const kx_node *node) {
  if (!js->document_root || !node) return 0;
  for (const kx_node *p = node; p; p = p->parent)
    if (p == js->document_root) return 1;
  return 0;
}

// ---------------------------------------------------------------------------
// Nodes held across event dispatches
// ---------------------------------------------------------------------------

struct node_hold {
  kx_node *node;    // as it was when taken
  JSValue wrapper;  // owned; undefined when none could be made
  int32_t is_root;  // the document root, which answers with the document object
};

static node_hold hold_take(kx_js *js, kx_node *node) {
  node_hold h = {node, JS_UNDEFINED, 0};
  if (!node || !js->context) return h;
  if (node == js->document_root) {
    h.is_root = 1;
    return h;
  }
  h.wrapper = kx_js_node_value(js->context, node);
  if (JS_IsException(h.wrapper)) {
    kx_js_clear_exception(js->context);
    h.wrapper = JS_UNDEFINED;
  }
  return h;
}

// The held node, or NULL once it was freed.
static kx_node *hold_node(kx_js *js, const node_hold &h) {
  if (!h.node) return NULL;
  if (h.is_root) return js->document_root == h.node ? h.node : NULL;
  // Without the DOM bindings there is no wrapper to tell; nothing can
  // free nodes from script then either.
  if (!JS_IsObject(h.wrapper)) return h.node;
  return (kx_node *)JS_GetOpaque(h.wrapper, kx_js_class_id(KX_JS_CLASS_ELEMENT));
}

static void hold_release(kx_js *js, node_hold &h) {
  if (js->context) JS_FreeValue(js->context, h.wrapper);
  h.wrapper = JS_UNDEFINED;
  h.node = NULL;
}

// ---------------------------------------------------------------------------
// Context bookkeeping
// ---------------------------------------------------------------------------

void js_focus_node_freed(kx_js *js, kx_node *node) {
  if (js->focused_node == node) js->focused_node = NULL;
  if (js->active_modal == node) js->active_modal = NULL;
  if (js->focus_restore == node) js->focus_restore = NULL;
}

void js_focus_reset(kx_js *js) {
  js->focused_node = NULL;
  js->active_modal = NULL;
  js->focus_restore = NULL;
}

void js_focus_teardown(kx_js *js) {
  js_focus_reset(js);
  g_free(js->selection_text);
  js->selection_text = NULL;
  js->selection_active = 0;
}

// ---------------------------------------------------------------------------
// Focus
// ---------------------------------------------------------------------------

int kx_node_is_focusable(kx_node *node) {
  if (!node || node->kind != KX_NODE_ELEMENT || !node->name) return 0;
  if (kx_element_effectively_disabled(node) || kx_element_effectively_inert(node)) return 0;
  if (kx_element_get_attr(node, "hidden")) return 0;
  if (kx_element_get_attr(node, "tabindex")) return 1;
  if (named(node, "a") || named(node, "area")) return kx_element_get_attr(node, "href") != NULL;
  if (named(node, "button") || named(node, "select") || named(node, "textarea") ||
      named(node, "iframe") || named(node, "summary"))
    return 1;
  if (named(node, "input")) {
    const char *type = kx_element_get_attr(node, "type");
    return !type || g_ascii_strcasecmp(type, "hidden") != 0;
  }
  const char *editable = kx_element_get_attr(node, "contenteditable");
  return editable && g_ascii_strcasecmp(editable, "false") != 0;
}

kx_node *kx_js_focused_node(kx_js *js) {
  return js ? js->focused_node : NULL;
}

void kx_js_set_focused_node(kx_js *js, kx_node *element) {
  if (!js || js->focused_node == element) return;
  js->focused_node = element;
  js->dom_mutated = 1;
}

void kx_js_set_focus(kx_js *js, kx_node *element) {
  if (!js || js->focused_node == element) return;
  node_hold target = hold_take(js, element);
  if (kx_node *old = js->focused_node) {
    if (!js->halted) {
      node_hold held_old = hold_take(js, old);
      kx_js_dispatch_event(js, old, "blur", NULL);
      // A blur handler may have freed the old element or moved the focus
      // itself; focusout goes only to the element that still has it.
      kx_node *still = hold_node(js, held_old);
      if (!js->halted && still && js->focused_node == still)
        kx_js_dispatch_event(js, still, "focusout", NULL);
      hold_release(js, held_old);
    }
  }
  element = hold_node(js, target);
  js->focused_node = element;
  if (element && !js->halted) {
    kx_js_dispatch_event(js, element, "focus", NULL);
    element = hold_node(js, target);
    if (element && !js->halted && js->focused_node == element)
      kx_js_dispatch_event(js, element, "focusin", NULL);
  }
  hold_release(js, target);
  js->dom_mutated = 1;
}

// A tabindex value: optional leading spaces, an optional sign and decimal
// digits, then nothing but spaces; anything else, and an absent or empty
// value, counts as 0. Values beyond the int range are clamped.
static int parse_tab_index(const char *text) {
  if (!text) return 0;
  const char *p = text;
  while (*p == ' ') p++;
  int negative = 0;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (*p < '0' || *p > '9') return 0;
  long long value = 0;
  for (; *p >= '0' && *p <= '9'; p++)
    if (value <= INT_MAX) value = value * 10 + (*p - '0');
  while (*p == ' ') p++;
  if (*p) return 0;
  if (negative) value = -value;
  return (int)std::clamp<long long>(value, INT_MIN, INT_MAX);
}

static int in_template(const kx_node *node) {
  for (const kx_node *p = node; p; p = p->parent)
    if ((p->flags & KX_NODE_TEMPLATE_CONTENT) || named(p, "template")) return 1;
  return 0;
}

struct focus_candidate {
  kx_node *element;
  int tab_index;
  int order;
};

// Focusable elements below `scope` with a tab index of 0 or more, in
// document order. Only element children are entered, template contents
// never; the walk follows parent links, so any depth is fine.
static void collect_focus_candidates(kx_node *scope, std::vector<focus_candidate> *out) {
  if (!scope || in_template(scope)) return;
  kx_node *n = scope->first_child;
  while (n) {
    int enter = 0;
    if (n->kind == KX_NODE_ELEMENT && !(n->flags & KX_NODE_TEMPLATE_CONTENT) &&
        !named(n, "template")) {
      int tab_index = parse_tab_index(kx_element_get_attr(n, "tabindex"));
      if (tab_index >= 0 && kx_node_is_focusable(n))
        out->push_back({n, tab_index, (int)out->size()});
      enter = 1;
    }
    if (enter && n->first_child) {
      n = n->first_child;
      continue;
    }
    while (n && n != scope && !n->next_sibling) n = n->parent;
    n = n && n != scope ? n->next_sibling : NULL;
  }
}

void kx_js_focus_candidates(kx_node *scope, GPtrArray *out) {
  if (!out) return;
  std::vector<focus_candidate> found;
  collect_focus_candidates(scope, &found);
  for (const focus_candidate &c : found) g_ptr_array_add(out, c.element);
}

kx_node *kx_js_sequential_focus_target(kx_js *js, int backward) {
  if (!js || !js->document_root) return NULL;
  kx_node *scope = js->document_root;
  if (js->active_modal && inside_document(js, js->active_modal)) scope = js->active_modal;
  std::vector<focus_candidate> found;
  collect_focus_candidates(scope, &found);
  if (found.empty()) return NULL;
  // Positive tab indexes first, ascending; the rest after them in document
  // order.
  auto key = [](const focus_candidate &c) { return c.tab_index <= 0 ? INT_MAX : c.tab_index; };
  std::stable_sort(found.begin(), found.end(),
                   [&](const focus_candidate &a, const focus_candidate &b) {
                     return key(a) != key(b) ? key(a) < key(b) : a.order < b.order;
                   });
  size_t count = found.size();
  for (size_t i = 0; i < count; i++) {
    if (found[i].element != js->focused_node) continue;
    if (backward) return found[i == 0 ? count - 1 : i - 1].element;
    return found[(i + 1) % count].element;
  }
  return backward ? found[count - 1].element : found[0].element;
}

// ---------------------------------------------------------------------------
// Modal dialogs
// ---------------------------------------------------------------------------

kx_node *kx_dialog_find_topmost_open_modal(kx_js *js, kx_node *root) {
  if (!js || !js->context || !root) return NULL;
  JSContext *ctx = js->context;
  kx_node *found = NULL;
  std::deque<kx_node *> queue;
  for (kx_node *c = root->first_child; c; c = c->next_sibling) queue.push_back(c);
  while (!queue.empty()) {
    kx_node *n = queue.front();
    queue.pop_front();
    if (named(n, "dialog") && kx_element_get_attr(n, "open")) {
      JSValue wrapper = kx_js_node_value(ctx, n);
      if (JS_IsException(wrapper)) kx_js_clear_exception(ctx);
      if (kx_js_key_truthy(ctx, wrapper, KX_JS_KEY_DIALOG_MODAL)) found = n;
      JS_FreeValue(ctx, wrapper);
    }
    for (kx_node *c = n->first_child; c; c = c->next_sibling) queue.push_back(c);
  }
  return found;
}

void kx_js_refresh_top_layer(kx_js *js) {
  if (!js) return;
  kx_node *root = js->document_root;
  js->active_modal = js->context && root ? kx_dialog_find_topmost_open_modal(js, root) : NULL;
  if (root) kx_dom_set_active_modal(root, js->active_modal);
}

void kx_js_dialog_close(kx_js *js, kx_node *dialog, const char *return_value) {
  if (!js || !dialog || !js->context) return;
  JSContext *ctx = js->context;
  node_hold held = hold_take(js, dialog);
  if (return_value)
    kx_js_key_set(ctx, held.wrapper, KX_JS_KEY_DIALOG_RETURN_VALUE, JS_NewString(ctx, return_value));
  kx_js_key_set(ctx, held.wrapper, KX_JS_KEY_DIALOG_MODAL, JS_FALSE);
  int was_open = kx_element_get_attr(dialog, "open") != NULL;
  kx_element_remove_attr(dialog, "open");
  kx_js_refresh_top_layer(js);
  // Closing a dialog that was not open leaves the focus alone.
  if (was_open && !js->active_modal) {
    kx_node *restore = js->focus_restore;
    js->focus_restore = NULL;
    kx_js_set_focus(js, inside_document(js, restore) ? restore : NULL);
  }
  dialog = hold_node(js, held);
  if (dialog && was_open && !js->halted && !js->in_pump)
    kx_js_dispatch_event(js, dialog, "close", NULL);
  hold_release(js, held);
  js->dom_mutated = 1;
}

int kx_js_close_topmost_modal_dialog(kx_js *js) {
  if (!js || !js->context || !js->document_root) return 0;
  kx_node *dialog = kx_dialog_find_topmost_open_modal(js, js->document_root);
  if (!dialog) return 0;
  node_hold held = hold_take(js, dialog);
  if (!js->halted && !js->in_pump) {
    int prevented = 0;
    kx_js_dispatch_event(js, dialog, "cancel", &prevented);
    if (prevented) {
      hold_release(js, held);
      return 1;
    }
  }
  dialog = hold_node(js, held);
  if (dialog) kx_js_dialog_close(js, dialog, NULL);
  hold_release(js, held);
  return 1;
}

// ---------------------------------------------------------------------------
// Toggle events and details
// ---------------------------------------------------------------------------

int kx_js_dispatch_toggle_event(kx_js *js, kx_node *node, const char *type,
                                const char *old_state, const char *new_state, int cancelable,
                                int *prevented) {
  if (prevented) *prevented = 0;
  if (js_events_refused(js, node, type)) return 0;
  JSContext *ctx = js->context;
  JSValue event = kx_make_event(ctx, type, node);
  if (JS_IsException(event)) {
    kx_js_clear_exception(ctx);
    return 0;
  }
  kx_event_field_set(ctx, event, "bubbles", JS_FALSE);
  kx_event_field_set(ctx, event, "cancelable", JS_NewBool(ctx, cancelable));
  JS_SetPropertyStr(ctx, event, "oldState", JS_NewString(ctx, old_state ? old_state : ""));
  JS_SetPropertyStr(ctx, event, "newState", JS_NewString(ctx, new_state ? new_state : ""));
  return kx_js_dispatch_built_event(js, node, type, event, prevented);
}

// Closes the other open members of the exclusive group `name` that
// `details` (held) has just joined by opening.
static void close_group_members(kx_js *js, kx_node *details, const char *name) {
  std::vector<node_hold> members;
  std::deque<kx_node *> queue;
  queue.push_back(js->document_root);
  while (!queue.empty()) {
    kx_node *n = queue.front();
    queue.pop_front();
    if (n != details && named(n, "details") && kx_element_get_attr(n, "open")) {
      const char *other = kx_element_get_attr(n, "name");
      if (other && strcmp(other, name) == 0) members.push_back(hold_take(js, n));
    }
    for (kx_node *c = n->first_child; c; c = c->next_sibling) queue.push_back(c);
  }
  for (node_hold &h : members) {
    kx_node *member = hold_node(js, h);
    if (member) kx_js_dispatch_toggle_event(js, member, "beforetoggle", "open", "closed", 0, NULL);
    member = hold_node(js, h);
    if (member && kx_element_get_attr(member, "open")) {
      kx_element_remove_attr(member, "open");
      js->dom_mutated = 1;
      kx_js_dispatch_toggle_event(js, member, "toggle", "open", "closed", 0, NULL);
    }
    hold_release(js, h);
  }
}

void kx_js_details_toggle_open(kx_js *js, kx_node *details, int opening) {
  if (!js || !details) return;
  const char *from = opening ? "closed" : "open";
  const char *to = opening ? "open" : "closed";
  node_hold held = hold_take(js, details);
  kx_js_dispatch_toggle_event(js, details, "beforetoggle", from, to, 0, NULL);
  details = hold_node(js, held);
  const char *name = details ? kx_element_get_attr(details, "name") : NULL;
  if (opening && name && *name && js->document_root) {
    char *group = g_strdup(name);  // handlers may change the attribute
    close_group_members(js, details, group);
    g_free(group);
  }
  details = hold_node(js, held);
  if (details) kx_js_dispatch_toggle_event(js, details, "toggle", from, to, 0, NULL);
  hold_release(js, held);
}

// ---------------------------------------------------------------------------
// The shell's selection
// ---------------------------------------------------------------------------

void kx_js_set_selection(kx_js *js, const char *text, int active, double x, double y,
                         double width, double height) {
  if (!js) return;
  const char *now = text ? text : "";
  const char *before = js->selection_text ? js->selection_text : "";
  int changed = (active ? 1 : 0) != js->selection_active || strcmp(now, before) != 0;
  char *copy = g_strdup(now);
  g_free(js->selection_text);
  js->selection_text = copy;
  js->selection_active = active ? 1 : 0;
  js->selection_bounds[0] = x;
  js->selection_bounds[1] = y;
  js->selection_bounds[2] = width;
  js->selection_bounds[3] = height;
  if (changed && js->context && js->document_root && !js->halted && !js->in_pump)
    kx_js_dispatch_event(js, js->document_root, "selectionchange", NULL);
}
