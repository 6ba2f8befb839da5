// External style sheets of a tab's page: a quick scan of the received source
// starts their downloads before the page is parsed, the layout pass asks for
// links it finds that were not asked for yet, and each answer is checked
// (integrity), scoped to its iframe, expanded with its imports, stored under
// its URL and makes the page lay out again. Also the check every
// sub-resource of a page passes: mixed content and the page's policy.
#include <string.h>

#include "headless/kx_headless.h"
#include "shell/shell_internal.h"

namespace {

// What the imports of one page share, hung on the page's subresource
// cancellable so that the page reset drops it with the cancellable: the
// bytes of the imports read (a style element's imports are read again at
// every layout) and what blocking import fetches may still wait.
struct page_imports {
  GHashTable *bytes;  // URL (owned) -> GBytes
  kx_engine_budget budget;
};

void page_imports_free(gpointer data) {
  page_imports *p = (page_imports *)data;
  g_hash_table_destroy(p->bytes);
  g_free(p);
}

void ensure_containers(kx_window *tab) {
  if (!tab->page_sheets)
    tab->page_sheets = g_ptr_array_new_with_free_func((GDestroyNotify)kx_css_stylesheet_free);
  if (!tab->requested_sheets)
    tab->requested_sheets = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, NULL);
  if (!tab->sheets_by_url)
    tab->sheets_by_url = g_hash_table_new_full(g_str_hash, g_str_equal, g_free,
                                               (GDestroyNotify)g_ptr_array_unref);
  if (!tab->sub_cancellable) tab->sub_cancellable = g_cancellable_new();
}

page_imports *imports_of(kx_window *tab) {
  ensure_containers(tab);
  page_imports *p = (page_imports *)g_object_get_data(G_OBJECT(tab->sub_cancellable), "kx-imports");
  if (!p) {
    p = g_new0(page_imports, 1);
    p->bytes = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, (GDestroyNotify)g_bytes_unref);
    p->budget.left_us = KX_IMPORT_WAIT_US;
    g_object_set_data_full(G_OBJECT(tab->sub_cancellable), "kx-imports", p, page_imports_free);
  }
  return p;
}

void sheet_token_free(kx_sheet_token *token) {
  g_free(token->url);
  g_free(token->integrity);
  g_free(token->scope);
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

// Asks for one sheet unless its URL is blocked or already asked for; takes
// `url`.
void request_sheet(kx_window *tab, char *url, const char *integrity, char *scope) {
  if (!url || kx_window_subresource_blocked(tab, url, KX_CSP_STYLE_SRC, "stylesheet") ||
      g_hash_table_contains(tab->requested_sheets, url)) {
    g_free(url);
    g_free(scope);
    return;
  }
  g_hash_table_add(tab->requested_sheets, g_strdup(url));
  kx_sheet_token *token = g_new0(kx_sheet_token, 1);
  token->tab_id = tab->id;
  token->url = url;
  token->integrity = g_strdup(integrity);
  token->scope = scope;
  tab->pending_sheets++;
  kx_net_fetch_async(url, kx_window_current_url(tab), tab->sub_cancellable, on_external_css_loaded,
                     token);
}

int is_tag_end(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '/' || c == '>'; }

// The sheet of a body, rewritten for its iframe scope when it has one (the
// body as written when the rewrite gives nothing).
kx_stylesheet *parse_sheet(const kx_style_env *env, const char *body, size_t length,
                            const char *scope) {
  if (scope) {
    char *scoped = kx_css_scope_css(body, (gssize)length, scope);
    int usable = scoped && *scoped;
    g_free(scoped);
    if (usable) return kx_css_stylesheet_parse_scoped(env, body, (gssize)length, scope);
  }
  return kx_css_stylesheet_parse(env, body, (gssize)length);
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
    if (href && *href && kx_rel_is_stylesheet(rel))
      request_sheet(tab, kx_resolve_url(tab, href), integrity, NULL);
    g_free(rel);
    g_free(href);
    g_free(integrity);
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
      char *url = kx_resolve_url(tab, kx_element_get_attr(node, "href"));
      if (url && !g_hash_table_contains(tab->requested_sheets, url))
        request_sheet(tab, url, kx_element_get_attr(node, "integrity"),
                      kx_css_assign_iframe_scope(node));
      else
        g_free(url);
      continue;
    }
    for (kx_node *c = node->first_child; c; c = c->next_sibling) g_queue_push_tail(&queue, c);
  }
}

void kx_window_append_stylesheet_expanded(kx_window *tab, GPtrArray *list, kx_stylesheet *sheet,
                                          const char *base, const char *own_url) {
  if (!tab || !list || !sheet) return;
  page_imports *imports = imports_of(tab);
  kx_sheet_loader loader = {};
  loader.page_url = kx_window_current_url(tab);
  loader.bytes_cache = imports->bytes;
  loader.budget = &imports->budget;
  loader.blocked = import_blocked;
  loader.report = import_failed;
  loader.data = tab;
  loader.env = &tab->style_env;
  kx_sheet_expand(list, sheet, base, own_url, &loader);
}

void kx_window_collect_stylesheets(kx_window *tab, GPtrArray *sheets, GPtrArray *made) {
  if (!tab || !tab->document || !sheets) return;
  GPtrArray *elements = g_ptr_array_new();
  kx_sheet_elements(tab->document, elements);
  const char *base = kx_window_current_url(tab);
  for (guint i = 0; i < elements->len; i++) {
    kx_node *node = (kx_node *)elements->pdata[i];
    if (node->tag_id == KX_TAG_STYLE) {
      kx_stylesheet *sheet = kx_css_stylesheet_from_style_element(&tab->style_env, node);
      if (!sheet) continue;
      guint from = sheets->len;
      kx_window_append_stylesheet_expanded(tab, sheets, sheet, base, NULL);
      for (guint j = from; made && j < sheets->len; j++) g_ptr_array_add(made, sheets->pdata[j]);
      continue;
    }
    if (!tab->sheets_by_url || !kx_link_sheet_applies(&tab->style_env, node)) continue;
    char *url = kx_resolve_url(tab, kx_element_get_attr(node, "href"));
    GPtrArray *stored = url ? (GPtrArray *)g_hash_table_lookup(tab->sheets_by_url, url) : NULL;
    for (guint j = 0; stored && j < stored->len; j++) g_ptr_array_add(sheets, stored->pdata[j]);
    g_free(url);
  }
  g_ptr_array_free(elements, TRUE);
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
    const char *body = response->body ? (const char *)response->body->data : NULL;
    size_t length = response->body ? response->body->len : 0;
    kx_stylesheet *sheet = NULL;
    if (length > 0 && !kx_security_sri_check(token->integrity, body, length)) {
      char *line = g_strdup_printf("SRI mismatch: stylesheet %s (integrity=\"%s\")", token->url,
                                   token->integrity ? token->integrity : "");
      kx_window_console_append(tab, line);
      g_free(line);
    } else if (length > 0) {
      sheet = parse_sheet(&tab->style_env, body, length, token->scope);
    }
    if (sheet) {
      ensure_containers(tab);
      guint from = tab->page_sheets->len;
      kx_window_append_stylesheet_expanded(tab, tab->page_sheets, sheet, token->url, token->url);
      GPtrArray *added = g_ptr_array_new();
      for (guint i = from; i < tab->page_sheets->len; i++)
        g_ptr_array_add(added, tab->page_sheets->pdata[i]);
      g_hash_table_replace(tab->sheets_by_url, g_strdup(token->url), added);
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
