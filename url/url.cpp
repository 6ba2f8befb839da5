// URL helpers over lexbor's WHATWG URL parser: resolution, ASCII form,
// origins, hosts, sites, parts and validity checks.
//
// Every thread gets its own parser, kept in thread-private storage. Parsed
// URLs come from the parser's memory pool, which reuses a URL's memory only
// after it is released, so every helper releases each URL it parses before
// returning; otherwise a long-running worker thread would grow by a few
// hundred bytes per call. Some parses leave bytes in the pool that
// destroying their URL does not give back (a host that fails to parse, the
// path of a URL without a hierarchy such as about:, data: or blob:), so a
// parser is made anew after every PARSES_MAX parses, once none of its URLs
// is left.
#include "url/kx_url.h"
#include "url/url_internal.h"

#include <libpsl.h>
#include <string.h>

enum { PARSES_MAX = 1024 };

// The calling thread's parser, how many URLs parsed with it are not
// released yet, and how many parses it made.
struct url_thread {
  lxb_url_parser_t *parser;
  int live;
  unsigned parses;
};

static GPrivate parser_slot = G_PRIVATE_INIT(kx_url_parser_destroy_tls);

// The pool holds every URL of this parser; the parser itself frees its
// buffers and the IDNA converter but leaves the pool alone.
static void parser_free(lxb_url_parser_t *parser) {
  lxb_url_parser_memory_destroy(parser);
  lxb_url_parser_destroy(parser, true);
}

void kx_url_parser_destroy_tls(gpointer data) {
  url_thread *t = (url_thread *)data;
  if (!t) return;
  if (t->parser) parser_free(t->parser);
  g_free(t);
}

lxb_url_parser_t *kx_url_parser_get(void) {
  url_thread *t = (url_thread *)g_private_get(&parser_slot);
  if (!t) {
    t = g_new0(url_thread, 1);
    g_private_set(&parser_slot, t);
  }
  // Callers ask before they parse, so with no URL left nothing holds on to
  // the parser or its pool.
  if (t->parser && t->live == 0 && t->parses >= PARSES_MAX) {
    parser_free(t->parser);
    t->parser = NULL;
  }
  if (t->parser) return t->parser;
  lxb_url_parser_t *parser = lxb_url_parser_create();
  if (!parser) return NULL;
  if (lxb_url_parser_init(parser, NULL) != LXB_STATUS_OK) {
    parser_free(parser);
    return NULL;
  }
  t->parser = parser;
  t->parses = 0;
  return parser;
}

void kx_url_release(lxb_url_t *url) {
  if (!url) return;
  lxb_url_destroy(url);
  url_thread *t = (url_thread *)g_private_get(&parser_slot);
  if (t && t->live > 0) t->live--;
}

// The text with every byte that is not part of valid UTF-8 written as a
// percent-escape, or NULL when the text is valid UTF-8 already. The parser
// escapes such a byte itself but then loses its place: the rest of the path,
// the query and the fragment are no longer escaped ("a:b\xEE? c" gave
// "a:b%EE? c", which parses again as "a:b%EE?%20c"), and in a special URL
// the query became part of the path.
static char *escape_invalid_utf8(const char *text) {
  const char *end = NULL;
  if (g_utf8_validate(text, -1, &end)) return NULL;
  GString *out = g_string_new_len(text, end - text);
  const char *p = end;
  while (*p) {
    if (g_utf8_validate(p, -1, &end)) {
      g_string_append(out, p);
      break;
    }
    g_string_append_len(out, p, end - p);
    if (!*end) break;
    g_string_append_printf(out, "%%%02X", (unsigned)(unsigned char)*end);
    p = end + 1;
  }
  return g_string_free(out, FALSE);
}

lxb_url_t *kx_url_parse_text(lxb_url_parser_t *parser, const lxb_url_t *base,
                             const char *text) {
  if (!parser || !text) return NULL;
  char *escaped = escape_invalid_utf8(text);
  if (escaped) text = escaped;
  lxb_url_parser_clean(parser);
  lxb_url_t *url = lxb_url_parse(parser, base, (const lxb_char_t *)text, strlen(text));
  lxb_url_parser_clean(parser);
  g_free(escaped);
  url_thread *t = (url_thread *)g_private_get(&parser_slot);
  if (t && t->parser == parser) {
    t->parses++;
    if (url) t->live++;
  }
  // A domain is lower case once mapped to ASCII, but the parser keeps the
  // case of one written with percent-escapes ("o%2eA"): such a URL would
  // serialise with "A" and come back as "a" when parsed again, naming two
  // origins, cache entries and HSTS hosts for one host.
  if (url && url->host.type == LXB_URL_HOST_TYPE_DOMAIN)
    for (size_t i = 0; i < url->host.u.domain.length; i++)
      url->host.u.domain.data[i] = (lxb_char_t)g_ascii_tolower(url->host.u.domain.data[i]);
  return url;
}

static lxb_status_t append_cb(const lxb_char_t *data, size_t len, void *ctx) {
  g_string_append_len((GString *)ctx, (const char *)data, (gssize)len);
  return LXB_STATUS_OK;
}

// Owned serialisation of the whole URL, or NULL when lexbor fails.
static char *serialize_url(const lxb_url_t *url) {
  GString *out = g_string_new(NULL);
  if (lxb_url_serialize(url, append_cb, out, false) != LXB_STATUS_OK) {
    g_string_free(out, TRUE);
    return NULL;
  }
  return g_string_free(out, FALSE);
}

// Owned serialised host (IPv6 in brackets), or NULL when the URL has no host
// or an empty one.
static char *host_text(const lxb_url_t *url) {
  const lxb_url_host_t *host = lxb_url_host(url);
  if (host->type == LXB_URL_HOST_TYPE__UNDEF || host->type == LXB_URL_HOST_TYPE_EMPTY)
    return NULL;
  GString *out = g_string_new(NULL);
  if (lxb_url_serialize_host(host, append_cb, out) != LXB_STATUS_OK || out->len == 0) {
    g_string_free(out, TRUE);
    return NULL;
  }
  return g_string_free(out, FALSE);
}

int kx_url_has_host(const lxb_url_t *url) {
  char *host = host_text(url);
  int has = host != NULL;
  g_free(host);
  return has;
}

static char *str_dup(const lexbor_str_t *s) {
  if (!s->data || s->length == 0) return g_strdup("");
  return g_strndup((const char *)s->data, s->length);
}

// Owned text of a lexbor string with one character before and one after
// (either may be NUL for none); "" when the string is empty.
static char *str_wrap(char before, const lexbor_str_t *s, char after) {
  if (!s->data || s->length == 0) return g_strdup("");
  GString *out = g_string_sized_new(s->length + 2);
  if (before) g_string_append_c(out, before);
  g_string_append_len(out, (const char *)s->data, (gssize)s->length);
  if (after) g_string_append_c(out, after);
  return g_string_free(out, FALSE);
}

// Parses text on its own with the calling thread's parser.
static lxb_url_t *parse_alone(const char *text) {
  return kx_url_parse_text(kx_url_parser_get(), NULL, text);
}

int kx_url_is_http_or_https(const char *text) {
  if (!text) return 0;
  size_t n = strlen(text);
  if (n > 6 && strncmp(text, "http://", 7) == 0) return 1;
  if (n > 7 && strncmp(text, "https://", 8) == 0) return 1;
  return 0;
}

char *kx_url_resolve(const char *base, const char *reference) {
  if (!reference || !*reference) return NULL;
  // data: and about: references never depend on a base; copying them also
  // spares the parser very long data: URLs.
  if (strncmp(reference, "data:", 5) == 0 || strncmp(reference, "about:", 6) == 0)
    return g_strdup(reference);
  lxb_url_parser_t *parser = kx_url_parser_get();
  if (!parser) return NULL;
  lxb_url_t *base_url = NULL;
  if (base && *base) base_url = kx_url_parse_text(parser, NULL, base);
  lxb_url_t *url = kx_url_parse_text(parser, base_url, reference);
  char *out = url ? serialize_url(url) : NULL;
  if (url) kx_url_release(url);
  if (base_url) kx_url_release(base_url);
  if (out && !*out) {
    g_free(out);
    out = NULL;
  }
  return out;
}

char *kx_url_to_ascii(const char *url) {
  if (!url || !*url) return NULL;
  if (strncmp(url, "data:", 5) == 0 || strncmp(url, "about:", 6) == 0 ||
      strncmp(url, "file:", 5) == 0)
    return g_strdup(url);
  // The serialiser writes a domain in its ASCII (Punycode) form.
  return kx_url_resolve(NULL, url);
}

char *kx_url_origin_from(const char *url) {
  if (!url || !*url || !kx_url_is_http_or_https(url)) return NULL;
  lxb_url_t *parsed = parse_alone(url);
  if (!parsed) return NULL;
  char *out = NULL;
  char *host = host_text(parsed);
  if (host) {
    char *scheme = str_dup(lxb_url_scheme(parsed));
    if (lxb_url_has_port(parsed))
      out = g_strdup_printf("%s://%s:%u", scheme, host, (unsigned)lxb_url_port(parsed));
    else
      out = g_strdup_printf("%s://%s", scheme, host);
    g_free(scheme);
    g_free(host);
  }
  kx_url_release(parsed);
  return out;
}

int kx_url_same_origin(const char *a, const char *b) {
  char *oa = kx_url_origin_from(a);
  char *ob = kx_url_origin_from(b);
  int same = oa && ob && *oa && *ob && g_ascii_strcasecmp(oa, ob) == 0;
  g_free(oa);
  g_free(ob);
  return same;
}

char *kx_url_host_from(const char *url) {
  if (!url || !*url) return NULL;
  lxb_url_t *parsed = parse_alone(url);
  if (!parsed) return NULL;
  char *host = host_text(parsed);
  kx_url_release(parsed);
  return host;
}

// libpsl (with the IDNA and Unicode libraries it brings) is loaded on the
// first site of a named host: a run that never asks for one never maps it.
// When it cannot be loaded, one warning says so and a host is its own site.
#define KX_PSL_SONAME "libpsl.so.5"

struct psl_api {
  const psl_ctx_t *(*builtin)(void);
  const char *(*registrable_domain)(const psl_ctx_t *, const char *);
};

static psl_api g_psl;

static const kx_lazy_symbol kPslSymbols[] = {
    {"psl_builtin", (gpointer *)&g_psl.builtin},
    {"psl_registrable_domain", (gpointer *)&g_psl.registrable_domain},
};

static kx_lazy_lib g_psl_lib = {KX_PSL_SONAME, 0, "url", "every host is its own site", kPslSymbols,
                                G_N_ELEMENTS(kPslSymbols), 0};

// The built-in public-suffix list, or NULL without one.
static const psl_ctx_t *psl_list(void) {
  return kx_lazy_lib_load(&g_psl_lib) ? g_psl.builtin() : NULL;
}

char *kx_url_site_from(const char *url) {
  if (!url || !*url) return NULL;
  lxb_url_t *parsed = parse_alone(url);
  if (!parsed) return NULL;
  // The protocol keeps its colon, so the key reads "https:://example.com".
  char *protocol = str_wrap(0, lxb_url_scheme(parsed), ':');
  GString *key = g_string_new(protocol);
  g_string_append(key, "://");
  g_free(protocol);
  char *hostname = host_text(parsed);
  if (hostname) {
    // NOTE: the public-suffix list knows nothing of IP addresses and would
    // call "3.4" the registrable domain of 1.2.3.4, putting every address
    // that ends alike into one site; an address is its own site.
    lxb_url_host_type_t type = lxb_url_host(parsed)->type;
    const char *domain = hostname;
    char *lower = NULL;
    if (type != LXB_URL_HOST_TYPE_IPV4 && type != LXB_URL_HOST_TYPE_IPV6) {
      lower = g_ascii_strdown(hostname, -1);
      const psl_ctx_t *psl = psl_list();
      const char *registrable = psl ? g_psl.registrable_domain(psl, lower) : NULL;
      if (registrable && *registrable) domain = registrable;
    }
    g_string_append(key, domain);
    if (lxb_url_has_port(parsed)) g_string_append_printf(key, ":%u", (unsigned)lxb_url_port(parsed));
    g_free(lower);
    g_free(hostname);
  }
  kx_url_release(parsed);
  return g_string_free(key, FALSE);
}

// Fallback of the same-site test when a site key cannot be formed: equal
// hosts, or one a subdomain of the other.
static int hosts_match(const char *a, const char *b) {
  char *ha = kx_url_host_from(a);
  char *hb = kx_url_host_from(b);
  int match = 0;
  if (ha && hb) {
    size_t la = strlen(ha), lb = strlen(hb);
    if (g_ascii_strcasecmp(ha, hb) == 0)
      match = 1;
    else if (la > lb && ha[la - lb - 1] == '.' && g_ascii_strcasecmp(ha + la - lb, hb) == 0)
      match = 1;
    else if (lb > la && hb[lb - la - 1] == '.' && g_ascii_strcasecmp(hb + lb - la, ha) == 0)
      match = 1;
  }
  g_free(ha);
  g_free(hb);
  return match;
}

int kx_url_is_same_site(const char *a, const char *b) {
  if (!a || !b) return 0;
  char *sa = kx_url_site_from(a);
  char *sb = kx_url_site_from(b);
  int same;
  if (sa && sb)
    same = g_ascii_strcasecmp(sa, sb) == 0;
  else
    same = hosts_match(a, b);
  g_free(sa);
  g_free(sb);
  return same;
}

kx_url_parts *kx_url_parts_new(const char *url) {
  if (!url) return NULL;
  lxb_url_t *parsed = parse_alone(url);
  if (!parsed) return NULL;
  kx_url_parts *p = g_new0(kx_url_parts, 1);

  p->href = serialize_url(parsed);
  if (!p->href || !*p->href) {
    g_free(p->href);
    p->href = g_strdup(url);
  }
  p->protocol = str_wrap(0, lxb_url_scheme(parsed), ':');
  p->hostname = host_text(parsed);
  if (!p->hostname) p->hostname = g_strdup("");
  p->port = lxb_url_has_port(parsed) ? g_strdup_printf("%u", (unsigned)lxb_url_port(parsed))
                                     : g_strdup("");
  p->host = (*p->hostname && *p->port) ? g_strdup_printf("%s:%s", p->hostname, p->port)
                                       : g_strdup(p->hostname);
  p->origin = (*p->hostname && *p->protocol) ? g_strdup_printf("%s//%s", p->protocol, p->host)
                                             : g_strdup("");

  GString *path = g_string_new(NULL);
  if (lxb_url_serialize_path(lxb_url_path(parsed), append_cb, path) != LXB_STATUS_OK)
    g_string_truncate(path, 0);
  p->pathname = g_string_free(path, FALSE);

  p->search = str_wrap('?', lxb_url_query(parsed), 0);
  p->hash = str_wrap('#', lxb_url_fragment(parsed), 0);
  p->username = str_dup(lxb_url_username(parsed));
  p->password = str_dup(lxb_url_password(parsed));
  kx_url_release(parsed);
  return p;
}

void kx_url_parts_free(kx_url_parts *parts) {
  if (!parts) return;
  g_free(parts->href);
  g_free(parts->protocol);
  g_free(parts->origin);
  g_free(parts->host);
  g_free(parts->hostname);
  g_free(parts->port);
  g_free(parts->pathname);
  g_free(parts->search);
  g_free(parts->hash);
  g_free(parts->username);
  g_free(parts->password);
  g_free(parts);
}

int kx_url_is_valid_absolute(const char *text) {
  if (!text || !*text) return 0;
  if (strpbrk(text, " \t\n\f\r")) return 0;
  lxb_url_t *parsed = parse_alone(text);
  if (!parsed) return 0;
  int valid = lxb_url_scheme(parsed)->length > 0;
  kx_url_release(parsed);
  return valid;
}
