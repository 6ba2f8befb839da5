// What one drawing call of the 2D context may cost is bounded: paths of
// many crossing points and geometry far outside the canvas paint promptly
// and paint what shows; the coverage mask used past cairo's budget paints
// as cairo does; and canvases a script drops give their bitmaps back within
// the task. None of these is timed: a call that does not return shows as
// the test run's time-out.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "graphics/graphics_internal.h"
#include "tests/graphics/canvas_page.h"
#include "tests/support/sanitizer.h"

namespace {

// `x` is a fresh 2D context of canvas `c` (W x H); px(x, y) answers the
// pixel as "r,g,b,a", covered(a) the share of pixels whose alpha is at
// least a, rnd() numbers from a fixed sequence.
const char k_prelude[] =
    "var c = el('c'); c.width = 300; c.height = 150; var x = c.getContext('2d'); x.reset();"
    "var W = 300, H = 150;"
    "function size(w, h) { c.width = W = w; c.height = H = h; x = c.getContext('2d'); }"
    "function px(X, Y) { return Array.from(x.getImageData(X, Y, 1, 1).data).join(); }"
    "function covered(a) { var d = x.getImageData(0, 0, W, H).data, n = 0;"
    "  for (var i = 3; i < d.length; i += 4) if (d[i] >= a) n++; return n / (W * H); }"
    "var seed = 1; function rnd() { seed = (seed * 1103515245 + 12345) % 2147483648;"
    "  return seed / 2147483648; }"
    "function scribble(n) { x.beginPath(); x.moveTo(rnd() * W, rnd() * H);"
    "  for (var i = 0; i < n; i++) x.lineTo(rnd() * W, rnd() * H); }";

struct row {
  const char *expr, *expected;
};

void run_rows(kx_canvas_page &p, const row *rows, size_t count) {
  for (size_t i = 0; i < count; i++) {
    p.eval(k_prelude);
    EXPECT_EQ(p.eval(rows[i].expr), rows[i].expected) << rows[i].expr;
  }
}

// A path of 2^17 random points crosses itself billions of times: cairo's
// scan converter needed minutes for its stroke and most of a minute for its
// fill, and a clip by it made every later call as slow. (Under the
// sanitizers, whose code runs several times slower, the paths have 2^14
// points, still past cairo's budget: seconds a stroke for cairo.)
TEST(CanvasBounds, PathsOfManyCrossingsPaintPromptly) {
  kx_canvas_page p;
  p.eval(kx_test_asan ? "var POINTS = 16384;" : "var POINTS = 131072;");
  const row rows[] = {
      {"scribble(POINTS); x.lineWidth = 2; x.stroke(); covered(255) > 0.95", "true"},
      {"scribble(POINTS); x.fill(); covered(255) > 0.8", "true"},
      {"scribble(POINTS); x.fill('evenodd'); var share = covered(128); share > 0.2 && share < 0.8",
       "true"},
      // The clip keeps the pixels the path's fill covers at least half; a
      // fill through it paints those.
      {"scribble(POINTS); x.fill('evenodd'); var fill = x.getImageData(0, 0, W, H).data;"
       " x.clearRect(0, 0, W, H); x.clip('evenodd'); x.fillRect(0, 0, W, H);"
       " var d = x.getImageData(0, 0, W, H).data, inside = 0, wrong = 0;"
       " for (var i = 3; i < d.length; i += 4) { if (fill[i] >= 128) inside++;"
       "   if ((fill[i] >= 128) != (d[i] == 255)) wrong++; }"
       " inside > 0.2 * W * H && wrong < 0.01 * W * H",
       "true"},
      // A dense waveform, drawn as pages draw audio.
      {"x.beginPath(); x.moveTo(0, 75); for (var i = 0; i < POINTS; i++)"
       " x.lineTo(i * W / POINTS, rnd() * H); x.stroke(); covered(255) > 0.9",
       "true"},
  };
  run_rows(p, rows, G_N_ELEMENTS(rows));
}

// What a fill, stroke or clip costs beside cairo's own work does not grow
// with the canvas: a small path is known to be within cairo's budget from a
// walk over its points, and the estimate of cairo's cost, where it is made,
// walks the rows the path spans (grown by a stroke's reach), not all of the
// canvas's (a circle of radius 3 on a canvas 8000 px tall walked 8000 rows
// at every fill). The paths are painted as before.
TEST(CanvasBounds, FillsWalkTheRowsOfTheirPathOnly) {
  kx_canvas_page p;
  // A band 10 px tall of zigzag lines, enough of them to pass the budget
  // (through the mask then).
  p.eval("function band(n) { x.beginPath(); x.moveTo(0, 4000);"
         "  for (var i = 1; i < n; i++) x.lineTo(i * 1000 / n, i % 2 ? 4010 : 4000); }"
         "function alpha(X, Y) { return x.getImageData(X, Y, 1, 1).data[3]; }");
  struct Case {
    const char *draw, *check, *expected;
    int64_t least, most;  // rows walked
  } cases[] = {
      {"x.beginPath(); x.arc(500, 4000, 3, 0, 7); x.fill();", "px(500, 4000)", "0,0,0,255", 0, 9},
      {"x.beginPath(); x.arc(500, 7998, 3, 0, 7); x.fill();", "px(500, 7999)", "0,0,0,255", 0, 6},
      {"x.beginPath(); x.arc(500, 4000, 3, 0, 7); x.lineWidth = 4; x.lineJoin = 'round';"
       " x.stroke();",
       "px(497, 4000)", "0,0,0,255", 0, 13},
      // A miter may reach ten half widths out.
      {"x.beginPath(); x.arc(500, 4000, 3, 0, 7); x.lineWidth = 4; x.stroke();", "px(497, 4000)",
       "0,0,0,255", 0, 49},
      {"x.beginPath(); x.arc(500, 4000, 3, 0, 7); x.clip(); x.fillRect(0, 0, 1000, 8000);",
       "px(500, 4000) + ' ' + alpha(500, 3990)", "0,0,0,255 0", 6, 9},
      {"band(65536); x.fill();",
       "alpha(500, 4005) > 32 && alpha(500, 4005) < 224 &&"
       " alpha(500, 3995) + alpha(500, 4015) == 0",
       "true", 10, 12},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.draw);
    p.eval(k_prelude);
    p.eval("size(1000, 8000);");
    gfx_estimate_rows_for_testing();
    p.eval(c.draw);
    int64_t rows = gfx_estimate_rows_for_testing();
    EXPECT_GE(rows, c.least);
    EXPECT_LE(rows, c.most);
    EXPECT_EQ(p.eval(c.check), c.expected);
  }
}

// cairo keeps path points as 24.8 fixed-point numbers that wrap past 8.4
// million pixels, and fills nothing right once an edge reaches past about
// 131072: such geometry painted garbage, or kept cairo busy for minutes.
TEST(CanvasBounds, FarGeometryPaintsWhatShows) {
  kx_canvas_page p;
  const row rows[] = {
      // A clip by an arc of radius 4e9 about a point next to the canvas
      // holds the whole canvas (found by the canvas fuzz target).
      {"size(40, 30); x.beginPath(); x.arc(-1893, 25, 4e9, -1, 42); x.clip();"
       " x.strokeRect(1.5, 1.5, 5, 5); px(1, 1) + ' ' + px(3, 3)",
       "0,0,0,255 0,0,0,0"},
      // A triangle reaching a trillion pixels out fills its wedge.
      {"x.beginPath(); x.moveTo(60, 45); x.lineTo(1e12, 1e11); x.lineTo(1e12, -1e12); x.closePath();"
       " x.fill(); [px(100, 40), px(200, 50), px(100, 52), px(80, 10), px(40, 45)].join(' ')",
       "0,0,0,255 0,0,0,255 0,0,0,0 0,0,0,0 0,0,0,0"},
      {"x.beginPath(); x.moveTo(-1e9, 50); x.lineTo(1e9, 50); x.lineWidth = 10; x.stroke();"
       " [px(0, 50), px(299, 46), px(150, 54), px(150, 44)].join(' ')",
       "0,0,0,255 0,0,0,255 0,0,0,255 0,0,0,0"},
      {"x.rotate(0.001); x.beginPath(); x.rect(-5e8, 20, 1e9, 10); x.fill();"
       " px(150, 25) + ' ' + px(150, 10)",
       "0,0,0,255 0,0,0,0"},
      // A Path2D keeps its own numbers: points past the wrap come back
      // under a transform that scales them down.
      {"var q = new Path2D(); q.moveTo(0, 0); q.lineTo(2e7, 0); q.lineTo(2e7, 2e7); q.closePath();"
       " x.scale(1e-6, 1e-6); x.fill(q); px(15, 5) + ' ' + px(5, 15)",
       "0,0,0,255 0,0,0,0"},
      // A curve whose control points lie far out is cut where it shows.
      {"x.beginPath(); x.moveTo(0, 100); x.bezierCurveTo(1e10, -1e10, -1e10, -1e10, 300, 100);"
       " x.lineTo(300, 150); x.lineTo(0, 150); x.fill(); [px(150, 140), px(150, 5), px(20, 5)].join(' ')",
       "0,0,0,255 0,0,0,255 0,0,0,0"},
      // Under a transform that moves everything near the double range,
      // nothing shows, and the canvas draws again once it is reset.
      {"x.setTransform(1, 0, 0, 1, 1.7e308, -1e300); x.beginPath(); x.arc(0, 0, 50, 0, 7);"
       " x.setLineDash([1, 2]); x.lineWidth = 3; x.stroke(); x.fill(); x.clip(); x.font = '99999px serif';"
       " x.fillText('hello', 0, 0); x.strokeText('xor', 0, 0); x.strokeRect(0, 0, 10, 10);"
       " var before = covered(1); x.reset(); x.fillRect(0, 0, 1, 1); before + ' ' + px(0, 0)",
       "0 0,0,0,255"},
      // Text far out is left out; text running from far away onto the
      // canvas draws its part there.
      {"x.font = '20px sans-serif'; x.fillText('hello', 1e9, 20); x.fillText('\\u2588', -1e9, 20);"
       " var before = covered(1); x.textAlign = 'right'; x.fillText('\\u2588'.repeat(60000), 150, 140);"
       " before + ' ' + px(100, 130) + ' ' + px(250, 130)",
       "0 0,0,0,255 0,0,0,0"},
      // A dash pattern squeezed to nothing along lines passing near the
      // canvas: cairo steps through every dash of such a line, the whole
      // of it (found by the canvas fuzz target). The pattern is dropped.
      {"x.setLineDash([11, 41]); x.scale(1e-20, 20); x.beginPath(); x.moveTo(-6e24, -1.25);"
       " x.lineTo(6e24, -1.3); x.stroke(); var before = covered(1); x.lineTo(6e24, 0.5);"
       " x.lineTo(-6e24, 0.5); x.stroke(); before + ' ' + px(150, 10) + ' ' + px(150, 20)",
       "0 0,0,0,255 0,0,0,0"},
      // Widths and miters are kept within what cairo holds.
      {"x.beginPath(); x.moveTo(10, 10); x.lineTo(20, 10); x.lineWidth = 1e12; x.lineCap = 'round';"
       " x.stroke(); px(150, 140)",
       "0,0,0,255"},
  };
  run_rows(p, rows, G_N_ELEMENTS(rows));
  // The arc fuzz case's neighbour: a clip by an arc of radius -5.5e14,
  // taken twice, then text through it. The text shows only where a fill of
  // the same path does.
  p.eval(k_prelude);
  EXPECT_EQ(p.eval("size(40, 30); x.beginPath(); x.arcTo(29, 36, 11, 5, -5.5e14); x.lineTo(0, 0);"
                   " x.fill(); var region = x.getImageData(0, 0, 40, 30).data; x.reset();"
                   " x.arcTo(29, 36, 11, 5, -5.5e14); x.clip(); x.clip(); x.font = '20px sans-serif';"
                   " x.fillText('xor', 0, 20); x.fillText('xor', 26, 26);"
                   " var d = x.getImageData(0, 0, 40, 30).data, drawn = 0, outside = 0;"
                   " for (var i = 3; i < d.length; i += 4) { if (d[i]) drawn++;"
                   "   if (d[i] > 64 && region[i] == 0) outside++; }"
                   " (drawn > 20) + ' ' + outside"),
            "true 0");
}

// Text under a transform that squeezes it to nothing in one direction and
// stretches it beyond any size in the other draws and measures nothing, and
// Pango, asked for no font at such a size, has nothing to complain about.
static int g_pango_complaints = 0;
static void count_pango(const gchar *, GLogLevelFlags, const gchar *, gpointer) {
  g_pango_complaints++;
}

TEST(CanvasBounds, TextUnderDegenerateTransformsIsQuiet) {
  kx_canvas_page p;
  guint handler = g_log_set_handler(
      "Pango", (GLogLevelFlags)(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL), count_pango, NULL);
  const row rows[] = {
      {"x.setTransform(1e300, 0, 0, 1e-300, 0, 0); x.font = 'bold 99999px serif';"
       " x.fillText('hello', 3, 3); x.strokeText('xor', 1, 1);"
       " x.measureText('hello').width + ' ' + covered(1)",
       "0 0"},
      // One whose inverse passes the doubles is not taken: text draws
      // nothing and is measured for the last usable transform.
      {"x.setTransform(1e-300, 0, 0, 1e300, 1e300, 0); x.fillText('hello', 3, 3);"
       " (x.measureText('hello').width > 0) + ' ' + covered(1)",
       "true 0"},
  };
  run_rows(p, rows, G_N_ELEMENTS(rows));
  g_log_remove_handler("Pango", handler);
  EXPECT_EQ(g_pango_complaints, 0);
}

// Past cairo's budget a fill, stroke or clip is painted through a coverage
// mask made by the canvas: with the budget at nothing, the same drawings
// come out as cairo paints them, up to the shading of edge pixels.
TEST(CanvasBounds, TheMaskPaintsAsCairoDoes) {
  const char *const drawings[] = {
      "x.moveTo(10, 10); x.lineTo(100, 20); x.lineTo(30, 80); x.fill();",
      "x.moveTo(10, 10); x.lineTo(100, 20); x.lineTo(30, 80); x.lineWidth = 6; x.stroke();",
      "x.moveTo(10, 10); x.lineTo(100, 20); x.lineTo(30, 80); x.lineWidth = 8; x.lineJoin = 'round';"
      " x.lineCap = 'round'; x.stroke();",
      "x.moveTo(10, 10); x.lineTo(100, 20); x.lineTo(30, 80); x.lineWidth = 8; x.lineJoin = 'bevel';"
      " x.lineCap = 'square'; x.stroke();",
      "x.moveTo(10, 10); x.lineTo(110, 80); x.lineTo(10, 80); x.lineTo(110, 10); x.lineWidth = 9;"
      " x.miterLimit = 30; x.stroke();",
      "x.moveTo(10, 10); x.lineTo(100, 20); x.lineTo(30, 80); x.closePath(); x.lineWidth = 5; x.stroke();",
      "x.arc(60, 45, 30, 0, 7); x.lineWidth = 4; x.stroke(); x.fillStyle = 'red'; x.fill();",
      "x.moveTo(5, 45); x.lineTo(60, 10); x.lineTo(115, 45); x.setLineDash([7, 3, 2]);"
      " x.lineDashOffset = 3; x.lineWidth = 3; x.lineCap = 'round'; x.stroke();",
      "x.moveTo(60, 5); x.lineTo(90, 85); x.lineTo(10, 30); x.lineTo(110, 30); x.lineTo(30, 85);"
      " x.closePath(); x.fill('evenodd'); x.fillStyle = 'blue'; x.globalAlpha = 0.5; x.fill();",
      "x.scale(3, 1); x.arc(20, 45, 15, 0, 7); x.lineWidth = 4; x.stroke();",
      "x.rotate(0.3); x.moveTo(20, 10); x.lineTo(100, 10); x.lineTo(100, 60); x.lineWidth = 10; x.stroke();",
      "x.moveTo(10, 80); x.bezierCurveTo(30, -40, 90, 160, 110, 10); x.lineWidth = 3; x.stroke();",
      "x.moveTo(20, 20); x.lineTo(20, 20); x.lineCap = 'round'; x.lineWidth = 16; x.stroke();",
      "x.globalCompositeOperation = 'copy'; x.fillStyle = 'red'; x.fillRect(0, 0, 120, 90);"
      " x.arc(60, 45, 30, 0, 7); x.fillStyle = 'rgba(0, 0, 255, 0.5)'; x.fill();",
      "x.shadowColor = 'red'; x.shadowBlur = 4; x.shadowOffsetX = 5; x.arc(60, 45, 30, 0, 7); x.fill();",
      "x.moveTo(-5e4, 30); x.lineTo(5e4, 60); x.lineTo(60, 1e4); x.setLineDash([3, 2, 1]);"
      " x.lineDashOffset = 0.5; x.lineWidth = 2; x.stroke();",
      "x.moveTo(-1e9, 50); x.lineTo(1e9, 40); x.lineWidth = 5; x.stroke(); x.beginPath();"
      " x.moveTo(60, 45); x.lineTo(1e12, 1e11); x.lineTo(1e12, -1e12); x.closePath(); x.fill();",
  };
  for (const char *drawing : drawings) {
    std::string pixels[2];
    for (int mask = 0; mask < 2; mask++) {
      kx_canvas_page p;
      p.eval(k_prelude);
      gfx_set_budget_for_testing(mask ? 0 : 1);
      p.eval("size(120, 90); x.beginPath();");
      p.eval(drawing);
      gfx_set_budget_for_testing(1);
      kx_canvas_state *state = kx_canvas_state_for(p.js(), p.node("c"));
      ASSERT_NE(state, nullptr);
      cairo_surface_flush(state->surface);
      const uint8_t *data = cairo_image_surface_get_data(state->surface);
      int stride = cairo_image_surface_get_stride(state->surface);
      for (int y = 0; y < 90; y++) pixels[mask].append((const char *)data + y * stride, 120 * 4);
    }
    // Premultiplied bytes: edge pixels may differ by a share of their
    // coverage, inner ones not at all.
    int drawn = 0, off = 0, far = 0;
    for (size_t i = 0; i < pixels[0].size(); i++) {
      int a = (uint8_t)pixels[0][i], b = (uint8_t)pixels[1][i];
      if (a || b) drawn++;
      if (abs(a - b) > 48) off++;
      if (abs(a - b) > 112) far++;
    }
    EXPECT_GT(drawn, 90) << drawing;
    EXPECT_LE(off, drawn / 40 + 2) << drawing;
    EXPECT_EQ(far, 0) << drawing;
  }
}

// A script that makes canvases and drops them within one task got them all
// kept until a later frame collected the detached nodes (80,000 small ones
// reached 672 MB). Their bitmaps are now given back as the task goes on;
// the canvases it keeps keep theirs. The page has had a box tree, which
// may name nodes it dropped since: those nodes stay, but their bitmaps go.
TEST(CanvasBounds, DroppedCanvasesAreFreedWithinATask) {
  kx_canvas_page p;
  kx_js_set_layout_root(p.js(), NULL);
  EXPECT_EQ(p.eval("var kept = [];"
                   "for (var i = 0; i < 1000; i++) { var o = new OffscreenCanvas(256, 256);"
                   "  var g = o.getContext('2d'); g.fillStyle = 'red'; g.fillRect(0, 0, 1, 1);"
                   "  if (i % 100 == 0) kept.push(g); }"
                   "kept.every(function (g) { return g.getImageData(0, 0, 1, 1).data[0] == 255; })"),
            "true");
  ASSERT_NE(p.js()->graphics, nullptr);
  ASSERT_NE(p.js()->graphics->canvases, nullptr);
  // The bitmaps of 1000 canvases take 262 MB: well under half of them
  // may still be held.
  EXPECT_LT(g_hash_table_size(p.js()->graphics->canvases), 500u);
  EXPECT_GE(g_hash_table_size(p.js()->graphics->canvases), 10u);
}

}  // namespace
