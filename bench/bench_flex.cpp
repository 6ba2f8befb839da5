// Cost of laying out pages of nested flex and grid containers: ten chains
// of containers nested 6 or 12 deep, each level holding a paragraph, a
// span and the next level. Flex and grid lay their items out two or three
// times per level, so without the item memo the work doubles with every
// level; with it the 12-deep page must cost at most three times the 6-deep
// one. Styles are computed once per page; each iteration runs
// kx_layout_build alone. The second argument turns the memo on (1) or off.
// Then one flex item of 2,000 paragraphs measured at its narrowest.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "layout/internal.h"

namespace {

enum { CHAINS = 10 };

const char *const kStyles[] = {
    // single-line rows with a growing item
    "display:flex;padding:2px",
    // columns with a definite height and stretched items (measured at the
    // full width, then laid out again at it)
    "display:flex;flex-direction:column;min-height:20px;padding:2px",
    // template-areas grids (measured and placed)
    "display:grid;grid-template-areas:'a b';padding:2px",
};

std::string make_html(int depth, const char *style) {
  std::string html =
      "<!doctype html><html><head><style>body{margin:8px;font:16px sans-serif}"
      "p{margin:0;flex-grow:1}</style></head><body>";
  for (int c = 0; c < CHAINS; c++) {
    for (int i = 0; i < depth; i++)
      html += std::string("<div style=\"") + style + "\"><p>chain " + std::to_string(c) +
              " level " + std::to_string(i) + " with some words</p><span>side</span>";
    for (int i = 0; i < depth; i++) html += "</div>";
  }
  return html + "</body></html>";
}

struct page {
  kx_node *doc;
  kx_stylesheet *sheet;
  GHashTable *styles;
};

void page_init(page &p, int depth, const char *style) {
  std::string html = make_html(depth, style);
  p.doc = kx_html_parse(html.c_str(), -1);
  p.sheet = NULL;
  for (kx_node *n = kx_node_find_first_element(p.doc, "style"); n; n = NULL) {
    char *text = kx_node_collect_all_text(n);
    p.sheet = kx_css_stylesheet_parse(NULL, text ? text : "", -1);
    g_free(text);
  }
  p.styles = kx_css_compute(NULL, p.doc, &p.sheet, p.sheet ? 1 : 0);
}

void page_free(page &p) {
  g_hash_table_destroy(p.styles);
  kx_css_stylesheet_free(p.sheet);
  kx_node_free(p.doc);
}

void BM_Nested(benchmark::State &state, const char *style) {
  int depth = (int)state.range(0);
  item_memo_set_enabled((int)state.range(1));
  page p;
  page_init(p, depth, style);
  uint64_t layouts = item_memo_layout_count();
  uint64_t runs = 0;
  for (auto _ : state) {
    kx_box *root = kx_layout_build(NULL, p.doc, p.styles, NULL, 0, 0, NULL, NULL, 1000);
    if (!root) {
      state.SkipWithError("no box tree");
      break;
    }
    benchmark::DoNotOptimize(root->h);
    kx_box_free(root);
    runs++;
  }
  if (runs)
    state.counters["item_layouts"] = (double)(item_memo_layout_count() - layouts) / (double)runs;
  page_free(p);
  item_memo_set_enabled(1);
}

void BM_NestedFlexRow(benchmark::State &state) { BM_Nested(state, kStyles[0]); }
void BM_NestedFlexColumn(benchmark::State &state) { BM_Nested(state, kStyles[1]); }
void BM_NestedGridAreas(benchmark::State &state) { BM_Nested(state, kStyles[2]); }

// One flex item holding 2,000 paragraphs whose text has a span that does
// not wrap (second argument 1; 0: the same text without it). The item is
// measured at its narrowest, which takes each paragraph's widest word; a
// stretch that does not wrap is one word. Each iteration is a cold pass
// (the text cache emptied first, not timed). Goal: the paragraphs with the
// span within about 1.2x of those without.
void BM_FlexItemParagraphs(benchmark::State &state) {
  int count = (int)state.range(0), nowrap = (int)state.range(1);
  std::string html =
      "<!doctype html><html><body style=\"margin:0;font:16px sans-serif\">"
      "<div style=\"display:flex\"><div style=\"flex:0 1 auto\">";
  for (int i = 0; i < count; i++)
    html += "<p>paragraph " + std::to_string(i) + " says that " +
            (nowrap ? "<span style=\"white-space:nowrap\">these words keep together</span>"
                    : "<span>these words keep together</span>") +
            " and then it wraps as any text does</p>";
  html += "</div><div>beside</div></div></body></html>";
  page p;
  p.doc = kx_html_parse(html.c_str(), -1);
  p.sheet = NULL;
  p.styles = kx_css_compute(NULL, p.doc, &p.sheet, 0);
  for (auto _ : state) {
    state.PauseTiming();
    text_cache_clear();
    state.ResumeTiming();
    kx_box *root = kx_layout_build(NULL, p.doc, p.styles, NULL, 0, 0, NULL, NULL, 1000);
    if (!root) {
      state.SkipWithError("no box tree");
      break;
    }
    benchmark::DoNotOptimize(root->h);
    kx_box_free(root);
  }
  page_free(p);
}

}  // namespace

BENCHMARK(BM_FlexItemParagraphs)->ArgsProduct({{2000}, {1, 0}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedFlexRow)->ArgsProduct({{6, 12}, {1, 0}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedFlexColumn)->ArgsProduct({{6, 12}, {1, 0}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedGridAreas)->ArgsProduct({{6, 12}, {1, 0}})->Unit(benchmark::kMillisecond);
