// Redirect chains between two origins on loopback (A 127.0.0.1, B
// 127.0.0.2, C 127.0.0.3): a navigation's every hop reads and writes the
// cookie jar of its own site, a request's credentials follow its mode at
// every hop, and the response carries what its chain did (final URL,
// whether it left its origin, whether it spoke for "null", whether
// credentials went), which decides what the asking page may read.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/kx_core.h"
#include "net/kx_net.h"
#include "net/net_internal.h"
#include "tests/support/http_server.h"
#include "tests/support/net_home.h"

namespace {

kx_test_net_home g_home("kx-net-redirect-credentials");

class RedirectCredentials : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *hosts[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};
    for (int i = 0; i < 3; i++) {
      kx_test_http_opts opts = {};
      opts.host = hosts[i];
      srv_[i] = kx_test_http_start(&opts);
      ASSERT_NE(srv_[i], nullptr);
    }
    kx_config_init();
    kx_net_init();
  }
  void TearDown() override {
    // A test that used the disk cache leaves none behind.
    kx_cache_clear();
    kx_cache_shutdown();
    kx_net_shutdown();
    kx_config_shutdown();
    for (kx_test_http *s : srv_) kx_test_http_stop(s);
  }
  kx_test_http *server(char name) { return srv_[name - 'A']; }
  std::string url(char name, const char *path) {
    return std::string(kx_test_http_base_url(server(name))) + path;
  }
  void answer(char name, const char *path, std::vector<const char *> headers,
              const char *location = nullptr) {
    headers.push_back(nullptr);
    kx_test_http_reply r = {};
    r.headers = headers.data();
    r.body = location ? "" : "answer";
    r.location = location;
    kx_test_http_route(server(name), path, &r);
  }
  void redirect(char name, const char *path, const std::string &to) {
    answer(name, path, {}, to.c_str());
  }
  kx_response *get(const std::string &u, const char *initiator, kx_request how = {}) {
    GError *error = nullptr;
    how.initiator = initiator;
    kx_response *r = kx_fetch_sync(u.c_str(), &how, nullptr, 10, nullptr, &error);
    g_clear_error(&error);
    return r;
  }
  // The header `name` of the last request for `path` on the server.
  std::string seen(char name, const char *path, const char *header) {
    kx_test_http *s = server(name);
    for (int i = kx_test_http_request_count(s) - 1; i >= 0; i--)
      if (strcmp(kx_test_http_request_target(s, i), path) == 0) {
        const char *v = kx_test_http_request_header(s, i, header);
        return v ? v : "(none)";
      }
    return "(no request)";
  }
  std::string jar_text(char name) {
    kx_net_cookie_jars_flush();  // the batch that holds the cookies goes to the file now
    char *site = kx_url_site_from(url(name, "/").c_str());
    char *path = kx_net_cookie_path_for_partition(site);
    gchar *data = nullptr;
    std::string text = g_file_get_contents(path, &data, nullptr, nullptr) ? data : "";
    g_free(data);
    g_free(path);
    g_free(site);
    return text;
  }

  kx_test_http *srv_[3] = {};
};

// A page script's request of the credentials mode `mode` ("omit",
// "same-origin", "include", NULL for the default).
kx_request cors(const char *mode) {
  kx_request how = {.mode = KX_REQUEST_CORS};
  if (!mode) return how;
  how.credentials = strcmp(mode, "omit") == 0          ? KX_CREDENTIALS_OMIT
                    : strcmp(mode, "same-origin") == 0 ? KX_CREDENTIALS_SAME_ORIGIN
                                                       : KX_CREDENTIALS_INCLUDE;
  return how;
}

// The user opens A's address that redirects to B, whose landing answer
// sets a cookie: B's request carries B's own cookies (not A's partition's
// cookies for B), and B's new cookie goes to B's jar, so B's next visit
// has it and A's jar never holds it. The same for a navigation a page of A
// started.
TEST_F(RedirectCredentials, EachNavigationHopUsesItsOwnSitesJar) {
  kx_config_mut()->cookie_policy = KX_COOKIE_ALWAYS;
  answer('B', "/visit", {"Set-Cookie: bsid=top; Max-Age=3600; Path=/"});
  answer('B', "/part", {"Set-Cookie: bpart=in-a; Max-Age=3600; Path=/"});
  answer('B', "/land", {"Set-Cookie: landed=1; Max-Age=3600; Path=/"});
  answer('B', "/echo", {});
  std::string page = url('A', "/page");
  kx_response_free(get(url('B', "/visit"), nullptr));
  // B's cookie in A's partition, from an image B served on A's page.
  kx_response_free(get(url('B', "/part"), page.c_str()));
  const struct {
    const char *how;
    const char *initiator;  // NULL: the user's own address
    kx_request request;
  } navigations[] = {
      {"typed", nullptr, {}},
      {"started by A's page", "A", {.mode = KX_REQUEST_NAVIGATE}},
  };
  for (const auto &n : navigations) {
    SCOPED_TRACE(n.how);
    redirect('A', "/to-b", url('B', "/land"));
    kx_response *r = get(url('A', "/to-b"), n.initiator ? page.c_str() : nullptr, n.request);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::string(kx_response_url(r)), url('B', "/land"));
    EXPECT_EQ(seen('B', "/land", "Cookie"), "bsid=top");
    kx_response_free(r);
    r = get(url('B', "/echo"), nullptr);
    std::string cookie = seen('B', "/echo", "Cookie");
    EXPECT_NE(cookie.find("landed=1"), std::string::npos) << cookie;
    kx_response_free(r);
    EXPECT_EQ(jar_text('A').find("landed"), std::string::npos) << jar_text('A');
    char *script = kx_net_cookies_for_js(url('B', "/").c_str());
    EXPECT_NE(std::string(script ? script : "").find("landed=1"), std::string::npos);
    g_free(script);
    // Gone again for the next way of navigating.
    answer('B', "/land", {"Set-Cookie: landed=1; Max-Age=0; Path=/"});
    kx_response_free(get(url('B', "/land"), nullptr));
    answer('B', "/land", {"Set-Cookie: landed=1; Max-Age=3600; Path=/"});
  }
  // A sub-resource's hops keep the page's partition: B's cookie there.
  redirect('A', "/img-to-b", url('B', "/echo"));
  kx_response_free(get(url('A', "/img-to-b"), page.c_str()));
  EXPECT_EQ(seen('B', "/echo", "Cookie"), "bpart=in-a");
}

// The answer to a page's form sent to another site is that site's own
// document: the POST takes none of the site's cookies along, but what its
// answer sets is kept in that site's jar (never the page's), under both
// cookie policies, whether the answer sends the browser back to the page's
// site or on within its own; the next visit of the site carries it.
TEST_F(RedirectCredentials, AFormPostsAnswerKeepsItsCookies) {
  answer('B', "/visit", {"Set-Cookie: bsid=top; Max-Age=3600; Path=/"});
  kx_response_free(get(url('B', "/visit"), nullptr));
  answer('A', "/back", {});
  answer('B', "/landing", {});
  answer('B', "/next", {});
  std::string page = url('A', "/page");
  for (int32_t policy : {KX_COOKIE_ALWAYS, KX_COOKIE_FIRST_PARTY}) {
    kx_config_mut()->cookie_policy = policy;
    for (char to : {'A', 'B'}) {
      std::string name = std::string("fpb") + (policy == KX_COOKIE_ALWAYS ? "all" : "first") + to;
      SCOPED_TRACE(name);
      std::string set = "Set-Cookie: " + name + "=1; Max-Age=3600; Path=/";
      std::string where = to == 'A' ? url('A', "/back") : url('B', "/landing");
      const char *headers[] = {set.c_str(), nullptr};
      kx_test_http_reply post = {};
      post.status = 303;
      post.location = where.c_str();
      post.headers = headers;
      kx_test_http_route(server('B'), "/post", &post);
      kx_request how = {};
      how.mode = KX_REQUEST_NAVIGATE;
      how.method = "POST";
      how.body = "a=1";
      how.body_length = 3;
      kx_response *r = get(url('B', "/post"), page.c_str(), how);
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->error, nullptr) << r->error;
      EXPECT_EQ(std::string(kx_response_url(r)), where);
      kx_response_free(r);
      EXPECT_EQ(seen('B', "/post", "Cookie"), "(none)");
      EXPECT_NE(jar_text('B').find(name), std::string::npos) << jar_text('B');
      EXPECT_EQ(jar_text('A').find(name), std::string::npos) << jar_text('A');
      if (to == 'B') {
        std::string landing = seen('B', "/landing", "Cookie");
        EXPECT_NE(landing.find(name + "=1"), std::string::npos) << landing;
        EXPECT_NE(landing.find("bsid=top"), std::string::npos) << landing;
      }
      kx_response_free(get(url('B', "/next"), nullptr));
      std::string next = seen('B', "/next", "Cookie");
      EXPECT_NE(next.find(name + "=1"), std::string::npos) << next;
    }
  }
}

// What the response says of its chain, and what a page of A may read of
// it, for CORS-mode requests of each credentials mode. A redirect's own
// Access-Control-Allow-Origin never opens the final answer.
TEST_F(RedirectCredentials, TheResponseCarriesItsChainsFacts) {
  kx_config_mut()->cookie_policy = KX_COOKIE_ALWAYS;
  std::string a_origin = url('A', "");
  std::string allow_a = "Access-Control-Allow-Origin: " + a_origin;
  answer('A', "/plain", {});
  answer('B', "/plain", {});
  answer('B', "/star", {"Access-Control-Allow-Origin: *"});
  answer('B', "/named", {allow_a.c_str()});
  answer('B', "/named-cred", {allow_a.c_str(), "Access-Control-Allow-Credentials: true"});
  answer('A', "/star", {"Access-Control-Allow-Origin: *"});
  answer('C', "/null", {"Access-Control-Allow-Origin: null"});
  // Redirects that themselves answer "*".
  kx_test_http_reply r = {};
  const char *star[] = {"Access-Control-Allow-Origin: *", nullptr};
  r.headers = star;
  std::string to_plain = url('B', "/plain");
  r.location = to_plain.c_str();
  kx_test_http_route(server('A'), "/star-to-b-plain", &r);
  redirect('A', "/to-b-star", url('B', "/star"));
  redirect('A', "/to-b-named", url('B', "/named"));
  redirect('A', "/to-b-named-cred", url('B', "/named-cred"));
  redirect('A', "/to-b-back", url('B', "/back"));
  redirect('B', "/back", url('A', "/star"));
  redirect('A', "/to-b-c", url('B', "/to-c"));
  redirect('B', "/to-c", url('C', "/null"));
  std::string page = url('A', "/page");
  const struct {
    char server;
    const char *path;
    const char *mode;  // the credentials line's value, NULL for none
    int left, tainted, credentials, readable;
  } cases[] = {
      {'A', "/plain", "omit", 0, 0, 0, 1},
      {'A', "/plain", "same-origin", 0, 0, 1, 1},
      {'A', "/plain", nullptr, 0, 0, 1, 1},
      {'B', "/plain", "include", 0, 0, 1, 0},
      {'A', "/to-b-star", "same-origin", 1, 0, 0, 1},
      {'A', "/to-b-star", "include", 1, 0, 1, 0},
      {'A', "/to-b-named", "omit", 1, 0, 0, 1},
      {'A', "/to-b-named", "include", 1, 0, 1, 0},
      {'A', "/to-b-named-cred", "include", 1, 0, 1, 1},
      {'A', "/star-to-b-plain", "omit", 1, 0, 0, 0},
      {'A', "/to-b-back", "same-origin", 1, 1, 0, 1},
      {'A', "/to-b-back", "include", 1, 1, 1, 0},
      {'A', "/to-b-c", "same-origin", 1, 1, 0, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(1, c.server) + c.path + " " + (c.mode ? c.mode : "(default)"));
    kx_response *resp = get(url(c.server, c.path), page.c_str(), cors(c.mode));
    ASSERT_NE(resp, nullptr);
    EXPECT_EQ(resp->error, nullptr) << resp->error;
    EXPECT_EQ(kx_response_left_origin(resp), c.left);
    EXPECT_EQ(resp->tainted_origin, c.tainted);
    EXPECT_EQ(kx_response_credentialed(resp), c.credentials);
    EXPECT_EQ(kx_response_readable(resp, page.c_str()), c.readable);
    EXPECT_EQ(kx_response_same_origin(resp, page.c_str()), c.server == 'A' && !c.left);
    kx_response_free(resp);
  }
}

// A hop without credentials sends no cookies and none of its URL's user
// name and password; each hop of a chain decides for itself.
TEST_F(RedirectCredentials, UserAndPasswordGoOnlyWithCredentials) {
  answer('A', "/who", {});
  answer('A', "/seed", {"Set-Cookie: asid=a; Max-Age=3600; Path=/"});
  kx_response_free(get(url('A', "/seed"), nullptr));
  std::string page = url('A', "/page");
  std::string with_user = url('A', "/who");
  with_user.insert(with_user.find("://") + 3, "u:p@");
  const struct {
    const char *mode;
    const char *cookie, *auth;
  } cases[] = {
      {"omit", "(none)", "(none)"},
      {"same-origin", "asid=a", "Basic dTpw"},
      {"include", "asid=a", "Basic dTpw"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mode);
    kx_response_free(get(with_user, page.c_str(), cors(c.mode)));
    EXPECT_EQ(seen('A', "/who", "Cookie"), c.cookie);
    EXPECT_EQ(seen('A', "/who", "Authorization"), c.auth);
  }
}

// An answer kept in the disk cache from a request that went with
// credentials (a script or an image of B on A's page, with B's cookies of
// A's partition) never answers a request of the same page that goes
// without them: that one reaches B, without cookies, and only its own
// answer is what "*" opens to the page (and is kept for the next one).
TEST_F(RedirectCredentials, AnAnswerMadeWithCredentialsIsNotReusedWithout) {
  kx_config_mut()->cookie_policy = KX_COOKIE_ALWAYS;
  kx_cache_init();
  kx_cache_clear();
  answer('B', "/part", {"Set-Cookie: bpart=in-a; Max-Age=3600; Path=/"});
  std::string page = url('A', "/page");
  kx_response_free(get(url('B', "/part"), page.c_str()));
  for (const char *mode : {"omit", "same-origin"}) {
    SCOPED_TRACE(mode);
    std::string path = std::string("/kept-") + mode;
    answer('B', path.c_str(), {"Access-Control-Allow-Origin: *", "Cache-Control: max-age=3600"});
    kx_response_free(get(url('B', path.c_str()), page.c_str()));
    ASSERT_EQ(seen('B', path.c_str(), "Cookie"), "bpart=in-a");
    int before = kx_test_http_request_count(server('B'));
    kx_response *r = get(url('B', path.c_str()), page.c_str(), cors(mode));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(kx_test_http_request_count(server('B')), before + 1);
    EXPECT_EQ(seen('B', path.c_str(), "Cookie"), "(none)");
    EXPECT_EQ(kx_response_credentialed(r), 0);
    kx_response_free(r);
    // That answer is kept for the next request without credentials.
    r = get(url('B', path.c_str()), page.c_str(), cors(mode));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(kx_test_http_request_count(server('B')), before + 1);
    EXPECT_EQ(kx_response_readable(r, page.c_str()), 1);
    kx_response_free(r);
  }
}

// A request whose initiator is empty speaks for no origin: in the mode
// "same-origin" none of its hops is the asking page's, so none goes with
// credentials, not even to the URL's own origin.
TEST_F(RedirectCredentials, AnEmptyInitiatorSpeaksForNoOrigin) {
  answer('A', "/who", {});
  std::string with_user = url('A', "/who");
  with_user.insert(with_user.find("://") + 3, "u:p@");
  kx_response *r = get(with_user, "", cors("same-origin"));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->error, nullptr) << r->error;
  EXPECT_EQ(seen('A', "/who", "Authorization"), "(none)");
  EXPECT_EQ(kx_response_credentialed(r), 0);
  kx_response_free(r);
}

}  // namespace
