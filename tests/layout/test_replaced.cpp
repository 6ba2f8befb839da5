// Replaced elements: srcset choice, the URL of img and picture elements,
// image, video and audio boxes, background images, standalone SVG text and
// the inline svg pictures kept in the image cache.
#include <gtest/gtest.h>

#include <locale.h>
#include <string.h>

#include <string>
#include <vector>

#include "styled_doc.h"
#include "tests/support/comma_locale.h"
#include "tests/support/style_env.h"

namespace {

// Takes over a GLib-allocated string: copies it, frees it with g_free, which accepts NULL, and
// returns the copy. NULL becomes the text "(null)", so a missing result can be compared and
// printed like any other string.
std::string str_or_null(char *s) {
  std::string r = s ? s : "(null)";
  g_free(s);
  return r;
}

// ---------------------------------------------------------------------------
// srcset
// ---------------------------------------------------------------------------

struct srcset_case {
  const char *srcset;
  const char *sizes;
  // NULL here means that no URL is expected back.
  const char *expected;
};

// The rows settle a choice by density. A width descriptor is divided by the size from sizes: at
// 600px, 480w gives 0.8 and 800w gives 1.33, so b.jpg is the smallest that reaches 1. At 400px,
// 480w already gives 1.2 and a.jpg is enough.
TEST(Srcset, ChoosesCandidate) {
  style_env_scope page(800, 600);
  const srcset_case cases[] = {
      {"a.jpg 480w, b.jpg 800w", "600px", "b.jpg"},
      {"a.jpg 480w, b.jpg 800w", "400px", "a.jpg"},
      {"a.jpg 480w, b.jpg 800w", "1000px", "b.jpg"},  // none wide enough: the widest
      {"a.jpg 480W,b.jpg 800W", "500px", "b.jpg"},
      {"b.jpg 800w, a.jpg 480w, c.jpg 480w", "300px", "a.jpg"},  // first of equals
      {"a.jpg, b.jpg 2x", NULL, "a.jpg"},
      {"a.jpg 0.5x, b.jpg 0.25x", NULL, "a.jpg"},  // none reaches 1x: the largest
      {"a.jpg 1x, b.jpg 300w", "100px", "b.jpg"},  // width descriptors win
      {"a.jpg 2x, b.jpg 1.5x, c.jpg 3x", NULL, "b.jpg"},
      {"a.jpg 0x, b.jpg 2x", NULL, "a.jpg"},  // 0x counts as 1x
      {"a.jpg 2x, b.jpg 2x", NULL, "a.jpg"},
      {"a.jpg junk, b.jpg 2x", NULL, "a.jpg"},  // unreadable: 1x
      {"  ,, a.jpg,,  ", NULL, "a.jpg"},
      {"a.jpg\t2x ,\nb.jpg 1x", NULL, "b.jpg"},
      {",,, , ,", NULL, NULL},
      {"", NULL, NULL},
      {NULL, NULL, NULL},
      // The number is read without the locale: a comma never separates a
      // fraction, it ends the candidate.
      {"a.jpg 1.25x, b.jpg 1.5x", NULL, "a.jpg"},
      {"a.jpg 1e1w, b.jpg 20w", "5px", "a.jpg"},
  };
  for (const srcset_case &c : cases) {
    SCOPED_TRACE(c.srcset ? c.srcset : "(null)");
    // The result is owned by the caller, so it goes through str_or_null. The expected side needs
    // the same "(null)" text, because comparing a std::string with a null char pointer is
    // undefined.
    EXPECT_EQ(str_or_null(first_url_from_srcset_sized(NULL, c.srcset, c.sizes)),
              c.expected ? c.expected : "(null)");
  }
}

// The second argument is the fallback, returned when the text does not start with a number.
// Reading stops at the first character that does not fit: "12,5" gives 12 and "0x10" gives 0.
// Words such as "inf" and "nan", which strtod would accept, count as no number.
TEST(Srcset, LeadingNumberIgnoresLocaleAndOddForms) {
  struct {
    const char *text;
    double expected;
  } cases[] = {{"40", 40}, {" 7.5px", 7.5}, {"+3", 3}, {"1e2", 100}, {"12,5", 12},
               {"0x10", 0}, {"inf", -1}, {"nan", -1}, {"", -1}, {".5", 0.5}, {"abc", -1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_DOUBLE_EQ(replaced_leading_number(c.text, -1), c.expected);
  }
  // A fallback other than the -1 used above shows that the argument itself comes back, not a fixed
  // value.
  EXPECT_DOUBLE_EQ(replaced_leading_number(NULL, -2), -2);
}

// Under a locale whose decimal separator is a comma the numbers read the
// same.
TEST(Srcset, SameUnderCommaLocale) {
  kx_comma_locale comma;
  KX_NEED_COMMA_LOCALE(comma);
  // A reader that followed the locale, as strtod does, would stop at the point and give 7.
  EXPECT_DOUBLE_EQ(replaced_leading_number("7.5", -1), 7.5);
  // If the fractions were lost, both candidates would read as 1x and the first of equals, a.jpg,
  // would win. Getting b.jpg shows that 1.25 and 1.5 were told apart.
  EXPECT_EQ(str_or_null(first_url_from_srcset_sized(NULL, "a.jpg 1.5x, b.jpg 1.25x", NULL)), "b.jpg");
}

// ---------------------------------------------------------------------------
// img URLs
// ---------------------------------------------------------------------------

struct img_case {
  // Pasted into an img tag as it stands, so values are quoted with single quotes inside the C
  // string.
  const char *attrs;
  const char *expected;
};

// The rows fix this order: a lazy srcset with widths, then data-src and its relatives, then a lazy
// srcset with densities, then a srcset with widths, then src, then a srcset with densities. Empty
// attributes count as absent, and a data: src gives way to a srcset that offers a URL. With sizes
// of 500px, 300w is 0.6 and 900w is 1.8, hence w2.png.
TEST(PickImgUrl, OrderOfPreference) {
  const img_case cases[] = {
      {"src='a.png'", "a.png"},
      {"src='data:image/gif;base64,R0' srcset='b.png 1x, c.png 2x'", "b.png"},
      {"src='a.png' srcset='b.png 1x, c.png 2x'", "a.png"},
      {"src='' srcset='b.png 2x'", "b.png"},
      {"srcset='b.png 100w, c.png 900w' sizes='50px' src='a.png'", "b.png"},
      {"src='a.png' srcset='b.png' data-src='lazy.png'", "lazy.png"},
      {"data-src='lazy.png' data-srcset='w1.png 300w, w2.png 900w' sizes='500px'", "w2.png"},
      {"data-src='lazy.png' data-srcset='d.png 2x'", "lazy.png"},
      {"src='a.png' data-srcset='d.png 2x'", "d.png"},
      {"data-srcset='' data-lazy-srcset='e.png 300w'", "e.png"},
      {"data-original='o.png' data-lazy-src='l.png'", "o.png"},
      {"data-src='' data-lazy-src='l.png' src='a.png'", "l.png"},
      {"src='data:x' srcset=''", "data:x"},
      {"alt='nothing'", NULL},
  };
  for (const img_case &c : cases) {
    SCOPED_TRACE(c.attrs);
    std::string html = std::string("<img ") + c.attrs + ">";
    styled_doc d(html.c_str());
    EXPECT_EQ(str_or_null(pick_img_url(NULL, d.el("img"))), c.expected ? c.expected : "(null)");
  }
}

// ---------------------------------------------------------------------------
// Image boxes and picture
// ---------------------------------------------------------------------------

struct picture_case {
  // The markup between the picture tags.
  const char *inner;
  const char *expected;
};

// Sources are tried in document order. One is passed over when its type is not supported, its
// media query fails, it has no URL, or it has just a data: URL while the img has something better.
// The data: URL that does win comes back cut at its comma, because a comma ends a srcset
// candidate.
TEST(ImageBox, PictureSources) {
  const picture_case cases[] = {
      {"<source srcset='s.webp'><img src='i.png'>", "s.webp"},
      {"<source type='image/x-nothing' srcset='s.xyz'><img src='i.png'>", "i.png"},
      {"<source type='image/svg+xml' srcset='s.svg'><img src='i.png'>", "s.svg"},
      {"<source media='(max-width: 100px)' srcset='small.png'>"
       "<source media='(min-width: 500px)' srcset='big.png'><img src='i.png'>",
       "big.png"},
      {"<source srcset='data:image/gif;base64,R0'><img src='i.png'>", "i.png"},
      {"<source srcset='data:image/gif;base64,R0'><img>", "data:image/gif;base64"},
      {"<source data-srcset='d.png' srcset='s.png'><img src='i.png'>", "d.png"},
      {"<source srcset='data:a' src='real.png'><img src='i.png'>", "real.png"},
      {"<source><img src='i.png'>", "i.png"},
      {"<img srcset='x.png 2x'>", "x.png"},
      {"<span></span>", NULL},
  };
  for (const picture_case &c : cases) {
    SCOPED_TRACE(c.inner);
    std::string html = std::string("<picture>") + c.inner + "</picture>";
    styled_doc d(html.c_str());
    kx_box *b = build_image_box(test_pass(), d.el("picture"));
    // The media block exists even when no URL was found, as in the span row; image_url is then
    // NULL.
    ASSERT_TRUE(b->media);
    EXPECT_STREQ(b->media->image_url ? b->media->image_url : "(null)",
                 c.expected ? c.expected : "(null)");
    kx_box_free(b);
  }
}

// The width and height attributes are read as leading numbers, so "40.5" gives 40.5 and " 30px"
// gives 30. Text without a number and negative values both leave 0.
TEST(ImageBox, NodeAndPresetSize) {
  styled_doc d(
      "<picture id=p><source srcset='s.png'><img id=i width='40.5' height=' 30px'></picture>"
      "<picture id=e></picture><img id=bad width='abc' height='-4'>");
  kx_box *b = build_image_box(test_pass(), d.el("#p"));
  EXPECT_EQ(b->kind, (uint32_t)KX_BOX_IMAGE);
  // The box of a picture stands for the img inside it, and the preset size comes from that img
  // too. Without an img, as for #e below, the box keeps the picture element itself.
  EXPECT_EQ(b->node, d.el("#i"));
  EXPECT_DOUBLE_EQ(b->w, 40.5);
  EXPECT_DOUBLE_EQ(b->h, 30);
  EXPECT_EQ(b->colspan, 1);
  kx_box_free(b);
  b = build_image_box(test_pass(), d.el("#e"));
  EXPECT_EQ(b->node, d.el("#e"));
  EXPECT_EQ(b->media->image_url, nullptr);
  kx_box_free(b);
  b = build_image_box(test_pass(), d.el("#bad"));
  EXPECT_EQ(b->w, 0);
  EXPECT_EQ(b->h, 0);
  kx_box_free(b);
}

// A texture decoded from a small SVG picture of the given size.
kx_texture *small_texture(int w, int h) {
  // The rect covers the whole picture, so both sizes are written into the markup twice.
  char *svg = g_strdup_printf(
      "<svg xmlns='http://www.w3.org/2000/svg' width='%d' height='%d'><rect width='%d' "
      "height='%d'/></svg>",
      w, h, w, h);
  // The decoder reports the size through these, but they are not passed on; callers give the size
  // again when they insert the texture in a cache.
  int32_t tw = 0, th = 0;
  kx_texture *t = kx_image_decode_bytes(svg, strlen(svg), &tw, &th);
  g_free(svg);
  return t;
}

// The cache is searched by the URL resolved against the base, while the box keeps the URL as
// written. With a base page in /img/, a.png is looked up as /img/a.png and ../bg.png as /bg.png,
// the names the two entries are inserted under.
TEST(ImageBox, PeeksResolvedUrlInCache) {
  kx_image_cache *cache = kx_image_cache_new();
  kx_image *entry =
      kx_image_cache_insert_loaded(cache, "https://example.com/img/a.png", small_texture(4, 3), 4, 3);
  ASSERT_TRUE(entry);
  kx_image *bg =
      kx_image_cache_insert_loaded(cache, "https://example.com/bg.png", small_texture(2, 2), 2, 2);
  styled_doc d("<style>div { background-image: url(../bg.png) }"
               "p { mask-image: url(m.png) }</style><img src='a.png'><div></div><p></p>");
  // test_pass() hands out the same pass on every call here, so what is set now holds for the later
  // calls until it is changed.
  test_pass()->images = cache;
  test_pass()->base_url = "https://example.com/img/page.html";
  kx_box *b = build_image_box(test_pass(), d.el("img"));
  EXPECT_STREQ(b->media->image_url, "a.png");  // as written
  EXPECT_EQ(b->media->image, entry);
  kx_box_free(b);

  kx_box *div = box_new(KX_BOX_BLOCK);
  collect_box_bg_image(test_pass(), div, d.style("div"));
  ASSERT_TRUE(div->media);
  EXPECT_STREQ(div->media->bg_url, "../bg.png");
  EXPECT_EQ(div->media->bg_image, bg);
  kx_box *p = box_new(KX_BOX_BLOCK);
  // With no background image in the style, the mask image takes its place in bg_url. Nothing is
  // cached for m.png, so the URL is kept and bg_image stays NULL.
  collect_box_bg_image(test_pass(), p, d.style("p"));
  ASSERT_TRUE(p->media);
  EXPECT_STREQ(p->media->bg_url, "m.png");
  EXPECT_EQ(p->media->bg_image, nullptr);
  kx_box *none = box_new(KX_BOX_BLOCK);
  collect_box_bg_image(test_pass(), none, d.style("img"));
  // The media block is made on demand: a style with neither image leaves the box without one, so
  // readers must test media first.
  EXPECT_EQ(none->media, nullptr);
  kx_box_free(div);
  kx_box_free(p);
  kx_box_free(none);

  // Without a base the URL is peeked as written.
  test_pass()->base_url = NULL;
  b = build_image_box(test_pass(), d.el("img"));
  EXPECT_EQ(b->media->image, nullptr);
  kx_box_free(b);
  // The pass is detached before the cache is freed; otherwise it would keep a dangling pointer.
  test_pass()->images = NULL;
  kx_image_cache_free(cache);
}

// ---------------------------------------------------------------------------
// Video and audio
// ---------------------------------------------------------------------------

struct media_case {
  const char *html;
  // Expected size: the attributes where they hold a number, otherwise 320 by 180 for video, 250 by
  // 32 for audio with controls, and 0 by 0 for audio without them.
  double w, h;
  // NULL means the box must hold no such URL. An empty poster counts as none, and an empty source
  // child is skipped in favour of the next one.
  const char *video_src, *poster, *audio_src;
};

TEST(MediaBox, SizesAndSources) {
  const media_case cases[] = {
      {"<video poster='p.jpg' data-audio-src='a.ogg'><source src=''><source src='v.webm'></video>",
       320, 180, "v.webm", "p.jpg", "a.ogg"},
      {"<video src='v.mp4' width='640' height='360.5' poster=''></video>", 640, 360.5, "v.mp4",
       NULL, NULL},
      {"<video width='abc'></video>", 320, 180, NULL, NULL, NULL},
      {"<audio src='s.mp3'></audio>", 0, 0, NULL, NULL, "s.mp3"},
      {"<audio controls><source src='s.ogg'></audio>", 250, 32, NULL, NULL, "s.ogg"},
      {"<audio controls='' width='400' height='50'></audio>", 400, 50, NULL, NULL, NULL},
  };
  for (const media_case &c : cases) {
    SCOPED_TRACE(c.html);
    styled_doc d(c.html);
    // A row holds either a video or an audio element, and the tag found picks the builder on the
    // next line.
    kx_node *el = d.el("video") ? d.el("video") : d.el("audio");
    kx_box *b = strcmp(el->name, "video") == 0 ? build_video_box(el) : build_audio_box(el);
    // Audio boxes share the video kind, so the kind alone does not tell the two apart.
    EXPECT_EQ(b->kind, (uint32_t)KX_BOX_VIDEO);
    EXPECT_EQ(b->node, el);
    EXPECT_DOUBLE_EQ(b->w, c.w);
    EXPECT_DOUBLE_EQ(b->h, c.h);
    ASSERT_TRUE(b->media);
    // EXPECT_STREQ accepts NULL and treats it as equal to NULL alone, so these need no "(null)"
    // text.
    EXPECT_STREQ(b->media->video_src, c.video_src);
    EXPECT_STREQ(b->media->poster_url, c.poster);
    EXPECT_STREQ(b->media->audio_src, c.audio_src);
    kx_box_free(b);
  }
}

// ---------------------------------------------------------------------------
// Standalone SVG
// ---------------------------------------------------------------------------

TEST(SvgOuter, AddsNamespacesAndDefsOnce) {
  styled_doc d(
      "<div><svg><linearGradient id='g'><stop/></linearGradient></svg></div>"
      "<svg id='s' width='10'><rect fill='url(#g)'/></svg>"
      "<svg><radialGradient id='g'></radialGradient><clipPath id=''></clipPath>"
      "<symbol id='sym'><g><linearGradient id='inner'/></g></symbol></svg>");
  std::string text = str_or_null(kx_svg_outer_with_defs(test_pass(), d.el("#s")));
  EXPECT_EQ(text.find("<svg xmlns=\"http://www.w3.org/2000/svg\" "
                      "xmlns:xlink=\"http://www.w3.org/1999/xlink\" id=\"s\""),
            0u)
      << text;
  size_t defs = text.find("><defs><linearGradient id=\"g\">");
  // The leading ">" in the searched text ties the defs to the end of the svg's own start tag,
  // ahead of its content.
  EXPECT_NE(defs, std::string::npos) << text;
  // The first gradient with the id is copied, the later one is not; a def
  // element is not entered, so the gradient inside the symbol stays with it.
  EXPECT_EQ(text.find("radialGradient"), std::string::npos) << text;
  EXPECT_NE(text.find("<symbol id=\"sym\">"), std::string::npos) << text;
  // A clipPath with an empty id cannot be referred to, so it is not copied.
  EXPECT_EQ(text.find("clipPath"), std::string::npos) << text;
  EXPECT_NE(text.find("</defs><rect"), std::string::npos) << text;
}

TEST(SvgOuter, KeepsDeclaredNamespacesAndSkipsDefsWithoutParent) {
  kx_node *svg = kx_node_new_element(g_strdup("svg"));
  kx_element_set_attr(svg, "xmlns", "http://www.w3.org/2000/svg");
  kx_element_set_attr(svg, "xmlns:xlink", "http://www.w3.org/1999/xlink");
  std::string text = str_or_null(kx_svg_outer_with_defs(test_pass(), svg));
  // The first and last match being at one place means that the declaration was not added a second
  // time.
  EXPECT_EQ(text.find("xmlns=\"http://www.w3.org/2000/svg\""),
            text.rfind("xmlns=\"http://www.w3.org/2000/svg\""));
  // The svg was made by hand and has no parent, so there is no surrounding document to collect
  // definitions from.
  EXPECT_EQ(text.find("<defs>"), std::string::npos);
  kx_node_free(svg);
  EXPECT_EQ(kx_svg_outer_with_defs(test_pass(), NULL), nullptr);
}

TEST(SvgKey, NamesTheMarkupNotTheElement) {
  const char *a = "<svg><rect/></svg>";
  const char *b = "<svg><circle/></svg>";
  std::string ka = str_or_null(inline_svg_key(a, strlen(a)));
  EXPECT_EQ(ka, str_or_null(inline_svg_key(a, strlen(a))));
  EXPECT_NE(ka, str_or_null(inline_svg_key(b, strlen(b))));
  // rfind with position 0 tests for a prefix: it can match at the very start and nowhere else.
  EXPECT_EQ(ka.rfind(KX_INLINE_SVG_KEY_PREFIX, 0), 0u);
  // The key ends in a colon and the length of the markup, here 18.
  EXPECT_EQ(ka.substr(ka.rfind(':') + 1), std::to_string(strlen(a)));
  // The length takes part: a prefix of the same text is another key.
  EXPECT_NE(ka, str_or_null(inline_svg_key(a, strlen(a) - 1)));
}

// ---------------------------------------------------------------------------
// Inline svg pictures through whole layout passes
// ---------------------------------------------------------------------------

// A document laid out by kx_layout_build with an image cache.
struct svg_page {
  // Declared first so that it is set up before the constructor parses and lays out, and is torn
  // down after the destructor has freed the rest.
  style_env_scope env{800, 600};
  // The page owns doc, styles and root and frees them in its destructor, so it must not be copied.
  kx_node *doc;
  GHashTable *styles;
  kx_box *root;
  explicit svg_page(const char *html, kx_image_cache *cache) {
    doc = kx_html_parse(html, -1);
    styles = kx_css_compute(NULL, doc, NULL, 0);
    root = kx_layout_build(NULL, doc, styles, NULL, 0, 0, cache, NULL, 800);
  }
  ~svg_page() {
    // Freed in the reverse order of building, because the boxes point to nodes of the document and
    // to computed styles.
    kx_box_free(root);
    g_hash_table_destroy(styles);
    kx_node_free(doc);
  }
  kx_box *box(const char *id) const { return find_box_by_dom(root, kx_node_find_by_id(doc, id)); }
};

guint inline_svg_entries(kx_image_cache *cache) {
  GPtrArray *keys = kx_image_cache_keys_with_prefix(cache, KX_INLINE_SVG_KEY_PREFIX);
  // Read before the array is freed on the next line.
  guint n = keys->len;
  g_ptr_array_free(keys, TRUE);
  return n;
}

TEST(InlineSvg, DecodedOnceAndFoundAgain) {
  kx_image_cache *cache = kx_image_cache_new();
  const char *html =
      "<p><svg id=s viewBox='0 0 24 12' width='0'><rect width='24' height='12'/></svg>"
      "<svg id=t width='50' height='20'><circle r='3'/></svg></p>";
  // Points into the cache, not the page, so it can still be compared after the first page is gone.
  kx_image *first;
  std::string key;
  {
    svg_page p(html, cache);
    kx_box *s = p.box("s");
    ASSERT_TRUE(s && s->media && s->media->image);
    first = s->media->image;
    // Copied, because the box and its strings go away with the page at the end of this block.
    key = s->media->image_url;
    EXPECT_EQ(key.rfind(KX_INLINE_SVG_KEY_PREFIX, 0), 0u);
    EXPECT_EQ(first->width, 24);  // the attribute gave 0: the picture's size
    EXPECT_EQ(first->height, 12);
    kx_box *t = p.box("t");
    ASSERT_TRUE(t && t->media && t->media->image);
  }
  {
    svg_page p(html, cache);
    EXPECT_EQ(p.box("s")->media->image, first);  // found under its key
    EXPECT_EQ(key, p.box("s")->media->image_url);
  }
  // One entry for s and one for t: the second pass added nothing.
  EXPECT_EQ(inline_svg_entries(cache), 2u);
  // Edited markup is decoded again under another key.
  {
    // The new height has as many digits as the old one, so the markup keeps its length and the key
    // has to differ through the content.
    svg_page p(
        "<p><svg id=s viewBox='0 0 24 12' width='0'><rect width='24' height='10'/></svg></p>",
        cache);
    kx_box *s = p.box("s");
    ASSERT_TRUE(s->media->image);
    EXPECT_NE(s->media->image, first);
    EXPECT_NE(key, s->media->image_url);
  }
  kx_image_cache_free(cache);
}

TEST(InlineSvg, UndecodableMarkupKeepsAttributeSize) {
  kx_image_cache *cache = kx_image_cache_new();
  // An attribute name XML does not allow: the markup serialises but does
  // not parse as SVG.
  svg_page p("<p><svg id=s width='30' height='0' 1a='b'><rect/></svg></p>", cache);
  kx_box *s = p.box("s");
  ASSERT_TRUE(s && s->media);
  EXPECT_EQ(s->media->image, nullptr);
  // The key is kept although there is no picture to go with it.
  EXPECT_NE(s->media->image_url, nullptr);
  kx_image_cache_free(cache);
}

TEST(InlineSvg, WithoutCacheNoPicture) {
  styled_doc d("<svg width='12' height='8'><rect/></svg>");
  // Relies on the pass having no image cache at this point. The size then comes from the
  // attributes alone and no media block is made.
  kx_box *b = build_inline_svg_box(test_pass(), d.el("svg"), d.style("svg"));
  EXPECT_DOUBLE_EQ(b->w, 12);
  EXPECT_DOUBLE_EQ(b->h, 8);
  EXPECT_EQ(b->media, nullptr);
  kx_box_free(b);
}

// Builds svgs numbered from "from" to from + count - 1. The number goes into both the id and the
// rect width, so no two have the same markup and each needs its own cache entry. For example,
// (5000, 1) gives s5000 with a rect 5001 wide.
std::string numbered_svgs(int from, int count) {
  std::string html = "<p>";
  for (int i = from; i < from + count; i++)
    html += "<svg id=s" + std::to_string(i) + " width='4' height='4'><rect width='" +
            std::to_string(i + 1) + "' height='1'/></svg>";
  return html + "</p>";
}

TEST(InlineSvg, EntriesStayBounded) {
  kx_image_cache *cache = kx_image_cache_new();
  // An svg edited in every pass: old pictures give way once the cache holds
  // the most it keeps.
  for (int i = 0; i < KX_INLINE_SVG_MAX + 40; i++) {
    // The page is destroyed at the end of each round, so its boxes no longer borrow entries when
    // the next round makes the cache drop old ones.
    svg_page p(numbered_svgs(i, 1).c_str(), cache);
    std::string id = "s";
    id += std::to_string(i);
    // The picture just inserted must survive the trimming that its own insertion sets off.
    ASSERT_TRUE(p.box(id.c_str())->media->image);
  }
  EXPECT_LE(inline_svg_entries(cache), (guint)KX_INLINE_SVG_MAX);
  // One page with more pictures than that keeps every picture it shows; the
  // entries borrowed by its boxes stay valid (ASan checks the reads).
  {
    // Ten more than the bound, so trimming to it during this layout would drop pictures that the
    // page still shows.
    int n = KX_INLINE_SVG_MAX + 10;
    svg_page p(numbered_svgs(1000, n).c_str(), cache);
    for (int i = 1000; i < 1000 + n; i++) {
      kx_box *b = p.box(("s" + std::to_string(i)).c_str());
      ASSERT_TRUE(b && b->media && b->media->image);
      EXPECT_EQ(b->media->image->loaded, 1);
      // The entry carries the key that its box holds, so the pointer still leads to the right
      // picture.
      EXPECT_STREQ(b->media->image->url, b->media->image_url);
    }
  }
  // The next page trims back to the bound when it inserts.
  { svg_page p(numbered_svgs(5000, 1).c_str(), cache); }
  EXPECT_LE(inline_svg_entries(cache), (guint)KX_INLINE_SVG_MAX);
  kx_image_cache_free(cache);
}

}  // namespace
