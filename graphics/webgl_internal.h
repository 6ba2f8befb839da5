// Private declarations of the WebGL contexts (webgl_context.cpp,
// webgl_methods.cpp, webgl2_methods.cpp).
#pragma once

#include <epoxy/gl.h>
#include <gdk/gdk.h>

#include "graphics/graphics_internal.h"

// Contexts alive at once in one page (its script context), so that one tab
// cannot take every context from the others.
#define KX_WEBGL_MAX_CONTEXTS 32
// Uploads and stores the engine allocates or checks are at most 1 GiB.
#define KX_WEBGL_MAX_TRANSFER ((int64_t)1 << 30)
// One texture level the engine lets a page make is at most 256 MiB: a
// software renderer spends seconds on each such level, and the memory.
#define KX_WEBGL_MAX_LEVEL_BYTES ((int64_t)256 << 20)
// clientWaitSync never blocks the main thread longer than this (1 s in
// nanoseconds), far below the hang monitor's limit.
#define KX_WEBGL_MAX_CLIENT_WAIT ((uint64_t)1000000000)

// One WebGL context of a canvas element.
struct kx_webgl_ctx {
  kx_js *js;               // the page's script context (repaint requests)
  JSContext *ctx;          // where the context object lives
  JSValue obj;             // the context object; no reference held
  kx_node *canvas;         // borrowed; NULL once the node was freed
  int32_t version;         // 1 or 2
  GdkGLContext *gl;        // owned OpenGL ES context
  GLuint framebuffer, color_texture, depth_stencil;
  GLuint ms_framebuffer, ms_color, ms_depth_stencil;
  int32_t samples;         // 1..4
  int32_t width, height;   // drawing buffer, 1..8192
  cairo_surface_t *surface;  // owned cached read-back, or NULL
  int32_t dirty;
  int32_t flip_y, premultiply;  // the two WebGL pixel-store flags
  int32_t premultiplied_alpha, depth, stencil, alpha, antialias, preserve;
  GHashTable *syncs;       // sync id -> GLsync, owned, made on first use
  int32_t sync_counter;
  GLuint script_framebuffer;  // bound by bindFramebuffer, 0 for the own one
  GLenum pending_error;    // an error the engine raised for a refused call
  GHashTable *levels;      // texture level sizes (webgl_levels.cpp), made on first use
};

// The method prologue: the record of `this` with its GL context current,
// the size followed and the framebuffer binding established; NULL when
// `this` is not a live WebGL context (the method then does nothing).
kx_webgl_ctx *wgl_begin(JSContext *ctx, JSValueConst this_val);
// The record of `this` without the prologue, or NULL.
kx_webgl_ctx *wgl_record(JSValueConst this_val);
// The canvas changed: dirty flag and a repaint request.
void wgl_drawn(kx_webgl_ctx *rec);
// Records `error` for getError unless one is pending already.
void wgl_set_error(kx_webgl_ctx *rec, GLenum error);
// The own drawing framebuffer (multisample when samples > 1).
GLuint wgl_own_framebuffer(const kx_webgl_ctx *rec);

// Argument readers: every method reads its arguments through these, each
// by the argument's index `i`. An argument that is missing or does not
// convert reads as the reader's empty value (0, no numbers, no bytes, no
// text), with no exception left.
int32_t wgl_i(JSContext *ctx, int argc, JSValueConst *argv, int i);
float wgl_f(JSContext *ctx, int argc, JSValueConst *argv, int i);
int wgl_b(JSContext *ctx, int argc, JSValueConst *argv, int i);
// The number an object argument holds under an engine-private key (a GL
// name, a uniform location, a fence sync's id): `absent` when the argument
// is missing, no object or holds none.
int32_t wgl_key_int(JSContext *ctx, int argc, JSValueConst *argv, int i, int32_t key,
                    int32_t absent);
GLuint wgl_handle(JSContext *ctx, int argc, JSValueConst *argv, int i);
JSValue wgl_new_handle(JSContext *ctx, GLuint name, const char *kind);
// Up to `cap` numbers of a sequence argument (a typed array of the same
// kind is copied as it is); answers how many were stored.
int wgl_floats(JSContext *ctx, int argc, JSValueConst *argv, int i, float *out, int cap);
int wgl_ints(JSContext *ctx, int argc, JSValueConst *argv, int i, int32_t *out, int cap);
// The text of a string argument (JS_FreeCString it), or NULL.
const char *wgl_text(JSContext *ctx, int argc, JSValueConst *argv, int i);
// Byte access to an ArrayBuffer or typed array: the bytes or NULL; *ref
// receives a reference to release with JS_FreeValue (may stay undefined).
uint8_t *wgl_view_bytes(JSContext *ctx, JSValueConst value, size_t *length, JSValue *ref);
// The bytes of an ArrayBuffer or typed array argument (`data` NULL when
// there are none); release it with wgl_bytes_release.
struct wgl_bytes {
  uint8_t *data;
  size_t length;
  JSValue ref;
};
wgl_bytes wgl_bytes_arg(JSContext *ctx, int argc, JSValueConst *argv, int i);
void wgl_bytes_release(JSContext *ctx, wgl_bytes *bytes);
// Client bytes a pixel transfer touches (pack for read-back).
int64_t wgl_transfer_bytes(const kx_webgl_ctx *rec, int32_t w, int32_t h, int32_t d,
                           GLenum format, GLenum type, int pack);
int wgl_components(GLenum format);
// Bytes of one pixel of `format` and `type` in client memory.
int64_t wgl_texel_bytes(GLenum format, GLenum type);

// Texture levels (webgl_levels.cpp). The engine keeps the size of every
// level the page defined, by texture, face and level, and checks the
// rectangles of sub-image and copy calls against it: offset plus size is
// computed without overflow, outside the level it is INVALID_VALUE, on a
// level never defined INVALID_OPERATION. The *_defined calls follow the GL
// call that defines levels; they take GL's error (kept for getError) and
// record the sizes only when it succeeded.
void wgl_level_defined(kx_webgl_ctx *rec, GLenum target, GLint level, GLint w, GLint h, GLint d);
void wgl_storage_defined(kx_webgl_ctx *rec, GLenum target, GLint levels, GLint w, GLint h,
                         GLint d);
void wgl_mipmaps_defined(kx_webgl_ctx *rec, GLenum target);
void wgl_texture_deleted(kx_webgl_ctx *rec, GLuint texture);
// 1 when the box at (x, y, z) of w x h x d lies in level `level` of the
// texture bound to `target`; else the error above and 0.
int wgl_sub_rect_ok(kx_webgl_ctx *rec, GLenum target, GLint level, int64_t x, int64_t y,
                    int64_t z, int64_t w, int64_t h, int64_t d);
// 1 when a rectangle read from the framebuffer (copies, readPixels) has no
// negative side and its far edges fit in 32 bits; else INVALID_VALUE, 0.
int wgl_read_rect_ok(kx_webgl_ctx *rec, int64_t x, int64_t y, int64_t w, int64_t h);
// 1 when a level of w x h x d texels (of `format` and `type`, or of the
// sized `internalformat`) stays within KX_WEBGL_MAX_LEVEL_BYTES; else
// OUT_OF_MEMORY and 0.
int wgl_level_size_ok(kx_webgl_ctx *rec, int64_t w, int64_t h, int64_t d, GLenum format,
                      GLenum type);
int wgl_storage_size_ok(kx_webgl_ctx *rec, int64_t w, int64_t h, int64_t d,
                        GLenum internalformat);
// texImage2D without pixels: the level is made and zeroed (as WebGL
// requires) by a clear on the GPU where its format can be drawn to, else
// from `bytes` of zeros (its transfer size); its size is recorded.
void wgl_tex_image_2d_zeroed(kx_webgl_ctx *rec, GLenum target, GLint level, GLint internalformat,
                             GLint w, GLint h, GLint border, GLenum format, GLenum type,
                             int64_t bytes);

// Installs the WebGL 1 methods, the WebGL 2 constants and methods.
void wgl_bind_methods(JSContext *ctx, JSValueConst obj);
void wgl_set_constants2(JSContext *ctx, JSValueConst obj);
void wgl_bind_methods2(JSContext *ctx, JSValueConst obj);

// getContext for "webgl", "experimental-webgl" (version 1) and "webgl2".
JSValue kx_webgl_get_context(JSContext *ctx, kx_js *js, JSValueConst canvas_value,
                             kx_node *canvas, int32_t version, JSValueConst attributes,
                             int have_attributes);
// The presented pixels of the canvas's WebGL context (borrowed), or NULL.
cairo_surface_t *kx_webgl_canvas_surface(kx_node *canvas);

// Shared by the WebGL 1 and 2 methods (webgl_methods.cpp).
JSValue wgl_uniform_ui(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv, int k);
JSValue wgl_uniform_uiv(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv, int k);
JSValue wgl_uniform_matrix(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv,
                           int cols, int rows);
// Checks that refuse calls which would hand GL a client-memory address or
// reach past a buffer's end; each sets the WebGL error and answers 0.
int wgl_attrib_offset_ok(kx_webgl_ctx *rec, int32_t offset);
int wgl_attribs_ok(kx_webgl_ctx *rec, int64_t vertices, int64_t instances);
// On version 2 contexts: 1 (and INVALID_OPERATION) when a pixel unpack
// buffer is bound, which would turn a script pointer into an offset.
int wgl_unpack_buffer_bound(kx_webgl_ctx *rec);
int wgl_elements_ok(kx_webgl_ctx *rec, int32_t count, GLenum type, int32_t offset,
                    int64_t instances);
