// The declaration-block parser: declarations of one block become typed
// longhand declarations; custom properties and declarations that use var()
// stay text for the cascade.
#include "style/props.h"
#include "style/selector.h"

#include <stddef.h>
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

void store_custom_property(kx_css_rule_vars *rule, const char *name, const char *value_text) {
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
    // Only an escape, a string or a comment is stepped over whole.
    char c = *p;
    const char *next = (c == '\\' || c == '"' || c == '\'' || c == '/') ? css_skip_opaque(p, end) : p;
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

// The longest declaration text (name and value) a memo keeps.
constexpr gsize kMemoMaxText = 1024;

// A memo key: the lower-cased name, a NUL, then the value text.
struct memo_key {
  const char *bytes;
  gsize len;
};

// One remembered declaration text, in one allocation from the memo's arena:
// the record, then the key bytes. Its declarations are those the text gave
// in the block it was first read in: `count` records from index `first` of
// the block's array, then, once that block is settled
// (css_decl_memo_settle), of the rule's own array, which holds their
// references for as long as the sheet.
struct memo_entry {
  memo_key key;
  guint count;
  guint first;
  const kx_css_decl *decls;  // the settled records, or NULL before
};

// OPTIMIZATION: a large sheet hashes every declaration text and every
// small value once or more; taking eight bytes a step instead of one keeps
// that a small part of the parse.
guint hash_bytes(guint64 seed, const void *data, gsize len) {
  const unsigned char *p = (const unsigned char *)data;
  guint64 h = seed ^ ((guint64)len * 0x9E3779B97F4A7C15ull);
  for (; len >= 8; p += 8, len -= 8) {
    guint64 w;
    memcpy(&w, p, 8);
    h = (h ^ w) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  guint64 tail = 0;
  memcpy(&tail, p, len);
  h = (h ^ tail) * 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 29;
  return (guint)h;
}

guint memo_key_hash(gconstpointer data) {
  const memo_key *key = (const memo_key *)data;
  return hash_bytes(0, key->bytes, key->len);
}

gboolean memo_key_equal(gconstpointer a, gconstpointer b) {
  const memo_key *x = (const memo_key *)a, *y = (const memo_key *)b;
  return x->len == y->len && memcmp(x->bytes, y->bytes, x->len) == 0;
}

// Values of the small kinds (keywords, lengths, pairs, colours, mixes) are
// kept once per sheet parse: an equal value parsed again is replaced by a
// new reference to the first one. URLs are left out, since resolving a
// sheet's URLs gives a shared URL value a copy per holder.
int value_internable(const kx_css_value *v) {
  switch (v->kind) {
  case KX_CSS_KEYWORD:
  case KX_CSS_LENGTH:
  case KX_CSS_PAIR:
  case KX_CSS_COLOR:
  case KX_CSS_MIX:
    return 1;
  default:
    return 0;
  }
}

// The bytes of a small kind's member: the union part of its record, zero
// filled beyond the member by kx_css_value_new.
gsize value_member_bytes(const kx_css_value *v) {
  return kx_css_value_record_size(v->kind) - offsetof(kx_css_value, text);
}

guint value_hash(gconstpointer data) {
  const kx_css_value *v = (const kx_css_value *)data;
  guint64 seed = ((guint64)(guint32)v->kind << 32) | (guint32)v->keyword;
  if (v->kind == KX_CSS_KEYWORD) {
    const char *text = v->text ? v->text : "";
    return hash_bytes(seed, text, strlen(text));
  }
  return hash_bytes(seed, &v->text, value_member_bytes(v));
}

gboolean value_equal(gconstpointer a, gconstpointer b) {
  const kx_css_value *x = (const kx_css_value *)a, *y = (const kx_css_value *)b;
  if (x->kind != y->kind || x->keyword != y->keyword)
    return FALSE;
  if (x->kind == KX_CSS_KEYWORD)
    return strcmp(x->text ? x->text : "", y->text ? y->text : "") == 0;
  return memcmp(&x->text, &y->text, value_member_bytes(x)) == 0;
}

}  // namespace

// OPTIMIZATION: a large sheet remembers tens of thousands of declaration
// texts for the length of one parse; they are bumped out of one arena and
// freed with it rather than one by one, and they point at the declarations
// of the rules instead of holding references of their own.
struct css_decl_memo {
  kx_sel_arena *arena;  // the memo_entry records
  GHashTable *entries;  // memo_entry * (in the arena), its own key
  GHashTable *values;   // small-kind values kept once (one reference each)
  GString *text;        // the key of the declaration being read
  GPtrArray *unsettled;  // entries of the block being read (memo_entry *)
};

namespace {

// Parses the declaration whose key is in memo->text (name and value are
// its two parts), or takes what the same text gave before.
void parse_remembered(const kx_style_env *env, css_decl_memo *memo, const char *name,
                      const char *value, GArray *decls) {
  // Long values are seldom written twice: they are parsed each time rather
  // than copied into the memo.
  if (memo->text->len > kMemoMaxText) {
    parse_one(env, name, value, decls);
    return;
  }
  memo_key probe = {memo->text->str, memo->text->len};
  memo_entry *hit = (memo_entry *)g_hash_table_lookup(memo->entries, &probe);
  if (hit) {
    // An entry of this block reads the block's array: appending to it
    // may move it, so the records are taken by index.
    for (guint i = 0; i < hit->count; i++) {
      const kx_css_decl *d =
          hit->decls ? &hit->decls[i] : &g_array_index(decls, kx_css_decl, hit->first + i);
      decl_append(decls, d->prop, kx_css_value_ref(d->value), d->important);
    }
    return;
  }
  guint first = decls->len;
  parse_one(env, name, value, decls);
  guint count = decls->len - first;
  // OPTIMIZATION: a shorthand gives several longhands one value record
  // ("border" gives its colour to four sides); the record is looked up
  // once and its later holders take what its first one got.
  kx_css_value *looked[4] = {NULL, NULL, NULL, NULL};
  kx_css_value *found[4] = {NULL, NULL, NULL, NULL};
  guint n_looked = 0;
  for (guint i = first; i < decls->len; i++) {
    kx_css_decl *decl = &g_array_index(decls, kx_css_decl, i);
    if (!value_internable(decl->value))
      continue;
    kx_css_value *seen = NULL;
    for (guint k = 0; k < n_looked && !seen; k++)
      if (looked[k] == decl->value)
        seen = found[k];
    if (seen) {
      if (seen != decl->value) {
        kx_css_value_free(decl->value);
        decl->value = kx_css_value_ref(seen);
      }
      continue;
    }
    kx_css_value *original = decl->value;
    kx_css_value *kept = (kx_css_value *)g_hash_table_lookup(memo->values, decl->value);
    if (n_looked < 4) {
      looked[n_looked] = original;
      found[n_looked++] = kept ? kept : original;
    }
    if (!kept) {
      g_hash_table_add(memo->values, kx_css_value_ref(decl->value));
    } else if (kept != decl->value) {
      // Each holder gives up its reference on its own: a value the parse
      // shared between longhands goes with the last of them.
      kx_css_value_free(decl->value);
      decl->value = kx_css_value_ref(kept);
    }
  }
  memo_entry *entry = (memo_entry *)kx_sel_arena_alloc(memo->arena, sizeof(memo_entry) + probe.len);
  entry->count = count;
  entry->first = first;
  entry->decls = NULL;
  char *bytes = (char *)(entry + 1);
  memcpy(bytes, probe.bytes, probe.len);
  entry->key = {bytes, probe.len};
  g_hash_table_add(memo->entries, entry);
  g_ptr_array_add(memo->unsettled, entry);
}

}  // namespace

css_decl_memo *css_decl_memo_new(void) {
  css_decl_memo *memo = g_new0(css_decl_memo, 1);
  memo->arena = kx_sel_arena_new();
  memo->entries = g_hash_table_new(memo_key_hash, memo_key_equal);
  memo->values =
      g_hash_table_new_full(value_hash, value_equal, (GDestroyNotify)kx_css_value_free, NULL);
  memo->text = g_string_new(NULL);
  memo->unsettled = g_ptr_array_new();
  return memo;
}

void css_decl_memo_settle(css_decl_memo *memo, const kx_css_decl *items) {
  if (!memo)
    return;
  for (guint i = 0; i < memo->unsettled->len; i++) {
    memo_entry *entry = (memo_entry *)g_ptr_array_index(memo->unsettled, i);
    entry->decls = items ? items + entry->first : NULL;
  }
  g_ptr_array_set_size(memo->unsettled, 0);
}

void css_decl_memo_free(css_decl_memo *memo) {
  if (!memo)
    return;
  g_ptr_array_unref(memo->unsettled);
  g_hash_table_destroy(memo->entries);
  kx_sel_arena_free(memo->arena);
  g_hash_table_destroy(memo->values);
  g_string_free(memo->text, TRUE);
  g_free(memo);
}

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
  parse_declaration_block_memo(env, cursor, end, decls, rule, NULL);
}

void parse_declaration_block_memo(const kx_style_env *env, const char **cursor, const char *end,
                                  GArray *decls, kx_css_rule_vars *rule, css_decl_memo *memo) {
  // One buffer holds each declaration in turn: the lower-cased name, a NUL,
  // then the value text (up to a NUL in it, as C strings end there).
  GString *local = memo ? NULL : g_string_new(NULL);
  GString *text = memo ? memo->text : local;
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
    // OPTIMIZATION: a name without escapes (nearly every one) is copied
    // lower-cased in one step; css_append_ident reads the others.
    const char *name_start = p;
    while (p < end && ident_byte((unsigned char)*p))
      p++;
    gsize name_len;
    if (p >= end || *p != '\\') {
      name_len = (gsize)(p - name_start);
      g_string_set_size(text, name_len);
      for (gsize i = 0; i < name_len; i++) {
        char c = name_start[i];
        text->str[i] = (c >= 'A' && c <= 'Z') ? (char)(c + ('a' - 'A')) : c;
      }
    } else {
      p = name_start;
      g_string_truncate(text, 0);
      css_append_ident(&p, end, text);
      name_len = strlen(text->str);
      g_string_truncate(text, name_len);
      for (gsize i = 0; i < name_len; i++)
        text->str[i] = g_ascii_tolower(text->str[i]);
    }
    if (name_len == 0) {
      p++;
      continue;
    }
    p = css_skip_ws_comments(p, end);
    if (p >= end || *p != ':') {
      char found = 0;
      p = css_scan_until(p, end, "{;}", &found);
      if (found == ';')
        p++;
      continue;
    }
    const char *value_start = p + 1;
    p = css_scan_until(value_start, end, ";}", NULL);
    const char *nul = (const char *)memchr(value_start, '\0', (size_t)(p - value_start));
    gsize value_len = (gsize)((nul ? nul : p) - value_start);
    g_string_set_size(text, name_len + 1 + value_len);
    text->str[name_len] = '\0';
    memcpy(text->str + name_len + 1, value_start, value_len);
    const char *name = text->str;
    const char *value = text->str + name_len + 1;
    if (rule && name[0] == '-' && name[1] == '-' && name[2])
      store_custom_property(rule, name, value);
    else if (rule && strstr(value, "var("))
      store_pending(rule, name, value);
    else if (memo)
      parse_remembered(env, memo, name, value, decls);
    else
      parse_one(env, name, value, decls);
    if (p < end && *p == ';')
      p++;
  }
  *cursor = p;
  if (local)
    g_string_free(local, TRUE);
}

void css_strip_important(char *text, int *flag) {
  if (flag)
    *flag = 0;
  // Most values hold no "!" at all: one quick look spares them the scan
  // that steps over strings and comments.
  if (!text || !strchr(text, '!'))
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
    char c = *p;
    if (c == '\\' || c == '"' || c == '\'' || c == '/') {
      const char *next = css_skip_opaque(p, end);
      if (next != p) {
        p = next;
        continue;
      }
    }
    if ((c == 'v' || c == 'V') && end - p >= 4 && g_ascii_strncasecmp(p, "var", 3) == 0 && p[3] == '(' &&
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
