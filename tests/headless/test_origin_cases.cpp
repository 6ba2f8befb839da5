// The two- and three-origin cases of tests/support/origin_cases.h, every
// row run by the built kestrava binary, and the servers' records and the
// page's results compared with the table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/headless_run.h"
#include "tests/support/net_home.h"
#include "tests/support/origin_cases.h"

static kx_test_net_home g_home("kx-origin-cases");

namespace {

using namespace kx_origin;

// A headless run of `url`; with `pictures` it draws the page (the runner
// loads images only for a picture).
kx_headless_run run(const std::string &url, int settle_ms, const char *eval = nullptr,
                    int pictures = 0) {
  std::vector<std::string> options = {"--settle-ms=" + std::to_string(settle_ms), "--time-ms=0"};
  if (pictures) options.push_back("--dump=png:" + g_home.root + "/page.png");
  std::vector<std::string> args = {"--url=" + url};
  if (eval) args.push_back(std::string("--eval=") + eval);
  return kx_run_headless(g_home.root, options, args);
}

// The text of the run's "eval: " line, or "" when there is none.
std::string eval_text(const kx_headless_run &r) {
  size_t at = r.out.find("eval: ");
  if (at == std::string::npos) return "";
  size_t end = r.out.find('\n', at);
  return r.out.substr(at + 6, end == std::string::npos ? std::string::npos : end - at - 6);
}

TEST(OriginCases, EveryRowHoldsHeadless) {
  if (!g_getenv("KX_BINARY")) GTEST_SKIP() << "KX_BINARY is not set";
  origins o;
  ASSERT_TRUE(o.start());
  route_seeds(o);
  route_fence(o);
  write_policy(0);
  for (const char *seed : {"B/visit", "C/visit", "A/seed"}) {
    // A picture's run waits out its settle time: a short one.
    kx_headless_run r = run(o.base(seed[0]) + (seed + 1), 1500, nullptr, seed[0] == 'A');
    ASSERT_EQ(r.status, 0) << seed << "\n" << r.err;
  }
  int failed_rows = 0, rows_run = 0;
  for (int first_party = 0; first_party <= 1; first_party++) {
    write_policy(first_party);
    for (int w = 0; w < WAY_COUNT; w++) {
      std::vector<const row *> list;
      for (const row &r : rows())
        if (r.first_party == first_party && r.w == w) list.push_back(&r);
      if (list.empty()) continue;
      for (const row *r : list) set_routes(o, *r);
      std::map<std::string, std::string> results;
      std::string trace;
      if (info((way)w).own_page) {
        // A navigation is followed while the page's scripts run; a beacon's
        // page waits for its fence.
        for (const row *r : list) {
          kx_headless_run h = run(o.base('A') + serve_own_page(o, *r), w == BEACON ? 30000 : 0);
          EXPECT_EQ(h.status, 0) << h.err;
        }
      } else {
        kx_headless_run h =
            run(o.base('A') + serve_page(o, (way)w, first_party, list), w == IMG ? 1500 : 30000,
                "window.results", w == IMG);
        EXPECT_EQ(h.status, 0) << h.err;
        results = parse_results(eval_text(h));
        trace = h.out + h.err;
      }
      for (const row *r : list) {
        rows_run++;
        std::vector<std::string> wrong = check_row(o, *r, results);
        if (wrong.empty()) continue;
        failed_rows++;
        std::string text;
        for (const std::string &line : wrong) text += "  " + line + "\n";
        ADD_FAILURE() << policy_name(first_party) << " " << info(r->w).name << " "
                      << chain_name(r->c) << ":\n"
                      << text;
      }
      if (HasFailure() && !trace.empty()) {
        static int shown = 0;
        if (shown++ < 2) printf("%s\n", trace.substr(0, 4000).c_str());
      }
    }
  }
  printf("origin cases: %d rows, %d failed\n", rows_run, failed_rows);
  o.stop();
}

}  // namespace
