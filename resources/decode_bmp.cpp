// Device-independent bitmaps: BMP files and the bitmap entries of ICO/CUR
// files. Uncompressed pictures of 1, 4, 8, 16, 24 and 32 bits a pixel, with
// colour masks for 16 and 32 bits; run-length compressed pictures are not
// read. Every offset and size is checked against the bytes present before
// it is used, and the picture size against the decoder limits before the
// pixel buffer is allocated.
#include <string.h>

#include "resources/decode_internal.h"

static uint32_t rd16(const unsigned char *p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8); }
static uint32_t rd32(const unsigned char *p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

struct dib {
  int64_t width, height;  // height > 0; rows are stored bottom-up unless top_down
  int top_down;
  int bpp;
  uint32_t mask[4];  // red, green, blue, alpha (alpha 0: none)
  const unsigned char *palette;
  int palette_count;
  int palette_step;  // 4, or 3 for the old 12-byte header
  const unsigned char *rows;
  size_t row_bytes;
};

// One channel of a masked pixel value, scaled to 8 bits.
static uint32_t channel(uint32_t v, uint32_t mask) {
  if (!mask) return 0;
  int shift = 0;
  while (!(mask & 1)) {
    mask >>= 1;
    shift++;
  }
  int bits = 0;
  while (mask & 1) {
    mask >>= 1;
    bits++;
  }
  uint32_t c = (v >> shift) & ((bits >= 32) ? 0xffffffffu : ((1u << bits) - 1));
  if (bits >= 8) return c >> (bits - 8);
  uint32_t max = (1u << bits) - 1;
  return (c * 255 + max / 2) / max;
}

// Reads the header at `hdr` (at most `avail` bytes), the masks and the
// palette after it. `pixels` and `pixel_bytes` give where the rows lie;
// when pixels is NULL they follow the palette. Returns 1 on success.
static int dib_parse(const unsigned char *hdr, size_t avail, const unsigned char *pixels,
                     size_t pixel_bytes, int64_t height_divisor, dib *d) {
  memset(d, 0, sizeof *d);
  if (avail < 12) return 0;
  uint32_t hs = rd32(hdr);
  uint32_t compression = 0, clr_used = 0;
  if (hs == 12) {
    d->width = rd16(hdr + 4);
    d->height = (int16_t)rd16(hdr + 6);
    d->bpp = (int)rd16(hdr + 10);
    d->palette_step = 3;
  } else {
    if (hs < 40 || hs > avail || hs > 1024) return 0;
    d->width = (int32_t)rd32(hdr + 4);
    d->height = (int32_t)rd32(hdr + 8);
    d->bpp = (int)rd16(hdr + 14);
    compression = rd32(hdr + 16);
    clr_used = rd32(hdr + 32);
    d->palette_step = 4;
  }
  if (height_divisor == 2) {
    if (d->height < 2 || d->height % 2) return 0;
    d->height /= 2;
  }
  if (d->height < 0) {
    d->top_down = 1;
    d->height = -d->height;
  }
  if (!kx_decode_size_ok(d->width, d->height)) return 0;
  size_t off = hs;
  switch (d->bpp) {
    case 1: case 4: case 8: case 24:
      if (compression != 0) return 0;
      break;
    case 16: case 32:
      if (compression == 0) {
        if (d->bpp == 16) {
          d->mask[0] = 0x7c00, d->mask[1] = 0x03e0, d->mask[2] = 0x001f;
        } else {
          d->mask[0] = 0xff0000, d->mask[1] = 0xff00, d->mask[2] = 0xff;
          d->mask[3] = 0xff000000u;  // used only when some pixel has alpha
        }
      } else if (compression == 3 || compression == 6) {
        size_t n = compression == 6 ? 4 : 3;
        if (hs >= 40 + n * 4) {
          for (size_t i = 0; i < n; i++) d->mask[i] = rd32(hdr + 40 + i * 4);
          if (hs >= 56) d->mask[3] = rd32(hdr + 52);
        } else {
          if (off + n * 4 > avail) return 0;
          for (size_t i = 0; i < n; i++) d->mask[i] = rd32(hdr + off + i * 4);
          off += n * 4;
        }
      } else {
        return 0;
      }
      break;
    default:
      return 0;
  }
  if (d->bpp <= 8) {
    uint32_t count = clr_used ? clr_used : (1u << d->bpp);
    if (count > 256) return 0;
    size_t bytes = (size_t)count * d->palette_step;
    if (off + bytes > avail) return 0;
    d->palette = hdr + off;
    d->palette_count = (int)count;
    off += bytes;
  }
  d->row_bytes = (size_t)((d->width * d->bpp + 31) / 32) * 4;
  size_t need = d->row_bytes * (size_t)d->height;
  if (!pixels) {
    pixels = hdr + off;
    pixel_bytes = off <= avail ? avail - off : 0;
  }
  if (need > pixel_bytes) return 0;
  d->rows = pixels;
  return 1;
}

static uint32_t *dib_pixels(const dib *d) {
  size_t w = (size_t)d->width, h = (size_t)d->height;
  uint32_t *px = (uint32_t *)g_try_malloc(w * h * 4);
  if (!px) return NULL;
  int any_alpha = 0;
  for (size_t y = 0; y < h; y++) {
    const unsigned char *row = d->rows + (d->top_down ? y : h - 1 - y) * d->row_bytes;
    uint32_t *out = px + y * w;
    for (size_t x = 0; x < w; x++) {
      uint32_t p;
      if (d->bpp <= 8) {
        size_t bit = x * d->bpp;
        uint32_t idx = (row[bit / 8] >> (8 - d->bpp - bit % 8)) & ((1u << d->bpp) - 1);
        if ((int)idx < d->palette_count) {
          const unsigned char *c = d->palette + idx * d->palette_step;
          p = 0xff000000u | ((uint32_t)c[2] << 16) | ((uint32_t)c[1] << 8) | c[0];
        } else {
          p = 0xff000000u;
        }
      } else if (d->bpp == 24) {
        const unsigned char *c = row + x * 3;
        p = 0xff000000u | ((uint32_t)c[2] << 16) | ((uint32_t)c[1] << 8) | c[0];
      } else {
        uint32_t v = d->bpp == 16 ? rd16(row + x * 2) : rd32(row + x * 4);
        uint32_t a = d->mask[3] ? channel(v, d->mask[3]) : 255;
        if (a) any_alpha = 1;
        p = (a << 24) | (channel(v, d->mask[0]) << 16) | (channel(v, d->mask[1]) << 8) |
            channel(v, d->mask[2]);
      }
      out[x] = p;
    }
  }
  // A 32-bit picture whose alpha bytes are all zero does not use them.
  if (d->mask[3] && !any_alpha)
    for (size_t i = 0; i < w * h; i++) px[i] |= 0xff000000u;
  kx_decode_premultiply(px, w * h);
  return px;
}

uint32_t *kx_decode_bmp(const unsigned char *bytes, size_t length, int32_t *w, int32_t *h) {
  if (length < 26 || bytes[0] != 'B' || bytes[1] != 'M') return NULL;
  uint32_t data_off = rd32(bytes + 10);
  if (data_off < 26 || data_off >= length) return NULL;
  dib d;
  if (!dib_parse(bytes + 14, length - 14, bytes + data_off, length - data_off, 1, &d))
    return NULL;
  uint32_t *px = dib_pixels(&d);
  if (!px) return NULL;
  *w = (int32_t)d.width;
  *h = (int32_t)d.height;
  return px;
}

uint32_t *kx_decode_dib_entry(const unsigned char *bytes, size_t length, int32_t *w,
                              int32_t *h) {
  if (length < 40) return NULL;
  uint32_t hs = rd32(bytes);
  if (hs < 40 || hs > length) return NULL;
  int32_t width = (int32_t)rd32(bytes + 4), height2 = (int32_t)rd32(bytes + 8);
  if (width < 1 || width > 1024 || height2 < 2 || height2 % 2 || height2 > 2048) return NULL;
  if (rd32(bytes + 16) != 0) return NULL;  // uncompressed only
  int bpp = (int)rd16(bytes + 14);
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return NULL;
  dib d;
  if (!dib_parse(bytes, length, NULL, 0, 2, &d)) return NULL;
  uint32_t *px = dib_pixels(&d);
  if (!px) return NULL;
  // The AND mask follows the colour rows, bottom row first: a set bit makes
  // the pixel transparent, whatever the colour depth.
  size_t mask_row = (size_t)((d.width + 31) / 32) * 4;
  const unsigned char *mask = d.rows + d.row_bytes * (size_t)d.height;
  if ((size_t)(mask - bytes) + mask_row * (size_t)d.height <= length) {
    for (int64_t y = 0; y < d.height; y++) {
      const unsigned char *m = mask + (size_t)(d.height - 1 - y) * mask_row;
      for (int64_t x = 0; x < d.width; x++)
        if (m[x / 8] & (0x80 >> (x % 8))) px[y * d.width + x] = 0;
    }
  }
  *w = (int32_t)d.width;
  *h = (int32_t)d.height;
  return px;
}
