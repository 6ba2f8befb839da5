// Content security policy: tables of policies and loads with the expected
// decision, inline scripts with nonces and hashes, 'strict-dynamic', and
// the log line of a blocked load.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/kx_core.h"
#include "net/kx_net.h"

namespace {

const char kPage[] = "https://site.test/dir/page.html";

// One load and its expected decision. A NULL nonce means that the load carries none, and such a
// row is checked through both kx_csp_allows_with_nonce and kx_csp_allows.
struct Load {
  // NULL stands for a page without a policy and is handed to kx_csp_parse as it is; the first row
  // expects everything to be allowed then, the same as for an empty string.
  const char *policy;
  int kind;
  const char *url;
  const char *nonce;
  // Compared for equality, so the functions must return exactly 1 or 0, not just some nonzero
  // value.
  int allowed;
};

TEST(Csp, LoadsAgainstPolicies) {
  // Rows that share a policy show where its lists end. With default-src 'none'; img-src *, an
  // image from any.test is allowed by the image list, a data: image is refused because * does not
  // cover that scheme, and a style sheet is refused because it has no list of its own and falls
  // back to 'none'.
  const Load cases[] = {
      // No policy, unknown directives only, an empty value.
      {NULL, KX_CSP_SCRIPT_SRC, "https://evil.test/x.js", NULL, 1},
      {"sandbox; report-uri /r", KX_CSP_IMG_SRC, "https://evil.test/x.png", NULL, 1},
      {"", KX_CSP_IMG_SRC, "https://evil.test/x.png", NULL, 1},
      // default-src 'none' governs everything without its own list.
      {"default-src 'none'", KX_CSP_IMG_SRC, "https://site.test/a.png", NULL, 0},
      {"default-src 'none'", KX_CSP_SCRIPT_SRC, "https://site.test/a.js", NULL, 0},
      {"default-src 'none'", KX_CSP_CONNECT_SRC, "wss://site.test/socket", NULL, 0},
      {"default-src 'none'; img-src *", KX_CSP_IMG_SRC, "http://any.test/a.png", NULL, 1},
      {"default-src 'none'; img-src *", KX_CSP_IMG_SRC, "https://any.test/a.png", NULL, 1},
      {"default-src 'none'; img-src *", KX_CSP_IMG_SRC, "data:image/png;base64,AA", NULL, 0},
      {"default-src 'none'; img-src *", KX_CSP_STYLE_SRC, "https://site.test/a.css", NULL, 0},
      // A present directive without sources blocks; names are case-insensitive.
      {"STYLE-SRC", KX_CSP_STYLE_SRC, "https://site.test/a.css", NULL, 0},
      {"style-src 'self'", KX_CSP_STYLE_SRC, "https://site.test/a.css", NULL, 1},
      {"style-src 'self'", KX_CSP_STYLE_SRC, "https://cdn.test/a.css", NULL, 0},
      {"style-src 'self'", KX_CSP_STYLE_SRC, "http://site.test/a.css", NULL, 0},
      // A directive written twice joins its lists.
      {"script-src 'self'; script-src https:", KX_CSP_SCRIPT_SRC, "https://cdn.test/a.js", NULL, 1},
      {"script-src 'self'; script-src https:", KX_CSP_SCRIPT_SRC, "https://site.test/a.js", NULL, 1},
      {"script-src 'self'; script-src https:", KX_CSP_SCRIPT_SRC, "http://cdn.test/a.js", NULL, 0},
      // Scheme sources.
      {"img-src http:", KX_CSP_IMG_SRC, "https://a.test/x.png", NULL, 0},
      {"img-src data: blob:", KX_CSP_IMG_SRC, "data:image/gif,x", NULL, 1},
      {"img-src data: blob:", KX_CSP_IMG_SRC, "blob:https://site.test/1", NULL, 1},
      // Host sources: wildcards, ports and paths.
      {"img-src *.cdn.test", KX_CSP_IMG_SRC, "https://img.cdn.test/a.png", NULL, 1},
      {"img-src *.cdn.test", KX_CSP_IMG_SRC, "https://a.b.cdn.test/a.png", NULL, 1},
      {"img-src *.cdn.test", KX_CSP_IMG_SRC, "https://cdn.test/a.png", NULL, 0},
      {"img-src *.cdn.test", KX_CSP_IMG_SRC, "https://evilcdn.test/a.png", NULL, 0},
      {"img-src cdn.test:*", KX_CSP_IMG_SRC, "https://cdn.test:8443/a.png", NULL, 1},
      {"img-src cdn.test", KX_CSP_IMG_SRC, "https://cdn.test:8443/a.png", NULL, 0},
      {"img-src cdn.test", KX_CSP_IMG_SRC, "https://CDN.test/a.png", NULL, 1},
      {"img-src https://cdn.test:443", KX_CSP_IMG_SRC, "https://cdn.test/a.png", NULL, 1},
      {"img-src https://cdn.test", KX_CSP_IMG_SRC, "http://cdn.test/a.png", NULL, 0},
      {"img-src cdn.test/images/", KX_CSP_IMG_SRC, "https://cdn.test/images/a/b.png", NULL, 1},
      {"img-src cdn.test/images/", KX_CSP_IMG_SRC, "https://cdn.test/imagesX/b.png", NULL, 0},
      {"img-src cdn.test/logo.png", KX_CSP_IMG_SRC, "https://cdn.test/logo.png", NULL, 1},
      {"img-src cdn.test/logo.png", KX_CSP_IMG_SRC, "https://cdn.test/logo.png2", NULL, 0},
      {"img-src cdn.test/", KX_CSP_IMG_SRC, "https://cdn.test", NULL, 1},
      // Media, fonts and connections.
      {"media-src media.test", KX_CSP_MEDIA_SRC, "https://media.test/v.mp4", NULL, 1},
      {"font-src 'none'", KX_CSP_FONT_SRC, "https://site.test/f.woff2", NULL, 0},
      {"connect-src wss://live.test", KX_CSP_CONNECT_SRC, "wss://live.test/feed", NULL, 1},
      {"connect-src wss://live.test", KX_CSP_CONNECT_SRC, "ws://live.test/feed", NULL, 0},
      {"connect-src *", KX_CSP_CONNECT_SRC, "wss://live.test/feed", NULL, 1},
      {"connect-src 'self'", KX_CSP_CONNECT_SRC, "https://site.test/api", NULL, 1},
      // Frames: frame-src, else child-src, else default-src.
      {"frame-src f.test; child-src c.test", KX_CSP_FRAME_SRC, "https://c.test/", NULL, 0},
      {"child-src c.test; default-src 'none'", KX_CSP_FRAME_SRC, "https://c.test/", NULL, 1},
      {"default-src d.test", KX_CSP_FRAME_SRC, "https://d.test/", NULL, 1},
      {"default-src d.test", KX_CSP_FRAME_SRC, "https://c.test/", NULL, 0},
      // frame-ancestors never falls back to default-src.
      {"default-src 'none'", KX_CSP_FRAME_ANCESTORS, "https://top.test/", NULL, 1},
      {"frame-ancestors", KX_CSP_FRAME_ANCESTORS, "https://top.test/", NULL, 0},
      {"frame-ancestors top.test", KX_CSP_FRAME_ANCESTORS, "https://top.test/", NULL, 1},
      // Nonces on external scripts.
      {"script-src 'nonce-abc123'", KX_CSP_SCRIPT_SRC, "https://cdn.test/a.js", "abc123", 1},
      {"script-src 'nonce-abc123'", KX_CSP_SCRIPT_SRC, "https://cdn.test/a.js", "abc12", 0},
      {"script-src 'nonce-abc123'", KX_CSP_SCRIPT_SRC, "https://cdn.test/a.js", NULL, 0},
      {"script-src 'unsafe-inline'", KX_CSP_SCRIPT_SRC, "https://site.test/a.js", NULL, 0},
      // 'strict-dynamic': a parser-inserted script needs its nonce; host and
      // scheme sources, 'self' and 'unsafe-inline' no longer count.
      {"script-src 'strict-dynamic' 'nonce-n1' https: 'self'", KX_CSP_SCRIPT_SRC, "https://cdn.test/a.js",
       "n1", 1},
      {"script-src 'strict-dynamic' 'nonce-n1' https: 'self'", KX_CSP_SCRIPT_SRC, "https://cdn.test/a.js",
       NULL, 0},
      {"script-src 'strict-dynamic' 'nonce-n1' https: 'self'", KX_CSP_SCRIPT_SRC, "https://site.test/a.js",
       NULL, 0},
      {"default-src 'strict-dynamic' 'nonce-n1' 'unsafe-inline'", KX_CSP_SCRIPT_SRC,
       "https://site.test/a.js", NULL, 0},
      // ... but it does not touch other kinds.
      {"default-src 'strict-dynamic' https:", KX_CSP_IMG_SRC, "https://cdn.test/a.png", NULL, 1},
  };
  for (const Load &c : cases) {
    kx_csp_policy *p = kx_csp_parse(c.policy);
    EXPECT_EQ(kx_csp_allows_with_nonce(p, c.kind, c.url, kPage, c.nonce), c.allowed)
        << (c.policy ? c.policy : "(none)") << " | kind " << c.kind << " | " << c.url;
    // kx_csp_allows takes no nonce, so it can only be held to the same answer where the row has
    // none: the abc123 row expects 1 solely because of its nonce.
    if (!c.nonce) {
      EXPECT_EQ(kx_csp_allows(p, c.kind, c.url, kPage), c.allowed) << c.url;
    }
    kx_csp_free(p);
  }
}

// The same policy is asked about both ways a script can enter the page, as 'strict-dynamic' turns
// the answer on that and on the nonce rather than on the host.
TEST(Csp, ScriptInsertedScriptsInheritTrustUnderStrictDynamic) {
  kx_csp_policy *p = kx_csp_parse("script-src 'strict-dynamic' 'nonce-r4nd' https://cdn.test");
  // other.test is not listed and no nonce is given, yet the load is expected to pass because a
  // script inserted it.
  EXPECT_EQ(kx_csp_script_allowed(p, "https://other.test/x.js", kPage, NULL, KX_CSP_SCRIPT_INSERTED), 1);
  // The reverse case: cdn.test is listed, but a host source does not count for a parser-inserted
  // script here, so only the nonce in the next check lets it in.
  EXPECT_EQ(kx_csp_script_allowed(p, "https://cdn.test/x.js", kPage, NULL, KX_CSP_PARSER_INSERTED), 0);
  EXPECT_EQ(kx_csp_script_allowed(p, "https://cdn.test/x.js", kPage, "r4nd", KX_CSP_PARSER_INSERTED), 1);
  kx_csp_free(p);
  // Without 'strict-dynamic' a script-inserted script meets the same list.
  p = kx_csp_parse("script-src https://cdn.test");
  EXPECT_EQ(kx_csp_script_allowed(p, "https://other.test/x.js", kPage, NULL, KX_CSP_SCRIPT_INSERTED), 0);
  EXPECT_EQ(kx_csp_script_allowed(p, "https://cdn.test/x.js", kPage, NULL, KX_CSP_SCRIPT_INSERTED), 1);
  kx_csp_free(p);
}

// Gives the standard base64 form of the SHA-256 of the text up to its NUL, the form a hash source
// carries after its sha256- prefix.
std::string sha256_b64(const char *text) {
  guint8 digest[32];
  // Goes in as the room in digest and comes back as the number of bytes written; GLib needs it set
  // before the call, and the encoding below uses the returned value.
  gsize len = sizeof digest;
  GChecksum *sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, (const guchar *)text, (gssize)strlen(text));
  g_checksum_get_digest(sum, digest, &len);
  g_checksum_free(sum);
  char *b64 = g_base64_encode(digest, len);
  std::string out = b64;
  g_free(b64);
  return out;
}

TEST(Csp, InlineScriptsHandlersAndJavascriptUrls) {
  const char *script = "alert(1)";
  // The single quotes belong to the source expression, so they are built in here and the rows can
  // append the hash directly to a directive.
  std::string hash = "'sha256-" + sha256_b64(script) + "'";
  std::string url_safe = hash;
  // Turns the hash into the URL-safe base64 alphabet, which must match the same script. Rewriting
  // the whole string is harmless to the prefix, as 'sha256- holds neither + nor /.
  for (char &c : url_safe) c = c == '+' ? '-' : c == '/' ? '_' : c;
  struct {
    // A std::string, unlike the policy in Load, because the hash rows are joined at run time; the
    // case without a policy is therefore an empty string here.
    std::string policy;
    const char *nonce;
    int inline_script;
    // Handlers and javascript: URLs have no place for a nonce, and a listed hash does not admit
    // them either. So 'nonce-xyz' with the nonce xyz gives 1 for the script and 0 here, while a
    // plain 'unsafe-inline' gives 1 for both.
    int handler;  // also javascript: URLs
  } cases[] = {
      {"", NULL, 1, 1},
      {"img-src 'none'", NULL, 1, 1},
      {"script-src 'unsafe-inline'", NULL, 1, 1},
      {"default-src 'unsafe-inline'", NULL, 1, 1},
      {"script-src 'self'", NULL, 0, 0},
      {"script-src", NULL, 0, 0},
      {"script-src 'nonce-xyz'", "xyz", 1, 0},
      {"script-src 'nonce-xyz'", "xy", 0, 0},
      {"script-src " + hash, NULL, 1, 0},
      {"script-src " + url_safe, NULL, 1, 0},
      {"script-src 'sha256-AAAA'", NULL, 0, 0},
      // A nonce or hash switches 'unsafe-inline' off.
      {"script-src 'unsafe-inline' 'nonce-xyz'", NULL, 0, 0},
      {"script-src 'unsafe-inline' 'nonce-xyz'", "xyz", 1, 0},
      {"script-src 'unsafe-inline' 'sha256-AAAA'", NULL, 0, 0},
      // 'strict-dynamic': only the nonce or a listed hash; no handlers.
      {"script-src 'strict-dynamic' 'nonce-xyz' 'unsafe-inline'", "xyz", 1, 0},
      {"script-src 'strict-dynamic' 'nonce-xyz' 'unsafe-inline'", NULL, 0, 0},
      {"script-src 'strict-dynamic' 'unsafe-inline' " + hash, NULL, 1, 0},
      {"script-src 'strict-dynamic' 'unsafe-inline'", NULL, 0, 0},
  };
  for (const auto &c : cases) {
    kx_csp_policy *p = kx_csp_parse(c.policy.c_str());
    // The length passed covers the same bytes that sha256_b64 hashed, which is what lets the hash
    // rows match.
    EXPECT_EQ(kx_csp_inline_script_allowed(p, script, strlen(script), c.nonce), c.inline_script)
        << c.policy << " nonce " << (c.nonce ? c.nonce : "-");
    EXPECT_EQ(kx_csp_inline_event_handler_allowed(p), c.handler) << c.policy;
    EXPECT_EQ(kx_csp_javascript_url_allowed(p), c.handler) << c.policy;
    kx_csp_free(p);
  }
}

// Log subscriber: user is the vector given at subscription. Category and message are joined with a
// bar so that one string comparison checks both, and the text is copied out of the entry.
void collect(const kx_dlog_entry *e, gpointer user) {
  ((std::vector<std::string> *)user)->push_back(std::string(e->category) + "|" + e->message);
}

// Deciding and logging are separate calls: the load is first confirmed as refused, then logged
// explicitly. As one line per case is expected in the end, the decision itself must not log
// anything.
TEST(Csp, BlockedLoadIsLogged) {
  kx_debug_log_init();
  std::vector<std::string> lines;
  guint32 id = kx_debug_log_subscribe(collect, &lines);
  kx_csp_policy *p = kx_csp_parse("default-src 'self'");
  struct {
    int kind;
    const char *url;
    // The category, a bar, then the message, in which the kind appears as a word, such as
    // connection for KX_CSP_CONNECT_SRC, followed by the full URL.
    const char *line;
  } cases[] = {
      {KX_CSP_SCRIPT_SRC, "https://evil.test/x.js", "csp|CSP blocked: script https://evil.test/x.js"},
      {KX_CSP_IMG_SRC, "https://evil.test/x.png", "csp|CSP blocked: image https://evil.test/x.png"},
      {KX_CSP_STYLE_SRC, "https://evil.test/x.css", "csp|CSP blocked: style sheet https://evil.test/x.css"},
      {KX_CSP_CONNECT_SRC, "wss://evil.test/", "csp|CSP blocked: connection wss://evil.test/"},
      {KX_CSP_FRAME_SRC, "https://evil.test/f", "csp|CSP blocked: frame https://evil.test/f"},
  };
  for (const auto &c : cases) {
    ASSERT_EQ(kx_csp_allows(p, c.kind, c.url, kPage), 0);
    kx_csp_log_blocked(c.kind, c.url);
  }
  kx_debug_log_unsubscribe(id);
  kx_csp_free(p);
  // Must stop the test on a mismatch, because the loop below uses the position of a line as an
  // index into cases and an extra line would read past its end.
  ASSERT_EQ(lines.size(), G_N_ELEMENTS(cases));
  for (size_t i = 0; i < lines.size(); i++) EXPECT_EQ(lines[i], cases[i].line);
}

}  // namespace
