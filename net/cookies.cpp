// The document.cookie text of a page, read from its site's cookie jar.
#include <string.h>

#include "net/net_internal.h"

static int domain_matches(const char *domain, const char *host) {
  if (domain[0] == '.') {
    size_t dl = strlen(domain), hl = strlen(host);
    if (hl >= dl && g_ascii_strcasecmp(host + hl - dl, domain) == 0) return 1;
    return g_ascii_strcasecmp(host, domain + 1) == 0;
  }
  return g_ascii_strcasecmp(domain, host) == 0;
}

// A name or value holding a control character (a tab in the value, a CR
// left by a damaged jar line) is no cookie: libcurl refuses such cookies
// and never sends one, so pages never see one either.
static int has_control(const char *text) {
  for (const unsigned char *p = (const unsigned char *)text; *p; p++)
    if (*p < 0x20 || *p == 0x7f) return 1;
  return 0;
}

static int path_matches(const char *cookie_path, const char *path) {
  size_t n = strlen(cookie_path);
  if (n == 0) return 1;
  if (strncmp(path, cookie_path, n) != 0) return 0;
  return path[n] == 0 || path[n] == '/' || cookie_path[n - 1] == '/';
}

char *kx_net_cookies_for_js(const char *url) {
  kx_url_parts *parts = kx_url_parts_new(url);
  if (!parts) return NULL;
  if (!*parts->hostname) {
    kx_url_parts_free(parts);
    return NULL;
  }
  const char *path = *parts->pathname ? parts->pathname : "/";
  int secure = g_ascii_strcasecmp(parts->protocol, "https:") == 0;
  char *site = kx_url_site_from(url);
  char *text = NULL;
  if (site && *site) {
    char *jar = kx_net_cookie_path_for_partition(site);
    text = kx_state_file_read(jar);
    g_free(jar);
  }
  g_free(site);
  GString *out = NULL;
  if (text) {
    gint64 now = g_get_real_time() / G_USEC_PER_SEC;
    out = g_string_new(NULL);
    char **lines = g_strsplit(text, "\n", -1);
    for (char **l = lines; *l; l++) {
      char *line = *l;
      size_t len = strlen(line);
      if (len && line[len - 1] == '\r') line[len - 1] = 0;
      // "#" also starts HttpOnly cookies, which scripts never see.
      if (!*line || line[0] == '#') continue;
      char **f = g_strsplit(line, "\t", 7);
      if (g_strv_length(f) == 7 && domain_matches(f[0], parts->hostname) && path_matches(f[2], path) &&
          (secure || g_ascii_strcasecmp(f[3], "TRUE") != 0)) {
        gint64 expiry = g_ascii_strtoll(f[4], NULL, 10);
        if ((expiry == 0 || expiry >= now) && *f[5] && !has_control(f[5]) &&
            !has_control(f[6]))
          g_string_append_printf(out, "%s%s=%s", out->len ? "; " : "", f[5], f[6]);
      }
      g_strfreev(f);
    }
    g_strfreev(lines);
    g_free(text);
  }
  kx_url_parts_free(parts);
  if (!out) return NULL;
  if (!out->len) {
    g_string_free(out, TRUE);
    return NULL;
  }
  return g_string_free(out, FALSE);
}

// ---------------------------------------------------------------------------
// In-memory cookie jars
// ---------------------------------------------------------------------------
//
// Every jar file has one libcurl share handle holding its cookies, made on
// the first transfer that uses the jar and loaded from the file once.
// Transfers of the jar's site attach that share, so concurrent transfers
// work on one table under the share's locks and no entry is lost. After a
// transfer that received a Set-Cookie the whole table is written to the
// file (temporary name and rename, 0600), so the file stays current.

struct kx_cookie_jar {
  char *path;
  CURLSH *share;
  GMutex locks[8];  // one per libcurl lock-data kind
  GMutex file_lock;  // held over taking the table and writing the file
};

static GMutex g_jars_lock;
static GHashTable *g_jars = NULL;  // path -> kx_cookie_jar*, owned

static void jar_lock_cb(CURL *, curl_lock_data data, curl_lock_access, void *user) {
  kx_cookie_jar *jar = (kx_cookie_jar *)user;
  if ((int)data >= 0 && (int)data < 8) g_mutex_lock(&jar->locks[data]);
}

static void jar_unlock_cb(CURL *, curl_lock_data data, void *user) {
  kx_cookie_jar *jar = (kx_cookie_jar *)user;
  if ((int)data >= 0 && (int)data < 8) g_mutex_unlock(&jar->locks[data]);
}

static void jar_free(gpointer data) {
  kx_cookie_jar *jar = (kx_cookie_jar *)data;
  if (jar->share) curl_share_cleanup(jar->share);
  for (GMutex &m : jar->locks) g_mutex_clear(&m);
  g_mutex_clear(&jar->file_lock);
  g_free(jar->path);
  g_free(jar);
}

// Feeds the file's lines into the jar's share through a short-lived handle.
static void jar_load(kx_cookie_jar *jar) {
  char *text = kx_state_file_read(jar->path);
  if (!text) return;
  kx_net_curl_ready();
  CURL *h = curl_easy_init();
  if (h && curl_easy_setopt(h, CURLOPT_SHARE, jar->share) == CURLE_OK) {
    char **lines = g_strsplit(text, "\n", -1);
    for (char **l = lines; *l; l++) {
      char *line = *l;
      size_t len = strlen(line);
      if (len && line[len - 1] == '\r') line[--len] = 0;
      // "#HttpOnly_" lines are cookies; other "#" lines are comments.
      if (!len || (line[0] == '#' && !g_str_has_prefix(line, "#HttpOnly_"))) continue;
      if (strchr(line, '\t')) curl_easy_setopt(h, CURLOPT_COOKIELIST, line);
    }
    g_strfreev(lines);
  }
  if (h) curl_easy_cleanup(h);
  g_free(text);
}

kx_cookie_jar *kx_net_cookie_jar_get(const char *path) {
  if (!path || !*path) return NULL;
  g_mutex_lock(&g_jars_lock);
  if (!g_jars) g_jars = g_hash_table_new_full(g_str_hash, g_str_equal, NULL, jar_free);
  kx_cookie_jar *jar = (kx_cookie_jar *)g_hash_table_lookup(g_jars, path);
  if (!jar) {
    jar = g_new0(kx_cookie_jar, 1);
    for (GMutex &m : jar->locks) g_mutex_init(&m);
    g_mutex_init(&jar->file_lock);
    jar->path = g_strdup(path);
    jar->share = curl_share_init();
    if (jar->share) {
      curl_share_setopt(jar->share, CURLSHOPT_USERDATA, jar);
      curl_share_setopt(jar->share, CURLSHOPT_LOCKFUNC, jar_lock_cb);
      curl_share_setopt(jar->share, CURLSHOPT_UNLOCKFUNC, jar_unlock_cb);
      if (curl_share_setopt(jar->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE) != CURLSHE_OK)
        g_clear_pointer(&jar->share, curl_share_cleanup);
    }
    if (!jar->share) {
      jar_free(jar);
      g_mutex_unlock(&g_jars_lock);
      return NULL;
    }
    // Loaded under the table's lock, so no transfer sees a half-read jar.
    jar_load(jar);
    g_hash_table_insert(g_jars, jar->path, jar);
  }
  g_mutex_unlock(&g_jars_lock);
  return jar;
}

CURLSH *kx_net_cookie_jar_share(kx_cookie_jar *jar) { return jar ? jar->share : NULL; }

void kx_net_cookie_jar_save(kx_cookie_jar *jar, CURL *handle) {
  if (!jar || !handle) return;
  g_mutex_lock(&jar->file_lock);
  curl_slist *list = NULL;
  if (curl_easy_getinfo(handle, CURLINFO_COOKIELIST, &list) == CURLE_OK) {
    GString *out = g_string_new("# Netscape HTTP Cookie File\n");
    for (curl_slist *l = list; l; l = l->next) {
      if (!l->data || strpbrk(l->data, "\r\n")) continue;
      g_string_append(out, l->data);
      g_string_append_c(out, '\n');
    }
    GError *err = NULL;
    if (!g_file_set_contents_full(jar->path, out->str, (gssize)out->len, G_FILE_SET_CONTENTS_CONSISTENT,
                                  0600, &err)) {
      kx_net_log("state", "failed to write %s: %s", jar->path, err->message);
      g_error_free(err);
    }
    g_string_free(out, TRUE);
  }
  curl_slist_free_all(list);
  g_mutex_unlock(&jar->file_lock);
}

void kx_net_cookie_jars_free(void) {
  g_mutex_lock(&g_jars_lock);
  g_clear_pointer(&g_jars, g_hash_table_destroy);
  g_mutex_unlock(&g_jars_lock);
}
