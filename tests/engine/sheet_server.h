// The engine tests' fixture: the configuration and the network stack set
// up, and a loopback server that serves the style sheets a test routes.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/kx_core.h"
#include "net/kx_net.h"
#include "tests/support/http_server.h"

class kx_sheet_server_test : public ::testing::Test {
 protected:
  kx_test_http *srv = nullptr;
  void SetUp() override {
    kx_config_init();
    kx_net_init();
    // End-to-end runs start the binary many times; on a loaded machine one
    // test may outlast the server's default lifetime, so give it ten minutes
    // (ctest's own time-out still catches a hang).
    kx_test_http_opts opts = {};
    opts.io_timeout_s = 30;
    opts.lifetime_ms = 600000;
    srv = kx_test_http_start(&opts);
    ASSERT_NE(srv, nullptr);
  }
  void TearDown() override {
    kx_test_http_stop(srv);
    kx_net_shutdown();
    kx_config_shutdown();
  }
  // Serves `body` at `path` as text/css.
  void css(const char *path, const std::string &body) {
    kx_test_http_reply r = {};
    r.body = body.c_str();
    const char *headers[] = {"Content-Type: text/css", NULL};
    r.headers = headers;
    kx_test_http_route(srv, path, &r);
  }
  std::string url(const char *path) { return std::string(kx_test_http_base_url(srv)) + path; }
};
