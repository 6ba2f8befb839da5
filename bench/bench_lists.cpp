// Cost of list numbering at 10,000 and 100,000 elements: the marker text of
// every item of one long ordered list within one marker pass, and the
// counters pre-pass over a page of sections that each reset a counter of
// their own and number their paragraphs with generated content. Both must
// stay linear.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "layout/internal.h"
#include "resources/kx_resources.h"
#include "style/cascade.h"

namespace {

struct page {
  kx_node *doc;
  kx_stylesheet *sheet;
  GHashTable *styles;
};

void page_init(page &p, const std::string &html, const char *css) {
  p.doc = kx_html_parse(html.c_str(), -1);
  p.sheet = kx_css_stylesheet_parse(NULL, css, -1);
  p.styles = kx_css_compute(NULL, p.doc, &p.sheet, 1);
}

void page_free(page &p) {
  g_hash_table_destroy(p.styles);
  kx_css_stylesheet_free(p.sheet);
  kx_node_free(p.doc);
}

void BM_ListMarkers(benchmark::State &state) {
  int n = (int)state.range(0);
  std::string html = "<!doctype html><body><ol start=3>";
  for (int i = 0; i < n; i++) html += "<li>item";
  html += "</ol>";
  page p;
  page_init(p, html, "li { list-style-position: inside }");
  kx_node *ol = kx_node_find_first_element(p.doc, "ol");
  char buf[64];
  for (auto _ : state) {
    kx_marker_ordinals *ordinals = kx_marker_ordinals_new();
    for (kx_node *li = ol->first_child; li; li = li->next_sibling)
      kx_paint_li_marker_text(li, style_of(p.styles, li), ordinals, buf, sizeof buf);
    kx_marker_ordinals_free(ordinals);
  }
  if (std::string(buf) != std::to_string(n + 2) + ". ") {
    fprintf(stderr, "bench_lists: last marker \"%s\"\n", buf);
    abort();
  }
  page_free(p);
}

// Sections of ten elements: the section resets a counter of its own and a
// shared one, a heading and seven paragraphs count and show the shared
// counters, and an aside shows one with counters() in ::after. The counter
// names grow with the page.
void BM_CounterPrepass(benchmark::State &state) {
  int n = (int)state.range(0);
  std::string html = "<!doctype html><body>";
  for (int k = 0; k * 10 < n; k++) {
    std::string name = "s";
    name += std::to_string(k);
    html += "<section style=\"counter-reset: " + name + " 0 para\"><h2 class=h>t</h2>";
    for (int i = 0; i < 7; i++) html += "<p class=c>x</p>";
    html += "<aside data-n=" + name + ">a</aside></section>";
  }
  page p;
  page_init(p, html,
            "body { counter-reset: chapter } h2 { counter-increment: chapter }"
            ".h::before { content: counter(chapter, upper-roman) \". \" }"
            ".c { counter-increment: para }"
            ".c::before { content: counter(chapter) \".\" counter(para, lower-alpha) \" \" }"
            "aside::after { content: counters(para, \".\") }");
  guint snapshots = 0;
  for (auto _ : state) {
    GHashTable *scratch = counter_table_new();
    GHashTable *snaps = g_hash_table_new_full(NULL, NULL, NULL, counter_snapshot_destroy);
    counter_walk(p.doc, p.styles, scratch, snaps, 0);
    state.PauseTiming();
    snapshots = g_hash_table_size(snaps);
    g_hash_table_destroy(snaps);
    g_hash_table_destroy(scratch);
    state.ResumeTiming();
  }
  if (snapshots < (guint)(n / 10) * 9) {
    fprintf(stderr, "bench_lists: %u snapshots\n", snapshots);
    abort();
  }
  page_free(p);
}

}  // namespace

BENCHMARK(BM_ListMarkers)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CounterPrepass)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
