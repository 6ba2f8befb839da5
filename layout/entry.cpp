// The layout entry: one call lays out one document. It sets up the working
// state of the pass, runs the counters pre-pass (when generated content
// reads a counter), builds and lays out the box tree, applies relative
// offsets (when some style is position: relative), then builds and places
// the absolutely and fixed positioned elements that construction set aside,
// each against the padding box of its containing box or the viewport.
// Last, the document of each frame of another origin met on the way is
// laid out the same way as a document of its own, in a pass of its own
// whose viewport is the frame's box (frame.cpp).
#include <math.h>
#include <string.h>

#include <unordered_map>
#include <vector>

#include "layout/internal.h"

// Set while a pass runs (process-wide, main thread only; it holds nothing of
// a page): a layout asked for from inside a builder or layout routine is
// refused rather than started in the middle of the running one.
static int g_pass_running;

void layout_pass_outside(const kx_style_env *env, layout_pass *pass) {
  pass->env = env;
  pass->viewport_w = kx_css_viewport_w(env);
  pass->viewport_h = kx_css_viewport_h(env);
}

// ---------------------------------------------------------------------------
// Node numbering
// ---------------------------------------------------------------------------

// Serial of the last numbering. Numbers live in the nodes, stamped with the
// serial, so a node numbered by an earlier pass (or never) is told apart
// without clearing anything; the serial skips 0, which fresh nodes carry.
// Process-wide and main thread only: one counter for all documents keeps a
// number stamped by one page's pass from ever matching another's.
static uint32_t g_number_serial;

uint32_t layout_next_numbering(void) {
  if (++g_number_serial == 0) g_number_serial = 1;
  return g_number_serial;
}

uint32_t layout_number_nodes(kx_node *top, GArray **ends) {
  uint32_t serial = layout_next_numbering();
  GArray *end = g_array_new(FALSE, FALSE, sizeof(uint32_t));
  struct frame {
    kx_node *node;
    uint32_t num;
  };
  // Pre-order with an explicit stack; a node is closed (its end written)
  // when the walk leaves it. Nodes node_precedes_walk would not reach
  // (KX_LAYOUT_MAX_DEPTH levels down) get no number.
  std::vector<frame> path;
  kx_node *n = top;
  uint32_t next = 0;
  while (n) {
    uint32_t num = next++;
    n->order_pass = serial;
    n->order = num;
    g_array_append_val(end, num);
    if (n->first_child && path.size() + 1 < KX_LAYOUT_MAX_DEPTH) {
      path.push_back({n, num});
      n = n->first_child;
      continue;
    }
    // Move on to the next sibling, closing every ancestor left on the way;
    // the walk ends back at the top.
    for (;;) {
      if (path.empty()) {
        n = NULL;
        break;
      }
      if (n->next_sibling) {
        n = n->next_sibling;
        break;
      }
      frame f = path.back();
      path.pop_back();
      g_array_index(end, uint32_t, f.num) = next - 1;
      n = f.node;
    }
  }
  *ends = end;
  return serial;
}

int layout_node_number(const kx_node *n, uint32_t pass, uint32_t *out) {
  if (!n || !pass || n->order_pass != pass) return 0;
  *out = n->order;
  return 1;
}

// ---------------------------------------------------------------------------
// Deferred positioned boxes
// ---------------------------------------------------------------------------

static int is_length_or_mix(const kx_css_value *v) {
  return v && (v->kind == KX_CSS_LENGTH || v->kind == KX_CSS_MIX);
}

// An offset counts as given for sizing when it is a length and not auto.
static int offset_given(const kx_css_value *v) {
  return is_length_or_mix(v) && kx_css_keyword_of(v) != KX_KW_AUTO;
}

// A percentage height: a % length or a mix with a percent part.
static int percent_height(const kx_css_value *v) {
  if (!v) return 0;
  if (v->kind == KX_CSS_LENGTH) return v->length.unit == KX_UNIT_PCT;
  return v->kind == KX_CSS_MIX && v->mix.percent != 0;
}

static int is_positioned_keyword(const kx_style *st) {
  const kx_css_value *p = style_value(st, KX_PROP_POSITION);
  return kx_css_keyword_of(p) == KX_KW_RELATIVE || kx_css_keyword_of(p) == KX_KW_ABSOLUTE ||
         kx_css_keyword_of(p) == KX_KW_FIXED || kx_css_keyword_of(p) == KX_KW_STICKY;
}

// First box of each element in the order find_box_by_dom searches (child
// subtrees, then the atomic boxes of runs), kept while the pass places
// positioned boxes so that finding a containing box is one lookup.
struct box_index {
  std::unordered_map<const kx_node *, kx_box *> first;
  int built = 0;
};

static void index_subtree(box_index &ix, kx_box *box) {
  std::vector<kx_box *> stack{box};
  while (!stack.empty()) {
    kx_box *b = stack.back();
    stack.pop_back();
    if (b->node) ix.first.emplace(b->node, b);  // keeps the first one met
    // Pushed in reverse: child subtrees first, then atomic boxes.
    if (b->atomics)
      for (guint i = b->atomics->len; i > 0; i--) {
        kx_box *a = g_array_index(b->atomics, kx_atomic_inline, i - 1).box;
        if (a) stack.push_back(a);
      }
    std::vector<kx_box *> kids;
    for (kx_box *c = b->first_child; c; c = c->next_sibling) kids.push_back(c);
    for (size_t i = kids.size(); i > 0; i--) stack.push_back(kids[i - 1]);
  }
}

// Adds a subtree placed after the index was built.
static void index_add(box_index &ix, kx_box *box) {
  if (ix.built) index_subtree(ix, box);
}

static kx_box *indexed_box(box_index &ix, kx_box *root, const kx_node *node) {
  if (!ix.built) {
    index_subtree(ix, root);
    ix.built = 1;
  }
  auto it = ix.first.find(node);
  return it == ix.first.end() ? NULL : it->second;
}

// A containing block that is not a box's padding box: origin and size.
struct block_rect {
  double x, y, w, h;
};

// A positioned table row group has no box of its own: its first row box
// holds what it contains, and its containing block spans the border boxes
// of its rows. 1 when `group` has rows laid out, else 0.
static int row_group_block(const kx_node *group, kx_box *root, box_index &ix, kx_box **first,
                           block_rect *rect) {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  *first = NULL;
  for (kx_node *c = group->first_child; c; c = c->next_sibling) {
    if (c->kind != KX_NODE_ELEMENT) continue;
    kx_box *row = indexed_box(ix, root, c);
    if (!row || row->kind != KX_BOX_ROW) continue;
    double l = row->x + row->margin[KX_EDGE_LEFT], t = row->y + row->margin[KX_EDGE_TOP];
    double r = l + row->w + row->padding[KX_EDGE_RIGHT] + row->padding[KX_EDGE_LEFT] +
               row->border[KX_EDGE_RIGHT] + row->border[KX_EDGE_LEFT];
    double b = t + row->h + row->padding[KX_EDGE_TOP] + row->padding[KX_EDGE_BOTTOM] +
               row->border[KX_EDGE_TOP] + row->border[KX_EDGE_BOTTOM];
    if (!*first) {
      *first = row;
      x0 = l, y0 = t, x1 = r, y1 = b;
    } else {
      x0 = fmin(x0, l), y0 = fmin(y0, t), x1 = fmax(x1, r), y1 = fmax(y1, b);
    }
  }
  if (!*first) return 0;
  *rect = {x0, y0, x1 - x0, y1 - y0};
  return 1;
}

// The containing box of a deferred element and whether it is the viewport;
// `group` is set (with its rectangle) when the containing block is a row
// group's.
static kx_box *containing_box(const deferred_positioned &d, GHashTable *styles, kx_box *root,
                              box_index &ix, int *viewport, int *group, block_rect *rect) {
  *viewport = 1;
  *group = 0;
  if (d.fixed) return root;
  // A pseudo-element's nearest ancestor is its own element; a frame's
  // document has none beyond its root.
  for (kx_node *a = d.pseudo ? d.element : d.element->parent; a;
       a = kx_node_is_frame_root(a) ? NULL : a->parent) {
    if (a->kind != KX_NODE_ELEMENT) continue;
    if (!is_positioned_keyword(style_of(styles, a))) continue;
    *viewport = 0;
    kx_box *b = indexed_box(ix, root, a);
    if (b) return b;
    kx_box *first = NULL;
    if (row_group_block(a, root, ix, &first, rect)) {
      *group = 1;
      return first;
    }
    return root;
  }
  return root;
}

static double vertical_edges(const kx_box *b) {
  return b->padding[KX_EDGE_TOP] + b->padding[KX_EDGE_BOTTOM] + b->border[KX_EDGE_TOP] +
         b->border[KX_EDGE_BOTTOM];
}

// A height, min-height or max-height of a positioned box as a content
// height: percentages of the containing block's height `ch` (none when that
// is negative), other lengths against `cw`; -1 when the value gives none.
// A border-box box takes its vertical paddings and borders off.
static double abs_content_height(layout_pass *pass, const kx_box *box, const kx_css_value *v,
                                 double cw, double ch) {
  if (!is_length_or_mix(v)) return -1;
  double used;
  if (v->kind == KX_CSS_LENGTH && v->length.unit == KX_UNIT_PCT)
    used = ch >= 0 ? ch * v->length.number / 100 : -1;
  else if (v->kind == KX_CSS_MIX && v->mix.percent != 0)
    used = ch >= 0 ? v->mix.percent / 100 * ch + v->mix.px : -1;
  else
    used = length_resolve(pass, v, cw, -1);
  used = layout_clamp_px(used, -1);
  if (used < 0) return -1;
  if (kx_css_keyword_of(style_value(box->style, KX_PROP_BOX_SIZING)) == KX_KW_BORDER_BOX)
    used = fmax(used - vertical_edges(box), 0);
  return used;
}

// A content height held within the box's max-height, then raised to its
// min-height (the minimum wins).
static double abs_height_limited(layout_pass *pass, const kx_box *box, double h, double cw,
                                 double ch) {
  double limit = abs_content_height(pass, box, style_value(box->style, KX_PROP_MAX_HEIGHT), cw, ch);
  if (limit >= 0 && h > limit) h = limit;
  limit = abs_content_height(pass, box, style_value(box->style, KX_PROP_MIN_HEIGHT), cw, ch);
  if (limit >= 0 && h < limit) h = limit;
  return h;
}

// Static position: where the box would have started in flow, at the
// content left of the nearest ancestor with a box, below the boxes that
// come before the element there. `area` is the grid area (or padding box)
// of a grid that is the containing box, when `grid_cb` is set.
// FIXME: a pseudo-element's static position is the content top of its
// element, also for an ::after that would follow several lines.
static void static_position(layout_pass *pass, const deferred_positioned &d, kx_box *root,
                            box_index &ix, kx_box *box, kx_box *cb, int grid_cb,
                            const block_rect &area) {
  kx_box *flow_parent = cb;
  for (kx_node *a = d.pseudo ? d.element : d.element->parent; a;
       a = kx_node_is_frame_root(a) ? NULL : a->parent) {
    if (a->kind != KX_NODE_ELEMENT) continue;
    kx_box *b = indexed_box(ix, root, a);
    if (b && b != box) {
      flow_parent = b;
      break;
    }
  }
  double sx = flow_parent->x + flow_parent->margin[KX_EDGE_LEFT] +
              flow_parent->border[KX_EDGE_LEFT] + flow_parent->padding[KX_EDGE_LEFT];
  double sy = flow_parent->y + flow_parent->margin[KX_EDGE_TOP] + flow_parent->border[KX_EDGE_TOP] +
              flow_parent->padding[KX_EDGE_TOP];
  // A child of a grid has the start of its grid area as its static
  // position: the area its lines name, else the grid's padding box, when
  // the grid is its containing block; else the grid's content box. The
  // grid's items do not push it down.
  int grid_child = !d.pseudo && flow_parent->node == d.element->parent &&
                   style_is_grid_container(flow_parent->style);
  if (grid_child && grid_cb) {
    sx = area.x;
    sy = area.y;
  } else if (!d.pseudo && !grid_child) {
    sy = static_abs_y_fast(pass, flow_parent, d.element, box, sy);
  }
  box->x = sx;
  box->y = sy;
}

// Lays the box out at its used width and sets its used height against the
// containing block of width cw and height ch (none when negative).
static void size_positioned(layout_pass *pass, kx_box *box, const kx_box *cb, double cw,
                            double ch) {
  const kx_style *st = box->style;
  const kx_css_value *height_v = style_value(st, KX_PROP_HEIGHT);
  const kx_css_value *left_v = style_value(st, KX_PROP_LEFT);
  const kx_css_value *right_v = style_value(st, KX_PROP_RIGHT);
  const kx_css_value *top_v = style_value(st, KX_PROP_TOP);
  const kx_css_value *bottom_v = style_value(st, KX_PROP_BOTTOM);

  // Used width: left and right both given stretch an auto width. The width
  // offered to the margin box is what the offsets leave; layout then takes
  // the box's own margins, borders and paddings off it.
  // With both offsets given the margin box fills what they leave (auto
  // margins centre a box of given width there); otherwise block layout
  // shrinks an auto width to fit the content. Percentages of the box's
  // width and edges refer to the containing block all the same.
  double avail = cw;
  if (offset_given(left_v) && offset_given(right_v)) {
    avail = cw - length_resolve(pass, left_v, cw, 0) - length_resolve(pass, right_v, cw, 0);
    if (avail < 0) avail = 0;
  }
  const kx_box *outer_sized = pass->abs_sized;
  double outer_base = pass->abs_percent_base;
  pass->abs_sized = box;
  pass->abs_percent_base = cw;

  // A percentage height gives the content something to resolve against.
  if (percent_height(height_v) && ch > 0) box->h = ch;
  layout_box(pass, box, cb->style, avail);

  int height_auto = !is_length_or_mix(height_v);
  if (!height_auto) {
    // A given height, within min- and max-height.
    double used = abs_content_height(pass, box, height_v, cw, ch);
    if (used >= 0) box->h = abs_height_limited(pass, box, used, cw, ch);
  } else if (offset_given(top_v) && offset_given(bottom_v) && ch > 0) {
    // Both offsets given: the height is what they leave, within min- and
    // max-height, whatever the content needs (taller content overflows,
    // and a scroll container scrolls it).
    double target = ch - length_resolve(pass, top_v, ch, 0) -
                    length_resolve(pass, bottom_v, ch, 0) - box->margin[KX_EDGE_TOP] -
                    box->margin[KX_EDGE_BOTTOM] - vertical_edges(box);
    target = abs_height_limited(pass, box, target, cw, ch);
    if (target < 0) target = 0;
    if (target != box->h) layout_item_stretched(pass, box, cb->style, avail, target);
  }
  pass->abs_sized = outer_sized;
  pass->abs_percent_base = outer_base;
}

// Moves the laid-out box to where its offsets put it in `r` (the padding
// box of the containing box, the viewport, a row group's rectangle or a
// grid area); an axis without offsets keeps the static position.
static void place_by_offsets(layout_pass *pass, kx_box *box, const block_rect &r) {
  const kx_style *st = box->style;
  const kx_css_value *left_v = style_value(st, KX_PROP_LEFT);
  const kx_css_value *right_v = style_value(st, KX_PROP_RIGHT);
  const kx_css_value *top_v = style_value(st, KX_PROP_TOP);
  const kx_css_value *bottom_v = style_value(st, KX_PROP_BOTTOM);
  double outer_w = box->w + box->padding[KX_EDGE_RIGHT] + box->padding[KX_EDGE_LEFT] +
                   box->border[KX_EDGE_RIGHT] + box->border[KX_EDGE_LEFT] +
                   box->margin[KX_EDGE_RIGHT] + box->margin[KX_EDGE_LEFT];
  double outer_h =
      box->h + vertical_edges(box) + box->margin[KX_EDGE_TOP] + box->margin[KX_EDGE_BOTTOM];
  int left_set = left_v && kx_css_keyword_of(left_v) != KX_KW_AUTO;
  int right_set = right_v && kx_css_keyword_of(right_v) != KX_KW_AUTO;
  int top_set = top_v && kx_css_keyword_of(top_v) != KX_KW_AUTO;
  int bottom_set = bottom_v && kx_css_keyword_of(bottom_v) != KX_KW_AUTO;
  double x = box->x, y = box->y;
  if (left_set)
    x = r.x + length_resolve(pass, left_v, r.w, 0);
  else if (right_set)
    x = r.x + r.w - length_resolve(pass, right_v, r.w, 0) - outer_w;
  if (top_set)
    y = r.y + length_resolve(pass, top_v, r.h, 0);
  else if (bottom_set)
    y = r.y + r.h - length_resolve(pass, bottom_v, r.h, 0) - outer_h;
  if (x != box->x || y != box->y) shift_box_tree(box, x - box->x, y - box->y);
}

static void place_deferred(layout_pass *pass, const deferred_positioned &d, GHashTable *styles,
                           kx_box *root, double width, box_index &ix) {
  int viewport, group;
  block_rect group_rect = {};
  kx_box *cb = containing_box(d, styles, root, ix, &viewport, &group, &group_rect);
  pass->building_deferred = 1;
  kx_box *box = d.pseudo ? build_pseudo_box_for(pass, d.pseudo, d.element)
                         : build_block(pass, d.element, styles);
  pass->building_deferred = 0;
  if (!box) return;
  box_append(cb, box);

  // Sizes resolve against the padding box of the containing box.
  double cb_pw =
      group ? group_rect.w : cb->w + cb->padding[KX_EDGE_RIGHT] + cb->padding[KX_EDGE_LEFT];
  double cw = viewport ? width : (cb_pw > 0 ? cb_pw : width);
  double ch = viewport ? pass->viewport_h
              : group  ? group_rect.h
                       : cb->h + cb->padding[KX_EDGE_TOP] + cb->padding[KX_EDGE_BOTTOM];
  // A child of a grid container that names grid lines has the area between
  // them as its containing block.
  block_rect area = {0, 0, 0, 0};
  int in_area = 0, grid_cb = 0;
  if (!viewport && d.element->parent == cb->node && style_is_grid_container(cb->style)) {
    grid_cb = 1;
    area.x = cb->x + cb->margin[KX_EDGE_LEFT] + cb->border[KX_EDGE_LEFT];
    area.y = cb->y + cb->margin[KX_EDGE_TOP] + cb->border[KX_EDGE_TOP];
    area.w = cb->w + cb->padding[KX_EDGE_RIGHT] + cb->padding[KX_EDGE_LEFT];
    area.h = cb->h + cb->padding[KX_EDGE_TOP] + cb->padding[KX_EDGE_BOTTOM];
    in_area =
        grid_abspos_area(pass, cb, style_of(styles, d.element), &area.x, &area.y, &area.w, &area.h);
    if (in_area) {
      cw = area.w;
      ch = area.h;
    }
  }
  static_position(pass, d, root, ix, box, cb, grid_cb, area);

  if (!box->style) {
    layout_box(pass, box, cb->style, cw);
    static_abs_note_subtree(pass, box);
    index_add(ix, box);
    return;
  }
  size_positioned(pass, box, cb, cw, ch);
  if (pass->any_relative) apply_position_offsets(box, cw, ch);

  // Placement against the padding box of the containing box (or the
  // viewport, from the root's origin).
  block_rect r;
  r.x = cb->x + cb->margin[KX_EDGE_LEFT] + cb->border[KX_EDGE_LEFT];
  r.y = cb->y + cb->margin[KX_EDGE_TOP] + cb->border[KX_EDGE_TOP];
  if (viewport) {
    r.x = root->x + root->margin[KX_EDGE_LEFT] + root->border[KX_EDGE_LEFT];
    r.y = root->y + root->margin[KX_EDGE_TOP] + root->border[KX_EDGE_TOP];
    r.w = pass->viewport_w;
    r.h = pass->viewport_h;
  } else if (group) {
    r = group_rect;
  } else {
    r.w = cb->w + cb->padding[KX_EDGE_RIGHT] + cb->padding[KX_EDGE_LEFT];
    r.h = cb->h + cb->padding[KX_EDGE_TOP] + cb->padding[KX_EDGE_BOTTOM];
  }
  if (in_area) r = area;
  place_by_offsets(pass, box, r);

  static_abs_note_subtree(pass, box);
  index_add(ix, box);
}

// ---------------------------------------------------------------------------
// kx_layout_build
// ---------------------------------------------------------------------------

static int focus_edits(const kx_node *focus) {
  if (!focus || focus->kind != KX_NODE_ELEMENT || !focus->name) return 0;
  if (focus->tag_id == KX_TAG_INPUT || focus->tag_id == KX_TAG_TEXTAREA) return 0;
  const char *ce = kx_element_get_attr(focus, "contenteditable");
  return ce && kx_ce_attr_enables(ce);
}

void layout_pass_free_parts(layout_pass *pass) {
  node_styles_end(pass);
  item_memo_pass_end(pass);
  intrinsic_pass_end(pass);
  static_abs_reset(pass);
  replaced_pass_end(pass);
  run_i18n_pass_end(pass);
  inline_ws_pass_end(pass);
  kx_marker_ordinals_free(pass->markers);
  pass->markers = NULL;
  // Last: the memos above kept their records in it.
  layout_arena_free(pass->arena);
  pass->arena = NULL;
}

layout_arena *pass_arena(layout_pass *pass) {
  if (!pass->arena) pass->arena = layout_arena_new();
  return pass->arena;
}

// Frees what a pass of one document holds.
static void pass_free(layout_pass *pass) {
  if (pass->deferred) g_array_free(pass->deferred, TRUE);
  if (pass->deferred_nodes) g_hash_table_destroy(pass->deferred_nodes);
  if (pass->block_media_memo) g_hash_table_destroy(pass->block_media_memo);
  if (pass->counter_snapshots) g_hash_table_destroy(pass->counter_snapshots);
  if (pass->node_order_end) g_array_free(pass->node_order_end, TRUE);
  if (pass->frames) g_ptr_array_free(pass->frames, TRUE);
  layout_pass_free_parts(pass);
}

static void pass_end(layout_pass *pass) {
  pass_free(pass);
  layout_tree_arena_end();
  g_pass_running = 0;
}

// Frames hold frames at most this deep; deeper ones stay empty boxes.
enum { FRAME_MAX_DEPTH = 8 };

static kx_box *lay_out_tree(layout_pass *pass, kx_node *top, kx_node *frame_root,
                            GHashTable *styles, double width, int need_counters);

// Lays out the document of the frame box `frame` (already laid out in the
// page) in a pass of its own, with the frame's content box as its viewport
// and its width, and hangs it below the frame.
static void lay_out_frame(layout_pass *pass, kx_box *frame, GHashTable *styles,
                          int need_counters) {
  kx_node *root = frame_document_root(frame->node);
  if (!root || pass->frame_depth >= FRAME_MAX_DEPTH) return;
  layout_pass record = {};
  layout_pass *sub = &record;
  sub->env = pass->env;
  sub->whole = 1;
  sub->viewport_w = frame->w;
  sub->viewport_h = frame->h;
  sub->focus = pass->focus;
  sub->focus_is_editing_host = pass->focus_is_editing_host;
  sub->caret_start = pass->caret_start;
  sub->caret_end = pass->caret_end;
  sub->images = pass->images;
  const char *url = kx_frame_root_url(root);
  sub->base_url = url ? url : pass->base_url;
  sub->markers = kx_marker_ordinals_new();
  sub->any_relative = pass->any_relative;
  sub->frame_depth = pass->frame_depth + 1;
  kx_box *doc = lay_out_tree(sub, root, root, styles, frame->w, need_counters);
  pass_free(sub);
  if (doc) frame_hang_document(frame, doc, url);
}

// Builds and lays out the tree of one document at `width`: the page's from
// its document node `top`, or a frame's from its frame root (`frame_root`,
// also `top`). Returns the root box (owned), or NULL when it makes none.
static kx_box *lay_out_tree(layout_pass *pass, kx_node *top, kx_node *frame_root,
                            GHashTable *styles, double width, int need_counters) {
  pass->counter_snapshots = g_hash_table_new_full(NULL, NULL, NULL, counter_snapshot_destroy);
  if (need_counters) {
    GHashTable *scratch = counter_table_new();
    counter_walk(top, styles, scratch, pass->counter_snapshots, 0);
    g_hash_table_destroy(scratch);
  }

  pass->deferred = g_array_new(FALSE, FALSE, sizeof(deferred_positioned));
  pass->deferred_nodes = g_hash_table_new(NULL, NULL);
  pass->block_media_memo = g_hash_table_new(NULL, NULL);
  pass->frames = g_ptr_array_new();
  pass->container_seen = 0;
  pass->container_w = pass->container_h = 0;
  pass->depth = 0;
  replaced_pass_begin(pass);

  kx_box *root = frame_root ? build_frame_document(pass, frame_root, styles)
                            : build_block(pass, top, styles);
  if (!root) return NULL;
  intrinsic_pass_begin(pass);
  item_memo_pass_begin(pass);
  root->x = 0;
  root->y = 0;
  layout_block(pass, root, NULL, width);
  if (pass->any_relative) apply_position_offsets(root, width, root->h);

  if (pass->deferred->len > 0) {
    // The numbering below stamps the nodes anew.
    node_styles_end(pass);
    kx_node *numbered = frame_root;
    if (!numbered) {
      numbered = top;
      while (numbered->parent) numbered = numbered->parent;
    }
    pass->node_order_pass = layout_number_nodes(numbered, &pass->node_order_end);
  }
  box_index ix;
  // Entries appended while one is built (positioned descendants of a
  // positioned element) are taken in the same loop, after the others. The
  // loop ends: construction queues an element at most once per pass.
  for (guint i = 0; i < pass->deferred->len; i++) {
    deferred_positioned d = g_array_index(pass->deferred, deferred_positioned, i);
    place_deferred(pass, d, styles, root, width, ix);
  }
  if (pass->frames->len > 0) {
    // A frame's pass numbers its document's nodes for its own positioned
    // elements, which the index of this pass would then misread.
    node_styles_end(pass);
    for (guint i = 0; i < pass->frames->len; i++)
      lay_out_frame(pass, (kx_box *)g_ptr_array_index(pass->frames, i), styles, need_counters);
  }
  return root;
}

kx_box *kx_layout_build(const kx_style_env *env, kx_node *document, GHashTable *styles,
                        kx_node *focus,
                        uint64_t caret_start, uint64_t caret_end, kx_image_cache *images,
                        const char *base_url, double width) {
  if (!document || g_pass_running) return NULL;
  g_pass_running = 1;
  layout_tree_arena_begin();
  width = layout_clamp_px(width, 0);
  if (width < 0) width = 0;
  layout_pass record = {};
  layout_pass *pass = &record;
  // The entry reads the page's viewport from the page's style record; below
  // it layout reads the copy.
  pass->env = env;
  pass->whole = 1;
  pass->viewport_w = kx_css_viewport_w(env);
  pass->viewport_h = kx_css_viewport_h(env);
  pass->focus = focus;
  pass->focus_is_editing_host = focus_edits(focus);
  pass->caret_start = caret_start;
  pass->caret_end = caret_end;
  pass->images = images;
  pass->base_url = base_url;
  pass->markers = kx_marker_ordinals_new();
  node_styles_begin(pass, styles);

  // OPTIMIZATION: one look over the style table tells whether the page
  // needs the counters pre-pass and the relative-offset walks at all; most
  // pages need neither, and both visit every node or box.
  int need_counters = 0;
  if (styles) {
    GHashTableIter it;
    gpointer key, value;
    g_hash_table_iter_init(&it, styles);
    while ((!need_counters || !pass->any_relative) && g_hash_table_iter_next(&it, &key, &value)) {
      const kx_style *st = (const kx_style *)value;
      if (!need_counters && counter_walk_needed(st)) need_counters = 1;
      if (!pass->any_relative && style_may_offset(st)) pass->any_relative = 1;
    }
  }
  kx_box *root = lay_out_tree(pass, document, NULL, styles, width, need_counters);
  pass_end(pass);
  if (root) kx_box_compute_extents(root);
  return root;
}
