// The two- and three-origin cases of tests/support/origin_cases.h that are
// marked for the window: the same pages as the headless test, shown in a
// window of the browser, and the servers' records and the page's results
// compared with the table. Also a frame of another origin scrolled by the
// wheel and the keys through the virtual X server.
#include <string>
#include <vector>

// Before the shell's headers, whose kx_headless_run function hides the
// run record's name (spelt "struct kx_headless_run" below).
#include "tests/support/headless_run.h"
#include "tests/shell/tab_fixture.h"
#include "tests/support/origin_cases.h"
#include "tests/support/xtest.h"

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

// The rows of frames of another origin (frame_rows) marked for the window,
// each on its page of A: what the page read once it had loaded, and what
// the servers heard.
TEST_F(OriginCasesWindow, FrameRowsHoldInTheWindow) {
  ASSERT_NE(o.a, nullptr);
  int failed_rows = 0, rows_run = 0;
  for (const frame_row &r : frame_rows()) {
    if (!r.window) continue;
    std::string address = o.base('A') + serve_frame_row(o, r);
    kx_window_open(app, address.c_str());
    GtkWindow *shell = gtk_application_get_active_window(app);
    if (!shell) shell = GTK_WINDOW(gtk_application_get_windows(app)->data);
    kx_window *tab = kx_browser_active_tab(shell);
    wait_until([&] { return tab && tab->js && eval(tab, "window.done") == "1"; }, 60000);
    std::string read = eval(tab, "window.result");
    // The row's point as the screen shows it, once it shows the colour or
    // the wait is over.
    long shown = -1;
    if (r.color >= 0 && tab && kx_xtest::available()) {
      GtkWidget *view = tab->drawing_area;
      wait_until(
          [&] {
            if (!gtk_widget_get_mapped(view)) return 0;
            shown = kx_xtest::pixel(view, r.px, r.py);
            return kx_xtest::near(shown, r.color);
          },
          5000);
    }
    kx_gui_test::close_windows(app);
    rows_run++;
    std::vector<std::string> wrong = check_frame_row(o, r, read, shown);
    if (wrong.empty()) continue;
    failed_rows++;
    std::string text;
    for (const std::string &line : wrong) text += "  " + line + "\n";
    ADD_FAILURE() << "frame row " << r.name << ":\n" << text;
  }
  EXPECT_GT(rows_run, 5);
  printf("frame rows in the window: %d rows, %d failed\n", rows_run, failed_rows);
}

// A frame of B holding a short page and one holding a long one, above a
// long page of A. The short one's body background fills its whole box; the
// wheel over the long one scrolls its document inside it, and so do the
// keys once it was clicked, while the page's view stays where it is, the
// page reads no scroll of the frame and its scripts see none of those
// keys; the keys scroll the view again after a click on the page.
TEST_F(OriginCasesWindow, AFrameOfAnotherOriginScrollsInsideItsBox) {
  ASSERT_NE(o.a, nullptr);
  if (!kx_xtest::available()) GTEST_SKIP() << "no XTest on the virtual X server";
  std::string b = o.base('B');
  route_reply(o.b, "/fs/short", 200, nullptr, {"Content-Type: text/html"},
              "<body style='background:#20a040'><p>short</p>");
  std::string paras;
  for (int i = 0; i < 60; i++) paras += "<p>line " + std::to_string(i) + "</p>";
  route_reply(o.b, "/fs/long", 200, nullptr, {"Content-Type: text/html"},
              "<body style='background:#2040c0'>" + paras);
  route_reply(o.a, "/fs/page", 200, nullptr, {"Content-Type: text/html"},
              "<!DOCTYPE html><body style='margin:0'><iframe id=s src='" + b +
                  "/fs/short' style='border:0;position:absolute;left:0;top:0'></iframe>"
                  "<iframe id=l src='" + b + "/fs/long' style='border:0;position:absolute;"
                  "left:400px;top:0'></iframe><div style='height:5000px'></div><script>"
                  "window.keys = 0; document.addEventListener('keydown', function () {"
                  " window.keys++; });</script>");
  kx_window_open(app, (o.base('A') + "/fs/page").c_str());
  GtkWindow *shell = gtk_application_get_active_window(app);
  if (!shell) shell = GTK_WINDOW(gtk_application_get_windows(app)->data);
  kx_window *tab = kx_browser_active_tab(shell);
  ASSERT_NE(tab, nullptr);
  GtkWidget *view = tab->drawing_area;
  auto frame = [&]() -> kx_box * {
    return tab->root ? kx_window_hit_frame(tab, 450, 50) : nullptr;
  };
  ASSERT_TRUE(wait_until(
      [&] {
        kx_box *f = frame();
        return tab->document && !tab->busy && gtk_widget_get_mapped(view) && f &&
               f->scroll_max_y > 100;
      },
      30000));
  gtk_widget_grab_focus(view);
  // Below the short page's body, inside the frame: the body's background.
  EXPECT_TRUE(wait_until([&] { return kx_xtest::near(kx_xtest::pixel(view, 290, 140), 0x20A040); },
                         5000))
      << std::hex << kx_xtest::pixel(view, 290, 140);
  double page_at = gtk_adjustment_get_value(tab->vadjustment);
  ASSERT_TRUE(kx_xtest::move_to(view, 450, 75));
  kx_xtest::wheel_down();
  EXPECT_TRUE(wait_until([&] { return frame() && frame()->scroll_y > 0; }, 5000));
  EXPECT_EQ(gtk_adjustment_get_value(tab->vadjustment), page_at);
  EXPECT_EQ(eval(tab, "document.getElementById('l').scrollTop"), "0");
  double wheel_at = frame() ? frame()->scroll_y : 0;
  kx_xtest::click(1);
  kx_xtest::key(XK_Page_Down);
  EXPECT_TRUE(wait_until([&] { return frame() && frame()->scroll_y > wheel_at; }, 5000));
  EXPECT_EQ(gtk_adjustment_get_value(tab->vadjustment), page_at);
  EXPECT_EQ(eval(tab, "window.keys"), "0");
  // A click on the page gives the keys back to the view.
  ASSERT_TRUE(kx_xtest::move_to(view, 350, 300));
  kx_xtest::click(1);
  kx_xtest::key(XK_Page_Down);
  EXPECT_TRUE(wait_until([&] { return gtk_adjustment_get_value(tab->vadjustment) > page_at; }, 5000));
  EXPECT_EQ(eval(tab, "window.keys"), "1");
  kx_gui_test::close_windows(app);
}

// A frame of B whose javascript: link, clicked, runs nothing in A's page,
// and whose form, submitted by a click on its button, goes to B with B's
// document as its initiator, never to A.
TEST_F(OriginCasesWindow, AFrameOfAnotherOriginKeepsItsLinksAndForms) {
  ASSERT_NE(o.a, nullptr);
  if (!kx_xtest::available()) GTEST_SKIP() << "no XTest on the virtual X server";
  std::string b = o.base('B');
  route_reply(o.b, "/fl/frame", 200, nullptr, {"Content-Type: text/html"},
              "<body style='margin:0'><a href='javascript:window.ran = 1'"
              " style='display:block;height:40px'>run</a>"
              "<form action='got' method=get style='margin:0'><input type=hidden name=q value=v>"
              "<input type=submit value=Go style='display:block;width:120px;height:40px'>"
              "</form>");
  route_reply(o.b, "/fl/got", 200, nullptr, {"Content-Type: text/html"}, "<p>B got it");
  route_reply(o.a, "/fl/got", 200, nullptr, {"Content-Type: text/html"}, "<p>A got it");
  route_reply(o.a, "/fl/page", 200, nullptr, {"Content-Type: text/html"},
              "<!DOCTYPE html><body style='margin:0'><iframe id=f src='" + b +
                  "/fl/frame' style='border:0;width:300px;height:150px'></iframe>");
  kx_window_open(app, (o.base('A') + "/fl/page").c_str());
  GtkWindow *shell = gtk_application_get_active_window(app);
  if (!shell) shell = GTK_WINDOW(gtk_application_get_windows(app)->data);
  kx_window *tab = kx_browser_active_tab(shell);
  ASSERT_NE(tab, nullptr);
  GtkWidget *view = tab->drawing_area;
  ASSERT_TRUE(wait_until(
      [&] {
        return tab->document && !tab->busy && gtk_widget_get_mapped(view) && tab->root &&
               kx_window_hit_frame(tab, 50, 20) && tab->js;
      },
      30000));
  ASSERT_TRUE(kx_xtest::move_to(view, 30, 20));
  kx_xtest::click(1);
  // The click is handled before anything the main loop runs after it.
  wait_until([&] { return 0; }, 500);
  EXPECT_EQ(eval(tab, "String(window.ran)"), "undefined");
  ASSERT_TRUE(kx_xtest::move_to(view, 30, 60));
  kx_xtest::click(1);
  auto got = [&](kx_test_http *srv) {
    for (int i = 0; i < kx_test_http_request_count(srv); i++)
      if (g_str_has_prefix(kx_test_http_request_target(srv, i), "/fl/got")) return i;
    return -1;
  };
  int at_b = -1;
  wait_until([&] { return (at_b = got(o.b)) >= 0; }, 10000);
  ASSERT_GE(at_b, 0);
  EXPECT_STREQ(kx_test_http_request_target(o.b, at_b), "/fl/got?q=v");
  const char *referer = kx_test_http_request_header(o.b, at_b, "Referer");
  EXPECT_EQ(std::string(referer ? referer : "(none)"), b + "/fl/frame");
  EXPECT_LT(got(o.a), 0);
  kx_gui_test::close_windows(app);
}

}  // namespace
