// The WebGL 1 methods of every WebGL context: argument conversions, the
// method table, texture uploads and readPixels. Methods never throw (a
// tainted image source excepted) and leave checks to GL, except where a
// call would have the driver read client memory the script chose: those
// are refused with the error WebGL defines.
#include <math.h>
#include <string.h>

#include "graphics/webgl_methods.h"

// ---------------------------------------------------------------------------
// Conversions
// ---------------------------------------------------------------------------

int32_t wgl_i(JSContext *ctx, int argc, JSValueConst *argv, int i) {
  // A missing argument reads as 0. JS_ToInt32 wraps modulo 2^32, so 4294967295 arrives here as -1,
  // and a later cast to GLenum or GLuint turns it back into 4294967295.
  if (i >= argc) return 0;
  int32_t v = 0;
  if (JS_ToInt32(ctx, &v, argv[i]) < 0) {
    // A Symbol, for one, cannot become a number and leaves an exception pending. It is cleared
    // here because the method carries on with 0 and would otherwise return with the exception
    // still set.
    kx_js_clear_exception(ctx);
    return 0;
  }
  return v;
}

float wgl_f(JSContext *ctx, int argc, JSValueConst *argv, int i) {
  if (i >= argc) return 0.0f;
  double v = 0;
  if (JS_ToFloat64(ctx, &v, argv[i]) < 0) {
    kx_js_clear_exception(ctx);
    return 0.0f;
  }
  return (float)v;
}

int wgl_b(JSContext *ctx, int argc, JSValueConst *argv, int i) {
  // JS_ToBool can answer -1 for a failure as well as 0 and 1, so the test is for more than 0: a
  // failure reads as false.
  return i < argc && JS_ToBool(ctx, argv[i]) > 0;
}

int32_t wgl_key_int(JSContext *ctx, int argc, JSValueConst *argv, int i, int32_t key,
                    int32_t absent) {
  // Null, undefined and plain numbers stop here. A page therefore cannot pass a bare number as a
  // GL name: 5 reads as `absent`, and only an object that carries the private key yields a value.
  if (i >= argc || !JS_IsObject(argv[i])) return absent;
  JSValue n = kx_js_key_get(ctx, argv[i], key);
  int32_t v = absent;
  // The `&&` leaves v at `absent` when the object has no such key; a value that is there but does
  // not convert gives 0.
  if (!JS_IsUndefined(n) && JS_ToInt32(ctx, &v, n) < 0) kx_js_clear_exception(ctx), v = 0;
  JS_FreeValue(ctx, n);
  return v;
}

GLuint wgl_handle(JSContext *ctx, int argc, JSValueConst *argv, int i) {
  // 0 is the name GL uses for no object, so a null or missing handle unbinds in the bind calls and
  // detaches in the framebuffer calls.
  return (GLuint)wgl_key_int(ctx, argc, argv, i, KX_JS_KEY_GL_NAME, 0);
}

static GLint wgl_location(JSContext *ctx, int argc, JSValueConst *argv, int i) {
  // The absent value is -1 and not 0, because 0 is a valid uniform location. GL ignores glUniform
  // calls on location -1 without an error, so setting a uniform through null does nothing.
  return wgl_key_int(ctx, argc, argv, i, KX_JS_KEY_GL_LOCATION, -1);
}

const char *wgl_text(JSContext *ctx, int argc, JSValueConst *argv, int i) {
  if (i >= argc) return NULL;
  const char *text = JS_ToCString(ctx, argv[i]);
  if (!text) kx_js_clear_exception(ctx);
  return text;
}

JSValue wgl_new_handle(JSContext *ctx, GLuint name, const char *kind) {
  // GL answers name 0 when it could not create the object, as glCreateShader does for an unknown
  // type, and the page then gets null. getVertexAttrib uses the same path to report that no buffer
  // is bound.
  if (!name) return JS_NULL;
  JSValue obj = JS_NewObject(ctx);
  // The GL name is out of the page's reach, so no page object can name
  // another GL object.
  (void)kind;
  kx_js_key_set(ctx, obj, KX_JS_KEY_GL_NAME, JS_NewUint32(ctx, name));
  return obj;
}

uint8_t *wgl_view_bytes(JSContext *ctx, JSValueConst value, size_t *length, JSValue *ref) {
  *length = 0;
  *ref = JS_UNDEFINED;
  if (!JS_IsObject(value)) return NULL;
  // An ArrayBuffer is read directly and *ref stays undefined. A typed array is read through its
  // buffer, and the reference to that buffer is handed to the caller in *ref.
  if (JS_IsArrayBuffer(value)) {
    size_t size = 0;
    uint8_t *data = JS_GetArrayBuffer(ctx, &size, value);
    if (!data) {
      kx_js_clear_exception(ctx);
      return NULL;
    }
    *length = size;
    return data;
  }
  if (JS_GetTypedArrayType(value) < 0) return NULL;
  // A typed array may cover only part of its buffer, so both its byte offset and its byte length
  // are needed. A Uint8Array over bytes 8 to 11 of a 16-byte buffer gives offset 8 and bytes 4.
  size_t offset = 0, bytes = 0, per = 0;
  JSValue buffer = JS_GetTypedArrayBuffer(ctx, value, &offset, &bytes, &per);
  if (JS_IsException(buffer)) {
    kx_js_clear_exception(ctx);
    return NULL;
  }
  size_t size = 0;
  uint8_t *data = JS_GetArrayBuffer(ctx, &size, buffer);
  // The offset is tested first so that `size - offset` cannot wrap, both being unsigned. With size
  // 16, offset 8 and bytes 12, the last test compares 12 with 8 and refuses the view.
  if (!data || offset > size || bytes > size - offset) {
    kx_js_clear_exception(ctx);
    JS_FreeValue(ctx, buffer);
    return NULL;
  }
  *ref = buffer;
  *length = bytes;
  return data + offset;
}

wgl_bytes wgl_bytes_arg(JSContext *ctx, int argc, JSValueConst *argv, int i) {
  wgl_bytes b = {NULL, 0, JS_UNDEFINED};
  // With the argument missing, the record keeps its empty start values, so callers test `data`
  // alone and can hand the record to wgl_bytes_release either way.
  if (i < argc) b.data = wgl_view_bytes(ctx, argv[i], &b.length, &b.ref);
  return b;
}

void wgl_bytes_release(JSContext *ctx, wgl_bytes *bytes) {
  // Freeing an undefined value does nothing, so this also holds for records that own no reference.
  // Resetting the record afterwards makes a second release harmless.
  JS_FreeValue(ctx, bytes->ref);
  *bytes = {NULL, 0, JS_UNDEFINED};
}

// Reads a numeric sequence: the raw elements of a matching typed array, or
// an array-like element by element. Answers the count stored.
static int read_numbers(JSContext *ctx, JSValueConst value, void *out, int cap, int floats) {
  int type = JS_GetTypedArrayType(value);
  // Only element types that already have the output's 4-byte layout take the raw copy. A
  // Float64Array, or an Int32Array where floats are wanted, goes through the element loop below
  // and is converted number by number.
  if (floats ? type == JS_TYPED_ARRAY_FLOAT32
             : (type == JS_TYPED_ARRAY_INT32 || type == JS_TYPED_ARRAY_UINT32)) {
    size_t len = 0;
    JSValue ref;
    uint8_t *data = wgl_view_bytes(ctx, value, &len, &ref);
    // The count is in elements of 4 bytes and limited by the caller's buffer: 40 bytes with cap 4
    // give MIN(10, 4) = 4.
    int n = data ? (int)MIN(len / 4, (size_t)cap) : 0;
    if (n) memcpy(out, data, (size_t)n * 4);
    JS_FreeValue(ctx, ref);
    return n;
  }
  // Strings pass because they have a length and can be indexed too: "12" has length 2 and stores
  // the numbers 1 and 2. Other primitives store nothing.
  if (!JS_IsObject(value) && !JS_IsString(value)) return 0;
  JSValue lv = JS_GetPropertyStr(ctx, value, "length");
  int32_t n = 0;
  // `length` can be any value on a page object, so a failed read or conversion counts as 0, and
  // the two tests below bring it into 0..cap before it drives the loop that writes to `out`.
  if (JS_IsException(lv) || JS_ToInt32(ctx, &n, lv) < 0) kx_js_clear_exception(ctx), n = 0;
  JS_FreeValue(ctx, lv);
  if (n < 0) n = 0;
  if (n > cap) n = cap;
  for (int32_t i = 0; i < n; i++) {
    JSValue e = JS_GetPropertyUint32(ctx, value, (uint32_t)i);
    if (floats) {
      double d = 0;
      // An element that throws or does not convert is stored as 0 and the loop goes on, so one bad
      // element does not shift those after it.
      if (JS_IsException(e) || JS_ToFloat64(ctx, &d, e) < 0) kx_js_clear_exception(ctx), d = 0;
      ((float *)out)[i] = (float)d;
    } else {
      int32_t v = 0;
      if (JS_IsException(e) || JS_ToInt32(ctx, &v, e) < 0) kx_js_clear_exception(ctx), v = 0;
      ((int32_t *)out)[i] = v;
    }
    JS_FreeValue(ctx, e);
  }
  return n;
}

int wgl_floats(JSContext *ctx, int argc, JSValueConst *argv, int i, float *out, int cap) {
  return i < argc ? read_numbers(ctx, argv[i], out, cap, 1) : 0;
}
int wgl_ints(JSContext *ctx, int argc, JSValueConst *argv, int i, int32_t *out, int cap) {
  return i < argc ? read_numbers(ctx, argv[i], out, cap, 0) : 0;
}

int wgl_components(GLenum format) {
  // The default of 1 covers the single-channel formats such as GL_ALPHA, GL_LUMINANCE and GL_RED.
  switch (format) {
    case GL_RGB: case GL_RGB_INTEGER: return 3;
    case GL_RGBA: case GL_RGBA_INTEGER: return 4;
    case GL_LUMINANCE_ALPHA: case GL_RG: case GL_RG_INTEGER: case GL_DEPTH_STENCIL: return 2;
    default: return 1;
  }
}

int64_t wgl_texel_bytes(GLenum format, GLenum type) {
  // Packed types hold a whole pixel in one unit, so the format is not looked at: GL_RGB with
  // GL_UNSIGNED_SHORT_5_6_5 is 2 bytes, not 3 * 2. For the others the channel count is multiplied
  // by the channel size, so GL_RGBA with GL_FLOAT is 4 * 4 = 16, the largest result.
  switch (type) {
    case GL_UNSIGNED_SHORT_4_4_4_4: case GL_UNSIGNED_SHORT_5_5_5_1: case GL_UNSIGNED_SHORT_5_6_5:
      return 2;
    case GL_UNSIGNED_INT_2_10_10_10_REV: case GL_UNSIGNED_INT_24_8:
    case GL_UNSIGNED_INT_10F_11F_11F_REV: case GL_UNSIGNED_INT_5_9_9_9_REV:
      return 4;
    case GL_FLOAT_32_UNSIGNED_INT_24_8_REV: return 8;
    case GL_SHORT: case GL_UNSIGNED_SHORT: case GL_HALF_FLOAT: return wgl_components(format) * 2;
    case GL_INT: case GL_UNSIGNED_INT: case GL_FLOAT: return wgl_components(format) * 4;
    default: return wgl_components(format);
  }
}

static GLint get_int(GLenum pname) {
  // Some queries write more than one value, so GL gets room for 16 although only the first is
  // returned. The zeros make a query GL rejects answer 0.
  GLint v[16] = {0};
  glGetIntegerv(pname, v);
  return v[0];
}

int64_t wgl_transfer_bytes(const kx_webgl_ctx *rec, int32_t w, int32_t h, int32_t d,
                           GLenum format, GLenum type, int pack) {
  // A transfer with an empty side touches no memory. It also keeps negative sizes out of the sums
  // below.
  if (w < 1 || h < 1 || d < 1) return 0;
  int64_t p = wgl_texel_bytes(format, type);
  int64_t align = get_int(pack ? GL_PACK_ALIGNMENT : GL_UNPACK_ALIGNMENT);
  // get_int answers 0 when GL wrote nothing; 4 is GL's initial alignment. After these two lines
  // align is at least 1, which the remainder further down needs as its divisor.
  if (align == 0) align = 4;
  if (align < 2) align = 1;
  int64_t row_length = 0, skip_rows = 0, skip_pixels = 0, image_height = 0, skip_images = 0;
  // Version 1 contexts use the alignment alone. The row length, skip and image height settings are
  // read for version 2, and the two that concern whole images apply to uploads only.
  if (rec->version == 2) {
    row_length = get_int(pack ? GL_PACK_ROW_LENGTH : GL_UNPACK_ROW_LENGTH);
    skip_rows = get_int(pack ? GL_PACK_SKIP_ROWS : GL_UNPACK_SKIP_ROWS);
    skip_pixels = get_int(pack ? GL_PACK_SKIP_PIXELS : GL_UNPACK_SKIP_PIXELS);
    if (!pack) {
      image_height = get_int(GL_UNPACK_IMAGE_HEIGHT);
      skip_images = get_int(GL_UNPACK_SKIP_IMAGES);
    }
  }
  row_length = MAX(row_length, 0), skip_rows = MAX(skip_rows, 0);
  skip_pixels = MAX(skip_pixels, 0), image_height = MAX(image_height, 0);
  skip_images = MAX(skip_images, 0);
  // Every factor is below 2^31 and p at most 16, so the sums below stay far
  // inside 64 bits except for the final product, which is checked.
  int64_t stride = p * (row_length >= 1 ? row_length : w);
  // Rows start at multiples of the alignment. Three GL_RGB byte pixels take 9 bytes; with
  // alignment 4, 9 % 4 = 1, so the stride grows by 3 to 12.
  if (stride % align) stride += align - stride % align;
  int64_t rows = image_height >= 1 ? image_height : h;
  // This counts the full strides before the last row touched. With two images of two rows and no
  // skips it is (0 + 2 - 1) * 2 + 0 + 2 - 1 = 3.
  int64_t row_count = (skip_images + d - 1) * rows + skip_rows + h - 1;
  // The last row counts only up to its final pixel, without padding, as GL reads no further. For 3
  // x 2 GL_RGB bytes at alignment 4 the total is 12 * 1 + 9 = 21, not 24, so an array of 21 bytes
  // is enough.
  int64_t tail = p * (skip_pixels + w);
  // Dividing the limit avoids forming the product that might overflow. INT64_MAX as the answer is
  // larger than any array length and than KX_WEBGL_MAX_TRANSFER, so the callers' size tests turn
  // the transfer down.
  if (row_count > 0 && stride > (INT64_MAX - tail) / row_count) return INT64_MAX;
  return stride * row_count + tail;
}

// A copy of the transfer with its rows in reverse order, or NULL. Rows are
// taken at the transfer's row stride, each with its pixel bytes.
static uint8_t *flip_rows(const kx_webgl_ctx *rec, const uint8_t *src, int32_t w, int32_t h,
                          GLenum format, GLenum type) {
  // `src` is read without a length check, so a caller must first have compared this same transfer
  // size with the bytes it holds. The three upload paths do so before they call.
  int64_t total = wgl_transfer_bytes(rec, w, h, 1, format, type, 0);
  int64_t last = wgl_transfer_bytes(rec, w, 1, 1, format, type, 0);
  // The row stride is recovered from the two sizes, which keeps the alignment rules in
  // wgl_transfer_bytes alone. For 3 x 2 GL_RGB bytes at alignment 4 it is (21 - 9) / 1 = 12. With
  // one row there is no difference to divide, and the loop uses only offset 0.
  int64_t stride = h > 1 ? (total - last) / (h - 1) : total;
  uint8_t *copy = total > 0 ? (uint8_t *)g_try_malloc0((size_t)total) : NULL;
  if (!copy) return NULL;
  // Output row i comes from input row h - 1 - i, so with h = 3 the rows are taken in the order 2,
  // 1, 0. The copy keeps the source's stride, and the same unpack state describes it to GL.
  for (int32_t i = 0; i < h; i++)
    memcpy(copy + (int64_t)i * stride, src + (int64_t)(h - 1 - i) * stride, (size_t)last);
  return copy;
}

// ---------------------------------------------------------------------------
// Methods
// ---------------------------------------------------------------------------

static JSValue wgl_noop(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)ctx, (void)this_val, (void)argc, (void)argv;
  return JS_UNDEFINED;
}

WGL(getContextAttributes) {
  (void)argc, (void)argv;
  // Only fields of the record are read, so this takes the record without the prologue and makes no
  // GL context current.
  kx_webgl_ctx *rec = wgl_record(this_val);
  JSValue o = JS_NewObject(ctx);
  // The answers when there is no live record. The order is that of `names` below, and the two
  // arrays and the assignments between them have to change together.
  int v[6] = {1, 1, 0, 1, 1, 0};
  if (rec) {
    v[0] = rec->alpha, v[1] = rec->depth, v[2] = rec->stencil, v[3] = rec->antialias;
    v[4] = rec->premultiplied_alpha, v[5] = rec->preserve;
  }
  const char *names[6] = {"alpha", "depth", "stencil", "antialias", "premultipliedAlpha",
                          "preserveDrawingBuffer"};
  for (int i = 0; i < 6; i++) JS_SetPropertyStr(ctx, o, names[i], JS_NewBool(ctx, v[i]));
  JS_SetPropertyStr(ctx, o, "powerPreference", JS_NewString(ctx, "default"));
  JS_SetPropertyStr(ctx, o, "failIfMajorPerformanceCaveat", JS_FALSE);
  JS_SetPropertyStr(ctx, o, "desynchronized", JS_FALSE);
  return o;
}
WGL(isContextLost) { (void)ctx, (void)this_val, (void)argc, (void)argv; return JS_FALSE; }
// The list is empty and getExtension answers null for any name, so the two agree that no extension
// is on offer.
WGL(getSupportedExtensions) { (void)this_val, (void)argc, (void)argv; return JS_NewArray(ctx); }
WGL(getExtension) { (void)ctx, (void)this_val, (void)argc, (void)argv; return JS_NULL; }
WGL(getUniform) { BEGIN; return JS_NULL; }

WGL(getError) {
  BEGIN;
  // The engine's own error comes first and is cleared by being read; GL's stays queued for the
  // next call. If the engine holds INVALID_VALUE while GL holds INVALID_ENUM, two calls report
  // them in that order and a third reports 0.
  GLenum error = rec->pending_error;
  rec->pending_error = 0;
  if (!error) error = glGetError();
  return JS_NewUint32(ctx, error);
}

static JSValue typed_floats(JSContext *ctx, const float *v, int n) {
  JSValue buffer = JS_NewArrayBufferCopy(ctx, (const uint8_t *)v, (size_t)n * 4);
  JSValue arr = JS_NewTypedArray(ctx, 1, &buffer, JS_TYPED_ARRAY_FLOAT32);
  // The typed array holds its own reference to the buffer, so the local one is given up here.
  JS_FreeValue(ctx, buffer);
  return arr;
}
// Both integer arrays use this: `type` decides whether the same 4-byte values appear to the page
// as signed or unsigned.
static JSValue typed_ints(JSContext *ctx, const void *v, int n, JSTypedArrayEnum type) {
  JSValue buffer = JS_NewArrayBufferCopy(ctx, (const uint8_t *)v, (size_t)n * 4);
  JSValue arr = JS_NewTypedArray(ctx, 1, &buffer, type);
  JS_FreeValue(ctx, buffer);
  return arr;
}

WGL(getParameter) {
  BEGIN;
  // Without an argument pname is 0, which ends in the default case, where GL judges it.
  GLenum pname = argc >= 1 ? U(0) : 0;
  // Every GL query writes into a zeroed buffer of 16 values at least.
  GLfloat f[16] = {0};
  GLint iv[16] = {0};
  // The case decides the JavaScript shape of the answer: a boolean, a typed array, a string or a
  // number. GL does not say how many values a query wrote, so the element counts are fixed per
  // case.
  switch (pname) {
    case GL_CULL_FACE: case GL_DEPTH_TEST: case GL_STENCIL_TEST: case GL_DITHER: case GL_BLEND:
    case GL_SCISSOR_TEST:
      return JS_NewBool(ctx, glIsEnabled(pname));
    case GL_DEPTH_RANGE: case GL_ALIASED_POINT_SIZE_RANGE: case GL_ALIASED_LINE_WIDTH_RANGE:
      glGetFloatv(pname, f);
      return typed_floats(ctx, f, 2);
    case GL_COLOR_CLEAR_VALUE: case GL_BLEND_COLOR:
      glGetFloatv(pname, f);
      return typed_floats(ctx, f, 4);
    case GL_DEPTH_CLEAR_VALUE:
      glGetFloatv(pname, f);
      return typed_floats(ctx, f, 1);
    case GL_VIEWPORT: case GL_SCISSOR_BOX:
      glGetIntegerv(pname, iv);
      return typed_ints(ctx, iv, 4, JS_TYPED_ARRAY_INT32);
    case GL_MAX_VIEWPORT_DIMS:
      glGetIntegerv(pname, iv);
      return typed_ints(ctx, iv, 2, JS_TYPED_ARRAY_INT32);
    case GL_COMPRESSED_TEXTURE_FORMATS: {
      GLint n = get_int(GL_NUM_COMPRESSED_TEXTURE_FORMATS);
      // The array below holds 256 entries and GL writes as many as it counted, so a larger count
      // is answered with an empty list rather than queried.
      if (n < 0 || n > 256) n = 0;
      GLint formats[256] = {0};
      if (n) glGetIntegerv(pname, formats);
      return typed_ints(ctx, formats, n, JS_TYPED_ARRAY_UINT32);
    }
    case GL_PROGRAM_BINARY_FORMATS: case GL_SHADER_BINARY_FORMATS: {
      // Lists whose length GL names elsewhere are read into a buffer of
      // that size; the first entry answers.
      GLint n = get_int(pname == GL_PROGRAM_BINARY_FORMATS ? GL_NUM_PROGRAM_BINARY_FORMATS
                                                           : GL_NUM_SHADER_BINARY_FORMATS);
      if (n < 0 || n > 4096) return JS_NewInt32(ctx, 0);
      // The 16 spare zeroed entries keep list[0] readable when GL reports no formats at all; the
      // answer is then 0.
      GLint *list = g_new0(GLint, n + 16);
      glGetIntegerv(pname, list);
      JSValue first = JS_NewInt32(ctx, list[0]);
      g_free(list);
      return first;
    }
    case GL_VENDOR: return JS_NewString(ctx, "Kestrava");
    case GL_RENDERER: return JS_NewString(ctx, "Kestrava WebGL");
    case GL_VERSION: return JS_NewString(ctx, rec->version == 2 ? "WebGL 2.0" : "WebGL 1.0");
    case GL_SHADING_LANGUAGE_VERSION:
      return JS_NewString(ctx, rec->version == 2 ? "WebGL GLSL ES 3.00" : "WebGL GLSL ES 1.0");
    // This value and the next are kept in the record by pixelStorei and are never handed to GL, so
    // they are answered from there.
    case 0x9240: return JS_NewBool(ctx, rec->flip_y);
    case 0x9241: return JS_NewBool(ctx, rec->premultiply);
    default:
      // For a pname GL does not know, it writes nothing and raises an error for getError; iv[0] is
      // still 0 then.
      glGetIntegerv(pname, iv);
      return JS_NewInt32(ctx, iv[0]);
  }
}

// The state setters from here on convert their arguments and pass them straight to GL.
// Out-of-range values are left for GL to refuse, and its error waits for getError.
WGL(clearColor) { BEGIN; glClearColor(F(0), F(1), F(2), F(3)); return JS_UNDEFINED; }
WGL(clearDepth) { BEGIN; glClearDepthf(F(0)); return JS_UNDEFINED; }
WGL(clearStencil) { BEGIN; glClearStencil(I(0)); return JS_UNDEFINED; }
// A clear changes pixels, so it reports to wgl_drawn just as drawArrays and drawElements do; the
// state setters around it do not.
WGL(clear) { BEGIN; glClear(U(0)); wgl_drawn(rec); return JS_UNDEFINED; }
WGL(viewport) { BEGIN; glViewport(I(0), I(1), I(2), I(3)); return JS_UNDEFINED; }
WGL(scissor) { BEGIN; glScissor(I(0), I(1), I(2), I(3)); return JS_UNDEFINED; }
WGL(enable) { BEGIN; glEnable(U(0)); return JS_UNDEFINED; }
WGL(disable) { BEGIN; glDisable(U(0)); return JS_UNDEFINED; }
WGL(isEnabled) { BEGIN; return JS_NewBool(ctx, glIsEnabled(U(0))); }
WGL(depthFunc) { BEGIN; glDepthFunc(U(0)); return JS_UNDEFINED; }
WGL(depthMask) { BEGIN; glDepthMask(B(0)); return JS_UNDEFINED; }
WGL(depthRange) { BEGIN; glDepthRangef(F(0), F(1)); return JS_UNDEFINED; }
WGL(colorMask) { BEGIN; glColorMask(B(0), B(1), B(2), B(3)); return JS_UNDEFINED; }
WGL(stencilMask) { BEGIN; glStencilMask(U(0)); return JS_UNDEFINED; }
WGL(stencilFunc) { BEGIN; glStencilFunc(U(0), I(1), U(2)); return JS_UNDEFINED; }
WGL(stencilOp) { BEGIN; glStencilOp(U(0), U(1), U(2)); return JS_UNDEFINED; }
WGL(blendFunc) { BEGIN; glBlendFunc(U(0), U(1)); return JS_UNDEFINED; }
WGL(blendFuncSeparate) { BEGIN; glBlendFuncSeparate(U(0), U(1), U(2), U(3)); return JS_UNDEFINED; }
WGL(blendEquation) { BEGIN; glBlendEquation(U(0)); return JS_UNDEFINED; }
WGL(blendEquationSeparate) { BEGIN; glBlendEquationSeparate(U(0), U(1)); return JS_UNDEFINED; }
WGL(blendColor) { BEGIN; glBlendColor(F(0), F(1), F(2), F(3)); return JS_UNDEFINED; }
WGL(cullFace) { BEGIN; glCullFace(U(0)); return JS_UNDEFINED; }
WGL(frontFace) { BEGIN; glFrontFace(U(0)); return JS_UNDEFINED; }
WGL(lineWidth) { BEGIN; glLineWidth(F(0)); return JS_UNDEFINED; }
WGL(polygonOffset) { BEGIN; glPolygonOffset(F(0), F(1)); return JS_UNDEFINED; }
WGL(hint) { BEGIN; glHint(U(0), U(1)); return JS_UNDEFINED; }
WGL(finish) { BEGIN; glFinish(); return JS_UNDEFINED; }
WGL(flush) { BEGIN; glFlush(); return JS_UNDEFINED; }
WGL(activeTexture) { BEGIN; glActiveTexture(U(0)); return JS_UNDEFINED; }

WGL(pixelStorei) {
  BEGIN;
  GLenum pname = U(0);
  // Accepted and dropped: the value is not stored, and GL is not asked, so no error arises.
  if (pname == 0x9243) return JS_UNDEFINED;
  // The two WebGL flags live in the record and are applied by the engine when it prepares pixels.
  // Other settings go to GL, where wgl_transfer_bytes reads them back, so the record holds no
  // second copy that could differ.
  if (pname == 0x9241) rec->premultiply = I(1) != 0;
  else if (pname == 0x9240) rec->flip_y = I(1) != 0;
  else glPixelStorei(pname, I(1));
  return JS_UNDEFINED;
}

// The three uses of this macro supply the create, delete and is methods that the table lists for
// buffers, textures and renderbuffers. Framebuffers are written out below because deleting and
// binding them must keep the canvas's own framebuffer in place.
WGL_OBJECT(Buffer, "buffer", glGenBuffers, glDeleteBuffers, glIsBuffer)
// A deleted texture's level sizes go with it (GL hands the name out again).
#define DELETE_TEXTURE(n, names) (glDeleteTextures(n, names), wgl_texture_deleted(rec, *(names)))
WGL_OBJECT(Texture, "texture", glGenTextures, DELETE_TEXTURE, glIsTexture)
WGL_OBJECT(Renderbuffer, "renderbuffer", glGenRenderbuffers, glDeleteRenderbuffers, glIsRenderbuffer)

WGL(createFramebuffer) {
  BEGIN;
  GLuint name = 0;
  glGenFramebuffers(1, &name);
  return wgl_new_handle(ctx, name, "framebuffer");
}
WGL(deleteFramebuffer) {
  BEGIN;
  GLuint name = H(0);
  // The own drawing buffer is never the script's to delete.
  if (name == rec->framebuffer || name == rec->ms_framebuffer) return JS_UNDEFINED;
  // GL ignores name 0, so a null handle needs no test of its own.
  glDeleteFramebuffers(1, &name);
  // GL falls back to framebuffer 0 when the bound one is deleted, but the canvas draws into a
  // framebuffer of its own. It has to be bound again, or later draws would miss the canvas.
  if (name && name == rec->script_framebuffer) {
    rec->script_framebuffer = 0;
    glBindFramebuffer(GL_FRAMEBUFFER, wgl_own_framebuffer(rec));
  }
  return JS_UNDEFINED;
}
WGL(isFramebuffer) {
  BEGIN;
  GLuint name = H(0);
  // GL counts a generated name as a framebuffer only after its first bind, so the answer is false
  // right after createFramebuffer.
  return JS_NewBool(ctx, name && glIsFramebuffer(name));
}

WGL(bindBuffer) { BEGIN; glBindBuffer(U(0), H(1)); return JS_UNDEFINED; }
WGL(bindTexture) { BEGIN; glBindTexture(U(0), H(1)); return JS_UNDEFINED; }
WGL(bindRenderbuffer) { BEGIN; glBindRenderbuffer(U(0), H(1)); return JS_UNDEFINED; }
WGL(bindFramebuffer) {
  BEGIN;
  GLenum target = U(0);
  GLuint name = argc >= 2 ? H(1) : 0;
  // A null framebuffer means the canvas to a page, so it is translated to the engine's own
  // framebuffer rather than GL's 0. script_framebuffer records the choice, which clear_level uses
  // to restore the binding and readPixels to decide whether a resolve is needed.
  if (name) {
    glBindFramebuffer(target, name);
    rec->script_framebuffer = name;
  } else {
    rec->script_framebuffer = 0;
    glBindFramebuffer(target, wgl_own_framebuffer(rec));
  }
  return JS_UNDEFINED;
}

WGL(createShader) {
  BEGIN;
  return wgl_new_handle(ctx, glCreateShader(U(0)), "shader");
}
WGL(deleteShader) { BEGIN; glDeleteShader(H(0)); return JS_UNDEFINED; }
WGL(isShader) {
  BEGIN;
  GLuint name = H(0);
  return JS_NewBool(ctx, name && glIsShader(name));
}
WGL(createProgram) { BEGIN; return wgl_new_handle(ctx, glCreateProgram(), "program"); }
WGL(deleteProgram) { BEGIN; glDeleteProgram(H(0)); return JS_UNDEFINED; }
WGL(isProgram) {
  BEGIN;
  GLuint name = H(0);
  return JS_NewBool(ctx, name && glIsProgram(name));
}
WGL(useProgram) { BEGIN; glUseProgram(H(0)); return JS_UNDEFINED; }

WGL(shaderSource) {
  BEGIN;
  const char *source = TEXT(1);
  if (!source) return JS_UNDEFINED;
  // With NULL for the lengths GL reads up to the terminating zero. It copies the source during the
  // call, so the string can be freed on the next line.
  glShaderSource(H(0), 1, &source, NULL);
  JS_FreeCString(ctx, source);
  return JS_UNDEFINED;
}
WGL(compileShader) { BEGIN; glCompileShader(H(0)); return JS_UNDEFINED; }
WGL(attachShader) { BEGIN; glAttachShader(H(0), H(1)); return JS_UNDEFINED; }
WGL(detachShader) { BEGIN; glDetachShader(H(0), H(1)); return JS_UNDEFINED; }
WGL(linkProgram) { BEGIN; glLinkProgram(H(0)); return JS_UNDEFINED; }
WGL(validateProgram) { BEGIN; glValidateProgram(H(0)); return JS_UNDEFINED; }

WGL(getShaderParameter) {
  BEGIN;
  GLenum pname = argc >= 2 ? U(1) : 0;
  GLint v[16] = {0};
  glGetShaderiv(H(0), pname, v);
  // These two queries are yes-or-no questions and the page expects booleans; the others, such as
  // the shader type, are numbers.
  if (pname == GL_DELETE_STATUS || pname == GL_COMPILE_STATUS) return JS_NewBool(ctx, v[0]);
  return JS_NewInt32(ctx, v[0]);
}
WGL(getProgramParameter) {
  BEGIN;
  GLenum pname = argc >= 2 ? U(1) : 0;
  GLint v[16] = {0};
  glGetProgramiv(H(0), pname, v);
  // The three status queries become booleans, while counts such as GL_ACTIVE_UNIFORMS stay
  // numbers.
  if (pname == GL_DELETE_STATUS || pname == GL_LINK_STATUS || pname == GL_VALIDATE_STATUS)
    return JS_NewBool(ctx, v[0]);
  return JS_NewInt32(ctx, v[0]);
}

// A log or source text GL reports with its length first.
typedef void (*wgl_text_getter)(GLuint, GLsizei, GLsizei *, GLchar *);
static JSValue gl_text(JSContext *ctx, GLuint name, GLint length, wgl_text_getter get) {
  // GL reports length 0 when there is no text. Otherwise the length includes the terminating zero:
  // a log "ok" has length 3, so 4 bytes are allocated and the last one is always zero.
  if (length < 1) return JS_NewString(ctx, "");
  char *text = (char *)g_try_malloc0((size_t)length + 1);
  if (!text) return JS_NewString(ctx, "");
  get(name, length, NULL, text);
  text[length] = 0;
  JSValue result = JS_NewString(ctx, text);
  g_free(text);
  return result;
}
WGL(getShaderInfoLog) {
  BEGIN;
  GLint n = 0;
  // The length is asked for first and starts at 0, so a query GL refuses leads to an empty string
  // instead of a read of unset memory.
  glGetShaderiv(H(0), GL_INFO_LOG_LENGTH, &n);
  return gl_text(ctx, H(0), n, glGetShaderInfoLog);
}
WGL(getShaderSource) {
  BEGIN;
  GLint n = 0;
  glGetShaderiv(H(0), GL_SHADER_SOURCE_LENGTH, &n);
  return gl_text(ctx, H(0), n, glGetShaderSource);
}
WGL(getProgramInfoLog) {
  BEGIN;
  GLint n = 0;
  glGetProgramiv(H(0), GL_INFO_LOG_LENGTH, &n);
  return gl_text(ctx, H(0), n, glGetProgramInfoLog);
}

WGL(bindAttribLocation) {
  BEGIN;
  const char *name = TEXT(2);
  if (!name) return JS_UNDEFINED;
  // GL applies the binding when the program is next linked; a program already linked keeps its
  // locations until then.
  glBindAttribLocation(H(0), U(1), name);
  JS_FreeCString(ctx, name);
  return JS_UNDEFINED;
}
WGL(getAttribLocation) {
  BEGIN;
  const char *name = TEXT(1);
  // -1 is also what GL answers for a name that is no active attribute, so the page has one value
  // to test for.
  if (!name) return JS_NewInt32(ctx, -1);
  GLint loc = glGetAttribLocation(H(0), name);
  JS_FreeCString(ctx, name);
  return JS_NewInt32(ctx, loc);
}
WGL(getUniformLocation) {
  BEGIN;
  const char *name = TEXT(1);
  if (!name) return JS_NULL;
  GLint loc = glGetUniformLocation(H(0), name);
  JS_FreeCString(ctx, name);
  // Location 0 is valid, so only negative values mean that there is no such uniform. A valid
  // location is wrapped in an object under a private key, which wgl_location reads back in the
  // uniform calls.
  if (loc < 0) return JS_NULL;
  JSValue obj = JS_NewObject(ctx);
  kx_js_key_set(ctx, obj, KX_JS_KEY_GL_LOCATION, JS_NewInt32(ctx, loc));
  return obj;
}

typedef void (*wgl_active_getter)(GLuint, GLuint, GLsizei, GLsizei *, GLint *, GLenum *, GLchar *);
static JSValue active_var(JSContext *ctx, int argc, JSValueConst *argv, wgl_active_getter get) {
  GLint size = 0;
  GLenum type = 0;
  // GL is told 255 bytes, terminating zero included, and the buffer is zeroed and one byte longer,
  // so the name ends in a zero whatever its length.
  char name[256] = {0};
  get(wgl_handle(ctx, argc, argv, 0), (GLuint)wgl_i(ctx, argc, argv, 1), 255, NULL, &size, &type,
      name);
  JSValue obj = JS_NewObject(ctx);
  JS_SetPropertyStr(ctx, obj, "size", JS_NewInt32(ctx, size));
  JS_SetPropertyStr(ctx, obj, "type", JS_NewUint32(ctx, type));
  JS_SetPropertyStr(ctx, obj, "name", JS_NewString(ctx, name));
  return obj;
}
WGL(getActiveAttrib) { BEGIN; return active_var(ctx, argc, argv, glGetActiveAttrib); }
WGL(getActiveUniform) { BEGIN; return active_var(ctx, argc, argv, glGetActiveUniform); }

WGL(bufferData) {
  BEGIN;
  GLenum target = U(0);
  GLenum usage = argc >= 3 ? U(2) : 0;
  if (argc < 2) {
    glBufferData(target, 0, NULL, 0);
    return JS_UNDEFINED;
  }
  if (JS_IsNumber(argv[1])) {
    int64_t size = 0;
    // The size is read in 64 bits so that the bound sees the real number. Through wgl_i,
    // 5000000000 would wrap to 705032704 and pass as a size below 1 GiB.
    if (JS_ToInt64(ctx, &size, argv[1]) < 0) kx_js_clear_exception(ctx), size = 0;
    if (size < 0 || size > KX_WEBGL_MAX_TRANSFER) return JS_UNDEFINED;
    // Given NULL, GL leaves the content of the new store undefined. WebGL promises zeros, so a
    // block of them is passed. Size 0 needs no block, and g_free accepts the NULL.
    void *zeros = size ? g_try_malloc0((size_t)size) : NULL;
    if (size && !zeros) return JS_UNDEFINED;
    glBufferData(target, (GLsizeiptr)size, zeros, usage);
    g_free(zeros);
    return JS_UNDEFINED;
  }
  wgl_bytes b = BYTES(1);
  if (b.data && (int64_t)b.length <= KX_WEBGL_MAX_TRANSFER)
    glBufferData(target, (GLsizeiptr)b.length, b.data, usage);
  else if (!b.data)
    glBufferData(target, 0, NULL, usage);
  wgl_bytes_release(ctx, &b);
  return JS_UNDEFINED;
}
WGL(bufferSubData) {
  BEGIN;
  if (argc < 3) return JS_UNDEFINED;
  int32_t offset = I(1);
  // Only the sign is checked here. A range that runs past the end of the buffer is refused by GL
  // itself with INVALID_VALUE.
  if (offset < 0) return wgl_set_error(rec, GL_INVALID_VALUE), JS_UNDEFINED;
  wgl_bytes b = BYTES(2);
  if (b.data) glBufferSubData(U(0), offset, (GLsizeiptr)b.length, b.data);
  wgl_bytes_release(ctx, &b);
  return JS_UNDEFINED;
}

// The three getters below share one GL signature and differ only in the function passed in. The
// result starts at zero, so a query GL refuses answers 0.
static JSValue target_iv(JSContext *ctx, int argc, JSValueConst *argv,
                         void (*get)(GLenum, GLenum, GLint *)) {
  GLint v[16] = {0};
  get((GLenum)wgl_i(ctx, argc, argv, 0), (GLenum)wgl_i(ctx, argc, argv, 1), v);
  return JS_NewInt32(ctx, v[0]);
}
WGL(getBufferParameter) { BEGIN; return target_iv(ctx, argc, argv, glGetBufferParameteriv); }
WGL(getTexParameter) { BEGIN; return target_iv(ctx, argc, argv, glGetTexParameteriv); }
WGL(getRenderbufferParameter) {
  BEGIN;
  return target_iv(ctx, argc, argv, glGetRenderbufferParameteriv);
}

WGL(enableVertexAttribArray) { BEGIN; glEnableVertexAttribArray(U(0)); return JS_UNDEFINED; }
WGL(disableVertexAttribArray) { BEGIN; glDisableVertexAttribArray(U(0)); return JS_UNDEFINED; }

// An attribute pointer names an offset into the bound ARRAY_BUFFER; with no
// buffer bound GL would take it as a client address, so the call is refused.
int wgl_attrib_offset_ok(kx_webgl_ctx *rec, int32_t offset) {
  if (offset < 0) return wgl_set_error(rec, GL_INVALID_VALUE), 0;
  if (!get_int(GL_ARRAY_BUFFER_BINDING)) return wgl_set_error(rec, GL_INVALID_OPERATION), 0;
  return 1;
}
WGL(vertexAttribPointer) {
  BEGIN;
  int32_t offset = I(5);
  // This looks only at the moment the pointer is set. The buffer may be given a smaller store
  // later, so wgl_attribs_ok measures it again at each draw.
  if (!wgl_attrib_offset_ok(rec, offset)) return JS_UNDEFINED;
  glVertexAttribPointer(U(0), I(1), U(2), B(3), I(4), (const void *)(intptr_t)offset);
  return JS_UNDEFINED;
}

static JSValue vertex_attrib_f(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv,
                               int k) {
  BEGIN;
  GLuint index = U(0);
  // 0, 0, 0, 1 are the values GL itself gives to components that are not set. The loop overwrites
  // the first k, reading from argument 1 because argument 0 is the index.
  float v[4] = {0, 0, 0, 1};
  for (int i = 0; i < k; i++) v[i] = F(i + 1);
  switch (k) {
    case 1: glVertexAttrib1f(index, v[0]); break;
    case 2: glVertexAttrib2f(index, v[0], v[1]); break;
    case 3: glVertexAttrib3f(index, v[0], v[1], v[2]); break;
    default: glVertexAttrib4f(index, v[0], v[1], v[2], v[3]); break;
  }
  return JS_UNDEFINED;
}
static JSValue vertex_attrib_fv(JSContext *ctx, JSValueConst this_val, int argc,
                                JSValueConst *argv, int k) {
  BEGIN;
  float v[4] = {0, 0, 0, 1};
  // At most k numbers are stored, so v cannot overflow however long the page's array is.
  FV(1, v, k);
  GLuint index = U(0);
  switch (k) {
    case 1: glVertexAttrib1fv(index, v); break;
    case 2: glVertexAttrib2fv(index, v); break;
    case 3: glVertexAttrib3fv(index, v); break;
    default: glVertexAttrib4fv(index, v); break;
  }
  return JS_UNDEFINED;
}
// Pastes the count into two method names: WGL_VA(2) makes vertexAttrib2f and vertexAttrib2fv,
// which both pass k = 2 to the helpers above.
#define WGL_VA(k)                                                            \
  WGL(vertexAttrib##k##f) { return vertex_attrib_f(ctx, this_val, argc, argv, k); } \
  WGL(vertexAttrib##k##fv) { return vertex_attrib_fv(ctx, this_val, argc, argv, k); }
WGL_VA(1) WGL_VA(2) WGL_VA(3) WGL_VA(4)

WGL(getVertexAttrib) {
  BEGIN;
  if (argc < 2) return JS_NewInt32(ctx, 0);
  GLuint index = U(0);
  GLenum pname = U(1);
  // The current value is four floats, while the other queries give one integer, so it needs its
  // own getter and returns a typed array.
  if (pname == GL_CURRENT_VERTEX_ATTRIB) {
    GLfloat f[16] = {0};
    glGetVertexAttribfv(index, pname, f);
    return typed_floats(ctx, f, 4);
  }
  GLint v[16] = {0};
  glGetVertexAttribiv(index, pname, v);
  if (pname == GL_VERTEX_ATTRIB_ARRAY_ENABLED || pname == GL_VERTEX_ATTRIB_ARRAY_NORMALIZED)
    return JS_NewBool(ctx, v[0]);
  if (pname == GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING)
    return wgl_new_handle(ctx, (GLuint)v[0], "buffer");
  return JS_NewInt32(ctx, v[0]);
}
WGL(getVertexAttribOffset) {
  BEGIN;
  void *p = NULL;
  glGetVertexAttribPointerv(U(0), U(1), &p);
  // GL stores the offset given to vertexAttribPointer as a pointer; the casts turn it back into
  // the number the page passed.
  return JS_NewUint32(ctx, (uint32_t)(uintptr_t)p);
}

// Byte size of the buffer bound to `binding_target` (its binding query
// `binding`), 0 when none is bound.
static int64_t bound_size(GLenum target) {
  // Both callers make sure that a buffer is bound first. With none bound GL would raise an error,
  // which the page would then see from getError.
  GLint64 size = 0;
  glGetBufferParameteri64v(target, GL_BUFFER_SIZE, &size);
  return size;
}

static int64_t type_size(GLenum type) {
  // The default covers the 4-byte types: integers, floats and the packed 2_10_10_10 ones.
  switch (type) {
    case GL_BYTE: case GL_UNSIGNED_BYTE: return 1;
    case GL_SHORT: case GL_UNSIGNED_SHORT: case GL_HALF_FLOAT: return 2;
    default: return 4;
  }
}

// Every enabled attribute must read from a buffer, and the vertices (and
// instances) the draw reaches must lie inside it; otherwise the draw is
// refused with INVALID_OPERATION before GL could read client memory or
// past a buffer's end.
int wgl_attribs_ok(kx_webgl_ctx *rec, int64_t vertices, int64_t instances) {
  GLint count = get_int(GL_MAX_VERTEX_ATTRIBS);
  if (count > 64) count = 64;
  // The loop binds each attribute's buffer to ARRAY_BUFFER to measure it, so the page's binding is
  // saved here. It is put back after the loop, which the early `break` reaches as well.
  GLint previous = get_int(GL_ARRAY_BUFFER_BINDING);
  int ok = 1;
  for (GLint i = 0; i < count && ok; i++) {
    GLint enabled = 0, buffer = 0, size = 0, type = 0, stride = 0, divisor = 0;
    glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    // A disabled attribute takes its constant value, set by the vertexAttrib calls, and reads no
    // buffer.
    if (!enabled) continue;
    glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &buffer);
    if (!buffer) {
      ok = 0;
      break;
    }
    glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_SIZE, &size);
    glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_TYPE, &type);
    glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &stride);
    // Divisors are asked for on version 2 contexts only; otherwise divisor stays 0 and the
    // attribute advances per vertex.
    if (rec->version == 2) glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_DIVISOR, &divisor);
    void *pointer = NULL;
    glGetVertexAttribPointerv(i, GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
    int64_t elem = size * type_size((GLenum)type);
    // A packed type holds all four components in one 4-byte unit, whereas the line above would
    // give 4 * 4 = 16.
    if (type == GL_INT_2_10_10_10_REV || type == GL_UNSIGNED_INT_2_10_10_10_REV) elem = 4;
    // In GL a stride of 0 means tightly packed, so the step is then the element's own size.
    int64_t step = stride ? stride : elem;
    // With a divisor the attribute advances once per `divisor` instances, rounded up: 5 instances
    // at divisor 2 read (5 + 2 - 1) / 2 = 3 elements. Without one, it reads an element per vertex.
    int64_t reached = divisor ? (instances + divisor - 1) / divisor : vertices;
    if (reached <= 0) continue;
    glBindBuffer(GL_ARRAY_BUFFER, (GLuint)buffer);
    int64_t have = bound_size(GL_ARRAY_BUFFER);
    // The last element needs only its own bytes, not a whole step. Three floats at offset 12 with
    // stride 24 and 4 vertices need 12 + 3 * 24 + 12 = 96, so an interleaved buffer of 96 bytes
    // just passes.
    int64_t need = (int64_t)(uintptr_t)pointer + (reached - 1) * step + elem;
    if (need > have) ok = 0;
  }
  glBindBuffer(GL_ARRAY_BUFFER, (GLuint)previous);
  if (!ok) wgl_set_error(rec, GL_INVALID_OPERATION);
  return ok;
}

// An index-buffer draw needs a bound ELEMENT_ARRAY_BUFFER that holds the
// indices at `offset`; the vertices reached are bounded by the largest
// index, read from the buffer.
int wgl_elements_ok(kx_webgl_ctx *rec, int32_t count, GLenum type, int32_t offset,
                    int64_t instances) {
  if (offset < 0 || count < 0) return wgl_set_error(rec, GL_INVALID_VALUE), 0;
  // With no indices nothing is read, so neither the buffers nor the type are examined and GL gets
  // the empty draw.
  if (count == 0) return 1;
  int64_t size = type_size(type);
  if (type != GL_UNSIGNED_BYTE && type != GL_UNSIGNED_SHORT && type != GL_UNSIGNED_INT)
    return wgl_set_error(rec, GL_INVALID_ENUM), 0;
  // WebGL requires the offset to be a multiple of the index size: offset 3 is fine for bytes but
  // refused for 16-bit indices.
  if (offset % size) return wgl_set_error(rec, GL_INVALID_OPERATION), 0;
  if (!get_int(GL_ELEMENT_ARRAY_BUFFER_BINDING)) return wgl_set_error(rec, GL_INVALID_OPERATION), 0;
  int64_t have = bound_size(GL_ELEMENT_ARRAY_BUFFER);
  // The sum is made in 64 bits because count * size alone can pass 32 bits: 2000000000 indices of
  // 4 bytes are 8000000000.
  if ((int64_t)offset + (int64_t)count * size > have)
    return wgl_set_error(rec, GL_INVALID_OPERATION), 0;
  // Mapping starts at `offset`, so map[0] is the draw's first index. The scan below visits `count`
  // indices on each call, a cost that grows with the draw.
  const uint8_t *map = (const uint8_t *)glMapBufferRange(GL_ELEMENT_ARRAY_BUFFER, offset,
                                                        (GLsizeiptr)count * size, GL_MAP_READ_BIT);
  // Held in 64 bits so that the largest 32-bit index, 4294967295, still gives 4294967296 vertices
  // when 1 is added at the end, and not 0.
  int64_t max_index = -1;
  if (map) {
    for (int32_t i = 0; i < count; i++) {
      int64_t v = size == 1 ? map[i] : size == 2 ? ((const uint16_t *)map)[i]
                                                 : ((const uint32_t *)map)[i];
      if (v > max_index) max_index = v;
    }
    // GL refuses to draw from a buffer that is mapped, so it has to be unmapped before the caller
    // issues the draw.
    glUnmapBuffer(GL_ELEMENT_ARRAY_BUFFER);
  } else {
    // Without the map the largest index is unknown and the attributes cannot be bounded, so the
    // draw is refused.
    return wgl_set_error(rec, GL_INVALID_OPERATION), 0;
  }
  // Indices count from 0, so 0, 1, 2, 2, 1, 3 have the largest index 3 and reach 4 vertices.
  return wgl_attribs_ok(rec, max_index + 1, instances);
}

WGL(drawArrays) {
  BEGIN;
  int32_t first = I(1), count = I(2);
  if (first < 0 || count < 0) return wgl_set_error(rec, GL_INVALID_VALUE), JS_UNDEFINED;
  // The bound counts vertices from the start of the buffers, not from `first`: first 10 and count
  // 6 reach 16 vertices, the last with index 15. The sum is made in 64 bits, as two large 32-bit
  // values would overflow.
  if (count && !wgl_attribs_ok(rec, (int64_t)first + count, 1)) return JS_UNDEFINED;
  glDrawArrays(U(0), first, count);
  wgl_drawn(rec);
  return JS_UNDEFINED;
}
WGL(drawElements) {
  BEGIN;
  int32_t count = I(1), offset = I(3);
  GLenum type = U(2);
  // The checks must come before the draw, as they are what sets the error and stops it. The
  // instance count is 1 because this call is not instanced.
  if (!wgl_elements_ok(rec, count, type, offset, 1)) return JS_UNDEFINED;
  glDrawElements(U(0), count, type, (const void *)(intptr_t)offset);
  wgl_drawn(rec);
  return JS_UNDEFINED;
}

// Uniforms.
static JSValue uniform_scalar(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv,
                              int k, int kind) {
  BEGIN;
  GLint loc = wgl_location(ctx, argc, argv, 0);
  // `kind` picks the GL family: 0 for floats, 1 for signed and 2 for unsigned integers. `k` is the
  // number of components, 1 to 4.
  if (kind == 0) {
    float v[4] = {0};
    for (int i = 0; i < k; i++) v[i] = F(i + 1);
    if (k == 1) glUniform1f(loc, v[0]);
    else if (k == 2) glUniform2f(loc, v[0], v[1]);
    else if (k == 3) glUniform3f(loc, v[0], v[1], v[2]);
    else glUniform4f(loc, v[0], v[1], v[2], v[3]);
  } else {
    int32_t v[4] = {0};
    for (int i = 0; i < k; i++) v[i] = I(i + 1);
    if (kind == 1) {
      if (k == 1) glUniform1i(loc, v[0]);
      else if (k == 2) glUniform2i(loc, v[0], v[1]);
      else if (k == 3) glUniform3i(loc, v[0], v[1], v[2]);
      else glUniform4i(loc, v[0], v[1], v[2], v[3]);
    } else {
      // Unsigned values were read as signed 32-bit numbers with the same bits: 4294967295 was read
      // as -1 and becomes 4294967295 again when passed as GLuint.
      if (k == 1) glUniform1ui(loc, v[0]);
      else if (k == 2) glUniform2ui(loc, v[0], v[1]);
      else if (k == 3) glUniform3ui(loc, v[0], v[1], v[2]);
      else glUniform4ui(loc, v[0], v[1], v[2], v[3]);
    }
  }
  return JS_UNDEFINED;
}

// The most numbers one vector or matrix call takes from the page: 1024 four-component vectors or
// 256 4 x 4 matrices. The buffer lives on the stack and takes 16 KiB, so raising this raises the
// stack use too.
#define UNIFORM_CAP 4096
static JSValue uniform_vector(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv,
                              int k, int kind) {
  BEGIN;
  GLint loc = wgl_location(ctx, argc, argv, 0);
  union {
    float f[UNIFORM_CAP];
    int32_t i[UNIFORM_CAP];
  } v;
  int n = kind == 0 ? FV(1, v.f, UNIFORM_CAP) : IV(1, v.i, UNIFORM_CAP);
  // GL counts array elements, not numbers: 12 numbers with k = 3 set 4 vectors.
  GLsizei count = n / k;
  // Folds kind and k into one number, four cases per kind. uniform3iv has kind 1 and k 3, so 1 * 4
  // + 3 - 1 = 6.
  switch (kind * 4 + k - 1) {
    case 0: glUniform1fv(loc, count, v.f); break;
    case 1: glUniform2fv(loc, count, v.f); break;
    case 2: glUniform3fv(loc, count, v.f); break;
    case 3: glUniform4fv(loc, count, v.f); break;
    case 4: glUniform1iv(loc, count, v.i); break;
    case 5: glUniform2iv(loc, count, v.i); break;
    case 6: glUniform3iv(loc, count, v.i); break;
    case 7: glUniform4iv(loc, count, v.i); break;
    case 8: glUniform1uiv(loc, count, (const GLuint *)v.i); break;
    case 9: glUniform2uiv(loc, count, (const GLuint *)v.i); break;
    case 10: glUniform3uiv(loc, count, (const GLuint *)v.i); break;
    default: glUniform4uiv(loc, count, (const GLuint *)v.i); break;
  }
  return JS_UNDEFINED;
}

JSValue wgl_uniform_matrix(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv,
                           int cols, int rows) {
  BEGIN;
  GLint loc = wgl_location(ctx, argc, argv, 0);
  float v[UNIFORM_CAP];
  int n = FV(2, v, UNIFORM_CAP);
  // The count is in whole matrices: 32 floats for a 4 x 4 matrix give 32 / 16 = 2.
  GLsizei count = n / (cols * rows);
  // Columns are the tens digit and rows the units, the order GL uses in its names: cols 2 and rows
  // 3 give 23 and glUniformMatrix2x3fv, with 6 floats per matrix.
  switch (cols * 10 + rows) {
    case 22: glUniformMatrix2fv(loc, count, GL_FALSE, v); break;
    case 33: glUniformMatrix3fv(loc, count, GL_FALSE, v); break;
    case 44: glUniformMatrix4fv(loc, count, GL_FALSE, v); break;
    case 23: glUniformMatrix2x3fv(loc, count, GL_FALSE, v); break;
    case 32: glUniformMatrix3x2fv(loc, count, GL_FALSE, v); break;
    case 24: glUniformMatrix2x4fv(loc, count, GL_FALSE, v); break;
    case 42: glUniformMatrix4x2fv(loc, count, GL_FALSE, v); break;
    case 34: glUniformMatrix3x4fv(loc, count, GL_FALSE, v); break;
    case 43: glUniformMatrix4x3fv(loc, count, GL_FALSE, v); break;
    default: break;
  }
  return JS_UNDEFINED;
}

// Each use makes four methods for one component count, for example uniform2f, uniform2i,
// uniform2fv and uniform2iv. The last argument is the `kind` of the helpers above.
#define WGL_UNIFORMS(k)                                                                       \
  WGL(uniform##k##f) { return uniform_scalar(ctx, this_val, argc, argv, k, 0); }              \
  WGL(uniform##k##i) { return uniform_scalar(ctx, this_val, argc, argv, k, 1); }              \
  WGL(uniform##k##fv) { return uniform_vector(ctx, this_val, argc, argv, k, 0); }             \
  WGL(uniform##k##iv) { return uniform_vector(ctx, this_val, argc, argv, k, 1); }
WGL_UNIFORMS(1) WGL_UNIFORMS(2) WGL_UNIFORMS(3) WGL_UNIFORMS(4)

JSValue wgl_uniform_ui(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv, int k) {
  // Kind 2 is the unsigned family. The helper is static to this file, so the WebGL 2 methods reach
  // it through this function and the next.
  return uniform_scalar(ctx, this_val, argc, argv, k, 2);
}
JSValue wgl_uniform_uiv(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv, int k) {
  return uniform_vector(ctx, this_val, argc, argv, k, 2);
}

WGL(uniformMatrix2fv) { return wgl_uniform_matrix(ctx, this_val, argc, argv, 2, 2); }
WGL(uniformMatrix3fv) { return wgl_uniform_matrix(ctx, this_val, argc, argv, 3, 3); }
WGL(uniformMatrix4fv) { return wgl_uniform_matrix(ctx, this_val, argc, argv, 4, 4); }

// Textures and framebuffers.
WGL(texParameteri) { BEGIN; glTexParameteri(U(0), U(1), I(2)); return JS_UNDEFINED; }
WGL(texParameterf) { BEGIN; glTexParameterf(U(0), U(1), F(2)); return JS_UNDEFINED; }
WGL(generateMipmap) {
  BEGIN;
  glGenerateMipmap(U(0));
  // Has to follow glGenerateMipmap directly: it reads GL's error to learn whether the levels were
  // made, and records their sizes only then. Without the record, uploads into the new levels would
  // be refused as undefined.
  wgl_mipmaps_defined(rec, U(0));
  return JS_UNDEFINED;
}
WGL(framebufferTexture2D) {
  BEGIN;
  // A null texture reads as name 0, which makes GL detach what was attached.
  glFramebufferTexture2D(U(0), U(1), U(2), H(3), argc >= 5 ? I(4) : 0);
  return JS_UNDEFINED;
}
WGL(framebufferRenderbuffer) {
  BEGIN;
  glFramebufferRenderbuffer(U(0), U(1), U(2), H(3));
  return JS_UNDEFINED;
}
WGL(checkFramebufferStatus) { BEGIN; return JS_NewUint32(ctx, glCheckFramebufferStatus(U(0))); }
WGL(renderbufferStorage) {
  BEGIN;
  glRenderbufferStorage(U(0), U(1), I(2), I(3));
  return JS_UNDEFINED;
}
WGL(getFramebufferAttachmentParameter) {
  BEGIN;
  GLint v[16] = {0};
  glGetFramebufferAttachmentParameteriv(U(0), U(1), U(2), v);
  return JS_NewInt32(ctx, v[0]);
}

// ---------------------------------------------------------------------------
// Texture uploads and read-back
// ---------------------------------------------------------------------------

// Pixels of an image source as `format` bytes, or NULL; a source of another
// origin sets *tainted.
static uint8_t *source_rgba(JSContext *ctx, kx_webgl_ctx *rec, JSValueConst source, GLenum format,
                            int32_t *w_out, int32_t *h_out, int *tainted) {
  int32_t w = 0, h = 0;
  int clean = 1;
  cairo_surface_t *surface = kx_ctx_drawimage_source(ctx, source, &w, &h, &clean);
  // A value that is no image source may have left an exception; the missing surface already tells
  // the caller.
  kx_js_clear_exception(ctx);
  if (!surface) return NULL;
  // Pixels of a tainted source are not read at all: the flag is set, the surface released, and
  // upload_source turns the flag into a security error.
  if (!clean) {
    *tainted = 1;
    cairo_surface_destroy(surface);
    return NULL;
  }
  // Cairo asks for a flush before its pixels are read directly, so that pending drawing has
  // reached memory.
  cairo_surface_flush(surface);
  const uint8_t *data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  int comps = wgl_components(format);
  uint8_t *out = NULL;
  // The reported size must lie within the surface, because the loops below index its rows by w and
  // h.
  if (w >= 1 && h >= 1 && data && w <= cairo_image_surface_get_width(surface) &&
      h <= cairo_image_surface_get_height(surface))
    out = (uint8_t *)g_try_malloc0((size_t)w * h * comps);
  if (out) {
    for (int32_t i = 0; i < h; i++) {
      // With flip_y set the rows are taken from the bottom: for h = 4, output row 0 comes from row
      // 3. The flip happens during conversion, so this path needs no flip_rows.
      const uint32_t *row = (const uint32_t *)(data + (size_t)(rec->flip_y ? h - 1 - i : i) * stride);
      uint8_t *o = out + (size_t)i * w * comps;
      for (int32_t x = 0; x < w; x++, o += comps) {
        uint32_t px = row[x];
        // A pixel is one 32-bit word with alpha in the top byte, so shifting it works the same on
        // either byte order.
        uint32_t a = px >> 24, r = (px >> 16) & 255, g = (px >> 8) & 255, b = px & 255;
        // Colours are stored multiplied by alpha and are divided back unless the page asked for
        // premultiplied ones. Alpha 255 needs no change and alpha 0 would divide by zero. For r =
        // 64 and a = 128, (64 * 255 + 64) / 128 = 128.
        if (!rec->premultiply && a >= 1 && a <= 254) {
          r = MIN(255u, (r * 255 + a / 2) / a);
          g = MIN(255u, (g * 255 + a / 2) / a);
          b = MIN(255u, (b * 255 + a / 2) / a);
        }
        // The weights add up to 256, so the shift by 8 keeps the range: white gives 255 * 256 >> 8
        // = 255.
        uint32_t lum = (77 * r + 150 * g + 29 * b) >> 8;
        switch (format) {
          case GL_ALPHA: o[0] = (uint8_t)a; break;
          case GL_RGB: o[0] = (uint8_t)r, o[1] = (uint8_t)g, o[2] = (uint8_t)b; break;
          case GL_RGBA:
            o[0] = (uint8_t)r, o[1] = (uint8_t)g, o[2] = (uint8_t)b, o[3] = (uint8_t)a;
            break;
          case GL_LUMINANCE_ALPHA: o[0] = (uint8_t)lum, o[1] = (uint8_t)a; break;
          default: o[0] = (uint8_t)lum; break;
        }
      }
    }
    *w_out = w, *h_out = h;
  }
  cairo_surface_destroy(surface);
  return out;
}

// ImageData-like objects: width, height and the bytes of data.
static uint8_t *imagedata_bytes(JSContext *ctx, JSValueConst obj, int32_t *w, int32_t *h,
                                size_t *len, JSValue *ref) {
  *ref = JS_UNDEFINED;
  *len = 0;
  *w = gfx_prop_int(ctx, obj, "width");
  *h = gfx_prop_int(ctx, obj, "height");
  // A source without a positive width and height is not treated as ImageData. NULL, here or for a
  // source without `data`, sends upload_source on to try it as an image.
  if (*w < 1 || *h < 1) return NULL;
  JSValue data = JS_GetPropertyStr(ctx, obj, "data");
  if (JS_IsException(data)) kx_js_clear_exception(ctx);
  uint8_t *bytes = JS_IsObject(data) ? wgl_view_bytes(ctx, data, len, ref) : NULL;
  JS_FreeValue(ctx, data);
  return bytes;
}

// A bound PIXEL_UNPACK_BUFFER would make the data pointer an offset into
// it; uploads from script memory refuse it.
int wgl_unpack_buffer_bound(kx_webgl_ctx *rec) {
  // The version is tested first, so version 1 contexts, which have no such binding, are never
  // asked for it.
  if (rec->version != 2 || !get_int(GL_PIXEL_UNPACK_BUFFER_BINDING)) return 0;
  wgl_set_error(rec, GL_INVALID_OPERATION);
  return 1;
}

// One 2D upload: full (texImage2D, whose level size is recorded) or
// partial (texSubImage2D, checked against the level first).
static void upload_2d(kx_webgl_ctx *rec, int sub, GLenum target, GLint level, GLint a, GLint b,
                      GLint w, GLint h, GLint border, GLenum format, GLenum type,
                      const void *bytes) {
  // `a` and `b` are the x and y offsets for a partial upload. For a full one `a` is the internal
  // format and `b` is not used.
  if (sub) {
    if (wgl_sub_rect_ok(rec, target, level, a, b, 0, w, h, 1))
      glTexSubImage2D(target, level, a, b, w, h, format, type, bytes);
  } else if (wgl_level_size_ok(rec, w, h, 1, format, type)) {
    glTexImage2D(target, level, a, w, h, border, format, type, bytes);
    // Follows the upload directly because it takes GL's error to decide whether the level exists;
    // on failure the size recorded earlier stays.
    wgl_level_defined(rec, target, level, w, h, 1);
  }
}

// Source forms of texImage2D and texSubImage2D: `first` is the index of the
// format argument; a and b are internalformat and 0, or the two offsets.
static JSValue upload_source(JSContext *ctx, kx_webgl_ctx *rec, int sub, int argc,
                             JSValueConst *argv, int first, GLint a, GLint b) {
  GLenum target = U(0);
  GLint level = I(1);
  // The short forms have no width, height or border, so the format comes earlier: at index 3 in
  // texImage2D and 4 in texSubImage2D, with the type and the source right after it.
  GLenum format = U(first), type = U(first + 1);
  if (argc <= first + 2 || !JS_IsObject(argv[first + 2])) return JS_UNDEFINED;
  JSValueConst source = argv[first + 2];
  int32_t w = 0, h = 0;
  size_t len = 0;
  JSValue ref;
  // ImageData-like objects are tried first, as their bytes can go to GL without conversion. Images
  // and canvases have no usable `data` and fall through to source_rgba.
  uint8_t *bytes = imagedata_bytes(ctx, source, &w, &h, &len, &ref);
  if (bytes) {
    int64_t need = wgl_transfer_bytes(rec, w, h, 1, format, type, 0);
    // The page's array must cover what GL will read under the current unpack state; if it is
    // shorter, nothing is uploaded.
    if (need <= (int64_t)len && need <= KX_WEBGL_MAX_TRANSFER) {
      uint8_t *flipped = rec->flip_y && type == GL_UNSIGNED_BYTE
                             ? flip_rows(rec, bytes, w, h, format, type) : NULL;
      upload_2d(rec, sub, target, level, a, b, w, h, 0, format, type, flipped ? flipped : bytes);
      g_free(flipped);
    }
    JS_FreeValue(ctx, ref);
    return JS_UNDEFINED;
  }
  JS_FreeValue(ctx, ref);
  // source_rgba produces one byte per channel, so only GL_UNSIGNED_BYTE goes on from here.
  if (type != GL_UNSIGNED_BYTE) return JS_UNDEFINED;
  int tainted = 0;
  uint8_t *pixels = source_rgba(ctx, rec, source, format, &w, &h, &tainted);
  if (tainted) return gfx_throw_security(ctx);
  if (!pixels) return JS_UNDEFINED;
  // The current settings are saved because the conversion uses its own. A row of three GL_RGB
  // pixels is 9 bytes, but at alignment 4 GL would look for the next row after 12.
  GLint align = get_int(GL_UNPACK_ALIGNMENT);
  GLint row_length = rec->version == 2 ? get_int(GL_UNPACK_ROW_LENGTH) : 0;
  GLint skip_rows = rec->version == 2 ? get_int(GL_UNPACK_SKIP_ROWS) : 0;
  GLint skip_pixels = rec->version == 2 ? get_int(GL_UNPACK_SKIP_PIXELS) : 0;
  // The converted rows are tightly packed whatever the script's unpack state.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (rec->version == 2) {
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  }
  upload_2d(rec, sub, target, level, a, b, w, h, 0, format, GL_UNSIGNED_BYTE, pixels);
  // The page set these values through pixelStorei and expects them to last; wgl_transfer_bytes
  // also reads them from GL to size later uploads.
  glPixelStorei(GL_UNPACK_ALIGNMENT, align);
  if (rec->version == 2) {
    glPixelStorei(GL_UNPACK_ROW_LENGTH, row_length);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, skip_rows);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, skip_pixels);
  }
  g_free(pixels);
  return JS_UNDEFINED;
}

WGL(texImage2D) {
  BEGIN;
  if (wgl_unpack_buffer_bound(rec)) return JS_UNDEFINED;
  // Index 3 holds the width in the nine-argument form and the format in the short one. Both are
  // numbers, so the argument count is what tells the forms apart.
  if (argc >= 9 && JS_IsNumber(argv[3])) {
    GLint w = I(3), h = I(4);
    GLenum format = U(6), type = U(7);
    // Comes before the transfer size so that a level beyond the memory bound raises OUT_OF_MEMORY
    // even when no pixels are given.
    if (!wgl_level_size_ok(rec, w, h, 1, format, type)) return JS_UNDEFINED;
    int64_t need = wgl_transfer_bytes(rec, w, h, 1, format, type, 0);
    if (need > KX_WEBGL_MAX_TRANSFER) return JS_UNDEFINED;
    wgl_bytes b = BYTES(8);
    if (b.data) {
      // An array shorter than the transfer uploads nothing. A null one takes the other branch,
      // which makes the level and fills it with zeros.
      if ((int64_t)b.length >= need) {
        // A single row is its own mirror image, so h = 1 skips the copy.
        uint8_t *flipped = rec->flip_y && type == GL_UNSIGNED_BYTE && h > 1
                               ? flip_rows(rec, b.data, w, h, format, type) : NULL;
        upload_2d(rec, 0, U(0), I(1), I(2), 0, w, h, I(5), format, type,
                  flipped ? flipped : b.data);
        g_free(flipped);
      }
    } else {
      wgl_tex_image_2d_zeroed(rec, U(0), I(1), I(2), w, h, I(5), format, type, need);
    }
    wgl_bytes_release(ctx, &b);
    return JS_UNDEFINED;
  }
  if (argc == 3) return JS_UNDEFINED;
  return upload_source(ctx, rec, 0, argc, argv, 3, I(2), 0);
}

WGL(texSubImage2D) {
  BEGIN;
  if (wgl_unpack_buffer_bound(rec)) return JS_UNDEFINED;
  if (argc >= 9 && JS_IsNumber(argv[4])) {
    GLint w = I(4), h = I(5);
    GLenum format = U(6), type = U(7);
    // Checked before the pixels are looked at, so a rectangle outside the level sets its error
    // whatever the array holds. upload_2d checks again for the source form, which does not pass
    // here.
    if (!wgl_sub_rect_ok(rec, U(0), I(1), I(2), I(3), 0, w, h, 1)) return JS_UNDEFINED;
    int64_t need = wgl_transfer_bytes(rec, w, h, 1, format, type, 0);
    wgl_bytes b = BYTES(8);
    if (b.data && (int64_t)b.length >= need && need <= KX_WEBGL_MAX_TRANSFER) {
      uint8_t *flipped = rec->flip_y && type == GL_UNSIGNED_BYTE && h > 1
                             ? flip_rows(rec, b.data, w, h, format, type) : NULL;
      upload_2d(rec, 1, U(0), I(1), I(2), I(3), w, h, 0, format, type,
                flipped ? flipped : b.data);
      g_free(flipped);
    }
    wgl_bytes_release(ctx, &b);
    return JS_UNDEFINED;
  }
  // The two offsets take the place of the internal format, which moves the format argument to
  // index 4.
  return upload_source(ctx, rec, 1, argc, argv, 4, I(2), I(3));
}

WGL(readPixels) {
  BEGIN;
  if (argc < 7 || !JS_IsObject(argv[6])) return JS_UNDEFINED;
  wgl_bytes b = BYTES(6);
  GLint x = I(0), y = I(1), w = I(2), h = I(3);
  GLenum format = U(4), type = U(5);
  // The last argument selects the pack settings, since here GL writes to client memory.
  int64_t need = wgl_transfer_bytes(rec, w, h, 1, format, type, 1);
  // A bound PIXEL_PACK_BUFFER would make the pointer an offset into it; the
  // script's memory is the target here, so the binding is refused.
  int readable = b.data && wgl_read_rect_ok(rec, x, y, w, h);
  if (readable && rec->version == 2 && get_int(GL_PIXEL_PACK_BUFFER_BINDING)) {
    wgl_set_error(rec, GL_INVALID_OPERATION);
  } else if (readable && need >= 1 && need <= (int64_t)b.length) {
    // GL cannot read pixels from a multisample framebuffer. The canvas's own one is first resolved
    // into the single-sample framebuffer by a blit, with equal source and destination rectangles
    // as a resolve requires.
    if (rec->samples > 1 && !rec->script_framebuffer) {
      glBindFramebuffer(GL_READ_FRAMEBUFFER, rec->ms_framebuffer);
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, rec->framebuffer);
      glBlitFramebuffer(0, 0, rec->width, rec->height, 0, 0, rec->width, rec->height,
                        GL_COLOR_BUFFER_BIT, GL_NEAREST);
      glBindFramebuffer(GL_FRAMEBUFFER, rec->framebuffer);
      glReadPixels(x, y, w, h, format, type, b.data);
      // Drawing continues in the multisample framebuffer, so it is bound again for both reading
      // and drawing.
      glBindFramebuffer(GL_FRAMEBUFFER, rec->ms_framebuffer);
    } else {
      glReadPixels(x, y, w, h, format, type, b.data);
    }
  }
  wgl_bytes_release(ctx, &b);
  return JS_UNDEFINED;
}

// ---------------------------------------------------------------------------
// The table
// ---------------------------------------------------------------------------

#define M(name, length) {#name, wgl_##name, length}
// A row ties the name a page calls to its wgl_ function and the argument count the function
// reports. A method defined above stays out of the page's reach until it has a row here.
static const gfx_method k_methods1[] = {
    M(getContextAttributes, 0), M(isContextLost, 0), M(getSupportedExtensions, 0),
    M(getExtension, 1), M(getParameter, 1), M(getError, 0), M(getUniform, 2),
    {"sampleCoverage", wgl_noop, 2}, {"stencilFuncSeparate", wgl_noop, 4},
    {"stencilOpSeparate", wgl_noop, 4}, {"stencilMaskSeparate", wgl_noop, 2},
    M(clearColor, 4), M(clearDepth, 1), M(clearStencil, 1), M(clear, 1), M(viewport, 4),
    M(scissor, 4), M(enable, 1), M(disable, 1), M(isEnabled, 1), M(depthFunc, 1),
    M(depthMask, 1), M(depthRange, 2), M(colorMask, 4), M(stencilMask, 1), M(stencilFunc, 3),
    M(stencilOp, 3), M(blendFunc, 2), M(blendFuncSeparate, 4), M(blendEquation, 1),
    M(blendEquationSeparate, 2), M(blendColor, 4), M(cullFace, 1), M(frontFace, 1),
    M(lineWidth, 1), M(polygonOffset, 2), M(hint, 2), M(finish, 0), M(flush, 0),
    M(pixelStorei, 2), M(activeTexture, 1),
    M(createBuffer, 0), M(deleteBuffer, 1), M(isBuffer, 1), M(bindBuffer, 2),
    M(createTexture, 0), M(deleteTexture, 1), M(isTexture, 1), M(bindTexture, 2),
    M(createFramebuffer, 0), M(deleteFramebuffer, 1), M(isFramebuffer, 1), M(bindFramebuffer, 2),
    M(createRenderbuffer, 0), M(deleteRenderbuffer, 1), M(isRenderbuffer, 1),
    M(bindRenderbuffer, 2), M(createShader, 1), M(deleteShader, 1), M(isShader, 1),
    M(createProgram, 0), M(deleteProgram, 1), M(isProgram, 1), M(useProgram, 1),
    M(shaderSource, 2), M(compileShader, 1), M(getShaderParameter, 2), M(getShaderInfoLog, 1),
    M(getShaderSource, 1), M(attachShader, 2), M(detachShader, 2), M(linkProgram, 1),
    M(validateProgram, 1), M(getProgramParameter, 2), M(getProgramInfoLog, 1),
    M(bindAttribLocation, 3), M(getAttribLocation, 2), M(getUniformLocation, 2),
    M(getActiveAttrib, 2), M(getActiveUniform, 2),
    M(bufferData, 3), M(bufferSubData, 3), M(getBufferParameter, 2),
    M(enableVertexAttribArray, 1), M(disableVertexAttribArray, 1), M(vertexAttribPointer, 6),
    M(vertexAttrib1f, 2), M(vertexAttrib2f, 3), M(vertexAttrib3f, 4), M(vertexAttrib4f, 5),
    M(vertexAttrib1fv, 2), M(vertexAttrib2fv, 2), M(vertexAttrib3fv, 2), M(vertexAttrib4fv, 2),
    M(getVertexAttrib, 2), M(getVertexAttribOffset, 2), M(drawArrays, 3), M(drawElements, 4),
    M(uniform1f, 2), M(uniform2f, 3), M(uniform3f, 4), M(uniform4f, 5),
    M(uniform1i, 2), M(uniform2i, 3), M(uniform3i, 4), M(uniform4i, 5),
    M(uniform1fv, 2), M(uniform2fv, 2), M(uniform3fv, 2), M(uniform4fv, 2),
    M(uniform1iv, 2), M(uniform2iv, 2), M(uniform3iv, 2), M(uniform4iv, 2),
    M(uniformMatrix2fv, 3), M(uniformMatrix3fv, 3), M(uniformMatrix4fv, 3),
    M(texParameteri, 3), M(texParameterf, 3), M(generateMipmap, 1), M(getTexParameter, 2),
    M(texImage2D, 9), M(texSubImage2D, 9), M(framebufferTexture2D, 5),
    M(framebufferRenderbuffer, 4), M(checkFramebufferStatus, 1), M(renderbufferStorage, 4),
    M(getFramebufferAttachmentParameter, 3), M(getRenderbufferParameter, 2), M(readPixels, 7),
};
#undef M

void wgl_bind_methods(JSContext *ctx, JSValueConst obj) {
  // The loop takes its bound from the table itself, so a new row needs no change here.
  for (size_t i = 0; i < G_N_ELEMENTS(k_methods1); i++)
    kx_js_set_fn(ctx, obj, k_methods1[i].name, k_methods1[i].fn, k_methods1[i].length);
}
