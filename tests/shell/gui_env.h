// Window tests run against a virtual X server of their own: the first test
// that needs a display starts Xvfb (which picks a free display number
// itself and reports it, so parallel test processes never race for one),
// and the process talks to it through DISPLAY. Every GUI test binary also
// gets the cairo renderer (stable pixels), KX_ALLOW_ROOT, and XDG folders
// of its own that are removed when it ends. Without Xvfb the tests skip.
#pragma once

#include <glib.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/support/xvfb.h"

namespace kx_gui_test {

inline std::string &tmp_root() {
  static std::string root;
  return root;
}

inline void cleanup(void) {
  kx_xvfb_test::stop_server();
  if (!tmp_root().empty()) {
    std::string cmd = "rm -rf '" + tmp_root() + "'";
    (void)!system(cmd.c_str());
  }
}

// The process-wide environment, set before any test runs.
struct env_setup {
  env_setup() {
    g_setenv("GSK_RENDERER", "cairo", TRUE);
    g_setenv("GDK_BACKEND", "x11", TRUE);
    g_setenv("KX_ALLOW_ROOT", "1", TRUE);
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
    char *root = g_dir_make_tmp("kx-gui-XXXXXX", NULL);
    if (!root) return;
    tmp_root() = root;
    static const char *const dirs[][2] = {{"XDG_RUNTIME_DIR", "run"},
                                          {"XDG_CACHE_HOME", "cache"},
                                          {"XDG_CONFIG_HOME", "config"},
                                          {"XDG_DATA_HOME", "data"}};
    for (const auto &d : dirs) {
      char *path = g_build_filename(root, d[1], NULL);
      g_mkdir_with_parents(path, 0700);
      g_setenv(d[0], path, TRUE);
      g_free(path);
    }
    g_setenv("HOME", root, TRUE);
    g_free(root);
    atexit(cleanup);
  }
};
inline env_setup g_env_setup;

// Starts Xvfb once; 1 when DISPLAY names a running virtual server.
inline int start_xvfb(void) { return kx_xvfb_test::start("1280x1024x24"); }

// 1 when GTK is initialised on the virtual display.
inline int gtk_ready(void) {
  static int state = -1;
  if (state >= 0) return state;
  state = start_xvfb() && gtk_init_check() ? 1 : 0;
  return state;
}

// Runs the default main context until `done` says so, at most `limit_ms`
// (a guard against a hang, not a speed goal). Returns the last answer.
template <typename F>
int wait_until(F done, int limit_ms = 20000) {
  int64_t end = g_get_monotonic_time() + (int64_t)limit_ms * 1000;
  while (!done()) {
    if (g_get_monotonic_time() > end) return 0;
    g_main_context_iteration(NULL, FALSE);
    if (!g_main_context_pending(NULL)) g_usleep(1000);
  }
  return 1;
}

// Destroys every window of the application and waits until they are gone.
inline void close_windows(GtkApplication *app) {
  GList *windows = g_list_copy(gtk_application_get_windows(app));
  for (GList *w = windows; w; w = w->next) gtk_window_destroy(GTK_WINDOW(w->data));
  g_list_free(windows);
  wait_until([app] { return gtk_application_get_windows(app) == NULL; });
}

// The text on the widget's clipboard, "<none>" when it cannot be read.
inline std::string clipboard_text(GtkWidget *widget) {
  struct read_state {
    int done;
    char *text;
  } state = {0, NULL};
  gdk_clipboard_read_text_async(
      gtk_widget_get_clipboard(widget), NULL,
      [](GObject *source, GAsyncResult *result, gpointer data) {
        read_state *s = (read_state *)data;
        s->text = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, NULL);
        s->done = 1;
      },
      &state);
  wait_until([&] { return state.done; }, 5000);
  std::string out = state.text ? state.text : "<none>";
  g_free(state.text);
  return out;
}

}  // namespace kx_gui_test

#define KX_REQUIRE_GTK()                                                        \
  do {                                                                          \
    if (!kx_gui_test::gtk_ready()) GTEST_SKIP() << "no virtual X server (Xvfb)"; \
  } while (0)
