// Markup, text and attribute members end to end: a page's script changes
// its document through them and --eval and the DOM dump show the result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/headless_run.h"
#include "tests/support/net_home.h"

static kx_test_net_home g_home("kx-headless-dom-markup");

namespace {

using RunResult = kx_headless_run;

RunResult run_headless(std::vector<std::string> args) {
  return kx_run_headless(g_home.root, {"--settle-ms=0", "--time-ms=0"}, args);
}

std::string write_page(const char *name, const char *html) {
  std::string path = g_home.root + "/" + name;
  g_file_set_contents(path.c_str(), html, -1, NULL);
  return path;
}

bool has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

TEST(DomMarkup, PageScriptsReplaceMarkupAndAttributes) {
  std::string page = write_page(
      "markup.html",
      "<html><body><div id=a><p>old</p></div><p id=t>h\xc3\xa9llo</p>"
      "<script>"
      "var a = document.getElementById('a');"
      "a.innerHTML = '<i id=n>new</i><script>window.ran = 1<\\/script>';"
      "a.setAttribute('data-k', 'v'); a.className = 'c1 c2';"
      "var t = document.getElementById('t').firstChild; t.replaceData(1, 1, 'E');"
      "</script></body></html>");
  RunResult r = run_headless(
      {"--url=" + page, "--dump=dom",
       "--eval=[document.getElementById('n').tagName, typeof window.ran, "
       "document.getElementsByClassName('c2').length, document.getElementById('a').dataset.k, "
       "document.getElementById('t').textContent, "
       "document.getElementById('a').compareDocumentPosition(document.getElementById('t'))]"
       ".join()"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "eval: I,undefined,1,v,hEllo,4\n")) << r.out;
}

}  // namespace
