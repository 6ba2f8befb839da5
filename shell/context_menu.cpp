// The context menu of a tab's page area: a secondary click (or a touch
// long-press) first offers "contextmenu" to the page; when the page lets
// it through, the tab records what lies under the point (a link, an image,
// a playable medium, the selected text) and pops up a menu of the sixteen
// "ctx-" window actions, which act on that record of the active tab.
//
// The record holds owned strings only, never DOM nodes or boxes: the
// "contextmenu" listeners may run scripts that lay the page out again, so
// everything is looked up after the event, and the actions, activated
// later (also through accelerators), read nothing but the strings.
#include <string.h>

#include "shell/shell_internal.h"

namespace {

// Used when the configuration names no search engine.
// Characters of the selected text shown in the search entry's label.
constexpr glong kSearchLabelChars = 30;

int is_element(const kx_node *node, const char *name) {
  return node && node->kind == KX_NODE_ELEMENT && kx_node_is_element_named(node, name);
}

int has_text(const char *text) { return text && *text; }

void clear_target(kx_window *tab) {
  g_clear_pointer(&tab->menu_link, g_free);
  g_clear_pointer(&tab->menu_image, g_free);
  g_clear_pointer(&tab->menu_selected_text, g_free);
  g_clear_pointer(&tab->menu_media_url, g_free);
  tab->menu_media_is_video = tab->menu_media_is_stream = 0;
}

// The href of the link under the point: the link range of a run, else the
// nearest `a` with a non-empty href from the hit node up. Borrowed.
const char *link_at(kx_window *tab, kx_box *hit, double x, double y) {
  const char *href = kx_window_hit_link(tab, x, y);
  if (href) return href;
  for (kx_node *n = hit ? hit->node : NULL; n; n = kx_node_is_frame_root(n) ? NULL : n->parent) {
    const char *value = is_element(n, "a") ? kx_element_get_attr(n, "href") : NULL;
    if (has_text(value)) return value;
  }
  return NULL;
}

// The image URL as written of the first image box from the hit box up.
const char *image_at(kx_box *hit) {
  for (kx_box *b = hit; b; b = b->parent)
    if (b->kind == KX_BOX_IMAGE && b->media && has_text(b->media->image_url))
      return b->media->image_url;
  return NULL;
}

// Records what lies under the point in the tab's menu target.
void record_target(kx_window *tab, double x, double y) {
  clear_target(tab);
  if (!tab->root) return;
  kx_box *hit = kx_window_hit_box(tab, x, y);
  tab->menu_link = g_strdup(link_at(tab, hit, x, y));
  // A link of a frame's document of another origin is that document's: its
  // address resolved against the frame's URL, and none that is no http(s)
  // address (its code would run as the page's).
  const char *frame_url = hit ? kx_frame_root_url(kx_node_frame_root_of(hit->node)) : NULL;
  if (tab->menu_link && frame_url) {
    char *url = kx_url_resolve(frame_url, tab->menu_link);
    g_free(tab->menu_link);
    tab->menu_link = url && kx_url_is_http_or_https(url) ? url : NULL;
    if (!tab->menu_link) g_free(url);
  }
  tab->menu_image = g_strdup(image_at(hit));
  char *media = NULL;
  int is_video = 0, is_page = 0;
  if (hit && kx_window_media_target(tab, hit, &media, &is_video, &is_page)) {
    tab->menu_media_url = media;
    tab->menu_media_is_video = is_video;
    tab->menu_media_is_stream = is_page;
  }
  if (kx_selection_has_range(&tab->selection)) {
    char *text = kx_selection_collect_text(tab->root, &tab->selection);
    if (has_text(text))
      tab->menu_selected_text = text;
    else
      g_free(text);
  }
}

void append_items(GMenu *menu, const char *const *items) {
  GMenu *section = g_menu_new();
  for (int i = 0; items[i]; i += 2) g_menu_append(section, items[i], items[i + 1]);
  g_menu_append_section(menu, NULL, G_MENU_MODEL(section));
  g_object_unref(section);
}

// The popover is removed from the page area when it closes. It stays alive
// until the main loop is idle: an entry's action runs after the entry
// closed its menu.
void on_menu_closed(GtkPopover *popover, gpointer data) {
  (void)data;
  g_object_ref(popover);
  gtk_widget_unparent(GTK_WIDGET(popover));
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, [](gpointer) { return G_SOURCE_REMOVE; }, popover,
                  g_object_unref);
}

void popup_menu(kx_window *tab, double x, double y) {
  if (!tab->drawing_area) return;
  GMenuModel *model = kx_ctx_menu_model(tab);
  GtkWidget *popover = gtk_popover_menu_new_from_model(model);
  g_object_unref(model);
  gtk_popover_set_has_arrow(GTK_POPOVER(popover), FALSE);
  gtk_widget_set_parent(popover, tab->drawing_area);
  // The page view shows the page from its scroll offset.
  double sx = 0, sy = 0;
  kx_window_scroll_offsets(tab, &sx, &sy);
  GdkRectangle point = {(int)(x - sx), (int)(y - sy), 1, 1};
  gtk_popover_set_pointing_to(GTK_POPOVER(popover), &point);
  g_signal_connect(popover, "closed", G_CALLBACK(on_menu_closed), NULL);
  gtk_popover_popup(GTK_POPOVER(popover));
}

// ---------------------------------------------------------------------------
// Actions
// ---------------------------------------------------------------------------

void copy_text(GtkWidget *widget, const char *text) {
  if (widget) gdk_clipboard_set_text(gtk_widget_get_clipboard(widget), text);
}

void copy_to_shell(kx_window *tab, const char *text) {
  copy_text(tab->shell ? GTK_WIDGET(tab->shell) : NULL, text);
  kx_window_set_status(tab, "Copied %s", text);
}

// Loads a URL the page named in this tab, with the page as initiator, as
// a click on the link would.
void load_from_page(kx_window *tab, const char *url) {
  char *initiator = g_strdup(kx_window_current_url(tab));
  kx_window_load_url_initiated(tab, url, KX_LOAD_NAVIGATE, initiator);
  g_free(initiator);
}

void open_in_new_tab(kx_window *tab, const char *url) {
  if (!tab->shell) return;
  GtkWindow *shell = GTK_WINDOW(tab->shell);
  kx_window *fresh = kx_browser_add_tab(shell, gtk_window_get_application(shell), url);
  if (fresh) kx_browser_set_active(shell, fresh);
}

// Adds the URL to the bookmarks (with `title`) or removes it when it is
// there already.
void toggle_bookmark(kx_window *tab, const char *url, const char *title) {
  kx_bookmarks *list = kx_app_bookmarks();
  if (!list) return;
  if (kx_bookmarks_contains(list, url)) {
    kx_bookmarks_remove(list, url);
    kx_window_set_status(tab, "Removed bookmark %s", url);
  } else {
    kx_bookmarks_add(list, url, title);
    kx_window_set_status(tab, "Bookmarked %s", url);
  }
}

kx_window *tab_of(gpointer data) { return (kx_window *)data; }

void on_ctx_open_link(GSimpleAction *, GVariant *, gpointer data) {
  kx_window *tab = tab_of(data);
  char *url = kx_resolve_url(tab, tab->menu_link);
  if (url) load_from_page(tab, url);
  g_free(url);
}

void on_ctx_open_link_new_tab(GSimpleAction *, GVariant *, gpointer data) {
  kx_window *tab = tab_of(data);
  char *url = kx_resolve_url(tab, tab->menu_link);
  if (url) open_in_new_tab(tab, url);
  g_free(url);
}

void on_ctx_open_link_new_window(GSimpleAction *, GVariant *, gpointer data) {
  kx_window *tab = tab_of(data);
  char *url = kx_resolve_url(tab, tab->menu_link);
  if (url && tab->shell) kx_spawn_window(gtk_window_get_application(GTK_WINDOW(tab->shell)), url);
  g_free(url);
}

void on_ctx_copy_link(GSimpleAction *, GVariant *, gpointer data) {
  kx_window *tab = tab_of(data);
  if (!has_text(tab->menu_link)) return;
  char *url = kx_resolve_url(tab, tab->menu_link);
  copy_to_shell(tab, url ? url : tab->menu_link);
  g_free(url);
}

void on_ctx_bookmark_link(GSimpleAction *, GVariant *, gpointer data) {
  kx_window *tab = tab_of(data);
  if (!has_text(tab->menu_link)) return;
  char *resolved = kx_resolve_url(tab, tab->menu_link);
  const char *url = resolved ? resolved : tab->menu_link;
  toggle_bookmark(tab, url, url);
  g_free(resolved);
}

void on_ctx_open_image(GSimpleAction *, GVariant *, gpointer data) {
  kx_window *tab = tab_of(data);
  char *url = kx_resolve_url(tab, tab->menu_image);
  if (url) load_from_page(tab, url);
  g_free(url);
}

void on_ctx_open_image_new_tab(GSimpleAction *, GVariant *, gpointer data) {
  kx_window *tab = tab_of(data);
  char *url = kx_resolve_url(tab, tab->menu_image);
  if (url) open_in_new_tab(tab, url);
  g_free(url);
}

void on_ctx_copy_image_address(GSimpleAction *, GVariant *, gpointer data) {
  kx_window *tab = tab_of(data);
  if (!has_text(tab->menu_image)) return;
  char *url = kx_resolve_url(tab, tab->menu_image);
  copy_to_shell(tab, url ? url : tab->menu_image);
  g_free(url);
}

void on_ctx_open_media(GSimpleAction *, GVariant *, gpointer data) {
  kx_window *tab = tab_of(data);
  if (!has_text(tab->menu_media_url)) return;
  if (kx_media_launch_external(tab->shell ? GTK_WINDOW(tab->shell) : NULL, tab->menu_media_url,
                               tab->menu_media_is_video, tab->menu_media_is_stream))
    kx_window_set_status(tab, "Opening %s in external player…", tab->menu_media_url);
}

void on_ctx_copy_media_address(GSimpleAction *, GVariant *, gpointer data) {
  kx_window *tab = tab_of(data);
  if (has_text(tab->menu_media_url)) copy_to_shell(tab, tab->menu_media_url);
}

void on_ctx_copy_selection(GSimpleAction *, GVariant *, gpointer data) {
  kx_window *tab = tab_of(data);
  const char *text = tab->menu_selected_text;
  if (!has_text(text)) return;
  copy_text(tab->drawing_area ? tab->drawing_area : tab->shell ? GTK_WIDGET(tab->shell) : NULL,
            text);
  kx_window_set_status(tab, "Copied %d characters", (int)g_utf8_strlen(text, -1));
}

void on_ctx_search_selection(GSimpleAction *, GVariant *, gpointer data) {
  kx_window *tab = tab_of(data);
  if (!has_text(tab->menu_selected_text)) return;
  char *url = kx_ctx_search_url(tab->menu_selected_text);
  open_in_new_tab(tab, url);
  g_free(url);
}

void on_ctx_copy_url(GSimpleAction *, GVariant *, gpointer data) {
  kx_window *tab = tab_of(data);
  const char *url = kx_window_current_url(tab);
  if (has_text(url)) copy_to_shell(tab, url);
}

void on_ctx_view_source(GSimpleAction *, GVariant *, gpointer data) {
  kx_window *tab = tab_of(data);
  if (!tab->body) return;
  tab->view_mode = tab->view_mode == 1 ? 0 : 1;
  kx_window_render(tab);
}

void on_ctx_bookmark_page(GSimpleAction *, GVariant *, gpointer data) {
  kx_window *tab = tab_of(data);
  const char *current = kx_window_current_url(tab);
  if (!has_text(current)) return;
  char *url = g_strdup(current);
  char *title = kx_window_current_title(tab);
  toggle_bookmark(tab, url, has_text(title) ? title : url);
  g_free(title);
  g_free(url);
}

void on_ctx_home(GSimpleAction *, GVariant *, gpointer data) {
  kx_window *tab = tab_of(data);
  char *home = g_strdup(kx_app_home_url());
  if (*home) kx_window_load_url(tab, home, KX_LOAD_NAVIGATE);
  g_free(home);
}

}  // namespace

const kx_ctx_action kx_install_ctx_actions_items[16] = {
    {"ctx-open-link", on_ctx_open_link},
    {"ctx-open-link-new-tab", on_ctx_open_link_new_tab},
    {"ctx-open-link-new-window", on_ctx_open_link_new_window},
    {"ctx-copy-link", on_ctx_copy_link},
    {"ctx-bookmark-link", on_ctx_bookmark_link},
    {"ctx-open-image", on_ctx_open_image},
    {"ctx-open-image-new-tab", on_ctx_open_image_new_tab},
    {"ctx-copy-image-address", on_ctx_copy_image_address},
    {"ctx-open-media", on_ctx_open_media},
    {"ctx-copy-media-address", on_ctx_copy_media_address},
    {"ctx-copy-selection", on_ctx_copy_selection},
    {"ctx-search-selection", on_ctx_search_selection},
    {"ctx-copy-url", on_ctx_copy_url},
    {"ctx-view-source", on_ctx_view_source},
    {"ctx-bookmark-page", on_ctx_bookmark_page},
    {"ctx-home", on_ctx_home},
};

void kx_install_ctx_actions(kx_window *tab) {
  if (!tab || !tab->shell) return;
  GActionMap *map = G_ACTION_MAP(tab->shell);
  for (const kx_ctx_action &row : kx_install_ctx_actions_items) {
    g_action_map_remove_action(map, row.name);
    GSimpleAction *action = g_simple_action_new(row.name, NULL);
    g_signal_connect(action, "activate", G_CALLBACK(row.handler), tab);
    g_action_map_add_action(map, G_ACTION(action));
    g_object_unref(action);
  }
}

// ---------------------------------------------------------------------------
// Search
// ---------------------------------------------------------------------------

char *kx_ctx_search_label(const char *text) {
  char *flat = g_strdup(text ? text : "");
  for (char *p = flat; *p; p++)
    if (*p == '\t' || *p == '\n' || *p == '\r') *p = ' ';
  g_strstrip(flat);
  char *label;
  if (g_utf8_strlen(flat, -1) > kSearchLabelChars) {
    const char *cut = g_utf8_offset_to_pointer(flat, kSearchLabelChars);
    label = g_strdup_printf("Search the Web for \"%.*s…\"", (int)(cut - flat), flat);
  } else {
    label = g_strdup_printf("Search the Web for \"%s\"", flat);
  }
  g_free(flat);
  return label;
}

char *kx_ctx_search_url(const char *text) { return kx_search_url(text ? text : ""); }

// ---------------------------------------------------------------------------
// The menu
// ---------------------------------------------------------------------------

GMenuModel *kx_ctx_menu_model(kx_window *tab) {
  GMenu *menu = g_menu_new();
  if (tab && tab->menu_link) {
    static const char *const items[] = {"Open Link", "win.ctx-open-link",
                                        "Open Link in New Tab", "win.ctx-open-link-new-tab",
                                        "Copy Link Address", "win.ctx-copy-link", NULL};
    append_items(menu, items);
  }
  if (tab && tab->menu_image) {
    static const char *const items[] = {"Open Image", "win.ctx-open-image",
                                        "Open Image in New Tab", "win.ctx-open-image-new-tab",
                                        "Copy Image Address", "win.ctx-copy-image-address", NULL};
    append_items(menu, items);
  }
  if (tab && tab->menu_media_url) {
    const char *const items[] = {
        tab->menu_media_is_video ? "Open Video in External Player"
                                 : "Open Audio in External Player",
        "win.ctx-open-media",
        tab->menu_media_is_stream ? "Copy Page Address" : "Copy Media Address",
        "win.ctx-copy-media-address", NULL};
    append_items(menu, items);
  }
  if (tab && tab->menu_selected_text) {
    char *label = kx_ctx_search_label(tab->menu_selected_text);
    const char *const items[] = {"Copy", "win.ctx-copy-selection", label,
                                 "win.ctx-search-selection", NULL};
    append_items(menu, items);
    g_free(label);
  }
  static const char *const navigation[] = {"Back", "win.back", "Forward", "win.forward",
                                           "Reload", "win.reload", NULL};
  append_items(menu, navigation);
  const char *source = !tab || !tab->body      ? NULL
                       : tab->view_mode == 1 ? "Exit Source View"
                                             : "View Page Source";
  const char *const page[] = {"Copy Page URL", "win.ctx-copy-url", source, "win.ctx-view-source",
                              NULL};
  append_items(menu, page);
  return G_MENU_MODEL(menu);
}

void kx_window_context_menu(kx_window *tab, double x, double y, GdkModifierType state) {
  if (!tab || !tab->root) return;
  kx_node *node = tab->js ? kx_window_hit_node(tab, x, y, NULL) : NULL;
  if (node) {
    double sx = 0, sy = 0;
    kx_window_scroll_offsets(tab, &sx, &sy);
    int prevented = 0;
    kx_js_dispatch_mouse_event(tab->js, node, "contextmenu", 2, 2,
                               (state & GDK_SHIFT_MASK) != 0, (state & GDK_CONTROL_MASK) != 0,
                               (state & GDK_ALT_MASK) != 0, x - sx, y - sy, x, y,
                               (state & GDK_META_MASK) != 0, NULL, &prevented);
    kx_window_relayout_if_mutated(tab);
    if (prevented) {
      if (tab->drawing_area) gtk_widget_queue_draw(tab->drawing_area);
      return;
    }
  }
  // The listeners may have laid the page out again: the point is looked
  // up anew.
  record_target(tab, x, y);
  kx_window_update_nav_state(tab);
  popup_menu(tab, x, y);
}

void kx_on_drawing_right_pressed(GtkGestureClick *gesture, int n_press, double x, double y,
                                 gpointer tab) {
  (void)n_press;
  GdkModifierType state =
      gesture ? gtk_event_controller_get_current_event_state(GTK_EVENT_CONTROLLER(gesture))
              : (GdkModifierType)0;
  kx_window *page = (kx_window *)tab;
  // The page takes the keyboard, as a press of the primary button gives it.
  if (page && page->drawing_area) gtk_widget_grab_focus(page->drawing_area);
  kx_window_view_to_page(page, x, y, &x, &y);
  kx_window_context_menu(page, x, y, state);
}

void kx_on_drawing_long_pressed(GtkGestureLongPress *gesture, double x, double y, gpointer tab) {
  (void)gesture;
  kx_on_drawing_right_pressed(NULL, 1, x, y, tab);
}

void kx_window_attach_context_menu_controllers(kx_window *tab) {
  if (!tab || !tab->drawing_area) return;
  GtkGesture *click = gtk_gesture_click_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), GDK_BUTTON_SECONDARY);
  g_signal_connect(click, "pressed", G_CALLBACK(kx_on_drawing_right_pressed), tab);
  gtk_widget_add_controller(tab->drawing_area, GTK_EVENT_CONTROLLER(click));
  GtkGesture *press = gtk_gesture_long_press_new();
  gtk_gesture_single_set_touch_only(GTK_GESTURE_SINGLE(press), TRUE);
  g_signal_connect(press, "pressed", G_CALLBACK(kx_on_drawing_long_pressed), tab);
  gtk_widget_add_controller(tab->drawing_area, GTK_EVENT_CONTROLLER(press));
}
