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
#include <sys/mman.h>
#include <unistd.h>
#include <webp/decode.h>

#include "resources/decode_internal.h"

// c * a / 255 rounded, for every alpha a (row) and channel value c. Filled
// once under g_once and only read after, from any thread; a constant table.
static uint8_t g_premul[256][256];

static void premul_table_fill(void) {
  for (uint32_t a = 0; a < 256; a++)
    for (uint32_t c = 0; c < 256; c++) g_premul[a][c] = (uint8_t)((c * a + 127) / 255);
}

static const uint8_t (*premul_table(void))[256] {
  static gsize once = 0;
  if (g_once_init_enter(&once)) {
    premul_table_fill();
    g_once_init_leave(&once, 1);
  }
  return g_premul;
}

void kx_decode_premultiply(uint32_t *px, size_t count) {
  const uint8_t (*mul)[256] = premul_table();
  for (size_t i = 0; i < count; i++) {
    uint32_t p = px[i];
    uint32_t a = p >> 24;
    if (a == 255) continue;
    const uint8_t *m = mul[a];
    px[i] = (a << 24) | ((uint32_t)m[(p >> 16) & 0xff] << 16) | ((uint32_t)m[(p >> 8) & 0xff] << 8) |
            m[p & 0xff];
  }
}

uint32_t *kx_decode_alloc_pixels(size_t count) {
  if (count > (size_t)KX_DECODE_MAX_PIXELS) return NULL;
  size_t bytes = count * 4;
  void *px = g_try_malloc(bytes);
  const uintptr_t huge = 2u << 20;
  (void)huge;
#ifdef MADV_HUGEPAGE
  // OPTIMIZATION: a large fresh buffer is faulted in page by page as the
  // decoder writes it; huge pages make that a few hundred times fewer
  // faults. Only the whole huge pages inside the buffer are advised.
  if (px && bytes >= 4 * huge) {
    uintptr_t start = ((uintptr_t)px + huge - 1) & ~(huge - 1);
    uintptr_t end = ((uintptr_t)px + bytes) & ~(huge - 1);
    if (end > start) madvise((void *)start, end - start, MADV_HUGEPAGE);
  }
#endif
#ifdef MADV_POPULATE_WRITE
  // Without huge pages, faulting the whole buffer in with one call still
  // costs far less than one trap per page (a kernel without this advice
  // just refuses it).
  if (px && bytes >= 4 * huge) {
    uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    uintptr_t start = ((uintptr_t)px + page - 1) & ~(page - 1);
    uintptr_t end = ((uintptr_t)px + bytes) & ~(page - 1);
    if (end > start) madvise((void *)start, end - start, MADV_POPULATE_WRITE);
  }
#endif
  return (uint32_t *)px;
}

// ---------------------------------------------------------------------------
// PNG: libpng's simplified reader handles every colour type, bit depth,
// palette, transparency chunk and interlacing; errors come back as a
// failed call, never printed.
// ---------------------------------------------------------------------------

// OPTIMIZATION: 8-bit RGB and RGBA pictures without interlacing,
// transparency chunk or gamma chunk (most photographs and screenshots) are
// read with libpng's row reader and no libpng transforms: each row lands in
// the back of its output row and is widened (and premultiplied) to ARGB32
// in one pass of our own, which is what the simplified reader would give
// after its per-byte filler and swap transforms.
struct png_source {
  const unsigned char *bytes;
  size_t length, offset;
};

static void png_read_memory(png_structp png, png_bytep out, png_size_t n) {
  png_source *src = (png_source *)png_get_io_ptr(png);
  if (src->length - src->offset < n) png_error(png, "truncated");
  memcpy(out, src->bytes + src->offset, n);
  src->offset += n;
}

static void png_on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
static void png_on_warning(png_structp, png_const_charp) {}

// Widens one row of n pixels of `channels` bytes (R, G, B[, A]) that starts
// `skip` bytes into `row` to premultiplied ARGB32 words from the start of
// `row`. Every read lies at or ahead of the write it feeds.
static void png_widen_row(uint32_t *row, size_t skip, size_t n, int channels,
                          const uint8_t (*mul)[256]) {
  const unsigned char *in = (const unsigned char *)row + skip;
  if (channels == 3) {
    for (size_t x = 0; x < n; x++, in += 3)
      row[x] = 0xff000000u | ((uint32_t)in[0] << 16) | ((uint32_t)in[1] << 8) | in[2];
    return;
  }
  for (size_t x = 0; x < n; x++, in += 4) {
    uint32_t a = in[3];
    const uint8_t *m = mul[a];
    row[x] = (a << 24) | ((uint32_t)m[in[0]] << 16) | ((uint32_t)m[in[1]] << 8) | m[in[2]];
  }
}

// 1 when the picture took the direct road (*out is the result, NULL on
// failure); 0 when it is not a picture for it.
static int png_decode_direct(const unsigned char *bytes, size_t length, int32_t *w, int32_t *h,
                             uint32_t **out) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, png_on_error, png_on_warning);
  if (!png) return 0;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, NULL, NULL);
    return 0;
  }
  png_source src = {bytes, length, 0};
  uint32_t *volatile px = NULL;
  volatile int taken = 0;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, NULL);
    g_free(px);
    *out = NULL;
    return taken;
  }
  png_set_read_fn(png, &src, png_read_memory);
  png_set_user_limits(png, KX_DECODE_MAX_SIDE, KX_DECODE_MAX_SIDE);
  png_read_info(png, info);
  png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
  int type = png_get_color_type(png, info);
  int channels = type == PNG_COLOR_TYPE_RGB ? 3 : type == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 0;
  if (channels == 0 || png_get_bit_depth(png, info) != 8 ||
      png_get_interlace_type(png, info) != PNG_INTERLACE_NONE ||
      png_get_valid(png, info, PNG_INFO_tRNS | PNG_INFO_gAMA) ||
      !kx_decode_size_ok(width, height) || G_BYTE_ORDER != G_LITTLE_ENDIAN) {
    png_destroy_read_struct(&png, &info, NULL);
    return 0;
  }
  taken = 1;
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != (size_t)width * channels) png_error(png, "row size");
  px = kx_decode_alloc_pixels((size_t)width * height);
  if (!px) png_error(png, "out of memory");
  const uint8_t (*mul)[256] = premul_table();
  size_t skip = (size_t)width * (4 - channels);
  for (png_uint_32 y = 0; y < height; y++) {
    uint32_t *row = px + (size_t)y * width;
    png_read_row(png, (png_bytep)row + skip, NULL);
    png_widen_row(row, skip, width, channels, mul);
  }
  // The end chunk is not needed: every pixel is in.
  png_destroy_read_struct(&png, &info, NULL);
  *w = (int32_t)width;
  *h = (int32_t)height;
  *out = px;
  return 1;
}

uint32_t *kx_decode_png(const unsigned char *bytes, size_t length, int32_t *w, int32_t *h) {
  uint32_t *direct = NULL;
  if (png_decode_direct(bytes, length, w, h, &direct)) return direct;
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
  uint32_t *px = kx_decode_alloc_pixels(count);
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
  px = kx_decode_alloc_pixels(width * height);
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
  uint32_t *px = kx_decode_alloc_pixels(width * height);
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
