// IndexedDB records: the bytes become the stored value of a record in the
// database file (as damage or another program would leave it), which the
// page then reads back through the backend: one record, the store's list,
// and the value handed on as page code would use it.
#include <sqlite3.h>

#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/js_page.h"
#include "webapi/kx_webapi.h"

static kx_fuzz_js_page g_page;
static sqlite3 *g_db = NULL;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  const std::string &home = kx_fuzz_home();
  kx_webapi_init();
  if (!kx_fuzz_js_page_open(&g_page, "<p>x</p>", "http://fuzz.test/", 0)) abort();
  kx_fuzz_js_run(&g_page, "var B=__kx_idb;B.open('f');B.createStore('f','s','null',false);"
                          "B.put('f','s','k',{a:1},false,[],undefined);"
                          "B.put('f','s','j',[1,'two'],false,[],undefined);");
  char *dir = g_compute_checksum_for_string(G_CHECKSUM_SHA256, "http://fuzz.test", -1);
  char *file = g_compute_checksum_for_string(G_CHECKSUM_SHA256, "f", -1);
  std::string path = home + "/data/kestrava/indexeddb/" + dir + "/" + file + ".sqlite";
  g_free(dir);
  g_free(file);
  if (sqlite3_open_v2(path.c_str(), &g_db, SQLITE_OPEN_READWRITE, NULL) != SQLITE_OK) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 64 * 1024) return 0;
  sqlite3_stmt *st = NULL;
  if (sqlite3_prepare_v2(g_db, "UPDATE records SET value=?1 WHERE key='k'", -1, &st, NULL) !=
      SQLITE_OK)
    abort();
  sqlite3_bind_blob(st, 1, data, (int)size, SQLITE_TRANSIENT);
  int rc = sqlite3_step(st);
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) abort();
  kx_fuzz_js_run(&g_page,
                 "try{var v=B.get('f','s','k');JSON.stringify(v);String(v);"
                 "B.records('f','s').forEach(function(r){Object.keys(Object(r.value))});"
                 "structuredClone(v)}catch(e){String(e)}");
  return 0;
}
