// The leak checker around the display's opening (sanitizer build): opening
// it as kestrava's window does leaves the checker nothing to report, and no
// library GTK's GL probe loaded is unloaded meanwhile (an unloaded GL driver
// leaves what it kept reachable from nowhere); a leak of the program's own
// made right after is still reported, with its allocating function.
// Runs tests/graphics/display_probe.cpp in a process of its own each time.
#include <gtest/gtest.h>
#include <glib.h>
#include <sys/wait.h>

#include <string>

#include "tests/support/sanitizer.h"

namespace {

struct ProbeRun {
  int status = -1;
  std::string out, err;
};

ProbeRun run_probe(const char *mode) {
  ProbeRun r;
  const char *argv[] = {KX_DISPLAY_PROBE, mode, NULL};
  char **env = g_get_environ();
  env = g_environ_setenv(env, "ASAN_OPTIONS", "detect_leaks=1", TRUE);
  env = g_environ_unsetenv(env, "LSAN_OPTIONS");
  char *out = NULL, *err = NULL;
  int wait = 0;
  if (g_spawn_sync(NULL, (char **)argv, env, G_SPAWN_DEFAULT, NULL, NULL, &out, &err, &wait, NULL))
    r.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
  r.out = out ? out : "";
  r.err = err ? err : "";
  g_free(out);
  g_free(err);
  g_strfreev(env);
  return r;
}

TEST(DisplayLeaks, OpeningTheDisplayLeavesNothingAndOurLeaksStillShow) {
  if (!kx_test_asan) GTEST_SKIP() << "the leak checker runs in the sanitizer build";
  struct Case {
    const char *mode;
    int leaks;  // 1 when the program loses a block of its own
  } cases[] = {{"open", 0}, {"leak", 1}};
  for (const Case &c : cases) {
    ProbeRun r = run_probe(c.mode);
    if (r.status == 2) GTEST_SKIP() << "no display and no Xvfb to start";
    EXPECT_NE(r.out.find("display: open\n"), std::string::npos) << c.mode << ": " << r.out << r.err;
    EXPECT_NE(r.out.find("unloaded while opening: 0\n"), std::string::npos) << c.mode << ": " << r.out;
    if (c.leaks) {
      EXPECT_NE(r.status, 0) << c.mode;
      EXPECT_NE(r.err.find("ERROR: LeakSanitizer: detected memory leaks"), std::string::npos)
          << c.mode << ": " << r.err;
      EXPECT_NE(r.err.find("Direct leak of 4242 byte(s) in 1 object(s)"), std::string::npos)
          << c.mode << ": " << r.err;
      EXPECT_NE(r.err.find("kx_display_probe_leak"), std::string::npos) << c.mode << ": " << r.err;
      EXPECT_NE(r.err.find("SUMMARY: AddressSanitizer: 4242 byte(s) leaked in 1 allocation(s)."),
                std::string::npos)
          << c.mode << ": only our block may be reported: " << r.err;
    } else {
      EXPECT_EQ(r.status, 0) << c.mode << ": " << r.err;
      EXPECT_EQ(r.err.find("LeakSanitizer"), std::string::npos) << c.mode << ": " << r.err;
    }
  }
}

}  // namespace
