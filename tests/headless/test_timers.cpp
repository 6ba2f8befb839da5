// Timers, intervals and animation frames of a page run while the headless
// runner waits (the `wait` action and --settle-ms), end to end through the
// built kestrava binary on a local file.
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "tests/support/headless_run.h"
#include "tests/support/net_home.h"

static kx_test_net_home g_home("kx-headless-timers");

// Standard output of `kestrava --headless --time-ms=0 args...`.
static std::string run_headless(std::vector<std::string> args) {
  const char *bin = g_getenv("KX_BINARY");
  if (!bin) return "<no binary>";
  std::vector<std::string> all{bin, "--headless", "--time-ms=0"};
  for (auto &a : args) all.push_back(a);
  std::vector<char *> argv;
  for (auto &a : all) argv.push_back((char *)a.c_str());
  argv.push_back(NULL);
  std::vector<std::string> env{"HOME=" + g_home.root, "KX_ALLOW_ROOT=1", "KX_NO_CACHE=1",
                               "LC_ALL=C.UTF-8"};
  for (const char *v : {"PATH", "FONTCONFIG_FILE", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                        "XDG_CACHE_HOME"}) {
    const char *value = g_getenv(v);
    if (value) env.push_back(std::string(v) + "=" + value);
  }
  std::string asan = kx_child_asan_options();
  if (!asan.empty()) env.push_back(asan);
  std::vector<char *> envp;
  for (auto &e : env) envp.push_back((char *)e.c_str());
  envp.push_back(NULL);
  char *out = NULL;
  int wait = 0;
  if (!g_spawn_sync(NULL, argv.data(), envp.data(), G_SPAWN_STDERR_TO_DEV_NULL, NULL, NULL, &out,
                    NULL, &wait, NULL))
    return "<spawn failed>";
  std::string text = out ? out : "";
  g_free(out);
  return text;
}

TEST(HeadlessTimers, TimersAndFramesRunWhileTheRunnerWaits) {
  std::string page = g_home.root + "/timers.html";
  const char *html =
      "<!DOCTYPE html><html><body style='margin:0'>"
      "<button style='width:200px;height:50px' onclick=\""
      "ticks = 0; frames = 0;"
      "setTimeout(function () { fired = 1;"
      "  var iv = setInterval(function () { if (++ticks == 3) clearInterval(iv); }, 5); }, 5);"
      "requestAnimationFrame(function f() { if (++frames < 3) requestAnimationFrame(f); });"
      "\">go</button></body></html>";
  ASSERT_TRUE(g_file_set_contents(page.c_str(), html, -1, NULL));
  struct row {
    const char *act, *settle, *expected;
  };
  const row rows[] = {
      // The wait action runs the timers; settling runs the frames.
      {"--act=click 10,10; wait 400", "--settle-ms=300", "eval: 1:3:3\n"},
      // Settling alone runs both.
      {"--act=click 10,10", "--settle-ms=500", "eval: 1:3:3\n"},
      // Without a wait nothing has fired yet when the page is read.
      {"--act=click 10,10", "--settle-ms=0", "eval: undefined:0:0\n"},
  };
  for (const row &r : rows) {
    std::string out = run_headless({"--url=" + page, r.act, r.settle,
                                    "--eval=typeof fired == 'number' ? fired + ':' + ticks + ':' + "
                                    "frames : 'undefined:' + ticks + ':' + frames"});
    // The eval line comes first, the page's text dump after it.
    EXPECT_EQ(out.substr(0, out.find('\n') + 1), r.expected) << r.act << " " << r.settle;
  }
}

// A settle or wait ends as soon as nothing is pending; the time-out it armed
// must go with it. Left behind, it fired later inside another nested loop
// (the wait for the clicked page's 250 ms timer) or inside the main-loop
// pump of a script still running past the settle time, with a pointer into
// a returned stack frame: a crash or a hang, or the wrong loop quit.
TEST(HeadlessTimers, SettlingThatEndsEarlyLeavesNoTimeOutBehind) {
  std::string idle = g_home.root + "/idle.html";
  ASSERT_TRUE(g_file_set_contents(idle.c_str(), "<p>idle</p>", -1, NULL));
  std::string later = g_home.root + "/later.html";
  ASSERT_TRUE(g_file_set_contents(
      later.c_str(),
      "<body style='margin:0'><button style='width:200px;height:50px' "
      "onclick=\"setTimeout(function () { fired = 'yes'; }, 250)\">go</button>",
      -1, NULL));
  const char *eval = "--eval=typeof fired == 'string' ? fired : 1";
  struct row {
    std::string page;
    const char *act, *settle, *eval, *expected;
  };
  const row rows[] = {
      // Nothing is pending on the page: both the settle and the wait end at
      // their first frame tick.
      {idle, "--act=wait 1000", "--settle-ms=200", eval, "eval: 1\n"},
      // The settle ends early; the wait then runs past the settle's time.
      {later, "--act=click 10,10; wait 2000", "--settle-ms=50", eval, "eval: yes\n"},
      // A script that runs past the settle's time lets the main loop run.
      {idle, "--act=", "--settle-ms=300",
       "--eval=var t = Date.now(); while (Date.now() - t < 600) {} 'ran'", "eval: ran\n"},
  };
  for (const row &r : rows) {
    kx_headless_run run = kx_run_headless(
        g_home.root, {"--time-ms=0", "--url=" + r.page, r.act, r.settle}, {r.eval},
        {"ASAN_OPTIONS=detect_stack_use_after_return=1"});
    EXPECT_EQ(run.status, 0) << r.act << " " << r.eval << "\n" << run.err;
    EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1), r.expected) << r.act << " " << r.settle;
  }
}
