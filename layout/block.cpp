// Block layout: the common head (edges, used width, auto margins) and tail
// (used height, scroll extents) of every block container, the reordering
// of flex and grid items, the dispatch to flex, grid or block flow, and
// block flow itself: in-flow blocks with collapsed margins, runs and
// replaced boxes stacked in one flow, beside the floats of float.cpp and
// spread over columns by columns.cpp.
#include <string.h>

#include <unordered_map>

#include "layout/internal.h"

// ---------------------------------------------------------------------------
// Small readers
// ---------------------------------------------------------------------------

static const kx_css_value *sv(const kx_style *st, int32_t prop) { return style_value(st, prop); }

static int is_length_or_mix(const kx_css_value *v) {
  return v && (v->kind == KX_CSS_LENGTH || v->kind == KX_CSS_MIX);
}

// A plain number (a unitless length).
static int number_of(const kx_css_value *v, double *out) {
  if (!v || v->kind != KX_CSS_LENGTH || v->length.unit != KX_UNIT_NUMBER) return 0;
  *out = v->length.number;
  return 1;
}

static int keyword_is(const kx_style *st, int32_t prop, kx_keyword_id word) {
  return kx_css_keyword_of(sv(st, prop)) == word;
}

static int is_border_box(const kx_style *st) {
  return keyword_is(st, KX_PROP_BOX_SIZING, KX_KW_BORDER_BOX);
}

static double border_box_height(const kx_box *b) {
  return b->h + vsum(b->padding) + vsum(b->border);
}

// ---------------------------------------------------------------------------
// Head: used width and auto margins
// ---------------------------------------------------------------------------

// An absolutely positioned block with an auto width shrinks to fit, unless
// both its left and right offsets are given (it then fills what they leave).
static int positioned_shrinks(const kx_box *box) {
  const kx_style *st = box->style;
  if (box->kind != KX_BOX_BLOCK || !style_is_absolute_or_fixed(st)) return 0;
  const kx_css_value *l = sv(st, KX_PROP_LEFT), *r = sv(st, KX_PROP_RIGHT);
  int l_set = is_length_or_mix(l) && kx_css_keyword_of(l) != KX_KW_AUTO;
  int r_set = is_length_or_mix(r) && kx_css_keyword_of(r) != KX_KW_AUTO;
  return !(l_set && r_set);
}

// The content width of the box offered W (its margin box's), with
// percentages of `base`.
static double used_width(layout_pass *pass, kx_box *box, const kx_style *ts, double W,
                         double base, int *given_out) {
  const kx_style *st = box->style;
  double H = hsum(box->padding) + hsum(box->border);
  double M = H + hsum(box->margin);
  double space = W - M > 0 ? W - M : 0;
  const kx_css_value *width = sv(st, KX_PROP_WIDTH);
  double w;
  int given = 0, adjustable = 0;
  if (flex_item_width_imposed(box)) {
    // The flex container has sized the item: the width it offers, less the
    // item's edges, is the used width (min and max sizes already applied).
    *given_out = 1;
    return space;
  }
  if (kx_css_keyword_of(width) == KX_KW_STRETCH) {
    // Fills the containing block, margins included, whatever the display.
    w = space;
    given = 1;
  } else if (kx_css_keyword_of(width) == KX_KW_MIN_CONTENT) {
    w = measure_min_width(pass, box, ts);
    given = 1;
  } else if (kx_css_keyword_of(width) == KX_KW_MAX_CONTENT) {
    w = measure_natural_width(pass, box, ts);
    given = 1;
  } else if (kx_css_keyword_of(width) == KX_KW_FIT_CONTENT) {
    double mn = measure_min_width(pass, box, ts), nat = measure_natural_width(pass, box, ts);
    double fit = nat < space ? nat : space;
    w = mn > fit ? mn : fit;
    given = 1;
  } else if (is_length_or_mix(width)) {
    w = length_resolve(pass, width, base, 0);
    given = adjustable = 1;
  } else if (box_is_textarea(box)) {
    // As wide as its cols, whatever its display.
    double th;
    textarea_box_size(box, &w, &th);
    given = 1;
  } else if (box_is_frame(box)) {
    // A frame is as wide as its own size says, whatever its document holds.
    double fh;
    frame_box_size(box, &w, &fh);
    given = 1;
  } else if (keyword_is(st, KX_PROP_DISPLAY, KX_KW_INLINE_BLOCK) ||
             keyword_is(st, KX_PROP_DISPLAY, KX_KW_INLINE_FLEX) ||
             keyword_is(st, KX_PROP_DISPLAY, KX_KW_INLINE_GRID) || positioned_shrinks(box)) {
    double nat = measure_natural_width(pass, box, ts);
    w = nat < space ? nat : space;
  } else {
    w = space;
  }
  if (w < 0) w = 0;
  int border_box = is_border_box(st);
  if (border_box && given && adjustable) w = w - H > 0 ? w - H : 0;

  double mx = length_resolve(pass, sv(st, KX_PROP_MAX_WIDTH), base, -1);
  double mn = length_resolve(pass, sv(st, KX_PROP_MIN_WIDTH), base, -1);
  if (border_box) {
    mx -= H;
    mn -= H;
  }
  int clamped = 0, raised = 0;
  if (mx >= 0 && w > mx) {
    w = mx;
    clamped = 1;
  }
  if (mn >= 0 && w < mn) {
    w = mn;
    raised = 1;
  }
  *given_out = given || clamped || raised;
  return w;
}

static void resolve_auto_margins(kx_box *box, double W) {
  const kx_style *st = box->style;
  int la = keyword_is(st, KX_PROP_MARGIN_LEFT, KX_KW_AUTO);
  int ra = keyword_is(st, KX_PROP_MARGIN_RIGHT, KX_KW_AUTO);
  double free_space = W - box->w - hsum(box->padding) - hsum(box->border);
  if (free_space < 0) free_space = 0;
  if (la && ra) {
    box->margin[KX_EDGE_LEFT] = box->margin[KX_EDGE_RIGHT] = free_space / 2;
  } else if (ra) {
    double m = free_space - box->margin[KX_EDGE_LEFT];
    box->margin[KX_EDGE_RIGHT] = m > 0 ? m : 0;
  } else if (la) {
    double m = free_space - box->margin[KX_EDGE_RIGHT];
    box->margin[KX_EDGE_LEFT] = m > 0 ? m : 0;
  }
}

// ---------------------------------------------------------------------------
// Flex and grid item order
// ---------------------------------------------------------------------------

static int order_of(const kx_box *b) {
  double n;
  if (!number_of(sv(b->style, KX_PROP_ORDER), &n)) return 0;
  if (n > 2147483647.0) return 2147483647;
  if (n < -2147483648.0) return -2147483647 - 1;
  return (int)n;  // truncated toward zero
}

static void reorder_items(kx_box *box) {
  int count = 0, any = 0;
  for (kx_box *c = box->first_child; c; c = c->next_sibling) {
    count++;
    if (order_of(c) != 0) any = 1;
  }
  if (count < 2 || !any) return;
  GPtrArray *items = g_ptr_array_sized_new((guint)count);
  for (kx_box *c = box->first_child; c; c = c->next_sibling) g_ptr_array_add(items, c);
  // Stable insertion sort on the order number.
  for (guint i = 1; i < items->len; i++) {
    kx_box *b = (kx_box *)items->pdata[i];
    int key = order_of(b);
    guint j = i;
    while (j > 0 && order_of((kx_box *)items->pdata[j - 1]) > key) {
      items->pdata[j] = items->pdata[j - 1];
      j--;
    }
    items->pdata[j] = b;
  }
  box->first_child = (kx_box *)items->pdata[0];
  for (guint i = 0; i + 1 < items->len; i++)
    ((kx_box *)items->pdata[i])->next_sibling = (kx_box *)items->pdata[i + 1];
  box->last_child = (kx_box *)items->pdata[items->len - 1];
  box->last_child->next_sibling = NULL;
  g_ptr_array_free(items, TRUE);
}

// ---------------------------------------------------------------------------
// Block flow
// ---------------------------------------------------------------------------

// Collapses two adjoining margins: the largest positive plus the most
// negative.
static double collapse(double a, double b) {
  double pos = (a > 0 ? a : 0) > (b > 0 ? b : 0) ? (a > 0 ? a : 0) : (b > 0 ? b : 0);
  double neg = (a < 0 ? a : 0) < (b < 0 ? b : 0) ? (a < 0 ? a : 0) : (b < 0 ? b : 0);
  return pos + neg;
}

static int float_side(const kx_style *st) {
  if (keyword_is(st, KX_PROP_FLOAT, KX_KW_LEFT)) return 0;
  if (keyword_is(st, KX_PROP_FLOAT, KX_KW_RIGHT)) return 1;
  return -1;
}

static int32_t clear_sides(const kx_style *st) {
  const kx_css_value *v = sv(st, KX_PROP_CLEAR);
  if (kx_css_keyword_of(v) == KX_KW_LEFT) return 1;
  if (kx_css_keyword_of(v) == KX_KW_RIGHT) return 2;
  if (kx_css_keyword_of(v) == KX_KW_BOTH) return 3;
  return 0;
}

static int ascii_attr_is(const kx_node *el, const char *name, const char *value) {
  const char *a = el ? kx_element_get_attr(el, name) : NULL;
  return a && g_ascii_strcasecmp(a, value) == 0;
}

// Centres or right-aligns an image, video or table narrower than the
// column.
static void align_narrow_box(kx_box *child, const kx_style *ts, double cx, double wc) {
  if (child->kind != KX_BOX_IMAGE && child->kind != KX_BOX_VIDEO && child->kind != KX_BOX_TABLE)
    return;
  if (!(child->w < wc)) return;
  // Auto margins have placed an image or video already.
  if (child->kind != KX_BOX_TABLE && (keyword_is(child->style, KX_PROP_MARGIN_LEFT, KX_KW_AUTO) ||
                                      keyword_is(child->style, KX_PROP_MARGIN_RIGHT, KX_KW_AUTO)))
    return;
  // The margin box is aligned, so that margins, paddings and borders stay
  // inside the column.
  double width = child->w + hsum(child->padding) + hsum(child->border) + hsum(child->margin);
  if (!(width < wc)) return;
  kx_keyword_id ta = kx_style_keyword_id(ts, KX_PROP_TEXT_ALIGN);
  int ta_center = ta == KX_KW_CENTER;
  int ta_right = ta == KX_KW_RIGHT || ta == KX_KW_END;
  int center = 0, right = 0;
  if (child->kind == KX_BOX_TABLE) {
    center = ascii_attr_is(child->node, "align", "center") ||
             (keyword_is(child->style, KX_PROP_MARGIN_LEFT, KX_KW_AUTO) &&
              keyword_is(child->style, KX_PROP_MARGIN_RIGHT, KX_KW_AUTO)) ||
             ta_center;
    right = !center && (ta_right || ascii_attr_is(child->node, "align", "right"));
  } else {
    center = ta_center;
    right = ta_right;
  }
  double x;
  if (center)
    x = cx + (wc - width) / 2;
  else if (right)
    x = cx + wc - width;
  else
    return;
  shift_box_tree(child, x - child->x, 0);
}

// A box that starts a block formatting context of its own: its margins do
// not collapse with its children's, it holds its floats, and floats
// outside it do not reach into it.
static int establishes_bfc(const kx_box *box) {
  if (!box->parent || box->kind != KX_BOX_BLOCK || box_is_frame(box)) return 1;
  const kx_style *st = box->style;
  if (!st) return 0;
  uint32_t tag = node_tag(box->node);
  if (tag == KX_TAG_HTML) return 1;
  if (style_is_floated(st) || style_is_absolute_or_fixed(st)) return 1;
  kx_keyword_id d = kx_style_keyword_id(st, KX_PROP_DISPLAY);
  if (d == KX_KW_INLINE_BLOCK || d == KX_KW_FLOW_ROOT || d == KX_KW_TABLE_CELL ||
      d == KX_KW_TABLE_CAPTION || style_is_flex_container(st) || style_is_grid_container(st))
    return 1;
  static const int32_t kOverflow[] = {KX_PROP_OVERFLOW, KX_PROP_OVERFLOW_X, KX_PROP_OVERFLOW_Y};
  for (int32_t p : kOverflow) {
    kx_keyword_id o = kx_style_keyword_id(st, p);
    if (o && o != KX_KW_VISIBLE && o != KX_KW_CLIP) return 1;
  }
  const kx_style *ps = box->parent->style;
  if (ps && (style_is_flex_container(ps) || style_is_grid_container(ps))) return 1;
  switch (tag) {
    case KX_TAG_INPUT:
    case KX_TAG_BUTTON:
    case KX_TAG_SELECT:
    case KX_TAG_TEXTAREA:
    case KX_TAG_FIELDSET: return 1;
    default: return 0;
  }
}

// The floats a block-flow container sees. One list serves a whole block
// formatting context: the container that starts it owns the list, and the
// blocks inside that start none add their floats to it and read it in place
// (floats placed inside such a block go on pushing the lines and floats that
// follow it). Copying the list into every nested block made deep pages with
// many floats quadratic.
struct flow_floats {
  const kx_box *box;
  GArray *own;       // the list, when this container owns it
  GArray **list;     // the list of the formatting context: &own or the outer's
  flow_floats *outer;
};

// The pass record holds the block flow being laid out (flow), where its
// children find their outer floats, and flow_empty, set by each block flow
// when it ends: it held no in-flow content, so its margins may collapse
// through it.

static int height_is_auto(layout_pass *pass, const kx_box *box) {
  const kx_style *st = box->style;
  if (is_length_or_mix(sv(st, KX_PROP_HEIGHT))) return 0;
  return !(resolve_used_height(pass, box, sv(st, KX_PROP_MIN_HEIGHT), box->w, -1) > 0);
}

// Moves a child laid out at one place and the floats it handed out.
static void move_child(kx_box *child, GArray *floats, guint first_float, double dy) {
  if (dy == 0) return;
  shift_box_tree(child, 0, dy);
  for (guint i = first_float; floats && i < floats->len; i++) {
    kx_float_entry &f = g_array_index(floats, kx_float_entry, i);
    f.top += dy;
    f.bottom += dy;
  }
  floats_note_moved(floats, first_float);
}

double layout_block_flow(layout_pass *pass, kx_box *box, const kx_style *ts, double cx, double cy) {
  double gap = 16, wc = box->w;
  uint32_t count = columns_setup(pass, box, box->w, &wc, &gap);
  box->used_cols = count;
  int bfc = count >= 2 || establishes_bfc(box);

  flow_floats ctx = {box, NULL, NULL, NULL};
  ctx.list = &ctx.own;
  if (!bfc && pass->flow && pass->flow->box == box->parent) {
    ctx.outer = pass->flow;
    ctx.list = pass->flow->list;
  }
  // Floats before this index belong to the containers around this one.
  guint first_own = *ctx.list ? (*ctx.list)->len : 0;
  flow_floats *saved = pass->flow;
  pass->flow = &ctx;

  // While nothing in flow has been met, the children's top margins (and
  // the whole margins of empty children) join the container's own top
  // margin, unless a border, padding or a formatting context separates
  // them.
  int at_top = !bfc && box->border[KX_EDGE_TOP] == 0 && box->padding[KX_EDGE_TOP] == 0;
  int empty = 1;
  double top_margin = box->margin[KX_EDGE_TOP];
  double flow_y = cy, pending = 0;
  for (kx_box *child = box->first_child; child; child = child->next_sibling) {
    child->x = cx;
    const kx_style *cs = child->style;
    int side = float_side(cs);
    int32_t clear = clear_sides(cs);
    uint32_t k = child->kind;
    if (side >= 0 && (k == KX_BOX_BLOCK || k == KX_BOX_IMAGE || k == KX_BOX_TABLE ||
                      k == KX_BOX_VIDEO)) {
      if (!*ctx.list) *ctx.list = g_array_new(FALSE, FALSE, sizeof(kx_float_entry));
      // A float starts below the margin that ends the block before it, and
      // one written inside text below the line it does not fit on.
      double top = float_top_in_run(pass, *ctx.list, child, ts, cx, wc, flow_y + pending);
      float_place(pass, *ctx.list, child, ts, side, clear, cx, wc, top);
      continue;
    }
    double left = 0, right = 0;
    // Block-level replaced boxes (images, videos) take part in the flow as
    // blocks do: their margins collapse with their neighbours' and their
    // border box advances the flow.
    int replaced = k == KX_BOX_IMAGE || k == KX_BOX_VIDEO;
    if (k == KX_BOX_BLOCK || k == KX_BOX_TABLE || replaced) {
      edges_from_style(pass, cs, child->margin, child->padding, child->border, wc);
      int child_bfc = k != KX_BOX_BLOCK || establishes_bfc(child);
      double top = at_top ? flow_y : flow_y + collapse(child->margin[KX_EDGE_TOP], pending);
      int cleared = 0;
      if (clear) {
        double c = floats_clear_y(*ctx.list, clear, top);
        if (c > top) {
          top = c;
          cleared = 1;
        }
      }
      // A box of its own formatting context sits beside the floats; any
      // other block spans them and only its lines make room.
      if (child_bfc) floats_advance_to_readable_width(*ctx.list, &top, &left, &right, cx, wc);
      child->x = cx + left;
      child->y = top - child->margin[KX_EDGE_TOP];
      double avail = wc - left - right;
      guint first_float = *ctx.list ? (*ctx.list)->len : 0;
      layout_box(pass, child, ts, avail > 0 ? avail : 0);
      // A replaced box knows its width only now: auto margins centre it or
      // push it aside within the space beside the floats.
      if (replaced) resolve_auto_margins(child, avail > 0 ? avail : 0);
      double bbh = border_box_height(child);
      int through = !child_bfc && pass->flow_empty && bbh == 0;
      if (cleared) {
        at_top = 0;
      } else if (!child_bfc) {
        // The child's top margin now holds those of its first children.
        top = at_top ? flow_y : flow_y + collapse(child->margin[KX_EDGE_TOP], pending);
      }
      move_child(child, *ctx.list, first_float, top - (child->y + child->margin[KX_EDGE_TOP]));
      if (through && at_top) {
        top_margin = collapse(top_margin,
                              collapse(child->margin[KX_EDGE_TOP], child->margin[KX_EDGE_BOTTOM]));
      } else if (through) {
        pending =
            collapse(pending, collapse(child->margin[KX_EDGE_TOP], child->margin[KX_EDGE_BOTTOM]));
      } else {
        if (at_top) top_margin = collapse(top_margin, child->margin[KX_EDGE_TOP]);
        at_top = 0;
        empty = 0;
        flow_y = top + bbh;
        pending = child->margin[KX_EDGE_BOTTOM];
      }
    } else {
      double add = at_top ? 0 : pending;
      double y = flow_y + add;
      floats_advance_to_readable_width(*ctx.list, &y, &left, &right, cx, wc);
      child->x = cx + left;
      child->y = y;
      double avail = wc - left - right;
      layout_box(pass, child, ts, avail > 0 ? avail : 0);
      // An empty run (no line) leaves the margins around it adjoining.
      if (child->h > 0 || y != flow_y + add) {
        at_top = 0;
        empty = 0;
        pending = 0;
        flow_y = y + child->h;
      }
    }
    align_narrow_box(child, ts, cx, wc);
  }

  // The top margin that collapsed with the first children: the margin box
  // grows upward so that the border box stays where it is.
  if (top_margin != box->margin[KX_EDGE_TOP]) {
    box->y -= top_margin - box->margin[KX_EDGE_TOP];
    box->margin[KX_EDGE_TOP] = top_margin;
  }
  // The last pending margin collapses through a container without bottom
  // padding and border and with an automatic height.
  if (!bfc && box->padding[KX_EDGE_BOTTOM] == 0 && box->border[KX_EDGE_BOTTOM] == 0 &&
      height_is_auto(pass, box))
    box->margin[KX_EDGE_BOTTOM] = collapse(box->margin[KX_EDGE_BOTTOM], pending);
  else
    flow_y += pending;
  if (!ctx.outer) {
    // A formatting context encloses its floats.
    for (guint i = first_own; ctx.own && i < ctx.own->len; i++) {
      double b = g_array_index(ctx.own, kx_float_entry, i).bottom;
      if (b > flow_y) flow_y = b;
    }
  }
  if (ctx.own) g_array_free(ctx.own, TRUE);
  pass->flow = saved;
  double natural = flow_y - cy;
  if (count >= 2) natural = columns_balance(box, count, wc, gap, cx, cy, natural);
  pass->flow_empty = empty;
  return natural;
}

// ---------------------------------------------------------------------------
// Tail: used height and scroll extents
// ---------------------------------------------------------------------------

static int axis_scrolls(const kx_style *st, int32_t axis_prop) {
  kx_keyword_id k = kx_style_keyword_id(st, axis_prop);
  if (!k) k = kx_style_keyword_id(st, KX_PROP_OVERFLOW);
  return k == KX_KW_AUTO || k == KX_KW_SCROLL;
}

double layout_imposed_height(layout_pass *pass, const kx_box *box) {
  const std::unordered_map<const kx_box *, double> &imposed = pass->imposed_heights;
  if (imposed.empty()) return -1;
  auto found = imposed.find(box);
  return found == imposed.end() ? -1 : found->second;
}

void layout_item_stretched(layout_pass *pass, kx_box *item, const kx_style *text_style,
                           double available_width, double content_h) {
  double h = layout_clamp_px(content_h, 0);
  pass->imposed_heights[item] = h;
  // Descendants resolving percentages against the item read its height
  // while they are laid out.
  item->h = h;
  layout_box(pass, item, text_style, available_width);
  pass->imposed_heights.erase(item);
  if (item->h < h) item->h = h;
}

static void tail(layout_pass *pass, kx_box *box, double W, double natural, double cx) {
  const kx_style *st = box->style;
  int border_box = is_border_box(st);
  double V_pad = vsum(box->padding) + vsum(box->border);
  const kx_css_value *height = sv(st, KX_PROP_HEIGHT);
  double h = natural;
  double imposed = layout_imposed_height(pass, box);
  if (imposed >= 0) {
    // A stretched item: its container settled the height.
    h = imposed;
  } else if (is_length_or_mix(height)) {
    double v = resolve_used_height(pass, box, height, W, -1);
    if (v >= 0) h = border_box ? (v - V_pad > 0 ? v - V_pad : 0) : v;
  } else if (box_is_textarea(box)) {
    // As tall as its rows; its text is clipped to it.
    double tw;
    textarea_box_size(box, &tw, &h);
  } else if (box_is_frame(box)) {
    double fw;
    frame_box_size(box, &fw, &h);
  } else {
    double ratio;
    if (number_of(sv(st, KX_PROP_ASPECT_RATIO), &ratio) && ratio > 0 && box->w > 0 &&
        box->w / ratio > h)
      h = box->w / ratio;
  }
  if (imposed < 0) {
    double v = resolve_used_height(pass, box, sv(st, KX_PROP_MAX_HEIGHT), W, -1);
    if (v >= 0 && border_box) v = v - V_pad > 0 ? v - V_pad : 0;
    if (v >= 0 && h > v) h = v;
    v = resolve_used_height(pass, box, sv(st, KX_PROP_MIN_HEIGHT), W, -1);
    if (v >= 0 && border_box) v = v - V_pad > 0 ? v - V_pad : 0;
    if (v >= 0 && h < v) h = v;
  }
  box->h = h;

  // A tall text field centres its content vertically.
  if (box->node && box->node->kind == KX_NODE_ELEMENT && box->node->name &&
      box->node->tag_id == KX_TAG_INPUT && h - natural > 0.5) {
    for (kx_box *c = box->first_child; c; c = c->next_sibling) c->y += (h - natural) / 2;
  }

  if (axis_scrolls(st, KX_PROP_OVERFLOW_Y)) {
    box->is_scroll_container = 1;
    if (natural > h) box->scroll_max_y = natural - h;
  }
  if (axis_scrolls(st, KX_PROP_OVERFLOW_X)) {
    double right = cx;
    for (kx_box *c = box->first_child; c; c = c->next_sibling) {
      double r = c->x + c->margin[KX_EDGE_LEFT] + c->w + hsum(c->padding) + hsum(c->border);
      if (r > right) right = r;
    }
    double extent = right - cx;
    if (extent > box->w + 1) {
      box->is_scroll_container = 1;
      box->scroll_max_x = extent - box->w;
    }
  }
}

// ---------------------------------------------------------------------------
// layout_block
// ---------------------------------------------------------------------------

static int flex_direction_known(const kx_style *st) {
  const kx_css_value *d = sv(st, KX_PROP_FLEX_DIRECTION);
  if (!d) return 1;
  return kx_css_keyword_of(d) == KX_KW_ROW || kx_css_keyword_of(d) == KX_KW_ROW_REVERSE ||
         kx_css_keyword_of(d) == KX_KW_COLUMN || kx_css_keyword_of(d) == KX_KW_COLUMN_REVERSE;
}

void layout_block(layout_pass *pass, kx_box *box, const kx_style *text_style, double W) {
  const kx_style *st = box->style;
  // A flex item's percentages refer to its container, not to its flex
  // size; a positioned box's to its containing block, not to what its
  // insets leave.
  double base = layout_percent_base(pass, box, W);
  edges_from_style(pass, st, box->margin, box->padding, box->border, base);
  if (box_is_textarea(box) && hsum(box->padding) + vsum(box->padding) + hsum(box->border) +
                                      vsum(box->border) == 0)
    for (double &p : box->padding) p = TEXTAREA_INSET;
  const kx_style *ts = text_style ? text_style : st;
  int given = 0;
  box->w = used_width(pass, box, ts, W, base, &given);
  if (given) resolve_auto_margins(box, W);
  double cx =
      box->x + box->margin[KX_EDGE_LEFT] + box->border[KX_EDGE_LEFT] + box->padding[KX_EDGE_LEFT];
  double cy =
      box->y + box->margin[KX_EDGE_TOP] + box->border[KX_EDGE_TOP] + box->padding[KX_EDGE_TOP];
  double imposed = layout_imposed_height(pass, box);
  if (imposed >= 0) box->h = imposed;

  // Children use the container's own style for fonts, else the one given.
  const kx_style *child_ts = st ? st : text_style;
  int flex = style_is_flex_container(st), grid = style_is_grid_container(st);
  if (flex || grid) reorder_items(box);
  double natural;
  box->used_cols = 1;
  if (flex && flex_direction_known(st))
    natural = layout_flex(pass, box, child_ts, cx, cy);
  else if (grid)
    natural = layout_grid(pass, box, child_ts, cx, cy);
  else
    natural = layout_block_flow(pass, box, child_ts, cx, cy);
  tail(pass, box, W, natural, cx);
}
