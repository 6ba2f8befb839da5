// The box painting walk, seen through what it draws itself: horizontal
// rules, scrollbars, column rules, list bullets, the media-player overlay,
// the top layer and canvas contents. Test pages give rules no background
// and hold no text, so the box layers and text runs add nothing here.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "painted_page.h"
#include "render/paint_internal.h"

namespace {

const px_rgba kRed = {255, 0, 0, 255};
const px_rgba kBlue = {0, 0, 255, 255};
const px_rgba kGreen = {0, 255, 0, 255};
const px_rgba kCanvas = {254, 254, 254, 255};

// A page whose body has no margin; `css` and `body` are added.
std::string page_html(const std::string &css, const std::string &body) {
  return "<style>body{margin:0}hr{border:0;background:none;margin:0}" + css + "</style>" + body;
}


}  // namespace

TEST(PaintWalk, HorizontalRuleThicknessColourAndPlace) {
  struct {
    const char *css;
    px_bounds want;
  } cases[] = {
      // A filled rule 4 px below the border-box top, as wide as the content.
      {"hr{margin:10px 0 0 20px;width:100px;height:8px;color:#f00}", {20, 14, 100, 8}},
      // Thickness stops at 24 px.
      {"hr{width:50px;height:40px;color:#f00}", {0, 4, 50, 24}},
      // Borders of its own leave the rule to the box layer.
      {"hr{width:50px;height:8px;color:#f00;border:1px solid #000}", {0, 0, 0, 0}},
  };
  for (const auto &c : cases) {
    painted_page p(page_html(c.css, "<hr>"), 200, 100);
    px_bounds b = p.bounds_of(kRed);
    EXPECT_TRUE(same_bounds(b, c.want)) << c.css << ": " << bounds_text(b);
  }
  // A thin rule is a stroked line centred on its y.
  painted_page thin(page_html("hr{width:50px;height:1px;color:#00f;margin-top:10px}", "<hr>"), 200,
                    100);
  EXPECT_TRUE(px_is(thin, 25, 13, {0, 0, 255, 255}, 140)) << "thin rule at y 14";
  EXPECT_TRUE(px_is(thin, 25, 20, kCanvas));
}

TEST(PaintWalk, HiddenParentHidesVisibleChild) {
  painted_page p(page_html("hr{width:50px;height:8px;color:#f00}",
                           "<div style='visibility:hidden'><hr style='visibility:visible'></div>"
                           "<hr style='visibility:collapse'>"),
                 100, 100);
  EXPECT_EQ(p.bounds_of(kRed).w, 0);
}

TEST(PaintWalk, ChildrenPaintInStackingOrder) {
  // Three rules at one place; the last one painted is the one seen.
  const char *abs = "hr{position:absolute;top:0;left:0;width:60px;height:10px}";
  struct {
    const char *body;
    px_rgba want;
  } cases[] = {
      // -1 first, then z auto in sibling order, then 2.
      {"<hr style='z-index:2;color:#f00'><hr style='z-index:-1;color:#00f'>"
       "<hr style='color:#0f0'>",
       kRed},
      {"<hr style='color:#0f0'><hr style='z-index:-1;color:#00f'>", kGreen},
      // 1.9 counts as 1: equal levels keep sibling order.
      {"<hr style='z-index:1.9;color:#f00'><hr style='z-index:1;color:#00f'>", kBlue},
      // z-index on a static box has no effect.
      {"<hr style='position:static;z-index:5;color:#f00;width:60px;height:10px'>"
       "<hr style='color:#00f'>",
       kBlue},
  };
  for (const auto &c : cases) {
    painted_page p(page_html(abs, c.body), 100, 50);
    EXPECT_TRUE(px_is(p, 30, 8, c.want)) << c.body;
  }
}

// Positioned boxes without a z-index paint after the content around them,
// in tree order whatever their positioning, also when an absolutely
// positioned box hangs from a containing block far above its place in the
// tree; so do boxes that are groups or coordinate systems of their own
// (opacity, a transform), though not positioned, with what they hold. A
// transition alone makes no such box. A hit test at the same point finds
// the box seen there.
TEST(PaintWalk, PositionedBoxesPaintInTreeOrder) {
  const char *css = "body{margin:0}.s{width:50px;height:50px}.r{background:#f00}"
                    ".g{background:#0f0}";
  struct {
    const char *name, *body;
    int x, y;
    px_rgba want;
    const char *hit;  // id of the element a hit test there finds
  } cases[] = {
      {"an absolute box before a relative sibling",
       "<div id=a class='s r' style='position:absolute;left:0;top:0'></div>"
       "<div id=b class='s g' style='position:relative'></div>",
       25, 25, kGreen, "b"},
      {"an absolute box before a relative box inside a later block",
       "<div id=a class='s r' style='position:absolute;left:0;top:0'></div>"
       "<div><div id=b class='s g' style='position:relative'></div></div>",
       25, 25, kGreen, "b"},
      {"a relative box over a later block of the flow",
       "<div id=b class='s g' style='position:relative;top:50px'></div>"
       "<div id=a class='s r'></div>",
       25, 75, kGreen, "b"},
      {"a relative box inside a block over a later block of the flow",
       "<div><div id=b class='s g' style='position:relative;top:50px'></div></div>"
       "<div id=a class='s r'></div>",
       25, 75, kGreen, "b"},
      {"a positive z-index over a later box without one",
       "<div id=a class='s g' style='position:absolute;left:0;top:0;z-index:1'></div>"
       "<div id=b class='s r' style='position:relative'></div>",
       25, 25, kGreen, "a"},
      {"a negative z-index under the flow",
       "<div id=b class='s g'><div id=a class='s r' style='position:absolute;left:0;top:0;"
       "z-index:-1'></div></div>",
       25, 25, kGreen, "b"},
      {"a relative box stays inside the overflow clip of a block around it",
       "<div style='overflow:hidden;height:20px'><div><div id=b class='s g' "
       "style='position:relative'></div></div></div>",
       25, 35, kCanvas, nullptr},
      {"a translucent block and the relative box in it over a later block of the flow",
       "<div style='opacity:0.99'><div id=b class='s g' style='position:relative;top:50px'>"
       "</div></div><div id=a class='s r'></div>",
       25, 75, kGreen, "b"},
      {"a transformed block over a later block of the flow",
       "<div id=b class='s g' style='transform:scale(1)'></div>"
       "<div id=a class='s r' style='margin-top:-25px'></div>",
       25, 40, kGreen, "b"},
      {"a later relative box over a translucent block",
       "<div id=a class='s r' style='opacity:0.99;margin-bottom:-25px'></div>"
       "<div id=b class='s g' style='position:relative'></div>",
       25, 40, kGreen, "b"},
      {"a relative box in a block with a transition over a later block of the flow",
       "<div style='transition:color 1s'><div id=b class='s g' "
       "style='position:relative;top:50px'></div></div><div id=a class='s r'></div>",
       25, 75, kGreen, "b"},
  };
  for (const auto &c : cases) {
    painted_page p(page_html(css, c.body), 100, 100);
    EXPECT_TRUE(px_is(p, c.x, c.y, c.want)) << c.name;
    kx_box *hit = kx_box_hit_test(&p.page.page.env, p.page.root, c.x, c.y);
    const char *id = hit && hit->node ? kx_element_get_attr(hit->node, "id") : nullptr;
    if (c.hit)
      EXPECT_STREQ(id, c.hit) << c.name;
    else
      EXPECT_TRUE(!id || strcmp(id, "b") != 0) << c.name;
  }
}

TEST(PaintWalk, CullingSkipsOnlyOwnPaintingAndNeverMovedBoxes) {
  // A box far below the clip is culled, its absolutely positioned child
  // inside the clip is painted.
  painted_page child(page_html("", "<div style='margin-top:900px;height:10px'>"
                                   "<hr style='position:absolute;top:20px;left:0;width:40px;"
                                   "height:6px;color:#f00'></div>"),
                     100, 100);
  EXPECT_TRUE(same_bounds(child.bounds_of(kRed), {0, 24, 40, 6}))
      << bounds_text(child.bounds_of(kRed));
  // A transformed box is never culled.
  painted_page moved(page_html("hr{margin-top:1000px;width:40px;height:6px;color:#f00;"
                               "transform:translateY(-950px)}",
                               "<hr>"),
                     100, 100);
  EXPECT_TRUE(same_bounds(moved.bounds_of(kRed), {0, 54, 40, 6}))
      << bounds_text(moved.bounds_of(kRed));

  // The band is 400 px around the clip, strict on both sides.
  cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 100, 100);
  cairo_t *cr = cairo_create(s);
  kx_box box = {};
  box.h = 10;
  struct {
    double y;
    int culled;
  } band[] = {{499, 0}, {500, 0}, {501, 1}, {-410, 0}, {-411, 1}};
  for (const auto &c : band) {
    box.y = c.y;
    EXPECT_EQ(paint_box_culled(cr, &box), c.culled) << c.y;
  }
  // The clip is read in user space: under a translation the same box is
  // judged against where the clip lies for it.
  cairo_translate(cr, 0, -1000);
  box.y = 1050;
  EXPECT_EQ(paint_box_culled(cr, &box), 0);
  box.y = 100;
  EXPECT_EQ(paint_box_culled(cr, &box), 1);
  cairo_destroy(cr);
  cairo_surface_destroy(s);
}

TEST(PaintWalk, EntryOrderIsLevelThenSiblingIndex) {
  struct {
    paint_entry a, b;
    int want;
  } cases[] = {
      {{nullptr, -1, 5}, {nullptr, 0, 0}, -1},
      {{nullptr, 2, 0}, {nullptr, 0, 9}, 1},
      {{nullptr, 1, 3}, {nullptr, 1, 4}, -1},
      {{nullptr, 1, 4}, {nullptr, 1, 3}, 1},
      {{nullptr, INT32_MIN, 0}, {nullptr, INT32_MAX, 0}, -1},
      {{nullptr, 0, 7}, {nullptr, 0, 7}, 0},
  };
  for (const auto &c : cases) EXPECT_EQ(paint_entry_cmp(&c.a, &c.b), c.want);
}

TEST(PaintWalk, OverflowClipsChildrenNotTheBoxOrRoot) {
  const char *wide = "hr{width:300px;height:8px;color:#f00}";
  // Clipped to the padding box.
  painted_page clipped(
      page_html(wide, "<div style='overflow:hidden;width:100px;height:50px;padding:5px'><hr>"
                      "</div>"),
      400, 100);
  EXPECT_TRUE(same_bounds(clipped.bounds_of(kRed), {5, 9, 105, 8}))
      << bounds_text(clipped.bounds_of(kRed));
  // overflow-x alone clips too.
  painted_page axis(page_html(wide, "<div style='overflow-x:clip;width:100px'><hr></div>"), 400,
                    100);
  EXPECT_EQ(axis.bounds_of(kRed).w, 100);
  // html and body never clip.
  painted_page body(page_html(std::string(wide) + "body{overflow:hidden;width:100px}", "<hr>"),
                    400, 100);
  EXPECT_EQ(body.bounds_of(kRed).w, 300);
  // A block with no height and no height or max-height does not clip.
  painted_page flat(page_html(std::string(wide) + "hr{position:absolute}",
                              "<div style='overflow:hidden;width:100px'><hr></div>"),
                    400, 100);
  EXPECT_EQ(flat.bounds_of(kRed).w, 300);
}

TEST(PaintWalk, ScrollOffsetMovesChildrenUnderTheClip) {
  painted_page p(page_html("hr{width:50px;height:8px;color:#f00;margin-top:60px}",
                           "<div id=s style='overflow:auto;height:50px;width:100px;"
                           "scrollbar-width:none'><hr><div style='height:200px'></div></div>"),
                 200, 100);
  EXPECT_EQ(p.bounds_of(kRed).w, 0) << "below the clip before scrolling";
  kx_box *s = p.page.box("s");
  ASSERT_NE(s, nullptr);
  s->scroll_y = 40;
  p.repaint();
  EXPECT_TRUE(same_bounds(p.bounds_of(kRed), {0, 24, 50, 8})) << bounds_text(p.bounds_of(kRed));
  // A scroll offset a script left as NaN paints as 0.
  s->scroll_y = NAN;
  p.repaint();
  EXPECT_EQ(p.status, CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(p.bounds_of(kRed).w, 0);
}

TEST(PaintWalk, ScrollbarTrackAndThumb) {
  // Padding box 200 px high, maximum scroll 100, scrolled 50: a 198 px
  // track and a 132 px thumb 33 px below the track's top.
  std::string html = page_html(
      "#s{overflow:auto;height:200px;width:100px;margin:10px;scrollbar-color:#f00 #00f}",
      "<div id=s><div style='height:300px'></div></div>");
  painted_page p(html, 200, 250);
  kx_box *s = p.page.box("s");
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(s->is_scroll_container);
  ASSERT_DOUBLE_EQ(s->scroll_max_y, 100);
  s->scroll_y = 50;
  p.repaint();
  EXPECT_TRUE(same_bounds(p.bounds_of(kRed), {10 + 92, 10 + 34, 6, 132}))
      << bounds_text(p.bounds_of(kRed));
  px_bounds track = p.bounds_of(kBlue);
  EXPECT_TRUE(same_bounds(track, {10 + 91, 10 + 1, 8, 198})) << bounds_text(track);

  // thin: 5 px. A word that is not a colour is passed over: the first
  // colour is the thumb's, the track keeps its own.
  painted_page thin(page_html("#s{overflow:scroll;height:200px;width:100px;"
                              "scrollbar-width:thin;scrollbar-color:currentcolor #f00}",
                              "<div id=s><div style='height:300px'></div></div>"),
                    200, 250);
  EXPECT_TRUE(same_bounds(thin.bounds_of(kRed), {95, 1, 3, 132}))
      << bounds_text(thin.bounds_of(kRed));
  EXPECT_TRUE(px_is(thin, 94, 190, {239, 239, 239, 255}, 3)) << "default track";

  painted_page none(page_html("#s{overflow:auto;height:200px;width:100px;"
                              "scrollbar-width:none;scrollbar-color:#f00 #00f}",
                              "<div id=s><div style='height:300px;width:400px'></div></div>"),
                    200, 250);
  EXPECT_EQ(none.bounds_of(kRed).w, 0);
  EXPECT_EQ(none.bounds_of(kBlue).w, 0);
}

TEST(PaintWalk, ColumnRulesCentredInTheGaps) {
  std::string css =
      "#m{column-count:3;column-gap:20px;column-rule-width:4px;column-rule-style:solid;"
      "column-rule-color:#f00;width:320px;height:50px}";
  const char *three = "<div id=m><div style='height:50px'></div><div style='height:50px'></div>"
                      "<div style='height:50px'></div></div>";
  painted_page p(page_html(css, three), 400, 100);
  kx_box *m = p.page.box("m");
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->used_cols, 3u);
  // Columns of (320 - 40) / 3 px: rules at 103.3 and 216.7.
  EXPECT_TRUE(px_is(p, 103, 25, kRed));
  EXPECT_TRUE(px_is(p, 216, 25, kRed));
  EXPECT_TRUE(px_is(p, 160, 25, kCanvas));
  px_bounds b = p.bounds_of(kRed);
  EXPECT_EQ(b.y, 0);
  EXPECT_EQ(b.h, 50);

  // Dotted rules alternate drawn and empty stretches of the rule width.
  painted_page dotted(page_html(css + "#m{column-rule-style:dotted;column-rule-width:2px}", three),
                      400, 100);
  int on = 0, off = 0;
  for (int y = 0; y < 50; y++) (px_is(dotted, 103, y, kRed, 40) ? on : off)++;
  EXPECT_GT(on, 10);
  EXPECT_GT(off, 10);
  // No style, or hidden: no rule.
  painted_page hidden(page_html(css + "#m{column-rule-style:hidden}", three),
                      400, 100);
  EXPECT_EQ(hidden.bounds_of(kRed).w, 0);
}

TEST(PaintWalk, MediaPlayerOverlay) {
  std::string html = page_html(
      "", "<div class='x mw-tmh-player  audio' style='width:100px;height:30px;margin:10px'></div>"
          "<div class='mw-tmh-player' style='width:100px;height:30px;margin:10px'></div>");
  painted_page p(html, 200, 120);
  EXPECT_TRUE(px_is(p, 90, 20, {127, 127, 127, 255}, 3)) << "dimmed content box";
  EXPECT_TRUE(px_is(p, 30, 25, {255, 255, 255, 255}, 10)) << "play triangle";
  EXPECT_TRUE(px_is(p, 90, 70, kCanvas)) << "without the audio token: nothing";
}

TEST(PaintWalk, OutsideListMarkers) {
  // Empty items: only the marker is drawn, left of the content edge.
  painted_page p(page_html("ul{margin:0;padding-left:40px}li{font-size:20px;color:#f00}",
                           "<ul><li style='list-style-type:square'></li></ul>"
                           "<ul><li style='list-style-type:none'></li></ul>"),
                 200, 100);
  // A square of side 6.4 centred 16 px left of the content edge and
  // 0.38 of the font size below the item's top margin edge.
  kx_box *li = find_element_box_named(p.page.root, "li");
  ASSERT_NE(li, nullptr);
  double cy = li->y + li->margin[0] + 0.38 * 20;
  px_bounds b = p.bounds_of(kRed, 60);
  EXPECT_NEAR(b.x, 40 - 16 - 3.2, 1);
  EXPECT_NEAR(b.x + b.w, 40 - 16 + 3.2, 1);
  EXPECT_NEAR(b.y, cy - 3.2, 1);
  EXPECT_NEAR(b.y + b.h, cy + 3.2, 1);

  struct {
    const char *body;
    int shape;
    const char *text;
  } cases[] = {
      {"<ul><li id=i></li></ul>", KX_MARKER_DISC, ""},
      {"<ul><li id=i style='list-style-type:circle'></li></ul>", KX_MARKER_CIRCLE, ""},
      {"<ul><li id=i style='list-style-type:none'></li></ul>", KX_MARKER_NONE, ""},
      {"<ol><li></li><li id=i></li></ol>", KX_MARKER_TEXT, "2."},
      {"<ol type=i start=3><li id=i></li></ol>", KX_MARKER_TEXT, "iii."},
      {"<ul><li id=i style='list-style-type:upper-alpha'></li></ul>", KX_MARKER_TEXT, "A."},
      {"<ol><li id=i style='list-style-type:square'></li></ol>", KX_MARKER_TEXT, "1."},
      {"<style>li::marker{content:counter(list-item) ') '}</style><ol><li></li><li id=i></li></ol>",
       KX_MARKER_TEXT, "2) "},
      {"<style>li::marker{content:'> '}</style><ul><li id=i></li></ul>", KX_MARKER_TEXT, "> "},
      {"<style>li::marker{content:none}</style><ol><li id=i></li></ol>", KX_MARKER_NONE, ""},
  };
  for (const auto &c : cases) {
    laid_out_page page(c.body);
    kx_box *li = page.box("i");
    ASSERT_NE(li, nullptr) << c.body;
    char text[64];
    EXPECT_EQ(kx_paint_li_outside_marker(li->node, li->style, nullptr, text, sizeof text), c.shape)
        << c.body;
    if (c.shape == KX_MARKER_TEXT) {
      EXPECT_STREQ(text, c.text) << c.body;
    }
  }
}

TEST(PaintTopLayer, ModalDialogOverItsBackdrop) {
  std::string html = page_html(
      "dialog{position:absolute;top:20px;left:20px;margin:0;padding:0;border:0;width:60px;"
      "height:20px;background:none}"
      "dialog::backdrop{background-color:#00f}"
      "hr{width:60px;height:8px}"
      "#after{position:absolute;top:60px;left:0;z-index:10;color:#0f0}",
      "<dialog id=d open><hr style='color:#f00'></dialog><hr id=after>");
  painted_page p(html, 100, 100);
  // Not modal: painted in place, no backdrop.
  EXPECT_TRUE(px_is(p, 30, 26, kRed));
  EXPECT_TRUE(px_is(p, 30, 66, kGreen));
  EXPECT_TRUE(px_is(p, 90, 90, kCanvas));

  kx_dom_set_active_modal(p.page.doc, p.page.el("d"));
  p.repaint();
  EXPECT_TRUE(px_is(p, 90, 90, kBlue)) << "backdrop fills the clip";
  EXPECT_TRUE(px_is(p, 30, 66, kBlue)) << "later boxes lie under the backdrop";
  EXPECT_TRUE(px_is(p, 30, 26, kRed)) << "the dialog is painted last";

  // Without a ::backdrop background no fill is made.
  painted_page plain(page_html("dialog{position:absolute;top:20px;left:20px;margin:0;padding:0;"
                               "border:0;width:60px;height:20px;background:none}"
                               "hr{width:60px;height:8px;color:#f00}",
                               "<dialog id=d open><hr></dialog>"),
                     100, 100);
  kx_dom_set_active_modal(plain.page.doc, plain.page.el("d"));
  plain.repaint();
  EXPECT_TRUE(px_is(plain, 90, 90, kCanvas));
  EXPECT_TRUE(px_is(plain, 30, 26, kRed));
  kx_dom_set_active_modal(p.page.doc, nullptr);
  kx_dom_set_active_modal(plain.page.doc, nullptr);
}

TEST(PaintTopLayer, ModalWithoutABoxSkipsNothing) {
  painted_page p(page_html("hr{width:60px;height:8px;color:#f00}", "<dialog id=d></dialog><hr>"),
                 100, 100);
  kx_dom_set_active_modal(p.page.doc, p.page.el("d"));
  p.repaint();
  EXPECT_TRUE(px_is(p, 30, 6, kRed));
  kx_dom_set_active_modal(p.page.doc, nullptr);
}

TEST(PaintWalk, CanvasSurfaceScaledIntoTheContentBox) {
  cairo_surface_t *pixels = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 10, 10);
  cairo_t *pc = cairo_create(pixels);
  cairo_set_source_rgb(pc, 1, 0, 0);
  cairo_paint(pc);
  cairo_destroy(pc);

  struct {
    double w, h;
    px_bounds want;
  } cases[] = {{40, 20, {7, 8, 40, 20}}, {0, 0, {7, 8, 10, 10}}};
  // Scaled up, the edge pixels are half covered: counted at half alpha.
  for (const auto &c : cases) {
    kx_box box = {};
    box.x = 5, box.y = 5, box.margin[3] = 2, box.padding[0] = 3, box.w = c.w, box.h = c.h;
    painted_page p("", 100, 60);
    cairo_t *cr = cairo_create(p.surface);
    paint_canvas_surface(cr, &box, pixels);
    EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
    cairo_destroy(cr);
    px_bounds b = p.bounds_of(kRed, 130);
    EXPECT_TRUE(same_bounds(b, c.want)) << bounds_text(b);
    EXPECT_TRUE(px_is(p, c.want.x + c.want.w / 2, c.want.y + c.want.h / 2, kRed));
  }
  cairo_surface_destroy(pixels);

  // A script context whose canvas has no pixels draws nothing and fails
  // nothing.
  int fake;
  painted_page p(page_html("", "<canvas width=30 height=30></canvas>"), 100, 60);
  p.inputs.js = (kx_js *)&fake;
  p.repaint();
  EXPECT_EQ(p.status, CAIRO_STATUS_SUCCESS);
  EXPECT_TRUE(px_is(p, 10, 10, kCanvas));
}

TEST(PaintPage, SelectionLayerAddsNothingWithoutASelection) {
  painted_page p(page_html("hr{width:60px;height:8px;color:#f00}", "<hr>"), 100, 50);
  cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 100, 50);
  cairo_t *cr = cairo_create(s);
  kx_paint_inputs empty_search = {};
  empty_search.search = "";
  kx_paint_with_selection(cr, p.page.root, &empty_search, nullptr);
  EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  EXPECT_EQ(memcmp(cairo_image_surface_get_data(s), cairo_image_surface_get_data(p.surface),
                   (size_t)cairo_image_surface_get_stride(s) * 50),
            0);
  cairo_surface_destroy(s);
}

namespace {

// The deepest element the parser keeps (511 nested divs in the body) is
// styled, laid out and painted like any other.
TEST(PaintWalk, TheDeepestParsedElementIsPainted) {
  std::string html = "<!DOCTYPE html><style>body{margin:0} #deep{width:20px;height:20px;"
                     "margin-left:30px;background:#00ff00}</style><body>";
  for (int i = 0; i < 510; i++) html += "<div>";
  html += "<div id=deep></div>";
  painted_page p(html.c_str(), 100, 60);
  EXPECT_TRUE(px_is(p, 40, 10, kGreen));
  EXPECT_TRUE(px_is(p, 10, 10, kCanvas));
}

}  // namespace
