// Public interface of the script host, as far as other subsystems call it:
// whoever runs a page's relayout hands each new style table and box tree to
// the page's script context (through the render pipeline's delivery
// callbacks, which keep the order and timing these calls need).
//
// NOTE: these are the interim forms (no-ops) until the script host exists.
// The signatures are the final ones.
//
// Everything here runs on the main thread.
#pragma once

#include <glib.h>

struct kx_box;
struct kx_node;
struct _cairo_surface;

// The script context of one page (opaque here).
struct kx_js;

// Stores the borrowed style table (or NULL) for computed-style queries; the
// context never frees it. A NULL context does nothing.
void kx_js_set_style_table(kx_js *context, GHashTable *styles);
// Stores the borrowed root box (or NULL) for geometry queries, empties the
// node-to-box cache when the root changed, refreshes the window metrics
// and, with a root, computes IntersectionObserver and ResizeObserver
// entries and runs their callbacks (page scripts). Called after
// kx_js_set_style_table, never before. A NULL context does nothing.
void kx_js_set_layout_root(kx_js *context, kx_box *root);

// Borrowed: the cairo image surface holding the current pixels of a canvas
// element (its WebGL read-back surface when it has a WebGL context, else
// the surface of its 2D context), or NULL when the canvas has neither, for
// a NULL context or element. The painter draws it into the canvas box.
struct _cairo_surface *kx_js_canvas_surface(kx_js *context, kx_node *canvas);
