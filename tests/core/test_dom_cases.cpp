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
#include "tests/support/text_expect.h"

namespace {

std::string data_dir() { return kx_test_data_path("core/dom"); }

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

  kx_expect_text_file(base, ".dom.txt", actual);
}

INSTANTIATE_TEST_SUITE_P(Files, DomCase, ::testing::ValuesIn(kx_text_case_names(data_dir())),
                         kx_text_case_test_name);

}  // namespace
