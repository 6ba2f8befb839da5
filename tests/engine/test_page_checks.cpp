// The page's kept sheets check its sheets as a tab does (the runner's
// check): mixed content and the page's style-src policy keep a linked or
// imported sheet from being asked for at all. Sheets come from the
// loopback server.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "engine/kx_engine.h"
#include "tests/support/http_server.h"
#include "tests/support/net_home.h"

static kx_test_net_home g_home("kx-engine-page-checks");

namespace {

int requests_for(kx_test_http *srv, const char *path) {
  int n = 0;
  for (int i = 0; i < kx_test_http_request_count(srv); i++)
    if (strcmp(kx_test_http_request_target(srv, i), path) == 0) n++;
  return n;
}

TEST(PageChecks, SheetsPassTheSubresourceCheck) {
  kx_test_http *srv = kx_test_http_start(NULL);
  ASSERT_NE(srv, nullptr);
  const char *const css[] = {"Content-Type: text/css", NULL};
  kx_test_http_reply imported = {};
  imported.headers = css;
  imported.body = "p { color: red }";
  kx_test_http_route(srv, "/imported.css", &imported);
  kx_test_http_reply linked = {};
  linked.headers = css;
  linked.body = "@import 'imported.css'; body { margin: 0 }";
  kx_test_http_route(srv, "/linked.css", &linked);
  const std::string base = kx_test_http_base_url(srv);
  struct row {
    const char *name;
    std::string page_url;  // the page as the check sees it
    const char *policy;    // NULL: none
    int sheets;            // sheets collected (the import and the linked sheet)
  };
  const row rows[] = {
      {"open", base + "/page.html", NULL, 2},
      {"style-src none", base + "/page.html", "style-src 'none'", 0},
      {"style-src self", base + "/page.html", "style-src 'self'", 2},
      {"https page, http sheets", "https://secure.test/page.html", NULL, 0},
  };
  for (const row &r : rows) {
    int before_linked = requests_for(srv, "/linked.css");
    std::string html = "<link rel=stylesheet href='" + base + "/linked.css'><p>x";
    kx_node *doc = kx_html_parse(html.c_str(), -1);
    kx_csp_policy *policy = kx_csp_parse(r.policy);
    kx_engine_sheets *kept = kx_engine_sheets_new();
    kx_engine_sheets_set_policy(kept, r.page_url.c_str(), policy);
    GPtrArray *sheets = g_ptr_array_new();
    kx_engine_sheets_collect(NULL, kept, doc, r.page_url.c_str(), NULL, sheets, NULL);
    EXPECT_EQ((int)sheets->len, r.sheets) << r.name;
    EXPECT_EQ(requests_for(srv, "/linked.css") - before_linked, r.sheets ? 1 : 0) << r.name;
    g_ptr_array_free(sheets, TRUE);
    kx_engine_sheets_free(kept);
    kx_csp_free(policy);
    kx_node_free(doc);
  }
  kx_test_http_stop(srv);
}

}  // namespace
