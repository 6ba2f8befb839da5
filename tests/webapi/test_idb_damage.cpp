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
#include "tests/webapi/idb_files.h"
#include "tests/webapi/webapi_page.h"
#include "webapi/webapi_internal.h"

static kx_test_net_home g_home("kx-webapi-idb-damage");

namespace {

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
    ASSERT_TRUE(spill(path, c.bytes));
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
      {"the same bytes copied over it", [&] { ASSERT_TRUE(spill(path, pristine)); }, right, 1},
      {"damaged", [&] { ASSERT_TRUE(spill(path, damaged)); }, "open:error UnknownError", 1},
      {"still damaged", [] {}, "open:error UnknownError", 1},
      {"mended", [&] { ASSERT_TRUE(spill(path, pristine)); }, right, 1},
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
  ASSERT_TRUE(spill(p.file("d"), bytes));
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

}  // namespace
