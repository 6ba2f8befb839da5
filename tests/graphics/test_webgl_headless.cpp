// Without a display (the headless mode) getContext("webgl") and its
// siblings answer null and nothing is asked; the 2D context is unaffected.
#include <gtest/gtest.h>

#include "tests/graphics/canvas_page.h"

TEST(WebGLHeadless, NoDisplayNoContext) {
  kx_canvas_page p;
  EXPECT_EQ(p.eval("var c = el('c'); [c.getContext('webgl'), c.getContext('webgl2'),"
                   " c.getContext('experimental-webgl')].join('|')"),
            "||");
  EXPECT_EQ(p.eval("c.getContext('webgl') === null && typeof c.getContext('2d')"), "object");
}
