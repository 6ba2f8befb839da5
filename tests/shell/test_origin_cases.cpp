// The two- and three-origin cases of tests/support/origin_cases.h that are
// marked for the window: the same pages as the headless test, shown in a
// window of the browser, and the servers' records and the page's results
// compared with the table.
#include <string>
#include <vector>

// Before the shell's headers, whose kx_headless_run function hides the
// run record's name (spelt "struct kx_headless_run" below).
#include "tests/support/headless_run.h"
#include "tests/shell/tab_fixture.h"
#include "tests/support/origin_cases.h"

namespace {

using kx_gui_test::wait_until;
using namespace kx_origin;

class OriginCasesWindow : public kx_tab_test {
 protected:
  static inline origins o;
  static inline int seeded = 0;

  static void SetUpTestSuite() {
    // The window's cookie policy is read once, when the suite starts.
    write_policy(0);
    start_suite("");
    if (!kx_gui_test::gtk_ready() || seeded) return;
    if (!o.start()) return;
    route_seeds(o);
    route_fence(o);
    // The cookies come from visits and a page of A that a headless run of
    // the browser made with the same profile.
    for (const char *seed : {"B/visit", "C/visit", "A/seed"}) {
      std::vector<std::string> options = {"--settle-ms=1500", "--time-ms=0"};
      if (seed[0] == 'A') options.push_back("--dump=png:" + kx_gui_test::tmp_root() + "/seed.png");
      struct kx_headless_run r = kx_run_headless(kx_gui_test::tmp_root(), options,
                                                 {"--url=" + o.base(seed[0]) + (seed + 1)});
      if (r.status != 0) return;
    }
    seeded = 1;
  }

  static void TearDownTestSuite() {
    o.stop();
    kx_tab_test::TearDownTestSuite();
  }

  // Shows the page at `path` of A in a window; with `results`, waits for
  // the page's results and returns them, else waits until every hop of
  // `rows` reached its server.
  std::map<std::string, std::string> show(const std::string &path, int results,
                                          const std::vector<const row *> &list) {
    std::string address = o.base('A') + path;
    kx_window_open(app, address.c_str());
    GtkWindow *shell = gtk_application_get_active_window(app);
    if (!shell) shell = GTK_WINDOW(gtk_application_get_windows(app)->data);
    kx_window *tab = kx_browser_active_tab(shell);
    std::map<std::string, std::string> out;
    if (results) {
      wait_until([&] { return tab && tab->js && eval(tab, "window.done") == "1"; }, 60000);
      out = parse_results(eval(tab, "window.results"));
    }
    wait_until(
        [&] {
          for (const row *r : list)
            if (!all_hops_seen(o, *r)) return 0;
          return 1;
        },
        60000);
    kx_gui_test::close_windows(app);
    return out;
  }
};

TEST_F(OriginCasesWindow, MarkedRowsHoldInTheWindow) {
  ASSERT_TRUE(seeded);
  int failed_rows = 0, rows_run = 0;
  for (int w = 0; w < WAY_COUNT; w++) {
    std::vector<const row *> list;
    for (const row &r : rows())
      if (!r.first_party && r.window && r.w == w) list.push_back(&r);
    if (list.empty()) continue;
    for (const row *r : list) set_routes(o, *r);
    std::map<std::string, std::string> results;
    if (info((way)w).own_page) {
      for (const row *r : list) show(serve_own_page(o, *r), 0, {r});
    } else {
      results = show(serve_page(o, (way)w, 0, list), 1, list);
    }
    for (const row *r : list) {
      rows_run++;
      std::vector<std::string> wrong = check_row(o, *r, results);
      if (wrong.empty()) continue;
      failed_rows++;
      std::string text;
      for (const std::string &line : wrong) text += "  " + line + "\n";
      ADD_FAILURE() << info(r->w).name << " " << chain_name(r->c) << ":\n" << text;
    }
  }
  EXPECT_GT(rows_run, 20);
  printf("origin cases in the window: %d rows, %d failed\n", rows_run, failed_rows);
}

// The cookie rows marked for the window (the window's policy is "always"),
// each row's page in a window of its own. The suite's application starts
// without the disk cache, which the browser starts with: the Vary rows ask
// for a kept answer again, so this test keeps one while it runs.
TEST_F(OriginCasesWindow, MarkedCookieRowsHoldInTheWindow) {
  ASSERT_TRUE(seeded);
  kx_cache_init();
  int failed_rows = 0, rows_run = 0;
  for (const cookie_row &r : cookie_rows()) {
    if (r.first_party || !r.window) continue;
    std::string address = o.base('A') + serve_cookie_page(o, r);
    kx_window_open(app, address.c_str());
    GtkWindow *shell = gtk_application_get_active_window(app);
    if (!shell) shell = GTK_WINDOW(gtk_application_get_windows(app)->data);
    kx_window *tab = kx_browser_active_tab(shell);
    wait_until([&] { return tab && tab->js && eval(tab, "window.done") == "1"; }, 60000);
    std::string seen = eval(tab, "window.results");
    kx_gui_test::close_windows(app);
    rows_run++;
    std::vector<std::string> wrong = check_cookie_row(o, r, seen);
    if (wrong.empty()) continue;
    failed_rows++;
    std::string text;
    for (const std::string &line : wrong) text += "  " + line + "\n";
    ADD_FAILURE() << cookie_case_id(r) << ":\n" << text;
  }
  kx_cache_shutdown();
  EXPECT_GT(rows_run, 4);
  printf("cookie cases in the window: %d rows, %d failed\n", rows_run, failed_rows);
}

}  // namespace
