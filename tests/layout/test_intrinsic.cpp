// Intrinsic widths, the width estimate, image sizing and the per-pass memo
// of the measures.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <string>

#include <glib/gstdio.h>

#include <algorithm>
#include <vector>

#include "laid_out_page.h"
#include "styled_doc.h"
#include "tests/support/text_expect.h"

namespace {

// The pixel width of `text` on one line in the style's font.
double text_px(const kx_style *style, const char *text) {
  PangoLayout *l = make_pango_layout();
  kx_paint_apply_inline_font(NULL, l, style);
  pango_layout_set_text(l, text, -1);
  int w = 0;
  pango_layout_get_pixel_size(l, &w, NULL);
  g_object_unref(l);
  return w;
}

// The box tree of one element of the document; freed with the object.
struct built {
  kx_box *box;
  built(const styled_doc &d, const char *what)
      : box(build_block(test_pass(), d.el(what), d.styles)) {}
  ~built() { kx_box_free(box); }
};

// A pass of the intrinsic measures for the life of the object.
struct pass {
  pass() { intrinsic_pass_begin(test_pass()); }
  ~pass() { intrinsic_pass_end(test_pass()); }
};

TEST(Intrinsic, RunMinimumAndNaturalWidths) {
  styled_doc d("<p id=p>hello wonderful world</p>");
  const kx_style *ps = d.style("#p");
  built b(d, "#p");
  ASSERT_NE(b.box, nullptr);
  kx_box *run = b.box->first_child;
  ASSERT_NE(run, nullptr);
  ASSERT_EQ(run->kind, KX_BOX_INLINE);
  EXPECT_DOUBLE_EQ(measure_min_width(test_pass(), run, ps), text_px(ps, "wonderful"));
  EXPECT_DOUBLE_EQ(measure_natural_width(test_pass(), run, ps),
                   text_px(ps, "hello wonderful world"));
  // The paragraph measures its run with its own style.
  EXPECT_DOUBLE_EQ(measure_min_width(test_pass(), b.box, NULL), text_px(ps, "wonderful"));
  EXPECT_EQ(measure_min_width(test_pass(), NULL, ps), 0);
  EXPECT_EQ(measure_natural_width(test_pass(), NULL, ps), 0);
}

// The widest word summed from a line's glyphs is what the layout iterator
// gives, in fonts with ligatures and kerning, across runs of other fonts
// and sizes, and where the iterator route declines.
TEST(Intrinsic, WidestWordFromGlyphsMatchesTheIterator) {
  const char *const kFonts[] = {"sans-serif 14px", "serif 17px", "monospace 13px",
                                "sans-serif bold italic 23px"};
  const char *const kTexts[] = {
      "office affluent flat fjord waffle",
      "AVATAR To Ty We Yo LT kerning pairs",
      "kx_call_42 routine reads the input",
      "a",
      "fi fl ffi ffl",
      "The quick brown fox jumps over the lazy dog",
      "x  two  spaces",
      "tab\there",
  };
  int measured = 0;
  for (const char *font : kFonts) {
    for (const char *text : kTexts) {
      for (int spans = 0; spans < 2; spans++) {
        SCOPED_TRACE(std::string(font) + " / " + text + (spans ? " / spans" : ""));
        PangoLayout *l = make_pango_layout();
        PangoFontDescription *fd = pango_font_description_from_string(font);
        pango_layout_set_font_description(l, fd);
        pango_font_description_free(fd);
        pango_layout_set_text(l, text, -1);
        if (spans) {
          // Other fonts and sizes inside words and across spaces: the
          // line has several runs.
          PangoAttrList *attrs = pango_attr_list_new();
          PangoAttribute *a = pango_attr_family_new("monospace");
          a->start_index = 1;
          a->end_index = 4;
          pango_attr_list_insert(attrs, a);
          a = pango_attr_size_new_absolute(30 * PANGO_SCALE);
          a->start_index = 5;
          a->end_index = 12;
          pango_attr_list_insert(attrs, a);
          a = pango_attr_weight_new(PANGO_WEIGHT_BOLD);
          a->start_index = 9;
          a->end_index = 40;
          pango_attr_list_insert(attrs, a);
          pango_layout_set_attributes(l, attrs);
          pango_attr_list_unref(attrs);
        }
        int by_iterator = run_widest_word_units(l, 0);
        EXPECT_EQ(run_widest_word_units(l, 1), by_iterator);
        if (by_iterator > 0) measured++;
        g_object_unref(l);
      }
    }
  }
  // Most texts have words to measure: the comparison is not of -1s.
  EXPECT_GE(measured, 40);
}

// The width of a run laid out at one Pango unit with its attributes,
// broken at every opportunity: its narrowest width.
double wrapped_px(const kx_box *run, const kx_style *ts, int *lines) {
  PangoLayout *l = make_pango_layout();
  kx_paint_apply_inline_font(test_pass()->env, l, ts);
  pango_layout_set_width(l, 1);
  pango_layout_set_wrap(l, PANGO_WRAP_WORD);
  pango_layout_set_text(l, run->text, -1);
  PangoAttrList *attrs = inline_run_attr_list(test_pass(), l, run, ts);
  pango_layout_set_attributes(l, attrs);
  pango_attr_list_unref(attrs);
  int w = 0;
  pango_layout_get_pixel_size(l, &w, NULL);
  *lines = pango_layout_get_line_count(l);
  g_object_unref(l);
  return w;
}

// A run holding stretches that do not wrap (nowrap and pre elements in
// wrapping text) is at its narrowest as wide as the run broken at every
// opportunity, each stretch taken whole, spaces and all; and the measure
// reads it off the one unwrapped shaping of the run, without laying the
// run out again at every line.
TEST(Intrinsic, StretchesThatDoNotWrapAreWordsOfTheNarrowestWidth) {
  const char *const kBodies[] = {
      "short <span class=n>a stretch that stays together</span> and more words",
      "<span class=n>the whole first part</span> then words",
      "words then <span class=n>the last part stays</span>",
      "glued<span class=n>on both sides of</span>it with words",
      "x <span class=n>one</span> <span class=n>two three</span> y",
      "x <span class=n>one </span>two <span class=n> three</span> y",
      "<span class=n>all of it stays on one line</span>",
      "nested <b>bold <span class=n>kept together <i>even in italics</i></span></b> end",
      "a <span class=p>pre text stays too</span> after",
      "tiny <span class=n>x</span> and a longestwordofthemall here",
      "<span class=n>a</span> <span class=n>b</span> <span class=n>c</span>",
  };
  int broken = 0;
  for (const char *body : kBodies) {
    SCOPED_TRACE(body);
    std::string html =
        std::string("<style>.n{white-space:nowrap}.p{white-space:pre}</style><p id=p>") + body +
        "</p>";
    styled_doc d(html.c_str());
    const kx_style *ps = d.style("#p");
    pass p;
    built b(d, "#p");
    ASSERT_NE(b.box, nullptr);
    kx_box *run = b.box->first_child;
    ASSERT_NE(run, nullptr);
    ASSERT_EQ(run->kind, KX_BOX_INLINE);
    ASSERT_EQ(run->next_sibling, nullptr);
    int stretches = 0;
    for (guint i = 0; run->spans && i < run->spans->len; i++)
      stretches += g_array_index(run->spans, kx_style_span, i).kind == KX_SPAN_NOWRAP;
    ASSERT_GT(stretches, 0);
    int lines = 0;
    double wrapped = wrapped_px(run, ps, &lines);
    uint64_t shapings = text_memo_shaping_count();
    EXPECT_DOUBLE_EQ(measure_min_width(test_pass(), run, ps), wrapped);
    EXPECT_EQ(text_memo_shaping_count() - shapings, 1u);
    broken += lines > 1;
  }
  // The runs do break into lines: the widths compared are not whole runs.
  EXPECT_GE(broken, (int)G_N_ELEMENTS(kBodies) - 1);
}

TEST(Intrinsic, ForcedBreaksAndSpacing) {
  styled_doc d(
      "<style>#s{letter-spacing:3px}</style><p id=p>aaa<br>bbbbbb</p><p id=s>ab</p>");
  const kx_style *ps = d.style("#p");
  built b(d, "#p");
  kx_box *run = b.box->first_child;
  // The line break breaks the one-line measure too.
  EXPECT_DOUBLE_EQ(measure_natural_width(test_pass(), run, ps), text_px(ps, "bbbbbb"));
  built s(d, "#s");
  // Pango spaces the letters apart, not the ends of the text.
  EXPECT_NEAR(measure_natural_width(test_pass(), s.box, NULL), text_px(d.style("#s"), "ab") + 3, 1);
}

TEST(Intrinsic, ReplacedBoxes) {
  kx_box *img = box_new(KX_BOX_IMAGE);
  EXPECT_EQ(measure_min_width(test_pass(), img, NULL), 200);
  EXPECT_EQ(measure_natural_width(test_pass(), img, NULL), 200);
  img->w = 64;
  EXPECT_EQ(measure_min_width(test_pass(), img, NULL), 64);
  EXPECT_EQ(measure_natural_width(test_pass(), img, NULL), 64);
  kx_box *text = box_new(KX_BOX_TEXT);
  text->w = -4;
  EXPECT_EQ(measure_natural_width(test_pass(), text, NULL), 0);
  kx_box_free(img);
  kx_box_free(text);
}

TEST(Intrinsic, BlockWidths) {
  styled_doc d(
      "<style>.f{float:left}#w300{width:300px}#w50{width:50%}#fl>.a{width:100px}"
      "#fl>.b{width:150px}#fl>p{width:200px}#flex{display:flex;gap:10px}"
      "#flex>div,#col>div{width:50px}#col{display:flex;flex-direction:column;gap:10px}"
      "#cg{display:inline-flex;gap:10px;column-gap:4px}#cg>b{width:20px;display:block}"
      "#pad{padding:0 10px;border-left:2px solid}#tiny{float:left;width:0}"
      "#two{width:50%}#two>p{width:120px}</style>"
      "<div id=w300>some text that is much wider than three hundred pixels in total</div>"
      "<div id=w50><p style='width:120px'>x</p></div>"
      "<div id=fl><div class='f a'></div><div class='f b'></div><p>x</p></div>"
      "<div id=flex><div></div><div></div><div></div></div>"
      "<div id=col><div></div><div></div><div></div></div>"
      "<div id=cg><b></b><b></b></div>"
      "<div id=wrap><p id=pad>aaa</p></div>"
      "<div id=fw><div id=tiny></div></div>");
  // At its narrowest a box is as wide as its widest child, whether its
  // children float, line up in a flex row or stack.
  const struct {
    const char *el;
    double natural, min;
  } cases[] = {
      {"#w300", 300, 300},
      {"#w50", 120, 120},  // a percentage width measures the children
      {"#fl", 250, 200},   // floats side by side, then a narrower paragraph
      {"#flex", 170, 50},
      {"#col", 50, 50},
      {"#cg", 44, 20},     // column-gap before gap
      {"#fw", 60, 0},      // a float is at least 60 wide unwrapped
  };
  for (const auto &c : cases) {
    built b(d, c.el);
    ASSERT_NE(b.box, nullptr) << c.el;
    EXPECT_DOUBLE_EQ(measure_natural_width(test_pass(), b.box, NULL), c.natural) << c.el;
    EXPECT_DOUBLE_EQ(measure_min_width(test_pass(), b.box, NULL), c.min) << c.el;
  }
  built wrap(d, "#wrap");
  double aaa = text_px(d.style("#pad"), "aaa");
  EXPECT_DOUBLE_EQ(measure_min_width(test_pass(), wrap.box, NULL), aaa + 22);
  EXPECT_DOUBLE_EQ(measure_natural_width(test_pass(), wrap.box, NULL), aaa + 22);
}

// A cell is never narrower than its content, whatever its width says: its
// given width counts in both measures when the content is narrower, and
// its content's narrowest width when that is wider.
TEST(Intrinsic, CellWidths) {
  styled_doc d(
      "<style>td{padding:0}</style><table><tr>"
      "<td style='width:10px'>hello wonderful world</td>"
      "<td style='width:300px'>x</td>"
      "<td>hello wonderful world</td></tr></table>");
  kx_box *t = build_table(test_pass(), d.el("table"), d.styles);
  ASSERT_NE(t, nullptr);
  std::vector<kx_box *> cells;
  for (kx_box *row = t->first_child; row; row = row->next_sibling)
    for (kx_box *c = row->first_child; c; c = c->next_sibling)
      if (c->kind == KX_BOX_CELL) cells.push_back(c);
  ASSERT_EQ(cells.size(), 3u);
  const kx_style *ts = d.style("td");
  double word = text_px(ts, "wonderful"), line = text_px(ts, "hello wonderful world");
  const struct {
    double min, natural;
  } cases[] = {
      {word, word},  // narrower than its content
      {300, 300},    // wider than its content
      {word, line},  // no width
  };
  for (size_t i = 0; i < cells.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_DOUBLE_EQ(measure_min_width(test_pass(), cells[i], NULL), cases[i].min);
    EXPECT_DOUBLE_EQ(measure_natural_width(test_pass(), cells[i], NULL), cases[i].natural);
  }
  kx_box_free(t);
}

TEST(Intrinsic, Estimate) {
  styled_doc d(
      "<style>#big{font-size:20px}#f{float:left}#abs{position:absolute}"
      "#m{margin:0 7px}</style>"
      "<div id=t>abcdefghij</div><div id=big>abcdefghij</div>"
      "<div id=o><span id=f>x</span><div id=abs>very long text here</div><div id=m>ab</div></div>");
  built t(d, "#t");
  ASSERT_NE(t.box->first_child, nullptr);
  EXPECT_DOUBLE_EQ(estimate_natural_width(test_pass(), t.box->first_child, 1000), 112);
  EXPECT_DOUBLE_EQ(estimate_natural_width(test_pass(), t.box, 1000), 112);
  EXPECT_DOUBLE_EQ(estimate_natural_width(test_pass(), t.box, 50), 50);
  built big(d, "#big");
  EXPECT_DOUBLE_EQ(estimate_natural_width(test_pass(), big.box, 1000), 0.65 * 20 * 10 + 10);
  // Stored paddings and borders count.
  t.box->padding[1] = 3;
  t.box->border[3] = 2;
  EXPECT_DOUBLE_EQ(estimate_natural_width(test_pass(), t.box, 1000), 117);
  kx_box *img = box_new(KX_BOX_IMAGE);
  img->w = 40;
  EXPECT_DOUBLE_EQ(estimate_natural_width(test_pass(), img, 1000), 40);
  kx_box_free(img);
  EXPECT_EQ(estimate_natural_width(test_pass(), NULL, 10), 0);
}

struct image_case {
  const char *css;
  int iw, ih;     // loaded entry, 0 for none
  double pw, ph;  // construction presets
  double avail;
  double w, h;
  int css_sized;
};

TEST(Intrinsic, ImageSizes) {
  const image_case cases[] = {
      {"", 400, 200, 0, 0, 1000, 400, 200, 0},
      {"width:100px", 400, 200, 0, 0, 1000, 100, 50, 0},
      {"height:50px", 400, 200, 0, 0, 1000, 100, 50, 0},
      {"max-width:80px", 400, 200, 0, 0, 1000, 80, 40, 0},
      {"", 400, 200, 0, 0, 300, 300, 150, 0},
      {"max-height:100px", 400, 200, 0, 0, 1000, 200, 100, 0},
      {"min-width:500px", 400, 200, 0, 0, 1000, 500, 200, 0},
      {"min-width:500px", 400, 200, 0, 0, 300, 300, 120, 0},
      {"min-height:300px", 400, 200, 0, 0, 1000, 400, 300, 0},
      {"width:30px;height:40px", 400, 200, 0, 0, 1000, 30, 40, 1},
      {"height:50%", 400, 200, 0, 0, 1000, 400, 200, 0},  // no definite height above
      {"", 0, 0, 0, 0, 1000, 0, 0, 0},                   // nothing known
      {"width:70px", 0, 0, 0, 0, 1000, 70, 70, 0},       // square without intrinsic size
      {"", 0, 0, 120, 60, 1000, 120, 60, 0},             // attribute presets
      {"", 400, 0, 0, 60, 1000, 400, 60, 0},             // missing height from the preset
      {"width:50%", 400, 200, 0, 0, 600, 300, 150, 0},
      {"", 400, 200, 0, 0, 0, 400, 200, 0},  // no available width: no limit
  };
  for (const image_case &c : cases) {
    // The built-in sheet limits images to 100 % of the available width;
    // the cases take that limit off unless they set their own.
    std::string html = "<style>img{max-width:none;" + std::string(c.css) + "}</style><img>";
    styled_doc d(html.c_str());
    kx_box *box = box_new(KX_BOX_IMAGE);
    box->node = d.el("img");
    box->style = d.style("img");
    box->w = c.pw;
    box->h = c.ph;
    kx_image entry = {};
    if (c.iw || c.ih) {
      entry.width = c.iw;
      entry.height = c.ih;
      entry.loaded = 1;
      box_media(box)->image = &entry;
    }
    double h = layout_image(test_pass(), box, c.avail);
    EXPECT_DOUBLE_EQ(box->w, c.w) << c.css << " @" << c.avail;
    EXPECT_DOUBLE_EQ(box->h, c.h) << c.css << " @" << c.avail;
    EXPECT_DOUBLE_EQ(h, c.h);
    ASSERT_NE(box->media, nullptr);
    EXPECT_EQ(box->media->css_sized, (uint32_t)c.css_sized) << c.css;
    kx_box_free(box);
  }
}

TEST(Intrinsic, ImageEdgesAndPercentHeight) {
  styled_doc d(
      "<style>#c{height:300px}img{height:50%;margin:0 5%;padding:2px;border:1px solid}"
      "</style><div id=c><img></div>");
  kx_box *c = box_new(KX_BOX_BLOCK);
  c->node = d.el("#c");
  c->style = d.style("#c");
  kx_box *img = box_new(KX_BOX_IMAGE);
  img->node = d.el("img");
  img->style = d.style("img");
  img->w = 400;
  img->h = 200;
  box_append(c, img);
  layout_image(test_pass(), img, 200);
  EXPECT_DOUBLE_EQ(img->margin[1], 10);
  EXPECT_DOUBLE_EQ(img->padding[0], 2);
  EXPECT_DOUBLE_EQ(img->border[3], 1);
  // 150 high, so 300 wide; the built-in max-width of 100 % makes it 200 by
  // 100.
  EXPECT_DOUBLE_EQ(img->h, 100);
  EXPECT_DOUBLE_EQ(img->w, 200);
  kx_box_free(c);
}

// Within a pass an image laid out again starts from its construction size,
// not from the size the last layout gave it.
TEST(Intrinsic, ImageRelayoutStartsFromItsPresets) {
  pass p;
  kx_box *img = box_new(KX_BOX_IMAGE);
  img->w = 400;
  img->h = 200;
  layout_image(test_pass(), img, 300);
  EXPECT_DOUBLE_EQ(img->w, 300);
  layout_image(test_pass(), img, 500);
  EXPECT_DOUBLE_EQ(img->w, 400);
  EXPECT_DOUBLE_EQ(img->h, 200);
  kx_box_free(img);
}

// The memo forgets what layout changes: a measure after an image was laid
// out narrower sees the new width.
TEST(IntrinsicMemo, ForgetsWhatLayoutChanges) {
  styled_doc d("<style>img{display:block}</style><div id=d><p>x</p><img width=400 height=200></div>");
  pass p;
  built b(d, "#d");
  ASSERT_NE(b.box, nullptr);
  kx_box *img = NULL;
  for (kx_box *c = b.box->first_child; c; c = c->next_sibling)
    if (c->kind == KX_BOX_IMAGE) img = c;
  ASSERT_NE(img, nullptr);
  EXPECT_DOUBLE_EQ(measure_natural_width(test_pass(), b.box, NULL), 400);
  uint64_t hits = intrinsic_memo_hit_count();
  EXPECT_DOUBLE_EQ(measure_natural_width(test_pass(), b.box, NULL), 400);
  EXPECT_EQ(intrinsic_memo_hit_count(), hits + 1);
  layout_box(test_pass(), img, NULL, 250);
  EXPECT_DOUBLE_EQ(measure_natural_width(test_pass(), b.box, NULL), 250);
  // Each later layout is forgotten too, however often the box and its
  // ancestors were forgotten before.
  for (double w : {100.0, 300.0, 150.0}) {
    layout_box(test_pass(), img, NULL, w);
    EXPECT_DOUBLE_EQ(measure_natural_width(test_pass(), b.box, NULL), w);
    EXPECT_DOUBLE_EQ(measure_min_width(test_pass(), b.box, NULL), w);
  }
  // Another text style or container size is another entry.
  test_container_dims(10, 10);
  hits = intrinsic_memo_hit_count();
  measure_natural_width(test_pass(), b.box, NULL);
  EXPECT_EQ(intrinsic_memo_hit_count(), hits);
  test_container_dims(0, 0);
}

// A text run takes its widths from its own text record rather than from
// the memo: measured under one text style after another, it gives each
// style's widths. A run holding an atomic box is memoised as before.
TEST(IntrinsicMemo, RunsFollowTheirTextStyle) {
  styled_doc d(
      "<style>#big{font-size:40px}.ib{display:inline-block;width:50px}</style>"
      "<p id=p>hello wonderful world</p><p id=big>x</p>"
      "<p id=a>x <span class=ib>y</span></p>");
  const kx_style *ps = d.style("#p"), *bs = d.style("#big");
  pass p;
  built b(d, "#p");
  ASSERT_NE(b.box, nullptr);
  kx_box *run = b.box->first_child;
  ASSERT_NE(run, nullptr);
  ASSERT_EQ(run->kind, KX_BOX_INLINE);
  const kx_style *order[] = {ps, bs, ps, bs};
  for (const kx_style *ts : order) {
    uint64_t hits = intrinsic_memo_hit_count();
    EXPECT_DOUBLE_EQ(measure_natural_width(test_pass(), run, ts),
                     text_px(ts, "hello wonderful world"));
    EXPECT_DOUBLE_EQ(measure_min_width(test_pass(), run, ts), text_px(ts, "wonderful"));
    EXPECT_DOUBLE_EQ(measure_natural_width(test_pass(), run, ts),
                     text_px(ts, "hello wonderful world"));
    EXPECT_EQ(intrinsic_memo_hit_count(), hits);
  }
  EXPECT_GT(text_px(bs, "wonderful"), text_px(ps, "hello wonderful world"));
  built a(d, "#a");
  ASSERT_NE(a.box, nullptr);
  kx_box *with_atomic = a.box->first_child;
  ASSERT_NE(with_atomic, nullptr);
  ASSERT_NE(with_atomic->atomics, nullptr);
  double first = measure_natural_width(test_pass(), with_atomic, ps);
  EXPECT_GE(first, 50);
  uint64_t hits = intrinsic_memo_hit_count();
  EXPECT_DOUBLE_EQ(measure_natural_width(test_pass(), with_atomic, ps), first);
  EXPECT_EQ(intrinsic_memo_hit_count(), hits + 1);
}

// Outside a pass nothing is memoised.
TEST(IntrinsicMemo, OffOutsideAPass) {
  styled_doc d("<p id=p>text</p>");
  built b(d, "#p");
  uint64_t hits = intrinsic_memo_hit_count();
  measure_natural_width(test_pass(), b.box, NULL);
  measure_natural_width(test_pass(), b.box, NULL);
  EXPECT_EQ(intrinsic_memo_hit_count(), hits);
}

// Every box of the tree, atomic boxes of runs included (after their run).
void dump_all(const kx_box *box, int depth, std::string &out) {
  // Numbers written the same way whatever the locale.
  const struct {
    const char *name;
    double value;
  } fields[] = {{"x", box->x},         {"y", box->y},         {"w", box->w},
                {"h", box->h},         {"mr", box->margin[1]}, {"ml", box->margin[3]}};
  out += std::string(depth * 2, ' ') + kx_box_kind_name(box->kind);
  for (const auto &f : fields) {
    char num[G_ASCII_DTOSTR_BUF_SIZE];
    out += std::string(" ") + f.name + "=" + g_ascii_formatd(num, sizeof num, "%.3f", f.value);
  }
  out += "\n";
  for (const kx_box *c = box->first_child; c; c = c->next_sibling) dump_all(c, depth + 1, out);
  for (guint i = 0; box->atomics && i < box->atomics->len; i++)
    dump_all(g_array_index(box->atomics, kx_atomic_inline, i).box, depth + 1, out);
}

// Lays the document out as a pass does and dumps every box.
std::string layout_dump(const char *html, uint64_t *hits) {
  styled_doc d(html);
  kx_box *root = build_block(test_pass(), d.doc, d.styles);
  if (!root) return "";
  test_pass()->container_seen = 0;
  test_container_dims(0, 0);
  intrinsic_pass_begin(test_pass());
  uint64_t before = intrinsic_memo_hit_count();
  layout_block(test_pass(), root, NULL, 800);
  *hits = intrinsic_memo_hit_count() - before;
  intrinsic_pass_end(test_pass());
  std::string out;
  dump_all(root, 0, out);
  kx_box_free(root);
  test_container_dims(0, 0);
  test_pass()->container_seen = 0;
  return out;
}

// Shrink-to-fit boxes nested in each other, floats, keyword widths, inline
// blocks with images and a query container: the memo must not change any
// geometry, and it must be used.
TEST(IntrinsicMemo, SameLayoutWithAndWithout) {
  const char *html =
      "<style>.f{float:left}.ib{display:inline-block;padding:0 3px}"
      ".mc{width:max-content}.fc{width:fit-content;border:2px solid}.mn{width:min-content}"
      ".q{container-type:inline-size;width:50%}.q p{margin-left:5cqw}"
      "#flex{display:flex;gap:7px}</style>"
      "<div class=f><div class=f><div class=f><p>nested floats of text</p>"
      "<span class=ib>inline <b>block</b> <img width=40 height=30></span></div></div></div>"
      "<div class=fc><div class=fc><div class=mc><p>fit content in fit content</p></div>"
      "<div class=mn>min content words here</div></div></div>"
      "<div class=q><p>inside a container <span class=ib><span class=ib>deep</span></span></p>"
      "<div class=f><p>float in container</p></div></div>"
      "<div id=flex><div>one</div><div class=fc>two two</div><img width=500 height=100></div>"
      "<p>tail text with an image <img width=900 height=90> that is wider than the page</p>";
  uint64_t hits_on = 0, hits_off = 0;
  intrinsic_memo_set_enabled(0);
  std::string off = layout_dump(html, &hits_off);
  intrinsic_memo_set_enabled(1);
  std::string on = layout_dump(html, &hits_on);
  EXPECT_EQ(on, off);
  EXPECT_EQ(hits_off, 0u);
  EXPECT_GT(hits_on, 0u);
  EXPECT_NE(on.find("w=40.000 h=30.000"), std::string::npos) << on;
  EXPECT_EQ(on.find(','), std::string::npos);
}

// Pages where the memos matter (table cells measured for their columns,
// flex items measured and laid out again, shrink-to-fit floats and inline
// blocks): after a change of the document, a relayout of the page gives the
// boxes a fresh layout of the changed page gives, with the memos and
// without them.
TEST(IntrinsicMemo, RelayoutAfterAChangeMatchesAFreshLayout) {
  const char *style =
      "<style>table{border-collapse:collapse}td{border:1px solid;padding:2px}"
      ".row{display:flex;gap:5px}.side{flex:0 0 auto}.main{flex:1 1 auto}"
      ".f{float:left}.ib{display:inline-block}</style>";
  struct change_case {
    const char *name;
    const char *before, *after;  // the body; `after` is `before` changed
    const char *id;
    const char *text;   // the element's new text, or NULL
    const char *attr;   // else its new style attribute
  } cases[] = {
      {"cell text grows",
       "<table><tr><td id=c>ab</td><td>x y</td></tr><tr><td>cd ef</td><td>g</td></tr></table>",
       "<table><tr><td id=c>a much longer cell text</td><td>x y</td></tr><tr><td>cd ef</td>"
       "<td>g</td></tr></table>",
       "c", "a much longer cell text", NULL},
      {"nested table cell shrinks",
       "<table><tr><td><table><tr><td id=c>wide wide wide words</td></tr></table></td>"
       "<td>side</td></tr></table>",
       "<table><tr><td><table><tr><td id=c>w</td></tr></table></td><td>side</td></tr></table>",
       "c", "w", NULL},
      {"cell padding",
       "<table><tr><td id=c>one</td><td>two three</td></tr></table>",
       "<table><tr><td id=c style=\"padding:20px\">one</td><td>two three</td></tr></table>",
       "c", NULL, "padding:20px"},
      {"flex item text",
       "<div class=row><div class=side id=c>side</div><div class=main><p>main text</p>"
       "<table><tr><td>t</td></tr></table></div></div>",
       "<div class=row><div class=side id=c>a wider side text</div><div class=main><p>main "
       "text</p><table><tr><td>t</td></tr></table></div></div>",
       "c", "a wider side text", NULL},
      {"flex item width",
       "<div class=row><div class=side id=c>side</div><div class=main>main</div></div>",
       "<div class=row><div class=side id=c style=\"width:300px\">side</div><div "
       "class=main>main</div></div>",
       "c", NULL, "width:300px"},
      {"float and inline block",
       "<div class=f><p>float <span class=ib id=c>block</span> text</p></div>",
       "<div class=f><p>float <span class=ib id=c>a longer block</span> text</p></div>",
       "c", "a longer block", NULL},
  };
  for (const change_case &c : cases) {
    SCOPED_TRACE(c.name);
    laid_out_page page(std::string(style) + c.before);
    std::string before = page.dump();
    kx_node *el = page.el(c.id);
    ASSERT_NE(el, nullptr);
    if (c.text) {
      ASSERT_NE(el->first_child, nullptr);
      kx_node_set_text_borrow(el->first_child, c.text);
    } else {
      kx_element_set_attr(el, "style", c.attr);
    }
    page.relayout();
    laid_out_page fresh(std::string(style) + c.after);
    EXPECT_EQ(page.dump(), fresh.dump());
    EXPECT_NE(page.dump(), before);
    // And what the page gives without the memos.
    intrinsic_memo_set_enabled(0);
    item_memo_set_enabled(0);
    page.relayout();
    intrinsic_memo_set_enabled(1);
    item_memo_set_enabled(1);
    EXPECT_EQ(page.dump(), fresh.dump());
  }
}

// Boxes kept from one pass to the next hold the record numbers of the
// earlier pass; a pass that makes its records in another order must not
// take them for its own. The tree laid out again at another width gives
// what a fresh tree gives, and so does laying it out at the first width
// again.
TEST(IntrinsicMemo, KeptBoxesInANewPass) {
  const char *html =
      "<style>table{border-collapse:collapse}td{border:1px solid}.row{display:flex}"
      ".main{flex:1 1 auto}.f{float:left}</style>"
      "<div class=row><div>side words</div><div class=main><p>main text of the row</p>"
      "<table><tr><td id=last>one cell of text</td><td>two</td></tr></table></div></div>"
      "<div class=f><table><tr><td>floating table cell</td></tr></table></div>";
  auto one_pass = [](kx_box *root, kx_box *first, double width) {
    test_pass()->container_seen = 0;
    test_container_dims(0, 0);
    intrinsic_pass_begin(test_pass());
    item_memo_pass_begin(test_pass());
    // Records of this pass start at another box than the last pass's.
    if (first) measure_natural_width(test_pass(), first, NULL);
    layout_block(test_pass(), root, NULL, width);
    item_memo_pass_end(test_pass());
    intrinsic_pass_end(test_pass());
    std::string out;
    dump_all(root, 0, out);
    return out;
  };
  auto fresh = [&](double width) {
    styled_doc d(html);
    kx_box *root = build_block(test_pass(), d.doc, d.styles);
    std::string out = root ? one_pass(root, NULL, width) : "";
    kx_box_free(root);
    return out;
  };
  std::string at800 = fresh(800), at300 = fresh(300);
  EXPECT_NE(at800, at300);
  styled_doc d(html);
  kx_box *root = build_block(test_pass(), d.doc, d.styles);
  ASSERT_NE(root, nullptr);
  kx_box *last = find_box_by_dom(root, d.el("#last"));
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(one_pass(root, NULL, 800), at800);
  EXPECT_EQ(one_pass(root, last, 300), at300);
  EXPECT_EQ(one_pass(root, last->parent, 800), at800);
  kx_box_free(root);
}

// Text expectations with laid-out geometry: every cases/laid-out/NAME.html
// is laid out by the render pipeline at 800 x 600 and its box dump must
// equal NAME.boxes.txt (checked by hand against the measuring rules). A
// failing case writes NAME.actual.txt beside it.
std::string laid_out_dir() { return kx_test_data_path("layout/cases/laid-out"); }

class LaidOutCase : public ::testing::TestWithParam<std::string> {};

TEST_P(LaidOutCase, DumpMatches) {
  std::string base = laid_out_dir() + "/" + GetParam();
  char *html = NULL;
  ASSERT_TRUE(g_file_get_contents((base + ".html").c_str(), &html, NULL, NULL));
  std::string actual;
  {
    laid_out_page page(html);
    actual = page.dump();
  }
  g_free(html);
  kx_expect_text_file(base, ".boxes.txt", actual);
}

INSTANTIATE_TEST_SUITE_P(Files, LaidOutCase, ::testing::ValuesIn(kx_text_case_names(laid_out_dir())),
                         kx_text_case_test_name);

}  // namespace
