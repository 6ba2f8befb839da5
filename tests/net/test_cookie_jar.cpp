// Cookie jars damaged between runs: the loopback server sets 50 cookies, the
// request routine writes the site's jar, bytes of the jar are changed, and
// after a network restart the jar is read back by both of its readers: the
// document.cookie text and the cookies libcurl sends. Intact lines must
// still count, damaged ones must be skipped with a warning (never the rest
// of the file with them), and the next write must keep every cookie read.
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/kx_core.h"
#include "net/kx_net.h"
#include "net/net_internal.h"
#include "tests/net/cookie_jar_rig.h"
#include "tests/support/line_damage.h"
#include "tests/support/net_home.h"

namespace {

kx_test_net_home g_xdg("kx-net-cookie-jar");

// The rig with the test's checks: its server must start, and every
// transfer it makes must be answered.
class CookieJar : public ::testing::Test, public kx_cookie_jar_rig {
 protected:
  void SetUp() override { ASSERT_TRUE(start()); }
  void TearDown() override {
    EXPECT_EQ(failed_fetches, 0);
    stop();
  }
};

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
  {
    // Cut at a line end: the lines after it are gone without a damaged
    // line to show it, but the first line says how many there were.
    std::vector<int> lost;
    for (int i = 0; i < k_cookies; i++) {
      size_t s, e;
      line_of(pristine, i, &s, &e);
      if (s >= s26) lost.push_back(i);
    }
    cases.push_back({"cut at a line end", pristine.substr(0, s26), lost});
    size_t first_end = pristine.find('\n') + 1;
    std::vector<int> all;
    for (int i = 0; i < k_cookies; i++) all.push_back(i);
    cases.push_back({"cut after the first line", pristine.substr(0, first_end), all});
    cases.push_back({"cut inside the first line", pristine.substr(0, first_end - 5), all});
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(set_jar(c.bytes));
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
  char *folder = g_path_get_dirname(jar.c_str());
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    g_unlink(jar.c_str());
    restart();
    get("/set");
    kx_net_cookie_jars_flush();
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
    kx_net_cookie_jars_flush();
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
// A jar the browser cannot read or write is named once, with its path, and
// the run goes on with the cookies in memory: a folder in the jar's place,
// a folder that takes the jar's place after it was read. A symbolic link
// to the jar stays a link and its target gets the cookies.
TEST_F(CookieJar, UnreadableUnwritableAndLinkedJars) {
  auto named = [&]() {
    std::lock_guard<std::mutex> hold(warnings_lock);
    int n = 0;
    for (const std::string &w : warnings) n += w.find(jar) != std::string::npos;
    warnings.clear();
    return n;
  };
  auto sent = [&]() {
    int before = kx_test_http_request_count(srv);
    get("/echo");
    const char *cookie = kx_test_http_request_header(srv, before, "Cookie");
    return std::string(cookie ? cookie : "");
  };
  {
    SCOPED_TRACE("a folder in the jar's place");
    write_jar();
    ASSERT_EQ(g_unlink(jar.c_str()), 0);
    ASSERT_EQ(g_mkdir(jar.c_str(), 0700), 0);
    restart();
    EXPECT_EQ(sent(), "");
    get("/extra");
    EXPECT_EQ(sent(), "extra=1");
    kx_net_cookie_jars_flush();
    get("/set");
    kx_net_cookie_jars_flush();
    EXPECT_EQ(named(), 1);
    ASSERT_EQ(g_rmdir(jar.c_str()), 0);
  }
  {
    SCOPED_TRACE("a jar that cannot be written");
    write_jar();
    EXPECT_EQ(pairs(sent()).size(), (size_t)k_cookies);
    std::string aside = jar + ".aside";
    ASSERT_EQ(g_rename(jar.c_str(), aside.c_str()), 0);
    ASSERT_EQ(g_mkdir(jar.c_str(), 0700), 0);
    get("/extra");
    kx_net_cookie_jars_flush();
    get("/set");
    kx_net_cookie_jars_flush();
    EXPECT_EQ(named(), 1);
    EXPECT_EQ(pairs(sent()).size(), (size_t)k_cookies + 1);
    // Once it can be written again, the next write keeps every cookie.
    ASSERT_EQ(g_rmdir(jar.c_str()), 0);
    restart();
    EXPECT_EQ(pairs(sent()).size(), (size_t)k_cookies + 1);
    g_unlink(aside.c_str());
  }
  {
    SCOPED_TRACE("a symbolic link to the jar");
    std::string bytes = write_jar();
    std::string target = jar + ".target";
    ASSERT_TRUE(g_file_set_contents(target.c_str(), bytes.data(), (gssize)bytes.size(), nullptr));
    ASSERT_EQ(g_unlink(jar.c_str()), 0);
    gchar *relative = g_path_get_basename(target.c_str());
    ASSERT_EQ(symlink(relative, jar.c_str()), 0);
    g_free(relative);
    restart();
    get("/extra");
    restart();
    GStatBuf st;
    ASSERT_EQ(g_lstat(jar.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    gchar *text = nullptr;
    ASSERT_TRUE(g_file_get_contents(target.c_str(), &text, nullptr, nullptr));
    EXPECT_NE(strstr(text, "\textra\t1\n"), nullptr) << text;
    g_free(text);
    EXPECT_EQ(named(), 0);
    g_unlink(jar.c_str());
    g_unlink(target.c_str());
  }
}
}  // namespace
