// IndexedDB files damaged between runs: a database written through the API
// script of the polyfill bundle (a document of an http origin, its files in
// a private data folder) has bytes of its SQLite file changed, cut or
// replaced, and a fresh page reads it back through the same API. Good
// records must stay readable, damage must fail its requests with
// UnknownError (and be named once on the console), and nothing damaged may
// be answered as good.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <glib/gstdio.h>

#include <sys/time.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/net_home.h"
#include "tests/webapi/webapi_page.h"
#include "webapi/webapi_internal.h"

static kx_test_net_home g_home("kx-webapi-idb-damage");

namespace {

const char *const k_doc = "<!DOCTYPE html><html><body><p>x</p></body></html>";

// The records the pages write: record(i) under key i, indexed by `n`.
const char *const k_records =
    "function rec(i) {"
    "  return {id: i, n: i % 97, text: 'record ' + i + ' ' + 'x'.repeat(i % 50)}; }";

// Runs the reads of `battery(count, step)` once the page is ready: the open,
// then in one read-only transaction (errors prevented, so that each request
// stands alone) the count, the key list, all values, an index count and an
// index range, and get of every step-th key. Each outcome is "right",
// "wrong" (answered, but not what was written) or "error NAME"; `R` holds
// the list of [what, outcome] once all have settled.
const char *const k_battery =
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
    return kx_idb_test_file(g_home.root + "/data", origin.c_str(), name);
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

std::string slurp(const std::string &path) {
  gchar *data = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &data, &length, nullptr)) return "";
  std::string bytes(data, length);
  g_free(data);
  return bytes;
}

void spill(const std::string &path, const std::string &bytes) {
  for (const char *suffix : {"-wal", "-shm"}) g_unlink((path + suffix).c_str());
  ASSERT_TRUE(g_file_set_contents(path.c_str(), bytes.data(), (gssize)bytes.size(), nullptr));
}

// Runs `sql` on the file with SQLite directly; the first column of its rows
// joined with ",".
std::string query(const std::string &path, const char *sql) {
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

// The offset of the n-th (from 0) occurrence of `needle` in `bytes`.
size_t nth(const std::string &bytes, const std::string &needle, int n) {
  size_t at = bytes.find(needle);
  while (n-- > 0 && at != std::string::npos) at = bytes.find(needle, at + 1);
  return at;
}

// The offset of the first byte of the first table leaf page (0x0d) whose
// rows hold `needle`.
size_t leaf_page_of(const std::string &bytes, const std::string &needle) {
  size_t at = bytes.find(needle);
  if (at == std::string::npos) return at;
  size_t page_size = ((unsigned char)bytes[16] << 8) | (unsigned char)bytes[17];
  if (page_size == 1) page_size = 65536;
  return at / page_size * page_size;
}

// Damage of the file of a database of 300 records, each case read back
// through the API in a new page: what the reads answer, how often the
// console names the damage, and whether the damaged file was left as it was.
TEST(IdbDamage, DamagedFilesFailTheirReadsAndAreNamedOnce) {
  const int count = 300;
  std::string pristine, path;
  {
    idb_page writer("http://damage.test");
    ASSERT_TRUE(writer.write(count));
    path = writer.file("d");
  }
  pristine = slurp(path);
  ASSERT_GT(pristine.size(), 8192u);
  const std::string key = "{\"t\":\"n\",\"v\":123}";
  struct Case {
    const char *name;
    std::string bytes;
    const char *expected;  // the battery's outcomes
    int named;             // console lines naming the damage
  };
  std::vector<Case> cases;
  // The written file reads back whole.
  cases.push_back({"intact", pristine,
                   "open:right,count:right,keys:right,values:right,index count:right,"
                   "index values:right,get:right x30",
                   0});
  {
    // A byte of one record's value: that record fails; keys, counts and the
    // other records stay readable.
    std::string b = pristine;
    size_t at = nth(b, "record 120 ", 0);
    b[at + 3] = 'X';
    cases.push_back({"value byte", b,
                     "open:right,count:right,keys:right,values:error UnknownError,"
                     "index count:right,index values:right,get:right x12,get:error UnknownError,"
                     "get:right x17",
                     0});
  }
  {
    // A key of the records table no longer matches its index: the file is
    // damaged, no count or key list may come from it.
    std::string b = pristine;
    size_t at = nth(b, key, 0);
    b[at + key.size() - 3] = '7';
    cases.push_back({"key digit", b, "open:error UnknownError", 1});
  }
  {
    std::string b = pristine;
    b[nth(b, key, 0) + 5] = '\0';
    cases.push_back({"key NUL", b, "open:error UnknownError", 1});
  }
  {
    // The page header of a leaf of the records table.
    std::string b = pristine;
    size_t page = leaf_page_of(b, "record 200 ");
    b[page] = 0x07;
    b[page + 3] = (char)0xff;
    cases.push_back({"leaf header", b, "open:error UnknownError", 1});
  }
  {
    // Random bytes all over the file (fixed seed).
    std::string b = pristine;
    GRand *rand = g_rand_new_with_seed(7);
    for (int i = 0; i < 20; i++)
      b[(size_t)g_rand_int_range(rand, 100, (gint32)b.size())] =
          (char)g_rand_int_range(rand, 0, 256);
    g_rand_free(rand);
    cases.push_back({"random bytes", b, "open:error UnknownError", 1});
  }
  {
    // Inside the file's first 100 bytes, its header: the page size, and the
    // format of the schema (1 to 4), with which SQLite reads no table.
    std::string b = pristine;
    b[16] = 0x03;
    cases.push_back({"header's page size", b, "open:error UnknownError", 1});
    b = pristine;
    b[47] = 9;
    cases.push_back({"header's schema format", b, "open:error UnknownError", 1});
  }
  cases.push_back(
      {"cut in half", pristine.substr(0, pristine.size() / 2), "open:error UnknownError", 1});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    spill(path, c.bytes);
    idb_page reader("http://damage.test");
    EXPECT_EQ(reader.read(count, 10), c.expected);
    // The second open of the same page meets the damage again, without a
    // second console line.
    if (c.named) {
      EXPECT_EQ(reader.read(count, 10), c.expected);
    }
    EXPECT_EQ(reader.damage_lines(), c.named) << testing::PrintToString(reader.page->lines);
    if (c.named) {
      EXPECT_TRUE(slurp(path) == c.bytes) << "the damaged file was written";
    }
  }
}

// A database file is checked whole once for each version of it: the page
// that wrote it leaves it remembered as sound, and later pages open it
// unchecked, until something other than the browser changes the file (its
// time stamps, a copy put in its place), when the next open checks it
// again. A file found damaged is never remembered; deleting the database
// forgets it.
TEST(IdbDamage, FilesAreCheckedOncePerVersion) {
  const int count = 300;
  const char *right =
      "open:right,count:right,keys:right,values:right,index count:right,index values:right,"
      "get:right x30";
  std::string path;
  {
    idb_page writer("http://versions.test");
    ASSERT_TRUE(writer.write(count));
    path = writer.file("d");
  }
  std::string record = path + "-checked", pristine = slurp(path);
  EXPECT_TRUE(g_file_test(record.c_str(), G_FILE_TEST_IS_REGULAR));
  GStatBuf st;
  ASSERT_EQ(g_stat(record.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string damaged = pristine;
  const std::string key = "{\"t\":\"n\",\"v\":123}";
  damaged[nth(damaged, key, 0) + key.size() - 3] = '7';
  struct Step {
    const char *name;
    std::function<void()> change;
    const char *expected;
    int checks;  // whole checks of the page's first open
  } steps[] = {
      {"as the writer left it", [] {}, right, 0},
      {"again", [] {}, right, 0},
      {"written by another page", [&] {
         idb_page other("http://versions.test");
         ASSERT_TRUE(other.write(count));
       }, right, 0},
      {"time stamps changed", [&] {
         struct timeval times[2] = {{1000000000, 0}, {1000000000, 0}};
         ASSERT_EQ(utimes(path.c_str(), times), 0);
       }, right, 1},
      {"after the check", [] {}, right, 0},
      {"the same bytes copied over it", [&] { spill(path, pristine); }, right, 1},
      {"damaged", [&] { spill(path, damaged); }, "open:error UnknownError", 1},
      {"still damaged", [] {}, "open:error UnknownError", 1},
      {"mended", [&] { spill(path, pristine); }, right, 1},
      {"as the mended one was left", [] {}, right, 0},
  };
  for (const Step &step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    int64_t before = kx_idb_whole_checks();
    idb_page reader("http://versions.test");
    EXPECT_EQ(reader.read(count, 10), step.expected);
    EXPECT_EQ(kx_idb_whole_checks() - before, step.checks);
  }
  idb_page deleter("http://versions.test");
  deleter.eval("var gone = false;"
               "indexedDB.deleteDatabase('d').onsuccess = function () { gone = true; };");
  ASSERT_EQ(deleter.wait_for("gone"), "true");
  EXPECT_FALSE(g_file_test(record.c_str(), G_FILE_TEST_EXISTS));
}

// The stored version is damage unless it is the decimal text the backend
// writes: such a database fails to open and is not upgraded over.
TEST(IdbDamage, VersionTextThatDoesNotParseIsDamage) {
  std::string path;
  {
    idb_page writer("http://version.test");
    ASSERT_TRUE(writer.write(3));
    path = writer.file("d");
  }
  struct Case {
    const char *text, *expected;
  } cases[] = {
      {"1",
       "open:right,count:right,keys:right,values:right,index count:right,index values:right,"
       "get:right x3"},
      {"x9", "open:error UnknownError"},
      {"10^23", "open:error UnknownError"},
      {"99999999999999999999999", "open:error UnknownError"},
      {"9007199254740992", "open:error UnknownError"},
      {"-1", "open:error UnknownError"},
      {"1 ", "open:error UnknownError"},
      {"01", "open:error UnknownError"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    std::string sql = std::string("UPDATE meta SET value='") + c.text + "' WHERE key='version'";
    ASSERT_EQ(query(path, sql.c_str()), "");
    idb_page reader("http://version.test");
    EXPECT_EQ(reader.read(3, 1), c.expected);
    // Nothing was upgraded or written over.
    EXPECT_EQ(query(path, "SELECT value FROM meta WHERE key='version'"), c.text);
    EXPECT_EQ(query(path, "SELECT count(*) FROM records"), "3");
    EXPECT_EQ(reader.damage_lines(), c.expected[5] == 'e' ? 1 : 0);
  }
}

// A stored name other than the one the file is opened by (another program
// wrote it): the connection keeps the name it was opened with, also through
// the upgrade a version of 0 asks for, so the reads run and a later open of
// the name is not left waiting.
TEST(IdbDamage, StoredNameOtherThanTheOpenedOneIsNotTakenUp) {
  std::string path;
  {
    idb_page writer("http://name.test");
    ASSERT_TRUE(writer.write(3));
    path = writer.file("d");
  }
  for (const char *version : {"1", "0"}) {
    SCOPED_TRACE(version);
    std::string sql = std::string("UPDATE meta SET value='") + version + "' WHERE key='version'";
    ASSERT_EQ(query(path, sql.c_str()), "");
    ASSERT_EQ(query(path, "UPDATE meta SET value='other' WHERE key='name'"), "");
    idb_page reader("http://name.test");
    EXPECT_EQ(reader.read(3, 1),
              "open:right,count:right,keys:right,values:right,index count:right,"
              "index values:right,get:right x3");
    reader.eval("var again = null, o3 = indexedDB.open('d');"
                "o3.onsuccess = function () { var db = o3.result;"
                "  again = db.name + ' ' + db.version; db.close(); };"
                "o3.onerror = function () { again = 'error ' + o3.error.name; };");
    ASSERT_EQ(reader.wait_for("again !== null"), "true");
    EXPECT_EQ(reader.eval("again"), "d 1");
  }
}

// A stored value whose bytes drop an object while they are read (a Map key
// set twice, its first value an object) and refer back to it later: the
// read must not reach the dropped object (the sanitizer build reported a
// use after free here). The record reads as something or fails; the
// others stay right.
TEST(IdbDamage, StoredValueReferringToAnObjectItDroppedIsReadSafely) {
  idb_page p("http://refer.test");
  ASSERT_TRUE(p.write(3));
  p.page->lines.clear();
  const char *bytes =
      "1cffffffff001515020202020413070273061303081302020407020202020202020202020204130702"
      "730613030813070273040404040404040414020204130702ff000010";
  std::string sql = std::string("UPDATE records SET value=X'") + bytes + "' WHERE rowid=" +
                    "(SELECT rowid FROM records ORDER BY rowid LIMIT 1 OFFSET 1)";
  ASSERT_EQ(query(p.file("d"), sql.c_str()), "");
  p.eval("var got = null, o4 = indexedDB.open('d');"
         "o4.onsuccess = function () { var db = o4.result, s = db.transaction('s').objectStore('s');"
         "  var out = [];"
         "  [0, 1, 2].forEach(function (k) { var r = s.get(k);"
         "    r.onsuccess = function () { out.push(k + (r.result && r.result.id === k ? ' right' : ' read')); };"
         "    r.onerror = function (e) { e.preventDefault(); out.push(k + ' ' + r.error.name); }; });"
         "  s.transaction.oncomplete = s.transaction.onabort = function () { db.close(); got = out.join(); }; };"
         "o4.onerror = function () { got = 'open ' + o4.error.name; };");
  ASSERT_EQ(p.wait_for("got !== null"), "true");
  EXPECT_EQ(p.eval("got"), "0 right,1 UnknownError,2 right");
}

// Damage found by a read of an open connection (the file was changed under
// it): that request and every later one of the database fail with
// UnknownError, also those whose rows are intact, and the console names it
// once.
TEST(IdbDamage, DamageMetByAReadFailsEveryLaterRequest) {
  idb_page p("http://later.test");
  ASSERT_TRUE(p.write(300));
  p.eval("var db2 = null, o2 = indexedDB.open('d');"
         "o2.onsuccess = function () { db2 = o2.result; };");
  ASSERT_EQ(p.wait_for("db2 !== null"), "true");
  std::string bytes = slurp(p.file("d"));
  size_t page = leaf_page_of(bytes, "record 200 ");
  bytes[page] = 0x07;
  bytes[page + 3] = (char)0xff;
  spill(p.file("d"), bytes);
  p.eval(
      "function one(label, make) { var t = db2.transaction('s'), r = make(t.objectStore('s'));"
      "  r.onsuccess = function () { L.push(label + ' ok'); };"
      "  r.onerror = function (e) { e.preventDefault(); L.push(label + ' ' + r.error.name); }; }"
      "one('get 1', function (s) { return s.get(1); });"
      "one('keys', function (s) { return s.getAllKeys(); });"
      "one('get 2', function (s) { return s.get(2); });"
      "one('count', function (s) { return s.count(); });");
  ASSERT_EQ(p.wait_for("L.length === 4"), "true") << p.eval("L.join()");
  std::string first = p.trace();
  // A read that meets no damaged page may still come first; from the first
  // that does, everything fails.
  const char *rest = "keys UnknownError,get 2 UnknownError,count UnknownError";
  EXPECT_TRUE(first == std::string("get 1 UnknownError,") + rest ||
              first == std::string("get 1 ok,") + rest)
      << first;
  EXPECT_EQ(p.damage_lines(), 1);
}

// The figures of damage runs: a database of 2,000 records written through
// the API, then for each of 30 seeds 20 random bytes (and then a single
// one) written at random places of the file, read back by a new page. Per seed: the reads were all
// right; damage was reported (every read that was not right failed with
// UnknownError); damage answered as good (some read answered what was not
// written); another error name; good data lost (the file was intact as
// SQLite and the rows go, but a read failed). Not run by default:
//   webapi_test_idb_damage --gtest_also_run_disabled_tests --gtest_filter='*ThirtySeeds*'
TEST(IdbDamage, DISABLED_ThirtySeeds) {
  const int count = 2000;
  std::string pristine, path;
  {
    idb_page writer("http://seeds.test");
    ASSERT_TRUE(writer.write(count));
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
}

}  // namespace
