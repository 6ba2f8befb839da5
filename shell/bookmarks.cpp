// The bookmarks store: one list per user in "kestrava/bookmarks.txt" of the
// user configuration folder, one "URL<TAB>title" line per bookmark; loaded
// at start-up, read again when the file changes on disk, and written back
// whole after every change.
#include <string.h>

#include "shell/shell_internal.h"

static kx_bookmarks *g_bookmarks;

static void bookmark_clear(gpointer data) {
  kx_bookmark *entry = (kx_bookmark *)data;
  g_free(entry->url);
  g_free(entry->title);
}

static kx_bookmarks *list_new(const char *path) {
  kx_bookmarks *list = g_new0(kx_bookmarks, 1);
  list->entries = g_array_new(FALSE, TRUE, sizeof(kx_bookmark));
  g_array_set_clear_func(list->entries, bookmark_clear);
  list->path = g_strdup(path);
  return list;
}

char *kx_bookmarks_default_path(void) {
  return g_build_filename(g_get_user_config_dir(), "kestrava", "bookmarks.txt", NULL);
}

// One line of the file (not NUL-terminated). A file cut short or padded
// with zero bytes by a crash still gives every entry that can be read: a
// line ends at its first NUL, a URL that is not UTF-8 cannot be loaded and
// its line is skipped, and a title that is not UTF-8 is repaired.
static void add_line(kx_bookmarks *list, const char *line, size_t length) {
  const char *nul = (const char *)memchr(line, 0, length);
  if (nul) length = (size_t)(nul - line);
  while (length > 0 && g_ascii_isspace(line[0])) line++, length--;
  while (length > 0 && g_ascii_isspace(line[length - 1])) length--;
  if (length == 0 || line[0] == '#') return;
  const char *tab = (const char *)memchr(line, '\t', length);
  size_t url_length = tab ? (size_t)(tab - line) : length;
  if (!g_utf8_validate(line, (gssize)url_length, NULL)) return;
  kx_bookmark entry;
  entry.url = g_strndup(line, url_length);
  if (tab) {
    const char *title = tab + 1;
    size_t title_length = length - url_length - 1;
    entry.title = g_utf8_make_valid(title, (gssize)title_length);
  } else {
    entry.title = g_strdup(entry.url);
  }
  g_array_append_val(list->entries, entry);
}

kx_bookmarks *kx_bookmarks_load_from(const char *path, int *read_ok) {
  kx_bookmarks *list = list_new(path);
  char *text = NULL;
  gsize length = 0;
  int ok = path && g_file_get_contents(path, &text, &length, NULL);
  if (read_ok) *read_ok = ok;
  if (!ok) return list;
  const char *p = text, *end = text + length;
  while (p < end) {
    const char *nl = (const char *)memchr(p, '\n', (size_t)(end - p));
    const char *line_end = nl ? nl : end;
    add_line(list, p, (size_t)(line_end - p));
    p = nl ? nl + 1 : end;
  }
  g_free(text);
  return list;
}

kx_bookmarks *kx_bookmarks_load(void) {
  char *path = kx_bookmarks_default_path();
  char *dir = g_path_get_dirname(path);
  g_mkdir_with_parents(dir, 0700);
  g_free(dir);
  kx_bookmarks *list = kx_bookmarks_load_from(path, NULL);
  g_free(path);
  return list;
}

void kx_bookmarks_free(kx_bookmarks *list) {
  if (!list) return;
  g_array_free(list->entries, TRUE);
  g_free(list->path);
  g_free(list);
}

guint kx_bookmarks_count(const kx_bookmarks *list) { return list ? list->entries->len : 0; }

const kx_bookmark *kx_bookmarks_get(const kx_bookmarks *list, guint index) {
  if (!list || index >= list->entries->len) return NULL;
  return &g_array_index(list->entries, kx_bookmark, index);
}

static int find(const kx_bookmarks *list, const char *url) {
  for (guint i = 0; i < list->entries->len; i++)
    if (strcmp(g_array_index(list->entries, kx_bookmark, i).url, url) == 0) return (int)i;
  return -1;
}

int kx_bookmarks_contains(const kx_bookmarks *list, const char *url) {
  return list && url && find(list, url) >= 0 ? 1 : 0;
}

void kx_bookmarks_add(kx_bookmarks *list, const char *url, const char *title) {
  if (!list || !url || find(list, url) >= 0) return;
  kx_bookmark entry;
  entry.url = g_strdup(url);
  entry.title = g_strdup(title ? title : url);
  g_array_append_val(list->entries, entry);
  kx_bookmarks_save(list);
}

void kx_bookmarks_remove(kx_bookmarks *list, const char *url) {
  if (!list || !url) return;
  int at = find(list, url);
  if (at < 0) return;
  g_array_remove_index(list->entries, (guint)at);
  kx_bookmarks_save(list);
}

void bookmark_append_sanitized(GString *out, const char *text) {
  for (const char *p = text ? text : ""; *p; p++)
    g_string_append_c(out, *p == '\t' || *p == '\n' || *p == '\r' ? ' ' : *p);
}

// The file is private (it shows where the user goes) and is never seen
// half written: GLib writes a temporary file of mode 0600 beside it and
// renames it over the old one.
int kx_bookmarks_save(const kx_bookmarks *list) {
  if (!list || !list->path) return 0;
  GString *text = g_string_new(NULL);
  for (guint i = 0; i < list->entries->len; i++) {
    const kx_bookmark *entry = &g_array_index(list->entries, kx_bookmark, i);
    bookmark_append_sanitized(text, entry->url);
    g_string_append_c(text, '\t');
    bookmark_append_sanitized(text, entry->title);
    g_string_append_c(text, '\n');
  }
  GError *error = NULL;
  int ok = g_file_set_contents_full(list->path, text->str, (gssize)text->len,
                                    G_FILE_SET_CONTENTS_CONSISTENT, 0600, &error);
  if (!ok) g_warning("bookmarks: failed to write %s: %s", list->path, error->message);
  g_clear_error(&error);
  g_string_free(text, TRUE);
  return ok;
}

// ---------------------------------------------------------------------------
// The application's list and its file monitor
// ---------------------------------------------------------------------------

kx_bookmarks *kx_app_bookmarks(void) { return g_bookmarks; }

void kx_app_bookmarks_init(void) {
  kx_bookmarks_free(g_bookmarks);
  g_bookmarks = kx_bookmarks_load();
}

void kx_app_bookmarks_shutdown(void) {
  g_clear_object(&g_shell.bookmarks_monitor);
  g_clear_pointer(&g_bookmarks, kx_bookmarks_free);
}

// Whoever changed the file, the list becomes what it holds now. A file
// that cannot be read at that moment (replaced by a folder, or its rights
// changed) keeps the list as it was, so a later save cannot write the
// entries away.
int kx_app_bookmarks_reload(void) {
  char *path = g_bookmarks ? g_strdup(g_bookmarks->path) : kx_bookmarks_default_path();
  int read_ok = 0;
  kx_bookmarks *fresh = kx_bookmarks_load_from(path, &read_ok);
  g_free(path);
  if (!read_ok) {
    kx_bookmarks_free(fresh);
    return 0;
  }
  kx_bookmarks_free(g_bookmarks);
  g_bookmarks = fresh;
  return 1;
}

static void on_bookmarks_file_changed(GFileMonitor *monitor, GFile *file, GFile *other,
                                      GFileMonitorEvent event, gpointer data) {
  (void)monitor, (void)file, (void)other, (void)data;
  if (event == G_FILE_MONITOR_EVENT_CHANGED || event == G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT ||
      event == G_FILE_MONITOR_EVENT_CREATED)
    kx_app_bookmarks_reload();
}

void kx_bookmarks_watch(void) {
  if (g_shell.bookmarks_monitor) return;
  char *path = kx_bookmarks_default_path();
  GFile *file = g_file_new_for_path(path);
  GFileMonitor *monitor = g_file_monitor_file(file, G_FILE_MONITOR_NONE, NULL, NULL);
  if (monitor) {
    g_signal_connect(monitor, "changed", G_CALLBACK(on_bookmarks_file_changed), NULL);
    g_shell.bookmarks_monitor = monitor;
  }
  g_object_unref(file);
  g_free(path);
}
