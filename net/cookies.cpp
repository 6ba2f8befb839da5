// The per-site cookie jars: held in memory for the transfers and the
// page scripts of each site, read from the jar file on first use and
// written back in batches by a thread of their own.
#include <string.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/kx_core.h"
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

// ---------------------------------------------------------------------------
// In-memory cookie jars
// ---------------------------------------------------------------------------
//
// Every jar file is held in memory as its cookie lines, in the form libcurl
// writes them, keyed by domain, path and name. The jar is read from its
// file once, on the first transfer or script that uses it, through
// libcurl, so that it holds only what libcurl takes.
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
// other's cookies.
//
// A jar that changed is written to its file (temporary name and rename,
// 0600, through a symbolic link) by the writer thread one batch delay
// after its first change since the last write, and at shutdown: never on a
// transfer's thread, and once for all the answers of a batch. A crash
// loses at most the changes of the last batch. The file's first line says
// how many cookie lines follow, so that a file cut short at a line end is
// told from a whole one.

static const char k_title[] = "# Netscape HTTP Cookie File";

struct kx_cookie_jar {
  char *path;
  GMutex lock;        // over the lines and the flags
  GMutex write_lock;  // one write of the file at a time, in the order taken
  std::vector<std::string> order;  // keys, oldest first
  std::unordered_map<std::string, std::string> lines;  // key -> jar line
  int dirty;      // changed since the file was last written
  int keep_file;  // the file is there but could not be read: never written over
};

// What one transfer was given of a jar.
struct kx_cookie_copy {
  kx_cookie_jar *jar;
  std::unordered_map<std::string, std::string> lines;  // key -> line as handed over
};

static GMutex g_jars_lock;
static GHashTable *g_jars = NULL;  // path -> kx_cookie_jar*, owned

// The writer thread: it sleeps until a write is due, then writes every
// jar that changed.
static GMutex g_writer_lock;
static GCond g_writer_cond;
static GThread *g_writer = NULL;
static int g_writer_stop = 0;
static gint64 g_writer_due = 0;  // monotonic time of the next write; 0 when none is due
static int g_write_delay_ms = 1000;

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
  g_mutex_clear(&jar->write_lock);
  g_free(jar->path);
  delete jar;
}

static void jars_flush(void);

static gpointer writer_main(gpointer) {
  g_mutex_lock(&g_writer_lock);
  while (!g_writer_stop) {
    if (!g_writer_due) {
      g_cond_wait(&g_writer_cond, &g_writer_lock);
    } else if (g_get_monotonic_time() < g_writer_due) {
      g_cond_wait_until(&g_writer_cond, &g_writer_lock, g_writer_due);
    } else {
      g_writer_due = 0;
      g_mutex_unlock(&g_writer_lock);
      jars_flush();
      g_mutex_lock(&g_writer_lock);
    }
  }
  g_mutex_unlock(&g_writer_lock);
  return NULL;
}

// Marks the jar for the next batch write; the caller holds the jar's lock.
// The first change after a write sets when the batch is written; later
// ones join it.
static void jar_changed(kx_cookie_jar *jar) {
  jar->dirty = 1;
  g_mutex_lock(&g_writer_lock);
  if (!g_writer_due) g_writer_due = g_get_monotonic_time() + (gint64)g_write_delay_ms * 1000;
  if (!g_writer && !g_writer_stop) g_writer = g_thread_new("kx-cookie-writer", writer_main, NULL);
  g_cond_signal(&g_writer_cond);
  g_mutex_unlock(&g_writer_lock);
}

// The jar's file text: the title with the number of cookie lines, then the
// lines. The caller holds the jar's lock.
static GString *jar_text(kx_cookie_jar *jar) {
  size_t count = jar->order.size();
  GString *out = g_string_new(NULL);
  g_string_append_printf(out, "%s, %zu cookie%s\n", k_title, count, count == 1 ? "" : "s");
  for (const std::string &key : jar->order) {
    g_string_append(out, jar->lines[key].c_str());
    g_string_append_c(out, '\n');
  }
  return out;
}

// Writes the jar's file when it changed since its last write (with `force`
// 1 also when not). A failed write keeps the jar marked, so that the next
// batch tries again with everything; the file is named once.
static void jar_write(kx_cookie_jar *jar, int force) {
  g_mutex_lock(&jar->write_lock);
  g_mutex_lock(&jar->lock);
  if ((!jar->dirty && !force) || jar->keep_file) {
    g_mutex_unlock(&jar->lock);
    g_mutex_unlock(&jar->write_lock);
    return;
  }
  GString *out = jar_text(jar);
  jar->dirty = 0;
  g_mutex_unlock(&jar->lock);
  GError *err = NULL;
  if (!kx_state_file_write(jar->path, out->str, out->len, &err)) {
    g_mutex_lock(&jar->lock);
    jar->dirty = 1;
    g_mutex_unlock(&jar->lock);
    if (kx_state_name_once("write", jar->path))
      g_warning("cookies: failed to write %s: %s; the site's new cookies are kept in memory only",
                jar->path, err->message);
    else
      kx_net_log("state", "failed to write %s: %s", jar->path, err->message);
    g_error_free(err);
  }
  g_mutex_unlock(&jar->write_lock);
  g_string_free(out, TRUE);
}

// Writes every jar that changed, on the calling thread.
static void jars_flush(void) {
  std::vector<kx_cookie_jar *> jars;
  g_mutex_lock(&g_jars_lock);
  if (g_jars) {
    GHashTableIter it;
    gpointer value;
    g_hash_table_iter_init(&it, g_jars);
    while (g_hash_table_iter_next(&it, NULL, &value)) jars.push_back((kx_cookie_jar *)value);
  }
  g_mutex_unlock(&g_jars_lock);
  // Jars are freed only after the writer thread was joined.
  for (kx_cookie_jar *jar : jars) jar_write(jar, 0);
}

struct jar_feed {
  CURL *handle;
  int damaged;     // damaged lines skipped
  int first_line;  // number of the first of them
  int cookie_lines;  // lines that were cookies, or damaged
  long count;      // cookie lines the title says follow; -1 when it says none
};

static void feed_line(char *line, jar_line_kind kind, int number, void *data) {
  jar_feed *feed = (jar_feed *)data;
  if (number == 1 && kind == JAR_COMMENT) {
    feed->count = kx_state_header_count(line, strlen(line), k_title);
    if (feed->count == -2 && !feed->damaged++) feed->first_line = number;
  } else if (kind == JAR_COOKIE || kind == JAR_HTTP_ONLY) {
    curl_easy_setopt(feed->handle, CURLOPT_COOKIELIST, line);
    feed->cookie_lines++;
  } else if (kind == JAR_DAMAGED) {
    feed->cookie_lines++;
    if (!feed->damaged++) feed->first_line = number;
  }
}

// Reads the file's cookie lines through a short-lived handle, so the jar
// holds them as libcurl took them. Damaged lines are skipped, and with the
// lines a file cut short lost, named in one warning. A file that is there
// but cannot be read is named once and never written over.
static void jar_load(kx_cookie_jar *jar) {
  gchar *text = NULL;
  gsize length = 0;
  GError *err = NULL;
  if (!g_file_get_contents(jar->path, &text, &length, &err)) {
    if (!g_error_matches(err, G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
      jar->keep_file = 1;
      if (kx_state_name_once("read", jar->path))
        g_warning("cookies: failed to read %s: %s; the site's cookies are kept in memory only and "
                  "the file is not written over",
                  jar->path, err->message);
    }
    g_clear_error(&err);
    return;
  }
  kx_net_curl_ready();
  CURL *h = curl_easy_init();
  if (h) {
    jar_feed feed = {h, 0, 0, 0, -1};
    jar_lines(text, length, feed_line, &feed);
    long missing = feed.count > feed.cookie_lines ? feed.count - feed.cookie_lines : 0;
    if (feed.damaged || missing) {
      char *what = feed.damaged ? g_strdup_printf("%d damaged line%s skipped (the first is line %d)",
                                                  feed.damaged, feed.damaged == 1 ? "" : "s",
                                                  feed.first_line)
                                : NULL;
      char *cut = missing ? g_strdup_printf("%ld of its %ld cookie lines missing (the file was "
                                            "cut short)", missing, feed.count)
                          : NULL;
      g_warning("cookies: %s: %s%s%s", jar->path, what ? what : "", what && cut ? "; " : "",
                cut ? cut : "");
      g_free(what);
      g_free(cut);
    }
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
    g_mutex_init(&jar->write_lock);
    jar->path = g_strdup(path);
    // Loaded under the table's lock, so no transfer sees a half-read jar.
    jar_load(jar);
    g_hash_table_insert(g_jars, jar->path, jar);
  }
  g_mutex_unlock(&g_jars_lock);
  return jar;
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

kx_cookie_copy *kx_net_cookie_jar_begin_empty(kx_cookie_jar *jar, CURL *handle) {
  if (!jar || !handle) return NULL;
  kx_cookie_copy *copy = new kx_cookie_copy();
  copy->jar = jar;
  curl_easy_setopt(handle, CURLOPT_COOKIEFILE, "");
  return copy;
}

void kx_net_cookie_jar_sync(kx_cookie_copy *copy, CURL *handle, int save) {
  if (!copy || !handle) return;
  std::unordered_map<std::string, std::string> after = handle_lines(handle);
  kx_cookie_jar *jar = copy->jar;
  int changed = 0;
  g_mutex_lock(&jar->lock);
  // Cookies the transfer dropped (deleted or expired), unless another
  // transfer or a script set them again meanwhile.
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
  if (changed && save) jar_changed(jar);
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
  if (jar) jar_write(jar, 1);
}

void kx_net_cookie_jars_flush(void) { jars_flush(); }

int kx_net_cookie_write_delay(int ms) {
  g_mutex_lock(&g_writer_lock);
  int was = g_write_delay_ms;
  if (ms >= 0) g_write_delay_ms = ms;
  g_mutex_unlock(&g_writer_lock);
  return was;
}

void kx_net_cookie_jars_free(void) {
  // The writer thread goes first: it may be writing a jar.
  g_mutex_lock(&g_writer_lock);
  GThread *writer = g_writer;
  g_writer_stop = 1;
  g_cond_signal(&g_writer_cond);
  g_mutex_unlock(&g_writer_lock);
  if (writer) g_thread_join(writer);
  jars_flush();
  g_mutex_lock(&g_jars_lock);
  g_clear_pointer(&g_jars, g_hash_table_destroy);
  g_mutex_unlock(&g_jars_lock);
  g_mutex_lock(&g_writer_lock);
  g_writer = NULL;
  g_writer_stop = 0;
  g_writer_due = 0;
  g_mutex_unlock(&g_writer_lock);
}

// ---------------------------------------------------------------------------
// Page scripts' cookies (document.cookie)
// ---------------------------------------------------------------------------
//
// A page's script reads and writes the jar its requests use, at the moment
// it asks: what the page's own fetches set is seen at once, and what a
// script writes goes with the next request and to the file with the next
// batch. A script never sees an HttpOnly cookie, never sets one and never
// replaces one.

// The jar a document at `url` of the page `page` uses, or NULL: the page's
// site's (a top-level document's own), when the cookie policy gives `url`
// cookies there. Only http(s) documents of http(s) pages have one.
static kx_cookie_jar *script_jar(const char *url, const char *page) {
  if (!kx_url_is_http_or_https(url) || (page && !kx_url_is_http_or_https(page))) return NULL;
  int32_t policy = kx_config_get()->cookie_policy;
  if (policy == KX_COOKIE_NEVER) return NULL;
  if (page && policy == KX_COOKIE_FIRST_PARTY && !kx_url_is_same_site(url, page)) return NULL;
  const char *source = page ? page : url;
  char *key = kx_url_site_from(source);
  if (!key || !*key) {
    g_free(key);
    key = kx_url_origin_from(source);
  }
  kx_cookie_jar *jar = NULL;
  if (key && *key) {
    char *path = kx_net_cookie_path_for_partition(key);
    jar = kx_net_cookie_jar_get(path);
    g_free(path);
  }
  g_free(key);
  return jar;
}

static int domain_matches(const char *domain, const char *host) {
  if (domain[0] == '.') {
    size_t dl = strlen(domain), hl = strlen(host);
    if (hl >= dl && g_ascii_strcasecmp(host + hl - dl, domain) == 0) return 1;
    return g_ascii_strcasecmp(host, domain + 1) == 0;
  }
  return g_ascii_strcasecmp(domain, host) == 0;
}

// A cookie path matches the request path and the paths below it; a
// trailing "/" of the cookie path does not count (as libcurl matches).
static int path_matches(const char *cookie_path, const char *path) {
  size_t n = strlen(cookie_path);
  if (n > 1 && cookie_path[n - 1] == '/') n--;
  if (strncmp(path, cookie_path, n) != 0) return 0;
  return path[n] == 0 || path[n] == '/' || cookie_path[n - 1] == '/';
}

// One cookie of a jar that a request to a URL carries.
struct matched_cookie {
  std::string pair;    // "name=value"
  std::string path;
  std::string domain;
};

// The cookies of `jar` that a request to `url` carries, in the jar's
// order: unexpired, matching the URL's host and path, Secure ones only
// over https, HttpOnly ones only when `http_only` is 1. Empty for a URL
// without a host.
static std::vector<matched_cookie> jar_matching(kx_cookie_jar *jar, const char *url, int http_only) {
  std::vector<matched_cookie> out;
  kx_url_parts *parts = kx_url_parts_new(url);
  if (!parts || !*parts->hostname) {
    kx_url_parts_free(parts);
    return out;
  }
  const char *path = *parts->pathname ? parts->pathname : "/";
  int secure = g_ascii_strcasecmp(parts->protocol, "https:") == 0;
  gint64 now = g_get_real_time() / G_USEC_PER_SEC;
  g_mutex_lock(&jar->lock);
  for (const std::string &key : jar->order) {
    const std::string &line = jar->lines[key];
    const char *l = line.c_str();
    int kind = jar_line(l, line.size());
    if (kind == JAR_HTTP_ONLY) {
      if (!http_only) continue;
      l += sizeof k_http_only - 1;
    } else if (kind != JAR_COOKIE) {
      continue;
    }
    char **f = g_strsplit(l, "\t", 7);
    if (g_strv_length(f) == 7) {
      gint64 expiry = g_ascii_strtoll(f[4], NULL, 10);
      if (*f[5] && domain_matches(f[0], parts->hostname) && path_matches(f[2], path) &&
          (secure || g_ascii_strcasecmp(f[3], "TRUE") != 0) && (expiry == 0 || expiry >= now))
        out.push_back({std::string(f[5]).append(1, '=').append(f[6]), f[2], f[0]});
    }
    g_strfreev(f);
  }
  g_mutex_unlock(&jar->lock);
  kx_url_parts_free(parts);
  return out;
}

static char *joined_pairs(const std::vector<matched_cookie> &cookies) {
  if (cookies.empty()) return NULL;
  GString *out = g_string_new(NULL);
  for (const matched_cookie &c : cookies) {
    if (out->len) g_string_append(out, "; ");
    g_string_append(out, c.pair.c_str());
  }
  return g_string_free(out, FALSE);
}

char *kx_net_cookie_jar_header(kx_cookie_jar *jar, const char *url) {
  if (!jar || !url) return NULL;
  std::vector<matched_cookie> sent = jar_matching(jar, url, 1);
  // A fixed order, whatever order the jar learnt them in.
  std::sort(sent.begin(), sent.end(), [](const matched_cookie &a, const matched_cookie &b) {
    if (a.pair != b.pair) return a.pair < b.pair;
    if (a.path != b.path) return a.path < b.path;
    return a.domain < b.domain;
  });
  return joined_pairs(sent);
}

char *kx_net_script_cookies(const char *url, const char *page) {
  kx_cookie_jar *jar = script_jar(url, page);
  if (!jar) return NULL;
  // HttpOnly cookies are never shown to scripts.
  std::vector<matched_cookie> shown = jar_matching(jar, url, 0);
  // Longer paths first, then in the order the cookies were first set, as
  // requests send them.
  std::stable_sort(shown.begin(), shown.end(), [](const matched_cookie &a, const matched_cookie &b) {
    return a.path.size() > b.path.size();
  });
  return joined_pairs(shown);
}

char *kx_net_cookies_for_js(const char *url) { return kx_net_script_cookies(url, NULL); }

namespace {

// The attributes of one cookie line a script wrote.
struct script_cookie {
  std::string name, value, domain, path;
  int has_domain = 0, secure = 0, http_only = 0;
  int has_max_age = 0, has_expires = 0;
  gint64 max_age = 0, expires = 0;
};

std::string trimmed(const char *start, const char *end) {
  while (start < end && (*start == ' ' || *start == '\t')) start++;
  while (end > start && (end[-1] == ' ' || end[-1] == '\t')) end--;
  return std::string(start, (size_t)(end - start));
}

int has_control(const std::string &s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return 1;
  return 0;
}

// Parses "name=value; attribute=value; ..." as a Set-Cookie value is read.
// 0 for a line that holds no cookie (no "=" in its first part, an empty
// name, control characters).
int parse_script_cookie(const char *text, script_cookie *c) {
  const char *semi = strchr(text, ';');
  const char *pair_end = semi ? semi : text + strlen(text);
  const char *eq = (const char *)memchr(text, '=', (size_t)(pair_end - text));
  if (!eq) return 0;
  c->name = trimmed(text, eq);
  c->value = trimmed(eq + 1, pair_end);
  if (c->name.empty() || has_control(c->name) || has_control(c->value)) return 0;
  for (const char *p = semi; p && *p;) {
    p++;  // past the ";"
    const char *stop = strchr(p, ';');
    if (!stop) stop = p + strlen(p);
    const char *aeq = (const char *)memchr(p, '=', (size_t)(stop - p));
    std::string name = trimmed(p, aeq ? aeq : stop);
    std::string value = aeq ? trimmed(aeq + 1, stop) : "";
    const char *n = name.c_str();
    if (value.size() > 1024 || has_control(value)) {
      // An attribute too long or holding control characters is ignored.
    } else if (!g_ascii_strcasecmp(n, "expires")) {
      time_t t = curl_getdate(value.c_str(), NULL);
      if (t != (time_t)-1) {
        c->has_expires = 1;
        c->expires = (gint64)t;
      }
    } else if (!g_ascii_strcasecmp(n, "max-age")) {
      const char *v = value.c_str();
      const char *digits = v[0] == '-' ? v + 1 : v;
      if (*digits && strspn(digits, "0123456789") == strlen(digits)) {
        c->has_max_age = 1;
        guint64 age = g_ascii_strtoull(digits, NULL, 10);
        c->max_age = v[0] == '-' ? -1 : (gint64)MIN(age, (guint64)G_MAXINT32 * 1000);
      }
    } else if (!g_ascii_strcasecmp(n, "domain")) {
      std::string d = value[0] == '.' ? value.substr(1) : value;
      if (!d.empty()) {
        char *lower = g_ascii_strdown(d.c_str(), -1);
        c->domain = lower;
        g_free(lower);
        c->has_domain = 1;
      }
    } else if (!g_ascii_strcasecmp(n, "path")) {
      c->path = value[0] == '/' ? value : "";
    } else if (!g_ascii_strcasecmp(n, "secure")) {
      c->secure = 1;
    } else if (!g_ascii_strcasecmp(n, "httponly")) {
      c->http_only = 1;
    }
    // SameSite, Partitioned, Priority and others: libcurl keeps none of
    // them for an answer's cookie either (every jar is the page's
    // partition already).
    p = stop;
  }
  return 1;
}

// The registrable domain of `url`'s host (the host itself when it has
// none), lower case. Returns owned, or NULL.
char *registrable_domain(const char *url) {
  char *site = kx_url_site_from(url);
  const char *sep = site ? strstr(site, "://") : NULL;
  if (!sep) {
    g_free(site);
    return NULL;
  }
  char *domain = g_ascii_strdown(sep + 3, -1);
  g_free(site);
  char *colon = strrchr(domain, ':');
  if (colon && domain[0] != '[') *colon = 0;
  return domain;
}

int ends_with_label(const std::string &host, const std::string &domain) {
  return host.size() > domain.size() && host[host.size() - domain.size() - 1] == '.' &&
         host.compare(host.size() - domain.size(), domain.size(), domain) == 0;
}

}  // namespace

int kx_net_script_set_cookie(const char *url, const char *page, const char *text) {
  script_cookie c;
  if (!text || strlen(text) > 4096 || !parse_script_cookie(text, &c)) return 0;
  // A script never sets an HttpOnly cookie, nor a Secure one but from a
  // secure page.
  int secure_page = g_ascii_strncasecmp(url ? url : "", "https:", 6) == 0;
  if (c.http_only || (c.secure && !secure_page)) return 0;
  kx_url_parts *parts = kx_url_parts_new(url);
  std::string host, request_path = "/";
  if (parts) {
    char *lower = g_ascii_strdown(parts->hostname, -1);
    host = lower;
    g_free(lower);
    if (*parts->pathname) request_path = parts->pathname;
  }
  kx_url_parts_free(parts);
  if (host.empty()) return 0;
  // The prefixes a name may carry bind what the cookie must be.
  if (!g_ascii_strncasecmp(c.name.c_str(), "__Secure-", 9) && !c.secure) return 0;
  if (!g_ascii_strncasecmp(c.name.c_str(), "__Host-", 7) &&
      (!c.secure || c.has_domain || c.path != "/"))
    return 0;
  // The domain: the host alone, or with a Domain attribute the host's own
  // domain or one above it that is no public suffix (as libcurl decides for
  // an answer's cookie); an IP address only for itself.
  int address = host[0] == '[' || strspn(host.c_str(), "0123456789.") == host.size();
  std::string domain_field = host;
  int tail = 0;
  if (c.has_domain) {
    if (address) {
      if (c.domain != host) return 0;
    } else {
      char *registrable = registrable_domain(url);
      std::string r = registrable ? registrable : host;
      g_free(registrable);
      int inside = c.domain == host || ends_with_label(host, c.domain);
      int below_suffix = c.domain == r || ends_with_label(c.domain, r) || c.domain == host;
      if (!inside || !below_suffix) return 0;
      domain_field.assign(1, '.');
      domain_field += c.domain;
      tail = 1;
    }
  }
  // Without a Path, the request's folder (its path up to and with its last
  // "/"), as libcurl takes it for an answer.
  std::string path = c.path;
  if (path.empty()) path.assign(request_path, 0, request_path.rfind('/') + 1);
  if (path.empty()) path.assign(1, '/');
  gint64 now = g_get_real_time() / G_USEC_PER_SEC;
  gint64 cap = now + (gint64)400 * 24 * 3600;  // as long as libcurl keeps an answer's cookie
  gint64 expiry = 0;
  int remove = 0;
  if (c.has_max_age) {
    if (c.max_age <= 0) remove = 1;
    else expiry = MIN(now + c.max_age, cap);
  } else if (c.has_expires) {
    if (c.expires <= now) remove = 1;
    else expiry = MIN(c.expires, cap);
  }
  char *line = g_strdup_printf("%s\t%s\t%s\t%s\t%" G_GINT64_FORMAT "\t%s\t%s", domain_field.c_str(),
                               tail ? "TRUE" : "FALSE", path.c_str(), c.secure ? "TRUE" : "FALSE",
                               expiry, c.name.c_str(), c.value.c_str());
  int kept = 0;
  std::string key = jar_line(line, strlen(line)) == JAR_COOKIE ? cookie_key(line) : "";
  kx_cookie_jar *jar = key.empty() ? NULL : script_jar(url, page);
  if (jar) {
    g_mutex_lock(&jar->lock);
    auto now_line = jar->lines.find(key);
    int http_only = now_line != jar->lines.end() &&
                    jar_line(now_line->second.data(), now_line->second.size()) == JAR_HTTP_ONLY;
    // From a page that is not secure, a cookie never takes the place of a
    // Secure one of its name that covers it.
    int shadows_secure = 0;
    for (size_t i = 0; !secure_page && !c.secure && i < jar->order.size(); i++) {
      const std::string &other = jar->lines[jar->order[i]];
      if (jar_line(other.data(), other.size()) == JAR_DAMAGED) continue;
      const char *o = other.c_str();
      if (o[0] == '#') o += sizeof k_http_only - 1;
      char **f = g_strsplit(o, "\t", 7);
      const char *od = f[0][0] == '.' ? f[0] + 1 : f[0];
      std::string nd = domain_field[0] == '.' ? domain_field.substr(1) : domain_field;
      if (!g_ascii_strcasecmp(f[3], "TRUE") && c.name == f[5] && !g_ascii_strcasecmp(od, nd.c_str()) &&
          path_matches(f[2], path.c_str()))
        shadows_secure = 1;
      g_strfreev(f);
    }
    if (!http_only && !shadows_secure) {
      kept = 1;
      if (remove) {
        if (now_line != jar->lines.end()) {
          jar_remove(jar, key);
          jar_changed(jar);
        }
      } else if (now_line == jar->lines.end() || now_line->second != line) {
        jar_set(jar, key, line);
        jar_changed(jar);
      }
    }
    g_mutex_unlock(&jar->lock);
  }
  g_free(line);
  return kept;
}
