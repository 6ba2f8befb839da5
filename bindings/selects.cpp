// Option and select members of node wrappers: index, selectedIndex,
// options, selectedOptions, item, namedItem and add. A select's options are
// its option children and the option children of its optgroup children, in
// tree order; deeper options do not count. Every member reads and writes
// the options' current selectedness (core's form state), which starts as
// the selected attribute and leaves it once a user or a script selects;
// the attribute stays the default selectedness. Lists are snapshots
// (static node lists).
#include <string.h>

#include <deque>
#include <vector>

#include "bindings/bindings_internal.h"

static int named_ci(const kx_node *n, const char *name) {
  return n && n->kind == KX_NODE_ELEMENT && n->name && g_ascii_strcasecmp(n->name, name) == 0;
}

static kx_node *element_of(JSValueConst this_val) {
  kx_node *node = kx_element_node(this_val);
  return node && node->kind == KX_NODE_ELEMENT ? node : NULL;
}

static std::vector<kx_node *> options_of(kx_node *node) {
  std::vector<kx_node *> out;
  if (!node) return out;
  for (kx_node *c = node->first_child; c; c = c->next_sibling) {
    if (kx_node_is_element_named(c, "option")) {
      out.push_back(c);
    } else if (kx_node_is_element_named(c, "optgroup")) {
      for (kx_node *o = c->first_child; o; o = o->next_sibling)
        if (kx_node_is_element_named(o, "option")) out.push_back(o);
    }
  }
  return out;
}

static JSValue list_of(JSContext *ctx, const std::vector<kx_node *> &nodes) {
  return kx_static_node_list(ctx, nodes.data(), nodes.size());
}

static kx_node *select_of(JSValueConst this_val) {
  kx_node *node = element_of(this_val);
  return kx_node_is_element_named(node, "select") ? node : NULL;
}

JSValue kx_element_get_option_index(JSContext *ctx, JSValueConst this_val) {
  kx_node *option = element_of(this_val);
  kx_node *select = option ? option->parent : NULL;
  while (select && !kx_node_is_element_named(select, "select")) select = select->parent;
  if (!select) return JS_NewInt32(ctx, -1);
  std::vector<kx_node *> options = options_of(select);
  for (size_t i = 0; i < options.size(); i++)
    if (options[i] == option) return JS_NewInt32(ctx, (int32_t)i);
  return JS_NewInt32(ctx, -1);
}

JSValue kx_element_get_selectedIndex(JSContext *ctx, JSValueConst this_val) {
  kx_node *select = select_of(this_val);
  if (!select) return JS_NewInt32(ctx, -1);
  std::vector<kx_node *> options = options_of(select);
  for (size_t i = 0; i < options.size(); i++)
    if (kx_option_selected(options[i])) return JS_NewInt32(ctx, (int32_t)i);
  return JS_NewInt32(ctx, options.empty() ? -1 : 0);
}

// An index out of range leaves no option selected.
JSValue kx_element_set_selectedIndex(JSContext *ctx, JSValueConst this_val, JSValueConst value) {
  kx_node *select = select_of(this_val);
  if (!select) return JS_UNDEFINED;
  int32_t index = -1;
  if (JS_ToInt32(ctx, &index, value) < 0) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    index = -1;
  }
  std::vector<kx_node *> options = options_of(select);
  for (size_t i = 0; i < options.size(); i++)
    kx_option_set_selected(options[i], index >= 0 && (size_t)index == i);
  kx_js *js = kx_js_from_context(ctx);
  if (js) js->dom_mutated = 1;
  return JS_UNDEFINED;
}

JSValue kx_element_get_options(JSContext *ctx, JSValueConst this_val) {
  return list_of(ctx, options_of(select_of(this_val)));
}

JSValue kx_element_get_selectedOptions(JSContext *ctx, JSValueConst this_val) {
  kx_node *select = select_of(this_val);
  std::vector<kx_node *> out;
  if (select && kx_element_get_attr(select, "multiple")) {
    for (kx_node *o : options_of(select))
      if (kx_option_selected(o)) out.push_back(o);
  } else if (kx_node *chosen = select ? kx_select_chosen_option(select) : NULL) {
    out.push_back(chosen);
  }
  return list_of(ctx, out);
}

JSValue kx_options_item(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  if (argc < 1) return JS_NULL;
  int32_t index = -1;
  if (JS_ToInt32(ctx, &index, argv[0]) < 0) return JS_EXCEPTION;
  std::vector<kx_node *> options = options_of(element_of(this_val));
  if (index < 0 || (size_t)index >= options.size()) return JS_NULL;
  return kx_make_element(ctx, options[(size_t)index]);
}

// Breadth-first below the element: the first option whose id or name is
// `name`; options are not entered.
JSValue kx_options_namedItem(JSContext *ctx, JSValueConst this_val, int argc,
                             JSValueConst *argv) {
  kx_node *node = element_of(this_val);
  if (!node || argc < 1 || !JS_IsString(argv[0])) return JS_NULL;
  const char *name = JS_ToCString(ctx, argv[0]);
  if (!name) return JS_EXCEPTION;
  kx_node *found = NULL;
  std::deque<kx_node *> queue;
  for (kx_node *c = node->first_child; c; c = c->next_sibling) queue.push_back(c);
  while (!queue.empty() && !found) {
    kx_node *n = queue.front();
    queue.pop_front();
    if (n->kind != KX_NODE_ELEMENT) continue;
    if (named_ci(n, "option")) {
      const char *id = kx_element_get_attr(n, "id");
      const char *own = kx_element_get_attr(n, "name");
      if ((id && strcmp(id, name) == 0) || (own && strcmp(own, name) == 0)) found = n;
      continue;
    }
    if (kx_walk_skips_children(n)) continue;
    for (kx_node *c = n->first_child; c; c = c->next_sibling) queue.push_back(c);
  }
  JS_FreeCString(ctx, name);
  return found ? kx_make_element(ctx, found) : JS_NULL;
}

// add(element, before): `before` is an option child index (optgroups not
// entered) or a node; without one, or when it is not a child of the
// select, the element is appended.
JSValue kx_select_add(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  kx_node *select = element_of(this_val);
  kx_node *node = argc > 0 ? kx_element_node(argv[0]) : NULL;
  if (!select || !node) return JS_UNDEFINED;
  kx_node *ref = NULL;
  if (argc > 1 && JS_IsNumber(argv[1])) {
    int32_t index = -1;
    if (JS_ToInt32(ctx, &index, argv[1]) < 0) return JS_EXCEPTION;
    for (kx_node *c = select->first_child; c && index >= 0; c = c->next_sibling)
      if (kx_node_is_element_named(c, "option") && index-- == 0) ref = c;
  } else if (argc > 1 && !JS_IsNull(argv[1]) && !JS_IsUndefined(argv[1])) {
    ref = kx_element_node(argv[1]);
  }
  // A select can hold neither itself nor its ancestors, and documents and
  // fragments are nobody's children.
  if (node->kind == KX_NODE_DOCUMENT || node->kind == KX_NODE_DOCTYPE)
    return kx_throw_dom(ctx, "HierarchyRequestError", "add: the node cannot be inserted");
  for (kx_node *p = select; p; p = p->parent)
    if (p == node)
      return kx_throw_dom(ctx, "HierarchyRequestError", "add: the node contains the select");
  kx_js *js = kx_js_from_context(ctx);
  if (ref == node) ref = node->next_sibling;
  // Adoption unlinks the node, takes it out of its old tree's indexes and
  // lets it own its strings, wherever it came from.
  if (node->parent) kx_node_adopt(node);
  if (!ref || ref->parent != select) ref = NULL;
  if (!ref) {
    kx_node_append_child(select, node);
  } else {
    node->parent = select;
    node->next_sibling = ref;
    node->prev_sibling = ref->prev_sibling;
    if (ref->prev_sibling)
      ref->prev_sibling->next_sibling = node;
    else
      select->first_child = node;
    ref->prev_sibling = node;
  }
  kx_dom_note_inserted(js, node);
  return JS_UNDEFINED;
}

// ---------------------------------------------------------------------------
// Interface table
// ---------------------------------------------------------------------------

static const kx_member k_selects_members[] = {
    KX_DEF_GETTER("index", kx_element_get_option_index, KX_ON_OPTION),
    KX_DEF_ACCESSOR("selectedIndex", kx_element_get_selectedIndex, kx_element_set_selectedIndex),
    KX_DEF_GETTER("options", kx_element_get_options),
    KX_DEF_GETTER("selectedOptions", kx_element_get_selectedOptions),
    KX_DEF_METHOD("item", 1, kx_options_item),
    KX_DEF_METHOD("namedItem", 1, kx_options_namedItem),
    KX_DEF_METHOD("add", 1, kx_select_add),
};

const kx_interface kx_select_interface =
    KX_INTERFACE("HTMLSelectElement and HTMLOptionElement", KX_ON_SELECT, k_selects_members);
