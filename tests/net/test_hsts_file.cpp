// The HSTS file damaged between runs: 30 hosts are recorded the way
// answers record them, lines of the file are damaged, and the table read
// back must still know every host on an intact line (also after the next
// record rewrites the file), know none on a damaged line, and name the
// damaged file in one warning, never drop a host in silence, which would
// send its requests over plain http. The browser names the file on
// standard error.
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "core/kx_core.h"
#include "net/kx_net.h"
#include "net/net_internal.h"
#include "tests/support/headless_run.h"
#include "tests/support/net_home.h"

namespace {

kx_test_net_home g_home("kx-net-hsts-file");

const int k_hosts = 30;

// Host i; every third one covers its subdomains.
std::string host(int i) { return "h" + std::to_string(i) + ".hsts.test"; }
int covers_subdomains(int i) { return i % 3 == 0; }

std::mutex g_warnings_lock;
std::vector<std::string> g_warnings;

void on_warning(const gchar *, GLogLevelFlags, const gchar *message, gpointer) {
  std::lock_guard<std::mutex> hold(g_warnings_lock);
  g_warnings.push_back(message);
}

class HstsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    handler_ = g_log_set_handler(NULL, G_LOG_LEVEL_WARNING, on_warning, nullptr);
    kx_config_init();
    kx_net_init();
    kx_net_state_paths_make();
    path_ = kx_net_hsts_path();
  }
  void TearDown() override {
    kx_net_shutdown();
    kx_config_shutdown();
    g_log_remove_handler(NULL, handler_);
  }
  // The warnings since the last call that name the HSTS file.
  int take_warnings() {
    std::lock_guard<std::mutex> hold(g_warnings_lock);
    int n = 0;
    for (const std::string &w : g_warnings)
      if (w.find(path_) != std::string::npos) n++;
    g_warnings.clear();
    return n;
  }
  // The file of the 30 hosts, written by recording each; its bytes.
  std::string write_file() {
    g_unlink(path_.c_str());
    for (int i = 0; i < k_hosts; i++) kx_net_hsts_note(host(i).c_str(), 86400, covers_subdomains(i));
    gchar *data = nullptr;
    gsize length = 0;
    EXPECT_TRUE(g_file_get_contents(path_.c_str(), &data, &length, nullptr));
    std::string text(data ? data : "", length);
    g_free(data);
    return text;
  }
  // Writes the file; the table reads it again at the next question (its
  // time stamp alone may not have moved within the clock's step).
  void set_file(const std::string &bytes) {
    ASSERT_TRUE(g_file_set_contents(path_.c_str(), bytes.data(), (gssize)bytes.size(), nullptr));
    kx_net_hsts_table_free();
  }
  // The line of host i: [start, end) with its line end.
  static void line_of(const std::string &text, int i, size_t *start, size_t *end) {
    std::string needle = host(i) + " \"";
    size_t at = text.find("\n" + needle);
    if (at == std::string::npos) at = text.find("\n." + needle);
    *start = at == std::string::npos ? at : at + 1;
    *end = at == std::string::npos ? at : text.find('\n', at + 1) + 1;
  }
  // 1 when the table upgrades host i (and a subdomain of it when it
  // covers them).
  static int known(int i) {
    int k = kx_net_hsts_should_upgrade(host(i).c_str());
    if (covers_subdomains(i)) k = k && kx_net_hsts_should_upgrade(("a." + host(i)).c_str());
    return k;
  }

  guint handler_ = 0;
  std::string path_;
};

// One kind of damage per case: every host on an intact line is known, also
// after the next record rewrote the file; no damaged line gives a host;
// the damage is warned about once, naming the file, and the rewrite leaves
// the damaged lines out.
TEST_F(HstsFile, DamagedLinesAreNamedAndTheRestIsKept) {
  std::string pristine = write_file();
  size_t s[k_hosts], e[k_hosts];
  for (int i = 0; i < k_hosts; i++) {
    line_of(pristine, i, &s[i], &e[i]);
    ASSERT_NE(s[i], std::string::npos) << host(i);
  }
  struct Case {
    const char *name;
    std::string bytes;
    std::vector<int> lost;
  };
  std::vector<Case> cases;
  cases.push_back({"intact", pristine, {}});
  auto damaged = [&](const char *name, int i, auto change) {
    std::string b = pristine;
    change(b, s[i], e[i]);
    cases.push_back({name, b, {i}});
  };
  damaged("NUL in a host", 7, [](std::string &b, size_t at, size_t) { b[at + 1] = '\0'; });
  damaged("NUL in an expiry", 8, [](std::string &b, size_t, size_t end) { b[end - 5] = '\0'; });
  damaged("control byte", 9, [](std::string &b, size_t at, size_t) { b[at + 2] = '\x01'; });
  damaged("no space", 10, [](std::string &b, size_t at, size_t) { b.erase(b.find(' ', at), 1); });
  damaged("letter in the expiry", 11,
          [](std::string &b, size_t, size_t end) { b[end - 4] = 'x'; });
  damaged("no closing quote", 12, [](std::string &b, size_t, size_t end) { b.erase(end - 2, 1); });
  damaged("a slash in the host", 13, [](std::string &b, size_t at, size_t) { b[at + 1] = '/'; });
  damaged("empty expiry", 14, [](std::string &b, size_t at, size_t end) {
    size_t quote = b.find('"', at);
    b.replace(quote, end - 1 - quote, "\"\"");
  });
  {
    // A changed line end joins the next line to the damaged one.
    std::string b = pristine;
    b[e[20] - 1] = 'q';
    cases.push_back({"line end changed", b, {20, 21}});
  }
  {
    std::string b = pristine;
    b.insert(s[4], "not a record\n");
    cases.push_back({"wrong line", b, {}});
  }
  {
    // A file cut inside a line: the lines after it are gone, that one is
    // damaged.
    std::string b = pristine.substr(0, s[25] + 5);
    std::vector<int> lost;
    for (int i = 25; i < k_hosts; i++) lost.push_back(i);
    cases.push_back({"cut", b, lost});
  }
  {
    // Cut at a line end, or inside the first line: no damaged line shows
    // it, but the first line says how many records there were.
    std::vector<int> lost, all;
    for (int i = 0; i < k_hosts; i++) {
      if (s[i] >= s[25]) lost.push_back(i);
      all.push_back(i);
    }
    cases.push_back({"cut at a line end", pristine.substr(0, s[25]), lost});
    cases.push_back({"cut inside the first line", pristine.substr(0, 20), all});
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    set_file(c.bytes);
    take_warnings();
    for (int i = 0; i < k_hosts; i++) {
      int lost = std::find(c.lost.begin(), c.lost.end(), i) != c.lost.end();
      EXPECT_EQ(known(i), lost ? 0 : 1) << host(i);
    }
    int reported = c.bytes == pristine ? 0 : 1;
    if (!strncmp(c.name, "cut", 3)) reported = 1;
    EXPECT_EQ(take_warnings(), reported);
    // The next record rewrites the file: every host read stays, and the
    // damaged lines are left out, so they are not named again.
    kx_net_hsts_note("new.hsts.test", 86400, 0);
    for (int i = 0; i < k_hosts; i++) {
      int lost = std::find(c.lost.begin(), c.lost.end(), i) != c.lost.end();
      if (!lost) {
        EXPECT_EQ(known(i), 1) << "after the write: " << host(i);
      }
    }
    EXPECT_EQ(kx_net_hsts_should_upgrade("new.hsts.test"), 1);
    EXPECT_EQ(take_warnings(), 0);
  }
}

// A leading "." marks subdomains in the file and is never part of a host:
// a host written with one is not recorded, and its removal leaves the
// record of the host without it.
TEST_F(HstsFile, AHostWithALeadingDotIsNotRecorded) {
  write_file();
  kx_net_hsts_note(".h1.hsts.test", 0, 0);
  kx_net_hsts_note(".h3.hsts.test", 0, 1);
  kx_net_hsts_note(".dotted.hsts.test", 86400, 1);
  for (int i = 0; i < k_hosts; i++) EXPECT_EQ(known(i), 1) << host(i);
  EXPECT_EQ(kx_net_hsts_should_upgrade("dotted.hsts.test"), 0);
  EXPECT_EQ(kx_net_hsts_should_upgrade("a.dotted.hsts.test"), 0);
  EXPECT_EQ(take_warnings(), 0);
}

// A file the browser cannot read or write (a folder in its place) is named
// once with its path, and the answers of the run are kept in memory; a
// symbolic link to the file stays a link and its target gets the records.
TEST_F(HstsFile, UnreadableUnwritableAndLinkedFiles) {
  std::string pristine = write_file();
  ASSERT_EQ(g_unlink(path_.c_str()), 0);
  ASSERT_EQ(g_mkdir(path_.c_str(), 0700), 0);
  kx_net_hsts_table_free();
  take_warnings();
  EXPECT_EQ(known(1), 0);
  kx_net_hsts_note("next.hsts.test", 86400, 0);
  kx_net_hsts_note("later.hsts.test", 86400, 1);
  EXPECT_EQ(kx_net_hsts_should_upgrade("next.hsts.test"), 1);
  EXPECT_EQ(kx_net_hsts_should_upgrade("a.later.hsts.test"), 1);
  EXPECT_EQ(take_warnings(), 2);  // the read and the write, each once
  ASSERT_EQ(g_rmdir(path_.c_str()), 0);
  // Once it can be written, the records kept in memory go with the next.
  kx_net_hsts_note("third.hsts.test", 86400, 0);
  kx_net_hsts_table_free();
  for (const char *h : {"next.hsts.test", "a.later.hsts.test", "third.hsts.test"})
    EXPECT_EQ(kx_net_hsts_should_upgrade(h), 1) << h;

  std::string target = path_ + ".target";
  ASSERT_TRUE(g_file_set_contents(target.c_str(), pristine.data(), (gssize)pristine.size(), nullptr));
  ASSERT_EQ(g_unlink(path_.c_str()), 0);
  ASSERT_EQ(symlink(target.c_str(), path_.c_str()), 0);
  kx_net_hsts_table_free();
  kx_net_hsts_note("linked.hsts.test", 86400, 0);
  GStatBuf st;
  ASSERT_EQ(g_lstat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  gchar *text = nullptr;
  ASSERT_TRUE(g_file_get_contents(target.c_str(), &text, nullptr, nullptr));
  EXPECT_NE(strstr(text, "\nlinked.hsts.test \""), nullptr) << text;
  EXPECT_NE(strstr(text, "\nh29.hsts.test \""), nullptr) << text;
  g_free(text);
  EXPECT_EQ(take_warnings(), 0);
  g_unlink(path_.c_str());
  g_unlink(target.c_str());
}

// The browser names the damaged file on standard error.
TEST_F(HstsFile, TheBrowserNamesTheDamagedFile) {
  if (!g_getenv("KX_BINARY")) GTEST_SKIP() << "KX_BINARY is not set";
  std::string bytes = write_file();
  bytes[bytes.find("h5.hsts.test") + 2] = '\0';
  set_file(bytes);
  // Any http request consults the table: a data: page with a sheet link
  // from a host that does not exist is enough.
  kx_headless_run r = kx_run_headless(
      g_home.root, {"--settle-ms=0", "--time-ms=0"},
      {"--url=data:text/html,<link rel=stylesheet href='http://h6.hsts.invalid/a.css'><p>x"});
  EXPECT_NE(r.err.find(path_), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("damaged"), std::string::npos) << r.err;
}

}  // namespace
