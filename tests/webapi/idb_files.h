// IndexedDB files written and read back through the API script of the
// polyfill bundle, for the damage tests (tests/webapi/test_idb_damage.cpp)
// and the damage figures of bench/bench_damage_idb.cpp: a page of an http
// origin that writes records into database "d" and reads them back with a
// battery of requests, and the database file's bytes, put back and asked
// with SQLite directly. The caller gives the process fresh XDG folders
// first (tests/support/net_home.h): the files are under its data folder.
#pragma once

#include <glib.h>
#include <glib/gstdio.h>
#include <sqlite3.h>

#include <string>

#include "tests/webapi/webapi_page.h"

inline const char *const k_doc = "<!DOCTYPE html><html><body><p>x</p></body></html>";

// The records the pages write: record(i) under key i, indexed by `n`.
inline const char *const k_records =
    "function rec(i) {"
    "  return {id: i, n: i % 97, text: 'record ' + i + ' ' + 'x'.repeat(i % 50)}; }";

// Runs the reads of `battery(count, step)` once the page is ready: the open,
// then in one read-only transaction (errors prevented, so that each request
// stands alone) the count, the key list, all values, an index count and an
// index range, and get of every step-th key. Each outcome is "right",
// "wrong" (answered, but not what was written) or "error NAME"; `R` holds
// the list of [what, outcome] once all have settled.
inline const char *const k_battery =
    "var R = null;"
    "function battery(N, step) {"
    "  var out = [];"
    "  var o = indexedDB.open('d');"
    "  o.onerror = function () { out.push(['open', 'error ' + o.error.name]); R = out; };"
    "  o.onsuccess = function () {"
    "    var db = o.result, tx, s;"
    "    out.push(['open', 'right']);"
    "    try { tx = db.transaction('s'); s = tx.objectStore('s'); }"
    "    catch (x) { out.push(['transaction', 'error ' + x.name]); db.close(); R = out; return; }"
    "    function ask(what, make, expect) {"
    "      var r;"
    "      try { r = make(); } catch (x) { out.push([what, 'error ' + x.name]); return; }"
    "      r.onsuccess = function () {"
    "        out.push([what, JSON.stringify(r.result) === expect ? 'right' : 'wrong']); };"
    "      r.onerror = function (e) {"
    "        e.preventDefault(); out.push([what, 'error ' + r.error.name]); };"
    "    }"
    "    var keys = [], all = [], five = [];"
    "    for (var i = 0; i < N; i++) {"
    "      keys.push(i); all.push(rec(i)); if (i % 97 === 5) five.push(rec(i)); }"
    "    ask('count', function () { return s.count(); }, String(N));"
    "    ask('keys', function () { return s.getAllKeys(); }, JSON.stringify(keys));"
    "    ask('values', function () { return s.getAll(); }, JSON.stringify(all));"
    "    ask('index count', function () { return s.index('n').count(5); }, String(five.length));"
    "    ask('index values', function () { return s.index('n').getAll(5); }, JSON.stringify(five));"
    "    for (var k = 0; k < N; k += step) (function (k) {"
    "      ask('get', function () { return s.get(k); }, JSON.stringify(rec(k)));"
    "    })(k);"
    "    tx.oncomplete = function () { db.close(); R = out; };"
    "    tx.onabort = function () {"
    "      out.push(['transaction', 'abort ' + (tx.error && tx.error.name)]);"
    "      db.close(); R = out; };"
    "  };"
    "}";

struct idb_page : kx_webapi_installed_page {
  std::string origin;
  explicit idb_page(const char *origin_url)
      : kx_webapi_installed_page(k_doc, (std::string(origin_url) + "/page.html").c_str()),
        origin(origin_url) {
    eval(k_records);
    eval(k_battery);
  }
  std::string file(const char *name) {
    return kx_idb_test_file(g_get_user_data_dir(), origin.c_str(), name);
  }
  // Writes `count` records into database "d" (store "s", index "n").
  bool write(int count) {
    std::string script =
        "var written = false, o = indexedDB.open('d', 1);"
        "o.onupgradeneeded = function () { o.result.createObjectStore('s', {keyPath: 'id'})"
        "  .createIndex('n', 'n'); };"
        "o.onsuccess = function () { var db = o.result, tx = db.transaction('s', 'readwrite'),"
        "  s = tx.objectStore('s'); for (var i = 0; i < " +
        std::to_string(count) +
        "; i++) s.put(rec(i));"
        "  tx.oncomplete = function () { db.close(); written = true; }; };";
    eval(script.c_str());
    return wait_for("written") == "true";
  }
  // The battery's outcomes as "what:outcome" joined with ",", runs of equal
  // outcomes given once with their count.
  std::string read(int count, int step) {
    std::string call =
        "R = null; battery(" + std::to_string(count) + ", " + std::to_string(step) + ");";
    eval(call.c_str());
    if (wait_for("R !== null", 60) != "true") return "<no answer>";
    return eval(
        "var parts = [], last = '', n = 0;"
        "R.forEach(function (p) { var t = p[0] + ':' + p[1];"
        "  if (t === last) { n++; return; } if (last) parts.push(n > 1 ? last + ' x' + n : last);"
        "  last = t; n = 1; });"
        "if (last) parts.push(n > 1 ? last + ' x' + n : last); parts.join(',')");
  }
  // Console lines that name a damaged database.
  int damage_lines() {
    int n = 0;
    for (const std::string &line : page->lines)
      if (line.find("damaged") != std::string::npos) n++;
    return n;
  }
};

inline std::string slurp(const std::string &path) {
  gchar *data = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &data, &length, nullptr)) return "";
  std::string bytes(data, length);
  g_free(data);
  return bytes;
}

// Puts `bytes` in the file (its journal files gone); 1 when it holds them.
inline int spill(const std::string &path, const std::string &bytes) {
  for (const char *suffix : {"-wal", "-shm"}) g_unlink((path + suffix).c_str());
  return g_file_set_contents(path.c_str(), bytes.data(), (gssize)bytes.size(), nullptr);
}

// Runs `sql` on the file with SQLite directly; the first column of its rows
// joined with ",".
inline std::string query(const std::string &path, const char *sql) {
  sqlite3 *db = NULL;
  std::string out;
  if (sqlite3_open(path.c_str(), &db) == SQLITE_OK) {
    sqlite3_stmt *st = NULL;
    if (sqlite3_prepare_v2(db, sql, -1, &st, NULL) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW) {
        const unsigned char *text = sqlite3_column_text(st, 0);
        if (!out.empty()) out += ',';
        out += text ? (const char *)text : "NULL";
      }
    } else {
      out = std::string("<") + sqlite3_errmsg(db) + ">";
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}
