// Flex layout on laid-out pages: main sizes of single-line rows (grow,
// shrink, max and min redistribution), free space, wrapping rows, columns,
// and the item memo that keeps nested containers from exponential work.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "laid_out_page.h"
#include "tests/support/doc_page.h"
#include "tests/layout/test_pass.h"

namespace {

std::string page(const char *css, const std::string &body) {
  return std::string("<!DOCTYPE html><style>html,body{margin:0;font:16px sans-serif}") + css +
         "</style><body>" + body + "</body>";
}

// Items i0, i1, ... with the given inline styles inside a container.
std::string container(const char *style, const std::vector<std::string> &items) {
  std::string s = std::string("<div id=c style=\"") + style + "\">";
  for (size_t i = 0; i < items.size(); i++)
    s += "<div id=i" + std::to_string(i) + " style=\"" + items[i] + "\"></div>";
  return s + "</div>";
}

std::string id(size_t i) { return "i" + std::to_string(i); }

struct row_case {
  const char *name;
  const char *container;
  std::vector<std::string> items;
  std::vector<double> widths;  // content widths
  std::vector<double> lefts;   // border-box left edges, empty: not checked
};

TEST(FlexRow, MainSizesAndFreeSpace) {
  const row_case cases[] = {
      {"grow 1:1:2 over bases of 100",
       "display:flex;width:600px",
       {"flex:1 1 100px", "flex:1 1 100px", "flex:2 1 100px"},
       {175, 175, 250},
       {0, 175, 350}},
      {"shrink weighted by base",
       "display:flex;width:300px",
       {"flex-basis:400px", "flex-basis:200px"},
       {200, 100},
       {0, 200}},
      {"zero shrink keeps its base",
       "display:flex;width:300px",
       {"flex-basis:200px;flex-shrink:0", "flex-basis:200px"},
       {200, 100},
       {0, 200}},
      {"max-width excess goes to the other growers",
       "display:flex;width:600px",
       {"flex:1 1 0;max-width:150px", "flex:1 1 0", "flex:1 1 0"},
       {150, 225, 225},
       {0, 150, 375}},
      {"min-width deficit taken back from the room of the others",
       "display:flex;width:600px",
       {"flex:1 1 0;min-width:300px", "flex:1 1 0", "flex:1 1 0"},
       {300, 150, 150},
       {0, 300, 450}},
      {"width as base, gap between items",
       "display:flex;width:600px;column-gap:20px",
       {"width:100px", "width:50px;padding:0 5px"},
       {100, 50},
       {0, 120}},
      {"space-between with one item leaves it at the start",
       "display:flex;width:600px;justify-content:space-between",
       {"width:100px"},
       {100},
       {0}},
      {"space-evenly: 25 px before each item and after the last",
       "display:flex;width:250px;justify-content:space-evenly",
       {"width:50px", "width:50px", "width:50px"},
       {50, 50, 50},
       {25, 100, 175}},
      {"auto margin takes all free space, justify-content ignored",
       "display:flex;width:600px;justify-content:center",
       {"width:50px;margin-left:auto", "width:50px"},
       {50, 50},
       {500, 550}},
      {"row-reverse: flex-end packs at the left, the first item rightmost",
       "display:flex;flex-direction:row-reverse;width:600px;justify-content:flex-end",
       {"width:50px", "width:50px", "width:50px"},
       {50, 50, 50},
       {100, 50, 0}},
      {"row-reverse packs from the right edge",
       "display:flex;flex-direction:row-reverse;width:600px",
       {"width:50px", "width:50px"},
       {50, 50},
       {550, 500}},
      {"given widths shrink by base size: two 200 px items in 300 px",
       "display:flex;width:300px",
       {"width:200px", "width:200px"},
       {150, 150},
       {0, 150}},
      {"percentage widths and paddings refer to the container",
       "display:flex;width:400px",
       {"width:25%;padding:0 5%", "flex:1 1 0;padding-left:10%"},
       {100, 220},
       {0, 140}},
      {"a non-growing item narrower than offered gives the rest back",
       "display:flex;width:600px",
       {"flex:1 1 0", "width:300px;box-sizing:border-box;padding:0 20px"},
       {300, 260},
       {0, 300}},
  };
  for (const row_case &c : cases) {
    SCOPED_TRACE(c.name);
    laid_out_page p(page("", container(c.container, c.items)).c_str());
    for (size_t i = 0; i < c.items.size(); i++) {
      kx_box *b = p.box(id(i).c_str());
      ASSERT_TRUE(b);
      EXPECT_NEAR(b->w, c.widths[i], 0.01) << "item " << i;
      if (!c.lefts.empty()) {
        EXPECT_NEAR(border_left(b), c.lefts[i], 0.01) << "item " << i;
      }
    }
  }
}

// A min-width deficit is taken back from the other items however many
// there are.
TEST(FlexRow, MinimumTakeBackOnlyUpTo24Items) {
  for (int n : {24, 25}) {
    SCOPED_TRACE(n);
    std::vector<std::string> items(n, "flex:1 1 0");
    items[0] += ";min-width:300px";
    laid_out_page p(page("", container("display:flex;width:600px", items)).c_str());
    double total = 0;
    for (int i = 0; i < n; i++) total += p.box(id(i).c_str())->w;
    EXPECT_NEAR(p.box("i0")->w, 300, 0.01);
    EXPECT_NEAR(total, 600, 0.01);
  }
}

struct cross_case {
  const char *name;
  const char *container;
  std::vector<std::string> items;
  std::vector<double> tops;     // border-box tops
  std::vector<double> heights;  // content heights
};

TEST(FlexRow, CrossAlignment) {
  const cross_case cases[] = {
      {"stretch to the definite height, not over a given height",
       "display:flex;height:40px",
       {"height:10px", "height:auto"},
       {0, 0},
       {10, 40}},
      {"center, flex-end, auto top margin",
       "display:flex;height:40px;align-items:center",
       {"height:10px", "height:10px;align-self:flex-end", "height:10px;margin-top:auto",
        "height:10px;margin:auto 0"},
       {15, 30, 30, 15},
       {10, 10, 10, 10}},
      {"without a height the tallest item sets the line",
       "display:flex;align-items:flex-start",
       {"height:10px", "height:30px", "height:20px;align-self:stretch", "align-self:stretch"},
       {0, 0, 0, 0},
       {10, 30, 20, 30}},
  };
  for (const cross_case &c : cases) {
    SCOPED_TRACE(c.name);
    laid_out_page p(page("", container(c.container, c.items)).c_str());
    for (size_t i = 0; i < c.items.size(); i++) {
      kx_box *b = p.box(id(i).c_str());
      EXPECT_NEAR(border_top(b), c.tops[i], 0.01) << "item " << i;
      EXPECT_NEAR(b->h, c.heights[i], 0.01) << "item " << i;
    }
  }
}

// Items stretched in the cross axis are laid out again at their final
// height: children with percentage heights, grids with fr rows and nested
// flex rows inside them see it. Flex rows and grids alike.
TEST(Stretch, ItemsAreLaidOutAgainAtTheStretchedHeight) {
  const char *tall = "<div style=\"height:120px;width:10px\"></div>";
  const char *inner =
      "<div id=s><div id=pct style=\"height:50%\"></div>"
      "<div id=fr style=\"display:grid;height:40%;grid-template-rows:1fr 3fr\">"
      "<div id=r1></div><div id=r2></div></div></div>";
  struct {
    const char *name, *container;
  } cases[] = {
      {"flex row", "display:flex"},
      {"flex row, wrapping", "display:flex;flex-wrap:wrap;width:300px"},
      {"grid", "display:grid;grid-template-columns:100px 100px"},
      {"grid of areas", "display:grid;grid-template-areas:'a b'"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    laid_out_page p(
        page("", std::string("<div style=\"") + c.container + "\">" + tall + inner + "</div>"));
    kx_box *s = p.box("s");
    EXPECT_NEAR(s->h, 120, 0.01);
    EXPECT_NEAR(p.box("pct")->h, 60, 0.01);
    EXPECT_NEAR(p.box("fr")->h, 48, 0.01);
    EXPECT_NEAR(p.box("r1")->h, 12, 0.01);
    EXPECT_NEAR(p.box("r2")->h, 36, 0.01);
    EXPECT_NEAR(p.box("r2")->y, p.box("fr")->y + 12, 0.01);
  }
}

TEST(FlexWrap, LinesAndAlignContent) {
  const cross_case cases[] = {
      {"300 + 300 + 300 in 800 breaks after the second",
       "display:flex;flex-wrap:wrap;width:800px",
       {"width:300px;height:20px", "width:300px;height:20px", "width:300px;height:20px"},
       {0, 0, 20},
       {20, 20, 20}},
      {"an item wider than the line stays alone; wrap-reverse stacks lines upwards",
       "display:flex;flex-wrap:wrap-reverse;width:800px;row-gap:5px",
       {"width:900px;height:20px", "width:300px;height:20px"},
       {25, 0},
       {20, 20}},
      {"wrap-reverse: an item shorter than its line sits at the line's cross start, its "
       "bottom",
       "display:flex;flex-wrap:wrap-reverse;width:100px",
       {"width:30px;height:10px", "width:30px;height:30px", "width:30px;height:10px;"
        "align-self:flex-start"},
       {20, 0, 20},
       {10, 30, 10}},
      {"align-content center moves two 50 px lines down by 100",
       "display:flex;flex-wrap:wrap;width:800px;height:300px;align-content:center",
       {"width:500px;height:50px", "width:500px;height:50px"},
       {100, 150},
       {50, 50}},
      {"align-content stretch grows the lines and their stretched items",
       "display:flex;flex-wrap:wrap;width:800px;height:100px",
       {"width:500px;height:auto;min-height:10px", "width:500px;height:30px;align-self:flex-start"},
       {0, 40},
       {40, 30}},
  };
  for (const cross_case &c : cases) {
    SCOPED_TRACE(c.name);
    laid_out_page p(page("", container(c.container, c.items)).c_str());
    for (size_t i = 0; i < c.items.size(); i++) {
      kx_box *b = p.box(id(i).c_str());
      EXPECT_NEAR(border_top(b), c.tops[i], 0.01) << "item " << i;
      EXPECT_NEAR(b->h, c.heights[i], 0.01) << "item " << i;
    }
  }
  laid_out_page p(
      page("", container("display:flex;flex-wrap:wrap;width:800px", {"width:900px;height:20px"}))
          .c_str());
  // Alone on its line it shrinks to the line like any other item.
  EXPECT_NEAR(p.box("i0")->w, 800, 0.01);
}

TEST(FlexColumn, GrowJustifyAndCrossPlacement) {
  const cross_case cases[] = {
      {"grow shares the free height 1:3",
       "display:flex;flex-direction:column;height:200px",
       {"height:20px;flex-grow:1", "height:20px;flex-grow:3"},
       {0, 60},
       {60, 140}},
      {"without a height neither grow nor justify-content apply",
       "display:flex;flex-direction:column;justify-content:flex-end",
       {"height:20px;flex-grow:1", "height:20px"},
       {0, 20},
       {20, 20}},
      {"column-reverse with space-between",
       "display:flex;flex-direction:column-reverse;height:100px;justify-content:space-between",
       {"height:20px", "height:20px"},
       {80, 0},
       {20, 20}},
  };
  for (const cross_case &c : cases) {
    SCOPED_TRACE(c.name);
    laid_out_page p(page("", container(c.container, c.items)).c_str());
    for (size_t i = 0; i < c.items.size(); i++) {
      kx_box *b = p.box(id(i).c_str());
      EXPECT_NEAR(border_top(b), c.tops[i], 0.01) << "item " << i;
      EXPECT_NEAR(b->h, c.heights[i], 0.01) << "item " << i;
    }
  }
  // align-items center centres horizontally; an item with an auto margin
  // keeps its margin box at the left (its own layout then resolves the
  // margin); a stretched item fills the width.
  laid_out_page p(
      page("", container("display:flex;flex-direction:column;width:400px;"
                         "align-items:center",
                         {"width:100px", "width:100px;margin-left:auto", "align-self:stretch"}))
          .c_str());
  EXPECT_NEAR(border_left(p.box("i0")), 150, 0.01);
  EXPECT_NEAR(p.box("i1")->x, 0, 0.01);
  EXPECT_NEAR(p.box("i2")->w, 400, 0.01);
}

// A replaced item takes the main size the line gives it, as a block item
// does; its height follows its ratio unless given (the height attribute
// gives one) or stretched to the line's cross size (the container's
// definite height for a single line).
TEST(FlexRow, ReplacedItemsTakeTheirFlexedWidth) {
  struct {
    const char *name, *container, *item;
    double w, h;  // each of the two images
  } cases[] = {
      {"grown from a css width; the height attribute holds", "display:flex;width:300px;"
       "align-items:flex-start", "width:48px;flex-grow:1", 150, 48},
      {"an auto height follows the ratio", "display:flex;width:300px;align-items:flex-start",
       "width:48px;height:auto;flex-grow:1", 150, 150},
      {"grown from the attribute width", "display:flex;width:300px;align-items:flex-start",
       "flex-grow:1;height:auto", 150, 150},
      {"a given height stays", "display:flex;width:300px;align-items:flex-start",
       "width:48px;height:20px;flex-grow:1", 150, 20},
      {"held by max-width", "display:flex;width:300px;align-items:flex-start",
       "width:48px;height:auto;flex-grow:1;max-width:100px", 100, 100},
      {"stretched to a 50px row", "display:flex;width:300px;height:50px",
       "width:48px;height:auto;flex-grow:1", 150, 50},
      {"grown evenly from a zero basis and stretched", "display:flex;width:200px;height:50px",
       "flex:1;height:auto", 100, 50},
      {"stretched within max-height", "display:flex;width:300px;height:50px",
       "width:48px;height:auto;flex-grow:1;max-height:40px", 150, 40},
      {"stretched up to min-height", "display:flex;width:300px;height:50px",
       "width:48px;height:auto;flex-grow:1;min-height:70px", 150, 70},
      {"a row of auto height is as tall as the ratio makes it", "display:flex;width:300px",
       "width:48px;height:auto;flex-grow:1", 150, 150},
      {"centred, not stretched", "display:flex;width:300px;height:50px;align-items:center",
       "width:48px;height:auto;flex-grow:1", 150, 150},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string img = std::string("<img width=48 height=48 style=\"") + c.item + "\" id=";
    laid_out_page p(page("", std::string("<div style=\"") + c.container + "\">" + img + "i0>" +
                                 img + "i1></div>"));
    for (const char *i : {"i0", "i1"}) {
      kx_box *b = p.box(i);
      ASSERT_TRUE(b);
      EXPECT_NEAR(b->w, c.w, 0.01) << i;
      EXPECT_NEAR(b->h, c.h, 0.01) << i;
    }
    EXPECT_NEAR(border_left(p.box("i1")), c.w, 0.01);
  }
}

TEST(Flex, EmptyContainers) {
  laid_out_page p(page("",
                       "<div id=a style=\"display:flex\"></div>"
                       "<div id=b style=\"display:flex;flex-wrap:wrap\"></div>"
                       "<div id=c style=\"display:flex;flex-direction:column;height:30px\">"
                       "</div>")
                      .c_str());
  EXPECT_EQ(p.box("a")->h, 0);
  EXPECT_EQ(p.box("b")->h, 0);
  EXPECT_EQ(p.box("c")->h, 30);
}

// ---------------------------------------------------------------------------
// Item memo
// ---------------------------------------------------------------------------

// Containers nested `depth` deep, each holding text and the next one.
const char kFlex[] = "display:flex";
const char kAreas[] = "display:grid;grid-template-areas:'a b'";

std::string nested(int depth, const char *style) {
  std::string s;
  for (int i = 0; i < depth; i++)
    s += std::string("<div style=\"") + style + ";padding:2px\"><p>level " + std::to_string(i) +
         "</p><span>side</span>";
  for (int i = 0; i < depth; i++) s += "</div>";
  return page("p{margin:0}", s);
}

std::string dump_with_memo(const std::string &html, int on) {
  item_memo_set_enabled(on);
  laid_out_page p(html.c_str());
  item_memo_set_enabled(1);
  return p.dump();
}

uint64_t layouts_for(const std::string &html) {
  uint64_t before = item_memo_layout_count();
  laid_out_page p(html.c_str());
  return item_memo_layout_count() - before;
}

// Pages whose dumps must not change with the memo: nested flex and grid,
// percentages, inline blocks inside items, stretched items whose children
// depend on their height, wrapping and columns.
const char *const kMemoPages[] = {
    "<div style=\"display:flex;height:100px\"><div style=\"height:50%\">a</div>"
    "<div><div style=\"height:50%\">b</div></div></div>",
    "<div style=\"display:flex\"><div>x <span style=\"display:inline-block;padding:4%\">ib"
    "</span> y</div><div style=\"display:flex;flex-wrap:wrap\"><div style=\"width:30%\">c</div>"
    "<div style=\"width:80%\">d</div></div></div>",
    "<div style=\"display:grid;grid-template-columns:auto 1fr\"><div style=\"display:flex;"
    "flex-direction:column;height:80px\"><div style=\"flex-grow:1\">g</div></div>"
    "<div style=\"justify-self:center;display:flex\"><p style=\"padding:5%\">t</p></div></div>",
    "<div style=\"display:flex;width:300px\"><div style=\"display:flex;height:40px\">"
    "<div style=\"height:100%\">h</div></div><img width=20 height=30 style=\"max-width:10%\">"
    "</div>",
    "<div style=\"container-type:inline-size;display:flex\"><div style=\"width:10cqw\">q</div>"
    "</div>",
    "<div style=\"display:flex\"><div style=\"display:flex;align-items:center\"><div "
    "style=\"height:40px\"><p style=\"height:50%;margin:0\">a</p></div><div style=\"height:auto\">"
    "<p style=\"min-height:25%\">b</p></div></div><span style=\"display:inline-block;height:10%\">"
    "c</span></div>",
};

TEST(ItemMemo, DumpsIdenticalWithAndWithoutIt) {
  std::vector<std::string> pages;
  for (const char *b : kMemoPages) pages.push_back(page("", b));
  pages.push_back(nested(6, kFlex));
  pages.push_back(nested(5, kAreas));
  pages.push_back(nested(5, "display:grid;justify-items:center"));
  pages.push_back(nested(5, "display:inline-flex;flex-direction:column"));
  for (const std::string &html : pages) {
    SCOPED_TRACE(html);
    EXPECT_EQ(dump_with_memo(html, 1), dump_with_memo(html, 0));
  }
}

// Every case page of the layout tests, laid out with and without the memo.
TEST(ItemMemo, TheCasePagesAreIdenticalWithoutIt) {
  expect_case_pages_identical([](const std::string &html, int on) { return dump_with_memo(html, on); });
}

// Generated pages (fixed seed) mixing the containers and the item
// properties the layouts read, with and without the memo.
std::string generated(GRand *r, int depth) {
  static const char *const kContainers[] = {
      "display:flex",
      "display:flex;flex-direction:column;height:120px",
      "display:flex;flex-wrap:wrap;align-content:space-around;height:150px",
      "display:flex;flex-direction:row-reverse;align-items:center",
      "display:grid;grid-template-columns:auto 1fr",
      "display:grid;grid-template-areas:'a b' 'c c'",
      "display:grid;grid-template-columns:repeat(auto-fill,minmax(60px,1fr));justify-items:center",
      "display:block",
      "display:inline-flex"};
  static const char *const kItems[] = {"flex:1",
                                       "flex:2 1 30%",
                                       "width:40%",
                                       "max-width:80px",
                                       "min-width:120px",
                                       "padding:3%",
                                       "margin:auto",
                                       "height:50%",
                                       "height:30px",
                                       "align-self:stretch",
                                       "grid-area:a",
                                       "grid-column:span 2",
                                       "order:-1",
                                       "flex-basis:90px;flex-shrink:3",
                                       ""};
  std::string s = std::string("<div style=\"") + kContainers[g_rand_int_range(r, 0, 9)] + ";" +
                  kItems[g_rand_int_range(r, 0, 15)] + "\">";
  int n = g_rand_int_range(r, 1, 4);
  for (int i = 0; i < n; i++) {
    if (depth > 0 && g_rand_int_range(r, 0, 3) == 0) {
      s += generated(r, depth - 1);
    } else {
      s += std::string("<div style=\"") + kItems[g_rand_int_range(r, 0, 15)] + "\">word ";
      if (g_rand_int_range(r, 0, 3) == 0)
        s += "<span style=\"display:inline-block;padding:2%\">ib</span> more words";
      s += "</div>";
    }
  }
  return s + "</div>";
}

TEST(ItemMemo, GeneratedPagesAreIdenticalWithoutIt) {
  GRand *r = g_rand_new_with_seed(20261214);
  for (int i = 0; i < 60; i++) {
    std::string html = page("", generated(r, 4) + generated(r, 3));
    SCOPED_TRACE(html);
    ASSERT_EQ(dump_with_memo(html, 1), dump_with_memo(html, 0));
  }
  g_rand_free(r);
}

// Flex containers and grids of areas lay each item out once per level,
// memo or not, so the work grows with the number of boxes.
TEST(ItemMemo, NestedContainersDoNotGrowExponentially) {
  for (const char *display : {kFlex, kAreas}) {
    SCOPED_TRACE(display);
    uint64_t six = layouts_for(nested(6, display));
    uint64_t twelve = layouts_for(nested(12, display));
    EXPECT_LE(twelve, 3 * six) << six << " -> " << twelve;
    item_memo_set_enabled(0);
    uint64_t six_off = layouts_for(nested(6, display));
    uint64_t twelve_off = layouts_for(nested(12, display));
    item_memo_set_enabled(1);
    EXPECT_LE(twelve_off, 3 * six_off) << six_off << " -> " << twelve_off;
  }
}

// Containers nested `depth` deep, each holding a paragraph taller than the
// next level (by `tall`, which sets its height), so that every level is
// stretched in its container and laid out again at its final height.
std::string stretched_chain(int depth, const char *style, const char *tall) {
  std::string s;
  for (int i = 0; i < depth; i++)
    s += std::string("<div style=\"") + style + ";padding:2px\"><p style=\"" + tall + ":" +
         std::to_string(400 - 10 * i) + "px\">level " + std::to_string(i) + "</p>";
  for (int i = 0; i < depth; i++) s += "</div>";
  return page("p{margin:0}", s);
}

struct chain_case {
  const char *style;
  const char *tall;
};

const chain_case kStretchedChains[] = {
    {"display:flex", "height"},
    {"display:flex", "min-height"},
    {"display:grid;grid-template-columns:auto auto", "height"},
    {"display:flex;flex-direction:column;flex-wrap:wrap;height:500px", "width"},
};

// Stretched items are laid out twice per layout of their container, so
// without the memo the work doubles with every level; with it a replay
// serves every layout of an item after its second one.
TEST(ItemMemo, NestedStretchedContainersAreReplayed) {
  for (const chain_case &c : kStretchedChains) {
    SCOPED_TRACE(std::string(c.style) + " " + c.tall);
    uint64_t hits = item_memo_hit_count(), records = item_memo_record_count();
    uint64_t six = layouts_for(stretched_chain(6, c.style, c.tall));
    uint64_t twelve = layouts_for(stretched_chain(12, c.style, c.tall));
    EXPECT_GT(item_memo_hit_count(), hits);
    EXPECT_GT(item_memo_record_count(), records);
    EXPECT_LE(twelve, 6 * six) << six << " -> " << twelve;
    uint64_t nine = layouts_for(stretched_chain(9, c.style, c.tall));
    item_memo_set_enabled(0);
    uint64_t nine_off = layouts_for(stretched_chain(9, c.style, c.tall));
    item_memo_set_enabled(1);
    EXPECT_GT(nine_off, 8 * nine) << nine << " without the memo: " << nine_off;
    std::string html = stretched_chain(8, c.style, c.tall);
    EXPECT_EQ(dump_with_memo(html, 1), dump_with_memo(html, 0));
  }
}

// The page the documentation benchmark lays out, about `elements` elements
// of it, under its style sheet and `extra_css`.
std::string doc_page(int elements, const char *extra_css) {
  return kx_doc_page_html(elements, "<style>" + kx_doc_page_css() + extra_css + "</style>");
}

// The documentation page as the benchmark lays it out, where every item
// is laid out once and nothing is recorded, and with its lists, sections
// and sidebar made stretched flex containers, where the memo replays.
TEST(ItemMemo, TheDocumentationPageIsIdenticalWithoutIt) {
  struct doc_case {
    const char *name;
    const char *css;
    int replays;
  };
  const doc_case cases[] = {
      {"as the benchmark", "", 0},
      {"stretched containers",
       ".page{align-items:stretch}.sidebar,.sidebar li,section{display:flex}"
       ".sidebar > ul{display:flex;flex-direction:column}section{flex-wrap:wrap}",
       1},
  };
  for (const doc_case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string html = doc_page(400, c.css);
    uint64_t hits = item_memo_hit_count(), records = item_memo_record_count();
    item_memo_set_enabled(1);
    laid_out_page on(html, 1280, 800);
    if (c.replays) {
      EXPECT_GT(item_memo_hit_count(), hits);
    } else {
      EXPECT_EQ(item_memo_hit_count(), hits);
      EXPECT_EQ(item_memo_record_count(), records);
    }
    item_memo_set_enabled(0);
    laid_out_page off(html, 1280, 800);
    item_memo_set_enabled(1);
    EXPECT_GT(on.root->h, 1000);
    EXPECT_EQ(on.dump(), off.dump());
  }
}

// Every field layout writes, of every box of the subtree (atomic boxes of
// runs included), one box a line.
void geometry_lines(const kx_box *b, std::string &out) {
  char line[512];
  snprintf(line, sizeof line,
           "%u %.17g %.17g %.17g %.17g m %.17g %.17g %.17g %.17g p %.17g %.17g %.17g %.17g "
           "b %.17g %.17g %.17g %.17g s %.17g %.17g %u %u\n",
           b->kind, b->x, b->y, b->w, b->h, b->margin[0], b->margin[1], b->margin[2],
           b->margin[3], b->padding[0], b->padding[1], b->padding[2], b->padding[3], b->border[0],
           b->border[1], b->border[2], b->border[3], b->scroll_max_x, b->scroll_max_y,
           b->is_scroll_container, b->used_cols);
  out += line;
  for (const kx_box *c = b->first_child; c; c = c->next_sibling) geometry_lines(c, out);
  for (guint i = 0; b->atomics && i < b->atomics->len; i++)
    geometry_lines(g_array_index(b->atomics, kx_atomic_inline, i).box, out);
}

kx_box *first_scroll_container(kx_box *b) {
  if (b->is_scroll_container) return b;
  for (kx_box *c = b->first_child; c; c = c->next_sibling)
    if (kx_box *s = first_scroll_container(c)) return s;
  return nullptr;
}

// An item laid out twice for the same inputs (so recorded), changed as the
// case says, then laid out a third time: replayed only when nothing a
// layout reads changed, and with the geometry a layout gives (atomic boxes
// are placed relative to their run and do not move with the item).
TEST(ItemMemo, ReplaysOnlyFromTheRecordedStartState) {
  struct state_case {
    const char *name;
    void (*change)(kx_box *item);
    int replayed;
  };
  const state_case cases[] = {
      {"unchanged", [](kx_box *) {}, 1},
      {"item moved",
       [](kx_box *item) {
         item->x += 100;
         item->y += 40;
       },
       1},
      {"item height raised by its container", [](kx_box *item) { item->h += 30; }, 1},
      {"item margin given by its container", [](kx_box *item) { item->margin[1] = 9; }, 0},
      {"child width", [](kx_box *item) { item->first_child->w = 5; }, 0},
      // Layout leaves a scroll extent alone when the content fits.
      {"stale scroll extent inside",
       [](kx_box *item) { first_scroll_container(item)->scroll_max_y = 77; }, 0},
  };
  std::string html = page(
      "p{margin:0}",
      "<div style=\"display:flex;width:500px\"><div id=item style=\"padding:3px\"><p>some words "
      "<span style=\"display:inline-block;padding:2px\">block</span> more</p><div "
      "style=\"display:flex\"><span>a</span><span style=\"flex:1\">b</span></div><div "
      "style=\"overflow:auto\">fits</div><div style=\"overflow:auto;height:10px\">overflows"
      "</div></div></div>");
  for (const state_case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string geometry[2];
    int replayed[2];
    for (int on = 0; on < 2; on++) {
      laid_out_page p(html);
      kx_box *item = p.box("item");
      ASSERT_TRUE(item && first_scroll_container(item));
      const kx_style *ts = item->parent->style;
      item_memo_set_enabled(on);
      intrinsic_pass_begin(test_pass());
      item_memo_pass_begin(test_pass());
      layout_item(test_pass(), item, ts, 300);
      layout_item(test_pass(), item, ts, 300);
      c.change(item);
      uint64_t layouts = item_memo_layout_count();
      layout_item(test_pass(), item, ts, 300);
      replayed[on] = item_memo_layout_count() == layouts;
      geometry_lines(item, geometry[on]);
      item_memo_pass_end(test_pass());
      intrinsic_pass_end(test_pass());
      item_memo_set_enabled(1);
    }
    EXPECT_EQ(replayed[0], 0);
    EXPECT_EQ(replayed[1], c.replayed);
    EXPECT_EQ(geometry[1], geometry[0]);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Content-sized items with a maximum
// ---------------------------------------------------------------------------

std::string dump_capped(const std::string &html, int on, double width = 800) {
  intrinsic_capped_set_enabled(on);
  laid_out_page p(html, width);
  intrinsic_capped_set_enabled(1);
  return p.dump();
}

// The measure that stops at the item's maximum gives the boxes of the exact
// measure: lines that grow and shrink, minimums above the maximum, wrapping
// lines, floats and nested blocks inside the item, several capped items.
TEST(FlexCappedBase, BoxesAreTheExactMeasures) {
  const std::string kLong =
      "<p>a long paragraph of words that is much wider than any maximum given below, "
      "so that the measure can stop at it</p>";
  const std::string kShort = "<p>short</p>";
  const char *const kRows[] = {
      "<div style=\"display:flex\"><div style=\"max-width:300px\">%s%s</div><div>side</div></div>",
      "<div style=\"display:flex;width:400px\"><div style=\"max-width:600px\">%s%s</div>"
      "<div style=\"width:200px;flex-shrink:0\">side</div></div>",
      "<div style=\"display:flex\"><div style=\"max-width:200px;min-width:250px\">%s%s</div></div>",
      "<div style=\"display:flex;flex-wrap:wrap;width:500px\"><div style=\"max-width:450px\">%s</div>"
      "<div style=\"max-width:100px\">%s</div></div>",
      "<div style=\"display:flex\"><div style=\"max-width:300px;padding:0 20px\"><div style=\"margin:0 "
      "-30px\">%s</div><div style=\"float:left\">%s</div></div><div style=\"flex:0 0 100px\">x</div></div>",
      "<div style=\"display:flex;width:300px\"><div style=\"max-width:280px;flex-shrink:3\">%s</div>"
      "<div style=\"max-width:280px\">%s</div></div>",
      "<div style=\"display:flex\"><div style=\"max-width:900px\">%s%s</div></div>",
  };
  std::vector<std::string> bodies;
  for (const char *row : kRows) {
    for (int order = 0; order < 2; order++) {
      char body[2048];
      snprintf(body, sizeof body, row, (order ? kShort : kLong).c_str(), (order ? kLong : kShort).c_str());
      bodies.push_back(body);
    }
  }
  // The first child passes the maximum but a later one is wider still, so
  // the stopped measure is below the exact one: a shrinking line weighs the
  // items by their exact bases, and a minimum above the maximum compares the
  // exact base with it.
  const std::string kLonger = "<p>" + std::string(60, 'w') + " " + std::string(70, 'v') + "</p>";
  bodies.push_back("<div style=\"display:flex;width:200px\"><div style=\"max-width:300px;min-width:0\">" +
                   kLong + kLonger + "</div><div style=\"min-width:0\">" + kLong + "</div></div>");
  bodies.push_back("<div style=\"display:flex\"><div style=\"max-width:100px;min-width:1600px\">" + kLong +
                   kLonger + "</div></div>");
  for (const std::string &body : bodies) {
    std::string html = page("p{margin:0}", body);
    SCOPED_TRACE(html);
    EXPECT_EQ(dump_capped(html, 1), dump_capped(html, 0));
  }
}

// On the documentation page the article is measured up to its first
// paragraph: fewer distinct layouts are shaped (its paragraphs only at their
// width), and the boxes are the same.
TEST(FlexCappedBase, TheDocumentationPageShapesLessAndIsIdentical) {
  std::string html = doc_page(400, "");
  text_cache_clear();
  uint64_t s0 = text_cache_miss_count();
  std::string on = dump_capped(html, 1, 1280);
  uint64_t s1 = text_cache_miss_count();
  text_cache_clear();
  std::string off = dump_capped(html, 0, 1280);
  uint64_t s2 = text_cache_miss_count();
  EXPECT_EQ(on, off);
  EXPECT_LT(s1 - s0, s2 - s1);
}

TEST(FlexCappedBase, TheCasePagesAreIdenticalWithoutIt) {
  expect_case_pages_identical([](const std::string &html, int on) { return dump_capped(html, on); });
}
