// Font file bytes: the signature test, the FreeType check every downloaded
// font passes before it is registered, and the WOFF/WOFF2 to SFNT rewrite
// (FreeType decodes both containers; we lay its tables out again as a
// plain TrueType or OpenType file that fontconfig reads like any other).
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <string.h>

#include <vector>

#include "resources/kx_resources.h"

namespace {

// Bodies beyond this are not fonts a page may load.
constexpr size_t kMaxFontBytes = 32u * 1024 * 1024;
constexpr FT_ULong kMaxTables = 4096;

// One FreeType library for the whole check: opened from memory, one face at
// a time; main thread only like the rest of web fonts.
struct open_face {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  ~open_face() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
  int open(const void *bytes, size_t length) {
    if (!bytes || length < 12 || length > kMaxFontBytes) return 0;
    if (FT_Init_FreeType(&library) != 0) {
      library = nullptr;
      return 0;
    }
    if (FT_New_Memory_Face(library, (const FT_Byte *)bytes, (FT_Long)length, 0, &face) != 0) {
      face = nullptr;
      return 0;
    }
    return 1;
  }
};

void put_u16(unsigned char *p, uint32_t v) {
  p[0] = (unsigned char)(v >> 8);
  p[1] = (unsigned char)v;
}

void put_u32(unsigned char *p, uint32_t v) {
  p[0] = (unsigned char)(v >> 24);
  p[1] = (unsigned char)(v >> 16);
  p[2] = (unsigned char)(v >> 8);
  p[3] = (unsigned char)v;
}

uint32_t table_checksum(const unsigned char *p, size_t padded) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 4 <= padded; i += 4)
    sum += ((uint32_t)p[i] << 24) | ((uint32_t)p[i + 1] << 16) | ((uint32_t)p[i + 2] << 8) | p[i + 3];
  return sum;
}

}  // namespace

int kx_font_bytes_look_like_font(const void *bytes, size_t length) {
  if (!bytes || length < 4) return 0;
  static const char *const kSignatures[] = {"\x00\x01\x00\x00", "OTTO", "true", "typ1",
                                            "ttcf",             "wOFF", "wOF2"};
  for (const char *sig : kSignatures)
    if (memcmp(bytes, sig, 4) == 0) return 1;
  return 0;
}

int kx_font_bytes_check(const void *bytes, size_t length) {
  if (!kx_font_bytes_look_like_font(bytes, length)) return 0;
  open_face f;
  if (!f.open(bytes, length)) return 0;
  // A face without glyphs or without a family name cannot draw text and
  // gives fontconfig nothing to file it under.
  if (f.face->num_glyphs <= 0 || !f.face->family_name || !*f.face->family_name) return 0;
  return 1;
}

unsigned char *kx_font_woff_to_sfnt(const void *bytes, size_t length, size_t *size_out,
                                    int *cff_out) {
  if (size_out) *size_out = 0;
  if (cff_out) *cff_out = 0;
  if (!bytes || length < 4) return NULL;
  if (memcmp(bytes, "wOFF", 4) != 0 && memcmp(bytes, "wOF2", 4) != 0) return NULL;
  open_face f;
  if (!f.open(bytes, length)) return NULL;
  FT_ULong count = 0;
  if (FT_Sfnt_Table_Info(f.face, 0, NULL, &count) != 0 || count < 1 || count > kMaxTables)
    return NULL;

  struct table {
    FT_ULong tag, length;
    size_t offset;
  };
  std::vector<table> tables(count);
  int cff = 0;
  size_t total = 12 + 16 * (size_t)count;
  for (FT_ULong i = 0; i < count; i++) {
    FT_ULong tag = 0, len = 0;
    if (FT_Sfnt_Table_Info(f.face, (FT_UInt)i, &tag, &len) != 0) return NULL;
    if (len > kMaxFontBytes || total > kMaxFontBytes) return NULL;
    if (tag == FT_MAKE_TAG('C', 'F', 'F', ' ')) cff = 1;
    tables[i] = {tag, len, total};
    total += (len + 3) & ~(size_t)3;
  }
  if (total > kMaxFontBytes * 2) return NULL;

  unsigned char *out = (unsigned char *)g_try_malloc0(total);
  if (!out) return NULL;
  uint32_t e = 0;
  while ((2u << e) <= count) e++;
  uint32_t search_range = 16u << e;
  put_u32(out, cff ? 0x4F54544Fu : 0x00010000u);
  put_u16(out + 4, (uint32_t)count);
  put_u16(out + 6, search_range);
  put_u16(out + 8, e);
  put_u16(out + 10, 16u * (uint32_t)count - search_range);
  for (FT_ULong i = 0; i < count; i++) {
    const table &t = tables[i];
    FT_ULong len = t.length;
    if (len > 0 && (FT_Load_Sfnt_Table(f.face, t.tag, 0, out + t.offset, &len) != 0 ||
                    len != t.length)) {
      g_free(out);
      return NULL;
    }
    unsigned char *rec = out + 12 + 16 * i;
    put_u32(rec, (uint32_t)t.tag);
    put_u32(rec + 4, table_checksum(out + t.offset, (t.length + 3) & ~(size_t)3));
    put_u32(rec + 8, (uint32_t)t.offset);
    put_u32(rec + 12, (uint32_t)t.length);
  }
  if (size_out) *size_out = total;
  if (cff_out) *cff_out = cff;
  return out;
}
