// The context menu of the page area, driven through its handlers on a real
// tab: the "contextmenu" event first (a cancelled one opens nothing and
// records nothing; a long press carries no modifiers), the menu's sections
// for what lies under the point, and the sixteen actions on a link, an
// image, a medium, the selection and the page (clipboard read back, new
// tabs and windows, bookmarks, view source, web search, the external
// player). One window per test: each test walks a table of cases on it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/shell/input_page.h"

namespace {

using kx_gui_test::wait_until;
using ContextMenu = InputPage;

const GdkModifierType kNone = (GdkModifierType)0;

std::string g_status;

void record_status(kx_window *, const char *text) { g_status = text ? text : ""; }

// The menu as text: sections separated by " / ", entries "label=action"
// separated by "|".
std::string describe(GMenuModel *menu) {
  std::string out;
  for (int s = 0; s < g_menu_model_get_n_items(menu); s++) {
    GMenuModel *section = g_menu_model_get_item_link(menu, s, G_MENU_LINK_SECTION);
    if (!section) continue;
    if (!out.empty()) out += " / ";
    for (int i = 0; i < g_menu_model_get_n_items(section); i++) {
      char *label = NULL, *action = NULL;
      g_menu_model_get_item_attribute(section, i, G_MENU_ATTRIBUTE_LABEL, "s", &label);
      g_menu_model_get_item_attribute(section, i, G_MENU_ATTRIBUTE_ACTION, "s", &action);
      if (i) out += "|";
      out += std::string(label ? label : "?") + "=" + (action ? action : "?");
      g_free(label);
      g_free(action);
    }
    g_object_unref(section);
  }
  return out;
}

std::string read_file(const std::string &path) {
  char *text = NULL;
  if (!g_file_get_contents(path.c_str(), &text, NULL, NULL)) return "";
  std::string out(text);
  g_free(text);
  return out;
}

const char kNav[] = "Back=win.back|Forward=win.forward|Reload=win.reload";
const char kPage[] = "Copy Page URL=win.ctx-copy-url|View Page Source=win.ctx-view-source";
const char kLinkSection[] =
    "Open Link=win.ctx-open-link|Open Link in New Tab=win.ctx-open-link-new-tab|"
    "Copy Link Address=win.ctx-copy-link";
const char kImageSection[] =
    "Open Image=win.ctx-open-image|Open Image in New Tab=win.ctx-open-image-new-tab|"
    "Copy Image Address=win.ctx-copy-image-address";

// The page: a text link, an image, an image inside a link, a paragraph to
// select, a video with a source and one with a blob source, plain text, and
// a block whose listener cancels the menu, and one whose listener drops
// its link and lays the page out again. Every "contextmenu" is logged
// with its button, buttons, modifiers and client point.
const char kBody[] =
    "<title>Menu page</title>"
    "<p id=lp style='font-size:40px;margin:0'><a href='/dest?a=1'>link link link</a></p>"
    "<img id=img src='/pic.png' width=200 height=30 style='display:block'>"
    "<a href='/wrapped'><img id=inner src='inner.png' width=200 height=30 "
    "style='display:block'></a>"
    "<p id=sel class=b>Gr\xC3\xBC\xC3\x9F" "e,\tworld</p>"
    "<video id=v src='/clip.webm' class=b></video>"
    "<video id=blob src='blob:kestrava/0000000000000001' class=b></video>"
    "<div id=plain class=b>plain</div>"
    "<div id=stop class=b>stop</div>"
    "<p id=gone class=b><a href='/gone'>gone gone</a></p>"
    "<script>document.addEventListener('contextmenu',function(e){log.push(e.type+':'+"
    "(e.target.id||e.target.nodeName)+':'+e.button+':'+e.buttons+':'+e.ctrlKey+':'+e.shiftKey+"
    "':'+e.altKey+':'+e.clientX+':'+e.clientY)});"
    "document.getElementById('stop').addEventListener('contextmenu',function(e){"
    "e.preventDefault()});"
    "document.getElementById('gone').addEventListener('contextmenu',function(e){"
    "this.textContent='no link';document.body.offsetHeight})</script>";

class ContextMenuPage : public ContextMenu {
 protected:
  GtkWindow *shell = nullptr;

  void SetUp() override {
    ContextMenu::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    kx_window_set_status_observer(record_status);
    g_status.clear();
    open("/ctx", kBody);
    if (HasFatalFailure()) return;
    shell = GTK_WINDOW(tab->shell);
    kx_window *t = tab;
    ASSERT_TRUE(wait_until([t] { return gtk_widget_get_mapped(t->drawing_area); }));
  }

  void TearDown() override {
    kx_window_set_status_observer(NULL);
    ContextMenu::TearDown();
  }

  // The menu popped up over the page area, or NULL.
  GtkWidget *menu_popover() {
    for (GtkWidget *c = gtk_widget_get_first_child(tab->drawing_area); c;
         c = gtk_widget_get_next_sibling(c))
      if (GTK_IS_POPOVER_MENU(c)) return c;
    return NULL;
  }

  void close_menu() {
    GtkWidget *popover = menu_popover();
    if (!popover) return;
    gtk_popover_popdown(GTK_POPOVER(popover));
    EXPECT_TRUE(wait_until([this] { return menu_popover() == NULL; }));
  }

  // A secondary click at the centre of the element (the link paragraph at
  // its text), leaving the menu closed again.
  void right_click(const char *id, GdkModifierType state = kNone) {
    double x = 0, y = 0;
    centre(id, &x, &y);
    if (strcmp(id, "lp") == 0) x = 10;
    kx_window_context_menu(tab, x, y, state);
    close_menu();
  }

  std::string menu() {
    GMenuModel *model = kx_ctx_menu_model(tab);
    std::string text = describe(model);
    g_object_unref(model);
    return text;
  }

  void activate(const char *action) {
    ASSERT_TRUE(g_action_group_has_action(G_ACTION_GROUP(shell), action)) << action;
    g_action_group_activate_action(G_ACTION_GROUP(shell), action, NULL);
  }

  // Selects the whole text of the element's first run.
  void select_text_of(const char *id) {
    kx_box *block = kx_box_find_by_id(tab->root, id);
    ASSERT_NE(block, nullptr);
    kx_box *run = block->first_child;
    ASSERT_TRUE(run && run->kind == KX_BOX_INLINE && run->text);
    tab->selection.anchor_run = tab->selection.focus_run = run;
    tab->selection.anchor_offset = 0;
    tab->selection.focus_offset = strlen(run->text);
    tab->selection.active = 1;
  }

  std::string clipboard() {
    struct read_state {
      int done;
      std::string text;
    } state = {0, ""};
    GdkClipboard *board = gtk_widget_get_clipboard(tab->drawing_area);
    gdk_clipboard_read_text_async(
        board, NULL,
        [](GObject *source, GAsyncResult *result, gpointer data) {
          read_state *s = (read_state *)data;
          char *text = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, NULL);
          s->text = text ? text : "(none)";
          g_free(text);
          s->done = 1;
        },
        &state);
    wait_until([&state] { return state.done; });
    return state.text;
  }
};

// ---------------------------------------------------------------------------
// The menu
// ---------------------------------------------------------------------------

TEST_F(ContextMenuPage, SectionsFollowWhatLiesUnderThePointAndThePopoverPointsAtIt) {
  struct row {
    const char *id;
    std::string sections;  // before navigation and page
  } rows[] = {
      {"lp", kLinkSection},
      {"img", kImageSection},
      // An image inside a link: both, the link first.
      {"inner", std::string(kLinkSection) + " / " + kImageSection},
      {"v", "Open Video in External Player=win.ctx-open-media|"
            "Copy Media Address=win.ctx-copy-media-address"},
      {"blob", "Open Video in External Player=win.ctx-open-media|"
               "Copy Page Address=win.ctx-copy-media-address"},
      {"plain", ""},
  };
  for (const row &r : rows) {
    right_click(r.id);
    std::string expected = r.sections.empty() ? "" : r.sections + " / ";
    EXPECT_EQ(menu(), expected + kNav + " / " + kPage) << r.id;
  }
  // The blob video hands over the page itself.
  right_click("blob");
  EXPECT_STREQ(tab->menu_media_url, url("/ctx").c_str());
  EXPECT_EQ(tab->menu_media_is_video, 1);
  EXPECT_EQ(tab->menu_media_is_stream, 1);

  // A selection adds its section, with the text in the search label.
  select_text_of("sel");
  right_click("plain");
  EXPECT_EQ(menu(), std::string("Copy=win.ctx-copy-selection|Search the Web for "
                                "\"Gr\xC3\xBC\xC3\x9F" "e, world\"=win.ctx-search-selection / ") +
                        kNav + " / " + kPage);

  // The page entry follows the view mode; without a page body it is gone.
  tab->view_mode = 1;
  EXPECT_NE(menu().find("|Exit Source View=win.ctx-view-source"), std::string::npos);
  tab->view_mode = 0;
  char *body = tab->body;
  tab->body = NULL;
  EXPECT_EQ(menu().find("Source"), std::string::npos);
  tab->body = body;

  // The popover points at the click, truncated to whole pixels, has no
  // arrow, and leaves the page area when it closes.
  double x = 0, y = 0;
  centre("plain", &x, &y);
  x += 0.75;
  kx_on_drawing_right_pressed(NULL, 1, x, y, tab);
  GtkWidget *popover = menu_popover();
  ASSERT_NE(popover, nullptr);
  EXPECT_FALSE(gtk_popover_get_has_arrow(GTK_POPOVER(popover)));
  GdkRectangle at = {0, 0, 0, 0};
  ASSERT_TRUE(gtk_popover_get_pointing_to(GTK_POPOVER(popover), &at));
  EXPECT_EQ(at.x, (int)x);
  EXPECT_EQ(at.y, (int)y);
  EXPECT_EQ(at.width, 1);
  EXPECT_EQ(at.height, 1);
  close_menu();
  EXPECT_EQ(menu_popover(), nullptr);
}

TEST_F(ContextMenuPage, PageSeesTheEventFirstAndACancelSuppressesTheMenu) {
  double x = 0, y = 0;
  centre("plain", &x, &y);
  // A secondary click with modifiers, then a long press: no modifiers.
  kx_window_context_menu(tab, x, y, (GdkModifierType)(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
  close_menu();
  kx_on_drawing_long_pressed(NULL, x, y, tab);
  ASSERT_NE(menu_popover(), nullptr);
  close_menu();
  char point[64];
  g_snprintf(point, sizeof point, "%g:%g", x, y);
  EXPECT_EQ(log(), std::string("contextmenu:plain:2:2:true:true:false:") + point +
                       ",contextmenu:plain:2:2:false:false:false:" + point);

  // The link is recorded; a cancelled event records nothing and opens no menu.
  right_click("lp");
  ASSERT_NE(tab->menu_link, nullptr);
  eval("log=[]");
  double sx = 0, sy = 0;
  centre("stop", &sx, &sy);
  kx_on_drawing_right_pressed(NULL, 1, sx, sy, tab);
  EXPECT_EQ(menu_popover(), nullptr);
  EXPECT_EQ(log().rfind("contextmenu:stop:2:2:", 0), 0u) << log();
  EXPECT_STREQ(tab->menu_link, "/dest?a=1");

  // A listener that drops the link and lays the page out: the target is
  // looked up in the new tree.
  kx_box *before = tab->root;
  right_click("gone");
  EXPECT_EQ(tab->menu_link, nullptr);
  EXPECT_NE(tab->root, before);
}

// ---------------------------------------------------------------------------
// Actions
// ---------------------------------------------------------------------------

TEST_F(ContextMenuPage, ActionsCopyAndOpenTheirTargetElsewhere) {
  enum effect { CLIPBOARD, NEW_TAB, NEW_WINDOW };
  kx_config_set_string(&kx_config_mut()->search_engine, url("/search?q=%s").c_str());
  struct row {
    const char *id;  // right-clicked element; "sel" selects its text first
    const char *action;
    effect kind;
    std::string expect;
    std::string status;
  } rows[] = {
      {"lp", "ctx-copy-link", CLIPBOARD, url("/dest?a=1"), "Copied " + url("/dest?a=1")},
      {"lp", "ctx-open-link-new-tab", NEW_TAB, url("/dest?a=1"), ""},
      {"lp", "ctx-open-link-new-window", NEW_WINDOW, url("/dest?a=1"), ""},
      {"img", "ctx-copy-image-address", CLIPBOARD, url("/pic.png"), "Copied " + url("/pic.png")},
      {"inner", "ctx-open-image-new-tab", NEW_TAB, url("/inner.png"), ""},
      {"v", "ctx-copy-media-address", CLIPBOARD, url("/clip.webm"),
       "Copied " + url("/clip.webm")},
      {"plain", "ctx-copy-url", CLIPBOARD, url("/ctx"), "Copied " + url("/ctx")},
      {"sel", "ctx-copy-selection", CLIPBOARD, "Gr\xC3\xBC\xC3\x9F" "e, world",
       "Copied 12 characters"},
      {"sel", "ctx-search-selection", NEW_TAB, url("/search?q=Gr%C3%BC%C3%9Fe%2C%20world"), ""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.action);
    kx_selection_clear(&tab->selection);
    if (strcmp(r.id, "sel") == 0) select_text_of("sel");
    right_click(r.id);
    g_status.clear();
    guint windows = g_list_length(gtk_application_get_windows(app));
    guint tabs = kx_browser_tabs(shell)->len;
    activate(r.action);
    EXPECT_EQ(g_status, r.status);
    if (r.kind == CLIPBOARD) {
      EXPECT_EQ(clipboard(), r.expect);
    } else if (r.kind == NEW_TAB) {
      ASSERT_EQ(kx_browser_tabs(shell)->len, tabs + 1);
      kx_window *fresh = kx_browser_active_tab(shell);
      ASSERT_NE(fresh, tab);
      EXPECT_STREQ(kx_window_current_url(fresh), r.expect.c_str());
      kx_browser_close_tab(fresh);
      ASSERT_EQ(kx_browser_active_tab(shell), tab);
    } else {
      ASSERT_EQ(g_list_length(gtk_application_get_windows(app)), windows + 1);
      for (GList *w = gtk_application_get_windows(app); w; w = w->next) {
        if (w->data == shell) continue;
        kx_window *other = kx_browser_active_tab(GTK_WINDOW(w->data));
        ASSERT_NE(other, nullptr);
        EXPECT_STREQ(kx_window_current_url(other), r.expect.c_str());
        gtk_window_destroy(GTK_WINDOW(w->data));
        break;
      }
    }
    // Nothing of this left the page.
    EXPECT_EQ(std::string(kx_window_current_url(tab)), url("/ctx"));
  }
  kx_config_set_string(&kx_config_mut()->search_engine, "");

  // The video goes to the player found on PATH.
  std::string dir = std::string(g_getenv("XDG_CACHE_HOME")) + "/ctx-player";
  g_mkdir_with_parents(dir.c_str(), 0700);
  std::string player = dir + "/mpv";
  // Shell built-ins only: PATH holds nothing else while the player starts.
  std::string script = "#!/bin/sh\n{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; "
                       "printf 'end\\n'; } > '" + dir + "/out'\n";
  ASSERT_TRUE(g_file_set_contents(player.c_str(), script.c_str(), -1, NULL));
  chmod(player.c_str(), 0755);
  std::string saved_path = g_getenv("PATH") ? g_getenv("PATH") : "";
  g_setenv("PATH", dir.c_str(), TRUE);
  right_click("v");
  activate("ctx-open-media");
  g_setenv("PATH", saved_path.c_str(), TRUE);
  std::string out = dir + "/out";
  ASSERT_TRUE(wait_until([&] { return read_file(out).find("end\n") != std::string::npos; }));
  EXPECT_EQ(read_file(out), url("/clip.webm") + "\nend\n");
  EXPECT_EQ(g_status, "Opening " + url("/clip.webm") + " in external player\xE2\x80\xA6");
}

TEST_F(ContextMenuPage, BookmarksViewSourceAndAccelerators) {
  kx_app_bookmarks_init();
  kx_bookmarks *list = kx_app_bookmarks();
  ASSERT_NE(list, nullptr);
  std::string page = url("/ctx"), link = url("/dest?a=1");
  right_click("lp");
  struct row {
    const char *action;
    std::string url, title, status;
    int contained;
  } rows[] = {
      {"ctx-bookmark-page", page, "Menu page", "Bookmarked " + page, 1},
      {"ctx-bookmark-link", link, link, "Bookmarked " + link, 1},
      {"ctx-bookmark-page", page, "", "Removed bookmark " + page, 0},
      {"ctx-bookmark-link", link, "", "Removed bookmark " + link, 0},
  };
  for (const row &r : rows) {
    guint before = kx_bookmarks_count(list);
    activate(r.action);
    EXPECT_EQ(g_status, r.status) << r.action;
    EXPECT_EQ(kx_bookmarks_contains(list, r.url.c_str()), r.contained) << r.action;
    if (r.contained) {
      ASSERT_EQ(kx_bookmarks_count(list), before + 1);
      EXPECT_EQ(std::string(kx_bookmarks_get(list, before)->title), r.title);
    }
  }

  // View source switches to the source text and back to the page.
  activate("ctx-view-source");
  EXPECT_EQ(tab->view_mode, 1);
  EXPECT_STREQ(gtk_stack_get_visible_child_name(GTK_STACK(tab->content_stack)), "text");
  activate("ctx-view-source");
  EXPECT_EQ(tab->view_mode, 0);
  EXPECT_STREQ(gtk_stack_get_visible_child_name(GTK_STACK(tab->content_stack)), "render");

  // Both accelerators reach their context-menu action.
  struct accel {
    const char *keys, *action;
  } accels[] = {{"<Primary>d", "win.ctx-bookmark-page"}, {"<Primary>u", "win.ctx-view-source"}};
  for (const accel &a : accels) {
    char **actions = gtk_application_get_actions_for_accel(app, a.keys);
    ASSERT_NE(actions, nullptr);
    EXPECT_STREQ(actions[0], a.action);
    g_strfreev(actions);
  }

  // A new active tab takes the sixteen actions over.
  kx_window *fresh = kx_browser_add_tab(shell, app, url("/ctx").c_str());
  kx_browser_set_active(shell, fresh);
  for (const kx_ctx_action &a : kx_install_ctx_actions_items)
    EXPECT_TRUE(g_action_group_has_action(G_ACTION_GROUP(shell), a.name)) << a.name;
  g_status.clear();
  activate("ctx-copy-link");  // the new tab has no target
  EXPECT_EQ(g_status, "");
  activate("ctx-copy-url");
  EXPECT_EQ(g_status, "Copied " + url("/ctx"));
  EXPECT_EQ(clipboard(), url("/ctx"));
}

TEST_F(ContextMenuPage, LinkAndImageOpenInThisTabAndHomeLoadsTheHomePage) {
  struct row {
    const char *id, *action;
    std::string expect;
  } rows[] = {
      {"lp", "ctx-open-link", url("/dest?a=1")},
      {"inner", "ctx-open-image", url("/inner.png")},
      {"plain", "ctx-home", "about:start"},
  };
  for (const row &r : rows) {
    // The page again, as the only history entry.
    if (tab->history_index > 0) {
      g_ptr_array_set_size(tab->history, 0);
      tab->history_index = -1;
      kx_window_load_url(tab, url("/ctx").c_str(), KX_LOAD_NAVIGATE);
      kx_window *t = tab;
      ASSERT_TRUE(wait_until([t] { return loaded(t) && kx_node_find_by_id(t->document, "plain"); }));
      layout();
    }
    right_click(r.id);
    int before = kx_test_http_request_count(srv);
    activate(r.action);
    EXPECT_STREQ(kx_window_current_url(tab), r.expect.c_str()) << r.action;
    EXPECT_EQ(tab->history_index, 1) << r.action;
    if (g_str_has_prefix(r.expect.c_str(), "http")) {
      std::string path = r.expect.substr(strlen(kx_test_http_base_url(srv)));
      int found = -1;
      wait_until([&] {
        for (int i = before; i < kx_test_http_request_count(srv); i++)
          if (path == kx_test_http_request_target(srv, i)) found = i;
        return found >= 0;
      });
      EXPECT_GE(found, 0) << r.action;
    }
  }
}

// ---------------------------------------------------------------------------
// Search label and URL (no window needed)
// ---------------------------------------------------------------------------

TEST(ContextMenuSearch, LabelShowsAtMost30Characters) {
  std::string thirty = "abcdefghij\xC3\xA9" "bcdefghijabcdefghij";  // 30 characters
  struct row {
    std::string text, label;
  } rows[] = {
      {thirty, "Search the Web for \"" + thirty + "\""},
      {thirty + "k", "Search the Web for \"" + thirty + "\xE2\x80\xA6\""},
      {" \ta\r\nb\t ", "Search the Web for \"a  b\""},
      {" \n ", "Search the Web for \"\""},
  };
  for (const row &r : rows) {
    char *label = kx_ctx_search_label(r.text.c_str());
    EXPECT_EQ(std::string(label), r.label) << r.text;
    g_free(label);
  }
}

TEST(ContextMenuSearch, UrlPutsTheEscapedTextIntoTheTemplate) {
  kx_config_init();
  struct row {
    const char *engine, *text, *url;
  } rows[] = {
      {"", "a b&c/\xC3\xA9", "https://duckduckgo.com/?q=a%20b%26c%2F%C3%A9"},
      {"https://s.test/find?q=%s&n=%s", "x y", "https://s.test/find?q=x%20y&n=%s"},
      {"https://s.test/find?q=", "x?", "https://s.test/find?q=x%3F"},
  };
  for (const row &r : rows) {
    kx_config_set_string(&kx_config_mut()->search_engine, r.engine);
    char *url = kx_ctx_search_url(r.text);
    EXPECT_STREQ(url, r.url) << r.engine;
    g_free(url);
  }
  kx_config_set_string(&kx_config_mut()->search_engine, "");
}

}  // namespace
