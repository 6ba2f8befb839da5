// Markup, text and attribute members end to end: a page's script changes
// its document through them and --eval and the DOM dump show the result.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "tests/support/net_home.h"

static kx_test_net_home g_home("kx-headless-dom-markup");

namespace {

struct RunResult {
  int status = -1;
  std::string out, err;
};

RunResult run_headless(std::vector<std::string> args) {
  const char *bin = g_getenv("KX_BINARY");
  RunResult r;
  if (!bin) return r;
  std::vector<std::string> all{bin, "--headless", "--settle-ms=0", "--time-ms=0"};
  for (auto &a : args) all.push_back(a);
  std::vector<char *> argv;
  for (auto &a : all) argv.push_back((char *)a.c_str());
  argv.push_back(NULL);
  std::vector<std::string> env;
  for (const char *v : {"PATH", "FONTCONFIG_FILE", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                        "XDG_CACHE_HOME"}) {
    const char *value = g_getenv(v);
    if (value) env.push_back(std::string(v) + "=" + value);
  }
  env.push_back("HOME=" + g_home.root);
  env.push_back("KX_ALLOW_ROOT=1");
  env.push_back("KX_NO_CACHE=1");
  env.push_back("LC_ALL=C.UTF-8");
  std::vector<char *> envp;
  for (auto &e : env) envp.push_back((char *)e.c_str());
  envp.push_back(NULL);
  char *out = NULL, *err = NULL;
  int wait = 0;
  if (!g_spawn_sync(NULL, argv.data(), envp.data(), G_SPAWN_DEFAULT, NULL, NULL, &out, &err, &wait,
                    NULL))
    return r;
  r.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
  r.out = out ? out : "";
  r.err = err ? err : "";
  g_free(out);
  g_free(err);
  return r;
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
