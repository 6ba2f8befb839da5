// Cost of a layout pass (box-tree construction and layout) on generated
// pages: tables of 10,000 cells in the automatic column algorithm, once with
// 4 columns that fit the page (2,500 rows) and once with 10 columns that do
// not (1,000 rows; the columns shrink between their minimum and natural
// widths), the 10-column table in the fixed algorithm, and, for scale, a
// page of 10,000 paragraphs holding the same texts. Styles are computed
// once, outside the timing; each pass starts with an empty text cache.
#include <benchmark/benchmark.h>

#include <string>

#include "layout/internal.h"
#include "style/kx_style.h"

namespace {

std::string item_text(int i) { return "Item " + std::to_string(i) + " of the list"; }

std::string paragraphs_page(int count) {
  std::string html = "<!doctype html><html><body>";
  for (int i = 0; i < count; i++) html += "<p>" + item_text(i) + "</p>";
  return html + "</body></html>";
}

std::string table_page(int rows, int columns, const char *table_style) {
  std::string html = "<!doctype html><html><body><table style='";
  html += table_style;
  html += "'>";
  for (int r = 0; r < rows; r++) {
    html += "<tr>";
    for (int c = 0; c < columns; c++) html += "<td>" + item_text(r * columns + c) + "</td>";
    html += "</tr>";
  }
  return html + "</table></body></html>";
}

void run_layout(benchmark::State &state, const std::string &html) {
  kx_style_env page;
  kx_style_env_init(&page);
  kx_style_env_set_viewport(&page, 800, 600);
  kx_node *doc = kx_html_parse(html.c_str(), -1);
  GHashTable *styles = kx_css_compute(&page, doc, NULL, 0);
  for (auto _ : state) {
    // Every pass shapes its text afresh, as a page's first layout does.
    state.PauseTiming();
    text_cache_clear();
    state.ResumeTiming();
    kx_box *root = kx_layout_build(&page, doc, styles, NULL, 0, 0, NULL, NULL, 800);
    benchmark::DoNotOptimize(root);
    kx_box_free(root);
  }
  g_hash_table_destroy(styles);
  kx_style_env_clear(&page);
  kx_node_free(doc);
}

void BM_Paragraphs10000(benchmark::State &state) { run_layout(state, paragraphs_page(10000)); }
void BM_TableAutoFits10000Cells(benchmark::State &state) {
  run_layout(state, table_page(2500, 4, ""));
}
void BM_TableAutoTooWide10000Cells(benchmark::State &state) {
  run_layout(state, table_page(1000, 10, ""));
}
void BM_TableFixed10000Cells(benchmark::State &state) {
  run_layout(state, table_page(1000, 10, "width: 100%; table-layout: fixed"));
}

BENCHMARK(BM_Paragraphs10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableAutoFits10000Cells)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableAutoTooWide10000Cells)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableFixed10000Cells)->Unit(benchmark::kMillisecond);

}  // namespace
