// SHA3-512 (FIPS 202) in one call: Keccak-f[1600] sponge with a 72-byte rate.
// Lanes are loaded and stored byte by byte in little-endian order, so the code
// gives the same digest on any host byte order. The 200-byte state lives on
// the stack; nothing is allocated.
#include "core/kx_core.h"

#include <string.h>

enum { SHA3_512_RATE = 72 };  // (1600 - 2 * 512) / 8 bytes

static const uint64_t k_rc[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL,
    0x8000000080008000ULL, 0x000000000000808bULL, 0x0000000080000001ULL,
    0x8000000080008081ULL, 0x8000000000008009ULL, 0x000000000000008aULL,
    0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
    0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL,
    0x8000000000008003ULL, 0x8000000000008002ULL, 0x8000000000000080ULL,
    0x000000000000800aULL, 0x800000008000000aULL, 0x8000000080008081ULL,
    0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

// Rotation offsets and lane order of the combined rho and pi steps, walking
// the lanes along pi's cycle starting from lane 1.
static const unsigned k_rotc[24] = {1,  3,  6,  10, 15, 21, 28, 36, 45, 55, 2,  14,
                                    27, 41, 56, 8,  25, 43, 62, 18, 39, 61, 20, 44};
static const unsigned k_piln[24] = {10, 7,  11, 17, 18, 3, 5,  16, 8,  21, 24, 4,
                                    15, 23, 19, 13, 12, 2, 20, 14, 22, 9,  6,  1};

static inline uint64_t rotl64(uint64_t x, unsigned n) {
  return (x << n) | (x >> (64 - n));
}

static void keccak_f1600(uint64_t st[25]) {
  for (int round = 0; round < 24; round++) {
    // theta
    uint64_t bc[5];
    for (int i = 0; i < 5; i++) bc[i] = st[i] ^ st[i + 5] ^ st[i + 10] ^ st[i + 15] ^ st[i + 20];
    for (int i = 0; i < 5; i++) {
      uint64_t t = bc[(i + 4) % 5] ^ rotl64(bc[(i + 1) % 5], 1);
      for (int j = 0; j < 25; j += 5) st[j + i] ^= t;
    }
    // rho and pi
    uint64_t t = st[1];
    for (int i = 0; i < 24; i++) {
      unsigned j = k_piln[i];
      uint64_t next = st[j];
      st[j] = rotl64(t, k_rotc[i]);
      t = next;
    }
    // chi
    for (int j = 0; j < 25; j += 5) {
      for (int i = 0; i < 5; i++) bc[i] = st[j + i];
      for (int i = 0; i < 5; i++) st[j + i] ^= (~bc[(i + 1) % 5]) & bc[(i + 2) % 5];
    }
    // iota
    st[0] ^= k_rc[round];
  }
}

// XORs one byte into the state at byte position pos (little-endian lanes).
static inline void xor_byte(uint64_t st[25], size_t pos, uint8_t byte) {
  st[pos / 8] ^= (uint64_t)byte << (8 * (pos % 8));
}

void kx_sha3_512(const void *data, size_t length, uint8_t digest[64]) {
  uint64_t st[25];
  memset(st, 0, sizeof st);
  const uint8_t *in = (const uint8_t *)data;

  while (length >= SHA3_512_RATE) {
    for (size_t i = 0; i < SHA3_512_RATE; i++) xor_byte(st, i, in[i]);
    keccak_f1600(st);
    in += SHA3_512_RATE;
    length -= SHA3_512_RATE;
  }
  // Final partial block, possibly empty: the SHA-3 domain bits 01 plus the
  // first padding bit give 0x06; the last padding bit is 0x80 on the block's
  // last byte (both on one byte when 71 bytes remain: 0x86).
  for (size_t i = 0; i < length; i++) xor_byte(st, i, in[i]);
  xor_byte(st, length, 0x06);
  xor_byte(st, SHA3_512_RATE - 1, 0x80);
  keccak_f1600(st);

  for (size_t i = 0; i < 64; i++) digest[i] = (uint8_t)(st[i / 8] >> (8 * (i % 8)));
}
