// The bookmarks store: one list per user in "kestrava/bookmarks.txt" of the
// user configuration folder, one "URL<TAB>title" line per bookmark; loaded
// at start-up, read again when the file changes on disk, and written back
// whole after every change.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <glib/gstdio.h>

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

// The schemes a bookmark may open: the ones the window loads.
static int openable_url(const char *url) {
  static const char *const kSchemes[] = {"http:", "https:", "file:", "about:", "data:"};
  kx_url_parts *parts = kx_url_parts_new(url);
  int ok = 0;
  for (size_t i = 0; parts && i < G_N_ELEMENTS(kSchemes); i++)
    if (g_ascii_strcasecmp(parts->protocol, kSchemes[i]) == 0) ok = 1;
  // A URL the window serialised holds no blank: http, https and file URLs
  // escape theirs, so a blank there was written by damage.
  if (ok && (!g_ascii_strcasecmp(parts->protocol, "http:") ||
             !g_ascii_strcasecmp(parts->protocol, "https:") ||
             !g_ascii_strcasecmp(parts->protocol, "file:")))
    ok = kx_url_is_valid_absolute(url);
  kx_url_parts_free(parts);
  return ok;
}

// 1 when the bytes hold a control byte other than TAB.
static int has_control_bytes(const char *text, size_t length) {
  for (size_t i = 0; i < length; i++) {
    unsigned char c = (unsigned char)text[i];
    if ((c < 0x20 && c != '\t') || c == 0x7f) return 1;
  }
  return 0;
}

// One line of the file (`length` bytes without its line feed; `whole`: a
// line feed ended it). Adds its entry and returns 1; returns 0 for a line
// that is no entry (blank, a comment); -1 for a line damaged on disk, which
// is left out. Every line the list writes ends with a line feed, so a last
// line without one was cut short; a NUL, a control byte, bytes that are not
// UTF-8 or a URL the window would not open were never written by it.
static int add_line(kx_bookmarks *list, const char *line, size_t length, int whole) {
  if (memchr(line, 0, length)) return -1;
  while (length > 0 && g_ascii_isspace(line[0])) line++, length--;
  while (length > 0 && g_ascii_isspace(line[length - 1])) length--;
  if (length == 0 || line[0] == '#') return 0;
  if (!whole || has_control_bytes(line, length) || !g_utf8_validate(line, (gssize)length, NULL))
    return -1;
  const char *tab = (const char *)memchr(line, '\t', length);
  size_t url_length = tab ? (size_t)(tab - line) : length;
  char *url = g_strndup(line, url_length);
  if (!openable_url(url)) {
    g_free(url);
    return -1;
  }
  kx_bookmark entry;
  entry.url = url;
  entry.title = tab ? g_strndup(tab + 1, length - url_length - 1) : g_strdup(url);
  g_array_append_val(list->entries, entry);
  return 1;
}

// Reads the file's bytes into the list; the number of damaged lines, the
// first of them in *first.
static int add_lines(kx_bookmarks *list, const char *text, size_t length, int *first) {
  int damaged = 0;
  const char *p = text, *end = text + length;
  for (int number = 1; p < end; number++) {
    const char *nl = (const char *)memchr(p, '\n', (size_t)(end - p));
    const char *line_end = nl ? nl : end;
    if (add_line(list, p, (size_t)(line_end - p), nl != NULL) < 0 && !damaged++) *first = number;
    p = nl ? nl + 1 : end;
  }
  return damaged;
}

kx_bookmarks *kx_bookmarks_load_from(const char *path, int *read_ok) {
  kx_bookmarks *list = list_new(path);
  char *text = NULL;
  gsize length = 0;
  GError *error = NULL;
  int ok = path && g_file_get_contents(path, &text, &length, &error);
  if (read_ok) *read_ok = ok;
  if (!ok) {
    // A file that is not there is an empty list; one that is there but
    // cannot be read is named.
    if (error && !g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT))
      g_warning("bookmarks: failed to read %s: %s", path, error->message);
    g_clear_error(&error);
    return list;
  }
  int first = 0;
  list->damaged = add_lines(list, text, length, &first);
  if (list->damaged)
    g_warning("bookmarks: %s: %d damaged line%s skipped (the first is line %d)", path,
              list->damaged, list->damaged == 1 ? "" : "s", first);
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
  // What the file would hold must read back as this bookmark: an address
  // the window does not open (or one holding a control byte) would be
  // taken for damage.
  if (has_control_bytes(url, strlen(url)) || !g_utf8_validate(url, -1, NULL) ||
      !openable_url(url)) {
    g_warning("bookmarks: %s is not kept: the window does not open such an address", url);
    return;
  }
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
  // Every control byte becomes a space (TAB, LF and CR would split the
  // line; the others would make the reader take it for damage), and bytes
  // that are not UTF-8 are repaired.
  char *valid = g_utf8_make_valid(text ? text : "", -1);
  for (const char *p = valid; *p; p++) {
    unsigned char c = (unsigned char)*p;
    g_string_append_c(out, c < 0x20 || c == 0x7f ? ' ' : *p);
  }
  g_free(valid);
}

// Copies the file as it is now beside it, under the first free name of
// "<file>.damaged", "<file>.damaged.2", ...; the name (owned), or NULL.
static char *keep_aside(const char *path) {
  char *bytes = NULL;
  gsize length = 0;
  if (!g_file_get_contents(path, &bytes, &length, NULL)) return NULL;
  char *kept = NULL;
  for (int i = 1; i <= 100 && !kept; i++) {
    char *name = i == 1 ? g_strconcat(path, ".damaged", NULL)
                        : g_strdup_printf("%s.damaged.%d", path, i);
    int fd = g_open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      g_free(name);
      if (errno == EEXIST) continue;
      break;
    }
    gsize done = 0;
    while (done < length) {
      ssize_t n = write(fd, bytes + done, length - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += (gsize)n;
    }
    if (close(fd) == 0 && done == length) {
      kept = name;
    } else {
      g_unlink(name);
      g_free(name);
      break;
    }
  }
  g_free(bytes);
  return kept;
}

// The file is private (it shows where the user goes) and is never seen
// half written: a temporary file of mode 0600 beside it is renamed over it
// (over the file a symbolic link in its place names: the link stays). The
// damaged lines of the file the list was read from are not written again;
// the first save keeps that file aside, so that nothing of them is lost.
int kx_bookmarks_save(kx_bookmarks *list) {
  if (!list || !list->path) return 0;
  if (list->damaged) {
    char *kept = keep_aside(list->path);
    if (kept)
      g_warning("bookmarks: %s: the %d damaged line%s left out; the file as it was is kept as %s",
                list->path, list->damaged, list->damaged == 1 ? " is" : "s are", kept);
    g_free(kept);
    list->damaged = 0;
  }
  GString *text = g_string_new(NULL);
  for (guint i = 0; i < list->entries->len; i++) {
    const kx_bookmark *entry = &g_array_index(list->entries, kx_bookmark, i);
    bookmark_append_sanitized(text, entry->url);
    g_string_append_c(text, '\t');
    bookmark_append_sanitized(text, entry->title);
    g_string_append_c(text, '\n');
  }
  GError *error = NULL;
  int ok = kx_profile_file_replace(list->path, text->str, (gssize)text->len, 0600, &error);
  // Named once until a save works again.
  if (!ok && !list->write_failed)
    g_warning("bookmarks: failed to write %s: %s", list->path, error->message);
  list->write_failed = !ok;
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
