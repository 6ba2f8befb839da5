// Private to kx_net: what the request routine shares with the set-up code.
#pragma once

#include <curl/curl.h>

#include "net/kx_net.h"

// Makes libcurl's global state, the share handle and the encoding list on
// first use after kx_net_init; a no-op before it, after shutdown and once
// made. Called before any libcurl handle is made.
void kx_net_curl_ready(void);
// Frees the calling thread's state in the TLS library (its error queue and
// random generators), which the library makes again on its next use there.
// Every thread that ran transfers calls it when its work is done: the
// library frees that state when a thread ends only while it is itself still
// set up, and its exit handler forgets every other thread's, so a thread
// ending while the process exits would leave it behind. Nothing before the
// first transfer loaded the library.
void kx_net_thread_release_tls(void);
// Counts a request that goes to the network while it runs (kx_fetch_sync).
// Returns 1, or 0 (nothing counted: the request must fail at once) from
// the start of a shutdown until the next kx_net_init. Any thread.
int kx_net_transfer_enter(void);
// Ends what kx_net_transfer_enter counted.
void kx_net_transfer_leave(void);
// 1 once a shutdown began (until the next kx_net_init): a running transfer
// stops at its next progress callback, a request waiting for a transfer
// place gives up.
int kx_net_stopping(void);
// Share handle made on first use after kx_net_init, or NULL (transfers then share nothing).
CURLSH *kx_net_share_handle(void);
// Borrowed directory of the cookie jars, created on first use.
const char *kx_net_cookie_dir(void);
// Makes the HSTS and Alt-Svc paths (and their directory) when not yet made.
void kx_net_state_paths_make(void);
// Frees the state file paths and the cookie directory (network shutdown).
void kx_net_state_paths_free(void);
// Empties the HSTS table (network shutdown).
void kx_net_hsts_table_free(void);

// The kinds of state file that transfers share: each is read by libcurl
// before a transfer and written after it, so two transfers that finish
// together would otherwise overwrite each other's entries.
enum kx_state_file_kind : int32_t {
  KX_STATE_COOKIES = 0,
  KX_STATE_HSTS = 1,
  KX_STATE_ALTSVC = 2,
};

// A private working copy of one state file for one transfer.
struct kx_state_copy {
  kx_state_file_kind kind;
  char *path;      // the shared file
  char *work;      // the transfer's copy, handed to libcurl
  char *snapshot;  // the shared file's text when the copy was made
  size_t snapshot_length;
};

// Under the state-file lock, copies `path` (missing: empty) to a new file
// in the user's runtime folder (beside `path` when there is none). Returns 1
// and fills `copy`, or 0 (nothing to release).
int kx_state_copy_begin(kx_state_copy *copy, kx_state_file_kind kind, const char *path);
// After libcurl wrote the transfer's copy: under the state-file lock, the
// entries the transfer added, changed or removed (its copy against the
// snapshot) are applied to the shared file's current text, which is written
// whole. `keep` 0 discards the transfer's changes. Always removes the copy.
void kx_state_copy_end(kx_state_copy *copy, int keep);
// Reads a state file under the state-file lock. Returns owned bytes (a NUL
// after them; the file's own NUL bytes are kept) with their count in
// *length, or NULL.
char *kx_state_file_read(const char *path, size_t *length);

// One site's cookie jar held in memory: its cookie lines, read from `path`
// on first use. Returns the borrowed jar (it lives until
// kx_net_cookie_jars_free), or NULL.
struct kx_cookie_jar;
kx_cookie_jar *kx_net_cookie_jar_get(const char *path);
// The cookies of the jar a request to `url` carries (its host, path and
// scheme; not expired), as "name=value" joined with "; " in one fixed
// order (by name, then path and domain), whatever order the jar keeps
// them in; owned, NULL when there are none. What a stored answer's "Vary:
// Cookie" is compared with. Any thread.
char *kx_net_cookie_jar_header(kx_cookie_jar *jar, const char *url);
// What one transfer was given of a jar (cookies.cpp).
struct kx_cookie_copy;
// Gives `handle`, which has no cookie table and no share of cookies, a
// cookie table of its own holding the jar's cookies, and switches its
// cookie engine on. Returns the copy to end the transfer's use with, or
// NULL for a NULL jar or handle.
kx_cookie_copy *kx_net_cookie_jar_begin(kx_cookie_jar *jar, CURL *handle);
// The same with an empty table: the handle sends none of the jar's
// cookies, and what its answers set goes to the jar at the next sync.
kx_cookie_copy *kx_net_cookie_jar_begin_empty(kx_cookie_jar *jar, CURL *handle);
// Applies to the jar what the handle's table added, changed or dropped
// since kx_net_cookie_jar_begin or the last sync (a cookie another transfer
// or a script changed meanwhile is neither dropped nor set back), and with
// `save` 1 marks the jar for the next batch write when that changed it.
// Any thread; the handle may be inside a transfer's callback.
void kx_net_cookie_jar_sync(kx_cookie_copy *copy, CURL *handle, int save);
// Ends a transfer's use of its jar: with `keep` 1 first a sync as above.
// Empties the handle's table and switches its cookie engine off; frees
// `copy` (NULL does nothing).
void kx_net_cookie_jar_end(kx_cookie_copy *copy, CURL *handle, int keep, int save);
// Writes the jar's cookies to its file now, on the calling thread:
// temporary name and rename, 0600, through a symbolic link.
void kx_net_cookie_jar_save(kx_cookie_jar *jar);
// Writes every jar that changed since its last write now, on the calling
// thread (the writer thread does so one batch delay after a jar's first
// change, and shutdown does).
void kx_net_cookie_jars_flush(void);
// Sets the batch delay of the writer thread in milliseconds (1000 by
// default; a negative value changes nothing). Returns the previous one.
int kx_net_cookie_write_delay(int ms);
// Stops the writer thread, writes every jar that changed and frees every
// jar (network shutdown, after the last transfer).
void kx_net_cookie_jars_free(void);
// Releases the idle transfer handles, saving what they learned of Alt-Svc
// (network shutdown, after the last transfer).
void kx_net_transfer_handles_free(void);

// What one line of the HSTS file is (hsts.cpp): `length` bytes without the
// line feed. For an entry, the host's place in the line goes to
// *host_start (1 after a leading "." that covers subdomains, else 0) and
// *host_length (either may be NULL).
enum { KX_HSTS_LINE_BLANK, KX_HSTS_LINE_COMMENT, KX_HSTS_LINE_ENTRY, KX_HSTS_LINE_DAMAGED };
int kx_net_hsts_line(const char *line, size_t length, size_t *host_start, size_t *host_length);

// The HSTS hosts as libcurl's read callback takes them: owned array of
// owned names, ".host" when subdomains are covered.
GPtrArray *kx_net_hsts_entries(void);
// Records a Strict-Transport-Security answer of `host` in the HSTS file:
// `max_age` seconds (0 removes the host), `subdomains` 1 for a leading ".".
void kx_net_hsts_note(const char *host, int64_t max_age, int subdomains);
// Under the state-file lock, sets (or with remove[i] 1 deletes) the entry
// of each of the `count` lines in the state file at `path` and writes the
// file when that changed it. Returns 1, or 0 when the file could not be
// read (it is then not written over) or written, with *why (when given)
// set to owned text saying why.
int kx_state_file_apply(kx_state_file_kind kind, const char *path, const char *const *lines,
                        const int *remove, size_t count, char **why);
// Writes a state file whole (temporary name and rename, 0600) through any
// symbolic link, which stays; a removed folder is made again (0700).
// Returns 1, or 0 with *error set.
int kx_state_file_write(const char *path, const char *text, size_t length, GError **error);
// 1 the first time `what` (a fixed word: "read", "write") is asked about
// `path` since the network started, else 0: a file the browser cannot read
// or write is named once.
int kx_state_name_once(const char *what, const char *path);
// The count a state file's first line gives: the line is `title`, then
// ", N noun" (the number of entry lines that follow). Returns N; -1 when
// the line is not `title` or is `title` alone (a file written before files
// said their size); -2 when it is `title` followed by anything else.
long kx_state_header_count(const char *line, size_t length, const char *title);
// The HSTS file's first line, before its count.
#define KX_HSTS_TITLE "# HSTS records: host (a leading \".\" covers subdomains) and expiry"

// Takes one of the six transfer places of `origin` (lower-cased), waiting
// in 250 ms steps. Returns 1 when taken, 0 when `cancellable` was cancelled
// or a shutdown began while waiting (no place taken).
int kx_net_take_origin_slot(const char *origin, GCancellable *cancellable);
// Destroys the table of transfer places (network shutdown).
void kx_net_origin_table_free(void);

// Writes one line to the debug log at level net, with any proxy password
// masked. Any thread.
void kx_net_log(const char *category, const char *format, ...) G_GNUC_PRINTF(2, 3);

// What the header callback of a transfer keeps of the response header
// lines (fetch.cpp). The caller points the slots at the response fields
// they fill and frees every string it set.
struct kx_header_capture {
  char **slots[6];  // content type, disposition, CSP, X-Frame-Options, ACAO, Refresh
  // Access-Control-Allow-Credentials, or NULL when not asked for. This and
  // ACAO belong to the last response only: each status line clears them, so
  // that a redirect's answer never opens the final one.
  char **allow_credentials;
  char *etag, *last_modified, *cache_control, *expires;
  char *location;  // Location of the last response, cleared by each status line
  GString *raw;    // the lines of the last response but its cookies (made by the caller)
  int saw_set_cookie;
  // The transfer's cookie table's copy of its jar, or NULL, and whether a
  // Set-Cookie came since the table last went to the jar.
  kx_cookie_copy *cookies;
  int cookies_pending;
  CURL *curl;    // the transfer's handle, for the URL of the current hop
  int insecure;  // the certificate was not verified: no HSTS record is taken
};
// The header callback of every transfer: one line as libcurl hands it
// (status line, "Name: value" with its line end, or the blank line), taken
// into the capture `data`; a Strict-Transport-Security line of a verified
// https hop is noted in the HSTS file at once, and at the end of a header
// that set cookies the transfer's cookie table goes to its jar. Returns the
// bytes taken.
size_t kx_net_header_line(char *line, size_t size, size_t count, void *data);

// What a CORS preflight's answer says; only its final response counts
// (each status line empties it). Owned strings, freed by the caller.
struct kx_preflight_capture {
  char *allow_origin, *allow_methods, *allow_headers, *allow_credentials;
};
// The header callback of a preflight: repeated Access-Control-Allow lines
// are joined into one comma list. Returns the bytes taken.
size_t kx_net_preflight_header_line(char *line, size_t size, size_t count, void *data);

// Answers about:, data: and file: URLs into `response` (status, final URL,
// type, body, error). Returns 1 when answered, 0 when the URL takes the
// network road (any other scheme, a data: URL without a comma).
int kx_fetch_local(const char *url, const char *initiator, kx_response *response);
// The exhaustion error text for `mib` MiB. Returns owned.
char *kx_net_exhaust_message(uint64_t mib);

// Expiry time (Unix seconds) of a response stored at `now` from its
// Cache-Control and Expires values: -1 for "do not store", 0 for "always
// stale".
int64_t kx_cache_freshness(const char *cache_control, const char *expires, int64_t now);
// Bytes of all entries the cache accounts for.
int64_t kx_cache_total_bytes(void);

// The whole content of the first file of the NULL-terminated list (paths
// relative to the executable's folder) that can be read; its size goes to
// *length when given. Returns owned, or NULL.
char *kx_about_read_first(const char *const *paths, size_t *length);

// Time a WebSocket handshake may take before it fails (default 15000 ms;
// 0 or less restores it).
void kx_ws_set_handshake_timeout_ms(int ms);
// WebSocket worker threads still running.
int kx_ws_workers_running(void);
// Network shutdown: stops every WebSocket worker (its connection is dropped
// and its socket closes with 1006) and joins its thread; until
// kx_ws_workers_resume a new socket fails at once without connecting.
void kx_ws_workers_stop(void);
// Lets sockets connect again (kx_net_init).
void kx_ws_workers_resume(void);

// CORS preflight rules (cors.cpp), for requests a page script makes in
// CORS mode (KX_REQUEST_CORS); the safelists are in kx_net.h.
// The method as a preflight asks for it: DELETE, GET, HEAD, OPTIONS, POST
// and PUT in upper case whatever case they were written in, any other
// method as written (NULL or "" give "GET"). Borrows or returns a constant.
const char *kx_cors_method_normalized(const char *method);
// 1 when a Content-Type value is one a form could send (NULL: no type).
int kx_cors_content_type_is_safelisted(const char *value);
// Whether a preflight answered with `status` and these Access-Control-Allow
// values (each may be NULL) lets a page of `origin` (its serialisation, or
// "null") send `method` (normalized as above, then matched in its own
// letter case) with the headers `unsafe_names` (as made above). For a
// request with credentials (`credentials` 1) a "*" allows nothing.
// Returns 1, or 0 with *why set to owned text saying what was refused.
int kx_cors_preflight_allows(long status, const char *allow_origin, const char *allow_methods,
                             const char *allow_headers, const char *origin, const char *method,
                             const char *unsafe_names, int credentials, char **why);
