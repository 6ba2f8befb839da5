// Layout dispatch: every routine that lays out a child calls layout_box,
// which keeps the pass's query-container size current and hands the
// box to the layout of its kind.
//
// NOTE: flex and grid containers are block boxes: block layout hands their
// children to flex.cpp or grid.cpp.
#include <string.h>

#include "layout/internal.h"

static int is_query_container(const kx_style *style) {
  kx_keyword_id t = kx_style_keyword_id(style, KX_PROP_CONTAINER_TYPE);
  return t && t != KX_KW_NORMAL;
}

// The container size for the box's descendants-to-be: the content box of
// its nearest query-container ancestor, 0 x 0 without one. A box's own
// container size is for its descendants, not for itself.
static void update_container_size(layout_pass *pass, const kx_box *box) {
  if (is_query_container(box->style)) pass->container_seen = 1;
  if (!pass->container_seen) return;
  for (const kx_box *a = box->parent; a; a = a->parent) {
    if (is_query_container(a->style)) {
      pass->container_w = a->w;
      pass->container_h = a->h;
      return;
    }
  }
  pass->container_w = pass->container_h = 0;
}

void layout_box(layout_pass *pass, kx_box *box, const kx_style *containing_style,
                double available_width) {
  // A width that is NaN or out of range never reaches the algorithms.
  double width = layout_clamp_px(available_width, 0);
  update_container_size(pass, box);
  switch (box->kind) {
    case KX_BOX_BLOCK:
    case KX_BOX_CAPTION:
      layout_block(pass, box, containing_style, width);
      break;
    case KX_BOX_TABLE:
      layout_table(pass, box, containing_style, width);
      break;
    case KX_BOX_INLINE:
      layout_inline_run(pass, box, containing_style, width);
      break;
    case KX_BOX_IMAGE:
    case KX_BOX_VIDEO:
      layout_image(pass, box, width);
      break;
    default:  // text, row and cell boxes laid out on their own
      box->w = width;
      box->h = 0;
      break;
  }
  // What the layout wrote (widths, edges, atomic boxes of a run) may change
  // the measures of the box and of every box that contains it. Nothing
  // changes before the layout writes, so memoised measures stay usable
  // while it runs (block layout measures the box itself first).
  intrinsic_memo_invalidate(pass, box);
}
