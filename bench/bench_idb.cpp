// IndexedDB against plain SQLite: in one page (a script context with the
// polyfill bundle, at an http origin, its databases in a temporary data
// folder) 10,000 puts in one transaction, 10,000 gets by key in another and
// a full cursor walk, each timed from the request calls to the
// transaction's "complete" ("queue" is the part spent in the page's own
// loop of put calls); then the same operations on the same schema through
// the sqlite3 command (when it is on PATH), timed with its process. The
// page runs under the browser's configuration (its script budget); the
// main loop's longest stall while the puts are written (after the page's
// loop) and the peak memory are reported beside.
// Goals: each IndexedDB figure within 3x of the sqlite3 one; with "puts",
// 1,000,000 puts done within the script budget (60 s) and no stall of the
// main loop over 100 ms while they are written.
//
// Usage: bench_idb [COUNT] [puts]   (default 10000; "puts": the put phase
// alone, without the comparison)
#include <ftw.h>
#include <glib.h>
#include <sys/resource.h>
#include <glib/gstdio.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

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

void log_line(const char *line, void *) { fprintf(stderr, "bench_idb: page said: %s\n", line); }

// The page's script: three phases, their times in `res`.
const char k_script[] = R"JS(
var res = {done: false};
(function (N) {
  var t0, db;
  var r = indexedDB.open('bench', 1);
  r.onupgradeneeded = function (e) { e.target.result.createObjectStore('s', {keyPath: 'id'}); };
  r.onerror = function (e) { res.error = String(e.target.error); res.done = true; };
  r.onsuccess = function (e) {
    db = e.target.result;
    t0 = performance.now();
    var tx = db.transaction('s', 'readwrite'), s = tx.objectStore('s');
    tx.oncomplete = PUTS_ONLY ? function () { res.put = performance.now() - t0; res.done = true; } : gets;
    tx.onabort = function () {
      res.error = tx.error.name + ': ' + tx.error.message;
      res.aborted = performance.now() - t0;
      res.done = true;
    };
    try {
      for (var i = 0; i < N; i++) s.put({id: i, name: 'name ' + i, n: i * 2});
    } catch (e) {
      res.thrown = e.name + ' at put ' + i;
    }
    res.queue = performance.now() - t0;
  };
  function gets() {
    res.put = performance.now() - t0;
    t0 = performance.now();
    var tx = db.transaction('s'), s = tx.objectStore('s'), found = 0;
    for (var i = 0; i < N; i++) s.get(i).onsuccess = function (e) { if (e.target.result) found++; };
    tx.oncomplete = function () { res.get = performance.now() - t0; res.found = found; walk(); };
  }
  function walk() {
    t0 = performance.now();
    var tx = db.transaction('s'), seen = 0;
    tx.objectStore('s').openCursor().onsuccess = function (e) {
      var c = e.target.result;
      if (c) { seen++; c.continue(); }
    };
    tx.oncomplete = function () { res.cursor = performance.now() - t0; res.seen = seen; res.done = true; };
  }
})(COUNT);
)JS";

const char k_schema[] =
    "PRAGMA journal_mode=WAL;PRAGMA foreign_keys=ON;"
    "CREATE TABLE meta(key TEXT PRIMARY KEY,value TEXT NOT NULL);"
    "CREATE TABLE stores(name TEXT PRIMARY KEY,key_path TEXT NOT NULL,auto_increment INTEGER NOT "
    "NULL,key_gen INTEGER NOT NULL DEFAULT 1);"
    "CREATE TABLE records(store TEXT NOT NULL,key TEXT NOT NULL,value BLOB NOT NULL,PRIMARY "
    "KEY(store,key),FOREIGN KEY(store) REFERENCES stores(name) ON DELETE CASCADE ON UPDATE "
    "CASCADE);"
    "CREATE TABLE indexes(store TEXT NOT NULL,name TEXT NOT NULL,key_path TEXT NOT NULL,"
    "unique_index INTEGER NOT NULL,multi_entry INTEGER NOT NULL,PRIMARY KEY(store,name),FOREIGN "
    "KEY(store) REFERENCES stores(name) ON DELETE CASCADE ON UPDATE CASCADE);"
    "CREATE TABLE index_records(store TEXT NOT NULL,name TEXT NOT NULL,index_key TEXT NOT "
    "NULL,primary_key TEXT NOT NULL,PRIMARY KEY(store,name,index_key,primary_key),FOREIGN "
    "KEY(store,name) REFERENCES indexes(store,name) ON DELETE CASCADE ON UPDATE CASCADE,FOREIGN "
    "KEY(store,primary_key) REFERENCES records(store,key) ON DELETE CASCADE ON UPDATE CASCADE);"
    "CREATE INDEX idx_records_store ON records(store);"
    "CREATE INDEX idx_index_records_lookup ON index_records(store,name,index_key);"
    "INSERT INTO stores VALUES('s','\"id\"',0,1);\n";

// Runs the sqlite3 command on `db` with `sql` as its input; wall-clock ms,
// or -1 when it did not run.
double sqlite3_ms(const char *sqlite3, const std::string &db, const std::string &sql) {
  std::string input = std::string(g_dir) + "/input.sql";
  if (!g_file_set_contents(input.c_str(), sql.c_str(), (gssize)sql.size(), NULL)) return -1;
  std::string command = std::string("'") + sqlite3 + "' '" + db + "' < '" + input + "' > /dev/null";
  gint64 start = g_get_monotonic_time();
  int status = system(command.c_str());
  double ms = (g_get_monotonic_time() - start) / 1000.0;
  return status == 0 ? ms : -1;
}

// A value of about the size the engine writes for one of the page's records.
std::string value_literal(int i) {
  char text[64];
  int n = g_snprintf(text, sizeof text, "{id:%d,name:'name %d',n:%d}", i, i, i * 2);
  std::string hex = "X'";
  for (int j = 0; j < n; j++) {
    char byte[3];
    g_snprintf(byte, sizeof byte, "%02x", (unsigned char)text[j]);
    hex += byte;
  }
  return hex + "'";
}

struct poll_state {
  kx_js *js;
  GMainLoop *loop;
  gint64 deadline;
  gint64 last_tick;    // 0 until the page's loop of puts has ended
  gint64 longest_gap;  // between two checks since then
};

gboolean poll_done(gpointer data) {
  poll_state *poll = (poll_state *)data;
  gint64 now = g_get_monotonic_time();
  if (poll->last_tick && now - poll->last_tick > poll->longest_gap)
    poll->longest_gap = now - poll->last_tick;
  char *queued = poll->last_tick ? NULL : kx_js_eval_source(poll->js, "res.queue !== undefined", "bench");
  if (poll->last_tick || (queued && strcmp(queued, "true") == 0)) poll->last_tick = now;
  g_free(queued);
  char *done = kx_js_eval_source(poll->js, "res.done", "bench");
  int finished = (done && strcmp(done, "true") == 0) || g_get_monotonic_time() > poll->deadline;
  g_free(done);
  if (!finished) return G_SOURCE_CONTINUE;
  g_main_loop_quit(poll->loop);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char **argv) {
  int count = argc > 1 ? atoi(argv[1]) : 10000;
  if (count < 1) count = 10000;
  int puts_only = argc > 2 && strcmp(argv[2], "puts") == 0;
  g_dir = g_dir_make_tmp("kx-bench-idb-XXXXXX", NULL);
  if (!g_dir) return 1;
  atexit(remove_dir);
  std::string data = std::string(g_dir) + "/data";
  g_setenv("XDG_DATA_HOME", data.c_str(), TRUE);
  g_setenv("XDG_CACHE_HOME", (std::string(g_dir) + "/cache").c_str(), TRUE);
  g_setenv("XDG_CONFIG_HOME", (std::string(g_dir) + "/config").c_str(), TRUE);
  kx_config_init();  // the browser's defaults: its script budget
  kx_bindings_init();
  kx_webapi_init();

  kx_js *js = kx_js_new(log_line, nullptr, nullptr, nullptr, nullptr, nullptr);
  kx_node *doc = kx_html_parse("<p>bench</p>", -1);
  kx_js_run_scripts_in_doc(js, doc, "http://bench.test/");
  std::string script = k_script;
  script.replace(script.find("COUNT"), 5, std::to_string(count));
  script.replace(script.find("PUTS_ONLY"), 9, puts_only ? "true" : "false");
  g_free(kx_js_eval_source(js, script.c_str(), "bench"));
  // The main loop runs the page's tasks; every 20 ms a check ends it once
  // the page is done (or after five minutes).
  poll_state poll = {js, g_main_loop_new(NULL, FALSE), g_get_monotonic_time() + 300 * G_USEC_PER_SEC,
                     0, 0};
  g_timeout_add(20, poll_done, &poll);
  g_main_loop_run(poll.loop);
  g_main_loop_unref(poll.loop);
  char *res = kx_js_eval_source(js, "JSON.stringify(res)", "bench");
  printf("indexedDB (%d records): %s\n", count, res ? res : "(none)");
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  printf("longest main-loop stall while the puts were written: %.1f ms; peak memory %ld MB\n",
         poll.longest_gap / 1000.0, usage.ru_maxrss / 1024);
  g_free(res);
  kx_js_free(js);
  kx_node_free(doc);
  if (puts_only) return 0;

  char *sqlite3 = g_find_program_in_path("sqlite3");
  if (!sqlite3) {
    printf("sqlite3 command not on PATH: no comparison\n");
    return 0;
  }
  std::string db = std::string(g_dir) + "/plain.sqlite";
  sqlite3_ms(sqlite3, db, k_schema);
  std::string puts = "BEGIN IMMEDIATE;\n", gets, walk;
  for (int i = 0; i < count; i++) {
    char key[64];
    g_snprintf(key, sizeof key, "'{\"t\":\"n\",\"v\":%d}'", i);
    puts += std::string("INSERT INTO records(store,key,value) VALUES('s',") + key + "," +
            value_literal(i) +
            ") ON CONFLICT(store,key) DO UPDATE SET value=excluded.value;\n";
    gets += std::string("SELECT value FROM records WHERE store='s' AND key=") + key + ";\n";
  }
  puts += "COMMIT;\n";
  walk = "SELECT key,value FROM records WHERE store='s';\n";
  double put_ms = sqlite3_ms(sqlite3, db, puts);
  double get_ms = sqlite3_ms(sqlite3, db, gets);
  double walk_ms = sqlite3_ms(sqlite3, db, walk);
  printf("sqlite3 command (%d records): {\"put\":%.1f,\"get\":%.1f,\"cursor\":%.1f}\n", count,
         put_ms, get_ms, walk_ms);
  g_free(sqlite3);
  return 0;
}
