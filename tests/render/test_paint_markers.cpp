// Outside list markers: ordinal labels of every kind with start, reversed
// and value, and the drawn bullets, label placement and colours.
#include <gtest/gtest.h>

#include <string>

#include "painted_page.h"
#include "render/paint_internal.h"

namespace {

// Checks outside list markers at two levels. The first two tests lay out small lists and ask
// kx_paint_li_outside_marker for the label text, with or without a shared ordinals object. The
// other two paint a list on a small surface and measure where the marker's colour lands. The
// painted tests share one stylesheet helper, whose 60 px padding and 20 px font give the numbers
// behind their expected positions.
const px_rgba kRed = {255, 0, 0, 255};
const px_rgba kBlue = {0, 0, 255, 255};
const px_rgba kWhite = {255, 255, 255, 255};

TEST(PaintMarkers, OrdinalLabels) {
  // Ordinals are held to a million either side of zero, and a reversed list without a start begins
  // at its item count, so three items give 3, 2, 1. Numbers a style cannot express differ by
  // style: roman 4000 and greek 0 fall back to decimal, while alphabetic 0 and -1 give "?".
  struct {
    const char *body;
    // The whole marker text, suffix included: a full stop for list styles, but exactly the
    // generated string when ::marker has content.
    const char *label;
  } cases[] = {
      {"<ol start=5 reversed><li id=i>", "5."},
      {"<ol start=5 reversed><li><li><li id=i></ol>", "3."},
      {"<ol reversed><li id=i><li><li></ol>", "3."},
      {"<ol reversed><li><li><li id=i></ol>", "1."},
      {"<ol><li value=10><li id=i></ol>", "11."},
      {"<ol><li id=i value=10></ol>", "10."},
      {"<ol start=2000000><li id=i></ol>", "1000000."},
      {"<ol start=-2000000><li id=i></ol>", "-1000000."},
      {"<ol>text<script></script><p>x</p><li id=i></ol>", "1."},
      {"<ol type=i><li><li><li id=i></ol>", "iii."},
      {"<ol type=I start=14><li id=i></ol>", "XIV."},
      {"<ol type=a start=27><li id=i></ol>", "aa."},
      {"<ol type=1 start=7><li id=i></ol>", "7."},
      {"<ol type=Q start=7><li id=i></ol>", "7."},
      {"<ol style='list-style-type:upper-roman' start=3999><li id=i></ol>", "MMMCMXCIX."},
      {"<ol style='list-style-type:upper-roman' start=4000><li id=i></ol>", "4000."},
      {"<ol style='list-style-type:lower-roman' start=0><li id=i></ol>", "0."},
      {"<ol style='list-style-type:upper-alpha' start=27><li id=i></ol>", "AA."},
      {"<ol style='list-style-type:upper-alpha' start=0><li id=i></ol>", "?."},
      {"<ol style='list-style-type:lower-latin' start=-1><li id=i></ol>", "?."},
      {"<ol style='list-style-type:lower-greek' start=25><li id=i></ol>", "\u03b1\u03b1."},
      {"<ol style='list-style-type:lower-greek' start=0><li id=i></ol>", "0."},
      {"<ol style='list-style-type:decimal-leading-zero' start=7><li id=i></ol>", "07."},
      {"<ol style='list-style-type:decimal-leading-zero' start=-3><li id=i></ol>", "-3."},
      {"<ul style='list-style-type:decimal'><li><li id=i></ul>", "2."},
      {"<ol style='list-style-type:disc'><li id=i></ol>", "1."},
      {"<style>li::marker{content:counter(list-item, upper-roman) ' '}</style>"
       "<ol start=4><li id=i></ol>",
       "IV "},
      {"<style>li::marker{content:'\\2192  ' attr(data-x)}</style>"
       "<ul><li id=i data-x=Y></ul>",
       "\u2192 Y"},
  };
  for (const auto &c : cases) {
    laid_out_page page(c.body);
    kx_box *li = page.box("i");
    ASSERT_NE(li, nullptr) << c.body;
    char text[64];
    // Null ordinals ask for the label outside a paint pass, so the number has to come from the
    // list itself.
    EXPECT_EQ(kx_paint_li_outside_marker(li->node, li->style, nullptr, text, sizeof text), KX_MARKER_TEXT)
        << c.body;
    EXPECT_STREQ(text, c.label) << c.body;
  }
}

// A `value` on a later item restarts the count there: asked in document
// order (the pass's cursor), in reverse (the pass numbers the list whole)
// and outside a pass, from the label and from ::marker content alike.
TEST(PaintMarkers, ValueOnALaterItemRestartsTheCount) {
  const char *bodies[] = {
      "<ol><li id=a>a<li id=b value=10>b<li id=c>c</ol>",
      "<style>li::marker{content:counter(list-item) '.'}</style>"
      "<ol><li id=a>a<li id=b value=10>b<li id=c>c</ol>",
  };
  const char *ids[] = {"a", "b", "c"};
  const char *want[] = {"1.", "10.", "11."};
  for (const char *body : bodies) {
    laid_out_page page(body);
    kx_marker_ordinals *ordinals = nullptr;
    // Captures by reference, so each call sees the ordinals object that the loops below set or
    // clear.
    auto label = [&](int i) {
      kx_box *li = page.box(ids[i]);
      char text[64] = "";
      // A missing box leaves the text empty, which then fails the comparison with its label
      // instead of dereferencing null.
      if (li) kx_paint_li_outside_marker(li->node, li->style, ordinals, text, sizeof text);
      return std::string(text);
    };
    for (int pass : {1, 0}) {
      for (int reverse : {0, 1}) {
        SCOPED_TRACE(std::string(body) + (pass ? " in a pass" : " alone") +
                     (reverse ? ", last first" : ", in order"));
        // Each order gets a new object, so numbers worked out in document order cannot answer the
        // last-first round.
        if (pass) ordinals = kx_marker_ordinals_new();
        std::string got[3];
        for (int k = 0; k < 3; k++) {
          int i = reverse ? 2 - k : k;
          // Stored by item, not by asking order, so both orders compare with the same list.
          got[i] = label(i);
        }
        if (pass) {
          kx_marker_ordinals_free(ordinals);
          ordinals = nullptr;
        }
        for (int i = 0; i < 3; i++) EXPECT_EQ(got[i], want[i]) << ids[i];
      }
    }
  }
}

std::string page(const std::string &css, const std::string &body) {
  // The extra css comes last, so it overrides these rules at equal specificity.
  return "<style>body{margin:0;background:#fff}ul,ol{margin:0;padding-left:60px}"
         "li{font-size:20px;color:#f00;height:30px}" +
         css + "</style>" + body;
}

TEST(PaintMarkers, BulletShapes) {
  // Centre 0.8 f left of the content edge and 0.7 f - 0.32 f = 0.38 f below
  // the item's top.
  painted_page disc(page("", "<ul><li></ul>"), 120, 40);
  kx_box *li = find_element_box_named(disc.page.root, "li");
  ASSERT_NE(li, nullptr);
  // With f = 20 the centre is x = 60 - 16 = 44, and 7.6 px below the item's top.
  const double cx = 60 - 16, cy = li->y + li->margin[0] + 0.38 * 20;
  px_bounds b = disc.bounds_of(kRed, 60);
  EXPECT_NEAR(b.x + b.w / 2.0, cx, 1);
  EXPECT_NEAR(b.y + b.h / 2.0, cy, 1);
  EXPECT_NEAR(b.w, 7.2, 1.5) << "radius 0.18 f";
  EXPECT_TRUE(px_is(disc, (int)cx, (int)cy, kRed, 10)) << "filled";

  painted_page circle(page("li{list-style-type:circle}", "<ul><li></ul>"), 120, 40);
  b = circle.bounds_of(kRed, 120);
  // 1 px wider than the disc's 2 * 0.18 * 20 = 7.2.
  EXPECT_NEAR(b.w, 8.2, 1.5);
  EXPECT_TRUE(px_is(circle, (int)cx, (int)cy, kWhite, 10)) << "an outline only";

  painted_page none(page("li{list-style-type:none}", "<ul><li></ul>"), 120, 40);
  // A width of 0 means no pixel of that colour was found.
  EXPECT_EQ(none.bounds_of(kRed, 120).w, 0);
  painted_page suppressed(page("li::marker{display:none}", "<ol><li></ol>"), 120, 40);
  EXPECT_EQ(suppressed.bounds_of(kRed, 120).w, 0);
  painted_page inside(page("li{list-style-position:inside}", "<ul><li></ul>"), 120, 40);
  EXPECT_EQ(inside.bounds_of(kRed, 120).x >= 60 || inside.bounds_of(kRed, 120).w == 0, true)
      << "an inside marker is text of the item, not drawn in the padding";
}

TEST(PaintMarkers, LabelEndsLeftOfContentEdgeInMarkerColourAndSize) {
  painted_page p(page("", "<ol><li></ol>"), 120, 40);
  px_bounds label = p.bounds_of(kRed, 120);
  ASSERT_GT(label.w, 2);
  // "1." ends 0.35 f left of the content edge, its baseline 0.7 f down.
  EXPECT_NEAR(label.x + label.w, 60 - 7, 2);
  // The label has no descenders, so its lowest ink sits on the baseline, 0.7 * 20 = 14.
  EXPECT_NEAR(label.y + label.h, 14, 2);

  painted_page big(page("li::marker{color:#00f;font-size:40px}", "<ol><li></ol>"), 120, 60);
  px_bounds b = big.bounds_of(kBlue, 120);
  EXPECT_EQ(big.bounds_of(kRed, 60).w, 0) << "the ::marker colour wins";
  // The gap follows the marker's own font size, not the item's: 0.35 * 40 = 14.
  EXPECT_NEAR(b.x + b.w, 60 - 14, 2);
  EXPECT_GT(b.h, label.h * 1.5) << "and its font size";
}

}  // namespace
