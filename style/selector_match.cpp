// Selector matcher: tests parsed selectors against elements of the document
// tree, right to left.
//
// Complex selectors are matched with backtracking so that a match is found
// whenever one exists ("a > b c" matches when only a farther b has an a
// parent). The backtracking is pruned the usual way: each step reports not
// only failure but how far back a retry can still help (try the next
// sibling candidate, the next ancestor candidate, or give up), which keeps
// plain selectors linear in the depth of the tree. The walk keeps its state
// in a fixed array, not on the call stack.
//
// Nested groups (:is(), :where(), :not(), :has(), "of S") can still make
// the same compound be asked about the same element many times, and
// repeatedly so at every nesting level; inside a group, the results of
// compounds that themselves hold groups are remembered for the duration of
// one outermost call, which keeps hostile nestings polynomial.
//
// Within a style pass the pass's sibling index (style/selector.h) gives the
// positions the nth and of-type pseudo-classes ask for, so that they cost
// one lookup rather than a walk over the siblings.
//
// A frame root (the root of another origin's document grafted below its
// iframe, core's KX_NODE_MARK_FRAME_ROOT) is a wall for every walk: it has
// no parent and no siblings, is nobody's sibling, and no walk down from the
// page enters it, so that no selector matched on one side of it ever reads
// an element of the other.
#include "style/selector.h"

#include <string.h>

#include "style/scoping.h"

#include <unordered_map>

// ---------------------------------------------------------------------------
// Per-call memo
// ---------------------------------------------------------------------------

struct memo_key {
  const kx_css_simple *compound;
  const kx_node *node;
  bool operator==(const memo_key &other) const {
    return compound == other.compound && node == other.node;
  }
};

struct memo_hash {
  size_t operator()(const memo_key &key) const {
    size_t a = (size_t)(uintptr_t)key.compound, b = (size_t)(uintptr_t)key.node;
    return a * 0x9e3779b97f4a7c15ull ^ (b + (b >> 17));
  }
};

// One outermost matcher call: the page's inputs it reads (:focus, :target,
// :defined and :scope), the shadow tree it is confined to, the group
// nesting and the memo. Made on the stack by each entry below and handed
// down; nothing of a call outlives it, so the matcher keeps no state between
// calls and any thread may match against its own pages.
struct match_call {
  const kx_style_env *env;  // never NULL (the defaults for a NULL record)
  kx_node *scope;           // what :scope matches, NULL: the root
  kx_node *shadow_holder;   // the shadow tree of the match: its holder and
  kx_node *shadow_host;     // host, both NULL for the document
  css_sibling_index *siblings;  // the style pass's sibling positions, or NULL
  int group_level;          // nested groups being evaluated
  std::unordered_map<memo_key, uint8_t, memo_hash> memo;
};

// Safety net for hand-built records: parsed selectors never nest deeper than
// KX_CSS_MAX_SELECTOR_NESTING.
enum { MAX_GROUP_LEVEL = 2 * KX_CSS_MAX_SELECTOR_NESTING + 8 };

// ---------------------------------------------------------------------------
// Tree helpers
// ---------------------------------------------------------------------------

static int is_element(const kx_node *n) { return n && n->kind == KX_NODE_ELEMENT; }

static void set_shadow_tree(match_call *mc, kx_node *holder) {
  mc->shadow_holder = holder;
  mc->shadow_host = holder && is_element(holder->parent) ? holder->parent : NULL;
}

static kx_node *parent_element(match_call *mc, const kx_node *n) {
  if (kx_node_is_frame_root(n))
    return NULL;
  kx_node *p = n->parent;
  if (mc->shadow_holder) {
    if (n == mc->shadow_host)
      return NULL;
    if (p == mc->shadow_holder)
      return mc->shadow_host;
  }
  return is_element(p) ? p : NULL;
}

static kx_node *prev_element(match_call *mc, const kx_node *n) {
  if ((mc->shadow_holder && n == mc->shadow_host) || kx_node_is_frame_root(n))
    return NULL;
  for (kx_node *s = n->prev_sibling; s; s = s->prev_sibling) {
    if (s->kind == KX_NODE_ELEMENT && !kx_node_is_frame_root(s))
      return s;
  }
  return NULL;
}

static kx_node *next_element(match_call *mc, const kx_node *n) {
  if ((mc->shadow_holder && n == mc->shadow_host) || kx_node_is_frame_root(n))
    return NULL;
  for (kx_node *s = n->next_sibling; s; s = s->next_sibling) {
    if (s->kind == KX_NODE_ELEMENT && !kx_node_is_frame_root(s))
      return s;
  }
  return NULL;
}

static int same_name(const kx_node *a, const kx_node *b) {
  return a->name && kx_node_is_element_named(b, a->name);
}

// ---------------------------------------------------------------------------
// Attribute selectors
// ---------------------------------------------------------------------------

static int bytes_equal(const char *a, const char *b, size_t n, int ci) {
  return ci ? g_ascii_strncasecmp(a, b, n) == 0 : memcmp(a, b, n) == 0;
}

static int attr_matches(const kx_attr_pred *ap, kx_node *el) {
  if (!ap->name)
    return 0;
  const char *v = kx_element_get_attr(el, ap->name);
  if (!v)
    return 0;
  if (ap->op == KX_ATTR_OP_EXISTS)
    return 1;
  if (!ap->value)
    return 0;
  size_t vlen = strlen(v), len = strlen(ap->value);
  int ci = ap->ci;
  switch (ap->op) {
    case KX_ATTR_OP_EQUALS:
      return vlen == len && bytes_equal(v, ap->value, len, ci);
    // An empty prefix, suffix or substring would match every value; such
    // selectors represent nothing.
    case KX_ATTR_OP_PREFIX:
      return len > 0 && vlen >= len && bytes_equal(v, ap->value, len, ci);
    case KX_ATTR_OP_SUFFIX:
      return len > 0 && vlen >= len && bytes_equal(v + vlen - len, ap->value, len, ci);
    case KX_ATTR_OP_SUBSTRING:
      if (len == 0)
        return 0;
      for (size_t i = 0; i + len <= vlen; i++) {
        if (bytes_equal(v + i, ap->value, len, ci))
          return 1;
      }
      return 0;
    case KX_ATTR_OP_INCLUDES: {
      const char *p = v, *end = v + vlen;
      while (p < end) {
        while (p < end && css_is_ws(*p))
          p++;
        const char *start = p;
        while (p < end && !css_is_ws(*p))
          p++;
        if (p > start && (size_t)(p - start) == len && bytes_equal(start, ap->value, len, ci))
          return 1;
      }
      return 0;
    }
    case KX_ATTR_OP_DASHMATCH:
      if (vlen == len)
        return bytes_equal(v, ap->value, len, ci);
      return vlen > len && v[len] == '-' && bytes_equal(v, ap->value, len, ci);
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------
// Groups
// ---------------------------------------------------------------------------

static int simple_cached(match_call *mc, const kx_css_simple *cs, kx_node *node);
static int structural(match_call *mc, const kx_css_selector *sel, kx_node *node);
static int has_descendant_match(match_call *mc, const kx_css_simple *compound, kx_node *node);

// 1 when some member of the group (pseudo-element members skipped) matches.
static int group_any_matches(match_call *mc, const kx_css_selector_group *group, kx_node *node) {
  if (!group || mc->group_level >= MAX_GROUP_LEVEL)
    return 0;
  mc->group_level++;
  int hit = 0;
  for (uint32_t i = 0; i < group->len && !hit; i++) {
    const kx_css_selector *m = group->items[i];
    if (m && !m->pseudo_element)
      hit = structural(mc, m, node);
  }
  mc->group_level--;
  return hit;
}

static const kx_css_simple *only_compound(const kx_css_selector *m, int32_t *comb) {
  if (!m || m->pseudo_element || m->compound_count != 1)
    return NULL;
  *comb = m->compounds[0].combinator;
  return &m->compounds[0];
}

static int has_member_qualifies(match_call *mc, const kx_css_selector *m, kx_node *node) {
  int32_t comb = KX_COMB_NONE;
  const kx_css_simple *cs = only_compound(m, &comb);
  if (!cs)
    return 0;
  switch (comb) {
    case KX_COMB_CHILD:
      // Another origin's content below a frame is no descendant of the page.
      if (node->flags & KX_NODE_OPAQUE_CONTENT)
        return 0;
      for (kx_node *c = node->first_child; c; c = c->next_sibling) {
        if (c->kind == KX_NODE_ELEMENT && !kx_node_is_frame_root(c) && simple_cached(mc, cs, c))
          return 1;
      }
      return 0;
    case KX_COMB_SUBSEQUENT:
      for (kx_node *s = next_element(mc, node); s; s = next_element(mc, s)) {
        if (simple_cached(mc, cs, s))
          return 1;
      }
      return 0;
    case KX_COMB_NEXT: {
      kx_node *s = next_element(mc, node);
      return s && simple_cached(mc, cs, s);
    }
    default:
      return has_descendant_match(mc, cs, node);
  }
}

static int has_group_matches(match_call *mc, const kx_css_selector_group *group, kx_node *node) {
  if (!group || mc->group_level >= MAX_GROUP_LEVEL)
    return 0;
  mc->group_level++;
  int hit = 0;
  for (uint32_t i = 0; i < group->len && !hit; i++)
    hit = has_member_qualifies(mc, group->items[i], node);
  mc->group_level--;
  return hit;
}

static int has_descendant_match(match_call *mc, const kx_css_simple *compound, kx_node *node) {
  if (!compound || !node)
    return 0;
  // Pre-order walk over the subtree by parent links, no recursion; another
  // origin's content grafted below a frame is not entered.
  kx_node *n = (node->flags & KX_NODE_OPAQUE_CONTENT) ? NULL : node->first_child;
  int depth = 1, hit = 0;
  while (n && !hit) {
    int wall = kx_node_is_frame_root(n);
    if (n->kind == KX_NODE_ELEMENT && !wall && simple_cached(mc, compound, n)) {
      hit = 1;
      break;
    }
    if (n->first_child && !wall && !(n->flags & KX_NODE_OPAQUE_CONTENT) &&
        depth < KX_CSS_MAX_HAS_DEPTH) {
      n = n->first_child;
      depth++;
      continue;
    }
    while (n != node && !n->next_sibling) {
      n = n->parent;
      depth--;
    }
    if (n == node)
      break;
    n = n->next_sibling;
  }
  return hit;
}

// ---------------------------------------------------------------------------
// Pseudo-classes
// ---------------------------------------------------------------------------

static int anb_hit(int64_t a, int64_t b, int64_t p) {
  if (a == 0)
    return p == b;
  int64_t d = p - b;
  return d % a == 0 && d / a >= 0;
}

// The element's positions from the pass's sibling index, or NULL where
// they must be counted: outside a pass, and for the host of the shadow
// tree being matched and its siblings, since the host has none inside it.
static const css_sibling_pos *indexed_position(match_call *mc, const kx_node *el) {
  if (!mc->siblings)
    return NULL;
  if (mc->shadow_host && (el == mc->shadow_host || el->parent == mc->shadow_host->parent))
    return NULL;
  return css_sibling_index_get(mc->siblings, el);
}

static int nth_matches(match_call *mc, const kx_pseudo_pred *pp, kx_node *el) {
  int from_end = pp->kind == KX_PC_NTH_LAST_CHILD || pp->kind == KX_PC_NTH_LAST_OF_TYPE;
  int of_type = pp->kind == KX_PC_NTH_OF_TYPE || pp->kind == KX_PC_NTH_LAST_OF_TYPE;
  if (pp->of && !group_any_matches(mc, pp->of, el))
    return 0;
  // "of S" counts the siblings that match S, which the index does not know.
  const css_sibling_pos *pos = pp->of ? NULL : indexed_position(mc, el);
  if (pos) {
    uint32_t p = of_type ? (from_end ? pos->type_from_end : pos->type_index)
                         : (from_end ? pos->from_end : pos->index);
    return anb_hit(pp->a, pp->b, p);
  }
  int64_t position = 1;
  for (kx_node *s = from_end ? next_element(mc, el) : prev_element(mc, el); s;
       s = from_end ? next_element(mc, s) : prev_element(mc, s)) {
    if (of_type && !same_name(el, s))
      continue;
    if (pp->of && !group_any_matches(mc, pp->of, s))
      continue;
    position++;
  }
  return anb_hit(pp->a, pp->b, position);
}

static int no_sibling_named(match_call *mc, const kx_node *el, int before, int after) {
  if (const css_sibling_pos *pos = indexed_position(mc, el))
    return (!before || pos->type_index == 1) && (!after || pos->type_from_end == 1);
  if (before) {
    for (kx_node *s = prev_element(mc, el); s; s = prev_element(mc, s)) {
      if (same_name(el, s))
        return 0;
    }
  }
  if (after) {
    for (kx_node *s = next_element(mc, el); s; s = next_element(mc, s)) {
      if (same_name(el, s))
        return 0;
    }
  }
  return 1;
}

static int is_root(const kx_node *el) { return !is_element(el->parent) || kx_node_is_frame_root(el); }

static int target_matches(match_call *mc, const kx_node *el) {
  const char *fragment = mc->env->target_fragment;
  if (!fragment)
    return 0;
  const char *id = kx_element_get_attr(el, "id");
  int named = id && strcmp(id, fragment) == 0;
  if (!named && el->name && g_ascii_strcasecmp(el->name, "a") == 0) {
    const char *name = kx_element_get_attr(el, "name");
    named = name && strcmp(name, fragment) == 0;
  }
  // The fragment is the page's URL's: a frame's document has its own.
  return named && !kx_node_frame_root_of(el);
}

// The argument of :host(), :host-context() and ::slotted() is matched as
// in the document: against the host or a light child, outside the tree.
static int group_matches_outside(match_call *mc, const kx_css_selector_group *group,
                                 kx_node *el) {
  kx_node *holder = mc->shadow_holder;
  set_shadow_tree(mc, NULL);
  int result = group_any_matches(mc, group, el);
  set_shadow_tree(mc, holder);
  return result;
}

static int host_matches(match_call *mc, const kx_pseudo_pred *pp, kx_node *el) {
  if (!mc->shadow_host || el != mc->shadow_host)
    return 0;
  if (pp->kind == KX_PC_HOST)
    return !pp->of || group_matches_outside(mc, pp->of, el);
  for (kx_node *n = el; is_element(n); n = n->parent) {
    if (group_matches_outside(mc, pp->of, n))
      return 1;
    if (kx_node_is_frame_root(n))
      break;
  }
  return 0;
}

static int slotted_matches(match_call *mc, const kx_pseudo_pred *pp, kx_node *el) {
  return mc->shadow_host && el->parent == mc->shadow_host && el != mc->shadow_holder && pp->of &&
         group_matches_outside(mc, pp->of, el);
}

// 1 when the compound holds a pseudo-class of one of the two kinds.
static int holds_pseudo(const kx_css_simple *cs, int32_t kind1, int32_t kind2) {
  for (uint32_t i = 0; i < cs->pseudo_count; i++) {
    int32_t kind = cs->pseudos[i].kind;
    if (kind == kind1 || kind == kind2)
      return 1;
  }
  return 0;
}

// Inside a shadow tree, the host is selected only by :host and
// :host-context() compounds and its light children only by ::slotted();
// the holder stands for the shadow root, which is no element.
static int visible_from_tree(match_call *mc, const kx_css_simple *cs, const kx_node *el) {
  if (el == mc->shadow_holder)
    return 0;
  if (el == mc->shadow_host)
    return holds_pseudo(cs, KX_PC_HOST, KX_PC_HOST_CONTEXT);
  if (el->parent == mc->shadow_host && el != mc->shadow_holder)
    return holds_pseudo(cs, KX_PC_SLOTTED, KX_PC_SLOTTED);
  return 1;
}

static int pseudo_matches(match_call *mc, const kx_pseudo_pred *pp, kx_node *el) {
  switch (pp->kind) {
    case KX_PC_HOST:
    case KX_PC_HOST_CONTEXT:
      return host_matches(mc, pp, el);
    case KX_PC_SLOTTED:
      return slotted_matches(mc, pp, el);
    case KX_PC_FIRST_CHILD:
      return !prev_element(mc, el);
    case KX_PC_LAST_CHILD:
      return !next_element(mc, el);
    case KX_PC_ONLY_CHILD:
      return !prev_element(mc, el) && !next_element(mc, el);
    case KX_PC_ONLY_OF_TYPE:
      return el->name && no_sibling_named(mc, el, 1, 1);
    case KX_PC_FIRST_OF_TYPE:
      return no_sibling_named(mc, el, 1, 0);
    case KX_PC_LAST_OF_TYPE:
      return no_sibling_named(mc, el, 0, 1);
    case KX_PC_EMPTY:
      return !el->first_child;
    case KX_PC_ROOT:
      return is_root(el);
    case KX_PC_CHECKED:
      return kx_el_is_checked(el);
    case KX_PC_DISABLED:
      return kx_element_supports_disabled(el) && kx_element_effectively_disabled(el);
    case KX_PC_ENABLED:
      return kx_element_supports_disabled(el) && !kx_element_effectively_disabled(el);
    case KX_PC_REQUIRED:
      return kx_form_control_supports_required(el) && kx_element_get_attr(el, "required") != NULL;
    case KX_PC_OPTIONAL:
      return kx_form_control_supports_required(el) && kx_element_get_attr(el, "required") == NULL;
    case KX_PC_VALID:
      return kx_css_node_will_validate(el) && kx_css_control_is_valid(el);
    case KX_PC_INVALID:
      return kx_css_node_will_validate(el) && !kx_css_control_is_valid(el);
    case KX_PC_NTH_CHILD:
    case KX_PC_NTH_LAST_CHILD:
    case KX_PC_NTH_OF_TYPE:
    case KX_PC_NTH_LAST_OF_TYPE:
      return nth_matches(mc, pp, el);
    case KX_PC_LINK:
    case KX_PC_ANY_LINK:
      return kx_element_get_attr(el, "href") &&
             (kx_node_is_element_named(el, "a") || kx_node_is_element_named(el, "area"));
    // NOTE: the cascade's sibling sharing counts on these matching no
    // element; a hovered or active state would have to be left out of it,
    // as the focus chain is (sibling_sharing_allowed in cascade.cpp).
    case KX_PC_VISITED:
    case KX_PC_HOVER:
    case KX_PC_ACTIVE:
      return 0;
    case KX_PC_FOCUS:
      return el == mc->env->focus;
    case KX_PC_FOCUS_WITHIN:
      // NOTE: a focus inside a frame is within the page's ancestors of its
      // iframe too, as the iframe is the page's focused element then.
      for (kx_node *n = mc->env->focus; n; n = n->parent) {
        if (n == el)
          return 1;
      }
      return 0;
    case KX_PC_TARGET:
      return target_matches(mc, el);
    case KX_PC_DEFINED:
      // A frame of another origin runs no script: its custom elements are
      // never defined, whatever the page defined.
      return el->name && (!strchr(el->name, '-') ||
                          (kx_style_env_is_defined_element(mc->env, el->name) &&
                           !kx_node_frame_root_of(el)));
    case KX_PC_SCOPE: {
      kx_node *scope = mc->scope;
      return scope ? el == scope : is_root(el);
    }
    case KX_PC_PLACEHOLDER_SHOWN:
      return kx_el_placeholder_shown(el);
    case KX_PC_READ_ONLY:
      return !kx_el_is_read_write(el);
    case KX_PC_READ_WRITE:
      return kx_el_is_read_write(el);
    case KX_PC_LANG:
      return kx_css_lang_matches(el, pp->arg);
    case KX_PC_DIR:
      return pp->arg && strcmp(pp->arg, kx_css_node_dir(el)) == 0;
    case KX_PC_OPEN:
      return (kx_node_is_element_named(el, "details") || kx_node_is_element_named(el, "dialog")) &&
             kx_element_get_attr(el, "open");
    case KX_PC_POPOVER_OPEN:
      return kx_element_get_attr(el, "popover") && (el->marks & KX_NODE_MARK_POPOVER_OPEN);
    case KX_PC_FRAME_LOADED:
      return (el->marks & KX_NODE_MARK_FRAME_LOADED) != 0;
    case KX_PC_STYLE_SCOPE:
      return (el->marks & KX_NODE_MARK_STYLE_SCOPE) && style_scope_number(el) == pp->a;
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------
// Compounds
// ---------------------------------------------------------------------------

static int simple_uncached(match_call *mc, const kx_css_simple *cs, kx_node *el) {
  if (mc->shadow_holder && !visible_from_tree(mc, cs, el))
    return 0;
  // NOTE: two known tag ids are equal exactly when the names are; a foreign
  // or unknown element is still matched by its name.
  if (cs->tag_id && el->tag_id && el->tag_id != KX_TAG_FOREIGN) {
    if (cs->tag_id != el->tag_id)
      return 0;
  } else if (cs->tag && strcmp(cs->tag, "*") != 0 &&
             (!el->name || strcmp(cs->tag, el->name) != 0)) {
    return 0;
  }
  if (cs->id) {
    const char *id = kx_element_get_attr(el, "id");
    if (!id || strcmp(id, cs->id) != 0)
      return 0;
  }
  for (uint32_t i = 0; i < cs->class_count; i++) {
    const char *cls = cs->classes[i];
    if (!kx_node_has_class(el, cls, strlen(cls)))
      return 0;
  }
  for (uint32_t i = 0; i < cs->attr_count; i++) {
    if (!attr_matches(&cs->attrs[i], el))
      return 0;
  }
  for (uint32_t i = 0; i < cs->pseudo_count; i++) {
    if (!pseudo_matches(mc, &cs->pseudos[i], el))
      return 0;
  }
  for (uint32_t i = 0; i < cs->is_count; i++) {
    if (!group_any_matches(mc, &cs->is_groups[i], el))
      return 0;
  }
  for (uint32_t i = 0; i < cs->not_count; i++) {
    if (group_any_matches(mc, &cs->not_groups[i], el))
      return 0;
  }
  for (uint32_t i = 0; i < cs->has_count; i++) {
    if (!has_group_matches(mc, &cs->has_groups[i], el))
      return 0;
  }
  return 1;
}

static int holds_groups(const kx_css_simple *cs) {
  if (cs->is_count || cs->not_count || cs->has_count)
    return 1;
  for (uint32_t i = 0; i < cs->pseudo_count; i++) {
    if (cs->pseudos[i].of)
      return 1;
  }
  return 0;
}

static int simple_cached(match_call *mc, const kx_css_simple *cs, kx_node *node) {
  if (!cs || !is_element(node) || cs->unsupported)
    return 0;
  if (mc->group_level == 0 || !holds_groups(cs))
    return simple_uncached(mc, cs, node);
  memo_key key = {cs, node};
  auto found = mc->memo.find(key);
  if (found != mc->memo.end())
    return found->second;
  int result = simple_uncached(mc, cs, node);
  mc->memo[key] = (uint8_t)result;
  return result;
}

static void match_call_init(match_call *mc, const kx_style_env *env, kx_node *scope,
                            kx_node *holder) {
  mc->env = kx_style_env_or_defaults(env);
  mc->scope = scope;
  mc->siblings = NULL;
  mc->group_level = 0;
  set_shadow_tree(mc, holder);
}

int match_simple(const kx_style_env *env, const kx_css_simple *compound, kx_node *node) {
  match_call mc;
  match_call_init(&mc, env, env ? env->match_scope : NULL, NULL);
  return simple_cached(&mc, compound, node);
}

// ---------------------------------------------------------------------------
// Complex selectors
// ---------------------------------------------------------------------------

// How far back a failed step lets the caller retry.
enum step_result {
  STEP_MATCHED = 0,
  STEP_RETRY_SIBLING = 1,     // this candidate failed; the next one may do
  STEP_RETRY_DESCENDANT = 2,  // no sibling candidate can do; retry at the nearest descendant combinator
  STEP_FAILED = 3,            // no candidate anywhere can do
};

static int32_t combinator_at(const kx_css_selector *sel, int level) {
  return sel->compounds[level].combinator;
}

static int structural(match_call *mc, const kx_css_selector *sel, kx_node *node) {
  if (!sel || !sel->compounds || !is_element(node))
    return 0;
  int count = (int)sel->compound_count;
  if (count == 0 || count > KX_CSS_MAX_SELECTOR_COMPOUNDS)
    return 0;
  // cursor[i]: the candidate currently tried for compound i - 1 by the
  // frame of compound i (the frame's loop variable).
  kx_node *cursor[KX_CSS_MAX_SELECTOR_COMPOUNDS];
  enum { ENTER, ADVANCE, RETURN } state = ENTER;
  int level = count - 1;
  int result = STEP_FAILED;
  for (;;) {
    switch (state) {
      case ENTER: {
        kx_node *el = level == count - 1 ? node : cursor[level + 1];
        const kx_css_simple *cs = &sel->compounds[level];
        if (!simple_cached(mc, cs, el)) {
          result = STEP_RETRY_SIBLING;
          state = RETURN;
        } else if (level == 0) {
          result = STEP_MATCHED;
          state = RETURN;
        } else {
          cursor[level] = el;
          state = ADVANCE;
        }
        break;
      }
      case ADVANCE: {
        int32_t comb = combinator_at(sel, level);
        int sibling = comb == KX_COMB_NEXT || comb == KX_COMB_SUBSEQUENT;
        kx_node *next = sibling ? prev_element(mc, cursor[level]) : parent_element(mc,
                                               cursor[level]);
        if (!next) {
          result = sibling ? STEP_RETRY_DESCENDANT : STEP_FAILED;
          state = RETURN;
          break;
        }
        cursor[level] = next;
        level--;
        state = ENTER;
        break;
      }
      case RETURN: {
        if (level == count - 1)
          return result == STEP_MATCHED;
        level++;
        int32_t comb = combinator_at(sel, level);
        if (result == STEP_MATCHED || result == STEP_FAILED || comb == KX_COMB_NEXT)
          break;  // pass the result on
        if (comb == KX_COMB_CHILD) {
          result = STEP_RETRY_DESCENDANT;
          break;
        }
        if (result == STEP_RETRY_DESCENDANT && comb == KX_COMB_SUBSEQUENT)
          break;
        state = ADVANCE;  // descendant or subsequent sibling: try the next candidate
        break;
      }
    }
  }
}

int match_selector_in_tree(const kx_style_env *env, kx_node *scope, kx_node *holder,
                           const kx_css_selector *selector, kx_node *node) {
  return match_selector_indexed(env, NULL, scope, holder, selector, node);
}

int match_selector_indexed(const kx_style_env *env, css_sibling_index *siblings, kx_node *scope,
                           kx_node *holder, const kx_css_selector *selector, kx_node *node) {
  match_call mc;
  match_call_init(&mc, env, scope, holder);
  mc.siblings = siblings;
  return structural(&mc, selector, node);
}

int kx_css_selector_matches(const kx_style_env *env, const kx_css_selector *selector,
                            kx_node *node) {
  if (!selector || selector->pseudo_element)
    return 0;
  return match_selector_in_tree(env, env ? env->match_scope : NULL, NULL, selector, node);
}
