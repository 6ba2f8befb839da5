// The request queue and the request API against the loopback test server:
// six queued requests run at a time and the rest wait in order, six
// transfers per origin whatever the letter case, results delivered once on
// the main loop, cancellation, the per-request log lines and the checks on
// broken arguments.
#include <gmodule.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/kx_core.h"
#include "net/kx_net.h"
#include "net/net_internal.h"
#include "tests/support/http_server.h"
#include "tests/support/net_home.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

kx_test_net_home g_xdg("kx-net-queue");

// What one completion callback saw.
struct Done {
  int calls = 0;
  GThread *thread = nullptr;
  kx_response *response = nullptr;
  GError *error = nullptr;
  ~Done() {
    kx_response_free(response);
    g_clear_error(&error);
  }
};

void on_done(GObject *source, GAsyncResult *result, gpointer user) {
  (void)source;
  Done *d = (Done *)user;
  d->calls++;
  d->thread = g_thread_self();
  kx_response_free(d->response);
  g_clear_error(&d->error);
  d->response = kx_net_fetch_finish(result, &d->error);
}

// Runs the main loop until done() holds or timeout_ms pass; returns done().
template <class F>
bool pump_until(F done, int timeout_ms = 20000) {
  gint64 end = g_get_monotonic_time() + (gint64)timeout_ms * 1000;
  while (!done()) {
    if (g_get_monotonic_time() > end) return false;
    if (!g_main_context_iteration(NULL, FALSE)) g_usleep(1000);
  }
  return true;
}

void pump_for(int ms) {
  pump_until([] { return false; }, ms);
}

std::string url_of(kx_test_http *srv, const std::string &path) {
  return std::string(kx_test_http_base_url(srv)) + path;
}

// Servers on their own ports: each is an origin of its own.
struct Servers {
  std::vector<kx_test_http *> all;
  explicit Servers(int n) {
    for (int i = 0; i < n; i++) {
      kx_test_http *srv = kx_test_http_start(nullptr);
      EXPECT_NE(srv, nullptr);
      all.push_back(srv);
    }
  }
  ~Servers() {
    for (kx_test_http *srv : all) {
      kx_test_http_release(srv, -1);
      kx_test_http_stop(srv);
    }
  }
  void route_all(const char *path, const kx_test_http_reply &reply) {
    for (kx_test_http *srv : all) kx_test_http_route(srv, path, &reply);
  }
  int held() const {
    int n = 0;
    for (kx_test_http *srv : all) n += kx_test_http_held_count(srv);
    return n;
  }
  int requests() const {
    int n = 0;
    for (kx_test_http *srv : all) n += kx_test_http_request_count(srv);
    return n;
  }
  // Most requests that overlapped in time over all servers: each interval
  // from arrival to answer lies inside its transfer, so this never counts
  // more transfers than really ran together.
  int peak_overlap() const {
    std::vector<std::pair<int64_t, int>> events;
    for (kx_test_http *srv : all)
      for (int i = 0; i < kx_test_http_request_count(srv); i++) {
        int64_t in = 0, out = 0;
        kx_test_http_request_times(srv, i, &in, &out);
        events.push_back({in, +1});
        events.push_back({out, -1});
      }
    std::sort(events.begin(), events.end());  // an answer sorts before an arrival at the same time
    int now = 0, peak = 0;
    for (auto &e : events) peak = std::max(peak, now += e.second);
    return peak;
  }
};

class Queue : public ::testing::Test {
 protected:
  void SetUp() override {
    kx_config_init();
    kx_net_init();
  }
  void TearDown() override {
    kx_net_set_log_fetches(0);
    kx_net_shutdown();
    kx_config_shutdown();
  }
};

kx_test_http_reply held_reply() {
  kx_test_http_reply r = {};
  r.body = "x";
  r.hold = 1;
  return r;
}

// Seven requests to seven origins queued at once: six start, the seventh
// only once the first has finished. A blocking request is not counted.
TEST_F(Queue, SixRunAndTheSeventhWaitsForTheFirst) {
  Servers s(7);
  s.route_all("/hold", held_reply());
  kx_test_http_reply plain = {};
  plain.body = "plain";
  s.route_all("/plain", plain);
  Done done[7];
  for (int i = 0; i < 7; i++)
    kx_net_fetch_async(url_of(s.all[(size_t)i], "/hold").c_str(), nullptr, nullptr, on_done, &done[i]);
  ASSERT_TRUE(pump_until([&] { return s.held() == 6; }));
  pump_for(300);
  EXPECT_EQ(s.requests(), 6);
  EXPECT_EQ(kx_test_http_request_count(s.all[6]), 0);

  // Blocking requests run outside the six, on the calling thread.
  GError *error = nullptr;
  kx_response *r = kx_net_fetch_blocking(url_of(s.all[6], "/plain").c_str(), nullptr, &error);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->status, 200);
  kx_response_free(r);
  EXPECT_EQ(kx_test_http_held_count(s.all[6]), 0);

  kx_test_http_release(s.all[0], 1);
  ASSERT_TRUE(pump_until([&] { return done[0].calls == 1; }));
  ASSERT_TRUE(pump_until([&] { return kx_test_http_held_count(s.all[6]) == 1; }));
  for (int i = 1; i < 6; i++) {
    EXPECT_EQ(done[i].calls, 0) << i;
    EXPECT_EQ(kx_test_http_held_count(s.all[(size_t)i]), 1) << i;
  }
  int64_t first_answered = 0, seventh_arrived = 0;
  kx_test_http_request_times(s.all[0], 0, nullptr, &first_answered);
  kx_test_http_request_times(s.all[6], 1, &seventh_arrived, nullptr);  // after the blocking one
  EXPECT_GE(seventh_arrived, first_answered);
  EXPECT_STREQ(kx_test_http_request_target(s.all[6], 1), "/hold");

  for (kx_test_http *srv : s.all) kx_test_http_release(srv, -1);
  ASSERT_TRUE(pump_until([&] {
    for (Done &d : done)
      if (!d.calls) return false;
    return true;
  }));
  for (Done &d : done) {
    ASSERT_NE(d.response, nullptr);
    EXPECT_EQ(d.response->status, 200);
  }
}

// A burst of 100 requests, to one origin or spread over ten: never more than
// six at a time (and six are reached), each completes exactly once, on the
// main thread, with its own answer.
TEST_F(Queue, BurstsKeepSixRunningAndCompleteOnceOnTheMainLoop) {
  for (int origins : {1, 10}) {
    SCOPED_TRACE(std::to_string(origins) + " origins");
    Servers s(origins);
    kx_test_http_reply slow = {};
    slow.body = "item";
    slow.delay_ms = 250;  // long enough for six to overlap on a loaded machine
    s.route_all("/item", slow);
    std::vector<std::unique_ptr<Done>> done;
    std::vector<std::string> urls;
    for (int i = 0; i < 100; i++) {
      urls.push_back(url_of(s.all[(size_t)(i % origins)], "/item?i=" + std::to_string(i)));
      done.push_back(std::make_unique<Done>());
      kx_net_fetch_async(urls.back().c_str(), nullptr, nullptr, on_done, done.back().get());
    }
    ASSERT_TRUE(pump_until([&] {
      for (auto &d : done)
        if (!d->calls) return false;
      return true;
    }));
    pump_for(100);
    for (int i = 0; i < 100; i++) {
      Done &d = *done[(size_t)i];
      EXPECT_EQ(d.calls, 1) << i;
      EXPECT_EQ(d.thread, g_thread_self()) << i;
      ASSERT_NE(d.response, nullptr) << i;
      EXPECT_EQ(d.response->status, 200) << i;
      EXPECT_EQ(std::string(d.response->final_url), urls[(size_t)i]);
    }
    EXPECT_EQ(s.requests(), 100);
    EXPECT_LE(s.peak_overlap(), 6);
    EXPECT_EQ(s.peak_overlap(), 6);
    for (kx_test_http *srv : s.all) {
      EXPECT_LE(kx_test_http_peak_in_flight(srv), 6);
      char *origin = kx_url_origin_from(kx_test_http_base_url(srv));
      EXPECT_EQ(kx_net_origin_slots_in_use(origin), 0);
      g_free(origin);
    }
  }
}

// Blocking transfers from several threads share the six places of their
// origin, whatever the letter case the URL was written in; a seventh waits,
// a cancelled one ends without ever holding a place, and a redirect keeps
// the place of the origin first asked for.
TEST_F(Queue, SixPlacesPerOriginAcrossThreadsAndLetterCase) {
  Servers s(2);
  kx_test_http *srv = s.all[0];
  s.route_all("/hold", held_reply());
  std::string lower = url_of(srv, "/hold");
  std::string upper = "HTTP://" + lower.substr(strlen("http://"));
  char *origin = kx_url_origin_from(lower.c_str());

  std::vector<std::thread> threads;
  std::mutex mu;
  std::vector<int64_t> statuses;
  auto blocking = [&](std::string url, GCancellable *cancel, GError **error_out) {
    GError *error = nullptr;
    kx_response *r = kx_net_request_blocking(url.c_str(), nullptr, nullptr, cancel, &error);
    std::lock_guard<std::mutex> g(mu);
    statuses.push_back(r ? r->status : -1);
    kx_response_free(r);
    if (error_out)
      *error_out = error;
    else
      g_clear_error(&error);
  };
  for (int i = 0; i < 6; i++) threads.emplace_back(blocking, i % 2 ? upper : lower, nullptr, nullptr);
  ASSERT_EQ(kx_test_http_wait_held(srv, 6, 20000), 1);
  EXPECT_EQ(kx_net_origin_slots_in_use(origin), 6);
  char *shouted = g_ascii_strup(origin, -1);
  EXPECT_EQ(kx_net_origin_slots_in_use(shouted), 6);

  GCancellable *cancel = g_cancellable_new();
  GError *cancelled = nullptr;
  std::thread seventh(blocking, upper, cancel, &cancelled);
  std::thread eighth(blocking, lower, nullptr, nullptr);
  g_usleep(300 * 1000);
  EXPECT_EQ(kx_test_http_request_count(srv), 6);
  g_cancellable_cancel(cancel);
  seventh.join();
  ASSERT_NE(cancelled, nullptr);
  EXPECT_TRUE(g_error_matches(cancelled, G_IO_ERROR, G_IO_ERROR_CANCELLED));
  EXPECT_STREQ(cancelled->message, "fetch cancelled");
  g_clear_error(&cancelled);
  g_object_unref(cancel);
  EXPECT_EQ(kx_net_origin_slots_in_use(origin), 6);
  EXPECT_EQ(kx_test_http_request_count(srv), 6);

  // One place given back: the eighth takes it.
  kx_test_http_release(srv, 1);
  ASSERT_TRUE(pump_until([&] { return kx_test_http_request_count(srv) == 7; }));
  ASSERT_EQ(kx_test_http_wait_held(srv, 6, 20000), 1);
  EXPECT_EQ(kx_net_origin_slots_in_use(origin), 6);
  kx_test_http_release(srv, -1);
  for (std::thread &t : threads) t.join();
  eighth.join();
  EXPECT_EQ(kx_net_origin_slots_in_use(origin), 0);
  EXPECT_EQ(statuses.size(), 8u);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 7);  // all but the cancelled one

  // A place taken under one spelling is given back under another.
  ASSERT_EQ(kx_net_take_origin_slot("http://Example.COM:81", nullptr), 1);
  EXPECT_EQ(kx_net_origin_slots_in_use("HTTP://EXAMPLE.com:81"), 1);
  kx_net_release_origin_slot("HTTP://EXAMPLE.COM:81");
  kx_net_release_origin_slot("http://example.com:81");  // never below zero
  kx_net_release_origin_slot(nullptr);
  kx_net_release_origin_slot("");
  EXPECT_EQ(kx_net_origin_slots_in_use("http://example.com:81"), 0);

  // Redirected to another origin: the first origin's place stays taken.
  kx_test_http_reply moved = {};
  std::string target = url_of(s.all[1], "/hold");
  moved.location = target.c_str();
  kx_test_http_route(srv, "/moved", &moved);
  Done done;
  kx_net_fetch_async(url_of(srv, "/moved").c_str(), nullptr, nullptr, on_done, &done);
  ASSERT_EQ(kx_test_http_wait_held(s.all[1], 1, 20000), 1);
  char *second = kx_url_origin_from(target.c_str());
  EXPECT_EQ(kx_net_origin_slots_in_use(origin), 1);
  EXPECT_EQ(kx_net_origin_slots_in_use(second), 0);
  kx_test_http_release(s.all[1], -1);
  ASSERT_TRUE(pump_until([&] { return done.calls == 1; }));
  ASSERT_NE(done.response, nullptr);
  EXPECT_EQ(done.response->redirect_count, 1);
  EXPECT_EQ(kx_net_origin_slots_in_use(origin), 0);
  g_free(second);
  g_free(shouted);
  g_free(origin);
}

// A request cancelled after its transfer completed, before its callback ran,
// finishes with the cancellation error (and its response is freed); one
// cancelled before it started is still run and completes through its
// callback, once.
TEST_F(Queue, CancellationReachesTheCallback) {
  Servers s(1);
  kx_test_http_reply plain = {};
  plain.body = "plain";
  s.route_all("/plain", plain);
  GCancellable *cancel = g_cancellable_new();
  Done late;
  kx_net_fetch_async(url_of(s.all[0], "/plain").c_str(), nullptr, cancel, on_done, &late);
  // The result is ready once the completion is waiting on the main loop.
  gint64 end = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
  while (!g_main_context_pending(NULL) && g_get_monotonic_time() < end) g_usleep(1000);
  EXPECT_EQ(late.calls, 0);
  EXPECT_EQ(kx_test_http_request_count(s.all[0]), 1);
  g_cancellable_cancel(cancel);
  ASSERT_TRUE(pump_until([&] { return late.calls == 1; }));
  EXPECT_EQ(late.response, nullptr);
  ASSERT_NE(late.error, nullptr);
  EXPECT_TRUE(g_error_matches(late.error, G_IO_ERROR, G_IO_ERROR_CANCELLED));

  Done early;
  kx_net_fetch_async(url_of(s.all[0], "/plain").c_str(), nullptr, cancel, on_done, &early);
  ASSERT_TRUE(pump_until([&] { return early.calls == 1; }));
  pump_for(100);
  EXPECT_EQ(early.calls, 1);
  EXPECT_EQ(early.response, nullptr);
  EXPECT_TRUE(g_error_matches(early.error, G_IO_ERROR, G_IO_ERROR_CANCELLED));
  g_object_unref(cancel);
}

// The request API copies what it is given: the caller frees its strings and
// body right after queueing. Method, body, content type and header lines
// reach the server; empty ones are left out.
TEST_F(Queue, RequestsCarryMethodBodyTypeAndLines) {
  Servers s(1);
  kx_test_http *srv = s.all[0];
  kx_test_http_reply echo = {};
  echo.body = "done";
  s.route_all("*", echo);

  char *url = g_strdup(url_of(srv, "/put").c_str());
  char *body = g_strdup("a=1&b=2");
  char *type = g_strdup("text/x-test");
  char *line = g_strdup("X-One: 1");
  char *method = g_strdup("POST");
  const char *lines[] = {line, "X-Two: 2", nullptr};
  Done put, post, empty;
  kx_request request = {.method = method, .body = body, .body_length = strlen(body),
                        .content_type = type};
  kx_net_request_async(url, &request, lines, nullptr, on_done, &put);
  g_free(url);
  g_free(body);
  g_free(type);
  g_free(line);
  g_free(method);
  ASSERT_TRUE(pump_until([&] { return put.calls == 1; }));
  std::string post_url = url_of(srv, "/post");
  kx_net_post_async(post_url.c_str(), nullptr, "x", 1, nullptr, nullptr, on_done, &post);
  ASSERT_TRUE(pump_until([&] { return post.calls == 1; }));
  const char *no_lines[] = {nullptr};
  std::string empty_url = url_of(srv, "/empty");
  kx_request empty_request = {.method = "", .body = "ignored", .body_length = 0, .content_type = ""};
  kx_net_request_async(empty_url.c_str(), &empty_request, no_lines, nullptr, on_done, &empty);
  ASSERT_TRUE(pump_until([&] { return empty.calls == 1; }));
  const char *blocking_lines[] = {"X-Blocking: yes", nullptr};
  GError *error = nullptr;
  kx_request delete_request = {.method = "DELETE"};
  kx_response *r = kx_net_request_blocking(url_of(srv, "/blocking").c_str(), &delete_request,
                                           blocking_lines, nullptr, &error);
  ASSERT_NE(r, nullptr);
  kx_response_free(r);

  ASSERT_EQ(kx_test_http_request_count(srv), 4);
  size_t len = 0;
  EXPECT_STREQ(kx_test_http_request_method(srv, 0), "POST");
  EXPECT_EQ(std::string(kx_test_http_request_body(srv, 0, &len)), "a=1&b=2");
  EXPECT_STREQ(kx_test_http_request_header(srv, 0, "Content-Type"), "text/x-test");
  EXPECT_STREQ(kx_test_http_request_header(srv, 0, "X-One"), "1");
  EXPECT_STREQ(kx_test_http_request_header(srv, 0, "X-Two"), "2");
  EXPECT_STREQ(kx_test_http_request_method(srv, 1), "POST");
  EXPECT_EQ(std::string(kx_test_http_request_body(srv, 1, &len)), "x");
  EXPECT_STREQ(kx_test_http_request_header(srv, 1, "Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_STREQ(kx_test_http_request_method(srv, 2), "GET");
  kx_test_http_request_body(srv, 2, &len);
  EXPECT_EQ(len, 0u);
  EXPECT_STREQ(kx_test_http_request_method(srv, 3), "DELETE");
  EXPECT_STREQ(kx_test_http_request_header(srv, 3, "X-Blocking"), "yes");
  EXPECT_EQ(kx_test_http_request_header(srv, 3, "Origin") != nullptr, true);  // not GET or HEAD
}

struct LogLines {
  std::mutex mu;
  std::vector<std::string> lines;
};

void collect(const kx_dlog_entry *e, gpointer user) {
  if (e->level != KX_DLOG_NET || strcmp(e->category, "fetch") != 0) return;
  LogLines *l = (LogLines *)user;
  std::lock_guard<std::mutex> lock(l->mu);
  l->lines.push_back(e->message);
}

// With fetch logging on, each queued request logs one line: the status, the
// final URL and the body length; the error text of a failed transfer; the
// message of a request that ended without a response. Off, nothing.
TEST_F(Queue, FetchLogLines) {
  kx_debug_log_init();
  LogLines log;
  guint32 id = kx_debug_log_subscribe(collect, &log);
  Servers s(1);
  kx_test_http *srv = s.all[0];
  kx_test_http_reply sized = {};
  sized.generated_len = 1234;
  kx_test_http_route(srv, "/body", &sized);
  kx_test_http_reply hold = held_reply();
  kx_test_http_route(srv, "/hold", &hold);

  kx_net_set_log_fetches(1);
  std::string ok = url_of(srv, "/body");
  std::string refused = "http://127.0.0.1:1/";
  std::string held = url_of(srv, "/hold");
  GCancellable *cancel = g_cancellable_new();
  g_cancellable_cancel(cancel);
  Done a, b, c;
  kx_net_fetch_async(ok.c_str(), nullptr, nullptr, on_done, &a);
  ASSERT_TRUE(pump_until([&] { return a.calls == 1; }));
  kx_net_fetch_async(refused.c_str(), nullptr, nullptr, on_done, &b);
  ASSERT_TRUE(pump_until([&] { return b.calls == 1; }));
  kx_net_fetch_async(held.c_str(), nullptr, cancel, on_done, &c);
  ASSERT_TRUE(pump_until([&] { return c.calls == 1; }));
  g_object_unref(cancel);
  ASSERT_NE(b.response, nullptr);
  ASSERT_NE(b.response->error, nullptr);

  kx_net_set_log_fetches(0);
  Done quiet;
  kx_net_fetch_async(ok.c_str(), nullptr, nullptr, on_done, &quiet);
  ASSERT_TRUE(pump_until([&] { return quiet.calls == 1; }));
  kx_debug_log_unsubscribe(id);

  // The routine itself also logs transport errors, whatever the setting.
  std::string error_line = "error " + refused + ": " + b.response->error;
  log.lines.erase(std::remove(log.lines.begin(), log.lines.end(), error_line), log.lines.end());
  std::vector<std::string> want = {"200 " + ok + " (1234 bytes)", "failed " + held + ": fetch cancelled"};
  EXPECT_EQ(log.lines, want);
}

struct Criticals {
  std::vector<std::string> messages;
};

void catch_log(const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer user) {
  (void)domain;
  if (level & G_LOG_LEVEL_CRITICAL) ((Criticals *)user)->messages.push_back(message);
}

// A NULL URL queues nothing and says so in a critical warning naming the
// function and the condition; a result that is not one of the queue's tasks
// gives a critical warning and NULL.
TEST_F(Queue, BrokenArgumentsGiveCriticalWarnings) {
  Criticals seen;
  GLogFunc old = g_log_set_default_handler(catch_log, &seen);
  Done never;
  kx_net_fetch_async(nullptr, nullptr, nullptr, on_done, &never);
  kx_net_request_async(nullptr, nullptr, nullptr, nullptr, on_done, &never);
  kx_net_post_async(nullptr, nullptr, "x", 1, nullptr, nullptr, on_done, &never);
  GError *error = nullptr;
  EXPECT_EQ(kx_net_fetch_finish(nullptr, &error), nullptr);
  GTask *foreign = g_task_new(nullptr, nullptr, nullptr, nullptr);
  g_task_return_pointer(foreign, g_strdup("not a response"), g_free);
  EXPECT_EQ(kx_net_fetch_finish(G_ASYNC_RESULT(foreign), &error), nullptr);
  g_object_unref(foreign);
  pump_for(100);
  g_log_set_default_handler(old, nullptr);
  EXPECT_EQ(never.calls, 0);
  EXPECT_EQ(error, nullptr);
  ASSERT_EQ(seen.messages.size(), 5u);
  const char *functions[] = {"kx_net_fetch_async", "kx_net_request_async", "kx_net_post_async"};
  for (int i = 0; i < 3; i++) {
    EXPECT_NE(seen.messages[(size_t)i].find(functions[i]), std::string::npos) << seen.messages[(size_t)i];
    EXPECT_NE(seen.messages[(size_t)i].find("'url != NULL'"), std::string::npos) << seen.messages[(size_t)i];
  }
  EXPECT_NE(seen.messages[3].find("kx_net_fetch_finish"), std::string::npos);
  EXPECT_NE(seen.messages[3].find("'g_task_is_valid(result, NULL)'"), std::string::npos) << seen.messages[3];
  EXPECT_NE(seen.messages[4].find("kx_net_fetch_finish"), std::string::npos) << seen.messages[4];
}

#if defined(__SANITIZE_ADDRESS__)
// Threads of the pool named "pool..." now running.
int pool_threads() {
  int n = 0;
  GDir *tasks = g_dir_open("/proc/self/task", 0, NULL);
  const char *tid;
  while (tasks && (tid = g_dir_read_name(tasks))) {
    char *path = g_strdup_printf("/proc/self/task/%s/comm", tid);
    char *comm = NULL;
    if (g_file_get_contents(path, &comm, NULL, NULL) && g_str_has_prefix(comm, "pool")) n++;
    g_free(comm);
    g_free(path);
  }
  if (tasks) g_dir_close(tasks);
  return n;
}
#endif

// A pool thread that ran a transfer may end while the process exits, after
// the TLS library's exit handler forgot every other thread's state: what
// the library made on that thread (its error queue, when libcurl started
// it there) must have been handed back when the transfer was done, or it
// leaks. In a process of its own (this test binary again): a transfer, the
// library's cleanup as at exit, the pool's idle threads ended, a leak check.
TEST(QueueThreads, PoolThreadsKeepNoTlsStateOnceTheirTransferIsDone) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "needs the leak checker of the sanitizer build";
#else
  if (g_getenv("KX_TEST_TLS_STATE_BODY")) {
    kx_config_init();
    kx_net_init();
    kx_test_http *srv = kx_test_http_start(nullptr);
    ASSERT_NE(srv, nullptr);
    kx_test_http_reply reply = {};
    reply.body = "x";
    kx_test_http_route(srv, "/x", &reply);
    Done d;
    kx_net_fetch_async(url_of(srv, "/x").c_str(), nullptr, nullptr, on_done, &d);
    ASSERT_TRUE(pump_until([&] { return d.calls == 1; }));
    ASSERT_NE(d.response, nullptr);
    ASSERT_GT(pool_threads(), 0);
    kx_test_http_stop(srv);
    // The order of a run's end: the network shut down, then, at exit, the
    // TLS library's cleanup.
    kx_net_shutdown();
    GModule *self = g_module_open(NULL, G_MODULE_BIND_LAZY);
    gpointer cleanup = NULL;
    ASSERT_TRUE(g_module_symbol(self, "OPENSSL_cleanup", &cleanup));
    ((void (*)(void))cleanup)();
    // An idle pool thread ends half a second after its last task once no
    // idle thread may be kept.
    g_thread_pool_set_max_unused_threads(0);
    ASSERT_TRUE(pump_until([] {
      g_thread_pool_stop_unused_threads();
      return pool_threads() == 0;
    }));
    _exit(__lsan_do_recoverable_leak_check() ? 3 : 0);
  }
  char *exe = g_file_read_link("/proc/self/exe", NULL);
  ASSERT_NE(exe, nullptr);
  const char *argv[] = {exe, "--gtest_filter=QueueThreads.PoolThreadsKeepNoTlsStateOnceTheirTransferIsDone",
                        NULL};
  char **env = g_environ_setenv(g_get_environ(), "KX_TEST_TLS_STATE_BODY", "1", TRUE);
  char *out = NULL, *err = NULL;
  int status = 0;
  ASSERT_TRUE(g_spawn_sync(NULL, (char **)argv, env, G_SPAWN_DEFAULT, NULL, NULL, &out, &err,
                           &status, NULL));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out << err;
  g_strfreev(env);
  g_free(out);
  g_free(err);
  g_free(exe);
#endif
}

}  // namespace
