// CSS text scanner: the pointer-scanning primitives every CSS parser of the
// style engine shares, with the one set of lexical rules (strings, escapes,
// comments, nesting). Nothing here allocates except the functions whose
// result is a new string.
#include "style/kx_style.h"

#include <string.h>

static int is_newline(char c) {
  return c == '\n' || c == '\f' || c == '\r';
}

const char *css_skip_ws(const char *p, const char *end) {
  while (p < end && css_is_ws(*p))
    p++;
  return p;
}

const char *css_trim_end(const char *start, const char *end) {
  while (end > start && css_is_ws(end[-1]))
    end--;
  return end;
}

void css_trim_range(const char **start, const char **end) {
  *start = css_skip_ws(*start, *end);
  *end = css_trim_end(*start, *end);
}

const char *css_string_bounds(const char *p, const char *end, const char **body_end) {
  char quote = *p++;
  while (p < end) {
    if (*p == '\\' && p + 1 < end) {
      p += 2;
      continue;
    }
    if (*p == quote) {
      *body_end = p;
      return p + 1;
    }
    if (is_newline(*p))
      break;
    p++;
  }
  *body_end = p;
  return p;
}

const char *css_skip_string(const char *p, const char *end) {
  const char *body_end;
  return css_string_bounds(p, end, &body_end);
}

// The search for "*/" starts after the opening pair, so "/*/" is not a
// closed comment.
const char *css_skip_comment(const char *p, const char *end) {
  for (const char *q = p + 2; q + 1 < end; q++) {
    if (q[0] == '*' && q[1] == '/')
      return q + 2;
  }
  return end;
}

const char *css_skip_escape(const char *p, const char *end) {
  return (p + 1 < end) ? p + 2 : end;
}

int css_at_comment(const char *p, const char *end) {
  return p + 1 < end && p[0] == '/' && p[1] == '*';
}

const char *css_skip_opaque(const char *p, const char *end) {
  if (p >= end)
    return p;
  if (*p == '\\')
    return css_skip_escape(p, end);
  if (*p == '"' || *p == '\'')
    return css_skip_string(p, end);
  if (css_at_comment(p, end))
    return css_skip_comment(p, end);
  return p;
}

const char *css_block_close(const char *open, const char *end) {
  if (!open || open >= end || (*open != '(' && *open != '[' && *open != '{'))
    return NULL;
  // Only the opener's own kind is counted, as css_scan_until counts each
  // kind on its own; a counter rather than recursion keeps any depth cheap.
  char open_c = *open;
  char close_c = open_c == '(' ? ')' : open_c == '[' ? ']' : '}';
  int64_t depth = 0;
  const char *p = open;
  while (p < end) {
    const char *next = css_skip_opaque(p, end);
    if (next != p) {
      p = next;
      continue;
    }
    if (*p == open_c)
      depth++;
    else if (*p == close_c && --depth == 0)
      return p;
    p++;
  }
  return NULL;
}

int css_next_word(const char **cursor, const char *end, const char **word_start, const char **word_end) {
  const char *p = css_skip_ws(*cursor, end);
  const char *start = p;
  while (p < end && !css_is_ws(*p))
    p++;
  *cursor = p;
  if (p == start)
    return 0;
  *word_start = start;
  *word_end = p;
  return 1;
}

int css_split_next(const char **cursor, const char *end, const char *seps, const char **part_start,
                   const char **part_end, char *sep) {
  const char *p = *cursor;
  if (sep)
    *sep = 0;
  if (!p || !seps)
    return 0;
  int on_blank = strchr(seps, ' ') != NULL;
  p = css_skip_ws(p, end);
  if (on_blank && p >= end) {
    *cursor = NULL;
    return 0;
  }
  // The stop set: the separators other than the space, plus every blank
  // when blanks separate.
  char stops[24];
  size_t n = 0;
  for (const char *s = seps; *s && n + 6 < sizeof stops; s++)
    if (*s != ' ')
      stops[n++] = *s;
  if (on_blank) {
    memcpy(stops + n, " \t\n\f\r", 5);
    n += 5;
  }
  stops[n] = '\0';
  char found = 0;
  const char *stop = css_scan_until(p, end, stops, &found);
  *part_start = p;
  *part_end = css_trim_end(p, stop);
  if (!found) {
    *cursor = NULL;
    return 1;
  }
  const char *next = stop + 1;
  if (css_is_ws(found)) {
    found = ' ';
    // Blanks next to another separator belong to that separator.
    const char *after = css_skip_ws(next, end);
    if (after >= end) {
      *cursor = NULL;  // trailing blanks end the list
      return 1;
    }
    if (after < end && *after != '\0' && strchr(stops, *after) && !css_is_ws(*after)) {
      found = *after;
      next = after + 1;
    }
  }
  if (sep)
    *sep = found;
  *cursor = next;
  return 1;
}

namespace {

// A set of bytes, one bit each.
struct byte_set {
  uint64_t bits[4];
};

constexpr byte_set byte_set_of(const char *bytes) {
  byte_set set = {{0, 0, 0, 0}};
  for (const char *b = bytes; *b; b++) {
    unsigned char c = (unsigned char)*b;
    set.bits[c >> 6] |= (uint64_t)1 << (c & 63);
  }
  return set;
}

inline int byte_set_has(const byte_set &set, unsigned char c) {
  return (int)((set.bits[c >> 6] >> (c & 63)) & 1);
}

// The bytes that open or close an escape, a string, a comment or a bracket.
constexpr byte_set kStructural = byte_set_of("\\\"'/()[]{}");

// strchr(stops, c) for a non-NUL byte, written out: the stop sets are one
// to three bytes, where a library call costs more than the comparisons.
inline int is_stop_byte(const char *stops, char c) {
  for (const char *s = stops; *s; s++) {
    if (*s == c)
      return 1;
  }
  return 0;
}

}  // namespace

// OPTIMIZATION: every byte that is neither structural nor a stop only moves
// the scan on, so such runs are passed with one bit test a byte; the other
// bytes take the full steps below, in the same order as before.
const char *css_scan_until(const char *start, const char *end, const char *stops, char *out) {
  int64_t parens = 0, brackets = 0, braces = 0;
  const char *p = start;
  if (out)
    *out = 0;
  if (!start || !end)
    return end;
  byte_set look = kStructural;
  for (const char *s = stops; *s; s++) {
    unsigned char c = (unsigned char)*s;
    look.bits[c >> 6] |= (uint64_t)1 << (c & 63);
  }
  while (p < end) {
    char c = *p;
    if (!byte_set_has(look, (unsigned char)c)) {
      p++;
      continue;
    }
    if (c != '\0' && parens == 0 && brackets == 0 && braces == 0 && is_stop_byte(stops, c)) {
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
      p = css_skip_string(p, end);
      continue;
    case '/':
      if (p + 1 < end && p[1] == '*') {
        p = css_skip_comment(p, end);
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
    while (p < end && css_is_ws(*p))
      p++;
    if (p + 1 < end && p[0] == '/' && p[1] == '*') {
      p = css_skip_comment(p, end);
      continue;
    }
    return p;
  }
}

char *css_trim_dup_range(const char *start, const char *end) {
  if (!start || !end || end < start)
    return g_strdup("");
  while (start < end && css_is_ws(*start))
    start++;
  while (end > start && css_is_ws(end[-1]))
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

int css_append_escape(const char **cursor, const char *end, GString *out) {
  const char *p = *cursor;
  if (p + 1 >= end || *p != '\\' || is_newline(p[1]))
    return 0;
  p++;
  if (!g_ascii_isxdigit(*p)) {
    g_string_append_c(out, *p);
    *cursor = p + 1;
    return 1;
  }
  uint32_t cp = 0;
  int digits = 0;
  while (p < end && digits < 6 && g_ascii_isxdigit(*p)) {
    cp = cp * 16 + (uint32_t)g_ascii_xdigit_value(*p);
    p++;
    digits++;
  }
  // One whitespace byte after hex digits belongs to the escape.
  if (p < end && css_is_ws(*p))
    p++;
  append_code_point(out, cp);
  *cursor = p;
  return 1;
}

void css_append_ident(const char **cursor, const char *end, GString *out) {
  const char *p = *cursor;
  while (p < end) {
    // A run of plain identifier bytes is copied in one piece.
    const char *run = p;
    while (p < end && is_ident_byte((unsigned char)*p))
      p++;
    if (p > run)
      g_string_append_len(out, run, p - run);
    if (p >= end || *p != '\\')
      break;
    if (p + 1 >= end || is_newline(p[1])) {
      // A backslash that escapes nothing ends the identifier.
      append_code_point(out, 0xFFFD);
      p++;
      break;
    }
    css_append_escape(&p, end, out);
  }
  *cursor = p;
}

char *read_css_ident(const char **cursor, const char *end) {
  // Most identifiers have no escape: they are copied at their own size, as
  // names kept in selectors and records live as long as their sheet.
  const char *p = *cursor;
  while (p < end && is_ident_byte((unsigned char)*p))
    p++;
  if (p >= end || *p != '\\') {
    char *name = g_strndup(*cursor, (gsize)(p - *cursor));
    *cursor = p;
    return name;
  }
  GString *out = g_string_new(NULL);
  css_append_ident(cursor, end, out);
  char *name = g_strndup(out->str, out->len);
  g_string_free(out, TRUE);
  return name;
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
      p = css_skip_string(p, end);
      continue;
    }
    if (c == '/' && p + 1 < end && p[1] == '*') {
      p = css_skip_comment(p, end);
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

const char *css_block_bounds(const char *open, const char *end, const char **inner_end) {
  const char *after = css_skip_to_block_end(open, end);
  // NOTE: the block scan answers end both for an unclosed block and for one
  // closed by the last byte; either way a final "}" is not content.
  *inner_end = (after > open + 1 && after[-1] == '}') ? after - 1 : after;
  return after;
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
