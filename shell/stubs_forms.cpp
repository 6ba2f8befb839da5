// TEMPORARY: minimal versions of functions that the navigation, pipeline
// and input files provide, so that the form and drag code builds and runs
// on its own. Deleted when those files are merged.
#include <string.h>

#include "shell/shell_internal.h"

char *kx_resolve_url(kx_window *tab, const char *text) {
  return kx_url_resolve(kx_window_current_url(tab), text);
}

void kx_window_update_nav_state(kx_window *tab) { kx_window_update_nav_buttons(tab); }

void kx_window_dom_changed(kx_window *tab) {
  if (!tab) return;
  tab->script_modified = 1;
  tab->dirty = 1;
  if (tab->drawing_area) gtk_widget_queue_draw(tab->drawing_area);
}

void kx_window_set_focused_input(kx_window *tab, kx_node *node) {
  if (!tab) return;
  tab->focused = node;
  if (tab->js) kx_js_set_focused_node(tab->js, node);
}

void kx_window_sync_selection_to_js(kx_window *tab) {
  if (!tab || !tab->js) return;
  double x = 0, y = 0, w = 0, h = 0;
  if (tab->root && kx_selection_has_range(&tab->selection)) {
    char *text = kx_selection_collect_text(tab->root, &tab->selection);
    kx_selection_bounds(tab->root, &tab->selection, &x, &y, &w, &h);
    kx_js_set_selection(tab->js, text ? text : "", 1, x, y, w, h);
    g_free(text);
  } else {
    kx_js_set_selection(tab->js, "", 0, 0, 0, 0, 0);
  }
}

void kx_on_fetch_done(GObject *source, GAsyncResult *result, gpointer data) {
  (void)source;
  kx_load_token *token = (kx_load_token *)data;
  GError *error = NULL;
  kx_response *response = kx_net_fetch_finish(result, &error);
  kx_window *tab = kx_window_for_id(token->tab_id);
  int stale = !tab || tab->nav_serial != token->nav_serial;
  g_free(token);
  if (stale || (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))) {
    kx_response_free(response);
    g_clear_error(&error);
    return;
  }
  g_clear_object(&tab->load_cancellable);
  kx_window_clear_cache(tab);
  if (!response || response->error || response->status >= 400) {
    const char *why = error ? error->message : response ? response->error : NULL;
    tab->body = kx_build_error_page(kx_window_current_url(tab), response ? response->status : 0,
                                    why);
    tab->content_type = g_strdup("text/html");
  } else {
    tab->body = kx_html_decode_body((const char *)response->body->data, response->body->len);
    tab->content_type = g_strdup(response->content_type ? response->content_type : "");
  }
  tab->body_len = tab->body ? strlen(tab->body) : 0;
  kx_response_free(response);
  g_clear_error(&error);
  tab->document = kx_html_parse(tab->body ? tab->body : "", (gssize)tab->body_len);
  tab->dirty = 1;
  if (tab->drawing_area) gtk_widget_queue_draw(tab->drawing_area);
  kx_window_set_busy(tab, 0);
}

void kx_window_load_url_initiated(kx_window *tab, const char *text, int32_t mode,
                                  const char *initiator) {
  if (!tab || !text) return;
  char *url = g_strdup(text);
  if (mode == KX_LOAD_NAVIGATE) {
    while (tab->history_index + 1 < (int32_t)tab->history->len)
      g_ptr_array_remove_index(tab->history, tab->history->len - 1);
    g_ptr_array_add(tab->history, g_strdup(url));
    tab->history_index = (int32_t)tab->history->len - 1;
  }
  if (tab->load_cancellable) g_cancellable_cancel(tab->load_cancellable);
  g_clear_object(&tab->load_cancellable);
  tab->load_cancellable = g_cancellable_new();
  tab->nav_serial++;
  if (tab->url_entry) gtk_editable_set_text(GTK_EDITABLE(tab->url_entry), url);
  kx_window_update_nav_buttons(tab);
  kx_window_set_busy(tab, 1);
  kx_load_token *token = g_new0(kx_load_token, 1);
  token->tab_id = tab->id;
  token->nav_serial = tab->nav_serial;
  kx_net_fetch_async(url, initiator, tab->load_cancellable, kx_on_fetch_done, token);
  g_free(url);
}
