// The video cache of a tab: one entry per media URL with the poster picture
// and the intrinsic size of a video (or audio) element. A poster is fetched
// once, when its entry is made, on the network request queue; the completion
// decodes it on the main thread and calls the entry's callback.
#include <gio/gio.h>

#include "net/kx_net.h"
#include "resources/kx_resources.h"

struct kx_video_request {
  kx_video *entry;
  kx_video_cache *cache;
  kx_video_callback callback;
  void *owner;
  int32_t cancelled;  // the cache was freed: the completion only frees this
};

struct kx_video_cache {
  GHashTable *entries;  // owned key copy -> owned kx_video
  GPtrArray *requests;  // kx_video_request in flight, not owned (their fetches free them)
};

kx_texture *kx_video_get_poster(const kx_video *video) { return video ? video->poster : NULL; }

kx_video *kx_video_new(const char *url, kx_texture *poster, int32_t width, int32_t height) {
  if (!url) {
    kx_texture_unref(poster);
    return NULL;
  }
  kx_video *v = g_new0(kx_video, 1);
  v->url = g_strdup(url);
  v->poster = poster;
  v->width = width;
  v->height = height;
  return v;
}

void kx_video_note_poster(kx_video *video, const kx_response *response) {
  if (!video || !response) return;
  kx_response_free(video->poster_answer);
  video->poster_answer = kx_response_chain_facts(response, 0);
}

int kx_video_poster_readable(const kx_video *video, const char *page_url) {
  return video && kx_response_readable(video->poster_answer, page_url) ? 1 : 0;
}

void kx_video_free(kx_video *video) {
  if (!video) return;
  g_free(video->url);
  kx_response_free(video->poster_answer);
  kx_texture_clear(&video->poster);
  g_free(video);
}

static void video_free_cb(gpointer data) { kx_video_free((kx_video *)data); }

kx_video_cache *kx_video_cache_new(void) {
  kx_video_cache *cache = g_new0(kx_video_cache, 1);
  cache->entries = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, video_free_cb);
  cache->requests = g_ptr_array_new();
  return cache;
}

void kx_video_cache_free(kx_video_cache *cache) {
  if (!cache) return;
  for (guint i = 0; i < cache->requests->len; i++) {
    kx_video_request *r = (kx_video_request *)g_ptr_array_index(cache->requests, i);
    r->cancelled = 1;
    r->entry = NULL;
    r->cache = NULL;
  }
  g_ptr_array_free(cache->requests, TRUE);
  g_hash_table_destroy(cache->entries);
  g_free(cache);
}

static void poster_done(GObject *, GAsyncResult *result, gpointer data) {
  kx_video_request *req = (kx_video_request *)data;
  GError *error = NULL;
  kx_response *r = kx_net_fetch_finish(result, &error);
  if (req->cancelled) {
    kx_response_free(r);
    g_clear_error(&error);
    g_free(req);
    return;
  }
  kx_video *v = req->entry;
  // Whatever the status: a 404 page that is a picture still shows.
  if (r && !r->error && r->body && r->body->len >= 1) {
    int32_t w = 0, h = 0;
    kx_texture *t = kx_image_decode_bytes(r->body->data, r->body->len, &w, &h);
    if (t) {
      kx_texture_unref(v->poster);
      v->poster = t;
      kx_video_note_poster(v, r);
      if (v->width < 1) v->width = w;
      if (v->height < 1) v->height = h;
    }
  }
  g_clear_error(&error);
  kx_response_free(r);
  if (req->callback) req->callback(v, req->owner);
  // The callback may have freed the cache, which cancels this request.
  if (!req->cancelled) g_ptr_array_remove(req->cache->requests, req);
  g_free(req);
}

kx_video *kx_video_cache_get(kx_video_cache *cache, const char *media_url,
                             const char *poster_url, const char *initiator,
                             kx_video_callback callback, void *owner) {
  if (!cache || !media_url) return NULL;
  kx_video *v = (kx_video *)g_hash_table_lookup(cache->entries, media_url);
  if (v) return v;
  v = kx_video_new(media_url, NULL, 0, 0);
  v->ready = 1;
  g_hash_table_insert(cache->entries, g_strdup(media_url), v);
  if (!poster_url || !*poster_url) return v;
  kx_video_request *req = g_new0(kx_video_request, 1);
  req->entry = v;
  req->cache = cache;
  req->callback = callback;
  req->owner = owner;
  g_ptr_array_add(cache->requests, req);
  kx_net_fetch_async(poster_url, initiator, NULL, poster_done, req);
  return v;
}
