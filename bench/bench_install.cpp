// Document install, the way a page of the headless runner or a tab gets it:
// a fresh script context, the install of a small parsed page, and the
// teardown, with and without the polyfill bundle (KX_NO_POLYFILLS). The
// bundle's bytecode comes from the compiled-script cache after the first
// install, as in a browser process. Goal: with the bundle at most 5 ms more
// than without it. A third run installs with the bundle and then touches
// every family the bundle defines on first use, to show what a page that
// uses them all pays on top. The last two start each install with an empty
// in-memory cache, as the first page of a new process does (the bytecode
// comes from the cache's files).
#include <benchmark/benchmark.h>

#include <ftw.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "bindings/kx_bindings.h"
#include "webapi/kx_webapi.h"

namespace {

const char k_page[] =
    "<!doctype html><html><head><title>t</title></head><body><h1>Title</h1>"
    "<p class=a>Some <em>text</em> and a <a href='#x'>link</a>.</p><ul><li>1</li><li>2</li>"
    "</ul><div id=x></div></body></html>";

// Reads one name of every family that the bundle may define on first use.
const char k_touch_all[] =
    "[typeof Intl.NumberFormat, typeof ReadableStream, typeof indexedDB, typeof Headers, "
    "typeof Blob, typeof TreeWalker, typeof DOMRect, typeof CSSStyleSheet, typeof scheduler, "
    "typeof trustedTypes, typeof cookieStore, typeof navigation, typeof MediaMetadata, "
    "typeof ReportingObserver, typeof visualViewport, typeof CompressionStream].join()";

char *g_cache_dir = NULL;

int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
  g_remove(path);
  return 0;
}

void remove_cache_dir() {
  if (g_cache_dir) nftw(g_cache_dir, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  g_free(g_cache_dir);
  g_cache_dir = NULL;
}

void setup_process() {
  static int done = 0;
  if (done) return;
  done = 1;
  // Fixed allocator thresholds: the dynamic ones otherwise make the figures
  // depend on which runs came before (each install maps and trims the large
  // blocks of a whole engine runtime).
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
  // The disk half of the compiled-script cache goes to a folder of its own,
  // removed when the process exits.
  g_cache_dir = g_dir_make_tmp("kx-bench-install-XXXXXX", NULL);
  if (g_cache_dir) {
    g_setenv("XDG_CACHE_HOME", g_cache_dir, TRUE);
    atexit(remove_cache_dir);
  }
  kx_bindings_init();
  kx_webapi_init();
  kx_bcache_init();
}

// Log lines of the page (a family that fails to define itself logs one):
// shown for the first install of each run, dropped afterwards.
int g_show_log = 0;
void log_line(const char *line, void *) {
  if (g_show_log) fprintf(stderr, "bench_install: page said: %s\n", line);
}

// One page: context, install, optional script, teardown.
void install_once(const char *after) {
  kx_js *js = kx_js_new(log_line, nullptr, nullptr, nullptr, nullptr, nullptr);
  kx_node *doc = kx_html_parse(k_page, -1);
  kx_js_run_scripts_in_doc(js, doc, "https://example.test/");
  if (after) {
    char *out = kx_js_eval_source(js, after, "bench");
    if (!out || g_str_has_prefix(out, "error")) {
      fprintf(stderr, "bench_install: %s\n", out ? out : "(null)");
      abort();
    }
    g_free(out);
  }
  kx_js_free(js);
  kx_node_free(doc);
}

// `fresh_process`: the in-memory cache is emptied before every install.
void run_installs(benchmark::State &state, int with_bundle, const char *after,
                  int fresh_process = 0) {
  setup_process();
  if (with_bundle)
    g_unsetenv("KX_NO_POLYFILLS");
  else
    g_setenv("KX_NO_POLYFILLS", "1", TRUE);
  g_show_log = 1;
  install_once(after);  // fills the compiled-script cache
  g_show_log = 0;
  for (auto _ : state) {
    if (fresh_process) {
      kx_bcache_shutdown();
      kx_bcache_init();
    }
    install_once(after);
  }
  g_unsetenv("KX_NO_POLYFILLS");
}

void BM_InstallWithoutBundle(benchmark::State &state) { run_installs(state, 0, nullptr); }
BENCHMARK(BM_InstallWithoutBundle)->Unit(benchmark::kMillisecond);

void BM_InstallWithBundle(benchmark::State &state) { run_installs(state, 1, nullptr); }
BENCHMARK(BM_InstallWithBundle)->Unit(benchmark::kMillisecond);

void BM_InstallWithBundleTouchAll(benchmark::State &state) {
  run_installs(state, 1, k_touch_all);
}
BENCHMARK(BM_InstallWithBundleTouchAll)->Unit(benchmark::kMillisecond);

void BM_FirstInstallWithoutBundle(benchmark::State &state) {
  run_installs(state, 0, nullptr, 1);
}
BENCHMARK(BM_FirstInstallWithoutBundle)->Unit(benchmark::kMillisecond);

void BM_FirstInstallWithBundle(benchmark::State &state) { run_installs(state, 1, nullptr, 1); }
BENCHMARK(BM_FirstInstallWithBundle)->Unit(benchmark::kMillisecond);

}  // namespace
