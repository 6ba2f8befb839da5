// Inline form controls: fields and buttons in their default and CSS looks,
// check boxes, radio buttons, progress and meter bars.
#include <gtest/gtest.h>

#include <string>

#include "painted_page.h"
#include "render/paint_internal.h"

namespace {

const px_rgba kWhite = {255, 255, 255, 255};
// Grey levels are the painter's fractions times 255: 0.722 * 255 = 184.1 and 0.902 * 255 = 230.0.
const px_rgba kFrame = {184, 184, 184, 255};   // 0.722 grey
const px_rgba kButton = {230, 230, 230, 255};  // 0.902 grey
const px_rgba kFocus = {33, 92, 204, 255};     // (0.13, 0.36, 0.8)
const px_rgba kRed = {255, 0, 0, 255};
const px_rgba kGreen = {0, 255, 0, 255};
const px_rgba kTrack = {224, 224, 230, 255};

// The black body keeps the white and grey parts of a control apart from the page when their bounds
// are searched by colour. The 20px margin and 16px font are the basis of widths and sizes expected
// below, so changing either one shifts those numbers.
std::string page(const std::string &css, const std::string &body) {
  return "<style>body{margin:0;background:#000}p{margin:20px;font-size:16px}" + css +
         "</style>" + body;
}

// The first control span of `kind` in the tree, with its run.
const kx_style_span *find_span(kx_box *box, int32_t kind, kx_box **run_out) {
  // Walks `box` and its following siblings depth first, testing a run's own spans before its
  // children. The result points into the run's span array, so it must not outlive the page.
  for (kx_box *b = box; b; b = b->next_sibling) {
    if (b->kind == KX_BOX_INLINE && b->spans)
      for (guint i = 0; i < b->spans->len; i++) {
        const kx_style_span *sp = &g_array_index(b->spans, kx_style_span, i);
        if (sp->kind == kind) {
          if (run_out) *run_out = b;
          return sp;
        }
      }
    if (const kx_style_span *sp = find_span(b->first_child, kind, run_out)) return sp;
  }
  // `run_out` is left as it was when nothing matches, so callers test the returned span.
  return nullptr;
}


TEST(PaintControls, DefaultFieldAndButtonLooks) {
  struct {
    const char *body;
    px_rgba fill;
  } cases[] = {
      {"<p><input></p>", kWhite},
      {"<p><input type=button value=Go></p>", kButton},
  };
  for (const auto &c : cases) {
    painted_page p(page("", c.body), 400, 100);
    px_bounds frame = p.bounds_of(kFrame, 3);
    ASSERT_GT(frame.w, 20) << c.body;
    // Filled inside, framed by a one-pixel grey line.
    EXPECT_TRUE(px_is(p, frame.x + frame.w / 2, frame.y + frame.h - 2, c.fill, 3)) << c.body;
    EXPECT_TRUE(px_is(p, frame.x + 1, frame.y + frame.h / 2, c.fill, 3)) << c.body;
    EXPECT_TRUE(px_is(p, frame.x, frame.y + frame.h / 2, kFrame, 3)) << c.body;
    // One pixel left of the frame is still page black, so the frame line is one pixel wide and
    // nothing spills outside it.
    EXPECT_TRUE(px_is(p, frame.x - 1, frame.y + frame.h / 2, {0, 0, 0, 255}, 3)) << c.body;
  }
}

TEST(PaintControls, TextFieldWidths) {
  // Measures the outer width of the grey frame, with the page destroyed on return. The result is 0
  // if no frame was drawn.
  auto width_of = [](const char *body) {
    painted_page p(page("", body), 600, 100);
    return p.bounds_of(kFrame, 3).w;
  };
  int size2 = width_of("<p><input size=2></p>"), size4 = width_of("<p><input size=4></p>");
  int plain = width_of("<p><input></p>"), size40 = width_of("<p><input size=40></p>");
  EXPECT_EQ(size2, size4) << "the size is at least 4";
  // The ratio of characters is 5, but the test asks for just over 2, which leaves room for width
  // that doesn't grow with the size.
  EXPECT_GT(plain, size4 * 2) << "20 characters without a size";
  EXPECT_GT(size40, plain);
  // A CSS width sets the width from the placeholder's start, without margins.
  EXPECT_NEAR(width_of("<p><input style='width:200px'></p>"), 200, 1);
  // The paragraph is 600 - 2 * 20 = 560 px wide, and half of that is 280.
  EXPECT_NEAR(width_of("<p><input style='width:50%'></p>"), 280, 1);  // of the 560 px run
}

TEST(PaintControls, FocusedFieldGetsBlueFrame) {
  painted_page p(page("", "<p><input></p>"), 400, 100);
  EXPECT_EQ(p.bounds_of(kFocus, 10).w, 0);
  kx_box *run = nullptr;
  // The const is cast away because the test edits the laid-out span in place; the repaint then
  // draws the same box tree with the new kind, without a focused element in the document.
  kx_style_span *sp = (kx_style_span *)find_span(p.page.root, KX_SPAN_FIELD, &run);
  ASSERT_NE(sp, nullptr);
  sp->kind = KX_SPAN_FIELD_FOCUSED;
  p.repaint();
  px_bounds blue = p.bounds_of(kFocus, 10);
  EXPECT_GT(blue.w, 20);
  // The centre stays white: focus changes the frame, not the fill.
  EXPECT_TRUE(px_is(p, blue.x + blue.w / 2, blue.y + blue.h / 2, kWhite, 3));
}

// A textarea's text wraps inside its frame and is clipped to it: long red
// text on a black page shows inside the white field only, on more than one
// line, and the text after the textarea starts after the frame.
TEST(PaintControls, TextareaTextStaysInsideItsFrame) {
  std::string words;
  // 12 * 11 = 132 characters against 12 columns and 3 rows, so the text has to wrap and also
  // overflows the height. Without the overflow the clip would go untested.
  for (int i = 0; i < 12; i++) words += "wide words ";
  painted_page p(page("textarea{color:#f00}", "<p>x <textarea cols=12 rows=3>" + words +
                                                  "</textarea> <span style='color:#0f0'>after"
                                                  "</span></p>"),
                 400, 200);
  px_bounds frame = p.bounds_of(kFrame, 3);
  ASSERT_GT(frame.w, 60);
  ASSERT_GT(frame.h, 40);
  // The wide tolerance also takes in the blended edge pixels of the glyphs, so a faint spill past
  // the frame would count.
  px_bounds red = p.bounds_of(kRed, 60);
  ASSERT_GT(red.w, 0);
  EXPECT_GE(red.x, frame.x) << bounds_text(red) << " in " << bounds_text(frame);
  EXPECT_GE(red.y, frame.y) << bounds_text(red) << " in " << bounds_text(frame);
  EXPECT_LE(red.x + red.w, frame.x + frame.w) << bounds_text(red) << " in " << bounds_text(frame);
  // The box ends inside the frame's last pixel row.
  EXPECT_LE(red.y + red.h, frame.y + frame.h + 1)
      << bounds_text(red) << " in " << bounds_text(frame);
  EXPECT_GT(red.h, 30) << "more than one line";
  px_bounds green = p.bounds_of(kGreen, 60);
  ASSERT_GT(green.w, 0);
  EXPECT_GE(green.x, frame.x + frame.w);
}

TEST(PaintControls, ButtonInItsCssLook) {
  painted_page p(page("", "<p><input type=button value=Go "
                          "style='background:#0f0;border:4px solid #f00'></p>"),
                 400, 100);
  px_bounds green = p.bounds_of(kGreen, 3), red = p.bounds_of(kRed, 3);
  ASSERT_GT(green.w, 10);
  EXPECT_EQ(p.bounds_of(kButton, 3).w, 0) << "no default look";
  // The border lines run along the rectangle's edges, centred on them.
  EXPECT_NEAR(red.x, green.x - 4, 1);
  // A 4 px line centred on the edge covers 2 px on each side. For a rectangle 60 px wide, green
  // shows for 56 and red spans 64, hence 8 wider and starting 4 further left.
  EXPECT_NEAR(red.w, green.w + 8, 1);
  EXPECT_TRUE(px_is(p, green.x + green.w / 2, red.y + 1, kRed, 3));
}

TEST(PaintControls, ChecksAndRadios) {
  painted_page p(page("p{accent-color:#f00}", "<p><input type=checkbox checked></p>"), 200, 80);
  px_bounds box = p.bounds_of(kRed, 3);
  // 0.82 * 16 = 13.1 px.
  EXPECT_NEAR(box.w, 13, 2) << "0.82 of the font size";
  EXPECT_NEAR(box.h, 13, 2);
  // The white tick crosses the square near its lower middle.
  int white = 0;
  // Counts near-white pixels inside the accent square, where white can come from the tick but not
  // from the black page.
  for (int y = box.y; y < box.y + box.h; y++)
    for (int x = box.x; x < box.x + box.w; x++) white += px_near(p.at(x, y), kWhite, 30);
  EXPECT_GT(white, 8);

  painted_page unticked(page("p{accent-color:#f00}", "<p><input type=checkbox></p>"), 200, 80);
  EXPECT_EQ(unticked.bounds_of(kRed, 3).w, 0);
  EXPECT_GT(unticked.bounds_of(kWhite, 3).w, 8);

  painted_page radio(page("p{accent-color:#f00}", "<p><input type=radio checked></p>"), 200, 80);
  px_bounds dot = radio.bounds_of(kRed, 60);
  px_bounds ring = radio.bounds_of(kWhite, 3);
  // The 0.3 is the radius: 0.3 * 13.1 = 3.9, so the disc is about 8 px across.
  EXPECT_NEAR(dot.w, 8, 2) << "a disc of 0.3 of the size";
  EXPECT_NEAR(dot.x + dot.w / 2.0, ring.x + ring.w / 2.0, 1.5);
}

TEST(PaintControls, ProgressAndMeterBars) {
  painted_page p(page("", "<p><progress></progress></p>"), 400, 80);
  px_bounds track = p.bounds_of(kTrack, 3), bar = p.bounds_of(kFocus, 3);
  ASSERT_GT(track.w, 20);
  // Track shows on both sides of the centred bar, so its bounds still span the full length: a 100
  // px track would have a 35 px bar with 32.5 px left at each end.
  EXPECT_NEAR(bar.w, 0.35 * track.w, 2) << "indeterminate: 35 % of the track";
  EXPECT_NEAR(bar.x + bar.w / 2.0, track.x + track.w / 2.0, 2) << "centred";

  painted_page half(page("p{accent-color:#f00}", "<p><progress value=0.5></progress></p>"), 400,
                    80);
  px_bounds t2 = half.bounds_of(kTrack, 3), b2 = half.bounds_of(kRed, 3);
  // The filled part runs from the track's left end over half of it.
  EXPECT_NEAR(b2.x + b2.w, t2.x, 1);
  // The bar hides the left part of the track, so `t2` covers the unfilled rest and the full length
  // runs from `b2.x` to the end of `t2`. With a bar from 20 to 100 and a rest from 100 to 180,
  // that is 160 / 2 = 80.
  EXPECT_NEAR(b2.w, (t2.x + t2.w - b2.x) / 2.0, 2) << "half of the track from its left";

  // A meter fills with its own colour.
  painted_page meter(page("p{accent-color:#f00}", "<p><meter value=0.5></meter></p>"), 400, 80);
  const kx_style_span *sp = find_span(meter.page.root, KX_SPAN_METER, nullptr);
  ASSERT_NE(sp, nullptr);
  // The meter's colour is read from its span instead of being fixed here; a zero alpha would mean
  // there is no colour to search for.
  ASSERT_NE(sp->rgba[3], 0);
  px_bounds t3 = meter.bounds_of(kTrack, 3);
  px_bounds b3 = meter.bounds_of({sp->rgba[0], sp->rgba[1], sp->rgba[2], 255}, 3);
  EXPECT_EQ(meter.bounds_of(kRed, 3).w, 0) << "not the accent colour";
  EXPECT_NEAR(b3.x + b3.w, t3.x, 1);
  EXPECT_NEAR(b3.w, (t3.x + t3.w - b3.x) / 2.0, 2);
}

TEST(PaintControls, LengthsInPx) {
  kx_css_value *em = kx_css_value_new_length(2, KX_UNIT_EM);
  kx_css_value *pct = kx_css_value_new_length(50, KX_UNIT_PCT);
  kx_css_value *px = kx_css_value_new_length(30, KX_UNIT_PX);
  // The third argument is the font size behind em (2 * 10 = 20), the fourth the basis for
  // percentages (50% of 300 = 150). A missing value gives 0, as does a percentage without a basis.
  EXPECT_DOUBLE_EQ(inline_control_dim_px(NULL, em, 10, 0), 20);
  EXPECT_DOUBLE_EQ(inline_control_dim_px(NULL, pct, 10, 300), 150);
  EXPECT_DOUBLE_EQ(inline_control_dim_px(NULL, pct, 10, 0), 0) << "no basis";
  EXPECT_DOUBLE_EQ(inline_control_dim_px(NULL, px, 10, 0), 30);
  EXPECT_DOUBLE_EQ(inline_control_dim_px(NULL, nullptr, 10, 0), 0);
  kx_css_value_free(em);
  kx_css_value_free(pct);
  kx_css_value_free(px);
}


TEST(PaintControls, ExtremeSizesKeepTheContextUsable) {
  // Besides huge lengths, these cover values outside their range: a progress above its maximum, a
  // meter below its minimum, and a maximum of 0, which would divide by zero if the ratio were
  // taken directly.
  const char *bodies[] = {
      "<p><input style='width:1e30px;min-width:1e38px'></p>",
      "<p style='font-size:1e9px'><input type=checkbox checked><progress value=2></progress></p>",
      "<p><input type=button value=Go style='border:1e30px solid red;border-radius:1e30px'></p>",
      "<p><input type=button value=Go style='box-shadow:1e30px 1e30px 1e30px 1e30px red;"
      "background:#0f0'></p>",
      "<p><meter value=-5 min=0 max=1></meter><progress value=-1 max=0></progress></p>",
  };
  for (const char *b : bodies) {
    painted_page p(page("", b), 200, 100);
    // A cairo context keeps its first error, so the status after painting reveals a failure in an
    // earlier call. The pixels are not checked.
    EXPECT_EQ(p.status, CAIRO_STATUS_SUCCESS) << b;
  }
}

}  // namespace
