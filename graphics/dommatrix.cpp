// DOMMatrix and DOMMatrixReadOnly: two-dimensional affine matrices as plain
// objects carrying their coefficients a to f (with the m11 ... m42 copies
// made when written) and their methods as own properties. Methods read
// only a to f, so any object with those serves as a matrix.
#include <math.h>
#include <stdio.h>

#include "graphics/graphics_internal.h"

// Builds script matrix objects and implements their arithmetic on plain arrays of six doubles. A
// method loads its receiver into such an array, computes there, and either wraps the result in a
// fresh object through kx_dommatrix_make or, in the Self variants, writes it back into the
// receiver. Nothing native is kept between calls, so the object's properties are the whole state.
// This list fixes the array layout: index 0 is a and index 5 is f, so a point maps to x' = a*x +
// c*y + e and y' = b*x + d*y + f.
static const char *const k_coeffs[] = {"a", "b", "c", "d", "e", "f"};

// Fills m whatever the value is and leaves no exception pending. A value that is no object gives
// the identity, and a missing or null coefficient keeps its identity entry, so {e: 5} reads as a
// translation by 5.
void kx_dommatrix_read(JSContext *ctx, JSValueConst value, double m[6]) {
  static const double identity[6] = {1, 0, 0, 1, 0, 0};
  for (int i = 0; i < 6; i++) m[i] = identity[i];
  if (!JS_IsObject(value)) return;
  for (int i = 0; i < 6; i++) {
    JSValue v = JS_GetPropertyStr(ctx, value, k_coeffs[i]);
    if (JS_IsException(v)) {
      kx_js_clear_exception(ctx);
      // A throwing getter yields NaN, not the identity entry, so the failure shows in the results
      // computed from it.
      m[i] = NAN;
    } else if (!JS_IsUndefined(v) && !JS_IsNull(v)) {
      m[i] = gfx_num(ctx, v);
    }
    JS_FreeValue(ctx, v);
  }
}

// Rewrites the coefficients together with everything derived from them. The copies and isIdentity
// are snapshots: a script assigning to a leaves them stale until the next write. JS_SetPropertyStr
// takes over each new value, so nothing is freed here.
static void kx_dommatrix_write(JSContext *ctx, JSValueConst obj, const double m[6]) {
  static const char *const copies[] = {"m11", "m12", "m21", "m22", "m41", "m42"};
  for (int i = 0; i < 6; i++) JS_SetPropertyStr(ctx, obj, k_coeffs[i], JS_NewFloat64(ctx, m[i]));
  for (int i = 0; i < 6; i++) JS_SetPropertyStr(ctx, obj, copies[i], JS_NewFloat64(ctx, m[i]));
  JS_SetPropertyStr(ctx, obj, "is2D", JS_TRUE);
  // A NaN coefficient compares unequal and makes this false.
  int identity = m[0] == 1 && m[1] == 0 && m[2] == 0 && m[3] == 1 && m[4] == 0 && m[5] == 0;
  JS_SetPropertyStr(ctx, obj, "isIdentity", JS_NewBool(ctx, identity));
}

// Computes a times o, which applies o to a point first and then a. With a scaling by 2 and o
// translating x by 5, e becomes 2*5 + 0 + 0 = 10. The product is gathered in r so that out may be
// the same array as an input, as the callers rely on.
static void multiply(const double a[6], const double o[6], double out[6]) {
  double r[6] = {a[0] * o[0] + a[2] * o[1], a[1] * o[0] + a[3] * o[1],
                 a[0] * o[2] + a[2] * o[3], a[1] * o[2] + a[3] * o[3],
                 a[0] * o[4] + a[2] * o[5] + a[4], a[1] * o[4] + a[3] * o[5] + a[5]};
  for (int i = 0; i < 6; i++) out[i] = r[i];
}

// Divides the adjugate by the determinant. For {2, 0, 0, 2, 10, 0} the determinant is 4 and g is
// 0.25, giving a = 0.5 and e = 0.25 * (0*0 - 2*10) = -5. out may alias m.
static void invert(const double m[6], double out[6]) {
  double det = m[0] * m[3] - m[1] * m[2];
  // A singular matrix becomes all NaN instead of raising an error.
  if (det == 0) {
    for (int i = 0; i < 6; i++) out[i] = NAN;
    return;
  }
  double g = 1 / det;
  double r[6] = {m[3] * g, -m[1] * g, -m[2] * g, m[0] * g, g * (m[2] * m[5] - m[3] * m[4]),
                 g * (m[1] * m[4] - m[0] * m[5])};
  for (int i = 0; i < 6; i++) out[i] = r[i];
}

// Passes 0 for read_only, so results derived from a read-only matrix still carry the Self methods.
static JSValue make_from(JSContext *ctx, const double m[6]) {
  return kx_dommatrix_make(ctx, 0, m[0], m[1], m[2], m[3], m[4], m[5]);
}

// Only an absent or undefined argument takes the fallback; null is converted like any other value.
static double arg_or(JSContext *ctx, int argc, JSValueConst *argv, int i, double fallback) {
  return i < argc && !JS_IsUndefined(argv[i]) ? gfx_num(ctx, argv[i]) : fallback;
}

static JSValue m_transform_point(JSContext *ctx, JSValueConst this_val, int argc,
                                 JSValueConst *argv) {
  double m[6];
  kx_dommatrix_read(ctx, this_val, m);
  // The defaults describe the origin with w = 1. The translation is multiplied by w, so a point
  // with w = 0 is not moved by e and f; z and w pass through unchanged.
  double p[4] = {0, 0, 0, 1};
  static const char *const names[] = {"x", "y", "z", "w"};
  if (argc >= 1 && JS_IsObject(argv[0]))
    for (int i = 0; i < 4; i++) {
      JSValue v = JS_GetPropertyStr(ctx, argv[0], names[i]);
      if (JS_IsException(v))
        kx_js_clear_exception(ctx);
      else if (!JS_IsUndefined(v) && !JS_IsNull(v))
        p[i] = gfx_num(ctx, v);
      JS_FreeValue(ctx, v);
    }
  JSValue out = JS_NewObject(ctx);
  JS_SetPropertyStr(ctx, out, "x", JS_NewFloat64(ctx, m[0] * p[0] + m[2] * p[1] + m[4] * p[3]));
  JS_SetPropertyStr(ctx, out, "y", JS_NewFloat64(ctx, m[1] * p[0] + m[3] * p[1] + m[5] * p[3]));
  JS_SetPropertyStr(ctx, out, "z", JS_NewFloat64(ctx, p[2]));
  JS_SetPropertyStr(ctx, out, "w", JS_NewFloat64(ctx, p[3]));
  return out;
}

static JSValue m_multiply(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  double m[6], o[6];
  kx_dommatrix_read(ctx, this_val, m);
  if (argc < 1) return make_from(ctx, m);
  kx_dommatrix_read(ctx, argv[0], o);
  multiply(m, o, m);
  return make_from(ctx, m);
}

static JSValue m_translate(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  double m[6];
  kx_dommatrix_read(ctx, this_val, m);
  double tx = arg_or(ctx, argc, argv, 0, 0), ty = arg_or(ctx, argc, argv, 1, 0);
  // Equals multiplying by a translation on the right, so the offset is measured in the matrix's
  // own axes: under a scale of 2, a tx of 5 adds 10 to e.
  m[4] = m[0] * tx + m[2] * ty + m[4];
  m[5] = m[1] * tx + m[3] * ty + m[5];
  return make_from(ctx, m);
}

static JSValue m_scale(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  double m[6];
  kx_dommatrix_read(ctx, this_val, m);
  // sy falls back to sx, so scale(3) scales both axes by 3.
  double sx = arg_or(ctx, argc, argv, 0, 1), sy = arg_or(ctx, argc, argv, 1, sx);
  m[0] *= sx, m[1] *= sx, m[2] *= sy, m[3] *= sy;
  return make_from(ctx, m);
}

static JSValue m_rotate(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  double m[6];
  kx_dommatrix_read(ctx, this_val, m);
  // The angle arrives in degrees.
  double theta = arg_or(ctx, argc, argv, 0, 0) * M_PI / 180;
  double s = sin(theta), k = cos(theta);
  // All four products need the old coefficients, hence the temporary. Rotating the identity by 90
  // gives about {0, 1, -1, 0}; e and f stay as they are.
  double r[4] = {m[0] * k + m[2] * s, m[1] * k + m[3] * s, m[2] * k - m[0] * s,
                 m[3] * k - m[1] * s};
  for (int i = 0; i < 4; i++) m[i] = r[i];
  return make_from(ctx, m);
}

static JSValue m_inverse(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)argc, (void)argv;
  double m[6];
  kx_dommatrix_read(ctx, this_val, m);
  invert(m, m);
  return make_from(ctx, m);
}

static JSValue m_to_string(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)argc, (void)argv;
  double m[6];
  kx_dommatrix_read(ctx, this_val, m);
  char text[256];
  // %g keeps six significant digits, at most 13 characters a number, so the text fits the buffer
  // easily.
  snprintf(text, sizeof text, "matrix(%g, %g, %g, %g, %g, %g)", m[0], m[1], m[2], m[3], m[4],
           m[5]);
  return JS_NewString(ctx, text);
}

static JSValue m_multiply_self(JSContext *ctx, JSValueConst this_val, int argc,
                               JSValueConst *argv) {
  // Without an argument the receiver is left unwritten.
  if (argc >= 1 && JS_IsObject(this_val)) {
    double m[6], o[6];
    kx_dommatrix_read(ctx, this_val, m);
    kx_dommatrix_read(ctx, argv[0], o);
    multiply(m, o, m);
    kx_dommatrix_write(ctx, this_val, m);
  }
  // The receiver is borrowed, so returning it for chaining needs a new reference.
  return JS_DupValue(ctx, this_val);
}

static JSValue m_invert_self(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)argc, (void)argv;
  if (JS_IsObject(this_val)) {
    double m[6];
    kx_dommatrix_read(ctx, this_val, m);
    invert(m, m);
    kx_dommatrix_write(ctx, this_val, m);
  }
  return JS_DupValue(ctx, this_val);
}

JSValue kx_dommatrix_make(JSContext *ctx, int read_only, double a, double b, double c, double d,
                          double e, double f) {
  JSValue obj = JS_NewObject(ctx);
  if (JS_IsException(obj)) return obj;
  const double m[6] = {a, b, c, d, e, f};
  kx_dommatrix_write(ctx, obj, m);
  JSValue point = JS_NewCFunction(ctx, m_transform_point, "transformPoint", 1);
  // One function object serves both names; the duplicate gives the first property its own
  // reference, since the next call consumes the original.
  JS_SetPropertyStr(ctx, obj, "translatePoint", JS_DupValue(ctx, point));
  JS_SetPropertyStr(ctx, obj, "transformPoint", point);
  kx_js_set_fn(ctx, obj, "multiply", m_multiply, 1);
  kx_js_set_fn(ctx, obj, "translate", m_translate, 3);
  kx_js_set_fn(ctx, obj, "scale", m_scale, 6);
  kx_js_set_fn(ctx, obj, "rotate", m_rotate, 3);
  kx_js_set_fn(ctx, obj, "inverse", m_inverse, 0);
  kx_js_set_fn(ctx, obj, "toString", m_to_string, 0);
  if (!read_only) {
    kx_js_set_fn(ctx, obj, "multiplySelf", m_multiply_self, 1);
    kx_js_set_fn(ctx, obj, "invertSelf", m_invert_self, 0);
  }
  return obj;
}

static JSValue kx_dommatrix_ctor_impl(JSContext *ctx, int argc, JSValueConst *argv,
                                      int read_only) {
  double m[6] = {1, 0, 0, 1, 0, 0};
  // Arrays are objects too, so they must be tested first, or they would be read by coefficient
  // names. A length other than 6 leaves the identity.
  if (argc >= 1 && JS_IsArray(argv[0])) {
    double length = gfx_prop_num(ctx, argv[0], "length");
    if (length == 6)
      for (int i = 0; i < 6; i++) {
        JSValue v = JS_GetPropertyUint32(ctx, argv[0], (uint32_t)i);
        m[i] = gfx_num(ctx, v);
        JS_FreeValue(ctx, v);
      }
  } else if (argc >= 1 && JS_IsObject(argv[0])) {
    kx_dommatrix_read(ctx, argv[0], m);
  }
  return kx_dommatrix_make(ctx, read_only, m[0], m[1], m[2], m[3], m[4], m[5]);
}

static JSValue kx_window_dommatrix_ctor(JSContext *ctx, JSValueConst new_target, int argc,
                                        JSValueConst *argv) {
  (void)new_target;
  return kx_dommatrix_ctor_impl(ctx, argc, argv, 0);
}

static JSValue kx_window_dommatrix_readonly_ctor(JSContext *ctx, JSValueConst new_target,
                                                 int argc, JSValueConst *argv) {
  (void)new_target;
  return kx_dommatrix_ctor_impl(ctx, argc, argv, 1);
}

void gfx_install_dommatrix(JSContext *ctx, JSValueConst global) {
  js_webapi_set_ctor(ctx, global, "DOMMatrix", kx_window_dommatrix_ctor, 1);
  js_webapi_set_ctor(ctx, global, "DOMMatrixReadOnly", kx_window_dommatrix_readonly_ctor, 1);
}
