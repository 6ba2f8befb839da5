// The content grammar and the quoted-string reader shared with the selector
// and grid-areas parsers.
#include "style/props.h"

#include <string.h>

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  c = g_ascii_tolower(c);
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

void append_code_point(GString *out, guint32 cp) {
  if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
    cp = 0xFFFD;
  g_string_append_unichar(out, (gunichar)cp);
}

// Reads up to six hex digits at *p (at least one is there); returns the
// code point and leaves *p after the digits.
guint32 read_hex_escape(const char **p, const char *end) {
  guint32 cp = 0;
  int digits = 0;
  while (*p < end && digits < 6 && hex_value(**p) >= 0) {
    cp = cp * 16 + (guint32)hex_value(**p);
    (*p)++;
    digits++;
  }
  return cp;
}

// The position of the quote that closes the string opened at text[0], or
// NULL; a backslash passes over the byte after it.
const char *closing_quote(const char *text) {
  char q = text[0];
  for (const char *p = text + 1; *p; p++) {
    if (*p == '\\') {
      if (!p[1])
        return NULL;
      p++;
    } else if (*p == q) {
      return p;
    }
  }
  return NULL;
}

// Decodes the escapes of a string body.
char *decode_string_body(const char *start, const char *end) {
  GString *out = g_string_sized_new(end - start);
  const char *p = start;
  while (p < end) {
    if (*p != '\\') {
      g_string_append_c(out, *p++);
      continue;
    }
    if (p + 1 >= end) {  // a final lone backslash stays
      g_string_append_c(out, '\\');
      break;
    }
    p++;
    if (hex_value(*p) >= 0) {
      append_code_point(out, read_hex_escape(&p, end));
      if (p < end && *p == ' ')
        p++;
    } else {
      g_string_append_c(out, *p++);
    }
  }
  return g_string_free(out, FALSE);
}

}  // namespace

kx_css_value *parse_content_value(const char *text) {
  size_t len = strlen(text);
  if (len >= 2 && (text[0] == '"' || text[0] == '\'')) {
    const char *close = closing_quote(text);
    if (close == text + len - 1) {
      return kx_css_value_take_keyword(decode_string_body(text + 1, close));
    }
  }
  if (g_str_has_prefix(text, "counter(") || g_str_has_prefix(text, "counters(") ||
      g_str_has_prefix(text, "attr(") || strchr(text, '"') || strchr(text, '\''))
    return kx_css_value_new_text(KX_CSS_KEYWORD, text, -1);
  return kx_css_value_take_keyword(ascii_lower(text, (gssize)len));
}

char *read_css_string(const char **cursor, const char *end) {
  const char *p = *cursor;
  if (p >= end || (*p != '"' && *p != '\''))
    return g_strdup("");
  char quote = *p++;
  GString *out = g_string_new(NULL);
  while (p < end) {
    char c = *p;
    if (c == quote) {
      p++;
      break;
    }
    if (c == '\n' || c == '\f' || c == '\r')
      break;
    if (c != '\\') {
      g_string_append_c(out, c);
      p++;
      continue;
    }
    if (p + 1 >= end) {
      g_string_append_c(out, '\\');
      p++;
      break;
    }
    char next = p[1];
    if (next == '\n' || next == '\f') {
      p += 2;
    } else if (next == '\r') {
      p += 2;
      if (p < end && *p == '\n')
        p++;
    } else if (hex_value(next) >= 0) {
      p++;
      append_code_point(out, read_hex_escape(&p, end));
      if (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f'))
        p++;
    } else {
      g_string_append_c(out, next);
      p += 2;
    }
  }
  *cursor = p;
  return g_string_free(out, FALSE);
}
