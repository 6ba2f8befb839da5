// Compositing and transforms: opacity groups, blend operators, sticky
// offsets and transforms, seen through horizontal rules (which the walk
// draws itself), and hostile pages that must leave the cairo context
// usable and as it was.
#include <gtest/gtest.h>

#include <string>

#include "painted_page.h"
#include "render/paint_internal.h"

namespace {

const px_rgba kRed = {255, 0, 0, 255};
const px_rgba kCanvas = {254, 254, 254, 255};

std::string page_html(const std::string &css, const std::string &body) {
  return "<style>body{margin:0}hr{border:0;background:none;margin:0}" + css + "</style>" + body;
}


}  // namespace

TEST(PaintComposite, OpacityGroupsTheSubtree) {
  // Two overlapping rules inside a translucent box: the group keeps the
  // red one hidden under the blue one, then fades both together.
  const char *css = "hr{position:absolute;top:0;left:0;width:60px;height:10px}";
  painted_page p(page_html("hr{width:60px;height:10px}",
                           "<div style='opacity:0.5'><hr style='color:#f00'>"
                           "<hr style='color:#00f;margin-top:-10px'></div>"),
                 100, 50);
  EXPECT_TRUE(px_is(p, 30, 8, {127, 127, 254, 255}, 3));

  // On a recording surface (vector output) the group is recorded too.
  cairo_surface_t *rec = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr);
  cairo_t *rc = cairo_create(rec);
  kx_paint(rc, p.page.root, nullptr);
  EXPECT_EQ(cairo_status(rc), CAIRO_STATUS_SUCCESS);
  cairo_destroy(rc);
  painted_page replay("", 100, 50);
  cairo_t *pc = cairo_create(replay.surface);
  cairo_set_source_surface(pc, rec, 0, 0);
  cairo_paint(pc);
  cairo_destroy(pc);
  cairo_surface_destroy(rec);
  cairo_surface_flush(replay.surface);
  EXPECT_TRUE(px_is(replay, 30, 8, {127, 127, 254, 255}, 3));

  // A translucent box far below the clip still composites a child that
  // lies inside it.
  painted_page far(page_html("hr{width:60px;height:10px;color:#f00}",
                             "<div style='margin-top:900px;height:10px;opacity:0.5'>"
                             "<hr style='margin-top:-880px'></div>"),
                   100, 50);
  EXPECT_TRUE(px_is(far, 30, 28, {254, 127, 127, 255}, 3));

  struct {
    const char *opacity;
    px_rgba want;
  } cases[] = {
      {"0.9995", kRed},
      {"0.5", {254, 127, 127, 255}},
      {"0", kCanvas},
      {"1.5", kRed},
      {"50%", {254, 127, 127, 255}},
  };
  for (const auto &c : cases) {
    painted_page q(page_html(std::string(css) + "hr{color:#f00;opacity:" + c.opacity + "}",
                             "<hr>"),
                   100, 50);
    // The rule reaches 4 px below the hr's own box.
    EXPECT_TRUE(px_is(q, 30, 13, c.want, 3)) << c.opacity;
  }
}

TEST(PaintComposite, GroupDecision) {
  struct {
    const char *css;
    int wanted;
    cairo_operator_t op;
  } cases[] = {
      {"opacity:0.9995", 0, CAIRO_OPERATOR_OVER},
      {"opacity:0.998", 1, CAIRO_OPERATOR_OVER},
      {"mix-blend-mode:normal", 0, CAIRO_OPERATOR_OVER},
      {"mix-blend-mode:multiply", 1, CAIRO_OPERATOR_MULTIPLY},
      {"mix-blend-mode:color-dodge", 1, CAIRO_OPERATOR_COLOR_DODGE},
      {"mix-blend-mode:luminosity", 1, CAIRO_OPERATOR_HSL_LUMINOSITY},
      {"mix-blend-mode:color", 1, CAIRO_OPERATOR_HSL_COLOR},
      {"mask-image:linear-gradient(#000,transparent)", 1, CAIRO_OPERATOR_OVER},
      {"mask-image:conic-gradient(#000,transparent)", 0, CAIRO_OPERATOR_OVER},
  };
  for (const auto &c : cases) {
    laid_out_page page(std::string("<div id=d style='") + c.css + "'></div>");
    kx_box *d = page.box("d");
    ASSERT_NE(d, nullptr);
    paint_group g;
    paint_pass pp = {};
    paint_group_decide(&pp, d, &g);
    EXPECT_EQ(g.wanted, c.wanted) << c.css;
    EXPECT_EQ(g.op, c.op) << c.css;
  }
}

TEST(PaintComposite, BlendOperatorComposites) {
  // Green multiplied over red gives black; plain green covers red.
  const char *css = "hr{position:absolute;top:0;left:0;width:60px;height:10px}";
  painted_page multiply(page_html(css, "<hr style='color:#f00'>"
                                       "<hr style='color:#0f0;mix-blend-mode:multiply'>"),
                        100, 50);
  EXPECT_TRUE(px_is(multiply, 30, 8, {0, 0, 0, 255}, 3));
  painted_page normal(page_html(css, "<hr style='color:#f00'><hr style='color:#0f0'>"), 100, 50);
  EXPECT_TRUE(px_is(normal, 30, 8, {0, 255, 0, 255}, 3));
}

TEST(PaintComposite, TransformsMoveTheRule) {
  // The rule of a 100 x 20 hr at (0, 100) is the rectangle (0, 104, 100, 20).
  const char *base = "hr{width:100px;height:20px;margin-top:100px;color:#f00}";
  struct {
    const char *transform;
    px_bounds want;
  } cases[] = {
      {"none", {0, 104, 100, 20}},
      {"translate(30px,-50px)", {30, 54, 100, 20}},
      {"translate(50%,0)", {50, 104, 100, 20}},
      // About the border box's centre (50, 110).
      {"rotate(90deg)", {36, 60, 20, 100}},
      {"scale(0.5,2)", {25, 98, 50, 40}},
      {"matrix(1,0,0,1,10,20)", {10, 124, 100, 20}},
      {"translate(10px,0) translate(0,10px)", {10, 114, 100, 20}},
  };
  for (const auto &c : cases) {
    painted_page p(page_html(std::string(base) + "hr{transform:" + c.transform + "}", "<hr>"),
                   200, 250);
    EXPECT_EQ(p.status, CAIRO_STATUS_SUCCESS);
    px_bounds b = p.bounds_of(kRed, 40);
    EXPECT_TRUE(same_bounds(b, c.want)) << c.transform << ": " << bounds_text(b);
  }
  // transform-origin 0 0 rotates about the top-left corner (0, 100).
  painted_page corner(page_html(std::string(base) +
                                    "hr{transform:rotate(90deg);transform-origin:0 0;"
                                    "margin-left:50px}",
                                "<hr>"),
                      200, 250);
  EXPECT_TRUE(same_bounds(corner.bounds_of(kRed, 40), {26, 100, 20, 100}))
      << bounds_text(corner.bounds_of(kRed, 40));
}

TEST(PaintComposite, TransformMatrixOfAList) {
  kx_box box = {};
  box.x = 10, box.y = 20, box.w = 100, box.h = 50;
  cairo_matrix_t identity, m;
  cairo_matrix_init_identity(&identity);
  kx_css_transform_list list = {};
  list.count = 1;
  list.ops[0].op = KX_TRANSFORM_ROTATE;
  list.ops[0].args[0] = 180;
  ASSERT_EQ(paint_transform_matrix(&box, &list, &identity, &m), 1);
  // Half a turn about the centre (60, 45) swaps the corners.
  double x = 10, y = 20;
  cairo_matrix_transform_point(&m, &x, &y);
  EXPECT_NEAR(x, 110, 1e-9);
  EXPECT_NEAR(y, 70, 1e-9);

  list.ops[0].op = KX_TRANSFORM_SKEW;
  list.ops[0].args[0] = 45, list.ops[0].args[1] = 0;
  ASSERT_EQ(paint_transform_matrix(&box, &list, &identity, &m), 1);
  x = 60, y = 55;  // 10 below the centre moves 10 right
  cairo_matrix_transform_point(&m, &x, &y);
  EXPECT_NEAR(x, 70, 1e-9);
  EXPECT_NEAR(y, 55, 1e-9);

  // Singular, not finite or absurd: refused.
  struct {
    int op;
    double a[6];
  } bad[] = {
      {KX_TRANSFORM_SCALE, {0, 0}},
      {KX_TRANSFORM_SCALE, {1, 0}},
      {KX_TRANSFORM_MATRIX, {1, 2, 2, 4, 0, 0}},
      {KX_TRANSFORM_MATRIX, {1, 0, 0, 1, NAN, 0}},
      {KX_TRANSFORM_ROTATE, {INFINITY}},
      {KX_TRANSFORM_TRANSLATE, {1e300, 0}},
      {KX_TRANSFORM_SCALE, {1e9, 1e9}},
      {KX_TRANSFORM_SCALE, {2000, 1}},
      {KX_TRANSFORM_SCALE, {1e-9, 1e-9}},
      {KX_TRANSFORM_SKEW, {90, 0}},
  };
  for (const auto &b : bad) {
    list.ops[0].op = b.op;
    memcpy(list.ops[0].args, b.a, sizeof b.a);
    EXPECT_EQ(paint_transform_matrix(&box, &list, &identity, &m), 0) << b.op << " " << b.a[0];
  }
  // Fine alone, but singular over the matrix already in force.
  cairo_matrix_t tiny;
  cairo_matrix_init_scale(&tiny, 1e-5, 1e-5);
  list.ops[0].op = KX_TRANSFORM_SCALE;
  list.ops[0].args[0] = list.ops[0].args[1] = 0.01;
  EXPECT_EQ(paint_transform_matrix(&box, &list, &identity, &m), 1);
  EXPECT_EQ(paint_transform_matrix(&box, &list, &tiny, &m), 0);
}

TEST(PaintComposite, StickyOffsets) {
  // A sticky rule with top:0 in a tall container; the caller scrolls the
  // document by translating the context.
  std::string html = page_html(
      "#c{height:1000px;margin-top:50px}"
      "hr{position:sticky;top:0;width:40px;height:6px;color:#f00}",
      "<div id=c><div style='height:100px'></div><hr></div>");
  painted_page p(html, 100, 200);
  EXPECT_TRUE(same_bounds(p.bounds_of(kRed), {0, 154, 40, 6}))
      << "not stuck yet: " << bounds_text(p.bounds_of(kRed));
  auto scrolled = [&](double by) {
    p.repaint_with(nullptr, [by](cairo_t *cr) { cairo_translate(cr, 0, -by); });
    return p.bounds_of(kRed);
  };
  EXPECT_TRUE(same_bounds(scrolled(400), {0, 4, 40, 6})) << bounds_text(scrolled(400));
  // It stops when its margin-box bottom reaches the container's bottom
  // (1050): moved by at most 894, its rule lies at 1048, 2 px below the
  // clip top when scrolled by 1046 (unstopped it would lie at 4).
  EXPECT_TRUE(same_bounds(scrolled(1046), {0, 2, 40, 6})) << bounds_text(scrolled(1046));

  // A top of 10% is not an inset for sticky positioning.
  painted_page pct(page_html("#c{height:1000px}hr{position:sticky;top:10%;width:40px;"
                             "height:6px;color:#f00}",
                             "<div id=c><div style='height:100px'></div><hr></div>"),
                   100, 100);
  pct.repaint_with(nullptr, [](cairo_t *cr) { cairo_translate(cr, 0, -400); });
  EXPECT_EQ(pct.bounds_of(kRed).w, 0);

  // bottom: a rule far below the clip is pulled up to the clip's bottom and
  // is not culled for lying far below.
  painted_page bottom(page_html("#c{height:2000px}hr{position:sticky;bottom:0;width:40px;"
                                "height:6px;color:#f00}",
                                "<div id=c><div style='height:1500px'></div><hr></div>"),
                      100, 100);
  px_bounds b = bottom.bounds_of(kRed);
  EXPECT_TRUE(same_bounds(b, {0, 98, 40, 2})) << bounds_text(b);

  kx_box *hr = nullptr;
  for (kx_box *c = p.page.box("c")->first_child; c; c = c->next_sibling) hr = c;
  ASSERT_NE(hr, nullptr);
  cairo_t *cr = cairo_create(p.surface);
  double dx, dy;
  EXPECT_EQ(paint_sticky_offset(cr, hr, &dx, &dy), 0);
  cairo_translate(cr, 0, -400);
  EXPECT_EQ(paint_sticky_offset(cr, hr, &dx, &dy), 1);
  EXPECT_DOUBLE_EQ(dx, 0);
  EXPECT_DOUBLE_EQ(dy, 250);
  cairo_destroy(cr);
}

// Pages that would put cairo into its error state or exhaust memory if
// their values reached it unchecked. Painted into a context with a
// translation and a clip of the caller's, which must come back unchanged.
TEST(PaintComposite, HostilePagesLeaveTheContextUsable) {
  std::string nested_groups, nested_clips;
  for (int i = 0; i < 10000; i++) nested_groups += "<div style='opacity:0.9'>";
  nested_groups += "<hr style='width:50px;height:8px;color:#f00'>";
  for (int i = 0; i < 600; i++)
    nested_clips += "<div style='overflow:hidden;border-radius:3px;padding:1px;height:90%'>";
  nested_clips += "<hr style='width:50px;height:8px;color:#f00'>";
  std::string pages[] = {
      page_html("hr{width:50px;height:8px;color:#f00;transform:scale(0)}", "<hr><hr id=x>"),
      page_html("hr{width:50px;height:8px;color:#f00}#a{transform:matrix(1,1,1,1,0,0)}",
                "<div id=a><hr></div><hr>"),
      page_html("hr{width:50px;height:8px;color:#f00}#a{transform:scale(1e30)}",
                "<hr id=a><hr>"),
      page_html("hr{width:50px;height:8px;color:#f00}#a{transform:translate(1e300px,1e300px)}",
                "<hr id=a><hr>"),
      page_html("hr{width:1e300px;height:1e300px;margin:-1e300px;color:#f00;"
                "position:sticky;top:1e300px;left:-1e300px}",
                "<hr><hr style='position:static;margin:0;width:50px;height:8px'>"),
      page_html("#m{column-count:3;column-rule:1e300px dashed red;width:1e300px}",
                "<div id=m><div style='height:1e300px'></div></div>"
                "<hr style='width:50px;height:8px;color:#f00'>"),
      page_html("html{opacity:0.5;mix-blend-mode:multiply}", "<hr>"),
      // Marker labels at sizes the font rasteriser refuses.
      page_html("ol{margin:0;padding:0;transform:scale(900);transform-origin:0 0}"
                "li{font-size:900px}",
                "<ol><li></li></ol>"),
      page_html("ol{margin:0;padding:0;transform:scale(0.000002);transform-origin:0 0}"
                "li{font-size:0.01px}",
                "<ol><li></li></ol>"),
      page_html("", nested_groups),
      page_html("", nested_clips),
  };
  for (const std::string &html : pages) {
    painted_page p(html, 200, 150);
    EXPECT_EQ(p.status, CAIRO_STATUS_SUCCESS) << html.substr(0, 200);
    p.repaint_with(nullptr, [](cairo_t *cr) {
      cairo_translate(cr, 3, 7);
      cairo_rectangle(cr, 0, 0, 190, 140);
      cairo_clip(cr);
    });
    EXPECT_EQ(p.status, CAIRO_STATUS_SUCCESS) << html.substr(0, 200);

    cairo_t *cr = cairo_create(p.surface);
    cairo_translate(cr, 3, 7);
    cairo_rectangle(cr, 0, 0, 190, 140);
    cairo_clip(cr);
    cairo_matrix_t before, after;
    double c0[4], c1[4];
    cairo_get_matrix(cr, &before);
    cairo_clip_extents(cr, &c0[0], &c0[1], &c0[2], &c0[3]);
    cairo_set_source_rgb(cr, 0.25, 0.5, 0.75);
    cairo_pattern_t *source = cairo_get_source(cr);
    kx_paint(cr, p.page.root, nullptr);
    EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
    cairo_get_matrix(cr, &after);
    cairo_clip_extents(cr, &c1[0], &c1[1], &c1[2], &c1[3]);
    EXPECT_EQ(memcmp(&before, &after, sizeof before), 0);
    EXPECT_EQ(memcmp(c0, c1, sizeof c0), 0);
    EXPECT_EQ(cairo_get_source(cr), source);
    EXPECT_EQ(cairo_get_operator(cr), CAIRO_OPERATOR_OVER);
    EXPECT_EQ(cairo_get_group_target(cr), cairo_get_target(cr)) << "every group popped";
    // The context still draws.
    cairo_set_source_rgb(cr, 0, 0, 1);
    cairo_rectangle(cr, 0, 0, 4, 4);
    cairo_fill(cr);
    EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
    cairo_destroy(cr);
  }
}

TEST(PaintComposite, SingularTransformSkipsOnlyItsSubtree) {
  painted_page p(page_html("hr{width:50px;height:8px}"
                           "#a{transform:scale(0)}#b{transform:matrix(2,4,1,2,0,0)}",
                           "<div id=a><hr style='color:#00f'></div>"
                           "<div id=b><hr style='color:#00f'></div>"
                           "<hr style='color:#f00'>"),
                 100, 100);
  EXPECT_EQ(p.status, CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(p.bounds_of({0, 0, 255, 255}).w, 0);
  // The boxes keep their places: the third rule lies at 16 + 4.
  EXPECT_TRUE(same_bounds(p.bounds_of(kRed), {0, 20, 50, 8})) << bounds_text(p.bounds_of(kRed));
}

// Animated opacity and transforms come from the animation state when one
// is set, and win over the computed values.
TEST(PaintComposite, AnimatedValuesWinOverComputed) {
  std::string html = page_html(
      "@keyframes fade{from{opacity:0.5}to{opacity:0.5}}"
      "@keyframes move{from{transform:translate(40px,0)}to{transform:translate(40px,0)}}"
      "hr{width:50px;height:8px;color:#f00}"
      "#f{animation:fade 100s linear}#m{animation:move 100s linear;margin-top:20px}",
      "<hr id=f><hr id=m>");
  kx_node *doc = kx_html_parse(html.c_str(), -1);
  kx_node *style_el = nullptr;
  for (kx_node *n = doc; n; n = n->first_child ? n->first_child : n->next_sibling)
    if (n->kind == KX_NODE_ELEMENT && n->name && strcmp(n->name, "style") == 0) {
      style_el = n;
      break;
    }
  ASSERT_NE(style_el, nullptr);
  char *css = kx_node_collect_all_text(style_el);
  kx_stylesheet *sheet = kx_css_stylesheet_parse(NULL, css, -1);
  g_free(css);
  kx_anim *anim = kx_anim_new();
  kx_render_input in = {};
  in.document = doc;
  in.sheets = &sheet;
  in.sheet_count = 1;
  in.viewport_width = 100;
  in.viewport_height = 60;
  in.anim = anim;
  kx_box *root = nullptr;
  GHashTable *styles = kx_render_relayout(&in, &root);
  kx_anim_tick(anim, g_get_monotonic_time() + 1000000);

  cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 100, 60);
  auto paint = [&](kx_anim *with) {
    cairo_t *cr = cairo_create(s);
    kx_paint_inputs inputs = {};
    inputs.anim = with;
    kx_paint(cr, root, &inputs);
    EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
    cairo_destroy(cr);
    cairo_surface_flush(s);
  };
  auto pixel = [&](int x, int y) {
    uint32_t p = *(const uint32_t *)(cairo_image_surface_get_data(s) +
                                     (size_t)y * cairo_image_surface_get_stride(s) + x * 4);
    return (int)((p >> 8) & 255);  // green channel: 0 for red, 254 for the canvas
  };
  paint(anim);
  EXPECT_NEAR(pixel(25, 7), 127, 3) << "faded rule";
  EXPECT_NEAR(pixel(10, 7 + 28), 254, 3) << "moved rule left its place";
  EXPECT_NEAR(pixel(70, 7 + 28), 0, 3) << "moved rule";
  paint(nullptr);
  EXPECT_NEAR(pixel(25, 7), 0, 3);
  EXPECT_NEAR(pixel(10, 7 + 28), 0, 3);
  EXPECT_NEAR(pixel(70, 7 + 28), 254, 3);

  cairo_surface_destroy(s);
  kx_box_free(root);
  g_hash_table_destroy(styles);
  kx_anim_free(anim);
  kx_css_stylesheet_free(sheet);
  kx_node_free(doc);
}
