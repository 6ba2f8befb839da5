// Textures over caller bytes, the video cache with posters from the loopback
// server, and a fetched poster painted in its video box.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "net/kx_net.h"
#include "painted_page.h"
#include "resources/kx_resources.h"
#include "tests/support/http_server.h"
#include "tests/support/net_home.h"

namespace {

// Checks go from small to large: raw pixel bytes become textures and are read back, then PNGs
// built in memory are served over loopback HTTP and end up as posters of cached video entries, and
// last such a poster is painted through the page renderer. Fetch results are delivered while the
// main context is iterated, so a test starts a request, runs the context through wait_calls and
// then looks at what on_ready recorded. The ready_calls object passed as owner must outlive the
// fetch or the cache it was given to.
kx_test_net_home g_home("kx-video-posters");

// Rows are asked for at width * 4 bytes, so the result is packed whatever stride the source had,
// and pixel (x, y) is word y * width + x.
std::vector<uint32_t> download(kx_texture *t) {
  std::vector<uint32_t> px((size_t)kx_texture_get_width(t) * kx_texture_get_height(t));
  EXPECT_EQ(kx_texture_download(t, (unsigned char *)px.data(), (size_t)kx_texture_get_width(t) * 4), 1);
  return px;
}

TEST(Texture, NewOverCallerBytes) {
  // Pixel (x, y) of a 3 x 2 picture is 0xFF0000yx; rows `stride` bytes
  // apart, starting `offset` bytes into the bytes.
  struct {
    const char *name;
    int32_t w, h;
    size_t stride, offset, size;  // size 0: exactly what the rows need
    bool ok;
  } cases[] = {
      {"tight rows", 3, 2, 12, 0, 0, true},
      {"padded rows", 3, 2, 20, 0, 0, true},
      {"stride not of whole words", 3, 2, 13, 0, 0, true},
      {"memory not word-aligned", 3, 2, 12, 1, 0, true},
      {"one byte short", 3, 2, 12, 0, 23, false},
      {"stride below the row", 3, 2, 8, 0, 0, false},
      {"no width", 0, 2, 12, 0, 0, false},
      {"beyond the side limit", 16385, 1, 16385 * 4, 0, 0, false},
  };
  for (const auto &c : cases) {
    // The last row needs only its pixels, not a whole stride: 3 x 2 with stride 20 needs 1 * 20 +
    // 12 = 32 bytes. The short case needs 12 + 12 = 24 and gets 23.
    size_t need = c.h > 0 ? (size_t)(c.h - 1) * c.stride + (size_t)c.w * 4 : 0;
    size_t size = c.size ? c.size : need;
    // The bytes before the offset and the four after the rows stay 0xAB, so a read at a wrong
    // place shows up as a wrong pixel.
    std::vector<unsigned char> mem(c.offset + size + 4, 0xAB);
    // The very wide case is expected to be refused and needs no pixels; below 16, x also fits the
    // low four bits and cannot run into y.
    for (int y = 0; y < c.h && c.w < 16; y++)
      for (int x = 0; x < c.w; x++) {
        uint32_t v = 0xFF000000u | (uint32_t)(y << 4 | x);
        // The bound leaves out a pixel that does not fit: with 23 bytes the last one would end at
        // 12 + 8 + 4 = 24. memcpy is needed because stride 13 or offset 1 puts pixels at unaligned
        // addresses.
        if (y * c.stride + x * 4 + 4 <= size) memcpy(&mem[c.offset + y * c.stride + x * 4], &v, 4);
      }
    GBytes *all = g_bytes_new(mem.data(), mem.size());
    // The slice holds its own reference to the whole block, so both can be dropped right after the
    // texture is made.
    GBytes *bytes = g_bytes_new_from_bytes(all, c.offset, size);
    kx_texture *t = kx_texture_new(c.w, c.h, 0, bytes, c.stride);
    g_bytes_unref(bytes);
    g_bytes_unref(all);
    ASSERT_EQ(t != nullptr, c.ok) << c.name;
    if (!t) continue;
    // The texture keeps its own reference: the caller's is gone by now.
    EXPECT_EQ(kx_texture_get_width(t), c.w) << c.name;
    std::vector<uint32_t> px = download(t);
    for (int y = 0; y < c.h; y++)
      for (int x = 0; x < c.w; x++)
        EXPECT_EQ(px[(size_t)y * c.w + x], 0xFF000000u | (uint32_t)(y << 4 | x)) << c.name;
    // Clearing one of two references must null only the slot passed in and leave the texture
    // usable through t.
    kx_texture *slot = kx_texture_ref(t);
    kx_texture_clear(&slot);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(kx_texture_get_height(t), c.h) << "one reference left";
    kx_texture_clear(&t);
    // The first clear left t null, so this one checks that clearing an empty slot does nothing,
    // and the next that a null slot pointer is accepted.
    kx_texture_clear(&t);
    kx_texture_clear(nullptr);
  }
  EXPECT_EQ(kx_texture_new(1, 1, 0, nullptr, 4), nullptr);
}

// Cairo delivers the PNG in pieces, so each is appended to the string passed as closure.
cairo_status_t append_bytes(void *closure, const unsigned char *data, unsigned int length) {
  static_cast<std::string *>(closure)->append((const char *)data, length);
  return CAIRO_STATUS_SUCCESS;
}

// A PNG of w x h pixels of one opaque colour (0xRRGGBB).
std::string png_of(int w, int h, uint32_t rgb) {
  cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t *cr = cairo_create(s);
  // The red shift is not masked, so the top byte of rgb must be zero.
  cairo_set_source_rgb(cr, (rgb >> 16) / 255.0, (rgb >> 8 & 255) / 255.0, (rgb & 255) / 255.0);
  cairo_paint(cr);
  cairo_destroy(cr);
  std::string out;
  cairo_surface_write_to_png_stream(s, append_bytes, &out);
  cairo_surface_destroy(s);
  return out;
}

// Keeps the entries in call order, so a test can check both how often it was called and for which
// entry.
struct ready_calls {
  std::vector<kx_video *> seen;
};

void on_ready(kx_video *entry, void *owner) { static_cast<ready_calls *>(owner)->seen.push_back(entry); }

// Runs the main context until `calls` has `want` calls (at most 10 s).
void wait_calls(const ready_calls &calls, size_t want) {
  gint64 end = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  // The iteration does not block, and the 1 ms sleep keeps the loop from spinning. A timeout is
  // not reported, so callers check the count themselves.
  while (g_get_monotonic_time() < end && calls.seen.size() < want)
    g_main_context_iteration(NULL, FALSE), g_usleep(1000);
}

// Gives each test a server and a cache of its own, so request counts start at zero.
class VideoPosters : public ::testing::Test {
 protected:
  void SetUp() override {
    kx_config_init();
    kx_net_init();
    srv_ = kx_test_http_start(NULL);
    ASSERT_NE(srv_, nullptr);
    cache_ = kx_video_cache_new();
  }
  void TearDown() override {
    // The cache goes first, while the network layer that may still run its fetches is up.
    kx_video_cache_free(cache_);
    kx_test_http_stop(srv_);
    kx_net_shutdown();
    kx_config_shutdown();
  }
  std::string url(const char *path) { return std::string(kx_test_http_base_url(srv_)) + path; }
  // With hold set the request is still counted, but its answer waits for kx_test_http_release.
  void route(const char *path, int status, const std::string &body, int hold = 0) {
    const char *headers[] = {"Content-Type: image/png", NULL};
    kx_test_http_reply r = {};
    r.status = status;
    r.headers = headers;
    r.body = body.data();
    r.body_len = body.size();
    r.hold = hold;
    kx_test_http_route(srv_, path, &r);
  }
  kx_test_http *srv_ = nullptr;
  kx_video_cache *cache_ = nullptr;
};

TEST_F(VideoPosters, EntriesAndTheirPosters) {
  route("/red.png", 404, png_of(16, 9, 0xFF0000));
  // The sizes tell the posters apart: the shared entry must end up 16 x 9, not 4 x 4.
  route("/blue.png", 200, png_of(4, 4, 0x0000FF));
  route("/junk.png", 200, "not a picture");
  std::string red = url("/red.png"), blue = url("/blue.png"), junk = url("/junk.png");
  ready_calls bare, a, b, bad;
  // Without a poster URL: an entry at once, no fetch, no callback ever.
  kx_video *plain = kx_video_cache_get(cache_, "http://x/plain.webm", "", "http://x/", on_ready, &bare);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->ready, 1);
  EXPECT_EQ(kx_video_get_poster(plain), nullptr);
  EXPECT_EQ(kx_video_cache_get(cache_, "http://x/plain2.webm", NULL, NULL, on_ready, &bare)->ready, 1);

  kx_video *v = kx_video_cache_get(cache_, "http://x/a.webm", red.c_str(), "http://x/", on_ready, &a);
  ASSERT_NE(v, nullptr);
  // Ready does not mean that the poster has arrived: it is already 1 here, while the size stays 0
  // until the picture is decoded.
  EXPECT_EQ(v->ready, 1);
  EXPECT_EQ(v->width, 0);
  // The same media URL shares the entry made first; its poster URL is not looked at.
  EXPECT_EQ(kx_video_cache_get(cache_, "http://x/a.webm", blue.c_str(), "http://x/", on_ready, &b), v);
  kx_video *broken = kx_video_cache_get(cache_, "http://x/b.webm", junk.c_str(), NULL, on_ready, &bad);
  wait_calls(a, 1);
  wait_calls(bad, 1);
  ASSERT_EQ(a.seen.size(), 1u);
  EXPECT_EQ(a.seen[0], v);
  ASSERT_NE(kx_video_get_poster(v), nullptr) << "a 404 answer that is a picture is used";
  EXPECT_EQ(v->width, 16);
  EXPECT_EQ(v->height, 9);
  EXPECT_EQ(download(kx_video_get_poster(v))[0], 0xFFFF0000u);
  ASSERT_EQ(bad.seen.size(), 1u) << "called also when nothing was decoded";
  EXPECT_EQ(kx_video_get_poster(broken), nullptr);
  EXPECT_EQ(broken->width, 0);
  // The second get for a.webm found an entry and did not add its callback, so b hears nothing even
  // when the poster arrives.
  EXPECT_EQ(b.seen.size(), 0u);
  EXPECT_EQ(bare.seen.size(), 0u);
  EXPECT_EQ(kx_test_http_request_count(srv_), 2) << "red and junk only";
  EXPECT_EQ(kx_video_cache_get(NULL, "m", NULL, NULL, NULL, NULL), nullptr);
  EXPECT_EQ(kx_video_cache_get(cache_, NULL, NULL, NULL, NULL, NULL), nullptr);
}

TEST_F(VideoPosters, SizeGivenBeforeThePosterStays) {
  route("/p.png", 200, png_of(8, 6, 0x00FF00));
  std::string p = url("/p.png");
  ready_calls got;
  kx_video *v = kx_video_cache_get(cache_, "http://x/v.webm", p.c_str(), NULL, on_ready, &got);
  // Set before the main context runs again, so the poster finds a width but no height. Only the
  // missing side is filled in, with the poster's own 6 and not a height scaled to the new width.
  v->width = 100;
  wait_calls(got, 1);
  EXPECT_EQ(v->width, 100);
  EXPECT_EQ(v->height, 6);
}

TEST_F(VideoPosters, FreedCacheCallsNothing) {
  std::string png = png_of(2, 2, 0xFF0000);
  route("/held.png", 200, png, 1);
  std::string u = url("/held.png");
  // A separate cache, because the fixture's must survive for the later fetch.
  kx_video_cache *other = kx_video_cache_new();
  ready_calls got;
  kx_video_cache_get(other, "http://x/v.webm", u.c_str(), NULL, on_ready, &got);
  // Waits for the request to reach the server without running the main context, so the cache is
  // freed with its fetch truly under way.
  gint64 end = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (kx_test_http_request_count(srv_) < 1 && g_get_monotonic_time() < end) g_usleep(1000);
  kx_video_cache_free(other);
  kx_test_http_release(srv_, 1);
  // A later fetch of the same poster completes after the freed one's answer
  // was sent; by then the freed one has had its completion too.
  route("/after.png", 200, png);
  std::string after = url("/after.png");
  ready_calls later;
  kx_video_cache_get(cache_, "http://x/w.webm", after.c_str(), NULL, on_ready, &later);
  wait_calls(later, 1);
  // Another 300 ms of iteration gives a stray callback time to show up.
  end = g_get_monotonic_time() + 300000;
  while (g_get_monotonic_time() < end) g_main_context_iteration(NULL, FALSE), g_usleep(2000);
  EXPECT_EQ(got.seen.size(), 0u);
  EXPECT_EQ(later.seen.size(), 1u);
}

// Walks depth first, siblings by the loop and children by recursion, so the first video in
// document order wins; an empty list gives null.
kx_box *first_video_box(kx_box *b) {
  for (; b; b = b->next_sibling) {
    if (b->kind == KX_BOX_VIDEO) return b;
    if (kx_box *f = first_video_box(b->first_child)) return f;
  }
  return nullptr;
}

TEST_F(VideoPosters, FetchedPosterIsPaintedInTheVideoBox) {
  route("/poster.png", 200, png_of(32, 18, 0x0000FF));
  std::string poster = url("/poster.png");
  painted_page p(
      "<style>body{margin:0;background:#fff}video{display:block}</style>"
      "<video src=v.webm poster=poster.png width=320 height=180></video>",
      400, 200);
  kx_box *box = first_video_box(p.page.root);
  ASSERT_NE(box, nullptr);
  ASSERT_NE(box->media, nullptr);
  EXPECT_TRUE(px_is(p, 5, 5, {26, 26, 26, 255}, 2)) << "no entry yet: the dark box";
  ready_calls got;
  // The entry is put into the box by hand, and on_ready only records the call, so each change
  // needs an explicit repaint to show.
  box->media->video = kx_video_cache_get(cache_, "http://x/v.webm", poster.c_str(), NULL, on_ready, &got);
  p.repaint();
  EXPECT_TRUE(px_is(p, 5, 5, {26, 26, 26, 255}, 2)) << "poster still on its way";
  wait_calls(got, 1);
  p.repaint();
  EXPECT_EQ(p.status, CAIRO_STATUS_SUCCESS);
  EXPECT_TRUE(px_is(p, 5, 5, {0, 0, 255, 255}));
  // Blue near both opposite corners shows the 32 x 18 poster scaled by ten to fill 320 x 180.
  EXPECT_TRUE(px_is(p, 315, 175, {0, 0, 255, 255}));
  // The point is about 39 px from the centre, inside the circle but off the triangle. Blue drops
  // from 255 to 115, about 45 %, under the translucent dark circle.
  EXPECT_TRUE(px_is(p, 160 - 30, 90 + 25, {0, 0, 115, 255}, 3)) << "play button circle over it";
  // White at about 92 % over that darkened blue: 235 in red and green, and 235 + 0.08 * 115 = 244
  // in blue.
  EXPECT_TRUE(px_is(p, 160, 90, {235, 235, 244, 255})) << "white triangle";
  EXPECT_TRUE(px_is(p, 330, 90, {255, 255, 255, 255})) << "nothing outside the box";
  // The entry belongs to cache_, so the box lets go of it before the page is torn down.
  box->media->video = NULL;
}

}  // namespace
