// Textures: decoded pictures shared by reference between image entries,
// video entries, painting and the canvas. A texture is a premultiplied
// ARGB32 cairo image surface (B, G, R, A bytes in memory on little-endian
// machines) with a reference count; the surface either owns a pixel buffer
// of the decoders or borrows the memory of a GBytes it keeps a reference to.
#include <cairo.h>
#include <string.h>

#include "resources/decode_internal.h"
#include "resources/kx_resources.h"

struct kx_texture {
  gint refs;
  int32_t width, height;
  cairo_surface_t *surface;  // ARGB32, premultiplied
};

static const cairo_user_data_key_t keep_key = {0};

kx_texture *kx_texture_take_surface(cairo_surface_t *surface) {
  if (!surface || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE ||
      cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32) {
    if (surface) cairo_surface_destroy(surface);
    return NULL;
  }
  kx_texture *t = g_new0(kx_texture, 1);
  t->refs = 1;
  t->surface = surface;
  t->width = cairo_image_surface_get_width(surface);
  t->height = cairo_image_surface_get_height(surface);
  return t;
}

// A surface over memory that something else owns; `keep` is released with
// `release` when the surface goes (also when it cannot be made).
static kx_texture *texture_over(unsigned char *data, int32_t w, int32_t h, int stride, void *keep,
                                cairo_destroy_func_t release) {
  cairo_surface_t *s = cairo_image_surface_create_for_data(data, CAIRO_FORMAT_ARGB32, w, h, stride);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_set_user_data(s, &keep_key, keep, release) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    release(keep);
    return NULL;
  }
  return kx_texture_take_surface(s);
}

kx_texture *kx_texture_take_pixels(uint32_t *px, int32_t w, int32_t h) {
  if (!px) return NULL;
  if (!kx_decode_size_ok(w, h)) {
    g_free(px);
    return NULL;
  }
  return texture_over((unsigned char *)px, w, h, w * 4, px, g_free);
}

static void bytes_release(void *data) { g_bytes_unref((GBytes *)data); }

kx_texture *kx_texture_new(int32_t width, int32_t height, int32_t format, GBytes *bytes,
                           size_t stride) {
  (void)format;  // always premultiplied BGRA, the layout of cairo's ARGB32
  if (!bytes || !kx_decode_size_ok(width, height) || stride < (size_t)width * 4 ||
      stride > (size_t)G_MAXINT)
    return NULL;
  size_t size = 0;
  const unsigned char *data = (const unsigned char *)g_bytes_get_data(bytes, &size);
  if (!data || size < (size_t)(height - 1) * stride + (size_t)width * 4) return NULL;
  // cairo reads rows of whole 32-bit words: other strides and unaligned
  // memory are copied into a buffer of our own.
  if (stride % 4 == 0 && ((uintptr_t)data & 3) == 0)
    return texture_over((unsigned char *)data, width, height, (int)stride, g_bytes_ref(bytes),
                        bytes_release);
  uint32_t *px = (uint32_t *)g_try_malloc((size_t)width * height * 4);
  if (!px) return NULL;
  for (int32_t y = 0; y < height; y++)
    memcpy(px + (size_t)y * width, data + (size_t)y * stride, (size_t)width * 4);
  return kx_texture_take_pixels(px, width, height);
}

kx_texture *kx_texture_ref(kx_texture *texture) {
  if (texture) g_atomic_int_inc(&texture->refs);
  return texture;
}

void kx_texture_unref(kx_texture *texture) {
  if (!texture || !g_atomic_int_dec_and_test(&texture->refs)) return;
  cairo_surface_destroy(texture->surface);
  g_free(texture);
}

void kx_texture_clear(kx_texture **slot) {
  if (!slot) return;
  kx_texture *t = *slot;
  *slot = NULL;
  kx_texture_unref(t);
}

int32_t kx_texture_get_width(const kx_texture *texture) { return texture ? texture->width : 0; }
int32_t kx_texture_get_height(const kx_texture *texture) { return texture ? texture->height : 0; }

int kx_texture_download(const kx_texture *texture, unsigned char *data, size_t stride) {
  if (!texture || !data || !texture->surface || texture->width < 1 || texture->height < 1 ||
      stride < (size_t)texture->width * 4)
    return 0;
  cairo_surface_flush(texture->surface);
  const unsigned char *src = cairo_image_surface_get_data(texture->surface);
  size_t src_stride = (size_t)cairo_image_surface_get_stride(texture->surface);
  if (!src) return 0;
  size_t row = (size_t)texture->width * 4;
  if (stride == src_stride) {
    memcpy(data, src, (size_t)(texture->height - 1) * stride + row);
    return 1;
  }
  for (int32_t y = 0; y < texture->height; y++)
    memcpy(data + (size_t)y * stride, src + (size_t)y * src_stride, row);
  return 1;
}
