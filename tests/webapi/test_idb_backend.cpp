// The IndexedDB backend object `__kx_idb` on its own: a script context with
// the Web API natives installs a document of an http origin without the
// polyfill bundle (which would take the object away), in a private XDG
// data folder, and each row calls the natives directly.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <glib/gstdio.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/script/js_page.h"
#include "tests/support/net_home.h"
#include "tests/webapi/webapi_page.h"
#include "webapi/kx_webapi.h"
#include "webapi/webapi_internal.h"
#include "bindings/kx_bindings.h"

static kx_test_net_home g_home("kx-webapi-idb-backend");

namespace {

struct Row {
  const char *expr, *expected;
};

struct BackendPage {
  kx_test_js *page;
  kx_node *doc;
  explicit BackendPage(const char *url) {
    kx_bindings_init();
    kx_webapi_init();
    g_setenv("KX_NO_POLYFILLS", "1", TRUE);
    page = new kx_test_js();
    doc = kx_html_parse("<p>x</p>", -1);
    kx_js_run_scripts_in_doc(page->js, doc, url);
    g_unsetenv("KX_NO_POLYFILLS");
    page->eval("var B=__kx_idb;function err(f){try{return 'ok '+f()}catch(e){"
               "return e.name+': '+e.message}}");
  }
  ~BackendPage() {
    delete page;
    kx_node_free(doc);
  }
  void expect(const Row *rows, size_t count) {
    for (size_t i = 0; i < count; i++)
      EXPECT_EQ(page->eval(rows[i].expr), rows[i].expected) << rows[i].expr;
  }
};

std::string db_path(const char *origin, const char *name) {
  return kx_idb_test_file(g_home.root + "/data", origin, name);
}

TEST(IdbBackend, ArgumentsNamesAndSchema) {
  BackendPage p("http://schema.test/");
  const Row rows[] = {
      {"Object.getOwnPropertyDescriptor(this,'__kx_idb').enumerable+' '+"
       "Object.getOwnPropertyDescriptor(this,'__kx_idb').writable",
       "false false"},
      {"err(function(){return B.open()})", "TypeError: Database name is required"},
      {"err(function(){return B.open('')})", "UnknownError: Could not open IndexedDB database"},
      {"err(function(){return B.deleteDatabase('')})", "SecurityError: Storage is unavailable"},
      {"B.info()+' '+B.setVersion('d')+' '+B.records('d').length+' '+B.get('d','s')",
       "null false 0 undefined"},
      {"JSON.stringify(B.open('d'))", "{\"name\":\"d\",\"version\":0,\"stores\":[]}"},
      {"JSON.stringify(B.databases())", "[{\"name\":\"d\",\"version\":0}]"},
      {"B.createStore('d','s','\"id\"',true)+' '+err(function(){return B.createStore('d','s','null',false)})",
       "true ConstraintError: Object store already exists"},
      {"err(function(){return B.createIndex('d','none','i','\"x\"',false,false)})",
       "ConstraintError: Index already exists"},
      {"B.createIndex('d','s','i','\"x\"',true,false)+' '+B.setVersion('d',3)", "true true"},
      {"JSON.stringify(B.info('d'))",
       "{\"name\":\"d\",\"version\":3,\"stores\":[{\"name\":\"s\",\"keyPath\":\"\\\"id\\\"\","
       "\"autoIncrement\":true,\"keyGenerator\":1,\"indexes\":[{\"name\":\"i\",\"keyPath\":"
       "\"\\\"x\\\"\",\"unique\":true,\"multiEntry\":false}]}]}"},
      {"JSON.stringify(B.databases())", "[{\"name\":\"d\",\"version\":3}]"},
  };
  p.expect(rows, G_N_ELEMENTS(rows));
  // The file is private and has the schema's tables.
  std::string path = db_path("http://schema.test", "d");
  GStatBuf st;
  ASSERT_EQ(g_stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(IdbBackend, KeyGeneratorPutsAndIndexRows) {
  BackendPage p("http://records.test/");
  const Row rows[] = {
      {"B.open('r');B.createStore('r','s','null',true);B.createIndex('r','s','i','\"x\"',false,true);"
       "B.createIndex('r','s','u','\"u\"',true,false)",
       "true"},
      {"B.nextKey('r','s')+','+B.nextKey('r','s')", "1,2"},
      {"B.put('r','s','k10',{a:1},false,[],10);B.nextKey('r','s')", "11"},
      {"B.put('r','s','k3',{a:2},false,[],3);B.put('r','s','kh',{a:3},false,[],0.5);B.nextKey('r','s')",
       "12"},
      {"err(function(){return B.put('r','s','k10',{a:9},true,[],undefined)})+' '+B.get('r','s','k10').a",
       "ConstraintError: Key already exists 1"},
      {"B.put('r','s','k10',{a:4},false,[{name:'i',key:'x'},{name:'i',key:'x'},{name:'i',key:'y'}],"
       "undefined);B.indexRecords('r','s','i').map(function(r){return r.key+r.primaryKey+r.value.a})"
       ".sort().join()",
       "xk104,yk104"},
      {"B.put('r','s','k10',{a:5},false,[{name:'i',key:'z'}],undefined);"
       "B.indexRecords('r','s','i').map(function(r){return r.key+r.primaryKey}).join()",
       "zk10"},
      {"err(function(){return B.put('r','s','k3',{},false,[{name:'nope',key:'x'}],undefined)})",
       "UnknownError: FOREIGN KEY constraint failed"},
      {"B.put('r','s','k3',{a:2},false,[{name:'u',key:'m'}],undefined)+' '+"
       "err(function(){return B.put('r','s','kh',{},false,[{name:'u',key:'m'}],undefined)})+' '+"
       "B.get('r','s','kh').a",
       "true ConstraintError: Unique index constraint failed 3"},
      {"B.deleteRecord('r','s','k10');B.indexRecords('r','s','i').length+' '+B.records('r','s').length",
       "0 2"},
      {"B.deleteStore('r','s');JSON.stringify(B.info('r').stores)+' '+B.records('r','s').length",
       "[] 0"},
      {"B.deleteDatabase('r')+' '+B.deleteDatabase('never')+' '+B.databases().length", "true true 0"},
  };
  p.expect(rows, G_N_ELEMENTS(rows));
}

TEST(IdbBackend, TransactionsKeepOrUndoTheirWrites) {
  BackendPage p("http://tx.test/");
  const Row rows[] = {
      {"B.open('t');B.createStore('t','s','null',false)", "true"},
      {"var h=B.begin('t','readwrite');B.put(h,'s','a',1,false,[],undefined);"
       "B.put(h,'s','b',2,false,[],undefined);B.get(h,'s','b')+' '+B.abort(h)+' '+B.records('t','s').length",
       "2 true 0"},
      {"var h=B.begin('t','readwrite');B.put(h,'s','a',1,false,[],undefined);"
       "err(function(){return B.put(h,'s','a',5,true,[],undefined)})+' '+B.commit(h)+' '+B.get('t','s','a')",
       "ConstraintError: Key already exists true 1"},
      {"err(function(){return B.get(h,'s','a')})+' '+B.commit(h)",
       "InvalidStateError: The IndexedDB transaction is not open false"},
      // A reader keeps its snapshot while the name-based write commits.
      {"var r=B.begin('t','readonly');B.get(r,'s','a')+' '+B.put('t','s','a',7,false,[],undefined)+' '+"
       "B.get(r,'s','a')+' '+B.commit(r)+' '+B.get('t','s','a')",
       "1 true 1 true 7"},
      // A writer holds the lock: a second one waits out the busy timeout and fails.
      {"var w=B.begin('t','readwrite');err(function(){return B.begin('t','readwrite')})+' '+B.abort(w)",
       "UnknownError: database is locked true"},
  };
  p.expect(rows, G_N_ELEMENTS(rows));
}

// The generator hands out keys up to 2^53; a record at 2^53 (or past it)
// uses it up, and every later generated key fails instead of landing on
// that record.
TEST(IdbBackend, KeyGeneratorEndsAtTwoToThe53) {
  BackendPage p("http://keygen.test/");
  const Row rows[] = {
      {"B.open('g');B.createStore('g','s','null',true)", "true"},
      {"B.put('g','s','max',{a:1},false,[],2**53-1);B.nextKey('g','s')===2**53", "true"},
      {"err(function(){return B.nextKey('g','s')})",
       "ConstraintError: The key generator has no keys left"},
      {"B.createStore('g','t','null',true);B.put('g','t','big',{a:2},false,[],2**53);"
       "err(function(){return B.nextKey('g','t')})+' '+B.get('g','t','big').a",
       "ConstraintError: The key generator has no keys left 2"},
      {"B.createStore('g','u','null',true);B.put('g','u','huge',{},false,[],1e300);"
       "err(function(){return B.nextKey('g','u')})",
       "ConstraintError: The key generator has no keys left"},
      // A failed generation changes nothing: the generator stays used up,
      // also after a put of a smaller key.
      {"B.put('g','s','small',{},false,[],5);err(function(){return B.nextKey('g','s')})+' '+"
       "B.records('g','s').length",
       "ConstraintError: The key generator has no keys left 2"},
  };
  p.expect(rows, G_N_ELEMENTS(rows));
}

// The query plan of `sql` on the database at `path`: its lines' details.
std::vector<std::string> plan_of(const std::string &path, const char *sql) {
  std::vector<std::string> lines;
  sqlite3 *db = NULL;
  if (sqlite3_open(path.c_str(), &db) == SQLITE_OK) {
    sqlite3_stmt *st = NULL;
    std::string explain = std::string("EXPLAIN QUERY PLAN ") + sql;
    if (sqlite3_prepare_v2(db, explain.c_str(), -1, &st, NULL) != SQLITE_OK)
      lines.push_back(std::string("<") + sqlite3_errmsg(db) + ">");
    while (st && sqlite3_step(st) == SQLITE_ROW)
      lines.push_back((const char *)sqlite3_column_text(st, 3));
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return lines;
}

// Each statement the backend keeps finds its rows through an index of every
// column its WHERE clause gives a value: a put replaces the index rows of
// its record, and through an index of the store alone that walked every
// index row of the store, so that N puts cost N^2. None walks a whole table
// but the listing of all stores. A file of an earlier version, without the
// index of a record's index rows, gains it when it is next opened and keeps
// its rows.
TEST(IdbBackend, StatementsSearchByAllTheirTerms) {
  BackendPage p("http://plans.test/");
  EXPECT_EQ(p.page->eval("B.open('q');B.createStore('q','s','null',false);"
                         "B.createIndex('q','s','i','\"x\"',true,false);"
                         "B.put('q','s','k',{x:1},false,[{name:'i',key:'x1'}],undefined)"),
            "true");
  std::string path = db_path("http://plans.test", "q");
  const char *index_sql =
      "SELECT count(*) FROM sqlite_master WHERE type='index' AND name='idx_index_records_record'";
  auto count = [&](const char *sql) {
    sqlite3 *db = NULL;
    sqlite3_stmt *st = NULL;
    int n = -1;
    if (sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql, -1, &st, NULL) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      n = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
  };
  EXPECT_EQ(count(index_sql), 1);
  sqlite3 *db = NULL;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "DROP INDEX IF EXISTS idx_index_records_record", NULL, NULL, NULL),
            SQLITE_OK);
  sqlite3_close(db);
  ASSERT_EQ(count(index_sql), 0);
  EXPECT_EQ(p.page->eval("B.records('q','s').length+' '+B.indexRecords('q','s','i').length"),
            "1 1");
  EXPECT_EQ(count(index_sql), 1);
  EXPECT_EQ(count("SELECT count(*) FROM index_records"), 1);

  const std::regex term("(?:(\\w+)\\.)?(\\w+)=\\?");
  const std::regex table("(?:FROM|UPDATE) (\\w+)");
  int searched = 0;
  for (int i = 0; kx_idb_statement_sql(i); i++) {
    const char *sql = kx_idb_statement_sql(i);
    SCOPED_TRACE(sql);
    std::vector<std::string> plan = plan_of(path, sql);
    std::string text(sql);
    size_t where = text.find(" WHERE ");
    for (const std::string &line : plan) {
      EXPECT_NE(line[0], '<') << line;
      if (line.rfind("SCAN ", 0) == 0) {
        EXPECT_EQ(where, std::string::npos) << line;
      }
    }
    if (where == std::string::npos) continue;
    std::smatch from;
    ASSERT_TRUE(std::regex_search(text, from, table));
    std::string tail = text.substr(where);
    for (std::sregex_iterator it(tail.begin(), tail.end(), term), end; it != end; ++it) {
      std::string name = (*it)[1].matched ? (*it)[1].str() : from[1].str();
      std::string column = (*it)[2].str() + "=?";
      bool found = false;
      for (const std::string &line : plan)
        if (line.rfind("SEARCH " + name + " ", 0) == 0 && line.find(column) != std::string::npos)
          found = true;
      EXPECT_TRUE(found) << name << " by " << column << " in " << testing::PrintToString(plan);
      searched++;
    }
  }
  EXPECT_GE(searched, 20);
}

// The rows of `sql` on the database at `path`, each as its columns' text
// joined by '|', the rows joined by ';'.
std::string rows_of(const std::string &path, const char *sql) {
  std::string out;
  sqlite3 *db = NULL;
  sqlite3_stmt *st = NULL;
  if (sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
      sqlite3_prepare_v2(db, sql, -1, &st, NULL) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      if (!out.empty()) out += ";";
      for (int i = 0; i < sqlite3_column_count(st); i++) {
        const unsigned char *text = sqlite3_column_text(st, i);
        out += std::string(i ? "|" : "") + (text ? (const char *)text : "NULL");
      }
    }
  } else {
    out = std::string("<") + sqlite3_errmsg(db) + ">";
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// What the file holds, column by column with its storage class, after each
// method that writes one: names, keys and key paths as text, flags and key
// generators as integers, values as blobs, the version as its decimal text.
TEST(IdbBackend, ColumnsKeepTheirStorageTypes) {
  BackendPage p("http://columns.test/");
  EXPECT_EQ(p.page->eval("B.open('c');B.createStore('c','s','\"id\"',true);"
                         "B.createStore('c','plain','null',false);"
                         "B.createIndex('c','s','i','\"x\"',true,false);"
                         "B.createIndex('c','s','m','\"y\"',false,true);"
                         "B.put('c','s','k7',{x:1},false,[{name:'i',key:'x1'}],7);"
                         "B.nextKey('c','s')+' '+B.setVersion('c',3)"),
            "8 true");
  std::string path = db_path("http://columns.test", "c");
  const struct {
    const char *sql, *expected;
  } cases[] = {
      {"SELECT key,typeof(value),value FROM meta ORDER BY key", "name|text|c;version|text|3"},
      {"SELECT name,typeof(name),key_path,typeof(key_path),typeof(auto_increment),auto_increment,"
       "typeof(key_gen),key_gen FROM stores ORDER BY name",
       "plain|text|null|text|integer|0|integer|1;s|text|\"id\"|text|integer|1|integer|9"},
      {"SELECT store,name,key_path,typeof(unique_index),unique_index,typeof(multi_entry),"
       "multi_entry FROM indexes ORDER BY name",
       "s|i|\"x\"|integer|1|integer|0;s|m|\"y\"|integer|0|integer|1"},
      {"SELECT store,typeof(store),key,typeof(key),typeof(value),length(value)>0 FROM records",
       "s|text|k7|text|blob|1"},
      {"SELECT store,name,index_key,typeof(index_key),primary_key,typeof(primary_key) "
       "FROM index_records",
       "s|i|x1|text|k7|text"},
  };
  for (const auto &c : cases) EXPECT_EQ(rows_of(path, c.sql), c.expected) << c.sql;
}

// A stored value whose bytes do not decode or are gone (a damaged file) fails the read
// that wants it, never gives a wrong value: `get` throws, the record lists
// mark the row damaged and leave its neighbours intact.
TEST(IdbBackend, DamagedValuesFailTheirReads) {
  BackendPage p("http://values.test/");
  EXPECT_EQ(p.page->eval("B.open('v');B.createStore('v','s','null',false);"
                         "B.createIndex('v','s','i','\"x\"',false,false);"
                         "B.put('v','s','k',{d:new Date(5),m:new Map([[1,2]])},false,[{name:'i',key:'x'}],"
                         "undefined);"
                         "var o={};o.self=o;B.put('v','s','c',o,false,[{name:'i',key:'y'}],undefined);"
                         "B.put('v','s','f',{n:'flip'},false,[],undefined);"
                         "B.put('v','s','e',undefined,false,[{name:'i',key:'z'}],undefined);"
                         "B.put('v','s','u',undefined,false,[],undefined);"
                         "var g=B.get('v','s','k'),c=B.get('v','s','c');"
                         "g.d.getTime()+' '+g.m.get(1)+' '+(c.self===c)"),
            "5 2 true");
  sqlite3 *db = NULL;
  ASSERT_EQ(sqlite3_open(db_path("http://values.test", "v").c_str(), &db), SQLITE_OK);
  // One value replaced by junk, one with a single byte of its text changed
  // (a value that would still parse, caught by the format's checksum).
  ASSERT_EQ(sqlite3_exec(db, "UPDATE records SET value=x'ff00ff' WHERE key='k'", NULL, NULL, NULL),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "UPDATE records SET value=CAST(replace(CAST(value AS TEXT),'flip','flop') AS "
                         "BLOB) WHERE key='f'",
                         NULL, NULL, NULL),
            SQLITE_OK);
  // A value emptied: no value is ever written empty (undefined takes bytes
  // too), so it is damage, not undefined.
  ASSERT_EQ(sqlite3_exec(db, "UPDATE records SET value=x'' WHERE key='e'", NULL, NULL, NULL),
            SQLITE_OK);
  sqlite3_close(db);
  const Row rows[] = {
      {"err(function(){return B.get('v','s','k')})",
       "UnknownError: The stored value could not be read"},
      {"err(function(){return B.get('v','s','e')})",
       "UnknownError: The stored value could not be read"},
      {"err(function(){return B.get('v','s','u')})", "ok undefined"},
      {"err(function(){return B.get('v','s','f').n})",
       "UnknownError: The stored value could not be read"},
      {"B.get('v','s','c').self!==undefined", "true"},
      {"B.records('v','s').map(function(r){return r.key+':'+(r.damaged?'damaged':typeof r.value)+"
       "':'+('value' in r)}).sort().join()",
       "c:object:true,e:damaged:false,f:damaged:false,k:damaged:false,u:undefined:true"},
      {"B.indexRecords('v','s','i').map(function(r){return r.primaryKey+':'+!!r.damaged}).sort().join()",
       "c:false,e:true,k:true"},
  };
  p.expect(rows, G_N_ELEMENTS(rows));
}

}  // namespace
