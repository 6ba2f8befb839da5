// External style sheets of a tab's page: a quick scan of the received source
// starts their downloads before the page is parsed, the layout pass asks for
// links it finds that were not asked for yet, and each answer is checked
// (integrity) and handed in to the page's kept sheets, which parse it (for
// its iframe scope, with its imports) at the next layout; then the page is
// laid out again. Also the check every sub-resource of a page passes: mixed
// content and the page's policy.
#include <string.h>

#include "engine/kx_engine.h"
#include "shell/shell_internal.h"

namespace {

void ensure_containers(kx_window *tab) {
  if (!tab->requested_sheets)
    tab->requested_sheets = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, NULL);
  if (!tab->sub_cancellable) tab->sub_cancellable = g_cancellable_new();
}

void sheet_token_free(kx_sheet_token *token) {
  g_free(token->url);
  g_free(token->integrity);
  g_free(token);
}

void console_sheet_error(kx_window *tab, const char *url, const char *why) {
  char *line = g_strdup_printf("[error] stylesheet: %s — %s", url, why);
  kx_window_console_append(tab, line);
  g_free(line);
}

int import_blocked(const char *url, void *tab) {
  return kx_window_subresource_blocked((kx_window *)tab, url, KX_CSP_STYLE_SRC, "stylesheet");
}

void import_failed(const char *url, const char *why, void *tab) {
  console_sheet_error((kx_window *)tab, url, why);
}

char *resolve_link(const char *href, void *tab) { return kx_resolve_url((kx_window *)tab, href); }

// What a sheet accepts.
const char *const kSheetLines[] = {"Accept: text/css,*/*;q=0.1", NULL};

// Asks for one sheet unless its URL is blocked or already asked for; takes
// `url`. A link with crossorigin (`crossorigin` not NULL) asks in CORS
// mode, as an image with it does.
void request_sheet(kx_window *tab, char *url, const char *integrity, const char *crossorigin) {
  if (!url || kx_window_subresource_blocked(tab, url, KX_CSP_STYLE_SRC, "stylesheet") ||
      g_hash_table_contains(tab->requested_sheets, url)) {
    g_free(url);
    return;
  }
  g_hash_table_add(tab->requested_sheets, g_strdup(url));
  kx_sheet_token *token = g_new0(kx_sheet_token, 1);
  token->tab_id = tab->id;
  token->url = url;
  token->integrity = g_strdup(integrity);
  tab->pending_sheets++;
  kx_request request = {};
  request.initiator = kx_window_current_url(tab);
  request.destination = KX_DEST_STYLE;
  if (crossorigin) {
    request.mode = KX_REQUEST_CORS;
    request.credentials = g_ascii_strcasecmp(crossorigin, "use-credentials") == 0
                              ? KX_CREDENTIALS_INCLUDE
                              : KX_CREDENTIALS_SAME_ORIGIN;
    token->cors = 1;
  }
  kx_net_request_async(url, &request, kSheetLines, tab->sub_cancellable, on_external_css_loaded,
                       token);
}

int is_tag_end(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '/' || c == '>'; }

// 1 when the tag text [start, end) has the attribute `name` without a value
// (such as a bare `crossorigin`).
int attr_present(const char *start, const char *end, const char *name) {
  size_t n = strlen(name);
  for (const char *p = start; p + n <= end; p++) {
    // The name starts the tag text or follows white space.
    int starts = p == start || p[-1] == ' ' || p[-1] == '\t' || p[-1] == '\n' || p[-1] == '\r';
    if (!starts || g_ascii_strncasecmp(p, name, n) != 0) continue;
    if (p + n == end || is_tag_end(p[n])) return 1;
  }
  return 0;
}

}  // namespace

int kx_window_subresource_blocked(kx_window *tab, const char *url, int policy_kind,
                                  const char *label) {
  if (!tab) return 0;
  return kx_subresource_blocked(kx_window_current_url(tab), tab->policy, url, policy_kind, label);
}

char *extract_attr_value(const char *start, const char *end, const char *name) {
  if (!start || !end || !name || !*name || end <= start) return NULL;
  size_t n = strlen(name);
  for (const char *p = start; p + n <= end; p++) {
    if (g_ascii_strncasecmp(p, name, n) != 0) continue;
    const char *q = p + n;
    while (q < end && (*q == ' ' || *q == '\t' || *q == '\n' || *q == '\r')) q++;
    if (q >= end || *q != '=') continue;
    q++;
    while (q < end && (*q == ' ' || *q == '\t' || *q == '\n' || *q == '\r')) q++;
    if (q < end && (*q == '"' || *q == '\'')) {
      char quote = *q++;
      const char *v = q;
      while (q < end && *q != quote) q++;
      return g_strndup(v, (gsize)(q - v));
    }
    const char *v = q;
    while (q < end && !is_tag_end(*q)) q++;
    return g_strndup(v, (gsize)(q - v));
  }
  return NULL;
}

void kx_window_preload_stylesheets(kx_window *tab, const char *text, size_t length) {
  if (!tab || !text || !length) return;
  ensure_containers(tab);
  const char *end = text + length;
  const char *p = text;
  while ((p = (const char *)memchr(p, '<', (size_t)(end - p))) != NULL) {
    if (end - p < 6 || g_ascii_strncasecmp(p, "<link", 5) != 0 || !is_tag_end(p[5])) {
      p++;
      continue;
    }
    const char *close = (const char *)memchr(p, '>', (size_t)(end - p));
    if (!close) break;
    char *rel = extract_attr_value(p + 5, close, "rel");
    char *href = extract_attr_value(p + 5, close, "href");
    char *integrity = extract_attr_value(p + 5, close, "integrity");
    char *crossorigin = extract_attr_value(p + 5, close, "crossorigin");
    // A bare crossorigin (no value) counts as "anonymous".
    if (!crossorigin && attr_present(p + 5, close, "crossorigin")) crossorigin = g_strdup("");
    if (href && *href && kx_rel_is_stylesheet(rel))
      request_sheet(tab, kx_resolve_url(tab, href), integrity, crossorigin);
    g_free(rel);
    g_free(href);
    g_free(integrity);
    g_free(crossorigin);
    p = close + 1;
  }
}

void kx_window_request_linked_sheets(kx_window *tab) {
  if (!tab || !tab->document) return;
  ensure_containers(tab);
  // Breadth first; a sheet link's children are not visited.
  GQueue queue = G_QUEUE_INIT;
  g_queue_push_tail(&queue, tab->document);
  while (!g_queue_is_empty(&queue)) {
    kx_node *node = (kx_node *)g_queue_pop_head(&queue);
    if (node->kind == KX_NODE_ELEMENT && node->tag_id == KX_TAG_LINK &&
        kx_link_sheet_applies(&tab->style_env, node)) {
      // A link of a frame's document of another origin resolves against
      // that document's URL, as the page's kept sheets look its answer up.
      const char *href = kx_element_get_attr(node, "href");
      const char *frame_url = kx_frame_root_url(kx_node_frame_root_of(node));
      char *url = frame_url ? kx_url_resolve(frame_url, href) : kx_resolve_url(tab, href);
      if (url && !g_hash_table_contains(tab->requested_sheets, url))
        request_sheet(tab, url, kx_element_get_attr(node, "integrity"),
                      kx_element_get_attr(node, "crossorigin"));
      else
        g_free(url);
      continue;
    }
    for (kx_node *c = node->first_child; c; c = c->next_sibling) g_queue_push_tail(&queue, c);
  }
}

kx_engine_sheets *kx_window_sheets(kx_window *tab) {
  if (!tab) return NULL;
  if (!tab->kept_sheets) {
    // Linked sheets are the answers this file hands in; imports are read
    // blocking, within the page's import budget, checked and reported as
    // the links are.
    tab->kept_sheets = kx_engine_sheets_new();
    tab->import_budget.left_us = KX_IMPORT_WAIT_US;
    kx_engine_sheets_set_budget(tab->kept_sheets, &tab->import_budget);
    kx_sheet_hooks hooks = {};
    hooks.blocked = import_blocked;
    hooks.report = import_failed;
    hooks.resolve = resolve_link;
    hooks.data = tab;
    kx_engine_sheets_set_hooks(tab->kept_sheets, &hooks);
    kx_engine_sheets_take_answers(tab->kept_sheets);
  }
  return tab->kept_sheets;
}

void kx_window_drop_sheets(kx_window *tab) {
  if (tab) g_clear_pointer(&tab->kept_sheets, kx_engine_sheets_free);
}

void on_external_css_loaded(GObject *source, GAsyncResult *result, gpointer data) {
  (void)source;
  kx_sheet_token *token = (kx_sheet_token *)data;
  GError *error = NULL;
  kx_response *response = kx_net_fetch_finish(result, &error);
  kx_window *tab = kx_window_for_id(token->tab_id);
  if (!tab) {
    kx_response_free(response);
    g_clear_error(&error);
    sheet_token_free(token);
    return;
  }
  if (tab->pending_sheets > 0) tab->pending_sheets--;
  if (!response) {
    if (error && !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
      console_sheet_error(tab, token->url, error->message);
  } else {
    if (response->error && *response->error) {
      console_sheet_error(tab, token->url, response->error);
    } else if (response->status >= 400) {
      char *why = g_strdup_printf("HTTP %ld", (long)response->status);
      console_sheet_error(tab, token->url, why);
      g_free(why);
    }
    // A crossorigin sheet another origin does not open to the page is not
    // used.
    int closed = token->cors && !response->error &&
                 !kx_response_readable(response, kx_window_current_url(tab));
    if (closed) console_sheet_error(tab, token->url, "not opened to this page (CORS)");
    const char *body = response->body && !closed ? (const char *)response->body->data : NULL;
    size_t length = response->body && !closed ? response->body->len : 0;
    if (length > 0 && !kx_security_sri_check(token->integrity, body, length)) {
      char *line = g_strdup_printf("SRI mismatch: stylesheet %s (integrity=\"%s\")", token->url,
                                   token->integrity ? token->integrity : "");
      kx_window_console_append(tab, line);
      g_free(line);
    } else if (length > 0) {
      // The body as it came, whatever the status: the page's kept sheets
      // parse it at the next layout.
      GBytes *bytes = g_byte_array_free_to_bytes(response->body);
      response->body = g_byte_array_new();
      kx_engine_sheets_hand_in(kx_window_sheets(tab), token->url, bytes);
      g_bytes_unref(bytes);
      kx_window_drop_tree(tab);
      tab->dirty = 1;
    }
  }
  kx_response_free(response);
  g_clear_error(&error);
  sheet_token_free(token);
  if (tab->pending_sheets == 0) {
    tab->first_paint_released = 1;
    if (tab->drawing_area) gtk_widget_queue_draw(tab->drawing_area);
  }
}
