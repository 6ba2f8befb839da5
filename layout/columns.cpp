// Multi-column layout of a block-flow container: the used column count
// and width, and the balancing that spreads the laid-out children over the
// columns.
#include "layout/internal.h"

static int blockish(const kx_box *b) { return b->kind == KX_BOX_BLOCK || b->kind == KX_BOX_TABLE; }

uint32_t columns_setup(layout_pass *pass, const kx_box *box, double w, double *column_width,
                       double *gap) {
  *gap = 16;
  *column_width = w;
  int count = box->style ? kx_css_used_column_count(pass->env, box->style, gap, w) : 1;
  if (count < 2) return 1;
  // Columns need at least two block-level children to spread.
  int blocks = 0;
  for (const kx_box *c = box->first_child; c && blocks < 2; c = c->next_sibling)
    if (blockish(c)) blocks++;
  if (blocks < 2) return 1;
  double wc = (w - *gap * (count - 1)) / count;
  if (!(wc > 1)) return 1;
  *column_width = wc;
  return (uint32_t)count;
}

double columns_balance(kx_box *box, uint32_t count, double wc, double gap, double cx, double cy,
                       double flow_height) {
  double target = flow_height / count;
  uint32_t column = 0;
  double fill = 0, tallest = 0;
  for (kx_box *c = box->first_child; c; c = c->next_sibling) {
    double r = blockish(c) ? c->h + c->padding[KX_EDGE_TOP] + c->padding[KX_EDGE_BOTTOM] +
                                 c->border[KX_EDGE_TOP] + c->border[KX_EDGE_BOTTOM]
                           : c->h;
    if (column < count - 1 && fill > 0 && fill + r > target) {
      column++;
      fill = 0;
    }
    shift_box_tree(c, cx + column * (wc + gap) - c->x, cy + fill - c->y);
    fill += r;
    if (fill > tallest) tallest = fill;
  }
  box->w = wc * count + gap * (count - 1);
  return tallest;
}
