// A relayout after one attribute change against the first layout, on a
// generated documentation page whose style sheet (about 200 rules) is a
// style element, through the page pipeline (kx_engine) with the page's kept
// sheets, as the runner lays a page out again after a script or an action
// changed it.
//
//   bench_relayout ELEMENTS [REPEAT] [window|engine] [SHEET_COPIES]
//
// prints the element count and the CPU milliseconds of the first layout
// (sheet parse, styles, layout), then of REPEAT relayouts, each after one
// paragraph's class attribute changed: their median and the ratio of the
// median to the first layout, and the sheets parsed in all. With "window"
// (needs a display) the same page is loaded from a file into a browser tab
// and laid out by the tab's own layout pass at 1280 px instead. SHEET_COPIES
// (default 1) repeats the style sheet, for a page with a large style element.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <glib/gstdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "engine/kx_engine.h"
#include "shell/shell_internal.h"
#include "tests/support/doc_page.h"

namespace {

int count_elements(const kx_node *n) {
  int c = 0;
  for (const kx_node *k = n->first_child; k; k = k->next_sibling)
    c += (k->kind == KX_NODE_ELEMENT) + count_elements(k);
  return c;
}

// The paragraphs of the page in document order.
void find_paragraphs(kx_node *n, std::vector<kx_node *> &out) {
  for (kx_node *k = n->first_child; k; k = k->next_sibling) {
    if (k->kind == KX_NODE_ELEMENT && k->tag_id == KX_TAG_P) out.push_back(k);
    find_paragraphs(k, out);
  }
}

struct page {
  kx_node *doc = NULL;
  kx_engine_sheets *kept = NULL;
  GHashTable *styles = NULL;
  kx_box *root = NULL;

  double layout() {
    kx_box_free(root);
    if (styles) g_hash_table_destroy(styles);
    double t0 = bench_cpu_ms();
    kx_page_relayout page = {};
    page.document = doc;
    page.viewport_width = 1280;
    page.viewport_height = 800;
    page.sheets = kept;
    styles = kx_engine_relayout(&page, &root);
    return bench_cpu_ms() - t0;
  }
};

void report(int elements, double first, std::vector<double> &relayouts, long long parsed) {
  std::vector<double> sorted = relayouts;
  std::sort(sorted.begin(), sorted.end());
  double median = sorted[sorted.size() / 2];
  printf("relayout elements=%d first_ms=%.1f relayout_median_ms=%.1f ratio=%.3f "
         "sheets_parsed=%lld\n",
         elements, first, median, median / first, parsed);
  for (size_t i = 0; i < relayouts.size(); i++)
    printf("relayout pass %zu: %.1f ms\n", i + 1, relayouts[i]);
}

// The page in a browser tab: loaded from a file, then laid out by the tab's
// layout pass, first and again after each change.
int run_window(const std::string &html, int repeat) {
  if (!gtk_init_check()) {
    fprintf(stderr, "bench_relayout: window mode needs a display\n");
    return 2;
  }
  char *dir = g_dir_make_tmp("kx-bench-relayout-XXXXXX", NULL);
  char *path = dir ? g_build_filename(dir, "page.html", NULL) : NULL;
  if (!path || !g_file_set_contents(path, html.c_str(), (gssize)html.size(), NULL)) {
    fprintf(stderr, "bench_relayout: cannot write the page\n");
    return 2;
  }
  char *uri = g_filename_to_uri(path, NULL, NULL);
  kx_config_init();
  kx_net_init();
  kx_app_set_home_url("about:blank");
  GtkApplication *app = kx_app_new();
  g_application_register(G_APPLICATION(app), NULL, NULL);
  kx_window_open(app, uri);
  GtkWindow *shell = gtk_application_get_active_window(app);
  if (!shell) shell = GTK_WINDOW(gtk_application_get_windows(app)->data);
  kx_window *tab = kx_browser_active_tab(shell);
  while (!tab->document || tab->busy) g_main_context_iteration(NULL, TRUE);
  tab->dirty = 1;
  double t0 = bench_cpu_ms();
  kx_window_ensure_layout(tab, 1280);
  double first = bench_cpu_ms() - t0;
  if (!tab->root) {
    fprintf(stderr, "bench_relayout: no layout\n");
    return 1;
  }
  std::vector<kx_node *> paragraphs;
  find_paragraphs(tab->document, paragraphs);
  kx_node *changed = paragraphs.empty() ? tab->document : paragraphs[paragraphs.size() / 2];
  std::vector<double> relayouts;
  for (int r = 0; r < repeat; r++) {
    kx_element_set_attr(changed, "class", r % 2 == 0 ? "note" : "");
    tab->dirty = 1;
    t0 = bench_cpu_ms();
    kx_window_ensure_layout(tab, 1280);
    relayouts.push_back(bench_cpu_ms() - t0);
  }
  report(count_elements(tab->document), first, relayouts, -1);
  g_unlink(path);
  g_rmdir(dir);
  g_free(uri);
  g_free(path);
  g_free(dir);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  int elements = argc > 1 ? atoi(argv[1]) : 10000;
  int repeat = argc > 2 ? atoi(argv[2]) : 7;
  int window = argc > 3 && strcmp(argv[3], "window") == 0;
  int copies = argc > 4 ? atoi(argv[4]) : 1;
  if (elements < 100 || repeat < 1 || copies < 1) {
    fprintf(stderr, "usage: bench_relayout ELEMENTS [REPEAT] [window|engine] [SHEET_COPIES]\n");
    return 2;
  }
  std::string css;
  for (int i = 0; i < copies; i++) css += kx_doc_page_css();
  std::string html = kx_doc_page_html(elements, "<style>" + css + "</style>");
  if (window) return run_window(html, repeat);
  page p;
  p.doc = kx_html_parse(html.c_str(), -1);
  p.kept = kx_engine_sheets_new();
  double first = p.layout();
  if (!p.root || p.root->h <= 0) {
    fprintf(stderr, "bench_relayout: no layout\n");
    return 1;
  }
  std::vector<kx_node *> paragraphs;
  find_paragraphs(p.doc, paragraphs);
  kx_node *changed = paragraphs.empty() ? p.doc : paragraphs[paragraphs.size() / 2];
  std::vector<double> relayouts;
  for (int r = 0; r < repeat; r++) {
    // One attribute change: the paragraph becomes a note and back.
    kx_element_set_attr(changed, "class", r % 2 == 0 ? "note" : "");
    relayouts.push_back(p.layout());
  }
  report(count_elements(p.doc), first, relayouts, (long long)kx_engine_sheets_parse_count(p.kept));
  kx_box_free(p.root);
  g_hash_table_destroy(p.styles);
  kx_engine_sheets_free(p.kept);
  kx_node_free(p.doc);
  return 0;
}
