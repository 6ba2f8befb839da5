// The event-test page of tests/script with the Web API natives installed
// before its script context is made, and the same page with its document
// installed at a URL, as a tab has it.
#pragma once

#include <glib.h>

#include <string>

#include "tests/script/event_page.h"
#include "webapi/kx_webapi.h"

struct kx_webapi_ready {
  kx_webapi_ready() { kx_webapi_init(); }
};

struct kx_webapi_page : kx_webapi_ready, kx_event_page {
  explicit kx_webapi_page(const char *html) : kx_webapi_ready(), kx_event_page(html) {}
};

// The page with its document installed at `url`: the polyfill bundle runs
// (Blob, File, IndexedDB over its backend). IndexedDB keeps its files under
// the data folder of the process's environment.
struct kx_webapi_installed_page : kx_webapi_page {
  kx_webapi_installed_page(const char *html, const char *url) : kx_webapi_page(html) {
    kx_js_run_scripts_in_doc(js(), doc, url);
  }
  // Runs the main loop until `expr` is true (at most `seconds`); its last
  // answer.
  std::string wait_for(const char *expr, int seconds = 20) {
    int64_t end = g_get_monotonic_time() + (int64_t)seconds * G_USEC_PER_SEC;
    std::string answer;
    while ((answer = eval(expr)) != "true" && g_get_monotonic_time() < end)
      if (!g_main_context_iteration(NULL, FALSE)) g_usleep(1000);
    return answer;
  }
};

// The IndexedDB file of database `name` for pages of `origin` (no trailing
// slash), under the data folder `data_home`.
inline std::string kx_idb_test_file(const std::string &data_home, const char *origin,
                                    const char *name) {
  char *dir = g_compute_checksum_for_string(G_CHECKSUM_SHA256, origin, -1);
  char *file = g_compute_checksum_for_string(G_CHECKSUM_SHA256, name, -1);
  std::string path = data_home + "/kestrava/indexeddb/" + dir + "/" + file + ".sqlite";
  g_free(dir);
  g_free(file);
  return path;
}
