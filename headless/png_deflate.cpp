// A zlib stream of a picture's rows, compressed for pictures of pages:
// large areas of one colour, rows that repeat the row above, and short
// stretches of anti-aliased text. A general compressor searches every byte
// for earlier matches; this one asks three cheap questions first, at row
// level and then at byte level: is the row the row above (one run of
// matches a row back), does the stretch continue the row above, does it
// repeat the pixel to the left. Only what none of them covers goes through
// a small hash of four-byte groups (glyph pieces seen earlier in this row
// or the one above) or out as literals. Blocks use Huffman codes built for
// their own symbols. The output is an ordinary zlib stream.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>

#include "headless/headless_internal.h"

namespace {

constexpr size_t kWindow = 32768;  // farthest distance a match may reach
constexpr int kMinMatch = 4;       // shorter runs go out as literals
constexpr size_t kMaxMatch = 258;
constexpr int kHashBits = 12;  // small enough to stay in the nearest cache
constexpr size_t kBlockSymbols = 1 << 16;  // symbols per block before its codes are made
constexpr size_t kDrainBytes = 1 << 16;    // output handed to the sink past this much
constexpr int kLitCodes = 286, kDistCodes = 30, kLenCodes = 19;

}  // namespace

struct headless_row_deflate {
  size_t n;    // bytes per row
  size_t bpp;  // distance to the same byte of the pixel to the left
  headless_bytes_sink sink;
  void *closure;
  unsigned char *buf[2];
  unsigned char *cur;   // the row being filled
  unsigned char *prev;  // the row above, or NULL before the first row
  uint32_t prev_adler;  // Adler-32 of the row above alone
  uint32_t adler;       // of the whole stream so far
  uint32_t serial;      // distinct rows so far; the row being encoded has this number
  uint64_t *hash;       // (serial << 32 | offset) of a recent literal, by its four bytes
  uint32_t *syms;       // literal (< 256), or dist << 8 | (length - 3)
  size_t nsyms;
  size_t run_dist, run_len;  // matches not yet cut into symbols: runs at one distance merge
  uint32_t lit_freq[kLitCodes];
  uint32_t dist_freq[kDistCodes];
  uint64_t bits;
  int nbits;
  unsigned char *out;
  size_t out_len, out_cap;
  int failed;  // the sink failed or memory ran out
};

namespace {

// ---- Bits and bytes --------------------------------------------------------

void out_reserve(headless_row_deflate *z, size_t more) {
  if (z->out_len + more <= z->out_cap) return;
  size_t cap = z->out_cap ? z->out_cap : 4096;
  while (cap < z->out_len + more) cap *= 2;
  unsigned char *grown = (unsigned char *)realloc(z->out, cap);
  if (!grown) {
    z->failed = 1;
    z->out_len = 0;  // nothing more is kept: the stream is lost anyway
    return;
  }
  z->out = grown;
  z->out_cap = cap;
}

// Bits go out least significant first; a code is at most 15 bits and its
// extra bits at most 13, so the 64-bit buffer never holds more than 59.
// Room for the bytes is made beforehand (out_reserve): a block reserves
// what its symbols can take at most.
inline void put_bits(headless_row_deflate *z, uint32_t value, int count) {
  z->bits |= (uint64_t)value << z->nbits;
  z->nbits += count;
  if (z->nbits >= 32) {
    if (z->out_len + 4 <= z->out_cap) {
      uint32_t word = (uint32_t)z->bits;
      unsigned char *p = z->out + z->out_len;
      p[0] = (unsigned char)word;
      p[1] = (unsigned char)(word >> 8);
      p[2] = (unsigned char)(word >> 16);
      p[3] = (unsigned char)(word >> 24);
      z->out_len += 4;
    }
    z->bits >>= 32;
    z->nbits -= 32;
  }
}

void put_byte_align(headless_row_deflate *z) {
  while (z->nbits > 0) {
    out_reserve(z, 1);
    if (z->out_len < z->out_cap) z->out[z->out_len++] = (unsigned char)z->bits;
    z->bits >>= 8;
    z->nbits = z->nbits > 8 ? z->nbits - 8 : 0;
  }
  z->bits = 0;
}

void put_raw_byte(headless_row_deflate *z, unsigned char byte) {
  out_reserve(z, 1);
  if (z->out_len < z->out_cap) z->out[z->out_len++] = byte;
}

void drain(headless_row_deflate *z) {
  if (z->out_len && !z->failed && !z->sink(z->closure, z->out, z->out_len)) z->failed = 1;
  z->out_len = 0;
}

// ---- Codes -----------------------------------------------------------------

// Length code (257..285 less 257), its extra bits and their value.
inline void length_code(size_t len, int *code, int *extra, uint32_t *value) {
  uint32_t l = (uint32_t)len - 3;
  if (l < 8) {
    *code = (int)l, *extra = 0, *value = 0;
  } else if (l == 255) {
    *code = 28, *extra = 0, *value = 0;
  } else {
    int top = 31 - __builtin_clz(l);
    *code = 4 * (top - 1) + (int)((l >> (top - 2)) & 3);
    *extra = top - 2;
    *value = l & ((1u << (top - 2)) - 1);
  }
}

inline void dist_code(size_t dist, int *code, int *extra, uint32_t *value) {
  uint32_t d = (uint32_t)dist - 1;
  if (d < 4) {
    *code = (int)d, *extra = 0, *value = 0;
  } else {
    int top = 31 - __builtin_clz(d);
    *code = 2 * top + (int)((d >> (top - 1)) & 1);
    *extra = top - 1;
    *value = d & ((1u << (top - 1)) - 1);
  }
}

struct sym_freq {
  uint32_t key;  // frequency, then code length
  uint16_t sym;
};

// Code lengths of at most `limit` bits for the symbols of `freq`: minimum
// redundancy lengths (Moffat and Katajainen's in-place method over the
// symbols sorted by frequency), then the longest pushed down to the limit
// by moving leaves until the code is complete again. At least two symbols
// get a length, so every code is complete.
void code_lengths(const uint32_t *freq, int count, int limit, uint8_t *len) {
  sym_freq a[kLitCodes];
  int m = 0;
  for (int s = 0; s < count; s++)
    if (freq[s]) a[m++] = {freq[s], (uint16_t)s};
  memset(len, 0, (size_t)count);
  if (m < 2) {
    int used = m ? a[0].sym : 0;
    len[used] = 1;
    len[used == 0 ? 1 : 0] = 1;
    return;
  }
  std::sort(a, a + m, [](const sym_freq &x, const sym_freq &y) { return x.key < y.key; });
  a[0].key += a[1].key;
  int root = 0, leaf = 2;
  for (int next = 1; next < m - 1; next++) {
    if (leaf >= m || a[root].key < a[leaf].key) {
      a[next].key = a[root].key;
      a[root++].key = (uint32_t)next;
    } else {
      a[next].key = a[leaf++].key;
    }
    if (leaf >= m || (root < next && a[root].key < a[leaf].key)) {
      a[next].key += a[root].key;
      a[root++].key = (uint32_t)next;
    } else {
      a[next].key += a[leaf++].key;
    }
  }
  a[m - 2].key = 0;
  for (int next = m - 3; next >= 0; next--) a[next].key = a[a[next].key].key + 1;
  int avail = 1, used = 0, depth = 0;
  root = m - 2;
  int next = m - 1;
  while (avail > 0) {
    while (root >= 0 && (int)a[root].key == depth) {
      used++;
      root--;
    }
    while (avail > used) {
      a[next--].key = (uint32_t)depth;
      avail--;
    }
    avail = 2 * used;
    depth++;
    used = 0;
  }
  int per_len[kLitCodes + 1] = {0};
  for (int i = 0; i < m; i++) per_len[a[i].key > (uint32_t)limit ? limit : a[i].key]++;
  uint32_t total = 0;
  for (int i = limit; i > 0; i--) total += (uint32_t)per_len[i] << (limit - i);
  while (total != (1u << limit)) {
    per_len[limit]--;
    for (int i = limit - 1; i > 0; i--)
      if (per_len[i]) {
        per_len[i]--;
        per_len[i + 1] += 2;
        break;
      }
    total--;
  }
  // The most frequent symbols (at the end of the sorted list) get the
  // shortest lengths.
  for (int i = 1, j = m; i <= limit; i++)
    for (int k = per_len[i]; k > 0; k--) len[a[--j].sym] = (uint8_t)i;
}

// Canonical codes for the lengths, bit-reversed for output.
void canonical_codes(const uint8_t *len, int count, uint16_t *codes) {
  int per_len[16] = {0};
  for (int s = 0; s < count; s++) per_len[len[s]]++;
  per_len[0] = 0;
  uint32_t next[16] = {0}, code = 0;
  for (int bits = 1; bits < 16; bits++) {
    code = (code + (uint32_t)per_len[bits - 1]) << 1;
    next[bits] = code;
  }
  for (int s = 0; s < count; s++) {
    int l = len[s];
    if (!l) {
      codes[s] = 0;
      continue;
    }
    uint32_t c = next[l]++, r = 0;
    for (int b = 0; b < l; b++) r |= ((c >> b) & 1) << (l - 1 - b);
    codes[s] = (uint16_t)r;
  }
}

// Writes the collected symbols as one block with codes of its own.
void write_block(headless_row_deflate *z, int final) {
  z->lit_freq[256]++;
  uint8_t lit_len[kLitCodes], dist_len[kDistCodes];
  code_lengths(z->lit_freq, kLitCodes, 15, lit_len);
  code_lengths(z->dist_freq, kDistCodes, 15, dist_len);
  int nlit = kLitCodes, ndist = kDistCodes;
  while (nlit > 257 && !lit_len[nlit - 1]) nlit--;
  while (ndist > 1 && !dist_len[ndist - 1]) ndist--;

  // The lengths of both codes as one sequence, runs shortened with the
  // repeat symbols 16 (previous length), 17 and 18 (zeros).
  uint8_t lens[kLitCodes + kDistCodes];
  memcpy(lens, lit_len, (size_t)nlit);
  memcpy(lens + nlit, dist_len, (size_t)ndist);
  int total = nlit + ndist;
  uint8_t cl_sym[kLitCodes + kDistCodes], cl_extra[kLitCodes + kDistCodes];
  int ncl = 0;
  uint32_t cl_freq[kLenCodes] = {0};
  for (int i = 0; i < total;) {
    int run = 1;
    while (i + run < total && lens[i + run] == lens[i]) run++;
    if (lens[i] == 0 && run >= 3) {
      int take = run > 138 ? 138 : run;
      cl_sym[ncl] = take >= 11 ? 18 : 17;
      cl_extra[ncl++] = (uint8_t)(take >= 11 ? take - 11 : take - 3);
      i += take;
    } else if (lens[i] != 0 && run >= 4) {
      cl_sym[ncl] = lens[i];
      cl_extra[ncl++] = 0;
      int take = run - 1 > 6 ? 6 : run - 1;
      cl_sym[ncl] = 16;
      cl_extra[ncl++] = (uint8_t)(take - 3);
      i += 1 + take;
    } else {
      cl_sym[ncl] = lens[i];
      cl_extra[ncl++] = 0;
      i++;
    }
  }
  for (int k = 0; k < ncl; k++) cl_freq[cl_sym[k]]++;
  uint8_t cl_len[kLenCodes];
  uint16_t cl_code[kLenCodes];
  code_lengths(cl_freq, kLenCodes, 7, cl_len);
  canonical_codes(cl_len, kLenCodes, cl_code);
  static const uint8_t order[kLenCodes] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                           11, 4, 12, 3, 13, 2, 14, 1, 15};
  int norder = kLenCodes;
  while (norder > 4 && !cl_len[order[norder - 1]]) norder--;

  // Each symbol takes at most 15 + 5 + 15 + 13 bits; the header at most
  // 3 + 14 + 19 * 3 + (286 + 30) * (7 + 7) bits.
  out_reserve(z, z->nsyms * 6 + 600 + 8);
  put_bits(z, final ? 1 : 0, 1);
  put_bits(z, 2, 2);  // codes of the block's own
  put_bits(z, (uint32_t)(nlit - 257), 5);
  put_bits(z, (uint32_t)(ndist - 1), 5);
  put_bits(z, (uint32_t)(norder - 4), 4);
  for (int k = 0; k < norder; k++) put_bits(z, cl_len[order[k]], 3);
  for (int k = 0; k < ncl; k++) {
    put_bits(z, cl_code[cl_sym[k]], cl_len[cl_sym[k]]);
    if (cl_sym[k] == 16) put_bits(z, cl_extra[k], 2);
    if (cl_sym[k] == 17) put_bits(z, cl_extra[k], 3);
    if (cl_sym[k] == 18) put_bits(z, cl_extra[k], 7);
  }

  uint16_t lit_code[kLitCodes], dcode[kDistCodes];
  canonical_codes(lit_len, kLitCodes, lit_code);
  canonical_codes(dist_len, kDistCodes, dcode);
  // OPTIMIZATION: the bit buffer stays in locals for the block's symbols
  // (room for them was reserved above), and a length or distance goes out
  // with its extra bits as one value of at most 28 bits.
  uint64_t bits = z->bits;
  int nbits = z->nbits;
  unsigned char *out = z->out + z->out_len, *out_end = z->out + z->out_cap;
  auto put = [&](uint32_t value, int count) {
    bits |= (uint64_t)value << nbits;
    nbits += count;
    if (nbits >= 32) {
      if (out + 4 <= out_end) {
        uint32_t word = (uint32_t)bits;
        out[0] = (unsigned char)word;
        out[1] = (unsigned char)(word >> 8);
        out[2] = (unsigned char)(word >> 16);
        out[3] = (unsigned char)(word >> 24);
        out += 4;
      }
      bits >>= 32;
      nbits -= 32;
    }
  };
  const uint32_t *syms = z->syms;
  for (size_t k = 0, count = z->nsyms; k < count; k++) {
    uint32_t s = syms[k];
    if (s < 256) {
      put(lit_code[s], lit_len[s]);
      continue;
    }
    int code, extra;
    uint32_t value;
    length_code((s & 0xff) + 3, &code, &extra, &value);
    put(lit_code[257 + code] | value << lit_len[257 + code], lit_len[257 + code] + extra);
    dist_code(s >> 8, &code, &extra, &value);
    put(dcode[code] | value << dist_len[code], dist_len[code] + extra);
  }
  if (z->out) z->out_len = (size_t)(out - z->out);
  z->bits = bits;
  z->nbits = nbits;
  put_bits(z, lit_code[256], lit_len[256]);
  z->nsyms = 0;
  memset(z->lit_freq, 0, sizeof z->lit_freq);
  memset(z->dist_freq, 0, sizeof z->dist_freq);
}

// ---- Symbols ---------------------------------------------------------------

void flush_run(headless_row_deflate *z);

inline void emit_literal(headless_row_deflate *z, unsigned char byte) {
  if (z->run_len) flush_run(z);
  z->syms[z->nsyms++] = byte;
  z->lit_freq[byte]++;
  if (z->nsyms == kBlockSymbols) write_block(z, 0);
}

// Matches of `len` bytes at `dist` back, in pieces of at most 258 bytes
// and at least 3 (the caller gives at least 3).
void put_matches(headless_row_deflate *z, size_t dist, size_t len) {
  int dcode, extra;
  uint32_t value;
  dist_code(dist, &dcode, &extra, &value);
  while (len > 0) {
    size_t take = len > kMaxMatch ? kMaxMatch : len;
    if (len - take > 0 && len - take < 3) take = len - 3;
    int lcode;
    length_code(take, &lcode, &extra, &value);
    z->syms[z->nsyms++] = (uint32_t)dist << 8 | (uint32_t)(take - 3);
    z->lit_freq[257 + lcode]++;
    z->dist_freq[dcode]++;
    if (z->nsyms == kBlockSymbols) write_block(z, 0);
    len -= take;
  }
}

void flush_run(headless_row_deflate *z) {
  if (!z->run_len) return;
  size_t dist = z->run_dist, len = z->run_len;
  z->run_len = 0;
  put_matches(z, dist, len);
}

// Runs one after the other at the same distance are one run: a repeat of
// the row above `dist` = row length back goes on repeating it, so a column
// of equal rows costs a few symbols, not a few per row.
inline void emit_run(headless_row_deflate *z, size_t dist, size_t len) {
  if (z->run_len && z->run_dist != dist) flush_run(z);
  z->run_dist = dist;
  z->run_len += len;
}

// How many bytes from the start of `a` and `b` are equal, up to `max`.
inline size_t same_len(const unsigned char *a, const unsigned char *b, size_t max) {
  size_t k = 0;
#if defined(__SSE2__)
  // OPTIMIZATION: 32 bytes to a test; the first that differs is the lowest
  // clear bit of the mask of equal bytes.
  while (k + 32 <= max) {
    __m128i lo = _mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)(a + k)),
                                _mm_loadu_si128((const __m128i *)(b + k)));
    __m128i hi = _mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)(a + k + 16)),
                                _mm_loadu_si128((const __m128i *)(b + k + 16)));
    uint32_t equal = (uint32_t)_mm_movemask_epi8(lo) | (uint32_t)_mm_movemask_epi8(hi) << 16;
    if (equal != 0xffffffffu) return k + (size_t)__builtin_ctz(~equal);
    k += 32;
  }
#endif
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  while (k + 8 <= max) {
    uint64_t x, y;
    memcpy(&x, a + k, 8);
    memcpy(&y, b + k, 8);
    if (x != y) return k + (size_t)(__builtin_ctzll(x ^ y) >> 3);
    k += 8;
  }
#endif
  while (k < max && a[k] == b[k]) k++;
  return k;
}

inline uint32_t hash4(const unsigned char *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return (v * 2654435761u) >> (32 - kHashBits);
}

constexpr uint32_t kAdlerBase = 65521;

// Sums over bytes [from, to) of the row that may differ from the row above
// for the row's Adler-32: d1 gains cur - prev, d2 gains (n - i)(cur - prev).
//
// OPTIMIZATION: in pieces of at most 256 bytes starting at c, (n - i) is
// (n - c) - j, so a piece adds (n - c) times its sum less the sum of j
// times each change; both fit 32 bits (at most 256 * 255 and
// 255 * 255 * 256 / 2), and 32-bit sums vectorize where 64-bit products
// do not.
inline void adler_change(const unsigned char *cur, const unsigned char *prev, size_t from,
                         size_t to, size_t n, int64_t *d1, int64_t *d2) {
  for (size_t c = from; c < to; c += 256) {
    int len = to - c < 256 ? (int)(to - c) : 256;
    int32_t sum = 0, weighted = 0;
    for (int j = 0; j < len; j++) {
      int32_t d = (int32_t)cur[c + j] - (int32_t)prev[c + j];
      sum += d;
      weighted += j * d;
    }
    *d1 += sum;
    *d2 += (int64_t)(n - c) * sum - weighted;
  }
}

// Encodes the row in z->cur, which differs from the row above, and
// returns its Adler-32 alone. Where there is a row above in reach, the sum
// is the row above's, changed by the bytes that are not a run from it.
uint32_t encode_row(headless_row_deflate *z) {
  const unsigned char *cur = z->cur, *prev = z->prev;
  size_t n = z->n, bpp = z->bpp;
  // The row above is exactly n bytes back only when that is within reach.
  int above = prev && n <= kWindow;
  uint32_t serial = z->serial;
  int64_t d1 = 0, d2 = 0;
  size_t changed = 0;  // start of the bytes not yet summed
  size_t i = 0;
  while (i < n) {
    size_t rest = n - i;
    size_t up = above ? same_len(cur + i, prev + i, rest) : 0;
    if (up >= 32 || (up >= kMinMatch && up == rest)) {
      if (changed < i) adler_change(cur, prev, changed, i, n, &d1, &d2);
      emit_run(z, n, up);
      i += up;
      changed = i;
      continue;
    }
    size_t left = i >= bpp ? same_len(cur + i, cur + i - bpp, rest) : 0;
    if (left >= kMinMatch || up >= kMinMatch) {
      if (left >= up)
        emit_run(z, bpp, left), i += left;
      else
        emit_run(z, n, up), i += up;
      continue;
    }
    if (rest >= (size_t)kMinMatch) {
      uint64_t *slot = &z->hash[hash4(cur + i)];
      uint64_t seen = *slot;
      *slot = (uint64_t)serial << 32 | (uint32_t)i;
      uint32_t seen_serial = (uint32_t)(seen >> 32), off = (uint32_t)seen;
      const unsigned char *from = NULL;
      size_t dist = 0, max = rest;
      if (seen_serial == serial && off < i) {
        from = cur + off;
        dist = i - off;
      } else if (prev && seen_serial == serial - 1 && off < n) {
        from = prev + off;
        dist = n - off + i;
        if (n - off < max) max = n - off;
      }
      if (from && dist <= kWindow) {
        size_t len = same_len(cur + i, from, max);
        if (len >= kMinMatch) {
          emit_run(z, dist, len);
          i += len;
          continue;
        }
      }
    }
    // OPTIMIZATION: nothing starts here, so the rest of the pixel goes out
    // as literals without looking for matches inside it.
    size_t pixel_end = i + bpp - (i + bpp - 1) % bpp;
    if (pixel_end > n) pixel_end = n;
    do emit_literal(z, cur[i++]);
    while (i < pixel_end);
  }
  if (!above) return (uint32_t)adler32(1, cur, (uInt)n);
  if (changed < n) adler_change(cur, prev, changed, n, n, &d1, &d2);
  int64_t base = kAdlerBase;
  int64_t s1 = ((int64_t)(z->prev_adler & 0xffff) + d1 % base + base) % base;
  int64_t s2 = ((int64_t)(z->prev_adler >> 16) + d2 % base + base) % base;
  return (uint32_t)(s2 << 16 | s1);
}

}  // namespace

headless_row_deflate *headless_row_deflate_new(size_t row_bytes, size_t pixel_bytes,
                                               headless_bytes_sink sink, void *closure) {
  if (!row_bytes || !pixel_bytes || !sink) return NULL;
  headless_row_deflate *z = (headless_row_deflate *)calloc(1, sizeof *z);
  if (!z) return NULL;
  z->n = row_bytes;
  z->bpp = pixel_bytes;
  z->sink = sink;
  z->closure = closure;
  z->adler = 1;
  z->buf[0] = (unsigned char *)malloc(row_bytes);
  z->buf[1] = (unsigned char *)malloc(row_bytes);
  z->hash = (uint64_t *)calloc((size_t)1 << kHashBits, sizeof *z->hash);
  z->syms = (uint32_t *)malloc(kBlockSymbols * sizeof *z->syms);
  if (!z->buf[0] || !z->buf[1] || !z->hash || !z->syms) {
    headless_row_deflate_free(z);
    return NULL;
  }
  z->cur = z->buf[0];
  // The zlib header: deflate with a 32 KiB window, fastest level, no
  // dictionary.
  put_raw_byte(z, 0x78);
  put_raw_byte(z, 0x01);
  return z;
}

unsigned char *headless_row_deflate_row(headless_row_deflate *z) { return z ? z->cur : NULL; }

const unsigned char *headless_row_deflate_last(const headless_row_deflate *z) {
  return z ? z->prev : NULL;
}

int headless_row_deflate_repeat(headless_row_deflate *z) {
  if (!z || z->failed) return 0;
  if (!z->prev) return 0;
  if (z->n > kWindow || z->n < 3) {
    // Out of a match's reach (or too short for one): encoded afresh.
    memcpy(z->cur, z->prev, z->n);
    z->serial++;
    (void)encode_row(z);
  } else {
    emit_run(z, z->n, z->n);
  }
  z->adler = (uint32_t)adler32_combine(z->adler, z->prev_adler, (z_off_t)z->n);
  if (z->out_len >= kDrainBytes) drain(z);
  return !z->failed;
}

int headless_row_deflate_add(headless_row_deflate *z) {
  if (!z || z->failed) return 0;
  if (z->prev && memcmp(z->cur, z->prev, z->n) == 0) return headless_row_deflate_repeat(z);
  z->serial++;
  z->prev_adler = encode_row(z);
  z->adler = (uint32_t)adler32_combine(z->adler, z->prev_adler, (z_off_t)z->n);
  z->prev = z->cur;
  z->cur = z->cur == z->buf[0] ? z->buf[1] : z->buf[0];
  if (z->out_len >= kDrainBytes) drain(z);
  return !z->failed;
}

int headless_row_deflate_finish(headless_row_deflate *z) {
  if (!z || z->failed) return 0;
  flush_run(z);
  write_block(z, 1);
  put_byte_align(z);
  for (int shift = 24; shift >= 0; shift -= 8) put_raw_byte(z, (unsigned char)(z->adler >> shift));
  drain(z);
  return !z->failed;
}

void headless_row_deflate_free(headless_row_deflate *z) {
  if (!z) return;
  free(z->buf[0]);
  free(z->buf[1]);
  free(z->hash);
  free(z->syms);
  free(z->out);
  free(z);
}
