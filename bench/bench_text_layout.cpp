// Layout of a text page on its own, as the layout phase of a page load sees
// it: the page is parsed and styled once (its <style> elements and the
// style sheets its <link> elements name, read from files beside it), then
// laid out ROUNDS times by kx_layout_build at 1000 px, each round with the
// text cache and the text memo's kept results emptied first, so that every
// round shapes the page's text afresh as a first layout does.
//
//   bench_text_layout PAGE.html [ROUNDS] [--dump=FILE]
//
// prints one line: the page's element count, the CPU milliseconds of the
// first round and the median of all rounds, and the root's height. With
// --dump the box dump of the last round is written to FILE (to check that
// two builds lay the page out alike). scripts/bench_text_layout.py runs two
// builds of it alternately on one pinned core and prints the medians and
// the ratio of each pair.
//
// Figures against 97e432a3 (the build before inline elements got their own
// line heights; this benchmark compiled against it), December 2026, on a
// shared 8-core machine under heavy load from other builds:
//   scripts/bench_text_layout.py, 7 pairs on one pinned core, median of 3
//   rounds per process: S100k (scripts/bench_headless.py's page of
//   100,000 elements) 406.6 -> 410.0 ms, pair ratios 0.79..1.23, median
//   1.004; Node's api/all.html (nodejs-doc, 8.4 MB, 182,081 elements)
//   2,028 -> 2,144 ms, pair ratios 0.96..1.09, median 1.033.
//   Instructions in kx_layout_build (valgrind --tool=callgrind
//   --toggle-collect='kx_layout_build*', one round; the CPU times above
//   vary by +-10% between runs there): S100k 3,453.0M at 97e432a3,
//   3,598.6M (+4.2%) with the line heights, 3,573.5M (+3.5%) with their
//   line boxes read from the runs' fonts and struts kept by font,
//   3,553.0M (+2.9%) with the struts of a pass's styles kept in a table
//   and the line records of one-line runs reused; Node's all.html
//   18,455.8M, 19,317.6M (+4.7%), 19,060.3M (+3.3%), 19,039.7M (+3.2%).
//   The dumps stay the same to the byte through these steps.
// The next round, same count (97e432a3 measured again: S100k 3,454.5M,
// all.html 18,458.4M; main at 49ec9e91 3,553.5M (+2.9%), 19,035.6M
// (+3.1%)): a measure's lines kept in one array and read from the runs
// without an iterator, the metrics of a style's font kept by its font
// inputs, 3,501.9M (+1.4%) and 18,855.7M (+2.2%); the last font inputs
// answered without a key, a line-height span's first line found by a
// binary search, 3,500.8M and 18,845.5M (+2.1%); the Pango family of each
// family list kept for the pass, 3,471.2M (+0.5%) and 18,617.3M (+0.9%).
// The remaining difference on all.html is mostly Pango's: every item of
// a run under a line height carries a copy of its attribute (about 150M
// of allocation and freeing). The whole headless text dump of S100k
// (kestrava --headless --dump=text, all threads): 4,328.9M at 97e432a3,
// 4,504.4M (+4.1%) at main, 4,365.0M (+0.8%) after this round; its
// layout phase (kx_layout_build) 2,907.7M, 3,074.5M (+5.7%), 2,942.9M
// (+1.2%); of all.html 30,387.6M, 31,022.5M (+2.1%), 30,549.6M (+0.5%),
// its layout phase 19,779.9M, 20,387.5M (+3.1%), 19,935.4M (+0.8%). The
// box and text dumps of main and this round are the same to the byte
// (all.html, S100k, three more Node pages and the layout cases).
//   CPU, paired with 97e432a3 on one pinned core (the machine shared and
// noisy; spreads in brackets): this benchmark on all.html, one round per
// process, 9 pairs: 1.030 (0.996..1.041), the whole process 1.021
// (1.007..1.029) against main's 1.050 (1.038..1.066). The headless text
// dump of all.html, 5 pairs: CPU 1.005 (0.987..1.027), layout phase
// 1.021 (0.990..1.032), against main's 1.037 and 1.077; peak memory 207.4
// -> 213.2 MiB (main 219.6). S100k's, 9 pairs: CPU 0.977 (0.93..1.12),
// layout phase 1.005 (0.87..1.16).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "layout/internal.h"

namespace {

int count_elements(const kx_node *n) {
  int c = 0;
  for (const kx_node *k = n->first_child; k; k = k->next_sibling)
    c += (k->kind == KX_NODE_ELEMENT) + count_elements(k);
  return c;
}

int named(const kx_node *n, const char *name) {
  return n->kind == KX_NODE_ELEMENT && n->name && g_ascii_strcasecmp(n->name, name) == 0;
}

// The page's style sheets in tree order: <style> texts, and <link
// rel=stylesheet> files named relative to the page's folder `dir`.
void collect_sheets(const kx_node *n, const std::string &dir, std::vector<kx_stylesheet *> &out) {
  for (const kx_node *k = n->first_child; k; k = k->next_sibling) {
    if (named(k, "style")) {
      char *text = kx_node_collect_text(k);
      out.push_back(kx_css_stylesheet_parse(NULL, text ? text : "", -1));
      g_free(text);
    } else if (named(k, "link")) {
      const char *rel = kx_element_get_attr(k, "rel");
      const char *href = kx_element_get_attr(k, "href");
      if (rel && href && g_ascii_strcasecmp(rel, "stylesheet") == 0 && !strstr(href, "://")) {
        std::string path = dir + "/" + href;
        char *css = NULL;
        if (g_file_get_contents(path.c_str(), &css, NULL, NULL)) {
          out.push_back(kx_css_stylesheet_parse(NULL, css, -1));
          g_free(css);
        }
      }
    }
    collect_sheets(k, dir, out);
  }
}

}  // namespace

int main(int argc, char **argv) {
  const char *path = NULL, *dump = NULL;
  int rounds = 3;
  for (int i = 1; i < argc; i++) {
    if (strncmp(argv[i], "--dump=", 7) == 0)
      dump = argv[i] + 7;
    else if (!path)
      path = argv[i];
    else
      rounds = atoi(argv[i]);
  }
  char *html = NULL;
  if (!path || rounds < 1 || !g_file_get_contents(path, &html, NULL, NULL)) {
    fprintf(stderr, "usage: bench_text_layout PAGE.html [ROUNDS] [--dump=FILE]\n");
    return 2;
  }
  kx_node *doc = kx_html_parse(html, -1);
  g_free(html);
  char *dir = g_path_get_dirname(path);
  std::vector<kx_stylesheet *> sheets;
  collect_sheets(doc, dir, sheets);
  g_free(dir);
  GHashTable *styles = kx_css_compute(NULL, doc, sheets.data(), (uint32_t)sheets.size());
  std::vector<double> ms;
  double height = 0;
  for (int r = 0; r < rounds; r++) {
    text_cache_clear();
    text_memo_kept_clear();
    double cpu0 = bench_cpu_ms();
    kx_box *root = kx_layout_build(NULL, doc, styles, NULL, 0, 0, NULL, NULL, 1000);
    ms.push_back(bench_cpu_ms() - cpu0);
    height = root ? root->h : 0;
    if (dump && r + 1 == rounds) {
      GString *d = kx_box_dump(root);
      g_file_set_contents(dump, d->str, (gssize)d->len, NULL);
      g_string_free(d, TRUE);
    }
    kx_box_free(root);
  }
  double first = ms[0];
  std::sort(ms.begin(), ms.end());
  printf("elements=%d first_ms=%.1f median_ms=%.1f rounds=%d height=%.0f\n", count_elements(doc),
         first, ms[ms.size() / 2], rounds, height);
  g_hash_table_destroy(styles);
  for (kx_stylesheet *s : sheets) kx_css_stylesheet_free(s);
  kx_node_free(doc);
  return 0;
}
