// The content grammar and the quoted-string reader shared with the selector
// and grid-areas parsers.
#include "style/props.h"

#include <string.h>

namespace {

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
    if (!css_append_escape(&p, end, out)) {
      g_string_append_c(out, p[1]);  // an escaped line break stands for itself
      p += 2;
    }
  }
  return g_string_free(out, FALSE);
}

}  // namespace

const char *content_read_url(const char *p, const char *end, GString *url) {
  if (!p || end - p < 4 || g_ascii_strncasecmp(p, "url(", 4) != 0)
    return NULL;
  p += 4;
  while (p < end && css_is_ws(*p))
    p++;
  if (p < end && (*p == '"' || *p == '\'')) {
    kx_css_read_string(&p, end, KX_CSS_STRING_SHEET, url);
  } else {
    const char *start = p;
    while (p < end && *p != ')')
      p++;
    const char *stop = p;
    while (stop > start && css_is_ws(stop[-1]))
      stop--;
    g_string_append_len(url, start, stop - start);
  }
  while (p < end && *p != ')')
    p++;
  return p < end ? p + 1 : end;
}

int content_has_url(const char *text) {
  for (const char *p = text; p && *p; p++) {
    if (*p == '"' || *p == '\'') {
      const char *close = closing_quote(p);
      if (!close)
        return 0;
      p = close;
    } else if ((p == text || css_is_ws(p[-1])) && g_ascii_strncasecmp(p, "url(", 4) == 0) {
      return 1;
    }
  }
  return 0;
}

kx_css_value *parse_content_value(const char *text) {
  size_t len = strlen(text);
  if (len >= 2 && (text[0] == '"' || text[0] == '\'')) {
    const char *close = closing_quote(text);
    if (close == text + len - 1) {
      char *body = decode_string_body(text + 1, close);
      // A string that reads like a function or holds quotes stays quoted:
      // generated content reads it as the one string it is.
      if (!strpbrk(body, "\"'("))
        return kx_css_value_take_keyword(body);
      g_free(body);
      return kx_css_value_new_text(KX_CSS_KEYWORD, text, -1);
    }
  }
  // A URL keeps its case.
  if (g_str_has_prefix(text, "counter(") || g_str_has_prefix(text, "counters(") ||
      g_str_has_prefix(text, "attr(") || strchr(text, '"') || strchr(text, '\'') ||
      content_has_url(text))
    return kx_css_value_new_text(KX_CSS_KEYWORD, text, -1);
  return kx_css_value_take_keyword(ascii_lower(text, (gssize)len));
}

// The escape of generated content text at p (just after a backslash, before
// end): a hex escape gives its code point, nothing for 0, and takes one
// space after it; any other byte stands for itself. Returns the position
// after the escape.
static const char *append_content_escape(const char *p, const char *end, GString *out) {
  if (!g_ascii_isxdigit(*p)) {
    g_string_append_c(out, *p);
    return p + 1;
  }
  guint32 cp = 0;
  for (int i = 0; i < 6 && p < end && g_ascii_isxdigit(*p); i++, p++)
    cp = cp * 16 + (guint32)g_ascii_xdigit_value(*p);
  // Code points that are not characters would make the text invalid UTF-8.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    cp = 0xFFFD;
  if (cp)
    g_string_append_unichar(out, cp);
  if (p < end && *p == ' ')
    p++;
  return p;
}

int kx_css_read_string(const char **cursor, const char *end, kx_css_string_mode mode,
                       GString *out) {
  if (!cursor || !*cursor || !end || !out)
    return 0;
  const char *p = *cursor;
  if (p >= end || (*p != '"' && *p != '\''))
    return 0;
  int content = mode == KX_CSS_STRING_CONTENT;
  char quote = *p++;
  while (p < end) {
    char c = *p;
    if (c == quote) {
      p++;
      break;
    }
    if (!content && (c == '\n' || c == '\f' || c == '\r'))
      break;
    if (c != '\\') {
      g_string_append_c(out, c);
      p++;
      continue;
    }
    if (p + 1 >= end) {
      if (!content)
        g_string_append_c(out, '\\');
      p++;
      break;
    }
    if (content) {
      p = append_content_escape(p + 1, end, out);
      continue;
    }
    if (css_append_escape(&p, end, out))
      continue;
    // An escaped line break continues the string (CR LF as one break).
    p += 2;
    if (p[-1] == '\r' && p < end && *p == '\n')
      p++;
  }
  *cursor = p;
  return 1;
}

char *read_css_string(const char **cursor, const char *end) {
  GString *out = g_string_new(NULL);
  kx_css_read_string(cursor, end, KX_CSS_STRING_SHEET, out);
  return g_string_free(out, FALSE);
}
