// Network set-up and shutdown: the CA bundle, libcurl's global state and
// share handle, the content-encoding list, the TLS warm-up thread, proxy
// choice and the masking of proxy passwords in log lines.
#include <gmodule.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "core/kx_core.h"
#include "net/net_internal.h"

enum { kShareLockKinds = 8 };

static char *g_ca_bundle = NULL;
static char *g_encodings = NULL;
static CURLSH *g_share = NULL;
static GMutex g_share_locks[kShareLockKinds];
static GThread *g_warmup = NULL;
// OPENSSL_thread_stop of the TLS library libcurl brought in; NULL until
// libcurl's global state is made.
static gpointer g_tls_thread_stop = NULL;
static char *g_proxy_override = NULL;
static int g_global_init = 0;

// The CA bundle comes only from the environment the user controls; a file
// found beside the executable or in a shared prefix could be planted by
// anyone who can write there, so no such place is searched.
static char *find_ca_bundle(void) {
  const char *value = g_getenv("CURL_CA_BUNDLE");
  if (!value) value = g_getenv("SSL_CERT_FILE");
  if (value && *value && g_file_test(value, G_FILE_TEST_IS_REGULAR)) return g_strdup(value);
  return NULL;
}

static char *build_encodings(void) {
  const curl_version_info_data *info = curl_version_info(CURLVERSION_NOW);
  GString *list = g_string_new(NULL);
  if (info) {
    if (info->features & CURL_VERSION_LIBZ) g_string_append(list, "gzip, deflate");
    if (info->features & CURL_VERSION_BROTLI)
      g_string_append_printf(list, "%sbr", list->len ? ", " : "");
    if (info->features & CURL_VERSION_ZSTD)
      g_string_append_printf(list, "%szstd", list->len ? ", " : "");
  }
  return g_string_free(list, FALSE);
}

void kx_share_lock(void *handle, int data, int access, void *user_data) {
  (void)handle;
  (void)access;
  (void)user_data;
  if (data >= 0 && data < kShareLockKinds) g_mutex_lock(&g_share_locks[data]);
}

void kx_share_unlock(void *handle, int data, void *user_data) {
  (void)handle;
  (void)user_data;
  if (data >= 0 && data < kShareLockKinds) g_mutex_unlock(&g_share_locks[data]);
}

static void share_lock_cb(CURL *handle, curl_lock_data data, curl_lock_access access, void *user) {
  kx_share_lock(handle, (int)data, (int)access, user);
}

static void share_unlock_cb(CURL *handle, curl_lock_data data, void *user) {
  kx_share_unlock(handle, (int)data, user);
}

// Pays the TLS library's random-generator start-up off the main thread.
static gpointer warmup_main(gpointer data) {
  (void)data;
  GModule *self = g_module_open(NULL, G_MODULE_BIND_LAZY);
  if (!self) return NULL;
  gpointer sym = NULL;
  if (g_module_symbol(self, "RAND_bytes", &sym) && sym) {
    unsigned char buffer[32];
    ((int (*)(unsigned char *, int))sym)(buffer, (int)sizeof buffer);
  }
  g_module_close(self);
  kx_net_thread_release_tls();
  return NULL;
}

void kx_net_thread_release_tls(void) {
  gpointer stop = g_atomic_pointer_get(&g_tls_thread_stop);
  if (stop) ((void (*)(void))stop)();
}

// Finds the TLS library's per-thread release once libcurl (loaded with
// global binding) brought it in.
static void find_tls_thread_stop(void) {
  if (g_atomic_pointer_get(&g_tls_thread_stop) || !g_module_supported()) return;
  GModule *self = g_module_open(NULL, G_MODULE_BIND_LAZY);
  if (!self) return;
  gpointer sym = NULL;
  if (g_module_symbol(self, "OPENSSL_thread_stop", &sym) && sym)
    g_atomic_pointer_set(&g_tls_thread_stop, sym);
  g_module_close(self);
}

static GMutex g_curl_lock;

// Waits for the warm-up thread, once. Also run at process exit: the TLS
// library cleans itself up from an exit handler, and a warm-up still inside
// it then would touch freed state.
static void warmup_join(void) {
  g_mutex_lock(&g_curl_lock);
  GThread *thread = g_warmup;
  g_warmup = NULL;
  g_mutex_unlock(&g_curl_lock);
  if (thread) g_thread_join(thread);
}

// libcurl's global state (which starts the TLS library), the share handle,
// the content-encoding list and the TLS warm-up are made on the first
// transfer rather than at start-up: a run that never goes to the network
// (a local page, a page of data: URLs) never pays for them. Any thread may
// ask; the first one makes them.
static int g_net_wanted = 0;  // kx_net_init was called and no shutdown since
static int g_curl_ready = 0;

void kx_net_curl_ready(void) {
  g_mutex_lock(&g_curl_lock);
  if (g_net_wanted && !g_curl_ready) {
    if (!g_global_init && curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK) g_global_init = 1;
    if (g_global_init) find_tls_thread_stop();
    if (!g_encodings) g_encodings = build_encodings();
    if (!g_share) {
      g_share = curl_share_init();
      if (g_share) {
        curl_share_setopt(g_share, CURLSHOPT_LOCKFUNC, share_lock_cb);
        curl_share_setopt(g_share, CURLSHOPT_UNLOCKFUNC, share_unlock_cb);
        curl_share_setopt(g_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(g_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
      }
    }
    if (!g_warmup && g_module_supported()) {
      g_warmup = g_thread_try_new("kx-rng-warmup", warmup_main, NULL, NULL);
      // Registered after curl_global_init started the TLS library, so it
      // runs before the library's own exit handler.
      static int s_exit_join = 0;
      if (g_warmup && !s_exit_join) s_exit_join = atexit(warmup_join) == 0;
    }
    g_curl_ready = 1;
  }
  g_mutex_unlock(&g_curl_lock);
}

CURLSH *kx_net_share_handle(void) {
  kx_net_curl_ready();
  return g_share;
}
const char *kx_net_ca_bundle(void) { return g_ca_bundle; }
const char *kx_net_supported_encodings(void) {
  kx_net_curl_ready();
  return g_encodings ? g_encodings : "";
}

// ---------------------------------------------------------------------------
// Transfers in flight
// ---------------------------------------------------------------------------
//
// Every request that goes to the network is counted from its start to its
// end, so that shutdown can stop the running ones and wait for the last of
// them before it frees the jars, handles, shares and tables they use. From
// the start of a shutdown until the next kx_net_init no transfer starts.

static GMutex g_transfers_lock;
static GCond g_transfers_done;
static int g_transfers_running = 0;
static gint g_transfers_closed = 0;  // read without the lock by the progress callbacks

int kx_net_transfer_enter(void) {
  g_mutex_lock(&g_transfers_lock);
  int open = !g_atomic_int_get(&g_transfers_closed);
  if (open) g_transfers_running++;
  g_mutex_unlock(&g_transfers_lock);
  return open;
}

void kx_net_transfer_leave(void) {
  g_mutex_lock(&g_transfers_lock);
  if (g_transfers_running > 0 && --g_transfers_running == 0) g_cond_broadcast(&g_transfers_done);
  g_mutex_unlock(&g_transfers_lock);
}

int kx_net_stopping(void) { return g_atomic_int_get(&g_transfers_closed); }

// Closes the door to new transfers and waits until the running ones, which
// see kx_net_stopping() in their progress callbacks and stop, have ended.
static void transfers_stop(void) {
  g_mutex_lock(&g_transfers_lock);
  g_atomic_int_set(&g_transfers_closed, 1);
  while (g_transfers_running > 0) g_cond_wait(&g_transfers_done, &g_transfers_lock);
  g_mutex_unlock(&g_transfers_lock);
}

void kx_net_init(void) {
  g_mutex_lock(&g_transfers_lock);
  g_atomic_int_set(&g_transfers_closed, 0);
  g_mutex_unlock(&g_transfers_lock);
  if (!g_ca_bundle) g_ca_bundle = find_ca_bundle();
  g_mutex_lock(&g_curl_lock);
  g_net_wanted = 1;
  g_mutex_unlock(&g_curl_lock);
  kx_net_state_paths_make();
  kx_net_cookie_dir();
}

void kx_net_shutdown(void) {
  transfers_stop();
  g_mutex_lock(&g_curl_lock);
  g_net_wanted = 0;
  g_curl_ready = 0;
  g_mutex_unlock(&g_curl_lock);
  warmup_join();
  kx_net_transfer_handles_free();
  kx_net_cookie_jars_free();
  if (g_share) curl_share_cleanup(g_share);
  g_share = NULL;
  if (g_global_init) curl_global_cleanup();
  g_global_init = 0;
  g_clear_pointer(&g_encodings, g_free);
  g_clear_pointer(&g_proxy_override, g_free);
  g_clear_pointer(&g_ca_bundle, g_free);
  kx_net_state_paths_free();
  kx_net_hsts_table_free();
  kx_net_origin_table_free();
}

// ---------------------------------------------------------------------------
// Proxies
// ---------------------------------------------------------------------------

void kx_net_set_proxy_override(const char *proxy) {
  g_clear_pointer(&g_proxy_override, g_free);
  if (proxy && *proxy) g_proxy_override = g_strdup(proxy);
}

static char *config_string(char *const *field) {
  char *value = kx_config_dup_string(field);
  if (value && !*value) g_clear_pointer(&value, g_free);
  return value;
}

char *kx_net_pick_configured_proxy(const char *url) {
  if (g_proxy_override && *g_proxy_override) return g_strdup(g_proxy_override);
  const kx_config *c = kx_config_get();
  if (!c) return NULL;
  if (url && strlen(url) > 8 && strncmp(url, "https://", 8) == 0) {
    char *https = config_string(&c->https_proxy);
    if (https) return https;
  }
  return config_string(&c->http_proxy);
}

static const char *const kProxyEnv[] = {"KX_HTTPS_PROXY", "KX_HTTP_PROXY", "https_proxy",
                                        "HTTPS_PROXY",    "http_proxy",    "HTTP_PROXY",
                                        "all_proxy",      "ALL_PROXY"};

char *kx_net_effective_proxy_for(const char *url) {
  char *proxy = kx_net_pick_configured_proxy(url);
  if (!proxy) {
    int https = url && strlen(url) > 8 && strncmp(url, "https://", 8) == 0;
    for (size_t i = https ? 0 : 2; i < G_N_ELEMENTS(kProxyEnv) && !proxy; i++) {
      const char *v = g_getenv(kProxyEnv[i]);
      if (v && *v) proxy = g_strdup(v);
    }
  }
  char *masked = kx_net_proxy_mask(proxy);
  g_free(proxy);
  return masked;
}

// The password of a proxy URL (owned), or NULL when it has none.
static char *proxy_password(const char *proxy) {
  const char *start = NULL, *end = NULL;
  if (!kx_net_proxy_password_span(proxy, &start, &end) || start >= end) return NULL;
  return g_strndup(start, (size_t)(end - start));
}

static void replace_all(GString *s, const char *needle, const char *with) {
  if (!needle || !*needle) return;
  g_string_replace(s, needle, with, 0);
}

char *kx_net_mask_proxy_in(const char *text, const char *proxy) {
  if (!text) return NULL;
  GString *s = g_string_new(text);
  char *password = proxy_password(proxy);
  if (password) {
    char *escaped = g_uri_escape_string(password, NULL, FALSE);
    replace_all(s, password, "***");
    replace_all(s, escaped, "***");
    g_free(escaped);
    g_free(password);
  }
  return g_string_free(s, FALSE);
}

// Every proxy a line could mention: the override, both settings and the
// proxy variables of the environment.
static char *mask_all_proxies(const char *text) {
  char *out = g_strdup(text);
  const kx_config *c = kx_config_get();
  char *known[3] = {g_strdup(g_proxy_override), c ? config_string(&c->http_proxy) : NULL,
                    c ? config_string(&c->https_proxy) : NULL};
  for (char *p : known) {
    if (!p) continue;
    char *next = kx_net_mask_proxy_in(out, p);
    g_free(out);
    out = next;
    g_free(p);
  }
  for (const char *name : kProxyEnv) {
    char *next = kx_net_mask_proxy_in(out, g_getenv(name));
    g_free(out);
    out = next;
  }
  return out;
}

void kx_net_log(const char *category, const char *format, ...) {
  va_list args;
  va_start(args, format);
  char *line = g_strdup_vprintf(format, args);
  va_end(args);
  char *masked = mask_all_proxies(line);
  kx_debug_log_emit(KX_DLOG_NET, category, "%s", masked);
  g_free(masked);
  g_free(line);
}
