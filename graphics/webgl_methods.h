// Shapes shared by the WebGL 1 and 2 method files: each method's
// signature, the context check that opens it, the argument readers (one
// letter or word per kind of argument, by its index: integer, unsigned,
// float, boolean, object handle, float and integer sequences, text, bytes)
// and the create/delete/is functions of one object kind. Included only by those two
// files (the one-letter names stay out of the rest of the library).
#pragma once

#include "graphics/webgl_internal.h"

#define WGL(name) \
  static JSValue wgl_##name(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv)
#define BEGIN                                     \
  kx_webgl_ctx *rec = wgl_begin(ctx, this_val);   \
  if (!rec) return JS_UNDEFINED;                  \
  (void)rec, (void)argc, (void)argv
#define I(n) wgl_i(ctx, argc, argv, n)
#define U(n) ((GLuint)wgl_i(ctx, argc, argv, n))
#define F(n) wgl_f(ctx, argc, argv, n)
#define B(n) wgl_b(ctx, argc, argv, n)
#define H(n) wgl_handle(ctx, argc, argv, n)
#define FV(n, out, cap) wgl_floats(ctx, argc, argv, n, out, cap)
#define IV(n, out, cap) wgl_ints(ctx, argc, argv, n, out, cap)
#define TEXT(n) wgl_text(ctx, argc, argv, n)
#define BYTES(n) wgl_bytes_arg(ctx, argc, argv, n)

// Objects: create, delete and is share one shape per kind.
#define WGL_OBJECT(Kind, kind, gen, del, test)                                            \
  WGL(create##Kind) {                                                                   \
    BEGIN;                                                                              \
    GLuint name = 0;                                                                    \
    gen(1, &name);                                                                      \
    return wgl_new_handle(ctx, name, kind);                                             \
  }                                                                                     \
  WGL(delete##Kind) {                                                                   \
    BEGIN;                                                                              \
    GLuint name = H(0);                                                                 \
    del(1, &name);                                                                      \
    return JS_UNDEFINED;                                                                \
  }                                                                                     \
  WGL(is##Kind) {                                                                       \
    BEGIN;                                                                              \
    GLuint name = H(0);                                                                 \
    return JS_NewBool(ctx, argc >= 1 && name && test(name));                              \
  }
