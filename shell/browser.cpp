// Shell windows and their tabs: the header bar's tab strip, the page stack,
// the id table, switching the active tab (the window actions follow it),
// closing tabs with the list of closed URLs, the Alt menu, titles, and the
// window actions that belong to the shell.
#include <string.h>

#include "shell/shell_internal.h"

// The array is borrowed: the window's "destroy" handler frees it. NULL comes back for a NULL shell
// and once that handler has cleared the key, so callers test the result before using it.
GPtrArray *kx_browser_tabs(GtkWindow *shell) {
  return shell ? (GPtrArray *)g_object_get_data(G_OBJECT(shell), "kx-tabs") : NULL;
}

// The tab kx_browser_set_active stored last. It is NULL before the first activation, while the
// window is torn down, and for the moment in kx_browser_close_tab between freeing the active tab
// and choosing the next one.
kx_window *kx_browser_active_tab(GtkWindow *shell) {
  return shell ? (kx_window *)g_object_get_data(G_OBJECT(shell), "kx-window") : NULL;
}

// ---------------------------------------------------------------------------
// Freeing
// ---------------------------------------------------------------------------

static void remove_source(guint *id) {
  // g_source_remove complains about an id that names no source, so 0 stands for "no timer", and
  // the id is zeroed to make a second call harmless.
  if (*id) g_source_remove(*id);
  *id = 0;
}

// Frees the tab's own data and finally the tab itself; it does not take the tab's widgets out of
// the window. kx_browser_close_tab has removed them by then, and on_toplevel_destroy runs while
// the whole window goes away.
static void on_window_destroy(kx_window *tab) {
  if (!tab) return;
  // The id goes first, so that a lookup by id cannot find a tab that is already half freed.
  if (g_shell.id_table) g_hash_table_remove(g_shell.id_table, GUINT_TO_POINTER(tab->id));
  remove_source(&tab->logo_timer);
  remove_source(&tab->stage_timer);
  tab->logo_image = NULL;
  // Dropping the reference alone would not stop a load in progress; cancelling tells whoever still
  // holds the cancellable that the tab is going away.
  if (tab->load_cancellable) g_cancellable_cancel(tab->load_cancellable);
  g_clear_object(&tab->load_cancellable);
  kx_window_clear_cache(tab);
  g_free(tab->pending_url);
  g_free(tab->find_text);
  g_free(tab->fragment);
  g_free(tab->menu_link);
  g_free(tab->menu_image);
  g_free(tab->menu_selected_text);
  g_free(tab->menu_media_url);
  g_clear_object(&tab->im_context);
  kx_window_drop_sheets(tab);
  if (tab->requested_sheets) g_hash_table_destroy(tab->requested_sheets);
  if (tab->history) g_ptr_array_free(tab->history, TRUE);
  kx_image_cache_free(tab->images);
  kx_video_cache_free(tab->videos);
  kx_anim_free(tab->anim);
  kx_style_env_clear(&tab->style_env);
  kx_window_console_close(tab);
  g_free(tab);
}

// Frees every tab when the window is destroyed, by whichever route. The array has no free function
// of its own, so each tab is freed by hand before the array.
static void on_toplevel_destroy(GtkWidget *window, gpointer data) {
  GPtrArray *tabs = (GPtrArray *)data;
  // Cleared before any tab is freed: code reached during the teardown that asks for the active tab
  // gets NULL and not a dangling pointer.
  g_object_set_data(G_OBJECT(window), "kx-window", NULL);
  for (guint i = 0; i < tabs->len; i++) on_window_destroy((kx_window *)tabs->pdata[i]);
  g_ptr_array_free(tabs, TRUE);
  g_object_set_data(G_OBJECT(window), "kx-tabs", NULL);
}

// ---------------------------------------------------------------------------
// Alt menu
// ---------------------------------------------------------------------------

gboolean kx_on_menu_key_pressed(GtkEventControllerKey *controller, guint keyval,
                                       guint keycode, GdkModifierType state, gpointer data) {
  (void)controller, (void)keycode;
  // The menu opens on the release of an Alt key pressed alone. Each key press rewrites the flag,
  // so with Alt+F the press of Alt arms it, the press of F disarms it, and releasing Alt shows
  // nothing. Shift, Control or Super held at the press of Alt keeps it unarmed too.
  int alt = keyval == GDK_KEY_Alt_L || keyval == GDK_KEY_Alt_R;
  int other = (state & (GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_SUPER_MASK)) != 0;
  g_object_set_data(G_OBJECT(data), "kx-alt-armed", GINT_TO_POINTER(alt && !other ? 1 : 0));
  // The press is only observed here; FALSE lets it travel on to the focused widget and the
  // shortcuts.
  return FALSE;
}

static void on_alt_menu_closed(GtkPopover *popover, gpointer data) {
  (void)data;
  // The popover was attached with gtk_widget_set_parent, not by a container, so it has to be
  // detached by hand; otherwise each opening would leave one more popover on the stack.
  gtk_widget_unparent(GTK_WIDGET(popover));
}

// Builds a fresh menu for each opening; the caller owns the reference. The "win." names resolve in
// the window's action map, which kx_browser_set_active fills for the active tab, so the menu needs
// no tab of its own.
static GMenuModel *alt_menu_model(void) {
  // Label and action name alternate, and a NULL ends the row. Nine slots hold four pairs and that
  // NULL, as the zoom row does; a fifth pair in a row needs a larger bound.
  static const char *const sections[][9] = {
      {"New Tab", "app.new-tab", "New Window", "app.new-window", NULL},
      {"Find in Page", "win.find", "Print", "win.print", "Save as PDF", "win.save-pdf", "Save Page",
       "win.save-html", NULL},
      {"Zoom In", "win.zoom-in", "Zoom Out", "win.zoom-out", "Reset Zoom", "win.zoom-reset",
       "Full Screen", "win.fullscreen", NULL},
      {"View Page Source", "win.ctx-view-source", "Developer Console", "win.open-console", NULL},
      {"Close Tab", "win.close", "Exit", "app.quit", NULL},
  };
  GMenu *menu = g_menu_new();
  for (const auto &items : sections) {
    GMenu *section = g_menu_new();
    for (int i = 0; items[i]; i += 2) g_menu_append(section, items[i], items[i + 1]);
    g_menu_append_section(menu, NULL, G_MENU_MODEL(section));
    // The menu holds its own reference to the section, so the local one is dropped here.
    g_object_unref(section);
  }
  return G_MENU_MODEL(menu);
}

gboolean kx_on_menu_key_released(GtkEventControllerKey *controller, guint keyval,
                                        guint keycode, GdkModifierType state, gpointer data) {
  (void)controller, (void)keycode, (void)state;
  if (keyval != GDK_KEY_Alt_L && keyval != GDK_KEY_Alt_R) return FALSE;
  int armed = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(data), "kx-alt-armed"));
  // Disarmed before anything can return, so one press of Alt opens at most one menu.
  g_object_set_data(G_OBJECT(data), "kx-alt-armed", GINT_TO_POINTER(0));
  if (!armed) return FALSE;
  GtkWidget *stack = (GtkWidget *)g_object_get_data(G_OBJECT(data), "kx-stack");
  if (!stack) return FALSE;
  GMenuModel *model = alt_menu_model();
  GtkWidget *popover = gtk_popover_menu_new_from_model(model);
  // The popover keeps the model alive from here on.
  g_object_unref(model);
  gtk_popover_set_has_arrow(GTK_POPOVER(popover), FALSE);
  gtk_widget_set_parent(popover, stack);
  // A one-pixel target at the origin of the page stack, together with the start alignment and the
  // missing arrow, places the menu at the top left corner of the page area and not at the pointer.
  GdkRectangle at = {0, 0, 1, 1};
  gtk_popover_set_pointing_to(GTK_POPOVER(popover), &at);
  gtk_widget_set_halign(popover, GTK_ALIGN_START);
  gtk_widget_set_valign(popover, GTK_ALIGN_START);
  g_signal_connect(popover, "closed", G_CALLBACK(on_alt_menu_closed), NULL);
  gtk_popover_popup(GTK_POPOVER(popover));
  return TRUE;
}

gboolean kx_on_window_escape(GtkEventControllerKey *controller, guint keyval, guint keycode,
                             GdkModifierType state, gpointer data) {
  (void)controller, (void)keycode;
  // Caps Lock and Num Lock are not in this mask, so Escape still works while they are on; with a
  // listed modifier held the key is left to other handlers.
  const GdkModifierType held =
      (GdkModifierType)(GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SUPER_MASK);
  if (keyval != GDK_KEY_Escape || (state & held)) return FALSE;
  // Goes through the window's "stop" action and not to a tab directly, so it reaches whichever tab
  // is active at that moment.
  g_action_group_activate_action(G_ACTION_GROUP(data), "stop", NULL);
  return TRUE;
}

// ---------------------------------------------------------------------------
// Shell windows
// ---------------------------------------------------------------------------

static void on_new_tab_clicked(GtkButton *button, gpointer data) {
  (void)button;
  GtkWindow *shell = GTK_WINDOW(data);
  // The load starts before the tab becomes active. An empty home address leaves the new tab blank,
  // and it is activated all the same.
  kx_window *tab = kx_browser_construct_tab(shell);
  if (!tab) return;
  const char *home = kx_app_home_url();
  if (*home) kx_window_load_url(tab, home, KX_LOAD_NAVIGATE);
  kx_browser_set_active(shell, tab);
}

// Builds an empty window: no tab, not yet presented. The pointers the other functions need are
// hung on it as object data ("kx-tabs", "kx-tab-strip", "kx-new-tab-button", "kx-stack"), and
// kx_browser_construct_tab refuses to work until strip, stack and tabs are there.
GtkWindow *kx_browser_open_shell(GtkApplication *app) {
  GtkWidget *window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), "Kestrava");
  gtk_window_set_icon_name(GTK_WINDOW(window), "kestrava");
  const kx_config *config = kx_config_get();
  int w = config ? config->window_width_px : 0, h = config ? config->window_height_px : 0;
  // A missing configuration or a size below 1 falls back to 1280 by 800, each dimension on its
  // own: a width of 0 with a height of 600 gives 1280 by 600.
  gtk_window_set_default_size(GTK_WINDOW(window), w >= 1 ? w : 1280, h >= 1 ? h : 800);
  // Created without a free function, so taking a tab out of the array never frees it;
  // kx_browser_close_tab relies on this, as it still uses the tab after the removal.
  GPtrArray *tabs = g_ptr_array_new();
  g_object_set_data(G_OBJECT(window), "kx-tabs", tabs);
  g_signal_connect(window, "destroy", G_CALLBACK(on_toplevel_destroy), tabs);

  GtkEventController *keys = gtk_event_controller_key_new();
  // In the capture phase the window sees a key before its children do. A key that the page
  // consumes must still disarm the Alt menu.
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "key-pressed", G_CALLBACK(kx_on_menu_key_pressed), window);
  g_signal_connect(keys, "key-released", G_CALLBACK(kx_on_menu_key_released), window);
  gtk_widget_add_controller(window, keys);
  // Escape last: in the bubble phase, once the widget holding the focus
  // and its parents have left it unused.
  GtkEventController *escape = gtk_event_controller_key_new();
  g_signal_connect(escape, "key-pressed", G_CALLBACK(kx_on_window_escape), window);
  gtk_widget_add_controller(window, escape);

  GtkWidget *header = gtk_header_bar_new();
  gtk_header_bar_set_show_title_buttons(GTK_HEADER_BAR(header), TRUE);
  gtk_widget_add_css_class(header, "kx-titlebar");
  gtk_window_set_titlebar(GTK_WINDOW(window), header);
  GtkWidget *strip = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
  gtk_widget_set_margin_start(strip, 20);
  GtkWidget *strip_scroller = gtk_scrolled_window_new();
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(strip_scroller), GTK_POLICY_AUTOMATIC,
                                 GTK_POLICY_NEVER);
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(strip_scroller), TRUE);
  // The strip asks for the width its tabs need; it scrolls only when the
  // header bar cannot give that much.
  gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(strip_scroller), TRUE);
  gtk_widget_set_hexpand(strip_scroller, TRUE);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(strip_scroller), strip);
  gtk_header_bar_pack_start(GTK_HEADER_BAR(header), strip_scroller);
  g_object_set_data(G_OBJECT(window), "kx-tab-strip", strip);

  GtkWidget *new_tab = kx_icon_button("tab-new");
  gtk_widget_add_css_class(new_tab, "flat");
  gtk_widget_set_tooltip_text(new_tab, "New tab (Ctrl+T)");
  g_signal_connect(new_tab, "clicked", G_CALLBACK(on_new_tab_clicked), window);
  // The button lives inside the strip so that it follows the last tab; kx_browser_construct_tab
  // moves it back to the end each time.
  gtk_box_append(GTK_BOX(strip), new_tab);
  g_object_set_data(G_OBJECT(window), "kx-new-tab-button", new_tab);

  GtkWidget *stack = gtk_stack_new();
  gtk_widget_set_hexpand(stack, TRUE);
  gtk_widget_set_vexpand(stack, TRUE);
  gtk_window_set_child(GTK_WINDOW(window), stack);
  g_object_set_data(G_OBJECT(window), "kx-stack", stack);
  return GTK_WINDOW(window);
}

static void on_tab_close_clicked(GtkButton *button, gpointer data) {
  (void)button;
  kx_browser_close_tab((kx_window *)data);
}

// Creates a tab, its page and its strip entry, and appends it to the window's tabs. It neither
// loads an address nor activates the tab: the caller does both. NULL means the shell is missing or
// incomplete, and is returned before anything is allocated.
kx_window *kx_browser_construct_tab(GtkWindow *shell) {
  GtkWidget *stack = shell ? (GtkWidget *)g_object_get_data(G_OBJECT(shell), "kx-stack") : NULL;
  GtkWidget *strip =
      shell ? (GtkWidget *)g_object_get_data(G_OBJECT(shell), "kx-tab-strip") : NULL;
  GPtrArray *tabs = kx_browser_tabs(shell);
  if (!stack || !strip || !tabs) return NULL;
  kx_window *tab = g_new0(kx_window, 1);
  if (!g_shell.id_table) g_shell.id_table = g_hash_table_new(g_direct_hash, g_direct_equal);
  tab->id = ++g_shell.tab_id_counter;
  g_hash_table_insert(g_shell.id_table, GUINT_TO_POINTER(tab->id), tab);
  tab->shell = GTK_APPLICATION_WINDOW(shell);
  tab->history = g_ptr_array_new_with_free_func(g_free);
  // No entry is current while the history is empty.
  tab->history_index = -1;
  tab->images = kx_image_cache_new();
  tab->videos = kx_video_cache_new();
  tab->anim = kx_anim_new();
  tab->zoom = 1.0;
  tab->dirty = 1;
  // The table owns its key strings, so whoever inserts an address must hand over a copy.
  tab->requested_sheets = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, NULL);
  kx_style_env_init(&tab->style_env);

  tab->page_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget *toolbar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
  gtk_widget_add_css_class(toolbar, "toolbar");
  gtk_widget_add_css_class(toolbar, "kx-toolbar");
  kx_window_build_toolbar(tab, toolbar, kx_app_home_url());
  gtk_box_append(GTK_BOX(tab->page_box), toolbar);
  kx_window_build_search_bar(tab, tab->page_box);
  kx_window_build_content(tab, tab->page_box);
  // The address of the tab makes the name unique among live tabs, as a stack expects of its
  // children's names.
  char *name = g_strdup_printf("tab-%p", (void *)tab);
  gtk_stack_add_named(GTK_STACK(stack), tab->page_box, name);
  g_free(name);

  tab->tab_box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_add_css_class(tab->tab_box, "kx-tab");
  GtkWidget *button = gtk_button_new();
  gtk_widget_add_css_class(button, "flat");
  GtkWidget *inner = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  tab->tab_icon = gtk_image_new_from_icon_name("web-browser-symbolic");
  gtk_image_set_pixel_size(GTK_IMAGE(tab->tab_icon), 14);
  tab->tab_label = gtk_label_new("New Tab");
  gtk_label_set_ellipsize(GTK_LABEL(tab->tab_label), PANGO_ELLIPSIZE_END);
  gtk_label_set_max_width_chars(GTK_LABEL(tab->tab_label), 24);
  gtk_box_append(GTK_BOX(inner), tab->tab_icon);
  gtk_box_append(GTK_BOX(inner), tab->tab_label);
  gtk_button_set_child(GTK_BUTTON(button), inner);
  g_signal_connect(button, "clicked", G_CALLBACK(on_tab_button_clicked), tab);
  GtkWidget *close = kx_icon_button("window-close");
  gtk_widget_add_css_class(close, "flat");
  gtk_widget_add_css_class(close, "kx-tab-close");
  gtk_widget_set_tooltip_text(close, "Close tab");
  g_signal_connect(close, "clicked", G_CALLBACK(on_tab_close_clicked), tab);
  gtk_box_append(GTK_BOX(tab->tab_box), button);
  gtk_box_append(GTK_BOX(tab->tab_box), close);

  GtkWidget *new_tab = (GtkWidget *)g_object_get_data(G_OBJECT(shell), "kx-new-tab-button");
  if (new_tab) {
    // Removing the button makes the box drop its reference, which could be the last one; the extra
    // reference keeps the button alive until it is appended again behind the new tab.
    g_object_ref(new_tab);
    gtk_box_remove(GTK_BOX(strip), new_tab);
    gtk_box_append(GTK_BOX(strip), tab->tab_box);
    gtk_box_append(GTK_BOX(strip), new_tab);
    g_object_unref(new_tab);
  } else {
    gtk_box_append(GTK_BOX(strip), tab->tab_box);
  }
  g_ptr_array_add(tabs, tab);
  return tab;
}

// Opens the tab in the background: the active tab, the window title and the actions stay as they
// are until someone calls kx_browser_set_active. A NULL or empty address means the home page.
kx_window *kx_browser_add_tab(GtkWindow *shell, GtkApplication *app, const char *url) {
  (void)app;
  kx_window *tab = kx_browser_construct_tab(shell);
  if (!tab) return NULL;
  const char *target = url && *url ? url : kx_app_home_url();
  if (*target) kx_window_load_url(tab, target, KX_LOAD_NAVIGATE);
  return tab;
}

void kx_window_open(GtkApplication *app, const char *url) {
  GtkWindow *shell = kx_browser_open_shell(app);
  kx_window *tab = kx_browser_construct_tab(shell);
  if (tab) {
    if (url && *url)
      kx_window_load_url(tab, url, KX_LOAD_NAVIGATE);
    else if (*kx_app_home_url())
      kx_window_load_url(tab, kx_app_home_url(), KX_LOAD_NAVIGATE);
  }
  gtk_window_maximize(shell);
  gtk_window_present(shell);
  if (tab) {
    kx_browser_set_active(shell, tab);
    // Focus is moved last, when the window is presented and the tab's page is the visible child of
    // the stack.
    gtk_widget_grab_focus(tab->url_entry);
  }
}

// ---------------------------------------------------------------------------
// Active tab and its actions
// ---------------------------------------------------------------------------

static void on_action_activate(GSimpleAction *action, GVariant *parameter, gpointer data) {
  (void)parameter;
  // The tab was bound when the action was installed, and the table is searched by the action's
  // name to find the handler.
  kx_window *tab = (kx_window *)data;
  const char *name = g_action_get_name(G_ACTION(action));
  for (const kx_win_action &row : kx_window_install_actions_actions)
    if (strcmp(row.name, name) == 0) {
      // The handler may free the tab, as "close" and "close-window" do, so neither the tab nor the
      // window is touched after this call.
      row.handler(tab);
      return;
    }
}

static void on_win_select_tab(GSimpleAction *action, GVariant *parameter, gpointer data) {
  (void)action;
  kx_window *tab = (kx_window *)data;
  GPtrArray *tabs = kx_browser_tabs(GTK_WINDOW(tab->shell));
  if (!tabs || !tabs->len || !parameter) return;
  // The number counts from 1, and 9 or more means the last tab. With five tabs, 3 selects index 2,
  // 7 is capped to index 4, 9 gives index 4, and 0 or a negative number gives index 0.
  int32_t n = g_variant_get_int32(parameter);
  guint index;
  if (n >= 9)
    index = tabs->len - 1;
  else if (n <= 1)
    index = 0;
  else
    index = (guint)n - 1 < tabs->len ? (guint)n - 1 : tabs->len - 1;
  kx_browser_set_active(GTK_WINDOW(tab->shell), (kx_window *)tabs->pdata[index]);
}

// Makes the tab the one the window shows and acts on. The window's actions hold a plain pointer to
// their tab, so they are replaced on each switch; after freeing the active tab, another must be
// activated before any action can run.
void kx_browser_set_active(GtkWindow *shell, kx_window *tab) {
  if (!shell || !tab) return;
  GtkWidget *stack = (GtkWidget *)g_object_get_data(G_OBJECT(shell), "kx-stack");
  if (stack) gtk_stack_set_visible_child(GTK_STACK(stack), tab->page_box);
  // Must come before the title update at the end, because kx_window_set_title_if_active compares
  // against this value and would otherwise ignore the new tab.
  g_object_set_data(G_OBJECT(shell), "kx-window", tab);
  GActionMap *map = G_ACTION_MAP(shell);
  for (const kx_win_action &row : kx_window_install_actions_actions) {
    // Removing a name that is not there does nothing, so the first activation takes the same path
    // as later ones.
    g_action_map_remove_action(map, row.name);
    GSimpleAction *action = g_simple_action_new(row.name, NULL);
    g_signal_connect(action, "activate", G_CALLBACK(on_action_activate), tab);
    g_action_map_add_action(map, G_ACTION(action));
    // The map took its own reference when the action was added.
    g_object_unref(action);
  }
  kx_install_ctx_actions(tab);
  g_action_map_remove_action(map, "select-tab");
  GSimpleAction *select = g_simple_action_new("select-tab", G_VARIANT_TYPE_INT32);
  g_signal_connect(select, "activate", G_CALLBACK(on_win_select_tab), tab);
  g_action_map_add_action(map, G_ACTION(select));
  g_object_unref(select);
  kx_window_update_nav_state(tab);
  GPtrArray *tabs = kx_browser_tabs(shell);
  for (guint i = 0; tabs && i < tabs->len; i++) {
    // The whole strip is walked, so the highlight leaves the earlier tab without anyone having to
    // remember which it was.
    kx_window *t = (kx_window *)tabs->pdata[i];
    if (t == tab)
      gtk_widget_add_css_class(t->tab_box, "suggested-action");
    else
      gtk_widget_remove_css_class(t->tab_box, "suggested-action");
  }
  kx_window_apply_page_title(tab);
}

void on_tab_button_clicked(GtkButton *button, gpointer data) {
  (void)button;
  kx_window *tab = (kx_window *)data;
  kx_browser_set_active(GTK_WINDOW(tab->shell), tab);
  if (tab->pending_url) {
    // The address is taken out of the tab before the load, so a second click does not start it
    // again and the tab no longer owns the string, which is freed here.
    char *url = tab->pending_url;
    tab->pending_url = NULL;
    kx_window_load_url(tab, url, KX_LOAD_NAVIGATE);
    g_free(url);
  }
}

// Closes one tab, or the whole window when it is the last one. The tab is freed on return either
// way, so callers must not use it afterwards.
void kx_browser_close_tab(kx_window *tab) {
  if (!tab || !tab->shell) return;
  GtkWindow *shell = GTK_WINDOW(tab->shell);
  const char *url = kx_window_current_url(tab);
  // Built-in "about:" pages and tabs without an address are not remembered. The others are noted
  // even when the window goes too, as the list is shared by all windows.
  if (url && *url && !g_str_has_prefix(url, "about:")) {
    if (!g_shell.closed_tabs) g_shell.closed_tabs = g_ptr_array_new_with_free_func(g_free);
    // The list needs a copy of its own, as it outlives the tab. New addresses go to the end, so
    // the loop below drops the oldest ones at index 0.
    g_ptr_array_add(g_shell.closed_tabs, g_strdup(url));
    while (g_shell.closed_tabs->len > KX_CLOSED_TABS_MAX)
      g_ptr_array_remove_index(g_shell.closed_tabs, 0);
  }
  GPtrArray *tabs = kx_browser_tabs(shell);
  if (!tabs || tabs->len < 2) {
    // The "destroy" handler of the window frees the tab and the array.
    gtk_window_destroy(shell);
    return;
  }
  guint position = 0;
  // The position has to be read before the removal. Afterwards the same index names the right-hand
  // neighbour: closing index 1 of four tabs activates the former index 2, while closing index 3
  // leaves three tabs and falls back to index 2.
  int found = g_ptr_array_find(tabs, tab, &position);
  g_ptr_array_remove(tabs, tab);
  GtkWidget *strip = (GtkWidget *)g_object_get_data(G_OBJECT(shell), "kx-tab-strip");
  GtkWidget *stack = (GtkWidget *)g_object_get_data(G_OBJECT(shell), "kx-stack");
  if (strip) gtk_box_remove(GTK_BOX(strip), tab->tab_box);
  if (stack) gtk_stack_remove(GTK_STACK(stack), tab->page_box);
  kx_window *next;
  if (!found)
    next = (kx_window *)tabs->pdata[0];
  else
    next = (kx_window *)tabs->pdata[position < tabs->len ? position : tabs->len - 1];
  // The pointer is cleared before the tab is freed, so that nothing run by the cleanup finds it as
  // the active tab.
  if (kx_browser_active_tab(shell) == tab) g_object_set_data(G_OBJECT(shell), "kx-window", NULL);
  on_window_destroy(tab);
  // Besides showing the next page, this replaces the window actions that may still point at the
  // freed tab.
  kx_browser_set_active(shell, next);
}

// ---------------------------------------------------------------------------
// Titles
// ---------------------------------------------------------------------------

void kx_window_update_tab_label(kx_window *tab) {
  if (!tab || !tab->tab_label) return;
  char *title = kx_window_current_title(tab);
  const char *url = kx_window_current_url(tab);
  // A restored tab not loaded yet is labelled with the address it will load.
  if (!url && tab->pending_url) url = tab->pending_url;
  // The first text that is not empty wins: page title, then address, then "New Tab".
  const char *text = title && *title ? title : url && *url ? url : "New Tab";
  // The UTF-8 length and substring functions expect valid text, so damaged bytes are repaired
  // first. The cut counts characters, not bytes: a title of 60 characters keeps 40, and the label
  // then shortens it further to its width of 24.
  char *valid = g_utf8_make_valid(text, -1);
  char *cut = g_utf8_substring(valid, 0, MIN(g_utf8_strlen(valid, -1), 40));
  gtk_label_set_text(GTK_LABEL(tab->tab_label), cut);
  g_free(cut);
  g_free(valid);
  g_free(title);
  // Once a page icon is shown, the generic icon must not overwrite it when the title changes
  // later.
  if (!tab->favicon_shown) {
    const char *icon = url && g_str_has_prefix(url, "about:")  ? "kestrava"
                       : url && g_str_has_prefix(url, "file:") ? "folder-symbolic"
                                                               : "web-browser-symbolic";
    GIcon *gicon = kx_icon(icon);
    gtk_image_set_from_gicon(GTK_IMAGE(tab->tab_icon), gicon);
    g_object_unref(gicon);
  }
}

// Trims the title and turns each run of blanks into one space; the caller frees the result, and
// NULL gives an empty string.
char *kx_title_collapse(const char *title) {
  GString *out = g_string_new(NULL);
  int blank = 0;
  for (const char *p = title ? title : ""; *p; p++) {
    if (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\f' || *p == '\r') {
      blank = 1;
      continue;
    }
    // A space is written only when a further character follows and something precedes it. So "  A
    // \n B " becomes "A B": the leading run finds the output empty, and the trailing run is never
    // followed by a character.
    if (blank && out->len) g_string_append_c(out, ' ');
    blank = 0;
    g_string_append_c(out, *p);
  }
  return g_string_free(out, FALSE);
}

// 1 when the title ends with the product name as a word of its own.
static int ends_with_product(const char *title) {
  static const char kProduct[] = "Kestrava";
  size_t length = strlen(title), name = sizeof kProduct - 1;
  if (length < name || strcmp(title + length - name, kProduct) != 0) return 0;
  // The byte before the name decides: in "About Kestrava" (length 14) index 5 is a space, so the
  // result is 1; in "MyKestrava" index 1 is a letter, so it is 0.
  return length == name || !g_ascii_isalnum(title[length - name - 1]);
}

// A tab loading in the background must not rename the window, so the title is dropped unless the
// tab is the active one. Nothing is lost: kx_browser_set_active applies the title again on the
// switch.
void kx_window_set_title_if_active(kx_window *tab, const char *title) {
  if (tab && tab->shell && kx_browser_active_tab(GTK_WINDOW(tab->shell)) == tab)
    gtk_window_set_title(GTK_WINDOW(tab->shell), title);
}

// Called when a title may have changed and on each switch. The strip label is updated for a
// background tab too, while the window title only follows the active one.
void kx_window_apply_page_title(kx_window *tab) {
  if (!tab) return;
  kx_window_update_tab_label(tab);
  char *raw = kx_window_current_title(tab);
  char *title = kx_title_collapse(raw);
  if (*title) {
    // The built-in pages name the product in their titles already.
    char *full = ends_with_product(title) ? g_strdup(title)
                                          : g_strdup_printf("%s — %s", title, "Kestrava");
    // A page titled "News" shows as "News — Kestrava". Without a title the window shows the bare
    // product name, while the tab label falls back to the address.
    kx_window_set_title_if_active(tab, full);
    g_free(full);
    char *label = g_strdup_printf("Web page: %s", title);
    if (tab->drawing_area)
      gtk_accessible_update_property(GTK_ACCESSIBLE(tab->drawing_area),
                                     GTK_ACCESSIBLE_PROPERTY_LABEL, label, -1);
    g_free(label);
  } else {
    kx_window_set_title_if_active(tab, "Kestrava");
  }
  g_free(title);
  g_free(raw);
}

// ---------------------------------------------------------------------------
// Window actions
// ---------------------------------------------------------------------------

static void on_win_focus_url(kx_window *tab) {
  gtk_widget_grab_focus(tab->url_entry);
  // An end of -1 selects to the end of the text, so typing replaces the whole address.
  gtk_editable_select_region(GTK_EDITABLE(tab->url_entry), 0, -1);
}

static void on_win_reload(kx_window *tab) { kx_window_reload(tab); }

static void on_win_hard_reload(kx_window *tab) {
  const char *url = kx_window_current_url(tab);
  if (!url) return;
  // The load works on a copy, so the address stays valid whatever happens to the tab's own string
  // meanwhile.
  char *copy = g_strdup(url);
  kx_window_load_url(tab, copy, KX_LOAD_NAVIGATE);
  g_free(copy);
}

static void on_win_stop(kx_window *tab) { kx_window_stop(tab); }

static void on_win_close(kx_window *tab) { kx_browser_close_tab(tab); }

// Goes straight to the window's "destroy" handler, so the addresses of its tabs are not added to
// the list of closed tabs.
static void on_win_close_window(kx_window *tab) { gtk_window_destroy(GTK_WINDOW(tab->shell)); }

static void on_win_back(kx_window *tab) { kx_window_go_back(tab); }

static void on_win_forward(kx_window *tab) { kx_window_go_forward(tab); }

static void on_win_home(kx_window *tab) { kx_window_go_home(tab); }

static void on_win_find(kx_window *tab) { kx_window_find_show(tab); }
static void on_win_find_next(kx_window *tab) { kx_window_find_step(tab, 0); }
static void on_win_find_prev(kx_window *tab) { kx_window_find_step(tab, 1); }

static void step_tab(kx_window *tab, int delta) {
  GtkWindow *shell = GTK_WINDOW(tab->shell);
  GPtrArray *tabs = kx_browser_tabs(shell);
  kx_window *active = kx_browser_active_tab(shell);
  guint position = 0;
  if (!tabs || !tabs->len || !g_ptr_array_find(tabs, active, &position)) return;
  // Steps around the ring in unsigned arithmetic: one step back is written as adding the length
  // minus 1. With three tabs, back from index 0 is (0 + 3 + 2) % 3 = 2, and forward from index 2
  // is (2 + 3 + 1) % 3 = 0.
  guint next = (position + tabs->len + (guint)(delta > 0 ? 1 : tabs->len - 1)) % tabs->len;
  kx_browser_set_active(shell, (kx_window *)tabs->pdata[next]);
}

static void on_win_next_tab(kx_window *tab) { step_tab(tab, 1); }
static void on_win_prev_tab(kx_window *tab) { step_tab(tab, -1); }

static void on_win_reopen_tab(kx_window *tab) {
  GPtrArray *closed = g_shell.closed_tabs;
  // Takes the tab closed last, from whichever window it came. Stealing skips the array's free
  // function, so the string now belongs to this function. With nothing left to reopen, the new tab
  // gets the home page.
  char *url = closed && closed->len ? (char *)g_ptr_array_steal_index(closed, closed->len - 1)
                                    : NULL;
  kx_window *fresh = kx_browser_construct_tab(GTK_WINDOW(tab->shell));
  if (fresh) {
    const char *target = url && *url ? url : kx_app_home_url();
    if (*target) kx_window_load_url(fresh, target, KX_LOAD_NAVIGATE);
    kx_browser_set_active(GTK_WINDOW(tab->shell), fresh);
  }
  g_free(url);
}

static void on_win_zoom_in(kx_window *tab) { kx_window_zoom_in(tab); }
static void on_win_zoom_out(kx_window *tab) { kx_window_zoom_out(tab); }
static void on_win_zoom_reset(kx_window *tab) {
  tab->zoom = 1.0;
  kx_window_after_zoom(tab);
}

static void on_win_open_console(kx_window *tab) { kx_window_open_console(tab); }

static void on_win_fullscreen(kx_window *tab) {
  GtkWindow *shell = GTK_WINDOW(tab->shell);
  if (gtk_window_is_fullscreen(shell))
    gtk_window_unfullscreen(shell);
  else
    gtk_window_fullscreen(shell);
}

// Maps each "win." action name to its handler. kx_browser_set_active installs one action per row
// and on_action_activate finds the handler by name, so names must be unique, and the bound of 24
// must match the number of rows: a spare row would have a NULL name.
const kx_win_action kx_window_install_actions_actions[24] = {
    {"focus-url", on_win_focus_url},     {"reload", on_win_reload},
    {"hard-reload", on_win_hard_reload}, {"stop", on_win_stop},
    {"close", on_win_close},             {"close-window", on_win_close_window},
    {"back", on_win_back},               {"forward", on_win_forward},
    {"home", on_win_home},               {"find", on_win_find},
    {"find-next", on_win_find_next},     {"find-prev", on_win_find_prev},
    {"next-tab", on_win_next_tab},       {"prev-tab", on_win_prev_tab},
    {"reopen-tab", on_win_reopen_tab},   {"zoom-in", on_win_zoom_in},
    {"zoom-out", on_win_zoom_out},       {"zoom-reset", on_win_zoom_reset},
    {"print", on_win_print},             {"save-pdf", on_win_save_pdf},
    {"save-html", on_win_save_html},     {"screenshot", on_win_screenshot},
    {"open-console", on_win_open_console}, {"fullscreen", on_win_fullscreen},
};
