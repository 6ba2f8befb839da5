// A page in a real tab for the input tests: the application on the virtual
// X server, one loopback server for the suite, a window whose tab has
// loaded a page from it, the page's script context (made here when the tab
// has none) with its scripts run, and a layout. The tests call the page
// area's handlers directly with points taken from the box tree.
#pragma once

#include <string>

#include "tests/shell/tab_fixture.h"

class InputPage : public kx_tab_test {
 protected:
  kx_window *tab = nullptr;

  static void SetUpTestSuite() { start_suite("about:start"); }

  static void route(const char *path, const std::string &body) { html(path, body); }

  // The page's common head: no body margin, blocks of known size, and a
  // log that listeners write "type:target" entries to.
  static std::string page_html(const std::string &body) {
    return "<!doctype html><html><head><style>body{margin:0;font-size:16px}"
           ".b{display:block;width:200px;height:30px;margin:0;padding:0;border:0}"
           "</style><script>var log=[];function rec(e){log.push(e.type+':'+(e.target.id||"
           "e.target.nodeName))}</script></head><body>" +
           body + "</body></html>";
  }

  // Serves the body at `path`, opens a window on it and gets the tab ready.
  void open(const char *path, const std::string &body) {
    route(path, page_html(body));
    std::string address = url(path);
    kx_window_open(app, address.c_str());
    GtkWindow *shell = gtk_application_get_active_window(app);
    if (!shell) shell = GTK_WINDOW(gtk_application_get_windows(app)->data);
    tab = kx_browser_active_tab(shell);
    ASSERT_NE(tab, nullptr);
    kx_window *t = tab;
    ASSERT_TRUE(kx_gui_test::wait_until([t] { return loaded(t); }));
    if (!tab->js) {
      tab->js = kx_js_new(NULL, NULL, NULL, NULL, NULL, NULL);
      ASSERT_NE(tab->js, nullptr);
      kx_js_run_scripts_in_doc(tab->js, tab->document, address.c_str());
    }
    layout();
    eval("log=[]");
  }

  void layout() {
    ASSERT_TRUE(kx_window_ensure_layout(tab, tab->layout_width > 0 ? tab->layout_width : 800));
  }

  std::string eval(const char *code) {
    char *out = kx_js_eval_source(tab->js, code, "test");
    std::string text = out ? out : "(null)";
    g_free(out);
    return text;
  }

  std::string log() { return eval("log.join(',')"); }

  kx_node *by_id(const char *id) { return kx_node_find_by_id(tab->document, id); }

  // The centre of the border box of the element with this id (laid out now).
  void centre(const char *id, double *x, double *y) {
    if (!tab->root) layout();
    kx_box *box = kx_box_find_by_id(tab->root, id);
    ASSERT_NE(box, nullptr) << id;
    *x = box->x + box->margin[3] + (box->border[3] + box->padding[3] + box->w + box->padding[1] +
                                    box->border[1]) / 2;
    *y = box->y + box->margin[0] + (box->border[0] + box->padding[0] + box->h + box->padding[2] +
                                    box->border[2]) / 2;
  }

  // A primary click (press and release) at the centre of the element.
  void click(const char *id, GdkModifierType state = (GdkModifierType)0, int n_press = 1) {
    double x = 0, y = 0;
    centre(id, &x, &y);
    kx_window_pointer_press(tab, n_press, x, y, state);
    if (!tab->root) layout();
    kx_window_pointer_release(tab, x, y, state);
  }

  int key(guint keyval, GdkModifierType state = (GdkModifierType)0) {
    int used = kx_on_drawing_key_pressed(NULL, keyval, 0, state, tab);
    kx_on_drawing_key_released(NULL, keyval, 0, state, tab);
    return used;
  }

  const char *focused_id() {
    return tab->focused ? kx_element_get_attr(tab->focused, "id") : "(none)";
  }

  std::string value_of(const char *id) { return kx_node_editable_value(by_id(id)); }

  int checked(const char *id) { return kx_form_control_checked(by_id(id)); }
};
