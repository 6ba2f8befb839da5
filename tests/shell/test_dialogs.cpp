// The toolbar's dialogs on a virtual X server: the Settings dialog saving
// the three keys and the home URL, clearing the tab's history, the About
// window, and the Bookmarks popover's rows and their buttons.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "shell/shell_internal.h"
#include "tests/shell/gui_env.h"

namespace {

using kx_gui_test::wait_until;

// These tests drive the toolbar's dialogs through their real widgets: a test opens a tab, emits a
// button's signal or calls the handler directly, then reads the outcome from the widgets, the
// config, the saved file or the bookmark store. One registered application serves the whole suite,
// created before the first test. TearDown destroys whatever windows a test left, so that looking a
// window up by its title in the next test cannot find an old one. Config and home URL are shared
// by the whole process and are not reset between tests, so a test sets the values it depends on.
class ShellDialogs : public ::testing::Test {
 protected:
  static GtkApplication *app;

  static void SetUpTestSuite() {
    // Besides missing GTK, an existing application ends the setup early: it is kept for the life
    // of the process, so running the suite again must not initialise everything twice.
    if (!kx_gui_test::gtk_ready() || app) return;
    kx_config_init();
    kx_net_init();
    kx_cache_init();
    kx_app_set_home_url("about:start");
    app = kx_app_new();
    // Registering emits the application's startup signal, which GTK requires before windows are
    // added. The tests iterate the main context themselves and never call g_application_run.
    g_application_register(G_APPLICATION(app), NULL, NULL);
  }

  void SetUp() override { KX_REQUIRE_GTK(); }

  void TearDown() override {
    if (!app) return;
    GListModel *tops = gtk_window_get_toplevels();
    // Windows are gathered before any is destroyed, since each destroyed window leaves the list
    // and would shift the indexes. The reference that g_list_model_get_item returns keeps a window
    // valid even if destroying another one takes it down too; it is dropped after the destroy.
    std::vector<GtkWindow *> windows;
    for (guint i = 0; i < g_list_model_get_n_items(tops); i++) {
      GtkWindow *w = GTK_WINDOW(g_list_model_get_item(tops, i));
      windows.push_back(w);
    }
    for (GtkWindow *w : windows) {
      gtk_window_destroy(w);
      g_object_unref(w);
    }
    wait_until([] { return g_list_model_get_n_items(gtk_window_get_toplevels()) == 0; });
  }

  kx_window *open_tab(const char *url) {
    kx_window_open(app, url);
    // GTK keeps this list with the most recently focused or added window first, so its head is the
    // window just opened. The list must not be empty here.
    GtkWindow *shell = GTK_WINDOW(gtk_application_get_windows(app)->data);
    kx_window *tab = kx_browser_active_tab(shell);
    wait_until([tab] { return tab->document && !tab->busy; });
    return tab;
  }
};

GtkApplication *ShellDialogs::app = NULL;

// A NULL path or an unreadable file gives an empty string, so a missing file shows up as a failed
// comparison in the caller.
std::string read_file(const char *path) {
  char *text = NULL;
  if (!path || !g_file_get_contents(path, &text, NULL, NULL)) return "";
  std::string out(text);
  g_free(text);
  return out;
}

// The result is borrowed: the reference from the list is released at once, and the pointer holds
// only while GTK keeps the window. With several windows of one title, the last in the list is
// returned.
GtkWindow *find_window(const char *title) {
  GListModel *tops = gtk_window_get_toplevels();
  GtkWindow *found = NULL;
  for (guint i = 0; i < g_list_model_get_n_items(tops); i++) {
    GtkWindow *w = GTK_WINDOW(g_list_model_get_item(tops, i));
    const char *t = gtk_window_get_title(w);
    if (t && strcmp(t, title) == 0) found = w;
    g_object_unref(w);
  }
  return found;
}

// Every descendant of `root` of `type`, in tree order.
void collect(GtkWidget *root, GType type, std::vector<GtkWidget *> *out) {
  for (GtkWidget *c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c)) {
    // The type check accepts subclasses too. A match is stored before its own children are
    // searched, so parents precede descendants, and `root` itself is not included.
    if (G_TYPE_CHECK_INSTANCE_TYPE(c, type)) out->push_back(c);
    collect(c, type, out);
  }
}

// Text inside labelled buttons is included, because GTK builds a button's label as a GtkLabel
// child.
std::vector<std::string> label_texts(GtkWidget *root) {
  std::vector<GtkWidget *> labels;
  collect(root, GTK_TYPE_LABEL, &labels);
  std::vector<std::string> out;
  for (GtkWidget *l : labels) out.push_back(gtk_label_get_text(GTK_LABEL(l)));
  return out;
}

GtkWidget *button_with_tooltip(GtkWidget *root, const char *tooltip, int nth = 0) {
  std::vector<GtkWidget *> buttons;
  collect(root, GTK_TYPE_BUTTON, &buttons);
  for (GtkWidget *b : buttons) {
    const char *t = gtk_widget_get_tooltip_text(b);
    // `nth` is decremented only for buttons whose tooltip matches. With nth = 1, the first match
    // compares 1 and leaves 0, and the second compares 0 and is returned; too few matches give
    // NULL.
    if (t && strcmp(t, tooltip) == 0 && nth-- == 0) return b;
  }
  return NULL;
}

TEST_F(ShellDialogs, SettingsSaveStoresTheKeysAndTheHomeUrl) {
  kx_window *tab = open_tab("about:blank");
  // Gives the home entry a known text to show in the first case below; the second case then
  // expects what the first one saved.
  kx_config_set_string(&kx_config_mut()->home_url, "https://before.example/");
  // The toolbar's button opens the dialog over the tab's window.
  g_signal_emit_by_name(tab->settings_button, "clicked");
  GtkWindow *dialog = find_window("Settings — Kestrava");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(gtk_window_get_transient_for(dialog), GTK_WINDOW(tab->shell));
  EXPECT_TRUE(gtk_window_get_modal(dialog));
  std::vector<std::string> labels = label_texts(GTK_WIDGET(dialog));
  EXPECT_NE(std::find(labels.begin(), labels.end(), "Home URL:"), labels.end());
  std::string note = std::string("Saved to ") + kx_config_path() +
                     ". New requests pick up changes immediately.";
  EXPECT_NE(std::find(labels.begin(), labels.end(), note), labels.end());
  // This dialog has to go now, or the last check of the test, that no Settings window is left,
  // would find it.
  gtk_window_destroy(dialog);

  struct Case {
    // The trailing space in the first home URL must survive saving unchanged. The empty row checks
    // that stored values can be cleared again.
    const char *home, *search, *proxy;
  } cases[] = {
      {"https://home.example/ ", "https://s.example/?q=%s", "http://proxy.example:3128"},
      {"", "", ""},
  };
  for (const Case &c : cases) {
    kx_settings_dialog *state = kx_settings_dialog_new(tab);
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(state->home_entry)),
                 kx_config_get()->home_url);
    gtk_editable_set_text(GTK_EDITABLE(state->home_entry), c.home);
    gtk_editable_set_text(GTK_EDITABLE(state->search_entry), c.search);
    gtk_editable_set_text(GTK_EDITABLE(state->proxy_entry), c.proxy);
    // The window pointer is copied out of `state` because saving closes the dialog. GLib sets the
    // weak pointer to NULL when the window is disposed, which the check after the save reads.
    GtkWidget *window = state->window;
    g_object_add_weak_pointer(G_OBJECT(window), (gpointer *)&window);
    on_settings_dialog_save(NULL, state);
    EXPECT_EQ(window, nullptr);  // closed after saving
    EXPECT_STREQ(kx_config_get()->home_url, c.home);
    EXPECT_STREQ(kx_config_get()->search_engine, c.search);
    EXPECT_STREQ(kx_config_get()->http_proxy, c.proxy);
    EXPECT_STREQ(kx_app_home_url(), c.home);
    std::string file = read_file(kx_config_path());
    EXPECT_NE(file.find(std::string("home_url = ") + c.home + "\n"), std::string::npos) << file;
    EXPECT_NE(file.find(std::string("http_proxy = ") + c.proxy + "\n"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(kx_config_path(), &st), 0);
    // The mask drops the file type bits, leaving the permissions: read and write for the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  // Cancel saves nothing.
  kx_settings_dialog *state = kx_settings_dialog_new(tab);
  gtk_editable_set_text(GTK_EDITABLE(state->home_entry), "https://never.example/");
  GtkWidget *cancel = NULL;
  std::vector<GtkWidget *> buttons;
  collect(state->window, GTK_TYPE_BUTTON, &buttons);
  // A button without a text label returns NULL from gtk_button_get_label, so that is tested before
  // strcmp.
  for (GtkWidget *b : buttons)
    if (GTK_IS_BUTTON(b) && gtk_button_get_label(GTK_BUTTON(b)) &&
        strcmp(gtk_button_get_label(GTK_BUTTON(b)), "Cancel") == 0)
      cancel = b;
  ASSERT_NE(cancel, nullptr);
  g_signal_emit_by_name(cancel, "clicked");
  // Still the empty URL saved by the last case, not the one typed before Cancel.
  EXPECT_STREQ(kx_app_home_url(), "");
  EXPECT_EQ(find_window("Settings — Kestrava"), nullptr);
}

TEST_F(ShellDialogs, ClearKeepsOnlyTheCurrentHistoryEntry) {
  // The differing fragments make three separate history entries: the first load and two
  // navigations give length 3 with index 2.
  kx_window *tab = open_tab("about:blank#1");
  kx_window_load_url(tab, "about:blank#2", KX_LOAD_NAVIGATE);
  kx_window_load_url(tab, "about:blank#3", KX_LOAD_NAVIGATE);
  wait_until([tab] { return !tab->busy; });
  ASSERT_EQ(tab->history->len, 3u);
  ASSERT_EQ(tab->history_index, 2);
  EXPECT_TRUE(gtk_widget_get_sensitive(tab->back_button));
  kx_settings_dialog *state = kx_settings_dialog_new(tab);
  on_settings_clear_clicked(NULL, state);
  ASSERT_EQ(tab->history->len, 1u);
  EXPECT_EQ(tab->history_index, 0);
  // The surviving entry is the one that was current at index 2, now moved to index 0, so neither
  // direction has anywhere to go.
  EXPECT_STREQ(kx_window_current_url(tab), "about:blank#3");
  EXPECT_FALSE(gtk_widget_get_sensitive(tab->back_button));
  EXPECT_FALSE(gtk_widget_get_sensitive(tab->forward_button));
  // The dialog stays open.
  EXPECT_NE(find_window("Settings — Kestrava"), nullptr);
}

TEST_F(ShellDialogs, AboutWindowShowsTheProductAndCloses) {
  kx_window *tab = open_tab("about:blank");
  g_signal_emit_by_name(tab->about_button, "clicked");
  GtkWindow *about = find_window("About Kestrava");
  ASSERT_NE(about, nullptr);
  EXPECT_TRUE(gtk_widget_has_css_class(GTK_WIDGET(about), "kx-about"));
  EXPECT_FALSE(gtk_window_get_resizable(about));
  std::vector<std::string> labels = label_texts(GTK_WIDGET(about));
  // Only the first four labels are compared, which needs at least four to exist; the Close
  // button's own label comes later.
  std::vector<std::string> head(labels.begin(), labels.begin() + 4);
  // The version and date are the build's (the project version and
  // KX_PRODUCT_DATE of CMakeLists.txt).
  EXPECT_EQ(head, (std::vector<std::string>{"Kestrava", "Version " KX_PRODUCT_VERSION,
                                            "Built " KX_PRODUCT_DATE,
                                            "The Kestrava Web Navigator"}));
  // A second click opens a second window.
  g_signal_emit_by_name(tab->about_button, "clicked");
  int count = 0;
  GListModel *tops = gtk_window_get_toplevels();
  // Counted by hand because find_window returns a single window even when two share the title.
  for (guint i = 0; i < g_list_model_get_n_items(tops); i++) {
    GtkWindow *w = GTK_WINDOW(g_list_model_get_item(tops, i));
    if (gtk_window_get_title(w) && strcmp(gtk_window_get_title(w), "About Kestrava") == 0) count++;
    g_object_unref(w);
  }
  EXPECT_EQ(count, 2);
  std::vector<GtkWidget *> buttons;
  collect(GTK_WIDGET(about), GTK_TYPE_BUTTON, &buttons);
  GtkWidget *close = NULL;
  for (GtkWidget *b : buttons)
    if (gtk_button_get_label(GTK_BUTTON(b)) &&
        strcmp(gtk_button_get_label(GTK_BUTTON(b)), "Close") == 0)
      close = b;
  ASSERT_NE(close, nullptr);
  GtkWindow *gone = about;
  g_object_add_weak_pointer(G_OBJECT(gone), (gpointer *)&gone);
  g_signal_emit_by_name(close, "clicked");
  // Checked without running the main loop, so the click itself must have disposed of the window.
  // The second About window is left to TearDown.
  EXPECT_EQ(gone, nullptr);
  // Animation timers of the closed window are gone with it.
  for (int i = 0; i < 20; i++) g_main_context_iteration(NULL, FALSE);
}

// The order matters: the first check needs the bookmark store not to be initialised yet, and the
// later ones compare complete label lists, so the store is emptied before anything is added.
TEST_F(ShellDialogs, BookmarksPopoverListsOpensAndDeletes) {
  kx_window *tab = open_tab("about:blank");
  EXPECT_EQ(kx_bookmarks_popover_new(tab, tab->bookmarks_button), nullptr);  // no store yet
  kx_app_bookmarks_init();
  kx_bookmarks *store = kx_app_bookmarks();
  while (kx_bookmarks_count(store) > 0) kx_bookmarks_remove(store, kx_bookmarks_get(store, 0)->url);

  GtkWidget *popover = kx_bookmarks_popover_new(tab, tab->bookmarks_button);
  ASSERT_NE(popover, nullptr);
  std::vector<std::string> labels = label_texts(popover);
  EXPECT_EQ(labels, (std::vector<std::string>{"Bookmarks",
                                              "No bookmarks yet — star a page to add one."}));
  // A popover belongs to the widget it is attached to, and unparenting releases it. A new one is
  // built after the bookmarks are added.
  gtk_widget_unparent(popover);

  kx_bookmarks_add(store, "about:blank#one", "One");
  kx_bookmarks_add(store, "about:blank#two", "Two");
  popover = kx_bookmarks_popover_new(tab, tab->bookmarks_button);
  gtk_popover_popup(GTK_POPOVER(popover));
  labels = label_texts(popover);
  EXPECT_EQ(labels, (std::vector<std::string>{"Bookmarks", "One", "about:blank#one", "Two",
                                              "about:blank#two"}));
  // Delete the first: the store and its file lose it, the row goes, the
  // popover stays.
  GtkWidget *remove = button_with_tooltip(popover, "Delete bookmark", 0);
  ASSERT_NE(remove, nullptr);
  g_signal_emit_by_name(remove, "clicked");
  EXPECT_EQ(kx_bookmarks_contains(kx_app_bookmarks(), "about:blank#one"), 0);
  // The whole file is compared, one line per bookmark with URL, tab and title, so the removal must
  // have been written before the click returned.
  EXPECT_EQ(read_file(kx_app_bookmarks()->path), "about:blank#two\tTwo\n");
  labels = label_texts(popover);
  EXPECT_EQ(labels, (std::vector<std::string>{"Bookmarks", "Two", "about:blank#two"}));
  EXPECT_TRUE(gtk_widget_get_visible(popover));
  // Open loads the bookmark in the tab and closes the popover.
  GtkWidget *open = button_with_tooltip(popover, "Open in this window", 0);
  ASSERT_NE(open, nullptr);
  g_signal_emit_by_name(open, "clicked");
  EXPECT_STREQ(kx_window_current_url(tab), "about:blank#two");
  EXPECT_FALSE(gtk_widget_get_visible(popover));
  wait_until([tab] { return !tab->busy; });
  // A new window on a bookmark.
  popover = kx_bookmarks_popover_new(tab, tab->bookmarks_button);
  GtkWidget *window = button_with_tooltip(popover, "Open in a new window", 0);
  ASSERT_NE(window, nullptr);
  // Taken just before the click, so the comparison counts only the window which that click adds.
  guint before = g_list_length(gtk_application_get_windows(app));
  g_signal_emit_by_name(window, "clicked");
  EXPECT_EQ(g_list_length(gtk_application_get_windows(app)), before + 1);
  GtkWindow *fresh = gtk_application_get_active_window(app);
  // In the new window the address is expected in two parts, "about:blank" as the current URL and
  // "two" as the tab's fragment, whereas the existing tab above reported both together.
  EXPECT_STREQ(kx_window_current_url(kx_browser_active_tab(fresh)), "about:blank");
  EXPECT_STREQ(kx_browser_active_tab(fresh)->fragment, "two");
  gtk_widget_unparent(popover);
  kx_app_bookmarks_shutdown();
}

}  // namespace
