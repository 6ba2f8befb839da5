// The main of a fuzz target in the release and sanitizer builds, where there
// is no libFuzzer: it hands every file named on the command line (every
// regular file of a named folder, in name order) to LLVMFuzzerTestOneInput
// once. Without arguments it replays the folders the build compiled in
// (KX_FUZZ_INPUTS, ":"-separated): the target's corpus and its fixed
// crashes. A fault shows as the sanitizer's report or a crash, after the
// line naming the file that caused it.
#include <stdio.h>

#include <algorithm>

#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"

// libFuzzer calls LLVMFuzzerInitialize before the first input when a target
// defines it; the replay does the same.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

static void collect(const char *path, std::vector<std::string> &files) {
  if (g_file_test(path, G_FILE_TEST_IS_REGULAR)) {
    files.push_back(path);
    return;
  }
  GDir *dir = g_dir_open(path, 0, NULL);
  if (!dir) {
    fprintf(stderr, "replay: no file or folder %s\n", path);
    return;
  }
  std::vector<std::string> names;
  const char *name;
  while ((name = g_dir_read_name(dir))) names.push_back(name);
  g_dir_close(dir);
  std::sort(names.begin(), names.end());
  for (const std::string &n : names) {
    std::string child = std::string(path) + "/" + n;
    if (g_file_test(child.c_str(), G_FILE_TEST_IS_REGULAR)) files.push_back(child);
  }
}

int main(int argc, char **argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  std::vector<std::string> files;
  if (argc > 1) {
    for (int i = 1; i < argc; i++) collect(argv[i], files);
  } else {
    char **dirs = g_strsplit(KX_FUZZ_INPUTS, ":", -1);
    for (char **d = dirs; *d; d++)
      if (g_file_test(*d, G_FILE_TEST_IS_DIR)) collect(*d, files);
    g_strfreev(dirs);
  }
  if (files.empty()) {
    fprintf(stderr, "replay: no inputs\n");
    return 1;
  }
  int failed = 0;
  for (const std::string &f : files) {
    gchar *bytes = NULL;
    gsize length = 0;
    if (!g_file_get_contents(f.c_str(), &bytes, &length, NULL)) {
      fprintf(stderr, "replay: cannot read %s\n", f.c_str());
      failed++;
      continue;
    }
    fprintf(stderr, "replay: %s\n", f.c_str());
    // A copy of exactly `length` bytes, so that reading past the input is
    // caught by the sanitizers as it is under libFuzzer.
    uint8_t *copy = (uint8_t *)g_memdup2(bytes, length);
    g_free(bytes);
    LLVMFuzzerTestOneInput(copy, length);
    g_free(copy);
  }
  printf("%zu passed, %d failed\n", files.size() - (size_t)failed, failed);
  return failed ? 1 : 0;
}
