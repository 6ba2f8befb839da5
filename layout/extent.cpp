// Vertical extents of whole subtrees, for the painter: one pass after
// layout writes, for every box, the top and bottom of everything in its
// subtree that painting may place relative to the box's layout position,
// so that a walk can leave out a subtree lying far outside the clip
// without visiting its boxes; and whether a positioned box or another
// stacking layer lies below it, so that the walks in painting order look
// for such boxes only where there are some.
#include <math.h>
#include <stdint.h>

#include <vector>

#include "layout/internal.h"

// Largest distance the own painting of a block-level box reaches beyond
// its border box (border lines, outer shadows, outline, an hr's rule, a
// list marker's glyphs), or -1 when it cannot be bounded simply (text
// runs, images, video).
static double own_ink_margin(const kx_box *b) {
  switch (b->kind) {
    case KX_BOX_BLOCK:
    case KX_BOX_TABLE:
    case KX_BOX_CAPTION:
    case KX_BOX_ROW:
    case KX_BOX_CELL: break;
    default: return -1;
  }
  double m = 28;  // an hr's rule
  for (double w : b->border) m = fmax(m, fabs(w));
  const kx_style *st = b->style;
  if (!st) return m + 2;
  const kx_css_value *sh = st->values[KX_PROP_BOX_SHADOW];
  if (sh && sh->kind == KX_CSS_SHADOWS) {
    int n = sh->shadows.count < KX_CSS_MAX_SHADOWS ? sh->shadows.count : KX_CSS_MAX_SHADOWS;
    for (int i = 0; i < n; i++) {
      const kx_css_shadow &d = sh->shadows.items[i];
      if (!d.inset) m = fmax(m, fabs(d.x) + fabs(d.y) + fabs(d.blur) + fabs(d.spread));
    }
  }
  m = fmax(m, fabs(kx_css_length_or(st->values[KX_PROP_OUTLINE_WIDTH], 0)) +
                  fabs(kx_css_length_or(st->values[KX_PROP_OUTLINE_OFFSET], 0)));
  // Marker glyphs sit near the content top, sized by the font (at most
  // 1000 px when painted).
  const kx_node *n = b->node;
  if (n && n->kind == KX_NODE_ELEMENT && n->tag_id == KX_TAG_LI) m = fmax(m, 2000);
  m += 2;  // antialiasing
  return m == m ? m : -1;
}

// For a transform made only of translations: writes the shift and returns
// 1; else 0. A translation does not depend on the transform origin.
static int transform_shift(const kx_box *b, const kx_css_transform_list *list, double *dx,
                           double *dy) {
  double bw = b->w + b->padding[KX_EDGE_LEFT] + b->padding[KX_EDGE_RIGHT] +
              b->border[KX_EDGE_LEFT] + b->border[KX_EDGE_RIGHT];
  double bh = b->h + b->padding[KX_EDGE_TOP] + b->padding[KX_EDGE_BOTTOM] + b->border[KX_EDGE_TOP] +
              b->border[KX_EDGE_BOTTOM];
  *dx = *dy = 0;
  int count = list->count < KX_CSS_MAX_TRANSFORM_OPS ? list->count : KX_CSS_MAX_TRANSFORM_OPS;
  for (int i = 0; i < count; i++) {
    const kx_css_transform_op &f = list->ops[i];
    if (f.op != KX_TRANSFORM_TRANSLATE) return 0;
    *dx += f.x_pct ? f.args[0] * bw / 100 : f.args[0];
    *dy += f.y_pct ? f.args[1] * bh / 100 : f.args[1];
  }
  return isfinite(*dx) && isfinite(*dy);
}

// The vertical shift painting gives the box's subtree: 0 for most boxes;
// 1 when it is known (a translation of a box whose own painting, never
// culled under a transform, reaches less than the cull band's 400 px
// beyond its border box), 0 when painting may put something of the subtree
// where its layout position does not bound it or draw it whatever its
// position: a fixed box (never culled), a sticky box (shifted against the
// clip), any other transform (also one an animation or transition may
// supply), a canvas (its pixels are drawn even for a culled box).
static int subtree_shift(const kx_box *b, double *dy) {
  *dy = 0;
  const kx_node *n = b->node;
  if (n && n->kind == KX_NODE_ELEMENT && n->tag_id == KX_TAG_CANVAS) return 0;
  const kx_style *st = b->style;
  if (!st) return 1;
  switch (kx_style_keyword_id(st, KX_PROP_POSITION)) {
    case KX_KW_FIXED:
    case KX_KW_STICKY: return 0;
    default: break;
  }
  // NOTE: the animation state answers for nodes whose style has a
  // transition or animation list; layout never sees the animated value.
  if (st->values[KX_PROP_TRANSITION] || st->values[KX_PROP_ANIMATION]) return 0;
  const kx_css_value *t = st->values[KX_PROP_TRANSFORM];
  if (!t || t->kind != KX_CSS_TRANSFORM || t->transform.count <= 0) return 1;
  double dx, margin = own_ink_margin(b);
  if (margin < 0 || margin > 398) return 0;
  return transform_shift(b, &t->transform, &dx, dy);
}

static void grow(double *top, double *bottom, double a, double b) {
  *top = fmin(*top, fmin(a, b));
  *bottom = fmax(*bottom, fmax(a, b));
}

// The box's own rectangles: border box, padding box (overflow clip,
// scrollbars) and content box (column rules), each edge of either sign.
static void own_extent(const kx_box *b, double *top, double *bottom) {
  double bt = b->y + b->margin[KX_EDGE_TOP];
  double bh = b->h + b->padding[KX_EDGE_TOP] + b->padding[KX_EDGE_BOTTOM] + b->border[KX_EDGE_TOP] +
              b->border[KX_EDGE_BOTTOM];
  double pt = bt + b->border[KX_EDGE_TOP],
         ph = b->h + b->padding[KX_EDGE_TOP] + b->padding[KX_EDGE_BOTTOM];
  double ct = pt + b->padding[KX_EDGE_TOP];
  *top = HUGE_VAL, *bottom = -HUGE_VAL;
  grow(top, bottom, bt, bt + bh);
  grow(top, bottom, pt, pt + ph);
  grow(top, bottom, ct, ct + b->h);
}

// Writes the box's subtree extent from its own rectangles and its
// children's extents (already written). Children of a box that clips its
// overflow are drawn inside its padding box whatever the scroll offset;
// without the clip they are drawn unscrolled inside their own extents: the
// union covers both.
static void finish_box(kx_box *b) {
  b->layered_below = 0;
  for (const kx_box *c = b->first_child; c; c = c->next_sibling)
    if (c->layered_below || kx_box_is_stacking_layer(c)) {
      b->layered_below = 1;
      break;
    }
  b->subtree_bounded = 0;
  double shift;
  if (!subtree_shift(b, &shift)) return;
  // An atomic box moved in its frame by a relative offset is drawn away
  // from the run that holds it, by as much as the offset.
  for (guint i = 0; b->atomics && i < b->atomics->len; i++) {
    const kx_box *a = g_array_index(b->atomics, kx_atomic_inline, i).box;
    if (a && (a->x != 0 || a->y != 0)) return;
  }
  double top, bottom;
  own_extent(b, &top, &bottom);
  for (const kx_box *c = b->first_child; c; c = c->next_sibling) {
    if (!c->subtree_bounded) return;
    grow(&top, &bottom, c->subtree_top, c->subtree_bottom);
  }
  // Half a pixel against rounding in the painter's matrix.
  if (shift != 0) top += shift - 0.5, bottom += shift + 0.5;
  if (!isfinite(top) || !isfinite(bottom)) return;
  b->subtree_top = top;
  b->subtree_bottom = bottom;
  b->subtree_bounded = 1;
}

void kx_box_compute_extents(kx_box *root) {
  if (!root) return;
  // Post-order without recursion; the boxes of atomic inline boxes are
  // trees of their own (painted in their own frame) and get their own
  // extents, which do not count for the run holding them.
  // OPTIMIZATION: each tree is walked in tree order, the order its records
  // were cut from their slabs, so that memory is read forwards; `path`
  // holds the boxes whose children are being walked. A box is finished
  // after its children whatever the order, so the extents are the same.
  std::vector<kx_box *> roots{root};
  std::vector<kx_box *> path;
  while (!roots.empty()) {
    kx_box *r = roots.back();
    roots.pop_back();
    path.clear();
    kx_box *b = r;
    for (;;) {
      // The element is read when the box is finished; the records after
      // this one are most likely the boxes met next.
      __builtin_prefetch(b->node);
      const char *ahead = (const char *)((uintptr_t)b + 6 * sizeof(kx_box));
      for (size_t at = 0; at < sizeof(kx_box); at += 64) __builtin_prefetch(ahead + at, 1);
      if (b->atomics)
        for (guint i = 0; i < b->atomics->len; i++) {
          kx_box *a = g_array_index(b->atomics, kx_atomic_inline, i).box;
          if (a) roots.push_back(a);
        }
      if (b->first_child) {
        path.push_back(b);
        b = b->first_child;
        continue;
      }
      // A leaf: finish it, and every box whose last child it ends.
      for (;;) {
        finish_box(b);
        if (b == r) break;
        if (b->next_sibling) {
          b = b->next_sibling;
          break;
        }
        b = path.back();
        path.pop_back();
      }
      if (b == r) break;
    }
  }
}
