// IndexedDB requests and their events, through the API script of the
// polyfill bundle on a document installed at an http origin (its databases
// in a private data folder): who hears a request's event, when an abort's
// events come, the key generator's end, damaged records, and the bound on
// the requests one transaction holds waiting.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <string.h>

#include <string>

#include "tests/support/net_home.h"
#include "tests/webapi/webapi_page.h"
#include "webapi/webapi_internal.h"

static kx_test_net_home g_home("kx-webapi-idb-requests");

namespace {

const char *const k_doc = "<!DOCTYPE html><html><body><p>x</p></body></html>";

// The page at `origin`; open() opens its database `name` with one store
// `s` (out-of-line keys, a key generator) as the global `db`.
struct idb_page : kx_webapi_installed_page {
  std::string origin;
  explicit idb_page(const char *origin_url)
      : kx_webapi_installed_page(k_doc, (std::string(origin_url) + "/page.html").c_str()),
        origin(origin_url) {}
  bool open(const char *name) {
    eval((std::string("var db = null; var o = indexedDB.open('") + name +
          "', 1); o.onupgradeneeded = e => e.target.result.createObjectStore('s',"
          " {autoIncrement: true}); o.onsuccess = e => { db = e.target.result; };")
             .c_str());
    return wait_for("db !== null") == "true";
  }
  std::string file(const char *name) {
    return kx_idb_test_file(g_home.root + "/data", origin.c_str(), name);
  }
};

TEST(IdbRequests, ListenersAddedDuringAnEventWaitForTheNext) {
  idb_page p("http://listeners.test");
  ASSERT_TRUE(p.open("l"));
  // A handler that adds a listener does not see it called for the same
  // event; a listener removed by an earlier one is not called.
  p.eval(
      "var tx = db.transaction('s', 'readwrite'), s = tx.objectStore('s');"
      "var r = s.put('a', 1);"
      "function late() { L.push('late'); } function gone() { L.push('gone'); }"
      "r.onsuccess = () => { L.push('on'); r.addEventListener('success', late); };"
      "r.addEventListener('success', () => { L.push('first'); r.removeEventListener('success', gone); });"
      "r.addEventListener('success', gone);"
      "tx.oncomplete = () => { L.push('complete'); r.dispatchEvent(new Event('success')); L.push('done'); };");
  ASSERT_EQ(p.wait_for("L[L.length - 1] === 'done'"), "true") << p.eval("L.join()");
  EXPECT_EQ(p.trace(), "on,first,complete,on,first,late,done");
}

TEST(IdbRequests, AbortSettlesAtOnceAndFiresItsEventsLater) {
  idb_page p("http://abort.test");
  ASSERT_TRUE(p.open("a"));
  p.eval(
      "var tx = db.transaction('s', 'readwrite'), s = tx.objectStore('s');"
      "var r1 = s.put('x', 1), r2 = s.put('y', 2);"
      "r1.onerror = e => { L.push('r1 ' + e.target.error.name); e.preventDefault(); };"
      "r2.onerror = e => L.push('r2 ' + e.target.error.name + ' ' + (e.target.error === r1.error));"
      "tx.onerror = e => L.push('tx error from ' + (e.target === r1 ? 'r1' : 'r2'));"
      "tx.onabort = () => L.push('abort ' + tx.error);"
      "db.onabort = () => L.push('db abort');"
      "tx.abort();"
      "L.push('after call ' + r1.readyState + ' ' + r1.error.name + ' ' + r2.readyState);"
      "try { tx.abort(); } catch (e) { L.push('again ' + e.name); }");
  // Nothing fired inside the call; the requests are already done.
  EXPECT_EQ(p.trace(), "after call done AbortError done,again InvalidStateError");
  ASSERT_EQ(p.wait_for("L.indexOf('db abort') >= 0"), "true") << p.eval("L.join()");
  EXPECT_EQ(p.trace(),
            "r1 AbortError,tx error from r1,r2 AbortError true,tx error from r2,abort null,db abort");
  // Nothing was written.
  p.eval("db.transaction('s').objectStore('s').count().onsuccess = e => L.push('count ' + e.target.result);");
  ASSERT_EQ(p.wait_for("L.length === 1"), "true");
  EXPECT_EQ(p.trace(), "count 0");
}

TEST(IdbRequests, GeneratedKeyPastTwoToThe53FailsAndOverwritesNothing) {
  idb_page p("http://keygen.test");
  ASSERT_TRUE(p.open("g"));
  p.eval(
      "var tx = db.transaction('s', 'readwrite'), s = tx.objectStore('s');"
      "s.put('top', 2 ** 53).onsuccess = e => L.push('put ' + (e.target.result === 2 ** 53));"
      "var r = s.put('next');"
      "r.onsuccess = e => L.push('overwrote with key ' + e.target.result);"
      "r.onerror = e => { L.push(e.target.error.name); };"
      "tx.onabort = () => L.push('abort ' + tx.error.name);");
  ASSERT_EQ(p.wait_for("L.length === 3"), "true") << p.eval("L.join()");
  EXPECT_EQ(p.trace(), "put true,ConstraintError,abort ConstraintError");
  // The aborted transaction left nothing; the generator is used up for
  // good once a key of 2^53 is kept.
  p.eval(
      "var t2 = db.transaction('s', 'readwrite'), s2 = t2.objectStore('s');"
      "s2.put('top', 2 ** 53); s2.put('low', 3);"
      "t2.oncomplete = () => { var t3 = db.transaction('s', 'readwrite'), s3 = t3.objectStore('s');"
      "  var r3 = s3.add('again'); r3.onerror = e => { L.push('again ' + e.target.error.name);"
      "    e.preventDefault(); };"
      "  s3.getAll().onsuccess = e => L.push('kept ' + e.target.result.join());"
      "  t3.oncomplete = () => L.push('complete'); };");
  ASSERT_EQ(p.wait_for("L.length === 3"), "true") << p.eval("L.join()");
  EXPECT_EQ(p.trace(), "again ConstraintError,kept low,top,complete");
}

TEST(IdbRequests, DamagedRecordFailsTheRequestsThatReadIt) {
  idb_page p("http://damaged.test");
  ASSERT_TRUE(p.open("d"));
  p.eval(
      "var tx = db.transaction('s', 'readwrite'), s = tx.objectStore('s');"
      "for (var i = 1; i <= 4; i++) s.put({n: i}, i);"
      "tx.oncomplete = () => L.push('written');");
  ASSERT_EQ(p.wait_for("L.length === 1"), "true");
  p.trace();
  sqlite3 *db = NULL;
  ASSERT_EQ(sqlite3_open(p.file("d").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "UPDATE records SET value=substr(value,1,length(value)-3)||x'000000' WHERE "
                         "key='{\"t\":\"n\",\"v\":3}'",
                         NULL, NULL, NULL),
            SQLITE_OK);
  sqlite3_close(db);
  // Each read runs in a transaction of its own, so that one failure does
  // not abort the others; reads that want no value still work.
  p.eval(
      "function read(label, make, show) {"
      "  var t = db.transaction('s'), r = make(t.objectStore('s'));"
      "  r.onsuccess = e => L.push(label + ' ' + show(e.target.result));"
      "  r.onerror = e => { L.push(label + ' ' + e.target.error.name + ': ' + e.target.error.message);"
      "    e.preventDefault(); }; }"
      "read('get 3', s => s.get(3), v => JSON.stringify(v));"
      "read('get 2', s => s.get(2), v => JSON.stringify(v));"
      "read('getAll', s => s.getAll(), v => v.length);"
      "read('range 1-2', s => s.getAll(IDBKeyRange.bound(1, 2)), v => v.map(x => x.n).join());"
      "read('keys', s => s.getAllKeys(), v => v.join());"
      "read('count', s => s.count(), v => v);"
      "read('key cursor', s => s.openKeyCursor(3), c => c.key);");
  ASSERT_EQ(p.wait_for("L.length === 7"), "true") << p.eval("L.join()");
  EXPECT_EQ(p.trace(),
            "get 3 UnknownError: The stored value could not be read,get 2 {\"n\":2},"
            "getAll UnknownError: The stored value could not be read,range 1-2 1,2,keys 1,2,3,4,"
            "count 4,key cursor 3");
  // A cursor walks up to the damaged record and fails there.
  p.eval(
      "var seen = [], c = db.transaction('s').objectStore('s').openCursor();"
      "c.onsuccess = e => { var cur = e.target.result; if (cur) { seen.push(cur.value.n); cur.continue(); }"
      "  else L.push('walked ' + seen); };"
      "c.onerror = e => { L.push('stopped after ' + seen + ' ' + e.target.error.name); e.preventDefault(); };");
  ASSERT_EQ(p.wait_for("L.length === 1"), "true");
  EXPECT_EQ(p.trace(), "stopped after 1,2 UnknownError");
}

// Runs `sql` on the database file `path`.
void run_sql(const std::string &path, const char *sql) {
  sqlite3 *db = NULL;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql, NULL, NULL, NULL), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// A stored key whose text is not the canonical text of a key (another
// program's rows, a damaged file) fails every request that lists its store
// or index, so that no key that is not one (null, an invalid date) reaches
// the page; other stores stay readable.
TEST(IdbRequests, DamagedKeyTextFailsTheRequestsOfItsStore) {
  idb_page p("http://damaged-key.test");
  p.eval(
      "var db = null, o = indexedDB.open('k', 1);"
      "o.onupgradeneeded = e => { var d = e.target.result;"
      "  var a = d.createObjectStore('a'); a.createIndex('i', 'x'); a.put({x: 1}, 1); a.put({x: 2}, 2);"
      "  d.createObjectStore('b').put('fine', 'key'); };"
      "o.onsuccess = e => { e.target.result.close(); L.push('made'); };");
  ASSERT_EQ(p.wait_for("L.length === 1"), "true");
  p.trace();
  const char *const damaged[] = {
      "{\"t\":\"n\",\"v\":null}", "{\"t\":\"d\",\"v\":\"x\"}", "{\"t\":\"n\",\"v\":\"7\"}",
      "{\"t\":\"x\",\"v\":1}",    "{\"v\":1,\"t\":\"n\"}",    "{\"t\":\"b\",\"v\":[256]}",
      "{\"t\":\"d\",\"v\":1.5}",  "7",                           "not json",
      "{\"t\":\"n\",\"v\":-0}",   "{\"t\":\"n\",\"v\":2.0}",
      "{\"t\":\"n\",\"v\":2,\"x\":1}",   "{\"t\":\"n\",\"v\":3,\"v\":2}",
      "{\"t\":\"s\",\"v\":\"\\u0061\"}", "{\"t\":\"d\",\"v\":9e15}",
      "{\"t\":\"a\",\"v\":[{\"t\":\"n\",\"v\":-0}]}", "{\"t\":\"n\",\"v\":1e999}",
  };
  for (const char *key : damaged) {
    SCOPED_TRACE(key);
    char *sql = sqlite3_mprintf(
        "UPDATE records SET key=%Q WHERE store='a' AND key='{\"t\":\"n\",\"v\":2}';"
        "UPDATE index_records SET primary_key=%Q WHERE store='a' AND "
        "primary_key='{\"t\":\"n\",\"v\":2}'",
        key, key);
    run_sql(p.file("k"), sql);
    p.eval(
        "var q = indexedDB.open('k');"
        "q.onsuccess = e => { var d = e.target.result, t = d.transaction(['a', 'b']);"
        "  function read(label, r) { r.onsuccess = () => L.push(label + ' ' + JSON.stringify(r.result));"
        "    r.onerror = ev => { L.push(label + ' ' + r.error.name); ev.preventDefault(); }; }"
        "  read('keys', t.objectStore('a').getAllKeys());"
        "  read('cursor', t.objectStore('a').openCursor());"
        "  read('index', t.objectStore('a').index('i').getAllKeys());"
        "  read('other', t.objectStore('b').getAll());"
        "  t.oncomplete = () => { d.close(); L.push('done'); }; };");
    ASSERT_EQ(p.wait_for("L.indexOf('done') >= 0"), "true") << p.eval("L.join()");
    EXPECT_EQ(p.trace(), "keys UnknownError,cursor UnknownError,index UnknownError,other [\"fine\"],done");
    // Put back, so that the next case damages a good file.
    run_sql(p.file("k"),
            "UPDATE records SET key='{\"t\":\"n\",\"v\":2}' WHERE store='a' AND key <> "
            "'{\"t\":\"n\",\"v\":1}';"
            "UPDATE index_records SET primary_key='{\"t\":\"n\",\"v\":2}' WHERE store='a' AND "
            "primary_key <> '{\"t\":\"n\",\"v\":1}'");
    sqlite3_free(sql);
  }
}

// A database whose stores or indexes name a key path no store or index
// could have been made with (not JSON, not a path, an array with a key
// generator or a multi-entry index) fails to open with UnknownError, rather
// than throwing from every later use of the store.
TEST(IdbRequests, DamagedKeyPathFailsTheOpen) {
  idb_page p("http://damaged-path.test");
  p.eval(
      "var o = indexedDB.open('p', 1);"
      "o.onupgradeneeded = e => { var d = e.target.result;"
      "  d.createObjectStore('s', {keyPath: 'id'}).createIndex('i', 'x', {multiEntry: true});"
      "  d.createObjectStore('g', {autoIncrement: true}); };"
      "o.onsuccess = e => { e.target.result.close(); L.push('made'); };");
  ASSERT_EQ(p.wait_for("L.length === 1"), "true");
  p.trace();
  const struct {
    const char *sql;
    const char *undo;
  } cases[] = {
      {"UPDATE stores SET key_path='{' WHERE name='s'", "UPDATE stores SET key_path='\"id\"' WHERE name='s'"},
      {"UPDATE stores SET key_path='{}' WHERE name='s'", "UPDATE stores SET key_path='\"id\"' WHERE name='s'"},
      {"UPDATE stores SET key_path='\"a..b\"' WHERE name='s'",
       "UPDATE stores SET key_path='\"id\"' WHERE name='s'"},
      {"UPDATE stores SET key_path='[\"a\"]' WHERE name='g'", "UPDATE stores SET key_path='null' WHERE name='g'"},
      {"UPDATE indexes SET key_path='null' WHERE name='i'", "UPDATE indexes SET key_path='\"x\"' WHERE name='i'"},
      {"UPDATE indexes SET key_path='[\"x\",\"y\"]' WHERE name='i'",
       "UPDATE indexes SET key_path='\"x\"' WHERE name='i'"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sql);
    run_sql(p.file("p"), c.sql);
    p.eval(
        "var q = indexedDB.open('p');"
        "q.onsuccess = e => { var d = e.target.result; L.push('opened');"
        "  try { d.transaction('s').objectStore('s').keyPath; } catch (x) { L.push('threw ' + x.name); }"
        "  d.close(); L.push('done'); };"
        "q.onerror = e => { L.push(q.error.name); e.preventDefault(); L.push('done'); };");
    ASSERT_EQ(p.wait_for("L.indexOf('done') >= 0"), "true") << p.eval("L.join()");
    EXPECT_EQ(p.trace(), "UnknownError,done");
    run_sql(p.file("p"), c.undo);
  }
  // Put back, it opens again.
  p.eval("var r = indexedDB.open('p'); r.onsuccess = e => { e.target.result.close(); L.push('ok'); };");
  ASSERT_EQ(p.wait_for("L.length === 1"), "true");
  EXPECT_EQ(p.trace(), "ok");
}

// A transaction takes at most the backend's number of waiting requests
// (200,000; lowered here to keep the test quick): the next one aborts it
// and throws, so a page that queues without end gets an error at once, and
// nothing of the transaction is written. Requests that have run make room.
TEST(IdbRequests, TooManyWaitingRequestsAbortTheTransaction) {
  kx_idb_set_max_waiting(500);
  idb_page p("http://bound.test");
  kx_idb_set_max_waiting(0);
  EXPECT_EQ(p.eval("typeof __kx_idb"), "undefined");
  ASSERT_TRUE(p.open("b"));
  p.eval(
      "var tx = db.transaction('s', 'readwrite'), s = tx.objectStore('s'), made = 0;"
      "tx.onabort = () => L.push('abort ' + tx.error.name);"
      "tx.oncomplete = () => L.push('complete?');"
      "try { for (; made < 1000000; made++) s.put(made, made); } catch (e) {"
      "  L.push('threw ' + e.name + ' at ' + made); }"
      "try { s.put(0, 0); } catch (e) { L.push('then ' + e.name); }");
  ASSERT_EQ(p.wait_for("L.length === 3"), "true") << p.eval("L.join()");
  EXPECT_EQ(p.trace(),
            "threw QuotaExceededError at 500,then TransactionInactiveError,abort QuotaExceededError");
  // 1,200 requests in all, never more than 500 waiting: all written.
  p.eval(
      "var t2 = db.transaction('s', 'readwrite'), s2 = t2.objectStore('s'), next = 0;"
      "function more() { for (var i = 0; i < 400 && next < 1200; i++, next++) s2.put(next, next);"
      "  if (next < 1200) s2.count().onsuccess = more; }"
      "more(); t2.oncomplete = () => db.transaction('s').objectStore('s').count().onsuccess ="
      "  e => L.push('count ' + e.target.result);"
      "t2.onabort = () => L.push('abort ' + t2.error.name);");
  ASSERT_EQ(p.wait_for("L.length === 1"), "true");
  EXPECT_EQ(p.trace(), "count 1200");
}

// A context being freed runs the promise reactions still pending after its
// IndexedDB state is gone; one that opens a database then must get nothing:
// no task queued for the main loop with the freed context, no transaction
// or connection left behind.
TEST(IdbRequests, ReactionsRunWhileTheContextIsFreedStartNothing) {
  auto *p = new idb_page("http://teardown.test");
  ASSERT_TRUE(p->open("t"));
  // Queued, not yet run: the reactions run only when the context is freed.
  const char *source =
      "Promise.resolve().then(() => {"
      "  indexedDB.open('late');"
      "  db.transaction('s', 'readwrite').objectStore('s').put('x', 1); });";
  JSValue v = JS_Eval(p->js()->context, source, strlen(source), "<test>", JS_EVAL_TYPE_GLOBAL);
  ASSERT_FALSE(JS_IsException(v));
  JS_FreeValue(p->js()->context, v);
  delete p;
  for (int i = 0; i < 20; i++) g_main_context_iteration(NULL, FALSE);
}

}  // namespace
