// Private to net/: the per-thread lexbor URL parser shared by url.cpp and
// idn.cpp.
#pragma once

#include <lexbor/url/url.h>

#include <glib.h>

// Borrowed parser of the calling thread, created on first use and kept in
// thread-private storage; NULL when it cannot be created or initialised.
// Valid until the next call when no URL of the thread is left unreleased
// (a parser that made many parses is then made anew): ask before parsing.
lxb_url_parser_t *kx_url_parser_get(void);

// Destroy notify of the thread-private slot: frees the parser, its memory
// pool (and so every URL still allocated from it) and its IDNA converter.
void kx_url_parser_destroy_tls(gpointer thread_record);

// Parses NUL-terminated text, against base when base is non-NULL, with the
// thread's parser, which is cleaned before and after. Returns owned URL
// (free with kx_url_release before the thread ends), or NULL.
lxb_url_t *kx_url_parse_text(lxb_url_parser_t *parser, const lxb_url_t *base,
                             const char *text);

// Destroys a URL of kx_url_parse_text (NULL is ignored).
void kx_url_release(lxb_url_t *url);

// 1 when the URL has a host that serialises to a non-empty text, else 0.
int kx_url_has_host(const lxb_url_t *url);
