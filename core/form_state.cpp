// Form state: option texts and the chosen option of a select, authored
// defaults and form reset, the disabled and inert rules with the active modal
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
// Options and selects

static void collect_descendant_text_skip_script(const kx_node *node, GString *out, int depth) {
  if (depth >= 512) return;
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
  return select_find_option(select, [](kx_node *o) { return has_attr(o, "selected"); });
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

enum default_kind { DEFAULT_CHECKED, DEFAULT_VALUE, DEFAULT_TEXT, DEFAULT_SELECTED };

struct form_default {
  default_kind kind;
  int flag;          // checked, selected, or "value attribute present"
  std::string text;  // value attribute or textarea text
};

static std::unordered_map<const kx_node *, form_default> &defaults_map() {
  static auto *table = new std::unordered_map<const kx_node *, form_default>();
  return *table;
}

// Document (tree root) -> its active modal dialog.
static std::unordered_map<const kx_node *, kx_node *> &modal_map() {
  static auto *table = new std::unordered_map<const kx_node *, kx_node *>();
  return *table;
}

static void forget_defaults_and_modals(kx_node *node) {
  auto &defaults = defaults_map();
  auto &modals = modal_map();
  if (!node || (defaults.empty() && modals.empty())) return;
  if (!defaults.empty()) defaults.erase(node);
  if (modals.empty()) return;
  modals.erase(node);
  for (auto it = modals.begin(); it != modals.end();) {
    if (it->second == node)
      it = modals.erase(it);
    else
      ++it;
  }
}

static void node_freed(kx_node *node, void *) { forget_defaults_and_modals(node); }

// Registers the free hook, once; every path that adds entries goes through
// the *_for_writing accessors, which call this first.
static void watch_frees(void) {
  static guint hook = 0;
  if (!hook) hook = kx_node_free_hook_add(node_freed, NULL);
}

static std::unordered_map<const kx_node *, form_default> &defaults_for_writing() {
  watch_frees();
  return defaults_map();
}

static std::unordered_map<const kx_node *, kx_node *> &modals_for_writing() {
  watch_frees();
  return modal_map();
}

void kx_form_state_forget(kx_node *node) {
  kx_form_file_forget(node);
  forget_defaults_and_modals(node);
}

// ---------------------------------------------------------------------------
// Authored defaults

// Inputs whose value the user edits; for the others (checkbox, radio,
// hidden, buttons, file) the value attribute is not reset.
static int input_value_is_editable(const kx_node *input) {
  static const char *const fixed[] = {"checkbox", "radio",  "hidden", "submit", "image",
                                      "reset",    "button", "file",   NULL};
  const char *type = kx_element_get_attr(input, "type");
  for (const char *const *t = fixed; *t; t++)
    if (type_is(type, *t)) return 0;
  return 1;
}

static int is_check_input(const kx_node *el) {
  if (!kx_node_is_element_named(el, "input")) return 0;
  const char *type = kx_element_get_attr(el, "type");
  return type_is(type, "checkbox") || type_is(type, "radio");
}

// What kind of default the element has; 0 when none.
static int default_kind_of(const kx_node *el, default_kind *kind) {
  if (is_check_input(el)) {
    *kind = DEFAULT_CHECKED;
  } else if (kx_node_is_element_named(el, "input")) {
    if (!input_value_is_editable(el)) return 0;
    *kind = DEFAULT_VALUE;
  } else if (kx_node_is_element_named(el, "textarea")) {
    *kind = DEFAULT_TEXT;
  } else if (kx_node_is_element_named(el, "option")) {
    *kind = DEFAULT_SELECTED;
  } else {
    return 0;
  }
  return 1;
}

void kx_form_control_note_default(kx_node *control) {
  default_kind kind;
  if (!control || !default_kind_of(control, &kind)) return;
  auto &defaults = defaults_for_writing();
  if (defaults.count(control)) return;
  form_default d{kind, 0, std::string()};
  switch (kind) {
    case DEFAULT_CHECKED:
      d.flag = has_attr(control, "checked");
      break;
    case DEFAULT_SELECTED:
      d.flag = has_attr(control, "selected");
      break;
    case DEFAULT_VALUE: {
      const char *v = kx_element_get_attr(control, "value");
      d.flag = v != NULL;
      if (v) d.text = v;
      break;
    }
    case DEFAULT_TEXT: {
      char *t = kx_node_collect_all_text(control);
      d.text = t;
      g_free(t);
      break;
    }
  }
  defaults.emplace(control, std::move(d));
}

void kx_form_control_set_checked(kx_node *input, int checked) {
  if (!input || input->kind != KX_NODE_ELEMENT) return;
  kx_form_control_note_default(input);
  set_flag_attr(input, "checked", checked);
}

void kx_option_set_selected(kx_node *option, int selected) {
  if (!option || option->kind != KX_NODE_ELEMENT) return;
  kx_form_control_note_default(option);
  set_flag_attr(option, "selected", selected);
}

// The recorded default of `el` when it is still of the kind it was recorded
// as (a script may have changed an input's type since); else NULL.
static const form_default *recorded_default(const kx_node *el) {
  auto &defaults = defaults_map();
  auto it = defaults.find(el);
  default_kind kind;
  if (it == defaults.end() || !default_kind_of(el, &kind) || kind != it->second.kind) return NULL;
  return &it->second;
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
// Form reset

static void reset_control(kx_node *el) {
  if (kx_node_is_element_named(el, "select")) {
    select_find_option(el, [](kx_node *o) {
      const form_default *d = recorded_default(o);
      if (d) set_flag_attr(o, "selected", d->flag);
      return 0;
    });
    return;
  }
  const form_default *d = recorded_default(el);
  if (!d) return;  // never changed since the markup set it
  switch (d->kind) {
    case DEFAULT_CHECKED:
      set_flag_attr(el, "checked", d->flag);
      break;
    case DEFAULT_VALUE:
      if (d->flag)
        kx_element_set_attr(el, "value", d->text.c_str());
      else
        kx_element_remove_attr(el, "value");
      break;
    case DEFAULT_TEXT:
      replace_children_with_text(el, g_strdup(d->text.c_str()));
      break;
    case DEFAULT_SELECTED:
      break;
  }
}

void kx_form_reset_walk(kx_node *form, kx_node *node, kx_node *root, int depth) {
  if (!form || !node || depth >= 512) return;
  if (node->kind == KX_NODE_ELEMENT &&
      (kx_node_is_element_named(node, "input") || kx_node_is_element_named(node, "textarea") ||
       kx_node_is_element_named(node, "select")) &&
      kx_form_owner(node, root) == form)
    reset_control(node);
  if (kx_node_is_element_named(node, "template")) return;  // inert contents
  for (kx_node *c = node->first_child; c; c = c->next_sibling) {
    if (c->kind == KX_NODE_DOCUMENT && (c->flags & KX_NODE_TEMPLATE_CONTENT)) continue;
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
  for (const kx_node *p = el->parent; p; below = p, p = p->parent) {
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
  // Copy first: `text` may be the node's own editable value.
  char *copy = g_strdup(text ? text : "");
  kx_form_control_note_default(node);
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
