// Damage for the tests of line-based profile files (cookie jar, local
// storage, configuration): the kinds every such file is tried with, and
// which lines each one reaches; and the file helpers of those tests.
#pragma once

#include <glib.h>
#include <glib/gstdio.h>
#include <string.h>

#include <string>
#include <vector>

// Damages `bytes` as `mode` says and marks in `damaged` every line
// [starts[i], ends[i]) it reached: "bytes" changes `changes` random bytes,
// "cut" cuts the file short, "nul" writes one NUL. A changed line end joins
// the next line to the damaged one, so that line counts as damaged too.
// 0, and nothing changed, for another mode (the caller's own kind).
inline int kx_damage_lines(const char *mode, GRand *rand, int changes, std::string &bytes,
                           const std::vector<size_t> &starts, const std::vector<size_t> &ends,
                           std::vector<int> &damaged) {
  auto touch = [&](size_t at) {
    for (size_t i = 0; i < starts.size(); i++)
      if ((at >= starts[i] && at < ends[i]) || at + 1 == starts[i]) damaged[i] = 1;
  };
  if (!strcmp(mode, "bytes")) {
    for (int k = 0; k < changes; k++) {
      size_t at = (size_t)g_rand_int_range(rand, 0, (gint32)bytes.size());
      bytes[at] = (char)g_rand_int_range(rand, 0, 256);
      touch(at);
    }
  } else if (!strcmp(mode, "cut")) {
    size_t at = (size_t)g_rand_int_range(rand, 0, (gint32)bytes.size());
    bytes.resize(at);
    for (size_t i = 0; i < starts.size(); i++)
      if (ends[i] > at) damaged[i] = 1;
  } else if (!strcmp(mode, "nul")) {
    size_t at = (size_t)g_rand_int_range(rand, 0, (gint32)bytes.size());
    bytes[at] = '\0';
    touch(at);
  } else {
    return 0;
  }
  return 1;
}

// The whole file at `path`, or "" when it cannot be read.
inline std::string kx_damage_file_bytes(const std::string &path) {
  char *text = NULL;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &text, &length, NULL)) return "";
  std::string out(text, length);
  g_free(text);
  return out;
}

// Removes `path` and, when it is a folder, everything below it.
inline void kx_test_remove_tree(const char *path) {
  GDir *dir = g_dir_open(path, 0, NULL);
  if (dir) {
    const char *name;
    while ((name = g_dir_read_name(dir))) {
      char *child = g_build_filename(path, name, NULL);
      kx_test_remove_tree(child);
      g_free(child);
    }
    g_dir_close(dir);
  }
  g_remove(path);
}
