// Element-state predicates behind the pseudo-classes that depend on more
// than names and attributes: :checked, :valid/:invalid, :placeholder-shown,
// :read-only/:read-write, :lang() and :dir(). The current state of form
// controls and the rules for values, types and validity come from the form
// layer of core.
#include "style/selector.h"

#include <string.h>

#include "url/kx_url.h"

static int is_element(const kx_node *n) { return n && n->kind == KX_NODE_ELEMENT; }

static int type_is(const char *type, const char *word) {
  return type && g_ascii_strcasecmp(type, word) == 0;
}

int kx_el_is_checked(kx_node *node) {
  if (kx_node_is_element_named(node, "option"))
    return kx_option_selected(node);
  return kx_form_control_checked(node);
}

int kx_css_node_will_validate(kx_node *node) {
  int input = kx_node_is_element_named(node, "input");
  if (!input && !kx_node_is_element_named(node, "textarea") &&
      !kx_node_is_element_named(node, "select"))
    return 0;
  if (kx_element_effectively_disabled(node) || kx_form_control_readonly_bars_validation(node))
    return 0;
  if (input) {
    static const char *const barred[] = {"submit", "button", "reset", "image", "hidden"};
    const char *type = kx_element_get_attr(node, "type");
    for (const char *t : barred) {
      if (type_is(type, t))
        return 0;
    }
  }
  return 1;
}

// Returns owned (g_free): the value the constraints are checked against.
static char *control_value_dup(kx_node *node) {
  return kx_form_control_value_dup(node);
}

// The checks that depend on an input's type, for a non-empty value.
static int input_type_checks_pass(kx_node *node, const char *value) {
  const char *type = kx_element_get_attr(node, "type");
  if (!type)
    return 1;
  if (type_is(type, "email"))
    return kx_input_email_value_valid(node, value);
  if (type_is(type, "url"))
    return kx_url_is_valid_absolute(value);
  if (kx_input_type_has_number_value(type)) {
    if (!kx_input_value_to_number(type, value, NULL))
      return 0;
    int underflow = 0, overflow = 0;
    kx_input_value_range_state(node, value, &underflow, &overflow);
    if (underflow || overflow)
      return 0;
    return !kx_input_value_step_mismatch(node, value);
  }
  return 1;
}

int kx_css_control_is_valid(kx_node *node) {
  if (!kx_css_node_will_validate(node))
    return 0;
  if (kx_form_control_custom_validity(node))
    return 0;
  char *value = control_value_dup(node);
  int valid = 1;
  int input = kx_node_is_element_named(node, "input");
  if (kx_form_control_supports_required(node) && kx_element_get_attr(node, "required") &&
      kx_form_control_value_missing(node, value, kx_node_root(node)))
    valid = 0;
  if (valid && input && *value && !input_type_checks_pass(node, value))
    valid = 0;
  if (valid && input && *value &&
      kx_input_type_supports_text_constraints(kx_element_get_attr(node, "type")) &&
      !kx_css_value_matches_pattern(value, kx_element_get_attr(node, "pattern")))
    valid = 0;
  // A minlength or maxlength that is not a non-negative integer sets no
  // limit (read as 0 it would make every non-empty value too long).
  if (valid && (kx_form_control_too_long(node, value) || kx_form_control_too_short(node, value)))
    valid = 0;
  g_free(value);
  return valid;
}

int kx_el_placeholder_shown(kx_node *node) {
  if (!is_element(node) || !node->name || !kx_element_get_attr(node, "placeholder"))
    return 0;
  if (kx_node_is_element_named(node, "input")) {
    static const char *const shown[] = {"text", "search", "url",    "tel",
                                        "email", "password", "number"};
    const char *type = kx_element_get_attr(node, "type");
    int ok = !type || !*type;
    for (const char *t : shown)
      ok = ok || type_is(type, t);
    const char *value = kx_node_editable_value(node);
    return ok && !*value;
  }
  if (kx_node_is_element_named(node, "textarea")) {
    char *text = kx_form_control_value_dup(node);
    int blank = 1;
    for (const char *p = text; *p && blank; p++)
      blank = css_is_ws(*p);
    g_free(text);
    return blank;
  }
  return 0;
}

int kx_el_is_read_write(kx_node *node) {
  if (!is_element(node))
    return 0;
  int input = kx_node_is_element_named(node, "input");
  if (input || kx_node_is_element_named(node, "textarea")) {
    if (input && !kx_input_type_supports_readonly(kx_element_get_attr(node, "type")))
      return 0;
    return !kx_element_get_attr(node, "readonly") && !kx_element_effectively_disabled(node);
  }
  return kx_ce_attr_enables(kx_element_get_attr(node, "contenteditable"));
}

// The language of the node: the first non-empty lang (else xml:lang) on the
// node or its nearest element ancestor in its document (a frame root ends
// the search); borrowed, or NULL.
static const char *node_language(kx_node *node) {
  for (kx_node *n = node; n; n = n->parent) {
    if (n->kind != KX_NODE_ELEMENT)
      continue;
    const char *lang = kx_element_get_attr(n, "lang");
    if (lang && *lang)
      return lang;
    lang = kx_element_get_attr(n, "xml:lang");
    if (lang && *lang)
      return lang;
    // A frame's document has no ancestors in the page.
    if (kx_node_is_frame_root(n))
      break;
  }
  return NULL;
}

static int range_matches(const char *lang, const char *range, size_t len) {
  if (len == 1 && range[0] == '*')
    return 1;
  if (len > 2 && range[0] == '*' && range[1] == '-') {
    const char *sub = range + 2;
    size_t sub_len = len - 2;
    for (const char *dash = strchr(lang, '-'); dash; dash = strchr(dash + 1, '-')) {
      const char *p = dash + 1;
      if (strlen(p) >= sub_len && g_ascii_strncasecmp(p, sub, sub_len) == 0 &&
          (p[sub_len] == '\0' || p[sub_len] == '-'))
        return 1;
    }
    return 0;
  }
  return strlen(lang) >= len && g_ascii_strncasecmp(lang, range, len) == 0 &&
         (lang[len] == '\0' || lang[len] == '-');
}

int kx_css_lang_matches(kx_node *node, const char *ranges) {
  const char *lang = node_language(node);
  if (!lang || !ranges)
    return 0;
  const char *p = ranges, *end = ranges + strlen(ranges);
  for (;;) {
    const char *stop = css_scan_until(p, end, ",", NULL);
    const char *s = p, *e = stop;
    while (s < e && (css_is_ws(*s) || *s == '"' || *s == '\''))
      s++;
    while (e > s && (css_is_ws(e[-1]) || e[-1] == '"' || e[-1] == '\''))
      e--;
    if (e > s && range_matches(lang, s, (size_t)(e - s)))
      return 1;
    if (stop >= end)
      return 0;
    p = stop + 1;
  }
}

const char *kx_css_node_dir(kx_node *node) {
  for (kx_node *n = node; n; n = n->parent) {
    if (n->kind != KX_NODE_ELEMENT)
      continue;
    const char *dir = kx_element_get_attr(n, "dir");
    if (type_is(dir, "ltr"))
      return "ltr";
    if (type_is(dir, "rtl"))
      return "rtl";
    if (kx_node_is_frame_root(n))
      break;
  }
  return "ltr";
}

int kx_css_value_matches_pattern(const char *value, const char *pattern) {
  // The form layer holds the one pattern rule (anchored whole-value match;
  // a pattern that does not compile on its own passes).
  return kx_value_matches_pattern(value, pattern);
}
