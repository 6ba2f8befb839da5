// Parsed style sheets: the sheet record with its style rules and the records
// of its at-rules (@import, @layer, @scope, @font-face, @keyframes,
// @property), the stylesheet parser, the nesting flattener that runs before
// it, and @supports conditions.
//
// Ownership words as in style/kx_style.h: "returns owned" means the caller
// frees the result with the named function; "borrows" means no reference is
// kept; "takes" means the callee now owns it. Freeing NULL does nothing.
// Every string in these records is UTF-8, allocated with GLib and owned by
// the record that holds it.
//
// Main thread only: a parse keeps its count of open nested blocks in one
// process-wide variable, so two parses never run at the same time.
#pragma once

#include <glib.h>
#include <stdint.h>

#include "style/kx_style.h"
#include "style/props.h"
#include "style/selector.h"

// Writes the viewport of `env` (NULL: the defaults) as "WxH" into `out`: the part of a
// cache key for text whose parse reads the viewport (calc() turns viewport
// units into px as it is parsed).
enum { CSS_VIEWPORT_KEY_SIZE = 2 * G_ASCII_DTOSTR_BUF_SIZE + 2 };
void css_viewport_key(const kx_style_env *env, char out[CSS_VIEWPORT_KEY_SIZE]);

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

// One stop of a keyframe set. Offsets are percentages as written (not
// clamped); each value has a present flag.
struct kx_keyframe_stop {
  double offset;
  double opacity;
  int32_t has_opacity;
  kx_css_transform_list transform;  // at most KX_CSS_MAX_TRANSFORM_OPS functions
  int32_t has_transform;
  kx_css_rgba color;
  int32_t has_color;
  kx_css_rgba background;           // background-color (or background) colour
  int32_t has_background;
};

// One @keyframes block: its name and its stops sorted by offset (stable, so
// equal offsets keep source order). Cleared by keyframes_clear.
struct kx_anim_keyframes {
  char *name;
  int32_t stop_count;
  kx_keyframe_stop *stops;  // owned array of stop_count records (g_free)
  GPtrArray *media_conds;   // enclosing @media query lists (owned, outermost first), or NULL
};

// One @font-face block: the family and the one source URL chosen from its
// src descriptors, as written until kx_css_stylesheet_resolve_urls resolves
// it. Cleared by font_face_clear.
struct kx_css_font_face {
  char *family;
  char *src;
  GPtrArray *media_conds;  // enclosing @media query lists (owned, outermost first), or NULL
};

// One @property block. Cleared by property_rule_clear.
struct kx_css_property_rule {
  char *name;           // the custom-property name, with its "--"
  char *initial_value;  // NULL when the block gave none
  int32_t inherits;     // 1 unless the block said "inherits: false"
  int32_t has_initial_value;
  GPtrArray *media_conds;  // enclosing @media query lists (owned, outermost first), or NULL
};

// One @import statement, for the caller to fetch. Cleared by
// css_import_clear.
struct kx_css_import {
  char *url;    // exactly as written, not resolved
  char *layer;  // full name of the layer the imported sheet goes into, or NULL
  char *media;  // trimmed media text after the URL and layer, or NULL
};

// One @scope condition of a rule, held with its groups by the sheet's
// arena.
struct kx_css_scope {
  kx_css_selector_group *root;   // the scope roots (":root" when none was written)
  kx_css_selector_group *limit;  // the scope limits, or NULL
};

// An @scope prelude while its block is parsed. Freed by
// kx_css_scope_text_free.
struct kx_css_scope_text {
  char *start;  // scope-start selector text, or NULL
  char *end;    // scope-end selector text, or NULL
};

// The declarations of a style rule: an array of exactly `len` records in
// the sheet's arena (NULL when empty); each holds one value reference,
// given up by kx_css_rule_clear.
struct kx_css_decl_array {
  kx_css_decl *items;
  uint32_t len;
};

// One style rule, held by its sheet's arena with its selectors; what it
// holds outside the arena (declarations, tables, texts) is freed by
// kx_css_rule_clear. The declaration parser (style/props.h) fills decls and
// the three text records that follow it.
struct kx_css_rule {
  kx_css_selector_group selectors;     // at least one, in the sheet's arena
  kx_css_decl_array decls;             // shorthands expanded
  GHashTable *custom_props;            // "--name" -> value text, or NULL
  GHashTable *important_custom_props;  // names declared !important, or NULL
  GArray *pending_decls;               // kx_css_pending_decl with var(), or NULL
  char *layer;                         // full dotted name of the innermost @layer, or NULL
  char *container_cond;                // @container conditions joined "%s and %s", or NULL
  GPtrArray *scopes;                   // kx_css_scope * (in the arena), outermost first, or NULL
  int32_t order;                       // source order of the style-rule attempt
  // The @media conditions around the rule, decided by the cascade through
  // kx_css_rule_media_matches rather than at parse time. media_cond is the
  // text, outer first, joined "%s and %s" (for reading); media_conds holds
  // each enclosing query list on its own (owned strings, outermost first),
  // because a joined text cannot keep the meaning of lists with commas,
  // "or" or "not". Both NULL outside @media.
  char *media_cond;
  GPtrArray *media_conds;
};

// The cascade's index of a sheet's rules; built and owned through
// rule_index_free by the cascade.
struct kx_rule_index;

// One parsed sheet.
struct kx_stylesheet {
  // The arena of the rule records and of every selector record of the
  // sheet; freed last, with the sheet.
  kx_sel_arena *arena;
  GPtrArray *rules;             // kx_css_rule * (in the arena; kx_css_rule_clear); never NULL
  GArray *imports;              // kx_css_import; NULL until the first record
  GPtrArray *layer_names;       // owned strings in order of first registration; or NULL
  GHashTable *layer_order;      // name (the strings of layer_names) -> GINT_TO_POINTER(1-based position)
  GArray *font_faces;           // kx_css_font_face; NULL until the first @font-face block
  GArray *keyframes;            // kx_anim_keyframes; NULL until the first set
  GArray *property_rules;       // kx_css_property_rule; NULL until the first record
  uint32_t has_container_rules; // 1 when the sheet held an @container block
  uint32_t pseudo_mask;         // pseudo-elements used; written by the cascade, 0 after parsing
  kx_rule_index *rule_index;    // built lazily by the cascade, or NULL
  // Set by whoever builds rule_index; the sheet calls it when freed.
  void (*rule_index_free)(kx_rule_index *index);
};

// ---------------------------------------------------------------------------
// Sheets (parse, free, URL resolution, forced layers and the font-face
// readers are public, in style/kx_style.h)
// ---------------------------------------------------------------------------

// kx_css_stylesheet_parse of a sheet the engine wrote, whose selectors may
// use the engine-only names `names` (borrowed; see css_engine_names in
// style/selector.h). Returns owned, never NULL.
struct css_engine_names;
kx_stylesheet *css_stylesheet_parse_engine(const kx_style_env *env, const char *text,
                                           gssize length, const css_engine_names *names);
// Frees what one rule holds outside its sheet's arena: declarations, text
// records and conditions (the record and its selectors go with the arena).
void kx_css_rule_clear(kx_css_rule *rule);
// 1 when every @media condition around the rule matches the viewport and
// preferences of the page's record `env` (borrowed; NULL: the defaults)
// (or it has none; also for NULL), else 0. The cascade calls it for each
// rule, so one parsed sheet serves every width.
int kx_css_rule_media_matches(const kx_style_env *env, const kx_css_rule *rule);
// The same test for a list of enclosing @media query lists (the
// media_conds of a rule or of a font-face, keyframes or @property record;
// NULL matches).
int kx_css_media_conds_match(const kx_style_env *env, const GPtrArray *conds);

// ---------------------------------------------------------------------------
// Layers
// ---------------------------------------------------------------------------

// Adds a copy of `name` to layer_names and layer_order unless it is there;
// NULL sheet, NULL or empty name are ignored.
void css_layer_register(kx_stylesheet *sheet, const char *name);
// Returns owned (g_free): the full name for an @layer block prelude
// [start, end): parent.prelude (the trimmed prelude alone without a
// parent), or a new anonymous name for an empty prelude; registers it.
char *css_layer_name_from_range(kx_stylesheet *sheet, const char *parent, const char *start,
                                const char *end);
// Registers the comma-separated names of an @layer statement, each prefixed
// with parent and "." when parent is given and non-empty.
void css_layer_register_list(kx_stylesheet *sheet, const char *parent, const char *start,
                             const char *end);

// ---------------------------------------------------------------------------
// Records of at-rules
// ---------------------------------------------------------------------------

// Returns owned (kx_css_scope_text_free): the checked @scope prelude
// [start, end), or NULL when it is not valid.
kx_css_scope_text *css_scope_text_from_prelude(const char *start, const char *end,
                                               const css_engine_names *names);
void kx_css_scope_text_free(kx_css_scope_text *scope);
// Clear functions of the record arrays (they take a pointer to the record).
void css_import_clear(void *record);
void font_face_clear(void *record);
void keyframes_clear(void *record);
void property_rule_clear(void *record);

// Readers of the @font-face, @keyframes (and @-webkit-keyframes) and
// @property at-rules: *cursor is just after the at-rule's name; they move it
// past what they consumed and append their record to the sheet. A NULL
// sheet reads the same way and records nothing (for blocks whose @media did
// not match when the sheet was parsed).
void css_read_font_face(const char **cursor, const char *end, kx_stylesheet *sheet);
void css_read_keyframes(const char **cursor, const char *end, kx_stylesheet *sheet);
void css_read_property_rule(const char **cursor, const char *end, kx_stylesheet *sheet);

// The preference score of a font source URL; -1 rejects it.
int font_src_score(const char *url);
// 1 when url[0, path_end) is at least as long as suffix and ends in it
// (ASCII case-insensitive), else 0.
int font_url_suffix_eq(const char *url, const char *path_end, const char *suffix);
// -1, 0 or 1 as stop a's offset is below, equal to or above stop b's.
int keyframe_stop_cmp(const void *a, const void *b);

// ---------------------------------------------------------------------------
// Nesting flattener
// ---------------------------------------------------------------------------

// Deepest level that is written: a style rule or conditional block deeper
// than this disappears with its content.
enum { KX_CSS_MAX_FLATTEN_DEPTH = 128 };
// Longest selector text a nested rule may get. Each "&" repeats the parent
// selector, so without a bound a few nested "&&&&" rules grow exponentially;
// a nested rule whose selector would be longer is dropped with its block.
enum { KX_CSS_MAX_NESTED_SELECTOR = 65536 };

// css_block_bounds of the block opening at `open` (a "{"), which also sets
// *nested to 1 when css_scan_until(open + 1, *inner_end, "{") would find a
// "{" in the body (a nested block), else 0.
const char *css_block_bounds_nested(const char *open, const char *end, const char **inner_end,
                                    int *nested);
// The CSS-text rewriters (the nesting flattener, the iframe scoper) walk a
// rule list the same way and differ only in what they write for a style
// rule. 1 when the at-rule at `at` keeps rules in its block around what a
// rewriter writes there (@media, @supports, @container, @layer, @scope),
// else 0.
int css_at_rule_holds_rules(const char *at, const char *end);
// Writes the content [start, end) of such an at-rule's block, rewritten.
typedef void (*css_rules_rewrite_fn)(GString *out, const char *start, const char *end, void *data);
// One at-rule of a rule list being rewritten: `at` is its "@" and `stop`
// with `found` where css_scan_until(at, end, "{;}") stopped. An at-rule
// whose block holds rules is written with its block's content passed
// through `rewrite`; any other at-rule is copied as written (up to its ";"
// or to `stop` when nothing ends it). Returns where the walk goes on.
const char *css_rewrite_at_rule(GString *out, const char *at, const char *stop, char found,
                                const char *end, css_rules_rewrite_fn rewrite, void *data);
// Appends to `out` the flat form of the rule list [start, end): nested style
// rules become plain rules whose selectors use :is(); a whole sheet is
// flattened with depth 0.
void css_flatten_rule_list(GString *out, const char *start, const char *end, int depth);
// Appends the flat form of one style rule with the trimmed selector text and
// the body [body_start, body_end) (the text between its braces).
void css_flatten_style_rule(GString *out, const char *selector, const char *body_start,
                            const char *body_end, int depth);

// ---------------------------------------------------------------------------
// Support queries
// ---------------------------------------------------------------------------

// Deepest parenthesised group of an @supports condition that is evaluated;
// a deeper group is false.
enum { KX_CSS_MAX_SUPPORTS_DEPTH = 64 };

// Evaluates the condition at *cursor (terms joined by and/or, left to
// right); returns 1 or 0 and leaves the cursor after the last term read.
int supports_expr(const char **cursor, const char *end);
// Evaluates one term (a parenthesised declaration or condition, selector(),
// with an optional "not"); returns 1 or 0 and moves the cursor over it.
int supports_term(const char **cursor, const char *end);
// Borrows a kx_css_selector: 1 when nothing in it is marked unsupported,
// else 0 (also for NULL).
struct kx_css_selector;
int supports_selector_supported(const kx_css_selector *selector);
