// Canvases end to end: the built kestrava binary draws pages of the
// loopback servers headless, and the canvases' pixels are sampled in the
// PNG it writes; what scripts read back comes through the console lines.
#include <cairo.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "tests/support/headless_run.h"
#include "tests/support/http_server.h"
#include "tests/support/net_home.h"
#include "tests/support/png_fixture.h"

// Each test registers replies on loopback servers, hands a page to the fixture, lets a headless
// browser run draw it and then judges what the run left behind. Scripts in the pages report
// through console.log, and those lines are looked up in the run's err text; where the drawing
// itself matters, pixels of the PNG are compared with expected colours. Routes and pages have to
// be registered before shoot is called, because the browser fetches them during that call. The
// tests share this home directory, so each one writes its picture under its own file name.
static kx_test_net_home g_home("kx-graphics-pictures");

namespace {

// Channels are signed ints so that differences can go below zero and so that -1 can mark a point
// outside the picture.
struct px {
  int r, g, b, a;
};

// Loads a PNG and owns its cairo surface until destruction. Keep it a local object and do not copy
// it, since the destructor releases the one reference held in s.
struct Png {
  int w = 0, h = 0;
  cairo_surface_t *s = nullptr;
  explicit Png(const std::string &path) {
    s = cairo_image_surface_create_from_png(path.c_str());
    // A failed load still returns a surface object, one in an error state, so the status is what
    // tells success. On failure w and h stay 0, which puts every point outside the picture.
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
      w = cairo_image_surface_get_width(s);
      h = cairo_image_surface_get_height(s);
    }
  }
  ~Png() { cairo_surface_destroy(s); }
  px at(int x, int y) const {
    // Turned away before the pixel buffer is touched, so a missing or too small picture yields -1
    // channels instead of a read past the data.
    if (x < 0 || y < 0 || x >= w || y >= h) return px{-1, -1, -1, -1};
    // Rows are stride bytes apart, which may be more than 4 * w, so the row start must not be
    // computed from the width.
    const unsigned char *row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
    uint32_t v;
    // Cairo keeps a pixel as one 32-bit word in native byte order, alpha in the top byte, then
    // red, green and blue. Copying the whole word and shifting therefore works on either
    // endianness: 0xFF0000FF comes out as r 0, g 0, b 255, a 255.
    memcpy(&v, row + 4 * x, 4);
    return px{(int)(v >> 16 & 255), (int)(v >> 8 & 255), (int)(v & 255), (int)(v >> 24)};
  }
};

// Text for failure messages. Alpha is left out, as it is in the comparison done by near.
std::string show(px p) {
  return std::to_string(p.r) + "," + std::to_string(p.g) + "," + std::to_string(p.b);
}

// Compares channel by channel and ignores alpha. The slack absorbs rounding and the sampling
// position inside a gradient: 245 against a wanted 249 differs by 4 and passes, while 127 against
// 255 does not.
bool near(px got, px want, int tolerance = 12) {
  return abs(got.r - want.r) <= tolerance && abs(got.g - want.g) <= tolerance &&
         abs(got.b - want.b) <= tolerance;
}

class CanvasPictures : public ::testing::Test {
 protected:
  // The servers are asserted first because everything after needs them. A fatal failure here skips
  // the test body, but TearDown still runs.
  void SetUp() override {
    a_ = kx_test_http_start(nullptr);
    // Two servers running at once cannot share both address and port, so the URLs of a_ and b_ are
    // different origins even though both start with the same options.
    b_ = kx_test_http_start(nullptr);
    ASSERT_NE(a_, nullptr);
    ASSERT_NE(b_, nullptr);
    // Must be filled before the serve_png calls, which take its pointer and size. The components
    // run from 0 to 1, so scripts that read this picture back expect 0,255,0,255.
    green_ = kx_test_solid_png(10, 10, 0, 1, 0);
    serve_png(a_, "/green.png");
    serve_png(b_, "/green.png");
    dir_ = g_home.root + "/shots";
  }
  void TearDown() override {
    kx_test_http_stop(a_);
    kx_test_http_stop(b_);
  }
  // Serves the green picture at path with no CORS header, so a page of another origin gets no
  // consent to read it. The length is passed explicitly because PNG data contains zero bytes.
  void serve_png(kx_test_http *srv, const char *path) {
    static const char *const headers[] = {"Content-Type: image/png", NULL};
    kx_test_http_reply reply = {};
    reply.headers = headers;
    reply.body = green_.data();
    reply.body_len = green_.size();
    kx_test_http_route(srv, path, &reply);
  }
  // Registers html on a_, the server that shoot loads from. The text is first stored in pages_ so
  // that the body pointer refers to a string owned by the fixture and not to the caller's
  // temporary. Unlike serve_png it sets no body_len and passes NUL-terminated text.
  void page(const char *path, const std::string &html) {
    pages_.push_back(html);
    static const char *const headers[] = {"Content-Type: text/html; charset=utf-8", NULL};
    kx_test_http_reply reply = {};
    reply.headers = headers;
    reply.body = pages_.back().c_str();
    kx_test_http_route(a_, path, &reply);
  }
  // Runs the browser once on a page of a_ and writes the picture to png. The 800 pixel width
  // matters to the cell page: its last canvas starts at 13 * 50 = 650 and ends at 690, so the
  // whole row fits without scrolling.
  kx_headless_run shoot(const char *path, const std::string &png) {
    std::string url = std::string(kx_test_http_base_url(a_)) + path;
    return kx_run_headless(g_home.root,
                           {"--dump=png:" + png, "--viewport=800", "--viewport-height=200",
                            "--settle-ms=300", "--time-ms=300"},
                           {url});
  }

  // a_ is the document's origin in every test. b_ plays the foreign origin in the plain
  // cross-origin test; tests that need another host name start further servers of their own.
  kx_test_http *a_ = nullptr, *b_ = nullptr;
  std::string green_, dir_;
  std::vector<std::string> pages_;
};

// Canvases in a row, 40 x 40 each, 50 pixels apart.
const char k_cells[] =
    "<!DOCTYPE html><body style='margin:0;background:#fff'>"
    "<style>canvas{position:absolute;top:0}</style><img id=img src=/green.png>"
    "<script>"
    "var cells = [];"
    "function cell(i) { var c = document.createElement('canvas'); c.width = 40; c.height = 40;"
    "  c.style.left = (i * 50) + 'px'; document.body.appendChild(c); cells[i] = c;"
    "  return c.getContext('2d'); }"
    "var x;"
    "x = cell(0); x.fillStyle = 'red'; x.fillRect(0, 0, 40, 40);"
    "x = cell(1); x.strokeStyle = 'blue'; x.lineWidth = 10; x.strokeRect(10, 10, 20, 20);"
    "x = cell(2); var g = x.createLinearGradient(0, 0, 40, 0); g.addColorStop(0, 'red');"
    "  g.addColorStop(1, 'blue'); x.fillStyle = g; x.fillRect(0, 0, 40, 40);"
    "x = cell(3); g = x.createRadialGradient(20, 20, 0, 20, 20, 20); g.addColorStop(0, '#fff');"
    "  g.addColorStop(1, '#000'); x.fillStyle = g; x.fillRect(0, 0, 40, 40);"
    "x = cell(4); var tile = new OffscreenCanvas(20, 20), t = tile.getContext('2d');"
    "  t.fillStyle = 'lime'; t.fillRect(0, 0, 10, 20);"
    "  x.fillStyle = x.createPattern(tile, 'repeat'); x.fillRect(0, 0, 40, 40);"
    "x = cell(5); x.shadowColor = 'red'; x.shadowOffsetX = 15; x.shadowOffsetY = 15;"
    "  x.fillRect(0, 0, 20, 20);"
    "x = cell(6); x.rect(0, 0, 20, 40); x.clip(); x.fillStyle = 'lime'; x.fillRect(0, 0, 40, 40);"
    "x = cell(7); x.fillRect(0, 0, 40, 40); x.globalCompositeOperation = 'destination-out';"
    "  x.fillRect(0, 0, 20, 40);"
    "x = cell(8);"
    "x = cell(9); x.drawImage(cells[0], 0, 0, 20, 20);"
    "x = cell(10); var d = x.createImageData(2, 2); for (var i = 0; i < 16; i += 4)"
    "  d.data.set([255, 0, 255, 255], i);"
    "  createImageBitmap(d).then(function (b) { cells[10].getContext('2d').drawImage(b, 0, 0, 40, 40); });"
    "x = cell(11); d = x.createImageData(1, 1); d.data.set([255, 0, 0, 128]);"
    "  for (var y = 0; y < 40; y++) for (var k = 0; k < 40; k++) x.putImageData(d, k, y);"
    "  console.log('roundtrip ' + Array.from(x.getImageData(5, 5, 1, 1).data).join());"
    "x = cell(12); x.font = '40px sans-serif'; x.fillText('\\u2588', 0, 35);"
    "  console.log('measure ' + (x.measureText('MMMM').width / x.measureText('M').width));"
    "x = cell(13); x.fillStyle = 'navy'; x.fill(new Path2D('M0 0 L40 0 L0 40 Z'));"
    "var m = new DOMMatrix([2, 0, 0, 2, 10, 20]);"
    "console.log('matrix ' + m.multiply(m).toString() + ' ' + m.inverse().toString());"
    "console.log('dataurl ' + cells[0].toDataURL().slice(0, 22));"
    "cells[0].toBlob(function (b) { console.log('blob ' + b.type + ' ' + (b.size > 0)); });"
    "function drawImg() { cells[8].getContext('2d').drawImage(document.getElementById('img'),"
    "  0, 0, 40, 40); console.log('img drawn'); }"
    "var img = document.getElementById('img');"
    "if (img.complete && img.naturalWidth) drawImg(); else img.onload = drawImg;"
    "</script>";

TEST_F(CanvasPictures, DrawingsAppearInThePicture) {
  page("/cells", k_cells);
  std::string png = dir_ + "/cells.png";
  kx_headless_run r = shoot("/cells", png);
  ASSERT_EQ(r.status, 0) << r.err;
  // Lines are searched anywhere in the output, so their order is free; the blob and image lines
  // come from callbacks and may arrive late. For the matrix, m scales by 2 and moves by 10, 20, so
  // m * m scales by 4 and moves by 2 * 10 + 10 = 30 and 2 * 20 + 20 = 60, and the inverse moves by
  // -5, -10. The data URL is cut at 22 characters, exactly the length of its prefix.
  for (const char *line : {"roundtrip 255,0,0,128", "measure 4", "img drawn",
                           "matrix matrix(4, 0, 0, 4, 30, 60) matrix(0.5, -0, -0, 0.5, -5, -10)",
                           "dataurl data:image/png;base64,", "blob image/png true"})
    EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
  Png p(png);
  // Stops here if the picture is missing or too narrow, since a failed load has width 0 and the
  // probes below reach x = 685.
  ASSERT_GT(p.w, 700);
  // Each x is the cell number times 50 plus a position inside the cell. White stands for untouched
  // canvas with the page showing through. The linear gradient at x = 1 is 1/40 along, about 6 blue
  // and 249 red. The tile repeats every 20 pixels with lime in its first 10, so 25 falls on lime
  // and 35 in the gap. The shadow covers 15 to 35, so 30, 30 shows it alone. Red with alpha 128
  // over white leaves 255 - 128 = 127 in green and blue.
  const struct {
    const char *what;
    int x, y;
    px want;
  } probes[] = {
      {"fill", 20, 20, {255, 0, 0, 255}},
      {"stroke edge", 50 + 10, 20, {0, 0, 255, 255}},
      {"stroke inside", 50 + 20, 20, {255, 255, 255, 255}},
      {"linear start", 100 + 1, 20, {249, 0, 6, 255}},
      {"linear end", 100 + 38, 20, {6, 0, 249, 255}},
      {"radial centre", 150 + 20, 20, {249, 249, 249, 255}},
      {"radial corner", 150 + 1, 1, {0, 0, 0, 255}},
      {"pattern tile", 200 + 25, 30, {0, 255, 0, 255}},
      {"pattern gap", 200 + 35, 30, {255, 255, 255, 255}},
      {"shadow", 250 + 30, 30, {255, 0, 0, 255}},
      {"shape over shadow", 250 + 10, 10, {0, 0, 0, 255}},
      {"inside clip", 300 + 10, 20, {0, 255, 0, 255}},
      {"outside clip", 300 + 30, 20, {255, 255, 255, 255}},
      {"destination-out", 350 + 10, 20, {255, 255, 255, 255}},
      {"kept", 350 + 30, 20, {0, 0, 0, 255}},
      {"img", 400 + 20, 20, {0, 255, 0, 255}},
      {"canvas", 450 + 10, 10, {255, 0, 0, 255}},
      {"canvas outside", 450 + 30, 30, {255, 255, 255, 255}},
      {"bitmap", 500 + 20, 20, {255, 0, 255, 255}},
      {"put pixels", 550 + 20, 20, {255, 127, 127, 255}},
      {"text", 600 + 10, 20, {0, 0, 0, 255}},
      {"path2d inside", 650 + 5, 5, {0, 0, 128, 255}},
      {"path2d outside", 650 + 35, 35, {255, 255, 255, 255}},
  };
  // Uses EXPECT so that one run reports every wrong probe by name with the colour found there.
  for (const auto &probe : probes)
    EXPECT_TRUE(near(p.at(probe.x, probe.y), probe.want))
        << probe.what << ": " << show(p.at(probe.x, probe.y));
}

// Pixels of another origin may be drawn and shown, but never read back by
// the page: the canvas is tainted and every read throws "SecurityError".
TEST_F(CanvasPictures, CrossOriginImagesTaintTheCanvas) {
  std::string other = std::string(kx_test_http_base_url(b_)) + "/green.png";
  // go runs only after both images have loaded; an image already complete when the script starts
  // is counted at once, since its load event will not come again. The first three reads throw
  // directly, while convertToBlob reports through a rejected promise and so needs its own
  // handlers. The offscreen canvas never sees the far image, only the tainted canvas, which shows
  // that taint passes from canvas to canvas. The near image is the control: reading must still
  // work there.
  page("/taint",
       "<!DOCTYPE html><body style='margin:0;background:#fff'>"
       "<canvas id=c width=40 height=40></canvas><canvas id=s width=40 height=40></canvas>"
       "<img id=far src='" + other + "'><img id=near src=/green.png>"
       "<script>"
       "function read(what, f) { try { f(); console.log(what + ' read'); }"
       "  catch (e) { console.log(what + ' ' + e.name); } }"
       "function posterSoon(tries) { try { var p = pixel(canvasWith(document.getElementById('v')));"
       "  if (p == '0,0,0,0' && tries > 0) return setTimeout(posterSoon, 25, tries - 1);"
       "  console.log('poster read ' + p); } catch (e) { console.log('poster ' + e.name); } }"
       "function go() {"
       "  var c = document.getElementById('c'), x = c.getContext('2d');"
       "  x.drawImage(document.getElementById('far'), 0, 0, 40, 40);"
       "  read('getImageData', function () { x.getImageData(0, 0, 1, 1); });"
       "  read('toDataURL', function () { c.toDataURL(); });"
       "  read('toBlob', function () { c.toBlob(function () {}); });"
       "  var o = new OffscreenCanvas(4, 4); o.getContext('2d').drawImage(c, 0, 0);"
       "  o.convertToBlob().then(function () { console.log('convertToBlob read'); },"
       "    function (e) { console.log('convertToBlob ' + e.name); });"
       "  var s = document.getElementById('s'), y = s.getContext('2d');"
       "  y.drawImage(document.getElementById('near'), 0, 0, 40, 40);"
       "  console.log('same origin ' + Array.from(y.getImageData(5, 5, 1, 1).data).join());"
       "}"
       "var left = 2; function one() { if (--left == 0) go(); }"
       "for (var id of ['far', 'near']) { var i = document.getElementById(id);"
       "  if (i.complete && i.naturalWidth) one(); else i.onload = one; }"
       "</script>");
  std::string png = dir_ + "/taint.png";
  kx_headless_run r = shoot("/taint", png);
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char *line : {"getImageData SecurityError", "toDataURL SecurityError",
                           "toBlob SecurityError", "convertToBlob SecurityError",
                           "same origin 0,255,0,255"})
    EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
  Png p(png);
  // Point 20, 20 lies in the first canvas, the one holding the foreign image. Green here shows
  // that taint blocks reading without blanking what is displayed.
  EXPECT_TRUE(near(p.at(20, 20), {0, 255, 0, 255})) << show(p.at(20, 20));
}

// Origin-clean is decided by where the pixels were finally read from: an
// image of the document's origin (A, 127.0.0.1) that redirects to another
// origin (B, 127.0.0.2) taints every canvas it reaches, directly, through a
// bitmap or through a video poster; only an element that asked for CORS and
// got B's consent stays readable.
TEST_F(CanvasPictures, RedirectsToAnotherOriginTaint) {
  // A local server, separate from the fixture's b_, because this test wants a different host
  // address and not just a different port. TearDown does not know it, so the test stops it at the
  // end.
  kx_test_http_opts opts = {};
  opts.host = "127.0.0.2";
  kx_test_http *b = kx_test_http_start(&opts);
  ASSERT_NE(b, nullptr);
  serve_png(b, "/green.png");
  static const char *const cors_headers[] = {"Content-Type: image/png",
                                             "Access-Control-Allow-Origin: *", NULL};
  // The same picture as /green.png but with consent for any origin. The pair lets the page tell a
  // CORS request that was granted from one that was not.
  kx_test_http_reply cors = {};
  cors.headers = cors_headers;
  cors.body = green_.data();
  cors.body_len = green_.size();
  kx_test_http_route(b, "/cors.png", &cors);
  std::string to_b = std::string(kx_test_http_base_url(b)) + "/green.png";
  std::string to_b_cors = std::string(kx_test_http_base_url(b)) + "/cors.png";
  // Both paths live on a_, so the page's markup names only its own origin and the change of origin
  // happens in the redirect. The target strings outlive the loop body, which passes only a pointer
  // to them.
  for (const auto &[path, target] : {std::pair<const char *, std::string>{"/to-b", to_b},
                                     {"/to-b-cors", to_b_cors}}) {
    kx_test_http_reply redirect = {};
    redirect.location = target.c_str();
    kx_test_http_route(a_, path, &redirect);
  }
  // All four images must load before go runs, including nocors, whose CORS request gets no
  // consent: it is expected to load and taint. The video is not counted, so posterSoon polls
  // instead. While the fresh canvas still reads 0,0,0,0 the poster has not been drawn, and it
  // tries again after 25 ms, up to 40 times, about a second. A tainted poster ends the polling
  // with an exception; one that never appears is logged as a read and fails the check.
  page("/redirected",
       "<!DOCTYPE html><body style='margin:0;background:#fff'>"
       "<img id=r src=/to-b><img id=cors crossorigin src=/to-b-cors>"
       "<img id=nocors crossorigin src=/to-b><img id=own src=/green.png>"
       "<video id=v poster=/to-b width=10 height=10></video>"
       "<script>"
       "function canvasWith(source) { var c = document.createElement('canvas'); c.width = 10;"
       "  c.height = 10; c.getContext('2d').drawImage(source, 0, 0); return c; }"
       "function read(what, f) { try { console.log(what + ' read ' + f()); }"
       "  catch (e) { console.log(what + ' ' + e.name); } }"
       "function pixel(c) { return Array.from(c.getContext('2d').getImageData(5, 5, 1, 1).data)"
       "  .join(); }"
       "function posterSoon(tries) { try { var p = pixel(canvasWith(document.getElementById('v')));"
       "  if (p == '0,0,0,0' && tries > 0) return setTimeout(posterSoon, 25, tries - 1);"
       "  console.log('poster read ' + p); } catch (e) { console.log('poster ' + e.name); } }"
       "function go() {"
       "  var c = canvasWith(document.getElementById('r'));"
       "  read('getImageData', function () { return pixel(c); });"
       "  read('toDataURL', function () { return c.toDataURL().slice(0, 5); });"
       "  read('toBlob', function () { c.toBlob(function () {}); return 'ok'; });"
       "  var o = new OffscreenCanvas(10, 10); o.getContext('2d').drawImage(c, 0, 0);"
       "  o.convertToBlob().then(function () { console.log('convertToBlob read'); },"
       "    function (e) { console.log('convertToBlob ' + e.name); });"
       "  createImageBitmap(document.getElementById('r')).then(function (bm) {"
       "    read('bitmap', function () { return pixel(canvasWith(bm)); }); });"
       "  posterSoon(40);"
       "  read('nocors', function () { return pixel(canvasWith(document.getElementById('nocors'))); });"
       "  read('cors', function () { return pixel(canvasWith(document.getElementById('cors'))); });"
       "  read('own', function () { return pixel(canvasWith(document.getElementById('own'))); });"
       "}"
       "var left = 4; function one() { if (--left == 0) go(); }"
       "for (var id of ['r', 'cors', 'nocors', 'own']) { var i = document.getElementById(id);"
       "  if (i.complete && i.naturalWidth) one(); else i.onload = one; }"
       "</script>");
  std::string png = dir_ + "/redirected.png";
  kx_headless_run r = shoot("/redirected", png);
  ASSERT_EQ(r.status, 0) << r.err;
  // The refusals cover the direct reads, the offscreen copy, the bitmap and the poster. The last
  // two entries guard against refusing too much: the granted CORS image and the document's own
  // image must return the actual green pixel.
  for (const char *line :
       {"getImageData SecurityError", "toDataURL SecurityError", "toBlob SecurityError",
        "convertToBlob SecurityError", "bitmap SecurityError", "poster SecurityError",
        "nocors SecurityError", "cors read 0,255,0,255", "own read 0,255,0,255"})
    EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
  kx_test_http_stop(b);
}

// A chain that leaves the document's origin and comes back to it, through
// B (127.0.0.2) or through a third origin C (127.0.0.3), taints as much as
// one that ends elsewhere: the other origin chose what the page gets.
// drawImage then getImageData, a pattern of the image and a bitmap of it
// all refuse to read. A redirect within A stays readable; with CORS asked
// for, the last answer must let any origin in, since the chain no longer
// speaks for the document.
TEST_F(CanvasPictures, ChainsThroughAnotherOriginTaint) {
  kx_test_http_opts opts = {};
  opts.host = "127.0.0.2";
  kx_test_http *b = kx_test_http_start(&opts);
  // The same options are reused for C, so the host has to be changed after B has started and
  // before this second start.
  opts.host = "127.0.0.3";
  kx_test_http *c = kx_test_http_start(&opts);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(c, nullptr);
  // Serves both as a URL prefix and as the value of an allow-origin header, so it has to be the
  // bare origin with no trailing slash.
  std::string a_base = kx_test_http_base_url(a_);
  static const char *const any_headers[] = {"Content-Type: image/png",
                                            "Access-Control-Allow-Origin: *", NULL};
  std::string own_line = "Access-Control-Allow-Origin: " + a_base;
  // Not static like any_headers, because it points into own_line, whose text depends on where a_
  // is listening in this run.
  const char *const own_headers[] = {"Content-Type: image/png", own_line.c_str(), NULL};
  kx_test_http_reply png = {};
  png.body = green_.data();
  png.body_len = green_.size();
  png.headers = any_headers;
  kx_test_http_route(a_, "/any.png", &png);
  // The record is reused with other headers, so /any.png and /named.png send the same bytes and
  // differ only in whom they admit.
  png.headers = own_headers;
  kx_test_http_route(a_, "/named.png", &png);
  // /via-b and /via-c go out and come back to /green.png; the -any and
  // -named chains come back to the CORS answers.
  const struct {
    kx_test_http *srv;
    const char *out, *back, *to;
  } chains[] = {
      {b, "/via-b", "/back", "/green.png"},
      {c, "/via-c", "/back", "/green.png"},
      {b, "/via-b-any", "/back-any", "/any.png"},
      {b, "/via-b-named", "/back-named", "/named.png"},
  };
  for (const auto &chain : chains) {
    std::string away = std::string(kx_test_http_base_url(chain.srv)) + chain.back;
    std::string home = a_base + chain.to;
    kx_test_http_reply hop = {};
    hop.location = away.c_str();
    kx_test_http_route(a_, chain.out, &hop);
    // The redirect sent by B or C carries only a location and no CORS header. The any chain must
    // still be readable, so consent is judged by the final answer.
    hop.location = home.c_str();
    kx_test_http_route(chain.srv, chain.back, &hop);
  }
  kx_test_http_reply within = {};
  // A relative location resolves against A, so this chain never leaves the origin and is the
  // control for the redirects that do.
  within.location = "/green.png";
  kx_test_http_route(a_, "/within", &within);
  // After the detour a CORS request no longer carries the document's origin but an opaque one, so
  // an answer naming A does not match it while the wildcard does; that separates named from any.
  // Every image is tested twice because a pattern reaches the canvas through fillStyle and
  // fillRect, a different path from drawImage. As all five loads are awaited, even the named image
  // must load, with only its pixels withheld.
  page("/chains",
       "<!DOCTYPE html><body style='margin:0;background:#fff'>"
       "<img id=b src=/via-b><img id=c src=/via-c><img id=within src=/within>"
       "<img id=any crossorigin src=/via-b-any><img id=named crossorigin src=/via-b-named>"
       "<script>"
       "function read(what, f) { try { console.log(what + ' read ' + f()); }"
       "  catch (e) { console.log(what + ' ' + e.name); } }"
       "function pixel(c) { return Array.from(c.getContext('2d').getImageData(5, 5, 1, 1).data)"
       "  .join(); }"
       "function drawn(source) { var c = document.createElement('canvas'); c.width = 10;"
       "  c.height = 10; c.getContext('2d').drawImage(source, 0, 0); return c; }"
       "function patterned(source) { var c = document.createElement('canvas'); c.width = 10;"
       "  c.height = 10; var x = c.getContext('2d'); x.fillStyle = x.createPattern(source, 'repeat');"
       "  x.fillRect(0, 0, 10, 10); return c; }"
       "function go() {"
       "  for (var id of ['b', 'c', 'within', 'any', 'named']) {"
       "    var img = document.getElementById(id);"
       "    read(id + ' drawImage', function () { return pixel(drawn(img)); });"
       "    read(id + ' pattern', function () { return pixel(patterned(img)); });"
       "  }"
       "  createImageBitmap(document.getElementById('b')).then(function (bm) {"
       "    read('b bitmap', function () { return pixel(drawn(bm)); }); });"
       "}"
       "var ids = ['b', 'c', 'within', 'any', 'named'], left = ids.length;"
       "function one() { if (--left == 0) go(); }"
       "for (var id of ids) { var i = document.getElementById(id);"
       "  if (i.complete && i.naturalWidth) one(); else i.onload = one; }"
       "</script>");
  std::string png_path = dir_ + "/chains.png";
  kx_headless_run r = shoot("/chains", png_path);
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char *line :
       {"b drawImage SecurityError", "b pattern SecurityError", "b bitmap SecurityError",
        "c drawImage SecurityError", "c pattern SecurityError",
        "within drawImage read 0,255,0,255", "within pattern read 0,255,0,255",
        "any drawImage read 0,255,0,255", "any pattern read 0,255,0,255",
        "named drawImage SecurityError", "named pattern SecurityError"})
    EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
  // The tainted pictures are still shown.
  Png p(png_path);
  // The canvases of this page are never attached to the document, so this samples the first img
  // element itself, the one that went through B.
  EXPECT_TRUE(near(p.at(5, 5), {0, 255, 0, 255})) << show(p.at(5, 5));
  kx_test_http_stop(b);
  kx_test_http_stop(c);
}

}  // namespace
