// Navigations a page starts (a form its script submits, a location change,
// a link its script clicks, a meta refresh) against a second origin B on
// 127.0.0.2 that holds a cookie from a top-level visit: what B receives
// from a window and from a headless run of the same page, which must be
// the same, with the page as initiator and never as if the user had typed
// the address.
#include <string.h>

#include <string>

// Before the shell's headers, whose kx_headless_run function hides the
// run record's name (spelt "struct kx_headless_run" below).
#include "net/net_internal.h"
#include "tests/support/headless_run.h"
#include "tests/shell/tab_fixture.h"

namespace {

using kx_gui_test::wait_until;

// What B saw of one request.
struct seen_request {
  std::string method, origin, cookie, referer, site, mode, dest, user;
};

bool operator==(const seen_request &a, const seen_request &b) {
  return a.method == b.method && a.origin == b.origin && a.cookie == b.cookie &&
         a.referer == b.referer && a.site == b.site && a.mode == b.mode && a.dest == b.dest &&
         a.user == b.user;
}

std::ostream &operator<<(std::ostream &out, const seen_request &s) {
  return out << s.method << " Origin=" << s.origin << " Cookie=" << s.cookie
             << " Referer=" << s.referer << " Site=" << s.site << " Mode=" << s.mode
             << " Dest=" << s.dest << " User=" << s.user;
}

class StartedNavigations : public kx_tab_test {
 protected:
  static inline kx_test_http *b = nullptr;

  static void SetUpTestSuite() {
    start_suite("");
    if (b) return;
    kx_test_http_opts opts = {};
    opts.host = "127.0.0.2";
    opts.io_timeout_s = 30;
    opts.lifetime_ms = 600000;
    b = kx_test_http_start(&opts);
    if (!b) return;
    const char *visit_headers[] = {"Content-Type: text/html",
                                   "Set-Cookie: bsid=b-only; Max-Age=3600; Path=/", NULL};
    kx_test_http_reply visit = {};
    visit.body = "<p>visited";
    visit.headers = visit_headers;
    kx_test_http_route(b, "/visit", &visit);
    const char *sink_headers[] = {"Content-Type: text/html", NULL};
    kx_test_http_reply sink = {};
    sink.body = "<p>arrived";
    sink.headers = sink_headers;
    kx_test_http_route(b, "*", &sink);
  }

  static void TearDownTestSuite() {
    kx_test_http_stop(b);
    b = nullptr;
    kx_tab_test::TearDownTestSuite();
  }

  static std::string b_url(const char *path) { return std::string(kx_test_http_base_url(b)) + path; }

  // The first request B received for `target` from index `from` on, or -1.
  static int find(int from, const char *target) {
    for (int i = from; i < kx_test_http_request_count(b); i++)
      if (strcmp(kx_test_http_request_target(b, i), target) == 0) return i;
    return -1;
  }

  static seen_request seen_at(int index) {
    auto h = [index](const char *name) {
      const char *v = kx_test_http_request_header(b, index, name);
      return std::string(v ? v : "(none)");
    };
    return {kx_test_http_request_method(b, index), h("Origin"), h("Cookie"), h("Referer"),
            h("Sec-Fetch-Site"), h("Sec-Fetch-Mode"), h("Sec-Fetch-Dest"), h("Sec-Fetch-User")};
  }

  // What B received for `target` when a window showed the page at `path`.
  int from_window(const char *path, const char *target, seen_request *out) {
    int before = kx_test_http_request_count(b);
    std::string address = url(path);
    kx_window_open(app, address.c_str());
    int at = -1;
    wait_until([&] { return (at = find(before, target)) >= 0; });
    if (at >= 0) *out = seen_at(at);
    kx_gui_test::close_windows(app);
    return at;
  }

  // The same for a headless run of the page, which navigates while its
  // scripts run, before any settling.
  int from_headless(const char *path, const char *target, seen_request *out) {
    int before = kx_test_http_request_count(b);
    struct kx_headless_run r = kx_run_headless(
        kx_gui_test::tmp_root(), {"--settle-ms=0", "--time-ms=0"}, {"--url=" + url(path)});
    EXPECT_EQ(r.status, 0) << r.err;
    int at = find(before, target);
    if (at >= 0) *out = seen_at(at);
    return at;
  }
};

TEST_F(StartedNavigations, WindowAndHeadlessSendThePageAsInitiator) {
  ASSERT_NE(b, nullptr);
  // B's cookie, from a visit of the user's.
  kx_response_free(
      kx_fetch_sync(b_url("/visit").c_str(), NULL, NULL, 10, NULL, NULL));
  // The headless runs are processes of their own, which read the cookie
  // from the jar file: the batch that holds it goes there now, not when the
  // writer's second is up.
  kx_net_cookie_jars_flush();
  html("/sn/post", "<form id=f method=post action='" + b_url("/sn/post") +
                       "'><input name=a value=1></form>"
                       "<script>document.getElementById('f').submit()</script>");
  html("/sn/location", "<script>location.href = '" + b_url("/sn/location") + "'</script>");
  html("/sn/click", "<a id=l href='" + b_url("/sn/click") +
                        "'>go</a><script>document.getElementById('l').click()</script>");
  html("/sn/refresh", "<head><meta http-equiv=refresh content=\"0; URL='" +
                          b_url("/sn/refresh") + "'\"></head><p>moving on");
  const std::string a_origin = url(""), a_referer = url("/");
  // A cross-site form POST names the page's origin and takes none of B's
  // cookies; a load of B's own document takes them and sends no Origin.
  // Both come from the page's site, which the user did not type.
  const seen_request post = {"POST", a_origin, "(none)", a_referer, "cross-site", "", "", "(none)"};
  const seen_request load = {"GET",        "(none)",   "bsid=b-only", a_referer,
                             "cross-site", "navigate", "document",    "(none)"};
  const struct {
    const char *path;
    const seen_request *expected;
    int headless;  // the headless runner follows this kind of navigation
  } cases[] = {
      {"/sn/post", &post, 1},
      {"/sn/location", &load, 1},
      {"/sn/click", &load, 1},
      {"/sn/refresh", &load, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    seen_request window, headless;
    ASSERT_GE(from_window(c.path, c.path, &window), 0);
    seen_request expected = *c.expected;
    // A form POST's mode and destination are whatever the window sends.
    if (expected.mode.empty()) expected.mode = window.mode;
    if (expected.dest.empty()) expected.dest = window.dest;
    EXPECT_EQ(window, expected);
    if (!c.headless) continue;
    ASSERT_GE(from_headless(c.path, c.path, &headless), 0);
    EXPECT_EQ(headless, window);
  }
}

}  // namespace
