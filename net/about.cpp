// The browser's own pages: the start page, the licence page and the error
// page shown instead of a page that could not be loaded. The start and
// licence pages read files installed beside the executable; everything the
// pages show from outside (file text, URL, error text) is HTML-escaped.
#include <string.h>

#include "core/kx_core.h"
#include "net/net_internal.h"

// Builds complete HTML documents in memory and returns each as a heap string that the caller frees
// with g_free. The start and licence pages draw on files found through kx_about_read_first, which
// resolves relative candidates against the folder of the path given to kx_net_set_self_exe, so
// that path has to be set before the pages are built for the lookup to use it. The mutex guards
// the executable path and the cached logo URI, and is held only to copy or swap those strings, not
// during file reading. The error page needs neither: classify turns a status and error text into a
// row of a constant table, and kx_build_error_page writes that row out.
static GMutex g_about_lock;
static char *g_self_exe = NULL;  // path of the running executable, or NULL
static char *g_logo_uri = NULL;  // computed on first use for that path

// Copies the path, so the caller keeps ownership of its string. NULL and the empty string both end
// up as NULL, which makes later lookups start from the current directory.
void kx_net_set_self_exe(const char *path) {
  g_mutex_lock(&g_about_lock);
  g_free(g_self_exe);
  g_self_exe = path && *path ? g_strdup(path) : NULL;
  // The logo is looked up relative to the executable, so a URI built for the old path is dropped
  // and the next logo_uri call builds a new one.
  g_clear_pointer(&g_logo_uri, g_free);
  g_mutex_unlock(&g_about_lock);
}

// Folder the installed files are looked up from. Caller holds the lock.
static char *base_dir_locked(void) {
  // Both branches return a fresh allocation, so the caller frees the result the same way whether
  // or not a path is set.
  return g_self_exe ? g_path_get_dirname(g_self_exe) : g_strdup(".");
}

// Returns the contents of the first candidate that is a regular file, can be read and fits the
// cap, or NULL when none does. The list must end in NULL; a NULL list counts as empty. `length`
// may be NULL and is left untouched when nothing is found. The caller frees the result with
// g_free.
char *kx_about_read_first(const char *const *paths, size_t *length) {
  g_mutex_lock(&g_about_lock);
  // The folder is copied under the lock and the files are read after it is released, so slow disk
  // access does not hold up other threads, and a path change meanwhile cannot free the string in
  // use here.
  char *base = base_dir_locked();
  g_mutex_unlock(&g_about_lock);
  char *found = NULL;
  // The loop stops at the first hit, so the order of the list is the order of preference. An empty
  // file is a hit too: its text is a non-NULL empty string.
  for (const char *const *p = paths; p && *p && !found; p++) {
    // With the executable at /opt/k/bin/app, the base is /opt/k/bin and "../share/x" becomes
    // /opt/k/bin/../share/x.
    char *path = g_build_filename(base, *p, NULL);
    gchar *text = NULL;
    gsize len = 0;
    // Installed files are small; anything past the body cap is not ours.
    if (g_file_test(path, G_FILE_TEST_IS_REGULAR) && g_file_get_contents(path, &text, &len, NULL) &&
        len <= KX_NET_BODY_CAP) {
      // Ownership of the buffer passes to `found` here, so this branch must not free `text`.
      found = text;
      if (length) *length = len;
    } else {
      // A file past the cap has already been read, so its buffer is released before the next
      // candidate. When the file was missing or unreadable, `text` is still NULL and g_free does
      // nothing.
      g_free(text);
    }
    g_free(path);
  }
  g_free(base);
  return found;
}

// ---------------------------------------------------------------------------
// Start page
// ---------------------------------------------------------------------------

static const char *const kLogoGif[] = {
    "share/icons/hicolor/scalable/apps/kestrava.gif", "../share/icons/hicolor/scalable/apps/kestrava.gif",
    "../../data/icons/hicolor/scalable/apps/kestrava.gif", "data/icons/hicolor/scalable/apps/kestrava.gif",
    NULL};
// Mirrors the folders of the GIF list; make_logo_uri turns to it only when no GIF was found.
static const char *const kLogoSvg[] = {
    "share/icons/hicolor/scalable/apps/kestrava.svg", "../share/icons/hicolor/scalable/apps/kestrava.svg",
    "../../data/icons/hicolor/scalable/apps/kestrava.svg", "data/icons/hicolor/scalable/apps/kestrava.svg",
    NULL};
// Tried from left to right: a share folder beside the executable, one beside its parent folder,
// two levels up, and last the executable's own folder.
static const char *const kLicenseFiles[] = {"share/kestrava/License.md", "../share/kestrava/License.md",
                                            "../../License.md", "License.md", NULL};

// This goes unescaped into a double-quoted src attribute, so the SVG uses single quotes. The
// colour's # is written %23 because a bare # would end the data and start a URL fragment.
static const char kBuiltinLogo[] =
    "data:image/svg+xml;utf8,<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 16 16'>"
    "<rect width='16' height='16' fill='%23000026'/></svg>";

// Never returns NULL: it takes the GIF first, then the SVG, then the built-in image. It must be
// called without the lock held, because kx_about_read_first takes it and a GMutex is not
// recursive.
static char *make_logo_uri(void) {
  size_t len = 0;
  char *bytes = kx_about_read_first(kLogoGif, &len);
  if (bytes) {
    // A GIF is binary and may hold zero bytes, so it is encoded by its length, not as a C string.
    char *b64 = g_base64_encode((const guchar *)bytes, len);
    char *uri = g_strconcat("data:image/gif;base64,", b64, NULL);
    g_free(b64);
    g_free(bytes);
    return uri;
  }
  bytes = kx_about_read_first(kLogoSvg, &len);
  if (bytes) {
    GString *uri = g_string_new("data:image/svg+xml;utf8,");
    for (size_t i = 0; i < len; i++) {
      // The byte is made unsigned so that values from 0x80 up format as two hex digits: 0xE2 gives
      // %E2, where a sign-extended char would print as FFFFFFE2.
      unsigned char c = (unsigned char)bytes[i];
      // Only the unreserved URL characters stay as they are. A space becomes %20, # becomes %23
      // and a double quote %22, so the file's text can neither start a fragment nor close the src
      // attribute it is put in.
      if (g_ascii_isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
        g_string_append_c(uri, (char)c);
      else
        g_string_append_printf(uri, "%%%02X", c);
    }
    g_free(bytes);
    return g_string_free(uri, FALSE);
  }
  return g_strdup(kBuiltinLogo);
}

// Returns a copy that the caller frees, so a later kx_net_set_self_exe can drop the cached string
// without affecting a page being built.
static char *logo_uri(void) {
  g_mutex_lock(&g_about_lock);
  char *have = g_strdup(g_logo_uri);
  g_mutex_unlock(&g_about_lock);
  if (have) return have;
  // Built with the lock released, since make_logo_uri takes it again while reading files. Two
  // threads may therefore both do this work on first use.
  char *made = make_logo_uri();
  g_mutex_lock(&g_about_lock);
  // Another thread may have stored its result meanwhile. That one is kept, as overwriting it would
  // leak it, and this call still returns the URI it made itself.
  if (!g_logo_uri) g_logo_uri = g_strdup(made);
  g_mutex_unlock(&g_about_lock);
  return made;
}

// The marker in the src attribute must match the one kx_about_start_page splits on. The template
// is not a printf format, so the percent signs in its CSS stand single.
static const char kStartTemplate[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Kestrava</title><style>"
    "html, body { background:#ffffff; color:#111111; font-family: system-ui, -apple-system, "
    "\"Segoe UI\", Helvetica, Arial, sans-serif; margin:0; padding:0; min-height:100%; }\n"
    ".wrap { max-width: 720px; margin: 9vh auto 0 auto; padding: 0 24px 48px 24px; "
    "text-align:center; }\n"
    ".logo { margin: 0 auto 1.0em auto; width: 128px; height: 128px; display:block; "
    "border-radius: 18px; }\n"
    ".title { font-size: 2.2em; font-weight: 600; margin: 0.1em 0 0.1em 0; letter-spacing: 0.5px; "
    "color:#111111; }\n"
    ".tagline { color:#666666; font-style: italic; margin: 0 0 3.4em 0; font-size: 1.0em; }\n"
    "form.search { margin: 0 auto 5.5em auto; display:flex; gap: 18px; max-width: 560px; "
    "align-items: center; justify-content: center; font-size: 1.15em; }\n"
    "form.search input, form.search button { display:inline; border:0; padding:0; margin:0; "
    "background: transparent; font: inherit; }\n"
    "form.search input { flex: 0 0 320px; text-align: left; }\n"
    ".footer { color:#888888; font-size:0.85em; margin-top:0; text-align:center; }\n"
    ".footer a { color:#3a63d0; }\n"
    "</style></head><body><div class=\"wrap\">"
    "<img class=\"logo\" alt=\"Kestrava\" src=\"__KX_LOGO_URI__\">"
    "<div class=\"title\">Kestrava</div>"
    "<div class=\"tagline\">Kestrava is a fine web browser</div>"
    "<form class=\"search\" method=\"get\" action=\"https://html.duckduckgo.com/html/\">"
    "<input type=\"text\" name=\"q\" size=\"24\" autofocus placeholder=\"Search DuckDuckGo\">"
    "<button type=\"submit\">Search</button></form>"
    "<p class=\"footer\"><a href=\"about:license\">License</a> &middot; "
    "<a href=\"https://kestrava.org\">kestrava.org</a></p>"
    "</div></body></html>";

char *kx_about_start_page(void) {
  char *logo = logo_uri();
  // Splitting at the marker and joining with the logo as separator replaces it: one marker gives
  // two parts with the URI between them. A second marker in the template would be filled in as
  // well.
  char **parts = g_strsplit(kStartTemplate, "__KX_LOGO_URI__", -1);
  char *page = g_strjoinv(logo, parts);
  g_strfreev(parts);
  g_free(logo);
  return page;
}

// ---------------------------------------------------------------------------
// Licence page
// ---------------------------------------------------------------------------

#define KX_LICENSE_NAME "Kestrava License"

// When no licence file is found, a short fixed page is returned instead of NULL, so the caller has
// a document to show either way.
char *kx_about_license_page(void) {
  char *text = kx_about_read_first(kLicenseFiles, NULL);
  if (!text)
    return g_strdup(
        "<!doctype html><meta charset=utf-8><title>Kestrava License</title><p>License.md is "
        "missing from the install \xe2\x80\x94 reinstall the package or copy <code>License.md</code> "
        "next to the binary.</p>");
  GString *out = g_string_new(
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>" KX_LICENSE_NAME
      "</title><style>"
      "body{font-family:system-ui,-apple-system,\"Segoe UI\",Helvetica,Arial,sans-serif;"
      "max-width:780px;margin:2em auto;padding:0 24px;color:#111;line-height:1.5}"
      "pre{white-space:pre-wrap;word-wrap:break-word;font-family:ui-monospace,\"SF Mono\",Menlo,"
      "Consolas,monospace;font-size:0.95em;background:#f7f7f9;border:1px solid #e3e3e8;"
      "border-radius:6px;padding:1em 1.2em}"
      ".nav{color:#666;font-size:0.9em;margin:0 0 1.5em 0}"
      ".nav a{color:#3a63d0}"
      "</style></head><body><p class=\"nav\"><a href=\"about:start\">&larr; Start page</a></p><h1>" KX_LICENSE_NAME
      "</h1><pre>");
  // The file is shown as plain text inside the pre element; without escaping, any < or & in it
  // would be read as markup.
  kx_html_escape_append(out, text, 1);
  g_string_append(out, "</pre></body></html>");
  g_free(text);
  return g_string_free(out, FALSE);
}

// ---------------------------------------------------------------------------
// Error page
// ---------------------------------------------------------------------------

struct kx_error_row {
  // UTF-8 bytes of a symbol, written to the page without escaping, so an entry must not contain
  // markup.
  const char *icon;
  const char *title;  // also the heading
  // Escaped when written, so entries are plain text: an entity such as &amp; would show up
  // literally.
  const char *summary;
};

// The values index kErrorRows directly, so both must keep the same order and length. KX_ERR_404 is
// 6, for example, and row 6 is "Page not found". A kind added or moved here needs its row added or
// moved too.
enum kx_error_kind : int32_t {
  KX_ERR_NO_NETWORK = 0,
  KX_ERR_DNS,
  KX_ERR_REFUSED,
  KX_ERR_TIMEOUT,
  KX_ERR_TLS,
  KX_ERR_BAD_URL,
  KX_ERR_404,
  KX_ERR_410,
  KX_ERR_401,
  KX_ERR_403,
  KX_ERR_429,
  KX_ERR_500,
  KX_ERR_502,
  KX_ERR_503,
  KX_ERR_504,
  KX_ERR_OTHER_4XX,
  KX_ERR_OTHER_5XX,
  KX_ERR_GENERIC,
};

// One row for each kx_error_kind, in the order of the enum. Nothing checks the match, and a
// missing row would shift the texts of the kinds after it and let the last one read past the end.
static const kx_error_row kErrorRows[] = {
    {"\xF0\x9F\x93\xA1", "Can't reach the network",
     "Kestrava couldn't connect to any server. Your device may be offline, or a firewall is "
     "blocking outbound traffic."},
    {"\xF0\x9F\x94\x8D", "Server address not found",
     "Kestrava couldn't look up the host name. The address may be mistyped, or your DNS resolver "
     "isn't responding."},
    {"\xF0\x9F\x9A\xAB", "Server refused the connection",
     "The host is reachable but no service is listening on that port, or it actively closed the "
     "connection."},
    {"\xE2\x8C\x9B", "The connection timed out",
     "The server didn't respond within the allowed time. It may be overloaded or temporarily "
     "unreachable."},
    {"\xF0\x9F\x94\x92", "Secure connection failed",
     "Kestrava couldn't establish a trustworthy TLS connection. The certificate may be invalid, "
     "expired, or self-signed."},
    {"\xF0\x9F\x93\x9D", "That address looks malformed",
     "The URL couldn't be parsed. Check for typos, missing slashes, or an unsupported scheme."},
    {"\xF0\x9F\x97\xBA", "Page not found",
     "The server is reachable, but it has no resource at that URL. The link may be outdated or the "
     "page may have moved."},
    {"\xF0\x9F\xAA\xA6", "This page is gone",
     "The server is telling us the resource has been permanently removed."},
    {"\xF0\x9F\x94\x90", "Authentication required",
     "The server needs credentials Kestrava doesn't have. Sign in elsewhere first, or try a "
     "different URL."},
    {"\xF0\x9F\x9A\xAA", "Access denied",
     "The server understood the request but refused to share this resource with us."},
    {"\xF0\x9F\x8C\x8A", "Too many requests", "The server is throttling us. Wait a moment and try again."},
    {"\xF0\x9F\x92\xA5", "Server error",
     "The server hit an internal error processing this request. Nothing to do on our end "
     "\xE2\x80\x94 try again later."},
    {"\xF0\x9F\xAA\xA2", "Bad gateway",
     "An upstream server returned an invalid response. The site's infrastructure may be "
     "misconfigured."},
    {"\xF0\x9F\x9B\xA0", "Service unavailable",
     "The server is temporarily refusing requests, usually because it is overloaded or down for "
     "maintenance."},
    {"\xE2\x8F\xB1", "Gateway timeout", "An upstream server didn't answer in time."},
    {"\xE2\x9A\xA0", "Request rejected", "The server didn't accept this request."},
    {"\xE2\x9A\xA0", "Server error", "The server reported a failure handling this request."},
    {"\xE2\x9A\xA0", "Couldn't load page", "Something went wrong fetching this URL."},
};

// Error text takes precedence over the status: with a non-empty error the status is not looked at.
// NULL and empty text both mean there is no error.
static kx_error_kind classify(int64_t status, const char *error) {
  if (error && *error) {
    // Each word list must end in NULL within its four slots, so a group holds at most three words.
    // "imed out" leaves off the first letter to match both "Timed out" and "timed out", as strstr
    // is case-sensitive.
    static const struct {
      kx_error_kind kind;
      const char *words[4];
    } kGroups[] = {
        {KX_ERR_DNS, {"Could not resolve", "resolve host", "name resolution", NULL}},
        {KX_ERR_REFUSED, {"Connection refused", "refused", NULL}},
        {KX_ERR_TIMEOUT, {"imed out", "Timeout", NULL}},
        {KX_ERR_TLS, {"SSL", "TLS", "certificate", NULL}},
        {KX_ERR_BAD_URL, {"URL", "Protocol", "malformed", NULL}},
    };
    // Groups are tried in order and the first word found decides, so order matters when a message
    // fits several. "SSL connection timed out" holds words of both the timeout and the TLS group
    // and is reported as a timeout, because that group comes first.
    for (const auto &g : kGroups)
      for (const char *const *w = g.words; *w; w++)
        if (strstr(error, *w)) return g.kind;
    // Text that matches no group counts as a network failure, not as the generic kind.
    return KX_ERR_NO_NETWORK;
  }
  switch (status) {
    case 401: return KX_ERR_401;
    case 403: return KX_ERR_403;
    case 404: return KX_ERR_404;
    case 410: return KX_ERR_410;
    case 429: return KX_ERR_429;
    case 500: return KX_ERR_500;
    case 502: return KX_ERR_502;
    case 503: return KX_ERR_503;
    case 504: return KX_ERR_504;
    default: break;
  }
  // Reached only by codes without a row of their own: 418 gives the general 4xx row and 507 the
  // general 5xx row.
  if (status >= 400 && status <= 499) return KX_ERR_OTHER_4XX;
  if (status >= 500 && status <= 599) return KX_ERR_OTHER_5XX;
  // What is left is any status outside 400 to 599, such as 0 or 302, when there is no error text.
  return KX_ERR_GENERIC;
}

// The class names pair with the markup written by kx_build_error_page; renaming one here means
// renaming it there.
static const char kErrorStyle[] =
    "body{font-family:system-ui,-apple-system,\"Segoe UI\",Helvetica,Arial,sans-serif;"
    "background:#f5f5f8;color:#1b1b22;margin:0;padding:0;min-height:100vh;display:flex;"
    "align-items:center;justify-content:center}"
    ".card{background:#fff;border:1px solid #e3e3e8;border-radius:10px;box-shadow:0 4px 24px "
    "rgba(0,0,0,0.06);padding:36px 40px;max-width:640px;margin:32px 16px;line-height:1.5}"
    ".icon{font-size:48px;line-height:1;margin-bottom:14px}"
    "h1{font-size:22px;margin:0 0 12px 0;color:#1b1b22}"
    "p.summary{font-size:16px;color:#33333d;margin:0 0 16px 0}"
    ".url{font-family:ui-monospace,\"SF Mono\",Menlo,Consolas,monospace;background:#f0f0f4;"
    "border:1px solid #e3e3e8;border-radius:6px;padding:8px 12px;font-size:13px;color:#444;"
    "overflow-wrap:anywhere;margin:0 0 16px 0}"
    ".detail{font-family:ui-monospace,\"SF Mono\",Menlo,Consolas,monospace;font-size:12px;"
    "color:#666;margin:0 0 24px 0;overflow-wrap:anywhere}"
    ".actions{display:flex;gap:10px;flex-wrap:wrap}"
    ".btn{display:inline-block;padding:9px 16px;border-radius:6px;text-decoration:none;"
    "font-size:14px;font-weight:500;border:1px solid transparent;cursor:pointer;"
    "font-family:inherit}"
    ".btn.primary{background:#3a63d0;color:#fff;border-color:#3a63d0}"
    ".btn.primary:hover{background:#2f55c2}"
    ".btn.secondary{background:#fff;color:#1b1b22;border-color:#d0d0d8}"
    ".btn.secondary:hover{background:#f5f5f8}"
    ".tips{margin-top:24px;padding-top:18px;border-top:1px solid #ececf0;color:#555;font-size:13px}"
    ".tips ul{margin:8px 0 0 0;padding-left:20px}"
    ".tips li{margin:3px 0}";

// Only a URL that loads a document again may be linked: never "about:",
// and never a scheme that would run script in the error page.
static int retry_link_allowed(const char *url) {
  return url && *url && !g_str_has_prefix(url, "about:") &&
         (kx_url_is_http_or_https(url) || g_ascii_strncasecmp(url, "file:", 5) == 0);
}

// `url` and `error` may be NULL or empty, and `status` counts only when there is no error text.
// With status 404 and no error, the page takes the "Page not found" row and adds the line "HTTP
// status: 404".
char *kx_build_error_page(const char *url, int64_t status, const char *error) {
  // classify returns one of the enum's kinds for any input, so the index stays within the table
  // and no bounds check is needed.
  const kx_error_row *row = &kErrorRows[classify(status, error)];
  GString *out = g_string_new("<!doctype html><html><head><meta charset=\"utf-8\"><title>");
  kx_html_escape_append(out, row->title, 1);
  g_string_append(out, " \xE2\x80\x94 Kestrava</title><style>");
  g_string_append(out, kErrorStyle);
  g_string_append(out, "</style></head><body><div class=\"card\"><div class=\"icon\">");
  g_string_append(out, row->icon);
  g_string_append(out, "</div><h1>");
  kx_html_escape_append(out, row->title, 1);
  g_string_append(out, "</h1><p class=\"summary\">");
  kx_html_escape_append(out, row->summary, 1);
  g_string_append(out, "</p><p class=\"url\">");
  kx_html_escape_append(out, url && *url ? url : "(no URL)", 1);
  g_string_append(out, "</p>");
  if (error && *error) {
    g_string_append(out, "<p class=\"detail\">Technical detail: ");
    kx_html_escape_append(out, error, 1);
    g_string_append(out, "</p>");
  } else if (status >= 1) {
    // Written only for a status of 1 or more, so a load that failed with neither an error text nor
    // a status gets no detail line.
    g_string_append_printf(out, "<p class=\"detail\">HTTP status: %ld</p>", (long)status);
  }
  g_string_append(out, "<div class=\"actions\">");
  if (retry_link_allowed(url)) {
    g_string_append(out, "<a class=\"btn primary\" href=\"");
    // Passing the scheme check says nothing about the rest of the URL, which may hold characters
    // that matter inside an attribute, so it is escaped here as well as in the visible line above.
    kx_html_escape_append(out, url, 1);
    g_string_append(out, "\">Try again</a>");
  }
  g_string_append(
      out,
      "<button class=\"btn secondary\" onclick=\"history.back()\">Go back</button><a class=\"btn "
      "secondary\" href=\"about:start\">Start page</a></div><div class=\"tips\"><strong>What to "
      "try:</strong><ul><li>Double-check the address bar for typos.</li><li>Make sure your "
      "internet connection is working.</li><li>Reload the page in a moment \xE2\x80\x94 temporary "
      "outages do happen.</li></ul></div></div></body></html>");
  return g_string_free(out, FALSE);
}
