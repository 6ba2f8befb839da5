// URLs: the bytes up to the first LF are a base, the rest a reference
// (without a LF the whole input is the reference against a fixed base). The
// reference is resolved, taken apart and serialised in every form; a
// serialised URL must come back unchanged when it is parsed again.
#include <string>

#include "fuzz/fuzz_support.h"
#include "url/kx_url.h"

// Whether AGAIN is HREF less the empty first segment of its path ("h:////|"
// came back as "h:///|", "x:/.//\%A0" as "x:/\%A0"). The URL library drops
// that segment when the next one holds a character it escapes or one of
// "[", "]", "\", "^" and "|": a known fault of that library (known/url/),
// left out here so the run finds others.
static int lost_empty_segment(const char *href, const char *again) {
  const char *p = strchr(href, ':');
  if (!p) return 0;
  p++;
  if (p[0] == '/' && p[1] == '/') p += 2 + strcspn(p + 2, "/?#");
  size_t cut = strncmp(p, "/.//", 4) == 0 ? 3 : strncmp(p, "//", 2) == 0 ? 1 : 0;
  if (!cut) return 0;
  std::string shorter(href, p - href);
  shorter += p + cut;
  return shorter == again;
}

// Whether HREF holds a "%" that does not start an escape ("https://h/%\x08"
// gives "https://h/%", "https://h/a/%\x08/x" keeps the raw byte): the URL
// library leaves the character after such a "%" unescaped or drops it, a
// known fault of that library (known/url/), left out here as well.
static int has_bare_percent(const char *href) {
  for (const char *p = strchr(href, '%'); p; p = strchr(p + 1, '%'))
    if (!g_ascii_isxdigit(p[1]) || !g_ascii_isxdigit(p[2])) return 1;
  return 0;
}

static void check_round_trip(const char *href) {
  if (!href || has_bare_percent(href)) return;
  char *again = kx_url_resolve(NULL, href);
  // A serialisation is a URL in its final form: parsing it again gives it back.
  if (!again || (strcmp(again, href) != 0 && !lost_empty_segment(href, again))) {
    fprintf(stderr, "url round trip: \"%s\" came back as \"%s\"\n", href, again ? again : "(null)");
    abort();
  }
  g_free(again);
}

static void take_apart(const char *url) {
  kx_url_parts *parts = kx_url_parts_new(url);
  if (parts) {
    kx_idn_label_check_range(parts->hostname, strlen(parts->hostname));
    check_round_trip(parts->href);
  }
  kx_url_parts_free(parts);
  g_free(kx_url_to_ascii(url));
  g_free(kx_url_to_display(url));
  g_free(kx_url_origin_from(url));
  g_free(kx_url_host_from(url));
  g_free(kx_url_site_from(url));
  g_free(kx_mobile_rewrite_url(url));
  kx_url_is_same_site(url, "https://fuzz.test/");
  kx_url_same_origin(url, "https://fuzz.test");
  kx_url_is_valid_absolute(url);
  kx_url_is_http_or_https(url);
  g_free(kx_net_proxy_mask(url));
  const char *start = NULL, *end = NULL;
  kx_net_proxy_password_span(url, &start, &end);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  kx_fuzz_home();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 16 * 1024) return 0;
  std::string all((const char *)data, size);
  all = all.substr(0, all.find('\0'));
  size_t cut = all.find('\n');
  std::string base = cut == std::string::npos ? "https://user:pw@fuzz.test:8080/a/b?q#f" : all.substr(0, cut);
  std::string reference = cut == std::string::npos ? all : all.substr(cut + 1);

  take_apart(reference.c_str());
  char *resolved = kx_url_resolve(base.c_str(), reference.c_str());
  if (resolved) {
    take_apart(resolved);
    check_round_trip(resolved);
  }
  g_free(resolved);
  return 0;
}
