// Private to the Web API library: helpers shared between its files.
#pragma once

#include "net/kx_net.h"
#include "script/context_record.h"
#include "webapi/kx_webapi.h"

// ---------------------------------------------------------------------------
// Performance timeline, codecs, crypto, structured clone and URL objects
// (win_perf.cpp, win_codecs.cpp, win_url.cpp)
// ---------------------------------------------------------------------------
// One performance entry of the page's timeline (and of an observer's
// pending list). Free with kx_perf_entry_free (NULL does nothing).
struct kx_perf_entry {
  char *name;        // owned
  char *entry_type;  // owned
  double start_time; // ms since the context's creation
  double duration;   // ms
};
void kx_perf_entry_free(kx_perf_entry *entry);
// A plain object {name, entryType, startTime, duration} (a new reference).
JSValue kx_perf_entry_to_js(JSContext *ctx, const kx_perf_entry *entry);
// Queues the PerformanceObserver delivery job unless one is queued already.
void kx_perf_schedule_drain(kx_js *js);
// One PerformanceObserver (win_perf.cpp).
struct kx_perf_observer;

void js_install_performance(kx_js *js, JSContext *ctx, JSValueConst global);
// PerformanceObserver (the host installs its other observers at this step).
void js_install_observers(kx_js *js, JSContext *ctx, JSValueConst global);
void js_install_crypto_base64(kx_js *js, JSContext *ctx, JSValueConst global);
void js_install_url(kx_js *js, JSContext *ctx, JSValueConst global);
void js_install_url_search_params(kx_js *js, JSContext *ctx, JSValueConst global);
void js_install_text_codecs(kx_js *js, JSContext *ctx, JSValueConst global);
void js_install_structured_clone(kx_js *js, JSContext *ctx, JSValueConst global);
void js_install_crypto_subtle(kx_js *js, JSContext *ctx, JSValueConst global);
// Frees the performance entries and observers.
void js_win_perf_teardown(kx_js *js);

// ---------------------------------------------------------------------------
// Storage objects (storage.cpp)
// ---------------------------------------------------------------------------
// Defines the engine class "Storage" (once per process, before contexts
// are made); installs its prototype and localStorage and sessionStorage
// over the context's two tables.
void js_storage_class_define(void);
void js_install_storage(kx_js *js, JSContext *ctx, JSValueConst global);

// ---------------------------------------------------------------------------
// Window members (window.cpp, history.cpp, navigator.cpp, channels.cpp,
// audio.cpp), one installer per step
// ---------------------------------------------------------------------------
void js_install_window_methods(kx_js *js, JSContext *ctx, JSValueConst global);
void js_install_get_selection(kx_js *js, JSContext *ctx, JSValueConst global);
void js_install_idle_callbacks(kx_js *js, JSContext *ctx, JSValueConst global);
void js_install_queue_microtask(kx_js *js, JSContext *ctx, JSValueConst global);
void js_install_report_error(kx_js *js, JSContext *ctx, JSValueConst global);
void js_install_history(kx_js *js, JSContext *ctx, JSValueConst global);
void js_install_navigator_members(kx_js *js, JSContext *ctx, JSValueConst global);
void js_install_caches(kx_js *js, JSContext *ctx, JSValueConst global);
void js_install_notification(kx_js *js, JSContext *ctx, JSValueConst global);
void js_install_channels(kx_js *js, JSContext *ctx, JSValueConst global);
void js_install_audio(kx_js *js, JSContext *ctx, JSValueConst global);

// ---------------------------------------------------------------------------
// Networked Web APIs (net_*.cpp)
// ---------------------------------------------------------------------------
// Networked Web APIs, one call per installation step: fetch;
// navigator.sendBeacon; AbortSignal; Response, Request and FileReader;
// WebSocket.
void js_install_fetch(kx_js *js, JSContext *ctx, JSValueConst global);
void js_install_send_beacon(kx_js *js, JSContext *ctx, JSValueConst global);
void js_install_abort_signal(kx_js *js, JSContext *ctx, JSValueConst global);
void js_install_body_ctors(kx_js *js, JSContext *ctx, JSValueConst global);
void js_install_websocket_path2d(kx_js *js, JSContext *ctx, JSValueConst global);
// Teardown of what these keep in the context: in-flight fetches and sends
// are detached (their completions only free), sockets closed and released,
// pending reads and timers removed, the blob registry and the support
// functions freed.
void js_webapi_teardown(kx_js *js);
void js_fetch_teardown(kx_js *js);
void js_xhr_teardown(kx_js *js);
void js_ws_teardown(kx_js *js);
void js_abort_teardown(kx_js *js);
// URL.createObjectURL/revokeObjectURL on the URL constructor (when it is an
// object), XMLHttpRequest, FormData and AbortController, at their step.
void js_install_blob_urls(JSContext *ctx, JSValueConst global);
void js_install_form_data(JSContext *ctx, JSValueConst global);
void js_install_xhr(JSContext *ctx, JSValueConst global);
void js_install_abort_controller(JSContext *ctx, JSValueConst global);

// The connect rule of the page's content security policy, which every
// request a script makes passes the same way (fetch, XMLHttpRequest,
// sendBeacon, WebSocket; net_fetch.cpp): 1 when `url` may be reached from
// the page at `page_url`; 0, after the block is logged, when it may not.
int js_connect_allowed(kx_js *js, const char *url, const char *page_url);

// Shared helpers of these files (net_body.cpp).
// Request body bytes of a value: strings (UTF-8) and buffers up to 32 MiB,
// Blobs (bytes under KX_JS_KEY_BLOB_BYTES); NULL for anything else. Returns owned (g_free),
// NUL-terminated beyond *length.
char *js_body_bytes(JSContext *ctx, JSValueConst value, size_t *length);
// The bytes of a Blob (KX_JS_KEY_BLOB_BYTES), else the value's text. Returns
// owned (g_free), never NULL.
char *js_blob_bytes(JSContext *ctx, JSValueConst value, size_t *length);
int js_value_is_form_data(JSContext *ctx, JSValueConst value);
int js_value_is_url_search_params(JSContext *ctx, JSValueConst value);
// Multipart body of a FormData-like value; *content_type (owned) gets
// "multipart/form-data; boundary=...". Returns owned (g_free).
char *js_form_data_serialize(JSContext *ctx, JSValueConst value, size_t *length,
                             char **content_type);
// The text of a URLSearchParams-like value's toString. Returns owned.
char *js_usp_serialize(JSContext *ctx, JSValueConst value, size_t *length);
int js_header_name_is_token(const char *name);
int js_header_name_is_forbidden(const char *name);
// The mode and credentials mode of a request: the members of `init` (an
// object, or undefined) over those of a Request given as `input` (whose
// words are taken only when valid); "cors" and "same-origin" when neither
// names one. Returns 1, or 0 with a TypeError thrown for an init's mode
// "navigate" or a word the Fetch rules do not know.
int js_request_modes(JSContext *ctx, JSValueConst input, JSValueConst init,
                     kx_request_mode *mode, kx_request_credentials *credentials);
// The word of a mode ("cors", "no-cors", "same-origin", "navigate") and of a
// credentials mode ("omit", "same-origin", "include").
const char *js_request_mode_name(kx_request_mode mode);
const char *js_request_credentials_name(kx_request_credentials credentials);
const char *js_http_status_text(uint32_t status);
// Adds the body readers of "<body-consumer>" to `object`.
void js_attach_body_consumers(kx_js *js, JSContext *ctx, JSValueConst object);
// A `headers` value: new Headers(init) when the global constructor exists,
// else a plain object (with the own members of `init` when it is an object).
JSValue js_make_headers(JSContext *ctx, JSValueConst init);
// The registered bytes and type of a blob URL (borrowed), or 0.
int js_blob_lookup(kx_js *js, const char *url, const GByteArray **bytes, const char **type);
// A new plain signal object (not aborted unless `aborted`; an aborted one
// without a reason gets an AbortError).
JSValue js_make_abort_signal(JSContext *ctx, int aborted, JSValueConst reason);
// A new error named "AbortError" with `message`: a DOMException when the
// global constructor makes one, else an Error (net_abort.cpp).
JSValue js_abort_error(JSContext *ctx, const char *message);
// A new DOMException named `name` with `message` (an Error of that name
// when the global constructor makes none) (net_abort.cpp).
JSValue js_dom_exception(JSContext *ctx, const char *name, const char *message);
// Runs the "<formdata>" finishing function on a FormData object.
void js_finish_form_data(kx_js *js, JSContext *ctx, JSValueConst object);
// Request body of a value: FormData and URLSearchParams shapes (with their
// content types), strings (with `text_type` when no type is set yet),
// buffers and Blob-like objects (with their `type`). *content_type is
// owned and replaced only when the value brings a type. Returns owned
// (g_free) or NULL when the value gives no body.
char *js_request_body_of(JSContext *ctx, JSValueConst data, size_t *length, char **content_type,
                         const char *text_type);
// The bytes of an ArrayBuffer or of any view (typed array, DataView),
// borrowed from the buffer (which `value` keeps alive); NULL when the value
// is neither (crypto.cpp).
const uint8_t *js_buffer_source_bytes(JSContext *ctx, JSValueConst value, size_t *length);
// new Blob([bytes], {type}) through the page's Blob constructor (`type`
// only when non-empty); null when there is none or it throws (net_body.cpp).
JSValue js_make_blob(JSContext *ctx, const void *bytes, size_t length, const char *type);
// A string from UTF-8 bytes (invalid sequences replaced).
JSValue js_string_from_bytes(JSContext *ctx, const char *bytes, size_t length);
// The value's text as UTF-8 with every lone surrogate made U+FFFD (a
// scalar-value string), NUL-terminated beyond *length (which may be NULL).
// Returns owned (g_free), or NULL with the conversion's exception pending
// (text_codecs.cpp).
char *js_usv_dup(JSContext *ctx, JSValueConst value, size_t *length);
// A string of one character per byte, U+0000 to U+00FF (crypto.cpp).
JSValue js_latin1_string(JSContext *ctx, const uint8_t *bytes, size_t length);

// ---------------------------------------------------------------------------
// IndexedDB storage (idb.cpp)
// ---------------------------------------------------------------------------
// One open database file (idb.cpp).
struct kx_idb_db;
// Defines the hidden backend object `__kx_idb` on `global` (configurable,
// neither writable nor enumerable); the document install calls it for every
// document, before the polyfill bundle takes the object.
void kx_idb_install(kx_js *js, JSContext *ctx, JSValueConst global);
// How many requests one transaction of the API may hold waiting (the
// backend's `maxWaiting`, read by the API script when it loads): 200,000
// unless a test has set fewer; `count` < 1 restores that.
void kx_idb_set_max_waiting(int32_t count);
// Rolls back and closes the connections of open transactions and removes
// the context's temporary folder of opaque documents' databases. Afterwards
// the context opens no database and queues no task (the promise reactions
// its freeing still runs get errors).
void kx_idb_teardown(kx_js *js);
// The folder of the context's storage partition (made 0700 when missing),
// or NULL without a partition or after teardown. Returns owned.
char *kx_idb_partition_dir(kx_js *js);
// The database file of `name` in that folder, or NULL for an empty name or
// no folder. Returns owned.
char *kx_idb_path_for_name(kx_js *js, const char *name);
// Opens and sets up the database `name`; NULL on any failure (logged).
kx_idb_db *kx_idb_open_db(kx_js *js, const char *name);
void kx_idb_db_close(kx_idb_db *h);
// The value of one meta row (owned), or NULL.
char *kx_idb_get_meta(kx_idb_db *h, const char *key);
// The SQL of the backend's prepared statement `which` (0 up), NULL past the
// last: for tests that read their query plans.
const char *kx_idb_statement_sql(int which);
// How many times the process has checked a database file whole (SQLite's
// integrity check), for tests.
int64_t kx_idb_whole_checks(void);
// The description object {name, version, stores} of the open database;
// `name` (NULL: the stored one) is also stored when none is yet.
JSValue kx_idb_info_for(JSContext *ctx, kx_idb_db *h, const char *name);
