// The synchronous page engine of the headless runner: blocking fetches,
// style-sheet collection with @import expansion, the cascade and relayout
// through the render pipeline, keyframes, and the images of a laid-out page.
#include <string.h>

#include "headless/headless_internal.h"

namespace {

// Walks of the document stop this deep, like every tree walk of the engine.
constexpr int kMaxWalkDepth = 512;
// A sheet reached through more @import levels than this keeps its own
// imports unread.
constexpr int kMaxImportDepth = 7;

int has_file_scheme(const char *url) { return url && g_ascii_strncasecmp(url, "file:", 5) == 0; }

// The initiator of a sheet request. Sheets are fetched like top-level
// requests, except that a local file is asked for on behalf of the page, so
// the network's rule for file: URLs (only top-level and file: documents may
// read them) decides whether the page may have it.
const char *sheet_initiator(const char *url, const char *page_url) {
  return has_file_scheme(url) ? (page_url ? page_url : "about:blank") : NULL;
}

// Returns a new reference to the bytes of the sheet at `url`, or NULL.
// Successful fetches are kept in the cache; failures are fetched again.
GBytes *fetch_css_bytes(const char *url, const char *page_url, GHashTable *cache) {
  if (!url || !*url) return NULL;
  if (cache) {
    GBytes *hit = (GBytes *)g_hash_table_lookup(cache, url);
    if (hit) return g_bytes_ref(hit);
  }
  kx_response *r = kx_engine_fetch_blocking(url, sheet_initiator(url, page_url), NULL);
  GBytes *bytes = NULL;
  if (r && !r->error && r->status <= 399 && r->body && r->body->len >= 1) {
    bytes = g_bytes_new(r->body->data, r->body->len);
    if (cache) g_hash_table_insert(cache, g_strdup(url), g_bytes_ref(bytes));
  }
  kx_response_free(r);
  return bytes;
}

kx_stylesheet *parse_bytes(GBytes *bytes) {
  gsize len = 0;
  const char *data = (const char *)g_bytes_get_data(bytes, &len);
  return kx_css_stylesheet_parse(data, (gssize)len);
}

int media_matches(const char *media) { return !media || !*media || kx_css_media_query_matches(media); }

// Appends `sheet` (taken) after the sheets it imports.
void append_stylesheet_expanded(GPtrArray *sheets, kx_stylesheet *sheet, const char *base,
                                GHashTable *seen, GHashTable *cache, const char *page_url,
                                int depth) {
  if (depth <= kMaxImportDepth) {
    uint32_t n = kx_css_stylesheet_import_count(sheet);
    for (uint32_t i = 0; i < n; i++) {
      const char *href = NULL, *layer = NULL, *media = NULL;
      if (!kx_css_stylesheet_import(sheet, i, &href, &layer, &media)) continue;
      if (!href || !*href || !media_matches(media)) continue;
      char *url = kx_url_resolve(base, href);
      if (!url || g_hash_table_contains(seen, url)) {
        g_free(url);
        continue;
      }
      g_hash_table_add(seen, g_strdup(url));
      GBytes *bytes = fetch_css_bytes(url, page_url, cache);
      if (bytes) {
        kx_stylesheet *imported = parse_bytes(bytes);
        g_bytes_unref(bytes);
        if (layer && *layer) kx_css_stylesheet_force_layer(imported, layer);
        append_stylesheet_expanded(sheets, imported, url, seen, cache, page_url, depth + 1);
      }
      g_free(url);
    }
  }
  kx_css_stylesheet_resolve_urls(sheet, base);
  g_ptr_array_add(sheets, sheet);
}

GHashTable *new_seen_set(void) { return g_hash_table_new_full(g_str_hash, g_str_equal, g_free, NULL); }

// 1 when the rel value names a style sheet that applies: it holds the token
// "stylesheet" and not "alternate" (alternate sheets are not used).
int rel_is_stylesheet(const char *rel) {
  if (!rel) return 0;
  int stylesheet = 0, alternate = 0;
  const char *p = rel;
  while (*p) {
    while (*p && strchr(" \t\r\n\f", *p)) p++;
    const char *start = p;
    while (*p && !strchr(" \t\r\n\f", *p)) p++;
    size_t len = (size_t)(p - start);
    if (len == 10 && g_ascii_strncasecmp(start, "stylesheet", 10) == 0) stylesheet = 1;
    if (len == 9 && g_ascii_strncasecmp(start, "alternate", 9) == 0) alternate = 1;
  }
  return stylesheet && !alternate;
}

void collect_stylesheets_walk(kx_node *node, const char *base, GPtrArray *sheets,
                              GHashTable *cache, int depth) {
  if (!node || depth > kMaxWalkDepth) return;
  if (node->flags & KX_NODE_TEMPLATE_CONTENT) return;
  if (node->kind == KX_NODE_ELEMENT && node->name) {
    if (node->tag_id == KX_TAG_NOSCRIPT) return;
    if (node->tag_id == KX_TAG_STYLE) {
      kx_stylesheet *sheet = kx_css_stylesheet_from_style_element(node);
      if (sheet) {
        GHashTable *seen = new_seen_set();
        append_stylesheet_expanded(sheets, sheet, base, seen, cache, base, 0);
        g_hash_table_destroy(seen);
      }
    } else if (node->tag_id == KX_TAG_LINK && base) {
      const char *href = kx_element_get_attr(node, "href");
      const char *media = kx_element_get_attr(node, "media");
      // A disabled link and an alternate sheet do not apply.
      if (href && *href && rel_is_stylesheet(kx_element_get_attr(node, "rel")) &&
          !kx_element_get_attr(node, "disabled") && media_matches(media)) {
        char *url = kx_url_resolve(base, href);
        GBytes *bytes = url ? fetch_css_bytes(url, base, cache) : NULL;
        if (bytes) {
          kx_stylesheet *sheet = parse_bytes(bytes);
          g_bytes_unref(bytes);
          GHashTable *seen = new_seen_set();
          g_hash_table_add(seen, g_strdup(url));
          append_stylesheet_expanded(sheets, sheet, url, seen, cache, base, 0);
          g_hash_table_destroy(seen);
        }
        g_free(url);
      }
    }
  }
  for (kx_node *c = node->first_child; c; c = c->next_sibling)
    collect_stylesheets_walk(c, base, sheets, cache, depth + 1);
}

void deliver_styles_to_js(GHashTable *styles, void *js) { kx_js_set_style_table((kx_js *)js, styles); }
void deliver_root_to_js(kx_box *root, void *js) { kx_js_set_layout_root((kx_js *)js, root); }

}  // namespace

kx_response *kx_engine_fetch_blocking(const char *url, const char *initiator, GError **error) {
  GError *local = NULL;
  kx_response *r = kx_fetch_sync(url, initiator, "GET", NULL, 0, NULL, NULL, 0, NULL, &local);
  if (local) {
    if (error)
      g_propagate_error(error, local);
    else
      g_error_free(local);
  }
  return r;
}

GHashTable *kx_engine_bytes_cache_new(void) {
  return g_hash_table_new_full(g_str_hash, g_str_equal, g_free, (GDestroyNotify)g_bytes_unref);
}

void kx_engine_collect_stylesheets(kx_node *document, const char *base_url, GPtrArray *sheets,
                                   GHashTable *bytes_cache) {
  if (!document || !sheets) return;
  collect_stylesheets_walk(document, base_url, sheets, bytes_cache, 0);
}

void kx_engine_free_stylesheets(GPtrArray *sheets) {
  if (!sheets) return;
  for (guint i = 0; i < sheets->len; i++)
    kx_css_stylesheet_free((kx_stylesheet *)g_ptr_array_index(sheets, i));
  g_ptr_array_free(sheets, TRUE);
}

GHashTable *kx_engine_compute_cascade(kx_node *document, const char *base_url,
                                      GHashTable *bytes_cache, kx_style_env *style_env) {
  if (!document) return NULL;
  GPtrArray *sheets = g_ptr_array_new();
  kx_engine_collect_stylesheets(document, base_url, sheets, bytes_cache);
  GHashTable *styles =
      kx_css_compute_in(style_env, document, (kx_stylesheet *const *)sheets->pdata, (int32_t)sheets->len);
  kx_engine_free_stylesheets(sheets);
  return styles;
}

GHashTable *kx_engine_relayout(kx_node *document, const char *base_url, int32_t viewport_width,
                               kx_image_cache *images, kx_anim *anim, kx_js *js,
                               kx_style_env *style_env, GHashTable *bytes_cache, kx_node *focus, double viewport_height,
                               uint64_t caret_start, uint64_t caret_end, kx_box **root) {
  if (!root) return NULL;
  GPtrArray *sheets = g_ptr_array_new();
  kx_engine_collect_stylesheets(document, base_url, sheets, bytes_cache);
  kx_render_input input = {};
  input.document = document;
  input.sheets = (kx_stylesheet *const *)sheets->pdata;
  input.sheet_count = sheets->len;
  input.viewport_width = (double)viewport_width;
  input.viewport_height = viewport_height > 0 ? viewport_height : 0.75 * viewport_width;
  input.text_zoom = 1.0;
  input.images = images;
  input.base_url = base_url;
  input.anim = anim;
  input.focus = focus;
  input.style_env = style_env;
  input.caret_start = caret_start;
  input.caret_end = caret_end;
  if (js) {
    input.deliver_styles = deliver_styles_to_js;
    input.deliver_root = deliver_root_to_js;
    input.deliver_data = js;
  }
  GHashTable *styles = kx_render_relayout(&input, root);
  kx_debug_log_emit(KX_DLOG_RENDER, "relayout", "styles=%u vw=%d",
                    styles ? g_hash_table_size(styles) : 0u, viewport_width);
  kx_engine_free_stylesheets(sheets);
  return styles;
}

void kx_engine_load_keyframes(kx_anim *anim, kx_node *document, const char *base_url,
                              GHashTable *bytes_cache) {
  if (!anim) return;
  GPtrArray *sheets = g_ptr_array_new();
  kx_engine_collect_stylesheets(document, base_url, sheets, bytes_cache);
  for (guint i = 0; i < sheets->len; i++)
    kx_anim_load_from_stylesheet(anim, (const kx_stylesheet *)g_ptr_array_index(sheets, i));
  kx_engine_free_stylesheets(sheets);
}

void kx_engine_anim_observe(kx_anim *anim, GHashTable *styles, int64_t now) {
  if (!anim || !styles) return;
  GHashTableIter it;
  gpointer key, value;
  g_hash_table_iter_init(&it, styles);
  while (g_hash_table_iter_next(&it, &key, &value))
    kx_anim_observe(anim, (kx_node *)key, (const kx_style *)value, now);
  kx_anim_prune(anim, styles);
}

int kx_engine_fetch_images(kx_box *root, const char *base_url, kx_image_cache *images) {
  if (!root || !base_url || !images) return 0;
  int fetched = 0;
  GPtrArray *boxes = g_ptr_array_new();
  kx_layout_collect_images(root, boxes);
  for (guint i = 0; i < boxes->len; i++) {
    kx_box *box = (kx_box *)g_ptr_array_index(boxes, i);
    if (!box->media) continue;
    const char *ref = box->media->image_url ? box->media->image_url : box->media->bg_url;
    if (!ref || !*ref || g_str_has_prefix(ref, "kx-inline-svg:")) continue;
    char *url = kx_url_resolve(base_url, ref);
    if (!url || kx_image_cache_peek(images, url)) {
      g_free(url);
      continue;
    }
    fetched++;
    kx_response *r = kx_engine_fetch_blocking(url, base_url, NULL);
    if (r && !r->error && r->body && r->body->len >= 1) {
      int32_t w = 0, h = 0;
      kx_texture *texture = kx_image_decode_bytes(r->body->data, r->body->len, &w, &h);
      kx_image *entry = texture ? kx_image_cache_insert_loaded(images, url, texture, w, h) : NULL;
      // The cache takes the texture only when it made a new entry for it.
      if (texture && (!entry || entry->texture != texture)) kx_texture_unref(texture);
    }
    kx_response_free(r);
    g_free(url);
  }
  g_ptr_array_free(boxes, TRUE);
  return fetched;
}
