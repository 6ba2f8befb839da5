// @supports conditions: a feature is supported when the engine's own parsers
// accept it, a declaration when its property is known and its value parses,
// a selector when the selector parser reads it without marking anything
// unsupported. Terms combine strictly left to right; parenthesised groups
// deeper than KX_CSS_MAX_SUPPORTS_DEPTH are false, so hostile input cannot
// exhaust the stack.
#include "style/sheet.h"

#include <string.h>

#include "style/selector.h"

namespace {

// 1 when the keyword (ASCII case-insensitive) is at p and is followed by the
// end, whitespace or "(".
int keyword_at(const char *p, const char *end, const char *word) {
  size_t n = strlen(word);
  if ((size_t)(end - p) < n || g_ascii_strncasecmp(p, word, n) != 0)
    return 0;
  return p + n == end || css_is_ws(p[n]) || p[n] == '(';
}

int group_supported(const kx_css_selector_group *group) {
  for (uint32_t i = 0; group && i < group->len; i++) {
    if (!supports_selector_supported(group->items[i]))
      return 0;
  }
  return 1;
}

int groups_supported(const kx_css_selector_group *groups, uint32_t count) {
  for (uint32_t i = 0; i < count; i++) {
    if (!group_supported(&groups[i]))
      return 0;
  }
  return 1;
}

// (name: value) with the text between the parentheses.
int declaration_supported(const char *start, const char *end) {
  css_trim_range(&start, &end);
  const char *colon = css_find_top_level_char(start, end, ':');
  if (!colon)
    return 0;
  char *name = css_trim_dup_range(start, colon);
  char *value = css_trim_dup_range(colon + 1, end);
  int result = 0;
  int id = prop_id(name);
  if (id >= 0) {
    // Support does not depend on the page: parsed with the defaults.
    kx_css_value *v = parse_value_for(NULL, id, value);
    result = v != NULL;
    kx_css_value_free(v);
  } else {
    // A shorthand the declaration parser expands (inset, place-items,
    // margin ...) is supported when it gives at least one longhand.
    char *lower = g_ascii_strdown(name, -1);
    GArray *decls = g_array_new(FALSE, TRUE, sizeof(kx_css_decl));
    g_array_set_clear_func(decls, decl_clear);
    if (expand_shorthand(NULL, lower, value, 0, decls))
      result = decls->len > 0;
    g_array_unref(decls);
    g_free(lower);
  }
  g_free(name);
  g_free(value);
  return result;
}

int expr_at(const char **cursor, const char *end, int depth);

int term_at(const char **cursor, const char *end, int depth) {
  const char *p = css_skip_ws_comments(*cursor, end);
  int negate = 0;
  if (keyword_at(p, end, "not")) {
    negate = 1;
    p = css_skip_ws_comments(p + 3, end);
  }
  if (end - p > 9 && g_ascii_strncasecmp(p, "selector(", 9) == 0) {
    char found = 0;
    const char *close = css_scan_until(p + 9, end, ")", &found);
    char *text = g_strndup(p + 9, close - (p + 9));
    kx_css_selector_list *list = kx_css_parse_selector_list(text);
    int value = list->group.len > 0 && group_supported(&list->group);
    kx_css_selector_list_free(list);
    g_free(text);
    *cursor = found ? close + 1 : close;
    return negate ? !value : value;
  }
  if (p >= end || *p != '(') {
    *cursor = p;
    return 0;
  }
  p = css_skip_ws_comments(p + 1, end);
  int value;
  if (p < end && (*p == '(' || keyword_at(p, end, "not"))) {
    if (depth >= KX_CSS_MAX_SUPPORTS_DEPTH) {
      // Too deep to evaluate: the group is false and its text is passed over.
      p = css_scan_until(p, end, ")", NULL);
      value = 0;
    } else {
      value = expr_at(&p, end, depth + 1);
      p = css_skip_ws_comments(p, end);
    }
  } else {
    const char *close = css_scan_until(p, end, ")", NULL);
    value = declaration_supported(p, close);
    p = close;
  }
  if (p < end && *p == ')')
    p++;
  *cursor = p;
  return negate ? !value : value;
}

int expr_at(const char **cursor, const char *end, int depth) {
  int value = term_at(cursor, end, depth);
  for (;;) {
    const char *p = css_skip_ws_comments(*cursor, end);
    if (keyword_at(p, end, "and")) {
      *cursor = p + 3;
      int next = term_at(cursor, end, depth);
      value = value && next;
    } else if (keyword_at(p, end, "or")) {
      *cursor = p + 2;
      int next = term_at(cursor, end, depth);
      value = value || next;
    } else {
      *cursor = p;
      return value;
    }
  }
}

}  // namespace

int supports_expr(const char **cursor, const char *end) {
  if (!cursor || !*cursor || !end)
    return 0;
  return expr_at(cursor, end, 0);
}

int supports_term(const char **cursor, const char *end) {
  if (!cursor || !*cursor || !end)
    return 0;
  return term_at(cursor, end, 0);
}

int supports_selector_supported(const kx_css_selector *selector) {
  if (!selector || !selector->compounds || selector->compound_count == 0)
    return 0;
  for (uint32_t i = 0; i < selector->compound_count; i++) {
    const kx_css_simple *compound = &selector->compounds[i];
    if (compound->unsupported)
      return 0;
    if (!groups_supported(compound->is_groups, compound->is_count) ||
        !groups_supported(compound->not_groups, compound->not_count) ||
        !groups_supported(compound->has_groups, compound->has_count))
      return 0;
  }
  return 1;
}
