// The per-site cookie jars: the document.cookie text of a page, read from
// its site's jar file, and the jars held in memory for transfers.
#include <string.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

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
// Every jar file is held in memory as its cookie lines, in the form libcurl
// writes them, keyed by domain, path and name. The jar is read from its
// file once, on the first transfer that uses it, through libcurl, so that
// it holds only what libcurl takes.
//
// No two running transfers ever work on one libcurl cookie table: libcurl
// builds a request's Cookie line from a list linked through the stored
// cookies themselves and walks that list after it let go of a shared
// table's lock, so two transfers sending from one shared table at once
// break each other's lists (and crash). Each transfer therefore gets a
// table of its own, filled from the jar when it starts; when it ends, the
// cookies it added, changed or dropped (set by the server, deleted,
// expired) are applied to the jar, each only where no other transfer
// changed that cookie meanwhile, so concurrent transfers lose none of each
// other's cookies. A transfer that received a Set-Cookie writes the jar to
// its file (temporary name and rename, 0600) when that changed it.

struct kx_cookie_jar {
  char *path;
  GMutex lock;  // over the lines and the file
  std::vector<std::string> order;  // keys, oldest first
  std::unordered_map<std::string, std::string> lines;  // key -> jar line
};

// What one transfer was given of a jar.
struct kx_cookie_copy {
  kx_cookie_jar *jar;
  std::unordered_map<std::string, std::string> lines;  // key -> line as handed over
};

static GMutex g_jars_lock;
static GHashTable *g_jars = NULL;  // path -> kx_cookie_jar*, owned

// The key of a cookie line: its domain (lower case; a leading dot, which
// also lets subdomains have it, is kept), path and name; "" for a line
// that is no cookie.
static std::string cookie_key(const char *line) {
  size_t length = strlen(line);
  jar_line_kind kind = jar_line(line, length);
  if (kind != JAR_COOKIE && kind != JAR_HTTP_ONLY) return "";
  if (kind == JAR_HTTP_ONLY) line += sizeof k_http_only - 1;
  char **f = g_strsplit(line, "\t", 7);
  char *lower = g_ascii_strdown(f[0], -1);
  std::string key = std::string(lower) + '\t' + f[2] + '\t' + f[5];
  g_free(lower);
  g_strfreev(f);
  return key;
}

// The cookie lines of a handle's own table, by key.
static std::unordered_map<std::string, std::string> handle_lines(CURL *handle) {
  std::unordered_map<std::string, std::string> out;
  curl_slist *list = NULL;
  if (curl_easy_getinfo(handle, CURLINFO_COOKIELIST, &list) != CURLE_OK) return out;
  for (curl_slist *l = list; l; l = l->next) {
    if (!l->data || strpbrk(l->data, "\r\n")) continue;
    std::string key = cookie_key(l->data);
    if (!key.empty()) out[key] = l->data;
  }
  curl_slist_free_all(list);
  return out;
}

// Sets the jar's line of `key` (a new key goes last); the caller holds the lock.
static void jar_set(kx_cookie_jar *jar, const std::string &key, const std::string &line) {
  auto it = jar->lines.find(key);
  if (it == jar->lines.end()) jar->order.push_back(key);
  jar->lines[key] = line;
}

static void jar_remove(kx_cookie_jar *jar, const std::string &key) {
  if (!jar->lines.erase(key)) return;
  for (auto it = jar->order.begin(); it != jar->order.end(); ++it)
    if (*it == key) {
      jar->order.erase(it);
      break;
    }
}

static void jar_free(gpointer data) {
  kx_cookie_jar *jar = (kx_cookie_jar *)data;
  g_mutex_clear(&jar->lock);
  g_free(jar->path);
  delete jar;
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

// Reads the file's cookie lines through a short-lived handle, so the jar
// holds them as libcurl took them; damaged lines are skipped and counted in
// one warning.
static void jar_load(kx_cookie_jar *jar) {
  size_t length = 0;
  char *text = kx_state_file_read(jar->path, &length);
  if (!text) return;
  kx_net_curl_ready();
  CURL *h = curl_easy_init();
  if (h) {
    jar_feed feed = {h, 0, 0};
    jar_lines(text, length, feed_line, &feed);
    if (feed.damaged)
      g_warning("cookies: %s: %d damaged line%s skipped (the first is line %d)", jar->path,
                feed.damaged, feed.damaged == 1 ? "" : "s", feed.first_line);
    curl_slist *list = NULL;
    if (curl_easy_getinfo(h, CURLINFO_COOKIELIST, &list) == CURLE_OK) {
      for (curl_slist *l = list; l; l = l->next) {
        if (!l->data || strpbrk(l->data, "\r\n")) continue;
        std::string key = cookie_key(l->data);
        if (!key.empty()) jar_set(jar, key, l->data);
      }
    }
    curl_slist_free_all(list);
    curl_easy_cleanup(h);
  }
  g_free(text);
}

kx_cookie_jar *kx_net_cookie_jar_get(const char *path) {
  if (!path || !*path) return NULL;
  g_mutex_lock(&g_jars_lock);
  if (!g_jars) g_jars = g_hash_table_new_full(g_str_hash, g_str_equal, NULL, jar_free);
  kx_cookie_jar *jar = (kx_cookie_jar *)g_hash_table_lookup(g_jars, path);
  if (!jar) {
    jar = new kx_cookie_jar();
    g_mutex_init(&jar->lock);
    jar->path = g_strdup(path);
    // Loaded under the table's lock, so no transfer sees a half-read jar.
    jar_load(jar);
    g_hash_table_insert(g_jars, jar->path, jar);
  }
  g_mutex_unlock(&g_jars_lock);
  return jar;
}

char *kx_net_cookie_jar_header(kx_cookie_jar *jar, const char *url) {
  if (!jar || !url) return NULL;
  kx_url_parts *parts = kx_url_parts_new(url);
  if (!parts || !*parts->hostname) {
    kx_url_parts_free(parts);
    return NULL;
  }
  const char *path = *parts->pathname ? parts->pathname : "/";
  int secure = g_ascii_strcasecmp(parts->protocol, "https:") == 0;
  gint64 now = g_get_real_time() / G_USEC_PER_SEC;
  std::vector<std::string> sent;  // "name=value\x1fpath\x1fdomain", sorted below
  g_mutex_lock(&jar->lock);
  for (const std::string &key : jar->order) {
    const std::string &line = jar->lines[key];
    const char *l = line.c_str();
    if (jar_line(l, line.size()) == JAR_HTTP_ONLY) l += sizeof k_http_only - 1;
    char **f = g_strsplit(l, "\t", 7);
    if (g_strv_length(f) == 7 && domain_matches(f[0], parts->hostname) && path_matches(f[2], path) &&
        (secure || g_ascii_strcasecmp(f[3], "TRUE") != 0)) {
      gint64 expiry = g_ascii_strtoll(f[4], NULL, 10);
      if (expiry == 0 || expiry >= now)
        sent.push_back(std::string(f[5]) + "=" + f[6] + '\x1f' + f[2] + '\x1f' + f[0]);
    }
    g_strfreev(f);
  }
  g_mutex_unlock(&jar->lock);
  kx_url_parts_free(parts);
  if (sent.empty()) return NULL;
  std::sort(sent.begin(), sent.end());
  GString *out = g_string_new(NULL);
  for (const std::string &c : sent) {
    if (out->len) g_string_append(out, "; ");
    g_string_append_len(out, c.data(), (gssize)c.find('\x1f'));
  }
  return g_string_free(out, FALSE);
}

kx_cookie_copy *kx_net_cookie_jar_begin(kx_cookie_jar *jar, CURL *handle) {
  if (!jar || !handle) return NULL;
  kx_cookie_copy *copy = new kx_cookie_copy();
  copy->jar = jar;
  std::vector<std::string> lines;
  g_mutex_lock(&jar->lock);
  lines.reserve(jar->order.size());
  for (const std::string &key : jar->order) {
    const std::string &line = jar->lines[key];
    lines.push_back(line);
    copy->lines[key] = line;
  }
  g_mutex_unlock(&jar->lock);
  // In the jar's order, so that cookies libcurl sorts alike go in the order
  // they were set.
  for (const std::string &line : lines) curl_easy_setopt(handle, CURLOPT_COOKIELIST, line.c_str());
  // An empty file name switches the cookie engine on also for an empty jar;
  // it reads no file.
  curl_easy_setopt(handle, CURLOPT_COOKIEFILE, "");
  return copy;
}

// Writes the jar's lines to its file; the caller holds the jar's lock.
static void jar_write(kx_cookie_jar *jar) {
  GString *out = g_string_new("# Netscape HTTP Cookie File\n");
  for (const std::string &key : jar->order) {
    g_string_append(out, jar->lines[key].c_str());
    g_string_append_c(out, '\n');
  }
  GError *err = NULL;
  int written = g_file_set_contents_full(jar->path, out->str, (gssize)out->len,
                                         G_FILE_SET_CONTENTS_CONSISTENT, 0600, &err);
  if (!written && g_error_matches(err, G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
    // The folder was removed while the browser ran: made again, 0700.
    g_clear_error(&err);
    char *folder = g_path_get_dirname(jar->path);
    g_mkdir_with_parents(folder, 0700);
    g_free(folder);
    written = g_file_set_contents_full(jar->path, out->str, (gssize)out->len,
                                       G_FILE_SET_CONTENTS_CONSISTENT, 0600, &err);
  }
  if (!written) {
    kx_net_log("state", "failed to write %s: %s", jar->path, err->message);
    g_error_free(err);
  }
  g_string_free(out, TRUE);
}

void kx_net_cookie_jar_sync(kx_cookie_copy *copy, CURL *handle, int save) {
  if (!copy || !handle) return;
  std::unordered_map<std::string, std::string> after = handle_lines(handle);
  kx_cookie_jar *jar = copy->jar;
  int changed = 0;
  g_mutex_lock(&jar->lock);
  // Cookies the transfer dropped (deleted or expired), unless another
  // transfer set them again meanwhile.
  for (const auto &was : copy->lines) {
    if (after.count(was.first)) continue;
    auto now = jar->lines.find(was.first);
    if (now != jar->lines.end() && now->second == was.second) {
      jar_remove(jar, was.first);
      changed = 1;
    }
  }
  // Cookies the transfer added or changed.
  for (const auto &is : after) {
    auto was = copy->lines.find(is.first);
    if (was != copy->lines.end() && was->second == is.second) continue;
    auto now = jar->lines.find(is.first);
    if (now != jar->lines.end() && now->second == is.second) continue;
    jar_set(jar, is.first, is.second);
    changed = 1;
  }
  if (changed && save) jar_write(jar);
  g_mutex_unlock(&jar->lock);
  copy->lines = std::move(after);
}

void kx_net_cookie_jar_end(kx_cookie_copy *copy, CURL *handle, int keep, int save) {
  if (!copy) return;
  if (keep) kx_net_cookie_jar_sync(copy, handle, save);
  // The handle's own table goes with the transfer.
  if (handle) curl_easy_setopt(handle, CURLOPT_COOKIEFILE, NULL);
  delete copy;
}

void kx_net_cookie_jar_save(kx_cookie_jar *jar) {
  if (!jar) return;
  g_mutex_lock(&jar->lock);
  jar_write(jar);
  g_mutex_unlock(&jar->lock);
}

void kx_net_cookie_jars_free(void) {
  g_mutex_lock(&g_jars_lock);
  g_clear_pointer(&g_jars, g_hash_table_destroy);
  g_mutex_unlock(&g_jars_lock);
}
