// The HTTP disk cache: successful GET responses kept between runs, one
// ".meta" text file and one ".body" file per entry, named by the SHA-256 of
// the request URL and the partition key.
//
// The mutex guards the in-memory index (entry sizes, their age order and
// the running total) and the moments when files change their names: opening
// an entry's two files, renaming a finished pair into place and unlinking.
// The file contents are read and written outside it, so a blocking fetch on
// the main thread never waits behind another thread's large write. A pair
// is opened and renamed only under the mutex, so the two descriptors a
// lookup holds always belong to the same store; the size and checksum in
// the ".meta" file catch a pair mixed up by anything else (a crash, another
// process, a damaged disk), and such a pair is removed as a miss.
//
// The index is built by a walk of the whole folder (which also removes old
// and left-over files) on the first use of the cache, not at start-up: a
// run that never looks anything up (a local page) never walks it.
#include <dirent.h>
#include <glib/gstdio.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <curl/curl.h>

#include "core/kx_core.h"
#include "net/net_internal.h"

#define KX_CACHE_MAX_AGE_S ((int64_t)30 * 24 * 3600)
#define KX_CACHE_META_CAP (64 * 1024)

namespace {

struct entry_info {
  int64_t size;   // bytes of both files
  int64_t stamp;  // last use, microseconds since the epoch
};

struct cache_state {
  GMutex lock;
  char *dir;  // NULL before kx_cache_init and after kx_cache_shutdown
  int disabled;
  int indexed;  // the folder was walked into the index since kx_cache_init
  int64_t total;  // sum of entry sizes in the index
  std::unordered_map<std::string, entry_info> entries;  // by 64-digit key
  std::set<std::pair<int64_t, std::string>> by_age;     // (stamp, key), oldest first
};

cache_state g_cache;

}  // namespace

void kx_cache_entry_free(kx_cache_entry *e) {
  if (!e) return;
  g_free(e->final_url);
  g_free(e->content_type);
  g_free(e->cors_allow_origin);
  g_free(e->content_disposition);
  g_free(e->content_security_policy);
  g_free(e->x_frame_options);
  g_free(e->refresh);
  g_free(e->etag);
  g_free(e->last_modified);
  g_free(e->vary);
  g_free(e->vary_check);
  if (e->body) g_byte_array_unref(e->body);
  g_free(e);
}

// ---------------------------------------------------------------------------
// Keys, names and small helpers
// ---------------------------------------------------------------------------

static int has_control_bytes(const char *s) {
  for (const unsigned char *p = (const unsigned char *)s; *p; p++)
    if (*p < 0x20 || *p == 0x7f) return 1;
  return 0;
}

// The URL never holds a byte below 0x20 (such URLs are refused), so the
// 0x1F separator keeps every (URL, partition) pair apart; the key is a
// digest, so no text of either reaches a file name.
static std::string entry_key(const char *url, const char *partition_key) {
  GChecksum *sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, (const guchar *)url, (gssize)strlen(url));
  g_checksum_update(sum, (const guchar *)"\x1f", 1);
  if (partition_key) g_checksum_update(sum, (const guchar *)partition_key, (gssize)strlen(partition_key));
  std::string key = g_checksum_get_string(sum);
  g_checksum_free(sum);
  return key;
}

static std::string sub_dir(const char *dir, const std::string &key) {
  return std::string(dir) + "/" + key.substr(0, 2);
}

static std::string entry_path(const char *dir, const std::string &key, const char *ext) {
  return sub_dir(dir, key) + "/" + key.substr(2) + ext;
}

static int64_t now_seconds(void) { return g_get_real_time() / G_USEC_PER_SEC; }

// A fast 64-bit checksum of the body, kept in the ".meta" file so that a
// body that does not belong to its metadata is never served.
static uint64_t body_check(const guint8 *p, size_t n) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ (uint64_t)n;
  uint64_t lanes[4] = {h, h ^ 0x632BE59BD9B4E019ull, h ^ 0xC2B2AE3D27D4EB4Full, h ^ 0x165667B19E3779F9ull};
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    for (int l = 0; l < 4; l++) {
      uint64_t w;
      memcpy(&w, p + i + 8 * l, 8);
      lanes[l] = (lanes[l] ^ w) * 0xFF51AFD7ED558CCDull;
      lanes[l] ^= lanes[l] >> 29;
    }
  }
  h = lanes[0] ^ (lanes[1] * 3) ^ (lanes[2] * 5) ^ (lanes[3] * 7);
  for (; i < n; i++) h = (h ^ p[i]) * 0x100000001B3ull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return h;
}

// Reads the whole of an open file of at most `cap` bytes.
static int read_fd_all(int fd, uint64_t cap, GByteArray *out) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (uint64_t)st.st_size > cap) return 0;
  g_byte_array_set_size(out, (guint)st.st_size);
  size_t done = 0;
  while (done < (size_t)st.st_size) {
    ssize_t n = pread(fd, out->data + done, (size_t)st.st_size - done, (off_t)done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    done += (size_t)n;
  }
  // A file that grew since fstat is not the file that was measured.
  char extra;
  if (pread(fd, &extra, 1, (off_t)done) != 0) return 0;
  return 1;
}

// Writes `data` to a new temporary file beside `final_path` (mode 0600).
// Returns the temporary path (owned), or NULL after logging the failure.
static char *write_temp(const std::string &final_path, const void *data, size_t length) {
  char *tmp = g_strdup_printf("%s.XXXXXX.tmp", final_path.c_str());
  int fd = g_mkstemp_full(tmp, O_WRONLY | O_CLOEXEC, 0600);
  const char *failure = NULL;
  int err = 0;
  if (fd < 0) {
    err = errno;
    failure = "create";
  } else {
    fchmod(fd, 0600);
    size_t done = 0;
    while (done < length) {
      ssize_t n = write(fd, (const char *)data + done, length - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        err = n < 0 ? errno : ENOSPC;
        failure = "write";
        break;
      }
      done += (size_t)n;
    }
    if (close(fd) != 0 && !failure) {
      err = errno;
      failure = "close";
    }
  }
  if (failure) {
    g_warning("cache: failed to write %s: %s", final_path.c_str(), g_strerror(err));
    if (fd >= 0) g_unlink(tmp);
    g_free(tmp);
    return NULL;
  }
  return tmp;
}

// ---------------------------------------------------------------------------
// The index (callers hold the mutex)
// ---------------------------------------------------------------------------

static void index_forget(const std::string &key) {
  auto it = g_cache.entries.find(key);
  if (it == g_cache.entries.end()) return;
  g_cache.total -= it->second.size;
  g_cache.by_age.erase({it->second.stamp, key});
  g_cache.entries.erase(it);
}

static void index_set(const std::string &key, int64_t size, int64_t stamp) {
  index_forget(key);
  g_cache.entries[key] = {size, stamp};
  g_cache.by_age.insert({stamp, key});
  g_cache.total += size;
}

static void index_touch(const std::string &key, int64_t stamp) {
  auto it = g_cache.entries.find(key);
  if (it == g_cache.entries.end()) return;
  g_cache.by_age.erase({it->second.stamp, key});
  it->second.stamp = stamp;
  g_cache.by_age.insert({stamp, key});
}

static void delete_entry_locked(const std::string &key) {
  g_unlink(entry_path(g_cache.dir, key, ".body").c_str());
  g_unlink(entry_path(g_cache.dir, key, ".meta").c_str());
  index_forget(key);
}

static int64_t cap_bytes(void) {
  const kx_config *c = kx_config_get();
  int64_t mb = c ? c->cache_cap_mb : 256;
  if (mb < 1) mb = 256;
  return mb * 1024 * 1024;
}

// Removes entries unused for 30 days, then the oldest entries until the
// total is within the cap. Each step takes the oldest entry of the index,
// so a store costs the entries it evicts, never a walk of the whole tree.
static void trim_locked(int64_t now_us) {
  int64_t limit = now_us - KX_CACHE_MAX_AGE_S * G_USEC_PER_SEC;
  while (!g_cache.by_age.empty() && g_cache.by_age.begin()->first < limit)
    delete_entry_locked(std::string(g_cache.by_age.begin()->second));
  int64_t cap = cap_bytes();
  while (g_cache.total > cap && !g_cache.by_age.empty())
    delete_entry_locked(std::string(g_cache.by_age.begin()->second));
}

// ---------------------------------------------------------------------------
// The metadata file
// ---------------------------------------------------------------------------

struct meta_fields {
  kx_cache_entry *entry;  // strings and times
  std::string key;
  int64_t body_size = -1;
  uint64_t check = 0;
  int has_check = 0;
  int has_status = 0;
};

static void meta_line(GString *out, const char *name, const char *value) {
  if (!value) return;
  g_string_append_printf(out, "%s: ", name);
  for (const char *p = value; *p; p++) g_string_append_c(out, *p == '\r' || *p == '\n' ? ' ' : *p);
  g_string_append_c(out, '\n');
}

static char *meta_text(const char *url, const kx_cache_entry *e, const std::string &key,
                       size_t body_size, uint64_t check) {
  GString *out = g_string_new(NULL);
  meta_line(out, "url", url);
  meta_line(out, "final_url", e->final_url ? e->final_url : url);
  g_string_append_printf(out, "status: %ld\n", (long)e->status);
  meta_line(out, "content_type", e->content_type);
  meta_line(out, "cors_allow_origin", e->cors_allow_origin);
  meta_line(out, "content_disposition", e->content_disposition);
  meta_line(out, "content_security_policy", e->content_security_policy);
  meta_line(out, "x_frame_options", e->x_frame_options);
  meta_line(out, "refresh", e->refresh);
  meta_line(out, "etag", e->etag);
  meta_line(out, "last_modified", e->last_modified);
  // Always written, also empty: an entry without the line was stored by a
  // version that did not keep what the answer varies on.
  meta_line(out, "vary", e->vary ? e->vary : "");
  meta_line(out, "vary_check", e->vary_check);
  g_string_append_printf(out, "expires_at: %lli\n", (long long)e->expires_at);
  g_string_append_printf(out, "fetched_at: %lli\n", (long long)e->fetched_at);
  g_string_append_printf(out, "key: %s\n", key.c_str());
  g_string_append_printf(out, "body_size: %llu\n", (unsigned long long)body_size);
  g_string_append_printf(out, "body_check: %016llx\n", (unsigned long long)check);
  return g_string_free(out, FALSE);
}

static int parse_int64(const char *s, int64_t *out) {
  char *end = NULL;
  errno = 0;
  long long v = g_ascii_strtoll(s, &end, 10);
  if (errno || end == s || *end) return 0;
  *out = v;
  return 1;
}

// Parses the metadata; 0 when a line the cache relies on is missing or
// malformed. The url line is not read back.
static int meta_parse(const char *text, size_t length, meta_fields *m) {
  if (memchr(text, 0, length)) return 0;
  kx_cache_entry *e = m->entry;
  char **lines = g_strsplit(text, "\n", -1);
  int expires = 0, fetched = 0;
  for (char **l = lines; *l; l++) {
    char *colon = strchr(*l, ':');
    if (!colon) continue;
    *colon = 0;
    const char *name = *l;
    const char *value = colon + 1;
    while (*value == ' ') value++;
    static const struct {
      const char *name;
      size_t offset;
    } kStrings[] = {
        {"final_url", offsetof(kx_cache_entry, final_url)},
        {"content_type", offsetof(kx_cache_entry, content_type)},
        {"cors_allow_origin", offsetof(kx_cache_entry, cors_allow_origin)},
        {"content_disposition", offsetof(kx_cache_entry, content_disposition)},
        {"content_security_policy", offsetof(kx_cache_entry, content_security_policy)},
        {"x_frame_options", offsetof(kx_cache_entry, x_frame_options)},
        {"refresh", offsetof(kx_cache_entry, refresh)},
        {"etag", offsetof(kx_cache_entry, etag)},
        {"last_modified", offsetof(kx_cache_entry, last_modified)},
        {"vary", offsetof(kx_cache_entry, vary)},
        {"vary_check", offsetof(kx_cache_entry, vary_check)},
    };
    int done = 0;
    for (const auto &s : kStrings) {
      if (strcmp(name, s.name) != 0) continue;
      char **field = (char **)((char *)e + s.offset);
      g_free(*field);
      *field = g_strdup(value);
      done = 1;
      break;
    }
    if (done) continue;
    int64_t v;
    if (strcmp(name, "status") == 0) {
      if (!parse_int64(value, &e->status)) goto bad;
      m->has_status = 1;
    } else if (strcmp(name, "expires_at") == 0) {
      if (!parse_int64(value, &e->expires_at)) goto bad;
      expires = 1;
    } else if (strcmp(name, "fetched_at") == 0) {
      if (!parse_int64(value, &e->fetched_at)) goto bad;
      fetched = 1;
    } else if (strcmp(name, "key") == 0) {
      m->key = value;
    } else if (strcmp(name, "body_size") == 0) {
      if (!parse_int64(value, &v) || v < 0) goto bad;
      m->body_size = v;
    } else if (strcmp(name, "body_check") == 0) {
      char *end = NULL;
      m->check = g_ascii_strtoull(value, &end, 16);
      if (end == value || *end) goto bad;
      m->has_check = 1;
    }
  }
  g_strfreev(lines);
  return m->has_status && expires && fetched && m->body_size >= 0 && m->has_check;
bad:
  g_strfreev(lines);
  return 0;
}

// ---------------------------------------------------------------------------
// Freshness
// ---------------------------------------------------------------------------

// An Expires value as seconds since the epoch, 0 when it does not parse or
// lies at or before the epoch. ISO 8601 with a zone is tried first; the
// HTTP forms (RFC 1123, RFC 850, asctime) are read by libcurl.
static int64_t parse_http_date(const char *value) {
  GDateTime *iso = g_date_time_new_from_iso8601(value, NULL);
  if (iso) {
    int64_t t = g_date_time_to_unix(iso);
    g_date_time_unref(iso);
    return t > 0 ? t : 0;
  }
  time_t t = curl_getdate(value, NULL);
  return t > 0 ? (int64_t)t : 0;
}

int64_t kx_cache_freshness(const char *cache_control, const char *expires, int64_t now) {
  const char *cc = cache_control ? cache_control : "";
  if (strstr(cc, "no-store")) return -1;
  if (strstr(cc, "no-cache")) return 0;
  const char *max_age = strstr(cc, "max-age");
  const char *eq = max_age ? strchr(max_age, '=') : NULL;
  if (eq) {
    const char *p = eq + 1;
    while (*p == ' ' || *p == '\t') p++;
    int negative = 0;
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    int64_t seconds = 0;
    for (; g_ascii_isdigit(*p); p++) {
      seconds = seconds * 10 + (*p - '0');
      if (seconds > 315360000) seconds = 315360000;
    }
    return now + (negative ? 0 : seconds);
  }
  if (strstr(cc, "immutable")) return now + KX_CACHE_MAX_AGE_S;
  if (!expires || !*expires) return 0;
  return parse_http_date(expires);
}

int kx_cache_is_fresh(const kx_cache_entry *entry) {
  return entry && now_seconds() < entry->expires_at ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Vary
// ---------------------------------------------------------------------------

// The header names a Vary value lists, lower-cased, in order; "*" when it
// holds that.
static std::vector<std::string> vary_names(const char *vary) {
  std::vector<std::string> names;
  char **parts = g_strsplit(vary ? vary : "", ",", -1);
  for (char **p = parts; *p; p++) {
    char *name = g_ascii_strdown(g_strstrip(*p), -1);
    if (*name) names.push_back(name);
    g_free(name);
  }
  g_strfreev(parts);
  return names;
}

static int vary_any(const std::vector<std::string> &names) {
  for (const std::string &n : names)
    if (n == "*") return 1;
  return 0;
}

// The digest of the request's values of `names`: for each name, whether
// the request sends it and its lines' values (trimmed, joined with ", ").
static char *vary_digest(const std::vector<std::string> &names, const char *const *lines) {
  GChecksum *sum = g_checksum_new(G_CHECKSUM_SHA256);
  for (const std::string &name : names) {
    GString *value = NULL;
    for (const char *const *l = lines; l && *l; l++) {
      const char *colon = strchr(*l, ':');
      if (!colon || (size_t)(colon - *l) != name.size() ||
          g_ascii_strncasecmp(*l, name.c_str(), name.size()) != 0)
        continue;
      char *v = g_strstrip(g_strdup(colon + 1));
      if (!value) value = g_string_new(v);
      else g_string_append_printf(value, ", %s", v);
      g_free(v);
    }
    g_checksum_update(sum, (const guchar *)name.data(), (gssize)name.size());
    g_checksum_update(sum, (const guchar *)(value ? "\x1f" "1" : "\x1f" "0"), 2);
    if (value) g_checksum_update(sum, (const guchar *)value->str, (gssize)value->len);
    g_checksum_update(sum, (const guchar *)"\x1e", 1);
    if (value) g_string_free(value, TRUE);
  }
  char *hex = g_strdup(g_checksum_get_string(sum));
  g_checksum_free(sum);
  return hex;
}

int kx_cache_vary_matches(const kx_cache_entry *entry, const char *const *request_lines) {
  if (!entry || !entry->vary) return 0;
  std::vector<std::string> names = vary_names(entry->vary);
  if (names.empty()) return 1;
  if (vary_any(names) || !entry->vary_check) return 0;
  char *digest = vary_digest(names, request_lines);
  int same = strcmp(digest, entry->vary_check) == 0;
  g_free(digest);
  return same;
}

// Fills the entry's Vary fields (owned copies) for an answer with `vary`
// to a request that sent `lines`; 0 for "Vary: *", which is never reused.
static int set_vary(kx_cache_entry *e, const char *vary, const char *const *lines) {
  std::vector<std::string> names = vary_names(vary);
  if (vary_any(names)) return 0;
  g_free(e->vary);
  g_free(e->vary_check);
  e->vary = g_strdup(names.empty() ? "" : vary);
  e->vary_check = names.empty() ? NULL : vary_digest(names, lines);
  return 1;
}

// ---------------------------------------------------------------------------
// Start-up, shutdown, clearing
// ---------------------------------------------------------------------------

static int is_hex_name(const char *s, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (!g_ascii_isxdigit(s[i]) || g_ascii_isupper(s[i])) return 0;
  return 1;
}

struct found_file {
  int64_t size = -1;
  int64_t mtime_us = 0;
};

// Walks the two levels of the cache folder without following links: sets
// the modes, drops left-over temporary files, and (with `index` 1) fills
// the index from the complete pairs, removing halves of pairs. With
// `index` 0 every entry file is deleted instead.
static void walk_locked(int index) {
  DIR *top = opendir(g_cache.dir);
  if (!top) return;
  int64_t now_us = g_get_real_time();
  struct dirent *d;
  while ((d = readdir(top)) != NULL) {
    if (strlen(d->d_name) != 2 || !is_hex_name(d->d_name, 2)) continue;
    struct stat st;
    if (fstatat(dirfd(top), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
      continue;
    std::string sub = std::string(g_cache.dir) + "/" + d->d_name;
    chmod(sub.c_str(), 0700);
    DIR *inner = opendir(sub.c_str());
    if (!inner) continue;
    std::unordered_map<std::string, std::pair<found_file, found_file>> pairs;
    struct dirent *f;
    while ((f = readdir(inner)) != NULL) {
      if (fstatat(dirfd(inner), f->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        continue;
      std::string path = sub + "/" + f->d_name;
      chmod(path.c_str(), 0600);
      size_t n = strlen(f->d_name);
      int64_t mtime_us = (int64_t)st.st_mtim.tv_sec * G_USEC_PER_SEC + st.st_mtim.tv_nsec / 1000;
      if (g_str_has_suffix(f->d_name, ".tmp")) {
        // A writer finishes within moments; an old one crashed.
        if (!index || now_us - mtime_us > (int64_t)3600 * G_USEC_PER_SEC) g_unlink(path.c_str());
        continue;
      }
      if (n != 67 || !is_hex_name(f->d_name, 62)) continue;
      std::string key = std::string(d->d_name) + std::string(f->d_name, 62);
      found_file file;
      file.size = st.st_size;
      file.mtime_us = mtime_us;
      if (strcmp(f->d_name + 62, ".meta") == 0)
        pairs[key].first = file;
      else if (strcmp(f->d_name + 62, ".body") == 0)
        pairs[key].second = file;
    }
    closedir(inner);
    for (auto &p : pairs) {
      if (!index || p.second.first.size < 0 || p.second.second.size < 0) {
        // Clearing, or half a pair: never served, so removed.
        g_unlink(entry_path(g_cache.dir, p.first, ".body").c_str());
        g_unlink(entry_path(g_cache.dir, p.first, ".meta").c_str());
        index_forget(p.first);
        continue;
      }
      index_set(p.first, p.second.first.size + p.second.second.size, p.second.first.mtime_us);
    }
  }
  closedir(top);
}

// Builds the index on the first use of the cache since kx_cache_init.
static void index_ready_locked(void) {
  if (g_cache.indexed || !g_cache.dir || g_cache.disabled) return;
  g_cache.indexed = 1;
  walk_locked(1);
  trim_locked(g_get_real_time());
}

void kx_cache_init(void) {
  const kx_config *c = kx_config_get();
  g_mutex_lock(&g_cache.lock);
  g_clear_pointer(&g_cache.dir, g_free);
  g_cache.entries.clear();
  g_cache.by_age.clear();
  g_cache.total = 0;
  g_cache.indexed = 0;
  g_cache.disabled = c && !c->cache_enabled;
  if (!g_cache.disabled) {
    char *dir = g_build_filename(g_get_user_cache_dir(), "kestrava", "cache", NULL);
    if (g_mkdir_with_parents(dir, 0700) == 0) {
      chmod(dir, 0700);
      g_cache.dir = dir;
    } else {
      g_warning("cache: cannot create %s: %s", dir, g_strerror(errno));
      g_free(dir);
    }
  }
  g_mutex_unlock(&g_cache.lock);
}

void kx_cache_shutdown(void) {
  g_mutex_lock(&g_cache.lock);
  g_clear_pointer(&g_cache.dir, g_free);
  g_cache.entries.clear();
  g_cache.by_age.clear();
  g_cache.total = 0;
  g_cache.indexed = 0;
  g_mutex_unlock(&g_cache.lock);
}

void kx_cache_clear(void) {
  g_mutex_lock(&g_cache.lock);
  if (g_cache.dir) {
    walk_locked(0);
    g_cache.entries.clear();
    g_cache.by_age.clear();
    g_cache.total = 0;
    g_cache.indexed = 1;  // empty, and so is the folder
  }
  g_mutex_unlock(&g_cache.lock);
}

int64_t kx_cache_total_bytes(void) {
  g_mutex_lock(&g_cache.lock);
  index_ready_locked();
  int64_t total = g_cache.total;
  g_mutex_unlock(&g_cache.lock);
  return total;
}

// ---------------------------------------------------------------------------
// Lookup
// ---------------------------------------------------------------------------

static int served_status(int64_t status) {
  return status == 200 || status == 203 || status == 301 || status == 410;
}

static int same_file(int fd, const std::string &path) {
  struct stat a, b;
  if (fd < 0 || fstat(fd, &a) != 0) return 0;
  if (lstat(path.c_str(), &b) != 0) return 0;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes the pair whose metadata is open as `meta_fd`, unless
// a store has replaced them since they were opened.
static void remove_pair(const std::string &key, int meta_fd) {
  g_mutex_lock(&g_cache.lock);
  index_ready_locked();
  if (g_cache.dir) {
    std::string meta = entry_path(g_cache.dir, key, ".meta");
    std::string body = entry_path(g_cache.dir, key, ".body");
    // Pairs are renamed into place under this mutex, body first: while the
    // metadata is still the file that was read, so is the body.
    if (same_file(meta_fd, meta)) {
      g_unlink(body.c_str());
      g_unlink(meta.c_str());
      index_forget(key);
    }
  }
  g_mutex_unlock(&g_cache.lock);
}

// Opens the pair of `key` under the mutex. Returns 0 when the cache is off.
static int open_pair(const std::string &key, int *meta_fd, int *body_fd, int64_t *cap) {
  *meta_fd = *body_fd = -1;
  g_mutex_lock(&g_cache.lock);
  index_ready_locked();
  if (!g_cache.dir || g_cache.disabled) {
    g_mutex_unlock(&g_cache.lock);
    return 0;
  }
  std::string meta = entry_path(g_cache.dir, key, ".meta");
  *meta_fd = open(meta.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (*meta_fd >= 0)
    *body_fd = open(entry_path(g_cache.dir, key, ".body").c_str(),
                    O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  else
    index_forget(key);
  *cap = cap_bytes();
  g_mutex_unlock(&g_cache.lock);
  return 1;
}

// Reads and checks the metadata of an open pair. Returns a new entry
// without its body, or NULL (with *corrupt set when the pair is unusable).
static kx_cache_entry *read_meta(int meta_fd, const std::string &key, meta_fields *m, int *corrupt) {
  GByteArray *text = g_byte_array_new();
  kx_cache_entry *e = g_new0(kx_cache_entry, 1);
  m->entry = e;
  int ok = read_fd_all(meta_fd, KX_CACHE_META_CAP, text);
  if (ok) {
    g_byte_array_append(text, (const guint8 *)"", 1);
    ok = meta_parse((const char *)text->data, text->len - 1, m) && m->key == key;
  }
  g_byte_array_unref(text);
  if (!ok) {
    *corrupt = 1;
    kx_cache_entry_free(e);
    return NULL;
  }
  return e;
}

kx_cache_entry *kx_cache_get(const char *url, const char *partition_key) {
  if (!url || has_control_bytes(url)) return NULL;
  std::string key = entry_key(url, partition_key);
  int meta_fd, body_fd;
  int64_t cap;
  if (!open_pair(key, &meta_fd, &body_fd, &cap)) return NULL;
  if (meta_fd < 0) return NULL;
  meta_fields m;
  int corrupt = 0;
  kx_cache_entry *e = read_meta(meta_fd, key, &m, &corrupt);
  struct stat st;
  if (e && !served_status(e->status)) corrupt = 1;
  if (!corrupt && (body_fd < 0 || fstat(body_fd, &st) != 0 || !S_ISREG(st.st_mode) ||
                   (int64_t)st.st_size != m.body_size))
    corrupt = 1;
  if (!corrupt && ((uint64_t)st.st_size >= ((uint64_t)1 << 32) || (int64_t)st.st_size > cap ||
                   (uint64_t)st.st_size > KX_NET_BODY_CAP)) {
    // Too large to serve; left for eviction.
    kx_cache_entry_free(e);
    close(meta_fd);
    close(body_fd);
    return NULL;
  }
  if (!corrupt) {
    e->body = g_byte_array_new();
    if (!read_fd_all(body_fd, (uint64_t)m.body_size, e->body) ||
        (int64_t)e->body->len != m.body_size || body_check(e->body->data, e->body->len) != m.check)
      corrupt = 1;
  }
  if (corrupt) {
    remove_pair(key, meta_fd);
    kx_cache_entry_free(e);
    close(meta_fd);
    if (body_fd >= 0) close(body_fd);
    return NULL;
  }
  // The modification time is the entry's last use, which orders eviction.
  futimens(meta_fd, NULL);
  futimens(body_fd, NULL);
  close(meta_fd);
  close(body_fd);
  g_mutex_lock(&g_cache.lock);
  index_ready_locked();
  index_touch(key, g_get_real_time());
  g_mutex_unlock(&g_cache.lock);
  if (!e->final_url) e->final_url = g_strdup(url);
  return e;
}

// ---------------------------------------------------------------------------
// Storing and refreshing
// ---------------------------------------------------------------------------

static int storable_url(const char *url) {
  return url && !has_control_bytes(url) && kx_url_is_http_or_https(url);
}

// Copies the current cache folder, or NULL when the cache is off.
static char *cache_dir_copy(void) {
  g_mutex_lock(&g_cache.lock);
  char *dir = g_cache.disabled ? NULL : g_strdup(g_cache.dir);
  g_mutex_unlock(&g_cache.lock);
  return dir;
}

// Moves finished temporary files into place, in one step under the mutex,
// and accounts for the entry. `body_tmp` may be NULL (metadata only).
static void commit_pair(const char *dir, const std::string &key, char *meta_tmp, char *body_tmp,
                        int64_t size, int meta_expect_fd) {
  std::string meta = entry_path(dir, key, ".meta");
  std::string body = entry_path(dir, key, ".body");
  g_mutex_lock(&g_cache.lock);
  index_ready_locked();
  int ok = g_cache.dir && strcmp(g_cache.dir, dir) == 0;
  // A refresh rewrites the metadata only when the pair is still the one it
  // read; a store that happened meanwhile wins.
  if (ok && meta_expect_fd >= 0 && !same_file(meta_expect_fd, meta)) ok = 0;
  if (ok && body_tmp && rename(body_tmp, body.c_str()) != 0) {
    g_warning("cache: failed to write %s: %s", body.c_str(), g_strerror(errno));
    ok = 0;
  }
  if (ok && rename(meta_tmp, meta.c_str()) != 0) {
    g_warning("cache: failed to write %s: %s", meta.c_str(), g_strerror(errno));
    // The body alone is never served; drop it so no stale pair remains.
    g_unlink(meta.c_str());
    g_unlink(body.c_str());
    index_forget(key);
    ok = 0;
  }
  if (ok) {
    int64_t now_us = g_get_real_time();
    if (meta_expect_fd >= 0) {
      auto it = g_cache.entries.find(key);
      if (it != g_cache.entries.end()) size += it->second.size;
    }
    index_set(key, size, now_us);
    trim_locked(now_us);
  }
  g_mutex_unlock(&g_cache.lock);
  if (!ok) {
    g_unlink(meta_tmp);
    if (body_tmp) g_unlink(body_tmp);
  }
}

void kx_cache_put(const char *url, const char *partition_key, const kx_response *response,
                  const char *etag, const char *last_modified, const char *cache_control,
                  const char *expires, const char *vary, const char *const *request_lines) {
  if (!storable_url(url) || !response || !response->body) return;
  if (cache_control && (strstr(cache_control, "no-store") || strstr(cache_control, "private")))
    return;
  if (!served_status(response->status)) return;
  if ((uint64_t)response->body->len > KX_NET_BODY_CAP) return;
  int64_t now = now_seconds();
  int64_t expires_at = kx_cache_freshness(cache_control, expires, now);
  if (expires_at < 0) return;
  char *dir = cache_dir_copy();
  if (!dir) return;

  std::string key = entry_key(url, partition_key);
  kx_cache_entry e = {};
  e.final_url = response->final_url;
  e.status = response->status;
  e.content_type = response->content_type;
  e.cors_allow_origin = response->access_control_allow_origin;
  e.content_disposition = response->content_disposition;
  e.content_security_policy = response->content_security_policy;
  e.x_frame_options = response->x_frame_options;
  e.refresh = response->refresh;
  e.etag = (char *)etag;
  e.last_modified = (char *)last_modified;
  e.expires_at = expires_at;
  e.fetched_at = now;
  if (!set_vary(&e, vary, request_lines)) {
    g_free(dir);
    return;
  }
  uint64_t check = body_check(response->body->data, response->body->len);
  char *text = meta_text(url, &e, key, response->body->len, check);
  g_free(e.vary);
  g_free(e.vary_check);
  size_t text_len = strlen(text);

  g_mkdir(sub_dir(dir, key).c_str(), 0700);
  char *body_tmp = write_temp(entry_path(dir, key, ".body"), response->body->data, response->body->len);
  char *meta_tmp = body_tmp ? write_temp(entry_path(dir, key, ".meta"), text, text_len) : NULL;
  if (meta_tmp)
    commit_pair(dir, key, meta_tmp, body_tmp, (int64_t)(text_len + response->body->len), -1);
  else if (body_tmp)
    g_unlink(body_tmp);
  g_free(meta_tmp);
  g_free(body_tmp);
  g_free(text);
  g_free(dir);
}

void kx_cache_promote_304(const char *url, const char *partition_key, const char *cache_control,
                          const char *expires, const char *vary,
                          const char *const *request_lines) {
  if (!storable_url(url)) return;
  std::string key = entry_key(url, partition_key);
  int meta_fd, body_fd;
  int64_t cap;
  if (!open_pair(key, &meta_fd, &body_fd, &cap) || meta_fd < 0) return;
  if (body_fd >= 0) close(body_fd);
  meta_fields m;
  int corrupt = 0;
  kx_cache_entry *e = read_meta(meta_fd, key, &m, &corrupt);
  int64_t now = now_seconds();
  int64_t fresh = kx_cache_freshness(cache_control, expires, now);
  if (fresh < 0) fresh = 0;
  char *dir = cache_dir_copy();
  // An entry that did not say what it varies on learns it from the 304.
  int vary_unknown = e && !e->vary;
  if (e && !set_vary(e, vary, request_lines)) {
    // Now "Vary: *": never reused again.
    remove_pair(key, meta_fd);
    kx_cache_entry_free(e);
    e = NULL;
  }
  if (e && dir && (fresh > e->expires_at || vary_unknown)) {
    if (fresh > e->expires_at) e->expires_at = fresh;
    e->fetched_at = now;
    char *text = meta_text(url, e, key, (size_t)m.body_size, m.check);
    char *tmp = write_temp(entry_path(dir, key, ".meta"), text, strlen(text));
    if (tmp) {
      struct stat st;
      int64_t old_size = fstat(meta_fd, &st) == 0 ? st.st_size : 0;
      commit_pair(dir, key, tmp, NULL, (int64_t)strlen(text) - old_size, meta_fd);
      std::string body = entry_path(dir, key, ".body");
      utimensat(AT_FDCWD, body.c_str(), NULL, AT_SYMLINK_NOFOLLOW);
    }
    g_free(tmp);
    g_free(text);
  }
  g_free(dir);
  kx_cache_entry_free(e);
  close(meta_fd);
}
