// Cost of building the document's class and tag indexes when every element
// shares one class and one tag name, at 10,000 and 100,000 elements: the
// build must stay linear however large one bucket grows.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>

#include "core/kx_core.h"

namespace {

kx_node *make_doc(int elements) {
  kx_node *doc = kx_node_new_document();
  kx_node *body = kx_node_new_element(g_strdup("body"));
  kx_node_append_child(doc, body);
  for (int i = 0; i < elements; i++) {
    kx_node *el = kx_node_new_element(g_strdup("div"));
    kx_element_set_attr(el, "class", i % 2 ? "item odd" : "item");
    kx_node_append_child(body, el);
  }
  return doc;
}

void BM_ClassAndTagIndexBuild(benchmark::State &state) {
  int n = (int)state.range(0);
  kx_node *doc = make_doc(n);
  for (auto _ : state) {
    kx_doc_class_index_build(doc);
    kx_doc_tag_index_build(doc);
  }
  GPtrArray *items = (GPtrArray *)g_hash_table_lookup(doc->index->class_index, "item");
  GPtrArray *divs = kx_doc_tag_index_lookup(doc, "div");
  if (!items || items->len != (guint)n || !divs || divs->len != (guint)n) {
    fprintf(stderr, "bench_index: wrong bucket sizes\n");
    abort();
  }
  kx_node_free(doc);
}

}  // namespace

BENCHMARK(BM_ClassAndTagIndexBuild)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
