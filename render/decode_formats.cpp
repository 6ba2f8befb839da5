// PNG (libpng), JPEG (libjpeg-turbo) and WebP (libwebp) to premultiplied
// ARGB32 pixels. Sizes are checked against the decoder limits after the
// header is read and before any pixel buffer is allocated; truncated or
// corrupt data fails the whole picture.
#include <stddef.h>
#include <stdio.h>

#include <jpeglib.h>
#include <png.h>
#include <setjmp.h>
#include <string.h>
#include <webp/decode.h>

#include "render/decode_internal.h"

void kx_decode_premultiply(uint32_t *px, size_t count) {
  for (size_t i = 0; i < count; i++) {
    uint32_t p = px[i];
    uint32_t a = p >> 24;
    if (a == 255) continue;
    if (a == 0) {
      px[i] = 0;
      continue;
    }
    // (c * a + 128) * 257 >> 16 is c * a / 255 rounded, without a division.
    uint32_t r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
    r = r * a + 128;
    g = g * a + 128;
    b = b * a + 128;
    r = (r + (r >> 8)) >> 8;
    g = (g + (g >> 8)) >> 8;
    b = (b + (b >> 8)) >> 8;
    px[i] = (a << 24) | (r << 16) | (g << 8) | b;
  }
}

// ---------------------------------------------------------------------------
// PNG: libpng's simplified reader handles every colour type, bit depth,
// palette, transparency chunk and interlacing; errors come back as a
// failed call, never printed.
// ---------------------------------------------------------------------------

uint32_t *kx_decode_png(const unsigned char *bytes, size_t length, int32_t *w, int32_t *h) {
  png_image image;
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes, length)) return NULL;
  if (!kx_decode_size_ok(image.width, image.height)) {
    png_image_free(&image);
    return NULL;
  }
  // Pictures without an alpha channel or transparency chunk come out opaque
  // and need no premultiplying.
  int has_alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
#if G_BYTE_ORDER == G_LITTLE_ENDIAN
  image.format = PNG_FORMAT_BGRA;
#else
  image.format = PNG_FORMAT_ARGB;
#endif
  size_t count = (size_t)image.width * image.height;
  uint32_t *px = (uint32_t *)g_try_malloc(count * 4);
  if (!px) {
    png_image_free(&image);
    return NULL;
  }
  // A colormapped or 16-bit picture may need a row of working memory.
  if (!png_image_finish_read(&image, NULL, px, (png_int_32)(image.width * 4), NULL) ||
      PNG_IMAGE_FAILED(image)) {
    png_image_free(&image);
    g_free(px);
    return NULL;
  }
  png_image_free(&image);
  if (has_alpha) kx_decode_premultiply(px, count);
  *w = (int32_t)image.width;
  *h = (int32_t)image.height;
  return px;
}

// ---------------------------------------------------------------------------
// JPEG: errors jump back out of the library; any warning (premature end of
// data, corrupt entropy data) fails the picture too.
// ---------------------------------------------------------------------------

struct jpeg_fail {
  struct jpeg_error_mgr pub;
  jmp_buf jump;
};

static void jpeg_on_error(j_common_ptr cinfo) {
  jpeg_fail *f = (jpeg_fail *)cinfo->err;
  longjmp(f->jump, 1);
}

static void jpeg_on_message(j_common_ptr cinfo, int level) {
  if (level < 0) cinfo->err->num_warnings++;
}

static void jpeg_silent(j_common_ptr) {}

uint32_t *kx_decode_jpeg(const unsigned char *bytes, size_t length, int32_t *w, int32_t *h) {
  if (length > 0xffffffffu) return NULL;
  struct jpeg_decompress_struct cinfo;
  jpeg_fail err;
  uint32_t *volatile px = NULL;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = jpeg_on_error;
  err.pub.emit_message = jpeg_on_message;
  err.pub.output_message = jpeg_silent;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    g_free(px);
    return NULL;
  }
  jpeg_create_decompress(&cinfo);
  // Progressive pictures keep every coefficient in memory; past this the
  // library fails rather than asking for more.
  cinfo.mem->max_memory_to_use = KX_DECODE_MAX_WORK;
  jpeg_mem_src(&cinfo, bytes, (unsigned long)length);
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK ||
      !kx_decode_size_ok(cinfo.image_width, cinfo.image_height) ||
      (int64_t)cinfo.image_width * cinfo.num_components * 8 > KX_DECODE_MAX_WORK) {
    jpeg_destroy_decompress(&cinfo);
    return NULL;
  }
  // CMYK pictures (as written by Adobe software: inverted) are read as
  // CMYK and turned into RGB below, in place, since both use 4 bytes.
  int cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  if (cmyk) {
    cinfo.out_color_space = JCS_CMYK;
  } else {
#if G_BYTE_ORDER == G_LITTLE_ENDIAN
    cinfo.out_color_space = JCS_EXT_BGRA;
#else
    cinfo.out_color_space = JCS_EXT_ARGB;
#endif
  }
  // Chroma upsampled by replication and the fast integer transform: about
  // a third less time than the defaults, at a loss of at most a few levels.
  cinfo.do_fancy_upsampling = FALSE;
  cinfo.do_block_smoothing = FALSE;
  cinfo.dct_method = JDCT_IFAST;
  jpeg_start_decompress(&cinfo);
  if (cinfo.output_components != 4 || cinfo.output_width != cinfo.image_width ||
      cinfo.output_height != cinfo.image_height) {
    jpeg_destroy_decompress(&cinfo);
    return NULL;
  }
  size_t width = cinfo.output_width, height = cinfo.output_height;
  px = (uint32_t *)g_try_malloc(width * height * 4);
  if (!px) {
    jpeg_destroy_decompress(&cinfo);
    return NULL;
  }
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rows[8];
    int n = 0;
    for (; n < 8 && cinfo.output_scanline + (JDIMENSION)n < cinfo.output_height; n++)
      rows[n] = (JSAMPROW)(px + (size_t)(cinfo.output_scanline + n) * width);
    if (jpeg_read_scanlines(&cinfo, rows, (JDIMENSION)n) == 0) break;
  }
  int complete = cinfo.output_scanline == cinfo.output_height;
  if (complete) jpeg_finish_decompress(&cinfo);
  int clean = complete && err.pub.num_warnings == 0;
  jpeg_destroy_decompress(&cinfo);
  if (!clean) {
    g_free(px);
    return NULL;
  }
  if (cmyk) {
    unsigned char *b = (unsigned char *)px;
    for (size_t i = 0; i < width * height; i++, b += 4) {
      uint32_t k = b[3];
      uint32_t r = (b[0] * k + 127) / 255, g = (b[1] * k + 127) / 255, bl = (b[2] * k + 127) / 255;
      px[i] = 0xff000000u | (r << 16) | (g << 8) | bl;
    }
  }
  *w = (int32_t)width;
  *h = (int32_t)height;
  return px;  // opaque: every alpha byte is 0xff
}

// ---------------------------------------------------------------------------
// WebP, lossy and lossless, straight into a premultiplied buffer of ours.
// ---------------------------------------------------------------------------

uint32_t *kx_decode_webp(const unsigned char *bytes, size_t length, int32_t *w, int32_t *h) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return NULL;
  if (WebPGetFeatures(bytes, length, &config.input) != VP8_STATUS_OK) return NULL;
  if (config.input.has_animation ||
      !kx_decode_size_ok(config.input.width, config.input.height))
    return NULL;
  size_t width = (size_t)config.input.width, height = (size_t)config.input.height;
  uint32_t *px = (uint32_t *)g_try_malloc(width * height * 4);
  if (!px) return NULL;
#if G_BYTE_ORDER == G_LITTLE_ENDIAN
  config.output.colorspace = MODE_bgrA;
#else
  config.output.colorspace = MODE_Argb;
#endif
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = (uint8_t *)px;
  config.output.u.RGBA.stride = (int)(width * 4);
  config.output.u.RGBA.size = width * height * 4;
  VP8StatusCode status = WebPDecode(bytes, length, &config);
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) {
    g_free(px);
    return NULL;
  }
  *w = (int32_t)width;
  *h = (int32_t)height;
  return px;
}
