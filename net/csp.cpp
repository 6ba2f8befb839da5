// Content security policy: a page's Content-Security-Policy header parsed
// into source lists, and the yes-or-no questions asked of it before a load
// or before inline script runs.
//
// 'strict-dynamic' moves a script list's trust from places to tokens: a
// script the parser inserted needs a nonce (or, inline, a hash), host and
// scheme sources, 'self' and 'unsafe-inline' no longer count, and a script
// that an already trusted script inserts may load. A nonce or hash in a
// list likewise switches 'unsafe-inline' off, so that a page cannot turn a
// token-based policy back into "any inline script" by adding the keyword.
#include <string.h>

#include <string>
#include <vector>

#include "core/kx_core.h"
#include "net/net_internal.h"

// Turns a policy header into one source list per directive and answers allow-or-block questions
// from it. kx_csp_parse fills the lists once, and the queries only read them until kx_csp_free
// deletes the policy. URL queries go through url_allowed, which picks the governing list, tries
// the nonce and then tests each source against the URL; inline script and event handlers use the
// script list directly. A null policy, or no governing directive, means allowed, while a directive
// that is present with an empty list blocks everything, which is why presence is stored apart from
// the lists.
struct kx_csp_policy {
  std::vector<std::string> lists[KX_CSP_KIND_COUNT];
  int present[KX_CSP_KIND_COUNT];
};

// Indexed by the KX_CSP_* kinds, so the order here must follow that enumeration: the parser stores
// under the index found here, and the queries read by constant.
static const char *const kDirectives[KX_CSP_KIND_COUNT] = {
    "default-src", "script-src", "style-src", "img-src",   "media-src",
    "connect-src", "font-src",   "frame-src", "child-src", "frame-ancestors"};

kx_csp_policy *kx_csp_parse(const char *value) {
  if (!value || !*value) return NULL;
  // The parentheses matter: they zero the present array, which would otherwise start with
  // indeterminate values.
  kx_csp_policy *p = new kx_csp_policy();
  char **pieces = g_strsplit(value, ";", -1);
  for (char **piece = pieces; *piece; piece++) {
    char *text = g_strstrip(*piece);
    if (!*text) continue;
    char **tokens = g_strsplit_set(text, " \t", -1);
    // Stays -1 for a directive not in the table, whose tokens are then dropped without affecting
    // the others.
    int kind = -1;
    for (int k = 0; k < KX_CSP_KIND_COUNT; k++)
      if (g_ascii_strcasecmp(tokens[0], kDirectives[k]) == 0) kind = k;
    if (kind >= 0) {
      // Set even when no source follows, so a bare "img-src" governs images with an empty list and
      // blocks them all.
      p->present[kind] = 1;
      for (char **t = tokens + 1; *t; t++) {
        char *source = g_strstrip(*t);
        // Runs of blanks make g_strsplit_set return empty tokens, which must not become sources,
        // or a bare directive would no longer have an empty list. The text is copied into a
        // std::string, so freeing the tokens afterwards is fine.
        if (*source) p->lists[kind].push_back(source);
      }
    }
    g_strfreev(tokens);
  }
  g_strfreev(pieces);
  return p;
}

void kx_csp_free(kx_csp_policy *policy) { delete policy; }

// ---------------------------------------------------------------------------
// Source expressions
// ---------------------------------------------------------------------------

static int has_source(const std::vector<std::string> &list, const char *word) {
  for (const std::string &s : list)
    if (g_ascii_strcasecmp(s.c_str(), word) == 0) return 1;
  return 0;
}

static int is_nonce_source(const std::string &s) {
  // Seven characters of prefix and the closing quote make eight, so a longer string has at least
  // one nonce character.
  return s.size() > 8 && g_ascii_strncasecmp(s.c_str(), "'nonce-", 7) == 0 && s.back() == '\'';
}

static int is_hash_source(const std::string &s) {
  return s.size() > 9 && s.back() == '\'' &&
         (g_ascii_strncasecmp(s.c_str(), "'sha256-", 8) == 0 ||
          g_ascii_strncasecmp(s.c_str(), "'sha384-", 8) == 0 ||
          g_ascii_strncasecmp(s.c_str(), "'sha512-", 8) == 0);
}

static int has_token_source(const std::vector<std::string> &list) {
  for (const std::string &s : list)
    if (is_nonce_source(s) || is_hash_source(s)) return 1;
  return 0;
}

static int nonce_matches(const std::vector<std::string> &list, const char *nonce) {
  if (!nonce || !*nonce) return 0;
  // The value lies between the prefix and the closing quote: "'nonce-abc'" has 11 characters, so 3
  // are compared from position 7. Unlike the keyword, the value is matched in exact letter case.
  for (const std::string &s : list)
    if (is_nonce_source(s) && s.compare(7, s.size() - 8, nonce) == 0 && strlen(nonce) == s.size() - 8)
      return 1;
  return 0;
}

static const char *default_port(const char *scheme) {
  static const struct {
    const char *scheme, *port;
  } kPorts[] = {{"http", "80"}, {"https", "443"}, {"ws", "80"}, {"wss", "443"}, {"ftp", "21"}};
  for (const auto &p : kPorts)
    if (g_ascii_strcasecmp(scheme, p.scheme) == 0) return p.port;
  return NULL;
}

static int url_has_scheme(const char *url, const char *scheme) {
  size_t n = strlen(scheme);
  // The colon test keeps "http" from matching an "https:" URL, where position 4 holds an "s".
  return g_ascii_strncasecmp(url, scheme, n) == 0 && url[n] == ':';
}

static int host_source_matches(const std::string &source, const char *url) {
  std::string rest = source;
  std::string scheme;
  size_t sep = rest.find("://");
  if (sep != std::string::npos) {
    scheme = rest.substr(0, sep);
    rest = rest.substr(sep + 3);
    if (!url_has_scheme(url, scheme.c_str())) return 0;
  }
  size_t slash = rest.find('/');
  size_t colon = rest.find(':');
  // A colon after the first slash belongs to the path: in "example.com/a:b" it is no port
  // separator.
  if (colon != std::string::npos && slash != std::string::npos && colon > slash) colon = std::string::npos;
  size_t host_end = colon != std::string::npos ? colon : slash != std::string::npos ? slash : rest.size();
  std::string host = rest.substr(0, host_end);
  std::string port;
  if (colon != std::string::npos)
    port = rest.substr(colon + 1, (slash != std::string::npos ? slash : rest.size()) - colon - 1);
  std::string path = slash != std::string::npos ? rest.substr(slash) : std::string();
  if (host.empty()) return 0;

  kx_url_parts *u = kx_url_parts_new(url);
  if (!u) return 0;
  int ok = 0;
  const char *hostname = u->hostname ? u->hostname : "";
  std::string url_scheme = u->protocol ? std::string(u->protocol) : std::string();
  if (!url_scheme.empty() && url_scheme.back() == ':') url_scheme.pop_back();
  if (host.size() > 2 && host[0] == '*' && host[1] == '.') {
    // The dot stays in the suffix and the host must be longer than it, so "*.example.com" matches
    // "a.example.com" but neither "example.com" nor "badexample.com".
    std::string name = host.substr(1);  // ".example.com"
    size_t len = strlen(hostname);
    ok = len > name.size() &&
         g_ascii_strcasecmp(hostname + len - name.size(), name.c_str()) == 0;
  } else {
    ok = g_ascii_strcasecmp(hostname, host.c_str()) == 0;
  }
  if (ok && port != "*") {
    const char *want = !port.empty() ? port.c_str()
                                     : default_port(!scheme.empty() ? scheme.c_str() : url_scheme.c_str());
    const char *have = u->port && *u->port ? u->port : default_port(url_scheme.c_str());
    ok = want && have && strcmp(want, have) == 0;
  }
  if (ok && !path.empty() && path != "/") {
    const char *pathname = u->pathname && *u->pathname ? u->pathname : "/";
    // A path ending in a slash covers everything below it; any other must be equal. "/js/" admits
    // "/js/app.js", while "/js" admits just "/js". Letter case counts in both.
    if (path.back() == '/')
      ok = g_str_has_prefix(pathname, path.c_str());
    else
      ok = strcmp(pathname, path.c_str()) == 0;
  }
  kx_url_parts_free(u);
  return ok;
}

static int source_matches(const std::string &source, const char *url, const char *page_url) {
  const char *s = source.c_str();
  if (!*s || g_ascii_strcasecmp(s, "'none'") == 0) return 0;
  // The wildcard covers these network schemes only, so data: and blob: URLs need their own source.
  if (strcmp(s, "*") == 0)
    return url_has_scheme(url, "http") || url_has_scheme(url, "https") || url_has_scheme(url, "ws") ||
           url_has_scheme(url, "wss") || url_has_scheme(url, "ftp");
  if (g_ascii_strcasecmp(s, "'self'") == 0) return page_url && kx_url_same_origin(url, page_url);
  if (s[0] == '\'') return 0;  // other keywords, nonces and hashes never match a URL
  // Tested before host sources, since host_source_matches would read "https:" as a host named
  // "https" with an empty port.
  static const char *const kSchemes[] = {"https:", "http:", "data:", "blob:"};
  for (const char *scheme : kSchemes)
    if (g_ascii_strcasecmp(s, scheme) == 0) return g_ascii_strncasecmp(url, scheme, strlen(scheme)) == 0;
  return host_source_matches(source, url);
}

// ---------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------

// The list governing `kind`, or NULL when nothing governs it. *own_default
// is set when default-src answers for itself.
static const std::vector<std::string> *list_for(const kx_csp_policy *p, int kind) {
  // Framing of the page itself has no fallback: default-src does not restrict it.
  if (kind == KX_CSP_FRAME_ANCESTORS) return p->present[kind] ? &p->lists[kind] : NULL;
  if (p->present[kind]) return &p->lists[kind];
  // Frames try child-src before default-src, so the more specific directive wins.
  if (kind == KX_CSP_FRAME_SRC && p->present[KX_CSP_CHILD_SRC]) return &p->lists[KX_CSP_CHILD_SRC];
  if (p->present[KX_CSP_DEFAULT_SRC]) return &p->lists[KX_CSP_DEFAULT_SRC];
  return NULL;
}

static const std::vector<std::string> *script_list(const kx_csp_policy *p) {
  if (p->present[KX_CSP_SCRIPT_SRC]) return &p->lists[KX_CSP_SCRIPT_SRC];
  if (p->present[KX_CSP_DEFAULT_SRC]) return &p->lists[KX_CSP_DEFAULT_SRC];
  return NULL;
}

// The kind is the load being asked about, not the directive that ends up governing it; the list
// may come from a fallback.
static int url_allowed(const kx_csp_policy *p, int kind, const char *url, const char *page_url,
                       const char *nonce, kx_csp_script_origin how) {
  if (!p || !url || kind < 0 || kind >= KX_CSP_KIND_COUNT) return 1;
  const std::vector<std::string> *list = list_for(p, kind);
  if (!list) return 1;
  if (list->empty()) return 0;
  int scripts = kind == KX_CSP_SCRIPT_SRC || kind == KX_CSP_DEFAULT_SRC;
  // The keyword counts for script loads alone. An image governed by the same default-src list
  // still goes through the ordinary source matching below.
  if (scripts && has_source(*list, "'strict-dynamic'")) {
    // No nonce is asked for here, so the caller must pass this origin only for scripts inserted by
    // script, not by the parser.
    if (how == KX_CSP_SCRIPT_INSERTED) return 1;
    return nonce_matches(*list, nonce);
  }
  if (nonce_matches(*list, nonce)) return 1;
  for (const std::string &s : *list)
    if (source_matches(s, url, page_url)) return 1;
  return 0;
}

// Passes no nonce and the parser-inserted origin, so under 'strict-dynamic' a script asked about
// this way is refused.
int kx_csp_allows(const kx_csp_policy *policy, int kind, const char *url, const char *page_url) {
  return url_allowed(policy, kind, url, page_url, NULL, KX_CSP_PARSER_INSERTED);
}

int kx_csp_allows_with_nonce(const kx_csp_policy *policy, int kind, const char *url,
                             const char *page_url, const char *nonce) {
  return url_allowed(policy, kind, url, page_url, nonce, KX_CSP_PARSER_INSERTED);
}

int kx_csp_script_allowed(const kx_csp_policy *policy, const char *url, const char *page_url,
                          const char *nonce, kx_csp_script_origin how) {
  return url_allowed(policy, KX_CSP_SCRIPT_SRC, url, page_url, nonce, how);
}

// The Base64 digest of `text` matches the source in the standard or the
// URL-safe alphabet.
static int hash_matches(const std::string &source, const char *text, size_t length) {
  GChecksumType type = G_CHECKSUM_SHA256;
  if (g_ascii_strncasecmp(source.c_str(), "'sha384-", 8) == 0) type = G_CHECKSUM_SHA384;
  if (g_ascii_strncasecmp(source.c_str(), "'sha512-", 8) == 0) type = G_CHECKSUM_SHA512;
  // Drops the eight-character prefix and the closing quote, leaving the Base64 text, which is
  // compared in exact letter case.
  std::string want = source.substr(8, source.size() - 9);
  // 64 bytes hold the largest digest, SHA-512. digest_len goes in as the capacity and comes back
  // as the bytes written, which sets how much is encoded.
  guint8 digest[64];
  gsize digest_len = sizeof digest;
  GChecksum *sum = g_checksum_new(type);
  g_checksum_update(sum, (const guchar *)text, (gssize)length);
  g_checksum_get_digest(sum, digest, &digest_len);
  g_checksum_free(sum);
  char *b64 = g_base64_encode(digest, digest_len);
  int ok = want == b64;
  if (!ok) {
    // The two alphabets differ in just two characters, so the encoded text is rewritten in place
    // and compared again; the padding stays.
    for (char *c = b64; *c; c++) *c = *c == '+' ? '-' : *c == '/' ? '_' : *c;
    ok = want == b64;
  }
  g_free(b64);
  return ok;
}

int kx_csp_inline_script_allowed(const kx_csp_policy *policy, const char *text, size_t length,
                                 const char *nonce) {
  if (!policy) return 1;
  const std::vector<std::string> *list = script_list(policy);
  if (!list) return 1;
  if (list->empty()) return 0;
  // Nonce and hashes must be tried before the refusal below, which rejects whatever no token has
  // vouched for.
  if (nonce_matches(*list, nonce)) return 1;
  if (text && length > 0)
    for (const std::string &s : *list)
      if (is_hash_source(s) && hash_matches(s, text, length)) return 1;
  if (has_source(*list, "'strict-dynamic'") || has_token_source(*list)) return 0;
  return has_source(*list, "'unsafe-inline'");
}

// A handler has no nonce or hash to offer here, so a list with any token or 'strict-dynamic'
// refuses it, and otherwise 'unsafe-inline' decides.
int kx_csp_inline_event_handler_allowed(const kx_csp_policy *policy) {
  if (!policy) return 1;
  const std::vector<std::string> *list = script_list(policy);
  if (!list) return 1;
  if (list->empty()) return 0;
  if (has_source(*list, "'strict-dynamic'") || has_token_source(*list)) return 0;
  return has_source(*list, "'unsafe-inline'");
}

int kx_csp_javascript_url_allowed(const kx_csp_policy *policy) {
  return kx_csp_inline_event_handler_allowed(policy);
}

void kx_csp_log_blocked(int kind, const char *url) {
  // Follows the same kind order as kDirectives; frame-src and child-src share the word "frame".
  static const char *const kWhat[KX_CSP_KIND_COUNT] = {
      "resource", "script", "style sheet", "image", "media", "connection", "font", "frame", "frame",
      "embedding in"};
  const char *what = kind >= 0 && kind < KX_CSP_KIND_COUNT ? kWhat[kind] : "resource";
  kx_net_log("csp", "CSP blocked: %s %s", what, url ? url : "(no URL)");
}
