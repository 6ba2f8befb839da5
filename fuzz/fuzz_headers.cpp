// HTTP response headers as a transfer receives them: the bytes are header
// lines handed one by one, each with its line end, to the network's own
// header callback (net/fetch.cpp) of a hop (first byte: https or http, and
// whether a status line comes first, as libcurl gives it); what the
// callback kept then goes where a response's fields go: the cache's
// freshness from Cache-Control and Expires, the Content-Security-Policy
// parser and its checks, the Refresh reader and the download name from
// Content-Disposition.
//
// Checks: the lines kept for scripts never hold a cookie line; a status
// line forgets the previous response's lines and Location; kept values
// carry no blanks before them and no blanks or line ends after them; an http hop's
// Strict-Transport-Security line records nothing; the Refresh delay and the
// download name stay within their bounds.
#include <string>

#include "fuzz/fuzz_support.h"
#include "net/kx_net.h"
#include "net/net_internal.h"
#include "shell/shell_internal.h"

static const char *const kUrls[] = {
    "https://fuzz.test/a.js", "http://fuzz.test/", "https://cdn.fuzz.test:8443/x/y.png",
    "data:text/plain,x",      "blob:https://fuzz.test/1", "wss://fuzz.test/s", "about:blank",
    "https://xn--nxasmq6b.test/"};

static CURL *g_https = NULL;
static CURL *g_http = NULL;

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

static void fail(const char *what) {
  fprintf(stderr, "headers: %s\n", what);
  abort();
}

// A kept value has no blank before it and no blank or line end after it.
static void check_trimmed(const char *value) {
  if (!value || !*value) return;
  size_t n = strlen(value);
  char last = value[n - 1];
  if (value[0] == ' ' || value[0] == '\t' || last == ' ' || last == '\t' || last == '\r' ||
      last == '\n')
    fail("a kept value is not trimmed");
}

// 1 when a line of `raw` begins with Set-Cookie (any case).
static int holds_cookie_line(const char *raw) {
  for (const char *line = raw; line && *line;) {
    if (g_ascii_strncasecmp(line, "Set-Cookie", 10) == 0) return 1;
    line = strchr(line, '\n');
    if (line) line++;
  }
  return 0;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  kx_fuzz_home();
  kx_net_state_paths_make();
  g_https = curl_easy_init();
  g_http = curl_easy_init();
  if (!g_https || !g_http) abort();
  // The callback asks the handle for the hop's URL, as during a transfer.
  curl_easy_setopt(g_https, CURLOPT_URL, "https://fuzz.test/page");
  curl_easy_setopt(g_http, CURLOPT_URL, "http://plain.fuzz.test/page");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 64 * 1024) return 0;
  uint8_t flags = data[0];
  std::string block((const char *)data + 1, size - 1);
  // libcurl refuses a response whose headers hold a NUL byte.
  block = block.substr(0, block.find('\0'));
  if (flags & 1) block.insert(0, "HTTP/1.1 200 OK\r\n");
  int https = !(flags & 2);
  g_unlink(kx_net_hsts_path());

  kx_response r = {};
  kx_header_capture cap = {};
  cap.slots[0] = &r.content_type;
  cap.slots[1] = &r.content_disposition;
  cap.slots[2] = &r.content_security_policy;
  cap.slots[3] = &r.x_frame_options;
  cap.slots[4] = &r.access_control_allow_origin;
  cap.slots[5] = &r.refresh;
  cap.allow_credentials = &r.access_control_allow_credentials;
  cap.raw = g_string_new(NULL);
  cap.curl = https ? g_https : g_http;
  cap.insecure = (flags & 4) != 0;
  for (std::string line : kx_fuzz_header_lines(block)) {
    if (kx_net_header_line(&line[0], 1, line.size(), &cap) != line.size())
      fail("the callback did not take the whole line");
    if (g_ascii_strncasecmp(line.c_str(), "HTTP/", 5) == 0 && (cap.location || cap.raw->len))
      fail("a status line kept the previous response's lines");
    if (g_ascii_strncasecmp(line.c_str(), "HTTP/", 5) == 0 &&
        (r.access_control_allow_origin || r.access_control_allow_credentials))
      fail("a status line kept the previous response's CORS answer");
  }
  if (holds_cookie_line(cap.raw->str)) fail("a cookie line is kept for scripts");
  for (const char *v : {r.content_type, r.content_disposition, r.content_security_policy,
                        r.x_frame_options, r.access_control_allow_origin,
                        r.access_control_allow_credentials, r.refresh, cap.etag,
                        cap.last_modified, cap.cache_control, cap.expires, cap.location})
    check_trimmed(v);
  if (!https && kx_net_hsts_should_upgrade("plain.fuzz.test"))
    fail("an http hop's Strict-Transport-Security was recorded");
  if (cap.insecure && kx_net_hsts_should_upgrade("fuzz.test"))
    fail("an unverified hop's Strict-Transport-Security was recorded");

  kx_cache_freshness(cap.cache_control, cap.expires, 1700000000);
  if (r.content_security_policy) check_policy(r.content_security_policy);
  if (r.refresh) {
    guint seconds = 0;
    char *target = NULL;
    kx_refresh_parse(r.refresh, &seconds, &target);
    if (seconds > 600) fail("a refresh waits longer than ten minutes");
    g_free(target);
  }
  if (r.content_disposition) {
    char *name =
        kx_download_file_name(r.content_disposition, "https://fuzz.test/dir/file%20name.bin?x=1");
    // The suggested name is one safe file name.
    if (!name || strchr(name, '/') || strlen(name) > 255 || !g_utf8_validate(name, -1, NULL))
      fail("the download name is not one safe file name");
    g_free(name);
  }

  for (char **slot : cap.slots) g_free(*slot);
  g_free(r.access_control_allow_credentials);
  g_free(cap.etag);
  g_free(cap.last_modified);
  g_free(cap.cache_control);
  g_free(cap.expires);
  g_free(cap.location);
  g_string_free(cap.raw, TRUE);
  return 0;
}
