// The insecure-TLS retry against the loopback HTTPS server, whose
// self-signed certificate no CA bundle trusts: only a top-level navigation
// with the override on is retried, and the retry keeps no cookies.
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "core/kx_core.h"
#include "net/kx_net.h"
#include "tests/support/http_server.h"
#include "tests/support/net_home.h"

namespace {

// Lives at namespace scope so that it is constructed before any SetUp initialises the
// configuration and the network code.
kx_test_net_home g_xdg("kx-net-tls");

// Starts a fresh HTTPS server, configuration and network layer for each test, and takes them down
// in reverse order. The certificate is freed last, after the server that was given its files has
// stopped.
class FetchTls : public ::testing::Test {
 protected:
  void SetUp() override {
    cert_ = kx_test_http_make_cert();
    ASSERT_NE(cert_, nullptr) << "openssl is needed to make the test certificate";
    kx_test_http_opts opts = {};
    opts.tls_cert_file = cert_->cert_file;
    opts.tls_key_file = cert_->key_file;
    srv_ = kx_test_http_start(&opts);
    ASSERT_NE(srv_, nullptr);
    // Static, so the array stays valid after SetUp returns while the server is still answering.
    // The null entry ends the list.
    static const char *const headers[] = {"Set-Cookie: tls=1; Max-Age=3600; Path=/", nullptr};
    kx_test_http_reply reply = {};
    reply.headers = headers;
    reply.body = "secure";
    kx_test_http_route(srv_, "/", &reply);
    kx_config_init();
    kx_net_init();
  }
  void TearDown() override {
    kx_net_shutdown();
    kx_config_shutdown();
    kx_test_http_stop(srv_);
    kx_test_http_cert_free(cert_);
  }
  // A null initiator makes the request a top-level navigation; a page URL makes it a request from
  // that page. The caller frees the response.
  kx_response *get(const char *initiator) {
    std::string url = std::string(kx_test_http_base_url(srv_)) + "/";
    GError *error = nullptr;
    kx_request request = {.initiator = initiator};
    kx_response *r = kx_fetch_sync(url.c_str(), &request, nullptr, 10, nullptr, &error);
    EXPECT_EQ(error, nullptr);
    g_clear_error(&error);
    return r;
  }
  kx_test_http_cert *cert_ = nullptr;
  kx_test_http *srv_ = nullptr;
};

// Relies on the override being off after kx_config_init. No warning may appear, since a warning
// marks an insecure retry.
TEST_F(FetchTls, UntrustedCertificateFailsWithoutTheOverride) {
  kx_response *r = get(nullptr);
  EXPECT_NE(r->error, nullptr);
  EXPECT_EQ(r->warning, nullptr);
  EXPECT_EQ(r->body->len, 0u);
  kx_response_free(r);
}

TEST_F(FetchTls, OnlyTopLevelNavigationsAreRetriedInsecurely) {
  kx_config_mut()->tls_allow_insecure_override = 1;
  // The initiator is on the same server as the target, so even a page's request to its own origin
  // gets no retry.
  std::string page = std::string(kx_test_http_base_url(srv_)) + "/page";
  // A subresource (or any request a page makes) is never retried.
  kx_response *r = get(page.c_str());
  EXPECT_NE(r->error, nullptr);
  EXPECT_EQ(r->warning, nullptr);
  kx_response_free(r);

  r = get(nullptr);
  EXPECT_EQ(r->error, nullptr);
  EXPECT_EQ(r->status, 200);
  ASSERT_NE(r->warning, nullptr);
  // 39 is the length of the prefix up to and including the parenthesis; the reason after it is
  // left unchecked.
  EXPECT_EQ(strncmp(r->warning, "Insecure: TLS certificate not trusted (", 39), 0) << r->warning;
  EXPECT_EQ(std::string((const char *)r->body->data, r->body->len), "secure");
  kx_response_free(r);
  // The retry stored no cookie.
  std::string url = std::string(kx_test_http_base_url(srv_)) + "/";
  // The reply sets a cookie for "/" without HttpOnly, so a stored one would show up in this
  // lookup.
  EXPECT_EQ(kx_net_cookies_for_js(url.c_str()), nullptr);
}

}  // namespace
