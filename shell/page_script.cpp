// The page's script context of a tab and the callbacks through which its
// scripts reach the tab (log, mutations, navigations, scrolling, form
// submission, history, repaint, layout flush, clipboard, frame requests),
// and the deferred relayout after script changes. The layout pass and the
// drawing are in pipeline.cpp.
#include <math.h>

#include "bindings/kx_bindings.h"
#include "engine/kx_engine.h"
#include "graphics/kx_graphics.h"
#include "shell/shell_internal.h"
#include "webapi/kx_webapi.h"

namespace {

void wake_frames_cb(void *tab) { kx_window_wake_frames((kx_window *)tab); }

// Gives the script context the tab's current style table and box tree when
// it does not read them yet: a tree laid out before the context existed (a
// page's first frame comes before its scripts), or one whose hand-over is
// still on its way.
void hand_tree_to_js(kx_window *tab) {
  if (kx_js_layout_root(tab->js) == tab->root) return;
  kx_render_deliver();
  if (kx_js_layout_root(tab->js) == tab->root) return;
  kx_js_set_style_table(tab->js, tab->styles);
  kx_js_set_layout_root(tab->js, tab->root);
}

}  // namespace

void kx_window_schedule_script_relayout(kx_window *tab) {
  tab->script_modified = 1;
  tab->tree_stale = 1;
  if (!tab->relayout_timer)
    tab->relayout_timer = g_timeout_add(KX_SCRIPT_RELAYOUT_MS, kx_window_js_relayout_now, tab);
}

kx_js *kx_window_ensure_js(kx_window *tab) {
  if (!tab) return NULL;
  if (!tab->js) {
    kx_bindings_init();  // once per process: the DOM classes,
    kx_webapi_init();    // the Web API natives
    kx_graphics_init();  // and the canvas, DOMMatrix, Path2D and bitmap natives
    uint32_t id = tab->id;
    kx_js *js = kx_js_new(kx_window_js_log, tab, kx_window_js_mutated, tab, kx_window_js_navigate, tab);
    // Installing the bindings runs script, whose pump may run any handler,
    // closing the tab or giving it a context already: find it again.
    tab = kx_window_for_id(id);
    if (!tab || tab->js) {
      kx_js_free(js);
      return tab ? tab->js : NULL;
    }
    if (!js) return NULL;
    tab->js = js;
    kx_js_set_scroll_to_cb(tab->js, kx_window_js_scroll_to, tab);
    kx_js_set_form_submit_cb(tab->js, kx_window_js_form_submit, tab);
    kx_js_set_soft_nav_cb(tab->js, kx_window_js_soft_nav, tab);
    kx_js_set_repaint_cb(tab->js, kx_window_js_repaint, tab);
    kx_js_set_layout_flush_cb(tab->js, kx_window_js_flush_layout, tab);
    kx_js_set_clipboard_write_cb(tab->js, kx_window_js_clipboard_write, tab);
    kx_js_set_frame_request_cb(tab->js, wake_frames_cb, tab);
    kx_js_set_scroll_view_cb(tab->js, kx_window_js_scroll_view, tab);
    kx_js_set_style_env(tab->js, &tab->style_env);
    // Scripts read the page's layout from their first line on, and the
    // context keeps what they detach while this tree may name it; they
    // read where the view is too (a fragment may have moved it already).
    kx_js_set_style_table(tab->js, tab->styles);
    kx_js_set_layout_root(tab->js, tab->root);
    double sx = 0, sy = 0;
    kx_window_scroll_offsets(tab, &sx, &sy);
    kx_js_set_view_scroll(tab->js, sx, sy);
  }
  kx_js_set_image_cache(tab->js, tab->images);
  return tab->js;
}

void kx_window_dom_changed(kx_window *tab) {
  if (!tab) return;
  kx_window_schedule_script_relayout(tab);
  kx_window_keep_frames_after_change(tab);
  if (tab->drawing_area) gtk_widget_queue_draw(tab->drawing_area);
}

void kx_window_js_log(const char *line, void *data) {
  kx_window_console_append((kx_window *)data, line ? line : "");
}

void kx_window_js_mutated(void *data) {
  ((kx_window *)data)->frame_mutated = 1;
  kx_window_schedule_script_relayout((kx_window *)data);
  // The frame tick fires what the change queued (image load events,
  // iframes) and collects the nodes it detached.
  kx_window_keep_frames_after_change((kx_window *)data);
}

void kx_window_js_navigate(const char *url, int reload, void *data) {
  kx_window *tab = (kx_window *)data;
  if (!tab || !url) return;
  const char *page = kx_window_current_url(tab);
  // Loads a script starts carry the page as their initiator.
  char *copy_page = g_strdup(page);
  if (reload) {
    kx_window_load_url_initiated(tab, url, KX_LOAD_TRAVERSE, copy_page);
  } else {
    char *target = kx_script_nav_target(page, url);
    kx_window_load_url_initiated(tab, target, KX_LOAD_NAVIGATE, copy_page);
    g_free(target);
  }
  g_free(copy_page);
}

void kx_window_js_scroll_to(kx_node *element, void *data) {
  kx_window *tab = (kx_window *)data;
  if (!tab || !element || !tab->root || !tab->vadjustment) return;
  const char *id = kx_element_get_attr(element, "id");
  if (!id || !*id) return;
  kx_box *box = kx_box_find_by_id(tab->root, id);
  double top = box ? box->y : 0;
  if (!box) {
    // An inline element: the top of its first line fragment, as its
    // getClientRects gives it.
    kx_box *run = kx_box_find_inline_run(tab->root, element);
    if (!run) return;
    const kx_style *style =
        tab->styles ? (const kx_style *)g_hash_table_lookup(tab->styles, element) : NULL;
    GArray *rects = g_array_new(FALSE, TRUE, sizeof(kx_box_rect));
    int found = kx_inline_element_rects(&tab->style_env, tab->root, run, element, style,
                                        KX_BOX_RECT_LAID_OUT, rects) > 0;
    if (found) top = g_array_index(rects, kx_box_rect, 0).y;
    g_array_free(rects, TRUE);
    if (!found) return;
  }
  double limit = gtk_adjustment_get_upper(tab->vadjustment) -
                 gtk_adjustment_get_page_size(tab->vadjustment);
  double value = MIN(top, limit);
  gtk_adjustment_set_value(tab->vadjustment, MAX(value, 0));
}

void kx_window_js_form_submit(kx_node *form, kx_node *submitter, void *data) {
  kx_window_maybe_submit_form((kx_window *)data, submitter ? submitter : form);
}

void kx_window_js_soft_nav(const char *url, int replace, void *data) {
  kx_window *tab = (kx_window *)data;
  if (!tab || !url || !tab->history) return;
  if (tab->url_entry) {
    char *display = kx_url_to_display(url);
    gtk_editable_set_text(GTK_EDITABLE(tab->url_entry), display ? display : url);
    g_free(display);
  }
  int valid = tab->history_index >= 0 && (guint)tab->history_index < tab->history->len;
  if (replace && valid) {
    g_free(tab->history->pdata[tab->history_index]);
    tab->history->pdata[tab->history_index] = g_strdup(url);
  } else if (!replace) {
    kx_window_history_push(tab, url);
  } else {
    // No current entry to replace: the URL becomes the last entry.
    g_ptr_array_add(tab->history, g_strdup(url));
    tab->history_index = (int32_t)tab->history->len - 1;
  }
  kx_window_update_nav_state(tab);
}

void kx_window_js_repaint(void *data) {
  kx_window *tab = (kx_window *)data;
  if (tab && tab->drawing_area) gtk_widget_queue_draw(tab->drawing_area);
}

void kx_window_js_scroll_view(double x, double y, void *data) {
  kx_window *tab = (kx_window *)data;
  if (!tab || !tab->drawing_area) return;
  GtkAdjustment *axes[2] = {kx_page_view_adjustment(tab->drawing_area, 0), tab->vadjustment};
  double values[2] = {x, y};
  for (int i = 0; i < 2; i++) {
    GtkAdjustment *adj = axes[i];
    if (!adj || !isfinite(values[i])) continue;
    double limit = gtk_adjustment_get_upper(adj) - gtk_adjustment_get_page_size(adj);
    gtk_adjustment_set_value(adj, fmax(fmin(values[i], limit), 0));
  }
  // Where the view ended, also when it did not move.
  double sx = 0, sy = 0;
  kx_window_scroll_offsets(tab, &sx, &sy);
  kx_js_set_view_scroll(tab->js, sx, sy);
}

void kx_window_js_flush_layout(void *data) {
  kx_window *tab = (kx_window *)data;
  if (!tab || !tab->js) return;
  int mutated = kx_js_consume_mutated(tab->js);
  // A change the frame tick took (a frame's document grafted, a callback's
  // change) waits for the deferred relayout, and a sheet that arrived for
  // the next draw: the tree is stale until then.
  if (tab->root && !mutated && !tab->tree_stale && !tab->dirty) {
    hand_tree_to_js(tab);
    return;
  }
  if (tab->root) tab->dirty = 1;
  kx_window_ensure_layout(tab, kx_window_page_width(tab));
  // Geometry queries read the tree at once: hand it over now instead of
  // from the main loop.
  kx_render_deliver();
  if (tab->drawing_area) gtk_widget_queue_draw(tab->drawing_area);
}

int kx_window_js_clipboard_write(const char *text, void *data) {
  kx_window *tab = (kx_window *)data;
  if (!tab || !tab->shell) return 0;
  GdkClipboard *clipboard = gtk_widget_get_clipboard(GTK_WIDGET(tab->shell));
  if (!clipboard) return 0;
  gdk_clipboard_set_text(clipboard, text ? text : "");
  return 1;
}

gboolean kx_window_js_relayout_now(gpointer data) {
  kx_window *tab = (kx_window *)data;
  tab->relayout_timer = 0;
  if (tab->js && tab->root) kx_js_fire_media_load_events(tab->js, tab->root);
  kx_window_drop_tree(tab);
  kx_window_collect_after_withdrawal(tab);
  tab->hover = NULL;
  tab->dirty = 1;
  if (tab->drawing_area) gtk_widget_queue_draw(tab->drawing_area);
  kx_window_apply_page_title(tab);
  return G_SOURCE_REMOVE;
}
