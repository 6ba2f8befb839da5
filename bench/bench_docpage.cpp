// Cold parse, cascade and layout of a generated documentation page, each in
// a process of its own, as a headless run of one page sees it: a header, a
// flex row of a sidebar (nested lists of links) and the article (headings,
// paragraphs with links and inline code, nested lists, code blocks and a
// reference table), under a style sheet of about 200 rules.
//
//   bench_docpage ELEMENTS [REPEAT]
//
// prints one line per run: the element count, CPU milliseconds of the
// parse, the cascade and layout, and of the whole pass, the page faults the
// pass took and the process's peak resident set in kilobytes. REPEAT > 1
// runs warm passes after the first, over the same parsed page.
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "bench/bench_clock.h"
#include "layout/kx_layout.h"
#include "tests/support/doc_page.h"

namespace {

int count_elements(const kx_node *n) {
  int c = 0;
  for (const kx_node *k = n->first_child; k; k = k->next_sibling)
    c += (k->kind == KX_NODE_ELEMENT) + count_elements(k);
  return c;
}

}  // namespace

int main(int argc, char **argv) {
  int elements = argc > 1 ? atoi(argv[1]) : 17000;
  int repeat = argc > 2 ? atoi(argv[2]) : 1;
  if (elements < 100 || repeat < 1) {
    fprintf(stderr, "usage: bench_docpage ELEMENTS [REPEAT]\n");
    return 2;
  }
  std::string html = kx_doc_page_html(elements);
  std::string css = kx_doc_page_css();
  double c0 = bench_cpu_ms();
  long f0 = bench_faults();
  kx_node *doc = kx_html_parse(html.c_str(), -1);
  kx_stylesheet *sheet = kx_css_stylesheet_parse(NULL, css.c_str(), -1);
  double c1 = bench_cpu_ms();
  kx_render_input in = {};
  in.document = doc;
  in.sheets = &sheet;
  in.sheet_count = 1;
  in.viewport_width = 1280;
  in.viewport_height = 800;
  for (int r = 0; r < repeat; r++) {
    double l0 = bench_cpu_ms();
    kx_box *root = NULL;
    GHashTable *styles = kx_render_relayout(&in, &root);
    double l1 = bench_cpu_ms();
    if (!root || root->h <= 0) {
      fprintf(stderr, "bench_docpage: no layout\n");
      return 1;
    }
    if (r == 0)
      printf("docpage elements=%d parse_ms=%.1f style_layout_ms=%.1f cold_ms=%.1f faults=%ld height=%.0f\n",
             count_elements(doc), c1 - c0, l1 - l0, l1 - c0, bench_faults() - f0, root->h);
    else
      printf("docpage warm pass %d: %.1f ms\n", r, l1 - l0);
    kx_box_free(root);
    g_hash_table_destroy(styles);
  }
  printf("docpage peak_rss_kb=%ld\n", bench_peak_rss_kb());
  kx_css_stylesheet_free(sheet);
  kx_node_free(doc);
  return 0;
}
