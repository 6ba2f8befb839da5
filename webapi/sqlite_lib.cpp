// SQLite, loaded when the first IndexedDB database is opened: a run whose
// pages keep no databases never maps it. The functions below are the SQLite
// entry points idb.cpp calls, under SQLite's own names, so that its code
// calls SQLite as usual. Opening (the only call that needs no object SQLite
// made) loads the library once, on any thread; every other call gets a
// connection or statement, so the library is already there. When it cannot
// be loaded, one warning says so, opening fails with SQLITE_CANTOPEN and any
// other call answers SQLITE_MISUSE or nothing.
#include "url/kx_url.h"
#include <sqlite3.h>

// The library's run-time name: SQLite 3 has kept this soname throughout.
#define KX_SQLITE_SONAME "libsqlite3.so.0"

namespace {

struct sqlite_api {
  int (*open_v2)(const char *, sqlite3 **, int, const char *);
  int (*close)(sqlite3 *);
  int (*busy_timeout)(sqlite3 *, int);
  int (*exec)(sqlite3 *, const char *, int (*)(void *, int, char **, char **), void *, char **);
  const char *(*errmsg)(sqlite3 *);
  const char *(*errstr)(int);
  int (*prepare_v3)(sqlite3 *, const char *, int, unsigned int, sqlite3_stmt **, const char **);
  int (*step)(sqlite3_stmt *);
  int (*reset)(sqlite3_stmt *);
  int (*finalize)(sqlite3_stmt *);
  int (*clear_bindings)(sqlite3_stmt *);
  int (*bind_blob)(sqlite3_stmt *, int, const void *, int, void (*)(void *));
  int (*bind_double)(sqlite3_stmt *, int, double);
  int (*bind_int)(sqlite3_stmt *, int, int);
  int (*bind_int64)(sqlite3_stmt *, int, sqlite3_int64);
  int (*bind_text)(sqlite3_stmt *, int, const char *, int, void (*)(void *));
  const void *(*column_blob)(sqlite3_stmt *, int);
  int (*column_bytes)(sqlite3_stmt *, int);
  int (*column_int)(sqlite3_stmt *, int);
  sqlite3_int64 (*column_int64)(sqlite3_stmt *, int);
  const unsigned char *(*column_text)(sqlite3_stmt *, int);
};

sqlite_api g_api;

const kx_lazy_symbol kSqliteSymbols[] = {
    {"sqlite3_open_v2", (gpointer *)&g_api.open_v2},
    {"sqlite3_close", (gpointer *)&g_api.close},
    {"sqlite3_busy_timeout", (gpointer *)&g_api.busy_timeout},
    {"sqlite3_exec", (gpointer *)&g_api.exec},
    {"sqlite3_errmsg", (gpointer *)&g_api.errmsg},
    {"sqlite3_errstr", (gpointer *)&g_api.errstr},
    {"sqlite3_prepare_v3", (gpointer *)&g_api.prepare_v3},
    {"sqlite3_step", (gpointer *)&g_api.step},
    {"sqlite3_reset", (gpointer *)&g_api.reset},
    {"sqlite3_finalize", (gpointer *)&g_api.finalize},
    {"sqlite3_clear_bindings", (gpointer *)&g_api.clear_bindings},
    {"sqlite3_bind_blob", (gpointer *)&g_api.bind_blob},
    {"sqlite3_bind_double", (gpointer *)&g_api.bind_double},
    {"sqlite3_bind_int", (gpointer *)&g_api.bind_int},
    {"sqlite3_bind_int64", (gpointer *)&g_api.bind_int64},
    {"sqlite3_bind_text", (gpointer *)&g_api.bind_text},
    {"sqlite3_column_blob", (gpointer *)&g_api.column_blob},
    {"sqlite3_column_bytes", (gpointer *)&g_api.column_bytes},
    {"sqlite3_column_int", (gpointer *)&g_api.column_int},
    {"sqlite3_column_int64", (gpointer *)&g_api.column_int64},
    {"sqlite3_column_text", (gpointer *)&g_api.column_text},
};

kx_lazy_lib g_sqlite = {KX_SQLITE_SONAME, 0, "idb", "no database can be opened", kSqliteSymbols,
                        G_N_ELEMENTS(kSqliteSymbols), 0};

// The loaded entry points, or NULL when SQLite is not available.
const sqlite_api *sqlite_lib(void) {
  return kx_lazy_lib_load(&g_sqlite) ? &g_api : NULL;
}

}  // namespace

extern "C" {

int sqlite3_open_v2(const char *name, sqlite3 **db, int flags, const char *vfs) {
  const sqlite_api *a = sqlite_lib();
  if (a) return a->open_v2(name, db, flags, vfs);
  if (db) *db = NULL;
  return SQLITE_CANTOPEN;
}

// Closing nothing is harmless, as in SQLite itself.
int sqlite3_close(sqlite3 *db) {
  if (!db) return SQLITE_OK;
  const sqlite_api *a = sqlite_lib();
  return a ? a->close(db) : SQLITE_MISUSE;
}

int sqlite3_busy_timeout(sqlite3 *db, int ms) {
  const sqlite_api *a = sqlite_lib();
  return a ? a->busy_timeout(db, ms) : SQLITE_MISUSE;
}

int sqlite3_exec(sqlite3 *db, const char *sql, int (*callback)(void *, int, char **, char **), void *data,
                 char **error) {
  const sqlite_api *a = sqlite_lib();
  return a ? a->exec(db, sql, callback, data, error) : SQLITE_MISUSE;
}

const char *sqlite3_errmsg(sqlite3 *db) {
  const sqlite_api *a = sqlite_lib();
  return a ? a->errmsg(db) : "SQLite could not be loaded";
}

const char *sqlite3_errstr(int code) {
  const sqlite_api *a = sqlite_lib();
  return a ? a->errstr(code) : "SQLite could not be loaded";
}

int sqlite3_prepare_v3(sqlite3 *db, const char *sql, int length, unsigned int flags, sqlite3_stmt **stmt,
                       const char **tail) {
  const sqlite_api *a = sqlite_lib();
  return a ? a->prepare_v3(db, sql, length, flags, stmt, tail) : SQLITE_MISUSE;
}

int sqlite3_step(sqlite3_stmt *stmt) {
  const sqlite_api *a = sqlite_lib();
  return a ? a->step(stmt) : SQLITE_MISUSE;
}

int sqlite3_reset(sqlite3_stmt *stmt) {
  const sqlite_api *a = sqlite_lib();
  return a ? a->reset(stmt) : SQLITE_MISUSE;
}

// Finalising no statement is harmless, as in SQLite itself.
int sqlite3_finalize(sqlite3_stmt *stmt) {
  if (!stmt) return SQLITE_OK;
  const sqlite_api *a = sqlite_lib();
  return a ? a->finalize(stmt) : SQLITE_MISUSE;
}

int sqlite3_clear_bindings(sqlite3_stmt *stmt) {
  const sqlite_api *a = sqlite_lib();
  return a ? a->clear_bindings(stmt) : SQLITE_MISUSE;
}

int sqlite3_bind_blob(sqlite3_stmt *stmt, int i, const void *data, int n, void (*destroy)(void *)) {
  const sqlite_api *a = sqlite_lib();
  return a ? a->bind_blob(stmt, i, data, n, destroy) : SQLITE_MISUSE;
}

int sqlite3_bind_double(sqlite3_stmt *stmt, int i, double v) {
  const sqlite_api *a = sqlite_lib();
  return a ? a->bind_double(stmt, i, v) : SQLITE_MISUSE;
}

int sqlite3_bind_int(sqlite3_stmt *stmt, int i, int v) {
  const sqlite_api *a = sqlite_lib();
  return a ? a->bind_int(stmt, i, v) : SQLITE_MISUSE;
}

int sqlite3_bind_int64(sqlite3_stmt *stmt, int i, sqlite3_int64 v) {
  const sqlite_api *a = sqlite_lib();
  return a ? a->bind_int64(stmt, i, v) : SQLITE_MISUSE;
}

int sqlite3_bind_text(sqlite3_stmt *stmt, int i, const char *text, int n, void (*destroy)(void *)) {
  const sqlite_api *a = sqlite_lib();
  return a ? a->bind_text(stmt, i, text, n, destroy) : SQLITE_MISUSE;
}

const void *sqlite3_column_blob(sqlite3_stmt *stmt, int i) {
  const sqlite_api *a = sqlite_lib();
  return a ? a->column_blob(stmt, i) : NULL;
}

int sqlite3_column_bytes(sqlite3_stmt *stmt, int i) {
  const sqlite_api *a = sqlite_lib();
  return a ? a->column_bytes(stmt, i) : 0;
}

int sqlite3_column_int(sqlite3_stmt *stmt, int i) {
  const sqlite_api *a = sqlite_lib();
  return a ? a->column_int(stmt, i) : 0;
}

sqlite3_int64 sqlite3_column_int64(sqlite3_stmt *stmt, int i) {
  const sqlite_api *a = sqlite_lib();
  return a ? a->column_int64(stmt, i) : 0;
}

const unsigned char *sqlite3_column_text(sqlite3_stmt *stmt, int i) {
  const sqlite_api *a = sqlite_lib();
  return a ? a->column_text(stmt, i) : NULL;
}

}  // extern "C"
