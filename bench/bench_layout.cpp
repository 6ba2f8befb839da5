// Cost of kx_render_relayout (styles, box-tree construction and layout) on
// generated pages of 1,000, 10,000 and 100,000 elements: sections of text
// paragraphs with inline markup, floats, lists and nested blocks. The
// 10,000-element page is also laid out with 1,000 of its elements
// absolutely positioned at their static position, which must not make the
// layout quadratic. A generated source-code page (one `pre` of highlighted
// spans, five to a line) is laid out with 10,000 and 100,000 spans: the
// larger must cost at most about twelve times the smaller, so work per span
// stays local to its line (each layout starts with an empty text cache).
// BM_ColdPass runs first: one parse, cascade and layout of a fresh page in a
// process that has done none yet, with its CPU time and the page faults it
// took (first touches of memory), as a page load sees them.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "bench/bench_clock.h"
#include "layout/internal.h"

namespace {

const char *kCss =
    "body { margin: 8px; font-family: sans-serif; font-size: 16px }\n"
    ".s { margin: 12px 0; padding: 4px; border-top: 1px solid }\n"
    ".s p { margin: 6px 0; line-height: 1.4 }\n"
    ".f { float: left; width: 120px; height: 40px; margin-right: 8px }\n"
    ".s:nth-child(3n) .f { float: right }\n"
    "ul { margin: 4px 0; padding-left: 24px }\n"
    ".n { padding: 2px; margin: 4px 10px }\n"
    ".n .n { max-width: 600px }\n"
    ".a { position: absolute; width: 10px; height: 10px }\n";

// Sections of ten elements (div, p, b, float, ul, two li, two nested
// blocks, span), twenty to an article, until `elements` are written. With
// `positioned`, every section's span is absolutely positioned (auto
// offsets, so it takes its static position under the root).
std::string make_html(int elements, int positioned) {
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
            "<div class=n><div class=n>nested text <span" +
            std::string(positioned ? " class=a" : "") + ">mark</span></div></div></div>";
    count += 10;
  }
  html += "</article></body></html>";
  return html;
}

struct page {
  kx_node *doc;
  kx_stylesheet *sheet;
  kx_render_input in;
};

void page_init_html(page &p, const std::string &html) {
  p.doc = kx_html_parse(html.c_str(), -1);
  p.sheet = kx_css_stylesheet_parse(NULL, kCss, -1);
  p.in = {};
  p.in.document = p.doc;
  p.in.sheets = &p.sheet;
  p.in.sheet_count = 1;
  p.in.viewport_width = 1000;
  p.in.viewport_height = 800;
}

void page_init(page &p, int elements, int positioned) {
  page_init_html(p, make_html(elements, positioned));
}

void page_free(page &p) {
  kx_css_stylesheet_free(p.sheet);
  kx_node_free(p.doc);
}

const kx_box *first_box_of(const kx_box *b, const kx_node *n) {
  if (b->node == n) return b;
  for (const kx_box *c = b->first_child; c; c = c->next_sibling)
    if (const kx_box *r = first_box_of(c, n)) return r;
  return NULL;
}

// The positioned boxes must sit where the plain static-position walk puts
// them (below what precedes them in their nearest ancestor with a box); a
// benchmark of wrong results is worth nothing.
void check_static_positions(void) {
  page p;
  page_init(p, 2000, 1);
  kx_box *root = NULL;
  GHashTable *styles = kx_render_relayout(&p.in, &root);
  int checked = 0;
  for (kx_box *b = root->first_child; b; b = b->next_sibling) {
    if (!style_is_absolute_or_fixed(b->style)) continue;
    const kx_box *fp = NULL;
    for (const kx_node *a = b->node->parent; a && !fp; a = a->parent) fp = first_box_of(root, a);
    if (!fp) fp = root;
    double y = fp->y + fp->margin[0] + fp->border[0] + fp->padding[0];
    static_abs_y_walk(fp, b->node, &y);
    if (y != b->y) {
      fprintf(stderr, "bench_layout: static position %g, expected %g\n", b->y, y);
      abort();
    }
    checked++;
  }
  if (checked < 190) {
    fprintf(stderr, "bench_layout: %d positioned boxes, expected about 200\n", checked);
    abort();
  }
  kx_box_free(root);
  g_hash_table_destroy(styles);
  page_free(p);
}

void run(benchmark::State &state, int elements, int positioned) {
  static int checked = 0;
  if (!checked) {
    check_static_positions();
    checked = 1;
  }
  page p;
  page_init(p, elements, positioned);
  for (auto _ : state) {
    kx_box *root = NULL;
    GHashTable *styles = kx_render_relayout(&p.in, &root);
    state.PauseTiming();
    state.counters["styles"] = g_hash_table_size(styles);
    kx_box_free(root);
    g_hash_table_destroy(styles);
    state.ResumeTiming();
  }
  page_free(p);
}

// The two halves of a relayout on their own: the cascade, and the layout
// entry over a style table computed once.
void BM_StylesOnly(benchmark::State &state) {
  page p;
  page_init(p, (int)state.range(0), 0);
  for (auto _ : state) {
    GHashTable *styles = kx_css_compute(NULL, p.doc, &p.sheet, 1);
    state.PauseTiming();
    g_hash_table_destroy(styles);
    state.ResumeTiming();
  }
  page_free(p);
}

void BM_LayoutOnly(benchmark::State &state) {
  page p;
  page_init(p, (int)state.range(0), 0);
  GHashTable *styles = kx_css_compute(NULL, p.doc, &p.sheet, 1);
  for (auto _ : state) {
    kx_box *root = kx_layout_build(NULL, p.doc, styles, NULL, 0, 0, NULL, NULL, 1000);
    state.PauseTiming();
    kx_box_free(root);
    state.ResumeTiming();
  }
  g_hash_table_destroy(styles);
  page_free(p);
}

const char *kCodeCss =
    "body { margin: 8px; font-family: sans-serif; font-size: 16px }\n"
    "pre { font-family: monospace; font-size: 13px; line-height: 1.4 }\n"
    ".k { color: #a00; font-weight: bold }\n"
    ".s { color: #070 }\n"
    ".c { color: #888; font-style: italic }\n"
    ".n { color: #00a }\n";

// One `pre` of `spans` highlighted spans, five to a line, as a source view
// of a documentation tool writes it.
std::string make_code_html(int spans) {
  static const char *kClasses[] = {"k", "n", "s", "n", "c"};
  std::string html = "<!doctype html><html><head><title>t</title></head><body><pre>";
  for (int k = 0; k < spans; k++) {
    html += "<span class=";
    html += kClasses[k % 5];
    html += ">";
    html += k % 5 == 0 ? "return" : k % 5 == 2 ? "\"text\"" : k % 5 == 4 ? "// note" : "value_" + std::to_string(k);
    html += "</span>";
    html += k % 5 == 4 ? "\n" : k % 5 == 0 ? "  " : " + ";
  }
  html += "</pre></body></html>";
  return html;
}

void BM_SourcePageLayout(benchmark::State &state) {
  std::string html = make_code_html((int)state.range(0));
  kx_node *doc = kx_html_parse(html.c_str(), -1);
  kx_stylesheet *sheet = kx_css_stylesheet_parse(NULL, kCodeCss, -1);
  GHashTable *styles = kx_css_compute(NULL, doc, &sheet, 1);
  for (auto _ : state) {
    // Every layout shapes its text afresh, as the first layout of a page
    // does, whatever the iteration count.
    state.PauseTiming();
    text_cache_clear();
    state.ResumeTiming();
    kx_box *root = kx_layout_build(NULL, doc, styles, NULL, 0, 0, NULL, NULL, 1000);
    state.PauseTiming();
    state.counters["height"] = root->h;
    kx_box_free(root);
    state.ResumeTiming();
  }
  g_hash_table_destroy(styles);
  kx_css_stylesheet_free(sheet);
  kx_node_free(doc);
}

// Parse, cascade and layout from nothing, each iteration on a page of its
// own: cold_cpu_ms and cold_faults are those of the first iteration.
void BM_ColdPass(benchmark::State &state) {
  std::string html = make_html((int)state.range(0), 0);
  int first = 1;
  long faults = 0;
  for (auto _ : state) {
    double cpu0 = bench_cpu_ms();
    long f0 = bench_faults();
    page p;
    page_init_html(p, html);
    kx_box *root = NULL;
    GHashTable *styles = kx_render_relayout(&p.in, &root);
    state.PauseTiming();
    faults += bench_faults() - f0;
    if (first) {
      state.counters["cold_cpu_ms"] = bench_cpu_ms() - cpu0;
      state.counters["cold_faults"] = (double)(bench_faults() - f0);
      first = 0;
    }
    kx_box_free(root);
    g_hash_table_destroy(styles);
    page_free(p);
    state.ResumeTiming();
  }
  state.counters["faults"] = benchmark::Counter((double)faults, benchmark::Counter::kAvgIterations);
}

void BM_Relayout(benchmark::State &state) { run(state, (int)state.range(0), 0); }
void BM_RelayoutPositioned(benchmark::State &state) { run(state, (int)state.range(0), 1); }

}  // namespace

BENCHMARK(BM_ColdPass)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Relayout)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RelayoutPositioned)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StylesOnly)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayoutOnly)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SourcePageLayout)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
