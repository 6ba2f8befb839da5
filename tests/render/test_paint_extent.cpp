// Subtree extents written by layout and the walk that leaves out subtrees
// lying far outside the clip: painting with and without the skip gives the
// same pixels on pages whose boxes are painted away from their parents
// (absolutely positioned, fixed, sticky, transformed, shadowed, scrolled).
#include <gtest/gtest.h>
#include <math.h>

#include <string>
#include <vector>

#include "painted_page.h"
#include "render/paint_internal.h"

namespace {

const int kW = 400, kH = 300;

// A page of `n` tall coloured blocks below the head, so that most of it is
// far from any viewport.
std::string tall_page(const std::string &head, int n = 40, const std::string &style = "") {
  std::string html = "<!doctype html><html><head><style>body{margin:0} .t{height:100px;"
                     "margin:0;width:100px;background:#ccc;border-top:2px solid #777}" +
                     style + "</style></head><body>" + head;
  for (int i = 0; i < n; i++) html += "<div class=t>block " + std::to_string(i) + "</div>";
  return html + "</body></html>";
}

struct pixels {
  std::vector<uint32_t> data;
  cairo_status_t status;
};

// Paints the page with its viewport's top at `top` (document px), the
// skip on or off, and copies the pixels out.
pixels paint_at(painted_page &page, double top, int skip) {
  g_paint_skip_far_subtrees = skip;
  page.repaint_with(nullptr, [top](cairo_t *cr) { cairo_translate(cr, 0, -top); });
  g_paint_skip_far_subtrees = 1;
  pixels out;
  out.status = page.status;
  for (int y = 0; y < page.height; y++)
    for (int x = 0; x < page.width; x++) {
      px_rgba c = page.at(x, y);
      out.data.push_back((uint32_t)c.r << 24 | (uint32_t)c.g << 16 | (uint32_t)c.b << 8 |
                         (uint32_t)c.a);
    }
  return out;
}

// Pixels differing by more than `tolerance` in a channel, with the first.
::testing::AssertionResult same_pixels(const pixels &a, const pixels &b, int tolerance = 2) {
  if (a.status != b.status) return ::testing::AssertionFailure() << "cairo status differs";
  int bad = 0, first = -1;
  for (size_t i = 0; i < a.data.size(); i++)
    for (int shift = 0; shift < 32; shift += 8) {
      int ca = (int)(a.data[i] >> shift & 255), cb = (int)(b.data[i] >> shift & 255);
      if (abs(ca - cb) > tolerance) {
        if (first < 0) first = (int)i;
        bad++;
        break;
      }
    }
  if (!bad) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << bad << " pixels differ, first at (" << first % kW
                                       << "," << first / kW << ")";
}

struct skip_case {
  const char *name;
  std::string html;
  double top;          // viewport top in document px
  int x, y;            // a pixel of the viewport the feature paints...
  px_rgba colour;      // ... in this colour
  const char *scroll;  // id of a box to scroll, or NULL
  double scroll_y;
};

std::vector<skip_case> cases() {
  return {
      {"abspos far below its parent",
       tall_page("<div style='position:relative;height:10px'><div style='position:absolute;"
                 "top:2050px;left:200px;width:100px;height:50px;background:#f00'></div></div>"),
       2000, 220, 70, {255, 0, 0, 255}, nullptr, 0},
      {"abspos far above its parent",
       tall_page("", 30) +
           "<div style='position:relative;height:10px'><div style='position:absolute;"
           "top:-2900px;left:200px;width:100px;height:50px;background:#f00'></div></div>",
       100, 220, 80, {255, 0, 0, 255}, nullptr, 0},
      {"negative margin pulls a late block up",
       tall_page("", 30) +
           "<div style='margin:-2950px 0 0 200px;height:40px;width:60px;background:#00f'></div>",
       100, 220, 20, {0, 0, 255, 255}, nullptr, 0},
      {"fixed box with a shadow reaching the viewport",
       tall_page("<div style='position:fixed;top:3000px;left:200px;width:80px;height:20px;"
                 "background:#0f0;box-shadow:0 -2900px 0 #00f'></div>"),
       0, 220, 110, {0, 0, 255, 255}, nullptr, 0},
      {"fixed box's child",
       tall_page("<div style='position:fixed;top:0;left:200px;width:80px;height:20px'>"
                 "<div style='height:20px;background:#0f0'></div></div>"),
       0, 220, 10, {0, 255, 0, 255}, nullptr, 0},
      {"sticky header in a tall section",
       tall_page("<section><div style='position:sticky;top:0;height:30px;background:#f0f'>"
                 "</div><div style='height:3000px'></div></section>"),
       1500, 20, 10, {255, 0, 255, 255}, nullptr, 0},
      {"translation moves a box into view",
       tall_page("<div style='transform:translate(0,2050px);width:100px;height:40px;"
                 "margin-left:200px;background:#f00'><div style='height:10px;background:#00f'>"
                 "</div></div>"),
       2000, 220, 55, {0, 0, 255, 255}, nullptr, 0},
      {"percent translation",
       tall_page("<div style='transform:translateY(5000%);width:100px;height:40px;"
                 "margin-left:200px;background:#f00'></div>"),
       1950, 220, 70, {255, 0, 0, 255}, nullptr, 0},
      {"rotation about a far origin",
       tall_page("<div style='transform-origin:0 1500px;transform:rotate(180deg);width:100px;"
                 "height:40px;margin-left:200px;background:#f00'></div>"),
       2900, 150, 80, {255, 0, 0, 255}, nullptr, 0},
      {"scaled box's child far below",
       tall_page("<div style='transform-origin:0 0;transform:scale(2);padding-top:1px'>"
                 "<div style='margin:1100px 0 0 100px;width:40px;height:40px;"
                 "background:#0f0'></div></div>"),
       2100, 220, 130, {0, 255, 0, 255}, nullptr, 0},
      {"translated box with a shadow",
       tall_page("<div style='transform:translate(0,1px);height:20px;width:50px;"
                 "background:#0f0;box-shadow:0 -390px 0 #00f;margin-top:2600px'></div>",
                 5),
       2200, 20, 20, {0, 0, 255, 255}, nullptr, 0},
      {"translated box with a shadow beyond the band",
       tall_page("<div style='transform:translate(0,1px);height:20px;width:50px;"
                 "background:#0f0;box-shadow:0 -1000px 0 #00f;margin-top:2600px'></div>",
                 5),
       1600, 20, 10, {0, 0, 255, 255}, nullptr, 0},
      {"shadow of a plain box",
       tall_page("<div style='height:20px;width:50px;background:#0f0;"
                 "box-shadow:0 -390px 0 #00f;margin-top:2600px'></div>",
                 5),
       2200, 20, 20, {0, 0, 255, 255}, nullptr, 0},
      {"scrolled container",
       tall_page("<div id=sc style='overflow:auto;height:200px;width:300px'>"
                 "<div style='height:2500px'></div><div style='height:60px;"
                 "background:#f00'></div><div style='height:2500px'></div></div>",
                 10),
       0, 20, 30, {255, 0, 0, 255}, "sc", 2480},
      {"scrolled container far down the page",
       tall_page("", 30) + "<div id=sc style='overflow:hidden;height:200px;width:300px'>"
                           "<div style='height:100px'></div><div style='height:60px;"
                           "background:#f00'></div><div style='height:2500px'></div></div>",
       3000, 20, 130, {255, 0, 0, 255}, "sc", 50},
      {"relative inline-block far below its line",
       tall_page("<p style='margin:0'>x <span style='display:inline-block;position:relative;"
                 "top:2050px;left:200px;width:50px;height:50px;background:#f00'></span></p>"),
       2000, 235, 75, {255, 0, 0, 255}, nullptr, 0},
      {"relative rows of a scrolled container in a positioned block",
       tall_page("<div style='position:relative'><div id=sc style='overflow:auto;height:200px'>" +
                 [] {
                   std::string rows;
                   for (int i = 0; i < 300; i++)
                     rows += std::string("<div style='position:relative;height:20px") +
                             (i == 150 ? ";background:#f00" : "") + "'></div>";
                   return rows;
                 }() + "</div></div>",
                 3),
       0, 20, 30, {255, 0, 0, 255}, "sc", 2980},
      {"z-ordered far children",
       tall_page("<div style='position:relative;z-index:2;height:10px'><div style='position:"
                 "absolute;top:2050px;width:50px;height:50px;background:#00f'></div></div>"
                 "<div style='position:relative;z-index:-1;height:10px'></div>"),
       2000, 20, 70, {0, 0, 255, 255}, nullptr, 0},
  };
}

TEST(PaintSubtreeSkip, SamePixelsWithAndWithoutSkip) {
  for (const skip_case &c : cases()) {
    SCOPED_TRACE(c.name);
    painted_page page(c.html, kW, kH);
    if (c.scroll) {
      kx_box *sc = page.page.box(c.scroll);
      ASSERT_NE(sc, nullptr);
      sc->scroll_y = c.scroll_y;
    }
    pixels on = paint_at(page, c.top, 1);
    EXPECT_TRUE(px_is(page, c.x, c.y, c.colour)) << "with the skip";
    pixels off = paint_at(page, c.top, 0);
    EXPECT_TRUE(px_is(page, c.x, c.y, c.colour)) << "without the skip";
    EXPECT_TRUE(same_pixels(on, off));
    // Other viewports of the same page, including the top.
    for (double top : {0.0, 1000.0, c.top + 450, c.top - 450}) {
      SCOPED_TRACE(top);
      EXPECT_TRUE(same_pixels(paint_at(page, top, 1), paint_at(page, top, 0)));
    }
  }
}

// The extents themselves: what bounds a subtree and what does not.
TEST(PaintSubtreeSkip, ExtentsBoundWhatTheWalkPaints) {
  {
    laid_out_page page(tall_page("<div id=p style='position:relative;height:10px'>"
                                 "<div id=a style='position:absolute;top:2000px;height:50px'>"
                                 "</div></div><div id=n style='margin-top:-30px;height:5px'>"
                                 "</div>",
                                 3),
                       kW, kH);
    kx_box *p = page.box("p"), *n = page.box("n");
    ASSERT_TRUE(p && n);
    EXPECT_EQ(p->subtree_bounded, 1u);
    EXPECT_NEAR(p->subtree_top, 0, 0.01);
    EXPECT_NEAR(p->subtree_bottom, 2050, 0.01);
    EXPECT_EQ(n->subtree_bounded, 1u);
    EXPECT_NEAR(n->subtree_top, -20, 0.01);  // the negative margin moved it up
    EXPECT_EQ(page.root->subtree_bounded, 1u);
  }
  // What makes a subtree unbounded, and so every ancestor of it.
  const char *unbounded[] = {
      "position:fixed",
      "position:sticky;top:0",
      "transform:rotate(10deg)",
      "transform:translate(1px,1px) scale(2)",
      "transform:translateY(10px);box-shadow:0 0 500px #000",
      "transition:opacity 1s",
      "animation:spin 1s infinite",
  };
  for (const char *style : unbounded) {
    SCOPED_TRACE(style);
    laid_out_page page(tall_page(std::string("<div id=o><div id=x style='height:10px;") +
                                     style + "'></div></div>",
                                 3),
                       kW, kH);
    kx_box *o = page.box("o"), *x = page.box("x");
    ASSERT_TRUE(o && x);
    EXPECT_EQ(x->subtree_bounded, 0u);
    // A fixed box hangs from the root, not from its parent element.
    if (x->parent == o) {
      EXPECT_EQ(o->subtree_bounded, 0u);
    }
    EXPECT_EQ(page.root->subtree_bounded, 0u);
  }
  {
    laid_out_page page(tall_page("<div id=o><canvas id=c width=10 height=10></canvas></div>", 3),
                       kW, kH);
    kx_box *o = page.box("o");
    ASSERT_TRUE(o);
    EXPECT_EQ(o->subtree_bounded, 0u);
  }
  {
    // A translation shifts the extent by its distance (half a pixel more
    // each way); percentages are of the border box.
    laid_out_page page(tall_page("<div id=t style='transform:translate(3px,50%);height:40px'>"
                                 "</div>",
                                 3),
                       kW, kH);
    kx_box *t = page.box("t");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->subtree_bounded, 1u);
    EXPECT_NEAR(t->subtree_top, 20 - 0.5, 0.01);
    EXPECT_NEAR(t->subtree_bottom, 60 + 0.5, 0.01);
  }
}

// The union a bounded box's extent must be when nothing of its subtree is
// translated: its border, padding and content boxes and its children's
// extents; unbounded when it is sticky or a child is unbounded. Checks every box of the tree and of
// the trees of atomic inline boxes, and counts them.
void expect_unions(const kx_box *b, int *boxes) {
  for (; b; b = b->next_sibling) {
    (*boxes)++;
    for (guint i = 0; b->atomics && i < b->atomics->len; i++)
      expect_unions(g_array_index(b->atomics, kx_atomic_inline, i).box, boxes);
    expect_unions(b->first_child, boxes);
    double bt = b->y + b->margin[0];
    double bh = b->h + b->padding[0] + b->padding[2] + b->border[0] + b->border[2];
    double pt = bt + b->border[0], ph = b->h + b->padding[0] + b->padding[2];
    double top = fmin(fmin(bt, bt + bh), fmin(pt, pt + ph));
    double bottom = fmax(fmax(bt, bt + bh), fmax(pt, pt + ph));
    top = fmin(top, fmin(pt + b->padding[0], pt + b->padding[0] + b->h));
    bottom = fmax(bottom, fmax(pt + b->padding[0], pt + b->padding[0] + b->h));
    // The sticky boxes of the page are shifted against the clip.
    int bounded = kx_style_keyword_id(b->style, KX_PROP_POSITION) != KX_KW_STICKY;
    for (const kx_box *c = b->first_child; c; c = c->next_sibling) {
      if (!c->subtree_bounded) bounded = 0;
      top = fmin(top, c->subtree_top);
      bottom = fmax(bottom, c->subtree_bottom);
    }
    if (!bounded) {
      EXPECT_EQ(b->subtree_bounded, 0u);
      continue;
    }
    ASSERT_EQ(b->subtree_bounded, 1u) << kx_box_kind_name(b->kind);
    EXPECT_EQ(b->subtree_top, top);
    EXPECT_EQ(b->subtree_bottom, bottom);
  }
}

// Every box of a deep and wide tree, with runs holding inline blocks that
// hold trees of their own (one of them unbounded, which must not reach the
// run), gets the union of its own boxes and its children's extents, however
// the walk goes through the tree.
TEST(PaintSubtreeSkip, ExtentsAreTheUnionsOfTheSubtrees) {
  std::string html = "<div id=top style='padding:3px'>";
  for (int i = 0; i < 60; i++) {
    html += "<div style='margin:" + std::to_string(i % 5 - 2) + "px 0;padding-bottom:" +
            std::to_string(i % 3) + "px'>";
    for (int k = 0; k < i % 7; k++) html += "<div style='margin-top:-1px'>";
    html += "<p>a <span style='display:inline-block;height:" + std::to_string(10 + i) +
            "px'><b style='display:block'>in</b>" +
            (i % 9 == 0 ? "<i style='display:block;position:sticky;top:0'>s</i>" : "") +
            "</span> b</p><div style='height:" + std::to_string(i % 4) + "px'></div>";
    for (int k = 0; k < i % 7; k++) html += "</div>";
    html += "</div>";
  }
  html += "</div>";
  laid_out_page page(tall_page(html, 2), kW, kH);
  ASSERT_TRUE(page.box("top"));
  int boxes = 0;
  expect_unions(page.root, &boxes);
  EXPECT_GT(boxes, 600);
  EXPECT_EQ(page.box("top")->subtree_bounded, 1u);
}

// A sidebar of links as documentation generators write them: each row a
// positioned list item whose link is a clipped block with an ellipsis, in a
// sticky scroll container (the rows are stacking layers its painting
// places), or in a plain scroll container inside a positioned body. A paint
// looks at the rows in the view and near it only: as many boxes for a list
// of 4,000 rows as of 1,000, wherever the list is scrolled to, and the row
// scrolled into the view is painted where it is seen.
TEST(PaintSubtreeSkip, LongSidebarIsPaintedByItsVisibleRows) {
  auto sidebar = [](int rows, const char *nav) {
    std::string html = std::string("<!doctype html><style>body{margin:0;position:relative}") +
                       "nav{" + nav + ";width:200px;height:300px;overflow-y:scroll}"
                       "ul{margin:0;padding:0;list-style:none}li{position:relative}"
                       "a{display:block;height:20px;overflow:hidden;text-overflow:ellipsis;"
                       "white-space:nowrap}#r500{background:#f00}</style><nav id=side><ul>";
    for (int i = 0; i < rows; i++)
      html += "<li id=r" + std::to_string(i) + "><a href='f" + std::to_string(i) +
              ".html'>entry_" + std::to_string(i) + "_with_a_name_too_long_for_the_row</a></li>";
    return html + "</ul></nav><main style='position:relative'>text</main>";
  };
  for (const char *nav : {"position:sticky;top:0", "position:static"}) {
    SCOPED_TRACE(nav);
    uint64_t visits[2][2];  // [list][at the top, scrolled to row 500]
    int rows[2] = {1000, 4000};
    for (int l = 0; l < 2; l++) {
      painted_page page(sidebar(rows[l], nav), kW, kH);
      kx_box *side = page.page.box("side"), *row = page.page.box("r500");
      ASSERT_TRUE(side && row);
      ASSERT_GT(row->y, 5000);
      for (int at = 0; at < 2; at++) {
        side->scroll_y = at ? row->y : 0;
        uint64_t before = g_paint_boxes_visited;
        page.repaint();
        visits[l][at] = g_paint_boxes_visited - before;
        EXPECT_LT(visits[l][at], 300u) << rows[l] << " rows, scrolled " << at;
        // Near the top of the view, above the text of the row there.
        EXPECT_EQ(px_near(page.at(100, 4), {255, 0, 0, 255}), at == 1)
            << rows[l] << " rows, scrolled " << at << ": " << px_text(page.at(100, 4));
      }
    }
    EXPECT_EQ(visits[0][0], visits[1][0]);
    EXPECT_EQ(visits[0][1], visits[1][1]);
  }
}

}  // namespace
