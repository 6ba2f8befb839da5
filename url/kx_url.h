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
// Finds the password of a proxy URL: the text between the first ":" of the
// authority and the last "@" before the path. Returns 1 and points *start
// and *end (either may be NULL) into proxy_url when there is a user part
// with a colon (the password may be empty), else 0.
int kx_net_proxy_password_span(const char *proxy_url, const char **start, const char **end);

// ---------------------------------------------------------------------------
// Request identity: the user agent, Accept-Language and client hints that a
// request carries, and the few sites that get the mobile identity because
// their desktop pages render poorly here. Configuration values (the user's
// user agent and Accept-Language settings) come from the caller; nothing here
// reads the configuration. Every function keeps no state (except the default
// Accept-Language, computed once) and may run on any thread.

// Phone-browser user agent sent to forced hosts; borrowed, never NULL.
const char *kx_mobile_user_agent(void);
// 1 when requests to host get the mobile identity: the host is one of the
// forced names (ASCII case-insensitive) or ends with one of the forced media
// suffixes (byte for byte); 0 otherwise, also for NULL.
int kx_mobile_force_host(const char *host);
// Returns owned (g_free) copy of url moved from a desktop host of a rewritten
// site to that site's mobile or legacy host, keeping scheme ("https:" when
// none), user info, port, path ("/" when empty), query and fragment. NULL
// when no rule applies, the host already is the target, or the URL does not
// parse.
char *kx_mobile_rewrite_url(const char *url);

// KX_PRODUCT_VERSION ("major.minor.patch") is defined by the build from
// the project's version, for every library that links kx_url.
// The built-in desktop user agent, "Kestrava/<version> (+<web site>)".
#define KX_BUILTIN_USER_AGENT "Kestrava/" KX_PRODUCT_VERSION " (+https://kestrava.org)"
// KX_BUILTIN_USER_AGENT; borrowed.
const char *kx_net_builtin_user_agent(void);
// User agent of a request to host: the mobile one for a forced host, else
// configured when non-empty, else the built-in one. Borrows configured (may
// be NULL) and returns either it or a constant: valid while configured is.
const char *kx_net_request_user_agent(const char *configured, const char *host);
// Accept-Language value: configured when non-empty, else the default from
// the user's locale. Borrows configured; returns it or a constant.
const char *kx_net_request_accept_language(const char *configured);
// Default transfer time limit in seconds for a request to host: 60 for a
// forced host (mobile pages load slowly), else 30.
int kx_net_request_timeout_seconds(const char *host);
// Client-hint header lines ("Sec-CH-UA: ...", "Sec-CH-UA-Mobile: ?0",
// "Sec-CH-UA-Platform: \"Linux\"") for a request to host, as a borrowed
// NULL-terminated array; empty (first entry NULL) for a forced host, which
// must not contradict its phone user agent. Never NULL.
const char *const *kx_net_client_hint_headers(const char *host);
// Returns owned (g_free) Accept-Language value built from locale names in
// order of preference (as g_get_language_names gives them): each cut at "."
// and "@" with "_" written "-"; "C" and "POSIX" (in any case), empty names
// and repeats (ignoring case) skipped; at most six; the second on followed by
// ";q=0.9", ";q=0.8" ..., always with a decimal point whatever the locale;
// "en-US,en;q=0.9" when no name remains. NULL names count as none.
char *kx_net_accept_language_from_names(const char *const *names);

// A library opened on first use rather than linked, so that a run that never
// needs it never maps it (with all the libraries it brings). The record is a
// static of its user: the soname, the symbols to look up with the slot each
// fills, and the words of the one warning given when it cannot be loaded
// ("<area>: <soname> could not be loaded (<why>); <without>", or "... has no
// <symbol>; <without>").
typedef struct kx_lazy_symbol {
  const char *name;
  gpointer *slot;  // a function pointer of the user's table, cast
} kx_lazy_symbol;

enum {
  // Its symbols are bound into the process's global namespace (libraries
  // loaded later, or lookups in the process, see them); the default keeps
  // them local to the library.
  KX_LAZY_LIB_GLOBAL = 1,
};

typedef struct kx_lazy_lib {
  const char *soname;
  int flags;                      // KX_LAZY_LIB_*
  const char *area;               // the warning's prefix ("network")
  const char *without;            // what the run does without it
  const kx_lazy_symbol *symbols;  // borrowed, n_symbols entries
  size_t n_symbols;
  gsize state;                    // 0 until the first load ends; then 1 loaded, 2 missing
} kx_lazy_lib;

// Loads lib once (any thread may be first; the others wait for it) and
// answers 1 when it is loaded with every slot filled. A library that cannot
// be opened or lacks a symbol gives one warning, leaves every slot NULL and
// answers 0 from then on. The library stays loaded for the life of the process.
int kx_lazy_lib_load(kx_lazy_lib *lib);
// 1 when lib is already loaded; never loads it.
int kx_lazy_lib_loaded(const kx_lazy_lib *lib);
