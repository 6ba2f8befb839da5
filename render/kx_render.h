// Public interface of the page painter: a laid-out box tree becomes pixels
// on a cairo context. Every output (the tab's drawing area, screenshots,
// the headless PNG and PDF writers, printing) paints through kx_paint or
// kx_paint_with_selection.
//
// Painting reads the box tree, the document and the styles and changes none
// of them; it leaves the cairo context in the state it found it.
//
// Everything a paint reads besides the tree comes in with the call (see
// kx_paint_inputs), so pages painted one after another on one thread never
// see each other's settings. A paint must not run concurrently with a
// change of the box tree, the styles or the selection it reads.
#pragma once

#include <cairo.h>

#include "layout/kx_layout.h"
#include "script/kx_script.h"
#include "style/kx_style.h"

struct kx_selection;

// Where a paint found the text caret (see kx_paint_inputs.caret_out).
struct kx_paint_caret {
  int32_t found;                // 1 when a caret was met inside the clip
  double x, y, width, height;  // its rectangle in device px of the target
  double rgba[4];              // its colour
};

// The shaped text of a picture's runs, kept over its paints
// (kx_paint_memo_new): a painter that paints one tree in several strips or
// tiles hands one memo to each paint, and a run painted again draws the
// layout found for it the first time. Nothing of the tree may change while
// a memo is in use; a new picture takes a new memo.
typedef struct kx_paint_memo kx_paint_memo;
kx_paint_memo *kx_paint_memo_new(void);
void kx_paint_memo_free(kx_paint_memo *memo);

// The inputs of one paint of a page. Zero-filled: no search, no current
// match, caret hidden, no canvas contents, computed styles alone. Borrowed
// for the call.
struct kx_paint_inputs {
  const char *search;             // highlighted in inline runs; NULL or empty: none
  int32_t search_case_sensitive;  // non-zero: hits byte for byte, else ASCII case-insensitive
  kx_box *match_run;              // inline run whose hits get the current-match colour, or NULL
  int32_t caret_visible;          // non-zero while the text caret is in its visible blink phase
  kx_js *js;                      // page whose canvas pixels fill canvas boxes, or NULL
  kx_anim *anim;                  // animated opacity, transform and colours, or NULL
  // The page's style record (borrowed; NULL: the defaults): the viewport
  // for viewport and container units and the preferences; its document is
  // replaced by the page the tree belongs to for the family lookups.
  const kx_style_env *style_env;
  // Non-zero: the target already holds the canvas colour (see
  // kx_paint_fill_canvas) and the paint does not lay it down again.
  int32_t canvas_filled;
  // Layouts kept over the paints of one picture (borrowed), or NULL.
  kx_paint_memo *memo;
  // The scroll offset of the view the page is painted for, in document px
  // (0 for a picture of the whole page): fixed boxes, laid out against the
  // view at the top of the page, are drawn this far right and down of
  // their laid-out place, so that they stay where the view shows them.
  // The caller translates by the negated offset itself.
  double scroll_x, scroll_y;
  // When set, the text caret is never drawn (whatever caret_visible says):
  // its place is written here instead (found 0 when no caret was met), for
  // a painter that shows the caret on a layer of its own.
  kx_paint_caret *caret_out;
};

// Paints the canvas colour, the box tree from `root` (without the active
// modal dialog's subtree) and then the top layer, with `inputs` (NULL: a
// zero-filled record). Borrows everything.
void kx_paint(cairo_t *cr, kx_box *root, const kx_paint_inputs *inputs);
// Fills every pixel of the ARGB32 image surface `target` with the canvas
// colour kx_paint lays down first, byte for byte as clearing the surface and
// then that step would, but at the speed of a memory fill: cairo's solid fill
// of a whole large surface is many times slower. For painters that paint a
// fresh surface (or the same one strip after strip). Returns 1, or 0 (nothing
// done) when `target` is not an ARGB32 image surface.
int kx_paint_fill_canvas(cairo_surface_t *target, kx_box *root);
// 1 when every box of the tree paints only flat colours, borders and text
// (no images, canvases, controls, gradients, shadows, transforms, groups,
// clip paths or sticky boxes, nor a modal dialog): such a tree paints the
// same pixels whatever whole-pixel offset it is painted at and wherever a
// surface's edges fall, so it may be painted in bands of any height.
int kx_paint_is_flat(kx_box *root, const kx_paint_inputs *inputs);
// kx_paint, then the selection highlight when `selection` is not NULL.
void kx_paint_with_selection(cairo_t *cr, kx_box *root, const kx_paint_inputs *inputs,
                             kx_selection *selection);

// ---------------------------------------------------------------------------
// Text selection
// ---------------------------------------------------------------------------

// The text selection of one tab, owned by the tab (zero-filled: inactive).
// Its ends are byte offsets into the text of inline runs (KX_BOX_INLINE) of
// the current box tree, in either document order. The runs are borrowed:
// clear the selection before that tree is rebuilt or freed.
struct kx_selection {
  kx_box *anchor_run;      // where the selection started
  uint64_t anchor_offset;  // byte offset in its text
  kx_box *focus_run;       // where it ends now
  uint64_t focus_offset;
  uint32_t active;         // 1 while the selection exists
};

// Sets every field to zero (inactive). NULL does nothing.
void kx_selection_clear(kx_selection *selection);
// 1 when the selection is active, has both runs and its ends differ.
int kx_selection_has_range(const kx_selection *selection);
// Starts a selection at the text position under (x, y) in document px (or
// in the run nearest to it): anchor and focus there, active; 1. When the
// tree has no run with text the selection is cleared and 0 returned.
int kx_selection_anchor_at(const kx_style_env *env, kx_selection *selection, kx_box *root,
                           double x, double y);
// Moves the focus of an active selection to the position at (x, y); 1, or
// 0 and no change when the selection is not active or has no anchor (or no
// position is found).
int kx_selection_extend_to(const kx_style_env *env, kx_selection *selection, kx_box *root,
                           double x, double y);
// Selects from the start of the first run with text to the end of the
// last; 1, or 0 and no change when the tree has no run with text.
int kx_selection_select_all(kx_selection *selection, kx_box *root);
// Returns owned (g_free): the selected text, runs separated by "\n"; NULL
// when the selection is inactive, incomplete or empty. Only the page's text
// is copied: an atomic inline box in a run gives the text of its own runs
// (a line each) in place of its object mark (U+FFFC), a push button its
// label, and every other form control nothing.
char *kx_selection_collect_text(kx_box *root, const kx_selection *selection);
// The union of the boxes of the runs the selection covers, in document px:
// 1 and the rectangle, or 0 (outputs untouched) when inactive, incomplete or
// collapsed. Any output may be NULL.
int kx_selection_bounds(kx_box *root, const kx_selection *selection, double *x, double *y,
                        double *width, double *height);
// Draws the highlight of `selection` over what is painted (the fourth layer
// of kx_paint_with_selection), honouring ::selection colours. Borrows
// everything.
void kx_selection_paint(const kx_style_env *env, cairo_t *cr, kx_box *root,
                        kx_selection *selection);
