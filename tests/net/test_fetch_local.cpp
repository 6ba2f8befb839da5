// The request routine's local answers: data: URLs, about: pages and file:
// URLs (regular files, directories, FIFOs, the initiator rule, the cap).
#include <fcntl.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "net/kx_net.h"

namespace {

// Built from pointer and length, not as a C string, so zero bytes in a body survive the
// comparison.
std::string body_of(const kx_response *r) {
  return std::string((const char *)r->body->data, r->body->len);
}

// Sends one request and hands the response to the caller, who must release it with
// kx_response_free. The GError must stay null even for URLs that cannot be read, because those
// failures are reported in the response's own error field. The check is EXPECT because the ASSERT
// forms cannot be used in a function that returns a value.
kx_response *fetch(const char *url, const char *initiator = nullptr) {
  GError *error = nullptr;
  kx_request request = {.initiator = initiator};
  kx_response *r = kx_fetch_sync(url, &request, nullptr, 0, nullptr, &error);
  EXPECT_EQ(error, nullptr);
  g_clear_error(&error);
  return r;
}

// One row for the decoder test. The length is stored separately because some expected bytes
// include zeros, where strlen would stop early. The type is checked on failing rows too: a bad
// payload after a readable header still has to report its media type.
struct DataCase {
  const char *url;
  int ok;
  const char *type;  // nullptr: no header was read
  const char *bytes;
  size_t length;
};

TEST(DataUrl, DecodesBase64AndPercentForms) {
  // The rows can be checked by hand. "PGI+" stands for the values 15, 6, 8 and 62, whose 24 bits
  // split into 0x3C, 0x62, 0x3E, which is "<b>". In "AAD/" the last byte takes its top two bits
  // from D (3) and its low six from "/" (63), giving 0xFF.
  const DataCase cases[] = {
      {"data:,a%41%2cb", 1, "text/plain;charset=UTF-8", "aA,b", 4},
      {"data:text/html;BASE64,PGI+", 1, "text/html", "<b>", 3},
      {"data:;base64,QQ==", 1, "text/plain;charset=UTF-8", "A", 1},
      {"data:text/plain ;base64 ,QUI", 1, "text/plain", "AB", 2},  // no padding, trailing blanks
      {"data:,%00%ff", 1, "text/plain;charset=UTF-8", "\0\xff", 2},
      {"data:;base64,Q Q = =", 1, "text/plain;charset=UTF-8", "A", 1},  // whitespace skipped
      {"data:;base64,AAD/", 1, "text/plain;charset=UTF-8", "\0\0\xff", 3},  // third byte's low bits
      {"data:;base64,+/+/", 1, "text/plain;charset=UTF-8", "\xfb\xff\xbf", 3},
      {"data:;base64,Q", 0, "text/plain;charset=UTF-8", "", 0},         // one trailing character
      {"data:;base64,QQ==QQ==", 0, "text/plain;charset=UTF-8", "", 0},  // data after padding
      {"data:;base64,=QQQ", 0, "text/plain;charset=UTF-8", "", 0},
      {"data:;base64,Q*==", 0, "text/plain;charset=UTF-8", "", 0},
      {"data:,%4", 0, "text/plain;charset=UTF-8", "", 0},
      {"data:text/plain", 0, nullptr, "", 0},  // no comma
  };
  for (const DataCase &c : cases) {
    SCOPED_TRACE(c.url);
    GByteArray *out = g_byte_array_new();
    char *type = nullptr;
    // Starts at a value that is neither 0 nor 1, so the check below passes only if the decoder
    // writes the flag itself, on failure as well as on success.
    int overflow = 7;
    EXPECT_EQ(kx_data_url_decode(c.url, out, KX_NET_BODY_CAP, &type, &overflow), c.ok);
    EXPECT_EQ(overflow, 0);
    if (c.type) {
      ASSERT_NE(type, nullptr);
      EXPECT_STREQ(type, c.type);
    } else {
      // Without a comma the header never ends, so the pointer must still be the null it was set
      // to.
      EXPECT_EQ(type, nullptr);
    }
    // Output is compared only on success. What a failed decode leaves in the array is not fixed
    // here.
    if (c.ok) {
      EXPECT_EQ(std::string((const char *)out->data, out->len), std::string(c.bytes, c.length));
    }
    g_free(type);
    g_byte_array_unref(out);
  }
}

// Every byte value goes through Base64 and back, also when the Base64
// text is percent-escaped, as URL writers do with "/", "+" and "=": the
// escapes are undone before the Base64 step.
TEST(DataUrl, EveryByteRoundTripsThroughBase64) {
  guint8 bytes[256];
  for (int i = 0; i < 256; i++) bytes[i] = (guint8)i;
  std::string expected((const char *)bytes, sizeof bytes);
  // Byte 5, for example, is third, second and then first in its group of three as the shift grows.
  // The input lengths 256, 255 and 254 also give two, no and one padding characters.
  for (int shift = 0; shift < 3; shift++) {  // every byte in each place of a quantum
    char *b64 = g_base64_encode(bytes + shift, sizeof bytes - shift);
    std::string plain = b64;
    g_free(b64);
    std::string escaped;
    for (char c : plain) escaped += c == '/' ? "%2F" : c == '+' ? "%2b" : c == '=' ? "%3D" : std::string(1, c);
    // Guards the test itself: if nothing had been escaped, the second payload would only repeat
    // the first.
    ASSERT_NE(escaped, plain);
    for (const std::string &payload : {plain, escaped}) {
      std::string url = "data:application/octet-stream;base64," + payload;
      SCOPED_TRACE(url);
      kx_response *r = fetch(url.c_str());
      EXPECT_EQ(r->status, 200);
      EXPECT_EQ(r->error, nullptr);
      EXPECT_STREQ(r->content_type, "application/octet-stream");
      EXPECT_EQ(body_of(r), expected.substr(shift));
      kx_response_free(r);
    }
  }
  // A broken escape in a Base64 body fails like a broken Base64 character.
  GByteArray *out = g_byte_array_new();
  // The escape is cut off after one hex digit. Passing null for the type and the overflow flag
  // also shows that both outputs are optional.
  EXPECT_EQ(kx_data_url_decode("data:;base64,QU%2", out, KX_NET_BODY_CAP, nullptr, nullptr), 0);
  // This escape is well formed but yields a zero byte, which is no Base64 character and must not
  // be taken for the end of the text.
  EXPECT_EQ(kx_data_url_decode("data:;base64,QU%00", out, KX_NET_BODY_CAP, nullptr, nullptr), 0);
  g_byte_array_unref(out);
}

TEST(DataUrl, CapStopsTheDecoderWithTheOverflowFlag) {
  // Both URLs carry the same five bytes, "abcde", so a cap of 4 must fail and a cap of 5 must
  // succeed: the cap is the largest size still accepted.
  const char *urls[] = {"data:,abcde", "data:;base64,YWJjZGU="};
  for (const char *url : urls) {
    SCOPED_TRACE(url);
    GByteArray *out = g_byte_array_new();
    int overflow = 0;
    EXPECT_EQ(kx_data_url_decode(url, out, 4, nullptr, &overflow), 0);
    EXPECT_EQ(overflow, 1);
    // A stopped decode may leave partial output, but never more than the cap.
    EXPECT_LE(out->len, 4u);
    // Emptied so that the length checked below counts only the second decode.
    g_byte_array_set_size(out, 0);
    EXPECT_EQ(kx_data_url_decode(url, out, 5, nullptr, &overflow), 1);
    // The flag still held 1 from the first call, so this shows that a successful decode clears it.
    EXPECT_EQ(overflow, 0);
    EXPECT_EQ(out->len, 5u);
    g_byte_array_unref(out);
  }
}

TEST(FetchLocal, DataUrlsAnswerInPlace) {
  kx_response *r = fetch("data:text/css,p%7Bcolor:red%7D");
  EXPECT_EQ(r->status, 200);
  EXPECT_STREQ(r->content_type, "text/css");
  // The final URL keeps its escapes as written; only the body is decoded.
  EXPECT_STREQ(r->final_url, "data:text/css,p%7Bcolor:red%7D");
  EXPECT_EQ(body_of(r), "p{color:red}");
  EXPECT_EQ(r->error, nullptr);
  kx_response_free(r);

  // A malformed payload is an empty answer, not an error.
  r = fetch("data:;base64,Q");
  // The decoder itself returns 0 for this URL, as the table above shows; the fetch turns that into
  // a 200 with no bytes.
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body->len, 0u);
  EXPECT_EQ(r->error, nullptr);
  kx_response_free(r);
}

// The match on "blank" is case-sensitive: "about:Blank" gets the same page as an unknown name.
// Unknown names still answer 200.
TEST(FetchLocal, AboutPages) {
  struct {
    const char *url;
    const char *title;
  } cases[] = {{"about:", "<title>Blank</title>"},
               {"about:blank", "<title>Blank</title>"},
               {"about:Blank", "<title>Kestrava</title>"},
               {"about:whatever", "<title>Kestrava</title>"}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.url);
    kx_response *r = fetch(c.url);
    EXPECT_EQ(r->status, 200);
    EXPECT_STREQ(r->content_type, "text/html; charset=utf-8");
    EXPECT_NE(body_of(r).find(c.title), std::string::npos);
    kx_response_free(r);
  }
  kx_response *blank = fetch("about:blank");
  // Pins the whole blank page by its length, so any change to its markup, even outside the title,
  // has to change this number too.
  EXPECT_EQ(blank->body->len, 35u);
  kx_response_free(blank);
}

// Gives each test its own temporary directory. Files, FIFOs and empty directories placed directly
// in it are removed afterwards; deeper trees are not walked.
class FetchFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = g_dir_make_tmp("kx-fetch-file-XXXXXX", nullptr);
    ASSERT_NE(dir_, nullptr);
  }
  void TearDown() override {
    // The setting outlives a single test, so it is put back here; otherwise the last row of
    // InitiatorRule would leave file access switched on for later tests.
    kx_net_set_allow_file_urls(0);
    GDir *d = g_dir_open(dir_, 0, nullptr);
    const char *name;
    // The name belongs to the GDir and must not be freed; only the joined path is.
    while (d && (name = g_dir_read_name(d))) {
      char *p = g_build_filename(dir_, name, nullptr);
      if (g_remove(p) != 0) g_rmdir(p);
      g_free(p);
    }
    if (d) g_dir_close(d);
    g_rmdir(dir_);
    g_free(dir_);
  }
  std::string path(const char *name) { return std::string(dir_) + "/" + name; }
  // Converts through GLib so that special characters are escaped: "odd?#name.txt" becomes
  // "odd%3F%23name.txt", which keeps them apart from a real query or fragment appended by a test.
  std::string url(const char *name) {
    char *u = g_filename_to_uri(path(name).c_str(), nullptr, nullptr);
    std::string s(u);
    g_free(u);
    return s;
  }
  char *dir_ = nullptr;
};

TEST_F(FetchFile, ReadsARegularFileWithAGuessedType) {
  ASSERT_TRUE(g_file_set_contents(path("page.html").c_str(), "<p>hi</p>", -1, nullptr));
  kx_response *r = fetch(url("page.html").c_str());
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->error, nullptr);
  EXPECT_EQ(body_of(r), "<p>hi</p>");
  EXPECT_STREQ(r->content_type, "text/html; charset=utf-8");
  kx_response_free(r);

  r = fetch(url("missing.html").c_str());
  // A missing file sets both the 404 status and the error text.
  EXPECT_EQ(r->status, 404);
  EXPECT_NE(r->error, nullptr);
  kx_response_free(r);
}

// The query and the fragment of a file: URL name no part of the file: a
// page's anchor and the version tag documentation tools put on their style
// sheets. Escapes in the path still decode, "%3F" and "%23" included.
TEST_F(FetchFile, QueryAndFragmentAreNotPartOfTheFileName) {
  ASSERT_TRUE(g_file_set_contents(path("page.html").c_str(), "<p>hi</p>", -1, nullptr));
  ASSERT_TRUE(g_file_set_contents(path("theme.css").c_str(), "p{}", -1, nullptr));
  ASSERT_TRUE(g_file_set_contents(path("odd?#name.txt").c_str(), "odd", -1, nullptr));
  struct {
    std::string url;
    const char *body;
    const char *type;
  } cases[] = {
      {url("page.html") + "#sec", "<p>hi</p>", "text/html; charset=utf-8"},
      {url("page.html") + "?a=1&b=%2F", "<p>hi</p>", "text/html; charset=utf-8"},
      {url("page.html") + "?a=1#sec?x", "<p>hi</p>", "text/html; charset=utf-8"},
      {url("page.html") + "#", "<p>hi</p>", "text/html; charset=utf-8"},
      {url("theme.css") + "?2022.1", "p{}", "text/css; charset=utf-8"},
      {url("odd?#name.txt"), "odd", "text/plain; charset=utf-8"},
      {url("odd?#name.txt") + "#top", "odd", "text/plain; charset=utf-8"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.url);
    kx_response *r = fetch(c.url.c_str());
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->error, nullptr);
    EXPECT_EQ(body_of(r), c.body);
    EXPECT_STREQ(r->content_type, c.type);
    EXPECT_EQ(std::string(r->final_url), c.url);  // the URL keeps its query and fragment
    kx_response_free(r);
  }
  // The fragment must not hide that the file is missing.
  kx_response *r = fetch((url("missing.html") + "#sec").c_str());
  EXPECT_EQ(r->status, 404);
  EXPECT_NE(r->error, nullptr);
  kx_response_free(r);
}

// Directories, FIFOs and devices are errors at once: a FIFO without a
// writer would otherwise block the reading thread for ever.
TEST_F(FetchFile, NonRegularFilesFailWithoutWaiting) {
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(g_mkdir(path("sub").c_str(), 0700), 0);
  // /dev/zero never reaches an end, so reading it instead of refusing it would run on until the
  // cap.
  std::string targets[] = {url("fifo"), url("sub"), "file:///dev/stdin", "file:///dev/zero"};
  for (const std::string &u : targets) {
    SCOPED_TRACE(u);
    gint64 start = g_get_monotonic_time();
    kx_response *r = fetch(u.c_str());
    // The clock counts microseconds, so the limit is five seconds.
    EXPECT_LT(g_get_monotonic_time() - start, 5 * G_USEC_PER_SEC);
    EXPECT_NE(r->error, nullptr);
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(r->body->len, 0u);
    kx_response_free(r);
  }
}

TEST_F(FetchFile, FilesOverTheCapAreNotRead) {
  int fd = open(path("big.bin").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // One byte over the cap is the smallest size that must be refused.
  ASSERT_EQ(ftruncate(fd, (off_t)KX_NET_BODY_CAP + 1), 0);  // sparse: no disk used
  close(fd);
  kx_response *r = fetch(url("big.bin").c_str());
  EXPECT_EQ(r->status, 0);
  // The message spells out the limit, so changing KX_NET_BODY_CAP means changing this text as
  // well.
  EXPECT_STREQ(r->error, "response would exhaust available memory (stopped at 64 MiB)");
  EXPECT_EQ(r->body->len, 0u);
  kx_response_free(r);
}

// Only the user's own navigations and local documents read local files;
// a page from the network never does, whatever the setting says.
TEST_F(FetchFile, InitiatorRule) {
  ASSERT_TRUE(g_file_set_contents(path("a.txt").c_str(), "secret", -1, nullptr));
  std::string u = url("a.txt");
  struct {
    const char *initiator;
    int allow_flag;
    int read;
  } cases[] = {
      {nullptr, 0, 1},
      {"", 0, 1},
      {"file:///home/page.html", 0, 1},
      {"https://example.com/", 0, 0},
      {"https://example.com/", 1, 0},
      {"HTTP://example.com/", 1, 0},
      {"about:blank", 0, 0},
      {"about:blank", 1, 1},
  };
  for (auto &c : cases) {
    // A std::string must not be built from a null pointer, hence the substitute label.
    SCOPED_TRACE(std::string(c.initiator ? c.initiator : "(none)") + " flag " + std::to_string(c.allow_flag));
    // Set on every row, so no row depends on the one before it.
    kx_net_set_allow_file_urls(c.allow_flag);
    kx_response *r = fetch(u.c_str(), c.initiator);
    if (c.read) {
      EXPECT_EQ(r->status, 200);
      EXPECT_EQ(body_of(r), "secret");
    } else {
      // A refusal has status 0, unlike the 404 of a missing file.
      EXPECT_EQ(r->status, 0);
      EXPECT_STREQ(r->error, "local file access is not allowed from a remote page");
      EXPECT_EQ(r->body->len, 0u);
    }
    kx_response_free(r);
  }
}

}  // namespace
