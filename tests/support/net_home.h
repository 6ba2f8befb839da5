// For network tests: fresh XDG folders for the whole process (cookie jars,
// HSTS and cache files go there), set before GLib reads them, and no proxy
// or CA-bundle setting inherited from the machine; the folders are removed
// when the process ends. Declare one at namespace scope:
// `static kx_test_net_home g_home("kx-net-http");`.
#pragma once

#include <glib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

struct kx_test_net_home {
  std::string root;
  pid_t owner = getpid();  // only the process that made the folders removes them

  kx_test_net_home(const kx_test_net_home &) = delete;
  kx_test_net_home &operator=(const kx_test_net_home &) = delete;

  explicit kx_test_net_home(const char *prefix) {
    std::string templ = std::string(prefix) + "-XXXXXX";
    char *dir = g_dir_make_tmp(templ.c_str(), nullptr);
    root = dir ? dir : "/tmp";
    g_free(dir);
    for (const char *leaf : {"config", "data", "cache"})
      g_mkdir_with_parents((root + "/" + leaf).c_str(), 0700);
    g_setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), TRUE);
    g_setenv("XDG_DATA_HOME", (root + "/data").c_str(), TRUE);
    g_setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), TRUE);
    for (const char *v : {"CURL_CA_BUNDLE", "SSL_CERT_FILE", "http_proxy", "https_proxy",
                          "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "KX_HTTP_PROXY",
                          "KX_HTTPS_PROXY", "KX_NO_PROXY", "no_proxy", "NO_PROXY"})
      g_unsetenv(v);
  }

  ~kx_test_net_home() {
    if (root == "/tmp" || getpid() != owner) return;
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
};
