// Damage figures of a site's cookie jar: the 50-cookie jar written by a
// transfer from the loopback server, then for each of 30 seeds and each
// kind of damage (5 random bytes, a cut, a NUL, a line made wrong) read
// back after a network restart. Per cookie: intact line and read by both
// readers and kept by the next write (good-as-good), or missing from any of
// them (good-lost); damaged line and missing with a warning
// (damaged-reported) or without one (damaged-silent); damaged and answered
// with what was not written, or a cookie never set
// (damaged-answered-as-good).
//
//   bench_damage_cookies
//
// prints one line per kind of damage; then three single cases: a folder in
// the jar's place, a jar that cannot be written (a folder takes its place
// once it was read) and a symbolic link to the jar. The jar lives in
// private XDG folders.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <glib/gstdio.h>

#include <map>
#include <string>
#include <vector>

#include "tests/net/cookie_jar_rig.h"
#include "tests/support/line_damage.h"
#include "tests/support/net_home.h"

static kx_test_net_home g_xdg("kx-bench-cookie-jar");

int main(void) {
  kx_cookie_jar_rig rig;
  if (!rig.start()) {
    fprintf(stderr, "bench_damage_cookies: the loopback server did not start\n");
    return 1;
  }
  std::string pristine = rig.write_jar();
  std::vector<size_t> starts, ends;
  for (int i = 0; i < k_cookies; i++) {
    size_t s, e;
    line_of(pristine, i, &s, &e);
    if (s == std::string::npos) {
      fprintf(stderr, "bench_damage_cookies: %s is not in the jar\n", cookie_name(i).c_str());
      rig.stop();
      return 1;
    }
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
      rig.set_jar(b);
      rig.restart();
      kx_cookie_jar_rig::Read got = rig.read_back();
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
  // A folder in the jar's place: no cookie can be read; the next answer's
  // cookie is sent on the next request of this run, and cannot be written.
  rig.write_jar();
  g_unlink(rig.jar.c_str());
  g_mkdir(rig.jar.c_str(), 0700);
  rig.restart();
  {
    char *js = kx_net_cookies_for_js(rig.url("/page").c_str());
    size_t read = pairs(js ? js : "").size();
    g_free(js);
    rig.get("/extra");
    int before = kx_test_http_request_count(rig.srv);
    rig.get("/echo");
    const char *cookie = kx_test_http_request_header(rig.srv, before, "Cookie");
    int sent = cookie && strstr(cookie, "extra=1");
    int named = rig.jar_warnings();
    rig.restart();
    printf("cookie jar, folder in its place: cookies read %zu of %d; the next answer's cookie %s "
           "on the next request; %s\n",
           read, k_cookies, sent ? "sent" : "not sent", named ? "named" : "not a word");
  }
  g_rmdir(rig.jar.c_str());
  // A jar that cannot be written: a folder takes its place once it was read.
  rig.write_jar();
  rig.get("/echo");
  std::string kept = rig.jar + ".kept";
  g_rename(rig.jar.c_str(), kept.c_str());
  g_mkdir(rig.jar.c_str(), 0700);
  {
    std::lock_guard<std::mutex> hold(rig.warnings_lock);
    rig.warnings.clear();
  }
  rig.get("/extra");
  int before = kx_test_http_request_count(rig.srv);
  rig.get("/echo");
  const char *cookie = kx_test_http_request_header(rig.srv, before, "Cookie");
  int sent = cookie && strstr(cookie, "extra=1");
  kx_net_shutdown();  // writes what it can
  int named = rig.jar_warnings();
  kx_net_init();
  printf("cookie jar, cannot be written: the new cookie %s on the next request, %s\n",
         sent ? "sent" : "not sent", named ? "named" : "not a word");
  g_rmdir(rig.jar.c_str());
  g_rename(kept.c_str(), rig.jar.c_str());
  // A symbolic link to the jar: the next write goes through it.
  rig.write_jar();
  std::string target = rig.jar + ".target";
  g_rename(rig.jar.c_str(), target.c_str());
  symlink(target.c_str(), rig.jar.c_str());
  rig.restart();
  rig.get("/extra");
  rig.restart();
  GStatBuf st;
  int still_link = g_lstat(rig.jar.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  gchar *data = NULL;
  int in_target = g_file_get_contents(target.c_str(), &data, NULL, NULL) && strstr(data, "\textra\t");
  g_free(data);
  printf("cookie jar, symbolic link: %s, the target %s the next answer's cookie\n",
         still_link ? "kept" : "replaced by a plain file", in_target ? "holds" : "lacks");
  g_unlink(rig.jar.c_str());
  g_unlink(target.c_str());
  if (rig.failed_fetches) fprintf(stderr, "bench_damage_cookies: %d transfers got no answer\n",
                                  rig.failed_fetches);
  rig.stop();
  return 0;
}
