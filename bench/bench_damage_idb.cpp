// Damage figures of IndexedDB files: a database of 2,000 records written
// through the API, then for each of 30 seeds 20 random bytes (and then a
// single one) written at random places of the file, read back by a new
// page. Per seed: the reads were all right; damage was reported (every
// read that was not right failed with UnknownError); damage answered as
// good (some read answered what was not written); another error name; good
// data lost (the file was intact as SQLite and the rows go, but a read
// failed).
//
//   bench_damage_idb
//
// prints a line per seed and the sums per number of bytes. The files live
// in private XDG folders.
#include <stdio.h>

#include <string>

#include "tests/support/net_home.h"
#include "tests/webapi/idb_files.h"

static kx_test_net_home g_home("kx-bench-idb-damage");

int main(void) {
  const int count = 2000;
  std::string pristine, path;
  {
    idb_page writer("http://seeds.test");
    if (!writer.write(count)) {
      fprintf(stderr, "bench_damage_idb: the records could not be written\n");
      return 1;
    }
    path = writer.file("d");
  }
  pristine = slurp(path);
  std::string probe = g_home.root + "/probe.sqlite";
  spill(probe, pristine);
  const char *rows_sql =
      "SELECT quote(store)||quote(key)||quote(value) FROM records ORDER BY store,key";
  std::string pristine_rows = query(probe, rows_sql);
  for (int bytes : {20, 1}) {
    int seeds_right = 0, seeds_reported = 0, seeds_wrong = 0, seeds_other = 0, seeds_lost = 0;
    int req_right = 0, req_reported = 0, req_wrong = 0, req_other = 0, req_lost = 0, rewritten = 0;
    for (int seed = 1; seed <= 30; seed++) {
      std::string b = pristine;
      GRand *rand = g_rand_new_with_seed((guint32)seed);
      for (int i = 0; i < bytes; i++)
        b[(size_t)g_rand_int_range(rand, 0, (gint32)b.size())] =
            (char)g_rand_int_range(rand, 0, 256);
      g_rand_free(rand);
      // Harmless damage: SQLite finds the file sound and every row as written.
      spill(probe, b);
      int harmless =
          query(probe, "PRAGMA integrity_check") == "ok" && query(probe, rows_sql) == pristine_rows;
      spill(path, b);
      std::string outcomes;
      {
        idb_page reader("http://seeds.test");
        reader.read(count, 20);
        outcomes = reader.eval("R ? R.map(function (p) { return p[1]; }).join('|') : 'none'");
      }
      if (slurp(path) != b) rewritten++;
      int right = 0, unknown = 0, wrong = 0, other = 0;
      char **each = g_strsplit(outcomes.c_str(), "|", -1);
      for (char **p = each; *p; p++) {
        std::string s = *p;
        if (s == "right") right++;
        else if (s == "wrong") wrong++;
        else if (s == "error UnknownError") unknown++;
        else other++;
      }
      g_strfreev(each);
      req_right += right;
      req_wrong += wrong;
      req_other += other;
      if (harmless) req_lost += unknown;
      else req_reported += unknown;
      const char *verdict;
      if (wrong) verdict = "answered-as-good", seeds_wrong++;
      else if (other) verdict = "other-error", seeds_other++;
      else if (unknown && harmless) verdict = "good-lost", seeds_lost++;
      else if (unknown) verdict = "reported", seeds_reported++;
      else verdict = "right", seeds_right++;
      printf("seed %2d: %-16s harmless=%d right=%d unknown=%d wrong=%d other=%d\n", seed, verdict,
             harmless, right, unknown, wrong, other);
    }
    printf("IndexedDB, 30 seeds x %d random bytes, 2000 records:\n"
           "  seeds: good-as-good %d, damaged-reported %d, damaged-answered-as-good %d, "
           "other-error %d, good-lost %d\n"
           "  requests: good-as-good %d, damaged-reported %d, damaged-answered-as-good %d, "
           "other-error %d, good-lost %d; files written by the reading run %d\n",
           bytes, seeds_right, seeds_reported, seeds_wrong, seeds_other, seeds_lost, req_right,
           req_reported, req_wrong, req_other, req_lost, rewritten);
  }
  return 0;
}
