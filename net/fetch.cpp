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
// value. Lines named "X-KX-..." in any case are instructions between parts
// of the engine and never leave it; a line with CR or LF could smuggle a
// second header, and an empty value would make libcurl drop a header of
// its own.
static int caller_line_sendable(const char *line) {
  if (!line || !*line || strpbrk(line, "\r\n")) return 0;
  if (g_ascii_strncasecmp(line, "X-KX-", 5) == 0) return 0;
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

// Referrer policies. A request may carry its own ("X-KX-Referrer-Policy:"
// with the policy's name); without one the referer_policy setting decides.
enum kx_ref_policy {
  KX_REF_NO_REFERRER,
  KX_REF_NO_REFERRER_WHEN_DOWNGRADE,
  KX_REF_ORIGIN,
  KX_REF_ORIGIN_WHEN_CROSS_ORIGIN,
  KX_REF_SAME_ORIGIN,
  KX_REF_STRICT_ORIGIN,
  KX_REF_STRICT_ORIGIN_WHEN_CROSS_ORIGIN,
  KX_REF_UNSAFE_URL,
};

static const char *const kRefPolicyNames[] = {
    "no-referrer", "no-referrer-when-downgrade", "origin", "origin-when-cross-origin",
    "same-origin", "strict-origin", "strict-origin-when-cross-origin", "unsafe-url"};

static const char kPolicyLine[] = "X-KX-Referrer-Policy:";

// "X-KX-Navigation: 1": the request loads a top-level document that the
// initiator's page started (a link, a form, a script). The initiator still
// decides what the page may reach (no local files from a remote page), the
// Referer and Sec-Fetch-Site; the document itself is first-party, so its
// own site is the partition and its cookies go along.
static const char kNavigationLine[] = "X-KX-Navigation:";

// "X-KX-Mode: cors": a page script's request (fetch, XMLHttpRequest) that
// another origin has to agree to: one a form could not make is preflighted
// there first.
static const char kModeLine[] = "X-KX-Mode:";

// "X-KX-Credentials: include": a CORS-mode request made with credentials,
// for which a preflight answer's "*" allows nothing.
static const char kCredentialsLine[] = "X-KX-Credentials:";

static int marks_navigation(const char *const *lines) {
  for (const char *const *l = lines; l && *l; l++)
    if (g_ascii_strncasecmp(*l, kNavigationLine, sizeof kNavigationLine - 1) == 0) return 1;
  return 0;
}

// 1 when an instruction line `prefix` (with its colon) has the value `value`.
static int marks_value(const char *const *lines, const char *prefix, const char *value) {
  size_t n = strlen(prefix);
  for (const char *const *l = lines; l && *l; l++) {
    if (g_ascii_strncasecmp(*l, prefix, n) != 0) continue;
    char *text = g_strstrip(g_strdup(*l + n));
    int same = g_ascii_strcasecmp(text, value) == 0;
    g_free(text);
    if (same) return 1;
  }
  return 0;
}

static int marks_cors(const char *const *lines) { return marks_value(lines, kModeLine, "cors"); }

// Whether a request goes with credentials (cookies, HTTP authentication):
// never, only while its chain stays on the asking page's origin, or always.
enum kx_cred_mode { KX_CRED_OMIT, KX_CRED_SAME_ORIGIN, KX_CRED_INCLUDE };

// The request's "X-KX-Credentials:" line; without one a CORS-mode request
// goes with credentials only on its page's origin, any other always.
static int credentials_mode_of(const char *const *lines, int cors) {
  if (marks_value(lines, kCredentialsLine, "omit")) return KX_CRED_OMIT;
  if (marks_value(lines, kCredentialsLine, "same-origin")) return KX_CRED_SAME_ORIGIN;
  if (marks_value(lines, kCredentialsLine, "include")) return KX_CRED_INCLUDE;
  return cors ? KX_CRED_SAME_ORIGIN : KX_CRED_INCLUDE;
}

static kx_ref_policy referrer_policy_of(const char *const *lines, int32_t setting) {
  for (const char *const *l = lines; l && *l; l++) {
    if (strncmp(*l, kPolicyLine, sizeof kPolicyLine - 1) != 0) continue;
    char *name = g_strstrip(g_strdup(*l + sizeof kPolicyLine - 1));
    int found = -1;
    for (size_t i = 0; i < G_N_ELEMENTS(kRefPolicyNames) && found < 0; i++)
      if (g_ascii_strcasecmp(name, kRefPolicyNames[i]) == 0) found = (int)i;
    g_free(name);
    if (found >= 0) return (kx_ref_policy)found;  // an unknown name leaves the setting
  }
  switch (setting) {
    case KX_REFERER_NONE: return KX_REF_NO_REFERRER;
    case KX_REFERER_SAME_ORIGIN: return KX_REF_SAME_ORIGIN;
    case KX_REFERER_UNSAFE_URL: return KX_REF_UNSAFE_URL;
    default: return KX_REF_STRICT_ORIGIN_WHEN_CROSS_ORIGIN;
  }
}

// The Referer for a request to `url` made from `source` (the asking page's
// URL, or the Referer of the hop before), or NULL for none. A secure page
// never tells a plain-http server where it came from, whatever the policy.
static char *compute_referer(const char *url, const char *source, kx_ref_policy policy) {
  if (!source || !*source || !kx_url_is_http_or_https(url) || !kx_url_is_http_or_https(source))
    return NULL;
  if (policy == KX_REF_NO_REFERRER) return NULL;
  if (g_str_has_prefix(source, "https://") && g_str_has_prefix(url, "http://")) return NULL;
  char *a = kx_url_origin_from(source);
  char *b = kx_url_origin_from(url);
  int same = a && b && g_ascii_strcasecmp(a, b) == 0;
  char *whole = g_strndup(source, strcspn(source, "#"));
  char *origin_only = a ? g_strdup_printf("%s/", a) : NULL;
  char *out = NULL;
  switch (policy) {
    case KX_REF_UNSAFE_URL:
    case KX_REF_NO_REFERRER_WHEN_DOWNGRADE: out = g_strdup(whole); break;
    case KX_REF_ORIGIN:
    case KX_REF_STRICT_ORIGIN: out = g_strdup(origin_only); break;
    case KX_REF_SAME_ORIGIN: out = same ? g_strdup(whole) : NULL; break;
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

// What one hop of a request sends: the routine's own header lines for that
// hop's URL and method, recomputed for every hop of a redirect chain.
struct kx_request_plan {
  const char *url;        // this hop's URL
  const char *initiator;  // NULL or "" for none
  const char *method;     // this hop's method (a redirect may turn it into GET)
  int cors_mode;          // a CORS-mode request, or one made with a method other than GET or HEAD
  const char *origin;     // value of the Origin line, or NULL for none
  int site;               // KX_SITE_... of the chain so far
  const char *accept_language;
  int do_not_track;
  int mobile;  // forced phone identity: no desktop client hints
  int navigation;  // a top-level navigation the initiator started
};

static curl_slist *build_headers(const kx_request_plan *p, const char *const *lines) {
  curl_slist *list = NULL;
  char *line = g_strdup_printf("Accept-Language: %s", p->accept_language);
  list = curl_slist_append(list, line);
  g_free(line);
  int caller_accept = 0, caller_dest = 0;
  for (const char *const *l = lines; l && *l; l++) {
    if (caller_line_sendable(*l) && g_ascii_strncasecmp(*l, "Accept:", 7) == 0) caller_accept = 1;
    // A sub-resource names its own destination (style, image, ...).
    if (caller_line_sendable(*l) && g_ascii_strncasecmp(*l, "Sec-Fetch-Dest:", 15) == 0)
      caller_dest = 1;
  }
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
    line = g_strdup_printf("Sec-Fetch-Site: %s", has_initiator ? kSites[p->site] : "none");
    list = curl_slist_append(list, line);
    g_free(line);
    line = g_strdup_printf("Sec-Fetch-Mode: %s", !has_initiator || p->navigation ? "navigate"
                                                 : p->cors_mode                   ? "cors"
                                                                                  : "no-cors");
    list = curl_slist_append(list, line);
    g_free(line);
    if (!caller_dest)
      list = curl_slist_append(list, has_initiator && !p->navigation ? "Sec-Fetch-Dest: empty"
                                                                      : "Sec-Fetch-Dest: document");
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
  char *source_origin;  // the origin the request speaks for (the initiator's, also for a
                        // navigation it started; else the URL's), or NULL
  kx_ref_policy policy;
  int navigation;  // top-level navigation started by the initiator (X-KX-Navigation)
  int cors;        // a page script's request in CORS mode (X-KX-Mode: cors)
  int credentials;  // ... made with credentials (X-KX-Credentials: include)
  int cred_mode;    // kx_cred_mode of the request
  int insecure;     // the insecure-TLS retry: no hop goes with cookies
  // The chain was refused before a hop went out (a preflight failed or was
  // refused, a user name and password for another origin): nothing more
  // is sent.
  int cors_refused;
  GCancellable *cancellable;  // borrowed; may be NULL
  // The hop being sent. Redirects are followed here, not by libcurl, so
  // that every hop gets the Referer, Origin and Sec-Fetch-Site of its own
  // URL.
  char *hop_url;
  const char *hop_method;  // `method`, or NULL once a redirect made it a GET
  char *referrer_source;   // what the hop's Referer is made from; NULL: none any more
  int site;                // KX_SITE_... of the chain so far
  int tainted;             // passed through a third origin: the Origin is "null"
  int left_origin;         // left the first origin: no caller credentials go along
  int foreign;             // a URL of the chain so far is not the asking page's origin
  int redirects;
  gint64 deadline;         // monotonic time at which the whole chain times out
  CURL *curl;
  curl_slist *headers;
  kx_cookie_jar *hop_jar;    // borrowed: the jar of the hop being sent; NULL for none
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
  g_free(t->hop_url);
  g_free(t->referrer_source);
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

// Whether the hop being sent goes with credentials, by the request's mode.
static int hop_credentials(const kx_transfer *t) {
  switch (t->cred_mode) {
    case KX_CRED_OMIT: return 0;
    case KX_CRED_SAME_ORIGIN: return !t->foreign;
    default: return 1;
  }
}

// A top-level document: the user's own address, or a navigation a page
// started. Each of its hops is first-party to its own site.
static int top_level(const kx_transfer *t) { return t->navigation || !t->initiator; }

// The cookie jar of the hop being sent, or NULL for none: a top-level
// document's hop reads and writes its own URL's site's jar, any other
// request's hop the asking page's site's (its partition), when the cookie
// policy lets that hop's URL have cookies there. A hop without credentials
// has no jar.
static kx_cookie_jar *hop_jar(const kx_transfer *t, const kx_config *c) {
  if (t->insecure || !hop_credentials(t) || c->cookie_policy == KX_COOKIE_NEVER) return NULL;
  // A page's form sent to another site (a POST, or any method that
  // changes state) takes none of that site's cookies and keeps none.
  if (t->navigation && t->initiator && method_is_unsafe(t->hop_method) &&
      !kx_url_is_same_site(t->hop_url, t->initiator))
    return NULL;
  char *key = NULL;
  if (top_level(t)) {
    char *site = kx_url_site_from(t->hop_url);
    key = site && *site ? site : kx_url_origin_from(t->hop_url);
    if (key != site) g_free(site);
  } else if (*t->top_site && use_cookie_jar(t->hop_url, t->initiator, c->cookie_policy)) {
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
// filled from the jar (no share: no two running transfers may use one
// cookie table); the previous hop's table first goes back to its jar
// (what its answers set was already written at the end of their headers).
// A hop without a jar has no cookies at all and shares DNS answers and TLS
// sessions.
static void attach_hop_jar(kx_transfer *t, kx_cookie_jar *jar) {
  if (t->cookies && t->hop_jar == jar) return;
  if (t->cookies) {
    kx_net_cookie_jar_end(t->cookies, t->curl, 1, t->cap.saw_set_cookie);
    t->cap.cookies = t->cookies = NULL;
  }
  t->hop_jar = jar;
  curl_easy_setopt(t->curl, CURLOPT_SHARE, jar ? NULL : kx_net_share_handle());
  if (jar) t->cap.cookies = t->cookies = kx_net_cookie_jar_begin(jar, t->curl);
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
  if (!(t->initiator && !t->navigation && !kx_url_same_origin(t->initiator, t->hop_url)) &&
      !method_is_unsafe(t->hop_method))
    return NULL;
  return t->tainted ? "null" : o;
}

static void add_validators(kx_transfer *t);

// Whether the caller's `line` goes with the hop being sent: body headers
// leave with the body, the caller's credentials and the mark of a page's
// own XMLHttpRequest stay with the first origin.
static int hop_sends_line(const kx_transfer *t, const char *line) {
  if (!caller_line_sendable(line)) return 0;
  if (t->hop_method != t->method && names_body_header(line)) return 0;
  if (t->left_origin && (g_ascii_strncasecmp(line, "Authorization:", 14) == 0 ||
                         g_ascii_strncasecmp(line, "Cookie:", 7) == 0 ||
                         g_ascii_strncasecmp(line, "X-Requested-With:", 17) == 0))
    return 0;
  return 1;
}

// The hop carries the request body: a POST always (an empty one when
// there is none), any other method but GET and HEAD when it has one.
static int hop_has_body(const kx_transfer *t) {
  if (method_is(t->hop_method, "POST")) return 1;
  return method_is_unsafe(t->hop_method) && t->body && t->body_length > 0;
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
  return method_is(t->hop_method, "POST") ? "application/x-www-form-urlencoded" : NULL;
}

// Header lines, cookie jar and options of the hop at t->hop_url.
static void set_hop_options(kx_transfer *t, const kx_config *c) {
  CURL *h = t->curl;
  attach_hop_jar(t, hop_jar(t, c));
  if (hop_credentials(t)) {
    curl_easy_setopt(h, CURLOPT_URL, t->hop_url);
  } else {
    char *bare = url_without_userinfo(t->hop_url);
    curl_easy_setopt(h, CURLOPT_URL, bare);  // libcurl copies it
    g_free(bare);
  }
  gint64 left_ms = (t->deadline - g_get_monotonic_time()) / 1000;
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, (long)MAX(left_ms, 1));

  g_free(t->referer);
  t->referer = compute_referer(t->hop_url, t->referrer_source, t->policy);
  curl_easy_setopt(h, CURLOPT_REFERER, t->referer);  // NULL sends none

  kx_request_plan plan = {t->hop_url, t->initiator, t->hop_method,
                          t->cors || method_is_unsafe(t->method), hop_origin(t), t->site,
                          t->accept_language, c->do_not_track, t->mobile, t->navigation};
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
  if (t->redirects == 0) add_validators(t);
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
    if (!method_is(t->hop_method, "POST")) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, t->hop_method);
  } else if (t->hop_method && *t->hop_method && !method_is(t->hop_method, "GET")) {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, t->hop_method);
    if (method_is(t->hop_method, "HEAD")) curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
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
// caller's lines it sends and the routine's Content-Type. A caller's
// Sec-Fetch-Dest is the engine's own destination sent in place of the
// routine's (a CORS-mode image's), never a page's header.
static char *hop_unsafe_header_names(const kx_transfer *t) {
  GPtrArray *lines = g_ptr_array_new_with_free_func(g_free);
  for (const char *const *l = t->lines; l && *l; l++)
    if (hop_sends_line(t, *l) && g_ascii_strncasecmp(*l, "Sec-Fetch-Dest:", 15) != 0)
      g_ptr_array_add(lines, g_strdup(*l));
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
  char *referer = compute_referer(t->hop_url, t->referrer_source, t->policy);
  static const char *const kAccept[] = {"Accept: */*", NULL};
  kx_request_plan plan = {t->hop_url, t->initiator, "OPTIONS", 1, origin, t->site,
                          t->accept_language, c->do_not_track, t->mobile, 0};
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
  curl_easy_setopt(h, CURLOPT_URL, t->hop_url);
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
  if (!t->tainted && kx_url_same_origin(t->initiator, t->hop_url)) return CURLE_OK;
  char *names = hop_unsafe_header_names(t);
  const char *method = kx_cors_method_normalized(t->hop_method);
  if (kx_cors_method_is_safelisted(method) && !*names) {
    g_free(names);
    return CURLE_OK;
  }
  const char *origin = t->tainted || !t->source_origin ? "null" : t->source_origin;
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
                                       cap.allow_headers, origin, method, names, t->credentials,
                                       &why) ||
             (t->credentials && (why = preflight_credentials_refusal(&cap)) != NULL)) {
    t->cors_refused = 1;
    char *server = kx_url_origin_from(t->hop_url);
    g_snprintf(t->errbuf, CURL_ERROR_SIZE, "CORS preflight refused by %s: %s",
               server ? server : t->hop_url, why);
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
  if (kx_url_same_origin(t->initiator, t->hop_url)) return 0;
  kx_url_parts *parts = kx_url_parts_new(t->hop_url);
  int named = parts && (*parts->username || *parts->password);
  kx_url_parts_free(parts);
  if (!named) return 0;
  t->cors_refused = 1;
  g_snprintf(t->errbuf, CURL_ERROR_SIZE,
             "Credentials in the URL of a request to another origin are refused");
  return 1;
}

// Puts the chain back at its first hop (also for the insecure retry).
static void chain_start(kx_transfer *t, int timeout_seconds) {
  g_free(t->hop_url);
  t->hop_url = g_strdup(t->url);
  t->hop_method = t->method;
  g_free(t->referrer_source);
  t->referrer_source = g_strdup(t->initiator);
  t->site = KX_SITE_SAME_ORIGIN;
  t->tainted = 0;
  t->left_origin = 0;
  t->foreign = 0;
  t->redirects = 0;
  if (timeout_seconds <= 0) timeout_seconds = t->default_timeout;
  t->deadline = g_get_monotonic_time() + (gint64)CLAMP(timeout_seconds, 1, 60) * G_USEC_PER_SEC;
}

// After a redirect answer: moves the chain on to `next` (taken) the way
// browsers follow redirects. Returns CURLE_OK, or the error that ends the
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
  if (t->redirects >= CLAMP(c->max_redirects, 0, 10)) {
    g_snprintf(t->errbuf, CURL_ERROR_SIZE, "Maximum (%d) redirects followed",
               CLAMP(c->max_redirects, 0, 10));
    g_free(next);
    return CURLE_TOO_MANY_REDIRECTS;
  }
  // A hop from a foreign origin on to yet another origin hides the asking
  // page's origin from then on.
  if (t->source_origin && !kx_url_same_origin(t->hop_url, next) &&
      !kx_url_same_origin(t->source_origin, t->hop_url))
    t->tainted = 1;
  if (!kx_url_same_origin(t->hop_url, next)) t->left_origin = 1;
  // 301 and 302 turn a POST into a GET, 303 every method but HEAD.
  if ((status == 303 && method_is_unsafe(t->hop_method)) ||
      ((status == 301 || status == 302) && method_is(t->hop_method, "POST")))
    t->hop_method = NULL;
  // The next Referer is made from this hop's: a chain only ever narrows it.
  g_free(t->referrer_source);
  t->referrer_source = t->referer;
  t->referer = NULL;
  g_free(t->hop_url);
  t->hop_url = next;
  t->redirects++;
  return CURLE_OK;
}

// Sends the hops of the request until one answers with something other
// than a redirect, or fails.
static CURLcode chain_run(kx_transfer *t, const kx_config *c) {
  for (;;) {
    t->errbuf[0] = 0;
    // Sec-Fetch-Site of the hop, which its preflight sends too.
    if (t->initiator && *t->initiator)
      t->site = MAX(t->site, site_relation(t->initiator, t->hop_url));
    if (!t->source_origin || !kx_url_same_origin(t->source_origin, t->hop_url)) t->foreign = 1;
    if (refuse_hop_credentials(t)) return CURLE_LOGIN_DENIED;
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
    char *next = kx_url_resolve(t->hop_url, t->cap.location);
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
  kx_transfer first = *t;  // the first hop's view; nothing of it is freed
  first.hop_url = t->url;
  first.hop_method = t->method;
  first.tainted = first.left_origin = 0;
  first.site = t->initiator && *t->initiator ? site_relation(t->initiator, t->url)
                                             : KX_SITE_SAME_ORIGIN;
  first.foreign = !t->source_origin || !kx_url_same_origin(t->source_origin, t->url);
  kx_request_plan plan = {t->url, t->initiator, t->method, t->cors || method_is_unsafe(t->method),
                          hop_origin(&first), first.site, t->accept_language, c->do_not_track,
                          t->mobile, t->navigation};
  GPtrArray *out = g_ptr_array_new();
  curl_slist *built = build_headers(&plan, t->lines);
  for (curl_slist *l = built; l; l = l->next) g_ptr_array_add(out, g_strdup(l->data));
  curl_slist_free_all(built);
  for (const char *const *l = t->lines; l && *l; l++)
    if (hop_sends_line(&first, *l)) g_ptr_array_add(out, g_strdup(*l));
  g_ptr_array_add(out, g_strdup_printf("User-Agent: %s", t->user_agent));
  g_ptr_array_add(out, g_strdup_printf("Accept-Encoding: %s", kx_net_supported_encodings()));
  char *referer = compute_referer(t->url, t->initiator, t->policy);
  if (referer) g_ptr_array_add(out, g_strdup_printf("Referer: %s", referer));
  g_free(referer);
  char *cookies = kx_net_cookie_jar_header(hop_jar(&first, c), t->url);
  if (cookies) g_ptr_array_add(out, g_strdup_printf("Cookie: %s", cookies));
  g_free(cookies);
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
  int credentials = t->cred_mode == KX_CRED_INCLUDE ||
                    (t->cred_mode == KX_CRED_SAME_ORIGIN && t->source_origin &&
                     kx_url_same_origin(t->source_origin, t->url));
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
  int keep = !t->cap.saw_set_cookie && !r->warning && !t->left_origin;
  // The request values a Vary names are the first hop's: an answer that
  // varies and came through redirects is not kept.
  char *vary = answer_vary(t->cap.raw);
  if (vary && *vary && t->redirects > 0) keep = 0;
  char **lines = vary && *vary && keep ? request_lines(t, c) : NULL;
  if (r->status == 304 && t->stale && t->redirects == 0) {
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

static kx_response *fetch_network(const char *url, const char *initiator, const char *method,
                                  const void *body, size_t body_length, const char *content_type,
                                  const char *const *header_lines, int timeout_seconds,
                                  GCancellable *cancellable, GError **error, kx_response *r) {
  const kx_config *c = kx_config_get();
  static const kx_config kNoConfig = {};
  if (!c) c = &kNoConfig;
  kx_transfer t;
  memset(&t, 0, sizeof t);

  // HSTS, then the ASCII form of the host. (Moving a desktop address to a
  // site's mobile or legacy host is the navigation's job, before it asks.)
  t.url = kx_net_hsts_upgrade(url);
  if (!t.url) t.url = g_strdup(url);
  char *ascii = kx_url_to_ascii(t.url);
  if (ascii && strcmp(ascii, t.url) != 0) {
    g_free(t.url);
    t.url = ascii;
  } else {
    g_free(ascii);
  }
  r->error = refuse_scheme(t.url);
  if (r->error) {
    r->final_url = g_strdup(url);
    transfer_finish(&t);
    return r;
  }
  char *host = kx_url_host_from(t.url);
  t.mobile = kx_mobile_force_host(host);
  t.default_timeout = kx_net_request_timeout_seconds(host);
  g_free(host);
  t.user_agent = t.mobile ? g_strdup(kx_mobile_user_agent())
                          : config_string_or(&c->user_agent, kx_net_builtin_user_agent());
  t.accept_language = config_string_or(&c->accept_language, kx_net_default_accept_language());
  t.initiator = initiator;
  t.method = method;
  t.body = body;
  t.body_length = body_length;
  t.content_type = content_type;
  t.lines = header_lines;
  t.policy = referrer_policy_of(header_lines, c->referer_policy);
  t.cors = marks_cors(header_lines);
  t.cred_mode = credentials_mode_of(header_lines, t.cors);
  t.credentials = t.cred_mode == KX_CRED_INCLUDE && t.cors;
  t.cancellable = cancellable;

  // The partition source: the page that asks, else the request itself (a
  // top-level document is its own).
  t.navigation = marks_navigation(header_lines);
  const char *source = initiator && !t.navigation ? initiator : t.url;
  t.source_origin = kx_url_origin_from(initiator ? initiator : t.url);
  char *site = kx_url_site_from(source);
  char *source_origin = kx_url_origin_from(source);
  t.top_site = g_strdup(site && *site ? site : source_origin ? source_origin : "");
  g_free(source_origin);
  g_free(site);

  int is_get = !method || !*method || method_is(method, "GET");
  // A stored answer keeps no Access-Control-Allow-Credentials, so a CORS
  // request with credentials to another origin always asks the network.
  int from_cache = is_get && !(t.credentials && !kx_url_same_origin(source, t.url));
  if (from_cache && cache_lookup(&t, source, r)) {
    transfer_finish(&t);
    return r;
  }

  t.origin = kx_url_origin_from(t.url);
  if (t.origin) {
    if (!kx_net_take_origin_slot(t.origin, cancellable)) {
      transfer_finish(&t);
      kx_response_free(r);
      set_cancelled(error);
      return NULL;
    }
    t.slot_taken = 1;
  }
  t.curl = handle_take();
  if (!t.curl) {
    transfer_finish(&t);
    kx_response_free(r);
    g_set_error_literal(error, g_quark_from_static_string(KX_NET_ERROR_DOMAIN), 1, "curl_easy_init failed");
    return NULL;
  }
  t.proxy = kx_net_pick_configured_proxy(t.url);
  t.no_proxy = config_string_or(&c->no_proxy, NULL);
  if (t.proxy) kx_net_log("fetch", "%s through proxy %s", t.url, t.proxy);

  t.hsts_hosts = kx_net_hsts_entries();

  t.cap.slots[0] = &r->content_type;
  t.cap.slots[1] = &r->content_disposition;
  t.cap.slots[2] = &r->content_security_policy;
  t.cap.slots[3] = &r->x_frame_options;
  t.cap.slots[4] = &r->access_control_allow_origin;
  t.cap.slots[5] = &r->refresh;
  t.cap.allow_credentials = &r->access_control_allow_credentials;
  t.cap.raw = g_string_new(NULL);
  t.cap.curl = t.curl;
  t.sink.body = r->body;
  t.sink.cap = KX_NET_BODY_CAP;
  set_options(&t, cancellable);

  chain_start(&t, timeout_seconds);
  CURLcode code = chain_run(&t, c);
  // A certificate that does not verify may be accepted once more only for a
  // page the user navigated to, when the user allowed it and the host never
  // asked for strict transport security. A CA file that cannot be read is a
  // broken installation, not an untrusted site, and is never retried.
  if (code == CURLE_PEER_FAILED_VERIFICATION && (!initiator || !*initiator) &&
      g_str_has_prefix(t.url, "https://") && c->tls_allow_insecure_override) {
    char *host = kx_url_host_from(t.url);
    int strict = kx_net_hsts_should_upgrade(host);
    g_free(host);
    if (!strict) {
      char *warning = g_strdup_printf("Insecure: TLS certificate not trusted (%s)",
                                      t.errbuf[0] ? t.errbuf : curl_easy_strerror(code));
      g_byte_array_set_size(r->body, 0);
      t.sink.written = 0;
      t.sink.overflow = 0;
      curl_easy_setopt(t.curl, CURLOPT_SSL_VERIFYPEER, 0L);
      curl_easy_setopt(t.curl, CURLOPT_SSL_VERIFYHOST, 0L);
      // The retry neither sends nor stores cookies: no hop of it has a
      // jar, so the table of the attempt's last hop goes back to its jar
      // and the engine is switched off.
      t.insecure = 1;
      t.cap.insecure = 1;
      chain_start(&t, timeout_seconds);
      code = chain_run(&t, c);
      if (code == CURLE_OK)
        r->warning = warning;
      else
        g_free(warning);
    }
  }

  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  r->status = status;
  char *effective = NULL;
  curl_easy_getinfo(t.curl, CURLINFO_EFFECTIVE_URL, &effective);
  r->final_url = g_strdup(effective && *effective ? effective : t.hop_url);
  r->redirect_count = (int32_t)t.redirects;
  r->left_origin = t.left_origin;
  r->tainted_origin = t.tainted;
  r->credentials = hop_credentials(&t);
  if (t.cors_refused) {
    // The request itself never went to the refusing origin: nothing of an
    // earlier hop is the answer.
    r->status = 0;
    g_free(r->final_url);
    r->final_url = g_strdup(t.hop_url);
    g_byte_array_set_size(r->body, 0);
    g_string_truncate(t.cap.raw, 0);
  }

  if (code == CURLE_ABORTED_BY_CALLBACK &&
      ((cancellable && g_cancellable_is_cancelled(cancellable)) || kx_net_stopping())) {
    transfer_finish(&t);
    kx_response_free(r);
    set_cancelled(error);
    return NULL;
  }
  if (code != CURLE_OK) {
    char *text;
    if (code == CURLE_FILESIZE_EXCEEDED || t.sink.overflow)
      text = kx_net_exhaust_message(t.sink.written / (1024 * 1024));
    else
      text = g_strdup(t.errbuf[0] ? t.errbuf : curl_easy_strerror(code));
    // libcurl's text for a refused connection does not say so; the error
    // page tells a refusing server from a missing network by these words.
    long os_error = 0;
    if (code == CURLE_COULDNT_CONNECT &&
        curl_easy_getinfo(t.curl, CURLINFO_OS_ERRNO, &os_error) == CURLE_OK &&
        os_error == ECONNREFUSED && !strstr(text, "refused")) {
      char *longer = g_strconcat(text, ": Connection refused", NULL);
      g_free(text);
      text = longer;
    }
    r->error = kx_net_mask_proxy_in(text, t.proxy);
    g_free(text);
    kx_net_log("fetch", "error %s: %s", t.url, r->error);
  }
  if (code == CURLE_OK && is_get) cache_update(&t, r, c);
  if (t.cap.raw->len) r->raw_headers = g_strdup(t.cap.raw->str);
  transfer_finish(&t);
  return r;
}

kx_response *kx_fetch_sync(const char *url, const char *initiator, const char *method,
                           const void *body, size_t body_length, const char *content_type,
                           const char *const *header_lines, int timeout_seconds,
                           GCancellable *cancellable, GError **error) {
  kx_response *r = response_new();
  if (!url) {
    r->final_url = g_strdup("");
    r->error = g_strdup("no URL");
    return r;
  }
  if (kx_fetch_local(url, initiator, r)) return r;
  // A network shutdown stops and waits for every request counted here.
  if (!kx_net_transfer_enter()) {
    kx_response_free(r);
    set_cancelled(error);
    return NULL;
  }
  r = fetch_network(url, initiator, method, body, body_length, content_type, header_lines,
                    timeout_seconds, cancellable, error, r);
  kx_net_transfer_leave();
  return r;
}
