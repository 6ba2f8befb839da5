// The session file reader: the bytes are a session file as a crash may
// leave it; every address read from it must be one a tab can be restored
// to, and it goes into the tab's label and address entry as UTF-8 text; no
// more addresses come back than a restore builds tabs for.
#include <string>

#include "fuzz/fuzz_support.h"
#include "shell/shell_internal.h"

static std::string g_path;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  g_path = kx_fuzz_home() + "/runtime/session.txt";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 256 * 1024) return 0;
  if (!kx_fuzz_write_file(g_path, data, size)) abort();
  int cut = 0;
  GPtrArray *urls = kx_session_read(g_path.c_str(), &cut);
  if (!urls) abort();
  if (urls->len > KX_SESSION_MAX_TABS) {
    fprintf(stderr, "session: more addresses than a restore builds tabs for\n");
    abort();
  }
  for (guint i = 0; i < urls->len; i++) {
    const char *url = (const char *)urls->pdata[i];
    if (!g_utf8_validate(url, -1, NULL)) {
      fprintf(stderr, "session: restored address is not UTF-8\n");
      abort();
    }
  }
  g_ptr_array_free(urls, TRUE);
  return 0;
}
