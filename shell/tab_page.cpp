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

static void on_fetch_done(GObject *source, GAsyncResult *result, gpointer data) {
  (void)source;
  kx_load_token *token = (kx_load_token *)data;
  GError *error = NULL;
  kx_response *response = kx_net_fetch_finish(result, &error);
  uint32_t tab_id = token->tab_id;
  kx_window *tab = kx_window_for_id(tab_id);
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
    tab->policy = kx_csp_parse(response->content_security_policy);
  }
  tab->body_len = tab->body ? strlen(tab->body) : 0;
  kx_response_free(response);
  g_clear_error(&error);
  kx_window_set_stage(tab, KX_STAGE_PARSING);
  // The page's sheets are asked for before it is parsed; its scripts run
  // once it is parsed.
  if (is_html_content_type(tab->content_type))
    kx_window_preload_stylesheets(tab, tab->body, tab->body_len);
  tab->document = kx_html_parse(tab->body ? tab->body : "", (gssize)tab->body_len);
  tab->dirty = 1;
  kx_window_render(tab);
  if (tab->document && is_html_content_type(tab->content_type) && kx_window_ensure_js(tab)) {
    kx_js_set_csp(tab->js, tab->policy);
    kx_js_run_scripts_in_doc(tab->js, tab->document, kx_window_current_url(tab));
    // The scripts may have closed the tab.
    tab = kx_window_for_id(tab_id);
    if (!tab) return;
  }
  kx_window_set_stage(tab, KX_STAGE_RENDERING);
  kx_window_apply_page_title(tab);
  tab->busy = 0;
  if (tab->stop_button) gtk_widget_set_sensitive(tab->stop_button, FALSE);
  kx_window_update_logo_loading(tab, 0);
  kx_window_set_stage(tab, KX_STAGE_DONE);
}

void kx_window_load_url(kx_window *tab, const char *text, int32_t mode) {
  kx_window_load_url_initiated(tab, text, mode, NULL);
}

// A load the page started asks on behalf of the page (its Referer, cookie
// and local-file rules).
void kx_window_load_url_initiated(kx_window *tab, const char *text, int32_t mode,
                                  const char *initiator) {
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
  kx_net_fetch_async(url, initiator, tab->load_cancellable, on_fetch_done, token);
  g_free(url);
}

// ---------------------------------------------------------------------------
// Zoom and screenshots
// ---------------------------------------------------------------------------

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
  kx_style_env *previous = kx_style_env_enter(&tab->style_env);
  kx_paint_inputs inputs = kx_window_paint_inputs(tab);
  inputs.search = NULL;
  kx_paint_with_selection(cr, tab->root, &inputs, &tab->selection);
  kx_style_env_leave(previous);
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
