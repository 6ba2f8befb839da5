// The box layer: backgrounds (colour, image, gradients, clip, size,
// repeat), borders, outlines, box shadows and clip shapes, sampled as
// pixels of pages painted by the test walk; and the bounds that keep hostile
// lengths from reaching cairo.
#include <gtest/gtest.h>
#include <math.h>

#include <string>
#include <vector>

#include "paint_layers_walk.h"
#include "tests/support/style_env.h"

namespace {

// All five colours are opaque, and px_near compares alpha too, so a probe passes only where the
// painted pixel is itself opaque. WHITE doubles as the expected colour of places where nothing of
// the box should show.
const px_rgba WHITE = {255, 255, 255, 255};
const px_rgba RED = {255, 0, 0, 255};
const px_rgba LIME = {0, 255, 0, 255};
const px_rgba BLUE = {0, 0, 255, 255};
const px_rgba YELLOW = {255, 255, 0, 255};

// A page whose body has no margin, so boxes start at the origin.
std::string page_html(const std::string &css, const std::string &body) {
  // The case's CSS follows the body rule in the same sheet, so a case could still override the
  // margin. Without the zero margin every probe coordinate below would shift by the default body
  // margin.
  return "<style>body{margin:0}" + css + "</style>" + body;
}

// One page and the pixels to sample on it. An empty probe list is allowed: the page is still
// painted and its cairo status checked.
struct pixel_case {
  const char *name;
  std::string css;
  std::string body;
  std::vector<px_probe> probes;
  // Zero stands for the usual tolerance of 8, which run_cases fills in, so a case cannot ask for
  // an exact match this way. Gradient cases set their own value, because pixel centres fall
  // between the stop colours.
  int tolerance = 0;
};

// Paints each case on a fresh page, so no state carries over from one case to the next. Probes
// must lie inside 240 x 160. The checks are EXPECTs, so one wrong pixel does not hide the later
// ones, and the case name in the message tells which row failed.
void run_cases(const std::vector<pixel_case> &cases, kx_image_cache *images = nullptr) {
  for (const auto &c : cases) {
    layered_page p(page_html(c.css, c.body), 240, 160, images);
    EXPECT_EQ(p.status, CAIRO_STATUS_SUCCESS) << c.name;
    for (const auto &probe : c.probes)
      EXPECT_TRUE(lp_is(p, probe.x, probe.y, probe.want, c.tolerance ? c.tolerance : 8)) << c.name;
  }
}

// Most probes come in pairs just inside and just outside an expected edge. With a 10px border and
// 60 x 40 content, the padding box covers x 10 to 70 and y 10 to 50, so 11,11 and 69,49 are red
// while 5,5 and 75,30 are white. With a 5px border and 10px padding the content box starts at 15,
// hence white at 12 and red at 16.
TEST(PaintBox, Backgrounds) {
  // The pill case starts from radii of 50 that do not fit a height of 40 and shrink to 20, so 1,1
  // is cut away while 3,20 stays red. The repeating linear gradient has a period of 20px: row 25
  // is 5px into the second period and red, and row 95 is 15px into the fifth and blue. In the
  // repeating conic, 60,5 lies about 12.5 degrees clockwise from the top, within the first red
  // eighth of the turn.
  std::vector<pixel_case> cases = {
      {"colour fills the border box",
       "div{width:100px;height:50px;background:#ff0000}",
       "<div></div>",
       {{1, 1, RED}, {98, 48, RED}, {101, 25, WHITE}, {50, 51, WHITE}}},
      {"padding-box leaves the border area",
       "div{width:60px;height:40px;border:10px solid transparent;background:red;"
       "background-clip:padding-box}",
       "<div></div>",
       {{5, 5, WHITE}, {11, 11, RED}, {69, 49, RED}, {75, 30, WHITE}}},
      {"content-box leaves the padding too",
       "div{width:60px;height:40px;padding:10px;border:5px solid transparent;"
       "background:red;background-clip:content-box}",
       "<div></div>",
       {{12, 12, WHITE}, {16, 16, RED}, {74, 54, RED}, {77, 30, WHITE}}},
      {"radius 50% is 50 px, clamped to a pill",
       "div{width:100px;height:40px;background:red;border-radius:50%}",
       "<div></div>",
       {{1, 1, WHITE}, {3, 20, RED}, {50, 1, RED}, {98, 38, WHITE}, {96, 20, RED}}},
      {"a mask image suppresses the colour",
       "div{width:100px;height:50px;background-color:red;mask-image:url(m.png)}",
       "<div></div>",
       {{50, 25, WHITE}}},
      {"linear default angle runs top to bottom",
       "div{width:100px;height:100px;background:linear-gradient(red,blue)}",
       "<div></div>",
       {{50, 0, {252, 0, 3, 255}}, {50, 99, {3, 0, 252, 255}}, {50, 50, {128, 0, 128, 255}}},
       6},
      {"linear 90deg runs left to right",
       "div{width:100px;height:50px;background:linear-gradient(90deg,red,blue)}",
       "<div></div>",
       {{0, 25, {252, 0, 3, 255}}, {99, 25, {3, 0, 252, 255}}},
       6},
      {"linear 45deg runs from bottom left to top right",
       "div{width:100px;height:100px;background:linear-gradient(45deg,red,blue)}",
       "<div></div>",
       {{1, 98, RED}, {98, 1, BLUE}, {98, 98, {128, 0, 128, 255}}},
       10},
      {"px stops",
       "div{width:100px;height:100px;background:linear-gradient(red 20px,blue 20px)}",
       "<div></div>",
       {{50, 18, RED}, {50, 22, BLUE}}},
      {"repeating linear repeats its last stop's length",
       "div{width:100px;height:100px;"
       "background:repeating-linear-gradient(red 0px,red 10px,blue 10px,blue 20px)}",
       "<div></div>",
       {{50, 5, RED}, {50, 15, BLUE}, {50, 25, RED}, {50, 95, BLUE}}},
      {"radial centre and corners",
       "div{width:100px;height:100px;background:radial-gradient(red,blue)}",
       "<div></div>",
       {{50, 50, RED}, {0, 0, {3, 0, 252, 255}}, {99, 99, {3, 0, 252, 255}}},
       6},
      {"radial at a position",
       "div{width:100px;height:100px;background:radial-gradient(at left top,red,blue)}",
       "<div></div>",
       {{0, 0, RED}, {99, 99, {3, 0, 252, 255}}},
       6},
      {"conic starts at the top and runs clockwise",
       "div{width:100px;height:100px;background:conic-gradient(red 0%,red 25%,lime 25%,"
       "lime 50%,blue 50%,blue 100%)}",
       "<div></div>",
       {{75, 25, RED}, {75, 75, LIME}, {25, 75, BLUE}, {25, 25, BLUE}}},
      {"conic blends between stops",
       "div{width:100px;height:100px;background:conic-gradient(red,blue)}",
       "<div></div>",
       {{52, 2, RED}, {47, 2, BLUE}, {50, 98, {128, 0, 128, 255}}},
       12},
      {"conic start angle turns the start clockwise",
       "div{width:100px;height:100px;background:conic-gradient(from 90deg,red 0%,red 25%,"
       "lime 25%,lime 50%,blue 50%,blue 100%)}",
       "<div></div>",
       {{75, 75, RED}, {25, 75, LIME}, {25, 25, BLUE}, {75, 25, BLUE}}},
      {"repeating conic",
       "div{width:100px;height:100px;background:repeating-conic-gradient(red 0%,red 12.5%,"
       "lime 12.5%,lime 25%)}",
       "<div></div>",
       {{60, 5, RED}, {95, 40, LIME}, {95, 60, RED}, {60, 95, LIME}}},
      {"translucent conic: no seams, no overlaps",
       "div{width:100px;height:100px;"
       "background:conic-gradient(rgba(255,0,0,0.5),rgba(255,0,0,0.5))}",
       "<div></div>",
       {{50, 2, {255, 127, 127, 255}},
        {75, 25, {255, 127, 127, 255}},
        {52, 52, {255, 127, 127, 255}},
        {10, 60, {255, 127, 127, 255}}},
       2},
      {"conic is clipped to the radii",
       "div{width:100px;height:100px;border-radius:50px;background:conic-gradient(red 0%,"
       "red 25%,lime 25%,lime 50%,blue 50%,blue 100%)}",
       "<div></div>",
       {{2, 2, WHITE}, {97, 97, WHITE}, {75, 25, RED}}},
  };
  run_cases(cases);

  // Every pixel of a translucent conic gradient gets exactly one wedge.
  layered_page p(page_html("div{width:100px;height:100px;"
                           "background:conic-gradient(rgba(0,0,255,0.5),rgba(0,0,255,0.5))}",
                           "<div></div>"));
  // Counts mismatches and checks once, so a broken gradient gives one failure instead of
  // thousands. Half-transparent blue over white gives 127 in red and green. A second wedge over
  // the same pixel would give about 63, and two antialiased edges each covering half of it about
  // 143, so a tolerance of 1 catches both overlaps and seams.
  int off = 0;
  for (int y = 0; y < 100; y++)
    for (int x = 0; x < 100; x++) off += !px_near(p.at(x, y), {127, 127, 255, 255}, 1);
  EXPECT_EQ(off, 0);
}

// A 10 x 10 picture, its left half lime and its right half blue, as PNG.
cairo_status_t append_png(void *closure, const unsigned char *data, unsigned int length) {
  ((std::string *)closure)->append((const char *)data, length);
  // Cairo calls this repeatedly with pieces of the file. Any other status would stop the writing
  // and become the result of the write call.
  return CAIRO_STATUS_SUCCESS;
}

// The two rectangles meet at x 5, on a pixel boundary, so no column mixes the colours and tests
// can look for pure lime and pure blue. The result is binary and may contain zero bytes, so
// callers pass data() together with size() and never treat it as a C string.
std::string two_tone_png() {
  cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 10, 10);
  cairo_t *cr = cairo_create(s);
  cairo_set_source_rgb(cr, 0, 1, 0);
  cairo_rectangle(cr, 0, 0, 5, 10);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0, 0, 1);
  cairo_rectangle(cr, 5, 0, 5, 10);
  cairo_fill(cr);
  cairo_destroy(cr);
  std::string out;
  cairo_surface_write_to_png_stream(s, append_png, &out);
  cairo_surface_destroy(s);
  return out;
}

// Runs in two stages: first it checks that layout finds the picture in the cache and hangs it on
// the box, then it paints pages that use the same cache. The picture must be inserted before any
// layout that should show it.
TEST(PaintBox, BackgroundImages) {
  kx_image_cache *images = kx_image_cache_new();
  std::string png = two_tone_png();
  int32_t w = 0, h = 0;
  kx_texture *t = kx_image_decode_bytes(png.data(), png.size(), &w, &h);
  ASSERT_NE(t, nullptr);
  // The picture as a data: URL, stored decoded under that URL (the cache
  // holds what its owner inserted; layout only peeks).
  gchar *b64 = g_base64_encode((const guchar *)png.data(), png.size());
  // This exact string is the cache key as well as the text inside url(), so the insertion, the
  // style sheet and the later peek must all use it unchanged.
  std::string url = std::string("data:image/png;base64,") + b64;
  g_free(b64);
  ASSERT_NE(kx_image_cache_insert_loaded(images, url.c_str(), t, w, h), nullptr);
  {
    // The layout fills the box's background image from the cache.
    laid_out_page probe(page_html("div{width:10px;height:10px;background-image:url(" + url + ")}",
                                  "<div id=d></div>"));
    // The constructor was given no cache, so its boxes and styles are dropped and built again once
    // input.images is set. Both probe.root and probe.styles are replaced, which makes box pointers
    // taken before this point invalid; d is therefore looked up afterwards.
    kx_box_free(probe.root);
    g_hash_table_destroy(probe.styles);
    probe.input.images = images;
    probe.styles = kx_render_relayout(&probe.input, &probe.root);
    kx_box *d = probe.box("d");
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->media, nullptr);
    // Compares pointers, not pixels: the box must refer to the very entry the cache holds for this
    // URL.
    EXPECT_EQ(d->media->bg_image, kx_image_cache_peek(images, url.c_str()));
  }
  // The rule is left open on purpose. The css helper below appends the declarations of a case and
  // adds the closing brace, so an empty argument still gives a complete rule.
  std::string box = "div{width:200px;height:100px;background-image:url(" + url + ");";
  auto css = [&](const char *more) { return box + more + "}"; };
  // The picture is 10 x 10 and the box 200 x 100. Tiling puts x 197 at 7 within its tile, so it is
  // blue. Contain scales by 10 to 100 x 100, and position 100% moves that to x 100, with the
  // colours meeting at 150: 125 is lime, 175 blue and 95 white. Cover scales by 20 to 200 x 200,
  // with the colours meeting at x 100 and the lower half cut off by the box.
  std::vector<pixel_case> cases = {
      {"repeats both ways by default",
       css(""),
       "<div></div>",
       {{2, 2, LIME}, {7, 2, BLUE}, {12, 92, LIME}, {197, 97, BLUE}}},
      {"no-repeat draws one tile",
       css("background-repeat:no-repeat"),
       "<div></div>",
       {{2, 2, LIME}, {7, 7, BLUE}, {12, 2, WHITE}, {2, 12, WHITE}}},
      {"repeat-x draws one row",
       css("background-repeat:repeat-x"),
       "<div></div>",
       {{192, 2, LIME}, {197, 8, BLUE}, {2, 12, WHITE}}},
      {"repeat-y draws one column",
       css("background-repeat:repeat-y"),
       "<div></div>",
       {{2, 92, LIME}, {7, 97, BLUE}, {12, 2, WHITE}}},
      {"contain scales to the box height; position 100% puts it at the right",
       css("background-repeat:no-repeat;background-size:contain;background-position-x:100%"),
       "<div></div>",
       {{95, 50, WHITE}, {125, 50, LIME}, {175, 50, BLUE}, {175, 90, BLUE}}},
      {"cover scales to the box width",
       css("background-repeat:no-repeat;background-size:cover"),
       "<div></div>",
       {{60, 95, LIME}, {140, 50, BLUE}, {160, 95, BLUE}}},
      {"one length keeps the aspect ratio",
       css("background-repeat:no-repeat;background-size:20px"),
       "<div></div>",
       {{8, 18, LIME}, {12, 18, BLUE}, {22, 5, WHITE}, {5, 22, WHITE}}},
      {"auto width follows the height",
       css("background-repeat:no-repeat;background-size:auto 40px"),
       "<div></div>",
       {{10, 30, LIME}, {30, 30, BLUE}, {42, 5, WHITE}, {10, 42, WHITE}}},
      {"two lengths",
       css("background-repeat:no-repeat;background-size:40px 20px"),
       "<div></div>",
       {{10, 15, LIME}, {30, 15, BLUE}, {5, 22, WHITE}, {42, 5, WHITE}}},
      {"px position",
       css("background-repeat:no-repeat;background-position:30px 20px"),
       "<div></div>",
       {{28, 22, WHITE}, {32, 22, LIME}, {37, 28, BLUE}, {32, 31, WHITE}}},
      {"clipped to the radii",
       css("border-radius:30px"),
       "<div></div>",
       {{1, 1, WHITE}, {30, 2, LIME}}},
  };
  run_cases(cases, images);
  kx_image_cache_free(images);
}

// url() in generated content draws its image where it stands in the line,
// through the image cache as an img would; one the cache cannot give draws
// nothing. Neither draws the URL as text.
TEST(PaintBox, GeneratedContentImages) {
  // The cache is filled the same way as in BackgroundImages, but here the picture is reached
  // through the content property of a ::before box rather than through a background.
  kx_image_cache *images = kx_image_cache_new();
  std::string png = two_tone_png();
  int32_t w = 0, h = 0;
  kx_texture *t = kx_image_decode_bytes(png.data(), png.size(), &w, &h);
  ASSERT_NE(t, nullptr);
  gchar *b64 = g_base64_encode((const guchar *)png.data(), png.size());
  std::string url = std::string("data:image/png;base64,") + b64;
  g_free(b64);
  ASSERT_NE(kx_image_cache_insert_loaded(images, url.c_str(), t, w, h), nullptr);
  // The text colour is red, which the picture does not contain, so a URL drawn as text would show
  // up as red pixels.
  const std::string css = "p{margin:0;color:red;font:16px/20px sans-serif}";
  layered_page shown(page_html(css + "p::before{content:url(" + url + ")}", "<p></p>"), 240, 160,
                     images);
  // Tolerance 0 works because the picture is expected unscaled and on whole pixels: lime covers x
  // 0 to 4 and blue x 5 to 9. The vertical place within the line is not fixed here; the two halves
  // only have to start on the same row.
  px_bounds lime = shown.bounds_of(LIME, 0), blue = shown.bounds_of(BLUE, 0);
  EXPECT_TRUE(lime.x == 0 && lime.w == 5 && lime.h == 10) << bounds_text(lime);
  EXPECT_TRUE(blue.x == 5 && blue.w == 5 && blue.y == lime.y) << bounds_text(blue);
  // The wide tolerance of 60 also catches glyph pixels that antialiasing has blended a little with
  // white. A width of 0 means that no such pixel exists anywhere on the page.
  EXPECT_EQ(shown.bounds_of(RED, 60).w, 0);
  // Nothing was inserted under none.png, so this page takes the path where the cache has no image
  // to give.
  layered_page missing(page_html(css + "p::before{content:url(none.png)}", "<p></p>"), 240, 160,
                       images);
  EXPECT_EQ(missing.bounds_of(RED, 60).w, 0);
  kx_image_cache_free(images);
}

// Three groups of checks: the table of simple boxes, then two collapsed tables whose probe
// positions are read from the laid-out cells, since collapsing decides where the cell edges end
// up.
TEST(PaintBox, Borders) {
  // The dashed 4px line starts at x 10 with 12px on and 8px off: red to 22, white to 30, then red
  // again, which the probes at 20, 24, 28 and 32 check. Dotted uses 4px on and 4px off, so 16
  // falls in the first gap. The 3px outline with offset 2 around a box at x 20 covers 15 to 18, so
  // 14 and 18 stay white.
  std::vector<pixel_case> cases = {
      // Lines run inside the border box along its outer edge.
      {"thin lines sit on pixel centres",
       "div{margin-left:10px;width:50px;height:30px;"
       "border-left:1px solid blue}",
       "<div></div>",
       {{10, 15, BLUE}, {9, 15, WHITE}, {11, 15, WHITE}}},
      {"solid sides in their own colours",
       "div{width:50px;height:30px;margin:10px;border:6px solid;border-color:red lime blue yellow}",
       "<div></div>",
       {{40, 11, RED}, {71, 30, LIME}, {40, 51, BLUE}, {11, 30, YELLOW}, {40, 30, WHITE}}},
      {"the colour falls back to color",
       "div{width:50px;height:30px;margin:10px;"
       "border:4px solid;color:blue}",
       "<div></div>",
       {{40, 11, BLUE}}},
      {"dashed top: three widths on, two off",
       "div{width:100px;height:30px;margin:10px;border-top:4px dashed red}",
       "<div></div>",
       {{12, 10, RED}, {20, 10, RED}, {24, 10, WHITE}, {28, 10, WHITE}, {32, 10, RED}}},
      {"dotted top: one width on, one off",
       "div{width:100px;height:30px;margin:10px;border-top:4px dotted red}",
       "<div></div>",
       {{12, 10, RED}, {16, 10, WHITE}, {20, 10, RED}}},
      {"none and hidden draw nothing",
       "#a{width:50px;height:20px;margin:10px;border:4px none red}"
       "#b{width:50px;height:20px;margin:10px;border:4px hidden red}",
       "<div id=a></div><div id=b></div>",
       {{10, 10, WHITE}, {30, 10, WHITE}, {10, 48, WHITE}}},
      {"uniform rounded border is one stroke inside the box",
       "div{width:60px;height:40px;margin:10px;border:2px solid red;border-radius:8px}",
       "<div></div>",
       {{10, 10, WHITE}, {40, 10, RED}, {40, 11, RED}, {40, 9, WHITE}, {10, 30, RED}}},
      {"one different side gives four straight lines",
       "div{width:60px;height:40px;margin:10px;border:2px solid red;border-left-color:blue;"
       "border-radius:8px}",
       "<div></div>",
       {{10, 30, BLUE}, {11, 30, BLUE}, {12, 30, WHITE}, {40, 9, WHITE}, {40, 10, RED},
        {40, 11, RED}, {40, 12, WHITE}}},
      {"wide sides stay inside the border box",
       "div{width:40px;height:30px;margin:10px;border:10px solid red}",
       "<div></div>",
       {{9, 30, WHITE}, {10, 30, RED}, {19, 30, RED}, {20, 30, WHITE}, {69, 30, RED},
        {70, 30, WHITE}, {40, 9, WHITE}, {40, 59, RED}, {40, 60, WHITE}, {10, 10, RED}}},
      {"outline outside the offset",
       "div{width:50px;height:30px;margin:20px;outline:3px solid lime;outline-offset:2px}",
       "<div></div>",
       {{15, 35, LIME}, {17, 35, LIME}, {14, 35, WHITE}, {18, 35, WHITE}, {45, 16, LIME}}},
      {"collapsed table cells draw their own borders",
       "table{border-collapse:collapse;border-spacing:0}td{width:30px;height:20px;padding:0;"
       "border:2px solid blue}",
       "<table><tr><td id=c></td><td></td></tr></table>",
       {}},
  };
  // The last case has no probes, so this call checks only its status. It has to stay last, because
  // the code below takes its CSS and body through cases.back().
  run_cases(cases);
  // The cell case: find the cell's border box and sample its left edge.
  layered_page p(page_html(cases.back().css, cases.back().body), 240, 160);
  kx_box *cell = p.page.box("c");
  ASSERT_NE(cell, nullptr);
  // The box position is that of the margin box, so the left margin, index 3, is added to reach the
  // border edge, and the top margin, index 0, likewise for y. The floor picks the pixel that
  // contains the edge when the position is fractional. Ten pixels further down keeps the sample
  // away from the cell's top border.
  int x = (int)floor(cell->x + cell->margin[3]);
  int y = (int)(cell->y + cell->margin[0] + 10);
  EXPECT_TRUE(lp_is(p, x, y, BLUE)) << "cell border box at " << x;

  // 1 px collapsed borders are one crisp pixel on every grid line, the
  // outer ones included, not two faint half lines.
  layered_page g(page_html("table{border-collapse:collapse;border-spacing:0}"
                           "td{width:30px;height:20px;padding:0;border:1px solid blue}",
                           "<table><tr><td id=a></td><td id=b></td></tr></table>"),
                 240, 160);
  kx_box *a = g.page.box("a"), *b = g.page.box("b");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  int mid_y = (int)(a->y + a->margin[0] + 10);
  // The left border edge of the second cell is the line both cells share, so sampling there tests
  // a border that two cells compete for, while outer tests one that a single cell owns.
  int shared = (int)floor(b->x + b->margin[3]);
  int outer = (int)floor(a->x + a->margin[3]);
  EXPECT_TRUE(lp_is(g, shared, mid_y, BLUE)) << "shared grid line at " << shared;
  EXPECT_TRUE(lp_is(g, outer, mid_y, BLUE)) << "outer grid line at " << outer;
  // Two pixels to the right is already past a 1px line, so a line painted too wide or blurred into
  // the cell fails here.
  EXPECT_TRUE(lp_is(g, shared + 2, mid_y, WHITE)) << "inside the second cell";
}

// The distinct colours along a row from x0 to x1 (exclusive), in order.
std::vector<px_rgba> levels_along(const layered_page &p, int y, int x0, int x1) {
  // Each pixel is compared with the last colour kept, not with all of them, so a colour that comes
  // back after another one is listed again. Equality is exact. Equal ends give an empty list, and
  // x1 below x0 walks leftwards.
  std::vector<px_rgba> out;
  for (int x = x0; x != x1; x += x1 > x0 ? 1 : -1) {
    px_rgba c = p.at(x, y);
    if (out.empty() || !px_near(out.back(), c, 0)) out.push_back(c);
  }
  return out;
}

// The boxes in the table cover x 20 to 80 and y 20 to 60. A spread of 4 therefore reaches x 16,
// leaving 15 white. A 6px offset moves the shadow to 26 to 86 by 26 to 66, so 83,64 is red, while
// 78,58 still belongs to the box and stays white.
TEST(PaintBox, Shadows) {
  // An inset line of 4px centred on the edge at x 20 shows only its inner half, x 20 and 21, so 23
  // is white. Offset by 5, it is centred on 25. In the last case a 2px left border covers exactly
  // those two visible columns, so they are red and column 22 already shows the lime background.
  std::vector<pixel_case> cases = {
      {"spread ring around the box, the box untouched",
       "div{width:60px;height:40px;margin:20px;box-shadow:0 0 0 4px red}",
       "<div></div>",
       {{17, 40, RED}, {16, 40, RED}, {15, 40, WHITE}, {21, 40, WHITE}, {50, 62, RED}}},
      {"offset hard shadow leaves the box's own area unpainted",
       "div{width:60px;height:40px;margin:20px;box-shadow:6px 6px 0.9px red}",
       "<div></div>",
       {{83, 64, RED}, {30, 30, WHITE}, {78, 58, WHITE}, {22, 64, WHITE}}},
      {"the last shadow is painted first",
       "div{width:60px;height:40px;margin:20px;box-shadow:0 0 0 4px lime,0 0 0 8px red}",
       "<div></div>",
       {{17, 40, LIME}, {13, 40, RED}}},
      {"inset without blur: a 4 px line centred on the edge, inside only",
       "div{width:60px;height:40px;margin:20px;background:white;box-shadow:inset 0 0 0 blue}",
       "<div></div>",
       {{21, 40, BLUE}, {19, 40, WHITE}, {23, 40, WHITE}}},
      {"inset offset moves the line",
       "div{width:60px;height:40px;margin:20px;box-shadow:inset 5px 0 0 blue}",
       "<div></div>",
       {{21, 40, WHITE}, {25, 40, BLUE}, {79, 40, WHITE}}},
      {"inset is painted over the background, under the border",
       "div{width:60px;height:40px;margin:20px;background:lime;border-left:2px solid red;"
       "box-shadow:inset 0 0 0 blue}",
       "<div></div>",
       {{20, 40, RED}, {21, 40, RED}, {22, 40, LIME}, {50, 40, LIME}}},
  };
  run_cases(cases);

  // Blurred outer shadows are rings growing by blur / n, n = min(blur, 12),
  // each fainter outwards; the outermost has alpha 0.
  struct {
    const char *blur;
    // With 6px there are 6 rings of 1px, the outermost invisible: 5 shades of red plus white make
    // 6. With 24px the count is capped at 12 rings of 2px each, so 12 levels. With 0.9px nothing
    // sticks out from under the box, which leaves white alone.
    size_t levels;  // distinct colours from the edge outwards, white included
  } rings[] = {{"6px", 6}, {"12px", 12}, {"24px", 12}, {"0.9px", 1}};
  for (const auto &r : rings) {
    layered_page p(page_html(std::string("div{width:40px;height:40px;margin:60px;"
                                         "background:white;box-shadow:0 0 ") +
                                 r.blur + " red}",
                             "<div></div>"),
                   240, 200);
    EXPECT_EQ(p.status, CAIRO_STATUS_SUCCESS);
    // The box covers 60 to 100 both ways, so row 80 is its middle, away from the corners, and x
    // 100 is the first pixel outside its right edge. Walking 40px passes beyond the largest blur
    // of 24.
    std::vector<px_rgba> levels = levels_along(p, 80, 100, 140);
    EXPECT_EQ(levels.size(), r.levels) << r.blur;
    // Red over white keeps the red channel at 255 and lowers green, so a rising green value means
    // less shadow. The loop does not run for the 0.9px case, which has a single level.
    for (size_t i = 1; i < levels.size(); i++)
      EXPECT_GT(levels[i].g, levels[i - 1].g) << r.blur << " gets fainter outwards";
    EXPECT_TRUE(px_near(levels.back(), WHITE, 0)) << r.blur;
  }
}

// Shapes are probed on both sides of their outline on a 200 x 100 box, whose centre is 100,50.
// After the table, the clip function is called directly to check its return value and the clip it
// leaves on the context.
TEST(PaintBox, ClipShapes) {
  const char *box = "div{width:200px;height:100px;background:red;clip-path:";
  auto css = [&](const char *shape) { return std::string(box) + shape + "}"; };
  // For circle(50%) the colour changes between x 123 and 127, a radius of 25: half of the 50 that
  // circle() without arguments uses. inset(20%) takes 20px on the sides as well, 20% of the height
  // of 100. The triangle contains points where x/200 + y/100 is below 1: 180,5 gives 0.95 and is
  // red, 100,60 gives 1.1 and is white. The bordered box spans 20 to 120, so inset(5px) leaves 25
  // to 115.
  std::vector<pixel_case> cases = {
      {"circle(50%) of the shorter side",
       css("circle(50%)"),
       "<div></div>",
       {{100, 50, RED}, {123, 50, RED}, {127, 50, WHITE}, {100, 22, WHITE}, {5, 5, WHITE}}},
      {"circle with a length",
       css("circle(40px)"),
       "<div></div>",
       {{138, 50, RED}, {142, 50, WHITE}}},
      {"circle without arguments",
       css("circle()"),
       "<div></div>",
       {{100, 2, RED}, {100, 50, RED}, {149, 50, RED}, {152, 50, WHITE}}},
      {"ellipse inscribed",
       css("ellipse(10px 10px)"),
       "<div></div>",
       {{100, 2, RED}, {2, 50, RED}, {5, 5, WHITE}, {195, 95, WHITE}}},
      {"inset by a length",
       css("inset(10px)"),
       "<div></div>",
       {{5, 50, WHITE}, {12, 50, RED}, {188, 88, RED}, {192, 50, WHITE}, {100, 95, WHITE}}},
      {"inset by a percentage of the shorter side",
       css("inset(20%)"),
       "<div></div>",
       {{18, 50, WHITE}, {22, 50, RED}, {100, 18, WHITE}}},
      {"polygon triangle",
       css("polygon(0 0, 100% 0, 0 100%)"),
       "<div></div>",
       {{20, 20, RED}, {180, 5, RED}, {180, 80, WHITE}, {5, 95, RED}, {100, 60, WHITE}}},
      {"polygon pieces that are not points are skipped",
       css("polygon(evenodd, 0 0, 100px 0, 100px 100px)"),
       "<div></div>",
       {{95, 10, RED}, {10, 90, WHITE}, {150, 10, WHITE}}},
      {"an unknown shape clips nothing",
       css("url(#c)"),
       "<div></div>",
       {{2, 2, RED}, {197, 97, RED}}},
      {"shapes are laid on the border box",
       "div{width:60px;height:60px;margin:20px;border:10px solid red;padding:10px;"
       "background:red;clip-path:inset(5px)}",
       "<div></div>",
       {{22, 50, WHITE}, {26, 50, RED}, {113, 50, RED}, {116, 50, WHITE}, {60, 22, WHITE},
        {60, 26, RED}}},
      {"the clip covers the children",
       "#o{width:200px;height:100px;clip-path:inset(10px)}#i{height:100px;background:blue}",
       "<div id=o><div id=i></div></div>",
       {{5, 50, WHITE}, {12, 50, BLUE}}},
  };
  run_cases(cases);

  // The radii alone clip too.
  layered_page p(page_html("div{width:100px;height:60px;border-radius:20px}", "<div id=d></div>"));
  kx_box *d = p.page.box("d");
  ASSERT_NE(d, nullptr);
  cairo_t *cr = cairo_create(p.surface);
  cairo_save(cr);
  // A result of 1 says that a clip was set on the context. It stays in force until the restore
  // below, so callers need their own save around this call.
  EXPECT_EQ(apply_box_content_clip(cr, d), 1);
  cairo_set_source_rgb(cr, 1, 0, 0);
  // Floods everything the clip lets through, so the red area afterwards is the clip shape itself.
  cairo_paint(cr);
  cairo_restore(cr);
  EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
  cairo_destroy(cr);
  // The probes read the pixels of the surface, so drawing done after the page was painted has to
  // be flushed first.
  cairo_surface_flush(p.surface);
  EXPECT_TRUE(lp_is(p, 1, 1, WHITE));
  EXPECT_TRUE(lp_is(p, 50, 30, RED));
  EXPECT_TRUE(lp_is(p, 150, 30, WHITE));
  // A null context, and a box with neither radii nor a clip shape, both report 0, meaning that no
  // clip was set.
  EXPECT_EQ(apply_box_content_clip(nullptr, d), 0);
  layered_page plain(page_html("div{width:100px;height:60px}", "<div id=d></div>"));
  cairo_t *cr2 = cairo_create(plain.surface);
  EXPECT_EQ(apply_box_content_clip(cr2, plain.page.box("d")), 0);
  cairo_destroy(cr2);
}

TEST(PaintBox, ShapeHelpers) {
  // Radii: the corner longhands win over the shorthand; unset gives 0.
  kx_style st = {};
  double r[4];
  // A null style still writes all four radii, so callers need not clear the array beforehand.
  style_border_radii(nullptr, r);
  EXPECT_EQ(r[0] + r[1] + r[2] + r[3], 0);
  st.values[KX_PROP_BORDER_RADIUS] = kx_css_value_new_length(6, KX_UNIT_PX);
  st.values[KX_PROP_BORDER_BOTTOM_LEFT_RADIUS] = kx_css_value_new_length(50, KX_UNIT_PCT);
  st.values[KX_PROP_BORDER_TOP_RIGHT_RADIUS] = kx_css_value_new_length(-3, KX_UNIT_PX);
  // The order is top left, top right, bottom right, bottom left. The negative top right longhand
  // becomes 0 rather than falling back to the shorthand's 6, and the 50% keeps its bare number,
  // 50. Top left and bottom right have no longhand and take the 6.
  style_border_radii(&st, r);
  EXPECT_EQ(r[0], 6);
  EXPECT_EQ(r[1], 0);
  EXPECT_EQ(r[2], 6);
  EXPECT_EQ(r[3], 50);
  // The loop variable is a reference to the slot, so setting it to null clears the style's own
  // pointer and leaves no freed value behind in st.
  for (kx_css_value *&v : st.values) kx_css_value_free(v), v = nullptr;

  // Background lengths.
  style_env_scope page;
  // Expected results for the test environment: 2em gives 32 and 1.5rem gives 24, from a font size
  // of 16. A viewport of 1000 x 800 makes 10vw 100 and 10vh 80, with vmin following the smaller
  // and vmax the larger. Percentages use the basis, so 50 of 300 is 150. The number and cqw rows
  // return their value as it is, NaN gives 0, and infinity is cut to KX_LAYOUT_MAX_PX.
  struct {
    kx_css_unit unit;
    double value, basis, px;
  } sizes[] = {
      {KX_UNIT_PX, 12, 500, 12}, {KX_UNIT_EM, 2, 500, 32},
      {KX_UNIT_REM, 1.5, 0, 24}, {KX_UNIT_PCT, 50, 300, 150},
      {KX_UNIT_VW, 10, 0, 100},  {KX_UNIT_VH, 10, 0, 80},
      {KX_UNIT_VMIN, 10, 0, 80}, {KX_UNIT_VMAX, 10, 0, 100},
      {KX_UNIT_NUMBER, 7, 0, 7}, {KX_UNIT_CQW, 7, 0, 7},
      {KX_UNIT_PX, NAN, 0, 0},   {KX_UNIT_PX, INFINITY, 0, KX_LAYOUT_MAX_PX},
  };
  for (const auto &s : sizes)
    EXPECT_EQ(bg_size_px(NULL, s.unit, s.value, s.basis), s.px) << s.unit << " " << s.value;

  // The rounded path: plain rectangle without radii, clamped radii, and
  // nothing for coordinates that are not finite.
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 10, 10);
  cairo_t *cr = cairo_create(surface);
  double x0, y0, x1, y1;
  rounded_rect_path(cr, 1, 2, 30, 40, 0, 0, 0, 0);
  cairo_path_extents(cr, &x0, &y0, &x1, &y1);
  EXPECT_EQ(x0, 1);
  EXPECT_EQ(y1, 42);
  // The rounded path function adds to the current path, so the old one is cleared before each new
  // shape; otherwise the fill tests would also see the earlier rectangle.
  cairo_new_path(cr);
  rounded_rect_path(cr, 0, 0, 100, 40, 500, 500, 500, 500);  // a pill
  // Radii of 500 on a 100 x 40 box shrink to 20. The point 2,2 is about 25 from the corner
  // circle's centre at 20,20 and so outside, while 2,20 lies on the level of that centre and
  // inside.
  EXPECT_TRUE(cairo_in_fill(cr, 50, 1));
  EXPECT_FALSE(cairo_in_fill(cr, 2, 2));
  EXPECT_TRUE(cairo_in_fill(cr, 2, 20));
  cairo_new_path(cr);
  rounded_rect_path(cr, NAN, 0, 10, 10, 1, 1, 1, 1);
  rounded_rect_path(cr, 0, 0, INFINITY, 10, 1, 1, 1, 1);
  // A NaN position or an infinite width adds no path at all, not even a starting point, so a later
  // fill has nothing to paint.
  EXPECT_FALSE(cairo_has_current_point(cr));
  // Bad radii are treated differently from bad coordinates: the rectangle is still drawn, and the
  // middle of its left edge is filled.
  rounded_rect_path(cr, 0, 0, 10, 10, NAN, INFINITY, -1, 2);
  EXPECT_TRUE(cairo_in_fill(cr, 0.5, 5));
  EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

TEST(PaintBox, StyleTests) {
  struct {
    const char *css;
    // Expected to be 1 only if all four sides are solid and share one width and one colour; a
    // single differing side gives 0, as does a border on one side only.
    int uniform;
    double width;
    // One visible side, a background colour with some alpha, a background image or a shadow is
    // enough. An alpha of 0.1 counts and 0 does not, and url(a.png) counts although no image has
    // been loaded for it.
    int inline_paint;
    int left_visible;
  } cases[] = {
      {"border:2px solid red", 1, 2, 1, 1},
      {"border:2px red", 1, 2, 1, 1},  // style written as none by the shorthand? see below
      {"border:2px dashed red", 0, 0, 1, 1},
      {"border:2px solid red;border-left-color:blue", 0, 0, 1, 1},
      {"border:2px solid red;border-right-width:3px", 0, 0, 1, 1},
      {"border:2px solid red;border-bottom-style:none", 0, 0, 1, 1},
      {"border-top:2px solid red", 0, 0, 1, 0},
      {"border-left:2px solid red", 0, 0, 1, 1},
      {"border-left:2px hidden red", 0, 0, 0, 0},
      {"background-color:rgba(0,0,0,0)", 0, 0, 0, 0},
      {"background-color:rgba(0,0,0,0.1)", 0, 0, 1, 0},
      {"background-image:linear-gradient(red,blue)", 0, 0, 1, 0},
      {"background-image:url(a.png)", 0, 0, 1, 0},
      {"box-shadow:1px 1px red", 0, 0, 1, 0},
      {"color:red", 0, 0, 0, 0},
  };
  for (const auto &c : cases) {
    laid_out_page p(page_html("", std::string("<div id=d style=\"") + c.css + "\"></div>"));
    kx_box *d = p.box("d");
    ASSERT_NE(d, nullptr) << c.css;
    // The values of -1 cannot be real results, so a call that reported a uniform border without
    // filling its outputs would fail the checks below.
    double w = -1, rgba[4] = {-1, -1, -1, -1};
    int uniform = style_uniform_solid_border(d->style, &w, rgba);
    // "border:2px red" leaves the style at its initial none: not uniform.
    if (strcmp(c.css, "border:2px red") == 0) {
      EXPECT_EQ(uniform, 0);
      EXPECT_EQ(style_has_inline_box_paint(d->style), 0);
      // Leaves the loop body early, so the expected columns of this row are never compared.
      continue;
    }
    EXPECT_EQ(uniform, c.uniform) << c.css;
    // Width and colour are looked at only for a uniform border. Channels run from 0 to 1 here,
    // unlike the 0 to 255 of px_rgba, so red is 1, 0 and alpha 1.
    if (c.uniform) {
      EXPECT_EQ(w, c.width) << c.css;
      EXPECT_EQ(rgba[0], 1);
      EXPECT_EQ(rgba[1], 0);
      EXPECT_EQ(rgba[3], 1);
    }
    EXPECT_EQ(style_has_inline_box_paint(d->style), c.inline_paint) << c.css;
    EXPECT_EQ(style_side_visible(d->style, KX_PROP_BORDER_LEFT_WIDTH, KX_PROP_BORDER_LEFT_STYLE),
              c.left_visible)
        << c.css;
  }
  EXPECT_EQ(style_uniform_solid_border(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(style_has_inline_box_paint(nullptr), 0);
  EXPECT_EQ(style_side_visible(nullptr, KX_PROP_BORDER_LEFT_WIDTH, KX_PROP_BORDER_LEFT_STYLE), 0);
}

// Builds one gradient value by hand and changes it step by step, so each check inherits the fields
// set before it. The caller owns every pattern returned and destroys it before asking for the
// next.
TEST(PaintBox, GradientPatterns) {
  paint_rect area = {0, 0, 100, 50};
  kx_css_value *v = kx_css_value_new(KX_CSS_GRADIENT);
  EXPECT_EQ(gradient_pattern(v, area), nullptr) << "no stops";
  v->gradient.stop_count = 2;
  // An angle of 180 runs downwards: in the 100 x 50 area the line goes from 50,0 to 50,50.
  v->gradient.angle = 180;
  v->gradient.stops[0] = {255, 0, 0, 255, 0, 1, 0};
  v->gradient.stops[1] = {0, 0, 255, 255, 1, 1, 0};
  cairo_pattern_t *pat = gradient_pattern(v, area);
  ASSERT_NE(pat, nullptr);
  double x0, y0, x1, y1;
  ASSERT_EQ(cairo_pattern_get_linear_points(pat, &x0, &y0, &x1, &y1), CAIRO_STATUS_SUCCESS);
  EXPECT_NEAR(x0, 50, 1e-9);
  EXPECT_NEAR(y0, 0, 1e-9);
  EXPECT_NEAR(y1, 50, 1e-9);
  EXPECT_EQ(cairo_pattern_get_extend(pat), CAIRO_EXTEND_PAD);
  cairo_pattern_destroy(pat);
  // Repeating: the pattern spans the last stop's offset and repeats.
  v->gradient.repeating = 1;
  // With px set, the position is a length rather than a fraction of the line. The first stop stays
  // at 0, so one period is 10px long, instead of the full 50.
  v->gradient.stops[1].position = 10;
  v->gradient.stops[1].px = 1;
  pat = gradient_pattern(v, area);
  ASSERT_NE(pat, nullptr);
  cairo_pattern_get_linear_points(pat, &x0, &y0, &x1, &y1);
  EXPECT_NEAR(y1 - y0, 10, 1e-9);
  EXPECT_EQ(cairo_pattern_get_extend(pat), CAIRO_EXTEND_REPEAT);
  cairo_pattern_destroy(pat);
  // Radial: the farthest corner.
  v->gradient.repeating = 0;
  v->gradient.radial = 1;
  // A centre of 0,0 is the top left corner of the area, so the farthest corner is 100,50 and the
  // radius about 111.8. The 10px stop set above does not shorten it, since repeating is off again.
  v->gradient.cx = 0, v->gradient.cy = 0;
  pat = gradient_pattern(v, area);
  ASSERT_NE(pat, nullptr);
  double cx, cy, r0, cx1, cy1, r1;
  ASSERT_EQ(cairo_pattern_get_radial_circles(pat, &cx, &cy, &r0, &cx1, &cy1, &r1),
            CAIRO_STATUS_SUCCESS);
  EXPECT_NEAR(r1, hypot(100, 50), 1e-9);
  cairo_pattern_destroy(pat);
  // The radial flag is still set, so this also shows that conic wins over it. Cairo has no conic
  // pattern type, and a null result tells the caller that there is no pattern to use as a source.
  v->gradient.conic = 1;
  EXPECT_EQ(gradient_pattern(v, area), nullptr) << "conic";
  kx_css_value_free(v);
  EXPECT_EQ(gradient_pattern(nullptr, area), nullptr);
}

// A hand-made style full of values no parser would make: NaN, infinities
// and lengths far beyond any screen. Painting a box with it must keep the
// cairo context healthy and balanced.
TEST(PaintBox, HostileNumbersStayBounded) {
  // Covers values that are not finite, finite ones too large for any surface in both directions,
  // and a small negative one. The style, box and surface are rebuilt for each, so an error on one
  // context cannot carry over to the next.
  const double bad[] = {NAN, INFINITY, -INFINITY, 1e300, -1e300, 1e6, -1e6, -5};
  for (double n : bad) {
    kx_style st = {};
    kx_css_value *sh = kx_css_value_new(KX_CSS_SHADOWS);
    sh->shadows.count = 3;
    // The first shadow uses the bad number for all four lengths, the second for one of them among
    // sane values, and the third is a finite million, which a mere test for NaN or infinity would
    // let through.
    sh->shadows.items[0] = {n, n, n, n, 255, 0, 0, 255, 0};
    sh->shadows.items[1] = {1, 1, n, 0, 0, 0, 255, 128, 1};
    sh->shadows.items[2] = {0, 0, 1e6, 1e6, 0, 255, 0, 255, 0};
    st.values[KX_PROP_BOX_SHADOW] = sh;
    st.values[KX_PROP_BORDER_RADIUS] = kx_css_value_new_length(n, KX_UNIT_PX);
    st.values[KX_PROP_BORDER_TOP_LEFT_RADIUS] = kx_css_value_new_length(n, KX_UNIT_PCT);
    const int32_t widths[] = {KX_PROP_BORDER_TOP_WIDTH, KX_PROP_BORDER_RIGHT_WIDTH,
                              KX_PROP_BORDER_BOTTOM_WIDTH, KX_PROP_BORDER_LEFT_WIDTH};
    const int32_t styles[] = {KX_PROP_BORDER_TOP_STYLE, KX_PROP_BORDER_RIGHT_STYLE,
                              KX_PROP_BORDER_BOTTOM_STYLE, KX_PROP_BORDER_LEFT_STYLE};
    const char *kinds[] = {"solid", "dashed", "dotted", "solid"};
    for (int i = 0; i < 4; i++) {
      st.values[widths[i]] = kx_css_value_new_length(n, KX_UNIT_PX);
      st.values[styles[i]] = kx_css_value_take_keyword(g_strdup(kinds[i]));
    }
    st.values[KX_PROP_OUTLINE_WIDTH] = kx_css_value_new_length(n, KX_UNIT_PX);
    st.values[KX_PROP_OUTLINE_STYLE] = kx_css_value_take_keyword(g_strdup("dashed"));
    st.values[KX_PROP_OUTLINE_OFFSET] = kx_css_value_new_length(n, KX_UNIT_PX);
    st.values[KX_PROP_BACKGROUND_COLOR] = kx_css_value_new_color(0, 0, 255, 255);
    kx_css_value *g = kx_css_value_new(KX_CSS_GRADIENT);
    g->gradient.stop_count = 2;
    g->gradient.repeating = 1;
    g->gradient.cx = n, g->gradient.cy = n;
    g->gradient.stops[0] = {255, 0, 0, 255, n, 1, 1};
    g->gradient.stops[1] = {0, 0, 255, 255, n, 1, 1};
    // The style now holds the gradient and the loop at the end frees it with the rest. The pointer
    // g stays in use until then, to switch the same value between linear and conic.
    st.values[KX_PROP_BACKGROUND_IMAGE] = g;
    // One coordinate, 1e300, is huge but fits a double; the other, 1e999, is beyond its range. The
    // path code therefore meets both kinds.
    st.values[KX_PROP_CLIP_PATH] =
        kx_css_value_take_keyword(g_strdup("polygon(1e300 0, 0 1e999, 5 5)"));

    kx_box box = {};
    box.kind = KX_BOX_BLOCK;
    box.style = &st;
    box.x = 10, box.y = 10, box.w = 100, box.h = 50;
    for (int i = 0; i < 4; i++) box.border[i] = n;

    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 100);
    cairo_t *cr = cairo_create(surface);
    // A line width of 7 and an offset of 3,4 are marks that the painting code must put back. They
    // differ from cairo's defaults, so a context merely reset to its initial state is noticed too.
    cairo_set_line_width(cr, 7);
    cairo_translate(cr, 3, 4);
    cairo_save(cr);
    paint_pass pp = {};
    paint_box_layers(cr, &pp, &box);
    // The clip would otherwise stay on the context and limit the second painting below, so it gets
    // its own save and restore.
    cairo_save(cr);
    apply_box_content_clip(cr, &box);
    cairo_restore(cr);
    // Paints once more with the flag set, because conic gradients are not drawn through a cairo
    // pattern and so take another route with the same bad numbers.
    g->gradient.conic = 1;
    paint_box_layers(cr, &pp, &box);
    g->gradient.conic = 0;
    // Cairo errors are sticky: after the first one, later drawing calls do nothing. One check here
    // therefore covers both paintings and the clip.
    EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS) << n;
    EXPECT_EQ(cairo_get_line_width(cr), 7) << n;
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    EXPECT_EQ(m.x0, 3) << n;
    EXPECT_EQ(m.y0, 4) << n;
    cairo_restore(cr);  // our own save: fails if painting left one restore too many
    EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS) << n;
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    for (kx_css_value *&v : st.values) kx_css_value_free(v), v = nullptr;
  }
}

TEST(PaintBox, HugeShadowPaintsOnlyWhatIsVisible) {
  // A million-pixel spread and blur: painted within the surface, the box's
  // own area untouched, no error.
  layered_page p(
      page_html("div{width:40px;height:40px;margin:50px;"
                "box-shadow:0 0 1000000px 1000000px red,inset 0 0 1000000px blue}",
                "<div></div>"));
  EXPECT_EQ(p.status, CAIRO_STATUS_SUCCESS);
  // Any amount of red over white keeps red at 255 and lowers green. The exact green value depends
  // on which blur ring reaches this pixel, so the next check only asks that it is below 255.
  EXPECT_EQ(p.at(1, 1).r, 255);
  EXPECT_LT(p.at(1, 1).g, 255);
  // The box covers 50 to 90, so this pixel lies inside it. White and blue both have a blue channel
  // of 255, while red from the outer shadow would lower it, so the check fails if that shadow
  // spills into the box.
  EXPECT_EQ(p.at(70, 70).b, 255) << "inside the box: the inset line";
}

}  // namespace
