// The document.cookie text of a page, read from its site's cookie jar.
#include <string.h>

#include "net/net_internal.h"

// ---------------------------------------------------------------------------
// Jar lines
// ---------------------------------------------------------------------------
//
// A jar holds the lines libcurl writes: seven fields separated by tabs
// (domain, include-subdomains flag, path, secure flag, expiry in seconds,
// name, value), "#HttpOnly_" before the domain of an HttpOnly cookie, and
// comment lines without tabs; every line ends with a line feed. A line
// that is none of these was damaged on disk: it is skipped, and the lines
// after it still count.

enum jar_line_kind { JAR_BLANK, JAR_COMMENT, JAR_COOKIE, JAR_HTTP_ONLY, JAR_DAMAGED };

static const char k_http_only[] = "#HttpOnly_";

static int is_flag(const char *field, size_t length) {
  return (length == 4 && g_ascii_strncasecmp(field, "TRUE", 4) == 0) ||
         (length == 5 && g_ascii_strncasecmp(field, "FALSE", 5) == 0);
}

// The kind of one line of a jar: `length` bytes without the line feed.
static jar_line_kind jar_line(const char *line, size_t length) {
  if (length && line[length - 1] == '\r') length--;
  if (!length) return JAR_BLANK;
  for (size_t i = 0; i < length; i++) {
    unsigned char c = (unsigned char)line[i];
    if ((c < 0x20 && c != '\t') || c == 0x7f) return JAR_DAMAGED;
  }
  jar_line_kind kind = JAR_COOKIE;
  const char *p = line, *end = line + length;
  if (line[0] == '#') {
    if (length < sizeof k_http_only - 1 || memcmp(line, k_http_only, sizeof k_http_only - 1) != 0)
      return memchr(line, '\t', length) ? JAR_DAMAGED : JAR_COMMENT;
    kind = JAR_HTTP_ONLY;
    p += sizeof k_http_only - 1;
  }
  const char *field[7];
  size_t field_length[7];
  int count = 0;
  for (;;) {
    const char *tab = (const char *)memchr(p, '\t', (size_t)(end - p));
    if (count == 7) return JAR_DAMAGED;  // a tab in the value: libcurl never writes one
    field[count] = p;
    field_length[count++] = tab ? (size_t)(tab - p) : (size_t)(end - p);
    if (!tab) break;
    p = tab + 1;
  }
  if (count != 7 || field_length[0] == 0) return JAR_DAMAGED;
  for (size_t i = 0; i < field_length[0]; i++)
    if ((unsigned char)field[0][i] <= ' ' || (unsigned char)field[0][i] >= 0x7f)
      return JAR_DAMAGED;
  if (!is_flag(field[1], field_length[1]) || !is_flag(field[3], field_length[3]))
    return JAR_DAMAGED;
  if (field_length[2] == 0 || field[2][0] != '/') return JAR_DAMAGED;
  if (field_length[4] == 0 || field_length[4] > 20) return JAR_DAMAGED;
  for (size_t i = 0; i < field_length[4]; i++)
    if (!g_ascii_isdigit(field[4][i])) return JAR_DAMAGED;
  return kind;
}

// Calls `each(line, kind, number, data)` for every line of a jar's bytes,
// the line a NUL-terminated copy without its line end. A last line without
// its line feed was cut short and counts as damaged.
static void jar_lines(const char *bytes, size_t length,
                      void (*each)(char *line, jar_line_kind kind, int number, void *data),
                      void *data) {
  const char *p = bytes, *end = bytes + length;
  for (int number = 1; p < end; number++) {
    const char *lf = (const char *)memchr(p, '\n', (size_t)(end - p));
    size_t n = lf ? (size_t)(lf - p) : (size_t)(end - p);
    jar_line_kind kind = lf ? jar_line(p, n) : JAR_DAMAGED;
    if (n && p[n - 1] == '\r') n--;
    char *line = g_strndup(p, n);  // no NUL inside: such a line is damaged
    each(line, kind, number, data);
    g_free(line);
    if (!lf) break;
    p = lf + 1;
  }
}

static int domain_matches(const char *domain, const char *host) {
  if (domain[0] == '.') {
    size_t dl = strlen(domain), hl = strlen(host);
    if (hl >= dl && g_ascii_strcasecmp(host + hl - dl, domain) == 0) return 1;
    return g_ascii_strcasecmp(host, domain + 1) == 0;
  }
  return g_ascii_strcasecmp(domain, host) == 0;
}

static int path_matches(const char *cookie_path, const char *path) {
  size_t n = strlen(cookie_path);
  if (n == 0) return 1;
  if (strncmp(path, cookie_path, n) != 0) return 0;
  return path[n] == 0 || path[n] == '/' || cookie_path[n - 1] == '/';
}

struct script_cookies {
  const kx_url_parts *parts;
  const char *path;
  int secure;
  gint64 now;
  GString *out;
};

static void add_script_cookie(char *line, jar_line_kind kind, int, void *data) {
  script_cookies *c = (script_cookies *)data;
  // HttpOnly cookies are never shown to scripts.
  if (kind != JAR_COOKIE) return;
  char **f = g_strsplit(line, "\t", 7);
  if (domain_matches(f[0], c->parts->hostname) && path_matches(f[2], c->path) &&
      (c->secure || g_ascii_strcasecmp(f[3], "TRUE") != 0)) {
    gint64 expiry = g_ascii_strtoll(f[4], NULL, 10);
    if ((expiry == 0 || expiry >= c->now) && *f[5])
      g_string_append_printf(c->out, "%s%s=%s", c->out->len ? "; " : "", f[5], f[6]);
  }
  g_strfreev(f);
}

char *kx_net_cookies_for_js(const char *url) {
  kx_url_parts *parts = kx_url_parts_new(url);
  if (!parts) return NULL;
  if (!*parts->hostname) {
    kx_url_parts_free(parts);
    return NULL;
  }
  char *site = kx_url_site_from(url);
  char *text = NULL;
  size_t length = 0;
  if (site && *site) {
    char *jar = kx_net_cookie_path_for_partition(site);
    text = kx_state_file_read(jar, &length);
    g_free(jar);
  }
  g_free(site);
  GString *out = NULL;
  if (text) {
    script_cookies c = {parts, *parts->pathname ? parts->pathname : "/",
                        g_ascii_strcasecmp(parts->protocol, "https:") == 0,
                        g_get_real_time() / G_USEC_PER_SEC, g_string_new(NULL)};
    jar_lines(text, length, add_script_cookie, &c);
    out = c.out;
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

struct jar_feed {
  CURL *handle;
  int damaged;     // damaged lines skipped
  int first_line;  // number of the first of them
};

static void feed_line(char *line, jar_line_kind kind, int number, void *data) {
  jar_feed *feed = (jar_feed *)data;
  if (kind == JAR_COOKIE || kind == JAR_HTTP_ONLY) {
    curl_easy_setopt(feed->handle, CURLOPT_COOKIELIST, line);
  } else if (kind == JAR_DAMAGED && !feed->damaged++) {
    feed->first_line = number;
  }
}

// Feeds the file's cookie lines into the jar's share through a short-lived
// handle; damaged lines are skipped and counted in one warning.
static void jar_load(kx_cookie_jar *jar) {
  size_t length = 0;
  char *text = kx_state_file_read(jar->path, &length);
  if (!text) return;
  kx_net_curl_ready();
  CURL *h = curl_easy_init();
  if (h && curl_easy_setopt(h, CURLOPT_SHARE, jar->share) == CURLE_OK) {
    jar_feed feed = {h, 0, 0};
    jar_lines(text, length, feed_line, &feed);
    if (feed.damaged)
      g_warning("cookies: %s: %d damaged line%s skipped (the first is line %d)", jar->path,
                feed.damaged, feed.damaged == 1 ? "" : "s", feed.first_line);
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
