// The browser's own pages through the request routine (start page with its
// logo, licence page) and the error page with every row of its table.
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "core/kx_core.h"
#include "net/kx_net.h"
#include "net/net_internal.h"
#include "tests/support/http_server.h"
#include "tests/support/net_home.h"

namespace {

// Checks the HTML of the built-in pages and of the error page by searching it for exact fragments.
// The page tests fetch about: addresses while a temporary install root is announced through
// kx_net_set_self_exe, so the files put there decide which logo and licence text come back. The
// error tests hand kx_build_error_page a status and a message from a table, and one makes real
// transfers first and passes their results on. Only that one starts the configuration and the
// network, and it shuts both down again.
kx_test_net_home g_xdg("kx-net-about");

// A fake install: the executable in ROOT/bin, files placed relative to it.
struct Install {
  // Every path used here is built on this folder, and the destructor deletes it with all that lies
  // below.
  std::string root;
  Install() {
    char *dir = g_dir_make_tmp("kx-about-XXXXXX", NULL);
    root = dir;
    g_free(dir);
    g_mkdir_with_parents((root + "/bin").c_str(), 0700);
    // Only the path is announced. No executable is created there, because the lookup of installed
    // files needs just its location.
    kx_net_set_self_exe((root + "/bin/kestrava").c_str());
  }
  // The announced path is cleared before the folder goes, so nothing is looked up in a deleted
  // root. g_spawn_sync waits for rm to end, and the arguments go to it without a shell, so root
  // needs no quoting.
  ~Install() {
    kx_net_set_self_exe(NULL);
    char *argv[] = {(char *)"rm", (char *)"-rf", (char *)root.c_str(), NULL};
    g_spawn_sync(NULL, argv, NULL, G_SPAWN_SEARCH_PATH, NULL, NULL, NULL, NULL, NULL, NULL);
  }
  // Creates the missing parent folders first. A failed ASSERT leaves only this method, so the
  // calling test goes on and its own checks fail after it.
  void put(const std::string &rel, const std::string &bytes) {
    std::string path = root + "/" + rel;
    char *dir = g_path_get_dirname(path.c_str());
    g_mkdir_with_parents(dir, 0700);
    g_free(dir);
    ASSERT_TRUE(g_file_set_contents(path.c_str(), bytes.data(), (gssize)bytes.size(), NULL));
  }
};

// Holds the checks that all built-in pages share. Without a response it returns an empty text, so
// the fragment checks of the caller fail instead of reading a null pointer.
std::string page(const char *url) {
  GError *error = NULL;
  kx_response *r = kx_fetch_sync(url, NULL, NULL, 0, NULL, &error);
  EXPECT_NE(r, nullptr);
  if (!r) return "";
  EXPECT_EQ(r->status, 200);
  EXPECT_STREQ(r->content_type, "text/html; charset=utf-8");
  // An alias keeps its own address: about:home must not come back as about:start.
  EXPECT_STREQ(r->final_url, url);
  EXPECT_EQ(r->error, nullptr);
  // The body is a byte array with a length and no promised end mark, so the length is passed
  // along.
  std::string body((const char *)r->body->data, r->body->len);
  kx_response_free(r);
  return body;
}

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

TEST(AboutPages, StartPageAndItsAliases) {
  Install install;
  for (const char *url : {"about:start", "about:home", "about:newtab"}) {
    std::string body = page(url);
    EXPECT_TRUE(has(body, "<title>Kestrava</title>")) << url;
    EXPECT_TRUE(has(body, "<div class=\"tagline\">Kestrava is a fine web browser</div>")) << url;
    // The fragment stops after the scheme, so the host of the search address may change without
    // breaking the test.
    EXPECT_TRUE(has(body, "<form class=\"search\" method=\"get\" action=\"https://")) << url;
    EXPECT_TRUE(has(body, "name=\"q\"")) << url;
    EXPECT_TRUE(has(body, "<a href=\"about:license\">License</a> &middot; ")) << url;
    EXPECT_TRUE(has(body, ".wrap { max-width: 720px;")) << url;
    // A placeholder left in the markup would mean that no logo address was filled in.
    EXPECT_FALSE(has(body, "__KX_LOGO_URI__")) << url;
    // No logo installed: the built-in square.
    EXPECT_TRUE(has(body, "src=\"data:image/svg+xml;utf8,<svg xmlns='http://www.w3.org/2000/svg' "
                          "viewBox='0 0 16 16'><rect width='16' height='16' fill='%23000026'/></svg>\""))
        << url;
  }
}

TEST(AboutPages, StartPageEmbedsTheInstalledLogo) {
  {
    Install install;
    // The quotes, the blank, the equals sign, the slash and the angle brackets must all be
    // percent-encoded, as the address stands inside a double-quoted src attribute.
    install.put("share/icons/hicolor/scalable/apps/kestrava.svg", "<svg a=\"1\"/>");
    EXPECT_TRUE(has(page("about:start"), "src=\"data:image/svg+xml;utf8,%3Csvg%20a%3D%221%22%2F%3E\""));
  }
  {
    // The GIF wins over the SVG; "../share" is tried after "share".
    Install install;
    install.put("share/icons/hicolor/scalable/apps/kestrava.svg", "<svg/>");
    // The six bytes of GIF89a make exactly eight base64 characters, R0lGODlh, so no padding is
    // expected.
    install.put("share/icons/hicolor/scalable/apps/kestrava.gif", "GIF89a");
    EXPECT_TRUE(has(page("about:start"), "src=\"data:image/gif;base64,R0lGODlh\""));
  }
}

TEST(AboutPages, LicencePageEscapesTheInstalledText) {
  Install install;
  for (const char *url : {"about:license", "about:licence"}) {
    // page() also demands status 200 here: a missing licence text is an ordinary page that says
    // so, not a failed request.
    std::string missing = page(url);
    EXPECT_TRUE(has(missing, "<title>Kestrava License</title><p>License.md is missing")) << url;
  }
  // Installed after the first round on the same root, so the second round also shows that the
  // earlier miss was not remembered.
  install.put("share/kestrava/License.md", "Terms <b>bold</b> & \"quoted\"\n");
  for (const char *url : {"about:license", "about:licence"}) {
    std::string body = page(url);
    EXPECT_TRUE(has(body, "<pre>Terms &lt;b&gt;bold&lt;/b&gt; &amp; &quot;quoted&quot;\n</pre>")) << url;
    EXPECT_TRUE(has(body, "<a href=\"about:start\">&larr; Start page</a>")) << url;
    EXPECT_FALSE(has(body, "<b>bold")) << url;
  }
}

// With status 0 the words of the message choose the row; otherwise the number does. A number
// without a row of its own falls back to its class: 418 gets the general 4xx text and 599 the
// general 5xx text, while 302 and an empty failure share the last resort.
TEST(ErrorPage, EveryRowWithItsTexts) {
  struct {
    int64_t status;
    // NULL and an empty string both stand for no message; the 410 row uses the empty one.
    const char *error;
    const char *icon;
    const char *title;
    // Only the start of the paragraph is compared, so the rest of its wording is free to change.
    const char *summary_start;
    const char *detail;  // NULL: no detail paragraph
  } cases[] = {
      {0, "Could not resolve host: nowhere.test", "\xF0\x9F\x94\x8D", "Server address not found",
       "Kestrava couldn't look up", "Technical detail: Could not resolve host: nowhere.test"},
      {0, "Failed to connect: Connection refused", "\xF0\x9F\x9A\xAB", "Server refused the connection",
       "The host is reachable", "Technical detail: Failed to connect: Connection refused"},
      {0, "Operation timed out after 5000 ms", "\xE2\x8C\x9B", "The connection timed out",
       "The server didn't respond", "Technical detail: Operation timed out after 5000 ms"},
      {0, "SSL certificate problem: self-signed certificate", "\xF0\x9F\x94\x92",
       "Secure connection failed", "Kestrava couldn't establish",
       "Technical detail: SSL certificate problem: self-signed certificate"},
      {0, "URL rejected: Malformed input", "\xF0\x9F\x93\x9D", "That address looks malformed",
       "The URL couldn't be parsed", "Technical detail: URL rejected: Malformed input"},
      {0, "Recv failure: reset by peer", "\xF0\x9F\x93\xA1", "Can't reach the network",
       "Kestrava couldn't connect", "Technical detail: Recv failure: reset by peer"},
      {404, NULL, "\xF0\x9F\x97\xBA", "Page not found", "The server is reachable", "HTTP status: 404"},
      {410, "", "\xF0\x9F\xAA\xA6", "This page is gone", "The server is telling us", "HTTP status: 410"},
      {401, NULL, "\xF0\x9F\x94\x90", "Authentication required", "The server needs credentials",
       "HTTP status: 401"},
      {403, NULL, "\xF0\x9F\x9A\xAA", "Access denied", "The server understood", "HTTP status: 403"},
      {429, NULL, "\xF0\x9F\x8C\x8A", "Too many requests", "The server is throttling us",
       "HTTP status: 429"},
      {500, NULL, "\xF0\x9F\x92\xA5", "Server error", "The server hit an internal error",
       "HTTP status: 500"},
      {502, NULL, "\xF0\x9F\xAA\xA2", "Bad gateway", "An upstream server returned", "HTTP status: 502"},
      {503, NULL, "\xF0\x9F\x9B\xA0", "Service unavailable", "The server is temporarily refusing",
       "HTTP status: 503"},
      {504, NULL, "\xE2\x8F\xB1", "Gateway timeout", "An upstream server didn't answer",
       "HTTP status: 504"},
      {418, NULL, "\xE2\x9A\xA0", "Request rejected", "The server didn't accept", "HTTP status: 418"},
      {599, NULL, "\xE2\x9A\xA0", "Server error", "The server reported a failure", "HTTP status: 599"},
      {302, NULL, "\xE2\x9A\xA0", "Couldn't load page", "Something went wrong", "HTTP status: 302"},
      {0, NULL, "\xE2\x9A\xA0", "Couldn't load page", "Something went wrong", NULL},
  };
  for (const auto &c : cases) {
    char *html = kx_build_error_page("https://example.test/a", c.status, c.error);
    std::string p = html;
    g_free(html);
    // The status is part of the label because two rows share the title "Couldn't load page" and
    // differ only in 302 and 0.
    std::string label = std::string(c.title) + " " + std::to_string(c.status);
    EXPECT_TRUE(has(p, std::string("<title>") + c.title + " \xE2\x80\x94 Kestrava</title>")) << label;
    EXPECT_TRUE(has(p, std::string("<div class=\"icon\">") + c.icon + "</div><h1>" + c.title + "</h1>"))
        << label;
    EXPECT_TRUE(has(p, std::string("<p class=\"summary\">") + c.summary_start)) << label;
    EXPECT_TRUE(has(p, "<p class=\"url\">https://example.test/a</p>")) << label;
    // With neither a message nor a status there is nothing to report, so the whole paragraph has
    // to be absent, not just empty.
    if (c.detail)
      EXPECT_TRUE(has(p, std::string("<p class=\"detail\">") + c.detail + "</p>")) << label;
    else
      EXPECT_FALSE(has(p, "class=\"detail\"")) << label;
    EXPECT_TRUE(has(p, "<a class=\"btn primary\" href=\"https://example.test/a\">Try again</a>")) << label;
    EXPECT_TRUE(has(p, "<a class=\"btn secondary\" href=\"about:start\">Start page</a>")) << label;
    // Looks at the very end of the page, which shows that the markup was written out completely.
    EXPECT_TRUE(g_str_has_suffix(p.c_str(), "</ul></div></div></body></html>")) << label;
  }
}

// Failures the request routine really reports land on their rows.
TEST(ErrorPage, RowsOfRealFailures) {
  kx_config_init();
  kx_net_init();
  kx_test_http *srv = kx_test_http_start(NULL);
  ASSERT_NE(srv, nullptr);
  kx_test_http_reply slow = {};
  slow.body = "late";
  // Longer than the one-second limit of the /slow case below, so that transfer runs out of time
  // before the answer comes.
  slow.delay_ms = 2500;
  kx_test_http_route(srv, "/slow", &slow);
  std::string base = kx_test_http_base_url(srv);
  // Nothing is routed at /missing, so the server's 404 is expected there. The .invalid domain is
  // reserved and does not resolve, and gopher is a scheme that the request routine turns down.
  struct {
    std::string url;
    int timeout_s;
    const char *title;
  } cases[] = {
      {base + "/missing", 10, "Page not found"},
      {base + "/slow", 1, "The connection timed out"},
      {"http://nowhere.invalid/", 10, "Server address not found"},
      {"gopher://example.test/", 10, "That address looks malformed"},
  };
  for (const auto &c : cases) {
    // No GError is asked for: a failed transfer still has to give a response, whose error text and
    // status feed the page.
    kx_response *r = kx_fetch_sync(c.url.c_str(), NULL, NULL, c.timeout_s, NULL, NULL);
    ASSERT_NE(r, nullptr) << c.url;
    char *html = kx_build_error_page(r->final_url, r->status, r->error);
    EXPECT_TRUE(has(html, std::string("<h1>") + c.title + "</h1>"))
        << c.url << ": " << (r->error ? r->error : "(no error)") << " " << r->status;
    g_free(html);
    kx_response_free(r);
  }
  kx_test_http_stop(srv);
  kx_net_shutdown();
  kx_config_shutdown();
}

// The address appears both as text and inside href, so quotes must be escaped as well as angle
// brackets. The message goes through the same treatment.
TEST(ErrorPage, OutsideTextIsEscapedAndOnlyLoadableUrlsGetARetryLink) {
  char *html = kx_build_error_page("https://x.test/<script>\"q\"", 0,
                                   "Could not resolve <img src=x onerror=alert(1)>");
  std::string p = html;
  g_free(html);
  EXPECT_FALSE(has(p, "<script>"));
  EXPECT_FALSE(has(p, "<img"));
  EXPECT_TRUE(has(p, "<p class=\"url\">https://x.test/&lt;script&gt;&quot;q&quot;</p>"));
  EXPECT_TRUE(has(p, "href=\"https://x.test/&lt;script&gt;&quot;q&quot;\">Try again</a>"));
  EXPECT_TRUE(has(p, "Technical detail: Could not resolve &lt;img src=x onerror=alert(1)&gt;"));

  // The status stays at 404 in all rows, so the address alone decides whether a link is offered.
  // The https address above had one, and file: gets one too.
  struct {
    const char *url;
    int retry;
    const char *shown;
  } cases[] = {
      {"about:blank", 0, "about:blank"},
      {"javascript:alert(1)", 0, "javascript:alert(1)"},
      {"file:///tmp/missing.html", 1, "file:///tmp/missing.html"},
      {"", 0, "(no URL)"},
      {NULL, 0, "(no URL)"},
  };
  for (const auto &c : cases) {
    html = kx_build_error_page(c.url, 404, NULL);
    p = html;
    g_free(html);
    // The words are searched in the whole page, so the texts of the 404 row must not contain them.
    EXPECT_EQ(has(p, "Try again"), c.retry == 1) << (c.url ? c.url : "(null)");
    EXPECT_TRUE(has(p, std::string("<p class=\"url\">") + c.shown + "</p>")) << (c.url ? c.url : "(null)");
  }
}

}  // namespace
