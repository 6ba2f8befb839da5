// Image, video and audio boxes: textures through object-fit, object-position,
// filters and image-rendering; the placeholder with alt text; video posters
// and play buttons; the audio bar.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "painted_page.h"
#include "render/paint_internal.h"

namespace {

const px_rgba kWhite = {255, 255, 255, 255};
const px_rgba kRed = {255, 0, 0, 255};
const px_rgba kBlue = {0, 0, 255, 255};

// Cairo's PNG writer may call this many times with successive pieces, so each one is appended to
// the std::string behind `closure`. Any status other than success would end the write early.
cairo_status_t append_bytes(void *closure, const unsigned char *data, unsigned int length) {
  ((std::string *)closure)->append((const char *)data, length);
  return CAIRO_STATUS_SUCCESS;
}

// A texture of w x h pixels whose colour (0xAARRGGBB, opaque) comes from fn.
kx_texture *make_texture(int w, int h, std::function<uint32_t(int, int)> fn) {
  // The pixels take a round trip: drawn into a cairo surface, written out as PNG and read back by
  // kx_image_decode_bytes, so the tests paint a decoded picture. ARGB32 holds premultiplied
  // colour, which is why fn's colours must be opaque. The result can be null, hence the ASSERT_NE
  // in the callers, and the caller drops its reference with kx_texture_unref.
  cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  unsigned char *data = cairo_image_surface_get_data(s);
  // Cairo chooses the row length, which may be more than w * 4 bytes, so rows are found by stride.
  int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) *(uint32_t *)(data + y * stride + x * 4) = fn(x, y);
  // Cairo has to be told of pixels written behind its back before it reads the surface again.
  cairo_surface_mark_dirty(s);
  std::string png;
  cairo_surface_write_to_png_stream(s, append_bytes, &png);
  cairo_surface_destroy(s);
  return kx_image_decode_bytes(png.data(), png.size(), nullptr, nullptr);
}

// Searches depth first in document order, through `b`, its later siblings and their descendants; a
// null `b` gives null. Only first_child and next_sibling are followed, so boxes held in a run's
// `atomics` would not be found; page() makes media elements display:block.
kx_box *first_box_of_kind(kx_box *b, kx_box_kind kind) {
  for (; b; b = b->next_sibling) {
    if (b->kind == kind) return b;
    if (kx_box *f = first_box_of_kind(b->first_child, kind)) return f;
  }
  return nullptr;
}

// The case's css comes after the base rules, so at equal specificity it wins over them.
std::string page(const std::string &css, const std::string &body) {
  return "<style>body{margin:0;background:#fff}img,video,audio{display:block}" + css +
         "</style>" + body;
}

// A page whose first image box shows `texture` (the test keeps its own
// reference).
struct image_page {
  kx_image_cache *cache = kx_image_cache_new();
  painted_page p;
  image_page(const std::string &css, const std::string &body, kx_texture *texture, int w = 300,
             int h = 200)
      : p(page(css, body), w, h) {
    // The constructor of `p` has already laid out and painted the page without the texture. The
    // picture is hung on the box afterwards and the page painted again, so the size of the image
    // has to come from the markup or style of the case.
    kx_box *img = first_box_of_kind(p.page.root, KX_BOX_IMAGE);
    // ASSERT_NE contains a return with a value type that a constructor cannot use, so the check is
    // an EXPECT followed by a return by hand.
    EXPECT_NE(img, nullptr);
    if (!img) return;
    if (!img->media) img->media = g_new0(kx_box_media, 1);
    // The added reference goes to the cache, so one texture can serve a whole table of pages while
    // the test still holds its own.
    img->media->image =
        kx_image_cache_insert_loaded(cache, "test:texture", kx_texture_ref(texture),
                                     kx_texture_get_width(texture), kx_texture_get_height(texture));
    p.repaint();
  }
  ~image_page() {
    // Runs before the cache, and with it the entry for this texture, is freed.
    paint_texture_copies_clear();
    kx_image_cache_free(cache);
  }
};

TEST(PaintImage, PlaceholderWithAltText) {
  painted_page p(page("", "<img alt='Hello there' width=100 height=50>"), 200, 100);
  // 0.92 * 255 is 234.6, so 235. At pixel 0 the 0.6 grey line (153) covers half of that fill: (235
  // + 153) / 2 = 194.
  EXPECT_TRUE(px_is(p, 2, 25, {235, 235, 235, 255}, 2)) << "0.92 grey fill";
  // The frame's line is centred on the box edge: half of it covers pixel 0.
  EXPECT_TRUE(px_is(p, 0, 25, {194, 194, 194, 255}, 3)) << "0.6 grey frame";
  // A tolerance of 30 takes in channels from 47 to 107: the 0.3 grey text and its darker edge
  // pixels, but neither the frame (194) nor the fill (235).
  px_bounds text = p.bounds_of({77, 77, 77, 255}, 30);
  EXPECT_NEAR(text.x, 4, 2) << "alt text 4 px from the left";
  EXPECT_NEAR(text.y + text.h / 2.0, 25, 4) << "centred vertically";

  painted_page narrow(page("", "<img alt='Hello there' width=20 height=50>"), 200, 100);
  // A width of 0 means that no pixel came near the text colour.
  EXPECT_EQ(narrow.bounds_of({77, 77, 77, 255}, 30).w, 0) << "too narrow for the alt text";
  EXPECT_TRUE(px_is(narrow, 10, 25, {235, 235, 235, 255}, 2));

  painted_page own(page("img{background:#00f}", "<img alt='Hello there' width=100 height=50>"),
                   200, 100);
  EXPECT_TRUE(px_is(own, 2, 2, kBlue)) << "its own background, no grey box";
  // Black with a tolerance of 100 accepts any dark text, while the blue background fails on its
  // blue channel of 255.
  EXPECT_GT(own.bounds_of({0, 0, 0, 255}, 100).w, 5) << "alt text still drawn";
}

// A square 100x100 picture goes into a 200x100 box. For `contain` the scale is min(200/100,
// 100/100) = 1, which leaves 100 px free across: the default 50% puts the picture at x = 50, 0% at
// 0 and 100% at 100, while a length such as 10px is used as it is. `cover` scales by 2 and must be
// cut to the box, so the red area is 200x100 and not 200x200.
TEST(PaintImage, ObjectFitAndPosition) {
  kx_texture *red = make_texture(100, 100, [](int, int) { return 0xFFFF0000u; });
  ASSERT_NE(red, nullptr);
  struct {
    const char *css;
    px_bounds want;
  } cases[] = {
      {"", {0, 0, 200, 100}},
      {"img{object-fit:fill}", {0, 0, 200, 100}},
      {"img{object-fit:contain}", {50, 0, 100, 100}},
      {"img{object-fit:contain;object-position:0% 50%}", {0, 0, 100, 100}},
      {"img{object-fit:contain;object-position:100% 0%}", {100, 0, 100, 100}},
      {"img{object-fit:contain;object-position:10px 0}", {10, 0, 100, 100}},
      {"img{object-fit:cover}", {0, 0, 200, 100}},
      {"img{object-fit:none}", {50, 0, 100, 100}},
      {"img{object-fit:scale-down}", {50, 0, 100, 100}},
  };
  for (const auto &c : cases) {
    image_page ip(c.css, "<img src=x.png width=200 height=100>", red);
    // The bounds of all red pixels check place, size and clipping at once, since a picture painted
    // outside its box would widen them.
    px_bounds b = ip.p.bounds_of(kRed, 10);
    EXPECT_TRUE(b.x == c.want.x && b.y == c.want.y && b.w == c.want.w && b.h == c.want.h)
        << c.css << ": " << b.x << "," << b.y << " " << b.w << "x" << b.h;
  }
  kx_texture_unref(red);
}

// The picture fills the content box: auto margins centre a block image (a
// start page's logo, rounded corners too), margins, borders and padding
// move it in, and object-fit works inside what is left.
TEST(PaintImage, PictureSitsInTheContentBox) {
  kx_texture *red = make_texture(100, 100, [](int, int) { return 0xFFFF0000u; });
  ASSERT_NE(red, nullptr);
  // The viewport is 300 px wide, so auto margins on both sides give (300 - 100) / 2 = 100 and a
  // single one gives 200. Margin, border and padding add up: 4 + 3 + 2 = 9. In the last case the
  // 50x50 picture has 50 px free, so x = 30 + 5 + 25 = 60. Rounded corners leave the bounds alone
  // because the straight part of each side still reaches the edge.
  struct {
    const char *css;
    px_bounds want;
  } cases[] = {
      {"img{display:block;margin:0 auto}", {100, 0, 100, 50}},
      {"img{display:block;margin:0 auto;border-radius:4px}", {100, 0, 100, 50}},
      {"img{display:block;margin-left:auto}", {200, 0, 100, 50}},
      {"img{margin:10px 0 0 20px}", {20, 10, 100, 50}},
      {"img{border:5px solid #00f;padding:7px}", {12, 12, 100, 50}},
      {"img{margin:4px;border:3px solid #00f;padding:2px;border-radius:8px}", {9, 9, 100, 50}},
      {"img{margin-left:30px;padding:5px;object-fit:contain}", {60, 5, 50, 50}},
  };
  for (const auto &c : cases) {
    image_page ip(c.css, "<img src=x.png style='width:100px;height:50px'>", red);
    px_bounds b = ip.p.bounds_of(kRed, 10);
    EXPECT_TRUE(b.x == c.want.x && b.y == c.want.y && b.w == c.want.w && b.h == c.want.h)
        << c.css << ": " << b.x << "," << b.y << " " << b.w << "x" << b.h;
  }
  kx_texture_unref(red);
  // The placeholder and the video's dark box start inside the border too.
  painted_page ph(page("img{margin:10px;border:2px solid #00f}", "<img width=60 height=40>"), 200,
                  100);
  // Margin 10 and border 2 put the content at x = 12. Pixel 14 is clear of the frame line on that
  // edge, and pixel 10 is the outer column of the border.
  EXPECT_TRUE(px_is(ph, 14, 30, {235, 235, 235, 255}, 2)) << "placeholder fill";
  EXPECT_TRUE(px_is(ph, 10, 30, kBlue, 2)) << "border stays the border";
  painted_page v(page("video{margin:10px 0 0 20px;padding:6px}", "<video width=100 height=60></video>"),
                 200, 120);
  // The video's padding starts at (20, 10) and its content at (26, 16), so the two points lie 2 px
  // on either side of the content corner.
  EXPECT_TRUE(px_is(v, 24, 14, kWhite, 2)) << "padding left unpainted";
  EXPECT_TRUE(px_is(v, 28, 18, {26, 26, 26, 255}, 2)) << "dark box in the content box";
}

TEST(PaintImage, Filters) {
  kx_texture *tex = make_texture(40, 40, [](int, int) { return 0xFFC83232u; });  // 200,50,50
  ASSERT_NE(tex, nullptr);
  // The grey is 0.2126 * 200 + 0.7152 * 50 + 0.0722 * 50 = 82, and half grayscale lies midway:
  // (200 + 82) / 2 = 141. Contrast stretches about the middle and clamps: (200 - 127.5) * 2 +
  // 127.5 = 272.5 becomes 255, and 50 falls below 0. The chained case shows the order: 200 is
  // halved to 100 and inverted to 155, where inverting first would give about 28.
  struct {
    const char *filter;
    px_rgba want;
  } cases[] = {
      {"none", {200, 50, 50, 255}},
      {"grayscale()", {200, 50, 50, 255}},     // no number: ignored
      {"opacity(50%)", {200, 50, 50, 255}},    // not a colour filter here
      {"grayscale(100%)", {82, 82, 82, 255}},  // luminance 0.3211
      {"grayscale(0.5)", {141, 66, 66, 255}},
      {"invert(1)", {55, 205, 205, 255}},
      {"brightness(50%)", {100, 25, 25, 255}},
      {"contrast(2)", {255, 0, 0, 255}},
      {"saturate(0)", {82, 82, 82, 255}},
      {"sepia(1)", {126, 113, 88, 255}},
      {"brightness(0.5) invert(1)", {155, 230, 230, 255}},  // in order
      {"INVERT(100%)", {55, 205, 205, 255}},
  };
  for (const auto &c : cases) {
    std::string css = std::string("img{filter:") + c.filter + "}";
    image_page ip(css, "<img src=x.png width=40 height=40>", tex, 60, 60);
    EXPECT_TRUE(px_is(ip.p, 20, 20, c.want, 2)) << c.filter;
  }
  kx_texture_unref(tex);
}

TEST(PaintImage, BlurAveragesNeighboursAndStaysBounded) {
  // Left half red, right half blue.
  kx_texture *tex = make_texture(40, 40, [](int x, int) { return x < 20 ? 0xFFFF0000u : 0xFF0000FFu; });
  ASSERT_NE(tex, nullptr);
  {
    image_page ip("img{filter:blur(4px)}", "<img src=x.png width=40 height=40>", tex, 60, 60);
    // A radius of 4 around x = 2 reaches only to x = 6, well short of the seam at 20.
    EXPECT_TRUE(px_is(ip.p, 2, 20, kRed, 2)) << "far from the edge";
    px_rgba mid = ip.p.at(20, 20);
    // The window around x = 20 runs from 16 to 24. Columns 16 to 19 are red, giving 255 * 4 / 9 =
    // 113, and the other five are blue, giving 142 less rounding.
    EXPECT_NEAR(mid.r, 113, 12) << px_text(mid);  // 4 of the 9 window pixels are red
    EXPECT_NEAR(mid.b, 141, 12) << px_text(mid);
  }
  {
    // A radius far beyond the image is clamped to its size: every pixel
    // ends near the average and nothing hangs.
    image_page ip("img{filter:blur(1000000px)}", "<img src=x.png width=40 height=40>", tex, 60,
                  60);
    px_rgba c = ip.p.at(20, 20);
    EXPECT_NEAR(c.r, c.b, 40) << px_text(c);
    EXPECT_EQ(ip.p.status, CAIRO_STATUS_SUCCESS);
  }
  kx_texture_unref(tex);
}

TEST(PaintImage, PixelatedScalingKeepsHardEdges) {
  kx_texture *tex = make_texture(2, 2, [](int x, int y) { return (x + y) % 2 ? 0xFF0000FFu : 0xFFFF0000u; });
  ASSERT_NE(tex, nullptr);
  image_page sharp("img{image-rendering:pixelated}", "<img src=x.png width=100 height=100>", tex,
                   120, 120);
  // Each texel covers 50x50 pixels, so the seam falls exactly between x = 49 and x = 50.
  EXPECT_TRUE(px_is(sharp.p, 49, 49, kRed, 1));
  EXPECT_TRUE(px_is(sharp.p, 50, 49, kBlue, 1));
  image_page smooth("", "<img src=x.png width=100 height=100>", tex, 120, 120);
  EXPECT_FALSE(px_near(smooth.p.at(49, 49), kRed, 20)) << "bilinear blends at the seam";
  // Both pages are still alive here; the references given to their caches remain after the test's
  // own is dropped.
  kx_texture_unref(tex);
}

TEST(PaintImage, ExtremeValuesKeepTheContextUsable) {
  kx_texture *tex = make_texture(4, 4, [](int, int) { return 0xFFFF0000u; });
  ASSERT_NE(tex, nullptr);
  const char *styles[] = {
      "img{object-fit:none;object-position:1e30px -1e30px}",
      "img{object-fit:contain;object-position:1e30% 50%}",
      "img{filter:blur(1e308px) grayscale(1e308) contrast(-1e308)}",
      "img{filter:brightness(1e30%) saturate(nan) (((( invert(}",
      "img{border-radius:1e30px;clip-path:circle(1e30px)}",
  };
  for (const char *css : styles) {
    image_page ip(css, "<img src=x.png width=40 height=40>", tex, 60, 60);
    // A cairo context keeps its first error and ignores later drawing, so one look at the status
    // after the paint covers every step of it. The pixels are not compared.
    EXPECT_EQ(ip.p.status, CAIRO_STATUS_SUCCESS) << css;
  }
  kx_texture_unref(tex);
}

TEST(PaintVideo, DarkBoxPlayButtonAndPoster) {
  painted_page p(page("", "<video width=320 height=180></video>"), 400, 200);
  kx_box *v = first_box_of_kind(p.page.root, KX_BOX_VIDEO);
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(px_is(p, 5, 5, {26, 26, 26, 255}, 2)) << "0.1 grey box";
  // The centre is (160, 90). This point is about 39 px away, inside the circle of radius 48 but
  // beside the triangle; the next one, 50 px away, is just outside.
  EXPECT_TRUE(px_is(p, 160 - 30, 90 + 25, {12, 12, 12, 255}, 3)) << "translucent black circle";
  EXPECT_TRUE(px_is(p, 160 + 50, 90, {26, 26, 26, 255}, 2)) << "radius 48";
  EXPECT_TRUE(px_is(p, 160, 90, {235, 235, 235, 255}, 4)) << "white triangle";

  painted_page small(page("", "<video width=100 height=24></video>"), 200, 40);
  // This is the centre of the box, where a play button would have left its triangle.
  EXPECT_TRUE(px_is(small, 50, 12, {26, 26, 26, 255}, 2)) << "no play button at 24 px";

  // A poster fills the box under the play button.
  kx_texture *poster = make_texture(32, 18, [](int, int) { return 0xFFFF0000u; });
  ASSERT_NE(poster, nullptr);
  // Paints over the finished page, on the same surface and with the same box. The opaque poster
  // hides the first play button, so what is measured next is the newly drawn one.
  cairo_t *cr = cairo_create(p.surface);
  paint_video_frame(NULL, cr, v, poster);
  EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
  cairo_destroy(cr);
  // The pixels are read from the surface's memory below, so pending drawing has to be written out
  // first.
  cairo_surface_flush(p.surface);
  EXPECT_TRUE(px_is(p, 5, 5, kRed));
  // The circle lets about 45% through: 255 * 0.45 = 115 here, as 26 * 0.45 gave 12 over the dark
  // box.
  EXPECT_TRUE(px_is(p, 160 - 30, 90 + 25, {115, 0, 0, 255}, 3));
  paint_texture_copies_clear();
  kx_texture_unref(poster);
}

TEST(PaintVideo, AudioBar) {
  struct {
    const char *hint;
    bool text;
  } cases[] = {{"125.4", true}, {"59.6", true}, {"", false}, {"-3", false}, {"abc", false}};
  for (const auto &c : cases) {
    std::string body = std::string("<audio src=a.mp3 controls data-durationhint='") + c.hint +
                       "' style='width:250px;height:32px'></audio>";
    painted_page p(page("", body), 300, 50);
    // Audio elements get the same box kind as video.
    kx_box *a = first_box_of_kind(p.page.root, KX_BOX_VIDEO);
    ASSERT_NE(a, nullptr) << body;
    EXPECT_TRUE(px_is(p, 100, 4, {245, 247, 250, 255}, 2)) << c.hint << ": bar background";
    EXPECT_TRUE(px_is(p, 13, 16 - 7, {51, 59, 66, 255}, 3)) << c.hint << ": play knob";
    EXPECT_TRUE(px_is(p, 13, 16, kWhite, 30)) << c.hint << ": play triangle";
    EXPECT_TRUE(px_is(p, 100, 16, {184, 189, 196, 255}, 3)) << c.hint << ": progress line";
    // The duration text sits at the right end.
    int dark = 0;
    // Counts text pixels by their dark red channel; the bar (245) and the progress line (184) both
    // stay above the limit of 120.
    for (int y = 8; y < 24; y++)
      for (int x = 200; x < 245; x++) dark += p.at(x, y).r < 120;
    EXPECT_EQ(dark > 5, c.text) << c.hint;
  }
}

// Seconds are rounded before they are split, so 59.6 becomes 60 and reads 1:00, not 0:60. Minutes
// run on past the hour (3600 is 60:00). Text after the number is ignored, as in ".4s", but a
// leading space, a negative number, nan and a value that overflows to infinity (1e400) are
// refused.
TEST(PaintVideo, AudioDurationText) {
  struct {
    const char *hint;
    const char *text;
  } cases[] = {{"125.4", "2:05"}, {"59.6", "1:00"}, {"0", "0:00"}, {"3600", "60:00"},
               {".4s", "0:00"},   {"7e1", "1:10"},  {"", nullptr},  {"-3", nullptr},
               {" 5", nullptr},   {"abc", nullptr}, {"nan", nullptr}, {"1e400", nullptr}};
  for (const auto &c : cases) {
    char buf[48];
    int ok = paint_audio_duration_text(c.hint, buf, sizeof buf);
    // The int is compared with a bool, so success has to be exactly 1.
    EXPECT_EQ(ok, c.text != nullptr) << c.hint;
    // The buffer is read only after a success that was expected; on a refusal its content means
    // nothing.
    if (ok && c.text) {
      EXPECT_STREQ(buf, c.text) << c.hint;
    }
  }
}

}  // namespace
