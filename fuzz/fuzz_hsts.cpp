// HSTS lines: the bytes are the HSTS state file; the table read from it
// answers upgrade questions for a few hosts, and a host taken from the
// first line is noted (a line written back into the file) and asked again.
// Every whole entry line of the file must be known both before and after
// that write, whatever damage the other lines hold.
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "net/kx_net.h"
#include "net/net_internal.h"

static void quiet(const gchar *, GLogLevelFlags, const gchar *, gpointer) {}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  kx_fuzz_home();
  kx_net_state_paths_make();
  // Damaged lines are warned about on every read.
  g_log_set_handler(NULL, G_LOG_LEVEL_WARNING, quiet, NULL);
  return 0;
}

// The hosts of the first whole entry lines of `file` (lower-cased).
static std::vector<std::string> whole_entries(const std::string &file) {
  std::vector<std::string> hosts;
  size_t at = 0;
  while (at < file.size() && hosts.size() < 32) {
    size_t lf = file.find('\n', at);
    size_t n = (lf == std::string::npos ? file.size() : lf) - at;
    size_t start = 0, length = 0;
    if (kx_net_hsts_line(file.data() + at, n, &start, &length) == KX_HSTS_LINE_ENTRY) {
      char *host = g_ascii_strdown(file.data() + at + start, (gssize)length);
      hosts.push_back(host);
      g_free(host);
    }
    if (lf == std::string::npos) break;
    at = lf + 1;
  }
  return hosts;
}

static void check_known(const std::vector<std::string> &hosts, const std::string &except,
                        const char *when) {
  for (const std::string &h : hosts)
    if (h != except && !kx_net_hsts_should_upgrade(h.c_str())) {
      fprintf(stderr, "a whole entry for %s is lost %s\n", h.c_str(), when);
      abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *path = kx_net_hsts_path();
  if (size > 256 * 1024 || !path) return 0;
  // A missing file empties the table, so the next question reads the new
  // file whatever its time stamp.
  g_unlink(path);
  kx_net_hsts_should_upgrade("fuzz.test");
  if (!kx_fuzz_write_file(path, data, size)) abort();
  for (const char *host : {"fuzz.test", "a.b.fuzz.test", "FUZZ.TEST", ".", "x"})
    kx_net_hsts_should_upgrade(host);
  g_free(kx_net_hsts_upgrade("http://a.fuzz.test:80/p?q"));
  std::string file((const char *)data, size);
  std::vector<std::string> hosts = whole_entries(file);
  check_known(hosts, "", "on reading");
  std::string first = file.substr(0, file.find_first_of(std::string("\n\0", 2)));
  if (!first.empty() && first.size() < 256) {
    int subdomains = first[0] == '.';
    kx_net_hsts_note(first.c_str() + subdomains, (int64_t)(size * 1000), subdomains);
    kx_net_hsts_should_upgrade(first.c_str() + subdomains);
    kx_net_hsts_note(first.c_str() + subdomains, 0, 0);
    // The note's own host went again; every other whole entry stays.
    char *noted = g_ascii_strdown(first.c_str() + subdomains, -1);
    check_known(hosts, noted, "after a write");
    g_free(noted);
  }
  GPtrArray *entries = kx_net_hsts_entries();
  if (entries) g_ptr_array_unref(entries);
  return 0;
}
