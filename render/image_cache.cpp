// The image cache of a tab: a table from URL (or private key) to entry.
// This form holds only decoded pictures handed in by their owner; it never
// fetches, so entries are either loaded or absent.
#include <cairo.h>

#include "render/kx_resources.h"

struct kx_image_cache {
  GHashTable *entries;  // owned key copy -> owned kx_image
};

static void image_free(gpointer data) {
  kx_image *img = (kx_image *)data;
  if (!img) return;
  g_free(img->url);
  g_free(img->error);
  if (img->cached_surface) cairo_surface_destroy(img->cached_surface);
  if (img->frames) g_array_free(img->frames, TRUE);
  kx_texture_unref(img->texture);
  g_free(img);
}

kx_image_cache *kx_image_cache_new(void) {
  kx_image_cache *cache = g_new0(kx_image_cache, 1);
  cache->entries = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, image_free);
  return cache;
}

void kx_image_cache_free(kx_image_cache *cache) {
  if (!cache) return;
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
  img->url = g_strdup(key);
  img->texture = texture;
  img->width = width;
  img->height = height;
  img->loaded = 1;
  g_hash_table_insert(cache->entries, g_strdup(key), img);
  return img;
}

int kx_image_cache_remove(kx_image_cache *cache, const char *key) {
  if (!cache || !key) return 0;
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
