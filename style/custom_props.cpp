// Custom properties: the per-element table, var() substitution with its
// bounds, and declarations that use var() turned into cascade candidates.
//
// Substitution resolves each custom property of a table at most once (a
// memo per table, kept for the style pass), so a property referred to many
// times costs one resolution, and `--b: var(--a) var(--a)` chains grow the
// text only as far as KX_CSS_VAR_MAX_TEXT. A property that takes part in a
// reference cycle is invalid. Elements that inherit the table unchanged
// share it, and with it the memo and the parses of their substituted
// declarations.
#include "style/cascade.h"

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

enum { VAR_UNRESOLVED = 0, VAR_RESOLVING = 1, VAR_VALID = 2, VAR_INVALID = 3 };

// Above this many bytes of substituted text in one pass every further
// resolution fails: a hostile sheet cannot make a pass run for hours.
const gsize kPassTextBudget = (gsize)256 << 20;

// A result computed while the nesting bound cut the resolution short; it
// holds only for the nesting depth it was computed at.
struct limited_result {
  int done;
  int valid;
  char *text;
  gsize len;
};

struct var_entry {
  int state;
  int cyclic;  // part of a reference cycle: invalid for good
  char *text;  // VAR_VALID: the resolved text (owned)
  gsize len;
  limited_result *limited;  // KX_CSS_VAR_MAX_NESTING + 1 records, or NULL
};

// Parsed longhands of one substituted declaration, shared by reference.
struct parsed_decls {
  int refs;
  guint count;
  kx_css_decl *decls;  // one reference per value
};

// Everything remembered about one custom-property table during a pass.
struct var_memo {
  css_vars_pass *pass;              // the pass it belongs to (borrowed), or NULL outside a pass
  GHashTable *table;                // one reference, or NULL
  GHashTable *entries;              // owned name -> var_entry
  GHashTable *pending;              // kx_css_pending_decl* -> parsed_decls* (or kInvalidParse)
  std::vector<var_entry *> stack;   // properties being resolved, outermost first
};

// The pass state (the memos, the text budget, the registered properties)
// lives in the pass's css_vars_pass record, which the cascade hands to every
// call; nothing of one page's pass is left here when it ends.
parsed_decls g_invalid_parse_record;  // constant: the mark of a failed parse
parsed_decls *const kInvalidParse = &g_invalid_parse_record;

// Process-wide switch of the reuse of work, flipped only by tests and
// benchmarks (kx_css_cascade_set_caches) between passes.
int g_caches_enabled = 1;

// Process-wide cache: the parsed longhands of substituted declarations by
// "viewport\n name\n text", which is everything a parse reads (viewport
// units inside calc() become px as they are parsed), so one page's entry is
// right for any other page with that key. Kept across passes and pages,
// emptied whole when it grows past kParseCacheMax; candidates hold their
// own references, so emptying never frees a value in use. Threading: used
// only by the thread that runs style passes (one per process, one pass at
// a time), like the style-record pool; no lock.
GHashTable *g_parse_cache = NULL;
const guint kParseCacheMax = 4096;

void parsed_unref(parsed_decls *parsed) {
  if (!parsed || parsed == kInvalidParse)
    return;
  if (--parsed->refs > 0)
    return;
  for (guint i = 0; i < parsed->count; i++)
    kx_css_value_free(parsed->decls[i].value);
  g_free(parsed->decls);
  g_free(parsed);
}

void parsed_unref_cb(gpointer data) { parsed_unref((parsed_decls *)data); }

void var_entry_free(gpointer data) {
  var_entry *e = (var_entry *)data;
  g_free(e->text);
  if (e->limited) {
    for (int i = 0; i <= KX_CSS_VAR_MAX_NESTING; i++)
      g_free(e->limited[i].text);
    g_free(e->limited);
  }
  g_free(e);
}

var_memo *memo_new(css_vars_pass *pass, GHashTable *table) {
  var_memo *m = new var_memo;
  m->pass = pass;
  m->table = table ? g_hash_table_ref(table) : NULL;
  m->entries = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, var_entry_free);
  m->pending = g_hash_table_new_full(g_direct_hash, g_direct_equal, NULL, parsed_unref_cb);
  return m;
}

void memo_free(gpointer data) {
  var_memo *m = (var_memo *)data;
  g_hash_table_destroy(m->pending);
  g_hash_table_destroy(m->entries);
  if (m->table)
    g_hash_table_unref(m->table);
  delete m;
}

// The memo of a table for the pass (made on first use); outside a pass
// (NULL) the caller gets a fresh memo and frees it.
var_memo *memo_for(css_vars_pass *pass, GHashTable *table) {
  if (!pass)
    return memo_new(NULL, table);
  if (!pass->memos)
    pass->memos = g_hash_table_new_full(g_direct_hash, g_direct_equal, NULL, memo_free);
  var_memo *m = (var_memo *)g_hash_table_lookup(pass->memos, table);
  if (!m) {
    m = memo_new(pass, table);
    g_hash_table_insert(pass->memos, table, m);
  }
  return m;
}

void memo_done(var_memo *m) {
  if (!m->pass)
    memo_free(m);
}

// 1 when the pass has made more substituted text than it may.
int over_budget(const var_memo *m) { return m->pass && m->pass->bytes > kPassTextBudget; }

void count_bytes(var_memo *m, gsize len) {
  if (m->pass)
    m->pass->bytes += len;
}

// A stored text that a reference may use: non-empty and not a CSS-wide
// keyword.
int resolvable_text(const char *raw) {
  const char *s = raw, *e = raw + strlen(raw);
  while (s < e && css_is_ws(*s))
    s++;
  while (e > s && css_is_ws(e[-1]))
    e--;
  if (s == e)
    return 0;
  static const char *const kWide[] = {"inherit", "initial", "unset", "revert", "revert-layer"};
  for (const char *w : kWide)
    if ((size_t)(e - s) == strlen(w) && g_ascii_strncasecmp(s, w, e - s) == 0)
      return 0;
  return 1;
}

int substitute_range(var_memo *m, const char *start, const char *end, int depth, GString *out,
                     int *limited);

// Marks every property from `e` to the innermost one being resolved as part
// of a cycle.
void mark_cycle(var_memo *m, var_entry *e) {
  for (size_t i = m->stack.size(); i-- > 0;) {
    m->stack[i]->cyclic = 1;
    if (m->stack[i] == e)
      break;
  }
}

// Resolves the custom property `name` at nesting depth `depth` (1 for a
// reference in a declaration). Returns 1 with its text (borrowed from the
// memo), or 0. Sets *limited when the nesting bound decided the result.
int resolve_ref(var_memo *m, const char *name, int depth, const char **text, gsize *len,
                int *limited) {
  // Custom-property names are stored lower-cased by the declaration parser,
  // so references are looked up the same way: var(--mainColor) must find
  // the property declared as --mainColor.
  std::string key(name);
  for (char &c : key) c = g_ascii_tolower(c);
  name = key.c_str();
  const char *raw = m->table ? (const char *)g_hash_table_lookup(m->table, name) : NULL;
  if (!raw || !resolvable_text(raw))
    return 0;
  var_entry *e = (var_entry *)g_hash_table_lookup(m->entries, name);
  if (!e) {
    e = g_new0(var_entry, 1);
    g_hash_table_insert(m->entries, g_strdup(name), e);
  }
  if (e->state == VAR_RESOLVING) {
    mark_cycle(m, e);
    return 0;
  }
  if (e->cyclic || e->state == VAR_INVALID)
    return 0;
  if (e->state == VAR_VALID) {
    *text = e->text;
    *len = e->len;
    return 1;
  }
  if (depth >= KX_CSS_VAR_MAX_NESTING) {
    *limited = 1;
    return 0;
  }
  if (e->limited && e->limited[depth].done) {
    *limited = 1;
    *text = e->limited[depth].text;
    *len = e->limited[depth].len;
    return e->limited[depth].valid;
  }
  if (over_budget(m))
    return 0;

  e->state = VAR_RESOLVING;
  m->stack.push_back(e);
  GString *buf = g_string_new(NULL);
  int cut = 0;
  int ok = substitute_range(m, raw, raw + strlen(raw), depth, buf, &cut);
  m->stack.pop_back();
  e->state = VAR_UNRESOLVED;
  count_bytes(m, buf->len);
  if (buf->len > KX_CSS_VAR_MAX_TEXT)
    ok = 0;
  if (e->cyclic) {
    e->state = VAR_INVALID;
    g_string_free(buf, TRUE);
    return 0;
  }
  if (cut) {
    if (!e->limited)
      e->limited = g_new0(limited_result, KX_CSS_VAR_MAX_NESTING + 1);
    limited_result *r = &e->limited[depth];
    r->done = 1;
    r->valid = ok;
    r->len = ok ? buf->len : 0;
    r->text = ok ? g_string_free(buf, FALSE) : (g_string_free(buf, TRUE), (char *)NULL);
    *limited = 1;
    *text = r->text;
    *len = r->len;
    return ok;
  }
  if (!ok) {
    e->state = VAR_INVALID;
    g_string_free(buf, TRUE);
    return 0;
  }
  e->state = VAR_VALID;
  e->len = buf->len;
  e->text = g_string_free(buf, FALSE);
  *text = e->text;
  *len = e->len;
  return 1;
}

// Appends [start, end) with its var() references replaced to out; returns
// 1, or 0 when the text is invalid. depth counts the enclosing custom
// properties and fallbacks.
int substitute_range(var_memo *m, const char *start, const char *end, int depth, GString *out,
                     int *limited) {
  const char *p = start;
  for (;;) {
    const char *v = css_find_function(p, end);
    if (!v) {
      g_string_append_len(out, p, end - p);
      break;
    }
    g_string_append_len(out, p, v - p);
    const char *inner = v + 4;
    char found = 0;
    const char *close = css_scan_until(inner, end, ")", &found);
    if (!found)
      break;  // an unclosed var() ends the text before it
    const char *comma = css_scan_until(inner, close, ",", &found);
    const char *name_end = found ? comma : close;
    const char *ns = inner, *ne = name_end;
    while (ns < ne && css_is_ws(*ns))
      ns++;
    while (ne > ns && css_is_ws(ne[-1]))
      ne--;
    const char *fs = NULL, *fe = NULL;
    if (found) {
      fs = comma + 1;
      fe = close;
      while (fs < fe && css_is_ws(*fs))
        fs++;
      while (fe > fs && css_is_ws(fe[-1]))
        fe--;
    }
    int resolved = 0;
    if (ne - ns > 2 && ns[0] == '-' && ns[1] == '-') {
      std::string name(ns, ne - ns);
      const char *text = NULL;
      gsize len = 0;
      if (resolve_ref(m, name.c_str(), depth + 1, &text, &len, limited)) {
        g_string_append_len(out, text, len);
        resolved = 1;
      }
    }
    if (!resolved) {
      if (!fs)
        return 0;
      if (depth + 1 >= KX_CSS_VAR_MAX_NESTING) {
        *limited = 1;
        return 0;
      }
      if (!substitute_range(m, fs, fe, depth + 1, out, limited))
        return 0;
    }
    if (out->len > KX_CSS_VAR_MAX_TEXT)
      return 0;
    p = close + 1;
  }
  return out->len <= KX_CSS_VAR_MAX_TEXT;
}

char *substitute_in_memo(var_memo *m, const char *text, int depth, int *valid) {
  GString *out = g_string_new(NULL);
  int limited = 0;
  if (over_budget(m) || !substitute_range(m, text, text + strlen(text), depth, out, &limited))
    *valid = 0;
  count_bytes(m, out->len);
  return g_string_free(out, FALSE);
}

// Returns a reference on the parsed longhands of "name: text".
parsed_decls *parse_substituted(const kx_style_env *env, const char *name, const char *text) {
  std::string key;
  if (g_caches_enabled) {
    // Viewport units inside calc() become px as they are parsed, so the
    // viewport is part of what a parse depends on.
    char viewport[CSS_VIEWPORT_KEY_SIZE];
    css_viewport_key(env, viewport);
    key.reserve(strlen(viewport) + strlen(name) + strlen(text) + 2);
    key.append(viewport).append("\n").append(name).append("\n").append(text);
    if (g_parse_cache) {
      parsed_decls *hit = (parsed_decls *)g_hash_table_lookup(g_parse_cache, key.c_str());
      if (hit) {
        hit->refs++;
        return hit;
      }
    }
  }
  char *decl_text = g_strdup_printf("%s: %s;}", name, text);
  GArray *decls = g_array_new(FALSE, TRUE, sizeof(kx_css_decl));
  const char *cursor = decl_text;
  parse_declaration_block(env, &cursor, decl_text + strlen(decl_text), decls, NULL);
  g_free(decl_text);
  parsed_decls *parsed = g_new0(parsed_decls, 1);
  parsed->refs = 1;
  parsed->count = decls->len;
  parsed->decls = (kx_css_decl *)g_array_free(decls, FALSE);  // takes the value references
  if (g_caches_enabled) {
    if (!g_parse_cache)
      g_parse_cache = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, parsed_unref_cb);
    if (g_hash_table_size(g_parse_cache) >= kParseCacheMax)
      g_hash_table_remove_all(g_parse_cache);
    parsed->refs++;
    g_hash_table_insert(g_parse_cache, g_strdup(key.c_str()), parsed);
  }
  return parsed;
}

GHashTable *vars_table_new(void) {
  return g_hash_table_new_full(g_str_hash, g_str_equal, (GDestroyNotify)g_ref_string_release,
                               (GDestroyNotify)g_ref_string_release);
}

void vars_table_set(GHashTable *table, const char *name, const char *text) {
  g_hash_table_replace(table, g_ref_string_new(name), g_ref_string_new(text));
}

}  // namespace

int css_cascade_caches_enabled(void) { return g_caches_enabled; }

void kx_css_cascade_set_caches(int enabled) {
  g_caches_enabled = enabled ? 1 : 0;
  if (!g_caches_enabled && g_parse_cache) {
    g_hash_table_destroy(g_parse_cache);
    g_parse_cache = NULL;
  }
}

void css_vars_pass_begin(css_vars_pass *pass, const kx_style_env *env, kx_stylesheet *const *sheets,
                         int32_t count) {
  *pass = css_vars_pass{};
  pass->env = env;
  for (int32_t i = 0; i < count; i++) {
    const kx_stylesheet *sheet = sheets[i];
    if (!sheet || !sheet->property_rules)
      continue;
    for (guint j = 0; j < sheet->property_rules->len; j++) {
      const kx_css_property_rule *r = &g_array_index(sheet->property_rules, kx_css_property_rule, j);
      if (!r->name || !kx_css_media_conds_match(env, r->media_conds))
        continue;
      if (!pass->registered)
        pass->registered = g_hash_table_new(g_str_hash, g_str_equal);
      g_hash_table_insert(pass->registered, r->name, (gpointer)r);
    }
  }
}

void css_vars_pass_end(css_vars_pass *pass) {
  if (pass->registered)
    g_hash_table_destroy(pass->registered);
  if (pass->memos)
    g_hash_table_destroy(pass->memos);
  *pass = css_vars_pass{};
}

GHashTable *build_vars_for_element(const css_vars_pass *pass, const kx_style *parent,
                                   kx_css_var_match *candidates, guint count) {
  GHashTable *registered = pass ? pass->registered : NULL;
  GHashTable *inherited = parent ? parent->custom_props : NULL;
  if (inherited && g_hash_table_size(inherited) == 0)
    inherited = NULL;
  if (count == 0 && !registered) {
    if (!inherited)
      return NULL;
    if (g_caches_enabled)
      return g_hash_table_ref(inherited);  // OPTIMIZATION: inherited unchanged, shared
  }

  if (count == 0 && g_caches_enabled) {
    // OPTIMIZATION: share the parent's table when the registered properties
    // would leave it as it is.
    int same = 1;
    GHashTableIter it;
    gpointer key, data;
    g_hash_table_iter_init(&it, registered);
    while (same && g_hash_table_iter_next(&it, &key, &data)) {
      const kx_css_property_rule *r = (const kx_css_property_rule *)data;
      int present = inherited && g_hash_table_contains(inherited, key);
      if ((!r->inherits && present) || (r->has_initial_value && r->initial_value && !present &&
                                        r->inherits))
        same = 0;
      if (!r->inherits && r->has_initial_value && r->initial_value)
        same = 0;
    }
    if (same)
      return inherited ? g_hash_table_ref(inherited) : NULL;
  }

  GHashTable *table = vars_table_new();
  if (inherited) {
    GHashTableIter it;
    gpointer key, data;
    g_hash_table_iter_init(&it, inherited);
    while (g_hash_table_iter_next(&it, &key, &data)) {
      const kx_css_property_rule *r =
          registered ? (const kx_css_property_rule *)g_hash_table_lookup(registered, key)
                             : NULL;
      if (r && !r->inherits)
        continue;
      g_hash_table_insert(table, g_ref_string_acquire((char *)key), g_ref_string_acquire((char *)data));
    }
  }
  if (registered) {
    GHashTableIter it;
    gpointer key, data;
    g_hash_table_iter_init(&it, registered);
    while (g_hash_table_iter_next(&it, &key, &data)) {
      const kx_css_property_rule *r = (const kx_css_property_rule *)data;
      if (r->has_initial_value && r->initial_value && !g_hash_table_contains(table, key))
        vars_table_set(table, (const char *)key, r->initial_value);
    }
  }
  std::stable_sort(candidates, candidates + count, [](const kx_css_var_match &a, const kx_css_var_match &b) {
    return var_match_cmp(&a, &b) < 0;
  });
  for (guint i = 0; i < count; i++)
    if (candidates[i].name && candidates[i].text)
      vars_table_set(table, candidates[i].name, candidates[i].text);
  if (g_hash_table_size(table) == 0) {
    g_hash_table_unref(table);
    return NULL;
  }
  return table;
}

char *substitute_vars_with_valid(const char *text, GHashTable *table, int depth, int *valid) {
  if (!text)
    return NULL;
  var_memo *m = memo_for(NULL, table);
  char *out = substitute_in_memo(m, text, depth, valid);
  memo_done(m);
  return out;
}

void resolve_pending_into_matches(css_vars_pass *pass, kx_css_pending_match *pending, guint count,
                                  GHashTable *table, GArray *matches, GPtrArray *made) {
  if (count == 0)
    return;
  std::stable_sort(pending, pending + count, [](const kx_css_pending_match &a, const kx_css_pending_match &b) {
    return pending_match_cmp(&a, &b) < 0;
  });
  var_memo *m = memo_for(pass, table);
  for (guint i = 0; i < count; i++) {
    const kx_css_pending_decl *pd = pending[i].pending;
    if (!pd || !pd->name || !pd->text)
      continue;
    // OPTIMIZATION: a declaration of a sheet substituted against the same
    // table always gives the same longhands; remember them for the pass.
    int remembered = g_caches_enabled && pass && pending[i].stable;
    parsed_decls *parsed = remembered ? (parsed_decls *)g_hash_table_lookup(m->pending, pd) : NULL;
    int owned = 0;
    if (!parsed) {
      int valid = 1;
      char *text = substitute_in_memo(m, pd->text, 0, &valid);
      if (valid) {
        css_strip_important(text, NULL);
        parsed = parse_substituted(pass ? pass->env : NULL, pd->name, text);
      } else {
        parsed = kInvalidParse;
      }
      g_free(text);
      if (remembered)
        g_hash_table_insert(m->pending, (gpointer)pd, parsed);  // the memo takes the reference
      else
        owned = 1;
    }
    if (parsed != kInvalidParse) {
      for (guint j = 0; j < parsed->count; j++) {
        kx_css_match match;
        match.keys = pending[i].keys;
        match.keys.decl = pending[i].keys.decl + (int32_t)j;
        match.keys.important = pd->important ? 1 : 0;
        match.value = parsed->decls[j].value;
        match.prop = parsed->decls[j].prop;
        g_ptr_array_add(made, kx_css_value_ref(match.value));
        g_array_append_val(matches, match);
      }
    }
    if (owned)
      parsed_unref(parsed);
  }
  memo_done(m);
}
