// The cascade walk: for every element of a document, the candidate
// declarations of the built-in sheet, the author sheets, the hidden-class
// rule, the presentational hints and the style attribute are gathered,
// custom properties and var() are resolved, and the winners make the
// element's computed style; pseudo-element styles hang below it.
//
// Frames of another origin: the document of such a frame hangs below its
// iframe, its root element marked as a frame root (core's
// KX_NODE_MARK_FRAME_ROOT), and is styled in the same walk as a document
// of its own. Every element lies in one boundary (the page, or the frame
// root at or above it); a sheet belongs to one boundary (the scope it is
// given with: a frame root, or a shadow root lying in one) and is tried
// only on that boundary's elements, the built-in sheet alone on all. The
// frame root inherits nothing, and each boundary has its own layer order,
// registered custom properties, rem base and query containers, so that
// nothing of the page's style reaches the frame's elements and nothing of
// the frame's reaches the page's.
#include "style/cascade.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <unordered_map>
#include <string>
#include <vector>

#include "style/selector.h"
#include "style/ua.h"

namespace {

// One sheet of the pass with what the pass remembers about its rules.
struct pass_sheet {
  kx_stylesheet *sheet;
  kx_rule_index *index;
  int32_t origin;
  int32_t number;
  kx_node *shadow_root;  // holder of the shadow tree the sheet is confined to, or NULL
  kx_node *shadow_host;  // its host, or NULL
  kx_node *boundary;     // the frame root whose document the sheet belongs to, NULL: the page
  int everywhere;        // the built-in sheet: tried on the elements of every boundary
  std::vector<int32_t> layer_of_rule;  // page-wide layer position, INT32_MAX unlayered
  std::vector<int8_t> media_ok;        // -1 not yet decided, else 0 or 1
};

// Thread-local scratch of the gather: buffers whose contents never outlive
// one gather call (a sheet's candidates for one element), kept only for
// their capacity. No page input lives here. Thread-local so that a
// selector query made on another thread cannot disturb them.
thread_local int32_t *g_cand_pool = NULL;
thread_local guint g_cand_pool_cap = 0;
thread_local uint32_t *g_cand_seen = NULL;
thread_local guint g_cand_seen_cap = 0;
thread_local uint32_t g_cand_seen_epoch = 0;

// Process-wide switches that tests and benchmarks flip between passes
// (kx_css_cascade_set_sharing, kx_css_cascade_set_ancestor_filter); they
// change how much work a pass does, never its result.
int g_filter_enabled = 1;
int g_share_enabled = 1;

// Process-wide constant: the value of the hidden-class rule (display: none),
// made on first use and borrowed by the candidates of every page's passes,
// never freed. Made and read by the thread that runs style passes; no lock.
kx_css_value *g_display_none = NULL;

// The ancestor filter of the walk: a counting Bloom filter of the ids and
// classes of the elements above the one being styled, each entered under
// two counters. A selector whose ancestor compounds need a hash with an
// empty counter cannot match, and is rejected before the matcher walks the
// ancestors. Only the walk fills it; a pass without one (the switch off)
// skips it.
enum { FILTER_BITS = 12, FILTER_SIZE = 1 << FILTER_BITS };

// The candidates of one gather, kept while the others are gathered.
struct saved_candidates {
  std::vector<kx_css_match> matches;
  std::vector<kx_css_var_match> vars;
  std::vector<kx_css_pending_match> pending;
};

// What the walk puts aside when it enters a frame root, given back when it
// leaves it.
struct boundary_saved {
  kx_node *boundary;
  double root_font_size;
  css_vars_pass *vars;
  std::vector<kx_cq_container> cq_stack;
};

// The state of one style pass: made by compute_pass when the pass begins,
// handed to every call of the walk, freed when the pass ends. The page's
// inputs are read from the page's kx_style_env, which the record borrows
// for the pass and hands to every call that needs one; what else it holds
// is filled afresh for the pass (the sheets, the root font size, the sharing table, the custom-property memos, the
// shared absolute values) or for each element (the match arrays, el_id,
// the saved candidates) and carries nothing from one pass to the next, so
// two pages styled one after the other on one thread never see each
// other's state.
struct cascade_pass {
  const kx_style_env *env = NULL;  // the page's record (borrowed; never NULL during the pass)
  std::vector<pass_sheet> sheets;
  int any_scoped = 0;  // some sheet of the pass belongs to a shadow root
  // The boundary of the element being styled: the frame root at or above
  // it, NULL in the page.
  kx_node *boundary = NULL;
  double root_font_size = 0;  // the rem base of the boundary being walked
  GArray *matches = NULL;      // kx_css_match
  GArray *var_matches = NULL;  // kx_css_var_match
  GArray *pending = NULL;      // kx_css_pending_match
  GPtrArray *made = NULL;      // kx_css_value references released after each element
  // The id of the element being styled, which every gather reads.
  const char *el_id = NULL;
  // Bits of what the candidates of the element being styled held: 1, a rule
  // whose match can differ between like siblings; 2, one whose match can
  // differ between like cousins (KX_RULE_CHAIN_SENSITIVE).
  int gather_sensitive = 0;
  std::vector<kx_cq_container> cq_stack;  // query containers above the element
  // Sibling positions for the nth and of-type pseudo-classes, counted once
  // per parent in this pass (the tree does not change during a pass).
  css_sibling_index *siblings = NULL;
  int filter_on = 0;
  uint16_t filter[FILTER_SIZE];
  // Style sharing (share_lookup): styles borrowed from the pass's table by
  // the key of their inputs, and the key being built.
  std::unordered_map<std::string, kx_style *> share_table;
  std::string share_key;
  saved_candidates saved_element;
  saved_candidates saved_pseudo[9];
  // The registered custom properties of each boundary that has sheets (the
  // page's always), and of the built-in sheet alone for the others; `vars`
  // is the one of the boundary being walked.
  std::unordered_map<kx_node *, css_vars_pass> vars_by_boundary;
  css_vars_pass vars_builtin = {};
  css_vars_pass *vars = NULL;
  std::vector<boundary_saved> outer_boundaries;  // one per frame root the walk is inside
  css_converted *converted = NULL;  // NULL while the caches are off
};

void filter_put(uint16_t *filter, uint32_t h, int delta) {
  uint16_t &a = filter[h & (FILTER_SIZE - 1)];
  uint16_t &b = filter[(h >> FILTER_BITS) & (FILTER_SIZE - 1)];
  a = (uint16_t)(a + delta);
  b = (uint16_t)(b + delta);
}

int filter_may_hold(const uint16_t *filter, uint32_t h) {
  return filter[h & (FILTER_SIZE - 1)] && filter[(h >> FILTER_BITS) & (FILTER_SIZE - 1)];
}

// The hash under which an element's name is entered: lower-cased, as type
// selectors keep theirs, so a name that can match is never ruled out. Known
// names are hashed once (a thread-local table of pure results).
const uint32_t kKnownTags = 0x100;  // known tag ids lie below this

uint32_t tag_hash(const kx_node *node) {
  thread_local uint32_t known[kKnownTags];
  uint32_t id = node->tag_id;
  if (id && id < kKnownTags && known[id])
    return known[id];
  char lower[64];
  const char *name = node->name ? node->name : "";
  size_t len = strlen(name);
  uint32_t h;
  if (len < sizeof lower) {
    for (size_t i = 0; i < len; i++)
      lower[i] = g_ascii_tolower(name[i]);
    h = css_ancestor_hash('t', lower, len);
  } else {
    char *copy = g_ascii_strdown(name, (gssize)len);
    h = css_ancestor_hash('t', copy, len);
    g_free(copy);
  }
  if (id && id < kKnownTags)
    known[id] = h;
  return h;
}

// Enters (delta 1) or leaves (-1) an element's id, classes and name.
void filter_element(uint16_t *filter, const kx_node *node, int delta) {
  const char *id = kx_element_get_attr(node, "id");
  if (id && *id)
    filter_put(filter, css_ancestor_hash('i', id, strlen(id)), delta);
  const kx_class_set *classes = kx_element_class_set(node);
  for (uint32_t i = 0; i < classes->count; i++)
    if (classes->tokens[i].len)
      filter_put(filter, css_ancestor_hash('c', classes->tokens[i].start, classes->tokens[i].len), delta);
  filter_put(filter, tag_hash(node), delta);
}

// 1 when the filter cannot rule the entry out.
int filter_allows(const uint16_t *filter, const kx_rule_sel *entry) {
  for (int i = 0; i < KX_RULE_ANCESTOR_HASHES && entry->ancestor_hashes[i]; i++)
    if (!filter_may_hold(filter, entry->ancestor_hashes[i]))
      return 0;
  return 1;
}

const int32_t kUnlayered = INT32_MAX;
const int32_t kPendingStride = 256;  // numbers per pending declaration for its longhands

void cand_reserve(guint need) {
  if (need <= g_cand_pool_cap)
    return;
  guint cap = g_cand_pool_cap ? g_cand_pool_cap : 64;
  while (cap < need)
    cap *= 2;
  g_cand_pool = (int32_t *)g_realloc(g_cand_pool, cap * sizeof(int32_t));
  g_cand_pool_cap = cap;
}

void seen_reserve(guint rules) {
  if (rules <= g_cand_seen_cap)
    return;
  guint cap = g_cand_seen_cap ? g_cand_seen_cap : 64;
  while (cap < rules)
    cap *= 2;
  g_cand_seen = (uint32_t *)g_realloc(g_cand_seen, cap * sizeof(uint32_t));
  memset(g_cand_seen + g_cand_seen_cap, 0, (cap - g_cand_seen_cap) * sizeof(uint32_t));
  g_cand_seen_cap = cap;
}

void cand_append_list(guint *count, const kx_rule_list *list) {
  if (!list || !list->len)
    return;
  cand_reserve(*count + list->len);
  memcpy(g_cand_pool + *count, list->items, list->len * sizeof(int32_t));
  *count += list->len;
}

// 1 when an element matches a member without pseudo-element of the group,
// matched in the shadow tree of `tree` (a holder; NULL: the document) with
// `scope` (NULL: the root) as what :scope matches.
int group_matches(const cascade_pass *pass, kx_node *scope, kx_node *tree,
                  const kx_css_selector_group *group, kx_node *node) {
  if (!group)
    return 0;
  for (uint32_t i = 0; i < group->len; i++) {
    const kx_css_selector *sel = group->items[i];
    if (sel && sel->pseudo_element == KX_PSEUDO_NONE &&
        match_selector_indexed(pass->env, pass->siblings, scope, tree, sel, node))
      return 1;
  }
  return 0;
}

// The parent element of the node within its document: none for a frame
// root.
kx_node *parent_element(kx_node *node) {
  kx_node *p = node && !kx_node_is_frame_root(node) ? node->parent : NULL;
  return p && p->kind == KX_NODE_ELEMENT ? p : NULL;
}

// 1 when an element from `node` up to and including `root` matches the
// scope's limit group while :scope stands for root.
int scope_limited(const cascade_pass *pass, kx_node *tree, const kx_css_scope *scope, kx_node *node,
                  kx_node *root) {
  if (!scope->limit || !scope->limit->len)
    return 0;
  int hit = 0;
  int steps = 0;
  for (kx_node *e = node; e && steps < KX_CASCADE_MAX_DEPTH; e = parent_element(e), steps++) {
    if (group_matches(pass, root, tree, scope->limit, e)) {
      hit = 1;
      break;
    }
    if (e == root)
      break;
  }
  return hit;
}

int css_scope_applies_to(const cascade_pass *pass, kx_node *tree, const kx_css_scope *scope,
                         kx_node *node) {
  if (!scope)
    return 0;
  int steps = 0;
  for (kx_node *r = node && node->kind == KX_NODE_ELEMENT ? node : NULL;
       r && steps < KX_CASCADE_MAX_DEPTH; r = parent_element(r), steps++) {
    if (group_matches(pass, NULL, tree, scope->root, r) && !scope_limited(pass, tree, scope, node, r))
      return 1;
  }
  return 0;
}

// The proximity of a selector inside @scope for the element, or -1 when it
// does not match.
int64_t scoped_match(const cascade_pass *pass, kx_node *tree, const kx_css_rule *rule,
                     const kx_css_selector *sel,
                     kx_node *node) {
  guint n = rule->scopes->len;
  const kx_css_scope *inner = (const kx_css_scope *)g_ptr_array_index(rule->scopes, n - 1);
  // The element must lie in every outer scope whatever the root.
  for (guint i = 0; i + 1 < n; i++)
    if (!css_scope_applies_to(pass, tree, (const kx_css_scope *)g_ptr_array_index(rule->scopes, i),
        node))
      return -1;
  int32_t generations = 0;
  for (kx_node *r = node; r && generations < KX_CASCADE_MAX_DEPTH; r = parent_element(r), generations++) {
    if (!group_matches(pass, NULL, tree, inner->root, r) || scope_limited(pass, tree, inner, node, r))
      continue;
    int outer_ok = 1;
    for (guint i = 0; i + 1 < n && outer_ok; i++) {
      const kx_css_scope *outer = (const kx_css_scope *)g_ptr_array_index(rule->scopes, i);
      outer_ok = css_scope_applies_to(pass, tree, outer, r);
    }
    if (!outer_ok)
      continue;
    if (match_selector_indexed(pass->env, pass->siblings, r, tree, sel, node))
      return (int64_t)INT32_MAX - generations;  // the nearest root wins
  }
  return -1;
}

int rule_media_ok(const kx_style_env *env, pass_sheet &ps, int32_t r, const kx_css_rule *rule) {
  if (!rule->media_conds && !rule->media_cond)
    return 1;
  int8_t &known = ps.media_ok[r];
  if (known < 0)
    known = (int8_t)(kx_css_rule_media_matches(env, rule) ? 1 : 0);
  return known;
}

void add_rule_candidates(cascade_pass *pass, const kx_css_rule *rule, const kx_css_keys &base,
                         int stable) {
  guint ndecls = rule->decls.len;
  for (guint i = 0; i < ndecls; i++) {
    const kx_css_decl *d = &rule->decls.items[i];
    if (!d->value)
      continue;
    kx_css_match m;
    m.keys = base;
    m.keys.decl = base.decl + (int32_t)i;
    m.keys.important = d->important ? 1 : 0;
    m.value = d->value;
    m.prop = d->prop;
    g_array_append_val(pass->matches, m);
  }
  if (rule->custom_props) {
    GHashTableIter it;
    gpointer key, data;
    int32_t position = 0;
    g_hash_table_iter_init(&it, rule->custom_props);
    while (g_hash_table_iter_next(&it, &key, &data)) {
      kx_css_var_match v;
      v.keys = base;
      v.keys.decl = base.decl + position++;
      v.keys.important =
          rule->important_custom_props && g_hash_table_contains(rule->important_custom_props, key) ? 1 : 0;
      v.name = (const char *)key;
      v.text = (const char *)data;
      g_array_append_val(pass->var_matches, v);
    }
  }
  if (rule->pending_decls) {
    for (guint i = 0; i < rule->pending_decls->len; i++) {
      const kx_css_pending_decl *pd = &g_array_index(rule->pending_decls, kx_css_pending_decl, i);
      kx_css_pending_match p;
      p.keys = base;
      // Numbered after the declarations, with room for each longhand.
      p.keys.decl = base.decl + (int32_t)ndecls + (int32_t)i * kPendingStride;
      p.keys.important = pd->important ? 1 : 0;
      p.pending = pd;
      p.stable = stable;
      g_array_append_val(pass->pending, p);
    }
  }
}

// Gathers the candidates of one sheet for the element and pseudo-element;
// ORs into *pseudo_seen the pseudo-elements of the rules it looked at. A
// shadow root's sheet is matched inside its tree.
void gather_matches_impl(cascade_pass *pass, pass_sheet &ps, kx_node *node, int32_t pseudo,
                         uint32_t *pseudo_seen) {
  kx_rule_index *index = ps.index;
  const GPtrArray *rules = ps.sheet->rules;
  guint rule_count = rules ? rules->len : 0;
  if (!rule_count)
    return;
  guint count = 0;
  const char *id = pass->el_id;
  if (id && *id)
    cand_append_list(&count, css_index_lookup(index, index->by_id, id));
  const kx_class_set *classes = kx_element_class_set(node);
  if (classes->count && g_hash_table_size(index->by_class)) {
    thread_local std::string token;
    for (uint32_t i = 0; i < classes->count; i++) {
      token.assign(classes->tokens[i].start, classes->tokens[i].len);
      cand_append_list(&count, css_index_lookup(index, index->by_class, token.c_str()));
    }
  }
  if (node->name)
    cand_append_list(&count, css_index_lookup_ci(index, index->by_tag, node->name));
  if (g_hash_table_size(index->by_attr))
    for (const kx_attr *a = node->attrs; a; a = a->next)
      cand_append_list(&count, css_index_lookup_ci(index, index->by_attr, a->name));
  cand_append_list(&count, &index->full_check);
  if (!count)
    return;

  seen_reserve(rule_count);
  if (++g_cand_seen_epoch == 0) {
    memset(g_cand_seen, 0, g_cand_seen_cap * sizeof(uint32_t));
    g_cand_seen_epoch = 1;
  }
  const kx_cq_container *cq = pass->cq_stack.empty() ? NULL : pass->cq_stack.data();
  int cq_count = (int)pass->cq_stack.size();

  for (guint k = 0; k < count; k++) {
    int32_t r = g_cand_pool[k];
    if (r < 0 || (guint)r >= rule_count || g_cand_seen[r] == g_cand_seen_epoch)
      continue;
    g_cand_seen[r] = g_cand_seen_epoch;
    if (index->rule_flags[r] & KX_RULE_CHAIN_SENSITIVE)
      pass->gather_sensitive |= (index->rule_flags[r] & KX_RULE_SIBLING_SENSITIVE) ? 3 : 2;
    if (pseudo_seen)
      *pseudo_seen |= index->rule_pseudo[r];
    if (pseudo != KX_PSEUDO_NONE && !(index->rule_pseudo[r] & (1u << pseudo)))
      continue;
    uint32_t nsel = index->rule_count[r];
    if (!nsel)
      continue;
    const kx_rule_sel *sels = index->sels + index->rule_first[r];
    uint32_t s = 0;
    while (s < nsel && sels[s].pseudo_element != pseudo)
      s++;
    if (s == nsel)
      continue;
    uint8_t flags = index->rule_flags[r];
    const kx_css_rule *rule = (const kx_css_rule *)g_ptr_array_index(rules, r);
    if ((flags & KX_RULE_HAS_MEDIA) && !rule_media_ok(pass->env, ps, r, rule))
      continue;
    if (flags & KX_RULE_HAS_CONTAINER) {
      if (!cq_count || !cq_condition_applies(rule->container_cond, cq, cq_count))
        continue;
    }
    int matched = 0;
    int32_t a = 0, b = 0, c = 0;
    int64_t proximity = 0;
    int scoped = flags & KX_RULE_HAS_SCOPES;
    for (; s < nsel; s++) {
      const kx_rule_sel *entry = &sels[s];
      if (!entry->selector || entry->pseudo_element != pseudo)
        continue;
      int64_t prox = 0;
      if (scoped) {
        prox = scoped_match(pass, ps.shadow_root, rule, entry->selector, node);
        if (prox < 0)
          continue;
      } else if ((pass->filter_on && !filter_allows(pass->filter, entry)) ||
                 !match_selector_indexed(pass->env, pass->siblings, NULL, ps.shadow_root,
                                         entry->selector, node)) {
        continue;
      }
      int better = !matched || entry->a > a || (entry->a == a && entry->b > b) ||
                   (entry->a == a && entry->b == b && entry->c > c);
      int same = matched && entry->a == a && entry->b == b && entry->c == c;
      if (better) {
        a = entry->a;
        b = entry->b;
        c = entry->c;
        proximity = prox;
      } else if (same && prox > proximity) {
        proximity = prox;
      }
      matched = 1;
    }
    if (!matched)
      continue;
    kx_css_keys keys;
    keys.origin = ps.origin;
    keys.a = a;
    keys.b = b;
    keys.c = c;
    keys.sheet = ps.number;
    keys.layer = ps.layer_of_rule.empty() ? kUnlayered : ps.layer_of_rule[r];
    keys.proximity = (int32_t)proximity;
    keys.rule = rule->order;
    keys.decl = 0;
    keys.important = 0;
    add_rule_candidates(pass, rule, keys, 1);
  }
}

// Candidates of a hint or style-attribute text: every rule of its cached
// sheet applies, whatever its selector.
void gather_decl_text(cascade_pass *pass, const char *text, int32_t a, int32_t rule_number) {
  if (!text || !*text)
    return;
  kx_stylesheet *sheet = kx_css_cached_decl_sheet(pass->env, text);
  if (!sheet || !sheet->rules)
    return;
  int32_t next = 0;
  for (guint r = 0; r < sheet->rules->len; r++) {
    const kx_css_rule *rule = (const kx_css_rule *)g_ptr_array_index(sheet->rules, r);
    if (!rule)
      continue;
    kx_css_keys keys = {};
    keys.origin = 1;
    keys.a = a;
    keys.layer = kUnlayered;
    keys.rule = rule_number;
    keys.decl = next;
    // Later rules of the text come later: their numbers follow.
    add_rule_candidates(pass, rule, keys, 0);
    guint ndecls = rule->decls.len;
    guint npending = rule->pending_decls ? rule->pending_decls->len : 0;
    guint nvars = rule->custom_props ? g_hash_table_size(rule->custom_props) : 0;
    next += (int32_t)(ndecls + npending * kPendingStride + nvars);
  }
}

// The hidden-class rule: an element with a hidden class gets display: none
// as an author declaration with the specificity of one class, ordered before
// every author rule.
void gather_hidden_class(cascade_pass *pass, const kx_node *node) {
  if (!kx_css_has_hidden_class(node))
    return;
  if (!g_display_none)
    g_display_none = kx_css_value_new_text(KX_CSS_KEYWORD, "none", -1);
  kx_css_match m;
  m.keys = {};
  m.keys.origin = 1;
  m.keys.b = 1;
  m.keys.layer = kUnlayered;
  m.keys.rule = INT32_MIN;
  m.value = g_display_none;
  m.prop = KX_PROP_DISPLAY;
  g_array_append_val(pass->matches, m);
}

void scratch_reset(cascade_pass *pass) {
  g_array_set_size(pass->matches, 0);
  g_array_set_size(pass->var_matches, 0);
  g_array_set_size(pass->pending, 0);
}

// Custom properties, pending declarations and winners of the gathered
// candidates into `style`.
void finish_style(cascade_pass *pass, kx_style *style, const kx_style *parent) {
  style->custom_props = build_vars_for_element(
      pass->vars, parent, (kx_css_var_match *)(void *)pass->var_matches->data,
      pass->var_matches->len);
  resolve_pending_into_matches(pass->vars, (kx_css_pending_match *)(void *)pass->pending->data,
                               pass->pending->len, style->custom_props, pass->matches, pass->made);
  cascade_for(pass->env, pass->converted, (kx_css_match *)(void *)pass->matches->data,
              pass->matches->len,
              style, parent, pass->root_font_size);
}

// ---------------------------------------------------------------------------
// Style sharing
// ---------------------------------------------------------------------------

void candidates_save(const cascade_pass *pass, saved_candidates &out) {
  const kx_css_match *m = (const kx_css_match *)(void *)pass->matches->data;
  const kx_css_var_match *v = (const kx_css_var_match *)(void *)pass->var_matches->data;
  const kx_css_pending_match *p = (const kx_css_pending_match *)(void *)pass->pending->data;
  out.matches.assign(m, m + pass->matches->len);
  out.vars.assign(v, v + pass->var_matches->len);
  out.pending.assign(p, p + pass->pending->len);
}

void candidates_load(cascade_pass *pass, const saved_candidates &in) {
  scratch_reset(pass);
  g_array_append_vals(pass->matches, in.matches.data(), (guint)in.matches.size());
  g_array_append_vals(pass->var_matches, in.vars.data(), (guint)in.vars.size());
  g_array_append_vals(pass->pending, in.pending.data(), (guint)in.pending.size());
}

// An element's computed style is made from its parent's style, the root
// font size and its candidates alone. Two elements whose inputs are equal,
// with candidates from the pass's sheets (whose values and texts live as
// long as the pass, so equal pointers are equal declarations) and equal
// presentational-hint texts, get equal styles, and the later one takes the
// earlier one's record. The key holds those inputs field by field.
//
// OPTIMIZATION: every key of the pass is kept in a hash table (up to
// kShareMax keys; a full table starts again empty), so an element finds
// any earlier element with its inputs, however far away in the tree. A
// documentation page has a few dozen distinct styles among thousands of
// elements; keeping only the last few keys let each section's headings,
// paragraphs and lists push the others' keys out, and a 17,000-element
// page made 1,655 records where 53 are distinct.
const size_t kShareMax = 4096;

template <typename T> void key_put(std::string &key, const T &field) {
  key.append((const char *)&field, sizeof field);
}

void key_put_keys(std::string &key, const kx_css_keys &k) {
  const int32_t fields[] = {k.origin, k.a,         k.b,    k.c,    k.sheet,
                            k.layer,  k.proximity, k.rule, k.decl, k.important};
  key.append((const char *)fields, sizeof fields);
}

// The candidates now gathered, after a tag.
void key_put_candidates(cascade_pass *pass, uint32_t tag, guint match_count) {
  std::string &key = pass->share_key;
  key_put(key, tag);
  key_put(key, match_count);
  key_put(key, pass->var_matches->len);
  key_put(key, pass->pending->len);
  // A rule's declarations come in a row with equal keys but the
  // declaration number, one up each time: such a match writes its
  // importance, value and property after a mark, where the first of a row
  // writes all its keys after another. The key still reads back to the
  // whole list, so equal keys remain equal candidates.
  const kx_css_keys *prev = NULL;
  for (guint i = 0; i < match_count; i++) {
    const kx_css_match &m = g_array_index(pass->matches, kx_css_match, i);
    const kx_css_keys &k = m.keys;
    if (prev && k.decl == prev->decl + 1 && k.rule == prev->rule && k.sheet == prev->sheet &&
        k.a == prev->a && k.b == prev->b && k.c == prev->c && k.origin == prev->origin &&
        k.layer == prev->layer && k.proximity == prev->proximity) {
      char rec[1 + sizeof m.value + sizeof m.prop];
      rec[0] = (char)(k.important ? 3 : 2);
      memcpy(rec + 1, &m.value, sizeof m.value);
      memcpy(rec + 1 + sizeof m.value, &m.prop, sizeof m.prop);
      key.append(rec, sizeof rec);
    } else {
      key.push_back(1);
      key_put_keys(key, k);
      key_put(key, m.value);
      key_put(key, m.prop);
    }
    prev = &k;
  }
  for (guint i = 0; i < pass->var_matches->len; i++) {
    const kx_css_var_match &v = g_array_index(pass->var_matches, kx_css_var_match, i);
    key_put_keys(key, v.keys);
    key_put(key, v.name);
    key_put(key, v.text);
  }
  for (guint i = 0; i < pass->pending->len; i++) {
    const kx_css_pending_match &p = g_array_index(pass->pending, kx_css_pending_match, i);
    key_put_keys(key, p.keys);
    key_put(key, p.pending);
    key_put(key, p.stable);
  }
}

kx_style *share_lookup(const cascade_pass *pass) {
  auto found = pass->share_table.find(pass->share_key);
  return found == pass->share_table.end() ? NULL : found->second;
}

void share_remember(cascade_pass *pass, kx_style *style) {
  if (pass->share_table.size() >= kShareMax)
    pass->share_table.clear();
  pass->share_table.emplace(pass->share_key, style);
}

int is_shadow_holder(const kx_node *node) {
  return kx_node_is_shadow_root(node);
}

// The holder of the shadow tree the element lies in (the nearest holder
// above it in its own document), or NULL.
kx_node *shadow_tree_of(const kx_node *node) {
  for (const kx_node *n = node; n && !kx_node_is_frame_root(n); n = n->parent)
    if (n->parent && is_shadow_holder(n->parent))
      return n->parent;
  return NULL;
}

// 1 when a sheet's rules may match the element, which lies in `boundary`:
// the built-in sheet always; another sheet only in its own boundary, where
// a sheet of the document matches every element and a shadow root's sheet
// elements of its tree (`tree`, the element's own), its host and the
// host's light children, never the holder, which stands for the shadow
// root itself.
int sheet_reaches(const pass_sheet &ps, const kx_node *node, const kx_node *tree,
                  const kx_node *boundary) {
  if (ps.everywhere)
    return 1;
  if (ps.boundary != boundary)
    return 0;
  if (!ps.shadow_root)
    return 1;
  return tree == ps.shadow_root ||
         (ps.shadow_host && (node == ps.shadow_host ||
                             (node->parent == ps.shadow_host && node != ps.shadow_root)));
}

kx_style *style_element(cascade_pass *pass, kx_node *node, const kx_style *parent) {
  scratch_reset(pass);
  pass->gather_sensitive = 0;
  pass->el_id = kx_element_get_attr(node, "id");
  uint32_t pseudo_seen = 0;
  const kx_node *tree = pass->any_scoped ? shadow_tree_of(node) : NULL;
  for (pass_sheet &ps : pass->sheets)
    if (sheet_reaches(ps, node, tree, pass->boundary))
      gather_matches_impl(pass, ps, node, KX_PSEUDO_NONE, &pseudo_seen);
  gather_hidden_class(pass, node);
  const char *inline_style = kx_element_get_attr(node, "style");
  int share = g_share_enabled && !(inline_style && *inline_style) && pass->cq_stack.empty();
  char *hints = presentational_hints_css(node);
  if (share) {
    std::string &key = pass->share_key;
    key.clear();
    key_put(key, parent);
    key_put(key, pass->boundary);
    key_put(key, pass->root_font_size);
    key_put_candidates(pass, 0, pass->matches->len);
    guint hints_len = hints ? (guint)strlen(hints) : 0;
    key_put(key, hints_len);
    key.append(hints ? hints : "", hints_len);
  }
  gather_decl_text(pass, hints, 0, INT32_MIN);
  g_free(hints);
  gather_decl_text(pass, inline_style, 1000, INT32_MAX);

  // Pseudo-elements: only those used by rules this element looked at can
  // have candidates (OPTIMIZATION: the same index lists are consulted).
  // They are gathered before any style is made, so that the sharing key
  // holds them.
  uint32_t pseudo_found = 0;
  if (pseudo_seen) {
    candidates_save(pass, pass->saved_element);
    for (int32_t code = 1; code <= 8; code++) {
      if (!(pseudo_seen & (1u << code)))
        continue;
      scratch_reset(pass);
      for (pass_sheet &ps : pass->sheets)
        if ((ps.sheet->pseudo_mask & (1u << code)) && sheet_reaches(ps, node, tree, pass->boundary))
          gather_matches_impl(pass, ps, node, code, NULL);
      if (!pass->matches->len && !pass->pending->len)
        continue;
      pseudo_found |= 1u << code;
      candidates_save(pass, pass->saved_pseudo[code]);
      if (share)
        key_put_candidates(pass, (uint32_t)code, pass->matches->len);
    }
    candidates_load(pass, pass->saved_element);
  }

  if (share) {
    kx_style *same = share_lookup(pass);
    if (same)
      return css_style_share(same);
  }

  kx_style *style = css_style_take();
  finish_style(pass, style, parent);
  for (int32_t code = 1; code <= 8; code++) {
    if (!(pseudo_found & (1u << code)))
      continue;
    candidates_load(pass, pass->saved_pseudo[code]);
    kx_style *sub = css_style_take();
    finish_style(pass, sub, style);
    if ((code == KX_PSEUDO_BEFORE || code == KX_PSEUDO_AFTER) && !sub->values[KX_PROP_CONTENT]) {
      kx_style_free(sub);
      continue;
    }
    style->pseudo[css_style_sub_slot(code)] = sub;
  }

  for (guint i = 0; i < pass->made->len; i++)
    kx_css_value_free((kx_css_value *)g_ptr_array_index(pass->made, i));
  g_ptr_array_set_size(pass->made, 0);
  if (share)
    share_remember(pass, style);
  return style;
}

// The boundary of a sheet given with `scope`: the frame root itself, the
// frame root a shadow root lies in, or NULL for the page.
kx_node *scope_boundary(kx_node *scope) {
  return kx_node_frame_root_of(scope);
}

void pass_sheet_add(cascade_pass *pass, kx_stylesheet *sheet, kx_node *scope, int32_t origin,
                    int32_t number, GHashTable *layers) {
  pass_sheet ps;
  ps.sheet = sheet;
  kx_node *shadow_root = kx_node_is_frame_root(scope) ? NULL : scope;
  ps.shadow_root = shadow_root;
  ps.shadow_host = shadow_root && shadow_root->parent &&
                           shadow_root->parent->kind == KX_NODE_ELEMENT
                       ? shadow_root->parent
                       : NULL;
  ps.boundary = scope_boundary(scope);
  ps.everywhere = origin == 0;
  ps.index = kx_css_rule_index_ensure(sheet);
  ps.origin = origin;
  ps.number = number;
  guint n = sheet->rules ? sheet->rules->len : 0;
  ps.media_ok.assign(n, -1);
  int any_layer = 0;
  for (guint r = 0; r < n && !any_layer; r++)
    any_layer = ((const kx_css_rule *)g_ptr_array_index(sheet->rules, r))->layer != NULL;
  if (any_layer) {
    ps.layer_of_rule.assign(n, kUnlayered);
    for (guint r = 0; r < n; r++) {
      const kx_css_rule *rule = (const kx_css_rule *)g_ptr_array_index(sheet->rules, r);
      gpointer pos = rule->layer ? g_hash_table_lookup(layers, rule->layer) : NULL;
      if (pos)
        ps.layer_of_rule[r] = GPOINTER_TO_INT(pos) - 1;
    }
  }
  pass->sheets.push_back(std::move(ps));
}

void layers_add(GHashTable *layers, const kx_stylesheet *sheet) {
  if (!sheet->layer_names)
    return;
  for (guint i = 0; i < sheet->layer_names->len; i++) {
    const char *name = (const char *)g_ptr_array_index(sheet->layer_names, i);
    if (name && !g_hash_table_contains(layers, name))
      g_hash_table_insert(layers, g_strdup(name), GINT_TO_POINTER(g_hash_table_size(layers) + 1));
  }
}

// Sibling sharing: an element takes the style of an earlier element
// sibling with the same name and the same attributes (names, values and
// order) without gathering any rule. Siblings have the same parent style
// and ancestors, and the same attributes give the same rule candidates and
// presentational hints; what can still tell them apart is left out:
// - rules that ask about position, children, siblings, the target or a
//   scope (KX_RULE_SIBLING_SENSITIVE): an element whose candidates held one
//   offers its style to no sibling;
// - elements with per-element state or content-dependent direction: form
//   controls and forms, media, dialogs, custom elements, table cells and
//   columns, bdi, elements with an id, a style, dir or popover attribute or
//   an engine mark, and the focused element and its ancestors;
// - passes under container queries, as the key sharing below.
//
// Cousins: an element whose parent took a like sibling's style may take the
// style of a like child of that sibling (its cousin), when no candidate rule
// of the cousin asks such a question of any compound, ancestors' included
// (KX_RULE_CHAIN_SENSITIVE): their ancestors then differ only in position.
// One level is kept: when a frame ends, its children's offers pass to its
// parent's frame, for the next element that takes the same style.
//
// OPTIMIZATION: a documentation page's list items, paragraphs and table
// rows mostly come in runs of like siblings, and their inline code, lists
// and emphasis in runs of like cousins; each frame keeps the last few
// styles its children offered.
enum { SIBLINGS_KEPT = 4 };

struct sibling_offer {
  const kx_node *node;
  kx_style *style;
  int cousin_ok;  // may be taken by a cousin too
  int cousin;     // inherited from a like sibling of the frame's element
};

struct walk_frame {
  kx_node *node;
  const kx_style *style;  // parent style of the children
  kx_node *child;         // next child to visit
  int cq_pushed;
  int filtered;           // the node's id and classes are in the ancestor filter
  sibling_offer offers[SIBLINGS_KEPT];  // children's styles open to their siblings
  int next_offer;
  // The element whose offered style this one took (itself when it styled
  // itself and offered it; NULL otherwise), and the offers the children of
  // the last child taking or making an offered style left behind.
  const kx_node *style_from;
  const kx_node *kids_of;
  sibling_offer kid_offers[SIBLINGS_KEPT];
  int entered_frame;      // the node is a frame root: the walk left the boundary above
};


int sibling_sharing_allowed(const cascade_pass *pass, const kx_node *node) {
  if (!node->name || strchr(node->name, '-'))
    return 0;
  switch (node->tag_id) {
    case KX_TAG_INPUT:
    case KX_TAG_TEXTAREA:
    case KX_TAG_SELECT:
    case KX_TAG_OPTION:
    case KX_TAG_OPTGROUP:
    case KX_TAG_BUTTON:
    case KX_TAG_DATALIST:
    case KX_TAG_FIELDSET:
    case KX_TAG_LEGEND:
    case KX_TAG_FORM:
    case KX_TAG_OUTPUT:
    case KX_TAG_METER:
    case KX_TAG_PROGRESS:
    case KX_TAG_DIALOG:
    case KX_TAG_VIDEO:
    case KX_TAG_AUDIO:
    case KX_TAG_SLOT:
    case KX_TAG_TEMPLATE:
    case KX_TAG_TD:
    case KX_TAG_TH:
    case KX_TAG_COL:
    case KX_TAG_COLGROUP:
    case KX_TAG_BDI:
    case KX_TAG_IFRAME:
    case KX_TAG_FRAME:
    case KX_TAG_OBJECT:
    case KX_TAG_EMBED:
      return 0;
    default:
      break;
  }
  if (node->marks)
    return 0;
  for (const kx_attr *a = node->attrs; a; a = a->next) {
    const char *n = a->name;
    if (strcmp(n, "id") == 0 || strcmp(n, "style") == 0 || strcmp(n, "dir") == 0 ||
        strcmp(n, "popover") == 0)
      return 0;
  }
  for (const kx_node *f = pass->env->focus; f; f = f->parent)
    if (f == node)
      return 0;
  // A shadow host's own sheets (:host rules) are not its siblings'.
  if (pass->any_scoped)
    for (const kx_node *c = node->first_child; c; c = c->next_sibling)
      if (is_shadow_holder(c))
        return 0;
  return 1;
}

int same_name_and_attrs(const kx_node *a, const kx_node *b) {
  if (a->tag_id != b->tag_id || strcmp(a->name, b->name) != 0)
    return 0;
  const kx_attr *x = a->attrs, *y = b->attrs;
  for (; x && y; x = x->next, y = y->next)
    if (x->flags != y->flags || strcmp(x->name, y->name) != 0 || strcmp(x->value, y->value) != 0)
      return 0;
  return !x && !y;
}

// The offer an earlier sibling or cousin makes the node; NULL when none fits.
const sibling_offer *offer_for(const walk_frame *up, const kx_node *node) {
  for (const sibling_offer &o : up->offers)
    if (o.node && (!o.cousin || o.cousin_ok) && same_name_and_attrs(o.node, node))
      return &o;
  return NULL;
}

// When a frame ends: its children's offers that cousins may take pass to
// the parent's frame, under the element whose style it holds.
void pass_offers_up(const walk_frame &f, walk_frame *up) {
  if (!up || !f.style_from)
    return;
  up->kids_of = f.style_from;
  int n = 0;
  for (const sibling_offer &o : f.offers)
    if (o.node && o.cousin_ok) {
      up->kid_offers[n] = o;
      up->kid_offers[n].cousin = 1;
      n++;
    }
  for (; n < SIBLINGS_KEPT; n++)
    up->kid_offers[n] = sibling_offer{};
}

// Styles the node (an element) or passes the parent style on; pushes the
// node's container after its own style. `up` is the parent's frame, whose
// offers the node may take or add to.
// Enters the boundary of a frame root: the page's state is put aside, and
// the frame starts with its own registered properties, no rem base yet and
// no query container.
void enter_frame(cascade_pass *pass, kx_node *root) {
  boundary_saved saved;
  saved.boundary = pass->boundary;
  saved.root_font_size = pass->root_font_size;
  saved.vars = pass->vars;
  saved.cq_stack.swap(pass->cq_stack);
  pass->outer_boundaries.push_back(std::move(saved));
  pass->boundary = root;
  pass->root_font_size = 0;
  auto found = pass->vars_by_boundary.find(root);
  pass->vars = found != pass->vars_by_boundary.end() ? &found->second : &pass->vars_builtin;
}

void leave_frame(cascade_pass *pass) {
  boundary_saved &saved = pass->outer_boundaries.back();
  pass->boundary = saved.boundary;
  pass->root_font_size = saved.root_font_size;
  pass->vars = saved.vars;
  pass->cq_stack.swap(saved.cq_stack);
  pass->outer_boundaries.pop_back();
}

walk_frame visit(cascade_pass *pass, kx_node *node, const kx_style *parent, GHashTable *table,
                 walk_frame *up) {
  walk_frame f = {};
  f.node = node;
  f.style = parent;
  f.child = node->first_child;
  if (node->kind != KX_NODE_ELEMENT)
    return f;
  // A frame root inherits nothing and shares nothing with the page's
  // elements beside it.
  int frame_root = kx_node_is_frame_root(node);
  if (frame_root) {
    enter_frame(pass, node);
    f.entered_frame = 1;
    parent = NULL;
  }
  int offer = up && !frame_root && g_share_enabled && pass->cq_stack.empty() &&
              sibling_sharing_allowed(pass, node);
  const sibling_offer *taken = offer ? offer_for(up, node) : NULL;
  kx_style *style = NULL;
  if (taken) {
    style = css_style_share(taken->style);
    f.style_from = taken->node;
  } else {
    style = style_element(pass, node, parent);
    if (offer && !(pass->gather_sensitive & 1)) {
      up->offers[up->next_offer] = {node, style, !(pass->gather_sensitive & 2), 0};
      up->next_offer = (up->next_offer + 1) % SIBLINGS_KEPT;
      f.style_from = node;
    }
  }
  // The children of an element holding a style it took may take what the
  // children of the element it took it from offered.
  if (taken && up->kids_of == taken->node) {
    for (int i = 0; i < SIBLINGS_KEPT; i++)
      f.offers[i] = up->kid_offers[i];
  }
  g_hash_table_insert(table, node, style);
  if (pass->root_font_size <= 0) {
    const kx_css_value *fs = style->values[KX_PROP_FONT_SIZE];
    pass->root_font_size = fs && fs->kind == KX_CSS_LENGTH ? fs->length.number : 16.0;
  }
  f.style = style;
  kx_css_container_map *map = pass->env->container_map;
  const kx_cq_container *cq = map ? kx_css_container_map_lookup(map, node) : NULL;
  if (cq) {
    pass->cq_stack.push_back(*cq);  // a copy; the name stays owned by the map
    f.cq_pushed = 1;
  }
  if (pass->filter_on && node->first_child) {
    filter_element(pass->filter, node, 1);
    f.filtered = 1;
  }
  return f;
}

// Visits the tree in document order with an explicit stack, so that deep
// documents never deepen the C stack; nodes KX_CASCADE_MAX_DEPTH levels
// below the root and deeper get no style.
void cascade_walk(cascade_pass *pass, kx_node *root, GHashTable *table) {
  std::vector<walk_frame> stack;
  stack.push_back(visit(pass, root, NULL, table, NULL));
  while (!stack.empty()) {
    walk_frame &top = stack.back();
    if (top.child) {
      kx_node *child = top.child;
      top.child = child->next_sibling;
      if (stack.size() >= KX_CASCADE_MAX_DEPTH)
        continue;
      const kx_style *parent = top.style;
      walk_frame next = visit(pass, child, parent, table, &top);
      stack.push_back(next);
      continue;
    }
    if (top.cq_pushed)
      pass->cq_stack.pop_back();
    if (top.filtered)
      filter_element(pass->filter, top.node, -1);
    if (top.entered_frame)
      leave_frame(pass);
    else if (stack.size() >= 2)
      pass_offers_up(top, &stack[stack.size() - 2]);
    stack.pop_back();
  }
}

double ms_between(gint64 from, gint64 to) { return (double)(to - from) / 1000.0; }

void style_table_value_free(gpointer data) { kx_style_free((kx_style *)data); }

GHashTable *compute_pass(const kx_style_env *env, kx_node *root, kx_stylesheet *const *sheets,
                         kx_node *const *scopes, int32_t count);

}  // namespace

GHashTable *kx_css_compute(const kx_style_env *env, kx_node *root, kx_stylesheet *const *sheets,
                           int32_t count) {
  return compute_pass(env, root, sheets, NULL, count);
}

GHashTable *kx_css_compute_scoped(const kx_style_env *env, kx_node *root,
                                  kx_stylesheet *const *sheets, kx_node *const *scopes,
                                  int32_t count) {
  return compute_pass(env, root, sheets, scopes, count);
}

namespace {

GHashTable *compute_pass(const kx_style_env *env, kx_node *root, kx_stylesheet *const *sheets,
                         kx_node *const *scopes, int32_t count) {
  GHashTable *table = g_hash_table_new_full(g_direct_hash, g_direct_equal, NULL, style_table_value_free);
  kx_stylesheet *ua = kx_css_ua_sheet();
  int profile = getenv("KX_PROFILE") != NULL;
  gint64 t0 = profile ? g_get_monotonic_time() : 0;

  cascade_pass *pass = new cascade_pass;
  pass->env = kx_style_env_or_defaults(env);
  pass->matches = g_array_new(FALSE, FALSE, sizeof(kx_css_match));
  pass->var_matches = g_array_new(FALSE, FALSE, sizeof(kx_css_var_match));
  pass->pending = g_array_new(FALSE, FALSE, sizeof(kx_css_pending_match));
  pass->made = g_ptr_array_new();

  // Layer order of each boundary (the page, each frame with sheets): the
  // built-in sheet's names, then each of its author sheets', in order of
  // first appearance.
  std::vector<kx_stylesheet *> all;
  std::vector<kx_node *> bounds;
  all.push_back(ua);
  bounds.push_back(NULL);
  for (int32_t i = 0; i < count; i++) {
    all.push_back(sheets ? sheets[i] : NULL);
    bounds.push_back(scopes ? scope_boundary(scopes[i]) : NULL);
  }
  std::unordered_map<kx_node *, GHashTable *> layers;
  std::unordered_map<kx_node *, std::vector<kx_stylesheet *>> sheets_of;
  auto layers_of = [&](kx_node *boundary) {
    GHashTable *&table = layers[boundary];
    if (!table) {
      table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, NULL);
      layers_add(table, ua);
      sheets_of[boundary].push_back(ua);
    }
    return table;
  };
  layers_of(NULL);
  for (size_t i = 1; i < all.size(); i++) {
    if (!all[i])
      continue;
    layers_add(layers_of(bounds[i]), all[i]);
    sheets_of[bounds[i]].push_back(all[i]);
  }
  for (size_t i = 0; i < all.size(); i++) {
    if (!all[i])
      continue;
    kx_node *scope = i > 0 && scopes ? scopes[i - 1] : NULL;
    pass->any_scoped |= scope != NULL && !kx_node_is_frame_root(scope);
    pass_sheet_add(pass, all[i], scope, i == 0 ? 0 : 1, (int32_t)i, layers_of(bounds[i]));
  }
  gint64 t1 = profile ? g_get_monotonic_time() : 0;

  for (auto &entry : sheets_of)
    css_vars_pass_begin(&pass->vars_by_boundary[entry.first], pass->env, entry.second.data(),
                        (int32_t)entry.second.size());
  css_vars_pass_begin(&pass->vars_builtin, pass->env, &ua, 1);
  pass->vars = &pass->vars_by_boundary[NULL];
  pass->converted = css_cascade_caches_enabled() ? css_converted_new() : NULL;
  pass->siblings = css_sibling_index_new();
  pass->filter_on = g_filter_enabled;
  if (pass->filter_on)
    memset(pass->filter, 0, sizeof pass->filter);
  if (root)
    cascade_walk(pass, root, table);
  css_sibling_index_free(pass->siblings);
  css_converted_free(pass->converted);
  for (auto &entry : pass->vars_by_boundary)
    css_vars_pass_end(&entry.second);
  css_vars_pass_end(&pass->vars_builtin);
  for (auto &entry : layers)
    g_hash_table_destroy(entry.second);
  g_array_free(pass->matches, TRUE);
  g_array_free(pass->var_matches, TRUE);
  g_array_free(pass->pending, TRUE);
  g_ptr_array_free(pass->made, TRUE);
  delete pass;

  if (profile) {
    gint64 t2 = g_get_monotonic_time();
    fprintf(stderr, "[profile]   css.idx=%.1fms css.cascade=%.1fms\n", ms_between(t0, t1),
            ms_between(t1, t2));
  }
  return table;
}

}  // namespace

void kx_css_cascade_set_sharing(int enabled) { g_share_enabled = enabled ? 1 : 0; }

void kx_css_cascade_set_ancestor_filter(int enabled) { g_filter_enabled = enabled ? 1 : 0; }

int kx_css_has_hidden_class(const kx_node *el) {
  static const char kSuffix[] = ":hidden";
  const size_t suffix_len = sizeof kSuffix - 1;
  const kx_class_set *set = kx_element_class_set(el);
  for (uint32_t i = 0; i < set->count; i++) {
    const kx_class_token *t = &set->tokens[i];
    // At least one byte before the suffix: "md:hidden" hides, ":hidden" does not.
    if (t->len > suffix_len && memcmp(t->start + t->len - suffix_len, kSuffix, suffix_len) == 0)
      return 1;
  }
  return 0;
}
