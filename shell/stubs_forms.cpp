// TEMPORARY: minimal versions of functions that the navigation, pipeline
// and input files provide, so that the form and drag code builds and runs
// on its own. Deleted when those files are merged.
#include <string.h>

#include "shell/shell_internal.h"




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


