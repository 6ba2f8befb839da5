// Layout dispatch and inline-run measuring: line counts and heights of
// runs, line heights, clamps, controls, atomic boxes, the query-container
// size, the dispatch of boxes that are laid out on their own, and the lines
// of a documentation page's listings and code paragraphs.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <functional>

#include "laid_out_page.h"
#include "styled_doc.h"
#include "tests/support/doc_page.h"

namespace {

// A parent block with one run of `text`, owned by the test.
struct run_box {
  kx_box *parent = box_new(KX_BOX_BLOCK);
  kx_box *run = box_new(KX_BOX_INLINE);
  explicit run_box(const char *text) {
    run->text = g_strdup(text);
    run->spans = span_array_new();
    box_append(parent, run);
  }
  ~run_box() { kx_box_free(parent); }
  kx_style_span &span(int32_t kind, size_t start, size_t len) {
    kx_style_span s = {};
    s.kind = kind;
    s.start = start;
    s.len = len;
    kx_box_array_append(&run->spans, &s, 1, sizeof s);
    return g_array_index(run->spans, kx_style_span, run->spans->len - 1);
  }
  // A control span with its record in the run's controls.
  void control_span(int32_t kind, size_t start, size_t len, const kx_span_control &c) {
    if (!run->controls) run->controls = kx_box_array_copy(NULL, 0, sizeof(kx_span_control));
    span(kind, start, len).ctrl = run_control_add(run, &c);
  }
  kx_box *add_atomic(size_t offset, kx_box *box) {
    if (!run->atomics) run->atomics = kx_box_array_copy(NULL, 0, sizeof(kx_atomic_inline));
    kx_atomic_inline a = {offset, box};
    kx_box_array_append(&run->atomics, &a, 1, sizeof a);
    return box;
  }
};

// The pixel height Pango gives one line of `text` in the style's font.
int pango_line_height(const kx_style *style) {
  PangoLayout *l = make_pango_layout();
  kx_paint_apply_inline_font(NULL, l, style);
  pango_layout_set_text(l, "x", -1);
  int h = 0;
  pango_layout_get_pixel_size(l, NULL, &h);
  g_object_unref(l);
  return h;
}

const char *kFiveWords = "aaa aaa aaa aaa aaa";

// The normal line height of DejaVu Sans at 16 px, the default sans-serif
// here: its ascent (about 15 px) and descent (about 4 px), each rounded to whole
// pixels as text is laid on the pixel grid; a native field adds 18 px.
constexpr double kNormalLine = 19;
constexpr double kFieldLine = kNormalLine + 18;

TEST(InlineMeasure, EmptyRunLaysOutNothing) {
  run_box r("");
  kx_box *a = r.add_atomic(0, box_new(KX_BOX_IMAGE));
  a->w = 77;
  r.run->w = 5;
  r.run->h = 5;
  layout_box(test_pass(), r.run, NULL, 300);
  EXPECT_EQ(r.run->w, 0);
  EXPECT_EQ(r.run->h, 0);
  EXPECT_EQ(a->w, 77);
  EXPECT_EQ(a->h, 0);
}

TEST(InlineMeasure, WrappingClampsAndWhiteSpace) {
  styled_doc d(
      "<style>p{font-size:16px;line-height:20px}#nw{white-space:nowrap}"
      "#pre{white-space:pre}#el{white-space:nowrap;text-overflow:ellipsis}"
      "#c2{-webkit-line-clamp:2}#ch{-webkit-line-clamp:0.5}#big{font-size:40px}</style>"
      "<p id=wrap></p><p id=nw></p><p id=pre></p><p id=el></p><p id=c2></p><p id=ch></p>"
      "<p id=big></p>");
  const struct {
    const char *el;
    double h;
  } cases[] = {
      {"#wrap", 100},  // five lines of 20 px
      {"#nw", 20},     // one line however long
      {"#pre", 20},
      {"#el", 20},     // cut at the width, one line
      {"#c2", 40},     // two of five lines
      {"#ch", 100},    // a clamp below 1 is ignored
      {"#big", 100},   // the line height wins over the taller font
  };
  for (const auto &c : cases) {
    run_box r(kFiveWords);
    layout_box(test_pass(), r.run, d.style(c.el), c.el[1] == 'b' ? 90 : 45);
    EXPECT_DOUBLE_EQ(r.run->h, c.h) << c.el;
    EXPECT_DOUBLE_EQ(r.run->w, c.el[1] == 'b' ? 90 : 45) << c.el;
  }
}

TEST(InlineMeasure, LineHeightForms) {
  kx_style s = {};
  s.values[KX_PROP_FONT_SIZE] = kx_css_value_new_length(16, KX_UNIT_PX);
  int pango_h = pango_line_height(&s);
  ASSERT_LE(pango_h, kNormalLine);
  const struct {
    kx_css_value *value;
    double h;
  } cases[] = {
      {kx_css_value_new_length(20, KX_UNIT_PX), 20},
      {kx_css_value_new_length(1.5, KX_UNIT_NUMBER), 24},
      {kx_css_value_new_length(2, KX_UNIT_EM), 32},
      {kx_css_value_new_length(150, KX_UNIT_PCT), 24},
      {kx_css_value_new_length(1.5, KX_UNIT_REM), kNormalLine},  // counts as normal
      {kx_css_value_new_text(KX_CSS_KEYWORD, "normal", -1), kNormalLine},
      {NULL, kNormalLine},
  };
  for (const auto &c : cases) {
    s.values[KX_PROP_LINE_HEIGHT] = c.value;
    run_box r("x");
    layout_box(test_pass(), r.run, &s, 300);
    EXPECT_NEAR(r.run->h, c.h, 1e-9);
    kx_css_value_free(c.value);
  }
  s.values[KX_PROP_LINE_HEIGHT] = NULL;
  // Without a style: 16 px sans-serif at its normal line height.
  run_box r("x");
  layout_box(test_pass(), r.run, NULL, 300);
  EXPECT_NEAR(r.run->h, kNormalLine, 1e-9);
  kx_css_value_free(s.values[KX_PROP_FONT_SIZE]);
}

// Size spans take part in measuring as they do in painting: with
// line-height normal a line with a 60 px span is as tall as Pango's line.
// With a length line-height the big text takes a box of that height around
// its own ascent and descent, on the baseline it shares with the strut of
// the 16 px font: the line holds both boxes.
TEST(InlineMeasure, SizeSpansTakePart) {
  kx_style s = {};
  s.values[KX_PROP_FONT_SIZE] = kx_css_value_new_length(16, KX_UNIT_PX);
  s.values[KX_PROP_FONT_FAMILY] = kx_css_value_new_text(KX_CSS_KEYWORD, "serif", -1);
  run_box r("x");
  kx_style_span &big = r.span(KX_SPAN_SIZE, 0, 1);
  big.value = 60;
  layout_box(test_pass(), r.run, &s, 300);
  EXPECT_GT(r.run->h, 60);
  s.values[KX_PROP_LINE_HEIGHT] = kx_css_value_new_length(20, KX_UNIT_PX);
  layout_box(test_pass(), r.run, &s, 300);
  // DejaVu Serif at 60 px: ascent 56, descent 15; the 20 px box reaches
  // 56 - 26 = 30 px above the baseline (half the -51 px leading, down to a
  // whole pixel). At 16 px (15 and 4) the strut reaches 5 px below it:
  // 35 px.
  EXPECT_NEAR(r.run->h, 35, 1e-9);
  kx_css_value_free(s.values[KX_PROP_FONT_SIZE]);
  kx_css_value_free(s.values[KX_PROP_FONT_FAMILY]);
  kx_css_value_free(s.values[KX_PROP_LINE_HEIGHT]);
}

// A line is as tall as the strut of its block and the box of every inline
// element on it, each of its own line height around its font, on their
// common baseline (DejaVu Sans at 16 px: ascent 15, descent 4; the leading
// goes half above, down to a whole pixel, half below).
TEST(InlineMeasure, InlineElementsTakeTheirOwnLineHeights) {
  const struct {
    const char *name, *block;
    double h;
  } cases[] = {
      {"a span of its own line height", "<div id=c><span style='line-height:30px'>X</span></div>",
       30},
      {"a literal of its own line height in a link in a list item",
       "<ul style='margin:0'><li id=c style='margin:0'><a href=#><code style='line-height:24px'>"
       "abc()</code></a></li></ul>",
       24},
      {"calc() resolves as the plain length", "<div id=c style='line-height:calc(1.5rem)'>X</div>",
       24},
      {"rem", "<div id=c style='line-height:1.5rem'>X</div>", 24},
      {"a smaller line height keeps the strut",
       "<div id=c style='line-height:30px'><span style='line-height:10px'>X</span></div>", 30},
      {"small text keeps the strut", "<div id=c><span style='font-size:8px'>x</span></div>", 19},
      {"an element's box counts though its text is in a child of its own line height",
       "<div id=c style='line-height:20px'><span style='line-height:40px'><b "
       "style='line-height:20px'>X</b></span></div>",
       40},
      {"each line of its own", "<div id=c style='width:60px'>aa <span style='line-height:40px'>"
       "bb</span> cc dd</div>", 40 + 19},
      {"larger text on the block's line height reaches below the strut",
       "<div id=c style='line-height:20px'>x <span style='font-size:40px'>X</span></div>", 0},
      // A first letter is a box of its own line height at its own size:
      // DejaVu Sans at 40 px (ascent 37, descent 9) in a 40 px box.
      {"a first letter of its own line height",
       "<style>#c::first-letter{font-size:40px;line-height:1}</style><div id=c>Xyz</div>", 40},
      {"a first letter takes its block's line-height factor at its own size",
       "<style>#c{line-height:1}#c::first-letter{font-size:40px}</style><div id=c>Xyz</div>", 40},
  };
  for (const auto &c : cases) {
    laid_out_page p(std::string("<!DOCTYPE html><style>body{margin:0;font:16px sans-serif}"
                                "</style><body>") + c.block);
    kx_box *b = p.box("c");
    ASSERT_NE(b, nullptr) << c.name;
    if (c.h > 0)
      EXPECT_NEAR(b->h, c.h, 1e-9) << c.name;
    else
      EXPECT_GT(b->h, 20) << c.name;
  }
}

// An atomic box of vertical-align top or bottom is placed against its
// line's top or bottom, not on the baseline: the line is as tall as the
// strut and its other boxes, or as the aligned box where that is taller
// (the strut and the text fit inside it and add nothing around it). Text
// at 16 px: DejaVu Sans, a strut of 19 px, 15 above the baseline.
TEST(InlineMeasure, TopAndBottomAlignedBoxesRaiseTheLineToTheirOwnHeight) {
  const char *ib = "display:inline-block;width:150px;";
  const struct {
    const char *name;
    std::string block;
    double h;
  } cases[] = {
      {"bottom", std::string("<span id=a style='") + ib + "height:50px;vertical-align:bottom'></span>",
       50},
      {"top", std::string("<span id=a style='") + ib + "height:50px;vertical-align:top'></span>", 50},
      {"two bottom-aligned boxes on two lines",
       std::string("<span style='") + ib + "height:50px;vertical-align:bottom'></span> <span id=a style='" +
           ib + "height:50px;vertical-align:bottom'></span>",
       100},
      {"a short top box keeps the strut",
       std::string("x <span id=a style='display:inline-block;width:10px;height:10px;"
                   "vertical-align:top'></span>"),
       19},
      {"larger text fits inside a taller top box",
       std::string("<span style='font-size:40px'>X</span><span id=a style='display:inline-block;"
                   "width:20px;height:50px;vertical-align:top'></span>"),
       50},
      {"a top and a taller bottom box on one line",
       std::string("<span style='display:inline-block;width:20px;height:40px;vertical-align:top'>"
                   "</span><span id=a style='display:inline-block;width:20px;height:60px;"
                   "vertical-align:bottom'></span>"),
       60},
  };
  for (const auto &c : cases) {
    laid_out_page p(std::string("<!DOCTYPE html><style>body{margin:0;font:16px sans-serif}"
                                "</style><body><div id=c style='width:200px'>") +
                    c.block + "</div>");
    kx_box *b = p.box("c");
    ASSERT_NE(b, nullptr) << c.name;
    EXPECT_NEAR(b->h, c.h, 1e-9) << c.name;
    // The box lies inside its line: a top box from the line's top, a
    // bottom box down to the line's bottom (the last line's).
    kx_box *a = p.box("a");
    ASSERT_NE(a, nullptr) << c.name;
    kx_box_rect r = {};
    ASSERT_TRUE(kx_box_border_rect(&p.page.env, p.root, a, KX_BOX_RECT_PAINTED, &r)) << c.name;
    double top = b->y + b->margin[0], bottom = top + b->h;
    const char *va = kx_style_keyword(a->style, KX_PROP_VERTICAL_ALIGN);
    if (va && strcmp(va, "bottom") == 0) {
      EXPECT_NEAR(r.y + r.h, bottom, 1e-6) << c.name;
    } else {
      EXPECT_NEAR(r.y, top, 1e-6) << c.name;
    }
  }
}

TEST(InlineMeasure, TextIndentOnlyWhenPositive) {
  styled_doc d(
      "<style>p{line-height:20px}#pos{text-indent:40px}#neg{text-indent:-40px}</style>"
      "<p id=none></p><p id=pos></p><p id=neg></p>");
  PangoLayout *l = make_pango_layout();
  kx_paint_apply_inline_font(NULL, l, d.style("#none"));
  pango_layout_set_text(l, "aaa bbb", -1);
  int w = 0;
  pango_layout_get_pixel_size(l, &w, NULL);
  g_object_unref(l);
  const struct {
    const char *el;
    double h;
  } cases[] = {{"#none", 20}, {"#pos", 40}, {"#neg", 20}};
  for (const auto &c : cases) {
    run_box r("aaa bbb");
    layout_box(test_pass(), r.run, d.style(c.el), w + 2);
    EXPECT_DOUBLE_EQ(r.run->h, c.h) << c.el;
  }
}

TEST(InlineMeasure, ControlLines) {
  styled_doc d("<style>p{font-size:16px}</style><p></p><textarea></textarea><input>");
  const kx_style *ps = d.style("p");
  kx_node *textarea = d.el("textarea"), *input = d.el("input");
  const struct {
    int32_t kind;
    kx_node *control;
    uint32_t native;
    double ctrl_h, size, expected;
  } cases[] = {
      {KX_SPAN_FIELD, input, 1, 0, 0, kNormalLine + 18},  // 37
      {KX_SPAN_BUTTON, input, 1, 0, 20, 20 * 1.3 + 12},  // 38 beats 37
      {KX_SPAN_FIELD_FOCUSED, input, 1, 40, 0, 48},
      {KX_SPAN_FIELD, input, 0, 40, 0, kNormalLine},  // no native look: no change
      {KX_SPAN_FIELD, textarea, 1, 80, 0, 88},
      {KX_SPAN_FIELD_FOCUSED, textarea, 0, 80, 0, 80},
      {KX_SPAN_FIELD, textarea, 1, 0, 0, kNormalLine},  // no control height
  };
  for (const auto &c : cases) {
    run_box r("\u00a0\u00a0field\u00a0\u00a0");
    if (c.size > 0) r.span(KX_SPAN_SIZE, 0, strlen(r.run->text)).value = c.size;
    kx_span_control ctl = {};
    ctl.control = c.control;
    ctl.native_look = c.native;
    ctl.ctrl_h = c.ctrl_h;
    r.control_span(c.kind, 2, 5, ctl);
    layout_box(test_pass(), r.run, ps, 400);
    EXPECT_NEAR(r.run->h, c.expected, 1e-9) << c.kind << " " << c.ctrl_h;
  }
  // Only the line holding the control gets the control height; the
  // controls of one line do not add up (four fields on one line make one
  // 37 px line, not 19 + 4 x 18).
  const struct {
    const char *text;
    double width;
    int fields;  // field spans over "field", "f2", ... as found in the text
    double expected;
  } lines[] = {
      {"field aaa aaa aaa", 45, 1, kFieldLine + 3 * kNormalLine},
      {"aaa aaa aaa field", 45, 1, 3 * kNormalLine + kFieldLine},
      {"field f2 f3 f4", 400, 4, kFieldLine},
      {"field f2 aaa aaa f3 f4", 45, 4, kFieldLine + 2 * kNormalLine + kFieldLine + kFieldLine},
  };
  for (const auto &c : lines) {
    run_box r(c.text);
    const char *names[] = {"field", "f2", "f3", "f4"};
    for (int i = 0; i < c.fields; i++) {
      const char *at = strstr(c.text, names[i]);
      ASSERT_NE(at, nullptr);
      kx_span_control ctl = {};
      ctl.control = input;
      ctl.native_look = 1;
      r.control_span(KX_SPAN_FIELD, (size_t)(at - c.text), strlen(names[i]), ctl);
    }
    layout_box(test_pass(), r.run, ps, c.width);
    EXPECT_NEAR(r.run->h, c.expected, 1e-9) << c.text;
  }
}

TEST(InlineMeasure, AtomicBoxesAreLaidOutFirst) {
  styled_doc d("<style>p{line-height:10px}</style><p></p>");
  run_box r("a\xEF\xBF\xBC b");
  kx_box *img = r.add_atomic(1, box_new(KX_BOX_IMAGE));
  img->w = 30;
  img->h = 40;
  layout_box(test_pass(), r.run, d.style("p"), 300);
  EXPECT_EQ(img->w, 30);
  EXPECT_EQ(img->h, 40);
  // The line height is a length, but with atomic boxes Pango's taller
  // height counts.
  EXPECT_GE(r.run->h, 40);
}

TEST(InlineMeasure, HostileWidths) {
  const double widths[] = {NAN, INFINITY, -INFINITY, 1e300, -5};
  for (double w : widths) {
    run_box r(kFiveWords);
    layout_box(test_pass(), r.run, NULL, w);
    EXPECT_TRUE(isfinite(r.run->w)) << w;
    EXPECT_TRUE(isfinite(r.run->h)) << w;
    EXPECT_LE(fabs(r.run->w), KX_LAYOUT_MAX_PX);
    EXPECT_GE(r.run->h, kNormalLine);
  }
}

TEST(Dispatch, BoxesLaidOutOnTheirOwn) {
  const uint32_t kinds[] = {KX_BOX_TEXT, KX_BOX_ROW, KX_BOX_CELL};
  for (uint32_t k : kinds) {
    kx_box *b = box_new(k);
    b->h = 12;
    layout_box(test_pass(), b, NULL, 250);
    EXPECT_EQ(b->w, 250) << k;
    EXPECT_EQ(b->h, 0) << k;
    kx_box_free(b);
  }
}

TEST(Dispatch, ImagesGoToReplacedSizing) {
  kx_box *img = box_new(KX_BOX_IMAGE);
  img->w = 400;
  img->h = 200;
  layout_box(test_pass(), img, NULL, 300);
  EXPECT_EQ(img->w, 300);
  EXPECT_EQ(img->h, 150);
  kx_box_free(img);
}

// A query container's size is for its descendants: the box itself still
// sees the size of the containers above it.
TEST(Dispatch, QueryContainerSize) {
  styled_doc d(
      "<style>#c{container-type:inline-size}#n{container-type:NORMAL}</style>"
      "<div id=c></div><div id=n></div>");
  test_pass()->container_seen = 0;
  test_container_dims(0, 0);
  kx_box *outer = box_new(KX_BOX_ROW);
  kx_box *c = box_new(KX_BOX_ROW);
  c->style = d.style("#c");
  kx_box *mid = box_new(KX_BOX_ROW);
  mid->style = d.style("#n");  // "normal" in any case is no container
  kx_box *leaf = box_new(KX_BOX_CELL);
  box_append(outer, c);
  box_append(c, mid);
  box_append(mid, leaf);

  layout_box(test_pass(), outer, NULL, 700);
  EXPECT_EQ(test_pass()->container_seen, 0);
  layout_box(test_pass(), c, NULL, 500);
  EXPECT_EQ(test_pass()->container_seen, 1);
  EXPECT_EQ(test_pass()->container_w, 0);  // not its own size
  c->h = 120;
  layout_box(test_pass(), mid, NULL, 400);
  EXPECT_EQ(test_pass()->container_w, 500);
  EXPECT_EQ(test_pass()->container_h, 120);
  layout_box(test_pass(), leaf, NULL, 300);
  EXPECT_EQ(test_pass()->container_w, 500);
  layout_box(test_pass(), outer, NULL, 700);  // no container above: 0 x 0
  EXPECT_EQ(test_pass()->container_w, 0);
  EXPECT_EQ(test_pass()->container_h, 0);
  kx_box_free(outer);
  test_pass()->container_seen = 0;
}

// A documentation page as Sphinx writes it, at 1000 px: each listing (a pre
// whose text ends with a line feed) is as many lines high as it has lines,
// not one more, and each paragraph that begins with an inline literal is
// one line, its source's line feeds collapsing: on their common baseline
// the line holds the 20 px box of the 14 px literal (14 px above it, 6
// below) and the 20 px strut of the 16 px text (15 above, 5 below).
TEST(InlineMeasure, DocumentationListingsAndCodeParagraphs) {
  kx_sphinx_page page = kx_sphinx_page_make(131);
  laid_out_page p(page.html, 1000, 800);
  ASSERT_TRUE(p.root);
  int listings = 0, code_paragraphs = 0;
  std::function<void(const kx_box *)> walk = [&](const kx_box *b) {
    const kx_node *n = b->node;
    if (n && node_is_tag(n, KX_TAG_PRE)) {
      listings++;
      EXPECT_NEAR(b->h, page.listing_lines * page.line_px, 0.01) << listings;
    }
    if (n && node_is_tag(n, KX_TAG_P) && n->first_child && node_is_tag(n->first_child, KX_TAG_CODE)) {
      code_paragraphs++;
      EXPECT_NEAR(b->h, page.line_px + 1, 0.01) << code_paragraphs;
    }
    for (const kx_box *c = b->first_child; c; c = c->next_sibling) walk(c);
  };
  walk(p.root);
  EXPECT_EQ(listings, page.listings);
  EXPECT_EQ(code_paragraphs, page.code_paragraphs);
}

}  // namespace
