// TEMPORARY: minimal stand-ins for functions of the navigation, pipeline,
// forms and media files that the input files call, until those land. The
// integrator deletes this file when merging.
#include <string.h>

#include "shell/shell_internal.h"

void kx_window_load_url_initiated(kx_window *tab, const char *text, int32_t mode,
                                  const char *initiator) {
  (void)initiator;
  kx_window_load_url(tab, text, mode);
}

char *kx_resolve_url(kx_window *tab, const char *text) {
  if (!text) return NULL;
  const char *base = kx_window_current_url(tab);
  return kx_url_resolve(base ? base : "", text);
}

void kx_window_scroll_to_fragment(kx_window *tab) {
  if (!tab || !tab->root || !tab->vadjustment || !tab->fragment || !*tab->fragment) return;
  double x = 0, y = 0;
  if (!kx_box_fragment_position(tab->root, tab->fragment, &x, &y)) return;
  gtk_adjustment_set_value(tab->vadjustment, y);
  g_clear_pointer(&tab->fragment, g_free);
}

gboolean kx_window_js_relayout_now(gpointer data) {
  kx_window *tab = (kx_window *)data;
  tab->relayout_timer = 0;
  if (tab->js) kx_js_set_layout_root(tab->js, NULL);
  kx_selection_clear(&tab->selection);
  g_clear_pointer(&tab->root, kx_box_free);
  tab->current_match = NULL;
  tab->hover = NULL;
  tab->dirty = 1;
  if (tab->drawing_area) gtk_widget_queue_draw(tab->drawing_area);
  return G_SOURCE_REMOVE;
}

void kx_window_dom_changed(kx_window *tab) {
  if (!tab) return;
  tab->script_modified = 1;
  if (!tab->relayout_timer) tab->relayout_timer = g_timeout_add(2000, kx_window_js_relayout_now, tab);
  if (tab->drawing_area) gtk_widget_queue_draw(tab->drawing_area);
}

void kx_window_js_soft_nav(const char *url, int replace, void *data) {
  kx_window *tab = (kx_window *)data;
  if (!tab || !url || !tab->history) return;
  if (tab->url_entry) gtk_editable_set_text(GTK_EDITABLE(tab->url_entry), url);
  int valid = tab->history_index >= 0 && (guint)tab->history_index < tab->history->len;
  if (replace && valid) {
    g_free(tab->history->pdata[tab->history_index]);
    tab->history->pdata[tab->history_index] = g_strdup(url);
  } else {
    if (!replace)
      while (tab->history_index + 1 < (int32_t)tab->history->len)
        g_ptr_array_remove_index(tab->history, tab->history->len - 1);
    g_ptr_array_add(tab->history, g_strdup(url));
    tab->history_index = (int32_t)tab->history->len - 1;
  }
  kx_window_update_nav_buttons(tab);
}

void kx_window_maybe_submit_form(kx_window *tab, kx_node *node) {
  (void)tab;
  (void)node;
}

void kx_window_open_select_popover(kx_window *tab, kx_node *select, double x, double y) {
  (void)tab, (void)select, (void)x, (void)y;
}

void kx_window_open_file_chooser(kx_window *tab, kx_node *input) { (void)tab, (void)input; }

int kx_media_launch_external(GtkWindow *window, const char *url, int is_video, int is_page) {
  (void)window, (void)url, (void)is_video, (void)is_page;
  return 0;
}
