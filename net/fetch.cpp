// The request routine: every request of the browser ends here. about:,
// data: and file: URLs are answered locally (fetch_local.cpp); http and
// https go through libcurl with HSTS, the user agent, the site's cookie
// jar, the Referer policy and a transfer place of the URL's origin. Hosts
// of a few sites get the phone identity (net/identity.cpp).
//
// Redirects are followed here one hop at a time, so that each hop carries
// the Referer, Origin and Sec-Fetch-Site of its own URL under the referrer
// policy. Only http and https URLs are sent; no scheme is ever guessed.
//
// A GET is answered from the HTTP disk cache (cache.cpp) while its entry is
// fresh, and a stale entry turns it into a conditional request.
#include <errno.h>
#include <string.h>

#include "core/kx_core.h"
#include "net/net_internal.h"

#define KX_NET_ERROR_DOMAIN "kx-net-error"

// Image types the decoders take, offered in the Accept header.
static const char kImageAccept[] = "image/avif,image/webp,image/png,image/svg+xml,image/*;q=0.8";

void kx_response_free(kx_response *r) {
  if (!r) return;
  g_free(r->final_url);
  g_free(r->content_type);
  g_free(r->content_disposition);
  g_free(r->content_security_policy);
  g_free(r->x_frame_options);
  g_free(r->access_control_allow_origin);
  g_free(r->access_control_allow_credentials);
  g_free(r->refresh);
  g_free(r->raw_headers);
  if (r->body) g_byte_array_unref(r->body);
  g_free(r->error);
  g_free(r->warning);
  g_free(r);
}

// ---------------------------------------------------------------------------
// libcurl callbacks
// ---------------------------------------------------------------------------

struct kx_write_sink {
  GByteArray *body;
  uint64_t written;
  uint64_t cap;
  int overflow;
};

static int starts_ci(const char *line, size_t len, const char *prefix) {
  size_t n = strlen(prefix);
  return len >= n && g_ascii_strncasecmp(line, prefix, n) == 0;
}

static char *header_value(const char *line, size_t len, size_t name_len) {
  const char *v = line + name_len;
  const char *end = line + len;
  while (v < end && (*v == ' ' || *v == '\t')) v++;
  while (end > v && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r' || end[-1] == '\n')) end--;
  return g_strndup(v, (size_t)(end - v));
}

// A Strict-Transport-Security answer of a verified https hop is recorded in
// the HSTS file at once (libcurl keeps it only in the handle's memory).
static void note_hsts_header(kx_header_capture *cap, const char *line, size_t len) {
  if (cap->insecure || !cap->curl) return;
  char *url = NULL;
  if (curl_easy_getinfo(cap->curl, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || !url ||
      g_ascii_strncasecmp(url, "https://", 8) != 0)
    return;
  char *host = kx_url_host_from(url);
  if (!host || !*host || g_hostname_is_ip_address(host) || host[0] == '[') {
    g_free(host);
    return;
  }
  char *value = header_value(line, len, strlen("Strict-Transport-Security:"));
  int64_t max_age = -1;
  int subdomains = 0;
  char **parts = g_strsplit(value, ";", -1);
  for (char **p = parts; *p; p++) {
    char *d = g_strstrip(*p);
    if (g_ascii_strcasecmp(d, "includeSubDomains") == 0) {
      subdomains = 1;
    } else if (g_ascii_strncasecmp(d, "max-age", 7) == 0) {
      const char *v = d + 7;
      while (*v == ' ' || *v == '\t') v++;
      if (*v++ != '=') continue;
      while (*v == ' ' || *v == '\t' || *v == '"') v++;
      if (!g_ascii_isdigit(*v)) continue;
      guint64 n = g_ascii_strtoull(v, NULL, 10);
      max_age = (int64_t)MIN(n, (guint64)G_MAXINT64);
    }
  }
  g_strfreev(parts);
  if (max_age >= 0) kx_net_hsts_note(host, max_age, subdomains);
  g_free(value);
  g_free(host);
}

size_t kx_net_header_line(char *line, size_t size, size_t count, void *data) {
  kx_header_capture *cap = (kx_header_capture *)data;
  size_t len;
  if (__builtin_mul_overflow(size, count, &len)) return 0;
  if (starts_ci(line, len, "HTTP/")) {
    g_string_truncate(cap->raw, 0);
    g_clear_pointer(&cap->location, g_free);
    if (cap->slots[4]) g_clear_pointer(cap->slots[4], g_free);
    if (cap->allow_credentials) g_clear_pointer(cap->allow_credentials, g_free);
    return len;
  }
  // The blank line ends a header: the cookies it set go to the jar at once,
  // for the transfers that start from now on.
  if (len <= 2 && cap->cookies_pending && cap->cookies) {
    kx_net_cookie_jar_sync(cap->cookies, cap->curl, 1);
    cap->cookies_pending = 0;
  }
  if (len < 3) return len;
  int cookie = starts_ci(line, len, "Set-Cookie:") || starts_ci(line, len, "Set-Cookie2:");
  if (!cookie) g_string_append_len(cap->raw, line, (gssize)len);
  static const char *const kNames[] = {"Content-Type:", "ETag:", "Last-Modified:", "Cache-Control:",
                                       "Expires:", "Content-Security-Policy:", "X-Frame-Options:",
                                       "Access-Control-Allow-Origin:", "Content-Disposition:",
                                       "Refresh:"};
  char **targets[] = {cap->slots[0], &cap->etag, &cap->last_modified, &cap->cache_control,
                      &cap->expires, cap->slots[2], cap->slots[3], cap->slots[4], cap->slots[1],
                      cap->slots[5]};
  for (size_t i = 0; i < G_N_ELEMENTS(kNames); i++) {
    if (!starts_ci(line, len, kNames[i])) continue;
    g_free(*targets[i]);
    *targets[i] = header_value(line, len, strlen(kNames[i]));
    break;
  }
  if (starts_ci(line, len, "Location:")) {
    g_free(cap->location);
    cap->location = header_value(line, len, strlen("Location:"));
  }
  if (cap->allow_credentials && starts_ci(line, len, "Access-Control-Allow-Credentials:")) {
    g_free(*cap->allow_credentials);
    *cap->allow_credentials = header_value(line, len, strlen("Access-Control-Allow-Credentials:"));
  }
  if (starts_ci(line, len, "Set-Cookie:")) cap->saw_set_cookie = cap->cookies_pending = 1;
  if (starts_ci(line, len, "Strict-Transport-Security:")) note_hsts_header(cap, line, len);
  return len;
}

static size_t write_cb(char *data, size_t size, size_t count, void *user) {
  kx_write_sink *sink = (kx_write_sink *)user;
  size_t len;
  if (__builtin_mul_overflow(size, count, &len) || (uint64_t)len >= ((uint64_t)1 << 32)) return 0;
  if (len == 0) return 0;
  if (sink->written + len > sink->cap) {
    sink->overflow = 1;
    return 0;
  }
  g_byte_array_append(sink->body, (const guint8 *)data, (guint)len);
  sink->written += len;
  return len;
}

// Stops the transfer when its caller cancelled it or the network shuts down.
static int xferinfo_cb(void *data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  GCancellable *cancellable = (GCancellable *)data;
  return (cancellable && g_cancellable_is_cancelled(cancellable)) || kx_net_stopping() ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Request headers
// ---------------------------------------------------------------------------

static int is_token_char(char c) {
  return g_ascii_isalnum(c) || (c && strchr("!#$%&'*+-.^_`|~", c) != NULL);
}

// A caller's line is sent only when it is one well-formed header with a
// value: a line with CR or LF could smuggle a second header, and an empty
// value would make libcurl drop a header of its own.
static int caller_line_sendable(const char *line) {
  if (!line || !*line || strpbrk(line, "\r\n")) return 0;
  const char *p = line;
  while (is_token_char(*p)) p++;
  if (p == line || *p != ':') return 0;
  for (p++; *p; p++)
    if (*p != ' ' && *p != '\t') return 1;
  return 0;
}

static int method_is(const char *method, const char *name) {
  return method && g_ascii_strcasecmp(method, name) == 0;
}

static int method_is_unsafe(const char *method) {
  return method && *method && !method_is(method, "GET") && !method_is(method, "HEAD");
}

// Referrer policy names, in the order of kx_referrer_policy from
// KX_REFERRER_NO_REFERRER on.
static const char *const kRefPolicyNames[] = {
    "no-referrer", "no-referrer-when-downgrade", "origin", "origin-when-cross-origin",
    "same-origin", "strict-origin", "strict-origin-when-cross-origin", "unsafe-url"};

kx_referrer_policy kx_referrer_policy_from_name(const char *name) {
  for (size_t i = 0; name && i < G_N_ELEMENTS(kRefPolicyNames); i++)
    if (g_ascii_strcasecmp(name, kRefPolicyNames[i]) == 0) return (kx_referrer_policy)(i + 1);
  return KX_REFERRER_DEFAULT;
}

// The request's own policy, else the referer_policy setting's.
static kx_referrer_policy effective_referrer_policy(kx_referrer_policy own, int32_t setting) {
  if (own > KX_REFERRER_DEFAULT && own <= KX_REFERRER_UNSAFE_URL) return own;
  switch (setting) {
    case KX_REFERER_NONE: return KX_REFERRER_NO_REFERRER;
    case KX_REFERER_SAME_ORIGIN: return KX_REFERRER_SAME_ORIGIN;
    case KX_REFERER_UNSAFE_URL: return KX_REFERRER_UNSAFE_URL;
    default: return KX_REFERRER_STRICT_ORIGIN_WHEN_CROSS_ORIGIN;
  }
}

// The credentials mode a request goes with: its own, else by its mode (a
// CORS-mode request with credentials only on its page's origin, any other
// always).
static kx_request_credentials effective_credentials(const kx_request *req) {
  if (req->credentials > KX_CREDENTIALS_DEFAULT && req->credentials <= KX_CREDENTIALS_INCLUDE)
    return req->credentials;
  return req->mode == KX_REQUEST_CORS || req->mode == KX_REQUEST_SAME_ORIGIN
             ? KX_CREDENTIALS_SAME_ORIGIN
             : KX_CREDENTIALS_INCLUDE;
}

// The Referer for a request to `url` made from `source` (the asking page's
// URL, or the Referer of the hop before), or NULL for none. A secure page
// never tells a plain-http server where it came from, whatever the policy.
static char *compute_referer(const char *url, const char *source, kx_referrer_policy policy) {
  if (!source || !*source || !kx_url_is_http_or_https(url) || !kx_url_is_http_or_https(source))
    return NULL;
  if (policy == KX_REFERRER_NO_REFERRER) return NULL;
  if (g_str_has_prefix(source, "https://") && g_str_has_prefix(url, "http://")) return NULL;
  char *a = kx_url_origin_from(source);
  char *b = kx_url_origin_from(url);
  int same = a && b && g_ascii_strcasecmp(a, b) == 0;
  char *whole = g_strndup(source, strcspn(source, "#"));
  char *origin_only = a ? g_strdup_printf("%s/", a) : NULL;
  char *out = NULL;
  switch (policy) {
    case KX_REFERRER_UNSAFE_URL:
    case KX_REFERRER_NO_REFERRER_WHEN_DOWNGRADE: out = g_strdup(whole); break;
    case KX_REFERRER_ORIGIN:
    case KX_REFERRER_STRICT_ORIGIN: out = g_strdup(origin_only); break;
    case KX_REFERRER_SAME_ORIGIN: out = same ? g_strdup(whole) : NULL; break;
    default: out = same ? g_strdup(whole) : g_strdup(origin_only); break;
  }
  g_free(origin_only);
  g_free(whole);
  g_free(a);
  g_free(b);
  return out;
}

// Sec-Fetch-Site over a redirect chain: the least trusted relation of any
// URL asked for so far to the asking page.
enum { KX_SITE_SAME_ORIGIN, KX_SITE_SAME_SITE, KX_SITE_CROSS_SITE };

static int site_relation(const char *initiator, const char *url) {
  if (kx_url_same_origin(initiator, url)) return KX_SITE_SAME_ORIGIN;
  return kx_url_is_same_site(initiator, url) ? KX_SITE_SAME_SITE : KX_SITE_CROSS_SITE;
}

// The Sec-Fetch-Dest word of a destination; `navigation` picks the
// default's.
static const char *destination_name(kx_request_destination dest, int navigation) {
  switch (dest) {
    case KX_DEST_EMPTY: return "empty";
    case KX_DEST_DOCUMENT: return "document";
    case KX_DEST_IMAGE: return "image";
    case KX_DEST_SCRIPT: return "script";
    case KX_DEST_STYLE: return "style";
    default: return navigation ? "document" : "empty";
  }
}

// What one hop of a request sends: the routine's own header lines for that
// hop's URL and method, recomputed for every hop of a redirect chain.
struct kx_request_plan {
  const char *url;        // this hop's URL
  const char *initiator;  // NULL or "" for none
  const char *method;     // this hop's method (a redirect may turn it into GET)
  int cors_mode;          // a CORS-mode request, or one made with a method other than GET or HEAD
  int same_origin_mode;   // a request that never leaves the initiator's origin
  const char *origin;     // value of the Origin line, or NULL for none
  int site;               // KX_SITE_... of the chain so far
  const char *accept_language;
  int do_not_track;
  int mobile;  // forced phone identity: no desktop client hints
  int navigation;  // a top-level navigation the initiator started
  kx_request_destination destination;
};

static curl_slist *build_headers(const kx_request_plan *p, const char *const *lines) {
  curl_slist *list = NULL;
  char *line = g_strdup_printf("Accept-Language: %s", p->accept_language);
  list = curl_slist_append(list, line);
  g_free(line);
  int caller_accept = 0;
  for (const char *const *l = lines; l && *l; l++)
    if (caller_line_sendable(*l) && g_ascii_strncasecmp(*l, "Accept:", 7) == 0) caller_accept = 1;
  if (!caller_accept) {
    line = g_strdup_printf("Accept: text/html,application/xhtml+xml,application/xml;q=0.9,%s,*/*;q=0.5",
                           kImageAccept);
    list = curl_slist_append(list, line);
    g_free(line);
  }
  if (p->do_not_track) list = curl_slist_append(list, "DNT: 1");
  int has_initiator = p->initiator && *p->initiator;
  if (p->origin) {
    line = g_strdup_printf("Origin: %s", p->origin);
    list = curl_slist_append(list, line);
    g_free(line);
  }
  if (g_str_has_prefix(p->url, "http://") || g_str_has_prefix(p->url, "https://")) {
    static const char *const kSites[] = {"same-origin", "same-site", "cross-site"};
    int navigation = !has_initiator || p->navigation;
    line = g_strdup_printf("Sec-Fetch-Site: %s", has_initiator ? kSites[p->site] : "none");
    list = curl_slist_append(list, line);
    g_free(line);
    line = g_strdup_printf("Sec-Fetch-Mode: %s", navigation            ? "navigate"
                                                 : p->same_origin_mode ? "same-origin"
                                                 : p->cors_mode        ? "cors"
                                                                       : "no-cors");
    list = curl_slist_append(list, line);
    g_free(line);
    line = g_strdup_printf("Sec-Fetch-Dest: %s", destination_name(p->destination, navigation));
    list = curl_slist_append(list, line);
    g_free(line);
    if (!has_initiator) list = curl_slist_append(list, "Sec-Fetch-User: ?1");
    // The client hints of the request identity (none for forced phone hosts).
    if (!p->mobile)
      for (const char *const *hint = kx_net_client_hint_headers(NULL); *hint; hint++)
        list = curl_slist_append(list, *hint);
    if (p->do_not_track) list = curl_slist_append(list, "Sec-GPC: 1");
  }
  return list;
}

// ---------------------------------------------------------------------------
// The routine
// ---------------------------------------------------------------------------

static void set_cancelled(GError **error) {
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_CANCELLED, "fetch cancelled");
}

static kx_response *response_new(void) {
  kx_response *r = g_new0(kx_response, 1);
  r->body = g_byte_array_new();
  return r;
}

static char *config_string_or(char *const *field, const char *fallback) {
  char *value = kx_config_dup_string(field);
  if (value && *value) return value;
  g_free(value);
  return fallback ? g_strdup(fallback) : NULL;
}

// ---------------------------------------------------------------------------
// Transfer handles
// ---------------------------------------------------------------------------
//
// Handles are kept between requests: curl_easy_reset clears every option but
// keeps the handle's live connections, DNS cache and Alt-Svc cache, so the
// next request to a host reuses a connection. The reset also keeps an
// attached share and the handle's own cookies: a transfer's cookie table,
// filled from its jar (cookies.cpp), is emptied and switched off before
// the handle goes idle, and the share is detached.

enum { kIdleHandles = 8 };

static GMutex g_handles_lock;
static GPtrArray *g_idle_handles = NULL;

static CURL *handle_take(void) {
  CURL *h = NULL;
  g_mutex_lock(&g_handles_lock);
  if (g_idle_handles && g_idle_handles->len)
    h = (CURL *)g_ptr_array_steal_index(g_idle_handles, g_idle_handles->len - 1);
  g_mutex_unlock(&g_handles_lock);
  if (h) return h;
  kx_net_curl_ready();
  h = curl_easy_init();
  // A new handle starts with the Alt-Svc records of the file; the reset
  // drops the file name and keeps the records.
  kx_net_state_paths_make();
  if (h && kx_net_altsvc_path()) {
    curl_easy_setopt(h, CURLOPT_ALTSVC, kx_net_altsvc_path());
    curl_easy_reset(h);
  }
  return h;
}

// Ends a handle. What it learned of Alt-Svc is merged into the shared file
// through a working copy, which libcurl writes when the handle is cleaned
// up.
static void handle_retire(CURL *h) {
  curl_easy_setopt(h, CURLOPT_SHARE, NULL);
  kx_state_copy altsvc;
  memset(&altsvc, 0, sizeof altsvc);
  if (kx_state_copy_begin(&altsvc, KX_STATE_ALTSVC, kx_net_altsvc_path()))
    curl_easy_setopt(h, CURLOPT_ALTSVC, altsvc.work);
  curl_easy_cleanup(h);
  kx_state_copy_end(&altsvc, 1);
}

static void handle_release(CURL *h) {
  // Clearing the cookie file list (which a reset keeps) empties any cookie
  // table left and stops the next transfer from starting one of its own.
  curl_easy_setopt(h, CURLOPT_SHARE, NULL);
  curl_easy_setopt(h, CURLOPT_COOKIEFILE, NULL);
  curl_easy_reset(h);
  g_mutex_lock(&g_handles_lock);
  if (!g_idle_handles) g_idle_handles = g_ptr_array_new();
  int kept = g_idle_handles->len < kIdleHandles;
  if (kept) g_ptr_array_add(g_idle_handles, h);
  g_mutex_unlock(&g_handles_lock);
  if (!kept) handle_retire(h);
}

void kx_net_transfer_handles_free(void) {
  g_mutex_lock(&g_handles_lock);
  GPtrArray *idle = g_idle_handles;
  g_idle_handles = NULL;
  g_mutex_unlock(&g_handles_lock);
  if (!idle) return;
  for (guint i = 0; i < idle->len; i++) handle_retire((CURL *)idle->pdata[i]);
  g_ptr_array_free(idle, TRUE);
}

// Where a redirect chain has been, hop by hop: the hop being sent and what
// the hops so far say. Redirects are followed here, not by libcurl, so
// that every hop gets the Referer, Origin and Sec-Fetch-Site of its own
// URL. chain_start puts it at the first hop and chain_advance moves it on;
// nothing else changes it.
struct kx_chain {
  char *hop_url;           // the hop being sent
  const char *hop_method;  // the request's method, or NULL once a redirect made it a GET
  char *referrer_source;   // what the hop's Referer is made from; NULL: none any more
  int site;         // KX_SITE_...: the least trusted relation of any hop to the initiator
  int foreign;      // a URL of the chain so far is not the origin the request speaks for
  int left_origin;  // a hop went to another origin than the first URL's (also when it came
                    // back): no caller credentials go along
  int tainted;      // went from another origin on to a third: the Origin is "null"
  int redirects;
};

// Everything one network request allocates, released in one place.
struct kx_transfer {
  char *url;  // working URL
  char *origin;
  char *user_agent;
  char *accept_language;
  char *top_site;
  char *referer;
  char *proxy;
  char *no_proxy;
  char *partition;        // disk-cache partition key
  kx_cache_entry *stale;  // entry whose validators the request carries
  int mobile;           // the host gets the phone identity
  int default_timeout;  // seconds, when the caller passes 0
  int slot_taken;
  // The request as the caller made it (borrowed).
  const char *initiator;
  const char *method;
  const void *body;
  size_t body_length;
  const char *content_type;
  const char *const *lines;
  kx_request_destination destination;
  char *source_origin;  // the origin the request speaks for (the initiator's, also for a
                        // navigation it started; else the URL's), or NULL
  kx_referrer_policy policy;
  int navigation;  // a top-level navigation that the initiator's page started
  int cors;        // a CORS-mode request
  int same_origin_only;  // a same-origin-mode request
  kx_request_credentials cred_mode;
  int insecure;     // the insecure-TLS retry: no hop goes with cookies
  // The chain was refused before a hop went out (a preflight failed or was
  // refused, a user name and password for another origin): nothing more
  // is sent.
  int cors_refused;
  GCancellable *cancellable;  // borrowed; may be NULL
  kx_chain chain;
  gint64 deadline;         // monotonic time at which the whole chain times out
  CURL *curl;
  curl_slist *headers;
  kx_cookie_jar *hop_jar;    // borrowed: the jar of the hop being sent; NULL for none
  int hop_jar_sends;         // the hop sends the jar's cookies (else it only keeps new ones)
  kx_cookie_copy *cookies;  // the handle's table filled from hop_jar, or NULL
  GPtrArray *hsts_hosts;  // HSTS hosts handed to libcurl, or NULL
  guint hsts_next;
  kx_header_capture cap;
  kx_write_sink sink;
  char errbuf[CURL_ERROR_SIZE];
};

// Ends the transfer: what its cookie table learned goes to the last hop's
// jar, whose file is written when a Set-Cookie changed it, the handle goes
// back to the idle list and the transfer place is given back.
static void transfer_finish(kx_transfer *t) {
  if (t->curl) {
    kx_net_cookie_jar_end(t->cookies, t->curl, 1, t->cap.saw_set_cookie);
    t->cap.cookies = t->cookies = NULL;
    handle_release(t->curl);
  }
  t->curl = NULL;
  if (t->hsts_hosts) g_ptr_array_free(t->hsts_hosts, TRUE);
  curl_slist_free_all(t->headers);
  if (t->slot_taken) kx_net_release_origin_slot(t->origin);
  g_free(t->url);
  g_free(t->origin);
  g_free(t->user_agent);
  g_free(t->accept_language);
  g_free(t->top_site);
  g_free(t->referer);
  g_free(t->source_origin);
  g_free(t->chain.hop_url);
  g_free(t->chain.referrer_source);
  g_free(t->proxy);
  g_free(t->no_proxy);
  g_free(t->partition);
  kx_cache_entry_free(t->stale);
  g_free(t->cap.etag);
  g_free(t->cap.last_modified);
  g_free(t->cap.cache_control);
  g_free(t->cap.expires);
  g_free(t->cap.location);
  if (t->cap.raw) g_string_free(t->cap.raw, TRUE);
}

static int use_cookie_jar(const char *url, const char *initiator, int32_t policy) {
  if (policy == KX_COOKIE_NEVER) return 0;
  if (policy == KX_COOKIE_ALWAYS) return 1;
  return !initiator || kx_url_is_same_site(url, initiator);
}

// Whether the hop being sent goes with credentials (cookies, HTTP
// authentication, its URL's user name and password), by the request's
// credentials mode and where the chain has been. Every other answer to
// "credentialed" (the cache's partition, the preflight's rules, the
// response's fact) is this one.
static int hop_credentialed(const kx_transfer *t) {
  switch (t->cred_mode) {
    case KX_CREDENTIALS_OMIT: return 0;
    case KX_CREDENTIALS_SAME_ORIGIN: return !t->chain.foreign;
    default: return 1;
  }
}

// A top-level document: the user's own address, or a navigation a page
// started. Each of its hops is first-party to its own site.
static int top_level(const kx_transfer *t) { return t->navigation || !t->initiator; }

// What the request is partitioned by: the page that asks, else the request
// itself (a top-level document is its own).
static const char *partition_source(const kx_transfer *t) {
  return t->initiator && !t->navigation ? t->initiator : t->url;
}

// The cookie jar of the hop being sent, or NULL for none: a top-level
// document's hop reads and writes its own URL's site's jar, any other
// request's hop the asking page's site's (its partition), when the cookie
// policy lets that hop's URL have cookies there. A hop without credentials
// has no jar. *sends is 0 for a hop that sends none of the jar's cookies
// but keeps what its answer sets: a page's form sent to another site (a
// POST, or any method that changes state) takes none of that site's
// cookies along, yet the answer is that site's own document, whose cookies
// (a sign-in's, a payment's return) its jar keeps.
static kx_cookie_jar *hop_jar(const kx_transfer *t, const kx_config *c, int *sends) {
  *sends = 1;
  if (t->insecure || !hop_credentialed(t) || c->cookie_policy == KX_COOKIE_NEVER) return NULL;
  if (t->navigation && t->initiator && method_is_unsafe(t->chain.hop_method) &&
      !kx_url_is_same_site(t->chain.hop_url, t->initiator))
    *sends = 0;
  char *key = NULL;
  if (top_level(t)) {
    char *site = kx_url_site_from(t->chain.hop_url);
    key = site && *site ? site : kx_url_origin_from(t->chain.hop_url);
    if (key != site) g_free(site);
  } else if (*t->top_site && use_cookie_jar(t->chain.hop_url, t->initiator, c->cookie_policy)) {
    key = g_strdup(t->top_site);
  }
  if (!key || !*key) {
    g_free(key);
    return NULL;
  }
  char *path = kx_net_cookie_path_for_partition(key);
  kx_cookie_jar *jar = kx_net_cookie_jar_get(path);
  g_free(path);
  g_free(key);
  return jar;
}

// Gives the hop its jar. A hop with a jar has a cookie table of its own,
// filled from the jar when the hop `sends` its cookies, else empty (no
// share: no two running transfers may use one cookie table); the previous
// hop's table first goes back to its jar (what its answers set was already
// written at the end of their headers).
// A hop without a jar has no cookies at all and shares DNS answers and TLS
// sessions.
static void attach_hop_jar(kx_transfer *t, kx_cookie_jar *jar, int sends) {
  if (t->cookies && t->hop_jar == jar && t->hop_jar_sends == sends) return;
  if (t->cookies) {
    kx_net_cookie_jar_end(t->cookies, t->curl, 1, t->cap.saw_set_cookie);
    t->cap.cookies = t->cookies = NULL;
  }
  t->hop_jar = jar;
  t->hop_jar_sends = sends;
  curl_easy_setopt(t->curl, CURLOPT_SHARE, jar ? NULL : kx_net_share_handle());
  if (jar)
    t->cap.cookies = t->cookies = sends ? kx_net_cookie_jar_begin(jar, t->curl)
                                        : kx_net_cookie_jar_begin_empty(jar, t->curl);
}

// `url` without a user name and password (owned): a hop without
// credentials must not hand them to libcurl, which would send them.
static char *url_without_userinfo(const char *url) {
  const char *scheme_end = strstr(url, "://");
  if (!scheme_end) return g_strdup(url);
  const char *host = scheme_end + 3;
  size_t authority = strcspn(host, "/?#");
  const char *at = NULL;
  for (const char *p = host; p < host + authority; p++)
    if (*p == '@') at = p;
  if (!at) return g_strdup(url);
  GString *out = g_string_new_len(url, host - url);
  g_string_append(out, at + 1);
  return g_string_free(out, FALSE);
}

// Hands libcurl the known HSTS hosts, one per call, so redirects to them
// are upgraded too.
static CURLSTScode hsts_read_cb(CURL *, struct curl_hstsentry *e, void *user) {
  kx_transfer *t = (kx_transfer *)user;
  while (t->hsts_hosts && t->hsts_next < t->hsts_hosts->len) {
    const char *name = (const char *)t->hsts_hosts->pdata[t->hsts_next++];
    int subdomains = name[0] == '.';
    if (subdomains) name++;
    size_t n = strlen(name);
    if (!n || n + 1 > e->namelen) continue;
    memcpy(e->name, name, n + 1);
    e->includeSubDomains = subdomains ? 1 : 0;
    e->expire[0] = 0;  // expiry times are not consulted
    return CURLSTS_OK;
  }
  return CURLSTS_DONE;
}

// Options that stay the same for every hop of the transfer. (The cookie
// jar is each hop's own: set_hop_options.)
static void set_options(kx_transfer *t, GCancellable *cancellable) {
  CURL *h = t->curl;
  if (t->proxy) curl_easy_setopt(h, CURLOPT_PROXY, t->proxy);
  if (t->no_proxy) curl_easy_setopt(h, CURLOPT_NOPROXY, t->no_proxy);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 15L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, t->user_agent);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, kx_net_supported_encodings());
  curl_easy_setopt(h, CURLOPT_AUTOREFERER, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, t->errbuf);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (kx_net_ca_bundle()) curl_easy_setopt(h, CURLOPT_CAINFO, kx_net_ca_bundle());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_cb);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t->sink);
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t)KX_NET_BODY_CAP);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, kx_net_header_line);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t->cap);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_HSTS_CTRL, (long)CURLHSTS_ENABLE);
  if (t->hsts_hosts && t->hsts_hosts->len) {
    curl_easy_setopt(h, CURLOPT_HSTSREADFUNCTION, hsts_read_cb);
    curl_easy_setopt(h, CURLOPT_HSTSREADDATA, t);
  }
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, (long)CURL_HTTP_VERSION_2TLS);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, xferinfo_cb);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, cancellable);
}

// Request-body header names, which leave with the body when a redirect
// turns the request into a GET.
static int names_body_header(const char *line) {
  static const char *const kNames[] = {"Content-Type:", "Content-Encoding:", "Content-Language:",
                                       "Content-Location:"};
  for (const char *name : kNames)
    if (g_ascii_strncasecmp(line, name, strlen(name)) == 0) return 1;
  return 0;
}

// The Origin line of the hop: sent to another origin than the asking
// page's and with a method that changes state; "null" once the chain
// passed through a third origin, which must not learn it was trusted.
static const char *hop_origin(const kx_transfer *t) {
  const char *o = t->source_origin;
  if (!o || !*o || strpbrk(o, "\r\n") || strlen(o) > 4095) return NULL;
  if (!(t->initiator && !t->navigation && !kx_url_same_origin(t->initiator, t->chain.hop_url)) &&
      !method_is_unsafe(t->chain.hop_method))
    return NULL;
  return t->chain.tainted ? "null" : o;
}

static void add_validators(kx_transfer *t);

// Whether the caller's `line` goes with the hop being sent: body headers
// leave with the body, the caller's credentials and the mark of a page's
// own XMLHttpRequest stay with the first origin.
static int hop_sends_line(const kx_transfer *t, const char *line) {
  if (!caller_line_sendable(line)) return 0;
  if (t->chain.hop_method != t->method && names_body_header(line)) return 0;
  if (t->chain.left_origin && (g_ascii_strncasecmp(line, "Authorization:", 14) == 0 ||
                         g_ascii_strncasecmp(line, "Cookie:", 7) == 0 ||
                         g_ascii_strncasecmp(line, "X-Requested-With:", 17) == 0))
    return 0;
  return 1;
}

// The hop carries the request body: a POST always (an empty one when
// there is none), any other method but GET and HEAD when it has one.
static int hop_has_body(const kx_transfer *t) {
  if (method_is(t->chain.hop_method, "POST")) return 1;
  return method_is_unsafe(t->chain.hop_method) && t->body && t->body_length > 0;
}

// The Content-Type the routine sends with the hop's body, or NULL: a
// caller's own Content-Type line is the one type sent, and a body without
// a type goes without one unless it is a POST's.
static int caller_content_type(const kx_transfer *t) {
  for (const char *const *l = t->lines; l && *l; l++)
    if (hop_sends_line(t, *l) && g_ascii_strncasecmp(*l, "Content-Type:", 13) == 0) return 1;
  return 0;
}

static const char *hop_content_type(const kx_transfer *t) {
  if (!hop_has_body(t) || caller_content_type(t)) return NULL;
  if (t->content_type && *t->content_type && !strpbrk(t->content_type, "\r\n"))
    return t->content_type;
  return method_is(t->chain.hop_method, "POST") ? "application/x-www-form-urlencoded" : NULL;
}

// Header lines, cookie jar and options of the hop at t->chain.hop_url.
static void set_hop_options(kx_transfer *t, const kx_config *c) {
  CURL *h = t->curl;
  int sends = 1;
  kx_cookie_jar *jar = hop_jar(t, c, &sends);
  attach_hop_jar(t, jar, sends);
  if (hop_credentialed(t)) {
    curl_easy_setopt(h, CURLOPT_URL, t->chain.hop_url);
  } else {
    char *bare = url_without_userinfo(t->chain.hop_url);
    curl_easy_setopt(h, CURLOPT_URL, bare);  // libcurl copies it
    g_free(bare);
  }
  gint64 left_ms = (t->deadline - g_get_monotonic_time()) / 1000;
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, (long)MAX(left_ms, 1));

  g_free(t->referer);
  t->referer = compute_referer(t->chain.hop_url, t->chain.referrer_source, t->policy);
  curl_easy_setopt(h, CURLOPT_REFERER, t->referer);  // NULL sends none

  kx_request_plan plan = {t->chain.hop_url, t->initiator, t->chain.hop_method,
                          t->cors || method_is_unsafe(t->method), t->same_origin_only,
                          hop_origin(t), t->chain.site,
                          t->accept_language, c->do_not_track, t->mobile, t->navigation,
                          t->destination};
  curl_slist_free_all(t->headers);
  t->headers = build_headers(&plan, t->lines);
  const char *type = hop_content_type(t);
  if (type) {
    char *line = g_strdup_printf("Content-Type: %s", type);
    t->headers = curl_slist_append(t->headers, line);
    g_free(line);
  } else if (hop_has_body(t) && !caller_content_type(t)) {
    // A body without a type goes without one: the empty line stops
    // libcurl from adding its form type.
    t->headers = curl_slist_append(t->headers, "Content-Type:");
  }
  // The stored entry's validators belong to the URL first asked for.
  if (t->chain.redirects == 0) add_validators(t);
  for (const char *const *l = t->lines; l && *l; l++)
    if (hop_sends_line(t, *l)) t->headers = curl_slist_append(t->headers, *l);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, t->headers);

  // HTTPGET clears the POST and NOBODY of an earlier hop.
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, NULL);
  if (hop_has_body(t)) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    if (t->body && t->body_length > 0) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)t->body_length);
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, t->body);
    } else {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)0);
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    }
    // PUT, PATCH, DELETE and the rest send their body like a POST does.
    if (!method_is(t->chain.hop_method, "POST")) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, t->chain.hop_method);
  } else if (t->chain.hop_method && *t->chain.hop_method && !method_is(t->chain.hop_method, "GET")) {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, t->chain.hop_method);
    if (method_is(t->chain.hop_method, "HEAD")) curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  }
}

// ---------------------------------------------------------------------------
// CORS preflight
// ---------------------------------------------------------------------------

size_t kx_net_preflight_header_line(char *line, size_t size, size_t count, void *data) {
  kx_preflight_capture *cap = (kx_preflight_capture *)data;
  size_t len;
  if (__builtin_mul_overflow(size, count, &len)) return 0;
  static const char *const kNames[] = {"Access-Control-Allow-Origin:",
                                       "Access-Control-Allow-Methods:",
                                       "Access-Control-Allow-Headers:",
                                       "Access-Control-Allow-Credentials:"};
  char **targets[] = {&cap->allow_origin, &cap->allow_methods, &cap->allow_headers,
                      &cap->allow_credentials};
  if (starts_ci(line, len, "HTTP/")) {
    for (char **target : targets) g_clear_pointer(target, g_free);
    return len;
  }
  for (size_t i = 0; i < G_N_ELEMENTS(kNames); i++) {
    if (!starts_ci(line, len, kNames[i])) continue;
    // Repeated headers are one comma list.
    char *value = header_value(line, len, strlen(kNames[i]));
    char *joined = *targets[i] ? g_strconcat(*targets[i], ",", value, NULL) : g_strdup(value);
    g_free(*targets[i]);
    g_free(value);
    *targets[i] = joined;
  }
  return len;
}

static size_t discard_cb(char *, size_t size, size_t count, void *) {
  size_t len;
  return __builtin_mul_overflow(size, count, &len) ? 0 : len;
}

// The CORS-unsafe header names of the hop (owned, "" when none): the
// caller's lines it sends and the routine's Content-Type.
static char *hop_unsafe_header_names(const kx_transfer *t) {
  GPtrArray *lines = g_ptr_array_new_with_free_func(g_free);
  for (const char *const *l = t->lines; l && *l; l++)
    if (hop_sends_line(t, *l)) g_ptr_array_add(lines, g_strdup(*l));
  const char *type = hop_content_type(t);
  if (type) g_ptr_array_add(lines, g_strdup_printf("Content-Type: %s", type));
  g_ptr_array_add(lines, NULL);
  char *names = kx_cors_unsafe_header_names((const char *const *)lines->pdata);
  g_ptr_array_free(lines, TRUE);
  return names;
}

// Sends the OPTIONS preflight of the hop on a handle of its own, asking
// for `method` with the header names `names` on behalf of `origin`, with
// no cookies (only the share of DNS and TLS sessions is attached) and no
// body. Returns libcurl's result; *status and `cap` get the answer, and
// `errbuf` (CURL_ERROR_SIZE bytes) libcurl's words on a failure.
static CURLcode preflight_send(kx_transfer *t, const kx_config *c, const char *method,
                               const char *names, const char *origin, kx_preflight_capture *cap,
                               long *status, char *errbuf) {
  CURL *h = handle_take();
  if (!h) {
    g_strlcpy(errbuf, "curl_easy_init failed", CURL_ERROR_SIZE);
    return CURLE_FAILED_INIT;
  }
  char *referer = compute_referer(t->chain.hop_url, t->chain.referrer_source, t->policy);
  static const char *const kAccept[] = {"Accept: */*", NULL};
  kx_request_plan plan = {t->chain.hop_url, t->initiator, "OPTIONS", 1, 0, origin, t->chain.site,
                          t->accept_language, c->do_not_track, t->mobile, 0, KX_DEST_EMPTY};
  curl_slist *headers = build_headers(&plan, kAccept);
  headers = curl_slist_append(headers, kAccept[0]);
  char *line = g_strdup_printf("Access-Control-Request-Method: %s", method);
  headers = curl_slist_append(headers, line);
  g_free(line);
  if (*names) {
    line = g_strdup_printf("Access-Control-Request-Headers: %s", names);
    headers = curl_slist_append(headers, line);
    g_free(line);
  }
  errbuf[0] = 0;
  curl_easy_setopt(h, CURLOPT_SHARE, kx_net_share_handle());
  curl_easy_setopt(h, CURLOPT_URL, t->chain.hop_url);
  if (t->proxy) curl_easy_setopt(h, CURLOPT_PROXY, t->proxy);
  if (t->no_proxy) curl_easy_setopt(h, CURLOPT_NOPROXY, t->no_proxy);
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "OPTIONS");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 15L);
  gint64 left_ms = (t->deadline - g_get_monotonic_time()) / 1000;
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, (long)MAX(left_ms, 1));
  curl_easy_setopt(h, CURLOPT_USERAGENT, t->user_agent);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, kx_net_supported_encodings());
  curl_easy_setopt(h, CURLOPT_REFERER, referer);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (kx_net_ca_bundle()) curl_easy_setopt(h, CURLOPT_CAINFO, kx_net_ca_bundle());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard_cb);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, kx_net_preflight_header_line);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, cap);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, (long)CURL_HTTP_VERSION_2TLS);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, xferinfo_cb);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, t->cancellable);
  CURLcode code = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, status);
  handle_release(h);
  curl_slist_free_all(headers);
  g_free(referer);
  return code;
}

// A request with credentials needs the preflight's answer to agree to
// them: owned text saying it did not, or NULL when it did.
static char *preflight_credentials_refusal(const kx_preflight_capture *cap) {
  char *value = cap->allow_credentials ? g_strstrip(g_strdup(cap->allow_credentials)) : NULL;
  int agreed = value && strcmp(value, "true") == 0;
  g_free(value);
  return agreed ? NULL : g_strdup("credentials are not allowed (Access-Control-Allow-Credentials)");
}

// A CORS-mode hop to another origin than the asking page's that a form
// could not have sent waits for that origin's consent. Returns CURLE_OK
// when the hop may go (no preflight needed, or the server agreed);
// otherwise the chain ends: the text is in t->errbuf and t->cors_refused
// is set (the request may also have been cancelled meanwhile).
static CURLcode preflight_hop(kx_transfer *t, const kx_config *c) {
  if (!t->cors || !t->initiator || !*t->initiator) return CURLE_OK;
  if (!t->chain.tainted && kx_url_same_origin(t->initiator, t->chain.hop_url)) return CURLE_OK;
  char *names = hop_unsafe_header_names(t);
  const char *method = kx_cors_method_normalized(t->chain.hop_method);
  if (kx_cors_method_is_safelisted(method) && !*names) {
    g_free(names);
    return CURLE_OK;
  }
  const char *origin = t->chain.tainted || !t->source_origin ? "null" : t->source_origin;
  kx_preflight_capture cap = {};
  long status = 0;
  char errbuf[CURL_ERROR_SIZE];
  CURLcode code = preflight_send(t, c, method, names, origin, &cap, &status, errbuf);
  char *why = NULL;
  if (code != CURLE_OK) {
    t->cors_refused = 1;
    g_snprintf(t->errbuf, CURL_ERROR_SIZE, "CORS preflight failed: %s",
               errbuf[0] ? errbuf : curl_easy_strerror(code));
  } else if (!kx_cors_preflight_allows(status, cap.allow_origin, cap.allow_methods,
                                       cap.allow_headers, origin, method, names,
                                       hop_credentialed(t), &why) ||
             (hop_credentialed(t) && (why = preflight_credentials_refusal(&cap)) != NULL)) {
    t->cors_refused = 1;
    char *server = kx_url_origin_from(t->chain.hop_url);
    g_snprintf(t->errbuf, CURL_ERROR_SIZE, "CORS preflight refused by %s: %s",
               server ? server : t->chain.hop_url, why);
    g_free(server);
    code = CURLE_HTTP_RETURNED_ERROR;
  }
  g_free(why);
  g_free(cap.allow_origin);
  g_free(cap.allow_methods);
  g_free(cap.allow_headers);
  g_free(cap.allow_credentials);
  g_free(names);
  return code;
}

// A page script's hop whose URL names a user name or password for another
// origin than the page's: libcurl would send them to that origin as an
// Authorization line it never agreed to, so the chain ends here with the
// text in t->errbuf. Returns 1 when refused.
static int refuse_hop_credentials(kx_transfer *t) {
  if (!t->cors || !t->initiator || !*t->initiator) return 0;
  if (kx_url_same_origin(t->initiator, t->chain.hop_url)) return 0;
  kx_url_parts *parts = kx_url_parts_new(t->chain.hop_url);
  int named = parts && (*parts->username || *parts->password);
  kx_url_parts_free(parts);
  if (!named) return 0;
  t->cors_refused = 1;
  g_snprintf(t->errbuf, CURL_ERROR_SIZE,
             "Credentials in the URL of a request to another origin are refused");
  return 1;
}

// What the hop now being sent adds to where the chain has been.
static void chain_enter(kx_chain *ch, const kx_transfer *t) {
  if (t->initiator && *t->initiator)
    ch->site = MAX(ch->site, site_relation(t->initiator, ch->hop_url));
  if (!t->source_origin || !kx_url_same_origin(t->source_origin, ch->hop_url)) ch->foreign = 1;
}

// A same-origin-mode request's hop to another origin than the initiator's
// ends the chain before it is sent, with the text in t->errbuf. Returns 1
// when refused.
static int refuse_foreign_hop(kx_transfer *t) {
  if (!t->same_origin_only || kx_url_same_origin(t->initiator, t->chain.hop_url)) return 0;
  t->cors_refused = 1;
  g_snprintf(t->errbuf, CURL_ERROR_SIZE, "Request of mode same-origin refused at another origin");
  return 1;
}

// Puts the chain at its first hop, the working URL (also for the insecure
// retry).
static void chain_start(kx_chain *ch, const kx_transfer *t) {
  g_free(ch->hop_url);
  g_free(ch->referrer_source);
  memset(ch, 0, sizeof *ch);
  ch->hop_url = g_strdup(t->url);
  ch->hop_method = t->method;
  ch->referrer_source = g_strdup(t->initiator);
  ch->site = KX_SITE_SAME_ORIGIN;
  chain_enter(ch, t);
}

// Moves the chain on from its hop to `next` (taken) after a redirect
// answer of `status`, the way browsers follow redirects. `referer` (taken)
// is the Referer the hop went with, which the next one is made from: a
// chain only ever narrows it.
static void chain_advance(kx_chain *ch, const kx_transfer *t, long status, char *next,
                          char *referer) {
  // A hop from a foreign origin on to yet another origin hides the asking
  // page's origin from then on.
  int moves = !kx_url_same_origin(ch->hop_url, next);
  if (moves && t->source_origin && !kx_url_same_origin(t->source_origin, ch->hop_url))
    ch->tainted = 1;
  if (moves) ch->left_origin = 1;
  // 301 and 302 turn a POST into a GET, 303 every method but HEAD.
  if ((status == 303 && method_is_unsafe(ch->hop_method)) ||
      ((status == 301 || status == 302) && method_is(ch->hop_method, "POST")))
    ch->hop_method = NULL;
  g_free(ch->referrer_source);
  ch->referrer_source = referer;
  g_free(ch->hop_url);
  ch->hop_url = next;
  ch->redirects++;
  chain_enter(ch, t);
}

// Starts the time limit of the whole chain.
static void arm_deadline(kx_transfer *t, int timeout_seconds) {
  if (timeout_seconds <= 0) timeout_seconds = t->default_timeout;
  t->deadline = g_get_monotonic_time() + (gint64)CLAMP(timeout_seconds, 1, 60) * G_USEC_PER_SEC;
}

// After a redirect answer: checks that the chain may go on to `next`
// (taken) and moves it there. Returns CURLE_OK, or the error that ends the
// chain with a text in the error buffer.
static CURLcode chain_follow(kx_transfer *t, long status, char *next, const kx_config *c) {
  // A redirect's own body is not the response, even when the chain ends here.
  g_byte_array_set_size(t->sink.body, 0);
  t->sink.written = 0;
  char *upgraded = kx_net_hsts_upgrade(next);
  if (upgraded) {
    g_free(next);
    next = upgraded;
  }
  char *ascii = kx_url_to_ascii(next);
  if (ascii) {
    g_free(next);
    next = ascii;
  }
  // A chain that began on https stays on https.
  int allowed = g_str_has_prefix(t->url, "https://") ? g_str_has_prefix(next, "https://")
                                                     : kx_url_is_http_or_https(next);
  if (!allowed) {
    g_snprintf(t->errbuf, CURL_ERROR_SIZE, "Protocol of the redirect target not allowed: %s", next);
    g_free(next);
    return CURLE_UNSUPPORTED_PROTOCOL;
  }
  if (t->chain.redirects >= CLAMP(c->max_redirects, 0, 10)) {
    g_snprintf(t->errbuf, CURL_ERROR_SIZE, "Maximum (%d) redirects followed",
               CLAMP(c->max_redirects, 0, 10));
    g_free(next);
    return CURLE_TOO_MANY_REDIRECTS;
  }
  chain_advance(&t->chain, t, status, next, t->referer);
  t->referer = NULL;
  return CURLE_OK;
}

// Sends the hops of the request until one answers with something other
// than a redirect, or fails.
static CURLcode chain_run(kx_transfer *t, const kx_config *c) {
  for (;;) {
    t->errbuf[0] = 0;
    if (refuse_foreign_hop(t) || refuse_hop_credentials(t)) return CURLE_LOGIN_DENIED;
    CURLcode code = preflight_hop(t, c);
    if (code != CURLE_OK) return code;
    set_hop_options(t, c);
    code = curl_easy_perform(t->curl);
    if (code != CURLE_OK) return code;
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308)
      return CURLE_OK;
    // A redirect without a Location is the answer itself. The Location is
    // read with the browser's URL parser, so "javascript:..." is a URL of
    // its scheme, not a path.
    if (!t->cap.location || !*t->cap.location) return CURLE_OK;
    char *next = kx_url_resolve(t->chain.hop_url, t->cap.location);
    if (!next) {
      g_byte_array_set_size(t->sink.body, 0);
      t->sink.written = 0;
      g_snprintf(t->errbuf, CURL_ERROR_SIZE, "Redirect to an invalid URL");
      return CURLE_URL_MALFORMAT;
    }
    code = chain_follow(t, status, next, c);
    if (code != CURLE_OK) return code;
  }
}

// ---------------------------------------------------------------------------
// The disk cache's part of a GET
// ---------------------------------------------------------------------------

static void take_string(char **into, char **from) {
  if (*into || !*from) return;
  *into = *from;
  *from = NULL;
}

// Moves the entry's fields into the response (fields the response already
// has stay).
static void answer_from_entry(kx_response *r, kx_cache_entry *e) {
  r->status = e->status;
  g_free(r->content_type);
  r->content_type = NULL;
  take_string(&r->content_type, &e->content_type);
  take_string(&r->access_control_allow_origin, &e->cors_allow_origin);
  take_string(&r->content_disposition, &e->content_disposition);
  take_string(&r->content_security_policy, &e->content_security_policy);
  take_string(&r->x_frame_options, &e->x_frame_options);
  take_string(&r->refresh, &e->refresh);
  g_byte_array_unref(r->body);
  r->body = e->body;
  e->body = NULL;
}

// The header lines the request's first hop sends (NULL-terminated, owned:
// g_strfreev), for a stored answer's Vary to be compared with: the lines
// set_hop_options hands libcurl, the User-Agent, Referer and
// Accept-Encoding libcurl adds, and the Cookie line of the hop's jar.
static char **request_lines(const kx_transfer *t, const kx_config *c) {
  static const kx_config kNoConfig = {};
  if (!c) c = &kNoConfig;
  kx_transfer first = *t;  // the first hop's view; only its chain is its own
  memset(&first.chain, 0, sizeof first.chain);
  chain_start(&first.chain, t);
  kx_request_plan plan = {first.chain.hop_url, t->initiator, first.chain.hop_method,
                          t->cors || method_is_unsafe(t->method), t->same_origin_only,
                          hop_origin(&first), first.chain.site,
                          t->accept_language, c->do_not_track, t->mobile, t->navigation,
                          t->destination};
  GPtrArray *out = g_ptr_array_new();
  curl_slist *built = build_headers(&plan, t->lines);
  for (curl_slist *l = built; l; l = l->next) g_ptr_array_add(out, g_strdup(l->data));
  curl_slist_free_all(built);
  for (const char *const *l = t->lines; l && *l; l++)
    if (hop_sends_line(&first, *l)) g_ptr_array_add(out, g_strdup(*l));
  g_ptr_array_add(out, g_strdup_printf("User-Agent: %s", t->user_agent));
  g_ptr_array_add(out, g_strdup_printf("Accept-Encoding: %s", kx_net_supported_encodings()));
  char *referer = compute_referer(t->url, first.chain.referrer_source, t->policy);
  if (referer) g_ptr_array_add(out, g_strdup_printf("Referer: %s", referer));
  g_free(referer);
  int sends = 1;
  kx_cookie_jar *jar = hop_jar(&first, c, &sends);
  char *cookies = sends ? kx_net_cookie_jar_header(jar, t->url) : NULL;
  if (cookies) g_ptr_array_add(out, g_strdup_printf("Cookie: %s", cookies));
  g_free(cookies);
  g_free(first.chain.hop_url);
  g_free(first.chain.referrer_source);
  g_ptr_array_add(out, NULL);
  return (char **)g_ptr_array_free(out, FALSE);
}

// The Vary of the last answer (its lines joined with ", "), or NULL.
static char *answer_vary(const GString *raw) {
  GString *vary = NULL;
  for (const char *p = raw ? raw->str : NULL; p && *p;) {
    const char *end = strchr(p, '\n');
    size_t n = end ? (size_t)(end - p) : strlen(p);
    if (n > 5 && g_ascii_strncasecmp(p, "Vary:", 5) == 0) {
      char *value = g_strstrip(g_strndup(p + 5, n - 5));
      if (!vary) vary = g_string_new(value);
      else g_string_append_printf(vary, ", %s", value);
      g_free(value);
    }
    p = end ? end + 1 : NULL;
  }
  return vary ? g_string_free(vary, FALSE) : NULL;
}

// Looks the working URL up. A fresh entry readable by the asking page (its
// own origin, or a response that allowed other origins) answers the request
// at once: returns 1 with `r` filled. A stale entry is kept in `t->stale`
// for a conditional request. Answers to requests sent without credentials
// are kept apart from the others (stored chains never leave their first
// origin, so every hop of one went with the first hop's credentials): an
// answer made for the user's cookies never answers a request without
// them, which a "*" would open to the page.
static int cache_lookup(kx_transfer *t, const char *source, kx_response *r) {
  int credentials = hop_credentialed(t);
  t->partition = g_strdup_printf("top=%s\x1f" "ua=%s\x1f" "al=%s%s", t->top_site, t->user_agent,
                                 t->accept_language, credentials ? "" : "\x1f" "credentials=0");
  kx_cache_entry *e = kx_cache_get(t->url, t->partition);
  if (!e) return 0;
  // An answer that varies on request headers serves only a request that
  // sends what its own did; one that does not say (stored by an older
  // version) may still be validated.
  if (e->vary && *e->vary) {
    char **lines = request_lines(t, kx_config_get());
    int same = kx_cache_vary_matches(e, lines);
    g_strfreev(lines);
    if (!same) {
      kx_cache_entry_free(e);
      return 0;
    }
  }
  if (kx_cache_is_fresh(e) && e->vary) {
    if ((e->cors_allow_origin && *e->cors_allow_origin) || kx_url_same_origin(source, e->final_url)) {
      r->final_url = e->final_url;
      e->final_url = NULL;
      r->credentials = credentials;
      answer_from_entry(r, e);
      kx_cache_entry_free(e);
      return 1;
    }
    kx_cache_entry_free(e);
    return 0;
  }
  t->stale = e;
  return 0;
}

static void add_validators(kx_transfer *t) {
  if (!t->stale) return;
  const char *values[2] = {t->stale->etag, t->stale->last_modified};
  const char *names[2] = {"If-None-Match", "If-Modified-Since"};
  for (int i = 0; i < 2; i++) {
    if (!values[i] || !*values[i] || strpbrk(values[i], "\r\n")) continue;
    char *line = g_strdup_printf("%s: %s", names[i], values[i]);
    t->headers = curl_slist_append(t->headers, line);
    g_free(line);
  }
}

// After a successful GET: a 304 to our conditional request serves the
// stored body; any other answer may be stored. A response that set a
// cookie or came through the insecure retry is never kept, nor one whose
// redirects passed through another origin: the entry would not remember
// that, and a canvas would take its pixels for the page's own.
static void cache_update(kx_transfer *t, kx_response *r, const kx_config *c) {
  int keep = !t->cap.saw_set_cookie && !r->warning && !t->chain.left_origin;
  // The request values a Vary names are the first hop's: an answer that
  // varies and came through redirects is not kept.
  char *vary = answer_vary(t->cap.raw);
  if (vary && *vary && t->chain.redirects > 0) keep = 0;
  char **lines = vary && *vary && keep ? request_lines(t, c) : NULL;
  if (r->status == 304 && t->stale && t->chain.redirects == 0) {
    answer_from_entry(r, t->stale);
    if (keep)
      kx_cache_promote_304(t->url, t->partition, t->cap.cache_control, t->cap.expires, vary,
                           (const char *const *)lines);
  } else if (r->status >= 1 && r->body->len > 0 && keep && t->partition) {
    kx_cache_put(t->url, t->partition, r, t->cap.etag, t->cap.last_modified, t->cap.cache_control,
                 t->cap.expires, vary, (const char *const *)lines);
  }
  g_strfreev(lines);
  g_free(vary);
}

// Only http and https leave the machine. A text with any other scheme, or
// with none at all ("localhost:8504/x.js" parses as the scheme "localhost"),
// is refused here: libcurl would guess http for it and fetch it in the
// clear, past every check that looked for "http:". Returns owned error
// text, or NULL for a URL the network road takes.
static char *refuse_scheme(const char *url) {
  if (kx_url_is_http_or_https(url)) return NULL;
  kx_url_parts *parts = kx_url_parts_new(url);
  char *text = NULL;
  if (parts && strlen(parts->protocol) > 1)
    text = g_strdup_printf("Protocol \"%.*s\" not supported", (int)strlen(parts->protocol) - 1,
                           parts->protocol);
  else
    text = g_strdup("Not an absolute URL: no scheme");
  kx_url_parts_free(parts);
  return text;
}

// The working URL (HSTS, then the ASCII form of the host). Returns owned.
// (Moving a desktop address to a site's mobile or legacy host is the
// navigation's job, before it asks.)
static char *working_url(const char *url) {
  char *out = kx_net_hsts_upgrade(url);
  if (!out) out = g_strdup(url);
  char *ascii = kx_url_to_ascii(out);
  if (ascii && strcmp(ascii, out) != 0) {
    g_free(out);
    return ascii;
  }
  g_free(ascii);
  return out;
}

// Fills the transfer from the request: who asks and how, the identity it
// is sent with, the partition it belongs to, and the chain at its first
// hop. t->url is set.
static void transfer_prepare(kx_transfer *t, const kx_request *req, const char *const *lines,
                             GCancellable *cancellable, const kx_config *c) {
  char *host = kx_url_host_from(t->url);
  t->mobile = kx_mobile_force_host(host);
  t->default_timeout = kx_net_request_timeout_seconds(host);
  g_free(host);
  t->user_agent = t->mobile ? g_strdup(kx_mobile_user_agent())
                            : config_string_or(&c->user_agent, kx_net_builtin_user_agent());
  t->accept_language = config_string_or(&c->accept_language, kx_net_default_accept_language());
  t->initiator = req->initiator;
  t->method = req->method;
  t->body = req->body;
  t->body_length = req->body_length;
  t->content_type = req->content_type;
  t->lines = lines;
  t->destination = req->destination;
  t->policy = effective_referrer_policy(req->referrer_policy, c->referer_policy);
  t->navigation = req->initiator && req->mode == KX_REQUEST_NAVIGATE;
  t->cors = req->mode == KX_REQUEST_CORS;
  t->same_origin_only = req->initiator && req->mode == KX_REQUEST_SAME_ORIGIN;
  t->cred_mode = effective_credentials(req);
  t->cancellable = cancellable;
  // The partition source: the page that asks, else the request itself (a
  // top-level document is its own).
  const char *source = partition_source(t);
  t->source_origin = kx_url_origin_from(t->initiator ? t->initiator : t->url);
  char *site = kx_url_site_from(source);
  char *source_origin = kx_url_origin_from(source);
  t->top_site = g_strdup(site && *site ? site : source_origin ? source_origin : "");
  g_free(source_origin);
  g_free(site);
  chain_start(&t->chain, t);
}

// Takes a transfer place of the URL's origin and a handle, and sets the
// options every hop shares, the capture pointing at `r`'s fields. Returns
// 1, or 0 with *error set (cancelled, or no handle).
static int transfer_open(kx_transfer *t, kx_response *r, const kx_config *c, GError **error) {
  t->origin = kx_url_origin_from(t->url);
  if (t->origin) {
    if (!kx_net_take_origin_slot(t->origin, t->cancellable)) {
      set_cancelled(error);
      return 0;
    }
    t->slot_taken = 1;
  }
  t->curl = handle_take();
  if (!t->curl) {
    g_set_error_literal(error, g_quark_from_static_string(KX_NET_ERROR_DOMAIN), 1,
                        "curl_easy_init failed");
    return 0;
  }
  t->proxy = kx_net_pick_configured_proxy(t->url);
  t->no_proxy = config_string_or(&c->no_proxy, NULL);
  if (t->proxy) kx_net_log("fetch", "%s through proxy %s", t->url, t->proxy);
  t->hsts_hosts = kx_net_hsts_entries();
  t->cap.slots[0] = &r->content_type;
  t->cap.slots[1] = &r->content_disposition;
  t->cap.slots[2] = &r->content_security_policy;
  t->cap.slots[3] = &r->x_frame_options;
  t->cap.slots[4] = &r->access_control_allow_origin;
  t->cap.slots[5] = &r->refresh;
  t->cap.allow_credentials = &r->access_control_allow_credentials;
  t->cap.raw = g_string_new(NULL);
  t->cap.curl = t->curl;
  t->sink.body = r->body;
  t->sink.cap = KX_NET_BODY_CAP;
  set_options(t, t->cancellable);
  return 1;
}

// Sends the chain. A certificate that does not verify may be accepted once
// more only for a page the user navigated to, when the user allowed it and
// the host never asked for strict transport security. A CA file that
// cannot be read is a broken installation, not an untrusted site, and is
// never retried.
static CURLcode transfer_run(kx_transfer *t, kx_response *r, int timeout_seconds,
                             const kx_config *c) {
  arm_deadline(t, timeout_seconds);
  CURLcode code = chain_run(t, c);
  if (code != CURLE_PEER_FAILED_VERIFICATION || (t->initiator && *t->initiator) ||
      !g_str_has_prefix(t->url, "https://") || !c->tls_allow_insecure_override)
    return code;
  char *host = kx_url_host_from(t->url);
  int strict = kx_net_hsts_should_upgrade(host);
  g_free(host);
  if (strict) return code;
  char *warning = g_strdup_printf("Insecure: TLS certificate not trusted (%s)",
                                  t->errbuf[0] ? t->errbuf : curl_easy_strerror(code));
  g_byte_array_set_size(r->body, 0);
  t->sink.written = 0;
  t->sink.overflow = 0;
  curl_easy_setopt(t->curl, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(t->curl, CURLOPT_SSL_VERIFYHOST, 0L);
  // The retry neither sends nor stores cookies: no hop of it has a jar, so
  // the table of the attempt's last hop goes back to its jar and the
  // engine is switched off.
  t->insecure = 1;
  t->cap.insecure = 1;
  chain_start(&t->chain, t);
  arm_deadline(t, timeout_seconds);
  code = chain_run(t, c);
  if (code == CURLE_OK)
    r->warning = warning;
  else
    g_free(warning);
  return code;
}

// The answer's status, final URL and what its chain says.
static void response_take_chain(kx_transfer *t, kx_response *r) {
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  r->status = status;
  char *effective = NULL;
  curl_easy_getinfo(t->curl, CURLINFO_EFFECTIVE_URL, &effective);
  r->final_url = g_strdup(effective && *effective ? effective : t->chain.hop_url);
  r->redirect_count = (int32_t)t->chain.redirects;
  r->left_origin = t->chain.left_origin;
  r->tainted_origin = t->chain.tainted;
  r->credentials = hop_credentialed(t);
  if (t->cors_refused) {
    // The request itself never went to the refusing origin: nothing of an
    // earlier hop is the answer.
    r->status = 0;
    g_free(r->final_url);
    r->final_url = g_strdup(t->chain.hop_url);
    g_byte_array_set_size(r->body, 0);
    g_string_truncate(t->cap.raw, 0);
  }
}

// The error text of a failed transfer (owned, proxy passwords masked).
static char *transfer_error_text(kx_transfer *t, CURLcode code) {
  char *text;
  if (code == CURLE_FILESIZE_EXCEEDED || t->sink.overflow)
    text = kx_net_exhaust_message(t->sink.written / (1024 * 1024));
  else
    text = g_strdup(t->errbuf[0] ? t->errbuf : curl_easy_strerror(code));
  // libcurl's text for a refused connection does not say so; the error
  // page tells a refusing server from a missing network by these words.
  long os_error = 0;
  if (code == CURLE_COULDNT_CONNECT &&
      curl_easy_getinfo(t->curl, CURLINFO_OS_ERRNO, &os_error) == CURLE_OK &&
      os_error == ECONNREFUSED && !strstr(text, "refused")) {
    char *longer = g_strconcat(text, ": Connection refused", NULL);
    g_free(text);
    text = longer;
  }
  char *masked = kx_net_mask_proxy_in(text, t->proxy);
  g_free(text);
  return masked;
}

// The network road: working URL, request set-up, the disk cache, a
// transfer place and handle, the chain, and the answer. Takes `r`;
// returns it, or NULL with *error set (r freed).
static kx_response *fetch_network(const char *url, const kx_request *req,
                                  const char *const *header_lines, int timeout_seconds,
                                  GCancellable *cancellable, GError **error, kx_response *r) {
  const kx_config *c = kx_config_get();
  static const kx_config kNoConfig = {};
  if (!c) c = &kNoConfig;
  kx_transfer t;
  memset(&t, 0, sizeof t);
  t.url = working_url(url);
  r->error = refuse_scheme(t.url);
  if (r->error) {
    r->final_url = g_strdup(url);
    transfer_finish(&t);
    return r;
  }
  transfer_prepare(&t, req, header_lines, cancellable, c);

  int is_get = !t.method || !*t.method || method_is(t.method, "GET");
  // A stored answer keeps no Access-Control-Allow-Credentials, so a CORS
  // request with credentials to another origin always asks the network.
  const char *source = partition_source(&t);
  // A same-origin-mode request to another origin is refused by the chain,
  // never answered from the cache.
  int from_cache = is_get && !(t.cors && hop_credentialed(&t) && !kx_url_same_origin(source, t.url)) &&
                   !(t.same_origin_only && !kx_url_same_origin(t.initiator, t.url));
  if (from_cache && cache_lookup(&t, source, r)) {
    transfer_finish(&t);
    return r;
  }
  if (!transfer_open(&t, r, c, error)) {
    transfer_finish(&t);
    kx_response_free(r);
    return NULL;
  }
  CURLcode code = transfer_run(&t, r, timeout_seconds, c);
  response_take_chain(&t, r);
  if (code == CURLE_ABORTED_BY_CALLBACK &&
      ((cancellable && g_cancellable_is_cancelled(cancellable)) || kx_net_stopping())) {
    transfer_finish(&t);
    kx_response_free(r);
    set_cancelled(error);
    return NULL;
  }
  if (code != CURLE_OK) {
    r->error = transfer_error_text(&t, code);
    kx_net_log("fetch", "error %s: %s", t.url, r->error);
  }
  if (code == CURLE_OK && is_get) cache_update(&t, r, c);
  if (t.cap.raw->len) r->raw_headers = g_strdup(t.cap.raw->str);
  transfer_finish(&t);
  return r;
}

kx_response *kx_fetch_sync(const char *url, const kx_request *request,
                           const char *const *header_lines, int timeout_seconds,
                           GCancellable *cancellable, GError **error) {
  static const kx_request kUserNavigation = {};
  if (!request) request = &kUserNavigation;
  kx_response *r = response_new();
  if (!url) {
    r->final_url = g_strdup("");
    r->error = g_strdup("no URL");
    return r;
  }
  if (kx_fetch_local(url, request->initiator, r)) return r;
  // A network shutdown stops and waits for every request counted here.
  if (!kx_net_transfer_enter()) {
    kx_response_free(r);
    set_cancelled(error);
    return NULL;
  }
  r = fetch_network(url, request, header_lines, timeout_seconds, cancellable, error, r);
  kx_net_transfer_leave();
  return r;
}
