// Grid layout: the body of layout_block for a grid container. A container
// with named template areas places its items into those areas and the
// cells around them; every other container places items by line numbers
// and auto placement. Both then size their tracks from the items, align
// tracks and items, and hand tracks to items that are subgrids.
//
// Columns are bounded by the 24 tracks of a track list. Rows are not: auto
// placement opens new rows below the last one, and every per-row table
// grows with the rows, so a grid of many items never piles its items into
// one row.
#include <string.h>

#include <unordered_map>
#include <vector>

#include "layout/internal.h"

// Explicit line numbers and spans address at most this many rows.
enum { GRID_LINE_ROWS = 24 };

// The track lines of a grid laid out in this pass, relative to its content
// origin (the last layout of each grid wins).
struct grid_lines_record {
  std::vector<double> cols;  // column lines, the gap after each track included
  std::vector<double> rows;  // row tops, then the end of the last row's gap
  double cgap, rgap;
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

static grid_pass_state &grid_state(void) {
  if (!g_layout_pass->grids) g_layout_pass->grids = new grid_pass_state;
  return *g_layout_pass->grids;
}

int grid_subgrid_pending(void) {
  const grid_pass_state *gs = g_layout_pass->grids;
  return gs && (gs->columns.count > 0 || gs->rows.count > 0);
}

void grid_pass_reset(void) {
  delete g_layout_pass->grids;
  g_layout_pass->grids = NULL;
}

int grid_abspos_area(const kx_box *grid, const kx_style *style, double *x, double *y, double *w,
                     double *h) {
  if (!grid || !style || !g_layout_pass->grids) return 0;
  const auto &lines = g_layout_pass->grids->lines;
  auto found = lines.find(grid);
  if (found == lines.end()) return 0;
  const grid_lines_record &rec = found->second;
  double cx = grid->x + grid->margin[3] + grid->border[3] + grid->padding[3];
  double cy = grid->y + grid->margin[0] + grid->border[0] + grid->padding[0];
  int32_t start, span, any = 0;
  int32_t nc = (int32_t)rec.cols.size() - 1, nr = (int32_t)rec.rows.size() - 1;
  if (grid_resolve_pos(style, KX_PROP_GRID_COLUMN, KX_PROP_GRID_COLUMN_START,
                       KX_PROP_GRID_COLUMN_END, &start, &span) &&
      start < nc) {
    int32_t last = start + span > nc ? nc : start + span;
    *x = cx + rec.cols[(size_t)start];
    *w = rec.cols[(size_t)last] - rec.cols[(size_t)start] - rec.cgap;
    any = 1;
  }
  if (grid_resolve_pos(style, KX_PROP_GRID_ROW, KX_PROP_GRID_ROW_START, KX_PROP_GRID_ROW_END,
                       &start, &span) &&
      start < nr) {
    int32_t last = start + span > nr ? nr : start + span;
    *y = cy + rec.rows[(size_t)start];
    *h = rec.rows[(size_t)last] - rec.rows[(size_t)start] - rec.rgap;
    any = 1;
  }
  if (*w < 0) *w = 0;
  if (*h < 0) *h = 0;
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

static double hsum(const double e[4]) { return e[1] + e[3]; }
static double vsum(const double e[4]) { return e[0] + e[2]; }
static double outer_height(const kx_box *b) {
  return b->h + vsum(b->padding) + vsum(b->border) + vsum(b->margin);
}
static double vframe(const kx_box *b) { return vsum(b->padding) + vsum(b->border); }

static int is_border_box(const kx_style *st) {
  return kx_css_keyword_of(sv(st, KX_PROP_BOX_SIZING)) == KX_KW_BORDER_BOX;
}

// The column gap: column-gap, else gap, when a length; percentages of cw.
static double column_gap(const kx_style *st, double cw) {
  double base = cw > 0 ? cw : 0;
  const kx_css_value *v = sv(st, KX_PROP_COLUMN_GAP);
  if (!is_length_or_mix(v)) v = sv(st, KX_PROP_GAP);
  if (!is_length_or_mix(v)) return 0;
  return length_resolve(v, base, 0);
}

// The row gap: row-gap when a length of at least 0, else the number of gap.
static double row_gap(const kx_style *st) {
  const kx_css_value *r = sv(st, KX_PROP_ROW_GAP);
  if (is_length(r) && r->length.number >= 0) return layout_clamp_px(r->length.number, 0);
  const kx_css_value *g = sv(st, KX_PROP_GAP);
  if (is_length(g)) return layout_clamp_px(g->length.number, 0);
  return 0;
}

static void edges_against(kx_box *item, double base) {
  edges_from_style(item->style, item->margin, item->padding, item->border, base);
}

// The columns: the list (or one 1fr track when there is none or it is
// empty) with its auto repeat expanded.
static void column_list(kx_css_track_list *out, const kx_css_track_list *given, double cw,
                        double gap) {
  kx_css_track_list one = {};
  if (!given || given->subgrid || given->count < 1) {
    one.count = 1;
    one.tracks[0].size_kind = KX_TRACK_FR;
    one.tracks[0].size = 1;
    given = &one;
  }
  expand_auto_repeat(out, given, cw, gap);
  if (out->count < 1) *out = one;
}

// ---------------------------------------------------------------------------
// Cell occupancy, growing with the rows
// ---------------------------------------------------------------------------

struct occupancy {
  int32_t columns;
  std::vector<uint8_t> cells;  // rows x columns, row-major

  int32_t rows() const { return (int32_t)(cells.size() / (size_t)columns); }
  int taken(int32_t r, int32_t c) const {
    return r < rows() && cells[(size_t)r * (size_t)columns + (size_t)c] != 0;
  }
  int area_free(int32_t r, int32_t c, int32_t rs, int32_t cs) const {
    for (int32_t i = r; i < r + rs && i < rows(); i++)
      for (int32_t j = c; j < c + cs; j++)
        if (taken(i, j)) return 0;
    return 1;
  }
  void mark(int32_t r, int32_t c, int32_t rs, int32_t cs) {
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
// Line-based layout
// ---------------------------------------------------------------------------

struct line_item {
  int32_t col, col_span, row, row_span;  // start -1: not given
  double outer_h;
};

// Auto placement in item order: definite areas are taken as given, the
// others go to the first free area from the cursor (or in their definite
// row). Returns the number of rows used.
static int32_t place_items(std::vector<line_item> &at, int32_t nc) {
  occupancy occ;
  occ.columns = nc;
  int32_t cur_r = 0, cur_c = 0, used = 0;
  for (line_item &it : at) {
    int32_t cs = it.col_span < 1 ? 1 : it.col_span > nc ? nc : it.col_span;
    int32_t rs = it.row_span < 1 ? 1 : it.row_span > GRID_LINE_ROWS ? GRID_LINE_ROWS : it.row_span;
    int col_auto = it.col < 0 || it.col + cs > nc;
    int row_definite = it.row >= 0 && it.row < GRID_LINE_ROWS;
    int32_t r, c;
    if (!col_auto && row_definite) {
      r = it.row;
      c = it.col;
    } else {
      int32_t first_row = row_definite ? it.row : cur_r;
      int32_t first_col = col_auto ? (row_definite ? 0 : cur_c) : it.col;
      int32_t last_col = col_auto ? nc - cs : it.col;
      // A row at or below the last occupied one is free everywhere, so an
      // auto row is always found by then.
      int32_t last_row = row_definite                 ? first_row
                         : occ.rows() > first_row + 1 ? occ.rows()
                                                      : first_row + 1;
      int found = 0;
      r = first_row;
      c = col_auto ? 0 : it.col;
      for (int32_t rr = first_row; rr <= last_row && !found; rr++) {
        int32_t from = rr == first_row ? first_col : (col_auto ? 0 : it.col);
        for (int32_t cc = from; cc <= last_col; cc++)
          if (occ.area_free(rr, cc, rs, cs)) {
            r = rr;
            c = cc;
            found = 1;
            break;
          }
      }
      if (!found && c + cs > nc) c = nc - cs;
      if (c < 0) c = 0;
    }
    occ.mark(r, c, rs, cs);
    it.row = r;
    it.col = c;
    it.row_span = rs;
    it.col_span = cs;
    if (r + rs > used) used = r + rs;
    cur_r = r;
    cur_c = c + cs;
    if (cur_c >= nc) {
      cur_c = 0;
      cur_r++;
    }
    while (cur_r < occ.rows() && occ.taken(cur_r, cur_c)) {
      if (++cur_c >= nc) {
        cur_c = 0;
        cur_r++;
      }
    }
  }
  return used;
}

// Placement in a grid of named areas: an item naming an area takes it,
// an item with line numbers takes those, and the others go in order to
// the cells outside every named area (below the areas every cell is free,
// so the search always ends: past the 24 rows the grid grows instead of
// leaving the item without a row). Returns the number of rows used.
static int32_t place_in_areas(const std::vector<kx_box *> &items, std::vector<line_item> &at,
                              const kx_css_area_list *areas, int32_t nc) {
  int32_t row_count = areas->rows > 0 ? areas->rows : 0;
  int32_t cur_r = 0, cur_c = 0;
  for (size_t i = 0; i < items.size(); i++) {
    line_item &it = at[i];
    it = {-1, 1, -1, 1, 0};
    const kx_style *is = items[i]->style;
    const kx_css_value *ga = sv(is, KX_PROP_GRID_AREA);
    const kx_css_area *named =
        ga && ga->kind == KX_CSS_KEYWORD ? area_named(areas, ga->text) : NULL;
    int32_t c0 = -1, c1 = -1, r0 = -1, r1 = -1, start, span;
    if (named) {
      r0 = named->row_first;
      r1 = named->row_last;
      c0 = named->col_first;
      c1 = named->col_last;
    } else {
      if (grid_pos_span(sv(is, KX_PROP_GRID_COLUMN), &start, &span)) {
        c0 = start;
        c1 = start + span - 1;
      }
      if (grid_pos_span(sv(is, KX_PROP_GRID_ROW), &start, &span)) {
        r0 = start;
        r1 = start + span - 1;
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
    int32_t last = r0 > GRID_LINE_ROWS - 1 ? r0 : GRID_LINE_ROWS - 1;
    if (r1 > last) r1 = last;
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

// The column tracks: the template's (or one 1fr track when there is none,
// with named areas no track) with its auto repeat expanded, then as many
// auto tracks as the named areas need.
static void grid_columns(kx_css_track_list *out, const kx_style *st, double cw, double gap) {
  const kx_css_track_list *tc = tracks_of(st, KX_PROP_GRID_TEMPLATE_COLUMNS);
  const kx_css_area_list *areas = areas_of(st);
  if (!areas || (tc && !tc->subgrid && tc->count >= 1)) {
    column_list(out, tc, cw, gap);
  } else {
    *out = {};
  }
  if (!areas) return;
  int32_t want = areas->cols < KX_CSS_MAX_TRACKS ? areas->cols : KX_CSS_MAX_TRACKS;
  while (out->count < want) {
    out->tracks[out->count] = {};
    out->tracks[out->count++].size_kind = KX_TRACK_AUTO;
  }
  if (out->count < 1) {
    out->count = 1;
    out->tracks[0] = {};
    out->tracks[0].size_kind = KX_TRACK_AUTO;
  }
}

static void read_positions(const std::vector<kx_box *> &items, std::vector<line_item> &at);

// Places the items: into named areas when the container has them, by line
// numbers and auto placement otherwise. Returns the number of rows used.
static int32_t place_grid_items(const kx_style *st, const std::vector<kx_box *> &items,
                                std::vector<line_item> &at, int32_t nc) {
  const kx_css_area_list *areas = areas_of(st);
  if (areas) return place_in_areas(items, at, areas, nc);
  read_positions(items, at);
  return place_items(at, nc);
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

static int stretch_like(kx_keyword_id k) {
  return word_is(k, KX_KW_STRETCH) || word_is(k, KX_KW_NORMAL) || word_is(k, KX_KW_LEGACY);
}

static kx_keyword_id self_or_container(const kx_style *item, int32_t self_prop,
                                     const kx_style *container, int32_t container_prop) {
  kx_keyword_id k = kx_style_keyword_id(item, self_prop);
  if (k && k != KX_KW_AUTO) return k;
  k = kx_style_keyword_id(container, container_prop);
  return k ? k : KX_KW_STRETCH;
}

static int is_subgrid_in(const kx_box *item, int32_t prop) {
  if (!style_is_grid_container(item->style)) return 0;
  const kx_css_track_list *t = tracks_of(item->style, prop);
  return t && t->subgrid;
}

// The item's min-content and max-content widths as outer sizes: a given
// width (percentages of `space`) stands for both.
static void width_contributions(kx_box *item, const kx_style *ts, double space, double *min_c,
                                double *max_c) {
  double m[4], p[4], b[4];
  edges_from_style(item->style, m, p, b, space > 0 ? space : 0);
  double edges = hsum(m) + hsum(p) + hsum(b);
  const kx_css_value *wv = sv(item->style, KX_PROP_WIDTH);
  if (is_length_or_mix(wv) && !(wv->kind == KX_CSS_LENGTH && wv->length.unit == KX_UNIT_PCT && space < 0)) {
    double w = length_resolve(wv, space > 0 ? space : 0, 0);
    if (is_border_box(item->style)) w = w - hsum(p) - hsum(b) > 0 ? w - hsum(p) - hsum(b) : 0;
    *min_c = *max_c = w + edges;
    return;
  }
  *min_c = measure_min_width(item, ts) + edges;
  *max_c = measure_natural_width(item, ts) + edges;
  if (*max_c < *min_c) *max_c = *min_c;
}

// Reads the line placements of the items into `at`.
static void read_positions(const std::vector<kx_box *> &items, std::vector<line_item> &at) {
  for (size_t i = 0; i < items.size(); i++) {
    const kx_style *is = items[i]->style;
    line_item &it = at[i];
    it = {-1, 1, -1, 1, 0};
    if (!is) continue;
    int32_t start, span;
    if (grid_resolve_pos(is, KX_PROP_GRID_COLUMN, KX_PROP_GRID_COLUMN_START,
                         KX_PROP_GRID_COLUMN_END, &start, &span))
      it.col = start;
    it.col_span = span;
    if (grid_resolve_pos(is, KX_PROP_GRID_ROW, KX_PROP_GRID_ROW_START, KX_PROP_GRID_ROW_END, &start,
                         &span))
      it.row = start;
    it.row_span = span < 1 ? 1 : span;
  }
}

// The in-flow items: absolutely positioned children are laid out against
// their grid area afterwards.
static std::vector<kx_box *> flow_items_of(kx_box *box) {
  std::vector<kx_box *> items;
  for (kx_box *c = box->first_child; c; c = c->next_sibling)
    if (!style_is_absolute_or_fixed(c->style)) items.push_back(c);
  return items;
}

double grid_intrinsic_width(kx_box *box, const kx_style *ts, int max_content) {
  const kx_style *st = box->style;
  double cgap = column_gap(st, 0);
  kx_css_track_list cols;
  grid_columns(&cols, st, 0, cgap);
  int32_t nc = cols.count;
  std::vector<kx_box *> items = flow_items_of(box);
  std::vector<line_item> at(items.size());
  place_grid_items(st, items, at, nc);
  std::vector<kx_grid_span> spans;
  const kx_style *child_ts = st ? st : ts;
  for (size_t i = 0; i < items.size(); i++) {
    double mn, mx;
    width_contributions(items[i], child_ts, -1, &mn, &mx);
    double gaps = cgap * (at[i].col_span - 1);
    if (!max_content) mx = mn;
    spans.push_back({at[i].col, at[i].col_span, mn - gaps, mx - gaps});
  }
  std::vector<double> sizes((size_t)nc, 0);
  grid_size_tracks(cols.tracks, nc, spans.data(), spans.size(), -1, -1, 0, sizes.data());
  double w = cgap * (nc - 1);
  for (double s : sizes) w += s;
  return layout_clamp_px(w, 0);
}

// The definite content height of the container, or -1.
static double definite_content_height(kx_box *box) {
  const kx_style *st = box->style;
  const kx_css_value *height = sv(st, KX_PROP_HEIGHT);
  if (!is_length_or_mix(height)) return layout_imposed_height(box);
  double H = resolve_used_height(box, height, box->w, -1);
  if (H < 0) return -1;
  if (is_border_box(st)) H = H - vframe(box) > 0 ? H - vframe(box) : 0;
  return H;
}

static double layout_grid_lines(kx_box *box, const kx_style *ts, double cx, double cy) {
  const kx_style *st = box->style;
  double cw = box->w;

  grid_pass_state &gs = grid_state();
  kx_subgrid_tracks sub_cols = gs.columns, sub_rows = gs.rows;
  gs.columns.count = 0;
  gs.rows.count = 0;
  const kx_css_track_list *tc = tracks_of(st, KX_PROP_GRID_TEMPLATE_COLUMNS);
  const kx_css_track_list *tr = tracks_of(st, KX_PROP_GRID_TEMPLATE_ROWS);
  // A grid of named areas takes no subgrid tracks.
  const kx_css_area_list *areas = areas_of(st);
  int col_sub = !areas && tc && tc->subgrid && sub_cols.count >= 1;
  int row_sub = !areas && tr && tr->subgrid && sub_rows.count >= 1;
  double H = definite_content_height(box);

  // Columns.
  double cgap = column_gap(st, cw);
  kx_css_track_list cols;
  grid_columns(&cols, st, cw, cgap);
  int32_t nc = col_sub ? sub_cols.count : cols.count;
  if (nc > KX_CSS_MAX_TRACKS) nc = KX_CSS_MAX_TRACKS;
  if (col_sub) cgap = sub_cols.gap;
  double space = cw - cgap * (nc - 1);
  if (space < 0) space = 0;
  double rgap = row_sub ? sub_rows.gap : row_gap(st);

  std::vector<kx_box *> items = flow_items_of(box);
  size_t n = items.size();
  std::vector<line_item> at(n);
  int32_t rows = place_grid_items(st, items, at, nc);

  std::vector<double> sizes(KX_CSS_MAX_TRACKS, 0);
  std::vector<double> col_line(KX_CSS_MAX_TRACKS + 1, 0);
  if (col_sub) {
    for (int32_t c = 0; c < nc; c++) sizes[c] = sub_cols.sizes[c];
    for (int32_t c = 0; c <= nc; c++) col_line[c] = sub_cols.lines[c];
  } else {
    std::vector<kx_grid_span> spans;
    for (size_t i = 0; i < n; i++) {
      double mn, mx;
      width_contributions(items[i], ts, space, &mn, &mx);
      double gaps = cgap * (at[i].col_span - 1);
      spans.push_back({at[i].col, at[i].col_span, mn - gaps, mx - gaps});
    }
    kx_keyword_id jc = kx_style_keyword_id(st, KX_PROP_JUSTIFY_CONTENT);
    int stretch = !jc || jc == KX_KW_NORMAL || jc == KX_KW_STRETCH;
    grid_size_tracks(cols.tracks, nc, spans.data(), spans.size(), space, cw, stretch,
                     sizes.data());
    double used = 0;
    for (int32_t c = 0; c < nc; c++) used += sizes[c];
    double lead = 0, between = 0;
    if (space - used > 0.5) distribute(jc ? jc : KX_KW_START, space - used, nc, &lead, &between);
    col_line[0] = cx + lead;
    for (int32_t c = 0; c < nc; c++) col_line[c + 1] = col_line[c] + sizes[c] + cgap + between;
  }

  // Row tracks: explicit ones, then the auto-row tracks cyclically.
  int32_t explicit_rows = 0;
  kx_css_track_list row_list = {};
  if (row_sub) {
    explicit_rows = sub_rows.count;
  } else if (tr && !tr->subgrid) {
    expand_auto_repeat(&row_list, tr, H >= 0 ? H : 0, rgap);
    explicit_rows = row_list.count;
  }
  const kx_css_track_list *auto_rows = tracks_of(st, KX_PROP_GRID_AUTO_ROWS);
  if (auto_rows && (auto_rows->count < 1 || auto_rows->subgrid)) auto_rows = NULL;
  if (rows < explicit_rows) rows = explicit_rows;
  std::vector<kx_css_track> row_tracks((size_t)rows);
  for (int32_t r = 0; r < rows; r++) {
    kx_css_track t = {};
    t.size_kind = KX_TRACK_AUTO;
    if (row_sub && r < sub_rows.count) {
      t.size_kind = KX_TRACK_PX;
      t.size = sub_rows.sizes[r];
    } else if (!row_sub && r < explicit_rows) {
      t = row_list.tracks[r];
    } else if (r >= explicit_rows && auto_rows) {
      int32_t k = auto_rows->count < KX_CSS_MAX_TRACKS ? auto_rows->count : KX_CSS_MAX_TRACKS;
      t = auto_rows->tracks[(r - explicit_rows) % k];
    }
    row_tracks[(size_t)r] = t;
  }
  // Preliminary row lines from the fixed row sizes: only for the row
  // hand-over to subgrids.
  std::vector<double> base((size_t)rows, 0);
  for (int32_t r = 0; r < rows; r++) {
    const kx_css_track &t = row_tracks[(size_t)r];
    if (t.size_kind == KX_TRACK_PX) base[(size_t)r] = layout_clamp_px(t.size, 0);
    if (t.size_kind == KX_TRACK_PCT && H >= 0) base[(size_t)r] = layout_clamp_px(t.size * H / 100, 0);
  }
  double top = row_sub ? sub_rows.lines[0] : cy;
  std::vector<double> pre_line((size_t)rows + 1);
  pre_line[0] = top;
  for (int32_t r = 0; r < rows; r++) pre_line[(size_t)r + 1] = pre_line[(size_t)r] + base[(size_t)r] + rgap;

  // Items: width from the column span and justify-self, laid out at cy.
  std::vector<double> area_w(n), offered(n);
  for (size_t i = 0; i < n; i++) {
    kx_box *item = items[i];
    line_item &it = at[i];
    double D = span_width(sizes, it.col, it.col + it.col_span - 1, cgap);
    area_w[i] = D;
    edges_against(item, D);
    item->x = col_line[it.col];
    item->y = cy;
    kx_keyword_id justify =
        self_or_container(item->style, KX_PROP_JUSTIFY_SELF, st, KX_PROP_JUSTIFY_ITEMS);
    double fill = D - hsum(item->margin);
    if (fill < 0) fill = 0;
    double width = fill;
    if (!stretch_like(justify) && !is_length_or_mix(sv(item->style, KX_PROP_WIDTH))) {
      double frame = hsum(item->padding) + hsum(item->border);
      double nat = measure_natural_width(item, ts) + frame;
      double mn = measure_min_width(item, ts) + frame;
      width = nat < fill ? nat : fill;
      if (width < mn) width = mn;
    }
    if (is_subgrid_in(item, KX_PROP_GRID_TEMPLATE_COLUMNS)) {
      kx_subgrid_tracks &h = grid_state().columns;
      h.count = it.col_span;
      for (int32_t k = 0; k < it.col_span; k++) h.sizes[k] = sizes[it.col + k];
      for (int32_t k = 0; k <= it.col_span; k++) h.lines[k] = col_line[it.col + k];
      h.gap = cgap;
    }
    if (is_subgrid_in(item, KX_PROP_GRID_TEMPLATE_ROWS)) {
      int all_sized = 1;
      for (int32_t k = 0; k < it.row_span; k++)
        if (!(base[(size_t)(it.row + k)] > 0)) all_sized = 0;
      if (all_sized) {
        kx_subgrid_tracks &h = grid_state().rows;
        double content_top = item->y + item->margin[0] + item->border[0] + item->padding[0];
        h.count = it.row_span;
        for (int32_t k = 0; k < it.row_span; k++) h.sizes[k] = base[(size_t)(it.row + k)];
        for (int32_t k = 0; k <= it.row_span; k++)
          h.lines[k] = content_top + pre_line[(size_t)(it.row + k)] - pre_line[(size_t)it.row];
        h.gap = rgap;
      }
    }
    offered[i] = width + hsum(item->margin);
    layout_item(item, ts, offered[i]);
    grid_state().columns.count = 0;
    grid_state().rows.count = 0;
    if (!stretch_like(justify) || is_length_or_mix(sv(item->style, KX_PROP_WIDTH))) {
      double free_space =
          D - hsum(item->margin) - item->w - hsum(item->padding) - hsum(item->border);
      if (free_space > 0) {
        if (word_is(justify, KX_KW_CENTER))
          shift_box_tree(item, free_space / 2, 0);
        else if (word_is(justify, KX_KW_END) || word_is(justify, KX_KW_RIGHT) ||
                 word_is(justify, KX_KW_FLEX_END) || word_is(justify, KX_KW_SELF_END))
          shift_box_tree(item, free_space, 0);
      }
    }
    it.outer_h = outer_height(item);
  }

  // Row sizes from the items' heights.
  std::vector<double> row_h((size_t)rows, 0);
  {
    std::vector<kx_grid_span> spans;
    for (size_t i = 0; i < n; i++) {
      double gaps = rgap * (at[i].row_span - 1);
      spans.push_back({at[i].row, at[i].row_span, at[i].outer_h - gaps, at[i].outer_h - gaps});
    }
    double avail = H >= 0 ? H - rgap * (rows - 1) : -1;
    if (H >= 0 && avail < 0) avail = 0;
    kx_keyword_id ac = kx_style_keyword_id(st, KX_PROP_ALIGN_CONTENT);
    int stretch = !ac || ac == KX_KW_NORMAL || ac == KX_KW_STRETCH;
    if (rows > 0)
      grid_size_tracks(row_tracks.data(), rows, spans.data(), spans.size(), avail, H, stretch,
                       row_h.data());
  }
  double bottom = cy;
  if (rows > 0) {
    bottom = top;
    for (int32_t r = 0; r < rows; r++) bottom += row_h[(size_t)r] + (r > 0 ? rgap : 0);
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
  double y = top + lead;
  for (int32_t r = 0; r < rows; r++) {
    row_top[(size_t)r] = y;
    y += row_h[(size_t)r] + rgap + between;
  }
  row_top[(size_t)rows] = y;
  for (size_t i = 0; i < n; i++) {
    kx_box *item = items[i];
    const line_item &it = at[i];
    double area = (rgap + between) * (it.row_span - 1);
    for (int32_t k = 0; k < it.row_span; k++) area += row_h[(size_t)(it.row + k)];
    double free_space = area - it.outer_h;
    kx_keyword_id align = self_or_container(item->style, KX_PROP_ALIGN_SELF, st, KX_PROP_ALIGN_ITEMS);
    double offset = 0, stretch_to = -1;
    if (word_is(align, KX_KW_STRETCH) || word_is(align, KX_KW_NORMAL)) {
      if (item->kind == KX_BOX_BLOCK && !is_length_or_mix(sv(item->style, KX_PROP_HEIGHT)) &&
          free_space > 0.5 && !is_subgrid_in(item, KX_PROP_GRID_TEMPLATE_ROWS))
        stretch_to = item->h + free_space;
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
    if (stretch_to >= 0) {
      // Laid out again at the height of its area, keeping its margins.
      double m[4];
      memcpy(m, item->margin, sizeof m);
      double x = item->x, y = item->y;
      layout_item_stretched(item, ts, offered[i], stretch_to);
      shift_box_tree(item, x + m[3] - (item->x + item->margin[3]), y + m[0] - (item->y + item->margin[0]));
      item->x = x;
      item->y = y;
      memcpy(item->margin, m, sizeof m);
    }
  }
  double content_bottom = bottom;
  if (H >= 0 && H > content_bottom - cy) content_bottom = cy + H;

  // The lines, for absolutely positioned children placed after the pass.
  grid_lines_record &rec = grid_state().lines[box];
  rec.cols.assign(col_line.begin(), col_line.begin() + nc + 1);
  for (double &v : rec.cols) v -= cx;
  rec.rows.assign(row_top.begin(), row_top.end());
  for (double &v : rec.rows) v -= cy;
  rec.cgap = cgap;
  rec.rgap = rgap;
  return content_bottom - cy;
}

// ---------------------------------------------------------------------------
// Entry
// ---------------------------------------------------------------------------

double layout_grid(kx_box *box, const kx_style *ts, double cx, double cy) {
  return layout_grid_lines(box, ts, cx, cy);
}
