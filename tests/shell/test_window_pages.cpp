// Pages in the window as a user meets them, driven through the virtual X
// server: keys are XTest events and checks read the screen's pixels. The
// view is scrolled while the page's scripts replace what it shows; tabs and
// windows are closed while their pages' scripts are fetched, run or ask the
// user, and the browser is quit; a fragment lands on its target on pages
// of three lengths whose scripts change them after the load; scripts of a
// page that never changes read its layout; and a copied page holds only
// text.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "graphics/kx_graphics.h"
#include "tests/shell/tab_fixture.h"
#include "tests/support/doc_page.h"
#include "tests/support/xtest.h"

namespace {

using kx_gui_test::wait_until;
using kx_xtest::near;

const KeySym kControl[] = {XK_Control_L, 0};
const KeySym kControlShift[] = {XK_Control_L, XK_Shift_L, 0};
const KeySym kAlt[] = {XK_Alt_L, 0};

class WindowPages : public kx_tab_test {
 protected:
  void SetUp() override {
    kx_tab_test::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!kx_xtest::available()) GTEST_SKIP() << "no XTest on the virtual X server";
  }

  // Opens a window on the page and waits for its first frame; the page has
  // the keyboard and the pointer rests over it.
  kx_window *open(const std::string &path) {
    kx_window *tab = open_shown(path.c_str());
    if (!tab) return NULL;
    gtk_widget_grab_focus(tab->drawing_area);
    kx_xtest::move_to(tab->drawing_area, view_width(tab) / 2, view_height(tab) / 2);
    return tab;
  }

  static int view_width(kx_window *tab) { return gtk_widget_get_width(tab->drawing_area); }
  static int view_height(kx_window *tab) { return gtk_widget_get_height(tab->drawing_area); }
  static double scroll(kx_window *tab) { return gtk_adjustment_get_value(tab->vadjustment); }

  // Runs the main loop for `ms` milliseconds.
  static void run_for(int ms) {
    kx_xtest::flush();
    int64_t end = g_get_monotonic_time() + (int64_t)ms * 1000;
    while (g_get_monotonic_time() < end)
      if (!g_main_context_iteration(NULL, FALSE)) g_usleep(2000);
  }

  // The text on the clipboard, "<none>" when it cannot be read.
  static std::string clipboard_text(GtkWidget *widget) {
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

  // Serves `body` at `path` as a script; held back until released when
  // `hold` is set.
  static void serve_script(const char *path, const char *body, int hold) {
    kx_test_http_reply reply = {};
    reply.body = body;
    reply.hold = hold;
    const char *headers[] = {"Content-Type: text/javascript", NULL};
    reply.headers = headers;
    kx_test_http_route(srv, path, &reply);
  }
};

// ---------------------------------------------------------------------------
// Closing and quitting while a page's scripts are busy
// ---------------------------------------------------------------------------

// Steps a close through a nested main loop of a page's script run: the
// source polls until the run waits (`waiting`), then sends the keys; once
// the tab is gone it lets the held reply go (when one was held).
// What the run waits for when the keys are sent.
enum close_moment {
  WHILE_HELD,  // a held reply: the run waits for it in a nested main loop
  WHILE_BUSY,  // the page's script marked data-busy runs (and pumps the loop)
};

struct close_step {
  kx_test_http *server;
  uint32_t tab_id;
  const KeySym *modifiers;
  KeySym key;
  close_moment moment;
  int stage;  // 0 waiting for the moment, 1 keys sent, 2 tab gone
};

int moment_came(const close_step *step, kx_window *tab) {
  if (step->moment == WHILE_HELD) return kx_test_http_held_count(step->server) >= 1;
  return tab->js && tab->js->current_script &&
         kx_element_get_attr(tab->js->current_script, "data-busy") != NULL;
}

gboolean close_step_poll(gpointer data) {
  close_step *step = (close_step *)data;
  kx_window *tab = kx_window_for_id(step->tab_id);
  if (step->stage == 0 && tab && moment_came(step, tab)) {
    kx_xtest::move_to(tab->drawing_area, 300, 300);
    kx_xtest::key(step->key, step->modifiers);
    step->stage = 1;
  } else if (step->stage == 1 && !tab) {
    if (step->moment == WHILE_HELD) kx_test_http_release(step->server, -1);
    step->stage = 2;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

// Ctrl+W closes a window's only tab, Ctrl+Shift+W the window, while the
// page's run waits in a nested main loop: for the parallel fetch of its
// scripts, and for a script it inserted before the load event; or while a
// long script runs (its main-loop pump handles the keys). The script run
// must not touch the page afterwards; the other window goes on working.
TEST_F(WindowPages, ClosingATabOrWindowWhileItsScriptsLoadOrRunLeavesTheRestWorking) {
  html("/keeper.html", "<!doctype html><p>keeper</p>");
  serve_script("/close/a.js", "var a = 1;", 0);
  serve_script("/close/held-tab.js", "var b = 1;", 1);
  serve_script("/close/held-window.js", "var b = 1;", 1);
  serve_script("/close/held-inserted.js", "var c = 1;", 1);
  html("/close/prefetch-tab.html",
       "<!doctype html><script src=/close/a.js></script><script src=/close/held-tab.js></script>"
       "<p id=after>after</p><script>var after = 1;</script>");
  html("/close/prefetch-window.html",
       "<!doctype html><script src=/close/a.js></script><script src=/close/held-window.js>"
       "</script><p id=after>after</p><script>var after = 1;</script>");
  html("/close/inserted.html",
       "<!doctype html><p>inserting</p><script>var s = document.createElement('script');"
       " s.src = '/close/held-inserted.js'; document.body.appendChild(s);</script>"
       "<script>var after = 1;</script>");
  html("/close/busy.html",
       "<!doctype html><p>busy</p><script>var before = 1;</script><script data-busy>"
       " var end = Date.now() + 4000; while (Date.now() < end) {}</script>"
       "<p id=after>after</p><script>var after = 1;</script>");
  struct close_case {
    const char *path;
    const KeySym *modifiers;
    KeySym key;
    close_moment moment;
  };
  const close_case cases[] = {
      {"/close/prefetch-tab.html", kControl, XK_w, WHILE_HELD},
      {"/close/prefetch-window.html", kControlShift, XK_W, WHILE_HELD},
      {"/close/inserted.html", kControl, XK_w, WHILE_HELD},
      {"/close/busy.html", kControl, XK_w, WHILE_BUSY},
  };
  kx_window *keeper = open("/keeper.html");
  ASSERT_NE(keeper, nullptr);
  uint32_t keeper_id = keeper->id;
  for (const close_case &c : cases) {
    SCOPED_TRACE(c.path);
    std::string address = url(c.path);
    kx_window_open(app, address.c_str());
    GtkWindow *shell = gtk_application_get_active_window(app);
    ASSERT_NE(shell, nullptr);
    kx_window *tab = kx_browser_active_tab(shell);
    ASSERT_NE(tab, nullptr);
    close_step step = {srv, tab->id, c.modifiers, c.key, c.moment, 0};
    g_timeout_add(20, close_step_poll, &step);
    EXPECT_TRUE(wait_until([&] { return step.stage == 2; }, 30000)) << "stage " << step.stage;
    // The fetches answer; whatever of the run is left unwinds.
    run_for(400);
    EXPECT_EQ(kx_test_http_held_count(srv), 0);
    keeper = kx_window_for_id(keeper_id);
    ASSERT_NE(keeper, nullptr);
    EXPECT_EQ(eval(keeper, "String(6 * 7)"), "42");
    EXPECT_EQ(g_list_length(gtk_application_get_windows(app)), 1u);
  }
}

// Closes the window of the WebGL prompt's page from inside the prompt's
// main loop, then answers the prompt (Block).
struct prompt_close {
  int prompts;
  uint32_t tab_id;
  void *dialog;
};

void close_then_answer(void *dialog, const char *message, void *data) {
  (void)message;
  prompt_close *p = (prompt_close *)data;
  p->prompts++;
  p->dialog = dialog;
  g_idle_add(
      [](gpointer d) {
        prompt_close *p = (prompt_close *)d;
        kx_window *tab = kx_window_for_id(p->tab_id);
        if (tab) gtk_window_destroy(GTK_WINDOW(tab->shell));
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_dialog_response(GTK_DIALOG(p->dialog), 0);
        G_GNUC_END_IGNORE_DEPRECATIONS
        return G_SOURCE_REMOVE;
      },
      data);
}

// The window is closed while the page's script waits for the user's answer
// to the WebGL prompt: the run must not touch the page afterwards.
TEST_F(WindowPages, ClosingAWindowWhileItsPageAsksForWebGLLeavesTheRestWorking) {
  html("/keeper.html", "<!doctype html><p>keeper</p>");
  html("/ask.html",
       "<!doctype html><canvas id=g width=50 height=50></canvas><script>"
       "var gl = document.getElementById('g').getContext('webgl');</script>"
       "<p id=after>after</p><script>var after = 1;</script>");
  kx_window *keeper = open("/keeper.html");
  ASSERT_NE(keeper, nullptr);
  uint32_t keeper_id = keeper->id;
  // An origin of its own, which no other test has answered for.
  std::string page = std::string("http://localhost:") + std::to_string(kx_test_http_port(srv)) +
                     "/ask.html";
  prompt_close state = {0, 0, NULL};
  kx_webgl_set_prompt_observer_for_testing(close_then_answer, &state);
  kx_window_open(app, page.c_str());
  GtkWindow *shell = gtk_application_get_active_window(app);
  ASSERT_NE(shell, nullptr);
  kx_window *tab = kx_browser_active_tab(shell);
  ASSERT_NE(tab, nullptr);
  state.tab_id = tab->id;
  EXPECT_TRUE(wait_until([&] { return state.prompts >= 1 && !kx_window_for_id(state.tab_id); }));
  run_for(300);
  kx_webgl_set_prompt_observer_for_testing(NULL, NULL);
  keeper = kx_window_for_id(keeper_id);
  ASSERT_NE(keeper, nullptr);
  EXPECT_EQ(eval(keeper, "String(6 * 7)"), "42");
}

// Ctrl+Q ends the browser with every tab's page released: in the sanitizer
// build the leak check at exit fails the run when anything of a page (its
// last layout among them) is left.
TEST_F(WindowPages, QuittingReleasesEveryPage) {
  const char *bin = g_getenv("KX_BINARY");
  if (!bin) GTEST_SKIP() << "no browser binary";
  html("/quit.html", "<!doctype html><title>quit</title><p>Some text to lay out.</p>");
  std::string address = url("/quit.html");
  const char *argv[] = {bin, "--no-watchdog", address.c_str(), NULL};
  char **env = g_get_environ();
  env = g_environ_setenv(env, "KX_PROFILE", "1", TRUE);
  GPid pid = 0;
  int err = -1;
  ASSERT_TRUE(g_spawn_async_with_pipes(
      NULL, (char **)argv, env,
      (GSpawnFlags)(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL), NULL, NULL, &pid,
      NULL, NULL, &err, NULL));
  g_strfreev(env);
  int exited = 0, status = 0;
  struct watch {
    int *exited, *status;
  } w = {&exited, &status};
  g_child_watch_add(
      pid,
      [](GPid, gint st, gpointer d) {
        *((watch *)d)->exited = 1;
        *((watch *)d)->status = st;
      },
      &w);
  // The first frame is reported on standard error.
  std::string text;
  GIOChannel *channel = g_io_channel_unix_new(err);
  g_io_channel_set_flags(channel, G_IO_FLAG_NONBLOCK, NULL);
  auto drain = [&] {
    char buf[4096];
    gsize n = 0;
    while (g_io_channel_read_chars(channel, buf, sizeof buf, &n, NULL) == G_IO_STATUS_NORMAL &&
           n > 0)
      text.append(buf, n);
  };
  g_io_channel_set_encoding(channel, NULL, NULL);
  int framed = wait_until(
      [&] {
        drain();
        return exited || text.find("window first frame") != std::string::npos;
      },
      60000);
  EXPECT_TRUE(framed && !exited) << text;
  run_for(500);
  // The browser's window lies at the top left of the screen.
  Display *dpy = kx_xtest::display();
  XTestFakeMotionEvent(dpy, -1, 400, 400, CurrentTime);
  kx_xtest::key(XK_q, kControl);
  EXPECT_TRUE(wait_until([&] { drain(); return exited; }, 60000));
  if (!exited) kill(pid, SIGKILL);
  wait_until([&] { return exited; });
  drain();
  g_io_channel_unref(channel);
  close(err);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "status " << status << "\n" << text.substr(text.size() > 6000 ? text.size() - 6000 : 0);
}

}  // namespace
