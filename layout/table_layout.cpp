// Table layout: column widths by the fixed or the automatic algorithm,
// captions above and below, rows stacked with their cells, vertical
// alignment and row spans, and, in the collapsing border model, the borders
// dropped between neighbouring cells.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "layout/internal.h"

static int is_length_or_mix(const kx_css_value *v) {
  return v && (v->kind == KX_CSS_LENGTH || v->kind == KX_CSS_MIX);
}

// A width-like value resolved against base when it is a length or mix;
// -1 otherwise.
static double resolve_or_neg(layout_pass *pass, const kx_css_value *v, double base) {
  return is_length_or_mix(v) ? length_resolve(pass, v, base, -1) : -1;
}

static double h_edges(const kx_box *b) {
  return b->margin[KX_EDGE_RIGHT] + b->margin[KX_EDGE_LEFT] + b->padding[KX_EDGE_RIGHT] +
         b->padding[KX_EDGE_LEFT] + b->border[KX_EDGE_RIGHT] + b->border[KX_EDGE_LEFT];
}

static double v_edges(const kx_box *b) {
  return b->margin[KX_EDGE_TOP] + b->margin[KX_EDGE_BOTTOM] + b->padding[KX_EDGE_TOP] +
         b->padding[KX_EDGE_BOTTOM] + b->border[KX_EDGE_TOP] + b->border[KX_EDGE_BOTTOM];
}

static double content_left(const kx_box *b) {
  return b->x + b->margin[KX_EDGE_LEFT] + b->border[KX_EDGE_LEFT] + b->padding[KX_EDGE_LEFT];
}

static double content_top(const kx_box *b) {
  return b->y + b->margin[KX_EDGE_TOP] + b->border[KX_EDGE_TOP] + b->padding[KX_EDGE_TOP];
}

// One axis of a border-spacing pair in px.
static double spacing_axis(layout_pass *pass, double number, kx_css_unit unit) {
  kx_css_value v = {};
  v.kind = KX_CSS_LENGTH;
  v.length.number = number;
  v.length.unit = unit;
  double px = length_resolve(pass, &v, 0, 0);
  return px > 0 ? px : 0;
}

static int is_collapse(const kx_style *st) {
  kx_keyword_id k = kx_style_keyword_id(st, KX_PROP_BORDER_COLLAPSE);
  return k == KX_KW_COLLAPSE;
}

// A cell's edges against the base; in the collapsing model its border
// widths are the halves of the collapsed borders already stored in the box.
static void cell_edges(layout_pass *pass, const kx_box *cell, double base, int collapse,
                       double m[4], double p[4], double b[4]) {
  edges_from_style(pass, cell->style, m, p, b, base);
  if (collapse) memcpy(b, cell->border, sizeof cell->border);
}

// Per-column working state of one table layout.
struct column {
  double width = 0;
  double min = 0;
  int32_t fixed = 0;      // marked fixed while sizing
  double specified = -1;  // specified width, -1 when none
  double offset = 0;      // x offset from the content left
  int32_t occupied = 0;   // rows still covered by a row span from above
  kx_box *spanning = nullptr;  // the cell that covers them
};

static int32_t column_count(const kx_box *table) {
  int64_t k = 0;
  for (const kx_box *r = table->first_child; r; r = r->next_sibling) {
    if (r->kind != KX_BOX_ROW) continue;
    int64_t sum = 0;
    for (const kx_box *c = r->first_child; c; c = c->next_sibling)
      sum += c->colspan > 1 ? c->colspan : 1;
    k = std::max(k, sum);
  }
  return (int32_t)std::min<int64_t>(k, KX_TABLE_MAX_COLUMNS);
}

void layout_table_captions(layout_pass *pass, kx_box *table, int side, const kx_style *style,
                           double *cursor, double x, double width) {
  for (kx_box *c = table->first_child; c; c = c->next_sibling) {
    if (c->kind != KX_BOX_CAPTION) continue;
    kx_keyword_id cs = kx_style_keyword_id(c->style, KX_PROP_CAPTION_SIDE);
    int bottom = cs == KX_KW_BOTTOM || cs == KX_KW_BLOCK_END;
    if (bottom != (side == 1)) continue;
    c->x = x;
    c->y = *cursor;
    layout_box(pass, c, style, width);
    *cursor += c->h + v_edges(c);
  }
}

// ---------------------------------------------------------------------------
// Column widths
// ---------------------------------------------------------------------------

static void fixed_widths(layout_pass *pass, kx_box *table, std::vector<column> &cols, double avail,
                         int collapse) {
  int32_t k = (int32_t)cols.size();
  int32_t idx = 0;
  for (guint i = 0; table->cols && i < table->cols->len && idx < k; i++) {
    const kx_table_col &e = g_array_index(table->cols, kx_table_col, i);
    double v = resolve_or_neg(pass, style_value(e.style, KX_PROP_WIDTH), avail);
    int32_t span = e.span > 0 ? e.span : 1;
    if (v >= 0)
      for (int32_t j = idx; j < idx + span && j < k; j++) {
        cols[j].width = std::max({cols[j].width, v / span, 0.0});
        cols[j].fixed = 1;
      }
    idx += span;
  }
  kx_box *first = table->first_child;
  while (first && first->kind != KX_BOX_ROW) first = first->next_sibling;
  idx = 0;
  for (kx_box *c = first ? first->first_child : NULL; c && idx < k; c = c->next_sibling) {
    double v = resolve_or_neg(pass, style_value(c->style, KX_PROP_WIDTH), avail);
    int32_t span = c->colspan > 1 ? c->colspan : 1;
    if (v >= 0) {
      double m[4], p[4], b[4];
      cell_edges(pass, c, avail, collapse, m, p, b);
      double each = (v + m[KX_EDGE_RIGHT] + m[KX_EDGE_LEFT] + p[KX_EDGE_RIGHT] + p[KX_EDGE_LEFT] +
                     b[KX_EDGE_RIGHT] + b[KX_EDGE_LEFT]) /
                    span;
      for (int32_t j = idx; j < idx + span && j < k; j++) {
        cols[j].width = std::max(cols[j].width, each);
        cols[j].fixed = 1;
      }
    }
    idx += span;
  }
  double sum = 0;
  int32_t free_cols = 0;
  for (const column &c : cols) {
    sum += c.width;
    if (!c.fixed) free_cols++;
  }
  double rest = std::max(avail - sum, 0.0);
  if (free_cols > 0) {
    for (column &c : cols)
      if (!c.fixed) c.width = rest / free_cols;
  } else if (rest > 0) {
    for (column &c : cols) c.width += rest / k;
  }
}

// One cell as the automatic algorithm sees it.
struct auto_cell {
  kx_box *cell;
  const kx_style *text_style;
  int32_t col, span;
  double edges;   // horizontal margins, paddings and borders
  int32_t has_min;
};

// Raises the minimum widths of the cell's columns (up to k).
static void add_cell_min(layout_pass *pass, auto_cell &a, std::vector<column> &cols) {
  if (a.has_min) return;
  a.has_min = 1;
  double per_min = (measure_min_width(pass, a.cell, a.text_style) + a.edges) / a.span;
  int32_t k = (int32_t)cols.size();
  for (int32_t j = a.col; j < a.col + a.span && j < k; j++) cols[j].min = std::max(cols[j].min, per_min);
}

// Returns 1 when the table, its width not given, shrinks to its columns.
//
// OPTIMIZATION: minimum widths cost a text layout per cell and only count
// for columns with a specified width and for tables that are too wide, so
// they are measured when one of these needs them; the widths come out the
// same.
static int auto_widths(layout_pass *pass, kx_box *table, std::vector<column> &cols, double avail,
                       double content_w, int width_given, const kx_style *containing_style,
                       int collapse) {
  int32_t k = (int32_t)cols.size();
  double edge_base = content_w > 0 ? content_w : 1000;
  std::vector<auto_cell> cells;
  // Rows still covered by a row span from above, per column: a cell goes to
  // the column where placement puts it.
  std::vector<int32_t> busy((size_t)k, 0);
  for (kx_box *r = table->first_child; r; r = r->next_sibling) {
    if (r->kind != KX_BOX_ROW) continue;
    int32_t idx = 0;
    for (kx_box *c = r->first_child; c; c = c->next_sibling) {
      while (idx < k && busy[(size_t)idx] > 0) idx++;
      if (idx >= k) break;
      int32_t span = c->colspan > 1 ? c->colspan : 1;
      if (c->rowspan >= 2)
        for (int32_t j = idx; j < idx + span && j < k; j++) busy[(size_t)j] = c->rowspan;
      const kx_style *ts = c->style ? c->style : table->style ? table->style : containing_style;
      double nat = measure_natural_width(pass, c, ts);
      double m[4], p[4], b[4];
      cell_edges(pass, c, edge_base, collapse, m, p, b);
      double he = m[KX_EDGE_RIGHT] + m[KX_EDGE_LEFT] + p[KX_EDGE_RIGHT] + p[KX_EDGE_LEFT] +
                  b[KX_EDGE_RIGHT] + b[KX_EDGE_LEFT];
      double per_nat = (nat + he) / span;
      const kx_css_value *wv = style_value(c->style, KX_PROP_WIDTH);
      double v = resolve_or_neg(pass, wv, avail);
      if (span == 1 && v >= 0) {
        column &col = cols[idx];
        col.width = std::max(col.width, per_nat);
        col.specified = std::max(col.specified, v + he);
        col.fixed = 1;
      } else {
        for (int32_t j = idx; j < idx + span && j < k; j++) {
          cols[j].width = std::max(cols[j].width, per_nat);
          if (span == 1 && is_length_or_mix(wv)) cols[j].fixed = 1;
        }
      }
      cells.push_back({c, ts, idx, span, he, 0});
      idx += span;
    }
    for (int32_t &b : busy)
      if (b > 0) b--;
  }
  int32_t idx = 0;
  for (guint i = 0; table->cols && i < table->cols->len && idx < k; i++) {
    const kx_table_col &e = g_array_index(table->cols, kx_table_col, i);
    int32_t span = e.span > 0 ? e.span : 1;
    double v = resolve_or_neg(pass, style_value(e.style, KX_PROP_WIDTH), avail);
    if (v >= 0)
      for (int32_t j = idx; j < idx + span && j < k; j++)
        cols[j].specified = std::max(cols[j].specified, v / span);
    idx += span;
  }
  for (auto_cell &a : cells)
    for (int32_t j = a.col; j < a.col + a.span && j < k; j++)
      if (cols[j].specified >= 0) {
        add_cell_min(pass, a, cols);
        break;
      }
  for (column &c : cols)
    if (c.specified >= 0) {
      c.width = std::max(c.specified, c.min);
      c.fixed = 1;
    }
  double wide = 0;
  for (const column &c : cols) wide += c.width;
  if (avail > 0 && wide > avail)
    for (auto_cell &a : cells) add_cell_min(pass, a, cols);
  double s = 0, mins = 0;
  for (const column &c : cols) {
    s += c.width;
    mins += c.min;
  }
  if (avail > 0 && s > avail) {
    // Too wide: interpolate between the minimum and natural widths, or
    // scale the minimums when they alone do not fit.
    for (column &c : cols) {
      if (mins >= avail)
        c.width = mins > 0 ? c.min * avail / mins : avail / k;
      else
        c.width = c.min + (c.width - c.min) * (avail - mins) / (s - mins);
    }
  } else if (s == 0) {
    for (column &c : cols) c.width = avail / k;
  } else if (!width_given) {
    return 1;
  } else {
    double extra = avail - s;
    if (extra <= 0) return 0;
    double free_sum = 0;
    int32_t free_cols = 0;
    for (const column &c : cols)
      if (!c.fixed) {
        free_sum += c.width;
        free_cols++;
      }
    for (column &c : cols) {
      if (free_cols == 0)
        c.width += extra * c.width / s;
      else if (!c.fixed)
        c.width += free_sum > 0 ? extra * c.width / free_sum : extra / free_cols;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Intrinsic widths
// ---------------------------------------------------------------------------

// The horizontal border spacing of a separated-borders table in px.
static double horizontal_spacing(layout_pass *pass, const kx_style *st) {
  const kx_css_value *bs = style_value(st, KX_PROP_BORDER_SPACING);
  if (is_collapse(st) || !bs || bs->kind != KX_CSS_PAIR) return 0;
  return spacing_axis(pass, bs->pair.first, bs->pair.first_unit);
}

// The content width of the table at its columns' minimum or natural
// widths, with the border spacing. Captions take the table's width, as in
// layout_table.
static double columns_width(layout_pass *pass, kx_box *table, const kx_style *ts, int32_t k,
                            int collapse, int max_content) {
  const kx_style *st = table->style;
  const kx_style *cell_ts = st ? st : ts;
  // Columns: the widest cell minimum or natural width, each with its
  // edges; a cell spanning columns shares its width equally among them, as
  // the automatic layout does.
  std::vector<double> widths((size_t)k, 0);
  std::vector<int32_t> busy((size_t)k, 0);
  for (kx_box *r = table->first_child; r; r = r->next_sibling) {
    if (r->kind != KX_BOX_ROW) continue;
    int32_t idx = 0;
    for (kx_box *c = r->first_child; c; c = c->next_sibling) {
      while (idx < k && busy[(size_t)idx] > 0) idx++;
      if (idx >= k) break;
      int32_t span = c->colspan > 1 ? c->colspan : 1;
      if (c->rowspan >= 2)
        for (int32_t j = idx; j < idx + span && j < k; j++) busy[(size_t)j] = c->rowspan;
      const kx_style *cts = c->style ? c->style : cell_ts;
      double content =
          max_content ? measure_natural_width(pass, c, cts) : measure_min_width(pass, c, cts);
      double m[4], p[4], b[4];
      cell_edges(pass, c, 0, collapse, m, p, b);
      double each = (content + m[KX_EDGE_RIGHT] + m[KX_EDGE_LEFT] + p[KX_EDGE_RIGHT] +
                     p[KX_EDGE_LEFT] + b[KX_EDGE_RIGHT] + b[KX_EDGE_LEFT]) /
                    span;
      for (int32_t j = idx; j < idx + span && j < k; j++)
        widths[(size_t)j] = std::max(widths[(size_t)j], each);
      idx += span;
    }
    for (int32_t &b : busy)
      if (b > 0) b--;
  }
  double w = 0;
  if (k > 0) {
    w = horizontal_spacing(pass, st) * (k + 1);
    for (double c : widths) w += c;
  }
  return w;
}

double table_intrinsic_width(layout_pass *pass, kx_box *table, const kx_style *ts,
                             int max_content) {
  if (!table) return 0;
  const kx_style *st = table->style;
  int32_t k = column_count(table);
  int collapse = is_collapse(st);
  double m[4], p[4], b[4];
  edges_from_style(pass, st, m, p, b, 0);
  double style_frame = p[KX_EDGE_RIGHT] + p[KX_EDGE_LEFT] + b[KX_EDGE_RIGHT] + b[KX_EDGE_LEFT],
         used_frame = style_frame;
  if (collapse && k > 0) {
    // The collapsed borders the layout uses: the cells and the table take
    // half of each, the table has no padding.
    table_collapse_borders(table, k);
    used_frame = table->border[KX_EDGE_RIGHT] + table->border[KX_EDGE_LEFT];
  }
  double w;
  const kx_css_value *wv = style_value(st, KX_PROP_WIDTH);
  if (wv && wv->kind == KX_CSS_LENGTH && wv->length.unit != KX_UNIT_PCT) {
    // A given width holds the table's borders and paddings; the table is
    // never narrower than its columns' minimums.
    w = std::max(length_resolve(pass, wv, 0, 0) - used_frame,
                 columns_width(pass, table, ts, k, collapse, 0));
  } else {
    w = columns_width(pass, table, ts, k, collapse, max_content);
  }
  // Callers add the edges of the table's style to a measure; the frame the
  // layout uses may differ from those (collapsed borders, no padding).
  return layout_clamp_px(w + used_frame - style_frame, 0);
}

// ---------------------------------------------------------------------------
// Rows
// ---------------------------------------------------------------------------

// Lays out one cell at (x, y) with the outer width; returns its margin-box
// height. In the collapsing model the cell keeps the half borders it was
// given.
static double layout_cell(layout_pass *pass, kx_box *cell, kx_box *table, double x, double y,
                          double width, int collapse) {
  cell->x = x;
  cell->y = y;
  double kept[4];
  memcpy(kept, cell->border, sizeof kept);
  edges_from_style(pass, cell->style, cell->margin, cell->padding, cell->border, width);
  if (collapse) memcpy(cell->border, kept, sizeof kept);
  cell->w = std::max(width - h_edges(cell), 0.0);
  // Measures below the cell may read its width (atomic boxes of runs).
  intrinsic_memo_invalidate(pass, cell);
  // The cell's content is a block flow of its own formatting context:
  // margins collapse between its children and floats stay inside it.
  const kx_style *ts = cell->style ? cell->style : table->style;
  double stack = layout_block_flow(pass, cell, ts, content_left(cell), content_top(cell));
  double h = stack;
  // A cell's height and min-height are content heights: its paddings and
  // borders (in the collapsing model its halves of the collapsed borders)
  // come on top, unless box-sizing puts them inside.
  double around = 0;
  if (kx_css_keyword_of(style_value(cell->style, KX_PROP_BOX_SIZING)) == KX_KW_BORDER_BOX)
    around = cell->padding[KX_EDGE_TOP] + cell->padding[KX_EDGE_BOTTOM] +
             cell->border[KX_EDGE_TOP] + cell->border[KX_EDGE_BOTTOM];
  const kx_css_value *hv = style_value(cell->style, KX_PROP_HEIGHT);
  if (is_length_or_mix(hv))
    h = std::max(h, resolve_used_height(pass, cell, hv, cell->w, -1) - around);
  const kx_css_value *mh = style_value(cell->style, KX_PROP_MIN_HEIGHT);
  if (is_length_or_mix(mh))
    h = std::max(h, resolve_used_height(pass, cell, mh, cell->w, -1) - around);
  cell->h = h;
  return h + v_edges(cell);
}

// How a cell sits in its row: top, middle and bottom by those keywords;
// every other value aligns the cell's baseline with the row's.
enum cell_align { ALIGN_TOP, ALIGN_MIDDLE, ALIGN_BOTTOM, ALIGN_BASELINE };

static cell_align cell_align_of(const kx_box *cell) {
  kx_keyword_id va = kx_style_keyword_id(cell->style, KX_PROP_VERTICAL_ALIGN);
  if (va == KX_KW_TOP) return ALIGN_TOP;
  if (va == KX_KW_MIDDLE) return ALIGN_MIDDLE;
  if (va == KX_KW_BOTTOM) return ALIGN_BOTTOM;
  return ALIGN_BASELINE;
}

// The distance from the cell's top to its baseline: the first line of text
// in it, or the bottom of its content box when it holds none.
static double cell_ascent(layout_pass *pass, const kx_box *cell, const kx_style *ts) {
  const kx_style *inner = cell->style ? cell->style : ts;
  for (const kx_box *ch = cell->first_child; ch; ch = ch->next_sibling) {
    if (style_is_absolute_or_fixed(ch->style)) continue;
    double b = layout_first_baseline(pass, ch, inner);
    if (!isnan(b)) return b - cell->y;
  }
  return cell->margin[KX_EDGE_TOP] + cell->border[KX_EDGE_TOP] + cell->padding[KX_EDGE_TOP] +
         cell->h;
}

// Moves the cell's content down by the alignment within a row of height
// row_h (`baseline_dy` for baseline-aligned cells) and makes the cell as
// tall as the row.
static void align_cell(kx_box *cell, double row_h, double baseline_dy) {
  double room = row_h - v_edges(cell);
  double free_space = room - cell->h;
  double dy = 0;
  switch (cell_align_of(cell)) {
    case ALIGN_TOP: break;
    case ALIGN_MIDDLE: dy = free_space / 2; break;
    case ALIGN_BOTTOM: dy = free_space; break;
    case ALIGN_BASELINE: dy = baseline_dy; break;
  }
  if (dy > 0)
    for (kx_box *ch = cell->first_child; ch; ch = ch->next_sibling) shift_box_tree(ch, 0, dy);
  if (cell->h < room) cell->h = room;
}

static void layout_rows(layout_pass *pass, kx_box *table, std::vector<column> &cols, double left,
                        double width, double hs, double vs, int collapse, double *cursor) {
  int32_t k = (int32_t)cols.size();
  std::vector<double> ascents;  // per cell of the row: top to baseline
  for (kx_box *row = table->first_child; row; row = row->next_sibling) {
    if (row->kind != KX_BOX_ROW) continue;
    // A row spans its cells: the spacing around them is the table's.
    row->x = left + hs;
    row->y = *cursor;
    row->w = std::max(width - 2 * hs, 0.0);
    double row_h = 0;
    int32_t idx = 0;
    for (kx_box *cell = row->first_child; cell; cell = cell->next_sibling) {
      while (idx < k && cols[idx].occupied > 0) idx++;
      int32_t span = cell->colspan > 1 ? cell->colspan : 1;
      double outer;
      if (idx >= k) {
        outer = layout_cell(pass, cell, table, left, *cursor, 0, collapse);
      } else {
        int32_t end = std::min(idx + span, k);
        double w = hs * (end - idx - 1);
        for (int32_t j = idx; j < end; j++) w += cols[j].width;
        if (cell->rowspan >= 2)
          for (int32_t j = idx; j < end; j++) {
            cols[j].occupied = cell->rowspan;
            cols[j].spanning = cell;
          }
        outer = layout_cell(pass, cell, table, left + cols[idx].offset, *cursor, w, collapse);
      }
      if (cell->rowspan <= 1) row_h = std::max(row_h, outer);
      idx += span;
    }
    // Baseline-aligned cells share the row's baseline: the lowest of their
    // baselines, the row growing to hold what hangs below it.
    ascents.clear();
    double row_base = -1;
    for (kx_box *cell = row->first_child; cell; cell = cell->next_sibling) {
      int on_base = cell->rowspan <= 1 && cell_align_of(cell) == ALIGN_BASELINE;
      ascents.push_back(on_base ? cell_ascent(pass, cell, table->style) : 0);
      if (on_base) row_base = std::max(row_base, ascents.back());
    }
    size_t i = 0;
    for (kx_box *cell = row->first_child; cell; cell = cell->next_sibling, i++)
      if (cell->rowspan <= 1 && cell_align_of(cell) == ALIGN_BASELINE)
        row_h = std::max(row_h, row_base - ascents[i] + cell->h + v_edges(cell));
    const kx_css_value *rh = style_value(row->style, KX_PROP_HEIGHT);
    if (is_length_or_mix(rh)) row_h = std::max(row_h, length_resolve(pass, rh, 0, -1));
    i = 0;
    for (kx_box *cell = row->first_child; cell; cell = cell->next_sibling, i++)
      if (cell->rowspan <= 1) align_cell(cell, row_h, row_base - ascents[i]);
    row->h = row_h;
    *cursor += vs + row_h;
    // Row spans that end here stretch their cell down to the bottom of
    // this row (the spacing after it is not the cell's).
    for (column &c : cols) {
      if (c.occupied <= 0) continue;
      if (--c.occupied == 0 && c.spanning) {
        kx_box *s = c.spanning;
        // Its content aligns in the rows it spans (baseline as top).
        align_cell(s, *cursor - vs - s->y, 0);
        c.spanning = nullptr;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Heights given to row groups and tables
// ---------------------------------------------------------------------------

// The row group of a row: its style and number (0 when in none).
static int32_t row_group(const kx_box *row, const kx_style **style) {
  if (!row->cols || row->cols->len < 1) return 0;
  const kx_table_col &g = g_array_index(row->cols, kx_table_col, 0);
  *style = g.style;
  return g.span;
}

static int row_height_given(const kx_box *row) {
  return is_length_or_mix(style_value(row->style, KX_PROP_HEIGHT));
}

// Makes the rows [first, end) of `rows` `extra` px taller in all: rows
// without a height of their own take it (all rows when every one has a
// height), in proportion to their heights, equally when those are 0. The
// rows below move down, every cell grows with the rows it spans and its
// content keeps its vertical alignment.
static void grow_rows(const std::vector<kx_box *> &rows, size_t first, size_t end, double extra) {
  if (!(extra > 0) || first >= end) return;
  std::vector<double> add(rows.size(), 0);
  int any_auto = 0;
  for (size_t i = first; i < end; i++) any_auto |= !row_height_given(rows[i]);
  double sum = 0;
  size_t takers = 0;
  for (size_t i = first; i < end; i++)
    if (!any_auto || !row_height_given(rows[i])) {
      sum += rows[i]->h;
      takers++;
    }
  for (size_t i = first; i < end; i++)
    if (!any_auto || !row_height_given(rows[i]))
      add[i] = sum > 0 ? extra * rows[i]->h / sum : extra / (double)takers;
  double shift = 0;
  for (size_t i = 0; i < rows.size(); i++) {
    if (shift != 0) shift_box_tree(rows[i], 0, shift);
    rows[i]->h += add[i];
    shift += add[i];
  }
  for (size_t i = 0; i < rows.size(); i++)
    for (kx_box *cell = rows[i]->first_child; cell; cell = cell->next_sibling) {
      size_t last = std::min(rows.size(), i + (size_t)std::max(cell->rowspan, 1));
      double grow = 0;
      for (size_t j = i; j < last; j++) grow += add[j];
      if (grow <= 0) continue;
      cell_align a = cell_align_of(cell);
      double dy = a == ALIGN_MIDDLE ? grow / 2 : a == ALIGN_BOTTOM ? grow : 0;
      if (dy > 0)
        for (kx_box *ch = cell->first_child; ch; ch = ch->next_sibling) shift_box_tree(ch, 0, dy);
      cell->h += grow;
    }
}

// Row groups with a height: their rows grow to fill it.
static void fill_row_groups(layout_pass *pass, const std::vector<kx_box *> &rows) {
  for (size_t i = 0; i < rows.size();) {
    const kx_style *gs = NULL;
    int32_t g = row_group(rows[i], &gs);
    size_t end = i + 1;
    while (end < rows.size()) {
      const kx_style *other = NULL;
      if (row_group(rows[end], &other) != g) break;
      end++;
    }
    const kx_css_value *hv = g ? style_value(gs, KX_PROP_HEIGHT) : NULL;
    if (is_length_or_mix(hv)) {
      double want = length_resolve(pass, hv, 0, -1);
      double have = rows[end - 1]->y + rows[end - 1]->h - rows[i]->y;
      grow_rows(rows, i, end, want - have);
    }
    i = end;
  }
}

// An offset of a relatively positioned box along one axis: the start side
// when set and not auto, else minus the end side; percentages of `base`.
static double relative_offset(layout_pass *pass, const kx_style *st, int32_t start_prop,
                              int32_t end_prop, double base) {
  const kx_css_value *a = style_value(st, start_prop), *b = style_value(st, end_prop);
  if (is_length_or_mix(a)) return length_resolve(pass, a, base, 0);
  if (is_length_or_mix(b)) return -length_resolve(pass, b, base, 0);
  return 0;
}

// Relatively positioned row groups move their rows (a row group has no box
// of its own; rows and cells move as any box does).
static void offset_row_groups(layout_pass *pass, const std::vector<kx_box *> &rows,
                              const kx_box *table) {
  for (kx_box *row : rows) {
    const kx_style *gs = NULL;
    if (!row_group(row, &gs) ||
        kx_css_keyword_of(style_value(gs, KX_PROP_POSITION)) != KX_KW_RELATIVE)
      continue;
    double dx = relative_offset(pass, gs, KX_PROP_LEFT, KX_PROP_RIGHT, table->w);
    double dy = relative_offset(pass, gs, KX_PROP_TOP, KX_PROP_BOTTOM, table->h);
    if (dx != 0 || dy != 0) shift_box_tree(row, dx, dy);
  }
}

// ---------------------------------------------------------------------------
// layout_table
// ---------------------------------------------------------------------------

void layout_table(layout_pass *pass, kx_box *table, const kx_style *containing_style,
                  double avail) {
  const kx_style *st = table->style;
  edges_from_style(pass, st, table->margin, table->padding, table->border, avail);
  int32_t k = column_count(table);
  int collapse = is_collapse(st);
  if (collapse && k > 0) {
    // Collapsed borders: no table padding; the table and its cells take
    // half of each collapsed border.
    for (double &p : table->padding) p = 0;
    table_collapse_borders(table, k);
  }
  double he = h_edges(table);
  double w = avail - he;
  int given = 0;
  // A table's width, min-width and max-width hold its borders and paddings.
  double frame = table->padding[KX_EDGE_RIGHT] + table->padding[KX_EDGE_LEFT] +
                 table->border[KX_EDGE_RIGHT] + table->border[KX_EDGE_LEFT];
  const kx_css_value *wv = style_value(st, KX_PROP_WIDTH);
  if (is_length_or_mix(wv)) {
    w = length_resolve(pass, wv, avail, 0) - frame;
    given = 1;
  }
  double mx = resolve_or_neg(pass, style_value(st, KX_PROP_MAX_WIDTH), avail);
  if (mx >= 0 && mx - frame < w) w = mx - frame;
  double mn = resolve_or_neg(pass, style_value(st, KX_PROP_MIN_WIDTH), avail);
  if (mn >= 0 && mn - frame > w) w = mn - frame;
  w = std::max(w, 0.0);

  const kx_style *cap_style = st ? st : containing_style;
  if (k == 0) {
    table->w = w;
    double top = content_top(table), cursor = top;
    layout_table_captions(pass, table, 0, cap_style, &cursor, content_left(table), w);
    layout_table_captions(pass, table, 1, cap_style, &cursor, content_left(table), w);
    table->h = cursor - top;
    return;
  }

  double hs = 0, vs = 0;
  const kx_css_value *bs = style_value(st, KX_PROP_BORDER_SPACING);
  if (!collapse && bs && bs->kind == KX_CSS_PAIR) {
    hs = spacing_axis(pass, bs->pair.first, bs->pair.first_unit);
    vs = spacing_axis(pass, bs->pair.second, bs->pair.second_unit);
  }
  double avail_cols = std::max(w - hs * (k + 1), 0.0);

  std::vector<column> cols((size_t)k);
  if (given && kx_css_keyword_of(style_value(st, KX_PROP_TABLE_LAYOUT)) == KX_KW_FIXED) {
    fixed_widths(pass, table, cols, avail_cols, collapse);
    double sum = 0;
    for (const column &c : cols) sum += c.width;
    if (sum > avail_cols) w = hs * (k + 1) + sum;
  } else {
    if (auto_widths(pass, table, cols, avail_cols, w, given, containing_style, collapse)) {
      double s = 0;
      for (const column &c : cols) s += c.width;
      w = hs * (k + 1) + s;
    }
  }
  cols[0].offset = hs;
  for (int32_t i = 1; i < k; i++) cols[i].offset = cols[i - 1].offset + cols[i - 1].width + hs;

  const kx_css_value *ml = style_value(st, KX_PROP_MARGIN_LEFT);
  const kx_css_value *mr = style_value(st, KX_PROP_MARGIN_RIGHT);
  int auto_l = kx_css_keyword_of(ml) == KX_KW_AUTO, auto_r = kx_css_keyword_of(mr) == KX_KW_AUTO;
  if (auto_l || auto_r) {
    double free_space =
        std::max(avail - w - table->padding[KX_EDGE_RIGHT] - table->padding[KX_EDGE_LEFT] -
                     table->border[KX_EDGE_RIGHT] - table->border[KX_EDGE_LEFT],
                 0.0);
    if (auto_l && auto_r) {
      table->margin[KX_EDGE_LEFT] = table->margin[KX_EDGE_RIGHT] = free_space / 2;
    } else if (auto_l) {
      table->margin[KX_EDGE_LEFT] = std::max(free_space - table->margin[KX_EDGE_RIGHT], 0.0);
    } else {
      table->margin[KX_EDGE_RIGHT] = std::max(free_space - table->margin[KX_EDGE_LEFT], 0.0);
    }
  }
  table->w = w;

  double left = content_left(table), top = content_top(table), cursor = top;
  layout_table_captions(pass, table, 0, cap_style, &cursor, left, w);
  double rows_top = cursor;
  cursor += vs;
  layout_rows(pass, table, cols, left, w, hs, vs, collapse, &cursor);
  std::vector<kx_box *> rows;
  for (kx_box *r = table->first_child; r; r = r->next_sibling)
    if (r->kind == KX_BOX_ROW) rows.push_back(r);
  if (!rows.empty()) {
    double before = rows.back()->y + rows.back()->h;
    fill_row_groups(pass, rows);
    cursor += rows.back()->y + rows.back()->h - before;
    // A table's height holds its borders and paddings; the rows share
    // what it leaves beyond theirs.
    const kx_css_value *hv = style_value(st, KX_PROP_HEIGHT);
    double want = is_length_or_mix(hv) ? resolve_used_height(pass, table, hv, w, -1) : -1;
    double frame_h = table->padding[KX_EDGE_TOP] + table->padding[KX_EDGE_BOTTOM] +
                     table->border[KX_EDGE_TOP] + table->border[KX_EDGE_BOTTOM];
    if (want >= 0) {
      double extra = want - frame_h - (cursor - rows_top);
      grow_rows(rows, 0, rows.size(), extra);
      if (extra > 0) cursor += extra;
    }
  }
  layout_table_captions(pass, table, 1, cap_style, &cursor, left, w);
  table->h = cursor - top;
  offset_row_groups(pass, rows, table);
}

// ---------------------------------------------------------------------------
// Collapsing borders
// ---------------------------------------------------------------------------
//
// The grid is never materialised: each grid row keeps the column intervals
// of the cells (and the row spans reaching into it) that cover it, sorted,
// so memory follows the cells and their row spans rather than columns times
// rows. Neighbours are found by binary search in those lists.

namespace {

struct placed {
  kx_box *cell;
  int32_t row, col, row_end, col_end;  // covered rows and columns, ends exclusive
};

struct interval {
  int32_t start, end;
  int32_t cell;  // index into the placed cells
};

const int32_t kBorderWidth[4] = {KX_PROP_BORDER_TOP_WIDTH, KX_PROP_BORDER_RIGHT_WIDTH,
                                 KX_PROP_BORDER_BOTTOM_WIDTH, KX_PROP_BORDER_LEFT_WIDTH};
const int32_t kBorderStyle[4] = {KX_PROP_BORDER_TOP_STYLE, KX_PROP_BORDER_RIGHT_STYLE,
                                 KX_PROP_BORDER_BOTTOM_STYLE, KX_PROP_BORDER_LEFT_STYLE};

// One side's border as it takes part in the conflict: its width (0 for
// none) and whether it is hidden, which suppresses the whole edge.
struct side_border {
  double width;
  int hidden;
};

side_border side_of(const kx_style *st, int side) {
  kx_keyword_id kw = kx_style_keyword_id(st, kBorderStyle[side]);
  if (kw == KX_KW_HIDDEN) return {0, 1};
  if (!st || kw == KX_KW_NONE || kw == KX_KW__NONE) return {0, 0};
  return {layout_clamp_px(kx_css_length_or(style_value(st, kBorderWidth[side]), 0), 0), 0};
}

void join(side_border *acc, side_border b) {
  acc->hidden = acc->hidden || b.hidden;
  acc->width = std::max(acc->width, b.width);
}

// The placed cell covering column `col` of a grid row, or -1.
int32_t cell_at(const std::vector<interval> &list, int32_t col) {
  auto it = std::upper_bound(list.begin(), list.end(), col,
                             [](int32_t v, const interval &i) { return v < i.start; });
  if (it == list.begin()) return -1;
  --it;
  return col < it->end ? it->cell : -1;
}

}  // namespace

void table_collapse_borders(kx_box *table, int32_t k) {
  if (!table || k <= 0) return;
  int32_t nrows = 0;
  for (kx_box *r = table->first_child; r; r = r->next_sibling)
    if (r->kind == KX_BOX_ROW) nrows++;
  // OPTIMIZATION: every table is collapsed when measured and again when laid
  // out; the scratch arrays keep their storage between calls (main thread
  // only; nothing below calls back into layout).
  static struct {
    std::vector<std::vector<interval>> rows;
    std::vector<int32_t> busy_until;
    std::vector<placed> cells;
    std::vector<double> widths;
  } scratch;
  std::vector<std::vector<interval>> &rows = scratch.rows;
  if (rows.size() < (size_t)nrows) rows.resize((size_t)nrows);
  for (int32_t r = 0; r < nrows; r++) rows[(size_t)r].clear();
  std::vector<int32_t> &busy_until = scratch.busy_until;  // grid row a column is covered up to
  busy_until.assign((size_t)k, 0);
  std::vector<placed> &cells = scratch.cells;
  cells.clear();
  int32_t ri = 0;
  for (kx_box *r = table->first_child; r; r = r->next_sibling) {
    if (r->kind != KX_BOX_ROW) continue;
    int32_t col = 0;
    for (kx_box *c = r->first_child; c; c = c->next_sibling) {
      while (col < k && busy_until[col] > ri) col++;
      if (col >= k) {
        // The rest of a full row is not placed: it keeps half its own
        // borders.
        for (int s = 0; s < 4; s++) c->border[s] = side_of(c->style, s).width / 2;
        continue;
      }
      int32_t col_end = std::min(col + std::max(c->colspan, 1), k);
      int32_t row_end = std::min(ri + std::max(c->rowspan, 1), nrows);
      for (int32_t j = col; j < col_end; j++) busy_until[j] = std::max(busy_until[j], row_end);
      for (int32_t rr = ri; rr < row_end; rr++)
        rows[rr].push_back({col, col_end, (int32_t)cells.size()});
      cells.push_back({c, ri, col, row_end, col_end});
      col = col_end;
    }
    ri++;
  }
  // By start; a row's intervals were added in cell order, so ordering ties
  // by cell keeps them as added (a stable sort would take a buffer).
  for (int32_t r = 0; r < nrows; r++)
    std::sort(rows[(size_t)r].begin(), rows[(size_t)r].end(),
              [](const interval &a, const interval &b) {
                return a.start != b.start ? a.start < b.start : a.cell < b.cell;
              });

  // The table's own borders take part on the outer edges.
  side_border outer[4];
  for (int s = 0; s < 4; s++) outer[s] = side_of(table->style, s);
  side_border table_edge[4] = {};
  for (int s = 0; s < 4; s++) table_edge[s] = outer[s];
  std::vector<double> &widths = scratch.widths;
  widths.assign(cells.size() * 4, 0);
  for (size_t i = 0; i < cells.size(); i++) {
    const placed &p = cells[i];
    for (int s = 0; s < 4; s++) {
      side_border e = side_of(p.cell->style, s);
      int opposite = (s + 2) % 4;
      int at_edge = (s == 0 && p.row == 0) || (s == 1 && p.col_end >= k) ||
                    (s == 2 && p.row_end >= nrows) || (s == 3 && p.col == 0);
      if (at_edge) {
        join(&e, outer[s]);
      } else if (s == 0 || s == 2) {
        const std::vector<interval> &list = rows[(size_t)(s == 0 ? p.row - 1 : p.row_end)];
        for (int32_t j = p.col; j < p.col_end; j++) {
          int32_t n = cell_at(list, j);
          if (n >= 0 && n != (int32_t)i) join(&e, side_of(cells[(size_t)n].cell->style, opposite));
        }
      } else {
        int32_t col = s == 1 ? p.col_end : p.col - 1;
        for (int32_t rr = p.row; rr < p.row_end; rr++) {
          int32_t n = cell_at(rows[(size_t)rr], col);
          if (n >= 0 && n != (int32_t)i) join(&e, side_of(cells[(size_t)n].cell->style, opposite));
        }
      }
      double w = e.hidden ? 0 : e.width;
      widths[i * 4 + (size_t)s] = w;
      if (at_edge) join(&table_edge[s], {w, 0});
    }
  }
  // A hidden table edge hides the borders of the cells along it; otherwise
  // the table's border is half of the widest collapsed border on that edge.
  for (int s = 0; s < 4; s++) table->border[s] = outer[s].hidden ? 0 : table_edge[s].width / 2;
  for (size_t i = 0; i < cells.size(); i++)
    for (int s = 0; s < 4; s++) cells[i].cell->border[s] = widths[i * 4 + (size_t)s] / 2;
  // A very large table's scratch goes back.
  if (rows.size() > 4096 || cells.capacity() > 65536 || busy_until.capacity() > 65536) {
    rows = std::vector<std::vector<interval>>();
    cells = std::vector<placed>();
    busy_until = std::vector<int32_t>();
    widths = std::vector<double>();
  }
}
