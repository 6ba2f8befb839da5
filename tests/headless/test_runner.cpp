// The headless mode end to end: the built kestrava binary against pages of
// the loopback server and local files, checked by its exit status, its
// exact standard output and error lines and the pictures it writes.
#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/child_env.h"
#include "tests/support/http_server.h"
#include "tests/support/net_home.h"
#include "tests/support/output_targets.h"

static kx_test_net_home g_home("kx-headless-run");

namespace {

struct RunResult {
  int status = -1;
  std::string out, err;
};

// Runs `kestrava --headless --settle-ms=0 --time-ms=0 args...` in a fixed
// environment (fresh XDG folders, no disk cache, the DejaVu-only fonts).
RunResult run_headless(std::vector<std::string> args, std::vector<std::string> env = {}) {
  const char *bin = g_getenv("KX_BINARY");
  RunResult r;
  if (!bin) return r;
  std::vector<std::string> all{bin, "--headless", "--settle-ms=0", "--time-ms=0"};
  for (auto &a : args) all.push_back(a);
  std::vector<char *> argv;
  for (auto &a : all) argv.push_back((char *)a.c_str());
  argv.push_back(NULL);
  for (const char *v : {"PATH", "FONTCONFIG_FILE", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                        "XDG_CACHE_HOME"}) {
    const char *value = g_getenv(v);
    if (value) env.push_back(std::string(v) + "=" + value);
  }
  env.push_back("HOME=" + g_home.root);
  env.push_back("KX_ALLOW_ROOT=1");
  env.push_back("KX_NO_CACHE=1");
  env.push_back("LC_ALL=C.UTF-8");
  env.push_back(kx_child_asan_options("detect_leaks=1"));
  std::vector<char *> envp;
  for (auto &e : env) envp.push_back((char *)e.c_str());
  envp.push_back(NULL);
  char *out = NULL, *err = NULL;
  int wait = 0;
  GError *error = NULL;
  if (!g_spawn_sync(NULL, argv.data(), envp.data(), G_SPAWN_DEFAULT, NULL, NULL, &out, &err, &wait,
                    &error)) {
    r.err = error ? error->message : "spawn failed";
    g_clear_error(&error);
    return r;
  }
  r.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
  r.out = out ? out : "";
  // The root warning of the start-up is not part of the runner's output.
  std::string e = err ? err : "";
  std::string kept;
  size_t pos = 0;
  while (pos < e.size()) {
    size_t nl = e.find('\n', pos);
    std::string line = e.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos + 1);
    pos = nl == std::string::npos ? e.size() : nl + 1;
    if (line.find("KX_ALLOW_ROOT") == std::string::npos && line != "\n") kept += line;
  }
  r.err = kept;
  g_free(out);
  g_free(err);
  return r;
}

std::string read_file(const std::string &path) {
  char *text = NULL;
  gsize len = 0;
  if (!g_file_get_contents(path.c_str(), &text, &len, NULL)) return "";
  std::string s(text, len);
  g_free(text);
  return s;
}

struct px {
  int r, g, b, a;
};

struct Png {
  int w = 0, h = 0;
  cairo_surface_t *s = nullptr;
  explicit Png(const std::string &path) {
    s = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
      w = cairo_image_surface_get_width(s);
      h = cairo_image_surface_get_height(s);
    }
  }
  ~Png() { cairo_surface_destroy(s); }
  px at(int x, int y) const {
    const unsigned char *row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
    uint32_t v;
    memcpy(&v, row + 4 * x, 4);
    return px{(int)(v >> 16 & 255), (int)(v >> 8 & 255), (int)(v & 255), (int)(v >> 24)};
  }
};

bool near(px got, px want) {
  return abs(got.r - want.r) <= 8 && abs(got.g - want.g) <= 8 && abs(got.b - want.b) <= 8 &&
         abs(got.a - want.a) <= 8;
}

class Headless : public ::testing::Test {
 protected:
  // One server for every test: end-to-end runs start the binary many times;
  // on a loaded machine the suite may outlast the server's default
  // lifetime, so give it ten minutes (ctest's own time-out still catches a
  // hang).
  static inline kx_test_http *srv = nullptr;
  std::string dir;
  static void SetUpTestSuite() {
    kx_test_http_opts opts = {};
    opts.io_timeout_s = 30;
    opts.lifetime_ms = 600000;
    srv = kx_test_http_start(&opts);
  }
  static void TearDownTestSuite() {
    kx_test_http_stop(srv);
    srv = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(srv, nullptr);
    char *d = g_dir_make_tmp("kx-headless-out-XXXXXX", NULL);
    dir = d;
    g_free(d);
    html("/page",
         "<html><head><link rel=stylesheet href=/s.css></head>"
         "<body><p id=p>Hello <a href=/two>there</a></p></body></html>");
    page("/s.css", "body{background:#00ff00;margin:0} p{margin:0}", "text/css");
    html("/two", "<p>Second</p>");
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir + "'";
    (void)!system(cmd.c_str());
  }
  void page(const char *path, const std::string &body, const char *type, int status = 200) {
    kx_test_http_reply r = {};
    r.status = status;
    r.body = body.c_str();
    std::string ct = std::string("Content-Type: ") + type;
    const char *headers[] = {ct.c_str(), NULL};
    r.headers = headers;
    kx_test_http_route(srv, path, &r);
  }
  void html(const char *path, const std::string &body, int status = 200) {
    page(path, body, "text/html; charset=utf-8", status);
  }
  std::string url(const char *path) { return std::string(kx_test_http_base_url(srv)) + path; }
  std::string file(const char *name, const std::string &text) {
    std::string path = dir + "/" + name;
    g_file_set_contents(path.c_str(), text.c_str(), -1, NULL);
    return path;
  }
  bool exists(const std::string &path) { return g_file_test(path.c_str(), G_FILE_TEST_EXISTS); }
};

TEST_F(Headless, TextModes) {
  struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--dump=text"}, "Hello there\n"},
      {{}, "Hello there\n"},
      {{"--dump=layout", "--viewport=300"},
       "block @(0,0) 300x19\n"
       "  block @(0,0) 300x19 <html>\n"
       "    block @(0,0) 300x19 <body>\n"
       "      block @(0,0) 300x19 <p>\n"
       "        inline @(0,0) 300x19 text=\"Hello there\"\n"},
  };
  for (auto &c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back(url("/page"));
    RunResult r = run_headless(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
  RunResult r = run_headless({"--dump=dom", "--url=" + url("/page")});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("<a href=\"/two\">"), std::string::npos) << r.out;
  // data: and about: arguments are pages, not file names; --eval prints its
  // result before the dump.
  r = run_headless({"--eval=1+1", "data:text/html,<p>inline</p>"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "eval: 2\ninline\n");
  r = run_headless({"about:blank"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
}

// Page text goes to standard output as data: control characters escaped
// as in the trace lines, tabs and line feeds of the text kept; an image
// inside a line of text gets its own "[image: alt]" line.
TEST_F(Headless, PageTextIsPrintedAsData) {
  html("/controls",
       "<p>one<img alt='A cat' src=/no-such.png>two</p>"
       "<p>x\x01y\x1b[2Jz\x7f</p><pre>a\tb</pre>");
  struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--dump=text"}, "one\n[image: A cat]\ntwo\nx\\x01y\\x1b[2Jz\\x7f\na\tb\n"},
      {{"--dump=text", "--eval='a\\x07\\tb\\nc'"}, "eval: a\\x07\tb\nc\n"},
  };
  for (auto &c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back(url("/controls"));
    RunResult r = run_headless(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, c.out.size()), c.out);
  }
  RunResult r = run_headless({"--dump=layout", url("/controls")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("text=\"x\\x01y\\x1b[2Jz\\x7f\""), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find_first_of(std::string("\x01\x1b\x7f", 3)), std::string::npos) << r.out;
}

// A page that logs one line a hundred thousand times and then many others:
// every repeat is printed or counted, and the page's lines stop at the cap.
TEST_F(Headless, AFloodingConsoleIsCountedAndCapped) {
  RunResult r = run_headless(
      {"data:text/html,<script>for(var i=0;i<100000;i++)console.log('x');"
       "console.log('done');for(var i=0;i<20000;i++)console.log('n'+i)</script>"});
  EXPECT_EQ(r.status, 0);
  int64_t shown = 0, counted = 0, js_lines = 0;
  std::string last;
  size_t at = 0;
  while (at < r.err.size()) {
    size_t nl = r.err.find('\n', at);
    std::string line = r.err.substr(at, nl - at);
    at = nl == std::string::npos ? r.err.size() : nl + 1;
    if (line.rfind("[js] ", 0) != 0) continue;
    last = line;
    js_lines++;
    if (line == "[js] x") shown++;
    long long n = 0;
    if (sscanf(line.c_str(), "[js] (repeated %lld more times)", &n) == 1) counted += n;
  }
  EXPECT_EQ(shown + counted, 100000);
  EXPECT_NE(r.err.find("[js] done\n"), std::string::npos);
  EXPECT_EQ(js_lines, 10001);
  EXPECT_EQ(last.rfind("[js] ... ", 0), 0u) << last;
  EXPECT_EQ(last.substr(last.size() - 11), " more lines") << last;
}

// The page's style sheet is asked for as a sub-resource of the page.
TEST_F(Headless, SheetsAreSubresourcesOfThePage) {
  int first = kx_test_http_request_count(srv);
  RunResult r = run_headless({url("/page")});
  ASSERT_EQ(r.status, 0) << r.err;
  int sheet = -1;
  for (int i = first; i < kx_test_http_request_count(srv); i++)
    if (strcmp(kx_test_http_request_target(srv, i), "/s.css") == 0) sheet = i;
  ASSERT_GE(sheet, 0);
  EXPECT_STREQ(kx_test_http_request_header(srv, sheet, "Referer"), url("/page").c_str());
  EXPECT_STREQ(kx_test_http_request_header(srv, sheet, "Sec-Fetch-Site"), "same-origin");
  EXPECT_STREQ(kx_test_http_request_header(srv, sheet, "Sec-Fetch-Mode"), "no-cors");
  EXPECT_STREQ(kx_test_http_request_header(srv, sheet, "Sec-Fetch-Dest"), "style");
  EXPECT_EQ(kx_test_http_request_header(srv, sheet, "Sec-Fetch-User"), nullptr);
}

TEST_F(Headless, PicturesAreWrittenTwice) {
  std::string png = dir + "/shots/page.png";
  RunResult r = run_headless({"--dump=png:" + png, "--viewport=320", url("/page")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "[headless] initial render -> " + dir + "/shots/page-initial.png\n"
                   "[headless] after 0ms -> " + png + "\n");
  for (const std::string &path : {png, dir + "/shots/page-initial.png"}) {
    Png p(path);
    EXPECT_EQ(p.w, 320) << path;
    EXPECT_EQ(p.h, 240) << path;  // the viewport: three quarters of the width
    if (p.w) {
      EXPECT_TRUE(near(p.at(5, 5), {0, 255, 0, 255}));
      EXPECT_TRUE(near(p.at(300, 40), {0, 255, 0, 255}));
    }
  }
  std::string pdf = dir + "/page";  // no extension: the suffix is appended
  r = run_headless({"--dump=pdf:" + pdf, url("/page")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("-> " + dir + "/page-initial\n"), std::string::npos) << r.err;
  for (const std::string &path : {pdf, pdf + "-initial"}) {
    char *text = NULL;
    ASSERT_TRUE(g_file_get_contents(path.c_str(), &text, NULL, NULL)) << path;
    EXPECT_EQ(strncmp(text, "%PDF", 4), 0);
    g_free(text);
  }
}

TEST_F(Headless, TallPagesAreCut) {
  html("/tall", "<body style='margin:0'><div style='height:40000px'></div>");
  std::string png = dir + "/tall.png";
  RunResult r = run_headless({"--dump=png:" + png, "--viewport=10", url("/tall")});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("engine: page is 30032 px tall; PNG capped at 30000 (cairo limit)\n"),
            std::string::npos)
      << r.err;
  Png p(png);
  EXPECT_EQ(p.w, 10);
  EXPECT_EQ(p.h, 30000);
  // The viewport height sizes vh lengths.
  html("/vh", "<div id=d style='height:50vh'></div>");
  r = run_headless({"--inspect=#d", "--viewport=500", "--viewport-height=400", url("/vh")});
  EXPECT_NE(r.out.find("    content         484 x 200  (at 8,8)\n"), std::string::npos) << r.out;
  r = run_headless({"--inspect=#d", "--viewport=500", url("/vh")});  // 3/4 of the width
  EXPECT_NE(r.out.find("    content         484 x 187.5  (at 8,8)\n"), std::string::npos) << r.out;
}

// What a scroll box clips does not make the picture taller: a fixed
// sidebar holding a scroll box over a 5,000 px list leaves the picture as
// tall as the viewport, and the list stays inside its box.
TEST_F(Headless, ClippedContentAddsNoHeight) {
  html("/side",
       "<body style='margin:0;background:#fff'>"
       "<div style='position:fixed;top:0;bottom:0;left:0;width:100px;background:#00f'>"
       "<div style='position:absolute;top:0;bottom:0;left:0;right:0;overflow-y:auto'>"
       "<div style='height:5000px;background:#f00'></div></div></div>"
       "<div style='height:40px;margin-left:120px;background:#0f0'></div>");
  std::string png = dir + "/side.png";
  RunResult r = run_headless({"--dump=png:" + png, "--viewport=200", "--viewport-height=300",
                              url("/side")});
  ASSERT_EQ(r.status, 0) << r.err;
  Png p(png);
  EXPECT_EQ(p.h, 300);
  EXPECT_TRUE(near(p.at(50, 20), {255, 0, 0, 255}));
  EXPECT_TRUE(near(p.at(150, 20), {0, 255, 0, 255}));
  EXPECT_TRUE(near(p.at(150, 60), {255, 255, 255, 255}));
}

// A picture covers at least the viewport and every fixed box, where the
// box stands with the page not scrolled: a short page keeps the fixed box
// below its text, and a fixed box reaching below the viewport makes the
// picture taller.
TEST_F(Headless, PicturesCoverTheViewportAndFixedBoxes) {
  struct {
    const char *path, *top;
    int height, blue_y;
  } cases[] = {{"/fixed200", "200px", 600, 250}, {"/fixed700", "700px", 800, 790}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    html(c.path, std::string("<body style='margin:0;background:#fff'><p>x</p>"
                             "<div style='position:fixed;left:0;top:") +
                     c.top + ";width:100px;height:100px;background:#00f'></div>");
    std::string png = dir + "/fixed.png";
    RunResult r = run_headless({"--dump=png:" + png, "--viewport=800", "--viewport-height=600",
                                url(c.path)});
    ASSERT_EQ(r.status, 0) << r.err;
    Png p(png);
    EXPECT_EQ(p.w, 800);
    ASSERT_EQ(p.h, c.height);
    EXPECT_TRUE(near(p.at(50, c.blue_y), {0, 0, 255, 255}));
    EXPECT_TRUE(near(p.at(150, c.blue_y), {255, 255, 255, 255}));
  }
}

// An element a script focuses is the page's focus for its styles: :focus on
// it, :focus-within on its ancestors.
TEST_F(Headless, ScriptFocusStylesThePage) {
  html("/focus",
       "<style>#w:focus-within{background:#f00} input:focus{background:#00f}</style>"
       "<div id=w><p>x</p><input id=i></div><div id=o>y</div>"
       "<script>document.getElementById('i').focus()</script>");
  for (const char *id : {"#w", "#o"}) {
    RunResult r = run_headless({std::string("--inspect=") + id, url("/focus")});
    ASSERT_EQ(r.status, 0) << r.err;
    bool styled = r.out.find("background-color rgba(") != std::string::npos;
    EXPECT_EQ(styled, std::string(id) != "#o") << id << "\n" << r.out;
  }
}

// Pictures are read alike by libpng (through cairo) and gdk-pixbuf, at
// widths that are not a multiple of four and one pixel wide: rows that
// repeat, flat runs, a gradient, text and a translucent canvas.
TEST_F(Headless, PicturesDecodeAlikeInEveryReader) {
  html("/mixed",
       "<body style='margin:0;background:#fff'>"
       "<div style='height:30px;background:#0000ff'></div>"
       "<div style='height:40px;background:linear-gradient(to right,#f00,#00f)'></div>"
       "<div style='height:40px;background:linear-gradient(#000,#fff)'></div>"
       "<p style='margin:0;font-size:30px;color:#080'>Wg Wg Wg Wg Wg Wg</p>"
       "<div style='height:20px;width:50%;background:#ff0'></div>");
  html("/veil", "<html style='background:rgba(0,0,255,0.4)'><body style='margin:0'>"
                "<div style='height:20px;width:3px;background:#f00'></div>");
  struct {
    const char *path;
    int width;
    int colour_type;
  } cases[] = {{"/mixed", 333, 2}, {"/mixed", 1, 2}, {"/veil", 7, 6}, {"/mixed", 1000, 2}};
  for (auto &c : cases) {
    std::string png = dir + "/mixed.png";
    RunResult r = run_headless({"--dump=png:" + png, "--viewport=" + std::to_string(c.width),
                                url(c.path)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(png)[25], c.colour_type) << c.path << " " << c.width;
    Png p(png);
    ASSERT_EQ(p.w, c.width);
    GdkPixbuf *pix = gdk_pixbuf_new_from_file(png.c_str(), NULL);
    ASSERT_NE(pix, nullptr);
    ASSERT_EQ(gdk_pixbuf_get_height(pix), p.h);
    int channels = gdk_pixbuf_get_n_channels(pix), stride = gdk_pixbuf_get_rowstride(pix);
    const guint8 *data = gdk_pixbuf_read_pixels(pix);
    int mismatches = 0;
    for (int y = 0; y < p.h; y += 3) {
      for (int x : {0, c.width / 3, c.width / 2, c.width - 1}) {
        px got = p.at(x, y);
        const guint8 *q = data + (size_t)y * stride + (size_t)x * channels;
        px other = {q[0], q[1], q[2], channels == 4 ? q[3] : 255};
        // cairo gives premultiplied pixels: only opaque ones compare exactly.
        if (got.a == 255 && (got.r != other.r || got.g != other.g || got.b != other.b))
          mismatches++;
        if (got.a != other.a) mismatches++;
      }
    }
    EXPECT_EQ(mismatches, 0) << c.path << " " << c.width;
    if (std::string(c.path) == "/mixed") {
      EXPECT_TRUE(near(p.at(0, 10), {0, 0, 255, 255}));
      EXPECT_TRUE(near(p.at(c.width - 1, 29), {0, 0, 255, 255}));
      EXPECT_LT(p.at(0, 72).g, p.at(0, 108).g);  // the gradient down
      if (c.width >= 10) {
        EXPECT_GT(p.at(0, 35).r, p.at(c.width - 1, 35).r);  // and across
      }
      EXPECT_TRUE(near(p.at(0, p.h - 5), {255, 255, 255, 255}));  // below the page
    } else {
      EXPECT_TRUE(near(p.at(1, 10), {255, 0, 0, 255}));
      px veil = p.at(5, 10);
      EXPECT_GT(veil.a, 64);
      EXPECT_LT(veil.a, 224);
    }
    g_object_unref(pix);
  }
}

// Tall pictures are painted in strips: a blurred shadow and a blurred box
// across a strip's edge (rows 4095 and 4096) stay continuous, content far down the page is
// there, and a page whose canvas is not opaque is written with alpha.
TEST_F(Headless, TallPicturesAreSeamless) {
  html("/strips",
       "<body style='margin:0;background:#fff'>"
       "<div style='position:absolute;left:100px;top:4000px;width:200px;height:200px;"
       "background:#00f;box-shadow:0 0 40px 20px #f00'></div>"
       "<div style='position:absolute;left:0;top:4060px;width:400px;height:40px;"
       "background:#000;filter:blur(12px)'></div>"
       "<div style='position:absolute;left:0;top:8500px;width:50px;height:50px;"
       "background:#0f0'></div>");
  std::string png = dir + "/strips.png";
  RunResult r = run_headless({"--dump=png:" + png, "--viewport=400", url("/strips")});
  ASSERT_EQ(r.status, 0) << r.err;
  Png p(png);
  ASSERT_EQ(p.h, 8550 + 32);
  for (int x : {60, 75, 320, 340}) {
    px above = p.at(x, 4095), below = p.at(x, 4096);
    EXPECT_TRUE(near(above, below)) << x << ": " << above.r << "," << above.g << "," << above.b
                                    << " / " << below.r << "," << below.g << "," << below.b;
  }
  EXPECT_TRUE(near(p.at(200, 4180), {0, 0, 255, 255}));
  EXPECT_TRUE(near(p.at(25, 8525), {0, 255, 0, 255}));
  EXPECT_TRUE(near(p.at(200, 8525), {255, 255, 255, 255}));
  // Nothing changes without time to settle: the final file is the initial.
  EXPECT_EQ(read_file(png), read_file(dir + "/strips-initial.png"));

  // PNG colour type (byte 25 of the file): RGB for an opaque page, RGB with
  // alpha for a half-transparent canvas.
  html("/clear", "<html style='background:rgba(0,0,0,0.5)'><body style='margin:0'>"
                 "<div style='height:6000px'></div><p style='background:#f00;margin:0'>x</p>");
  std::string clear = dir + "/clear.png";
  r = run_headless({"--dump=png:" + clear, "--viewport=100", url("/clear")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(png)[25], 2);
  EXPECT_EQ(read_file(clear)[25], 6);
  Png c(clear);
  px half = c.at(50, 10);  // kept partly transparent, not made opaque
  EXPECT_GT(half.a, 64);
  EXPECT_LT(half.a, 224);
  EXPECT_TRUE(near(c.at(50, 6005), {255, 0, 0, 255}));
}

// A flat page (colours, borders, text) is painted through one small strip
// used again and again: bands of colour 37 px tall cross the strips' edges
// at every height, and every sampled row shows its own band, with nothing
// of an earlier strip left in a later one; the last, short strip ends in
// the canvas colour.
TEST_F(Headless, FlatTallPicturesReuseOneStrip) {
  static const px kBands[] = {{255, 0, 0, 255}, {0, 0, 255, 255}, {0, 160, 0, 255}};
  std::string body = "<body style='margin:0;background:#fff'>";
  for (int i = 0; i < 300; i++) {
    static const char *names[] = {"#f00", "#00f", "#00a000"};
    body += std::string("<div style='height:37px;background:") + names[i % 3] + "'></div>";
  }
  html("/flat", body);
  std::string png = dir + "/flat.png";
  RunResult r = run_headless({"--dump=png:" + png, "--viewport=700", url("/flat")});
  ASSERT_EQ(r.status, 0) << r.err;
  Png p(png);
  ASSERT_EQ(p.h, 300 * 37 + 32);
  int wrong = 0;
  for (int y = 0; y < 300 * 37; y += 5) {
    for (int x : {0, 350, 699}) {
      if (!near(p.at(x, y), kBands[(y / 37) % 3])) wrong++;
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_TRUE(near(p.at(350, p.h - 1), {255, 255, 255, 255}));
}

// Strips are filled with the canvas colour only where the rows painted
// before held something else: stripes of colour (across the page, at its
// right edge, at its left edge) between gaps of canvas, 52 px apart, fall
// on other rows of the strip in every strip; each sampled row shows its own
// stripe or the canvas, on a flat page, on one that is not flat (strips
// with margins) and on one whose canvas is not opaque.
TEST_F(Headless, StripsRefillWhatEarlierStripsPainted) {
  static const px kStripes[] = {{255, 0, 0, 255}, {0, 0, 255, 255}, {0, 160, 0, 255}};
  static const char *kNames[] = {"#f00", "#00f", "#00a000"};
  static const char *kPlaces[] = {"", "margin-left:690px;width:10px;", "width:6px;"};
  struct {
    const char *html_style;
    const char *extra;
  } cases[] = {
      {"", ""},
      {"", "<div style='height:0;background-image:linear-gradient(red,blue)'></div>"},
      {"background:rgba(0,0,255,0.5)", ""},
  };
  for (auto &c : cases) {
    std::string body = std::string("<html style='") + c.html_style + "'><body style='margin:0'>" +
                       c.extra;
    for (int i = 0; i < 300; i++)
      body += std::string("<div style='height:29px'></div><div style='height:23px;") +
              kPlaces[i % 3] + "background:" + kNames[i % 3] + "'></div>";
    html("/refill", body);
    std::string png = dir + "/refill.png";
    RunResult r = run_headless({"--dump=png:" + png, "--viewport=700", url("/refill")});
    ASSERT_EQ(r.status, 0) << r.err;
    Png p(png);
    ASSERT_EQ(p.h, 300 * 52 + 32) << c.html_style << c.extra;
    px canvas = p.at(350, 0);
    int wrong = 0;
    for (int y = 0; y < 300 * 52; y += 3) {
      int i = y / 52, stripe = y % 52 >= 29;
      for (int x : {0, 3, 350, 695, 699}) {
        int inside = i % 3 == 0 || (i % 3 == 1 ? x >= 690 : x < 6);
        if (!near(p.at(x, y), stripe && inside ? kStripes[i % 3] : canvas)) wrong++;
      }
    }
    EXPECT_EQ(wrong, 0) << c.html_style << c.extra;
  }
}

TEST_F(Headless, ExitStatusesAndErrorPages) {
  std::string dead = "http://127.0.0.1:1/x";
  struct {
    std::vector<std::string> args;
    int status;
    std::string err_prefix;
  } cases[] = {
      {{}, 2, "headless: --url is required\n"},
      {{"--dump=text", dead}, 1, "headless: fetch error: "},
      {{"--dump=png:" + dir + "/dead.png", dead}, 0, "headless: fetch error: "},
      // The output path is a folder: refused before any picture is made.
      {{"--dump=png:" + dir + "/sub", url("/page")}, 2, "engine: PNG write failed: it is a folder\n"},
  };
  g_mkdir((dir + "/sub").c_str(), 0700);
  for (auto &c : cases) {
    RunResult r = run_headless(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err.rfind(c.err_prefix, 0), 0u) << r.err;
  }
  RunResult r = run_headless({"--dump=pdf:" + dir + "/sub", url("/page")});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("engine: PDF write failed: "), std::string::npos) << r.err;
  RunResult empty = run_headless({"--dump=png:", url("/page")});
  EXPECT_EQ(empty.status, 2);
  EXPECT_EQ(empty.err, "headless: no output path after png: or pdf:\n");
  EXPECT_TRUE(exists(dir + "/dead.png"));
  EXPECT_TRUE(exists(dir + "/dead-initial.png"));
  EXPECT_FALSE(exists(dir + "/sub-initial"));
  // Without KX_ALLOW_ROOT a superuser is refused before anything runs.
  if (geteuid() == 0) {
    const char *bin = g_getenv("KX_BINARY");
    std::string cmd = std::string("env -u KX_ALLOW_ROOT '") + bin + "' --headless about:blank 2>/dev/null";
    int s = system(cmd.c_str());
    EXPECT_EQ(WEXITSTATUS(s), 77);
  }
}

// A picture goes where its target sends it and the target stays what it
// was: a device or a pipe (a FIFO, /dev/stdout) gets the picture written
// into it; a link to a file is followed and stays a link; a link to
// nothing and a folder are refused. Only a file's name gets the "-initial"
// picture beside it. Every
// target is made in the test's folder: none of the system's is ever named.
TEST_F(Headless, PicturesGoWhereTheirTargetSendsThem) {
  const char *page = "data:text/html,<p style='background:red'>x</p>";
  const char *kinds[][2] = {{"png", "\x89PNG\r\n"}, {"pdf", "%PDF-"}};
  for (auto &kind : kinds) {
    for (const kx_target_row &row : kx_target_rows()) {
      SCOPED_TRACE(std::string(kind[0]) + ", " + row.name);
      std::string sub = dir + "/" + kind[0] + "-" + std::to_string((int)row.kind);
      ASSERT_EQ(g_mkdir(sub.c_str(), 0700), 0);
      kx_output_target target(sub, std::string("out.") + kind[0], row.kind);
      if (!target.prepare()) continue;
      RunResult r = run_headless({std::string("--dump=") + kind[0] + ":" + target.path(), page});
      EXPECT_EQ(r.status, row.accepted ? 0 : 2) << r.err;
      target.check(row.accepted, kind[1]);
      // The first picture goes beside a file's name only, never beside a
      // target that is refused.
      EXPECT_EQ(exists(sub + "/out-initial." + kind[0]),
                row.kind == KX_TARGET_MISSING || row.kind == KX_TARGET_REGULAR);
    }
    // Standard output as the target, through a link like /dev/stdout (one
    // of the test's own, which a fault could only replace in its folder):
    // the picture is what the run prints.
    std::string stdout_link = dir + "/stdout-" + kind[0];
    ASSERT_EQ(symlink("/proc/self/fd/1", stdout_link.c_str()), 0);
    RunResult r = run_headless({std::string("--dump=") + kind[0] + ":" + stdout_link, page});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind(kind[1], 0), 0u) << kind[0];
    struct stat st;
    EXPECT_TRUE(lstat(stdout_link.c_str(), &st) == 0 && S_ISLNK(st.st_mode));
    EXPECT_FALSE(exists(stdout_link + "-initial"));
  }
}

// A picture over an existing file keeps that file's mode (also through a
// link); a target that cannot be changed gets no picture, and nothing is
// made beside it; a FIFO nobody reads fails the run after a bounded wait.
TEST_F(Headless, OutputsKeepTheirModeAndRefusedOnesGetNothing) {
  const char *page = "data:text/html,<p style='background:red'>x</p>";
  for (const char *kind : {"png", "pdf"}) {
    SCOPED_TRACE(kind);
    std::string sub = dir + "/modes-" + kind;
    ASSERT_EQ(g_mkdir(sub.c_str(), 0700), 0);
    std::string own = sub + "/own." + kind, far = sub + "/far." + kind, link = sub + "/link." + kind;
    ASSERT_TRUE(g_file_set_contents(own.c_str(), "old", -1, NULL));
    ASSERT_EQ(chmod(own.c_str(), 0600), 0);
    ASSERT_TRUE(g_file_set_contents(far.c_str(), "old", -1, NULL));
    ASSERT_EQ(chmod(far.c_str(), 0640), 0);
    ASSERT_EQ(symlink(far.c_str(), link.c_str()), 0);
    for (const std::string &target : {own, link}) {
      RunResult r = run_headless({std::string("--dump=") + kind + ":" + target, page});
      EXPECT_EQ(r.status, 0) << r.err;
    }
    struct stat st;
    ASSERT_EQ(stat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(far.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_NE(read_file(far), "old");
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    std::string fixed = sub + "/fixed." + kind;
    ASSERT_TRUE(g_file_set_contents(fixed.c_str(), "old", -1, NULL));
    if (kx_test_set_immutable(fixed, 1)) {
      RunResult r = run_headless({std::string("--dump=") + kind + ":" + fixed, page});
      kx_test_set_immutable(fixed, 0);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err, std::string("engine: ") + (kind[1] == 'n' ? "PNG" : "PDF") +
                           " write failed: " + g_strerror(EPERM) + "\n");
      EXPECT_EQ(read_file(fixed), "old");
      EXPECT_FALSE(exists(sub + "/fixed-initial." + kind));
    }
  }
  // A FIFO without a reader.
  std::string fifo = dir + "/unread.png";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  RunResult r = run_headless({"--dump=png:" + fifo, page});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("engine: PNG write failed: no reader opened the pipe within 10 seconds\n"),
            std::string::npos)
      << r.err;
}

TEST_F(Headless, NotFoundPages) {
  std::string long_body = "<p>Gone for good: " + std::string(80, 'x') + "</p>";
  html("/long404", long_body, 404);
  page("/short404", "nope", "text/plain", 404);
  RunResult r = run_headless({url("/long404")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("Gone for good", 0), 0u) << r.out;
  r = run_headless({url("/short404")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "nope\n");  // text modes use the body as received
  // Picture modes show the error page instead: its canvas is not the body's.
  html("/green404", "<body style='background:#00ff00'>short</body>", 404);
  r = run_headless({"--dump=png:" + dir + "/e.png", url("/green404")});
  EXPECT_EQ(r.status, 0);
  Png p(dir + "/e.png");
  ASSERT_GT(p.w, 0);
  EXPECT_FALSE(near(p.at(2, 2), {0, 255, 0, 255}));
}

TEST_F(Headless, LocalFiles) {
  std::string sheet = file("green.css", "body{background:#00ff00}");
  char *sheet_url = g_filename_to_uri(sheet.c_str(), NULL, NULL);
  std::string link = std::string("<link rel=stylesheet href='") + sheet_url + "'><p>local</p>";
  g_free(sheet_url);
  std::string local = file("local.html", link);
  html("/remote", link);
  // A bare path becomes the file URL of the file; its own sheets load.
  RunResult r = run_headless({"--inspect=body", local});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("background-color rgba(0, 255, 0, 255)"), std::string::npos) << r.out;
  // A page from the network never reads a local file.
  r = run_headless({"--inspect=body", url("/remote")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("rgba(0, 255, 0"), std::string::npos) << r.out;
  // Nor does a link from a network page to a local page get followed into it.
  html("/tolocal", "<body style='margin:0'><a href='file://" + local + "'>go</a>");
  r = run_headless({"--act=click 5,5", url("/tolocal")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("[headless follow file://" + local + "]\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(Headless, ActionsAndFollowedLinks) {
  // The script stops at the followed link and plays again on the next page.
  RunResult r = run_headless({"--act=click 60,8; click 1,1", url("/page")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Second\n");
  EXPECT_EQ(r.err,
            "[headless] click 60,8\n"
            "[headless] click hit <a>\n"
            "[headless follow " + url("/two") + "]\n"
            "[headless] click 60,8\n"
            "[headless] click hit <p>\n"
            "[headless] click 1,1\n"
            "[headless] click hit <body>\n");
  // Every page links to the next; the fifth page's link is not followed.
  for (int i = 0; i < 6; i++) {
    std::string path = "/n" + std::to_string(i);
    html(path.c_str(), "<body style='margin:0'><a href=/n" + std::to_string(i + 1) + ">page " +
                           std::to_string(i) + "</a>");
  }
  r = run_headless({"--act=click 5,5", url("/n0")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "page 4\n");
  for (int i = 1; i <= 4; i++)
    EXPECT_NE(r.err.find("[headless follow " + url(("/n" + std::to_string(i)).c_str()) + "]"),
              std::string::npos);
  EXPECT_EQ(r.err.find("/n5"), std::string::npos);
}

TEST_F(Headless, EditingActions) {
  html("/form",
       "<body style='margin:0'><input id=i maxlength=3 value=ab style='display:block'>"
       "<label for=n style='display:block'>Number</label>"
       "<input id=n type=number step=0.5 max=1 value=0.8 style='display:block'>"
       "<textarea id=t style='display:block'>\xc3\xa9</textarea>"
       "<details><summary style='display:block'>More</summary>x</details>"
       "<input type=checkbox id=c style='display:block'><script></script>");
  // What the user changed is the controls' current state, which scripts
  // read; the document keeps the defaults.
  const char *eval =
      "--eval=JSON.stringify({i: document.getElementById('i').value, "
      "n: document.getElementById('n').value, t: document.getElementById('t').value, "
      "c: document.getElementById('c').checked})";
  struct {
    const char *act;
    const char *want;  // a piece of the eval line or the document dump
  } cases[] = {
      {"click 5,5; type xyz", "\"i\":\"abx\""},  // maxlength 3
      {"click 5,45; key Up", "\"n\":\"1\""},  // the label focuses its input; max 1
      {"click 5,70; key Down; key Down", "\"n\":\"-0.2\""},
      {"click 5,100; key Backspace; type ok", "\"t\":\"ok\""},  // a two-byte character
      {"click 5,5; key Home; key Delete; type Z", "\"i\":\"Zb\""},
      {"click 5,5; type xyz", "value=\"ab\""},  // the default stays
      {"click 5,150", "<details open=\"\">"},  // below the two rows of the textarea
      {"click 5,170", "\"c\":true"},
      {"click 5,170", "id=\"c\" style=\"display:block\">\n"},  // no checked attribute
  };
  std::map<std::string, RunResult> runs;  // one run for each script
  for (auto &c : cases) {
    auto at = runs.find(c.act);
    if (at == runs.end())
      at = runs.emplace(c.act, run_headless({"--dump=dom", eval, std::string("--act=") + c.act,
                                             url("/form")}))
               .first;
    const RunResult &r = at->second;
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(c.want), std::string::npos) << c.act << "\n" << r.out << r.err;
  }
}

// Typing into an editable element replaces what it holds, elements its
// focus listener put there included, and the input listener hit-tests and
// measures at once: it must find a tree laid out after the edit, not the
// one that named the replaced elements, also when the caret ends where it
// was before the edit (the sanitizer build reports any read of a freed
// node). The text dump reads the last tree.
TEST_F(Headless, EditsOverElementsAScriptPutInAnEditableReadNoFreedNode) {
  const std::string head =
      "<!doctype html><style>body{margin:0}#e{font-size:30px;width:600px;height:200px}"
      "b{display:inline-block;width:300px;height:80px}</style><div id=e contenteditable>";
  const std::string listeners =
      "window.filled = e.getBoundingClientRect().height; });"
      "e.addEventListener('input', function () {"
      " var at = document.elementFromPoint(100, 60);"
      " seen.push((at ? at.nodeName : 'none') + ':' + e.getBoundingClientRect().height); });"
      "</script>";
  // A hint whose place a chip takes once the element is focused.
  html("/chip", head + "Tip</div><script>var e = document.getElementById('e'), seen = [];"
                       "e.addEventListener('focus', function () { e.textContent = '';"
                       " e.appendChild(document.createElement('b')).textContent = 'chip';" +
                    listeners);
  // A chip put after the text once the element is focused.
  html("/after", head + "start</div><script>var e = document.getElementById('e'), seen = [];"
                        "e.addEventListener('focus', function () {"
                        " e.appendChild(document.createElement('b')).textContent = 'chip';" +
                     listeners);
  struct {
    const char *path, *act, *text;
  } cases[] = {
      {"/chip", "click 100,60; type abc", "\nabc"},
      {"/after", "click 100,60; key Home; key Delete", "\ntart"},
      {"/after", "click 100,60; type abc", "\nstartabc"},
  };
  for (auto &c : cases) {
    RunResult r = run_headless({"--eval=filled + ' ' + seen.join()",
                                std::string("--act=") + c.act, url(c.path)});
    EXPECT_EQ(r.status, 0) << c.path << " " << c.act << "\n" << r.err;
    EXPECT_EQ(r.out.rfind("eval: 200 DIV:200\n", 0), 0u) << c.path << " " << c.act << "\n" << r.out;
    EXPECT_NE(r.out.find(c.text), std::string::npos) << c.path << " " << c.act << "\n" << r.out;
  }
  // A click into an element the page focused itself flattens the elements
  // its script put there into text before the focus listener hit-tests.
  html("/focused", head + "</div><script>var e = document.getElementById('e'), seen = [];"
                          "e.appendChild(document.createElement('b')); e.focus();"
                          "e.addEventListener('focus', function () {"
                          " var at = document.elementFromPoint(100, 60);"
                          " seen.push(at ? at.nodeName : 'none'); });</script>");
  RunResult r = run_headless({"--eval=seen.join()", "--act=click 100,60", url("/focused")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("eval: DIV\n", 0), 0u) << r.out;
}

// A click listener that changes the page and reads its layout has the page
// laid out anew before the click's default action: the link clicked is
// still followed.
TEST_F(Headless, ALinkIsFollowedAfterItsClickListenerLaidThePageOut) {
  html("/relaid",
       "<body style='margin:0'><p style='margin:0'><a id=l href=/two>there and back</a></p>"
       "<p id=p>end</p><script>document.getElementById('l').addEventListener('click',"
       " function () { for (var i = 0; i < 50; i++)"
       "  document.body.appendChild(document.createElement('div')).innerHTML ="
       "   '<a href=/n' + i + '>more</a> text';"
       " window.top0 = document.getElementById('p').offsetTop; });</script>");
  RunResult r = run_headless({"--act=click 5,5", url("/relaid")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Second\n");
  EXPECT_NE(r.err.find("[headless follow " + url("/two") + "]\n"), std::string::npos) << r.err;
}

// A click on the text of an inline element reaches that element, as the
// window's click does, and bubbles from there: a link without an href, a
// span, a link with one; plain text of the paragraph reaches the
// paragraph. --inspect-at reports the same element.
TEST_F(Headless, AClickOnInlineTextReachesItsElement) {
  html("/inline",
       "<body style='margin:0;font:20px/30px sans-serif'><p id=p style='margin:0'>"
       "<a id=l>link</a> and <span id=s>span</span> and <a id=h href='#x'>href</a> end</p>"
       "<script>var got = []; document.addEventListener('click', function (e) {"
       " got.push(e.target.id); e.preventDefault(); });"
       "function mid(id) { var r = document.getElementById(id).getBoundingClientRect();"
       " return Math.round(r.left + r.width / 2) + ',' + Math.round(r.top + r.height / 2); }"
       "</script>");
  // Where the elements' text is laid out, as the page sees it.
  RunResult where = run_headless({"--eval=mid('l') + ' ' + mid('s') + ' ' + mid('h')",
                                  url("/inline")});
  ASSERT_EQ(where.status, 0) << where.err;
  char l[32] = "", s[32] = "", h[32] = "";
  ASSERT_EQ(sscanf(where.out.c_str(), "eval: %31s %31s %31s", l, s, h), 3) << where.out;
  struct {
    std::string act, got;
  } cases[] = {
      {std::string("click ") + l, "l"},
      {std::string("click ") + s, "s"},
      {std::string("click ") + h, "h"},
      {"click 2,28", "p"},  // below the text's fonts, inside the line
  };
  for (auto &c : cases) {
    RunResult r = run_headless({"--eval=got.join()", "--act=" + c.act, url("/inline")});
    EXPECT_EQ(r.status, 0) << c.act << "\n" << r.err;
    EXPECT_EQ(r.out.rfind("eval: " + c.got + "\n", 0), 0u) << c.act << "\n" << r.out;
  }
  RunResult r = run_headless({std::string("--inspect-at=") + l, url("/inline")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind(std::string("inspect-at: ") + l + "\n  stack (innermost first):\n"
                        "    <a#l>  inline\n      <p#p>  at 0,0",
                        0),
            0u)
      << r.out;
  EXPECT_NE(r.out.find("\n  <a#l>\n    inline          1 line fragment(s)\n      [0] at 0,"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(" > p#p > a#l\n"), std::string::npos) << r.out;
}

TEST_F(Headless, TracesPrintOutsideTextAsData) {
  RunResult r = run_headless({"--act=type a\x01" "b;key \x1b[2J;jump\tnow", url("/page")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "[headless] type \"a\\x01b\"\n"
            "[headless] key \\x1b[2J\n"
            "[headless] unknown action: jump\\tnow\n");
  // Coordinates that are not finite numbers are malformed: nothing happens.
  r = run_headless({"--act=click nan,nan; drag inf,1 2,3; click 1,", url("/page")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  r = run_headless({"--inspect=p\x07", "--inspect-at=1,\x1b", url("/page")});
  EXPECT_NE(r.out.find("inspect: could not parse selector 'p\\x07'"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("inspect-at: bad coordinate '1,\\x1b' (expected X,Y)\n"), std::string::npos);
}

TEST_F(Headless, DebugLinesAndWait) {
  RunResult r = run_headless({"--debug=render", "--viewport=640", url("/page")});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("[render relayout] styles=6 vw=640\n"), std::string::npos) << r.err;
  r = run_headless({"--act=wait 50; wait word; wait -5", "--url=" + url("/page")});
  EXPECT_EQ(r.err, "[headless] wait 50ms\n[headless] wait 0ms\n[headless] wait 0ms\n");
}

// The first layout of a page takes the style phase's table only while
// nothing that feeds the cascade changed: each page hides the word "gone"
// through a style that only a fresh cascade gives, and the render debug
// lines count the cascades computed and the tables taken over.
TEST_F(Headless, StylesAreComputedAgainOnlyWhenTheirInputsChange) {
  struct {
    const char *name, *page, *viewport;
    int computed, kept;  // -1: not counted (the page has scripts)
  } cases[] = {
      {"plain page", "<style>.g{display:none}</style><p class=g>gone</p><p>kept</p>", "800", 1,
       1},
      {"viewport option", "<style>@media (max-width:700px){.g{display:none}}</style>"
       "<p class=g>gone</p><p>kept</p>", "640", 1, 1},
      {"meta viewport widens the layout",
       "<meta name=viewport content='width=1200'>"
       "<style>@media (min-width:1100px){.g{display:none}}</style>"
       "<p class=g>gone</p><p>kept</p>", "640", 2, 0},
      {"container query", "<style>.c{container-type:inline-size;width:300px}"
       "@container (min-width:200px){.g{display:none}}</style>"
       "<div class=c><p class=g>gone</p><p>kept</p></div>", "800", 2, 1},
      {"script changes a class", "<style>.on{display:none}</style><p id=g>gone</p><p>kept</p>"
       "<script>document.getElementById('g').className='on'</script>", "800", -1, -1},
      {"autofocus styled by :focus", "<style>input:focus+p{display:none}</style>"
       "<dialog id=d><input autofocus><p>gone</p></dialog><p>kept</p>"
       "<script>document.getElementById('d').showModal()</script>", "800", -1, -1},
  };
  auto count = [](const std::string &text, const std::string &line) {
    int n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) n++;
    return n;
  };
  for (const auto &c : cases) {
    html("/cascade", c.page);
    RunResult r = run_headless({"--dump=text", "--debug=render",
                                std::string("--viewport=") + c.viewport, url("/cascade")});
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_NE(r.out.find("kept"), std::string::npos) << c.name << "\n" << r.out;
    EXPECT_EQ(r.out.find("gone"), std::string::npos) << c.name << "\n" << r.out;
    if (c.computed < 0) continue;
    EXPECT_EQ(count(r.err, "[render cascade] computed\n"), c.computed) << c.name << "\n" << r.err;
    EXPECT_EQ(count(r.err, "[render cascade] kept\n"), c.kept) << c.name << "\n" << r.err;
  }
}

// Under a meta viewport wider than the view the page's viewport is the
// meta width: a linked sheet's media query and innerWidth both see it.
TEST_F(Headless, LinkedSheetMediaAndInnerWidthSeeTheMetaViewport) {
  page("/wide.css", ".g{display:none}", "text/css");
  html("/meta", "<meta name=viewport content='width=1200'>"
                "<link rel=stylesheet media='(min-width: 1100px)' href='/wide.css'>"
                "<p class=g id=g>gone</p><p>kept</p>");
  RunResult r = run_headless({"--dump=text", "--viewport=1000",
                              "--eval=document.body.offsetWidth;innerWidth+','+getComputedStyle(document."
                              "getElementById('g')).display",
                              url("/meta")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("eval: 1200,none\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("kept"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("gone"), std::string::npos) << r.out;
}

}  // namespace

namespace {

const char kInspectPage[] =
    "<style>body{margin:0} #main{display:flex;width:200px;padding:4px;border:2px solid red;"
    "margin:3px} .hide{display:none} .w{width:10cqw}</style>"
    "<div id=main class='box  wide'><span class=item style='flex-grow:2'>a</span>"
    "<p class='item w'>b</p></div><div class=hide><p class=item>c</p></div>";

TEST_F(Headless, InspectionReport) {
  html("/inspect", kInspectPage);
  // After the text dump, the whole report of one element.
  RunResult r = run_headless({"--dump=text", "--inspect=#main", url("/inspect")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "a\nb\n"
            "inspect: '#main' matched 1 element(s)\n"
            "\n--- match 1 ---\n"
            "  <div#main.box.wide>\n"
            "    content         200 x 51  (at 0,0)\n"
            "    border-box      212 x 63  (at 3,3)\n"
            "    margin          T3 R3 B3 L3\n"
            "    border          T2 R2 B2 L2\n"
            "    padding         T4 R4 B4 L4\n"
            "    display         flex\n"
            "    width           200px\n"
            "    font-size       16px\n"
            "    color           rgba(26, 26, 26, 255)\n"
            "    children:\n"
            "      [0] at 9,9  100 x 51  <span.item>  grow=2\n"
            "      [1] at 109,9  100 x 19  <p.item.w>\n"
            "    path            (anonymous) > html > body > div#main.box.wide\n");
  // Without --dump= only the report: three matches, one not laid out; a
  // container-unit width prints as its bare number; the stack under a point.
  r = run_headless({"--inspect=.item", "--inspect-at=10,10", url("/inspect")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("inspect: '.item' matched 3 element(s)\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("--- match 3 ---\n  <p.item>\n"
                       "    (not in layout: display:none or non-rendered)\n"
                       "inspect-at: 10,10\n"
                       "  stack (innermost first):\n"
                       "    <span.item>  at 9,9  100 x 51\n"
                       "      <div#main.box.wide>  at 0,0  200 x 51\n"
                       "        <body>  at 0,0  1000 x 63\n"
                       "          <html>  at 0,0  1000 x 69\n"
                       "            <(anonymous)>  at 0,0  1000 x 69\n\n  <span.item>\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("    width           10\n"), std::string::npos);
  struct {
    std::string selector, point, out;
  } cases[] = {
      {"!!!", "", "inspect: could not parse selector '!!!'\n"},
      {"", "5000,5000", "inspect-at: 5000,5000\n  (no element at point)\n"},
      {"", "here", "inspect-at: bad coordinate 'here' (expected X,Y)\n"},
      {"", "nan,inf", "inspect-at: bad coordinate 'nan,inf' (expected X,Y)\n"},
      {"nothing", "", "inspect: 'nothing' matched 0 element(s)\n"},
  };
  for (auto &c : cases) {
    r = run_headless({"--inspect=" + c.selector, "--inspect-at=" + c.point, url("/inspect")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
  }
}

// A PNG of the given size, made with cairo.
std::string make_png(int w, int h) {
  cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  std::string bytes;
  cairo_surface_write_to_png_stream(
      s,
      [](void *closure, const unsigned char *data, unsigned int len) {
        ((std::string *)closure)->append((const char *)data, len);
        return CAIRO_STATUS_SUCCESS;
      },
      &bytes);
  cairo_surface_destroy(s);
  return bytes;
}

TEST_F(Headless, ImagesAreFetchedForPictures) {
  std::string png = make_png(7, 5);
  kx_test_http_reply r = {};
  r.body = png.data();
  r.body_len = png.size();
  const char *headers[] = {"Content-Type: image/png", NULL};
  r.headers = headers;
  kx_test_http_route(srv, "/i.png", &r);
  html("/img", "<img id=i src=/i.png style='display:block'>");
  auto image_requests = [&] {
    int n = 0;
    for (int i = 0; i < kx_test_http_request_count(srv); i++)
      if (strcmp(kx_test_http_request_target(srv, i), "/i.png") == 0) n++;
    return n;
  };
  // Text modes keep no image cache and fetch no image.
  RunResult text = run_headless({url("/img")});
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(image_requests(), 0);
  // Picture modes fetch each image once and lay it out at its size.
  RunResult pic = run_headless({"--dump=png:" + dir + "/i.png", "--inspect=#i", url("/img")});
  EXPECT_EQ(pic.status, 0) << pic.err;
  EXPECT_EQ(image_requests(), 1);
  EXPECT_NE(pic.out.find("    content         7 x 5  "), std::string::npos) << pic.out;
}

TEST_F(Headless, VideoPostersArePaintedInPictures) {
  // A red 32 x 18 poster, answered with 404: a picture body is used whatever
  // the status.
  cairo_surface_t *red = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 32, 18);
  cairo_t *cr = cairo_create(red);
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  std::string png;
  cairo_surface_write_to_png_stream(
      red,
      [](void *closure, const unsigned char *data, unsigned int len) {
        ((std::string *)closure)->append((const char *)data, len);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  cairo_surface_destroy(red);
  kx_test_http_reply r = {};
  r.status = 404;
  r.body = png.data();
  r.body_len = png.size();
  const char *headers[] = {"Content-Type: image/png", NULL};
  r.headers = headers;
  kx_test_http_route(srv, "/poster.png", &r);
  html("/video",
       "<body style='margin:0;background:#fff'>"
       "<video src=/v.webm poster=/poster.png width=320 height=180 style='display:block'></video>"
       "<video src=/w.webm width=320 height=180 style='display:block'></video>");
  std::string out = dir + "/video.png";
  RunResult run = run_headless({"--dump=png:" + out, "--viewport=400", url("/video")});
  ASSERT_EQ(run.status, 0) << run.err;
  for (const std::string &path : {out, dir + "/video-initial.png"}) {
    Png p(path);
    ASSERT_GE(p.h, 360) << path;
    EXPECT_TRUE(near(p.at(5, 5), {255, 0, 0, 255})) << path << ": the poster fills the box";
    EXPECT_TRUE(near(p.at(160, 90), {244, 235, 235, 255})) << path << ": play button over it";
    EXPECT_TRUE(near(p.at(5, 185), {26, 26, 26, 255})) << path << ": no poster, dark box";
  }
}

// The widths of the floated divs of a layout dump, in order.
std::vector<std::string> div_sizes(const std::string &dump) {
  std::vector<std::string> sizes;
  size_t pos = 0;
  while ((pos = dump.find(" <div>", pos)) != std::string::npos) {
    size_t start = dump.rfind(' ', pos - 1);
    sizes.push_back(dump.substr(start + 1, pos - start - 1));
    pos++;
  }
  return sizes;
}

TEST_F(Headless, WebFontsAreWaitedFor) {
  gchar *ttf = NULL;
  gsize len = 0;
  ASSERT_TRUE(g_file_get_contents("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", &ttf,
                                  &len, NULL));
  kx_test_http_reply r = {};
  r.body = ttf;
  r.body_len = len;
  kx_test_http_route(srv, "/mono.ttf", &r);
  g_free(ttf);
  html("/fonts",
       "<style>@font-face{font-family:Web;src:url(/mono.ttf)}div{float:left;clear:left}</style>"
       "<div style='font-family:Web'>iiiiiiiiii</div>"
       "<div style='font-family:\"DejaVu Sans Mono\"'>iiiiiiiiii</div>"
       "<div style='font-family:\"DejaVu Sans\"'>iiiiiiiiii</div>");
  RunResult run = run_headless({"--dump=layout", url("/fonts")});
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> sizes = div_sizes(run.out);
  ASSERT_EQ(sizes.size(), 3u) << run.out;
  EXPECT_EQ(sizes[0], sizes[1]) << run.out;  // the downloaded font, even without settling
  EXPECT_NE(sizes[1], sizes[2]) << run.out;
}

// A settle that ends early (nothing pending on the page) used to leave its
// time-out behind, which then cut the font wait short at the settle time.
// A font that arrives after the settle time but well within the font wait
// is still laid out with.
TEST_F(Headless, WebFontWaitOutlastsAnEarlySettle) {
  gchar *ttf = NULL;
  gsize len = 0;
  ASSERT_TRUE(g_file_get_contents("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", &ttf,
                                  &len, NULL));
  kx_test_http_reply r = {};
  r.body = ttf;
  r.body_len = len;
  r.delay_ms = 600;
  kx_test_http_route(srv, "/slow-mono.ttf", &r);
  g_free(ttf);
  html("/slow-fonts",
       "<style>@font-face{font-family:Web;src:url(/slow-mono.ttf)}div{float:left;clear:left}"
       "</style>"
       "<div style='font-family:Web'>iiiiiiiiii</div>"
       "<div style='font-family:\"DejaVu Sans Mono\"'>iiiiiiiiii</div>");
  RunResult run = run_headless({"--dump=layout", "--settle-ms=100", url("/slow-fonts")});
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> sizes = div_sizes(run.out);
  ASSERT_EQ(sizes.size(), 2u) << run.out;
  EXPECT_EQ(sizes[0], sizes[1]) << run.out;
}

// With time to settle, a page on which nothing moves keeps its initial
// picture: the final file is a copy of it, and its pixels are those of a
// fresh paint (the same page with a waiting timer that changes nothing is
// painted again, to the same picture). A timer that changes the DOM, one
// that draws on a canvas and a running animation each get a new final
// picture that shows the change.
TEST_F(Headless, FinalPictureIsReusedOnlyWhenNothingMoves) {
  const char *head = "<body style='margin:0;background:#fff'>"
                     "<div id=d style='width:60px;height:40px;background:#f00'></div>"
                     "<canvas id=c width=60 height=40></canvas>";
  struct {
    const char *name, *extra;
    int same;           // the final file is the initial file
    px div, canvas;     // final colours at (30,20) and (30,60)
  } cases[] = {
      {"still", "", 1, {255, 0, 0, 255}, {255, 255, 255, 255}},
      {"idle-timer", "<script>setTimeout(function(){}, 5000)</script>", 1,
       {255, 0, 0, 255}, {255, 255, 255, 255}},
      {"dom-timer",
       "<script>setTimeout(function(){"
       "document.getElementById('d').style.background='#0f0'}, 30)</script>",
       0, {0, 255, 0, 255}, {255, 255, 255, 255}},
      {"canvas-timer",
       "<script>setTimeout(function(){var g=document.getElementById('c').getContext('2d');"
       "g.fillStyle='#00f';g.fillRect(0,0,60,40)}, 30)</script>",
       0, {255, 0, 0, 255}, {0, 0, 255, 255}},
      {"animation",
       "<style>@keyframes k{from{background:#f00}to{background:#0f0}}"
       "#d{animation:k 50ms forwards}</style>",
       0, {0, 255, 0, 255}, {255, 255, 255, 255}},
  };
  std::map<std::string, std::string> finals;
  for (const auto &c : cases) {
    std::string route = std::string("/moves-") + c.name;
    html(route.c_str(), std::string(head) + c.extra);
    std::string png = dir + "/moves-" + c.name + ".png";
    std::string initial = dir + "/moves-" + c.name + "-initial.png";
    RunResult r = run_headless({"--time-ms=300", "--dump=png:" + png, "--viewport=100",
                                url(route.c_str())});
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(read_file(png) == read_file(initial), c.same == 1) << c.name;
    Png first(initial), last(png);
    EXPECT_TRUE(near(first.at(30, 20), {255, 0, 0, 255})) << c.name;
    EXPECT_TRUE(near(last.at(30, 20), c.div)) << c.name;
    EXPECT_TRUE(near(last.at(30, 60), c.canvas)) << c.name;
    finals[c.name] = png;
  }
  // The reused picture against the fresh paint of the same page.
  Png reused(finals["still"]), fresh(finals["idle-timer"]);
  ASSERT_EQ(reused.h, fresh.h);
  for (int y : {5, 20, 39, 45, 60, 79, 90})
    for (int x : {0, 30, 59, 61, 99})
      EXPECT_TRUE(near(reused.at(x, y), fresh.at(x, y))) << x << "," << y;
}

// A PDF is written once when nothing moves (the final file is a copy of the
// initial one) and again when something changed.
TEST_F(Headless, FinalPdfIsReusedOnlyWhenNothingMoves) {
  html("/pdf-still", "<p>still</p>");
  html("/pdf-moves", "<p id=p>before</p><script>setTimeout(function(){"
                     "document.getElementById('p').textContent='after, and longer'}, 30)</script>");
  for (const char *name : {"still", "moves"}) {
    std::string pdf = dir + "/pdf-" + name + ".pdf";
    std::string route = std::string("/pdf-") + name;
    // A second apart, a PDF painted again would carry another creation date.
    RunResult r = run_headless({"--time-ms=1100", "--dump=pdf:" + pdf, url(route.c_str())});
    ASSERT_EQ(r.status, 0) << name << ": " << r.err;
    std::string first = read_file(dir + "/pdf-" + name + "-initial.pdf"), last = read_file(pdf);
    ASSERT_EQ(last.compare(0, 4, "%PDF"), 0) << name;
    EXPECT_EQ(first == last, strcmp(name, "still") == 0) << name;
  }
}

}  // namespace
