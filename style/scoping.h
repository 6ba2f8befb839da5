// Style scopes of shadow hosts and inlined iframes.
//
// The engine has one cascade for the whole tree. A sheet that belongs to a
// shadow root (an element marked KX_NODE_MARK_SHADOW_ROOT, whose parent is
// the host) is parsed as written and confined to the shadow tree by the
// cascade (kx_css_style_element_source gives the shadow root,
// kx_css_compute_scoped takes it), and so is a sheet of a frame's document
// of another origin, to that document (it gets the frame root). A sheet of
// an iframe document of the page's origin inlined below its iframe element
// is rewritten instead so that its rules only match inside that host: the host gets a scope number, kept
// beside the tree (the node is marked KX_NODE_MARK_STYLE_SCOPE and the
// number is in a table of this file, never in an attribute), and every
// selector of the sheet is anchored on the engine-only pseudo-class
// :-kx-scope(N), which only the parse of that rewritten sheet accepts.
//
// Ownership words as in style/kx_style.h: "returns owned" means the caller
// frees the result with the named function (g_free for plain strings);
// "borrows" means no reference is kept.
//
// Main thread only: scope numbers come from one process-wide counter (the
// first is 1, none is reused), and assigning one writes into the tree.
#pragma once

#include <glib.h>

#include "core/kx_core.h"
#include "style/sheet.h"

// Returns owned (g_free): the scope number of the nearest element named
// "iframe" at or above the node (the node itself included), in decimal. An
// iframe without one gets the next number first. NULL for a NULL node and
// when no iframe encloses it (nothing is assigned then).
char *kx_css_assign_iframe_scope(kx_node *node);
// The body of kx_css_assign_iframe_scope.
char *style_iframe_scope_id(kx_node *node);

// The scope number of `node` (> 0), or 0 when it has none (NULL included).
int32_t style_scope_number(const kx_node *node);

// Returns owned (g_free): `length` bytes of sheet text (negative: up to its
// NUL) flattened and rewritten so that its style rules only match inside
// the host numbered `host` (decimal; text that is no scope number gives a
// host selector that matches nothing). Parse it with
// kx_css_stylesheet_parse_scoped's engine names: kx_css_stylesheet_parse
// drops the host selectors as unknown. NULL for a NULL text or a NULL or
// empty host.
char *kx_css_scope_css(const char *text, gssize length, const char *host);
// Returns owned (kx_css_stylesheet_free), never NULL: kx_css_scope_css of
// the text parsed with :-kx-scope(host) allowed (an empty sheet where that
// gives NULL).
kx_stylesheet *kx_css_stylesheet_parse_scoped(const kx_style_env *env, const char *text,
                                              gssize length, const char *host);

// Appends to `out` the text of every text child of the node and, through
// its element children, of every text below it, in tree order; comments are
// skipped. A depth beyond KX_TREE_MAX_DEPTH appends nothing (the first call passes 0).
void append_text_children(const kx_node *node, GString *out, int depth);

// Appends to `out` the scoped form of the flattened rule list [start, end):
// style rules get selectors anchored on `host_selector` (NULL: made from the
// scope number `host`), the blocks of @media, @supports, @container, @layer
// and @scope are rewritten inside, other at-rules are copied unchanged.
// Conditional blocks nested deeper than KX_CSS_MAX_FLATTEN_DEPTH are
// dropped.
void scope_rule_list(GString *out, const char *start, const char *end, const char *host_selector,
                     const char *host);
