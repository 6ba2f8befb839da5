// Image, video and audio boxes: a decoded texture scaled by object-fit and
// object-position and passed through the CSS colour and blur filters; a
// grey placeholder with the alt text while an image is missing; a dark box
// with a play button for a video without a poster; a small player bar for
// audio.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <pango/pangocairo.h>

#include "render/paint_internal.h"

// ---------------------------------------------------------------------------
// Cairo copies of textures
// ---------------------------------------------------------------------------

// Unfiltered cairo copies of recently painted textures, newest last. Each
// entry holds a reference to its texture, so a texture's address cannot be
// reused by another while its copy is kept, and textures never change their
// pixels.
// The table is process-wide and main thread only, like painting, and takes
// no lock. It is safe across pages: an entry is found by the texture
// itself, whose reference it holds, and a texture's pixels never change, so
// a copy is the same whichever page paints it.
// NOTE: the copy would better live on the texture itself and die with it;
// the texture has no place for attached data yet, so a small table keeps
// the most recent copies instead.
struct texture_copy {
  kx_texture *texture;       // one reference
  cairo_surface_t *surface;  // one reference
};
// At most this many copies and this many bytes of pixels are kept (a copy
// larger than the byte budget is still kept alone, as the newest).
enum { TEXTURE_COPIES_MAX = 32 };
static const size_t TEXTURE_COPIES_BYTES = (size_t)128 << 20;
static texture_copy g_copies[TEXTURE_COPIES_MAX];
static int g_copy_count;
static size_t g_copy_bytes;

static size_t surface_bytes(cairo_surface_t *s) {
  return (size_t)cairo_image_surface_get_stride(s) * (size_t)cairo_image_surface_get_height(s);
}

static void drop_oldest_copy(void) {
  g_copy_bytes -= surface_bytes(g_copies[0].surface);
  kx_texture_unref(g_copies[0].texture);
  cairo_surface_destroy(g_copies[0].surface);
  memmove(g_copies, g_copies + 1, sizeof g_copies[0] * (size_t)(g_copy_count - 1));
  g_copy_count--;
}

// A new ARGB32 surface holding the texture's pixels, or NULL.
static cairo_surface_t *texture_copy_new(const kx_texture *texture) {
  int tw = kx_texture_get_width(texture), th = kx_texture_get_height(texture);
  if (tw < 1 || th < 1) return NULL;
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, tw, th);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return NULL;
  }
  cairo_surface_flush(surface);
  int ok = kx_texture_download(texture, cairo_image_surface_get_data(surface),
                               (size_t)cairo_image_surface_get_stride(surface));
  cairo_surface_mark_dirty(surface);
  if (!ok) {
    cairo_surface_destroy(surface);
    return NULL;
  }
  return surface;
}

cairo_surface_t *paint_texture_surface(kx_texture *texture) {
  if (!texture) return NULL;
  for (int i = 0; i < g_copy_count; i++)
    if (g_copies[i].texture == texture) return g_copies[i].surface;
  cairo_surface_t *surface = texture_copy_new(texture);
  if (!surface) return NULL;
  size_t bytes = surface_bytes(surface);
  while (g_copy_count > 0 &&
         (g_copy_count == TEXTURE_COPIES_MAX || g_copy_bytes + bytes > TEXTURE_COPIES_BYTES))
    drop_oldest_copy();
  g_copies[g_copy_count].texture = kx_texture_ref(texture);
  g_copies[g_copy_count].surface = surface;
  g_copy_count++;
  g_copy_bytes += bytes;
  return surface;
}

void paint_texture_copies_clear(void) {
  while (g_copy_count > 0) drop_oldest_copy();
}

// ---------------------------------------------------------------------------
// Filters
// ---------------------------------------------------------------------------

enum filter_kind {
  FILTER_GRAYSCALE = 1,
  FILTER_SEPIA = 2,
  FILTER_INVERT = 3,
  FILTER_BRIGHTNESS = 4,
  FILTER_CONTRAST = 5,
  FILTER_SATURATE = 6,
};
enum { FILTERS_MAX = 16 };

struct filter_list {
  int count;
  int kind[FILTERS_MAX];
  double amount[FILTERS_MAX];
  double blur;  // px, 0 for none
};

static int is_blank(char c) { return c == ' ' || c == '\t'; }

static void paint_filter_parse(const char *text, filter_list *out) {
  static const struct {
    const char *name;
    int kind;
  } kNames[] = {{"grayscale", FILTER_GRAYSCALE},   {"sepia", FILTER_SEPIA},
                {"invert", FILTER_INVERT},         {"brightness", FILTER_BRIGHTNESS},
                {"contrast", FILTER_CONTRAST},     {"saturate", FILTER_SATURATE}};
  memset(out, 0, sizeof *out);
  const char *p = text;
  while (p && *p && out->count < FILTERS_MAX) {
    while (is_blank(*p)) p++;
    const char *name = p;
    while (*p && *p != '(') p++;
    if (!*p) break;
    size_t name_len = (size_t)(p - name);
    p++;
    while (is_blank(*p)) p++;
    char *end = NULL;
    double amount = g_ascii_strtod(p, &end);
    int has_number = end && end != p && isfinite(amount);
    if (end && end != p) p = end;
    if (has_number && *p == '%') amount /= 100;
    while (*p && *p != ')') p++;
    if (*p == ')') p++;
    if (!has_number) continue;
    if (name_len == 4 && g_ascii_strncasecmp(name, "blur", 4) == 0) {
      if (amount > out->blur) out->blur = amount;
      continue;
    }
    for (const auto &n : kNames)
      if (strlen(n.name) == name_len && g_ascii_strncasecmp(name, n.name, name_len) == 0) {
        out->kind[out->count] = n.kind;
        out->amount[out->count] = amount;
        out->count++;
        break;
      }
  }
}

static double clamp01(double v) { return v > 1 ? 1 : v > 0 ? v : 0; }

// Runs the colour functions over every pixel (premultiplied ARGB32).
static void apply_colour_filters(cairo_surface_t *surface, const filter_list *f) {
  unsigned char *data = cairo_image_surface_get_data(surface);
  int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
  int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < h; y++) {
    uint32_t *row = (uint32_t *)(data + (size_t)y * stride);
    for (int x = 0; x < w; x++) {
      uint32_t p = row[x];
      uint32_t ab = p >> 24;
      double A = ab / 255.0;
      double R = ((p >> 16) & 255) / 255.0, G = ((p >> 8) & 255) / 255.0, B = (p & 255) / 255.0;
      if (A > 0.0001) R /= A, G /= A, B /= A;
      for (int i = 0; i < f->count; i++) {
        double a = f->amount[i];
        double L = 0.2126 * R + 0.7152 * G + 0.0722 * B;
        switch (f->kind[i]) {
          case FILTER_GRAYSCALE:
            R = R * (1 - a) + a * L, G = G * (1 - a) + a * L, B = B * (1 - a) + a * L;
            break;
          case FILTER_SEPIA: {
            double r = R, g = G, b = B;
            R = r * (1 - a) + a * (0.393 * r + 0.769 * g + 0.189 * b);
            G = g * (1 - a) + a * (0.349 * r + 0.686 * g + 0.168 * b);
            B = b * (1 - a) + a * (0.272 * r + 0.534 * g + 0.131 * b);
            break;
          }
          case FILTER_INVERT:
            R = R * (1 - a) + (1 - R) * a, G = G * (1 - a) + (1 - G) * a,
            B = B * (1 - a) + (1 - B) * a;
            break;
          case FILTER_BRIGHTNESS: R *= a, G *= a, B *= a; break;
          case FILTER_CONTRAST:
            R = (R - 0.5) * a + 0.5, G = (G - 0.5) * a + 0.5, B = (B - 0.5) * a + 0.5;
            break;
          case FILTER_SATURATE:
            R = L + (R - L) * a, G = L + (G - L) * a, B = L + (B - L) * a;
            break;
        }
      }
      uint32_t r8 = (uint32_t)(A * clamp01(R) * 255 + 0.5);
      uint32_t g8 = (uint32_t)(A * clamp01(G) * 255 + 0.5);
      uint32_t b8 = (uint32_t)(A * clamp01(B) * 255 + 0.5);
      row[x] = (ab << 24) | (r8 << 16) | (g8 << 8) | b8;
    }
  }
}

// One box-blur pass over `count` pixels `step` words apart, from src into
// dst, edges clamped, each byte averaged over a window of 2r + 1.
static void blur_line(const uint32_t *src, size_t src_step, uint32_t *dst, size_t dst_step,
                      int count, int r) {
  uint32_t sum[4] = {0, 0, 0, 0};
  auto px = [&](int i) { return src[(size_t)(i < 0 ? 0 : i >= count ? count - 1 : i) * src_step]; };
  for (int i = -r; i <= r; i++) {
    uint32_t p = px(i);
    for (int c = 0; c < 4; c++) sum[c] += (p >> (8 * c)) & 255;
  }
  uint32_t window = (uint32_t)(2 * r + 1);
  for (int i = 0; i < count; i++) {
    uint32_t out = 0;
    for (int c = 0; c < 4; c++) out |= (sum[c] / window) << (8 * c);
    dst[(size_t)i * dst_step] = out;
    uint32_t leaving = px(i - r), entering = px(i + r + 1);
    for (int c = 0; c < 4; c++)
      sum[c] = sum[c] - ((leaving >> (8 * c)) & 255) + ((entering >> (8 * c)) & 255);
  }
}

// Box blur of radius r over rows, then columns. The radius is kept within
// the image's size: a wider window only averages the same clamped edges.
static void apply_blur(cairo_surface_t *surface, double amount) {
  int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
  double limit = w > h ? w : h;
  int r = (int)(fmin(amount, limit) + 0.5);
  if (r <= 0) return;
  int stride_words = cairo_image_surface_get_stride(surface) / 4;
  uint32_t *data = (uint32_t *)cairo_image_surface_get_data(surface);
  uint32_t *tmp = (uint32_t *)g_try_malloc((size_t)w * h * 4);
  if (!tmp) return;
  for (int y = 0; y < h; y++)
    blur_line(data + (size_t)y * stride_words, 1, tmp + (size_t)y * w, 1, w, r);
  for (int x = 0; x < w; x++) blur_line(tmp + x, (size_t)w, data + x, (size_t)stride_words, h, r);
  g_free(tmp);
}

// ---------------------------------------------------------------------------
// Textures in boxes
// ---------------------------------------------------------------------------

double object_position_offset(const kx_style_env *env, const kx_style *style, int32_t property,
                              double available,
                              double drawn) {
  const kx_css_value *v = style ? style->values[property] : NULL;
  if (!v || v->kind != KX_CSS_LENGTH) return (available - drawn) / 2;
  if (v->length.unit == KX_UNIT_PCT) return (available - drawn) * v->length.number / 100;
  return bg_size_px(env, v->length.unit, v->length.number, available);
}

void paint_texture(const kx_style_env *env, cairo_t *cr, kx_box *box, kx_texture *texture) {
  int tw = kx_texture_get_width(texture), th = kx_texture_get_height(texture);
  paint_rect c = paint_content_box(box);
  double x = c.x, y = c.y, w = c.w, h = c.h;
  if (tw < 1 || th < 1 || !(w > 0) || !(h > 0)) return;
  const kx_style *st = box->style;
  const char *filter = kx_style_keyword(st, KX_PROP_FILTER);
  cairo_surface_t *surface = NULL;
  if (filter && *filter && g_ascii_strcasecmp(filter, "none") != 0) {
    surface = texture_copy_new(texture);
    if (!surface) return;
    filter_list f;
    paint_filter_parse(filter, &f);
    if (f.count > 0) apply_colour_filters(surface, &f);
    if (f.blur > 0) apply_blur(surface, f.blur);
    cairo_surface_mark_dirty(surface);
  } else {
    surface = paint_texture_surface(texture);
    if (!surface) return;
    cairo_surface_reference(surface);
  }

  apply_box_content_clip(cr, box);
  cairo_new_path(cr);
  cairo_rectangle(cr, x, y, w, h);
  cairo_clip(cr);

  double sx = w / tw, sy = h / th, ox = 0, oy = 0;
  if (st) {
    const char *fit = kx_style_keyword(st, KX_PROP_OBJECT_FIT);
    double s = -1;
    if (fit && g_ascii_strcasecmp(fit, "contain") == 0)
      s = fmin(sx, sy);
    else if (fit && g_ascii_strcasecmp(fit, "cover") == 0)
      s = fmax(sx, sy);
    else if (fit && g_ascii_strcasecmp(fit, "none") == 0)
      s = 1;
    else if (fit && g_ascii_strcasecmp(fit, "scale-down") == 0)
      s = fmin(fmin(sx, sy), 1);
    if (s > 0) {
      sx = sy = s;
      ox = object_position_offset(env, st, KX_PROP_OBJECT_POSITION_X, w, s * tw);
      oy = object_position_offset(env, st, KX_PROP_OBJECT_POSITION_Y, h, s * th);
    }
  }
  ox = paint_finite(ox, PAINT_MAX_PX), oy = paint_finite(oy, PAINT_MAX_PX);
  // Scales cairo cannot invert (or that draw nothing visible) are left out,
  // so a page cannot put the context into an error state.
  if (sx >= 1e-6 && sy >= 1e-6 && sx <= 1e6 && sy <= 1e6) {
    cairo_translate(cr, x + ox, y + oy);
    cairo_scale(cr, sx, sy);
    // The picture's own rectangle bounds it, and padding its edge pixels
    // outwards keeps the edges of a scaled picture sharp.
    cairo_rectangle(cr, 0, 0, tw, th);
    cairo_clip(cr);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    const char *rendering = kx_style_keyword(st, KX_PROP_IMAGE_RENDERING);
    if (rendering && (g_ascii_strcasecmp(rendering, "pixelated") == 0 ||
                      g_ascii_strcasecmp(rendering, "crisp-edges") == 0))
      cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
  }
  cairo_surface_destroy(surface);
}

// 1 when the box paints a background colour of its own.
static int has_own_background(const paint_pass *pp, const kx_box *box) {
  kx_css_rgba c;
  if (pp->in.anim && box->node &&
      kx_anim_get_color(pp->in.anim, box->node, KX_ANIM_BACKGROUND_COLOR, &c))
    return c.a > 0;
  const kx_css_value *v = box->style ? box->style->values[KX_PROP_BACKGROUND_COLOR] : NULL;
  return v && v->kind == KX_CSS_COLOR && v->color.a > 0;
}

void paint_image_box(cairo_t *cr, const paint_pass *pp, kx_box *box) {
  kx_image *img = box->media ? box->media->image : NULL;
  if (img && img->loaded && img->texture) {
    cairo_save(cr);
    paint_texture(pp->env, cr, box, img->texture);
    cairo_restore(cr);
    return;
  }
  paint_rect c = paint_content_box(box);
  double x = c.x, y = c.y, w = c.w, h = c.h;
  if (!(w > 0) || !(h > 0)) return;
  cairo_save(cr);
  if (!has_own_background(pp, box)) {
    cairo_new_path(cr);
    cairo_rectangle(cr, x, y, w, h);
    cairo_set_source_rgb(cr, 0.92, 0.92, 0.92);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.6, 0.6, 0.6);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  }
  const char *alt = box->node ? kx_element_get_attr(box->node, "alt") : NULL;
  if (alt && *alt && w > 24 && h > 16) {
    PangoLayout *layout = pango_cairo_create_layout(cr);
    pango_layout_set_text(layout, alt, -1);
    pango_layout_set_width(layout, (int)fmin((w - 8) * PANGO_SCALE, 1e9));
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    int tw, th;
    pango_layout_get_pixel_size(layout, &tw, &th);
    cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
    cairo_move_to(cr, x + 4, y + (h - th) / 2);
    pango_cairo_show_layout(cr, layout);
    cairo_new_path(cr);
    g_object_unref(layout);
  }
  cairo_restore(cr);
}

int paint_audio_duration_text(const char *hint, char *buffer, size_t size) {
  if (!hint || !(g_ascii_isdigit(hint[0]) || hint[0] == '.') || size < 2) return 0;
  char *end = NULL;
  double d = g_ascii_strtod(hint, &end);
  if (end == hint || !isfinite(d) || d < 0) return 0;
  if (d > 1e12) d = 1e12;
  long long s = (long long)(d + 0.5);
  g_snprintf(buffer, size, "%lld:%02lld", s / 60, s % 60);
  return 1;
}

// The audio element's player bar: play knob, progress line, duration.
static void paint_audio_bar(cairo_t *cr, const kx_box *box) {
  paint_rect c = paint_content_box(box);
  double x = c.x, y = c.y, w = c.w, h = c.h;
  if (!(w > 0) || !(h > 0)) return;
  double cy = y + h / 2;
  cairo_save(cr);
  cairo_new_path(cr);
  rounded_rect_path(cr, x, y, w, h, 4, 4, 4, 4);
  cairo_set_source_rgb(cr, 0.96, 0.97, 0.98);
  cairo_fill_preserve(cr);
  cairo_set_source_rgb(cr, 0.55, 0.58, 0.62);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);

  double k = 0.28 * h;
  k = k < 5 ? 5 : k > 9 ? 9 : k;
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + 13, cy, k, 0, 2 * M_PI);
  cairo_set_source_rgb(cr, 0.2, 0.23, 0.26);
  cairo_fill(cr);
  cairo_move_to(cr, x + 13 - 0.28 * k, cy - 0.45 * k);
  cairo_line_to(cr, x + 13 + 0.45 * k, cy);
  cairo_line_to(cr, x + 13 - 0.28 * k, cy + 0.45 * k);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_fill(cr);

  double reserved = 12;
  char text[48];
  if (paint_audio_duration_text(
          box->node ? kx_element_get_attr(box->node, "data-durationhint") : NULL, text,
          sizeof text)) {
    PangoLayout *layout = pango_cairo_create_layout(cr);
    PangoFontDescription *font = pango_font_description_from_string("sans 9");
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_text(layout, text, -1);
    int tw, th;
    pango_layout_get_pixel_size(layout, &tw, &th);
    cairo_set_source_rgb(cr, 0.18, 0.2, 0.23);
    cairo_move_to(cr, x + w - tw - 8, y + (h - th) / 2);
    pango_cairo_show_layout(cr, layout);
    cairo_new_path(cr);
    g_object_unref(layout);
    reserved = tw + 18;
  }
  if (x + w - reserved > x + 43) {
    cairo_move_to(cr, x + 31, cy);
    cairo_line_to(cr, x + w - reserved, cy);
    cairo_set_source_rgb(cr, 0.72, 0.74, 0.77);
    cairo_set_line_width(cr, 3);
    cairo_stroke(cr);
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + 31, cy, 3.5, 0, 2 * M_PI);
    cairo_set_source_rgb(cr, 0.2, 0.23, 0.26);
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

void paint_video_frame(const kx_style_env *env, cairo_t *cr, kx_box *box, kx_texture *poster) {
  paint_rect c = paint_content_box(box);
  double x = c.x, y = c.y, w = c.w, h = c.h;
  cairo_save(cr);
  if (poster) {
    cairo_save(cr);  // the texture's scale and clips end here
    paint_texture(env, cr, box, poster);
    cairo_restore(cr);
  } else if (w > 0 && h > 0) {
    cairo_new_path(cr);
    cairo_rectangle(cr, x, y, w, h);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    cairo_fill(cr);
  }
  double r = h / 6;
  if (r > 4 && w > 0) {
    double cx = x + w / 2, cy = y + h / 2;
    cairo_new_path(cr);
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx, cy, 1.6 * r, 0, 2 * M_PI);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.55);
    cairo_fill(cr);
    cairo_move_to(cr, cx - 0.6 * r, cy - r);
    cairo_line_to(cr, cx + r, cy);
    cairo_line_to(cr, cx - 0.6 * r, cy + r);
    cairo_close_path(cr);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.92);
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

void paint_video_box(const kx_style_env *env, cairo_t *cr, kx_box *box) {
  const kx_box_media *m = box->media;
  if (m && m->audio_src && !m->video_src) {
    paint_audio_bar(cr, box);
    return;
  }
  paint_video_frame(env, cr, box, m ? kx_video_get_poster(m->video) : NULL);
}
