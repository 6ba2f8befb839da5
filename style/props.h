// Properties of the style engine: the property table and name lookup, the
// declaration-block parser, the per-property value parsers, shorthand
// expansion, the gradient, image-set and grid grammars, and the text of a
// typed value.
//
// Ownership words as in style/kx_style.h: "returns owned" means the caller
// frees the result (values with kx_css_value_free, strings with g_free);
// "borrows" means no reference is kept; "takes" means the callee now owns it.
// Main thread only.
#pragma once

#include <glib.h>
#include <stdint.h>

#include "style/kx_style.h"

// ---------------------------------------------------------------------------
// Property table (the ids, KX_PROP_LIST and kx_css_prop_id are public, in
// style/kx_style.h)
// ---------------------------------------------------------------------------

// The property names, indexed by kx_prop.
extern const char *const kProp[KX_PROP_COUNT];
// The initial value texts of KX_PROP_LIST, indexed by kx_prop; NULL where
// the list gives none.
extern const char *const kPropInitial[KX_PROP_COUNT];

// kx_css_prop_id for a non-NULL name.
int prop_id(const char *name);
// The physical property name (static) of a logical longhand such as
// margin-inline-start, or NULL.
const char *alias_logical(const char *name);
// The physical id of an already lower-cased logical longhand name, or -1.
int prop_logical_id(const char *lower_name);

// ---------------------------------------------------------------------------
// Declarations
// ---------------------------------------------------------------------------

// One longhand declaration; an array of them owns one reference per value.
struct kx_css_decl {
  int32_t prop;          // kx_prop
  int32_t important;
  kx_css_value *value;   // one reference
};

// A declaration kept as text because its value contains var(); parsed by
// the cascade once the variables are substituted.
struct kx_css_pending_decl {
  char *name;         // owned; as written, ASCII lower-cased
  char *text;         // owned; the value text with a final !important removed
  int32_t important;
};

// The rule-side records the declaration parser fills, each created on first
// use: custom property name (with "--") to value text (keys and values
// owned), the set of names whose last declaration was !important (owned
// keys), and an array of kx_css_pending_decl whose clear function is
// pending_decl_clear. A style rule holds these three fields in this order.
struct kx_css_rule_vars {
  GHashTable *custom_props;
  GHashTable *important_custom_props;
  GArray *pending_decls;
};

// Reads one declaration block from *cursor (just after "{", or the start of
// a bare declaration list) up to end and appends kx_css_decl records to
// `decls` (a GArray of kx_css_decl, which takes one reference per value).
// With `rule`, custom properties and declarations using var() go to its
// records as text; with NULL they are parsed at once (var() replaced by its
// fallback). On return *cursor is just past the "}" that ended the block, or
// at end. Malformed declarations are skipped; it never fails.
void parse_declaration_block(const kx_style_env *env, const char **cursor, const char *end,
                             GArray *decls,
                             kx_css_rule_vars *rule);
// What one sheet parse remembers of the declarations it parsed: for each
// distinct name and value text, the declarations it gave. A declaration
// written again takes new references to those values instead of being
// parsed again (values are never changed once parsed). Made and freed by
// the sheet parser. It holds no references: it points at the declarations
// of the rules, which the sheet keeps.
struct css_decl_memo;
css_decl_memo *css_decl_memo_new(void);
void css_decl_memo_free(css_decl_memo *memo);
// After each parse_declaration_block_memo with a memo, and before the
// next: `items` (borrowed; NULL when the block gave none) is the array the
// block's declarations were copied to, in their order, which stays as long
// as the memo. What the memo learnt from the block points there from now on.
void css_decl_memo_settle(css_decl_memo *memo, const kx_css_decl *items);
// parse_declaration_block with a memo of the parse (NULL: none).
void parse_declaration_block_memo(const kx_style_env *env, const char **cursor, const char *end,
                                  GArray *decls, kx_css_rule_vars *rule, css_decl_memo *memo);
// Removes a trailing "!important" (ASCII case-insensitive, comments and
// whitespace allowed around it) from a writable text in place; *flag (may be
// NULL) becomes 1 when it did, else 0.
void css_strip_important(char *text, int *flag);
// Returns owned: the text with every var() replaced by its fallback (or by
// nothing). NULL for NULL text and for fallbacks nested more than
// KX_CSS_VAR_DEPTH deep.
char *substitute_var_fallbacks(const char *text);
enum { KX_CSS_VAR_DEPTH = 32 };
// The position of the first "var(" in the range that begins a function
// token (outside strings, escapes and comments), or NULL.
const char *css_find_function(const char *start, const char *end);
// Frees the strings of one pending declaration (the array's clear function).
void pending_decl_clear(void *record);
// Releases the value of one declaration (a clear function for decl arrays).
void decl_clear(void *record);
// Appends a declaration taking `value`; a NULL value appends nothing.
void decl_append(GArray *decls, int prop, kx_css_value *value, int important);

// ---------------------------------------------------------------------------
// Value parsers
// ---------------------------------------------------------------------------

// Returns owned: the value of `text` (trimmed first) by the grammar of
// property `id`, or NULL when the text is not a value of that property.
// CSS-wide keywords are accepted for every property.
kx_css_value *parse_value_for(const kx_style_env *env, int id, const char *text);
// Returns owned: a keyword value for inherit, initial, unset, revert or
// revert-layer (any case, not trimmed), else NULL.
kx_css_value *parse_css_wide_keyword(const char *text);
// Returns owned (g_free): `length` bytes of text with ASCII capitals made
// small; a length of -1 gives "".
char *ascii_lower(const char *text, gssize length);
// px of an absolute font-size keyword (xx-small ... xxx-large, any case), or
// -1.
double font_size_keyword_px(const char *text);
// Cuts text at whitespace outside parentheses, brackets, braces, strings and
// comments into at most 4 (or max) owned strings; returns how many. The
// caller frees them with g_free.
int split_ws(const char *text, char **tokens);
int split_ws_limit(const char *text, char **tokens, int max);
// 1 when the lower-cased keyword text is a value the keyword grammar of
// property `id` accepts, else 0.
int keyword_value_ok(int id, const char *lower);

// Compound grammars; each returns owned or NULL.
kx_css_value *parse_content_value(const char *text);
// For p at a url( call of a content value (ASCII case-insensitive, before
// `end`): appends the URL as written (quotes removed, escapes of a quoted
// one decoded, an unquoted one trimmed) to `url` and returns the position
// after its closing ")" (or `end`); returns NULL, appending nothing, when p
// is not at one.
const char *content_read_url(const char *p, const char *end, GString *url);
// 1 when the content value text calls url() outside its strings, else 0.
int content_has_url(const char *text);
kx_css_value *parse_box_shadow(const char *text);
kx_css_value *parse_transform(const char *text);
kx_css_value *parse_transform_origin(const char *text);
kx_css_value *parse_anim_value(const char *text, int is_animation);
double parse_angle_deg(const char *text);
// Reads "<number>[%]" (other units taken as px); returns 1, or 0 when no
// number starts the text.
int parse_transform_len(const char *text, double *number, int32_t *percent);
// Reads one transform-origin word for the x (is_y 0) or y axis; returns 1
// when it set the outputs.
int parse_origin_axis(const char *text, int is_y, double *number, int32_t *percent);

// Gradients, image-set() and grid templates.
kx_css_value *parse_any_gradient(const char *text);
void parse_gradient_stop_seg(kx_css_gradient *gradient, const char *part);
void parse_gradient_at(const char *part, double *cx, double *cy, int32_t *given);
// Returns owned (g_free): the URL of the image-set() candidate nearest to 1x.
char *pick_image_set_url(const char *text);
kx_css_value *parse_tracks(const char *text);
int parse_one_track(const char *text, gssize length, kx_css_track *track);
int parse_track_token(const char *token, int32_t *kind, double *size);
kx_css_value *parse_areas(const char *text);

// ---------------------------------------------------------------------------
// Shorthands
// ---------------------------------------------------------------------------

// Expands shorthand `name` (lower-cased) with the prepared value text into
// its longhands, appended to `decls` with the important flag. Returns 1 when
// the name is a shorthand (whether or not the value was valid), else 0.
// A valid shorthand writes every longhand it covers, those it leaves out
// with their initial values; an invalid one writes nothing.
int expand_shorthand(const kx_style_env *env, const char *name, const char *value, int important,
                     GArray *decls);
// Appends top, right, bottom, left from 1 to 4 tokens by the box rule;
// returns the number of tokens a longhand refused.
int emit_quad(const kx_style_env *env, GArray *decls, int top, int right, int bottom, int left,
              char **tokens, int count,
              int important);
// 1 when the token is a font size (an absolute keyword or a length with a
// unit), with an optional "/line-height" part.
int parse_font_size_token(const char *token, double *size, kx_css_unit *unit, double *line_height,
                          kx_css_unit *line_height_unit, int *has_line_height);

// ---------------------------------------------------------------------------
// Value text
// ---------------------------------------------------------------------------

// kx_css_value_serialize (the CSS text of a typed value) is public, in
// style/kx_style.h.
// Appends a number as "%g" would write it, independent of the locale.
void css_append_number(GString *out, double number);

// ---------------------------------------------------------------------------
// Inline style text (style/inline_style.cpp)
// ---------------------------------------------------------------------------

// kx_inline_style_get and kx_inline_style_set are public, in style/kx_style.h.
