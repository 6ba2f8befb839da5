// The bookmarks file reader: the bytes are a bookmarks file; what is read
// must be UTF-8, and a list written back and read again must stay the same
// from the second reading on.
#include <string>

#include "fuzz/fuzz_support.h"
#include "shell/shell_internal.h"

static std::string g_dir;

static kx_bookmarks *reload(kx_bookmarks *list, const char *name) {
  std::string path = g_dir + "/" + name;
  g_free(list->path);
  list->path = g_strdup(path.c_str());
  list->damaged = 0;  // the input's damage is not this file's: nothing to keep aside
  if (!kx_bookmarks_save(list)) abort();
  int ok = 0;
  kx_bookmarks *again = kx_bookmarks_load_from(path.c_str(), &ok);
  if (!ok) abort();
  return again;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  g_dir = kx_fuzz_home() + "/config";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 256 * 1024) return 0;
  std::string path = g_dir + "/input.txt";
  if (!kx_fuzz_write_file(path, data, size)) abort();
  kx_bookmarks *first = kx_bookmarks_load_from(path.c_str(), NULL);
  for (guint i = 0; i < kx_bookmarks_count(first); i++) {
    const kx_bookmark *b = kx_bookmarks_get(first, i);
    if (!g_utf8_validate(b->url, -1, NULL) || !g_utf8_validate(b->title, -1, NULL)) abort();
    if (!kx_bookmarks_contains(first, b->url)) abort();
  }
  kx_bookmarks *second = reload(first, "second.txt");
  kx_bookmarks *third = reload(second, "third.txt");
  if (kx_bookmarks_count(second) != kx_bookmarks_count(third)) abort();
  for (guint i = 0; i < kx_bookmarks_count(second); i++) {
    const kx_bookmark *a = kx_bookmarks_get(second, i), *b = kx_bookmarks_get(third, i);
    if (strcmp(a->url, b->url) != 0 || strcmp(a->title, b->title) != 0) {
      fprintf(stderr, "bookmarks: entry %u changed when written and read again\n", i);
      abort();
    }
  }
  kx_bookmarks_free(first);
  kx_bookmarks_free(second);
  kx_bookmarks_free(third);
  return 0;
}
