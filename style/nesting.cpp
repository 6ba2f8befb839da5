// Nesting flattener: rewrites CSS text whose style rules may hold nested
// style rules into plain rules, before any parsing. A nested rule's selector
// is written with its parent inside :is(); a conditional at-rule nested in a
// style rule (@media, @supports, @container, @layer, @scope) becomes that
// at-rule around a copy of the parent rule holding the nested content, so
// its condition still decides whether the content applies. Apart from the
// rewritten selectors, everything written is copied from the input.
#include "style/sheet.h"

#include <string.h>

namespace {

int has_prefix_ci(const char *p, const char *end, const char *prefix) {
  size_t n = strlen(prefix);
  return (size_t)(end - p) >= n && g_ascii_strncasecmp(p, prefix, n) == 0;
}

// The bytes the block scan below acts on: those that open an escape, a
// string or a comment, and the brackets of every kind.
struct byte_table {
  uint8_t on[256];
};

constexpr byte_table block_bytes() {
  byte_table t{};
  for (const char *b = "\\\"'/()[]{}"; *b; b++)
    t.on[(unsigned char)*b] = 1;
  return t;
}

constexpr byte_table kBlockBytes = block_bytes();

inline int block_byte(unsigned char c) { return kBlockBytes.on[c]; }

}  // namespace

int css_at_rule_holds_rules(const char *at, const char *end) {
  static const char *const kNames[] = {"@media", "@supports", "@container", "@layer", "@scope"};
  for (const char *name : kNames) {
    if (has_prefix_ci(at, end, name))
      return 1;
  }
  return 0;
}

const char *css_rewrite_at_rule(GString *out, const char *at, const char *stop, char found,
                                const char *end, css_rules_rewrite_fn rewrite, void *data) {
  if (found == '{') {
    const char *inner_end;
    const char *after = css_block_bounds(stop, end, &inner_end);
    if (css_at_rule_holds_rules(at, end)) {
      g_string_append_len(out, at, stop - at);
      g_string_append_c(out, '{');
      rewrite(out, stop + 1, inner_end, data);
      g_string_append_c(out, '}');
    } else {
      g_string_append_len(out, at, after - at);
    }
    return after;
  }
  if (found == ';') {
    g_string_append_len(out, at, stop + 1 - at);
    return stop + 1;
  }
  g_string_append_len(out, at, stop - at);
  return stop;
}

// OPTIMIZATION: one pass over the body instead of two. Both scans step over
// the same escapes, strings and comments, so they visit the same bytes up
// to the block's end; the counts of css_scan_until (parentheses, brackets
// and braces, from the byte after the opener) are kept beside the block
// depth until its stop is seen. Bytes that open nothing and close nothing
// are passed with one table look-up; only the four that can open an
// escape, a string or a comment are handed to css_skip_opaque.
const char *css_block_bounds_nested(const char *open, const char *end, const char **inner_end,
                                    int *nested) {
  int64_t depth = 0;
  int64_t parens = 0, brackets = 0, braces = 0;
  int found = 0;
  const char *after = end;
  const char *p = open;
  while (p < end) {
    char c = *p;
    if (!block_byte((unsigned char)c)) {
      p++;
      continue;
    }
    if (c == '\\' || c == '"' || c == '\'' || c == '/') {
      const char *next = css_skip_opaque(p, end);
      if (next != p) {
        p = next;
        continue;
      }
    }
    if (!found && p > open) {
      switch (c) {
        case '{':
          if (parens == 0 && brackets == 0 && braces == 0)
            found = 1;
          else
            braces++;
          break;
        case '}':
          if (braces > 0)
            braces--;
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
        default:
          break;
      }
    }
    if (c == '{') {
      depth++;
    } else if (c == '}' && depth > 0) {
      if (--depth == 0) {
        after = p + 1;
        break;
      }
    }
    p++;
  }
  // As css_block_bounds: a final "}" is not content.
  *inner_end = (after > open + 1 && after[-1] == '}') ? after - 1 : after;
  *nested = found;
  return after;
}

namespace {

// Appends one selector of a nested rule's list: every "&" outside strings,
// comments and square brackets becomes ":is(parent)"; a part without one is
// written ":is(parent) part". Returns 0 as soon as the selector text would
// pass `limit` bytes.
int append_nested_part(GString *out, const char *start, const char *end, const char *parent,
                       gsize limit) {
  gsize parent_len = strlen(parent);
  int has_amp = 0;
  int64_t brackets = 0;
  for (const char *p = start; p < end;) {
    char c = *p;
    const char *next = css_skip_opaque(p, end);
    if (next != p) {
      p = next;
    } else {
      if (c == '[')
        brackets++;
      else if (c == ']' && brackets > 0)
        brackets--;
      else if (c == '&' && brackets == 0)
        has_amp = 1;
      p++;
    }
    if (has_amp)
      break;
  }
  if (!has_amp) {
    if (out->len + parent_len + 6 + (gsize)(end - start) > limit)
      return 0;
    g_string_append(out, ":is(");
    g_string_append_len(out, parent, (gssize)parent_len);
    g_string_append(out, ") ");
    g_string_append_len(out, start, end - start);
    return 1;
  }
  brackets = 0;
  const char *copied = start;  // bytes before p not yet written
  for (const char *p = start; p < end;) {
    char c = *p;
    const char *next = css_skip_opaque(p, end);
    if (next != p) {
      p = next;
      continue;
    }
    if (c == '[') {
      brackets++;
    } else if (c == ']' && brackets > 0) {
      brackets--;
    } else if (c == '&' && brackets == 0) {
      if (out->len + (gsize)(p - copied) + parent_len + 5 > limit)
        return 0;
      g_string_append_len(out, copied, p - copied);
      g_string_append(out, ":is(");
      g_string_append_len(out, parent, (gssize)parent_len);
      g_string_append_c(out, ')');
      copied = p + 1;
    }
    p++;
  }
  if (out->len + (gsize)(end - copied) > limit)
    return 0;
  g_string_append_len(out, copied, end - copied);
  return 1;
}

// Returns owned (g_free): the selector list of a nested rule with prelude
// [start, end) under the parent selector, or NULL when it would be longer
// than KX_CSS_MAX_NESTED_SELECTOR.
char *nested_selector(const char *start, const char *end, const char *parent) {
  GString *out = g_string_new(NULL);
  const char *cursor = start, *ps, *pe;
  while (css_split_next(&cursor, end, ",", &ps, &pe, NULL)) {
    if (ps < pe) {
      if (out->len > 0)
        g_string_append(out, ", ");
      if (!append_nested_part(out, ps, pe, parent, KX_CSS_MAX_NESTED_SELECTOR)) {
        g_string_free(out, TRUE);
        return NULL;
      }
    }
  }
  return g_string_free(out, FALSE);
}

}  // namespace

namespace {

// The content of a conditional block inside a rule list; `data` is the
// depth of the content.
void flatten_block_content(GString *out, const char *start, const char *end, void *data) {
  css_flatten_rule_list(out, start, end, *(const int *)data);
}

}  // namespace

void css_flatten_rule_list(GString *out, const char *start, const char *end, int depth) {
  if (!out || !start || !end || depth > KX_CSS_MAX_FLATTEN_DEPTH)
    return;
  const char *p = start;
  while (p < end) {
    p = css_skip_ws_comments(p, end);
    if (p >= end)
      break;
    if (has_prefix_ci(p, end, "<!--")) {
      p += 4;
      continue;
    }
    if (has_prefix_ci(p, end, "-->")) {
      p += 3;
      continue;
    }
    if (*p == '}') {
      p++;
      continue;
    }
    char found = 0;
    const char *stop = css_scan_until(p, end, *p == '@' ? "{;}" : "{}", &found);
    if (*p == '@') {
      int inner_depth = depth + 1;
      p = css_rewrite_at_rule(out, p, stop, found, end, flatten_block_content, &inner_depth);
      continue;
    }
    if (found != '{') {
      // Text without a block is dropped.
      p = stop;
      continue;
    }
    const char *inner_end;
    int nested = 0;
    const char *after = css_block_bounds_nested(stop, end, &inner_end, &nested);
    // A prelude without any ";" byte has no stray one (most of them).
    char stray = 0;
    if (memchr(p, ';', (size_t)(stop - p)))
      css_scan_until(p, stop, ";", &stray);
    if (stray) {
      // A stray ";" is part of the prelude of a rule that runs to the next
      // block: the rule parser drops it whole, block and all.
      g_string_append_len(out, p, after - p);
      p = after;
      continue;
    }
    const char *ss = p, *se = stop;
    css_trim_range(&ss, &se);
    if (!nested && !memchr(ss, '\0', (size_t)(se - ss))) {
      // OPTIMIZATION: a rule without nested blocks is written as
      // css_flatten_style_rule would, without copying its selector first
      // (a zero byte, which ends that copy, takes the long way).
      g_string_append_len(out, ss, se - ss);
      g_string_append_c(out, '{');
      g_string_append_len(out, stop + 1, inner_end - (stop + 1));
      g_string_append_c(out, '}');
      p = after;
      continue;
    }
    char *selector = css_trim_dup_range(p, stop);
    css_flatten_style_rule(out, selector, stop + 1, inner_end, depth + 1);
    g_free(selector);
    p = after;
  }
}

void css_flatten_style_rule(GString *out, const char *selector, const char *body_start,
                            const char *body_end, int depth) {
  if (!out || !selector || !body_start || !body_end || depth > KX_CSS_MAX_FLATTEN_DEPTH)
    return;
  char found = 0;
  css_scan_until(body_start, body_end, "{", &found);
  if (!found) {
    // OPTIMIZATION: a body without nested blocks is copied in one piece.
    g_string_append(out, selector);
    g_string_append_c(out, '{');
    g_string_append_len(out, body_start, body_end - body_start);
    g_string_append_c(out, '}');
    return;
  }
  GString *own = g_string_new(NULL);
  GString *nested = g_string_new(NULL);
  const char *p = body_start;
  while (p < body_end) {
    p = css_skip_ws(p, body_end);
    if (p >= body_end)
      break;
    if (css_at_comment(p, body_end)) {
      const char *after = css_skip_comment(p, body_end);
      g_string_append_len(own, p, after - p);
      p = after;
      continue;
    }
    const char *stop = css_scan_until(p, body_end, "{;}", &found);
    if (found == ';') {
      g_string_append_len(own, p, stop + 1 - p);
      p = stop + 1;
      continue;
    }
    if (found != '{') {
      g_string_append_len(own, p, stop - p);
      p = found ? stop + 1 : body_end;
      continue;
    }
    const char *inner_end;
    const char *after = css_block_bounds(stop, body_end, &inner_end);
    const char *ps = p, *pe = stop;
    css_trim_range(&ps, &pe);
    if (ps < pe && *ps == '@') {
      // A conditional rule inside a style rule applies to the parent
      // selector under its condition: it is written around a copy of the
      // parent holding the nested content. Other nested at-rules are not
      // valid there and are dropped.
      if (css_at_rule_holds_rules(ps, pe)) {
        g_string_append_len(nested, p, stop - p);
        g_string_append_c(nested, '{');
        css_flatten_style_rule(nested, selector, stop + 1, inner_end, depth + 1);
        g_string_append_c(nested, '}');
      }
    } else {
      char *list = nested_selector(ps, pe, selector);
      if (list)
        css_flatten_style_rule(nested, list, stop + 1, inner_end, depth + 1);
      g_free(list);
    }
    p = after;
  }
  if (own->len > 0) {
    g_string_append(out, selector);
    g_string_append_c(out, '{');
    g_string_append_len(out, own->str, (gssize)own->len);
    g_string_append_c(out, '}');
  }
  g_string_append_len(out, nested->str, (gssize)nested->len);
  g_string_free(own, TRUE);
  g_string_free(nested, TRUE);
}
