// The two- and three-origin cases of tests/support/origin_cases.h, every
// row run by the built kestrava binary, and the servers' records and the
// page's results compared with the table.
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "tests/support/headless_run.h"
#include "tests/support/net_home.h"
#include "tests/support/origin_cases.h"

static kx_test_net_home g_home("kx-origin-cases");

namespace {

using namespace kx_origin;

// A headless run of `url`; with `pictures` it draws the page (the runner
// loads images only for a picture).
kx_headless_run run(const std::string &url, int settle_ms, const char *eval = nullptr,
                    int pictures = 0) {
  std::vector<std::string> options = {"--settle-ms=" + std::to_string(settle_ms), "--time-ms=0"};
  if (pictures) options.push_back("--dump=png:" + g_home.root + "/page.png");
  std::vector<std::string> args = {"--url=" + url};
  if (eval) args.push_back(std::string("--eval=") + eval);
  return kx_run_headless(g_home.root, options, args);
}

// The text of the run's "eval: " line, or "" when there is none.
std::string eval_text(const kx_headless_run &r) {
  size_t at = r.out.find("eval: ");
  if (at == std::string::npos) return "";
  size_t end = r.out.find('\n', at);
  return r.out.substr(at + 6, end == std::string::npos ? std::string::npos : end - at - 6);
}

TEST(OriginCases, EveryRowHoldsHeadless) {
  if (!g_getenv("KX_BINARY")) GTEST_SKIP() << "KX_BINARY is not set";
  origins o;
  ASSERT_TRUE(o.start());
  route_seeds(o);
  route_fence(o);
  write_policy(0);
  for (const char *seed : {"B/visit", "C/visit", "A/seed"}) {
    // A picture's run waits out its settle time: a short one.
    kx_headless_run r = run(o.base(seed[0]) + (seed + 1), 1500, nullptr, seed[0] == 'A');
    ASSERT_EQ(r.status, 0) << seed << "\n" << r.err;
  }
  int failed_rows = 0, rows_run = 0;
  for (int first_party = 0; first_party <= 1; first_party++) {
    write_policy(first_party);
    for (int w = 0; w < WAY_COUNT; w++) {
      std::vector<const row *> list;
      for (const row &r : rows())
        if (r.first_party == first_party && r.w == w) list.push_back(&r);
      if (list.empty()) continue;
      for (const row *r : list) set_routes(o, *r);
      std::map<std::string, std::string> results;
      std::string trace;
      if (info((way)w).own_page) {
        // A navigation is followed while the page's scripts run; a beacon's
        // page waits for its fence.
        for (const row *r : list) {
          kx_headless_run h = run(o.base('A') + serve_own_page(o, *r), w == BEACON ? 30000 : 0);
          EXPECT_EQ(h.status, 0) << h.err;
        }
      } else {
        kx_headless_run h =
            run(o.base('A') + serve_page(o, (way)w, first_party, list), draws_images((way)w) ? 1500 : 30000,
                "window.results", draws_images((way)w));
        EXPECT_EQ(h.status, 0) << h.err;
        results = parse_results(eval_text(h));
        trace = h.out + h.err;
      }
      for (const row *r : list) {
        rows_run++;
        std::vector<std::string> wrong = check_row(o, *r, results);
        if (wrong.empty()) continue;
        failed_rows++;
        std::string text;
        for (const std::string &line : wrong) text += "  " + line + "\n";
        ADD_FAILURE() << policy_name(first_party) << " " << info(r->w).name << " "
                      << chain_name(r->c) << ":\n"
                      << text;
      }
      if (HasFailure() && !trace.empty()) {
        static int shown = 0;
        if (shown++ < 2) printf("%s\n", trace.substr(0, 4000).c_str());
      }
    }
  }
  printf("origin cases: %d rows, %d failed\n", rows_run, failed_rows);
  o.stop();
}

// An image the page asked for one way never answers a request made the
// other way: a plain image of B (sent with the partition's cookies) and a
// crossorigin one of the same URL are two fetches, each with its own
// credentials, and the plain one's pixels stay closed though B's answer
// opens the CORS one's.
TEST(OriginCases, AnImageOfOneModeNeverAnswersAnother) {
  if (!g_getenv("KX_BINARY")) GTEST_SKIP() << "KX_BINARY is not set";
  origins o;
  ASSERT_TRUE(o.start());
  route_seeds(o);
  write_policy(0);
  for (const char *seed : {"B/visit", "A/seed"}) {
    kx_headless_run r = run(o.base(seed[0]) + (seed + 1), 1500, nullptr, seed[0] == 'A');
    ASSERT_EQ(r.status, 0) << seed << "\n" << r.err;
  }
  static const std::string png = kx_test_solid_png(4, 4, 0, 1, 0);
  std::string allow = "Access-Control-Allow-Origin: " + o.base('A');
  for (const char *path : {"/plain-first.png", "/cors-first.png"})
    route_reply(o.b, path, 200, nullptr, {"Content-Type: image/png", allow}, png);
  // Each URL is shown twice, one after the other: plain then anonymous,
  // and anonymous then plain.
  std::string load =
      "function load(url, mode) { return new Promise(ok => { var i = new Image();"
      " if (mode) i.crossOrigin = mode; i.onload = () => { var c ="
      " document.createElement('canvas'); c.width = c.height = 4; var x = c.getContext('2d');"
      " x.drawImage(i, 0, 0); try { x.getImageData(0, 0, 1, 1); ok('yes'); }"
      " catch (e) { ok('no'); } }; i.onerror = () => ok('failed'); i.src = url;"
      " document.body.appendChild(i); }); }\n";
  std::string b = o.base('B');
  std::string page =
      "<!DOCTYPE html><body><script>\n" + load + "var out = [];\n" +
      "load('" + b + "/plain-first.png', null).then(v => { out.push(v);"
      " return load('" + b + "/plain-first.png', 'anonymous'); }).then(v => { out.push(v);"
      " return load('" + b + "/cors-first.png', 'anonymous'); }).then(v => { out.push(v);"
      " return load('" + b + "/cors-first.png', null); }).then(v => { out.push(v);"
      " window.results = out.join(' '); });\n</script>";
  route_reply(o.a, "/modes", 200, nullptr, {"Content-Type: text/html; charset=utf-8"}, page);
  kx_headless_run h = run(o.base('A') + "/modes", 1500, "window.results", 1);
  EXPECT_EQ(h.status, 0) << h.err;
  EXPECT_EQ(eval_text(h), "no yes yes no");
  for (const char *path : {"/plain-first.png", "/cors-first.png"}) {
    std::vector<std::string> cookies;
    for (int i = 0; i < kx_test_http_request_count(o.b); i++) {
      if (std::string(kx_test_http_request_target(o.b, i)) != path) continue;
      const char *cookie = kx_test_http_request_header(o.b, i, "Cookie");
      cookies.push_back(cookie ? cookie : "(none)");
    }
    std::vector<std::string> want = {"bpart=in-a", "(none)"};
    if (std::string(path) == "/cors-first.png") std::swap(want[0], want[1]);
    EXPECT_EQ(cookies, want) << path;
  }
  o.stop();
}

// The cookie rows: each row's page in a run of its own, with the disk
// cache on (the Vary rows ask for a kept answer again), then the servers'
// records and the page's document.cookie compared with the table.
TEST(OriginCases, EveryCookieRowHoldsHeadless) {
  if (!g_getenv("KX_BINARY")) GTEST_SKIP() << "KX_BINARY is not set";
  origins o;
  ASSERT_TRUE(o.start());
  route_seeds(o);
  write_policy(0);
  for (const char *seed : {"B/visit", "A/seed"}) {
    kx_headless_run r = run(o.base(seed[0]) + (seed + 1), 1500, nullptr, seed[0] == 'A');
    ASSERT_EQ(r.status, 0) << seed << "\n" << r.err;
  }
  int failed_rows = 0;
  for (int first_party = 0; first_party <= 1; first_party++) {
    write_policy(first_party);
    for (const cookie_row &r : cookie_rows()) {
      if (r.first_party != first_party) continue;
      std::string url = o.base('A') + serve_cookie_page(o, r);
      kx_headless_run h = kx_run_headless(
          g_home.root, {"--settle-ms=30000", "--time-ms=0"},
          {"--url=" + url, "--eval=window.results"}, {"KX_NO_CACHE"});
      EXPECT_EQ(h.status, 0) << h.err;
      std::vector<std::string> wrong = check_cookie_row(o, r, eval_text(h));
      if (wrong.empty()) continue;
      failed_rows++;
      std::string text;
      for (const std::string &line : wrong) text += "  " + line + "\n";
      ADD_FAILURE() << cookie_case_id(r) << ":\n" << text;
    }
  }
  printf("cookie cases: %zu rows, %d failed\n", cookie_rows().size(), failed_rows);
  o.stop();
}

// The colour (0xRRGGBB) of the picture at `path` at (x, y), or -1 when it
// cannot be read or has no such point.
long png_pixel(const std::string &path, int x, int y) {
  cairo_surface_t *s = cairo_image_surface_create_from_png(path.c_str());
  long rgb = -1;
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS && x >= 0 && y >= 0 &&
      x < cairo_image_surface_get_width(s) && y < cairo_image_surface_get_height(s)) {
    cairo_surface_flush(s);
    const unsigned char *row = cairo_image_surface_get_data(s) + (size_t)y * cairo_image_surface_get_stride(s);
    uint32_t pixel;
    memcpy(&pixel, row + (size_t)x * 4, 4);
    rgb = (long)(pixel & 0xFFFFFF);
  }
  cairo_surface_destroy(s);
  return rgb;
}

// The rows of frames of another origin: each row's page of A, drawn (so
// that its pictures load) and read once it has settled, and the servers'
// records and the picture compared with the row.
TEST(OriginCases, FrameRowsHoldHeadless) {
  if (!g_getenv("KX_BINARY")) GTEST_SKIP() << "KX_BINARY is not set";
  origins o;
  ASSERT_TRUE(o.start());
  int failed_rows = 0;
  std::string picture = g_home.root + "/page.png";
  for (const frame_row &r : frame_rows()) {
    g_remove(picture.c_str());
    kx_headless_run h =
        run(o.base('A') + serve_frame_row(o, r), 3000, "window.done ? window.result : 'not done'", 1);
    EXPECT_EQ(h.status, 0) << r.name << "\n" << h.err;
    long shown = r.color >= 0 ? png_pixel(picture, r.px, r.py) : -1;
    std::vector<std::string> wrong = check_frame_row(o, r, eval_text(h), shown);
    if (wrong.empty()) continue;
    failed_rows++;
    std::string text;
    for (const std::string &line : wrong) text += "  " + line + "\n";
    ADD_FAILURE() << "frame row " << r.name << ":\n" << text;
  }
  printf("frame rows: %zu rows, %d failed\n", frame_rows().size(), failed_rows);
  o.stop();
}

}  // namespace
