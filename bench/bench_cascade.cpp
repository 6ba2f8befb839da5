// Cost of kx_css_compute on generated pages: 1,000, 10,000 and 100,000
// elements styled by a few hundred rules of mixed selector kinds, and the
// 10,000-element page again with its values taken from 500 custom
// properties declared on the root. A generated 1 MB style sheet is parsed on
// its own and the heap bytes it holds are reported beside the process's
// peak resident size. A list of 1,000 and of 10,000 items styled by rules
// that count siblings (:nth-child() and its kind).
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "style/cascade.h"

namespace {

// A small deterministic generator, so every run builds the same pages.
struct lcg {
  uint32_t state = 12345;
  uint32_t next(uint32_t bound) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % bound;
  }
};

// Cards of about ten elements in sections of twenty, until `elements`
// elements are written.
std::string make_html(int elements) {
  lcg r;
  std::string html = "<!doctype html><html><head><title>t</title></head><body>";
  int count = 4;
  int card = 0;
  while (count < elements) {
    html += "<section class='grid g" + std::to_string(card / 20 % 10) + "'>";
    count++;
    for (int i = 0; i < 20 && count < elements; i++, card++) {
      int k = (int)r.next(100);
      html += "<div class='card c" + std::to_string(k) + "' id='card" + std::to_string(card) + "' data-kind='k" +
              std::to_string(r.next(30)) + "'>";
      html += "<h2 class=title>Title</h2><p class='text t" + std::to_string(r.next(40)) +
              "'>Some text <a href='#x'>link</a> <span class=badge>b</span></p>";
      html += "<ul class=list><li>one</li><li>two</li><li class=last>three</li></ul>";
      html += "<button type=button>go</button></div>";
      count += 10;
    }
    html += "</section>";
  }
  html += "</body></html>";
  return html;
}

struct sheet_writer {
  int use_vars;
  std::string props;  // the root's custom properties
  std::string css;
  int next_var = 0;

  // A value as written, or a reference to a new root custom property
  // holding it (only a fallback for every seventh, as pages do).
  std::string v(const std::string &literal) {
    if (!use_vars || next_var >= 500)
      return literal;
    std::string name = "--v" + std::to_string(next_var++);
    props += name + ": " + literal + "; ";
    return next_var % 7 ? "var(" + name + ")" : "var(" + name + ", " + literal + ")";
  }
};

std::string hex_color(lcg &r) {
  char buf[8];
  snprintf(buf, sizeof buf, "#%06x", (unsigned)r.next(0xffffff));
  return buf;
}

// About 300 rules: classes, ids, tags, attributes, descendant and child
// combinators, pseudo-classes, pseudo-elements, a layer and a media block.
std::string make_css(int use_vars) {
  lcg r;
  sheet_writer w{use_vars, "", "", 0};
  for (int k = 0; k < 100; k++)
    w.css += ".c" + std::to_string(k) + " { color: " + w.v(hex_color(r)) + "; padding: " +
             w.v(std::to_string(r.next(20)) + "px") + " " + w.v(std::to_string(r.next(3)) + "em") + "; }\n";
  for (int k = 0; k < 50; k++)
    w.css += ".g" + std::to_string(k % 10) + " .c" + std::to_string(k * 2) + " .title { font-size: " +
             w.v(std::to_string(12 + r.next(20)) + "px") + "; margin-top: " + w.v("1em") + "; }\n";
  for (int k = 0; k < 40; k++)
    w.css += ".card > p.t" + std::to_string(k) + " { margin-bottom: " + w.v(std::to_string(r.next(30)) + "px") +
             "; line-height: " + w.v("1." + std::to_string(r.next(9))) + "; }\n";
  for (int k = 0; k < 30; k++)
    w.css += "#card" + std::to_string(k * 37) + " { border-top-width: " + w.v("1px") +
             "; border-top-style: solid; background-color: " + w.v(hex_color(r)) + "; }\n";
  for (int k = 0; k < 30; k++)
    w.css += "[data-kind=\"k" + std::to_string(k) + "\"] { min-height: " + w.v(std::to_string(r.next(50)) + "px") +
             "; }\n";
  w.css += "a[href^=\"#\"] { color: " + w.v("#0645ad") + "; text-decoration: underline; }\n";
  w.css += "li:nth-child(2n+1) { background-color: " + w.v("#f0f0f0") + "; }\n";
  w.css += ".list li:first-child { font-weight: bold; }\n";
  w.css += ".list > li:not(.last) { border-bottom-width: " + w.v("1px") + "; }\n";
  w.css += ":is(h2, h3).title { letter-spacing: " + w.v("0.5px") + "; }\n";
  w.css += "a:hover { color: red; }\n";
  w.css += "button:focus { outline-color: blue; }\n";
  w.css += "section > div:last-child { margin-bottom: " + w.v("0") + "; }\n";
  for (int k = 0; k < 20; k++)
    w.css += ".c" + std::to_string(k * 5) + "::before { content: \"*\"; color: " + w.v(hex_color(r)) + "; }\n";
  const char *tags[] = {"p", "li", "span", "ul", "h2", "button", "section", "div", "a", "body"};
  for (int k = 0; k < 20; k++)
    w.css += std::string(tags[k % 10]) + " { word-spacing: " + w.v(std::to_string(r.next(4)) + "px") + "; }\n";
  w.css += "* { box-sizing: border-box; }\n";
  w.css += "@layer base { p { margin: " + w.v("1em") + " 0; } .badge { padding: " + w.v("2px") + " " +
           w.v("4px") + "; } }\n";
  w.css += "@media (min-width: 600px) { .grid { display: flex; gap: " + w.v("8px") + "; } }\n";
  w.css += ".title { width: calc(" + w.v("50%") + " + 1em); }\n";
  if (use_vars) {
    while (w.next_var < 500)
      w.v(std::to_string(w.next_var) + "px");  // declared but unused, as pages do
    return ":root { " + w.props + "}\n" + w.css;
  }
  return w.css;
}

struct bench_page {
  kx_node *doc;
  kx_stylesheet *sheet;
};

// Every computed value of every element as text (custom-property tables
// left out), to check that the two pages compute the same styles.
std::string dump_values(GHashTable *styles) {
  std::string out;
  GHashTableIter it;
  gpointer key, data;
  std::vector<std::pair<const kx_node *, std::string>> rows;
  g_hash_table_iter_init(&it, styles);
  while (g_hash_table_iter_next(&it, &key, &data)) {
    const kx_style *style = (const kx_style *)data;
    std::string row;
    const kx_style *both[2] = {style, style->pseudo[KX_STYLE_SUB_BEFORE]};
    for (const kx_style *s : both) {
      for (int i = 0; s && i < KX_PROP_COUNT; i++) {
        char *text = kx_css_value_serialize(s->values[i]);
        row += text;
        row += ';';
        g_free(text);
      }
      row += '|';
    }
    rows.push_back({(const kx_node *)key, row});
  }
  std::sort(rows.begin(), rows.end());
  for (const auto &r : rows)
    out += r.second + "\n";
  return out;
}

// The page with custom properties must compute exactly what the plain page
// computes; a benchmark of wrong results is worth nothing.
void check_same_styles(int elements) {
  std::string html = make_html(elements);
  std::string css[2] = {make_css(0), make_css(1)};
  std::string dumps[2];
  kx_node *doc = kx_html_parse(html.c_str(), -1);
  for (int k = 0; k < 2; k++) {
    kx_stylesheet *sheet = kx_css_stylesheet_parse(NULL, css[k].c_str(), -1);
    GHashTable *styles = kx_css_compute(NULL, doc, &sheet, 1);
    dumps[k] = dump_values(styles);
    g_hash_table_destroy(styles);
    kx_css_stylesheet_free(sheet);
  }
  kx_node_free(doc);
  if (dumps[0] != dumps[1]) {
    fprintf(stderr, "bench_cascade: the custom-property page computes other styles\n");
    abort();
  }
}

void run(benchmark::State &state, int elements, int use_vars) {
  static int checked = 0;
  if (!checked) {
    check_same_styles(2000);
    checked = 1;
  }
  std::string html = make_html(elements);
  std::string css = make_css(use_vars);
  bench_page p{kx_html_parse(html.c_str(), -1), kx_css_stylesheet_parse(NULL, css.c_str(), -1)};
  for (auto _ : state) {
    GHashTable *styles = kx_css_compute(NULL, p.doc, &p.sheet, 1);
    state.PauseTiming();
    state.counters["styles"] = g_hash_table_size(styles);
    // Distinct records: elements with equal styles share one.
    GHashTable *records = g_hash_table_new(NULL, NULL);
    GHashTableIter it;
    gpointer key, data;
    g_hash_table_iter_init(&it, styles);
    while (g_hash_table_iter_next(&it, &key, &data))
      g_hash_table_add(records, data);
    state.counters["records"] = g_hash_table_size(records);
    g_hash_table_destroy(records);
    g_hash_table_destroy(styles);
    state.ResumeTiming();
  }
  kx_css_stylesheet_free(p.sheet);
  kx_node_free(p.doc);
}

// About `bytes` of rules of the shape pages write: mostly keywords, lengths
// and colours (shorthands among them), with a few gradients, shadows,
// transforms, grid templates and transitions.
std::string make_big_css(size_t bytes) {
  lcg r;
  std::string css;
  const char *kinds[] = {"block", "inline-block", "flex", "none", "grid", "inline"};
  for (int k = 0; css.size() < bytes; k++) {
    css += ".b" + std::to_string(k) + " > .x" + std::to_string(r.next(50)) + " { display: " + kinds[r.next(6)] +
           "; margin: " + std::to_string(r.next(20)) + "px " + std::to_string(r.next(3)) + "em; padding: " +
           std::to_string(r.next(9)) + "px; color: " + hex_color(r) + "; font-size: " + std::to_string(10 + r.next(10)) +
           "px; border: 1px solid " + hex_color(r) + "; width: " + std::to_string(r.next(100)) + "%; }\n";
    switch (r.next(10)) {
    case 0:
      css += ".g" + std::to_string(k) + " { background-image: linear-gradient(90deg, " + hex_color(r) + ", " +
             hex_color(r) + "); box-shadow: 0 1px 3px " + hex_color(r) + "; }\n";
      break;
    case 1:
      css += ".t" + std::to_string(k) + " { transform: rotate(" + std::to_string(r.next(90)) +
             "deg) translate(2px, 3px); transition: opacity 0.2s ease; }\n";
      break;
    case 2:
      css += ".d" + std::to_string(k) + " { grid-template-columns: 1fr 2fr repeat(3, " + std::to_string(r.next(90)) +
             "px); text-shadow: 1px 1px 0 #000; }\n";
      break;
    default:
      break;
    }
  }
  return css;
}

// Heap bytes in use, as the C library counts them.
size_t heap_in_use() {
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

void BM_ParseSheet(benchmark::State &state) {
  std::string css = make_big_css((size_t)state.range(0));
  for (auto _ : state) {
    size_t before = heap_in_use();
    kx_stylesheet *sheet = kx_css_stylesheet_parse(NULL, css.c_str(), -1);
    state.PauseTiming();
    state.counters["sheet_bytes"] = (double)(heap_in_use() - before);
    kx_css_stylesheet_free(sheet);
    state.ResumeTiming();
  }
  struct rusage use;
  getrusage(RUSAGE_SELF, &use);
  state.counters["css_bytes"] = (double)css.size();
  state.counters["peak_rss_kb"] = (double)use.ru_maxrss;
}

// One list of `items` items (with a few paragraphs among them) and a
// table of `items` / 10 rows, styled by rules that count siblings: the
// nth kinds from the start and the end, of any and of one name, and the
// first, last and only of a name.
std::string make_sibling_html(int items) {
  std::string html = "<!doctype html><html><head><title>t</title></head><body><ul>";
  for (int i = 0; i < items; i++) {
    html += i % 50 == 25 ? "<p>note</p>" : "";
    html += "<li>item " + std::to_string(i) + "</li>\n";
  }
  html += "</ul><table>";
  for (int i = 0; i < items / 10; i++)
    html += "<tr><td>a</td><td>b</td><td>c</td></tr>";
  return html + "</table></body></html>";
}

const char kSiblingCss[] =
    "li:nth-child(odd) { color: #333; }\n"
    "li:nth-child(3n+1) { margin-left: 2px; }\n"
    "li:nth-last-child(-n+3) { font-weight: bold; }\n"
    "li:nth-of-type(2n) { padding-left: 1px; }\n"
    "li:nth-last-of-type(5) { color: red; }\n"
    "p:first-of-type, p:last-of-type { font-style: italic; }\n"
    "li:only-of-type { color: blue; }\n"
    "tr:nth-child(even) td:nth-child(2) { background-color: #eee; }\n";

// Styles of a list of many like siblings, where every item asks for its
// position.
void BM_NthSiblings(benchmark::State &state) {
  std::string html = make_sibling_html((int)state.range(0));
  bench_page p{kx_html_parse(html.c_str(), -1), kx_css_stylesheet_parse(NULL, kSiblingCss, -1)};
  for (auto _ : state) {
    GHashTable *styles = kx_css_compute(NULL, p.doc, &p.sheet, 1);
    state.PauseTiming();
    state.counters["styles"] = g_hash_table_size(styles);
    g_hash_table_destroy(styles);
    state.ResumeTiming();
  }
  kx_css_stylesheet_free(p.sheet);
  kx_node_free(p.doc);
}

void BM_Compute(benchmark::State &state) { run(state, (int)state.range(0), 0); }
void BM_ComputeCustomProps(benchmark::State &state) { run(state, (int)state.range(0), 1); }

BENCHMARK(BM_Compute)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->MinWarmUpTime(1);
BENCHMARK(BM_ComputeCustomProps)->Arg(10000)->Unit(benchmark::kMillisecond)->MinWarmUpTime(1);
BENCHMARK(BM_ParseSheet)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NthSiblings)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
