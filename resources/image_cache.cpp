// The image cache of a tab: a table from absolute URL (or private key) to
// entry. A new entry is pending while its fetch runs on the request queue;
// the completion decodes the body on the main thread, marks the entry
// loaded or failed and calls every waiter of the entry in the order they
// asked. Failures that look temporary may be fetched again, three fetches
// at most. Animated GIF entries hold all their frames and move between them
// on the frame tick. Nothing is ever evicted.
#include <cairo.h>
#include <string.h>

#include "net/kx_net.h"
#include "resources/kx_resources.h"

struct kx_image_waiter {
  kx_image *entry;
  kx_image_cache *cache;
  kx_image_callback callback;
  void *user_data;
  int32_t cancelled;
  int32_t started;  // this waiter's fetch frees it; the others go with the entry's fetch
};

struct kx_image_cache {
  GHashTable *entries;  // owned key copy -> owned kx_image
  GPtrArray *waiters;   // kx_image_waiter, not owned (their fetches free them)
};

// Waits before a retry: after the first failure, and after the second.
// Process-wide; tests set them on the main thread before fetching. They hold
// nothing of a page.
static int64_t g_retry_wait_us[2] = {2000000, 10000000};

void kx_image_cache_set_retry_waits_for_testing(int64_t first_us, int64_t second_us) {
  g_retry_wait_us[0] = first_us >= 0 ? first_us : 2000000;
  g_retry_wait_us[1] = second_us >= 0 ? second_us : 10000000;
}

static void image_free(gpointer data) {
  kx_image *img = (kx_image *)data;
  if (!img) return;
  g_free(img->url);
  g_free(img->error);
  kx_response_free(img->answer);
  if (img->cached_surface) cairo_surface_destroy(img->cached_surface);
  // The frame array holds the references of every frame texture, the one
  // shown now among them.
  if (img->frames)
    kx_image_anim_frames_free(img->frames);
  else
    kx_texture_unref(img->texture);
  g_free(img);
}

void kx_image_note_response(kx_image *entry, const kx_response *response) {
  if (!entry || !response) return;
  kx_response_free(entry->answer);
  entry->answer = kx_response_chain_facts(response, entry->mode != KX_IMAGE_NO_CORS);
}

// The private prefixes of CORS-mode keys, by mode.
static const char kAnonymousKey[] = "kx-cors-anonymous:";
static const char kCredentialsKey[] = "kx-cors-use-credentials:";

kx_image_mode kx_image_mode_of(const char *crossorigin) {
  if (!crossorigin) return KX_IMAGE_NO_CORS;
  return g_ascii_strcasecmp(crossorigin, "use-credentials") == 0 ? KX_IMAGE_CORS_CREDENTIALS
                                                                 : KX_IMAGE_CORS_ANONYMOUS;
}

char *kx_image_cache_key(const char *url, kx_image_mode mode) {
  if (!url) return NULL;
  switch (mode) {
    case KX_IMAGE_CORS_ANONYMOUS: return g_strconcat(kAnonymousKey, url, NULL);
    case KX_IMAGE_CORS_CREDENTIALS: return g_strconcat(kCredentialsKey, url, NULL);
    default: return g_strdup(url);
  }
}

// The URL and mode a key stands for; the URL points into the key.
static const char *key_url(const char *key, int32_t *mode) {
  *mode = KX_IMAGE_NO_CORS;
  if (g_str_has_prefix(key, kAnonymousKey)) {
    *mode = KX_IMAGE_CORS_ANONYMOUS;
    return key + sizeof kAnonymousKey - 1;
  }
  if (g_str_has_prefix(key, kCredentialsKey)) {
    *mode = KX_IMAGE_CORS_CREDENTIALS;
    return key + sizeof kCredentialsKey - 1;
  }
  return key;
}

// 1 for a URL the network never answered: the engine's private keys,
// data:, blob: and other local schemes.
static int from_network(const char *url) {
  return url && (g_ascii_strncasecmp(url, "http://", 7) == 0 ||
                 g_ascii_strncasecmp(url, "https://", 8) == 0);
}

int kx_image_readable(const kx_image *entry, const char *page_url) {
  if (!entry) return 0;
  // An entry stored without a response (decoded in place) is the page's
  // own unless its URL is a network one.
  if (!entry->answer) return from_network(entry->url) ? 0 : 1;
  return kx_response_readable(entry->answer, page_url);
}

kx_image_cache *kx_image_cache_new(void) {
  kx_image_cache *cache = g_new0(kx_image_cache, 1);
  cache->entries = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, image_free);
  cache->waiters = g_ptr_array_new();
  return cache;
}

void kx_image_cache_free(kx_image_cache *cache) {
  if (!cache) return;
  // Fetches in flight free their own waiter when they complete; the waiters
  // that only wait go now.
  for (guint i = 0; i < cache->waiters->len; i++) {
    kx_image_waiter *w = (kx_image_waiter *)g_ptr_array_index(cache->waiters, i);
    if (!w->started) {
      g_free(w);
      continue;
    }
    w->cancelled = 1;
    w->entry = NULL;
    w->cache = NULL;
  }
  g_ptr_array_free(cache->waiters, TRUE);
  g_hash_table_destroy(cache->entries);
  g_free(cache);
}

kx_image *kx_image_cache_peek(kx_image_cache *cache, const char *key) {
  if (!cache || !key) return NULL;
  return (kx_image *)g_hash_table_lookup(cache->entries, key);
}

kx_image *kx_image_cache_insert_loaded(kx_image_cache *cache, const char *key,
                                       kx_texture *texture, int32_t width, int32_t height) {
  if (!cache || !key || !texture) return NULL;
  kx_image *old = (kx_image *)g_hash_table_lookup(cache->entries, key);
  if (old) return old;
  kx_image *img = g_new0(kx_image, 1);
  img->url = g_strdup(key_url(key, &img->mode));
  img->texture = texture;
  img->width = width;
  img->height = height;
  img->loaded = 1;
  g_hash_table_insert(cache->entries, g_strdup(key), img);
  return img;
}

int kx_image_cache_remove(kx_image_cache *cache, const char *key) {
  if (!cache || !key) return 0;
  kx_image *img = (kx_image *)g_hash_table_lookup(cache->entries, key);
  if (!img) return 0;
  // A fetch still running for the entry must not touch it any more.
  for (guint i = 0; i < cache->waiters->len;) {
    kx_image_waiter *w = (kx_image_waiter *)g_ptr_array_index(cache->waiters, i);
    if (w->entry != img) {
      i++;
      continue;
    }
    g_ptr_array_remove_index(cache->waiters, i);
    if (w->started)
      w->cancelled = 1, w->entry = NULL, w->cache = NULL;
    else
      g_free(w);
  }
  return g_hash_table_remove(cache->entries, key) ? 1 : 0;
}

GPtrArray *kx_image_cache_keys_with_prefix(kx_image_cache *cache, const char *prefix) {
  if (!cache || !prefix) return NULL;
  GPtrArray *keys = g_ptr_array_new_with_free_func(g_free);
  GHashTableIter it;
  gpointer k;
  g_hash_table_iter_init(&it, cache->entries);
  while (g_hash_table_iter_next(&it, &k, NULL))
    if (g_str_has_prefix((const char *)k, prefix)) g_ptr_array_add(keys, g_strdup((const char *)k));
  return keys;
}

int kx_image_should_retry(const kx_image *entry, int64_t now) {
  if (!entry || !entry->failed || entry->attempts > 2) return 0;
  int64_t s = entry->status;
  if (!(s <= 0 || s == 408 || s == 425 || s == 429 || s == 500 || s == 502 || s == 503 ||
        s == 504))
    return 0;
  if (entry->failure_time == 0) return 1;
  int64_t wait = entry->attempts == 2 ? g_retry_wait_us[1] : g_retry_wait_us[0];
  return now - entry->failure_time >= wait ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Fetching: on the network request queue; the completion runs on the main
// context of the thread that queued the request.
// ---------------------------------------------------------------------------

static void entry_fail(kx_image *img, char *error_text) {
  img->failed = 1;
  img->loaded = 0;
  img->failure_time = g_get_monotonic_time();
  g_free(img->error);
  img->error = error_text;
}

static void entry_take_body(kx_image *img, const kx_response *r) {
  const unsigned char *b = r->body->data;
  size_t n = r->body->len;
  if (n >= 6 && memcmp(b, "GIF", 3) == 0) {
    int32_t w = 0, h = 0;
    GArray *frames = kx_image_decode_anim(b, n, &w, &h);
    if (frames && frames->len >= 2) {
      int64_t sum = 0;
      for (guint i = 0; i < frames->len; i++)
        sum += g_array_index(frames, kx_image_anim_frame, i).duration_ms;
      img->frames = frames;
      img->texture = g_array_index(frames, kx_image_anim_frame, 0).texture;
      img->width = w;
      img->height = h;
      img->loop_ms = sum < 2 ? 1 : (int32_t)MIN(sum, (int64_t)G_MAXINT32);
      img->anim_start = g_get_monotonic_time();
      img->current_frame = 0;
      img->loaded = 1;
      return;
    }
    kx_image_anim_frames_free(frames);
  }
  int32_t w = 0, h = 0;
  kx_texture *t = kx_image_decode_bytes(b, n, &w, &h);
  if (t) {
    img->texture = t;
    img->width = w;
    img->height = h;
    img->loaded = 1;
    return;
  }
  const char *type = r->content_type && *r->content_type ? r->content_type : "unknown type";
  entry_fail(img, g_strdup_printf("could not decode image (%s, %u bytes)", type, (unsigned)n));
}

static void fetch_done(GObject *, GAsyncResult *result, gpointer data) {
  kx_image_waiter *started = (kx_image_waiter *)data;
  GError *error = NULL;
  kx_response *r = kx_net_fetch_finish(result, &error);
  if (started->cancelled) {
    kx_response_free(r);
    g_clear_error(&error);
    g_free(started);
    return;
  }
  kx_image *img = started->entry;
  kx_image_cache *cache = started->cache;
  if (!r) {
    img->status = 0;
    entry_fail(img, g_strdup(error && error->message ? error->message : "fetch failed"));
  } else {
    img->status = r->status;
    kx_image_note_response(img, r);
    if (r->error)
      entry_fail(img, g_strdup(r->error));
    else if (r->status < 400 && r->body && r->body->len > 0)
      entry_take_body(img, r);
    else if (r->status < 400)
      entry_fail(img, g_strdup("empty response"));
    else
      entry_fail(img, g_strdup_printf("HTTP %ld", (long)r->status));
  }
  g_clear_error(&error);
  kx_response_free(r);
  // Every waiter of the entry, in the order they asked.
  GPtrArray *mine = g_ptr_array_new();
  for (guint i = 0; i < cache->waiters->len;) {
    kx_image_waiter *w = (kx_image_waiter *)g_ptr_array_index(cache->waiters, i);
    if (w->entry == img) {
      g_ptr_array_add(mine, w);
      g_ptr_array_remove_index(cache->waiters, i);
    } else {
      i++;
    }
  }
  for (guint i = 0; i < mine->len; i++) {
    kx_image_waiter *w = (kx_image_waiter *)g_ptr_array_index(mine, i);
    if (w->callback && !w->cancelled) w->callback(img, w->user_data);
    if (w != started) g_free(w);
  }
  g_ptr_array_free(mine, TRUE);
  g_free(started);
}

static void start_fetch(kx_image_cache *cache, kx_image *img, const char *initiator,
                        kx_image_callback callback, void *user_data) {
  kx_image_waiter *w = g_new0(kx_image_waiter, 1);
  w->entry = img;
  w->cache = cache;
  w->callback = callback;
  w->user_data = user_data;
  w->started = 1;
  g_ptr_array_add(cache->waiters, w);
  img->attempts++;
  // The image types we decode first, anything else after them.
  char *accept = g_strdup_printf("Accept: %s,*/*;q=0.8", kx_image_accept_header_fragment());
  const char *lines[] = {accept, NULL};
  // A CORS-mode image goes as a page script's request of that credentials
  // mode; a plain one as a sub-resource with the partition's cookies.
  kx_request request = {};
  request.initiator = initiator;
  request.destination = KX_DEST_IMAGE;
  if (img->mode != KX_IMAGE_NO_CORS) {
    request.mode = KX_REQUEST_CORS;
    request.credentials = img->mode == KX_IMAGE_CORS_CREDENTIALS ? KX_CREDENTIALS_INCLUDE
                                                                 : KX_CREDENTIALS_SAME_ORIGIN;
  }
  kx_net_request_async(img->url, &request, lines, NULL, fetch_done, w);
  g_free(accept);
}

static int images_enabled(void) {
  const kx_config *config = kx_config_get();
  return config ? (config->images_enabled != 0) : 1;
}

kx_image *kx_image_cache_get(kx_image_cache *cache, const char *url, const char *initiator,
                             kx_image_callback callback, void *user_data) {
  return kx_image_cache_get_mode(cache, url, KX_IMAGE_NO_CORS, initiator, callback, user_data);
}

kx_image *kx_image_cache_get_mode(kx_image_cache *cache, const char *url, kx_image_mode mode,
                                  const char *initiator, kx_image_callback callback,
                                  void *user_data) {
  if (!cache || !url) return NULL;
  int enabled = images_enabled();
  char *key = kx_image_cache_key(url, mode);
  kx_image *img = (kx_image *)g_hash_table_lookup(cache->entries, key);
  if (!img) {
    img = g_new0(kx_image, 1);
    img->url = g_strdup(url);
    img->mode = mode;
    g_hash_table_insert(cache->entries, key, img);
    if (!enabled) {
      img->failed = 1;
      if (callback) callback(img, user_data);
      return img;
    }
    start_fetch(cache, img, initiator, callback, user_data);
    return img;
  }
  g_free(key);
  if (!enabled) {
    if ((img->loaded || img->failed) && callback) callback(img, user_data);
    return img;
  }
  if (img->failed && kx_image_should_retry(img, g_get_monotonic_time())) {
    img->failed = 0;
    img->status = 0;
    img->failure_time = 0;
    g_free(img->error);
    img->error = NULL;
    start_fetch(cache, img, initiator, callback, user_data);
    return img;
  }
  if (!img->loaded && !img->failed) {
    if (!callback) return img;
    for (guint i = 0; i < cache->waiters->len; i++) {
      kx_image_waiter *w = (kx_image_waiter *)g_ptr_array_index(cache->waiters, i);
      if (!w->cancelled && w->entry == img && w->callback == callback &&
          w->user_data == user_data)
        return img;
    }
    kx_image_waiter *w = g_new0(kx_image_waiter, 1);
    w->entry = img;
    w->cache = cache;
    w->callback = callback;
    w->user_data = user_data;
    g_ptr_array_add(cache->waiters, w);
    return img;
  }
  if (callback) callback(img, user_data);
  return img;
}

void kx_image_cache_cancel_cb(kx_image_cache *cache, void *user_data) {
  if (!cache) return;
  for (guint i = 0; i < cache->waiters->len; i++) {
    kx_image_waiter *w = (kx_image_waiter *)g_ptr_array_index(cache->waiters, i);
    if (w->user_data == user_data) w->callback = NULL, w->user_data = NULL;
  }
}

int kx_image_cache_tick(kx_image_cache *cache, int64_t now) {
  if (!cache) return 0;
  int changed = 0;
  GHashTableIter it;
  gpointer v;
  g_hash_table_iter_init(&it, cache->entries);
  while (g_hash_table_iter_next(&it, NULL, &v)) {
    kx_image *img = (kx_image *)v;
    if (!img->frames || img->frames->len < 2 || img->loop_ms < 1) continue;
    int64_t elapsed = (now - img->anim_start) / 1000;
    int64_t t = elapsed % img->loop_ms;
    if (t < 0) t += img->loop_ms;
    guint index = img->frames->len - 1;
    int64_t sum = 0;
    for (guint i = 0; i < img->frames->len; i++) {
      sum += g_array_index(img->frames, kx_image_anim_frame, i).duration_ms;
      if (sum > t) {
        index = i;
        break;
      }
    }
    if ((int32_t)index != img->current_frame) {
      img->current_frame = (int32_t)index;
      img->texture = g_array_index(img->frames, kx_image_anim_frame, index).texture;
      changed = 1;
    }
  }
  return changed;
}
