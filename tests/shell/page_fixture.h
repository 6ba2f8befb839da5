// A browser window with one tab on the virtual X server, and a way to show
// a page in that tab without fetching it: the HTML becomes the tab's page
// at a given address (its base URL and the referrer of its subresources),
// and the drawing area lays it out at its first draw.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "shell/shell_internal.h"
#include "tests/shell/gui_env.h"

class kx_page_tab_test : public ::testing::Test {
 protected:
  static inline GtkApplication *app = nullptr;

  static void SetUpTestSuite() {
    if (!kx_gui_test::gtk_ready() || app) return;
    kx_config_init();
    kx_net_init();
    kx_app_set_home_url("about:start");
    app = kx_app_new();
    g_application_register(G_APPLICATION(app), NULL, NULL);
  }

  void SetUp() override { KX_REQUIRE_GTK(); }

  void TearDown() override {
    if (!app) return;
    kx_gui_test::close_windows(app);
  }

  // A new window's tab, once its start page is shown and its page area
  // has a height.
  kx_window *open_tab() {
    kx_window_open(app, "about:start");
    GtkWindow *shell = gtk_application_get_active_window(app);
    if (!shell) shell = GTK_WINDOW(gtk_application_get_windows(app)->data);
    kx_window *tab = kx_browser_active_tab(shell);
    kx_gui_test::wait_until([tab] {
      return tab && tab->root && !tab->busy && gtk_adjustment_get_page_size(tab->vadjustment) > 100;
    });
    return tab;
  }

  // Makes `html` the tab's page at `url` and waits for its first layout.
  static void show_html(kx_window *tab, const std::string &url, const std::string &html) {
    kx_window_clear_cache(tab);
    g_ptr_array_add(tab->history, g_strdup(url.c_str()));
    tab->history_index = (int32_t)tab->history->len - 1;
    tab->body = g_strdup(html.c_str());
    tab->body_len = html.size();
    tab->content_type = g_strdup("text/html");
    tab->view_mode = 0;
    gtk_stack_set_visible_child_name(GTK_STACK(tab->content_stack), "render");
    gtk_adjustment_set_value(tab->vadjustment, 0);
    gtk_widget_queue_draw(tab->drawing_area);
    kx_gui_test::wait_until([tab] { return tab->root != NULL; });
  }

  // Waits until the scrolled page is at least `height` px high.
  static int wait_page_height(kx_window *tab, double height) {
    return kx_gui_test::wait_until(
        [tab, height] { return gtk_adjustment_get_upper(tab->vadjustment) >= height; });
  }
};
