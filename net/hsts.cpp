// HSTS records as the request routine and the shell ask about them: the
// table of known hosts, read from the HSTS file and read again whenever the
// file changes.
#include <glib/gstdio.h>
#include <string.h>
#include <sys/stat.h>

#include "core/kx_core.h"
#include "net/net_internal.h"

static GMutex g_hsts_lock;
static GHashTable *g_hsts = NULL;  // lower-cased host -> 1 (host only) or 2 (with subdomains)
static int64_t g_hsts_stamp[3] = {-1, -1, -1};  // mtime seconds, nanoseconds, size when read

void kx_net_hsts_table_free(void) {
  g_mutex_lock(&g_hsts_lock);
  g_clear_pointer(&g_hsts, g_hash_table_destroy);
  g_hsts_stamp[0] = g_hsts_stamp[1] = g_hsts_stamp[2] = -1;
  g_mutex_unlock(&g_hsts_lock);
}

// Called with the lock held.
static void hsts_reload_if_changed(const char *path) {
  GStatBuf st;
  int64_t stamp[3] = {0, 0, 0};
  if (path && g_stat(path, &st) == 0) {
    stamp[0] = (int64_t)st.st_mtim.tv_sec;
    stamp[1] = (int64_t)st.st_mtim.tv_nsec;
    stamp[2] = (int64_t)st.st_size;
  }
  if (g_hsts && memcmp(stamp, g_hsts_stamp, sizeof stamp) == 0) return;
  if (!g_hsts)
    g_hsts = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, NULL);
  else
    g_hash_table_remove_all(g_hsts);
  memcpy(g_hsts_stamp, stamp, sizeof stamp);
  char *text = NULL;
  GError *err = NULL;
  if (!path || !g_file_get_contents(path, &text, NULL, &err)) {
    if (err && !g_error_matches(err, G_FILE_ERROR, G_FILE_ERROR_NOENT))
      kx_net_log("hsts", "hsts: failed to read %s: %s", path, err->message);
    g_clear_error(&err);
    return;
  }
  char **lines = g_strsplit(text, "\n", -1);
  for (char **l = lines; *l; l++) {
    char *line = g_strstrip(*l);
    if (!*line || line[0] == '#') continue;
    char *space = strchr(line, ' ');
    if (!space) continue;
    *space = 0;
    int with_subdomains = line[0] == '.';
    const char *host = line + (with_subdomains ? 1 : 0);
    if (!*host) continue;
    g_hash_table_insert(g_hsts, g_ascii_strdown(host, -1), GINT_TO_POINTER(with_subdomains ? 2 : 1));
  }
  g_strfreev(lines);
  g_free(text);
}

int kx_net_hsts_should_upgrade(const char *host) {
  if (!host || !*host) return 0;
  kx_net_state_paths_make();
  g_mutex_lock(&g_hsts_lock);
  hsts_reload_if_changed(kx_net_hsts_path());
  char *name = g_ascii_strdown(host, -1);
  int known = g_hash_table_contains(g_hsts, name);
  for (const char *p = strchr(name, '.'); !known && p; p = strchr(p + 1, '.'))
    known = GPOINTER_TO_INT(g_hash_table_lookup(g_hsts, p + 1)) == 2;
  g_free(name);
  g_mutex_unlock(&g_hsts_lock);
  return known;
}

char *kx_net_hsts_upgrade(const char *url) {
  if (!url || strlen(url) <= 7 || strncmp(url, "http://", 7) != 0) return NULL;
  char *host = kx_url_host_from(url);
  int known = kx_net_hsts_should_upgrade(host);
  g_free(host);
  return known ? g_strconcat("https://", url + 7, NULL) : NULL;
}

GPtrArray *kx_net_hsts_entries(void) {
  GPtrArray *out = g_ptr_array_new_with_free_func(g_free);
  kx_net_state_paths_make();
  g_mutex_lock(&g_hsts_lock);
  hsts_reload_if_changed(kx_net_hsts_path());
  GHashTableIter it;
  gpointer key, value;
  g_hash_table_iter_init(&it, g_hsts);
  while (g_hash_table_iter_next(&it, &key, &value))
    g_ptr_array_add(out, g_strconcat(GPOINTER_TO_INT(value) == 2 ? "." : "", (const char *)key, NULL));
  g_mutex_unlock(&g_hsts_lock);
  return out;
}

void kx_net_hsts_note(const char *host, int64_t max_age, int subdomains) {
  if (!host || !*host || strpbrk(host, " \t\r\n\"")) return;
  kx_net_state_paths_make();
  char *name = g_ascii_strdown(host, -1);
  char *line;
  if (max_age > 0) {
    GDateTime *now = g_date_time_new_now_utc();
    GDateTime *until = g_date_time_add_seconds(now, (gdouble)MIN(max_age, (int64_t)400 * 24 * 3600));
    char *stamp = until ? g_date_time_format(until, "%Y%m%d %H:%M:%S") : g_strdup("99991231 23:59:59");
    line = g_strdup_printf("%s%s \"%s\"", subdomains ? "." : "", name, stamp);
    g_free(stamp);
    if (until) g_date_time_unref(until);
    g_date_time_unref(now);
  } else {
    line = g_strdup_printf("%s \"\"", name);
  }
  kx_state_file_apply(KX_STATE_HSTS, kx_net_hsts_path(), line, max_age <= 0);
  g_free(line);
  g_free(name);
}
