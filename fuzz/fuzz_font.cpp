// Fonts as the web-font loader receives them: the signature check, the
// WOFF and WOFF2 unpacking into a plain SFNT file and the FreeType check
// of what is registered, in the loader's order. The first byte chooses how
// the rest is taken: as the file itself (0), or as a list of tables (tag,
// 16-bit length, bytes) that the harness lays out with a valid directory as
// an uncompressed WOFF (1) or a plain SFNT file (2), so that mutations of
// table contents reach FreeType's table readers instead of stopping at the
// container.
//
// Checks: an unpacked font starts with an SFNT signature and its table
// directory lies inside it; a WOFF that FreeType accepts as a font unpacks
// into a font FreeType accepts too; an unpacked font is no WOFF again.
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "resources/kx_resources.h"

static void fail(const char *what) {
  fprintf(stderr, "font: %s\n", what);
  abort();
}

static void put16(std::string &out, size_t at, uint32_t v) {
  out[at] = (char)(v >> 8);
  out[at + 1] = (char)v;
}

static void put32(std::string &out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) out[at + i] = (char)(v >> (24 - 8 * i));
}

static uint32_t get32(const unsigned char *p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

struct table_bytes {
  uint32_t tag;
  std::string data;
};

// The tables of the rest of the input, at most 64.
static std::vector<table_bytes> read_tables(kx_fuzz_bytes &in) {
  std::vector<table_bytes> out;
  while (!in.empty() && out.size() < 64) {
    table_bytes t;
    t.tag = in.u32();
    size_t len = (size_t)in.u8() << 8;
    len |= in.u8();
    if (len > in.n) len = in.n;
    t.data.assign((const char *)in.p, len);
    in.p += len;
    in.n -= len;
    out.push_back(t);
  }
  return out;
}

static uint32_t checksum(const std::string &data) {
  std::string padded = data;
  padded.resize((data.size() + 3) & ~(size_t)3, '\0');
  uint32_t sum = 0;
  for (size_t i = 0; i < padded.size(); i += 4) sum += get32((const unsigned char *)&padded[i]);
  return sum;
}

// An SFNT file (TrueType outlines' version) holding the tables.
static std::string lay_out_sfnt(const std::vector<table_bytes> &tables) {
  size_t count = tables.size();
  std::string out(12 + 16 * count, '\0');
  uint32_t e = 0;
  while ((2u << e) <= count) e++;
  put32(out, 0, 0x00010000u);
  put16(out, 4, (uint32_t)count);
  put16(out, 6, 16u << e);
  put16(out, 8, e);
  put16(out, 10, (uint32_t)(16 * count) - (16u << e));
  for (size_t i = 0; i < count; i++) {
    size_t at = 12 + 16 * i;
    put32(out, at, tables[i].tag);
    put32(out, at + 4, checksum(tables[i].data));
    put32(out, at + 8, (uint32_t)out.size());
    put32(out, at + 12, (uint32_t)tables[i].data.size());
    out += tables[i].data;
    out.resize((out.size() + 3) & ~(size_t)3, '\0');
  }
  return out;
}

// An uncompressed WOFF file holding the tables.
static std::string lay_out_woff(const std::vector<table_bytes> &tables) {
  size_t count = tables.size();
  std::string out(44 + 20 * count, '\0');
  uint32_t sfnt_size = 12 + 16 * (uint32_t)count;
  for (size_t i = 0; i < count; i++) {
    size_t at = 44 + 20 * i;
    put32(out, at, tables[i].tag);
    put32(out, at + 4, (uint32_t)out.size());
    put32(out, at + 8, (uint32_t)tables[i].data.size());
    put32(out, at + 12, (uint32_t)tables[i].data.size());
    put32(out, at + 16, checksum(tables[i].data));
    out += tables[i].data;
    out.resize((out.size() + 3) & ~(size_t)3, '\0');
    sfnt_size += (uint32_t)((tables[i].data.size() + 3) & ~(size_t)3);
  }
  put32(out, 0, 0x774F4646u);  // "wOFF"
  put32(out, 4, 0x00010000u);
  put32(out, 8, (uint32_t)out.size());
  put16(out, 12, (uint32_t)count);
  put32(out, 16, sfnt_size);
  put16(out, 20, 1);
  return out;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  kx_fuzz_home();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 1024 * 1024) return 0;
  std::string body;
  kx_fuzz_bytes in(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: body = in.rest(); break;
    case 1: body = lay_out_woff(read_tables(in)); break;
    default: body = lay_out_sfnt(read_tables(in)); break;
  }
  const unsigned char *bytes = (const unsigned char *)body.data();
  size_t length = body.size();
  // The loader's order: signature, WOFF unpacking, the check of what is
  // registered.
  if (!kx_font_bytes_look_like_font(bytes, length)) return 0;
  int woff = memcmp(bytes, "wOFF", 4) == 0 || memcmp(bytes, "wOF2", 4) == 0;
  size_t sfnt_size = 0;
  int cff = 0;
  unsigned char *sfnt = woff ? kx_font_woff_to_sfnt(bytes, length, &sfnt_size, &cff) : NULL;
  if (sfnt) {
    if (sfnt_size < 12 || !kx_font_bytes_look_like_font(sfnt, sfnt_size) ||
        !memcmp(sfnt, "wOFF", 4) || !memcmp(sfnt, "wOF2", 4))
      fail("an unpacked font has no SFNT signature");
    if ((get32(sfnt) == 0x4F54544Fu) != (cff != 0)) fail("the unpacked font's flavour is wrong");
    uint32_t tables = (uint32_t)sfnt[4] << 8 | sfnt[5];
    if (12 + 16 * (size_t)tables > sfnt_size) fail("the unpacked table directory is cut short");
    for (uint32_t i = 0; i < tables; i++) {
      const unsigned char *rec = sfnt + 12 + 16 * i;
      if ((uint64_t)get32(rec + 8) + get32(rec + 12) > sfnt_size)
        fail("an unpacked table lies outside the file");
    }
    if (kx_font_woff_to_sfnt(sfnt, sfnt_size, NULL, NULL)) fail("an unpacked font unpacks again");
    int packed_ok = kx_font_bytes_check(bytes, length);
    int unpacked_ok = kx_font_bytes_check(sfnt, sfnt_size);
    if (packed_ok && !unpacked_ok) fail("a WOFF font FreeType accepts unpacks into one it refuses");
  } else {
    kx_font_bytes_check(bytes, length);
  }
  g_free(sfnt);
  return 0;
}
