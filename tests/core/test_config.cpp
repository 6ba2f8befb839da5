// Configuration: defaults, the file reader, environment overrides, saving and
// the --print-config text. Every test runs with XDG_CONFIG_HOME pointing at a
// private temporary directory (set before GLib first reads it).
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/kx_core.h"
#include "net/kx_net.h"
#include "tests/core/config_files.h"
#include "tests/support/line_damage.h"

class ConfigHomeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(kx_test_config_home_make()); }
  void TearDown() override { kx_test_remove_tree(g_config_home.c_str()); }
};

static ::testing::Environment *const g_home_env =
    ::testing::AddGlobalTestEnvironment(new ConfigHomeEnvironment);

static void write_conf(const std::string &text) { ASSERT_TRUE(write_conf_bytes(text)); }

class Config : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char *v : kx_test_config_env_vars) g_unsetenv(v);
    kx_test_remove_tree(conf_dir().c_str());
  }
  void TearDown() override {
    kx_config_shutdown();
    for (const char *v : kx_test_config_env_vars) g_unsetenv(v);
  }
};

TEST_F(Config, DefaultsWithoutFile) {
  kx_config_init();
  EXPECT_EQ(std::string(kx_config_path()), conf_path());
  EXPECT_EQ(read_conf(), "<missing>");  // init never writes

  const char *const expected[][2] = {
      {"home_url", "about:start"},
      {"user_agent", KX_BUILTIN_USER_AGENT},
      {"accept_language", ""},
      {"search_engine", "https://lite.duckduckgo.com/lite/?q=%s"},
      {"http_proxy", ""},
      {"https_proxy", ""},
      {"no_proxy", ""},
      {"gsk_renderer", "auto"},
      {"referer_policy", "2"},
      {"cookie_policy", "1"},
      {"color_scheme", "0"},
      {"reduced_motion", "0"},
      {"do_not_track", "1"},
      {"images_enabled", "1"},
      {"webgl_enabled", "0"},
      {"local_storage_enabled", "1"},
      {"cache_enabled", "1"},
      {"tls_allow_insecure_override", "0"},
      {"watchdog_enabled", "1"},
      {"cache_cap_mb", "256"},
      {"default_font_size_px", "16"},
      {"js_eval_budget_ms", "60000"},
      {"js_memory_cap_mb", "2048"},
      {"max_redirects", "10"},
      {"window_width_px", "1280"},
      {"window_height_px", "800"},
      {"layout_viewport_px", "1000"},
  };
  ASSERT_EQ(G_N_ELEMENTS(expected), G_N_ELEMENTS(cfg_fields));
  for (size_t i = 0; i < G_N_ELEMENTS(expected); i++) {
    EXPECT_STREQ(cfg_fields[i].key, expected[i][0]) << "row " << i;
    EXPECT_EQ(value_of(expected[i][0]), expected[i][1]) << expected[i][0];
  }
  EXPECT_EQ(kx_config_get(), kx_config_mut());
}

TEST_F(Config, ShutdownZeroFillsAndForgetsPath) {
  kx_config_init();
  kx_config_shutdown();
  EXPECT_EQ(kx_config_path(), nullptr);
  EXPECT_EQ(kx_config_get()->home_url, nullptr);
  EXPECT_EQ(kx_config_get()->cache_cap_mb, 0);
  EXPECT_EQ(kx_config_dup_string(&kx_config_get()->user_agent), nullptr);

  GError *err = NULL;
  EXPECT_FALSE(kx_config_save(&err));
  ASSERT_NE(err, nullptr);
  EXPECT_TRUE(g_error_matches(err, G_FILE_ERROR, G_FILE_ERROR_NOENT));
  EXPECT_STREQ(err->message, "config path not initialized");
  g_error_free(err);

  char *dump = kx_config_dump();
  EXPECT_TRUE(g_str_has_prefix(dump, "# kestrava effective config\n# file: (none)\n")) << dump;
  g_free(dump);
}

TEST_F(Config, FileLinesAreTrimmedAndSplitAtFirstEquals) {
  write_conf(
      "# a comment\r\n"
      "  # an indented comment = not a key\r\n"
      "\r\n"
      "home_url=about:blank\r\n"
      "user_agent = A=B\r\n"
      "Home_URL = http://ignored.example/\r\n"
      "no equals sign here\r\n"
      " = value without key\r\n"
      "unknown_key = 5\r\n"
      "\tsearch_engine\t=\thttps://s.example/?q=%s \t\r\n"
      "max_redirects = 3\n"
      "max_redirects = 4");  // no final line end; the later line wins
  kx_config_init();
  EXPECT_EQ(value_of("home_url"), "about:blank");
  EXPECT_EQ(value_of("user_agent"), "A=B");
  EXPECT_EQ(value_of("search_engine"), "https://s.example/?q=%s");
  EXPECT_EQ(value_of("max_redirects"), "4");
  EXPECT_EQ(value_of("cache_cap_mb"), "256");
}

TEST_F(Config, ValuesByKind) {
  struct {
    const char *key;
    const char *value;
    const char *expected;
  } cases[] = {
      {"images_enabled", "maybe", "1"},
      {"images_enabled", "OFF", "0"},
      {"images_enabled", "", "1"},
      {"webgl_enabled", "Yes", "1"},
      {"webgl_enabled", "on", "1"},
      {"webgl_enabled", "1", "1"},
      {"do_not_track", "No", "0"},
      {"do_not_track", "0", "0"},
      {"do_not_track", "FALSE", "0"},
      {"cache_cap_mb", "12abc", "12"},
      {"cache_cap_mb", "abc", "256"},
      {"cache_cap_mb", "", "256"},
      {"cache_cap_mb", "99999999999", "2147483647"},
      {"cache_cap_mb", "-99999999999", "-2147483648"},
      {"cache_cap_mb", "999999999999999999999999999", "2147483647"},
      {"cache_cap_mb", "-7", "-7"},
      {"cache_cap_mb", "+8", "8"},
      {"cache_cap_mb", "-", "256"},
      {"cache_cap_mb", "0x10", "0"},
      {"referer_policy", "FULL", "3"},
      {"referer_policy", "no-referrer", "0"},
      {"referer_policy", "Same-Origin", "1"},
      {"referer_policy", "bogus", "2"},
      {"cookie_policy", "off", "2"},
      {"cookie_policy", "always", "0"},
      {"cookie_policy", "first-party-only", "1"},
      {"color_scheme", "Dark", "2"},
      {"color_scheme", "light", "1"},
      {"color_scheme", "nope", "0"},
      {"reduced_motion", "on", "2"},
      {"reduced_motion", "off", "1"},
      {"reduced_motion", "system", "0"},
      {"gsk_renderer", "", ""},  // an empty string value clears the setting
      {"user_agent", "UA with  inner  spaces", "UA with  inner  spaces"},
  };
  for (const auto &c : cases) {
    write_conf(std::string(c.key) + " = " + c.value + "\n");
    kx_config_init();
    EXPECT_EQ(value_of(c.key), c.expected) << c.key << " = '" << c.value << "'";
    kx_config_shutdown();
  }
}

TEST_F(Config, UnreadableFileWarnsAndKeepsDefaults) {
  // A directory where the file should be: not "missing", so it is reported.
  g_mkdir_with_parents(conf_path().c_str(), 0700);
  std::vector<std::string> warnings;
  guint handler = g_log_set_handler(
      NULL, (GLogLevelFlags)(G_LOG_LEVEL_WARNING | G_LOG_FLAG_FATAL),
      [](const gchar *, GLogLevelFlags, const gchar *message, gpointer data) {
        ((std::vector<std::string> *)data)->push_back(message);
      },
      &warnings);
  g_setenv("KX_NO_IMAGES", "1", TRUE);
  kx_config_init();
  g_log_remove_handler(NULL, handler);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(g_str_has_prefix(warnings[0].c_str(), ("config: failed to read " + conf_path() + ": ").c_str()))
      << warnings[0];
  EXPECT_EQ(value_of("home_url"), "about:start");
  EXPECT_EQ(value_of("images_enabled"), "0");  // the environment still applies
}

TEST_F(Config, EnvironmentOverrides) {
  write_conf("home_url = about:file\nimages_enabled = true\n");
  struct {
    const char *var;
    const char *value;
    const char *key;
    const char *expected;
  } cases[] = {
      {"KX_NO_CACHE", "", "cache_enabled", "0"},  // set at all counts, also empty
      {"KX_NO_LOCAL_STORAGE", "0", "local_storage_enabled", "0"},
      {"KX_NO_IMAGES", "no", "images_enabled", "0"},
      {"KX_NO_WATCHDOG", "1", "watchdog_enabled", "0"},
      {"KX_HOME_URL", "", "home_url", "about:file"},  // empty changes nothing
      {"KX_HOME_URL", "https://env.example/", "home_url", "https://env.example/"},
      {"KX_USER_AGENT", "EnvAgent/1", "user_agent", "EnvAgent/1"},
      {"KX_HTTP_PROXY", "http://p:3128", "http_proxy", "http://p:3128"},
      {"KX_HTTPS_PROXY", "http://q:3128", "https_proxy", "http://q:3128"},
      {"KX_NO_PROXY", "localhost", "no_proxy", "localhost"},
      {"KX_GSK_RENDERER", "cairo", "gsk_renderer", "cairo"},
  };
  for (const auto &c : cases) {
    g_setenv(c.var, c.value, TRUE);
    kx_config_init();
    EXPECT_EQ(value_of(c.key), c.expected) << c.var << "='" << c.value << "'";
    kx_config_shutdown();
    g_unsetenv(c.var);
  }
}

// ---------------------------------------------------------------------------
// Saving
// ---------------------------------------------------------------------------

TEST_F(Config, SaveWritesAllKeysInOrderWithPrivateModes) {
  kx_config_init();
  GError *err = NULL;
  ASSERT_TRUE(kx_config_save(&err)) << (err ? err->message : "");

  std::string text = read_conf();
  char **lines = g_strsplit(text.c_str(), "\n", -1);
  ASSERT_EQ(g_strv_length(lines), 29u);  // header, 27 keys, empty after last LF
  EXPECT_STREQ(lines[0], "# kestrava configuration");
  for (size_t i = 0; i < G_N_ELEMENTS(cfg_fields); i++) {
    std::string prefix = std::string(cfg_fields[i].key) + " = ";
    EXPECT_TRUE(g_str_has_prefix(lines[i + 1], prefix.c_str())) << lines[i + 1];
  }
  EXPECT_STREQ(lines[8], "gsk_renderer = auto");
  EXPECT_STREQ(lines[9], "referer_policy = strict-origin-when-cross-origin");
  EXPECT_STREQ(lines[13], "do_not_track = true");
  EXPECT_STREQ(lines[15], "webgl_enabled = false");
  EXPECT_STREQ(lines[22], "js_eval_budget_ms = 60000");
  EXPECT_STREQ(lines[28], "");
  g_strfreev(lines);

  GStatBuf st;
  ASSERT_EQ(g_stat(conf_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(g_stat(conf_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(Config, SaveReplacesLooserModeOfExistingFile) {
  write_conf("http_proxy = http://user:secret@proxy:8080\n");
  g_chmod(conf_path().c_str(), 0644);
  kx_config_init();
  ASSERT_TRUE(kx_config_save(NULL));
  GStatBuf st;
  ASSERT_EQ(g_stat(conf_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Config, SavedFileReadsBackToTheSameRecord) {
  kx_config_init();
  kx_config *c = kx_config_mut();
  kx_config_set_string(&c->home_url, "https://home.example/");
  kx_config_set_string(&c->user_agent, "Agent/2 (x; y)");
  kx_config_set_string(&c->accept_language, "de-DE,de;q=0.9");
  kx_config_set_string(&c->search_engine, "https://s.example/?q=%s&x=#=");
  kx_config_set_string(&c->http_proxy, "http://u:p@h:1");
  kx_config_set_string(&c->https_proxy, "socks5://h:2");
  kx_config_set_string(&c->no_proxy, "localhost,.lan");
  kx_config_set_string(&c->gsk_renderer, "");
  c->referer_policy = KX_REFERER_UNSAFE_URL;
  c->cookie_policy = KX_COOKIE_NEVER;
  c->color_scheme = KX_COLOR_SCHEME_DARK;
  c->reduced_motion = KX_REDUCED_MOTION_NO_PREFERENCE;
  c->do_not_track = 0;
  c->images_enabled = 0;
  c->webgl_enabled = 1;
  c->local_storage_enabled = 0;
  c->cache_enabled = 0;
  c->tls_allow_insecure_override = 1;
  c->watchdog_enabled = 0;
  c->cache_cap_mb = -1;
  c->default_font_size_px = 2147483647;
  c->js_eval_budget_ms = -2147483647 - 1;
  c->js_memory_cap_mb = 0;
  c->max_redirects = 99;
  c->window_width_px = 640;
  c->window_height_px = 480;
  c->layout_viewport_px = 320;
  ASSERT_TRUE(kx_config_save(NULL));

  std::vector<std::string> before;
  for (const kx_cfg_field &f : cfg_fields) before.push_back(value_of(f.key));
  kx_config_shutdown();
  kx_config_init();
  for (size_t i = 0; i < G_N_ELEMENTS(cfg_fields); i++)
    EXPECT_EQ(value_of(cfg_fields[i].key), before[i]) << cfg_fields[i].key;
}

TEST_F(Config, OutOfRangeEnumerationsSaveAsDefaultWord) {
  kx_config_init();
  kx_config *c = kx_config_mut();
  c->referer_policy = 9;
  c->cookie_policy = -1;
  c->color_scheme = 3;
  c->reduced_motion = 100;
  ASSERT_TRUE(kx_config_save(NULL));
  std::string text = read_conf();
  EXPECT_NE(text.find("\nreferer_policy = strict-origin-when-cross-origin\n"), std::string::npos);
  EXPECT_NE(text.find("\ncookie_policy = first-party\n"), std::string::npos);
  EXPECT_NE(text.find("\ncolor_scheme = auto\n"), std::string::npos);
  EXPECT_NE(text.find("\nreduced_motion = auto\n"), std::string::npos);
}

// Environment overrides last one run: saving writes the file's values plus
// what the program changed, never the overrides.
TEST_F(Config, SaveKeepsEnvironmentOverridesOutOfTheFile) {
  write_conf("home_url = about:blank\nhttp_proxy = http://file-proxy:1\nmax_redirects = 5\n");
  g_setenv("KX_HOME_URL", "https://env.example/", TRUE);
  g_setenv("KX_HTTP_PROXY", "http://user:pw@env-proxy:8080", TRUE);
  g_setenv("KX_NO_CACHE", "", TRUE);
  g_setenv("KX_GSK_RENDERER", "cairo", TRUE);
  kx_config_init();
  ASSERT_EQ(value_of("home_url"), "https://env.example/");
  ASSERT_EQ(value_of("cache_enabled"), "0");

  // The settings dialog changes two settings, one string and one integer.
  kx_config *c = kx_config_mut();
  kx_config_set_string(&c->user_agent, "Dialog/1");
  c->webgl_enabled = 1;
  ASSERT_TRUE(kx_config_save(NULL));

  std::string text = read_conf();
  EXPECT_NE(text.find("\nhome_url = about:blank\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nhttp_proxy = http://file-proxy:1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\ncache_enabled = true\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\ngsk_renderer = auto\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nmax_redirects = 5\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nuser_agent = Dialog/1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nwebgl_enabled = true\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("env"), std::string::npos) << text;
  // The running program keeps its overrides.
  EXPECT_EQ(value_of("home_url"), "https://env.example/");
  EXPECT_EQ(value_of("cache_enabled"), "0");

  // An overridden setting that the user changes is written; changed back to
  // the override's value after that save, the change is written too.
  kx_config_set_string(&c->home_url, "https://chosen.example/");
  c->cache_enabled = 1;
  ASSERT_TRUE(kx_config_save(NULL));
  text = read_conf();
  EXPECT_NE(text.find("\nhome_url = https://chosen.example/\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nhttp_proxy = http://file-proxy:1\n"), std::string::npos) << text;
  kx_config_set_string(&c->home_url, "https://env.example/");
  c->cache_enabled = 0;
  ASSERT_TRUE(kx_config_save(NULL));
  text = read_conf();
  EXPECT_NE(text.find("\nhome_url = https://env.example/\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\ncache_enabled = false\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nuser_agent = Dialog/1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nhttp_proxy = http://file-proxy:1\n"), std::string::npos) << text;
}

TEST_F(Config, SaveRefusesLineBreaksInValues) {
  const char *const values[] = {"about:blank\nwebgl_enabled = true", "a\rb", "x\r\n"};
  for (const char *value : values) {
    write_conf("home_url = about:blank\n");
    kx_config_init();
    kx_config_set_string(&kx_config_mut()->no_proxy, value);
    GError *err = NULL;
    EXPECT_FALSE(kx_config_save(&err));
    ASSERT_NE(err, nullptr);
    EXPECT_TRUE(g_error_matches(err, G_FILE_ERROR, G_FILE_ERROR_INVAL));
    EXPECT_NE(strstr(err->message, "no_proxy"), nullptr) << err->message;
    g_error_free(err);
    EXPECT_EQ(read_conf(), "home_url = about:blank\n");  // nothing written
    kx_config_shutdown();
  }
  // Nothing is created either when no file existed.
  kx_test_remove_tree(conf_dir().c_str());
  kx_config_init();
  kx_config_set_string(&kx_config_mut()->user_agent, "A\nB");
  EXPECT_FALSE(kx_config_save(NULL));
  EXPECT_FALSE(g_file_test(conf_dir().c_str(), G_FILE_TEST_EXISTS));
}

TEST_F(Config, SaveReportsDirectoryFailure) {
  // A plain file where the directory should be.
  ASSERT_TRUE(g_file_set_contents(conf_dir().c_str(), "x", 1, NULL));
  kx_config_init();
  GError *err = NULL;
  EXPECT_FALSE(kx_config_save(&err));
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->domain, G_FILE_ERROR);
  std::string expected_prefix = "could not create config directory " + conf_dir() + ": ";
  EXPECT_TRUE(g_str_has_prefix(err->message, expected_prefix.c_str())) << err->message;
  g_error_free(err);
  g_remove(conf_dir().c_str());
}

// ---------------------------------------------------------------------------
// --print-config
// ---------------------------------------------------------------------------

TEST_F(Config, DumpOfDefaultsBeforeAnyFileExists) {
  kx_config_init();
  char *dump = kx_config_dump();
  std::string expected = "# kestrava effective config\n# file: " + conf_path() +
                         "\n"
                         "home_url              = about:start\n"
                         "user_agent            = " KX_BUILTIN_USER_AGENT "\n"
                         "accept_language       = (auto: " +
                         std::string(kx_net_default_accept_language()) +
                         ")\n"
                         "search_engine         = https://lite.duckduckgo.com/lite/?q=%s\n"
                         "gsk_renderer          = auto\n"
                         "http_proxy            = (none)\n"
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
                         "cache_enabled         = true\n"
                         "tls_allow_insecure_override = false\n"
                         "watchdog_enabled      = true\n"
                         "cache_cap_mb          = 256\n"
                         "default_font_size_px  = 16\n"
                         "js_eval_budget_ms     = 60000\n"
                         "js_memory_cap_mb      = 2048\n"
                         "max_redirects         = 10\n"
                         "window_width_px       = 1280\n"
                         "window_height_px      = 800\n"
                         "layout_viewport_px    = 1000\n";
  EXPECT_EQ(std::string(dump), expected);
  g_free(dump);
  EXPECT_EQ(read_conf(), "<missing>");
}

TEST_F(Config, DumpShowsStoredValuesWithMaskedProxies) {
  write_conf(
      "accept_language = fr-FR\n"
      "gsk_renderer =\n"
      "http_proxy = http://alice:s3cret@proxy.example:3128\n"
      "https_proxy = http://proxy.example:3129\n"
      "no_proxy = localhost\n"
      "referer_policy = none\n"
      "cookie_policy = never\n"
      "color_scheme = dark\n"
      "reduced_motion = reduce\n"
      "cache_cap_mb = -5\n");
  kx_config_init();
  kx_config_mut()->color_scheme = 7;  // out of range: shown as the default's word
  char *dump = kx_config_dump();
  std::string text = dump;
  g_free(dump);
  const char *const lines[] = {
      "\naccept_language       = fr-FR\n",
      "\ngsk_renderer          = auto\n",
      "\nhttp_proxy            = http://alice:***@proxy.example:3128\n",
      "\nhttps_proxy           = http://proxy.example:3129\n",
      "\nno_proxy              = localhost\n",
      "\nreferer_policy        = none\n",
      "\ncookie_policy         = never\n",
      "\ncolor_scheme          = auto\n",
      "\nreduced_motion        = reduce\n",
      "\ncache_cap_mb          = -5\n",
  };
  for (const char *line : lines) EXPECT_NE(text.find(line), std::string::npos) << line << text;
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
}

// ---------------------------------------------------------------------------
// String settings read by other threads
// ---------------------------------------------------------------------------

TEST_F(Config, SetStringKeepsOldTextAlive) {
  kx_config_init();
  kx_config *c = kx_config_mut();
  const char *old = c->user_agent;  // what a worker might have loaded
  kx_config_set_string(&c->user_agent, "New/1");
  EXPECT_STREQ(old, KX_BUILTIN_USER_AGENT);
  EXPECT_STREQ(c->user_agent, "New/1");
  kx_config_set_string(&c->user_agent, NULL);
  EXPECT_STREQ(c->user_agent, "");
  char *copy = kx_config_dup_string(&c->home_url);
  EXPECT_STREQ(copy, "about:start");
  EXPECT_NE(copy, c->home_url);
  g_free(copy);
}

struct reader_state {
  std::atomic<int> stop{0};
  std::atomic<int> bad{0};
  std::atomic<long> reads{0};
};

static gpointer read_user_agent(gpointer data) {
  reader_state *rs = (reader_state *)data;
  const kx_config *c = kx_config_get();
  while (!rs->stop.load()) {
    char *ua = kx_config_dup_string(&c->user_agent);
    if (!ua || !g_str_has_prefix(ua, "Agent/") || strlen(ua) != 10) rs->bad++;
    g_free(ua);
    rs->reads++;
  }
  return NULL;
}

TEST_F(Config, WorkersReadStringsWhileMainThreadReplacesThem) {
  kx_config_init();
  kx_config *c = kx_config_mut();
  kx_config_set_string(&c->user_agent, "Agent/0000");
  reader_state rs;
  GThread *threads[4];
  for (GThread *&t : threads) t = g_thread_new("reader", read_user_agent, &rs);
  for (int i = 0; i < 5000; i++) {
    char value[16];
    g_snprintf(value, sizeof value, "Agent/%04d", i % 10000);
    kx_config_set_string(&c->user_agent, value);
  }
  // Keep replacing until every reader has run for a while.
  for (int i = 0; rs.reads.load() < 1000; i++)
    kx_config_set_string(&c->user_agent, i % 2 ? "Agent/AAAA" : "Agent/BBBB");
  rs.stop.store(1);
  for (GThread *t : threads) g_thread_join(t);
  EXPECT_EQ(rs.bad.load(), 0);
}

// ---------------------------------------------------------------------------
// Damaged files
// ---------------------------------------------------------------------------

// A file the program saved, damaged in one place per case: every intact
// line still counts (also after a NUL), the damaged line is ignored and
// named once on standard error with the reason, and no value of a damaged
// line is taken.
TEST_F(Config, DamagedLinesAreIgnoredAndNamed) {
  std::vector<std::string> saved = save_changed_file();
  ASSERT_EQ(saved.size(), G_N_ELEMENTS(cfg_fields));
  std::string pristine = read_conf();
  // Line n (from 1) of the saved file: the header, then the keys in table
  // order, so key i is line i + 2.
  auto line_start = [&](int n) {
    size_t at = 0;
    for (int i = 1; i < n; i++) at = pristine.find('\n', at) + 1;
    return at;
  };
  struct Case {
    const char *name;
    std::string bytes;
    int key;              // the key whose line was damaged, -1 for none
    const char *warning;  // a piece of the one warning, NULL for none
  };
  std::vector<Case> cases;
  cases.push_back({"intact", pristine, -1, NULL});
  {
    std::string b = pristine;
    b[line_start(7) + 4] = '\0';  // https_proxy's line (key 5)
    cases.push_back({"NUL", b, 5, "line 7 ignored: it holds a NUL byte"});
  }
  {
    std::string b = pristine;
    b[line_start(2) + 1] = 'i';  // "hime_url"
    cases.push_back({"damaged key", b, 0, "line 2 ignored: unknown key \"hime_url\""});
  }
  {
    std::string b = pristine;
    b[line_start(3) + 15] = '\x02';  // inside user_agent's value
    cases.push_back({"control byte", b, 1, "line 3 ignored: it holds a control byte"});
  }
  {
    std::string b = pristine;
    b[line_start(5) + 17] = (char)0xe9;  // inside search_engine's value
    cases.push_back({"not UTF-8", b, 3, "line 5 ignored: it is not UTF-8"});
  }
  {
    std::string b = pristine;
    b[line_start(15) + 15] = '-';  // "images_enabled - false"
    cases.push_back({"no equals sign", b, 13, "line 15 ignored: it holds no \"=\""});
  }
  {
    std::string b = pristine;
    b[line_start(16) + 17] = 'X';  // "webgl_enabled = tXue"
    cases.push_back({"value of a switch", b, 14,
                     "line 16 ignored: \"tXue\" is not a value of webgl_enabled"});
  }
  {
    std::string b = pristine;
    b[line_start(21) + 15] = 'q';  // "cache_cap_mb = q12"
    cases.push_back({"number", b, 19, "line 21 ignored: \"q12\" is not a value of cache_cap_mb"});
  }
  {
    // Cut inside the last line: "layout_viewport_px = 12" of 1200 still
    // reads as a value, but a saved file ends every line with a LF.
    std::string b = pristine;
    b.resize(b.size() - 3);
    cases.push_back({"cut", b, 26, "line 28 ignored: it is cut short (the file ends inside it)"});
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(write_conf_bytes(c.bytes));
    std::vector<std::string> warnings = init_with_warnings();
    for (size_t i = 0; i < G_N_ELEMENTS(cfg_fields); i++) {
      const kx_cfg_field *f = &cfg_fields[i];
      std::string want = saved[i];
      if ((int)i == c.key)
        want = f->kind == KX_CFG_STRING ? f->def_str : std::to_string(f->def_int);
      EXPECT_EQ(value_of(f->key), want) << f->key;
    }
    if (!c.warning) {
      EXPECT_TRUE(warnings.empty()) << warnings[0];
    } else {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_NE(warnings[0].find(conf_path()), std::string::npos) << warnings[0];
      EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
    }
    kx_config_shutdown();
  }
}

// A file written by hand (without the saved header) may end without a LF:
// its last line counts. A save goes through a symbolic link in the file's
// place: the link stays and the file it names gets the text.
TEST_F(Config, HandWrittenEndsCountAndSavesGoThroughLinks) {
  write_conf_bytes("home_url = about:blank\nmax_redirects = 4");
  std::vector<std::string> warnings = init_with_warnings();
  EXPECT_EQ(value_of("home_url"), "about:blank");
  EXPECT_EQ(value_of("max_redirects"), "4");
  EXPECT_TRUE(warnings.empty());
  kx_config_shutdown();

  std::string real = g_config_home + "/elsewhere.conf";
  g_unlink(conf_path().c_str());
  ASSERT_TRUE(g_file_set_contents(real.c_str(), "max_redirects = 5\n", -1, NULL));
  ASSERT_EQ(symlink(real.c_str(), conf_path().c_str()), 0);
  kx_config_init();
  EXPECT_EQ(value_of("max_redirects"), "5");
  kx_config_mut()->max_redirects = 6;
  ASSERT_TRUE(kx_config_save(NULL));
  struct stat st;
  ASSERT_EQ(lstat(conf_path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  gchar *text = NULL;
  ASSERT_TRUE(g_file_get_contents(real.c_str(), &text, NULL, NULL));
  EXPECT_NE(strstr(text, "max_redirects = 6\n"), nullptr);
  g_free(text);
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  kx_config_shutdown();
  g_unlink(conf_path().c_str());
  g_unlink(real.c_str());
}

// Values the file reader takes with a word: an integer with text after its
// digits keeps the digits (the text is named), and lines in great number
// are named up to a bound, then counted.
TEST_F(Config, PartlyReadLinesAreNamedAndTheWarningsBounded) {
  write_conf("cache_cap_mb = 12abc\nmax_redirects = 4 # a comment\n");
  std::vector<std::string> warnings = init_with_warnings();
  EXPECT_EQ(value_of("cache_cap_mb"), "12");
  EXPECT_EQ(value_of("max_redirects"), "4");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find("line 1: cache_cap_mb: the text after the number is ignored"),
            std::string::npos)
      << warnings[0];
  EXPECT_NE(warnings[1].find("line 2: max_redirects: the text after the number is ignored"),
            std::string::npos)
      << warnings[1];
  kx_config_shutdown();

  std::string many;
  for (int i = 0; i < 1000; i++) many += "bogus line " + std::to_string(i) + "\n";
  many += "max_redirects = 3\n";
  write_conf(many);
  warnings = init_with_warnings();
  EXPECT_EQ(value_of("max_redirects"), "3");
  ASSERT_EQ(warnings.size(), 21u);
  EXPECT_NE(warnings[19].find("line 20 ignored"), std::string::npos) << warnings[19];
  EXPECT_NE(warnings[20].find("980 more lines ignored"), std::string::npos) << warnings[20];
}

// Saving refuses a value that reading would ignore as damaged, rather than
// write a file that reads back otherwise.
TEST_F(Config, SaveRefusesValuesThatDoNotReadBack) {
  for (const char *value : {"a\x01" "b", "\xff", "tab\tinside is fine"}) {
    write_conf("home_url = about:blank\n");
    kx_config_init();
    kx_config_set_string(&kx_config_mut()->no_proxy, value);
    GError *err = NULL;
    int tab = strchr(value, '\t') != NULL;
    EXPECT_EQ(kx_config_save(&err), tab) << value;
    if (!tab) {
      ASSERT_NE(err, nullptr);
      EXPECT_NE(strstr(err->message, "no_proxy"), nullptr) << err->message;
      EXPECT_EQ(read_conf(), "home_url = about:blank\n");
    }
    g_clear_error(&err);
    kx_config_shutdown();
  }
}
