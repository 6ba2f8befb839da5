// Grid layout: the body of layout_block for a grid container. A container
// with named template areas places its items into those areas and the
// cells around them; every other container places items by line numbers
// and auto placement. Both then size their tracks from the items, align
// tracks and items, and hand tracks to items that are subgrids.
//
// The explicit tracks are bounded by the 24 tracks of a track list; items
// placed by line numbers outside them (up to KX_GRID_MAX_LINE lines away)
// add implicit tracks before or after them, sized by grid-auto-columns and
// grid-auto-rows. Auto placement opens new rows below the last one, and
// every per-row table grows with the rows, so a grid of many items never
// piles its items into one row.
#include <math.h>
#include <string.h>

#include <unordered_map>
#include <vector>

#include "layout/internal.h"

// The track lines of a grid laid out in this pass, relative to its content
// origin (the last layout of each grid wins).
struct grid_lines_record {
  std::vector<double> cols;  // column lines, the gap after each track included
  std::vector<double> rows;  // row tops, then the end of the last row's gap
  double cgap, rgap;
  // Where the explicit tracks start among all tracks, and how many there
  // are: line numbers count from them.
  int32_t col_off, row_off, explicit_cols, explicit_rows;
};

// The part of the pass record this file keeps, made on first use and freed
// by grid_pass_reset.
struct grid_pass_state {
  // The two subgrid hand-over slots: filled by a grid just before it lays
  // out an item that is a subgrid, taken by that item's grid layout at its
  // start.
  kx_subgrid_tracks columns = {}, rows = {};
  // Absolutely positioned children placed after the pass find their areas
  // here.
  std::unordered_map<const kx_box *, grid_lines_record> lines;
};

static grid_pass_state &grid_state(layout_pass *pass) {
  if (!pass->grids) pass->grids = new grid_pass_state;
  return *pass->grids;
}

int grid_subgrid_pending(layout_pass *pass) {
  const grid_pass_state *gs = pass->grids;
  return gs && (gs->columns.count > 0 || gs->rows.count > 0);
}

void grid_pass_reset(layout_pass *pass) {
  delete pass->grids;
  pass->grids = NULL;
}

// The lines an absolutely positioned child names on one axis, as indexes
// into `lines` (count + 1 of them), -1 for a padding edge: a side that is
// auto or names a line outside the grid takes the padding edge; a span
// counts from the other side's line, and a placement of spans only is auto.
static void abspos_lines(const kx_style *style, int rows, int32_t off, int32_t explicit_tracks,
                         int32_t count, int32_t *a, int32_t *b) {
  kx_grid_line s, e;
  grid_item_lines(style, rows, &s, &e);
  *a = *b = -1;
  int s_line = s.kind == KX_GRID_LINE_NUMBER, e_line = e.kind == KX_GRID_LINE_NUMBER;
  if (!s_line && !e_line) return;
  int32_t first, span;
  if (s_line && e_line) {
    grid_resolve_lines(s, e, explicit_tracks, &first, &span);
    *a = first + off;
    *b = first + span + off;
  } else if (s_line) {
    grid_resolve_lines(s, {KX_GRID_LINE_AUTO, 0}, explicit_tracks, &first, &span);
    *a = first + off;
    if (e.kind == KX_GRID_LINE_SPAN) *b = *a + e.n;
  } else {
    grid_resolve_lines({KX_GRID_LINE_AUTO, 0}, e, explicit_tracks, &first, &span);
    *b = first + 1 + off;
    if (s.kind == KX_GRID_LINE_SPAN) *a = *b - s.n;
  }
  if (*a < 0 || *a > count) *a = -1;
  if (*b < 0 || *b > count) *b = -1;
}

int grid_abspos_area(layout_pass *pass, const kx_box *grid, const kx_style *style, double *x,
                     double *y, double *w, double *h) {
  if (!grid || !style || !pass->grids) return 0;
  const auto &lines = pass->grids->lines;
  auto found = lines.find(grid);
  if (found == lines.end()) return 0;
  const grid_lines_record &rec = found->second;
  double origin[2] = {
      grid->x + grid->margin[KX_EDGE_LEFT] + grid->border[KX_EDGE_LEFT] +
          grid->padding[KX_EDGE_LEFT],
      grid->y + grid->margin[KX_EDGE_TOP] + grid->border[KX_EDGE_TOP] + grid->padding[KX_EDGE_TOP]};
  double *pos[2] = {x, y}, *size[2] = {w, h};
  int any = 0;
  for (int rows = 0; rows < 2; rows++) {
    const std::vector<double> &at = rows ? rec.rows : rec.cols;
    double gap = rows ? rec.rgap : rec.cgap;
    int32_t count = (int32_t)at.size() - 1, a, b;
    abspos_lines(style, rows, rows ? rec.row_off : rec.col_off,
                 rows ? rec.explicit_rows : rec.explicit_cols, count, &a, &b);
    if (a < 0 && b < 0) continue;
    // A line is the edge of the gap beside the area: the start of the track
    // after it, the end of the track before it.
    double lo = a >= 0 ? origin[rows] + at[(size_t)a] : *pos[rows];
    double hi = b >= 0 ? origin[rows] + at[(size_t)b] - (b > 0 ? gap : 0) : *pos[rows] + *size[rows];
    *pos[rows] = lo;
    *size[rows] = hi > lo ? hi - lo : 0;
    any = 1;
  }
  return any;
}

// ---------------------------------------------------------------------------
// Readers
// ---------------------------------------------------------------------------

static const kx_css_value *sv(const kx_style *st, int32_t prop) { return style_value(st, prop); }

static int is_length_or_mix(const kx_css_value *v) {
  return v && (v->kind == KX_CSS_LENGTH || v->kind == KX_CSS_MIX);
}

static int is_length(const kx_css_value *v) { return v && v->kind == KX_CSS_LENGTH; }

static int word_is(kx_keyword_id k, kx_keyword_id word) { return k == word; }

static const kx_css_track_list *tracks_of(const kx_style *st, int32_t prop) {
  const kx_css_value *v = sv(st, prop);
  return v && v->kind == KX_CSS_TRACKS ? &v->tracks : NULL;
}

static double outer_height(const kx_box *b) {
  return b->h + vsum(b->padding) + vsum(b->border) + vsum(b->margin);
}

static int is_border_box(const kx_style *st) {
  return kx_css_keyword_of(sv(st, KX_PROP_BOX_SIZING)) == KX_KW_BORDER_BOX;
}

// The column gap: column-gap, else gap, when a length; percentages of cw.
static double column_gap(layout_pass *pass, const kx_style *st, double cw) {
  double base = cw > 0 ? cw : 0;
  const kx_css_value *v = sv(st, KX_PROP_COLUMN_GAP);
  if (!is_length_or_mix(v)) v = sv(st, KX_PROP_GAP);
  if (!is_length_or_mix(v)) return 0;
  return length_resolve(pass, v, base, 0);
}

// The row gap: row-gap when a length of at least 0, else the number of gap.
static double row_gap(const kx_style *st) {
  const kx_css_value *r = sv(st, KX_PROP_ROW_GAP);
  if (is_length(r) && r->length.number >= 0) return layout_clamp_px(r->length.number, 0);
  const kx_css_value *g = sv(st, KX_PROP_GAP);
  if (is_length(g)) return layout_clamp_px(g->length.number, 0);
  return 0;
}

static void edges_against(layout_pass *pass, kx_box *item, double base) {
  edges_from_style(pass, item->style, item->margin, item->padding, item->border, base);
}

// The explicit columns: the list with its auto repeat expanded; none when
// there is no list (or a subgrid list without a parent's tracks).
static void column_list(kx_css_track_list *out, const kx_css_track_list *given, double cw,
                        double gap) {
  *out = {};
  if (!given || given->subgrid || given->count < 1) return;
  expand_auto_repeat(out, given, cw, gap);
}

// The track of index i among all tracks of an axis: the explicit tracks
// start at `off`; implicit tracks after them take the auto tracks in turn
// from the first, those before them in turn backwards from the last. Auto
// without auto tracks.
static kx_css_track track_at(const kx_css_track_list *explicit_list, int32_t explicit_count,
                             const kx_css_track_list *autos, int32_t off, int32_t i) {
  if (i >= off && i < off + explicit_count) return explicit_list->tracks[i - off];
  kx_css_track t = {};
  t.size_kind = KX_TRACK_AUTO;
  int32_t k = autos ? (autos->count < KX_CSS_MAX_TRACKS ? autos->count : KX_CSS_MAX_TRACKS) : 0;
  if (k < 1) return t;
  if (i >= off + explicit_count) return autos->tracks[(i - off - explicit_count) % k];
  int32_t before = off - i;  // 1 for the track just before the explicit ones
  return autos->tracks[((k - before % k) % k)];
}

// The auto tracks of grid-auto-columns or grid-auto-rows, or NULL.
static const kx_css_track_list *auto_tracks_of(const kx_style *st, int32_t prop) {
  const kx_css_track_list *t = tracks_of(st, prop);
  return t && t->count >= 1 && !t->subgrid ? t : NULL;
}

// ---------------------------------------------------------------------------
// Cell occupancy, growing with the rows and, for items locked to a row,
// with the columns
// ---------------------------------------------------------------------------

struct occupancy {
  int32_t columns;
  std::vector<uint8_t> cells;  // rows x columns, row-major

  int32_t rows() const { return columns > 0 ? (int32_t)(cells.size() / (size_t)columns) : 0; }
  // Cells outside the rows and columns so far are free.
  int taken(int32_t r, int32_t c) const {
    return r < rows() && c < columns && cells[(size_t)r * (size_t)columns + (size_t)c] != 0;
  }
  int area_free(int32_t r, int32_t c, int32_t rs, int32_t cs) const {
    for (int32_t i = r; i < r + rs && i < rows(); i++)
      for (int32_t j = c; j < c + cs && j < columns; j++)
        if (taken(i, j)) return 0;
    return 1;
  }
  void grow_columns(int32_t n) {
    if (n <= columns) return;
    std::vector<uint8_t> wider((size_t)rows() * (size_t)n, 0);
    for (int32_t i = 0; i < rows(); i++)
      for (int32_t j = 0; j < columns; j++)
        wider[(size_t)i * (size_t)n + (size_t)j] = cells[(size_t)i * (size_t)columns + (size_t)j];
    cells.swap(wider);
    columns = n;
  }
  void mark(int32_t r, int32_t c, int32_t rs, int32_t cs) {
    grow_columns(c + cs);
    if (r + rs > rows()) cells.resize((size_t)(r + rs) * (size_t)columns, 0);
    for (int32_t i = r; i < r + rs; i++)
      for (int32_t j = c; j < c + cs; j++) cells[(size_t)i * (size_t)columns + (size_t)j] = 1;
  }
};

// ---------------------------------------------------------------------------
// Template-areas layout
// ---------------------------------------------------------------------------

static int cell_in_named_area(const kx_css_area_list *areas, int32_t r, int32_t c) {
  for (int32_t i = 0; i < areas->count && i < KX_CSS_MAX_AREAS; i++) {
    const kx_css_area *a = &areas->areas[i];
    if (r >= a->row_first && r <= a->row_last && c >= a->col_first && c <= a->col_last) return 1;
  }
  return 0;
}

static const kx_css_area *area_named(const kx_css_area_list *areas, const char *name) {
  if (!name) return NULL;
  for (int32_t i = 0; i < areas->count && i < KX_CSS_MAX_AREAS; i++)
    if (areas->areas[i].name && strcmp(areas->areas[i].name, name) == 0) return &areas->areas[i];
  return NULL;
}

static double span_width(const std::vector<double> &sizes, int32_t c0, int32_t c1, double gap) {
  double w = 0;
  for (int32_t c = c0; c <= c1; c++) w += sizes[c];
  return w + gap * (c1 - c0);
}

// ---------------------------------------------------------------------------
// Placement
// ---------------------------------------------------------------------------

struct line_item {
  int32_t col, col_span, row, row_span;  // start -1: auto
  double outer_h;
  double shim;  // space above a baseline-aligned item that lines up its baseline
};

// The shape of a grid after placement: its columns and the rows its items
// use, and where the explicit tracks start among them.
struct grid_shape {
  int32_t columns, rows, col_off, row_off;
};

// Auto placement of items whose lines are read (`at` relative to the
// first track, -1 where auto), by rows: items definite in both axes first,
// then those locked to a row (each row filled from its start past the items
// this step put there), then the rest in order from a cursor that moves
// forward only. Items locked to a row may add columns (unless `may_grow` is
// 0); the others fit in the columns there are. Returns the number of rows
// used.
static int32_t place_items(std::vector<line_item> &at, int32_t *columns, int may_grow) {
  occupancy occ;
  occ.columns = *columns;
  int32_t used = 0;
  auto put = [&](line_item &it, int32_t r, int32_t c) {
    occ.mark(r, c, it.row_span, it.col_span);
    it.row = r;
    it.col = c;
    if (r + it.row_span > used) used = r + it.row_span;
  };
  for (line_item &it : at)
    if (it.col >= 0 && it.row >= 0) put(it, it.row, it.col);
  std::unordered_map<int32_t, int32_t> row_cursor;
  for (line_item &it : at) {
    if (it.row < 0 || it.col >= 0) continue;
    // Columns past the last are free, so this ends.
    int32_t c = row_cursor[it.row];
    while (!occ.area_free(it.row, c, it.row_span, it.col_span)) c++;
    // Without room for more columns it overlaps what is there.
    if (!may_grow && c + it.col_span > occ.columns) c = 0;
    put(it, it.row, c);
    row_cursor[it.row] = c + it.col_span;
  }
  int32_t nc = occ.columns, cur_r = 0, cur_c = 0;
  for (line_item &it : at) {
    if (it.row >= 0) continue;
    if (it.col >= 0) {
      if (it.col < cur_c) cur_r++;
      cur_c = it.col;
      while (!occ.area_free(cur_r, cur_c, it.row_span, it.col_span)) cur_r++;
    } else {
      // Rows below the last occupied one are free, so this ends.
      for (;;) {
        while (cur_c + it.col_span <= nc &&
               !occ.area_free(cur_r, cur_c, it.row_span, it.col_span))
          cur_c++;
        if (cur_c + it.col_span <= nc) break;
        cur_r++;
        cur_c = 0;
      }
    }
    put(it, cur_r, cur_c);
  }
  *columns = occ.columns;
  return used;
}

// Reads the items' line placements against `ec` explicit columns and `er`
// explicit rows, adds the implicit tracks before the explicit ones that
// negative lines reach and after them for lines and spans past their end,
// and places the items. With `fixed_columns` (or `fixed_rows`), as for the
// tracks a subgrid takes from its parent, that axis gets no implicit tracks
// before its first: a column outside the `ec` columns is auto, a span is at
// most `ec`, a row before the first is auto.
static void place_by_lines(const std::vector<kx_box *> &items, std::vector<line_item> &at,
                           int32_t ec, int32_t er, int fixed_columns, int fixed_rows,
                           grid_shape *shape) {
  size_t n = items.size();
  std::vector<uint8_t> col_set(n, 0), row_set(n, 0);
  int32_t min_col = 0, min_row = 0;
  for (size_t i = 0; i < n; i++) {
    line_item &it = at[i];
    it = {-1, 1, -1, 1, 0, 0};
    kx_grid_line s, e;
    int32_t first, span;
    grid_item_lines(items[i]->style, 0, &s, &e);
    int definite = grid_resolve_lines(s, e, ec, &first, &span);
    if (fixed_columns) {
      if (span > ec) span = ec > 0 ? ec : 1;
      if (first < 0 || first + span > ec) definite = 0;
    }
    it.col = first;
    it.col_span = span;
    col_set[i] = (uint8_t)definite;
    if (definite && first < min_col) min_col = first;
    grid_item_lines(items[i]->style, 1, &s, &e);
    definite = grid_resolve_lines(s, e, er, &first, &span);
    if (fixed_rows && first < 0) definite = 0;
    it.row = first;
    it.row_span = span;
    row_set[i] = (uint8_t)definite;
    if (definite && first < min_row) min_row = first;
  }
  shape->col_off = -min_col;
  shape->row_off = -min_row;
  int32_t columns = ec + shape->col_off;
  for (size_t i = 0; i < n; i++) {
    line_item &it = at[i];
    if (col_set[i]) {
      it.col += shape->col_off;
      if (it.col + it.col_span > columns) columns = it.col + it.col_span;
    } else {
      it.col = -1;
      if (it.col_span > columns) columns = it.col_span;
    }
    it.row = row_set[i] ? it.row + shape->row_off : -1;
  }
  if (columns < 1) columns = 1;
  shape->rows = place_items(at, &columns, !fixed_columns);
  shape->columns = columns;
}

// Placement in a grid of named areas: an item naming an area takes it,
// an item with line numbers takes those, and the others go in order to
// the cells outside every named area (below the areas every cell is free,
// so the search always ends). Returns the number of rows used.
static int32_t place_in_areas(const std::vector<kx_box *> &items, std::vector<line_item> &at,
                              const kx_css_area_list *areas, int32_t nc) {
  int32_t row_count = areas->rows > 0 ? areas->rows : 0;
  int32_t cur_r = 0, cur_c = 0;
  for (size_t i = 0; i < items.size(); i++) {
    line_item &it = at[i];
    it = {-1, 1, -1, 1, 0, 0};
    const kx_style *is = items[i]->style;
    const kx_css_value *ga = sv(is, KX_PROP_GRID_AREA);
    const kx_css_area *named =
        ga && ga->kind == KX_CSS_KEYWORD ? area_named(areas, ga->text) : NULL;
    int32_t c0 = -1, c1 = -1, r0 = -1, r1 = -1, first, span;
    if (named) {
      r0 = named->row_first;
      r1 = named->row_last;
      c0 = named->col_first;
      c1 = named->col_last;
    } else {
      kx_grid_line s, e;
      grid_item_lines(is, 0, &s, &e);
      if (grid_resolve_lines(s, e, nc, &first, &span)) {
        c0 = first < 0 ? 0 : first;
        c1 = c0 + span - 1;
      }
      grid_item_lines(is, 1, &s, &e);
      if (grid_resolve_lines(s, e, areas->rows, &first, &span)) {
        r0 = first < 0 ? 0 : first;
        r1 = r0 + span - 1;
      }
    }
    if (r0 < 0 || c0 < 0) {
      int32_t r = cur_r, c = cur_c;
      for (;;) {
        if (c >= nc) {
          r++;
          c = 0;
          continue;
        }
        if (!cell_in_named_area(areas, r, c)) break;
        c++;
      }
      r0 = r1 = r;
      c0 = c1 = c;
      cur_r = r;
      cur_c = c + 1;
    }
    if (c0 > nc - 1) c0 = nc - 1;
    if (c1 > nc - 1) c1 = nc - 1;
    if (c1 < c0) c1 = c0;
    if (r1 < r0) r1 = r0;
    if (r1 + 1 > row_count) row_count = r1 + 1;
    it.col = c0;
    it.col_span = c1 - c0 + 1;
    it.row = r0;
    it.row_span = r1 - r0 + 1;
  }
  return row_count;
}

// The template areas of a container, or NULL.
static const kx_css_area_list *areas_of(const kx_style *st) {
  const kx_css_value *v = sv(st, KX_PROP_GRID_TEMPLATE_AREAS);
  return v && v->kind == KX_CSS_AREAS && v->areas.count >= 1 ? &v->areas : NULL;
}

// The explicit column tracks: the template's with its auto repeat expanded,
// then as many auto tracks as the named areas need.
static void grid_columns(kx_css_track_list *out, const kx_style *st, double cw, double gap) {
  const kx_css_track_list *tc = tracks_of(st, KX_PROP_GRID_TEMPLATE_COLUMNS);
  const kx_css_area_list *areas = areas_of(st);
  column_list(out, tc, cw, gap);
  if (!areas) return;
  int32_t want = areas->cols < KX_CSS_MAX_TRACKS ? areas->cols : KX_CSS_MAX_TRACKS;
  if (want < 1) want = 1;
  while (out->count < want) {
    out->tracks[out->count] = {};
    out->tracks[out->count++].size_kind = KX_TRACK_AUTO;
  }
}

// Places the items: into named areas when the container has them, by line
// numbers and auto placement otherwise, against `ec` explicit columns and
// `er` explicit rows (`fixed_*` as for place_by_lines).
static void place_grid_items(const kx_style *st, const std::vector<kx_box *> &items,
                             std::vector<line_item> &at, int32_t ec, int32_t er,
                             int fixed_columns, int fixed_rows, grid_shape *shape) {
  const kx_css_area_list *areas = areas_of(st);
  if (areas) {
    *shape = {ec, place_in_areas(items, at, areas, ec), 0, 0};
    return;
  }
  place_by_lines(items, at, ec, er, fixed_columns, fixed_rows, shape);
}

// Offsets of the column tracks for justify-content over free space.
static void distribute(kx_keyword_id k, double free_space, int32_t tracks, double *lead,
                       double *between) {
  *lead = 0;
  *between = 0;
  if (word_is(k, KX_KW_CENTER)) {
    *lead = free_space / 2;
  } else if (word_is(k, KX_KW_END) || word_is(k, KX_KW_FLEX_END) || word_is(k, KX_KW_RIGHT)) {
    *lead = free_space;
  } else if (word_is(k, KX_KW_SPACE_BETWEEN)) {
    if (tracks >= 2) *between = free_space / (tracks - 1);
  } else if (word_is(k, KX_KW_SPACE_AROUND)) {
    *between = free_space / tracks;
    *lead = *between / 2;
  } else if (word_is(k, KX_KW_SPACE_EVENLY)) {
    *between = free_space / (tracks + 1);
    *lead = *between;
  }
}

// 1 when each of the rows [first, first + span) has a fixed minimum: a px
// size, or a percentage of a definite height, alone or as the minimum of a
// minmax(); such rows never grow to fit an item's content.
static int rows_fixed(const std::vector<kx_css_track> &rows, int32_t first, int32_t span,
                      double height) {
  if (span < 1) return 0;
  for (int32_t r = first; r < first + span; r++) {
    if (r < 0 || (size_t)r >= rows.size()) return 0;
    const kx_css_track &t = rows[(size_t)r];
    int32_t kind = t.minmax ? t.min_kind : t.size_kind;
    if (kind != KX_TRACK_PX && !(kind == KX_TRACK_PCT && height >= 0)) return 0;
  }
  return 1;
}

static int stretch_like(kx_keyword_id k) {
  return word_is(k, KX_KW_STRETCH) || word_is(k, KX_KW_NORMAL) || word_is(k, KX_KW_LEGACY);
}

// The alignment a keyword value asks for: "first baseline" is baseline,
// "last baseline" aligns to the end (where a group of one last-baseline
// item goes), and safe, unsafe and legacy leave the position they qualify.
static kx_keyword_id align_word(const kx_css_value *v) {
  kx_keyword_id k = kx_css_keyword_of(v);
  if (k != KX_KW__OTHER || !v->text) return k;
  const char *last = strrchr(v->text, ' ');
  if (!last) return k;
  kx_keyword_id word = kx_css_keyword_lookup(last + 1, -1);
  if (word == KX_KW_BASELINE && strncmp(v->text, "last ", 5) == 0) return KX_KW_END;
  return word;
}

// The item's *-self unless unset or auto, else the container's *-items;
// stretch when neither is set.
static kx_keyword_id self_or_container(const kx_style *item, int32_t self_prop,
                                     const kx_style *container, int32_t container_prop) {
  kx_keyword_id k = align_word(sv(item, self_prop));
  if (k && k != KX_KW_AUTO) return k;
  k = align_word(sv(container, container_prop));
  return k ? k : KX_KW_STRETCH;
}

static int margin_is_auto(const kx_box *item, int32_t prop) {
  return kx_css_keyword_of(sv(item->style, prop)) == KX_KW_AUTO;
}

// Gives the free space beside an item to its auto margins on one axis
// (`vertical` 0: left and right; 1: top and bottom), both sharing it
// equally: the margin box keeps its start and the rest of the item moves.
static void fill_auto_margins(kx_box *item, int vertical, double free_space) {
  int32_t lo_prop = vertical ? KX_PROP_MARGIN_TOP : KX_PROP_MARGIN_LEFT;
  int32_t hi_prop = vertical ? KX_PROP_MARGIN_BOTTOM : KX_PROP_MARGIN_RIGHT;
  int lo = margin_is_auto(item, lo_prop), hi = margin_is_auto(item, hi_prop);
  if (!(free_space > 0) || (!lo && !hi)) return;
  double before = lo && hi ? free_space / 2 : lo ? free_space : 0;
  int lo_side = vertical ? 0 : 3, hi_side = vertical ? 2 : 1;
  shift_box_tree(item, vertical ? 0 : before, vertical ? before : 0);
  if (vertical)
    item->y -= before;
  else
    item->x -= before;
  item->margin[lo_side] += before;
  item->margin[hi_side] += free_space - before;
}

static int is_subgrid_in(const kx_box *item, int32_t prop) {
  if (!style_is_grid_container(item->style)) return 0;
  const kx_css_track_list *t = tracks_of(item->style, prop);
  return t && t->subgrid;
}

// The item's min-content and max-content widths as outer sizes: a given
// width (percentages of `space`) stands for both.
static void width_contributions(layout_pass *pass, kx_box *item, const kx_style *ts, double space,
                                double *min_c, double *max_c) {
  double m[4], p[4], b[4];
  edges_from_style(pass, item->style, m, p, b, space > 0 ? space : 0);
  double edges = hsum(m) + hsum(p) + hsum(b);
  const kx_css_value *wv = sv(item->style, KX_PROP_WIDTH);
  if (is_length_or_mix(wv) && !(wv->kind == KX_CSS_LENGTH && wv->length.unit == KX_UNIT_PCT && space < 0)) {
    double w = length_resolve(pass, wv, space > 0 ? space : 0, 0);
    if (is_border_box(item->style)) w = w - hsum(p) - hsum(b) > 0 ? w - hsum(p) - hsum(b) : 0;
    *min_c = *max_c = w + edges;
    return;
  }
  *min_c = measure_min_width(pass, item, ts) + edges;
  *max_c = measure_natural_width(pass, item, ts) + edges;
  if (*max_c < *min_c) *max_c = *min_c;
}

// The in-flow items: absolutely positioned children are laid out against
// their grid area afterwards.
static std::vector<kx_box *> flow_items_of(kx_box *box) {
  std::vector<kx_box *> items;
  for (kx_box *c = box->first_child; c; c = c->next_sibling)
    if (!style_is_absolute_or_fixed(c->style)) items.push_back(c);
  return items;
}

// The explicit rows: the template's with its auto repeat expanded against
// the definite height H (0 when there is none).
static void row_list(kx_css_track_list *out, const kx_style *st, double H, double rgap) {
  const kx_css_track_list *tr = tracks_of(st, KX_PROP_GRID_TEMPLATE_ROWS);
  *out = {};
  if (tr && !tr->subgrid) expand_auto_repeat(out, tr, H >= 0 ? H : 0, rgap);
}

double grid_intrinsic_width(layout_pass *pass, kx_box *box, const kx_style *ts, int max_content) {
  const kx_style *st = box->style;
  double cgap = column_gap(pass, st, 0);
  kx_css_track_list cols, rows;
  grid_columns(&cols, st, 0, cgap);
  row_list(&rows, st, -1, row_gap(st));
  std::vector<kx_box *> items = flow_items_of(box);
  std::vector<line_item> at(items.size());
  grid_shape shape;
  place_grid_items(st, items, at, cols.count, rows.count, 0, 0, &shape);
  int32_t nc = shape.columns;
  const kx_css_track_list *autos = auto_tracks_of(st, KX_PROP_GRID_AUTO_COLUMNS);
  std::vector<kx_css_track> tracks((size_t)nc);
  for (int32_t c = 0; c < nc; c++) tracks[(size_t)c] = track_at(&cols, cols.count, autos, shape.col_off, c);
  std::vector<kx_grid_span> spans;
  const kx_style *child_ts = st ? st : ts;
  for (size_t i = 0; i < items.size(); i++) {
    double mn, mx;
    width_contributions(pass, items[i], child_ts, -1, &mn, &mx);
    double gaps = cgap * (at[i].col_span - 1);
    if (!max_content) mx = mn;
    spans.push_back({at[i].col, at[i].col_span, mn - gaps, mx - gaps});
  }
  std::vector<double> sizes((size_t)nc, 0);
  grid_size_tracks(tracks.data(), nc, spans.data(), spans.size(), -1, -1, 0, sizes.data());
  double w = cgap * (nc - 1);
  for (double s : sizes) w += s;
  return layout_clamp_px(w, 0);
}

// The definite content height of the container, or -1.
static double definite_content_height(layout_pass *pass, kx_box *box) {
  const kx_style *st = box->style;
  const kx_css_value *height = sv(st, KX_PROP_HEIGHT);
  if (!is_length_or_mix(height)) return layout_imposed_height(pass, box);
  double H = resolve_used_height(pass, box, height, box->w, -1);
  if (H < 0) return -1;
  if (is_border_box(st)) H = H - vframe(box) > 0 ? H - vframe(box) : 0;
  return H;
}

// The baseline shims of the items aligned by their baselines: in each row,
// the items whose first row it is share the lowest of their baselines
// (a box without one has its border-box bottom as one), so each moves down
// by the difference. The items are laid out at the same top.
static void baseline_shims(layout_pass *pass, const std::vector<kx_box *> &items,
                           std::vector<line_item> &at, const kx_style *st, const kx_style *ts,
                           int32_t rows) {
  std::vector<double> ascent(items.size(), 0), most((size_t)rows, -1);
  std::vector<uint8_t> on(items.size(), 0);
  for (size_t i = 0; i < items.size(); i++) {
    kx_box *item = items[i];
    at[i].shim = 0;
    if (at[i].row < 0 || at[i].row >= rows) continue;
    if (self_or_container(item->style, KX_PROP_ALIGN_SELF, st, KX_PROP_ALIGN_ITEMS) !=
            KX_KW_BASELINE ||
        margin_is_auto(item, KX_PROP_MARGIN_TOP) || margin_is_auto(item, KX_PROP_MARGIN_BOTTOM))
      continue;
    double b = layout_first_baseline(pass, item, ts);
    ascent[i] = isnan(b) ? item->margin[KX_EDGE_TOP] + item->h + vframe(item) : b - item->y;
    on[i] = 1;
    double &m = most[(size_t)at[i].row];
    if (ascent[i] > m) m = ascent[i];
  }
  for (size_t i = 0; i < items.size(); i++)
    if (on[i]) at[i].shim = most[(size_t)at[i].row] - ascent[i];
}

// The working state of one grid container's layout, shared by its steps.
struct grid_layout {
  layout_pass *pass;
  const kx_style *st;  // the container's style
  const kx_style *ts;  // the style the items' text is set in
  double cx, cy, cw;   // origin and width of the content box
  double H;            // definite content height, or -1
  double cgap, rgap;
  // The tracks a subgrid takes from its parent grid, and whether it does.
  kx_subgrid_tracks sub_cols, sub_rows;
  int col_sub, row_sub;
  std::vector<kx_box *> items;  // the in-flow items
  std::vector<line_item> at;    // where each item is placed
  grid_shape shape;
  int32_t nc, rows;                     // the number of columns and rows
  std::vector<double> sizes, col_line;  // column sizes and lines
  std::vector<kx_css_track> row_tracks;
  // The fixed row sizes and the preliminary row lines they give, for the
  // rows handed over to subgrids; the grid's top line.
  std::vector<double> base, pre_line;
  double top;
  std::vector<double> offered;  // the outer width each item was laid out at
  std::vector<double> row_h;    // row sizes
};

// Sizes the columns (a subgrid takes its parent's) from the items'
// contributions and places their lines after justify-content.
static void size_grid_columns(grid_layout &g, const kx_css_track_list &cols) {
  int32_t nc = g.nc;
  double cgap = g.cgap;
  g.sizes.assign((size_t)nc, 0);
  g.col_line.assign((size_t)nc + 1, 0);
  if (g.col_sub) {
    for (int32_t c = 0; c < nc; c++) g.sizes[(size_t)c] = g.sub_cols.sizes[c];
    for (int32_t c = 0; c <= nc; c++) g.col_line[(size_t)c] = g.sub_cols.lines[c];
    return;
  }
  double space = g.cw - cgap * (nc - 1);
  if (space < 0) space = 0;
  const kx_css_track_list *autos = auto_tracks_of(g.st, KX_PROP_GRID_AUTO_COLUMNS);
  std::vector<kx_css_track> tracks((size_t)nc);
  for (int32_t c = 0; c < nc; c++)
    tracks[(size_t)c] = track_at(&cols, cols.count, autos, g.shape.col_off, c);
  std::vector<kx_grid_span> spans;
  for (size_t i = 0; i < g.items.size(); i++) {
    double mn, mx;
    width_contributions(g.pass, g.items[i], g.ts, space, &mn, &mx);
    double gaps = cgap * (g.at[i].col_span - 1);
    spans.push_back({g.at[i].col, g.at[i].col_span, mn - gaps, mx - gaps});
  }
  kx_keyword_id jc = kx_style_keyword_id(g.st, KX_PROP_JUSTIFY_CONTENT);
  int stretch = !jc || jc == KX_KW_NORMAL || jc == KX_KW_STRETCH;
  grid_size_tracks(tracks.data(), nc, spans.data(), spans.size(), space, g.cw, stretch,
                   g.sizes.data());
  double used = 0;
  for (int32_t c = 0; c < nc; c++) used += g.sizes[(size_t)c];
  double lead = 0, between = 0;
  if (space - used > 0.5) distribute(jc ? jc : KX_KW_START, space - used, nc, &lead, &between);
  g.col_line[0] = g.cx + lead;
  for (int32_t c = 0; c < nc; c++)
    g.col_line[(size_t)c + 1] = g.col_line[(size_t)c] + g.sizes[(size_t)c] + cgap + between;
}

// The row tracks: the implicit ones before the explicit ones, the explicit
// ones (a subgrid's from its parent), then the implicit ones after them;
// and the preliminary row lines from the fixed row sizes, only for the row
// hand-over to subgrids.
static void grid_row_tracks(grid_layout &g, const kx_css_track_list &explicit_rows, int32_t er) {
  int32_t rows = g.rows;
  const kx_css_track_list *auto_rows = auto_tracks_of(g.st, KX_PROP_GRID_AUTO_ROWS);
  g.row_tracks.assign((size_t)rows, kx_css_track{});
  for (int32_t r = 0; r < rows; r++) {
    kx_css_track t = track_at(&explicit_rows, er, auto_rows, g.shape.row_off, r);
    if (g.row_sub && r < g.sub_rows.count) {
      t = {};
      t.size_kind = KX_TRACK_PX;
      t.size = g.sub_rows.sizes[r];
    }
    g.row_tracks[(size_t)r] = t;
  }
  g.base.assign((size_t)rows, 0);
  for (int32_t r = 0; r < rows; r++) {
    const kx_css_track &t = g.row_tracks[(size_t)r];
    if (t.size_kind == KX_TRACK_PX) g.base[(size_t)r] = layout_clamp_px(t.size, 0);
    if (t.size_kind == KX_TRACK_PCT && g.H >= 0)
      g.base[(size_t)r] = layout_clamp_px(t.size * g.H / 100, 0);
  }
  g.top = g.row_sub ? g.sub_rows.lines[0] : g.cy;
  g.pre_line.assign((size_t)rows + 1, 0);
  g.pre_line[0] = g.top;
  for (int32_t r = 0; r < rows; r++)
    g.pre_line[(size_t)r + 1] = g.pre_line[(size_t)r] + g.base[(size_t)r] + g.rgap;
}

// Fills the subgrid hand-over slots for an item that is a subgrid: the
// columns of its span, and its rows when all of them have fixed sizes.
static void hand_over_tracks(grid_layout &g, kx_box *item, const line_item &it) {
  if (is_subgrid_in(item, KX_PROP_GRID_TEMPLATE_COLUMNS) && it.col_span <= KX_CSS_MAX_TRACKS) {
    kx_subgrid_tracks &h = grid_state(g.pass).columns;
    h.count = it.col_span;
    for (int32_t k = 0; k < it.col_span; k++) h.sizes[k] = g.sizes[(size_t)(it.col + k)];
    for (int32_t k = 0; k <= it.col_span; k++) h.lines[k] = g.col_line[(size_t)(it.col + k)];
    h.gap = g.cgap;
  }
  if (is_subgrid_in(item, KX_PROP_GRID_TEMPLATE_ROWS) && it.row_span <= KX_CSS_MAX_TRACKS) {
    int all_sized = 1;
    for (int32_t k = 0; k < it.row_span; k++)
      if (!(g.base[(size_t)(it.row + k)] > 0)) all_sized = 0;
    if (all_sized) {
      kx_subgrid_tracks &h = grid_state(g.pass).rows;
      double content_top = item->y + item->margin[KX_EDGE_TOP] + item->border[KX_EDGE_TOP] +
                           item->padding[KX_EDGE_TOP];
      h.count = it.row_span;
      for (int32_t k = 0; k < it.row_span; k++) h.sizes[k] = g.base[(size_t)(it.row + k)];
      for (int32_t k = 0; k <= it.row_span; k++)
        h.lines[k] = content_top + g.pre_line[(size_t)(it.row + k)] - g.pre_line[(size_t)it.row];
      h.gap = g.rgap;
    }
  }
}

// Lays item i out at cy with the width of its column span less what
// justify-self and auto margins take, and places it across its columns.
static void lay_out_grid_item(grid_layout &g, size_t i) {
  layout_pass *pass = g.pass;
  const kx_style *ts = g.ts;
  kx_box *item = g.items[i];
  line_item &it = g.at[i];
  double D = span_width(g.sizes, it.col, it.col + it.col_span - 1, g.cgap);
  edges_against(pass, item, D);
  item->x = g.col_line[(size_t)it.col];
  item->y = g.cy;
  kx_keyword_id justify =
      self_or_container(item->style, KX_PROP_JUSTIFY_SELF, g.st, KX_PROP_JUSTIFY_ITEMS);
  int auto_margin =
      margin_is_auto(item, KX_PROP_MARGIN_LEFT) || margin_is_auto(item, KX_PROP_MARGIN_RIGHT);
  int width_given = is_length_or_mix(sv(item->style, KX_PROP_WIDTH));
  double fill = D - hsum(item->margin);
  if (fill < 0) fill = 0;
  double width = fill;
  // Auto margins and every alignment but stretch keep an auto width at
  // the item's fit-content width.
  if ((!stretch_like(justify) || auto_margin) && !width_given) {
    double frame = hsum(item->padding) + hsum(item->border);
    double nat = measure_natural_width(pass, item, ts) + frame;
    double mn = measure_min_width(pass, item, ts) + frame;
    width = nat < fill ? nat : fill;
    if (width < mn) width = mn;
  }
  hand_over_tracks(g, item, it);
  g.offered[i] = width + hsum(item->margin);
  layout_item(pass, item, ts, g.offered[i]);
  grid_state(pass).columns.count = 0;
  grid_state(pass).rows.count = 0;
  double free_space = D - hsum(item->margin) - item->w - hsum(item->padding) - hsum(item->border);
  if (auto_margin) {
    fill_auto_margins(item, 0, free_space);
  } else if ((!stretch_like(justify) || width_given) && free_space > 0) {
    if (word_is(justify, KX_KW_CENTER))
      shift_box_tree(item, free_space / 2, 0);
    else if (word_is(justify, KX_KW_END) || word_is(justify, KX_KW_RIGHT) ||
             word_is(justify, KX_KW_FLEX_END) || word_is(justify, KX_KW_SELF_END))
      shift_box_tree(item, free_space, 0);
  }
  it.outer_h = outer_height(item);
}

// Sizes the rows from the items' heights (with their baseline shims).
static void size_grid_rows(grid_layout &g) {
  int32_t rows = g.rows;
  double H = g.H, rgap = g.rgap;
  g.row_h.assign((size_t)rows, 0);
  std::vector<kx_grid_span> spans;
  for (size_t i = 0; i < g.items.size(); i++) {
    double gaps = rgap * (g.at[i].row_span - 1), h = g.at[i].outer_h + g.at[i].shim - gaps;
    spans.push_back({g.at[i].row, g.at[i].row_span, h, h});
  }
  double avail = H >= 0 ? H - rgap * (rows - 1) : -1;
  if (H >= 0 && avail < 0) avail = 0;
  kx_keyword_id ac = kx_style_keyword_id(g.st, KX_PROP_ALIGN_CONTENT);
  int stretch = !ac || ac == KX_KW_NORMAL || ac == KX_KW_STRETCH;
  if (rows > 0)
    grid_size_tracks(g.row_tracks.data(), rows, spans.data(), spans.size(), avail, H, stretch,
                     g.row_h.data());
}

// Places item i in its rows (row_top holds the row lines, `between` the
// spacing align-content put between rows) by align-self and auto margins;
// a stretched item is laid out again at the height of its area.
static void align_grid_item(grid_layout &g, size_t i, const std::vector<double> &row_top,
                            double between) {
  kx_box *item = g.items[i];
  const line_item &it = g.at[i];
  double area = (g.rgap + between) * (it.row_span - 1);
  for (int32_t k = 0; k < it.row_span; k++) area += g.row_h[(size_t)(it.row + k)];
  double free_space = area - it.outer_h;
  kx_keyword_id align =
      self_or_container(item->style, KX_PROP_ALIGN_SELF, g.st, KX_PROP_ALIGN_ITEMS);
  int auto_margin =
      margin_is_auto(item, KX_PROP_MARGIN_TOP) || margin_is_auto(item, KX_PROP_MARGIN_BOTTOM);
  double offset = 0, stretch_to = -1;
  if (auto_margin) {
    // Auto margins take the free space instead of any alignment.
  } else if (word_is(align, KX_KW_BASELINE)) {
    offset = it.shim;
  } else if (word_is(align, KX_KW_STRETCH) || word_is(align, KX_KW_NORMAL)) {
    // A stretched item is as tall as its area; one taller than an area of
    // fixed rows (no minimum set by the content) is made as short as the
    // area, and its content overflows.
    int shrinks = free_space < -0.5 && rows_fixed(g.row_tracks, it.row, it.row_span, g.H) &&
                  !is_length_or_mix(sv(item->style, KX_PROP_MIN_HEIGHT));
    if (item->kind == KX_BOX_BLOCK && !is_length_or_mix(sv(item->style, KX_PROP_HEIGHT)) &&
        (free_space > 0.5 || shrinks) && !is_subgrid_in(item, KX_PROP_GRID_TEMPLATE_ROWS))
      stretch_to = fmax(item->h + free_space, 0);
    else if (item->kind == KX_BOX_BLOCK && free_space > 0.5 &&
             !is_length_or_mix(sv(item->style, KX_PROP_HEIGHT)))
      item->h += free_space;
  } else if (free_space > 0.5) {
    if (word_is(align, KX_KW_CENTER))
      offset = free_space / 2;
    else if (word_is(align, KX_KW_END) || word_is(align, KX_KW_FLEX_END) ||
             word_is(align, KX_KW_SELF_END))
      offset = free_space;
  }
  shift_box_tree(item, 0, row_top[(size_t)it.row] + offset - item->y);
  if (auto_margin) fill_auto_margins(item, 1, free_space);
  if (stretch_to >= 0) {
    // Laid out again at the height of its area, keeping its margins.
    double m[4];
    memcpy(m, item->margin, sizeof m);
    double x = item->x, y = item->y;
    layout_item_stretched(g.pass, item, g.ts, g.offered[i], stretch_to);
    shift_box_tree(item, x + m[KX_EDGE_LEFT] - (item->x + item->margin[KX_EDGE_LEFT]),
                   y + m[KX_EDGE_TOP] - (item->y + item->margin[KX_EDGE_TOP]));
    item->x = x;
    item->y = y;
    memcpy(item->margin, m, sizeof m);
  }
}

static double layout_grid_lines(layout_pass *pass, kx_box *box, const kx_style *ts, double cx,
                                double cy) {
  const kx_style *st = box->style;
  double cw = box->w;
  grid_layout g;
  g.pass = pass;
  g.st = st;
  g.ts = ts;
  g.cx = cx;
  g.cy = cy;
  g.cw = cw;

  grid_pass_state &gs = grid_state(pass);
  g.sub_cols = gs.columns;
  g.sub_rows = gs.rows;
  gs.columns.count = 0;
  gs.rows.count = 0;
  const kx_css_track_list *tc = tracks_of(st, KX_PROP_GRID_TEMPLATE_COLUMNS);
  const kx_css_track_list *tr = tracks_of(st, KX_PROP_GRID_TEMPLATE_ROWS);
  // A grid of named areas takes no subgrid tracks.
  const kx_css_area_list *areas = areas_of(st);
  g.col_sub = !areas && tc && tc->subgrid && g.sub_cols.count >= 1;
  g.row_sub = !areas && tr && tr->subgrid && g.sub_rows.count >= 1;
  g.H = definite_content_height(pass, box);
  double H = g.H;

  // The explicit tracks, then the items placed among them and the implicit
  // tracks they add.
  double cgap = column_gap(pass, st, cw);
  kx_css_track_list cols, explicit_rows;
  grid_columns(&cols, st, cw, cgap);
  if (g.col_sub) cgap = g.sub_cols.gap;
  g.cgap = cgap;
  g.rgap = g.row_sub ? g.sub_rows.gap : row_gap(st);
  double rgap = g.rgap;
  row_list(&explicit_rows, st, H, rgap);
  int32_t ec = g.col_sub ? g.sub_cols.count : cols.count;
  int32_t er = g.row_sub ? g.sub_rows.count : explicit_rows.count;

  g.items = flow_items_of(box);
  size_t n = g.items.size();
  g.at.assign(n, line_item{});
  place_grid_items(st, g.items, g.at, ec, er, g.col_sub, g.row_sub, &g.shape);
  g.nc = g.shape.columns;
  g.rows = g.shape.rows > er + g.shape.row_off ? g.shape.rows : er + g.shape.row_off;
  int32_t rows = g.rows;

  size_grid_columns(g, cols);
  grid_row_tracks(g, explicit_rows, er);
  g.offered.assign(n, 0);
  for (size_t i = 0; i < n; i++) lay_out_grid_item(g, i);
  baseline_shims(pass, g.items, g.at, st, ts, rows);
  size_grid_rows(g);
  double bottom = cy;
  if (rows > 0) {
    bottom = g.top;
    for (int32_t r = 0; r < rows; r++) bottom += g.row_h[(size_t)r] + (r > 0 ? rgap : 0);
  }

  // align-content over the container's definite height.
  double lead = 0, between = 0;
  if (H >= 0 && rows > 0) {
    double F = H - (bottom - cy);
    kx_keyword_id ac = kx_style_keyword_id(st, KX_PROP_ALIGN_CONTENT);
    if (F > 0 && ac && ac != KX_KW_STRETCH && ac != KX_KW_NORMAL)
      distribute(ac == KX_KW_FLEX_END ? KX_KW_END : ac, F, rows, &lead, &between);
  }

  std::vector<double> row_top((size_t)rows + 1);
  double y = g.top + lead;
  for (int32_t r = 0; r < rows; r++) {
    row_top[(size_t)r] = y;
    y += g.row_h[(size_t)r] + rgap + between;
  }
  row_top[(size_t)rows] = y;
  for (size_t i = 0; i < n; i++) align_grid_item(g, i, row_top, between);
  double content_bottom = bottom;
  if (H >= 0 && H > content_bottom - cy) content_bottom = cy + H;

  // The lines, for absolutely positioned children placed after the pass.
  grid_lines_record &rec = grid_state(pass).lines[box];
  rec.cols.assign(g.col_line.begin(), g.col_line.end());
  for (double &v : rec.cols) v -= cx;
  rec.rows.assign(row_top.begin(), row_top.end());
  for (double &v : rec.rows) v -= cy;
  rec.cgap = cgap;
  rec.rgap = rgap;
  rec.col_off = g.shape.col_off;
  rec.row_off = g.shape.row_off;
  rec.explicit_cols = ec;
  rec.explicit_rows = er;
  return content_bottom - cy;
}

// ---------------------------------------------------------------------------
// Entry
// ---------------------------------------------------------------------------

double layout_grid(layout_pass *pass, kx_box *box, const kx_style *ts, double cx, double cy) {
  return layout_grid_lines(pass, box, ts, cx, cy);
}
