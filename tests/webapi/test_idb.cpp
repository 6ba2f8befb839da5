// IndexedDB end to end: the built kestrava binary loads pages from the
// loopback server (one origin for every run of this process) under a
// private XDG data folder, and --eval reads what the page's requests
// logged. The database files are then read with SQLite directly.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <glib/gstdio.h>

#include <string>
#include <vector>

#include "tests/support/headless_run.h"
#include "tests/support/loopback_test.h"
#include "tests/support/net_home.h"

// Drives a headless browser through pages that use IndexedDB, and compares what the pages logged
// with an exact expected string. A test hands a script to `run`, which serves it, starts one
// browser process and returns the joined log; asynchronous results are therefore checked by their
// order as well as their content. Some tests then open the database file from this process, or
// prepare it beforehand, using the paths that the fixture computes. The runs share this one home
// folder, so a database outlives the process that wrote it. For that reason the tests use
// different database names, and a later run can read what an earlier one stored.
static kx_test_net_home g_home("kx-webapi-idb");

namespace {

// Shared page helpers: `log` collects lines, `openDb(name, version,
// upgrade, then)` opens a database and logs its failures.
const char *const k_helpers =
    "<script>var log=[];"
    "function openDb(name,version,upgrade,then){"
    "var r=version===undefined?indexedDB.open(name):indexedDB.open(name,version);"
    "r.onupgradeneeded=function(e){upgrade(e.target.result,e)};"
    "r.onerror=function(e){log.push('open error '+e.target.error.name+': '+e.target.error.message)};"
    "r.onsuccess=function(e){then(e.target.result)};}"
    "</script>";

// The longest a run settles (see Idb::run).
constexpr int kSettleMs = 30000;

// Ties a page run to the files it leaves behind: `run` works through the page, while
// `partition_dir` and `db_file` work out where the same data lies on disk. The two path helpers
// repeat the browser's own naming scheme, so a change of that layout has to be made here too.
class Idb : public kx_loopback_test {
 protected:
  // Loads `page` (the helpers, then `script`) at `path` and returns the
  // value of `log.join(' | ')` once the page waits for nothing (at most
  // `settle_ms`). The settle ends as soon as no request or transaction is
  // left, so the cap costs nothing; it is wide because the sanitizer build
  // under load takes seconds for what takes milliseconds otherwise.
  std::string run(const char *path, const std::string &script, int settle_ms = kSettleMs,
                  const std::vector<std::string> &env = {}) {
    // The helpers go into an earlier script element, so `log` and `openDb` exist when the test's
    // script starts. The script is pasted in as it is, so it must not contain a closing script
    // tag.
    html(path, std::string(k_helpers) + "<script>" + script + "</script>");
    kx_headless_run r = kx_run_headless(
        g_home.root, {"--time-ms=0"},
        {"--url=" + url(path), "--settle-ms=" + std::to_string(settle_ms), "--eval=log.join(' | ')"},
        env);
    // A non-fatal check, because gtest's ASSERT macros need a function that returns void. The log
    // line is still returned after a failure, and the browser's error output is shown with it.
    EXPECT_EQ(r.status, 0) << r.err;
    return kx_eval_line(r);
  }

  // The folder of this server's origin and the file of database `name`.
  std::string partition_dir() {
    std::string origin = url("");
    if (!origin.empty() && origin.back() == '/') origin.pop_back();
    char *digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, origin.c_str(), -1);
    std::string dir = g_home.root + "/data/kestrava/indexeddb/" + digest;
    g_free(digest);
    return dir;
  }
  std::string db_file(const char *name) {
    // The database name is hashed as well, giving 64 hex digits, so a name of any length or with a
    // slash in it still makes one valid file name. GLib allocates the digest, hence the `g_free`
    // after the path is built.
    char *digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, name, -1);
    std::string path = partition_dir() + "/" + digest + ".sqlite";
    g_free(digest);
    return path;
  }
};

// One column of every row of `sql` on the database file, joined with ",".
std::string query(const std::string &path, const char *sql) {
  sqlite3 *db = NULL;
  std::string out;
  // Read-only, so a wrong path gives "<cannot open>" instead of creating an empty database there,
  // and the check cannot alter the file it looks at.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, NULL) != SQLITE_OK) {
    // SQLite usually hands back a handle even when the open fails, and it has to be closed too;
    // closing NULL does nothing.
    sqlite3_close(db);
    return "<cannot open>";
  }
  sqlite3_stmt *st = NULL;
  if (sqlite3_prepare_v2(db, sql, -1, &st, NULL) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      if (!out.empty()) out += ",";
      const unsigned char *text = sqlite3_column_text(st, 0);
      // A NULL column comes back as a null pointer, which must not be appended as a string, so it
      // is written out as the word NULL.
      out += text ? (const char *)text : "NULL";
    }
  } else {
    // The SQL error becomes the result, so a missing table shows up in the failed comparison with
    // its reason.
    out = std::string("<") + sqlite3_errmsg(db) + ">";
  }
  // The statement goes first: `sqlite3_close` refuses to close a connection that still has one.
  // After a failed prepare `st` is NULL, which finalize accepts.
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// Returns just the permission bits, without the file type. A file that cannot be examined gives
// -1, which equals no real mode, so a missing file fails the comparison.
int mode_of(const std::string &path) {
  GStatBuf st;
  return g_stat(path.c_str(), &st) == 0 ? (int)(st.st_mode & 0777) : -1;
}

TEST_F(Idb, SecondProcessReadsWhatTheFirstWroteInKeyOrder) {
  // The records are put in the order 3, 1, 2, 4 so that the key order seen later cannot come from
  // the order of writing. The put results follow the order of the requests, and "complete" comes
  // after them.
  EXPECT_EQ(run("/write",
                "openDb('people',1,function(db){"
                "var s=db.createObjectStore('p',{keyPath:'id'});"
                "s.createIndex('byName','name');s.createIndex('byTag','tags',{multiEntry:true});"
                "},function(db){"
                "var tx=db.transaction('p','readwrite'),s=tx.objectStore('p');"
                "[{id:3,name:'cy',tags:['x','y']},{id:1,name:'bob',tags:['x']},"
                "{id:2,name:'al',tags:[]},{id:4,name:'bob',tags:['y','y']}].forEach(function(v){"
                "s.put(v).onsuccess=function(e){log.push('put '+e.target.result)}});"
                "tx.oncomplete=function(){log.push('complete')};})"),
            "put 3 | put 1 | put 2 | put 4 | complete");

  // The file has the schema's five tables, private modes and the rows.
  std::string file = db_file("people");
  EXPECT_EQ(query(file, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"),
            "index_records,indexes,meta,records,stores");
  EXPECT_EQ(query(file, "SELECT value FROM meta ORDER BY key"), "people,1");
  // Keys are stored as JSON text with a type and a value. This ORDER BY compares that text, which
  // agrees with number order for single digits; a key of 10 would come before 2 here.
  EXPECT_EQ(query(file, "SELECT key FROM records ORDER BY key"),
            "{\"t\":\"n\",\"v\":1},{\"t\":\"n\",\"v\":2},{\"t\":\"n\",\"v\":3},{\"t\":\"n\",\"v\":4}");
  // A multiEntry index gets one entry per distinct array element: id 3 gives x and y, id 1 gives
  // x, id 2 has an empty array and gives none, and id 4 repeats y but gives it once. That makes 2
  // + 1 + 0 + 1 = 4.
  EXPECT_EQ(query(file, "SELECT count(*) FROM index_records WHERE name='byTag'"), "4");
  EXPECT_EQ(mode_of(file), 0600);
  EXPECT_EQ(mode_of(partition_dir()), 0700);

  // Opening without a version takes the stored one, so "upgrade?" must not appear. The bound
  // includes 2 and excludes 4, which leaves ids 2 and 3. With "prevunique" the names run backwards
  // and a repeated name yields its lowest primary key, hence bob1 and not bob4. The cursors log
  // last because they need one round per step: four for the names and five for the records,
  // counting the final null.
  EXPECT_EQ(run("/read",
                "openDb('people',undefined,function(){log.push('upgrade?')},function(db){"
                "log.push('version '+db.version+' '+db.objectStoreNames.length);"
                "var s=db.transaction('p').objectStore('p'),seen=[];"
                "s.openCursor().onsuccess=function(e){var c=e.target.result;"
                "if(c){seen.push(c.key+':'+c.value.name);c.continue()}else log.push('cursor '+seen)};"
                "s.index('byName').getAll('bob').onsuccess=function(e){"
                "log.push('bob '+e.target.result.map(function(v){return v.id}))};"
                "var names=[];s.index('byName').openCursor(null,'prevunique').onsuccess=function(e){"
                "var c=e.target.result;if(c){names.push(c.key+c.primaryKey);c.continue()}"
                "else log.push('names '+names)};"
                "s.index('byTag').getAllKeys('y').onsuccess=function(e){log.push('y '+e.target.result)};"
                "s.count(IDBKeyRange.bound(2,4,false,true)).onsuccess=function(e){"
                "log.push('count '+e.target.result)};})"),
            "version 1 1 | bob 1,4 | y 3,4 | count 2 | names cy3,bob1,al2 | "
            "cursor 1:bob,2:al,3:cy,4:bob");
}

// Follows one database through four opens after its creation. The first connection stays open on
// versionchange, so the open at version 2 is blocked until the blocked handler closes it. An open
// at version 1 then fails as too low. The upgrade to 3 is aborted, and the last open shows version
// 2 with both stores. Connections have to be closed before the next upgrade, or that upgrade would
// wait for them.
TEST_F(Idb, VersionChangeFiresUpgradeneededAndWaitsForBlockingConnections) {
  EXPECT_EQ(
      run("/version",
          "openDb('v',1,function(db,e){log.push('upgrade '+e.oldVersion+'>'+e.newVersion);"
          "db.createObjectStore('a')},function(first){"
          "first.onversionchange=function(e){log.push('versionchange '+e.oldVersion+'>'+e.newVersion)};"
          "var r=indexedDB.open('v',2);"
          "r.onblocked=function(e){log.push('blocked '+e.oldVersion+'>'+e.newVersion);first.close()};"
          "r.onupgradeneeded=function(e){log.push('upgrade '+e.oldVersion+'>'+e.newVersion+' '+"
          "(e.target===r));e.target.result.createObjectStore('b')};"
          "r.onsuccess=function(e){var db=e.target.result;"
          "log.push('open '+db.version+' '+Array.from(db.objectStoreNames));db.close();"
          "var low=indexedDB.open('v',1);low.onerror=function(e){"
          "log.push(e.target.error.name+': '+e.target.error.message);"
          "var gone=indexedDB.open('v',3);gone.onupgradeneeded=function(e){"
          "e.target.transaction.abort()};gone.onerror=function(e){"
          "log.push('aborted upgrade '+e.target.error.name);"
          "openDb('v',undefined,null,function(db){log.push('still '+db.version+' '+"
          "db.objectStoreNames.length)})}}};})"),
      "upgrade 0>1 | versionchange 1>2 | blocked 1>2 | upgrade 1>2 true | open 2 a,b | "
      "VersionError: Requested version is lower than current version | aborted upgrade "
      "AbortError | still 2 2");
}

// The clash is with a value written in the same transaction: record 1 changes from a@x to a2@x,
// then record 4 asks for a2@x. Nobody calls `preventDefault`, so the request's error reaches the
// transaction and aborts it. The rollback must also undo the two puts that had succeeded: record 3
// is gone and record 1 has a@x again.
TEST_F(Idb, UniqueIndexViolationFailsTheRequestAndRollsTheTransactionBack) {
  EXPECT_EQ(
      run("/unique",
          "openDb('u',1,function(db){db.createObjectStore('s',{keyPath:'id'})"
          ".createIndex('mail','mail',{unique:true})},function(db){"
          "var t1=db.transaction('s','readwrite');"
          "t1.objectStore('s').put({id:1,mail:'a@x'});t1.objectStore('s').put({id:2,mail:'b@x'});"
          "t1.oncomplete=function(){"
          "var t2=db.transaction('s','readwrite'),s=t2.objectStore('s');"
          "s.put({id:3,mail:'c@x'});s.put({id:1,mail:'a2@x'});"
          "s.put({id:4,mail:'a2@x'}).onerror=function(e){log.push('request '+e.target.error.name)};"
          "t2.onerror=function(e){log.push('tx error '+e.target.error.name)};"
          "t2.oncomplete=function(){log.push('complete?')};"
          "t2.onabort=function(){log.push('abort '+t2.error.name);"
          "var s=db.transaction('s').objectStore('s');"
          "s.getAll().onsuccess=function(e){log.push('kept '+e.target.result.map(function(v){"
          "return v.id+v.mail}))}}}})"),
      "request ConstraintError | tx error ConstraintError | abort ConstraintError | kept "
      "1a@x,2b@x");
}

// Inserts 17 mixed keys out of order and expects numbers, dates, strings, binary and arrays in
// that sequence. Strings compare by code unit, so Z comes before a, and an array that is a prefix
// of another comes first. "cmp 10-1" is three results run together: 1, 0 and -1. The invalid keys
// throw at once, so their lines precede the result of the put on key 0. The range leaves out a and
// keeps b.
TEST_F(Idb, KeysOrderByTypeThenValue) {
  EXPECT_EQ(
      run("/keys",
          "function show(k){if(k instanceof Date)return 'd'+k.getTime();"
          "if(k instanceof ArrayBuffer)return 'b'+Array.from(new Uint8Array(k));"
          "if(Array.isArray(k))return '['+k.map(show)+']';return (typeof k==='number'?'n':'s')+k}"
          "openDb('k',1,function(db){db.createObjectStore('s')},function(db){"
          "var tx=db.transaction('s','readwrite'),s=tx.objectStore('s');"
          "[[1],'b',new Date(5),-3,10,'a',new Uint8Array([1,2]),new Uint8Array([1]),[0,'x'],2.5,"
          "new Date(1),'',-0,new Uint8Array([0,9]).buffer,'\\u00e9','Z',[0]].forEach(function(k,i){"
          "s.put(i,k)});"
          "s.put(0,0).onsuccess=function(){log.push('0 and -0 are one key')};"
          "try{s.put(1,NaN)}catch(e){log.push(e.name+': '+e.message)}"
          "try{s.put(1,{})}catch(e){log.push(e.name)}"
          "try{IDBKeyRange.bound(2,1)}catch(e){log.push(e.message)}"
          "log.push('cmp '+indexedDB.cmp('a',1)+indexedDB.cmp([1],[1])+indexedDB.cmp(new Date(0),'a'));"
          "tx.oncomplete=function(){var s=db.transaction('s').objectStore('s');"
          "s.getAllKeys().onsuccess=function(e){log.push(e.target.result.map(show).join(' '))};"
          "s.getAllKeys(IDBKeyRange.bound('a','b',true,false)).onsuccess=function(e){"
          "log.push('range '+e.target.result)}}})"),
      "DataError: Invalid IndexedDB key | DataError | Lower bound is greater than upper bound | "
      "cmp 10-1 | 0 and -0 are one key | "
      "n-3 n0 n2.5 n10 d1 d5 s sZ sa sb s\u00e9 b0,9 b1 b1,2 [n0] [n0,sx] [n1] | range b");
}

// The five adds get keys 1 to 5; the explicit key 10 moves the generator on, so the next is 11.
// The walk starts at 2, jumps to 4, deletes it, and advancing by two passes 5 and lands on 10.
// After the aborted clear, the index range a to e gives a, d and e, which are keys 3, 1 and 5: key
// 4 was deleted, and key 2 is now "B", which sorts before "a". The connection is closed first so
// that the deletion is not blocked.
TEST_F(Idb, GeneratedKeysCursorsAndAbort) {
  EXPECT_EQ(
      run("/cursors",
          "openDb('c',1,function(db){db.createObjectStore('s',{keyPath:'a.id',autoIncrement:true})"
          ".createIndex('n','n')},function(db){"
          "var tx=db.transaction('s','readwrite'),s=tx.objectStore('s');"
          "['d','b','a','c','e'].forEach(function(n){s.add({n:n})});"
          "s.put({n:'x',a:{id:10}});s.add({n:'y'}).onsuccess=function(e){log.push('next '+e.target.result)};"
          "tx.oncomplete=function(){"
          "var t2=db.transaction('s','readwrite'),s2=t2.objectStore('s'),seen=[];"
          "s2.openCursor(IDBKeyRange.lowerBound(2)).onsuccess=function(e){var c=e.target.result;"
          "if(!c)return;seen.push(c.key+c.value.n+c.value.a.id);"
          "if(c.key===2){c.update({n:'B',a:{id:2}});c.continue(4)}"
          "else if(c.key===4){c.delete();c.advance(2)}else c.continue()};"
          "t2.oncomplete=function(){log.push('walk '+seen);"
          "var t3=db.transaction('s','readwrite'),s3=t3.objectStore('s');s3.clear();"
          "s3.count().onsuccess=function(e){log.push('cleared '+e.target.result);t3.abort()};"
          "t3.onabort=function(){var r=db.transaction('s').objectStore('s').index('n');"
          "r.getAllKeys(IDBKeyRange.bound('a','e')).onsuccess=function(e){"
          "log.push('after abort '+e.target.result);db.close();"
          "var d=indexedDB.deleteDatabase('c');d.onsuccess=function(e){"
          "log.push('deleted '+e.oldVersion);indexedDB.databases().then(function(l){"
          "log.push('listed '+l.some(function(x){return x.name==='c'}))})}}}}}})"),
      "next 11 | walk 2b2,4c4,10x10,11y11 | cleared 0 | after abort 3,1,5 | deleted 1 | "
      "listed false");
}

TEST_F(Idb, CorruptFileGivesAnErrorEventAndIsLeftAlone) {
  // This test writes the file before a page has run, so the origin's folder may not exist yet.
  g_mkdir_with_parents(partition_dir().c_str(), 0700);
  std::string file = db_file("broken");
  std::string junk(4096, 'k');
  // The replacement text is exactly 20 characters, so the size stays 4096 bytes. A SQLite file
  // starts with a fixed signature, which this text does not match.
  junk.replace(0, 20, "not a database file ");
  ASSERT_TRUE(g_file_set_contents(file.c_str(), junk.data(), (gssize)junk.size(), NULL));
  EXPECT_EQ(run("/corrupt",
                "openDb('broken',1,function(){log.push('upgrade?')},function(){log.push('opened?')});"
                "indexedDB.databases().then(function(l){"
                "log.push('listed '+l.some(function(d){return d.name==='broken'}))})"),
            "listed false | open error UnknownError: Could not open IndexedDB database");
  char *after = NULL;
  gsize length = 0;
  ASSERT_TRUE(g_file_get_contents(file.c_str(), &after, &length, NULL));
  // Comparing the bytes shows that the failed open and the listing neither repaired, replaced nor
  // emptied the file.
  EXPECT_EQ(std::string(after, length), junk);
  g_free(after);
}

// Counted in MiB, the total goes from 20 with a, to 40 with b, to a refused 60 with c. The abort
// also takes back b, which had fitted by itself, so a is the one key left.
TEST_F(Idb, QuotaExceededRollsTheTransactionBack) {
  // 20 MiB values: the first transaction fits the origin's 50 MiB, the
  // second would pass it with its second value.
  EXPECT_EQ(
      run("/quota",
          "var big=function(){return new Uint8Array(20*1024*1024).buffer};"
          "openDb('q',1,function(db){db.createObjectStore('s')},function(db){"
          "var t1=db.transaction('s','readwrite');t1.objectStore('s').put(big(),'a');"
          "t1.oncomplete=function(){log.push('first kept');"
          "var t2=db.transaction('s','readwrite'),s=t2.objectStore('s');"
          "s.put(big(),'b');s.put(big(),'c').onerror=function(e){log.push(e.target.error.name)};"
          "t2.onabort=function(){log.push('abort '+t2.error.name);"
          "db.transaction('s').objectStore('s').getAllKeys().onsuccess=function(e){"
          "log.push('keys '+e.target.result)}}}})"),
      "first kept | QuotaExceededError | abort QuotaExceededError | keys a");
}

TEST_F(Idb, WriteLockHeldElsewhereFailsTheRequest) {
  // The database and its store are made in a separate run, because creating them needs the very
  // write lock that is about to be taken.
  EXPECT_EQ(run("/lock-setup",
                "openDb('locked',1,function(db){db.createObjectStore('s')},function(db){"
                "var tx=db.transaction('s','readwrite');tx.objectStore('s').put(1,'old');"
                "tx.oncomplete=function(){log.push('ready')}})"),
            "ready");
  // Another connection (this process) holds the write lock for the run.
  sqlite3 *other = NULL;
  ASSERT_EQ(sqlite3_open(db_file("locked").c_str(), &other), SQLITE_OK);
  // IMMEDIATE takes the write lock at once; a plain BEGIN would wait for the first write and leave
  // the page free to store its value. Readers are still let in, which is why the page can open the
  // database and read "old" after its put has failed.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", NULL, NULL, NULL), SQLITE_OK);
  EXPECT_EQ(run("/lock",
                "openDb('locked',undefined,null,function(db){"
                "var tx=db.transaction('s','readwrite');"
                "tx.objectStore('s').put(2,'new').onerror=function(e){"
                "log.push('put '+e.target.error.name+': '+e.target.error.message)};"
                "tx.onabort=function(){log.push('abort');"
                "db.transaction('s').objectStore('s').getAllKeys().onsuccess=function(e){"
                "log.push('read '+e.target.result)}}})"),
            "put UnknownError: database is locked | abort | read old");
  // Reached even when the comparison above fails, since EXPECT does not leave the test, so the
  // lock is not held into later tests.
  sqlite3_exec(other, "ROLLBACK", NULL, NULL, NULL);
  sqlite3_close(other);
}

// A page loaded from a file URL gets a database that works but does not last. Both rounds must
// report an upgrade from version 0; a database left over from the first would make the second log
// just "open 1".
TEST_F(Idb, OpaqueDocumentsKeepNoDatabaseBeyondTheirContext) {
  std::string tmp = g_home.root + "/tmp";
  g_mkdir_with_parents(tmp.c_str(), 0700);
  std::string page = g_home.root + "/opaque.html";
  // `run` serves its pages over HTTP, so this page is written to disk and brings the helpers along
  // itself.
  std::string body = std::string(k_helpers) +
                     "<script>openDb('o',undefined,function(db,e){log.push('new '+e.oldVersion);"
                     "db.createObjectStore('s')},function(db){log.push('open '+db.version)})"
                     "</script>";
  ASSERT_TRUE(g_file_set_contents(page.c_str(), body.c_str(), -1, NULL));
  for (int i = 0; i < 2; i++) {
    // TMPDIR points the browser at a folder that this test created and nothing else here fills, so
    // whatever is found there afterwards was left by the run.
    kx_headless_run r =
        kx_run_headless(g_home.root, {"--time-ms=0"},
                        {"--url=file://" + page, "--settle-ms=" + std::to_string(kSettleMs),
                         "--eval=log.join(' | ')"},
                        {"TMPDIR=" + tmp});
    EXPECT_EQ(kx_eval_line(r), "new 0 | open 1") << "run " << i;
    // The context's temporary folder is gone with it.
    GDir *dir = g_dir_open(tmp.c_str(), 0, NULL);
    ASSERT_NE(dir, nullptr);
    // `g_dir_read_name` skips the "." and ".." entries, so a null first name means that the folder
    // is empty.
    EXPECT_EQ(g_dir_read_name(dir), nullptr);
    g_dir_close(dir);
  }
}

}  // namespace
