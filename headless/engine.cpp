// The synchronous page engine of the headless runner: blocking fetches,
// the cascade and relayout through the render pipeline over the page's
// kept sheets, keyframes, and the images of a laid-out page.
#include <string.h>

#include "headless/headless_internal.h"

namespace {

// These two adapters fit the untyped callback signatures of the render input. Their `js` must be
// the kx_js pointer that kx_engine_relayout stores in `deliver_data`.
void deliver_styles_to_js(GHashTable *styles, void *js) { kx_js_set_style_table((kx_js *)js, styles); }
void deliver_root_to_js(kx_box *root, void *js) { kx_js_set_layout_root((kx_js *)js, root); }

}  // namespace

// Fetches with GET and blocks until done. The response is returned as it came, even when an error
// was reported, so callers check both the pointer and its `error` field, and free it with
// kx_response_free.
kx_response *kx_engine_fetch_blocking(const char *url, const char *initiator, GError **error) {
  GError *local = NULL;
  kx_response *r = kx_fetch_sync(url, initiator, "GET", NULL, 0, NULL, NULL, 0, NULL, &local);
  // The error is taken locally so that it is released when the caller passes no `error`; otherwise
  // g_propagate_error hands its ownership over.
  if (local) {
    if (error)
      g_propagate_error(error, local);
    else
      g_error_free(local);
  }
  return r;
}

GHashTable *kx_engine_compute_cascade(kx_node *document, const char *base_url,
                                      kx_engine_sheets *kept, const kx_js *js,
                                      kx_style_env *style_env) {
  if (!document) return NULL;
  GPtrArray *sheets = g_ptr_array_new();
  GPtrArray *scopes = g_ptr_array_new();
  // Fills two parallel arrays: the scope at an index belongs to the sheet at the same index, so
  // one length serves for both below.
  kx_engine_sheets_collect(kept, document, base_url, js, sheets, scopes);
  GHashTable *styles = kx_css_compute_scoped_in(style_env, document,
                                                (kx_stylesheet *const *)sheets->pdata,
                                                (kx_node *const *)scopes->pdata, (int32_t)sheets->len);
  // Frees the pointer arrays and not what they point to; the sheets stay with `kept`.
  g_ptr_array_free(scopes, TRUE);
  g_ptr_array_free(sheets, TRUE);
  return styles;
}

GHashTable *kx_engine_relayout(kx_node *document, const char *base_url, int32_t viewport_width,
                               kx_image_cache *images, kx_anim *anim, kx_js *js,
                               kx_engine_sheets *kept, kx_style_env *style_env, kx_node *focus,
                               double viewport_height,
                               uint64_t caret_start, uint64_t caret_end, kx_box **root) {
  // `root` is the slot that receives the new box tree, so there is nothing to build into without
  // it.
  if (!root) return NULL;
  GPtrArray *sheets = g_ptr_array_new();
  GPtrArray *scopes = g_ptr_array_new();
  kx_engine_sheets_collect(kept, document, base_url, js, sheets, scopes);
  // Zeroed first, so a field not set below, such as the callbacks of a page without scripts, is
  // NULL or 0.
  kx_render_input input = {};
  input.document = document;
  input.sheets = (kx_stylesheet *const *)sheets->pdata;
  input.sheet_scopes = (kx_node *const *)scopes->pdata;
  input.sheet_count = sheets->len;
  input.viewport_width = (double)viewport_width;
  // Without a positive height the viewport is taken as 4:3, so a width of 800 gives a height of
  // 600.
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
  // `input` points into the storage of both arrays, so they must outlive this call and are freed
  // after it.
  GHashTable *styles = kx_render_relayout(&input, root);
  kx_debug_log_emit(KX_DLOG_RENDER, "relayout", "styles=%u vw=%d",
                    styles ? g_hash_table_size(styles) : 0u, viewport_width);
  g_ptr_array_free(scopes, TRUE);
  g_ptr_array_free(sheets, TRUE);
  return styles;
}

// Hands the page's sheets to `anim` in the order they were collected. No scopes array is asked
// for, as the keyframes are loaded without regard to scope.
void kx_engine_load_keyframes(kx_anim *anim, kx_node *document, const char *base_url,
                              kx_engine_sheets *kept, const kx_js *js) {
  if (!anim) return;
  GPtrArray *sheets = g_ptr_array_new();
  kx_engine_sheets_collect(kept, document, base_url, js, sheets, NULL);
  for (guint i = 0; i < sheets->len; i++)
    kx_anim_load_from_stylesheet(anim, (const kx_stylesheet *)g_ptr_array_index(sheets, i));
  g_ptr_array_free(sheets, TRUE);
}

// Reports every styled node with the same `now`, in the hash table's unspecified order, and prunes
// against the same table once the loop is over.
void kx_engine_anim_observe(kx_anim *anim, GHashTable *styles, int64_t now) {
  if (!anim || !styles) return;
  GHashTableIter it;
  gpointer key, value;
  g_hash_table_iter_init(&it, styles);
  while (g_hash_table_iter_next(&it, &key, &value))
    kx_anim_observe(anim, (kx_node *)key, (const kx_style *)value, now);
  kx_anim_prune(anim, styles);
}

// Loads the images of a laid-out tree one after another and returns how many fetches were tried,
// failed ones included.
int kx_engine_fetch_images(kx_box *root, const char *base_url, kx_image_cache *images) {
  if (!root || !base_url || !images) return 0;
  int fetched = 0;
  GPtrArray *boxes = g_ptr_array_new();
  kx_layout_collect_images(root, boxes);
  for (guint i = 0; i < boxes->len; i++) {
    kx_box *box = (kx_box *)g_ptr_array_index(boxes, i);
    if (!box->media) continue;
    // One reference is taken per box: the image's own URL if set, else the background's.
    const char *ref = box->media->image_url ? box->media->image_url : box->media->bg_url;
    if (!ref || !*ref || g_str_has_prefix(ref, "kx-inline-svg:")) continue;
    char *url = kx_url_resolve(base_url, ref);
    // A URL already in the cache is not fetched again, so boxes sharing a picture load it once. A
    // failed load inserts nothing here, so the next box with that URL tries again.
    if (!url || kx_image_cache_peek(images, url)) {
      g_free(url);
      continue;
    }
    fetched++;
    kx_response *r = kx_engine_fetch_blocking(url, base_url, NULL);
    // A failed or empty response is passed over and the loop goes on, so one bad image does not
    // stop the rest.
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
