// The canvas 2D context against plain cairo doing the same work: 10,000
// fillRect calls, 1,000 paths of 100 segments, 1,000 paths of 20 circles,
// 1,000 fillText calls and a 1000 x 1000 getImageData/putImageData round
// trip, each on a 1000 x 1000 canvas; and 10,000 small circles filled one by
// one on a tall canvas. The script side includes the engine's
// loop and the calls into the natives (the style synchronisation before
// each drawing call among them).
// Goal: within 2x of plain cairo; the circles and the text in at most
// Chromium's time for the same loops in a page (timed with performance.now
// and a getImageData at the end, best of 5, both headless with software
// raster and the test fonts; Chromium 156: circles 265 ms, text 81 ms;
// Kestrava: circles 263 ms, text 43 ms, before this goal 2.4x and 2.6x
// Chromium's).
#include <benchmark/benchmark.h>

#include <cairo.h>
#include <pango/pangocairo.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "bindings/kx_bindings.h"
#include "graphics/kx_graphics.h"
#include "script/kx_script.h"

namespace {

const char k_setup[] =
    "var cv = new OffscreenCanvas(1000, 1000), x = cv.getContext('2d');"
    "x.font = '16px sans-serif';";

struct page {
  kx_js *js;
  page() {
    kx_bindings_init();
    kx_graphics_init();
    js = kx_js_new(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    run(k_setup);
  }
  ~page() { kx_js_free(js); }
  void run(const char *source) { g_free(kx_js_eval_source(js, source, "bench")); }
};

void run_script(benchmark::State &state, const char *source) {
  page p;
  for (auto _ : state) p.run(source);
}

struct plain {
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1000, 1000);
  cairo_t *cr = cairo_create(surface);
  ~plain() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
};

void BM_FillRect_Canvas(benchmark::State &state) {
  run_script(state,
             "for (var i = 0; i < 10000; i++) { x.fillStyle = i & 1 ? '#f00' : '#00f';"
             " x.fillRect(i % 900, (i * 7) % 900, 50, 50); }");
}
void BM_FillRect_Cairo(benchmark::State &state) {
  plain c;
  for (auto _ : state)
    for (int i = 0; i < 10000; i++) {
      if (i & 1)
        cairo_set_source_rgba(c.cr, 1, 0, 0, 1);
      else
        cairo_set_source_rgba(c.cr, 0, 0, 1, 1);
      cairo_rectangle(c.cr, i % 900, (i * 7) % 900, 50, 50);
      cairo_fill(c.cr);
    }
}

void BM_Paths_Canvas(benchmark::State &state) {
  run_script(state,
             "for (var i = 0; i < 1000; i++) { x.beginPath(); x.moveTo(i % 900, 0);"
             " for (var k = 1; k <= 100; k++) x.lineTo((i + k * 9) % 1000, (k * 37) % 1000);"
             " x.fill(); }");
}
void BM_Paths_Cairo(benchmark::State &state) {
  plain c;
  cairo_set_source_rgba(c.cr, 0, 0, 0, 1);
  for (auto _ : state)
    for (int i = 0; i < 1000; i++) {
      cairo_new_path(c.cr);
      cairo_move_to(c.cr, i % 900, 0);
      for (int k = 1; k <= 100; k++) cairo_line_to(c.cr, (i + k * 9) % 1000, (k * 37) % 1000);
      cairo_fill_preserve(c.cr);
    }
}

// 1,000 paths of 20 circles of radius 5 to 43, each path filled.
void BM_ArcPaths_Canvas(benchmark::State &state) {
  run_script(state,
             "for (var i = 0; i < 1000; i++) { x.beginPath(); for (var k = 0; k < 20; k++) {"
             " var cx = (i * 13 + k * 47) % 1000, cy = (i * 7 + k * 31) % 1000;"
             " x.moveTo(cx + 5 + k * 2, cy); x.arc(cx, cy, 5 + k * 2, 0, 2 * Math.PI); }"
             " x.fill(); }");
}
void BM_ArcPaths_Cairo(benchmark::State &state) {
  plain c;
  cairo_set_source_rgba(c.cr, 0, 0, 0, 1);
  for (auto _ : state)
    for (int i = 0; i < 1000; i++) {
      cairo_new_path(c.cr);
      for (int k = 0; k < 20; k++) {
        double cx = (i * 13 + k * 47) % 1000, cy = (i * 7 + k * 31) % 1000, r = 5 + k * 2;
        cairo_move_to(c.cr, cx + r, cy);
        cairo_arc(c.cr, cx, cy, r, 0, 2 * G_PI);
      }
      cairo_fill_preserve(c.cr);
    }
}

// 10,000 small circles (radius 3), each filled on its own, on a canvas 1000
// px wide and 1000 or 8000 px tall: what a fill costs beyond its own path
// must not grow with the canvas (goal: the 8000 px canvas within a few
// percent of the 1000 px one).
void BM_SmallArcs_Canvas(benchmark::State &state) {
  page p;
  p.run(("var tall = new OffscreenCanvas(1000, " + std::to_string(state.range(0)) +
         ").getContext('2d');")
            .c_str());
  std::string loop = "for (var i = 0; i < 10000; i++) { tall.beginPath();"
                     " tall.arc((i * 37) % 1000, (i * 53) % " +
                     std::to_string(state.range(0)) + ", 3, 0, 2 * Math.PI); tall.fill(); }";
  for (auto _ : state) p.run(loop.c_str());
}

void BM_FillText_Canvas(benchmark::State &state) {
  run_script(state,
             "for (var i = 0; i < 1000; i++) x.fillText('Canvas text ' + i, i % 900, (i * 7) % 1000);");
}
void BM_FillText_Cairo(benchmark::State &state) {
  plain c;
  cairo_set_source_rgba(c.cr, 0, 0, 0, 1);
  char text[64];
  for (auto _ : state)
    for (int i = 0; i < 1000; i++) {
      PangoLayout *layout = pango_cairo_create_layout(c.cr);
      PangoFontDescription *desc = pango_font_description_from_string("sans-serif");
      pango_font_description_set_absolute_size(desc, 16 * PANGO_SCALE);
      pango_layout_set_font_description(layout, desc);
      pango_font_description_free(desc);
      g_snprintf(text, sizeof text, "Canvas text %d", i);
      pango_layout_set_text(layout, text, -1);
      cairo_move_to(c.cr, i % 900, (i * 7) % 1000 - pango_layout_get_baseline(layout) / PANGO_SCALE);
      pango_cairo_show_layout(c.cr, layout);
      g_object_unref(layout);
    }
}

void BM_ImageDataRoundTrip_Canvas(benchmark::State &state) {
  run_script(state, "x.putImageData(x.getImageData(0, 0, 1000, 1000), 0, 0);");
}
void BM_ImageDataRoundTrip_Cairo(benchmark::State &state) {
  plain c;
  std::vector<uint8_t> rgba(1000 * 1000 * 4);
  for (auto _ : state) {
    cairo_surface_flush(c.surface);
    uint8_t *px = cairo_image_surface_get_data(c.surface);
    int stride = cairo_image_surface_get_stride(c.surface);
    for (int y = 0; y < 1000; y++) {
      const uint32_t *row = (const uint32_t *)(px + (size_t)y * stride);
      for (int x = 0; x < 1000; x++) {
        uint32_t p = row[x], a = p >> 24;
        uint8_t *d = &rgba[((size_t)y * 1000 + x) * 4];
        if (!a) continue;
        d[0] = (uint8_t)((((p >> 16) & 255) * 255 + a / 2) / a);
        d[1] = (uint8_t)((((p >> 8) & 255) * 255 + a / 2) / a);
        d[2] = (uint8_t)(((p & 255) * 255 + a / 2) / a);
        d[3] = (uint8_t)a;
      }
    }
    for (int y = 0; y < 1000; y++) {
      uint32_t *row = (uint32_t *)(px + (size_t)y * stride);
      for (int x = 0; x < 1000; x++) {
        const uint8_t *s = &rgba[((size_t)y * 1000 + x) * 4];
        uint32_t a = s[3];
        row[x] = (a << 24) | ((a * s[0] + 127) / 255) << 16 | ((a * s[1] + 127) / 255) << 8 |
                 (a * s[2] + 127) / 255;
      }
    }
    cairo_surface_mark_dirty(c.surface);
  }
}

BENCHMARK(BM_FillRect_Canvas)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillRect_Cairo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Paths_Canvas)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Paths_Cairo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArcPaths_Canvas)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArcPaths_Cairo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallArcs_Canvas)->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillText_Canvas)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillText_Cairo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageDataRoundTrip_Canvas)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageDataRoundTrip_Cairo)->Unit(benchmark::kMillisecond);

}  // namespace
