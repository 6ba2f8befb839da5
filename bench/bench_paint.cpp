// Cost of painting laid-out pages: one 1000 x 750 viewport of pages of
// 1,000 and 100,000 elements (at the top and in the middle of the page;
// the walk leaves out subtrees whose extent lies far outside the viewport,
// so both should cost about the same), and a whole 10,000-element page
// painted in tiles into an image surface, beside the relayout of the same
// page.
#include <benchmark/benchmark.h>

#include <cairo.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "layout/internal.h"
#include "render/kx_render.h"

namespace {

const char *kCss =
    "body { margin: 8px; font-family: sans-serif; font-size: 16px }\n"
    ".s { margin: 12px 0; padding: 4px; border-top: 1px solid; background: #f4f4f4 }\n"
    ".s p { margin: 6px 0; line-height: 1.4 }\n"
    ".f { float: left; width: 120px; height: 40px; margin-right: 8px; background: #cde }\n"
    ".s:nth-child(3n) .f { float: right; opacity: 0.8 }\n"
    "ul { margin: 4px 0; padding-left: 24px }\n"
    ".n { padding: 2px; margin: 4px 10px; border: 1px solid #ccc }\n"
    ".n .n { max-width: 600px; overflow: hidden }\n"
    "hr { margin: 4px 0 }\n"
    ".s:nth-child(5n) .n .n { transform: translate(2px, 0) }\n"
    ".a { position: absolute; width: 10px; height: 10px; z-index: 2 }\n";

// Sections of ten elements (div, p, b, float, ul, two li, two nested
// blocks, hr), twenty to an article, until `elements` are written.
std::string make_html(int elements) {
  std::string html = "<!doctype html><html><head><title>t</title></head><body>";
  int count = 4;
  for (int k = 0; count < elements; k++) {
    if (k % 20 == 0) {
      if (k) html += "</article>";
      html += "<article>";
      count++;
    }
    html += "<div class=s><p>Paragraph " + std::to_string(k) +
            " with some <b>bold words</b> and enough text to wrap once the line fills up, "
            "like a page of prose would.</p><div class=f></div>"
            "<ul><li>first item</li><li>second item</li></ul>"
            "<div class=n><div class=n>nested text</div></div><hr></div>";
    count += 10;
  }
  html += "</article></body></html>";
  return html;
}

struct page {
  kx_node *doc = nullptr;
  kx_stylesheet *sheet = nullptr;
  kx_render_input in = {};
  GHashTable *styles = nullptr;
  kx_box *root = nullptr;
  double height = 0;
};

void page_init(page &p, int elements) {
  std::string html = make_html(elements);
  p.doc = kx_html_parse(html.c_str(), -1);
  p.sheet = kx_css_stylesheet_parse(NULL, kCss, -1);
  p.in.document = p.doc;
  p.in.sheets = &p.sheet;
  p.in.sheet_count = 1;
  p.in.viewport_width = 1000;
  p.in.viewport_height = 750;
  p.styles = kx_render_relayout(&p.in, &p.root);
  double right = 0;
  kx_box_content_extent(p.root, &right, &p.height);
  if (!p.root || p.height < 750) {
    fprintf(stderr, "bench_paint: the page did not lay out\n");
    abort();
  }
}

void page_free(page &p) {
  kx_box_free(p.root);
  g_hash_table_destroy(p.styles);
  kx_css_stylesheet_free(p.sheet);
  kx_node_free(p.doc);
}

// One viewport at `fraction` of the page's height.
void paint_viewport(benchmark::State &state, double fraction) {
  page p;
  page_init(p, (int)state.range(0));
  cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1000, 750);
  double top = (p.height - 750) * fraction;
  for (auto _ : state) {
    cairo_t *cr = cairo_create(s);
    cairo_translate(cr, 0, -top);
    kx_paint(cr, p.root, nullptr);
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) abort();
    cairo_destroy(cr);
  }
  state.counters["page_px"] = p.height;
  cairo_surface_destroy(s);
  page_free(p);
}

void BM_PaintViewportTop(benchmark::State &state) { paint_viewport(state, 0); }
void BM_PaintViewportMiddle(benchmark::State &state) { paint_viewport(state, 0.5); }

// The whole page in tiles of 1000 x 4096 into one tile surface.
void BM_PaintWholePage(benchmark::State &state) {
  page p;
  page_init(p, (int)state.range(0));
  const int tile = 4096;
  cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1000, tile);
  for (auto _ : state) {
    for (double top = 0; top < p.height; top += tile) {
      cairo_t *cr = cairo_create(s);
      cairo_translate(cr, 0, -top);
      kx_paint(cr, p.root, nullptr);
      cairo_destroy(cr);
    }
  }
  state.counters["page_px"] = p.height;
  cairo_surface_destroy(s);
  page_free(p);
}

// The relayout of the same page, for comparison.
void BM_RelayoutForPaint(benchmark::State &state) {
  page p;
  page_init(p, (int)state.range(0));
  for (auto _ : state) {
    kx_box *root = nullptr;
    GHashTable *styles = kx_render_relayout(&p.in, &root);
    state.PauseTiming();
    kx_box_free(root);
    g_hash_table_destroy(styles);
    state.ResumeTiming();
  }
  page_free(p);
}

}  // namespace

BENCHMARK(BM_PaintViewportTop)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintViewportMiddle)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintWholePage)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RelayoutForPaint)->Arg(10000)->Unit(benchmark::kMillisecond);
