// Decoding a 4000 x 3000 PNG and JPEG with the engine's decoders against
// gdk-pixbuf's own loader for the same bytes, in the same run. The pictures
// are made once with cairo (PNG) and gdk-pixbuf (JPEG) from a smooth
// gradient with some noise, so that they compress like photographs.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <random>
#include <string>

#include "resources/kx_resources.h"

namespace {

const int W = 4000, H = 3000;

// The generator has a fixed seed, so each run encodes and decodes the same pixels. The caller owns
// the returned reference.
GdkPixbuf *source_pixbuf() {
  GdkPixbuf *pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, W, H);
  guint8 *p = gdk_pixbuf_get_pixels(pb);
  int stride = gdk_pixbuf_get_rowstride(pb);
  std::mt19937 rng(7);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      guint8 *q = p + (size_t)y * stride + x * 3;
      // The remainder is cast to int before 4 is taken off, since unsigned arithmetic would wrap
      // below zero; n runs from -4 to 4 and is shared by the three channels.
      int n = (int)(rng() % 9) - 4;
      q[0] = (guint8)CLAMP(x * 255 / W + n, 0, 255);
      q[1] = (guint8)CLAMP(y * 255 / H + n, 0, 255);
      // Blue makes diagonal bands 16 pixels wide: at x + y = 15 it is 64 + n, at 16 it is 192 + n.
      q[2] = (guint8)CLAMP(((x + y) / 16 % 2) * 128 + n + 64, 0, 255);
    }
  return pb;
}

// Encodes on the first request for a type and keeps the bytes for the whole process. Both
// benchmarks call it ahead of their timed loop, so making the picture is not measured.
const std::string &encoded(const char *type) {
  static std::string png, jpeg;
  std::string &out = type[0] == 'p' ? png : jpeg;
  if (out.empty()) {
    GdkPixbuf *pb = source_pixbuf();
    gchar *buf = NULL;
    gsize size = 0;
    if (type[0] == 'p')
      gdk_pixbuf_save_to_buffer(pb, &buf, &size, "png", NULL, "compression", "6", NULL);
    else
      gdk_pixbuf_save_to_buffer(pb, &buf, &size, "jpeg", NULL, "quality", "90", NULL);
    out.assign(buf, size);
    g_free(buf);
    g_object_unref(pb);
  }
  return out;
}

void decode_engine(benchmark::State &state, const char *type) {
  const std::string &bytes = encoded(type);
  for (auto _ : state) {
    int32_t w = 0, h = 0;
    kx_texture *t = kx_image_decode_bytes(bytes.data(), bytes.size(), &w, &h);
    // The size is compared too, so a decode to other dimensions does not count as a result.
    if (!t || w != W || h != H) state.SkipWithError("decode failed");
    kx_texture_unref(t);
  }
}

void decode_pixbuf(benchmark::State &state, const char *type) {
  const std::string &bytes = encoded(type);
  const char *mime = type[0] == 'p' ? "image/png" : "image/jpeg";
  for (auto _ : state) {
    GdkPixbufLoader *loader = gdk_pixbuf_loader_new_with_mime_type(mime, NULL);
    gdk_pixbuf_loader_write(loader, (const guchar *)bytes.data(), bytes.size(), NULL);
    // Closing ends the input and completes the decode, so it has to come before the pixbuf is
    // fetched.
    gdk_pixbuf_loader_close(loader, NULL);
    GdkPixbuf *pb = gdk_pixbuf_loader_get_pixbuf(loader);
    if (!pb || gdk_pixbuf_get_width(pb) != W) state.SkipWithError("pixbuf failed");
    // The loader owns the pixbuf, so this one unref releases both, inside the timed loop as with
    // the engine's texture.
    g_object_unref(loader);
  }
}

BENCHMARK_CAPTURE(decode_engine, png, "png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode_pixbuf, png, "png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode_engine, jpeg, "jpeg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode_pixbuf, jpeg, "jpeg")->Unit(benchmark::kMillisecond);

}  // namespace
