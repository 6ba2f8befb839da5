// IndexedDB storage: the hidden `__kx_idb` object whose natives keep one
// SQLite file per database and storage partition. The API script of the
// polyfill bundle (script/polyfills/40_idb.js) takes the object at document
// install and builds the script-visible API on it.
//
// Keys arrive as canonical key text (the script encodes them), values as
// script values serialised with the engine's object writer (a value holding
// blobs as the pair of the value and its blobs behind a marker, see
// encode_value). A method given
// a database name opens a connection of its own and closes it before it
// returns (every write in one immediate transaction); a method given the
// handle of an open transaction (`begin`) works inside that transaction's
// connection, each write in a savepoint of its own, until `commit` or
// `abort` ends it. Every statement binds its parameters.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>

#include <glib/gstdio.h>
#include <sqlite3.h>

#include "webapi/webapi_internal.h"

// Bytes the databases of one storage partition may take together.
static const int64_t QUOTA_BYTES = 50ll * 1024 * 1024;
static const int BUSY_TIMEOUT_MS = 2500;
// The key generator hands out keys up to 2^53; past it every generated key
// fails (the largest integer a number holds exactly, so no two records can
// get the same key).
static const int64_t KEY_GEN_LIMIT = 9007199254740992ll;
// Main-loop time one dispatch of the task source may take.
static const int64_t TASK_SLICE_US = 4000;
// Requests one transaction of the API may hold waiting: one more aborts it
// (the API script's bound on the time and memory a page's writes take).
static const int32_t MAX_WAITING_REQUESTS = 200000;
static int32_t g_max_waiting = MAX_WAITING_REQUESTS;

static const char *const k_setup[] = {
    "PRAGMA foreign_keys=ON",
    "PRAGMA journal_mode=WAL",
    // Each write of a transaction of the API is a savepoint, whose undo
    // record (the pages it changes as they were) is kept in memory rather
    // than written out to a temporary file for every write.
    "PRAGMA temp_store=MEMORY",
    "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY,value TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS stores(name TEXT PRIMARY KEY,key_path TEXT NOT NULL,"
    "auto_increment INTEGER NOT NULL,key_gen INTEGER NOT NULL DEFAULT 1)",
    "CREATE TABLE IF NOT EXISTS records(store TEXT NOT NULL,key TEXT NOT NULL,value BLOB NOT "
    "NULL,PRIMARY KEY(store,key),FOREIGN KEY(store) REFERENCES stores(name) ON DELETE CASCADE "
    "ON UPDATE CASCADE)",
    "CREATE TABLE IF NOT EXISTS indexes(store TEXT NOT NULL,name TEXT NOT NULL,key_path TEXT "
    "NOT NULL,unique_index INTEGER NOT NULL,multi_entry INTEGER NOT NULL,PRIMARY "
    "KEY(store,name),FOREIGN KEY(store) REFERENCES stores(name) ON DELETE CASCADE ON UPDATE "
    "CASCADE)",
    "CREATE TABLE IF NOT EXISTS index_records(store TEXT NOT NULL,name TEXT NOT NULL,index_key "
    "TEXT NOT NULL,primary_key TEXT NOT NULL,PRIMARY KEY(store,name,index_key,primary_key),"
    "FOREIGN KEY(store,name) REFERENCES indexes(store,name) ON DELETE CASCADE ON UPDATE "
    "CASCADE,FOREIGN KEY(store,primary_key) REFERENCES records(store,key) ON DELETE CASCADE ON "
    "UPDATE CASCADE)",
    "CREATE INDEX IF NOT EXISTS idx_records_store ON records(store)",
    "CREATE INDEX IF NOT EXISTS idx_index_records_lookup ON index_records(store,name,index_key)",
    // The index rows of one record: a put replaces them, and a record's
    // deletion takes them with it (the foreign key's cascade). Made on the
    // first open of a file that lacks it.
    "CREATE INDEX IF NOT EXISTS idx_index_records_record ON index_records(store,primary_key)",
};

// The statements a connection keeps prepared while it lives.
enum idb_stmt {
  ST_META_GET,
  ST_META_SET,
  ST_STORES,
  ST_INDEXES,
  ST_CREATE_STORE,
  ST_DELETE_STORE,
  ST_CREATE_INDEX,
  ST_DELETE_INDEX,
  ST_KEY_GEN_GET,
  ST_KEY_GEN_SET,
  ST_RECORD_EXISTS,
  ST_RECORD_PUT,
  ST_INDEX_ROWS_DELETE,
  ST_INDEX_ROW_PUT,
  ST_UNIQUE_TAKEN,
  ST_KEY_GEN_RAISE,
  ST_RECORD_GET,
  ST_RECORDS,
  ST_INDEX_RECORDS,
  ST_RECORD_DELETE,
  ST_CLEAR,
  ST_PAGE_COUNT,
  ST_FREELIST_COUNT,
  ST_PAGE_SIZE,
  ST_SAVEPOINT,
  ST_RELEASE,
  ST_ROLLBACK_TO,
  ST_COUNT,
};

static const char *const k_sql[ST_COUNT] = {
    "SELECT value FROM meta WHERE key=?",
    "INSERT INTO meta(key,value) VALUES(?,?) ON CONFLICT(key) DO UPDATE SET value=excluded.value",
    "SELECT name,key_path,auto_increment,key_gen FROM stores ORDER BY name",
    "SELECT name,key_path,unique_index,multi_entry FROM indexes WHERE store=? ORDER BY name",
    "INSERT INTO stores(name,key_path,auto_increment,key_gen) VALUES(?,?,?,1)",
    "DELETE FROM stores WHERE name=?",
    "INSERT INTO indexes(store,name,key_path,unique_index,multi_entry) VALUES(?,?,?,?,?)",
    "DELETE FROM indexes WHERE store=? AND name=?",
    "SELECT key_gen FROM stores WHERE name=?",
    "UPDATE stores SET key_gen=? WHERE name=?",
    "SELECT 1 FROM records WHERE store=? AND key=?",
    "INSERT INTO records(store,key,value) VALUES(?,?,?) ON CONFLICT(store,key) DO UPDATE SET "
    "value=excluded.value",
    "DELETE FROM index_records WHERE store=? AND primary_key=?",
    "INSERT OR IGNORE INTO index_records(store,name,index_key,primary_key) VALUES(?,?,?,?)",
    "SELECT 1 FROM index_records ir JOIN indexes i ON i.store=ir.store AND i.name=ir.name WHERE "
    "ir.store=? AND ir.name=? AND ir.index_key=? AND ir.primary_key<>? AND i.unique_index=1 "
    "LIMIT 1",
    "UPDATE stores SET key_gen=max(key_gen, ?) WHERE name=?",
    "SELECT value FROM records WHERE store=? AND key=?",
    "SELECT key,value FROM records WHERE store=?",
    "SELECT ir.index_key,ir.primary_key,r.value FROM index_records ir JOIN records r ON "
    "r.store=ir.store AND r.key=ir.primary_key WHERE ir.store=? AND ir.name=?",
    "DELETE FROM records WHERE store=? AND key=?",
    "DELETE FROM records WHERE store=?",
    "PRAGMA page_count",
    "PRAGMA freelist_count",
    "PRAGMA page_size",
    "SAVEPOINT kx_write",
    "RELEASE kx_write",
    "ROLLBACK TO kx_write",
};

const char *kx_idb_statement_sql(int which) {
  return which >= 0 && which < ST_COUNT ? k_sql[which] : NULL;
}

// The identity of a database file as the file system gives it: device,
// inode, size, and the times of its last write and change (see "Checked
// versions").
struct file_id {
  uint64_t ino;
  char text[128];  // "" when there is none
};

// One open database file: for one method call, or for the life of one
// transaction of the API (`held`).
struct kx_idb_db {
  sqlite3 *connection;  // owned
  kx_js *js;            // borrowed: the context that opened it; NULL for a listing
  char *name;           // owned database name
  char *path;           // owned database file path
  char *partition_dir;  // owned folder of the partition's databases
  int32_t held;         // 1 while a transaction of the API owns the connection
  int64_t others_bytes; // bytes of the partition's other databases; -1 until measured
  int64_t page_size;    // bytes of one page of the file; 0 until read
  // 1 when the connection began on a file known sound: checked whole on
  // this open, or at rest as a sound file was last left (see "Checked
  // versions" below); its close may then remember the file it leaves.
  int32_t vouched;
  file_id opened_as;    // the file when opened (no text: it had a log)
  sqlite3_stmt *stmts[ST_COUNT];
};

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

// The folder under which the partition folders live: the user data
// folder's for documents with an origin; for opaque documents (file:,
// data:, about:), a private temporary folder of the context, removed with
// it, so that no two opaque documents ever share a database across
// contexts or processes.
static char *partitions_root(kx_js *js, const char *key) {
  if (!g_str_has_prefix(key, "opaque://"))
    return g_build_filename(g_get_user_data_dir(), "kestrava", "indexeddb", NULL);
  if (!js->webapi->idb_temp_dir)
    js->webapi->idb_temp_dir = g_dir_make_tmp("kestrava-idb-XXXXXX", NULL);
  return js->webapi->idb_temp_dir ? g_strdup(js->webapi->idb_temp_dir) : NULL;
}

char *kx_idb_partition_dir(kx_js *js) {
  const char *key = js ? js->partition_key : NULL;
  // A context being freed has no storage: the promise reactions its
  // teardown still runs may not open a database (nor make the temporary
  // folder of an opaque document again).
  if (!key || !*key || js->webapi->idb_closed) return NULL;
  char *root = partitions_root(js, key);
  if (!root) return NULL;
  char *digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, key, -1);
  char *dir = g_build_filename(root, digest, NULL);
  g_free(digest);
  g_free(root);
  if (g_mkdir_with_parents(dir, 0700) != 0) {
    g_free(dir);
    return NULL;
  }
  g_chmod(dir, 0700);
  return dir;
}

char *kx_idb_path_for_name(kx_js *js, const char *name) {
  if (!name || !*name) return NULL;
  char *dir = kx_idb_partition_dir(js);
  if (!dir) return NULL;
  char *digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, name, -1);
  char *file = g_strconcat(digest, ".sqlite", NULL);
  char *path = g_build_filename(dir, file, NULL);
  g_free(file);
  g_free(digest);
  g_free(dir);
  return path;
}

static int64_t file_bytes(const char *path) {
  GStatBuf st;
  return g_stat(path, &st) == 0 ? (int64_t)st.st_size : 0;
}

// Bytes the partition's databases other than `self` take on disk (their
// files and write-ahead logs).
static int64_t other_databases_bytes(const char *dir, const char *self) {
  GDir *listing = g_dir_open(dir, 0, NULL);
  if (!listing) return 0;
  char *self_base = g_path_get_basename(self);
  int64_t total = 0;
  const char *entry;
  while ((entry = g_dir_read_name(listing))) {
    if (g_str_has_prefix(entry, self_base)) continue;
    if (!g_str_has_suffix(entry, ".sqlite") && !g_str_has_suffix(entry, ".sqlite-wal")) continue;
    char *path = g_build_filename(dir, entry, NULL);
    total += file_bytes(path);
    g_free(path);
  }
  g_free(self_base);
  g_dir_close(listing);
  return total;
}

// Removes `path` and, when it is a folder, everything in it.
static void remove_tree(const char *path) {
  GDir *listing = g_dir_open(path, 0, NULL);
  if (listing) {
    const char *entry;
    while ((entry = g_dir_read_name(listing))) {
      char *child = g_build_filename(path, entry, NULL);
      remove_tree(child);
      g_free(child);
    }
    g_dir_close(listing);
    g_rmdir(path);
    return;
  }
  g_unlink(path);
}

// ---------------------------------------------------------------------------
// Connections
// ---------------------------------------------------------------------------

static void remember_checked(kx_idb_db *h);

// Finalizes the connection's statements and closes it (an open transaction
// is rolled back).
static void connection_end(kx_idb_db *h) {
  for (sqlite3_stmt *st : h->stmts) sqlite3_finalize(st);
  sqlite3_close(h->connection);
}

void kx_idb_db_close(kx_idb_db *h) {
  if (!h) return;
  connection_end(h);
  remember_checked(h);
  g_free(h->name);
  g_free(h->path);
  g_free(h->partition_dir);
  g_free(h);
}

// ---------------------------------------------------------------------------
// Damage
// ---------------------------------------------------------------------------
// A file damaged on disk must never answer a count, a key list or a value
// from what is left of its tables. A context checks each database the first
// time it opens it, before anything else runs on the file: SQLite's
// integrity check (which also finds keys that no longer match their
// indexes), unless the file is as a sound file was last left (see "Checked
// versions" below), then the stored version. A statement that meets damage
// later marks the database too. From then on every request of the context
// on it fails with UnknownError, and the console names it once. A value
// that no longer decodes is the failure of the requests that want it only
// (see read_value): the tables around it are sound.

enum { DB_SOUND = 1, DB_DAMAGED = 2 };

static int db_state(kx_js *js, const char *path) {
  if (!js || !js->webapi->idb_checked || !path) return 0;
  return GPOINTER_TO_INT(g_hash_table_lookup(js->webapi->idb_checked, path));
}

static void set_state(kx_js *js, const char *path, int state) {
  if (!js->webapi->idb_checked)
    js->webapi->idb_checked = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, NULL);
  g_hash_table_replace(js->webapi->idb_checked, g_strdup(path), GINT_TO_POINTER(state));
}

// 1 when an SQLite result says the file is damaged.
static int is_damage(int rc) {
  rc &= 0xff;
  return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB;
}

// Marks the database damaged for the context and names it on the console,
// once.
static void mark_damaged(kx_idb_db *h, const char *why) {
  if (!h->js || db_state(h->js, h->path) == DB_DAMAGED) return;
  set_state(h->js, h->path, DB_DAMAGED);
  if (!h->js->log_cb) return;
  char *line = g_strdup_printf(
      "IndexedDB: the database \"%s\" is damaged (%.120s); its requests fail with UnknownError",
      h->name ? h->name : "", why);
  h->js->log_cb(line, h->js->log_ud);
  g_free(line);
}

// sqlite3_step, marking the database when the result shows damage.
static int step(kx_idb_db *h, sqlite3_stmt *st) {
  int rc = sqlite3_step(st);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE && is_damage(rc))
    mark_damaged(h, sqlite3_errmsg(h->connection));
  return rc;
}

static int exec(kx_idb_db *h, const char *sql) {
  int rc = sqlite3_exec(h->connection, sql, NULL, NULL, NULL);
  if (rc != SQLITE_OK && is_damage(rc)) mark_damaged(h, sqlite3_errmsg(h->connection));
  return rc == SQLITE_OK;
}

// The stored version text as a number: absent or empty is 0, else the
// decimal text setVersion writes, at most 2^53 - 1 (the largest version the
// API takes). 0 when the text is anything else: a damaged file, not a
// version.
static int parse_version(const char *text, int64_t *version) {
  *version = 0;
  if (!text || !*text) return 1;
  if (text[0] == '0' && text[1]) return 0;
  int64_t v = 0;
  for (const char *p = text; *p; p++) {
    if (!g_ascii_isdigit(*p)) return 0;
    v = v * 10 + (*p - '0');
    if (v > KEY_GEN_LIMIT - 1) return 0;
  }
  *version = v;
  return 1;
}

static int64_t g_whole_checks;

int64_t kx_idb_whole_checks(void) { return g_whole_checks; }

// 1 when a result of the check says the file is damaged. SQLite's plain
// error is the file too there: a header it does not read at all (a schema
// format it does not know: "unsupported file format"), where the check
// needs nothing but the file.
static int check_found_damage(int rc) { return is_damage(rc) || (rc & 0xff) == SQLITE_ERROR; }

// Checks that the file is sound as SQLite sees it: 1 when it is, 0 when it
// is damaged (marked), -1 when the check could not run now (the file is
// locked, say: the next open checks again).
static int check_file(kx_idb_db *h) {
  g_whole_checks++;
  sqlite3_stmt *st = NULL;
  int prepared = sqlite3_prepare_v3(h->connection, "PRAGMA integrity_check(1)", -1, 0, &st, NULL);
  if (prepared != SQLITE_OK) {
    int damaged = check_found_damage(prepared);
    if (damaged) mark_damaged(h, sqlite3_errmsg(h->connection));
    sqlite3_finalize(st);
    return damaged ? 0 : -1;
  }
  int rc = step(h, st), sound = -1;
  if (rc == SQLITE_ROW) {
    const char *answer = (const char *)sqlite3_column_text(st, 0);
    sound = answer && strcmp(answer, "ok") == 0;
    if (!sound) {
      char *why = g_strdup_printf("SQLite's integrity check: %s", answer ? answer : "no answer");
      for (char *p = why; *p; p++)
        if (*p == '\n') *p = ' ';
      mark_damaged(h, why);
      g_free(why);
    }
  } else if (check_found_damage(rc)) {
    if (!is_damage(rc)) mark_damaged(h, sqlite3_errmsg(h->connection));
    sound = 0;  // else marked by step
  }
  sqlite3_finalize(st);
  return sound;
}

// ---------------------------------------------------------------------------
// Checked versions
// ---------------------------------------------------------------------------
// SQLite's integrity check reads the whole file, milliseconds a megabyte,
// so it runs once for each version of a file rather than on every first
// open.
// A sound file is remembered beside it, in "<file>-checked" (private, left
// out of the quota and the listing): its identity as the file system gives
// it (device, inode, size, and the times of its last write and change in
// nanoseconds). A first open that finds the file at rest (no write-ahead
// log beside it) with the remembered identity skips the check. A
// connection that began on a file known sound (checked on this open, or
// found as remembered) remembers the file as it leaves it, when it closes
// as its last connection, its context met no damage and the file is still
// the one it opened. A write by anything else changes the file's times or
// its inode, and the next first open checks the whole file again.
// NOTE: a write by another program that keeps the file's size and lands
// within the same tick of the file system's clock as the browser's own
// last write (some milliseconds) leaves the identity as it was.

// 1 with the file's identity in *id when it has one (as text, what the
// record holds).
static int file_identity(const char *path, file_id *id) {
  struct stat st;
  id->ino = 0;
  id->text[0] = 0;
  if (stat(path, &st) != 0) return 0;
  id->ino = (uint64_t)st.st_ino;
  g_snprintf(id->text, sizeof id->text, "%llu %llu %lld %lld.%09ld %lld.%09ld\n",
             (unsigned long long)st.st_dev, (unsigned long long)st.st_ino, (long long)st.st_size,
             (long long)st.st_mtim.tv_sec, (long)st.st_mtim.tv_nsec, (long long)st.st_ctim.tv_sec,
             (long)st.st_ctim.tv_nsec);
  return 1;
}

// 1 when the file has a write-ahead log beside it (a connection has it
// open, or one ended without folding the log into the file).
static int has_log(const char *path) {
  char *log = g_strconcat(path, "-wal", NULL);
  struct stat st;
  int found = lstat(log, &st) == 0 || errno != ENOENT;
  g_free(log);
  return found;
}

static char *checked_path(const char *path) { return g_strconcat(path, "-checked", NULL); }

// 1 when the file with identity `id` is the version last remembered as
// sound.
static int is_remembered(const char *path, const file_id &id) {
  if (!id.text[0]) return 0;
  char *record = checked_path(path), *text = NULL;
  int same = g_file_get_contents(record, &text, NULL, NULL) && strcmp(text, id.text) == 0;
  g_free(text);
  g_free(record);
  return same;
}

static void remember_checked(kx_idb_db *h) {
  if (!h->vouched || !h->js || db_state(h->js, h->path) != DB_SOUND || has_log(h->path)) return;
  file_id now;
  // Only the file opened, not one put in its place meanwhile.
  if (!file_identity(h->path, &now) || now.ino != h->opened_as.ino || is_remembered(h->path, now))
    return;
  char *record = checked_path(h->path);
  if (!g_file_set_contents_full(record, now.text, -1, G_FILE_SET_CONTENTS_NONE, 0600, NULL))
    g_debug("idb: could not write %s", record);
  g_free(record);
}

static int read_version(kx_idb_db *h, int64_t *version);

kx_idb_db *kx_idb_open_db(kx_js *js, const char *name) {
  char *path = kx_idb_path_for_name(js, name);
  if (!path) return NULL;
  if (db_state(js, path) == DB_DAMAGED) {
    g_free(path);
    return NULL;
  }
  // Made here, private, when missing: SQLite gives its write-ahead log and
  // shared-memory files the mode of the database file. A file already
  // private is left as it is: a change of mode is a change of the file (of
  // its identity, see "Checked versions").
  int fd = g_open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    struct stat st;
    if ((fstat(fd, &st) != 0 || (st.st_mode & 0777) != 0600) && fchmod(fd, 0600) != 0)
      g_debug("idb: could not restrict %s", path);
    close(fd);
  }
  // Taken before SQLite opens the file (and makes its log).
  file_id identity = {0, ""};
  if (!has_log(path)) file_identity(path, &identity);
  sqlite3 *connection = NULL;
  int rc = sqlite3_open_v2(path, &connection, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, NULL);
  if (rc != SQLITE_OK) {
    g_warning("idb: could not open %s: %s", path,
              connection ? sqlite3_errmsg(connection) : sqlite3_errstr(rc));
    sqlite3_close(connection);
    g_free(path);
    return NULL;
  }
  sqlite3_busy_timeout(connection, BUSY_TIMEOUT_MS);
  kx_idb_db *h = g_new0(kx_idb_db, 1);
  h->connection = connection;
  h->js = js;
  h->name = g_strdup(name);
  h->path = path;
  h->partition_dir = g_path_get_dirname(path);
  h->others_bytes = -1;
  h->opened_as = identity;
  h->vouched = is_remembered(path, identity);
  // The check comes before the set-up, whose statements would write to a
  // file whose schema is damaged.
  int checked = 1;
  if (!db_state(js, path) && !h->vouched) {
    checked = check_file(h);
    h->vouched = checked > 0;
  }
  if (!checked) {
    kx_idb_db_close(h);
    return NULL;
  }
  for (const char *sql : k_setup) {
    if (!exec(h, sql)) {
      g_warning("idb: sqlite exec failed: %s", sqlite3_errmsg(connection));
      kx_idb_db_close(h);
      return NULL;
    }
  }
  int64_t version = 0;
  if (!db_state(js, path) && !read_version(h, &version)) {
    kx_idb_db_close(h);
    return NULL;
  }
  if (checked > 0 && js) set_state(js, path, DB_SOUND);
  return h;
}

// ---------------------------------------------------------------------------
// Statements
// ---------------------------------------------------------------------------
// The statements of k_sql run through the routines below (the set-up, the
// transaction statements of exec and the integrity check are apart): they
// take the connection's prepared statement, bind its parameters in order,
// step it (a result that shows damage marks the database), hand the caller
// its rows while their columns are readable, reset it, and give back
// SQLite's result: SQLITE_DONE when every row was read, SQLITE_ROW when a
// first row was asked for and found, else the result that stopped it
// (SQLITE_ERROR when the statement could not be prepared). done_or_throw
// makes a method's result of it.

// The connection's prepared statement `which`, reset and unbound; NULL when
// it cannot be prepared.
static sqlite3_stmt *stmt(kx_idb_db *h, int which) {
  sqlite3_stmt *st = h->stmts[which];
  if (st) {
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    return st;
  }
  int rc =
      sqlite3_prepare_v3(h->connection, k_sql[which], -1, SQLITE_PREPARE_PERSISTENT, &st, NULL);
  if (rc != SQLITE_OK) {
    if (is_damage(rc)) mark_damaged(h, sqlite3_errmsg(h->connection));
    return NULL;
  }
  h->stmts[which] = st;
  return st;
}

// One converted string argument (the engine's string conversion).
struct idb_str {
  const char *text = NULL;
  size_t length = 0;
  JSContext *ctx = NULL;
  ~idb_str() {
    if (text) JS_FreeCString(ctx, text);
  }
  int take(JSContext *c, JSValueConst value) {
    ctx = c;
    text = JS_ToCStringLen(c, &length, value);
    return text != NULL;
  }
};

// A parameter of a statement: text (copied when bound), an integer, or
// bytes (not copied: they must outlive the statement's run).
struct idb_param {
  enum { TEXT, INTEGER, BYTES } kind;
  const void *data;
  size_t length;
  int64_t number;
  idb_param(const idb_str &s) : kind(TEXT), data(s.text), length(s.length), number(0) {}
  idb_param(const char *text) : kind(TEXT), data(text), length(strlen(text)), number(0) {}
  idb_param(int64_t n) : kind(INTEGER), data(NULL), length(0), number(n) {}
  idb_param(int n) : kind(INTEGER), data(NULL), length(0), number(n) {}
};

typedef std::initializer_list<idb_param> idb_params;

static idb_param idb_bytes(const uint8_t *bytes, size_t length) {
  idb_param p(0);
  p.kind = idb_param::BYTES;
  p.data = bytes;
  p.length = length;
  return p;
}

// The connection's statement `which`, reset, with `params` bound from the
// first parameter on; NULL when it cannot be prepared.
static sqlite3_stmt *stmt_bound(kx_idb_db *h, int which, idb_params params) {
  sqlite3_stmt *st = stmt(h, which);
  if (!st) return NULL;
  int at = 1;
  for (const idb_param &p : params) {
    if (p.kind == idb_param::TEXT)
      sqlite3_bind_text(st, at, (const char *)p.data, (int)p.length, SQLITE_TRANSIENT);
    else if (p.kind == idb_param::INTEGER)
      sqlite3_bind_int64(st, at, p.number);
    else
      sqlite3_bind_blob(st, at, p.data, (int)p.length, SQLITE_STATIC);
    at++;
  }
  return st;
}

// Runs statement `which` to its end, its rows (if any) unread.
static int run(kx_idb_db *h, int which, idb_params params = {}) {
  sqlite3_stmt *st = stmt_bound(h, which, params);
  if (!st) return SQLITE_ERROR;
  int rc = step(h, st);
  while (rc == SQLITE_ROW) rc = step(h, st);
  sqlite3_reset(st);
  return rc;
}

// Runs statement `which`, handing each row to on_row(st) while its columns
// are readable.
template <typename F>
static int each_row(kx_idb_db *h, int which, idb_params params, F &&on_row) {
  sqlite3_stmt *st = stmt_bound(h, which, params);
  if (!st) return SQLITE_ERROR;
  int rc;
  while ((rc = step(h, st)) == SQLITE_ROW) on_row(st);
  sqlite3_reset(st);
  return rc;
}

// Runs statement `which` for its first row, handed to on_row(st) when
// there is one: SQLITE_ROW then, SQLITE_DONE when there is none.
template <typename F>
static int first_row(kx_idb_db *h, int which, idb_params params, F &&on_row) {
  sqlite3_stmt *st = stmt_bound(h, which, params);
  if (!st) return SQLITE_ERROR;
  int rc = step(h, st);
  if (rc == SQLITE_ROW) on_row(st);
  sqlite3_reset(st);
  return rc;
}

// Whether statement `which` has a row: SQLITE_ROW, SQLITE_DONE or the
// failure.
static int first_row(kx_idb_db *h, int which, idb_params params) {
  return first_row(h, which, params, [](sqlite3_stmt *) {});
}

// The integer in the first column of the first row, in *out when there is
// one.
static int first_int64(kx_idb_db *h, int which, idb_params params, int64_t *out) {
  return first_row(h, which, params,
                   [out](sqlite3_stmt *st) { *out = sqlite3_column_int64(st, 0); });
}

// Reads one meta row: 1 with its value (owned) in *value, NULL when there
// is no such row; 0 when the row could not be read.
static int read_meta(kx_idb_db *h, const char *key, char **value) {
  *value = NULL;
  int rc = first_row(h, ST_META_GET, {key}, [value](sqlite3_stmt *st) {
    const unsigned char *text = sqlite3_column_text(st, 0);
    *value = g_strdup(text ? (const char *)text : "");
  });
  return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

char *kx_idb_get_meta(kx_idb_db *h, const char *key) {
  char *value = NULL;
  read_meta(h, key, &value);
  return value;
}

// The stored version; 0 when it cannot be read or does not parse (a
// version that does not parse marks the database damaged).
static int read_version(kx_idb_db *h, int64_t *version) {
  char *text = NULL;
  *version = 0;
  if (!read_meta(h, "version", &text)) return 0;
  int ok = parse_version(text, version);
  if (!ok) mark_damaged(h, "its version does not parse");
  g_free(text);
  return ok;
}

static int set_meta(kx_idb_db *h, const char *key, const char *value) {
  return run(h, ST_META_SET, {key, value}) == SQLITE_DONE;
}

// Starts the write of one method: an immediate transaction of its own, or a
// savepoint inside the held transaction. 0 when it could not start.
static int write_begin(kx_idb_db *h) {
  if (!h->held) return exec(h, "BEGIN IMMEDIATE");
  return run(h, ST_SAVEPOINT) == SQLITE_DONE;
}

// Ends the write: kept when `ok`, else undone. 0 when keeping failed (the
// write is undone then).
static int write_end(kx_idb_db *h, int ok) {
  if (ok && (h->held ? run(h, ST_RELEASE) == SQLITE_DONE : exec(h, "COMMIT"))) return 1;
  if (h->held) {
    run(h, ST_ROLLBACK_TO);
    run(h, ST_RELEASE);
  } else {
    exec(h, "ROLLBACK");
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Errors and arguments
// ---------------------------------------------------------------------------

static JSValue throw_dom(JSContext *ctx, const char *name, const char *message) {
  return JS_ThrowDOMException(ctx, name, "%s", message);
}

static JSValue throw_damaged(JSContext *ctx) {
  return throw_dom(ctx, "UnknownError", "The IndexedDB database is damaged");
}

// "UnknownError" with SQLite's message of the connection, or the damage
// when a statement found it.
static JSValue throw_sqlite(JSContext *ctx, kx_idb_db *h) {
  if (h && db_state(h->js, h->path) == DB_DAMAGED) return throw_damaged(ctx);
  return throw_dom(ctx, "UnknownError", h ? sqlite3_errmsg(h->connection) : "SQLite error");
}

// The result of a method whose statement ended with `rc`: true when it
// completed; ConstraintError with the message `constraint` when a
// constraint refused it and the method names one; else as throw_sqlite.
static JSValue done_or_throw(JSContext *ctx, kx_idb_db *h, int rc, const char *constraint) {
  if (rc == SQLITE_DONE) return JS_TRUE;
  if (constraint && (rc & 0xff) == SQLITE_CONSTRAINT)
    return throw_dom(ctx, "ConstraintError", constraint);
  return throw_sqlite(ctx, h);
}

// The failure of kx_idb_open_db, damage included (the console names that).
static JSValue throw_unopened(JSContext *ctx) {
  return throw_dom(ctx, "UnknownError", "Could not open IndexedDB database");
}

// The connection a method works on. A number names an open transaction (its
// connection is borrowed); anything else is a database name, whose
// database is opened for the call (*own is set: close it with
// kx_idb_db_close). NULL with an exception pending when neither works.
static kx_idb_db *db_for(JSContext *ctx, JSValueConst arg, int *own) {
  kx_js *js = kx_js_from_context(ctx);
  *own = 0;
  if (JS_IsNumber(arg)) {
    int64_t handle = 0;
    JS_ToInt64(ctx, &handle, arg);
    kx_idb_db *h = js && js->webapi->idb_txns && handle > 0
                       ? (kx_idb_db *)g_hash_table_lookup(js->webapi->idb_txns,
                                                          GUINT_TO_POINTER((guint)handle))
                       : NULL;
    if (!h) throw_dom(ctx, "InvalidStateError", "The IndexedDB transaction is not open");
    // Damage met by another request of the context fails this one too.
    if (h && db_state(js, h->path) == DB_DAMAGED) {
      throw_damaged(ctx);
      return NULL;
    }
    return h;
  }
  idb_str name;
  if (!name.take(ctx, arg)) return NULL;
  kx_idb_db *h = js ? kx_idb_open_db(js, name.text) : NULL;
  if (!h) {
    throw_unopened(ctx);
    return NULL;
  }
  *own = 1;
  return h;
}

// Closes a connection the call opened for itself.
static void release(kx_idb_db *h, int own) {
  if (own) kx_idb_db_close(h);
}

static JSValue number_value(JSContext *ctx, int64_t n) {
  if (n >= INT32_MIN && n <= INT32_MAX) return JS_NewInt32(ctx, (int32_t)n);
  return JS_NewFloat64(ctx, (double)n);
}

// ---------------------------------------------------------------------------
// Stored values
// ---------------------------------------------------------------------------
// A value is the engine's serialisation of it. The writer keeps no blob
// bytes (they are held under a private key), so a value holding blobs
// comes from the API script with its blobs listed apart: each blob in the
// value is an empty holder object, and the list has one record [holder,
// bytes, type, name, lastModified, is a file] per blob. Such a value is
// stored as the serialised pair [value, list] behind a marker that no
// serialisation begins with (its first byte is the format's version, never
// 0); reading it makes every holder a blob again, in place.

static const uint8_t k_blob_pair_marker[4] = {0, 'k', 'x', 'b'};

static JSValue throw_unreadable(JSContext *ctx) {
  return JS_ThrowDOMException(ctx, "UnknownError", "The stored value could not be read");
}

// The bytes to store for `value` and its blob list (undefined, or an
// array, normally non-empty). Returns owned (js_free), NULL with an
// exception pending when the writer refuses the value.
static uint8_t *encode_value(JSContext *ctx, JSValueConst value, JSValueConst blobs,
                             size_t *length) {
  int64_t count = 0;
  if (JS_IsArray(blobs) == 1 && JS_GetLength(ctx, blobs, &count) < 0) return NULL;
  if (count == 0) return JS_WriteObject(ctx, length, value, JS_WRITE_OBJ_REFERENCE);
  JSValue pair = JS_NewArray(ctx);
  JS_SetPropertyUint32(ctx, pair, 0, JS_DupValue(ctx, value));
  JS_SetPropertyUint32(ctx, pair, 1, JS_DupValue(ctx, blobs));
  size_t pair_length = 0;
  uint8_t *bytes = JS_WriteObject(ctx, &pair_length, pair, JS_WRITE_OBJ_REFERENCE);
  JS_FreeValue(ctx, pair);
  if (!bytes) return NULL;
  uint8_t *out = (uint8_t *)js_malloc(ctx, sizeof k_blob_pair_marker + pair_length);
  if (out) {
    memcpy(out, k_blob_pair_marker, sizeof k_blob_pair_marker);
    memcpy(out + sizeof k_blob_pair_marker, bytes, pair_length);
    *length = sizeof k_blob_pair_marker + pair_length;
  }
  js_free(ctx, bytes);
  return out;
}

// Makes `holder` the blob or file its record describes: a new one is made
// by the page's Blob or File constructor, and its own properties (private
// ones included) and prototype move to the holder. 0 with an exception
// pending when that fails.
static int revive_blob(JSContext *ctx, JSValueConst record) {
  JSValue holder = JS_GetPropertyUint32(ctx, record, 0);
  JSValue bytes = JS_GetPropertyUint32(ctx, record, 1);
  JSValue file = JS_GetPropertyUint32(ctx, record, 5);
  int is_file = JS_ToBool(ctx, file);
  JSValue parts = JS_NewArray(ctx);
  JS_SetPropertyUint32(ctx, parts, 0, bytes);
  JSValue options = JS_NewObject(ctx);
  JS_SetPropertyStr(ctx, options, "type", JS_GetPropertyUint32(ctx, record, 2));
  if (is_file) JS_SetPropertyStr(ctx, options, "lastModified", JS_GetPropertyUint32(ctx, record, 4));
  JSValue global = JS_GetGlobalObject(ctx);
  JSValue ctor = JS_GetPropertyStr(ctx, global, is_file ? "File" : "Blob");
  JS_FreeValue(ctx, global);
  JSValue fresh = JS_EXCEPTION;
  if (!JS_IsConstructor(ctx, ctor) || !JS_IsObject(holder)) {
    throw_unreadable(ctx);
  } else if (is_file) {
    JSValue args[3] = {parts, JS_GetPropertyUint32(ctx, record, 3), options};
    fresh = JS_CallConstructor(ctx, ctor, 3, args);
    JS_FreeValue(ctx, args[1]);
  } else {
    JSValue args[2] = {parts, options};
    fresh = JS_CallConstructor(ctx, ctor, 2, args);
  }
  JS_FreeValue(ctx, ctor);
  JS_FreeValue(ctx, parts);
  JS_FreeValue(ctx, options);
  JS_FreeValue(ctx, file);
  int ok = !JS_IsException(fresh);
  JSPropertyEnum *props = NULL;
  uint32_t count = 0;
  if (ok && JS_GetOwnPropertyNames(ctx, &props, &count, fresh,
                                   JS_GPN_STRING_MASK | JS_GPN_SYMBOL_MASK | JS_GPN_PRIVATE_MASK) < 0)
    ok = 0;
  for (uint32_t i = 0; ok && i < count; i++) {
    JSPropertyDescriptor desc;
    int has = JS_GetOwnProperty(ctx, &desc, fresh, props[i].atom);
    if (has < 0) ok = 0;
    if (has <= 0) continue;
    int flags = (desc.flags & JS_PROP_C_W_E) | JS_PROP_HAS_CONFIGURABLE | JS_PROP_HAS_ENUMERABLE |
                (desc.flags & JS_PROP_GETSET ? JS_PROP_HAS_GET | JS_PROP_HAS_SET
                                             : JS_PROP_HAS_VALUE | JS_PROP_HAS_WRITABLE);
    if (JS_DefineProperty(ctx, holder, props[i].atom, desc.value, desc.getter, desc.setter,
                          flags) < 0)
      ok = 0;
    JS_FreeValue(ctx, desc.value);
    JS_FreeValue(ctx, desc.getter);
    JS_FreeValue(ctx, desc.setter);
  }
  if (props) JS_FreePropertyEnum(ctx, props, count);
  if (ok) {
    JSValue proto = JS_GetPrototype(ctx, fresh);
    ok = !JS_IsException(proto) && JS_SetPrototype(ctx, holder, proto) >= 0;
    JS_FreeValue(ctx, proto);
  }
  JS_FreeValue(ctx, fresh);
  JS_FreeValue(ctx, holder);
  return ok;
}

// Makes the holders of a blob list blobs again; 1 when all were.
static int revive_blobs(JSContext *ctx, JSValueConst blobs) {
  int64_t count = 0;
  int ok = JS_IsArray(blobs) == 1 && JS_GetLength(ctx, blobs, &count) >= 0;
  for (int64_t i = 0; ok && i < count; i++) {
    JSValue record = JS_GetPropertyInt64(ctx, blobs, i);
    ok = JS_IsArray(record) == 1 && revive_blob(ctx, record);
    JS_FreeValue(ctx, record);
  }
  if (JS_HasException(ctx)) JS_FreeValue(ctx, JS_GetException(ctx));
  return ok;
}

// The value of column `column` of the statement's row: bytes that do not
// decode (a damaged file: the format carries a checksum) throw
// "UnknownError" rather than give a wrong value, and so does an empty
// column, which no value is ever written as (undefined takes bytes too).
// A value stored with blobs comes with its holders still plain objects and
// their list in *blobs (else undefined there): revive_blobs makes them
// blobs once the statement is reset, as that runs the page's constructors,
// which must not meet a statement in the middle of its rows.
static JSValue read_value(JSContext *ctx, sqlite3_stmt *st, int column, JSValue *blobs) {
  *blobs = JS_UNDEFINED;
  const uint8_t *bytes = (const uint8_t *)sqlite3_column_blob(st, column);
  int length = sqlite3_column_bytes(st, column);
  if (!bytes || length <= 0) return throw_unreadable(ctx);
  size_t marker = sizeof k_blob_pair_marker;
  int pair = (size_t)length > marker && memcmp(bytes, k_blob_pair_marker, marker) == 0;
  JSValue read = pair ? JS_ReadObject(ctx, bytes + marker, (size_t)length - marker, JS_READ_OBJ_REFERENCE)
                      : JS_ReadObject(ctx, bytes, (size_t)length, JS_READ_OBJ_REFERENCE);
  if (JS_IsException(read)) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    return throw_unreadable(ctx);
  }
  if (!pair) return read;
  if (JS_IsArray(read) != 1) {
    JS_FreeValue(ctx, read);
    return throw_unreadable(ctx);
  }
  JSValue value = JS_GetPropertyUint32(ctx, read, 0);
  *blobs = JS_GetPropertyUint32(ctx, read, 1);
  JS_FreeValue(ctx, read);
  return value;
}

static JSValue column_string(JSContext *ctx, sqlite3_stmt *st, int column, const char *fallback) {
  const unsigned char *text = sqlite3_column_text(st, column);
  return JS_NewString(ctx, text ? (const char *)text : fallback);
}

// ---------------------------------------------------------------------------
// The description object
// ---------------------------------------------------------------------------

JSValue kx_idb_info_for(JSContext *ctx, kx_idb_db *h, const char *name) {
  char *stored = NULL;
  int64_t version = 0;
  if (!read_meta(h, "name", &stored) || !read_version(h, &version)) {
    g_free(stored);
    return throw_sqlite(ctx, h);
  }
  if (!stored && name) set_meta(h, "name", name);
  // An open database is the one of the name it was opened by (its file is
  // found by that name); a stored name that differs is not believed, since
  // the API keys its connections and queued opens by the name.
  if (!name) name = h->name;
  JSValue info = JS_NewObject(ctx);
  JS_SetPropertyStr(ctx, info, "name", JS_NewString(ctx, name ? name : stored ? stored : ""));
  g_free(stored);
  JS_SetPropertyStr(ctx, info, "version", number_value(ctx, version));
  JSValue stores = JS_NewArray(ctx);
  // The store rows are copied out first: the index query reuses the
  // connection's statements.
  GPtrArray *rows = g_ptr_array_new_with_free_func(g_free);
  int rc = each_row(h, ST_STORES, {}, [&](sqlite3_stmt *st) {
    const unsigned char *store_name = sqlite3_column_text(st, 0);
    const unsigned char *key_path = sqlite3_column_text(st, 1);
    JSValue store = JS_NewObject(ctx);
    JS_SetPropertyStr(ctx, store, "name", column_string(ctx, st, 0, ""));
    JS_SetPropertyStr(ctx, store, "keyPath", JS_NewString(ctx, key_path ? (const char *)key_path : "null"));
    JS_SetPropertyStr(ctx, store, "autoIncrement", JS_NewBool(ctx, sqlite3_column_int(st, 2) != 0));
    JS_SetPropertyStr(ctx, store, "keyGenerator", number_value(ctx, sqlite3_column_int64(st, 3)));
    JS_SetPropertyUint32(ctx, stores, rows->len, store);
    g_ptr_array_add(rows, g_strdup(store_name ? (const char *)store_name : ""));
  });
  for (guint i = 0; rc == SQLITE_DONE && i < rows->len; i++) {
    const char *store_name = (const char *)rows->pdata[i];
    JSValue indexes = JS_NewArray(ctx);
    uint32_t count = 0;
    rc = each_row(h, ST_INDEXES, {store_name}, [&](sqlite3_stmt *ix) {
      const unsigned char *key_path = sqlite3_column_text(ix, 1);
      JSValue index = JS_NewObject(ctx);
      JS_SetPropertyStr(ctx, index, "name", column_string(ctx, ix, 0, ""));
      JS_SetPropertyStr(ctx, index, "keyPath", JS_NewString(ctx, key_path ? (const char *)key_path : "null"));
      JS_SetPropertyStr(ctx, index, "unique", JS_NewBool(ctx, sqlite3_column_int(ix, 2) != 0));
      JS_SetPropertyStr(ctx, index, "multiEntry", JS_NewBool(ctx, sqlite3_column_int(ix, 3) != 0));
      JS_SetPropertyUint32(ctx, indexes, count++, index);
    });
    JSValue store = JS_GetPropertyUint32(ctx, stores, i);
    JS_SetPropertyStr(ctx, store, "indexes", indexes);
    JS_FreeValue(ctx, store);
  }
  g_ptr_array_free(rows, TRUE);
  JS_SetPropertyStr(ctx, info, "stores", stores);
  // A list that stopped short is no description of the database.
  if (rc != SQLITE_DONE) {
    JS_FreeValue(ctx, info);
    return throw_sqlite(ctx, h);
  }
  return info;
}

// ---------------------------------------------------------------------------
// Methods
// ---------------------------------------------------------------------------

static JSValue kx_idb_backend_open(JSContext *ctx, JSValueConst, int argc, JSValueConst *argv) {
  if (argc < 1) return throw_dom(ctx, "TypeError", "Database name is required");
  idb_str name;
  if (!name.take(ctx, argv[0])) return JS_EXCEPTION;
  kx_js *js = kx_js_from_context(ctx);
  kx_idb_db *h = js ? kx_idb_open_db(js, name.text) : NULL;
  if (!h) return throw_unopened(ctx);
  JSValue info = kx_idb_info_for(ctx, h, name.text);
  kx_idb_db_close(h);
  return info;
}

static JSValue kx_idb_backend_info(JSContext *ctx, JSValueConst, int argc, JSValueConst *argv) {
  if (argc < 1) return JS_NULL;
  int own = 0;
  idb_str name;
  if (!JS_IsNumber(argv[0]) && !name.take(ctx, argv[0])) return JS_EXCEPTION;
  kx_idb_db *h = db_for(ctx, argv[0], &own);
  if (!h) return JS_EXCEPTION;
  JSValue info = kx_idb_info_for(ctx, h, name.text);
  release(h, own);
  return info;
}

static JSValue kx_idb_backend_set_version(JSContext *ctx, JSValueConst, int argc,
                                          JSValueConst *argv) {
  if (argc < 2) return JS_FALSE;
  int64_t version = 0;
  if (JS_ToInt64(ctx, &version, argv[1]) < 0) return JS_EXCEPTION;
  int own = 0;
  kx_idb_db *h = db_for(ctx, argv[0], &own);
  if (!h) return JS_EXCEPTION;
  char text[32];
  g_snprintf(text, sizeof text, "%lli", (long long)version);
  int ok = set_meta(h, "version", text);
  release(h, own);
  return JS_NewBool(ctx, ok);
}

static JSValue kx_idb_backend_create_store(JSContext *ctx, JSValueConst, int argc,
                                           JSValueConst *argv) {
  if (argc < 4) return JS_FALSE;
  idb_str store, key_path;
  if (!store.take(ctx, argv[1]) || !key_path.take(ctx, argv[2])) return JS_EXCEPTION;
  int auto_increment = JS_ToBool(ctx, argv[3]);
  int own = 0;
  kx_idb_db *h = db_for(ctx, argv[0], &own);
  if (!h) return JS_EXCEPTION;
  int rc = run(h, ST_CREATE_STORE, {store, key_path, auto_increment ? 1 : 0});
  JSValue result = done_or_throw(ctx, h, rc, "Object store already exists");
  release(h, own);
  return result;
}

// Runs one of the deleting statements with one or two text arguments.
static JSValue delete_rows(JSContext *ctx, int argc, JSValueConst *argv, int which, int texts) {
  idb_str a, b;
  if (!a.take(ctx, argv[1]) || (texts > 1 && !b.take(ctx, argv[2]))) return JS_EXCEPTION;
  (void)argc;
  int own = 0;
  kx_idb_db *h = db_for(ctx, argv[0], &own);
  if (!h) return JS_EXCEPTION;
  int rc = texts > 1 ? run(h, which, {a, b}) : run(h, which, {a});
  JSValue result = done_or_throw(ctx, h, rc, NULL);
  release(h, own);
  return result;
}

static JSValue kx_idb_backend_delete_store(JSContext *ctx, JSValueConst, int argc,
                                           JSValueConst *argv) {
  if (argc < 2) return JS_FALSE;
  return delete_rows(ctx, argc, argv, ST_DELETE_STORE, 1);
}

static JSValue kx_idb_backend_create_index(JSContext *ctx, JSValueConst, int argc,
                                           JSValueConst *argv) {
  if (argc < 6) return JS_FALSE;
  idb_str store, name, key_path;
  if (!store.take(ctx, argv[1]) || !name.take(ctx, argv[2]) || !key_path.take(ctx, argv[3]))
    return JS_EXCEPTION;
  int unique = JS_ToBool(ctx, argv[4]), multi_entry = JS_ToBool(ctx, argv[5]);
  int own = 0;
  kx_idb_db *h = db_for(ctx, argv[0], &own);
  if (!h) return JS_EXCEPTION;
  int rc = run(h, ST_CREATE_INDEX, {store, name, key_path, unique ? 1 : 0, multi_entry ? 1 : 0});
  JSValue result = done_or_throw(ctx, h, rc, "Index already exists");
  release(h, own);
  return result;
}

static JSValue kx_idb_backend_delete_index(JSContext *ctx, JSValueConst, int argc,
                                           JSValueConst *argv) {
  if (argc < 3) return JS_FALSE;
  return delete_rows(ctx, argc, argv, ST_DELETE_INDEX, 2);
}

static JSValue kx_idb_backend_next_key(JSContext *ctx, JSValueConst, int argc,
                                       JSValueConst *argv) {
  if (argc < 2) return JS_UNDEFINED;
  idb_str store;
  if (!store.take(ctx, argv[1])) return JS_EXCEPTION;
  int own = 0;
  kx_idb_db *h = db_for(ctx, argv[0], &own);
  if (!h) return JS_EXCEPTION;
  if (!write_begin(h)) {
    JSValue error = throw_sqlite(ctx, h);
    release(h, own);
    return error;
  }
  int64_t key = 0;
  int ok = first_int64(h, ST_KEY_GEN_GET, {store}, &key) == SQLITE_ROW;
  if (ok && key > KEY_GEN_LIMIT) {
    write_end(h, 0);
    release(h, own);
    return throw_dom(ctx, "ConstraintError", "The key generator has no keys left");
  }
  ok = ok && run(h, ST_KEY_GEN_SET, {key + 1, store}) == SQLITE_DONE;
  JSValue result = number_value(ctx, key);
  if (!ok) {
    result = throw_sqlite(ctx, h);
    write_end(h, 0);
  } else if (!write_end(h, 1)) {
    result = throw_sqlite(ctx, h);
  }
  release(h, own);
  return result;
}

// The bytes the record data of the connection's partition takes, with the
// connection's own database measured inside its open transaction.
static int64_t partition_bytes(kx_idb_db *h) {
  int64_t pages = 0, free_pages = 0, page_size = 0;
  first_int64(h, ST_PAGE_COUNT, {}, &pages);
  first_int64(h, ST_FREELIST_COUNT, {}, &free_pages);
  if (!h->page_size) first_int64(h, ST_PAGE_SIZE, {}, &h->page_size);
  page_size = h->page_size;
  // A held transaction measures the other databases once: it keeps the
  // write lock of its own file only.
  if (h->others_bytes < 0 || !h->held)
    h->others_bytes = other_databases_bytes(h->partition_dir, h->path);
  return (pages - free_pages) * page_size + h->others_bytes;
}

enum put_failure { PUT_OK, PUT_EXISTS, PUT_UNIQUE, PUT_QUOTA, PUT_SQLITE };

// The record, its index rows and the key generator of one put; the caller
// keeps or undoes them together.
static put_failure put_rows(JSContext *ctx, kx_idb_db *h, const idb_str &store,
                            const idb_str &key, const uint8_t *value, size_t value_length,
                            int add_only, JSValueConst entries, int has_numeric,
                            double numeric) {
  if (add_only) {
    int rc = first_row(h, ST_RECORD_EXISTS, {store, key});
    if (rc == SQLITE_ROW) return PUT_EXISTS;
    if (rc != SQLITE_DONE) return PUT_SQLITE;
  }
  if (run(h, ST_RECORD_PUT, {store, key, idb_bytes(value, value_length)}) != SQLITE_DONE)
    return PUT_SQLITE;
  if (run(h, ST_INDEX_ROWS_DELETE, {store, key}) != SQLITE_DONE) return PUT_SQLITE;
  if (JS_IsArray(entries)) {
    int64_t count = 0;
    if (JS_GetLength(ctx, entries, &count) < 0) {
      JS_FreeValue(ctx, JS_GetException(ctx));
      count = 0;
    }
    for (int64_t i = 0; i < count; i++) {
      JSValue entry = JS_GetPropertyInt64(ctx, entries, i);
      JSValue name_value = JS_GetPropertyStr(ctx, entry, "name");
      JSValue key_value = JS_GetPropertyStr(ctx, entry, "key");
      idb_str name, index_key;
      int usable = name.take(ctx, name_value) && index_key.take(ctx, key_value);
      JS_FreeValue(ctx, name_value);
      JS_FreeValue(ctx, key_value);
      JS_FreeValue(ctx, entry);
      if (!usable) {
        JS_FreeValue(ctx, JS_GetException(ctx));
        continue;
      }
      // A unique index refuses a second record under the same index key.
      int rc = first_row(h, ST_UNIQUE_TAKEN, {store, name, index_key, key});
      if (rc == SQLITE_ROW) return PUT_UNIQUE;
      if (rc != SQLITE_DONE) return PUT_SQLITE;
      if (run(h, ST_INDEX_ROW_PUT, {store, name, index_key, key}) != SQLITE_DONE) return PUT_SQLITE;
    }
  }
  if (has_numeric && numeric >= 1) {
    // One past the record's key; a key at or past the limit leaves the
    // generator one past the limit, used up. Counted in integers: as a
    // number, 2^53 + 1 would round back to 2^53 and hand that key out again.
    int64_t next = numeric >= (double)KEY_GEN_LIMIT ? KEY_GEN_LIMIT + 1 : (int64_t)numeric + 1;
    if (run(h, ST_KEY_GEN_RAISE, {next, store}) != SQLITE_DONE) return PUT_SQLITE;
  }
  if (partition_bytes(h) > QUOTA_BYTES) return PUT_QUOTA;
  return PUT_OK;
}

static JSValue kx_idb_backend_put(JSContext *ctx, JSValueConst, int argc, JSValueConst *argv) {
  if (argc < 7) return JS_FALSE;
  idb_str store, key;
  if (!store.take(ctx, argv[1]) || !key.take(ctx, argv[2])) return JS_EXCEPTION;
  int add_only = JS_ToBool(ctx, argv[4]);
  double numeric = 0;
  int has_numeric = 0;
  if (!JS_IsUndefined(argv[6])) {
    has_numeric = JS_ToFloat64(ctx, &numeric, argv[6]) == 0;
    if (!has_numeric) JS_FreeValue(ctx, JS_GetException(ctx));
  }
  int own = 0;
  kx_idb_db *h = db_for(ctx, argv[0], &own);
  if (!h) return JS_EXCEPTION;
  if (!write_begin(h)) {
    // The write lock could not be had (another page or process holds it).
    JSValue error = throw_sqlite(ctx, h);
    release(h, own);
    return error;
  }
  size_t value_length = 0;
  uint8_t *value = encode_value(ctx, argv[3], argc > 7 ? argv[7] : JS_UNDEFINED, &value_length);
  put_failure failure = PUT_SQLITE;
  if (value && value_length > (size_t)QUOTA_BYTES)
    failure = PUT_QUOTA;  // could never fit
  else if (value && value_length > 0)
    failure = put_rows(ctx, h, store, key, value, value_length, add_only, argv[5], has_numeric,
                       numeric);
  else if (JS_HasException(ctx))
    JS_FreeValue(ctx, JS_GetException(ctx));
  // SQLite's message is read before the rollback replaces it.
  char *message = g_strdup(sqlite3_errmsg(h->connection));
  JSValue result = JS_TRUE;
  if (failure != PUT_OK) {
    write_end(h, 0);
    if (failure == PUT_EXISTS)
      result = throw_dom(ctx, "ConstraintError", "Key already exists");
    else if (failure == PUT_UNIQUE)
      result = throw_dom(ctx, "ConstraintError", "Unique index constraint failed");
    else if (failure == PUT_QUOTA)
      result = throw_dom(ctx, "QuotaExceededError", "The storage quota of this origin is used up");
    else
      result = throw_dom(ctx, "UnknownError", message);
  } else if (!write_end(h, 1)) {
    result = throw_sqlite(ctx, h);
  }
  g_free(message);
  js_free(ctx, value);
  release(h, own);
  return result;
}

static JSValue kx_idb_backend_get(JSContext *ctx, JSValueConst, int argc, JSValueConst *argv) {
  if (argc < 3) return JS_UNDEFINED;
  idb_str store, key;
  if (!store.take(ctx, argv[1]) || !key.take(ctx, argv[2])) return JS_EXCEPTION;
  int own = 0;
  kx_idb_db *h = db_for(ctx, argv[0], &own);
  if (!h) return JS_EXCEPTION;
  JSValue result = JS_UNDEFINED, blobs = JS_UNDEFINED;
  int rc = first_row(h, ST_RECORD_GET, {store, key}, [&](sqlite3_stmt *st) {
    result = read_value(ctx, st, 0, &blobs);  // may throw
  });
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) result = throw_sqlite(ctx, h);
  if (!JS_IsUndefined(blobs) && !revive_blobs(ctx, blobs)) {
    JS_FreeValue(ctx, result);
    result = throw_unreadable(ctx);
  }
  JS_FreeValue(ctx, blobs);
  release(h, own);
  return result;
}

// The rows of `records` (two texts) or `indexRecords` (three). A row whose
// value does not decode has no `value` and `damaged` true, so that only the
// requests that want its value fail. A scan that stops before its end
// throws: part of a table is never given as all of it.
static JSValue list_rows(JSContext *ctx, JSValueConst *argv, int which) {
  int index = which == ST_INDEX_RECORDS;
  idb_str store, name;
  if (!store.take(ctx, argv[1]) || (index && !name.take(ctx, argv[2]))) return JS_EXCEPTION;
  int own = 0;
  kx_idb_db *h = db_for(ctx, argv[0], &own);
  if (!h) return JS_EXCEPTION;
  JSValue list = JS_NewArray(ctx);
  // Rows holding blobs, with their lists: [row, blobs] pairs.
  JSValue with_blobs = JS_NewArray(ctx);
  uint32_t blob_rows = 0, count = 0;
  auto on_row = [&](sqlite3_stmt *st) {
    JSValue row = JS_NewObject(ctx);
    JS_SetPropertyStr(ctx, row, "key", column_string(ctx, st, 0, ""));
    if (index) JS_SetPropertyStr(ctx, row, "primaryKey", column_string(ctx, st, 1, ""));
    JSValue blobs;
    JSValue value = read_value(ctx, st, index ? 2 : 1, &blobs);
    if (JS_IsException(value)) {
      JS_FreeValue(ctx, JS_GetException(ctx));
      JS_SetPropertyStr(ctx, row, "damaged", JS_TRUE);
    } else {
      JS_SetPropertyStr(ctx, row, "value", value);
    }
    if (!JS_IsUndefined(blobs)) {
      JSValue pair = JS_NewArray(ctx);
      JS_SetPropertyUint32(ctx, pair, 0, JS_DupValue(ctx, row));
      JS_SetPropertyUint32(ctx, pair, 1, blobs);
      JS_SetPropertyUint32(ctx, with_blobs, blob_rows++, pair);
    }
    JS_SetPropertyUint32(ctx, list, count++, row);
  };
  int rc = index ? each_row(h, which, {store, name}, on_row) : each_row(h, which, {store}, on_row);
  if (rc != SQLITE_DONE) {
    JS_FreeValue(ctx, list);
    JS_FreeValue(ctx, with_blobs);
    JSValue error = throw_sqlite(ctx, h);
    release(h, own);
    return error;
  }
  for (uint32_t i = 0; i < blob_rows; i++) {
    JSValue pair = JS_GetPropertyUint32(ctx, with_blobs, i);
    JSValue row = JS_GetPropertyUint32(ctx, pair, 0), blobs = JS_GetPropertyUint32(ctx, pair, 1);
    if (!revive_blobs(ctx, blobs)) {
      JSAtom value = JS_NewAtom(ctx, "value");
      JS_DeleteProperty(ctx, row, value, 0);
      JS_FreeAtom(ctx, value);
      JS_SetPropertyStr(ctx, row, "damaged", JS_TRUE);
    }
    JS_FreeValue(ctx, row);
    JS_FreeValue(ctx, blobs);
    JS_FreeValue(ctx, pair);
  }
  JS_FreeValue(ctx, with_blobs);
  release(h, own);
  return list;
}

static JSValue kx_idb_backend_records(JSContext *ctx, JSValueConst, int argc,
                                      JSValueConst *argv) {
  if (argc < 2) return JS_NewArray(ctx);
  return list_rows(ctx, argv, ST_RECORDS);
}

static JSValue kx_idb_backend_index_records(JSContext *ctx, JSValueConst, int argc,
                                            JSValueConst *argv) {
  if (argc < 3) return JS_NewArray(ctx);
  return list_rows(ctx, argv, ST_INDEX_RECORDS);
}

static JSValue kx_idb_backend_delete_record(JSContext *ctx, JSValueConst, int argc,
                                            JSValueConst *argv) {
  if (argc < 3) return JS_FALSE;
  return delete_rows(ctx, argc, argv, ST_RECORD_DELETE, 2);
}

static JSValue kx_idb_backend_clear(JSContext *ctx, JSValueConst, int argc, JSValueConst *argv) {
  if (argc < 2) return JS_FALSE;
  return delete_rows(ctx, argc, argv, ST_CLEAR, 1);
}

static JSValue kx_idb_backend_delete_database(JSContext *ctx, JSValueConst, int argc,
                                              JSValueConst *argv) {
  if (argc < 1) return JS_FALSE;
  idb_str name;
  if (!name.take(ctx, argv[0])) return JS_EXCEPTION;
  kx_js *js = kx_js_from_context(ctx);
  char *path = kx_idb_path_for_name(js, name.text);
  if (!path) return throw_dom(ctx, "SecurityError", "Storage is unavailable");
  // A database made anew under the name is checked anew.
  if (js->webapi->idb_checked) g_hash_table_remove(js->webapi->idb_checked, path);
  g_unlink(path);
  for (const char *suffix : {"-wal", "-shm", "-checked"}) {
    char *companion = g_strconcat(path, suffix, NULL);
    g_unlink(companion);
    g_free(companion);
  }
  g_free(path);
  return JS_TRUE;
}

static JSValue kx_idb_backend_databases(JSContext *ctx, JSValueConst, int, JSValueConst *) {
  JSValue list = JS_NewArray(ctx);
  char *dir = kx_idb_partition_dir(kx_js_from_context(ctx));
  GDir *listing = dir ? g_dir_open(dir, 0, NULL) : NULL;
  uint32_t count = 0;
  const char *entry;
  while (listing && (entry = g_dir_read_name(listing))) {
    if (strlen(entry) <= 6 || !g_str_has_suffix(entry, ".sqlite")) continue;
    char *path = g_build_filename(dir, entry, NULL);
    kx_idb_db h = {};
    h.others_bytes = -1;
    if (sqlite3_open_v2(path, &h.connection, SQLITE_OPEN_READONLY, NULL) == SQLITE_OK) {
      char *name = NULL;
      int64_t version = 0;
      // A version that does not parse is damage, not a version to list.
      if (read_meta(&h, "name", &name) && name && !read_version(&h, &version))
        g_clear_pointer(&name, g_free);
      if (name) {
        JSValue item = JS_NewObject(ctx);
        JS_SetPropertyStr(ctx, item, "name", JS_NewString(ctx, name));
        JS_SetPropertyStr(ctx, item, "version", number_value(ctx, version));
        JS_SetPropertyUint32(ctx, list, count++, item);
      }
      g_free(name);
    }
    connection_end(&h);
    g_free(path);
  }
  if (listing) g_dir_close(listing);
  g_free(dir);
  return list;
}

// ---------------------------------------------------------------------------
// Transactions of the API
// ---------------------------------------------------------------------------

// begin(database name, mode): opens the database for one transaction of
// the API and starts it: "readonly" reads one snapshot; any other mode takes
// the write lock at once, waiting for another holder at most the busy
// timeout. Returns the handle the other methods take in place of the name;
// a start that fails throws.
static JSValue kx_idb_backend_begin(JSContext *ctx, JSValueConst, int argc, JSValueConst *argv) {
  if (argc < 2) return JS_UNDEFINED;
  idb_str name, mode;
  if (!name.take(ctx, argv[0]) || !mode.take(ctx, argv[1])) return JS_EXCEPTION;
  kx_js *js = kx_js_from_context(ctx);
  kx_idb_db *h = js ? kx_idb_open_db(js, name.text) : NULL;
  if (!h) return throw_unopened(ctx);
  if (!exec(h, strcmp(mode.text, "readonly") == 0 ? "BEGIN" : "BEGIN IMMEDIATE")) {
    JSValue error = throw_sqlite(ctx, h);
    kx_idb_db_close(h);
    return error;
  }
  h->held = 1;
  if (!js->webapi->idb_txns)
    js->webapi->idb_txns = g_hash_table_new_full(g_direct_hash, g_direct_equal, NULL,
                                                 (GDestroyNotify)kx_idb_db_close);
  uint32_t handle = ++js->webapi->idb_last_txn;
  g_hash_table_insert(js->webapi->idb_txns, GUINT_TO_POINTER(handle), h);
  return JS_NewUint32(ctx, handle);
}

// commit(handle) keeps the transaction's writes (true), or throws when that
// fails, after undoing them; abort(handle) undoes them. Either closes the
// connection; an unknown handle gives false.
static JSValue end_transaction(JSContext *ctx, JSValueConst arg, int keep) {
  kx_js *js = kx_js_from_context(ctx);
  uint32_t handle = 0;
  if (JS_ToUint32(ctx, &handle, arg) < 0) return JS_EXCEPTION;
  GHashTable *txns = js ? js->webapi->idb_txns : NULL;
  kx_idb_db *h = txns ? (kx_idb_db *)g_hash_table_lookup(txns, GUINT_TO_POINTER(handle)) : NULL;
  if (!h) return JS_FALSE;
  JSValue result = JS_TRUE;
  if (keep && !exec(h, "COMMIT")) {
    result = throw_sqlite(ctx, h);
    exec(h, "ROLLBACK");
  } else if (!keep) {
    exec(h, "ROLLBACK");
  }
  g_hash_table_remove(js->webapi->idb_txns, GUINT_TO_POINTER(handle));
  return result;
}

static JSValue kx_idb_backend_commit(JSContext *ctx, JSValueConst, int argc, JSValueConst *argv) {
  return argc < 1 ? JS_FALSE : end_transaction(ctx, argv[0], 1);
}

static JSValue kx_idb_backend_abort(JSContext *ctx, JSValueConst, int argc, JSValueConst *argv) {
  return argc < 1 ? JS_FALSE : end_transaction(ctx, argv[0], 0);
}

// ---------------------------------------------------------------------------
// Tasks
// ---------------------------------------------------------------------------

// Runs one queued task under the entry protocol (microtasks are drained
// after it); 0 when the context refused the entry or went away.
static int run_one_task(kx_js *js) {
  kx_js_entry entry;
  if (!kx_js_entry_begin(js, &entry)) return 0;  // pumping: later
  JSContext *ctx = js->context;
  JSValue *fn = (JSValue *)g_queue_pop_head(js->webapi->idb_tasks);
  JSValue result = JS_Call(ctx, *fn, JS_UNDEFINED, 0, NULL);
  JS_FreeValue(ctx, *fn);
  g_free(fn);
  if (JS_IsException(result)) {
    JSValue exception = JS_GetException(ctx);
    if (js->log_cb) {
      char *text = kx_js_exception_text(ctx, exception, 1);
      char *line = g_strdup_printf("JS error in IndexedDB task: %s", text);
      js->log_cb(line, js->log_ud);
      g_free(line);
      g_free(text);
    }
    JS_FreeValue(ctx, exception);
  }
  JS_FreeValue(ctx, result);
  return kx_js_entry_end(js, &entry) ? 1 : -1;
}

// Runs queued tasks, each a task of its own, for at most a few
// milliseconds per main-loop dispatch, so that timers and network
// deliveries still run between them.
static gboolean run_tasks(gpointer data) {
  kx_js *js = (kx_js *)data;
  int64_t until = g_get_monotonic_time() + TASK_SLICE_US;
  while (js->webapi->idb_tasks && !g_queue_is_empty(js->webapi->idb_tasks)) {
    int ran = run_one_task(js);
    if (ran < 0) {
      // The context closed while the task ran; it is freed later, and its
      // teardown must not remove this source, which ends here.
      js->webapi->idb_task_source = 0;
      return G_SOURCE_REMOVE;
    }
    if (ran == 0 || g_get_monotonic_time() >= until) return G_SOURCE_CONTINUE;
  }
  js->webapi->idb_task_source = 0;
  return G_SOURCE_REMOVE;
}

// task(fn): runs `fn` as a task of its own soon, after the tasks queued
// before it. Unlike a zero-delay timer it is never held back by the
// nesting clamp, so a transaction of many requests runs at the speed of
// the main loop.
static JSValue kx_idb_backend_task(JSContext *ctx, JSValueConst, int argc, JSValueConst *argv) {
  kx_js *js = kx_js_from_context(ctx);
  // After teardown no task is queued: its source would outlive the context.
  if (!js || js->webapi->idb_closed || argc < 1 || !JS_IsFunction(ctx, argv[0])) return JS_FALSE;
  if (!js->webapi->idb_tasks) js->webapi->idb_tasks = g_queue_new();
  JSValue *fn = g_new(JSValue, 1);
  *fn = JS_DupValue(ctx, argv[0]);
  g_queue_push_tail(js->webapi->idb_tasks, fn);
  if (!js->webapi->idb_task_source)
    js->webapi->idb_task_source = g_idle_add_full(G_PRIORITY_DEFAULT, run_tasks, js, NULL);
  return JS_TRUE;
}

// ---------------------------------------------------------------------------
// Installation and teardown
// ---------------------------------------------------------------------------

static const JSCFunctionListEntry k_idb_funcs[] = {
    JS_CFUNC_DEF("open", 1, kx_idb_backend_open),
    JS_CFUNC_DEF("info", 1, kx_idb_backend_info),
    JS_CFUNC_DEF("setVersion", 2, kx_idb_backend_set_version),
    JS_CFUNC_DEF("createStore", 4, kx_idb_backend_create_store),
    JS_CFUNC_DEF("deleteStore", 2, kx_idb_backend_delete_store),
    JS_CFUNC_DEF("createIndex", 6, kx_idb_backend_create_index),
    JS_CFUNC_DEF("deleteIndex", 3, kx_idb_backend_delete_index),
    JS_CFUNC_DEF("nextKey", 2, kx_idb_backend_next_key),
    JS_CFUNC_DEF("put", 7, kx_idb_backend_put),
    JS_CFUNC_DEF("get", 3, kx_idb_backend_get),
    JS_CFUNC_DEF("records", 2, kx_idb_backend_records),
    JS_CFUNC_DEF("indexRecords", 3, kx_idb_backend_index_records),
    JS_CFUNC_DEF("deleteRecord", 3, kx_idb_backend_delete_record),
    JS_CFUNC_DEF("clear", 2, kx_idb_backend_clear),
    JS_CFUNC_DEF("deleteDatabase", 1, kx_idb_backend_delete_database),
    JS_CFUNC_DEF("databases", 0, kx_idb_backend_databases),
    JS_CFUNC_DEF("begin", 2, kx_idb_backend_begin),
    JS_CFUNC_DEF("commit", 1, kx_idb_backend_commit),
    JS_CFUNC_DEF("abort", 1, kx_idb_backend_abort),
    JS_CFUNC_DEF("task", 1, kx_idb_backend_task),
};

void kx_idb_set_max_waiting(int32_t count) {
  g_max_waiting = count < 1 ? MAX_WAITING_REQUESTS : count;
}

void kx_idb_install(kx_js *js, JSContext *ctx, JSValueConst global) {
  (void)js;
  JSValue backend = JS_NewObject(ctx);
  JS_SetPropertyFunctionList(ctx, backend, k_idb_funcs, (int)G_N_ELEMENTS(k_idb_funcs));
  JS_DefinePropertyValueStr(ctx, backend, "maxWaiting", JS_NewInt32(ctx, g_max_waiting), 0);
  JS_DefinePropertyValueStr(ctx, global, "__kx_idb", backend, JS_PROP_CONFIGURABLE);
}

void kx_idb_teardown(kx_js *js) {
  js->webapi->idb_closed = 1;
  if (js->webapi->idb_task_source) g_source_remove(js->webapi->idb_task_source);
  js->webapi->idb_task_source = 0;
  if (js->webapi->idb_tasks) {
    while (!g_queue_is_empty(js->webapi->idb_tasks)) {
      JSValue *fn = (JSValue *)g_queue_pop_head(js->webapi->idb_tasks);
      JS_FreeValue(js->context, *fn);
      g_free(fn);
    }
    g_queue_free(js->webapi->idb_tasks);
    js->webapi->idb_tasks = NULL;
  }
  // Open transactions roll back.
  if (js->webapi->idb_txns) g_hash_table_destroy(js->webapi->idb_txns);
  js->webapi->idb_txns = NULL;
  if (js->webapi->idb_checked) g_hash_table_destroy(js->webapi->idb_checked);
  js->webapi->idb_checked = NULL;
  if (js->webapi->idb_temp_dir) remove_tree(js->webapi->idb_temp_dir);
  g_free(js->webapi->idb_temp_dir);
  js->webapi->idb_temp_dir = NULL;
}
