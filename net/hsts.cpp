// HSTS records as the request routine and the shell ask about them: the
// table of known hosts, read from the HSTS file and read again whenever the
// file changes.
#include <glib/gstdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "core/kx_core.h"
#include "net/net_internal.h"

static GMutex g_hsts_lock;
static GHashTable *g_hsts = NULL;  // lower-cased host -> 1 (host only) or 2 (with subdomains)
static int64_t g_hsts_stamp[3] = {-1, -1, -1};  // mtime seconds, nanoseconds, size when read
// Records of this run that the file could not take (it could not be read
// or written): host -> its line as written, or "-" for a removal. They hold
// over what the file says until a write takes them.
static GHashTable *g_hsts_unsaved = NULL;

void kx_net_hsts_table_free(void) {
  g_mutex_lock(&g_hsts_lock);
  g_clear_pointer(&g_hsts, g_hash_table_destroy);
  g_clear_pointer(&g_hsts_unsaved, g_hash_table_destroy);
  g_hsts_stamp[0] = g_hsts_stamp[1] = g_hsts_stamp[2] = -1;
  g_mutex_unlock(&g_hsts_lock);
}

// A line of the HSTS file as kx_net_hsts_note writes it: the host (a
// leading "." when its subdomains are covered), one space and the expiry
// in quotes ("YYYYMMDD HH:MM:SS", or "unlimited"), then the line end.
// Comment lines begin with "#". `length` bytes without the line feed; a
// line that is none of these was damaged on disk.
int kx_net_hsts_line(const char *line, size_t length, size_t *host_start, size_t *host_length) {
  if (length && line[length - 1] == '\r') length--;
  if (!length) return KX_HSTS_LINE_BLANK;
  for (size_t i = 0; i < length; i++) {
    unsigned char c = (unsigned char)line[i];
    if (c < 0x20 || c == 0x7f) return KX_HSTS_LINE_DAMAGED;
  }
  if (line[0] == '#') return KX_HSTS_LINE_COMMENT;
  size_t start = line[0] == '.' ? 1 : 0, end = start;
  while (end < length && (g_ascii_isalnum(line[end]) || strchr("-._", line[end]))) end++;
  if (end == start || line[start] == '.' || end >= length || line[end] != ' ')
    return KX_HSTS_LINE_DAMAGED;
  const char *expiry = line + end + 1;
  size_t n = length - end - 1;
  int ok = n == 11 && memcmp(expiry, "\"unlimited\"", 11) == 0;
  if (!ok && n == 19 && expiry[0] == '"' && expiry[18] == '"' && expiry[9] == ' ' &&
      expiry[12] == ':' && expiry[15] == ':') {
    ok = 1;
    for (size_t i = 1; i < 18; i++)
      if (i != 9 && i != 12 && i != 15 && !g_ascii_isdigit(expiry[i])) ok = 0;
  }
  if (!ok) return KX_HSTS_LINE_DAMAGED;
  if (host_start) *host_start = start;
  if (host_length) *host_length = end - start;
  return KX_HSTS_LINE_ENTRY;
}

// The records of this run that the file does not hold yet, over the table.
static void apply_unsaved(void) {
  if (!g_hsts_unsaved) return;
  GHashTableIter it;
  gpointer key, value;
  g_hash_table_iter_init(&it, g_hsts_unsaved);
  while (g_hash_table_iter_next(&it, &key, &value)) {
    const char *line = (const char *)value;
    if (line[0] == '-')
      g_hash_table_remove(g_hsts, key);
    else
      g_hash_table_replace(g_hsts, g_strdup((const char *)key), GINT_TO_POINTER(line[0] == '.' ? 2 : 1));
  }
}

// Called with the lock held. Damaged lines are skipped and the lines after
// them still count; a file cut short at a line end is told by the count of
// records its first line gives. Either is named in one warning; a file that
// is there but cannot be read is named once.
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
  gsize size = 0;
  GError *err = NULL;
  if (!path || !g_file_get_contents(path, &text, &size, &err)) {
    if (err && !g_error_matches(err, G_FILE_ERROR, G_FILE_ERROR_NOENT) &&
        kx_state_name_once("read", path))
      g_warning("hsts: failed to read %s: %s; no host is known from it", path, err->message);
    g_clear_error(&err);
    apply_unsaved();
    return;
  }
  int damaged = 0, first_damaged = 0, records = 0;
  long count = -1;
  const char *p = text, *end = text + size;
  for (int number = 1; p < end; number++) {
    const char *lf = (const char *)memchr(p, '\n', (size_t)(end - p));
    size_t n = lf ? (size_t)(lf - p) : (size_t)(end - p);
    size_t host = 0, host_length = 0;
    // A line cut short loses its closing quote, so a last line without its
    // line feed counts when it is whole.
    int kind = kx_net_hsts_line(p, n, &host, &host_length);
    // Every line is written with its line feed: a last line without one
    // that is no whole record (the first line cut inside, say) was cut.
    if (!lf && kind != KX_HSTS_LINE_ENTRY) kind = KX_HSTS_LINE_DAMAGED;
    if (number == 1 && kind == KX_HSTS_LINE_COMMENT) {
      count = kx_state_header_count(p, n, KX_HSTS_TITLE);
      if (count == -2 && !damaged++) first_damaged = number;
    }
    if (kind == KX_HSTS_LINE_ENTRY) {
      int with_subdomains = host == 1;
      char *name = g_ascii_strdown(p + host, (gssize)host_length);
      g_hash_table_insert(g_hsts, name, GINT_TO_POINTER(with_subdomains ? 2 : 1));
      records++;
    } else if (kind == KX_HSTS_LINE_DAMAGED) {
      records++;
      if (!damaged++) first_damaged = number;
    }
    if (!lf) break;
    p = lf + 1;
  }
  long missing = count > records ? count - records : 0;
  if (damaged || missing) {
    char *what = damaged ? g_strdup_printf("%d damaged line%s skipped (the first is line %d)",
                                           damaged, damaged == 1 ? "" : "s", first_damaged)
                         : NULL;
    char *cut = missing ? g_strdup_printf("%ld of its %ld records missing (the file was cut short)",
                                          missing, count)
                        : NULL;
    g_warning("hsts: %s: %s%s%s", path, what ? what : "", what && cut ? "; " : "", cut ? cut : "");
    g_free(what);
    g_free(cut);
  }
  g_free(text);
  apply_unsaved();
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
  // A leading "." is the file's mark of subdomains, never part of a host:
  // taken for one, a removal would drop another host's record.
  if (!host || !*host || host[0] == '.' || strpbrk(host, " \t\r\n\"")) return;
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
    // Only the host of a removal counts.
    line = g_strdup_printf("%s \"unlimited\"", name);
  }
  // A host the file could not hold (which no verified https answer has) is
  // not written.
  if (kx_net_hsts_line(line, strlen(line), NULL, NULL) == KX_HSTS_LINE_ENTRY) {
    // With the records of this run that the file did not take yet: a file
    // that cannot be written keeps them in memory, for this run, and is
    // named once.
    std::vector<char *> lines;
    std::vector<int> removes;
    std::vector<std::pair<std::string, std::string>> taken;  // unsaved records written along
    g_mutex_lock(&g_hsts_lock);
    if (g_hsts_unsaved) {
      GHashTableIter it;
      gpointer key, value;
      g_hash_table_iter_init(&it, g_hsts_unsaved);
      while (g_hash_table_iter_next(&it, &key, &value)) {
        const char *kept = (const char *)value;
        if (!strcmp((const char *)key, name)) continue;
        // A removal needs only its host.
        int removal = kept[0] == '-';
        lines.push_back(removal ? g_strdup_printf("%s \"unlimited\"", (const char *)key) : g_strdup(kept));
        removes.push_back(removal);
        taken.push_back(std::make_pair(std::string((const char *)key), std::string(kept)));
      }
    }
    g_mutex_unlock(&g_hsts_lock);
    lines.push_back(g_strdup(line));
    removes.push_back(max_age <= 0);
    char *why = NULL;
    int written = kx_state_file_apply(KX_STATE_HSTS, kx_net_hsts_path(),
                                      (const char *const *)lines.data(), removes.data(),
                                      lines.size(), &why);
    for (char *l : lines) g_free(l);
    // The file's time stamp may not move within the clock's step, and a
    // rewrite may keep its size: the next question reads it again.
    g_mutex_lock(&g_hsts_lock);
    if (written) {
      // Those written along leave, unless another record of theirs came meanwhile.
      for (const auto &t : taken) {
        const char *now = g_hsts_unsaved ? (const char *)g_hash_table_lookup(g_hsts_unsaved, t.first.c_str()) : NULL;
        if (now && t.second == now) g_hash_table_remove(g_hsts_unsaved, t.first.c_str());
      }
      if (g_hsts_unsaved) g_hash_table_remove(g_hsts_unsaved, name);
    } else {
      if (!g_hsts_unsaved)
        g_hsts_unsaved = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
      g_hash_table_replace(g_hsts_unsaved, g_strdup(name), g_strdup(max_age <= 0 ? "-" : line));
    }
    g_hsts_stamp[0] = g_hsts_stamp[1] = g_hsts_stamp[2] = -1;
    g_mutex_unlock(&g_hsts_lock);
    if (!written && kx_state_name_once("write", kx_net_hsts_path()))
      g_warning("hsts: failed to write %s: %s; this run's records are kept in memory only",
                kx_net_hsts_path(), why ? why : "unknown error");
    g_free(why);
  }
  g_free(line);
  g_free(name);
}
