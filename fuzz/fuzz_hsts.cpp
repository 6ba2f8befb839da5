// HSTS lines: the bytes are the HSTS state file; the table read from it
// answers upgrade questions for a few hosts, and a host taken from the
// first line is noted (a line written back into the file) and asked again.
#include <string>

#include "fuzz/fuzz_support.h"
#include "net/kx_net.h"
#include "net/net_internal.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  kx_fuzz_home();
  kx_net_state_paths_make();
  return 0;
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
  std::string first((const char *)data, size);
  first = first.substr(0, first.find_first_of(std::string("\n\0", 2)));
  if (!first.empty() && first.size() < 256) {
    int subdomains = first[0] == '.';
    kx_net_hsts_note(first.c_str() + subdomains, (int64_t)(size * 1000), subdomains);
    kx_net_hsts_should_upgrade(first.c_str() + subdomains);
    kx_net_hsts_note(first.c_str() + subdomains, 0, 0);
  }
  GPtrArray *entries = kx_net_hsts_entries();
  if (entries) g_ptr_array_unref(entries);
  return 0;
}
