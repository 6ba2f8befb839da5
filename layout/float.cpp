// Floats of one block-flow container: the widths they take at a given y,
// clearance, the move below floats that leave too little readable width,
// and the placement of one floated child.
#include <cairo.h>

#include "layout/internal.h"

// OPTIMIZATION: one list serves a whole formatting context, so a long page
// holds thousands of floats, almost all of them ending above the flow. Each
// entry keeps the largest bottom up to it (`reach`, never decreasing along
// the list): the entries before the first whose reach passes y all end at or
// above y, and no question below asks about those, so a binary search skips
// them.
static guint first_reaching_below(const GArray *floats, double y) {
  if (!floats) return 0;
  guint lo = 0, hi = floats->len;
  while (lo < hi) {
    guint mid = lo + (hi - lo) / 2;
    if (g_array_index(floats, kx_float_entry, mid).reach > y)
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

void floats_note_moved(GArray *floats, guint first) {
  for (guint i = first; floats && i < floats->len; i++) {
    kx_float_entry &f = g_array_index(floats, kx_float_entry, i);
    double before = i > 0 ? g_array_index(floats, kx_float_entry, i - 1).reach : f.bottom;
    f.reach = f.bottom > before ? f.bottom : before;
  }
}

void floats_widths_at(const GArray *floats, double y, double cx, double wc, double *left_width,
                      double *right_width) {
  // Measured from the floats' edges, so that floats of an outer container
  // (at other offsets) count as well as the container's own.
  double l = 0, r = 0;
  for (guint i = first_reaching_below(floats, y); floats && i < floats->len; i++) {
    const kx_float_entry &f = g_array_index(floats, kx_float_entry, i);
    if (f.top <= y && y < f.bottom) {
      if (f.side == 0) {
        double in = f.box->x + f.outer_width - cx;
        if (in > l) l = in;
      } else {
        double in = cx + wc - f.box->x;
        if (in > r) r = in;
      }
    }
  }
  *left_width = l;
  *right_width = r;
}

double floats_clear_y(const GArray *floats, int32_t sides, double y) {
  for (guint i = first_reaching_below(floats, y); floats && i < floats->len; i++) {
    const kx_float_entry &f = g_array_index(floats, kx_float_entry, i);
    int bit = f.side == 0 ? 1 : 2;
    if ((sides & bit) && f.bottom > y) y = f.bottom;
  }
  return y;
}

// The smallest float bottom strictly below y; 0 when there is none.
static int next_float_bottom(const GArray *floats, double y, double *out) {
  int found = 0;
  for (guint i = first_reaching_below(floats, y); floats && i < floats->len; i++) {
    double b = g_array_index(floats, kx_float_entry, i).bottom;
    if (b > y && (!found || b < *out)) {
      *out = b;
      found = 1;
    }
  }
  return found;
}

void floats_advance_to_readable_width(const GArray *floats, double *y, double *left_width,
                                      double *right_width, double cx, double wc) {
  double readable = 0.4 * wc;
  if (readable > 260) readable = 260;
  if (readable < 120) readable = 120;
  floats_widths_at(floats, *y, cx, wc, left_width, right_width);
  if (readable >= wc) return;
  while (wc - *left_width - *right_width < readable) {
    double next = 0;
    if (!next_float_bottom(floats, *y, &next)) break;
    *y = next;
    floats_widths_at(floats, *y, cx, wc, left_width, right_width);
  }
}

static int is_length_or_mix(const kx_css_value *v) {
  return v && (v->kind == KX_CSS_LENGTH || v->kind == KX_CSS_MIX);
}

// The float's width before placement: its own width, else shrink-to-fit,
// then max-width and min-width (box-sizing is not applied here).
static double float_width(layout_pass *pass, kx_box *child, const kx_style *ts, double wc,
                          double edges) {
  const kx_style *cs = child->style;
  const kx_css_value *width = style_value(cs, KX_PROP_WIDTH);
  double w;
  if (is_length_or_mix(width)) {
    w = length_resolve(pass, width, wc, 0);
  } else if (kx_css_keyword_is(width, "stretch")) {
    // Fills the containing block less the float's own edges.
    w = wc - edges > 0 ? wc - edges : 0;
  } else {
    // Shrink-to-fit: an empty float is 0 wide.
    double space = wc - edges > 0 ? wc - edges : 0;
    w = measure_natural_width(pass, child, ts);
    if (w > space) w = space;
    if (w < 0) w = 0;
  }
  const kx_css_value *mx = style_value(cs, KX_PROP_MAX_WIDTH);
  const kx_css_value *mn = style_value(cs, KX_PROP_MIN_WIDTH);
  if (is_length_or_mix(mx)) {
    double m = length_resolve(pass, mx, wc, 0);
    if (m > 0 && m < w) w = m;
  }
  if (is_length_or_mix(mn)) {
    double m = length_resolve(pass, mn, wc, 0);
    if (m > 0 && m > w) w = m;
  }
  return w;
}

// The byte offset of the float in the text of the run it was taken out of,
// and that run: the first sibling after the floats that follow it. 0 when
// there is none (or the float comes first in it).
static size_t offset_in_run(kx_box *child, kx_box **run_out) {
  kx_box *run = child->next_sibling;
  while (run && run->kind != KX_BOX_INLINE && style_is_floated(run->style)) run = run->next_sibling;
  if (!run || run->kind != KX_BOX_INLINE || !run->anchors || !run->text || !child->node) return 0;
  for (guint i = 0; i < run->anchors->len; i++) {
    const kx_inline_anchor &a = g_array_index(run->anchors, kx_inline_anchor, i);
    if (a.element != child->node) continue;
    *run_out = run;
    return a.offset;
  }
  return 0;
}

double float_top_in_run(layout_pass *pass, const GArray *floats, kx_box *child,
                        const kx_style *ts, double cx, double wc, double y) {
  kx_box *run = NULL;
  size_t offset = offset_in_run(child, &run);
  if (!offset || offset > strlen(run->text)) return y;
  // The run where block flow puts it next, laid out without this float.
  double top = y, left = 0, right = 0;
  floats_advance_to_readable_width(floats, &top, &left, &right, cx, wc);
  double avail = wc - left - right > 0 ? wc - left - right : 0;
  run->x = cx + left;
  run->y = top;
  layout_box(pass, run, ts, avail);
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t *cr = cairo_create(surface);
  PangoLayout *layout = inline_layout_build(pass, cr, run);
  double below = y;
  if (layout && pango_layout_get_direction(layout, 0) != PANGO_DIRECTION_RTL) {
    int line = 0, x = 0;
    pango_layout_index_to_line_x(layout, (int)offset, FALSE, &line, &x);
    int lines = pango_layout_get_line_count(layout);
    edges_from_style(pass, child->style, child->margin, child->padding, child->border, wc);
    double edges = child->padding[KX_EDGE_RIGHT] + child->padding[KX_EDGE_LEFT] +
                   child->border[KX_EDGE_RIGHT] + child->border[KX_EDGE_LEFT] +
                   child->margin[KX_EDGE_RIGHT] + child->margin[KX_EDGE_LEFT];
    double outer = float_width(pass, child, ts, wc, edges) + edges;
    // Only the first line: the lines of a run share one width, so a float
    // further down stays at the run's top, where the lines make room.
    if (line == 0 && lines > 0 && x / (double)PANGO_SCALE + outer > avail + 0.01)
      below = top + run->h / lines;
  }
  if (layout) g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return below;
}

void float_place(layout_pass *pass, GArray *floats, kx_box *child, const kx_style *ts, int32_t side,
                 int32_t clear, double cx, double wc, double flow_y) {
  edges_from_style(pass, child->style, child->margin, child->padding, child->border, wc);
  double edges = child->padding[KX_EDGE_RIGHT] + child->padding[KX_EDGE_LEFT] +
                 child->border[KX_EDGE_RIGHT] + child->border[KX_EDGE_LEFT] +
                 child->margin[KX_EDGE_RIGHT] + child->margin[KX_EDGE_LEFT];
  double width = float_width(pass, child, ts, wc, edges);

  double top = flow_y;
  if (clear) top = floats_clear_y(floats, clear, top);
  double outer = width + edges, left, right;
  floats_widths_at(floats, top, cx, wc, &left, &right);
  double avail = wc - left - right;
  while (outer > avail) {
    double next = 0;
    if (!next_float_bottom(floats, top, &next)) break;
    top = next;
    floats_widths_at(floats, top, cx, wc, &left, &right);
    avail = wc - left - right;
  }
  double content_space = avail - edges;
  if (content_space > 0 && content_space < width) width = content_space;
  outer = width + edges;

  child->x = side == 0 ? cx + left : cx + wc - right - outer;
  child->y = top;
  child->w = width;
  layout_box(pass, child, ts, outer);
  double laid_outer = child->w + child->padding[KX_EDGE_RIGHT] + child->padding[KX_EDGE_LEFT] +
                      child->border[KX_EDGE_RIGHT] + child->border[KX_EDGE_LEFT] +
                      child->margin[KX_EDGE_RIGHT] + child->margin[KX_EDGE_LEFT];
  if (side == 1 && laid_outer != outer) shift_box_tree(child, (outer - laid_outer), 0);

  kx_float_entry e;
  e.box = child;
  e.side = side;
  e.top = top;
  e.bottom = top + child->h + child->padding[KX_EDGE_TOP] + child->padding[KX_EDGE_BOTTOM] +
             child->border[KX_EDGE_TOP] + child->border[KX_EDGE_BOTTOM] +
             child->margin[KX_EDGE_TOP] + child->margin[KX_EDGE_BOTTOM];
  e.outer_width = laid_outer;
  double before = floats->len ? g_array_index(floats, kx_float_entry, floats->len - 1).reach
                              : e.bottom;
  e.reach = e.bottom > before ? e.bottom : before;
  g_array_append_val(floats, e);
}
