// The page area as a view onto the page, driven through the X server: keys,
// wheel steps and clicks are XTest events that GTK receives as a user's
// input, and every check reads the pixels the server shows. Pages far
// taller than any drawing surface scroll from end to end with their fixed
// header in view; sticky boxes stick; scripts, find and fragments move the
// same view; WebGL pixels show; the caret blinks without painting the page
// again; a still page asks for no frames; and the window shows what the
// headless runner paints for the same view.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/wait.h>

#include <iostream>
#include <string>
#include <vector>

#include "tests/shell/tab_fixture.h"
#include "tests/support/xtest.h"

namespace {

using kx_gui_test::wait_until;
using kx_xtest::near;

constexpr long kHeader = 0xD01010;  // the fixed header's colour
constexpr long kEven = 0x20A040;    // stripes of the pages below
constexpr long kOdd = 0x2040C0;
constexpr long kLast = 0xE0C020;    // the page's last stripe
constexpr int kHeaderHeight = 40;

// A page of `count` stripes of `stripe` px under a fixed header: even
// stripes green, odd ones blue, the last one yellow. The stripes are in
// blocks of 50, so that no box has thousands of children.
std::string striped_page(int count, int stripe, int header = 1) {
  std::string html =
      "<!doctype html><style>body{margin:0}#h{position:fixed;top:0;left:0;right:0;height:" +
      std::to_string(kHeaderHeight) +
      "px;background:#d01010}.s{height:" + std::to_string(stripe) +
      "px;background:#20a040}.s:nth-child(2n){background:#2040c0}#last{background:#e0c020}"
      "</style>";
  if (header) html += "<div id=h></div>";
  for (int i = 0; i < count; i += 50) {
    html += "<div>";
    for (int k = i; k < i + 50 && k < count; k++)
      html += k == count - 1 ? "<div class=s id=last></div>" : "<div class=s></div>";
    html += "</div>";
  }
  return html;
}

// The colour of the striped page at document y.
long stripe_colour(double y, int count, int stripe) {
  int index = (int)(y / stripe);
  if (index >= count - 1) return kLast;
  return index % 2 ? kOdd : kEven;
}

// The suite's application and loopback server are those of the tab tests.
class Viewport : public kx_tab_test {
 protected:
  void SetUp() override {
    kx_tab_test::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!kx_xtest::available()) GTEST_SKIP() << "no XTest on the virtual X server";
  }

  static void serve(const char *path, const std::string &body) { html(path, body); }

  // Opens a window on the page and waits until its first frame is shown,
  // with the pointer over the page and the keyboard focus on it.
  kx_window *open(const char *path) {
    kx_window *tab = open_shown(path);
    if (!tab) return NULL;
    gtk_widget_grab_focus(tab->drawing_area);
    kx_xtest::move_to(tab->drawing_area, view_width(tab) / 2, view_height(tab) / 2);
    return tab;
  }

  static double value(kx_window *tab) { return gtk_adjustment_get_value(tab->vadjustment); }
  static double upper(kx_window *tab) { return gtk_adjustment_get_upper(tab->vadjustment); }
  static int view_width(kx_window *tab) { return gtk_widget_get_width(tab->drawing_area); }
  static int view_height(kx_window *tab) { return gtk_widget_get_height(tab->drawing_area); }

  // Waits until the screen shows the header at the top of the view and,
  // down a column of the view, every stripe where the scroll offset puts
  // it (rows near a stripe's edge are not looked at). 1 when it does.
  static int shows_offset(kx_window *tab, int count, int stripe) {
    return wait_until(
        [&] {
          double v = value(tab);
          int h = view_height(tab);
          std::vector<long> column = kx_xtest::pixels(tab->drawing_area, 30, 0, 1, h);
          if ((int)column.size() != h || !near(column[kHeaderHeight / 2], kHeader)) return 0;
          int checked = 0;
          for (int y = kHeaderHeight + 2; y < h - 2; y += 5) {
            double at = v + y, in_stripe = fmod(at, stripe);
            if (in_stripe < 3 || in_stripe > stripe - 3 || at > count * stripe - 3) continue;
            if (!near(column[y], stripe_colour(at, count, stripe))) return 0;
            checked++;
          }
          return checked > 0 ? 1 : 0;
        },
        5000);
  }

  // Waits until the bottom of the view shows the page's last stripe.
  static int shows_last(kx_window *tab) {
    return wait_until(
        [&] { return near(kx_xtest::pixel(tab->drawing_area, 30, view_height(tab) - 40), kLast); },
        5000);
  }

  // Sends a key and waits for the view to move; the new offset.
  static double key_step(kx_window *tab, KeySym key) {
    double before = value(tab);
    kx_xtest::key(key);
    wait_until([&] { return value(tab) != before; }, 5000);
    return value(tab);
  }
};

// ---------------------------------------------------------------------------
// Long pages
// ---------------------------------------------------------------------------

// 100,000 px: every Page_Down and every wheel step moves the view by the
// expected amount, shows the stripe of the new offset and keeps the fixed
// header at the top of the view.
TEST_F(Viewport, PageDownAndWheelScrollALongPageUnderItsFixedHeader) {
  const int count = 1000, stripe = 100;
  serve("/long.html", striped_page(count, stripe));
  kx_window *tab = open("/long.html");
  ASSERT_NE(tab, nullptr);
  EXPECT_GE(upper(tab), count * stripe);
  // The view is never larger than the window.
  EXPECT_LT(view_height(tab), 1100);
  ASSERT_TRUE(shows_offset(tab, count, stripe));
  double page = gtk_adjustment_get_page_size(tab->vadjustment);
  for (int i = 0; i < 6; i++) {
    double before = value(tab);
    double after = key_step(tab, XK_Page_Down);
    EXPECT_NEAR(after - before, 0.9 * page, 1) << "step " << i;
    ASSERT_TRUE(shows_offset(tab, count, stripe)) << "after Page_Down " << i << " at " << after;
  }
  for (int i = 0; i < 4; i++) {
    double before = value(tab);
    kx_xtest::wheel_down();
    ASSERT_TRUE(wait_until([&] { return value(tab) > before; }, 5000)) << "wheel " << i;
    ASSERT_TRUE(shows_offset(tab, count, stripe)) << "after wheel " << i << " at " << value(tab);
  }
  double before = value(tab);
  kx_xtest::wheel_up();
  ASSERT_TRUE(wait_until([&] { return value(tab) < before; }, 5000));
  EXPECT_TRUE(shows_offset(tab, count, stripe));
  // End reaches the last stripe, Home the first.
  key_step(tab, XK_End);
  EXPECT_NEAR(value(tab), upper(tab) - page, 1);
  EXPECT_TRUE(shows_offset(tab, count, stripe));
  EXPECT_TRUE(shows_last(tab));
  key_step(tab, XK_Home);
  EXPECT_EQ(value(tab), 0);
  EXPECT_TRUE(shows_offset(tab, count, stripe));
}

// 1,000,000 px (beyond any drawing surface): from the top to the end and
// back, in long jumps and single steps, with the header at every stop.
TEST_F(Viewport, AMillionPixelPageScrollsEndToEnd) {
  const int count = 2000, stripe = 500;
  serve("/million.html", striped_page(count, stripe));
  kx_window *tab = open("/million.html");
  ASSERT_NE(tab, nullptr);
  EXPECT_GE(upper(tab), 1000000);
  ASSERT_TRUE(shows_offset(tab, count, stripe));
  double page = gtk_adjustment_get_page_size(tab->vadjustment);
  double end = upper(tab) - page;
  // Jumps through the page (as the scroll bar or find makes them), each
  // followed by a Page_Down through the X server.
  for (int i = 1; i <= 10; i++) {
    gtk_adjustment_set_value(tab->vadjustment, end * i / 10.0 - (i == 10 ? 0 : page));
    ASSERT_TRUE(shows_offset(tab, count, stripe)) << "jump " << i << " to " << value(tab);
    if (i < 10) {
      key_step(tab, XK_Page_Down);
      ASSERT_TRUE(shows_offset(tab, count, stripe)) << "step after jump " << i;
    }
  }
  EXPECT_NEAR(value(tab), end, 1);
  EXPECT_TRUE(shows_last(tab));
  key_step(tab, XK_Page_Up);
  EXPECT_NEAR(value(tab), end - 0.9 * page, 1);
  EXPECT_TRUE(shows_offset(tab, count, stripe));
  key_step(tab, XK_Home);
  EXPECT_TRUE(shows_offset(tab, count, stripe));
}

// Runs the browser on `page` with the toolkit's GL renderer (Mesa's
// software GL on the virtual server), which aborted on any page drawn
// taller than its largest texture. 1 when the browser showed its first
// frame and was still running a moment later.
int survives_gl(const std::string &page) {
  const char *bin = g_getenv("KX_BINARY");
  if (!bin) return -1;
  const char *argv[] = {bin, "--no-watchdog", page.c_str(), NULL};
  char **env = g_get_environ();
  env = g_environ_setenv(env, "GSK_RENDERER", "gl", TRUE);
  env = g_environ_setenv(env, "KX_PROFILE", "1", TRUE);
  GPid pid = 0;
  int err = -1;
  gboolean spawned = g_spawn_async_with_pipes(
      NULL, (char **)argv, env, (GSpawnFlags)(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL),
      NULL, NULL, &pid, NULL, NULL, &err, NULL);
  g_strfreev(env);
  if (!spawned) return 0;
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
  // The first frame is reported on standard error; then a second more.
  std::string text;
  int framed = wait_until(
      [&] {
        char buf[4096];
        fd_set set;
        FD_ZERO(&set);
        FD_SET(err, &set);
        struct timeval tv = {0, 0};
        if (select(err + 1, &set, NULL, NULL, &tv) > 0) {
          ssize_t n = read(err, buf, sizeof buf);
          if (n > 0) text.append(buf, (size_t)n);
        }
        return exited || text.find("window first frame") != std::string::npos;
      },
      60000);
  int64_t until = g_get_monotonic_time() + 1500000;
  wait_until([&] { return exited || g_get_monotonic_time() > until; }, 5000);
  int alive = framed && !exited;
  if (!exited) kill(pid, SIGTERM);
  wait_until([&] { return exited; });
  close(err);
  return alive;
}

// One run (the toolkit's GL renderer takes seconds to start on software
// GL), on a page of one block taller than 32,767 px, which brought the
// renderer down.
TEST_F(Viewport, TallPagesDoNotBringDownTheGlRenderer) {
  if (!g_getenv("KX_BINARY")) GTEST_SKIP() << "no browser binary";
  serve("/40k.html", "<!DOCTYPE html><div style='height:40000px'>tall</div>");
  EXPECT_EQ(survives_gl(url("/40k.html")), 1);
}

// ---------------------------------------------------------------------------
// Sticky boxes, scripts, find, fragments and clicks on a scrolled page
// ---------------------------------------------------------------------------

TEST_F(Viewport, AStickyBoxStaysAtTheTopOfTheViewInsideItsSection) {
  serve("/sticky.html",
        "<!doctype html><style>body{margin:0}section{height:3000px;background:#f0f0f0}"
        "#s{position:sticky;top:0;height:30px;background:#1060d0}</style>"
        "<div style='height:200px'></div><section><div id=s></div></section>"
        "<div style='height:3000px;background:#20a040'></div>");
  kx_window *tab = open("/sticky.html");
  ASSERT_NE(tab, nullptr);
  GtkWidget *view = tab->drawing_area;
  EXPECT_TRUE(wait_until([&] { return near(kx_xtest::pixel(view, 30, 210), 0x1060D0); }, 5000));
  // Inside its section it sticks at the top of the view.
  for (double at : {500.0, 1500.0, 2900.0}) {
    gtk_adjustment_set_value(tab->vadjustment, at);
    EXPECT_TRUE(wait_until(
        [&] {
          return near(kx_xtest::pixel(view, 30, 10), 0x1060D0) &&
                 near(kx_xtest::pixel(view, 30, 50), 0xF0F0F0);
        },
        5000))
        << at;
  }
  // Past its section it leaves with it.
  gtk_adjustment_set_value(tab->vadjustment, 3300);
  EXPECT_TRUE(wait_until([&] { return near(kx_xtest::pixel(view, 30, 10), 0x20A040); }, 5000));
}

TEST_F(Viewport, ScriptsScrollTheViewAndReadWhereItIs) {
  serve("/script.html", striped_page(300, 100) + "<script>window.seen = [];</script>");
  kx_window *tab = open("/script.html");
  ASSERT_NE(tab, nullptr);
  ASSERT_NE(tab->js, nullptr);
  eval(tab, "scrollTo(0, 12000)");
  EXPECT_EQ(value(tab), 12000);
  EXPECT_TRUE(shows_offset(tab, 300, 100));
  eval(tab, "scrollBy(0, 500)");
  EXPECT_EQ(value(tab), 12500);
  // Beyond the end the view stops at its end, and the page reads that.
  eval(tab, "scrollTo({top: 1e9})");
  double end = upper(tab) - gtk_adjustment_get_page_size(tab->vadjustment);
  EXPECT_EQ(value(tab), end);
  EXPECT_EQ(eval(tab, "String(scrollY) + ',' + String(pageYOffset)"),
            std::to_string((long)end) + "," + std::to_string((long)end));
  // A page wider than the view scrolls sideways too.
  GtkAdjustment *across = gtk_scrolled_window_get_hadjustment(
      GTK_SCROLLED_WINDOW(gtk_widget_get_ancestor(tab->drawing_area, GTK_TYPE_SCROLLED_WINDOW)));
  eval(tab, "document.body.appendChild(document.createElement('div')).style.cssText ="
            " 'width: 5000px; height: 10px'; document.body.offsetWidth");
  ASSERT_TRUE(wait_until([&] { return gtk_adjustment_get_upper(across) >= 5000; }, 5000));
  eval(tab, "scrollTo(1200, 0)");
  EXPECT_EQ(gtk_adjustment_get_value(across), 1200);
  EXPECT_EQ(eval(tab, "String(scrollX)"), "1200");
  // A key the user presses moves what the page reads too.
  kx_xtest::key(XK_Home);
  ASSERT_TRUE(wait_until([&] { return value(tab) == 0; }, 5000));
  EXPECT_EQ(eval(tab, "String(scrollY)"), "0");
}

TEST_F(Viewport, FindAndFragmentsMoveTheView) {
  std::string html = striped_page(200, 100);
  html += "<div id=far style='position:absolute;top:15000px;left:600px'>needle</div>";
  serve("/find.html", html);
  kx_window *tab = open("/find.html");
  ASSERT_NE(tab, nullptr);
  gtk_editable_set_text(GTK_EDITABLE(tab->find_entry), "needle");
  on_search_changed(GTK_SEARCH_ENTRY(tab->find_entry), tab);
  kx_window_search_advance(tab, 0);
  EXPECT_NEAR(value(tab), 15000 - 24, 1);
  EXPECT_TRUE(shows_offset(tab, 200, 100));
  gtk_adjustment_set_value(tab->vadjustment, 0);
  kx_window_follow_href(tab, "#far", NULL, (GdkModifierType)0);
  EXPECT_NEAR(value(tab), 15000, 1);
  EXPECT_TRUE(shows_offset(tab, 200, 100));
}

// A click on a scrolled page reaches the element the user sees under the
// pointer, a fixed one too, with the page's and the view's coordinates.
TEST_F(Viewport, ClicksOnAScrolledPageHitWhatTheViewShows) {
  std::string html =
      "<!doctype html><style>body{margin:0}div{height:100px}#bar{position:fixed;top:0;left:0;"
      "width:200px;height:40px}</style><div id=bar></div>";
  for (int i = 0; i < 100; i++) html += "<div id=d" + std::to_string(i) + "></div>";
  html +=
      "<script>var got = '';document.addEventListener('click', function (e) {"
      " got = e.target.id + ' ' + Math.round(e.clientY) + ' ' + Math.round(e.pageY); });"
      "</script>";
  serve("/click.html", html);
  kx_window *tab = open("/click.html");
  ASSERT_NE(tab, nullptr);
  gtk_adjustment_set_value(tab->vadjustment, 4000);
  // What the page's listener saw of a click at view point (x, y).
  auto click_at = [tab](double x, double y) {
    eval(tab, "got = ''");
    std::string got;
    if (!kx_xtest::move_to(tab->drawing_area, x, y)) return got;
    kx_xtest::click(1);
    wait_until([&] {
      got = eval(tab, "got");
      return !got.empty();
    });
    return got;
  };
  EXPECT_EQ(click_at(50, 250), "d42 250 4250");
  // The fixed bar is where the view shows it, over the page scrolled under it.
  EXPECT_EQ(click_at(50, 20), "bar 20 4020");
}

// ---------------------------------------------------------------------------
// Frames and the caret
// ---------------------------------------------------------------------------

int g_paints = 0;
void count_paint(const kx_dlog_entry *entry, gpointer) {
  if (entry->category && strcmp(entry->category, "paint") == 0) g_paints++;
}

// The caret's blink shows and hides the caret's pixels on the screen
// without painting the page again, and a still page has no frame tick.
TEST_F(Viewport, TheCaretBlinksWithoutPaintingThePageAgain) {
  serve("/caret.html",
        "<!doctype html><style>body{margin:0}textarea{caret-color:rgb(255,0,0);font-size:20px;"
        "color:rgb(0,0,255)}</style><textarea id=t rows=2>hi</textarea>");
  kx_window *tab = open("/caret.html");
  ASSERT_NE(tab, nullptr);
  kx_window_set_focused_input(tab, kx_node_find_by_id(tab->document, "t"));
  ASSERT_TRUE(wait_until([&] { return tab->caret_place.found && tab->root; }, 5000));
  // Somewhere in the caret's rectangle.
  double cx = tab->caret_place.x + tab->caret_place.width / 2;
  double cy = tab->caret_place.y + tab->caret_place.height / 2;
  auto red = [&] { return near(kx_xtest::pixel(tab->drawing_area, cx, cy), 0xFF0000, 60); };
  ASSERT_TRUE(wait_until([&] { return tab->caret_visible && red(); }, 5000));
  guint32 sub = kx_debug_log_subscribe(count_paint, NULL);
  g_paints = 0;
  ASSERT_TRUE(wait_until([&] { return !tab->caret_visible && !red(); }, 5000));
  ASSERT_TRUE(wait_until([&] { return tab->caret_visible && red(); }, 5000));
  kx_debug_log_unsubscribe(sub);
  EXPECT_EQ(g_paints, 0);
  // Blinking wants no frame tick.
  EXPECT_EQ(tab->frame_tick, 0u);
}

TEST_F(Viewport, OnlyPagesThatAnimateTickEveryFrame) {
  serve("/still.html", "<!doctype html><p>still</p><script>setTimeout(function(){}, 10)</script>");
  serve("/raf.html",
        "<!doctype html><p>frames</p><script>var n = 0; function f() {"
        " if (++n < 20) requestAnimationFrame(f); } requestAnimationFrame(f);</script>");
  serve("/css.html",
        "<!doctype html><style>@keyframes a{from{opacity:1}to{opacity:0.2}}"
        "p{animation:a 1s infinite}</style><p>moving</p>");
  kx_window *tab = open("/still.html");
  ASSERT_NE(tab, nullptr);
  for (int i = 0; i < 30; i++) g_main_context_iteration(NULL, FALSE);
  EXPECT_EQ(tab->frame_tick, 0u);
  kx_gui_test::close_windows(app);

  tab = open("/raf.html");
  ASSERT_NE(tab, nullptr);
  // The callbacks run frame after frame, and the tick stops after them.
  EXPECT_TRUE(wait_until([&] { return eval(tab, "String(n)") == "20"; }));
  EXPECT_TRUE(wait_until([&] { return tab->frame_tick == 0; }, 5000));
  // A frame asked for later starts it again.
  eval(tab, "n = 15; requestAnimationFrame(f)");
  EXPECT_NE(tab->frame_tick, 0u);
  EXPECT_TRUE(wait_until([&] { return tab->frame_tick == 0; }, 5000));
  kx_gui_test::close_windows(app);

  tab = open("/css.html");
  ASSERT_NE(tab, nullptr);
  EXPECT_TRUE(wait_until([&] { return tab->frame_tick != 0; }, 5000));
}

// A timer's script removes an element: the frame tick runs a moment to
// collect the node no script can reach, then stops again.
TEST_F(Viewport, NodesATimerDetachesAreCollectedAndTheTickStops) {
  serve("/detach.html",
        "<!doctype html><p id=x>gone soon</p><p>stays</p><script>setTimeout(function () {"
        " document.getElementById('x').remove(); window.removed = 1; }, 300);</script>");
  kx_window *tab = open("/detach.html");
  ASSERT_NE(tab, nullptr);
  ASSERT_NE(tab->js, nullptr);
  ASSERT_TRUE(wait_until([&] { return eval(tab, "String(window.removed)") == "1"; }));
  EXPECT_TRUE(wait_until(
      [&] { return !kx_js_has_detached(tab->js); }, 5000));
  EXPECT_TRUE(wait_until([&] { return tab->frame_tick == 0; }, 5000));
}

// ---------------------------------------------------------------------------
// Canvases
// ---------------------------------------------------------------------------

// The pixels of a page's WebGL canvas are on the screen beside its 2D
// canvas, also when the page asks for the context while it is still being
// parsed (with the permission prompt answered).
TEST_F(Viewport, WebGLPixelsShowInTheWindow) {
  std::string base = url("");
  if (!base.empty() && base.back() == '/') base.pop_back();
  kx_webgl_permission_set(base.c_str(), 1);
  const char *draw =
      "var c = document.getElementById('c').getContext('2d');"
      "c.fillStyle = 'rgb(10, 200, 30)'; c.fillRect(0, 0, 100, 50);"
      "var gl = document.getElementById('g').getContext('webgl');"
      "window.hasGl = !!gl;"
      "if (gl) { gl.clearColor(0.8, 0.1, 0.6, 1); gl.clear(gl.COLOR_BUFFER_BIT); }";
  const std::string head =
      "<!doctype html><style>body{margin:0}canvas{display:block}</style>"
      "<canvas id=c width=100 height=50></canvas><canvas id=g width=100 height=50></canvas>";
  serve("/gl-end.html", head + "<script>" + draw + "</script>");
  // The script runs before the rest of the page is parsed.
  serve("/gl-parse.html", head + "<script>" + draw + "</script>" + striped_page(40, 100, 0));
  for (const char *path : {"/gl-end.html", "/gl-parse.html"}) {
    kx_window *tab = open(path);
    ASSERT_NE(tab, nullptr) << path;
    ASSERT_EQ(eval(tab, "String(window.hasGl)"), "true") << path;
    GtkWidget *view = tab->drawing_area;
    EXPECT_TRUE(wait_until([&] { return near(kx_xtest::pixel(view, 50, 25), 0x0AC81E); }, 5000))
        << path << std::hex << " 2d " << kx_xtest::pixel(view, 50, 25);
    EXPECT_TRUE(wait_until([&] { return near(kx_xtest::pixel(view, 50, 75), 0xCC1A99); }, 5000))
        << path << std::hex << " webgl " << kx_xtest::pixel(view, 50, 75);
    kx_gui_test::close_windows(app);
  }
}

// Answers every WebGL prompt with its second button (allow) from the
// prompt's own main loop.
void allow_prompt(void *dialog, const char *message, void *count) {
  (void)message;
  (*(int *)count)++;
  g_idle_add(
      [](gpointer d) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_dialog_response(GTK_DIALOG(d), 1);
        G_GNUC_END_IGNORE_DEPRECATIONS
        return G_SOURCE_REMOVE;
      },
      dialog);
}

// The page asks for WebGL while it is being parsed, the user is asked and
// allows it: the page is shown with its canvas, and its load ends.
TEST_F(Viewport, WebGLAskedForWhileParsingShowsThePageOnceAllowed) {
  int prompts = 0;
  kx_webgl_set_prompt_observer_for_testing(allow_prompt, &prompts);
  // Another origin than the other tests', which are allowed already.
  std::string page = std::string("http://localhost:") + std::to_string(kx_test_http_port(srv)) +
                     "/gl-ask.html";
  serve("/gl-ask.html",
        "<!doctype html><style>body{margin:0}canvas{display:block}</style>"
        "<canvas id=g width=100 height=50></canvas><script>"
        "var gl = document.getElementById('g').getContext('webgl'); window.hasGl = !!gl;"
        "if (gl) { gl.clearColor(0.8, 0.1, 0.6, 1); gl.clear(gl.COLOR_BUFFER_BIT); }"
        "</script>" + striped_page(40, 100, 0));
  kx_window_open(app, page.c_str());
  GtkWindow *shell = gtk_application_get_active_window(app);
  if (!shell) shell = GTK_WINDOW(gtk_application_get_windows(app)->data);
  kx_window *tab = kx_browser_active_tab(shell);
  ASSERT_NE(tab, nullptr);
  EXPECT_TRUE(wait_until([&] { return tab->document && !tab->busy && tab->first_frame_us; }))
      << "busy " << tab->busy << " first frame " << tab->first_frame_us;
  EXPECT_GE(prompts, 1);
  EXPECT_EQ(eval(tab, "String(window.hasGl)"), "true");
  GtkWidget *view = tab->drawing_area;
  EXPECT_TRUE(wait_until([&] { return near(kx_xtest::pixel(view, 50, 25), 0xCC1A99); }, 5000))
      << std::hex << kx_xtest::pixel(view, 50, 25);
  EXPECT_TRUE(wait_until([&] { return near(kx_xtest::pixel(view, 30, 120), kEven); }, 5000))
      << std::hex << kx_xtest::pixel(view, 30, 120);
  kx_webgl_set_prompt_observer_for_testing(NULL, NULL);
}

// ---------------------------------------------------------------------------
// Against the headless picture
// ---------------------------------------------------------------------------

// Runs the browser headless on `url` into a PNG `width` px wide; its exit
// status, or -1 when it did not run.
int headless_png(const std::string &url, const std::string &png, int width, int height) {
  const char *bin = g_getenv("KX_BINARY");
  if (!bin) return -1;
  std::string dump = "--dump=png:" + png, viewport = "--viewport=" + std::to_string(width),
              vh = "--viewport-height=" + std::to_string(height);
  const char *argv[] = {bin, "--headless", dump.c_str(), viewport.c_str(), vh.c_str(), url.c_str(),
                        NULL};
  char **env = g_get_environ();
  env = g_environ_setenv(env, "KX_NO_CACHE", "1", TRUE);
  int wait = 0;
  gboolean ran = g_spawn_sync(NULL, (char **)argv, env,
                              (GSpawnFlags)(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                              NULL, NULL, NULL, NULL, &wait, NULL);
  g_strfreev(env);
  return ran && WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
}

// Serves `body` at `path` as a style sheet.
void serve_css(kx_test_http *srv, const char *path, const std::string &body) {
  kx_test_http_reply reply = {};
  reply.body = body.c_str();
  const char *headers[] = {"Content-Type: text/css", NULL};
  reply.headers = headers;
  kx_test_http_route(srv, path, &reply);
}

// The view at the top of each page, as the screen shows it, against the
// headless runner's picture of the same viewport: a grid of sampled points
// over blocks, text, a fixed box and a sticky one; sheets of style
// elements, a linked sheet with an import, a shadow root's own sheet and a
// class a script sets after the load.
TEST_F(Viewport, TheWindowShowsWhatTheHeadlessRunnerPaints) {
  if (!g_getenv("KX_BINARY")) GTEST_SKIP() << "no browser binary";
  serve_css(srv, "/base.css",
            "body{margin:0;background:rgb(240,240,255)}#m{height:80px;background:rgb(10,120,120)}");
  serve_css(srv, "/linked.css",
            "@import 'base.css';#l{height:100px;margin:10px;background:rgb(200,120,20)}");
  struct page {
    const char *path;
    std::string html;
    int x, y;    // a point that shows the page's final look
    long shows;  // and its colour there
  };
  const page pages[] = {
      {"/look.html",
       "<!doctype html><style>body{margin:0;background:rgb(250,250,240)}"
       ".b{height:90px;margin:10px}#r{background:rgb(220,30,30)}"
       "#g{background:rgb(30,160,60);width:50%}#s{position:sticky;top:0;height:20px;"
       "background:rgb(90,20,160)}#f{position:fixed;right:0;bottom:0;width:120px;height:60px;"
       "background:rgb(20,40,200)}</style><div id=s></div><div class=b id=r></div>"
       "<div class=b id=g></div><p style='font-size:30px;color:rgb(0,0,0)'>words words</p>"
       "<div id=f></div><div style='height:3000px'></div>",
       20, 50, 0xDC1E1E},
      {"/linked.html",
       "<!doctype html><link rel=stylesheet href=linked.css><div id=m></div><div id=l></div>"
       "<div style='height:40px;width:30%;background:rgb(60,60,60)'></div>",
       20, 120, 0xC87814},
      // The shadow root's sheet styles its own tree only.
      {"/shadow.html",
       "<!doctype html><style>body{margin:0;background:rgb(255,255,255)}"
       ".o{height:60px;background:rgb(30,30,200)}</style><div class=o></div><div id=h></div>"
       "<div class=o style='width:40%'></div>"
       "<script>var r = document.getElementById('h').attachShadow({mode: 'open'});"
       "r.innerHTML = '<style>.o{height:90px!important;background:rgb(150,20,120)!important}"
       "</style><div class=o></div>';</script>",
       20, 90, 0x1E1EC8},
      {"/class.html",
       "<!doctype html><style>body{margin:0;background:rgb(245,245,245)}"
       "#t{height:120px;background:rgb(100,100,100)}#t.on{background:rgb(220,200,0);width:70%}"
       "</style><div id=t></div><script>window.addEventListener('load', function () {"
       " document.getElementById('t').className = 'on'; });</script>",
       20, 60, 0xDCC800},
  };
  for (const page &pg : pages) {
    SCOPED_TRACE(pg.path);
    serve(pg.path, pg.html);
    kx_window *tab = open(pg.path);
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(
        wait_until([&] { return near(kx_xtest::pixel(tab->drawing_area, pg.x, pg.y), pg.shows); }));
    int w = view_width(tab), h = view_height(tab);
    const std::string png = std::string(g_getenv("XDG_CACHE_HOME")) + "/look.png";
    ASSERT_EQ(headless_png(url(pg.path), png, w, h), 0);
    cairo_surface_t *shot = cairo_image_surface_create_from_png(png.c_str());
    ASSERT_EQ(cairo_surface_status(shot), CAIRO_STATUS_SUCCESS);
    cairo_surface_flush(shot);
    const unsigned char *data = cairo_image_surface_get_data(shot);
    int stride = cairo_image_surface_get_stride(shot);
    ASSERT_GE(cairo_image_surface_get_width(shot), w);
    ASSERT_GE(cairo_image_surface_get_height(shot), h);
    std::vector<long> screen = kx_xtest::pixels(tab->drawing_area, 0, 0, w, h);
    ASSERT_EQ(screen.size(), (size_t)w * h);
    int compared = 0, differ = 0;
    for (int y = 3; y < h - 3; y += 17)
      for (int x = 3; x < w - 3; x += 23) {
        long headless = (long)(*(const uint32_t *)(data + (size_t)y * stride + x * 4) & 0xFFFFFF);
        long window = screen[(size_t)y * w + x];
        compared++;
        if (near(headless, window, 12)) continue;
        if (++differ <= 5)
          std::cerr << "differs at " << x << "," << y << std::hex << ": window " << window
                    << " headless " << headless << std::dec << "\n";
      }
    EXPECT_GT(compared, 1000);
    // The edge of a glyph may round its antialiasing apart; no more.
    EXPECT_LE(differ, compared / 200) << differ << " of " << compared << " points differ";
    // The headless picture shows the final look at the same point.
    long at = (long)(*(const uint32_t *)(data + (size_t)pg.y * stride + pg.x * 4) & 0xFFFFFF);
    EXPECT_TRUE(near(at, pg.shows)) << std::hex << at;
    // The fixed box is in the bottom-right corner of both.
    if (strcmp(pg.path, "/look.html") == 0) {
      EXPECT_TRUE(near(screen[(size_t)(h - 20) * w + (w - 20)], 0x1428C8));
    }
    cairo_surface_destroy(shot);
    gtk_window_destroy(GTK_WINDOW(tab->shell));
    wait_until([] { return gtk_application_get_windows(app) == NULL; });
  }
}

}  // namespace
