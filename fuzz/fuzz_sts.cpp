// Strict-Transport-Security values as the network's header callback sees
// them: the bytes are values (one per line) each handed as a
// "Strict-Transport-Security:" line to the callback of an https hop to one
// of a few hosts (first byte), which records them in the HSTS file; the
// upgrade questions of the request routine then read the table back.
//
// Checks: a value that names no max-age records nothing; a record covers
// subdomains only when its value said includeSubDomains; an IP address is
// never recorded; a closing "max-age=0" from the same host removes it.
#include <string>

#include "fuzz/fuzz_support.h"
#include "net/kx_net.h"
#include "net/net_internal.h"

static const char *const kHosts[] = {"fuzz.test", "WWW.Fuzz.Test", "127.0.0.1", "[::1]",
                                     "xn--nxasmq6b.test", "a.b.c.fuzz.test"};
static CURL *g_handles[G_N_ELEMENTS(kHosts)];

static void fail(const char *what, const std::string &value) {
  fprintf(stderr, "sts: %s (value \"%s\")\n", what, value.c_str());
  abort();
}

static int contains_ci(const std::string &text, const char *needle) {
  char *lower = g_ascii_strdown(text.c_str(), -1);
  int found = strstr(lower, needle) != NULL;
  g_free(lower);
  return found;
}

static void hand_line(CURL *handle, const std::string &value) {
  kx_header_capture cap = {};
  char *slots[6] = {};
  for (int i = 0; i < 6; i++) cap.slots[i] = &slots[i];
  cap.raw = g_string_new(NULL);
  cap.curl = handle;
  std::string line = "Strict-Transport-Security:" + value + "\r\n";
  kx_net_header_line(&line[0], 1, line.size(), &cap);
  for (char *s : slots) g_free(s);
  g_string_free(cap.raw, TRUE);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  kx_fuzz_home();
  kx_net_state_paths_make();
  for (size_t i = 0; i < G_N_ELEMENTS(kHosts); i++) {
    g_handles[i] = curl_easy_init();
    if (!g_handles[i]) abort();
    std::string url = std::string("https://") + kHosts[i] + "/p";
    curl_easy_setopt(g_handles[i], CURLOPT_URL, url.c_str());
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 16 * 1024) return 0;
  size_t which = data[0] % G_N_ELEMENTS(kHosts);
  CURL *handle = g_handles[which];
  char *lower = g_ascii_strdown(kHosts[which], -1);
  std::string host = lower;
  g_free(lower);
  int ip = host[0] == '[' || g_hostname_is_ip_address(host.c_str());
  std::string text((const char *)data + 1, size - 1);
  text = text.substr(0, text.find('\0'));
  g_unlink(kx_net_hsts_path());
  kx_net_hsts_should_upgrade(host.c_str());
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string value = text.substr(at, end - at);
    at = end + 1;
    int before = kx_net_hsts_should_upgrade(host.c_str());
    int sub_before = kx_net_hsts_should_upgrade(("sub." + host).c_str());
    hand_line(handle, value);
    int after = kx_net_hsts_should_upgrade(host.c_str());
    int sub_after = kx_net_hsts_should_upgrade(("sub." + host).c_str());
    if (ip && after) fail("an IP address was recorded", value);
    if (!contains_ci(value, "max-age") && (after != before || sub_after != sub_before))
      fail("a value without max-age changed the table", value);
    if (sub_after && !sub_before && !contains_ci(value, "includesubdomains"))
      fail("subdomains are covered without includeSubDomains", value);
  }
  GPtrArray *entries = kx_net_hsts_entries();
  g_ptr_array_unref(entries);
  hand_line(handle, " max-age=0");
  if (kx_net_hsts_should_upgrade(host.c_str()) ||
      kx_net_hsts_should_upgrade(("sub." + host).c_str()))
    fail("max-age=0 left the host recorded", text);
  return 0;
}
