// The page pipeline's fetches, waited for together within the page's
// budget, the cascade and relayout through the render pipeline over the
// page's kept sheets, keyframes, and the images of a laid-out page.
#include <string.h>

#include "core/kx_core.h"
#include "engine/kx_engine.h"
#include "resources/kx_resources.h"
#include "script/kx_script.h"
#include "style/kx_style.h"
#include "url/kx_url.h"

namespace {

void deliver_styles_to_js(GHashTable *styles, void *js) { kx_js_set_style_table((kx_js *)js, styles); }
void deliver_root_to_js(kx_box *root, void *js) { kx_js_set_layout_root((kx_js *)js, root); }

void fill_key(kx_engine_cascade_key *key, const GPtrArray *sheets, const kx_engine_sheets *kept,
              double viewport_w, double viewport_h) {
  key->sheets = sheets->len;
  key->parses = kx_engine_sheets_parse_count(kept);
  key->viewport_w = viewport_w;
  key->viewport_h = viewport_h;
  key->containers = 0;
  key->laid_out = 0;
  for (guint i = 0; i < sheets->len && !key->containers; i++) {
    const kx_stylesheet *sheet = (const kx_stylesheet *)sheets->pdata[i];
    if (sheet && kx_css_stylesheet_has_container_rules(sheet)) key->containers = 1;
  }
}

}  // namespace

namespace {

// What each kind of sub-resource accepts.
const char *const kStyleLines[] = {"Accept: text/css,*/*;q=0.1", NULL};
const char *const kImageLines[] = {
    "Accept: image/avif,image/webp,image/png,image/svg+xml,image/*,*/*;q=0.8", NULL};

const char *const *request_lines(const kx_engine_request *request) {
  switch (request->dest) {
    case KX_ENGINE_DEST_STYLE: return kStyleLines;
    case KX_ENGINE_DEST_IMAGE: return kImageLines;
    case KX_ENGINE_DEST_DOCUMENT: return NULL;
  }
  return NULL;
}

// The request record of a sub-resource of `initiator`'s page: a document
// is a navigation the page started (or the user's own without an
// initiator); a CORS-mode image or sheet (crossorigin) goes as a page
// script's request of its credentials mode.
kx_request request_of(const kx_engine_request *request, const char *initiator) {
  kx_request r = {};
  r.initiator = initiator;
  switch (request->dest) {
    case KX_ENGINE_DEST_STYLE: r.destination = KX_DEST_STYLE; break;
    case KX_ENGINE_DEST_IMAGE: r.destination = KX_DEST_IMAGE; break;
    case KX_ENGINE_DEST_DOCUMENT:
      r.mode = KX_REQUEST_NAVIGATE;
      r.destination = KX_DEST_DOCUMENT;
      break;
  }
  if (request->dest != KX_ENGINE_DEST_DOCUMENT && request->image_mode != KX_IMAGE_NO_CORS) {
    r.mode = KX_REQUEST_CORS;
    r.credentials = request->image_mode == KX_IMAGE_CORS_CREDENTIALS ? KX_CREDENTIALS_INCLUDE
                                                                     : KX_CREDENTIALS_SAME_ORIGIN;
  }
  return r;
}

// One wait for a group of requests: the loop runs on a main context of its
// own, so that only the group's completions run while it waits (no script
// timer can change the document under a collection that is waiting).
struct group_wait {
  GMainContext *context;
  GMainLoop *loop;
  size_t outstanding;
};

struct group_slot {
  group_wait *wait;
  kx_engine_request *request;
};

void group_done(GObject *source, GAsyncResult *result, gpointer data) {
  (void)source;
  group_slot *slot = (group_slot *)data;
  slot->request->response = kx_net_fetch_finish(result, &slot->request->error);
  if (--slot->wait->outstanding == 0) g_main_loop_quit(slot->wait->loop);
}

}  // namespace

// The guard cancels from a thread of its own: the waits it bounds may block
// the main thread (the script host fetches scripts on it), so no main-loop
// timer could do it.
struct kx_engine_guard {
  kx_engine_budget *budget;
  GCancellable *cancellable;
  int64_t start_us;
  GMutex lock;
  GCond wake;
  int stopping;
  GThread *thread;
};

namespace {

gpointer guard_main(gpointer data) {
  kx_engine_guard *g = (kx_engine_guard *)data;
  int64_t end = g->start_us + g->budget->left_us;
  g_mutex_lock(&g->lock);
  while (!g->stopping && g_get_monotonic_time() < end) g_cond_wait_until(&g->wake, &g->lock, end);
  int expired = !g->stopping;
  g_mutex_unlock(&g->lock);
  if (expired) g_cancellable_cancel(g->cancellable);
  return NULL;
}

}  // namespace

kx_engine_guard *kx_engine_guard_start(kx_engine_budget *budget) {
  kx_engine_guard *g = g_new0(kx_engine_guard, 1);
  g->budget = budget;
  g->cancellable = g_cancellable_new();
  g->start_us = g_get_monotonic_time();
  g_mutex_init(&g->lock);
  g_cond_init(&g->wake);
  if (!budget || budget->left_us <= 0)
    g_cancellable_cancel(g->cancellable);
  else
    g->thread = g_thread_new("kx-page-budget", guard_main, g);
  return g;
}

GCancellable *kx_engine_guard_cancellable(kx_engine_guard *guard) {
  return guard ? guard->cancellable : NULL;
}

void kx_engine_guard_stop(kx_engine_guard *guard) {
  if (!guard) return;
  if (guard->thread) {
    g_mutex_lock(&guard->lock);
    guard->stopping = 1;
    g_cond_signal(&guard->wake);
    g_mutex_unlock(&guard->lock);
    g_thread_join(guard->thread);
  }
  if (guard->budget) {
    guard->budget->left_us -= g_get_monotonic_time() - guard->start_us;
    if (guard->budget->left_us < 0 || g_cancellable_is_cancelled(guard->cancellable))
      guard->budget->left_us = 0;
  }
  g_object_unref(guard->cancellable);
  g_mutex_clear(&guard->lock);
  g_cond_clear(&guard->wake);
  g_free(guard);
}

int kx_engine_fetch_group(kx_engine_request *requests, size_t count, const char *initiator,
                          kx_engine_budget *budget) {
  if (!requests || count == 0) return 0;
  if (budget && budget->left_us <= 0) return 0;
  group_wait wait = {g_main_context_new(), NULL, 0};
  wait.loop = g_main_loop_new(wait.context, FALSE);
  group_slot *slots = g_new0(group_slot, count);
  kx_engine_guard *guard = budget ? kx_engine_guard_start(budget) : NULL;
  // Completions come back to the thread-default context of the thread
  // that queued the request.
  g_main_context_push_thread_default(wait.context);
  for (size_t i = 0; i < count; i++) {
    if (!requests[i].url) continue;
    slots[i] = {&wait, &requests[i]};
    wait.outstanding++;
    kx_request request = request_of(&requests[i], initiator);
    kx_net_request_async(requests[i].url, &request, request_lines(&requests[i]),
                         kx_engine_guard_cancellable(guard), group_done, &slots[i]);
  }
  int started = (int)wait.outstanding;
  // NOTE: once the guard cancels, requests still running end at their next
  // progress report (about a second at most) and still complete here.
  if (wait.outstanding) g_main_loop_run(wait.loop);
  g_main_context_pop_thread_default(wait.context);
  kx_engine_guard_stop(guard);
  g_free(slots);
  g_main_loop_unref(wait.loop);
  g_main_context_unref(wait.context);
  return started;
}

void kx_engine_requests_clear(kx_engine_request *requests, size_t count) {
  for (size_t i = 0; requests && i < count; i++) {
    kx_response_free(requests[i].response);
    requests[i].response = NULL;
    g_clear_error(&requests[i].error);
  }
}

kx_response *kx_engine_fetch_blocking(const char *url, const char *initiator, GError **error) {
  kx_engine_request request = {url, KX_ENGINE_DEST_DOCUMENT, NULL, NULL, 0};
  if (!url) {
    // The routine answers a missing URL with an error record.
    kx_request request = {};
    request.initiator = initiator;
    return kx_fetch_sync(NULL, &request, NULL, 0, NULL, NULL);
  }
  kx_engine_fetch_group(&request, 1, initiator, NULL);
  if (request.error) {
    if (error)
      g_propagate_error(error, request.error);
    else
      g_error_free(request.error);
  }
  return request.response;
}

double kx_engine_viewport_height(double width, double height) {
  return height > 0 ? height : 0.75 * width;
}

double kx_engine_set_page_viewport(kx_style_env *env, kx_node *document, double width,
                                   double height) {
  height = kx_engine_viewport_height(width, height);
  double layout_width = kx_render_layout_width(document, width);
  if (!env) return layout_width;
  // The page's record is the one place its viewport is kept: the width the
  // page is laid out at (a meta viewport may widen it). It also names its
  // document, so that text measured for the page between layouts (script
  // queries) sees the page's web fonts too.
  kx_style_env_set_viewport(env, layout_width, height);
  env->document = document;
  return layout_width;
}

GHashTable *kx_engine_compute_cascade(kx_node *document, const char *base_url,
                                      kx_engine_sheets *kept, const kx_js *js,
                                      kx_style_env *style_env, kx_engine_cascade_key *key) {
  if (!document) return NULL;
  GPtrArray *sheets = g_ptr_array_new();
  GPtrArray *scopes = g_ptr_array_new();
  kx_engine_sheets_collect(style_env, kept, document, base_url, js, sheets, scopes);
  if (key) fill_key(key, sheets, kept, style_env ? style_env->viewport_w : 0,
                    style_env ? style_env->viewport_h : 0);
  kx_debug_log_emit(KX_DLOG_RENDER, "cascade", "computed");
  GHashTable *styles = kx_css_compute_scoped(style_env, document,
                                             (kx_stylesheet *const *)sheets->pdata,
                                             (kx_node *const *)scopes->pdata, (int32_t)sheets->len);
  g_ptr_array_free(scopes, TRUE);
  g_ptr_array_free(sheets, TRUE);
  return styles;
}

GHashTable *kx_engine_relayout(const kx_page_relayout *page, kx_box **root) {
  if (!page || !root) {
    if (page && page->given) g_hash_table_destroy(page->given);
    return NULL;
  }
  GHashTable *given = page->given;
  const kx_engine_cascade_key *key = page->given_key;
  double width = page->viewport_width;
  double height = kx_engine_viewport_height(width, page->viewport_height);
  // Set before the sheets are collected, so that their media match it;
  // the render pipeline lays out at the same width without searching the
  // document for its meta viewport again.
  double layout_width = kx_engine_set_page_viewport(page->style_env, page->document, width, height);
  GPtrArray *sheets = g_ptr_array_new();
  GPtrArray *scopes = g_ptr_array_new();
  kx_engine_sheets_collect(page->style_env, page->sheets, page->document, page->base_url,
                           page->js, sheets, scopes);
  // Without a new parse, the same number of sheets are the same sheets.
  // Under @container rules a relayout's own table is never handed over: it
  // may come from its pass against query containers.
  if (given && (!key || (key->containers && key->laid_out) || key->sheets != sheets->len ||
                key->parses != kx_engine_sheets_parse_count(page->sheets))) {
    g_hash_table_destroy(given);
    given = NULL;
  }
  if (page->key_out) {
    fill_key(page->key_out, sheets, page->sheets, page->style_env ? page->style_env->viewport_w : 0,
             page->style_env ? page->style_env->viewport_h : 0);
    page->key_out->laid_out = 1;
  }
  kx_render_input input = {};
  input.document = page->document;
  input.sheets = (kx_stylesheet *const *)sheets->pdata;
  input.sheet_scopes = (kx_node *const *)scopes->pdata;
  input.sheet_count = sheets->len;
  input.viewport_width = width;
  input.viewport_height = height;
  input.layout_width = layout_width;
  input.text_zoom = page->text_zoom > 0 ? page->text_zoom : 1.0;
  input.images = page->images;
  input.base_url = page->base_url;
  input.anim = page->anim;
  input.focus = page->focus;
  input.style_env = page->style_env;
  input.caret_start = page->caret.caret;
  input.caret_end = page->caret.anchor;
  input.styles = given;
  if (given) {
    input.styles_w = key->viewport_w;
    input.styles_h = key->viewport_h;
  }
  input.resolve_url = page->resolve_url;
  input.font_allowed = page->font_allowed;
  input.user_data = page->hook_data;
  if (page->js) {
    input.deliver_styles = deliver_styles_to_js;
    input.deliver_root = deliver_root_to_js;
    input.deliver_data = page->js;
  }
  GHashTable *styles = kx_render_relayout(&input, root);
  kx_debug_log_emit(KX_DLOG_RENDER, "relayout", "styles=%u vw=%.0f",
                    styles ? g_hash_table_size(styles) : 0u, width);
  g_ptr_array_free(scopes, TRUE);
  g_ptr_array_free(sheets, TRUE);
  return styles;
}

void kx_engine_load_keyframes(const kx_style_env *env, kx_anim *anim, kx_node *document,
                              const char *base_url,
                              kx_engine_sheets *kept, const kx_js *js) {
  if (!anim) return;
  GPtrArray *sheets = g_ptr_array_new();
  GPtrArray *scopes = g_ptr_array_new();
  kx_engine_sheets_collect(env, kept, document, base_url, js, sheets, scopes);
  for (guint i = 0; i < sheets->len; i++)
    kx_anim_load_scoped(anim, env, (const kx_stylesheet *)g_ptr_array_index(sheets, i),
                        (const kx_node *)g_ptr_array_index(scopes, i));
  g_ptr_array_free(scopes, TRUE);
  g_ptr_array_free(sheets, TRUE);
}

void kx_engine_anim_observe(const kx_style_env *env, kx_anim *anim, GHashTable *styles,
                            int64_t now) {
  if (!anim || !styles) return;
  GHashTableIter it;
  gpointer key, value;
  g_hash_table_iter_init(&it, styles);
  while (g_hash_table_iter_next(&it, &key, &value))
    kx_anim_observe(anim, env, (kx_node *)key, (const kx_style *)value, now);
  kx_anim_prune(anim, styles);
}

namespace {

// kx_engine_fetch_image_group with each image's kx_image_mode (NULL: all
// plain).
int fetch_images(const char *const *urls, const int32_t *modes, size_t count,
                 const char *initiator, kx_engine_budget *budget, kx_engine_image_cb on_image,
                 void *data) {
  kx_engine_request *requests = g_new0(kx_engine_request, count ? count : 1);
  for (size_t i = 0; i < count; i++)
    requests[i] = {urls[i], KX_ENGINE_DEST_IMAGE, NULL, NULL, modes ? modes[i] : 0};
  int asked = kx_engine_fetch_group(requests, count, initiator, budget);
  for (size_t i = 0; i < count; i++) {
    const kx_response *r = requests[i].response;
    if (!r || r->error || !r->body || r->body->len < 1) continue;
    int32_t w = 0, h = 0;
    kx_texture *texture = kx_image_decode_bytes(r->body->data, r->body->len, &w, &h);
    if (texture && on_image) on_image(data, i, requests[i].url, texture, w, h, r);
    else if (texture) kx_texture_unref(texture);
  }
  kx_engine_requests_clear(requests, count);
  g_free(requests);
  return asked;
}

// The cache of a layout's images and the mode of each image asked for.
struct image_group {
  kx_image_cache *cache;
  const int32_t *modes;
};

// Puts a decoded image of a layout into the page's cache, under the key of
// the mode it was fetched in.
void cache_image(void *data, size_t index, const char *url, kx_texture *texture, int32_t w,
                 int32_t h, const kx_response *response) {
  const image_group *group = (const image_group *)data;
  char *key = kx_image_cache_key(url, (kx_image_mode)group->modes[index]);
  kx_image *entry = kx_image_cache_insert_loaded(group->cache, key, texture, w, h);
  g_free(key);
  // The cache takes the texture only when it made a new entry for it.
  if (!entry || entry->texture != texture) kx_texture_unref(texture);
  else kx_image_note_response(entry, response);
}

}  // namespace

int kx_engine_fetch_image_group(const char *const *urls, size_t count, const char *initiator,
                                kx_engine_budget *budget, kx_engine_image_cb on_image,
                                void *data) {
  return fetch_images(urls, NULL, count, initiator, budget, on_image, data);
}

int kx_engine_fetch_images(kx_box *root, const char *base_url, kx_image_cache *images,
                           kx_engine_budget *budget) {
  if (!root || !base_url || !images) return 0;
  GPtrArray *boxes = g_ptr_array_new();
  kx_layout_collect_images(root, boxes);
  // Each image URL once a mode, in tree order.
  GPtrArray *urls = g_ptr_array_new_with_free_func(g_free);
  GArray *modes = g_array_new(FALSE, FALSE, sizeof(int32_t));
  GHashTable *seen = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, NULL);
  for (guint i = 0; i < boxes->len; i++) {
    kx_box *box = (kx_box *)g_ptr_array_index(boxes, i);
    if (!box->media) continue;
    const char *ref = box->media->image_url ? box->media->image_url : box->media->bg_url;
    int32_t mode = box->media->image_url ? box->media->image_mode : KX_IMAGE_NO_CORS;
    if (!ref || !*ref || g_str_has_prefix(ref, "kx-inline-svg:")) continue;
    char *url = kx_url_resolve(base_url, ref);
    char *key = kx_image_cache_key(url, (kx_image_mode)mode);
    if (!url || kx_image_cache_peek(images, key) || g_hash_table_contains(seen, key)) {
      g_free(key);
      g_free(url);
      continue;
    }
    g_hash_table_add(seen, key);
    g_ptr_array_add(urls, url);
    g_array_append_val(modes, mode);
  }
  g_hash_table_destroy(seen);
  g_ptr_array_free(boxes, TRUE);
  image_group group = {images, (const int32_t *)modes->data};
  fetch_images((const char *const *)urls->pdata, (const int32_t *)modes->data, urls->len,
               base_url, budget, cache_image, &group);
  int asked = (int)urls->len;
  g_array_free(modes, TRUE);
  g_ptr_array_free(urls, TRUE);
  return asked;
}
