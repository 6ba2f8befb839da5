// IndexedDB keys and schema rows as another program or an older version may
// leave them in a database file: a database made through the page's API at
// start is copied for every input and rows made from the bytes are written
// into it with SQLite (store rows with their key paths, key generator
// flags and counters, index rows, record keys, index entries and the
// database's meta rows, constraints off). The page then opens the database
// through the API, reads every store and index whole and puts a record
// into every store.
//
// Checks: every request the page makes ends (with its result or an
// error), and every key handed to the page is a valid key.
#include <sqlite3.h>

#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/idb_page.h"

static kx_fuzz_idb_page g_idb;

static const char *const kStores[] = {"plain", "people", "auto", "gen"};
static const char *const kIndexes[] = {"byName", "byTag", "byPair", "byV"};
static const char *const kKeyPaths[] = {"null", "\"id\"", "\"n.m\"", "[\"name\",\"age\"]", "\"\"",
                                        "[]", "\"a..b\"", "{}", "1", "\"length\""};
static const char *const kMetaKeys[] = {"version", "name", "version", "quota"};
static const char *const kMetaValues[] = {"0", "1", "3", "-1", "9007199254740993", "1e400", "abc", ""};
static const char *const kKeys[] = {"{\"t\":\"n\",\"v\":7}", "{\"t\":\"s\",\"v\":\"k\"}",
                                    "{\"t\":\"a\",\"v\":[]}", "{\"t\":\"b\",\"v\":[0,255]}",
                                    "{\"t\":\"d\",\"v\":86400000}", "{\"t\":\"n\",\"v\":1}",
                                    "{\"t\":\"x\",\"v\":1}", "{}", "null", "7"};

// A text: one of `common` (by the next byte) or, now and then, bytes of the
// input.
static std::string pick(kx_fuzz_bytes &in, const char *const *common, size_t count) {
  uint8_t b = in.u8();
  if (b < 200) return common[b % count];
  return in.text(64);
}

static void run(sqlite3 *db, const char *sql, kx_fuzz_bytes &in, const char *kinds) {
  sqlite3_stmt *st = NULL;
  if (sqlite3_prepare_v2(db, sql, -1, &st, NULL) != SQLITE_OK) abort();
  std::string texts[6];
  for (int i = 0; kinds[i]; i++) {
    switch (kinds[i]) {
      case 's': texts[i] = pick(in, kStores, G_N_ELEMENTS(kStores)); break;
      case 'i': texts[i] = pick(in, kIndexes, G_N_ELEMENTS(kIndexes)); break;
      case 'p': texts[i] = pick(in, kKeyPaths, G_N_ELEMENTS(kKeyPaths)); break;
      case 'k': texts[i] = pick(in, kKeys, G_N_ELEMENTS(kKeys)); break;
      case 'm': texts[i] = pick(in, kMetaKeys, G_N_ELEMENTS(kMetaKeys)); break;
      case 'v': texts[i] = pick(in, kMetaValues, G_N_ELEMENTS(kMetaValues)); break;
      case 'n': {
        static const int64_t kNumbers[] = {0, 1, 2, -1, 9007199254740991ll, 9007199254740992ll,
                                           INT64_MAX, INT64_MIN};
        sqlite3_bind_int64(st, i + 1, kNumbers[in.pick(G_N_ELEMENTS(kNumbers))]);
        continue;
      }
    }
    sqlite3_bind_text(st, i + 1, texts[i].data(), (int)texts[i].size(), SQLITE_TRANSIENT);
  }
  sqlite3_step(st);
  sqlite3_finalize(st);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (!kx_fuzz_idb_open(&g_idb)) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 16 * 1024) return 0;
  kx_fuzz_idb_remove(&g_idb);
  if (!kx_fuzz_write_file(g_idb.path, g_idb.made.data(), g_idb.made.size())) abort();
  sqlite3 *db = NULL;
  if (sqlite3_open_v2(g_idb.path.c_str(), &db, SQLITE_OPEN_READWRITE, NULL) != SQLITE_OK) abort();
  sqlite3_exec(db, "PRAGMA foreign_keys=OFF", NULL, NULL, NULL);
  kx_fuzz_bytes in(data, size);
  for (int rows = 0; !in.empty() && rows < 64; rows++) {
    switch (in.u8() % 8) {
      case 0:
        run(db, "INSERT OR REPLACE INTO stores(name,key_path,auto_increment,key_gen) VALUES(?,?,?,?)",
            in, "spnn");
        break;
      case 1:
        run(db, "UPDATE stores SET key_path=?2,auto_increment=?3,key_gen=?4 WHERE name=?1", in,
            "spnn");
        break;
      case 2:
        run(db,
            "INSERT OR REPLACE INTO indexes(store,name,key_path,unique_index,multi_entry) "
            "VALUES(?,?,?,?,?)",
            in, "sipnn");
        break;
      case 3:
        run(db,
            "INSERT OR REPLACE INTO records(store,key,value) SELECT ?1,?2,value FROM records "
            "WHERE store=?3 LIMIT 1",
            in, "sks");
        break;
      case 4:
        run(db, "UPDATE records SET key=?2 WHERE rowid=(SELECT rowid FROM records WHERE store=?1 LIMIT 1)",
            in, "sk");
        break;
      case 5:
        run(db,
            "INSERT OR REPLACE INTO index_records(store,name,index_key,primary_key) VALUES(?,?,?,?)",
            in, "sikk");
        break;
      case 6:
        run(db, "INSERT OR REPLACE INTO meta(key,value) VALUES(?,?)", in, "mv");
        break;
      default:
        run(db, "DELETE FROM stores WHERE name=?", in, "s");
        break;
    }
  }
  sqlite3_close(db);
  std::string bad = kx_fuzz_idb_read_all(&g_idb, 1);
  if (!bad.empty()) {
    fprintf(stderr, "idb_schema: %s\n", bad.c_str());
    abort();
  }
  return 0;
}
