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
      return "# HSTS records: host (a leading \".\" covers subdomains) and expiry\n";
    case KX_STATE_ALTSVC:
      return "# Alt-Svc records\n";
  }
  return "";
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
      GString *out = g_string_new(file_header(copy->kind));
      for (const std::string &key : current.order) {
        auto it = current.lines.find(key);
        if (it == current.lines.end()) continue;
        g_string_append(out, it->second.c_str());
        g_string_append_c(out, '\n');
      }
      GError *err = NULL;
      if (!g_file_set_contents_full(copy->path, out->str, (gssize)out->len,
                                    G_FILE_SET_CONTENTS_CONSISTENT, 0600, &err)) {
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

void kx_state_file_apply(kx_state_file_kind kind, const char *path, const char *line, int remove) {
  if (!path || !line) return;
  std::string key = entry_key(kind, line);
  if (key.empty()) return;
  g_mutex_lock(&g_state_lock);
  char *current_text = NULL;
  gsize current_length = 0;
  if (!g_file_get_contents(path, &current_text, &current_length, NULL)) current_text = NULL;
  keyed_lines current = parse_lines(kind, current_text, current_length);
  g_free(current_text);
  int changed = 0;
  auto it = current.lines.find(key);
  if (remove) {
    if (it != current.lines.end()) {
      current.lines.erase(it);
      changed = 1;
    }
  } else if (it == current.lines.end() || it->second != line) {
    if (it == current.lines.end()) current.order.push_back(key);
    current.lines[key] = line;
    changed = 1;
  }
  if (changed) {
    GString *out = g_string_new(file_header(kind));
    for (const std::string &k : current.order) {
      auto l = current.lines.find(k);
      if (l == current.lines.end()) continue;
      g_string_append(out, l->second.c_str());
      g_string_append_c(out, '\n');
    }
    GError *err = NULL;
    if (!g_file_set_contents_full(path, out->str, (gssize)out->len, G_FILE_SET_CONTENTS_CONSISTENT, 0600,
                                  &err)) {
      kx_net_log("state", "failed to write %s: %s", path, err->message);
      g_error_free(err);
    }
    g_string_free(out, TRUE);
  }
  g_mutex_unlock(&g_state_lock);
}
