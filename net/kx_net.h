// Public interface of the networking library (kx_net): network set-up,
// proxies, cookie jars, HSTS records, transfer places, the request routine
// and the request queue with its asynchronous and blocking entry points. It includes the URL helpers (url/kx_url.h) so that callers need
// one header.
//
// Ownership words as in core/kx_core.h: "returns owned" means the caller
// frees the result (g_free for plain strings); "borrows" means the callee
// keeps no reference beyond the call.
#pragma once

#include <gio/gio.h>
#include <glib.h>
#include <stddef.h>
#include <stdint.h>

#include "url/kx_url.h"

// ---------------------------------------------------------------------------
// Set-up and shutdown
// ---------------------------------------------------------------------------

// Start-up, once, on the main thread, after the configuration and before
// the first request: CA bundle and the state file paths (HSTS, Alt-Svc,
// cookie directory). libcurl's global state, the share handle (DNS cache
// and TLS sessions), the list of content encodings and the TLS warm-up
// thread are made on the first transfer that needs them.
void kx_net_init(void);
// Shutdown, once, after the last request: stops every running transfer and
// WebSocket connection and waits for their threads, joins the warm-up
// thread and releases everything kx_net_init made, the HSTS table and the
// table of transfer places. kx_net_init may be called again afterwards.
void kx_net_shutdown(void);

// Borrowed comma list of the content codings libcurl can decode ("gzip,
// deflate, br"); "" before kx_net_init.
const char *kx_net_supported_encodings(void);
// Borrowed CA bundle file (from CURL_CA_BUNDLE, else SSL_CERT_FILE when
// CURL_CA_BUNDLE is not set at all), or NULL when libcurl's own default
// applies.
const char *kx_net_ca_bundle(void);

// libcurl share-handle lock callbacks: one mutex per lock-data kind 0..7;
// other kinds are ignored.
void kx_share_lock(void *handle, int data, int access, void *user_data);
void kx_share_unlock(void *handle, int data, void *user_data);

// ---------------------------------------------------------------------------
// Proxies
// ---------------------------------------------------------------------------

// Stores a copy of the --proxy= value; NULL or "" clears it. Main thread,
// before any request.
void kx_net_set_proxy_override(const char *proxy);
// The proxy a request for `url` uses: the override, else https_proxy for an
// https URL, else http_proxy; NULL for none. Returns owned (g_free).
char *kx_net_pick_configured_proxy(const char *url);
// Proxy of `url` for display, password masked; "" when direct. Returns owned.
char *kx_net_effective_proxy_for(const char *url);
// Returns owned copy of `text` with every appearance of the password of
// `proxy` (and the proxy URL itself) replaced by its masked form, so that
// no log line shows a proxy password. NULL text gives NULL.
char *kx_net_mask_proxy_in(const char *text, const char *proxy);

// ---------------------------------------------------------------------------
// Cookie jars and HSTS
// ---------------------------------------------------------------------------

// Jar file of a top site (site key; NULL or "" mean "default"): the first
// 32 hex digits of its SHA-256 and ".txt" in the cookie directory, which is
// created on first use. Returns owned (g_free).
char *kx_net_cookie_path_for_partition(const char *site_key);
// document.cookie of a document at `url` whose page is `page` (the
// document its requests name as their initiator; NULL: `url` is a
// top-level document itself): the name=value pairs, joined by "; ", of the
// cookies of the jar the page's requests use (the page's site's), at this
// moment, that a request to `url` would carry, HttpOnly cookies never and
// Secure ones only for an https URL; longer paths first. Only http(s)
// documents of http(s) pages have cookies, and none where the cookie
// policy gives `url` none there. Returns owned, or NULL when there is
// nothing to show. Any thread.
char *kx_net_script_cookies(const char *url, const char *page);
// kx_net_script_cookies(url, NULL).
char *kx_net_cookies_for_js(const char *url);
// document.cookie = `text` for that document: the cookie line (name=value
// with Expires, Max-Age, Domain, Path, Secure; SameSite and Partitioned
// are taken and keep nothing, as for an answer's cookie) is stored in the
// same jar at once, as an answer from `url` would set it: the next request
// carries it and the file keeps it from the next batch write on; an
// expiry in the past deletes the cookie. A line of more than 4096 bytes,
// without "=" in its first part or with an empty name, an HttpOnly
// cookie, a Secure one from a page that is not https, a cookie that would
// replace an HttpOnly one, and any the cookie policy forbids (as it would
// drop the answer's) are dropped. Returns 1 when taken, else 0.
int kx_net_script_set_cookie(const char *url, const char *page, const char *text);
// 1 when the host (or a parent domain recorded with its subdomains) has an
// HSTS record, else 0.
int kx_net_hsts_should_upgrade(const char *host);
// Returns owned "https://" form of an "http://" URL of an HSTS-known host,
// else NULL.
char *kx_net_hsts_upgrade(const char *url);
// Borrowed paths of the state files; NULL before they are made.
const char *kx_net_hsts_path(void);
const char *kx_net_altsvc_path(void);

// ---------------------------------------------------------------------------
// Transfer places
// ---------------------------------------------------------------------------

// Gives back one transfer place of an origin (compared lower-cased); NULL
// or "" does nothing.
void kx_net_release_origin_slot(const char *origin);
// Number of transfers of an origin now holding a place.
int kx_net_origin_slots_in_use(const char *origin);

// ---------------------------------------------------------------------------
// Request routine
// ---------------------------------------------------------------------------

// Result of one request; owned by the caller, freed with kx_response_free.
struct kx_response {
  int64_t status;  // HTTP status; 200 for answered about:, data:, file:; 0 when refused or nothing came
  char *final_url;  // URL after redirects; never NULL in a returned record
  char *content_type;
  char *content_disposition;
  char *content_security_policy;
  char *x_frame_options;
  char *access_control_allow_origin;
  char *refresh;
  char *raw_headers;  // last response's header lines without status and Set-Cookie lines
  GByteArray *body;   // never NULL in a returned record
  char *error;        // NULL on success; HTTP error statuses are not errors
  char *warning;      // set only after the insecure-TLS retry
  int32_t redirect_count;
  int32_t left_origin;  // 1 when a redirect took the chain to another origin than
                        // the first URL's, also when a later one came back
  char *access_control_allow_credentials;  // of the last response only, like
                                           // access_control_allow_origin
  int32_t tainted_origin;  // 1 when the chain went from another origin on to a
                           // third: the request no longer spoke for its page
                           // (its Origin was "null")
  int32_t credentials;     // 1 when the last hop was sent with credentials
                           // (cookies, HTTP authentication) allowed
};

void kx_response_free(kx_response *response);  // NULL does nothing

// What a response's redirect chain says, worked out once by the routine
// (net/response.cpp). Frames, images, sheets, scripts, fetch,
// XMLHttpRequest and navigations ask these instead of comparing the URLs
// they saw. NULL responses give NULL or 0.
//
// The URL the answer came from after every redirect (borrowed): a
// document loaded from it has this URL and its origin.
const char *kx_response_url(const kx_response *r);
// 1 when a hop went to another origin than the first URL's, also when the
// chain came back.
int kx_response_left_origin(const kx_response *r);
// 1 when the last hop went with credentials allowed.
int kx_response_credentialed(const kx_response *r);
// 1 when every URL of the chain has the origin of `page_url`.
int kx_response_same_origin(const kx_response *r, const char *page_url);
// 1 when a page at `page_url` may read the answer of a request it made: a
// data:, blob: or about: answer; one whose chain stayed on the page's
// origin; else one whose Access-Control-Allow-Origin names the origin the
// request spoke for (the page's, "null" once the chain went on from another
// origin to a third) or is "*", where a request with credentials needs the
// origin exactly and Access-Control-Allow-Credentials: true.
int kx_response_readable(const kx_response *r, const char *page_url);
// Returns owned (kx_response_free), or NULL for NULL: a copy of the
// response's chain facts (status, final URL, redirects, left and tainted
// origin, credentials) without its body or other headers, for a consumer
// that decides later what a page may read (images, posters). With `cors`
// (the request was made in CORS mode) the Access-Control-Allow-Origin and
// -Credentials answers are kept; without, they are left out: a no-cors
// answer is opened by nothing, and the copy is readable only where its
// chain stayed on the page's origin.
kx_response *kx_response_chain_facts(const kx_response *r, int cors);

// Byte cap of every body: data, file and network.
#define KX_NET_BODY_CAP ((uint64_t)64 * 1024 * 1024)

// Decodes a data: URL into `out` (appended) under `cap` bytes. Returns 1
// when decoded, 0 otherwise; a Base64 body is percent-decoded first, as any
// data: body is. *media_type receives owned text (g_free) once
// the header is read ("text/plain;charset=UTF-8" when empty), NULL when the
// URL has no comma; *overflow is set to 1 when the cap was hit. Either out
// pointer may be NULL.
int kx_data_url_decode(const char *url, GByteArray *out, uint64_t cap, char **media_type,
                       int *overflow);

// Lets non-network initiators (such as about: pages of a headless run) load
// file: URLs. Pages of http(s) origins can never read local files.
void kx_net_set_allow_file_urls(int allow);

// Transfer time limit used when a caller passes 0 (hosts that get the phone
// identity of kx_mobile_force_host get 60 seconds instead).
#define KX_NET_DEFAULT_TIMEOUT_SECONDS 30

// What a request is, beside its URL and the header lines it sends: who
// asks, how another origin takes part, whether credentials go along, what
// the answer is for, and the method and body. Every request call takes it
// as one record; a NULL record is a GET of the user's own navigation.

// How the request treats other origins.
enum kx_request_mode : int32_t {
  // A sub-resource (image, classic script, sheet, frame, beacon): sent as a
  // form or a tag could send it; another origin's answer stays opaque to
  // the page.
  KX_REQUEST_NO_CORS = 0,
  // A page script's request (fetch, XMLHttpRequest, a module, an element
  // with crossorigin): a hop to another origin than the initiator's that a
  // form could not make waits for that origin's OPTIONS preflight, and the
  // answer opens to the page only by its Access-Control-Allow-Origin.
  KX_REQUEST_CORS = 1,
  // A top-level document that the initiator's page started (a link, a
  // form, a script, a refresh). A request without an initiator is the
  // user's own navigation whatever its mode says.
  KX_REQUEST_NAVIGATE = 2,
  // A page script's request that never leaves the initiator's origin: a
  // hop (the first or a redirect's) to another origin is refused before
  // it is sent.
  KX_REQUEST_SAME_ORIGIN = 3,
};

// Whether credentials (cookies, HTTP authentication, the URL's user name
// and password) go along, hop by hop.
enum kx_request_credentials : int32_t {
  KX_CREDENTIALS_DEFAULT = 0,  // "same-origin" in CORS and same-origin mode, "include" in any other
  KX_CREDENTIALS_OMIT = 1,     // at no hop
  KX_CREDENTIALS_SAME_ORIGIN = 2,  // while every URL of the chain has the initiator's origin
  KX_CREDENTIALS_INCLUDE = 3,      // at every hop
};

// What the answer is for: the request's Sec-Fetch-Dest.
enum kx_request_destination : int32_t {
  KX_DEST_DEFAULT = 0,  // "document" for a navigation, "empty" for any other request
  KX_DEST_EMPTY = 1,
  KX_DEST_DOCUMENT = 2,
  KX_DEST_IMAGE = 3,
  KX_DEST_SCRIPT = 4,
  KX_DEST_STYLE = 5,
};

// The referrer policy a request carries; KX_REFERRER_DEFAULT leaves the
// referer_policy setting.
enum kx_referrer_policy : int32_t {
  KX_REFERRER_DEFAULT = 0,
  KX_REFERRER_NO_REFERRER = 1,
  KX_REFERRER_NO_REFERRER_WHEN_DOWNGRADE = 2,
  KX_REFERRER_ORIGIN = 3,
  KX_REFERRER_ORIGIN_WHEN_CROSS_ORIGIN = 4,
  KX_REFERRER_SAME_ORIGIN = 5,
  KX_REFERRER_STRICT_ORIGIN = 6,
  KX_REFERRER_STRICT_ORIGIN_WHEN_CROSS_ORIGIN = 7,
  KX_REFERRER_UNSAFE_URL = 8,
};

// The policy named `name` ("no-referrer", ..., "unsafe-url", in any letter
// case); KX_REFERRER_DEFAULT for NULL, "" or an unknown name.
kx_referrer_policy kx_referrer_policy_from_name(const char *name);

struct kx_request {
  // URL of the page asking (borrowed), NULL for a navigation the user
  // chose. The initiator limits what may be loaded (never a local file
  // from a remote page) and gives the Referer, Origin and Sec-Fetch-Site.
  const char *initiator = nullptr;
  kx_request_mode mode = KX_REQUEST_NO_CORS;
  kx_request_credentials credentials = KX_CREDENTIALS_DEFAULT;
  kx_request_destination destination = KX_DEST_DEFAULT;
  kx_referrer_policy referrer_policy = KX_REFERRER_DEFAULT;
  const char *method = nullptr;  // NULL, "" or "GET" for GET
  // Request body, sent with every method but GET and HEAD (a POST always
  // carries one, empty when none is given, typed
  // "application/x-www-form-urlencoded" when no type is); a header line
  // "Content-Type:" of the caller's is the one type sent.
  const void *body = nullptr;
  size_t body_length = 0;
  const char *content_type = nullptr;
};

// What a form could send too, so that no other origin is asked first
// (cors.cpp): 1 for GET, HEAD and POST (NULL or "" mean GET), in any
// letter case.
int kx_cors_method_is_safelisted(const char *method);
// The lower-cased names of the "Name: value" lines (NULL-terminated) that
// are not CORS-safelisted, sorted, without repeats, joined by ","; "" when
// all are. Returns owned.
char *kx_cors_unsafe_header_names(const char *const *lines);

// The one request routine; blocking, any thread.
//   url: required. request: the record above, borrowed (NULL: a GET of the
//   user's own navigation). header_lines: NULL-terminated complete "Name:
//   value" lines to send, or NULL; malformed lines are never sent, and a
//   caller's Accept line replaces the routine's own.
//   A top-level document (no initiator, or mode KX_REQUEST_NAVIGATE) is
//   partitioned and gets cookies as its own site's (each hop its own URL's
//   site's; a hop of a method other than GET or HEAD to another site than
//   the initiator's none), is sent as a navigation (Sec-Fetch-Mode
//   "navigate", Sec-Fetch-Dest "document") and carries no Origin for GET
//   (the initiator's for another method); the initiator of a page-started
//   one still limits what may be loaded and gives the Referer and
//   Sec-Fetch-Site.
//   In same-origin mode a hop to another origin than the initiator's (or
//   any hop, for an empty initiator) is refused before it is sent: `error`
//   "Request of mode same-origin refused at another origin", status 0 and
//   no body.
//   In CORS mode, before each hop to another origin than the initiator's
//   that a form could not make (another method than GET, HEAD or POST, a
//   header or body type outside the CORS safelist) an OPTIONS preflight
//   asks that origin, and when it does not agree the request ends there
//   with `error` "CORS preflight refused by <origin>: ..." (or "CORS
//   preflight failed: ..."), status 0 and no body. Such a request is also
//   refused, before anything is sent, at a hop (the first or a redirect's)
//   whose URL carries a user name or password for another origin than the
//   initiator's. With credentials "include" a preflight answer's "*"
//   (origin, methods or headers) allows nothing and a preflight must
//   answer Access-Control-Allow-Credentials: true.
//   A hop with credentials uses a cookie jar: a top-level document's hop
//   that of its own URL's site, any other request's that of the
//   initiator's site (when the cookie policy lets the hop's URL have
//   cookies there). A hop without credentials sends no cookies, keeps none
//   and sends no user name or password of its URL.
//   Only http: and https: URLs go to the network; any other text, one
//   without a scheme included, fails with `error` set and is never sent.
//   Redirects are followed hop by hop; each hop gets the Referer, Origin
//   and Sec-Fetch-Site of its own URL.
//   timeout_seconds: transfer time limit, 0 for the default, clamped to 1..60.
// Hosts of kx_mobile_force_host get the phone identity: its user agent, no
// client hints and a default time limit of 60 seconds.
// Returns owned response (kx_response_free); failures are a response with
// `error` set. Returns NULL with *error set only when cancelled ("fetch
// cancelled", G_IO_ERROR_CANCELLED) or when no transfer handle can be made
// ("curl_easy_init failed", domain "kx-net-error", code 1).
kx_response *kx_fetch_sync(const char *url, const kx_request *request,
                           const char *const *header_lines, int timeout_seconds,
                           GCancellable *cancellable, GError **error);

// ---------------------------------------------------------------------------
// HTTP disk cache (net/cache.cpp)
// ---------------------------------------------------------------------------
// Successful GET responses of http(s) URLs, kept in "kestrava/cache" of the
// user cache folder (mode 0700, files 0600), one entry per URL and partition
// key. Every call may run on any thread; all are no-ops before kx_cache_init,
// after kx_cache_shutdown and when the cache_enabled setting was off at init.

// One entry as read; returns owned by kx_cache_get (free with
// kx_cache_entry_free). Strings may be NULL except final_url.
struct kx_cache_entry {
  char *final_url;
  int64_t status;
  char *content_type;
  char *cors_allow_origin;
  char *content_disposition;
  char *content_security_policy;
  char *x_frame_options;
  char *refresh;
  char *etag;
  char *last_modified;
  int64_t expires_at;  // Unix seconds after which the entry is stale; 0: always stale
  int64_t fetched_at;  // Unix seconds of the store or last refresh
  // The answer's Vary ("" when it had none), or NULL for an entry stored
  // by a version that did not keep it: then nobody knows what it varies on.
  char *vary;
  // SHA-256 (hex) of the request's values of the headers Vary names, as
  // they were when the answer was stored; NULL without a Vary.
  char *vary_check;
  GByteArray *body;
};

// Start-up (main thread, after the configuration): creates the folder,
// sets the modes, reads the index of entries and removes entries unused for
// 30 days and halves of entries.
void kx_cache_init(void);
void kx_cache_shutdown(void);
// The entry of `url` (with `partition_key`, NULL meaning "") with its body,
// or NULL. A damaged, truncated or mismatched pair is removed and is a miss.
// Returns owned (free with kx_cache_entry_free).
kx_cache_entry *kx_cache_get(const char *url, const char *partition_key);
void kx_cache_entry_free(kx_cache_entry *entry);  // NULL does nothing
// 1 while the entry's expiry time lies ahead, else 0 (0 for NULL).
int kx_cache_is_fresh(const kx_cache_entry *entry);
// 1 when the entry's answer was made for a request like the one that
// sends `request_lines` ("Name: value" lines, NULL-terminated; names
// compared without case, repeated names joined with ", "): an answer
// without Vary always; one with Vary only when each header it names has
// the value (or the absence) it had when the answer was stored. Never for
// "Vary: *", nor for an entry that does not say what it varies on (stored
// by an older version): such an entry may only be validated. 0 for NULL.
int kx_cache_vary_matches(const kx_cache_entry *entry, const char *const *request_lines);
// May store `response` (borrowed: status, final URL, the captured header
// fields and the body) for `url`, deciding from the status, Cache-Control
// and Expires. `vary` is the answer's Vary (NULL or "" for none) and
// `request_lines` the request's header lines, of which the values Vary
// names are kept (as a digest) with the entry; an answer with "Vary: *" is
// never stored. An entry stored over the cache_cap_mb cap evicts the least
// recently used entries.
void kx_cache_put(const char *url, const char *partition_key, const kx_response *response,
                  const char *etag, const char *last_modified, const char *cache_control,
                  const char *expires, const char *vary, const char *const *request_lines);
// After a 304 answer to a request that sent `request_lines`: extends the
// entry's expiry from the 304's Cache-Control and Expires when that is
// later than the stored one; the entry then keeps the 304's `vary` and
// that request's values (an entry that varies on "*" is removed instead).
void kx_cache_promote_304(const char *url, const char *partition_key, const char *cache_control,
                          const char *expires, const char *vary,
                          const char *const *request_lines);
// Deletes every entry; the folders stay.
void kx_cache_clear(void);

// ---------------------------------------------------------------------------
// About and error pages (net/about.cpp)
// ---------------------------------------------------------------------------

// Path of the running executable (borrowed, copied), which the shell knows;
// the start and licence pages read their installed files relative to its
// folder, or to "." while none is set. NULL clears it. Any thread.
void kx_net_set_self_exe(const char *path);
// The HTML of about:start with the logo embedded as a data URL. Returns owned.
char *kx_about_start_page(void);
// The HTML of about:license with the installed licence text escaped.
// Returns owned.
char *kx_about_license_page(void);
// The complete HTML of the error page for a request of `url` (may be NULL)
// that failed with `error` (NULL or "" to classify by `status` instead).
// Every outside text is escaped. Returns owned.
char *kx_build_error_page(const char *url, int64_t status, const char *error);

// ---------------------------------------------------------------------------
// Content security policy (net/csp.cpp)
// ---------------------------------------------------------------------------
// A policy is parsed from a page's Content-Security-Policy value and then
// only read; queries run on the thread that owns the page. A NULL policy
// allows everything. Queries never log; callers that refuse a load write
// kx_csp_log_blocked.

// Directive kinds, in the order of their names.
enum kx_csp_kind : int32_t {
  KX_CSP_DEFAULT_SRC = 0,
  KX_CSP_SCRIPT_SRC = 1,
  KX_CSP_STYLE_SRC = 2,
  KX_CSP_IMG_SRC = 3,
  KX_CSP_MEDIA_SRC = 4,
  KX_CSP_CONNECT_SRC = 5,
  KX_CSP_FONT_SRC = 6,
  KX_CSP_FRAME_SRC = 7,
  KX_CSP_CHILD_SRC = 8,
  KX_CSP_FRAME_ANCESTORS = 9,
  KX_CSP_KIND_COUNT = 10,
};

// How a script element came to be: written in the page's markup, or made
// by a script that was itself allowed to run.
enum kx_csp_script_origin : int32_t {
  KX_CSP_PARSER_INSERTED = 0,
  KX_CSP_SCRIPT_INSERTED = 1,
};

struct kx_csp_policy;

// Returns owned (free with kx_csp_free), or NULL for a NULL or empty value.
kx_csp_policy *kx_csp_parse(const char *value);
void kx_csp_free(kx_csp_policy *policy);  // NULL does nothing
// 1 when a load of `url` of `kind` is allowed for a page at `page_url`
// (which 'self' refers to), else 0. Scripts asked through these two count
// as parser-inserted.
int kx_csp_allows(const kx_csp_policy *policy, int kind, const char *url, const char *page_url);
int kx_csp_allows_with_nonce(const kx_csp_policy *policy, int kind, const char *url,
                             const char *page_url, const char *nonce);
// An external script with its element's nonce (NULL for none).
int kx_csp_script_allowed(const kx_csp_policy *policy, const char *url, const char *page_url,
                          const char *nonce, kx_csp_script_origin how);
// Inline script text (borrowed, `length` bytes) with its element's nonce.
int kx_csp_inline_script_allowed(const kx_csp_policy *policy, const char *text, size_t length,
                                 const char *nonce);
int kx_csp_inline_event_handler_allowed(const kx_csp_policy *policy);
int kx_csp_javascript_url_allowed(const kx_csp_policy *policy);
// Writes "CSP blocked: <what> <url>" to the debug log (level net,
// category "csp"); <what> names the kind ("script", "image", ...).
void kx_csp_log_blocked(int kind, const char *url);

// ---------------------------------------------------------------------------
// WebSocket client (net/websocket.cpp)
// ---------------------------------------------------------------------------
// One connection per socket, run by a "kx-ws" thread of its own. The owner
// calls these from one thread; events are delivered as idle callbacks on
// that thread's default main context, never on the worker, and never after
// kx_ws_free. The handshake sends Origin, Sec-WebSocket-Protocol and the
// built-in user agent, uses the configured proxy and CA bundle, and sends
// no cookies. An answer other than a 101 with the Sec-WebSocket-Accept of
// the key sent and "Upgrade: websocket", or one that names a subprotocol
// not asked for or any extension (none is offered), fails the connection
// with an error and close code 1006 before any message. kx_net_shutdown
// drops every connection (its socket closes with 1006, not clean) and waits
// for its worker; a socket made from then until kx_net_init fails at once
// with the error "network is shut down" and never connects.

struct kx_ws;

// Every callback is optional. Message bytes and texts are borrowed for the
// call; a text message is followed by a NUL that `length` does not count.
struct kx_ws_callbacks {
  void (*on_open)(void *user_data);
  void (*on_text)(const char *bytes, size_t length, void *user_data);
  void (*on_binary)(const guint8 *bytes, size_t length, void *user_data);
  // The last event of a socket, posted exactly once unless the owner let go.
  void (*on_close)(int code, const char *reason, int was_clean, void *user_data);
  void (*on_error)(const char *text, void *user_data);
};

enum kx_ws_state : int32_t {
  KX_WS_CONNECTING = 0,
  KX_WS_OPEN = 1,
  KX_WS_CLOSING = 2,
  KX_WS_CLOSED = 3,
};

// Largest message sent or received; a larger one received closes with 1009.
#define KX_WS_MESSAGE_CAP ((size_t)8 * 1024 * 1024)

// 1 when libcurl speaks ws: or wss:, else 0.
int kx_ws_available(void);
// Starts connecting to a "ws:" or "wss:" URL. `origin` (may be NULL) and
// the NULL-terminated `subprotocols` (may be NULL) are copied, callbacks
// copied. Returns owned (free with kx_ws_free), or NULL for a NULL URL,
// without WebSocket support or when the worker's wake-up descriptor cannot
// be made.
kx_ws *kx_ws_new(const char *url, const char *origin, const char *const *subprotocols,
                 const kx_ws_callbacks *callbacks, void *user_data);
// Queue a message (copied); messages queued while connecting go after the
// handshake. 1 when queued; 0 when closing or closed or over the cap.
int kx_ws_send_text(kx_ws *ws, const char *bytes, size_t length);
int kx_ws_send_binary(kx_ws *ws, const void *bytes, size_t length);
// Starts the closing handshake with `code` (below 1 means 1000) and
// `reason` (cut to 123 bytes on the wire); nothing once closing or closed.
void kx_ws_close(kx_ws *ws, int code, const char *reason);
// A kx_ws_state; KX_WS_CLOSED for NULL.
int kx_ws_state_get(const kx_ws *ws);
// Lets go of the socket without waiting: no callback runs afterwards, the
// connection is dropped without a close frame, and the worker ends by
// itself shortly after (also in the middle of a handshake). NULL does
// nothing.
void kx_ws_free(kx_ws *ws);

// ---------------------------------------------------------------------------
// Request API: the queue and the blocking entry points
// ---------------------------------------------------------------------------
//
// Other subsystems ask for network resources here, never through
// kx_fetch_sync. Every string and body is copied; the caller keeps what it
// passes. Asynchronous requests wait in one queue and run on GLib's worker
// threads, at most six at a time; `callback` runs once on the thread-default
// main context of the thread that queued the request and calls
// kx_net_fetch_finish. Blocking requests run on the calling thread outside
// that count. Every transfer, queued or blocking, also takes one of the six
// places of its origin. The transfer time limit is the default.
//
// A NULL url is a programming error: a GLib critical warning ("url !=
// NULL") and nothing is queued, so the callback never runs.

// Queues a GET of the record {initiator} (a no-cors request of the page at
// `initiator`, or with NULL the user's own navigation). cancellable may be
// NULL.
void kx_net_fetch_async(const char *url, const char *initiator, GCancellable *cancellable,
                        GAsyncReadyCallback callback, gpointer user_data);
// Queues a request (the record's strings and body are copied; method and
// content type only when non-empty, the body only with a non-zero length);
// header_lines (NULL-terminated complete "Name: value" lines, or NULL) only
// when there is at least one line.
void kx_net_request_async(const char *url, const kx_request *request,
                          const char *const *header_lines, GCancellable *cancellable,
                          GAsyncReadyCallback callback, gpointer user_data);
// kx_net_request_async of the record {initiator, method "POST", the body
// and its type} and no header lines.
void kx_net_post_async(const char *url, const char *initiator, const void *body, size_t body_length,
                       const char *content_type, GCancellable *cancellable,
                       GAsyncReadyCallback callback, gpointer user_data);
// In the callback: returns owned response (kx_response_free), or NULL with
// *error set: the routine's cancellation or handle error, or GLib's
// cancellation error when `cancellable` was cancelled before the callback
// ran, whatever the transfer returned (the response is then freed). A
// result that is not a task of these entry points gives a critical warning
// and NULL.
kx_response *kx_net_fetch_finish(GAsyncResult *result, GError **error);

// GET on the calling thread with no initiator, body or header lines.
// Returns as kx_fetch_sync does: owned response, or NULL with *error set.
kx_response *kx_net_fetch_blocking(const char *url, GCancellable *cancellable, GError **error);
// Any request on the calling thread; arguments and result as kx_fetch_sync
// with the default time limit. Borrows everything it is given.
kx_response *kx_net_request_blocking(const char *url, const kx_request *request,
                                     const char *const *header_lines, GCancellable *cancellable,
                                     GError **error);

// Turns on (1) or off (0) one debug-log line per queued request at level
// net, category "fetch": "%ld %s (%u bytes)" (status, final URL, body
// length), "error %s: %s" (URL, error text of the response) or "failed %s:
// %s" (URL, message of the error). Off by default; any thread.
void kx_net_set_log_fetches(int on);
