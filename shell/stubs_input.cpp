// TEMPORARY: minimal stand-ins for functions of the navigation, pipeline,
// forms and media files that the input files call, until those land. The
// integrator deletes this file when merging.
#include <string.h>

#include "shell/shell_internal.h"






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
  kx_window_update_nav_state(tab);
}




