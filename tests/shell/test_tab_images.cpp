// The images and video posters of a tab's page, served by a loopback
// server: at most twelve loads near the view at a time and a new layout as
// they arrive, far images waiting for the scroll, retries of temporary
// failures, posters painted, mixed content never requested, and the choice
// between a redraw and a relayout when an image arrives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/shell/page_fixture.h"
#include "tests/support/http_server.h"

namespace {

using kx_gui_test::wait_until;

// A PNG of one colour (0xRRGGBB).
std::string png_bytes(int width, int height, uint32_t rgb) {
  cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t *cr = cairo_create(s);
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                       (rgb & 0xFF) / 255.0);
  cairo_paint(cr);
  cairo_destroy(cr);
  std::string out;
  cairo_surface_write_to_png_stream(
      s,
      [](void *closure, const unsigned char *data, unsigned int length) {
        ((std::string *)closure)->append((const char *)data, length);
        return CAIRO_STATUS_SUCCESS;
      },
      &out);
  cairo_surface_destroy(s);
  return out;
}

class TabImages : public kx_page_tab_test {
 protected:
  static inline kx_test_http *srv = nullptr;

  static void SetUpTestSuite() {
    kx_page_tab_test::SetUpTestSuite();
    if (srv) return;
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
    kx_page_tab_test::SetUp();
    ASSERT_NE(srv, nullptr);
  }

  static std::string url(const std::string &path) { return kx_test_http_base_url(srv) + path; }

  // Serves a PNG at `path`; held replies wait for kx_test_http_release.
  static void route_png(const std::string &path, const std::string &png, int status = 200,
                        int hold = 0) {
    static const char *const headers[] = {"Content-Type: image/png", NULL};
    kx_test_http_reply r = {};
    r.status = status;
    r.headers = headers;
    r.body = png.data();
    r.body_len = png.size();
    r.hold = hold;
    kx_test_http_route(srv, path.c_str(), &r);
  }
  static void route_status(const std::string &path, int status) {
    kx_test_http_reply r = {};
    r.status = status;
    r.body = "no";
    kx_test_http_route(srv, path.c_str(), &r);
  }

  // Requests the server received for exactly this path.
  static int requests_for(const std::string &path) {
    int count = 0;
    for (int i = 0; i < kx_test_http_request_count(srv); i++)
      if (path == kx_test_http_request_target(srv, i)) count++;
    return count;
  }

  // Entries of the tab's image cache whose URL begins with the prefix, and
  // how many of them are still loading.
  static int cached(kx_window *tab, const std::string &prefix, int *loading = NULL) {
    GPtrArray *keys = kx_image_cache_keys_with_prefix(tab->images, prefix.c_str());
    int count = keys ? (int)keys->len : 0, pending = 0;
    for (int i = 0; i < count; i++) {
      kx_image *e = kx_image_cache_peek(tab->images, (const char *)keys->pdata[i]);
      if (e && !e->loaded && !e->failed) pending++;
    }
    if (keys) g_ptr_array_free(keys, TRUE);
    if (loading) *loading = pending;
    return count;
  }

  static kx_image *entry(kx_window *tab, const std::string &path) {
    return kx_image_cache_peek(tab->images, url(path).c_str());
  }

  // The image boxes of the tab's page in tree order.
  static std::vector<kx_box *> image_boxes(kx_window *tab) {
    GPtrArray *boxes = g_ptr_array_new();
    kx_layout_collect_images(tab->root, boxes);
    std::vector<kx_box *> out;
    for (guint i = 0; i < boxes->len; i++) out.push_back((kx_box *)boxes->pdata[i]);
    g_ptr_array_free(boxes, TRUE);
    return out;
  }
};

// ---------------------------------------------------------------------------
// Near the view
// ---------------------------------------------------------------------------

TEST_F(TabImages, NearViewIsTheViewHeightPlusItsMarginAboveAndBelow) {
  struct row {
    double page_size, scroll, y, h;
    int near;
  } rows[] = {
      // A 600 px view has the least margin, 1500 px: near down to 2100.
      {600, 0, 2100, 10, 1},
      {600, 0, 2101, 10, 0},
      // A 1000 px view has 2.5 views of margin: 2500 px.
      {1000, 0, 3500, 10, 1},
      {1000, 0, 3501, 10, 0},
      // Above the view: the box's bottom must reach the margin.
      {600, 5000, 3400, 100, 1},
      {600, 5000, 3400, 99, 0},
      // A box of no height counts as 1 px high.
      {600, 5000, 3499, 0, 1},
      {600, 5000, 3498, 0, 0},
      // Without a usable page size (nor area or window) the view is 900 px.
      {50, 0, 3150, 10, 1},
      {50, 0, 3151, 10, 0},
  };
  for (const row &r : rows) {
    kx_window tab = {};
    tab.vadjustment = gtk_adjustment_new(r.scroll, 0, 100000, 1, 10, r.page_size);
    g_object_ref_sink(tab.vadjustment);
    kx_box box = {};
    box.y = r.y;
    box.h = r.h;
    EXPECT_EQ(kx_window_image_box_near_view(&tab, &box), r.near)
        << "page " << r.page_size << " scroll " << r.scroll << " y " << r.y << " h " << r.h;
    g_object_unref(tab.vadjustment);
  }
  kx_window bare = {};
  kx_box box = {};
  box.y = 1e9;
  EXPECT_EQ(kx_window_image_box_near_view(&bare, &box), 1) << "no adjustment: always near";
}

TEST_F(TabImages, StartsAtMostTwelveLoadsAndLaysThePageOutAgainAsTheyArrive) {
  kx_window *tab = open_tab();
  ASSERT_NE(tab, nullptr);
  std::string png = png_bytes(20, 10, 0x3366CC);
  std::string html = "<body>";
  for (int i = 0; i < 30; i++) {
    std::string path = "/many/" + std::to_string(i) + ".png";
    route_png(path, png, 200, 1);
    html += "<img src=\"" + path + "\">";
  }
  show_html(tab, url("/many.html"), html);
  // Nothing answers while the replies are held: the first layout asked for
  // exactly twelve.
  ASSERT_TRUE(kx_test_http_wait_held(srv, 1, 20000));
  int loading = 0;
  EXPECT_EQ(cached(tab, url("/many/"), &loading), 12);
  EXPECT_EQ(loading, 12);

  for (int i = 0; i < 30; i++) route_png("/many/" + std::to_string(i) + ".png", png);
  int most = 0;
  ASSERT_TRUE(wait_until([&] {
    kx_test_http_release(srv, -1);
    int pending = 0, count = cached(tab, url("/many/"), &pending);
    if (pending > most) most = pending;
    return count == 30 && pending == 0;
  }));
  EXPECT_LE(most, 12);
  for (int i = 0; i < 30; i++) {
    kx_image *e = entry(tab, "/many/" + std::to_string(i) + ".png");
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->loaded) << i;
    EXPECT_EQ(requests_for("/many/" + std::to_string(i) + ".png"), 1) << i;
  }
  // The images' own sizes reach the layout.
  ASSERT_TRUE(wait_until([&] {
    std::vector<kx_box *> boxes = image_boxes(tab);
    if (boxes.size() != 30) return false;
    for (kx_box *box : boxes)
      if (box->w != 20 || box->h != 10) return false;
    return true;
  }));
}

TEST_F(TabImages, FarImagesWaitForTheScrollAndFixedOnesLoadAtOnce) {
  kx_window *tab = open_tab();
  ASSERT_NE(tab, nullptr);
  std::string png = png_bytes(8, 8, 0x22AA22);
  route_png("/scroll/near.png", png);
  route_png("/scroll/far.png", png);
  route_png("/scroll/fixed.png", png);
  show_html(tab, url("/scroll.html"),
            "<body style='margin:0'><img src='/scroll/near.png'>"
            "<div style='height:6000px'></div><img src='/scroll/far.png'>"
            "<div style='position:fixed;top:0'><img src='/scroll/fixed.png'></div>"
            "<div style='height:1000px'></div>");
  ASSERT_TRUE(wait_until([&] {
    kx_image *near = entry(tab, "/scroll/near.png"), *fixed = entry(tab, "/scroll/fixed.png");
    return near && near->loaded && fixed && fixed->loaded;
  }));
  ASSERT_TRUE(wait_page_height(tab, 6500));
  EXPECT_EQ(entry(tab, "/scroll/far.png"), nullptr);
  EXPECT_EQ(requests_for("/scroll/far.png"), 0);

  gtk_adjustment_set_value(tab->vadjustment, 5000);
  kx_window_kick_image_loads(tab);
  ASSERT_TRUE(wait_until([&] {
    kx_image *far = entry(tab, "/scroll/far.png");
    return far && far->loaded;
  }));
  EXPECT_EQ(requests_for("/scroll/far.png"), 1);
}

// ---------------------------------------------------------------------------
// Retries
// ---------------------------------------------------------------------------

TEST_F(TabImages, TemporaryFailuresAreRetriedTwiceAtMostAndOthersNever) {
  kx_window *tab = open_tab();
  ASSERT_NE(tab, nullptr);
  // Short waits, the shell's timer no shorter than the cache's own, so the
  // retries come from the timer.
  kx_image_cache_set_retry_waits_for_testing(100000, 100000);
  kx_window_image_retry_delays_for_testing(150, 150);
  std::string png = png_bytes(4, 4, 0xCC2222);
  route_status("/retry/flaky.png", 503);
  route_status("/retry/down.png", 503);
  route_status("/retry/gone.png", 404);
  show_html(tab, url("/retry.html"),
            "<img src='/retry/flaky.png'><img src='/retry/down.png'><img src='/retry/gone.png'>");
  int flaky_fixed = 0;
  int settled = wait_until([&] {
    kx_image *flaky = entry(tab, "/retry/flaky.png"), *down = entry(tab, "/retry/down.png");
    if (!flaky_fixed && flaky && flaky->failed) {
      route_png("/retry/flaky.png", png);
      flaky_fixed = 1;
    }
    return flaky && flaky->loaded && down && down->failed && down->attempts == 3 &&
           !tab->image_retry_timer;
  });
  kx_image_cache_set_retry_waits_for_testing(-1, -1);
  kx_window_image_retry_delays_for_testing(-1, -1);
  ASSERT_TRUE(settled);
  EXPECT_EQ(requests_for("/retry/flaky.png"), 2);
  EXPECT_EQ(requests_for("/retry/down.png"), 3);
  EXPECT_EQ(requests_for("/retry/gone.png"), 1);
  kx_image *gone = entry(tab, "/retry/gone.png");
  ASSERT_NE(gone, nullptr);
  EXPECT_TRUE(gone->failed);
  EXPECT_EQ(gone->status, 404);
}

// ---------------------------------------------------------------------------
// Arrival: redraw or relayout
// ---------------------------------------------------------------------------

TEST_F(TabImages, OnlyAnImageWhoseSizeCanMoveTheLayoutStartsARelayout) {
  kx_window *tab = open_tab();
  ASSERT_NE(tab, nullptr);
  std::string png = png_bytes(6, 6, 0x888888);
  route_png("/arrive/sized.png", png);
  route_png("/arrive/free.png", png);
  route_png("/arrive/unused.png", png);
  show_html(tab, url("/arrive.html"),
            "<img src='/arrive/sized.png' style='width:30px;height:30px'>"
            "<img src='/arrive/free.png'>");
  ASSERT_TRUE(wait_until([&] {
    kx_image *a = entry(tab, "/arrive/sized.png"), *b = entry(tab, "/arrive/free.png");
    return a && a->loaded && b && b->loaded && !tab->relayout_timer && tab->root && !tab->dirty;
  }));
  kx_image *unused =
      kx_image_cache_get(tab->images, url("/arrive/unused.png").c_str(), NULL, NULL, NULL);
  ASSERT_TRUE(wait_until([&] { return unused->loaded; }));
  struct row {
    const char *path;
    int relayout;
  } rows[] = {
      {"/arrive/sized.png", 0},   // width and height from the style: a redraw
      {"/arrive/free.png", 1},    // its own size decides the box's
      {"/arrive/unused.png", 1},  // no box of this layout holds it
  };
  for (const row &r : rows) {
    ASSERT_EQ(tab->relayout_timer, 0u);
    on_image_ready(entry(tab, r.path), tab);
    EXPECT_EQ(tab->relayout_timer != 0, r.relayout) << r.path;
    ASSERT_TRUE(wait_until([&] { return !tab->relayout_timer && tab->root; }));
  }
}

TEST_F(TabImages, AnImageStillLoadingWhenThePageChangesReachesTheNextPage) {
  kx_window *tab = open_tab();
  ASSERT_NE(tab, nullptr);
  std::string png = png_bytes(24, 12, 0xAA5500);
  route_png("/carry/slow.png", png, 200, 1);
  show_html(tab, url("/carry/first.html"), "<p>first</p><img src='/carry/slow.png'>");
  ASSERT_TRUE(kx_test_http_wait_held(srv, 1, 20000));
  // The next page uses the same image while its first request is held; the
  // drop of the first page took that request's callback away.
  show_html(tab, url("/carry/second.html"), "<p>second</p><img src='/carry/slow.png'>");
  route_png("/carry/slow.png", png);
  kx_test_http_release(srv, -1);
  ASSERT_TRUE(wait_until([&] {
    std::vector<kx_box *> boxes = image_boxes(tab);
    return boxes.size() == 1 && boxes[0]->w == 24 && boxes[0]->h == 12;
  }));
  EXPECT_EQ(requests_for("/carry/slow.png"), 1);
}

// ---------------------------------------------------------------------------
// Video posters and blocked images
// ---------------------------------------------------------------------------

TEST_F(TabImages, VideoPosterIsFetchedAndPainted) {
  kx_window *tab = open_tab();
  ASSERT_NE(tab, nullptr);
  route_png("/video/poster.png", png_bytes(320, 180, 0xE01010));
  show_html(tab, url("/video.html"),
            "<body style='margin:0'><video src='/video/clip.mp4' poster='/video/poster.png' "
            "width='320' height='180'></video>");
  kx_box *video = NULL;
  ASSERT_TRUE(wait_until([&] {
    GPtrArray *boxes = g_ptr_array_new();
    kx_layout_collect_videos(tab->root, boxes);
    video = boxes->len ? (kx_box *)boxes->pdata[0] : NULL;
    g_ptr_array_free(boxes, TRUE);
    return video && video->media && kx_video_get_poster(video->media->video) != NULL;
  }));
  EXPECT_EQ(requests_for("/video/poster.png"), 1);
  EXPECT_EQ(requests_for("/video/clip.mp4"), 0) << "the media itself is not fetched";
  std::string shot = std::string(g_getenv("XDG_CACHE_HOME")) + "/video-shot.png";
  ASSERT_TRUE(kx_window_screenshot_to(tab, shot.c_str()));
  cairo_surface_t *s = cairo_image_surface_create_from_png(shot.c_str());
  ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
  cairo_surface_flush(s);
  // The video is the page's only content, at its top-left corner; away from
  // the play button in the middle the poster shows.
  int x = 20, y = 20;
  uint32_t pixel = *(const uint32_t *)(cairo_image_surface_get_data(s) +
                                       (size_t)y * cairo_image_surface_get_stride(s) + x * 4);
  cairo_surface_destroy(s);
  EXPECT_NEAR((int)((pixel >> 16) & 0xFF), 0xE0, 16);
  EXPECT_NEAR((int)((pixel >> 8) & 0xFF), 0x10, 16);
  EXPECT_NEAR((int)(pixel & 0xFF), 0x10, 16);
}

TEST_F(TabImages, AnHttpImageOfAnHttpsPageIsNeverRequested) {
  kx_window *tab = open_tab();
  ASSERT_NE(tab, nullptr);
  std::string png = png_bytes(4, 4, 0x1010E0);
  route_png("/mixed/a.png", png);
  route_png("/mixed/b.png", png);
  // The same absolute http image from an https page and from an http page.
  std::string img = "<img src='" + url("/mixed/a.png") + "'>";
  show_html(tab, "https://secure.test/page.html", img);
  EXPECT_EQ(entry(tab, "/mixed/a.png"), nullptr);
  show_html(tab, url("/mixed.html"), img + "<img src='/mixed/b.png'>");
  ASSERT_TRUE(wait_until([&] {
    kx_image *a = entry(tab, "/mixed/a.png"), *b = entry(tab, "/mixed/b.png");
    return a && a->loaded && b && b->loaded;
  }));
  EXPECT_EQ(requests_for("/mixed/a.png"), 1) << "requested by the http page only";
}

}  // namespace
