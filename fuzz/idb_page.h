// For the IndexedDB targets: a page of http://fuzz.test/ with the polyfill
// bundle (the IndexedDB API over its backend), a database "f" made through
// that API with stores of every kind (key paths, a key generator, unique
// and multi-entry indexes, keys of every type), and the script with which
// the page reads a database back whole, run until every request of it has
// ended.
#pragma once

#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/js_page.h"
#include "webapi/kx_webapi.h"
#include "webapi/webapi_internal.h"

struct kx_fuzz_idb_page {
  kx_fuzz_js_page page;
  std::string path;  // the file of database "f"
  std::string made;  // its bytes as the API made it
};

// The number in the page's `fz[name]` (0 when there is none).
inline int kx_fuzz_idb_flag(kx_fuzz_idb_page *p, const char *name) {
  JSContext *ctx = p->page.js->context;
  JSValue global = JS_GetGlobalObject(ctx);
  JSValue fz = JS_GetPropertyStr(ctx, global, "fz");
  JSValue v = JS_IsObject(fz) ? JS_GetPropertyStr(ctx, fz, name) : JS_UNDEFINED;
  int32_t n = 0;
  if (JS_ToInt32(ctx, &n, v) != 0) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    n = 0;
  }
  JS_FreeValue(ctx, v);
  JS_FreeValue(ctx, fz);
  JS_FreeValue(ctx, global);
  return n;
}

// Runs the page's main loop until `fz[name]` is not 0 or nothing is left to
// run. Returns that number, 0 when it stayed 0.
inline int kx_fuzz_idb_settle(kx_fuzz_idb_page *p, const char *name) {
  for (int idle = 0; idle < 64;) {
    int n = kx_fuzz_idb_flag(p, name);
    if (n) return n;
    if (g_main_context_iteration(NULL, FALSE))
      idle = 0;
    else
      idle++;
  }
  return 0;
}

// Removes the database file, what SQLite keeps beside it and the record of
// the version last found sound, and what the context learnt of it (checked
// sound or found damaged), so that the next file is checked as a file
// changed outside the browser is.
inline void kx_fuzz_idb_remove(const kx_fuzz_idb_page *p) {
  for (const char *suffix : {"", "-wal", "-shm", "-journal", "-checked"})
    g_unlink((p->path + suffix).c_str());
  kx_js_webapi_part *part = p->page.js->webapi;
  if (part && part->idb_checked) g_hash_table_remove_all(part->idb_checked);
}

// Opens the page, makes database "f" through the API and keeps the bytes
// of its file. Returns 1, or 0.
inline int kx_fuzz_idb_open(kx_fuzz_idb_page *p) {
  const std::string &home = kx_fuzz_home();
  kx_webapi_init();
  if (!kx_fuzz_js_page_open(&p->page, "<p>x</p>", "http://fuzz.test/", 1)) return 0;
  char *dir = g_compute_checksum_for_string(G_CHECKSUM_SHA256, "http://fuzz.test", -1);
  char *file = g_compute_checksum_for_string(G_CHECKSUM_SHA256, "f", -1);
  p->path = home + "/data/kestrava/indexeddb/" + dir + "/" + file + ".sqlite";
  g_free(dir);
  g_free(file);
  kx_fuzz_js_run(
      &p->page,
      "var fz={made:0};var r=indexedDB.open('f',3);"
      "r.onupgradeneeded=function(){var db=r.result;"
      "var a=db.createObjectStore('plain');"
      "a.put({a:1,b:[1,'two',null]},'k');a.put('text',7);a.put(new Date(5),new Date(86400000));"
      "a.put([1,2],[1,'x',[2]]);a.put(new Uint8Array([1,2]),new Uint8Array([0,255]).buffer);"
      "var b=db.createObjectStore('people',{keyPath:'id'});"
      "b.createIndex('byName','name',{unique:true});b.createIndex('byTag','tags',{multiEntry:true});"
      "b.createIndex('byPair',['name','age']);"
      "b.put({id:1,name:'ann',age:30,tags:['a','b']});b.put({id:2,name:'bob',age:41,tags:['b']});"
      "b.put({id:'x',name:'cy',age:5,tags:[]});"
      "var c=db.createObjectStore('auto',{autoIncrement:true,keyPath:'n.m'});"
      "c.put({n:{},v:1});c.put({n:{m:10},v:2});c.createIndex('byV','v');"
      "db.createObjectStore('gen',{autoIncrement:true}).put('g')};"
      "r.onsuccess=function(){r.result.close();fz.made=1};r.onerror=function(){fz.made=-1};");
  if (kx_fuzz_idb_settle(p, "made") != 1) return 0;
  gchar *bytes = NULL;
  gsize length = 0;
  if (!g_file_get_contents(p->path.c_str(), &bytes, &length, NULL) || length == 0) return 0;
  p->made.assign(bytes, length);
  g_free(bytes);
  return 1;
}

// The page opens database "f" and reads every store and index whole (key
// paths, lists, counts, cursors over records and index entries), with
// `write` 1 also puts a record into every store. Returns what the page
// found wrong ("" when nothing): a key that is not one, a key path that
// cannot be read; aborts when a request never ended.
inline std::string kx_fuzz_idb_read_all(kx_fuzz_idb_page *p, int write) {
  std::string script =
      "var fz={done:0,bad:''};(function(){"
      "function key(k,what){try{indexedDB.cmp(k,k)}catch(e){fz.bad='a '+what+' is not a key: '+e}}"
      "function walk(req,index){req.onsuccess=function(){var c=req.result;if(!c)return;"
      "key(c.key,'cursor key');key(c.primaryKey,'primary key');"
      "try{c.value}catch(e){}c.continue()};req.onerror=function(e){e.preventDefault()}}"
      "function quiet(req){req.onerror=function(e){e.preventDefault()}}"
      "var r;try{r=indexedDB.open('f')}catch(e){fz.done=1;return}"
      "r.onblocked=function(){fz.done=1};"
      "r.onerror=function(e){e.preventDefault();fz.done=1};"
      "r.onsuccess=function(){var db=r.result,names=[].slice.call(db.objectStoreNames);"
      "if(!names.length){db.close();fz.done=1;return}"
      "var t;try{t=db.transaction(names,'" +
      std::string(write ? "readwrite" : "readonly") +
      "')}catch(e){db.close();fz.done=1;return}"
      "t.oncomplete=t.onabort=function(){db.close();fz.done=1};"
      "t.onerror=function(e){e.preventDefault()};"
      "names.forEach(function(n){try{var s=t.objectStore(n);"
      "try{s.keyPath;s.autoIncrement}catch(e){fz.bad='a store\\'s key path cannot be read: '+e}"
      "quiet(s.getAll());quiet(s.count());"
      "var ks=s.getAllKeys();ks.onsuccess=function(){(ks.result||[]).forEach(function(k){"
      "key(k,'listed key')})};quiet(ks);walk(s.openCursor(),0);walk(s.openCursor(null,'prev'),0);" +
      std::string(write ? "try{quiet(s.put({id:99,name:'new',n:{m:99},v:9,tags:['z']},"
                          "s.keyPath===null&&!s.autoIncrement?'w':undefined))}catch(e){}"
                        : "") +
      "[].forEach.call(s.indexNames,function(x){try{var i=s.index(x);"
      "try{i.keyPath;i.unique;i.multiEntry}catch(e){fz.bad='an index\\'s key path cannot be read: '+e}"
      "quiet(i.getAll());quiet(i.count());walk(i.openCursor(),1);walk(i.openKeyCursor(null,'prevunique'),1)"
      "}catch(e){}})}catch(e){}})}})()";
  kx_fuzz_js_run(&p->page, script.c_str());
  if (kx_fuzz_idb_settle(p, "done") != 1) {
    fprintf(stderr, "idb: a request of the page never ended\n");
    abort();
  }
  char *bad = kx_js_eval_source(p->page.js, "fz.bad", "fuzz");
  std::string out = bad ? bad : "";
  g_free(bad);
  // What the reading left behind goes now, not during a later input: the
  // page's tasks still queued (closing the database, the transaction's
  // last events) and what the collector frees. libFuzzer runs an input
  // that allocates more than it frees again, with a leak check of the
  // whole process after it.
  for (int i = 0; i < 1000 && g_main_context_pending(NULL); i++) g_main_context_iteration(NULL, FALSE);
  JS_RunGC(JS_GetRuntime(p->page.js->context));
  return out;
}
