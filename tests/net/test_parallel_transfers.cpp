// Transfers that run at the same time, through the request queue against
// the loopback server: a page's parallel fetches of its own site that each
// set cookies, over cached, damaged and no cache entries (every cookie
// set is kept and sent on, nothing crashes), redirects that cross between
// two sites while setting cookies (each hop with its own site's jar), a
// cookie reaching requests that start while the response that set it is
// still coming, and a network shutdown while transfers are in flight (it
// stops them all and waits for them before it frees what they use), also
// as headless runs of kestrava end.
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "core/kx_core.h"
#include "net/kx_net.h"
#include "net/net_internal.h"
#include "tests/support/headless_run.h"
#include "tests/support/http_server.h"
#include "tests/support/net_home.h"

namespace {

kx_test_net_home g_xdg("kx-net-parallel");

// What the completion callback of one queued request saw.
struct Done {
  int calls = 0;
  kx_response *response = nullptr;
  GError *error = nullptr;
  ~Done() {
    kx_response_free(response);
    g_clear_error(&error);
  }
};

void on_done(GObject *, GAsyncResult *result, gpointer user) {
  Done *d = (Done *)user;
  d->calls++;
  kx_response_free(d->response);
  g_clear_error(&d->error);
  d->response = kx_net_fetch_finish(result, &d->error);
}

// Runs the main loop until every request's callback ran (20 s at most).
bool pump_until_done(const std::vector<Done> &done) {
  gint64 end = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
  for (;;) {
    int waiting = 0;
    for (const Done &d : done) waiting += d.calls == 0;
    if (!waiting) return true;
    if (g_get_monotonic_time() > end) return false;
    if (!g_main_context_iteration(NULL, FALSE)) g_usleep(1000);
  }
}

// "a=1; b=2" (a Cookie value or document.cookie) as name -> value.
std::map<std::string, std::string> pairs(const char *text) {
  std::map<std::string, std::string> out;
  char **parts = g_strsplit(text ? text : "", "; ", -1);
  for (char **p = parts; *p; p++) {
    const char *eq = strchr(*p, '=');
    if (eq) out[std::string(*p, (size_t)(eq - *p))] = eq + 1;
  }
  g_strfreev(parts);
  return out;
}

std::string cache_dir() { return g_xdg.root + "/cache/kestrava/cache"; }

// Every ".meta" file of the disk cache.
std::vector<std::string> meta_files() {
  std::vector<std::string> out;
  GDir *top = g_dir_open(cache_dir().c_str(), 0, nullptr);
  if (!top) return out;
  while (const char *sub = g_dir_read_name(top)) {
    std::string dir = cache_dir() + "/" + sub;
    GDir *inner = g_dir_open(dir.c_str(), 0, nullptr);
    if (!inner) continue;
    while (const char *name = g_dir_read_name(inner))
      if (g_str_has_suffix(name, ".meta")) out.push_back(dir + "/" + name);
    g_dir_close(inner);
  }
  g_dir_close(top);
  return out;
}

// Removes what the folder holds, also in folders inside it.
void empty_folder(const std::string &path) {
  GDir *dir = g_dir_open(path.c_str(), 0, nullptr);
  if (!dir) return;
  while (const char *name = g_dir_read_name(dir)) {
    std::string inner = path + "/" + name;
    empty_folder(inner);
    g_remove(inner.c_str());
  }
  g_dir_close(dir);
}

void network_start() {
  kx_config_init();
  kx_net_init();
  kx_cache_init();
}

void network_stop() {
  kx_cache_shutdown();
  kx_net_shutdown();
  kx_config_shutdown();
}

const int kApis = 10;   // same-origin texts that each set cookies
const int kOwn = 3;     // cookies of each text's own
const int kAssets = 3;  // cacheable texts without cookies

// Cookie k of text i is cookie i * kOwn + k.
std::string api_cookie(int n) { return "c" + std::to_string(n); }

// Each round is one visit of a page, with the network started for it as in
// a run of its own: its five texts each set a cookie of their own and the
// shared session cookie, and are never cached; its assets are stored
// stale, so a visit with entries asks again with validators. A profile
// state per round: no jar and no cache, the state the last visit left, or
// that state with every cache entry's metadata damaged. Every request
// carries each text's cookie from the last visit (or this one), and after
// the visit the jar holds every cookie the visit set.
TEST(ParallelTransfers, CookiesOfOneSiteOverCachedDamagedAndFreshEntries) {
  kx_test_http *srv = kx_test_http_start(nullptr);
  ASSERT_NE(srv, nullptr);
  std::string base = kx_test_http_base_url(srv);
  std::string page = base + "/page.html";
  static const char *const kAsset[] = {"Content-Type: text/plain", "Cache-Control: max-age=0",
                                       "ETag: \"asset\"", nullptr};
  kx_test_http_reply asset = {};
  asset.headers = kAsset;
  asset.body = "asset text";
  for (int i = 0; i < kAssets; i++)
    kx_test_http_route(srv, ("/asset" + std::to_string(i)).c_str(), &asset);

  enum { FRESH, VISITED, DAMAGED };
  static const char *const kStates[] = {"fresh profile", "visited once", "damaged cache metadata"};
  const int rounds = 30;
  for (int round = 1; round <= rounds; round++) {
    int state = round == 1 ? FRESH : round % 3;
    SCOPED_TRACE(std::string(kStates[state]) + ", visit " + std::to_string(round));
    if (state == FRESH) {
      empty_folder(g_xdg.root + "/config/kestrava/cookies");
      empty_folder(cache_dir());
    } else if (state == DAMAGED) {
      std::vector<std::string> metas = meta_files();
      ASSERT_FALSE(metas.empty());
      for (const std::string &m : metas)
        ASSERT_TRUE(g_file_set_contents(m.c_str(), "status: 200\nbody_size: x\n", -1, nullptr));
    }
    std::string value = "v" + std::to_string(round);
    for (int i = 0; i < kApis; i++) {
      std::vector<std::string> lines = {"Content-Type: text/plain", "Cache-Control: max-age=600",
                                        "Set-Cookie: session=" + value + "-" + std::to_string(i) +
                                            "; Max-Age=86400; Path=/; HttpOnly"};
      for (int k = 0; k < kOwn; k++)
        lines.push_back("Set-Cookie: " + api_cookie(i * kOwn + k) + "=" + value +
                        "; Max-Age=86400; Path=/");
      std::vector<const char *> headers;
      for (const std::string &l : lines) headers.push_back(l.c_str());
      headers.push_back(nullptr);
      kx_test_http_reply r = {};
      r.headers = headers.data();
      r.body = "api text";
      kx_test_http_route(srv, ("/api" + std::to_string(i)).c_str(), &r);
    }
    int first_request = kx_test_http_request_count(srv);

    network_start();
    std::vector<Done> done(kApis + kAssets);
    for (int i = 0; i < kApis + kAssets; i++) {
      std::string path = i < kApis ? "/api" + std::to_string(i) : "/asset" + std::to_string(i - kApis);
      kx_net_fetch_async((base + path).c_str(), page.c_str(), nullptr, on_done, &done[(size_t)i]);
    }
    ASSERT_TRUE(pump_until_done(done));
    for (int i = 0; i < kApis + kAssets; i++) {
      const Done &d = done[(size_t)i];
      EXPECT_EQ(d.calls, 1);
      ASSERT_NE(d.response, nullptr) << (d.error ? d.error->message : "");
      EXPECT_EQ(d.response->status, 200);
      EXPECT_EQ(d.response->error, nullptr);
      std::string body((const char *)d.response->body->data, d.response->body->len);
      EXPECT_EQ(body, i < kApis ? "api text" : "asset text");
    }
    network_stop();

    // Each text's cookie went with every request of a visit after the first.
    std::string last = "v" + std::to_string(round - 1);
    for (int n = first_request; state != FRESH && n < kx_test_http_request_count(srv); n++) {
      std::map<std::string, std::string> sent = pairs(kx_test_http_request_header(srv, n, "Cookie"));
      for (int i = 0; i < kApis * kOwn; i++) {
        auto it = sent.find(api_cookie(i));
        ASSERT_NE(it, sent.end()) << kx_test_http_request_target(srv, n) << " lacks " << api_cookie(i);
        EXPECT_TRUE(it->second == last || it->second == value) << it->second;
      }
      EXPECT_EQ(sent.count("session"), 1u);
    }
    // The jar kept every cookie of the visit, however the transfers met.
    char *js = kx_net_cookies_for_js(page.c_str());
    std::map<std::string, std::string> kept = pairs(js);
    g_free(js);
    for (int i = 0; i < kApis * kOwn; i++) EXPECT_EQ(kept[api_cookie(i)], value) << api_cookie(i);
    EXPECT_EQ(kept.count("session"), 0u);  // HttpOnly
  }
  kx_test_http_stop(srv);
}

// Parallel requests whose redirects cross between two sites and back
// (127.0.0.1 -> 127.0.0.2 -> 127.0.0.1), every hop setting a cookie, so the
// transfers switch their cookie tables from jar to jar at the same time.
// Documents the user asked for take each hop's own site's jar; a page's
// requests from the first site take its jar there and none on the second
// site (its cookies are third-party). Every hop carries the cookies of its
// own jar and no other's, a cookie set on the first hop reaches the last
// one past the other site, and after each visit the jars hold every cookie
// the visit set and none that came without a jar.
TEST(ParallelTransfers, RedirectsAcrossTwoSitesSwitchJarsWhileSettingCookies) {
  kx_test_http *first = kx_test_http_start(nullptr);
  ASSERT_NE(first, nullptr);
  kx_test_http_opts second_opts = {};
  second_opts.host = "127.0.0.2";
  kx_test_http *second = kx_test_http_start(&second_opts);
  ASSERT_NE(second, nullptr);
  std::string a = kx_test_http_base_url(first), b = kx_test_http_base_url(second);
  std::string page = a + "/page.html";
  // Chain i: `go` on the first site, `via` on the second, `end` on the first
  // again; "d" chains are documents, "p" chains a page's requests.
  const int kChains = 8;
  auto kind = [](int i) { return std::string(i % 2 ? "p" : "d"); };
  auto name = [&](const char *hop, int i) { return kind(i) + hop + std::to_string(i); };

  const int rounds = 6;
  for (int round = 1; round <= rounds; round++) {
    SCOPED_TRACE("visit " + std::to_string(round));
    std::string value = "v" + std::to_string(round);
    std::vector<std::vector<std::string>> lines;
    for (int i = 0; i < kChains; i++)
      for (const char *hop : {"go", "via", "end"})
        lines.push_back({"Content-Type: text/plain",
                         "Set-Cookie: " + name(hop, i) + "=" + value + "; Max-Age=86400; Path=/"});
    for (int i = 0; i < kChains; i++) {
      const char *hops[] = {"go", "via", "end"};
      kx_test_http *servers[] = {first, second, first};
      for (int h = 0; h < 3; h++) {
        std::vector<const char *> headers;
        for (const std::string &l : lines[(size_t)(i * 3 + h)]) headers.push_back(l.c_str());
        headers.push_back(nullptr);
        std::string next = h == 0 ? b + "/" + name("via", i) : a + "/" + name("end", i);
        kx_test_http_reply r = {};
        r.headers = headers.data();
        if (h < 2)
          r.location = next.c_str();
        else
          r.body = "end text";
        kx_test_http_route(servers[h], ("/" + name(hops[h], i)).c_str(), &r);
      }
    }
    int first_before = kx_test_http_request_count(first);
    int second_before = kx_test_http_request_count(second);

    network_start();
    std::vector<Done> done(kChains);
    for (int i = 0; i < kChains; i++)
      kx_net_fetch_async((a + "/" + name("go", i)).c_str(), i % 2 ? page.c_str() : nullptr,
                         nullptr, on_done, &done[(size_t)i]);
    ASSERT_TRUE(pump_until_done(done));
    for (int i = 0; i < kChains; i++) {
      const Done &d = done[(size_t)i];
      ASSERT_NE(d.response, nullptr) << (d.error ? d.error->message : "");
      EXPECT_EQ(d.response->status, 200) << name("go", i);
      EXPECT_EQ(d.response->redirect_count, 2) << name("go", i);
      EXPECT_EQ(d.response->final_url, a + "/" + name("end", i));
      std::string body((const char *)d.response->body->data, d.response->body->len);
      EXPECT_EQ(body, "end text");
    }
    network_stop();

    // What each hop carried. Cookies of the first site: every "go" and
    // "end" cookie, and the documents' "via" cookies on the second site.
    std::string last = "v" + std::to_string(round - 1);
    auto check = [&](kx_test_http *srv, int from, int on_first) {
      for (int n = from; n < kx_test_http_request_count(srv); n++) {
        std::string target = kx_test_http_request_target(srv, n);
        SCOPED_TRACE(target);
        const char *cookie = kx_test_http_request_header(srv, n, "Cookie");
        std::map<std::string, std::string> sent = pairs(cookie);
        int page_via = !on_first && target[1] == 'p';
        if (page_via) {
          EXPECT_EQ(cookie, nullptr);  // a page's request takes no cookies of another site
          continue;
        }
        int i = atoi(target.c_str() + target.find_first_of("0123456789"));
        for (const auto &s : sent) {
          char hop = s.first[1];
          EXPECT_EQ(hop == 'v', !on_first) << s.first << " went to the wrong site";
          EXPECT_NE(s.first.substr(0, 2), "pv") << "a cookie stored without a jar";
        }
        for (int j = 0; round > 1 && j < kChains; j++) {
          std::vector<std::string> expected;
          if (on_first) {
            expected = {name("go", j), name("end", j)};
          } else if (kind(j) == "d") {
            expected = {name("via", j)};
          }
          for (const std::string &c : expected) {
            auto it = sent.find(c);
            ASSERT_NE(it, sent.end()) << "lacks " << c;
            EXPECT_TRUE(it->second == last || it->second == value) << c << "=" << it->second;
          }
        }
        // The first hop's cookie came along past the other site.
        if (on_first && target.compare(2, 3, "end") == 0) {
          EXPECT_EQ(sent[name("go", i)], value);
        }
      }
    };
    check(first, first_before, 1);
    check(second, second_before, 0);
    EXPECT_EQ(kx_test_http_request_count(first) - first_before, 2 * kChains);
    EXPECT_EQ(kx_test_http_request_count(second) - second_before, kChains);

    // The jars kept every cookie of the visit.
    char *js = kx_net_cookies_for_js(page.c_str());
    std::map<std::string, std::string> kept_first = pairs(js);
    g_free(js);
    js = kx_net_cookies_for_js((b + "/").c_str());
    std::map<std::string, std::string> kept_second = pairs(js);
    g_free(js);
    for (int i = 0; i < kChains; i++) {
      EXPECT_EQ(kept_first[name("go", i)], value) << name("go", i);
      EXPECT_EQ(kept_first[name("end", i)], value) << name("end", i);
      EXPECT_EQ(kept_first.count(name("via", i)), 0u) << name("via", i);
      if (kind(i) == "d") {
        EXPECT_EQ(kept_second[name("via", i)], value) << name("via", i);
      } else {
        EXPECT_EQ(kept_second.count(name("via", i)), 0u) << name("via", i);
      }
    }
    EXPECT_EQ(kept_second.size(), (size_t)kChains / 2);
  }
  kx_test_http_stop(second);
  kx_test_http_stop(first);
}

// A cookie goes to the jar when the header that set it has arrived, not
// when its transfer ends: a request that starts while the body is still
// coming carries it.
TEST(ParallelTransfers, ACookieReachesRequestsThatStartWhileItsBodyIsComing) {
  kx_test_http *srv = kx_test_http_start(nullptr);
  ASSERT_NE(srv, nullptr);
  std::string base = kx_test_http_base_url(srv);
  std::string page = base + "/page.html";
  static const char *const kSlow[] = {"Content-Type: text/plain", "Set-Cookie: early=1; Path=/",
                                      nullptr};
  kx_test_http_reply slow = {};
  slow.headers = kSlow;
  slow.generated_len = 1 << 20;  // dripped for far longer than the test runs
  slow.drip_ms = 50;
  kx_test_http_route(srv, "/slow", &slow);
  kx_test_http_reply next = {};
  next.body = "next";
  kx_test_http_route(srv, "/next", &next);
  network_start();
  GCancellable *cancel = g_cancellable_new();
  std::vector<Done> first(1), second(1);
  kx_net_fetch_async((base + "/slow").c_str(), page.c_str(), cancel, on_done, &first[0]);
  gint64 end = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
  std::map<std::string, std::string> kept;
  while (!kept.count("early") && g_get_monotonic_time() < end) {
    g_main_context_iteration(NULL, FALSE);
    g_usleep(1000);
    char *js = kx_net_cookies_for_js(page.c_str());
    kept = pairs(js);
    g_free(js);
  }
  EXPECT_EQ(kept["early"], "1");
  kx_net_fetch_async((base + "/next").c_str(), page.c_str(), nullptr, on_done, &second[0]);
  ASSERT_TRUE(pump_until_done(second));
  EXPECT_EQ(first[0].calls, 0);  // still coming
  int n = kx_test_http_request_count(srv) - 1;
  EXPECT_STREQ(kx_test_http_request_target(srv, n), "/next");
  EXPECT_EQ(pairs(kx_test_http_request_header(srv, n, "Cookie"))["early"], "1");
  g_cancellable_cancel(cancel);
  ASSERT_TRUE(pump_until_done(first));
  g_object_unref(cancel);
  network_stop();
  kx_test_http_stop(srv);
}

// A network shutdown while transfers are in flight: six redirected
// requests wait for their answers (each hop sets a cookie) and more wait in
// the queue. The shutdown stops the running ones and waits for them before
// it frees the jars, handles and tables they use; no answer let go after
// it reaches a transfer, every callback still runs once, and no request
// starts until the network is started again. Three runs, as three
// processes would end.
TEST(ParallelTransfers, ShutdownStopsAndWaitsForTransfersInFlight) {
  kx_test_http *srv = kx_test_http_start(nullptr);
  ASSERT_NE(srv, nullptr);
  std::string base = kx_test_http_base_url(srv);
  static const char *const kHop[] = {"Set-Cookie: hop=1; Path=/", nullptr};
  static const char *const kEnd[] = {"Content-Type: text/plain", "Set-Cookie: end=1; Path=/",
                                     nullptr};
  kx_test_http_reply hop = {};
  hop.headers = kHop;
  hop.location = "/end";
  kx_test_http_route(srv, "/hop", &hop);
  const int requests = 60;
  for (int run = 1; run <= 3; run++) {
    SCOPED_TRACE("run " + std::to_string(run));
    kx_test_http_reply end = {};
    end.headers = kEnd;
    end.body = "end";
    end.hold = 1;
    kx_test_http_route(srv, "/end", &end);
    network_start();
    std::vector<Done> done(requests);
    for (int i = 0; i < requests; i++)
      kx_net_fetch_async((base + "/hop?n=" + std::to_string(i)).c_str(), (base + "/").c_str(),
                         nullptr, on_done, &done[(size_t)i]);
    ASSERT_TRUE(kx_test_http_wait_held(srv, 6, 20000));
    network_stop();
    // What the server lets go now reaches no transfer.
    end.hold = 0;
    kx_test_http_route(srv, "/end", &end);
    kx_test_http_release(srv, -1);
    ASSERT_TRUE(pump_until_done(done));
    for (int i = 0; i < requests; i++) {
      const Done &d = done[(size_t)i];
      EXPECT_EQ(d.calls, 1);
      EXPECT_EQ(d.response, nullptr) << "request " << i << " was answered after the shutdown";
      EXPECT_TRUE(g_error_matches(d.error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) << "request " << i;
    }
    // Nothing starts until the network does.
    int before = kx_test_http_request_count(srv);
    std::vector<Done> late(1);
    kx_net_fetch_async((base + "/end").c_str(), nullptr, nullptr, on_done, &late[0]);
    ASSERT_TRUE(pump_until_done(late));
    EXPECT_EQ(late[0].response, nullptr);
    EXPECT_EQ(kx_test_http_request_count(srv), before);
    network_start();
    late[0].calls = 0;
    kx_net_fetch_async((base + "/end").c_str(), nullptr, nullptr, on_done, &late[0]);
    ASSERT_TRUE(pump_until_done(late));
    ASSERT_NE(late[0].response, nullptr);
    EXPECT_EQ(late[0].response->status, 200);
    network_stop();
  }
  kx_test_http_stop(srv);
}

// Headless runs that end while a page's 180 redirected fetches are coming
// in, each hop setting a cookie: transfers end (and store their cookies)
// while the run shuts the network down. Every run ends normally.
TEST(ParallelTransfers, HeadlessRunsEndWhileFetchesAreComingIn) {
  kx_test_http *srv = kx_test_http_start(nullptr);
  ASSERT_NE(srv, nullptr);
  std::string base = kx_test_http_base_url(srv);
  static const char *const kHtml[] = {"Content-Type: text/html", nullptr};
  kx_test_http_reply page = {};
  page.headers = kHtml;
  page.body = "<!doctype html><p>fetching</p><script>"
              "for (let i = 0; i < 180; i++) fetch('/hop?n=' + i).then(r => r.text(), () => 0);"
              "</script>";
  kx_test_http_route(srv, "/page.html", &page);
  static const char *const kHop[] = {"Set-Cookie: hop=1; Path=/", nullptr};
  kx_test_http_reply hop = {};
  hop.headers = kHop;
  hop.location = "/end";
  kx_test_http_route(srv, "/hop", &hop);
  static const char *const kEnd[] = {"Content-Type: text/plain", "Set-Cookie: end=1; Path=/",
                                     nullptr};
  kx_test_http_reply end = {};
  end.headers = kEnd;
  end.generated_len = 48;
  end.drip_ms = 10;
  end.close = 1;
  kx_test_http_route(srv, "/end", &end);
  for (int run = 1; run <= 6; run++) {
    SCOPED_TRACE("run " + std::to_string(run));
    int before = kx_test_http_request_count(srv);
    kx_headless_run r = kx_run_headless(g_xdg.root, {"--time-ms=300"}, {base + "/page.html"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("g_mutex_clear"), std::string::npos) << r.err;
    EXPECT_GT(kx_test_http_request_count(srv) - before, 6);  // the fetches went out
  }
  kx_test_http_stop(srv);
}

}  // namespace
