// The rule index of a sheet: rule numbers keyed by the id, first class, tag
// or first attribute name of the rightmost compound of their selectors, so
// that an element only tests the rules that can match it.
#include "style/cascade.h"
#include "style/selector.h"

#include <string.h>

namespace {

void list_free(gpointer data) { g_array_free((GArray *)data, TRUE); }

GHashTable *table_new(void) { return g_hash_table_new_full(g_str_hash, g_str_equal, g_free, list_free); }

// Appends the rule number to the list of `key`. Lists keyed by lower-cased
// names skip a number equal to their last entry.
void table_add(GHashTable *table, const char *key, int32_t rule, int skip_repeat) {
  GArray *list = (GArray *)g_hash_table_lookup(table, key);
  if (!list) {
    list = g_array_new(FALSE, FALSE, sizeof(int32_t));
    g_hash_table_insert(table, g_strdup(key), list);
  }
  if (skip_repeat && list->len && g_array_index(list, int32_t, list->len - 1) == rule)
    return;
  g_array_append_val(list, rule);
}

void rule_index_free(kx_rule_index *index) {
  if (!index)
    return;
  g_hash_table_destroy(index->by_id);
  g_hash_table_destroy(index->by_class);
  g_hash_table_destroy(index->by_tag);
  g_hash_table_destroy(index->by_attr);
  g_array_free(index->full_check, TRUE);
  g_free(index->rule_pseudo);
  g_free(index->rule_first);
  g_free(index->rule_count);
  g_free(index->rule_flags);
  g_free(index->sels);
  g_free(index);
}

// Fills `out` with the hashes of the ids, classes and type names (lower-cased)
// of the compounds that
// lie on the selector's ancestor chain: those reached from the subject
// through child and descendant combinators only. A sibling combinator ends
// the chain (what lies left of it is still an ancestor, but keeping to the
// plain chain is enough for the common selectors). Compounds with
// pseudo-classes are skipped: their meaning may reach outside the tree
// walked (:host and the like).
void collect_ancestor_hashes(const kx_css_selector *sel, uint32_t *out) {
  int n = 0;
  for (int i = 0; i < KX_RULE_ANCESTOR_HASHES; i++)
    out[i] = 0;
  if (!sel || !sel->compounds)
    return;
  for (int i = (int)sel->compound_count - 1; i > 0 && n < KX_RULE_ANCESTOR_HASHES; i--) {
    int32_t comb = sel->compounds[i].combinator;
    if (comb != KX_COMB_DESCENDANT && comb != KX_COMB_CHILD)
      return;
    const kx_css_simple *cs = &sel->compounds[i - 1];
    if (cs->unsupported || cs->pseudo_count)
      continue;
    if (cs->id && *cs->id && n < KX_RULE_ANCESTOR_HASHES)
      out[n++] = css_ancestor_hash('i', cs->id, strlen(cs->id));
    for (uint32_t k = 0; k < cs->class_count && n < KX_RULE_ANCESTOR_HASHES; k++) {
      const char *cls = cs->classes[k];
      if (cls && *cls)
        out[n++] = css_ancestor_hash('c', cls, strlen(cls));
    }
    if (cs->tag && *cs->tag && strcmp(cs->tag, "*") != 0 && n < KX_RULE_ANCESTOR_HASHES)
      out[n++] = css_ancestor_hash('t', cs->tag, strlen(cs->tag));
  }
}

int compound_sensitive(const kx_css_simple *cs, int depth, int chain);

// 1 when the selector can match one of two element siblings with the same
// name, attributes and parent style and not the other, neither of them
// focused nor holding the focus. Its subject compound, and anything joined
// to it by a sibling combinator, decides: what lies past the first child or
// descendant combinator is about ancestors, which siblings share.
//
// With `chain`, 1 when it can match one of two like cousins (children of
// like siblings) and not the other: then every compound counts, and so does
// a sibling combinator anywhere, nested selectors' included, since their
// ancestors differ in position.
int selector_sensitive(const kx_css_selector *sel, int depth, int chain) {
  if (!sel || !sel->compounds || sel->compound_count == 0 ||
      depth > 2 * KX_CSS_MAX_SELECTOR_NESTING)
    return 1;
  uint32_t last = sel->compound_count - 1;
  for (uint32_t i = chain ? 0 : last; i <= last; i++) {
    if (compound_sensitive(&sel->compounds[i], depth, chain))
      return 1;
    int32_t comb = sel->compounds[i].combinator;
    if (i > 0 && comb != KX_COMB_DESCENDANT && comb != KX_COMB_CHILD)
      return 1;
  }
  return 0;
}

int group_sensitive(const kx_css_selector_group *groups, uint32_t count, int depth, int chain) {
  for (uint32_t g = 0; g < count; g++) {
    const kx_css_selector_group *group = &groups[g];
    for (uint32_t i = 0; i < group->len; i++)
      if (selector_sensitive(group->items[i], depth + 1, chain))
        return 1;
  }
  return 0;
}

// Pseudo-classes of a compound: those that ask only about the element's
// name, attributes, ancestors or a state that elements left out of sibling
// sharing alone can be in are safe; position, children, the target, the
// scope and anything else are not. Nested selectors are judged as the
// selector holding them.
int compound_sensitive(const kx_css_simple *cs, int depth, int chain) {
  if (!cs || cs->unsupported)
    return 0;  // never matches either element
  if (cs->has_count)
    return 1;
  for (uint32_t i = 0; i < cs->pseudo_count; i++) {
    switch (cs->pseudos[i].kind) {
      case KX_PC_ROOT:
      case KX_PC_LINK:
      case KX_PC_VISITED:
      case KX_PC_ANY_LINK:
      case KX_PC_HOVER:
      case KX_PC_ACTIVE:
      case KX_PC_FOCUS:
      case KX_PC_FOCUS_WITHIN:
      case KX_PC_DEFINED:
      case KX_PC_LANG:
      case KX_PC_DIR:
      case KX_PC_OPEN:
      case KX_PC_POPOVER_OPEN:
      case KX_PC_FRAME_LOADED:
      case KX_PC_STYLE_SCOPE:
      case KX_PC_READ_ONLY:
      case KX_PC_READ_WRITE:
      case KX_PC_PLACEHOLDER_SHOWN:
      case KX_PC_CHECKED:
      case KX_PC_DISABLED:
      case KX_PC_ENABLED:
      case KX_PC_REQUIRED:
      case KX_PC_OPTIONAL:
      case KX_PC_VALID:
      case KX_PC_INVALID:
        break;
      default:
        return 1;
    }
  }
  return group_sensitive(cs->is_groups, cs->is_count, depth, chain) ||
         group_sensitive(cs->not_groups, cs->not_count, depth, chain);
}

}  // namespace

uint32_t css_ancestor_hash(char salt, const char *text, size_t len) {
  uint32_t h = 2166136261u ^ (uint8_t)salt;
  h *= 16777619u;
  for (size_t i = 0; i < len; i++) {
    h ^= (uint8_t)text[i];
    h *= 16777619u;
  }
  return h ? h : 1;
}

kx_rule_index *kx_css_rule_index_ensure(kx_stylesheet *sheet) {
  if (!sheet)
    return NULL;
  if (sheet->rule_index)
    return sheet->rule_index;
  kx_rule_index *index = g_new0(kx_rule_index, 1);
  index->by_id = table_new();
  index->by_class = table_new();
  index->by_tag = table_new();
  index->by_attr = table_new();
  index->full_check = g_array_new(FALSE, FALSE, sizeof(int32_t));
  guint rule_count = sheet->rules ? sheet->rules->len : 0;
  index->rule_pseudo = g_new0(uint32_t, rule_count ? rule_count : 1);

  index->rule_first = g_new0(uint32_t, rule_count ? rule_count : 1);
  index->rule_count = g_new0(uint32_t, rule_count ? rule_count : 1);
  index->rule_flags = g_new0(uint8_t, rule_count ? rule_count : 1);
  // The selector entries are counted first, so that their array is made
  // once at its size.
  guint sel_total = 0;
  for (guint r = 0; r < rule_count; r++) {
    const kx_css_rule *rule = (const kx_css_rule *)g_ptr_array_index(sheet->rules, r);
    sel_total += rule ? rule->selectors.len : 0;
  }
  GArray *sels = g_array_sized_new(FALSE, TRUE, sizeof(kx_rule_sel), sel_total ? sel_total : 1);

  for (guint r = 0; r < rule_count; r++) {
    const kx_css_rule *rule = (const kx_css_rule *)g_ptr_array_index(sheet->rules, r);
    int full = 0;
    guint n = rule ? rule->selectors.len : 0;
    index->rule_first[r] = sels->len;
    index->rule_count[r] = n;
    if (rule) {
      index->rule_flags[r] = (uint8_t)((rule->media_cond || rule->media_conds ? KX_RULE_HAS_MEDIA : 0) |
                                       (rule->container_cond ? KX_RULE_HAS_CONTAINER : 0) |
                                       (rule->scopes && rule->scopes->len ? KX_RULE_HAS_SCOPES : 0));
    }
    if (index->rule_flags[r] & KX_RULE_HAS_SCOPES)
      index->rule_flags[r] |= KX_RULE_SIBLING_SENSITIVE | KX_RULE_CHAIN_SENSITIVE;
    for (guint s = 0; s < n; s++) {
      const kx_css_selector *sel = rule->selectors.items[s];
      if (selector_sensitive(sel, 0, 0))
        index->rule_flags[r] |= KX_RULE_SIBLING_SENSITIVE | KX_RULE_CHAIN_SENSITIVE;
      if (selector_sensitive(sel, 0, 1))
        index->rule_flags[r] |= KX_RULE_CHAIN_SENSITIVE;
      kx_rule_sel entry = {sel, sel ? sel->pseudo_element : -1, sel ? sel->spec_a : 0, sel ? sel->spec_b : 0,
                           sel ? sel->spec_c : 0, {0, 0, 0, 0}};
      collect_ancestor_hashes(sel, entry.ancestor_hashes);
      g_array_append_val(sels, entry);
    }
    for (guint s = 0; s < n; s++) {
      const kx_css_selector *sel = rule->selectors.items[s];
      if (sel && sel->pseudo_element > 0 && sel->pseudo_element < 32) {
        sheet->pseudo_mask |= 1u << sel->pseudo_element;
        index->rule_pseudo[r] |= 1u << sel->pseudo_element;
      }
      if (!sel || !sel->compounds || sel->compound_count == 0) {
        full = 1;
        continue;
      }
      const kx_css_simple *last = &sel->compounds[sel->compound_count - 1];
      if (last->unsupported)
        continue;  // can never match: the rule is not a candidate through it
      int32_t number = (int32_t)r;
      if (last->id) {
        table_add(index->by_id, last->id, number, 0);
      } else if (last->class_count && *last->classes[0]) {
        table_add(index->by_class, last->classes[0], number, 0);
      } else if (last->tag && strcmp(last->tag, "*") != 0) {
        char *lower = g_ascii_strdown(last->tag, -1);
        table_add(index->by_tag, lower, number, 1);
        g_free(lower);
      } else if (last->attr_count && last->attrs[0].name && *last->attrs[0].name) {
        char *lower = g_ascii_strdown(last->attrs[0].name, -1);
        table_add(index->by_attr, lower, number, 1);
        g_free(lower);
      } else {
        full = 1;
      }
    }
    if (full) {
      int32_t number = (int32_t)r;
      g_array_append_val(index->full_check, number);
    }
  }
  index->sels = (kx_rule_sel *)(void *)g_array_free(sels, FALSE);
  sheet->rule_index = index;
  sheet->rule_index_free = rule_index_free;
  return index;
}

// Looks a name up in a table of lower-cased keys, lower-casing a copy only
// when the name has capitals.
GArray *css_index_lookup_ci(GHashTable *table, const char *name) {
  if (!name || g_hash_table_size(table) == 0)
    return NULL;
  const char *p = name;
  while (*p && !g_ascii_isupper(*p))
    p++;
  if (!*p)
    return (GArray *)g_hash_table_lookup(table, name);
  char *lower = g_ascii_strdown(name, -1);
  GArray *list = (GArray *)g_hash_table_lookup(table, lower);
  g_free(lower);
  return list;
}
