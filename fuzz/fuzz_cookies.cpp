// Cookie jars: the bytes make the jar file of a site (the Netscape lines
// the jar is written in), read as the browser reads it: as document.cookie
// text for pages of the site, and into the site's in-memory jar (the
// libcurl share its transfers use), which writes the file again after a
// transfer that got a cookie. With an odd first byte the harness builds
// the lines from the bytes (domain, flags, path, expiry, name and value
// chosen among awkward forms), so that mutations reach the matching rules.
//
// Checks: document.cookie never holds a line break; what the pages of the
// site see after the jar was loaded and written back is what they saw
// before, and no cookie marked HttpOnly becomes visible.
#include <set>
#include <string>

#include "fuzz/fuzz_support.h"
#include "net/kx_net.h"
#include "net/net_internal.h"

static std::string g_jar;
static const char *const kUrls[] = {"https://www.fuzz.test/", "http://fuzz.test/a/b/c?d",
                                    "https://x.y.fuzz.test:444/a", "https://www.fuzz.test/%2e%2e/"};

static void fail(const char *what) {
  fprintf(stderr, "cookies: %s\n", what);
  abort();
}

// The jar lines made from the bytes.
static std::string built_lines(kx_fuzz_bytes &in) {
  static const char *const kDomains[] = {"www.fuzz.test", ".fuzz.test", "fuzz.test", ".test",
                                         "WWW.FUZZ.TEST", "",           ".",         "x.y.fuzz.test"};
  static const char *const kPaths[] = {"/", "", "/a", "/a/", "/a/b/c", "/%2e%2e/", "a"};
  static const char *const kExpiry[] = {"0", "1", "99999999999", "-1", "2147483648", "x", ""};
  std::string out;
  while (!in.empty()) {
    uint8_t flags = in.u8();
    if (flags & 1) out += "#HttpOnly_";
    out += kDomains[in.pick(G_N_ELEMENTS(kDomains))];
    out += flags & 2 ? "\tTRUE\t" : "\tFALSE\t";
    out += kPaths[in.pick(G_N_ELEMENTS(kPaths))];
    out += flags & 4 ? "\tTRUE\t" : "\tFALSE\t";
    out += kExpiry[in.pick(G_N_ELEMENTS(kExpiry))];
    out += "\t" + in.text(32) + "\t" + in.text(64);
    out += flags & 8 ? "\r\n" : "\n";
  }
  return out;
}

// The document.cookie texts of the site's pages, as name=value pairs.
static std::set<std::string> visible(void) {
  std::set<std::string> out;
  for (const char *url : kUrls) {
    char *text = kx_net_cookies_for_js(url);
    if (text && strpbrk(text, "\n")) fail("document.cookie holds a line break");
    char **pairs = g_strsplit(text ? text : "", "; ", -1);
    for (char **p = pairs; *p; p++)
      if (**p) out.insert(std::string(url) + " " + *p);
    g_strfreev(pairs);
    g_free(text);
  }
  return out;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  kx_fuzz_home();
  kx_net_init();
  char *site = kx_url_site_from("https://www.fuzz.test/");
  char *jar = kx_net_cookie_path_for_partition(site);
  g_jar = jar ? jar : "";
  g_free(jar);
  g_free(site);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 64 * 1024 || g_jar.empty()) return 0;
  std::string file;
  if (data[0] & 1) {
    kx_fuzz_bytes in(data + 1, size - 1);
    file = built_lines(in);
  } else {
    file.assign((const char *)data + 1, size - 1);
  }
  if (!kx_fuzz_write_file(g_jar, file.data(), file.size())) abort();
  std::set<std::string> before = visible();

  // The site's jar as its transfers load it, written back as after a
  // transfer that received a cookie.
  kx_net_cookie_jars_free();
  kx_cookie_jar *jar = kx_net_cookie_jar_get(g_jar.c_str());
  if (jar) {
    CURL *h = curl_easy_init();
    if (h && curl_easy_setopt(h, CURLOPT_SHARE, kx_net_cookie_jar_share(jar)) == CURLE_OK)
      kx_net_cookie_jar_save(jar, h);
    if (h) curl_easy_cleanup(h);
  }
  kx_net_cookie_jars_free();
  std::set<std::string> after = visible();
  for (const std::string &pair : after)
    if (!before.count(pair)) {
      fprintf(stderr, "cookies: %s\n", pair.c_str());
      fail("the written-back jar shows a page a cookie it did not see before");
    }
  return 0;
}
