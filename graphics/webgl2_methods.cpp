// The methods a "webgl2" context carries in addition to the WebGL 1 ones:
// vertex arrays, instancing, integer attributes and uniforms, 3D textures,
// framebuffer blits, buffer copies, samplers, uniform blocks, transform
// feedback, queries and fence syncs.
#include <math.h>
#include <string.h>

#include "graphics/webgl_methods.h"

// Turns each WebGL 2 call from script into the matching GL call and hangs the resulting functions
// on a context object from one table at the end. Draws, texture definitions and copies into
// textures first go through shared wgl_ checks, and a refused call returns undefined without
// reaching GL. After a draw, a clear or a texture definition the context record is told what
// happened, so the report has to follow the GL call. Syncs are pointers in GL, not integer names,
// so they live in a table on that record and script holds only an id.
static JSValue new_unsigned(JSContext *ctx, GLuint v) { return JS_NewUint32(ctx, v); }

// Objects of the kinds only version 2 has.
WGL_OBJECT(VertexArray, "vertexarray", glGenVertexArrays, glDeleteVertexArrays, glIsVertexArray)
WGL_OBJECT(Sampler, "sampler", glGenSamplers, glDeleteSamplers, glIsSampler)
WGL_OBJECT(Query, "query", glGenQueries, glDeleteQueries, glIsQuery)
WGL_OBJECT(TransformFeedback, "transformfeedback", glGenTransformFeedbacks,
           glDeleteTransformFeedbacks, glIsTransformFeedback)

WGL(bindVertexArray) { BEGIN; glBindVertexArray(H(0)); return JS_UNDEFINED; }

WGL(drawArraysInstanced) {
  BEGIN;
  int32_t first = I(1), count = I(2), instances = I(3);
  // Negative values are turned away before first and count are added or handed to the attribute
  // check.
  if (first < 0 || count < 0 || instances < 0) {
    wgl_set_error(rec, GL_INVALID_VALUE);
    return JS_UNDEFINED;
  }
  // The sum is made in 64 bits: first and count both at 2147483647 give 4294967294 here, where 32
  // bits would overflow. With no vertices or no instances nothing is fetched, so the attribute
  // check is skipped, but GL still sees the call and can judge the mode.
  if (count && instances && !wgl_attribs_ok(rec, (int64_t)first + count, instances))
    return JS_UNDEFINED;
  glDrawArraysInstanced(U(0), first, count, instances);
  wgl_drawn(rec);
  return JS_UNDEFINED;
}
WGL(drawElementsInstanced) {
  BEGIN;
  int32_t count = I(1), offset = I(3), instances = I(4);
  // Only the instance count is tested here; count, index type and offset are left to
  // wgl_elements_ok.
  if (instances < 0) {
    wgl_set_error(rec, GL_INVALID_VALUE);
    return JS_UNDEFINED;
  }
  if (!wgl_elements_ok(rec, count, U(2), offset, instances)) return JS_UNDEFINED;
  // With an element buffer bound, GL reads this pointer as a byte offset into that buffer.
  // Widening through intptr_t makes the integer pointer-sized before the cast.
  glDrawElementsInstanced(U(0), count, U(2), (const void *)(intptr_t)offset, instances);
  wgl_drawn(rec);
  return JS_UNDEFINED;
}
WGL(drawRangeElements) {
  BEGIN;
  int32_t count = I(3), offset = I(5);
  // One instance stands for a plain draw. The start and end of the range are not compared with the
  // indices here; they go to GL as given.
  if (!wgl_elements_ok(rec, count, U(4), offset, 1)) return JS_UNDEFINED;
  glDrawRangeElements(U(0), U(1), U(2), count, U(4), (const void *)(intptr_t)offset);
  wgl_drawn(rec);
  return JS_UNDEFINED;
}
WGL(vertexAttribDivisor) { BEGIN; glVertexAttribDivisor(U(0), U(1)); return JS_UNDEFINED; }
WGL(vertexAttribIPointer) {
  BEGIN;
  // The integer form has no normalized flag, so stride is argument 3 and offset argument 4, one
  // place earlier than in vertexAttribPointer.
  int32_t offset = I(4);
  if (!wgl_attrib_offset_ok(rec, offset)) return JS_UNDEFINED;
  glVertexAttribIPointer(U(0), I(1), U(2), I(3), (const void *)(intptr_t)offset);
  return JS_UNDEFINED;
}
WGL(vertexAttribI4i) { BEGIN; glVertexAttribI4i(U(0), I(1), I(2), I(3), I(4)); return JS_UNDEFINED; }
WGL(vertexAttribI4ui) {
  BEGIN;
  glVertexAttribI4ui(U(0), U(1), U(2), U(3), U(4));
  return JS_UNDEFINED;
}
WGL(vertexAttribI4iv) {
  BEGIN;
  // Zeroed first, so that components the script's array does not supply reach GL as zero and not
  // as stack contents.
  int32_t v[4] = {0};
  IV(1, v, 4);
  glVertexAttribI4iv(U(0), v);
  return JS_UNDEFINED;
}
WGL(vertexAttribI4uiv) {
  BEGIN;
  int32_t v[4] = {0};
  IV(1, v, 4);
  // The values are read as signed and the same bits handed over as unsigned, so -1 arrives as
  // 4294967295.
  glVertexAttribI4uiv(U(0), (const GLuint *)v);
  return JS_UNDEFINED;
}
WGL(drawBuffers) {
  BEGIN;
  int32_t v[16] = {0};
  int n = IV(0, v, 16);
  // At most 16 entries are taken. An empty list makes no GL call, which leaves the current draw
  // buffers as they were.
  if (n) glDrawBuffers(n, (const GLenum *)v);
  return JS_UNDEFINED;
}

// The number is both pasted into the names and passed on as an argument: WGL_UI(3) defines
// uniform3ui and uniform3uiv, each handing 3 to its shared helper.
#define WGL_UI(k)                                                                        \
  WGL(uniform##k##ui) { return wgl_uniform_ui(ctx, this_val, argc, argv, k); }          \
  WGL(uniform##k##uiv) { return wgl_uniform_uiv(ctx, this_val, argc, argv, k); }
WGL_UI(1) WGL_UI(2) WGL_UI(3) WGL_UI(4)
#define WGL_MAT(c, r) \
  WGL(uniformMatrix##c##x##r##fv) { return wgl_uniform_matrix(ctx, this_val, argc, argv, c, r); }
WGL_MAT(2, 3) WGL_MAT(3, 2) WGL_MAT(2, 4) WGL_MAT(4, 2) WGL_MAT(3, 4) WGL_MAT(4, 3)

WGL(texStorage2D) {
  BEGIN;
  // A 2D texture is checked and recorded as a volume of depth 1, so both storage calls share the
  // same helpers.
  if (!wgl_storage_size_ok(rec, I(3), I(4), 1, U(2))) return JS_UNDEFINED;
  glTexStorage2D(U(0), I(1), U(2), I(3), I(4));
  wgl_storage_defined(rec, U(0), I(1), I(3), I(4), 1);
  return JS_UNDEFINED;
}
WGL(texStorage3D) {
  BEGIN;
  if (!wgl_storage_size_ok(rec, I(3), I(4), I(5), U(2))) return JS_UNDEFINED;
  glTexStorage3D(U(0), I(1), U(2), I(3), I(4), I(5));
  wgl_storage_defined(rec, U(0), I(1), I(3), I(4), I(5));
  return JS_UNDEFINED;
}

WGL(texImage3D) {
  BEGIN;
  GLint w = I(3), h = I(4), d = I(5);
  GLenum format = U(7), type = U(8);
  // With a pixel unpack buffer bound, GL would take the data pointer as an offset into that
  // buffer, so client memory must not be passed then.
  if (wgl_unpack_buffer_bound(rec) || !wgl_level_size_ok(rec, w, h, d, format, type))
    return JS_UNDEFINED;
  int64_t need = wgl_transfer_bytes(rec, w, h, d, format, type, 0);
  // The limit is tested before BYTES takes hold of the script's data, so this early return has
  // nothing to release.
  if (need > KX_WEBGL_MAX_TRANSFER) return JS_UNDEFINED;
  wgl_bytes b = BYTES(9);
  if (b.data) {
    // Data shorter than GL would read is dropped: no upload is made and no level recorded, as GL
    // itself cannot know the length of client memory.
    if ((int64_t)b.length >= need) {
      glTexImage3D(U(0), I(1), I(2), w, h, d, I(6), format, type, b.data);
      wgl_level_defined(rec, U(0), I(1), w, h, d);
    }
  } else {
    // Without data the level is filled with zeros, since a null pointer would leave its contents
    // undefined. The try variant returns null when memory runs out, and the level is then left
    // undefined; a size of zero needs no memory and still goes to GL.
    void *zeros = need > 0 ? g_try_malloc0((size_t)need) : NULL;
    if (!need || zeros) {
      glTexImage3D(U(0), I(1), I(2), w, h, d, I(6), format, type, zeros);
      wgl_level_defined(rec, U(0), I(1), w, h, d);
    }
    g_free(zeros);
  }
  wgl_bytes_release(ctx, &b);
  return JS_UNDEFINED;
}
WGL(texSubImage3D) {
  BEGIN;
  // The data is argument 10, so eleven arguments must be present before it is read.
  if (argc < 11 || wgl_unpack_buffer_bound(rec)) return JS_UNDEFINED;
  GLint w = I(5), h = I(6), d = I(7);
  GLenum format = U(8), type = U(9);
  int64_t need = wgl_transfer_bytes(rec, w, h, d, format, type, 0);
  if (!wgl_sub_rect_ok(rec, U(0), I(1), I(2), I(3), I(4), w, h, d)) return JS_UNDEFINED;
  wgl_bytes b = BYTES(10);
  // Checked against both the view's length and the transfer limit; a view that is too short leaves
  // the texture unchanged.
  if (b.data && (int64_t)b.length >= need && need <= KX_WEBGL_MAX_TRANSFER)
    glTexSubImage3D(U(0), I(1), I(2), I(3), I(4), w, h, d, format, type, b.data);
  wgl_bytes_release(ctx, &b);
  return JS_UNDEFINED;
}
WGL(copyTexImage2D) {
  BEGIN;
  // The area checked is the source in the framebuffer, whose width and height also become the size
  // of the new level.
  if (!wgl_read_rect_ok(rec, I(3), I(4), I(5), I(6))) return JS_UNDEFINED;
  glCopyTexImage2D(U(0), I(1), U(2), I(3), I(4), I(5), I(6), I(7));
  wgl_level_defined(rec, U(0), I(1), I(5), I(6), 1);
  return JS_UNDEFINED;
}
WGL(copyTexSubImage2D) {
  BEGIN;
  // The destination is checked first, as layer 0 with depth 1, and the source area only if that
  // passes.
  if (wgl_sub_rect_ok(rec, U(0), I(1), I(2), I(3), 0, I(6), I(7), 1) &&
      wgl_read_rect_ok(rec, I(4), I(5), I(6), I(7)))
    glCopyTexSubImage2D(U(0), I(1), I(2), I(3), I(4), I(5), I(6), I(7));
  return JS_UNDEFINED;
}
WGL(copyTexSubImage3D) {
  BEGIN;
  // The copy fills a single layer, the one named by argument 4, hence the depth of 1.
  if (wgl_sub_rect_ok(rec, U(0), I(1), I(2), I(3), I(4), I(7), I(8), 1) &&
      wgl_read_rect_ok(rec, I(5), I(6), I(7), I(8)))
    glCopyTexSubImage3D(U(0), I(1), I(2), I(3), I(4), I(5), I(6), I(7), I(8));
  return JS_UNDEFINED;
}

WGL(renderbufferStorageMultisample) {
  BEGIN;
  glRenderbufferStorageMultisample(U(0), I(1), U(2), I(3), I(4));
  return JS_UNDEFINED;
}
WGL(blitFramebuffer) {
  BEGIN;
  glBlitFramebuffer(I(0), I(1), I(2), I(3), I(4), I(5), I(6), I(7), U(8), U(9));
  return JS_UNDEFINED;
}
WGL(framebufferTextureLayer) {
  BEGIN;
  glFramebufferTextureLayer(U(0), U(1), H(2), I(3), I(4));
  return JS_UNDEFINED;
}
WGL(invalidateFramebuffer) {
  BEGIN;
  int32_t v[16] = {0};
  int n = IV(1, v, 16);
  if (n) glInvalidateFramebuffer(U(0), n, (const GLenum *)v);
  return JS_UNDEFINED;
}
WGL(readBuffer) { BEGIN; glReadBuffer(U(0)); return JS_UNDEFINED; }
WGL(getInternalformatParameter) {
  BEGIN;
  GLint count[16] = {0};
  glGetInternalformativ(U(0), U(1), GL_NUM_SAMPLE_COUNTS, 1, count);
  GLint values[64] = {0};
  // The number of sample counts is asked for first and sizes the second query. Anything outside 1
  // to 64 becomes 0 and gives an empty Int32Array; a count of 4 gives 16 bytes and four elements.
  int n = count[0] >= 1 && count[0] <= 64 ? count[0] : 0;
  if (n) glGetInternalformativ(U(0), U(1), U(2), n, values);
  JSValue buffer = JS_NewArrayBufferCopy(ctx, (const uint8_t *)values, (size_t)n * 4);
  JSValue arr = JS_NewTypedArray(ctx, 1, &buffer, JS_TYPED_ARRAY_INT32);
  // The typed array keeps its own reference to the buffer, so this one has to be dropped or the
  // buffer leaks.
  JS_FreeValue(ctx, buffer);
  return arr;
}

WGL(copyBufferSubData) {
  BEGIN;
  glCopyBufferSubData(U(0), U(1), I(2), I(3), I(4));
  return JS_UNDEFINED;
}
WGL(getBufferSubData) {
  BEGIN;
  if (argc < 3) return JS_UNDEFINED;
  wgl_bytes dst = BYTES(2);
  int32_t offset = I(1);
  // An empty destination is skipped because GL treats mapping zero bytes as an error.
  if (dst.data && dst.length && offset >= 0) {
    // The length comes from the destination view. A range that runs past the end of the buffer
    // makes the mapping fail, and the destination then keeps its contents.
    void *map = glMapBufferRange(U(0), offset, (GLsizeiptr)dst.length, GL_MAP_READ_BIT);
    if (map) {
      memcpy(dst.data, map, dst.length);
      glUnmapBuffer(U(0));
    }
  }
  wgl_bytes_release(ctx, &dst);
  return JS_UNDEFINED;
}
WGL(bindBufferBase) {
  BEGIN;
  // Without a third argument the binding point is cleared, and argv is not read past its end.
  glBindBufferBase(U(0), U(1), argc >= 3 ? H(2) : 0);
  return JS_UNDEFINED;
}
WGL(bindBufferRange) {
  BEGIN;
  glBindBufferRange(U(0), U(1), H(2), I(3), I(4));
  return JS_UNDEFINED;
}
// Has its own row in the table under the name clearBufferfv, because M would publish the
// underscore too.
WGL(clearBuffer_fv) {
  BEGIN;
  float v[4] = {0};
  FV(2, v, 4);
  glClearBufferfv(U(0), I(1), v);
  wgl_drawn(rec);
  return JS_UNDEFINED;
}
WGL(clearBuffer_iv) {
  BEGIN;
  int32_t v[4] = {0};
  IV(2, v, 4);
  glClearBufferiv(U(0), I(1), v);
  wgl_drawn(rec);
  return JS_UNDEFINED;
}
WGL(clearBuffer_uiv) {
  BEGIN;
  int32_t v[4] = {0};
  IV(2, v, 4);
  glClearBufferuiv(U(0), I(1), (const GLuint *)v);
  wgl_drawn(rec);
  return JS_UNDEFINED;
}
WGL(clearBufferfi) {
  BEGIN;
  glClearBufferfi(U(0), I(1), F(2), I(3));
  wgl_drawn(rec);
  return JS_UNDEFINED;
}

// Binding 0 makes the texture unit use the texture's own sampling parameters again.
WGL(bindSampler) { BEGIN; glBindSampler(U(0), argc >= 2 ? H(1) : 0); return JS_UNDEFINED; }
WGL(samplerParameteri) { BEGIN; glSamplerParameteri(H(0), U(1), I(2)); return JS_UNDEFINED; }
WGL(samplerParameterf) { BEGIN; glSamplerParameterf(H(0), U(1), F(2)); return JS_UNDEFINED; }

WGL(getUniformBlockIndex) {
  BEGIN;
  const char *name = TEXT(1);
  // A name that cannot be read gets the answer GL gives for an unknown block. It must be returned
  // unsigned: GL_INVALID_INDEX is 4294967295, which a signed number would show as -1.
  if (!name) return new_unsigned(ctx, GL_INVALID_INDEX);
  GLuint index = glGetUniformBlockIndex(H(0), name);
  JS_FreeCString(ctx, name);
  return new_unsigned(ctx, index);
}
WGL(uniformBlockBinding) { BEGIN; glUniformBlockBinding(H(0), U(1), U(2)); return JS_UNDEFINED; }
WGL(getActiveUniforms) {
  BEGIN;
  if (argc < 3 || !JS_IsObject(argv[1])) return JS_NULL;
  int32_t n = gfx_prop_int(ctx, argv[1], "length");
  JSValue result = JS_NewArray(ctx);
  // An empty or oversized list returns the empty array made above, without asking GL.
  if (n < 1 || n > 4096) return result;
  GLuint *indices = g_new0(GLuint, n);
  GLint *values = g_new0(GLint, n);
  for (int32_t i = 0; i < n; i++) {
    JSValue e = JS_GetPropertyUint32(ctx, argv[1], (uint32_t)i);
    int32_t v = 0;
    // An element that throws or cannot be converted counts as index 0. The pending exception is
    // cleared so that it does not surface in a later call.
    if (JS_IsException(e) || JS_ToInt32(ctx, &v, e) < 0) kx_js_clear_exception(ctx), v = 0;
    JS_FreeValue(ctx, e);
    indices[i] = (GLuint)v;
  }
  // One query covers the whole list. The values start at zero, so if GL rejects the call script
  // receives zeros.
  glGetActiveUniformsiv(H(0), n, indices, U(2), values);
  for (int32_t i = 0; i < n; i++)
    JS_SetPropertyUint32(ctx, result, (uint32_t)i, JS_NewInt32(ctx, values[i]));
  g_free(indices);
  g_free(values);
  return result;
}
WGL(getActiveUniformBlockParameter) {
  BEGIN;
  GLuint program = H(0), block = U(1);
  GLenum pname = argc >= 3 ? U(2) : 0;
  if (pname == GL_UNIFORM_BLOCK_ACTIVE_UNIFORM_INDICES) {
    GLint count[16] = {0};
    glGetActiveUniformBlockiv(program, block, GL_UNIFORM_BLOCK_ACTIVE_UNIFORMS, count);
    int n = count[0] >= 1 && count[0] <= 4096 ? count[0] : 0;
    // The spare 16 entries keep the pointer non-null when n is 0, since g_new0 returns null for a
    // count of zero.
    GLint *values = g_new0(GLint, n + 16);
    if (n) glGetActiveUniformBlockiv(program, block, pname, values);
    JSValue buffer = JS_NewArrayBufferCopy(ctx, (const uint8_t *)values, (size_t)n * 4);
    JSValue arr = JS_NewTypedArray(ctx, 1, &buffer, JS_TYPED_ARRAY_UINT32);
    JS_FreeValue(ctx, buffer);
    g_free(values);
    return arr;
  }
  GLint v[16] = {0};
  glGetActiveUniformBlockiv(program, block, pname, v);
  return JS_NewInt32(ctx, v[0]);
}
WGL(getActiveUniformBlockName) {
  BEGIN;
  char name[256] = {0};
  // GL counts the terminator in the 255, so a longer name is cut and still ends properly. On an
  // error the zeroed buffer gives an empty string.
  glGetActiveUniformBlockName(H(0), U(1), 255, NULL, name);
  return JS_NewString(ctx, name);
}
WGL(getFragDataLocation) {
  BEGIN;
  const char *name = TEXT(1);
  if (!name) return JS_NewInt32(ctx, -1);
  GLint loc = glGetFragDataLocation(H(0), name);
  JS_FreeCString(ctx, name);
  return JS_NewInt32(ctx, loc);
}
WGL(bindTransformFeedback) { BEGIN; glBindTransformFeedback(U(0), H(1)); return JS_UNDEFINED; }
WGL(beginTransformFeedback) { BEGIN; glBeginTransformFeedback(U(0)); return JS_UNDEFINED; }
WGL(endTransformFeedback) { BEGIN; glEndTransformFeedback(); return JS_UNDEFINED; }
WGL(pauseTransformFeedback) { BEGIN; glPauseTransformFeedback(); return JS_UNDEFINED; }
WGL(resumeTransformFeedback) { BEGIN; glResumeTransformFeedback(); return JS_UNDEFINED; }
WGL(transformFeedbackVaryings) {
  BEGIN;
  if (argc < 3 || !JS_IsObject(argv[1])) return JS_UNDEFINED;
  int32_t n = gfx_prop_int(ctx, argv[1], "length");
  if (n < 1 || n > 256) return JS_UNDEFINED;
  char **names = g_new0(char *, n);
  for (int32_t i = 0; i < n; i++) {
    JSValue e = JS_GetPropertyUint32(ctx, argv[1], (uint32_t)i);
    const char *text = JS_IsException(e) ? NULL : JS_ToCString(ctx, e);
    if (!text) kx_js_clear_exception(ctx);
    // Copied because the engine's string is released before GL reads the list. A failed element
    // becomes an empty string, so GL never meets a null name.
    names[i] = g_strdup(text ? text : "");
    if (text) JS_FreeCString(ctx, text);
    JS_FreeValue(ctx, e);
  }
  // GL takes its own copy of the names, so they can be freed right after; they take effect when
  // the program is next linked.
  glTransformFeedbackVaryings(H(0), n, (const GLchar *const *)names, U(2));
  for (int32_t i = 0; i < n; i++) g_free(names[i]);
  g_free(names);
  return JS_UNDEFINED;
}

WGL(beginQuery) { BEGIN; glBeginQuery(U(0), H(1)); return JS_UNDEFINED; }
WGL(endQuery) { BEGIN; glEndQuery(U(0)); return JS_UNDEFINED; }
WGL(getQuery) {
  BEGIN;
  GLint v[16] = {0};
  glGetQueryiv(U(0), U(1), v);
  return wgl_new_handle(ctx, (GLuint)v[0], "query");
}
WGL(getQueryParameter) {
  BEGIN;
  GLuint v[16] = {0};
  GLenum pname = U(1);
  glGetQueryObjectuiv(H(0), pname, v);
  if (pname == GL_QUERY_RESULT_AVAILABLE) return JS_NewBool(ctx, v[0]);
  // Unsigned, so that a result such as 3000000000 does not turn negative.
  return new_unsigned(ctx, v[0]);
}

// Sync handles hold an id under a private key; the id names the GL sync in
// this context's table.
static GLsync sync_of(JSContext *ctx, kx_webgl_ctx *rec, int argc, JSValueConst *argv,
                      int32_t *id_out) {
  // The table does not exist until the first fenceSync, and id_out is left untouched on this path,
  // so callers set it beforehand.
  if (argc < 1 || !JS_IsObject(argv[0]) || !rec->syncs) return NULL;
  int32_t id = wgl_key_int(ctx, argc, argv, 0, KX_JS_KEY_GL_SYNC, 0);
  if (id_out) *id_out = id;
  return (GLsync)g_hash_table_lookup(rec->syncs, GINT_TO_POINTER(id));
}
WGL(fenceSync) {
  BEGIN;
  GLsync sync = glFenceSync(U(0), U(1));
  if (!sync) return JS_NULL;
  // The table has no destroy functions: dropping an entry does not delete the GL sync.
  if (!rec->syncs) rec->syncs = g_hash_table_new(g_direct_hash, g_direct_equal);
  // Counting up before each insert gives a new fence a new id, so a handle kept after deleteSync
  // does not find a later sync.
  rec->sync_counter++;
  g_hash_table_insert(rec->syncs, GINT_TO_POINTER(rec->sync_counter), sync);
  JSValue obj = JS_NewObject(ctx);
  kx_js_key_set(ctx, obj, KX_JS_KEY_GL_SYNC, JS_NewInt32(ctx, rec->sync_counter));
  return obj;
}
WGL(isSync) {
  BEGIN;
  GLsync sync = sync_of(ctx, rec, argc, argv, NULL);
  return JS_NewBool(ctx, sync && glIsSync(sync));
}
WGL(deleteSync) {
  BEGIN;
  int32_t id = 0;
  GLsync sync = sync_of(ctx, rec, argc, argv, &id);
  if (!sync) return JS_UNDEFINED;
  glDeleteSync(sync);
  // Without this a second deleteSync on the same handle would find the old pointer and pass it to
  // GL again.
  g_hash_table_remove(rec->syncs, GINT_TO_POINTER(id));
  return JS_UNDEFINED;
}
WGL(clientWaitSync) {
  BEGIN;
  GLsync sync = sync_of(ctx, rec, argc, argv, NULL);
  if (!sync) return JS_NewUint32(ctx, GL_WAIT_FAILED);
  uint64_t timeout = 0;
  if (argc >= 3) {
    double t = 0;
    if (JS_ToFloat64(ctx, &t, argv[2]) < 0) kx_js_clear_exception(ctx), t = 0;
    // Converting a double outside the range of uint64_t is undefined, so the ends are handled
    // first: NaN and negatives become 0, and 1e30 becomes UINT64_MAX. A value of 1.5 is cut to 1.
    timeout = !(t > 0) ? 0 : t >= 18446744073709551615.0 ? UINT64_MAX : (uint64_t)t;
  }
  // The main thread never waits long: the wait is bounded far below the
  // hang monitor's limit.
  if (timeout > KX_WEBGL_MAX_CLIENT_WAIT) timeout = KX_WEBGL_MAX_CLIENT_WAIT;
  return JS_NewUint32(ctx, glClientWaitSync(sync, argc >= 2 ? U(1) : 0, timeout));
}
WGL(waitSync) {
  BEGIN;
  GLsync sync = sync_of(ctx, rec, argc, argv, NULL);
  // GL accepts no other timeout here, so the script's third argument is not read. The wait is
  // queued for the GL server and does not block this thread.
  if (sync) glWaitSync(sync, argc >= 2 ? U(1) : 0, GL_TIMEOUT_IGNORED);
  return JS_UNDEFINED;
}
WGL(getSyncParameter) {
  BEGIN;
  GLsync sync = sync_of(ctx, rec, argc, argv, NULL);
  if (!sync) return JS_NULL;
  GLint v[16] = {0};
  glGetSynciv(sync, U(1), 1, NULL, v);
  return JS_NewInt32(ctx, v[0]);
}

// Builds a row from one word: M(isSync, 1) pairs the script name "isSync" with wgl_isSync, so the
// two cannot drift apart.
#define M(name, length) {#name, wgl_##name, length}
static const gfx_method k_methods2[] = {
    M(createVertexArray, 0), M(deleteVertexArray, 1), M(isVertexArray, 1), M(bindVertexArray, 1),
    M(drawArraysInstanced, 4), M(drawElementsInstanced, 5), M(drawRangeElements, 6),
    M(vertexAttribDivisor, 2), M(vertexAttribIPointer, 5), M(vertexAttribI4i, 5),
    M(vertexAttribI4ui, 5), M(vertexAttribI4iv, 2), M(vertexAttribI4uiv, 2), M(drawBuffers, 1),
    M(uniform1ui, 2), M(uniform2ui, 3), M(uniform3ui, 4), M(uniform4ui, 5),
    M(uniform1uiv, 2), M(uniform2uiv, 2), M(uniform3uiv, 2), M(uniform4uiv, 2),
    M(uniformMatrix2x3fv, 3), M(uniformMatrix3x2fv, 3), M(uniformMatrix2x4fv, 3),
    M(uniformMatrix4x2fv, 3), M(uniformMatrix3x4fv, 3), M(uniformMatrix4x3fv, 3),
    M(texStorage2D, 5), M(texStorage3D, 6), M(texImage3D, 10), M(texSubImage3D, 11),
    M(copyTexImage2D, 8), M(copyTexSubImage2D, 8), M(copyTexSubImage3D, 9),
    M(renderbufferStorageMultisample, 5), M(blitFramebuffer, 10), M(framebufferTextureLayer, 5),
    M(invalidateFramebuffer, 2), M(readBuffer, 1), M(getInternalformatParameter, 3),
    M(copyBufferSubData, 5), M(getBufferSubData, 5), M(bindBufferBase, 3), M(bindBufferRange, 5),
    {"clearBufferfv", wgl_clearBuffer_fv, 3}, {"clearBufferiv", wgl_clearBuffer_iv, 3},
    {"clearBufferuiv", wgl_clearBuffer_uiv, 3}, M(clearBufferfi, 4),
    M(createSampler, 0), M(deleteSampler, 1), M(isSampler, 1), M(bindSampler, 2),
    M(samplerParameteri, 3), M(samplerParameterf, 3),
    M(getUniformBlockIndex, 2), M(uniformBlockBinding, 3), M(getActiveUniforms, 3),
    M(getActiveUniformBlockParameter, 3), M(getActiveUniformBlockName, 2),
    M(getFragDataLocation, 2), M(createTransformFeedback, 0), M(deleteTransformFeedback, 1),
    M(isTransformFeedback, 1), M(bindTransformFeedback, 2), M(beginTransformFeedback, 1),
    M(endTransformFeedback, 0), M(pauseTransformFeedback, 0), M(resumeTransformFeedback, 0),
    M(transformFeedbackVaryings, 3),
    M(createQuery, 0), M(deleteQuery, 1), M(isQuery, 1), M(beginQuery, 2), M(endQuery, 1),
    M(getQuery, 2), M(getQueryParameter, 2), M(fenceSync, 2), M(isSync, 1), M(deleteSync, 1),
    M(clientWaitSync, 3), M(waitSync, 3), M(getSyncParameter, 2),
};
#undef M

// Walks the whole table, so a new method needs only its function and a row there to become visible
// to script.
void wgl_bind_methods2(JSContext *ctx, JSValueConst obj) {
  for (size_t i = 0; i < G_N_ELEMENTS(k_methods2); i++)
    kx_js_set_fn(ctx, obj, k_methods2[i].name, k_methods2[i].fn, k_methods2[i].length);
}
