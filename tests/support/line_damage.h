// Damage for the tests of line-based profile files (cookie jar, local
// storage, configuration): the kinds every such file is tried with, and
// which lines each one reaches.
#pragma once

#include <glib.h>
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
