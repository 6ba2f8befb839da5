// Shared parts of the text-expectation tests: a folder of NAME.html cases,
// each beside its expected dump. A failing case writes NAME.actual.txt and
// prints a diff; KX_UPDATE_EXPECTED=1 writes the actual dumps as the
// expected files instead, for review before they are committed.
#pragma once

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

// A folder under tests/ (the environment may point elsewhere; test discovery
// runs without it, so the folder is also compiled in).
inline std::string kx_test_data_path(const char *relative) {
  const char *d = g_getenv("KX_TEST_DATA");
  return std::string(d ? d : KX_TEST_DATA_DIR) + "/" + relative;
}

// The NAME of every NAME.html in `dir`, sorted.
inline std::vector<std::string> kx_text_case_names(const std::string &dir) {
  std::vector<std::string> names;
  GDir *d = g_dir_open(dir.c_str(), 0, NULL);
  if (!d) return names;
  while (const char *n = g_dir_read_name(d))
    if (g_str_has_suffix(n, ".html")) names.emplace_back(n, strlen(n) - 5);
  g_dir_close(d);
  std::sort(names.begin(), names.end());
  return names;
}

// A test name made of the case name's letters and digits.
inline std::string kx_text_case_test_name(const ::testing::TestParamInfo<std::string> &info) {
  std::string n = info.param;
  for (char &c : n)
    if (!g_ascii_isalnum(c)) c = '_';
  return n;
}

inline std::string kx_text_diff(const std::string &expected_path, const std::string &actual_path) {
  char *out = NULL;
  const char *argv[] = {"diff", "-u", expected_path.c_str(), actual_path.c_str(), NULL};
  g_spawn_sync(NULL, (char **)argv, NULL, G_SPAWN_SEARCH_PATH, NULL, NULL, &out, NULL, NULL, NULL);
  std::string r = out ? out : "";
  g_free(out);
  return r;
}

// Compares `actual` with the file base + expected_suffix (see above).
inline void kx_expect_text_file(const std::string &base, const char *expected_suffix,
                                const std::string &actual) {
  std::string expected_path = base + expected_suffix, actual_path = base + ".actual.txt";
  if (g_getenv("KX_UPDATE_EXPECTED")) {
    g_file_set_contents(expected_path.c_str(), actual.data(), (gssize)actual.size(), NULL);
    return;
  }
  char *expected = NULL;
  ASSERT_TRUE(g_file_get_contents(expected_path.c_str(), &expected, NULL, NULL)) << expected_path;
  bool same = actual == expected;
  g_free(expected);
  if (same) {
    g_unlink(actual_path.c_str());
    return;
  }
  g_file_set_contents(actual_path.c_str(), actual.data(), (gssize)actual.size(), NULL);
  ADD_FAILURE() << "dump differs from " << expected_path << "\n"
                << kx_text_diff(expected_path, actual_path);
}
