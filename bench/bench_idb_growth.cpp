// IndexedDB costs that could grow with the database, in pages of one http
// origin (each a script context with the polyfill bundle, the databases in
// a temporary data folder), as process CPU time:
//   puts N...  one readwrite transaction of N puts into a store with one
//              index, for each N (a fresh database each); goal: linear, and
//              100,000 puts under 10 s.
//   open MB    a database of about MB megabytes written by one page, then
//              opened by new pages: first as the browser left the file, then
//              after its time stamps changed outside the browser (the file
//              is checked again); goal: 17.5 MB opened within 1.2x of the
//              open before the first-open check.
//   list N     count() and getAll() of a store of N records (median of 15).
// Usage: bench_idb_growth puts 1000 4000 16000 100000 | open 17.5 | list 2000
// (KX_BENCH_BUDGET_MS=N sets the pages' script budget, for runs under
// valgrind; KX_BENCH_IDB_FILE=PATH has "open" copy that database file in
// place of writing one, so that a slow run need not write it)
#include <ftw.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "bindings/kx_bindings.h"
#include "webapi/kx_webapi.h"

namespace {

char *g_dir = NULL;

int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
  g_remove(path);
  return 0;
}

void remove_dir() {
  if (g_dir) nftw(g_dir, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  g_free(g_dir);
  g_dir = NULL;
}

void log_line(const char *line, void *) { fprintf(stderr, "bench_idb_growth: page said: %s\n", line); }

// One page of the origin.
struct page {
  kx_js *js;
  kx_node *doc;
  page() {
    js = kx_js_new(log_line, nullptr, nullptr, nullptr, nullptr, nullptr);
    doc = kx_html_parse("<p>bench</p>", -1);
    kx_js_run_scripts_in_doc(js, doc, "http://bench.test/");
  }
  ~page() {
    kx_js_free(js);
    kx_node_free(doc);
  }
  std::string eval(const std::string &source) {
    char *out = kx_js_eval_source(js, source.c_str(), "bench");
    std::string text = out ? out : "";
    g_free(out);
    return text;
  }
  // Runs `source`, then the main loop until `done` is true (or ten minutes
  // went by); the process CPU ms that took.
  double run(const std::string &source, const char *done) {
    double start = bench_cpu_ms();
    eval(source);
    gint64 deadline = g_get_monotonic_time() + 600 * G_USEC_PER_SEC;
    while (eval(done) != "true" && g_get_monotonic_time() < deadline)
      g_main_context_iteration(NULL, TRUE);
    double ms = bench_cpu_ms() - start;
    std::string error = eval("typeof failed === 'undefined' ? '' : String(failed)");
    if (!error.empty() && error != "null") {
      fprintf(stderr, "bench_idb_growth: %s\n", error.c_str());
      exit(1);
    }
    return ms;
  }
};

// A timer that ticks every millisecond keeps the main loop iterating while
// a page waits.
gboolean tick(gpointer) { return G_SOURCE_CONTINUE; }

// Writes `count` records of about `bytes` each into database `name`, store
// "s" (key path "id", index "n"), in one transaction; its CPU ms.
double write_records(page &p, const char *name, int count, int bytes) {
  char script[2048];
  g_snprintf(script, sizeof script,
             "var failed = null, written = false, o = indexedDB.open('%s', 1);"
             "o.onupgradeneeded = function () {"
             "  o.result.createObjectStore('s', {keyPath: 'id'}).createIndex('n', 'n'); };"
             "o.onerror = function () { failed = 'open: ' + o.error; };"
             "o.onsuccess = function () {"
             "  var db = o.result, tx = db.transaction('s', 'readwrite'), s = tx.objectStore('s');"
             "  var pad = 'x'.repeat(%d);"
             "  for (var i = 0; i < %d; i++) s.put({id: i, n: i %% 97, text: 'record ' + i + pad});"
             "  tx.onabort = function () { failed = 'abort: ' + tx.error; };"
             "  tx.oncomplete = function () { db.close(); written = true; }; };",
             name, bytes, count);
  return p.run(script, "written || failed !== null");
}

int run_puts(int argc, char **argv) {
  printf("%-8s %10s %14s\n", "puts", "CPU s", "CPU us a put");
  for (int i = 0; i < argc; i++) {
    int count = atoi(argv[i]);
    if (count < 1) continue;
    page p;
    std::string name = "puts" + std::to_string(count);
    double ms = write_records(p, name.c_str(), count, 20);
    printf("%-8d %10.2f %14.1f\n", count, ms / 1000, ms * 1000 / count);
    fflush(stdout);
  }
  return 0;
}

// Opens database "big" in a new page; the CPU ms of the open. Not inlined
// nor folded, nor are its two callers below, so that an instruction count
// (valgrind --tool=callgrind --toggle-collect='*open_*') can tell them
// apart.
__attribute__((noipa)) double first_open(void) {
  page p;
  return p.run("var failed = null, opened = false, o = indexedDB.open('big');"
               "o.onsuccess = function () { o.result.close(); opened = true; };"
               "o.onerror = function () { failed = 'open: ' + o.error; };",
               "opened || failed !== null");
}

__attribute__((noipa)) double open_as_left(void) { return first_open(); }
__attribute__((noipa)) double open_after_change(void) { return first_open(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int run_open(double megabytes) {
  // About 1.5 KB of file a record: the value, its index row and the
  // indexes of both.
  int count = (int)(megabytes * 1024 * 1024 / 1540);
  const char *given = getenv("KX_BENCH_IDB_FILE");
  if (given) {
    // A database file written before (by any version) stands for it.
    char *origin = g_compute_checksum_for_string(G_CHECKSUM_SHA256, "http://bench.test", -1);
    char *name = g_compute_checksum_for_string(G_CHECKSUM_SHA256, "big", -1);
    std::string dir = std::string(g_dir) + "/data/kestrava/indexeddb/" + origin;
    std::string target = dir + "/" + name + ".sqlite";
    g_free(origin);
    g_free(name);
    gchar *bytes = NULL;
    gsize length = 0;
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0 ||
        !g_file_get_contents(given, &bytes, &length, NULL) ||
        !g_file_set_contents(target.c_str(), bytes, (gssize)length, NULL)) {
      fprintf(stderr, "bench_idb_growth: could not copy %s\n", given);
      return 1;
    }
    g_free(bytes);
  } else {
    page p;
    write_records(p, "big", count, 1000);
  }
  // The database's file, found as the only one of the origin's folder.
  std::string folder = std::string(g_dir) + "/data/kestrava/indexeddb";
  std::string file;
  GDir *partitions = g_dir_open(folder.c_str(), 0, NULL);
  const char *entry;
  while (partitions && (entry = g_dir_read_name(partitions))) {
    std::string sub = folder + "/" + entry;
    GDir *files = g_dir_open(sub.c_str(), 0, NULL);
    const char *f;
    while (files && (f = g_dir_read_name(files)))
      if (g_str_has_suffix(f, ".sqlite")) file = sub + "/" + f;
    if (files) g_dir_close(files);
  }
  if (partitions) g_dir_close(partitions);
  GStatBuf st;
  if (file.empty() || g_stat(file.c_str(), &st) != 0) {
    fprintf(stderr, "bench_idb_growth: no database file\n");
    return 1;
  }
  printf("database of %d records, %.1f MB\n", count, st.st_size / 1048576.0);
  // Not counted: the first open in the process loads SQLite (and checks a
  // file copied in).
  first_open();
  std::vector<double> left, touched;
  for (int i = 0; i < 15; i++) left.push_back(open_as_left());
  for (int i = 0; i < 15; i++) {
    // New time stamps: the file is not the one the browser left.
    struct timeval times[2];
    gettimeofday(&times[0], NULL);
    times[0].tv_sec -= 100 + i;
    times[1] = times[0];
    utimes(file.c_str(), times);
    touched.push_back(open_after_change());
  }
  printf("first open, the file as the browser left it: median %.1f ms CPU (min %.1f)\n",
         median(left), *std::min_element(left.begin(), left.end()));
  printf("first open, the file changed outside:        median %.1f ms CPU (min %.1f)\n",
         median(touched), *std::min_element(touched.begin(), touched.end()));
  return 0;
}

// One count() and one getAll() of store "s" in `p`; their CPU ms. Not
// inlined nor folded, for instruction counts as above ('*list_*').
__attribute__((noipa)) double list_count(page &p) {
  return p.run("var got = null; db.transaction('s').objectStore('s').count()"
               ".onsuccess = function (e) { got = e.target.result; };",
               "got !== null");
}

__attribute__((noipa)) double list_all(page &p) {
  return p.run("var got = null; db.transaction('s').objectStore('s').getAll()"
               ".onsuccess = function (e) { got = e.target.result; };",
               "got !== null");
}

int run_list(int count) {
  page p;
  write_records(p, "list", count, 40);
  p.eval("var failed = null, db = null, o = indexedDB.open('list');"
         "o.onsuccess = function () { db = o.result; };");
  p.run("", "db !== null || failed !== null");
  std::vector<double> counts, alls;
  for (int i = 0; i < 15; i++) {
    counts.push_back(list_count(p));
    if (p.eval("got") != std::to_string(count)) {
      fprintf(stderr, "bench_idb_growth: count gave %s\n", p.eval("got").c_str());
      return 1;
    }
    alls.push_back(list_all(p));
  }
  printf("%d records: count() median %.2f ms CPU, getAll() median %.2f ms CPU\n", count,
         median(counts), median(alls));
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: bench_idb_growth puts N... | open MB | list N\n");
    return 2;
  }
  g_dir = g_dir_make_tmp("kx-bench-idb-growth-XXXXXX", NULL);
  if (!g_dir) return 1;
  atexit(remove_dir);
  g_setenv("XDG_DATA_HOME", (std::string(g_dir) + "/data").c_str(), TRUE);
  g_setenv("XDG_CACHE_HOME", (std::string(g_dir) + "/cache").c_str(), TRUE);
  g_setenv("XDG_CONFIG_HOME", (std::string(g_dir) + "/config").c_str(), TRUE);
  kx_config_init();
  // Under an instruction counter the pages run some fifty times slower: a
  // budget in ms given here keeps their script budget from cutting the
  // writes short.
  const char *budget = getenv("KX_BENCH_BUDGET_MS");
  if (budget) kx_config_mut()->js_eval_budget_ms = atoi(budget);
  kx_bindings_init();
  kx_webapi_init();
  g_timeout_add(1, tick, NULL);
  if (strcmp(argv[1], "puts") == 0) return run_puts(argc - 2, argv + 2);
  if (strcmp(argv[1], "open") == 0) return run_open(atof(argv[2]));
  if (strcmp(argv[1], "list") == 0) return run_list(atoi(argv[2]));
  fprintf(stderr, "bench_idb_growth: unknown mode %s\n", argv[1]);
  return 2;
}
