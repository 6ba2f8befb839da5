// Base64 decoding (RFC 4648 alphabet) for data: URLs and atob, one group of
// four characters at a time, so that a byte cap stops it early.
#include "core/kx_core.h"

static int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

static int is_ascii_ws(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Appends the bytes of a group of `count` values (2 to 4); bits below the
// last whole byte are dropped. 0 when the cap would be passed.
static int put_group(GByteArray *out, guint base, const int group[4], int count, uint64_t cap,
                     int *overflow) {
  guint8 bytes[3] = {(guint8)((group[0] << 2) | (group[1] >> 4)),
                     (guint8)(((group[1] & 15) << 4) | (count > 2 ? group[2] >> 2 : 0)),
                     (guint8)((((count > 2 ? group[2] : 0) & 3) << 6) | (count > 3 ? group[3] : 0))};
  guint n = (guint)count - 1;
  if ((uint64_t)(out->len - base) + n > cap) {
    *overflow = 1;
    return 0;
  }
  g_byte_array_append(out, bytes, n);
  return 1;
}

int kx_base64_decode(const char *text, size_t length, GByteArray *out, uint64_t cap,
                     int *overflow) {
  int overflow_store = 0;
  if (!overflow) overflow = &overflow_store;
  *overflow = 0;
  if (!out) return 0;
  if (!text) return length == 0;
  guint base = out->len;
  int group[4] = {0, 0, 0, 0};
  int count = 0, pads = 0, ended = 0;
  for (size_t i = 0; i < length; i++) {
    char c = text[i];
    if (is_ascii_ws(c)) continue;
    if (ended) return 0;  // anything after a padded group
    if (c == '=') {
      if (count + pads < 2) return 0;
      if (++pads + count == 4) {
        if (!put_group(out, base, group, count, cap, overflow)) return 0;
        ended = 1;
      }
      continue;
    }
    if (pads) return 0;
    int v = base64_value(c);
    if (v < 0) return 0;
    group[count++] = v;
    if (count == 4) {
      if (!put_group(out, base, group, 4, cap, overflow)) return 0;
      count = 0;
    }
  }
  if (pads && !ended) return 0;  // padding that did not finish its group
  if (ended || count == 0) return 1;
  if (count == 1) return 0;
  return put_group(out, base, group, count, cap, overflow);
}
