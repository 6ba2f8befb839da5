// URL helpers: resolution, ASCII and display forms, the mixed-script rule,
// origins, hosts, sites, parts, validity, memory use over many calls and use
// from several threads.
#include "url/kx_url.h"
#include "tests/support/sanitizer.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// Freed blocks wait in AddressSanitizer's quarantine (256 MB by default)
// before they are reused, which the memory tests would read as growth. A small
// quarantine still catches use after free but lets the resident size settle.
extern "C" const char *__asan_default_options() { return "quarantine_size_mb=4"; }
#endif

namespace {

// Compares an owned result with the expectation (NULL for none) and frees it.
void expect_owned(char *got, const char *want, const std::string &what) {
  if (!want)
    EXPECT_EQ(got, nullptr) << what << " gave \"" << got << "\"";
  else if (!got)
    ADD_FAILURE() << what << " gave NULL, wanted \"" << want << "\"";
  else
    EXPECT_STREQ(got, want) << what;
  g_free(got);
}

std::string show(const char *s) {
  if (!s) return "NULL";
  std::string quoted = "\"";
  quoted += s;
  quoted += '"';
  return quoted;
}

// Resident pages of this process in kB.
long rss_kb(void) {
  long size = 0, resident = 0;
  FILE *f = fopen("/proc/self/statm", "r");
  if (!f) return -1;
  if (fscanf(f, "%ld %ld", &size, &resident) != 2) resident = -1;
  fclose(f);
  return resident < 0 ? -1 : resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct StrCase {
  const char *in;
  const char *want;
};

struct PairCase {
  const char *a;
  const char *b;
  const char *want;
};

TEST(UrlHttpPrefix, PrefixTestIsCaseSensitive) {
  struct {
    const char *text;
    int want;
  } cases[] = {
      {"http://a", 1},           {"https://a", 1},   {"http://", 1},   {"https://", 1},
      {"http:/", 0},             {"https:/", 0},     {"http:/x", 0},   {"https:/x", 0},
      {"HTTP://example.com", 0}, {"Https://x", 0},   {"ftp://x", 0},   {"httpss://x", 0},
      {"", 0},                   {nullptr, 0},
  };
  for (const auto &c : cases) EXPECT_EQ(kx_url_is_http_or_https(c.text), c.want) << show(c.text);
}

TEST(UrlResolve, ResolvesAgainstBase) {
  PairCase cases[] = {
      // base, reference, result
      {"http://h.example/a/b/c", "../d", "http://h.example/a/d"},
      {"https://example.com/dir/page.html", "img/x.png", "https://example.com/dir/img/x.png"},
      {"https://example.com/dir/page.html", "/root", "https://example.com/root"},
      {"https://example.com/dir/page.html?q=1", "#top", "https://example.com/dir/page.html?q=1#top"},
      {"https://example.com/dir/page.html", "?x=2", "https://example.com/dir/page.html?x=2"},
      {"https://example.com/a/", "//cdn.example.org/lib.js", "https://cdn.example.org/lib.js"},
      {"https://example.com/a/", "HTTP://Other.EXAMPLE:80/Path", "http://other.example/Path"},
      {"https://example.com/a/", "a b", "https://example.com/a/a%20b"},
      {"https://example.com/a/b", "../../../../x", "https://example.com/x"},
      // data: and about: references come back untouched, base or not.
      {"https://example.com/", "data:text/plain,hi%20there", "data:text/plain,hi%20there"},
      {"https://example.com/", "data:", "data:"},
      {"https://example.com/", "about:blank", "about:blank"},
      {nullptr, "data:,A B", "data:,A B"},
      {"https://example.com/", "DATA:text/plain,x", "data:text/plain,x"},
      // Without a usable base the reference stands alone.
      {nullptr, "HTTPS://EXAMPLE.COM", "https://example.com/"},
      {"", "https://example.com/x", "https://example.com/x"},
      {"not a base", "https://example.com/x", "https://example.com/x"},
      {"not a base", "relative/path", nullptr},
      {nullptr, "relative/path", nullptr},
      {"", "/x", nullptr},
      // References that do not parse, and missing references.
      {"https://example.com/", "http://exa mple.com/", nullptr},
      {"https://example.com/", "http://[::1/", nullptr},
      {"https://example.com/", "https://example.com:99999/", nullptr},
      {"https://example.com/", "", nullptr},
      {"https://example.com/", nullptr, nullptr},
      {nullptr, nullptr, nullptr},
  };
  for (const auto &c : cases)
    expect_owned(kx_url_resolve(c.a, c.b), c.want, "resolve(" + show(c.a) + ", " + show(c.b) + ")");
}

// A host written with percent-escapes is lower case like any other, so its
// serialisation parses back unchanged (the fuzzer's inputs are the fixtures).
TEST(UrlResolve, EscapedHostsAreLowerCaseAndStable) {
  for (const char *name : {"escaped-dot-keeps-host-case", "escaped-dot-keeps-host-case-relative"}) {
    gchar *text = NULL;
    std::string path = std::string(KX_TEST_DATA_DIR) + "/../fuzz/regress/url/" + name;
    ASSERT_TRUE(g_file_get_contents(path.c_str(), &text, NULL, NULL)) << path;
    char *once = kx_url_resolve("https://user:pw@fuzz.test:8080/a/b?q#f", text);
    ASSERT_NE(once, nullptr) << name;
    char *twice = kx_url_resolve(NULL, once);
    EXPECT_STREQ(twice, once) << name;
    char *host = kx_url_host_from(once);
    char *lower = g_ascii_strdown(host, -1);
    EXPECT_STREQ(host, lower) << name;
    g_free(lower);
    g_free(host);
    g_free(twice);
    g_free(once);
    g_free(text);
  }
  expect_owned(kx_url_resolve("https://fuzz.test/", "///o%2eA/"), "https://o.a/", "escaped dot");
  expect_owned(kx_url_resolve(NULL, "http://Ex%41mple.COM/P"), "http://example.com/P", "escaped letter");
  expect_owned(kx_url_origin_from("https://o%2eA:8443/"), "https://o.a:8443", "origin");
}

// A byte that is not part of valid UTF-8 (a raw Location header, say) is
// written as a percent-escape in place; what follows it is parsed as usual:
// the query stays a query and is escaped, and the result parses back
// unchanged (the fuzzer's inputs are the fixtures).
TEST(UrlResolve, BytesThatAreNotUtf8AreEscapedInPlace) {
  PairCase cases[] = {
      {NULL, "a:b\xEE? c", "a:b%EE?%20c"},
      {NULL, "a:b\xEE#`x", "a:b%EE#%60x"},
      {NULL, "https://h.test/\xEE? c", "https://h.test/%EE?%20c"},
      {NULL, "https://h.test/\xC3\xA9\xEE\xC3", "https://h.test/%C3%A9%EE%C3"},
      {"https://h.test/d/", "\xEEx?q#\xFF", "https://h.test/d/%EEx?q#%FF"},
      {NULL, "https://\xEE.test/", NULL},
  };
  for (const auto &c : cases) {
    std::string what = "resolve(" + show(c.a) + ", " + show(c.b) + ")";
    char *once = kx_url_resolve(c.a, c.b);
    if (once) expect_owned(kx_url_resolve(NULL, once), once, what + " parsed again");
    expect_owned(once, c.want, what);
  }
  for (const char *name : {"byte-not-utf8-leaves-query-unescaped", "byte-not-utf8-leaves-fragment-unescaped",
                           "fragment-space-of-opaque-path-url"}) {
    gchar *text = NULL;
    std::string path = std::string(KX_TEST_DATA_DIR) + "/../fuzz/regress/url/" + name;
    ASSERT_TRUE(g_file_get_contents(path.c_str(), &text, NULL, NULL)) << path;
    char *once = kx_url_resolve("https://user:pw@fuzz.test:8080/a/b?q#f", text);
    ASSERT_NE(once, nullptr) << name;
    EXPECT_EQ(strchr(once, ' '), nullptr) << once;
    expect_owned(kx_url_resolve(NULL, once), once, name);
    g_free(once);
    g_free(text);
  }
}

TEST(UrlToAscii, WritesHostsInPunycodeAndCopiesLocalSchemes) {
  StrCase cases[] = {
      {"http://пример.рф/путь", "http://xn--e1afmkfd.xn--p1ai/%D0%BF%D1%83%D1%82%D1%8C"},
      {"https://BÜCHER.de/", "https://xn--bcher-kva.de/"},
      {"https://example.com", "https://example.com/"},
      {"file:///tmp/ä b", "file:///tmp/ä b"},
      {"about:Blank", "about:Blank"},
      {"data:text/html,<b>ü</b>", "data:text/html,<b>ü</b>"},
      {"http://exa mple.com/", nullptr},
      {"", nullptr},
      {nullptr, nullptr},
  };
  for (const auto &c : cases) expect_owned(kx_url_to_ascii(c.in), c.want, "to_ascii(" + show(c.in) + ")");
}

TEST(UrlToDisplay, ShowsUnicodeOnlyForSingleScriptLabels) {
  StrCase cases[] = {
      // Cyrillic only: Unicode.
      {"http://xn--e1afmkfd.xn--p1ai/path", "http://пример.рф/path"},
      {"https://пример.рф/", "https://пример.рф/"},
      {"http://user:pw@xn--e1afmkfd.xn--p1ai:8080/a?b#c", "http://user:pw@пример.рф:8080/a?b#c"},
      // Cyrillic with Latin letters, or with ASCII digits, in one label: ASCII.
      {"http://раypal.com/", "http://xn--ypal-43d9g.com/"},
      {"http://xn--ypal-43d9g.com/", "http://xn--ypal-43d9g.com/"},
      {"http://пример1.рф/", "http://xn--1-itbiqngd.xn--p1ai/"},
      // One bad label turns the whole host to ASCII.
      {"http://раypal.пример.рф/", "http://xn--ypal-43d9g.xn--e1afmkfd.xn--p1ai/"},
      // An "@" in the path is not user info: the host is still checked.
      {"http://раypal.com/a@b", "http://xn--ypal-43d9g.com/a@b"},
      {"http://раypal.com:81/", "http://xn--ypal-43d9g.com:81/"},
      // Han with Hiragana passes; Hangul with Katakana does not.
      {"http://日本ひらがな.jp/", "http://日本ひらがな.jp/"},
      {"http://xn--v8j0cwa6g1563acvb.jp/", "http://日本ひらがな.jp/"},
      {"http://한국カタカナ.jp/", "http://xn--lcka3d1b3705irc0b.jp/"},
      // Plain hosts and addresses are shown as serialised.
      {"https://Example.COM", "https://example.com/"},
      {"http://[::1]:8080/x", "http://[::1]:8080/x"},
      {"http://127.0.0.1/", "http://127.0.0.1/"},
      // Not http(s) by the prefix test, or not parsable: unchanged copy.
      {"ftp://xn--e1afmkfd.xn--p1ai/", "ftp://xn--e1afmkfd.xn--p1ai/"},
      {"HTTP://xn--e1afmkfd.xn--p1ai/", "HTTP://xn--e1afmkfd.xn--p1ai/"},
      {"file:///tmp/x", "file:///tmp/x"},
      {"example.com", "example.com"},
      {"http://exa mple.com/", "http://exa mple.com/"},
      {"", nullptr},
      {nullptr, nullptr},
  };
  for (const auto &c : cases)
    expect_owned(kx_url_to_display(c.in), c.want, "to_display(" + show(c.in) + ")");
}

TEST(IdnLabelCheck, MixedScriptRule) {
  struct {
    const char *host;
    int want;
  } cases[] = {
      {"", 1},
      {"example.com", 1},
      {"пример.рф", 1},
      {"пример.com", 1},              // scripts may differ between labels
      {"пример1", 0},                 // Cyrillic with an ASCII digit
      {"пример-тест", 0},             // ASCII hyphen counts as Latin too
      {"раypal", 0},                  // Cyrillic with Latin letters
      {"пα", 0},                      // two other scripts
      {"п中", 0},                     // other script with Han
      {"пひ", 0},                     // other script with kana
      {"αβγ\xcc\x81", 1},             // combining accent (Inherited) ignored
      {"ελλ·ηνικά", 1},               // middle dot (Common) ignored
      {"bücher", 1},                  // Latin beyond ASCII
      {"日本ひらがな", 1},            // Han and Hiragana
      {"カタカナ中文", 1},            // Katakana and Han
      {"abcカタカナ", 1},             // Latin and Katakana
      {"ひらがなカタカナ", 1},        // both kana count as one group
      {"한국어abc中", 1},             // Hangul with Latin and Han
      {"ㄅㄆ中文", 1},                // Bopomofo and Han
      {"한국カタカナ", 0},            // Hangul and Katakana
      {"ㄅひ", 0},                    // Bopomofo and Hiragana
      {"한ㄅ", 0},                    // Hangul and Bopomofo
      {"ok.한국カタカナ.jp", 0},      // one failing label fails the host
      {"\xff", 0},                    // not UTF-8
      {"ab\xd0", 0},                  // sequence cut short
      {"\xc0\xaf", 0},                // overlong encoding
  };
  for (const auto &c : cases)
    EXPECT_EQ(kx_idn_label_check_range(c.host, strlen(c.host)), c.want) << show(c.host);

  // Only the given range is read.
  const char *host = "пример1.example";
  EXPECT_EQ(kx_idn_label_check_range(host, strlen("пример")), 1);
  EXPECT_EQ(kx_idn_label_check_range(host, strlen("пример1")), 0);
  EXPECT_EQ(kx_idn_label_check_range(host, 0), 1);
  // A multi-byte character cut by the range is not UTF-8.
  EXPECT_EQ(kx_idn_label_check_range("пр", 3), 0);
  EXPECT_EQ(kx_idn_label_check_range(nullptr, 0), 1);
}

TEST(UrlOrigin, HttpAndHttpsOnly) {
  StrCase cases[] = {
      {"https://example.com/x?y#z", "https://example.com"},
      {"https://example.com:443/", "https://example.com"},
      {"https://example.com:8443/", "https://example.com:8443"},
      {"http://example.com:80/", "http://example.com"},
      {"http://example.com:443/", "http://example.com:443"},
      {"http://user:pw@Example.COM/", "http://example.com"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"https://пример.рф/", "https://xn--e1afmkfd.xn--p1ai"},
      {"ftp://example.com/", nullptr},
      {"ws://example.com/", nullptr},
      {"wss://example.com/", nullptr},
      {"file:///tmp/x", nullptr},
      {"HTTP://example.com/", nullptr},
      {"http://", nullptr},
      {"http://exa mple.com/", nullptr},
      {"", nullptr},
      {nullptr, nullptr},
  };
  for (const auto &c : cases) expect_owned(kx_url_origin_from(c.in), c.want, "origin(" + show(c.in) + ")");
}

TEST(UrlOrigin, SameOrigin) {
  struct {
    const char *a;
    const char *b;
    int want;
  } cases[] = {
      {"https://example.com/a", "https://example.com/b?c", 1},
      {"https://EXAMPLE.com/", "https://example.com:443/", 1},
      {"https://example.com/", "https://example.com:8443/", 0},
      {"http://example.com/", "https://example.com/", 0},
      {"https://a.example.com/", "https://example.com/", 0},
      {"ftp://example.com/", "ftp://example.com/", 0},
      {"https://example.com/", nullptr, 0},
      {nullptr, nullptr, 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(kx_url_same_origin(c.a, c.b), c.want) << show(c.a) << " vs " << show(c.b);
}

TEST(UrlHost, AnySchemeWithNonEmptyHost) {
  StrCase cases[] = {
      {"https://Example.com:8080/x", "example.com"},
      {"http://[::1]/", "[::1]"},
      {"http://[0:0::1]:81/", "[::1]"},
      {"http://1.2.3.4/", "1.2.3.4"},
      {"http://0x7f.1/", "127.0.0.1"},
      {"https://пример.рф/", "xn--e1afmkfd.xn--p1ai"},
      {"file://server/share", "server"},
      {"foo://Host.Example/x", "Host.Example"},
      {"ws://chat.example/", "chat.example"},
      {"file:///tmp/x", nullptr},
      {"mailto:a@b.example", nullptr},
      {"about:blank", nullptr},
      {"not a url", nullptr},
      {"", nullptr},
      {nullptr, nullptr},
  };
  for (const auto &c : cases) expect_owned(kx_url_host_from(c.in), c.want, "host(" + show(c.in) + ")");
}

TEST(UrlSite, KeyFromRegistrableDomain) {
  StrCase cases[] = {
      {"https://www.example.com/x", "https:://example.com"},
      {"https://a.b.example.com/", "https:://example.com"},
      {"https://WWW.Example.COM/", "https:://example.com"},
      {"https://sub.example.com:8443/", "https:://example.com:8443"},
      {"https://a.b.example.co.uk/", "https:://example.co.uk"},
      {"https://x.пример.рф/", "https:://xn--e1afmkfd.xn--p1ai"},
      // No registrable domain: the hostname itself.
      {"http://localhost:8080/", "http:://localhost:8080"},
      {"http://co.uk/", "http:://co.uk"},
      {"http://[::1]/", "http:://[::1]"},
      // An IP address is its own site, never a suffix of it.
      {"http://1.2.3.4/", "http:://1.2.3.4"},
      {"http://192.168.0.1:81/", "http:://192.168.0.1:81"},
      // No host: protocol and "://" only.
      {"file:///tmp/x", "file:://"},
      {"about:blank", "about:://"},
      {"not a url", nullptr},
      {"", nullptr},
      {nullptr, nullptr},
  };
  for (const auto &c : cases) expect_owned(kx_url_site_from(c.in), c.want, "site(" + show(c.in) + ")");
}

TEST(UrlSite, SameSite) {
  struct {
    const char *a;
    const char *b;
    int want;
  } cases[] = {
      {"https://a.example.com/", "https://b.example.com/x", 1},
      {"https://example.com/", "https://www.example.com/", 1},
      {"https://A.Example.com/", "https://b.example.COM/", 1},
      {"http://example.com/", "https://example.com/", 0},
      {"https://example.com/", "https://example.com:8443/", 0},
      {"https://example.com/", "https://example.org/", 0},
      {"https://a.github.io/", "https://b.github.io/", 0},  // public suffix
      {"http://1.2.3.4/", "http://10.0.3.4/", 0},
      {"http://1.2.3.4/", "http://1.2.3.4:80/", 1},
      {"not a url", "not a url", 0},
      {"https://example.com/", nullptr, 0},
      {nullptr, "https://example.com/", 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(kx_url_is_same_site(c.a, c.b), c.want) << show(c.a) << " vs " << show(c.b);
}

TEST(UrlSite, PublicSuffixRulesPortsAndAddresses) {
  struct {
    const char *url;
    const char *site, *origin;
  } cases[] = {
      // Wildcard suffixes and their exceptions.
      {"https://a.b.kawasaki.jp/", "https:://a.b.kawasaki.jp", "https://a.b.kawasaki.jp"},
      {"https://x.city.kawasaki.jp/", "https:://city.kawasaki.jp", "https://x.city.kawasaki.jp"},
      {"https://foo.ck/", "https:://foo.ck", "https://foo.ck"},
      {"https://a.www.ck/", "https:://www.ck", "https://a.www.ck"},
      // Private suffixes: every user's subdomain is a site of its own.
      {"https://a.github.io/", "https:://a.github.io", "https://a.github.io"},
      {"https://x.a.github.io/", "https:://a.github.io", "https://x.a.github.io"},
      {"https://github.io/", "https:://github.io", "https://github.io"},
      {"https://com/", "https:://com", "https://com"},
      // Internationalised hosts and suffixes, written either way.
      {"https://www.Bücher.DE/", "https:://xn--bcher-kva.de", "https://www.xn--bcher-kva.de"},
      {"https://www.XN--BCHER-KVA.de/", "https:://xn--bcher-kva.de", "https://www.xn--bcher-kva.de"},
      {"https://a.b.xn--p1ai/", "https:://b.xn--p1ai", "https://a.b.xn--p1ai"},
      {"https://a.пример.рф:8443/", "https:://xn--e1afmkfd.xn--p1ai:8443", "https://a.xn--e1afmkfd.xn--p1ai:8443"},
      // Ports: a scheme's default port is dropped, any other kept.
      {"http://a.example.com:80/", "http:://example.com", "http://a.example.com"},
      {"https://a.example.com:443/", "https:://example.com", "https://a.example.com"},
      {"https://a.example.com:80/", "https:://example.com:80", "https://a.example.com:80"},
      {"https://example.com:0/", "https:://example.com:0", "https://example.com:0"},
      {"https://example.com:65535/", "https:://example.com:65535", "https://example.com:65535"},
      {"ws://www.example.com:81/", "ws:://example.com:81", nullptr},
      // Addresses in any spelling are their own site.
      {"http://127.1:8080/", "http:://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"https://0x7f000001/", "https:://127.0.0.1", "https://127.0.0.1"},
      {"http://1.2.3/", "http:://1.2.0.3", "http://1.2.0.3"},
      {"https://[2001:DB8:0::1]:8443/", "https:://[2001:db8::1]:8443", "https://[2001:db8::1]:8443"},
      // Bad input.
      {"https://example.com:65536/", nullptr, nullptr},
      {"http://999.1.1.1/", nullptr, nullptr},
      {"http://example.123/", nullptr, nullptr},
      {"http://xn--a.com/", nullptr, nullptr},
      {"https://user@/", nullptr, nullptr},
      {"https://[::1/", nullptr, nullptr},
      {"//example.com/", nullptr, nullptr},
  };
  for (const auto &c : cases) {
    expect_owned(kx_url_site_from(c.url), c.site, "site(" + show(c.url) + ")");
    expect_owned(kx_url_origin_from(c.url), c.origin, "origin(" + show(c.url) + ")");
  }

  struct {
    const char *a, *b;
    int same_site, same_origin;
  } pairs[] = {
      {"https://www.bücher.de/", "https://shop.xn--bcher-kva.de/", 1, 0},
      {"https://www.bücher.de/", "https://www.XN--BCHER-KVA.DE/x", 1, 1},
      {"https://a.b.kawasaki.jp/", "https://c.b.kawasaki.jp/", 0, 0},
      {"https://x.a.github.io/", "https://a.github.io/", 1, 0},
      {"http://127.1/", "http://127.0.0.1:80/", 1, 1},
      {"http://[::1]:81/", "http://[0::1]:81/x", 1, 1},
      {"http://[::1]:81/", "http://[::1]:82/", 0, 0},
      {"https://example.com:65536/", "https://example.com:65536/", 0, 0},
  };
  for (const auto &c : pairs) {
    EXPECT_EQ(kx_url_is_same_site(c.a, c.b), c.same_site) << show(c.a) << " vs " << show(c.b);
    EXPECT_EQ(kx_url_same_origin(c.a, c.b), c.same_origin) << show(c.a) << " vs " << show(c.b);
  }
}

TEST(UrlParts, ElevenParts) {
  struct {
    const char *in;
    const char *href, *protocol, *origin, *host, *hostname, *port, *pathname, *search, *hash,
        *username, *password;
  } cases[] = {
      {"https://user:pw@Example.com:8443/a/b?q=1#frag", "https://user:pw@example.com:8443/a/b?q=1#frag",
       "https:", "https://example.com:8443", "example.com:8443", "example.com", "8443", "/a/b", "?q=1",
       "#frag", "user", "pw"},
      {"https://example.com/?", "https://example.com/?", "https:", "https://example.com", "example.com",
       "example.com", "", "/", "", "", "", ""},
      {"https://example.com/p#", "https://example.com/p#", "https:", "https://example.com", "example.com",
       "example.com", "", "/p", "", "", "", ""},
      {"http://example.com:80/", "http://example.com/", "http:", "http://example.com", "example.com",
       "example.com", "", "/", "", "", "", ""},
      {"ws://[::1]:9000/s", "ws://[::1]:9000/s", "ws:", "ws://[::1]:9000", "[::1]:9000", "[::1]", "9000",
       "/s", "", "", "", ""},
      {"mailto:someone@example.com?subject=hi", "mailto:someone@example.com?subject=hi", "mailto:", "", "",
       "", "", "someone@example.com", "?subject=hi", "", "", ""},
      {"file:///tmp/a%20b", "file:///tmp/a%20b", "file:", "", "", "", "", "/tmp/a%20b", "", "", "", ""},
      {"https://u@example.com/", "https://u@example.com/", "https:", "https://example.com", "example.com",
       "example.com", "", "/", "", "", "u", ""},
  };
  for (const auto &c : cases) {
    kx_url_parts *p = kx_url_parts_new(c.in);
    ASSERT_NE(p, nullptr) << c.in;
    EXPECT_STREQ(p->href, c.href) << c.in;
    EXPECT_STREQ(p->protocol, c.protocol) << c.in;
    EXPECT_STREQ(p->origin, c.origin) << c.in;
    EXPECT_STREQ(p->host, c.host) << c.in;
    EXPECT_STREQ(p->hostname, c.hostname) << c.in;
    EXPECT_STREQ(p->port, c.port) << c.in;
    EXPECT_STREQ(p->pathname, c.pathname) << c.in;
    EXPECT_STREQ(p->search, c.search) << c.in;
    EXPECT_STREQ(p->hash, c.hash) << c.in;
    EXPECT_STREQ(p->username, c.username) << c.in;
    EXPECT_STREQ(p->password, c.password) << c.in;
    kx_url_parts_free(p);
  }
}

TEST(UrlParts, FailuresGiveNull) {
  EXPECT_EQ(kx_url_parts_new(nullptr), nullptr);
  EXPECT_EQ(kx_url_parts_new(""), nullptr);
  EXPECT_EQ(kx_url_parts_new("not a url"), nullptr);
  EXPECT_EQ(kx_url_parts_new("http://exa mple.com/"), nullptr);
  kx_url_parts_free(nullptr);
}

TEST(UrlValidAbsolute, FormUrlControlCheck) {
  struct {
    const char *text;
    int want;
  } cases[] = {
      {"https://example.com", 1},
      {"mailto:someone@example.com", 1},
      {"urn:isbn:0451450523", 1},
      {"http://exa\tmple.com", 0},  // the parser would drop the TAB
      {"https://example.com/\n", 0},
      {"https://example.com/\r", 0},
      {"https://example.com/\f", 0},
      {"https://example.com/a b", 0},
      {" https://example.com", 0},
      {"example.com", 0},
      {"/relative/path", 0},
      {"http://[::1", 0},
      {"", 0},
      {nullptr, 0},
  };
  for (const auto &c : cases) EXPECT_EQ(kx_url_is_valid_absolute(c.text), c.want) << show(c.text);
}

TEST(UrlHostile, LongAndDeepInputs) {
  std::string path(1 << 20, 'a');
  std::string url = "https://example.com/" + path;
  char *r = kx_url_resolve(nullptr, url.c_str());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(strlen(r), url.size());
  g_free(r);

  std::string climb;
  for (int i = 0; i < 20000; i++) climb += "../";
  climb += "x";
  expect_owned(kx_url_resolve("https://example.com/a/b/c", climb.c_str()), "https://example.com/x",
               "deep climb");

  // A label far beyond DNS limits still gives an answer, never NULL.
  std::string host = "http://" + std::string(5000, 'b') + ".example/";
  char *d = kx_url_to_display(host.c_str());
  ASSERT_NE(d, nullptr);
  g_free(d);

  std::string mixed = "http://";
  for (int i = 0; i < 2000; i++) mixed += "пa";
  mixed += ".example/";
  d = kx_url_to_display(mixed.c_str());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(strncmp(d, "http://xn--", 11), 0) << "a mixed label must be shown in ASCII";
  g_free(d);
}

// One call of every helper that parses, with results checked, so that a
// helper which keeps memory per call shows up in the resident size.
int exercise_all(int i) {
  int bad = 0;
  char ref[64];
  snprintf(ref, sizeof ref, "../x%d/y?q=%d#f", i, i);
  char *r = kx_url_resolve("https://www.example.com/a/b/c/d", ref);
  char want[96];
  snprintf(want, sizeof want, "https://www.example.com/a/b/x%d/y?q=%d#f", i, i);
  bad += !r || strcmp(r, want) != 0;
  g_free(r);
  if (i % 8 == 0) {
    char *d = kx_url_to_display("http://xn--e1afmkfd.xn--p1ai/p");
    bad += !d || strcmp(d, "http://пример.рф/p") != 0;
    g_free(d);
    d = kx_url_to_display("http://раypal.com/");
    bad += !d || strcmp(d, "http://xn--ypal-43d9g.com/") != 0;
    g_free(d);
    char *s = kx_url_site_from("https://a.b.example.co.uk:8443/");
    bad += !s || strcmp(s, "https:://example.co.uk:8443") != 0;
    g_free(s);
    kx_url_parts *p = kx_url_parts_new("https://u:p@example.com:81/a?b#c");
    bad += !p || strcmp(p->host, "example.com:81") != 0;
    kx_url_parts_free(p);
    char *o = kx_url_origin_from("https://example.com:8443/x");
    bad += !o || strcmp(o, "https://example.com:8443") != 0;
    g_free(o);
    bad += kx_url_resolve(nullptr, "http://exa mple.com/") != nullptr;  // failed parses too
    bad += kx_url_is_valid_absolute("https://example.com/") != 1;
    bad += kx_url_is_same_site("https://a.example.com/", "https://b.example.com/") != 1;
  }
  return bad;
}

TEST(UrlMemory, StaysFlatOverManyCalls) {
  int bad = 0;
  for (int i = 0; i < 20000; i++) bad += exercise_all(i);  // warm-up
  long before = rss_kb();
  ASSERT_GT(before, 0);
  // Under AddressSanitizer, memory never freed is reported by the leak
  // check at exit, so a tenth of the calls do there; the release run's
  // resident size also shows memory kept where it can still be reached.
  for (int i = 0; i < (kx_test_asan ? 20000 : 200000); i++) bad += exercise_all(i);
  long after = rss_kb();
  EXPECT_EQ(bad, 0);
  // Keeping each parsed URL would add well over 50 MB here.
  EXPECT_LT(after - before, 6 * 1024) << "resident size grew from " << before << " kB to " << after << " kB";
}

// Some parses leave bytes in the parser's pool that destroying their URL
// does not give back (a host that fails to parse, the path of about:, data:
// and blob: URLs); the thread's parser is made anew often enough that they
// never add up, whether the URLs are parsed alone or against a base.
TEST(UrlMemory, PoolStaysFlatOverParsesThatKeepBytes) {
  auto round = [] {
    int bad = kx_url_parts_new("https://a b/") != nullptr;
    char *host = kx_url_host_from("https://%zz/x");
    char *resolved = kx_url_resolve("https://base.test/", "https://a b/");
    bad += host != nullptr || resolved != nullptr;
    g_free(host);
    g_free(resolved);
    for (const char *url : {"about:blank", "data:text/plain,x", "blob:https://a.test/1"}) {
      kx_url_parts *parts = kx_url_parts_new(url);
      bad += parts == nullptr;
      kx_url_parts_free(parts);
    }
    return bad;
  };
  int bad = 0;
  for (int i = 0; i < 2000; i++) bad += round();  // warm-up
  long before = rss_kb();
  ASSERT_GT(before, 0);
  // Each such parse kept 16 to 70 bytes: over 50 MB in the release run.
  for (int i = 0; i < (kx_test_asan ? 30000 : 300000); i++) bad += round();
  long after = rss_kb();
  EXPECT_EQ(bad, 0);
  EXPECT_LT(after - before, 3 * 1024) << "resident size grew from " << before << " kB to " << after << " kB";
}

gpointer worker(gpointer data) {
  std::atomic<int> *bad = (std::atomic<int> *)data;
  int local = 0;
  for (int i = 0; i < 3000; i++) local += exercise_all(i);
  *bad += local;
  return nullptr;
}

TEST(UrlThreads, EachThreadParsesOnItsOwn) {
  std::atomic<int> bad{0};
  std::vector<GThread *> threads;
  for (int t = 0; t < 8; t++) threads.push_back(g_thread_new("url-test", worker, &bad));
  for (GThread *t : threads) g_thread_join(t);
  EXPECT_EQ(bad.load(), 0);
}

gpointer short_worker(gpointer data) {
  std::atomic<int> *bad = (std::atomic<int> *)data;
  *bad += exercise_all(0);  // creates the thread's parser and IDNA converter
  return nullptr;
}

TEST(UrlThreads, ParserIsFreedWhenItsThreadEnds) {
  std::atomic<int> bad{0};
  for (int i = 0; i < 50; i++) g_thread_join(g_thread_new("url-short", short_worker, &bad));  // warm-up
  long before = rss_kb();
  // Under AddressSanitizer a parser left behind by a thread is reported by
  // the leak check at exit, so fewer rounds do; the release run's resident
  // size shows one kept anywhere.
  for (int round = 0; round < (kx_test_asan ? 20 : 100); round++) {
    GThread *threads[8];
    for (GThread *&t : threads) t = g_thread_new("url-short", short_worker, &bad);
    for (GThread *t : threads) g_thread_join(t);
  }
  long after = rss_kb();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_LT(after - before, 6 * 1024) << "resident size grew from " << before << " kB to " << after << " kB";
}

}  // namespace
