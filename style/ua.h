// Style that comes from the engine itself, and container queries:
//
// - the built-in user-agent sheet and its once-per-process parse;
// - presentational hints (legacy HTML attributes turned into declarations)
//   and the cache of small declaration sheets shared with style attributes;
// - container queries: the records of the container map the render
//   pipeline fills and the evaluation of one @container condition against
//   one container.
//
// The style readers over computed styles (kx_style_keyword,
// kx_css_length_or, ...) are public, in style/kx_style.h.
//
// Ownership words as in style/kx_style.h: "returns owned" means the caller
// frees the result with the named function (g_free for plain strings);
// "borrows" means no reference is kept. Freeing NULL does nothing.
//
// Used by the thread that owns the pages; the container map in use is the
// one of the kx_style_env a style pass is given.
#pragma once

#include <glib.h>
#include <stdint.h>

#include "core/kx_core.h"
#include "style/kx_style.h"
#include "style/props.h"

struct kx_stylesheet;
struct kx_style;

// ---------------------------------------------------------------------------
// Built-in user-agent sheet
// ---------------------------------------------------------------------------

// The CSS text of the built-in sheet (NUL-terminated).
extern const char kx_ua_css[];
// Number of bytes of kx_ua_css without its NUL.
extern const gsize kx_ua_css_length;

// Borrowed: the built-in sheet, parsed from kx_ua_css on the first call and
// kept until the process ends (never freed). Never NULL.
kx_stylesheet *kx_css_ua_sheet(void);

// ---------------------------------------------------------------------------
// Presentational hints and the declaration-sheet cache
// ---------------------------------------------------------------------------

// Most entries the declaration-sheet cache holds; the next new text empties
// it first.
enum { KX_DECL_SHEET_CACHE_MAX = 8191 };

// Borrowed: the parsed sheet of "* { " + text + " }" from the process-wide
// cache (parsed on the first request of a text; equal texts share one
// sheet), or NULL for a NULL or empty text. When a new text would make the
// cache pass KX_DECL_SHEET_CACHE_MAX entries the cache is emptied first;
// the sheets it drops stay alive until the cache is emptied once more, so a
// sheet returned by one of the last KX_DECL_SHEET_CACHE_MAX calls is always
// still valid (the cascade of one element makes at most two calls).
kx_stylesheet *kx_css_cached_decl_sheet(const kx_style_env *env, const char *text);
// Number of live entries of the cache (for tests and diagnostics).
guint kx_css_decl_sheet_cache_size(void);

// Reads a legacy HTML colour attribute value (bgcolor, text, color) into
// four bytes: the CSS colour syntax first, then the legacy rules that turn
// any text into a colour ("chucknorris" is rgb(192,0,0)). Returns 0 for a
// NULL, empty or all-whitespace text (the outputs are not set), else 1.
int attr_is_color(const char *text, uint8_t *red, uint8_t *green, uint8_t *blue, uint8_t *alpha);

// Returns owned (g_free), never NULL: the declaration text of the
// presentational hints of one element, "" when it has none (also for NULL
// and for nodes that are not elements with a name). Numbers are written
// independently of the locale.
char *presentational_hints_css(const kx_node *element);

// The em factors of the legacy font sizes 1 to 7 (index 0 is size 1).
extern const double kx_hint_font_size_factors[7];

// ---------------------------------------------------------------------------
// Container queries
// ---------------------------------------------------------------------------

// Deepest nesting of parenthesised groups that is evaluated; deeper groups
// are false.
enum { KX_CQ_MAX_DEPTH = 64 };

// One query container: the element's container-name text (owned; NULL for
// an unnamed container; may hold several names separated by blanks or
// TABs), its content-box size in CSS px and its type (1 inline-size, 2
// size).
struct kx_cq_container {
  char *name;
  double width;
  double height;
  int32_t type;
};

enum {
  KX_CQ_INLINE_SIZE = 1,
  KX_CQ_SIZE = 2,
};

// The container map itself (kx_css_container_map: node to kx_cq_container)
// and the calls that make, fill and install it are public, in
// style/kx_style.h.

// Borrowed: the record of a node, or NULL.
const kx_cq_container *kx_css_container_map_lookup(const kx_css_container_map *map,
                                                   const kx_node *node);
// Frees a record and its name. NULL does nothing.
void cq_container_free(kx_cq_container *record);

// Evaluates a container condition (without its container name) against one
// container: parenthesised feature tests joined by and / or / not; groups
// nested more than KX_CQ_MAX_DEPTH deep are false. An empty text (or one
// without any group) holds. Returns 1 or 0; a NULL container gives 0.
int cq_eval_expr(const char *text, const kx_cq_container *container, int depth);
// A query length in px: a decimal number then optional blanks and "px" or
// nothing (or ")"), "em"/"rem" (16 px each) or "%" of `base`; -1 otherwise.
double cq_length_px(const char *text, double base);

// Decides a rule's whole @container condition text for an element whose
// enclosing containers are stack[0 .. count-1] (innermost last): an
// optional leading container name picks the innermost container listing
// that name, else the innermost container is used; the rest is evaluated
// with cq_eval_expr. Returns 1 when the rule applies, 0 when no container
// fits or the condition is false. A NULL condition applies.
int cq_condition_applies(const char *condition, const kx_cq_container *stack, int count);
