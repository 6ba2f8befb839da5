// Security helpers: SHA3-512, subresource integrity, random bytes, the
// superuser refusal and the writable-directory list.
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/kx_core.h"

// Each group compares a helper with something independent of it: fixed digests for the hash, GLib
// checksums for integrity tokens, guard bytes and a second buffer for random data. Small builders
// make the inputs and turn raw bytes into text, so a failed comparison is readable. The superuser
// tests change process-wide state, namely an environment variable, descriptor 2 and a GLib log
// handler, and put it back before they check results. The directory test leaves its entries in a
// global list, so it counts from the length it found.
static std::string hex(const uint8_t *bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; i++) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// Byte i holds the low eight bits of i, so the length alone fixes the content. Values would repeat
// only past 256 bytes; the longest input here has 144.
static std::vector<uint8_t> counting_bytes(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++) v[i] = (uint8_t)i;
  return v;
}

// ---------------------------------------------------------------------------
// SHA3-512
// ---------------------------------------------------------------------------

TEST(Sha3, FipsVectorsAndBlockBoundaries) {
  // The lengths surround the 72-byte block of SHA3-512, which is (1600 - 2 * 512) / 8. With 73
  // bytes one byte spills into a second block, and 144 bytes fill two blocks so that the padding
  // needs a third.
  struct {
    std::vector<uint8_t> input;
    const char *digest;
  } cases[] = {
      {{},
       "a69f73cca23a9ac5c8b567dc185a756e97c982164fe25859e0d1dcc1475c80a6"
       "15b2123af1f5f94c11e3e9402c3ac558f500199d95b6d3e301758586281dcd26"},
      {{'a', 'b', 'c'},
       "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e"
       "10e116e9192af3c91a7ec57647e3934057340b4cf408d5a56592f8274eec53f0"},
      // 71 bytes: the domain byte and the final padding bit share one byte.
      {counting_bytes(71),
       "3ccc850d53a1287af7b4560b2ef0d43eb5d9a80d62a0e9cf1dbc040135921104"
       "d4395168e90bfc871773ebb34bca1bd67056e1cc7dc7a48ff7c3167d389f117c"},
      // 72 bytes: exactly one block, padding fills a block of its own.
      {counting_bytes(72),
       "5d63f2bbe971a983ac6847480106e4e1264ee3a0befd79954914e1d86e795b2e"
       "18238f12fc5e46cb9cc78efdec610a93647cc04e1c23d8caaa6a58c21dd26c07"},
      {counting_bytes(73),
       "921d9b7b2b0f3066a1646dbb058c979cb3925dec0f8c269faaa7f9648e73465a"
       "e55ec527257d5d5e1cfdbf5d6799bea1004b6186f5108c74e3b92fe924166558"},
      {counting_bytes(144),
       "e1951b8bcb58ca75a34af80a7a2b765cad4257fe383a79b55bf21f180b75f6e5"
       "b08f09598851eeea7d13486387618d6c6bf88cf23c0088a3f783f59a06d60493"},
  };
  for (const auto &c : cases) {
    uint8_t digest[64];
    kx_sha3_512(c.input.data(), c.input.size(), digest);
    EXPECT_EQ(hex(digest, 64), c.digest) << "input of " << c.input.size() << " bytes";
  }
}

// Compares the two digests only with each other; the first vector above pins the value for an
// empty input.
TEST(Sha3, NullDataWithZeroLengthIsTheEmptyDigest) {
  uint8_t a[64], b[64];
  kx_sha3_512(NULL, 0, a);
  kx_sha3_512("", 0, b);
  EXPECT_EQ(memcmp(a, b, 64), 0);
}

// ---------------------------------------------------------------------------
// Subresource integrity
// ---------------------------------------------------------------------------

// "<algo>-<base64 digest>" computed with GLib's checksum.
static std::string sri_token(const char *algo, GChecksumType type, const std::string &data) {
  GChecksum *sum = g_checksum_new(type);
  g_checksum_update(sum, (const guchar *)data.data(), (gssize)data.size());
  guint8 raw[64];
  // The length goes in as the buffer's capacity and comes back as the digest's size: 32, 48 or 64
  // bytes. Only that many bytes may be encoded, since the rest of the buffer is never set.
  gsize len = sizeof raw;
  g_checksum_get_digest(sum, raw, &len);
  g_checksum_free(sum);
  // The base64 text is padded: 64 bytes become 88 characters, the last two of them "=". The
  // shortened sha512 token below thus loses only padding, no digest bits, and must still be
  // refused.
  char *b64 = g_base64_encode(raw, len);
  std::string out = std::string(algo) + "-" + b64;
  g_free(b64);
  return out;
}

TEST(SriCheck, StrongestAlgorithmDecides) {
  const std::string body = "console.log('hello');\n";
  const std::string other = "console.log('other');\n";
  const std::string s256 = sri_token("sha256", G_CHECKSUM_SHA256, body);
  const std::string s384 = sri_token("sha384", G_CHECKSUM_SHA384, body);
  const std::string s512 = sri_token("sha512", G_CHECKSUM_SHA512, body);
  // The bad tokens are well-formed digests of another text, so their refusal comes from the
  // comparison and not from their form.
  const std::string bad256 = sri_token("sha256", G_CHECKSUM_SHA256, other);
  const std::string bad384 = sri_token("sha384", G_CHECKSUM_SHA384, other);
  const std::string bad512 = sri_token("sha512", G_CHECKSUM_SHA512, other);
  // A digest one character short of the right one.
  const std::string short512 = s512.substr(0, s512.size() - 1);

  // Read a row in two steps: find the strongest algorithm the list names, then ask whether one of
  // its tokens matches the body. For s256 with bad384 that is sha384, whose only token is wrong,
  // so the right sha256 digest does not help. A list that names no known algorithm passes, and
  // text from "?" on is not part of the digest.
  struct {
    std::string integrity;
    bool expected;
  } cases[] = {
      {s256, true},
      {s384, true},
      {s512, true},
      {bad256, false},
      {bad512, false},
      {bad256 + " " + s512, true},    // weaker wrong token is ignored
      {s256 + " " + bad512, false},   // only the strongest algorithm counts
      {s256 + " " + bad384, false},
      {bad384 + "\t" + s384, true},   // any token of the strongest may match
      {"\r\n  " + bad512 + "\n" + s512 + "  ", true},
      {s512 + "?ct=application/javascript", true},
      {bad512 + "?ct=application/javascript", false},
      {short512, false},
      {s512 + "x", false},
      {"md5-abcdefghijklmnop", true},        // unknown algorithms do not block
      {"SHA256-" + s256.substr(7), true},     // prefixes are exact lower case
      {"sha512-", false},                     // names sha512 but has no digest
      {"sha512-?ct=text/css " + s256, false}, // empty digest skipped; 512 still strongest
      {"   ", true},
  };
  for (const auto &c : cases)
    EXPECT_EQ(kx_security_sri_check(c.integrity.c_str(), body.data(), body.size()),
              c.expected ? TRUE : FALSE)
        << "integrity: " << c.integrity;
}

// With null or empty metadata there is nothing to check, so even a null body passes. Once there is
// metadata an empty body fails, also for an unknown algorithm that lets other bodies through.
TEST(SriCheck, AbsentMetadataAndEmptyResources) {
  const std::string body = "body{}";
  const std::string empty_digest = sri_token("sha256", G_CHECKSUM_SHA256, "");
  EXPECT_TRUE(kx_security_sri_check(NULL, body.data(), body.size()));
  EXPECT_TRUE(kx_security_sri_check("", body.data(), body.size()));
  EXPECT_TRUE(kx_security_sri_check(NULL, NULL, 0));
  EXPECT_TRUE(kx_security_sri_check("", NULL, 0));
  // An empty resource fails against any metadata, even its own digest.
  EXPECT_FALSE(kx_security_sri_check(empty_digest.c_str(), "", 0));
  EXPECT_FALSE(kx_security_sri_check("md5-abcdefghijklmnop", "", 0));
  EXPECT_FALSE(kx_security_sri_check(empty_digest.c_str(), NULL, 0));
  // A null body is refused even when its length claims five bytes.
  EXPECT_FALSE(kx_security_sri_check("md5-abcdefghijklmnop", NULL, 5));
}

TEST(SriCheck, BinaryDataWithNulBytes) {
  // The explicit length keeps all five bytes; built from the C string alone, the text would end at
  // the first NUL.
  std::string data("a\0b\0c", 5);
  std::string token = sri_token("sha384", G_CHECKSUM_SHA384, data);
  EXPECT_TRUE(kx_security_sri_check(token.c_str(), data.data(), data.size()));
  // One byte is what a check that stopped at the first NUL would hash, so its digest must not
  // match.
  EXPECT_FALSE(kx_security_sri_check(token.c_str(), data.data(), 1));
}

// ---------------------------------------------------------------------------
// Random bytes
// ---------------------------------------------------------------------------

TEST(Csprng, FillsWholeBufferAcrossChunks) {
  // A null buffer counts as success whatever the length.
  EXPECT_TRUE(kx_security_csprng_fill(NULL, 16));
  uint8_t one = 0xAA;
  EXPECT_TRUE(kx_security_csprng_fill(&one, 0));
  EXPECT_EQ(one, 0xAA);

  // 1000 bytes take four getentropy chunks; the guard bytes stay untouched.
  const size_t n = 1000;
  std::vector<uint8_t> a(n + 8, 0), b(n + 8, 0);
  ASSERT_TRUE(kx_security_csprng_fill(a.data(), n));
  ASSERT_TRUE(kx_security_csprng_fill(b.data(), n));
  for (size_t i = n; i < n + 8; i++) {
    EXPECT_EQ(a[i], 0);
    EXPECT_EQ(b[i], 0);
  }
  // Two random fills of 1000 bytes agree with probability 2^-8000, so equal buffers mean repeated
  // output.
  EXPECT_NE(memcmp(a.data(), b.data(), n), 0);
  // Every 256-byte chunk, the last partial one included, got random bytes: a
  // zero run of 32 bytes has probability 2^-256.
  const std::vector<uint8_t> zero(32, 0);
  for (size_t start = 0; start < n; start += 256) {
    // The chunks start at 0, 256, 512 and 768. The last ends at 1000 and not 1024, so its window
    // is bytes 968 to 999.
    size_t end = start + 256 < n ? start + 256 : n;
    EXPECT_NE(memcmp(a.data() + end - 32, zero.data(), 32), 0) << "chunk at " << start;
  }
}

// ---------------------------------------------------------------------------
// Superuser refusal
// ---------------------------------------------------------------------------

static const char k_refusal[] =
    "kestrava: refusing to run as root.\n"
    "  Web browsers process untrusted content; running as root exposes\n"
    "  the whole system if the renderer is compromised.\n"
    "  Re-run as an unprivileged user, or set KX_ALLOW_ROOT=1 to override.\n";

// Picks the outcome the tests below expect. Either id being 0 is enough, so a process whose real
// and effective ids differ still counts as root.
static bool is_root(void) {
  return geteuid() == 0 || getuid() == 0;
}

// Runs fn with standard error sent to a temporary file; returns what it wrote.
template <typename F>
static std::string capture_stderr(F fn) {
  char *path = NULL;
  int fd = g_file_open_tmp("kx-stderr-XXXXXX", &path, NULL);
  EXPECT_GE(fd, 0);
  // fn has not run here, so the caller's result keeps its starting value.
  if (fd < 0) return "";
  // Text still buffered from earlier must leave before the switch, or it would land in the file.
  // The flush after fn does the reverse: it gets fn's text into the file before descriptor 2 is
  // restored.
  fflush(stderr);
  int saved = dup(2);
  dup2(fd, 2);
  fn();
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  close(fd);
  char *text = NULL;
  g_file_get_contents(path, &text, NULL, NULL);
  std::string out = text ? text : "";
  g_free(text);
  g_unlink(path);
  g_free(path);
  return out;
}

struct captured_log {
  std::vector<std::string> warnings;
};

// The level is a set of bits that can carry flags beside the severity, hence the bit test. The
// data pointer is the captured_log given at registration, which must outlive the handler.
static void capture_log(const gchar *, GLogLevelFlags level, const gchar *message, gpointer data) {
  if (level & G_LOG_LEVEL_WARNING) ((captured_log *)data)->warnings.push_back(message);
}

TEST(RefuseRoot, AllowRootGoesOnWithWarning) {
  // The value is copied because changing the variable can invalidate the pointer from g_getenv.
  // The separate flag tells an unset variable from an empty one, which would restore differently.
  std::string saved = g_getenv("KX_ALLOW_ROOT") ? g_getenv("KX_ALLOW_ROOT") : "";
  bool had = g_getenv("KX_ALLOW_ROOT") != NULL;
  // Any value counts, the empty one too.
  g_setenv("KX_ALLOW_ROOT", "", TRUE);
  captured_log log;
  // The null domain catches only messages logged without a domain. The handler also replaces
  // GLib's default output, so a warning caught here does not reach the captured standard error.
  guint handler = g_log_set_handler(NULL, (GLogLevelFlags)(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL),
                                    capture_log, &log);
  gboolean ok = FALSE;
  std::string err = capture_stderr([&] { ok = kx_security_refuse_root(); });
  g_log_remove_handler(NULL, handler);
  if (had)
    g_setenv("KX_ALLOW_ROOT", saved.c_str(), TRUE);
  else
    g_unsetenv("KX_ALLOW_ROOT");

  EXPECT_TRUE(ok);
  EXPECT_EQ(err, "");
  if (is_root()) {
    ASSERT_EQ(log.warnings.size(), 1u);
    EXPECT_EQ(log.warnings[0], "kestrava: running as root because KX_ALLOW_ROOT is set");
  } else {
    EXPECT_TRUE(log.warnings.empty());
  }
}

TEST(RefuseRoot, RefusalTextWithoutAllowRoot) {
  std::string saved = g_getenv("KX_ALLOW_ROOT") ? g_getenv("KX_ALLOW_ROOT") : "";
  bool had = g_getenv("KX_ALLOW_ROOT") != NULL;
  g_unsetenv("KX_ALLOW_ROOT");
  // Starts as the opposite of what root expects, so only a real refusal turns it to FALSE.
  gboolean ok = TRUE;
  std::string err = capture_stderr([&] { ok = kx_security_refuse_root(); });
  if (had) g_setenv("KX_ALLOW_ROOT", saved.c_str(), TRUE);

  // The refusal text is compared only in a run as root; other users just confirm a silent success.
  if (is_root()) {
    EXPECT_FALSE(ok);
    EXPECT_EQ(err, k_refusal);
  } else {
    EXPECT_TRUE(ok);
    EXPECT_EQ(err, "");
  }
}

// ---------------------------------------------------------------------------
// Writable directories and hooks
// ---------------------------------------------------------------------------

TEST(WritableDirs, CopiesNonEmptyPaths) {
  // The list may not exist before the first accepted path, so null counts as length 0. The new
  // entries are then expected at before and before + 1, in the order added.
  guint before = kx_extra_writable_dirs ? kx_extra_writable_dirs->len : 0;
  kx_security_add_writable_dir(NULL);
  kx_security_add_writable_dir("");
  EXPECT_EQ(kx_extra_writable_dirs ? kx_extra_writable_dirs->len : 0, before);

  char path[] = "/tmp/kx-out";
  kx_security_add_writable_dir(path);
  kx_security_add_writable_dir("/tmp/kx-shots");
  path[0] = 'X';  // the list holds its own copy
  ASSERT_NE(kx_extra_writable_dirs, nullptr);
  ASSERT_EQ(kx_extra_writable_dirs->len, before + 2);
  EXPECT_STREQ((const char *)g_ptr_array_index(kx_extra_writable_dirs, before), "/tmp/kx-out");
  EXPECT_STREQ((const char *)g_ptr_array_index(kx_extra_writable_dirs, before + 1), "/tmp/kx-shots");

  // The hardening hooks do nothing here and must be callable in any order.
  kx_security_sandbox_init("/usr/bin/kestrava");
  kx_security_sandbox_init(NULL);
  kx_security_seccomp_init();
  kx_security_win32_mitigations_init();
}
