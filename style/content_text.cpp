// The text of a `content` value, shared by generated content (::before,
// ::after) and list markers (::marker): quoted strings, attr() and the
// counter calls, whose values the caller supplies.
#include <string.h>

#include "style/props.h"

// counter(...) or counters(...) with `arg` at the argument and `end` at the
// matching ")" (or the end of the text): the name, then the list style, the
// first word after it outside a string (a counters() separator is skipped:
// one value is printed).
static void append_counter_call(GString *out, const char *arg, const char *end,
                                kx_content_counter_fn counter, void *data) {
  const char *p = arg;
  while (p < end && css_is_ws(*p)) p++;
  const char *name = p;
  while (p < end && !css_is_ws(*p) && *p != ',' && *p != ')') p++;
  if (p == name) return;
  char *key = g_strndup(name, (size_t)(p - name));
  char *style = NULL;
  while (p < end) {
    if (css_is_ws(*p) || *p == ',') {
      p++;
    } else if (*p == '"' || *p == '\'') {
      GString *sep = g_string_new(NULL);
      kx_css_read_string(&p, end, KX_CSS_STRING_CONTENT, sep);
      g_string_free(sep, TRUE);
    } else if (g_ascii_isalpha(*p)) {
      const char *w = p;
      while (p < end && (g_ascii_isalpha(*p) || *p == '-')) p++;
      if (!style) style = g_strndup(w, (size_t)(p - w));
    } else {
      p++;
    }
  }
  if (counter) counter(out, key, style, data);
  g_free(style);
  g_free(key);
}

char *kx_content_resolve(const char *text, const kx_node *element, kx_content_counter_fn counter,
                         kx_content_url_fn url, void *data) {
  if (!text || !*text || strcmp(text, "none") == 0 || strcmp(text, "normal") == 0) return NULL;
  if (!strpbrk(text, "\"'(")) return g_strdup(text);
  GString *out = g_string_new(NULL);
  const char *p = text, *text_end = text + strlen(text);
  while (*p) {
    while (css_is_ws(*p)) p++;
    if (!*p) break;
    if (*p == '"' || *p == '\'') {
      kx_css_read_string(&p, text_end, KX_CSS_STRING_CONTENT, out);
    } else if (g_str_has_prefix(p, "attr(")) {
      p += 5;
      while (css_is_ws(*p)) p++;
      const char *name = p;
      while (*p && !css_is_ws(*p) && *p != ')' && *p != ',') p++;
      char *attr = g_strndup(name, (size_t)(p - name));
      const char *v = element ? kx_element_get_attr(element, attr) : NULL;
      if (v) g_string_append(out, v);
      g_free(attr);
      const char *close = strchr(p, ')');
      p = close ? close + 1 : text_end;
    } else if (g_ascii_strncasecmp(p, "url(", 4) == 0) {
      GString *u = g_string_new(NULL);
      p = content_read_url(p, text_end, u);
      if (url && u->len) url(out, u->str, data);
      g_string_free(u, TRUE);
    } else if (*p == '/' && (!p[1] || css_is_ws(p[1]))) {
      break;
    } else if (g_str_has_prefix(p, "counter(") || g_str_has_prefix(p, "counters(")) {
      const char *arg = strchr(p, '(') + 1;
      const char *close = css_block_close(arg - 1, text_end);
      const char *end = close ? close : text_end;
      append_counter_call(out, arg, end, counter, data);
      p = *end ? end + 1 : end;
    } else {
      const char *s = p;
      while (*p && !css_is_ws(*p) && *p != '"' && *p != '\'') p++;
      g_string_append_len(out, s, p - s);
    }
  }
  return g_string_free(out, FALSE);
}
