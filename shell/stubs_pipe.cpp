// TEMPORARY stand-ins for functions other parts of the shell own (the
// navigation, the images of a tab, the developer console, forms), so that
// the page pipeline builds and runs on its own. Each is replaced by its
// owner's real one.
#include "shell/shell_internal.h"

char *kx_resolve_url(kx_window *tab, const char *text) {
  if (!text) return NULL;
  return kx_url_resolve(kx_window_current_url(tab), text);
}

void kx_window_update_nav_state(kx_window *tab) { kx_window_update_nav_buttons(tab); }

static void on_image_ready(kx_image *entry, void *data) {
  (void)entry;
  kx_window *tab = (kx_window *)data;
  tab->dirty = 1;
  if (tab->drawing_area) gtk_widget_queue_draw(tab->drawing_area);
}

void kx_window_kick_image_loads(kx_window *tab) {
  if (!tab || !tab->root || !tab->images) return;
  GPtrArray *boxes = g_ptr_array_new();
  kx_layout_collect_images(tab->root, boxes);
  const char *base = kx_window_current_url(tab);
  for (guint i = 0; i < boxes->len; i++) {
    kx_box *box = (kx_box *)g_ptr_array_index(boxes, i);
    if (!box->media) continue;
    const char *ref = box->media->image_url ? box->media->image_url : box->media->bg_url;
    if (!ref || !*ref || g_str_has_prefix(ref, "kx-inline-svg:")) continue;
    char *url = kx_url_resolve(base, ref);
    if (url && !kx_image_cache_peek(tab->images, url) &&
        !kx_window_subresource_blocked(tab, url, KX_CSP_IMG_SRC, "image"))
      kx_image_cache_get(tab->images, url, base, on_image_ready, tab);
    g_free(url);
  }
  g_ptr_array_free(boxes, TRUE);
}

void kx_window_console_append(kx_window *tab, const char *line) {
  (void)tab;
  (void)line;
}

void kx_window_maybe_submit_form(kx_window *tab, kx_node *element) {
  (void)tab;
  (void)element;
}
