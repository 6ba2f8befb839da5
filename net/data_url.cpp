// data: URL decoding (Base64 and percent-encoded payloads) under a byte cap;
// the Base64 decoder is the core's.
#include <string.h>

#include "core/kx_core.h"
#include "net/kx_net.h"

enum { kChunk = 8192 };

static int is_ascii_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Appends bytes unless the cap would be passed.
static int put(GByteArray *out, uint64_t base, const guint8 *bytes, size_t n, uint64_t cap,
               int *overflow) {
  if ((uint64_t)out->len - base + n > cap) {
    *overflow = 1;
    return 0;
  }
  g_byte_array_append(out, bytes, (guint)n);
  return 1;
}

static int decode_percent(const char *p, GByteArray *out, uint64_t cap, int *overflow) {
  uint64_t base = out->len;
  guint8 chunk[kChunk];
  size_t n = 0;
  for (; *p; p++) {
    guint8 byte = (guint8)*p;
    if (*p == '%') {
      if (!g_ascii_isxdigit(p[1]) || !g_ascii_isxdigit(p[2])) return 0;
      byte = (guint8)(g_ascii_xdigit_value(p[1]) * 16 + g_ascii_xdigit_value(p[2]));
      p += 2;
    }
    chunk[n++] = byte;
    if (n == kChunk) {
      if (!put(out, base, chunk, n, cap, overflow)) return 0;
      n = 0;
    }
  }
  return n == 0 || put(out, base, chunk, n, cap, overflow);
}

int kx_data_url_decode(const char *url, GByteArray *out, uint64_t cap, char **media_type,
                       int *overflow) {
  char *type_store = NULL;
  int overflow_store = 0;
  if (!media_type) media_type = &type_store;
  if (!overflow) overflow = &overflow_store;
  *media_type = NULL;
  *overflow = 0;
  if (!url || !out || strncmp(url, "data:", 5) != 0) return 0;
  const char *header = url + 5;
  const char *comma = strchr(header, ',');
  if (!comma) return 0;
  size_t hlen = (size_t)(comma - header);
  while (hlen > 0 && is_ascii_ws(header[hlen - 1])) hlen--;
  int base64 = 0;
  if (hlen >= 7 && g_ascii_strncasecmp(header + hlen - 7, ";base64", 7) == 0) {
    base64 = 1;
    hlen -= 7;
    while (hlen > 0 && is_ascii_ws(header[hlen - 1])) hlen--;
  }
  *media_type = hlen ? g_strndup(header, hlen) : g_strdup("text/plain;charset=UTF-8");
  const char *payload = comma + 1;
  int ok;
  if (!base64) {
    ok = decode_percent(payload, out, cap, overflow);
  } else if (!strchr(payload, '%')) {
    ok = kx_base64_decode(payload, strlen(payload), out, cap, overflow);
  } else {
    // The body of a data: URL is percent-decoded before the Base64 step, so
    // an escaped "/" or "+" ("%2F", "%2B") is the Base64 character itself.
    // The escaped text is never longer than the URL, so it needs no cap.
    GByteArray *text = g_byte_array_new();
    int unused = 0;
    ok = decode_percent(payload, text, G_MAXUINT64, &unused) &&
         kx_base64_decode((const char *)text->data, text->len, out, cap, overflow);
    g_byte_array_unref(text);
  }
  g_free(type_store);
  return ok;
}
