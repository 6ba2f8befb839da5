// CSS text scanner: the pointer-scanning primitives every CSS parser of the
// style engine shares, with the one set of lexical rules (strings, escapes,
// comments, nesting). Nothing here allocates except the functions whose
// result is a new string.
#include "style/kx_style.h"

#include <string.h>

static int is_ws(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

static int is_newline(char c) {
  return c == '\n' || c == '\f' || c == '\r';
}

// Position after a string that opens at p (a quote), or at the line break
// that ends it early, or end.
static const char *skip_string(const char *p, const char *end) {
  char quote = *p++;
  while (p < end) {
    if (*p == '\\' && p + 1 < end) {
      p += 2;
      continue;
    }
    if (*p == quote)
      return p + 1;
    if (is_newline(*p))
      return p;
    p++;
  }
  return end;
}

// Position after a comment that opens at p ("/*"), or end when it does not
// close. The search for "*/" starts after the opening pair, so "/*/" is not
// a closed comment.
static const char *skip_comment(const char *p, const char *end) {
  for (const char *q = p + 2; q + 1 < end; q++) {
    if (q[0] == '*' && q[1] == '/')
      return q + 2;
  }
  return end;
}

const char *css_scan_until(const char *start, const char *end, const char *stops, char *out) {
  int64_t parens = 0, brackets = 0, braces = 0;
  const char *p = start;
  if (out)
    *out = 0;
  if (!start || !end)
    return end;
  while (p < end) {
    char c = *p;
    if (c != '\0' && parens == 0 && brackets == 0 && braces == 0 && strchr(stops, c)) {
      if (out)
        *out = c;
      return p;
    }
    switch (c) {
    case '\\':
      p += (p + 1 < end) ? 2 : 1;
      continue;
    case '"':
    case '\'':
      p = skip_string(p, end);
      continue;
    case '/':
      if (p + 1 < end && p[1] == '*') {
        p = skip_comment(p, end);
        continue;
      }
      break;
    case '(':
      parens++;
      break;
    case ')':
      if (parens > 0)
        parens--;
      break;
    case '[':
      brackets++;
      break;
    case ']':
      if (brackets > 0)
        brackets--;
      break;
    case '{':
      braces++;
      break;
    case '}':
      if (braces > 0)
        braces--;
      break;
    default:
      break;
    }
    p++;
  }
  return end;
}

const char *css_skip_ws_comments(const char *start, const char *end) {
  const char *p = start;
  for (;;) {
    while (p < end && is_ws(*p))
      p++;
    if (p + 1 < end && p[0] == '/' && p[1] == '*') {
      p = skip_comment(p, end);
      continue;
    }
    return p;
  }
}

char *css_trim_dup_range(const char *start, const char *end) {
  if (!start || !end || end < start)
    return g_strdup("");
  while (start < end && is_ws(*start))
    start++;
  while (end > start && is_ws(end[-1]))
    end--;
  return g_strndup(start, (gsize)(end - start));
}

static int is_ident_byte(unsigned char c) {
  return g_ascii_isalnum(c) || c == '-' || c == '_' || c >= 0x80;
}

static void append_code_point(GString *out, uint32_t cp) {
  if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
    cp = 0xFFFD;
  g_string_append_unichar(out, (gunichar)cp);
}

char *read_css_ident(const char **cursor, const char *end) {
  GString *out = g_string_new(NULL);
  const char *p = *cursor;
  while (p < end) {
    unsigned char c = (unsigned char)*p;
    if (is_ident_byte(c)) {
      g_string_append_c(out, (char)c);
      p++;
      continue;
    }
    if (c != '\\')
      break;
    if (p + 1 >= end || is_newline(p[1])) {
      // A backslash that escapes nothing ends the identifier.
      append_code_point(out, 0xFFFD);
      p++;
      break;
    }
    if (g_ascii_isxdigit(p[1])) {
      uint32_t cp = 0;
      int digits = 0;
      p++;
      while (p < end && digits < 6 && g_ascii_isxdigit(*p)) {
        cp = cp * 16 + (uint32_t)g_ascii_xdigit_value(*p);
        p++;
        digits++;
      }
      if (p < end && is_ws(*p))
        p++;
      append_code_point(out, cp);
      continue;
    }
    g_string_append_c(out, p[1]);
    p += 2;
  }
  *cursor = p;
  return g_string_free(out, FALSE);
}

const char *css_skip_to_block_end(const char *start, const char *end) {
  int64_t depth = 0;
  const char *p = start;
  while (p < end) {
    char c = *p;
    if (c == '\\') {
      p += (p + 1 < end) ? 2 : 1;
      continue;
    }
    if (c == '"' || c == '\'') {
      p = skip_string(p, end);
      continue;
    }
    if (c == '/' && p + 1 < end && p[1] == '*') {
      p = skip_comment(p, end);
      continue;
    }
    if (c == '{') {
      depth++;
    } else if (c == '}' && depth > 0) {
      if (--depth == 0)
        return p + 1;
    }
    p++;
  }
  return end;
}

void skip_at_rule(const char **cursor, const char *end) {
  char found = 0;
  const char *p = css_scan_until(*cursor, end, "{;}", &found);
  if (found == '{')
    *cursor = css_skip_to_block_end(p, end);
  else if (found == ';')
    *cursor = p + 1;
  else
    *cursor = p;
}
