// HTTP response headers: the bytes are a header block ("Name: value" lines)
// whose values go to the readers the engine has for them: the cache's
// freshness from Cache-Control and Expires, the Content-Security-Policy
// parser and its checks, the Refresh reader and the download name from
// Content-Disposition.
#include <string>

#include "fuzz/fuzz_support.h"
#include "net/kx_net.h"
#include "net/net_internal.h"
#include "shell/shell_internal.h"

static const char *const kUrls[] = {
    "https://fuzz.test/a.js", "http://fuzz.test/", "https://cdn.fuzz.test:8443/x/y.png",
    "data:text/plain,x",      "blob:https://fuzz.test/1", "wss://fuzz.test/s", "about:blank",
    "https://xn--nxasmq6b.test/"};

static void check_policy(const char *value) {
  kx_csp_policy *policy = kx_csp_parse(value);
  const char *page = "https://fuzz.test/page";
  for (int kind = 0; kind < KX_CSP_KIND_COUNT; kind++)
    for (const char *url : kUrls) {
      kx_csp_allows(policy, kind, url, page);
      kx_csp_allows_with_nonce(policy, kind, url, page, "abc");
    }
  kx_csp_script_allowed(policy, kUrls[0], page, "abc", KX_CSP_SCRIPT_INSERTED);
  kx_csp_inline_script_allowed(policy, "alert(1)", 8, "abc");
  kx_csp_inline_script_allowed(policy, value, strlen(value), NULL);
  kx_csp_inline_event_handler_allowed(policy);
  kx_csp_javascript_url_allowed(policy);
  kx_csp_free(policy);
}

static int named(const std::string &line, const char *name, std::string *value) {
  size_t n = strlen(name);
  if (line.size() < n + 1 || g_ascii_strncasecmp(line.c_str(), name, n) != 0 || line[n] != ':')
    return 0;
  size_t start = line.find_first_not_of(" \t", n + 1);
  *value = start == std::string::npos ? "" : line.substr(start);
  while (!value->empty() && (value->back() == '\r' || value->back() == ' ')) value->pop_back();
  return 1;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  kx_fuzz_home();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 64 * 1024) return 0;
  std::string block((const char *)data, size);
  block = block.substr(0, block.find('\0'));
  std::string cache_control, expires, value;
  int have_cc = 0, have_expires = 0;
  size_t at = 0;
  while (at <= block.size()) {
    size_t end = block.find('\n', at);
    if (end == std::string::npos) end = block.size();
    std::string line = block.substr(at, end - at);
    at = end + 1;
    if (named(line, "Cache-Control", &value)) {
      cache_control = value;
      have_cc = 1;
    } else if (named(line, "Expires", &value)) {
      expires = value;
      have_expires = 1;
    } else if (named(line, "Content-Security-Policy", &value)) {
      check_policy(value.c_str());
    } else if (named(line, "Refresh", &value)) {
      guint seconds = 0;
      char *target = NULL;
      kx_refresh_parse(value.c_str(), &seconds, &target);
      if (seconds > 600) abort();
      g_free(target);
    } else if (named(line, "Content-Disposition", &value)) {
      char *name = kx_download_file_name(value.c_str(), "https://fuzz.test/dir/file%20name.bin?x=1");
      // The suggested name is one safe file name.
      if (!name || strchr(name, '/') || strlen(name) > 255 || !g_utf8_validate(name, -1, NULL))
        abort();
      g_free(name);
    }
  }
  kx_cache_freshness(have_cc ? cache_control.c_str() : NULL, have_expires ? expires.c_str() : NULL,
                     1700000000);
  return 0;
}
