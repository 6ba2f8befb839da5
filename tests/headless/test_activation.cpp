// Activation end to end: the built kestrava binary runs pages served by the
// loopback server; click() from scripts and --act clicks take one path
// (events, state, submission), navigations started that way are followed
// by the runner or refused by the navigation filter, and forms sent from
// scripts reach the server as GET queries and POST bodies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/headless_run.h"
#include "tests/support/http_server.h"
#include "tests/support/loopback_test.h"
#include "tests/support/net_home.h"

static kx_test_net_home g_home("kx-headless-activation");

namespace {

bool has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

class Activation : public kx_loopback_test {
 protected:
  kx_headless_run run(std::vector<std::string> args) {
    return kx_run_headless(g_home.root, {"--settle-ms=0", "--time-ms=0"}, args);
  }
  // The request the server got for `path` (path and query) in this test,
  // or -1.
  int request_for(const std::string &target) {
    for (int i = requests_before; i < kx_test_http_request_count(srv); i++)
      if (target == kx_test_http_request_target(srv, i)) return i;
    return -1;
  }
};

// Records click, input, change and submit-side events in `log`.
const char k_recorder[] =
    "<script>var log = []; ['click', 'input', 'change', 'invalid', 'submit'].forEach("
    "function (t) { document.addEventListener(t, function (e) {"
    "  log.push(t + '@' + e.target.id); }, true); });</script>";

TEST_F(Activation, ScriptAndActionClicksOnControls) {
  html("/c", std::string("<body style='margin:0'>") + k_recorder +
                 "<input type=checkbox id=cb style='display:block;width:20px;height:20px'>"
                 "<input type=radio name=r id=r1 checked style='display:block;height:20px'>"
                 "<input type=radio name=r id=r2 style='display:block;height:20px'>"
                 "<form id=f action=/never><input id=a required><input id=b required>"
                 "<button id=s>send</button></form>");
  struct {
    const char *act, *eval, *want;
  } cases[] = {
      {"", "document.getElementById('cb').click(); log.join() + ' ' + "
           "document.getElementById('cb').checked",
       "eval: click@cb,input@cb,change@cb true"},
      {"click 10,10", "log.join() + ' ' + document.getElementById('cb').checked",
       "eval: click@cb,input@cb,change@cb true"},
      // A radio clicked by the user unchecks the rest of its group.
      {"click 10,50", "log.join() + ' ' + document.getElementById('r1').checked",
       "eval: click@r2,input@r2,change@r2 false"},
      // The first invalid control alone gets "invalid"; nothing is sent.
      {"", "document.getElementById('f').requestSubmit(); log.join()", "eval: invalid@a"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args = {"--eval=" + std::string(c.eval), url("/c")};
    if (*c.act) args.insert(args.begin(), std::string("--act=") + c.act);
    kx_headless_run r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has(r.out, std::string(c.want) + "\n")) << c.eval << "\n" << r.out << r.err;
    EXPECT_FALSE(has(r.err, "[headless follow")) << r.err;
  }
  EXPECT_EQ(request_for("/never"), -1);
}

TEST_F(Activation, LinkClicksAreFollowedOrRefused) {
  html("/dest", "<p>arrived</p>");
  html("/link", "<a id=l href=/dest>go</a><script>document.getElementById('l').click()</script>");
  html("/js",
       "<p>stayed</p><a id=l href='javascript:document.title=1'>go</a>"
       "<script>document.getElementById('l').click()</script>");
  kx_headless_run r = run({url("/link")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "arrived\n");
  EXPECT_TRUE(has(r.err, "[headless follow " + url("/dest") + "]")) << r.err;
  r = run({url("/js")});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(has(r.out, "stayed")) << r.out;
  EXPECT_TRUE(has(r.err, "blocked navigation: scheme not allowed (javascript:document.title=1)"))
      << r.err;
  EXPECT_FALSE(has(r.err, "[headless follow")) << r.err;
}

TEST_F(Activation, FormsSentFromScriptsAndClicks) {
  html("/got", "<p>got it</p>");
  struct {
    const char *page;
    const char *act;
    const char *target, *method, *body;  // the request the form makes
  } cases[] = {
      {"<form id=f action=/got><input name=q value='a b'></form>"
       "<script>document.getElementById('f').submit()</script>",
       "", "/got?q=a+b", "GET", ""},
      {"<form id=f method=post action=/got><input name=q value='a&b'></form>"
       "<script>document.getElementById('f').requestSubmit()</script>",
       "", "/got", "POST", "q=a%26b"},
      // A click on a submit button submits through the page's submit event,
      // with the button's own name and value.
      {"<body style='margin:0'><form action=/got>"
       "<button name=b value=v style='display:block;width:50px;height:20px'>s</button>"
       "<input name=q value=1></form>"
       "<script>document.addEventListener('submit', function (e) {"
       "  console.log('submit by ' + e.submitter.getAttribute('name')); });</script>",
       "click 10,10", "/got?b=v&q=1", "GET", ""},
  };
  for (const auto &c : cases) {
    html("/form", c.page);
    int before = kx_test_http_request_count(srv);
    std::vector<std::string> args = {url("/form")};
    if (*c.act) args.insert(args.begin(), std::string("--act=") + c.act);
    kx_headless_run r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "got it\n") << c.page << "\n" << r.err;
    int index = -1;
    for (int i = before; i < kx_test_http_request_count(srv); i++)
      if (c.target == std::string(kx_test_http_request_target(srv, i))) index = i;
    ASSERT_GE(index, 0) << c.page << "\n" << r.err;
    EXPECT_STREQ(kx_test_http_request_method(srv, index), c.method);
    size_t length = 0;
    const char *body = kx_test_http_request_body(srv, index, &length);
    EXPECT_EQ(std::string(body ? body : "", length), c.body);
    if (*c.act) {
      EXPECT_TRUE(has(r.err, "submit by b")) << r.err;
    }
  }
  // A page's form whose action is javascript: is refused like a link.
  html("/form", "<p>stayed</p><form id=f action='javascript:1'></form>"
                "<script>document.getElementById('f').submit()</script>");
  kx_headless_run r = run({url("/form")});
  EXPECT_TRUE(has(r.err, "blocked navigation: scheme not allowed (javascript:1)")) << r.err;
  EXPECT_FALSE(has(r.err, "[headless follow")) << r.err;
}

}  // namespace
