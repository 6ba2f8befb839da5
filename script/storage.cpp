// Storage areas (the item tables behind localStorage and sessionStorage,
// which the Storage objects of webapi/storage.cpp work on), and the files
// that keep each origin's localStorage items between pages and processes,
// with their write-behind.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <unistd.h>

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
// line breaks, "=", "[" or "]", not empty, without surrounding blanks and
// not starting with "#" (GLib would read its line back as a comment).
static int key_writable(const kx_storage_item *item) {
  const char *k = item->key;
  size_t n = item->key_len;
  if (n == 0 || strlen(k) != n || !g_utf8_validate(k, (gssize)n, NULL) || k[0] == '#') return 0;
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

// An item whose key or value a key-file line cannot hold (see key_writable
// and escape_value) is written on a line of its own that begins with "=":
// a key-file key is never empty, so no file written before holds such a
// line. The key and the value follow, each escaped, split by the first "="
// after the first: "\\" a backslash, "\n", "\r" and "\t" line breaks and
// tabs, "\s" a blank at either end, "\xHH" any other control byte, a "="
// of the key, and every byte that is not part of UTF-8 (a NUL, a lone
// surrogate of the page's string).
static void append_escaped(GString *out, const char *bytes, size_t n, int is_key) {
  for (size_t i = 0; i < n;) {
    unsigned char c = (unsigned char)bytes[i];
    if (c >= 0x80) {
      gunichar u = g_utf8_get_char_validated(bytes + i, (gssize)(n - i));
      size_t len = u < 0x110000 ? (size_t)g_unichar_to_utf8(u, NULL) : 0;
      if (len > 0 && g_utf8_validate(bytes + i, (gssize)len, NULL)) {
        g_string_append_len(out, bytes + i, (gssize)len);
        i += len;
        continue;
      }
      g_string_append_printf(out, "\\x%02x", c);
    } else if (c == '\\') {
      g_string_append(out, "\\\\");
    } else if (c == '\n') {
      g_string_append(out, "\\n");
    } else if (c == '\r') {
      g_string_append(out, "\\r");
    } else if (c == '\t') {
      g_string_append(out, "\\t");
    } else if (c == ' ' && (i == 0 || i == n - 1)) {
      g_string_append(out, "\\s");
    } else if (c < 0x20 || c == 0x7f || (is_key && c == '=')) {
      g_string_append_printf(out, "\\x%02x", c);
    } else {
      g_string_append_c(out, (char)c);
    }
    i++;
  }
}

static int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes append_escaped on `n` bytes; 0 when they are not what it writes
// (an unknown escape, a raw control byte, bytes that are not UTF-8).
static int unescape(const char *text, size_t n, GString *out) {
  if (!g_utf8_validate(text, (gssize)n, NULL)) return 0;
  for (size_t i = 0; i < n; i++) {
    unsigned char c = (unsigned char)text[i];
    if (c < 0x20 || c == 0x7f) return 0;
    if (c != '\\') {
      g_string_append_c(out, (char)c);
      continue;
    }
    if (++i >= n) return 0;
    switch (text[i]) {
      case '\\': g_string_append_c(out, '\\'); break;
      case 'n': g_string_append_c(out, '\n'); break;
      case 'r': g_string_append_c(out, '\r'); break;
      case 't': g_string_append_c(out, '\t'); break;
      case 's': g_string_append_c(out, ' '); break;
      case 'x': {
        int hi = i + 2 < n ? hex_digit(text[i + 1]) : -1;
        int lo = hi >= 0 ? hex_digit(text[i + 2]) : -1;
        if (lo < 0) return 0;
        g_string_append_c(out, (char)(hi * 16 + lo));
        i += 2;
        break;
      }
      default:
        return 0;
    }
  }
  return 1;
}

// The key and value of an escaped item line, given from its first "=" on
// (`n` bytes, no line end). 1 when it reads.
static int parse_escaped_item(const char *line, size_t n, GString *key, GString *value) {
  if (n == 0 || line[0] != '=') return 0;
  const char *split = (const char *)memchr(line + 1, '=', n - 1);
  if (!split) return 0;
  g_string_truncate(key, 0);
  g_string_truncate(value, 0);
  return unescape(line + 1, (size_t)(split - line - 1), key) &&
         unescape(split + 1, (size_t)(line + n - split - 1), value);
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------
//
// A file holds what write_items writes: the group "meta", then the group
// "storage" with one "key=value" line per item (or an escaped "=key=value"
// line), every line ended by a line feed, and no comment. One GLib read of
// the whole file (its escaped lines aside) takes it when nothing in it is
// damaged; otherwise it is read line by line, each item line parsed on its
// own (by GLib, or by parse_escaped_item), so that one damaged line costs
// its own item only.

// The first byte of a line that is not a blank, or the line's end.
static const char *line_start(const char *p, const char *stop) {
  while (p < stop && g_ascii_isspace(*p)) p++;
  return p;
}

// Loads the whole file with one GLib read of its key-file lines, the
// escaped ones decoded in their places; 0 (nothing loaded) when any part
// of it is not what write_items writes.
static int load_whole(kx_js *js, const char *data, size_t length) {
  if (memchr(data, '\0', length) || (length && data[length - 1] != '\n')) return 0;
  // The item lines of "storage" in their order (an escaped line by its
  // start, a key-file line as NULL), and the text without escaped lines.
  GPtrArray *items = g_ptr_array_new();
  GString *keyfile = g_string_sized_new(length);
  int in_storage = 0, ok = 1, classic = 0;
  for (const char *p = data, *end = data + length; ok && p < end;) {
    const char *lf = (const char *)memchr(p, '\n', (size_t)(end - p));
    const char *t = line_start(p, lf);
    if (t < lf && *t == '[') {
      in_storage = (size_t)(lf - t) >= 9 && strncmp(t, "[storage]", 9) == 0;
    } else if (t < lf && *t == '=') {
      ok = in_storage;
      g_ptr_array_add(items, (gpointer)t);
      p = lf + 1;
      continue;
    } else if (t < lf && in_storage) {
      // Comments too: only damage makes them, and the count shows it.
      g_ptr_array_add(items, NULL);
      classic++;
    }
    g_string_append_len(keyfile, p, lf + 1 - p);
    p = lf + 1;
  }
  GKeyFile *file = g_key_file_new();
  ok = ok && g_key_file_load_from_data(file, keyfile->str, keyfile->len, G_KEY_FILE_NONE, NULL);
  gsize count = 0;
  gchar **keys = ok ? g_key_file_get_keys(file, GROUP_STORAGE, &count, NULL) : NULL;
  ok = ok && (int)count == classic;
  GString *key = g_string_new(NULL), *value = g_string_new(NULL);
  gsize next = 0;
  for (guint i = 0; ok && i < items->len; i++) {
    const char *line = (const char *)items->pdata[i];
    if (line) {
      const char *lf = (const char *)memchr(line, '\n', (size_t)(data + length - line));
      size_t n = (size_t)(lf - line);
      if (n && line[n - 1] == '\r') n--;
      ok = parse_escaped_item(line, n, key, value);
      if (ok) area_set(js->local_storage, key->str, key->len, value->str, value->len);
      continue;
    }
    GError *error = NULL;
    gchar *text = g_key_file_get_string(file, GROUP_STORAGE, keys[next], &error);
    if (error)
      ok = 0;
    else
      area_set(js->local_storage, keys[next], strlen(keys[next]), text, strlen(text));
    next++;
    g_clear_error(&error);
    g_free(text);
  }
  g_string_free(key, TRUE);
  g_string_free(value, TRUE);
  g_strfreev(keys);
  g_key_file_free(file);
  g_string_free(keyfile, TRUE);
  g_ptr_array_free(items, TRUE);
  if (!ok) kx_storage_area_clear(js->local_storage);
  return ok;
}

// Parses one item line (NUL-terminated, no line end) as GLib reads it in
// the group "storage"; 1 with owned key and value.
static int parse_item(const char *line, char **key, char **value) {
  char *doc = g_strconcat("[storage]\n", line, "\n", NULL);
  GKeyFile *file = g_key_file_new();
  int ok = g_key_file_load_from_data(file, doc, (gsize)-1, G_KEY_FILE_NONE, NULL);
  gsize count = 0;
  gchar **keys = ok ? g_key_file_get_keys(file, GROUP_STORAGE, &count, NULL) : NULL;
  ok = ok && count == 1;
  GError *error = NULL;
  *value = ok ? g_key_file_get_string(file, GROUP_STORAGE, keys[0], &error) : NULL;
  if (error || !*value) {
    ok = 0;
    g_free(*value);
    *value = NULL;
  }
  g_clear_error(&error);
  *key = ok ? g_strdup(keys[0]) : NULL;
  g_strfreev(keys);
  g_key_file_free(file);
  g_free(doc);
  return ok;
}

// 1 when `line` is a group line GLib reads; its group name in *name (owned).
static int parse_group(const char *line, char **name) {
  GKeyFile *file = g_key_file_new();
  int ok = g_key_file_load_from_data(file, line, (gsize)-1, G_KEY_FILE_NONE, NULL);
  gchar **groups = ok ? g_key_file_get_groups(file, NULL) : NULL;
  ok = ok && groups && groups[0] && !groups[1];
  *name = ok ? g_strdup(groups[0]) : NULL;
  g_strfreev(groups);
  g_key_file_free(file);
  return ok;
}

enum read_group { IN_NONE, IN_META, IN_STORAGE, IN_OTHER, IN_DAMAGED };

// Loads what can be read of a damaged file, line by line. Returns the
// number of damaged lines. The items under a damaged group line are taken
// as items (the file holds items after "meta" only), but for the origin
// line of "meta" before any "storage" group.
static int load_by_line(kx_js *js, const char *data, size_t length) {
  int damaged = 0, seen_storage = 0;
  read_group group = IN_NONE;
  const char *p = data, *end = data + length;
  while (p < end) {
    const char *lf = (const char *)memchr(p, '\n', (size_t)(end - p));
    size_t n = lf ? (size_t)(lf - p) : (size_t)(end - p);
    const char *next = lf ? lf + 1 : end;
    // A last line without its line feed was cut short.
    if (!lf || memchr(p, '\0', n)) {
      damaged++;
      p = next;
      continue;
    }
    if (n && p[n - 1] == '\r') n--;
    char *line = g_strndup(p, n);
    const char *t = line;
    while (g_ascii_isspace(*t)) t++;
    char *key = NULL, *value = NULL, *name = NULL;
    if (!*t) {
      // blank
    } else if (*t == '#') {
      damaged++;
    } else if (*t == '=') {
      GString *k = g_string_new(NULL), *v = g_string_new(NULL);
      if (group == IN_NONE || !parse_escaped_item(t, strlen(t), k, v))
        damaged++;
      else if (group == IN_STORAGE || group == IN_DAMAGED)
        area_set(js->local_storage, k->str, k->len, v->str, v->len);
      g_string_free(k, TRUE);
      g_string_free(v, TRUE);
    } else if (*t == '[') {
      if (parse_group(t, &name)) {
        group = strcmp(name, GROUP_STORAGE) == 0 ? IN_STORAGE
                : strcmp(name, GROUP_META) == 0  ? IN_META
                                                 : IN_OTHER;
        seen_storage |= group == IN_STORAGE;
      } else {
        group = IN_DAMAGED;
        damaged++;
      }
    } else if (group == IN_NONE || !parse_item(line, &key, &value)) {
      damaged++;
    } else if (group == IN_STORAGE ||
               (group == IN_DAMAGED && (seen_storage || strcmp(key, "origin") != 0))) {
      area_set(js->local_storage, key, strlen(key), value, strlen(value));
    }
    g_free(key);
    g_free(value);
    g_free(name);
    g_free(line);
    p = next;
  }
  return damaged;
}

// Copies the bytes of a damaged file beside it under the first free name
// "<file>.damaged", "<file>.damaged.2", ...; the name (owned), or NULL when
// no copy could be made.
static char *keep_aside(const char *path, const char *data, size_t length) {
  for (int i = 1; i <= 100; i++) {
    char *name = i == 1 ? g_strconcat(path, ".damaged", NULL)
                        : g_strdup_printf("%s.damaged.%d", path, i);
    int fd = g_open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
      g_free(name);
      continue;
    }
    size_t done = 0;
    while (fd >= 0 && done < length) {
      ssize_t w = write(fd, data + done, length - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      done += (size_t)w;
    }
    int ok = fd >= 0 && done == length && fsync(fd) == 0;
    if (fd >= 0 && close(fd) != 0) ok = 0;
    if (ok) return name;
    if (fd >= 0) g_unlink(name);
    g_free(name);
    return NULL;
  }
  return NULL;
}

static void report(kx_js *js, const char *format, ...) G_GNUC_PRINTF(2, 3);
static void report(kx_js *js, const char *format, ...) {
  va_list args;
  va_start(args, format);
  char *line = g_strdup_vprintf(format, args);
  va_end(args);
  g_warning("%s", line);
  if (js->log_cb) js->log_cb(line, js->log_ud);
  g_free(line);
}

static void read_items(kx_js *js) {
  gchar *data = NULL;
  gsize length = 0;
  GError *error = NULL;
  if (!g_file_get_contents(js->ls_path, &data, &length, &error)) {
    // A file that is there but cannot be read is left for whoever can.
    if (!g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
      js->ls_keep_file = 1;
      report(js, "local storage: the file of %s could not be read (%s); this page's items are kept "
                 "in memory only",
             js->ls_origin, error->message);
    }
    g_clear_error(&error);
    return;
  }
  if (!load_whole(js, data, length)) {
    int damaged = load_by_line(js, data, length);
    if (damaged) {
      // Nothing writes over the damaged file before its bytes are kept; then
      // what was read is written at once, so the damage is met only once.
      char *kept = keep_aside(js->ls_path, data, length);
      if (kept) {
        report(js, "local storage: the file of %s was damaged: %d line%s could not be read; the "
                   "file is kept as %s",
               js->ls_origin, damaged, damaged == 1 ? "" : "s", kept);
        js->ls_dirty = 1;
        kx_storage_flush(js);
      } else {
        js->ls_keep_file = 1;
        report(js, "local storage: the file of %s is damaged: %d line%s could not be read; it "
                   "could not be kept aside and is not written over",
               js->ls_origin, damaged, damaged == 1 ? "" : "s");
      }
      g_free(kept);
    }
  }
  g_free(data);
}

// Writes the whole table; 1 when the file now holds it. A failed write
// leaves the previous file as it was (the new text goes under a temporary
// name first). The text is the one GLib would write for the key-file lines
// ("[meta]", a blank line, "[storage]"), with the escaped lines among them.
static int write_items(kx_js *js) {
  GString *text = g_string_new(NULL);
  if (js->ls_origin) {
    kx_storage_item origin = {(char *)"origin", 6, js->ls_origin, strlen(js->ls_origin)};
    char *escaped = escape_value(&origin);
    g_string_append_printf(text, "[%s]\norigin=%s\n", GROUP_META, escaped ? escaped : "");
    g_free(escaped);
  }
  kx_storage_area *area = js->local_storage;
  for (guint i = 0; area && i < area->items->len; i++) {
    const kx_storage_item *item = (const kx_storage_item *)area->items->pdata[i];
    if (i == 0) g_string_append_printf(text, "%s[%s]\n", text->len ? "\n" : "", GROUP_STORAGE);
    char *value = key_writable(item) ? escape_value(item) : NULL;
    if (value) {
      g_string_append_printf(text, "%s=%s\n", item->key, value);
      g_free(value);
      continue;
    }
    g_string_append_c(text, '=');
    append_escaped(text, item->key, item->key_len, 1);
    g_string_append_c(text, '=');
    append_escaped(text, item->value, item->value_len, 0);
    g_string_append_c(text, '\n');
  }
  make_storage_dir();
  GError *error = NULL;
  int written = g_file_set_contents_full(js->ls_path, text->str, (gssize)text->len,
                                         G_FILE_SET_CONTENTS_CONSISTENT, 0600, &error);
  if (!written) {
    g_warning("local storage: failed to write %s: %s", js->ls_path,
              error ? error->message : "unknown error");
    g_clear_error(&error);
  } else {
    g_chmod(js->ls_path, 0600);
  }
  g_string_free(text, TRUE);
  return written;
}

void kx_storage_flush(kx_js *js) {
  if (!js) return;
  if (js->ls_flush_timer) g_source_remove(js->ls_flush_timer);
  js->ls_flush_timer = 0;
  if (!js->ls_dirty || !js->ls_path) return;
  // A write that fails keeps the table dirty, so the next write-behind
  // tries again with everything the page stored. A file that was not read
  // whole is never written over: its items stay in memory.
  if (js->ls_keep_file) return;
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
  js->ls_keep_file = 0;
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
