// Block layout: used widths and auto margins, box-sizing, margin
// collapsing, floats and clearance, columns, heights and scrolling, line
// heights and images sized by their attributes, on pages laid out by the
// render pipeline at 800 x 600. Blocks get explicit sizes so that no
// expectation depends on font metrics.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "laid_out_page.h"

namespace {

// A page whose body has no margin: the wrapper #c is `container` px wide
// and holds `inner`.
std::string page(const char *css, const char *inner, int container = 800) {
  return std::string("<!DOCTYPE html><style>body{margin:0} #c{width:") +
         std::to_string(container) + "px} " + css + "</style><body><div id=c>" + inner +
         "</div></body>";
}

// ---------------------------------------------------------------------------
// Widths, auto margins and box-sizing
// ---------------------------------------------------------------------------

struct width_case {
  const char *style;
  double w, margin_left, margin_right;
};

TEST(BlockWidth, UsedWidthAndAutoMargins) {
  const width_case cases[] = {
      {"width:50%;margin:0 auto", 400, 200, 200},
      {"width:50%;margin:0 auto;padding:0 10px", 400, 190, 190},
      {"width:50%;margin-left:auto", 400, 400, 0},
      {"width:300px;margin-right:auto;margin-left:100px", 300, 100, 400},
      {"max-width:300px;margin:0 auto", 300, 250, 250},
      {"margin:0 auto", 800, 0, 0},  // no width: auto margins stay 0
      {"box-sizing:border-box;width:200px;padding:0 10px", 180, 0, 0},
      {"box-sizing:border-box;max-width:300px;padding:0 20px", 260, 0, 0},
      {"min-width:300px;max-width:200px", 300, 0, 0},  // the minimum wins
      {"width:200px;min-width:250px;margin-left:auto", 250, 550, 0},
      {"width:10px;margin:0 -20px", 10, -20, -20},
      {"width:50%;margin:0 5%", 400, 40, 40},
  };
  for (const width_case &c : cases) {
    SCOPED_TRACE(c.style);
    std::string inner = std::string("<div id=t style=\"height:10px;") + c.style + "\"></div>";
    laid_out_page p(page("", inner.c_str()).c_str());
    const kx_box *b = p.box("t");
    ASSERT_NE(b, nullptr);
    EXPECT_DOUBLE_EQ(b->w, c.w);
    EXPECT_DOUBLE_EQ(b->margin[3], c.margin_left);
    EXPECT_DOUBLE_EQ(b->margin[1], c.margin_right);
    EXPECT_DOUBLE_EQ(b->x, 0);
  }
}

TEST(BlockWidth, KeywordWidthsAreNotReducedByBorderBox) {
  // The natural width of the box is its 100 px child.
  laid_out_page p(page("", "<div id=t style=\"box-sizing:border-box;width:fit-content;"
                           "padding:0 10px\"><div style=\"width:100px;height:5px\"></div></div>")
                      .c_str());
  EXPECT_DOUBLE_EQ(p.box("t")->w, 100);
  laid_out_page q(page("", "<div id=t style=\"width:max-content\"><div style=\"width:120px;"
                           "height:5px\"></div><div style=\"width:70px;height:5px\"></div></div>")
                      .c_str());
  EXPECT_DOUBLE_EQ(q.box("t")->w, 120);
}

TEST(BlockWidth, RootFillsTheLayoutWidthAndStacksItsContent) {
  laid_out_page p("<!DOCTYPE html><style>html,body{margin:0}</style><body>"
                  "<div style=\"height:30px\"></div><div style=\"height:20px\"></div></body>",
                  640);
  ASSERT_NE(p.root, nullptr);
  EXPECT_EQ(p.root->style, nullptr);
  EXPECT_DOUBLE_EQ(p.root->w, 640);
  EXPECT_DOUBLE_EQ(p.root->h, 50);
  EXPECT_EQ(p.root->used_cols, 1u);
}

// ---------------------------------------------------------------------------
// Margin collapsing
// ---------------------------------------------------------------------------

struct collapse_case {
  double bottom, top, gap;
};

TEST(BlockMargins, SiblingMarginsCollapse) {
  const collapse_case cases[] = {
      {20, 30, 30}, {20, -5, 15}, {-10, -5, -10}, {0, 0, 0}, {12, 12, 12},
  };
  for (const collapse_case &c : cases) {
    char inner[256];
    g_snprintf(inner, sizeof inner,
               "<div id=a style=\"height:10px;margin-bottom:%gpx\"></div>"
               "<div id=b style=\"height:10px;margin-top:%gpx\"></div>",
               c.bottom, c.top);
    SCOPED_TRACE(inner);
    laid_out_page p(page("", inner).c_str());
    const kx_box *a = p.box("a"), *b = p.box("b");
    EXPECT_DOUBLE_EQ(border_top(b) - (border_top(a) + border_height(a)), c.gap);
  }
}

TEST(BlockMargins, LastChildMarginLeavesContainerWithoutPaddingOrBorder) {
  const char *child = "<div style=\"height:10px;margin-bottom:25px\"></div>";
  std::string through = std::string("<div id=t style=\"margin-bottom:5px\">") + child + "</div>";
  laid_out_page p(page("", through.c_str()).c_str());
  EXPECT_DOUBLE_EQ(p.box("t")->h, 10);
  EXPECT_DOUBLE_EQ(p.box("t")->margin[2], 25);  // the larger of the two

  std::string inside =
      std::string("<div id=t style=\"margin-bottom:5px;padding-bottom:1px\">") + child + "</div>";
  laid_out_page q(page("", inside.c_str()).c_str());
  EXPECT_DOUBLE_EQ(q.box("t")->h, 35);
  EXPECT_DOUBLE_EQ(q.box("t")->margin[2], 5);

  // The first child's top margin collapses with its container's: both
  // border boxes start 15 px down.
  laid_out_page r(page("", "<div id=t><div id=k style=\"height:10px;margin-top:15px\"></div></div>")
                      .c_str());
  EXPECT_DOUBLE_EQ(r.box("t")->y, 0);
  EXPECT_DOUBLE_EQ(border_top(r.box("t")), 15);
  EXPECT_DOUBLE_EQ(border_top(r.box("k")), 15);
}

TEST(BlockMargins, RunBetweenBlocksEndsCollapsing) {
  laid_out_page p(page("", "<div id=a style=\"height:10px;margin-bottom:20px\"></div>x"
                           "<div id=b style=\"height:10px;margin-top:30px\"></div>")
                      .c_str());
  const kx_box *a = p.box("a"), *b = p.box("b");
  const kx_box *run = a->next_sibling;
  ASSERT_EQ(run->kind, (uint32_t)KX_BOX_INLINE);
  EXPECT_DOUBLE_EQ(run->y, 30);  // the pending margin went before the run
  EXPECT_DOUBLE_EQ(border_top(b), run->y + run->h + 30);
}

// ---------------------------------------------------------------------------
// Floats and clearance
// ---------------------------------------------------------------------------

TEST(BlockFloats, BlocksBesideAndBelowFloats) {
  struct float_case {
    const char *float_style;
    int container;
    double next_x, next_y, next_w;
  };
  const float_case cases[] = {
      // 600 - 200 = 400 is readable (at least 240): beside the float.
      {"float:left;width:200px;height:50px", 600, 200, 0, 400},
      // 200 px left is less than the readable 240: below the float.
      {"float:left;width:400px;height:50px", 600, 0, 50, 600},
      {"float:right;width:200px;height:50px", 600, 0, 0, 400},
      // Margins count in the float's outer width.
      {"float:left;width:100px;margin-right:50px;height:50px", 600, 150, 0, 450},
      // A container at most the readable width never moves blocks down.
      {"float:left;width:50px;height:50px", 100, 50, 0, 50},
      // A float wider than its container keeps its width and overflows.
      {"float:left;width:150px;height:50px", 100, 150, 0, 0},
  };
  for (const float_case &c : cases) {
    SCOPED_TRACE(c.float_style);
    // A block with a formatting context of its own is placed beside the
    // floats; a plain block spans them (only its lines make room).
    std::string inner = std::string("<div id=f style=\"") + c.float_style +
                        "\"></div><div id=n style=\"height:10px;overflow:hidden\"></div>"
                        "<div id=p style=\"height:10px\"></div>";
    laid_out_page p(page("", inner.c_str(), c.container).c_str());
    const kx_box *n = p.box("n");
    EXPECT_DOUBLE_EQ(n->x, c.next_x);
    EXPECT_DOUBLE_EQ(n->y, c.next_y);
    EXPECT_DOUBLE_EQ(n->w, c.next_w);
    const kx_box *plain = p.box("p");
    EXPECT_DOUBLE_EQ(plain->x, 0);
    EXPECT_DOUBLE_EQ(plain->w, c.container);
  }
}

TEST(BlockFloats, FloatPlacement) {
  laid_out_page p(page("", "<div id=l1 style=\"float:left;width:300px;height:40px\"></div>"
                           "<div id=r1 style=\"float:right;width:100px;height:20px\"></div>"
                           "<div id=r2 style=\"float:right;width:100px;height:30px\"></div>"
                           "<div id=l2 style=\"float:left;width:350px;height:10px\"></div>"
                           "<div id=e style=\"float:left\"></div>",
                      600)
                      .c_str());
  // A right float ends at the content edge less the right floats beside it.
  EXPECT_DOUBLE_EQ(p.box("r1")->x, 500);
  EXPECT_DOUBLE_EQ(p.box("r2")->x, 400);
  // 350 px do not fit beside 300 + 200 px: down to the next float bottom
  // (20, where r1 ends: 300 + 100 + 350 > 600 still), then 30 (r2 ends).
  EXPECT_DOUBLE_EQ(p.box("l2")->y, 40);
  EXPECT_DOUBLE_EQ(p.box("l2")->x, 0);
  // A float without a width shrinks to its content: an empty one is 0 wide.
  EXPECT_DOUBLE_EQ(p.box("e")->w, 0);
}

// A float written after text starts on the text's line when both fit in
// it, else below that line; white-space nowrap around them changes
// nothing. (The text is an inline block of a given width.)
TEST(BlockFloats, FloatsInsideTextGoBelowTheLineTheyDoNotFit) {
  struct {
    const char *name, *inner;
    int below;
  } cases[] = {
      {"nowrap, too wide",
       "<span style=\"white-space:nowrap\"><i class=t style=\"width:60px\"></i>"
       "<span id=f class=f></span></span>",
       1},
      {"too wide", "<i class=t style=\"width:60px\"></i><span id=f class=f></span>", 1},
      {"a right float, too wide",
       "<i class=t style=\"width:60px\"></i><span id=f class=f style=\"float:right\"></span>", 1},
      {"fits beside the text", "<i class=t style=\"width:30px\"></i><span id=f class=f></span>", 0},
      {"nowrap, fits",
       "<span style=\"white-space:nowrap\"><i class=t style=\"width:30px\"></i>"
       "<span id=f class=f></span></span>",
       0},
      {"written first", "<span id=f class=f></span><i class=t style=\"width:60px\"></i>", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    laid_out_page p(page(".t{display:inline-block;height:10px} .f{float:left;width:50px;height:5px}"
                         " #c{line-height:10px}",
                         c.inner, 100));
    const kx_box *f = p.box("f"), *c_box = p.box("c");
    ASSERT_NE(f, nullptr);
    const kx_box *run = nullptr;
    for (const kx_box *k = c_box->first_child; k; k = k->next_sibling)
      if (k->kind == KX_BOX_INLINE) run = k;
    ASSERT_NE(run, nullptr);
    EXPECT_DOUBLE_EQ(run->y, 0);
    ASSERT_GT(run->h, 0);
    EXPECT_DOUBLE_EQ(f->y, c.below ? run->h : 0);
  }
}

TEST(BlockFloats, ClearanceAndEnclosingFloats) {
  struct clear_case {
    const char *clear;
    double y;
  };
  const clear_case cases[] = {{"both", 80}, {"left", 80}, {"right", 30}, {"none", 0}};
  for (const clear_case &c : cases) {
    SCOPED_TRACE(c.clear);
    std::string inner = std::string(
                            "<div style=\"float:left;width:100px;height:80px\"></div>"
                            "<div style=\"float:right;width:100px;height:30px\"></div>"
                            "<div id=n style=\"height:10px;clear:") +
                        c.clear + "\"></div>";
    laid_out_page p(page("", inner.c_str(), 600).c_str());
    EXPECT_DOUBLE_EQ(p.box("n")->y, c.y);
  }
  // A container that starts a formatting context is at least as tall as
  // its floats; any other container lets them hang out below it.
  laid_out_page p(page("", "<div id=t style=\"display:flow-root\"><div style=\"float:left;"
                           "width:10px;height:70px\"></div><div style=\"height:10px\"></div></div>")
                      .c_str());
  EXPECT_DOUBLE_EQ(p.box("t")->h, 70);
  laid_out_page q(page("", "<div id=t><div style=\"float:left;width:10px;height:70px\"></div>"
                           "<div style=\"height:10px\"></div></div>")
                      .c_str());
  EXPECT_DOUBLE_EQ(q.box("t")->h, 10);
}

// ---------------------------------------------------------------------------
// Narrow images
// ---------------------------------------------------------------------------

// The float questions skip the entries that end above the asked y; they
// must answer as a scan of every entry does, also for lists whose bottoms
// go up and down and after entries were moved.
TEST(BlockFloats, FloatQuestionsAgreeWithAFullScan) {
  GRand *rand = g_rand_new_with_seed(7);
  std::vector<kx_box> boxes(300);
  for (int round = 0; round < 20; round++) {
    GArray *floats = g_array_new(FALSE, FALSE, sizeof(kx_float_entry));
    int n = g_rand_int_range(rand, 1, 300);
    for (int i = 0; i < n; i++) {
      kx_float_entry e = {};
      e.box = &boxes[i];
      e.side = g_rand_int_range(rand, 0, 2);
      e.top = g_rand_double_range(rand, 0, 2000);
      e.bottom = e.top + g_rand_double_range(rand, 0, 400);
      e.outer_width = g_rand_double_range(rand, 10, 200);
      boxes[i].x = e.side == 0 ? 0 : 800 - e.outer_width;
      g_array_append_val(floats, e);
    }
    floats_note_moved(floats, 0);
    if (round % 2) {
      // A tail of the list moved up or down, as a child's floats move
      // with the child.
      guint first = (guint)g_rand_int_range(rand, 0, n);
      double dy = g_rand_double_range(rand, -500, 500);
      for (guint i = first; i < floats->len; i++) {
        g_array_index(floats, kx_float_entry, i).top += dy;
        g_array_index(floats, kx_float_entry, i).bottom += dy;
      }
      floats_note_moved(floats, first);
    }
    for (int q = 0; q < 50; q++) {
      double y = g_rand_double_range(rand, -100, 2500);
      double l = 0, r = 0, want_l = 0, want_r = 0, want_clear = y;
      for (guint i = 0; i < floats->len; i++) {
        const kx_float_entry &f = g_array_index(floats, kx_float_entry, i);
        if (f.top <= y && y < f.bottom) {
          if (f.side == 0)
            want_l = std::max(want_l, f.box->x + f.outer_width);
          else
            want_r = std::max(want_r, 800 - f.box->x);
        }
        if (f.bottom > want_clear) want_clear = f.bottom;
      }
      floats_widths_at(floats, y, 0, 800, &l, &r);
      EXPECT_EQ(l, want_l) << "round " << round << " y " << y;
      EXPECT_EQ(r, want_r) << "round " << round << " y " << y;
      EXPECT_EQ(floats_clear_y(floats, 3, y), want_clear);
    }
    g_array_free(floats, TRUE);
  }
  g_rand_free(rand);
}

TEST(BlockAlign, NarrowImagesFollowTextAlign) {
  struct align_case {
    const char *align;
    double x;
  };
  const align_case cases[] = {{"center", 250}, {"right", 500}, {"end", 500}, {"left", 0}};
  for (const align_case &c : cases) {
    SCOPED_TRACE(c.align);
    std::string inner = std::string("<div style=\"text-align:") + c.align +
                        "\"><img id=i style=\"display:block\" width=100 height=50></div>";
    laid_out_page p(page("", inner.c_str(), 600).c_str());
    const kx_box *i = p.box("i");
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->kind, (uint32_t)KX_BOX_IMAGE);
    EXPECT_DOUBLE_EQ(i->x, c.x);
  }
}

TEST(BlockAlign, NarrowTables) {
  struct table_case {
    const char *attrs;
    const char *container_style;
    double x;
  };
  const table_case cases[] = {
      {"align=right", "", 500},
      {"align=CENTER", "", 250},
      {"style=\"margin:0 auto\"", "", 250},
      {"", "text-align:center", 250},
      {"", "text-align:end", 500},
      {"", "", 0},
  };
  for (const table_case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.attrs << " " << c.container_style);
    std::string inner = std::string("<div style=\"") + c.container_style + "\"><table id=t " +
                        c.attrs +
                        "><tr><td style=\"width:100px;height:10px;padding:0\"></td></tr>"
                        "</table></div>";
    laid_out_page p(page("table{border-spacing:0;border:0}", inner.c_str(), 600).c_str());
    const kx_box *t = p.box("t");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->kind, (uint32_t)KX_BOX_TABLE);
    // Where the table's border box starts (auto margins from the align
    // hint centre it by themselves).
    EXPECT_DOUBLE_EQ(border_left(t), c.x);
    EXPECT_DOUBLE_EQ(t->w + t->padding[1] + t->padding[3] + t->border[1] + t->border[3], 100);
  }
}

TEST(BlockImages, SizedByAttributesAndStyle) {
  struct image_case {
    const char *attrs;
    double w, h;
  };
  const image_case cases[] = {
      {"width=120 height=80", 120, 80},
      // The attributes are presentational hints: a style width replaces only
      // the width.
      {"width=120 height=80 style=\"width:240px\"", 240, 80},
      {"width=120 height=80 style=\"height:40px\"", 120, 40},
      // Without an intrinsic height the height follows the width.
      {"width=120", 120, 120},
      {"width=120 height=80 style=\"width:100px;height:10px\"", 100, 10},
  };
  for (const image_case &c : cases) {
    SCOPED_TRACE(c.attrs);
    std::string inner = std::string("<img id=i ") + c.attrs + ">";
    std::string html = page("img{display:block}", inner.c_str());
    laid_out_page p(html.c_str());
    const kx_box *i = p.box("i");
    ASSERT_NE(i, nullptr);
    EXPECT_DOUBLE_EQ(i->w, c.w);
    EXPECT_DOUBLE_EQ(i->h, c.h);
  }
}

// ---------------------------------------------------------------------------
// Columns
// ---------------------------------------------------------------------------

TEST(BlockColumns, BalancesChildrenOverColumns) {
  laid_out_page p(page("", "<div id=t style=\"column-count:2;column-gap:20px\">"
                           "<div id=a style=\"height:100px\"></div>"
                           "<div id=b style=\"height:100px\"></div>"
                           "<div id=c2 style=\"height:100px\"></div></div>",
                      620)
                      .c_str());
  const kx_box *t = p.box("t");
  EXPECT_EQ(t->used_cols, 2u);
  EXPECT_DOUBLE_EQ(t->h, 200);  // target 150: b starts column 2, c2 stays there
  EXPECT_DOUBLE_EQ(t->w, 620);
  EXPECT_DOUBLE_EQ(p.box("a")->x, 0);
  EXPECT_DOUBLE_EQ(p.box("a")->y, 0);
  EXPECT_DOUBLE_EQ(p.box("b")->x, 320);
  EXPECT_DOUBLE_EQ(p.box("b")->y, 0);
  EXPECT_DOUBLE_EQ(p.box("c2")->x, 320);
  EXPECT_DOUBLE_EQ(p.box("c2")->y, 100);
  EXPECT_DOUBLE_EQ(p.box("a")->w, 300);
}

TEST(BlockColumns, OneBlockChildStaysInOneColumn) {
  laid_out_page p(page("", "<div id=t style=\"column-count:2\"><div id=a style=\"height:50px\">"
                           "</div></div>",
                      600)
                      .c_str());
  EXPECT_EQ(p.box("t")->used_cols, 1u);
  EXPECT_DOUBLE_EQ(p.box("a")->w, 600);
}

// ---------------------------------------------------------------------------
// Heights, aspect ratio and scrolling
// ---------------------------------------------------------------------------

TEST(BlockHeight, HeightsAndScrollExtents) {
  struct height_case {
    const char *style;
    double h;
    uint32_t scroll;
    double max_y;
  };
  const char *content = "<div style=\"height:300px\"></div>";
  const height_case cases[] = {
      {"height:100px", 100, 0, 0},
      {"height:100px;overflow:auto", 100, 1, 200},
      {"overflow-y:scroll", 300, 1, 0},  // the flag even without overflow
      {"height:100px;overflow:hidden", 100, 0, 0},
      {"max-height:120px", 120, 0, 0},
      {"min-height:400px", 400, 0, 0},
      {"box-sizing:border-box;height:100px;padding:10px", 80, 0, 0},
      {"width:400px;aspect-ratio:2;height:auto", 300, 0, 0},  // content is taller
  };
  for (const height_case &c : cases) {
    SCOPED_TRACE(c.style);
    std::string inner = std::string("<div id=t style=\"") + c.style + "\">" + content + "</div>";
    laid_out_page p(page("", inner.c_str()).c_str());
    const kx_box *t = p.box("t");
    EXPECT_DOUBLE_EQ(t->h, c.h);
    EXPECT_EQ(t->is_scroll_container, c.scroll);
    EXPECT_DOUBLE_EQ(t->scroll_max_y, c.max_y);
  }
  laid_out_page p(page("", "<div id=t style=\"width:400px;aspect-ratio:2\"></div>").c_str());
  EXPECT_DOUBLE_EQ(p.box("t")->h, 200);
}

TEST(BlockHeight, HorizontalScrollExtent) {
  laid_out_page p(page("", "<div id=t style=\"width:200px;overflow-x:auto\">"
                           "<div style=\"width:500px;height:10px\"></div></div>")
                      .c_str());
  const kx_box *t = p.box("t");
  EXPECT_EQ(t->is_scroll_container, 1u);
  EXPECT_DOUBLE_EQ(t->scroll_max_x, 300);
}

// ---------------------------------------------------------------------------
// Line heights of runs
// ---------------------------------------------------------------------------

TEST(BlockRuns, LineHeights) {
  struct line_case {
    const char *style;
    double h;
  };
  const line_case cases[] = {
      {"line-height:20px", 60},
      {"line-height:1.5", 72},       // 1.5 x 16 px
      {"line-height:150%", 72},
      {"font-size:20px;line-height:2", 120},
  };
  for (const line_case &c : cases) {
    SCOPED_TRACE(c.style);
    std::string inner =
        std::string("<div id=t style=\"") + c.style + "\">one<br>two<br>three</div>";
    laid_out_page p(page("", inner.c_str()).c_str());
    const kx_box *run = p.box("t")->first_child;
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->kind, (uint32_t)KX_BOX_INLINE);
    EXPECT_DOUBLE_EQ(run->h, c.h);
    EXPECT_DOUBLE_EQ(p.box("t")->h, c.h);
  }
}

}  // namespace
