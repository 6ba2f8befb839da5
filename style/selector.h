// Selectors: the parsed record of a selector list and the matcher that tests
// it against elements of the document tree, plus the element-state
// predicates behind the form, language and direction pseudo-classes.
//
// Every selector of the engine (style rules, @scope preludes, @supports
// selector(), the DOM query functions, element inspection) goes through the
// one parser and the one matcher declared here. Parsing never fails as a
// whole: a construct the engine does not know either ends the selector or
// marks its compound as unsupported, which then never matches.
//
// Ownership words as in style/kx_style.h. Main thread only.
#pragma once

#include "style/kx_style.h"

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

// The combinator written before a compound.
enum kx_combinator : int32_t {
  KX_COMB_NONE = 0,
  KX_COMB_DESCENDANT = 1,  // whitespace
  KX_COMB_CHILD = 2,       // ">"
  KX_COMB_NEXT = 3,        // "+"
  KX_COMB_SUBSEQUENT = 4,  // "~"
};

enum kx_pseudo_element : int32_t {
  KX_PSEUDO_NONE = 0,
  KX_PSEUDO_BEFORE = 1,
  KX_PSEUDO_AFTER = 2,
  KX_PSEUDO_FIRST_LETTER = 3,
  KX_PSEUDO_FIRST_LINE = 4,
  KX_PSEUDO_SELECTION = 5,
  KX_PSEUDO_MARKER = 6,
  KX_PSEUDO_BACKDROP = 7,
  KX_PSEUDO_PLACEHOLDER = 8,
};

enum kx_attr_op : int32_t {
  KX_ATTR_OP_EXISTS = 0,     // [name]
  KX_ATTR_OP_EQUALS = 1,     // =
  KX_ATTR_OP_PREFIX = 2,     // ^=
  KX_ATTR_OP_SUFFIX = 3,     // $=
  KX_ATTR_OP_SUBSTRING = 4,  // *=
  KX_ATTR_OP_INCLUDES = 5,   // ~=
  KX_ATTR_OP_DASHMATCH = 6,  // |=
};

// Pseudo-class kinds. NTH_* (15 to 18), LANG and DIR are reached only with
// an argument; FOCUS also stands for :focus-visible.
enum kx_pseudo_kind : int32_t {
  KX_PC_FIRST_CHILD = 0,
  KX_PC_LAST_CHILD = 1,
  KX_PC_ONLY_CHILD = 2,
  KX_PC_ONLY_OF_TYPE = 3,
  KX_PC_FIRST_OF_TYPE = 4,
  KX_PC_LAST_OF_TYPE = 5,
  KX_PC_EMPTY = 6,
  KX_PC_ROOT = 7,
  KX_PC_CHECKED = 8,
  KX_PC_DISABLED = 9,
  KX_PC_ENABLED = 10,
  KX_PC_REQUIRED = 11,
  KX_PC_OPTIONAL = 12,
  KX_PC_VALID = 13,
  KX_PC_INVALID = 14,
  KX_PC_NTH_CHILD = 15,
  KX_PC_NTH_LAST_CHILD = 16,
  KX_PC_NTH_OF_TYPE = 17,
  KX_PC_NTH_LAST_OF_TYPE = 18,
  KX_PC_LINK = 19,
  KX_PC_VISITED = 20,
  KX_PC_ANY_LINK = 21,
  KX_PC_HOVER = 22,
  KX_PC_ACTIVE = 23,
  KX_PC_FOCUS = 24,
  KX_PC_FOCUS_WITHIN = 25,
  KX_PC_TARGET = 26,
  KX_PC_DEFINED = 27,
  KX_PC_SCOPE = 28,
  KX_PC_PLACEHOLDER_SHOWN = 29,
  KX_PC_READ_ONLY = 30,
  KX_PC_READ_WRITE = 31,
  KX_PC_LANG = 32,
  KX_PC_DIR = 33,
  KX_PC_OPEN = 34,
  KX_PC_POPOVER_OPEN = 35,
  // Shadow-tree selectors; they match only inside a shadow tree
  // (match_selector_in_tree). "of" holds the argument of
  // :host(), :host-context() and ::slotted().
  KX_PC_HOST = 36,
  KX_PC_HOST_CONTEXT = 37,
  KX_PC_SLOTTED = 38,
  // Engine-only pseudo-classes (see css_selector_engine_names): an element
  // carrying KX_NODE_MARK_FRAME_LOADED, and the element whose style scope
  // number (style/scoping.h) is `a`.
  KX_PC_FRAME_LOADED = 39,
  KX_PC_STYLE_SCOPE = 40,
  KX_PC_COUNT = 41,
};

enum {
  // A selector group parsed at a nesting depth above this is empty. Top-level
  // lists are depth 0; each :is(), :where(), :not(), :has() and "of S"
  // argument is one level deeper than the selector holding it.
  KX_CSS_MAX_SELECTOR_NESTING = 48,
  // A complex selector with more compounds than this is invalid (dropped), so
  // that matching never needs more than a fixed amount of state per selector.
  KX_CSS_MAX_SELECTOR_COMPOUNDS = 256,
  // :has() looks at most this many levels below the element.
  KX_CSS_MAX_HAS_DEPTH = KX_TREE_MAX_DEPTH + 1,
};

// ---------------------------------------------------------------------------
// The arena of selector records
// ---------------------------------------------------------------------------
//
// Every record below (selectors, compounds, their predicate arrays, nested
// groups and every string they point to) is allocated in one arena and
// lives exactly as long as it: a sheet's arena holds the selectors of its
// rules and @scope conditions and is freed with the sheet
// (kx_css_stylesheet_free); a selector list parsed on its own holds its own
// (kx_css_selector_list_free). Nothing frees a record on its own, so a
// record cannot be freed while its owner still hands it out, and no record
// outlives its owner. Arrays are made at their exact size once their
// compound or list is read.
struct kx_sel_arena;

// Returns owned (kx_sel_arena_free), never NULL.
kx_sel_arena *kx_sel_arena_new(void);
// Frees the arena with every record in it; NULL allowed.
void kx_sel_arena_free(kx_sel_arena *arena);
// `size` bytes aligned for any record, not cleared; never NULL.
void *kx_sel_arena_alloc(kx_sel_arena *arena, size_t size);
// A copy of `length` bytes of text with a terminating zero.
char *kx_sel_arena_strndup(kx_sel_arena *arena, const char *text, size_t length);
// The bytes the arena holds from the system (its blocks), for measurements.
size_t kx_sel_arena_bytes(const kx_sel_arena *arena);

// A point of the arena to go back to: kx_sel_arena_rollback frees
// everything allocated after kx_sel_arena_mark returned it (the parser
// drops the records of a selector that turns out invalid).
struct kx_sel_arena_mark {
  void *block;
  size_t used;
  size_t next;
};
kx_sel_arena_mark kx_sel_arena_mark_get(const kx_sel_arena *arena);
void kx_sel_arena_rollback(kx_sel_arena *arena, kx_sel_arena_mark mark);

// ---------------------------------------------------------------------------
// Records (all held by an arena)
// ---------------------------------------------------------------------------

struct kx_css_selector;

// A selector group: the members of a comma-separated list, in order.
struct kx_css_selector_group {
  kx_css_selector **items;  // `len` selectors
  uint32_t len;
};

// One attribute selector.
struct kx_attr_pred {
  const char *name;   // ASCII lower-cased
  int32_t op;         // kx_attr_op
  const char *value;  // NULL for KX_ATTR_OP_EXISTS
  int32_t ci;         // 1 when the "i" flag was given
};

// One pseudo-class.
struct kx_pseudo_pred {
  int32_t kind;                // kx_pseudo_kind
  int32_t a, b;                // An+B of the nth kinds, else 0
  const char *arg;             // text of :lang() and :dir(), else NULL
  kx_css_selector_group *of;   // selector group of "of S", :host(), ::slotted(), else NULL
};

// One compound selector. Every array pointer is NULL while its count is 0.
struct kx_css_simple {
  const char *tag;        // ASCII lower-cased, "*" for universal, or NULL
  const char *id;         // case kept, or NULL
  const char **classes;   // class names as written
  kx_attr_pred *attrs;    // in source order
  kx_pseudo_pred *pseudos;  // in source order
  kx_css_selector_group *is_groups;   // one per :is() / :where()
  kx_css_selector_group *not_groups;  // one per :not()
  kx_css_selector_group *has_groups;  // one per :has()
  uint32_t tag_id;        // kx_tag_lookup(tag), set with it; 0 when unknown
  uint32_t class_count, attr_count, pseudo_count;
  uint32_t is_count, not_count, has_count;
  int8_t combinator;      // kx_combinator written before the compound
  int8_t unsupported;     // 1: holds something that cannot match; never matches
};

// One complex selector.
struct kx_css_selector {
  kx_css_simple *compounds;  // compound_count records, left to right; never empty once parsed
  uint32_t compound_count;
  int32_t pseudo_element;    // kx_pseudo_element
  int32_t spec_a;            // ids
  int32_t spec_b;            // classes, attributes, pseudo-classes
  int32_t spec_c;            // types, pseudo-elements
};

// A selector list parsed on its own (kx_css_parse_selector_list): the
// arena and the group it holds.
struct kx_css_selector_list {
  kx_sel_arena *arena;
  kx_css_selector_group group;
};

// ---------------------------------------------------------------------------
// Parsing
// ---------------------------------------------------------------------------

// Engine-only selector names, for sheets the engine writes: state the
// engine keeps on nodes rather than in attributes, so that no page can set,
// see or select it. ":-kx-frame-loaded" is known only where `frame_loaded`
// is set (the built-in sheet) and ":-kx-scope(N)" only for N equal to
// `scope` (a sheet rewritten for that scope, style/scoping.h); anywhere
// else, page selectors included, they are unknown names that never match.
struct css_engine_names {
  int frame_loaded;
  int32_t scope;  // 0: none
};
// The parses below take the engine names they accept as an argument
// (borrowed; NULL: none, as for every page selector).
// The style scope number written in [start, end): 1 to 10 decimal digits
// with optional blanks around them, at most INT32_MAX; 0 for anything else.
int32_t css_scope_number_read(const char *start, const char *end);

// Returns owned (kx_css_selector_list_free; declared with its readers in
// style/kx_style.h) list of the valid members of a comma-separated selector
// list; never NULL, empty for NULL or "". Members that yield no compound are
// dropped; parsing stops at a character that cannot start a selector.

// Returns the group parsed from `length` bytes of text at nesting `depth`,
// held by `arena`; empty (never NULL) when depth is above
// KX_CSS_MAX_SELECTOR_NESTING. Members that do not parse are left out and
// the others kept (a forgiving list, as :is() and :where() take).
kx_css_selector_group *parse_selector_group(kx_sel_arena *arena, const char *text, size_t length,
                                            int depth, const css_engine_names *names);

// Parses one complex selector at *cursor (not beyond end) into `arena` and
// leaves the cursor where it stopped: at a ",", a "{" or the end. Returns
// the record, or NULL (the arena as before the call) when no compound was
// parsed, when the selector breaks the grammar (a stray character, an empty
// or unclosed bracket, a dangling combinator, a colon, "#" or "." without a
// name; the cursor then moves on to the "," or "{" that ends it) or when it
// has more than KX_CSS_MAX_SELECTOR_COMPOUNDS compounds (the cursor still
// moves past it).
kx_css_selector *parse_one_selector(kx_sel_arena *arena, const char **cursor, const char *end,
                                    int depth, const css_engine_names *names);

// The position of the word "of" (any case) in the range that lies outside
// quotes, comments, parentheses and brackets, starts the range or follows a
// blank, and ends the range or is followed by a blank; NULL when none.
const char *css_find_nth_of(const char *start, const char *end);

// Reads An+B from `length` bytes ("odd", "even", "2n+1", "-n+3", "5", ...;
// blanks ignored) into *a and *b, each clamped to -1000000..1000000. Text
// that is not An+B gives numbers that match nothing sensible but never fails.
void parse_anb(const char *text, size_t length, int32_t *a, int32_t *b);

// ---------------------------------------------------------------------------
// Sibling positions
// ---------------------------------------------------------------------------
//
// A style pass keeps one sibling index (sibling_index.cpp) for the
// pseudo-classes that count siblings: a parent's element children are
// counted once, when the first of them is asked about. The index holds for
// the tree as it was when it counted; its owner makes a new one whenever
// the tree may have changed (a pass makes its own and frees it at its end).

// Positions from 1 among the element children of the parent: all of them
// from the start and from the end, and those of the element's own name
// (an element without a name counts alone).
struct css_sibling_pos {
  uint32_t index, from_end;
  uint32_t type_index, type_from_end;
};

struct css_sibling_index;
// Returns owned (css_sibling_index_free), empty.
css_sibling_index *css_sibling_index_new(void);
void css_sibling_index_free(css_sibling_index *index);
// The positions of an element (borrowed from the index, valid until it is
// freed); NULL for a NULL index, a non-element or an element without a
// parent.
const css_sibling_pos *css_sibling_index_get(css_sibling_index *index, const kx_node *el);

// ---------------------------------------------------------------------------
// Matching
// ---------------------------------------------------------------------------
//
// Matching reads the focus node, target fragment and defined custom
// elements of the page's record `env` (borrowed; NULL: the defaults), given
// to each call. It finds a match whenever one exists (it backtracks over
// descendant and sibling combinators) and stays polynomial on hostile
// selectors: results of compounds with nested groups are remembered per
// element for the duration of one call, in a record of that call.


// 1 when the selector matches the element; NULL selectors, non-elements and
// selectors with a pseudo-element never match. :scope is env's match_scope.
int kx_css_selector_matches(const kx_style_env *env, const kx_css_selector *selector,
                            kx_node *node);
// The complex-selector matcher (the pseudo-element is not looked at) inside
// a shadow tree (`holder` NULL: the document), with `scope` (NULL: the
// root) as what :scope matches: `holder` is a shadow-root holder whose
// parent element is the host. Within the call combinators do not leave the
// tree: the parent of the holder's children is the host, which matches only
// compounds holding :host or :host-context() and has no parent or siblings;
// :host matches the host and ::slotted() the host's children other than the
// holder. The cascade matches a shadow root's sheet this way.
int match_selector_in_tree(const kx_style_env *env, kx_node *scope, kx_node *holder,
                           const kx_css_selector *selector, kx_node *node);
// The same within a style pass, whose sibling index (borrowed; NULL: none)
// answers the nth and of-type pseudo-classes without counting siblings.
int match_selector_indexed(const kx_style_env *env, css_sibling_index *siblings, kx_node *scope,
                           kx_node *holder, const kx_css_selector *selector, kx_node *node);
// The compound matcher; 0 for NULL, non-elements and unsupported compounds.
int match_simple(const kx_style_env *env, const kx_css_simple *compound, kx_node *node);

// ---------------------------------------------------------------------------
// Element-state predicates (each 1 or 0; none changes the tree)
// ---------------------------------------------------------------------------

// :checked: an option with "selected", or a checkbox or radio input with
// "checked".
int kx_el_is_checked(kx_node *node);
// Whether the element is a candidate for constraint validation.
int kx_css_node_will_validate(kx_node *node);
// Whether a candidate satisfies its constraints (0 for non-candidates).
int kx_css_control_is_valid(kx_node *node);
// :placeholder-shown.
int kx_el_placeholder_shown(kx_node *node);
// :read-write (its negation is :read-only).
int kx_el_is_read_write(kx_node *node);
// :lang() with the argument text of the pseudo-class (comma-separated
// ranges, "*" and "*-XX" wildcards).
int kx_css_lang_matches(kx_node *node, const char *ranges);
// The directionality, "ltr" or "rtl" (static strings), for :dir().
const char *kx_css_node_dir(kx_node *node);
// The pattern attribute test: the whole value (NULL as "") must match the
// pattern; a NULL, empty or invalid pattern matches.
int kx_css_value_matches_pattern(const char *value, const char *pattern);
