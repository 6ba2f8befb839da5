// Damage figures of the HSTS file: 30 hosts recorded the way answers
// record them, then for each of 30 seeds and each kind of damage (5 random
// bytes, a cut, a NUL, a line made wrong) the table read again, one more
// answer recorded (which rewrites the file) and the table read once more.
// Per host: intact line and known in both reads (good-as-good) or not
// (good-lost); damaged line and unknown with the damage named
// (damaged-reported) or without a word (damaged-silent); damaged line and
// still known, or a host never recorded known (damaged-answered-as-good).
// Then three single cases: a folder in the file's place (hosts named or
// lost without a word, and whether the next answer is kept), and a
// symbolic link to the file (whether the next answer keeps the link).
//
//   bench_damage_hsts
//
// prints one line per kind of damage and per single case. The file lives
// in private XDG folders.
#include <stdio.h>
#include <string.h>

#include <glib/gstdio.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/kx_core.h"
#include "net/kx_net.h"
#include "net/net_internal.h"
#include "tests/support/line_damage.h"
#include "tests/support/net_home.h"

static kx_test_net_home g_home("kx-bench-hsts");

namespace {

const int k_hosts = 30;
std::string g_path;
std::mutex g_lock;
int g_named = 0;  // warnings that name the file

std::string host(int i) { return "h" + std::to_string(i) + ".hsts.test"; }

void on_warning(const gchar *, GLogLevelFlags, const gchar *message, gpointer) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (!g_path.empty() && strstr(message, g_path.c_str())) g_named++;
}

int take_named(void) {
  std::lock_guard<std::mutex> hold(g_lock);
  int n = g_named;
  g_named = 0;
  return n;
}

std::string file_text(void) { return kx_damage_file_bytes(g_path); }

// Hosts the table knows that were never recorded.
int strangers(void) {
  GPtrArray *all = kx_net_hsts_entries();
  int n = 0;
  for (guint i = 0; i < all->len; i++) {
    std::string name = (const char *)all->pdata[i];
    if (!name.empty() && name[0] == '.') name.erase(0, 1);
    int ours = name == "new.hsts.test";
    for (int h = 0; h < k_hosts && !ours; h++) ours = name == host(h);
    n += !ours;
  }
  g_ptr_array_free(all, TRUE);
  return n;
}

void reread(void) { kx_net_hsts_table_free(); }

}  // namespace

int main(void) {
  g_setenv("KX_ALLOW_ROOT", "1", TRUE);
  g_log_set_handler(NULL, G_LOG_LEVEL_WARNING, on_warning, NULL);
  kx_config_init();
  kx_net_init();
  kx_net_state_paths_make();
  g_path = kx_net_hsts_path();
  g_unlink(g_path.c_str());
  for (int i = 0; i < k_hosts; i++) kx_net_hsts_note(host(i).c_str(), 86400, i % 3 == 0);
  std::string pristine = file_text();
  std::vector<size_t> starts, ends;
  for (int i = 0; i < k_hosts; i++) {
    std::string needle = "\n" + host(i) + " \"";
    size_t at = pristine.find(needle);
    if (at == std::string::npos) at = pristine.find("\n." + host(i) + " \"");
    if (at == std::string::npos) {
      fprintf(stderr, "bench_damage_hsts: %s is not in the file\n", host(i).c_str());
      return 1;
    }
    starts.push_back(at + 1);
    ends.push_back(pristine.find('\n', at + 1) + 1);
  }
  for (const char *mode : {"bytes", "cut", "nul", "line"}) {
    int good = 0, lost = 0, reported = 0, silent = 0, wrong = 0;
    for (int seed = 1; seed <= 30; seed++) {
      GRand *rand = g_rand_new_with_seed((guint32)seed);
      std::string b = pristine;
      std::vector<int> damaged((size_t)k_hosts, 0);
      if (!kx_damage_lines(mode, rand, 5, b, starts, ends, damaged)) {
        int i = g_rand_int_range(rand, 0, k_hosts);
        // Half the time the space goes, else the closing quote.
        if (g_rand_boolean(rand)) b.erase(b.find(' ', starts[(size_t)i]), 1);
        else b.erase(ends[(size_t)i] - 2, 1);
        damaged[(size_t)i] = 1;
      }
      g_rand_free(rand);
      g_file_set_contents(g_path.c_str(), b.data(), (gssize)b.size(), NULL);
      reread();
      take_named();
      std::vector<int> first;
      for (int i = 0; i < k_hosts; i++) first.push_back(kx_net_hsts_should_upgrade(host(i).c_str()));
      int named = take_named();
      wrong += strangers();
      kx_net_hsts_note("new.hsts.test", 86400, 0);
      reread();
      for (int i = 0; i < k_hosts; i++) {
        int second = kx_net_hsts_should_upgrade(host(i).c_str());
        if (!damaged[(size_t)i]) {
          if (first[(size_t)i] && second) good++;
          else lost++;
        } else if (first[(size_t)i]) {
          wrong++;
        } else if (named) {
          reported++;
        } else {
          silent++;
        }
      }
      take_named();
    }
    printf("hsts file, 30 seeds, %-5s: good-as-good %d, good-lost %d, damaged-reported %d, "
           "damaged-silent %d, damaged-answered-as-good %d\n",
           mode, good, lost, reported, silent, wrong);
  }

  // A folder in the file's place: no host can be read; the next answer.
  g_unlink(g_path.c_str());
  g_mkdir(g_path.c_str(), 0700);
  reread();
  take_named();
  int known = 0;
  for (int i = 0; i < k_hosts; i++) known += kx_net_hsts_should_upgrade(host(i).c_str());
  int named_read = take_named();
  kx_net_hsts_note("next.hsts.test", 86400, 0);
  int kept = kx_net_hsts_should_upgrade("next.hsts.test");
  int named_write = take_named();
  printf("hsts file, folder in its place: hosts known %d of %d, %s; the next answer %s, %s\n",
         known, k_hosts, named_read ? "named" : "not a word", kept ? "kept" : "lost",
         named_write ? "named" : "not a word");
  g_rmdir(g_path.c_str());

  // A symbolic link to the file: the next answer is written through it.
  std::string target = g_path + ".target";
  g_file_set_contents(target.c_str(), pristine.data(), (gssize)pristine.size(), NULL);
  symlink(target.c_str(), g_path.c_str());
  reread();
  kx_net_hsts_note("linked.hsts.test", 86400, 0);
  GStatBuf st;
  int still_link = g_lstat(g_path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  gchar *data = NULL;
  int in_target = g_file_get_contents(target.c_str(), &data, NULL, NULL) && strstr(data, "linked.hsts.test");
  g_free(data);
  printf("hsts file, symbolic link: %s, the target %s the next answer\n",
         still_link ? "kept" : "replaced by a plain file", in_target ? "holds" : "lacks");
  kx_net_shutdown();
  kx_config_shutdown();
  return 0;
}
