// Damage figures of the local-storage file of an origin: 200 items written
// by a page, then for each of 30 seeds and each kind of damage (5 random
// bytes, a cut, a NUL, a line made wrong) the file read by a new page, one
// item changed and written, and the file read again. Per item: intact and
// read as written (good-as-good); intact but missing in either read
// (good-lost); damaged and missing with the damage named
// (damaged-reported) or without a word (damaged-silent); damaged and
// answered with a value that was not written, or an item that was never
// written (damaged-answered-as-good).
//
//   bench_damage_storage
//
// prints one line per kind of damage. The file lives in private XDG
// folders.
#include <stdio.h>

#include <string>
#include <vector>

#include "tests/support/line_damage.h"
#include "tests/support/net_home.h"
#include "tests/webapi/storage_files.h"
#include "webapi/kx_webapi.h"

static kx_test_net_home g_home("kx-bench-storage");

int main(void) {
  // Each damaged read is also a warning on standard error; the figures
  // count the console lines that name the damage instead.
  g_log_set_handler(NULL, G_LOG_LEVEL_WARNING,
                    [](const gchar *, GLogLevelFlags, const gchar *, gpointer) {}, NULL);
  kx_webapi_init();
  const char *origin = "http://seeds-ls.test";
  const int count = 200;
  char *path = kx_storage_path_for_origin(origin);
  std::string pristine = write_items(origin, count);
  std::vector<size_t> starts, ends;
  for (int i = 0; i < count; i++) {
    size_t s, e;
    line_of(pristine, i, &s, &e);
    starts.push_back(s);
    ends.push_back(e);
  }
  const char *modes[] = {"bytes", "cut", "nul", "line"};
  for (const char *mode : modes) {
    int good = 0, lost = 0, reported = 0, silent = 0, wrong = 0;
    for (int seed = 1; seed <= 30; seed++) {
      GRand *rand = g_rand_new_with_seed((guint32)seed);
      std::string b = pristine;
      std::vector<int> damaged((size_t)count, 0);
      if (!kx_damage_lines(mode, rand, 5, b, starts, ends, damaged)) {
        int i = g_rand_int_range(rand, 0, count);
        // Half the time the "=" goes, else the line starts with "[".
        if (g_rand_boolean(rand)) b[starts[(size_t)i] + 4] = ' ';
        else b[starts[(size_t)i]] = '[';
        damaged[(size_t)i] = 1;
      }
      g_rand_free(rand);
      remove_kept_aside(path);
      if (!g_file_set_contents(path, b.data(), (gssize)b.size(), nullptr)) {
        fprintf(stderr, "bench_damage_storage: %s could not be written\n", path);
        return 1;
      }
      damage_read first = read_items(origin, count);
      {
        kx_test_js page;
        kx_storage_load_for_url(page.js, page_url(origin).c_str());
        page.eval("localStorage.setItem('k000', localStorage.getItem('k000'))");
        page.eval("localStorage.setItem('extra', '1')");
      }
      damage_read second = read_items(origin, count);
      for (int i = 0; i < count; i++) {
        const std::string &v = first.values[(size_t)i];
        if (!damaged[(size_t)i] || v == damage_value(i)) {
          if (v == damage_value(i) && second.values[(size_t)i] == v) good++;
          else lost++;
        } else if (v == "<absent>") {
          if (first.reports) reported++;
          else silent++;
        } else {
          wrong++;
        }
      }
      wrong += first.extra;
    }
    printf("local storage, 30 seeds, %-5s: good-as-good %d, good-lost %d, damaged-reported %d, "
           "damaged-silent %d, damaged-answered-as-good %d\n",
           mode, good, lost, reported, silent, wrong);
  }
  remove_kept_aside(path);
  g_free(path);
  return 0;
}
