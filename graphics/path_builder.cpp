// How points enter a path: the canvas's current path, which cairo keeps in
// device space, with every point first checked against a box about the
// canvas (KX_CANVAS_PATH_REACH or KX_CANVAS_REACH) and a segment that
// leaves it cut and moved onto its edge; and the stored path of a Path2D,
// kept as doubles in its own space.
#include <math.h>
#include <string.h>

#include <utility>
#include <vector>

#include "graphics/graphics_internal.h"

void gfx_path_init_canvas(gfx_path *p, cairo_t *cr, int32_t width, int32_t height,
                          const cairo_matrix_t *m, double reach) {
  memset(p, 0, sizeof *p);
  p->kind = GFX_PATH_CANVAS;
  p->cr = cr;
  p->m = *m;
  p->reach = reach;
  p->box[0] = -reach;
  p->box[1] = -reach;
  p->box[2] = width + reach;
  p->box[3] = height + reach;
  p->tolerance = cairo_get_tolerance(cr);
}

void gfx_path_init_stored(gfx_path *p) {
  memset(p, 0, sizeof *p);
  p->kind = GFX_PATH_STORED;
  cairo_matrix_init_identity(&p->m);
  // cairo's default, which a Path2D's arcs were always made for.
  p->tolerance = 0.1;
  p->data = g_array_new(FALSE, FALSE, sizeof(cairo_path_data_t));
}

void gfx_path_clear(gfx_path *p) {
  if (p->data) g_array_free(p->data, TRUE);
  p->data = NULL;
}

// ---------------------------------------------------------------------------
// Device points
// ---------------------------------------------------------------------------

// Beyond this a device coordinate is as good as infinitely far; keeping
// points below it leaves room for the differences and products below.
#define GFX_FAR 1e300

// The device point of the user point (x, y). A transform that takes it past
// GFX_FAR (or past the doubles) gives the point at GFX_FAR in the same
// direction from the origin, worked out on the point and transform scaled
// down together.
static void to_device(const gfx_path *p, double x, double y, double d[2]) {
  d[0] = x, d[1] = y;
  if (p->kind == GFX_PATH_CANVAS) cairo_matrix_transform_point(&p->m, &d[0], &d[1]);
  if (isfinite(d[0]) && isfinite(d[1]) && fabs(d[0]) <= GFX_FAR && fabs(d[1]) <= GFX_FAR)
    return;
  const cairo_matrix_t &m = p->m;
  double k = 0x1p-600;
  double sx = x * k, sy = y * k;
  double dx = m.xx * sx + m.xy * sy + m.x0 * k, dy = m.yx * sx + m.yy * sy + m.y0 * k;
  double big = fmax(fabs(dx), fabs(dy));
  if (!(big > 0) || !isfinite(big)) {
    d[0] = d[1] = 0;
    return;
  }
  d[0] = dx / big * GFX_FAR;
  d[1] = dy / big * GFX_FAR;
}

static int in_box(const gfx_path *p, const double d[2]) {
  return d[0] >= p->box[0] && d[0] <= p->box[2] && d[1] >= p->box[1] && d[1] <= p->box[3];
}

static void clamp_point(const gfx_path *p, const double d[2], double out[2]) {
  out[0] = fmin(fmax(d[0], p->box[0]), p->box[2]);
  out[1] = fmin(fmax(d[1], p->box[1]), p->box[3]);
}

// ---------------------------------------------------------------------------
// Points moved onto the box's edge
// ---------------------------------------------------------------------------
// A segment from a to b is cut where it crosses the lines of the box's four
// sides; each piece then lies in one of the nine regions those lines make,
// where moving a point to the nearest point of the box is an affine map, so
// the piece moved is the segment between its moved ends. Moving a point
// outside the box to the box's edge never passes through the box, so the
// winding number of every point inside is kept. Moved points are collected
// and handed to cairo once per call, with runs along one side merged.

struct moved_points {
  std::vector<double> xy;  // device points, two numbers each
};

static int same_side(const gfx_path *p, const double *a, const double *b, const double *c) {
  for (int axis = 0; axis < 2; axis++)
    for (int side = 0; side < 2; side++) {
      double edge = p->box[axis + 2 * side];
      if (a[axis] == edge && b[axis] == edge && c[axis] == edge) return 1;
    }
  return 0;
}

static void moved_add(const gfx_path *p, moved_points *out, const double d[2]) {
  double c[2];
  clamp_point(p, d, c);
  size_t n = out->xy.size() / 2;
  if (n >= 1 && out->xy[2 * n - 2] == c[0] && out->xy[2 * n - 1] == c[1]) return;
  if (n >= 2 && same_side(p, &out->xy[2 * n - 4], &out->xy[2 * n - 2], c)) {
    out->xy[2 * n - 2] = c[0];
    out->xy[2 * n - 1] = c[1];
    return;
  }
  out->xy.push_back(c[0]);
  out->xy.push_back(c[1]);
}

// The pieces of the segment a-b after a (b included), moved onto the box.
static void moved_line(const gfx_path *p, moved_points *out, const double a[2], const double b[2]) {
  double t[4];
  int n = 0;
  for (int axis = 0; axis < 2; axis++) {
    double delta = b[axis] - a[axis];
    if (delta == 0) continue;
    for (int side = 0; side < 2; side++) {
      double u = (p->box[axis + 2 * side] - a[axis]) / delta;
      if (u > 0 && u < 1) t[n++] = u;
    }
  }
  for (int i = 1; i < n; i++)
    for (int k = i; k > 0 && t[k] < t[k - 1]; k--) std::swap(t[k], t[k - 1]);
  for (int i = 0; i < n; i++) {
    const double d[2] = {a[0] + (b[0] - a[0]) * t[i], a[1] + (b[1] - a[1]) * t[i]};
    moved_add(p, out, d);
  }
  moved_add(p, out, b);
}

// Hands the collected points to cairo as line segments in device space.
static void moved_flush(gfx_path *p, moved_points *out) {
  if (out->xy.empty()) return;
  cairo_identity_matrix(p->cr);
  for (size_t i = 0; i < out->xy.size(); i += 2) cairo_line_to(p->cr, out->xy[i], out->xy[i + 1]);
  cairo_set_matrix(p->cr, &p->m);
  out->xy.clear();
}

// ---------------------------------------------------------------------------
// Curves that leave the box
// ---------------------------------------------------------------------------
// A curve piece inside the box goes to cairo as it is. A piece whose control
// points lie outside the area near the canvas (within half the box's reach)
// becomes its chord: the piece
// and its chord bound a region inside their convex hull, which holds no
// point near the canvas, so no such point's winding number changes. Other
// pieces are halved, at most GFX_CURVE_DEPTH times (a piece that small and
// still that close to the canvas, with ends this far out, has no precision
// left to draw with).
#define GFX_CURVE_DEPTH 40

static int hull_near(const gfx_path *p, const double c[8]) {
  double lo[2] = {c[0], c[1]}, hi[2] = {c[0], c[1]};
  for (int i = 1; i < 4; i++)
    for (int axis = 0; axis < 2; axis++) {
      lo[axis] = fmin(lo[axis], c[2 * i + axis]);
      hi[axis] = fmax(hi[axis], c[2 * i + axis]);
    }
  double near = p->reach / 2;
  return hi[0] >= p->box[0] + near && lo[0] <= p->box[2] - near && hi[1] >= p->box[1] + near &&
         lo[1] <= p->box[3] - near;
}

static void curve_piece(gfx_path *p, moved_points *moved, const double c[8], int depth) {
  int inside = 1;
  for (int i = 0; i < 4 && inside; i++) inside = in_box(p, &c[2 * i]);
  if (inside) {
    moved_flush(p, moved);
    cairo_identity_matrix(p->cr);
    cairo_curve_to(p->cr, c[2], c[3], c[4], c[5], c[6], c[7]);
    cairo_set_matrix(p->cr, &p->m);
  } else if (depth >= GFX_CURVE_DEPTH || !hull_near(p, c)) {
    moved_line(p, moved, c, &c[6]);
  } else {
    // de Casteljau at one half.
    double ab[2], bc[2], cd[2], abc[2], bcd[2], mid[2];
    for (int k = 0; k < 2; k++) {
      ab[k] = (c[k] + c[2 + k]) / 2;
      bc[k] = (c[2 + k] + c[4 + k]) / 2;
      cd[k] = (c[4 + k] + c[6 + k]) / 2;
      abc[k] = (ab[k] + bc[k]) / 2;
      bcd[k] = (bc[k] + cd[k]) / 2;
      mid[k] = (abc[k] + bcd[k]) / 2;
    }
    const double left[8] = {c[0], c[1], ab[0], ab[1], abc[0], abc[1], mid[0], mid[1]};
    const double right[8] = {mid[0], mid[1], bcd[0], bcd[1], cd[0], cd[1], c[6], c[7]};
    curve_piece(p, moved, left, depth + 1);
    curve_piece(p, moved, right, depth + 1);
  }
}

// ---------------------------------------------------------------------------
// The stored path
// ---------------------------------------------------------------------------

static void store(gfx_path *p, cairo_path_data_type_t type, const double *xy, int points) {
  cairo_path_data_t head;
  head.header.type = type;
  head.header.length = points + 1;
  g_array_append_val(p->data, head);
  for (int i = 0; i < points; i++) {
    cairo_path_data_t point;
    point.point.x = xy[2 * i];
    point.point.y = xy[2 * i + 1];
    g_array_append_val(p->data, point);
  }
}

// A segment after a closed subpath starts from the subpath's start, which
// the stored path then names with a move, as cairo's own paths do.
static void store_reopen(gfx_path *p) {
  if (!p->reopen) return;
  p->reopen = 0;
  store(p, CAIRO_PATH_MOVE_TO, p->last, 1);
}

// ---------------------------------------------------------------------------
// Path calls
// ---------------------------------------------------------------------------

void gfx_path_new(gfx_path *p) {
  p->has_last = 0;
  p->reopen = 0;
  if (p->kind == GFX_PATH_CANVAS)
    cairo_new_path(p->cr);
  else
    g_array_set_size(p->data, 0);
}

void gfx_path_new_sub(gfx_path *p) {
  p->has_last = 0;
  p->reopen = 0;
  if (p->kind == GFX_PATH_CANVAS) cairo_new_sub_path(p->cr);
}

void gfx_path_move_to(gfx_path *p, double x, double y) {
  double d[2];
  to_device(p, x, y, d);
  p->reopen = 0;
  if (p->kind == GFX_PATH_STORED) {
    store(p, CAIRO_PATH_MOVE_TO, d, 1);
  } else if (in_box(p, d)) {
    cairo_move_to(p->cr, x, y);
  } else {
    double c[2];
    clamp_point(p, d, c);
    cairo_identity_matrix(p->cr);
    cairo_move_to(p->cr, c[0], c[1]);
    cairo_set_matrix(p->cr, &p->m);
  }
  p->last[0] = p->start[0] = d[0];
  p->last[1] = p->start[1] = d[1];
  p->has_last = 1;
}

// The line from the last point to the device point d.
static void line_to_device(gfx_path *p, const double d[2], double x, double y) {
  if (p->kind == GFX_PATH_STORED) {
    store_reopen(p);
    store(p, CAIRO_PATH_LINE_TO, d, 1);
  } else if (in_box(p, p->last) && in_box(p, d)) {
    cairo_line_to(p->cr, x, y);
  } else {
    moved_points moved;
    moved_line(p, &moved, p->last, d);
    moved_flush(p, &moved);
  }
  p->last[0] = d[0];
  p->last[1] = d[1];
}

void gfx_path_line_to(gfx_path *p, double x, double y) {
  if (!p->has_last) {
    gfx_path_move_to(p, x, y);
    return;
  }
  double d[2];
  to_device(p, x, y, d);
  line_to_device(p, d, x, y);
}

void gfx_path_curve_to(gfx_path *p, double x1, double y1, double x2, double y2, double x3,
                       double y3) {
  if (!p->has_last) gfx_path_move_to(p, x1, y1);
  double c[8] = {p->last[0], p->last[1]};
  to_device(p, x1, y1, &c[2]);
  to_device(p, x2, y2, &c[4]);
  to_device(p, x3, y3, &c[6]);
  if (p->kind == GFX_PATH_STORED) {
    store_reopen(p);
    store(p, CAIRO_PATH_CURVE_TO, &c[2], 3);
  } else if (in_box(p, &c[0]) && in_box(p, &c[2]) && in_box(p, &c[4]) && in_box(p, &c[6])) {
    cairo_curve_to(p->cr, x1, y1, x2, y2, x3, y3);
  } else {
    moved_points moved;
    curve_piece(p, &moved, c, 0);
    moved_flush(p, &moved);
  }
  p->last[0] = c[6];
  p->last[1] = c[7];
}

void gfx_path_close(gfx_path *p) {
  if (!p->has_last) return;
  if (p->kind == GFX_PATH_STORED) {
    store_reopen(p);
    store(p, CAIRO_PATH_CLOSE_PATH, NULL, 0);
    p->reopen = 1;
  } else {
    if (!in_box(p, p->last) || !in_box(p, p->start)) {
      moved_points moved;
      moved_line(p, &moved, p->last, p->start);
      moved_flush(p, &moved);
    }
    cairo_close_path(p->cr);
  }
  p->last[0] = p->start[0];
  p->last[1] = p->start[1];
}

void gfx_path_rectangle(gfx_path *p, double x, double y, double w, double h) {
  double corners[4][2];
  to_device(p, x, y, corners[0]);
  to_device(p, x + w, y, corners[1]);
  to_device(p, x + w, y + h, corners[2]);
  to_device(p, x, y + h, corners[3]);
  int inside = p->kind == GFX_PATH_CANVAS;
  for (int i = 0; i < 4 && inside; i++) inside = in_box(p, corners[i]);
  if (!inside) {
    gfx_path_move_to(p, x, y);
    gfx_path_line_to(p, x + w, y);
    gfx_path_line_to(p, x + w, y + h);
    gfx_path_line_to(p, x, y + h);
    gfx_path_close(p);
    return;
  }
  cairo_rectangle(p->cr, x, y, w, h);
  p->last[0] = p->start[0] = corners[0][0];
  p->last[1] = p->start[1] = corners[0][1];
  p->has_last = 1;
  p->reopen = 0;
}

static void append(gfx_path *p, const cairo_path_t *from, const cairo_matrix_t *m) {
  const cairo_path_data_t *data = from->data;
  int n = from->num_data;
  for (int i = 0; i < n; i += data[i].header.length) {
    const cairo_path_data_t *d = &data[i];
    double xy[6];
    for (int k = 1; k < d->header.length && k <= 3; k++) {
      xy[2 * k - 2] = d[k].point.x;
      xy[2 * k - 1] = d[k].point.y;
      if (m) cairo_matrix_transform_point(m, &xy[2 * k - 2], &xy[2 * k - 1]);
    }
    switch (d->header.type) {
      case CAIRO_PATH_MOVE_TO: gfx_path_move_to(p, xy[0], xy[1]); break;
      case CAIRO_PATH_LINE_TO: gfx_path_line_to(p, xy[0], xy[1]); break;
      case CAIRO_PATH_CURVE_TO: gfx_path_curve_to(p, xy[0], xy[1], xy[2], xy[3], xy[4], xy[5]); break;
      case CAIRO_PATH_CLOSE_PATH: gfx_path_close(p); break;
    }
  }
}

int gfx_path_current(const gfx_path *p, double *x, double *y) {
  *x = *y = 0;
  if (!p->has_last) return 0;
  if (p->kind == GFX_PATH_STORED) {
    *x = p->last[0];
    *y = p->last[1];
    return 1;
  }
  // cairo's own answer where it holds the point itself, so that curves
  // drawn from it start where they always did.
  if (in_box(p, p->last) && cairo_has_current_point(p->cr)) {
    cairo_get_current_point(p->cr, x, y);
    return 1;
  }
  cairo_matrix_t inverse = p->m;
  if (cairo_matrix_invert(&inverse) != CAIRO_STATUS_SUCCESS) return 1;
  double u[2] = {p->last[0], p->last[1]};
  cairo_matrix_transform_point(&inverse, &u[0], &u[1]);
  if (isfinite(u[0]) && isfinite(u[1])) *x = u[0], *y = u[1];
  return 1;
}

void gfx_path_append(gfx_path *p, const gfx_path *from, const cairo_matrix_t *m) {
  if (!from || !from->data) return;
  cairo_path_t path = {CAIRO_STATUS_SUCCESS, (cairo_path_data_t *)from->data->data,
                       (int)from->data->len};
  append(p, &path, m);
}

void gfx_path_append_cairo(gfx_path *p, const cairo_path_t *from) {
  if (from && from->status == CAIRO_STATUS_SUCCESS) append(p, from, NULL);
}
