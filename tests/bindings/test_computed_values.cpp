// getComputedStyle end to end: the built kestrava binary lays a page out
// and --eval reads the resolved values. The properties layout decides
// (sizes, margins, paddings, the insets of positioned boxes) answer what
// layout used, percentages and auto taken as it took them; the others keep
// their computed value.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/headless_run.h"
#include "tests/support/net_home.h"

static kx_test_net_home g_home("kx-bindings-computed");

namespace {

// Writes the page to a file, loads it and answers the --eval line.
std::string eval_page(const char *html, const std::string &expr) {
  std::string path = g_home.root + "/page.html";
  if (!g_file_set_contents(path.c_str(), html, -1, nullptr)) return "<no page>";
  kx_headless_run r = kx_run_headless(g_home.root, {"--settle-ms=0", "--time-ms=0"},
                                      {"--url=file://" + path, "--eval=" + expr});
  EXPECT_EQ(r.status, 0) << r.err;
  size_t at = r.out.find("eval: ");
  if (at == std::string::npos) return "<no eval line> " + r.out + r.err;
  size_t end = r.out.find('\n', at);
  return r.out.substr(at + 6, end == std::string::npos ? std::string::npos : end - at - 6);
}

const char k_page[] =
    "<html><head><style>"
    "body { margin: 0 }"
    "#cb { position: relative; width: 400px; height: 200px; padding: 10px }"
    "#rel { position: relative; top: 10%; left: 25%; width: 50%; height: 50px; margin: 5%;"
    "       padding: 2% }"
    "#rel2 { position: relative; bottom: 8px }"
    "#abs { position: absolute; top: 10%; right: 5%; width: 100px; height: 30px }"
    "#abs2 { position: absolute; left: 20px; width: 10px; height: 10px }"
    "#bb { box-sizing: border-box; width: 120px; padding: 10px; border: 5px solid }"
    "#st { top: 10% }"
    "#lh { font-size: 20px; line-height: 1.5 }"
    "#mid { width: 200px; margin: 0 auto }"
    "</style></head><body>"
    "<div id=cb><div id=rel></div><div id=rel2>x</div><div id=abs></div><div id=abs2></div>"
    "</div><div id=bb>b</div><div id=st>s</div><div id=lh>l</div><div id=mid>m</div>"
    "<div id=none style='display: none; width: 10%; top: 5%'></div>"
    "</body></html>";

TEST(ComputedValues, LayoutDecidedPropertiesAnswerTheirUsedValues) {
  struct {
    const char *id, *properties, *expected;
  } cases[] = {
      // Percentages of the containing block; relative insets as layout
      // shifted the box (an auto side is minus the other).
      {"rel", "width height marginTop marginLeft paddingLeft top left bottom right",
       "200px 50px 20px 20px 8px 20px 100px -20px -100px"},
      {"rel2", "top bottom left right", "-8px 8px 0px 0px"},
      // Absolute insets against the containing block's padding box; an
      // auto side is where layout put the box.
      {"abs", "top right bottom left", "22px 21px 168px 299px"},
      {"abs2", "left", "20px"},
      // With border-box sizing the width is the border box's.
      {"bb", "width paddingLeft", "120px 10px"},
      // Static boxes keep their computed insets.
      {"st", "top", "10%"},
      {"lh", "lineHeight", "30px"},
      {"mid", "marginLeft marginRight", "400px 400px"},
      // Without a box the computed values stay.
      {"none", "width top", "10% 5%"},
  };
  std::string expr = "[";
  std::string expected;
  for (const auto &c : cases) {
    expr += std::string(expr.size() > 1 ? "," : "") + "(function () { var s = getComputedStyle("
            "document.getElementById('" + c.id + "')); return '" + c.properties +
            "'.split(' ').map(function (p) { return s[p]; }).join(' '); })()";
    expected += std::string(expected.empty() ? "" : "|") + c.expected;
  }
  expr += "].join('|')";
  EXPECT_EQ(eval_page(k_page, expr), expected);
  // The static position of an absolute box with auto insets is a length.
  EXPECT_EQ(eval_page(k_page, "/^-?[0-9.]+px$/.test(getComputedStyle("
                              "document.getElementById('abs2')).top)"),
            "true");
}

}  // namespace
