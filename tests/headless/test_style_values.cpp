// Style declarations, token lists and computed values end to end: the
// built kestrava binary lays out pages from the loopback server and
// --eval reads getComputedStyle and the style and class members.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/headless_run.h"
#include "tests/support/http_server.h"
#include "tests/support/loopback_test.h"
#include "tests/support/net_home.h"

// Serves one small page from the loopback server and runs a headless process on it for each script
// in a table, comparing the line printed for the script's value with the expected text. The home
// directory below is shared by those runs, while the page is loaded anew each time.
static kx_test_net_home g_home("kx-headless-style-values");

namespace {

using RunResult = kx_headless_run;

// Both times are zero because the scripts finish synchronously and need no timers or frames to run
// first.
RunResult run_headless(std::vector<std::string> args) {
  return kx_run_headless(g_home.root, {"--settle-ms=0", "--time-ms=0"}, args);
}

bool has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

class StyleValues : public kx_loopback_test {
 protected:
};

TEST_F(StyleValues, ComputedValuesAndDeclarations) {
  html("/p",
       "<html><head><style>#d{width:100px;height:20px;padding:3px}"
       "#f{position:fixed} td{padding:0} #k{--x: 4px; float: left}</style></head>"
       "<body><div id=d></div><div id=f><i id=fi>i</i></div>"
       "<table><tr><td id=cell><span id=sp>s</span></td></tr></table>"
       "<p id=k></p><b id=b></b></body></html>");
  // Empty results show up as gaps between separators: the undeclared --y gives "4px||left|static",
  // and join() turns the null offsetParent of the fixed #f into "true,,true,true".
  struct {
    const char *eval, *expected;
  } cases[] = {
      {"getComputedStyle(document.getElementById('d')).width", "100px"},
      {"getComputedStyle(document.getElementById('d')).height+'|'+"
       "getComputedStyle(document.getElementById('d')).paddingTop",
       "20px|3px"},
      {"var d=document.getElementById('d'); d.style.width='33.5px'; getComputedStyle(d).width",
       "33.5px"},
      {"var k=getComputedStyle(document.getElementById('k')); "
       "[k.getPropertyValue('--x').trim(), k.getPropertyValue('--y'), k.cssFloat, "
       "k.position].join('|')",
       "4px||left|static"},
      {"var b=document.getElementById('b'); b.classList.add('a','b'); b.classList.value",
       "a b"},
      {"var b=document.getElementById('b'); b.style.marginTop='2px'; b.style.cssText",
       "margin-top: 2px"},
      {"[document.getElementById('fi').offsetParent === document.getElementById('f'), "
       "document.getElementById('f').offsetParent, "
       "document.getElementById('sp').offsetParent === document.getElementById('cell'), "
       "document.getElementById('d').offsetParent === document.body].join()",
       "true,,true,true"},
      {"var b=document.getElementById('b'); [b.style instanceof CSSStyleDeclaration, "
       "b.classList instanceof DOMTokenList, typeof b.style.setProperty].join()",
       "true,true,function"},
  };
  // Scripts that change #d or #b cannot affect later rows, as each row gets its own run; #b
  // therefore starts without classes or inline style every time.
  for (const auto &c : cases) {
    RunResult r = run_headless({"--url=" + url("/p"), std::string("--eval=") + c.eval});
    // A failed run ends the whole test here, whereas a wrong value below lets the remaining rows
    // go on.
    ASSERT_EQ(r.status, 0) << r.err;
    // The "eval: " prefix and the newline pin both ends of the value, so "100px" does not match a
    // printed "1100px" or "100px|3px".
    EXPECT_TRUE(has(r.out, std::string("eval: ") + c.expected + "\n")) << c.eval << "\n" << r.out;
  }
}

}  // namespace
