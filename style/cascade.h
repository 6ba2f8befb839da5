// The cascade: computed styles for every element of a document, the rule
// index of a sheet, and custom properties with var() substitution.
//
// Ownership words as in style/kx_style.h: "returns owned" means the caller
// frees the result with the named function; "borrows" means no reference is
// kept; "takes" means the callee now owns it. Freeing NULL does nothing.
//
// Used by the thread that owns the pages. A style pass keeps its state in
// a pass record that kx_css_compute makes when the pass begins and frees
// when it ends, and hands to the calls below; the page's inputs come from
// its kx_style_env, which the pass record borrows and hands on. What stays process-wide is
// named, with its thread rule, where it is kept: caches whose entries hold
// for every page (the parse cache of substituted declarations, the style
// record pool, two constant values) and switches that tests flip.
#pragma once

#include <glib.h>
#include <stdint.h>

#include "core/kx_core.h"
#include "style/kx_style.h"
#include "style/props.h"
#include "style/sheet.h"

// ---------------------------------------------------------------------------
// Computed styles (the kx_style record and kx_css_compute are public, in
// style/kx_style.h)
// ---------------------------------------------------------------------------

// The hash of an id (salt 'i') or class name (salt 'c') of `len` bytes as
// the ancestor filter keeps it; never 0.
uint32_t css_ancestor_hash(char salt, const char *text, size_t len);

// The sheet's rule index, built on the first call and kept in the sheet
// until the sheet is freed (borrowed); NULL for a NULL sheet.
kx_rule_index *kx_css_rule_index_ensure(kx_stylesheet *sheet);

// Turns the cascade's reuse of work on (1, the default) or off (0): the
// shared custom-property tables, the memo of resolved custom properties and
// the cache of parsed substituted declarations. The computed styles are the
// same either way; tests compare the two.
void kx_css_cascade_set_caches(int enabled);

// Turns style sharing on (1, the default) or off (0): an element whose
// parent has the same style record as an element styled shortly before,
// and which gathers the same declarations from the same rules (and the same
// presentational hints, no style attribute, outside any query container),
// gets that element's record instead of a new one. The computed styles are
// the same either way; tests compare the two.
void kx_css_cascade_set_sharing(int enabled);

// Switches the ancestor filter of the cascade walk (on by default): a
// selector that needs an ancestor with an id or class that no ancestor of
// the element has is rejected without walking the tree. The computed
// styles are the same either way; tests compare the two.
void kx_css_cascade_set_ancestor_filter(int enabled);

// ---------------------------------------------------------------------------
// Rule index (shared by the cascade files)
// ---------------------------------------------------------------------------

// A list of rule numbers (indexes into the sheet's rules) in rule order,
// each at most once.
struct kx_rule_list {
  const int32_t *items;
  uint32_t len;
};

// Rule numbers keyed by the rightmost compound of their selectors. Every
// array of the index, the lists' numbers among them, lies in its own arena;
// the tables' keys are borrowed from the sheet's selector records (or, for
// a name with capitals, a lower-cased copy in the arena). The sheet frees
// the index through its rule_index_free, before its own arena.
//
// OPTIMIZATION: the lists are built in two passes, one counting the
// entries of each key and one writing them into one array at their
// offsets, rather than a growing array per key.
struct kx_rule_index {
  kx_sel_arena *arena;   // every array below and the copied keys
  GHashTable *by_id;     // id text (exact) -> GUINT_TO_POINTER(list number + 1)
  GHashTable *by_class;  // class name (exact), likewise
  GHashTable *by_tag;    // ASCII lower-cased tag name, likewise
  GHashTable *by_attr;   // ASCII lower-cased attribute name, likewise
  kx_rule_list *lists;   // list_count lists, keyed by the tables
  uint32_t list_count;
  kx_rule_list full_check;  // rules tested for every element
  uint32_t *rule_pseudo; // per rule: bit (1 << code) for each pseudo-element its selectors use
  // OPTIMIZATION: what the gather reads of every candidate rule, kept in
  // flat arrays so that testing a rule touches few cache lines.
  uint32_t *rule_first;  // per rule: its first entry in sels
  uint32_t *rule_count;  // per rule: its number of entries in sels
  uint8_t *rule_flags;   // per rule: KX_RULE_HAS_* bits
  struct kx_rule_sel *sels;
};

enum { KX_RULE_ANCESTOR_HASHES = 4 };

// The selectors of the indexed rules in rule order.
struct kx_rule_sel {
  const struct kx_css_selector *selector;
  int32_t pseudo_element;
  int32_t a, b, c;
  // Hashes (css_ancestor_hash) of ids and classes that some ancestor of a
  // matching element must carry, 0-terminated when fewer than four.
  uint32_t ancestor_hashes[KX_RULE_ANCESTOR_HASHES];
};

enum {
  KX_RULE_HAS_MEDIA = 1,
  KX_RULE_HAS_CONTAINER = 2,
  KX_RULE_HAS_SCOPES = 4,
  // Some selector of the rule can match one of two siblings with the same
  // name and attributes and not the other (selector_sensitive in
  // cascade_index.cpp), or the rule is scoped.
  KX_RULE_SIBLING_SENSITIVE = 8,
  // As KX_RULE_SIBLING_SENSITIVE for any compound of its selectors, not
  // only the subject's: the rule can tell apart two cousins whose parents
  // are like siblings.
  KX_RULE_CHAIN_SENSITIVE = 16,
};

// Borrowed list of `name` in one of the index's tables (exact lookup), or
// NULL.
const kx_rule_list *css_index_lookup(const kx_rule_index *index, GHashTable *table,
                                     const char *name);
// The same in a table of lower-cased keys (ASCII case-insensitive lookup).
const kx_rule_list *css_index_lookup_ci(const kx_rule_index *index, GHashTable *table,
                                        const char *name);

// ---------------------------------------------------------------------------
// Cascade candidates (shared by the cascade files)
// ---------------------------------------------------------------------------

// Cascade keys of one candidate, compared in the order of match_cmp.
struct kx_css_keys {
  int32_t origin;     // 0 user agent, 1 author
  int32_t a, b, c;    // specificity
  int32_t sheet;      // 0 built-in sheet, hints and style attribute; 1.. author sheets
  int32_t layer;      // page-wide layer position; INT32_MAX when unlayered
  int32_t proximity;  // 0 outside @scope; INT32_MAX - generations inside
  int32_t rule;       // rule order; INT32_MIN hints, INT32_MAX style attribute
  int32_t decl;       // declaration number within the rule
  int32_t important;  // 1 for !important
};

// One declaration competing for a property. The value is borrowed from its
// rule (or from the made-values array of the element).
struct kx_css_match {
  kx_css_keys keys;
  kx_css_value *value;
  int32_t prop;
};

// One custom-property declaration; name and text are borrowed.
struct kx_css_var_match {
  kx_css_keys keys;
  const char *name;
  const char *text;
};

// One declaration whose value holds var(); its importance is that of the
// pending declaration (keys.important is the same flag). Borrowed.
struct kx_css_pending_match {
  kx_css_keys keys;
  const kx_css_pending_decl *pending;
  int32_t stable;  // 1 when the declaration lives as long as the pass (a sheet's rule)
};

// Orderings: negative when a sorts before b. A later candidate beats an
// earlier one.
int match_cmp(const kx_css_match *a, const kx_css_match *b);
// Sorts candidates by match_cmp, keeping the order of equal ones.
void css_sort_matches(kx_css_match *matches, guint count);
int var_match_cmp(const kx_css_var_match *a, const kx_css_var_match *b);
int pending_match_cmp(const kx_css_pending_match *a, const kx_css_pending_match *b);

// ---------------------------------------------------------------------------
// Custom properties and var()
// ---------------------------------------------------------------------------

// Longest text a var() substitution may produce; a longer result makes the
// reference (or the declaration) invalid.
enum { KX_CSS_VAR_MAX_TEXT = 1 << 20 };
// Deepest chain of custom properties referring to each other that is
// followed; a deeper reference is invalid.
enum { KX_CSS_VAR_MAX_NESTING = 17 };

// What a style pass keeps about custom properties, part of the cascade's
// pass record: filled by css_vars_pass_begin, dropped by css_vars_pass_end.
struct css_vars_pass {
  const kx_style_env *env;  // the page's record (borrowed; NULL: the defaults)
  GHashTable *registered;  // name -> const kx_css_property_rule* (borrowed from the sheets), or NULL
  GHashTable *memos;       // custom-property table (or the NULL key) -> its memo, or NULL
  gsize bytes;             // substituted text made so far; past a budget resolutions fail
};

// Returns the custom-property table of an element (a reference the caller
// owns, g_hash_table_unref), or NULL when the parent has no or an empty
// table, no property is registered and there are no candidates. The
// candidates are sorted in place. Without candidates the parent's table is
// shared when nothing would change it. `pass` (borrowed) gives the
// registered properties; NULL: none.
GHashTable *build_vars_for_element(const css_vars_pass *pass, const kx_style *parent,
                                   kx_css_var_match *candidates, guint count);

// Substitutes each pending candidate against the table, parses the result
// and appends one candidate per longhand to `matches` (a GArray of
// kx_css_match); every value it hands out is also appended, with a
// reference, to `made` (a GPtrArray of kx_css_value that the caller
// releases once the element is done). The pending array is sorted in place.
// `pass` (borrowed; NULL outside a pass) keeps the memos of the tables.
void resolve_pending_into_matches(css_vars_pass *pass, kx_css_pending_match *pending, guint count,
                                  GHashTable *table, GArray *matches, GPtrArray *made);

// Returns owned (g_free): the text with every var() replaced from the table
// (NULL table: only fallbacks), or NULL for a NULL text. Clears *valid when
// a reference can be resolved neither from the table nor by its fallback,
// when references nest deeper than KX_CSS_VAR_MAX_NESTING, when a custom
// property is part of a reference cycle and has no usable fallback, or when
// the result would pass KX_CSS_VAR_MAX_TEXT bytes. Each custom property of
// the table is resolved once per call (outside any style pass).
char *substitute_vars_with_valid(const char *text, GHashTable *table, int depth, int *valid);

// Called by kx_css_compute around a pass: fills the pass's record with the
// page's registered custom properties (sheets in cascade order, built-in
// first), and frees what the record holds.
void css_vars_pass_begin(css_vars_pass *pass, const kx_style_env *env, kx_stylesheet *const *sheets,
                         int32_t count);
void css_vars_pass_end(css_vars_pass *pass);

// ---------------------------------------------------------------------------
// Computed values (shared by the cascade files)
// ---------------------------------------------------------------------------

// The absolute values a pass made, shared by the styles of the pass
// (computed.cpp), part of the cascade's pass record.
struct css_converted;

// Returns owned (css_converted_free): an empty table for one pass.
css_converted *css_converted_new(void);
void css_converted_free(css_converted *converted);

// Picks the winners of the candidates into the style (sorting them in
// place), applies CSS-wide keywords and inheritance from parent (may be
// NULL), resolves currentcolor and transparent, the font size and the
// relative lengths. root_font_size is the rem base of the pass (0 or less:
// not yet known). With `converted` (borrowed, may be NULL) absolute values
// made from the same declaration and font sizes are shared by the styles
// of the pass instead of being made for each.
void cascade_for(const kx_style_env *env, css_converted *converted, kx_css_match *candidates,
                 guint count, kx_style *style,
                 const kx_style *parent, double root_font_size);

// The computed values that depend on other values of the style or on the
// parent (may be NULL: the root): blockified display, float beside
// position, border, outline and column-rule widths beside their styles, the
// overflow pair, bolder and lighter, percentage line heights (against
// font_size, the style's computed font size in px). Called by cascade_for.
void css_adjust_computed(kx_style *style, const kx_style *parent, double font_size);

// 1 while the cascade's reuse of work is on (kx_css_cascade_set_caches).
int css_cascade_caches_enabled(void);

// The kx_style_sub position of a pseudo-element code (1 to 8), or -1.
int css_style_sub_slot(int32_t pseudo_element);

// Returns a zero-filled style record from the arena of style records.
kx_style *css_style_take(void);

// Adds an owner to a record of css_style_take (NULL is allowed); each
// owner lets go with kx_style_free, and the last one releases the record.
// Returns the record.
kx_style *css_style_share(kx_style *style);
