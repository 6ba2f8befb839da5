// The compiled-script cache: engine bytecode of classic scripts keyed by the
// SHA3-512 of their source, in memory (16 MiB, least recently used out
// first) and in files under "kestrava/jsbc" in the user cache folder, and
// the bytecode of built-in scripts held for the life of the process by the
// address of their text. The only part of the script host other threads
// could reach: one mutex guards the tables, the total and the folder;
// digests, compiles and file input and output run outside it.
#include <errno.h>
#include <fcntl.h>
#include <glib/gstdio.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "script/script_internal.h"

enum : size_t {
  PAYLOAD_MAX = 4u * 1024u * 1024u,
  MEMORY_MAX = 16u * 1024u * 1024u,
  HEADER_SIZE = 8,
  CHECK_SIZE = 8,
  CLASSIC_CACHE_MIN = 1024,
};
static const uint32_t k_magic = 0x4B4A4243;  // "CBJK" as little-endian bytes

static GMutex g_lock;
static GHashTable *g_table = NULL;  // key (owned) -> kx_bcache_entry (owned)
static GHashTable *g_static = NULL;  // source address -> kx_bcache_entry (owned)
static size_t g_total = 0;
static char *g_dir = NULL;

// ---------------------------------------------------------------------------
// Format word
// ---------------------------------------------------------------------------
// Bytecode of one engine version does not load in another, so the format
// word is derived from the engine's bytecode version (the first byte the
// engine writes), its release and the pointer width: files of another
// engine are misses and get rewritten, instead of failing on every run.

static uint32_t fnv1a(const char *text) {
  uint32_t h = 2166136261u;
  for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
    h ^= *p;
    h *= 16777619u;
  }
  return h;
}

static gpointer compute_format_word(gpointer data) {
  (void)data;
  unsigned version = 0;
  JSRuntime *rt = JS_NewRuntime();
  JSContext *ctx = rt ? JS_NewContext(rt) : NULL;
  if (ctx) {
    size_t size = 0;
    uint8_t *bytes = JS_WriteObject(ctx, &size, JS_NULL, 0);
    if (bytes && size > 0) version = bytes[0];
    if (bytes) js_free(ctx, bytes);
    JS_FreeContext(ctx);
  }
  if (rt) JS_FreeRuntime(rt);
  // "check64": files carry the payload's check; files from before it are
  // misses.
  char *text = g_strdup_printf("kestrava-jsbc quickjs-ng %s bytecode %u ptr %u check64", JS_GetVersion(),
                               version, (unsigned)(sizeof(void *) * 8));
  uint32_t word = fnv1a(text);
  g_free(text);
  if (word == 0) word = 1;
  return GUINT_TO_POINTER(word);
}

uint32_t kx_bcache_format_word(void) {
  static GOnce once = G_ONCE_INIT;
  return GPOINTER_TO_UINT(g_once(&once, compute_format_word, NULL));
}

// ---------------------------------------------------------------------------
// Keys, paths and entries
// ---------------------------------------------------------------------------

// The first 32 bytes of the SHA3-512 of the source in lower-case hex.
static void source_key(const char *source, size_t length, char key[65]) {
  static const char hex[] = "0123456789abcdef";
  uint8_t digest[64];
  kx_sha3_512(source, length, digest);
  for (int i = 0; i < 32; i++) {
    key[2 * i] = hex[digest[i] >> 4];
    key[2 * i + 1] = hex[digest[i] & 15];
  }
  key[64] = '\0';
}

static char *key_subdir(const char *dir, const char *key) {
  char sub[3] = {key[0], key[1], '\0'};
  return g_build_filename(dir, sub, NULL);
}

static char *key_path(const char *dir, const char *key) {
  char sub[3] = {key[0], key[1], '\0'};
  return g_build_filename(dir, sub, key + 2, NULL);
}

void kx_bcache_entry_free(kx_bcache_entry *entry) {
  if (!entry) return;
  g_free(entry->bytes);
  g_free(entry);
}

static void entry_destroy(gpointer entry) {
  kx_bcache_entry_free((kx_bcache_entry *)entry);
}

// With the lock held: drops least recently used entries until `incoming`
// more bytes fit.
static void evict_until_fits(size_t incoming) {
  while (g_total + incoming > MEMORY_MAX && g_hash_table_size(g_table) > 0) {
    GHashTableIter iter;
    gpointer key, value;
    gpointer oldest_key = NULL;
    int64_t oldest = G_MAXINT64;
    g_hash_table_iter_init(&iter, g_table);
    while (g_hash_table_iter_next(&iter, &key, &value)) {
      kx_bcache_entry *entry = (kx_bcache_entry *)value;
      if (entry->last_use < oldest) {
        oldest = entry->last_use;
        oldest_key = key;
      }
    }
    kx_bcache_entry *victim = (kx_bcache_entry *)g_hash_table_lookup(g_table, oldest_key);
    g_total -= victim->length;
    g_hash_table_remove(g_table, oldest_key);
  }
}

// With the lock held: inserts a copy under a new key.
static void insert_copy(const char *key, const uint8_t *bytes, size_t length) {
  evict_until_fits(length);
  kx_bcache_entry *entry = g_new0(kx_bcache_entry, 1);
  entry->bytes = (uint8_t *)g_memdup2(bytes, length);
  entry->length = length;
  entry->last_use = g_get_monotonic_time();
  g_hash_table_insert(g_table, g_strdup(key), entry);
  g_total += length;
}

// ---------------------------------------------------------------------------
// Start and stop
// ---------------------------------------------------------------------------

// The format word is worked out on the first read or write of an entry,
// not here: a run without scripts never needs it.
void kx_bcache_init(void) {
  g_mutex_lock(&g_lock);
  if (!g_table) g_table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, entry_destroy);
  if (!g_dir && (!kx_config_path() || kx_config_get()->cache_enabled)) {
    g_dir = g_build_filename(g_get_user_cache_dir(), "kestrava", "jsbc", NULL);
    g_mkdir_with_parents(g_dir, 0700);
  }
  g_mutex_unlock(&g_lock);
}

void kx_bcache_shutdown(void) {
  g_mutex_lock(&g_lock);
  if (g_table) g_hash_table_destroy(g_table);
  g_table = NULL;
  if (g_static) g_hash_table_destroy(g_static);
  g_static = NULL;
  g_free(g_dir);
  g_dir = NULL;
  g_total = 0;
  g_mutex_unlock(&g_lock);
}

char *kx_bcache_path_for(const char *source, size_t length) {
  if (!source) return NULL;
  char key[65];
  source_key(source, length, key);
  g_mutex_lock(&g_lock);
  char *path = g_dir ? key_path(g_dir, key) : NULL;
  g_mutex_unlock(&g_lock);
  return path;
}

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

static void put_le32(uint8_t *out, uint32_t value) {
  out[0] = (uint8_t)value;
  out[1] = (uint8_t)(value >> 8);
  out[2] = (uint8_t)(value >> 16);
  out[3] = (uint8_t)(value >> 24);
}

static uint32_t get_le32(const uint8_t *in) {
  return (uint32_t)in[0] | (uint32_t)in[1] << 8 | (uint32_t)in[2] << 16 | (uint32_t)in[3] << 24;
}

// The check written after a file's payload: FNV-1a (64 bits) of the
// payload. The engine's bytecode reader trusts its input, so a file whose
// payload was damaged on disk must be a miss before it reaches the reader.
static uint64_t payload_check(const uint8_t *bytes, size_t length) {
  uint64_t h = 14695981039346656037ull;
  for (size_t i = 0; i < length; i++) {
    h ^= bytes[i];
    h *= 1099511628211ull;
  }
  return h;
}

static void put_le64(uint8_t *out, uint64_t value) {
  put_le32(out, (uint32_t)value);
  put_le32(out + 4, (uint32_t)(value >> 32));
}

// The payload of a valid file (owned), or NULL: a short file, another magic
// or format word, a payload of 0 or more than 4 MiB, or one that does not
// match its check is a miss.
static uint8_t *read_file_payload(const char *path, size_t *out_length) {
  gchar *contents = NULL;
  gsize size = 0;
  if (!g_file_get_contents(path, &contents, &size, NULL)) return NULL;
  uint8_t *payload = NULL;
  const uint8_t *bytes = (const uint8_t *)contents;
  if (size > HEADER_SIZE + CHECK_SIZE && size - HEADER_SIZE - CHECK_SIZE <= PAYLOAD_MAX &&
      get_le32(bytes) == k_magic && get_le32(bytes + 4) == kx_bcache_format_word()) {
    size_t length = size - HEADER_SIZE - CHECK_SIZE;
    uint8_t check[CHECK_SIZE];
    put_le64(check, payload_check(bytes + HEADER_SIZE, length));
    if (memcmp(check, bytes + HEADER_SIZE + length, CHECK_SIZE) == 0) {
      *out_length = length;
      payload = (uint8_t *)g_memdup2(bytes + HEADER_SIZE, length);
    }
  }
  g_free(contents);
  return payload;
}

static int write_all(int fd, const uint8_t *bytes, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    bytes += n;
    length -= (size_t)n;
  }
  return 1;
}

// Writes the file whole under a temporary name (0600) and moves it into
// place, so a reader never sees half a file; failures are silent.
static void write_file(const char *dir, const char *key, const uint8_t *bytes, size_t length) {
  char *sub = key_subdir(dir, key);
  g_mkdir_with_parents(sub, 0700);
  char *path = key_path(dir, key);
  char *temp = g_strconcat(path, ".tmp-XXXXXX", NULL);
  int fd = g_mkstemp_full(temp, O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    uint8_t header[HEADER_SIZE];
    put_le32(header, k_magic);
    put_le32(header + 4, kx_bcache_format_word());
    uint8_t check[CHECK_SIZE];
    put_le64(check, payload_check(bytes, length));
    int ok = write_all(fd, header, sizeof header) && write_all(fd, bytes, length) &&
             write_all(fd, check, sizeof check);
    if (close(fd) != 0) ok = 0;
    if (!ok || g_rename(temp, path) != 0) g_unlink(temp);
  }
  g_free(temp);
  g_free(path);
  g_free(sub);
}

// ---------------------------------------------------------------------------
// Lookup and store
// ---------------------------------------------------------------------------

uint8_t *kx_bcache_get(const char *source, size_t length, size_t *out_length) {
  if (!source || length == 0) return NULL;
  char key[65];
  source_key(source, length, key);

  g_mutex_lock(&g_lock);
  if (!g_table) {
    g_mutex_unlock(&g_lock);
    return NULL;
  }
  kx_bcache_entry *hit = (kx_bcache_entry *)g_hash_table_lookup(g_table, key);
  if (hit) {
    hit->last_use = g_get_monotonic_time();
    uint8_t *copy = (uint8_t *)g_memdup2(hit->bytes, hit->length);
    if (out_length) *out_length = hit->length;
    g_mutex_unlock(&g_lock);
    return copy;
  }
  char *dir = g_strdup(g_dir);
  g_mutex_unlock(&g_lock);
  if (!dir) return NULL;

  char *sub = key_subdir(dir, key);
  g_mkdir_with_parents(sub, 0700);
  char *path = key_path(dir, key);
  size_t payload_length = 0;
  uint8_t *payload = read_file_payload(path, &payload_length);
  g_free(path);
  g_free(sub);
  g_free(dir);
  if (!payload) return NULL;

  g_mutex_lock(&g_lock);
  if (g_table && !g_hash_table_contains(g_table, key)) insert_copy(key, payload, payload_length);
  g_mutex_unlock(&g_lock);
  if (out_length) *out_length = payload_length;
  return payload;
}

void kx_bcache_put(const char *source, size_t length, const uint8_t *bytecode,
                   size_t bytecode_length) {
  if (!source || length == 0 || !bytecode || bytecode_length == 0 ||
      bytecode_length > PAYLOAD_MAX)
    return;
  char key[65];
  source_key(source, length, key);

  g_mutex_lock(&g_lock);
  if (!g_table) {
    g_mutex_unlock(&g_lock);
    return;
  }
  kx_bcache_entry *held = (kx_bcache_entry *)g_hash_table_lookup(g_table, key);
  if (held) {
    held->last_use = g_get_monotonic_time();
    g_mutex_unlock(&g_lock);
    return;
  }
  insert_copy(key, bytecode, bytecode_length);
  char *dir = g_strdup(g_dir);
  g_mutex_unlock(&g_lock);

  if (dir) write_file(dir, key, bytecode, bytecode_length);
  g_free(dir);
}

void kx_bcache_forget(const char *source, size_t length) {
  if (!source || length == 0) return;
  char key[65];
  source_key(source, length, key);
  g_mutex_lock(&g_lock);
  if (g_table) {
    kx_bcache_entry *held = (kx_bcache_entry *)g_hash_table_lookup(g_table, key);
    if (held) {
      g_total -= held->length;
      g_hash_table_remove(g_table, key);
    }
  }
  char *path = g_dir ? key_path(g_dir, key) : NULL;
  g_mutex_unlock(&g_lock);
  if (path) g_unlink(path);
  g_free(path);
}

// ---------------------------------------------------------------------------
// Compiling classic scripts through the cache
// ---------------------------------------------------------------------------

JSValue kx_js_compile_classic(kx_js *js, const char *source, size_t length, const char *name) {
  if (!js || !source) return JS_EXCEPTION;
  JSContext *ctx = js->context;
  // The engine reads its input up to a terminating NUL: response bodies
  // are not terminated, so the source is copied with one.
  char *text = (char *)g_malloc(length + 1);
  memcpy(text, source, length);
  text[length] = '\0';
  int cached = length >= CLASSIC_CACHE_MIN;

  if (cached) {
    size_t payload_length = 0;
    uint8_t *payload = kx_bcache_get(text, length, &payload_length);
    if (payload) {
      JSValue function = JS_ReadObject(ctx, payload, payload_length, JS_READ_OBJ_BYTECODE);
      g_free(payload);
      if (JS_VALUE_GET_TAG(function) == JS_TAG_FUNCTION_BYTECODE) {
        g_free(text);
        return function;
      }
      // Corrupt or foreign bytecode: drop it and compile afresh.
      if (JS_IsException(function))
        JS_FreeValue(ctx, JS_GetException(ctx));
      else
        JS_FreeValue(ctx, function);
      kx_bcache_forget(text, length);
    }
  }

  JSValue function = JS_Eval(ctx, text, length, name ? name : "<script>",
                             JS_EVAL_TYPE_GLOBAL | JS_EVAL_FLAG_COMPILE_ONLY);
  if (cached && !JS_IsException(function)) {
    size_t size = 0;
    uint8_t *bytes = JS_WriteObject(ctx, &size, function, JS_WRITE_OBJ_BYTECODE);
    if (bytes) {
      kx_bcache_put(text, length, bytes, size);
      js_free(ctx, bytes);
    } else {
      JS_FreeValue(ctx, JS_GetException(ctx));
    }
  }
  g_free(text);
  return function;
}

// ---------------------------------------------------------------------------
// Built-in scripts held for the life of the process
// ---------------------------------------------------------------------------

// Holds `bytes` (taken) for `source` unless another thread held its own
// first.
static void hold_static(const char *source, uint8_t *bytes, size_t length) {
  g_mutex_lock(&g_lock);
  if (!g_static)
    g_static = g_hash_table_new_full(g_direct_hash, g_direct_equal, NULL, entry_destroy);
  if (g_hash_table_contains(g_static, source)) {
    g_free(bytes);
  } else {
    kx_bcache_entry *entry = g_new0(kx_bcache_entry, 1);
    entry->bytes = bytes;
    entry->length = length;
    entry->last_use = g_get_monotonic_time();
    g_hash_table_insert(g_static, (gpointer)source, entry);
  }
  g_mutex_unlock(&g_lock);
}

JSValue kx_js_static_script(kx_js *js, const char *source, size_t length, const char *name) {
  if (!js || !js->context || !source || length == 0) return JS_EXCEPTION;
  JSContext *ctx = js->context;
  // Entries stay until shutdown, so the bytes stay valid while they are read.
  g_mutex_lock(&g_lock);
  kx_bcache_entry *held =
      g_static ? (kx_bcache_entry *)g_hash_table_lookup(g_static, source) : NULL;
  g_mutex_unlock(&g_lock);
  if (held) return JS_ReadObject(ctx, held->bytes, held->length, JS_READ_OBJ_BYTECODE);

  // The first time in this process: an earlier process's file (read once,
  // which also checks it), or a compile.
  size_t bytes_length = 0;
  uint8_t *bytes = kx_bcache_get(source, length, &bytes_length);
  if (bytes) {
    JSValue function = JS_ReadObject(ctx, bytes, bytes_length, JS_READ_OBJ_BYTECODE);
    if (JS_VALUE_GET_TAG(function) == JS_TAG_FUNCTION_BYTECODE) {
      hold_static(source, bytes, bytes_length);
      return function;
    }
    if (JS_IsException(function))
      JS_FreeValue(ctx, JS_GetException(ctx));
    else
      JS_FreeValue(ctx, function);
    g_free(bytes);
    kx_bcache_forget(source, length);
  }
  JSValue function = JS_Eval(ctx, source, length, name ? name : "<script>",
                             JS_EVAL_TYPE_GLOBAL | JS_EVAL_FLAG_COMPILE_ONLY);
  if (JS_IsException(function)) return function;
  size_t size = 0;
  uint8_t *written = JS_WriteObject(ctx, &size, function, JS_WRITE_OBJ_BYTECODE);
  if (!written) {
    // Not kept: the next install compiles again.
    JS_FreeValue(ctx, JS_GetException(ctx));
    return function;
  }
  bytes = (uint8_t *)g_memdup2(written, size);
  js_free(ctx, written);
  kx_bcache_put(source, length, bytes, size);
  hold_static(source, bytes, size);
  return function;
}
