// Private contract between the image decoders of kx_resources: the limits
// every decoder checks before it allocates, and the per-format decoders.
// Every decoder returns a newly allocated buffer (g_free) of premultiplied
// pixels in the cairo ARGB32 layout (native-endian 32-bit words, alpha in
// the top byte), width * 4 bytes a row, or NULL on any failure: corrupt,
// truncated or oversized input, or an allocation that could not be made.
#pragma once

#include <glib.h>
#include <stddef.h>
#include <stdint.h>

// At most this many pixels a side and in all, and this many bytes of
// working memory beside the pixel buffer.
#define KX_DECODE_MAX_SIDE 16384
#define KX_DECODE_MAX_PIXELS 67108864LL
#define KX_DECODE_MAX_WORK (64LL * 1024 * 1024)

// 1 when a picture of w x h pixels lies within the limits, else 0.
static inline int kx_decode_size_ok(int64_t w, int64_t h) {
  return w >= 1 && h >= 1 && w <= KX_DECODE_MAX_SIDE && h <= KX_DECODE_MAX_SIDE &&
         w * h <= KX_DECODE_MAX_PIXELS;
}

// Premultiplies straight-alpha ARGB32 words in place.
void kx_decode_premultiply(uint32_t *px, size_t count);
// Returns owned (g_free): room for `count` pixels (4 bytes each), or NULL
// when count is above the pixel limit or memory runs out.
uint32_t *kx_decode_alloc_pixels(size_t count);

uint32_t *kx_decode_png(const unsigned char *bytes, size_t length, int32_t *w, int32_t *h);
// CMYK and YCCK pictures are read as inverted CMYK (as Adobe writes them).
uint32_t *kx_decode_jpeg(const unsigned char *bytes, size_t length, int32_t *w, int32_t *h);
uint32_t *kx_decode_webp(const unsigned char *bytes, size_t length, int32_t *w, int32_t *h);
// A whole BMP file ("BM" header).
uint32_t *kx_decode_bmp(const unsigned char *bytes, size_t length, int32_t *w, int32_t *h);
// One bitmap entry of an ICO/CUR file (a DIB header, colours and the AND
// mask, with the height field doubled).
uint32_t *kx_decode_dib_entry(const unsigned char *bytes, size_t length, int32_t *w,
                              int32_t *h);
// The first frame of a GIF; the rest of the file must be well formed up to
// its trailer.
uint32_t *kx_decode_gif_first(const unsigned char *bytes, size_t length, int32_t *w,
                              int32_t *h);

// Decodes the frames of a GIF onto one canvas of the logical screen size,
// applying each frame's disposal and drawing its opaque pixels over the
// canvas. After each frame `on_frame(canvas, duration_ms, user)` is called
// (the canvas is borrowed, width * 4 bytes a row); returning 0 stops.
// Stops after max_frames frames, at the end of the data or at the first
// error. With `whole` set, the file must be well formed up to its trailer
// (later frames are checked but not drawn past max_frames). Returns the
// number of frames delivered (0 on failure) and the canvas size in *w, *h.
int kx_decode_gif(const unsigned char *bytes, size_t length, int max_frames, int whole,
                  int (*on_frame)(const uint32_t *canvas, int32_t duration_ms, void *user),
                  void *user, int32_t *w, int32_t *h);

// Textures over decoder output (texture.cpp). Both take what they are given
// (also on failure) and return owned (kx_texture_unref) or NULL.
struct kx_texture;
struct _cairo_surface;
// A w x h buffer of premultiplied ARGB32 pixels, w * 4 bytes a row (g_free).
kx_texture *kx_texture_take_pixels(uint32_t *px, int32_t w, int32_t h);
// An ARGB32 cairo image surface; any other surface gives NULL.
kx_texture *kx_texture_take_surface(struct _cairo_surface *surface);
