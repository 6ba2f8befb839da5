// The declaration-block parser: declarations of one block become typed
// longhand declarations; custom properties and declarations that use var()
// stay text for the cascade.
#include "style/props.h"

#include <string.h>

namespace {

int ident_byte(unsigned char c) { return g_ascii_isalnum(c) || c == '-' || c == '_' || c >= 0x80; }

// Skips whitespace, comments and runs of ";" before a declaration.
const char *skip_separators(const char *p, const char *end) {
  p = css_skip_ws_comments(p, end);
  while (p < end && *p == ';')
    p = css_skip_ws_comments(p + 1, end);
  return p;
}

void store_custom_property(kx_css_rule_vars *rule, char *name, const char *value_text) {
  char *text = css_trim_dup_range(value_text, value_text + strlen(value_text));
  int important = 0;
  css_strip_important(text, &important);
  if (!rule->custom_props)
    rule->custom_props = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  g_hash_table_replace(rule->custom_props, g_strdup(name), text);
  if (important) {
    if (!rule->important_custom_props)
      rule->important_custom_props = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, NULL);
    g_hash_table_add(rule->important_custom_props, g_strdup(name));
  } else if (rule->important_custom_props) {
    g_hash_table_remove(rule->important_custom_props, name);
  }
}

void store_pending(kx_css_rule_vars *rule, const char *name, const char *value_text) {
  kx_css_pending_decl pending;
  pending.name = g_strdup(name);
  pending.text = g_strdup(value_text);
  pending.important = 0;
  css_strip_important(pending.text, &pending.important);
  if (!rule->pending_decls) {
    rule->pending_decls = g_array_new(FALSE, TRUE, sizeof(kx_css_pending_decl));
    g_array_set_clear_func(rule->pending_decls, pending_decl_clear);
  }
  g_array_append_val(rule->pending_decls, pending);
}

// Comments inside a value separate tokens like whitespace; the value
// grammars never see them.
void blank_comments(char *text) {
  char *p = text;
  const char *end = text + strlen(text);
  while (p < end) {
    const char *next = css_skip_opaque(p, end);
    if (next == p) {
      p++;
      continue;
    }
    if (css_at_comment(p, end))
      memset(p, ' ', next - p);
    p += next - p;
  }
}

int is_ident_char(gunichar c) { return g_unichar_isalnum(c) || c == '-' || c == '_' || c >= 0x80; }

// Decodes the escapes of identifiers in a value (r\65 d is red, bl\ock is
// block) so that keyword grammars see the names they stand for. Strings
// and url() bodies keep theirs, and an escape of anything but a name
// character stays as written, so escaped syntax never becomes syntax.
// Returns owned.
char *decode_ident_escapes(const char *text) {
  GString *out = g_string_sized_new(strlen(text));
  const char *p = text;
  while (*p) {
    if (*p == '"' || *p == '\'') {
      const char *start = p;
      char q = *p++;
      while (*p && *p != q && *p != '\n') {
        if (*p == '\\' && p[1])
          p++;
        p++;
      }
      if (*p == q)
        p++;
      g_string_append_len(out, start, p - start);
      continue;
    }
    if (g_ascii_strncasecmp(p, "url(", 4) == 0) {
      const char *close = strchr(p, ')');
      const char *stop = close ? close + 1 : p + strlen(p);
      g_string_append_len(out, p, stop - p);
      p = stop;
      continue;
    }
    if (*p != '\\' || !p[1] || p[1] == '\n') {
      g_string_append_c(out, *p++);
      continue;
    }
    const char *q = p + 1;
    gunichar cp;
    if (g_ascii_isxdigit(*q)) {
      cp = 0;
      int digits = 0;
      while (digits < 6 && g_ascii_isxdigit(*q)) {
        cp = cp * 16 + (gunichar)g_ascii_xdigit_value(*q++);
        digits++;
      }
      if (*q == ' ' || *q == '\t' || *q == '\n')
        q++;
    } else {
      cp = (unsigned char)*q++;
      if (cp >= 0x80) {
        // A multi-byte character escaped: it stands for itself.
        const char *next = g_utf8_next_char(p + 1);
        cp = g_utf8_get_char_validated(p + 1, next - (p + 1));
        q = next;
      }
    }
    if (cp > 0 && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF) && is_ident_char(cp)) {
      g_string_append_unichar(out, cp);
      p = q;
    } else {
      g_string_append_c(out, *p++);
    }
  }
  return g_string_free(out, FALSE);
}

// Parses one declaration's value and appends what it yields.
void parse_one(const kx_style_env *env, const char *name, const char *value_text, GArray *decls) {
  char *prepared = substitute_var_fallbacks(value_text);
  if (!prepared)
    return;  // fallbacks nested too deep: the declaration is invalid
  blank_comments(prepared);
  if (strchr(prepared, '\\')) {
    char *decoded = decode_ident_escapes(prepared);
    g_free(prepared);
    prepared = decoded;
  }
  int important = 0;
  css_strip_important(prepared, &important);
  int logical = prop_logical_id(name);
  if (logical >= 0) {
    decl_append(decls, logical, parse_value_for(env, logical, prepared), important);
  } else if (!expand_shorthand(env, name, prepared, important, decls)) {
    int id = prop_id(name);
    if (id >= 0)
      decl_append(decls, id, parse_value_for(env, id, prepared), important);
  }
  g_free(prepared);
}

// Appends the text of [start, end) with var() replaced by fallbacks to out;
// returns 0 when the fallbacks nest deeper than the limit.
int substitute_range(const char *start, const char *end, GString *out, int depth) {
  const char *p = start;
  for (;;) {
    const char *v = css_find_function(p, end);
    if (!v) {
      g_string_append_len(out, p, end - p);
      return 1;
    }
    g_string_append_len(out, p, v - p);
    const char *inner = v + 4;
    char found = 0;
    const char *close = css_scan_until(inner, end, ")", &found);
    if (!found)
      return 1;  // an unclosed var() drops the rest
    const char *comma = css_scan_until(inner, close, ",", &found);
    if (found) {
      const char *fs = comma + 1;
      const char *fe = close;
      while (fs < fe && css_is_ws(*fs))
        fs++;
      while (fe > fs && css_is_ws(fe[-1]))
        fe--;
      if (depth >= KX_CSS_VAR_DEPTH)
        return 0;
      if (!substitute_range(fs, fe, out, depth + 1))
        return 0;
    }
    p = close + 1;
  }
}

}  // namespace

void decl_append(GArray *decls, int prop, kx_css_value *value, int important) {
  if (!value)
    return;
  kx_css_decl decl;
  decl.prop = prop;
  decl.value = value;
  decl.important = important ? 1 : 0;
  g_array_append_val(decls, decl);
}

void parse_declaration_block(const kx_style_env *env, const char **cursor, const char *end,
                             GArray *decls, kx_css_rule_vars *rule) {
  const char *p = *cursor;
  while (p < end) {
    if (*p == '}') {
      p++;
      break;
    }
    p = skip_separators(p, end);
    if (p >= end)
      break;
    if (*p == '}') {
      p++;
      break;
    }
    char *raw = read_css_ident(&p, end);
    if (!*raw) {
      g_free(raw);
      p++;
      continue;
    }
    char *name = ascii_lower(raw, (gssize)strlen(raw));
    g_free(raw);
    p = css_skip_ws_comments(p, end);
    if (p >= end || *p != ':') {
      char found = 0;
      p = css_scan_until(p, end, "{;}", &found);
      if (found == ';')
        p++;
      g_free(name);
      continue;
    }
    const char *value_start = p + 1;
    p = css_scan_until(value_start, end, ";}", NULL);
    char *value = g_strndup(value_start, p - value_start);
    if (rule && name[0] == '-' && name[1] == '-' && name[2])
      store_custom_property(rule, name, value);
    else if (rule && strstr(value, "var("))
      store_pending(rule, name, value);
    else
      parse_one(env, name, value, decls);
    g_free(value);
    g_free(name);
    if (p < end && *p == ';')
      p++;
  }
  *cursor = p;
}

void css_strip_important(char *text, int *flag) {
  if (flag)
    *flag = 0;
  if (!text || !*text)
    return;
  const char *end = text + strlen(text);
  const char *bang = NULL;
  const char *p = text;
  for (;;) {
    char found = 0;
    const char *q = css_scan_until(p, end, "!", &found);
    if (!found)
      break;
    bang = q;
    p = q + 1;
  }
  if (!bang)
    return;
  p = css_skip_ws_comments(bang + 1, end);
  if (end - p < 9 || g_ascii_strncasecmp(p, "important", 9) != 0)
    return;
  p += 9;
  if (p < end && ident_byte((unsigned char)*p))
    return;
  if (css_skip_ws_comments(p, end) != end)
    return;
  char *cut = text + (bang - text);
  *cut = '\0';
  while (cut > text && css_is_ws(cut[-1]))
    *--cut = '\0';
  if (flag)
    *flag = 1;
}

char *substitute_var_fallbacks(const char *text) {
  if (!text)
    return NULL;
  size_t len = strlen(text);
  GString *out = g_string_sized_new(len);
  if (!substitute_range(text, text + len, out, 0)) {
    g_string_free(out, TRUE);
    return NULL;
  }
  return g_string_free(out, FALSE);
}

const char *css_find_function(const char *start, const char *end) {
  const char *p = start;
  while (p < end) {
    const char *next = css_skip_opaque(p, end);
    if (next != p) {
      p = next;
      continue;
    }
    if (end - p >= 4 && g_ascii_strncasecmp(p, "var", 3) == 0 && p[3] == '(' &&
        (p == start || !ident_byte((unsigned char)p[-1])))
      return p;
    p++;
  }
  return NULL;
}

void pending_decl_clear(void *record) {
  kx_css_pending_decl *pending = (kx_css_pending_decl *)record;
  g_free(pending->name);
  g_free(pending->text);
  pending->name = NULL;
  pending->text = NULL;
}

void decl_clear(void *record) {
  kx_css_decl *decl = (kx_css_decl *)record;
  kx_css_value_free(decl->value);
  decl->value = NULL;
}
