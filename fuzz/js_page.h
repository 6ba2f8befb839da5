// For the fuzz targets that drive script objects: a script context with a
// document installed under a URL, as a tab makes one (the caller installs
// the Web API or graphics tables it needs first). Page log lines are
// dropped. The page has no network: whatever its markup or scripts ask
// for (scripts, frames, fetches, sockets) is refused at once, without a
// name looked up (fuzz/no_network.h).
#pragma once

#include "bindings/kx_bindings.h"
#include "core/kx_core.h"
#include "fuzz/no_network.h"
// The targets drive the script host, the Web APIs and the graphics APIs
// from inside, as those libraries do: they read the context record.
#include "script/context_record.h"

struct kx_fuzz_js_page {
  kx_js *js = nullptr;
  kx_node *doc = nullptr;
};

// Makes the context and installs `html` under `url`; with `polyfills` 0 the
// polyfill bundle is left out (the backend objects it would take away stay
// reachable). Returns 1, or 0 when no context can be made.
inline int kx_fuzz_js_page_open(kx_fuzz_js_page *page, const char *html, const char *url,
                                int polyfills) {
  kx_bindings_init();
  kx_fuzz_no_network(NULL);
  if (!polyfills) g_setenv("KX_NO_POLYFILLS", "1", TRUE);
  page->js = kx_js_new(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (!page->js) return 0;
  page->doc = kx_html_parse(html, -1);
  kx_js_run_scripts_in_doc(page->js, page->doc, url);
  if (!polyfills) g_unsetenv("KX_NO_POLYFILLS");
  return 1;
}

// Evaluates `source` and drops its result text.
inline void kx_fuzz_js_run(kx_fuzz_js_page *page, const char *source) {
  g_free(kx_js_eval_source(page->js, source, "fuzz"));
}
