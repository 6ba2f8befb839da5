// Public interface of the networking library (kx_net): network set-up,
// proxies, cookie jars, HSTS records, transfer places, the request routine
// and the request queue with its asynchronous and blocking entry points. It includes the URL helpers (net/kx_url.h) so that callers need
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

#include "net/kx_url.h"

// ---------------------------------------------------------------------------
// Set-up and shutdown
// ---------------------------------------------------------------------------

// Start-up, once, on the main thread, after the configuration and before
// the first request: CA bundle, libcurl's global state, the share handle
// (DNS cache and TLS sessions), the list of content encodings, the state
// file paths (HSTS, Alt-Svc, cookie directory) and the TLS warm-up thread.
void kx_net_init(void);
// Shutdown, once, after the last request: joins the warm-up thread and
// releases everything kx_net_init made, the HSTS table and the table of
// transfer places. kx_net_init may be called again afterwards.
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
// document.cookie text for a page URL from its site's jar: name=value pairs
// of matching cookies joined by "; ", HttpOnly cookies never included.
// Returns owned, or NULL when there is nothing to show.
char *kx_net_cookies_for_js(const char *url);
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
};

void kx_response_free(kx_response *response);  // NULL does nothing

// Byte cap of every body: data, file and network.
#define KX_NET_BODY_CAP ((uint64_t)64 * 1024 * 1024)

// Decodes a data: URL into `out` (appended) under `cap` bytes. Returns 1
// when decoded, 0 otherwise. *media_type receives owned text (g_free) once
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

// The one request routine; blocking, any thread.
//   url: required. initiator: URL of the page asking, NULL for a top-level
//   navigation chosen by the user. method: NULL, "" or "GET" for GET.
//   body/body_length/content_type: request body (POST). header_lines:
//   NULL-terminated complete "Name: value" lines, or NULL; lines whose name
//   begins "X-KX-" (any case) and malformed lines are never sent.
//   timeout_seconds: transfer time limit, 0 for the default, clamped to 1..60.
// Hosts of kx_mobile_force_host get the phone identity: its user agent, no
// client hints and a default time limit of 60 seconds.
// Returns owned response (kx_response_free); failures are a response with
// `error` set. Returns NULL with *error set only when cancelled ("fetch
// cancelled", G_IO_ERROR_CANCELLED) or when no transfer handle can be made
// ("curl_easy_init failed", domain "kx-net-error", code 1).
kx_response *kx_fetch_sync(const char *url, const char *initiator, const char *method,
                           const void *body, size_t body_length, const char *content_type,
                           const char *const *header_lines, int timeout_seconds,
                           GCancellable *cancellable, GError **error);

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

// Queues a GET. initiator: URL of the page asking, NULL for a top-level
// navigation chosen by the user. cancellable may be NULL.
void kx_net_fetch_async(const char *url, const char *initiator, GCancellable *cancellable,
                        GAsyncReadyCallback callback, gpointer user_data);
// Queues a request. method and content_type are kept only when non-empty
// (no method means GET); body only with a non-zero body_length;
// header_lines (NULL-terminated complete "Name: value" lines, or NULL) only
// when there is at least one line.
void kx_net_request_async(const char *url, const char *initiator, const char *method,
                          const void *body, size_t body_length, const char *content_type,
                          const char *const *header_lines, GCancellable *cancellable,
                          GAsyncReadyCallback callback, gpointer user_data);
// kx_net_request_async with the method "POST" and no header lines.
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
kx_response *kx_net_request_blocking(const char *url, const char *initiator, const char *method,
                                     const void *body, size_t body_length,
                                     const char *content_type, const char *const *header_lines,
                                     GCancellable *cancellable, GError **error);

// Turns on (1) or off (0) one debug-log line per queued request at level
// net, category "fetch": "%ld %s (%u bytes)" (status, final URL, body
// length), "error %s: %s" (URL, error text of the response) or "failed %s:
// %s" (URL, message of the error). Off by default; any thread.
void kx_net_set_log_fetches(int on);
