// A page's sheets in process, as its kept sheets collect them: which links
// apply, @import expansion, the page's bytes cache, the requests of sheets
// as sub-resources of the page, the page's budget and local files. Sheets
// come from the loopback server.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "engine/kx_engine.h"
#include "tests/engine/sheet_server.h"
#include "tests/support/http_server.h"
#include "tests/support/net_home.h"
#include "tests/support/png_fixture.h"

static kx_test_net_home g_home("kx-engine-sheets");

namespace {

struct TempDir {
  std::string path;
  TempDir() {
    char *d = g_dir_make_tmp("kx-headless-XXXXXX", NULL);
    path = d;
    g_free(d);
  }
  ~TempDir() {
    std::string cmd = "rm -rf '" + path + "'";
    (void)!system(cmd.c_str());
  }
};

class Sheets : public kx_sheet_server_test {
 protected:
  int requests_for(const char *target) {
    int n = 0;
    for (int i = 0; i < kx_test_http_request_count(srv); i++)
      if (strcmp(kx_test_http_request_target(srv, i), target) == 0) n++;
    return n;
  }
  // The number of sheets collected from `html`, served as the page URL,
  // by the page's kept sheets (a new record when none is given).
  guint collect(const char *html, kx_engine_sheets *kept = nullptr) {
    kx_engine_sheets *own = kept ? NULL : kx_engine_sheets_new();
    kx_node *doc = kx_html_parse(html, -1);
    GPtrArray *sheets = g_ptr_array_new();
    kx_engine_sheets_collect(NULL, kept ? kept : own, doc, url("/page.html").c_str(), NULL, sheets,
                             NULL);
    guint n = sheets->len;
    g_ptr_array_free(sheets, TRUE);
    kx_engine_sheets_free(own);
    kx_node_free(doc);
    return n;
  }
};

TEST_F(Sheets, LinksThatApplyAreFetchedAndOthersAreNot) {
  css("/used.css", "p{color:red}");
  css("/caps.css", "p{color:blue}");
  css("/alt.css", "p{color:green}");
  css("/off.css", "p{color:green}");
  css("/ns.css", "p{color:green}");
  css("/print.css", "p{color:green}");
  guint n = collect(
      "<link rel=stylesheet href=/used.css>"
      "<link rel='preload STYLESHEET' href=/caps.css>"
      "<link rel='alternate stylesheet' href=/alt.css>"
      "<link rel=stylesheet href=/off.css disabled>"
      "<link rel=stylesheet href=/print.css media=print>"
      "<noscript><link rel=stylesheet href=/ns.css></noscript>"
      "<style>b{color:red}</style>");
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(requests_for("/used.css"), 1);
  EXPECT_EQ(requests_for("/caps.css"), 1);
  for (const char *skipped : {"/alt.css", "/off.css", "/ns.css", "/print.css"})
    EXPECT_EQ(requests_for(skipped), 0) << skipped;
}

TEST_F(Sheets, ImportsExpandOnceAndStopAfterEightLevels) {
  // A sheet importing itself is read once.
  css("/self.css", "@import 'self.css'; p{color:red}");
  EXPECT_EQ(collect("<link rel=stylesheet href=/self.css>"), 1u);
  EXPECT_EQ(requests_for("/self.css"), 1);
  // c0 imports c1 ... c8 imports c9: c1..c8 are read, c8's import is not.
  for (int i = 0; i <= 9; i++) {
    std::string path = "/c" + std::to_string(i) + ".css";
    css(path.c_str(), "@import 'c" + std::to_string(i + 1) + ".css'; p{margin:1px}");
  }
  EXPECT_EQ(collect("<link rel=stylesheet href=/c0.css>"), 9u);
  EXPECT_EQ(requests_for("/c8.css"), 1);
  EXPECT_EQ(requests_for("/c9.css"), 0);
}

// The page's bytes cache keeps what was read: a later collection of the
// page (here over a document parsed again) asks for a sheet read before no
// more, and for a sheet that failed once more.
TEST_F(Sheets, BytesCacheKeepsSuccessesOnly) {
  css("/ok.css", "p{color:red}");
  kx_engine_sheets *kept = kx_engine_sheets_new();
  const char *html = "<link rel=stylesheet href=/ok.css><link rel=stylesheet href=/missing.css>";
  EXPECT_EQ(collect(html, kept), 1u);
  EXPECT_EQ(collect(html, kept), 1u);
  EXPECT_EQ(requests_for("/ok.css"), 1);
  EXPECT_EQ(requests_for("/missing.css"), 2);  // a 404 is fetched again
  kx_engine_sheets_free(kept);
}

// Sheets and their imports are sub-resources of the page: the page is the
// initiator of each (its Referer, Sec-Fetch-Site and cookie rules), with
// the style destination and never a user's navigation.
TEST_F(Sheets, SheetsAreAskedForAsSubresourcesOfThePage) {
  css("/a.css", "@import 'b.css'; p{color:red}");
  css("/b.css", "p{margin:0}");
  kx_test_http_reply cookie = {};
  const char *set[] = {"Set-Cookie: k=v; Path=/", NULL};
  cookie.headers = set;
  kx_test_http_route(srv, "/cookie", &cookie);
  kx_response_free(kx_engine_fetch_blocking(url("/cookie").c_str(), NULL, NULL));
  std::string other_site =
      "http://localhost:" + std::to_string(kx_test_http_port(srv)) + "/page.html";
  struct {
    std::string page;
    const char *site;
    std::string referer;
    const char *cookie;
  } cases[] = {
      {url("/page.html"), "same-origin", url("/page.html"), "k=v"},
      {other_site, "cross-site", "http://localhost:PORT/", NULL},
  };
  for (auto &c : cases) {
    int first = kx_test_http_request_count(srv);
    // The link names the server, whatever the page's host.
    std::string html = "<link rel=stylesheet href='" + url("/a.css") + "'>";
    kx_node *doc = kx_html_parse(html.c_str(), -1);
    kx_engine_sheets *kept = kx_engine_sheets_new();
    GPtrArray *sheets = g_ptr_array_new();
    kx_engine_sheets_collect(NULL, kept, doc, c.page.c_str(), NULL, sheets, NULL);
    EXPECT_EQ(sheets->len, 2u) << c.page;
    g_ptr_array_free(sheets, TRUE);
    kx_engine_sheets_free(kept);
    kx_node_free(doc);
    std::string referer = c.referer;
    size_t port = referer.find("PORT");
    if (port != std::string::npos)
      referer.replace(port, 4, std::to_string(kx_test_http_port(srv)));
    ASSERT_EQ(kx_test_http_request_count(srv), first + 2) << c.page;
    for (int i = first; i < first + 2; i++) {
      std::string what = c.page + " " + kx_test_http_request_target(srv, i);
      const char *got_cookie = kx_test_http_request_header(srv, i, "Cookie");
      EXPECT_STREQ(kx_test_http_request_header(srv, i, "Sec-Fetch-Dest"), "style") << what;
      EXPECT_STREQ(kx_test_http_request_header(srv, i, "Sec-Fetch-Mode"), "no-cors") << what;
      EXPECT_STREQ(kx_test_http_request_header(srv, i, "Sec-Fetch-Site"), c.site) << what;
      EXPECT_EQ(kx_test_http_request_header(srv, i, "Sec-Fetch-User"), nullptr) << what;
      EXPECT_STREQ(kx_test_http_request_header(srv, i, "Referer"), referer.c_str()) << what;
      if (c.cookie)
        EXPECT_STREQ(got_cookie, c.cookie) << what;
      else
        EXPECT_EQ(got_cookie, nullptr) << what;
      std::string headers = kx_test_http_request_headers(srv, i);
      EXPECT_EQ(headers.find("Sec-Fetch-Dest: empty"), std::string::npos) << what;
    }
  }
}

// A page's sub-resources are asked for together, and all the waiting for
// them is bounded by one budget: with servers that never answer, every
// request has arrived before the budget ends the wait, and a spent budget
// asks for nothing more.
TEST_F(Sheets, SubresourcesShareOnePageBudget) {
  kx_test_http_reply never = {};
  never.hold = 1;
  for (const char *path : {"/h1.css", "/h2.css", "/h3.css", "/i1.png", "/i2.png", "/i3.png"})
    kx_test_http_route(srv, path, &never);
  kx_engine_budget budget = {1000000};  // a short allowance for the test
  kx_engine_sheets *kept = kx_engine_sheets_new();
  kx_engine_sheets_set_budget(kept, &budget);
  kx_node *doc = kx_html_parse(
      "<link rel=stylesheet href=/h1.css><link rel=stylesheet href=/h2.css>"
      "<link rel=stylesheet href=/h3.css><style>@import '/ok.css';</style>", -1);
  css("/ok.css", "p{color:red}");
  GPtrArray *sheets = g_ptr_array_new();
  kx_engine_sheets_collect(NULL, kept, doc, url("/page.html").c_str(), NULL, sheets, NULL);
  // Each sheet was asked for before any wait ended; the three waits
  // together took the one budget, so the import after them was not asked.
  EXPECT_EQ(requests_for("/h1.css") + requests_for("/h2.css") + requests_for("/h3.css"), 3);
  EXPECT_EQ(requests_for("/ok.css"), 0);
  EXPECT_EQ(sheets->len, 1u);  // the style element's own sheet
  EXPECT_EQ(budget.left_us, 0);
  g_ptr_array_set_size(sheets, 0);
  int before = kx_test_http_request_count(srv);
  kx_engine_sheets_collect(NULL, kept, doc, url("/page.html").c_str(), NULL, sheets, NULL);
  EXPECT_EQ(kx_test_http_request_count(srv), before);
  g_ptr_array_free(sheets, TRUE);
  kx_engine_sheets_free(kept);
  kx_node_free(doc);

  // Images in one group, with a fresh budget.
  budget.left_us = 1000000;
  std::string urls[] = {url("/i1.png"), url("/i2.png"), url("/i3.png")};
  kx_engine_request requests[3] = {};
  for (int i = 0; i < 3; i++) requests[i] = {urls[i].c_str(), KX_ENGINE_DEST_IMAGE, NULL, NULL, 0};
  EXPECT_EQ(kx_engine_fetch_group(requests, 3, url("/page.html").c_str(), &budget), 3);
  EXPECT_EQ(requests_for("/i1.png") + requests_for("/i2.png") + requests_for("/i3.png"), 3);
  for (auto &r : requests) {
    EXPECT_EQ(r.response, nullptr);
    EXPECT_TRUE(g_error_matches(r.error, G_IO_ERROR, G_IO_ERROR_CANCELLED));
  }
  kx_engine_requests_clear(requests, 3);
  EXPECT_EQ(budget.left_us, 0);
  EXPECT_EQ(kx_engine_fetch_group(requests, 3, url("/page.html").c_str(), &budget), 0);
}

// A group of images: each URL asked for once, together, and every answer
// that decodes handed to the callback with its place in the group, in the
// group's order; answers that are no picture, failures and missing URLs
// give nothing.
TEST_F(Sheets, ImageGroupsDecodeEachAnswer) {
  std::string red = kx_test_solid_png(3, 2, 1, 0, 0), blue = kx_test_solid_png(5, 4, 0, 0, 1);
  const char *png[] = {"Content-Type: image/png", NULL};
  kx_test_http_reply r = {};
  r.headers = png;
  r.body = red.data();
  r.body_len = red.size();
  kx_test_http_route(srv, "/red.png", &r);
  r.body = blue.data();
  r.body_len = blue.size();
  kx_test_http_route(srv, "/blue.png", &r);
  css("/text.png", "not a picture");
  kx_test_http_reply missing = {};
  missing.status = 404;
  missing.headers = png;
  missing.body = red.data();
  missing.body_len = red.size();
  kx_test_http_route(srv, "/missing.png", &missing);
  kx_test_http_reply empty = {};
  empty.headers = png;
  kx_test_http_route(srv, "/empty.png", &empty);

  std::string urls[] = {url("/blue.png"), url("/text.png"), url("/red.png"), url("/empty.png"),
                        url("/missing.png")};
  const char *group[] = {urls[0].c_str(), urls[1].c_str(), NULL,           urls[2].c_str(),
                         urls[3].c_str(), urls[4].c_str()};
  std::vector<std::string> seen;
  auto on_image = [](void *data, size_t index, const char *u, kx_texture *texture, int32_t w,
                     int32_t h, const kx_response *response) {
    EXPECT_EQ(kx_texture_get_width(texture), w);
    EXPECT_EQ(kx_texture_get_height(texture), h);
    EXPECT_NE(response, nullptr);
    kx_texture_unref(texture);
    const char *path = strrchr(u, '/');
    ((std::vector<std::string> *)data)->push_back(std::to_string(index) + path + " " +
                                                  std::to_string(w) + "x" + std::to_string(h));
  };
  EXPECT_EQ(kx_engine_fetch_image_group(group, 6, url("/page.html").c_str(), NULL, on_image, &seen),
            5);
  // A 404 with a picture body is still a picture, as for any image load.
  EXPECT_EQ(seen, (std::vector<std::string>{"0/blue.png 5x4", "3/red.png 3x2",
                                            "5/missing.png 3x2"}));
  for (const char *path : {"/blue.png", "/text.png", "/red.png", "/empty.png", "/missing.png"})
    EXPECT_EQ(requests_for(path), 1) << path;
  // Without a callback the pictures are only dropped; an empty group asks
  // for nothing.
  EXPECT_EQ(kx_engine_fetch_image_group(group, 6, url("/page.html").c_str(), NULL, NULL, NULL), 5);
  EXPECT_EQ(kx_engine_fetch_image_group(NULL, 0, url("/page.html").c_str(), NULL, on_image, &seen),
            0);
  EXPECT_EQ(seen.size(), 3u);
}

TEST(SheetFiles, LocalSheetsFollowTheNetworkRule) {
  kx_config_init();
  kx_net_init();
  TempDir dir;
  std::string sheet = dir.path + "/local.css";
  g_file_set_contents(sheet.c_str(), "p{color:red}", -1, NULL);
  char *sheet_url = g_filename_to_uri(sheet.c_str(), NULL, NULL);
  std::string html = std::string("<link rel=stylesheet href='") + sheet_url + "'>";
  std::string page = dir.path + "/page.html";
  char *page_url = g_filename_to_uri(page.c_str(), NULL, NULL);
  struct {
    const char *base;
    guint sheets;
  } cases[] = {{page_url, 1}, {"http://127.0.0.1:9/page.html", 0}, {"about:blank", 0}};
  for (auto &c : cases) {
    kx_node *doc = kx_html_parse(html.c_str(), -1);
    kx_engine_sheets *kept = kx_engine_sheets_new();
    GPtrArray *sheets = g_ptr_array_new();
    kx_engine_sheets_collect(NULL, kept, doc, c.base, NULL, sheets, NULL);
    EXPECT_EQ(sheets->len, c.sheets) << c.base;
    g_ptr_array_free(sheets, TRUE);
    kx_engine_sheets_free(kept);
    kx_node_free(doc);
  }
  g_free(sheet_url);
  g_free(page_url);
  kx_net_shutdown();
  kx_config_shutdown();
}

}  // namespace
