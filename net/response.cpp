// What a response's redirect chain says: the routine works the facts out
// hop by hop (fetch.cpp) and keeps them in the response; every consumer
// that decides what a page may see, run or read asks here.
#include <string.h>

#include "net/net_internal.h"

const char *kx_response_url(const kx_response *r) { return r ? r->final_url : NULL; }

int kx_response_left_origin(const kx_response *r) { return r && r->left_origin ? 1 : 0; }

int kx_response_credentialed(const kx_response *r) { return r && r->credentials ? 1 : 0; }

int kx_response_same_origin(const kx_response *r, const char *page_url) {
  if (!r || !r->final_url || !page_url || r->left_origin) return 0;
  // No hop left the first URL's origin, so the final URL's is every hop's.
  return kx_url_same_origin(page_url, r->final_url) ? 1 : 0;
}

// 1 for an answer that never came from the network.
static int local_answer(const char *url) {
  if (!url) return 0;
  size_t n = strlen(url);
  if (n > 4 && (strncmp(url, "data:", 5) == 0 || strncmp(url, "blob:", 5) == 0)) return 1;
  return n >= 6 && strncmp(url, "about:", 6) == 0;
}

int kx_response_readable(const kx_response *r, const char *page_url) {
  if (!r) return 0;
  if (local_answer(r->final_url)) return 1;
  if (kx_response_same_origin(r, page_url)) return 1;
  if (!r->access_control_allow_origin || !*r->access_control_allow_origin) return 0;
  char *allow = g_strstrip(g_strdup(r->access_control_allow_origin));
  // A chain that went on from another origin to a third no longer spoke
  // for the page: only an answer to "null" opens it.
  char *origin = r->tainted_origin ? g_strdup("null")
                 : page_url        ? kx_url_origin_from(page_url)
                                   : NULL;
  int ok = 0;
  if (r->credentials) {
    // Credentials went along: the answer must name the origin itself and
    // agree to credentials.
    char *agree = r->access_control_allow_credentials
                      ? g_strstrip(g_strdup(r->access_control_allow_credentials))
                      : NULL;
    ok = origin && *origin && strcmp(allow, origin) == 0 && agree && strcmp(agree, "true") == 0;
    g_free(agree);
  } else if (strcmp(allow, "*") == 0) {
    ok = 1;
  } else {
    ok = origin && *origin && g_ascii_strcasecmp(allow, origin) == 0;
  }
  g_free(origin);
  g_free(allow);
  return ok;
}

kx_response *kx_response_chain_facts(const kx_response *r, int cors) {
  if (!r) return NULL;
  kx_response *c = g_new0(kx_response, 1);
  c->status = r->status;
  c->final_url = g_strdup(r->final_url ? r->final_url : "");
  c->body = g_byte_array_new();
  c->redirect_count = r->redirect_count;
  c->left_origin = r->left_origin;
  c->tainted_origin = r->tainted_origin;
  c->credentials = r->credentials;
  if (cors) {
    c->access_control_allow_origin = g_strdup(r->access_control_allow_origin);
    c->access_control_allow_credentials = g_strdup(r->access_control_allow_credentials);
  }
  return c;
}
