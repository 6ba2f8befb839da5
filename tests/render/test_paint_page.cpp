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
