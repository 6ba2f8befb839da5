// Cookie jars: the bytes make the jar file of a site (the Netscape lines
// the jar is written in), read as the browser reads it: as document.cookie
// text for pages of the site, and into the site's in-memory jar (through
// libcurl, as its transfers load it), which writes the file again after a
// transfer that got a cookie. With an odd first byte the harness builds
// the lines from the bytes (domain, flags, path, expiry, name and value
// chosen among awkward forms), so that mutations reach the matching rules.
//
// With the second bit of the first byte, the input's lines are also
// written as document.cookie by pages of the site, over the loaded jar.
//
// Checks: document.cookie never holds a line break; a cookie marked
// HttpOnly is never visible to pages, before or after the jar was loaded
// and written back, nor after pages wrote cookies over it.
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
    std::string name = in.text(32);
    std::string value = in.text(64);
    out += "\t" + name + "\t" + value;
    out += flags & 8 ? "\r\n" : "\n";
  }
  return out;
}

// The fields of the lines of `file` marked HttpOnly and of the others, but
// empty ones. The file may hold NUL bytes: the lines after one still count.
static void names_of(const std::string &file, std::set<std::string> *http_only,
                     std::set<std::string> *plain) {
  size_t start = 0;
  while (start < file.size()) {
    size_t end = file.find('\n', start);
    if (end == std::string::npos) end = file.size();
    std::string line = file.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::set<std::string> *into = line.compare(0, 10, "#HttpOnly_") == 0 ? http_only : plain;
    // Every field: a damaged line may be read with its fields shifted.
    for (size_t at = 0;;) {
      size_t tab = line.find('\t', at);
      std::string field = line.substr(at, tab == std::string::npos ? std::string::npos : tab - at);
      if (!field.empty()) into->insert(field);
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
  }
}

// Fails when a page of the site sees a cookie that only HttpOnly lines name.
// Where a field of a line that is not HttpOnly holds "=" or ";", the pairs
// of document.cookie cannot be told apart, and only line breaks are checked.
static void check_visible(const std::set<std::string> &http_only,
                          const std::set<std::string> &plain) {
  int ambiguous = 0;
  for (const std::string &field : plain)
    ambiguous |= field.find_first_of("=;") != std::string::npos;
  for (const char *url : kUrls) {
    char *text = kx_net_cookies_for_js(url);
    if (text && strpbrk(text, "\r\n")) fail("document.cookie holds a line break");
    char **pairs = g_strsplit(text ? text : "", "; ", -1);
    for (char **p = pairs; *p; p++) {
      std::string pair = *p;
      size_t eq = pair.find('=');
      std::string name = pair.substr(0, eq), value = eq == std::string::npos ? "" : pair.substr(eq + 1);
      if (!ambiguous && (http_only.count(name) || http_only.count(value)) &&
          !plain.count(name) && !plain.count(value)) {
        fprintf(stderr, "cookies: %s sees %s\n", url, *p);
        fail("a cookie marked HttpOnly is visible to a page");
      }
    }
    g_strfreev(pairs);
    g_free(text);
  }
}

static void quiet(const gchar *, GLogLevelFlags, const gchar *, gpointer) {}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  kx_fuzz_home();
  kx_net_init();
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
  if (size < 1 || size > 64 * 1024 || g_jar.empty()) return 0;
  std::string file;
  if (data[0] & 1) {
    kx_fuzz_bytes in(data + 1, size - 1);
    file = built_lines(in);
  } else {
    file.assign((const char *)data + 1, size - 1);
  }
  // Jars are held in memory once read: the file is read anew for each input.
  kx_net_cookie_jars_free();
  if (!kx_fuzz_write_file(g_jar, file.data(), file.size())) abort();
  std::set<std::string> http_only, plain;
  names_of(file, &http_only, &plain);
  check_visible(http_only, plain);

  // The site's jar as its transfers load it, written back as after a
  // transfer that received a cookie.
  kx_net_cookie_jars_free();
  kx_net_cookie_jar_save(kx_net_cookie_jar_get(g_jar.c_str()));
  kx_net_cookie_jars_free();
  check_visible(http_only, plain);

  // The input's lines written by a page script over that jar: what a
  // script writes is a cookie line of its own, never a cookie marked
  // HttpOnly, and the jar stays one that reads back whole.
  if (data[0] & 2) {
    kx_net_cookie_jars_free();
    char **lines = g_strsplit(file.c_str(), "\n", 16);
    for (char **l = lines; *l; l++) {
      for (const char *url : kUrls) kx_net_script_set_cookie(url, kUrls[0], *l);
      // What a page wrote it may see, whatever HttpOnly lines name alike.
      std::string pair(*l, strcspn(*l, ";"));
      size_t eq = pair.find('=');
      for (std::string part : {pair.substr(0, eq), eq == std::string::npos ? "" : pair.substr(eq + 1)}) {
        size_t a = part.find_first_not_of(" \t"), b = part.find_last_not_of(" \t");
        if (a != std::string::npos) plain.insert(part.substr(a, b - a + 1));
      }
    }
    g_strfreev(lines);
    check_visible(http_only, plain);
    kx_net_cookie_jars_flush();
    kx_net_cookie_jars_free();
    check_visible(http_only, plain);
  }
  return 0;
}
