// Storage areas (the item tables behind localStorage and sessionStorage,
// which the Storage objects of webapi/storage.cpp work on), and the files
// that keep each origin's localStorage items between pages and processes,
// with their write-behind.
#include <errno.h>
#include <string.h>

#include <glib/gstdio.h>

#include "url/kx_url.h"
#include "script/script_internal.h"

static const guint WRITE_BEHIND_MS = 1000;
static const char *const GROUP_META = "meta";
static const char *const GROUP_STORAGE = "storage";

// ---------------------------------------------------------------------------
// Storage areas
// ---------------------------------------------------------------------------

struct kx_storage_item {
  char *key;  // owned, NUL-terminated after key_len bytes
  size_t key_len;
  char *value;  // owned, NUL-terminated after value_len bytes
  size_t value_len;
};

struct kx_storage_area {
  GHashTable *index;  // kx_storage_item* (compared by key bytes) -> the same item
  GPtrArray *items;   // owned kx_storage_item*, insertion order
  size_t bytes;       // key and value bytes of every item
};

static guint item_hash(gconstpointer p) {
  const kx_storage_item *item = (const kx_storage_item *)p;
  guint h = 2166136261u;
  for (size_t i = 0; i < item->key_len; i++) h = (h ^ (unsigned char)item->key[i]) * 16777619u;
  return h;
}

static gboolean item_equal(gconstpointer a, gconstpointer b) {
  const kx_storage_item *x = (const kx_storage_item *)a, *y = (const kx_storage_item *)b;
  return x->key_len == y->key_len && memcmp(x->key, y->key, x->key_len) == 0;
}

static void item_free(gpointer p) {
  kx_storage_item *item = (kx_storage_item *)p;
  g_free(item->key);
  g_free(item->value);
  g_free(item);
}

kx_storage_area *kx_storage_area_new(void) {
  kx_storage_area *area = g_new0(kx_storage_area, 1);
  area->index = g_hash_table_new(item_hash, item_equal);
  area->items = g_ptr_array_new_with_free_func(item_free);
  return area;
}

void kx_storage_area_free(kx_storage_area *area) {
  if (!area) return;
  g_hash_table_destroy(area->index);
  g_ptr_array_free(area->items, TRUE);
  g_free(area);
}

void kx_storage_area_clear(kx_storage_area *area) {
  if (!area) return;
  g_hash_table_remove_all(area->index);
  g_ptr_array_set_size(area->items, 0);
  area->bytes = 0;
}

uint32_t kx_storage_area_length(const kx_storage_area *area) {
  return area ? area->items->len : 0;
}

static kx_storage_item *area_find(const kx_storage_area *area, const char *key, size_t key_len) {
  kx_storage_item probe = {(char *)key, key_len, NULL, 0};
  return (kx_storage_item *)g_hash_table_lookup(area->index, &probe);
}

// Sets an item; 1 when the area changed, 0 when it already held that
// value, -1 when the quota would be passed (nothing changed).
static int area_set(kx_storage_area *area, const char *key, size_t key_len, const char *value,
                    size_t value_len) {
  kx_storage_item *item = area_find(area, key, key_len);
  size_t bytes = item ? area->bytes - item->value_len + value_len
                      : area->bytes + key_len + value_len;
  if (bytes > KX_STORAGE_QUOTA_BYTES) return -1;
  if (item) {
    if (item->value_len == value_len && memcmp(item->value, value, value_len) == 0) return 0;
    g_free(item->value);
  } else {
    item = g_new0(kx_storage_item, 1);
    item->key = (char *)g_malloc(key_len + 1);
    memcpy(item->key, key, key_len);
    item->key[key_len] = '\0';
    item->key_len = key_len;
    g_ptr_array_add(area->items, item);
    g_hash_table_add(area->index, item);
  }
  item->value = (char *)g_malloc(value_len + 1);
  memcpy(item->value, value, value_len);
  item->value[value_len] = '\0';
  item->value_len = value_len;
  area->bytes = bytes;
  return 1;
}

// 1 when an item was removed.
static int area_remove(kx_storage_area *area, const char *key, size_t key_len) {
  kx_storage_item *item = area_find(area, key, key_len);
  if (!item) return 0;
  g_hash_table_remove(area->index, item);
  area->bytes -= item->key_len + item->value_len;
  g_ptr_array_remove(area->items, item);  // frees it
  return 1;
}

const char *kx_storage_area_get(const kx_storage_area *area, const char *key) {
  if (!area || !key) return NULL;
  kx_storage_item *item = area_find(area, key, strlen(key));
  return item ? item->value : NULL;
}

int kx_storage_area_set(kx_storage_area *area, const char *key, const char *value) {
  if (!area || !key || !value) return 0;
  return area_set(area, key, strlen(key), value, strlen(value)) >= 0;
}

void kx_storage_area_assign(kx_storage_area *area, const kx_storage_area *from) {
  if (!area || area == from) return;
  kx_storage_area_clear(area);
  if (!from) return;
  for (guint i = 0; i < from->items->len; i++) {
    const kx_storage_item *item = (const kx_storage_item *)from->items->pdata[i];
    area_set(area, item->key, item->key_len, item->value, item->value_len);
  }
}

kx_storage_area *kx_storage_area_copy(const kx_storage_area *area) {
  if (!area) return NULL;
  kx_storage_area *copy = kx_storage_area_new();
  kx_storage_area_assign(copy, area);
  return copy;
}

int kx_storage_area_put(kx_storage_area *area, const char *key, size_t key_len,
                        const char *value, size_t value_len) {
  if (!area || !key || !value) return -1;
  return area_set(area, key, key_len, value, value_len);
}

const char *kx_storage_area_lookup(const kx_storage_area *area, const char *key, size_t key_len,
                                   size_t *value_len) {
  if (!area || !key) return NULL;
  kx_storage_item *item = area_find(area, key, key_len);
  if (item && value_len) *value_len = item->value_len;
  return item ? item->value : NULL;
}

int kx_storage_area_remove(kx_storage_area *area, const char *key, size_t key_len) {
  if (!area || !key) return 0;
  return area_remove(area, key, key_len);
}

const char *kx_storage_area_key(const kx_storage_area *area, uint32_t index, size_t *key_len) {
  if (!area || index >= area->items->len) return NULL;
  const kx_storage_item *item = (const kx_storage_item *)area->items->pdata[index];
  if (key_len) *key_len = item->key_len;
  return item->key;
}

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

static char *storage_dir(void) {
  return g_build_filename(g_get_user_data_dir(), "kestrava", "localstorage", NULL);
}

char *kx_storage_path_for_origin(const char *origin) {
  if (!origin || !*origin) return NULL;
  char *digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, origin, -1);
  char *name = g_strconcat(digest, ".ini", NULL);
  char *dir = storage_dir();
  char *path = g_build_filename(dir, name, NULL);
  g_free(dir);
  g_free(name);
  g_free(digest);
  return path;
}

// Makes the folder (with its parents), mode 0700.
static void make_storage_dir(void) {
  char *dir = storage_dir();
  g_mkdir_with_parents(dir, 0700);
  g_chmod(dir, 0700);
  g_free(dir);
}

// 1 when a key file can hold `key` as a key: valid UTF-8 without NUL,
// line breaks, "=", "[" or "]", not empty and without surrounding blanks.
static int key_writable(const kx_storage_item *item) {
  const char *k = item->key;
  size_t n = item->key_len;
  if (n == 0 || strlen(k) != n || !g_utf8_validate(k, (gssize)n, NULL)) return 0;
  if (g_ascii_isspace(k[0]) || g_ascii_isspace(k[n - 1])) return 0;
  for (size_t i = 0; i < n; i++) {
    unsigned char c = (unsigned char)k[i];
    if (c < 0x20 || c == '=' || c == '[' || c == ']') return 0;
  }
  return 1;
}

// The key-file form of a value: backslashes, line breaks and tabs escaped,
// and blanks at either end as "\s" so that reading keeps them. NULL when
// the value cannot be written (not UTF-8, or an embedded NUL).
static char *escape_value(const kx_storage_item *item) {
  const char *v = item->value;
  size_t n = item->value_len;
  if (strlen(v) != n || !g_utf8_validate(v, (gssize)n, NULL)) return NULL;
  size_t lead = 0, trail = 0;
  while (lead < n && v[lead] == ' ') lead++;
  while (trail < n - lead && v[n - 1 - trail] == ' ') trail++;
  GString *out = g_string_sized_new(n + 8);
  for (size_t i = 0; i < n; i++) {
    char c = v[i];
    if (c == ' ' && (i < lead || i >= n - trail))
      g_string_append(out, "\\s");
    else if (c == '\\')
      g_string_append(out, "\\\\");
    else if (c == '\n')
      g_string_append(out, "\\n");
    else if (c == '\r')
      g_string_append(out, "\\r");
    else if (c == '\t')
      g_string_append(out, "\\t");
    else
      g_string_append_c(out, c);
  }
  return g_string_free(out, FALSE);
}

static void read_items(kx_js *js) {
  GKeyFile *file = g_key_file_new();
  if (g_key_file_load_from_file(file, js->ls_path, G_KEY_FILE_NONE, NULL)) {
    gsize count = 0;
    gchar **keys = g_key_file_get_keys(file, GROUP_STORAGE, &count, NULL);
    for (gsize i = 0; keys && i < count; i++) {
      gchar *value = g_key_file_get_string(file, GROUP_STORAGE, keys[i], NULL);
      if (value) area_set(js->local_storage, keys[i], strlen(keys[i]), value, strlen(value));
      g_free(value);
    }
    g_strfreev(keys);
  }
  g_key_file_free(file);
}

// Writes the whole table; 1 when the file now holds it. A failed write
// leaves the previous file as it was (the new text goes under a temporary
// name first).
static int write_items(kx_js *js) {
  GKeyFile *file = g_key_file_new();
  if (js->ls_origin) g_key_file_set_string(file, GROUP_META, "origin", js->ls_origin);
  kx_storage_area *area = js->local_storage;
  for (guint i = 0; area && i < area->items->len; i++) {
    const kx_storage_item *item = (const kx_storage_item *)area->items->pdata[i];
    if (!key_writable(item)) continue;
    char *value = escape_value(item);
    if (!value) continue;
    g_key_file_set_value(file, GROUP_STORAGE, item->key, value);
    g_free(value);
  }
  gsize length = 0;
  gchar *data = g_key_file_to_data(file, &length, NULL);
  g_key_file_free(file);
  make_storage_dir();
  GError *error = NULL;
  int written = g_file_set_contents_full(js->ls_path, data ? data : "",
                                         data ? (gssize)length : 0,
                                         G_FILE_SET_CONTENTS_CONSISTENT, 0600, &error);
  if (!written) {
    g_warning("local storage: failed to write %s: %s", js->ls_path,
              error ? error->message : "unknown error");
    g_clear_error(&error);
  } else {
    g_chmod(js->ls_path, 0600);
  }
  g_free(data);
  return written;
}

void kx_storage_flush(kx_js *js) {
  if (!js) return;
  if (js->ls_flush_timer) g_source_remove(js->ls_flush_timer);
  js->ls_flush_timer = 0;
  if (!js->ls_dirty || !js->ls_path) return;
  // A write that fails keeps the table dirty, so the next write-behind
  // tries again with everything the page stored.
  if (!js->ls_disabled && !write_items(js)) return;
  js->ls_dirty = 0;
}

static gboolean kx_storage_flush_timer(gpointer data) {
  kx_js *js = (kx_js *)data;
  js->ls_flush_timer = 0;
  kx_storage_flush(js);
  return G_SOURCE_REMOVE;
}

void js_storage_arm_write_behind(kx_js *js) {
  if (!js || !js->ls_dirty || js->ls_disabled || js->ls_flush_timer || !js->ls_path) return;
  js->ls_flush_timer = g_timeout_add(WRITE_BEHIND_MS, kx_storage_flush_timer, js);
}

void js_storage_areas_init(kx_js *js) {
  if (!js->local_storage) js->local_storage = kx_storage_area_new();
  if (!js->session_storage) js->session_storage = kx_storage_area_new();
  js->ls_disabled = kx_config_path() && !kx_config_get()->local_storage_enabled;
}

void kx_storage_load_for_url(kx_js *js, const char *url) {
  if (!js) return;
  if (!js->local_storage) js->local_storage = kx_storage_area_new();
  if (js->ls_disabled) {
    kx_storage_area_clear(js->local_storage);
    js->ls_dirty = 0;
    return;
  }
  char *origin = url ? kx_url_origin_from(url) : NULL;
  if (g_strcmp0(origin, js->ls_origin) == 0) {
    g_free(origin);
    return;
  }
  kx_storage_flush(js);
  kx_storage_area_clear(js->local_storage);
  js->ls_dirty = 0;
  g_free(js->ls_origin);
  g_free(js->ls_path);
  js->ls_origin = origin;
  js->ls_path = NULL;
  if (origin && *origin) {
    js->ls_path = kx_storage_path_for_origin(origin);
    make_storage_dir();
    read_items(js);
  }
}

void js_storage_teardown(kx_js *js) {
  if (js->ls_flush_timer) g_source_remove(js->ls_flush_timer);
  js->ls_flush_timer = 0;
  kx_storage_area_free(js->local_storage);
  kx_storage_area_free(js->session_storage);
  js->local_storage = NULL;
  js->session_storage = NULL;
  g_free(js->ls_origin);
  g_free(js->ls_path);
  js->ls_origin = NULL;
  js->ls_path = NULL;
}
