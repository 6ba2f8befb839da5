// The state files that transfers share (cookie jars, HSTS records, Alt-Svc
// records) and their paths.
//
// libcurl reads such a file when a transfer starts and writes its whole
// table back when the transfer's handle is released. Two transfers that
// overlap would each write back what they read plus their own changes, and
// the later write would drop the earlier transfer's entries. So a handle
// that writes such a file works on a private copy (today only a released
// handle's Alt-Svc records), and the entries it changed are merged into
// the shared file under one lock; single changes (an HSTS answer) are
// applied the same way with kx_state_file_apply. Entries are keyed
// (a cookie by domain, path and name; an HSTS record by host; an Alt-Svc
// record by its two endpoints), and only keys whose line differs between
// the copy's snapshot and what libcurl wrote are applied.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <glib/gstdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "core/kx_core.h"
#include "net/net_internal.h"

static GMutex g_state_lock;
static GMutex g_paths_lock;
static char *g_cookie_dir = NULL;
static char *g_hsts_path = NULL;
static char *g_altsvc_path = NULL;
static char *g_work_dir = NULL;

static void named_free(void);

static char *kestrava_dir_in(const char *base, const char *leaf) {
  char *dir = leaf ? g_build_filename(base, "kestrava", leaf, NULL)
                   : g_build_filename(base, "kestrava", NULL);
  g_mkdir_with_parents(dir, 0700);
  return dir;
}

void kx_net_state_paths_make(void) {
  g_mutex_lock(&g_paths_lock);
  if (!g_hsts_path) {
    char *dir = kestrava_dir_in(g_get_user_data_dir(), NULL);
    g_hsts_path = g_build_filename(dir, "hsts-curl.txt", NULL);
    g_altsvc_path = g_build_filename(dir, "altsvc.txt", NULL);
    g_free(dir);
  }
  g_mutex_unlock(&g_paths_lock);
}

const char *kx_net_cookie_dir(void) {
  g_mutex_lock(&g_paths_lock);
  if (!g_cookie_dir) g_cookie_dir = kestrava_dir_in(g_get_user_config_dir(), "cookies");
  const char *dir = g_cookie_dir;
  g_mutex_unlock(&g_paths_lock);
  return dir;
}

// Working copies go to the user's runtime folder, which is private and
// memory-backed on most systems, so the scratch files that every transfer
// writes, renames and deletes never reach the disk. Without a runtime
// folder GLib answers the cache folder.
static char *work_dir(void) {
  g_mutex_lock(&g_paths_lock);
  if (!g_work_dir) g_work_dir = kestrava_dir_in(g_get_user_runtime_dir(), "transfers");
  char *dir = g_strdup(g_work_dir);
  g_mutex_unlock(&g_paths_lock);
  return dir;
}

void kx_net_state_paths_free(void) {
  g_mutex_lock(&g_paths_lock);
  g_clear_pointer(&g_work_dir, g_free);
  g_clear_pointer(&g_cookie_dir, g_free);
  g_clear_pointer(&g_hsts_path, g_free);
  g_clear_pointer(&g_altsvc_path, g_free);
  g_mutex_unlock(&g_paths_lock);
  named_free();
}

const char *kx_net_hsts_path(void) { return g_hsts_path; }
const char *kx_net_altsvc_path(void) { return g_altsvc_path; }

char *kx_net_cookie_path_for_partition(const char *site_key) {
  const char *key = site_key && *site_key ? site_key : "default";
  char *hex = g_compute_checksum_for_string(G_CHECKSUM_SHA256, key, -1);
  char *name = g_strdup_printf("%.32s.txt", hex);
  char *path = g_build_filename(kx_net_cookie_dir(), name, NULL);
  g_free(name);
  g_free(hex);
  return path;
}

// ---------------------------------------------------------------------------
// Writing through links, naming what cannot be read or written
// ---------------------------------------------------------------------------

static GMutex g_named_lock;
static GHashTable *g_named = NULL;  // "what\x1fpath" already named since the network started

int kx_state_name_once(const char *what, const char *path) {
  char *key = g_strconcat(what, "\x1f", path ? path : "", NULL);
  g_mutex_lock(&g_named_lock);
  if (!g_named) g_named = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, NULL);
  int first = !g_hash_table_contains(g_named, key);
  if (first) g_hash_table_add(g_named, key);
  else g_free(key);
  g_mutex_unlock(&g_named_lock);
  return first;
}

static void named_free(void) {
  g_mutex_lock(&g_named_lock);
  g_clear_pointer(&g_named, g_hash_table_destroy);
  g_mutex_unlock(&g_named_lock);
}

int kx_state_file_write(const char *path, const char *text, size_t length, GError **error) {
  // A link stays a link: the file it leads to is replaced, so a profile
  // kept elsewhere through links keeps receiving what the browser writes.
  char *target = kx_profile_file_target(path);
  if (!target) {
    int saved = errno;
    g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(saved), "%s: %s", path,
                g_strerror(saved));
    return 0;
  }
  GError *err = NULL;
  int written = g_file_set_contents_full(target, text, (gssize)length,
                                         G_FILE_SET_CONTENTS_CONSISTENT, 0600, &err);
  if (!written && g_error_matches(err, G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
    // The folder was removed while the browser ran: made again, 0700.
    g_clear_error(&err);
    char *folder = g_path_get_dirname(target);
    g_mkdir_with_parents(folder, 0700);
    g_free(folder);
    written = g_file_set_contents_full(target, text, (gssize)length,
                                       G_FILE_SET_CONTENTS_CONSISTENT, 0600, &err);
  }
  g_free(target);
  if (!written) g_propagate_error(error, err);
  return written;
}

long kx_state_header_count(const char *line, size_t length, const char *title) {
  size_t n = strlen(title);
  if (length && line[length - 1] == '\r') length--;
  if (length < n || memcmp(line, title, n) != 0) return -1;
  if (length == n) return -1;  // written before files said their size
  const char *p = line + n, *end = line + length;
  if (end - p < 4 || p[0] != ',' || p[1] != ' ' || !g_ascii_isdigit(p[2])) return -2;
  p += 2;
  long count = 0;
  while (p < end && g_ascii_isdigit(*p)) {
    if (count > 100000000) return -2;
    count = count * 10 + (*p++ - '0');
  }
  if (p == end || *p++ != ' ' || p == end) return -2;
  for (; p < end; p++)
    if (!g_ascii_isalpha(*p)) return -2;
  return count;
}

// ---------------------------------------------------------------------------
// Keyed lines
// ---------------------------------------------------------------------------

static std::string lower(std::string s) {
  for (char &c : s) c = g_ascii_tolower(c);
  return s;
}

static std::vector<std::string> split_ws(const std::string &line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && g_ascii_isspace(line[i])) i++;
    size_t start = i;
    while (i < line.size() && !g_ascii_isspace(line[i])) i++;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// The key of an entry line, or "" for comments and blank lines.
static std::string entry_key(kx_state_file_kind kind, const std::string &raw) {
  std::string line = raw;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
    line.pop_back();
  if (line.empty()) return "";
  switch (kind) {
    case KX_STATE_COOKIES: {
      static const char kHttpOnly[] = "#HttpOnly_";
      if (line.compare(0, sizeof kHttpOnly - 1, kHttpOnly) == 0)
        line.erase(0, sizeof kHttpOnly - 1);
      else if (line[0] == '#')
        return "";
      std::vector<std::string> f;
      size_t start = 0;
      for (;;) {
        size_t tab = line.find('\t', start);
        f.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
      }
      if (f.size() < 7) return "";
      std::string domain = f[0];
      if (!domain.empty() && domain[0] == '.') domain.erase(0, 1);
      return lower(domain) + '\t' + f[2] + '\t' + f[5];
    }
    case KX_STATE_HSTS: {
      // A damaged line has no key: the next write leaves it out.
      size_t start = 0, length = 0;
      if (kx_net_hsts_line(raw.data(), raw.size(), &start, &length) != KX_HSTS_LINE_ENTRY)
        return "";
      return lower(raw.substr(start, length));
    }
    case KX_STATE_ALTSVC: {
      if (line[0] == '#') return "";
      std::vector<std::string> f = split_ws(line);
      if (f.size() < 6) return "";
      std::string key;
      for (int i = 0; i < 6; i++) key += lower(f[(size_t)i]) + ' ';
      return key;
    }
  }
  return "";
}

struct keyed_lines {
  std::vector<std::string> order;  // keys in file order
  std::unordered_map<std::string, std::string> lines;
};

// The keyed lines of a file's `length` bytes; a NUL inside a line does not
// end the file (the lines after it still count).
static keyed_lines parse_lines(kx_state_file_kind kind, const char *text, size_t length) {
  keyed_lines out;
  if (!text) return out;
  const char *p = text, *end = text + length;
  while (p < end) {
    const char *nl = (const char *)memchr(p, '\n', (size_t)(end - p));
    size_t len = nl ? (size_t)(nl - p) : (size_t)(end - p);
    std::string line(p, len);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string key = line.find('\0') == std::string::npos ? entry_key(kind, line) : "";
    if (!key.empty()) {
      if (!out.lines.count(key)) out.order.push_back(key);
      out.lines[key] = line;
    }
    p = nl ? nl + 1 : end;
  }
  return out;
}

static const char *file_header(kx_state_file_kind kind) {
  switch (kind) {
    case KX_STATE_COOKIES:
      return "# Netscape HTTP Cookie File\n";
    case KX_STATE_HSTS:
      return KX_HSTS_TITLE "\n";
    case KX_STATE_ALTSVC:
      return "# Alt-Svc records\n";
  }
  return "";
}

// The whole text of a state file holding `current`: its header (the HSTS
// file's says how many records follow, so that a file cut short at a line
// end is told from a whole one) and its lines.
static GString *file_text(kx_state_file_kind kind, const keyed_lines &current) {
  GString *out = g_string_new(NULL);
  if (kind == KX_STATE_HSTS) {
    size_t count = 0;
    for (const std::string &k : current.order) count += current.lines.count(k);
    g_string_append_printf(out, KX_HSTS_TITLE ", %zu record%s\n", count, count == 1 ? "" : "s");
  } else {
    g_string_append(out, file_header(kind));
  }
  for (const std::string &k : current.order) {
    auto l = current.lines.find(k);
    if (l == current.lines.end()) continue;
    g_string_append(out, l->second.c_str());
    g_string_append_c(out, '\n');
  }
  return out;
}

char *kx_state_file_read(const char *path, size_t *length) {
  *length = 0;
  if (!path) return NULL;
  g_mutex_lock(&g_state_lock);
  char *text = NULL;
  gsize got = 0;
  if (!g_file_get_contents(path, &text, &got, NULL)) text = NULL;
  g_mutex_unlock(&g_state_lock);
  if (text) *length = got;
  return text;
}

int kx_state_copy_begin(kx_state_copy *copy, kx_state_file_kind kind, const char *path) {
  memset(copy, 0, sizeof *copy);
  if (!path) return 0;
  char *dir = work_dir();
  // Without a usable runtime folder the copy goes beside the shared file.
  if (!g_file_test(dir, G_FILE_TEST_IS_DIR) || g_access(dir, W_OK) != 0) {
    g_free(dir);
    dir = g_path_get_dirname(path);
  }
  char *base = g_path_get_basename(path);
  char *tmpl = g_strdup_printf("%s/.%s.XXXXXX", dir, base);
  g_free(dir);
  g_free(base);
  g_mutex_lock(&g_state_lock);
  char *text = NULL;
  gsize len = 0;
  if (!g_file_get_contents(path, &text, &len, NULL)) {
    text = g_strdup("");
    len = 0;
  }
  int fd = g_mkstemp_full(tmpl, O_RDWR | O_CLOEXEC, 0600);
  int ok = fd >= 0;
  if (ok) {
    const char *p = text;
    gsize left = len;
    while (ok && left > 0) {
      ssize_t n = write(fd, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ok = 0;
      else {
        p += n;
        left -= (gsize)n;
      }
    }
    close(fd);
    if (!ok) g_unlink(tmpl);
  }
  g_mutex_unlock(&g_state_lock);
  if (!ok) {
    g_free(tmpl);
    g_free(text);
    return 0;
  }
  copy->kind = kind;
  copy->path = g_strdup(path);
  copy->work = tmpl;
  copy->snapshot = text;
  copy->snapshot_length = len;
  return 1;
}

void kx_state_copy_end(kx_state_copy *copy, int keep) {
  if (!copy->work) return;
  char *result = NULL;
  gsize result_length = 0;
  if (keep && !g_file_get_contents(copy->work, &result, &result_length, NULL)) result = NULL;
  g_unlink(copy->work);
  if (result) {
    keyed_lines before = parse_lines(copy->kind, copy->snapshot, copy->snapshot_length);
    keyed_lines after = parse_lines(copy->kind, result, result_length);
    g_mutex_lock(&g_state_lock);
    char *current_text = NULL;
    gsize current_length = 0;
    if (!g_file_get_contents(copy->path, &current_text, &current_length, NULL)) current_text = NULL;
    keyed_lines current = parse_lines(copy->kind, current_text, current_length);
    int changed = 0;
    // Entries this transfer dropped (expired or deleted by the server).
    for (const std::string &key : before.order) {
      if (after.lines.count(key)) continue;
      auto it = current.lines.find(key);
      if (it != current.lines.end() && it->second == before.lines[key]) {
        current.lines.erase(it);
        changed = 1;
      }
    }
    // Entries this transfer added or changed.
    for (const std::string &key : after.order) {
      const std::string &line = after.lines[key];
      auto was = before.lines.find(key);
      if (was != before.lines.end() && was->second == line) continue;
      if (!current.lines.count(key)) current.order.push_back(key);
      current.lines[key] = line;
      changed = 1;
    }
    if (changed) {
      GString *out = file_text(copy->kind, current);
      GError *err = NULL;
      if (!kx_state_file_write(copy->path, out->str, out->len, &err)) {
        kx_net_log("state", "failed to write %s: %s", copy->path, err->message);
        g_error_free(err);
      }
      g_string_free(out, TRUE);
    }
    g_mutex_unlock(&g_state_lock);
    g_free(current_text);
    g_free(result);
  }
  g_clear_pointer(&copy->path, g_free);
  g_clear_pointer(&copy->work, g_free);
  g_clear_pointer(&copy->snapshot, g_free);
}

int kx_state_file_apply(kx_state_file_kind kind, const char *path, const char *const *lines,
                        const int *remove, size_t count, char **why) {
  if (why) *why = NULL;
  if (!path) return 1;
  g_mutex_lock(&g_state_lock);
  char *current_text = NULL;
  gsize current_length = 0;
  GError *err = NULL;
  int ok = 1;
  if (!g_file_get_contents(path, &current_text, &current_length, &err)) {
    current_text = NULL;
    // A file that is there but cannot be read is never written over: what
    // it holds would be lost.
    if (!g_error_matches(err, G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
      if (why) *why = g_strdup(err->message);
      ok = 0;
    }
    g_clear_error(&err);
  }
  keyed_lines current = parse_lines(kind, current_text, current_length);
  g_free(current_text);
  int changed = 0;
  for (size_t i = 0; ok && i < count; i++) {
    std::string key = lines[i] ? entry_key(kind, lines[i]) : "";
    if (key.empty()) continue;
    auto it = current.lines.find(key);
    if (remove[i]) {
      if (it != current.lines.end()) {
        current.lines.erase(it);
        changed = 1;
      }
    } else if (it == current.lines.end() || it->second != lines[i]) {
      if (it == current.lines.end()) current.order.push_back(key);
      current.lines[key] = lines[i];
      changed = 1;
    }
  }
  if (ok && changed) {
    GString *out = file_text(kind, current);
    if (!kx_state_file_write(path, out->str, out->len, &err)) {
      kx_net_log("state", "failed to write %s: %s", path, err->message);
      if (why) *why = g_strdup(err->message);
      g_error_free(err);
      ok = 0;
    }
    g_string_free(out, TRUE);
  }
  g_mutex_unlock(&g_state_lock);
  return ok;
}
