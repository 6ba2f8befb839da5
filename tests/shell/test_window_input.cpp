// The browser window used as a user uses it, through the virtual X server:
// every key, click and typed letter is an XTest event that GTK routes
// through its own controllers, so a key taken by the wrong widget shows.
// Escape goes to whoever holds it before it stops anything; a press on the
// page gives the page the keyboard; a zoom step keeps what scripts built,
// what the user typed and the place the view shows; and a new page after
// Back drops the forward entries.
#include <gtest/gtest.h>
#include <math.h>

#include <string>
#include <vector>

#include "tests/shell/tab_fixture.h"
#include "tests/support/xtest.h"

namespace {

using kx_gui_test::wait_until;
using kx_xtest::near;

const KeySym kControl[] = {XK_Control_L, 0};
const KeySym kAlt[] = {XK_Alt_L, 0};

class WindowInput : public kx_tab_test {
 protected:
  void SetUp() override {
    kx_tab_test::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!kx_xtest::available()) GTEST_SKIP() << "no XTest on the virtual X server";
  }

  // Opens a window on the page and waits until its first frame is shown.
  // The address entry holds the keyboard, as in a window the user opened;
  // the pointer rests over the page.
  kx_window *open(const char *path) {
    kx_window *tab = open_shown(path);
    if (!tab) return NULL;
    gtk_widget_grab_focus(tab->url_entry);
    kx_xtest::move_to(tab->drawing_area, 400, 300);
    return tab;
  }

  static int page_has_keyboard(kx_window *tab) {
    return gtk_root_get_focus(GTK_ROOT(tab->shell)) == tab->drawing_area;
  }

  static int holds_keyboard(kx_window *tab, GtkWidget *widget) {
    GtkWidget *focus = gtk_root_get_focus(GTK_ROOT(tab->shell));
    return focus && (focus == widget || gtk_widget_is_ancestor(focus, widget));
  }

  static int entry_has_keyboard(kx_window *tab) { return holds_keyboard(tab, tab->url_entry); }

  static std::string entry_text(kx_window *tab) {
    return gtk_editable_get_text(GTK_EDITABLE(tab->url_entry));
  }

  // Types lower-case letters and digits.
  static void type(const char *text) {
    for (const char *c = text; *c; c++) {
      char name[2] = {*c, 0};
      kx_xtest::key(XStringToKeysym(name));
    }
  }

  // Clicks with the primary button at a point of a widget.
  static void click_on(GtkWidget *widget, double x, double y) {
    ASSERT_TRUE(kx_xtest::move_to(widget, x, y));
    kx_xtest::click(1);
  }

  // Runs the main loop until it has been idle for a while: what the X
  // server was sent has arrived and been handled.
  static void settle() {
    kx_xtest::flush();
    int64_t end = g_get_monotonic_time() + 150000;
    while (g_get_monotonic_time() < end) {
      if (!g_main_context_iteration(NULL, FALSE)) g_usleep(2000);
    }
  }

  // A page with a button that counts clicks, an input, a modal dialog and
  // a key listener that marks each Escape it sees on the document (which
  // can be read after the page's scripts were stopped); and a page whose
  // answer is held back, to stop while it loads.
  static void serve_page() {
    html("/escape.html",
         "<!doctype html><body style='margin:0'>"
         "<button id=b style='display:block;width:200px;height:40px'>count</button>"
         "<input id=i style='display:block;width:200px;height:24px;margin:0'>"
         "<p id=t>some text</p><dialog id=d><p>dialog</p></dialog>"
         "<script>var clicks = 0, escapes = 0;"
         "document.getElementById('b').addEventListener('click', function () { clicks++; });"
         "document.addEventListener('keydown', function (e) { if (e.key == 'Escape')"
         " document.getElementById('t').setAttribute('data-escapes', String(++escapes)); });"
         "</script></body>");
    kx_test_http_reply slow = {};
    slow.body = "<!doctype html><p>slow";
    slow.hold = 1;
    const char *headers[] = {"Content-Type: text/html; charset=utf-8", NULL};
    slow.headers = headers;
    kx_test_http_route(srv, "/escape-slow.html", &slow);
  }

  static int halted(kx_window *tab) { return tab->js && kx_js_is_halted(tab->js); }

  // The view point of the top-left corner of the element's border box.
  static int element_view_top(kx_window *tab, const char *id, double *y) {
    kx_box *box = tab->root ? kx_box_find_by_id(tab->root, id) : NULL;
    if (!box) return 0;
    *y = box->y + box->margin[0] - gtk_adjustment_get_value(tab->vadjustment);
    return 1;
  }
};

// ---------------------------------------------------------------------------
// Escape
// ---------------------------------------------------------------------------

// Escape goes to whoever holds it: the address entry shows the current
// address again, the find bar hides, a modal dialog of the page closes, a
// focused input lets go. None of these stops the page's scripts; only an
// Escape that nothing took stops the load in flight.
TEST_F(WindowInput, EscapeGoesToWhoeverHoldsItBeforeItStopsAnything) {
  serve_page();
  kx_window *tab = open("/escape.html");
  ASSERT_NE(tab, nullptr);
  ASSERT_NE(tab->js, nullptr);
  const std::string address = entry_text(tab);
  ASSERT_EQ(address, url("/escape.html"));
  // A button click runs the page's listener.
  auto clicks = [tab] { return eval(tab, "clicks"); };
  auto click_button = [&] {
    std::string before = clicks();
    double top = 0;
    ASSERT_TRUE(element_view_top(tab, "b", &top));
    click_on(tab->drawing_area, 40, top + 20);
    wait_until([&] { return clicks() != before; }, 5000);
  };
  click_button();
  ASSERT_EQ(clicks(), "1");

  // The address entry: half-typed text goes, the page takes the keyboard.
  click_on(tab->url_entry, 20, gtk_widget_get_height(tab->url_entry) / 2.0);
  ASSERT_TRUE(wait_until([tab] { return entry_has_keyboard(tab); }, 5000));
  kx_xtest::key(XK_End);
  type("halfway");
  ASSERT_TRUE(wait_until([&] { return entry_text(tab) == address + "halfway"; }, 5000))
      << entry_text(tab);
  kx_xtest::key(XK_Escape);
  EXPECT_TRUE(wait_until([&] { return entry_text(tab) == address; }, 5000)) << entry_text(tab);
  EXPECT_TRUE(wait_until([tab] { return page_has_keyboard(tab); }, 5000));
  settle();
  EXPECT_FALSE(halted(tab));
  click_button();
  EXPECT_EQ(clicks(), "2");

  // The find bar hides and gives the keyboard back to the page.
  // The bar takes keys once it is shown: until the revealer's first frame
  // its entry is not mapped, and a key finds no one (a loaded machine can
  // take a while to draw that frame).
  kx_xtest::key(XK_f, kControl);
  ASSERT_TRUE(wait_until(
      [tab] { return gtk_revealer_get_child_revealed(GTK_REVEALER(tab->find_revealer)); }, 5000));
  ASSERT_TRUE(wait_until([tab] { return holds_keyboard(tab, tab->find_entry); }, 5000));
  settle();
  kx_xtest::key(XK_Escape);
  EXPECT_TRUE(wait_until(
      [tab] { return !gtk_revealer_get_reveal_child(GTK_REVEALER(tab->find_revealer)); }, 5000));
  EXPECT_TRUE(wait_until([tab] { return page_has_keyboard(tab); }, 5000));
  settle();
  EXPECT_FALSE(halted(tab));

  // A modal dialog of the page closes.
  eval(tab, "document.getElementById('d').showModal()");
  ASSERT_EQ(eval(tab, "document.getElementById('d').open"), "true");
  kx_xtest::key(XK_Escape);
  EXPECT_TRUE(
      wait_until([tab] { return eval(tab, "document.getElementById('d').open") == "false"; }, 5000));
  settle();
  EXPECT_FALSE(halted(tab));

  // A focused input lets go of the keyboard.
  double top = 0;
  ASSERT_TRUE(element_view_top(tab, "i", &top));
  click_on(tab->drawing_area, 40, top + 10);
  ASSERT_TRUE(wait_until([tab] { return tab->focused == by_id(tab, "i"); }, 5000));
  type("abc");
  ASSERT_TRUE(wait_until([tab] { return eval(tab, "document.getElementById('i').value") == "abc"; },
                         5000));
  kx_xtest::key(XK_Escape);
  EXPECT_TRUE(wait_until([tab] { return tab->focused == NULL; }, 5000));
  settle();
  EXPECT_FALSE(halted(tab));
  click_button();
  EXPECT_EQ(clicks(), "3");

  // Nothing holds it: Escape stops the load in flight, which the page's
  // own key listener saw first.
  kx_window_load_url(tab, url("/escape-slow.html").c_str(), KX_LOAD_NAVIGATE);
  ASSERT_TRUE(tab->busy);
  kx_xtest::key(XK_Escape);
  EXPECT_TRUE(wait_until([tab] { return !tab->busy; }, 5000));
  EXPECT_EQ(tab->load_cancellable, nullptr);
  kx_test_http_release(srv, 1);
  const char *seen = kx_element_get_attr(by_id(tab, "t"), "data-escapes");
  EXPECT_STREQ(seen, "1");
}

// ---------------------------------------------------------------------------
// Keyboard focus
// ---------------------------------------------------------------------------

// A press on the page's text gives the page the keyboard: Control+A and
// Control+C copy the page's text, Page_Down scrolls, and the address entry
// keeps its text.
TEST_F(WindowInput, APressOnPageTextGivesThePageTheKeyboard) {
  html("/focus.html",
       "<!doctype html><body style='margin:0'><p id=t style='margin:0;font-size:20px'>"
       "Kestrel copy text</p><div style='height:4000px'></div></body>");
  kx_window *tab = open("/focus.html");
  ASSERT_NE(tab, nullptr);
  ASSERT_TRUE(wait_until([tab] { return entry_has_keyboard(tab); }, 5000));
  const std::string address = entry_text(tab);
  click_on(tab->drawing_area, 30, 12);
  ASSERT_TRUE(wait_until([tab] { return page_has_keyboard(tab); }, 5000));
  EXPECT_EQ(tab->focused, nullptr);
  kx_xtest::key(XK_a, kControl);
  ASSERT_TRUE(wait_until([tab] { return tab->selection.active; }, 5000));
  kx_xtest::key(XK_c, kControl);
  std::string copied;
  EXPECT_TRUE(wait_until(
      [&] {
        copied = kx_gui_test::clipboard_text(tab->drawing_area);
        return copied.find("Kestrel copy text") != std::string::npos;
      },
      5000))
      << copied;
  kx_xtest::key(XK_Page_Down);
  EXPECT_TRUE(wait_until([tab] { return gtk_adjustment_get_value(tab->vadjustment) > 100; }, 5000));
  EXPECT_EQ(entry_text(tab), address);
  // The secondary button gives the page the keyboard too: once its menu
  // is closed, the page has it.
  gtk_widget_grab_focus(tab->url_entry);
  ASSERT_TRUE(wait_until([tab] { return entry_has_keyboard(tab); }, 5000));
  ASSERT_TRUE(kx_xtest::move_to(tab->drawing_area, 30, 12));
  kx_xtest::click(3);
  settle();
  kx_xtest::key(XK_Escape);
  EXPECT_TRUE(wait_until([tab] { return page_has_keyboard(tab); }, 5000));
}

// ---------------------------------------------------------------------------
// Zoom
// ---------------------------------------------------------------------------

constexpr long kMark = 0xE0C020;

// Control+plus and Control+minus lay the same page out again: the list a
// script built stays, the text typed into an input stays (and the input
// keeps the keyboard), the script context goes on running, and the view
// keeps showing the element it showed at its top.
TEST_F(WindowInput, ZoomKeysKeepWhatScriptsBuiltWhatTheUserTypedAndThePlace) {
  std::string page =
      "<!doctype html><body style='margin:0;font-size:16px'><input id=i style='width:300px;"
      "height:30px;margin:0'><ul id=list></ul>";
  for (int i = 0; i < 60; i++) page += "<p>paragraph " + std::to_string(i) + " of the page</p>";
  page +=
      "<div id=mark style='height:6em;background:#e0c020'>mark</div>"
      "<div style='height:3000px'></div>"
      "<script>var ticks = 0; for (var k = 0; k < 5; k++) { var li = "
      "document.createElement('li'); li.id = 'li' + k; li.textContent = 'item ' + k; "
      "document.getElementById('list').appendChild(li); }"
      "document.addEventListener('click', function () { ticks++; });</script>";
  html("/zoom.html", page);
  kx_window *tab = open("/zoom.html");
  ASSERT_NE(tab, nullptr);
  ASSERT_NE(by_id(tab, "li4"), nullptr);
  kx_js *js = tab->js;
  ASSERT_NE(js, nullptr);
  click_on(tab->drawing_area, 40, 15);
  ASSERT_TRUE(wait_until([tab] { return tab->focused == by_id(tab, "i"); }, 5000));
  type("hello");
  ASSERT_TRUE(wait_until(
      [tab] { return eval(tab, "document.getElementById('i').value") == "hello"; }, 5000));

  // The mark at the top of the view.
  ASSERT_TRUE(wait_until([tab] { return tab->root != NULL; }, 5000));
  kx_box *mark = kx_box_find_by_id(tab->root, "mark");
  ASSERT_NE(mark, nullptr);
  double mark_top = mark->y + mark->margin[0];
  gtk_adjustment_set_value(tab->vadjustment, mark_top);
  auto mark_at_view_top = [tab] { return near(kx_xtest::pixel(tab->drawing_area, 30, 4), kMark); };
  ASSERT_TRUE(wait_until(mark_at_view_top, 5000));

  struct step {
    KeySym key;
    int bigger;
  } steps[] = {{XK_plus, 1}, {XK_plus, 1}, {XK_minus, 0}, {XK_minus, 0}, {XK_minus, 0}};
  for (const step &s : steps) {
    double zoom = tab->zoom;
    double before = mark_top;
    kx_xtest::key(s.key, kControl);
    ASSERT_TRUE(wait_until([&] { return tab->zoom != zoom; }, 5000)) << "zoom " << zoom;
    EXPECT_EQ(tab->zoom > zoom, s.bigger);
    ASSERT_TRUE(wait_until([tab] { return tab->root != NULL; }, 5000));
    mark = kx_box_find_by_id(tab->root, "mark");
    ASSERT_NE(mark, nullptr);
    mark_top = mark->y + mark->margin[0];
    // The page moved under the view, and the view followed it.
    EXPECT_GT(fabs(mark_top - before), 20) << "zoom " << tab->zoom;
    EXPECT_NEAR(gtk_adjustment_get_value(tab->vadjustment), mark_top, 2) << "zoom " << tab->zoom;
    EXPECT_TRUE(wait_until(mark_at_view_top, 5000)) << "zoom " << tab->zoom;
    // The document, its script context and what the user typed stay.
    EXPECT_EQ(tab->js, js);
    EXPECT_NE(by_id(tab, "li4"), nullptr);
    EXPECT_EQ(tab->focused, by_id(tab, "i"));
    EXPECT_EQ(eval(tab, "document.getElementById('i').value"), "hello");
  }
  // The input still takes the keyboard, and the page's listeners run.
  type("x");
  EXPECT_TRUE(wait_until(
      [tab] { return eval(tab, "document.getElementById('i').value") == "hellox"; }, 5000));
  EXPECT_EQ(eval(tab, "document.body.click(); ticks"), "2");  // the click on the input, this one
}

// ---------------------------------------------------------------------------
// History
// ---------------------------------------------------------------------------

// After Back, whatever makes a new entry (a link to another page, a link
// to a fragment, a script's pushState) drops the entries that were ahead:
// the history ends at the new entry and Forward has nothing to go to.
TEST_F(WindowInput, ANewEntryAfterBackDropsTheForwardEntries) {
  html("/h/a.html",
       "<!doctype html><body style='margin:0'>"
       "<a id=other href='/h/d.html' style='display:block;height:40px;font-size:30px'>other</a>"
       "<a id=frag href='#sec' style='display:block;height:40px;font-size:30px'>fragment</a>"
       "<div style='height:2000px'></div><p id=sec>section</p></body>");
  html("/h/b.html", "<!doctype html><p>b");
  html("/h/c.html", "<!doctype html><p>c");
  html("/h/d.html", "<!doctype html><p>d");
  struct Case {
    const char *how;
    std::string entry;
  } cases[] = {
      {"link", url("/h/d.html")},
      {"fragment", url("/h/a.html") + "#sec"},
      {"pushState", url("/h/a.html?pushed")},
  };
  for (const Case &c : cases) {
    kx_window *tab = open("/h/a.html");
    ASSERT_NE(tab, nullptr) << c.how;
    for (const char *path : {"/h/b.html", "/h/c.html"}) {
      kx_window_load_url(tab, url(path).c_str(), KX_LOAD_NAVIGATE);
      ASSERT_TRUE(wait_until([tab] { return !tab->busy && tab->document; })) << c.how;
    }
    ASSERT_EQ(tab->history->len, 3u);
    // Back twice with Alt+Left, as the user goes back.
    kx_xtest::move_to(tab->drawing_area, 400, 300);
    for (int32_t index : {1, 0}) {
      kx_xtest::key(XK_Left, kAlt);
      ASSERT_TRUE(wait_until([&] { return tab->history_index == index && !tab->busy; }, 10000))
          << c.how << " index " << tab->history_index;
    }
    ASSERT_TRUE(wait_until([tab] { return tab->root && kx_box_find_by_id(tab->root, "frag"); },
                           10000));
    EXPECT_TRUE(gtk_widget_get_sensitive(tab->forward_button)) << c.how;
    std::string how = c.how;
    if (how == "pushState") {
      ASSERT_NE(tab->js, nullptr);
      eval(tab, "history.pushState(null, '', '/h/a.html?pushed')");
    } else {
      double top = 0;
      ASSERT_TRUE(element_view_top(tab, how == "link" ? "other" : "frag", &top));
      click_on(tab->drawing_area, 20, top + 20);
    }
    ASSERT_TRUE(wait_until(
        [&] {
          return !tab->busy && tab->history_index == 1 &&
                 c.entry == (const char *)tab->history->pdata[1];
        },
        10000))
        << c.how << ": " << kx_window_current_url(tab);
    EXPECT_EQ(tab->history->len, 2u) << c.how;
    EXPECT_STREQ((const char *)tab->history->pdata[0], url("/h/a.html").c_str()) << c.how;
    EXPECT_FALSE(gtk_widget_get_sensitive(tab->forward_button)) << c.how;
    EXPECT_FALSE(g_action_group_get_action_enabled(G_ACTION_GROUP(tab->shell), "forward"))
        << c.how;
    // Alt+Right goes nowhere.
    kx_xtest::key(XK_Right, kAlt);
    settle();
    EXPECT_EQ(tab->history_index, 1) << c.how;
    EXPECT_EQ(tab->busy, 0) << c.how;
    kx_gui_test::close_windows(app);
  }
}

}  // namespace
