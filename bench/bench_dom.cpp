// DOM bindings over a 10,000-element page, each beside a plain script walk
// of the same page (firstChild/nextSibling over every node): querySelectorAll
// of 50 selectors (the query cache is defeated so that every question is
// answered afresh), and 10,000 appendChild/removeChild pairs of one element
// and of a 10-element subtree. Goal: each at most 10 times the walk. Then
// setAttribute of many distinct names on one element, and its cloneNode, and
// a loop over the `attributes` of an element of many.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "bindings/kx_bindings.h"
// The page is set up as the bindings' tests do it, in the context record.
#include "script/context_record.h"

namespace {

// 1,000 sections of 10 elements each, under body.
std::string page_html() {
  std::string html = "<!doctype html><html><head></head><body>";
  for (int i = 0; i < 1000; i++) {
    char section[512];
    snprintf(section, sizeof section,
             "<div class='sec s%d' id='d%d'><h2 class=title>t</h2><p class='text%s'>a "
             "<a href='#%d'>l</a> <em>e</em></p><ul><li>1</li><li class=on>2</li></ul>"
             "<span data-k=%d>s</span></div>",
             i % 10, i, i % 3 ? "" : " lead", i, i % 7);
    html += section;
  }
  html += "</body></html>";
  return html;
}

const char *const k_selectors[50] = {
    "div", "p", "a", "em", "li", "span", "h2", "ul", ".sec", ".title",
    ".on", ".lead", ".s3", "#d500", "#d999", "div p", "div > p", "ul li", "ul > li.on",
    "p a", "p em", "div.s1 p", "div.s2 .on", "[data-k]", "[data-k='3']", "a[href]",
    "a[href^='#1']", "li:first-child", "li:last-child", "li:nth-child(2)", "p:not(.lead)",
    "h2 + p", "h2 ~ ul", "p + ul > li", ".sec:nth-child(odd)", "div:nth-of-type(3n)",
    "span:empty", "em:only-child", "body > div", "html body div", "div, p",
    "li.on, em", ".s5 a, .s6 em", "div:not(.s1):not(.s2) h2", "ul li:not(.on)",
    "*", "div *", "p > *", "[class~=text]", "[class*=ea]",
};

struct Page {
  kx_js *js = nullptr;
  kx_node *doc = nullptr;
  Page() {
    kx_bindings_init();
    js = kx_js_new(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    std::string html = page_html();
    doc = kx_html_parse(html.c_str(), (gssize)html.size());
    kx_doc_id_index_build(doc);
    kx_doc_class_index_build(doc);
    kx_doc_tag_index_build(doc);
    js->document_root = doc;
    JSValue global = JS_GetGlobalObject(js->context);
    JS_SetPropertyStr(js->context, global, "root", kx_make_element(js->context, doc));
    JS_FreeValue(js->context, global);
    std::string list = "globalThis.sels = [";
    for (const char *s : k_selectors) list += std::string("\"") + s + "\",";
    list += "]; 0";
    run(list.c_str());
  }
  ~Page() {
    kx_js_free(js);
    kx_node_free(doc);
  }
  std::string run(const char *source) {
    char *out = kx_js_eval_source(js, source, "bench");
    std::string text = out ? out : "<null>";
    g_free(out);
    if (text.rfind("error", 0) == 0) {
      fprintf(stderr, "bench_dom: %s\n", text.c_str());
      abort();
    }
    return text;
  }
};

Page &page() {
  static Page p;
  return p;
}

const char k_walk[] =
    "var n = 0; (function walk(node) { for (var c = node.firstChild; c; c = c.nextSibling) "
    "{ n++; walk(c); } })(root); n";

void BM_PlainWalk(benchmark::State &state) {
  Page &p = page();
  std::string count;
  for (auto _ : state) count = p.run(k_walk);
  state.counters["nodes"] = atof(count.c_str());
}
BENCHMARK(BM_PlainWalk)->Unit(benchmark::kMillisecond);

void BM_QuerySelectorAll50(benchmark::State &state) {
  Page &p = page();
  std::string total;
  for (auto _ : state) {
    // Every question is answered afresh, as after a change of the page.
    p.js->dom_generation++;
    total = p.run("var t = 0; for (var i = 0; i < sels.length; i++) "
                  "t += root.querySelectorAll(sels[i]).length; t");
  }
  state.counters["matches"] = atof(total.c_str());
}
BENCHMARK(BM_QuerySelectorAll50)->Unit(benchmark::kMillisecond);

// Arg 0: one element (a shallow copy of a section); arg 1: a whole
// section of 10 elements.
void BM_AppendRemove10k(benchmark::State &state) {
  Page &p = page();
  std::string source = std::string("var b = root.querySelector('body'), e = b.firstChild.cloneNode(") +
                       (state.range(0) ? "true" : "false") +
                       "); for (var i = 0; i < 10000; i++) { b.appendChild(e); b.removeChild(e); } 0";
  for (auto _ : state) p.run(source.c_str());
}
BENCHMARK(BM_AppendRemove10k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// An element given N attributes of distinct names by setAttribute, and a
// copy of it by cloneNode. Goal: 100,000 names set, and cloned, each under
// 1 s (a set and a lookup must not grow with the element's attributes).
void BM_SetAttributesDistinct(benchmark::State &state) {
  Page &p = page();
  std::string source = "var e = root.querySelector('span').cloneNode(false); for (var i = 0; i < " +
                       std::to_string(state.range(0)) + "; i++) e.setAttribute('a' + i, 'v'); 0";
  for (auto _ : state) p.run(source.c_str());
}
BENCHMARK(BM_SetAttributesDistinct)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

void BM_CloneManyAttributes(benchmark::State &state) {
  Page &p = page();
  std::string n = std::to_string(state.range(0));
  p.run(("var big = root.querySelector('span').cloneNode(false); for (var i = 0; i < " + n +
         "; i++) big.setAttribute('a' + i, 'v'); 0")
            .c_str());
  std::string last;
  std::string source = "big.cloneNode(false).getAttribute('a' + (" + n + " - 1))";
  for (auto _ : state) last = p.run(source.c_str());
  if (last != "v") state.SkipWithError("the copy lacks the last attribute");
}
BENCHMARK(BM_CloneManyAttributes)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

// The everyday loop over an element's N attributes, reading `attributes`
// at every step (arg 1) and once (arg 0). Goal: 2,000 attributes under
// 20 ms either way (a read must not build the list anew).
void BM_AttributesLoop(benchmark::State &state) {
  Page &p = page();
  std::string n = std::to_string(state.range(0));
  p.run(("var many = root.querySelector('span').cloneNode(false); for (var i = 0; i < " + n +
         "; i++) many.setAttribute('a' + i, 'v' + i); 0")
            .c_str());
  const char *source = state.range(1)
                           ? "var s = 0; for (var i = 0; i < many.attributes.length; i++) "
                             "s += many.attributes[i].value.length; s"
                           : "var s = 0, l = many.attributes; for (var i = 0; i < l.length; i++) "
                             "s += l[i].value.length; s";
  std::string sum;
  for (auto _ : state) sum = p.run(source);
  state.counters["chars"] = atof(sum.c_str());
}
BENCHMARK(BM_AttributesLoop)
    ->Args({500, 1})
    ->Args({1000, 1})
    ->Args({2000, 1})
    ->Args({2000, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace
