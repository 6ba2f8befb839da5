// The image cache against the loopback server: loaded, failed and retried
// entries, waiters, animation ticks and a cache freed mid-fetch.
#include <gtest/gtest.h>

#include <cairo.h>
#include <gif_lib.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/kx_core.h"
#include "net/kx_net.h"
#include "resources/kx_resources.h"
#include "tests/support/http_server.h"
#include "tests/support/net_home.h"

namespace {

// PNG and GIF bodies are built in memory, served over loopback HTTP and fetched through the image
// cache, whose entries go from pending to loaded or failed. Completions arrive while the main
// context is iterated, so a test calls wait_settled between a get and its checks. The server's
// request count tells whether a get was answered from the cache or went out to the network. The
// retry waits and the configuration are shared by the whole process, so whatever a test changes
// there has to be put back.
kx_test_net_home g_home("kx-image-cache");

// Cairo delivers the PNG in pieces, so each is appended to the string passed as closure.
cairo_status_t append_bytes(void *closure, const unsigned char *data, unsigned int length) {
  static_cast<std::string *>(closure)->append((const char *)data, length);
  return CAIRO_STATUS_SUCCESS;
}

// Nothing is painted: a new ARGB32 surface is transparent, and the tests look only at the size.
std::string png_bytes(int w, int h) {
  cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  std::string out;
  cairo_surface_write_to_png_stream(s, append_bytes, &out);
  cairo_surface_destroy(s);
  return out;
}

// UserData is the string given to EGifOpen. giflib takes a return other than n as a failed write.
int gif_write(GifFileType *gif, const GifByteType *data, int n) {
  static_cast<std::string *>(gif->UserData)->append((const char *)data, (size_t)n);
  return n;
}

// A 2 x 2 GIF of `frames` frames, each of one colour and no delay.
std::string gif_bytes(int frames) {
  std::string out;
  int err = 0;
  GifFileType *gif = EGifOpen(&out, gif_write, &err);
  // giflib accepts only colour maps whose size is a power of two, hence four entries: index 0 is
  // the background and the frames use 1 to 3.
  GifColorType colours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  ColorMapObject *map = GifMakeMapObject(4, colours);
  // Has to come before the screen descriptor, since that call writes the version header.
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, 2, 2, 2, 0, map);
  for (int f = 0; f < frames; f++) {
    EGifPutImageDesc(gif, 0, 0, 2, 2, false, NULL);
    // Frames cycle through indexes 1, 2, 3, so neighbouring frames differ in colour: three frames
    // are red, green and blue.
    GifPixelType line[2] = {(GifPixelType)(1 + f % 3), (GifPixelType)(1 + f % 3)};
    EGifPutLine(gif, line, 2);
    EGifPutLine(gif, line, 2);
  }
  // Closing writes the trailer, so the string is a complete GIF only after this. giflib made its
  // own copy of the map, which is why ours is freed separately.
  EGifCloseFile(gif, &err);
  GifFreeMapObject(map);
  return out;
}

// Keeps the entries in call order; its address also serves as the user data that identifies a
// waiter, for instance when cancelling.
struct calls {
  std::vector<kx_image *> seen;
};

void on_done(kx_image *entry, void *user) { static_cast<calls *>(user)->seen.push_back(entry); }

// Runs the main context until the entry has left the pending state and
// every fetch for it has completed (at most 10 s).
void wait_settled(kx_image *img, calls *c = nullptr, size_t want_calls = 0) {
  // Without a recorder only the entry's state counts; with one, the loop also runs until
  // want_calls callbacks have come. A timeout is not reported, so callers assert the state. For a
  // retry, the entry must already be pending again when this is called, or the old failure ends
  // the wait at once.
  gint64 end = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (g_get_monotonic_time() < end &&
         ((!img->loaded && !img->failed) || (c && c->seen.size() < want_calls)))
    g_main_context_iteration(NULL, FALSE), g_usleep(1000);
}

// Gives each test a server and a cache of its own, so request counts start at zero and no entry is
// left over from another test.
class ImageCacheFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    kx_config_init();
    kx_net_init();
    srv_ = kx_test_http_start(NULL);
    ASSERT_NE(srv_, nullptr);
    cache_ = kx_image_cache_new();
  }
  void TearDown() override {
    // The cache goes first, while the network layer that may still run its fetches is up.
    kx_image_cache_free(cache_);
    kx_test_http_stop(srv_);
    // The waits are global, so a test that set them to 0 would otherwise change the next one; -1
    // brings back the built-in values.
    kx_image_cache_set_retry_waits_for_testing(-1, -1);
    kx_net_shutdown();
    kx_config_shutdown();
  }
  std::string url(const char *path) { return std::string(kx_test_http_base_url(srv_)) + path; }
  void route(const char *path, int status, const std::string &body, const char *type) {
    std::string header = std::string("Content-Type: ") + type;
    const char *headers[] = {header.c_str(), NULL};
    kx_test_http_reply r = {};
    r.status = status;
    r.headers = headers;
    r.body = body.data();
    r.body_len = body.size();
    // An empty body is passed as NULL with length 0, since data() of an empty string is not null.
    if (body.empty()) r.body = NULL;
    kx_test_http_route(srv_, path, &r);
  }
  kx_test_http *srv_ = nullptr;
  kx_image_cache *cache_ = nullptr;
};

TEST_F(ImageCacheFetch, LoadsAndCallsEveryWaiterOnce) {
  // Unequal sides, so that swapped width and height would be noticed.
  route("/a.png", 200, png_bytes(7, 3), "image/png");
  calls one, two;
  std::string u = url("/a.png");
  kx_image *img = kx_image_cache_get(cache_, u.c_str(), "http://page/", on_done, &one);
  ASSERT_NE(img, nullptr);
  EXPECT_FALSE(img->loaded || img->failed) << "pending while the fetch runs";
  // Three gets for one URL make one entry, one request and two waiters, as this one repeats the
  // callback and data of the first.
  EXPECT_EQ(kx_image_cache_get(cache_, u.c_str(), "http://page/", on_done, &one), img);
  EXPECT_EQ(kx_image_cache_get(cache_, u.c_str(), "http://page/", on_done, &two), img);
  wait_settled(img, &two, 1);
  ASSERT_TRUE(img->loaded);
  EXPECT_EQ(img->width, 7);
  EXPECT_EQ(img->height, 3);
  EXPECT_EQ(img->status, 200);
  EXPECT_EQ(one.seen.size(), 1u) << "the same callback and data wait once";
  EXPECT_EQ(two.seen.size(), 1u);
  EXPECT_EQ(kx_test_http_request_count(srv_), 1);
  // A loaded entry answers at once.
  kx_image_cache_get(cache_, u.c_str(), "http://page/", on_done, &two);
  // The main context did not run since the get, so the callback came from inside it. A waiter is
  // called once for each wait, not once for its lifetime.
  EXPECT_EQ(two.seen.size(), 2u);
  EXPECT_EQ(kx_test_http_request_count(srv_), 1);
}

// An entry records where its pixels were finally read from, after
// redirects, and, when it was asked for in CORS mode, what that response
// allowed for CORS, for the canvas's origin checks. A plain entry and a
// CORS-mode one of the same URL are two entries, each fetched in its mode.
TEST_F(ImageCacheFetch, RecordsTheFinalResponse) {
  kx_test_http_opts opts = {};
  // Another host makes the redirect cross origins, while its answer offers "*" to everyone.
  opts.host = "127.0.0.2";
  kx_test_http *other = kx_test_http_start(&opts);
  ASSERT_NE(other, nullptr);
  std::string png = png_bytes(2, 2);
  const char *headers[] = {"Content-Type: image/png", "Access-Control-Allow-Origin: *", NULL};
  kx_test_http_reply r = {};
  r.headers = headers;
  r.body = png.data();
  r.body_len = png.size();
  kx_test_http_route(other, "/b.png", &r);
  std::string target = std::string(kx_test_http_base_url(other)) + "/b.png";
  kx_test_http_reply redirect = {};
  redirect.location = target.c_str();
  kx_test_http_route(srv_, "/to-b", &redirect);
  route("/own.png", 200, png, "image/png");
  std::string asked = url("/to-b"), own = url("/own.png");
  kx_image *moved = kx_image_cache_get(cache_, asked.c_str(), "http://page/", NULL, NULL);
  kx_image *stayed = kx_image_cache_get(cache_, own.c_str(), "http://page/", NULL, NULL);
  wait_settled(moved);
  wait_settled(stayed);
  ASSERT_TRUE(moved->loaded && stayed->loaded);
  // The entry keeps the URL it was asked for, which is what it is looked up by; the final address
  // is found only in the answer.
  EXPECT_EQ(std::string(moved->url), asked);
  ASSERT_NE(moved->answer, nullptr);
  ASSERT_NE(stayed->answer, nullptr);
  EXPECT_STREQ(kx_response_url(moved->answer), target.c_str());
  EXPECT_EQ(kx_response_left_origin(moved->answer), 1);
  // A plain fetch's CORS answer opens nothing.
  EXPECT_EQ(moved->answer->access_control_allow_origin, nullptr);
  // The pixels came from another origin without a CORS request, so the page may show but not read
  // them.
  EXPECT_EQ(kx_image_readable(moved, "http://page/"), 0);
  EXPECT_STREQ(kx_response_url(stayed->answer), own.c_str());
  EXPECT_EQ(stayed->answer->access_control_allow_origin, nullptr);
  // The second argument is the page's URL; one on the same server has the image's origin, so no
  // CORS header is needed.
  EXPECT_EQ(kx_image_readable(stayed, own.c_str()), 1);
  // The same URL in CORS mode is an entry of its own, fetched again, that
  // keeps the answer's "*" and so opens for the page.
  int before = kx_test_http_request_count(srv_);
  kx_image *cors =
      kx_image_cache_get_mode(cache_, asked.c_str(), KX_IMAGE_CORS_ANONYMOUS, "http://page/",
                              NULL, NULL);
  ASSERT_NE(cors, nullptr);
  EXPECT_NE(cors, moved);
  wait_settled(cors);
  ASSERT_TRUE(cors->loaded);
  EXPECT_EQ(std::string(cors->url), asked);
  EXPECT_EQ(cors->mode, KX_IMAGE_CORS_ANONYMOUS);
  // Only the repeated /to-b request counts here, because the redirect's target is served and
  // counted by the other server.
  EXPECT_EQ(kx_test_http_request_count(srv_), before + 1);
  ASSERT_NE(cors->answer, nullptr);
  EXPECT_STREQ(cors->answer->access_control_allow_origin, "*");
  EXPECT_EQ(kx_image_readable(cors, "http://page/"), 1);
  // The caller owns the key and frees it. The plain entry is found below by its bare URL, because
  // a key without CORS is the URL itself.
  char *key = kx_image_cache_key(asked.c_str(), KX_IMAGE_CORS_ANONYMOUS);
  EXPECT_EQ(kx_image_cache_peek(cache_, key), cors);
  g_free(key);
  EXPECT_EQ(kx_image_cache_peek(cache_, asked.c_str()), moved);
  // TearDown knows only srv_, so this server is stopped here.
  kx_test_http_stop(other);
}

// The crossorigin attribute's value picks the mode: an empty or unknown
// value is "anonymous"; the modes' keys never meet.
TEST(ImageCacheModes, AttributeValuesAndKeys) {
  // NULL stands for a missing attribute and differs from an empty one, which already asks for
  // CORS. The last row shows that case does not matter.
  struct {
    const char *value;
    kx_image_mode mode;
  } cases[] = {{NULL, KX_IMAGE_NO_CORS},
               {"", KX_IMAGE_CORS_ANONYMOUS},
               {"anonymous", KX_IMAGE_CORS_ANONYMOUS},
               {"bogus", KX_IMAGE_CORS_ANONYMOUS},
               {"use-credentials", KX_IMAGE_CORS_CREDENTIALS},
               {"USE-Credentials", KX_IMAGE_CORS_CREDENTIALS}};
  for (const auto &c : cases)
    EXPECT_EQ(kx_image_mode_of(c.value), c.mode) << (c.value ? c.value : "(none)");
  const char *url = "http://127.0.0.2/x.png";
  char *keys[] = {kx_image_cache_key(url, KX_IMAGE_NO_CORS),
                  kx_image_cache_key(url, KX_IMAGE_CORS_ANONYMOUS),
                  kx_image_cache_key(url, KX_IMAGE_CORS_CREDENTIALS)};
  // Other lookups pass a plain URL as the key, so the mode without CORS must leave it unchanged.
  EXPECT_STREQ(keys[0], url);
  EXPECT_STRNE(keys[1], keys[0]);
  EXPECT_STRNE(keys[2], keys[0]);
  EXPECT_STRNE(keys[1], keys[2]);
  for (char *k : keys) g_free(k);
  EXPECT_EQ(kx_image_cache_key(NULL, KX_IMAGE_NO_CORS), nullptr);
}

TEST_F(ImageCacheFetch, FailuresAreWordedAndFinalOnesNotRetried) {
  struct {
    const char *path;
    int status;
    std::string body;
    const char *type;
    // The message counts the body's bytes: "not a picture" has 13.
    const char *error;
  } cases[] = {
      {"/missing.png", 404, "nope", "text/plain", "HTTP 404"},
      {"/empty.png", 200, "", "image/png", "empty response"},
      {"/junk.png", 200, "not a picture", "image/png", "could not decode image (image/png, 13 bytes)"},
  };
  // With no wait a permitted retry would be due at once, so an entry that stays failed does so
  // because of its kind of failure, not because of the time.
  kx_image_cache_set_retry_waits_for_testing(0, 0);
  for (auto &c : cases) {
    route(c.path, c.status, c.body, c.type);
    std::string u = url(c.path);
    calls got;
    kx_image *img = kx_image_cache_get(cache_, u.c_str(), NULL, on_done, &got);
    wait_settled(img, &got, 1);
    ASSERT_TRUE(img->failed) << c.path;
    EXPECT_STREQ(img->error, c.error);
    EXPECT_EQ(got.seen.size(), 1u);
    // The time of failure is what the retry waits are counted from.
    EXPECT_GT(img->failure_time, 0);
  }
  // None of them is fetched again, whatever the wait.
  int before = kx_test_http_request_count(srv_);
  for (auto &c : cases) {
    std::string u = url(c.path);
    kx_image_cache_get(cache_, u.c_str(), NULL, NULL, NULL);
  }
  EXPECT_EQ(kx_test_http_request_count(srv_), before);
}

TEST_F(ImageCacheFetch, TemporaryFailuresRetryTwiceAfterTheirWaits) {
  route("/busy.png", 503, "busy", "text/plain");
  std::string u = url("/busy.png");
  kx_image *img = kx_image_cache_get(cache_, u.c_str(), NULL, NULL, NULL);
  wait_settled(img);
  ASSERT_TRUE(img->failed);
  // The count covers fetches and includes the first, so two retries end at 3.
  EXPECT_EQ(img->attempts, 1);
  // The waits: 2 s after the first failure, 10 s after the second.
  EXPECT_EQ(kx_image_should_retry(img, img->failure_time + 1999999), 0);
  // Times are in microseconds and the limit is inclusive: at exactly 2000000 the retry is due, one
  // microsecond earlier it is not.
  EXPECT_EQ(kx_image_should_retry(img, img->failure_time + 2000000), 1);
  kx_image_cache_get(cache_, u.c_str(), NULL, NULL, NULL);
  EXPECT_TRUE(img->failed) << "too early: no retry";
  EXPECT_EQ(kx_test_http_request_count(srv_), 1);

  kx_image_cache_set_retry_waits_for_testing(0, 0);
  // A due retry happens inside an ordinary get and reuses the entry, so img stays valid and turns
  // pending before the get returns.
  kx_image_cache_get(cache_, u.c_str(), NULL, NULL, NULL);
  EXPECT_FALSE(img->failed) << "pending again";
  wait_settled(img);
  EXPECT_EQ(img->attempts, 2);
  // The built-in waits are back just for these two checks. The time is passed as an argument, so
  // ten seconds can be tested without sleeping.
  kx_image_cache_set_retry_waits_for_testing(-1, -1);
  EXPECT_EQ(kx_image_should_retry(img, img->failure_time + 9999999), 0);
  EXPECT_EQ(kx_image_should_retry(img, img->failure_time + 10000000), 1);
  kx_image_cache_set_retry_waits_for_testing(0, 0);
  kx_image_cache_get(cache_, u.c_str(), NULL, NULL, NULL);
  wait_settled(img);
  EXPECT_EQ(img->attempts, 3);
  // Even 100 s later and with waits of 0 the answer is no, so here the number of attempts decides.
  EXPECT_EQ(kx_image_should_retry(img, img->failure_time + 100000000), 0) << "three at most";
  kx_image_cache_get(cache_, u.c_str(), NULL, NULL, NULL);
  EXPECT_EQ(kx_test_http_request_count(srv_), 3);

  // The waits are still 0, and failure time and current time are both 0, so every row is due and
  // only the status decides. Being a 5xx is not enough: 501 is final, while 500, 502, 503 and 504
  // are temporary.
  struct {
    int64_t status;
    int retry;
  } rules[] = {{0, 1}, {-1, 1}, {408, 1}, {425, 1}, {429, 1}, {500, 1}, {502, 1}, {503, 1},
               {504, 1}, {404, 0}, {501, 0}, {200, 0}, {410, 0}};
  for (auto &r : rules) {
    kx_image e = {};
    e.failed = 1;
    e.attempts = 1;
    e.status = r.status;
    EXPECT_EQ(kx_image_should_retry(&e, 0), r.retry) << r.status;
  }
}

TEST_F(ImageCacheFetch, TransportFailureCallsEveryWaiter) {
  // A port nobody listens on: the stopped server's.
  kx_test_http *gone = kx_test_http_start(NULL);
  std::string u = std::string(kx_test_http_base_url(gone)) + "/x.png";
  kx_test_http_stop(gone);
  calls a, b;
  kx_image *img = kx_image_cache_get(cache_, u.c_str(), NULL, on_done, &a);
  kx_image_cache_get(cache_, u.c_str(), NULL, on_done, &b);
  wait_settled(img, &b, 1);
  ASSERT_TRUE(img->failed);
  // No HTTP answer came, so the status stays 0, which the retry rules treat as temporary.
  EXPECT_EQ(img->status, 0);
  ASSERT_NE(img->error, nullptr);
  EXPECT_EQ(a.seen.size(), 1u);
  EXPECT_EQ(b.seen.size(), 1u);
}

TEST_F(ImageCacheFetch, AnimationsTickThroughTheirFrames) {
  route("/anim.gif", 200, gif_bytes(3), "image/gif");
  route("/still.gif", 200, gif_bytes(1), "image/gif");
  std::string u = url("/anim.gif"), s = url("/still.gif");
  kx_image *img = kx_image_cache_get(cache_, u.c_str(), NULL, NULL, NULL);
  kx_image *still = kx_image_cache_get(cache_, s.c_str(), NULL, NULL, NULL);
  wait_settled(img);
  wait_settled(still);
  ASSERT_TRUE(img->loaded);
  ASSERT_NE(img->frames, nullptr);
  EXPECT_EQ(img->frames->len, 3u);
  EXPECT_EQ(img->loop_ms, 300) << "delays of 0 last 100 ms";
  ASSERT_TRUE(still->loaded);
  EXPECT_EQ(still->frames, nullptr) << "one frame is a still picture";
  // Ticks are given as absolute microseconds, so the steps' milliseconds are scaled and added to
  // the entry's own start.
  int64_t t0 = img->anim_start;
  struct {
    int64_t ms;
    // Each frame lasts 100 ms and the time wraps at 300: 310 is 10 into the second loop, frame 0,
    // and 1120 leaves 220 after three loops, frame 2. The changed value compares with the tick
    // before, so the order of the steps matters: 199 is still frame 1 and reports 0.
    int frame, changed;
  } steps[] = {{50, 0, 0}, {150, 1, 1}, {199, 1, 0}, {250, 2, 1}, {310, 0, 1}, {1120, 2, 1}};
  for (auto &st : steps) {
    EXPECT_EQ(kx_image_cache_tick(cache_, t0 + st.ms * 1000), st.changed) << st.ms;
    EXPECT_EQ(img->current_frame, st.frame) << st.ms;
    // The entry's texture has to move together with the frame index.
    EXPECT_EQ(img->texture, g_array_index(img->frames, kx_image_anim_frame, st.frame).texture);
  }
}

TEST_F(ImageCacheFetch, FreedCacheAndCancelledCallbacksCallNothing) {
  kx_test_http_reply slow = {};
  std::string png = png_bytes(2, 2);
  slow.body = png.data();
  slow.body_len = png.size();
  // The delay keeps the fetch pending while the callback is cancelled, and later while the second
  // cache is freed.
  slow.delay_ms = 200;
  kx_test_http_route(srv_, "/slow.png", &slow);
  std::string u = url("/slow.png");
  calls a, b;
  kx_image *img = kx_image_cache_get(cache_, u.c_str(), NULL, on_done, &a);
  kx_image_cache_get(cache_, u.c_str(), NULL, on_done, &b);
  // Cancelling goes by the user data, so it removes only a's wait; the fetch goes on and b is
  // still called.
  kx_image_cache_cancel_cb(cache_, &a);
  wait_settled(img, &b, 1);
  EXPECT_EQ(a.seen.size(), 0u);
  EXPECT_EQ(b.seen.size(), 1u);

  // Caches do not share entries, so this one starts a fetch of its own for the same URL.
  kx_image_cache *other = kx_image_cache_new();
  calls c;
  kx_image_cache_get(other, u.c_str(), NULL, on_done, &c);
  kx_image_cache_free(other);
  // 800 ms is four times the server's delay, long enough for a late answer to come in and reach a
  // callback if one were left.
  gint64 end = g_get_monotonic_time() + 800000;
  while (g_get_monotonic_time() < end) g_main_context_iteration(NULL, FALSE), g_usleep(2000);
  EXPECT_EQ(c.seen.size(), 0u);
}

TEST_F(ImageCacheFetch, ImagesDisabledFailAtOnce) {
  // No route is set up for the URL, since no request may leave.
  kx_config_mut()->images_enabled = 0;
  calls got;
  std::string u = url("/a.png");
  kx_image *img = kx_image_cache_get(cache_, u.c_str(), NULL, on_done, &got);
  ASSERT_NE(img, nullptr);
  EXPECT_TRUE(img->failed);
  // Unlike a failed fetch, this failure carries no text.
  EXPECT_EQ(img->error, nullptr);
  EXPECT_EQ(got.seen.size(), 1u) << "called before the get returns";
  EXPECT_EQ(kx_test_http_request_count(srv_), 0);
  // Turned on again, because the switch lives in the shared configuration and not in the cache.
  kx_config_mut()->images_enabled = 1;
}

}  // namespace
