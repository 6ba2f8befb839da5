// The crash watchdog: when to supervise, the child's command line and
// environment, the hang limit, and a supervised browser on a virtual X
// server that crashes (and later hangs) and comes back with its tabs.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <string>
#include <vector>

#include "shell/shell_internal.h"
#include "tests/shell/gui_env.h"
#include "tests/support/http_server.h"

namespace {

using kx_gui_test::wait_until;

std::vector<char *> args_of(std::vector<std::string> &words) {
  std::vector<char *> out;
  for (auto &w : words) out.push_back((char *)w.c_str());
  out.push_back(NULL);
  return out;
}

TEST(Watchdog, DecidesWhenToSupervise) {
  struct Case {
    std::vector<std::string> args;
    int enabled, expected;
  } cases[] = {
      {{"kestrava"}, 1, 1},
      {{"kestrava"}, 0, 0},
      {{"kestrava", "about:blank"}, 1, 1},
      {{"kestrava", "about:blank"}, 0, 0},
      {{"kestrava", "--watchdog"}, 0, 1},
      {{"kestrava", "--watchdog", "--headless"}, 1, 0},
      {{"kestrava", "--print-config", "--watchdog"}, 1, 0},
      {{"kestrava", "--dump=text"}, 1, 0},
      {{"kestrava", "--eval=1"}, 1, 0},
      {{"kestrava", "--inspect=p"}, 1, 0},
      {{"kestrava", "--inspect-at=1,1"}, 1, 0},
      {{"kestrava", "--watchdog", "--no-watchdog"}, 1, 0},
      {{"kestrava", "--watchdog-child"}, 1, 0},
  };
  for (auto &c : cases) {
    std::vector<char *> argv = args_of(c.args);
    EXPECT_EQ(kx_watchdog_should_supervise((int)c.args.size(), argv.data(), c.enabled), c.expected)
        << c.args.back() << " enabled=" << c.enabled;
  }
}

TEST(Watchdog, ChildCommandLineDropsWatchdogOptions) {
  std::vector<std::string> words{"kestrava",          "--watchdog",        "https://a.test/",
                                 "--no-watchdog",     "--watchdog-child",  "--watchdog-session=/old",
                                 "--screenshot=x.png"};
  std::vector<char *> argv = args_of(words);
  char **child = kx_watchdog_child_argv("/opt/kx/kestrava", (int)words.size(), argv.data(),
                                        "/run/s.session");
  std::vector<std::string> got;
  for (char **p = child; *p; p++) got.push_back(*p);
  g_strfreev(child);
  std::vector<std::string> want{"/opt/kx/kestrava", "https://a.test/", "--screenshot=x.png",
                                "--watchdog-child", "--watchdog-session=/run/s.session"};
  EXPECT_EQ(got, want);
  // Without an own path there is no program to start.
  child = kx_watchdog_child_argv(NULL, 1, argv.data(), "/run/s");
  EXPECT_STREQ(child[0], "");
  g_strfreev(child);
  // The child learns the session path and its role from its arguments.
  std::vector<std::string> child_words{"kestrava", "--watchdog-session=/x/y.session",
                                       "--watchdog-child"};
  std::vector<char *> cargv = args_of(child_words);
  EXPECT_TRUE(kx_watchdog_is_child(3, cargv.data()));
  EXPECT_FALSE(kx_watchdog_is_child(1, cargv.data()));
  EXPECT_STREQ(kx_watchdog_child_session_arg(3, cargv.data()), "/x/y.session");
  EXPECT_EQ(kx_watchdog_child_session_arg(1, cargv.data()), nullptr);
}

TEST(Watchdog, HangLimitAndRecoveryFlag) {
  struct Case {
    int32_t budget, limit;
  } cases[] = {{60000, 90}, {2500, 32}, {999, 30}, {0, 30}, {-5000, 30}};
  for (const Case &c : cases) EXPECT_EQ(kx_watchdog_hang_limit_s(c.budget), c.limit) << c.budget;
  struct Flag {
    const char *value;
    int recovery;
  } flags[] = {{"1", 1}, {"0", 0}, {"yes", 0}, {"", 0}, {" 1", 0}, {NULL, 0}};
  for (const Flag &f : flags) {
    if (f.value)
      g_setenv("KX_WATCHDOG_RECOVER", f.value, TRUE);
    else
      g_unsetenv("KX_WATCHDOG_RECOVER");
    EXPECT_EQ(kx_watchdog_child_is_recovery(), f.recovery) << (f.value ? f.value : "(unset)");
  }
  g_unsetenv("KX_WATCHDOG_RECOVER");
}

// ---------------------------------------------------------------------------
// A supervised browser
// ---------------------------------------------------------------------------

// The process ids whose parent is `parent`.
std::vector<int> children_of(int parent) {
  std::vector<int> out;
  DIR *dir = opendir("/proc");
  if (!dir) return out;
  while (struct dirent *e = readdir(dir)) {
    int pid = atoi(e->d_name);
    if (pid <= 0) continue;
    std::string path = std::string("/proc/") + e->d_name + "/stat";
    gchar *text = NULL;
    if (!g_file_get_contents(path.c_str(), &text, NULL, NULL)) continue;
    const char *close = strrchr(text, ')');
    int ppid = 0;
    char state = 0;
    if (close && sscanf(close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent && state != 'Z')
      out.push_back(pid);
    g_free(text);
  }
  closedir(dir);
  return out;
}

// The NUL-separated strings of /proc/<pid>/<what>.
std::vector<std::string> proc_strings(int pid, const char *what) {
  std::vector<std::string> out;
  std::string path = "/proc/" + std::to_string(pid) + "/" + what;
  gchar *text = NULL;
  gsize len = 0;
  if (!g_file_get_contents(path.c_str(), &text, &len, NULL)) return out;
  for (gsize i = 0; i < len;) {
    out.emplace_back(text + i);
    i += out.back().size() + 1;
  }
  g_free(text);
  return out;
}

int has(const std::vector<std::string> &list, const std::string &item) {
  for (auto &s : list)
    if (s == item) return 1;
  return 0;
}

// The session file the supervisor named, once it exists.
std::string find_session(const std::string &dir) {
  GDir *d = g_dir_open(dir.c_str(), 0, NULL);
  std::string found;
  while (const char *name = d ? g_dir_read_name(d) : NULL)
    if (g_str_has_prefix(name, "kestrava-watchdog-") && g_str_has_suffix(name, ".session"))
      found = dir + "/" + name;
  if (d) g_dir_close(d);
  return found;
}

std::string read_file(const std::string &path) {
  gchar *text = NULL;
  if (!g_file_get_contents(path.c_str(), &text, NULL, NULL)) return "";
  std::string out = text;
  g_free(text);
  return out;
}

struct Supervised {
  GPid pid = 0;
  int exited = 0;
  int status = -1;
  std::string runtime;

  // Starts `kestrava --watchdog <url>` with a private runtime folder.
  int start(const std::string &url, const std::string &dir, const char *budget_conf) {
    runtime = dir + "/run";
    g_mkdir_with_parents(runtime.c_str(), 0700);
    std::string conf = dir + "/config";
    g_mkdir_with_parents((conf + "/kestrava").c_str(), 0700);
    g_file_set_contents((conf + "/kestrava/kestrava.conf").c_str(), budget_conf, -1, NULL);
    char **env = g_get_environ();
    env = g_environ_setenv(env, "XDG_RUNTIME_DIR", runtime.c_str(), TRUE);
    env = g_environ_setenv(env, "XDG_CONFIG_HOME", conf.c_str(), TRUE);
    // The first child never sees a recovery flag from the user's environment.
    env = g_environ_setenv(env, "KX_WATCHDOG_RECOVER", "1", TRUE);
    const char *argv[] = {g_getenv("KX_BINARY"), "--watchdog", url.c_str(), NULL};
    int ok = g_spawn_async(NULL, (char **)argv, env,
                           (GSpawnFlags)(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDERR_TO_DEV_NULL |
                                         G_SPAWN_STDOUT_TO_DEV_NULL),
                           NULL, NULL, &pid, NULL);
    g_strfreev(env);
    if (ok) g_child_watch_add(pid, on_exit, this);
    return ok;
  }
  static void on_exit(GPid, gint wait_status, gpointer data) {
    Supervised *s = (Supervised *)data;
    s->exited = 1;
    s->status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  }
  // The browser child once it is running (0 when none came).
  int child(int other_than = 0) {
    int found = 0;
    wait_until([&] {
      for (int c : children_of(pid))
        if (c != other_than) found = c;
      return found != 0 || exited;
    }, 60000);
    return found;
  }
  void stop() {
    if (!exited) kill(pid, SIGTERM);
    wait_until([&] { return exited; }, 60000);
  }
};

class SupervisedBrowser : public ::testing::Test {
 protected:
  std::string dir, page_url;
  void SetUp() override {
    KX_REQUIRE_GTK();
    char *d = g_dir_make_tmp("kx-watchdog-XXXXXX", NULL);
    dir = d;
    g_free(d);
    std::string page = dir + "/page.html";
    g_file_set_contents(page.c_str(), "<title>kept</title><p>kept", -1, NULL);
    page_url = "file://" + page;
  }
  void TearDown() override {
    if (dir.empty()) return;
    std::string cmd = "rm -rf '" + dir + "'";
    (void)!system(cmd.c_str());
  }
};

TEST_F(SupervisedBrowser, CrashedChildIsRestartedWithItsTabs) {
  Supervised s;
  ASSERT_TRUE(s.start(page_url, dir, "watchdog_enabled = false\n"));
  int first = s.child();
  ASSERT_GT(first, 0);
  std::vector<std::string> args;
  wait_until([&] {
    args = proc_strings(first, "cmdline");
    return !args.empty() && args.back() != page_url;
  });
  ASSERT_GE(args.size(), 3u);
  // Started from the resolved executable itself, not through a shell.
  char *real = realpath(g_getenv("KX_BINARY"), NULL);
  EXPECT_EQ(args[0], real ? real : "");
  free(real);
  EXPECT_EQ(args[1], page_url);
  EXPECT_EQ(args[args.size() - 2], "--watchdog-child");
  EXPECT_TRUE(g_str_has_prefix(args.back().c_str(), ("--watchdog-session=" + s.runtime).c_str()));
  EXPECT_FALSE(has(args, "--watchdog"));
  EXPECT_FALSE(has(proc_strings(first, "environ"), "KX_WATCHDOG_RECOVER=1"));
  // The child writes its tabs to the session file, privately.
  std::string session;
  ASSERT_TRUE(wait_until([&] {
    session = find_session(s.runtime);
    return !session.empty() && read_file(session) == page_url + "\n";
  }, 60000));
  struct stat st;
  ASSERT_EQ(stat(session.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A crash: a new child with recovery asked for, and the tab comes back.
  g_unlink(session.c_str());
  kill(first, SIGSEGV);
  int second = s.child(first);
  ASSERT_GT(second, 0);
  // Read once the new process runs the browser (not the moment between
  // its start and its exec).
  EXPECT_TRUE(wait_until([&] {
    std::vector<std::string> cmd = proc_strings(second, "cmdline");
    return !cmd.empty() && cmd.back() == args.back() &&
           has(proc_strings(second, "environ"), "KX_WATCHDOG_RECOVER=1");
  }, 20000));
  // The session file was removed above: it can only come back from the
  // restarted child, which reopened the tab.
  ASSERT_TRUE(wait_until([&] { return read_file(session) == page_url + "\n"; }, 60000));

  // SIGTERM ends the supervisor with 0 and removes the session file.
  s.stop();
  EXPECT_TRUE(s.exited);
  EXPECT_EQ(s.status, 0);
  EXPECT_FALSE(g_file_test(session.c_str(), G_FILE_TEST_EXISTS));
}

// A stop (SIGTERM to the supervisor, which passes it on) ends the browser
// as quitting does: what it keeps to write later reaches the disk. Here the
// cookie a page's request was just given, which the jar writes in a batch
// a second after its first change: the stop comes before that second.
TEST_F(SupervisedBrowser, AStopLetsTheBrowserWriteTheCookiesItWasGiven) {
  kx_test_http *srv = kx_test_http_start(NULL);
  ASSERT_NE(srv, nullptr);
  const char *html[] = {"Content-Type: text/html", NULL};
  kx_test_http_reply page = {};
  page.headers = html;
  page.body = "<script>fetch('/set').then(function () { return fetch('/done'); });</script>";
  kx_test_http_route(srv, "/", &page);
  const char *set_lines[] = {"Set-Cookie: kept=1; Max-Age=9999; Path=/", NULL};
  kx_test_http_reply set = {};
  set.headers = set_lines;
  set.body = "set";
  kx_test_http_route(srv, "/set", &set);
  kx_test_http_reply done = {};
  done.body = "done";
  kx_test_http_route(srv, "/done", &done);
  std::string url = std::string(kx_test_http_base_url(srv)) + "/";

  Supervised s;
  ASSERT_TRUE(s.start(url, dir, "watchdog_enabled = false\n"));
  ASSERT_GT(s.child(), 0);
  auto asked = [&](const char *path) {
    for (int i = 0; i < kx_test_http_request_count(srv); i++)
      if (strcmp(kx_test_http_request_target(srv, i), path) == 0) return 1;
    return 0;
  };
  ASSERT_TRUE(wait_until([&] { return asked("/done"); }, 60000));
  s.stop();
  EXPECT_TRUE(s.exited);
  EXPECT_EQ(s.status, 0);

  char *site = kx_url_site_from(url.c_str());
  char *name = kx_net_cookie_path_for_partition(site);
  std::string jar = dir + "/config/kestrava/cookies/" + std::string(strrchr(name, '/') + 1);
  EXPECT_NE(read_file(jar).find("kept\t1"), std::string::npos) << jar;
  g_free(name);
  g_free(site);
  kx_test_http_stop(srv);
}

// A child that fails at once is restarted five times, each one second
// after the failure before it; the sixth failure within a minute ends the
// supervisor with status 1. A child that found no display ends it at once
// with status 1: no restart would give it one. The children are a script
// standing in for the browser that counts its starts.
TEST(Watchdog, RestartsStayBoundedAndAChildWithoutADisplayEndsThem) {
  char *d = g_dir_make_tmp("kx-watchdog-XXXXXX", NULL);
  std::string dir = d;
  g_free(d);
  struct Case {
    int code, starts, status;
    int64_t at_least_us;
  } cases[] = {
      {7, 6, 1, 5 * G_USEC_PER_SEC},
      {KX_EXIT_NO_DISPLAY, 1, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    std::string log = dir + "/starts-" + std::to_string(c.code) + ".log";
    std::string child = dir + "/child-" + std::to_string(c.code) + ".sh";
    std::string script = "#!/bin/sh\necho start >> '" + log + "'\nexit " +
                         std::to_string(c.code) + "\n";
    ASSERT_TRUE(g_file_set_contents(child.c_str(), script.c_str(), -1, NULL));
    ASSERT_EQ(chmod(child.c_str(), 0755), 0);
    std::vector<std::string> words{"kestrava", "about:blank"};
    std::vector<char *> argv = args_of(words);
    int64_t start = g_get_monotonic_time();
    EXPECT_EQ(kx_watchdog_run_supervisor(child.c_str(), (int)words.size(), argv.data()), c.status);
    EXPECT_GE(g_get_monotonic_time() - start, c.at_least_us);
    std::string starts = read_file(log);
    EXPECT_EQ((int)std::count(starts.begin(), starts.end(), '\n'), c.starts);
    EXPECT_TRUE(find_session(g_get_user_runtime_dir()).empty());
  }
  std::string cmd = "rm -rf '" + dir + "'";
  (void)!system(cmd.c_str());
}

// A session of 20,000 addresses, as a crash may leave it, comes back within
// the restore's bounds: the restarted browser is up and writes its session
// again, with the first KX_SESSION_MAX_TABS addresses, long before its hang
// monitor would abort a window held up by building a tab for each.
TEST_F(SupervisedBrowser, HugeSessionComesBackWithinBounds) {
  Supervised s;
  ASSERT_TRUE(s.start(page_url, dir, "watchdog_enabled = false\n"));
  int first = s.child();
  ASSERT_GT(first, 0);
  std::string session;
  ASSERT_TRUE(wait_until([&] {
    session = find_session(s.runtime);
    return !session.empty() && read_file(session) == page_url + "\n";
  }, 60000));
  // The child is held while its session file is replaced, so that it cannot
  // write it again, and then killed.
  kill(first, SIGSTOP);
  std::string text, want;
  for (int i = 0; i < 20000; i++) {
    std::string line = "https://a.test/" + std::to_string(i) + "\n";
    text += line;
    if (i < KX_SESSION_MAX_TABS) want += line;
  }
  ASSERT_TRUE(g_file_set_contents(session.c_str(), text.c_str(), -1, NULL));
  kill(first, SIGKILL);
  int second = s.child(first);
  ASSERT_GT(second, 0);
  EXPECT_TRUE(wait_until([&] { return read_file(session) == want; }, 60000));
  s.stop();
  EXPECT_EQ(s.status, 0);
}

// A restore that keeps failing does not bring the browser down for good
// (each restore hanging until the hang monitor aborts it takes longer than
// the failure window, so the count of failures never ends it): after two
// restoring children in a row that died before writing their session, the
// supervisor drops the session file and starts a child without it, which
// is told so. The children here are a script standing in for the browser:
// the first writes its session and fails, every restoring one dies at once,
// and the one without a session ends normally.
TEST_F(SupervisedBrowser, RestoreThatFailsTwiceStartsWithoutTheSession) {
  std::string log = dir + "/starts.log", child = dir + "/child.sh";
  std::string script =
      "#!/bin/sh\n"
      "for a in \"$@\"; do case \"$a\" in --watchdog-session=*) s=${a#--watchdog-session=};; esac;"
      " done\n"
      "if [ -e \"$s\" ]; then kept=session; else kept=none; fi\n"
      "echo \"recover=$KX_WATCHDOG_RECOVER failed=$KX_WATCHDOG_RESTORE_FAILED $kept\" >> '" + log +
      "'\n"
      "if [ \"$KX_WATCHDOG_RECOVER\" = 1 ]; then kill -ABRT $$; fi\n"
      "if [ \"$KX_WATCHDOG_RESTORE_FAILED\" = 1 ]; then exit 0; fi\n"
      "echo http://a.test/ > \"$s\"\n"
      "exit 3\n";
  ASSERT_TRUE(g_file_set_contents(child.c_str(), script.c_str(), -1, NULL));
  ASSERT_EQ(chmod(child.c_str(), 0755), 0);
  std::vector<std::string> words{"kestrava", "about:blank"};
  std::vector<char *> argv = args_of(words);
  int status = kx_watchdog_run_supervisor(child.c_str(), (int)words.size(), argv.data());
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_file(log),
            "recover= failed= none\n"
            "recover=1 failed= session\n"
            "recover=1 failed= session\n"
            "recover= failed=1 none\n");
}

// A stop (SIGTERM) during the second between a failed child and its restart
// ends the supervisor; the restart it had armed, which points into the
// supervisor's frame, must not fire later in the process. Run in a process
// of its own (this test binary again) with detection of stack use after
// return, and a child (/bin/false) that fails at once.
TEST(Watchdog, StopDuringTheRestartDelayLeavesNothingArmed) {
  if (g_getenv("KX_TEST_STOP_BODY")) {
    g_timeout_add(400, [](gpointer) -> gboolean {
      raise(SIGTERM);
      return G_SOURCE_REMOVE;
    }, NULL);
    char arg0[] = "kestrava";
    char *argv[] = {arg0, NULL};
    EXPECT_EQ(kx_watchdog_run_supervisor("/bin/false", 1, argv), 0);
    // Past the restart delay, with the main loop running.
    int done = 0;
    g_timeout_add(1500, [](gpointer data) -> gboolean {
      *(int *)data = 1;
      return G_SOURCE_REMOVE;
    }, &done);
    while (!done) g_main_context_iteration(NULL, TRUE);
    return;
  }
  char *self = g_file_read_link("/proc/self/exe", NULL);
  ASSERT_NE(self, nullptr);
  const char *argv[] = {self, "--gtest_filter=Watchdog.StopDuringTheRestartDelayLeavesNothingArmed",
                        NULL};
  char **env = g_environ_setenv(g_get_environ(), "KX_TEST_STOP_BODY", "1", TRUE);
  env = g_environ_setenv(env, "ASAN_OPTIONS", "detect_stack_use_after_return=1", TRUE);
  char *out = NULL, *err = NULL;
  int wait_status = 0;
  ASSERT_TRUE(g_spawn_sync(NULL, (char **)argv, env, G_SPAWN_DEFAULT, NULL, NULL, &out, &err,
                           &wait_status, NULL));
  g_strfreev(env);
  g_free(self);
  EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) << out << err;
  // The child failed and its restart was armed before the stop.
  EXPECT_NE(strstr(err, "restarting browser"), nullptr) << err;
  g_free(out);
  g_free(err);
}

// The hang monitor in a process of its own (this test binary, started
// again to run only the body below): the main thread is stuck in a native
// wait, so the heartbeat stops, and the monitor aborts the process after
// the limit (30 s for a budget below one second). A supervisor restarts an
// aborted child like any other crashed one (see the test above).
TEST(WatchdogHang, MonitorAbortsAStuckMainThread) {
  if (g_getenv("KX_TEST_HANG_BODY")) {
    kx_watchdog_child_arm_hang_monitor(1);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    char byte;
    (void)!read(fds[0], &byte, 1);  // never answered
    FAIL() << "the wait ended";
  }
  char *self = g_file_read_link("/proc/self/exe", NULL);
  ASSERT_NE(self, nullptr);
  const char *argv[] = {self, "--gtest_filter=WatchdogHang.MonitorAbortsAStuckMainThread", NULL};
  char **env = g_environ_setenv(g_get_environ(), "KX_TEST_HANG_BODY", "1", TRUE);
  char *err = NULL;
  int wait_status = 0;
  int64_t start = g_get_monotonic_time();
  ASSERT_TRUE(g_spawn_sync(NULL, (char **)argv, env, G_SPAWN_STDOUT_TO_DEV_NULL, NULL, NULL, NULL,
                           &err, &wait_status, NULL));
  int64_t waited_s = (g_get_monotonic_time() - start) / G_USEC_PER_SEC;
  g_strfreev(env);
  g_free(self);
  EXPECT_TRUE(WIFSIGNALED(wait_status));
  EXPECT_EQ(WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0, SIGABRT);
  EXPECT_NE(strstr(err, "kx_watchdog: main loop unresponsive for 30s — aborting for restart"),
            nullptr)
      << err;
  EXPECT_GE(waited_s, 30);
  g_free(err);
}

}  // namespace
