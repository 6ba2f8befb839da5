// Pages in the window as a user meets them, driven through the virtual X
// server: keys are XTest events and checks read the screen's pixels. The
// view is scrolled while the page's scripts replace what it shows; tabs and
// windows are closed while their pages' scripts are fetched, run or ask the
// user, and the browser is quit; a fragment lands on its target on pages
// of three lengths whose scripts change them after the load; scripts of a
// page that never changes read its layout; and a copied page holds only
// text. A page whose script loops in a builtin is stopped by its budget
// while the window keeps answering.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "graphics/kx_graphics.h"
#include "script/context_record.h"  // the test waits on the context's pump flag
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
// Painting while scripts free what the view showed
// ---------------------------------------------------------------------------

// A documentation page whose scripts replace its article and change its
// sidebar every few milliseconds after the load, while the user jumps
// through it with End, Page_Up, Page_Down and Home: every frame until the
// next layout paints the tree laid out before the latest change, whose
// nodes the scripts have taken out of the document and dropped. None of
// them may be freed while that tree names them (the sanitizer build
// reports any read of a freed node). Once the scripts stop, the view shows
// their last article.
TEST_F(WindowPages, ScrollingWhileScriptsReplaceThePageReadsNoFreedNode) {
  const char *script =
      "<script>addEventListener('load', function () {"
      " var main = document.querySelector('main'), side = document.querySelector('aside ul');"
      // The article is built again by the script, and laid out at once.
      " main.innerHTML = main.innerHTML + '';"
      " window.top0 = main.querySelector('h2').offsetTop;"
      " var sections = main.querySelectorAll('section'), start = Date.now(); window.round = 0;"
      " var timer = setInterval(function () {"
      "  round++;"
      "  var at = round % 2 ? round % 4 : sections.length - 1 - round % 4;"
      "  var old = sections[at], made = document.createElement('section');"
      "  made.innerHTML = old.innerHTML.replace(/Section /g, 'Section ' + round + '.');"
      "  old.replaceWith(made);"
      "  sections = main.querySelectorAll('section');"
      "  var items = side.children;"
      "  if (items.length > 1) items[round % items.length].remove();"
      "  side.appendChild(document.createElement('li')).textContent = 'new ' + round;"
      "  if (Date.now() - start > 2500) {"
      "   clearInterval(timer);"
      "   main.innerHTML = '<div id=done style=\"height:3000px;background:rgb(30,140,200)\"></div>';"
      "   window.finished = 1;"
      "  }"
      " }, 8);"
      "});</script>";
  html("/churn.html", kx_doc_page_html(1500, "<style>" + kx_doc_page_css() + "</style>" + script));
  kx_window *tab = open("/churn.html");
  ASSERT_NE(tab, nullptr);
  ASSERT_NE(tab->js, nullptr);
  const KeySym keys[] = {XK_End, XK_Page_Up, XK_Page_Down, XK_Home};
  int sent = 0;
  int64_t limit = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
  while (eval(tab, "String(window.finished)") != "1" && g_get_monotonic_time() < limit) {
    kx_xtest::key(keys[sent++ % 4]);
    run_for(60);
  }
  EXPECT_EQ(eval(tab, "String(window.finished)"), "1");
  EXPECT_GE(sent, 8);
  kx_xtest::key(XK_Home);
  // The last article, laid out, at the top of the main column.
  kx_box *done = NULL;
  EXPECT_TRUE(wait_until(
      [&] {
        done = tab->root ? kx_box_find_by_id(tab->root, "done") : NULL;
        return done && scroll(tab) == 0 &&
               near(kx_xtest::pixel(tab->drawing_area, done->x + 20, done->y + 20), 0x1E8CC8);
      },
      10000));
}

// Typing into an editable element replaces what it holds, elements a
// script put there included: the page's input listener hit-tests and
// measures at once, and must find the new tree, not the one that named the
// replaced elements.
TEST_F(WindowPages, TypingOverElementsAScriptPutInAnEditableReadsNoFreedNode) {
  html("/editable.html",
       "<!doctype html><style>body{margin:0}#e{font-size:30px;width:600px;height:200px;"
       "background:rgb(240,240,200)}b{display:inline-block;width:300px;height:80px;"
       "background:rgb(200,40,40)}</style><div id=e contenteditable>start</div>"
       "<script>var e = document.getElementById('e'), seen = [];"
       "e.addEventListener('focus', function () {"
       " e.appendChild(document.createElement('b')).textContent = 'bold';"
       " window.filled = e.getBoundingClientRect().height; });"
       "e.addEventListener('input', function () {"
       " var at = document.elementFromPoint(100, 60);"
       " seen.push((at ? at.nodeName : 'none') + ':' + e.getBoundingClientRect().height); });"
       "</script>");
  kx_window *tab = open("/editable.html");
  ASSERT_NE(tab, nullptr);
  ASSERT_TRUE(kx_xtest::move_to(tab->drawing_area, 100, 60));
  kx_xtest::click(1);
  ASSERT_TRUE(wait_until([&] { return eval(tab, "String(window.filled)") == "200"; }, 10000));
  // The bold box is laid out and painted before the keys.
  ASSERT_TRUE(wait_until(
      [&] { return near(kx_xtest::pixel(tab->drawing_area, 100, 60), 0xC82828); }, 10000));
  kx_xtest::key(XK_x);
  kx_xtest::key(XK_y);
  EXPECT_TRUE(wait_until([&] { return eval(tab, "String(seen.length)") == "2"; }, 10000));
  EXPECT_EQ(eval(tab, "seen.join()"), "DIV:200,DIV:200");
}

// ---------------------------------------------------------------------------
// Closing and quitting while a page's scripts are busy
// ---------------------------------------------------------------------------

// Steps a close through a nested main loop of a page's script run: the
// source polls until the run waits (`waiting`), then sends the keys; once
// the tab is gone it lets the held reply go (when one was held).
// What the run waits for when the keys are sent.
enum close_moment {
  WHILE_HELD,  // a held reply: the run waits for it in a nested main loop
  WHILE_BUSY,  // the page's busy script runs (and pumps the loop): it marked the root data-busy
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
  // The busy script marks the root element first thing.
  kx_node *root = tab->document ? kx_node_find_first_element(tab->document, "html") : NULL;
  return root && kx_element_get_attr(root, "data-busy") != NULL;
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
       "<!doctype html><p>busy</p><script>var before = 1;</script><script>"
       " document.documentElement.setAttribute('data-busy', '');"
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

// Looks, every 20 ms of the main loop, whether the looping page's loop
// runs (the page marked its root element, and its context pumps the main
// loop from the interrupt handler): each such turn is counted, and the
// other window's page is asked for a sum.
struct pump_watch {
  uint32_t looping_id, keeper_id;
  int turns_in_pump;
  int keeper_answers;  // sums the keeper's page gave during those turns
};

gboolean watch_pump(gpointer data) {
  pump_watch *w = (pump_watch *)data;
  kx_window *looping = kx_window_for_id(w->looping_id);
  kx_node *root = looping && looping->document
                      ? kx_node_find_first_element(looping->document, "html")
                      : NULL;
  if (root && kx_element_get_attr(root, "data-loop") && looping->js && looping->js->in_pump) {
    w->turns_in_pump++;
    kx_window *keeper = kx_window_for_id(w->keeper_id);
    char *sum = keeper && keeper->js ? kx_js_eval_source(keeper->js, "String(6 * 7)", "watch") : NULL;
    if (sum && strcmp(sum, "42") == 0) w->keeper_answers++;
    g_free(sum);
  }
  return G_SOURCE_CONTINUE;
}

// A page whose script spends its time in one costly builtin, for ever
// (slices of a 1,000,000-element array), under a ten-second budget. The
// engine polls only at calls and backward jumps and read the clock once
// every 10,000 polls, so the window stopped answering until the budget
// was seen, minutes later with larger arrays (and the hang monitor then
// aborted the browser, every tab with it). While the script runs the
// window answers (the main loop turns, and the other window's page runs
// scripts), the budget stops the script, the page's next script runs and
// the page goes on.
TEST_F(WindowPages, APageLoopingInABuiltinIsStoppedAndTheWindowAnswersMeanwhile) {
  int32_t saved_budget = kx_config_get()->js_eval_budget_ms;
  kx_config_mut()->js_eval_budget_ms = 10000;
  html("/budget/keeper.html", "<!doctype html><p>keeper</p>");
  html("/budget/loop.html",
       "<!doctype html><p>loop</p>"
       "<script>var big = []; for (let i = 0; i < 1e6; i++) big.push(i);</script>"
       "<script>document.documentElement.setAttribute('data-loop', ''); for (;;) big.slice();"
       "</script>"
       "<script>var after = 1;</script>");
  kx_window *keeper = open("/budget/keeper.html");
  ASSERT_NE(keeper, nullptr);
  pump_watch watch = {0, keeper->id, 0, 0};
  std::string address = url("/budget/loop.html");
  kx_window_open(app, address.c_str());
  GtkWindow *shell = gtk_application_get_active_window(app);
  ASSERT_NE(shell, nullptr);
  kx_window *looping = kx_browser_active_tab(shell);
  ASSERT_NE(looping, nullptr);
  watch.looping_id = looping->id;
  guint source = g_timeout_add(20, watch_pump, &watch);
  int ran_on = wait_until([&] {
    kx_window *tab = kx_window_for_id(watch.looping_id);
    return tab && tab->js && eval(tab, "typeof after") == "number";
  }, 60000);
  g_source_remove(source);
  kx_config_mut()->js_eval_budget_ms = saved_budget;
  EXPECT_TRUE(ran_on);
  // A turn every 100 ms or more (each redraws the windows) of the ten
  // seconds the loop runs: about thirty on a busy machine, six or more
  // under the sanitizers; before, one or two, when the budget was seen at
  // last.
  EXPECT_GE(watch.turns_in_pump, 4);
  EXPECT_GE(watch.keeper_answers, 4);
  looping = kx_window_for_id(watch.looping_id);
  ASSERT_NE(looping, nullptr);
  EXPECT_EQ(kx_js_is_halted(looping->js), 0);
  EXPECT_EQ(eval(looping, "String(big.length)"), "1000000");
  keeper = kx_window_for_id(watch.keeper_id);
  ASSERT_NE(keeper, nullptr);
  EXPECT_EQ(eval(keeper, "String(6 * 7)"), "42");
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

// GLib's critical messages while a test runs: each one is a failure of the
// test (a source removed twice among them).
struct glib_criticals {
  guint handler = 0;
  std::vector<std::string> seen;
  glib_criticals() {
    handler = g_log_set_handler(
        "GLib", (GLogLevelFlags)(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
        [](const gchar *, GLogLevelFlags, const gchar *message, gpointer data) {
          ((glib_criticals *)data)->seen.push_back(message);
          ADD_FAILURE() << "GLib critical: " << message;
        },
        this);
  }
  ~glib_criticals() { g_log_remove_handler("GLib", handler); }
};

// Closes the window of a tab once the page's long callback (which marks
// the element "state" data-busy) pumps the main loop.
struct pump_close {
  uint32_t tab_id;
  int closed;
};

gboolean close_while_pumping(gpointer data) {
  pump_close *step = (pump_close *)data;
  kx_window *tab = kx_window_for_id(step->tab_id);
  if (!tab) {
    step->closed = 1;
    return G_SOURCE_REMOVE;
  }
  kx_node *state = tab->document ? kx_node_find_by_id(tab->document, "state") : NULL;
  if (!tab->js || !tab->js->in_pump || !state || !kx_element_get_attr(state, "data-busy"))
    return G_SOURCE_CONTINUE;
  gtk_window_destroy(GTK_WINDOW(tab->shell));
  step->closed = 1;
  return G_SOURCE_REMOVE;
}

// A window closed while its page's callback runs: a timer of a page whose
// scripts lay it out again and again, an IndexedDB request's handler, and
// a timer that asks for WebGL (the window goes while the prompt is open).
// Each main-loop source the context holds ends exactly once: no GLib
// critical says a source was removed that was not there (an id kept after
// its source ended may name another source by then).
TEST_F(WindowPages, ClosingAWindowInsideItsPagesCallbacksEndsEachSourceOnce) {
  html("/keeper.html", "<!doctype html><p>keeper</p>");
  // The long callbacks run until their window is closed (the guard only
  // bounds a failure).
  const char *busy =
      "document.getElementById('state').setAttribute('data-busy', '');"
      " var end = Date.now() + 20000; while (Date.now() < end) {}";
  std::string relayouts =
      std::string("<!doctype html><main><p id=state>relayouts</p></main><script>"
                  "var main = document.querySelector('main'), round = 0;"
                  "var timer = setInterval(function () {"
                  " round++;"
                  " main.appendChild(document.createElement('p')).textContent = 'round ' + round;"
                  " window.height = main.offsetHeight;"
                  " if (round == 30) { ") + busy + " }"
                  "}, 5);</script>";
  std::string database =
      std::string("<!doctype html><p id=state>database</p><script>"
                  "var open = indexedDB.open('d');"
                  "open.onupgradeneeded = function () { open.result.createObjectStore('s'); };"
                  "open.onsuccess = function () { document.body.appendChild("
                  "document.createElement('p')).textContent = 'opened'; ") + busy + " };</script>";
  html("/pump/relayouts.html", relayouts);
  html("/pump/database.html", database);
  kx_window *keeper = open("/keeper.html");
  ASSERT_NE(keeper, nullptr);
  uint32_t keeper_id = keeper->id;
  glib_criticals criticals;
  for (const char *path : {"/pump/relayouts.html", "/pump/database.html"}) {
    SCOPED_TRACE(path);
    std::string address = url(path);
    kx_window_open(app, address.c_str());
    kx_window *tab = kx_browser_active_tab(gtk_application_get_active_window(app));
    ASSERT_NE(tab, nullptr);
    pump_close step = {tab->id, 0};
    g_timeout_add(5, close_while_pumping, &step);
    EXPECT_TRUE(wait_until([&] { return step.closed; }, 30000));
    run_for(400);  // the closed context is freed from an idle callback
  }
  // The WebGL prompt of a timer: a server of its own gives an origin that
  // no test has answered for.
  kx_test_http_opts opts = {};
  kx_test_http *other = kx_test_http_start(&opts);
  ASSERT_NE(other, nullptr);
  kx_test_http_reply reply = {};
  reply.body =
      "<!doctype html><canvas id=g width=50 height=50></canvas><script>"
      "setTimeout(function () { window.gl = document.getElementById('g').getContext('webgl');"
      " document.body.appendChild(document.createElement('p')); }, 0);</script>";
  const char *headers[] = {"Content-Type: text/html", NULL};
  reply.headers = headers;
  kx_test_http_route(other, "/webgl.html", &reply);
  std::string page = std::string(kx_test_http_base_url(other)) + "/webgl.html";
  prompt_close state = {0, 0, NULL};
  kx_webgl_set_prompt_observer_for_testing(close_then_answer, &state);
  kx_window_open(app, page.c_str());
  kx_window *tab = kx_browser_active_tab(gtk_application_get_active_window(app));
  ASSERT_NE(tab, nullptr);
  state.tab_id = tab->id;
  EXPECT_TRUE(wait_until([&] { return state.prompts >= 1 && !kx_window_for_id(state.tab_id); }));
  run_for(400);
  kx_webgl_set_prompt_observer_for_testing(NULL, NULL);
  kx_test_http_stop(other);
  EXPECT_TRUE(criticals.seen.empty());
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

// ---------------------------------------------------------------------------
// Layout read by the scripts of a page that never changes
// ---------------------------------------------------------------------------

// A page whose scripts only read its layout (while it loads, at its
// DOMContentLoaded and load events and a moment later) gets the layout the
// window shows, at the view's width: when the view is exactly as wide as
// the configured width (so that the page is laid out once) and when it is
// not (so that a layout at the configured width would show in the widths
// read).
TEST_F(WindowPages, ScriptsOfAPageThatNeverChangesReadItsLayout) {
  const char *page =
       "<!doctype html><style>body{margin:0}#a{height:500px}#b{height:20px}</style>"
       "<div id=a></div><div id=b></div><script>var readings = [];"
       "function read(when) { var b = document.getElementById('b');"
       " readings.push(when + ':' + b.offsetTop + ':' + Math.round(b.getBoundingClientRect().top) +"
       " ':' + b.offsetWidth + ':' + Math.round(b.getBoundingClientRect().width));"
       " }"
       "read('parse'); addEventListener('DOMContentLoaded', function () { read('ready'); });"
       "addEventListener('load', function () { read('load');"
       " setTimeout(function () { read('later'); window.done = 1; }, 300); });</script>";
  html("/blank.html", "<!doctype html><p>blank</p>");
  kx_window *tab = open("/blank.html");
  ASSERT_NE(tab, nullptr);
  kx_config *config = kx_config_mut();
  int32_t saved = config->layout_viewport_px;
  // The view's width as GTK gives it.
  int view = view_width(tab);
  ASSERT_GT(view, 100);
  const struct {
    const char *name;
    int32_t configured;
  } cases[] = {
      {"configured as wide as the view", view},
      {"configured wider than the view", view + 240},
      {"configured narrower than the view", view - 100},
  };
  int n = 0;
  for (const auto &c : cases) {
    // A page of its own per case: no reading of the one before is taken.
    std::string path = "/still-reads-" + std::to_string(n++) + ".html";
    html(path.c_str(), page);
    config->layout_viewport_px = c.configured;
    kx_window_load_url(tab, url(path.c_str()).c_str(), KX_LOAD_NAVIGATE);
    EXPECT_TRUE(wait_until([&] {
      return eval(tab, "location.pathname + ':' + String(window.done)") == path + ":1";
    })) << c.name;
    std::string w = std::to_string(view);
    std::string at = ":500:500:" + w + ":" + w;
    EXPECT_EQ(eval(tab, "readings.join()"),
              "parse" + at + ",ready" + at + ",load" + at + ",later" + at)
        << c.name;
  }
  config->layout_viewport_px = saved;
}

// document.cookie in a tab is the jar the page's requests use: the page's
// own write goes with its next request, its fetch's answer cookie is read
// at once, an HttpOnly one never.
TEST_F(WindowPages, DocumentCookieIsTheJarOfThePagesRequests) {
  html("/ck/w",
       "<!doctype html><p>cookies</p><script>document.cookie = 'ww=1; path=/; max-age=9999';"
       "fetch('/ck/wset').then(r => r.text()).then(() => {"
       "  var seen = document.cookie;"
       "  return fetch('/ck/wecho').then(() => { window.done = seen; });"
       "}, e => { window.done = 'failed ' + e; });</script>");
  kx_test_http_reply set = {};
  const char *set_headers[] = {"Content-Type: text/plain", "Set-Cookie: wa=1; Path=/",
                               "Set-Cookie: wh=2; Path=/; HttpOnly", NULL};
  set.headers = set_headers;
  set.body = "set";
  kx_test_http_route(srv, "/ck/wset", &set);
  kx_test_http_reply echo = {};
  echo.body = "echo";
  kx_test_http_route(srv, "/ck/wecho", &echo);
  int from = kx_test_http_request_count(srv);
  kx_window *tab = open("/ck/w");
  ASSERT_NE(tab, nullptr);
  EXPECT_TRUE(wait_until([&] { return eval(tab, "String(window.done)") != "undefined"; }));
  // (Other tests of the suite may have left cookies of this site.)
  std::string seen = eval(tab, "window.done");
  EXPECT_NE(seen.find("ww=1"), std::string::npos) << seen;
  EXPECT_NE(seen.find("wa=1"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("wh="), std::string::npos) << seen;
  int first = wait_request(from, "/ck/wset"), second = wait_request(from, "/ck/wecho");
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  const char *sent = kx_test_http_request_header(srv, first, "Cookie");
  EXPECT_NE(strstr(sent ? sent : "", "ww=1"), nullptr) << (sent ? sent : "(none)");
  std::string all = kx_test_http_request_header(srv, second, "Cookie")
                        ? kx_test_http_request_header(srv, second, "Cookie")
                        : "";
  for (const char *pair : {"ww=1", "wa=1", "wh=2"}) EXPECT_NE(all.find(pair), std::string::npos) << all;
}

// ---------------------------------------------------------------------------
// Fragments
// ---------------------------------------------------------------------------

// 1 when the view shows the target `id` (styled by :target) at its top:
// the view's offset is its border box's top (in the laid-out tree), the
// page's scripts read that offset, and the screen shows the target there.
double view_offset(kx_window *tab) { return gtk_adjustment_get_value(tab->vadjustment); }

int shows_at_top(kx_window *tab, const std::string &id) {
  kx_box *box = tab->root ? kx_box_find_by_id(tab->root, id.c_str()) : NULL;
  if (!box) return 0;
  double top = box->y + box->margin[0];
  if (fabs(view_offset(tab) - top) > 1) return 0;
  char *read = kx_js_eval_source(tab->js, "String(Math.round(scrollY))", "test");
  int same = read && atol(read) == lround(view_offset(tab));
  g_free(read);
  if (!same) return 0;
  // Right of the heading's text.
  double x = box->x + box->margin[3] + box->w - 10;
  return near(kx_xtest::pixel(tab->drawing_area, x, 3), 0xC81E1E) &&
         near(kx_xtest::pixel(tab->drawing_area, x, 12), 0xC81E1E);
}

// The target's border box's top and the view's offset, for messages.
std::string where(kx_window *tab, const char *id) {
  kx_box *box = tab->root ? kx_box_find_by_id(tab->root, id) : NULL;
  return std::string(id) + " at " + (box ? std::to_string(box->y + box->margin[0]) : "none") +
         ", view at " + std::to_string(view_offset(tab));
}

// Documentation pages of three lengths whose scripts change them after the
// load, as such pages' scripts do (a banner above the article and copy
// buttons in the code blocks once the document is parsed; a class that
// grows the header a moment after the load, with a read of layout), opened
// at a fragment: the view puts the target's border box at its top, as the
// other browsers do, and keeps it there through the changes. Fragment
// steps and Back and Forward between them (Alt+Left, Alt+Right) put their
// targets there too.
TEST_F(WindowPages, AFragmentLandsOnItsTargetOnPagesOfThreeLengths) {
  const std::string head =
      "<style>" + kx_doc_page_css() +
      "h2:target{background:rgb(200,30,30)}.ready header.top{padding:30px 16px}"
      "#banner{height:150px;background:rgb(240,240,200)}button.copy{float:right}</style>"
      "<script>document.addEventListener('DOMContentLoaded', function () {"
      " var main = document.querySelector('main'), banner = document.createElement('div');"
      " banner.id = 'banner'; banner.textContent = 'A new release is out';"
      " main.insertBefore(banner, main.firstChild);"
      " document.querySelectorAll('pre').forEach(function (pre) {"
      "  var b = document.createElement('button'); b.className = 'copy'; b.textContent = 'Copy';"
      "  pre.insertBefore(b, pre.firstChild); }); });"
      "addEventListener('load', function () { setTimeout(function () {"
      " document.body.classList.add('ready');"
      " window.header = document.querySelector('header').offsetHeight; window.settled = 1;"
      "}, 200); });</script>";
  struct page_case {
    const char *path;
    int elements;
    const char *target;
  };
  const page_case pages[] = {
      {"/frag/short.html", 800, "s5"},
      {"/frag/medium.html", 4000, "s30"},
      {"/frag/long.html", 12000, "s120"},
  };
  for (const page_case &pg : pages) {
    SCOPED_TRACE(pg.path);
    html(pg.path, kx_doc_page_html(pg.elements, head));
    kx_window *tab = open(std::string(pg.path) + "#" + pg.target);
    ASSERT_NE(tab, nullptr);
    ASSERT_NE(tab->js, nullptr);
    ASSERT_TRUE(wait_until([&] { return eval(tab, "String(window.settled)") == "1"; }));
    EXPECT_TRUE(wait_until([&] { return shows_at_top(tab, pg.target); }, 10000))
        << where(tab, pg.target);
    kx_gui_test::close_windows(app);
  }
  // Steps between fragments of the medium page.
  kx_window *tab = open("/frag/medium.html");
  ASSERT_NE(tab, nullptr);
  ASSERT_TRUE(wait_until([&] { return eval(tab, "String(window.settled)") == "1"; }));
  std::string page = url("/frag/medium.html");
  kx_window_load_url(tab, (page + "#s12").c_str(), KX_LOAD_NAVIGATE);
  EXPECT_TRUE(wait_until([&] { return shows_at_top(tab, "s12"); }, 10000)) << where(tab, "s12");
  kx_window_load_url(tab, (page + "#s40").c_str(), KX_LOAD_NAVIGATE);
  EXPECT_TRUE(wait_until([&] { return shows_at_top(tab, "s40"); }, 10000)) << where(tab, "s40");
  kx_xtest::key(XK_Left, kAlt);
  EXPECT_TRUE(wait_until([&] { return shows_at_top(tab, "s12"); }, 10000)) << where(tab, "s12");
  kx_xtest::key(XK_Right, kAlt);
  EXPECT_TRUE(wait_until([&] { return shows_at_top(tab, "s40"); }, 10000)) << where(tab, "s40");
  // A key the user presses moves the view off the target for good: a later
  // layout leaves it where the user put it.
  double before = scroll(tab);
  kx_xtest::key(XK_Page_Down);
  EXPECT_TRUE(wait_until([&] { return scroll(tab) > before; }, 10000));
  double moved = scroll(tab);
  // A change the page lays out at once (it reads layout right after).
  EXPECT_EQ(eval(tab, "document.body.appendChild(document.createElement('p')).textContent ="
                      " 'more'; String(document.body.offsetHeight > 0)"),
            "true");
  EXPECT_EQ(scroll(tab), moved);
  EXPECT_EQ(tab->view_anchor, nullptr);
}

// scrollIntoView and a fragment that name an inline element (it has no box
// of its own) put the top of its first line fragment at the view's top:
// the top its getBoundingClientRect reports.
TEST_F(WindowPages, AnInlineTargetIsScrolledToItsFirstLineFragment) {
  html("/inline-target.html",
       "<!doctype html><style>body{margin:0;font:16px sans-serif;line-height:30px}</style>"
       "<div style='height:2000px'></div><p>before <span id=t>the target</span> after</p>"
       "<div style='height:3000px'></div>");
  kx_window *tab = open("/inline-target.html");
  ASSERT_NE(tab, nullptr);
  ASSERT_NE(tab->js, nullptr);
  // The paragraph's 30 px line starts at 2016; its text is 5 px down.
  EXPECT_EQ(eval(tab, "String(document.getElementById('t').getBoundingClientRect().top)"), "2021");
  eval(tab, "document.getElementById('t').scrollIntoView(); ''");
  EXPECT_TRUE(wait_until([&] { return fabs(view_offset(tab) - 2021) < 0.5; }, 10000))
      << "view at " << view_offset(tab);
  EXPECT_EQ(eval(tab, "String(Math.round(document.getElementById('t').getBoundingClientRect()"
                      ".top))"),
            "0");
  // A fragment naming it lands at the same place.
  gtk_adjustment_set_value(tab->vadjustment, 0);
  kx_window_load_url(tab, (url("/inline-target.html") + "#t").c_str(), KX_LOAD_NAVIGATE);
  EXPECT_TRUE(wait_until([&] { return fabs(view_offset(tab) - 2021) < 0.5; }, 10000))
      << "view at " << view_offset(tab);
}

// ---------------------------------------------------------------------------
// Copying
// ---------------------------------------------------------------------------

// Ctrl+A and Ctrl+C over a page with form controls and inline blocks: the
// clipboard gets the page's text, with the text of its inline blocks and
// nothing of its controls (no object mark, no drawing of a control).
TEST_F(WindowPages, ACopiedPageHoldsOnlyText) {
  html("/copy.html",
       "<!doctype html><body style='margin:0;font-size:20px'><p>Before the form.</p>"
       "<p>one <span style='display:inline-block'>two</span> three</p>"
       "<textarea></textarea><p>x <input value=typed> y <input type=checkbox checked> z "
       "<select><option>chosen</select></p><textarea>kept</textarea><p>After the form.</p>");
  kx_window *tab = open("/copy.html");
  ASSERT_NE(tab, nullptr);
  kx_xtest::key(XK_a, kControl);
  kx_xtest::key(XK_c, kControl);
  run_for(300);
  std::string copied = kx_gui_test::clipboard_text(tab->drawing_area);
  EXPECT_EQ(copied.find("\xEF\xBF\xBC"), std::string::npos) << copied;
  EXPECT_EQ(copied.find("\xC2\xA0"), std::string::npos) << copied;
  EXPECT_NE(copied.find("Before the form."), std::string::npos) << copied;
  EXPECT_NE(copied.find("one two three"), std::string::npos) << copied;
  EXPECT_NE(copied.find("After the form."), std::string::npos) << copied;
  EXPECT_EQ(copied.find("typed"), std::string::npos) << copied;
  EXPECT_EQ(copied.find("chosen"), std::string::npos) << copied;
}

}  // namespace
