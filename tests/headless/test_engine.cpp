// The page engine of the headless runner in process: style-sheet
// collection over the loopback server, the writers and their failure
// handling, the dumps, output paths, escaping and form submission.
#include <cairo.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>

#include <string>

#include "headless/headless_internal.h"
#include "tests/support/http_server.h"
#include "tests/support/net_home.h"

// Calls the engine's functions directly in this process and judges them by their results, the
// files they write and the requests that a local HTTP server records. The sheet tests share a
// fixture that starts configuration, networking and a new server for each test, so request counts
// begin at zero. The writer tests paint box trees built on the stack into a temporary folder, and
// bring about failures by lowering the process's own resource limits, which are put back before
// the results are checked. The dump, naming and form tests need no network: they build boxes,
// strings or parsed documents and compare the output exactly.
static kx_test_net_home g_home("kx-headless-engine");

namespace {

// A file that can't be read gives the same empty string as an empty file. The text is built from
// its length, so bytes after a NUL, as in binary output, are kept.
std::string read_file(const std::string &path) {
  char *text = NULL;
  gsize len = 0;
  if (!g_file_get_contents(path.c_str(), &text, &len, NULL)) return "";
  std::string s(text, len);
  g_free(text);
  return s;
}

// Counts entries of every kind, folders included; GLib leaves out "." and "..". A folder that
// can't be opened gives -1, which no caller can mistake for an empty one.
int count_files(const std::string &dir) {
  int n = 0;
  GDir *d = g_dir_open(dir.c_str(), 0, NULL);
  if (!d) return -1;
  while (g_dir_read_name(d)) n++;
  g_dir_close(d);
  return n;
}

// A fresh folder for one test, removed with its contents when the object goes out of scope, even
// if an ASSERT leaves the test early.
struct TempDir {
  std::string path;
  TempDir() {
    char *d = g_dir_make_tmp("kx-headless-XXXXXX", NULL);
    path = d;
    g_free(d);
  }
  ~TempDir() {
    // The quotes keep a path with spaces together as one shell argument.
    std::string cmd = "rm -rf '" + path + "'";
    (void)!system(cmd.c_str());
  }
};

// Fixture for tests that need the loopback server. TearDown undoes SetUp in reverse, so the server
// stops before networking and configuration go away.
class Sheets : public ::testing::Test {
 protected:
  kx_test_http *srv = nullptr;
  void SetUp() override {
    kx_config_init();
    kx_net_init();
    // End-to-end runs start the binary many times; on a loaded machine one
    // test may outlast the server's default lifetime, so give it ten minutes
    // (ctest's own time-out still catches a hang).
    kx_test_http_opts opts = {};
    opts.io_timeout_s = 30;
    opts.lifetime_ms = 600000;
    srv = kx_test_http_start(&opts);
    // A fatal failure here keeps the test body from running without a server.
    ASSERT_NE(srv, nullptr);
  }
  void TearDown() override {
    kx_test_http_stop(srv);
    kx_net_shutdown();
    kx_config_shutdown();
  }
  // Routes `body` at `path` as a style sheet. The reply, its header list and the pointer into
  // `body` are only good for the length of the call.
  void css(const char *path, const std::string &body) {
    kx_test_http_reply r = {};
    r.body = body.c_str();
    const char *headers[] = {"Content-Type: text/css", NULL};
    r.headers = headers;
    kx_test_http_route(srv, path, &r);
  }
  std::string url(const char *path) { return std::string(kx_test_http_base_url(srv)) + path; }
  // Compares the whole request target, so a query string would make it a different one. Requests
  // for paths without a route count too: the cache test relies on this for its missing sheet.
  int requests_for(const char *target) {
    int n = 0;
    for (int i = 0; i < kx_test_http_request_count(srv); i++)
      if (strcmp(kx_test_http_request_target(srv, i), target) == 0) n++;
    return n;
  }
  // The number of sheets collected from `html`, served as the page URL.
  guint collect(const char *html, GHashTable *cache = nullptr) {
    kx_node *doc = kx_html_parse(html, -1);
    GPtrArray *sheets = g_ptr_array_new();
    kx_engine_collect_stylesheets(NULL, doc, url("/page.html").c_str(), sheets, cache);
    // The length is read first because the array isn't to be touched after
    // kx_engine_free_stylesheets.
    guint n = sheets->len;
    kx_engine_free_stylesheets(sheets);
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
  // The rel value is a list of words matched without regard to case, so "preload STYLESHEET"
  // applies. The alternate, disabled, print and noscript links are left out.
  guint n = collect(
      "<link rel=stylesheet href=/used.css>"
      "<link rel='preload STYLESHEET' href=/caps.css>"
      "<link rel='alternate stylesheet' href=/alt.css>"
      "<link rel=stylesheet href=/off.css disabled>"
      "<link rel=stylesheet href=/print.css media=print>"
      "<noscript><link rel=stylesheet href=/ns.css></noscript>"
      "<style>b{color:red}</style>");
  // used.css, caps.css and the style element: the count is of sheets, not of links.
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(requests_for("/used.css"), 1);
  EXPECT_EQ(requests_for("/caps.css"), 1);
  for (const char *skipped : {"/alt.css", "/off.css", "/ns.css", "/print.css"})
    EXPECT_EQ(requests_for(skipped), 0) << skipped;
}

TEST_F(Sheets, ImportsExpandOnceAndStopAfterEightLevels) {
  // A sheet importing itself is read once.
  css("/self.css", "@import 'self.css'; p{color:red}");
  // One sheet and one request: the import leads back to a sheet already being expanded, so it adds
  // nothing and the expansion ends.
  EXPECT_EQ(collect("<link rel=stylesheet href=/self.css>"), 1u);
  EXPECT_EQ(requests_for("/self.css"), 1);
  // c0 imports c1 ... c8 imports c9: c1..c8 are read, c8's import is not.
  for (int i = 0; i <= 9; i++) {
    std::string path = "/c" + std::to_string(i) + ".css";
    css(path.c_str(), "@import 'c" + std::to_string(i + 1) + ".css'; p{margin:1px}");
  }
  // The linked sheet c0 plus the eight import levels c1 to c8 make nine; c9 would be the ninth
  // level.
  EXPECT_EQ(collect("<link rel=stylesheet href=/c0.css>"), 9u);
  EXPECT_EQ(requests_for("/c8.css"), 1);
  EXPECT_EQ(requests_for("/c9.css"), 0);
}

// Collects the same two links twice with one cache. The first round requests both; the second
// takes ok.css from the cache and requests missing.css again, giving 1 and 2 requests. A failed
// link adds no sheet, so both rounds count 1.
TEST_F(Sheets, BytesCacheKeepsSuccessesOnly) {
  css("/ok.css", "p{color:red}");
  GHashTable *cache = kx_engine_bytes_cache_new();
  const char *html = "<link rel=stylesheet href=/ok.css><link rel=stylesheet href=/missing.css>";
  EXPECT_EQ(collect(html, cache), 1u);
  EXPECT_EQ(collect(html, cache), 1u);
  EXPECT_EQ(requests_for("/ok.css"), 1);
  EXPECT_EQ(requests_for("/missing.css"), 2);  // a 404 is fetched again
  g_hash_table_destroy(cache);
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
  // The response itself is not needed. The fetch is made so that the cookie is stored before the
  // sheets are requested.
  kx_response_free(kx_engine_fetch_blocking(url("/cookie").c_str(), NULL, NULL));
  // The same server and port under the name localhost, which has to count as another site than the
  // host in the server's base URL.
  std::string other_site =
      "http://localhost:" + std::to_string(kx_test_http_port(srv)) + "/page.html";
  // The same-origin page sends its full URL as Referer, and the cookie. The cross-site page sends
  // just its origin and no cookie. PORT stands in for the server's port, which is known only at
  // run time.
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
    // Marks where this round starts in the server's log, so that the cookie request and the
    // earlier round are not examined.
    int first = kx_test_http_request_count(srv);
    // The link names the server, whatever the page's host.
    std::string html = "<link rel=stylesheet href='" + url("/a.css") + "'>";
    kx_node *doc = kx_html_parse(html.c_str(), -1);
    GPtrArray *sheets = g_ptr_array_new();
    kx_engine_collect_stylesheets(NULL, doc, c.page.c_str(), sheets, NULL);
    EXPECT_EQ(sheets->len, 2u) << c.page;
    kx_engine_free_stylesheets(sheets);
    kx_node_free(doc);
    std::string referer = c.referer;
    size_t port = referer.find("PORT");
    if (port != std::string::npos)
      referer.replace(port, 4, std::to_string(kx_test_http_port(srv)));
    // The link and its import make two requests. This has to be an ASSERT, since the loop below
    // reads the log at both of these positions.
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
      // The header lookup above gives a single value, so the raw header text is searched as well,
      // to catch a second Sec-Fetch-Dest sent with the value "empty".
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
  // Counted in microseconds, so this is one second for all the waits together. `kept` is given its
  // address, and the spending shows in left_us.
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
  // A sheet whose import was not fetched still counts; the three links that got no answer add
  // nothing.
  EXPECT_EQ(sheets->len, 1u);  // the style element's own sheet
  EXPECT_EQ(budget.left_us, 0);
  // Empties the array for a second collection with the same `kept`. The array has no free
  // function, so the sheets it pointed to are not freed here.
  g_ptr_array_set_size(sheets, 0);
  int before = kx_test_http_request_count(srv);
  kx_engine_sheets_collect(NULL, kept, doc, url("/page.html").c_str(), NULL, sheets, NULL);
  // With left_us at 0 the second collection sends nothing, neither for the three links nor for the
  // import.
  EXPECT_EQ(kx_test_http_request_count(srv), before);
  g_ptr_array_free(sheets, TRUE);
  kx_engine_sheets_free(kept);
  kx_node_free(doc);

  // Images in one group, with a fresh budget.
  budget.left_us = 1000000;
  // The requests hold pointers into these strings, so the array has to outlive them.
  std::string urls[] = {url("/i1.png"), url("/i2.png"), url("/i3.png")};
  kx_engine_request requests[3] = {};
  for (int i = 0; i < 3; i++) requests[i] = {urls[i].c_str(), KX_ENGINE_DEST_IMAGE, NULL, NULL};
  // The return value is the number of requests sent, not the number answered: 3 here although no
  // answer comes, and 0 below once the budget is spent.
  EXPECT_EQ(kx_engine_fetch_group(requests, 3, url("/page.html").c_str(), &budget), 3);
  EXPECT_EQ(requests_for("/i1.png") + requests_for("/i2.png") + requests_for("/i3.png"), 3);
  for (auto &r : requests) {
    EXPECT_EQ(r.response, nullptr);
    // When the budget runs out the pending requests are cancelled, so they end with the cancelled
    // error and no response.
    EXPECT_TRUE(g_error_matches(r.error, G_IO_ERROR, G_IO_ERROR_CANCELLED));
  }
  // Releases the three errors before the array is used for another group.
  kx_engine_requests_clear(requests, 3);
  EXPECT_EQ(budget.left_us, 0);
  EXPECT_EQ(kx_engine_fetch_group(requests, 3, url("/page.html").c_str(), &budget), 0);
}

// Whether a file: sheet is loaded depends on the page that links it: a file: page gets it, while
// an http: page and about:blank do not. This test doesn't use the fixture, so it starts and stops
// configuration and networking itself.
TEST(EngineFiles, LocalSheetsFollowTheNetworkRule) {
  kx_config_init();
  kx_net_init();
  TempDir dir;
  std::string sheet = dir.path + "/local.css";
  g_file_set_contents(sheet.c_str(), "p{color:red}", -1, NULL);
  char *sheet_url = g_filename_to_uri(sheet.c_str(), NULL, NULL);
  std::string html = std::string("<link rel=stylesheet href='") + sheet_url + "'>";
  // This page is never written to disk. Its URL merely serves as the base, as does the http: one
  // below.
  std::string page = dir.path + "/page.html";
  char *page_url = g_filename_to_uri(page.c_str(), NULL, NULL);
  struct {
    const char *base;
    guint sheets;
  } cases[] = {{page_url, 1}, {"http://127.0.0.1:9/page.html", 0}, {"about:blank", 0}};
  for (auto &c : cases) {
    kx_node *doc = kx_html_parse(html.c_str(), -1);
    GPtrArray *sheets = g_ptr_array_new();
    kx_engine_collect_stylesheets(NULL, doc, c.base, sheets, NULL);
    EXPECT_EQ(sheets->len, c.sheets) << c.base;
    kx_engine_free_stylesheets(sheets);
    kx_node_free(doc);
  }
  g_free(sheet_url);
  g_free(page_url);
  kx_net_shutdown();
  kx_config_shutdown();
}

// A box tree of one root box of the given size (no nodes: the canvas colour).
struct bare_root {
  kx_box box = {};
  bare_root(double w, double h) {
    box.w = w;
    box.h = h;
  }
};

// When the file can't be read cairo hands back an error surface whose width and height are 0, so a
// missing or broken PNG shows up as a wrong size.
void png_size(const std::string &path, int *w, int *h) {
  cairo_surface_t *s = cairo_image_surface_create_from_png(path.c_str());
  *w = cairo_image_surface_get_width(s);
  *h = cairo_image_surface_get_height(s);
  cairo_surface_destroy(s);
}

TEST(EngineWriters, PngSizeFollowsTheRootAndIsCapped) {
  TempDir dir;
  // The height is the root's plus 32, so 100 gives 132 and 0 gives 32. A width of 0 becomes 1024,
  // fractions are cut off (123.9 gives 123), and either side stops at 30000.
  struct {
    double w, h;
    int want_w, want_h;
  } cases[] = {{300, 100, 300, 132}, {0, 10, 1024, 42}, {10, 40000, 10, 30000}, {40000, 10, 30000, 42},
               {123.9, 0, 123, 32}};
  for (auto &c : cases) {
    bare_root root(c.w, c.h);
    std::string path = dir.path + "/p.png";
    ASSERT_EQ(kx_engine_write_png(&root.box, nullptr, path.c_str()), 0);
    int w = 0, h = 0;
    png_size(path, &w, &h);
    EXPECT_EQ(w, c.want_w) << c.w;
    EXPECT_EQ(h, c.want_h) << c.h;
  }
  // The rounds all write to the same path, so one file is the right number.
  EXPECT_EQ(count_files(dir.path), 1);  // no temporary file left behind
}

// Runs a writer with the file size limited to `limit` bytes, so that the
// writes fail part way (the signal that would end the process is ignored).
int write_limited(int (*writer)(kx_box *, const kx_paint_inputs *, const char *), kx_box *root,
                  const char *path,
                  rlim_t limit) {
  struct rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  struct rlimit small = old;
  // Only the soft limit is lowered. The hard limit stays as it was, which lets an unprivileged
  // process raise the soft one again afterwards.
  small.rlim_cur = limit;
  void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &small);
  int status = writer(root, nullptr, path);
  // The limit goes back before the signal handler, so at no point is the small limit in force with
  // the default action that ends the process.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);
  return status;
}

#if !defined(__SANITIZE_ADDRESS__)
// The size of the process's address space in bytes, from /proc.
size_t address_space_bytes() {
  std::string status = read_file("/proc/self/status");
  size_t at = status.find("VmSize:");
  // The 7 skips "VmSize:" and strtoull passes over the blanks after it. The kernel gives the
  // figure in kB, hence the 1024. A result of 0 means that the line was not found.
  return at == std::string::npos ? 0 : (size_t)strtoull(status.c_str() + at + 7, NULL, 10) * 1024;
}

// A strip whose memory cannot be had is made with fewer rows: with the
// address space limited to a little more than the process holds, a page
// 30,000 px wide is still written whole. (Not under the address
// sanitizer, which reserves its shadow memory up front.)
TEST(EngineWriters, PngStripsShrinkWhenMemoryRunsShort) {
  TempDir dir;
  bare_root root(30000, 600);
  std::string path = dir.path + "/wide.png";
  size_t used = address_space_bytes();
  ASSERT_GT(used, 0u);
  struct rlimit old;
  getrlimit(RLIMIT_AS, &old);
  struct rlimit small = old;
  // Leaves 8 MiB of room. A row takes 30000 x 4 = 120,000 bytes, so about 69 rows would fit, while
  // the full 632 rows need some 76 MB.
  small.rlim_cur = used + (8u << 20);
  setrlimit(RLIMIT_AS, &small);
  int status = kx_engine_write_png(&root.box, nullptr, path.c_str());
  // Restored before the first check: a failing ASSERT returns from the test at once and would
  // leave the rest of the process short of memory. Reading the PNG back also needs room for the
  // whole image.
  setrlimit(RLIMIT_AS, &old);
  ASSERT_EQ(status, 0);
  cairo_surface_t *s = cairo_image_surface_create_from_png(path.c_str());
  ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
  ASSERT_EQ(cairo_image_surface_get_width(s), 30000);
  ASSERT_EQ(cairo_image_surface_get_height(s), 632);
  const unsigned char *data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  // Samples the first and last columns in rows from the top to the very last, 631, so a strip left
  // out or put in the wrong place has a chance to show.
  for (int y : {0, 31, 32, 255, 256, 631})
    for (int x : {0, 29999}) {
      uint32_t pixel;
      memcpy(&pixel, data + (size_t)y * stride + (size_t)x * 4, 4);
      EXPECT_EQ(pixel, 0xfffefefeu) << x << "," << y;  // the canvas colour
    }
  cairo_surface_destroy(s);
  EXPECT_EQ(count_files(dir.path), 1);
}
#endif

TEST(EngineWriters, FailedWritesLeaveTheTargetAlone) {
  TempDir dir;
  bare_root root(200, 200);
  for (auto writer : {kx_engine_write_png, kx_engine_write_pdf}) {
    std::string path = dir.path + "/out";
    g_file_set_contents(path.c_str(), "old", -1, NULL);
    // Neither format fits in 64 bytes, so the write breaks off part way and the writer returns 2.
    EXPECT_EQ(write_limited(writer, &root.box, path.c_str(), 64), 2);
    EXPECT_EQ(read_file(path), "old");  // never half-written
    // Just "out" itself: whatever the failed write created beside it is gone.
    EXPECT_EQ(count_files(dir.path), 1);
    // A folder that does not exist, and a target that is a folder.
    EXPECT_EQ(writer(&root.box, nullptr, (dir.path + "/no/such/out").c_str()), 2);
    g_mkdir((dir.path + "/d").c_str(), 0700);
    EXPECT_EQ(writer(&root.box, nullptr, (dir.path + "/d").c_str()), 2);
    EXPECT_EQ(count_files(dir.path + "/d"), 0);
    // g_rmdir removes empty folders only. The folder has to go before the next writer's round,
    // which again expects a single entry.
    g_rmdir((dir.path + "/d").c_str());
    EXPECT_EQ(writer(NULL, nullptr, path.c_str()), 2);
    EXPECT_EQ(writer(&root.box, nullptr, NULL), 2);
  }
  ASSERT_EQ(kx_engine_write_pdf(&root.box, nullptr, (dir.path + "/ok.pdf").c_str()), 0);
  // rfind with position 0 can match only at the start, so this tests for a prefix without
  // searching the whole file.
  EXPECT_EQ(read_file(dir.path + "/ok.pdf").rfind("%PDF", 0), 0u);
}

TEST(EngineDumps, TextAndLayoutLines) {
  kx_node *img = kx_node_new_element(g_strdup("img"));
  kx_node *alt = kx_node_new_element(g_strdup("img"));
  kx_element_set_attr(alt, "alt", "A cat");
  // Zeroed boxes on the stack, linked by hand; a zero kind is dumped as "block". No tree is freed
  // at the end, just the two nodes and the string.
  kx_box root = {}, run = {}, pic = {}, pic2 = {};
  root.w = 100;
  root.h = 50;
  root.first_child = &run;
  run.kind = KX_BOX_INLINE;
  run.parent = &root;
  run.next_sibling = &pic;
  // One character over the 40 that the layout dump shows before it puts an ellipsis. The text dump
  // prints all 41.
  std::string text41(41, 'x');
  run.text = (char *)text41.c_str();
  pic.kind = KX_BOX_IMAGE;
  pic.node = img;
  pic.parent = &root;
  pic.next_sibling = &pic2;
  pic2.kind = KX_BOX_IMAGE;
  pic2.node = alt;
  pic2.parent = &root;
  // The layout dump prints whole numbers, so 20.4 appears as 20.
  pic2.y = 20.4;
  pic2.w = 10;
  pic2.h = 10;
  GString *out = g_string_new(NULL);
  kx_engine_dump_text(&root, out);
  EXPECT_EQ(std::string(out->str), text41 + "\n[image]\n[image: A cat]\n");
  g_string_truncate(out, 0);
  kx_engine_dump_layout(&root, 0, out);
  EXPECT_EQ(std::string(out->str),
            "block @(0,0) 100x50\n"
            "  inline @(0,0) 0x0 text=\"" + std::string(40, 'x') + "\u2026\"\n"
            "  image @(0,0) 0x0 <img>\n"
            "  image @(0,20) 10x10 <img>\n");
  g_string_free(out, TRUE);
  kx_node_free(img);
  kx_node_free(alt);
}

TEST(EngineNames, SuffixBeforeExtension) {
  // The suffix goes before the last dot of the file name, so x.tar.gz becomes x.tar-initial.gz.
  // Dots in folder names don't count, with either slash or backslash as separator, and a name
  // without a dot gets the suffix at its end.
  struct {
    const char *path, *want;
  } cases[] = {{"shot.png", "shot-initial.png"},
               {"/tmp/shot", "/tmp/shot-initial"},
               {"/tmp/a.d/shot", "/tmp/a.d/shot-initial"},
               {"a\\b.c\\shot", "a\\b.c\\shot-initial"},
               {"dir/x.tar.gz", "dir/x.tar-initial.gz"}};
  for (auto &c : cases) {
    char *got = kx_engine_suffix_before_ext(c.path, "-initial");
    EXPECT_STREQ(got, c.want);
    g_free(got);
  }
  EXPECT_EQ(kx_engine_suffix_before_ext(NULL, "-initial"), nullptr);
}

TEST(EngineNames, PrintableEscapesControls) {
  struct {
    const char *text, *want;
  } cases[] = {{"plain é", "plain é"},
               {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
               {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
               {"c1\xc2\x85!", "c1\\u0085!"},
               {"bad\xff", "bad\\xff"},
               {NULL, ""}};
  for (auto &c : cases) {
    char *got = kx_headless_printable(c.text);
    EXPECT_STREQ(got, c.want);
    g_free(got);
  }
}

TEST(EngineNames, PrintableTextKeepsTabsAndLineFeeds) {
  // Differs from kx_headless_printable in passing line feeds and tabs through; a carriage return
  // is still escaped.
  struct {
    const char *text, *want;
  } cases[] = {{"a\nb\tc", "a\nb\tc"},
               {"cr\r\x1b[0m\x7f", "cr\\r\\x1b[0m\\x7f"},
               {"c1\xc2\x9b!\xfe", "c1\\u009b!\\xfe"},
               {NULL, ""}};
  for (auto &c : cases) {
    char *got = kx_headless_printable_text(c.text);
    EXPECT_STREQ(got, c.want);
    g_free(got);
  }
}

// An image laid out inside a run sits in the run's text as the object mark
// (U+FFFC); the text dump prints its image line there instead.
TEST(EngineDumps, ImagesInsideRunsGetTheirOwnLines) {
  kx_node *cat = kx_node_new_element(g_strdup("img"));
  kx_element_set_attr(cat, "alt", "A cat");
  kx_node *bare = kx_node_new_element(g_strdup("img"));
  kx_node *span = kx_node_new_element(g_strdup("span"));
  kx_box root = {}, run = {}, pic = {}, pic2 = {}, other = {};
  pic.kind = KX_BOX_IMAGE;
  pic.node = cat;
  pic2.kind = KX_BOX_IMAGE;
  pic2.node = bare;
  other.kind = KX_BOX_BLOCK;
  other.node = span;
  // The run is the root's only child. The images and the span can be reached through the run's
  // atomics alone.
  root.first_child = &run;
  run.kind = KX_BOX_INLINE;
  run.parent = &root;
  // "a<cat>b\x01<bare><other>" with the atomics listed out of order.
  std::string text = "a\xEF\xBF\xBC" "b\x01\xEF\xBF\xBC\xEF\xBF\xBC";
  run.text = (char *)text.c_str();
  run.atomics = kx_box_array_copy(NULL, 0, sizeof(kx_atomic_inline));
  // The numbers are byte offsets into the text: "a" is byte 0, the first mark takes bytes 1 to 3,
  // "b" and \x01 are bytes 4 and 5, and the other marks start at 6 and 9.
  kx_atomic_inline a[] = {{6, &pic2}, {1, &pic}, {9, &other}};
  kx_box_array_append(&run.atomics, a, 3, sizeof(kx_atomic_inline));
  GString *out = g_string_new(NULL);
  kx_engine_dump_text(&root, out);
  // The atomic at byte 9 is a block, not an image, so its mark is printed unchanged.
  EXPECT_EQ(std::string(out->str), "a\n[image: A cat]\nb\\x01\n[image]\n\xEF\xBF\xBC\n");
  g_string_free(out, TRUE);
  kx_box_array_free(run.atomics, sizeof(kx_atomic_inline));
  kx_node_free(cat);
  kx_node_free(bare);
  kx_node_free(span);
}

TEST(FormSubmit, GetUrlFromTheDataSet) {
  // The form data replaces any query in the action, while the fragment stays. In the long case the
  // unchecked, disabled, unnamed and foreign controls drop out, as does the submit button, because
  // no submitter is passed. A checked box without a value sends "on", and a form without an action
  // gives a URL that starts at the "?".
  struct {
    const char *html, *want;
  } cases[] = {
      {"<form id=f action='/s?x=1'><input name=q value='a b'></form>", "/s?q=a+b"},
      {"<form id=f action='/s#f'><input name=q value=1></form>", "/s?q=1#f"},
      {"<form id=f action='/s?old=1#top'><input name=q value=1></form>", "/s?q=1#top"},
      {"<form id=f><input name=a value=1><input type=checkbox name=c>"
       "<input type=checkbox name=d checked><input type=radio name=r value=v checked>"
       "<input type=submit name=s value=go><input name=x disabled value=no>"
       "<textarea name=t>hi there</textarea>"
       "<select name=one><option>A<option selected value=b>B</select>"
       "<select name=many multiple><option selected>1<option>2"
       "<optgroup disabled><option selected>3</optgroup><option selected disabled>4</select>"
       "<input value=noname></form><input name=outside value=1>"
       "<input name=owned form=f value=2>",
       "?a=1&d=on&r=v&t=hi+there&one=b&many=1&owned=2"},
      {"<form id=f action=/e></form>", "/e?"},
  };
  for (auto &c : cases) {
    kx_node *doc = kx_html_parse(c.html, -1);
    kx_headless_nav nav = {};
    headless_js_form_submit(kx_node_find_by_id(doc, "f"), NULL, &nav);
    EXPECT_STREQ(nav.url, c.want) << c.html;
    EXPECT_EQ(nav.post_body, nullptr);
    headless_nav_clear(&nav);
    kx_node_free(doc);
  }
}

TEST(FormSubmit, SubmitterAndPostBodies) {
  struct {
    const char *html, *url, *type, *body;  // type NULL: a GET
  } cases[] = {
      // The submitter's own pair is sent, and its formaction and formmethod win.
      {"<form id=f action=/a><input name=q value=1>"
       "<button id=s name=go value=yes formaction=/b></button></form>",
       "/b?q=1&go=yes", NULL, NULL},
      {"<form id=f method=post action=/p><input name=q value='a&b'>"
       "<input id=s type=submit name=s value=Send></form>",
       "/p", "application/x-www-form-urlencoded", "q=a%26b&s=Send"},
      {"<form id=f method=post action=/p><input name=q value=1>"
       "<button id=s formmethod=get>go</button></form>",
       "/p?q=1", NULL, NULL},
      {"<form id=f method=get action=/p><input name=q value=1>"
       "<button id=s formmethod=POST>go</button></form>",
       "/p", "application/x-www-form-urlencoded", "q=1"},
  };
  for (auto &c : cases) {
    kx_node *doc = kx_html_parse(c.html, -1);
    kx_headless_nav nav = {};
    // An earlier target is already in place, so the check below also shows that the submission
    // replaces it.
    nav.url = g_strdup("replaced");
    headless_js_form_submit(kx_node_find_by_id(doc, "f"), kx_node_find_by_id(doc, "s"), &nav);
    EXPECT_STREQ(nav.url, c.url) << c.html;
    // EXPECT_STREQ accepts two NULLs as equal, so the GET cases require that no type is set.
    EXPECT_STREQ(nav.post_type, c.type) << c.html;
    // Built from the stored length, since the body is raw bytes and need not end in a NUL.
    std::string body = nav.post_body ? std::string((const char *)nav.post_body->data,
                                                   nav.post_body->len)
                                     : "";
    EXPECT_EQ(body, c.body ? c.body : "") << c.html;
    headless_nav_clear(&nav);
    kx_node_free(doc);
  }
  // multipart: a part per pair and the closing delimiter.
  kx_node *doc = kx_html_parse(
      "<form id=f method=post enctype=multipart/form-data action=/m>"
      "<input name=a value=1></form>", -1);
  kx_headless_nav nav = {};
  headless_js_form_submit(kx_node_find_by_id(doc, "f"), NULL, &nav);
  ASSERT_NE(nav.post_type, nullptr);
  // The boundary is chosen by the code under test, so it is read back from the type. Both checks
  // are fatal because the next line steps past this prefix.
  ASSERT_TRUE(g_str_has_prefix(nav.post_type, "multipart/form-data; boundary="));
  std::string boundary = nav.post_type + strlen("multipart/form-data; boundary=");
  std::string body((const char *)nav.post_body->data, nav.post_body->len);
  // The empty line ends the part's headers; the value follows it with its own line break.
  EXPECT_NE(body.find("name=\"a\"\r\n\r\n1\r\n"), std::string::npos) << body;
  // The closing delimiter is the boundary plus 6 characters: two dashes before it, two after it,
  // and CR LF. The size is compared first because the unsigned subtraction would wrap around on a
  // shorter body.
  EXPECT_TRUE(body.size() > boundary.size() + 6 &&
              body.compare(body.size() - boundary.size() - 6, std::string::npos,
                           "--" + boundary + "--\r\n") == 0)
      << body;
  headless_nav_clear(&nav);
  kx_node_free(doc);
}

}  // namespace
