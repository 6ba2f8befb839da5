// TEMPORARY stand-ins for functions whose own files arrive with other
// changes (URL resolution against the page, the subresource check, the
// deferred relayout). Deleted when those files are merged.
#include <string.h>

#include "shell/shell_internal.h"


gboolean kx_window_js_relayout_now(gpointer data) {
  kx_window *tab = (kx_window *)data;
  tab->relayout_timer = 0;
  if (tab->js && tab->root) kx_js_fire_media_load_events(tab->js, tab->root);
  if (tab->js) kx_js_set_layout_root(tab->js, NULL);
  kx_selection_clear(&tab->selection);
  g_clear_pointer(&tab->root, kx_box_free);
  tab->current_match = NULL;
  tab->hover = NULL;
  if (tab->js) kx_js_set_style_table(tab->js, NULL);
  g_clear_pointer(&tab->styles, g_hash_table_destroy);
  tab->dirty = 1;
  if (tab->drawing_area) gtk_widget_queue_draw(tab->drawing_area);
  kx_window_apply_page_title(tab);
  return G_SOURCE_REMOVE;
}
