// A tab showing a page of a loopback server, for tests that drive the
// page area's handlers directly: one GTK application and one server for
// the suite; each test opens a window on its page, gives the page a script
// context when the tab has none (and runs the page's scripts in it), and
// reads what the page's listeners wrote with script evaluations.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "bindings/kx_bindings.h"
#include "graphics/kx_graphics.h"
#include "shell/shell_internal.h"
#include "tests/shell/gui_env.h"
#include "tests/support/http_server.h"
#include "webapi/kx_webapi.h"

class kx_tab_test : public ::testing::Test {
 protected:
  static inline GtkApplication *app = nullptr;
  static inline kx_test_http *srv = nullptr;

  static void SetUpTestSuite() { start_suite(""); }

  // Starts the suite's application, with `home` as its home URL, and its
  // loopback server (once per test binary).
  static void start_suite(const char *home) {
    if (!kx_gui_test::gtk_ready() || app) return;
    kx_config_init();
    kx_net_init();
    kx_bindings_init();
    kx_webapi_init();
    kx_graphics_init();
    kx_app_set_home_url(home);
    app = kx_app_new();
    g_application_register(G_APPLICATION(app), NULL, NULL);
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
    KX_REQUIRE_GTK();
    ASSERT_NE(srv, nullptr);
  }

  void TearDown() override {
    if (!app) return;
    kx_gui_test::close_windows(app);
  }

  static std::string url(const char *path) { return std::string(kx_test_http_base_url(srv)) + path; }

  // Serves `body` at `path` as a UTF-8 HTML page.
  static void html(const char *path, const std::string &body) {
    kx_test_http_reply reply = {};
    reply.body = body.c_str();
    const char *headers[] = {"Content-Type: text/html; charset=utf-8", NULL};
    reply.headers = headers;
    kx_test_http_route(srv, path, &reply);
  }

  static int loaded(kx_window *tab) { return tab && tab->document && !tab->busy; }

  // Opens a window on the page at `path`, waits for it, makes sure it has
  // a script context that ran its scripts, and lays it out 800 px wide.
  kx_window *open_page(const char *path) {
    std::string address = url(path);
    kx_window_open(app, address.c_str());
    GtkWindow *shell = gtk_application_get_active_window(app);
    if (!shell) shell = GTK_WINDOW(gtk_application_get_windows(app)->data);
    kx_window *tab = kx_browser_active_tab(shell);
    if (!kx_gui_test::wait_until([tab] { return loaded(tab); })) return NULL;
    if (!tab->js) {
      tab->js = kx_js_new(NULL, NULL, NULL, NULL, NULL, NULL);
      if (!tab->js) return NULL;
      kx_js_set_style_env(tab->js, &tab->style_env);
      kx_js_run_scripts_in_doc(tab->js, tab->document, kx_window_current_url(tab));
      kx_js_consume_mutated(tab->js);
    }
    relayout(tab);
    return tab;
  }

  // Opens a window on the page at `path` and waits until the window shows
  // the page's first frame in its mapped page view; NULL when it does not.
  kx_window *open_shown(const char *path) {
    std::string address = url(path);
    kx_window_open(app, address.c_str());
    GtkWindow *shell = gtk_application_get_active_window(app);
    if (!shell) shell = GTK_WINDOW(gtk_application_get_windows(app)->data);
    kx_window *tab = kx_browser_active_tab(shell);
    if (!tab) return NULL;
    int shown = kx_gui_test::wait_until([tab] {
      return tab->document && !tab->busy && tab->root && tab->first_frame_us &&
             gtk_widget_get_mapped(tab->drawing_area) &&
             gtk_adjustment_get_page_size(tab->vadjustment) > 100;
    });
    return shown ? tab : NULL;
  }

  static void relayout(kx_window *tab) {
    tab->dirty = 1;
    kx_window_ensure_layout(tab, 800);
  }

  // The text of a script expression evaluated in the page.
  static std::string eval(kx_window *tab, const char *expression) {
    char *text = tab && tab->js ? kx_js_eval_source(tab->js, expression, "test") : NULL;
    std::string out = text ? text : "<no script context>";
    g_free(text);
    return out;
  }

  static kx_node *by_id(kx_window *tab, const char *id) {
    return tab && tab->document ? kx_node_find_by_id(tab->document, id) : NULL;
  }

  // The first request after `from` whose target begins with `prefix`, or -1
  // when none arrived within the limit.
  int wait_request(int from, const char *prefix) {
    int found = -1;
    kx_gui_test::wait_until([&] {
      for (int i = from; i < kx_test_http_request_count(srv); i++)
        if (g_str_has_prefix(kx_test_http_request_target(srv, i), prefix)) {
          found = i;
          return 1;
        }
      return 0;
    });
    return found;
  }
};
