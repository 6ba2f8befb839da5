// Network set-up: where the CA bundle comes from, the share-handle locks,
// the encodings list and proxy choice.
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <string>

#include "core/kx_core.h"
#include "net/kx_net.h"

namespace {

// The CA bundle is taken only from CURL_CA_BUNDLE or SSL_CERT_FILE; files
// in writable places (beside the executable, shared prefixes) are never
// searched, so without the variables libcurl's own default applies.
TEST(NetSetup, CaBundleComesOnlyFromTheEnvironment) {
  char *dir = g_dir_make_tmp("kx-net-ca-XXXXXX", nullptr);
  std::string a = std::string(dir) + "/a.pem", b = std::string(dir) + "/b.pem";
  ASSERT_TRUE(g_file_set_contents(a.c_str(), "a", -1, nullptr));
  ASSERT_TRUE(g_file_set_contents(b.c_str(), "b", -1, nullptr));
  struct {
    const char *curl_ca;  // nullptr: unset
    const char *ssl_cert;
    const char *want;  // nullptr: libcurl's default
  } cases[] = {
      {a.c_str(), b.c_str(), a.c_str()},
      {nullptr, b.c_str(), b.c_str()},
      {"", b.c_str(), nullptr},  // set but empty: SSL_CERT_FILE is not consulted
      {"/nonexistent/ca.pem", nullptr, nullptr},
      {dir, nullptr, nullptr},  // a directory is not a bundle
      {nullptr, nullptr, nullptr},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(std::string(c.curl_ca ? c.curl_ca : "(unset)") + " / " + (c.ssl_cert ? c.ssl_cert : "(unset)"));
    if (c.curl_ca) g_setenv("CURL_CA_BUNDLE", c.curl_ca, TRUE); else g_unsetenv("CURL_CA_BUNDLE");
    if (c.ssl_cert) g_setenv("SSL_CERT_FILE", c.ssl_cert, TRUE); else g_unsetenv("SSL_CERT_FILE");
    kx_net_init();
    if (c.want)
      EXPECT_STREQ(kx_net_ca_bundle(), c.want);
    else
      EXPECT_EQ(kx_net_ca_bundle(), nullptr);
    kx_net_shutdown();
  }
  g_unsetenv("CURL_CA_BUNDLE");
  g_unsetenv("SSL_CERT_FILE");
  g_remove(a.c_str());
  g_remove(b.c_str());
  g_rmdir(dir);
  g_free(dir);
}

TEST(NetSetup, ShareLocksAndEncodings) {
  kx_net_init();
  // Each kind has its own mutex; unknown kinds are ignored.
  kx_share_lock(nullptr, 2, 0, nullptr);
  kx_share_lock(nullptr, 3, 0, nullptr);
  kx_share_lock(nullptr, 99, 0, nullptr);
  kx_share_lock(nullptr, -1, 0, nullptr);
  kx_share_unlock(nullptr, 99, nullptr);
  kx_share_unlock(nullptr, 3, nullptr);
  kx_share_unlock(nullptr, 2, nullptr);
  std::string enc = kx_net_supported_encodings();
  EXPECT_NE(enc.find("gzip, deflate"), std::string::npos) << enc;
  kx_net_shutdown();
  EXPECT_STREQ(kx_net_supported_encodings(), "");
}

TEST(NetSetup, ProxyChoiceAndDisplay) {
  g_unsetenv("KX_HTTP_PROXY");
  g_unsetenv("KX_HTTPS_PROXY");
  kx_config_init();
  kx_config_set_string(&kx_config_mut()->http_proxy, "http://u:pw@plain:1");
  kx_config_set_string(&kx_config_mut()->https_proxy, "");
  char *p = kx_net_pick_configured_proxy("https://example.com/");
  EXPECT_STREQ(p, "http://u:pw@plain:1");  // http_proxy serves https too
  g_free(p);
  kx_config_set_string(&kx_config_mut()->https_proxy, "http://secure:2");
  p = kx_net_pick_configured_proxy("https://example.com/");
  EXPECT_STREQ(p, "http://secure:2");
  g_free(p);
  kx_net_set_proxy_override("http://over:3");
  p = kx_net_pick_configured_proxy("http://example.com/");
  EXPECT_STREQ(p, "http://over:3");
  g_free(p);
  kx_net_set_proxy_override(nullptr);
  char *shown = kx_net_effective_proxy_for("http://example.com/");
  EXPECT_STREQ(shown, "http://u:***@plain:1");
  g_free(shown);
  char *masked = kx_net_mask_proxy_in("failed via http://u:pw@plain:1 (pw)", "http://u:pw@plain:1");
  EXPECT_EQ(std::string(masked).find("pw"), std::string::npos) << masked;
  g_free(masked);
  kx_net_shutdown();
  kx_config_shutdown();
}

}  // namespace
