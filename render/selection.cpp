// The tab's text selection over the laid-out page: its ends are byte
// offsets in the text of inline runs, the addressing hit testing and
// find-in-page use. Points resolve to positions, the selected text is
// collected for copying, and the highlight is painted over the page with
// the page's ::selection colours.
#include <math.h>
#include <string.h>

#include <vector>

#include <pango/pangocairo.h>

#include "render/paint_internal.h"

static int is_run(const kx_box *b) { return b && b->kind == KX_BOX_INLINE; }

static int run_has_text(const kx_box *b) { return is_run(b) && b->text && b->text[0]; }

static size_t run_len(const kx_box *b) { return b->text ? strlen(b->text) : 0; }

// Calls fn(run) for every inline run under root in pre-order (first child,
// then next sibling) until it returns 0. Iterative, so any depth is fine.
template <typename Fn>
static void walk_inline_pre(kx_box *root, Fn fn) {
  kx_box *b = root;
  while (b) {
    if (is_run(b) && !fn(b)) return;
    if (b->first_child) {
      b = b->first_child;
      continue;
    }
    while (b && b != root && !b->next_sibling) b = b->parent;
    if (!b || b == root) return;
    b = b->next_sibling;
  }
}

// Calls fn(box) for every box under root with its children before it, in
// child order, until it returns 0.
template <typename Fn>
static void walk_post(kx_box *root, Fn fn) {
  kx_box *b = root;
  while (b->first_child) b = b->first_child;
  while (b) {
    if (!fn(b)) return;
    if (b == root) return;
    if (b->next_sibling) {
      b = b->next_sibling;
      while (b->first_child) b = b->first_child;
    } else {
      b = b->parent;
    }
  }
}

static int sized(const kx_box *b) { return b->w > 0 && b->h > 0; }

// The run and byte offset at a point, or 0 when the tree has no run with
// text and size.
static int resolve_point(const kx_style_env *env, kx_box *root, double px, double py,
                         kx_box **run_out,
                         uint64_t *offset_out) {
  if (!root) return 0;
  kx_box *hit = NULL;
  walk_post(root, [&](kx_box *b) {
    if (run_has_text(b) && sized(b) && b->x <= px && px <= b->x + b->w && b->y <= py &&
        py <= b->y + b->h) {
      hit = b;
      return 0;
    }
    return 1;
  });
  if (!hit) {
    double best = INFINITY;
    walk_inline_pre(root, [&](kx_box *b) {
      if (run_has_text(b) && sized(b)) {
        double dx = px - (b->x + b->w / 2), dy = py - (b->y + b->h / 2);
        double d = dx * dx + dy * dy;
        if (!hit || d < best) hit = b, best = d;
      }
      return 1;
    });
  }
  if (!hit) return 0;
  double lx = px - hit->x, ly = py - hit->y;
  if (!(lx > 0)) lx = 0;
  if (!(ly > 0)) ly = 0;
  if (lx > hit->w) lx = hit->w;
  if (ly > hit->h) ly = hit->h;
  size_t offset = 0;
  if (!kx_paint_inline_xy_to_byte(env, hit, &offset, lx, ly)) offset = 0;
  size_t len = run_len(hit);
  *run_out = hit;
  *offset_out = offset < len ? offset : len;
  return 1;
}

void kx_selection_clear(kx_selection *selection) {
  if (selection) memset(selection, 0, sizeof *selection);
}

int kx_selection_has_range(const kx_selection *selection) {
  return selection && selection->active && selection->anchor_run && selection->focus_run &&
         (selection->anchor_run != selection->focus_run ||
          selection->anchor_offset != selection->focus_offset);
}

int kx_selection_anchor_at(const kx_style_env *env, kx_selection *selection, kx_box *root,
                           double x, double y) {
  if (!selection) return 0;
  kx_box *run;
  uint64_t offset;
  if (!resolve_point(env, root, x, y, &run, &offset)) {
    kx_selection_clear(selection);
    return 0;
  }
  selection->anchor_run = selection->focus_run = run;
  selection->anchor_offset = selection->focus_offset = offset;
  selection->active = 1;
  return 1;
}

int kx_selection_extend_to(const kx_style_env *env, kx_selection *selection, kx_box *root,
                           double x, double y) {
  if (!selection || !selection->active || !selection->anchor_run) return 0;
  kx_box *run;
  uint64_t offset;
  if (!resolve_point(env, root, x, y, &run, &offset)) return 0;
  selection->focus_run = run;
  selection->focus_offset = offset;
  return 1;
}

int kx_selection_select_all(kx_selection *selection, kx_box *root) {
  if (!selection || !root) return 0;
  kx_box *first = NULL, *last = NULL;
  walk_inline_pre(root, [&](kx_box *b) {
    if (run_has_text(b)) {
      if (!first) first = b;
      last = b;
    }
    return 1;
  });
  if (!first) return 0;
  selection->anchor_run = first;
  selection->anchor_offset = 0;
  selection->focus_run = last;
  selection->focus_offset = run_len(last);
  selection->active = 1;
  return 1;
}

// The selection's ends in document order. 0 when it is not active with both
// runs, or (for one run) when the offsets are equal.
struct ordered_ends {
  kx_box *start_run, *end_run;
  size_t start, end;
};

static int order_ends(kx_box *root, const kx_selection *sel, ordered_ends *out) {
  if (!root || !sel || !sel->active || !sel->anchor_run || !sel->focus_run) return 0;
  if (sel->anchor_run == sel->focus_run) {
    if (sel->anchor_offset == sel->focus_offset) return 0;
    out->start_run = out->end_run = sel->anchor_run;
    out->end = sel->anchor_offset > sel->focus_offset ? (size_t)sel->anchor_offset
                                                      : (size_t)sel->focus_offset;
    out->start = sel->anchor_offset < sel->focus_offset ? (size_t)sel->anchor_offset
                                                        : (size_t)sel->focus_offset;
    return 1;
  }
  // find_endpoints: the run the walk meets first is the start.
  kx_box *first = NULL;
  walk_inline_pre(root, [&](kx_box *b) {
    if (b == sel->anchor_run || b == sel->focus_run) {
      first = b;
      return 0;
    }
    return 1;
  });
  if (!first) return 0;  // neither run is in this tree
  int anchor_first = first == sel->anchor_run;
  out->start_run = anchor_first ? sel->anchor_run : sel->focus_run;
  out->start = (size_t)(anchor_first ? sel->anchor_offset : sel->focus_offset);
  out->end_run = anchor_first ? sel->focus_run : sel->anchor_run;
  out->end = (size_t)(anchor_first ? sel->focus_offset : sel->anchor_offset);
  return 1;
}

// Calls fn(run, from, to) for every covered piece of run text in document
// order (to is not clamped to the text's length).
template <typename Fn>
static void for_each_covered(kx_box *root, const ordered_ends &e, Fn fn) {
  if (e.start_run == e.end_run) {
    fn(e.start_run, e.start, e.end, 1);
    return;
  }
  int inside = 0;
  walk_inline_pre(root, [&](kx_box *b) {
    if (b == e.start_run) {
      inside = 1;
      fn(b, e.start, run_len(b), 0);
    } else if (b == e.end_run) {
      if (inside) fn(b, 0, e.end, 1);
      return 0;
    } else if (inside && run_has_text(b)) {
      fn(b, 0, run_len(b), 0);
    }
    return 1;
  });
}

// Copied text is the page's text only. A run's text also holds what layout
// writes in the place of other things: an object mark (U+FFFC) where an
// atomic inline box stands, and the drawing of each form control (its
// padding, value, marks and arrows). An atomic box gives the text of its
// own runs instead of its mark, a push button its label, any other control
// nothing.

constexpr char kObjectMark[] = "\xEF\xBF\xBC";  // U+FFFC
constexpr char kNoBreakSpace[] = "\xC2\xA0";     // padding and gaps of controls
constexpr int kAtomicDepthMax = 32;

static int control_span(int32_t kind) { return kind >= KX_SPAN_FIELD && kind <= KX_SPAN_METER; }

static int no_break_spaces(const char *text, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (memcmp(text + 2 * i, kNoBreakSpace, 2) != 0) return 0;
  return 1;
}

// A byte range of a run's text that draws a control.
struct drawn_range {
  size_t from, to;
};

// The ranges of the run's text that draw its controls: each control span
// (a push button's without the no-break spaces around its label) and the
// gap of three no-break spaces layout writes before a text field.
static std::vector<drawn_range> control_drawings(const kx_box *run) {
  std::vector<drawn_range> out;
  for (guint i = 0; run->spans && i < run->spans->len; i++) {
    const kx_style_span &sp = g_array_index(run->spans, kx_style_span, i);
    if (!control_span(sp.kind)) continue;
    size_t from = sp.start, to = (size_t)sp.start + sp.len;
    if (sp.kind == KX_SPAN_BUTTON) {
      if (to - from >= 2 && no_break_spaces(run->text + from, 1)) out.push_back({from, from + 2});
      if (to - from >= 4 && no_break_spaces(run->text + to - 2, 1)) out.push_back({to - 2, to});
      continue;
    }
    int field = sp.kind == KX_SPAN_FIELD || sp.kind == KX_SPAN_FIELD_FOCUSED;
    if (field && from >= 6 && no_break_spaces(run->text + from - 6, 3)) from -= 6;
    out.push_back({from, to});
  }
  return out;
}

static int drawn(const std::vector<drawn_range> &ranges, size_t at) {
  for (const drawn_range &r : ranges)
    if (at >= r.from && at < r.to) return 1;
  return 0;
}

static const kx_box *atomic_at(const kx_box *run, size_t at) {
  for (guint i = 0; run->atomics && i < run->atomics->len; i++) {
    const kx_atomic_inline &a = g_array_index(run->atomics, kx_atomic_inline, i);
    if (a.offset == at) return a.box;
  }
  return NULL;
}

static void append_box_text(GString *out, kx_box *box, int depth);

// Appends bytes [from, to) of the run's text as copied text.
static void append_run_text(GString *out, const kx_box *run, size_t from, size_t to, int depth) {
  std::vector<drawn_range> ranges = control_drawings(run);
  if (ranges.empty() && (!run->atomics || run->atomics->len == 0)) {
    g_string_append_len(out, run->text + from, (gssize)(to - from));
    return;
  }
  size_t at = from;
  while (at < to) {
    const kx_box *atomic = NULL;
    if (at + 3 <= to && !memcmp(run->text + at, kObjectMark, 3) && (atomic = atomic_at(run, at))) {
      if (!drawn(ranges, at)) append_box_text(out, (kx_box *)atomic, depth + 1);
      at += 3;
      continue;
    }
    // One whole character at a time.
    size_t next = at + 1;
    while (next < to && ((unsigned char)run->text[next] & 0xC0) == 0x80) next++;
    if (!drawn(ranges, at)) g_string_append_len(out, run->text + at, (gssize)(next - at));
    at = next;
  }
}

// The text of every run of an atomic inline box, one line each.
static void append_box_text(GString *out, kx_box *box, int depth) {
  if (!box || depth > kAtomicDepthMax) return;
  int first = 1;
  walk_inline_pre(box, [&](kx_box *run) {
    if (!run_has_text(run)) return 1;
    size_t mark = out->len;
    if (!first) g_string_append_c(out, '\n');
    size_t text_start = out->len;
    append_run_text(out, run, 0, run_len(run), depth);
    if (out->len == text_start)
      g_string_truncate(out, mark);  // nothing but drawings: no line either
    else
      first = 0;
    return 1;
  });
}

char *kx_selection_collect_text(kx_box *root, const kx_selection *selection) {
  ordered_ends e;
  if (!order_ends(root, selection, &e)) return NULL;
  GString *out = g_string_new(NULL);
  for_each_covered(root, e, [&](kx_box *run, size_t from, size_t to, int last) {
    size_t len = run_len(run);
    if (to > len) to = len;
    if (from > len) from = len;
    if (from < to) append_run_text(out, run, from, to, 0);
    if (!last) g_string_append_c(out, '\n');
  });
  if (out->len == 0) {
    g_string_free(out, TRUE);
    return NULL;
  }
  return g_string_free(out, FALSE);
}

int kx_selection_bounds(kx_box *root, const kx_selection *selection, double *x, double *y,
                        double *width, double *height) {
  ordered_ends e;
  if (!order_ends(root, selection, &e)) return 0;
  double l = INFINITY, t = INFINITY, r = -INFINITY, b = -INFINITY;
  int found = 0;
  auto add = [&](const kx_box *run) {
    if (!run_has_text(run)) return;
    l = fmin(l, run->x), t = fmin(t, run->y);
    r = fmax(r, run->x + run->w), b = fmax(b, run->y + run->h);
    found = 1;
  };
  if (e.start_run == e.end_run) {
    add(e.start_run);
  } else {
    int inside = 0;
    walk_inline_pre(root, [&](kx_box *run) {
      if (run == e.start_run) inside = 1;
      if (inside) add(run);
      return run != e.end_run;
    });
  }
  if (!found) return 0;
  if (x) *x = l;
  if (y) *y = t;
  if (width) *width = r - l;
  if (height) *height = b - t;
  return 1;
}

// The style the run paints with: its own, else its nearest ancestor's.
static const kx_style *run_paint_style(const kx_box *run) {
  for (const kx_box *b = run; b; b = b->parent)
    if (b->style) return b->style;
  return NULL;
}

static int rgba_value(const kx_css_value *v, double c[4]) {
  if (!v || v->kind != KX_CSS_COLOR) return 0;
  c[0] = v->color.r / 255.0, c[1] = v->color.g / 255.0, c[2] = v->color.b / 255.0;
  c[3] = v->color.a / 255.0;
  return 1;
}

// Highlights bytes [from, to) of one run and, with an opaque highlight or a
// ::selection colour, redraws its text over it.
static void paint_box_highlight(const kx_style_env *env, cairo_t *cr, kx_box *run, size_t from,
                                size_t to) {
  size_t len = run_len(run);
  if (to > len) to = len;
  if (from >= to) return;
  PangoLayout *layout = kx_paint_build_inline_layout(env, cr, run);
  if (!layout) return;
  int line_count = 0;
  kx_run_line *lines = kx_inline_run_lines(env, run, layout, &line_count);
  int uniform = kx_inline_lines_uniform(lines, line_count);

  double hl[4] = {0.2, 0.4, 0.85, 0.3}, text[4] = {0, 0, 0, 0};
  int redraw = 0;
  const kx_style *s = run_paint_style(run);
  const kx_style *sel = s ? s->pseudo[KX_STYLE_SUB_SELECTION] : NULL;
  if (sel) {
    rgba_value(sel->values[KX_PROP_BACKGROUND_COLOR], hl);
    if (rgba_value(sel->values[KX_PROP_COLOR], text)) {
      redraw = 1;
    } else if (hl[3] >= 0.999) {
      redraw = 1;
      if (!rgba_value(s->values[KX_PROP_COLOR], text))
        text[0] = text[1] = text[2] = 0.1, text[3] = 1;
    }
  }

  double rx = paint_finite(run->x, PAINT_MAX_PX), y0 = paint_finite(run->y, PAINT_MAX_PX);
  PangoLayoutIter *iter = pango_layout_get_iter(layout);
  int line_no = -1;
  do {
    line_no++;
    // This line's place, and where the layout starts for it.
    double shift = line_count > 0 ? lines[line_no < line_count ? line_no : line_count - 1].shift : 0;
    double ry = y0 + shift;
    PangoLayoutLine *line = pango_layout_iter_get_line_readonly(iter);
    size_t ls = (size_t)line->start_index, le = ls + (size_t)line->length;
    size_t a = from > ls ? from : ls, b = to < le ? to : le;
    if (a >= b) continue;
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(iter, NULL, &logical);
    int *ranges = NULL, n = 0;
    pango_layout_line_get_x_ranges(line, (int)a, (int)b, &ranges, &n);
    for (int i = 0; i < n; i++) {
      double x = rx + ranges[2 * i] / (double)PANGO_SCALE;
      double y = ry + logical.y / (double)PANGO_SCALE;
      double w = fmax(1, (ranges[2 * i + 1] - ranges[2 * i]) / (double)PANGO_SCALE);
      double h = fmax(1, logical.height / (double)PANGO_SCALE);
      cairo_save(cr);
      cairo_new_path(cr);
      cairo_rectangle(cr, x, y, w, h);
      cairo_set_source_rgba(cr, hl[0], hl[1], hl[2], hl[3]);
      if (redraw) {
        cairo_fill_preserve(cr);
        cairo_clip(cr);
        cairo_set_source_rgba(cr, text[0], text[1], text[2], text[3]);
        if (uniform) {
          cairo_move_to(cr, rx, ry);
          pango_cairo_show_layout(cr, layout);
        } else {
          cairo_move_to(cr, rx + logical.x / (double)PANGO_SCALE,
                        ry + pango_layout_iter_get_baseline(iter) / (double)PANGO_SCALE);
          pango_cairo_show_layout_line(cr, line);
        }
        cairo_new_path(cr);
      } else {
        cairo_fill(cr);
      }
      cairo_restore(cr);
    }
    g_free(ranges);
  } while (pango_layout_iter_next_line(iter));
  pango_layout_iter_free(iter);
  g_free(lines);
  g_object_unref(layout);
}

void kx_selection_paint(const kx_style_env *env, cairo_t *cr, kx_box *root,
                        kx_selection *selection) {
  if (!cr || cairo_status(cr) != CAIRO_STATUS_SUCCESS) return;
  ordered_ends e;
  if (!order_ends(root, selection, &e)) return;
  for_each_covered(root, e, [&](kx_box *run, size_t from, size_t to, int) {
    paint_box_highlight(env, cr, run, from, to);
  });
}
