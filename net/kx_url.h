// Public interface of the URL helpers (library kx_url), the lowest library
// of the engine: core and everything above it may call it.
//
// URL helpers: thin functions over lexbor's WHATWG URL parser (one parser per
// thread). Every helper returns owned strings (g_free) or records, and NULL
// when it cannot answer; every helper may run on any thread.
#pragma once

#include <glib.h>
#include <stddef.h>

struct kx_url_parts {
  char *href;
  char *protocol;
  char *origin;
  char *host;
  char *hostname;
  char *port;
  char *pathname;
  char *search;
  char *hash;
  char *username;
  char *password;
};

// Reference resolved against base and serialised. References beginning
// "data:" or "about:" come back as copies; a NULL, empty or unparsable base
// leaves the reference on its own. NULL for a NULL, empty or unparsable
// reference.
char *kx_url_resolve(const char *base, const char *reference);
// URL serialised with an ASCII (Punycode) host; "data:", "about:" and
// "file:" URLs are copied unparsed. NULL for NULL, empty or unparsable.
char *kx_url_to_ascii(const char *url);
// Address-bar form: an http(s) URL with its host in Unicode when every label
// passes kx_idn_label_check_range, else its ASCII form; anything else is
// copied. NULL only for NULL or empty input.
char *kx_url_to_display(const char *url);
// 1 when every dot-separated label of the host's first length bytes passes
// the mixed-script rule (an empty host passes), else 0. Bytes that are not
// UTF-8 fail.
int kx_idn_label_check_range(const char *host, size_t length);
// "scheme://host[:port]" of an http or https URL with a host, else NULL.
char *kx_url_origin_from(const char *url);
// 1 when both origins exist and are equal ignoring ASCII case.
int kx_url_same_origin(const char *a, const char *b);
// Serialised non-empty host of a URL of any scheme (IPv6 in brackets), or
// NULL.
char *kx_url_host_from(const char *url);
// Site key "protocol://registrable-domain[:port]" (the protocol keeps its
// colon: "https:://example.com"); hosts without a registrable domain (IP
// addresses, single labels) stand for themselves; no host gives
// "protocol://". NULL for NULL, empty or unparsable.
char *kx_url_site_from(const char *url);
// 1 when the site keys are equal ignoring ASCII case; 0 for NULL arguments.
int kx_url_is_same_site(const char *a, const char *b);
// The eleven parts, each "" when absent; NULL for NULL or unparsable input.
kx_url_parts *kx_url_parts_new(const char *url);  // free with kx_url_parts_free
void kx_url_parts_free(kx_url_parts *parts);      // NULL does nothing
// 1 for a text without space, TAB, LF, FF or CR that parses with a scheme.
int kx_url_is_valid_absolute(const char *text);
// 1 for text beginning "http://" (longer than 6 bytes) or "https://"
// (longer than 7), case-sensitive; 0 otherwise, also for NULL.
int kx_url_is_http_or_https(const char *text);

// Accept-Language list derived from the user's locale; computed once,
// borrowed (never freed by callers).
const char *kx_net_default_accept_language(void);
// Returns owned copy of a proxy URL with its password shown as "***".
char *kx_net_proxy_mask(const char *proxy_url);
