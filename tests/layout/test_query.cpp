// Box-tree queries on laid-out pages: hit tests (tables of points and the
// expected elements), the layers a layer holds, links, form controls,
// scroll containers, find by id,
// find-in-page, the extent, the collectors and the dump.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "laid_out_page.h"

namespace {

const char *id_of(const kx_box *b) {
  return b && b->node ? kx_element_get_attr(b->node, "id") : NULL;
}

std::string str(const char *s) { return s ? s : "(none)"; }

// ---------------------------------------------------------------------------
// Hit test
// ---------------------------------------------------------------------------

// Body margin 0, 800 px wide. Vertical layout (document px):
//   a      margin box 0..70 (border box 10..60, x 10..790)
//   o1     70..110; o2 flows at 110..150 and is moved to 90..130 (later)
//   z1     150..190 with z-index 1; z2 flows at 190..230, moved to 170..210
//   n1     230..270: `under` (absolute, z-index -1, 100 px wide) and the
//          in-flow `over` at 230..250
//   clip   270..290 overflow hidden, its child `tall` 270..370
//   pe     290..320 pointer-events none, its child pek 290..300 (auto)
//   im     image with 10 px margins: margin box 320..390, content 330..380,
//          x 10..60
const char *kHitPage =
    "<!DOCTYPE html><style>body{margin:0} div{height:40px}</style><body id=body>"
    "<div id=a style=\"height:50px;margin:10px\"></div>"
    "<div id=o1 style=\"position:relative\"></div>"
    "<div id=o2 style=\"position:relative;top:-20px\"></div>"
    "<div id=z1 style=\"position:relative;z-index:1\"></div>"
    "<div id=z2 style=\"position:relative;top:-20px\"></div>"
    "<div id=n1 style=\"position:relative\"><div id=under style=\"position:absolute;"
    "top:0;left:0;width:100px;z-index:-1\"></div><div id=over style=\"height:20px\"></div></div>"
    "<div id=clip style=\"overflow:hidden;height:20px\"><div id=tall style=\"height:100px\">"
    "</div></div>"
    "<div id=pe style=\"pointer-events:none;height:30px\"><div id=pek style=\"height:10px;pointer-events:auto\">"
    "</div></div>"
    "<img id=im style=\"display:block;margin:10px\" width=50 height=50>"
    "</body>";

TEST(HitTest, PointsAndExpectedElements) {
  laid_out_page p(kHitPage);
  struct hit_case {
    double x, y;
    const char *id;
  };
  const hit_case cases[] = {
      {400, 30, "a"},       // content
      {2, 2, "a"},          // margin of a block counts
      {400, 80, "o1"},
      {400, 100, "o2"},     // overlap: the later sibling
      {400, 180, "z1"},     // overlap: z-index 1 wins
      {400, 200, "z2"},
      {50, 240, "over"},    // z-index -1 stays under the in-flow child
      {50, 260, "under"},   // ... and shows where nothing covers it
      {400, 265, "n1"},
      {400, 280, "tall"},
      {400, 340, "body"},   // tall is clipped by its overflow hidden parent
      {400, 295, "pek"},    // pointer-events none does not stop children
      {400, 310, "body"},
      {30, 350, "im"},
      {5, 325, "body"},     // the margin of an image is not the image
      {65, 350, "body"},
      {-5, 10, NULL},
  };
  for (const hit_case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    EXPECT_EQ(str(id_of(kx_box_hit_test(NULL, p.root, c.x, c.y))), str(c.id));
  }
  EXPECT_EQ(kx_box_hit_test(NULL, NULL, 1, 1), nullptr);
}

TEST(HitTest, ScrollOffsetsShiftChildren) {
  laid_out_page p("<!DOCTYPE html><style>body{margin:0}</style><body id=body>"
                  "<div id=s style=\"height:100px;overflow:auto\"><div id=a style=\"height:100px\">"
                  "</div><div id=b style=\"height:100px\"></div></div></body>");
  kx_box *s = p.box("s");
  EXPECT_EQ(str(id_of(kx_box_hit_test(NULL, p.root, 10, 50))), "a");
  EXPECT_EQ(kx_box_hit_scrollable(p.root, 10, 50), s);
  EXPECT_EQ(kx_box_hit_scrollable(p.root, 10, 150), nullptr);
  s->scroll_y = 60;
  EXPECT_EQ(str(id_of(kx_box_hit_test(NULL, p.root, 10, 50))), "b");
  EXPECT_EQ(str(id_of(kx_box_hit_test(NULL, p.root, 10, 30))), "a");
}

// ---------------------------------------------------------------------------
// The layers a layer holds
// ---------------------------------------------------------------------------

std::vector<std::string> held_ids(const kx_box *layer, double top, double bottom) {
  GPtrArray *held = g_ptr_array_new();
  kx_box_layer_held(layer, NULL, NULL, top, bottom, held);
  std::vector<std::string> ids;
  for (guint i = 0; i < held->len; i++) ids.push_back(str(id_of((kx_box *)held->pdata[i])));
  g_ptr_array_free(held, TRUE);
  return ids;
}

// A positioned body holding a sidebar of 2,000 positioned rows (each a
// clipped link with an ellipsis) in a scroll container: with a band, only
// the rows that may paint in it, however far the sidebar is scrolled, in
// tree order; without one, all of them. Hit tests find the rows where they
// are seen.
TEST(LayerHeld, RowsOfAScrolledSidebarNearTheBand) {
  std::string html = "<!DOCTYPE html><style>body{margin:0;position:relative}"
                     "nav{width:200px;height:300px;overflow-y:scroll}"
                     "ul{margin:0;padding:0;list-style:none}li{position:relative;height:20px}"
                     "a{display:block;overflow:hidden;text-overflow:ellipsis;white-space:nowrap}"
                     "</style><body id=body><nav id=side><ul>";
  for (int i = 0; i < 2000; i++)
    html += "<li id=r" + std::to_string(i) + "><a href=f" + std::to_string(i) +
            ".html>entry_" + std::to_string(i) + "_with_a_name_too_long_for_the_row</a></li>";
  laid_out_page p(html + "</ul></nav></body>");
  kx_box *body = p.box("body"), *side = p.box("side"), *row = p.box("r500");
  ASSERT_TRUE(body && side && row);
  std::vector<std::string> all = held_ids(body, -HUGE_VAL, HUGE_VAL);
  ASSERT_EQ(all.size(), 2000u);
  for (int i = 0; i < 2000; i++) ASSERT_EQ(all[i], "r" + std::to_string(i));

  for (double scroll : {0.0, row->y, side->scroll_max_y}) {
    SCOPED_TRACE(scroll);
    side->scroll_y = scroll;
    std::vector<std::string> near = held_ids(body, 0, 300);
    ASSERT_FALSE(near.empty());
    EXPECT_LE(near.size(), 20u);
    // A run of rows in tree order, each lying in the band once scrolled.
    int first = atoi(near[0].c_str() + 1);
    for (size_t i = 0; i < near.size(); i++) {
      EXPECT_EQ(near[i], "r" + std::to_string(first + (int)i));
      kx_box *b = p.box(near[i].c_str());
      ASSERT_TRUE(b);
      double top = b->y + b->margin[KX_EDGE_TOP] - scroll;
      EXPECT_GE(top + b->h, 0);
      EXPECT_LE(top, 300);
    }
  }
  side->scroll_y = row->y + row->margin[KX_EDGE_TOP];
  for (int y : {10, 290}) {
    kx_box *hit = kx_box_hit_test(NULL, p.root, 10, y);
    const kx_node *n = hit ? hit->node : NULL;
    while (n && !(n->kind == KX_NODE_ELEMENT && n->tag_id == KX_TAG_A)) n = n->parent;
    EXPECT_EQ(str(n ? kx_element_get_attr(n, "href") : NULL),
              y == 10 ? "f500.html" : "f513.html");
  }
}

// Positioned boxes of many siblings, some hanging from the body as their
// containing block (absolute) and some from their own place (relative),
// some with a z-index: by z-index, then in tree order.
TEST(LayerHeld, OrderOfManySiblingsByZIndexThenTreeOrder) {
  std::string html = "<!DOCTYPE html><body id=body style='position:relative'>";
  std::vector<std::pair<int, int>> want;  // z, index
  for (int i = 0; i < 400; i++) {
    int z = i % 7 == 3 ? 1 : i % 11 == 5 ? -1 : 0;
    html += std::string("<div>x<div id=p") + std::to_string(i) + " style='position:" +
            (i % 2 ? "absolute" : "relative") + (z ? ";z-index:" + std::to_string(z) : "") +
            "'></div></div>";
    want.push_back({z, i});
  }
  laid_out_page p(html + "</body>");
  std::stable_sort(want.begin(), want.end(),
                   [](const auto &a, const auto &b) { return a.first < b.first; });
  std::vector<std::string> ids = held_ids(p.box("body"), -HUGE_VAL, HUGE_VAL);
  ASSERT_EQ(ids.size(), want.size());
  for (size_t i = 0; i < ids.size(); i++)
    EXPECT_EQ(ids[i], "p" + std::to_string(want[i].second)) << i;
}

// ---------------------------------------------------------------------------
// Inline-blocks: hit tests, links and ids reach into atomic boxes
// ---------------------------------------------------------------------------

const char *kInlinePage =
    "<!DOCTYPE html><style>body{margin:0;font-size:16px} p{margin:0}"
    " .ib{display:inline-block;width:40px;height:30px;background:red}</style><body id=body>"
    "<p id=p1><a href=\"/plain\">link</a> and plain text</p>"
    "<p id=p2><a class=ib href=\"/styled\">go</a> after</p>"
    "<p id=p3><span class=ib id=holder><a href=\"/inner\">in</a></span> x</p>"
    "<p id=p4><a href=\"/around\">pre <span class=ib id=wrapped></span></a></p>"
    "<div id=p5><span class=ib><div id=deep style=\"height:10px\"></div></span> y</div>"
    "</body>";

TEST(InlineBlocks, HitsLinksAndIds) {
  laid_out_page p(kInlinePage);
  const kx_box *r1 = p.box("p1")->first_child, *r2 = p.box("p2")->first_child,
               *r3 = p.box("p3")->first_child, *r4 = p.box("p4")->first_child,
               *r5 = p.box("p5")->first_child;
  ASSERT_EQ(r2->kind, (uint32_t)KX_BOX_INLINE);
  ASSERT_NE(r2->atomics, nullptr);

  // Links: table of points relative to each run's origin.
  struct link_case {
    const kx_box *run;
    double dx, dy;
    const char *href;
  };
  const link_case links[] = {
      {r1, 3, 8, "/plain"},
      {r1, 300, 8, NULL},  // beyond the text
      {r2, 10, 10, "/styled"},  // a styled inline-block link is a link
      {r2, 35, 25, "/styled"},  // also in the right half of its placeholder
      {r3, 3, 15, "/inner"},    // a link inside an inline-block
      {r4, 3, 20, "/around"},
  };
  for (const link_case &c : links) {
    SCOPED_TRACE(testing::Message() << c.run->text << " +" << c.dx << "," << c.dy);
    EXPECT_EQ(str(kx_box_hit_link(NULL, p.root, c.run->x + c.dx, c.run->y + c.dy)), str(c.href));
  }
  // The inline-block box of p4's link is reached too.
  double wx = 0;
  {
    // Find where "pre " ends: the first x whose link answer is the box.
    for (double x = 0; x < 200; x += 1) {
      kx_box *hit = kx_box_hit_test(NULL, p.root, r4->x + x, r4->y + 20);
      if (hit && id_of(hit) && strcmp(id_of(hit), "wrapped") == 0) {
        wx = x;
        break;
      }
    }
  }
  EXPECT_GT(wx, 0);
  EXPECT_EQ(str(kx_box_hit_link(NULL, p.root, r4->x + wx + 1, r4->y + 20)), "/around");

  // Hit tests answer the boxes inside.
  EXPECT_EQ(str(id_of(kx_box_hit_test(NULL, p.root, r3->x + 5, r3->y + 5))), "holder");
  EXPECT_EQ(str(id_of(kx_box_hit_test(NULL, p.root, r5->x + 5, r5->y + 5))), "deep");
  EXPECT_EQ(str(id_of(kx_box_hit_test(NULL, p.root, r5->x + 300, r5->y + 5))), "p5");

  // Find by id reaches boxes inside inline-blocks.
  EXPECT_EQ(str(id_of(kx_box_find_by_id(p.root, "deep"))), "deep");
  EXPECT_EQ(str(id_of(kx_box_find_by_id(p.root, "holder"))), "holder");
  EXPECT_EQ(kx_box_find_by_id(p.root, "nope"), nullptr);
  EXPECT_EQ(kx_box_find_by_id(p.root, NULL), nullptr);
}

TEST(FindById, NameOfAnchors) {
  laid_out_page p("<!DOCTYPE html><body><div name=n1 id=d style=\"height:5px\"></div>"
                  "<a name=n1 id=a1 style=\"display:block\">x</a>"
                  "<div id=n2 style=\"height:5px\"></div></body>");
  EXPECT_EQ(str(id_of(kx_box_find_by_id_or_name(p.root, "n1"))), "a1");
  EXPECT_EQ(str(id_of(kx_box_find_by_id_or_name(p.root, "n2"))), "n2");
  EXPECT_EQ(kx_box_find_by_id(p.root, "n1"), nullptr);
  EXPECT_EQ(kx_box_find_by_id_or_name(p.root, "N1"), nullptr);  // names compare exactly
}

// Fragment targets without boxes of their own (an `a name` or a `span id`
// inside text, a field in a run) point at their first content in the run:
// the line and the x where it starts. Elements with boxes give their
// border-box corner.
TEST(FindById, FragmentPositionOfInlineTargets) {
  laid_out_page p("<!DOCTYPE html><style>body{margin:0;font:16px sans-serif}"
                  "p{margin:0;line-height:20px}</style><body>"
                  "<div id=top style=\"margin:7px 0 0 5px;border:2px solid;height:30px\"></div>"
                  "<p id=p1>first line<br>second <a name=mid></a>line<br>third "
                  "<span id=sp>ccc</span> <span name=nm>x</span></p>"
                  "<p id=p2>field: <input id=field> <b id=late>end</b></p></body>");
  const kx_box *r1 = p.box("p1")->first_child, *r2 = p.box("p2")->first_child;
  ASSERT_EQ(r1->kind, KX_BOX_INLINE);
  const struct {
    const char *name;
    const kx_box *run;  // NULL: a box of its own
    int line;           // line of the run holding the target's first content
    bool found;
  } cases[] = {
      {"top", NULL, 0, true},  {"mid", r1, 1, true},  {"sp", r1, 2, true},
      {"nm", NULL, 0, false},  // name counts for `a` only
      {"field", r2, 0, true},  {"late", r2, 0, true}, {"nope", NULL, 0, false},
  };
  for (const auto &c : cases) {
    double x = -1, y = -1;
    int ok = kx_box_fragment_position(NULL, p.root, c.name, &x, &y);
    ASSERT_EQ(ok, c.found ? 1 : 0) << c.name;
    // The box lookup answers the target's own box, or the run holding it.
    const kx_box *found = kx_box_find_by_id_or_name(p.root, c.name);
    if (!c.found) {
      EXPECT_EQ(found, nullptr) << c.name;
      continue;
    }
    EXPECT_EQ(found, c.run ? c.run : p.box(c.name)) << c.name;
    if (!c.run) {
      EXPECT_DOUBLE_EQ(x, 5);
      EXPECT_DOUBLE_EQ(y, 7);
      continue;
    }
    // Three 20 px lines hold text about 19 px high each, centred.
    EXPECT_GE(y, c.run->y + c.line * 18) << c.name;
    EXPECT_LT(y, c.run->y + (c.line + 1) * 18) << c.name;
    EXPECT_GT(x, c.run->x + 20) << c.name;  // after the words in front of it
    EXPECT_LT(x, c.run->x + 200) << c.name;
  }
  double y = 0;
  EXPECT_EQ(kx_box_fragment_position(NULL, p.root, "mid", NULL, &y), 1);
  EXPECT_EQ(kx_box_fragment_position(NULL, p.root, NULL, NULL, &y), 0);
  EXPECT_EQ(kx_box_fragment_position(NULL, NULL, "mid", NULL, &y), 0);
  // "late" starts after "field" on the same line, further right.
  double xf = 0, xl = 0;
  kx_box_fragment_position(NULL, p.root, "field", &xf, NULL);
  kx_box_fragment_position(NULL, p.root, "late", &xl, NULL);
  EXPECT_GT(xl, xf);
}

// A target inside an inline-block is found in the block's own run and its
// position is where the block is painted in the line, in document px.
TEST(FindById, FragmentPositionInsideInlineBlocks) {
  laid_out_page p("<!DOCTYPE html><style>body{margin:0;font:16px sans-serif}"
                  "p{margin:100px 0 0 0;line-height:20px}</style><body>"
                  "<p id=p1>some words first <span style=\"display:inline-block;"
                  "background:#eee;padding:3px\">in <b id=deep>box</b></span></p></body>");
  const kx_box *run = p.box("p1")->first_child;
  ASSERT_NE(run, nullptr);
  ASSERT_TRUE(run->atomics && run->atomics->len == 1);
  double x = -1, y = -1;
  ASSERT_EQ(kx_box_fragment_position(NULL, p.root, "deep", &x, &y), 1);
  EXPECT_GE(y, 100);
  EXPECT_LT(y, 125);
  EXPECT_GT(x, run->x + 100);  // after the words and "in "
  EXPECT_LT(x, run->x + 300);
  const kx_box *found = kx_box_find_by_id_or_name(p.root, "deep");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->kind, KX_BOX_INLINE);
}

// ---------------------------------------------------------------------------
// Form controls
// ---------------------------------------------------------------------------

TEST(FormHit, ControlsInRuns) {
  laid_out_page p("<!DOCTYPE html><style>body{margin:0} p{margin:0}</style><body>"
                  "<p id=p1>tick <input type=checkbox id=cb> here</p>"
                  "<p id=p2>nothing to click here</p></body>");
  const kx_box *r1 = p.box("p1")->first_child, *r2 = p.box("p2")->first_child;
  int hits = 0;
  for (double x = 0; x < r1->w; x += 2) {
    kx_node *n = kx_box_hit_form_dom(NULL, p.root, r1->x + x, r1->y + r1->h / 2);
    if (!n) continue;
    EXPECT_EQ(n, p.el("cb"));
    hits++;
  }
  EXPECT_GT(hits, 0);
  for (double x = 0; x < r2->w; x += 7)
    EXPECT_EQ(kx_box_hit_form_dom(NULL, p.root, r2->x + x, r2->y + r2->h / 2), nullptr);
}

TEST(FormHit, BlockLevelControls) {
  laid_out_page p("<!DOCTYPE html><style>body{margin:0}</style><body>"
                  "<button id=b style=\"display:block;width:100px;height:30px\">ok</button>"
                  "<div id=d style=\"height:30px\"></div></body>");
  EXPECT_EQ(kx_box_hit_form_dom(NULL, p.root, 50, 15), p.el("b"));
  EXPECT_EQ(kx_box_hit_form_dom(NULL, p.root, 50, 45), nullptr);
}

// ---------------------------------------------------------------------------
// Find in page
// ---------------------------------------------------------------------------

TEST(FindInPage, CountsAndOrder) {
  laid_out_page p("<!DOCTYPE html><style>body{margin:0} p{margin:0;height:20px}</style><body>"
                  "<p>aaaa</p><p>abc \xC3\x80" "BC</p><p>xx aa</p></body>");
  struct count_case {
    const char *needle;
    int case_sensitive;
    uint32_t count;
  };
  const count_case counts[] = {
      {"aa", 1, 3},   // aaaa holds two, not three
      {"ABC", 0, 1},  // folds abc but not \xC3\x80BC
      {"ABC", 1, 0},  {"BC", 1, 1}, {"", 0, 0}, {"aaaaa", 1, 0}, {"a", 0, 7},
  };
  for (const count_case &c : counts) {
    SCOPED_TRACE(c.needle);
    EXPECT_EQ(kx_box_count_matches(p.root, c.needle, c.case_sensitive), c.count);
  }
  EXPECT_EQ(kx_box_count_matches(p.root, NULL, 0), 0u);

  kx_box *html = p.root->first_child;
  kx_box *body = html->first_child;
  kx_box *r[3];
  int i = 0;
  for (kx_box *b = body->first_child; b && i < 3; b = b->next_sibling) r[i++] = b->first_child;
  ASSERT_EQ(i, 3);
  EXPECT_EQ(kx_box_first_match_below(p.root, "aa", 1, -1), r[0]);
  // A run whose top equals y is neither below nor above it.
  EXPECT_EQ(kx_box_first_match_below(p.root, "aa", 1, r[0]->y), r[2]);
  EXPECT_EQ(kx_box_first_match_above(p.root, "aa", 1, r[2]->y), r[0]);
  EXPECT_EQ(kx_box_first_match_above(p.root, "aa", 1, r[0]->y), nullptr);
  EXPECT_EQ(kx_box_first_match_above(p.root, "b", 1, 1000), r[1]);
  EXPECT_EQ(kx_box_match_ordinal(p.root, "aa", r[0], 1), 1u);
  EXPECT_EQ(kx_box_match_ordinal(p.root, "aa", r[2], 1), 3u);
  EXPECT_EQ(kx_box_match_ordinal(p.root, "aa", r[1], 1), 0u);
}

// ---------------------------------------------------------------------------
// Extent, collectors and dump
// ---------------------------------------------------------------------------

TEST(Queries, ExtentAndCollectors) {
  laid_out_page p("<!DOCTYPE html><style>body{margin:0}</style><body>"
                  "<div style=\"height:300px;width:900px\"></div>"
                  "<img id=i1 style=\"display:block\" width=10 height=10>"
                  "<p>x<img id=i2 width=5 height=5><video id=v></video></p></body>");
  double right = -1, bottom = -1;
  kx_box_content_extent(p.root, &right, &bottom);
  EXPECT_DOUBLE_EQ(right, 900);
  EXPECT_GT(bottom, 310);
  kx_box_content_extent(NULL, &right, NULL);
  EXPECT_DOUBLE_EQ(right, 0);

  // Clipped overflow and fixed boxes are not part of the document's extent;
  // a box with top and bottom given is as tall as they leave.
  laid_out_page clip("<!DOCTYPE html><style>body{margin:0}</style><body>"
                     "<div id=side style=\"position:fixed;top:0;bottom:0;width:100px\">"
                     "<div id=scroll style=\"position:absolute;top:0;bottom:0;overflow-y:auto\">"
                     "<div style=\"height:5000px;width:2000px\"></div></div></div>"
                     "<div style=\"height:50px;overflow:hidden\"><div style=\"height:900px\">"
                     "</div></div></body>",
                     800, 600);
  kx_box_content_extent(clip.root, &right, &bottom);
  EXPECT_DOUBLE_EQ(bottom, 50);
  EXPECT_DOUBLE_EQ(right, 800);
  kx_box *scroll = kx_box_find_by_id(clip.root, "scroll");
  ASSERT_NE(scroll, nullptr);
  EXPECT_DOUBLE_EQ(scroll->h, 600);
  EXPECT_TRUE(kx_box_clips_overflow(scroll));
  EXPECT_DOUBLE_EQ(scroll->scroll_max_y, 4400);
  EXPECT_TRUE(kx_box_is_fixed(kx_box_find_by_id(clip.root, "side")));
  EXPECT_FALSE(kx_box_is_fixed(scroll));
  EXPECT_FALSE(kx_box_clips_overflow(clip.root));

  GPtrArray *images = g_ptr_array_new(), *videos = g_ptr_array_new();
  kx_layout_collect_images(p.root, images);
  kx_layout_collect_videos(p.root, videos);
  ASSERT_EQ(images->len, 2u);
  EXPECT_EQ(((kx_box *)images->pdata[0])->node, p.el("i1"));
  EXPECT_EQ(((kx_box *)images->pdata[1])->node, p.el("i2"));  // inside a run
  ASSERT_EQ(videos->len, 1u);
  EXPECT_EQ(((kx_box *)videos->pdata[0])->node, p.el("v"));
  g_ptr_array_free(images, TRUE);
  g_ptr_array_free(videos, TRUE);
}

TEST(Queries, DumpOfRunTexts) {
  kx_box *root = box_new(KX_BOX_BLOCK);
  kx_box *run = box_new(KX_BOX_INLINE);
  std::string long_text(61, 'x');
  long_text[0] = '\t';
  run->text = g_strdup(long_text.c_str());
  box_append(root, run);
  GString *d = kx_box_dump(root);
  std::string expected = "[block (anon)] x=0 y=0 w=0 h=0 m=0/0/0/0 p=0/0/0/0\n"
                         "  [inline (anon)] x=0 y=0 w=0 h=0 m=0/0/0/0 p=0/0/0/0 text=\" " +
                         std::string(59, 'x') + "\xE2\x80\xA6\"\n";
  EXPECT_EQ(std::string(d->str), expected);
  g_string_free(d, TRUE);
  kx_box_free(root);
}

}  // namespace
