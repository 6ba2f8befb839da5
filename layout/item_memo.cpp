// The per-pass memo of flex and grid item layouts.
//
// Flex and grid containers lay every item out two or three times (measure,
// place, give back), and an item that is itself a container does the same
// with its own items, so nested containers cost 2^depth item layouts. The
// memo records, per item, the geometry of its whole subtree after a layout
// together with everything that layout read: the text style, the available
// width and the geometry the subtree had before. When the item is laid out
// again with the same inputs, the recorded geometry is written back,
// moved by the distance the item itself moved, instead of laying it out.
//
// What a layout reads besides its arguments, and how the memo covers it:
// - the subtree's own geometry (widths, heights, edges, scroll extents,
//   image sizing): compared field by field; positions are only written by
//   layout, so they are not compared, and the item's own height is left
//   out because its container raises it after the layout (stretch) and no
//   layout inside the subtree reads it unless a percentage height does;
// - heights of ancestors (percentage heights) and the query-container size
//   (container units): subtrees with a percentage height that may look
//   above the item for its reference, and items inside or holding a query
//   container, are never memoised;
// - the subgrid hand-over: an item that receives one is never memoised;
// - the intrinsic-size memo: the replayed boxes are forgotten there as a
//   layout would forget them.
// Layout is otherwise a pure function of these inputs and of the item's
// position, which only translates the result (atomic inline boxes are
// placed relative to their run and are not moved).
#include <string.h>

#include <unordered_map>
#include <vector>

#include "layout/internal.h"

namespace {

// The geometry layout writes into one box.
struct box_geometry {
  kx_box *box;
  const kx_style *style;  // with the node and kind: the box is the same one
  const kx_node *node;
  uint32_t kind;
  double x, y, w, h;
  double margin[4], padding[4], border[4];
  double scroll_max_x, scroll_max_y;
  uint32_t is_scroll_container;
  uint32_t used_cols;
  int32_t css_sized;  // of the media record, -1 without one
  int32_t moves;      // 1: reached through child links, moves with the item
};

struct item_record {
  const kx_style *text_style;
  double width;
  double container_w;                // the parent's width: flex percentages
  double x, y;                       // the item's position after the layout
  std::vector<box_geometry> before;  // subtree state the layout started from,
                                     // empty when it equals `after`
  std::vector<box_geometry> after;   // subtree state it produced
  const std::vector<box_geometry> &start() const { return before.empty() ? after : before; }
};

// Records kept per item; a container offers an item at most three widths
// in one layout, and the fourth slot covers a changed text style.
enum { RECORDS_PER_ITEM = 4 };

}  // namespace

static int g_memo_on = 1;
static int g_memo_pass;
static uint64_t g_memo_hits;
static uint64_t g_item_layouts;
static std::unordered_map<const kx_box *, std::vector<item_record>> g_records;

void item_memo_pass_begin(void) {
  g_records.clear();
  grid_pass_reset();
  g_memo_pass = 1;
}

void item_memo_pass_end(void) {
  g_records.clear();
  grid_pass_reset();
  g_memo_pass = 0;
}

void item_memo_set_enabled(int enabled) {
  g_memo_on = enabled ? 1 : 0;
  if (!enabled) g_records.clear();
}

uint64_t item_memo_hit_count(void) { return g_memo_hits; }

uint64_t item_memo_layout_count(void) { return g_item_layouts; }

static int is_query_container(const kx_style *style) {
  kx_keyword_id t = kx_style_keyword_id(style, KX_PROP_CONTAINER_TYPE);
  return t && t != KX_KW_NORMAL;
}

static int is_percent_height(const kx_css_value *v) {
  if (!v) return 0;
  if (v->kind == KX_CSS_LENGTH) return v->length.unit == KX_UNIT_PCT;
  return v->kind == KX_CSS_MIX && v->mix.percent != 0;
}

static int has_percent_height(const kx_style *st) {
  return is_percent_height(style_value(st, KX_PROP_HEIGHT)) ||
         is_percent_height(style_value(st, KX_PROP_MIN_HEIGHT)) ||
         is_percent_height(style_value(st, KX_PROP_MAX_HEIGHT));
}

// Percentage heights below this box find their reference height here at
// the latest: a non-negative length height (its laid-out height or the
// length itself), or the root elements (the viewport).
static int anchors_percent_heights(const kx_box *b) {
  const kx_css_value *v = style_value(b->style, KX_PROP_HEIGHT);
  if (v && v->kind == KX_CSS_LENGTH && v->length.unit != KX_UNIT_PCT && v->length.number >= 0)
    return 1;
  if (v && v->kind == KX_CSS_MIX && v->mix.percent == 0 && v->mix.px >= 0 && v->mix.em >= 0 &&
      v->mix.rem >= 0)
    return 1;
  return node_is_tag(b->node, KX_TAG_HTML) || node_is_tag(b->node, KX_TAG_BODY);
}

static box_geometry geometry_of(kx_box *b, int moves) {
  box_geometry g;
  g.box = b;
  g.style = b->style;
  g.node = b->node;
  g.kind = b->kind;
  g.x = b->x;
  g.y = b->y;
  g.w = b->w;
  g.h = b->h;
  memcpy(g.margin, b->margin, sizeof g.margin);
  memcpy(g.padding, b->padding, sizeof g.padding);
  memcpy(g.border, b->border, sizeof g.border);
  g.scroll_max_x = b->scroll_max_x;
  g.scroll_max_y = b->scroll_max_y;
  g.is_scroll_container = b->is_scroll_container;
  g.used_cols = b->used_cols;
  g.css_sized = b->media ? (int32_t)b->media->css_sized : -1;
  g.moves = moves;
  return g;
}

// Fills `out` with the geometry of the item's subtree in pre-order (child
// links first, then the atomic boxes of runs). Returns 0 when the layout
// of the subtree may read state from outside it: a query container (its
// size, and the pass's container flag), or a percentage height whose
// search for a reference height can leave the subtree or stop at the item
// itself (whose height its container changes after the layout). The
// search never leaves an atomic inline box, which has no parent.
static int snapshot(kx_box *item, std::vector<box_geometry> &out) {
  struct entry {
    kx_box *box;
    int moves;
    int anchored;  // a box between this one and the item anchors percentages
  };
  out.clear();
  std::vector<entry> stack;
  stack.push_back({item, 1, 0});
  std::vector<kx_box *> kids;
  while (!stack.empty()) {
    entry e = stack.back();
    stack.pop_back();
    kx_box *b = e.box;
    if (is_query_container(b->style)) return 0;
    if (!e.anchored && has_percent_height(b->style)) return 0;
    out.push_back(geometry_of(b, e.moves));
    int below = e.anchored || (b != item && anchors_percent_heights(b));
    // Pushed in reverse so that they come off in order: atomic boxes after
    // the children.
    if (b->atomics)
      for (guint i = b->atomics->len; i > 0; i--) {
        kx_box *a = g_array_index(b->atomics, kx_atomic_inline, i - 1).box;
        if (a) stack.push_back({a, 0, 1});
      }
    kids.clear();
    for (kx_box *c = b->first_child; c; c = c->next_sibling) kids.push_back(c);
    for (size_t i = kids.size(); i > 0; i--) stack.push_back({kids[i - 1], e.moves, below});
  }
  return 1;
}

static int same_double(double a, double b) { return memcmp(&a, &b, sizeof a) == 0; }

static int same_quad(const double a[4], const double b[4]) {
  return memcmp(a, b, 4 * sizeof(double)) == 0;
}

// Equal as far as a layout of the first box reads them: positions are not
// compared, nor the first box's height.
static int same_inputs(const std::vector<box_geometry> &a, const std::vector<box_geometry> &b) {
  if (a.size() != b.size()) return 0;
  for (size_t i = 0; i < a.size(); i++) {
    const box_geometry &p = a[i], &q = b[i];
    if (p.box != q.box || p.style != q.style || p.node != q.node || p.kind != q.kind ||
        p.moves != q.moves)
      return 0;
    if (!same_double(p.w, q.w) || (i > 0 && !same_double(p.h, q.h))) return 0;
    if (!same_quad(p.margin, q.margin) || !same_quad(p.padding, q.padding) ||
        !same_quad(p.border, q.border))
      return 0;
    if (!same_double(p.scroll_max_x, q.scroll_max_x) ||
        !same_double(p.scroll_max_y, q.scroll_max_y) ||
        p.is_scroll_container != q.is_scroll_container || p.used_cols != q.used_cols ||
        p.css_sized != q.css_sized)
      return 0;
  }
  return 1;
}

static void restore(const item_record &r, kx_box *item) {
  double dx = item->x - r.x, dy = item->y - r.y;
  for (const box_geometry &g : r.after) {
    kx_box *b = g.box;
    b->x = g.moves ? g.x + dx : g.x;
    b->y = g.moves ? g.y + dy : g.y;
    b->w = g.w;
    b->h = g.h;
    memcpy(b->margin, g.margin, sizeof g.margin);
    memcpy(b->padding, g.padding, sizeof g.padding);
    memcpy(b->border, g.border, sizeof g.border);
    b->scroll_max_x = g.scroll_max_x;
    b->scroll_max_y = g.scroll_max_y;
    b->is_scroll_container = g.is_scroll_container;
    b->used_cols = g.used_cols;
    if (g.css_sized >= 0 && b->media) b->media->css_sized = (uint32_t)g.css_sized;
  }
  // Forget the measures of every replayed box, as laying them out would:
  // the leaves' walks up cover every box of the subtree and the item's
  // ancestors.
  for (const box_geometry &g : r.after)
    if (!g.box->first_child) intrinsic_memo_invalidate(g.box);
}

// The item has a query container above it whose size its layout may read.
static int inside_query_container(const kx_box *item) {
  if (!g_layout_container_seen) return 0;
  for (const kx_box *a = item->parent; a; a = a->parent)
    if (is_query_container(a->style)) return 1;
  return 0;
}

void layout_item(kx_box *item, const kx_style *text_style, double available_width) {
  double width = layout_clamp_px(available_width, 0);
  std::vector<box_geometry> before;
  if (!g_memo_on || !g_memo_pass || grid_subgrid_pending() || inside_query_container(item) ||
      !snapshot(item, before)) {
    g_item_layouts++;
    layout_box(item, text_style, width);
    return;
  }
  double container_w = item->parent ? item->parent->w : -1;
  std::vector<item_record> &records = g_records[item];
  for (const item_record &r : records) {
    if (r.text_style == text_style && same_double(r.width, width) &&
        same_double(r.container_w, container_w) && same_inputs(r.start(), before)) {
      restore(r, item);
      g_memo_hits++;
      return;
    }
  }
  g_item_layouts++;
  layout_box(item, text_style, width);
  // The records of this item stay where they are while layout_box adds
  // records of other boxes: the map never moves its elements.
  item_record r;
  r.text_style = text_style;
  r.width = width;
  r.container_w = container_w;
  r.x = item->x;
  r.y = item->y;
  if (!snapshot(item, r.after)) return;  // cannot happen: styles do not change
  if (same_inputs(before, r.after)) {
    // A layout that reproduces its own starting state: the subtree now
    // rests there for these inputs, so records that started elsewhere
    // with the same inputs are not met again. Dropping them only bounds
    // the memory; it never changes a result.
    for (size_t i = records.size(); i > 0; i--)
      if (records[i - 1].text_style == text_style && same_double(records[i - 1].width, width) &&
          same_double(records[i - 1].container_w, container_w))
        records.erase(records.begin() + (long)(i - 1));
  } else {
    r.before = std::move(before);
  }
  if (records.size() >= RECORDS_PER_ITEM) records.erase(records.begin());
  records.push_back(std::move(r));
}
