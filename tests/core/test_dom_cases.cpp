// Text expectations: every dom/NAME.html is parsed and its debug dump
// compared with dom/NAME.dom.txt. A failing case writes NAME.actual.txt
// beside it and prints a diff. KX_UPDATE_EXPECTED=1 writes the actual dumps
// as the expected files, for review before they are committed.
#include <gtest/gtest.h>

#include <glib/gstdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/kx_core.h"

namespace {

std::string data_dir() {
  // Test discovery runs without the test environment, so the folder is
  // also compiled in.
  const char *d = g_getenv("KX_TEST_DATA");
  return std::string(d ? d : KX_TEST_DATA_DIR) + "/core/dom";
}

std::vector<std::string> case_names() {
  std::vector<std::string> names;
  GDir *dir = g_dir_open(data_dir().c_str(), 0, NULL);
  if (!dir) return names;
  while (const char *n = g_dir_read_name(dir))
    if (g_str_has_suffix(n, ".html")) names.emplace_back(n, strlen(n) - 5);
  g_dir_close(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::string diff(const std::string &expected_path, const std::string &actual_path) {
  char *out = NULL;
  const char *argv[] = {"diff", "-u", expected_path.c_str(), actual_path.c_str(), NULL};
  g_spawn_sync(NULL, (char **)argv, NULL, G_SPAWN_SEARCH_PATH, NULL, NULL, &out, NULL, NULL, NULL);
  std::string r = out ? out : "";
  g_free(out);
  return r;
}

class DomCase : public ::testing::TestWithParam<std::string> {};

TEST_P(DomCase, DumpMatches) {
  std::string base = data_dir() + "/" + GetParam();
  char *html = NULL;
  gsize len = 0;
  ASSERT_TRUE(g_file_get_contents((base + ".html").c_str(), &html, &len, NULL));
  char *text = kx_html_decode_body(html, len);
  kx_node *doc = kx_html_parse(text, -1);
  ASSERT_NE(doc, nullptr);
  GString *d = kx_node_dump(doc);
  std::string flags;
  if (doc->flags & KX_NODE_QUIRKS) flags = "# quirks\n";
  if (doc->flags & KX_NODE_LIMITED_QUIRKS) flags = "# limited-quirks\n";
  std::string actual = flags + std::string(d->str, d->len);
  g_string_free(d, TRUE);
  kx_node_free(doc);
  g_free(text);
  g_free(html);

  std::string expected_path = base + ".dom.txt", actual_path = base + ".actual.txt";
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
  ADD_FAILURE() << "dump differs from " << expected_path << "\n" << diff(expected_path, actual_path);
}

INSTANTIATE_TEST_SUITE_P(Files, DomCase, ::testing::ValuesIn(case_names()),
                         [](const ::testing::TestParamInfo<std::string> &i) {
                           std::string n = i.param;
                           for (char &c : n)
                             if (!g_ascii_isalnum(c)) c = '_';
                           return n;
                         });

}  // namespace
