// Cookie jars: the bytes are the jar file of a site (the Netscape lines
// libcurl writes), read back as document.cookie text for pages of the site
// and loaded into the site's in-memory jar as a transfer would.
#include <string>

#include "fuzz/fuzz_support.h"
#include "net/kx_net.h"
#include "net/net_internal.h"

static std::string g_jar;

static void quiet(const gchar *, GLogLevelFlags, const gchar *, gpointer) {}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  kx_fuzz_home();
  char *site = kx_url_site_from("https://www.fuzz.test/");
  char *jar = kx_net_cookie_path_for_partition(site);
  g_jar = jar ? jar : "";
  g_free(jar);
  g_free(site);
  // Damaged lines are warned about on every load.
  g_log_set_handler(NULL, G_LOG_LEVEL_WARNING, quiet, NULL);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 256 * 1024 || g_jar.empty()) return 0;
  if (!kx_fuzz_write_file(g_jar, data, size)) abort();
  for (const char *url : {"https://www.fuzz.test/", "http://fuzz.test/a/b/c?d", "https://x.y.fuzz.test:444/a",
                          "https://www.fuzz.test/%2e%2e/"}) {
    char *text = kx_net_cookies_for_js(url);
    g_free(text);
  }
  kx_net_cookie_jar_get(g_jar.c_str());
  kx_net_cookie_jars_free();
  return 0;
}
