// Inline text runs: colours and colour spans, ::first-line, decorations,
// text shadows, search hits, the caret, ellipsis, atomic inline boxes and
// animated colours, sampled as pixels and bounding boxes of painted colour.
// Solid glyphs (U+2588 FULL BLOCK) make exact colours where a shape's
// inside is wanted.
#include <gtest/gtest.h>
#include <math.h>

#include <string>
#include <vector>

#include "paint_layers_walk.h"

namespace {

const px_rgba WHITE = {255, 255, 255, 255};
const px_rgba RED = {255, 0, 0, 255};
const px_rgba LIME = {0, 255, 0, 255};
const px_rgba BLUE = {0, 0, 255, 255};
const px_rgba YELLOW = {255, 255, 0, 255};
const px_rgba HIT = {0xFF, 0xEE, 0xB0, 255};
const px_rgba CURRENT_HIT = {0xFF, 0xFF, 0x66, 255};

#define BLOCK "\xe2\x96\x88"

std::string page_html(const std::string &css, const std::string &body) {
  return "<style>body{margin:0}p{margin:0}" + css + "</style>" + body;
}

// The first inline run with text (pre-order), or NULL.
kx_box *first_run(kx_box *box) {
  for (; box; box = box->next_sibling) {
    if (box->kind == KX_BOX_INLINE && box->text && box->text[0]) return box;
    kx_box *hit = first_run(box->first_child);
    if (hit) return hit;
  }
  return nullptr;
}

bool empty(px_bounds b) { return b.w == 0; }

TEST(PaintText, Colours) {
  // Where each colour is painted, relative to where red is.
  struct {
    const char *name;
    std::string css, body;
    px_rgba other;    // a second colour that must be painted
    int other_right;  // 1: entirely right of red; 2: entirely below red
  } cases[] = {
      {"colour span", "p{font-size:40px;color:red}",
       "<p>" BLOCK "<span style=\"color:lime\">" BLOCK "</span></p>", LIME, 1},
      {"half-transparent colour span",
       "p{font-size:40px;color:red}",
       "<p>" BLOCK "<span style=\"color:rgba(0,0,255,0.5)\">" BLOCK "</span></p>",
       {128, 128, 255, 255},
       1},
      {"background span", "p{font-size:40px;color:red}",
       "<p>" BLOCK "<span style=\"background:yellow;color:transparent\">xx</span></p>", YELLOW, 1},
      {"first line", "p{font-size:30px;color:lime;width:60px}p::first-line{color:red}",
       "<p>" BLOCK " " BLOCK " " BLOCK "</p>", LIME, 2},
  };
  for (const auto &c : cases) {
    layered_page p(page_html(c.css, c.body), 240, 160);
    EXPECT_EQ(p.status, CAIRO_STATUS_SUCCESS) << c.name;
    px_bounds red = p.bounds_of(RED, 2), other = p.bounds_of(c.other, 2);
    ASSERT_FALSE(empty(red)) << c.name;
    ASSERT_FALSE(empty(other)) << c.name;
    if (c.other_right == 1)
      EXPECT_GE(other.x, red.x + red.w - 1) << c.name << bounds_text(red) << bounds_text(other);
    else
      EXPECT_GE(other.y, red.y + red.h - 1) << c.name << bounds_text(red) << bounds_text(other);
  }

  // A transparent colour span paints nothing.
  layered_page p(page_html("p{font-size:40px;color:red}",
                           "<p><span style=\"color:transparent\">" BLOCK "</span></p>"));
  EXPECT_TRUE(empty(p.bounds_of(RED, 60)));

  // A run without any styled ancestor paints near-black.
  kx_box parent = {}, run = {};
  run.kind = KX_BOX_INLINE;
  run.text = (char *)BLOCK;
  run.parent = &parent;
  run.x = 10, run.y = 10, run.w = 100, run.h = 20;
  parent.first_child = &run;
  cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 40, 40);
  cairo_t *cr = cairo_create(s);
  paint_pass pp = {};
  paint_inline_run(cr, &pp, &run);
  EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  const unsigned char *data = cairo_image_surface_get_data(s);
  uint32_t px = *(const uint32_t *)(data + 20 * cairo_image_surface_get_stride(s) + 14 * 4);
  // 0.07 of 255 in every channel.
  EXPECT_NEAR((int)(px & 255), 18, 1) << std::hex << px;
  EXPECT_EQ(px >> 24, 255u);
  EXPECT_EQ(px & 255, (px >> 8) & 255);
  EXPECT_EQ(px & 255, (px >> 16) & 255);
  cairo_surface_destroy(s);
}

// Rows holding the colour, as runs of consecutive rows.
int row_groups(const layered_page &p, px_rgba colour) {
  int groups = 0, in = 0;
  for (int y = 0; y < p.height; y++) {
    int any = 0;
    for (int x = 0; x < p.width && !any; x++) any = px_near(p.at(x, y), colour, 40);
    if (any && !in) groups++;
    in = any;
  }
  return groups;
}

TEST(PaintText, Decorations) {
  // Text in red, decorations in lime (the block's text-decoration-color).
  struct {
    const char *name;
    const char *element;
    const char *css;
    int where;  // -1 above the glyphs, 0 across them, 1 below them
    int lines;
  } cases[] = {
      {"underline", "u", "", 1, 1},
      {"double underline", "u", "text-decoration-style:double", 1, 2},
      {"overline", "span style=\"text-decoration:overline\"", "", -1, 1},
      {"line-through", "s", "", 0, 1},
  };
  for (const auto &c : cases) {
    std::string css = std::string("p{font-size:40px;color:red;text-decoration-color:lime;") +
                      c.css + "}s{color:red}";
    std::string tag = c.element, close = tag.substr(0, tag.find(' '));
    layered_page p(page_html(css, "<p><" + tag + ">xxxx</" + close + "></p>"), 240, 100);
    px_bounds red = p.bounds_of(RED, 30), lime = p.bounds_of(LIME, 30);
    ASSERT_FALSE(empty(red)) << c.name;
    ASSERT_FALSE(empty(lime)) << c.name;
    EXPECT_GE(lime.w, red.w - 4) << c.name << " runs under the whole text";
    if (c.where < 0) {
      EXPECT_LE(lime.y + lime.h, red.y + 1) << c.name;
    } else if (c.where > 0) {
      EXPECT_GE(lime.y, red.y + red.h - 1) << c.name;
    } else {
      EXPECT_GT(lime.y, red.y) << c.name;
      EXPECT_LT(lime.y + lime.h, red.y + red.h) << c.name;
    }
    EXPECT_EQ(row_groups(p, LIME), c.lines) << c.name;
  }
  // Without text-decoration-color the line takes the text colour.
  layered_page p(page_html("p{font-size:40px;color:blue}", "<p><u>xxxx</u></p>"), 240, 100);
  px_bounds blue = p.bounds_of(BLUE, 30);
  EXPECT_EQ(row_groups(p, BLUE), 2) << "glyphs and their underline";
  EXPECT_GT(blue.h, 20);
}

TEST(PaintText, Shadows) {
  const char *css = "p{font-size:40px;color:red;padding-left:10px}";
  layered_page plain(page_html(css, "<p>" BLOCK "</p>"));
  px_bounds text = plain.bounds_of(RED, 0);
  ASSERT_FALSE(empty(text));
  int cx = text.x + text.w / 2, cy = text.y + text.h / 2;

  struct {
    const char *shadow;
    int dx, dy;
    px_rgba centre;  // the shadow's colour at the middle of the glyph
    int spread;      // how far its painted pixels reach beyond the glyph
  } cases[] = {
      {"5px 7px 0 blue", 5, 7, BLUE, 0},
      // 3 rings of 8 copies and the centre copy, each at 1/13 alpha:
      // 1 - (12/13)^25 of blue over white.
      {"0 0 3px blue", 0, 0, {34, 34, 255, 255}, 2},
      // One ring: 9 copies at 1/5 of half alpha each.
      {"4px 0 1px rgba(0,0,255,0.5)", 4, 0, {100, 100, 255, 255}, 1},
  };
  for (const auto &c : cases) {
    layered_page p(page_html("p{font-size:40px;padding-left:10px;color:transparent;text-shadow:" +
                                 std::string(c.shadow) + "}",
                             "<p>" BLOCK "</p>"));
    EXPECT_EQ(p.status, CAIRO_STATUS_SUCCESS);
    EXPECT_TRUE(lp_is(p, cx + c.dx, cy + c.dy, c.centre, 4)) << c.shadow;
    // Every non-white pixel, as bounds.
    int x0 = p.width, x1 = -1;
    for (int x = 0; x < p.width; x++)
      if (!px_near(p.at(x, cy + c.dy), WHITE, 0)) x0 = x < x0 ? x : x0, x1 = x;
    EXPECT_NEAR(x0, text.x + c.dx - c.spread, 1) << c.shadow;
    EXPECT_NEAR(x1, text.x + text.w - 1 + c.dx + c.spread, 1) << c.shadow;
  }
  // The last shadow is painted first, the text last.
  layered_page p(
      page_html("p{font-size:40px;padding-left:10px;color:red;"
                "text-shadow:4px 0 lime,8px 0 blue}",
                "<p>" BLOCK "</p>"));
  EXPECT_TRUE(lp_is(p, cx, cy, RED));
  EXPECT_TRUE(lp_is(p, text.x + text.w + 2, cy, LIME));
  EXPECT_TRUE(lp_is(p, text.x + text.w + 6, cy, BLUE));
  // Colour spans do not colour the shadow.
  layered_page q(page_html("p{font-size:40px;padding-left:10px;color:red;text-shadow:0 30px blue}",
                           "<p><span style=\"color:lime;background:yellow\">" BLOCK "</span></p>"),
                 200, 200);
  EXPECT_TRUE(lp_is(q, cx, cy + 30, BLUE));
  EXPECT_TRUE(lp_is(q, cx, cy, LIME));
  // Over its shadow, a run keeps its colour spans and its underline, and
  // the shadow has both glyphs and the underline in its own colour.
  layered_page u(page_html("p{font-size:40px;padding-left:10px;color:red;"
                           "text-decoration-color:lime;text-shadow:0 50px blue}",
                           "<p><u>" BLOCK "</u><span style=\"color:yellow\">" BLOCK "</span></p>"),
                 200, 200);
  px_bounds red = u.bounds_of(RED, 0), yellow = u.bounds_of(YELLOW, 0);
  px_bounds lime = u.bounds_of(LIME, 30), blue = u.bounds_of(BLUE, 0);
  ASSERT_FALSE(empty(red));
  ASSERT_FALSE(empty(yellow));
  ASSERT_FALSE(empty(lime));
  ASSERT_FALSE(empty(blue));
  EXPECT_NEAR(yellow.x, red.x + red.w, 2);
  EXPECT_NEAR(yellow.y, red.y, 1);
  EXPECT_GT(lime.y, red.y + red.h / 2) << "the underline is low on the glyph";
  EXPECT_LE(lime.x + lime.w, yellow.x + 2) << "and under the underlined glyph only";
  EXPECT_NEAR(blue.y, red.y + 50, 1);
  EXPECT_NEAR(blue.x, red.x, 1);
  EXPECT_NEAR(blue.x + blue.w, yellow.x + yellow.w, 1);
  EXPECT_GE(blue.y + blue.h, lime.y + lime.h + 50 - 1) << "the shadow's underline";
}

TEST(PaintText, SearchHits) {
  const char *css = "p{font-size:30px;color:transparent}";
  struct {
    const char *text, *search;
    int case_sensitive;
    const char *same_width_as;  // the text wholly highlighted, or NULL
    double fraction;            // of that width
  } cases[] = {
      {"ababab", "ab", 0, "ababab", 1},
      {"aaa", "aa", 0, "aaa", 2 / 3.0},
      {"xFOOx", "foo", 0, "FOO", 1},
      {"xFOOx", "foo", 1, nullptr, 0},
      {"xFOOx", "FOO", 1, "FOO", 1},
      {"x\xc3\x89x", "\xc3\xa9", 0, nullptr, 0},  // only ASCII letters fold
      {"abc", "abcd", 0, nullptr, 0},
      {"abc", "", 0, nullptr, 0},
  };
  for (const auto &c : cases) {
    std::string body = std::string("<p>") + c.text + "</p>";
    layered_page p(page_html(css, body), 240, 60);
    p.inputs.search_case_sensitive = c.case_sensitive;
    p.repaint(c.search);
    px_bounds hit = p.bounds_of(HIT, 0);
    if (!c.same_width_as) {
      EXPECT_TRUE(empty(hit)) << c.text << " / " << c.search;
      continue;
    }
    layered_page whole(page_html(css, std::string("<p>") + c.same_width_as + "</p>"), 240, 60,
                       nullptr, c.same_width_as);
    px_bounds all = whole.bounds_of(HIT, 0);
    ASSERT_FALSE(empty(all)) << c.text;
    EXPECT_NEAR(hit.w, all.w * c.fraction, 2) << c.text << " / " << c.search;
    EXPECT_EQ(hit.h, all.h) << c.text;
  }
  // No search text highlights nothing.
  layered_page none(page_html(css, "<p>abc</p>"), 240, 60, nullptr, nullptr);
  EXPECT_TRUE(empty(none.bounds_of(HIT, 0)));

  // Every hit of the current match's run gets the current-match colour.
  layered_page p(page_html(css, "<p>ab ab</p><p>ab</p>"), 240, 100, nullptr, "ab");
  kx_box *run = first_run(p.page.root);
  ASSERT_NE(run, nullptr);
  p.inputs.match_run = run;
  p.repaint("ab");
  px_bounds current = p.bounds_of(CURRENT_HIT, 0), other = p.bounds_of(HIT, 0);
  ASSERT_FALSE(empty(current));
  ASSERT_FALSE(empty(other));
  EXPECT_GT(current.w, 2 * other.w) << "both hits of the first run";
  EXPECT_GE(other.y, current.y + current.h) << "the second run keeps the plain colour";
}

// Every run with text, in pre-order.
void runs_of(kx_box *box, std::vector<kx_box *> &out) {
  for (; box; box = box->next_sibling) {
    if (box->kind == KX_BOX_INLINE && box->text && box->text[0]) out.push_back(box);
    runs_of(box->first_child, out);
  }
}

// Pixels within `tolerance` of `colour` in rows [y0, y1).
int count_of(const layered_page &p, px_rgba colour, int y0, int y1, int tolerance = 40) {
  int n = 0;
  for (int y = y0; y < y1; y++)
    for (int x = 0; x < p.width; x++) n += px_near(p.at(x, y), colour, tolerance);
  return n;
}

// Runs of one text and font share one shaped layout whatever their colours,
// decorations and search hits, and each draws its own; raised text and a
// ::first-line style shape apart. Painting never leaves anything on the
// shared layout, and a picture's memo draws the same pixels.
TEST(PaintText, LikeRunsShareShapedGlyphs) {
  const std::string css = "p{font-size:30px;line-height:40px;color:black}";
  layered_page p(page_html(css, "<p><span><b>" BLOCK "ab</b></span></p>"
                                "<p style=\"color:red\"><u><b>" BLOCK "ab</b></u></p>"
                                "<p>" BLOCK "<sup>ab</sup></p>"),
                 240, 160);
  std::vector<kx_box *> runs;
  runs_of(p.page.root, runs);
  ASSERT_EQ(runs.size(), 3u);
  cairo_t *cr = cairo_create(p.surface);
  PangoLayout *one = kx_paint_shaped_inline_layout(nullptr, cr, runs[0]);
  PangoLayout *two = kx_paint_shaped_inline_layout(nullptr, cr, runs[1]);
  EXPECT_EQ(one, two);
  EXPECT_EQ(paint_run_keeps_shaping(runs[0], runs[0]->parent->style), 1);
  EXPECT_EQ(paint_run_keeps_shaping(runs[1], runs[1]->parent->style), 1);
  EXPECT_EQ(paint_run_keeps_shaping(runs[2], runs[2]->parent->style), 0);
  // An image surface with other font options shapes on its own.
  cairo_font_options_t *o = cairo_font_options_create();
  cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_NONE);
  cairo_set_font_options(cr, o);
  cairo_font_options_destroy(o);
  PangoLayout *other = kx_paint_shaped_inline_layout(nullptr, cr, runs[0]);
  EXPECT_NE(other, one);
  g_object_unref(other);
  g_object_unref(two);
  cairo_destroy(cr);

  // The block of each run lies at the same x; the red run adds its
  // underline below the letters.
  p.repaint();
  px_bounds black = p.bounds_of({0, 0, 0, 255}, 40), red = p.bounds_of(RED, 40);
  ASSERT_FALSE(empty(black));
  ASSERT_FALSE(empty(red));
  EXPECT_EQ(red.x, black.x);
  EXPECT_GT(count_of(p, RED, 40, 80), count_of(p, {0, 0, 0, 255}, 0, 40));

  // Search hits put on the shared glyphs are gone again at the next paint,
  // and the layout's lines keep their own runs.
  PangoLayoutLine *line = pango_layout_get_line_readonly(one, 0);
  GSList *own = line->runs;
  guint own_count = g_slist_length(own);
  p.repaint("ab");
  EXPECT_FALSE(empty(p.bounds_of({0xFF, 0xEE, 0xB0, 255}, 0)));
  EXPECT_EQ(line->runs, own);
  EXPECT_EQ(g_slist_length(line->runs), own_count);
  p.repaint();
  EXPECT_TRUE(empty(p.bounds_of({0xFF, 0xEE, 0xB0, 255}, 0)));
  px_bounds again = p.bounds_of(RED, 40);
  EXPECT_EQ(again.y, red.y);
  EXPECT_EQ(again.h, red.h);

  // Painted twice through one memo: the second paint takes every run's
  // layout from it, with the same pixels.
  kx_paint_memo *memo = kx_paint_memo_new();
  p.inputs.memo = memo;
  for (int round = 0; round < 2; round++) {
    p.repaint();
    px_bounds b = p.bounds_of({0, 0, 0, 255}, 40), r = p.bounds_of(RED, 40);
    EXPECT_EQ(b.x, black.x) << round;
    EXPECT_EQ(b.w, black.w) << round;
    EXPECT_EQ(b.h, black.h) << round;
    EXPECT_EQ(r.y, red.y) << round;
    EXPECT_EQ(r.h, red.h) << round;
  }
  p.inputs.memo = nullptr;
  kx_paint_memo_free(memo);
  g_object_unref(one);
}

TEST(PaintText, Caret) {
  layered_page p(page_html("p{font-size:30px;color:transparent;caret-color:red}", "<p>abc</p>"),
                 120, 60);
  kx_box *run = first_run(p.page.root);
  ASSERT_NE(run, nullptr);
  ASSERT_NE(run->spans, nullptr);
  kx_style_span caret = {};
  caret.kind = KX_SPAN_CARET;
  caret.start = 1;
  kx_box_array_append(&run->spans, &caret, 1, sizeof caret);

  p.inputs.caret_visible = 0;
  p.repaint();
  EXPECT_TRUE(empty(p.bounds_of(RED, 60))) << "blink phase off";

  p.inputs.caret_visible = 1;
  p.repaint();
  px_bounds line = p.bounds_of(RED, 60);
  ASSERT_FALSE(empty(line));
  EXPECT_LE(line.w, 3);
  EXPECT_GT(line.h, 20);
  EXPECT_GT(line.x, run->x + 5) << "after the first letter";

  // Inside a text field, the field's own caret colour.
  kx_style field_style = {};
  field_style.values[KX_PROP_CARET_COLOR] = kx_css_value_new_color(0, 0, 255, 255);
  kx_style_span field = {};
  field.kind = KX_SPAN_FIELD_FOCUSED;
  field.start = 0;
  field.len = 3;
  kx_span_control field_control = {};
  field_control.control_style = &field_style;
  ASSERT_EQ(run->controls, nullptr);
  run->controls = kx_box_array_copy(NULL, 0, sizeof(kx_span_control));
  kx_box_array_append(&run->controls, &field_control, 1, sizeof field_control);
  field.ctrl = 1;
  kx_box_array_append(&run->spans, &field, 1, sizeof field);
  p.repaint();
  EXPECT_TRUE(empty(p.bounds_of(RED, 60)));
  EXPECT_FALSE(empty(p.bounds_of(BLUE, 60)));
  run->spans->len = run->spans->len - 1;
  kx_css_value_free(field_style.values[KX_PROP_CARET_COLOR]);

  // A caret at the very end of the text belongs to no run.
  g_array_index(run->spans, kx_style_span, run->spans->len - 1).start = 3;
  p.repaint();
  EXPECT_TRUE(empty(p.bounds_of(RED, 60)));
}

// A hand-made style and run with numbers no parser would make: the context
// stays healthy and balanced.
TEST(PaintText, HostileNumbersStayBounded) {
  const double bad[] = {NAN, INFINITY, -INFINITY, 1e300, 1e6};
  for (double n : bad) {
    kx_style st = {};
    kx_css_value *sh = kx_css_value_new(KX_CSS_SHADOWS);
    sh->shadows.count = 2;
    sh->shadows.items[0] = {n, n, n, n, 0, 0, 255, 255, 0};
    sh->shadows.items[1] = {1, 1, n, 0, 255, 0, 0, 128, 0};
    st.values[KX_PROP_TEXT_SHADOW] = sh;
    st.values[KX_PROP_FONT_SIZE] = kx_css_value_new_length(n, KX_UNIT_PX);
    st.values[KX_PROP_LETTER_SPACING] = kx_css_value_new_length(n, KX_UNIT_PX);
    st.values[KX_PROP_WORD_SPACING] = kx_css_value_new_length(n, KX_UNIT_PX);
    st.values[KX_PROP_TEXT_INDENT] = kx_css_value_new_length(n, KX_UNIT_PX);
    kx_box parent = {}, run = {};
    parent.style = &st;
    parent.first_child = &run;
    run.kind = KX_BOX_INLINE;
    run.parent = &parent;
    run.text = (char *)"ab cd";
    run.x = n, run.y = n, run.w = n, run.h = n;
    run.spans = kx_box_array_copy(NULL, 0, sizeof(kx_style_span));
    kx_style_span caret = {};
    caret.kind = KX_SPAN_CARET;
    caret.start = 2;
    kx_box_array_append(&run.spans, &caret, 1, sizeof caret);
    paint_pass pp = {};
    pp.in.caret_visible = 1;
    pp.in.search = "c";
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 100, 50);
    cairo_t *cr = cairo_create(surface);
    cairo_set_line_width(cr, 7);
    cairo_save(cr);
    paint_inline_run(cr, &pp, &run);
    EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS) << n;
    EXPECT_EQ(cairo_get_line_width(cr), 7) << n;
    cairo_restore(cr);
    EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS) << n;
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    kx_box_array_free(run.spans, sizeof(kx_style_span));
    for (kx_css_value *&v : st.values) kx_css_value_free(v), v = nullptr;
  }
}

TEST(PaintText, WrappingAndEllipsis) {
  struct {
    const char *css;
    int beyond;  // 1: the text reaches past the 60 px box
  } cases[] = {
      {"white-space:pre", 1},
      {"white-space:nowrap", 1},
      {"white-space:pre;text-overflow:ellipsis;overflow:hidden", 0},
      {"", 0},
  };
  for (const auto &c : cases) {
    layered_page p(page_html(std::string("div{width:60px;font-size:20px;color:red;") + c.css + "}",
                             "<div>XXX XXX XXX</div>"),
                   240, 100);
    px_bounds red = p.bounds_of(RED, 60);
    ASSERT_FALSE(empty(red)) << c.css;
    EXPECT_EQ(red.x + red.w > 62, c.beyond == 1) << c.css << bounds_text(red);
  }
}

TEST(PaintText, VerticalPlacement) {
  layered_page p(page_html("p{font-size:20px;color:red}", "<p>" BLOCK "</p>"), 100, 150);
  kx_box *run = first_run(p.page.root);
  ASSERT_NE(run, nullptr);
  run->h = 100;
  p.repaint();
  px_bounds centred = p.bounds_of(RED, 0);
  EXPECT_NEAR(centred.y + centred.h / 2.0, run->y + 50, 3) << "centred in a taller run";
  // A text field in the run keeps the text at the top.
  kx_style_span field = {};
  field.kind = KX_SPAN_FIELD;
  kx_box_array_append(&run->spans, &field, 1, sizeof field);
  p.repaint();
  px_bounds top = p.bounds_of(RED, 0);
  EXPECT_LT(top.y, run->y + 8);
  EXPECT_EQ(top.h, centred.h);
}

// An inline element's background covers its content area (its font's
// ascent and descent around the baseline, as its getBoundingClientRect),
// not the box of its line height: a 40 px line height leaves the band
// above and below the text unpainted. DejaVu Sans at 16 px: about 19 px,
// its top 10 px down the 40 px line (half the leading, in whole pixels).
// Painted from the shared shaped layout, from a layout of its own (a
// ::first-line style), and from the pieces of a long run.
TEST(PaintText, InlineBackgroundsCoverTheContentArea) {
  std::string lines;
  for (int i = 0; i < 3000; i++) lines += "\nline of text";
  const struct {
    const char *name;
    std::string css, body;
  } cases[] = {
      {"shaped", "", "<p><span style='line-height:40px;background:yellow'>xxxx</span></p>"},
      {"own layout", "p::first-line{color:transparent}",
       "<p><span style='line-height:40px;background:yellow'>xxxx</span></p>"},
      {"pieces", "pre{margin:0;padding:0;line-height:normal}",
       "<pre><span style='line-height:40px;background:yellow'>xxxx</span>" + lines + "</pre>"},
  };
  for (const auto &c : cases) {
    layered_page p(page_html("p,pre{font:16px sans-serif;color:transparent}" + c.css, c.body), 200,
                   150);
    EXPECT_EQ(p.status, CAIRO_STATUS_SUCCESS) << c.name;
    px_bounds bg = p.bounds_of(YELLOW, 2);
    ASSERT_FALSE(empty(bg)) << c.name;
    EXPECT_NEAR(bg.y, 10, 1) << c.name << bounds_text(bg);
    EXPECT_GE(bg.h, 17) << c.name << bounds_text(bg);
    EXPECT_LE(bg.h, 20) << c.name << bounds_text(bg);
  }
}

TEST(PaintText, AtomicInlineBoxes) {
  layered_page p(page_html("p{font-size:20px;color:red}",
                           "<p>" BLOCK BLOCK "<span style=\"display:inline-block;width:20px;"
                           "height:20px;background:blue\"></span>" BLOCK "</p>"));
  EXPECT_EQ(p.status, CAIRO_STATUS_SUCCESS);
  px_bounds red = p.bounds_of(RED, 0), blue = p.bounds_of(BLUE, 0);
  ASSERT_FALSE(empty(blue));
  EXPECT_EQ(blue.w, 20);
  EXPECT_EQ(blue.h, 20);
  EXPECT_GT(blue.x, red.x + 10) << "after the first two blocks";
  EXPECT_LT(blue.x + blue.w, red.x + red.w) << "before the last one";
  EXPECT_LT(blue.y, red.y + red.h);
}

// A relatively positioned inline-block is drawn moved from its
// placeholder, and a relative box inside one is moved inside it.
TEST(PaintText, RelativeOffsetsOfAndInAtomicInlineBoxes) {
  const char *ib = "display:inline-block;width:20px;height:20px;";
  std::string plain = std::string("<p>") + BLOCK "<span style=\"" + ib + "background:blue\"></span></p>";
  std::string moved = std::string("<p>") + BLOCK "<span style=\"" + ib +
                      "background:blue;position:relative;left:30px;top:10px\"></span></p>";
  std::string inner = std::string("<p>") + BLOCK "<span style=\"" + ib + "\"><b style=\"display:block;"
                      "height:20px;background:blue;position:relative;left:-6px;top:5px\"></b></span></p>";
  layered_page a(page_html("p{font-size:20px;color:red}", plain));
  layered_page b(page_html("p{font-size:20px;color:red}", moved));
  layered_page c(page_html("p{font-size:20px;color:red}", inner));
  px_bounds at = a.bounds_of(BLUE, 0), moved_at = b.bounds_of(BLUE, 0), inner_at = c.bounds_of(BLUE, 0);
  ASSERT_FALSE(empty(at));
  EXPECT_EQ(moved_at.x, at.x + 30);
  EXPECT_EQ(moved_at.y, at.y + 10);
  EXPECT_EQ(moved_at.w, 20);
  EXPECT_EQ(inner_at.x, at.x - 6);
  EXPECT_EQ(inner_at.y, at.y + 5);
}

TEST(PaintText, AnimatedColours) {
  const char *html =
      "<style>body{margin:0}@keyframes shift{from{color:red;background-color:#000}"
      "to{color:blue;background-color:#fff}}"
      "#d{width:200px;height:60px;font-size:40px;animation:shift 1000ms linear}</style>"
      "<div id=d>" BLOCK "</div>";
  layered_page p(html);
  kx_anim *anim = kx_anim_new();
  for (kx_stylesheet *sheet : p.page.sheets) kx_anim_load_from_stylesheet(anim, NULL, sheet);
  kx_node *d = p.page.el("d");
  const int64_t t0 = 1000000000;
  kx_anim_observe(anim, NULL, d, (const kx_style *)g_hash_table_lookup(p.page.styles, d), t0);
  kx_anim_tick(anim, t0 + 500000);
  p.inputs.anim = anim;
  p.repaint();
  p.inputs.anim = nullptr;
  EXPECT_TRUE(lp_is(p, 150, 30, {128, 128, 128, 255}, 2)) << "background half way";
  EXPECT_FALSE(empty(p.bounds_of({128, 0, 128, 255}, 2))) << "text half way";
  kx_anim_free(anim);
  p.repaint();
  EXPECT_TRUE(lp_is(p, 150, 30, WHITE)) << "computed background: none";
}

}  // namespace
