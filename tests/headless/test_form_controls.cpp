// Form-control values and validation end to end: the built kestrava binary
// loads a page from the loopback server, plays the user's actions and
// --eval reads what page scripts see.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/headless_run.h"
#include "tests/support/http_server.h"
#include "tests/support/loopback_test.h"
#include "tests/support/net_home.h"

static kx_test_net_home g_home("kx-headless-form-controls");

namespace {

class FormControls : public kx_loopback_test {
 protected:
  // Serves `body` at /p, plays `act` (when not empty) and returns the eval
  // line of `expr`.
  std::string eval(const char *body, const std::string &expr, const std::string &act = "") {
    html("/p", body);
    std::string url = this->url("/p");
    std::vector<std::string> args{"--url=" + url, "--eval=" + expr};
    if (!act.empty()) args.push_back("--act=" + act);
    kx_headless_run run = kx_run_headless(g_home.root, {"--settle-ms=0", "--time-ms=0"}, args);
    EXPECT_EQ(run.status, 0) << run.err;
    return kx_eval_line(run);
  }
};

const char k_page[] =
    "<html><body style='margin:0'><form id=f>"
    "<input type=checkbox id=c style='display:block;height:20px;margin:0'>"
    "<input type=reset id=r style='display:block;height:20px;margin:0'>"
    "<input type=date id=d value=1970-01-02><input id=q required>"
    "</form><script>var $ = function (id) { return document.getElementById(id); };</script>"
    "</body></html>";

// The same page whose script makes the box checked by default once the
// user has changed it.
const char k_page_default_after_click[] =
    "<html><body style='margin:0'><form id=f>"
    "<input type=checkbox id=c style='display:block;height:20px;margin:0'>"
    "<input type=reset id=r style='display:block;height:20px;margin:0'>"
    "</form><script>var $ = function (id) { return document.getElementById(id); };"
    "$('c').addEventListener('change', function () { $('c').setAttribute('checked', ''); });"
    "</script></body></html>";

TEST_F(FormControls, ValuesAndMessagesAsScriptsSeeThem) {
  struct {
    const char *expr, *want;
  } cases[] = {
      {"$('d').valueAsNumber", "86400000"},
      {"$('q').validationMessage", "Please fill out this field."},
      {"$('d').stepUp(); $('d').value + ' ' + $('d').getAttribute('value')",
       "1970-01-03 1970-01-02"},
      {"[$('f').checkValidity(), $('q').validity.valueMissing].join()", "false,true"},
  };
  for (auto &c : cases) EXPECT_EQ(eval(k_page, c.expr), c.want) << c.expr;
}

TEST_F(FormControls, ResetRestoresTheDefaultsOfTheMoment) {
  const char *expr = "[$('c').checked, $('c').defaultChecked].join()";
  struct {
    const char *page, *act, *want;
  } cases[] = {
      {k_page, "click 5,5", "true,false"},
      {k_page, "click 5,5; click 5,30", "false,false"},
      // The script set the attribute after the user's click: reset keeps
      // the box checked.
      {k_page_default_after_click, "click 5,5", "true,true"},
      {k_page_default_after_click, "click 5,5; click 5,30", "true,true"},
      {k_page_default_after_click, "click 5,5; click 5,5; click 5,30", "true,true"},
  };
  for (auto &c : cases) EXPECT_EQ(eval(c.page, expr, c.act), c.want) << c.act;
}

}  // namespace
