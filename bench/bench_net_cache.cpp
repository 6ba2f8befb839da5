// The HTTP disk cache: a fresh hit of a 100 KB body against the same
// request answered by a loopback server (the hit should cost at most a
// tenth), and storing 2,500 to 10,000 entries into a cache that is full
// from the start (the cost per store must not grow with the count).
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "core/kx_core.h"
#include "net/kx_net.h"
#include "tests/support/http_server.h"
#include "tests/support/net_home.h"

namespace {

kx_test_net_home g_home("kx-bench-cache");

struct Setup {
  kx_test_http *server = NULL;
  Setup() {
    kx_config_init();
    kx_net_init();
    kx_cache_init();
    server = kx_test_http_start(NULL);
    if (!server) {
      fprintf(stderr, "bench_net_cache: no loopback server\n");
      abort();
    }
    static const char *const fresh[] = {"Cache-Control: max-age=3600", NULL};
    static const char *const uncached[] = {"Cache-Control: no-store", NULL};
    kx_test_http_reply reply = {};
    reply.generated_len = 100 * 1024;
    reply.headers = fresh;
    kx_test_http_route(server, "/cached", &reply);
    reply.headers = uncached;
    kx_test_http_route(server, "/network", &reply);
  }
  std::string url(const char *path) { return std::string(kx_test_http_base_url(server)) + path; }
};

Setup &setup() {
  static Setup s;
  return s;
}

void fetch_100k(benchmark::State &state, const char *path) {
  std::string url = setup().url(path);
  kx_response_free(kx_fetch_sync(url.c_str(), NULL, NULL, 10, NULL, NULL));
  int before = kx_test_http_request_count(setup().server);
  for (auto _ : state) {
    kx_response *r = kx_fetch_sync(url.c_str(), NULL, NULL, 10, NULL, NULL);
    if (!r || r->status != 200 || r->body->len != 100 * 1024) {
      fprintf(stderr, "bench_net_cache: bad response for %s\n", path);
      abort();
    }
    kx_response_free(r);
  }
  state.counters["requests"] = kx_test_http_request_count(setup().server) - before;
}

void BM_CacheHit100K(benchmark::State &state) { fetch_100k(state, "/cached"); }
void BM_LoopbackRequest100K(benchmark::State &state) { fetch_100k(state, "/network"); }

// Every round starts from a cache filled to its 1 MiB cap and stores N new
// entries of 1 KiB, each of which evicts the oldest.
void BM_StoreOverFullCache(benchmark::State &state) {
  setup();
  kx_config_mut()->cache_cap_mb = 1;
  int n = (int)state.range(0);
  kx_response r = {};
  r.status = 200;
  r.final_url = (char *)"http://bench.test/";
  r.content_type = (char *)"text/plain";
  r.body = g_byte_array_new();
  g_byte_array_set_size(r.body, 1024);
  memset(r.body->data, 'x', 1024);
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    kx_cache_clear();
    for (int i = 0; i < 1000; i++) {
      std::string url = "http://bench.test/fill/" + std::to_string(i);
      kx_cache_put(url.c_str(), "p", &r, NULL, NULL, "max-age=3600", NULL, NULL, NULL);
    }
    round++;
    state.ResumeTiming();
    for (int i = 0; i < n; i++) {
      std::string url = "http://bench.test/" + std::to_string(round) + "/" + std::to_string(i);
      kx_cache_put(url.c_str(), "p", &r, NULL, NULL, "max-age=3600", NULL, NULL, NULL);
    }
  }
  state.SetComplexityN(n);
  state.counters["per_store"] =
      benchmark::Counter((double)n * (double)state.iterations(),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  g_byte_array_unref(r.body);
  kx_cache_clear();
  kx_config_mut()->cache_cap_mb = 256;
}

}  // namespace

BENCHMARK(BM_CacheHit100K)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoopbackRequest100K)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StoreOverFullCache)
    ->Arg(2500)
    ->Arg(5000)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
