// Painting whose cost is bounded: fill, stroke and clip of a path go to
// cairo when what cairo would spend on them is small, and otherwise through
// a coverage mask made here, whose cost grows only with the rows the path's
// edges cross and the pixels it covers.
//
// cairo's scan converter sorts the edges that cross each of 15 sample rows
// a pixel, so a path whose edges cross many rows together (a stroke of many
// random points, a dense waveform) costs it time with the square of its
// size; under a clip that is no set of boxes it also intersects every
// drawing with the clip's polygon first, at a cost that grows with all their
// crossings. The estimate below counts what those two steps depend on.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "graphics/graphics_internal.h"

// What cairo may spend on one call before the mask is used instead: the
// scan converter's edge-rows (each weighted by its sorting depth), and the
// polygon intersection's edges and crossings. Both are about 0.2 s of
// cairo's time on a current machine.
#define GFX_SCAN_BUDGET 1e7
#define GFX_CLIP_BUDGET 2e6
// The budgets are multiplied by this (a test seam: 0 sends every fill,
// stroke and clip through the mask).
static double g_budget_factor = 1;

void gfx_set_budget_for_testing(double factor) { g_budget_factor = factor; }

// Rows of the region the estimates walked since the last call.
static int64_t g_estimate_rows;

int64_t gfx_estimate_rows_for_testing(void) {
  int64_t rows = g_estimate_rows;
  g_estimate_rows = 0;
  return rows;
}

// A curve painted through the mask is cut into at most this many lines in
// all (its pieces then get longer than the flatness asks for).
#define GFX_MAX_FLAT_POINTS (1 << 21)
// Sample rows and columns per pixel of the mask.
#define GFX_SUB 4

namespace {

// ---------------------------------------------------------------------------
// The device-space path
// ---------------------------------------------------------------------------

// An integer device rectangle: x, y, width, height.
struct region {
  int32_t x, y, w, h;
};

// The part of the surface of `cr` inside its clip.
region clip_region(kx_canvas_state *state, cairo_t *cr) {
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  cairo_identity_matrix(cr);
  double x1, y1, x2, y2;
  cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
  cairo_set_matrix(cr, &m);
  x1 = fmax(floor(x1), 0), y1 = fmax(floor(y1), 0);
  x2 = fmin(ceil(x2), state->width), y2 = fmin(ceil(y2), state->height);
  region r = {0, 0, 0, 0};
  if (x2 > x1 && y2 > y1) r = {(int32_t)x1, (int32_t)y1, (int32_t)(x2 - x1), (int32_t)(y2 - y1)};
  return r;
}

// 1 when the box lo..hi, grown by `grow`, meets the region.
int box_meets(const region &r, const double lo[2], const double hi[2], double grow) {
  return hi[0] + grow >= r.x && lo[0] - grow <= r.x + r.w && hi[1] + grow >= r.y &&
         lo[1] - grow <= r.y + r.h;
}

void curve_box(const double *c, double lo[2], double hi[2]) {
  lo[0] = hi[0] = c[0];
  lo[1] = hi[1] = c[1];
  for (int i = 1; i < 4; i++)
    for (int axis = 0; axis < 2; axis++) {
      lo[axis] = fmin(lo[axis], c[2 * i + axis]);
      hi[axis] = fmax(hi[axis], c[2 * i + axis]);
    }
}

// The number of lines cairo cuts a curve into at the tolerance: uniform
// pieces of the parameter keep within it once their count passes the root
// of 3/4 of the larger second difference over the tolerance.
double curve_pieces(const double *c, double tolerance) {
  double d1 = hypot(c[0] - 2 * c[2] + c[4], c[1] - 2 * c[3] + c[5]);
  double d2 = hypot(c[2] - 2 * c[4] + c[6], c[3] - 2 * c[5] + c[7]);
  return fmax(1, ceil(sqrt(0.75 * fmax(d1, d2) / tolerance)));
}

// The length of a curve, near enough to keep a dash pattern in step past
// it: the mean of its chord and its control polygon.
double curve_length(const double *c) {
  double chord = hypot(c[6] - c[0], c[7] - c[1]);
  double polygon = hypot(c[2] - c[0], c[3] - c[1]) + hypot(c[4] - c[2], c[5] - c[3]) +
                   hypot(c[6] - c[4], c[7] - c[5]);
  return (chord + polygon) / 2;
}

// The lines of one subpath: device points, and for each line the length in
// the user space of the pen (for dashes).
struct polyline {
  std::vector<double> xy;
  std::vector<double> length;
  int closed = 0;
};

// The pen: the linear part of the user-to-device transform, its inverse,
// and the half width in user space.
struct pen {
  double a, b, c, d;      // device = (a x + c y, b x + d y)
  double ia, ib, ic, id;  // the inverse
  double half;
};

void pen_user(const pen &p, double dx, double dy, double *ux, double *uy) {
  *ux = p.ia * dx + p.ic * dy;
  *uy = p.ib * dx + p.id * dy;
}

void pen_device(const pen &p, double ux, double uy, double *dx, double *dy) {
  *dx = p.a * ux + p.c * uy;
  *dy = p.b * ux + p.d * uy;
}

// The path of `cr` in device space as polylines: curves meeting the region
// grown by `grow` cut at the tolerance (their pieces scaled down together
// should they pass GFX_MAX_FLAT_POINTS), others replaced by their chord.
// Lengths are measured through `pn` when given.
std::vector<polyline> flatten(const cairo_path_t *path, const region &r, double grow,
                              double tolerance, const pen *pn) {
  std::vector<polyline> out;
  if (!path || path->status != CAIRO_STATUS_SUCCESS) return out;
  // A first pass counts the pieces of the curves that are cut.
  double pieces = 0;
  double last[2] = {0, 0};
  for (int i = 0; i < path->num_data; i += path->data[i].header.length) {
    const cairo_path_data_t *d = &path->data[i];
    if (d->header.type == CAIRO_PATH_CURVE_TO) {
      double c[8] = {last[0], last[1], d[1].point.x, d[1].point.y,
                     d[2].point.x, d[2].point.y, d[3].point.x, d[3].point.y};
      double lo[2], hi[2];
      curve_box(c, lo, hi);
      if (box_meets(r, lo, hi, grow)) pieces += curve_pieces(c, tolerance);
    }
    if (d->header.length > 1) {
      last[0] = d[d->header.length - 1].point.x;
      last[1] = d[d->header.length - 1].point.y;
    }
  }
  double scale = pieces > GFX_MAX_FLAT_POINTS ? GFX_MAX_FLAT_POINTS / pieces : 1;

  polyline *cur = NULL;
  auto length_of = [pn](double dx, double dy) {
    if (!pn) return hypot(dx, dy);
    double ux, uy;
    pen_user(*pn, dx, dy, &ux, &uy);
    return hypot(ux, uy);
  };
  auto add = [&](double x, double y, double length) {
    cur->xy.push_back(x);
    cur->xy.push_back(y);
    cur->length.push_back(length);
  };
  for (int i = 0; i < path->num_data; i += path->data[i].header.length) {
    const cairo_path_data_t *d = &path->data[i];
    switch (d->header.type) {
      case CAIRO_PATH_MOVE_TO:
        out.emplace_back();
        cur = &out.back();
        cur->xy.push_back(d[1].point.x);
        cur->xy.push_back(d[1].point.y);
        break;
      case CAIRO_PATH_LINE_TO: {
        if (!cur) break;
        size_t n = cur->xy.size();
        add(d[1].point.x, d[1].point.y,
            length_of(d[1].point.x - cur->xy[n - 2], d[1].point.y - cur->xy[n - 1]));
        break;
      }
      case CAIRO_PATH_CURVE_TO: {
        if (!cur) break;
        size_t n = cur->xy.size();
        double c[8] = {cur->xy[n - 2], cur->xy[n - 1], d[1].point.x, d[1].point.y,
                       d[2].point.x, d[2].point.y, d[3].point.x, d[3].point.y};
        double lo[2], hi[2];
        curve_box(c, lo, hi);
        if (!box_meets(r, lo, hi, grow)) {
          double chord = length_of(c[6] - c[0], c[7] - c[1]);
          double ratio = hypot(c[6] - c[0], c[7] - c[1]);
          double length = curve_length(c);
          add(c[6], c[7], ratio > 0 ? chord * length / ratio : length_of(c[2] - c[0], c[3] - c[1]));
          break;
        }
        int count = (int)fmax(1, floor(curve_pieces(c, tolerance) * scale));
        double px = c[0], py = c[1];
        for (int k = 1; k <= count; k++) {
          double t = (double)k / count, s = 1 - t;
          double x = s * s * s * c[0] + 3 * s * s * t * c[2] + 3 * s * t * t * c[4] + t * t * t * c[6];
          double y = s * s * s * c[1] + 3 * s * s * t * c[3] + 3 * s * t * t * c[5] + t * t * t * c[7];
          add(x, y, length_of(x - px, y - py));
          px = x, py = y;
        }
        break;
      }
      case CAIRO_PATH_CLOSE_PATH: {
        // The line back to the start is drawn like the others.
        if (!cur) break;
        size_t n = cur->xy.size();
        if (cur->xy[n - 2] != cur->xy[0] || cur->xy[n - 1] != cur->xy[1])
          add(cur->xy[0], cur->xy[1], length_of(cur->xy[0] - cur->xy[n - 2], cur->xy[1] - cur->xy[n - 1]));
        cur->closed = 1;
        break;
      }
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// What cairo would spend
// ---------------------------------------------------------------------------

struct cost {
  double scan;       // edge-rows weighted by sorting depth
  double edges;      // edges in the region's rows
  double crossings;  // crossings among them, as estimated
};

// Calls `edge(y1, y2, curve)` for the rows each edge of the path spans:
// each line, each closing line, and for a curve the rows of its control
// points (`curve` points to its eight coordinates, else NULL).
template <typename F>
void path_edges(const cairo_path_t *path, F edge) {
  double last[2] = {0, 0}, start[2] = {0, 0};
  for (int i = 0; i < path->num_data; i += path->data[i].header.length) {
    const cairo_path_data_t *d = &path->data[i];
    switch (d->header.type) {
      case CAIRO_PATH_MOVE_TO:
        start[0] = last[0] = d[1].point.x;
        start[1] = last[1] = d[1].point.y;
        break;
      case CAIRO_PATH_LINE_TO:
        edge(last[1], d[1].point.y, (const double *)NULL);
        last[0] = d[1].point.x;
        last[1] = d[1].point.y;
        break;
      case CAIRO_PATH_CURVE_TO: {
        double c[8] = {last[0], last[1], d[1].point.x, d[1].point.y,
                       d[2].point.x, d[2].point.y, d[3].point.x, d[3].point.y};
        double lo[2], hi[2];
        curve_box(c, lo, hi);
        edge(lo[1], hi[1], (const double *)c);
        last[0] = c[6];
        last[1] = c[7];
        break;
      }
      case CAIRO_PATH_CLOSE_PATH:
        edge(last[1], start[1], (const double *)NULL);
        last[0] = start[0];
        last[1] = start[1];
        break;
    }
  }
}

// The edges of the path of `cr` (for a stroke each line counts three times:
// its two sides and a join) and the rows of the region they cross. Two
// edges sharing k rows may cross there; the crossings are estimated as the
// pairs sharing each row divided by the rows an edge spans on average. Only
// the rows between the path's highest and lowest edge (grown by `grow`) are
// counted: the others hold no edge, and a small path on a tall canvas costs
// what it would on a small one.
cost estimate(const cairo_path_t *path, const region &r, double grow, double tolerance,
              int stroke) {
  cost out = {0, 0, 0};
  if (!path || path->status != CAIRO_STATUS_SUCCESS || r.w <= 0 || r.h <= 0) return out;
  // The rows [a, b) an edge from y1 to y2 counts in; 0 when none.
  auto rows_of = [&](double y1, double y2, int32_t *a, int32_t *b) {
    double lo = fmin(y1, y2) - grow - r.y, hi = fmax(y1, y2) + grow - r.y;
    if (hi < 0 || lo > r.h) return 0;
    *a = (int32_t)fmax(0, floor(lo));
    *b = (int32_t)fmin(r.h, ceil(hi));
    if (*b <= *a) *b = *a + 1 <= r.h ? *a + 1 : *a;
    return *b > *a ? 1 : 0;
  };
  int32_t first = r.h, end = 0;
  path_edges(path, [&](double y1, double y2, const double *) {
    int32_t a, b;
    if (!rows_of(y1, y2, &a, &b)) return;
    first = a < first ? a : first;
    end = b > end ? b : end;
  });
  if (end <= first) return out;
  std::vector<double> rows((size_t)(end - first) + 1, 0);
  double weight = stroke ? 3 : 1, spans = 0, edges = 0;
  path_edges(path, [&](double y1, double y2, const double *curve) {
    int32_t a, b;
    if (!rows_of(y1, y2, &a, &b)) return;
    double count = 1;
    if (curve) {
      // cairo keeps a curve away from the clip as its chord; the pieces
      // of another cross at most the rows of its control points.
      double lo[2], hi[2];
      curve_box(curve, lo, hi);
      if (box_meets(r, lo, hi, grow)) count = curve_pieces(curve, tolerance);
    }
    rows[(size_t)(a - first)] += count * weight;
    rows[(size_t)(b - first)] -= count * weight;
    spans += (b - a) * count * weight;
    edges += count * weight;
  });
  double active = 0, pairs = 0;
  g_estimate_rows += end - first;
  for (int32_t y = first; y < end; y++) {
    active += rows[(size_t)(y - first)];
    if (active <= 0) continue;
    out.scan += active * (1 + log2(1 + active));
    pairs += active * active / 2;
  }
  out.edges = edges;
  out.crossings = spans > 0 ? pairs / (spans / edges) : 0;
  return out;
}

// At least what the estimate gives, from one walk over the path without a
// region or rows: each edge counted in all the rows it spans and the
// sorting depth of all edges, each curve in all its pieces, every pair of
// edges crossing. Where cairo may paint at these costs it may at the
// estimate's (each is at most its bound), and a small path costs no more
// than that walk, whatever the canvas's size.
cost bound(const cairo_path_t *path, double grow, double tolerance, int stroke) {
  cost out = {0, 0, 0};
  if (!path || path->status != CAIRO_STATUS_SUCCESS) return out;
  double weight = stroke ? 3 : 1, spans = 0, edges = 0;
  // An edge from y1 to y2 spans at most |y2 - y1| + 2 grow + 2 rows.
  auto add = [&](double y1, double y2, double count) {
    spans += (std::max(y1, y2) - std::min(y1, y2) + 2 * grow + 2) * count * weight;
    edges += count * weight;
  };
  double last[2] = {0, 0}, start[2] = {0, 0};
  for (int i = 0; i < path->num_data; i += path->data[i].header.length) {
    const cairo_path_data_t *d = &path->data[i];
    switch (d->header.type) {
      case CAIRO_PATH_MOVE_TO:
        start[0] = last[0] = d[1].point.x;
        start[1] = last[1] = d[1].point.y;
        break;
      case CAIRO_PATH_LINE_TO:
        add(last[1], d[1].point.y, 1);
        last[0] = d[1].point.x;
        last[1] = d[1].point.y;
        break;
      case CAIRO_PATH_CURVE_TO: {
        const double c[8] = {last[0], last[1], d[1].point.x, d[1].point.y,
                             d[2].point.x, d[2].point.y, d[3].point.x, d[3].point.y};
        // curve_pieces with the sum of the second differences' sides for
        // their length: no fewer pieces.
        double d1 = fabs(c[0] - 2 * c[2] + c[4]) + fabs(c[1] - 2 * c[3] + c[5]);
        double d2 = fabs(c[2] - 2 * c[4] + c[6]) + fabs(c[3] - 2 * c[5] + c[7]);
        double pieces = std::max(1.0, ceil(sqrt(0.75 * std::max(d1, d2) / tolerance)));
        add(std::min(std::min(c[1], c[3]), std::min(c[5], c[7])),
            std::max(std::max(c[1], c[3]), std::max(c[5], c[7])), pieces);
        last[0] = c[6];
        last[1] = c[7];
        break;
      }
      case CAIRO_PATH_CLOSE_PATH:
        add(last[1], start[1], 1);
        last[0] = start[0];
        last[1] = start[1];
        break;
    }
  }
  out.scan = spans * (1 + log2(1 + edges));
  out.edges = edges;
  out.crossings = edges * edges / 2;
  return out;
}

// What a fill or stroke costs cairo under the clip of `cr`, compared with
// the budgets: 1 when cairo may paint it.
int cairo_may_paint(kx_canvas_state *state, cairo_t *cr, const cost &c) {
  if (c.scan > GFX_SCAN_BUDGET * g_budget_factor) return 0;
  if (cr != state->cr || state->clip_edges <= 0) return 1;
  double n = c.edges + state->clip_edges;
  double clip = n * log2(2 + n) + c.crossings + c.edges * state->clip_edges + state->clip_crossings;
  return clip <= GFX_CLIP_BUDGET * g_budget_factor;
}

// ---------------------------------------------------------------------------
// The coverage mask
// ---------------------------------------------------------------------------
// Each pixel has GFX_SUB x GFX_SUB samples. For each sample row the edges
// crossing it add their direction to the first sample right of the
// crossing; a sweep along the row sums those into the winding number of
// each sample, and the pixel's coverage is the share of its samples inside.
// No edges are sorted, so crossings cost nothing; edges left of the region
// count once for all the rows they span.

struct raster_edge {
  double x, step;  // sample column at the first row, and its change a row
  int32_t first, last;
  int32_t dir;
};

struct raster {
  region r;
  std::vector<raster_edge> edges;
  std::vector<int32_t> left;  // winding change at the region's left, per sample row
};

void raster_init(raster *rs, const region &r) {
  rs->r = r;
  rs->edges.clear();
  rs->left.assign((size_t)r.h * GFX_SUB + 1, 0);
}

void raster_edge_add(raster *rs, double xa, double ya, double xb, double yb) {
  if (ya == yb) return;
  int32_t dir = 1;
  if (ya > yb) {
    std::swap(xa, xb);
    std::swap(ya, yb);
    dir = -1;
  }
  const region &r = rs->r;
  int32_t rows = r.h * GFX_SUB;
  // Sample row s lies at r.y + (s + 0.5) / GFX_SUB; the edge covers the
  // rows at or below ya and above yb.
  double fa = ceil((ya - r.y) * GFX_SUB - 0.5), fb = ceil((yb - r.y) * GFX_SUB - 0.5) - 1;
  if (fb < 0 || fa > rows - 1 || fb < fa) return;
  int32_t first = (int32_t)fmax(fa, 0), last = (int32_t)fmin(fb, rows - 1);
  if (last < first) return;
  double slope = (xb - xa) / (yb - ya);
  auto column = [&](int32_t s) {
    double y = r.y + (s + 0.5) / GFX_SUB;
    double x = xa + (y - ya) * slope;
    x = fmin(fmax(x, fmin(xa, xb)), fmax(xa, xb));
    return (x - r.x) * GFX_SUB - 0.5;
  };
  double x_first = column(first), x_last = column(last);
  double columns = (double)r.w * GFX_SUB;
  if (x_first >= columns && x_last >= columns) return;
  if (x_first <= 0 && x_last <= 0) {
    rs->left[(size_t)first] += dir;
    rs->left[(size_t)last + 1] -= dir;
    return;
  }
  double step = last > first ? (x_last - x_first) / (last - first) : 0;
  rs->edges.push_back({x_first, step, first, last, dir});
}

// The coverage of the edges as an A8 surface of the region's size (owned),
// or NULL when none can be made.
cairo_surface_t *raster_render(raster *rs, cairo_fill_rule_t rule) {
  const region &r = rs->r;
  cairo_surface_t *mask = cairo_image_surface_create(CAIRO_FORMAT_A8, r.w, r.h);
  if (cairo_surface_status(mask) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(mask);
    return NULL;
  }
  cairo_surface_flush(mask);
  uint8_t *pixels = cairo_image_surface_get_data(mask);
  int stride = cairo_image_surface_get_stride(mask);
  int32_t rows = r.h * GFX_SUB, columns = r.w * GFX_SUB;
  // Edges by the sample row they start at; the active ones are copied side
  // by side (OPTIMIZATION: stepping them then reads memory in order).
  size_t total = rs->edges.size();
  std::vector<int32_t> start((size_t)rows + 1, 0);
  for (const raster_edge &e : rs->edges) start[(size_t)e.first + 1]++;
  for (int32_t s = 0; s < rows; s++) start[(size_t)s + 1] += start[(size_t)s];
  raster_edge *sorted = g_new(raster_edge, total > 0 ? total : 1);
  {
    std::vector<int32_t> fill(start.begin(), start.end() - 1);
    for (const raster_edge &e : rs->edges) sorted[fill[(size_t)e.first]++] = e;
  }
  rs->edges.clear();
  rs->edges.shrink_to_fit();
  size_t capacity = 1024, n = 0;
  raster_edge *active = g_new(raster_edge, capacity);
  std::vector<int32_t> winding((size_t)columns + 1, 0);
  std::vector<uint8_t> count((size_t)r.w, 0);
  int32_t *wind = winding.data();
  uint8_t *cells = count.data();
  int32_t left = 0;
  int even_odd = rule == CAIRO_FILL_RULE_EVEN_ODD;
  for (int32_t s = 0; s < rows; s++) {
    size_t adding = (size_t)(start[(size_t)s + 1] - start[(size_t)s]);
    if (n + adding > capacity) {
      while (n + adding > capacity) capacity *= 2;
      active = g_renew(raster_edge, active, capacity);
    }
    memcpy(active + n, sorted + start[(size_t)s], adding * sizeof *active);
    n += adding;
    left += rs->left[(size_t)s];
    int32_t lo = columns, hi = 0;
    size_t kept = 0;
    for (size_t k = 0; k < n; k++) {
      raster_edge *e = &active[k];
      double x = e->x;
      int32_t j = columns;
      if (x <= 0) {
        j = 0;
      } else if (x < columns) {
        j = (int32_t)x;
        if (j < x) j++;
      }
      wind[j] += e->dir;
      if (j < lo) lo = j;
      if (j > hi) hi = j;
      if (e->last != s) {
        if (kept != k) active[kept] = *e;
        active[kept++].x = x + e->step;
      }
    }
    n = kept;
    // Samples left of the first crossing all have the winding `left`.
    int inside_left = even_odd ? (left & 1) : left != 0;
    int32_t first = lo < columns ? lo : columns;
    if (inside_left)
      for (int32_t j = 0; j < first; j++) cells[j / GFX_SUB]++;
    if (lo < columns) {
      int32_t w = left;
      for (int32_t j = lo; j < columns; j++) {
        w += wind[j];
        wind[j] = 0;
        if (even_odd ? (w & 1) : w != 0) cells[j / GFX_SUB]++;
        // Past the last crossing the winding is that of the row's right.
        if (j >= hi && w == left) {
          if (inside_left)
            for (int32_t t = j + 1; t < columns; t++) cells[t / GFX_SUB]++;
          break;
        }
      }
      wind[columns] = 0;
    }
    if (s % GFX_SUB == GFX_SUB - 1) {
      uint8_t *row = pixels + (size_t)(s / GFX_SUB) * stride;
      for (int32_t x = 0; x < r.w; x++) {
        row[x] = (uint8_t)((cells[x] * 255 + GFX_SUB * GFX_SUB / 2) / (GFX_SUB * GFX_SUB));
        cells[x] = 0;
      }
    }
  }
  g_free(active);
  g_free(sorted);
  cairo_surface_mark_dirty(mask);
  return mask;
}

// ---------------------------------------------------------------------------
// Strokes as pieces
// ---------------------------------------------------------------------------
// A stroke is the union of convex pieces: a quadrilateral about each line,
// a piece at each join and at each end; each piece is added with the same
// turning direction, so the nonzero rule fills their union. Pieces that do
// not reach the region are left out.

struct stroker {
  raster *rs;
  pen pn;
  cairo_line_cap_t cap;
  cairo_line_join_t join;
  double miter;         // miter limit
  double reach;         // how far a piece may reach from its point, device
  int disc_points;      // corners of the polygon standing for a round end
  // The dash pattern in user lengths, its period and offset; none when empty.
  std::vector<double> dashes;
  double period, offset;
};

// Adds the convex polygon of `n` device points, turned the common way.
void piece(stroker *st, const double *xy, int n) {
  double lo[2] = {xy[0], xy[1]}, hi[2] = {xy[0], xy[1]}, area = 0;
  for (int i = 0; i < n; i++) {
    const double *p = &xy[2 * i], *q = &xy[2 * ((i + 1) % n)];
    area += p[0] * q[1] - q[0] * p[1];
    for (int axis = 0; axis < 2; axis++) {
      lo[axis] = fmin(lo[axis], p[axis]);
      hi[axis] = fmax(hi[axis], p[axis]);
    }
  }
  if (area == 0 || !box_meets(st->rs->r, lo, hi, 1)) return;
  for (int i = 0; i < n; i++) {
    int a = area > 0 ? i : (i + 1) % n, b = area > 0 ? (i + 1) % n : i;
    raster_edge_add(st->rs, xy[2 * a], xy[2 * a + 1], xy[2 * b], xy[2 * b + 1]);
  }
}

int near_region(const stroker *st, double x, double y) {
  const double p[2] = {x, y};
  return box_meets(st->rs->r, p, p, st->reach + 1);
}

// The round end or join at (x, y): a polygon about the pen's ellipse.
void disc(stroker *st, double x, double y) {
  if (!near_region(st, x, y)) return;
  std::vector<double> xy;
  for (int k = 0; k < st->disc_points; k++) {
    double a = 2 * M_PI * k / st->disc_points, dx, dy;
    pen_device(st->pn, st->pn.half * cos(a), st->pn.half * sin(a), &dx, &dy);
    // The corners lie outside the circle and the sides' middles inside,
    // by about as much.
    double out = (1 + 1 / cos(M_PI / st->disc_points)) / 2;
    xy.push_back(x + dx * out);
    xy.push_back(y + dy * out);
  }
  piece(st, xy.data(), st->disc_points);
}

// The cap at the end (x, y) of a line whose user direction is (ux, uy)
// (a unit vector pointing out of the line).
void cap(stroker *st, double x, double y, double ux, double uy) {
  if (st->cap == CAIRO_LINE_CAP_ROUND) {
    disc(st, x, y);
  } else if (st->cap == CAIRO_LINE_CAP_SQUARE) {
    if (!near_region(st, x, y)) return;
    double h = st->pn.half, ox, oy, ex, ey;
    pen_device(st->pn, -uy * h, ux * h, &ox, &oy);
    pen_device(st->pn, ux * h, uy * h, &ex, &ey);
    const double xy[8] = {x + ox, y + oy, x + ox + ex, y + oy + ey,
                          x - ox + ex, y - oy + ey, x - ox, y - oy};
    piece(st, xy, 4);
  }
}

// The join at (x, y) from user direction u1 to u2 (unit vectors).
void join(stroker *st, double x, double y, double u1x, double u1y, double u2x, double u2y) {
  double cross = u1x * u2y - u1y * u2x, dot = u1x * u2x + u1y * u2y;
  if (fabs(cross) < 1e-12 && dot > 0) return;
  if (!near_region(st, x, y)) return;
  if (st->join == CAIRO_LINE_JOIN_ROUND) {
    disc(st, x, y);
    return;
  }
  // The outer side of the turn, and the ends of the two lines there.
  double side = cross > 0 ? -1 : 1, h = st->pn.half;
  double n1x = -u1y * h * side, n1y = u1x * h * side, n2x = -u2y * h * side, n2y = u2x * h * side;
  double ax, ay, bx, by;
  pen_device(st->pn, n1x, n1y, &ax, &ay);
  pen_device(st->pn, n2x, n2y, &bx, &by);
  if (st->join == CAIRO_LINE_JOIN_MITER && 2 <= st->miter * st->miter * (1 + dot) && 1 + dot > 0) {
    double mx, my;
    pen_device(st->pn, (n1x + n2x) / (1 + dot), (n1y + n2y) / (1 + dot), &mx, &my);
    const double xy[8] = {x, y, x + ax, y + ay, x + mx, y + my, x + bx, y + by};
    piece(st, xy, 4);
  } else {
    const double xy[6] = {x, y, x + ax, y + ay, x + bx, y + by};
    piece(st, xy, 3);
  }
}

// One stroked run of lines (a dash, or a whole subpath): its device points,
// closed when the subpath is and not dashed.
void run(stroker *st, const std::vector<double> &xy, int closed) {
  // A move alone draws nothing.
  size_t n = xy.size() / 2;
  if (n < 2) return;
  // The user direction of each line, unit length; lines of no length have
  // none and are passed over, as cairo does.
  std::vector<double> dir;
  std::vector<size_t> from;  // the index of each line's first point
  for (size_t i = 0; i + 1 < n; i++) {
    double ux, uy;
    pen_user(st->pn, xy[2 * i + 2] - xy[2 * i], xy[2 * i + 3] - xy[2 * i + 1], &ux, &uy);
    double length = hypot(ux, uy);
    if (!(length > 0) || !isfinite(length)) continue;
    dir.push_back(ux / length);
    dir.push_back(uy / length);
    from.push_back(i);
  }
  if (from.empty()) {
    // A run of no length: a dot or a square where the pen is round or
    // square, as cairo draws one.
    if (st->cap != CAIRO_LINE_CAP_BUTT) {
      cap(st, xy[0], xy[1], -1, 0);
      cap(st, xy[0], xy[1], 1, 0);
    }
    return;
  }
  double h = st->pn.half;
  for (size_t k = 0; k < from.size(); k++) {
    const double *a = &xy[2 * from[k]], *b = &xy[2 * from[k] + 2];
    double lo[2] = {fmin(a[0], b[0]), fmin(a[1], b[1])}, hi[2] = {fmax(a[0], b[0]), fmax(a[1], b[1])};
    if (box_meets(st->rs->r, lo, hi, st->reach + 1)) {
      double ox, oy;
      pen_device(st->pn, -dir[2 * k + 1] * h, dir[2 * k] * h, &ox, &oy);
      const double quad[8] = {a[0] + ox, a[1] + oy, b[0] + ox, b[1] + oy,
                              b[0] - ox, b[1] - oy, a[0] - ox, a[1] - oy};
      piece(st, quad, 4);
    }
    if (k + 1 < from.size())
      join(st, b[0], b[1], dir[2 * k], dir[2 * k + 1], dir[2 * k + 2], dir[2 * k + 3]);
  }
  size_t last = from.size() - 1;
  if (closed) {
    join(st, xy[2 * from[0]], xy[2 * from[0] + 1], dir[2 * last], dir[2 * last + 1], dir[0], dir[1]);
  } else {
    cap(st, xy[2 * from[0]], xy[2 * from[0] + 1], -dir[0], -dir[1]);
    cap(st, xy[2 * from[last] + 2], xy[2 * from[last] + 3], dir[2 * last], dir[2 * last + 1]);
  }
}

// The part of the segment a-b (as parameters t0..t1 of 0..1) within
// `grow` of the region; 0 when none is.
int segment_near(const region &r, const double *a, const double *b, double grow, double *t0,
                 double *t1) {
  const double box[4] = {r.x - grow, r.y - grow, r.x + r.w + grow, r.y + r.h + grow};
  double d[2] = {b[0] - a[0], b[1] - a[1]};
  *t0 = 0, *t1 = 1;
  for (int axis = 0; axis < 2; axis++) {
    double low = box[axis] - a[axis], high = box[axis + 2] - a[axis];
    if (d[axis] == 0) {
      if (low > 0 || high < 0) return 0;
      continue;
    }
    double u = low / d[axis], v = high / d[axis];
    if (u > v) std::swap(u, v);
    *t0 = fmax(*t0, u);
    *t1 = fmin(*t1, v);
  }
  return *t1 >= *t0;
}

// A subpath cut into dashes: the on parts of the pattern become runs. Along
// the parts of its lines out of reach of the region the pattern moves on
// without its dashes being made one by one (a run that crosses into such a
// part is cut there; its ends there do not reach the region).
void dashed(stroker *st, const polyline &line) {
  size_t n = line.xy.size() / 2, count = st->dashes.size();
  // The pattern restarts at each subpath, at the offset.
  size_t index = 0;
  double phase = fmod(st->offset, st->period);
  if (phase < 0) phase += st->period;
  while (phase >= st->dashes[index]) {
    phase -= st->dashes[index];
    index = (index + 1) % count;
  }
  double left = st->dashes[index] - phase;  // of the current dash or gap
  int on = index % 2 == 0;
  std::vector<double> current;
  if (on) current.insert(current.end(), line.xy.begin(), line.xy.begin() + 2);
  auto flush = [&]() {
    if (!current.empty()) run(st, current, 0);
    current.clear();
  };
  // Moves the pattern on by `distance` without dashes, to the point `to`.
  auto skip = [&](double distance, const double *to) {
    if (!(distance > 0)) return;
    flush();
    if (distance < left) {
      left -= distance;
    } else {
      double rest = fmod(distance - left, st->period);
      index = (index + 1) % count;
      while (rest >= st->dashes[index]) {
        rest -= st->dashes[index];
        index = (index + 1) % count;
      }
      left = st->dashes[index] - rest;
    }
    on = index % 2 == 0;
    if (on) current.insert(current.end(), to, to + 2);
  };
  for (size_t i = 0; i + 1 < n; i++) {
    const double *a = &line.xy[2 * i], *b = &line.xy[2 * i + 2];
    double length = line.length[i], t0, t1;
    if (!segment_near(st->rs->r, a, b, st->reach + 1, &t0, &t1)) t0 = t1 = 1;
    const double p0[2] = {a[0] + (b[0] - a[0]) * t0, a[1] + (b[1] - a[1]) * t0};
    skip(length * t0, p0);
    // The dashes along the part in reach, one by one.
    double done = length * t0, end = length * t1;
    while (end - done > left) {
      done += left;
      double t = length > 0 ? done / length : 1;
      current.push_back(a[0] + (b[0] - a[0]) * t);
      current.push_back(a[1] + (b[1] - a[1]) * t);
      if (on) flush();
      index = (index + 1) % count;
      left = st->dashes[index];
      on = index % 2 == 0;
      if (!on) current.clear();
    }
    left -= end - done;
    if (t1 >= 1) {
      if (on) current.insert(current.end(), b, b + 2);
    } else {
      const double p1[2] = {a[0] + (b[0] - a[0]) * t1, a[1] + (b[1] - a[1]) * t1};
      if (on) current.insert(current.end(), p1, p1 + 2);
      skip(length - end, b);
    }
  }
  flush();
}

}  // namespace

// ---------------------------------------------------------------------------
// Fill, stroke and clip
// ---------------------------------------------------------------------------

// The canvas's path keeps points up to KX_CANVAS_PATH_REACH away, which
// cairo fills wrong: when the path of `cr` reaches further than
// KX_CANVAS_REACH, it is set aside (returned, for gfx_path_back) and a copy
// moved into that box takes its place. NULL when nothing had to move.
// *painted receives a copy of the path then in `cr`, in device space
// (owned).
static cairo_path_t *paintable_path(kx_canvas_state *state, cairo_t *cr, cairo_path_t **painted) {
  cairo_path_t *path = gfx_path_copy(cr);
  *painted = path;
  int inside = path->status == CAIRO_STATUS_SUCCESS;
  for (int i = 0; inside && i < path->num_data; i += path->data[i].header.length) {
    const cairo_path_data_t *d = &path->data[i];
    for (int k = 1; k < d->header.length; k++) {
      double x = d[k].point.x, y = d[k].point.y;
      if (x < -KX_CANVAS_REACH || x > state->width + KX_CANVAS_REACH || y < -KX_CANVAS_REACH ||
          y > state->height + KX_CANVAS_REACH)
        inside = 0;
    }
  }
  if (inside || path->status != CAIRO_STATUS_SUCCESS) return NULL;
  cairo_matrix_t m, identity;
  cairo_get_matrix(cr, &m);
  cairo_matrix_init_identity(&identity);
  cairo_identity_matrix(cr);
  cairo_new_path(cr);
  gfx_path moved;
  gfx_path_init_canvas(&moved, cr, state->width, state->height, &identity, KX_CANVAS_REACH);
  gfx_path_append_cairo(&moved, path);
  cairo_set_matrix(cr, &m);
  *painted = gfx_path_copy(cr);
  return path;
}

// Paints the source of `cr` through the coverage `mask` of region `r`.
static void paint_mask(cairo_t *cr, cairo_surface_t *mask, const region &r) {
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  cairo_identity_matrix(cr);
  cairo_mask_surface(cr, mask, r.x, r.y);
  cairo_set_matrix(cr, &m);
}

// The coverage of the path of `cr` filled with `rule` in region `r`
// (owned), or NULL.
static cairo_surface_t *fill_coverage(cairo_t *cr, const region &r, cairo_fill_rule_t rule) {
  cairo_path_t *path = gfx_path_copy(cr);
  std::vector<polyline> lines = flatten(path, r, 0, cairo_get_tolerance(cr), NULL);
  cairo_path_destroy(path);
  raster rs;
  raster_init(&rs, r);
  size_t points = 0;
  for (const polyline &line : lines) points += line.xy.size() / 2;
  rs.edges.reserve(points);
  for (const polyline &line : lines) {
    size_t n = line.xy.size() / 2;
    for (size_t i = 0; i < n; i++) {
      size_t j = (i + 1) % n;
      raster_edge_add(&rs, line.xy[2 * i], line.xy[2 * i + 1], line.xy[2 * j], line.xy[2 * j + 1]);
    }
  }
  return raster_render(&rs, rule);
}

void gfx_fill_path(kx_canvas_state *state, cairo_t *cr, cairo_fill_rule_t rule) {
  cairo_set_fill_rule(cr, rule);
  cairo_path_t *path;
  cairo_path_t *original = paintable_path(state, cr, &path);
  region r = {0, 0, 0, 0};
  double tolerance = cairo_get_tolerance(cr);
  int mine = 0;
  if (!cairo_may_paint(state, cr, bound(path, 0, tolerance, 0))) {
    r = clip_region(state, cr);
    if (r.w > 0 && r.h > 0) mine = !cairo_may_paint(state, cr, estimate(path, r, 0, tolerance, 0));
  }
  cairo_path_destroy(path);
  if (mine) {
    cairo_surface_t *mask = fill_coverage(cr, r, rule);
    if (mask) paint_mask(cr, mask, r);
    cairo_surface_destroy(mask);
  } else {
    cairo_fill_preserve(cr);
  }
  if (original) gfx_path_back(cr, original);
}

// The pen of `cr` for the record's line width, its half width in device
// pixels kept within half of KX_CANVAS_REACH (so that its edges stay within
// what cairo fills right, beyond the box the path is kept in).
static pen pen_of(kx_canvas_state *state, cairo_t *cr) {
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  pen p = {m.xx, m.yx, m.xy, m.yy, 1, 0, 0, 1, state->line_width / 2};
  double det = m.xx * m.yy - m.xy * m.yx;
  if (det != 0 && isfinite(det)) {
    p.ia = m.yy / det, p.ib = -m.yx / det, p.ic = -m.xy / det, p.id = m.xx / det;
  }
  double stretch = gfx_matrix_stretch(&m);
  if (p.half * stretch > KX_CANVAS_REACH / 2) p.half = KX_CANVAS_REACH / 2 / stretch;
  return p;
}

void gfx_stroke_path(kx_canvas_state *state, cairo_t *cr) {
  pen pn = pen_of(state, cr);
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  double stretch = gfx_matrix_stretch(&m), half = pn.half * stretch;
  // A miter reaches the limit times the half width from its corner.
  double miter = cairo_get_miter_limit(cr), limit = miter;
  if (cairo_get_line_join(cr) == CAIRO_LINE_JOIN_MITER && limit * half > KX_CANVAS_REACH / 2)
    limit = fmax(1, KX_CANVAS_REACH / 2 / half);
  double reach = half * fmax(cairo_get_line_join(cr) == CAIRO_LINE_JOIN_MITER ? limit : 1,
                             cairo_get_line_cap(cr) == CAIRO_LINE_CAP_SQUARE ? M_SQRT2 : 1);
  cairo_set_line_width(cr, 2 * pn.half);
  cairo_set_miter_limit(cr, limit);
  cairo_path_t *path;
  cairo_path_t *original = paintable_path(state, cr, &path);
  // The dashes are counted on the path as cairo or the mask strokes it.
  gfx_bound_dashes(cr, 0);
  region r = {0, 0, 0, 0};
  int mine = 0;
  if (!cairo_may_paint(state, cr, bound(path, reach, cairo_get_tolerance(cr), 1)))
    r = clip_region(state, cr);
  if (r.w > 0 && r.h > 0) {
    cost c = estimate(path, r, reach, cairo_get_tolerance(cr), 1);
    mine = !cairo_may_paint(state, cr, c);
    if (mine) {
      stroker st;
      raster rs;
      raster_init(&rs, r);
      st.rs = &rs;
      st.pn = pn;
      st.cap = cairo_get_line_cap(cr);
      st.join = cairo_get_line_join(cr);
      st.miter = limit;
      st.reach = reach;
      // Corners enough to keep within a tenth of a pixel of the circle.
      st.disc_points =
          half <= 0.1 ? 8 : (int)fmin(128, fmax(8, ceil(M_PI / acos(fmax(0, 1 - 0.1 / half)))));
      st.offset = 0;
      st.period = 0;
      int count = cairo_get_dash_count(cr);
      if (count > 0) {
        st.dashes.resize((size_t)count);
        cairo_get_dash(cr, st.dashes.data(), &st.offset);
        for (double d : st.dashes) st.period += d;
        // cairo repeats an odd list twice over.
        if (count % 2) st.dashes.insert(st.dashes.end(), st.dashes.begin(), st.dashes.end());
        if (count % 2) st.period *= 2;
        if (!(st.period > 0) || !isfinite(st.period)) st.dashes.clear();
      }
      std::vector<polyline> lines = flatten(path, r, reach, cairo_get_tolerance(cr), &pn);
      // About eight edges a line: its four sides and a join.
      size_t points = 0;
      for (const polyline &line : lines) points += line.length.size();
      rs.edges.reserve(points * 8);
      for (const polyline &line : lines) {
        if (!st.dashes.empty())
          dashed(&st, line);
        else
          run(&st, line.xy, line.closed);
      }
      cairo_surface_t *mask = raster_render(&rs, CAIRO_FILL_RULE_WINDING);
      if (mask) paint_mask(cr, mask, r);
      cairo_surface_destroy(mask);
    }
  }
  cairo_path_destroy(path);
  if (!mine) cairo_stroke_preserve(cr);
  cairo_set_miter_limit(cr, miter);
  if (original) gfx_path_back(cr, original);
}

// The clip made pixel boxes: where `mask` (region `r`) is at least half
// covered.
static void clip_to_boxes(cairo_t *cr, cairo_surface_t *mask, const region &r) {
  cairo_surface_flush(mask);
  const uint8_t *pixels = cairo_image_surface_get_data(mask);
  int stride = cairo_image_surface_get_stride(mask);
  cairo_path_t *saved = gfx_path_aside(cr);
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  cairo_identity_matrix(cr);
  // Runs of covered pixels, each grown downwards while the rows below have
  // the same run.
  struct box {
    int32_t x1, x2, y1;
  };
  std::vector<box> open, next;
  auto close = [&](const box &b, int32_t y2) {
    cairo_rectangle(cr, r.x + b.x1, r.y + b.y1, b.x2 - b.x1, y2 - b.y1);
  };
  for (int32_t y = 0; y <= r.h; y++) {
    next.clear();
    size_t k = 0;
    for (int32_t x = 0; y < r.h && x < r.w;) {
      const uint8_t *row = pixels + (size_t)y * stride;
      if (row[x] < 128) {
        x++;
        continue;
      }
      int32_t x1 = x;
      while (x < r.w && row[x] >= 128) x++;
      while (k < open.size() && open[k].x1 < x1) close(open[k++], y);
      if (k < open.size() && open[k].x1 == x1 && open[k].x2 == x) {
        next.push_back(open[k++]);
      } else {
        next.push_back({x1, x, y});
      }
    }
    while (k < open.size()) close(open[k++], y);
    open.swap(next);
  }
  cairo_reset_clip(cr);
  // Nothing covered leaves nothing to draw in: an empty box says so.
  if (!cairo_has_current_point(cr)) cairo_rectangle(cr, 0, 0, 0, 0);
  cairo_clip(cr);
  cairo_set_matrix(cr, &m);
  gfx_path_back(cr, saved);
}

// 1 when every line of `path`, the closing ones too, runs along an axis.
static int along_axes(const cairo_path_t *path) {
  int ok = path->status == CAIRO_STATUS_SUCCESS;
  double last[2] = {0, 0}, start[2] = {0, 0};
  auto aligned = [&](const double to[2]) { return to[0] == last[0] || to[1] == last[1]; };
  for (int i = 0; ok && i < path->num_data; i += path->data[i].header.length) {
    const cairo_path_data_t *d = &path->data[i];
    if (d->header.type == CAIRO_PATH_CURVE_TO) {
      ok = 0;
    } else if (d->header.type == CAIRO_PATH_MOVE_TO) {
      ok = aligned(start);
      start[0] = last[0] = d[1].point.x;
      start[1] = last[1] = d[1].point.y;
    } else {
      const double to[2] = {d->header.type == CAIRO_PATH_CLOSE_PATH ? start[0] : d[1].point.x,
                            d->header.type == CAIRO_PATH_CLOSE_PATH ? start[1] : d[1].point.y};
      ok = aligned(to);
      last[0] = to[0];
      last[1] = to[1];
    }
  }
  return ok && aligned(start);
}

static void clip_with_path(kx_canvas_state *state, cairo_fill_rule_t rule,
                           const cairo_path_t *path);

void gfx_clip_path(kx_canvas_state *state, cairo_fill_rule_t rule) {
  cairo_t *cr = state->cr;
  cairo_path_t *path;
  cairo_path_t *original = paintable_path(state, cr, &path);
  clip_with_path(state, rule, path);
  cairo_path_destroy(path);
  if (original) gfx_path_back(cr, original);
}

static void clip_with_path(kx_canvas_state *state, cairo_fill_rule_t rule,
                           const cairo_path_t *path) {
  cairo_t *cr = state->cr;
  region r = clip_region(state, cr);
  cost c = estimate(path, r, 0, cairo_get_tolerance(cr), 0);
  // A path of lines along the axes makes cairo a clip of boxes, which costs
  // later calls nothing much.
  int boxes = along_axes(path);
  double edges = boxes ? 0 : c.edges;
  double crossings = boxes ? 0 : c.crossings + c.edges * state->clip_edges;
  double n = state->clip_edges + edges;
  if (c.scan <= GFX_SCAN_BUDGET * g_budget_factor &&
      n * log2(2 + n) + state->clip_crossings + crossings <= GFX_CLIP_BUDGET * g_budget_factor) {
    cairo_fill_rule_t before = cairo_get_fill_rule(cr);
    cairo_set_fill_rule(cr, rule);
    cairo_clip_preserve(cr);
    cairo_set_fill_rule(cr, before);
    state->clip_edges = n;
    state->clip_crossings += crossings;
    return;
  }
  // Past the budget the clip becomes the pixels both it and the path cover,
  // as boxes.
  if (r.w <= 0 || r.h <= 0) return;
  cairo_surface_t *mine = fill_coverage(cr, r, rule);
  cairo_surface_t *both = mine ? cairo_image_surface_create(CAIRO_FORMAT_A8, r.w, r.h) : NULL;
  if (both && cairo_surface_status(both) == CAIRO_STATUS_SUCCESS) {
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    cairo_identity_matrix(cr);
    cairo_push_group_with_content(cr, CAIRO_CONTENT_ALPHA);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    cairo_mask_surface(cr, mine, r.x, r.y);
    cairo_pattern_t *group = cairo_pop_group(cr);
    cairo_set_matrix(cr, &m);
    cairo_t *out = cairo_create(both);
    cairo_translate(out, -r.x, -r.y);
    cairo_set_source(out, group);
    cairo_set_operator(out, CAIRO_OPERATOR_SOURCE);
    cairo_paint(out);
    cairo_destroy(out);
    cairo_pattern_destroy(group);
    clip_to_boxes(cr, both, r);
    state->clip_edges = state->clip_crossings = 0;
  }
  if (both) cairo_surface_destroy(both);
  if (mine) cairo_surface_destroy(mine);
}
