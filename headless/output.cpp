// Outputs of a headless page run: the PNG and PDF writers, the text and box-tree
// dumps, output path suffixes, and the escaping of outside text for traces.
#include <cairo-pdf.h>
#include <errno.h>
#include <fcntl.h>
#include <glib/gstdio.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <vector>

#include "headless/headless_internal.h"
#include "render/kx_render.h"

namespace {

// cairo's image surfaces are limited to 32767 px; pages are cut here.
constexpr int kPngMaxPx = 30000;

// Bottom edge of the subtree of `top`, starting from `bottom`: y + h of
// every box reached through child and sibling links (atomic inline boxes
// are not visited). What a box clips is not part of it, nor is a fixed box
// below `top` (it belongs to the viewport): those are added to `fixed`.
double subtree_bottom(const kx_box *top, double bottom, std::vector<const kx_box *> *fixed) {
  const kx_box *b = top;
  while (b) {
    int own_fixed = b != top && kx_box_is_fixed(b);
    if (own_fixed) fixed->push_back(b);
    if (!own_fixed && b->y + b->h > bottom) bottom = b->y + b->h;
    if (b->first_child && !own_fixed && !kx_box_clips_overflow(b)) {
      b = b->first_child;
      continue;
    }
    while (b && b != top && !b->next_sibling) b = b->parent;
    if (!b || b == top) break;
    b = b->next_sibling;
  }
  return bottom;
}

// The bottom of the page's flow (the root's height and the boxes in it)
// and, in `fixed_bottom`, the lowest border-box bottom of the fixed boxes
// and what they hold: the picture shows the viewport's fixed boxes where
// they stand when the page is not scrolled.
double tree_bottom(const kx_box *root, double *fixed_bottom) {
  std::vector<const kx_box *> fixed;
  double bottom = subtree_bottom(root, root->h, &fixed);
  double fb = 0;
  for (size_t i = 0; i < fixed.size(); i++) {
    const kx_box *f = fixed[i];
    double own = f->y + f->margin[0] + f->border[0] + f->padding[0] + f->h + f->padding[2] +
                 f->border[2];
    fb = std::max(fb, subtree_bottom(f, own, &fixed));
  }
  *fixed_bottom = fb;
  return bottom;
}

// Pictures go through the core's output files (kx_output): staged, then
// moved over a missing or regular target or written whole into a device
// or pipe, so that a failed or interrupted run never leaves a partial
// file under the target's name. cairo writes through this.
cairo_status_t output_write(void *closure, const unsigned char *data, unsigned int length) {
  return kx_output_write((kx_output *)closure, data, length) ? CAIRO_STATUS_SUCCESS
                                                             : CAIRO_STATUS_WRITE_ERROR;
}

// Prints the writer's failure line: the reason the output gave, else
// `fallback`.
void report_write_failure(const char *kind, const char *why, const char *fallback) {
  char *safe = why ? headless_printable(why) : NULL;
  fprintf(stderr, "engine: %s write failed: %s\n", kind, safe ? safe : fallback);
  g_free(safe);
}

void append_escaped_char(GString *out, gunichar c) {
  switch (c) {
    case '\n': g_string_append(out, "\\n"); break;
    case '\r': g_string_append(out, "\\r"); break;
    case '\t': g_string_append(out, "\\t"); break;
    default:
      if (c < 0x80)
        g_string_append_printf(out, "\\x%02x", (unsigned)c);
      else
        g_string_append_printf(out, "\\u%04x", (unsigned)c);
  }
}

// A tall picture is painted in strips through one small surface instead of
// one surface of the whole page: a page 30,000 px tall would need 120 MB
// that is filled, painted and read once each, and on such a page the first
// touch of fresh memory costs more than painting and encoding it.
//
// Gradients, scaled images and transformed boxes come out a little
// differently at another whole-pixel offset, and effects reaching past a
// strip's edge (shadows, groups) or placed against it (sticky boxes) depend
// on where the edges fall. A page with any of them is painted in the strips
// it has always been painted in, 4096 rows with 400 more painted above and
// below whatever its width, so that its picture is the same from run to
// run. A flat page (kx_paint_is_flat) paints the same pixels wherever the
// edges fall: it is painted in strips of about 2 MiB (one huge page) with
// nothing beyond them, so that little fresh memory is touched.
constexpr size_t kStripBytes = 2u << 20;
constexpr int kStripMinRows = 256;
constexpr int kFixedStripRows = 4096;
constexpr int kFixedStripMargin = 400;

struct strip_painter {
  kx_box *root;
  const kx_paint_inputs *inputs;  // borrowed, or NULL
  int width, height;
  int rows, margin;          // rows kept per strip, rows painted beyond them each side
  cairo_surface_t *surface;  // owned
  void *pixels;              // owned memory of the surface
  size_t mapped_bytes;       // its size when mapped in blocks, else 0 (heap)
  int top;                   // picture row of the surface's first row
  int first, end;            // picture rows [first, end) the strip holds
  int no_memory;             // not even a surface of one row could be made
  uint32_t canvas_pixel;     // what kx_paint_fill_canvas lays down
  int canvas_known;          // canvas_pixel was read
  // Per surface row, 1 while the row holds nothing but canvas_pixel (owned;
  // NULL: every strip is filled whole). Set by the encoder for the rows it
  // has read, cleared for every row a strip paints.
  unsigned char *clean;
  kx_paint_memo *memo;  // owned: the runs' layouts over the strips
};

// Reads the pixel kx_paint_fill_canvas lays down for the page into
// *pixel. Returns 0 when not even a surface of one pixel can be made.
int canvas_pixel(kx_box *root, uint32_t *pixel) {
  cairo_surface_t *one = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  int ok = kx_paint_fill_canvas(one, root);
  if (ok) {
    cairo_surface_flush(one);
    memcpy(pixel, cairo_image_surface_get_data(one), 4);
  }
  cairo_surface_destroy(one);
  return ok;
}

void strip_init(strip_painter *sp, kx_box *root, const kx_paint_inputs *inputs, int width,
                int height) {
  memset(sp, 0, sizeof *sp);
  sp->root = root;
  sp->inputs = inputs;
  sp->width = width;
  sp->height = height;
  if (!kx_paint_is_flat(root, inputs)) {
    sp->rows = kFixedStripRows;
    sp->margin = kFixedStripMargin;
  } else {
    size_t stride = (size_t)width * 4;
    size_t rows = kStripBytes / stride;
    sp->rows = rows < (size_t)kStripMinRows ? kStripMinRows
               : rows > (size_t)height      ? height
                                            : (int)rows;
  }
  if (sp->rows > height) sp->rows = height;
  sp->canvas_known = canvas_pixel(root, &sp->canvas_pixel);
  // A run near a strip's edge is painted in both strips: it is laid out once.
  sp->memo = kx_paint_memo_new();
}

void strip_free(strip_painter *sp) {
  if (sp->surface) cairo_surface_destroy(sp->surface);
  if (sp->mapped_bytes)
    kx_unmap_blocks(sp->pixels, sp->mapped_bytes);
  else
    free(sp->pixels);
  free(sp->clean);
  kx_paint_memo_free(sp->memo);
  sp->memo = NULL;
  sp->surface = NULL;
  sp->pixels = NULL;
  sp->mapped_bytes = 0;
  sp->clean = NULL;
}

// A surface of width x rows on memory of our own, left as it comes: every
// strip fills all its pixels before painting. Memory of a huge page or
// more comes in blocks that ask for huge pages (kx_map_blocks; `*mapped`
// is then its size). NULL when the memory cannot be had.
cairo_surface_t *strip_surface(int width, int rows, void **pixels, size_t *mapped) {
  *pixels = NULL;
  *mapped = 0;
  int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
  if (stride <= 0 || rows <= 0) return NULL;
  size_t bytes = (size_t)stride * (size_t)rows;
  void *mem = NULL;
  if (bytes >= KX_BLOCK_BYTES) {
    mem = kx_map_blocks(bytes, 1);
    if (!mem) return NULL;
    *mapped = bytes;
  } else {
    mem = malloc(bytes);
    if (!mem) return NULL;
  }
  cairo_surface_t *surface = cairo_image_surface_create_for_data((unsigned char *)mem,
                                                                 CAIRO_FORMAT_ARGB32, width, rows,
                                                                 stride);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    if (*mapped)
      kx_unmap_blocks(mem, *mapped);
    else
      free(mem);
    *mapped = 0;
    return NULL;
  }
  *pixels = mem;
  return surface;
}

// Makes the strip surface, with fewer rows per strip while its memory
// cannot be had. Returns 0 when not even one row can be.
int strip_make_surface(strip_painter *sp) {
  for (;;) {
    int rows = sp->rows + 2 * sp->margin;
    if (rows > sp->height) rows = sp->height;
    sp->surface = strip_surface(sp->width, rows, &sp->pixels, &sp->mapped_bytes);
    if (sp->surface) {
      // Without the row marks every strip is filled whole: slower, the same.
      if (sp->canvas_known) sp->clean = (unsigned char *)calloc((size_t)rows, 1);
      return 1;
    }
    if (sp->rows == 1) return 0;
    sp->rows /= 2;
  }
}

// 1 when the `width` pixels of `row` are all `pixel`.
int row_is_pixel(const uint32_t *row, int width, uint32_t pixel) {
  int x = 0;
#if defined(__SSE2__)
  // OPTIMIZATION: eight pixels to a test.
  __m128i want = _mm_set1_epi32((int)pixel);
  for (; x + 8 <= width; x += 8) {
    __m128i a = _mm_cmpeq_epi32(_mm_loadu_si128((const __m128i *)(row + x)), want);
    __m128i b = _mm_cmpeq_epi32(_mm_loadu_si128((const __m128i *)(row + x + 4)), want);
    if (_mm_movemask_epi8(_mm_and_si128(a, b)) != 0xffff) return 0;
  }
#endif
  for (; x < width; x++)
    if (row[x] != pixel) return 0;
  return 1;
}

// Lays the canvas pixel into every surface row the encoder has not seen
// holding nothing else since it was last painted: on a page of text a
// third or more of the rows are bare canvas and need no new fill.
void strip_fill_canvas(strip_painter *sp) {
  unsigned char *data = (unsigned char *)sp->pixels;
  int stride = cairo_image_surface_get_stride(sp->surface);
  int height = cairo_image_surface_get_height(sp->surface);
  cairo_surface_flush(sp->surface);
  const unsigned char *clean = sp->clean;
  uint32_t pixel = sp->canvas_pixel;
  int width = sp->width;
  for (int r = 0; r < height; r++) {
    if (clean[r]) continue;
    uint32_t *row = (uint32_t *)(data + (size_t)r * stride);
    if (pixel == 0)
      memset(row, 0, (size_t)width * 4);
    else
      for (int x = 0; x < width; x++) row[x] = pixel;
  }
  cairo_surface_mark_dirty(sp->surface);
}

// The ARGB row `y` of the picture, painting the strip that holds it when
// needed; rows are asked for in order. NULL when painting fails.
const uint32_t *strip_row(strip_painter *sp, int y) {
  if (y < sp->first || y >= sp->end) {
    if (!sp->surface && !strip_make_surface(sp)) {
      sp->no_memory = 1;
      return NULL;
    }
    int first = y - y % sp->rows;
    int end = first + sp->rows < sp->height ? first + sp->rows : sp->height;
    int top = first - sp->margin > 0 ? first - sp->margin : 0;
    int bottom = end + sp->margin < sp->height ? end + sp->margin : sp->height;
    // The canvas colour is laid down once per strip as a plain memory fill
    // (cairo's fill of a whole strip costs more than painting the page on
    // it); the paint then leaves that step out.
    kx_paint_inputs inputs = {};
    if (sp->inputs) inputs = *sp->inputs;
    inputs.memo = sp->memo;
    if (sp->clean) {
      strip_fill_canvas(sp);
      inputs.canvas_filled = 1;
    } else {
      inputs.canvas_filled = kx_paint_fill_canvas(sp->surface, sp->root);
    }
    cairo_t *cr = cairo_create(sp->surface);
    if (!inputs.canvas_filled) {
      cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
      cairo_paint(cr);
      cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    }
    cairo_rectangle(cr, 0, 0, sp->width, bottom - top);
    cairo_clip(cr);
    cairo_translate(cr, 0, -top);
    kx_paint(cr, sp->root, &inputs);
    cairo_destroy(cr);
    cairo_surface_flush(sp->surface);
    if (sp->clean) memset(sp->clean, 0, (size_t)cairo_image_surface_get_height(sp->surface));
    sp->top = top;
    sp->first = first;
    sp->end = end;
  }
  const unsigned char *data = cairo_image_surface_get_data(sp->surface);
  int stride = cairo_image_surface_get_stride(sp->surface);
  return (const uint32_t *)(data + (size_t)(y - sp->top) * stride);
}

// Writes one PNG chunk: length, type, data, CRC of type and data.
int png_chunk(kx_output *file, const char *type, const unsigned char *data, size_t len) {
  unsigned char head[8] = {(unsigned char)(len >> 24), (unsigned char)(len >> 16),
                           (unsigned char)(len >> 8), (unsigned char)len};
  memcpy(head + 4, type, 4);
  uLong crc = crc32(0, head + 4, 4);
  if (len) crc = crc32(crc, data, (uInt)len);
  unsigned char tail[4] = {(unsigned char)(crc >> 24), (unsigned char)(crc >> 16),
                           (unsigned char)(crc >> 8), (unsigned char)crc};
  return output_write(file, head, 8) == CAIRO_STATUS_SUCCESS &&
         (!len || output_write(file, data, (unsigned int)len) == CAIRO_STATUS_SUCCESS) &&
         output_write(file, tail, 4) == CAIRO_STATUS_SUCCESS;
}

int png_idat_sink(void *closure, const unsigned char *data, size_t len) {
  return png_chunk((kx_output *)closure, "IDAT", data, len);
}

int png_start(kx_output *file, int width, int height, int opaque) {
  static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  unsigned char ihdr[13] = {(unsigned char)(width >> 24), (unsigned char)(width >> 16),
                            (unsigned char)(width >> 8), (unsigned char)width,
                            (unsigned char)(height >> 24), (unsigned char)(height >> 16),
                            (unsigned char)(height >> 8), (unsigned char)height,
                            8,                             // bits per sample
                            (unsigned char)(opaque ? 2 : 6),  // RGB or RGBA
                            0, 0, 0};  // deflate, adaptive filters, no interlace
  return output_write(file, signature, 8) == CAIRO_STATUS_SUCCESS &&
         png_chunk(file, "IHDR", ihdr, sizeof ihdr);
}

// Converts one row of premultiplied native-endian ARGB32 to straight RGB or
// RGBA bytes. Returns 0 when an RGB row meets a pixel that is not opaque.
int png_row_from_argb(const uint32_t *src, int width, int opaque, unsigned char *out) {
  if (opaque) {
    uint32_t all = 0xff000000u;
    int x = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // OPTIMIZATION: a pixel as one 4-byte store of R, G, B and a byte the
    // next pixel overwrites; the last pixel goes byte by byte.
    for (; x + 1 < width; x++) {
      uint32_t px = src[x];
      all &= px;
      uint32_t rgb = __builtin_bswap32(px) >> 8;
      memcpy(out, &rgb, 4);
      out += 3;
    }
#endif
    for (; x < width; x++) {
      uint32_t px = src[x];
      all &= px;
      out[0] = (unsigned char)(px >> 16);
      out[1] = (unsigned char)(px >> 8);
      out[2] = (unsigned char)px;
      out += 3;
    }
    return all == 0xff000000u;
  }
  for (int x = 0; x < width; x++) {
    uint32_t px = src[x];
    unsigned a = px >> 24, r = (px >> 16) & 0xff, g = (px >> 8) & 0xff, b = px & 0xff;
    if (a != 0 && a != 255) {
      r = (r * 255 + a / 2) / a;
      g = (g * 255 + a / 2) / a;
      b = (b * 255 + a / 2) / a;
    }
    *out++ = (unsigned char)r;
    *out++ = (unsigned char)g;
    *out++ = (unsigned char)b;
    *out++ = (unsigned char)a;
  }
  return 1;
}

// How many pixels from the start of `a` and `b` are equal, up to `max`.
int same_pixels(const uint32_t *a, const uint32_t *b, int max) {
  int k = 0;
#if defined(__SSE2__)
  // OPTIMIZATION: eight pixels to a test while they are equal; the pair
  // loop below finds where they part.
  while (k + 8 <= max) {
    __m128i lo = _mm_cmpeq_epi32(_mm_loadu_si128((const __m128i *)(a + k)),
                                 _mm_loadu_si128((const __m128i *)(b + k)));
    __m128i hi = _mm_cmpeq_epi32(_mm_loadu_si128((const __m128i *)(a + k + 4)),
                                 _mm_loadu_si128((const __m128i *)(b + k + 4)));
    if (_mm_movemask_epi8(_mm_and_si128(lo, hi)) != 0xffff) break;
    k += 8;
  }
#endif
  while (k + 2 <= max) {
    uint64_t x, y;
    memcpy(&x, a + k, 8);
    memcpy(&y, b + k, 8);
    if (x != y) return k + (a[k] == b[k]);
    k += 2;
  }
  return k < max && a[k] == b[k] ? max : k;
}

// Makes the PNG row `out` (without its filter byte) of the ARGB row
// `argb`, whose row above is `above` (NULL: not at hand) and was made
// into `out_above`: pixels equal to the row above are copied from it,
// the others converted. Returns 0 when an RGB row meets a pixel that is
// not opaque, else 1; *same is set when the whole row equals the row
// above.
int png_row_against_above(const uint32_t *argb, const uint32_t *above,
                          const unsigned char *out_above, int width, int opaque,
                          unsigned char *out, int *same) {
  *same = 0;
  if (!above || !out_above) return png_row_from_argb(argb, width, opaque, out);
  // OPTIMIZATION: about half the rows of a page repeat the row above, and
  // the C library's memcmp tells that with the widest loads the machine has.
  if (memcmp(argb, above, (size_t)width * 4) == 0) {
    *same = 1;
    return 1;
  }
  size_t bpp = opaque ? 3 : 4;
  int x = 0;
  while (x < width) {
    int equal = same_pixels(argb + x, above + x, width - x);
    if (equal == width) {
      *same = 1;
      return 1;
    }
    if (equal) memcpy(out + x * bpp, out_above + x * bpp, (size_t)equal * bpp);
    x += equal;
    if (x == width) break;
    // The changed stretch ends where four pixels in a row equal the row
    // above: shorter gaps (between the strokes of a glyph) are converted
    // with it rather than copied piece by piece.
    int end = x + 1, quiet = 0;
    while (end < width && quiet < 4) {
      quiet = argb[end] == above[end] ? quiet + 1 : 0;
      end++;
    }
    end -= quiet;
    if (!png_row_from_argb(argb + x, end - x, opaque, out + x * bpp)) return 0;
    x = end;
  }
  return 1;
}

enum png_outcome { PNG_WRITTEN, PNG_FAILED, PNG_NOT_OPAQUE };

// Paints and encodes the picture into the output, as RGB when `opaque`
// (stopping at the first row with a pixel that is not) or else as RGBA.
// Rows go unfiltered into a compressor made for pages (headless_row_deflate). A
// row is compared with the one above while both are in the strip: one
// painted equal is handed over as a repeat, and of the others only the
// pixels that changed are converted.
png_outcome png_encode(strip_painter *sp, int opaque, kx_output *file) {
  size_t bpp = opaque ? 3 : 4;
  if (!png_start(file, sp->width, sp->height, opaque)) return PNG_FAILED;
  headless_row_deflate *z =
      headless_row_deflate_new(1 + (size_t)sp->width * bpp, bpp, png_idat_sink, file);
  if (!z) return PNG_FAILED;
  png_outcome outcome = PNG_WRITTEN;
  const uint32_t *above = NULL;  // the row above while it is still in the strip
  for (int y = 0; y < sp->height; y++) {
    int strip = sp->first;
    const uint32_t *argb = strip_row(sp, y);
    if (!argb) {
      outcome = PNG_FAILED;
      break;
    }
    if (sp->first != strip) above = NULL;
    const unsigned char *last = headless_row_deflate_last(z);
    unsigned char *row = headless_row_deflate_row(z);
    row[0] = 0;  // filter: none
    int same = 0;
    if (!png_row_against_above(argb, above, last ? last + 1 : NULL, sp->width, opaque, row + 1,
                               &same)) {
      outcome = PNG_NOT_OPAQUE;
      break;
    }
    if (sp->clean) {
      // A row equal to the one above is bare canvas when that one is; one
      // that differs from bare canvas is not; only the rest are looked at.
      int above_clean = above && sp->clean[y - sp->top - 1];
      sp->clean[y - sp->top] = same ? above_clean
                               : above_clean ? 0
                                             : row_is_pixel(argb, sp->width, sp->canvas_pixel);
    }
    above = argb;
    if (!(same ? headless_row_deflate_repeat(z) : headless_row_deflate_add(z))) {
      outcome = PNG_FAILED;
      break;
    }
  }
  if (outcome == PNG_WRITTEN &&
      !(headless_row_deflate_finish(z) && png_chunk(file, "IEND", NULL, 0)))
    outcome = PNG_FAILED;
  headless_row_deflate_free(z);
  return outcome;
}

// Copies the file at `from` into the output. Returns 1 on success.
int copy_into(const char *from, kx_output *file) {
  int fd = open(from, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  unsigned char buf[1 << 16];
  int ok = 1;
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = 0;
    if (n <= 0) break;
    if (output_write(file, buf, (unsigned int)n) != CAIRO_STATUS_SUCCESS) {
      ok = 0;
      break;
    }
  }
  close(fd);
  return ok;
}

}  // namespace

int headless_write_png_same(kx_box *root, const kx_paint_inputs *inputs, const char *path,
                            headless_png_series *series) {
  if (!root || !path || !*path) return 2;
  double w = root->w > 0 ? root->w : 1024;
  if (w > kPngMaxPx) w = kPngMaxPx;
  int width = (int)w;
  if (width < 1) width = 1;
  double fixed_bottom = 0;
  double bottom = tree_bottom(root, &fixed_bottom);
  if (!(bottom > 0)) bottom = 0;  // also NaN
  if (bottom > kPngMaxPx) bottom = kPngMaxPx;
  int height = (int)bottom + 32;
  // The picture covers at least the viewport and every fixed box.
  double viewport_h = inputs && inputs->style_env ? kx_css_viewport_h(inputs->style_env) : 0;
  double cover = std::max(viewport_h, fixed_bottom);
  if (cover > kPngMaxPx) cover = kPngMaxPx;
  if (cover > height) height = (int)ceil(cover);
  if (height > kPngMaxPx) {
    fprintf(stderr, "engine: page is %d px tall; PNG capped at %d (cairo limit)\n", height,
            kPngMaxPx);
    height = kPngMaxPx;
  }
  strip_painter sp;
  strip_init(&sp, root, inputs, width, height);
  kx_output f;
  png_outcome outcome = PNG_FAILED;
  if (kx_output_open(&f, path)) {
    // Most pages are opaque and are written as RGB; at the first pixel that
    // is not, the picture is written again from the start with alpha.
    outcome = png_encode(&sp, 1, &f);
    if (outcome == PNG_NOT_OPAQUE && !f.failed) {
      sp.first = sp.end = 0;
      outcome = kx_output_restart(&f) ? png_encode(&sp, 0, &f) : PNG_FAILED;
    }
  }
  int surface_failed = sp.no_memory;
  strip_free(&sp);
  char *why = NULL;
  int ok = kx_output_close(&f, outcome == PNG_WRITTEN, &why);
  if (series) {
    g_free(series->path);
    series->path = ok ? g_strdup(path) : NULL;
  }
  if (surface_failed) {
    fputs("engine: failed to create PNG surface\n", stderr);
    g_free(why);
    return 2;
  }
  if (!ok) {
    report_write_failure("PNG", why, "error while writing to output stream");
    g_free(why);
    return 2;
  }
  return 0;
}

int headless_write_png(kx_box *root, const kx_paint_inputs *inputs, const char *path) {
  return headless_write_png_same(root, inputs, path, NULL);
}

namespace {

// Writes the file `from` again under `path`; `kind` names the picture in the
// error message.
int repeat_file(const char *from, const char *path, const char *kind) {
  if (!from || !path || !*path) return 2;
  kx_output f;
  int ok = kx_output_open(&f, path) && copy_into(from, &f);
  char *why = NULL;
  ok = kx_output_close(&f, ok, &why);
  if (!ok) report_write_failure(kind, why, "error while writing to output stream");
  g_free(why);
  return ok ? 0 : 2;
}

}  // namespace

void headless_report_write_failure(const char *kind, const char *why) {
  report_write_failure(kind, why, "the output was refused");
}

int headless_repeat_png(headless_png_series *series, const char *path) {
  return repeat_file(series ? series->path : NULL, path, "PNG");
}

int headless_repeat_pdf(const char *from, const char *path) {
  return repeat_file(from, path, "PDF");
}

void headless_png_series_clear(headless_png_series *series) {
  if (!series) return;
  g_free(series->path);
  memset(series, 0, sizeof *series);
}

int headless_write_pdf(kx_box *root, const kx_paint_inputs *inputs, const char *path) {
  if (!root || !path || !*path) return 2;
  double width = root->w > 0 ? root->w : 595;
  double height = root->h > 0 ? root->h + 32 : 842;
  kx_output f;
  char *why = NULL;
  if (!kx_output_open(&f, path)) {
    kx_output_close(&f, 0, &why);
    report_write_failure("PDF", why, cairo_status_to_string(CAIRO_STATUS_WRITE_ERROR));
    g_free(why);
    return 2;
  }
  cairo_surface_t *surface = cairo_pdf_surface_create_for_stream(output_write, &f, width, height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    kx_output_close(&f, 0, NULL);
    fputs("engine: failed to create PDF surface\n", stderr);
    return 2;
  }
  cairo_t *cr = cairo_create(surface);
  kx_paint(cr, root, inputs);
  cairo_show_page(cr);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  // Errors of the last writes show only in the surface's status after it is
  // finished.
  cairo_status_t status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  int ok = kx_output_close(&f, status == CAIRO_STATUS_SUCCESS, &why);
  if (!ok) {
    if (status == CAIRO_STATUS_SUCCESS) status = CAIRO_STATUS_WRITE_ERROR;
    report_write_failure("PDF", why, cairo_status_to_string(status));
    g_free(why);
    return 2;
  }
  return 0;
}

namespace {

// The dump line of an image box: its alt text, else its URL, else nothing.
void append_image_line(const kx_box *b, GString *out) {
  const char *alt = kx_element_get_attr(b->node, "alt");
  const char *url = b->media ? b->media->image_url : NULL;
  const char *label = alt && *alt ? alt : url && *url ? url : NULL;
  if (!label) {
    g_string_append(out, "[image]\n");
    return;
  }
  char *safe = headless_printable_text(label);
  g_string_append_printf(out, "[image: %s]\n", safe);
  g_free(safe);
}

void append_text_line(const char *text, size_t len, GString *out) {
  if (!len) return;
  char *raw = g_strndup(text, len);
  char *safe = headless_printable_text(raw);
  g_string_append(out, safe);
  g_string_append_c(out, '\n');
  g_free(safe);
  g_free(raw);
}

int atomic_before(gconstpointer a, gconstpointer b) {
  size_t x = ((const kx_atomic_inline *)a)->offset, y = ((const kx_atomic_inline *)b)->offset;
  return x < y ? -1 : x > y ? 1 : 0;
}

constexpr char kObjectMark[] = "\xEF\xBF\xBC";  // U+FFFC, the place of an atomic inline box

// A run's text, with every image among its atomic inline boxes given the
// image line at its place instead of the object mark: the text before the
// image, the image, the text after it, each on a line of its own.
void append_run_text(const kx_box *run, GString *out) {
  const char *text = run->text;
  size_t len = strlen(text), from = 0;
  GArray *atomics = NULL;
  if (run->atomics && run->atomics->len) {
    atomics = g_array_sized_new(FALSE, FALSE, sizeof(kx_atomic_inline), run->atomics->len);
    g_array_append_vals(atomics, run->atomics->data, run->atomics->len);
    g_array_sort(atomics, atomic_before);
  }
  for (guint i = 0; atomics && i < atomics->len; i++) {
    const kx_atomic_inline *a = &g_array_index(atomics, kx_atomic_inline, i);
    const kx_box *box = a->box;
    if (!box || box->kind != KX_BOX_IMAGE || !box->node || a->offset < from ||
        a->offset + 3 > len || memcmp(text + a->offset, kObjectMark, 3) != 0)
      continue;
    append_text_line(text + from, a->offset - from, out);
    append_image_line(box, out);
    from = a->offset + 3;
  }
  if (atomics) g_array_free(atomics, TRUE);
  append_text_line(text + from, len - from, out);
}

}  // namespace

void headless_dump_text(const kx_box *box, GString *out) {
  if (!out) return;
  const kx_box *b = box;
  while (b) {
    if (b->kind == KX_BOX_IMAGE && b->node)
      append_image_line(b, out);
    else if (b->kind == KX_BOX_INLINE && b->text && *b->text)
      append_run_text(b, out);
    if (b->first_child) {
      b = b->first_child;
      continue;
    }
    while (b && b != box && !b->next_sibling) b = b->parent;
    if (!b || b == box) break;
    b = b->next_sibling;
  }
}

void headless_dump_layout(const kx_box *box, int indent, GString *out) {
  if (!out) return;
  const kx_box *b = box;
  int depth = 0;
  while (b) {
    g_string_append_printf(out, "%*s%s @(%.0f,%.0f) %.0fx%.0f", indent + 2 * depth, "",
                           kx_box_kind_name(b->kind), b->x, b->y, b->w, b->h);
    if (b->node && b->node->name) g_string_append_printf(out, " <%s>", b->node->name);
    if (b->media && b->media->image_url) {
      char *safe = headless_printable_text(b->media->image_url);
      g_string_append_printf(out, " img=%s", safe);
      g_free(safe);
    }
    if (b->text && *b->text) {
      // Cut at 40 bytes first, then escaped: the cut is the same whatever
      // the text holds.
      size_t len = strlen(b->text);
      char *cut = g_strndup(b->text, len > 40 ? 40 : len);
      char *safe = headless_printable_text(cut);
      g_string_append_printf(out, " text=\"%s%s\"", safe, len > 40 ? "\u2026" : "");
      g_free(safe);
      g_free(cut);
    }
    g_string_append_c(out, '\n');
    if (b->first_child) {
      b = b->first_child;
      depth++;
      continue;
    }
    while (b && b != box && !b->next_sibling) {
      b = b->parent;
      depth--;
    }
    if (!b || b == box) break;
    b = b->next_sibling;
  }
}

char *headless_suffix_before_ext(const char *path, const char *suffix) {
  if (!path) return NULL;
  if (!suffix) suffix = "";
  const char *slash = strrchr(path, '/');
  const char *backslash = strrchr(path, '\\');
  const char *dot = strrchr(path, '.');
  if (dot && (!slash || dot > slash) && (!backslash || dot > backslash))
    return g_strdup_printf("%.*s%s%s", (int)(dot - path), path, suffix, dot);
  return g_strconcat(path, suffix, NULL);
}

namespace {

enum printable_form : int32_t {
  PRINTABLE_LINE = 0,  // one line: every control character escaped
  PRINTABLE_TEXT = 1,  // text: tabs and line feeds kept
};

char *printable(const char *text, printable_form form) {
  GString *out = g_string_new(NULL);
  const char *p = text ? text : "";
  while (*p) {
    unsigned char c = (unsigned char)*p;
    if (c < 0x80) {
      int kept = form == PRINTABLE_TEXT && (c == '\t' || c == '\n');
      if ((c < 0x20 || c == 0x7f) && !kept)
        append_escaped_char(out, c);
      else
        g_string_append_c(out, (char)c);
      p++;
      continue;
    }
    gunichar u = g_utf8_get_char_validated(p, -1);
    if (u == (gunichar)-1 || u == (gunichar)-2) {
      g_string_append_printf(out, "\\x%02x", (unsigned)c);
      p++;
      continue;
    }
    const char *next = g_utf8_next_char(p);
    if (u >= 0x80 && u <= 0x9f)
      append_escaped_char(out, u);
    else
      g_string_append_len(out, p, next - p);
    p = next;
  }
  return g_string_free(out, FALSE);
}

}  // namespace

char *headless_printable(const char *text) { return printable(text, PRINTABLE_LINE); }

char *headless_printable_text(const char *text) { return printable(text, PRINTABLE_TEXT); }

char *headless_error_page(const char *url, int64_t status, const char *error) {
  char *what = (error && *error) ? g_strdup(error)
                                 : g_strdup_printf("The server answered with status %lld.",
                                                   (long long)status);
  // Made valid UTF-8 first: the markup escaper reads whole characters.
  char *safe_what = headless_printable(what);
  char *safe_url = headless_printable(url);
  char *esc_what = g_markup_escape_text(safe_what, -1);
  char *esc_url = g_markup_escape_text(safe_url, -1);
  g_free(safe_what);
  g_free(safe_url);
  char *page = g_strdup_printf(
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Problem loading page</title>"
      "</head>\n<body><h1>Problem loading page</h1>\n<p>%s</p>\n<p><code>%s</code></p>\n"
      "</body></html>\n",
      esc_what, esc_url);
  g_free(what);
  g_free(esc_what);
  g_free(esc_url);
  return page;
}
