// The rendering services layout calls: the image cache, image decoding,
// picture media types, inside list-marker text and web-font requests.
#include <gtest/gtest.h>

#include <cairo.h>
#include <string.h>

#include <string>
#include <vector>

#include "resources/kx_resources.h"
#include "style/kx_style.h"

namespace {

cairo_status_t append_bytes(void *closure, const unsigned char *data, unsigned int length) {
  // cairo delivers the PNG in pieces, so each call appends to the string behind closure. Any
  // status other than success would stop the writing.
  static_cast<std::string *>(closure)->append((const char *)data, length);
  return CAIRO_STATUS_SUCCESS;
}

std::string png_bytes(int w, int h) {
  // A new ARGB32 surface starts fully transparent and nothing is drawn on it, so these files serve
  // tests that look at size and success, not at colours.
  cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  std::string out;
  cairo_surface_write_to_png_stream(s, append_bytes, &out);
  cairo_surface_destroy(s);
  return out;
}

TEST(ImageCache, PeekAndInsert) {
  kx_image_cache *cache = kx_image_cache_new();
  std::string png = png_bytes(3, 2);
  int32_t w = 0, h = 0;
  kx_texture *t = kx_image_decode_bytes(png.data(), png.size(), &w, &h);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(kx_image_cache_peek(cache, "k"), nullptr);
  // Each refused insert must leave the texture with the caller, because the same t is handed in
  // again further down.
  EXPECT_EQ(kx_image_cache_insert_loaded(nullptr, "k", t, w, h), nullptr);
  EXPECT_EQ(kx_image_cache_insert_loaded(cache, nullptr, t, w, h), nullptr);
  EXPECT_EQ(kx_image_cache_insert_loaded(cache, "k", nullptr, w, h), nullptr);
  std::string key = "k";
  // This successful insert takes over t, which is why the test does not unref it. The texture
  // lives until the cache is freed.
  kx_image *img = kx_image_cache_insert_loaded(cache, key.c_str(), t, w, h);
  ASSERT_NE(img, nullptr);
  key = "x";  // the cache keeps its own copy of the key
  EXPECT_EQ(kx_image_cache_peek(cache, "k"), img);
  EXPECT_EQ(img->width, 3);
  EXPECT_EQ(img->height, 2);
  EXPECT_EQ(img->loaded, 1);
  EXPECT_EQ(img->failed, 0);
  EXPECT_STREQ(img->url, "k");
  // A second insert under the key stores nothing; the caller keeps its
  // texture.
  kx_texture *t2 = kx_image_decode_bytes(png.data(), png.size(), nullptr, nullptr);
  EXPECT_EQ(kx_image_cache_insert_loaded(cache, "k", t2, 9, 9), img);
  // The sizes 9 x 9 passed with the second insert are ignored as well; the entry still has those
  // of the first.
  EXPECT_EQ(img->width, 3);
  kx_texture_unref(t2);
  EXPECT_EQ(kx_image_cache_peek(nullptr, "k"), nullptr);
  EXPECT_EQ(kx_image_cache_peek(cache, nullptr), nullptr);
  EXPECT_EQ(kx_image_cache_peek(cache, "K"), nullptr);  // exact keys
  // The image behind img belongs to the cache, so the pointer must not be used after this.
  kx_image_cache_free(cache);
  kx_image_cache_free(nullptr);
}

struct SvgCase {
  const char *svg;
  // The size expected for the decoded picture, which differs from the one in the markup when that
  // is too large or absent.
  int w, h;
};

TEST(ImageDecode, SvgSizes) {
  // Without a size the viewBox decides, and without either the picture is 512 x 512. Large
  // pictures are scaled to a longest side of 4096 with their proportions kept: 5000 * 4096 / 10000
  // = 2048. For 100000 x 1 the height would come to 0.04 and is held at 1.
  const SvgCase cases[] = {
      {"<svg xmlns='http://www.w3.org/2000/svg' width='30' height='20'/>", 30, 20},
      {"<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 40 10'/>", 40, 10},
      {"<svg xmlns='http://www.w3.org/2000/svg'/>", 512, 512},
      {"<svg xmlns='http://www.w3.org/2000/svg' width='10000' height='5000'/>", 4096, 2048},
      {"<svg xmlns='http://www.w3.org/2000/svg' width='100000' height='1'/>", 4096, 1},
  };
  for (const SvgCase &c : cases) {
    // Starting at -1 makes an output that was not written fail the comparison.
    int32_t w = -1, h = -1;
    kx_texture *t = kx_image_decode_bytes(c.svg, strlen(c.svg), &w, &h);
    ASSERT_NE(t, nullptr) << c.svg;
    EXPECT_EQ(w, c.w) << c.svg;
    EXPECT_EQ(h, c.h) << c.svg;
    EXPECT_EQ(kx_texture_get_width(t), c.w);
    kx_texture_unref(t);
  }
}

TEST(ImageDecode, BadInput) {
  // 7 is neither side of the one real picture used here, 4 x 4, so a size written during a failed
  // decode would be noticed.
  int32_t w = 7, h = 7;
  EXPECT_EQ(kx_image_decode_bytes(nullptr, 10, &w, &h), nullptr);
  EXPECT_EQ(kx_image_decode_bytes("x", 0, &w, &h), nullptr);
  EXPECT_EQ(kx_image_decode_bytes("not an image at all", 19, &w, &h), nullptr);
  std::string png = png_bytes(4, 4);
  EXPECT_EQ(kx_image_decode_bytes(png.data(), png.size() / 2, &w, &h), nullptr);  // truncated
  EXPECT_EQ(w, 7);  // untouched on failure
  kx_texture_unref(nullptr);
  EXPECT_EQ(kx_texture_ref(nullptr), nullptr);
}

TEST(ImageDecode, DownloadCopiesPremultipliedPixels) {
  // A 3 x 2 picture: half-transparent red, then opaque blue.
  cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 3, 2);
  cairo_t *cr = cairo_create(s);
  // cairo keeps premultiplied pixels while PNG stores straight ones. Half red is therefore written
  // as full red with alpha 128, and the decoder has to multiply it again to reach 255 * 128 / 255
  // = 128.
  cairo_set_source_rgba(cr, 1, 0, 0, 0.5);
  cairo_rectangle(cr, 0, 0, 3, 1);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0, 0, 1);
  cairo_rectangle(cr, 0, 1, 3, 1);
  cairo_fill(cr);
  cairo_destroy(cr);
  std::string png;
  cairo_surface_write_to_png_stream(s, append_bytes, &png);
  cairo_surface_destroy(s);
  kx_texture *t = kx_image_decode_bytes(png.data(), png.size(), nullptr, nullptr);
  ASSERT_NE(t, nullptr);
  // A stride wider than the row: the bytes past each row stay untouched.
  const size_t stride = 16;
  // Three pixels take 12 bytes, so a stride of 16 leaves 4 spare bytes per row. The 0xAB filling
  // shows whether they were written.
  std::vector<unsigned char> buf(stride * 2, 0xAB);
  ASSERT_EQ(kx_texture_download(t, buf.data(), stride), 1);
  uint32_t first, second;
  memcpy(&first, buf.data(), 4);
  // stride + 8 is the third pixel of the second row, which is found only if the download honours
  // the stride. The copy through memcpy avoids reading a byte buffer as a wider type.
  memcpy(&second, buf.data() + stride + 8, 4);
  EXPECT_EQ(first >> 24, 128u);
  EXPECT_NEAR((double)((first >> 16) & 255), 128, 1);  // premultiplied red
  EXPECT_EQ(second, 0xFF0000FFu);
  EXPECT_EQ(buf[12], 0xAB);
  // 11 is one byte short of the 12 a row needs, the nearest value that has to be refused.
  EXPECT_EQ(kx_texture_download(t, buf.data(), 11), 0) << "stride below a row";
  EXPECT_EQ(kx_texture_download(t, nullptr, stride), 0);
  EXPECT_EQ(kx_texture_download(nullptr, buf.data(), stride), 0);
  kx_texture_unref(t);
}

TEST(ImageMime, Types) {
  // Leading blanks, case and everything from the semicolon on are ignored, but what is left must
  // match a whole type: "image/svg" is not enough, and ";image/png" leaves an empty type.
  struct {
    const char *type;
    int expected;
  } cases[] = {
      {"image/svg+xml", 1},       {"  IMAGE/SVG+XML ; charset=x", 1}, {"image/png", 1},
      {"image/PNG;q=1", 1},       {"image/jpeg", 1},                  {"text/html", 0},
      {"image/x-unknown", 0},     {"", 0},                            {"   ", 0},
      {nullptr, 0},               {"image/svg", 0},                   {";image/png", 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(kx_image_pixbuf_supports_mime(c.type), c.expected) << (c.type ? c.type : "NULL");
}

TEST(Fonts, RequestsAreRecorded) {
  // The URLs name hosts a test must not reach: record, never fetch.
  kx_font_set_fetching_for_testing(0);
  EXPECT_EQ(kx_font_available(), 1);
  kx_font_request(nullptr, "Fam", "f.woff2", "https://example.com/css/site.css");
  // A relative address is resolved against the style sheet's address: the last segment site.css is
  // replaced and /css/ stays.
  EXPECT_STREQ(kx_font_requested_url(nullptr, "Fam"), "https://example.com/css/f.woff2");
  // Pending: a second URL changes nothing.
  kx_font_request(nullptr, "Fam", "https://other/g.ttf", nullptr);
  EXPECT_STREQ(kx_font_requested_url(nullptr, "Fam"), "https://example.com/css/f.woff2");
  kx_font_request(nullptr, "Raw", "g.ttf", nullptr);  // no base: used unchanged
  EXPECT_STREQ(kx_font_requested_url(nullptr, "Raw"), "g.ttf");
  // An empty family, an empty address and a missing family are each ignored without leaving a
  // record.
  kx_font_request(nullptr, "", "a.ttf", nullptr);
  kx_font_request(nullptr, "Empty", "", nullptr);
  kx_font_request(nullptr, nullptr, "a.ttf", nullptr);
  EXPECT_EQ(kx_font_requested_url(nullptr, "Empty"), nullptr);
  kx_font_shutdown();
  // Shutdown forgets the recorded requests, so "Fam" could be requested anew afterwards.
  EXPECT_EQ(kx_font_requested_url(nullptr, "Fam"), nullptr);
  // The switch outlives the test, so it is turned back on for those that run later in the same
  // process.
  kx_font_set_fetching_for_testing(1);
}

// Marker text of the li with the id, from a styled document.
std::string marker(const char *html, const char *id, size_t size = 64) {
  kx_node *doc = kx_html_parse(html, -1);
  kx_node *style_el = kx_node_find_first_element(doc, "style");
  // A document without a style element is given an empty sheet, so both kinds of test document go
  // through the same steps and css can be freed either way.
  char *css = style_el ? kx_node_collect_all_text(style_el) : g_strdup("");
  kx_stylesheet *sheet = kx_css_stylesheet_parse(NULL, css, -1);
  GHashTable *styles = kx_css_compute(NULL, doc, &sheet, 1);
  kx_node *li = kx_node_find_by_id(doc, id);
  char buf[64];
  // The filling makes stale or unterminated output visible as Z characters. The array is 64 bytes
  // whatever size says, so callers must not pass more than 64.
  memset(buf, 'Z', sizeof buf);
  int r = kx_paint_li_marker_text(li, (const kx_style *)g_hash_table_lookup(styles, li), nullptr,
                                  buf, size);
  // "(0)" keeps a refusal apart from a marker that succeeds with empty text, as list-style-type
  // none does.
  std::string out = r ? std::string(buf) : "(0)";
  // The table is keyed by the document's nodes, so it goes before the document. The text has
  // already been copied out of buf.
  g_hash_table_destroy(styles);
  kx_css_stylesheet_free(sheet);
  g_free(css);
  kx_node_free(doc);
  return out;
}

// Numbers come from start, value and reversed: three reversed items count 3, 2, 1, and a start of
// 2000000 is held at 1000000. Alphabetic styles continue with two letters, so the 25th in the
// 24-letter Greek alphabet is a double alpha, and below 1 they give "?". An unknown type, or a
// bullet style on an ol, falls back to decimal.
TEST(Markers, InsideMarkerText) {
  struct {
    const char *html;
    // Built-in markers end in a space, after a full stop when they are numbers. Text from a
    // content rule is taken as written, with nothing added.
    const char *expected;
  } cases[] = {
      {"<ul><li id=x>a</ul>", "\u2022 "},
      {"<ul style='list-style-type:square'><li id=x>a</ul>", "\u25aa "},
      {"<ul style='list-style-type:circle'><li id=x>a</ul>", "\u25cb "},
      {"<ul style='list-style-type:none'><li id=x>a</ul>", ""},
      {"<ul style='list-style-type:decimal'><li>a<li id=x>b</ul>", "2. "},
      {"<ol><li>a<li id=x>b</ol>", "2. "},
      {"<ol start=5 reversed><li>a<li id=x>b</ol>", "4. "},
      {"<ol reversed><li>a<li>b<li id=x>c</ol>", "1. "},
      {"<ol><li value=10>a<li id=x>b</ol>", "11. "},
      {"<ol start=2000000><li id=x>a</ol>", "1000000. "},
      {"<ol type=i><li>a<li><li id=x>c</ol>", "iii. "},
      {"<ol type=A><li>a<script></script><li id=x>b</ol>", "B. "},
      {"<ol type=Q><li id=x>a</ol>", "1. "},
      {"<ol style='list-style-type:upper-roman' start=3999><li id=x>a</ol>", "MMMCMXCIX. "},
      {"<ol style='list-style-type:upper-alpha' start=0><li id=x>a</ol>", "?. "},
      {"<ol style='list-style-type:lower-greek' start=25><li id=x>a</ol>", "\u03b1\u03b1. "},
      {"<ol style='list-style-type:square'><li id=x>a</ol>", "1. "},
      {"<style>li::marker{content:'\u2192 '}</style><ul><li id=x>a</ul>", "\u2192 "},
      {"<style>li::marker{content:counter(list-item) ') '}</style><ol><li>a<li id=x>b</ol>",
       "2) "},
      {"<style>li::marker{content:counter(list-item, lower-roman) '.'}</style><ol><li>a<li "
       "id=x>b</ol>",
       "ii."},
      {"<style>li::marker{content:none}</style><ul><li id=x>a</ul>", ""},
      {"<style>li::marker{display:none}</style><ul><li id=x>a</ul>", ""},
      {"<style>li::marker{content:open-quote}</style><ul><li id=x>a</ul>", "\u201c"},
      {"<style>li::marker{content:attr(data-m)}</style><ul><li id=x data-m=Q>a</ul>", "Q"},
  };
  for (const auto &c : cases) EXPECT_EQ(marker(c.html, "x"), c.expected) << c.html;
}

TEST(Markers, Refusals) {
  EXPECT_EQ(marker("<ul><li id=x>a</ul>", "x", 7), "(0)");  // buffer below 8
  EXPECT_EQ(marker("<ul><p id=x>a</ul>", "x"), "(0)");      // not an li
  kx_node *li = kx_node_new_element(g_strdup("li"));      // no parent element
  char buf[16];
  // The missing style is not what causes this refusal: the pass test below gets text for items
  // with a null style. What this li lacks is a parent list.
  EXPECT_EQ(kx_paint_li_marker_text(li, nullptr, nullptr, buf, sizeof buf), 0);
  EXPECT_EQ(kx_paint_li_marker_text(nullptr, nullptr, nullptr, buf, sizeof buf), 0);
  kx_node_free(li);
}

TEST(Markers, LongCustomTextIsCutOnCharacterBoundary) {
  // Nine 3-byte arrows do not fit 16 bytes: the cut keeps whole characters.
  std::string out = marker(
      "<style>li::marker{content:'\u2192\u2192\u2192\u2192\u2192\u2192\u2192\u2192\u2192'}"
      "</style><ul><li id=x>a</ul>",
      "x", 16);
  // One of the 16 bytes is for the terminator, which leaves 15, exactly five arrows of 3 bytes.
  EXPECT_EQ(out, "\u2192\u2192\u2192\u2192\u2192");
  EXPECT_TRUE(g_utf8_validate(out.c_str(), -1, nullptr));
}

TEST(Markers, InsidePosition) {
  kx_node *doc = kx_html_parse("<ul><li id=a style='list-style-position:inside'>x<li id=b>y</ul>", -1);
  // No style sheet is passed, so the inside position can come only from the style attribute on the
  // first item.
  GHashTable *styles = kx_css_compute(NULL, doc, nullptr, 0);
  auto st = [&](const char *id) {
    return (const kx_style *)g_hash_table_lookup(styles, kx_node_find_by_id(doc, id));
  };
  EXPECT_EQ(kx_paint_li_is_inside(st("a")), 1);
  EXPECT_EQ(kx_paint_li_is_inside(st("b")), 0);
  // An element without a computed style counts as outside.
  EXPECT_EQ(kx_paint_li_is_inside(nullptr), 0);
  g_hash_table_destroy(styles);
  kx_node_free(doc);
}

// Ordinals inside a marker pass match the ones numbered afresh, in any order
// of asking; a list changed between passes is numbered again.
TEST(Markers, PassNumbersEachListOnceAndSeesChangesBetweenPasses) {
  // The outer list counts down from 5, b jumps to 20 and c goes on down to 19. The inner list has
  // its own count of 1, 7, 8, and the paragraph in it takes no number. The list without a start
  // begins at its item count, 3.
  kx_node *doc = kx_html_parse(
      "<ol start=5 reversed><li id=a>a<li id=b value=20>b"
      "<ol id=inner><li id=n1>x<li id=n2 value=7>y<p>not an item</p><li id=n3>z</ol>"
      "<li id=c>c</ol>"
      "<ol id=rev reversed><li id=r1>1<li id=r2>2<li id=r3>3</ol>"
      "<ol type=a start=0><li id=z0>zero<li id=z1>one</ol><ul><li id=u>u</ul>",
      -1);
  kx_marker_ordinals *ordinals = nullptr;  // the record the calls use, or none
  auto text = [&](const char *id) {
    char buf[32];
    // No style is passed, so the marker kind comes from the list element itself: letters from
    // type=a, numbers for a plain ol and a bullet for ul. ordinals is captured by reference, so
    // assigning it below switches every later call.
    int r = kx_paint_li_marker_text(kx_node_find_by_id(doc, id), nullptr, ordinals, buf,
                                    sizeof buf);
    return r ? std::string(buf) : std::string("(0)");
  };
  // c is asked for before a, and n3 before n1, so a number must not depend on earlier items having
  // been asked for first.
  struct {
    const char *id;
    const char *expected;
  } cases[] = {
      {"c", "19. "},  {"a", "5. "},   {"b", "20. "},  {"n3", "8. "}, {"n1", "1. "},
      {"n2", "7. "},  {"r2", "2. "},  {"r1", "3. "},  {"r3", "1. "},
      {"z0", "?. "},  // no letter below 1
      {"z1", "a. "},  {"u", "\u2022 "},
  };
  for (const auto &c : cases) EXPECT_EQ(text(c.id), c.expected) << "outside a pass: " << c.id;
  ordinals = kx_marker_ordinals_new();
  for (const auto &c : cases) EXPECT_EQ(text(c.id), c.expected) << "in a pass: " << c.id;
  // The second round inside the pass is answered from the same record and has to agree with the
  // first.
  for (const auto &c : cases) EXPECT_EQ(text(c.id), c.expected) << "asked again: " << c.id;
  kx_marker_ordinals_free(ordinals);
  // Clearing the pointer matters because text would otherwise hand the freed record to its next
  // call.
  ordinals = nullptr;

  // Between passes: an item goes in front of the inner list and the reversed
  // list gets a start.
  kx_node *inner = kx_node_find_by_id(doc, "inner");
  // The test only appends, so a new first item needs the list emptied: all children are taken out
  // in order, text and paragraph included, the new li goes in and they follow it.
  std::vector<kx_node *> kids;
  while (inner->first_child) kids.push_back(kx_node_remove(inner->first_child));
  kx_node_append_child(inner, kx_node_new_element(g_strdup("li")));
  for (kx_node *k : kids) kx_node_append_child(inner, k);
  // With a start of 10 the reversed list now counts 10, 9, 8 where it counted 3, 2, 1 before.
  kx_element_set_attr(kx_node_find_by_id(doc, "rev"), "start", "10");
  // A new record numbers the changed lists afresh.
  ordinals = kx_marker_ordinals_new();
  // The new item takes 1, so n1 moves to 2. n2 still sets 7 by its value attribute, which is why
  // n3 stays at 8.
  EXPECT_EQ(text("n1"), "2. ");
  EXPECT_EQ(text("n1"), "2. ");
  EXPECT_EQ(text("n3"), "8. ");
  EXPECT_EQ(text("r1"), "10. ");
  EXPECT_EQ(text("r3"), "8. ");
  kx_marker_ordinals_free(ordinals);
  ordinals = nullptr;
  kx_marker_ordinals_free(nullptr);  // freeing NULL does nothing
  // Without a record the number is worked out from the tree as it stands, so the new start shows
  // here as well.
  EXPECT_EQ(text("r2"), "9. ");
  kx_node_free(doc);
}

}  // namespace
