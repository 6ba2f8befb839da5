// A test fixture for end-to-end runs of the kestrava binary against a
// loopback HTTP server: one server for every test of the suite (ten minutes
// of life and 30 s of I/O time, so a slow run on a loaded machine never
// finds it gone). Routes set by an earlier test stay; requests_before is
// the number of requests the server had seen when this test began.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/headless_run.h"
#include "tests/support/http_server.h"

class kx_loopback_test : public ::testing::Test {
 protected:
  static inline kx_test_http *srv = nullptr;
  int requests_before = 0;
  static void SetUpTestSuite() {
    if (srv) return;
    kx_test_http_opts opts = {};
    opts.io_timeout_s = 30;
    opts.lifetime_ms = 600000;
    srv = kx_test_http_start(&opts);
  }
  static void TearDownTestSuite() {
    kx_test_http_stop(srv);
    srv = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(srv, nullptr);
    requests_before = kx_test_http_request_count(srv);
  }
  // Serves `body` at `path` with a Content-Type of `type`, the status and
  // one more header line (NULL: none).
  void route(const char *path, const std::string &body, const char *type, int status = 200,
             const char *extra_header = NULL) {
    kx_test_http_reply r = {};
    r.status = status;
    r.body = body.c_str();
    std::string ct = std::string("Content-Type: ") + type;
    const char *headers[] = {ct.c_str(), extra_header, NULL};
    r.headers = headers;
    kx_test_http_route(srv, path, &r);
  }
  void html(const char *path, const std::string &body, const char *extra_header = NULL) {
    route(path, body, "text/html; charset=utf-8", 200, extra_header);
  }
  void js(const char *path, const std::string &body, int status = 200) {
    route(path, body, "text/javascript", status);
  }
  std::string url(const char *path) { return std::string(kx_test_http_base_url(srv)) + path; }
};

// The text of the run's "eval: " line, or a marker with everything the run
// printed when there is none.
inline std::string kx_eval_line(const kx_headless_run &run) {
  size_t at = run.out.find("eval: ");
  if (at == std::string::npos) return "<no eval>\n" + run.out + run.err;
  size_t end = run.out.find('\n', at);
  return run.out.substr(at + 6, end == std::string::npos ? std::string::npos : end - at - 6);
}
