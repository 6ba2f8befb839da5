// Read-only questions to a laid-out box tree: collectors of media boxes,
// the document extent, find-in-page matching over run texts, hit testing
// (any box, scroll containers, links, form controls) and lookup by id.
//
// The boxes of an atomic inline box (inline-block, replaced element) are
// laid out in a frame of their own and painted at their placeholder in the
// run's text; the hit tests and the id lookup enter them, with the point
// taken relative to the placeholder.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "layout/internal.h"

// A box tree is deeper than the construction that built it by the boxes
// of runs, tables and anonymous blocks.
enum { QUERY_MAX_DEPTH = 2 * KX_LAYOUT_MAX_DEPTH };

// ---------------------------------------------------------------------------
// Box geometry and flags
// ---------------------------------------------------------------------------

static int point_in(double x, double y, double l, double t, double r, double b) {
  return x >= l && x <= r && y >= t && y <= b;
}

static int in_padding_box(const kx_box *b, double x, double y) {
  double l = b->x + b->margin[KX_EDGE_LEFT] + b->border[KX_EDGE_LEFT],
         t = b->y + b->margin[KX_EDGE_TOP] + b->border[KX_EDGE_TOP];
  return point_in(x, y, l, t, l + b->padding[KX_EDGE_LEFT] + b->w + b->padding[KX_EDGE_RIGHT],
                  t + b->padding[KX_EDGE_TOP] + b->h + b->padding[KX_EDGE_BOTTOM]);
}

static int in_border_box(const kx_box *b, double x, double y) {
  double l = b->x + b->margin[KX_EDGE_LEFT], t = b->y + b->margin[KX_EDGE_TOP];
  return point_in(x, y, l, t,
                  l + b->border[KX_EDGE_LEFT] + b->padding[KX_EDGE_LEFT] + b->w +
                      b->padding[KX_EDGE_RIGHT] + b->border[KX_EDGE_RIGHT],
                  t + b->border[KX_EDGE_TOP] + b->padding[KX_EDGE_TOP] + b->h +
                      b->padding[KX_EDGE_BOTTOM] + b->border[KX_EDGE_BOTTOM]);
}

static int in_margin_box(const kx_box *b, double x, double y) {
  double r = b->x + b->margin[KX_EDGE_LEFT] + b->border[KX_EDGE_LEFT] + b->padding[KX_EDGE_LEFT] +
             b->w + b->padding[KX_EDGE_RIGHT] + b->border[KX_EDGE_RIGHT] + b->margin[KX_EDGE_RIGHT];
  double bt = b->y + b->margin[KX_EDGE_TOP] + b->border[KX_EDGE_TOP] + b->padding[KX_EDGE_TOP] +
              b->h + b->padding[KX_EDGE_BOTTOM] + b->border[KX_EDGE_BOTTOM] +
              b->margin[KX_EDGE_BOTTOM];
  return point_in(x, y, b->x, b->y, r, bt);
}

static int in_content_rect(const kx_box *b, double x, double y) {
  return point_in(x, y, b->x, b->y, b->x + b->w, b->y + b->h);
}

// 1 when one of the run's atomic boxes was moved in its frame (a relative
// offset): it may be drawn outside the run's rectangle.
static int run_has_moved_atomic(const kx_box *run) {
  for (guint i = 0; run->atomics && i < run->atomics->len; i++) {
    const kx_box *a = g_array_index(run->atomics, kx_atomic_inline, i).box;
    if (a && (a->x != 0 || a->y != 0)) return 1;
  }
  return 0;
}

static int in_content_box(const kx_box *b, double x, double y) {
  double l = b->x + b->margin[KX_EDGE_LEFT] + b->border[KX_EDGE_LEFT] + b->padding[KX_EDGE_LEFT];
  double t = b->y + b->margin[KX_EDGE_TOP] + b->border[KX_EDGE_TOP] + b->padding[KX_EDGE_TOP];
  return point_in(x, y, l, t, l + b->w, t + b->h);
}

static int hidden_from_pointer(const kx_style *st) {
  if (!st) return 0;
  if (kx_css_keyword_of(style_value(st, KX_PROP_POINTER_EVENTS)) == KX_KW_NONE) return 1;
  const kx_css_value *v = style_value(st, KX_PROP_VISIBILITY);
  return kx_css_keyword_of(v) == KX_KW_HIDDEN || kx_css_keyword_of(v) == KX_KW_COLLAPSE;
}

static int clipping_keyword(kx_keyword_id k) {
  return k == KX_KW_HIDDEN || k == KX_KW_CLIP || k == KX_KW_AUTO || k == KX_KW_SCROLL;
}

static int box_clips_children(const kx_box *b) {
  if (b->kind != KX_BOX_BLOCK && b->kind != KX_BOX_CAPTION && b->kind != KX_BOX_CELL) return 0;
  if (box_is_frame(b)) return 1;
  if (!b->style) return 0;
  kx_keyword_id all = kx_style_keyword_id(b->style, KX_PROP_OVERFLOW);
  kx_keyword_id kx = kx_style_keyword_id(b->style, KX_PROP_OVERFLOW_X);
  kx_keyword_id ky = kx_style_keyword_id(b->style, KX_PROP_OVERFLOW_Y);
  return clipping_keyword(kx ? kx : all) || clipping_keyword(ky ? ky : all);
}

// ---------------------------------------------------------------------------
// Painting order
// ---------------------------------------------------------------------------

// The keyword id of a style's slot, as kx_style_keyword_id reads it.
// OPTIMIZATION: read in place; the extents of every box ask these of each
// of its children after every layout.
static inline kx_keyword_id keyword_at(const kx_style *st, int32_t property) {
  const kx_css_value *v = st->values[property];
  return v && v->kind == KX_CSS_KEYWORD && v->text ? v->keyword : KX_KW__NONE;
}

int kx_box_is_positioned(const kx_box *box) {
  if (!box || !box->style) return 0;
  switch (keyword_at(box->style, KX_PROP_POSITION)) {
    case KX_KW_RELATIVE:
    case KX_KW_ABSOLUTE:
    case KX_KW_FIXED:
    case KX_KW_STICKY: return 1;
    default: return 0;
  }
}

int kx_box_is_stacking_layer(const kx_box *box) {
  if (!box) return 0;
  // A frame paints its document as a whole, at its own place.
  if (!box->parent || kx_box_is_positioned(box) || box_is_frame(box)) return 1;
  const kx_style *st = box->style;
  if (!st) return 0;
  // As painting decides its groups: opacity below 0.999 makes one.
  const kx_css_value *o = st->values[KX_PROP_OPACITY];
  if (o && o->kind == KX_CSS_LENGTH) {
    double v = o->length.unit == KX_UNIT_PCT ? o->length.number / 100 : o->length.number;
    if (!(v >= 0.999)) return 1;
  }
  kx_keyword_id blend = keyword_at(st, KX_PROP_MIX_BLEND_MODE);
  if (blend && blend != KX_KW_NORMAL) return 1;
  const kx_css_value *mask = st->values[KX_PROP_MASK_IMAGE];
  if (mask && mask->kind == KX_CSS_GRADIENT) return 1;
  const kx_css_value *t = st->values[KX_PROP_TRANSFORM];
  if (t && t->kind == KX_CSS_TRANSFORM && t->transform.count > 0) return 1;
  // A clip path named by a keyword other than none.
  const kx_css_value *clip = st->values[KX_PROP_CLIP_PATH];
  return clip && clip->kind == KX_CSS_KEYWORD && clip->text && clip->keyword != KX_KW_NONE;
}

int32_t kx_box_stacking_z(const kx_box *box) {
  if (!kx_box_is_positioned(box)) return 0;
  const kx_css_value *z = style_value(box->style, KX_PROP_Z_INDEX);
  if (!z || z->kind != KX_CSS_LENGTH || z->length.unit != KX_UNIT_NUMBER) return 0;
  double n = z->length.number;
  if (!(n == n)) return 0;
  if (n >= 2147483647.0) return INT32_MAX;
  if (n <= -2147483648.0) return INT32_MIN;
  return (int32_t)n;  // truncates toward zero
}

namespace {

struct layer_member {
  kx_box *box;
  int32_t z;
  std::vector<const kx_node *> chain;  // from the top of the tree down to its element
};

// The element a box stands for in tree order.
const kx_node *order_node(const kx_box *b) {
  for (; b; b = b->parent)
    if (b->node) return b->node;
  return NULL;
}

// Places of elements among their siblings, found a parent's children at a
// time as a sort asks for them.
struct sibling_ranks {
  std::unordered_map<const kx_node *, uint32_t> rank;
  uint32_t of(const kx_node *parent, const kx_node *n) {
    auto it = rank.find(n);
    if (it != rank.end()) return it->second;
    uint32_t i = 0;
    for (const kx_node *s = parent->first_child; s; s = s->next_sibling) rank[s] = i++;
    return rank[n];
  }
};

// <0, 0 or >0 as the element at the end of chain `a` comes before, is, or
// comes after the one of `b`; an ancestor comes before its descendants.
// Siblings are ordered by `ranks`, or without them by a walk along the
// siblings from the one of `a` (as long as the distance between them).
int chain_cmp(const std::vector<const kx_node *> &a, const std::vector<const kx_node *> &b,
              sibling_ranks *ranks) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  size_t i = 0;
  while (i < n && a[i] == b[i]) i++;
  if (i == n) return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
  if (i == 0) return 0;  // two trees: no order between them
  if (ranks) return ranks->of(a[i - 1], a[i]) < ranks->of(a[i - 1], b[i]) ? -1 : 1;
  for (const kx_node *s = a[i]->next_sibling; s; s = s->next_sibling)
    if (s == b[i]) return -1;
  return 1;
}

int member_cmp(const layer_member &a, const layer_member &b, sibling_ranks *ranks) {
  if (a.z != b.z) return a.z < b.z ? -1 : 1;
  return chain_cmp(a.chain, b.chain, ranks);
}

// 1 when nothing of the box's subtree can be painted between `top` and
// `bottom` (in the frame where its layout position is moved up by `sy`).
int subtree_outside(const kx_box *b, double sy, double top, double bottom) {
  if (!b->subtree_bounded || !isfinite(sy)) return 0;
  return b->subtree_bottom - sy < top || b->subtree_top - sy > bottom;
}

// 1 when the box clips its children to a padding box lying wholly above
// `top` or below `bottom` (moved up by `sy`).
int clip_outside(const kx_box *b, double sy, double top, double bottom) {
  if (!kx_box_clips_overflow(b) || !isfinite(sy)) return 0;
  double pt = b->y + b->margin[KX_EDGE_TOP] + b->border[KX_EDGE_TOP] - sy;
  double ph = b->h + b->padding[KX_EDGE_TOP] + b->padding[KX_EDGE_BOTTOM];
  return pt + (ph > 0 ? ph : 0) < top || pt > bottom;
}

}  // namespace

void kx_box_layer_held(const kx_box *layer, int (*is_layer)(const kx_box *, void *),
                       void *data, double top, double bottom, GPtrArray *out) {
  if (!layer || !out) return;
  std::vector<layer_member> found;
  // Pre-order through the child links, each box with its depth and the
  // scroll offset of the clipping boxes between the layer and it.
  struct entry {
    kx_box *box;
    int depth;
    double sy;
  };
  std::vector<entry> stack;
  auto push_children = [&](const kx_box *b, int depth, double sy) {
    size_t at = stack.size();
    for (kx_box *c = b->first_child; c; c = c->next_sibling) stack.push_back({c, depth, sy});
    std::reverse(stack.begin() + (long)at, stack.end());
  };
  push_children(layer, 1, 0);
  while (!stack.empty()) {
    entry e = stack.back();
    stack.pop_back();
    kx_box *b = e.box;
    // OPTIMIZATION: a subtree that cannot reach the band holds no layer
    // that could: a long list of positioned items in a scrolled sidebar
    // gives only the rows in view.
    if (subtree_outside(b, e.sy, top, bottom)) continue;
    if (kx_box_is_stacking_layer(b)) {
      found.push_back({b, kx_box_stacking_z(b), {}});
      continue;
    }
    if (!b->layered_below || e.depth >= QUERY_MAX_DEPTH) continue;
    if (is_layer && is_layer(b, data)) continue;
    if (clip_outside(b, e.sy, top, bottom)) continue;
    // Painting takes offsets beyond 1e7 px as that; no subtree below such
    // a one is left out.
    double add = kx_box_clips_overflow(b) ? b->scroll_y : 0;
    push_children(b, e.depth + 1, fabs(add) < 1e7 ? e.sy + add : NAN);
  }
  if (found.size() > 1) {
    for (layer_member &m : found) {
      for (const kx_node *n = order_node(m.box); n; n = n->parent) m.chain.push_back(n);
      std::reverse(m.chain.begin(), m.chain.end());
    }
    // OPTIMIZATION: the walk meets the boxes mostly in tree order already
    // (not so absolutely positioned boxes, which hang from their
    // containing block, or z-indexes); checking that costs a step along
    // the siblings between each two, where sorting would cost as many
    // comparisons as a sort makes, each as long as a row of siblings.
    int sorted = 1;
    for (size_t i = 1; i < found.size() && sorted; i++)
      sorted = member_cmp(found[i - 1], found[i], NULL) <= 0;
    if (!sorted) {
      sibling_ranks ranks;
      std::stable_sort(found.begin(), found.end(),
                       [&](const layer_member &a, const layer_member &b) {
                         return member_cmp(a, b, &ranks) < 0;
                       });
    }
  }
  for (const layer_member &m : found) g_ptr_array_add(out, m.box);
}

// The children of `b` in painting order when no painting order of layers
// applies: by z-index, then child order.
static void children_in_order(const kx_box *b, std::vector<kx_box *> &out) {
  out.clear();
  int any = 0;
  for (kx_box *c = b->first_child; c; c = c->next_sibling) {
    out.push_back(c);
    if (kx_box_stacking_z(c) != 0) any = 1;
  }
  if (any)
    std::stable_sort(out.begin(), out.end(), [](const kx_box *a, const kx_box *c) {
      return kx_box_stacking_z(a) < kx_box_stacking_z(c);
    });
}

// Calls visit(box, x, y, flow, depth) for what `b` paints over its own box,
// in painting order: (x, y) is the point in the frame of b's children
// (b's scroll offset already added). `flow` is set when b's children that
// are layers are painted by a layer above it; each box is visited with the
// flow its own children take. A layer a layer holds is visited with the
// point moved by the scroll offsets of the boxes between, and left out
// when one of them clips the point away.
template <typename Fn>
static void each_in_paint_order(kx_box *b, double x, double y, int flow, int depth, Fn visit) {
  if (b->layered_below && kx_box_is_stacking_layer(b)) {
    GPtrArray *held = g_ptr_array_new();
    // Only the layers near the point: painting leaves out those whose
    // subtree lies further than 400 px from what it paints, so nothing of
    // them can be under it.
    kx_box_layer_held(b, NULL, NULL, y - 400, y + 400, held);
    auto hoisted = [&](kx_box *d) {
      std::vector<kx_box *> path;
      for (kx_box *p = d->parent; p && p != b; p = p->parent) path.push_back(p);
      double px = x, py = y;
      for (size_t i = path.size(); i > 0; i--) {
        kx_box *p = path[i - 1];
        if (box_clips_children(p) && !in_padding_box(p, px, py)) return;
        px += p->scroll_x;
        py += p->scroll_y;
      }
      visit(d, px, py, 0, depth + 1 + (int)path.size());
    };
    guint i = 0;
    for (; i < held->len && kx_box_stacking_z((kx_box *)held->pdata[i]) < 0; i++)
      hoisted((kx_box *)held->pdata[i]);
    for (kx_box *c = b->first_child; c; c = c->next_sibling)
      if (!kx_box_is_stacking_layer(c)) visit(c, x, y, 1, depth + 1);
    for (; i < held->len; i++) hoisted((kx_box *)held->pdata[i]);
    g_ptr_array_free(held, TRUE);
    return;
  }
  if (flow) {
    for (kx_box *c = b->first_child; c; c = c->next_sibling)
      if (!kx_box_is_stacking_layer(c)) visit(c, x, y, 1, depth + 1);
    return;
  }
  std::vector<kx_box *> kids;
  children_in_order(b, kids);
  for (kx_box *c : kids) visit(c, x, y, 0, depth + 1);
}


// ---------------------------------------------------------------------------
// Atomic inline boxes and their placeholders
// ---------------------------------------------------------------------------

// Where an atomic box's frame lies in document px: the top-left corner of
// its placeholder's glyph in the layout, plus the layout's own origin.
struct atomic_place {
  kx_box *box;
  size_t offset;
  double x, y;  // document px of the placeholder's top-left corner
  int found;
};

// Fills the placeholder corners of the run's atomic boxes from `layout`,
// whose origin lies at (ox, oy) in document px, each line moved by its
// shift in `lines` (none: not moved).
static void place_atomics(const kx_box *run, PangoLayout *layout, double ox, double oy,
                          std::vector<atomic_place> &out, const kx_run_line *lines = NULL,
                          int line_count = 0) {
  out.clear();
  if (!run->atomics) return;
  for (guint i = 0; i < run->atomics->len; i++) {
    const kx_atomic_inline &a = g_array_index(run->atomics, kx_atomic_inline, i);
    out.push_back({a.box, a.offset, 0, 0, 0});
  }
  if (!layout) return;
  for (atomic_place &p : out) {
    int x = 0, y = 0;
    if (!kx_inline_placeholder_corner(layout, p.offset, lines, line_count, &x, &y)) continue;
    p.x = ox + (double)x / PANGO_SCALE;
    p.y = oy + (double)y / PANGO_SCALE +
          kx_inline_line_shift(lines, line_count, layout, (int)p.offset);
    p.found = 1;
  }
}

// The point in the frame of an atomic box: the frame's origin is drawn at
// its placeholder, the box at its own x and y in it (not 0 where a
// relative offset moved it).
static void to_atomic_frame(const atomic_place &p, double x, double y, double *ax, double *ay) {
  *ax = x - p.x;
  *ay = y - p.y;
}

// The run's atomic boxes as painting places them: the painted layout of the
// run, its lines where painting puts them.
static void painted_atomics(layout_pass *pass, const kx_box *run, std::vector<atomic_place> &out) {
  out.clear();
  if (!run->atomics || !run->atomics->len || !run->text || !run->text[0]) return;
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t *cr = cairo_create(surface);
  PangoLayout *layout = inline_layout_build(pass, cr, run);
  double cx =
      run->x + run->margin[KX_EDGE_LEFT] + run->border[KX_EDGE_LEFT] + run->padding[KX_EDGE_LEFT];
  double cy =
      run->y + run->margin[KX_EDGE_TOP] + run->border[KX_EDGE_TOP] + run->padding[KX_EDGE_TOP];
  int count = 0;
  kx_run_line *lines = kx_inline_run_lines(pass->env, run, layout, &count);
  place_atomics(run, layout, cx, cy, out, lines, count);
  g_free(lines);
  if (layout) g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

// ---------------------------------------------------------------------------
// Collectors and extent
// ---------------------------------------------------------------------------

template <typename Fn>
static void each_box_with_atomics(kx_box *b, Fn fn, int depth) {
  if (!b || depth >= QUERY_MAX_DEPTH) return;
  fn(b);
  for (kx_box *c = b->first_child; c; c = c->next_sibling) each_box_with_atomics(c, fn, depth + 1);
  for (guint i = 0; b->atomics && i < b->atomics->len; i++)
    each_box_with_atomics(g_array_index(b->atomics, kx_atomic_inline, i).box, fn, depth + 1);
}

void kx_layout_collect_videos(kx_box *root, GPtrArray *out) {
  if (!root || !out) return;
  each_box_with_atomics(root, [&](kx_box *b) {
    if (b->kind == KX_BOX_VIDEO) g_ptr_array_add(out, b);
  }, 0);
}

void kx_layout_collect_images(kx_box *root, GPtrArray *out) {
  if (!root || !out) return;
  each_box_with_atomics(root, [&](kx_box *b) {
    if (b->kind == KX_BOX_IMAGE) g_ptr_array_add(out, b);
    if (b->media && b->media->bg_url) g_ptr_array_add(out, b);
  }, 0);
}

static int clipping_overflow(kx_keyword_id k) {
  return k == KX_KW_HIDDEN || k == KX_KW_CLIP || k == KX_KW_AUTO || k == KX_KW_SCROLL;
}

static int sized_by_style(const kx_style *style, int32_t size, int32_t max) {
  for (int32_t prop : {size, max}) {
    const kx_css_value *v = style ? style->values[prop] : nullptr;
    if (v && (v->kind == KX_CSS_LENGTH || v->kind == KX_CSS_MIX)) return 1;
  }
  return 0;
}

int kx_box_clips_overflow(const kx_box *box) {
  // A textarea's text stays inside its box (also an atomic one, which has
  // no parent link).
  if (box_is_textarea(box)) return 1;
  if (!box || !box->parent) return 0;
  // A frame's document never shows beyond the frame.
  if (box_is_frame(box)) return 1;
  if (box->kind != KX_BOX_BLOCK && box->kind != KX_BOX_CAPTION && box->kind != KX_BOX_CELL)
    return 0;
  kx_keyword_id all = kx_style_keyword_id(box->style, KX_PROP_OVERFLOW);
  kx_keyword_id ox = kx_style_keyword_id(box->style, KX_PROP_OVERFLOW_X);
  kx_keyword_id oy = kx_style_keyword_id(box->style, KX_PROP_OVERFLOW_Y);
  if (!clipping_overflow(ox ? ox : all) && !clipping_overflow(oy ? oy : all)) return 0;
  // The root's and body's overflow belongs to the viewport.
  const kx_node *n = box->node;
  if (n && n->kind == KX_NODE_ELEMENT && (n->tag_id == KX_TAG_HTML || n->tag_id == KX_TAG_BODY))
    return 0;
  double pw = box->w + box->padding[KX_EDGE_RIGHT] + box->padding[KX_EDGE_LEFT];
  double ph = box->h + box->padding[KX_EDGE_TOP] + box->padding[KX_EDGE_BOTTOM];
  if (!(pw > 0) && !sized_by_style(box->style, KX_PROP_WIDTH, KX_PROP_MAX_WIDTH)) return 0;
  if (!(ph > 0) && !sized_by_style(box->style, KX_PROP_HEIGHT, KX_PROP_MAX_HEIGHT)) return 0;
  return 1;
}

int kx_box_is_fixed(const kx_box *box) {
  return box && box->style && kx_style_keyword_id(box->style, KX_PROP_POSITION) == KX_KW_FIXED;
}

void kx_box_content_extent(const kx_box *root, double *right, double *bottom) {
  double r = 0, bt = 0;
  std::vector<const kx_box *> stack;
  if (root) stack.push_back(root);
  while (!stack.empty()) {
    const kx_box *b = stack.back();
    stack.pop_back();
    if (b != root && kx_box_is_fixed(b)) continue;
    double br = b->x + b->margin[KX_EDGE_LEFT] + b->border[KX_EDGE_LEFT] +
                b->padding[KX_EDGE_LEFT] + b->w + b->padding[KX_EDGE_RIGHT] +
                b->border[KX_EDGE_RIGHT] + b->margin[KX_EDGE_RIGHT];
    double bb = b->y + b->margin[KX_EDGE_TOP] + b->border[KX_EDGE_TOP] + b->padding[KX_EDGE_TOP] +
                b->h + b->padding[KX_EDGE_BOTTOM] + b->border[KX_EDGE_BOTTOM] +
                b->margin[KX_EDGE_BOTTOM];
    if (br > r) r = br;
    if (bb > bt) bt = bb;
    if (kx_box_clips_overflow(b)) continue;
    for (const kx_box *c = b->first_child; c; c = c->next_sibling) stack.push_back(c);
  }
  if (right) *right = r;
  if (bottom) *bottom = bt;
}

// ---------------------------------------------------------------------------
// Find in page
// ---------------------------------------------------------------------------

static uint32_t matches_in(const char *text, const char *needle, int case_sensitive) {
  if (!text || !needle || !*needle) return 0;
  size_t n = strlen(needle), len = strlen(text);
  uint32_t count = 0;
  for (size_t i = 0; i + n <= len;) {
    int same = case_sensitive ? memcmp(text + i, needle, n) == 0
                              : g_ascii_strncasecmp(text + i, needle, n) == 0;
    if (same) {
      count++;
      i += n;
    } else {
      i++;
    }
  }
  return count;
}

// Calls fn(run) for every inline run in pre-order through child links
// until fn returns 1.
template <typename Fn>
static int each_run(const kx_box *b, Fn fn, int depth) {
  if (!b || depth >= QUERY_MAX_DEPTH) return 0;
  if (b->kind == KX_BOX_INLINE && fn(b)) return 1;
  for (const kx_box *c = b->first_child; c; c = c->next_sibling)
    if (each_run(c, fn, depth + 1)) return 1;
  return 0;
}

uint32_t kx_box_count_matches(const kx_box *root, const char *needle, int case_sensitive) {
  if (!root || !needle) return 0;
  uint32_t total = 0;
  each_run(root, [&](const kx_box *r) {
    total += matches_in(r->text, needle, case_sensitive);
    return 0;
  }, 0);
  return total;
}

kx_box *kx_box_first_match_below(kx_box *root, const char *needle, int case_sensitive, double y) {
  if (!root || !needle) return NULL;
  const kx_box *found = NULL;
  each_run(root, [&](const kx_box *r) {
    if (r->y > y && matches_in(r->text, needle, case_sensitive)) {
      found = r;
      return 1;
    }
    return 0;
  }, 0);
  return (kx_box *)found;
}

kx_box *kx_box_first_match_above(kx_box *root, const char *needle, int case_sensitive, double y) {
  if (!root || !needle) return NULL;
  const kx_box *found = NULL;
  each_run(root, [&](const kx_box *r) {
    if (r->y < y && (!found || r->y > found->y) && matches_in(r->text, needle, case_sensitive))
      found = r;
    return 0;
  }, 0);
  return (kx_box *)found;
}

uint32_t kx_box_match_ordinal(const kx_box *root, const char *needle, const kx_box *run,
                              int case_sensitive) {
  if (!root || !needle || !run) return 0;
  uint32_t before = 0, answer = 0;
  each_run(root, [&](const kx_box *r) {
    uint32_t m = matches_in(r->text, needle, case_sensitive);
    if (r == run) {
      answer = m ? before + 1 : 0;
      return 1;
    }
    before += m;
    return 0;
  }, 0);
  return answer;
}

// ---------------------------------------------------------------------------
// Hit test
// ---------------------------------------------------------------------------

// What a hit test walks with: the pass, and for kx_box_hit_node the style
// table that gives the fonts of the inline elements (`elements` 1: a run
// answers the inline element under the point).
struct hit_state {
  layout_pass *pass;
  GHashTable *styles;
  int elements;
};
// A box hit, and the node it answers for: the box's, or an inline
// element's in a run.
struct hit_answer {
  kx_box *box;
  kx_node *node;
};

static hit_answer hit_walk(const hit_state &hs, kx_box *b, double x, double y, int depth, int flow);

// The answer of the run's atomic boxes: the last one that holds a hit.
static hit_answer hit_atomics(const hit_state &hs, kx_box *run, double x, double y, int depth) {
  std::vector<atomic_place> places;
  painted_atomics(hs.pass, run, places);
  hit_answer best = {NULL, NULL};
  for (const atomic_place &p : places) {
    if (!p.found || !p.box) continue;
    double ax, ay;
    to_atomic_frame(p, x, y, &ax, &ay);
    hit_answer hit = hit_walk(hs, p.box, ax, ay, depth + 1, 0);
    if (hit.box) best = hit;
  }
  return best;
}

static const kx_style *run_text_style(const kx_box *run);
static void layout_fragments(layout_pass *pass, const kx_box *run, PangoLayout *layout,
                             const kx_run_line *lines, int count, int visit, size_t from,
                             size_t len, int ascent, int descent, std::vector<kx_box_rect> &out);

// The innermost inline element of the run (an anchor with text) one of
// whose line fragments holds the point, run px (x, y) from the run's
// origin, and that is not hidden from the pointer; NULL when none does.
// The elements come in the run's anchors in tree order, each before those
// inside it: the last one that holds the point is the innermost.
static kx_node *inline_element_at(const hit_state &hs, const kx_box *run, double x, double y) {
  if (!run->anchors || !run->text || !run->text[0]) return NULL;
  int any = 0;
  for (guint i = 0; i < run->anchors->len && !any; i++) {
    const kx_inline_anchor &a = g_array_index(run->anchors, kx_inline_anchor, i);
    any = a.len > 0 && a.element && a.element->kind == KX_NODE_ELEMENT;
  }
  if (!any) return NULL;
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t *cr = cairo_create(surface);
  // A long run: only the piece whose lines lie at the point, its text from
  // byte `base`; else the whole run.
  size_t base = 0, piece_to = strlen(run->text);
  int count = 0, visit = -1;
  kx_run_line *lines = NULL;
  PangoLayout *layout = NULL;
  int piece = kx_inline_piece_count(run) > 0 ? kx_inline_piece_at_y(run, y > 0 ? y : 0) : -1;
  if (piece >= 0) {
    kx_inline_piece_range(run, piece, &base, &piece_to, NULL, NULL, NULL);
    layout = kx_paint_build_inline_piece(hs.pass->env, cr, run, piece);
    if (layout) lines = kx_inline_piece_lines(hs.pass->env, run, piece, layout, &count);
    visit = count;
  } else {
    layout = inline_layout_build(hs.pass, cr, run);
    if (layout) lines = kx_inline_run_lines(hs.pass->env, run, layout, &count);
  }
  kx_node *found = NULL;
  std::vector<kx_box_rect> frags;
  for (guint i = 0; layout && i < run->anchors->len; i++) {
    const kx_inline_anchor &a = g_array_index(run->anchors, kx_inline_anchor, i);
    if (a.len == 0 || !a.element || a.element->kind != KX_NODE_ELEMENT) continue;
    if ((size_t)a.offset + a.len <= base || a.offset >= piece_to) continue;
    const kx_style *st = hs.styles ? (const kx_style *)g_hash_table_lookup(hs.styles, a.element)
                                   : NULL;
    if (hidden_from_pointer(st)) continue;
    int ascent = 0, descent = 0;
    inline_font_extent(hs.pass->env, st ? st : run_text_style(run), &ascent, &descent);
    size_t from = a.offset > base ? a.offset - base : 0;
    size_t to = (size_t)a.offset + a.len - base;
    frags.clear();
    layout_fragments(hs.pass, run, layout, lines, count, visit, from, to - from, ascent, descent,
                     frags);
    for (const kx_box_rect &r : frags)
      if (point_in(x, y, r.x, r.y, r.x + r.w, r.y + r.h)) {
        found = a.element;
        break;
      }
  }
  g_free(lines);
  if (layout) g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return found;
}

static hit_answer hit_walk(const hit_state &hs, kx_box *b, double x, double y, int depth, int flow) {
  if (!b || depth >= QUERY_MAX_DEPTH) return {NULL, NULL};
  if (!(box_clips_children(b) && !in_padding_box(b, x, y))) {
    hit_answer best = {NULL, NULL};
    each_in_paint_order(b, x + b->scroll_x, y + b->scroll_y, flow, depth,
                        [&](kx_box *c, double cx, double cy, int f, int d) {
                          hit_answer hit = hit_walk(hs, c, cx, cy, d, f);
                          if (hit.box) best = hit;
                        });
    if (best.box) return best;
  }
  if (b->kind == KX_BOX_INLINE && b->atomics &&
      (in_content_rect(b, x, y) || run_has_moved_atomic(b))) {
    hit_answer hit = hit_atomics(hs, b, x, y, depth);
    if (hit.box) return hit;
  }
  // A run's text answers for the inline element drawn there (a run has no
  // node of its own, so its block answers otherwise).
  if (hs.elements && b->kind == KX_BOX_INLINE && in_content_rect(b, x, y)) {
    kx_node *element = inline_element_at(hs, b, x - b->x, y - b->y);
    if (element) return {b, element};
  }
  if (hidden_from_pointer(b->style) || !b->node) return {NULL, NULL};
  // Blocks answer in their margin box, every other box in its content box
  // (for a run, which has no edges, that is the rectangle at its x and y).
  int inside = b->kind == KX_BOX_BLOCK || b->kind == KX_BOX_CAPTION ? in_margin_box(b, x, y)
                                                                    : in_content_box(b, x, y);
  return inside ? hit_answer{b, b->node} : hit_answer{NULL, NULL};
}

kx_box *kx_box_hit_test(const kx_style_env *env, kx_box *root, double x, double y) {
  layout_pass pass = {};
  layout_pass_outside(env, &pass);
  hit_answer hit = hit_walk(hit_state{&pass, NULL, 0}, root, x, y, 0, 0);
  layout_pass_free_parts(&pass);
  return hit.box;
}

kx_node *kx_box_hit_node(const kx_style_env *env, GHashTable *styles, kx_box *root, double x,
                         double y, kx_box **box) {
  layout_pass pass = {};
  layout_pass_outside(env, &pass);
  hit_answer hit = hit_walk(hit_state{&pass, styles, 1}, root, x, y, 0, 0);
  layout_pass_free_parts(&pass);
  if (box) *box = hit.box;
  return hit.node;
}

// ---------------------------------------------------------------------------
// Scroll containers
// ---------------------------------------------------------------------------

static kx_box *scrollable_walk(kx_box *b, double x, double y, int depth) {
  if (!b || depth >= QUERY_MAX_DEPTH) return NULL;
  int inside = in_padding_box(b, x, y);
  if (box_clips_children(b) && !inside) return NULL;
  for (kx_box *c = b->first_child; c; c = c->next_sibling) {
    kx_box *hit = scrollable_walk(c, x + b->scroll_x, y + b->scroll_y, depth + 1);
    if (hit) return hit;
  }
  if (b->is_scroll_container && (b->scroll_max_x > 0 || b->scroll_max_y > 0) && inside) return b;
  return NULL;
}

kx_box *kx_box_hit_scrollable(kx_box *root, double x, double y) {
  return scrollable_walk(root, x, y, 0);
}

static kx_box *frame_walk(kx_box *b, double x, double y, int depth) {
  if (!b || depth >= QUERY_MAX_DEPTH) return NULL;
  if (box_clips_children(b) && !in_padding_box(b, x, y)) return NULL;
  for (kx_box *c = b->first_child; c; c = c->next_sibling) {
    kx_box *hit = frame_walk(c, x + b->scroll_x, y + b->scroll_y, depth + 1);
    if (hit) return hit;
  }
  return box_is_frame(b) && in_padding_box(b, x, y) ? b : NULL;
}

kx_box *kx_box_hit_frame(kx_box *root, double x, double y) { return frame_walk(root, x, y, 0); }

// ---------------------------------------------------------------------------
// Links
// ---------------------------------------------------------------------------

static const kx_link_range *link_at(const kx_box *run, size_t offset) {
  for (guint i = 0; run->links && i < run->links->len; i++) {
    const kx_link_range *l = &g_array_index(run->links, kx_link_range, i);
    if (offset >= l->start && offset < l->start + l->len) return l;
  }
  return NULL;
}

static const kx_link_range *link_walk(layout_pass *pass, kx_box *b, double x, double y, int depth,
                                      int flow = 0);

// The link at the point: on an atomic box of the run, else (when `on_text`)
// on its text.
static const kx_link_range *run_link(layout_pass *pass, kx_box *run, double x, double y,
                                     int depth, int on_text) {
  // A point on an atomic box: a link inside it, else the link that holds
  // its placeholder (an inline-block link, or a box inside a link).
  if (run->atomics) {
    std::vector<atomic_place> places;
    painted_atomics(pass, run, places);
    for (size_t i = places.size(); i > 0; i--) {
      const atomic_place &p = places[i - 1];
      if (!p.found || !p.box) continue;
      double ax, ay;
      to_atomic_frame(p, x, y, &ax, &ay);
      if (!in_margin_box(p.box, ax, ay)) continue;
      const kx_link_range *inner = link_walk(pass, p.box, ax, ay, depth + 1);
      return inner ? inner : link_at(run, p.offset);
    }
  }
  size_t offset = 0;
  if (!on_text || !run->links ||
      !kx_paint_inline_xy_to_byte(pass->env, run, &offset, x - run->x, y - run->y))
    return NULL;
  return link_at(run, offset);
}

static const kx_link_range *link_walk(layout_pass *pass, kx_box *b, double x, double y, int depth,
                                      int flow) {
  if (!b || depth >= QUERY_MAX_DEPTH) return NULL;
  if (b->kind == KX_BOX_INLINE && !hidden_from_pointer(b->style) && (b->links || b->atomics)) {
    int on_text = in_content_rect(b, x, y);
    if (on_text || run_has_moved_atomic(b)) return run_link(pass, b, x, y, depth, on_text);
  }
  if (box_clips_children(b) && !in_padding_box(b, x, y)) return NULL;
  const kx_link_range *best = NULL;
  each_in_paint_order(b, x + b->scroll_x, y + b->scroll_y, flow, depth,
                      [&](kx_box *c, double cx, double cy, int f, int d) {
                        const kx_link_range *hit = link_walk(pass, c, cx, cy, d, f);
                        if (hit) best = hit;
                      });
  return best;
}

const kx_link_range *kx_box_hit_link_range(const kx_style_env *env, kx_box *root, double x,
                                           double y) {
  layout_pass pass = {};
  layout_pass_outside(env, &pass);
  const kx_link_range *hit = link_walk(&pass, root, x, y, 0);
  layout_pass_free_parts(&pass);
  return hit;
}

const char *kx_box_hit_link(const kx_style_env *env, kx_box *root, double x, double y) {
  const kx_link_range *l = kx_box_hit_link_range(env, root, x, y);
  return l ? l->href : NULL;
}

// ---------------------------------------------------------------------------
// Form controls
// ---------------------------------------------------------------------------

static int is_control_box(const kx_box *b) {
  static const uint32_t kTags[] = {KX_TAG_BUTTON, KX_TAG_INPUT, KX_TAG_SELECT, KX_TAG_TEXTAREA,
                                   KX_TAG_UNKNOWN};
  return tag_in(node_tag(b->node), kTags);
}

// A control length: em and rem of the control's font size, % of the run
// width, other units as layout resolves them.
static double control_length(layout_pass *pass, const kx_css_value *v, double font_px,
                             double run_w) {
  if (!v) return -1;
  if (v->kind == KX_CSS_LENGTH) {
    if (v->length.unit == KX_UNIT_EM || v->length.unit == KX_UNIT_REM)
      return layout_clamp_px(v->length.number * font_px, -1);
    return length_resolve(pass, v, run_w, -1);
  }
  if (v->kind == KX_CSS_MIX) return length_resolve(pass, v, run_w, -1);
  return -1;
}

static double span_width(layout_pass *pass, const kx_span_control &s, double run_w) {
  const kx_style *cs = s.control_style;
  if (cs) {
    double font = kx_css_length_or(style_value(cs, KX_PROP_FONT_SIZE), 16);
    if (!(font > 0)) font = 16;
    double w = control_length(pass, style_value(cs, KX_PROP_WIDTH), font, run_w);
    if (w > 0) {
      double mx = control_length(pass, style_value(cs, KX_PROP_MAX_WIDTH), font, run_w);
      double mn = control_length(pass, style_value(cs, KX_PROP_MIN_WIDTH), font, run_w);
      if (mx > 0 && w > mx) w = mx;
      if (mn > 0 && w < mn) w = mn;
      return w;
    }
  }
  return s.ctrl_w;
}

// The layout form hit testing examines a run with: the measuring context,
// the run's content width whatever white-space says, and no line clamp.
static PangoLayout *form_layout(layout_pass *pass, const kx_box *run, const kx_style *st) {
  PangoLayout *layout = make_pango_layout();
  kx_paint_apply_inline_font(pass->env, layout, st);
  pango_layout_set_width(layout, pango_units_from_px(run->w));
  pango_layout_set_wrap(layout, (PangoWrapMode)kx_paint_wrap_mode_for(st));
  double indent = text_indent_px(pass, st, run->w);
  if (indent > 0) pango_layout_set_indent(layout, pango_units_from_px(indent));
  kx_keyword_id to = kx_style_keyword_id(st, KX_PROP_TEXT_OVERFLOW);
  if (to == KX_KW_ELLIPSIS) pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  pango_layout_set_text(layout, run->text, -1);
  PangoAttrList *attrs = inline_run_attr_list(pass, layout, run, st);
  pango_layout_set_attributes(layout, attrs);
  pango_attr_list_unref(attrs);
  apply_text_align(layout, st);
  return layout;
}

static kx_node *form_walk(layout_pass *pass, kx_box *b, const kx_style *inherited, double x,
                          double y, int depth, int flow);

static void char_rect(PangoLayout *layout, size_t index, double *l, double *t, double *r,
                      double *bt) {
  PangoRectangle pos;
  pango_layout_index_to_pos(layout, (int)index, &pos);
  double x0 = (double)pos.x / PANGO_SCALE, x1 = (double)(pos.x + pos.width) / PANGO_SCALE;
  *l = x0 < x1 ? x0 : x1;
  *r = x0 < x1 ? x1 : x0;
  *t = (double)pos.y / PANGO_SCALE;
  *bt = (double)(pos.y + pos.height) / PANGO_SCALE;
}

// A control inside an inline run: atomic control boxes first, then push
// controls (buttons, check boxes, radio buttons), then text fields.
static kx_node *run_form_hit(layout_pass *pass, kx_box *run, const kx_style *st, double x, double y,
                             int depth) {
  PangoLayout *layout = form_layout(pass, run, st);
  double cx =
      run->x + run->margin[KX_EDGE_LEFT] + run->border[KX_EDGE_LEFT] + run->padding[KX_EDGE_LEFT];
  double cy =
      run->y + run->margin[KX_EDGE_TOP] + run->border[KX_EDGE_TOP] + run->padding[KX_EDGE_TOP];
  double rx = x - cx, ry = y - cy;
  size_t len = strlen(run->text);
  kx_node *atomic = NULL, *push = NULL, *text = NULL;

  // Pango snaps a point outside the text to the nearest character; such a
  // point (in another paragraph, say) must not pick a control by index.
  int index = -1, trailing = 0;
  if (!pango_layout_xy_to_index(layout, pango_units_from_px(rx), pango_units_from_px(ry), &index,
                                &trailing))
    index = -1;
  if (index >= 0) {
    for (guint i = 0; run->atomics && i < run->atomics->len; i++) {
      const kx_atomic_inline &a = g_array_index(run->atomics, kx_atomic_inline, i);
      if ((size_t)index >= a.offset && (size_t)index < a.offset + 3 && a.box &&
          is_control_box(a.box))
        atomic = a.box->node;
    }
  }
  for (guint i = 0; run->spans && i < run->spans->len; i++) {
    const kx_style_span &s = g_array_index(run->spans, kx_style_span, i);
    if (s.kind < KX_SPAN_FIELD || s.kind > KX_SPAN_RADIO_CHECKED || !s.len) continue;
    const kx_span_control *c = kx_span_control_of(run, &s);
    if (!c || !c->control) continue;
    // A textarea's own box is hit as a box, not by its text.
    if (box_is_textarea(run->parent) && run->parent->node == c->control) continue;
    if (hidden_from_pointer(c->control_style ? c->control_style : st)) continue;
    if (s.start >= len) continue;
    int hit = index >= 0 && (size_t)index >= s.start && (size_t)index < s.start + s.len;
    if (!hit) {
      double l, t, r, bt;
      char_rect(layout, s.start, &l, &t, &r, &bt);
      double left = l, right;
      double w = span_width(pass, *c, run->w);
      if (w > 0) {
        right = left + w;
      } else {
        size_t last = s.start + s.len - 1 < len ? s.start + s.len - 1 : len - 1;
        while (last > s.start && ((unsigned char)run->text[last] & 0xC0) == 0x80) last--;
        double ll, lt, lr, lb;
        char_rect(layout, last, &ll, &lt, &lr, &lb);
        left -= 10;
        right = lr + 10;
      }
      double top = t - 5, bottom = bt + 5;
      if (c->ctrl_h > 0) {
        double mid = (top + bottom) / 2;
        top = mid - c->ctrl_h / 2;
        bottom = mid + c->ctrl_h / 2;
      }
      hit = point_in(rx, ry, left, top, right, bottom);
    }
    if (!hit) continue;
    if (s.kind >= KX_SPAN_BUTTON)
      push = c->control;
    else if (!text)
      text = c->control;
  }
  if (run->atomics) {
    std::vector<atomic_place> places;
    place_atomics(run, layout, cx, cy, places);
    for (const atomic_place &p : places) {
      if (!p.found || !p.box) continue;
      double ax, ay;
      to_atomic_frame(p, x, y, &ax, &ay);
      kx_node *hit = form_walk(pass, p.box, st, ax, ay, depth + 1, 0);
      if (hit) atomic = hit;
    }
  }
  g_object_unref(layout);
  return atomic ? atomic : push ? push : text;
}

static kx_node *form_walk(layout_pass *pass, kx_box *b, const kx_style *inherited, double x,
                          double y, int depth, int flow) {
  if (!b || depth >= QUERY_MAX_DEPTH) return NULL;
  kx_node *self = NULL;
  if (is_control_box(b) && in_border_box(b, x, y) && !hidden_from_pointer(b->style))
    self = b->node;
  const kx_style *st = b->style ? b->style : inherited;
  if (b->kind == KX_BOX_INLINE && b->text && b->text[0] &&
      ((b->spans && b->spans->len) || (b->atomics && b->atomics->len)))
    return run_form_hit(pass, b, st, x, y, depth);
  if (box_clips_children(b) && !in_padding_box(b, x, y)) return NULL;
  kx_node *best = NULL;
  each_in_paint_order(b, x + b->scroll_x, y + b->scroll_y, flow, depth,
                      [&](kx_box *c, double cx, double cy, int f, int d) {
                        // The style a box's text inherits: its nearest
                        // ancestor's below b, else b's.
                        const kx_style *in = st;
                        for (const kx_box *p = c->parent; p && p != b; p = p->parent)
                          if (p->style) {
                            in = p->style;
                            break;
                          }
                        kx_node *hit = form_walk(pass, c, in, cx, cy, d, f);
                        if (hit) best = hit;
                      });
  return best ? best : self;
}

kx_node *kx_box_hit_form_dom(const kx_style_env *env, kx_box *root, double x, double y) {
  layout_pass pass = {};
  layout_pass_outside(env, &pass);
  kx_node *hit = form_walk(&pass, root, NULL, x, y, 0, 0);
  layout_pass_free_parts(&pass);
  return hit;
}

// ---------------------------------------------------------------------------
// Find by id
// ---------------------------------------------------------------------------

// Pre-order through child links, then the atomic boxes of each run.
template <typename Fn>
static kx_box *find_box(kx_box *b, Fn match, int depth) {
  if (!b || depth >= QUERY_MAX_DEPTH) return NULL;
  if (b->node && b->node->kind == KX_NODE_ELEMENT && match(b->node)) return b;
  for (kx_box *c = b->first_child; c; c = c->next_sibling) {
    kx_box *hit = find_box(c, match, depth + 1);
    if (hit) return hit;
  }
  for (guint i = 0; b->atomics && i < b->atomics->len; i++) {
    kx_box *hit = find_box(g_array_index(b->atomics, kx_atomic_inline, i).box, match, depth + 1);
    if (hit) return hit;
  }
  return NULL;
}

kx_box *kx_box_find_by_id(kx_box *root, const char *id) {
  if (!root || !id) return NULL;
  return find_box(root, [&](const kx_node *n) {
    const char *v = kx_element_get_attr(n, "id");
    return v && strcmp(v, id) == 0;
  }, 0);
}

static bool is_fragment_named(const kx_node *n, const char *name) {
  const char *v = kx_element_get_attr(n, "id");
  if (v && strcmp(v, name) == 0) return true;
  if (!node_is_anchor(n)) return false;
  const char *nm = kx_element_get_attr(n, "name");
  return nm && strcmp(nm, name) == 0;
}

// 1 when one of the run's inline anchors is a fragment target `name`.
static int run_holds_target(const kx_box *run, const char *name) {
  if (run->kind != KX_BOX_INLINE || !run->anchors || !run->text) return 0;
  for (guint i = 0; i < run->anchors->len; i++) {
    const kx_inline_anchor &a = g_array_index(run->anchors, kx_inline_anchor, i);
    if (a.element && is_fragment_named(a.element, name)) return 1;
  }
  return 0;
}

// Pre-order as find_box; a target without a box of its own (inside a run)
// answers the run.
static kx_box *find_target_box(kx_box *b, const char *name, int depth) {
  if (!b || depth >= QUERY_MAX_DEPTH) return NULL;
  if (b->node && b->node->kind == KX_NODE_ELEMENT && is_fragment_named(b->node, name)) return b;
  if (run_holds_target(b, name)) return b;
  for (kx_box *c = b->first_child; c; c = c->next_sibling) {
    kx_box *hit = find_target_box(c, name, depth + 1);
    if (hit) return hit;
  }
  for (guint i = 0; b->atomics && i < b->atomics->len; i++) {
    kx_box *hit =
        find_target_box(g_array_index(b->atomics, kx_atomic_inline, i).box, name, depth + 1);
    if (hit) return hit;
  }
  return NULL;
}

kx_box *kx_box_find_by_id_or_name(kx_box *root, const char *name) {
  if (!root || !name) return NULL;
  return find_target_box(root, name, 0);
}

// ---------------------------------------------------------------------------
// Fragment targets
// ---------------------------------------------------------------------------

// The anchor of `element` in the run, or NULL.
static const kx_inline_anchor *anchor_of(const kx_box *run, const kx_node *element) {
  if (!run || run->kind != KX_BOX_INLINE || !run->anchors || !element) return NULL;
  for (guint i = 0; i < run->anchors->len; i++) {
    const kx_inline_anchor *a = &g_array_index(run->anchors, kx_inline_anchor, i);
    if (a->element == element) return a;
  }
  return NULL;
}

kx_box *kx_box_find_inline_run(kx_box *root, const kx_node *element) {
  if (!root || !element) return NULL;
  std::vector<std::pair<kx_box *, int>> stack{{root, 0}};
  while (!stack.empty()) {
    kx_box *b = stack.back().first;
    int depth = stack.back().second;
    stack.pop_back();
    if (anchor_of(b, element)) return b;
    if (depth >= QUERY_MAX_DEPTH) continue;
    // Pushed in reverse: child subtrees first, then atomic boxes.
    for (guint i = b->atomics ? b->atomics->len : 0; i > 0; i--) {
      kx_box *a = g_array_index(b->atomics, kx_atomic_inline, i - 1).box;
      if (a) stack.push_back({a, depth + 1});
    }
    std::vector<kx_box *> kids;
    for (kx_box *c = b->first_child; c; c = c->next_sibling) kids.push_back(c);
    for (size_t i = kids.size(); i > 0; i--) stack.push_back({kids[i - 1], depth + 1});
  }
  return NULL;
}

// The style a run's text is set in: its nearest ancestor's.
static const kx_style *run_text_style(const kx_box *run) {
  for (const kx_box *b = run ? run->parent : NULL; b; b = b->parent)
    if (b->style) return b->style;
  return NULL;
}

// The fragments of bytes [from, from + len) of the text of `layout` on
// each of its first `visit` lines (-1: all), the first `count` of them
// placed by `lines`, in px from the run's origin: as wide as the text there
// and `ascent` above and `descent` below the line's baseline (Pango units).
static void layout_fragments(layout_pass *pass, const kx_box *run, PangoLayout *layout,
                             const kx_run_line *lines, int count, int visit, size_t from,
                             size_t len, int ascent, int descent, std::vector<kx_box_rect> &out) {
  {
    size_t text_len = strlen(pango_layout_get_text(layout));
    size_t to = from + len > text_len ? text_len : from + len;
    if (from > text_len) from = text_len;
    // A negative indent moves the text's origin left, as painting moves it.
    double indent = text_indent_px(pass, run_text_style(run), run->w);
    double ox = indent < 0 ? indent : 0;
    PangoLayoutIter *it = pango_layout_get_iter(layout);
    int index = 0;
    do {
      PangoLayoutLine *line = pango_layout_iter_get_line_readonly(it);
      size_t ls = (size_t)line->start_index, le = ls + (size_t)line->length;
      int last = pango_layout_iter_at_last_line(it);
      double left = 0, right = 0;
      int found = 0;
      if (from < to && from < le && to > ls) {
        int *ranges = NULL, n = 0;
        pango_layout_line_get_x_ranges(line, (int)(from > ls ? from : ls), (int)(to < le ? to : le),
                                       &ranges, &n);
        for (int i = 0; i < n; i++) {
          double l = ranges[2 * i] / (double)PANGO_SCALE, r = ranges[2 * i + 1] / (double)PANGO_SCALE;
          left = found ? fmin(left, l) : l;
          right = found ? fmax(right, r) : r;
          found = 1;
        }
        g_free(ranges);
      } else if (from == to && from >= ls && (from < le || last)) {
        // No text: its place, on the line that holds it.
        PangoRectangle pos;
        pango_layout_index_to_pos(layout, (int)from, &pos);
        left = right = pos.x / (double)PANGO_SCALE;
        found = 1;
      }
      if (found) {
        double baseline = pango_layout_iter_get_baseline(it) / (double)PANGO_SCALE +
                          (index < count ? lines[index].shift : 0);
        kx_box_rect r = {};
        r.x = ox + left;
        r.y = baseline - ascent / (double)PANGO_SCALE;
        r.w = right - left;
        r.h = (ascent + descent) / (double)PANGO_SCALE;
        out.push_back(r);
        if (from == to) break;
      }
      index++;
    } while ((visit < 0 || index < visit) && pango_layout_iter_next_line(it));
    pango_layout_iter_free(it);
  }
}

// The same over the run's whole layout.
static void run_fragments(layout_pass *pass, const kx_box *run, size_t from, size_t len,
                          int ascent, int descent, std::vector<kx_box_rect> &out) {
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t *cr = cairo_create(surface);
  PangoLayout *layout = inline_layout_build(pass, cr, run);
  if (layout) {
    int count = 0;
    kx_run_line *lines = kx_inline_run_lines(pass->env, run, layout, &count);
    layout_fragments(pass, run, layout, lines, count, -1, from, len, ascent, descent, out);
    g_free(lines);
    g_object_unref(layout);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

int kx_inline_element_rects(const kx_style_env *env, kx_box *root, kx_box *run,
                            const kx_node *element, const kx_style *style, kx_box_rect_mode mode,
                            GArray *out) {
  const kx_inline_anchor *a = anchor_of(run, element);
  if (!a || !out || !run->text) return 0;
  layout_pass pass = {};
  layout_pass_outside(env, &pass);
  int ascent = 0, descent = 0;
  inline_font_extent(env, style ? style : run_text_style(run), &ascent, &descent);
  std::vector<kx_box_rect> frags;
  run_fragments(&pass, run, a->offset, a->len, ascent, descent, frags);
  layout_pass_free_parts(&pass);
  // Where the run itself is: moved into the frame of an atomic box that
  // holds it, and by the scroll offsets around it.
  kx_box_rect at;
  kx_box_border_rect(env, root, run, mode, &at);
  for (kx_box_rect &r : frags) {
    r.x += at.x;
    r.y += at.y;
    r.fixed = at.fixed;
    g_array_append_val(out, r);
  }
  return (int)frags.size();
}

// Pre-order through child links, then the atomic boxes of each run. An
// atomic box is laid out in a frame of its own: what is found inside it is
// moved to where painting puts its placeholder.
static int fragment_walk(layout_pass *pass, const kx_box *b, const char *name, double *x, double *y,
                         int depth) {
  if (!b || depth >= QUERY_MAX_DEPTH) return 0;
  if (b->node && b->node->kind == KX_NODE_ELEMENT && is_fragment_named(b->node, name)) {
    *x = b->x + b->margin[KX_EDGE_LEFT];
    *y = b->y + b->margin[KX_EDGE_TOP];
    return 1;
  }
  if (b->kind == KX_BOX_INLINE && b->anchors && b->text) {
    for (guint i = 0; i < b->anchors->len; i++) {
      const kx_inline_anchor &a = g_array_index(b->anchors, kx_inline_anchor, i);
      if (!a.element || !is_fragment_named(a.element, name)) continue;
      // The top left corner of its first fragment (as scripts read it).
      int ascent = 0, descent = 0;
      inline_font_extent(pass->env, run_text_style(b), &ascent, &descent);
      std::vector<kx_box_rect> frags;
      run_fragments(pass, b, a.offset, a.len, ascent, descent, frags);
      *x = b->x + (frags.empty() ? 0 : frags[0].x);
      *y = b->y + (frags.empty() ? 0 : frags[0].y);
      return 1;
    }
  }
  for (const kx_box *c = b->first_child; c; c = c->next_sibling)
    if (fragment_walk(pass, c, name, x, y, depth + 1)) return 1;
  for (guint i = 0; b->atomics && i < b->atomics->len; i++) {
    const kx_box *a = g_array_index(b->atomics, kx_atomic_inline, i).box;
    double ax, ay;
    if (!fragment_walk(pass, a, name, &ax, &ay, depth + 1)) continue;
    std::vector<atomic_place> places;
    painted_atomics(pass, b, places);
    *x = ax;
    *y = ay;
    for (const atomic_place &p : places)
      if (p.box == a && p.found) {
        *x = ax - a->x + p.x;
        *y = ay - a->y + p.y;
      }
    return 1;
  }
  return 0;
}

int kx_box_fragment_position(const kx_style_env *env, kx_box *root, const char *name, double *x,
                             double *y) {
  if (!root || !name) return 0;
  double px = 0, py = 0;
  layout_pass pass = {};
  layout_pass_outside(env, &pass);
  int found = fragment_walk(&pass, root, name, &px, &py, 0);
  layout_pass_free_parts(&pass);
  if (!found) return 0;
  if (x) *x = px;
  if (y) *y = py;
  return 1;
}

// ---------------------------------------------------------------------------
// Where a box is drawn
// ---------------------------------------------------------------------------

// The run whose atomic boxes include `top` (an atomic frame's root), or NULL.
static kx_box *run_holding(kx_box *root, const kx_box *top) {
  std::vector<std::pair<kx_box *, int>> stack;
  if (root) stack.push_back({root, 0});
  while (!stack.empty()) {
    kx_box *b = stack.back().first;
    int depth = stack.back().second;
    stack.pop_back();
    if (depth >= QUERY_MAX_DEPTH) continue;
    for (guint i = 0; b->atomics && i < b->atomics->len; i++) {
      kx_box *a = g_array_index(b->atomics, kx_atomic_inline, i).box;
      if (a == top) return b;
      if (a) stack.push_back({a, depth + 1});
    }
    for (kx_box *c = b->first_child; c; c = c->next_sibling) stack.push_back({c, depth + 1});
  }
  return NULL;
}

int kx_box_border_rect(const kx_style_env *env, kx_box *root, const kx_box *box,
                       kx_box_rect_mode mode, kx_box_rect *out) {
  if (!box || !out) return 0;
  out->x = box->x + box->margin[KX_EDGE_LEFT];
  out->y = box->y + box->margin[KX_EDGE_TOP];
  out->w = box->w + box->padding[KX_EDGE_LEFT] + box->padding[KX_EDGE_RIGHT] +
           box->border[KX_EDGE_LEFT] + box->border[KX_EDGE_RIGHT];
  out->h = box->h + box->padding[KX_EDGE_TOP] + box->padding[KX_EDGE_BOTTOM] +
           box->border[KX_EDGE_TOP] + box->border[KX_EDGE_BOTTOM];
  out->fixed = 0;
  // Up through the parent links: scroll containers move what they hold by
  // their offsets; an atomic frame's root has no parent link and is moved
  // to its placeholder in the run that holds it.
  layout_pass pass = {};
  int have_pass = 0, found = 0;
  const kx_box *b = box;
  for (int steps = 0; b && steps < 4 * QUERY_MAX_DEPTH; steps++) {
    if (kx_box_is_fixed(b)) out->fixed = 1;
    if (b == root) {
      found = 1;
      break;
    }
    const kx_box *p = b->parent;
    if (!p) {
      kx_box *run = run_holding(root, b);
      if (!run) break;
      if (!have_pass) {
        layout_pass_outside(env, &pass);
        have_pass = 1;
      }
      std::vector<atomic_place> places;
      painted_atomics(&pass, run, places);
      for (const atomic_place &pl : places)
        if (pl.box == b && pl.found) {
          out->x += pl.x;
          out->y += pl.y;
        }
      b = run;
      continue;
    }
    if (mode == KX_BOX_RECT_PAINTED && kx_box_clips_overflow(p)) {
      out->x -= p->scroll_x;
      out->y -= p->scroll_y;
    }
    b = p;
  }
  if (have_pass) layout_pass_free_parts(&pass);
  return found;
}
