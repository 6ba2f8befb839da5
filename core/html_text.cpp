// Small text services around HTML: the void-element test, escaping, the
// parser's name and version, and decoding of response bodies to UTF-8.
#include "core/kx_core.h"

#include <lexbor/core/base.h>
#include <string.h>
#include <uchardet.h>

int kx_html_is_void(const char *name) {
  static const char *const kVoid[] = {"area",  "base", "br",   "col",   "embed",  "hr",    "img",
                                      "input", "link", "meta", "param", "source", "track", "wbr"};
  if (!name) return 0;
  for (const char *v : kVoid)
    if (strcmp(name, v) == 0) return 1;
  return 0;
}

void kx_html_escape_append(GString *out, const char *text, int attribute_mode) {
  if (!text) return;
  const char *run = text;
  for (const char *p = text; *p; p++) {
    const char *rep = NULL;
    switch (*p) {
      case '&': rep = "&amp;"; break;
      case '<': rep = "&lt;"; break;
      case '>': rep = "&gt;"; break;
      case '"': rep = attribute_mode ? "&quot;" : NULL; break;
      default: break;
    }
    if (!rep) continue;
    g_string_append_len(out, run, p - run);
    g_string_append(out, rep);
    run = p + 1;
  }
  g_string_append(out, run);
}

char *kx_html_escape_text(const char *text) {
  GString *out = g_string_new(NULL);
  kx_html_escape_append(out, text, 1);
  return g_string_free(out, FALSE);
}

const char *kx_html_engine_name(void) { return "lexbor"; }

// The version of the lexbor headers we were built against.
const char *kx_html_engine_version(void) { return LEXBOR_VERSION_STRING; }

// ---------------------------------------------------------------------------
// Body decoding

static const guint8 kUtf8Bom[3] = {0xEF, 0xBB, 0xBF};

// windows-1252's 0x80-0x9F block; the five unassigned bytes map to the C1
// controls of the same value, so decoding never fails.
static const gunichar kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

static const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

static char *decode_windows_1252(const guint8 *p, gsize len) {
  GString *out = g_string_sized_new(len + len / 4 + 1);
  for (gsize i = 0; i < len; i++) {
    guint8 b = p[i];
    if (b == 0)
      g_string_append(out, kReplacement);
    else if (b < 0x80)
      g_string_append_c(out, (char)b);
    else
      g_string_append_unichar(out, b < 0xA0 ? kCp1252High[b - 0x80] : (gunichar)b);
  }
  return g_string_free(out, FALSE);
}

struct utf8_survey {
  gsize invalid;    // bytes that start no valid sequence
  gsize multibyte;  // valid sequences of two or more bytes
  gsize nuls;
};

static utf8_survey survey_utf8(const guint8 *p, gsize len) {
  utf8_survey s = {0, 0, 0};
  gsize i = 0;
  while (i < len) {
    const gchar *end = NULL;
    g_utf8_validate_len((const gchar *)p + i, len - i, &end);
    for (const guint8 *q = p + i; q < (const guint8 *)end; q++)
      if ((*q & 0xC0) == 0xC0) s.multibyte++;
    i = (gsize)((const guint8 *)end - p);
    if (i >= len) break;
    if (p[i] == 0)
      s.nuls++;
    else
      s.invalid++;
    i++;
  }
  return s;
}

// UTF-8 with every NUL and every invalid byte replaced by U+FFFD.
static char *repair_utf8(const guint8 *p, gsize len) {
  GString *out = g_string_sized_new(len + 1);
  gsize i = 0;
  while (i < len) {
    const gchar *end = NULL;
    g_utf8_validate_len((const gchar *)p + i, len - i, &end);
    g_string_append_len(out, (const gchar *)p + i, end - ((const gchar *)p + i));
    i = (gsize)((const guint8 *)end - p);
    if (i >= len) break;
    g_string_append(out, kReplacement);
    i++;
  }
  return g_string_free(out, FALSE);
}

static char *detect_charset(const guint8 *p, gsize len) {
  uchardet_t ud = uchardet_new();
  if (!ud) return NULL;
  char *name = NULL;
  if (uchardet_handle_data(ud, (const char *)p, len < 65536 ? len : 65536) == 0) {
    uchardet_data_end(ud);
    const char *cs = uchardet_get_charset(ud);
    if (cs && *cs) name = g_strdup(cs);
  }
  uchardet_delete(ud);
  return name;
}

// Latin-1 and ASCII labels mean windows-1252 on the web: bytes 0x80-0x9F
// are punctuation on real pages, not C1 controls.
static int is_windows_1252_label(const char *cs) {
  return g_ascii_strcasecmp(cs, "ISO-8859-1") == 0 || g_ascii_strcasecmp(cs, "WINDOWS-1252") == 0 ||
         g_ascii_strcasecmp(cs, "ASCII") == 0 || g_ascii_strcasecmp(cs, "US-ASCII") == 0;
}

char *kx_html_decode_body(const char *bytes, gsize length) {
  if (!bytes || length == 0) return g_strdup("");
  const guint8 *p = (const guint8 *)bytes;
  // A byte-order mark is not content: left in, it forces quirks mode and
  // becomes a stray text node.
  if (length >= 3 && memcmp(p, kUtf8Bom, 3) == 0) {
    p += 3;
    length -= 3;
    if (length == 0) return g_strdup("");
  }
  if (g_utf8_validate_len((const gchar *)p, length, NULL)) return g_strndup((const gchar *)p, length);

  // Nearly valid UTF-8 (NULs, or a few stray bytes among real multi-byte
  // characters) is UTF-8 with damage, not a legacy charset: repair it rather
  // than let the detector garble every character.
  utf8_survey s = survey_utf8(p, length);
  if (s.invalid == 0 || (s.multibyte > 0 && s.multibyte >= s.invalid)) return repair_utf8(p, length);

  char *cs = detect_charset(p, length);
  if (cs && g_ascii_strcasecmp(cs, "UTF-8") != 0 && !is_windows_1252_label(cs)) {
    char *out = g_convert((const gchar *)p, (gssize)length, "UTF-8", cs, NULL, NULL, NULL);
    if (out && g_utf8_validate(out, -1, NULL)) {
      g_free(cs);
      return out;
    }
    g_free(out);
  }
  g_free(cs);
  return decode_windows_1252(p, length);
}
