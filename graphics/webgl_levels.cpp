// Texture levels of a WebGL context: the size of every level the page
// defined, kept by the engine so that sub-image, copy and read rectangles
// are checked against it before the driver sees them (a driver adds offset
// and size in 32 bits and writes wherever an overflow points), the bound on
// the memory of one level, and new levels made without pixels, zeroed on
// the GPU.
#include <string.h>

#include "graphics/webgl_internal.h"

// A level's key: texture name, face (0 for 2D, 1..6 for the cube faces, 7
// for 3D, 8 for 2D arrays) and level number.
static uint64_t level_key(GLuint texture, int face, GLint level) {
  return ((uint64_t)texture << 16) | ((uint64_t)face << 8) | (uint64_t)level;
}

struct level_size {
  int32_t w, h, d;
};

// The face of a target and the binding that names its texture; -1 for a
// target that holds no levels.
static int face_of(GLenum target, GLenum *binding) {
  if (target == GL_TEXTURE_2D) {
    *binding = GL_TEXTURE_BINDING_2D;
    return 0;
  }
  if (target >= GL_TEXTURE_CUBE_MAP_POSITIVE_X && target <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z) {
    *binding = GL_TEXTURE_BINDING_CUBE_MAP;
    return 1 + (int)(target - GL_TEXTURE_CUBE_MAP_POSITIVE_X);
  }
  if (target == GL_TEXTURE_3D) {
    *binding = GL_TEXTURE_BINDING_3D;
    return 7;
  }
  if (target == GL_TEXTURE_2D_ARRAY) {
    *binding = GL_TEXTURE_BINDING_2D_ARRAY;
    return 8;
  }
  return -1;
}

static GLuint bound_texture(GLenum binding) {
  GLint name = 0;
  glGetIntegerv(binding, &name);
  return (GLuint)name;
}

static void remember(kx_webgl_ctx *rec, GLuint texture, int face, GLint level, int64_t w,
                     int64_t h, int64_t d) {
  if (!texture || level < 0 || level > 31) return;
  if (!rec->levels)
    rec->levels = g_hash_table_new_full(g_int64_hash, g_int64_equal, g_free, g_free);
  uint64_t *key = g_new(uint64_t, 1);
  *key = level_key(texture, face, level);
  level_size *size = g_new(level_size, 1);
  *size = {(int32_t)w, (int32_t)h, (int32_t)d};
  g_hash_table_replace(rec->levels, key, size);
}

// Whether the GL call just made succeeded; its error is kept for getError.
static int call_succeeded(kx_webgl_ctx *rec) {
  GLenum error = glGetError();
  if (error == GL_NO_ERROR) return 1;
  wgl_set_error(rec, error);
  return 0;
}

void wgl_level_defined(kx_webgl_ctx *rec, GLenum target, GLint level, GLint w, GLint h, GLint d) {
  if (!call_succeeded(rec)) return;
  GLenum binding;
  int face = face_of(target, &binding);
  if (face >= 0) remember(rec, bound_texture(binding), face, level, w, h, d);
}

// The faces a target defines at once (the six of a cube map, else its
// own) and the binding naming their texture; 0 faces for a target that
// holds no levels.
static int faces_of(GLenum target, GLenum *binding, int *first) {
  if (target == GL_TEXTURE_CUBE_MAP) {
    *binding = GL_TEXTURE_BINDING_CUBE_MAP;
    *first = 1;
    return 6;
  }
  *first = face_of(target, binding);
  return *first < 0 ? 0 : 1;
}

void wgl_storage_defined(kx_webgl_ctx *rec, GLenum target, GLint levels, GLint w, GLint h,
                         GLint d) {
  if (!call_succeeded(rec)) return;
  GLenum binding;
  int first, count = faces_of(target, &binding, &first);
  if (!count) return;
  GLuint texture = bound_texture(binding);
  for (GLint level = 0; level < levels && level < 32; level++) {
    int64_t lw = MAX(1, w >> level), lh = MAX(1, h >> level);
    int64_t ld = target == GL_TEXTURE_3D ? MAX(1, d >> level) : d;
    for (int face = first; face < first + count; face++)
      remember(rec, texture, face, level, lw, lh, ld);
  }
}

void wgl_mipmaps_defined(kx_webgl_ctx *rec, GLenum target) {
  if (!call_succeeded(rec) || !rec->levels) return;
  GLenum binding;
  int first, count = faces_of(target, &binding, &first);
  if (!count) return;
  GLuint texture = bound_texture(binding);
  for (int face = first; face < first + count; face++) {
    uint64_t key = level_key(texture, face, 0);
    const level_size *base = (const level_size *)g_hash_table_lookup(rec->levels, &key);
    if (!base) continue;
    // Levels halve down to 1 x 1 (x 1 for 3D); array layers stay.
    level_size size = *base;
    int deep = target == GL_TEXTURE_3D;
    for (GLint level = 1; level < 32 && (size.w > 1 || size.h > 1 || (deep && size.d > 1));
         level++) {
      size.w = MAX(1, size.w / 2), size.h = MAX(1, size.h / 2);
      if (deep) size.d = MAX(1, size.d / 2);
      remember(rec, texture, face, level, size.w, size.h, size.d);
    }
  }
}

void wgl_texture_deleted(kx_webgl_ctx *rec, GLuint texture) {
  if (!rec->levels || !texture) return;
  GHashTableIter iter;
  gpointer key;
  g_hash_table_iter_init(&iter, rec->levels);
  while (g_hash_table_iter_next(&iter, &key, NULL))
    if ((*(uint64_t *)key >> 16) == texture) g_hash_table_iter_remove(&iter);
}

int wgl_sub_rect_ok(kx_webgl_ctx *rec, GLenum target, GLint level, int64_t x, int64_t y,
                    int64_t z, int64_t w, int64_t h, int64_t d) {
  if (x < 0 || y < 0 || z < 0 || w < 0 || h < 0 || d < 0 || level < 0) {
    wgl_set_error(rec, GL_INVALID_VALUE);
    return 0;
  }
  GLenum binding;
  int face = face_of(target, &binding);
  if (face < 0) {
    wgl_set_error(rec, GL_INVALID_ENUM);
    return 0;
  }
  uint64_t key = level_key(bound_texture(binding), face, level);
  const level_size *size =
      rec->levels ? (const level_size *)g_hash_table_lookup(rec->levels, &key) : NULL;
  if (!size) {
    wgl_set_error(rec, GL_INVALID_OPERATION);
    return 0;
  }
  // Each sum is of two numbers below 2^31, so 64 bits hold it.
  if (x + w > size->w || y + h > size->h || z + d > size->d) {
    wgl_set_error(rec, GL_INVALID_VALUE);
    return 0;
  }
  return 1;
}

int wgl_read_rect_ok(kx_webgl_ctx *rec, int64_t x, int64_t y, int64_t w, int64_t h) {
  if (w < 0 || h < 0 || x + w > INT32_MAX || y + h > INT32_MAX) {
    wgl_set_error(rec, GL_INVALID_VALUE);
    return 0;
  }
  return 1;
}

// Bytes of one texel of a sized internal format; 16, the most any format
// takes, for one not listed.
static int64_t internal_texel_bytes(GLenum internalformat) {
  switch (internalformat) {
    case GL_R8: case GL_R8_SNORM: case GL_R8UI: case GL_R8I: case GL_ALPHA:
    case GL_LUMINANCE: case GL_STENCIL_INDEX8:
      return 1;
    case GL_RG8: case GL_RG8_SNORM: case GL_R16F: case GL_R16UI: case GL_R16I:
    case GL_RG8UI: case GL_RG8I: case GL_RGB565: case GL_RGBA4: case GL_RGB5_A1:
    case GL_DEPTH_COMPONENT16: case GL_LUMINANCE_ALPHA:
      return 2;
    case GL_RGB8: case GL_SRGB8: case GL_RGB8_SNORM: case GL_RGB8UI: case GL_RGB8I:
    case GL_RGB:
      return 3;
    case GL_RGBA8: case GL_SRGB8_ALPHA8: case GL_RGBA8_SNORM: case GL_RGBA8UI: case GL_RGBA8I:
    case GL_RGB10_A2: case GL_RGB10_A2UI: case GL_R11F_G11F_B10F: case GL_RGB9_E5:
    case GL_R32F: case GL_R32UI: case GL_R32I: case GL_RG16F: case GL_RG16UI: case GL_RG16I:
    case GL_DEPTH_COMPONENT24: case GL_DEPTH_COMPONENT32F: case GL_DEPTH24_STENCIL8:
    case GL_RGBA:
      return 4;
    case GL_RGB16F: case GL_RGB16UI: case GL_RGB16I:
      return 6;
    case GL_RGBA16F: case GL_RGBA16UI: case GL_RGBA16I: case GL_RG32F: case GL_RG32UI:
    case GL_RG32I: case GL_DEPTH32F_STENCIL8:
      return 8;
    case GL_RGB32F: case GL_RGB32UI: case GL_RGB32I:
      return 12;
    default:
      return 16;
  }
}

// 1 when w x h x d texels of `bytes` each fit the bound; else OUT_OF_MEMORY.
static int fits(kx_webgl_ctx *rec, int64_t w, int64_t h, int64_t d, int64_t bytes) {
  if (w <= 0 || h <= 0 || d <= 0) return 1;  // nothing to make, or the driver's error
  // A double holds the product exactly enough for a bound.
  if ((double)w * (double)h * (double)d * (double)bytes > (double)KX_WEBGL_MAX_LEVEL_BYTES) {
    wgl_set_error(rec, GL_OUT_OF_MEMORY);
    return 0;
  }
  return 1;
}

int wgl_level_size_ok(kx_webgl_ctx *rec, int64_t w, int64_t h, int64_t d, GLenum format,
                      GLenum type) {
  return fits(rec, w, h, d, wgl_texel_bytes(format, type));
}

int wgl_storage_size_ok(kx_webgl_ctx *rec, int64_t w, int64_t h, int64_t d,
                        GLenum internalformat) {
  return fits(rec, w, h, d, internal_texel_bytes(internalformat));
}

// Zeroes the level just made through a framebuffer of its own: a clear on
// the GPU instead of a buffer of zeros the size of the level copied into
// it. 1 when it could.
static int clear_level(kx_webgl_ctx *rec, GLenum target, GLint level) {
  GLenum binding;
  int face = face_of(target, &binding);
  if (face < 0 || face > 6) return 0;  // 2D and cube faces only
  GLuint texture = bound_texture(binding), framebuffer = 0;
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, texture, level);
  int done = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  if (done) {
    GLfloat colour[4];
    GLboolean mask[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, colour);
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    GLboolean discard = rec->version == 2 && glIsEnabled(GL_RASTERIZER_DISCARD);
    glDisable(GL_SCISSOR_TEST);
    if (discard) glDisable(GL_RASTERIZER_DISCARD);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(colour[0], colour[1], colour[2], colour[3]);
    glColorMask(mask[0], mask[1], mask[2], mask[3]);
    if (scissor) glEnable(GL_SCISSOR_TEST);
    if (discard) glEnable(GL_RASTERIZER_DISCARD);
  }
  glBindFramebuffer(GL_FRAMEBUFFER,
                    rec->script_framebuffer ? rec->script_framebuffer : wgl_own_framebuffer(rec));
  glDeleteFramebuffers(1, &framebuffer);
  return done;
}

void wgl_tex_image_2d_zeroed(kx_webgl_ctx *rec, GLenum target, GLint level, GLint internalformat,
                             GLint w, GLint h, GLint border, GLenum format, GLenum type,
                             int64_t bytes) {
  if (!wgl_level_size_ok(rec, w, h, 1, format, type)) return;
  glTexImage2D(target, level, internalformat, w, h, border, format, type, NULL);
  if (!call_succeeded(rec)) return;
  GLenum binding;
  int face = face_of(target, &binding);
  if (face >= 0) remember(rec, bound_texture(binding), face, level, w, h, 1);
  if (w < 1 || h < 1 || clear_level(rec, target, level)) return;
  // A format no framebuffer takes is zeroed from memory (bounded above).
  void *zeros = bytes > 0 ? g_try_malloc0((size_t)bytes) : NULL;
  if (!zeros) {
    wgl_set_error(rec, GL_OUT_OF_MEMORY);
    return;
  }
  glTexSubImage2D(target, level, 0, 0, w, h, format, type, zeros);
  g_free(zeros);
}
