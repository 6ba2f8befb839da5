// The request routine over HTTP against the loopback test server: status
// codes, redirects, compressed bodies, cookie jars (also across a network
// restart and with transfers finishing together), HSTS upgrades, proxy
// masking in log lines, the header lines that are never sent and the phone
// identity of forced hosts.
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/kx_core.h"
#include "net/kx_net.h"
#include "net/net_internal.h"
#include "tests/support/comma_locale.h"
#include "tests/support/http_server.h"
#include "tests/support/net_home.h"

namespace {

kx_test_net_home g_xdg("kx-net-http");

// One request as the server saw it.
struct Seen {
  std::string head;  // request line and header lines
};

// The loopback server (tests/support/http_server.h) with the routes these
// tests use: /status/404 and /status/500, /redirect (302 to /final), /final,
// /cookie/NAME (sets NAME=v-NAME after 300 ms), "ok" for anything else.
// Every reply is plain text with "X-Test: yes" and closes its connection.
class TestServer {
 public:
  TestServer() {
    srv_ = kx_test_http_start(nullptr);
    EXPECT_NE(srv_, nullptr);
    static const char *const headers[] = {"Content-Type: text/plain", "X-Test: yes", nullptr};
    kx_test_http_reply r = {};
    r.headers = headers;
    r.close = 1;
    r.body = "ok";
    kx_test_http_route(srv_, "*", &r);
    r.body = "status body";
    for (int status : {404, 500}) {
      r.status = status;
      kx_test_http_route(srv_, ("/status/" + std::to_string(status)).c_str(), &r);
    }
    r.status = 0;
    r.body = "final";
    kx_test_http_route(srv_, "/final", &r);
    r.body = "moved";
    r.location = "/final";
    kx_test_http_route(srv_, "/redirect", &r);
    r.location = nullptr;
    r.body = "ok";
    r.delay_ms = 300;
    for (const char *name : {"sid", "a", "b", "c", "d", "slow"}) {
      std::string cookie = std::string("Set-Cookie: ") + name + "=v-" + name + "; Max-Age=3600; Path=/";
      const char *with_cookie[] = {"Content-Type: text/plain", "X-Test: yes", cookie.c_str(), nullptr};
      r.headers = with_cookie;
      kx_test_http_route(srv_, (std::string("/cookie/") + name).c_str(), &r);
    }
  }
  ~TestServer() { kx_test_http_stop(srv_); }
  std::string url(const char *path) const { return std::string(kx_test_http_base_url(srv_)) + path; }
  int port() const { return kx_test_http_port(srv_); }
  int connections() const { return kx_test_http_connection_count(srv_); }
  // The client may finish with a connection the server has not accepted yet
  // (it still sits in the listen backlog): wait for the count to reach n.
  int connections_at_least(int n) const {
    for (int i = 0; i < 500 && connections() < n; i++)
      g_usleep(10 * 1000);
    return connections();
  }
  std::vector<Seen> seen() {
    std::vector<Seen> out;
    for (int i = 0; i < kx_test_http_request_count(srv_); i++)
      out.push_back({std::string(kx_test_http_request_method(srv_, i)) + " " +
                     kx_test_http_request_target(srv_, i) + " HTTP/1.1\r\n" +
                     kx_test_http_request_headers(srv_, i)});
    return out;
  }
  kx_test_http *srv() const { return srv_; }

 private:
  kx_test_http *srv_ = nullptr;
};

std::string body_of(const kx_response *r) {
  return std::string((const char *)r->body->data, r->body->len);
}

kx_response *get(const std::string &url, const char *initiator = nullptr,
                 const char *const *lines = nullptr, kx_request how = {}) {
  GError *error = nullptr;
  how.initiator = initiator;
  kx_response *r = kx_fetch_sync(url.c_str(), &how, lines, 10, nullptr, &error);
  EXPECT_NE(r, nullptr);
  EXPECT_EQ(error, nullptr);
  g_clear_error(&error);
  return r;
}

class FetchHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    kx_config_init();
    kx_net_init();
  }
  void TearDown() override {
    kx_net_shutdown();
    kx_config_shutdown();
  }
  TestServer server_;
};

TEST_F(FetchHttp, StatusCodesComeBackWithTheirBodies) {
  struct {
    const char *path;
    int64_t status;
    const char *body;
  } cases[] = {{"/plain", 200, "ok"}, {"/status/404", 404, "status body"}, {"/status/500", 500, "status body"}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.path);
    kx_response *r = get(server_.url(c.path));
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->error, nullptr);  // HTTP errors are not transport errors
    EXPECT_EQ(body_of(r), c.body);
    EXPECT_STREQ(r->content_type, "text/plain");
    ASSERT_NE(r->raw_headers, nullptr);
    EXPECT_NE(strstr(r->raw_headers, "X-Test: yes\r\n"), nullptr);
    EXPECT_EQ(strstr(r->raw_headers, "HTTP/1.1"), nullptr);
    kx_response_free(r);
  }
  // Every place taken was given back.
  char *origin = kx_url_origin_from(server_.url("/").c_str());
  EXPECT_EQ(kx_net_origin_slots_in_use(origin), 0);
  g_free(origin);
}

TEST_F(FetchHttp, RedirectIsFollowed) {
  kx_response *r = get(server_.url("/redirect"));
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(body_of(r), "final");
  EXPECT_EQ(r->redirect_count, 1);
  EXPECT_EQ(std::string(r->final_url), server_.url("/final"));
  kx_response_free(r);
  // The hop after a redirect carries no Referer that libcurl made up from
  // the first URL.
  std::vector<Seen> seen = server_.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].head.find("Referer:"), std::string::npos) << seen[1].head;
}

TEST_F(FetchHttp, UnsupportedSchemesFailOnTheNetworkRoad) {
  kx_response *r = get("ftp://127.0.0.1:1/x");
  EXPECT_EQ(r->status, 0);
  EXPECT_NE(r->error, nullptr);
  kx_response_free(r);
  r = get("data:text/plain");  // no comma
  EXPECT_NE(r->error, nullptr);
  kx_response_free(r);
}

// A port nobody listens on: the error says the connection was refused, so
// the error page shows the refusing-server row, not the no-network one.
TEST_F(FetchHttp, RefusedConnectionSaysSo) {
  GSocket *sock = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, NULL);
  ASSERT_NE(sock, nullptr);
  GInetAddress *lo = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress *any = g_inet_socket_address_new(lo, 0);
  ASSERT_TRUE(g_socket_bind(sock, any, TRUE, NULL));
  GSocketAddress *bound = g_socket_get_local_address(sock, NULL);
  guint16 port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  g_object_unref(bound);
  g_object_unref(any);
  g_object_unref(lo);
  g_object_unref(sock);  // bound but never listening, then closed
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  kx_response *r = get(url.c_str());
  ASSERT_NE(r->error, nullptr);
  EXPECT_NE(strstr(r->error, "refused"), nullptr) << r->error;
  char *page = kx_build_error_page(url.c_str(), r->status, r->error);
  EXPECT_NE(strstr(page, "Server refused the connection"), nullptr);
  g_free(page);
  kx_response_free(r);
}

static std::string header_of(const Seen &s, const char *name) {
  std::string want = std::string("\r\n") + name + ": ";
  size_t at = s.head.find(want);
  if (at == std::string::npos) return "";
  size_t start = at + want.size();
  return s.head.substr(start, s.head.find("\r\n", start) - start);
}

TEST_F(FetchHttp, CookieIsSentBackAndPersistsAcrossRestart) {
  kx_response *r = get(server_.url("/cookie/sid"));
  EXPECT_EQ(r->status, 200);
  kx_response_free(r);
  r = get(server_.url("/next"));
  kx_response_free(r);
  std::vector<Seen> seen = server_.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(header_of(seen[1], "Cookie"), "sid=v-sid");

  char *js = kx_net_cookies_for_js(server_.url("/page").c_str());
  ASSERT_NE(js, nullptr);
  EXPECT_STREQ(js, "sid=v-sid");
  g_free(js);

  kx_net_shutdown();
  kx_net_init();
  char *site = kx_url_site_from(server_.url("/").c_str());
  char *jar = kx_net_cookie_path_for_partition(site);
  EXPECT_NE(std::string(jar).find(g_xdg.root + "/config/kestrava/cookies/"), std::string::npos);
  char *text = nullptr;
  ASSERT_TRUE(g_file_get_contents(jar, &text, nullptr, nullptr));
  EXPECT_NE(strstr(text, "\tsid\tv-sid"), nullptr);
  g_free(text);
  g_free(jar);
  g_free(site);
  r = get(server_.url("/again"));
  kx_response_free(r);
  seen = server_.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(header_of(seen[2], "Cookie"), "sid=v-sid");
}

// Transfers of one site that overlap each read the jar before any of them
// writes it; every cookie they set must still end up in the jar.
TEST_F(FetchHttp, OverlappingTransfersKeepEveryCookie) {
  const char *names[] = {"a", "b", "c", "d"};
  std::vector<std::thread> threads;
  for (const char *n : names)
    threads.emplace_back([this, n] {
      kx_response *r = get(server_.url((std::string("/cookie/") + n).c_str()));
      kx_response_free(r);
    });
  for (std::thread &t : threads) t.join();
  char *js = kx_net_cookies_for_js(server_.url("/").c_str());
  ASSERT_NE(js, nullptr);
  for (const char *n : names) EXPECT_NE(strstr(js, (std::string(n) + "=v-" + n).c_str()), nullptr) << js;
  g_free(js);
}

// Requests on one thread run on the same kept handle, but cookies stay in
// their site's jar: another site, and a page of another site asking for a
// URL of this one, send none of them. A jar file is rewritten only by a
// response that set a cookie.
TEST_F(FetchHttp, ReusedConnectionsNeverCarryAnotherSitesCookies) {
  kx_response *r = get(server_.url("/cookie/sid"));
  kx_response_free(r);
  kx_net_cookie_jars_flush();  // the batch that holds the cookie goes to the file now
  char *site = kx_url_site_from(server_.url("/").c_str());
  char *jar = kx_net_cookie_path_for_partition(site);
  GStatBuf before;
  ASSERT_EQ(g_stat(jar, &before), 0);
  EXPECT_EQ(before.st_mode & 0777, 0600u);

  std::string other = "http://localhost:" + std::to_string(server_.port());
  struct {
    std::string url;
    const char *initiator;
    const char *cookie;
  } cases[] = {
      {other + "/next", nullptr, ""},
      {server_.url("/next"), "http://elsewhere.example/page", ""},
      {server_.url("/next"), nullptr, "sid=v-sid"},
      {other + "/next", nullptr, ""},
      {server_.url("/next"), nullptr, "sid=v-sid"},
  };
  for (auto &c : cases) {
    r = get(c.url, c.initiator);
    kx_response_free(r);
    std::vector<Seen> seen = server_.seen();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(header_of(seen.back(), "Cookie"), c.cookie) << c.url << " from " << (c.initiator ? c.initiator : "-");
  }
  GStatBuf after;
  ASSERT_EQ(g_stat(jar, &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // never replaced: no response set a cookie
  EXPECT_EQ(after.st_mtime, before.st_mtime);
  g_free(jar);
  g_free(site);
}

// A document a page opens (link, form, script) is a top-level load of its
// own site: its cookies go along and it is sent as a navigation, while the
// page still gives the Referer and the site relation.
TEST_F(FetchHttp, PageStartedNavigationsAreFirstPartyDocuments) {
  kx_response *r = get(server_.url("/cookie/sid"));
  kx_response_free(r);
  const char *page = "http://elsewhere.example/page";
  const kx_request navigation = {.mode = KX_REQUEST_NAVIGATE};
  struct {
    kx_request how;
    const char *cookie, *mode, *dest, *origin;
  } cases[] = {
      {navigation, "sid=v-sid", "navigate", "document", ""},
      {{}, "", "no-cors", "empty", "http://elsewhere.example"},
  };
  for (auto &c : cases) {
    r = get(server_.url("/next"), page, nullptr, c.how);
    kx_response_free(r);
    std::vector<Seen> seen = server_.seen();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(header_of(seen.back(), "Cookie"), c.cookie) << c.mode;
    EXPECT_EQ(header_of(seen.back(), "Sec-Fetch-Mode"), c.mode);
    EXPECT_EQ(header_of(seen.back(), "Sec-Fetch-Dest"), c.dest) << c.mode;
    EXPECT_EQ(header_of(seen.back(), "Sec-Fetch-Site"), "cross-site") << c.mode;
    EXPECT_EQ(header_of(seen.back(), "Origin"), c.origin) << c.mode;
    EXPECT_EQ(header_of(seen.back(), "Referer"), "http://elsewhere.example/") << c.mode;
  }
  // A remote page still never reaches local files, navigation or not.
  r = get("file:///etc/hostname", page, nullptr, navigation);
  EXPECT_NE(r->error, nullptr);
  EXPECT_EQ(r->body->len, 0u);
  kx_response_free(r);
}

// A caller's lines are header lines and nothing more: how the request goes
// (its mode, credentials, navigation, referrer policy) is the request
// record's, and no line of any name changes it.
TEST_F(FetchHttp, CallerLinesNeverChangeHowTheRequestGoes) {
  kx_response_free(get(server_.url("/cookie/sid")));
  std::string page = server_.url("/page");
  const char *lines[] = {"X-KX-Mode: cors", "X-KX-Credentials: omit", "X-KX-Navigation: 1",
                         "X-KX-Referrer-Policy: no-referrer", nullptr};
  kx_response *r = get(server_.url("/plain"), page.c_str(), lines);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->credentials, 1);
  kx_response_free(r);
  std::vector<Seen> seen = server_.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(header_of(seen[1], "Sec-Fetch-Mode"), "no-cors") << seen[1].head;
  EXPECT_EQ(header_of(seen[1], "Sec-Fetch-Dest"), "empty") << seen[1].head;
  EXPECT_EQ(header_of(seen[1], "Cookie"), "sid=v-sid") << seen[1].head;
  EXPECT_EQ(header_of(seen[1], "Referer"), page) << seen[1].head;
}

// A Strict-Transport-Security answer is kept in the HSTS file: its host,
// with subdomains when asked, until a max-age of 0 removes it.
TEST_F(FetchHttp, HstsAnswersAreRecordedAndRemoved) {
  struct {
    const char *host;
    int64_t max_age;
    int subdomains;
    const char *check;
    int known;
  } steps[] = {
      {"Secure.Test", 3600, 1, "a.secure.test", 1}, {"plain.test", 3600, 0, "a.plain.test", 0},
      {"plain.test", 3600, 0, "plain.test", 1},     {"secure.test", 0, 0, "secure.test", 0},
      {"secure.test", 0, 0, "a.secure.test", 0},    {"plain.test", 3600, 0, "plain.test", 1},
  };
  for (auto &s : steps) {
    kx_net_hsts_note(s.host, s.max_age, s.subdomains);
    EXPECT_EQ(kx_net_hsts_should_upgrade(s.check), s.known) << s.host << " " << s.check;
  }
  GStatBuf st;
  ASSERT_EQ(g_stat(kx_net_hsts_path(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FetchHttp, HstsRecordUpgradesLaterHttpUrls) {
  const char *path = kx_net_hsts_path();
  ASSERT_NE(path, nullptr);
  ASSERT_TRUE(g_file_set_contents(path,
                                  "# comment\n127.0.0.1 \"20991231 00:00:00\"\n"
                                  ".sub.test \"20000101 00:00:00\"\nexact.test \"20991231 00:00:00\"\n",
                                  -1, nullptr));
  struct {
    const char *host;
    int known;
  } hosts[] = {{"127.0.0.1", 1},  {"sub.test", 1},   {"a.b.sub.test", 1}, {"SUB.TEST", 1},
               {"exact.test", 1}, {"x.exact.test", 0}, {"test", 0},        {"", 0}};
  for (auto &h : hosts) EXPECT_EQ(kx_net_hsts_should_upgrade(h.host), h.known) << h.host;

  // The upgraded request goes out as https (which the plain server cannot
  // speak, so it fails), and its final URL says so.
  kx_response *r = get(server_.url("/plain"));
  EXPECT_EQ(std::string(r->final_url).rfind("https://127.0.0.1:", 0), 0u) << r->final_url;
  EXPECT_NE(r->error, nullptr);
  kx_response_free(r);
  char *up = kx_net_hsts_upgrade("http://exact.test/a?b");
  EXPECT_STREQ(up, "https://exact.test/a?b");
  g_free(up);
  EXPECT_EQ(kx_net_hsts_upgrade("http://other.test/"), nullptr);
}

// The HSTS and Alt-Svc files are merged the same way as cookie jars: two
// transfers that each add a record keep both.
TEST_F(FetchHttp, StateFileCopiesMergeTheirChanges) {
  const char *path = kx_net_hsts_path();
  ASSERT_TRUE(g_file_set_contents(path, "old.test \"20991231 00:00:00\"\ngone.test \"20991231 00:00:00\"\n", -1,
                                  nullptr));
  kx_state_copy a, b;
  ASSERT_EQ(kx_state_copy_begin(&a, KX_STATE_HSTS, path), 1);
  ASSERT_EQ(kx_state_copy_begin(&b, KX_STATE_HSTS, path), 1);
  // What libcurl would write back for each transfer.
  ASSERT_TRUE(g_file_set_contents(a.work,
                                  "old.test \"20991231 00:00:00\"\ngone.test \"20991231 00:00:00\"\n"
                                  ".a.test \"20991231 00:00:00\"\n",
                                  -1, nullptr));
  ASSERT_TRUE(g_file_set_contents(b.work, "old.test \"20991231 00:00:00\"\nb.test \"20991231 00:00:00\"\n", -1,
                                  nullptr));
  kx_state_copy_end(&a, 1);
  kx_state_copy_end(&b, 1);
  EXPECT_EQ(kx_net_hsts_should_upgrade("x.a.test"), 1);
  EXPECT_EQ(kx_net_hsts_should_upgrade("b.test"), 1);
  EXPECT_EQ(kx_net_hsts_should_upgrade("old.test"), 1);
  EXPECT_EQ(kx_net_hsts_should_upgrade("gone.test"), 0);  // the second transfer dropped it
}

struct LogLines {
  std::mutex mu;
  std::vector<std::string> lines;
};

static void collect(const kx_dlog_entry *e, gpointer user) {
  LogLines *l = (LogLines *)user;
  std::lock_guard<std::mutex> lock(l->mu);
  l->lines.push_back(e->message);
}

TEST_F(FetchHttp, ProxyPasswordNeverReachesALogLine) {
  kx_debug_log_init();
  LogLines log;
  guint32 id = kx_debug_log_subscribe(collect, &log);
  std::string proxy = "http://user:s3cret@127.0.0.1:" + std::to_string(server_.port());
  kx_config_set_string(&kx_config_mut()->http_proxy, proxy.c_str());

  // Through the proxy (the test server answers proxied requests too).
  kx_response *r = get("http://127.0.0.1:9/through-proxy");
  EXPECT_EQ(r->status, 200);
  kx_response_free(r);
  std::vector<Seen> seen = server_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].head.find("GET http://127.0.0.1:9/through-proxy"), std::string::npos);

  // A proxy that does not answer: the error is logged, masked too.
  kx_config_set_string(&kx_config_mut()->http_proxy, "http://user:s3cret@127.0.0.1:9");
  r = get("http://127.0.0.1:9/x");
  EXPECT_NE(r->error, nullptr);
  EXPECT_EQ(strstr(r->error, "s3cret"), nullptr);
  kx_response_free(r);

  char *shown = kx_net_effective_proxy_for("https://example.com/");
  EXPECT_STREQ(shown, "http://user:***@127.0.0.1:9");
  g_free(shown);

  kx_debug_log_unsubscribe(id);
  int masked = 0;
  for (const std::string &line : log.lines) {
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    if (line.find("user:***@127.0.0.1") != std::string::npos) masked++;
  }
  EXPECT_GE(masked, 2);
}

// Malformed lines are never sent; numbers in the routine's own header text
// do not follow the locale.
TEST_F(FetchHttp, MalformedLinesAreNeverSent) {
  kx_comma_locale comma;
  KX_NEED_COMMA_LOCALE(comma);
  const char *lines[] = {"X-Custom: yes", "Bad: a\r\nInjected: 1", "NoColon", " Leading: space",
                         "Empty:",        nullptr};
  kx_response *r = get(server_.url("/plain"), nullptr, lines);
  EXPECT_EQ(r->status, 200);
  kx_response_free(r);
  std::vector<Seen> seen = server_.seen();
  ASSERT_EQ(seen.size(), 1u);
  char *lower = g_ascii_strdown(seen[0].head.c_str(), -1);
  std::string head(lower);
  g_free(lower);
  EXPECT_EQ(head.find("injected"), std::string::npos) << head;
  EXPECT_EQ(head.find("nocolon"), std::string::npos) << head;
  EXPECT_EQ(head.find("leading"), std::string::npos) << head;
  EXPECT_EQ(head.find("empty"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nx-custom: yes"), std::string::npos) << head;
  EXPECT_NE(head.find("q=0.9"), std::string::npos) << head;
  EXPECT_EQ(head.find("q=0,"), std::string::npos) << head;
  // libcurl never invents a Referer of its own.
  EXPECT_EQ(head.find("\r\nreferer:"), std::string::npos) << head;
}

TEST_F(FetchHttp, RefererFollowsThePolicy) {
  std::string page = server_.url("/page?q=1#frag");
  kx_response *r = get(server_.url("/same"), page.c_str());
  kx_response_free(r);
  TestServer other;  // another port: another origin
  r = get(other.url("/other"), page.c_str());
  kx_response_free(r);
  std::vector<Seen> seen = server_.seen();
  ASSERT_EQ(seen.size(), 1u);
  std::vector<Seen> seen_other = other.seen();
  ASSERT_EQ(seen_other.size(), 1u);
  EXPECT_EQ(header_of(seen[0], "Referer"), server_.url("/page?q=1"));
  EXPECT_EQ(header_of(seen[0], "Sec-Fetch-Site"), "same-origin");
  EXPECT_EQ(header_of(seen[0], "Origin"), "");
  EXPECT_EQ(header_of(seen_other[0], "Referer"), server_.url("/"));
  EXPECT_EQ(header_of(seen_other[0], "Origin"), server_.url(""));
}

// Sends a request with a body and header lines; returns the response.
kx_response *send(const std::string &url, const char *initiator, const char *method,
                  const char *body, const char *const *lines = nullptr, kx_request how = {}) {
  GError *error = nullptr;
  how.initiator = initiator;
  how.method = method;
  how.body = body;
  how.body_length = body ? strlen(body) : 0;
  how.content_type = "text/plain";
  kx_response *r = kx_fetch_sync(url.c_str(), &how, lines, 10, nullptr, &error);
  EXPECT_NE(r, nullptr);
  EXPECT_EQ(error, nullptr);
  g_clear_error(&error);
  return r;
}

void route_redirect(kx_test_http *srv, const char *path, const std::string &to, int status) {
  kx_test_http_reply r = {};
  r.status = status;
  r.location = to.c_str();
  r.body = "redirect body";
  kx_test_http_route(srv, path, &r);
}

// Each hop of a redirect chain carries the Referer, Origin and
// Sec-Fetch-Site of its own URL: a same-origin request sent on to another
// origin tells it only the page's origin, and a chain that passes through a
// third origin hides the page's origin ("null").
TEST_F(FetchHttp, RedirectHopsCarryTheirOwnRefererAndOrigin) {
  TestServer b, c;  // other ports: other origins and other sites
  std::string page = server_.url("/page?q=1#frag");
  std::string a_origin = server_.url("");
  route_redirect(server_.srv(), "/to-b", b.url("/final"), 302);
  route_redirect(b.srv(), "/to-c", c.url("/final"), 307);
  struct {
    const char *name;
    std::string first;
    const char *method;
    kx_referrer_policy policy;  // the request's own referrer policy
    // What the last hop saw.
    std::string referer, origin, site;
  } cases[] = {
      {"same origin, then another", server_.url("/to-b"), nullptr, KX_REFERRER_DEFAULT,
       a_origin + "/", a_origin, "cross-site"},
      {"POST through two other origins", b.url("/to-c"), "POST", KX_REFERRER_DEFAULT,
       a_origin + "/", "null", "cross-site"},
      {"no-referrer carried", server_.url("/to-b"), nullptr, KX_REFERRER_NO_REFERRER, "", a_origin,
       "cross-site"},
      {"unsafe-url carried", server_.url("/to-b"), nullptr, KX_REFERRER_UNSAFE_URL,
       server_.url("/page?q=1"), a_origin, "cross-site"},
      {"same-origin carried", server_.url("/to-b"), nullptr, KX_REFERRER_SAME_ORIGIN, "", a_origin,
       "cross-site"},
      {"unknown policy leaves the setting", server_.url("/to-b"), nullptr,
       kx_referrer_policy_from_name("sideways"), a_origin + "/", a_origin, "cross-site"},
  };
  for (auto &k : cases) {
    SCOPED_TRACE(k.name);
    int before_a = (int)server_.seen().size(), before_b = (int)b.seen().size(),
        before_c = (int)c.seen().size();
    kx_request how = {.referrer_policy = k.policy};
    kx_response *r = send(k.first, page.c_str(), k.method, k.method ? "x=1" : nullptr, nullptr, how);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->error, nullptr);
    EXPECT_EQ(body_of(r), "final");
    kx_response_free(r);
    std::vector<Seen> seen_a = server_.seen(), seen_b = b.seen(), seen_c = c.seen();
    const Seen *first = nullptr, *last = nullptr;
    if ((int)seen_a.size() > before_a) first = &seen_a.back();
    if ((int)seen_c.size() > before_c) {
      ASSERT_EQ((int)seen_b.size(), before_b + 1);
      first = &seen_b.back();
      last = &seen_c.back();
    } else {
      ASSERT_EQ((int)seen_b.size(), before_b + 1);
      last = &seen_b.back();
    }
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(header_of(*last, "Referer"), k.referer) << last->head;
    EXPECT_EQ(header_of(*last, "Origin"), k.origin) << last->head;
    EXPECT_EQ(header_of(*last, "Sec-Fetch-Site"), k.site) << last->head;
  }
  // The first hop of the first case was same-origin: the whole page URL
  // without its fragment, no Origin.
  std::vector<Seen> seen_a = server_.seen();
  ASSERT_GE(seen_a.size(), 1u);
  EXPECT_EQ(header_of(seen_a[0], "Referer"), server_.url("/page?q=1"));
  EXPECT_EQ(header_of(seen_a[0], "Origin"), "");
  EXPECT_EQ(header_of(seen_a[0], "Sec-Fetch-Site"), "same-origin");
}

// A response says whether its redirects took it to another origin than its
// first URL's, also when the chain came back: a canvas may not take such
// pixels for the page's own.
TEST_F(FetchHttp, ResponsesSayWhetherTheirRedirectsLeftTheOrigin) {
  TestServer b;  // another port: another origin
  route_redirect(server_.srv(), "/out", b.url("/back"), 302);
  route_redirect(b.srv(), "/back", server_.url("/final"), 302);
  route_redirect(server_.srv(), "/to-b", b.url("/final"), 302);
  const struct {
    const char *path;
    int left, redirects;
  } cases[] = {{"/final", 0, 0}, {"/redirect", 0, 1}, {"/to-b", 1, 1}, {"/out", 1, 2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    kx_response *r = get(server_.url(c.path), server_.url("/page").c_str());
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(body_of(r), "final");
    EXPECT_EQ(r->left_origin, c.left);
    EXPECT_EQ(r->redirect_count, c.redirects);
    kx_response_free(r);
  }
}

// Redirects are followed the way browsers follow them: 301, 302 and 303
// turn a POST into a GET without its body and body headers, 307 and 308
// keep both; credentials the caller added stay with the first origin; the
// redirect's own body is never the response; the limit of the setting
// holds and a redirect to another scheme is refused.
TEST_F(FetchHttp, RedirectsChangeMethodsAndDropWhatTheyMust) {
  TestServer other;
  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    std::string path = "/r" + std::to_string(status);
    route_redirect(server_.srv(), path.c_str(), server_.url("/final"), status);
    const char *lines[] = {"Content-Language: en", "Authorization: Bearer t", nullptr};
    int before = (int)server_.seen().size();
    kx_response *r = send(server_.url(path.c_str()), nullptr, "POST", "x=1", lines);
    EXPECT_EQ(body_of(r), "final");
    EXPECT_EQ(r->redirect_count, 1);
    kx_response_free(r);
    std::vector<Seen> seen = server_.seen();
    ASSERT_EQ((int)seen.size(), before + 2);
    const Seen &hop = seen.back();
    int keeps = status >= 307;
    EXPECT_EQ(hop.head.rfind(keeps ? "POST " : "GET ", 0), 0u) << hop.head;
    EXPECT_EQ(header_of(hop, "Content-Type"), keeps ? "text/plain" : "") << hop.head;
    EXPECT_EQ(header_of(hop, "Content-Language"), keeps ? "en" : "") << hop.head;
    size_t len = 0;
    kx_test_http_request_body(server_.srv(), (int)seen.size() - 1, &len);
    EXPECT_EQ(len, keeps ? 3u : 0u);
    EXPECT_EQ(header_of(hop, "Authorization"), "Bearer t");  // same origin: kept
  }
  // Another origin never gets the caller's credentials.
  route_redirect(server_.srv(), "/away", other.url("/final"), 302);
  const char *lines[] = {"Authorization: Bearer t", "Cookie: c=1", "X-Custom: yes", nullptr};
  kx_response *r = send(server_.url("/away"), nullptr, nullptr, nullptr, lines);
  EXPECT_EQ(body_of(r), "final");
  kx_response_free(r);
  std::vector<Seen> seen = other.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(header_of(seen[0], "Authorization"), "");
  EXPECT_EQ(header_of(seen[0], "Cookie"), "");
  EXPECT_EQ(header_of(seen[0], "X-Custom"), "yes");

  // A loop ends at the limit with libcurl's words; other schemes are refused.
  route_redirect(server_.srv(), "/loop", server_.url("/loop"), 302);
  kx_config_mut()->max_redirects = 3;
  int before = (int)server_.seen().size();
  r = get(server_.url("/loop"));
  EXPECT_EQ(r->status, 302);
  EXPECT_STREQ(r->error, "Maximum (3) redirects followed");
  EXPECT_EQ(r->redirect_count, 3);
  kx_response_free(r);
  EXPECT_EQ((int)server_.seen().size(), before + 4);
  for (const char *to : {"ftp://127.0.0.1/x", "file:///etc/passwd", "javascript:alert(1)"}) {
    SCOPED_TRACE(to);
    route_redirect(server_.srv(), "/elsewhere", to, 302);
    r = get(server_.url("/elsewhere"));
    EXPECT_NE(r->error, nullptr);
    EXPECT_EQ(r->body->len, 0u);  // the redirect's own body is not the answer
    kx_response_free(r);
  }
}

// A text without http: or https: never reaches the network, even when
// libcurl would guess a scheme for it and find a server.
TEST_F(FetchHttp, UrlsWithoutAKnownSchemeAreRefused) {
  std::string port = std::to_string(server_.port());
  std::string urls[] = {"127.0.0.1:" + port + "/x.js", "localhost:" + port + "/x.js",
                        "//127.0.0.1:" + port + "/x.js", "127.0.0.1/x.js", "javascript:80",
                        "ws://127.0.0.1:" + port + "/", "gopher://127.0.0.1:" + port + "/"};
  for (const std::string &u : urls) {
    SCOPED_TRACE(u);
    kx_response *r = get(u, "https://example.test/page");
    EXPECT_EQ(r->status, 0);
    ASSERT_NE(r->error, nullptr);
    EXPECT_EQ(r->body->len, 0u);
    kx_response_free(r);
  }
  EXPECT_EQ(server_.seen().size(), 0u);
  kx_response *r = get("localhost:" + port + "/x.js");
  EXPECT_STREQ(r->error, "Protocol \"localhost\" not supported");
  kx_response_free(r);
  // Upper-case schemes are schemes all the same.
  r = get("HTTP://127.0.0.1:" + port + "/plain");
  EXPECT_EQ(r->status, 200);
  kx_response_free(r);
}

// An unreadable CA file is a broken set-up, not an untrusted site: even with
// the insecure override on, the request is not tried again without checks.
TEST_F(FetchHttp, CaFileErrorIsNeverRetriedInsecurely) {
  std::string ca = g_xdg.root + "/not-a-bundle.pem";
  ASSERT_TRUE(g_file_set_contents(ca.c_str(), "this is not a certificate\n", -1, nullptr));
  kx_net_shutdown();
  g_setenv("CURL_CA_BUNDLE", ca.c_str(), TRUE);
  kx_net_init();
  g_unsetenv("CURL_CA_BUNDLE");
  EXPECT_STREQ(kx_net_ca_bundle(), ca.c_str());
  kx_config_mut()->tls_allow_insecure_override = 1;
  std::string url = "https://127.0.0.1:" + std::to_string(server_.port()) + "/";
  kx_response *r = get(url);
  EXPECT_NE(r->error, nullptr);
  EXPECT_EQ(r->warning, nullptr);
  // One connection, and no second one after it: a retry would have been
  // made before the request returned, so a short grace covers its accept.
  EXPECT_EQ(server_.connections_at_least(1), 1);
  g_usleep(100 * 1000);
  EXPECT_EQ(server_.connections(), 1);
  kx_response_free(r);
}

TEST_F(FetchHttp, CancelledRequestReturnsTheCancellationError) {
  GCancellable *cancel = g_cancellable_new();
  g_cancellable_cancel(cancel);
  GError *error = nullptr;
  kx_response *r = kx_fetch_sync(server_.url("/cookie/slow").c_str(), nullptr, nullptr, 0, cancel,
                                 &error);
  EXPECT_EQ(r, nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED));
  EXPECT_STREQ(error->message, "fetch cancelled");
  g_error_free(error);
  g_object_unref(cancel);
  char *origin = kx_url_origin_from(server_.url("/").c_str());
  EXPECT_EQ(kx_net_origin_slots_in_use(origin), 0);
  g_free(origin);
}

// Bodies sent gzip- or Brotli-encoded (and chunked) arrive decoded and
// whole; the request offered the codings libcurl can decode.
TEST_F(FetchHttp, CompressedBodiesArriveDecoded) {
  std::vector<kx_test_http_encoding> encodings = {KX_TEST_HTTP_GZIP};
  if (kx_test_http_has_brotli() && strstr(kx_net_supported_encodings(), "br"))
    encodings.push_back(KX_TEST_HTTP_BROTLI);
  else
    fprintf(stderr, "note: no Brotli on one side; only gzip is tested\n");
  const size_t size = 300000;
  std::string want(size, '\0');
  for (size_t i = 0; i < size; i++) want[i] = (char)kx_test_http_pattern_byte(i);
  for (kx_test_http_encoding e : encodings) {
    for (int chunked = 0; chunked < 2; chunked++) {
      const char *name = e == KX_TEST_HTTP_GZIP ? "gzip" : "br";
      SCOPED_TRACE(std::string(name) + (chunked ? " chunked" : ""));
      kx_test_http_reply reply = {};
      reply.generated_len = size;
      reply.encoding = e;
      reply.chunked = chunked;
      kx_test_http_route(server_.srv(), "/packed", &reply);
      int before = kx_test_http_request_count(server_.srv());
      kx_response *r = get(server_.url("/packed"));
      EXPECT_EQ(r->status, 200);
      EXPECT_EQ(r->error, nullptr);
      EXPECT_TRUE(body_of(r) == want) << "body of " << r->body->len << " bytes differs";
      ASSERT_NE(r->raw_headers, nullptr);
      EXPECT_NE(strstr(r->raw_headers, (std::string("Content-Encoding: ") + name).c_str()), nullptr);
      kx_response_free(r);
      const char *offered = kx_test_http_request_header(server_.srv(), before, "Accept-Encoding");
      ASSERT_NE(offered, nullptr);
      EXPECT_NE(strstr(offered, name), nullptr) << offered;
    }
  }
}

// Hosts of the forced sites get the phone's user agent and no desktop
// client hints, whatever user agent is configured; other hosts keep the
// configured one. The address itself is not moved to the mobile host (a
// navigation does that before it asks). Requests go through the test server
// as their proxy.
TEST_F(FetchHttp, ForcedHostsGetThePhoneIdentity) {
  std::string proxy = server_.url("");
  kx_config_set_string(&kx_config_mut()->http_proxy, proxy.c_str());
  kx_config_set_string(&kx_config_mut()->user_agent, "Custom/1.0");
  struct {
    const char *url;
    int phone;
  } cases[] = {{"http://www.facebook.com/home", 1},
               {"http://i.ytimg.com/vi/x.jpg", 1},
               {"http://M.YouTube.com/watch?v=1", 1},
               {"http://example.com/", 0},
               {"http://facebook.com.example.net/", 0}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.url);
    int index = kx_test_http_request_count(server_.srv());
    kx_response *r = get(c.url);
    EXPECT_EQ(r->status, 200);
    kx_response_free(r);
    kx_test_http *srv = server_.srv();
    ASSERT_EQ(kx_test_http_request_count(srv), index + 1);
    const char *ua = kx_test_http_request_header(srv, index, "User-Agent");
    ASSERT_NE(ua, nullptr);
    EXPECT_STREQ(ua, c.phone ? kx_mobile_user_agent() : "Custom/1.0");
    EXPECT_EQ(kx_test_http_request_header(srv, index, "Sec-CH-UA") != nullptr, !c.phone);
    EXPECT_EQ(kx_test_http_request_header(srv, index, "Sec-CH-UA-Mobile") != nullptr, !c.phone);
    const char *platform = kx_test_http_request_header(srv, index, "Sec-CH-UA-Platform");
    if (c.phone) {
      EXPECT_EQ(platform, nullptr);
    } else {
      EXPECT_STREQ(platform, "\"Linux\"");  // as navigator.platform says
    }
    // Sent to the host asked for (the URL parser writes hosts in lower case).
    char *want = kx_url_to_ascii(c.url);
    EXPECT_STREQ(kx_test_http_request_target(srv, index), want);
    g_free(want);
  }
}

// How many times a header line of `name` (any case) was sent.
int header_count(const Seen &s, const char *name) {
  std::string head = s.head, want = std::string("\r\n") + name + ":";
  for (char &c : head) c = g_ascii_tolower(c);
  for (char &c : want) c = g_ascii_tolower(c);
  int n = 0;
  for (size_t at = head.find(want); at != std::string::npos; at = head.find(want, at + 1)) n++;
  return n;
}

// PUT, PATCH, DELETE and every other method but GET and HEAD send the body
// they are given, with exactly one Content-Type: a caller's own line is the
// one sent, the routine's type (or a POST's default) otherwise.
TEST_F(FetchHttp, EveryMethodWithABodySendsItWithOneContentType) {
  const struct {
    const char *method, *body, *type, *line;
    const char *sent_body, *sent_type;  // "" for none
  } cases[] = {
      {"PUT", "x=1", "text/plain", nullptr, "x=1", "text/plain"},
      {"PATCH", "{\"a\":1}", "application/json", nullptr, "{\"a\":1}", "application/json"},
      {"DELETE", "gone", nullptr, nullptr, "gone", ""},
      {"OPTIONS", "o", "text/plain", nullptr, "o", "text/plain"},
      {"POST", "a=1", nullptr, "Content-Type: application/json", "a=1", "application/json"},
      {"PUT", "j", "text/plain", "Content-Type: application/json", "j", "application/json"},
      {"POST", nullptr, nullptr, nullptr, "", "application/x-www-form-urlencoded"},
      {"GET", "ignored", "text/plain", nullptr, "", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + (c.line ? c.line : ""));
    const char *lines[] = {c.line, nullptr};
    GError *error = nullptr;
    kx_request how = {.method = c.method, .body = c.body, .body_length = c.body ? strlen(c.body) : 0,
                      .content_type = c.type};
    kx_response *r = kx_fetch_sync(server_.url("/m").c_str(), &how, lines, 10, nullptr, &error);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->error, nullptr);
    kx_response_free(r);
    std::vector<Seen> seen = server_.seen();
    const Seen &last = seen.back();
    EXPECT_EQ(last.head.rfind(std::string(c.method) + " ", 0), 0u) << last.head;
    size_t len = 0;
    const char *body = kx_test_http_request_body(server_.srv(), (int)seen.size() - 1, &len);
    EXPECT_EQ(std::string(body ? body : "", len), c.sent_body);
    EXPECT_EQ(header_count(last, "Content-Type"), *c.sent_type ? 1 : 0) << last.head;
    EXPECT_EQ(header_of(last, "Content-Type"), c.sent_type) << last.head;
  }
}

// The rules behind the preflight: which header lines a form could not
// send, and which answers let a request through.
TEST(Cors, SafelistAndPreflightAnswers) {
  const struct {
    std::vector<const char *> lines;
    const char *unsafe;
  } names[] = {
      {{"Accept: text/html", "Accept-Language: en-GB, de;q=0.5", "Content-Language: en",
        "Content-Type: text/plain;charset=UTF-8", "Range: bytes=0-99"},
       ""},
      {{"Content-Type: application/json"}, "content-type"},
      {{"X-Token: 1", "x-token: 2", "Authorization: a"}, "authorization,x-token"},
      {{"Accept: a(b)", "Accept-Language: en\x01", "Range: bytes=9-1", "Range: bytes=0-1,3-4"},
       "accept,accept-language,range"},
      {{"Content-Type: multipart/form-data; boundary=x", "Content-Language: " }, ""},
  };
  for (const auto &n : names) {
    std::vector<const char *> lines = n.lines;
    lines.push_back(nullptr);
    char *got = kx_cors_unsafe_header_names(lines.data());
    EXPECT_STREQ(got, n.unsafe) << n.unsafe;
    g_free(got);
  }
  // Many safelisted values together are no longer small.
  std::string big = "Accept: " + std::string(120, 'a');
  std::vector<const char *> many(10, big.c_str());
  many.push_back(nullptr);
  char *got = kx_cors_unsafe_header_names(many.data());
  EXPECT_STREQ(got, "accept");
  g_free(got);

  const char *o = "http://127.0.0.1:8000";
  const struct {
    long status;
    const char *acao, *acam, *acah, *method, *unsafe;
    int allowed;
    int credentials = 0;
  } answers[] = {
      {200, o, "PUT", nullptr, "PUT", "", 1},
      {204, " * ", "PUT, delete", nullptr, "PUT", "", 1},
      // Method names match in their own case; the six standard ones are
      // asked for in upper case however the page wrote them.
      {200, o, "put, delete", nullptr, "PUT", "", 0},
      {200, o, "PUT", nullptr, "put", "", 1},
      {200, o, "patch", nullptr, "PATCH", "", 0},
      {200, o, "patch", nullptr, "patch", "", 1},
      {200, o, nullptr, nullptr, "POST", "", 1},  // a form's method needs no listing
      {200, o, "GET", nullptr, "PUT", "", 0},
      {200, o, "*", nullptr, "PATCH", "", 1},
      {200, "http://127.0.0.1:8001", "PUT", nullptr, "PUT", "", 0},
      {200, nullptr, "PUT", nullptr, "PUT", "", 0},
      {200, "null", "PUT", nullptr, "PUT", "", 0},
      {403, o, "PUT", nullptr, "PUT", "", 0},
      {301, o, "PUT", nullptr, "PUT", "", 0},
      {200, o, nullptr, "X-Token, content-type", "GET", "content-type,x-token", 1},
      {200, o, nullptr, "x-token", "GET", "content-type,x-token", 0},
      {200, o, nullptr, "*", "GET", "content-type,x-token", 1},
      {200, o, nullptr, "*", "GET", "authorization", 0},
      {200, o, nullptr, "*, Authorization", "GET", "authorization", 1},
      {200, o, "PUT, (bad)", nullptr, "PUT", "", 0},
      // With credentials a "*" is no wildcard; names still are.
      {200, "*", "PUT", nullptr, "PUT", "", 0, 1},
      {200, o, "*", nullptr, "PATCH", "", 0, 1},
      {200, o, nullptr, "*", "GET", "x-token", 0, 1},
      {200, o, "PATCH", "X-Token", "PATCH", "x-token", 1, 1},
      {200, o, nullptr, nullptr, "POST", "", 1, 1},
  };
  for (const auto &a : answers) {
    char *why = nullptr;
    int allowed = kx_cors_preflight_allows(a.status, a.acao, a.acam, a.acah, o, a.method,
                                           a.unsafe, a.credentials, &why);
    EXPECT_EQ(allowed, a.allowed) << a.status << " " << (a.acao ? a.acao : "-") << " "
                                  << (a.acam ? a.acam : "-") << " " << (a.acah ? a.acah : "-")
                                  << " " << a.method << " " << a.credentials;
    EXPECT_EQ(why == nullptr, allowed == 1) << (why ? why : "");
    g_free(why);
  }
}

// A page script's request (CORS mode) that a form could not make goes to
// another origin (B, on 127.0.0.2) only after B answered an OPTIONS
// preflight with its consent: refused, B sees the OPTIONS and never the
// request. Simple requests, requests to the page's own origin and
// requests outside CORS mode are sent as they are.
TEST_F(FetchHttp, CorsModeRequestsToAnotherOriginAreRefusedWithoutConsent) {
  kx_test_http_opts opts = {};
  opts.host = "127.0.0.2";
  kx_test_http *b = kx_test_http_start(&opts);
  ASSERT_NE(b, nullptr);
  std::string page = server_.url("/page"), a_origin = server_.url("");
  std::string b_base = kx_test_http_base_url(b);
  ASSERT_EQ(b_base.rfind("http://127.0.0.2:", 0), 0u);
  kx_test_http_reply plain = {};
  plain.body = "b";
  kx_test_http_route(b, "/refuse", &plain);
  std::string acao = "Access-Control-Allow-Origin: " + a_origin;
  const char *allow_headers[] = {acao.c_str(), "Access-Control-Allow-Methods: PUT, DELETE",
                                 "Access-Control-Allow-Headers: X-Token, Content-Type", nullptr};
  kx_test_http_reply allow = {};
  allow.body = "b";
  allow.headers = allow_headers;
  kx_test_http_route(b, "/allow", &allow);
  const char *star_headers[] = {"Access-Control-Allow-Origin: *",
                                "Access-Control-Allow-Methods: *",
                                "Access-Control-Allow-Headers: *", nullptr};
  kx_test_http_reply star = {};
  star.body = "b";
  star.headers = star_headers;
  kx_test_http_route(b, "/star", &star);
  route_redirect(server_.srv(), "/to-b", b_base + "/refuse", 307);

  const struct {
    const char *name;
    std::string url;
    const char *method, *body, *type, *line;
    int cors;             // the request is in CORS mode
    const char *preflight;  // Access-Control-Request-Headers expected, or nullptr: no OPTIONS
    int sent;             // the request itself reached B
  } cases[] = {
      {"PUT refused", b_base + "/refuse", "PUT", "x", "text/plain", nullptr, 1, "", 0},
      {"PUT allowed", b_base + "/allow", "PUT", "x", "text/plain", nullptr, 1, "", 1},
      {"JSON POST refused", b_base + "/refuse", "POST", "{}", "application/json", nullptr, 1,
       "content-type", 0},
      {"JSON POST allowed", b_base + "/allow", "POST", "{}", "application/json", nullptr, 1,
       "content-type", 1},
      {"custom header refused", b_base + "/refuse", nullptr, nullptr, nullptr, "X-Token: t", 1,
       "x-token", 0},
      {"custom header allowed", b_base + "/allow", nullptr, nullptr, nullptr, "X-Token: t", 1,
       "x-token", 1},
      {"DELETE under wildcards", b_base + "/star", "DELETE", nullptr, nullptr, nullptr, 1, "", 1},
      {"Authorization needs naming", b_base + "/star", nullptr, nullptr, nullptr,
       "Authorization: Bearer t", 1, "authorization", 0},
      {"simple GET", b_base + "/refuse", nullptr, nullptr, nullptr, nullptr, 1, nullptr, 1},
      {"form POST", b_base + "/refuse", "POST", "a=1", "text/plain", nullptr, 1, nullptr, 1},
      {"not CORS mode", b_base + "/refuse", "PUT", "x", "text/plain", nullptr, 0, nullptr, 1},
      {"redirected on to B", server_.url("/to-b"), "PUT", "x", "text/plain", nullptr, 1, "", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    int before = kx_test_http_request_count(b);
    const char *lines[] = {c.line, nullptr};
    kx_request how = {.initiator = page.c_str(),
                      .mode = c.cors ? KX_REQUEST_CORS : KX_REQUEST_NO_CORS,
                      .method = c.method,
                      .body = c.body,
                      .body_length = c.body ? strlen(c.body) : 0,
                      .content_type = c.type};
    GError *error = nullptr;
    kx_response *r = kx_fetch_sync(c.url.c_str(), &how, lines, 10, nullptr, &error);
    ASSERT_NE(r, nullptr);
    if (c.sent) {
      EXPECT_EQ(r->error, nullptr) << r->error;
      EXPECT_EQ(r->status, 200);
    } else {
      ASSERT_NE(r->error, nullptr);
      EXPECT_EQ(std::string(r->error).rfind("CORS preflight refused by " + b_base + ": ", 0), 0u)
          << r->error;
      EXPECT_EQ(r->status, 0);
      EXPECT_EQ(r->body->len, 0u);
    }
    kx_response_free(r);
    int n = kx_test_http_request_count(b) - before;
    int at = before;
    if (c.preflight) {
      ASSERT_GE(n, 1);
      EXPECT_STREQ(kx_test_http_request_method(b, at), "OPTIONS");
      const char *acrm = kx_test_http_request_header(b, at, "Access-Control-Request-Method");
      EXPECT_STREQ(acrm, c.method ? c.method : "GET");
      const char *acrh = kx_test_http_request_header(b, at, "Access-Control-Request-Headers");
      EXPECT_EQ(std::string(acrh ? acrh : ""), c.preflight);
      EXPECT_STREQ(kx_test_http_request_header(b, at, "Origin"), a_origin.c_str());
      EXPECT_STREQ(kx_test_http_request_header(b, at, "Sec-Fetch-Mode"), "cors");
      EXPECT_STREQ(kx_test_http_request_header(b, at, "Sec-Fetch-Site"), "cross-site");
      EXPECT_EQ(kx_test_http_request_header(b, at, "Cookie"), nullptr);
      size_t len = 0;
      kx_test_http_request_body(b, at, &len);
      EXPECT_EQ(len, 0u);
      at++;
    }
    EXPECT_EQ(kx_test_http_request_count(b) - at, c.sent);
    for (int i = at; i < kx_test_http_request_count(b); i++) {
      EXPECT_STRNE(kx_test_http_request_method(b, i), "OPTIONS") << i;
    }
  }
  // The page's own origin is never asked.
  int before = (int)server_.seen().size();
  const char *lines[] = {"X-Token: t", nullptr};
  kx_response *r = send(server_.url("/own"), page.c_str(), "PUT", "x", lines,
                        {.mode = KX_REQUEST_CORS});
  EXPECT_EQ(r->error, nullptr);
  kx_response_free(r);
  std::vector<Seen> seen = server_.seen();
  ASSERT_EQ((int)seen.size(), before + 1);
  EXPECT_EQ(seen.back().head.rfind("PUT ", 0), 0u);
  kx_test_http_stop(b);
}

}  // namespace
