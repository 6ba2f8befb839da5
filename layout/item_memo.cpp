// The per-pass memo of flex and grid item layouts.
//
// Flex and grid containers lay each item out once per layout of their own,
// but a container laid out again lays all its items out again: an item
// stretched in its container's cross axis is laid out a second time at its
// final height, so nested stretched containers would cost 2^depth item
// layouts. The memo replays an earlier layout of the same item for the same
// inputs (the text style, the available width, the container's width and
// the geometry its subtree starts from): the recorded geometry is written
// back, moved by the distance the item itself moved, instead of laying the
// item out.
//
// What it costs. Most items are laid out once per pass at a given width,
// and a record of that layout could never be used, so the first layout of
// an item with given inputs records nothing: it only notes a hash of them.
// A second layout with the same inputs is recorded and serves the later
// ones. A record holds, box by box, the fields the layout left that are not
// zero, and the start state only where it differs from the end state
// (usually nowhere: a subtree laid out again for the same inputs rests
// where the last layout left it). Start states are compared against the
// live boxes, without copying them.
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

#include <deque>
#include <vector>

#include "layout/internal.h"

namespace {

// The fields layout writes into a box, as 64-bit words in this order: the
// doubles by their bit patterns, then the scroll-container flag, the column
// count and the image sizing flag of the media record plus one (0: no
// media record).
enum {
  F_X,
  F_Y,
  F_W,
  F_H,
  F_MARGIN = 4,
  F_PADDING = 8,
  F_BORDER = 12,
  F_SCROLL_MAX_X = 16,
  F_SCROLL_MAX_Y,
  F_IS_SCROLL,
  F_USED_COLS,
  F_CSS_SIZED,
  FIELD_COUNT
};

// A field mask has one bit per field whose word is not zero (only those
// words are stored) and MOVES_BIT when the box moves with the item.
const uint32_t FIELD_BITS = (1u << FIELD_COUNT) - 1;
const uint32_t MOVES_BIT = 1u << FIELD_COUNT;
// The fields a layout reads from the state it starts from: all but the
// position, and for the item itself all but its height.
const uint32_t INPUT_BITS = FIELD_BITS & ~((1u << F_X) | (1u << F_Y));
const uint32_t ITEM_INPUT_BITS = INPUT_BITS & ~(1u << F_H);

// A packed box of a record's end state: box, style, node, then kind in the
// low half and the mask in the high half of one word, then the stored
// words. A packed start-state difference: the box's index in the walk in
// the low half and the mask (input fields only) in the high half, then the
// stored words.
enum { PACKED_HEAD = 4 };

struct item_record {
  const kx_style *text_style;
  double width;
  double container_w;              // the parent's width: flex percentages
  double x, y;                     // the item's position after the layout
  uint32_t count;                  // boxes in the subtree
  std::vector<uint64_t> after;     // the state the layout produced, packed
  std::vector<uint64_t> start_diff;  // where the start state differed
};

// Hashes of inputs laid out once without a record; a container offers an
// item at most three widths in one layout.
enum { SEEN_KEYS = 4 };
// Records kept per item; the fourth slot covers a changed text style.
enum { RECORDS_PER_ITEM = 4 };

struct item_entry {
  const kx_box *item;
  uint64_t seen[SEEN_KEYS];
  uint32_t seen_next;
  uint32_t never;  // the subtree reads state from outside it
  std::vector<item_record> records;
};

struct walk_entry {
  kx_box *box;
  uint32_t moves;
  uint32_t anchored;  // a box between this one and the item anchors percentages
};

}  // namespace

// Process-wide, main thread only: the switch (tests and benchmarks) and
// three counters. None holds anything of a page.
static int g_memo_on = 1;
static uint64_t g_memo_hits;
static uint64_t g_item_layouts;
static uint64_t g_item_records;

// The part of the pass record this file keeps, from item_memo_pass_begin
// to item_memo_pass_end (NULL: not in a pass, nothing memoised).
struct item_memo_state {
  // Found by number from the item's record in the pass (box_memo.item);
  // a deque keeps them in place as it grows.
  std::deque<item_entry> entries;
  // Start states of the items being recorded, packed like an end state, one
  // per nesting level.
  std::vector<std::vector<uint64_t>> starts;
  size_t depth = 0;
  // Walk stack and packing buffers; none is in use across a layout.
  std::vector<walk_entry> walk;
  std::vector<uint64_t> pack, diff;
};

void item_memo_pass_begin(layout_pass *pass) {
  delete pass->items;
  pass->items = new item_memo_state;
  grid_pass_reset(pass);
}

void item_memo_pass_end(layout_pass *pass) {
  delete pass->items;
  pass->items = NULL;
  grid_pass_reset(pass);
}

void item_memo_set_enabled(int enabled) { g_memo_on = enabled ? 1 : 0; }

uint64_t item_memo_hit_count(void) { return g_memo_hits; }

uint64_t item_memo_layout_count(void) { return g_item_layouts; }

uint64_t item_memo_record_count(void) { return g_item_records; }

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

static uint64_t bits_of(double d) {
  uint64_t u;
  memcpy(&u, &d, sizeof u);
  return u;
}

static double double_of(uint64_t u) {
  double d;
  memcpy(&d, &u, sizeof d);
  return d;
}

// Reads the fields of `b` into w[FIELD_COUNT]; returns their mask.
static uint32_t read_box(const kx_box *b, uint64_t *w) {
  w[F_X] = bits_of(b->x);
  w[F_Y] = bits_of(b->y);
  w[F_W] = bits_of(b->w);
  w[F_H] = bits_of(b->h);
  for (int e = 0; e < 4; e++) {
    w[F_MARGIN + e] = bits_of(b->margin[e]);
    w[F_PADDING + e] = bits_of(b->padding[e]);
    w[F_BORDER + e] = bits_of(b->border[e]);
  }
  w[F_SCROLL_MAX_X] = bits_of(b->scroll_max_x);
  w[F_SCROLL_MAX_Y] = bits_of(b->scroll_max_y);
  w[F_IS_SCROLL] = b->is_scroll_container;
  w[F_USED_COLS] = b->used_cols;
  w[F_CSS_SIZED] = b->media ? (uint64_t)b->media->css_sized + 1 : 0;
  uint32_t mask = 0;
  for (int f = 0; f < FIELD_COUNT; f++)
    if (w[f]) mask |= 1u << f;
  return mask;
}

// Unpacks the words of `mask` from `in` into w[FIELD_COUNT] (the others are
// zero); returns the end of the packed words.
static const uint64_t *unpack(uint32_t mask, const uint64_t *in, uint64_t *w) {
  for (int f = 0; f < FIELD_COUNT; f++) w[f] = mask & (1u << f) ? *in++ : 0;
  return in;
}

static void pack(uint32_t mask, const uint64_t *w, std::vector<uint64_t> &out) {
  for (int f = 0; f < FIELD_COUNT; f++)
    if (mask & (1u << f)) out.push_back(w[f]);
}

// Writes recorded fields back into `b`, moving its position by (dx, dy)
// when it moves with the item.
static void write_box(kx_box *b, const uint64_t *w, int moves, double dx, double dy) {
  b->x = moves ? double_of(w[F_X]) + dx : double_of(w[F_X]);
  b->y = moves ? double_of(w[F_Y]) + dy : double_of(w[F_Y]);
  b->w = double_of(w[F_W]);
  b->h = double_of(w[F_H]);
  for (int e = 0; e < 4; e++) {
    b->margin[e] = double_of(w[F_MARGIN + e]);
    b->padding[e] = double_of(w[F_PADDING + e]);
    b->border[e] = double_of(w[F_BORDER + e]);
  }
  b->scroll_max_x = double_of(w[F_SCROLL_MAX_X]);
  b->scroll_max_y = double_of(w[F_SCROLL_MAX_Y]);
  b->is_scroll_container = (uint32_t)w[F_IS_SCROLL];
  b->used_cols = (uint32_t)w[F_USED_COLS];
  if (w[F_CSS_SIZED] && b->media) b->media->css_sized = (uint32_t)(w[F_CSS_SIZED] - 1);
}

// Visits the item's subtree, every box once, in the memo's order (the
// same on every walk of an unchanged subtree): child links, and the atomic
// boxes of runs, which do not move with the item. `visit(box, moves,
// anchored)` returns 0 to stop the walk; so does the walk.
template <typename F>
static int walk_subtree(layout_pass *pass, kx_box *item, F &&visit) {
  // Only layout_item walks, and only within a pass.
  std::vector<walk_entry> &walk = pass->items->walk;
  walk.clear();
  walk.push_back({item, 1, 0});
  while (!walk.empty()) {
    walk_entry e = walk.back();
    walk.pop_back();
    kx_box *b = e.box;
    if (!visit(b, e.moves, e.anchored)) return 0;
    uint32_t below = e.anchored || (b != item && anchors_percent_heights(b));
    if (b->atomics)
      for (guint i = 0; i < b->atomics->len; i++) {
        kx_box *a = g_array_index(b->atomics, kx_atomic_inline, i).box;
        if (a) walk.push_back({a, 0, 1});
      }
    for (kx_box *c = b->first_child; c; c = c->next_sibling) walk.push_back({c, e.moves, below});
  }
  return 1;
}

// Appends box `b` packed as a record's end state keeps it; `w` receives
// its fields. Returns the mask written (with MOVES_BIT).
static uint32_t pack_box(kx_box *b, uint32_t moves, uint64_t *w, std::vector<uint64_t> &out) {
  uint32_t mask = read_box(b, w) | (moves ? MOVES_BIT : 0);
  out.push_back((uint64_t)(uintptr_t)b);
  out.push_back((uint64_t)(uintptr_t)b->style);
  out.push_back((uint64_t)(uintptr_t)b->node);
  out.push_back((uint64_t)b->kind | (uint64_t)mask << 32);
  pack(mask, w, out);
  return mask;
}

// 1 when `b` is the box packed at `p` (the same record, style, node and
// kind, moving alike).
static int is_packed_box(const uint64_t *p, const kx_box *b, uint32_t moves) {
  uint32_t mask = (uint32_t)(p[3] >> 32);
  return p[0] == (uint64_t)(uintptr_t)b && p[1] == (uint64_t)(uintptr_t)b->style &&
         p[2] == (uint64_t)(uintptr_t)b->node && (uint32_t)p[3] == b->kind &&
         (mask & MOVES_BIT) == (moves ? MOVES_BIT : 0);
}

// Keeps the start state of the item's subtree in `out`. Returns 0 when the
// layout of the subtree may read state from outside it: a query container
// (its size, and the pass's container flag), or a percentage height whose
// search for a reference height can leave the subtree or stop at the item
// itself (whose height its container changes after the layout). The
// search never leaves an atomic inline box, which has no parent.
static int keep_start(layout_pass *pass, kx_box *item, std::vector<uint64_t> &out) {
  out.clear();
  return walk_subtree(pass, item, [&](kx_box *b, uint32_t moves, uint32_t anchored) {
    if (is_query_container(b->style)) return 0;
    if (!anchored && has_percent_height(b->style)) return 0;
    uint64_t w[FIELD_COUNT];
    pack_box(b, moves, w, out);
    return 1;
  });
}

// Fills the record from the subtree's state after the layout and the kept
// start state: the end state, and the start state of the boxes whose input
// fields the layout changed. Returns 0 when the walk met other boxes than
// before.
static int fill_record(layout_pass *pass, kx_box *item, const std::vector<uint64_t> &start,
                       item_record &r) {
  const uint64_t *s = start.data(), *s_end = s + start.size();
  uint32_t i = 0;
  std::vector<uint64_t> &packed = pass->items->pack, &diff = pass->items->diff;
  packed.clear();
  diff.clear();
  int same = walk_subtree(pass, item, [&](kx_box *b, uint32_t moves, uint32_t) {
    if (s == s_end || !is_packed_box(s, b, moves)) return 0;
    uint32_t start_mask = (uint32_t)(s[3] >> 32);
    uint64_t was[FIELD_COUNT], now[FIELD_COUNT];
    s = unpack(start_mask, s + PACKED_HEAD, was);
    uint32_t mask = pack_box(b, moves, now, packed);
    uint32_t inputs = i == 0 ? ITEM_INPUT_BITS : INPUT_BITS;
    int differs = ((start_mask ^ mask) & inputs) != 0;
    for (int f = 0; f < FIELD_COUNT && !differs; f++)
      if (inputs & (1u << f) && was[f] != now[f]) differs = 1;
    if (differs) {
      diff.push_back((uint64_t)i | (uint64_t)(start_mask & inputs) << 32);
      pack(start_mask & inputs, was, diff);
    }
    i++;
    return 1;
  });
  if (!same || s != s_end) return 0;
  r.count = i;
  r.after.assign(packed.begin(), packed.end());
  r.start_diff.assign(diff.begin(), diff.end());
  return 1;
}

// 1 when the item's subtree is in the state the record started from, as
// far as a layout of the item reads it.
static int starts_as(layout_pass *pass, const item_record &r, kx_box *item) {
  const uint64_t *a = r.after.data();
  const uint64_t *d = r.start_diff.data(), *d_end = d + r.start_diff.size();
  uint32_t i = 0;
  int same = walk_subtree(pass, item, [&](kx_box *b, uint32_t moves, uint32_t) {
    if (i >= r.count) return 0;
    if (!is_packed_box(a, b, moves)) return 0;
    uint32_t mask = (uint32_t)(a[3] >> 32);
    uint64_t want[FIELD_COUNT];
    a = unpack(mask, a + PACKED_HEAD, want);
    if (d < d_end && (uint32_t)*d == i) {
      mask = (uint32_t)(*d >> 32);
      d = unpack(mask, d + 1, want);
    }
    uint32_t inputs = i == 0 ? ITEM_INPUT_BITS : INPUT_BITS;
    uint64_t live[FIELD_COUNT];
    read_box(b, live);
    for (int f = 0; f < FIELD_COUNT; f++)
      if (inputs & (1u << f) && live[f] != want[f]) return 0;
    i++;
    return 1;
  });
  return same && i == r.count;
}

static void restore(layout_pass *pass, const item_record &r, kx_box *item) {
  double dx = item->x - r.x, dy = item->y - r.y;
  const uint64_t *a = r.after.data();
  for (uint32_t k = 0; k < r.count; k++) {
    kx_box *b = (kx_box *)(uintptr_t)a[0];
    uint32_t mask = (uint32_t)(a[3] >> 32);
    uint64_t w[FIELD_COUNT];
    a = unpack(mask, a + PACKED_HEAD, w);
    write_box(b, w, (mask & MOVES_BIT) != 0, dx, dy);
    // Forget the measures of every replayed box, as laying them out would:
    // the leaves' walks up cover every box of the subtree and the item's
    // ancestors.
    if (!b->first_child) intrinsic_memo_invalidate(pass, b);
  }
}

// The item has a query container above it whose size its layout may read.
static int inside_query_container(layout_pass *pass, const kx_box *item) {
  if (!pass->container_seen) return 0;
  for (const kx_box *a = item->parent; a; a = a->parent)
    if (is_query_container(a->style)) return 1;
  return 0;
}

static uint64_t mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  h ^= h >> 31;
  return h * 0xbf58476d1ce4e5b9ull;
}

static uint64_t key_hash(const kx_style *text_style, double width, double container_w) {
  uint64_t h = mix(0, (uint64_t)(uintptr_t)text_style);
  h = mix(h, bits_of(width));
  return mix(h, bits_of(container_w)) | 1;
}

static int same_key(const item_record &r, const kx_style *text_style, double width,
                    double container_w) {
  return r.text_style == text_style && bits_of(r.width) == bits_of(width) &&
         bits_of(r.container_w) == bits_of(container_w);
}

// Notes that the item was laid out for these inputs; 1 when it was before
// (or a hash of other inputs collided with theirs, which only costs a
// record).
static int seen_before(item_entry &e, uint64_t key) {
  for (uint64_t s : e.seen)
    if (s == key) return 1;
  e.seen[e.seen_next] = key;
  e.seen_next = (e.seen_next + 1) % SEEN_KEYS;
  return 0;
}

static void plain_layout(layout_pass *pass, kx_box *item, const kx_style *text_style,
                         double width) {
  g_item_layouts++;
  layout_box(pass, item, text_style, width);
}

// The item's entry, made when missing (found through the item's record in
// the pass rather than by hashing its address); NULL when the pass keeps
// no records of boxes.
static item_entry *item_entry_of(layout_pass *pass, item_memo_state *ms, const kx_box *item) {
  box_memo *r = box_memo_get(pass, item);
  if (!r) return NULL;
  std::deque<item_entry> &entries = ms->entries;
  if (r->item >= 1 && r->item <= entries.size() && entries[r->item - 1].item == item)
    return &entries[r->item - 1];
  if (entries.size() >= UINT32_MAX) return NULL;
  entries.emplace_back();
  item_entry &e = entries.back();
  e.item = item;
  r->item = (uint32_t)entries.size();
  return &e;
}

void layout_item(layout_pass *pass, kx_box *item, const kx_style *text_style,
                 double available_width) {
  double width = layout_clamp_px(available_width, 0);
  item_memo_state *ms = pass->items;
  if (!g_memo_on || !ms || grid_subgrid_pending(pass) || inside_query_container(pass, item)) {
    plain_layout(pass, item, text_style, width);
    return;
  }
  double container_w = item->parent ? item->parent->w : -1;
  item_entry *found = item_entry_of(pass, ms, item);
  if (!found) {
    plain_layout(pass, item, text_style, width);
    return;
  }
  // The entry stays where it is while layout_box adds entries of other
  // boxes: the deque never moves its elements.
  item_entry &e = *found;
  if (e.never) {
    plain_layout(pass, item, text_style, width);
    return;
  }
  int recorded = 0;
  for (const item_record &r : e.records) {
    if (!same_key(r, text_style, width, container_w)) continue;
    recorded = 1;
    if (starts_as(pass, r, item)) {
      restore(pass, r, item);
      g_memo_hits++;
      return;
    }
  }
  if (!seen_before(e, key_hash(text_style, width, container_w)) && !recorded) {
    plain_layout(pass, item, text_style, width);
    return;
  }
  size_t depth = ms->depth;
  if (ms->starts.size() <= depth) ms->starts.resize(depth + 1);
  if (!keep_start(pass, item, ms->starts[depth])) {
    e.never = 1;
    plain_layout(pass, item, text_style, width);
    return;
  }
  ms->depth++;
  plain_layout(pass, item, text_style, width);
  ms->depth--;
  item_record r;
  r.text_style = text_style;
  r.width = width;
  r.container_w = container_w;
  r.x = item->x;
  r.y = item->y;
  if (!fill_record(pass, item, ms->starts[depth], r)) return;  // cannot happen: boxes stay
  std::vector<item_record> &records = e.records;
  if (r.start_diff.empty()) {
    // A layout that reproduces its own starting state: the subtree now
    // rests there for these inputs, so records that started elsewhere
    // with the same inputs are not met again. Dropping them only bounds
    // the memory; it never changes a result.
    for (size_t i = records.size(); i > 0; i--)
      if (same_key(records[i - 1], text_style, width, container_w))
        records.erase(records.begin() + (long)(i - 1));
  }
  if (records.size() >= RECORDS_PER_ITEM) records.erase(records.begin());
  records.push_back(std::move(r));
  g_item_records++;
}
