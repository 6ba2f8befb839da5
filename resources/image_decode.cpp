// Image decoding: bytes in memory to a texture. The engine's own decoders
// read ICO/CUR, PNG, GIF, BMP, JPEG and WebP (decode_*.cpp); AVIF and JPEG XL
// go to gdk-pixbuf, and only when a loader for that exact media type is
// installed (the bytes are never offered to every installed loader to
// sniff); SVG text goes to librsvg, loaded on the first SVG. Every road ends as a premultiplied
// ARGB32 cairo image surface held by the texture. Every decoder is bounded:
// at most 16384 pixels a side and 67108864 pixels in all for raster
// pictures, 1024 a side for icon bitmaps, 4096 a side and 16777216 pixels
// for rendered SVG.
#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <librsvg/rsvg.h>
#include <math.h>
#include <string.h>

#include "resources/decode_internal.h"
#include "resources/kx_resources.h"
#include "url/kx_url.h"

static const double MAX_SVG_SIDE = 4096.0;
static const size_t MAX_SVG_BYTES = 4 * 1024 * 1024;
static const double MAX_SVG_PIXELS = 16777216.0;
static const int MAX_ANIM_FRAMES = 1024;
// Copies a pixbuf (RGB or RGBA, 8 bits) into a premultiplied ARGB32 buffer.
static uint32_t *pixels_from_pixbuf(GdkPixbuf *pb) {
  int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
  int channels = gdk_pixbuf_get_n_channels(pb);
  if (gdk_pixbuf_get_bits_per_sample(pb) != 8 || (channels != 3 && channels != 4) ||
      !kx_decode_size_ok(w, h))
    return NULL;
  uint32_t *px = (uint32_t *)g_try_malloc((size_t)w * h * 4);
  if (!px) return NULL;
  const guint8 *src = gdk_pixbuf_read_pixels(pb);
  int src_stride = gdk_pixbuf_get_rowstride(pb);
  for (int y = 0; y < h; y++) {
    const guint8 *p = src + (size_t)y * src_stride;
    uint32_t *q = px + (size_t)y * w;
    for (int x = 0; x < w; x++, p += channels) {
      uint32_t a = channels == 4 ? p[3] : 255;
      q[x] = (a << 24) | ((uint32_t)p[0] << 16) | ((uint32_t)p[1] << 8) | p[2];
    }
  }
  kx_decode_premultiply(px, (size_t)w * h);
  return px;
}

// Refuses pictures beyond the raster limits before the loader allocates
// them: it is asked for a 1 x 1 picture instead.
static void on_size_prepared(GdkPixbufLoader *loader, int w, int h, gpointer refused) {
  if (!kx_decode_size_ok(w, h)) {
    *(int *)refused = 1;
    gdk_pixbuf_loader_set_size(loader, 1, 1);
  }
}

// Decodes through the gdk-pixbuf loader of exactly `mime`, when one is
// installed and enabled.
static kx_texture *decode_pixbuf(const char *mime, const void *bytes, size_t length) {
  if (!kx_image_pixbuf_supports_mime(mime)) return NULL;
  GdkPixbufLoader *loader = gdk_pixbuf_loader_new_with_mime_type(mime, NULL);
  if (!loader) return NULL;
  int too_big = 0;
  g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), &too_big);
  gboolean ok = gdk_pixbuf_loader_write(loader, (const guchar *)bytes, length, NULL);
  // Closing is needed even after a failed write; its error is then moot.
  gboolean closed = gdk_pixbuf_loader_close(loader, NULL);
  kx_texture *t = NULL;
  GdkPixbuf *pb = ok && closed && !too_big ? gdk_pixbuf_loader_get_pixbuf(loader) : NULL;
  if (pb) {
    uint32_t *px = pixels_from_pixbuf(pb);
    if (px) t = kx_texture_take_pixels(px, gdk_pixbuf_get_width(pb), gdk_pixbuf_get_height(pb));
  }
  g_object_unref(loader);
  return t;
}

int kx_image_detect_format(const void *bytes, size_t length) {
  const unsigned char *b = (const unsigned char *)bytes;
  if (!b || length < 4) return KX_IMAGE_FORMAT_NONE;
  if (b[0] == 0x89 && memcmp(b + 1, "PNG", 3) == 0) return KX_IMAGE_FORMAT_PNG;
  if (length >= 6 && (memcmp(b, "GIF87a", 6) == 0 || memcmp(b, "GIF89a", 6) == 0))
    return KX_IMAGE_FORMAT_GIF;
  if (b[0] == 'B' && b[1] == 'M') return KX_IMAGE_FORMAT_BMP;
  if (b[0] == 0xff && b[1] == 0xd8 && b[2] == 0xff) return KX_IMAGE_FORMAT_JPEG;
  if (length >= 12 && memcmp(b, "RIFF", 4) == 0 && memcmp(b + 8, "WEBP", 4) == 0)
    return KX_IMAGE_FORMAT_WEBP;
  return KX_IMAGE_FORMAT_NONE;
}

struct first_frame {
  uint32_t *px;
  size_t bytes;
};

static int copy_first_frame(const uint32_t *canvas, int32_t, void *user) {
  first_frame *f = (first_frame *)user;
  f->px = (uint32_t *)g_try_malloc(f->bytes);
  if (f->px) memcpy(f->px, canvas, f->bytes);
  return 0;
}

static uint32_t *decode_gif_still(const unsigned char *b, size_t length, int32_t *w,
                                  int32_t *h) {
  // The canvas size is known only once giflib has read the screen; the
  // copy is sized from the header, which the decoder has checked by then.
  if (length < 10) return NULL;
  first_frame f = {NULL, (size_t)(b[6] | (b[7] << 8)) * (size_t)(b[8] | (b[9] << 8)) * 4};
  if (!kx_decode_gif(b, length, 1, 1, copy_first_frame, &f, w, h) || !f.px) {
    g_free(f.px);
    return NULL;
  }
  return f.px;
}

static kx_texture *decode_known(int format, const unsigned char *b, size_t length) {
  int32_t w = 0, h = 0;
  uint32_t *px = NULL;
  switch (format) {
    case KX_IMAGE_FORMAT_PNG: px = kx_decode_png(b, length, &w, &h); break;
    case KX_IMAGE_FORMAT_GIF: px = decode_gif_still(b, length, &w, &h); break;
    case KX_IMAGE_FORMAT_BMP: px = kx_decode_bmp(b, length, &w, &h); break;
    case KX_IMAGE_FORMAT_JPEG: px = kx_decode_jpeg(b, length, &w, &h); break;
    case KX_IMAGE_FORMAT_WEBP: px = kx_decode_webp(b, length, &w, &h); break;
    default: return NULL;
  }
  return px ? kx_texture_take_pixels(px, w, h) : NULL;
}

static uint32_t ico16(const unsigned char *p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8); }
static uint32_t ico32(const unsigned char *p) { return ico16(p) | (ico16(p + 2) << 16); }

kx_texture *kx_image_decode_ico(const void *bytes, size_t length, int32_t *width,
                                int32_t *height) {
  const unsigned char *b = (const unsigned char *)bytes;
  if (!b || length <= 5 || ico16(b) != 0) return NULL;
  uint32_t type = ico16(b + 2), n = ico16(b + 4);
  if ((type != 1 && type != 2) || n < 1 || n > 256 || length < 6 + 16 * (size_t)n) return NULL;
  int best = -1;
  uint32_t best_area = 0, best_bits = 0;
  for (uint32_t i = 0; i < n; i++) {
    const unsigned char *e = b + 6 + 16 * i;
    uint32_t size = ico32(e + 8), offset = ico32(e + 12);
    if (size == 0 || (uint64_t)offset + size > length) continue;
    uint32_t w = e[0] ? e[0] : 256, h = e[1] ? e[1] : 256, bits = ico16(e + 6);
    if (best < 0 || w * h > best_area || (w * h == best_area && bits > best_bits)) {
      best = (int)i;
      best_area = w * h;
      best_bits = bits;
    }
  }
  if (best < 0) return NULL;
  const unsigned char *e = b + 6 + 16 * best;
  const unsigned char *data = b + ico32(e + 12);
  size_t size = ico32(e + 8);
  int32_t w = 0, h = 0;
  uint32_t *px = NULL;
  static const unsigned char png_sig[8] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
  if (size > 7 && memcmp(data, png_sig, 8) == 0)
    px = kx_decode_png(data, size, &w, &h);
  else
    px = kx_decode_dib_entry(data, size, &w, &h);
  kx_texture *t = px ? kx_texture_take_pixels(px, w, h) : NULL;
  if (t) {
    if (width) *width = w;
    if (height) *height = h;
  }
  return t;
}

static void anim_frame_clear(gpointer data) {
  kx_image_anim_frame *f = (kx_image_anim_frame *)data;
  kx_texture_unref(f->texture);
  f->texture = NULL;
}

struct anim_build {
  GArray *frames;
  int32_t w, h;
};

static int add_anim_frame(const uint32_t *canvas, int32_t duration, void *user) {
  anim_build *a = (anim_build *)user;
  size_t bytes = (size_t)a->w * a->h * 4;
  uint32_t *copy = (uint32_t *)g_try_malloc(bytes);
  if (!copy) return 0;
  memcpy(copy, canvas, bytes);
  kx_texture *t = kx_texture_take_pixels(copy, a->w, a->h);
  if (!t) return 0;
  kx_image_anim_frame f = {t, duration};
  g_array_append_val(a->frames, f);
  return a->frames->len < (guint)MAX_ANIM_FRAMES;
}

GArray *kx_image_decode_anim(const void *bytes, size_t length, int32_t *width,
                             int32_t *height) {
  const unsigned char *b = (const unsigned char *)bytes;
  if (!b || length < 10) return NULL;
  anim_build a = {g_array_new(FALSE, TRUE, sizeof(kx_image_anim_frame)),
                  (int32_t)(b[6] | (b[7] << 8)), (int32_t)(b[8] | (b[9] << 8))};
  g_array_set_clear_func(a.frames, anim_frame_clear);
  int32_t w = 0, h = 0;
  int n = kx_decode_gif(b, length, MAX_ANIM_FRAMES, 0, add_anim_frame, &a, &w, &h);
  if (n < 1 || a.frames->len < 1) {
    g_array_free(a.frames, TRUE);
    return NULL;
  }
  if (width) *width = w;
  if (height) *height = h;
  return a.frames;
}

void kx_image_anim_frames_free(GArray *frames) {
  if (frames) g_array_free(frames, TRUE);
}

// librsvg (with the XML and Unicode libraries it brings) is loaded on the
// first SVG picture: a run without one never maps it. When it cannot be
// loaded, one warning says so and SVG pictures do not decode.
#define KX_RSVG_SONAME "librsvg-2.so.2"

struct rsvg_api {
  RsvgHandle *(*new_with_flags)(RsvgHandleFlags);
  void (*set_base_uri)(RsvgHandle *, const char *);
  gboolean (*read_stream_sync)(RsvgHandle *, GInputStream *, GCancellable *, GError **);
  gboolean (*get_intrinsic_size_in_pixels)(RsvgHandle *, gdouble *, gdouble *);
  void (*get_intrinsic_dimensions)(RsvgHandle *, gboolean *, RsvgLength *, gboolean *, RsvgLength *,
                                   gboolean *, RsvgRectangle *);
  gboolean (*render_document)(RsvgHandle *, cairo_t *, const RsvgRectangle *, GError **);
};

static rsvg_api g_rsvg;

static const kx_lazy_symbol kRsvgSymbols[] = {
    {"rsvg_handle_new_with_flags", (gpointer *)&g_rsvg.new_with_flags},
    {"rsvg_handle_set_base_uri", (gpointer *)&g_rsvg.set_base_uri},
    {"rsvg_handle_read_stream_sync", (gpointer *)&g_rsvg.read_stream_sync},
    {"rsvg_handle_get_intrinsic_size_in_pixels", (gpointer *)&g_rsvg.get_intrinsic_size_in_pixels},
    {"rsvg_handle_get_intrinsic_dimensions", (gpointer *)&g_rsvg.get_intrinsic_dimensions},
    {"rsvg_handle_render_document", (gpointer *)&g_rsvg.render_document},
};

static kx_lazy_lib g_rsvg_lib = {KX_RSVG_SONAME, 0, "images", "SVG pictures are not shown",
                                 kRsvgSymbols, G_N_ELEMENTS(kRsvgSymbols), 0};

// The loaded entry points, or NULL when librsvg is not available.
static const rsvg_api *rsvg_lib(void) {
  return kx_lazy_lib_load(&g_rsvg_lib) ? &g_rsvg : NULL;
}

static void svg_size(const rsvg_api *rsvg, RsvgHandle *h, double *w, double *hgt) {
  double iw = 0, ih = 0;
  if (rsvg->get_intrinsic_size_in_pixels(h, &iw, &ih) && iw > 0 && ih > 0) {
    *w = iw;
    *hgt = ih;
    return;
  }
  gboolean has_w, has_h, has_vb;
  RsvgLength lw, lh;
  RsvgRectangle vb;
  rsvg->get_intrinsic_dimensions(h, &has_w, &lw, &has_h, &lh, &has_vb, &vb);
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
  const rsvg_api *rsvg = rsvg_lib();
  if (!rsvg) return NULL;
  RsvgHandle *h = rsvg->new_with_flags(RSVG_HANDLE_FLAGS_NONE);
  if (!h) return NULL;
  rsvg->set_base_uri(h, "about:blank");
  GInputStream *in = g_memory_input_stream_new_from_data(bytes, (gssize)length, NULL);
  gboolean ok = rsvg->read_stream_sync(h, in, NULL, NULL);
  g_object_unref(in);
  if (!ok) {
    g_object_unref(h);
    return NULL;
  }
  double w, hh;
  svg_size(rsvg, h, &w, &hh);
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
  int iw = (int)CLAMP(w, 1.0, MAX_SVG_SIDE);
  int ih = (int)CLAMP(hh, 1.0, MAX_SVG_SIDE);
  cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, iw, ih);
  cairo_t *cr = cairo_create(s);
  RsvgRectangle viewport = {0, 0, (double)iw, (double)ih};
  ok = rsvg->render_document(h, cr, &viewport, NULL);
  cairo_destroy(cr);
  g_object_unref(h);
  if (!ok || cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return NULL;
  }
  cairo_surface_flush(s);
  return kx_texture_take_surface(s);
}

// The avif and jxl signatures, for the gdk-pixbuf road.
static const char *pixbuf_type_of(const unsigned char *b, size_t length) {
  if (length >= 12 && memcmp(b + 4, "ftyp", 4) == 0 &&
      (memcmp(b + 8, "avif", 4) == 0 || memcmp(b + 8, "avis", 4) == 0))
    return "image/avif";
  if (length >= 2 && b[0] == 0xff && b[1] == 0x0a) return "image/jxl";
  static const unsigned char jxl_box[12] = {0, 0, 0, 0x0c, 'J', 'X', 'L', ' ', 0x0d, 0x0a, 0x87, 0x0a};
  if (length >= 12 && memcmp(b, jxl_box, 12) == 0) return "image/jxl";
  return NULL;
}

kx_texture *kx_image_decode_bytes(const void *bytes, size_t length, int32_t *width,
                                  int32_t *height) {
  if (!bytes || length == 0) return NULL;
  const unsigned char *b = (const unsigned char *)bytes;
  kx_texture *t = NULL;
  if (length > 3 && b[0] == 0 && b[1] == 0 && (b[2] == 1 || b[2] == 2) && b[3] == 0)
    t = kx_image_decode_ico(bytes, length, NULL, NULL);
  int format = kx_image_detect_format(bytes, length);
  if (!t && format != KX_IMAGE_FORMAT_NONE) {
    t = decode_known(format, b, length);
    // A picture in a format of our own decoders that they refuse is not
    // handed to anything else.
    if (!t) return NULL;
  }
  if (!t) {
    const char *type = pixbuf_type_of(b, length);
    if (type) t = decode_pixbuf(type, bytes, length);
  }
  if (!t) t = decode_svg(bytes, length);
  if (t) {
    if (width) *width = kx_texture_get_width(t);
    if (height) *height = kx_texture_get_height(t);
  }
  return t;
}

// The lower-cased media types of every enabled gdk-pixbuf loader, built once.
static GHashTable *pixbuf_mime_set(void) {
  static gsize once = 0;
  static GHashTable *set = NULL;
  if (g_once_init_enter(&once)) {
    GHashTable *s = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, NULL);
    GSList *formats = gdk_pixbuf_get_formats();
    for (GSList *l = formats; l; l = l->next) {
      GdkPixbufFormat *f = (GdkPixbufFormat *)l->data;
      if (gdk_pixbuf_format_is_disabled(f)) continue;
      char **types = gdk_pixbuf_format_get_mime_types(f);
      for (char **t = types; t && *t; t++) g_hash_table_add(s, g_ascii_strdown(*t, -1));
      g_strfreev(types);
    }
    g_slist_free(formats);
    set = s;
    g_once_init_leave(&once, 1);
  }
  return set;
}

int kx_image_pixbuf_supports_mime(const char *type) {
  if (!type) return 0;
  while (g_ascii_isspace(*type)) type++;
  size_t n = strcspn(type, "; \t\r\n\f\v");
  if (n == 0) return 0;
  char *lower = g_ascii_strdown(type, (gssize)n);
  int ok = 0;
  // The engine's own decoders read these; the rest need a gdk-pixbuf loader.
  static const char *const kOwn[] = {"image/svg+xml", "image/png", "image/jpeg",
                                     "image/jpg",     "image/gif", "image/webp"};
  static const char *const kPixbuf[] = {"image/avif", "image/jxl"};
  for (const char *r : kOwn)
    if (strcmp(lower, r) == 0) ok = 1;
  for (const char *r : kPixbuf)
    if (strcmp(lower, r) == 0) ok = g_hash_table_contains(pixbuf_mime_set(), lower) ? 1 : 0;
  g_free(lower);
  return ok;
}

const char *kx_image_accept_header_fragment(void) {
  static gsize once = 0;
  static char *text = NULL;
  if (g_once_init_enter(&once)) {
    GString *s = g_string_new("image/png,image/jpeg,image/x-icon,image/vnd.microsoft.icon");
    g_string_append(s, ",image/gif,image/webp,image/svg+xml");
    if (kx_image_pixbuf_supports_mime("image/avif")) g_string_append(s, ",image/avif");
    text = g_string_free(s, FALSE);
    g_once_init_leave(&once, 1);
  }
  return text;
}
