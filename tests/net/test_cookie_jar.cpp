// Cookie jars damaged between runs: the loopback server sets 50 cookies, the
// request routine writes the site's jar, bytes of the jar are changed, and
// after a network restart the jar is read back by both of its readers: the
// document.cookie text and the cookies libcurl sends. Intact lines must
// still count, damaged ones must be skipped with a warning (never the rest
// of the file with them), and the next write must keep every cookie read.
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/kx_core.h"
#include "net/kx_net.h"
#include "net/net_internal.h"
#include "url/kx_url.h"
#include "tests/support/http_server.h"
#include "tests/support/line_damage.h"
#include "tests/support/net_home.h"

namespace {

kx_test_net_home g_xdg("kx-net-cookie-jar");

const int k_cookies = 50;

std::string cookie_name(int i) {
  char name[8];
  g_snprintf(name, sizeof name, "c%02d", i);
  return name;
}

std::string cookie_value(int i) {
  return "value-" + std::to_string(i) + "-" + std::string((size_t)(i % 13), 'w');
}

// Warnings logged while a test runs (any thread).
std::mutex g_warnings_lock;
std::vector<std::string> g_warnings;

void on_warning(const gchar *, GLogLevelFlags, const gchar *message, gpointer) {
  std::lock_guard<std::mutex> hold(g_warnings_lock);
  g_warnings.push_back(message);
}

int jar_warnings() {
  std::lock_guard<std::mutex> hold(g_warnings_lock);
  int n = 0;
  for (const std::string &w : g_warnings)
    if (w.find("cookie") != std::string::npos) n++;
  return n;
}

// "a=1; b=2" (or a Cookie header's value) as name -> value.
std::map<std::string, std::string> pairs(const std::string &text) {
  std::map<std::string, std::string> out;
  char **parts = g_strsplit(text.c_str(), "; ", -1);
  for (char **p = parts; *p; p++) {
    const char *eq = strchr(*p, '=');
    if (eq) out[std::string(*p, (size_t)(eq - *p))] = eq + 1;
  }
  g_strfreev(parts);
  return out;
}

class CookieJar : public ::testing::Test {
 protected:
  void SetUp() override {
    srv_ = kx_test_http_start(nullptr);
    ASSERT_NE(srv_, nullptr);
    static const char *const plain[] = {"Content-Type: text/plain", nullptr};
    kx_test_http_reply r = {};
    r.headers = plain;
    r.body = "ok";
    kx_test_http_route(srv_, "*", &r);
    std::vector<std::string> lines;
    for (int i = 0; i < k_cookies; i++)
      lines.push_back("Set-Cookie: " + cookie_name(i) + "=" + cookie_value(i) +
                      "; Max-Age=86400; Path=/");
    std::vector<const char *> set;
    for (const std::string &l : lines) set.push_back(l.c_str());
    set.push_back(nullptr);
    r.headers = set.data();
    kx_test_http_route(srv_, "/set", &r);
    static const char *const extra[] = {"Set-Cookie: extra=1; Max-Age=86400; Path=/", nullptr};
    r.headers = extra;
    kx_test_http_route(srv_, "/extra", &r);
    handler_ = g_log_set_handler(NULL, G_LOG_LEVEL_WARNING, on_warning, nullptr);
    kx_config_init();
    kx_net_init();
    char *site = kx_url_site_from(url("/").c_str());
    char *jar = kx_net_cookie_path_for_partition(site);
    jar_ = jar;
    g_free(jar);
    g_free(site);
  }
  void TearDown() override {
    kx_net_shutdown();
    kx_config_shutdown();
    g_log_remove_handler(NULL, handler_);
    kx_test_http_stop(srv_);
  }
  std::string url(const char *path) { return std::string(kx_test_http_base_url(srv_)) + path; }
  void get(const char *path) {
    GError *error = nullptr;
    kx_response *r = kx_fetch_sync(url(path).c_str(), nullptr, nullptr, nullptr, 0, nullptr,
                                   nullptr, 10, nullptr, &error);
    EXPECT_NE(r, nullptr);
    g_clear_error(&error);
    kx_response_free(r);
  }
  // A network restart: every jar is read again from its file.
  void restart() {
    kx_net_shutdown();
    kx_net_init();
    std::lock_guard<std::mutex> hold(g_warnings_lock);
    g_warnings.clear();
  }
  std::string jar_text() {
    gchar *data = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(jar_.c_str(), &data, &length, nullptr)) return "";
    std::string text(data, length);
    g_free(data);
    return text;
  }
  void set_jar(const std::string &bytes) {
    ASSERT_TRUE(g_file_set_contents(jar_.c_str(), bytes.data(), (gssize)bytes.size(), nullptr));
  }
  // Writes the jar of the 50 cookies through a transfer; its bytes.
  std::string write_jar() {
    g_unlink(jar_.c_str());
    restart();
    get("/set");
    restart();
    return jar_text();
  }
  // What each reader has: document.cookie, the Cookie header of the next
  // request, and the cookies in the file after a transfer set one more.
  struct Read {
    std::map<std::string, std::string> script, sent, kept;
    int warnings = 0;
  };
  Read read_back() {
    Read out;
    char *js = kx_net_cookies_for_js(url("/page").c_str());
    out.script = pairs(js ? js : "");
    g_free(js);
    int before = kx_test_http_request_count(srv_);
    get("/echo");
    const char *cookie = kx_test_http_request_header(srv_, before, "Cookie");
    out.sent = pairs(cookie ? cookie : "");
    get("/extra");
    out.warnings = jar_warnings();
    std::string text = jar_text();
    char **lines = g_strsplit(text.c_str(), "\n", -1);
    for (char **l = lines; *l; l++) {
      char **f = g_strsplit(*l, "\t", 7);
      if (g_strv_length(f) == 7 && (*l)[0] != '#') out.kept[f[5]] = f[6];
      g_strfreev(f);
    }
    g_strfreev(lines);
    return out;
  }

  kx_test_http *srv_ = nullptr;
  guint handler_ = 0;
  std::string jar_;
};

// The bytes of the jar line of cookie i, [start, end) with its line end.
void line_of(const std::string &text, int i, size_t *start, size_t *end) {
  std::string needle = "\t";
  needle += cookie_name(i);
  needle += '\t';
  size_t at = text.find(needle);
  size_t s = at == std::string::npos ? at : text.rfind('\n', at) + 1;
  *start = s;
  *end = at == std::string::npos ? at : text.find('\n', at) + 1;
}

// One kind of damage per case; every cookie on an intact line is read by
// both readers and kept by the next write, no damaged line gives a cookie,
// and the damage is warned about once.
TEST_F(CookieJar, DamagedLinesAreSkippedAndTheRestIsRead) {
  std::string pristine = write_jar();
  // The 26th line of cookies, whichever cookie libcurl wrote there.
  size_t line26 = 0;
  for (int n = 0; n < 26; n++) line26 = pristine.find('\n', line26) + 1;  // past the header
  int at26 = -1;
  for (int i = 0; i < k_cookies; i++) {
    size_t s, e;
    line_of(pristine, i, &s, &e);
    ASSERT_NE(s, std::string::npos) << cookie_name(i);
    if (s == line26) at26 = i;
  }
  ASSERT_GE(at26, 0);
  size_t s26, e26;
  line_of(pristine, at26, &s26, &e26);
  struct Case {
    const char *name;
    std::string bytes;
    std::vector<int> lost;
  };
  std::vector<Case> cases;
  cases.push_back({"intact", pristine, {}});
  {
    std::string b = pristine;
    b[s26 + 3] = '\0';
    cases.push_back({"NUL in line 26", b, {at26}});
  }
  {
    std::string b = pristine;
    b[b.find("FALSE", s26)] = 'X';  // a flag that is neither TRUE nor FALSE
    cases.push_back({"damaged flag", b, {at26}});
  }
  {
    std::string b = pristine;
    size_t expiry = b.find('\t', b.find("FALSE", b.find("FALSE", s26) + 5)) + 1;
    b[expiry + 2] = 'x';
    cases.push_back({"damaged expiry", b, {at26}});
  }
  {
    std::string b = pristine;
    b[s26 + 2] = '\x01';
    cases.push_back({"control byte", b, {at26}});
  }
  {
    std::string b = pristine;
    b.erase(b.find('\t', s26), 1);  // six fields
    cases.push_back({"missing field", b, {at26}});
  }
  {
    std::string b = pristine;
    b.insert(s26, "#Http\tOnly_broken\tline\n");
    cases.push_back({"wrong line", b, {}});
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    set_jar(c.bytes);
    restart();
    Read got = read_back();
    for (int i = 0; i < k_cookies; i++) {
      int lost = std::find(c.lost.begin(), c.lost.end(), i) != c.lost.end();
      std::string want = lost ? "<none>" : cookie_value(i);
      auto seen = [&](const std::map<std::string, std::string> &m) {
        auto it = m.find(cookie_name(i));
        return it == m.end() ? std::string("<none>") : it->second;
      };
      EXPECT_EQ(seen(got.script), want) << "document.cookie " << cookie_name(i);
      EXPECT_EQ(seen(got.sent), want) << "sent " << cookie_name(i);
      EXPECT_EQ(seen(got.kept), want) << "kept " << cookie_name(i);
    }
    EXPECT_EQ(got.script.size(), (size_t)(k_cookies - (int)c.lost.size()));
    EXPECT_EQ(got.kept.size(), (size_t)(k_cookies + 1 - (int)c.lost.size()));
    EXPECT_EQ(got.warnings, c.bytes == pristine ? 0 : 1);
  }
}

// The jar folder removed under a running browser (a user clearing their
// data, a cleaning tool), or between a network shutdown and the next start:
// the next Set-Cookie writes the site's jar again, with every cookie the
// jar held in memory, and scripts read it.
TEST_F(CookieJar, RemovedJarFolderIsMadeAgainByTheNextWrite) {
  const struct {
    const char *name;
    int restart;  // the folder goes while the network is shut down
    size_t kept;  // cookies in the file after the next write
  } cases[] = {
      {"removed while running", 0, k_cookies + 1},
      {"removed across a restart", 1, 1},  // the jar is read again from nothing
  };
  char *folder = g_path_get_dirname(jar_.c_str());
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    g_unlink(jar_.c_str());
    restart();
    get("/set");
    ASSERT_NE(jar_text(), "");
    if (c.restart) kx_net_shutdown();
    GDir *dir = g_dir_open(folder, 0, nullptr);
    ASSERT_NE(dir, nullptr);
    while (const char *name = g_dir_read_name(dir)) {
      char *path = g_build_filename(folder, name, NULL);
      g_unlink(path);
      g_free(path);
    }
    g_dir_close(dir);
    ASSERT_EQ(g_rmdir(folder), 0);
    if (c.restart) kx_net_init();
    get("/extra");
    std::string text = jar_text();
    size_t lines = 0;
    char **split = g_strsplit(text.c_str(), "\n", -1);
    for (char **l = split; *l; l++) lines += (*l)[0] && (*l)[0] != '#';
    g_strfreev(split);
    EXPECT_EQ(lines, c.kept) << text;
    GStatBuf st;
    ASSERT_EQ(g_stat(folder, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    char *js = kx_net_cookies_for_js(url("/page").c_str());
    std::map<std::string, std::string> script = pairs(js ? js : "");
    g_free(js);
    EXPECT_EQ(script.size(), c.kept);
    EXPECT_EQ(script.count("extra") ? script["extra"] : "<none>", "1");
  }
  g_free(folder);
}

// The figures of damage runs: the 50-cookie jar written by a transfer,
// then for each of 30 seeds and each kind of damage (5 random bytes, a
// cut, a NUL, a line made wrong) read back after a restart. Per cookie:
// intact line and read by both readers and kept by the next write
// (good-as-good), or missing from any of them (good-lost); damaged line
// and missing with a warning (damaged-reported) or without one
// (damaged-silent); damaged and answered with what was not written, or a
// cookie never set (damaged-answered-as-good). Not run by default:
//   net_test_cookie_jar --gtest_also_run_disabled_tests --gtest_filter='*ThirtySeeds*'
TEST_F(CookieJar, DISABLED_ThirtySeeds) {
  std::string pristine = write_jar();
  std::vector<size_t> starts, ends;
  for (int i = 0; i < k_cookies; i++) {
    size_t s, e;
    line_of(pristine, i, &s, &e);
    ASSERT_NE(s, std::string::npos);
    starts.push_back(s);
    ends.push_back(e);
  }
  for (const char *mode : {"bytes", "cut", "nul", "line"}) {
    int good = 0, lost = 0, reported = 0, silent = 0, wrong = 0;
    for (int seed = 1; seed <= 30; seed++) {
      GRand *rand = g_rand_new_with_seed((guint32)seed);
      std::string b = pristine;
      std::vector<int> damaged((size_t)k_cookies, 0);
      if (!kx_damage_lines(mode, rand, 5, b, starts, ends, damaged)) {
        int i = g_rand_int_range(rand, 0, k_cookies);
        // Half the time a field goes, else the line loses its tabs' order.
        size_t tab = b.find('\t', starts[(size_t)i]);
        if (g_rand_boolean(rand)) b.erase(tab, 1);
        else b[tab] = ' ';
        damaged[(size_t)i] = 1;
      }
      g_rand_free(rand);
      set_jar(b);
      restart();
      Read got = read_back();
      for (int i = 0; i < k_cookies; i++) {
        auto seen = [&](const std::map<std::string, std::string> &m) {
          auto it = m.find(cookie_name(i));
          return it == m.end() ? std::string("<none>") : it->second;
        };
        std::string v = cookie_value(i);
        int all = seen(got.script) == v && seen(got.sent) == v && seen(got.kept) == v;
        int none = seen(got.script) == "<none>" && seen(got.sent) == "<none>";
        if (all) good++;
        else if (!damaged[(size_t)i]) lost++;
        else if (none && got.warnings) reported++;
        else if (none) silent++;
        else wrong++;
      }
      for (auto &p : got.sent)
        if (p.first.size() != 3 || p.first[0] != 'c') wrong++;
    }
    printf("cookie jar, 30 seeds, %-5s: good-as-good %d, good-lost %d, damaged-reported %d, "
           "damaged-silent %d, damaged-answered-as-good %d\n",
           mode, good, lost, reported, silent, wrong);
  }
}

}  // namespace
