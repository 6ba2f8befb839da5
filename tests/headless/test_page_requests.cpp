// The requests a page makes, end to end: the built kestrava binary loads
// local pages whose URLs carry a query or a fragment (with their style
// sheets' version queries), refuses script sources without a scheme the
// network knows, sends each hop of a redirect its own Referer, and holds
// every script request to the page's connect rule. The loopback server's
// request records show what went out.
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "tests/support/headless_run.h"
#include "tests/support/http_server.h"
#include "tests/support/loopback_test.h"
#include "tests/support/net_home.h"

static kx_test_net_home g_home("kx-headless-requests");

namespace {

kx_headless_run run_headless(std::vector<std::string> args,
                             const std::vector<std::string> &env = {}) {
  return kx_run_headless(g_home.root, {"--settle-ms=300", "--time-ms=0"}, args, env);
}

class PageRequests : public kx_loopback_test {
 protected:
  std::string other(const char *path) {
    return "http://localhost:" + std::to_string(kx_test_http_port(srv)) + path;
  }
  // The index of the first request for `target` since the test began, or -1.
  int request_for(const char *target) {
    for (int i = requests_before; i < kx_test_http_request_count(srv); i++)
      if (strcmp(kx_test_http_request_target(srv, i), target) == 0) return i;
    return -1;
  }
  std::string header(int index, const char *name) {
    const char *v = kx_test_http_request_header(srv, index, name);
    return v ? v : "(none)";
  }
};

// document.cookie is the jar the page's requests use: a cookie the page
// writes goes with its next request (and is kept for the next visit), a
// cookie its own fetch's answer sets is read at once, an HttpOnly one
// never; cookieStore writes the same jar; a data: document keeps nothing.
TEST_F(PageRequests, DocumentCookieIsTheJarOfThePagesRequests) {
  html("/ck/p",
       "<script>document.cookie = 'w=1; path=/; max-age=9999';"
       "fetch('/ck/set').then(r => r.text()).then(() => {"
       "  var seen = document.cookie;"
       "  return fetch('/ck/echo').then(() => { window.done = seen; });"
       "}, e => { window.done = 'failed ' + e; });</script>");
  kx_test_http_reply set = {};
  const char *set_headers[] = {"Content-Type: text/plain", "Set-Cookie: a=1; Path=/",
                               "Set-Cookie: h=2; Path=/; HttpOnly", NULL};
  set.headers = set_headers;
  set.body = "set";
  kx_test_http_route(srv, "/ck/set", &set);
  route("/ck/echo", "echo", "text/plain");
  kx_headless_run r = run_headless({"--url=" + url("/ck/p"), "--eval=window.done"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(kx_eval_line(r), "w=1; a=1");
  int first = request_for("/ck/set"), second = request_for("/ck/echo");
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  EXPECT_EQ(header(first, "Cookie"), "w=1");
  // libcurl orders the pairs its own way.
  std::string sent = header(second, "Cookie");
  for (const char *pair : {"w=1", "a=1", "h=2"}) EXPECT_NE(sent.find(pair), std::string::npos) << sent;
  EXPECT_EQ(sent.size(), strlen("w=1; a=1; h=2"));
  // The next visit reads what the jar file kept.
  html("/ck/q", "<p>q</p>");
  r = run_headless({"--url=" + url("/ck/q"), "--eval=document.cookie"});
  EXPECT_EQ(kx_eval_line(r), "w=1; a=1");
  // cookieStore writes the same jar, and the next visit still has it.
  r = run_headless({"--url=" + url("/ck/q"), "--eval=cookieStore.set('cs', '2'); 0"});
  EXPECT_EQ(r.status, 0) << r.err;
  r = run_headless({"--url=" + url("/ck/q"), "--eval=document.cookie"});
  EXPECT_EQ(kx_eval_line(r), "w=1; a=1; cs=2");
  r = run_headless({"--url=data:text/html,<p>d", "--eval=document.cookie = 'd=1'; document.cookie"});
  EXPECT_EQ(kx_eval_line(r), "");
}

// A local page named with a fragment on the command line, or by a file URL
// with a query and a fragment, loads, and so does its style sheet linked
// with a version query.
TEST_F(PageRequests, LocalPagesKeepTheirQueriesAndFragments) {
  char *dir = g_dir_make_tmp("kx-local-page-XXXXXX", nullptr);
  ASSERT_NE(dir, nullptr);
  std::string page = std::string(dir) + "/page.html";
  std::string sheet = std::string(dir) + "/theme.css";
  ASSERT_TRUE(g_file_set_contents(
      page.c_str(),
      "<link rel=stylesheet href='theme.css?2022.1'><p id=p>Local text</p>", -1, nullptr));
  ASSERT_TRUE(g_file_set_contents(sheet.c_str(), "#p { color: rgb(1, 2, 3) }", -1, nullptr));
  char *file_url = g_filename_to_uri(page.c_str(), nullptr, nullptr);
  std::string eval = "--eval=getComputedStyle(document.getElementById('p')).color + ' ' + "
                     "location.search + location.hash";
  struct {
    std::string arg;
    const char *expected;
  } cases[] = {
      {page + "#sec", "eval: rgb(1, 2, 3) #sec\n"},
      {page + "?v=2#sec", "eval: rgb(1, 2, 3) ?v=2#sec\n"},
      {std::string("--url=") + file_url + "?v=2#sec", "eval: rgb(1, 2, 3) ?v=2#sec\n"},
      {std::string("--url=") + file_url + "#sec", "eval: rgb(1, 2, 3) #sec\n"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.arg);
    kx_headless_run r = run_headless({c.arg, eval});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.err.find("No host part"), std::string::npos) << r.err;
  }
  g_free(file_url);
  g_remove(page.c_str());
  g_remove(sheet.c_str());
  g_rmdir(dir);
  g_free(dir);
}

// "localhost:PORT/x.js" is a URL of the scheme "localhost", not an address
// to guess http for: neither a script element nor fetch reaches the server
// with it, from a plain page or a secure one (where it would have been
// plain-http content on a secure page).
TEST_F(PageRequests, ScriptSourcesWithoutAKnownSchemeAreRefused) {
  std::string port = std::to_string(kx_test_http_port(srv));
  std::string body = "<script src='localhost:" + port + "/sl/x.js'></script>"
                     "<script>fetch('localhost:" + port + "/sl/y.js').then(() => window.y = 1,"
                     " () => window.y = 'refused');</script>";
  html("/sl/p", body);
  js("/sl/x.js", "window.x = 1");
  js("/sl/y.js", "window.y = 1");
  kx_headless_run r = run_headless({"--url=" + url("/sl/p"), "--eval=typeof x + ' ' + y"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("eval: undefined refused\n"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(request_for("/sl/x.js"), -1);
  EXPECT_EQ(request_for("/sl/y.js"), -1);

  kx_test_http_cert *cert = kx_test_http_make_cert();
  if (!cert) GTEST_SKIP() << "openssl is needed for the secure page";
  kx_test_http_opts opts = {};
  opts.tls_cert_file = cert->cert_file;
  opts.tls_key_file = cert->key_file;
  kx_test_http *secure = kx_test_http_start(&opts);
  ASSERT_NE(secure, nullptr);
  kx_test_http_reply reply = {};
  static const char *const headers[] = {"Content-Type: text/html", nullptr};
  reply.headers = headers;
  reply.body = body.c_str();
  kx_test_http_route(secure, "/p", &reply);
  std::string page = std::string(kx_test_http_base_url(secure)) + "/p";
  r = run_headless({"--url=" + page, "--eval=typeof x + ' ' + y"},
                   {std::string("CURL_CA_BUNDLE=") + cert->cert_file});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("eval: undefined refused\n"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(kx_test_http_request_count(secure), 1);  // the page only
  EXPECT_EQ(request_for("/sl/x.js"), -1);
  EXPECT_EQ(request_for("/sl/y.js"), -1);
  kx_test_http_stop(secure);
  kx_test_http_cert_free(cert);
}

// A page's same-origin request that the server sends on to another origin
// (127.0.0.1 to localhost) tells the second origin only where the page came
// from, not the page's path and query.
TEST_F(PageRequests, RedirectToAnotherOriginGetsOnlyTheOrigin) {
  html("/rd/p",
       "<script>fetch('/rd/hop').then(r => r.text(), e => 'failed')"
       ".then(t => window.done = 'fetched');</script>");
  std::string final_url = other("/rd/final");
  kx_test_http_reply hop = {};
  hop.status = 302;
  hop.location = final_url.c_str();
  kx_test_http_route(srv, "/rd/hop", &hop);
  route("/rd/final", "final", "text/plain", 200, "Access-Control-Allow-Origin: *");
  kx_headless_run r = run_headless({"--url=" + url("/rd/p?secret=1"), "--eval=window.done"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("eval: fetched\n"), std::string::npos) << r.out << r.err;
  int first = request_for("/rd/hop"), last = request_for("/rd/final");
  ASSERT_GE(first, 0);
  ASSERT_GE(last, 0);
  EXPECT_EQ(header(first, "Referer"), url("/rd/p?secret=1"));
  EXPECT_EQ(header(first, "Sec-Fetch-Site"), "same-origin");
  EXPECT_EQ(header(first, "Origin"), "(none)");
  EXPECT_EQ(header(last, "Referer"), url("/"));
  EXPECT_EQ(header(last, "Sec-Fetch-Site"), "cross-site");
  EXPECT_EQ(header(last, "Origin"), url(""));
}

// Navigations a page starts go with the page as their initiator: a form a
// script submits by POST to another site (B, 127.0.0.2, which holds a
// cookie from a top-level visit) names the page's origin and gets none of
// B's cookies, and a script's location change or link click is B's own
// document load but says it came from the page. None is sent as the user's.
TEST_F(PageRequests, PageStartedNavigationsCarryThePageAsInitiator) {
  kx_test_http_opts opts = {};
  opts.host = "127.0.0.2";
  kx_test_http *b = kx_test_http_start(&opts);
  ASSERT_NE(b, nullptr);
  std::string b_base = kx_test_http_base_url(b);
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
  for (const char *path : {"/sink/post", "/sink/location", "/sink/click"})
    kx_test_http_route(b, path, &sink);
  kx_headless_run v =
      kx_run_headless(g_home.root, {"--settle-ms=0", "--time-ms=0"}, {"--url=" + b_base + "/visit"});
  ASSERT_EQ(v.status, 0) << v.err;

  html("/ini/post", "<form id=f method=post action='" + b_base +
                        "/sink/post'><input name=a value=1></form>"
                        "<script>document.getElementById('f').submit()</script>");
  html("/ini/location", "<script>location.href = '" + b_base + "/sink/location'</script>");
  html("/ini/click", "<a id=l href='" + b_base +
                         "/sink/click'>go</a><script>document.getElementById('l').click()</script>");
  const struct {
    const char *page, *target, *method, *origin, *cookie;
    const char *mode;  // nullptr: not checked
  } cases[] = {
      {"/ini/post", "/sink/post", "POST", "A", "(none)", nullptr},
      {"/ini/location", "/sink/location", "GET", "(none)", "bsid=b-only", "navigate"},
      {"/ini/click", "/sink/click", "GET", "(none)", "bsid=b-only", "navigate"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.page);
    int before = kx_test_http_request_count(b);
    // The pages navigate while their scripts run: no settling is needed.
    kx_headless_run r =
        kx_run_headless(g_home.root, {"--settle-ms=0", "--time-ms=0"}, {"--url=" + url(c.page)});
    EXPECT_EQ(r.status, 0) << r.err;
    int at = -1;
    for (int i = before; i < kx_test_http_request_count(b) && at < 0; i++)
      if (strcmp(kx_test_http_request_target(b, i), c.target) == 0) at = i;
    ASSERT_GE(at, 0) << r.err;
    auto seen = [&](const char *name) {
      const char *v = kx_test_http_request_header(b, at, name);
      return std::string(v ? v : "(none)");
    };
    EXPECT_STREQ(kx_test_http_request_method(b, at), c.method);
    EXPECT_EQ(seen("Origin"), strcmp(c.origin, "A") == 0 ? url("") : c.origin);
    EXPECT_EQ(seen("Cookie"), c.cookie);
    EXPECT_EQ(seen("Referer"), url("/"));
    EXPECT_EQ(seen("Sec-Fetch-Site"), "cross-site");
    if (c.mode) {
      EXPECT_EQ(seen("Sec-Fetch-Mode"), c.mode);
    }
    EXPECT_EQ(seen("Sec-Fetch-User"), "(none)");
  }
  kx_test_http_stop(b);
}

// Under "default-src 'self'" an XMLHttpRequest, a beacon and a WebSocket to
// another origin are refused like fetch, and nothing reaches that origin.
TEST_F(PageRequests, ConnectRuleHoldsForEveryScriptRequest) {
  html("/cs/p", "<script src=/cs/a.js></script>", "Content-Security-Policy: default-src 'self'");
  js("/cs/a.js",
     "var log = [];"
     "var x = new XMLHttpRequest();"
     "x.onerror = () => log.push('xhr error ' + x.status);"
     "x.onload = () => log.push('xhr load');"
     "x.open('GET', '" + other("/cs/xhr") + "'); x.send();"
     "log.push('beacon ' + navigator.sendBeacon('" + other("/cs/beacon") + "', 'b'));"
     "var s = new WebSocket('" + other("/cs/ws").replace(0, 4, "ws") + "');"
     "s.onerror = () => log.push('ws error');"
     "s.onclose = e => log.push('ws close ' + e.code);"
     "fetch('" + other("/cs/fetch") + "').catch(() => log.push('fetch refused'));");
  kx_headless_run r = run_headless({"--url=" + url("/cs/p"), "--eval=log.sort().join()"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("eval: beacon false,fetch refused,ws close 1006,ws error,xhr error 0\n"),
            std::string::npos)
      << r.out << r.err;
  for (const char *target : {"/cs/xhr", "/cs/beacon", "/cs/ws", "/cs/fetch"})
    EXPECT_EQ(request_for(target), -1) << target;
}

}  // namespace
