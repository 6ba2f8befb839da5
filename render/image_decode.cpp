// Image decoding: bytes in memory to a texture. Raster formats go through
// gdk-pixbuf's loader, SVG text through librsvg; both end as a premultiplied
// ARGB32 cairo image surface held by the texture. Every decoder is bounded:
// at most 16384 pixels a side and 67108864 pixels in all for raster
// pictures, 4096 a side and 16777216 pixels for rendered SVG.
#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <librsvg/rsvg.h>
#include <math.h>
#include <string.h>

#include "render/kx_resources.h"

// Turns encoded picture bytes into a reference-counted texture. kx_image_decode_bytes tries the
// gdk-pixbuf path first and falls back to librsvg when that yields nothing; both paths hand their
// finished surface to texture_take_surface, and the caller receives the one initial reference.
// Pixels leave through kx_texture_download, which copies rows out of the surface. Separately,
// kx_image_pixbuf_supports_mime answers from a set of media types that is built on first use and
// then shared by later calls.
static const int MAX_RASTER_SIDE = 16384;
static const double MAX_SVG_SIDE = 4096.0;
static const size_t MAX_SVG_BYTES = 4 * 1024 * 1024;
// Tighter than the side limit for squarish pictures: 8192 x 8192 just fits, while 16384 x 16384
// would be four times too many.
static const double MAX_RASTER_PIXELS = 67108864.0;
static const double MAX_SVG_PIXELS = 16777216.0;

struct kx_texture {
  // Starts at 1 and afterwards changes only through atomic operations.
  gint refs;
  int32_t width, height;
  // Owned; destroyed with the last reference.
  cairo_surface_t *surface;  // ARGB32, premultiplied
};

// Takes over the caller's reference to the surface without adding one, so the caller must not
// destroy it afterwards.
static kx_texture *texture_take_surface(cairo_surface_t *surface) {
  kx_texture *t = g_new0(kx_texture, 1);
  t->refs = 1;
  t->surface = surface;
  t->width = cairo_image_surface_get_width(surface);
  t->height = cairo_image_surface_get_height(surface);
  return t;
}

kx_texture *kx_texture_ref(kx_texture *texture) {
  if (texture) g_atomic_int_inc(&texture->refs);
  return texture;
}

// The decrement reports zero to exactly one caller, so the surface is freed once even when threads
// drop their references together.
void kx_texture_unref(kx_texture *texture) {
  if (!texture || !g_atomic_int_dec_and_test(&texture->refs)) return;
  cairo_surface_destroy(texture->surface);
  g_free(texture);
}

int32_t kx_texture_get_width(const kx_texture *texture) { return texture ? texture->width : 0; }
int32_t kx_texture_get_height(const kx_texture *texture) { return texture ? texture->height : 0; }

// Returns 1 after copying, or 0 with nothing written. The stride is in bytes and may exceed width
// * 4; the extra bytes of each row are left untouched. Pixels are native-endian 32-bit words, so a
// little-endian machine sees B, G, R, A.
int kx_texture_download(const kx_texture *texture, unsigned char *data, size_t stride) {
  if (!texture || !data || !texture->surface || texture->width < 1 || texture->height < 1 ||
      stride < (size_t)texture->width * 4)
    return 0;
  // Pending cairo drawing must reach memory before the pixels are read directly.
  cairo_surface_flush(texture->surface);
  const unsigned char *src = cairo_image_surface_get_data(texture->surface);
  int src_stride = cairo_image_surface_get_stride(texture->surface);
  if (!src) return 0;
  for (int32_t y = 0; y < texture->height; y++)
    memcpy(data + (size_t)y * stride, src + (size_t)y * src_stride, (size_t)texture->width * 4);
  return 1;
}

// Copies a pixbuf (RGB or RGBA, 8 bits) into a premultiplied ARGB32 surface.
static cairo_surface_t *surface_from_pixbuf(GdkPixbuf *pb) {
  int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
  int channels = gdk_pixbuf_get_n_channels(pb);
  if (gdk_pixbuf_get_bits_per_sample(pb) != 8 || (channels != 3 && channels != 4)) return NULL;
  cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return NULL;
  }
  cairo_surface_flush(s);
  const guint8 *src = gdk_pixbuf_read_pixels(pb);
  // Rows may be padded, so each one is located by its stride and not by width * channels.
  int src_stride = gdk_pixbuf_get_rowstride(pb);
  guint8 *dst = cairo_image_surface_get_data(s);
  int dst_stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < h; y++) {
    const guint8 *p = src + (size_t)y * src_stride;
    guint32 *q = (guint32 *)(dst + (size_t)y * dst_stride);
    for (int x = 0; x < w; x++, p += channels) {
      guint32 a = channels == 4 ? p[3] : 255;
      // Premultiplies with rounding: 201 at alpha 128 is 25728 / 255 = 100.89, and adding 127
      // first makes the integer division give 101. At alpha 255 the colour is unchanged.
      guint32 r = (p[0] * a + 127) / 255, g = (p[1] * a + 127) / 255, b = (p[2] * a + 127) / 255;
      q[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  // Cairo has to be told that the pixels were changed behind its back.
  cairo_surface_mark_dirty(s);
  return s;
}

// Refuses pictures beyond the raster limits, and SVG, which librsvg renders
// below with its own size rules; the loader is asked for a 1 x 1 picture
// then, so that nothing large is rendered.
static void on_size_prepared(GdkPixbufLoader *loader, int w, int h, gpointer refused) {
  GdkPixbufFormat *f = gdk_pixbuf_loader_get_format(loader);
  gchar *name = f ? gdk_pixbuf_format_get_name(f) : NULL;
  int svg = name && strcmp(name, "svg") == 0;
  g_free(name);
  if (svg || w < 1 || h < 1 || w > MAX_RASTER_SIDE || h > MAX_RASTER_SIDE ||
      (double)w * (double)h > MAX_RASTER_PIXELS) {
    *(int *)refused = 1;
    gdk_pixbuf_loader_set_size(loader, 1, 1);
  }
}

static kx_texture *decode_raster(const void *bytes, size_t length) {
  GdkPixbufLoader *loader = gdk_pixbuf_loader_new();
  int too_big = 0;
  // Connected before the first write, because the signal fires while the header is being parsed.
  g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), &too_big);
  gboolean ok = gdk_pixbuf_loader_write(loader, (const guchar *)bytes, length, NULL);
  // Closing is needed even after a failed write; its error is then moot.
  gboolean closed = gdk_pixbuf_loader_close(loader, NULL);
  kx_texture *t = NULL;
  // The flag is checked as well as the results, since a refused picture can still load
  // successfully at 1 x 1.
  GdkPixbuf *pb = ok && closed && !too_big ? gdk_pixbuf_loader_get_pixbuf(loader) : NULL;
  if (pb) {
    cairo_surface_t *s = surface_from_pixbuf(pb);
    if (s) t = texture_take_surface(s);
  }
  // The pixbuf belongs to the loader, so this must come after its pixels have been copied.
  g_object_unref(loader);
  return t;
}

// Picks the natural size in order of preference: width and height convertible to pixels, then the
// viewBox size (0 0 24 24 gives 24 x 24), then 512 x 512. Both results are therefore positive.
static void svg_size(RsvgHandle *h, double *w, double *hgt) {
  double iw = 0, ih = 0;
  if (rsvg_handle_get_intrinsic_size_in_pixels(h, &iw, &ih) && iw > 0 && ih > 0) {
    *w = iw;
    *hgt = ih;
    return;
  }
  gboolean has_w, has_h, has_vb;
  RsvgLength lw, lh;
  RsvgRectangle vb;
  rsvg_handle_get_intrinsic_dimensions(h, &has_w, &lw, &has_h, &lh, &has_vb, &vb);
  if (has_vb && vb.width > 0 && vb.height > 0) {
    *w = vb.width;
    *hgt = vb.height;
    return;
  }
  *w = 512;
  *hgt = 512;
}

static kx_texture *decode_svg(const void *bytes, size_t length) {
  if (length > MAX_SVG_BYTES) return NULL;
  RsvgHandle *h = rsvg_handle_new_with_flags(RSVG_HANDLE_FLAGS_NONE);
  rsvg_handle_set_base_uri(h, "about:blank");
  // The stream borrows the caller's bytes without copying; that works because the read is
  // synchronous and the stream is released before returning.
  GInputStream *in = g_memory_input_stream_new_from_data(bytes, (gssize)length, NULL);
  gboolean ok = rsvg_handle_read_stream_sync(h, in, NULL, NULL);
  g_object_unref(in);
  if (!ok) {
    g_object_unref(h);
    return NULL;
  }
  double w, hh;
  svg_size(h, &w, &hh);
  // Shrinks both sides by one factor to keep the proportions: 8192 x 2048 becomes 4096 x 1024.
  if (w > MAX_SVG_SIDE || hh > MAX_SVG_SIDE) {
    double k = MAX_SVG_SIDE / (w > hh ? w : hh);
    w *= k;
    hh *= k;
  }
  if (w * hh > MAX_SVG_PIXELS) {
    double k = sqrt(MAX_SVG_PIXELS / (w * hh));
    w *= k;
    hh *= k;
  }
  // Truncation could leave a very thin picture with no pixels: 10000 x 1 scales to 4096 x 0.41,
  // which is raised to 4096 x 1.
  int iw = (int)CLAMP(w, 1.0, MAX_SVG_SIDE);
  int ih = (int)CLAMP(hh, 1.0, MAX_SVG_SIDE);
  cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, iw, ih);
  // If the surface could not be created, cairo returns a context in an error state, not null, so
  // the status check after rendering covers both steps.
  cairo_t *cr = cairo_create(s);
  RsvgRectangle viewport = {0, 0, (double)iw, (double)ih};
  ok = rsvg_handle_render_document(h, cr, &viewport, NULL);
  cairo_destroy(cr);
  g_object_unref(h);
  if (!ok || cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return NULL;
  }
  cairo_surface_flush(s);
  return texture_take_surface(s);
}

// The width and height pointers are optional and are written only on success. SVG refused by the
// raster path gets its real rendering from the second attempt.
kx_texture *kx_image_decode_bytes(const void *bytes, size_t length, int32_t *width,
                                  int32_t *height) {
  if (!bytes || length == 0) return NULL;
  kx_texture *t = decode_raster(bytes, length);
  if (!t) t = decode_svg(bytes, length);
  if (t) {
    if (width) *width = t->width;
    if (height) *height = t->height;
  }
  return t;
}

// The lower-cased media types of every enabled gdk-pixbuf loader, built once.
static GHashTable *pixbuf_mime_set(void) {
  static gsize once = 0;
  static GHashTable *set = NULL;
  // One thread enters and builds the set; others arriving meanwhile wait until it is published.
  if (g_once_init_enter(&once)) {
    GHashTable *s = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, NULL);
    GSList *formats = gdk_pixbuf_get_formats();
    for (GSList *l = formats; l; l = l->next) {
      GdkPixbufFormat *f = (GdkPixbufFormat *)l->data;
      if (gdk_pixbuf_format_is_disabled(f)) continue;
      char **types = gdk_pixbuf_format_get_mime_types(f);
      // The set owns the lowered copy; when two loaders list the same type, the earlier copy is
      // freed.
      for (char **t = types; t && *t; t++) g_hash_table_add(s, g_ascii_strdown(*t, -1));
      g_strfreev(types);
    }
    g_slist_free(formats);
    // Must be stored before leaving the once block, which releases the waiting threads.
    set = s;
    g_once_init_leave(&once, 1);
  }
  return set;
}

// Ignores case, surrounding spaces and parameters: " Image/PNG ; q=1" is looked up as "image/png".
int kx_image_pixbuf_supports_mime(const char *type) {
  if (!type) return 0;
  while (g_ascii_isspace(*type)) type++;
  size_t n = strcspn(type, ";");
  while (n > 0 && g_ascii_isspace(type[n - 1])) n--;
  if (n == 0) return 0;
  char *lower = g_ascii_strdown(type, (gssize)n);
  int ok = 0;
  // Needs no gdk-pixbuf loader, as decode_svg handles it.
  if (strcmp(lower, "image/svg+xml") == 0) {
    ok = 1;
  } else {
    // A type must be listed here and also be offered by an enabled loader; an installed loader for
    // some other type still gives 0.
    static const char *const kRaster[] = {"image/png",  "image/jpeg", "image/jpg", "image/gif",
                                          "image/webp", "image/avif", "image/jxl"};
    for (const char *r : kRaster)
      if (strcmp(lower, r) == 0) ok = g_hash_table_contains(pixbuf_mime_set(), lower) ? 1 : 0;
  }
  g_free(lower);
  return ok;
}
