// The executable's start-up: the superuser refusal, --print-config and the
// command line.
#include <gtest/gtest.h>
#include <glib/gstdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/kx_core.h"
#include "shell/cmdline.h"
#include "shell/kx_shell.h"
#include "shell/shell_internal.h"
#include "tests/support/child_env.h"

namespace {

struct RunResult {
  int status = -1;
  std::string out, err;
};

// Runs the kestrava executable with a clean environment of our choosing.
RunResult run_kestrava(std::vector<std::string> args, std::vector<std::string> env) {
  const char *bin = g_getenv("KX_BINARY");
  RunResult r;
  if (!bin) return r;
  std::vector<char *> argv{(char *)bin};
  for (auto &a : args) argv.push_back((char *)a.c_str());
  argv.push_back(NULL);
  const char *path = g_getenv("PATH");
  std::string path_env = std::string("PATH=") + (path ? path : "/usr/bin:/bin");
  env.push_back(path_env);
  env.push_back(kx_child_asan_options("detect_leaks=1"));
  std::vector<char *> envp;
  for (auto &e : env) envp.push_back((char *)e.c_str());
  envp.push_back(NULL);
  char *out = NULL, *err = NULL;
  int wait = 0;
  GError *error = NULL;
  if (!g_spawn_sync(NULL, argv.data(), envp.data(), G_SPAWN_DEFAULT, NULL, NULL, &out, &err, &wait,
                    &error)) {
    r.err = error ? error->message : "spawn failed";
    g_clear_error(&error);
    return r;
  }
  r.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
  r.out = out ? out : "";
  r.err = err ? err : "";
  g_free(out);
  g_free(err);
  return r;
}

class ConfigHome : public ::testing::Test {
 protected:
  std::string home;
  void SetUp() override {
    char *d = g_dir_make_tmp("kx-startup-XXXXXX", NULL);
    home = d;
    g_free(d);
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + home + "'";
    (void)!system(cmd.c_str());
  }
  std::string conf_path() { return home + "/kestrava/kestrava.conf"; }
  void write_conf(const std::string &text) {
    g_mkdir_with_parents((home + "/kestrava").c_str(), 0700);
    g_file_set_contents(conf_path().c_str(), text.c_str(), -1, NULL);
  }
  std::vector<std::string> env(std::vector<std::string> extra = {}) {
    std::vector<std::string> e{"XDG_CONFIG_HOME=" + home, "HOME=" + home, "LANGUAGE=de_DE.UTF-8:fr",
                               "LC_ALL=C"};
    for (auto &x : extra) e.push_back(x);
    return e;
  }
};

// In every mode: the configuration, the headless runner, the window (with
// and without the watchdog's supervisor).
TEST_F(ConfigHome, RefusesRootWithoutOverride) {
  if (geteuid() != 0 && getuid() != 0) GTEST_SKIP() << "not running as root";
  std::vector<std::string> modes[] = {{"--print-config"},
                                      {"--headless", "about:blank"},
                                      {"--no-watchdog", "about:blank"},
                                      {"--watchdog", "about:blank"},
                                      {}};
  for (auto &args : modes) {
    RunResult r = run_kestrava(args, env());
    EXPECT_EQ(r.status, 77) << (args.empty() ? "" : args[0]);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("kestrava: refusing to run as root.\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Re-run as an unprivileged user, or set KX_ALLOW_ROOT=1 to override.\n"),
              std::string::npos);
  }
}

TEST_F(ConfigHome, PrintConfigShowsEffectiveValues) {
  write_conf(
      "# comment\r\nhome_url=about:blank\r\nhttp_proxy = http://user:secret@proxy:3128\r\n"
      "cache_cap_mb = 12abc\r\nimages_enabled = maybe\r\nbogus line\r\n");
  RunResult r = run_kestrava({"--print-config", "--headless"},
                       env({"KX_ALLOW_ROOT=", "KX_USER_AGENT=Test/1", "KX_NO_CACHE="}));
  ASSERT_EQ(r.status, 0) << r.err;
  std::string want =
      "# kestrava effective config\n"
      "# file: " + conf_path() + "\n"
      "home_url              = about:blank\n"
      "user_agent            = Test/1\n"
      "accept_language       = (auto: de-DE,de;q=0.9,fr;q=0.8)\n"
      "search_engine         = https://lite.duckduckgo.com/lite/?q=%s\n"
      "gsk_renderer          = auto\n"
      "http_proxy            = http://user:***@proxy:3128\n"
      "https_proxy           = (none)\n"
      "no_proxy              = (none)\n"
      "referer_policy        = strict-origin-when-cross-origin\n"
      "cookie_policy         = first-party\n"
      "color_scheme          = auto\n"
      "reduced_motion        = auto\n"
      "do_not_track          = true\n"
      "images_enabled        = true\n"
      "webgl_enabled         = false\n"
      "local_storage_enabled = true\n"
      "cache_enabled         = false\n"
      "tls_allow_insecure_override = false\n"
      "watchdog_enabled      = true\n"
      "cache_cap_mb          = 12\n"
      "default_font_size_px  = 16\n"
      "js_eval_budget_ms     = 60000\n"
      "js_memory_cap_mb      = 2048\n"
      "max_redirects         = 10\n"
      "window_width_px       = 1280\n"
      "window_height_px      = 800\n"
      "layout_viewport_px    = 1000\n";
  EXPECT_EQ(r.out, want);
  EXPECT_NE(r.err.find("running as root because KX_ALLOW_ROOT is set"), std::string::npos);
}

// A configuration file damaged on disk: --print-config shows every intact
// line's value, also those after a NUL, and standard error names each line
// that was ignored and why, once.
TEST_F(ConfigHome, PrintConfigReadsPastDamagedLinesAndNamesThem) {
  g_mkdir_with_parents((home + "/kestrava").c_str(), 0700);
  static const char text[] =
      "# kestrava configuration\n"
      "home_url = about:blank\n"
      "user_agent = A\0gent/1\n"
      "hime_url = about:damaged\n"
      "images_enabled = fa\x01lse\n"
      "max_redirects = 3\n";
  ASSERT_TRUE(g_file_set_contents(conf_path().c_str(), text, sizeof text - 1, NULL));
  RunResult r = run_kestrava({"--print-config"}, env({"KX_ALLOW_ROOT=1"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\nhome_url              = about:blank\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nuser_agent            = Kestrava/"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nimages_enabled        = true\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nmax_redirects         = 3\n"), std::string::npos) << r.out;
  const char *named[] = {"line 3 ignored: it holds a NUL byte",
                         "line 4 ignored: unknown key \"hime_url\"",
                         "line 5 ignored: it holds a control byte"};
  for (const char *line : named) {
    size_t at = r.err.find(line);
    EXPECT_NE(at, std::string::npos) << line << " in " << r.err;
    if (at != std::string::npos) {
      EXPECT_EQ(r.err.find(line, at + 1), std::string::npos) << line;
    }
  }
  EXPECT_EQ(r.err.find("line 2"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("line 6"), std::string::npos) << r.err;
}

// A headless run starts networking, which makes its state folders (the
// cookie jars under the configuration folder, HSTS and Alt-Svc under the
// data folder) and shuts it down cleanly (the run is checked for leaks);
// --print-config ends before networking starts. (The window's run is in
// the window tests.)
TEST_F(ConfigHome, ModesStartAndStopNetworking) {
  std::string data = home + "/data";
  std::vector<std::string> e = env({"KX_ALLOW_ROOT=1", "XDG_DATA_HOME=" + data});
  RunResult printed = run_kestrava({"--print-config", "--headless"}, e);
  EXPECT_EQ(printed.status, 0) << printed.err;
  EXPECT_FALSE(g_file_test((home + "/kestrava/cookies").c_str(), G_FILE_TEST_IS_DIR));
  EXPECT_FALSE(g_file_test((data + "/kestrava").c_str(), G_FILE_TEST_IS_DIR));
  struct {
    std::vector<std::string> args;
    int status;
  } runs[] = {{{"--proxy=http://u:p@127.0.0.1:9", "--headless", "--debug=net", "about:blank"}, 0}};
  for (auto &run : runs) {
    RunResult r = run_kestrava(run.args, e);
    EXPECT_EQ(r.status, run.status) << r.err;
    EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;  // no sanitizer report
    EXPECT_TRUE(g_file_test((home + "/kestrava/cookies").c_str(), G_FILE_TEST_IS_DIR));
    EXPECT_TRUE(g_file_test((data + "/kestrava").c_str(), G_FILE_TEST_IS_DIR));
  }
}

// The toolkit is loaded only by the window: with a damaged toolkit library
// first on the search path, a headless run still dumps its page, and a
// window run (under the supervisor and without it) ends at once with an
// exit status of 1 and the loader's reason, not a crash or restarts.
TEST_F(ConfigHome, WindowWithoutToolkitSaysWhyAndHeadlessRuns) {
  std::string libs = home + "/libs";
  g_mkdir_with_parents(libs.c_str(), 0700);
  ASSERT_TRUE(g_file_set_contents((libs + "/libgtk-4.so.1").c_str(), "not a library", -1, NULL));
  std::vector<std::string> e =
      env({"KX_ALLOW_ROOT=1", "XDG_DATA_HOME=" + home + "/data", "LD_LIBRARY_PATH=" + libs});
  RunResult page = run_kestrava(
      {"--headless", "--dump=text", "data:text/html,<title>T</title><p>Still here</p>"}, e);
  EXPECT_EQ(page.status, 0) << page.err;
  EXPECT_NE(page.out.find("Still here"), std::string::npos) << page.out;
  std::vector<std::string> modes[] = {{"--no-watchdog", "about:blank"}, {"--watchdog", "about:blank"}};
  for (auto &args : modes) {
    RunResult r = run_kestrava(args, e);
    EXPECT_EQ(r.status, 1) << args[0] << ": " << r.err;
    EXPECT_NE(r.err.find("kestrava: the window needs libgtk-4.so.1, which could not be loaded ("),
              std::string::npos)
        << args[0] << ": " << r.err;
    EXPECT_EQ(r.err.find("restarting"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;  // no sanitizer report
  }
}

// The lines of a run's output without the superuser warning of
// KX_ALLOW_ROOT (and the blank line GLib puts before it).
std::vector<std::string> lines_without_root_warning(const std::string &text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
    if (!line.empty() && line.find("KX_ALLOW_ROOT") == std::string::npos) out.push_back(line);
  }
  return out;
}

// --help lists every option, one line each, and --version the build's
// version, both with status 0; an option the browser does not know is
// named with the list and status 2, in the window's mode and the headless
// one alike. Nothing else starts: there is no display here, and no line
// says so.
TEST_F(ConfigHome, HelpVersionAndUnknownOptionsAreAnsweredAtOnce) {
  std::vector<std::string> e = env({"KX_ALLOW_ROOT=1"});
  static const char *const options[] = {
      "--proxy=",      "--gsk-renderer=", "--print-config",     "--headless",
      "--dump=",       "--viewport=",     "--viewport-height=", "--settle-ms=",
      "--time-ms=",    "--act=",          "--eval=",            "--inspect=",
      "--inspect-at=", "--debug",         "--debug=",           "--url=",
      "--watchdog",    "--no-watchdog",   "--watchdog-child",   "--watchdog-session=",
      "--screenshot=", "--screenshot-delay=", "--screenshot-every=", "--help",
      "--version"};
  std::vector<std::vector<std::string>> helps = {
      {"--help"}, {"--no-watchdog", "about:blank", "--help"}, {"--headless", "--help"}};
  for (auto &args : helps) {
    RunResult r = run_kestrava(args, e);
    EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
    std::vector<std::string> lines = lines_without_root_warning(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("Usage: kestrava ", 0), 0u) << lines[0];
    EXPECT_EQ(lines.size(), 1 + G_N_ELEMENTS(options)) << r.out;
    for (const char *option : options) {
      int found = 0;
      for (auto &line : lines) found += line.rfind(std::string("  ") + option, 0) == 0 &&
                                       (option[strlen(option) - 1] == '=' ||
                                        line.size() == strlen(option) + 2 ||
                                        line[strlen(option) + 2] == ' ');
      EXPECT_EQ(found, 1) << option;
    }
    EXPECT_TRUE(lines_without_root_warning(r.err).empty()) << r.err;
  }
  RunResult version = run_kestrava({"--version"}, e);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "Kestrava " KX_PRODUCT_VERSION "\n");
  EXPECT_TRUE(lines_without_root_warning(version.err).empty()) << version.err;
  struct Case {
    std::vector<std::string> args;
    const char *named;
  } unknown[] = {
      {{"--bogus"}, "--bogus"},
      {{"about:blank", "--no-watchdog", "-x"}, "-x"},
      {{"--headless", "--bogus=1", "about:blank"}, "--bogus=1"},
      {{"--headless", "--dump", "about:blank"}, "--dump"},
      {{"--headless=yes", "about:blank"}, "--headless=yes"},
  };
  for (auto &c : unknown) {
    RunResult r = run_kestrava(c.args, e);
    EXPECT_EQ(r.status, 2) << c.named << ": " << r.err;
    EXPECT_EQ(r.out, "");
    std::vector<std::string> lines = lines_without_root_warning(r.err);
    ASSERT_EQ(lines.size(), 2 + G_N_ELEMENTS(options)) << r.err;
    EXPECT_EQ(lines[0], std::string("kestrava: unknown option '") + c.named + "'");
    EXPECT_EQ(lines[1].rfind("Usage: kestrava ", 0), 0u);
  }
}

// Without a display a window run ends at once with one line and status 1,
// supervised or not: no supervisor starts children that would fail the
// same way. A display that is named but cannot be opened is found by the
// supervised child, which says so to its supervisor with a status of its
// own: the supervisor (which only said it started) ends with status 1 and
// starts no other.
TEST_F(ConfigHome, WindowWithoutADisplaySaysSoOnceAndEnds) {
  std::string data = "XDG_DATA_HOME=" + home + "/data";
  struct Case {
    std::vector<std::string> args;
    const char *display;  // NULL: no DISPLAY at all
    int status;
    const char *line;
  } cases[] = {
      {{"about:blank"}, NULL, 1,
       "kestrava: no display to open a window on (DISPLAY is not set); --headless runs without one"},
      {{"--watchdog", "about:blank"}, NULL, 1,
       "kestrava: no display to open a window on (DISPLAY is not set); --headless runs without one"},
      {{"--no-watchdog", "about:blank"}, NULL, 1,
       "kestrava: no display to open a window on (DISPLAY is not set); --headless runs without one"},
      {{"--watchdog", "about:blank"}, ":65000", 1,
       "kestrava: cannot open the display :65000; --headless runs without one"},
      {{"--watchdog-child", "--watchdog-session=" + home + "/s.session", "about:blank"}, NULL,
       KX_EXIT_NO_DISPLAY,
       "kestrava: no display to open a window on (DISPLAY is not set); --headless runs without one"},
  };
  for (auto &c : cases) {
    std::vector<std::string> e = env({"KX_ALLOW_ROOT=1", data});
    if (c.display) e.push_back(std::string("DISPLAY=") + c.display);
    RunResult r = run_kestrava(c.args, e);
    EXPECT_EQ(r.status, c.status) << c.args[0] << ": " << r.err;
    std::vector<std::string> lines = lines_without_root_warning(r.err);
    std::vector<std::string> said;
    for (auto &line : lines)
      if (line.find("kx_watchdog: supervising browser") == std::string::npos) said.push_back(line);
    EXPECT_EQ(said, std::vector<std::string>{c.line}) << c.args[0] << ": " << r.err;
    EXPECT_EQ(lines.size() - said.size(), c.display ? 1u : 0u) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// A renderer name reaches GSK_RENDERER in lower case when it is known and
// the environment has none; auto, default, system and unknown names set
// nothing.
TEST(StartupOptions, RendererChoice) {
  struct Case {
    const char *preset, *name, *expected;
  } cases[] = {
      {NULL, "NGL", "ngl"},     {NULL, "cairo", "cairo"}, {NULL, "auto", NULL},
      {NULL, "System", NULL},   {NULL, "metal", NULL},    {NULL, "", NULL},
      {NULL, NULL, NULL},       {"gl", "vulkan", "gl"},
  };
  char *saved = g_strdup(g_getenv("GSK_RENDERER"));
  for (const Case &c : cases) {
    if (c.preset)
      g_setenv("GSK_RENDERER", c.preset, TRUE);
    else
      g_unsetenv("GSK_RENDERER");
    kx_app_select_renderer(c.name);
    EXPECT_STREQ(g_getenv("GSK_RENDERER"), c.expected) << (c.name ? c.name : "(null)");
  }
  if (saved)
    g_setenv("GSK_RENDERER", saved, TRUE);
  else
    g_unsetenv("GSK_RENDERER");
  g_free(saved);
}

TEST(StartupOptions, ParseTable) {
  struct Case {
    std::vector<const char *> args;
    int32_t width, settle, mode;
    const char *url;
  } cases[] = {
      {{"--viewport=0"}, 1000, 200, 0, NULL},
      {{"--viewport=100000"}, 1000, 200, 0, NULL},
      {{"--viewport=12x"}, 1000, 200, 0, NULL},
      {{"--viewport=800", "--settle-ms=599999"}, 800, 599999, 0, NULL},
      {{"--settle-ms=600000"}, 1000, 200, 0, NULL},
      {{"--inspect=p"}, 1000, 200, KX_DUMP_INSPECT, NULL},
      {{"--dump=text", "--inspect=p"}, 1000, 200, KX_DUMP_TEXT, NULL},
      {{"--inspect-at=1,2", "--dump=text"}, 1000, 200, KX_DUMP_TEXT, NULL},
      {{"--dump=png:out/a.png"}, 1000, 200, KX_DUMP_PNG, NULL},
      {{"--url=a", "b", "--url=c"}, 1000, 200, 0, "c"},
      {{"b", "--url=a", "d"}, 1000, 200, 0, "a"},
      {{"b", "d"}, 1000, 200, 0, "b"},
  };
  for (const Case &c : cases) {
    std::vector<char *> argv{(char *)"kestrava"};
    for (const char *a : c.args) argv.push_back((char *)a);
    kx_cmdline cmd;
    kx_app_parse_options((int)argv.size(), argv.data(), &cmd);
    std::string label = c.args[0];
    EXPECT_EQ(cmd.headless.viewport_width, c.width) << label;
    EXPECT_EQ(cmd.headless.settle_ms, c.settle) << label;
    EXPECT_EQ(cmd.headless.dump_mode, c.mode) << label;
    if (c.url)
      EXPECT_STREQ(cmd.headless.url, c.url) << label;
    else
      EXPECT_EQ(cmd.headless.url, nullptr) << label;
  }
  char *argv[] = {(char *)"k", (char *)"--print-config", (char *)"--viewport=5"};
  kx_cmdline cmd;
  kx_app_parse_options(3, argv, &cmd);
  EXPECT_TRUE(cmd.print_config);
  EXPECT_EQ(cmd.headless.viewport_width, 1000);  // nothing after --print-config is read
}

TEST(StartupOptions, DebugMask) {
  EXPECT_EQ(kx_headless_debug_mask(NULL), 0u);
  EXPECT_EQ(kx_headless_debug_mask("all"), 0xFFFFFFFFu);
  EXPECT_EQ(kx_headless_debug_mask("ALL"), 0xFFFFFFFFu);
  EXPECT_EQ(kx_headless_debug_mask(" net , JS,bogus"), (1u << 4) | (1u << 5));
}

TEST(StartupLog, WriterCopiesIntoDebugLogAndDropsNoise) {
  static std::vector<std::string> seen;
  seen.clear();
  guint32 id = kx_debug_log_subscribe(
      [](const kx_dlog_entry *e, gpointer) {
        seen.push_back(std::string(kx_dlog_level_name(e->level)) + ":" + e->category + ":" +
                       e->message);
      },
      NULL);
  GLogField keep[] = {{"MESSAGE", "hello", -1}, {"GLIB_DOMAIN", "Gtk", -1}};
  GLogField drop[] = {{"MESSAGE", "x Baselines must be inside the widget size y", -1}};
  GLogField plain[] = {{"MESSAGE", "m", -1}};
  EXPECT_EQ(kx_log_writer(G_LOG_LEVEL_DEBUG, drop, 1, NULL), G_LOG_WRITER_HANDLED);
  kx_log_writer(G_LOG_LEVEL_CRITICAL, keep, 2, NULL);
  kx_log_writer(G_LOG_LEVEL_INFO, plain, 1, NULL);
  kx_debug_log_unsubscribe(id);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "error:Gtk:hello");
  EXPECT_EQ(seen[1], "info:glib:m");
}

TEST(StartupDirs, OutputFoldersAreCreated) {
  char *tmp = g_dir_make_tmp("kx-dirs-XXXXXX", NULL);
  std::string shot = std::string("--screenshot=") + tmp + "/a/b/shot.png";
  std::string pdf = std::string("--dump=pdf:") + tmp + "/c/out.pdf";
  char *argv[] = {(char *)"k", (char *)shot.c_str(), (char *)pdf.c_str(), (char *)"--dump=png:"};
  kx_app_make_output_dirs(4, argv);
  GStatBuf st;
  ASSERT_EQ(g_stat((std::string(tmp) + "/a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(g_stat((std::string(tmp) + "/c").c_str(), &st), 0);
  std::string cmd = std::string("rm -rf '") + tmp + "'";
  (void)!system(cmd.c_str());
  g_free(tmp);
}

TEST(StartupExe, ResolvesOwnPath) {
  const char *p = kx_app_init_self_exe("whatever");
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(g_path_is_absolute(p));
  EXPECT_EQ(kx_app_self_exe(), p);
}

}  // namespace
