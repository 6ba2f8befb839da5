// Cookie answers: a page's requests whose answers each set a new cookie of
// its site, as a page making many fetches to its own origin does. For each
// round the site's jar starts empty, N requests (300 by default) are
// queued at once with the page as initiator (six run at a time), and the
// round ends when every callback ran and the network was shut down (which
// puts the jar on disk). Printed per round: wall time and the process's
// CPU time (user and system, all threads: the transfers and the loopback
// server, whose share is the same for every build); then the median of the
// rounds, and a check that the jar file holds every cookie.
//
//   bench_net_cookies [answers] [rounds]
//
// The jar lives in private XDG folders.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

#include <algorithm>
#include <string>
#include <vector>

#include <glib/gstdio.h>

#include "core/kx_core.h"
#include "net/kx_net.h"
#include "tests/support/http_server.h"
#include "tests/support/net_home.h"

static kx_test_net_home g_home("kx-bench-net-cookies");

namespace {

struct round_state {
  int left;
  int failed;
  GMainLoop *loop;
};

void on_done(GObject *, GAsyncResult *result, gpointer data) {
  round_state *s = (round_state *)data;
  GError *error = NULL;
  kx_response *r = kx_net_fetch_finish(result, &error);
  if (!r || r->error || r->status != 200) s->failed++;
  kx_response_free(r);
  g_clear_error(&error);
  if (--s->left == 0) g_main_loop_quit(s->loop);
}

double cpu_ms(void) {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
         (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
}

// Cookie lines in the jar file (HttpOnly ones included).
int jar_cookies(const char *path) {
  gchar *text = NULL;
  if (!g_file_get_contents(path, &text, NULL, NULL)) return 0;
  int n = 0;
  char **lines = g_strsplit(text, "\n", -1);
  for (char **l = lines; *l; l++)
    if (**l && (**l != '#' || g_str_has_prefix(*l, "#HttpOnly_"))) n++;
  g_strfreev(lines);
  g_free(text);
  return n;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
  int answers = argc > 1 ? atoi(argv[1]) : 300;
  int rounds = argc > 2 ? atoi(argv[2]) : 7;
  if (answers < 1 || rounds < 1) {
    fprintf(stderr, "usage: bench_net_cookies [answers] [rounds]\n");
    return 2;
  }
  g_setenv("KX_ALLOW_ROOT", "1", TRUE);
  kx_test_http *srv = kx_test_http_start(NULL);
  if (!srv) {
    fprintf(stderr, "bench_net_cookies: the loopback server did not start\n");
    return 1;
  }
  for (int i = 0; i < answers; i++) {
    char path[32], line[96];
    g_snprintf(path, sizeof path, "/c/%d", i);
    g_snprintf(line, sizeof line, "Set-Cookie: c%d=value-%d-abcdefghij; Max-Age=86400; Path=/", i, i);
    const char *headers[] = {"Content-Type: text/plain", line, NULL};
    kx_test_http_reply r = {};
    r.headers = headers;
    r.body = "ok";
    kx_test_http_route(srv, path, &r);
  }
  std::string base = kx_test_http_base_url(srv);
  std::string page = base + "/page";
  kx_config_init();
  char *site = kx_url_site_from(page.c_str());
  std::vector<double> walls, cpus;
  int failed = 0, kept = 0;
  for (int round = 0; round < rounds; round++) {
    kx_net_init();
    char *jar = kx_net_cookie_path_for_partition(site);
    g_unlink(jar);
    std::vector<std::string> urls;
    for (int i = 0; i < answers; i++) urls.push_back(base + "/c/" + std::to_string(i));
    round_state s = {answers, 0, g_main_loop_new(NULL, FALSE)};
    double cpu0 = cpu_ms();
    gint64 wall0 = g_get_monotonic_time();
    for (const std::string &u : urls) kx_net_fetch_async(u.c_str(), page.c_str(), NULL, on_done, &s);
    g_main_loop_run(s.loop);
    kx_net_shutdown();
    double wall = (double)(g_get_monotonic_time() - wall0) / 1e3;
    double cpu = cpu_ms() - cpu0;
    g_main_loop_unref(s.loop);
    failed += s.failed;
    kept = jar_cookies(jar);
    printf("round %d: %d answers, wall %.1f ms, cpu %.1f ms, jar %d cookies\n", round + 1,
           answers, wall, cpu, kept);
    walls.push_back(wall);
    cpus.push_back(cpu);
    g_free(jar);
  }
  printf("cookie answers %d, median of %d rounds: wall %.1f ms, cpu %.1f ms (%.3f ms per answer)\n",
         answers, rounds, median(walls), median(cpus), median(cpus) / answers);
  g_free(site);
  kx_config_shutdown();
  kx_test_http_stop(srv);
  if (failed) fprintf(stderr, "bench_net_cookies: %d requests failed\n", failed);
  if (kept != answers) fprintf(stderr, "bench_net_cookies: the jar holds %d cookies\n", kept);
  return failed || kept != answers ? 1 : 0;
}
