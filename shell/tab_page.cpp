// The tab record's accessors and the page a tab shows: the parse, the
// layout at the drawing area's width, the draw function and the screenshot
// writer. Loading is in navigation.cpp and response.cpp.
#include <errno.h>
#include <glib/gstdio.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <time.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/shell_internal.h"

// Shared by the whole shell: the functions here read home_url, an owned string where NULL counts
// as empty, and id_table, which maps a tab's id to its record.
kx_shell_globals g_shell;

// The string stays owned by g_shell and is valid until the next kx_app_set_home_url, so a caller
// that keeps it longer must copy it.
const char *kx_app_home_url(void) { return g_shell.home_url ? g_shell.home_url : ""; }

void kx_app_set_home_url(const char *url) {
  g_free(g_shell.home_url);
  g_shell.home_url = g_strdup(url ? url : "");
}

// A configured width below 1, such as 0 or 0.5, counts as unset and gives 1000.
double kx_layout_viewport(void) {
  const kx_config *config = kx_config_get();
  if (config && config->layout_viewport_px >= 1) return config->layout_viewport_px;
  return 1000;
}

// The returned string belongs to the history list. With 3 entries, an index of -1 or 3 gives NULL,
// so callers must expect a tab without a URL.
const char *kx_window_current_url(kx_window *tab) {
  if (!tab || !tab->history || tab->history_index < 0 ||
      (guint)tab->history_index >= tab->history->len)
    return NULL;
  return (const char *)g_ptr_array_index(tab->history, tab->history_index);
}

char *kx_window_current_title(kx_window *tab) {
  if (!tab || !tab->document) return NULL;
  kx_node *title = kx_node_find_first_element(tab->document, "title");
  return title ? kx_node_collect_text(title) : NULL;
}

// There is no status area: the texts go nowhere, unless a test watches.
static kx_status_observer_fn g_status_observer;

void kx_window_set_status_observer(kx_status_observer_fn observer) { g_status_observer = observer; }

// Without an observer the text is not even formatted. The observer must copy a text it wants to
// keep, since it is freed on return.
void kx_window_set_status(kx_window *tab, const char *format, ...) {
  if (!g_status_observer) return;
  va_list args;
  va_start(args, format);
  char *text = g_strdup_vprintf(format, args);
  va_end(args);
  g_status_observer(tab, text);
  g_free(text);
}

// Asynchronous work keeps a tab's id instead of its pointer, as on_external_css_loaded does: once
// the id is no longer in the table the lookup gives NULL and the answer is dropped.
kx_window *kx_window_for_id(uint32_t id) {
  if (id == 0 || !g_shell.id_table) return NULL;
  return (kx_window *)g_hash_table_lookup(g_shell.id_table, GUINT_TO_POINTER(id));
}

// Zeroing the id makes a second call harmless. A one-shot callback must zero its own id too, or
// this would remove a source that has already ended.
static void clear_source(guint *id) {
  if (*id) g_source_remove(*id);
  *id = 0;
}

// The script context lets go of the box tree and the style table before each is freed, so it is
// not left with dangling pointers. The document and scripts stay, so the next layout can rebuild
// both.
void kx_window_drop_tree(kx_window *tab) {
  if (!tab) return;
  if (tab->js) kx_js_set_layout_root(tab->js, NULL);
  g_clear_pointer(&tab->root, kx_box_free);
  kx_selection_clear(&tab->selection);
  tab->current_match = NULL;
  if (tab->js) kx_js_set_style_table(tab->js, NULL);
  g_clear_pointer(&tab->styles, g_hash_table_destroy);
}

// Forgets the page but keeps the tab. Order matters: the script context loses its policy pointer
// before the policy is freed, and the tree is dropped while the context still exists to be told.
void kx_window_clear_cache(kx_window *tab) {
  if (!tab) return;
  clear_source(&tab->refresh_timer);
  clear_source(&tab->image_retry_timer);
  g_free(tab->body);
  tab->body = NULL;
  tab->body_len = 0;
  g_clear_pointer(&tab->content_type, g_free);
  if (tab->js) kx_js_set_csp(tab->js, NULL);
  g_clear_pointer(&tab->policy, kx_csp_free);
  tab->pdf_document = NULL;
  // The drag session reads its script context: it goes first.
  g_clear_pointer(&tab->drag_session, kx_js_drag_session_free);
  tab->drag_source = tab->drag_target = NULL;
  tab->drag_active = tab->drop_accepted = 0;
  kx_window_drop_tree(tab);
  tab->hover = NULL;
  tab->focused = NULL;
  tab->key_frame = NULL;
  g_clear_pointer(&tab->value_at_focus, g_free);
  clear_source(&tab->caret_timer);
  g_clear_pointer(&tab->document, kx_node_free);
  g_clear_pointer(&tab->js, kx_js_free);
  if (tab->images) kx_image_cache_cancel_cb(tab->images, tab);
  // Cancelled sheet requests still call on_external_css_loaded, which does not report a
  // cancellation. The next page gets a new cancellable from ensure_containers.
  if (tab->sub_cancellable) g_cancellable_cancel(tab->sub_cancellable);
  g_clear_object(&tab->sub_cancellable);
  kx_window_drop_sheets(tab);
  if (tab->requested_sheets) g_hash_table_remove_all(tab->requested_sheets);
  tab->pending_sheets = 0;
  tab->first_paint_released = 0;
  tab->dirty = 1;
  tab->favicon_shown = 0;
  tab->first_frame_us = 0;
  clear_source(&tab->relayout_timer);
  kx_window_drop_anchor(tab);
}
