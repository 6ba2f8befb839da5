// The media hand-off: which URLs may go to a player, the player found on
// PATH started with an argument vector (a stub player records what it
// got), the alert when no player and no system handler exist, and the
// open-URI handler that opens the alert's web site in a new tab.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "shell/shell_internal.h"
#include "tests/shell/gui_env.h"

namespace {

using kx_gui_test::wait_until;

std::string root_dir(const char *name) {
  std::string dir = std::string(g_getenv("XDG_CACHE_HOME")) + "/" + name;
  g_mkdir_with_parents(dir.c_str(), 0700);
  return dir;
}

std::string read_file(const std::string &path) {
  char *text = NULL;
  if (!g_file_get_contents(path.c_str(), &text, NULL, NULL)) return "";
  std::string out(text);
  g_free(text);
  return out;
}

// A folder holding stub players named `names`; each writes its own path,
// its argument count and its arguments, one a line, then "end", to
// <folder>/<name>.out. Only shell built-ins: PATH holds nothing else.
std::string stub_players(const char *folder, std::vector<const char *> names) {
  std::string dir = root_dir(folder);
  for (const char *name : names) {
    std::string path = dir + "/" + name;
    std::string script = "#!/bin/sh\n{ printf '%s\\n' \"$0\" \"$#\"; for a in \"$@\"; do printf "
                         "'%s\\n' \"$a\"; done; printf 'end\\n'; } > '" +
                         dir + "/" + name + ".out'\n";
    g_file_set_contents(path.c_str(), script.c_str(), -1, NULL);
    chmod(path.c_str(), 0755);
  }
  return dir;
}

// Players are looked for on PATH: each test sets its own and puts the
// original back.
struct MediaEnv {
  std::string path = g_getenv("PATH") ? g_getenv("PATH") : "";
  ~MediaEnv() { g_setenv("PATH", path.c_str(), TRUE); }
  MediaEnv() {
    // No desktop files and no default applications: the system handler
    // knows no program for any URL.
    std::string empty = std::string(g_getenv("XDG_CACHE_HOME") ? g_getenv("XDG_CACHE_HOME") : "/nonexistent") + "/empty";
    g_setenv("XDG_DATA_DIRS", empty.c_str(), TRUE);
    g_setenv("XDG_CONFIG_DIRS", empty.c_str(), TRUE);
  }
};

TEST(MediaHandOff, RefusesUrlsThatCouldBeOptionsOrCommands) {
  MediaEnv env;
  std::string dir = stub_players("refuse-bin", {"vlc"});
  g_setenv("PATH", dir.c_str(), TRUE);
  std::string long_url = "https://a.example/" + std::string(8200, 'a');
  const char *refused[] = {
      "",
      "-http://a.example/v.mp4",
      "--play-and-exit",
      "ftp://a.example/v.mp4",
      "rtsp://a.example/live",
      "blob:https://a.example/1",
      "file:/tmp/v.mp4",
      "javascript:alert(1)",
      "HTTP://a.example/v.mp4",
      "https://a.example/v.mp4\n--extraintf=lua",
      "https://a.example/\x01v.mp4",
      "https://a.example/\x7fv.mp4",
      "https://a.example/v.mp4\t",
      long_url.c_str(),
  };
  EXPECT_EQ(kx_media_url_allowed(NULL), 0);
  EXPECT_EQ(kx_media_launch_external(NULL, NULL, 1, 0), 0);
  for (const char *url : refused) {
    EXPECT_EQ(kx_media_url_allowed(url), 0) << url;
    EXPECT_EQ(kx_media_launch_external(NULL, url, 1, 0), 0) << url;
  }
  g_usleep(100000);
  EXPECT_FALSE(g_file_test((dir + "/vlc.out").c_str(), G_FILE_TEST_EXISTS));
  const char *allowed[] = {"http://a.example/v.mp4", "https://a.example/watch?v=1&t=2",
                           "file:///tmp/a%20b.mp3"};
  for (const char *url : allowed) EXPECT_EQ(kx_media_url_allowed(url), 1) << url;
}

TEST(MediaHandOff, StartsTheFirstPlayerOnPathWithTheUrlAsItsOneArgument) {
  MediaEnv env;
  struct Case {
    const char *folder;
    std::vector<const char *> players;
    const char *expect;  // the player that ran
  } cases[] = {
      {"both-bin", {"vlc", "mpv"}, "vlc"},
      {"mpv-bin", {"mpv"}, "mpv"},
  };
  const char *url = "https://media.example/a b;$(touch x)`id`.mp4?x='1'";
  for (const Case &c : cases) {
    std::string dir = stub_players(c.folder, c.players);
    g_setenv("PATH", dir.c_str(), TRUE);
    EXPECT_EQ(kx_media_launch_external(NULL, url, 1, 0), 1);
    std::string out = dir + "/" + c.expect + ".out";
    ASSERT_TRUE(wait_until([&] { return read_file(out).find("end\n") != std::string::npos; }))
        << c.folder;
    EXPECT_EQ(read_file(out), dir + "/" + c.expect + "\n1\n" + url + "\nend\n");
    for (const char *p : c.players) {
      if (strcmp(p, c.expect) != 0) {
        EXPECT_FALSE(g_file_test((dir + "/" + p + ".out").c_str(), G_FILE_TEST_EXISTS));
      }
    }
  }
  // A streaming page goes over by its own URL the same way.
  std::string dir = stub_players("page-bin", {"mpv"});
  g_setenv("PATH", dir.c_str(), TRUE);
  EXPECT_EQ(kx_media_launch_external(NULL, "https://stream.example/watch", 0, 1), 1);
  ASSERT_TRUE(wait_until([&] { return read_file(dir + "/mpv.out").find("end\n") != std::string::npos; }));
  EXPECT_NE(read_file(dir + "/mpv.out").find("https://stream.example/watch\n"), std::string::npos);
}

struct opened {
  GtkWindow *window;
  std::string uri;
  int calls;
} g_opened;

void record_open(GtkWindow *window, const char *uri) {
  g_opened.window = window;
  g_opened.uri = uri ? uri : "";
  g_opened.calls++;
}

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
  g_object_get(alert, property, &text, NULL);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

TEST(MediaHandOff, WithoutPlayerOrHandlerOffersThePlayersSite) {
  KX_REQUIRE_GTK();
  MediaEnv env;
  std::string dir = root_dir("no-players");
  g_setenv("PATH", dir.c_str(), TRUE);
  kx_media_set_open_uri_handler(record_open);
  g_opened = {};

  // Choosing the first button opens the site through the handler.
  GtkWidget *window = gtk_window_new();
  gtk_window_present(GTK_WINDOW(window));
  EXPECT_EQ(kx_media_launch_external(GTK_WINDOW(window), "https://a.example/v.mp4", 1, 0), 0);
  GtkMessageDialog *alert = find_alert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert_text(alert, "text"), "No media player was found.");
  EXPECT_EQ(alert_text(alert, "secondary-text"),
            "Kestrava plays video by handing the link to an external player. Install VLC to "
            "play this content.");
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(alert)), GTK_WINDOW(window));
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(alert)));
  gtk_dialog_response(GTK_DIALOG(alert), 0);
  EXPECT_EQ(g_opened.calls, 1);
  EXPECT_EQ(g_opened.window, GTK_WINDOW(window));
  EXPECT_EQ(g_opened.uri, "https://www.videolan.org/vlc/");
  wait_until([] { return find_alert() == NULL; });

  // Close opens nothing; an audio medium and a streaming page say so.
  kx_media_launch_external(GTK_WINDOW(window), "file:///tmp/a.mp3", 0, 0);
  alert = find_alert();
  ASSERT_NE(alert, nullptr);
  EXPECT_NE(alert_text(alert, "secondary-text").find("plays audio"), std::string::npos);
  gtk_dialog_response(GTK_DIALOG(alert), 1);
  EXPECT_EQ(g_opened.calls, 1);
  wait_until([] { return find_alert() == NULL; });

  // The window closed while the alert is open: the first button opens
  // nothing.
  kx_media_launch_external(GTK_WINDOW(window), "https://a.example/live", 1, 1);
  alert = find_alert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert_text(alert, "text"), "This looks like a streaming page.");
  g_object_ref(alert);
  gtk_window_set_transient_for(GTK_WINDOW(alert), NULL);
  gtk_window_destroy(GTK_WINDOW(window));
  gtk_dialog_response(GTK_DIALOG(alert), 0);
  EXPECT_EQ(g_opened.calls, 1);
  g_object_unref(alert);
  wait_until([] { return find_alert() == NULL; });
  kx_media_set_open_uri_handler(NULL);
}

TEST(MediaHandOff, OpenUriHandlerAddsATabWithoutActivatingIt) {
  KX_REQUIRE_GTK();
  kx_config_init();
  kx_net_init();
  kx_app_set_home_url("about:start");
  GtkApplication *app = kx_app_new();
  ASSERT_TRUE(g_application_register(G_APPLICATION(app), NULL, NULL));
  kx_window_open(app, "about:blank");
  GtkWindow *shell = GTK_WINDOW(gtk_application_get_windows(app)->data);
  kx_window *first = kx_browser_active_tab(shell);
  ASSERT_NE(first, nullptr);
  kx_media_open_uri_cb(shell, "about:blank#site");
  kx_media_open_uri_cb(shell, "");
  kx_media_open_uri_cb(NULL, "about:blank");
  GPtrArray *tabs = kx_browser_tabs(shell);
  ASSERT_EQ(tabs->len, 3u);
  EXPECT_EQ(kx_browser_active_tab(shell), first);
  // A new page's history entry has no fragment; the fragment waits to be scrolled to.
  EXPECT_STREQ(kx_window_current_url((kx_window *)tabs->pdata[1]), "about:blank");
  EXPECT_STREQ(((kx_window *)tabs->pdata[1])->fragment, "site");
  EXPECT_STREQ(kx_window_current_url((kx_window *)tabs->pdata[2]), "about:start");
  gtk_window_destroy(shell);
  wait_until([app] { return gtk_application_get_windows(app) == NULL; });
  g_object_unref(app);
}

}  // namespace
