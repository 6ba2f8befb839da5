// Public interface of the page painter: a laid-out box tree becomes pixels
// on a cairo context. Every output (the tab's drawing area, screenshots,
// the headless PNG and PDF writers, printing) paints through kx_paint or
// kx_paint_with_selection.
//
// Painting reads the box tree, the document and the styles and changes none
// of them; it leaves the cairo context in the state it found it.
//
// Main thread only: the paint-wide settings below are plain globals, and a
// paint must not run concurrently with another paint or with a change of
// the box tree, the styles or the selection.
#pragma once

#include <cairo.h>

#include "layout/kx_layout.h"
#include "script/kx_script.h"
#include "style/kx_style.h"

struct kx_selection;

// Paint-wide settings, in force until set again.

// Search hits are matched byte for byte when `case_sensitive` is non-zero,
// else ASCII case-insensitively; hits inside `match_run` (an inline run, or
// NULL) get the current-match colour.
void kx_paint_set_search(int case_sensitive, kx_box *match_run);
// Non-zero while the text caret is in its visible blink phase.
void kx_paint_set_caret_visible(int visible);
// The page whose canvas pixels are drawn into canvas element boxes (NULL
// draws no canvas contents). Borrowed.
void kx_paint_set_js(kx_js *context);
// Source of animated opacity, transform and colours (NULL: computed styles
// alone). Borrowed.
void kx_paint_set_anim(kx_anim *anim);

// Paints the canvas colour, the box tree from `root` (without the active
// modal dialog's subtree) and then the top layer. `search` (NULL or empty:
// none) is highlighted in inline runs.
void kx_paint(cairo_t *cr, kx_box *root, const char *search);
// kx_paint, then the selection highlight when `selection` is not NULL.
void kx_paint_with_selection(cairo_t *cr, kx_box *root, const char *search,
                             kx_selection *selection);

// Draws the highlight of `selection` over what is painted (the fourth layer
// of kx_paint_with_selection). Borrows everything.
// NOTE: interim form: it draws nothing until text selection exists.
void kx_selection_paint(cairo_t *cr, kx_box *root, kx_selection *selection);
