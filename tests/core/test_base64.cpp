// The Base64 decoder that data: URLs and atob share: every byte position of
// a group with all bits set, whitespace, padding rules and the byte cap.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "core/kx_core.h"

namespace {

struct Case {
  const char *text;
  int ok;
  std::string bytes;
};

TEST(Base64, DecodesGroupsPaddingAndWhitespace) {
  const Case cases[] = {
      {"", 1, ""},
      {"////", 1, std::string("\xff\xff\xff", 3)},
      {"AAD/", 1, std::string("\x00\x00\xff", 3)},  // the third byte's low bits
      {"AAAD", 1, std::string("\x00\x00\x03", 3)},
      {"AP8A", 1, std::string("\x00\xff\x00", 3)},
      {"/wAA", 1, std::string("\xff\x00\x00", 3)},
      {"YWJjZGU=", 1, "abcde"},
      {"YWJjZGU", 1, "abcde"},
      {"YWJjZA==", 1, "abcd"},
      {"YWJjZA", 1, "abcd"},
      {"QR==", 1, "A"},  // leftover bits are dropped
      {" Y W\tJj\nZ\fG\rU = ", 1, "abcde"},
      {"Q", 0, ""},
      {"QQ=", 0, ""},
      {"Q===", 0, ""},
      {"QQ==QQ==", 0, ""},
      {"QQ==\n", 1, "A"},
      {"=QQQ", 0, ""},
      {"QQ=Q", 0, ""},
      {"Q*==", 0, ""},
      {"QUJD-", 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    GByteArray *out = g_byte_array_new();
    int overflow = 7;
    EXPECT_EQ(kx_base64_decode(c.text, strlen(c.text), out, G_MAXUINT64, &overflow), c.ok);
    EXPECT_EQ(overflow, 0);
    if (c.ok) {
      EXPECT_EQ(std::string((const char *)out->data, out->len), c.bytes);
    }
    g_byte_array_unref(out);
  }
}

TEST(Base64, AppendsAfterExistingBytesAndHonoursTheLength) {
  GByteArray *out = g_byte_array_new();
  g_byte_array_append(out, (const guint8 *)"xy", 2);
  // Only the first four characters are read; the cap counts new bytes only.
  EXPECT_EQ(kx_base64_decode("YWJj!!!", 4, out, 3, NULL), 1);
  EXPECT_EQ(std::string((const char *)out->data, out->len), "xyabc");
  EXPECT_EQ(kx_base64_decode(NULL, 0, out, 3, NULL), 1);
  EXPECT_EQ(out->len, 5u);
  EXPECT_EQ(kx_base64_decode("QQ==", 4, NULL, 3, NULL), 0);
  g_byte_array_unref(out);
}

TEST(Base64, CapStopsWithTheOverflowFlag) {
  for (const char *text : {"YWJjZGU=", "YWJjZGU"}) {
    SCOPED_TRACE(text);
    GByteArray *out = g_byte_array_new();
    int overflow = 0;
    EXPECT_EQ(kx_base64_decode(text, strlen(text), out, 4, &overflow), 0);
    EXPECT_EQ(overflow, 1);
    EXPECT_LE(out->len, 4u);
    g_byte_array_set_size(out, 0);
    EXPECT_EQ(kx_base64_decode(text, strlen(text), out, 5, &overflow), 1);
    EXPECT_EQ(overflow, 0);
    EXPECT_EQ(out->len, 5u);
    g_byte_array_unref(out);
  }
}

}  // namespace
