// What the headless runner starts only when a page needs it: the script
// context (made only for pages with scripts, handlers, frames, canvases and
// the like), libcurl (loaded and started on the first transfer), librsvg
// (loaded on the first SVG picture), SQLite (loaded on the first IndexedDB
// database), the fonts and the image decoders. A
// page that needs none of them still dumps right, and a page that needs one
// after start-up gets it.
#include <cairo.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "tests/support/headless_run.h"
#include "tests/support/http_server.h"
#include "tests/support/net_home.h"
#include "tests/support/png_fixture.h"

static kx_test_net_home g_home("kx-headless-lazy");

namespace {

const std::vector<std::string> kQuick = {"--settle-ms=0", "--time-ms=0"};

struct Rgb {
  int r = -1, g = -1, b = -1;
};

// The pixel at (x, y) of a PNG file; all -1 when unreadable or outside.
Rgb pixel_at(const std::string &path, int x, int y) {
  Rgb p;
  cairo_surface_t *s = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS && x < cairo_image_surface_get_width(s) &&
      y < cairo_image_surface_get_height(s)) {
    cairo_surface_flush(s);
    const unsigned char *row =
        cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
    uint32_t v;
    memcpy(&v, row + 4 * x, 4);
    p = Rgb{(int)(v >> 16 & 255), (int)(v >> 8 & 255), (int)(v & 255)};
  }
  cairo_surface_destroy(s);
  return p;
}

void expect_near(const Rgb &got, int r, int g, int b, const char *where) {
  const int tol = 12;
  EXPECT_NEAR(got.r, r, tol) << where;
  EXPECT_NEAR(got.g, g, tol) << where;
  EXPECT_NEAR(got.b, b, tol) << where;
}

std::string write_file(const std::string &name, const std::string &text) {
  std::string path = g_home.root + "/" + name;
  g_file_set_contents(path.c_str(), text.data(), (gssize)text.size(), NULL);
  return path;
}

class LazyStart : public ::testing::Test {
 protected:
  static kx_test_http *srv;

  static void SetUpTestSuite() {
    srv = kx_test_http_start(NULL);
    ASSERT_NE(srv, nullptr);
    static const char *const css_headers[] = {"Content-Type: text/css", NULL};
    static const char *const html_headers[] = {"Content-Type: text/html; charset=utf-8", NULL};
    static const char *const png_headers[] = {"Content-Type: image/png", NULL};
    kx_test_http_reply sheet = {};
    sheet.headers = css_headers;
    sheet.body = ".hidden{display:none} p.late{color:#123456}";
    kx_test_http_route(srv, "/late.css", &sheet);
    kx_test_http_reply page = {};
    page.headers = html_headers;
    page.body =
        "<!DOCTYPE html><link rel=stylesheet href=/late.css>"
        "<p>shown</p><p class=hidden>kept out by the sheet</p>";
    kx_test_http_route(srv, "/plain", &page);
    static std::string green = kx_test_solid_png(4, 4, 0, 0.8, 0, CAIRO_FORMAT_RGB24);
    kx_test_http_reply image = {};
    image.headers = png_headers;
    image.body = green.data();
    image.body_len = green.size();
    kx_test_http_route(srv, "/green.png", &image);
  }
  static void TearDownTestSuite() {
    kx_test_http_stop(srv);
    srv = NULL;
  }

  static std::string url(const char *path) { return std::string(kx_test_http_base_url(srv)) + path; }
};

kx_test_http *LazyStart::srv = NULL;

// Text dumps of local pages: the first needs nothing; each of the others
// needs the script context, which only a script, a handler attribute or a
// javascript: URL asks for.
TEST_F(LazyStart, TextOfLocalPagesWithAndWithoutScripts) {
  if (!g_getenv("KX_BINARY")) GTEST_SKIP() << "no browser binary";
  struct Case {
    const char *name, *html, *present, *absent;
  };
  const Case cases[] = {
      {"plain", "<h1>Title</h1><p>Some <b>bold</b> words.</p>", "Some bold words.", "undefined"},
      {"script", "<p id=o>before</p><script>document.getElementById('o').textContent='after'</script>",
       "after", "before"},
      {"handler", "<body onload=\"document.body.append('from onload')\"><p>body</p></body>",
       "from onload", NULL},
      {"svg script",
       "<p id=o>before</p><svg><script>document.getElementById('o').textContent='svg ran'"
       "</script></svg>",
       "svg ran", "before"},
      {"template", "<p id=o>x</p><template><b>t</b></template><p>after template</p>",
       "after template", NULL},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = write_file("lazy.html", std::string("<!DOCTYPE html>") + c.html);
    kx_headless_run r = kx_run_headless(g_home.root, kQuick, {"--dump=text", "file://" + path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.present), std::string::npos) << r.out;
    if (c.absent) {
      EXPECT_EQ(r.out.find(c.absent), std::string::npos) << r.out;
    }
  }
}

// An action script or an expression from the command line gets a script
// context even on a page without scripts.
TEST_F(LazyStart, EvalOnPageWithoutScripts) {
  if (!g_getenv("KX_BINARY")) GTEST_SKIP() << "no browser binary";
  std::string path = write_file("eval.html", "<!DOCTYPE html><p id=o>text</p>");
  kx_headless_run r = kx_run_headless(
      g_home.root, kQuick,
      {"--dump=text", "--eval=document.getElementById('o').textContent+'!'", "file://" + path});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("eval: text!"), std::string::npos) << r.out;
}

// The network starts on the first transfer: a page from the server, and a
// local page whose sheet comes from the server after start-up.
TEST_F(LazyStart, NetworkStartsOnFirstTransfer) {
  if (!g_getenv("KX_BINARY")) GTEST_SKIP() << "no browser binary";
  kx_headless_run r = kx_run_headless(g_home.root, kQuick, {"--dump=text", url("/plain")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("shown"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("kept out"), std::string::npos) << r.out;

  std::string path = write_file(
      "sheet.html", "<!DOCTYPE html><link rel=stylesheet href='" + url("/late.css") +
                        "'><p>local</p><p class=hidden>hidden by the remote sheet</p>");
  r = kx_run_headless(g_home.root, kQuick, {"--dump=text", "file://" + path});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("local"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("hidden by"), std::string::npos) << r.out;
}

// Pictures: a page with neither scripts nor images, and one whose script
// and image arrive after start-up, both drawn right.
TEST_F(LazyStart, PicturesWithAndWithoutImageAndScript) {
  if (!g_getenv("KX_BINARY")) GTEST_SKIP() << "no browser binary";
  std::string plain = write_file(
      "plain.html",
      "<!DOCTYPE html><body style='margin:0;background:#0000ff'>"
      "<div style='width:100px;height:100px;background:#ff0000'></div><p>words</p></body>");
  std::string out = g_home.root + "/plain.png";
  kx_headless_run r =
      kx_run_headless(g_home.root, kQuick, {"--dump=png:" + out, "--viewport=300", "file://" + plain});
  EXPECT_EQ(r.status, 0) << r.err;
  expect_near(pixel_at(out, 50, 50), 255, 0, 0, "plain page: the red block");
  expect_near(pixel_at(out, 250, 20), 0, 0, 255, "plain page: the blue body");

  std::string rich = write_file(
      "rich.html",
      "<!DOCTYPE html><body style='margin:0;background:#0000ff'>"
      "<img src='" + url("/green.png") + "' style='display:block;width:100px;height:100px'>"
      "<div id=box style='width:100px;height:100px'></div>"
      "<script>document.getElementById('box').style.background='#ffff00'</script></body>");
  out = g_home.root + "/rich.png";
  r = kx_run_headless(g_home.root, kQuick, {"--dump=png:" + out, "--viewport=300", "file://" + rich});
  EXPECT_EQ(r.status, 0) << r.err;
  expect_near(pixel_at(out, 50, 50), 0, 204, 0, "rich page: the image");
  expect_near(pixel_at(out, 50, 150), 255, 255, 0, "rich page: the block the script painted");
  expect_near(pixel_at(out, 250, 20), 0, 0, 255, "rich page: the blue body");
}

// Whether the dynamic loader's trace (LD_DEBUG=files) shows `soname` mapped.
bool library_loaded(const std::string &trace, const char *soname) {
  return trace.find(std::string("file=") + soname + " [") != std::string::npos;
}

// libcurl, librsvg and SQLite are mapped only by a run that uses them: none
// for a local page of text, librsvg for a local page with an SVG picture
// (drawn right), SQLite for a page that keeps a value in IndexedDB (read
// back right), libcurl for a page from the server.
TEST_F(LazyStart, LibrariesLoadedOnlyWhenUsed) {
  if (!g_getenv("KX_BINARY")) GTEST_SKIP() << "no browser binary";
  const std::vector<std::string> trace_env = {"LD_DEBUG=files"};
  std::string plain = write_file("libs.html", "<!DOCTYPE html><p>only words</p>");
  kx_headless_run r = kx_run_headless(g_home.root, kQuick, {"--dump=text", "file://" + plain}, trace_env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("only words"), std::string::npos) << r.out;
  if (r.err.find("file=") == std::string::npos) GTEST_SKIP() << "the loader gives no trace";
  EXPECT_FALSE(library_loaded(r.err, "libcurl.so.4"));
  EXPECT_FALSE(library_loaded(r.err, "librsvg-2.so.2"));
  EXPECT_FALSE(library_loaded(r.err, "libsqlite3.so.0"));

  const char *svg =
      "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='100'>"
      "<rect width='100' height='100' fill='#00ff00'/></svg>";
  char *svg64 = g_base64_encode((const guchar *)svg, strlen(svg));
  std::string pictured = write_file(
      "svg.html", std::string("<!DOCTYPE html><body style='margin:0;background:#0000ff'>"
                              "<img style='display:block' src='data:image/svg+xml;base64,") +
                      svg64 + "'></body>");
  g_free(svg64);
  std::string out = g_home.root + "/svg.png";
  r = kx_run_headless(g_home.root, kQuick, {"--dump=png:" + out, "--viewport=300", "file://" + pictured},
                      trace_env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(library_loaded(r.err, "librsvg-2.so.2"));
  EXPECT_FALSE(library_loaded(r.err, "libcurl.so.4"));
  expect_near(pixel_at(out, 50, 50), 0, 255, 0, "the SVG picture");
  expect_near(pixel_at(out, 250, 50), 0, 0, 255, "the blue body beside it");

  std::string stored = write_file(
      "idb.html",
      "<!DOCTYPE html><p id=o>waiting</p><script>"
      "const r = indexedDB.open('lazy', 1);"
      "r.onupgradeneeded = () => r.result.createObjectStore('s');"
      "r.onsuccess = () => {"
      "  const tx = r.result.transaction('s', 'readwrite');"
      "  tx.objectStore('s').put('stored value', 'k');"
      "  tx.oncomplete = () => {"
      "    const g = r.result.transaction('s').objectStore('s').get('k');"
      "    g.onsuccess = () => { document.getElementById('o').textContent = 'got ' + g.result; };"
      "  };"
      "};</script>");
  r = kx_run_headless(g_home.root, {"--settle-ms=500", "--time-ms=0"}, {"--dump=text", "file://" + stored},
                      trace_env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("got stored value"), std::string::npos) << r.out;
  EXPECT_TRUE(library_loaded(r.err, "libsqlite3.so.0"));

  r = kx_run_headless(g_home.root, kQuick, {"--dump=text", url("/plain")}, trace_env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("shown"), std::string::npos) << r.out;
  EXPECT_TRUE(library_loaded(r.err, "libcurl.so.4"));
}

// With KX_PROFILE set the runner reports its start-up beside its phases.
TEST_F(LazyStart, ProfileReportsStartUp) {
  if (!g_getenv("KX_BINARY")) GTEST_SKIP() << "no browser binary";
  std::string path = write_file("profile.html", "<!DOCTYPE html><p>x</p>");
  kx_headless_run r = kx_run_headless(g_home.root, kQuick, {"--dump=text", "file://" + path},
                                      {"KX_PROFILE=1"});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char *phase : {"start-up", "fetch", "parse", "style", "layout", "output"})
    EXPECT_NE(r.err.find(std::string("[profile] headless ") + phase + ": wall "), std::string::npos)
        << phase << "\n" << r.err;
}

}  // namespace
