// A page script's cookies (document.cookie) against the loopback server:
// what a script writes goes into the jar its requests use, at once, so the
// next request carries it and the jar file keeps it; what the page's own
// answers set is seen by the next read; HttpOnly cookies are neither shown
// nor replaced. And the jar's file is written once per batch, by the
// writer thread or at shutdown, never once per answer.
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/kx_core.h"
#include "net/kx_net.h"
#include "net/net_internal.h"
#include "tests/support/http_server.h"
#include "tests/support/net_home.h"

namespace {

kx_test_net_home g_xdg("kx-net-script-cookies");

std::string file_text(const std::string &path) {
  gchar *data = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &data, &length, nullptr)) return "";
  std::string text(data, length);
  g_free(data);
  return text;
}

// The server: /set/NAME sets NAME=answer (Path=/), /http-only sets the
// HttpOnly cookie "h", anything else answers "ok"; every request's Cookie
// line is recorded.
class ScriptCookies : public ::testing::Test {
 protected:
  void SetUp() override {
    srv_ = kx_test_http_start(nullptr);
    ASSERT_NE(srv_, nullptr);
    static const char *const plain[] = {"Content-Type: text/plain", nullptr};
    kx_test_http_reply r = {};
    r.headers = plain;
    r.body = "ok";
    kx_test_http_route(srv_, "*", &r);
    for (int i = 0; i < 20; i++) {
      std::string path = "/set/c" + std::to_string(i);
      line_[i] = "Set-Cookie: c" + std::to_string(i) + "=answer; Path=/";
      const char *headers[] = {"Content-Type: text/plain", line_[i].c_str(), nullptr};
      r.headers = headers;
      kx_test_http_route(srv_, path.c_str(), &r);
    }
    static const char *const http_only[] = {"Content-Type: text/plain",
                                            "Set-Cookie: h=server; Path=/; HttpOnly", nullptr};
    r.headers = http_only;
    kx_test_http_route(srv_, "/http-only", &r);
    kx_config_init();
    kx_net_init();
    page_ = url("/app/page.html");
    char *site = kx_url_site_from(page_.c_str());
    char *path = kx_net_cookie_path_for_partition(site);
    jar_ = path;
    g_free(path);
    g_free(site);
    g_unlink(jar_.c_str());
  }
  void TearDown() override {
    kx_net_cookie_write_delay(1000);
    kx_net_shutdown();
    kx_config_shutdown();
    kx_test_http_stop(srv_);
  }
  std::string url(const char *path) { return std::string(kx_test_http_base_url(srv_)) + path; }
  // A request of the page; the Cookie line the server received ("(none)").
  std::string get(const char *path) {
    int before = kx_test_http_request_count(srv_);
    GError *error = nullptr;
    kx_request request;
    request.initiator = page_.c_str();
    kx_response *r = kx_fetch_sync(url(path).c_str(), &request, nullptr, 10, nullptr, &error);
    EXPECT_NE(r, nullptr) << (error ? error->message : "");
    g_clear_error(&error);
    kx_response_free(r);
    const char *cookie = kx_test_http_request_header(srv_, before, "Cookie");
    return cookie ? cookie : "(none)";
  }
  std::string script() {
    char *text = kx_net_script_cookies(page_.c_str(), page_.c_str());
    std::string out = text ? text : "";
    g_free(text);
    return out;
  }
  int write(const char *line) { return kx_net_script_set_cookie(page_.c_str(), page_.c_str(), line); }

  kx_test_http *srv_ = nullptr;
  std::string line_[20];
  std::string page_, jar_;
};

// A cookie a script wrote goes with the page's next request and is in the
// jar file after the next write; one an answer set is read at once; a past
// expiry deletes; an HttpOnly cookie is neither shown nor replaced, nor can
// a script set one.
TEST_F(ScriptCookies, WrittenCookiesAreSentAndAnswersCookiesAreSeen) {
  EXPECT_EQ(write("w=1; path=/; max-age=9999"), 1);
  EXPECT_EQ(get("/next"), "w=1");
  EXPECT_EQ(script(), "w=1");
  get("/set/c0");
  EXPECT_EQ(script(), "w=1; c0=answer");
  EXPECT_EQ(write("c0=script; path=/"), 1);
  EXPECT_EQ(get("/next"), "c0=script; w=1");  // libcurl sends longer names first
  // The page's folder is the default path; a longer path is shown first.
  EXPECT_EQ(write("f=1"), 1);
  EXPECT_EQ(script(), "f=1; w=1; c0=script");
  char *elsewhere = kx_net_script_cookies(url("/other").c_str(), url("/other").c_str());
  EXPECT_STREQ(elsewhere, "w=1; c0=script");
  g_free(elsewhere);
  EXPECT_EQ(write("f=; expires=Thu, 01 Jan 1970 00:00:00 GMT"), 1);
  EXPECT_EQ(write("w=; max-age=0; path=/"), 1);
  EXPECT_EQ(script(), "c0=script");

  get("/http-only");
  EXPECT_EQ(get("/next"), "c0=script; h=server");
  EXPECT_EQ(script(), "c0=script");
  EXPECT_EQ(write("h=script; path=/"), 0);
  EXPECT_EQ(write("x=1; path=/; HttpOnly"), 0);
  EXPECT_EQ(get("/next"), "c0=script; h=server");

  kx_net_cookie_jars_flush();
  std::string text = file_text(jar_);
  EXPECT_NE(text.find("\tc0\tscript\n"), std::string::npos) << text;
  EXPECT_NE(text.find("#HttpOnly_"), std::string::npos) << text;
  EXPECT_EQ(text.find("\tw\t"), std::string::npos) << text;
  // The next visit (a network restart reads the file again) still has them.
  kx_net_shutdown();
  kx_net_init();
  EXPECT_EQ(get("/next"), "c0=script; h=server");
}

// The lines a script may write, by the rules an answer's cookie is taken
// under: each case on a fresh jar of the page's site.
TEST_F(ScriptCookies, CookieLinesAreTakenAsAnAnswersWouldBe) {
  std::string host = url("/");
  host = host.substr(7, host.find(':', 7) - 7);  // 127.0.0.1
  const struct {
    const char *line;
    int taken;
    const char *shown;  // document.cookie after it
  } cases[] = {
      {"a=1", 1, "a=1"},
      {" a = 1 ; path=/", 1, "a=1"},
      {"a=1; Secure", 0, ""},  // not an https page
      {"a=1; Domain=127.0.0.1; Path=/", 1, "a=1"},
      {"a=1; Domain=127.0.0.2", 0, ""},
      {"a=1; Domain=example.test", 0, ""},
      {"a=1; SameSite=Strict; Partitioned; Priority=High", 1, "a=1"},
      {"a=1; Max-Age=60; Expires=Thu, 01 Jan 1970 00:00:00 GMT", 1, "a=1"},
      {"a=1; Expires=Wed, 01 Jan 2031 00:00:00 GMT", 1, "a=1"},
      {"a=1; Max-Age=abc", 1, "a=1"},
      {"__Secure-a=1", 0, ""},
      {"__Host-a=1; Path=/", 0, ""},
      {"novalue", 0, ""},
      {"=1", 0, ""},
      {"a=1\x01", 0, ""},
      {"a=1\tb", 0, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    kx_net_shutdown();
    g_unlink(jar_.c_str());
    kx_net_init();
    EXPECT_EQ(write(c.line), c.taken);
    EXPECT_EQ(script(), c.shown);
  }
  // A line longer than 4096 bytes is dropped.
  std::string big = "a=" + std::string(4095, 'x');
  EXPECT_EQ(write(big.c_str()), 0);
}

// Which jar a script uses: its page's, by the cookie policy; none for a
// document of an opaque origin.
TEST_F(ScriptCookies, ThePolicyAndOpaqueDocumentsKeepNothing) {
  std::string other = "http://127.0.0.2:1/frame.html";
  // A frame of another site under the default policy: dropped, as its
  // requests' cookies are.
  kx_config_mut()->cookie_policy = KX_COOKIE_FIRST_PARTY;
  EXPECT_EQ(kx_net_script_set_cookie(other.c_str(), page_.c_str(), "t=1"), 0);
  char *shown = kx_net_script_cookies(other.c_str(), page_.c_str());
  EXPECT_EQ(shown, nullptr);
  g_free(shown);
  // Under "always" it goes into the page's partition.
  kx_config_mut()->cookie_policy = KX_COOKIE_ALWAYS;
  EXPECT_EQ(kx_net_script_set_cookie(other.c_str(), page_.c_str(), "t=1; path=/"), 1);
  shown = kx_net_script_cookies(other.c_str(), page_.c_str());
  EXPECT_STREQ(shown, "t=1");
  g_free(shown);
  EXPECT_EQ(script(), "");  // another host's cookie
  kx_config_mut()->cookie_policy = KX_COOKIE_NEVER;
  EXPECT_EQ(write("n=1"), 0);
  kx_config_mut()->cookie_policy = KX_COOKIE_FIRST_PARTY;
  for (const char *opaque : {"data:text/html,x", "file:///tmp/x.html", "about:blank"}) {
    SCOPED_TRACE(opaque);
    EXPECT_EQ(kx_net_script_set_cookie(opaque, opaque, "o=1"), 0);
    EXPECT_EQ(kx_net_script_cookies(opaque, opaque), nullptr);
  }
}

// Twenty answers that set cookies leave the file as it was until the
// batch is written (here: never before shutdown), and shutdown writes it
// once with every cookie.
TEST_F(ScriptCookies, TheJarIsWrittenOncePerBatch) {
  kx_net_cookie_write_delay(3600 * 1000);
  for (int i = 0; i < 20; i++) get(("/set/c" + std::to_string(i)).c_str());
  EXPECT_EQ(write("s=1; path=/"), 1);
  GStatBuf st;
  EXPECT_NE(g_stat(jar_.c_str(), &st), 0) << file_text(jar_);
  std::string sent = get("/next");
  EXPECT_EQ(std::count(sent.begin(), sent.end(), '='), 21) << sent;
  kx_net_shutdown();
  std::string text = file_text(jar_);
  for (int i = 0; i < 20; i++)
    EXPECT_NE(text.find("\tc" + std::to_string(i) + "\tanswer\n"), std::string::npos) << i;
  EXPECT_NE(text.find("\ts\t1\n"), std::string::npos);
  EXPECT_EQ(text.rfind("# Netscape HTTP Cookie File, 21 cookies\n", 0), 0u) << text;
  kx_net_init();
}

// Without a shutdown the writer thread writes the batch by itself (a crash
// after it loses nothing of it).
TEST_F(ScriptCookies, TheWriterThreadWritesTheBatch) {
  kx_net_cookie_write_delay(0);
  for (int i = 0; i < 3; i++) get(("/set/c" + std::to_string(i)).c_str());
  std::string text;
  for (int waited = 0; waited < 1000; waited++) {
    text = file_text(jar_);
    if (text.find("\tc2\tanswer\n") != std::string::npos) break;
    g_usleep(10000);
  }
  EXPECT_NE(text.find("\tc0\tanswer\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\tc2\tanswer\n"), std::string::npos) << text;
}

}  // namespace
