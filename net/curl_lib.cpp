// libcurl, loaded on the first call into it. libcurl brings about thirty
// libraries (TLS, Kerberos, LDAP, SSH, IDNA, HTTP/2) whose loading and
// relocation cost a start-up more than everything else the engine does for
// a small page; a run that never goes to the network (a local page, a page
// of data: URLs) now never maps them. The functions below are the libcurl
// entry points the network stack calls, under libcurl's own names, so that
// its code calls libcurl as usual; each one loads the library once (any
// thread may be first) and forwards to it. When the library cannot be
// loaded, one warning says so and every call fails the way libcurl reports
// a failure: no handle, CURLE_FAILED_INIT, no version data.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>
#include "url/kx_url.h"
#include <stdarg.h>

// The library's run-time name: its ABI has kept this soname since 2006.
#define KX_CURL_SONAME "libcurl.so.4"

namespace {

struct curl_api {
  CURLcode (*global_init)(long);
  void (*global_cleanup)(void);
  curl_version_info_data *(*version_info)(CURLversion);
  CURL *(*easy_init)(void);
  CURLcode (*easy_setopt)(CURL *, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL *, CURLINFO, ...);
  CURLcode (*easy_perform)(CURL *);
  void (*easy_reset)(CURL *);
  void (*easy_cleanup)(CURL *);
  const char *(*easy_strerror)(CURLcode);
  CURLSH *(*share_init)(void);
  CURLSHcode (*share_setopt)(CURLSH *, CURLSHoption, ...);
  CURLSHcode (*share_cleanup)(CURLSH *);
  struct curl_slist *(*slist_append)(struct curl_slist *, const char *);
  void (*slist_free_all)(struct curl_slist *);
  time_t (*getdate)(const char *, const time_t *);
  CURLcode (*ws_recv)(CURL *, void *, size_t, size_t *, const struct curl_ws_frame **);
  CURLcode (*ws_send)(CURL *, const void *, size_t, size_t *, curl_off_t, unsigned int);
};

curl_api g_api;

const kx_lazy_symbol kCurlSymbols[] = {
    {"curl_global_init", (gpointer *)&g_api.global_init},
    {"curl_global_cleanup", (gpointer *)&g_api.global_cleanup},
    {"curl_version_info", (gpointer *)&g_api.version_info},
    {"curl_easy_init", (gpointer *)&g_api.easy_init},
    {"curl_easy_setopt", (gpointer *)&g_api.easy_setopt},
    {"curl_easy_getinfo", (gpointer *)&g_api.easy_getinfo},
    {"curl_easy_perform", (gpointer *)&g_api.easy_perform},
    {"curl_easy_reset", (gpointer *)&g_api.easy_reset},
    {"curl_easy_cleanup", (gpointer *)&g_api.easy_cleanup},
    {"curl_easy_strerror", (gpointer *)&g_api.easy_strerror},
    {"curl_share_init", (gpointer *)&g_api.share_init},
    {"curl_share_setopt", (gpointer *)&g_api.share_setopt},
    {"curl_share_cleanup", (gpointer *)&g_api.share_cleanup},
    {"curl_slist_append", (gpointer *)&g_api.slist_append},
    {"curl_slist_free_all", (gpointer *)&g_api.slist_free_all},
    {"curl_getdate", (gpointer *)&g_api.getdate},
    {"curl_ws_recv", (gpointer *)&g_api.ws_recv},
    {"curl_ws_send", (gpointer *)&g_api.ws_send},
};

// Loaded with global binding, so that the TLS library's symbols are visible
// to the process (the network set-up's random-generator warm-up looks one up).
kx_lazy_lib g_curl = {KX_CURL_SONAME, KX_LAZY_LIB_GLOBAL, "network",
                      "nothing can be fetched over the network", kCurlSymbols,
                      G_N_ELEMENTS(kCurlSymbols), 0};

// The loaded entry points, or NULL when libcurl is not available.
const curl_api *curl_lib(void) {
  return kx_lazy_lib_load(&g_curl) ? &g_api : NULL;
}

// The entry points when libcurl is already loaded, else NULL. Freeing and
// resetting only ever get what the library made, so they never load it.
const curl_api *curl_lib_if_loaded(void) {
  return kx_lazy_lib_loaded(&g_curl) ? &g_api : NULL;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
  const curl_api *a = curl_lib();
  return a ? a->global_init(flags) : CURLE_FAILED_INIT;
}

void curl_global_cleanup(void) {
  const curl_api *a = curl_lib_if_loaded();
  if (a) a->global_cleanup();
}

curl_version_info_data *curl_version_info(CURLversion version) {
  const curl_api *a = curl_lib();
  return a ? a->version_info(version) : NULL;
}

CURL *curl_easy_init(void) {
  const curl_api *a = curl_lib();
  return a ? a->easy_init() : NULL;
}

// The option's number says the type of its one argument, as libcurl reads
// it: a long, an object pointer, a function pointer or a curl_off_t.
CURLcode curl_easy_setopt(CURL *handle, CURLoption option, ...) {
  const curl_api *a = curl_lib();
  if (!a) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  CURLcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT)
    rc = a->easy_setopt(handle, option, va_arg(args, long));
  else if (option < CURLOPTTYPE_FUNCTIONPOINT)
    rc = a->easy_setopt(handle, option, va_arg(args, void *));
  else if (option < CURLOPTTYPE_OFF_T)
    rc = a->easy_setopt(handle, option, va_arg(args, void (*)(void)));
  else if (option < CURLOPTTYPE_BLOB)
    rc = a->easy_setopt(handle, option, va_arg(args, curl_off_t));
  else
    rc = a->easy_setopt(handle, option, va_arg(args, void *));
  va_end(args);
  return rc;
}

// Every piece of information is written through one pointer.
CURLcode curl_easy_getinfo(CURL *handle, CURLINFO info, ...) {
  const curl_api *a = curl_lib();
  if (!a) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  CURLcode rc = a->easy_getinfo(handle, info, va_arg(args, void *));
  va_end(args);
  return rc;
}

CURLcode curl_easy_perform(CURL *handle) {
  const curl_api *a = curl_lib();
  return a ? a->easy_perform(handle) : CURLE_FAILED_INIT;
}

void curl_easy_reset(CURL *handle) {
  const curl_api *a = curl_lib_if_loaded();
  if (a) a->easy_reset(handle);
}

void curl_easy_cleanup(CURL *handle) {
  const curl_api *a = curl_lib_if_loaded();
  if (a) a->easy_cleanup(handle);
}

const char *curl_easy_strerror(CURLcode code) {
  const curl_api *a = curl_lib();
  return a ? a->easy_strerror(code) : "the network library libcurl could not be loaded";
}

CURLSH *curl_share_init(void) {
  const curl_api *a = curl_lib();
  return a ? a->share_init() : NULL;
}

// Sharing a kind of data takes an int, the lock functions a function
// pointer, the user data a pointer.
CURLSHcode curl_share_setopt(CURLSH *share, CURLSHoption option, ...) {
  const curl_api *a = curl_lib();
  if (!a) return CURLSHE_NOT_BUILT_IN;
  va_list args;
  va_start(args, option);
  CURLSHcode rc;
  if (option == CURLSHOPT_SHARE || option == CURLSHOPT_UNSHARE)
    rc = a->share_setopt(share, option, va_arg(args, int));
  else if (option == CURLSHOPT_LOCKFUNC || option == CURLSHOPT_UNLOCKFUNC)
    rc = a->share_setopt(share, option, va_arg(args, void (*)(void)));
  else
    rc = a->share_setopt(share, option, va_arg(args, void *));
  va_end(args);
  return rc;
}

CURLSHcode curl_share_cleanup(CURLSH *share) {
  const curl_api *a = curl_lib_if_loaded();
  return a ? a->share_cleanup(share) : CURLSHE_INVALID;
}

struct curl_slist *curl_slist_append(struct curl_slist *list, const char *text) {
  const curl_api *a = curl_lib();
  return a ? a->slist_append(list, text) : NULL;
}

void curl_slist_free_all(struct curl_slist *list) {
  const curl_api *a = curl_lib_if_loaded();
  if (a) a->slist_free_all(list);
}

time_t curl_getdate(const char *text, const time_t *unused) {
  const curl_api *a = curl_lib();
  return a ? a->getdate(text, unused) : (time_t)-1;
}

CURLcode curl_ws_recv(CURL *handle, void *buffer, size_t length, size_t *received,
                      const struct curl_ws_frame **meta) {
  const curl_api *a = curl_lib();
  return a ? a->ws_recv(handle, buffer, length, received, meta) : CURLE_FAILED_INIT;
}

CURLcode curl_ws_send(CURL *handle, const void *buffer, size_t length, size_t *sent,
                      curl_off_t fragsize, unsigned int flags) {
  const curl_api *a = curl_lib();
  return a ? a->ws_send(handle, buffer, length, sent, fragsize, flags) : CURLE_FAILED_INIT;
}

}  // extern "C"
