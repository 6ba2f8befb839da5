// Stylesheet parser: one left-to-right pass over flattened CSS text that
// builds the sheet's style rules and the records of its at-rules. There is no
// token stream; the shared scanner walks the text by pointer and only
// preludes, names and values are copied. Conditions that depend on the page
// (@media, @container, @scope) stay on the rules for the cascade; @supports
// is decided here, since it depends only on the engine.
#include "style/sheet.h"

#include <string.h>
#include <sys/mman.h>

#include <vector>

#include "url/kx_url.h"
#include "style/selector.h"

namespace {

// Nested at-rule blocks deeper than this are skipped whole.
enum { MAX_OPEN_BLOCKS = 32 };

int ident_byte(unsigned char c) { return g_ascii_isalnum(c) || c == '-' || c == '_' || c >= 0x80; }

int has_prefix_ci(const char *p, const char *end, const char *prefix) {
  size_t n = strlen(prefix);
  return (size_t)(end - p) >= n && g_ascii_strncasecmp(p, prefix, n) == 0;
}

// What one parse shares between its nested calls: made on the stack by the
// parse entry and handed down, so nothing of a parse outlives it.
struct parse_state {
  kx_stylesheet *sheet;
  int32_t counter;    // source order of the next style-rule attempt
  GPtrArray *scopes;  // open @scope preludes (kx_css_scope_text *), innermost last
  // The page's record (borrowed; NULL: the defaults): calc() in values
  // turns viewport units into px against its viewport.
  const kx_style_env *env;
  // The engine-only selector names this parse accepts (borrowed; NULL:
  // none, as for every page sheet).
  const css_engine_names *names;
  int32_t open_blocks;  // nested blocks open, against MAX_OPEN_BLOCKS
  css_decl_memo *memo;  // the declarations parsed so far, by their text
  // The declarations of the rule being read, before they go to an array
  // of their rule's own of just their size (no clear function: the rule
  // takes the references).
  GArray *scratch;
  // The selectors of the rule being read, likewise.
  std::vector<kx_css_selector *> *selectors;
};

// Where a block's rules go: the enclosing layer, and whether @import may
// stand there (not inside @media, where browsers ignore it). Font faces,
// keyframes and @property records are made in any block and keep the
// @media conditions around them, like style rules.
struct block_context {
  const char *layer;
  int records;
};

void parse_rules_until(const char **cursor, const char *end, parse_state *state,
                       char terminator, block_context context);

kx_css_rule *rule_new(kx_sel_arena *arena, int32_t order, const char *layer) {
  kx_css_rule *rule = (kx_css_rule *)kx_sel_arena_alloc(arena, sizeof(kx_css_rule));
  *rule = kx_css_rule{};
  rule->layer = g_strdup(layer);
  rule->order = order;
  return rule;
}

// 1 when the group is empty or one of its selectors has a pseudo-element.
int group_unusable(const kx_css_selector_group *group) {
  if (!group || group->len == 0)
    return 1;
  for (uint32_t i = 0; i < group->len; i++) {
    const kx_css_selector *s = group->items[i];
    if (!s || s->pseudo_element != KX_PSEUDO_NONE)
      return 1;
  }
  return 0;
}

kx_css_selector_group *group_from_text(kx_sel_arena *arena, const char *text,
                                       const css_engine_names *names) {
  return parse_selector_group(arena, text, strlen(text), 0, names);
}

// Gives the rule one kx_css_scope per open @scope, outermost first; 0 when a
// scope selector group is unusable.
int attach_scopes(kx_sel_arena *arena, kx_css_rule *rule, GPtrArray *scopes,
                  const css_engine_names *names) {
  if (!scopes || scopes->len == 0)
    return 1;
  rule->scopes = g_ptr_array_sized_new(scopes->len);
  for (guint i = 0; i < scopes->len; i++) {
    kx_css_scope_text *text = (kx_css_scope_text *)g_ptr_array_index(scopes, i);
    kx_css_scope *scope = (kx_css_scope *)kx_sel_arena_alloc(arena, sizeof(kx_css_scope));
    *scope = kx_css_scope{};
    g_ptr_array_add(rule->scopes, scope);
    scope->root = group_from_text(arena, text->start ? text->start : ":root", names);
    if (group_unusable(scope->root))
      return 0;
    if (text->end) {
      scope->limit = group_from_text(arena, text->end, names);
      if (group_unusable(scope->limit))
        return 0;
    }
  }
  return 1;
}

// Calls on_byte(position) for every byte of a selector part that lies
// outside strings, comments, escapes and square brackets.
template <typename Fn>
void scan_part(const char *start, const char *end, Fn on_byte) {
  int64_t brackets = 0;
  const char *p = start;
  while (p < end) {
    char c = *p;
    const char *next = css_skip_opaque(p, end);
    if (next != p) {
      p = next;
      continue;
    }
    if (c == '[')
      brackets++;
    else if (c == ']' && brackets > 0)
      brackets--;
    else if (brackets == 0)
      on_byte(p);
    p++;
  }
}

// Returns owned: a prelude inside @scope blocks rewritten so that each
// selector is relative to the scope root.
char *scope_rewrite_prelude(const char *start, const char *end) {
  GString *out = g_string_new(NULL);
  const char *cursor = start, *ps, *pe;
  while (css_split_next(&cursor, end, ",", &ps, &pe, NULL)) {
    if (ps < pe) {
      int has_amp = 0, has_scope = 0;
      scan_part(ps, pe, [&](const char *q) {
        if (*q == '&')
          has_amp = 1;
        else if (*q == ':' && has_prefix_ci(q, pe, ":scope") &&
                 (q + 6 >= pe || !ident_byte((unsigned char)q[6])))
          has_scope = 1;
      });
      if (out->len > 0)
        g_string_append(out, ", ");
      if (has_amp) {
        const char *copied = ps;
        scan_part(ps, pe, [&](const char *q) {
          if (*q != '&')
            return;
          g_string_append_len(out, copied, q - copied);
          g_string_append(out, ":scope");
          copied = q + 1;
        });
        g_string_append_len(out, copied, pe - copied);
      } else if (has_scope) {
        g_string_append_len(out, ps, pe - ps);
      } else {
        g_string_append(out, ":where(:scope) ");
        g_string_append_len(out, ps, pe - ps);
      }
    }
  }
  return g_string_free(out, FALSE);
}

// Reads the selector list of [start, end) into the rule's selectors. One
// member that does not parse makes the whole list invalid: the rule is
// then left with no selectors (and dropped).
void read_selectors(parse_state *state, kx_css_rule *rule, const char *start, const char *end) {
  std::vector<kx_css_selector *> &list = *state->selectors;
  list.clear();
  const char *p = start;
  int valid = 1;
  while (p < end) {
    kx_css_selector *selector = parse_one_selector(state->sheet->arena, &p, end, 0, state->names);
    p = css_skip_ws_comments(p, end);
    if (!selector || (p < end && *p != ',')) {
      valid = 0;
      break;
    }
    list.push_back(selector);
    if (p >= end)
      break;
    p++;  // the comma
    if (css_skip_ws_comments(p, end) >= end) {
      // A list ending in a comma has an empty last member.
      valid = 0;
      break;
    }
  }
  if (!valid || list.empty())
    return;  // the caller drops the rule, and its records with it
  size_t bytes = list.size() * sizeof(kx_css_selector *);
  rule->selectors.items = (kx_css_selector **)kx_sel_arena_alloc(state->sheet->arena, bytes);
  memcpy(rule->selectors.items, list.data(), bytes);
  rule->selectors.len = (uint32_t)list.size();
}

// One style rule at *cursor.
void parse_style_rule(const char **cursor, const char *end, parse_state *state,
                      block_context context) {
  int32_t order = state->counter++;
  char found = 0;
  // A rule's prelude runs to its block: a stray ";" is part of it, no
  // selector then matches, and the rule written after it is swallowed with
  // the prelude, as browsers do. A "}" ends the attempt (and closes the
  // block around it).
  const char *stop = css_scan_until(*cursor, end, "{}", &found);
  if (found != '{') {
    *cursor = stop;
    return;
  }
  kx_sel_arena *arena = state->sheet->arena;
  const kx_sel_arena_mark mark = kx_sel_arena_mark_get(arena);
  kx_css_rule *rule = rule_new(arena, order, context.layer);
  int valid = attach_scopes(arena, rule, state->scopes, state->names);
  if (valid) {
    if (state->scopes && state->scopes->len > 0) {
      char *prelude = scope_rewrite_prelude(*cursor, stop);
      read_selectors(state, rule, prelude, prelude + strlen(prelude));
      g_free(prelude);
    } else {
      read_selectors(state, rule, *cursor, stop);
    }
  }
  if (!valid || rule->selectors.len == 0) {
    // A dropped rule gives its records back to the arena.
    kx_css_rule_clear(rule);
    kx_sel_arena_rollback(arena, mark);
    *cursor = css_skip_to_block_end(stop, end);
    return;
  }
  const char *p = stop + 1;
  kx_css_rule_vars vars = {NULL, NULL, NULL};
  GArray *scratch = state->scratch;
  parse_declaration_block_memo(state->env, &p, end, scratch, &vars, state->memo);
  if (scratch->len > 0) {
    // The rule takes the references: an array of just their number.
    size_t bytes = scratch->len * sizeof(kx_css_decl);
    rule->decls.items = (kx_css_decl *)kx_sel_arena_alloc(arena, bytes);
    memcpy(rule->decls.items, scratch->data, bytes);
    rule->decls.len = scratch->len;
  }
  css_decl_memo_settle(state->memo, rule->decls.items);
  g_array_set_size(scratch, 0);
  rule->custom_props = vars.custom_props;
  rule->important_custom_props = vars.important_custom_props;
  rule->pending_decls = vars.pending_decls;
  *cursor = p;
  g_ptr_array_add(state->sheet->rules, rule);
}

// Reads the URL of an @import prelude at *p; returns owned or NULL.
char *import_url(const char **cursor, const char *end) {
  const char *p = css_skip_ws_comments(*cursor, end);
  const char *us = NULL, *ue = NULL;
  if (has_prefix_ci(p, end, "url(")) {
    p = css_skip_ws_comments(p + 4, end);
    if (p < end && (*p == '"' || *p == '\'')) {
      us = p + 1;
      p = css_string_bounds(p, end, &ue);
    } else {
      us = p;
      while (p < end && !css_is_ws(*p) && *p != ')')
        p++;
      ue = p;
    }
    p = css_skip_ws_comments(p, end);
    if (p < end && *p == ')')
      p++;
  } else if (p < end && (*p == '"' || *p == '\'')) {
    us = p + 1;
    p = css_string_bounds(p, end, &ue);
  } else {
    return NULL;
  }
  *cursor = p;
  const char *ts = us, *te = ue;
  css_trim_range(&ts, &te);
  if (ts >= te)
    return NULL;
  return g_strndup(us, ue - us);
}

// @import with its prelude [start, stop) ending at ";".
void parse_import(kx_stylesheet *sheet, const char *start, const char *stop, const char *layer) {
  const char *p = start;
  char *url = import_url(&p, stop);
  if (!url)
    return;
  char *import_layer = NULL;
  for (;;) {
    const char *q = css_skip_ws_comments(p, stop);
    if (!has_prefix_ci(q, stop, "layer"))
      break;
    const char *after = q + 5;
    if (after < stop && !css_is_ws(*after) && *after != '(' && *after != ',')
      break;
    const char *open = css_skip_ws_comments(after, stop);
    g_free(import_layer);
    if (open < stop && *open == '(') {
      char found = 0;
      const char *close = css_scan_until(open + 1, stop, ")", &found);
      import_layer = css_layer_name_from_range(sheet, NULL, open + 1, close);
      p = found ? close + 1 : close;
    } else {
      import_layer = css_layer_name_from_range(sheet, NULL, after, after);
      p = after;
    }
  }
  if (layer) {
    char *full = import_layer ? g_strdup_printf("%s.%s", layer, import_layer) : g_strdup(layer);
    g_free(import_layer);
    import_layer = full;
    css_layer_register(sheet, import_layer);
  }
  char *media = css_trim_dup_range(p, stop);
  if (!*media) {
    g_free(media);
    media = NULL;
  }
  if (!sheet->imports) {
    sheet->imports = g_array_new(FALSE, TRUE, sizeof(kx_css_import));
    g_array_set_clear_func(sheet->imports, css_import_clear);
  }
  kx_css_import record = {url, import_layer, media};
  g_array_append_val(sheet->imports, record);
}

// Gives every rule from index `first` on the condition `cond`, joined in
// front of a condition an inner block already gave it.
void join_condition(kx_stylesheet *sheet, guint first, const char *cond, int media) {
  for (guint i = first; i < sheet->rules->len; i++) {
    kx_css_rule *rule = (kx_css_rule *)g_ptr_array_index(sheet->rules, i);
    char **field = media ? &rule->media_cond : &rule->container_cond;
    char *joined = *field ? g_strdup_printf("%s and %s", cond, *field) : g_strdup(cond);
    g_free(*field);
    *field = joined;
    if (media) {
      if (!rule->media_conds)
        rule->media_conds = g_ptr_array_new_with_free_func(g_free);
      g_ptr_array_insert(rule->media_conds, 0, g_strdup(cond));
    }
  }
}

// Puts `cond` in front of the @media conditions of the records made from
// the given counts on.
void cond_list_prepend(GPtrArray **conds, const char *cond) {
  if (!*conds)
    *conds = g_ptr_array_new_with_free_func(g_free);
  g_ptr_array_insert(*conds, 0, g_strdup(cond));
}

void join_record_condition(kx_stylesheet *sheet, guint first_face, guint first_keyframes,
                           guint first_property, const char *cond) {
  for (guint i = first_face; sheet->font_faces && i < sheet->font_faces->len; i++)
    cond_list_prepend(&g_array_index(sheet->font_faces, kx_css_font_face, i).media_conds, cond);
  for (guint i = first_keyframes; sheet->keyframes && i < sheet->keyframes->len; i++)
    cond_list_prepend(&g_array_index(sheet->keyframes, kx_anim_keyframes, i).media_conds, cond);
  for (guint i = first_property; sheet->property_rules && i < sheet->property_rules->len; i++)
    cond_list_prepend(&g_array_index(sheet->property_rules, kx_css_property_rule, i).media_conds,
                      cond);
}

// One at-rule at *cursor (an "@").
void parse_at_rule(const char **cursor, const char *end, parse_state *state,
                   block_context context) {
  kx_stylesheet *sheet = state->sheet;
  const char *at = *cursor;
  const char *name_end = at + 1;
  char *name = read_css_ident(&name_end, end);
  char found = 0;
  const char *stop = css_scan_until(name_end, end, "{;}", &found);
  // The usual ending of a prelude that does not open a block.
  const char *statement_end = found == ';' ? stop + 1 : stop;

  if (g_ascii_strcasecmp(name, "import") == 0) {
    if (found == ';') {
      if (context.records)
        parse_import(sheet, name_end, stop, context.layer);
      *cursor = stop + 1;
    } else {
      skip_at_rule(cursor, end);
    }
  } else if (g_ascii_strcasecmp(name, "supports") == 0) {
    if (found == '{') {
      const char *cs = name_end, *ce = stop;
      css_trim_range(&cs, &ce);
      if (supports_expr(&cs, ce)) {
        *cursor = stop + 1;
        parse_rules_until(cursor, end, state, '}', context);
      } else {
        *cursor = css_skip_to_block_end(stop, end);
      }
    } else {
      *cursor = statement_end;
    }
  } else if (g_ascii_strcasecmp(name, "font-face") == 0) {
    *cursor = name_end;
    css_read_font_face(cursor, end, sheet);
  } else if (g_ascii_strcasecmp(name, "keyframes") == 0 ||
             g_ascii_strcasecmp(name, "-webkit-keyframes") == 0) {
    *cursor = name_end;
    css_read_keyframes(cursor, end, sheet);
  } else if (g_ascii_strcasecmp(name, "property") == 0) {
    *cursor = name_end;
    css_read_property_rule(cursor, end, sheet);
  } else if (g_ascii_strcasecmp(name, "media") == 0) {
    if (found == '{') {
      char *cond = css_trim_dup_range(name_end, stop);
      block_context inner = context;
      inner.records = 0;
      guint first = sheet->rules->len;
      guint first_face = sheet->font_faces ? sheet->font_faces->len : 0;
      guint first_keyframes = sheet->keyframes ? sheet->keyframes->len : 0;
      guint first_property = sheet->property_rules ? sheet->property_rules->len : 0;
      *cursor = stop + 1;
      parse_rules_until(cursor, end, state, '}', inner);
      join_condition(sheet, first, cond, 1);
      join_record_condition(sheet, first_face, first_keyframes, first_property, cond);
      g_free(cond);
    } else {
      *cursor = statement_end;
    }
  } else if (g_ascii_strcasecmp(name, "container") == 0) {
    if (found == '{') {
      char *cond = css_trim_dup_range(name_end, stop);
      guint first = sheet->rules->len;
      sheet->has_container_rules = 1;
      *cursor = stop + 1;
      parse_rules_until(cursor, end, state, '}', context);
      join_condition(sheet, first, cond, 0);
      g_free(cond);
    } else {
      *cursor = statement_end;
    }
  } else if (g_ascii_strcasecmp(name, "scope") == 0) {
    if (found == '{') {
      kx_css_scope_text *scope = css_scope_text_from_prelude(name_end, stop, state->names);
      if (scope) {
        if (!state->scopes)
          state->scopes = g_ptr_array_new();
        g_ptr_array_add(state->scopes, scope);
        *cursor = stop + 1;
        parse_rules_until(cursor, end, state, '}', context);
        g_ptr_array_remove_index(state->scopes, state->scopes->len - 1);
        kx_css_scope_text_free(scope);
      } else {
        *cursor = css_skip_to_block_end(stop, end);
      }
    } else {
      *cursor = statement_end;
    }
  } else if (g_ascii_strcasecmp(name, "layer") == 0) {
    if (found == ';') {
      css_layer_register_list(sheet, context.layer, name_end, stop);
      *cursor = stop + 1;
    } else if (found == '{') {
      char *layer = css_layer_name_from_range(sheet, context.layer, name_end, stop);
      block_context inner = context;
      inner.layer = layer;
      *cursor = stop + 1;
      parse_rules_until(cursor, end, state, '}', inner);
      g_free(layer);
    } else {
      *cursor = stop;
    }
  } else {
    skip_at_rule(cursor, end);
  }
  g_free(name);
}

void parse_rules_until(const char **cursor, const char *end, parse_state *state,
                       char terminator, block_context context) {
  int nested = terminator == '}';
  if (nested) {
    if (state->open_blocks >= MAX_OPEN_BLOCKS) {
      char found = 0;
      const char *close = css_scan_until(*cursor, end, "}", &found);
      *cursor = found ? close + 1 : close;
      return;
    }
    state->open_blocks++;
  }
  const char *p = *cursor;
  for (;;) {
    p = css_skip_ws_comments(p, end);
    if (p >= end)
      break;
    if (!nested && has_prefix_ci(p, end, "<!--")) {
      p += 4;
      continue;
    }
    if (!nested && has_prefix_ci(p, end, "-->")) {
      p += 3;
      continue;
    }
    if (*p == '}') {
      p++;
      if (nested)
        break;
      continue;
    }
    if (*p == '@')
      parse_at_rule(&p, end, state, context);
    else
      parse_style_rule(&p, end, state, context);
  }
  *cursor = p;
  if (nested)
    state->open_blocks--;
}

// Replaces a URL text in place when it resolves against base.
void resolve_url_text(char **url, const char *base) {
  const char *u = *url;
  if (!u || !*u || u[0] == '#' || g_ascii_strncasecmp(u, "data:", 5) == 0 ||
      g_ascii_strncasecmp(u, "blob:", 5) == 0)
    return;
  char *resolved = kx_url_resolve(base, u);
  if (!resolved)
    return;
  g_free(*url);
  *url = resolved;
}

// A content value's text with every url() outside its strings resolved
// against `base` and written quoted; NULL when it calls none.
char *content_with_resolved_urls(const char *text, const char *base) {
  if (!text || !content_has_url(text))
    return NULL;
  GString *out = g_string_new(NULL);
  const char *p = text, *end = text + strlen(text);
  while (p < end) {
    if (*p == '"' || *p == '\'') {
      // Strings are copied as written.
      const char *s = p;
      GString *ignored = g_string_new(NULL);
      kx_css_read_string(&p, end, KX_CSS_STRING_CONTENT, ignored);
      g_string_free(ignored, TRUE);
      g_string_append_len(out, s, p - s);
      continue;
    }
    if ((p == text || css_is_ws(p[-1])) && g_ascii_strncasecmp(p, "url(", 4) == 0) {
      GString *url = g_string_new(NULL);
      p = content_read_url(p, end, url);
      char *u = g_string_free(url, FALSE);
      resolve_url_text(&u, base);
      g_string_append(out, "url(\"");
      for (const char *c = u; *c; c++) {
        if (*c == '"' || *c == '\\' || *c == '\n')
          g_string_append_c(out, '\\');
        g_string_append_c(out, *c);
      }
      g_string_append(out, "\")");
      g_free(u);
      continue;
    }
    g_string_append_c(out, *p++);
  }
  return g_string_free(out, FALSE);
}

}  // namespace

// ---------------------------------------------------------------------------
// Sheets and rules
// ---------------------------------------------------------------------------

namespace {

// OPTIMIZATION: the flattened copy of a large sheet is written once into
// fresh memory, whose first touch of each 4 KiB page costs more than the
// writing; the whole 2 MiB stretches inside it are advised to be huge
// pages (one fault each). The advice only changes how the pages come.
void advise_huge_pages(char *start, size_t bytes) {
  const uintptr_t huge = 2 * 1024 * 1024;
  if (bytes < 2 * huge)
    return;
  uintptr_t from = ((uintptr_t)start + huge - 1) & ~(huge - 1);
  uintptr_t to = ((uintptr_t)start + bytes) & ~(huge - 1);
  if (to > from)
    (void)madvise((void *)from, to - from, MADV_HUGEPAGE);
}

kx_stylesheet *stylesheet_parse(const kx_style_env *env, const char *text, gssize length,
                                const css_engine_names *names) {
  kx_stylesheet *sheet = g_new0(kx_stylesheet, 1);
  sheet->arena = kx_sel_arena_new();
  sheet->rules = g_ptr_array_new_with_free_func((GDestroyNotify)kx_css_rule_clear);
  if (!text)
    return sheet;
  size_t len = length < 0 ? strlen(text) : (size_t)length;
  GString *flat = g_string_sized_new(len + 1);
  advise_huge_pages(flat->str, flat->allocated_len);
  css_flatten_rule_list(flat, text, text + len, 0);
  std::vector<kx_css_selector *> selectors;
  parse_state state = {sheet, 0, NULL, env, names, 0, css_decl_memo_new(),
                       g_array_new(FALSE, FALSE, sizeof(kx_css_decl)), &selectors};
  const char *p = flat->str;
  block_context top = {NULL, 1};
  parse_rules_until(&p, flat->str + flat->len, &state, 0, top);
  if (state.scopes)
    g_ptr_array_unref(state.scopes);
  css_decl_memo_free(state.memo);
  g_array_free(state.scratch, TRUE);
  g_string_free(flat, TRUE);
  return sheet;
}

}  // namespace

kx_stylesheet *kx_css_stylesheet_parse(const kx_style_env *env, const char *text, gssize length) {
  return stylesheet_parse(env, text, length, NULL);
}

kx_stylesheet *css_stylesheet_parse_engine(const kx_style_env *env, const char *text,
                                           gssize length, const css_engine_names *names) {
  return stylesheet_parse(env, text, length, names);
}

void kx_css_stylesheet_free(kx_stylesheet *sheet) {
  if (!sheet)
    return;
  g_ptr_array_unref(sheet->rules);
  if (sheet->imports)
    g_array_unref(sheet->imports);
  if (sheet->layer_order)
    g_hash_table_destroy(sheet->layer_order);
  if (sheet->layer_names)
    g_ptr_array_unref(sheet->layer_names);
  if (sheet->font_faces)
    g_array_unref(sheet->font_faces);
  if (sheet->keyframes)
    g_array_unref(sheet->keyframes);
  if (sheet->property_rules)
    g_array_unref(sheet->property_rules);
  if (sheet->rule_index && sheet->rule_index_free)
    sheet->rule_index_free(sheet->rule_index);
  // Last: the rules, their index and every selector record point into it.
  kx_sel_arena_free(sheet->arena);
  g_free(sheet);
}

void kx_css_rule_clear(kx_css_rule *rule) {
  if (!rule)
    return;
  for (uint32_t i = 0; i < rule->decls.len; i++)
    decl_clear(&rule->decls.items[i]);
  rule->decls.len = 0;
  if (rule->custom_props)
    g_hash_table_destroy(rule->custom_props);
  if (rule->important_custom_props)
    g_hash_table_destroy(rule->important_custom_props);
  if (rule->pending_decls)
    g_array_unref(rule->pending_decls);
  g_free(rule->layer);
  g_free(rule->container_cond);
  if (rule->scopes)
    g_ptr_array_unref(rule->scopes);
  g_free(rule->media_cond);
  if (rule->media_conds)
    g_ptr_array_unref(rule->media_conds);
}

int kx_css_media_conds_match(const kx_style_env *env, const GPtrArray *conds) {
  if (!conds)
    return 1;
  for (guint i = 0; i < conds->len; i++) {
    if (!media_query_matches(env, (const char *)g_ptr_array_index(conds, i)))
      return 0;
  }
  return 1;
}

int kx_css_rule_media_matches(const kx_style_env *env, const kx_css_rule *rule) {
  return rule ? kx_css_media_conds_match(env, rule->media_conds) : 1;
}

int kx_css_stylesheet_has_container_rules(const kx_stylesheet *sheet) {
  return sheet && sheet->has_container_rules ? 1 : 0;
}

void kx_css_stylesheet_resolve_urls(kx_stylesheet *sheet, const char *base) {
  if (!sheet || !base)
    return;
  for (guint i = 0; i < sheet->rules->len; i++) {
    kx_css_rule *rule = (kx_css_rule *)g_ptr_array_index(sheet->rules, i);
    for (guint j = 0; j < rule->decls.len; j++) {
      kx_css_decl *decl = &rule->decls.items[j];
      kx_css_value *value = decl->value;
      if (value && value->kind == KX_CSS_KEYWORD && decl->prop == KX_PROP_CONTENT) {
        // The images of generated content come from the sheet's folder too.
        char *text = content_with_resolved_urls(value->text, base);
        if (text) {
          kx_css_value_free(value);
          decl->value = kx_css_value_new_text(KX_CSS_KEYWORD, text, -1);
          g_free(text);
        }
        continue;
      }
      if (!value || value->kind != KX_CSS_URL || !value->text)
        continue;
      if (value->refs > 0) {
        // A value with other holders is never changed: this rule gets a copy.
        char *text = g_strdup(value->text);
        resolve_url_text(&text, base);
        if (strcmp(text, value->text) != 0) {
          kx_css_value *copy = kx_css_value_new(KX_CSS_URL);
          copy->text = text;
          kx_css_value_free(value);
          decl->value = copy;
        } else {
          g_free(text);
        }
      } else {
        resolve_url_text(&value->text, base);
      }
    }
  }
  if (sheet->font_faces) {
    for (guint i = 0; i < sheet->font_faces->len; i++)
      resolve_url_text(&g_array_index(sheet->font_faces, kx_css_font_face, i).src, base);
  }
}

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

void css_import_clear(void *record) {
  kx_css_import *import = (kx_css_import *)record;
  if (!import)
    return;
  g_free(import->url);
  g_free(import->layer);
  g_free(import->media);
  import->url = import->layer = import->media = NULL;
}

void kx_css_scope_text_free(kx_css_scope_text *scope) {
  if (!scope)
    return;
  g_free(scope->start);
  g_free(scope->end);
  g_free(scope);
}

// Reads "(text)" at *p for an @scope prelude: returns owned trimmed text, or
// NULL (with *ok 0) when it is empty or not closed.
static char *scope_paren_text(const char **p, const char *end, int *ok) {
  char found = 0;
  const char *close = css_scan_until(*p + 1, end, ")", &found);
  char *text = css_trim_dup_range(*p + 1, close);
  if (!found || !*text) {
    g_free(text);
    *ok = 0;
    return NULL;
  }
  *p = close + 1;
  return text;
}

kx_css_scope_text *css_scope_text_from_prelude(const char *start, const char *end,
                                               const css_engine_names *names) {
  if (!start || !end)
    return NULL;
  int ok = 1;
  char *scope_start = NULL, *scope_end = NULL;
  const char *p = css_skip_ws_comments(start, end);
  if (p < end && *p == '(')
    scope_start = scope_paren_text(&p, end, &ok);
  if (ok) {
    p = css_skip_ws_comments(p, end);
    if (has_prefix_ci(p, end, "to") && (p + 2 >= end || !ident_byte((unsigned char)p[2]))) {
      p = css_skip_ws_comments(p + 2, end);
      if (p < end && *p == '(')
        scope_end = scope_paren_text(&p, end, &ok);
      else
        ok = 0;
    }
  }
  if (ok && css_skip_ws_comments(p, end) != end)
    ok = 0;
  if (ok) {
    // The groups are parsed only to be checked: into an arena of the call.
    kx_sel_arena *arena = kx_sel_arena_new();
    ok = !group_unusable(group_from_text(arena, scope_start ? scope_start : ":root", names));
    if (ok && scope_end)
      ok = !group_unusable(group_from_text(arena, scope_end, names));
    kx_sel_arena_free(arena);
  }
  if (!ok) {
    g_free(scope_start);
    g_free(scope_end);
    return NULL;
  }
  kx_css_scope_text *scope = g_new0(kx_css_scope_text, 1);
  scope->start = scope_start;
  scope->end = scope_end;
  return scope;
}

uint32_t kx_css_stylesheet_import_count(const kx_stylesheet *sheet) {
  return sheet && sheet->imports ? sheet->imports->len : 0;
}

int kx_css_stylesheet_import(const kx_stylesheet *sheet, uint32_t index, const char **url,
                             const char **layer, const char **media) {
  if (index >= kx_css_stylesheet_import_count(sheet)) return 0;
  const kx_css_import *record = &g_array_index(sheet->imports, kx_css_import, index);
  if (url) *url = record->url;
  if (layer) *layer = record->layer;
  if (media) *media = record->media;
  return 1;
}
