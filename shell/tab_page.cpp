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

kx_shell_globals g_shell;

const char *kx_app_home_url(void) { return g_shell.home_url ? g_shell.home_url : ""; }

void kx_app_set_home_url(const char *url) {
  g_free(g_shell.home_url);
  g_shell.home_url = g_strdup(url ? url : "");
}

double kx_layout_viewport(void) {
  const kx_config *config = kx_config_get();
  if (config && config->layout_viewport_px >= 1) return config->layout_viewport_px;
  return 1000;
}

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

// There is no status area: the texts go nowhere.
void kx_window_set_status(kx_window *tab, const char *format, ...) {
  (void)tab;
  (void)format;
}

kx_window *kx_window_for_id(uint32_t id) {
  if (id == 0 || !g_shell.id_table) return NULL;
  return (kx_window *)g_hash_table_lookup(g_shell.id_table, GUINT_TO_POINTER(id));
}

static void clear_source(guint *id) {
  if (*id) g_source_remove(*id);
  *id = 0;
}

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
  if (tab->js) kx_js_set_layout_root(tab->js, NULL);
  g_clear_pointer(&tab->root, kx_box_free);
  kx_selection_clear(&tab->selection);
  tab->current_match = NULL;
  tab->hover = NULL;
  if (tab->js) kx_js_set_style_table(tab->js, NULL);
  g_clear_pointer(&tab->styles, g_hash_table_destroy);
  tab->focused = NULL;
  g_clear_pointer(&tab->value_at_focus, g_free);
  clear_source(&tab->caret_timer);
  g_clear_pointer(&tab->document, kx_node_free);
  g_clear_pointer(&tab->js, kx_js_free);
  if (tab->images) kx_image_cache_cancel_cb(tab->images, tab);
  if (tab->sub_cancellable) g_cancellable_cancel(tab->sub_cancellable);
  g_clear_object(&tab->sub_cancellable);
  if (tab->sheets_by_url) g_hash_table_remove_all(tab->sheets_by_url);
  if (tab->page_sheets) g_ptr_array_set_size(tab->page_sheets, 0);
  if (tab->requested_sheets) g_hash_table_remove_all(tab->requested_sheets);
  tab->pending_sheets = 0;
  tab->first_paint_released = 0;
  tab->dirty = 1;
  tab->favicon_shown = 0;
  tab->first_frame_us = 0;
  clear_source(&tab->relayout_timer);
}

// ---------------------------------------------------------------------------
// Layout and drawing
// ---------------------------------------------------------------------------

// Style elements in document order (external sheets come with the page
// pipeline's sheet loading).
static void collect_style_elements(kx_node *node, GPtrArray *sheets, int depth) {
  for (kx_node *child = node ? node->first_child : NULL; child && depth < 512;
       child = child->next_sibling) {
    if (kx_node_is_element_named(child, "style")) {
      kx_stylesheet *sheet = kx_css_stylesheet_from_style_element(child);
      if (sheet) g_ptr_array_add(sheets, sheet);
    }
    collect_style_elements(child, sheets, depth + 1);
  }
}

int kx_window_ensure_layout(kx_window *tab, double width) {
  if (!tab) return 0;
  if (!tab->document && tab->body) {
    tab->document = kx_html_parse(tab->body, (gssize)tab->body_len);
    tab->dirty = 1;
  }
  if (!tab->document) return 0;
  if (width < 1) width = kx_layout_viewport();
  if (tab->root && !tab->dirty && fabs(width - tab->layout_width) < 16) return 1;
  int64_t start = g_get_monotonic_time();
  if (tab->js) kx_js_set_layout_root(tab->js, NULL);
  kx_selection_clear(&tab->selection);
  g_clear_pointer(&tab->root, kx_box_free);
  tab->current_match = NULL;
  if (tab->js) kx_js_set_style_table(tab->js, NULL);
  g_clear_pointer(&tab->styles, g_hash_table_destroy);
  GPtrArray *sheets = g_ptr_array_new_with_free_func((GDestroyNotify)kx_css_stylesheet_free);
  collect_style_elements(tab->document, sheets, 0);
  tab->style_env.color_scheme = g_shell.prefer_dark;
  tab->style_env.reduced_motion = g_shell.reduce_motion;
  tab->style_env.document = tab->document;
  kx_render_input input = {};
  input.document = tab->document;
  input.sheets = (kx_stylesheet *const *)sheets->pdata;
  input.sheet_count = sheets->len;
  input.viewport_width = width;
  input.viewport_height = tab->drawing_area ? gtk_widget_get_height(tab->drawing_area) : 0;
  if (input.viewport_height < 1) input.viewport_height = width * 0.75;
  input.text_zoom = tab->zoom;
  input.images = tab->images;
  input.base_url = kx_window_current_url(tab);
  input.anim = tab->anim;
  input.style_env = &tab->style_env;
  tab->styles = kx_render_relayout(&input, &tab->root);
  g_ptr_array_free(sheets, TRUE);
  tab->layout_width = width;
  tab->dirty = 0;
  tab->layout_time_us = g_get_monotonic_time() - start;
  if (tab->root) {
    kx_window_kick_image_loads(tab);
    kx_window_request_videos(tab);
    if (tab->drawing_area) {
      double right = 0, bottom = 0;
      kx_box_content_extent(tab->root, &right, &bottom);
      gtk_drawing_area_set_content_height(GTK_DRAWING_AREA(tab->drawing_area),
                                          (int)ceil(bottom > tab->root->h ? bottom : tab->root->h));
    }
  }
  return tab->root != NULL;
}

static kx_paint_inputs paint_inputs(kx_window *tab) {
  kx_paint_inputs inputs = {};
  inputs.search = tab->find_text;
  inputs.search_case_sensitive = tab->match_case;
  inputs.match_run = tab->current_match;
  inputs.js = tab->js;
  inputs.anim = tab->anim;
  return inputs;
}

void kx_draw_render(GtkDrawingArea *area, cairo_t *cr, int width, int height, gpointer data) {
  (void)area;
  kx_window *tab = (kx_window *)data;
  if (!tab->body) {
    cairo_set_source_rgb(cr, 0xFE / 255.0, 0xFE / 255.0, 0xFE / 255.0);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_fill(cr);
    return;
  }
  // The scrolled window gives the area its full height; its width is the
  // viewport.
  GtkWidget *scroller = gtk_widget_get_ancestor(GTK_WIDGET(area), GTK_TYPE_SCROLLED_WINDOW);
  int view_width = scroller ? gtk_widget_get_width(scroller) : width;
  if (view_width < 1) view_width = width;
  if (!kx_window_ensure_layout(tab, view_width)) return;
  kx_style_env *previous = kx_style_env_enter(&tab->style_env);
  kx_paint_inputs inputs = paint_inputs(tab);
  kx_paint_with_selection(cr, tab->root, &inputs, &tab->selection);
  kx_style_env_leave(previous);
  if (!tab->first_frame_us) {
    tab->first_frame_us = g_get_monotonic_time();
    // With KX_PROFILE set, the first frame of each page reports the time
    // since the process started and the CPU time spent so far.
    if (g_getenv("KX_PROFILE")) {
      struct timespec ts;
      clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
      fprintf(stderr, "[profile] window first frame of %s: wall %.1f ms, cpu %.1f ms\n",
              kx_window_current_url(tab) ? kx_window_current_url(tab) : "",
              (double)(tab->first_frame_us - g_shell.start_us) / 1000.0,
              (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1e6);
    }
  }
}
