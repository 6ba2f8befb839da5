// IndexedDB database files as a crash, a full disk or another program may
// leave them: a database made through the page's API at start (stores with
// key paths, a key generator, unique and multi-entry indexes, keys of every
// type) is written back damaged for every input, and the page opens it and
// reads it whole through the API, as it would on its next visit. The first
// byte chooses the damage: even, the rest is a list of edits (a 32-bit
// offset into the file and a byte to put there), with the file cut short
// at the offset of the last edit when the byte has bit 1 set; odd, the
// rest is the whole file.
//
// Checks: every request the page makes ends (with its result or an
// error), and every key handed to the page is a valid key.
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/idb_page.h"

static kx_fuzz_idb_page g_idb;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (!kx_fuzz_idb_open(&g_idb)) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 256 * 1024) return 0;
  std::string file;
  if (data[0] & 1) {
    file.assign((const char *)data + 1, size - 1);
  } else {
    file = g_idb.made;
    kx_fuzz_bytes in(data + 1, size - 1);
    size_t last = file.size();
    while (in.n >= 5) {
      last = in.u32() % file.size();
      file[last] = (char)in.u8();
    }
    if (data[0] & 2) file.resize(last);
  }
  kx_fuzz_idb_remove(&g_idb);
  if (!kx_fuzz_write_file(g_idb.path, file.data(), file.size())) abort();
  std::string bad = kx_fuzz_idb_read_all(&g_idb, 0);
  if (!bad.empty()) {
    fprintf(stderr, "idb: %s\n", bad.c_str());
    abort();
  }
  return 0;
}
