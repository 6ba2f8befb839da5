// Positioning: relative offsets, absolutely and fixed positioned boxes with
// their containing blocks, sizes and static positions, and the document-
// order helpers behind the static position.
#include <gtest/gtest.h>

#include <string>

#include "laid_out_page.h"
#include "tests/support/style_env.h"

namespace {

// The body has no margin; #r is a relatively positioned 400 x 200 box with
// 10 px borders and 20 px paddings at (50, 30) (margin-box origin).
std::string page(const char *inner, const char *extra_css = "") {
  return std::string("<!DOCTYPE html><style>body{margin:0} "
                     "#r{position:relative;width:400px;height:200px;margin:30px 0 0 50px;"
                     "border:10px solid black;padding:20px} ") +
         extra_css + "</style><body>" + inner + "</body>";
}

// ---------------------------------------------------------------------------
// Relative offsets
// ---------------------------------------------------------------------------

TEST(Relative, Offsets) {
  struct rel_case {
    const char *style;
    double dx, dy;
  };
  const rel_case cases[] = {
      {"left:10px;right:50px", 10, 0},  // left wins
      {"right:10%", -40, 0},            // of the parent's 400 px content width
      {"top:2em", 0, 32},               // em counts 16 px
      {"bottom:5px", 0, -5},
      {"left:auto;right:7px;top:50%", -7, 100},
      {"left:calc(10% + 5px)", 0, 0},  // mixes are not lengths here
  };
  for (const rel_case &c : cases) {
    SCOPED_TRACE(c.style);
    std::string inner = std::string("<div id=r><div id=t style=\"position:relative;height:10px;") +
                        c.style + "\"><div id=k style=\"height:5px\"></div></div></div>";
    laid_out_page p(page(inner.c_str()).c_str());
    const kx_box *t = p.box("t"), *k = p.box("k"), *r = p.box("r");
    EXPECT_DOUBLE_EQ(t->x, content_left(r) + c.dx);
    EXPECT_DOUBLE_EQ(t->y, content_top(r) + c.dy);
    // The subtree moves along.
    EXPECT_DOUBLE_EQ(k->x, t->x);
    EXPECT_DOUBLE_EQ(k->y, t->y);
  }
}

// The first box whose style is `style`, searching runs' atomic boxes too.
const kx_box *box_with_style(const kx_box *b, const kx_style *style) {
  if (!b) return nullptr;
  if (b->style == style) return b;
  for (const kx_box *c = b->first_child; c; c = c->next_sibling)
    if (const kx_box *hit = box_with_style(c, style)) return hit;
  for (guint i = 0; b->atomics && i < b->atomics->len; i++)
    if (const kx_box *hit = box_with_style(g_array_index(b->atomics, kx_atomic_inline, i).box, style))
      return hit;
  return nullptr;
}

// The offsets walk runs only when some style of the page is relatively
// positioned: wherever that style sits it must still be found.
TEST(Relative, OnlyStyleOfThePageDeepOrInAPseudoElement) {
  // A relative box 40 levels down, its subtree moving along.
  std::string deep = "<!DOCTYPE html><style>body{margin:0} div{margin-left:1px}</style><body>";
  for (int i = 0; i < 40; i++) deep += "<div>";
  deep += "<p id=t style=\"position:relative;top:7px;left:3px;margin:0\"><b id=k>x</b></p>"
          "<p id=n style=\"margin:0\">y</p>";
  for (int i = 0; i < 40; i++) deep += "</div>";
  laid_out_page d(deep);
  const kx_box *t = d.box("t"), *n = d.box("n");
  ASSERT_TRUE(t && n && t->first_child);
  EXPECT_DOUBLE_EQ(t->x, 43);
  EXPECT_DOUBLE_EQ(t->y, 7);
  EXPECT_DOUBLE_EQ(t->first_child->y, 7);
  // The box after it keeps its place in flow.
  EXPECT_DOUBLE_EQ(n->y, t->h);

  // The only relative style is a block ::before's.
  laid_out_page pseudo(
      "<!DOCTYPE html><style>body{margin:0} #h::before{content:\"m\";display:block;"
      "position:relative;top:9px;left:4px;height:20px}</style><div id=h></div>");
  const kx_box *h = pseudo.box("h");
  ASSERT_TRUE(h);
  const kx_style *before = pseudo.box("h")->style->pseudo[KX_STYLE_SUB_BEFORE];
  const kx_box *b = box_with_style(h, before);
  ASSERT_TRUE(b);
  EXPECT_DOUBLE_EQ(b->x, 4);
  EXPECT_DOUBLE_EQ(b->y, 9);
  EXPECT_DOUBLE_EQ(h->h, 20);  // the offset does not change the flow

  // A relative box inside an absolutely positioned one: offset when the
  // positioned box is placed.
  laid_out_page abs(
      "<!DOCTYPE html><style>body{margin:0}</style><div style=\"position:absolute;"
      "left:100px;top:50px;width:200px\"><p id=q style=\"position:relative;top:-5px;"
      "margin:0\">z</p></div>");
  const kx_box *q = abs.box("q");
  ASSERT_TRUE(q);
  EXPECT_DOUBLE_EQ(q->x, 100);
  EXPECT_DOUBLE_EQ(q->y, 45);
}

// Inline-blocks are laid out in frames of their own (painted at their
// placeholders): a relative box inside one is offset in that frame like
// anywhere else, and a relative inline-block moves within its frame, where
// hit tests find it.
TEST(Relative, InsideAndOfInlineBlocks) {
  laid_out_page p(
      "<!DOCTYPE html><style>body{margin:0;font:16px/20px sans-serif} p{margin:0}"
      ".ib{display:inline-block;width:100px;height:40px}</style>"
      "<p>x <span id=ib class=ib><b id=in style=\"display:block;position:relative;left:10%;"
      "top:5px\">y</b></span></p>"
      "<p>w <span class=ib><span class=ib id=deep><i id=di style=\"display:block;"
      "position:relative;top:-4px\">v</i></span></span></p>"
      "<p id=p4>z <span id=ref class=ib></span></p>"
      "<p id=p2>z <span id=rel class=ib style=\"position:relative;left:30px;top:50px\">"
      "<b id=kid style=\"display:block;height:10px\"></b></span></p>");
  const kx_box *ib = p.box("ib"), *in = p.box("in");
  ASSERT_TRUE(ib && in);
  EXPECT_DOUBLE_EQ(in->x, content_left(ib) + 10);  // 10 % of the inline-block's 100 px
  EXPECT_DOUBLE_EQ(in->y, content_top(ib) + 5);
  const kx_box *deep = p.box("deep"), *di = p.box("di");
  ASSERT_TRUE(deep && di);
  EXPECT_DOUBLE_EQ(di->y, content_top(deep) - 4);

  const kx_box *rel = p.box("rel"), *kid = p.box("kid");
  ASSERT_TRUE(rel && kid);
  EXPECT_DOUBLE_EQ(rel->x, 30);  // its frame's origin is its placeholder
  EXPECT_DOUBLE_EQ(rel->y, 50);
  EXPECT_DOUBLE_EQ(kid->x, content_left(rel));
  EXPECT_DOUBLE_EQ(kid->y, content_top(rel));
  // Hit tests find it where it is drawn: 30 px right of and 50 px below
  // where the same inline-block without offsets is (below the page's last
  // line).
  auto leftmost_hit = [&](const char *para, const char *id, double dy) {
    const kx_box *run = p.box(para)->first_child;
    for (double x = 0; x < 300; x += 1) {
      const kx_box *hit = kx_box_hit_test(NULL, p.root, x, run->y + dy);
      if (hit && hit->node && g_strcmp0(kx_element_get_attr(hit->node, "id"), id) == 0) return x;
    }
    return -1.0;
  };
  double plain = leftmost_hit("p4", "ref", 20);
  ASSERT_GT(plain, 0);
  EXPECT_EQ(leftmost_hit("p2", "rel", 70), plain + 30);
}

// ---------------------------------------------------------------------------
// Absolutely and fixed positioned boxes
// ---------------------------------------------------------------------------

struct abs_case {
  const char *name;
  const char *inner;
  double x, y, w, h;  // margin-box origin and content size of #a
};

TEST(Absolute, ContainingBlocksAndSizes) {
  // #r: margin box at (50, 30); padding box at (60, 40), 440 x 240; content
  // box at (80, 60), 400 x 200. Viewport 800 x 600.
  const abs_case cases[] = {
      {"left against the padding box",
       "<div id=r><div id=a style=\"position:absolute;left:10px;top:5px;width:20px;"
       "height:20px\"></div></div>",
       70, 45, 20, 20},
      {"right and bottom against the padding box",
       "<div id=r><div id=a style=\"position:absolute;right:10px;bottom:0;width:20px;"
       "height:20px;margin:3px\"></div></div>",
       60 + 440 - 10 - 26, 40 + 240 - 26, 20, 20},
      {"no positioned ancestor: the viewport",
       "<div><div id=a style=\"position:absolute;right:0;bottom:10px;width:100px;"
       "height:50px\"></div></div>",
       700, 540, 100, 50},
      {"fixed inside a relative box still uses the viewport",
       "<div id=r><div id=a style=\"position:fixed;left:5px;top:6px;width:10px;height:10px\">"
       "</div></div>",
       5, 6, 10, 10},
      {"left 0 and right 0 stretch an auto width",
       "<div id=r><div id=a style=\"position:absolute;left:0;right:0;top:0;height:10px;"
       "margin:0 5px;padding:0 7px;border:0 solid;border-width:0 2px\"></div></div>",
       60, 40, 440 - 10 - 14 - 4, 10},
      {"percentage height of a content-sized container (its padding box)",
       "<div id=r style=\"height:auto\"><div style=\"height:100px\"></div>"
       "<div id=a style=\"position:absolute;top:0;left:0;height:50%;width:10px\"></div></div>",
       60, 40, 10, 70},
      {"percentage height with border-box",
       "<div id=r><div id=a style=\"position:absolute;top:0;left:0;height:50%;width:10px;"
       "box-sizing:border-box;padding:10px 0\"></div></div>",
       60, 40, 10, 100},
      {"top 0 and bottom 0 stretch an auto height",
       "<div id=r><div id=a style=\"position:absolute;top:0;bottom:0;left:0;width:10px;"
       "margin:5px 0;padding:1px 0\"></div></div>",
       60, 40, 10, 240 - 10 - 2},
      {"top 0 and bottom 0 size the box; taller content overflows it",
       "<div id=r><div id=a style=\"position:absolute;top:0;bottom:0;left:0;width:10px\">"
       "<div style=\"height:500px\"></div></div></div>",
       60, 40, 10, 240},
      {"max-height limits what top and bottom leave",
       "<div id=r><div id=a style=\"position:absolute;top:0;bottom:0;left:0;width:10px;"
       "max-height:100px\"></div></div>",
       60, 40, 10, 100},
      {"max-height limits a given height",
       "<div id=r><div id=a style=\"position:absolute;top:0;left:0;width:10px;height:96px;"
       "max-height:48px\"></div></div>",
       60, 40, 10, 48},
      {"min-height raises a given height and wins over max-height",
       "<div id=r><div id=a style=\"position:absolute;top:0;left:0;width:10px;height:20px;"
       "max-height:10px;min-height:30px\"></div></div>",
       60, 40, 10, 30},
      {"a border-box max-height holds the paddings",
       "<div id=r><div id=a style=\"position:absolute;top:0;left:0;width:10px;height:96px;"
       "max-height:48px;box-sizing:border-box;padding:4px 0\"></div></div>",
       60, 40, 10, 40},
      {"a percentage max-height of the containing block's height",
       "<div id=r><div id=a style=\"position:absolute;top:0;left:0;width:10px;height:90%;"
       "max-height:25%\"></div></div>",
       60, 40, 10, 60},
      {"all offsets auto keep the static position",
       "<div id=r><div style=\"height:30px;margin-bottom:7px\"></div>"
       "<div id=a style=\"position:absolute;width:10px;height:10px\"></div>"
       "<div style=\"height:30px\"></div></div>",
       80, 60 + 30 + 7, 10, 10},
  };
  for (const abs_case &c : cases) {
    SCOPED_TRACE(c.name);
    laid_out_page p(page(c.inner).c_str());
    const kx_box *a = p.box("a");
    ASSERT_NE(a, nullptr);
    EXPECT_DOUBLE_EQ(a->x, c.x);
    EXPECT_DOUBLE_EQ(a->y, c.y);
    EXPECT_DOUBLE_EQ(a->w, c.w);
    EXPECT_DOUBLE_EQ(a->h, c.h);
  }
}

// An absolutely positioned child of a grid with auto offsets starts at its
// grid area: the area its lines name, else the grid's padding box, when the
// grid is its containing block; else at the grid's content box. The grid's
// items never push it down.
TEST(Absolute, StaticPositionInAGrid) {
  struct {
    const char *name, *grid, *child;
    double x, y;
  } cases[] = {
      {"no lines: the padding box", "position:relative", "", 5, 5},
      {"lines name the area", "position:relative", "grid-column:2;grid-row:2", 70, 50},
      {"a column line only", "position:relative", "grid-column:2", 70, 5},
      {"the grid is not the containing block", "", "", 20, 20},
      {"lines of a grid that is not the containing block", "", "grid-column:2", 20, 20},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string html =
        std::string("<!DOCTYPE html><style>body{margin:0} #g{display:grid;width:100px;"
                    "grid-template-columns:50px 50px;grid-template-rows:30px 30px;"
                    "padding:15px;border:5px solid}</style><div id=g style='") +
        c.grid + "'><div>a</div><div>b</div><div>c</div><div id=a style='position:absolute;" +
        c.child + "'>x</div></div>";
    laid_out_page p(html);
    const kx_box *a = p.box("a");
    ASSERT_NE(a, nullptr);
    EXPECT_DOUBLE_EQ(a->x, c.x);
    EXPECT_DOUBLE_EQ(a->y, c.y);
  }
}

// A given width, percentage or not, is the box's own: both insets given
// then place it (auto margins centre it in what they leave), they never
// shrink its percentage basis, which stays the containing block.
TEST(Absolute, GivenWidthWithBothInsets) {
  struct {
    const char *name, *child;
    double x, w, ml;  // margin-box x, content width and left margin of #a
  } cases[] = {
      {"a percentage of the padding box, not of what the insets leave",
       "<div id=a style='position:absolute;left:50px;right:50px;width:50%;height:5px'></div>",
       50, 100, 0},
      {"auto margins centre it between the insets",
       "<div id=a style='position:absolute;left:50px;right:50px;width:25%;height:5px;"
       "margin:0 auto'></div>",
       50, 50, 25},
      {"percentage paddings of the padding box too",
       "<div id=a style='position:absolute;left:50px;right:50px;width:25%;padding:0 10%;"
       "height:5px'></div>",
       50, 50, 0},
      {"an image with a percentage width attribute",
       "<img id=a width='50%' height=10 style='position:absolute;left:50px;right:50px'>",
       50, 100, 0},
      {"an auto width still fills what the insets leave",
       "<div id=a style='position:absolute;left:50px;right:50px;height:5px'></div>",
       50, 100, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string html =
        std::string("<!DOCTYPE html><style>body{margin:0}</style>"
                    "<div style='position:relative;width:200px;height:50px'>") +
        c.child + "</div>";
    laid_out_page p(html);
    const kx_box *a = p.box("a");
    ASSERT_NE(a, nullptr);
    EXPECT_DOUBLE_EQ(a->w, c.w);
    EXPECT_DOUBLE_EQ(a->x, c.x);
    EXPECT_DOUBLE_EQ(a->margin[KX_EDGE_LEFT], c.ml);
  }
}

TEST(Absolute, AppendedToTheContainingBox) {
  laid_out_page p(page("<div id=r><div id=a style=\"position:absolute;top:0\">x</div>"
                       "<div id=n style=\"height:10px\"></div></div>"
                       "<div id=f style=\"position:fixed;top:0\"></div>"));
  EXPECT_EQ(p.box("a")->parent, p.box("r"));
  EXPECT_EQ(p.box("r")->last_child, p.box("a"));
  EXPECT_EQ(p.box("f")->parent, p.root);
  EXPECT_EQ(p.root->last_child, p.box("f"));
}

TEST(Absolute, ShrinksToItsNaturalWidthWithOneOffset) {
  // Shrink-to-fit: as wide as its widest child.
  laid_out_page p(page("<div id=r><div id=a style=\"position:absolute;left:0;top:0\">"
                       "<div style=\"width:60px;height:5px\"></div></div></div>"));
  EXPECT_DOUBLE_EQ(p.box("a")->w, 60);
  // With both left and right given the box is stretched instead.
  laid_out_page q(page("<div id=r><div id=a style=\"position:absolute;left:0;right:0\">"
                       "hello</div></div>"));
  EXPECT_DOUBLE_EQ(q.box("a")->w, 440);  // the containing padding-box width
}

TEST(Absolute, NestedPositionedBoxesUseTheirPlacedAncestor) {
  laid_out_page p(page("<div id=r><div id=a style=\"position:absolute;left:100px;top:50px;"
                       "width:200px;height:100px;border:5px solid\">"
                       "<div id=b style=\"position:absolute;left:10px;top:20px;width:5px;"
                       "height:5px\"></div></div></div>"));
  const kx_box *a = p.box("a"), *b = p.box("b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->parent, a);
  EXPECT_DOUBLE_EQ(a->x, 160);
  EXPECT_DOUBLE_EQ(b->x, 160 + 5 + 10);
  EXPECT_DOUBLE_EQ(b->y, 40 + 50 + 5 + 20);
}

TEST(Absolute, DocumentWithoutRootBox) {
  style_env_scope page(800, 600);
  EXPECT_EQ(kx_layout_build(NULL, NULL, NULL, NULL, 0, 0, NULL, NULL, 800), nullptr);
  kx_node *doc = kx_html_parse("<p style=\"display:none\">x</p>", -1);
  GHashTable *styles = kx_css_compute(NULL, doc, NULL, 0);
  kx_node *p = kx_node_find_first_element(doc, "p");
  EXPECT_EQ(kx_layout_build(NULL, p, styles, NULL, 0, 0, NULL, NULL, 800), nullptr);
  g_hash_table_destroy(styles);
  kx_node_free(doc);
}

// ---------------------------------------------------------------------------
// Static positions: the numbered walk agrees with the plain one
// ---------------------------------------------------------------------------

TEST(StaticPosition, NodePrecedesWalk) {
  kx_node *doc = kx_html_parse("<div id=a><p id=b></p></div><div id=c></div>", -1);
  kx_node *a = kx_node_find_by_id(doc, "a"), *b = kx_node_find_by_id(doc, "b"),
          *c = kx_node_find_by_id(doc, "c");
  EXPECT_EQ(node_precedes_walk(doc, a, c, 0), 1);
  EXPECT_EQ(node_precedes_walk(doc, c, b, 0), 2);
  EXPECT_EQ(node_precedes_walk(a, c, c, 0), 0);
  EXPECT_EQ(node_precedes_walk(doc, a, c, KX_LAYOUT_MAX_DEPTH), 0);

  GArray *ends = NULL;
  uint32_t pass = layout_number_nodes(doc, &ends);
  auto num = [&](kx_node *n) {
    uint32_t v = UINT32_MAX;
    EXPECT_EQ(layout_node_number(n, pass, &v), 1);
    return v;
  };
  EXPECT_EQ(num(doc), 0u);
  EXPECT_LT(num(a), num(b));
  EXPECT_LT(num(b), num(c));
  EXPECT_EQ(g_array_index(ends, uint32_t, num(a)), num(b));
  EXPECT_EQ(g_array_index(ends, uint32_t, num(c)), num(c));
  EXPECT_EQ(g_array_index(ends, uint32_t, 0), ends->len - 1);
  g_array_free(ends, TRUE);

  // A node added after the numbering, and every node under an older
  // numbering, has no number; the new numbering covers the new node.
  kx_node *d = kx_node_new_element(g_strdup("div"));
  kx_node_append_child(c, d);
  uint32_t v;
  EXPECT_EQ(layout_node_number(d, pass, &v), 0);
  uint32_t again = layout_number_nodes(doc, &ends);
  EXPECT_NE(again, pass);
  EXPECT_EQ(layout_node_number(a, pass, &v), 0);
  EXPECT_EQ(layout_node_number(d, again, &v), 1);
  EXPECT_EQ(v, ends->len - 1);
  EXPECT_EQ(layout_node_number(NULL, again, &v), 0);
  g_array_free(ends, TRUE);
  kx_node_free(doc);
}

TEST(StaticPosition, DeepNodesAreNotNumbered) {
  // Every node a parse keeps is numbered.
  std::string html;
  for (int i = 0; i < 600; i++) html += "<div>";
  kx_node *parsed = kx_html_parse(html.c_str(), -1);
  GArray *ends = NULL;
  layout_number_nodes(parsed, &ends);
  EXPECT_EQ(ends->len, 4u + 600);  // the document, html, head, body and the divs
  g_array_free(ends, TRUE);
  kx_node_free(parsed);

  // A deeper tree (a script's) is numbered to KX_LAYOUT_MAX_DEPTH levels.
  kx_node *doc = kx_node_new_document();
  kx_node *at = doc;
  for (int i = 0; i < 600; i++) {
    kx_node *div = kx_node_new_element(g_strdup("div"));
    kx_node_append_child(at, div);
    at = div;
  }
  uint32_t pass = layout_number_nodes(doc, &ends);
  // Depths 0 to KX_LAYOUT_MAX_DEPTH - 1.
  EXPECT_EQ(ends->len, (guint)KX_LAYOUT_MAX_DEPTH);
  uint32_t numbered = 0, v;
  kx_node *deepest = doc;
  for (kx_node *n = doc; n; n = n->last_child) {
    numbered += layout_node_number(n, pass, &v);
    deepest = n;
  }
  EXPECT_EQ(numbered, ends->len);
  EXPECT_EQ(layout_node_number(deepest, pass, &v), 0);
  g_array_free(ends, TRUE);
  kx_node_free(doc);
}

TEST(StaticPosition, ManyPositionedBoxesMatchThePlainWalk) {
  // Positioned boxes with auto offsets among paragraphs and floats, all in
  // the viewport's containing block (the root), and some in relative boxes.
  std::string html = "<!DOCTYPE html><style>body{margin:0} .a{position:absolute;width:5px;"
                     "height:5px} .f{float:left;width:30px;height:12px}</style><body>";
  for (int i = 0; i < 120; i++) {
    html += "<div style=\"height:" + std::to_string(3 + i % 7) + "px\"></div>";
    if (i % 3 == 0) html += "<span class=a id=a" + std::to_string(i) + "></span>";
    if (i % 5 == 0) html += "<div class=f></div>";
    if (i % 11 == 0)
      html += "<div style=\"position:relative\"><p style=\"margin:4px\">t</p><b class=a id=r" +
              std::to_string(i) + "></b><b class=a id=s" + std::to_string(i) + "></b></div>";
  }
  html += "</body>";
  laid_out_page p(html.c_str());
  int checked = 0;
  for (int i = 0; i < 120; i++) {
    for (const char *prefix : {"a", "r", "s"}) {
      std::string id = prefix + std::to_string(i);
      kx_box *b = p.box(id.c_str());
      if (!b) continue;
      SCOPED_TRACE(id);
      kx_box *cb = b->parent;
      double y = content_top(cb);
      static_abs_y_walk(cb, b->node, &y);
      EXPECT_DOUBLE_EQ(b->y, y);
      EXPECT_DOUBLE_EQ(b->x, content_left(cb));
      checked++;
    }
  }
  EXPECT_EQ(checked, 40 + 2 * 11);
}

}  // namespace
