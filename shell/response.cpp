// What a tab does with the answer to its page fetch: outdated answers are
// dropped, failures become the error page, attachments and archives go to
// a save dialog, and anything else replaces the page (body, style sheets,
// policy, layout, favicon, meta refresh, then the scripts in a new script
// context once the first paint had its chance).
//
// Making the script context, the pump before the scripts and the scripts
// themselves can all run the main loop, and any handler may then close the
// tab or start another load: after each, the tab is found again by its id
// and its navigation serial is compared before anything of it is touched.
#include <string.h>

#include "shell/shell_internal.h"

// ---------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------

static int prefix_ci(const char *text, const char *prefix) {
  return text && g_ascii_strncasecmp(text, prefix, strlen(prefix)) == 0;
}

// The first place of `needle` in `text`, ASCII case ignored, or NULL.
static const char *find_ci(const char *text, const char *needle) {
  size_t n = strlen(needle);
  for (const char *p = text; p && *p; p++)
    if (g_ascii_strncasecmp(p, needle, n) == 0) return p;
  return NULL;
}

// ---------------------------------------------------------------------------
// Error pages
// ---------------------------------------------------------------------------

// Shows `html` (taken) as the tab's page: no script context, no favicon.
static void show_error_page(kx_window *tab, char *html) {
  kx_window_clear_cache(tab);
  tab->body = html;
  tab->body_len = html ? strlen(html) : 0;
  tab->content_type = g_strdup("text/html; charset=utf-8");
  tab->script_modified = 0;
  tab->view_mode = 0;
  kx_window_render(tab);
  kx_window_ensure_layout(tab, kx_window_page_width(tab));
  kx_window_set_title_if_active(tab, "Error — Kestrava");
}

// ---------------------------------------------------------------------------
// Downloads
// ---------------------------------------------------------------------------

static const char *const kDownloadTypes[] = {
    "application/octet-stream",       "application/pdf",
    "application/zip",                "application/x-tar",
    "application/gzip",               "application/x-gzip",
    "application/x-bzip2",            "application/x-xz",
    "application/x-7z-compressed",    "application/x-rar-compressed",
    "application/x-debian-package",   "application/vnd.android.package-archive",
    "application/x-msdownload",
};

static int is_download(const kx_response *response) {
  if (response->content_disposition && find_ci(response->content_disposition, "attachment"))
    return 1;
  for (const char *type : kDownloadTypes)
    if (prefix_ci(response->content_type, type)) return 1;
  return 0;
}

#define KX_FILE_NAME_MAX 255

char *kx_download_clean_name(const char *name) {
  if (!name) return g_strdup("");
  char *valid = g_utf8_make_valid(name, -1);
  GString *out = g_string_new(NULL);
  for (const char *p = valid; *p; p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    if (g_unichar_iscntrl(c)) continue;
    if (c == '.' && out->len == 0) continue;  // no hidden files, no ".."
    if (c == '/' || c == '\\') c = '_';
    char bytes[6];
    int n = g_unichar_to_utf8(c, bytes);
    if (out->len + (size_t)n > KX_FILE_NAME_MAX) break;
    g_string_append_len(out, bytes, n);
  }
  g_free(valid);
  return g_string_free(out, FALSE);
}

// The value of an RFC 5987 "filename*=" parameter: after the charset and
// language, percent-decoded. NULL when absent or empty.
static char *disposition_extended_name(const char *disposition) {
  const char *at = find_ci(disposition, "filename*=");
  if (!at) return NULL;
  const char *value = at + strlen("filename*=");
  size_t span = strcspn(value, ";");
  const char *quote = (const char *)memchr(value, '\'', span);
  const char *second = quote ? (const char *)memchr(quote + 1, '\'', span - (quote + 1 - value)) : NULL;
  if (second) {
    span -= (size_t)(second + 1 - value);
    value = second + 1;
  }
  while (span > 0 && (value[span - 1] == ' ' || value[span - 1] == '\t')) span--;
  char *raw = g_strndup(value, span);
  char *decoded = g_uri_unescape_string(raw, NULL);
  g_free(raw);
  if (decoded && !*decoded) g_clear_pointer(&decoded, g_free);
  return decoded;
}

// The value of a plain "filename=" parameter, as written.
static char *disposition_plain_name(const char *disposition) {
  const char *at = find_ci(disposition, "filename=");
  if (!at) return NULL;
  const char *value = at + strlen("filename=");
  while (*value == ' ' || *value == '\t') value++;
  char *name;
  if (*value == '"') {
    value++;
    name = g_strndup(value, strcspn(value, "\""));
  } else {
    size_t span = strcspn(value, ";");
    while (span > 0 && (value[span - 1] == ' ' || value[span - 1] == '\t')) span--;
    name = g_strndup(value, span);
  }
  if (!*name) g_clear_pointer(&name, g_free);
  return name;
}

// The last path segment of the URL, percent-decoded; NULL when empty.
static char *url_name(const char *url) {
  if (!url || !*url) return NULL;
  size_t end = strcspn(url, "?");
  const char *hash = (const char *)memchr(url, '#', end);
  if (hash) end = (size_t)(hash - url);
  char *path = g_strndup(url, end);
  const char *slash = strrchr(path, '/');
  char *decoded = g_uri_unescape_string(slash ? slash + 1 : path, NULL);
  g_free(path);
  if (decoded && !*decoded) g_clear_pointer(&decoded, g_free);
  return decoded;
}

char *kx_download_file_name(const char *disposition, const char *final_url) {
  char *names[2] = {NULL, NULL};
  if (disposition && *disposition) {
    names[0] = disposition_extended_name(disposition);
    if (!names[0]) names[0] = disposition_plain_name(disposition);
  }
  names[1] = url_name(final_url);
  char *chosen = NULL;
  for (char *name : names) {
    if (!chosen && name) {
      char *clean = kx_download_clean_name(name);
      if (*clean)
        chosen = clean;
      else
        g_free(clean);
    }
    g_free(name);
  }
  return chosen ? chosen : g_strdup("download");
}

static void download_token_free(kx_download_token *token) {
  if (!token) return;
  if (token->body) g_bytes_unref(token->body);
  g_free(token->final_url);
  g_free(token);
}

void kx_download_save_done(GFile *file, kx_download_token *token) {
  if (file && token && token->body) {
    gsize size = 0;
    const void *data = g_bytes_get_data(token->body, &size);
    // A local file is an output like the others (a device or pipe keeps
    // being one); a location of another kind goes through GIO. A failed
    // write is told in the tab's window.
    char *path = g_file_get_path(file);
    char *why = NULL;
    int ok;
    if (path) {
      ok = kx_output_write_file(path, data, size, &why);
    } else {
      GError *error = NULL;
      ok = g_file_replace_contents(file, (const char *)data, size, NULL, FALSE,
                                   G_FILE_CREATE_REPLACE_DESTINATION, NULL, NULL, &error);
      if (!ok) why = g_strdup(error ? error->message : NULL);
      g_clear_error(&error);
    }
    if (!ok) {
      char *name = path ? g_strdup(path) : g_file_get_parse_name(file);
      kx_window_tell_save_failed(kx_window_for_id(token->tab_id), name, why);
      g_free(name);
    }
    g_free(why);
    g_free(path);
  }
  download_token_free(token);
}

static kx_save_dialog_fn g_save_dialog_override;

void kx_download_set_save_dialog(kx_save_dialog_fn fn) { g_save_dialog_override = fn; }

static void on_save_dialog_response(GtkNativeDialog *dialog, int response, gpointer data) {
  GFile *file = response == GTK_RESPONSE_ACCEPT
                    ? gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog))
                    : NULL;
  kx_download_save_done(file, (kx_download_token *)data);
  if (file) g_object_unref(file);
  gtk_native_dialog_destroy(dialog);
  g_object_unref(dialog);
}

// The save dialog of GTK 4.8 (no GtkFileDialog yet): a native file chooser
// that answers through its "response" signal.
static void open_save_dialog(kx_window *tab, const char *name, kx_download_token *token) {
  if (g_save_dialog_override) {
    g_save_dialog_override(tab, name, token);
    return;
  }
  GtkWindow *parent = tab->shell ? GTK_WINDOW(tab->shell) : NULL;
  GtkFileChooserNative *dialog = gtk_file_chooser_native_new(
      "Save file", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), name);
  g_signal_connect(dialog, "response", G_CALLBACK(on_save_dialog_response), token);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// The download's URL leaves the history again, but only the entry this
// load appended, and only while it is still the current, last one.
static void undo_pushed_entry(kx_window *tab, int32_t pushed_entry) {
  int32_t index = pushed_entry - 1;
  if (pushed_entry <= 0 || index != tab->history_index ||
      index != (int32_t)tab->history->len - 1)
    return;
  g_ptr_array_remove_index(tab->history, (guint)index);
  tab->history_index--;
  const char *current = kx_window_current_url(tab);
  if (tab->url_entry) {
    char *display = current ? kx_url_to_display(current) : NULL;
    gtk_editable_set_text(GTK_EDITABLE(tab->url_entry), display ? display : current ? current : "");
    g_free(display);
  }
  kx_window_update_nav_state(tab);
}

static void handle_download(kx_window *tab, kx_response *response, int32_t pushed_entry) {
  if (response->body->len > 0) {
    kx_download_token *token = g_new0(kx_download_token, 1);
    token->tab_id = tab->id;
    token->body = g_bytes_new(response->body->data, response->body->len);
    token->final_url = g_strdup(response->final_url ? response->final_url : "");
    char *name = kx_download_file_name(response->content_disposition, response->final_url);
    open_save_dialog(tab, name, token);
    g_free(name);
  }
  undo_pushed_entry(tab, pushed_entry);
}

// ---------------------------------------------------------------------------
// Favicon
// ---------------------------------------------------------------------------

char *kx_window_default_favicon_url(kx_window *tab) {
  const char *entry = kx_window_current_url(tab);
  if (!entry || !kx_url_is_http_or_https(entry)) return NULL;
  char *origin = kx_url_origin_from(entry);
  char *url = origin ? g_strdup_printf("%s/favicon.ico", origin) : NULL;
  g_free(origin);
  return url;
}

static int rel_names_icon(const char *rel) {
  static const char *const kIconRels[] = {"icon", "shortcut", "apple-touch-icon",
                                          "apple-touch-icon-precomposed"};
  char **tokens = g_strsplit_set(rel, " \t\n\r\f", -1);
  int found = 0;
  for (char **t = tokens; *t && !found; t++)
    for (const char *name : kIconRels)
      if (g_ascii_strcasecmp(*t, name) == 0) found = 1;
  g_strfreev(tokens);
  return found;
}

static char *icon_link_url(kx_window *tab) {
  kx_node *head = tab->document ? kx_node_find_first_element(tab->document, "head") : NULL;
  for (kx_node *c = head ? head->first_child : NULL; c; c = c->next_sibling) {
    if (c->kind != KX_NODE_ELEMENT || !c->name || g_ascii_strcasecmp(c->name, "link") != 0)
      continue;
    const char *href = kx_element_get_attr(c, "href");
    const char *rel = kx_element_get_attr(c, "rel");
    if (href && *href && rel && rel_names_icon(rel)) return kx_resolve_url(tab, href);
  }
  return NULL;
}

void on_favicon_ready(kx_image *entry, void *data) {
  kx_window *tab = (kx_window *)data;
  if (!tab->tab_icon || !entry || !entry->loaded || !entry->texture) return;
  int32_t w = kx_texture_get_width(entry->texture), h = kx_texture_get_height(entry->texture);
  if (w <= 0 || h <= 0) return;
  size_t stride = (size_t)w * 4;
  guchar *pixels = (guchar *)g_malloc((size_t)h * stride);
  if (!kx_texture_download(entry->texture, pixels, stride)) {
    g_free(pixels);
    return;
  }
  GBytes *bytes = g_bytes_new_take(pixels, (size_t)h * stride);
  // The cairo ARGB32 layout, premultiplied, is GDK's default memory format.
  GdkTexture *texture = gdk_memory_texture_new(w, h, GDK_MEMORY_DEFAULT, bytes, stride);
  g_bytes_unref(bytes);
  gtk_image_set_from_paintable(GTK_IMAGE(tab->tab_icon), GDK_PAINTABLE(texture));
  gtk_image_set_pixel_size(GTK_IMAGE(tab->tab_icon), 14);
  g_object_unref(texture);
  tab->favicon_shown = 1;
}

static void request_favicon(kx_window *tab) {
  const kx_config *config = kx_config_get();
  const char *entry = kx_window_current_url(tab);
  if (!tab->images || !tab->tab_icon || tab->favicon_shown || (config && !config->images_enabled) ||
      !entry || prefix_ci(entry, "about:") || prefix_ci(entry, "file:") || prefix_ci(entry, "data:"))
    return;
  char *url = icon_link_url(tab);
  if (!url) url = kx_window_default_favicon_url(tab);
  if (url && kx_url_is_http_or_https(url) &&
      !kx_window_subresource_blocked(tab, url, KX_CSP_IMG_SRC, "favicon"))
    kx_image_cache_get(tab->images, url, entry, on_favicon_ready, tab);
  g_free(url);
}

// ---------------------------------------------------------------------------
// Meta refresh
// ---------------------------------------------------------------------------

static int is_refresh_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

int kx_refresh_parse(const char *value, guint *seconds, char **target) {
  *seconds = 0;
  *target = NULL;
  if (!value) return 0;
  const char *p = value;
  while (is_refresh_blank(*p)) p++;
  if (!g_ascii_isdigit(*p) && *p != '.') return 0;
  guint delay = 0;
  for (; g_ascii_isdigit(*p); p++)
    if (delay <= 600) delay = delay * 10 + (guint)(*p - '0');
  if (delay > 600) delay = 600;
  while (g_ascii_isdigit(*p) || *p == '.') p++;
  while (is_refresh_blank(*p)) p++;
  if (*p == ',' || *p == ';') {
    p++;
    while (is_refresh_blank(*p)) p++;
  }
  *seconds = delay;
  if (!*p) return 1;
  if (g_ascii_strncasecmp(p, "url", 3) == 0) {
    const char *q = p + 3;
    while (is_refresh_blank(*q)) q++;
    if (*q == '=') {
      p = q + 1;
      while (is_refresh_blank(*p)) p++;
    }
  }
  size_t length;
  if (*p == '\'' || *p == '"') {
    char quote = *p++;
    const char *close = strchr(p, quote);
    length = close ? (size_t)(close - p) : strlen(p);
  } else {
    length = strlen(p);
    while (length > 0 && is_refresh_blank(p[length - 1])) length--;
  }
  if (length > 0) *target = g_strndup(p, length);
  return 1;
}

static const char *meta_refresh_value(kx_node *document) {
  kx_node *head = document ? kx_node_find_first_element(document, "head") : NULL;
  for (kx_node *c = head ? head->first_child : NULL; c; c = c->next_sibling) {
    if (c->kind != KX_NODE_ELEMENT || !c->name || strcmp(c->name, "meta") != 0) continue;
    const char *equiv = kx_element_get_attr(c, "http-equiv");
    const char *content = kx_element_get_attr(c, "content");
    if (equiv && g_ascii_strcasecmp(equiv, "refresh") == 0 && content && *content) return content;
  }
  return NULL;
}

void kx_refresh_ctx_free(gpointer data) {
  kx_refresh_ctx *context = (kx_refresh_ctx *)data;
  if (!context) return;
  g_free(context->url);
  g_free(context);
}

gboolean kx_window_refresh_fire(gpointer data) {
  kx_refresh_ctx *context = (kx_refresh_ctx *)data;
  kx_window *tab = context->tab;
  tab->refresh_timer = 0;
  // The page asked for this load: it goes with the page's URL.
  char *initiator = g_strdup(kx_window_current_url(tab));
  kx_window_load_url_initiated(tab, context->url, KX_LOAD_NAVIGATE, initiator);
  g_free(initiator);
  return G_SOURCE_REMOVE;
}

static void arm_refresh(kx_window *tab, const kx_response *response) {
  const char *value = response->refresh && *response->refresh ? response->refresh
                                                              : meta_refresh_value(tab->document);
  guint seconds = 0;
  char *target = NULL;
  if (!value || !kx_refresh_parse(value, &seconds, &target)) return;
  char *url = target ? kx_resolve_url(tab, target) : g_strdup(kx_window_current_url(tab));
  g_free(target);
  if (!url) return;
  if (tab->refresh_timer) g_source_remove(tab->refresh_timer);
  kx_refresh_ctx *context = g_new0(kx_refresh_ctx, 1);
  context->tab = tab;
  context->url = url;
  tab->refresh_timer = g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, seconds,
                                                  kx_window_refresh_fire, context,
                                                  kx_refresh_ctx_free);
}

// ---------------------------------------------------------------------------
// Showing the page
// ---------------------------------------------------------------------------

// The tab of this load, if it still exists and nothing newer (another
// load, or Stop) took its place.
static kx_window *tab_of_load(uint32_t id, uint32_t serial) {
  kx_window *tab = kx_window_for_id(id);
  return tab && tab->nav_serial == serial ? tab : NULL;
}

// Runs the main loop a little (at most 64 rounds that did something), so
// that the first paint is normally on screen before any script runs.
static void pump_before_scripts(void) {
  for (int i = 0; i < 64; i++)
    if (!g_main_context_iteration(NULL, FALSE)) break;
}

// Runs the page's scripts in a new context. 1 when the load is still the
// tab's afterwards, 0 when the tab was closed or another load, Stop or a
// page drop took over while the main loop ran (nothing of it may then be
// touched).
static int run_page_scripts(kx_window *tab, uint32_t id, uint32_t serial) {
  // Making the context runs script too (its bindings), and with it the
  // script host's pump.
  kx_js *js = kx_window_ensure_js(tab);
  tab = tab_of_load(id, serial);
  if (!tab) return 0;
  if (!js || tab->js != js) return 1;
  kx_js_set_csp(js, tab->policy);
  kx_js_set_image_cache(js, tab->images);
  if (tab->drawing_area) gtk_widget_queue_draw(tab->drawing_area);
  pump_before_scripts();
  tab = tab_of_load(id, serial);
  if (!tab || tab->js != js || !tab->document) return tab != NULL;
  kx_window_set_stage(tab, KX_STAGE_SCRIPTING);
  kx_js_run_scripts_in_doc(js, tab->document, kx_window_current_url(tab));
  tab = tab_of_load(id, serial);
  if (!tab) return 0;
  if (tab->js == js && kx_js_consume_mutated(js)) kx_window_dom_changed(tab);
  return 1;
}

static void show_page(kx_window *tab, kx_response *response, uint32_t id, uint32_t serial) {
  kx_window_clear_cache(tab);
  kx_window_set_stage(tab, KX_STAGE_PARSING);
  if (response->body->len > 0) {
    char *text = kx_html_decode_body((const char *)response->body->data, response->body->len);
    tab->body = text ? text : g_strdup("");
    tab->body_len = strlen(tab->body);
  }
  tab->script_modified = 0;
  tab->content_type = g_strdup(response->content_type ? response->content_type : "");
  int html = is_html_content_type(tab->content_type);
  // The page's policy is known before its sheets are requested, so that
  // style-src keeps the preloaded ones out too.
  if (response->content_security_policy && *response->content_security_policy)
    tab->policy = kx_csp_parse(response->content_security_policy);
  if (html && tab->body) kx_window_preload_stylesheets(tab, tab->body, tab->body_len);
  tab->view_mode = html ? 0 : 1;
  kx_style_env_set_target_fragment(&tab->style_env,
                                   tab->fragment && *tab->fragment ? tab->fragment : NULL);
  kx_window_set_stage(tab, KX_STAGE_RENDERING);
  kx_window_render(tab);
  if (!html) {
    kx_window_set_title_if_active(tab, "Kestrava");
    kx_window_update_tab_label(tab);
  } else {
    // Laid out once, at the width the view shows it.
    kx_window_ensure_layout(tab, kx_window_page_width(tab));
    kx_window_apply_page_title(tab);
    request_favicon(tab);
  }
  // A new page starts at its top, or at its fragment's target.
  if (tab->vadjustment) gtk_adjustment_set_value(tab->vadjustment, 0);
  if (tab->fragment) kx_window_scroll_to_fragment(tab);
  if (tab->document) {
    arm_refresh(tab, response);
    if (!run_page_scripts(tab, id, serial)) return;
    tab = kx_window_for_id(id);
    if (!tab) return;
  }
  kx_window_set_busy(tab, 0);
  kx_window_set_stage(tab, KX_STAGE_DONE);
}

// ---------------------------------------------------------------------------
// The fetch's completion
// ---------------------------------------------------------------------------

static void finish_with_error_page(kx_window *tab, char *html) {
  show_error_page(tab, html);
  kx_window_set_busy(tab, 0);
}

void kx_on_fetch_done(GObject *source, GAsyncResult *result, gpointer data) {
  (void)source;
  kx_load_token *token = (kx_load_token *)data;
  uint32_t id = token->tab_id, serial = token->nav_serial;
  int32_t pushed_entry = token->pushed_entry;
  g_free(token);
  GError *error = NULL;
  kx_response *response = kx_net_fetch_finish(result, &error);
  kx_window *tab = tab_of_load(id, serial);
  if (!tab) {
    kx_response_free(response);
    g_clear_error(&error);
    return;
  }
  g_clear_object(&tab->load_cancellable);

  if (!response) {
    if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      kx_window_set_busy(tab, 0);
    } else {
      const char *why = error && error->message ? error->message : "unknown error";
      kx_window_console_printf(tab, "[error] page fetch failed: %s", why);
      finish_with_error_page(tab, kx_build_error_page(kx_window_current_url(tab), 0, why));
    }
    g_clear_error(&error);
    return;
  }
  g_clear_error(&error);

  // The page is the answer's, after its redirects.
  const char *final_url = kx_response_url(response);
  if (kx_url_is_http_or_https(final_url)) {
    char *display = kx_url_to_display(final_url);
    if (tab->url_entry && display &&
        strcmp(gtk_editable_get_text(GTK_EDITABLE(tab->url_entry)), display) != 0)
      gtk_editable_set_text(GTK_EDITABLE(tab->url_entry), display);
    g_free(display);
    const char *current = kx_window_current_url(tab);
    if (current && strcmp(current, final_url) != 0) {
      g_free(tab->history->pdata[tab->history_index]);
      tab->history->pdata[tab->history_index] = g_strdup(final_url);
    }
  }
  kx_debug_log_emit(KX_DLOG_NET, "fetch", "status=%ld %s len=%zu type=%s", (long)response->status,
                    final_url ? final_url : "(no-url)", (size_t)response->body->len,
                    response->content_type ? response->content_type : "?");

  if (response->error) {
    kx_window_console_printf(tab, "[error] page transport error: %s", response->error);
    finish_with_error_page(
        tab, kx_build_error_page(final_url ? final_url : "", response->status, response->error));
    kx_response_free(response);
    return;
  }
  if (response->status <= 399 && is_download(response)) {
    handle_download(tab, response, pushed_entry);
    kx_response_free(response);
    kx_window_set_busy(tab, 0);
    return;
  }
  if (response->warning) {
    kx_window_console_printf(tab, "[warn] TLS: %s", response->warning);
  } else if (response->status >= 400) {
    kx_window_console_printf(tab, "[error] HTTP %ld: %s", (long)response->status, final_url ? final_url : "");
    int own_page = (prefix_ci(response->content_type, "text/html") ||
                    prefix_ci(response->content_type, "application/xhtml")) &&
                   response->body->len > 64;
    if (!own_page) {
      finish_with_error_page(
          tab, kx_build_error_page(final_url ? final_url : "", response->status, NULL));
      kx_response_free(response);
      return;
    }
  }
  show_page(tab, response, id, serial);
  kx_response_free(response);
}
