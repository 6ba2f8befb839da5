// Form state: option texts and the chosen option of a select, the current
// state of controls kept apart from their defaults, form reset, the disabled and inert rules with the active modal
// dialog of each document, and the editable value of text controls and
// contenteditable hosts.
#include "core/kx_core.h"

#include <string.h>

#include <string>
#include <unordered_map>

static int is_html_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

static int type_is(const char *type, const char *name) {
  return type && g_ascii_strcasecmp(type, name) == 0;
}

static int has_attr(const kx_node *el, const char *name) {
  return kx_element_get_attr(el, name) != NULL;
}

static void set_flag_attr(kx_node *el, const char *name, int on) {
  if (on)
    kx_element_set_attr(el, name, "");
  else
    kx_element_remove_attr(el, name);
}

// ---------------------------------------------------------------------------
// Replacing children by one text node

// Frees every child of `node` (telling the indexes of its tree first) and
// appends one text node that takes `text`.
static void replace_children_with_text(kx_node *node, char *text) {
  kx_node *root = kx_node_root(node);
  for (kx_node *c = node->first_child; c; c = c->next_sibling) {
    kx_doc_id_index_subtree_removed(root, c);
    kx_doc_class_index_subtree_removed(root, c);
    kx_doc_tag_index_subtree_removed(root, c);
  }
  while (node->first_child) kx_node_free(kx_node_remove(node->first_child));
  kx_node_append_child(node, kx_node_new_text(text));
}

// ---------------------------------------------------------------------------
// Options and selects

static void collect_descendant_text_skip_script(const kx_node *node, GString *out, int depth) {
  if (depth > KX_TREE_MAX_DEPTH) return;
  for (const kx_node *c = node->first_child; c; c = c->next_sibling) {
    if (c->kind == KX_NODE_TEXT) {
      if (c->text) g_string_append(out, c->text);
    } else if (c->kind == KX_NODE_ELEMENT) {
      // Template contents are inert and never part of the option's text.
      if (c->name &&
          (g_ascii_strcasecmp(c->name, "script") == 0 || strcmp(c->name, "template") == 0))
        continue;
      collect_descendant_text_skip_script(c, out, depth + 1);
    }
  }
}

char *kx_option_text_dup(const kx_node *option) {
  if (!option) return g_strdup("");
  GString *raw = g_string_new(NULL);
  collect_descendant_text_skip_script(option, raw, 0);
  // Runs of ASCII whitespace become one space; none at either end.
  GString *out = g_string_sized_new(raw->len);
  int pending_space = 0;
  for (gsize i = 0; i < raw->len; i++) {
    char c = raw->str[i];
    if (is_html_space(c)) {
      pending_space = 1;
      continue;
    }
    if (pending_space && out->len) g_string_append_c(out, ' ');
    pending_space = 0;
    g_string_append_c(out, c);
  }
  g_string_free(raw, TRUE);
  return g_string_free(out, FALSE);
}

static char *attr_or_text_dup(const kx_node *option, const char *attr) {
  if (!option) return g_strdup("");
  const char *v = kx_element_get_attr(option, attr);
  return v ? g_strdup(v) : kx_option_text_dup(option);
}

char *kx_option_label_dup(const kx_node *option) { return attr_or_text_dup(option, "label"); }
char *kx_option_value_dup(const kx_node *option) { return attr_or_text_dup(option, "value"); }

// Calls `fn` on each option of the select in tree order until it answers 1;
// returns the option it stopped at.
template <typename Fn>
static kx_node *select_find_option(kx_node *select, Fn fn) {
  if (!select) return NULL;
  for (kx_node *c = select->first_child; c; c = c->next_sibling) {
    if (kx_node_is_element_named(c, "option")) {
      if (fn(c)) return c;
    } else if (kx_node_is_element_named(c, "optgroup")) {
      for (kx_node *o = c->first_child; o; o = o->next_sibling)
        if (kx_node_is_element_named(o, "option") && fn(o)) return o;
    }
  }
  return NULL;
}

kx_node *kx_select_first_selected_option(kx_node *select) {
  return select_find_option(select, [](kx_node *o) { return kx_option_selected(o); });
}

kx_node *kx_select_chosen_option(kx_node *select) {
  kx_node *hit = kx_select_first_selected_option(select);
  return hit ? hit : select_find_option(select, [](kx_node *) { return 1; });
}

// ---------------------------------------------------------------------------
// Side tables. Both are keyed by node pointers; the free hook registered
// before their first entry drops a node's entries when kx_node_free releases
// it, so no entry outlives its node. Never destroyed: a tree freed during
// process exit may still reach them.

// The current state of a control where it has left its default. A control
// without an entry (or with a flag clear) follows its content attribute.
struct control_state {
  int value_dirty = 0;  // the value was set by the user or a script
  std::string value;
  int checked_dirty = 0;  // checkedness was set apart from "checked"
  int checked = 0;
  int selected_dirty = 0;  // selectedness was set apart from "selected"
  int selected = 0;
};

static std::unordered_map<const kx_node *, control_state> &states_map() {
  static auto *table = new std::unordered_map<const kx_node *, control_state>();
  return *table;
}

// Control -> its custom validity message (setCustomValidity), never empty.
// Form reset leaves it; it goes with the node.
static std::unordered_map<const kx_node *, std::string> &validity_map() {
  static auto *table = new std::unordered_map<const kx_node *, std::string>();
  return *table;
}

// Document (tree root) -> its active modal dialog.
static std::unordered_map<const kx_node *, kx_node *> &modal_map() {
  static auto *table = new std::unordered_map<const kx_node *, kx_node *>();
  return *table;
}

static void forget_states_and_modals(kx_node *node) {
  auto &states = states_map();
  auto &modals = modal_map();
  auto &messages = validity_map();
  if (!node || (states.empty() && modals.empty() && messages.empty())) return;
  if (!states.empty()) states.erase(node);
  if (!messages.empty()) messages.erase(node);
  if (modals.empty()) return;
  modals.erase(node);
  for (auto it = modals.begin(); it != modals.end();) {
    if (it->second == node)
      it = modals.erase(it);
    else
      ++it;
  }
}

static void node_freed(kx_node *node, void *) { forget_states_and_modals(node); }

// Registers the free hook, once; every path that adds entries goes through
// the *_for_writing accessors, which call this first.
static void watch_frees(void) {
  static guint hook = 0;
  if (!hook) hook = kx_node_free_hook_add(node_freed, NULL);
}

static control_state &state_for_writing(const kx_node *el) {
  watch_frees();
  return states_map()[el];
}

static const control_state *state_of(const kx_node *el) {
  auto &states = states_map();
  if (!el || states.empty()) return NULL;
  auto it = states.find(el);
  return it == states.end() ? NULL : &it->second;
}

static std::unordered_map<const kx_node *, kx_node *> &modals_for_writing() {
  watch_frees();
  return modal_map();
}

const char *kx_form_control_custom_validity(const kx_node *el) {
  auto &messages = validity_map();
  if (!el || messages.empty()) return NULL;
  auto it = messages.find(el);
  return it == messages.end() ? NULL : it->second.c_str();
}

void kx_form_control_set_custom_validity(kx_node *el, const char *message) {
  if (!el || el->kind != KX_NODE_ELEMENT) return;
  if (!message || !*message) {
    validity_map().erase(el);
    return;
  }
  watch_frees();
  validity_map()[el] = message;
}

void kx_form_state_forget(kx_node *node) {
  kx_form_file_forget(node);
  forget_states_and_modals(node);
}

// ---------------------------------------------------------------------------
// Current state and defaults

// Inputs whose value the user edits; for the others (checkbox, radio,
// hidden, buttons, file) the value is the value attribute itself.
static int input_value_is_editable(const kx_node *input) {
  static const char *const fixed[] = {"checkbox", "radio",  "hidden", "submit", "image",
                                      "reset",    "button", "file",   NULL};
  const char *type = kx_element_get_attr(input, "type");
  for (const char *const *t = fixed; *t; t++)
    if (type_is(type, *t)) return 0;
  return 1;
}

// Controls whose value is kept apart from their default: text-like inputs
// and textareas.
static int has_value_state(const kx_node *el) {
  if (kx_node_is_element_named(el, "textarea")) return 1;
  return kx_node_is_element_named(el, "input") && input_value_is_editable(el);
}

void kx_form_control_note_default(kx_node *control) {
  // Defaults are the content attributes themselves; nothing to record.
  (void)control;
}

int kx_form_control_value_dirty(const kx_node *el) {
  const control_state *s = state_of(el);
  return s && s->value_dirty && has_value_state(el);
}

char *kx_form_control_default_value_dup(const kx_node *el) {
  if (!el || el->kind != KX_NODE_ELEMENT) return g_strdup("");
  if (kx_node_is_element_named(el, "textarea")) return kx_node_collect_text(el);
  const char *v = kx_element_get_attr(el, "value");
  return g_strdup(v ? v : "");
}

void kx_form_control_set_default_value(kx_node *el, const char *value) {
  if (!el || el->kind != KX_NODE_ELEMENT) return;
  char *copy = g_strdup(value ? value : "");
  if (kx_node_is_element_named(el, "textarea"))
    replace_children_with_text(el, copy);
  else {
    kx_element_set_attr(el, "value", copy);
    g_free(copy);
  }
}

char *kx_form_control_value_dup(const kx_node *el) {
  if (!el || el->kind != KX_NODE_ELEMENT) return g_strdup("");
  if (kx_form_control_value_dirty(el)) return g_strdup(state_of(el)->value.c_str());
  if (kx_node_is_element_named(el, "select")) {
    kx_node *select = (kx_node *)el;
    kx_node *option = has_attr(el, "multiple") ? kx_select_first_selected_option(select)
                                               : kx_select_chosen_option(select);
    return kx_option_value_dup(option);
  }
  return kx_form_control_default_value_dup(el);
}

void kx_form_control_set_value(kx_node *el, const char *value) {
  if (!has_value_state(el)) {
    if (el && el->kind == KX_NODE_ELEMENT) kx_element_set_attr(el, "value", value ? value : "");
    return;
  }
  control_state &s = state_for_writing(el);
  s.value = value ? value : "";
  s.value_dirty = 1;
}

static int is_check_input(const kx_node *el) {
  if (!kx_node_is_element_named(el, "input")) return 0;
  const char *type = kx_element_get_attr(el, "type");
  return type_is(type, "checkbox") || type_is(type, "radio");
}

int kx_form_control_checked(const kx_node *el) {
  if (!is_check_input(el)) return 0;
  const control_state *s = state_of(el);
  if (s && s->checked_dirty) return s->checked;
  return has_attr(el, "checked");
}

void kx_form_control_set_checked(kx_node *input, int checked) {
  if (!input || input->kind != KX_NODE_ELEMENT) return;
  control_state &s = state_for_writing(input);
  s.checked = checked ? 1 : 0;
  s.checked_dirty = 1;
}

int kx_form_control_default_checked(const kx_node *el) {
  return el && el->kind == KX_NODE_ELEMENT && has_attr(el, "checked");
}

void kx_form_control_set_default_checked(kx_node *el, int checked) {
  if (el && el->kind == KX_NODE_ELEMENT) set_flag_attr(el, "checked", checked);
}

int kx_option_selected(const kx_node *option) {
  if (!kx_node_is_element_named(option, "option")) return 0;
  const control_state *s = state_of(option);
  if (s && s->selected_dirty) return s->selected;
  return has_attr(option, "selected");
}

// The select an option belongs to (its parent, or its optgroup's parent).
static kx_node *select_of_option(kx_node *option) {
  kx_node *p = option->parent;
  if (kx_node_is_element_named(p, "optgroup")) p = p->parent;
  return kx_node_is_element_named(p, "select") ? p : NULL;
}

void kx_option_set_selected(kx_node *option, int selected) {
  if (!option || option->kind != KX_NODE_ELEMENT) return;
  kx_node *select = select_of_option(option);
  // A select that takes one choice drops its other choices.
  if (selected && select && !has_attr(select, "multiple")) {
    select_find_option(select, [option](kx_node *o) {
      if (o != option && kx_option_selected(o)) {
        control_state &s = state_for_writing(o);
        s.selected = 0;
        s.selected_dirty = 1;
      }
      return 0;
    });
  }
  control_state &s = state_for_writing(option);
  s.selected = selected ? 1 : 0;
  s.selected_dirty = 1;
}

int kx_option_default_selected(const kx_node *option) {
  return option && option->kind == KX_NODE_ELEMENT && has_attr(option, "selected");
}

void kx_option_set_default_selected(kx_node *option, int selected) {
  if (option && option->kind == KX_NODE_ELEMENT) set_flag_attr(option, "selected", selected);
}

void kx_form_state_copy(const kx_node *from, kx_node *to) {
  const control_state *s = state_of(from);
  if (!s || !to || to == from) return;
  control_state copy = *s;  // the table may grow below
  state_for_writing(to) = copy;
}

void kx_form_control_reset(kx_node *el) {
  if (!el || el->kind != KX_NODE_ELEMENT) return;
  auto &states = states_map();
  if (kx_node_is_element_named(el, "select")) {
    select_find_option(el, [&states](kx_node *o) {
      states.erase(o);
      return 0;
    });
    return;
  }
  states.erase(el);
  kx_form_file_choose(el, NULL);
}

// ---------------------------------------------------------------------------
// Form reset

void kx_form_reset_walk(kx_node *form, kx_node *node, kx_node *root, int depth) {
  if (!form || !node || depth > KX_TREE_MAX_DEPTH) return;
  if (node->kind == KX_NODE_ELEMENT &&
      (kx_node_is_element_named(node, "input") || kx_node_is_element_named(node, "textarea") ||
       kx_node_is_element_named(node, "select")) &&
      kx_form_owner(node, root) == form)
    kx_form_control_reset(node);
  if (kx_node_is_element_named(node, "template")) return;  // inert contents
  for (kx_node *c = node->first_child; c; c = c->next_sibling) {
    if (c->kind == KX_NODE_DOCUMENT && (c->flags & KX_NODE_TEMPLATE_CONTENT)) continue;
    if (kx_node_is_frame_root(c)) continue;  // another origin's document
    kx_form_reset_walk(form, c, root, depth + 1);
  }
}

void kx_form_reset_owned_controls(kx_node *form, kx_node *start, kx_node *root) {
  if (!form) return;
  kx_form_reset_walk(form, start ? start : form, root ? root : form, 0);
}

// ---------------------------------------------------------------------------
// Disabled and inert

int kx_element_supports_disabled(const kx_node *el) {
  static const char *const names[] = {"button", "fieldset", "input",    "optgroup",
                                      "option", "select",   "textarea", NULL};
  for (const char *const *n = names; *n; n++)
    if (kx_node_is_element_named(el, *n)) return 1;
  return 0;
}

static const kx_node *first_legend_child(const kx_node *fieldset) {
  for (const kx_node *c = fieldset->first_child; c; c = c->next_sibling)
    if (kx_node_is_element_named(c, "legend")) return c;
  return NULL;
}

int kx_element_effectively_disabled(const kx_node *el) {
  if (!kx_element_supports_disabled(el)) return 0;
  if (has_attr(el, "disabled")) return 1;
  int is_option = kx_node_is_element_named(el, "option");
  // `below` is the ancestor's child on the path to the element, so the
  // element lies inside a legend exactly when `below` is that legend.
  const kx_node *below = el;
  // A frame's document of another origin ends at its frame root.
  for (const kx_node *p = kx_node_is_frame_root(el) ? NULL : el->parent; p;
       below = p, p = kx_node_is_frame_root(p) ? NULL : p->parent) {
    if (is_option && kx_node_is_element_named(p, "optgroup") && has_attr(p, "disabled")) return 1;
    if (kx_node_is_element_named(p, "fieldset") && has_attr(p, "disabled")) {
      const kx_node *legend = first_legend_child(p);
      if (!legend || legend != below) return 1;
    }
  }
  return 0;
}

void kx_dom_set_active_modal(kx_node *document, kx_node *dialog) {
  kx_node *doc = kx_node_root(document ? document : dialog);
  if (!doc) return;
  if (dialog)
    modals_for_writing()[doc] = dialog;
  else
    modals_for_writing().erase(doc);
}

kx_node *kx_dom_active_modal(kx_node *document) {
  auto &modals = modal_map();
  if (!document || modals.empty()) return NULL;
  kx_node *doc = kx_node_root(document);
  auto it = modals.find(doc);
  if (it == modals.end()) return NULL;
  // A dialog taken out of the tree no longer blocks it.
  return kx_node_root(it->second) == doc ? it->second : NULL;
}

int kx_element_effectively_inert(kx_node *el) {
  if (!el || el->kind != KX_NODE_ELEMENT) return 0;
  for (kx_node *p = el; p; p = p->parent)
    if (p->kind == KX_NODE_ELEMENT && has_attr(p, "inert")) return 1;
  kx_node *modal = kx_dom_active_modal(el);
  if (!modal || modal == el) return 0;
  for (kx_node *p = el->parent; p; p = p->parent)
    if (p == modal) return 0;
  return 1;
}

// ---------------------------------------------------------------------------
// Editable values

int kx_ce_attr_enables(const char *value) {
  if (!value) return 0;
  return !*value || g_ascii_strcasecmp(value, "true") == 0 ||
         g_ascii_strcasecmp(value, "plaintext-only") == 0;
}

int kx_node_is_contenteditable_host(const kx_node *el) {
  if (!el || el->kind != KX_NODE_ELEMENT) return 0;
  if (kx_node_is_element_named(el, "input") || kx_node_is_element_named(el, "textarea")) return 0;
  return kx_ce_attr_enables(kx_element_get_attr(el, "contenteditable"));
}

int kx_node_is_editable(const kx_node *el) {
  return kx_node_is_text_input(el) || kx_node_is_contenteditable_host(el);
}

static int holds_text_children(const kx_node *node) {
  return kx_node_is_element_named(node, "textarea") || kx_node_is_contenteditable_host(node);
}

const char *kx_node_editable_value(const kx_node *node) {
  if (!node) return "";
  if (kx_form_control_value_dirty(node)) return state_of(node)->value.c_str();
  if (holds_text_children(node)) {
    for (const kx_node *c = node->first_child; c; c = c->next_sibling)
      if (c->kind == KX_NODE_TEXT) return c->text ? c->text : "";
    return "";
  }
  const char *v = kx_element_get_attr(node, "value");
  return v ? v : "";
}

void kx_node_set_editable_value(kx_node *node, const char *text) {
  if (!node || node->kind != KX_NODE_ELEMENT) return;
  if (has_value_state(node)) {
    // The user's edit: the current value, never the default.
    kx_form_control_set_value(node, text);
    return;
  }
  // Copy first: `text` may be the node's own editable value.
  char *copy = g_strdup(text ? text : "");
  if (holds_text_children(node)) {
    replace_children_with_text(node, copy);
    return;
  }
  kx_element_set_attr(node, "value", copy);
  g_free(copy);
}

void kx_node_flatten_editable(kx_node *host) {
  if (!kx_node_is_contenteditable_host(host)) return;
  kx_node *only = host->first_child;
  if (only && !only->next_sibling && only->kind == KX_NODE_TEXT) return;
  replace_children_with_text(host, kx_node_collect_text(host));
}
