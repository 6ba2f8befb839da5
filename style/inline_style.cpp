// Reading and editing the text of a style attribute for the script
// bindings. The attribute stays text: there is no object model of its
// declarations, only a walk over them.
#include <string.h>

#include "style/props.h"

namespace {

// One declaration of a style text; the ranges point into the text.
struct decl_text {
  const char *name, *name_end;
  const char *value, *value_end;
  int has_value;  // a ":" followed the name
};

// Reads the declaration at *cursor into `d` and moves the cursor past it;
// returns 0 at the end of the text. Separators (whitespace, comments, runs
// of ";") before a declaration are skipped; the name runs to the first ":"
// or ";" and the value to the first ";" or "}", both at depth 0 outside
// strings and comments.
int next_decl(const char **cursor, const char *end, decl_text *d) {
  const char *p = css_skip_ws_comments(*cursor, end);
  while (p < end && *p == ';')
    p = css_skip_ws_comments(p + 1, end);
  if (p >= end) {
    *cursor = end;
    return 0;
  }
  char found = 0;
  const char *stop = css_scan_until(p, end, ":;", &found);
  d->name = p;
  d->name_end = stop;
  css_trim_range(&d->name, &d->name_end);
  d->has_value = found == ':';
  d->value = d->value_end = stop;
  if (!d->has_value) {
    *cursor = found == ';' ? stop + 1 : stop;
    return 1;
  }
  d->value = css_skip_ws_comments(stop + 1, end);
  stop = css_scan_until(d->value, end, ";}", &found);
  d->value_end = stop;
  css_trim_range(&d->value, &d->value_end);
  // A "}" ends the value but is not passed over: the next name begins
  // with it, so the walk always moves on.
  *cursor = found == ';' ? stop + 1 : stop;
  return 1;
}

int name_matches(const decl_text *d, const char *name, size_t length) {
  return (size_t)(d->name_end - d->name) == length &&
         g_ascii_strncasecmp(d->name, name, length) == 0;
}

int value_important(const decl_text *d) {
  char *copy = g_strndup(d->value, d->value_end - d->value);
  int important = 0;
  css_strip_important(copy, &important);
  g_free(copy);
  return important;
}

// Of several declarations of one property the last applies, unless an
// earlier one is !important and the later ones are not. Candidates are
// offered in order; returns 1 when this one is the winner so far.
int takes_over(int *have, int *have_important, int important) {
  if (*have && *have_important && !important)
    return 0;
  *have = 1;
  *have_important = important;
  return 1;
}

// The serialised value of a longhand after parsing the declarations.
char *parsed_longhand(const char *style, int32_t id) {
  GArray *decls = g_array_new(FALSE, TRUE, sizeof(kx_css_decl));
  g_array_set_clear_func(decls, decl_clear);
  // Custom properties and declarations with var() stay text here, as in a
  // rule: they give no typed value to read.
  kx_css_rule_vars vars = {};
  const char *cursor = style;
  parse_declaration_block(NULL, &cursor, style + strlen(style), decls, &vars);
  const kx_css_value *winner = NULL;
  int have = 0, have_important = 0;
  for (guint i = 0; i < decls->len; i++) {
    const kx_css_decl *decl = &g_array_index(decls, kx_css_decl, i);
    if (decl->prop == id && decl->value && takes_over(&have, &have_important, decl->important))
      winner = decl->value;
  }
  char *text = winner ? kx_css_value_serialize(winner) : NULL;
  g_array_free(decls, TRUE);
  if (vars.custom_props)
    g_hash_table_destroy(vars.custom_props);
  if (vars.important_custom_props)
    g_hash_table_destroy(vars.important_custom_props);
  if (vars.pending_decls)
    g_array_free(vars.pending_decls, TRUE);
  return text;
}

int name_ok(const char *name) {
  if (!*name)
    return 0;
  for (const unsigned char *p = (const unsigned char *)name; *p; p++) {
    if (!g_ascii_isalnum(*p) && *p != '-' && *p != '_' && *p < 0x80)
      return 0;
  }
  return 1;
}

// 1 when the value text cannot end its declaration early or swallow the
// declarations written after it: no ";" outside strings, comments and
// brackets, no brace at all, and every string, comment, escape and bracket
// closed within it.
int value_contained(const char *start, const char *end) {
  int64_t parens = 0, brackets = 0;
  const char *p = start;
  while (p < end) {
    char c = *p;
    switch (c) {
    case '\\':
      if (p + 1 >= end)
        return 0;
      p += 2;
      continue;
    case '"':
    case '\'':
      for (p++;; p++) {
        if (p >= end || *p == '\n' || *p == '\r' || *p == '\f')
          return 0;
        if (*p == '\\') {
          if (p + 1 >= end)
            return 0;
          p++;
        } else if (*p == c) {
          break;
        }
      }
      break;
    case '/':
      if (p + 1 < end && p[1] == '*') {
        const char *close = p + 2 < end ? g_strstr_len(p + 2, end - (p + 2), "*/") : NULL;
        if (!close)
          return 0;
        p = close + 2;
        continue;
      }
      break;
    case '(':
      parens++;
      break;
    case '[':
      brackets++;
      break;
    case ')':
      if (parens-- == 0)
        return 0;
      break;
    case ']':
      if (brackets-- == 0)
        return 0;
      break;
    case '{':
    case '}':
      return 0;
    case ';':
      if (parens == 0 && brackets == 0)
        return 0;
      break;
    default:
      break;
    }
    p++;
  }
  return parens == 0 && brackets == 0;
}

void append_decl(GString *out, const char *name, size_t name_length, const char *value,
                 size_t value_length) {
  if (out->len)
    g_string_append(out, "; ");
  g_string_append_len(out, name, (gssize)name_length);
  g_string_append(out, ": ");
  g_string_append_len(out, value, (gssize)value_length);
}

}  // namespace

char *kx_inline_style_get(const char *style, const char *name) {
  if (!style || !name)
    return NULL;
  size_t name_length = strlen(name);
  const char *end = style + strlen(style);
  const char *cursor = style;
  decl_text d, winner = {};
  int have = 0, have_important = 0;
  while (next_decl(&cursor, end, &d)) {
    if (d.has_value && name_matches(&d, name, name_length) &&
        takes_over(&have, &have_important, value_important(&d)))
      winner = d;
  }
  if (have)
    return g_strndup(winner.value, winner.value_end - winner.value);
  int32_t id = kx_css_prop_id(name);
  if (id < 0)
    return NULL;
  return parsed_longhand(style, id);
}

char *kx_inline_style_set(const char *style, const char *name, const char *value) {
  if (!style)
    style = "";
  if (!name)
    return g_strdup(style);
  if (!name_ok(name))
    return NULL;
  const char *value_end = value ? value + strlen(value) : NULL;
  if (value)
    css_trim_range(&value, &value_end);
  int removing = !value || value == value_end;
  if (!removing && !value_contained(value, value_end))
    return NULL;
  size_t name_length = strlen(name);
  GString *out = g_string_new(NULL);
  const char *end = style + strlen(style);
  const char *cursor = style;
  int matched = 0;
  decl_text d;
  while (next_decl(&cursor, end, &d)) {
    if (!d.has_value)
      continue;
    if (name_matches(&d, name, name_length)) {
      matched = 1;
      if (!removing)
        append_decl(out, d.name, d.name_end - d.name, value, value_end - value);
      continue;
    }
    append_decl(out, d.name, d.name_end - d.name, d.value, d.value_end - d.value);
  }
  if (!matched && !removing)
    append_decl(out, name, name_length, value, value_end - value);
  return g_string_free(out, FALSE);
}
