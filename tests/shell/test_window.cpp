// The GTK window on a virtual X server: the start page in a tab and its
// pixels, tabs (new, switch, close, reopen), titles, the actions behind
// every accelerator, the session file and recovery, the load indicators.
#include <gtest/gtest.h>
#include <gif_lib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "shell/shell_internal.h"
#include "tests/shell/gui_env.h"
#include "tests/shell/profile_damage.h"

namespace {

using kx_gui_test::wait_until;

class ShellWindow : public ::testing::Test {
 protected:
  static GtkApplication *app;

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
    if (g_shell.closed_tabs) g_ptr_array_set_size(g_shell.closed_tabs, 0);
  }

  // Opens a window on `url` and waits until its tab shows the page.
  GtkWindow *open_window(const char *url) {
    kx_window_open(app, url);
    GtkWindow *shell = gtk_application_get_active_window(app);
    if (!shell) shell = GTK_WINDOW(gtk_application_get_windows(app)->data);
    wait_loaded(kx_browser_active_tab(shell));
    return shell;
  }

  static void wait_loaded(kx_window *tab) {
    wait_until([tab] { return tab && tab->document && !tab->busy; });
  }

  static void activate(GtkWindow *shell, const char *action, GVariant *param = NULL) {
    g_action_group_activate_action(G_ACTION_GROUP(shell), action, param);
  }
};

GtkApplication *ShellWindow::app = NULL;

std::string tmp_file(const char *name) {
  return std::string(g_getenv("XDG_CACHE_HOME")) + "/" + name;
}

// A local page with this HTML; returns its file URL.
std::string page(const char *name, const std::string &html) {
  std::string path = tmp_file(name);
  g_file_set_contents(path.c_str(), html.c_str(), -1, NULL);
  return "file://" + path;
}

// 1 when every image the tab asked for has loaded or failed.
int images_settled(kx_window *tab) {
  GPtrArray *keys = kx_image_cache_keys_with_prefix(tab->images, "");
  int settled = keys != NULL;
  for (guint i = 0; keys && i < keys->len; i++) {
    kx_image *entry = kx_image_cache_peek(tab->images, (const char *)keys->pdata[i]);
    if (entry && !entry->loaded && !entry->failed) settled = 0;
  }
  if (keys) g_ptr_array_free(keys, TRUE);
  return settled;
}

// Reads one pixel of a PNG as 0xAARRGGBB; 0 when unreadable.
uint32_t png_pixel(const std::string &path, int x, int y, int *width = NULL) {
  cairo_surface_t *s = cairo_image_surface_create_from_png(path.c_str());
  uint32_t out = 0;
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    cairo_surface_flush(s);
    if (width) *width = cairo_image_surface_get_width(s);
    if (x < cairo_image_surface_get_width(s) && y < cairo_image_surface_get_height(s)) {
      const unsigned char *data = cairo_image_surface_get_data(s);
      out = *(const uint32_t *)(data + (size_t)y * cairo_image_surface_get_stride(s) + x * 4);
    }
  }
  cairo_surface_destroy(s);
  return out;
}

int near(uint32_t pixel, uint32_t rgb, int tolerance = 12) {
  for (int shift = 0; shift <= 16; shift += 8) {
    int a = (pixel >> shift) & 0xFF, b = (rgb >> shift) & 0xFF;
    if (abs(a - b) > tolerance) return 0;
  }
  return 1;
}

// ---------------------------------------------------------------------------
// The start page
// ---------------------------------------------------------------------------

TEST_F(ShellWindow, OpensOnTheStartPageWithTabStripToolbarAndPixels) {
  GtkWindow *shell = open_window("about:start");
  kx_window *tab = kx_browser_active_tab(shell);
  ASSERT_NE(tab, nullptr);
  GPtrArray *tabs = kx_browser_tabs(shell);
  ASSERT_EQ(tabs->len, 1u);
  EXPECT_STREQ(kx_window_current_url(tab), "about:start");
  EXPECT_STREQ(gtk_window_get_title(shell), "Kestrava");
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(tab->tab_label)), "Kestrava");
  // The strip holds the tab's box and then the new-tab button.
  GtkWidget *strip = (GtkWidget *)g_object_get_data(G_OBJECT(shell), "kx-tab-strip");
  EXPECT_EQ(gtk_widget_get_first_child(strip), tab->tab_box);
  EXPECT_EQ(gtk_widget_get_last_child(strip),
            (GtkWidget *)g_object_get_data(G_OBJECT(shell), "kx-new-tab-button"));
  EXPECT_TRUE(gtk_widget_has_css_class(tab->tab_box, "suggested-action"));
  EXPECT_STREQ(gtk_stack_get_visible_child_name(GTK_STACK(tab->content_stack)), "render");
  EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(tab->url_entry)), "about:start");
  // The drawing area paints a frame of the page.
  ASSERT_TRUE(wait_until([tab] { return tab->first_frame_us != 0; }));
  EXPECT_NE(tab->root, nullptr);
  ASSERT_TRUE(wait_until([tab] { return images_settled(tab); }));
  // Its picture: white around, the dark logo square in the middle near the top.
  std::string shot = tmp_file("start.png");
  ASSERT_TRUE(kx_window_screenshot_to(tab, shot.c_str()));
  int width = 0;
  EXPECT_TRUE(near(png_pixel(shot, 10, 10, &width), 0xFFFFFF));
  EXPECT_TRUE(near(png_pixel(shot, width / 2, 130), 0x000026, 20));
}

// The text of a built-in page a user reads: tags, the style sheet and the
// title left out.
std::string visible_text(const char *html) {
  std::string out, in = html ? html : "";
  for (const char *element : {"style", "title"}) {
    std::string open = std::string("<") + element, close = std::string("</") + element + ">";
    for (size_t at; (at = in.find(open)) != std::string::npos;) {
      size_t end = in.find(close, at);
      in.erase(at, end == std::string::npos ? std::string::npos : end + close.size() - at);
    }
  }
  int in_tag = 0;
  for (char ch : in) {
    if (ch == '<') in_tag = 1;
    if (!in_tag) out += ch;
    if (ch == '>') in_tag = 0;
  }
  return out;
}

// The box of the first element whose class is `name`, or NULL.
kx_box *box_of_class(kx_box *box, const char *name) {
  for (; box; box = box->next_sibling) {
    const char *cls = box->node && box->node->kind == KX_NODE_ELEMENT
                          ? kx_element_get_attr(box->node, "class")
                          : NULL;
    if (cls && strcmp(cls, name) == 0) return box;
    kx_box *inside = box_of_class(box->first_child, name);
    if (inside) return inside;
  }
  return NULL;
}

// Every character of the built-in pages has a glyph in the fonts setup
// installs (the error pages' icons are emoji), and the window draws the
// icon of an error page in the emoji's colours, not as a box of hex digits.
TEST_F(ShellWindow, BuiltInPagesHaveAGlyphForEveryCharacter) {
  struct Case {
    int64_t status;
    const char *error;
  } cases[] = {
      {0, "Could not resolve host"}, {0, "Connection refused"}, {0, "Operation timed out"},
      {0, "SSL certificate problem"}, {0, "URL malformed"}, {0, "no route"},
      {401, NULL}, {403, NULL}, {404, NULL}, {410, NULL}, {429, NULL}, {500, NULL},
      {502, NULL}, {503, NULL}, {504, NULL}, {418, NULL}, {599, NULL}, {0, NULL},
  };
  std::vector<std::string> texts;
  for (const Case &c : cases) {
    char *html = kx_build_error_page("https://page.test/", c.status, c.error);
    texts.push_back(visible_text(html));
    g_free(html);
  }
  char *start = kx_about_start_page();
  texts.push_back(visible_text(start));
  g_free(start);
  PangoFontMap *fonts = pango_cairo_font_map_get_default();
  PangoContext *context = pango_font_map_create_context(fonts);
  PangoLayout *layout = pango_layout_new(context);
  PangoFontDescription *desc = pango_font_description_from_string("sans-serif 48px");
  pango_layout_set_font_description(layout, desc);
  for (const std::string &text : texts) {
    pango_layout_set_text(layout, text.c_str(), -1);
    EXPECT_EQ(pango_layout_get_unknown_glyphs_count(layout), 0) << text;

  }
  pango_font_description_free(desc);
  g_object_unref(layout);
  g_object_unref(context);

  // The lock of a certificate failure, as the window paints it.
  char *lock = kx_build_error_page("https://expired.test/", 0, "SSL certificate has expired");
  std::string lock_url = page("lock-icon.html", lock);
  g_free(lock);
  GtkWindow *shell = open_window(lock_url.c_str());
  kx_window *tab = kx_browser_active_tab(shell);
  ASSERT_TRUE(wait_until([tab] { return tab->first_frame_us != 0 && tab->root; }));
  kx_box *icon = box_of_class(tab->root, "icon");
  ASSERT_NE(icon, nullptr);
  std::string shot = tmp_file("lock-icon.png");
  ASSERT_TRUE(kx_window_screenshot_to(tab, shot.c_str()));
  cairo_surface_t *surface = cairo_image_surface_create_from_png(shot.c_str());
  ASSERT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
  cairo_surface_flush(surface);
  const unsigned char *data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  int coloured = 0;
  int x0 = (int)icon->x, y0 = (int)icon->y;
  for (int y = MAX(y0, 0); y < y0 + 80 && y < cairo_image_surface_get_height(surface); y++)
    for (int x = MAX(x0, 0); x < x0 + 80 && x < cairo_image_surface_get_width(surface); x++) {
      uint32_t p = *(const uint32_t *)(data + (size_t)y * stride + x * 4);
      int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      if (MAX(r, MAX(g, b)) - MIN(r, MIN(g, b)) > 80) coloured++;
    }
  cairo_surface_destroy(surface);
  EXPECT_GT(coloured, 100) << "at " << x0 << "," << y0;
}

TEST_F(ShellWindow, ScreenshotOptionWritesTheWindowsStartPage) {
  std::string shot = tmp_file("sub/cli-shot.png");
  std::string arg = "--screenshot=" + shot;
  const char *argv[] = {g_getenv("KX_BINARY"), "--no-watchdog", arg.c_str(),
                        "--screenshot-delay=1500", "about:start", NULL};
  GPid pid = 0;
  ASSERT_TRUE(g_spawn_async(NULL, (char **)argv, NULL,
                            (GSpawnFlags)(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDERR_TO_DEV_NULL),
                            NULL, NULL, &pid, NULL));
  int exited = 0;
  g_child_watch_add(pid, [](GPid, gint, gpointer d) { *(int *)d = 1; }, &exited);
  // The browser goes on running after the shot; it is ended once the file exists.
  EXPECT_TRUE(wait_until([&] { return exited || g_file_test(shot.c_str(), G_FILE_TEST_EXISTS); },
                         60000));
  if (!exited) kill(pid, SIGTERM);
  wait_until([&] { return exited; });
  int width = 0;
  EXPECT_TRUE(near(png_pixel(shot, 10, 10, &width), 0xFFFFFF));
  EXPECT_GT(width, 100);
  EXPECT_TRUE(near(png_pixel(shot, width / 2, 130), 0x000026, 20));
  // The folder of the path was made private.
  struct stat st;
  std::string dir = tmp_file("sub");
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// ---------------------------------------------------------------------------
// Tabs and titles
// ---------------------------------------------------------------------------

TEST_F(ShellWindow, NewTabSwitchCloseReopenAndTitles) {
  std::string first_url = page("first.html", "<title>First   page</title><p>one");
  GtkWindow *shell = open_window(first_url.c_str());
  kx_window *first = kx_browser_active_tab(shell);
  EXPECT_STREQ(gtk_window_get_title(shell), "First page — Kestrava");

  g_action_group_activate_action(G_ACTION_GROUP(app), "new-tab", NULL);
  GPtrArray *tabs = kx_browser_tabs(shell);
  ASSERT_EQ(tabs->len, 2u);
  kx_window *second = kx_browser_active_tab(shell);
  EXPECT_NE(second, first);
  wait_loaded(second);
  EXPECT_STREQ(kx_window_current_url(second), "about:start");
  EXPECT_STREQ(gtk_window_get_title(shell), "Kestrava");
  EXPECT_FALSE(gtk_widget_has_css_class(first->tab_box, "suggested-action"));

  // Switching wraps around, both ways; the window title follows.
  activate(shell, "next-tab");
  EXPECT_EQ(kx_browser_active_tab(shell), first);
  EXPECT_STREQ(gtk_window_get_title(shell), "First page — Kestrava");
  activate(shell, "prev-tab");
  EXPECT_EQ(kx_browser_active_tab(shell), second);

  // A page without title: its URL labels the tab, "Kestrava" the window.
  std::string long_url = page((std::string(60, 'x') + ".html").c_str(), "<p>untitled");
  kx_window_load_url(second, long_url.c_str(), KX_LOAD_NAVIGATE);
  wait_loaded(second);
  EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(second->tab_label))), long_url.substr(0, 40));
  EXPECT_STREQ(gtk_window_get_title(shell), "Kestrava");

  // Closing the background first tab makes the one taking its place active.
  activate(shell, "next-tab");
  EXPECT_EQ(kx_browser_active_tab(shell), first);
  uint32_t first_id = first->id;
  kx_browser_close_tab(first);
  EXPECT_EQ(kx_window_for_id(first_id), nullptr);
  ASSERT_EQ(tabs->len, 1u);
  EXPECT_EQ(kx_browser_active_tab(shell), second);
  ASSERT_NE(g_shell.closed_tabs, nullptr);
  ASSERT_EQ(g_shell.closed_tabs->len, 1u);

  // Reopen brings the closed URL back in a new active tab.
  activate(shell, "reopen-tab");
  ASSERT_EQ(tabs->len, 2u);
  kx_window *reopened = kx_browser_active_tab(shell);
  wait_loaded(reopened);
  EXPECT_STREQ(kx_window_current_url(reopened), first_url.c_str());
  EXPECT_EQ(g_shell.closed_tabs->len, 0u);

  // Closing the only tab of a window destroys it and keeps its URL.
  std::string alone_url = page("alone.html", "<p>alone");
  GtkWindow *other = open_window(alone_url.c_str());
  uint32_t alone_id = kx_browser_active_tab(other)->id;
  activate(other, "close");
  wait_until([&] { return g_list_length(gtk_application_get_windows(app)) == 1; });
  EXPECT_EQ(kx_window_for_id(alone_id), nullptr);
  ASSERT_EQ(g_shell.closed_tabs->len, 1u);
  EXPECT_STREQ((const char *)g_shell.closed_tabs->pdata[0], alone_url.c_str());
}

// The built-in pages name the product in their titles already: the window
// title does not repeat it. Each relayout sets the title again.
TEST_F(ShellWindow, TitlesOfBuiltInPagesDoNotRepeatTheProductName) {
  GtkWindow *shell = open_window("about:start");
  kx_window *tab = kx_browser_active_tab(shell);
  ASSERT_NE(tab, nullptr);
  kx_window_apply_page_title(tab);
  EXPECT_STREQ(gtk_window_get_title(shell), "Kestrava");
  // The page shown for a certificate failure, and one for a refused
  // connection (a port nothing listens on).
  char *lock = kx_build_error_page("https://expired.test/", 0, "SSL certificate has expired");
  std::string lock_url = page("lock.html", lock);
  g_free(lock);
  GSocket *socket = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM,
                                 G_SOCKET_PROTOCOL_TCP, NULL);
  GInetAddress *loopback = g_inet_address_new_from_string("127.0.0.1");
  GSocketAddress *any_port = g_inet_socket_address_new(loopback, 0);
  ASSERT_TRUE(g_socket_bind(socket, any_port, FALSE, NULL));
  GSocketAddress *bound = g_socket_get_local_address(socket, NULL);
  guint16 port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  g_object_unref(bound);
  g_object_unref(any_port);
  g_object_unref(loopback);
  g_object_unref(socket);  // closed: nothing listens there
  std::string refused = "http://127.0.0.1:" + std::to_string(port) + "/";
  std::string own = page("own.html", "<title>Not Kestrava</title><p>a page");
  std::string word = page("word.html", "<title>MyKestrava</title><p>a page");
  struct Case {
    std::string url;
    const char *title;  // NULL: the page's own title and the name once
  } cases[] = {
      {lock_url, "Secure connection failed — Kestrava"},
      {refused, NULL},
      {own, "Not Kestrava"},
      {word, "MyKestrava — Kestrava"},
  };
  for (const Case &c : cases) {
    kx_window_load_url(tab, c.url.c_str(), KX_LOAD_NAVIGATE);
    wait_until([tab] { return !tab->busy && tab->document; });
    kx_window_apply_page_title(tab);
    std::string title = gtk_window_get_title(shell);
    if (c.title) {
      EXPECT_EQ(title, c.title) << c.url;
    } else {
      char *raw = kx_window_current_title(tab);
      std::string own_title = raw ? raw : "";
      g_free(raw);
      EXPECT_TRUE(g_str_has_suffix(own_title.c_str(), " — Kestrava")) << own_title;
      EXPECT_EQ(title, own_title) << c.url;
    }
    EXPECT_EQ(title.find("— Kestrava — Kestrava"), std::string::npos) << title;
  }
}

TEST_F(ShellWindow, SelectTabClampsToTheStrip) {
  GtkWindow *shell = open_window("about:blank");
  kx_browser_add_tab(shell, app, "about:blank");
  kx_browser_add_tab(shell, app, "about:blank");
  GPtrArray *tabs = kx_browser_tabs(shell);
  ASSERT_EQ(tabs->len, 3u);
  struct Case {
    int n;
    guint expected;
  } cases[] = {{9, 2}, {5, 2}, {2, 1}, {1, 0}, {0, 0}, {-3, 0}, {3, 2}};
  for (const Case &c : cases) {
    activate(shell, "select-tab", g_variant_new_int32(c.n));
    EXPECT_EQ(kx_browser_active_tab(shell), tabs->pdata[c.expected]) << c.n;
  }
}

TEST_F(ShellWindow, ClosedTabListKeepsTheNewest32AndSkipsAboutPages) {
  GtkWindow *shell = open_window("about:blank");
  kx_window *keep = kx_browser_active_tab(shell);
  for (int i = 0; i < 33; i++) {
    kx_window *tab = kx_browser_construct_tab(shell);
    g_ptr_array_add(tab->history, g_strdup_printf("https://example.test/%d", i));
    tab->history_index = 0;
    kx_browser_close_tab(tab);
  }
  kx_window *about = kx_browser_construct_tab(shell);
  g_ptr_array_add(about->history, g_strdup("about:start"));
  about->history_index = 0;
  kx_browser_close_tab(about);
  ASSERT_EQ(g_shell.closed_tabs->len, 32u);
  EXPECT_STREQ((const char *)g_shell.closed_tabs->pdata[0], "https://example.test/1");
  EXPECT_STREQ((const char *)g_shell.closed_tabs->pdata[31], "https://example.test/32");
  EXPECT_EQ(kx_browser_active_tab(shell), keep);
}

TEST_F(ShellWindow, HistoryBackAndForwardStopAtTheEnds) {
  std::string a = page("a.html", "<p>a"), b = page("b.html", "<p>b");
  GtkWindow *shell = open_window(a.c_str());
  kx_window *tab = kx_browser_active_tab(shell);
  kx_window_load_url(tab, b.c_str(), KX_LOAD_NAVIGATE);
  wait_loaded(tab);
  ASSERT_EQ(tab->history->len, 2u);
  activate(shell, "forward");
  EXPECT_EQ(tab->history_index, 1);
  activate(shell, "back");
  EXPECT_EQ(tab->history_index, 0);
  wait_loaded(tab);
  activate(shell, "back");
  EXPECT_EQ(tab->history_index, 0);
  EXPECT_STREQ(kx_window_current_url(tab), a.c_str());
  // A page drop keeps the history and zoom.
  tab->zoom = 1.5;
  kx_window_clear_cache(tab);
  EXPECT_EQ(tab->body, nullptr);
  EXPECT_EQ(tab->history->len, 2u);
  EXPECT_EQ(tab->zoom, 1.5);
  EXPECT_EQ(kx_window_for_id(0), nullptr);
  EXPECT_EQ(kx_window_for_id(tab->id), tab);
}

// The popover menus open over the page stack.
int open_menus(GtkWindow *shell) {
  GtkWidget *stack = (GtkWidget *)g_object_get_data(G_OBJECT(shell), "kx-stack");
  int count = 0;
  for (GtkWidget *c = gtk_widget_get_first_child(stack); c; c = gtk_widget_get_next_sibling(c))
    count += GTK_IS_POPOVER_MENU(c) && gtk_widget_get_visible(c);
  return count;
}

TEST_F(ShellWindow, LoneAltOpensTheMenu) {
  GtkWindow *shell = open_window("about:blank");
  struct Key {
    guint keyval;
    GdkModifierType state;
    int press;
  };
  struct Case {
    const char *name;
    std::vector<Key> keys;
    int opens;
  } cases[] = {
      {"lone Alt", {{GDK_KEY_Alt_L, (GdkModifierType)0, 1}, {GDK_KEY_Alt_L, GDK_ALT_MASK, 0}}, 1},
      {"right Alt", {{GDK_KEY_Alt_R, (GdkModifierType)0, 1}, {GDK_KEY_Alt_R, GDK_ALT_MASK, 0}}, 1},
      {"Alt with Shift",
       {{GDK_KEY_Alt_L, GDK_SHIFT_MASK, 1}, {GDK_KEY_Alt_L, GDK_SHIFT_MASK, 0}}, 0},
      {"Alt then a key",
       {{GDK_KEY_Alt_L, (GdkModifierType)0, 1}, {GDK_KEY_d, GDK_ALT_MASK, 1},
        {GDK_KEY_Alt_L, GDK_ALT_MASK, 0}}, 0},
      {"release alone", {{GDK_KEY_Alt_L, GDK_ALT_MASK, 0}}, 0},
  };
  for (const Case &c : cases) {
    int before = open_menus(shell);
    gboolean consumed = FALSE;
    for (const Key &k : c.keys) {
      if (k.press)
        EXPECT_FALSE(kx_on_menu_key_pressed(NULL, k.keyval, 0, k.state, shell)) << c.name;
      else
        consumed = kx_on_menu_key_released(NULL, k.keyval, 0, k.state, shell);
    }
    EXPECT_EQ(consumed, c.opens) << c.name;
    EXPECT_EQ(open_menus(shell) - before, c.opens) << c.name;
    // Closing the menu takes it away again.
    GtkWidget *stack = (GtkWidget *)g_object_get_data(G_OBJECT(shell), "kx-stack");
    for (GtkWidget *m = gtk_widget_get_first_child(stack); m;) {
      GtkWidget *next = gtk_widget_get_next_sibling(m);
      if (GTK_IS_POPOVER_MENU(m)) gtk_popover_popdown(GTK_POPOVER(m));
      m = next;
    }
    EXPECT_EQ(open_menus(shell), 0) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Actions and accelerators
// ---------------------------------------------------------------------------

TEST_F(ShellWindow, EveryAcceleratorReachesItsAction) {
  GtkWindow *shell = open_window("about:blank");
  for (const kx_accel_row &row : kx_accel_rows) {
    for (int i = 0; row.accels[i]; i++) {
      char **actions = gtk_application_get_actions_for_accel(app, row.accels[i]);
      int found = 0;
      for (char **a = actions; a && *a; a++) found |= strcmp(*a, row.action) == 0;
      EXPECT_TRUE(found) << row.accels[i] << " -> " << row.action;
      g_strfreev(actions);
    }
    const char *name = row.action + 4;
    if (g_str_has_prefix(row.action, "win.")) {
      EXPECT_TRUE(g_action_group_has_action(G_ACTION_GROUP(shell), name)) << name;
    } else if (g_str_has_prefix(row.action, "app.")) {
      EXPECT_TRUE(g_action_group_has_action(G_ACTION_GROUP(app), name)) << name;
    }
  }
  for (int n = 1; n <= 9; n++) {
    char accel[16];
    g_snprintf(accel, sizeof accel, "<Primary>%d", n);
    char **actions = gtk_application_get_actions_for_accel(app, accel);
    ASSERT_NE(actions, nullptr);
    char expected[32];
    g_snprintf(expected, sizeof expected, "win.select-tab(%d)", n);
    EXPECT_STREQ(actions[0], expected);
    g_strfreev(actions);
  }
  // All 24 window actions are bound to the active tab, and select-tab too.
  for (const kx_win_action &a : kx_window_install_actions_actions)
    EXPECT_TRUE(g_action_group_has_action(G_ACTION_GROUP(shell), a.name)) << a.name;
  EXPECT_TRUE(g_action_group_has_action(G_ACTION_GROUP(shell), "select-tab"));
}

// 1 when the trigger (or one of its alternatives) is the key.
int trigger_is(GtkShortcutTrigger *t, guint keyval, GdkModifierType mods) {
  if (GTK_IS_ALTERNATIVE_TRIGGER(t))
    return trigger_is(gtk_alternative_trigger_get_first(GTK_ALTERNATIVE_TRIGGER(t)), keyval, mods) ||
           trigger_is(gtk_alternative_trigger_get_second(GTK_ALTERNATIVE_TRIGGER(t)), keyval, mods);
  return GTK_IS_KEYVAL_TRIGGER(t) &&
         gdk_keyval_to_lower(gtk_keyval_trigger_get_keyval(GTK_KEYVAL_TRIGGER(t))) ==
             gdk_keyval_to_lower(keyval) &&
         gtk_keyval_trigger_get_modifiers(GTK_KEYVAL_TRIGGER(t)) == mods;
}

// The shortcut the window's key handling finds for an accelerator (the
// application's accelerators live in a shortcut controller of the window),
// or NULL.
GtkShortcut *window_shortcut(GtkWindow *shell, const char *accel) {
  guint keyval = 0;
  GdkModifierType mods = (GdkModifierType)0;
  if (!gtk_accelerator_parse(accel, &keyval, &mods)) return NULL;
  GtkShortcut *found = NULL;
  GListModel *controllers = gtk_widget_observe_controllers(GTK_WIDGET(shell));
  for (guint i = 0; !found && i < g_list_model_get_n_items(controllers); i++) {
    GObject *c = (GObject *)g_list_model_get_item(controllers, i);
    if (GTK_IS_SHORTCUT_CONTROLLER(c)) {
      GListModel *list = G_LIST_MODEL(c);
      for (guint j = 0; !found && j < g_list_model_get_n_items(list); j++) {
        GtkShortcut *sc = (GtkShortcut *)g_list_model_get_item(list, j);
        if (trigger_is(gtk_shortcut_get_trigger(sc), keyval, mods)) found = sc;
        g_object_unref(sc);
      }
    }
    g_object_unref(c);
  }
  g_object_unref(controllers);
  return found;
}

// Presses the accelerator: the window activates what its shortcut names.
int press(GtkWindow *shell, const char *accel) {
  GtkShortcut *sc = window_shortcut(shell, accel);
  return sc && gtk_shortcut_action_activate(gtk_shortcut_get_action(sc),
                                            GTK_SHORTCUT_ACTION_EXCLUSIVE, GTK_WIDGET(shell),
                                            gtk_shortcut_get_arguments(sc));
}

TEST_F(ShellWindow, KeysOfTheWindowRunTheirActions) {
  GtkWindow *shell = open_window("about:blank");
  // Every accelerator of the window's actions is a shortcut of the window
  // naming that action.
  for (const kx_accel_row &row : kx_accel_rows) {
    for (int i = 0; row.accels[i]; i++) {
      GtkShortcut *sc = window_shortcut(shell, row.accels[i]);
      ASSERT_NE(sc, nullptr) << row.accels[i];
      GtkShortcutAction *action = gtk_shortcut_get_action(sc);
      ASSERT_TRUE(GTK_IS_NAMED_ACTION(action)) << row.accels[i];
      EXPECT_STREQ(gtk_named_action_get_action_name(GTK_NAMED_ACTION(action)), row.action)
          << row.accels[i];
    }
  }
  GPtrArray *tabs = kx_browser_tabs(shell);
  ASSERT_TRUE(press(shell, "<Primary>t"));
  ASSERT_EQ(tabs->len, 2u);
  EXPECT_EQ(kx_browser_active_tab(shell), tabs->pdata[1]);
  ASSERT_TRUE(press(shell, "<Primary>Page_Down"));
  EXPECT_EQ(kx_browser_active_tab(shell), tabs->pdata[0]);
  ASSERT_TRUE(press(shell, "<Primary>2"));
  EXPECT_EQ(kx_browser_active_tab(shell), tabs->pdata[1]);
  ASSERT_TRUE(press(shell, "<Primary>f"));
  kx_window *tab = kx_browser_active_tab(shell);
  EXPECT_TRUE(gtk_revealer_get_reveal_child(GTK_REVEALER(tab->find_revealer)));
  // Escape is no accelerator: the window's stop gets it last, after the
  // widget holding the focus (the XTest-driven window input tests).
  EXPECT_EQ(window_shortcut(shell, "Escape"), nullptr);
  activate(shell, "stop");
  EXPECT_FALSE(gtk_revealer_get_reveal_child(GTK_REVEALER(tab->find_revealer)));
  ASSERT_TRUE(press(shell, "<Primary>plus"));
  EXPECT_GT(tab->zoom, 1.0);
  ASSERT_TRUE(press(shell, "<Primary>0"));
  EXPECT_EQ(tab->zoom, 1.0);
  wait_loaded(tab);
  ASSERT_TRUE(press(shell, "<Primary>w"));
  EXPECT_EQ(tabs->len, 1u);
  ASSERT_TRUE(press(shell, "<Primary>n"));
  EXPECT_EQ(g_list_length(gtk_application_get_windows(app)), 2u);
}

TEST_F(ShellWindow, ActionsActOnTheActiveTab) {
  GtkWindow *shell = open_window("about:blank");
  kx_window *tab = kx_browser_active_tab(shell);
  activate(shell, "find");
  EXPECT_TRUE(gtk_revealer_get_reveal_child(GTK_REVEALER(tab->find_revealer)));
  activate(shell, "stop");
  EXPECT_FALSE(gtk_revealer_get_reveal_child(GTK_REVEALER(tab->find_revealer)));
  activate(shell, "zoom-in");
  EXPECT_GT(tab->zoom, 1.0);
  activate(shell, "zoom-reset");
  EXPECT_EQ(tab->zoom, 1.0);
  activate(shell, "focus-url");
  EXPECT_TRUE(gtk_widget_has_focus(tab->url_entry) ||
              gtk_widget_is_ancestor(gtk_root_get_focus(GTK_ROOT(shell)), tab->url_entry));
  // A reload pushes no history entry; a hard reload does not duplicate one.
  activate(shell, "reload");
  wait_loaded(tab);
  activate(shell, "hard-reload");
  wait_loaded(tab);
  EXPECT_EQ(tab->history->len, 1u);
  // Home loads the home URL.
  activate(shell, "home");
  wait_loaded(tab);
  EXPECT_STREQ(kx_window_current_url(tab), "about:start");
  // Stop cancels a fetch in flight and ends the busy state.
  kx_window_load_url(tab, "about:blank", KX_LOAD_NAVIGATE);
  uint32_t serial = tab->nav_serial;
  activate(shell, "stop");
  EXPECT_EQ(tab->busy, 0);
  EXPECT_EQ(tab->nav_serial, serial + 1);
  // New window opens a second toplevel on the home URL.
  g_action_group_activate_action(G_ACTION_GROUP(app), "new-window", NULL);
  EXPECT_EQ(g_list_length(gtk_application_get_windows(app)), 2u);
  activate(shell, "close-window");
  wait_until([] { return g_list_length(gtk_application_get_windows(app)) == 1; });
  EXPECT_EQ(g_list_length(gtk_application_get_windows(app)), 1u);
}

// ---------------------------------------------------------------------------
// Session file
// ---------------------------------------------------------------------------

TEST_F(ShellWindow, SessionFileListsRestorableTabsPrivately) {
  GtkWindow *shell = open_window("about:start");
  kx_window *pending = kx_browser_construct_tab(shell);
  pending->pending_url = g_strdup("https://restored.test/page");
  kx_window *file = kx_browser_construct_tab(shell);
  g_ptr_array_add(file->history, g_strdup("file:///tmp/page.html"));
  file->history_index = 0;
  kx_window *ftp = kx_browser_construct_tab(shell);
  g_ptr_array_add(ftp->history, g_strdup("ftp://files.test/x"));
  ftp->history_index = 0;
  char *text = kx_session_text(app);
  EXPECT_STREQ(text, "https://restored.test/page\nfile:///tmp/page.html\n");

  // Written whole with mode 0600, also over an older file of wider mode.
  std::string path = std::string(g_getenv("XDG_RUNTIME_DIR")) + "/kestrava-watchdog-test.session";
  g_file_set_contents(path.c_str(), "old\n", -1, NULL);
  chmod(path.c_str(), 0644);
  ASSERT_TRUE(kx_session_write_file(path.c_str(), text));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  gchar *back = NULL;
  ASSERT_TRUE(g_file_get_contents(path.c_str(), &back, NULL, NULL));
  EXPECT_STREQ(back, text);
  g_free(back);
  g_free(text);
  g_unlink(path.c_str());
}

// The alert dialog shown over the windows, or NULL.
GtkMessageDialog *find_alert(void) {
  GListModel *tops = gtk_window_get_toplevels();
  GtkMessageDialog *found = NULL;
  for (guint i = 0; i < g_list_model_get_n_items(tops); i++) {
    GObject *w = (GObject *)g_list_model_get_item(tops, i);
    if (GTK_IS_MESSAGE_DIALOG(w)) found = GTK_MESSAGE_DIALOG(w);
    g_object_unref(w);
  }
  return found;
}

std::string alert_text(GtkMessageDialog *alert, const char *property) {
  char *text = NULL;
  if (alert) g_object_get(alert, property, &text, NULL);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

TEST_F(ShellWindow, SessionRecoveryRestoresTabsUnloaded) {
  std::string path = std::string(g_getenv("XDG_RUNTIME_DIR")) + "/kestrava-watchdog-rec.session";
  g_file_set_contents(path.c_str(),
                      "  https://a.test/one  \nabout:blank\nftp://b.test/\nfile:///tmp/two.html\n",
                      -1, NULL);
  const char *lines = "  https://a.test/one  \nabout:blank\nhttp:/\n";
  int damaged = 0, first = 0;
  GPtrArray *parsed = kx_session_parse(lines, strlen(lines), &damaged, &first);
  ASSERT_EQ(parsed->len, 1u);
  EXPECT_EQ(damaged, 2);
  EXPECT_EQ(first, 2);
  EXPECT_STREQ((const char *)parsed->pdata[0], "https://a.test/one");
  g_ptr_array_free(parsed, TRUE);

  ASSERT_EQ(kx_session_restore(app, path.c_str(), &damaged), 2);
  EXPECT_EQ(damaged, 2);
  // The alert names the lines left out.
  EXPECT_EQ(alert_text(find_alert(), "secondary-text"),
            "Restored 2 pages from your previous session. Click a tab to reload it. 2 damaged "
            "lines of the session file could not be restored.");
  GtkWindow *shell = NULL;
  for (GList *w = gtk_application_get_windows(app); w; w = w->next)
    if (kx_browser_tabs(GTK_WINDOW(w->data))) shell = GTK_WINDOW(w->data);
  ASSERT_NE(shell, nullptr);
  GPtrArray *tabs = kx_browser_tabs(shell);
  ASSERT_EQ(tabs->len, 2u);
  kx_window *one = (kx_window *)tabs->pdata[0];
  EXPECT_EQ(kx_browser_active_tab(shell), one);
  EXPECT_STREQ(one->pending_url, "https://a.test/one");
  EXPECT_EQ(one->history->len, 0u);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(one->tab_label)), "https://a.test/one");
  EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(one->url_entry)), "https://a.test/one");
  // A restored tab never clicked stays in the session with its pending URL.
  char *text = kx_session_text(app);
  EXPECT_STREQ(text, "https://a.test/one\nfile:///tmp/two.html\n");
  g_free(text);
  // A click on a restored tab loads its address.
  kx_window *two = (kx_window *)tabs->pdata[1];
  on_tab_button_clicked(NULL, two);
  EXPECT_EQ(kx_browser_active_tab(shell), two);
  EXPECT_EQ(two->pending_url, nullptr);
  EXPECT_STREQ(kx_window_current_url(two), "file:///tmp/two.html");
  wait_loaded(two);
  // An unreadable file restores nothing.
  EXPECT_EQ(kx_session_restore(app, "/nonexistent/kx.session", NULL), 0);
  g_unlink(path.c_str());
}

// A restore reads and builds a bounded amount: of a session of 20,000
// addresses only the first KX_SESSION_MAX_TABS come back (each tab is a
// whole set of widgets), and of a 20 MiB file damaged after its first line
// only the first KX_SESSION_MAX_BYTES are read. The alert says the rest was
// left out.
TEST_F(ShellWindow, SessionRestoreIsBounded) {
  std::string path = std::string(g_getenv("XDG_RUNTIME_DIR")) + "/kestrava-watchdog-big.session";
  std::string text;
  for (int i = 0; i < 20000; i++) text += "https://a.test/" + std::to_string(i) + "\n";
  ASSERT_TRUE(g_file_set_contents(path.c_str(), text.c_str(), (gssize)text.size(), NULL));
  ASSERT_EQ(kx_session_restore(app, path.c_str(), NULL), KX_SESSION_MAX_TABS);
  GtkWindow *shell = GTK_WINDOW(gtk_application_get_windows(app)->data);
  GPtrArray *tabs = kx_browser_tabs(shell);
  ASSERT_EQ(tabs->len, (guint)KX_SESSION_MAX_TABS);
  EXPECT_STREQ(((kx_window *)tabs->pdata[0])->pending_url, "https://a.test/0");
  EXPECT_EQ(std::string(((kx_window *)tabs->pdata[tabs->len - 1])->pending_url),
            "https://a.test/" + std::to_string(KX_SESSION_MAX_TABS - 1));
  EXPECT_NE(alert_text(find_alert(), "secondary-text").find("too large to restore"),
            std::string::npos);
  kx_gui_test::close_windows(app);

  // A damaged file: one address, 20 MiB of junk lines, another address.
  text = "https://first.test/\n";
  std::string junk(1024, '\xff');
  junk.back() = '\n';
  while (text.size() < ((size_t)20 << 20)) text += junk;
  text += "https://last.test/\n";
  ASSERT_TRUE(g_file_set_contents(path.c_str(), text.data(), (gssize)text.size(), NULL));
  int cut = 0;
  GPtrArray *urls = kx_session_read(path.c_str(), &cut, NULL);
  ASSERT_NE(urls, nullptr);
  ASSERT_EQ(urls->len, 1u);
  EXPECT_STREQ((const char *)urls->pdata[0], "https://first.test/");
  EXPECT_EQ(cut, 1);
  g_ptr_array_free(urls, TRUE);
  EXPECT_EQ(kx_session_restore(app, path.c_str(), NULL), 1);
  // Only a regular file is read.
  EXPECT_EQ(kx_session_read(g_getenv("XDG_RUNTIME_DIR"), &cut, NULL), nullptr);
  g_unlink(path.c_str());
}

// A child the supervisor started without the session, because restoring it
// failed twice, opens the first window as a first start does and says why
// the tabs are gone.
TEST_F(ShellWindow, RestoreThatFailedTwiceStartsWithoutTheSession) {
  int32_t done = g_shell.recovery_done;
  g_shell.recovery_done = 0;
  g_unsetenv("KX_WATCHDOG_RECOVER");
  g_setenv("KX_WATCHDOG_RESTORE_FAILED", "1", TRUE);
  on_activate(G_APPLICATION(app), NULL);
  g_unsetenv("KX_WATCHDOG_RESTORE_FAILED");
  GList *windows = gtk_application_get_windows(app);
  ASSERT_EQ(g_list_length(windows), 1u);
  GPtrArray *tabs = kx_browser_tabs(GTK_WINDOW(windows->data));
  ASSERT_EQ(tabs->len, 1u);
  EXPECT_EQ(((kx_window *)tabs->pdata[0])->pending_url, nullptr);
  GtkMessageDialog *alert = find_alert();
  EXPECT_EQ(alert_text(alert, "text"), "Kestrava could not restore your previous session");
  EXPECT_EQ(alert_text(alert, "secondary-text"),
            "Restoring its pages failed twice, so Kestrava started without them.");
  EXPECT_EQ(g_shell.recovery_done, 1);
  g_shell.recovery_done = done;
}

// A recovering child whose session file holds nothing but damage opens
// the first window as a first start does, and says why the tabs are gone.
TEST_F(ShellWindow, RecoveryFromADamagedSessionSaysSo) {
  std::string path = std::string(g_getenv("XDG_RUNTIME_DIR")) + "/kestrava-watchdog-dmg.session";
  ASSERT_TRUE(g_file_set_contents(path.c_str(), "garbage line ###\nhttps://a.te", -1, NULL));
  int32_t done = g_shell.recovery_done;
  char *saved_path = g_shell.session_path;
  g_shell.recovery_done = 0;
  g_shell.session_path = g_strdup(path.c_str());
  g_setenv("KX_WATCHDOG_RECOVER", "1", TRUE);
  on_activate(G_APPLICATION(app), NULL);
  g_unsetenv("KX_WATCHDOG_RECOVER");
  GList *windows = gtk_application_get_windows(app);
  ASSERT_GE(g_list_length(windows), 1u);
  GtkMessageDialog *alert = find_alert();
  EXPECT_EQ(alert_text(alert, "text"), "Kestrava could not restore your previous session");
  EXPECT_EQ(alert_text(alert, "secondary-text"),
            "Its session file was damaged: 2 lines could not be restored.");
  g_free(g_shell.session_path);
  g_shell.session_path = saved_path;
  g_shell.recovery_done = done;
  g_unlink(path.c_str());
}

// A session file as a crash or another program may leave it: each line is
// checked whole (an absolute URL of a restorable scheme, no control byte,
// UTF-8, ended by its line feed), a damaged one is left out and counted,
// and the lines after it, also after a NUL, still come back. A read names
// the damage once with the path; a file that cannot be read is named, a
// missing one is not.
TEST(SessionFile, DamagedLinesAreSkippedAndNamed) {
  const std::string a = "https://a.test/one\n", c = "file:///tmp/c.html\n";
  struct Case {
    const char *name;
    std::string text;
    std::vector<std::string> urls;
    int damaged, first;
  } cases[] = {
      {"whole", a + "http://b.test/?q=1\n" + c, {"https://a.test/one", "http://b.test/?q=1", "file:///tmp/c.html"}, 0, 0},
      {"cut inside the last address", a + "https://b.te", {"https://a.test/one"}, 1, 2},
      {"a NUL in a line", a + std::string("https://b\0.test/\n", 17) + c,
       {"https://a.test/one", "file:///tmp/c.html"}, 1, 2},
      {"zero bytes after the last line", a + std::string(40, '\0'), {"https://a.test/one"}, 1, 2},
      {"a blank inside an address", "https://a.t st/\n" + c, {"file:///tmp/c.html"}, 1, 1},
      {"a control byte", a + "https://b.test/\x01\n" + c, {"https://a.test/one", "file:///tmp/c.html"}, 1, 2},
      {"not UTF-8", a + "https://b.test/\xff\n" + c, {"https://a.test/one", "file:///tmp/c.html"}, 1, 2},
      {"garbage", a + "garbage line ###\n\x01\x02\xfe\n" + c, {"https://a.test/one", "file:///tmp/c.html"}, 2, 2},
      {"no host", "http:/\nhttps://\n" + c, {"file:///tmp/c.html"}, 2, 1},
  };
  std::string path = std::string(g_getenv("XDG_RUNTIME_DIR")) + "/kestrava-watchdog-lines.session";
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    int damaged = -1, first = -1;
    GPtrArray *urls = kx_session_parse(k.text.data(), k.text.size(), &damaged, &first);
    std::vector<std::string> got;
    for (guint i = 0; i < urls->len; i++) got.push_back((const char *)urls->pdata[i]);
    g_ptr_array_free(urls, TRUE);
    EXPECT_EQ(got, k.urls);
    EXPECT_EQ(damaged, k.damaged);
    EXPECT_EQ(first, k.first);
    ASSERT_TRUE(g_file_set_contents(path.c_str(), k.text.data(), (gssize)k.text.size(), NULL));
    kx_warning_log log;
    int cut = 0, read_damaged = -1;
    urls = kx_session_read(path.c_str(), &cut, &read_damaged);
    ASSERT_NE(urls, nullptr);
    EXPECT_EQ(urls->len, k.urls.size());
    g_ptr_array_free(urls, TRUE);
    EXPECT_EQ(read_damaged, k.damaged);
    if (k.damaged) {
      ASSERT_EQ(log.lines.size(), 1u);
      EXPECT_EQ(log.lines[0], "session: " + path + ": " + std::to_string(k.damaged) + " damaged line" +
                                  (k.damaged == 1 ? "" : "s") + " skipped (the first is line " +
                                  std::to_string(k.first) + ")");
    } else {
      EXPECT_TRUE(log.lines.empty());
    }
  }
  g_unlink(path.c_str());
  kx_warning_log log;
  EXPECT_EQ(kx_session_read(path.c_str(), NULL, NULL), nullptr);
  EXPECT_TRUE(log.lines.empty());
  ASSERT_EQ(g_mkdir(path.c_str(), 0700), 0);
  EXPECT_EQ(kx_session_read(path.c_str(), NULL, NULL), nullptr);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_NE(log.lines[0].find("session: failed to read " + path), std::string::npos) << log.lines[0];
  g_rmdir(path.c_str());
}

// The session is written through a symbolic link in the file's place (the
// link stays, its file gets the text); writes that fail are named once,
// until one works again, not every three seconds.
TEST(SessionFile, WritesGoThroughLinksAndFailuresAreNamedOnce) {
  std::string dir = std::string(g_getenv("XDG_RUNTIME_DIR")) + "/session-links";
  g_mkdir_with_parents(dir.c_str(), 0700);
  std::string real = dir + "/real.session", link = dir + "/kestrava-watchdog-link.session";
  g_unlink(real.c_str());
  g_unlink(link.c_str());
  ASSERT_TRUE(g_file_set_contents(real.c_str(), "", 0, NULL));
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  ASSERT_TRUE(kx_session_write_file(link.c_str(), "https://a.test/\n"));
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  gchar *text = NULL;
  ASSERT_TRUE(g_file_get_contents(real.c_str(), &text, NULL, NULL));
  EXPECT_STREQ(text, "https://a.test/\n");
  g_free(text);
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::string folder = dir + "/folder.session";
  g_mkdir(folder.c_str(), 0700);
  kx_warning_log log;
  for (int i = 0; i < 3; i++) EXPECT_FALSE(kx_session_write_file(folder.c_str(), "https://a.test/\n"));
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_NE(log.lines[0].find("session: failed to write " + folder), std::string::npos) << log.lines[0];
  EXPECT_TRUE(kx_session_write_file(link.c_str(), ""));
  EXPECT_FALSE(kx_session_write_file(folder.c_str(), ""));
  EXPECT_EQ(log.lines.size(), 2u);
  g_rmdir(folder.c_str());
  g_unlink(link.c_str());
  g_unlink(real.c_str());
}

// A session file damaged in the middle of an address (the fuzzer's input is
// the fixture) gives only the lines that are UTF-8: the address goes into
// the restored tab's label and entry.
TEST(SessionFile, LinesThatAreNotUtf8AreSkipped) {
  gchar *text = NULL;
  gsize length = 0;
  std::string path = std::string(KX_TEST_DATA_DIR) + "/../fuzz/regress/session/damaged-address";
  ASSERT_TRUE(g_file_get_contents(path.c_str(), &text, &length, NULL)) << path;
  GPtrArray *parsed = kx_session_parse(text, length, NULL, NULL);
  for (guint i = 0; i < parsed->len; i++)
    EXPECT_TRUE(g_utf8_validate((const char *)parsed->pdata[i], -1, NULL)) << i;
  g_ptr_array_free(parsed, TRUE);
  g_free(text);
  const char *lines = "https://a.test/\xf0\nhttps://b.test/\xc3\xa9\nhttp://c.test/\xff/x\n";
  parsed = kx_session_parse(lines, strlen(lines), NULL, NULL);
  ASSERT_EQ(parsed->len, 1u);
  EXPECT_STREQ((const char *)parsed->pdata[0], "https://b.test/\xc3\xa9");
  g_ptr_array_free(parsed, TRUE);
}

// ---------------------------------------------------------------------------
// Load indicators
// ---------------------------------------------------------------------------

TEST_F(ShellWindow, StageIndicatorShowsEachStage) {
  GtkWindow *shell = open_window("about:blank");
  kx_window *tab = kx_browser_active_tab(shell);
  struct Case {
    int32_t stage;
    const char *outer, *inner, *tooltip;
  } cases[] = {
      {0, "idle", NULL, "Idle"},
      {2, "busy", "fetching", "Fetching — downloading the page from the server…"},
      {4, "busy", "rendering", "Styling — matching CSS rules and resolving the cascade…"},
      {6, "busy", "rendering", "Rendering — laying out and painting the page…"},
      {9, "busy", "fetching", "Idle"},
      {-1, "busy", "fetching", "Idle"},
  };
  for (const Case &c : cases) {
    kx_window_set_stage(tab, c.stage);
    EXPECT_STREQ(gtk_stack_get_visible_child_name(GTK_STACK(tab->stage_stack)), c.outer) << c.stage;
    if (c.inner) {
      EXPECT_STREQ(gtk_stack_get_visible_child_name(GTK_STACK(tab->stage_icons)), c.inner);
    }
    EXPECT_STREQ(gtk_widget_get_tooltip_text(tab->stage_stack), c.tooltip) << c.stage;
  }
  // Done reverts to idle after a while, unless another stage comes first.
  kx_window_set_stage(tab, KX_STAGE_DONE);
  EXPECT_NE(tab->stage_timer, 0u);
  kx_window_set_stage(tab, KX_STAGE_PARSING);
  EXPECT_EQ(tab->stage_timer, 0u);
  EXPECT_EQ(tab->stage, KX_STAGE_PARSING);
  kx_window_set_stage(tab, KX_STAGE_DONE);
  ASSERT_TRUE(wait_until([tab] { return tab->stage == KX_STAGE_IDLE; }));
  EXPECT_STREQ(gtk_stack_get_visible_child_name(GTK_STACK(tab->stage_stack)), "idle");
}

int gif_write(GifFileType *gif, const GifByteType *data, int n) {
  static_cast<std::string *>(gif->UserData)->append((const char *)data, (size_t)n);
  return n;
}

// A 2 x 2 GIF with one frame per colour index.
std::string make_gif(int frames) {
  std::string out;
  int err = 0;
  GifFileType *gif = EGifOpen(&out, gif_write, &err);
  GifColorType colours[2] = {{255, 0, 0}, {0, 0, 255}};
  ColorMapObject *map = GifMakeMapObject(2, colours);
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, 2, 2, 1, 0, map);
  for (int f = 0; f < frames; f++) {
    GraphicsControlBlock gcb = {0, false, 5, -1};
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
    EGifPutImageDesc(gif, 0, 0, 2, 2, false, NULL);
    GifPixelType line[2] = {(GifPixelType)(f % 2), (GifPixelType)(f % 2)};
    for (int r = 0; r < 2; r++) EGifPutLine(gif, line, 2);
  }
  EGifCloseFile(gif, &err);
  GifFreeMapObject(map);
  return out;
}

TEST_F(ShellWindow, LogoFramesComeFromAnAnimatedGif) {
  std::string two = make_gif(2);
  kx_logo_frames *frames = kx_logo_frames_from_gif(two.data(), two.size());
  ASSERT_NE(frames, nullptr);
  EXPECT_EQ(frames->textures->len, 2u);
  EXPECT_EQ(g_array_index(frames->delays, int32_t, 0), 50);
  EXPECT_EQ(gdk_texture_get_width((GdkTexture *)frames->textures->pdata[0]), 2);
  kx_logo_frames_free(frames);
  std::string one = make_gif(1);
  EXPECT_EQ(kx_logo_frames_from_gif(one.data(), one.size()), nullptr);
  EXPECT_EQ(kx_logo_frames_from_gif("GIF89a", 6), nullptr);
  struct Case {
    int32_t in, out;
  } delays[] = {{0, 100}, {-5, 100}, {1, 20}, {10, 20}, {20, 20}, {21, 21}, {500, 500}};
  for (const Case &c : delays) EXPECT_EQ(kx_logo_frame_delay(c.in), c.out) << c.in;
}

// ---------------------------------------------------------------------------
// Small pieces
// ---------------------------------------------------------------------------

TEST_F(ShellWindow, AddressTextBecomesAUrl) {
  struct Case {
    const char *text, *url;
  } cases[] = {
      {"  about:start ", "about:start"},
      {"https://a.test/x", "https://a.test/x"},
      {"exam\tple.org/p\n", "https://example.org/p"},
      {"/etc/hosts", "https:///etc/hosts"},
      {"", NULL},
      {"   ", NULL},
  };
  for (const Case &c : cases) {
    char *url = kx_normalize_url(c.text);
    EXPECT_STREQ(url, c.url) << c.text;
    g_free(url);
  }
  char *search = kx_normalize_url("two words");
  ASSERT_NE(search, nullptr);
  EXPECT_NE(strstr(search, "two%20words"), nullptr) << search;
  g_free(search);
}

TEST_F(ShellWindow, ScreenshotNamesAndTitleText) {
  struct Case {
    const char *path;
    int32_t interval, count;
    const char *name;
  } cases[] = {
      {"shot.png", 0, 5, "shot.png"},
      {"shot.png", 500, 0, "shot-000.png"},
      {"dir.v/shot.png", 500, 59, "dir.v/shot-059.png"},
      {"shot", 100, 7, "shot-007.png"},
  };
  for (const Case &c : cases) {
    char *name = kx_screenshot_name(c.path, c.interval, c.count);
    EXPECT_STREQ(name, c.name) << c.path;
    g_free(name);
  }
  // A series sent to a pipe, or through a link (as to /dev/stdout), goes
  // there whole: no numbered file beside the name.
  char *dir = g_dir_make_tmp("kx-shots-XXXXXX", NULL);
  ASSERT_NE(dir, nullptr);
  std::string fifo = std::string(dir) + "/shots", link = std::string(dir) + "/out.png";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(symlink("/proc/self/fd/1", link.c_str()), 0);
  for (const std::string &path : {fifo, link}) {
    char *name = kx_screenshot_name(path.c_str(), 500, 3);
    EXPECT_EQ(std::string(name), path);
    g_free(name);
  }
  g_unlink(fifo.c_str());
  g_unlink(link.c_str());
  g_rmdir(dir);
  g_free(dir);
  char *t = kx_title_collapse("  A \t\n B\r\f C  ");
  EXPECT_STREQ(t, "A B C");
  g_free(t);
  kx_app_set_home_url(NULL);
  EXPECT_STREQ(kx_app_home_url(), "");
  kx_app_set_home_url("about:start");
  EXPECT_GE(kx_layout_viewport(), 1.0);
}

}  // namespace
