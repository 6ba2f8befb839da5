// The row compressor of the PNG writer: every kind of row comes back
// byte for byte through zlib's own inflate, repeats included, and a sink
// that fails stops the stream.
#include <gtest/gtest.h>
#include <string.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "headless/headless_internal.h"

namespace {

int append_sink(void *closure, const unsigned char *data, size_t len) {
  ((std::string *)closure)->append((const char *)data, len);
  return 1;
}

int failing_sink(void *closure, const unsigned char *data, size_t len) {
  (void)data, (void)len;
  return ++*(int *)closure < 2;
}

// Compresses `rows` (each row_bytes long) with the compressor, a row equal
// to the last one passed as a repeat when `repeats` is set, and returns the
// inflated bytes; the stream is also checked to end exactly where inflate
// ends.
std::string round_trip(const std::vector<std::string> &rows, size_t row_bytes, size_t bpp,
                       int repeats, size_t *compressed = nullptr) {
  std::string out;
  headless_row_deflate *z = headless_row_deflate_new(row_bytes, bpp, append_sink, &out);
  if (!z) return "(no compressor)";
  for (size_t i = 0; i < rows.size(); i++) {
    if (repeats && i > 0 && rows[i] == rows[i - 1]) {
      EXPECT_EQ(headless_row_deflate_repeat(z), 1);
      continue;
    }
    memcpy(headless_row_deflate_row(z), rows[i].data(), row_bytes);
    EXPECT_EQ(headless_row_deflate_add(z), 1);
  }
  EXPECT_EQ(headless_row_deflate_finish(z), 1);
  headless_row_deflate_free(z);
  if (compressed) *compressed = out.size();

  size_t total = 0;
  for (auto &r : rows) total += r.size();
  std::string plain(total + 1, '\0');
  z_stream s = {};
  inflateInit(&s);
  s.next_in = (Bytef *)out.data();
  s.avail_in = (uInt)out.size();
  s.next_out = (Bytef *)&plain[0];
  s.avail_out = (uInt)plain.size();
  int status = inflate(&s, Z_FINISH);
  EXPECT_EQ(status, Z_STREAM_END) << (s.msg ? s.msg : "");
  EXPECT_EQ(s.avail_in, 0u);  // nothing after the checksum
  plain.resize(s.total_out);
  inflateEnd(&s);
  return plain;
}

std::string joined(const std::vector<std::string> &rows) {
  std::string all;
  for (auto &r : rows) all += r;
  return all;
}

uint32_t next_random(uint32_t *state) {
  *state = *state * 1664525u + 1013904223u;
  return *state >> 8;
}

// Rows of a picture of a page: a flat background with "text" (a few
// distinct pixel patterns) on some rows, repeated rows and runs.
std::vector<std::string> page_rows(size_t width, size_t bpp, int count, uint32_t seed) {
  std::vector<std::string> rows;
  std::string glyph;
  for (size_t k = 0; k < 7 * bpp; k++) glyph += (char)(next_random(&seed) & 0xff);
  for (int y = 0; y < count; y++) {
    std::string row(1 + width * bpp, (char)0xfe);
    row[0] = 0;
    if (y % 5 == 1 || y % 5 == 2) {
      for (size_t x = 3; x + 7 < width; x += 9 + next_random(&seed) % 4)
        memcpy(&row[1 + x * bpp], glyph.data(), glyph.size());
    }
    if (y % 7 == 3) memset(&row[1], 0x99, width * bpp / 2);  // a rule
    rows.push_back(row);
  }
  return rows;
}

TEST(RowDeflate, EveryKindOfRowRoundTrips) {
  uint32_t seed = 12345;
  struct named {
    const char *name;
    std::vector<std::string> rows;
    size_t bpp;
  };
  std::vector<named> cases;
  cases.push_back({"no rows", {}, 3});
  cases.push_back({"all equal", std::vector<std::string>(50, std::string(3001, 'a')), 3});
  std::vector<std::string> alternating;
  for (int y = 0; y < 40; y++) {
    std::string r(601, '\0');
    for (size_t x = 0; x < r.size(); x++) r[x] = (char)((x + (size_t)y) % 2 ? 0xff : 0);
    alternating.push_back(r);
  }
  cases.push_back({"alternating", alternating, 4});
  std::vector<std::string> random_rows;
  for (int y = 0; y < 30; y++) {
    std::string r(1000, '\0');
    for (auto &c : r) c = (char)(next_random(&seed) & 0xff);
    random_rows.push_back(r);
  }
  cases.push_back({"random bytes", random_rows, 3});
  std::vector<std::string> long_rows;
  for (int y = 0; y < 6; y++) {
    std::string r(40001, (char)(y < 3 ? 7 : 9));  // longer than a match can reach back
    for (size_t x = 1000; x < 1100; x++) r[x] = (char)(next_random(&seed) & 0xff);
    long_rows.push_back(r);
    long_rows.push_back(r);
  }
  cases.push_back({"rows over 32 KiB", long_rows, 4});
  cases.push_back({"one byte rows", std::vector<std::string>{"a", "a", "b", "a", "a", "a"}, 1});
  cases.push_back({"two byte rows", std::vector<std::string>{"ab", "ab", "ba", "ab"}, 1});
  cases.push_back({"five byte rows", std::vector<std::string>{"abcde", "abcde", "abcdf"}, 4});
  cases.push_back({"page rows", page_rows(1000, 3, 300, seed), 3});
  cases.push_back({"page rows with alpha", page_rows(333, 4, 200, seed), 4});
  cases.push_back({"one pixel wide", page_rows(1, 3, 100, seed), 3});
  // Many literals: several blocks, each with codes of its own.
  std::vector<std::string> noisy;
  for (int y = 0; y < 100; y++) {
    std::string r(2001, '\0');
    for (auto &c : r) c = (char)(next_random(&seed) % 5);
    noisy.push_back(r);
  }
  cases.push_back({"skewed noise", noisy, 4});

  // Stretches that differ from the row above, of lengths around the
  // pieces the checksum is summed in (256 bytes), at the largest change a
  // byte can make, between runs from the row above.
  std::vector<std::string> stretches;
  for (int y = 0; y < 8; y++) {
    std::string r(2001, (char)(y % 4 == 3 ? 0xff : 0));
    size_t x = 1;
    for (size_t len : {255, 256, 257, 513, 1}) {
      if (y % 2) memset(&r[x], y % 4 == 3 ? 0 : 0xff, len);
      x += len + 40;
    }
    stretches.push_back(r);
  }
  cases.push_back({"long changed stretches", stretches, 3});
  for (auto &c : cases) {
    size_t row_bytes = c.rows.empty() ? 10 : c.rows[0].size();
    for (int repeats = 0; repeats <= 1; repeats++)
      EXPECT_EQ(round_trip(c.rows, row_bytes, c.bpp, repeats), joined(c.rows))
          << c.name << (repeats ? " (repeats)" : "");
  }
}

TEST(RowDeflate, PageRowsCompressWell) {
  auto rows = page_rows(1000, 3, 400, 99);
  size_t compressed = 0;
  std::string plain = joined(rows);
  ASSERT_EQ(round_trip(rows, rows[0].size(), 3, 1, &compressed), plain);
  uLongf zlib_size = compressBound(plain.size());
  std::string zlib_out(zlib_size, '\0');
  compress2((Bytef *)&zlib_out[0], &zlib_size, (const Bytef *)plain.data(), plain.size(), 1);
  // About as small as zlib's fastest level on such rows.
  EXPECT_LT(compressed, zlib_size + zlib_size / 2);
}

TEST(RowDeflate, FailedSinkAndBadSizes) {
  EXPECT_EQ(headless_row_deflate_new(0, 3, append_sink, nullptr), nullptr);
  EXPECT_EQ(headless_row_deflate_new(10, 0, append_sink, nullptr), nullptr);
  EXPECT_EQ(headless_row_deflate_new(10, 3, nullptr, nullptr), nullptr);
  headless_row_deflate_free(nullptr);

  int calls = 0;
  uint32_t seed = 7;
  headless_row_deflate *z = headless_row_deflate_new(30001, 3, failing_sink, &calls);
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(headless_row_deflate_repeat(z), 0);  // no row yet
  int ok = 1;
  for (int y = 0; y < 200 && ok; y++) {
    unsigned char *row = headless_row_deflate_row(z);
    for (int x = 0; x < 30001; x++) row[x] = (unsigned char)next_random(&seed);
    ok = headless_row_deflate_add(z);
  }
  EXPECT_EQ(ok, 0);  // the second hand-over failed
  EXPECT_EQ(headless_row_deflate_finish(z), 0);
  headless_row_deflate_free(z);
}

}  // namespace
