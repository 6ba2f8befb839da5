// The tab record's accessors and the page a tab shows: the load of a typed
// address (fetched on the request queue, found again by the tab's id when
// it answers), the parse, the layout at the drawing area's width, the draw
// function and the screenshot writer.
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
// Loading
// ---------------------------------------------------------------------------

// Keeps the characters a search query may carry as they are.
static char *search_url(const char *text) {
  const kx_config *config = kx_config_get();
  const char *tmpl = config && config->search_engine && *config->search_engine
                         ? config->search_engine
                         : "https://duckduckgo.com/?q=%s";
  char *escaped = g_uri_escape_string(text, NULL, FALSE);
  const char *at = strstr(tmpl, "%s");
  char *url = at ? g_strdup_printf("%.*s%s%s", (int)(at - tmpl), tmpl, escaped, at + 2)
                 : g_strconcat(tmpl, escaped, NULL);
  g_free(escaped);
  return url;
}

char *kx_window_normalize_url(const char *text) {
  if (!text) return NULL;
  GString *s = g_string_new(NULL);
  for (const char *p = text; *p; p++)
    if (*p != '\t' && *p != '\n' && *p != '\r') g_string_append_c(s, *p);
  char *trimmed = g_strstrip(g_string_free(s, FALSE));
  if (!*trimmed) {
    g_free(trimmed);
    return NULL;
  }
  if (g_str_has_prefix(trimmed, "about:") || strstr(trimmed, "://")) return trimmed;
  size_t head = strcspn(trimmed, "/?#");
  int dot = memchr(trimmed, '.', head) != NULL;
  int blank = strpbrk(trimmed, " ") != NULL && (size_t)(strpbrk(trimmed, " ") - trimmed) < head;
  char *url;
  if ((dot && !blank) || trimmed[0] == '/')
    url = g_strconcat("https://", trimmed, NULL);
  else
    url = search_url(trimmed);
  g_free(trimmed);
  return url;
}

void kx_window_update_nav_buttons(kx_window *tab) {
  if (!tab || !tab->back_button) return;
  gtk_widget_set_sensitive(tab->back_button, tab->history_index > 0);
  gtk_widget_set_sensitive(tab->forward_button,
                           tab->history && tab->history_index + 1 < (int32_t)tab->history->len);
}

void kx_window_set_busy(kx_window *tab, int busy) {
  if (!tab) return;
  tab->busy = busy ? 1 : 0;
  if (tab->stop_button) gtk_widget_set_sensitive(tab->stop_button, tab->busy);
  kx_window_set_stage(tab, busy ? KX_STAGE_FETCHING : KX_STAGE_IDLE);
  kx_window_update_logo_loading(tab, busy);
}

static void show_page(kx_window *tab) {
  if (tab->content_stack)
    gtk_stack_set_visible_child_name(GTK_STACK(tab->content_stack),
                                     tab->view_mode == 0 ? "render" : "text");
  if (tab->drawing_area) gtk_widget_queue_draw(tab->drawing_area);
}

static void on_fetch_done(GObject *source, GAsyncResult *result, gpointer data) {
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
  const char *url = kx_window_current_url(tab);
  if (!response || response->error || response->status >= 400) {
    const char *why = error ? error->message : response ? response->error : NULL;
    tab->body = kx_build_error_page(url, response ? response->status : 0, why);
    tab->content_type = g_strdup("text/html");
  } else {
    tab->body = kx_html_decode_body((const char *)response->body->data, response->body->len);
    tab->content_type = g_strdup(response->content_type ? response->content_type : "");
  }
  tab->body_len = tab->body ? strlen(tab->body) : 0;
  kx_response_free(response);
  g_clear_error(&error);
  kx_window_set_stage(tab, KX_STAGE_PARSING);
  tab->document = kx_html_parse(tab->body ? tab->body : "", (gssize)tab->body_len);
  tab->dirty = 1;
  if (tab->source_view)
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(tab->source_view)),
                             tab->body ? tab->body : "", -1);
  kx_window_set_stage(tab, KX_STAGE_RENDERING);
  show_page(tab);
  kx_window_apply_page_title(tab);
  tab->busy = 0;
  if (tab->stop_button) gtk_widget_set_sensitive(tab->stop_button, FALSE);
  kx_window_update_logo_loading(tab, 0);
  kx_window_set_stage(tab, KX_STAGE_DONE);
}

void kx_window_load_url(kx_window *tab, const char *text, int32_t mode) {
  if (!tab) return;
  char *url = kx_window_normalize_url(text);
  if (!url) return;
  if (mode == KX_LOAD_NAVIGATE) {
    while (tab->history_index + 1 < (int32_t)tab->history->len)
      g_ptr_array_remove_index(tab->history, tab->history->len - 1);
    const char *current = kx_window_current_url(tab);
    if (!current || strcmp(current, url) != 0) {
      g_ptr_array_add(tab->history, g_strdup(url));
      tab->history_index = (int32_t)tab->history->len - 1;
    }
  }
  g_clear_pointer(&tab->pending_url, g_free);
  if (tab->load_cancellable) g_cancellable_cancel(tab->load_cancellable);
  g_clear_object(&tab->load_cancellable);
  tab->load_cancellable = g_cancellable_new();
  tab->nav_serial++;
  if (tab->url_entry) gtk_editable_set_text(GTK_EDITABLE(tab->url_entry), url);
  kx_window_update_nav_buttons(tab);
  kx_window_update_tab_label(tab);
  kx_window_set_busy(tab, 1);
  kx_load_token *token = g_new0(kx_load_token, 1);
  token->tab_id = tab->id;
  token->nav_serial = tab->nav_serial;
  kx_net_fetch_async(url, NULL, tab->load_cancellable, on_fetch_done, token);
  g_free(url);
}

// ---------------------------------------------------------------------------
// Layout and drawing
// ---------------------------------------------------------------------------

// Style elements in document order (external sheets come with the page
// pipeline's sheet loading).
static void collect_style_elements(const kx_style_env *env, kx_node *node, GPtrArray *sheets,
                                   int depth) {
  for (kx_node *child = node ? node->first_child : NULL; child && depth < 512;
       child = child->next_sibling) {
    if (kx_node_is_element_named(child, "style")) {
      kx_stylesheet *sheet = kx_css_stylesheet_from_style_element(env, child);
      if (sheet) g_ptr_array_add(sheets, sheet);
    }
    collect_style_elements(env, child, sheets, depth + 1);
  }
}

static void on_image_ready(kx_image *entry, void *data) {
  (void)entry;
  kx_window *tab = (kx_window *)data;
  tab->dirty = 1;
  if (tab->drawing_area) gtk_widget_queue_draw(tab->drawing_area);
}

// Asks for the images of the laid-out page that the cache does not hold.
static void request_images(kx_window *tab) {
  GPtrArray *boxes = g_ptr_array_new();
  kx_layout_collect_images(tab->root, boxes);
  const char *base = kx_window_current_url(tab);
  for (guint i = 0; i < boxes->len; i++) {
    kx_box *box = (kx_box *)g_ptr_array_index(boxes, i);
    if (!box->media) continue;
    const char *ref = box->media->image_url ? box->media->image_url : box->media->bg_url;
    if (!ref || !*ref || g_str_has_prefix(ref, "kx-inline-svg:")) continue;
    char *url = kx_url_resolve(base, ref);
    if (url && !kx_image_cache_peek(tab->images, url))
      kx_image_cache_get(tab->images, url, base, on_image_ready, tab);
    g_free(url);
  }
  g_ptr_array_free(boxes, TRUE);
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
  if (tab->js) kx_js_set_style_table(tab->js, NULL);
  g_clear_pointer(&tab->styles, g_hash_table_destroy);
  GPtrArray *sheets = g_ptr_array_new_with_free_func((GDestroyNotify)kx_css_stylesheet_free);
  collect_style_elements(&tab->style_env, tab->document, sheets, 0);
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
    request_images(tab);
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
  inputs.js = tab->js;
  inputs.anim = tab->anim;
  inputs.style_env = &tab->style_env;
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
  kx_paint_inputs inputs = paint_inputs(tab);
  kx_paint_with_selection(cr, tab->root, &inputs, &tab->selection);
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

void kx_window_after_zoom(kx_window *tab) {
  if (!tab) return;
  tab->dirty = 1;
  if (tab->drawing_area) gtk_widget_queue_draw(tab->drawing_area);
}

// PNG writing through a temporary file beside the target, renamed over it
// when complete.
static cairo_status_t write_fd(void *closure, const unsigned char *data, unsigned int length) {
  int fd = GPOINTER_TO_INT(closure);
  while (length > 0) {
    ssize_t n = write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return CAIRO_STATUS_WRITE_ERROR;
    data += n;
    length -= (unsigned int)n;
  }
  return CAIRO_STATUS_SUCCESS;
}

int kx_window_screenshot_to(kx_window *tab, const char *path) {
  if (!tab || !path || !*path) return 0;
  double width = tab->layout_width > 0 ? tab->layout_width : kx_layout_viewport();
  if (!kx_window_ensure_layout(tab, width) || !tab->root) return 0;
  int w = (int)(width + 0.5);
  int h = (int)(tab->root->h + 1.5);
  if (w < 1) w = 1;
  if (h < 1) h = 1;
  if (h > 32767) h = 32767;
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return 0;
  }
  cairo_t *cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  kx_paint_inputs inputs = paint_inputs(tab);
  inputs.search = NULL;
  kx_paint_with_selection(cr, tab->root, &inputs, &tab->selection);
  cairo_destroy(cr);
  char *dir = g_path_get_dirname(path);
  char *base = g_path_get_basename(path);
  char *tmp_name = g_strdup_printf(".%s.XXXXXX", base);
  char *tmp = g_build_filename(dir, tmp_name, NULL);
  int fd = g_mkstemp(tmp);
  int ok = 0;
  if (fd >= 0) {
    ok = cairo_surface_write_to_png_stream(surface, write_fd, GINT_TO_POINTER(fd)) ==
         CAIRO_STATUS_SUCCESS;
    mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd, 0666 & ~mask) != 0) ok = 0;
    if (close(fd) != 0) ok = 0;
    if (ok && g_rename(tmp, path) != 0) ok = 0;
    if (!ok) g_unlink(tmp);
  }
  g_free(tmp);
  g_free(tmp_name);
  g_free(base);
  g_free(dir);
  cairo_surface_destroy(surface);
  return ok;
}
