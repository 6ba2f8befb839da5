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
#include <sys/resource.h>
#include <time.h>

#include <string>

#include "layout/kx_layout.h"

namespace {

double cpu_ms_now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

long faults_now(void) {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_minflt + ru.ru_majflt;
}

long peak_rss_kb(void) {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// About 200 rules: the site's base rules, then families of generated ones
// (themes, widths, utility classes) of the kind a documentation theme ships,
// most of which match nothing on a given page.
std::string make_css(void) {
  std::string css =
      "html { font-family: sans-serif; font-size: 16px; line-height: 1.5; color: #222 }\n"
      "body { margin: 0 }\n"
      "header.top { display: flex; align-items: center; padding: 8px 16px; border-bottom: 1px solid #ccc }\n"
      "header.top .logo { font-weight: bold; font-size: 20px; margin-right: 24px }\n"
      "header.top nav a { margin: 0 8px; color: #06c; text-decoration: none }\n"
      ".page { display: flex; align-items: flex-start }\n"
      ".sidebar { flex: 0 0 260px; padding: 12px; border-right: 1px solid #ddd; font-size: 14px }\n"
      ".sidebar ul { list-style: none; margin: 0; padding-left: 12px }\n"
      ".sidebar li { margin: 2px 0 }\n"
      ".sidebar a { color: #333; text-decoration: none }\n"
      ".sidebar li.current > a { font-weight: bold; color: #06c }\n"
      ".content { flex: 1 1 auto; min-width: 0; padding: 16px 32px; max-width: 900px }\n"
      "h1 { font-size: 32px; margin: 16px 0 12px }\n"
      "h2 { font-size: 24px; margin: 28px 0 10px; border-bottom: 1px solid #eee; padding-bottom: 4px }\n"
      "h3 { font-size: 19px; margin: 20px 0 8px }\n"
      "p { margin: 8px 0 }\n"
      "a { color: #06c }\n"
      "a:hover { text-decoration: underline }\n"
      "code { font-family: monospace; font-size: 14px; background: #f3f3f3; padding: 1px 3px; border-radius: 3px }\n"
      "pre { font-family: monospace; font-size: 13px; background: #f6f8fa; padding: 10px; overflow: auto; line-height: 1.4 }\n"
      "pre code { background: none; padding: 0 }\n"
      "ul, ol { margin: 6px 0; padding-left: 28px }\n"
      "li { margin: 3px 0 }\n"
      "li > ul, li > ol { margin: 2px 0 }\n"
      ".note { border-left: 4px solid #39f; background: #eef6ff; padding: 8px 12px; margin: 12px 0 }\n"
      ".warning { border-left: 4px solid #f90; background: #fff6e6; padding: 8px 12px; margin: 12px 0 }\n"
      "table.ref { border-collapse: collapse; width: 100%; margin: 12px 0; font-size: 14px }\n"
      "table.ref th, table.ref td { border: 1px solid #ddd; padding: 4px 8px; text-align: left; vertical-align: top }\n"
      "table.ref th { background: #f0f0f0 }\n"
      "table.ref tr:nth-child(even) td { background: #fafafa }\n"
      "footer { border-top: 1px solid #ccc; padding: 16px; font-size: 13px; color: #666 }\n"
      ".hl-k { color: #a00; font-weight: bold }\n"
      ".hl-s { color: #070 }\n"
      ".hl-c { color: #888; font-style: italic }\n";
  static const char *kColours[] = {"#111", "#333", "#555", "#06c", "#a00", "#070", "#888", "#c60"};
  for (int k = 0; k < 40; k++)
    css += ".theme-" + std::to_string(k) + " .content a { color: " + kColours[k % 8] + " }\n";
  for (int k = 0; k < 40; k++)
    css += ".w-" + std::to_string(k) + " { width: " + std::to_string(10 * k) + "px }\n";
  for (int k = 0; k < 40; k++)
    css += ".m-" + std::to_string(k) + " { margin: " + std::to_string(k % 12) + "px }\n";
  for (int k = 0; k < 30; k++)
    css += ".content .api-" + std::to_string(k) + " > code { color: " + kColours[k % 8] + "; font-weight: bold }\n";
  for (int k = 0; k < 20; k++)
    css += "@media (max-width: " + std::to_string(400 + 20 * k) + "px) { .sidebar { flex-basis: " +
           std::to_string(200 - k) + "px } }\n";
  return css;
}

void add_paragraph(std::string &h, int k) {
  h += "<p>The <code>option_" + std::to_string(k) +
       "</code> setting controls how the <a href=\"/ref/item" + std::to_string(k) +
       ".html\">item reference</a> is resolved when a build runs. Set it to <code>true</code> to "
       "keep the cached value, or see <a href=\"#s" + std::to_string(k) +
       "\">the section below</a> for details and <em>caveats</em>.</p>";
}

// Elements are counted as they are written; the page ends once `elements`
// are reached (the last section is finished first).
std::string make_html(int elements) {
  std::string h = "<!doctype html><html><head><title>Reference</title></head><body class=theme-3>";
  int n = 5;
  h += "<header class=top><span class=logo>Project</span><nav>";
  for (int k = 0; k < 6; k++) h += "<a href=\"/s" + std::to_string(k) + "\">Section " + std::to_string(k) + "</a>";
  h += "</nav></header>";
  n += 9;
  h += "<div class=page><aside class=sidebar><ul>";
  n += 3;
  // The sidebar holds about a sixth of the page: chapters with nested topics.
  int side = elements / 6;
  for (int c = 0; n < side; c++) {
    h += "<li" + std::string(c == 2 ? " class=current" : "") + "><a href=\"/c" + std::to_string(c) +
         "\">Chapter " + std::to_string(c) + "</a><ul>";
    n += 3;
    for (int t = 0; t < 6; t++) {
      h += "<li><a href=\"/c" + std::to_string(c) + "/t" + std::to_string(t) + "\">Topic " +
           std::to_string(t) + " of chapter " + std::to_string(c) + "</a></li>";
      n += 2;
    }
    h += "</ul></li>";
  }
  h += "</ul></aside><main class=content><h1>Reference manual</h1>";
  n += 2;
  for (int s = 0; n < elements; s++) {
    h += "<section class=api-" + std::to_string(s % 30) + "><h2 id=s" + std::to_string(s) + ">Section " +
         std::to_string(s) + "</h2>";
    n += 2;
    for (int p = 0; p < 3; p++) {
      add_paragraph(h, s * 3 + p);
      n += 5;
    }
    h += "<h3>Options</h3><ul>";
    n += 2;
    for (int i = 0; i < 4; i++) {
      h += "<li><code>flag_" + std::to_string(i) + "</code>: enables the " + std::to_string(i) +
           "th behaviour<ul><li>default: <code>off</code></li><li>since version " + std::to_string(s % 9) +
           ".0</li></ul></li>";
      n += 6;
    }
    h += "</ul>";
    if (s % 2 == 0) {
      h += "<pre><code><span class=hl-k>let</span> value = <span class=hl-s>\"item\"</span>;\n"
           "<span class=hl-k>if</span> (value) run(value); <span class=hl-c>// runs once</span>\n</code></pre>";
      n += 5;
    }
    if (s % 3 == 0) {
      h += "<div class=note><p>Note: section " + std::to_string(s) +
           " changed in the last release; <a href=\"/changes\">see the changes</a>.</p></div>";
      n += 3;
    }
    if (s % 5 == 0) {
      h += "<table class=ref><thead><tr><th>Name</th><th>Type</th><th>Description</th></tr></thead><tbody>";
      n += 6;
      for (int r = 0; r < 6; r++) {
        h += "<tr><td><code>field_" + std::to_string(r) + "</code></td><td>int</td><td>The " +
             std::to_string(r) + "th field of the record, in <em>bytes</em>.</td></tr>";
        n += 6;
      }
      h += "</tbody></table>";
    }
    h += "</section>";
  }
  h += "</main></div><footer>Generated documentation.</footer></body></html>";
  return h;
}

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
  std::string html = make_html(elements);
  std::string css = make_css();
  double c0 = cpu_ms_now();
  long f0 = faults_now();
  kx_node *doc = kx_html_parse(html.c_str(), -1);
  kx_stylesheet *sheet = kx_css_stylesheet_parse(css.c_str(), -1);
  double c1 = cpu_ms_now();
  kx_render_input in = {};
  in.document = doc;
  in.sheets = &sheet;
  in.sheet_count = 1;
  in.viewport_width = 1280;
  in.viewport_height = 800;
  for (int r = 0; r < repeat; r++) {
    double l0 = cpu_ms_now();
    kx_box *root = NULL;
    GHashTable *styles = kx_render_relayout(&in, &root);
    double l1 = cpu_ms_now();
    if (!root || root->h <= 0) {
      fprintf(stderr, "bench_docpage: no layout\n");
      return 1;
    }
    if (r == 0)
      printf("docpage elements=%d parse_ms=%.1f style_layout_ms=%.1f cold_ms=%.1f faults=%ld height=%.0f\n",
             count_elements(doc), c1 - c0, l1 - l0, l1 - c0, faults_now() - f0, root->h);
    else
      printf("docpage warm pass %d: %.1f ms\n", r, l1 - l0);
    kx_box_free(root);
    g_hash_table_destroy(styles);
  }
  printf("docpage peak_rss_kb=%ld\n", peak_rss_kb());
  kx_css_stylesheet_free(sheet);
  kx_node_free(doc);
  return 0;
}
