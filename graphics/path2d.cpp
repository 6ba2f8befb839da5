// Path2D: a path built once and drawn on any 2D context. The path is
// stored as doubles in its own space (a drawing call maps it through the
// canvas's transform); also the SVG path-data parser of the constructor.
#include <math.h>
#include <string.h>

#include "graphics/graphics_internal.h"

// Reads the native path behind a script value, or NULL when the value is not a Path2D object.
// Callers lean on that NULL: the methods throw a TypeError for a wrong receiver, addPath ignores a
// wrong argument, and the constructor goes on to test for a string.
kx_path2d *kx_path2d_of(JSValueConst value) {
  return (kx_path2d *)JS_GetOpaque(value, kx_js_class_id(KX_JS_CLASS_PATH2D));
}

// The result points into the struct that the script object owns, so it is valid only while that
// object is alive; the caller must not free it.
const gfx_path *kx_path2d_path(JSValueConst value) {
  kx_path2d *path = kx_path2d_of(value);
  return path ? &path->path : NULL;
}

// Runs when the engine destroys the object. The path's own storage must be released before the
// struct that contains it.
void kx_path2d_finalizer(JSRuntime *rt, JSValue value) {
  (void)rt;
  kx_path2d *path = kx_path2d_of(value);
  if (!path) return;
  gfx_path_clear(&path->path);
  g_free(path);
}

// ---------------------------------------------------------------------------
// SVG path data
// ---------------------------------------------------------------------------

struct svg_scan {
  const char *p;
};

// A comma counts like white space and runs are skipped whole, so "1,,2" reads as the two numbers 1
// and 2.
static int is_separator(char c) {
  return c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Skips separators; 0 at the end of the text.
static int skip(svg_scan *s) {
  while (*s->p && is_separator(*s->p)) s->p++;
  return *s->p != 0;
}

// Reads one number and moves the cursor just past it. No separator is needed where the text can't
// continue the number: "10-5" gives 10 and then -5, and "1.5.5" gives 1.5 and then .5. The ASCII
// conversion keeps the decimal point a dot in every locale.
static int number(svg_scan *s, double *out) {
  if (!skip(s)) return 0;
  char *end = NULL;
  double v = g_ascii_strtod(s->p, &end);
  // Path data has no infinite numbers: "inf", "nan" or an overflow ends it
  // like any other error.
  if (!end || end == s->p || !isfinite(v)) return 0;
  s->p = end;
  *out = v;
  return 1;
}

// On failure `out` may be partly filled. The parser returns before it draws in that case, so an
// incomplete segment adds nothing while the segments before it stay.
static int numbers(svg_scan *s, double *out, int count) {
  for (int i = 0; i < count; i++)
    if (!number(s, &out[i])) return 0;
  return 1;
}

// The elliptical arc from (x1, y1) to (x2, y2), by the endpoint-to-centre
// conversion of the SVG implementation notes.
static int svg_arc(gfx_path *p, double x1, double y1, double rx, double ry, double angle,
                   int large, int sweep, double x2, double y2) {
  // Returns the number of points to charge to the path: 0 for coinciding ends, 1 for the straight
  // line that a zero radius gives, otherwise what gfx_ellipse reports.
  if (x1 == x2 && y1 == y2) return 0;
  if (rx == 0 || ry == 0) {
    gfx_path_line_to(p, x2, y2);
    return 1;
  }
  double phi = angle * M_PI / 180, cp = cos(phi), sp = sin(phi);
  // Half the vector from the end to the start, turned into the ellipse's own axes; the centre is
  // found in that frame and turned back afterwards.
  double xp = cp * (x1 - x2) / 2 + sp * (y1 - y2) / 2;
  double yp = -sp * (x1 - x2) / 2 + cp * (y1 - y2) / 2;
  rx = fabs(rx), ry = fabs(ry);
  double lambda = xp * xp / (rx * rx) + yp * yp / (ry * ry);
  // Radii too small to span both ends grow by a common factor until they just reach. From (0, 0)
  // to (20, 0) with radii 5, xp is -10 and lambda is 100 / 25 = 4, so both radii become 10.
  if (lambda > 1) rx *= sqrt(lambda), ry *= sqrt(lambda);
  double num = rx * rx * ry * ry - rx * rx * yp * yp - ry * ry * xp * xp;
  double den = rx * rx * yp * yp + ry * ry * xp * xp;
  double q = den != 0 ? num / den : 0;
  // After the radii were scaled up the exact value is 0, and rounding may leave it slightly
  // negative, which would make sqrt return NaN.
  if (q < 0) q = 0;
  // Two centres fit the same ends and radii; the two flags pick one by this sign. For (0, 0) to
  // (10, 10) with radii 10, large 0 and sweep 1, q is 1 and the factor +1, which puts the centre
  // at (0, 10) and runs the angle from -90 to 0 degrees.
  double factor = sqrt(q) * (large != sweep ? 1 : -1);
  double cxp = factor * rx * yp / ry, cyp = -factor * ry * xp / rx;
  double cx = cp * cxp - sp * cyp + (x1 + x2) / 2, cy = sp * cxp + cp * cyp + (y1 + y2) / 2;
  double t1 = atan2((yp - cyp) / ry, (xp - cxp) / rx);
  double t2 = atan2((-yp - cyp) / ry, (-xp - cxp) / rx);
  // atan2 answers within one turn around zero, so the end angle is moved by a full turn where
  // needed to make the angle rise with sweep set and fall without it.
  if (sweep) {
    if (t2 < t1) t2 += 2 * M_PI;
  } else {
    if (t2 > t1) t2 -= 2 * M_PI;
  }
  return gfx_ellipse(p, cx, cy, rx, ry, phi, t1, t2, !sweep);
}

// Appends the segments of `data` to `p` until the text ends, an error occurs or the point limit is
// reached; what was added by then stays. The limit is tested before each segment, so the last one
// may carry `*points` past it.
void kx_svg_path_parse(gfx_path *p, const char *data, int64_t *points) {
  if (!data) return;
  svg_scan s = {data};
  char command = 0, previous = 0;
  double cx = 0, cy = 0, startx = 0, starty = 0;
  double cubic_x = 0, cubic_y = 0, quad_x = 0, quad_y = 0;
  for (;;) {
    if (*points >= KX_CANVAS_MAX_PATH_POINTS || !skip(&s)) return;
    char c = *s.p;
    if (g_ascii_isalpha(c)) {
      command = c;
      s.p++;
    } else {
      // A number in place of a letter repeats the last command, except that more pairs after a
      // move are lines: "M0 0 10 10" moves and then draws a line to (10, 10). A close reads no
      // numbers, so repeating it would never advance the cursor.
      if (!previous || previous == 'Z' || previous == 'z') return;
      command = previous == 'M' ? 'L' : previous == 'm' ? 'l' : previous;
    }
    int rel = g_ascii_islower(command);
    // The offset is fixed at the segment's start, so all the points of a relative curve count from
    // there and not from one another.
    double ox = rel ? cx : 0, oy = rel ? cy : 0;
    double v[7];
    switch (g_ascii_toupper(command)) {
      case 'M':
        if (!numbers(&s, v, 2)) return;
        cx = startx = v[0] + ox, cy = starty = v[1] + oy;
        gfx_path_move_to(p, cx, cy);
        *points += 1;
        break;
      case 'L':
        if (!numbers(&s, v, 2)) return;
        cx = v[0] + ox, cy = v[1] + oy;
        gfx_path_line_to(p, cx, cy);
        *points += 1;
        break;
      case 'H':
        if (!numbers(&s, v, 1)) return;
        cx = v[0] + ox;
        gfx_path_line_to(p, cx, cy);
        *points += 1;
        break;
      case 'V':
        if (!numbers(&s, v, 1)) return;
        cy = v[0] + oy;
        gfx_path_line_to(p, cx, cy);
        *points += 1;
        break;
      case 'C':
        if (!numbers(&s, v, 6)) return;
        cubic_x = v[2] + ox, cubic_y = v[3] + oy;
        gfx_path_curve_to(p, v[0] + ox, v[1] + oy, cubic_x, cubic_y, v[4] + ox, v[5] + oy);
        cx = v[4] + ox, cy = v[5] + oy;
        *points += 3;
        break;
      case 'S': {
        if (!numbers(&s, v, 4)) return;
        double x1 = cx, y1 = cy;
        // The first control point mirrors the previous curve's second one about the current point:
        // with control (10, 10) and current point (10, 0) it is (10, -10). After any other command
        // it is the current point itself. `previous` is tested first because strchr would match a
        // zero character at the string's terminator.
        if (previous && strchr("CcSs", previous)) x1 = 2 * cx - cubic_x, y1 = 2 * cy - cubic_y;
        cubic_x = v[0] + ox, cubic_y = v[1] + oy;
        gfx_path_curve_to(p, x1, y1, cubic_x, cubic_y, v[2] + ox, v[3] + oy);
        cx = v[2] + ox, cy = v[3] + oy;
        *points += 3;
        break;
      }
      case 'Q':
        if (!numbers(&s, v, 4)) return;
        quad_x = v[0] + ox, quad_y = v[1] + oy;
        gfx_quad_to(p, cx, cy, quad_x, quad_y, v[2] + ox, v[3] + oy);
        cx = v[2] + ox, cy = v[3] + oy;
        *points += 3;
        break;
      case 'T': {
        if (!numbers(&s, v, 2)) return;
        double qx = cx, qy = cy;
        if (previous && strchr("QqTt", previous)) qx = 2 * cx - quad_x, qy = 2 * cy - quad_y;
        // Keeps the derived control point too, so that a chain of T segments goes on mirroring
        // from one to the next.
        quad_x = qx, quad_y = qy;
        gfx_quad_to(p, cx, cy, qx, qy, v[0] + ox, v[1] + oy);
        cx = v[0] + ox, cy = v[1] + oy;
        *points += 3;
        break;
      }
      case 'A':
        if (!numbers(&s, v, 7)) return;
        *points += svg_arc(p, cx, cy, v[0], v[1], v[2], v[3] != 0, v[4] != 0, v[5] + ox, v[6] + oy);
        cx = v[5] + ox, cy = v[6] + oy;
        break;
      case 'Z':
        gfx_path_close(p);
        // A relative command after the close counts from the subpath's start: in "M10 10h5v5zl5 0"
        // the last line ends at (15, 10).
        cx = startx, cy = starty;
        *points += 2;
        break;
      default:
        return;
    }
    previous = command;
  }
}

// ---------------------------------------------------------------------------
// Methods
// ---------------------------------------------------------------------------

// The numbers of a call are its first `min` arguments; one that is not
// finite, or a path that holds KX_CANVAS_MAX_PATH_POINTS points, makes the
// call do nothing.
#define PATH_PROLOGUE(min)                                          \
  kx_path2d *path = kx_path2d_of(this_val);                         \
  if (!path) return JS_ThrowTypeError(ctx, "Path2D expected");      \
  if (argc < (min)) return JS_UNDEFINED;                            \
  gfx_path *p = &path->path;                                        \
  double v[8];                                                      \
  for (int i = 0; i < 8; i++) v[i] = i < argc ? gfx_num(ctx, argv[i]) : NAN; \
  if (!gfx_finite(v, min) || path->points >= KX_CANVAS_MAX_PATH_POINTS) return JS_UNDEFINED

static JSValue p_move_to(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  PATH_PROLOGUE(2);
  gfx_path_move_to(p, v[0], v[1]);
  path->points += 1;
  return JS_UNDEFINED;
}

static JSValue p_line_to(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  PATH_PROLOGUE(2);
  // With no current point the line's own end becomes the start. The charge is 2 whether or not
  // this move was added, so `points` is a budget that may exceed the real count.
  if (!p->has_last) gfx_path_move_to(p, v[0], v[1]);
  gfx_path_line_to(p, v[0], v[1]);
  path->points += 2;
  return JS_UNDEFINED;
}

static JSValue p_close_path(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  PATH_PROLOGUE(0);
  (void)v;
  gfx_path_close(p);
  path->points += 2;
  return JS_UNDEFINED;
}

static JSValue p_bezier(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  PATH_PROLOGUE(6);
  gfx_path_curve_to(p, v[0], v[1], v[2], v[3], v[4], v[5]);
  path->points += 4;
  return JS_UNDEFINED;
}

static JSValue p_quadratic(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  PATH_PROLOGUE(4);
  // The curve needs a start point to read back below; an empty path starts at the control point.
  if (!p->has_last) gfx_path_move_to(p, v[0], v[1]);
  double x0, y0;
  gfx_path_current(p, &x0, &y0);
  gfx_quad_to(p, x0, y0, v[0], v[1], v[2], v[3]);
  path->points += 4;
  return JS_UNDEFINED;
}

static JSValue p_arc(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  PATH_PROLOGUE(5);
  // The direction is optional, which is why the prologue asks for five numbers only. A failed
  // conversion answers -1 and counts as false.
  int ccw = argc >= 6 && JS_ToBool(ctx, argv[5]) > 0;
  path->points += gfx_ellipse(p, v[0], v[1], v[2], v[2], 0, v[3], v[4], ccw);
  return JS_UNDEFINED;
}

static JSValue p_arc_to(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  PATH_PROLOGUE(5);
  if (!p->has_last) gfx_path_move_to(p, v[0], v[1]);
  double x0, y0;
  gfx_path_current(p, &x0, &y0);
  path->points += 1 + gfx_arc_to(p, x0, y0, v[0], v[1], v[2], v[3], v[4]);
  return JS_UNDEFINED;
}

static JSValue p_ellipse(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  PATH_PROLOGUE(7);
  int ccw = argc >= 8 && JS_ToBool(ctx, argv[7]) > 0;
  path->points += gfx_ellipse(p, v[0], v[1], v[2], v[3], v[4], v[5], v[6], ccw);
  return JS_UNDEFINED;
}

static JSValue p_rect(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  PATH_PROLOGUE(4);
  gfx_path_rectangle(p, v[0], v[1], v[2], v[3]);
  path->points += 5;
  return JS_UNDEFINED;
}

static JSValue p_round_rect(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  PATH_PROLOGUE(4);
  double r[4] = {0, 0, 0, 0};
  if (argc >= 5) kx_extract_radii(ctx, argv[4], &r[0], &r[1], &r[2], &r[3]);
  // Radii come from a separate argument that the prologue's check doesn't cover as numbers of the
  // corners, so they are checked here before the path is touched.
  if (!gfx_finite(r, 4)) return JS_UNDEFINED;
  path->points += kx_round_rect_subpath(p, v[0], v[1], v[2], v[3], r[0], r[1], r[2], r[3]);
  return JS_UNDEFINED;
}

static JSValue p_add_path(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  kx_path2d *path = kx_path2d_of(this_val);
  if (!path) return JS_ThrowTypeError(ctx, "Path2D expected");
  if (argc < 1) return JS_UNDEFINED;
  double m[6] = {1, 0, 0, 1, 0, 0};
  if (argc >= 2 && JS_IsObject(argv[1])) kx_dommatrix_read(ctx, argv[1], m);
  kx_path2d *other = kx_path2d_of(argv[0]);
  // The sum is tested before anything is appended, since the other path may bring many points at
  // once; a path that would pass the limit is left out whole.
  if (!other || !gfx_finite(m, 6) || path->points + other->points > KX_CANVAS_MAX_PATH_POINTS)
    return JS_UNDEFINED;
  path->points += other->points;
  // A singular matrix is taken as it is: its points simply coincide.
  cairo_matrix_t matrix;
  // The six values go in the order of a DOMMatrix's a to f, so {1, 0, 0, 1, 5, 0} shifts the added
  // path by 5 along x.
  cairo_matrix_init(&matrix, m[0], m[1], m[2], m[3], m[4], m[5]);
  gfx_path_append(&path->path, &other->path, &matrix);
  return JS_UNDEFINED;
}

// The last column is the length given to the script function, which counts optional arguments as
// well: arc has 6 here, though its body needs only 5.
static const gfx_method k_path_methods[] = {
    {"moveTo", p_move_to, 2},
    {"lineTo", p_line_to, 2},
    {"closePath", p_close_path, 0},
    {"bezierCurveTo", p_bezier, 6},
    {"quadraticCurveTo", p_quadratic, 4},
    {"arc", p_arc, 6},
    {"arcTo", p_arc_to, 5},
    {"ellipse", p_ellipse, 8},
    {"rect", p_rect, 4},
    {"roundRect", p_round_rect, 5},
    {"addPath", p_add_path, 2},
};

static JSValue kx_path2d_ctor(JSContext *ctx, JSValueConst new_target, int argc,
                              JSValueConst *argv) {
  (void)new_target;
  JSValue obj = JS_NewObjectClass(ctx, kx_js_class_id(KX_JS_CLASS_PATH2D));
  if (JS_IsException(obj)) return obj;
  kx_path2d *path = g_new0(kx_path2d, 1);
  gfx_path_init_stored(&path->path);
  // From here on the object owns the struct, and the finalizer frees it.
  JS_SetOpaque(obj, path);
  for (const gfx_method &m : k_path_methods) kx_js_set_fn(ctx, obj, m.name, m.fn, m.length);
  if (argc >= 1) {
    const gfx_path *other = kx_path2d_path(argv[0]);
    if (other) {
      gfx_path_append(&path->path, other, NULL);
      // The count goes along with the copied segments, so the point limit covers them too.
      path->points = kx_path2d_of(argv[0])->points;
    } else if (JS_IsString(argv[0])) {
      const char *data = JS_ToCString(ctx, argv[0]);
      kx_svg_path_parse(&path->path, data, &path->points);
      JS_FreeCString(ctx, data);
    }
  }
  return obj;
}

// Only the constructor goes on the global object; the methods are set on each new object by the
// constructor.
void gfx_install_path2d(JSContext *ctx, JSValueConst global) {
  js_webapi_set_ctor(ctx, global, "Path2D", kx_path2d_ctor, 1);
}
