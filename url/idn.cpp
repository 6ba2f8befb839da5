// Address-bar form of a URL: internationalised hosts shown in Unicode unless
// a label mixes scripts in a way that lets one domain imitate another, in
// which case the ASCII (Punycode) form is shown.
#include "url/kx_url.h"
#include "url/url_internal.h"

#include <lexbor/unicode/idna.h>
#include <string.h>

static lxb_status_t append_cb(const lxb_char_t *data, size_t len, void *ctx) {
  g_string_append_len((GString *)ctx, (const char *)data, (gssize)len);
  return LXB_STATUS_OK;
}

// The converter lives on the thread's parser, which frees it with itself.
static lxb_unicode_idna_t *parser_idna(lxb_url_parser_t *parser) {
  if (parser->idna) return parser->idna;
  lxb_unicode_idna_t *idna = lxb_unicode_idna_create();
  if (!idna) return NULL;
  if (lxb_unicode_idna_init(idna) != LXB_STATUS_OK) {
    lxb_unicode_idna_destroy(idna, true);
    return NULL;
  }
  parser->idna = idna;
  return idna;
}

// Owned serialisation with the host converted to Unicode, or NULL.
static char *serialize_unicode(lxb_url_parser_t *parser, const lxb_url_t *url) {
  lxb_unicode_idna_t *idna = parser_idna(parser);
  if (!idna) return NULL;
  GString *out = g_string_new(NULL);
  lxb_status_t status = lxb_url_serialize_idna(idna, url, append_cb, out, false);
  lxb_unicode_idna_clean(idna);
  if (status != LXB_STATUS_OK || out->len == 0) {
    g_string_free(out, TRUE);
    return NULL;
  }
  return g_string_free(out, FALSE);
}

// The host inside a serialised http(s) URL: after "://" and any user info,
// up to the port, path, query or fragment.
static void find_host(const char *text, const char **start, size_t *length) {
  const char *host = strstr(text, "://");
  host = host ? host + 3 : text + strlen(text);
  const char *slash = strchr(host, '/');
  const char *at = strchr(host, '@');
  if (at && (!slash || at < slash)) host = at + 1;
  *start = host;
  *length = strcspn(host, "#/:?");
}

char *kx_url_to_display(const char *url) {
  if (!url || !*url) return NULL;
  if (!kx_url_is_http_or_https(url)) return g_strdup(url);
  lxb_url_parser_t *parser = kx_url_parser_get();
  lxb_url_t *parsed = parser ? kx_url_parse_text(parser, NULL, url) : NULL;
  if (!parsed) return g_strdup(url);
  if (!kx_url_has_host(parsed)) {
    kx_url_release(parsed);
    return g_strdup(url);
  }
  char *unicode = serialize_unicode(parser, parsed);
  kx_url_release(parsed);
  if (unicode) {
    const char *host;
    size_t length;
    find_host(unicode, &host, &length);
    if (kx_idn_label_check_range(host, length)) return unicode;
    g_free(unicode);
  }
  char *ascii = kx_url_to_ascii(url);
  return ascii ? ascii : g_strdup(url);
}

enum {
  SEEN_LATIN = 1 << 0,
  SEEN_HAN = 1 << 1,
  SEEN_HANGUL = 1 << 2,
  SEEN_KANA = 1 << 3,  // Hiragana or Katakana
  SEEN_BOPOMOFO = 1 << 4,
};

// Mixed-script rule for one label of n bytes. A byte sequence that is not
// UTF-8 fails the label: its script cannot be told, so the safe answer is the
// ASCII form.
static int label_ok(const char *s, size_t n) {
  unsigned seen = 0;
  int have_other = 0;
  GUnicodeScript other = G_UNICODE_SCRIPT_INVALID_CODE;
  size_t i = 0;
  while (i < n) {
    unsigned char byte = (unsigned char)s[i];
    if (byte < 0x80) {
      seen |= SEEN_LATIN;
      i++;
      continue;
    }
    gunichar c = g_utf8_get_char_validated(s + i, (gssize)(n - i));
    if (c == (gunichar)-1 || c == (gunichar)-2) return 0;
    i += (size_t)g_unichar_to_utf8(c, NULL);
    GUnicodeScript script = g_unichar_get_script(c);
    switch (script) {
      case G_UNICODE_SCRIPT_COMMON:
      case G_UNICODE_SCRIPT_INHERITED:
        break;
      case G_UNICODE_SCRIPT_LATIN:
        seen |= SEEN_LATIN;
        break;
      case G_UNICODE_SCRIPT_HAN:
        seen |= SEEN_HAN;
        break;
      case G_UNICODE_SCRIPT_HANGUL:
        seen |= SEEN_HANGUL;
        break;
      case G_UNICODE_SCRIPT_HIRAGANA:
      case G_UNICODE_SCRIPT_KATAKANA:
        seen |= SEEN_KANA;
        break;
      case G_UNICODE_SCRIPT_BOPOMOFO:
        seen |= SEEN_BOPOMOFO;
        break;
      default:
        if (have_other && script != other) return 0;
        have_other = 1;
        other = script;
        break;
    }
  }
  if (have_other) return seen == 0;
  // Han and Latin may go with one East Asian script, not with two.
  int east_asian = !!(seen & SEEN_KANA) + !!(seen & SEEN_HANGUL) + !!(seen & SEEN_BOPOMOFO);
  return east_asian < 2;
}

int kx_idn_label_check_range(const char *host, size_t length) {
  if (!host) return 1;
  const char *p = host;
  const char *end = host + length;
  for (;;) {
    const char *dot = (const char *)memchr(p, '.', (size_t)(end - p));
    const char *label_end = dot ? dot : end;
    if (!label_ok(p, (size_t)(label_end - p))) return 0;
    if (!dot) return 1;
    p = dot + 1;
  }
}
