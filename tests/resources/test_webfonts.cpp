// Web fonts against the loopback server: TTF, WOFF and WOFF2 files (the
// last two made here from a DejaVu file) change the measured width of text
// in their own page only; damaged bytes are refused; the family-name cap;
// one fetch for families sharing a URL; the cache file names.
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <pango/pangocairo.h>
#include <string.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "core/kx_core.h"
#include "net/kx_net.h"
#include "resources/kx_resources.h"
#include "style/kx_style.h"
#include "tests/support/http_server.h"
#include "tests/support/net_home.h"

namespace {

// Built before main runs, so it is there before the suite set-up starts the configuration, the
// network and the fonts; CacheFileNames looks for the stored files below its root.
kx_test_net_home g_home("kx-webfonts");

// Ten "i" are far wider in the fixed-pitch font than in DejaVu Sans, so a width alone shows which
// was used; the serif file is the second web font where a test needs two.
const char *kMonoFile = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
const char *kSerifFile = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";

// An unreadable file gives an empty string, the same as an empty file, so callers check the size.
std::string read_file(const char *path) {
  gchar *data = NULL;
  gsize len = 0;
  if (!g_file_get_contents(path, &data, &len, NULL)) return std::string();
  std::string out(data, len);
  g_free(data);
  return out;
}

// Big-endian, with at + 4 inside the string: 00 01 00 00 reads as 0x00010000. The unsigned pointer
// keeps bytes from 0x80 up from being sign-extended.
uint32_t rd32(const std::string &s, size_t at) {
  const unsigned char *p = (const unsigned char *)s.data() + at;
  return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}
uint32_t rd16(const std::string &s, size_t at) {
  const unsigned char *p = (const unsigned char *)s.data() + at;
  return ((uint32_t)p[0] << 8) | p[1];
}
void wr32(std::string &s, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back((char)(v >> shift));
}
void wr16(std::string &s, uint32_t v) {
  s.push_back((char)(v >> 8));
  s.push_back((char)v);
}
// Pads by the length of the string itself (5 bytes get three zeros, 8 get none), so the result is
// aligned in the file only if the string is placed at a multiple of four.
void pad4(std::string &s) {
  while (s.size() % 4) s.push_back('\0');
}

// The checksum is carried over from the TTF directory, not computed again; the data is a copy
// without its padding.
struct sfnt_table {
  uint32_t tag, checksum;
  std::string data;
};

// Keeps the directory's order, which both writers below rely on to match their entries with the
// data. The table count is at byte 4 and the 16-byte records start at byte 12, so record 2 is at
// 12 + 32 = 44.
std::vector<sfnt_table> sfnt_tables(const std::string &ttf) {
  std::vector<sfnt_table> out;
  uint32_t n = rd16(ttf, 4);
  for (uint32_t i = 0; i < n; i++) {
    size_t rec = 12 + 16 * i;
    out.push_back({rd32(ttf, rec), rd32(ttf, rec + 4), ttf.substr(rd32(ttf, rec + 8), rd32(ttf, rec + 12))});
  }
  return out;
}

// Size of the uncompressed font with each table rounded up to four bytes: two tables of 5 and 8
// bytes give 12 + 32 + 8 + 8 = 60.
uint32_t sfnt_size(const std::vector<sfnt_table> &tables) {
  uint32_t size = 12 + 16 * (uint32_t)tables.size();
  for (const auto &t : tables) size += ((uint32_t)t.data.size() + 3) & ~3u;
  return size;
}

// A WOFF file of the TTF, every table deflated.
std::string make_woff(const std::string &ttf) {
  std::vector<sfnt_table> tables = sfnt_tables(ttf);
  std::string dir, data;
  // Offsets in the directory count from the start of the file, so the size of header and directory
  // is needed before the first entry; ten tables put the data at 44 + 200 = 244.
  size_t data_start = 44 + 20 * tables.size();
  for (const auto &t : tables) {
    // On entry to compress2 this is the room in the buffer, afterwards the bytes written, hence
    // the resize.
    uLongf len = compressBound(t.data.size());
    std::string z(len, '\0');
    compress2((Bytef *)&z[0], &len, (const Bytef *)t.data.data(), t.data.size(), 9);
    z.resize(len);
    // A table that deflate does not make smaller is stored as it is; equal stored and original
    // lengths tell the reader not to inflate, so a tie must go to the raw bytes too.
    const std::string &stored = z.size() < t.data.size() ? z : t.data;
    wr32(dir, t.tag);
    wr32(dir, (uint32_t)(data_start + data.size()));
    wr32(dir, (uint32_t)stored.size());
    wr32(dir, (uint32_t)t.data.size());
    wr32(dir, t.checksum);
    data += stored;
    // Padded only after the entry is written, so the recorded length leaves the padding out while
    // the next table still starts on a four-byte boundary.
    pad4(data);
  }
  std::string out = "wOFF";
  wr32(out, rd32(ttf, 0));
  wr32(out, (uint32_t)(data_start + data.size()));
  wr16(out, (uint32_t)tables.size());
  wr16(out, 0);
  wr32(out, sfnt_size(tables));
  wr16(out, 1);
  wr16(out, 0);
  for (int i = 0; i < 5; i++) wr32(out, 0);  // no metadata, no private block
  return out + dir + data;
}

// Seven bits a byte, highest group first, with the top bit set on all but the last: 300 splits
// into 0x2C and 0x02 and is written 82 2C. The do loop makes 0 one byte, and five bytes hold any
// 32-bit value.
void base128(std::string &s, uint32_t v) {
  unsigned char bytes[5];
  int n = 0;
  do {
    bytes[n++] = v & 0x7F;
    v >>= 7;
  } while (v);
  for (int i = n - 1; i >= 0; i--) s.push_back((char)(bytes[i] | (i ? 0x80 : 0)));
}

// A WOFF2 file of the TTF: every table untransformed, one Brotli stream.
std::string make_woff2(const std::string &ttf) {
  std::vector<sfnt_table> tables = sfnt_tables(ttf);
  std::string dir, stream;
  for (const auto &t : tables) {
    // The top two bits of the flag byte give the transform version. For these two tables version 0
    // means transformed and 3 means untouched; for the others 0 is untouched.
    int null_is_3 = t.tag == 0x676C7966u || t.tag == 0x6C6F6361u;  // glyf, loca
    // The low six bits at 63 say that the tag is spelled out in the next four bytes, so no table
    // of known tags is needed here.
    dir.push_back((char)(63 | (null_is_3 ? 0xC0 : 0)));
    wr32(dir, t.tag);
    // Only the original length is written; a second one belongs to transformed tables alone.
    base128(dir, (uint32_t)t.data.size());
    stream += t.data;
  }
  // Holds the room on entry to the encoder and the real size afterwards. An encoder failure
  // returns an empty string, which GoodAndBadBytes checks for.
  size_t zlen = BrotliEncoderMaxCompressedSize(stream.size());
  std::string z(zlen, '\0');
  if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_FONT, stream.size(),
                             (const uint8_t *)stream.data(), &zlen, (uint8_t *)&z[0]))
    return std::string();
  z.resize(zlen);
  // The padding counts in the file length but not in zlen; the header is 48 bytes, so padding the
  // body aligns the whole file.
  std::string body = dir + z;
  pad4(body);
  std::string out = "wOF2";
  wr32(out, rd32(ttf, 0));
  wr32(out, (uint32_t)(48 + body.size()));
  wr16(out, (uint32_t)tables.size());
  wr16(out, 0);
  wr32(out, sfnt_size(tables));
  wr32(out, (uint32_t)zlen);
  wr16(out, 1);
  wr16(out, 0);
  for (int i = 0; i < 5; i++) wr32(out, 0);
  return out + body;
}

// Width in px of ten "i" in the family the font-family list gives for the
// page `document`.
double text_width(kx_node *document, const char *family_list) {
  char *family = kx_css_font_family_for_pango_in(document, family_list);
  // The default map belongs to Pango and is not released here, unlike the context and the layout.
  PangoFontMap *map = pango_cairo_font_map_get_default();
  PangoContext *context = pango_font_map_create_context(map);
  PangoLayout *layout = pango_layout_new(context);
  PangoFontDescription *fd = pango_font_description_from_string("16px");
  pango_font_description_set_family(fd, family);
  pango_layout_set_font_description(layout, fd);
  pango_layout_set_text(layout, "iiiiiiiiii", -1);
  int w = 0, h = 0;
  // Whole pixels, which is why the tests compare widths with a tolerance of 1.
  pango_layout_get_pixel_size(layout, &w, &h);
  pango_font_description_free(fd);
  g_object_unref(layout);
  g_object_unref(context);
  g_free(family);
  return w;
}

// The installed families of the test configuration, as the layout's check
// would answer: a name nobody defined falls through to the next item.
int installed_only(const char *family) { return g_str_has_prefix(family, "DejaVu") ? 1 : 0; }

// The font bytes and the started modules last for the whole suite; the server, the pages and the
// reference widths are made anew for each test.
class WebFonts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ttf_ = new std::string(read_file(kMonoFile));
    kx_css_set_font_available_cb(installed_only);
    kx_config_init();
    kx_net_init();
    kx_font_init();
  }
  static void TearDownTestSuite() {
    kx_css_set_font_available_cb(NULL);
    kx_font_shutdown();
    kx_net_shutdown();
    delete ttf_;
  }
  void SetUp() override {
    // Catches a missing font file here, before any width is compared.
    ASSERT_GT(ttf_->size(), 1000u);
    srv_ = kx_test_http_start(NULL);
    ASSERT_NE(srv_, nullptr);
    route("/mono.ttf", *ttf_);
    route("/again/mono.TTF", *ttf_);  // asked for with "?v=3"
    route("/serif.ttf", read_file(kSerifFile));
    // No page exists yet and cur_ is null, so these widths come from the installed fonts and serve
    // as the reference for all later comparisons.
    sans_ = text_width(cur_, "DejaVu Sans");
    mono_ = text_width(cur_, "DejaVu Sans Mono");
    serif_ = text_width(cur_, "DejaVu Serif");
    ASSERT_GT(mono_ - sans_, 20);  // the fallback and the font differ plainly
  }
  void TearDown() override {
    // cur_ points at one of the pages freed next; docs_ is their owner.
    cur_ = nullptr;
    for (kx_node *d : docs_) kx_node_free(d);
    kx_test_http_stop(srv_);
  }

  void route(const char *path, const std::string &body, int status = 0) {
    kx_test_http_reply reply = {};
    reply.status = status;
    reply.body = body.data();
    reply.body_len = body.size();
    if (body.empty()) reply.body = "";
    kx_test_http_route(srv_, path, &reply);
  }
  std::string url(const char *path) { return std::string(kx_test_http_base_url(srv_)) + path; }
  // A new page, the one the calls below name (cur_).
  kx_node *page() {
    kx_node *doc = kx_html_parse("<p>x</p>", -1);
    // Earlier pages stay alive until TearDown, so a test can switch cur_ back to one of them.
    docs_.push_back(doc);
    cur_ = doc;
    return doc;
  }
  // Runs the main context until no font fetch is left (10 s at most).
  void wait_fonts() {
    gint64 end = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    // The iteration does not block, so the deadline is checked about every millisecond even when
    // no event arrives.
    while (kx_font_pending_count() > 0 && g_get_monotonic_time() < end) {
      g_main_context_iteration(NULL, FALSE);
      g_usleep(1000);
    }
    EXPECT_EQ(kx_font_pending_count(), 0);
  }
  // Compares the whole target, query included, against the requests this test's own server has
  // seen.
  int requests_for(const char *target) {
    int n = 0;
    for (int i = 0; i < kx_test_http_request_count(srv_); i++)
      n += strcmp(kx_test_http_request_target(srv_, i), target) == 0;
    return n;
  }

  static std::string *ttf_;
  kx_test_http *srv_ = nullptr;
  std::vector<kx_node *> docs_;
  kx_node *cur_ = nullptr;
  double sans_ = 0, mono_ = 0, serif_ = 0;
};

std::string *WebFonts::ttf_;

TEST_F(WebFonts, GoodAndBadBytes) {
  std::string bytes = *ttf_;
  // Begins with a valid TrueType signature, so the first four bytes do not give it away. The
  // explicit length keeps the NUL bytes, and the fixed seed makes the same noise on every run.
  std::string noise = std::string("\x00\x01\x00\x00", 4);
  guint32 seed = 12345;
  for (int i = 0; i < 4000; i++) noise.push_back((char)((seed = seed * 1103515245u + 12345u) >> 16));
  std::string woff = make_woff(bytes), woff2 = make_woff2(bytes);
  ASSERT_FALSE(woff2.empty());
  route("/mono.woff", woff);
  route("/mono.woff2", woff2);
  route("/short.ttf", bytes.substr(0, 3000));
  route("/short.woff2", woff2.substr(0, woff2.size() / 2));
  route("/noise.ttf", noise);
  route("/missing.ttf", "<html>not here</html>", 404);
  // Unlike /missing.ttf this has no error status, so only the content can get it refused.
  route("/page.ttf", "<html>a page</html>");
  struct {
    const char *path;
    int loaded;
  } cases[] = {
      {"/mono.ttf", 1},   {"/mono.woff", 1},   {"/mono.woff2", 1},  {"/short.ttf", 0},
      {"/short.woff2", 0}, {"/noise.ttf", 0},  {"/missing.ttf", 0}, {"/page.ttf", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    // A new page for each case, since the family name is the same and a font loaded by an earlier
    // case must not answer for this one.
    page();
    kx_font_request(cur_, "Page Font", url(c.path).c_str(), NULL);
    wait_fonts();
    EXPECT_EQ(kx_font_is_loaded(cur_, "Page Font"), c.loaded);
    EXPECT_NEAR(text_width(cur_, "'Page Font', sans-serif"), c.loaded ? mono_ : sans_, 1.0);
    EXPECT_NEAR(text_width(cur_, "page font"), c.loaded ? mono_ : sans_, 1.0);  // names ignore case
  }
}

TEST_F(WebFonts, CacheFileNames) {
  std::string dir = g_home.root + "/cache/kestrava/webfonts";
  route("/open.woff2", make_woff2(*ttf_));
  route("/fonts/noext", *ttf_);
  route("/dot.", *ttf_);
  route("/a.b/long.abcdefghijk", *ttf_);
  // The extension comes from the last part of the path, in lower case and without query or
  // fragment. None, or a very long one, becomes ".bin", and a dot in a folder name does not count.
  // A WOFF2 file is kept as ".ttf". Space and slash in the family become underscores.
  struct {
    const char *family, *path, *file_family, *ext;
  } cases[] = {
      {"Open Sans", "/open.woff2", "Open_Sans", ".ttf"},
      {"Ext", "/again/mono.TTF?v=3#x", "Ext", ".ttf"},
      {"No/Ext", "/fonts/noext", "No_Ext", ".bin"},
      {"Dot", "/dot.", "Dot", "."},
      {"Long", "/a.b/long.abcdefghijk", "Long", ".bin"},
  };
  page();
  for (const auto &c : cases) kx_font_request(cur_, c.family, url(c.path).c_str(), NULL);
  wait_fonts();
  for (const auto &c : cases) {
    // The digest covers the full URL, including the "?v=3#x" that the extension leaves out.
    char *digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, url(c.path).c_str(), -1);
    std::string file = dir + "/" + c.file_family + "-" + digest + c.ext;
    g_free(digest);
    std::string stored = read_file(file.c_str());
    ASSERT_GT(stored.size(), 12u) << file;
    // Holds for the WOFF2 case as well: what is stored is the converted font, not the bytes
    // received.
    EXPECT_EQ(stored.substr(0, 4), std::string("\x00\x01\x00\x00", 4)) << file;
  }
  EXPECT_EQ(g_file_test(dir.c_str(), G_FILE_TEST_IS_DIR), TRUE);
}

TEST_F(WebFonts, PagesKeepTheirOwnFamilies) {
  kx_node *a = page();
  kx_font_request(cur_, "Shared", url("/mono.ttf").c_str(), NULL);
  kx_font_request(cur_, "DejaVu Sans", url("/mono.ttf").c_str(), NULL);  // shadows the installed one
  wait_fonts();
  EXPECT_NEAR(text_width(cur_, "Shared"), mono_, 1.0);
  EXPECT_NEAR(text_width(cur_, "DejaVu Sans"), mono_, 1.0);

  kx_node *b = page();
  EXPECT_EQ(kx_font_is_loaded(cur_, "Shared"), 0);
  EXPECT_NEAR(text_width(cur_, "Shared, sans-serif"), sans_, 1.0);
  // The first page's web font of this name must not hide the installed family here.
  EXPECT_NEAR(text_width(cur_, "DejaVu Sans"), sans_, 1.0);
  kx_font_request(cur_, "Shared", url("/serif.ttf").c_str(), NULL);
  wait_fonts();
  EXPECT_NEAR(text_width(cur_, "Shared"), serif_, 1.0);

  // Back to the first page after the second has loaded another font under the same name: the later
  // one must not replace the earlier.
  cur_ = a;
  EXPECT_NEAR(text_width(cur_, "Shared"), mono_, 1.0);
  // The reserved names of registered fonts are not family names a page may use.
  char *picked = kx_css_font_family_for_pango_in(cur_, "kx-webfont-1-1, KX-WEBFONT-2-3, serif");
  EXPECT_STREQ(picked, "serif");
  g_free(picked);
  // Lookups name their page, so the pages may be asked in turn.
  EXPECT_NEAR(text_width(b, "Shared"), serif_, 1.0);
  EXPECT_NEAR(text_width(a, "Shared"), mono_, 1.0);
}

TEST_F(WebFonts, FamilyNameCap) {
  std::string at_cap(KX_FONT_FAMILY_MAX, 'f'), over(KX_FONT_FAMILY_MAX + 1, 'f');
  page();
  kx_font_request(cur_, over.c_str(), url("/mono.ttf").c_str(), NULL);
  // One character over the cap and the request leaves no URL behind, while a name exactly at the
  // cap is taken.
  EXPECT_EQ(kx_font_requested_url(cur_, over.c_str()), nullptr);
  kx_font_request(cur_, at_cap.c_str(), url("/mono.ttf").c_str(), NULL);
  EXPECT_STREQ(kx_font_requested_url(cur_, at_cap.c_str()), url("/mono.ttf").c_str());
  wait_fonts();
  EXPECT_EQ(kx_font_is_loaded(cur_, at_cap.c_str()), 1);
  EXPECT_EQ(requests_for("/mono.ttf"), 1);
}

TEST_F(WebFonts, SharedFetchAndRetry) {
  route("/gone.ttf", "<html>gone</html>", 404);
  page();
  kx_font_request(cur_, "One", url("/mono.ttf").c_str(), NULL);
  kx_font_request(cur_, "Two", url("/mono.ttf").c_str(), NULL);
  kx_font_request(cur_, "Later", url("/gone.ttf").c_str(), NULL);
  // Three families but two distinct URLs: what is pending is counted by fetch, not by family.
  EXPECT_EQ(kx_font_pending_count(), 2);
  wait_fonts();
  EXPECT_EQ(requests_for("/mono.ttf"), 1);
  EXPECT_EQ(kx_font_is_loaded(cur_, "One"), 1);
  EXPECT_EQ(kx_font_is_loaded(cur_, "Two"), 1);
  EXPECT_EQ(kx_font_is_loaded(cur_, "Later"), 0);
  // A loaded family keeps its font; a failed URL is not fetched again, but
  // another URL is.
  kx_font_request(cur_, "One", url("/serif.ttf").c_str(), NULL);
  kx_font_request(cur_, "Later", url("/gone.ttf").c_str(), NULL);
  // Neither call above started a fetch: "One" already has its font, and the URL for "Later" has
  // failed before.
  EXPECT_EQ(kx_font_pending_count(), 0);
  kx_font_request(cur_, "Later", url("/serif.ttf").c_str(), NULL);
  wait_fonts();
  EXPECT_EQ(requests_for("/gone.ttf"), 1);
  // The single request is the one for "Later"; the attempt to move "One" to this URL never reached
  // the server.
  EXPECT_EQ(requests_for("/serif.ttf"), 1);
  EXPECT_NEAR(text_width(cur_, "One"), mono_, 1.0);
  EXPECT_NEAR(text_width(cur_, "Later"), serif_, 1.0);
}

TEST(WebFontBytes, Signatures) {
  // Bytes after the signature do not matter, three bytes are too few, and the null pointer comes
  // with a length of 8 so that the length cannot be what rejects it.
  struct {
    const char *bytes;
    size_t len;
    int font;
  } cases[] = {
      {"\x00\x01\x00\x00", 4, 1}, {"OTTOxx", 6, 1}, {"true", 4, 1}, {"typ1", 4, 1},
      {"ttcf", 4, 1},             {"wOFF", 4, 1},   {"wOF2", 4, 1}, {"wOF", 3, 0},
      {"<htm", 4, 0},             {"", 0, 0},       {nullptr, 8, 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(kx_font_bytes_look_like_font(c.bytes, c.len), c.font) << (c.bytes ? c.bytes : "NULL");
  // Conversion refuses what is not a WOFF container.
  size_t size = 1;
  // A plain TrueType signature is a font but not a container, so it is refused. The size starts at
  // 1 to show that failure sets it to zero.
  EXPECT_EQ(kx_font_woff_to_sfnt("\x00\x01\x00\x00....", 8, &size, NULL), nullptr);
  EXPECT_EQ(size, 0u);
  // A bare signature without the rest of the header is refused too, and the size pointer may be
  // null.
  EXPECT_EQ(kx_font_woff_to_sfnt("wOF2", 4, NULL, NULL), nullptr);
}

}  // namespace
