// The canvas colour under the painted tree.
#include <gtest/gtest.h>

#include "painted_page.h"

TEST(PaintCanvas, ColourComesFromHtmlThenBodyThenDefault) {
  struct {
    const char *html;
    px_rgba want;
  } cases[] = {
      {"<p>x</p>", {254, 254, 254, 255}},
      {"<style>html{background:transparent}body{background:#00ff00}</style>", {0, 255, 0, 255}},
      {"<style>html{background:#0000ff}body{background:#00ff00}</style>", {0, 0, 255, 255}},
  };
  for (const auto &c : cases) {
    painted_page p(c.html, 100, 100);
    EXPECT_EQ(p.status, CAIRO_STATUS_SUCCESS);
    EXPECT_TRUE(px_is(p, 50, 95, c.want)) << c.html;
  }
}

// A tree is flat when it paints only flat colours, borders and text; one
// thing of any other kind anywhere in it, also inside an inline-block,
// makes the whole tree not flat.
TEST(PaintCanvas, FlatTrees) {
  struct {
    const char *html;
    int flat;
  } cases[] = {
      {"<p>text <b>bold</b></p><div style='background:#f00;border:2px dashed #00f;"
       "border-radius:5px'>x</div><table><tr><td>cell</td></tr></table>",
       1},
      {"<div style='position:fixed;top:0;background:#0f0'>fixed</div>", 1},
      {"<div style='background:linear-gradient(#f00,#00f)'>x</div>", 0},
      {"<div style='background-image:url(data:image/png;base64,AAAA)'>x</div>", 0},
      {"<p><img alt=x style='width:10px;height:10px'></p>", 0},
      {"<p>a <span style='display:inline-block;box-shadow:0 0 3px #000'>b</span></p>", 0},
      {"<p style='text-shadow:1px 1px #f00'>x</p>", 0},
      {"<div style='opacity:.5'>x</div>", 0},
      {"<div style='transform:rotate(3deg)'>x</div>", 0},
      {"<div style='mix-blend-mode:multiply'>x</div>", 0},
      {"<h2 style='position:sticky;top:0'>x</h2>", 0},
      {"<p><input value=x></p>", 0},
      {"<canvas width=10 height=10></canvas>", 0},
  };
  for (const auto &c : cases) {
    laid_out_page p(c.html, 200, 100);
    ASSERT_NE(p.root, nullptr);
    EXPECT_EQ(kx_paint_is_flat(p.root, nullptr), c.flat) << c.html;
  }
  EXPECT_EQ(kx_paint_is_flat(nullptr, nullptr), 0);
}
