// The rule index of a sheet: rule numbers keyed by the id, first class, tag
// or first attribute name of the rightmost compound of their selectors, so
// that an element only tests the rules that can match it.
#include "style/cascade.h"
#include "style/selector.h"

#include <string.h>

#include <vector>

namespace {

void rule_index_free(kx_rule_index *index) {
  if (!index)
    return;
  g_hash_table_destroy(index->by_id);
  g_hash_table_destroy(index->by_class);
  g_hash_table_destroy(index->by_tag);
  g_hash_table_destroy(index->by_attr);
  kx_sel_arena_free(index->arena);
  g_free(index);
}

// What the counting pass keeps of each key's list.
struct key_count {
  uint32_t len;   // entries so far
  int32_t last;   // rule number of the last entry, -1 before the first
};

// The list number of `key` in `table`, making it (with a count of 0) when
// the key is new. The key is borrowed: the records hold it as long as the
// index.
uint32_t key_slot(GHashTable *table, const char *key, std::vector<key_count> *counts) {
  gpointer found = g_hash_table_lookup(table, key);
  if (found)
    return GPOINTER_TO_UINT(found) - 1;
  uint32_t slot = (uint32_t)counts->size();
  counts->push_back(key_count{0, -1});
  g_hash_table_insert(table, (gpointer)key, GUINT_TO_POINTER(slot + 1));
  return slot;
}

// `name` itself when it has no ASCII capitals, else a lower-cased copy in
// the arena.
const char *lower_key(kx_sel_arena *arena, const char *name) {
  const char *p = name;
  while (*p && !g_ascii_isupper(*p))
    p++;
  if (!*p)
    return name;
  char *copy = kx_sel_arena_strndup(arena, name, strlen(name));
  for (char *c = copy; *c; c++)
    *c = g_ascii_tolower(*c);
  return copy;
}

template <typename T>
T *arena_array(kx_sel_arena *arena, size_t count) {
  return (T *)kx_sel_arena_alloc(arena, (count ? count : 1) * sizeof(T));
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

// Marks a selector entry that adds its rule to no list.
enum : uint32_t { ENTRY_NONE = UINT32_MAX };

kx_rule_index *kx_css_rule_index_ensure(kx_stylesheet *sheet) {
  if (!sheet)
    return NULL;
  if (sheet->rule_index)
    return sheet->rule_index;
  kx_rule_index *index = g_new0(kx_rule_index, 1);
  kx_sel_arena *arena = kx_sel_arena_new();
  index->arena = arena;
  index->by_id = g_hash_table_new(g_str_hash, g_str_equal);
  index->by_class = g_hash_table_new(g_str_hash, g_str_equal);
  index->by_tag = g_hash_table_new(g_str_hash, g_str_equal);
  index->by_attr = g_hash_table_new(g_str_hash, g_str_equal);
  guint rule_count = sheet->rules ? sheet->rules->len : 0;
  // The selector entries are counted first, so that their arrays are made
  // once at their size.
  size_t sel_total = 0;
  for (guint r = 0; r < rule_count; r++) {
    const kx_css_rule *rule = (const kx_css_rule *)g_ptr_array_index(sheet->rules, r);
    sel_total += rule ? rule->selectors.len : 0;
  }
  index->rule_pseudo = arena_array<uint32_t>(arena, rule_count);
  index->rule_first = arena_array<uint32_t>(arena, rule_count);
  index->rule_count = arena_array<uint32_t>(arena, rule_count);
  index->rule_flags = arena_array<uint8_t>(arena, rule_count);
  index->sels = arena_array<kx_rule_sel>(arena, sel_total);
  // Per selector entry: the list it adds its rule to, or ENTRY_NONE. The
  // first pass counts each list's entries, the second writes the rule
  // numbers at their places.
  std::vector<uint32_t> entry_slot(sel_total);
  std::vector<key_count> counts;
  std::vector<int32_t> full_rules;

  uint32_t at = 0;
  for (guint r = 0; r < rule_count; r++) {
    const kx_css_rule *rule = (const kx_css_rule *)g_ptr_array_index(sheet->rules, r);
    int full = 0;
    guint n = rule ? rule->selectors.len : 0;
    uint8_t flags = 0;
    uint32_t pseudo = 0;
    index->rule_first[r] = at;
    index->rule_count[r] = n;
    if (rule) {
      flags = (uint8_t)((rule->media_cond || rule->media_conds ? KX_RULE_HAS_MEDIA : 0) |
                        (rule->container_cond ? KX_RULE_HAS_CONTAINER : 0) |
                        (rule->scopes && rule->scopes->len ? KX_RULE_HAS_SCOPES : 0));
    }
    if (flags & KX_RULE_HAS_SCOPES)
      flags |= KX_RULE_SIBLING_SENSITIVE | KX_RULE_CHAIN_SENSITIVE;
    for (guint s = 0; s < n; s++) {
      const kx_css_selector *sel = rule->selectors.items[s];
      if (selector_sensitive(sel, 0, 0))
        flags |= KX_RULE_SIBLING_SENSITIVE | KX_RULE_CHAIN_SENSITIVE;
      if (selector_sensitive(sel, 0, 1))
        flags |= KX_RULE_CHAIN_SENSITIVE;
      kx_rule_sel *entry = &index->sels[at + s];
      *entry = kx_rule_sel{sel, sel ? sel->pseudo_element : -1, sel ? sel->spec_a : 0,
                           sel ? sel->spec_b : 0, sel ? sel->spec_c : 0, {0, 0, 0, 0}};
      collect_ancestor_hashes(sel, entry->ancestor_hashes);
    }
    for (guint s = 0; s < n; s++) {
      const kx_css_selector *sel = rule->selectors.items[s];
      entry_slot[at + s] = ENTRY_NONE;
      if (sel && sel->pseudo_element > 0 && sel->pseudo_element < 32) {
        sheet->pseudo_mask |= 1u << sel->pseudo_element;
        pseudo |= 1u << sel->pseudo_element;
      }
      if (!sel || !sel->compounds || sel->compound_count == 0) {
        full = 1;
        continue;
      }
      const kx_css_simple *last = &sel->compounds[sel->compound_count - 1];
      if (last->unsupported)
        continue;  // can never match: the rule is not a candidate through it
      // Lists keyed by lower-cased names skip a number equal to their last
      // entry; id and class lists get one entry per selector.
      uint32_t slot;
      int skip_repeat = 0;
      if (last->id) {
        slot = key_slot(index->by_id, last->id, &counts);
      } else if (last->class_count && *last->classes[0]) {
        slot = key_slot(index->by_class, last->classes[0], &counts);
      } else if (last->tag && strcmp(last->tag, "*") != 0) {
        slot = key_slot(index->by_tag, lower_key(arena, last->tag), &counts);
        skip_repeat = 1;
      } else if (last->attr_count && last->attrs[0].name && *last->attrs[0].name) {
        slot = key_slot(index->by_attr, lower_key(arena, last->attrs[0].name), &counts);
        skip_repeat = 1;
      } else {
        full = 1;
        continue;
      }
      key_count &count = counts[slot];
      if (skip_repeat && count.len && count.last == (int32_t)r)
        continue;
      count.len++;
      count.last = (int32_t)r;
      entry_slot[at + s] = slot;
    }
    if (full)
      full_rules.push_back((int32_t)r);
    index->rule_flags[r] = flags;
    index->rule_pseudo[r] = pseudo;
    at += n;
  }

  // Each list's place in one array of numbers, then the numbers in rule
  // order.
  size_t list_count = counts.size();
  size_t total = 0;
  index->lists = arena_array<kx_rule_list>(arena, list_count);
  index->list_count = (uint32_t)list_count;
  for (size_t i = 0; i < list_count; i++)
    total += counts[i].len;
  int32_t *numbers = arena_array<int32_t>(arena, total);
  size_t offset = 0;
  for (size_t i = 0; i < list_count; i++) {
    index->lists[i].items = numbers + offset;
    index->lists[i].len = 0;
    offset += counts[i].len;
  }
  for (guint r = 0; r < rule_count; r++) {
    uint32_t first = index->rule_first[r];
    for (uint32_t s = 0; s < index->rule_count[r]; s++) {
      uint32_t slot = entry_slot[first + s];
      if (slot == ENTRY_NONE)
        continue;
      kx_rule_list *list = &index->lists[slot];
      ((int32_t *)list->items)[list->len++] = (int32_t)r;
    }
  }
  int32_t *full = arena_array<int32_t>(arena, full_rules.size());
  if (!full_rules.empty())
    memcpy(full, full_rules.data(), full_rules.size() * sizeof(int32_t));
  index->full_check.items = full;
  index->full_check.len = (uint32_t)full_rules.size();
  sheet->rule_index = index;
  sheet->rule_index_free = rule_index_free;
  return index;
}

const kx_rule_list *css_index_lookup(const kx_rule_index *index, GHashTable *table,
                                     const char *name) {
  if (!index || !name)
    return NULL;
  gpointer found = g_hash_table_lookup(table, name);
  return found ? &index->lists[GPOINTER_TO_UINT(found) - 1] : NULL;
}

// Lower-cases a copy of the name only when it has capitals.
const kx_rule_list *css_index_lookup_ci(const kx_rule_index *index, GHashTable *table,
                                        const char *name) {
  if (!index || !name || g_hash_table_size(table) == 0)
    return NULL;
  const char *p = name;
  while (*p && !g_ascii_isupper(*p))
    p++;
  if (!*p)
    return css_index_lookup(index, table, name);
  char *lower = g_ascii_strdown(name, -1);
  const kx_rule_list *list = css_index_lookup(index, table, lower);
  g_free(lower);
  return list;
}
