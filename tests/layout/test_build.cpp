// Box-tree construction and inline content collection over real computed
// styles: spans, links, atomic boxes, the deferred positioned list and the
// shared depth budget. Tree shapes and run texts are also covered by the
// text expectations in cases/.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "laid_out_page.h"
#include "styled_doc.h"

namespace {

std::string text_of(const kx_box *b) { return b && b->text ? b->text : "(none)"; }

// The run built from all children of the element.
kx_box *run_of(const styled_doc &d, const char *what, GHashTable *styles) {
  kx_node *el = d.el(what);
  return build_inline_run(test_pass(), el->first_child, nullptr, styles);
}

std::vector<kx_style_span> spans_of(const kx_box *run, int32_t kind) {
  std::vector<kx_style_span> out;
  for (guint i = 0; run->spans && i < run->spans->len; i++) {
    const kx_style_span &s = g_array_index(run->spans, kx_style_span, i);
    if (s.kind == kind) out.push_back(s);
  }
  return out;
}

struct WsCase {
  const char *html;
  const char *expected;
};

TEST(InlineRun, WhiteSpaceModes) {
  const WsCase cases[] = {
      {"<p id=t>  a \n b  </p>", "a b"},
      {"<p id=t style='white-space:pre-line'>  a \n b  </p>", "a \nb"},
      {"<pre id=t>  a \n b  </pre>", "  a \n b  "},
      {"<p id=t style='white-space:pre-wrap'> x </p>", " x "},
      {"<div style='white-space:pre'><p id=t style='white-space:normal'> x  y </p></div>", "x y"},
      {"<p id=t>a<br>  b</p>", "a\u2028 b"},
      {"<p id=t>a<wbr>b</p>", "a\u200bb"},
      {"<p id=t>\t\n</p>", ""},
      // A final line feed that is kept ends the last line: it starts none.
      {"<pre id=t>X\nX\n</pre>", "X\nX"},
      {"<pre id=t>X\n\n</pre>", "X\n"},
      {"<pre id=t>X \n<span> </span></pre>", "X \n "},
      {"<p id=t style='white-space:pre-line'>a \n</p>", "a"},
      {"<p id=t><code style='white-space:pre'>X\n</code> </p>", "X"},
      // Text collapses by the white-space of the element it is in, not by
      // the run's first element.
      {"<p id=t><code style='white-space:pre-wrap'>X</code> XX\nXX</p>", "X XX XX"},
      {"<p id=t>XX <code style='white-space:pre-wrap'>X</code> XX\nXX</p>", "XX X XX XX"},
      {"<p id=t><span style='white-space:pre'> a\n</span> b \n c</p>", " a\nb c"},
      {"<p id=t>a <span style='white-space:pre'> b </span> c</p>", "a  b  c"},
      {"<p id=t>a\nb <span style='white-space:pre-line'>c \n d</span> e\nf</p>", "a b c \nd e f"},
      {"<pre id=t>a  <span style='white-space:normal'> b \n c </span>  d</pre>", "a   b c   d"},
      {"<div id=t style='white-space:pre'>a  <b>b  </b><i style='white-space:normal'>c  </i></div>",
       "a  b  c"},
  };
  for (const WsCase &c : cases) {
    styled_doc d(c.html);
    kx_box *r = run_of(d, "#t", d.styles);
    EXPECT_EQ(text_of(r), c.expected) << c.html;
    kx_box_free(r);
  }
}

// A whole pass keeps the mode of each element met; the mode must still
// come from the nearest ancestor that sets one, however far up, for
// hundreds of paragraphs under ancestors of differing modes.
TEST(InlineRun, WhiteSpaceInheritedFromFarUpInAWholeLayout) {
  const char *tops[] = {"<div style='white-space:pre'>", "<div>", "<pre>",
                        "<div style='white-space:pre-line'>"};
  const char *want[] = {" a  b", "a b", " a  b", "a b"};
  std::string html = "<!DOCTYPE html><body>";
  for (int i = 0; i < 400; i++) {
    html += tops[i % 4];
    for (int k = 0; k < 12; k++) html += "<div>";
    // A span between: its own text collects under the run's element.
    html += "<p id=p" + std::to_string(i) + "><span> a  b\n</span></p>";
    for (int k = 0; k < 12; k++) html += "</div>";
    html += i % 4 == 2 ? "</pre>" : "</div>";
  }
  laid_out_page p(html);
  for (int i = 0; i < 400; i++) {
    SCOPED_TRACE(i);
    const kx_box *b = p.box(("p" + std::to_string(i)).c_str());
    ASSERT_TRUE(b && b->first_child);
    EXPECT_EQ(text_of(b->first_child), want[i % 4]);
  }
}

// Text that does not wrap inside a run that does gets spans over the
// collapsed text, left open where an element inside wraps again; a run
// that does not wrap as a whole needs none.
TEST(InlineRun, NoWrapStretchesAreSpans) {
  struct nowrap_case {
    const char *html;
    const char *text;
    std::vector<std::pair<uint32_t, uint32_t>> spans;  // start, end
  };
  const nowrap_case cases[] = {
      {"<p id=t>a  <span style='white-space:nowrap'> b  <i style='white-space:normal'>c  "
       "c</i>  d </span> e</p>",
       "a b c c d e", {{2, 4}, {7, 10}}},
      {"<p id=t>a <code style='white-space:pre'>b\n c</code> d</p>", "a b\n c d", {{2, 6}}},
      {"<p id=t style='white-space:nowrap'>a <span>b</span> <span style='white-space:pre'>c</span></p>",
       "a b c", {}},
  };
  for (const nowrap_case &c : cases) {
    SCOPED_TRACE(c.html);
    styled_doc d(c.html);
    kx_box *r = run_of(d, "#t", d.styles);
    EXPECT_EQ(text_of(r), c.text);
    std::vector<std::pair<uint32_t, uint32_t>> got;
    for (const kx_style_span &s : spans_of(r, KX_SPAN_NOWRAP)) got.push_back({s.start, s.start + s.len});
    EXPECT_EQ(got, c.spans);
    kx_box_free(r);
  }
}

TEST(InlineRun, LinksMapOntoCollapsedText) {
  styled_doc d("<p id=t><a href='/w'>  </a>x <a href='/a' target=_top> y  z</a> w</p>");
  kx_box *r = run_of(d, "#t", d.styles);
  EXPECT_EQ(text_of(r), "x y z w");
  ASSERT_NE(r->links, nullptr);
  ASSERT_EQ(r->links->len, 1u);  // the white-space-only link disappeared
  const kx_link_range &l = g_array_index(r->links, kx_link_range, 0);
  EXPECT_EQ(l.start, 2u);
  EXPECT_EQ(l.len, 3u);  // "y z": its trailing spaces collapse into the one before w
  EXPECT_STREQ(l.href, "/a");
  EXPECT_STREQ(l.target, "_top");
  EXPECT_EQ(l.anchor, d.el("a")->next_sibling->next_sibling);
  kx_box_free(r);
}

TEST(InlineRun, UnstyledTagsGiveFlagSpans) {
  styled_doc d("<p id=t><b>a<b>b</b></b><i>c</i><code>d</code><u>e</u><s>f</s><sup>g</sup>"
               "<sub>h</sub></p>");
  kx_box *r = run_of(d, "#t", nullptr);  // no style table: tags alone decide
  EXPECT_EQ(text_of(r), "abcdefgh");
  auto bold = spans_of(r, KX_SPAN_BOLD);
  ASSERT_EQ(bold.size(), 1u);  // nested b: one span over the outer element
  EXPECT_EQ(bold[0].start, 0u);
  EXPECT_EQ(bold[0].len, 2u);
  const struct {
    int32_t kind;
    size_t start;
  } singles[] = {{KX_SPAN_ITALIC, 2}, {KX_SPAN_MONO, 3}, {KX_SPAN_UNDERLINE, 4},
                 {KX_SPAN_STRIKE, 5}, {KX_SPAN_SUPER, 6}, {KX_SPAN_SUB, 7}};
  for (const auto &s : singles) {
    auto v = spans_of(r, s.kind);
    ASSERT_EQ(v.size(), 1u) << s.kind;
    EXPECT_EQ(v[0].start, s.start);
    EXPECT_EQ(v[0].len, 1u);
  }
  EXPECT_TRUE(spans_of(r, KX_SPAN_SIZE).empty());
  kx_box_free(r);
}

TEST(InlineRun, StyledSpansAndTheirOrder) {
  styled_doc d(
      "<style>#w{font-weight:600;color:rgb(9,8,7);background-color:rgba(1,1,1,0.5);"
      "font-variant:small-caps;text-decoration:underline overline}"
      "#h{visibility:hidden} #n{text-decoration:none}</style>"
      "<p id=t><q id=w>ab</q><span id=h>c</span><u id=n>d</u></p>");
  kx_box *r = run_of(d, "#t", d.styles);
  EXPECT_EQ(text_of(r), "\u201cab\u201dcd");
  // The weight span starts before the opening quote, the others after it.
  auto w = spans_of(r, KX_SPAN_WEIGHT);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].weight, 600);
  EXPECT_EQ(w[0].start, 0u);
  EXPECT_EQ(w[0].len, 5u);  // quote, a, b
  auto col = spans_of(r, KX_SPAN_COLOR);
  ASSERT_GE(col.size(), 1u);
  EXPECT_EQ(col[0].start, 3u);
  EXPECT_EQ(col[0].len, 2u);
  EXPECT_EQ(col[0].rgba[0], 9);
  auto bg = spans_of(r, KX_SPAN_BACKGROUND);
  ASSERT_EQ(bg.size(), 1u);
  EXPECT_EQ(bg[0].start, 3u);
  EXPECT_EQ(spans_of(r, KX_SPAN_SMALL_CAPS).size(), 1u);
  EXPECT_EQ(spans_of(r, KX_SPAN_OVERLINE).size(), 1u);
  // The underline of q runs from its opening quote to the end of its
  // content (the closing quote comes after); the u with text-decoration
  // none has none.
  auto ul = spans_of(r, KX_SPAN_UNDERLINE);
  ASSERT_EQ(ul.size(), 1u);
  EXPECT_EQ(ul[0].start, 0u);
  EXPECT_EQ(ul[0].len, 5u);
  // Hidden text: a colour span with alpha 0 over "c".
  bool hidden = false;
  for (const auto &s : col)
    if (s.start == 8 && s.len == 1 && s.rgba[3] == 0) hidden = true;
  EXPECT_TRUE(hidden);
  // Spans of one element in the documented order: size, colour, background.
  for (guint i = 0; i + 2 < r->spans->len; i++) {
    const kx_style_span *s = &g_array_index(r->spans, kx_style_span, i);
    if (s->kind == KX_SPAN_SIZE && s->start == 3) {
      EXPECT_EQ(s[1].kind, KX_SPAN_COLOR);
      EXPECT_EQ(s[2].kind, KX_SPAN_BACKGROUND);
    }
  }
  for (guint i = 0; i < r->spans->len; i++) {
    const kx_style_span &s = g_array_index(r->spans, kx_style_span, i);
    EXPECT_GT(s.len, 0u);
    EXPECT_LE(s.start + s.len, strlen(r->text));
  }
  kx_box_free(r);
}

TEST(InlineRun, QuotesBidiTransformAndEdgeSpaces) {
  const WsCase cases[] = {
      {"<p id=t><q>a<q>b<q>c</q></q></q></p>", "\u201ca\u2018b\u201cc\u201d\u2019\u201d"},
      {"<p id=t><span style='direction:rtl;unicode-bidi:bidi-override'>ab</span></p>",
       "\u202eab\u202c"},
      {"<p id=t><bdo dir=ltr style='unicode-bidi:bidi-override;direction:rtl'>x</bdo></p>",
       "\u202dx\u202c"},
      {"<p id=t style='text-transform:capitalize'>hello wo-rld a/b x<b>yz</b></p>",
       "Hello Wo-Rld A/B XYz"},  // every text node starts a word
      {"<p id=t style='text-transform:uppercase'>stra\u00dfe <span style='text-transform:none'>"
       "x</span></p>",
       "STRASSE x"},
      // Quote keywords of generated content inside runs become quotation
      // marks, as in ::before boxes.
      {"<style>span::before{content:open-quote} span::after{content:no-close-quote}</style>"
       "<p id=t><span>s</span></p>",
       "\u201cs"},
      {"<p id=t>a<span style='margin-left:4px'>b</span><span style='padding-left:2px'>c</span>"
       "<span style='padding-right:3px'>d</span>e</p>",
       "a bcd e"},
  };
  for (const WsCase &c : cases) {
    styled_doc d(c.html);
    kx_box *r = run_of(d, "#t", d.styles);
    EXPECT_EQ(text_of(r), c.expected) << c.html;
    kx_box_free(r);
  }
}

TEST(InlineRun, AtomicInlineBoxes) {
  styled_doc d(
      "<p id=t>a<span id=box style='display:inline-block;background-color:red'>b</span>"
      "<span id=plain style='display:inline-block'>c</span><button id=btn>d</button>"
      "<img id=img width=4 height=5><input id=in></p>");
  kx_box *r = run_of(d, "#t", d.styles);
  // The input is no box: it is drawn as text, three no-break spaces away
  // from what precedes it, then its own 22.
  std::string nbsp25;
  for (int i = 0; i < 25; i++) nbsp25 += "\u00a0";
  // An inline-block is atomic whether it paints anything or not.
  EXPECT_EQ(text_of(r), "a\ufffc\ufffc\ufffc\ufffc" + nbsp25);
  ASSERT_NE(r->atomics, nullptr);
  ASSERT_EQ(r->atomics->len, 4u);
  const kx_atomic_inline *a = (const kx_atomic_inline *)r->atomics->data;
  EXPECT_EQ(a[0].offset, 1u);
  EXPECT_EQ(a[0].box->node, d.el("#box"));
  EXPECT_EQ(text_of(a[0].box->first_child), "b");
  EXPECT_EQ(a[1].offset, 4u);
  EXPECT_EQ(a[1].box->node, d.el("#plain"));
  EXPECT_EQ(text_of(a[1].box->first_child), "c");
  EXPECT_EQ(a[2].offset, 7u);
  EXPECT_EQ(a[2].box->node, d.el("#btn"));
  EXPECT_EQ(a[3].offset, 10u);
  EXPECT_EQ(a[3].box->kind, (uint32_t)KX_BOX_IMAGE);
  EXPECT_DOUBLE_EQ(a[3].box->w, 4);
  EXPECT_DOUBLE_EQ(a[3].box->h, 5);
  for (guint i = 0; i < 4; i++) EXPECT_EQ(a[i].box->parent, nullptr);
  kx_box_free(r);
}

TEST(InlineRun, MarkersFirstLetterAndParentDecoration) {
  styled_doc d(
      "<style>#p::first-letter{color:rgb(0,0,255);font-size:30px}"
      "#u{text-decoration:underline}</style>"
      "<ul><li id=in style='list-style-position:inside'>x</li></ul>"
      "<ol start=3><li id=o style='list-style-position:inside'>y</ol>"
      "<details open><summary id=so>s</summary></details>"
      "<details><summary id=sc>s</summary></details>"
      "<p id=p>\u201c\u00abHi</p><div id=u>a <i>b</i></div>");
  struct {
    const char *id;
    const char *expected;
  } texts[] = {{"#in", "\u2022 x"}, {"#o", "3. y"}, {"#so", "\u25be s"}, {"#sc", "\u25b8 s"}};
  for (const auto &t : texts) {
    kx_box *r = run_of(d, t.id, d.styles);
    EXPECT_EQ(text_of(r), t.expected) << t.id;
    kx_box_free(r);
  }
  kx_box *p = run_of(d, "#p", d.styles);
  auto size = spans_of(p, KX_SPAN_SIZE);
  ASSERT_FALSE(size.empty());
  EXPECT_DOUBLE_EQ(size.back().value, 30);
  EXPECT_EQ(size.back().start, 5u);  // after U+201C (3 bytes) and U+00AB (2 bytes)
  EXPECT_EQ(size.back().len, 1u);
  kx_box_free(p);
  kx_box *u = run_of(d, "#u", d.styles);
  auto ul = spans_of(u, KX_SPAN_UNDERLINE);
  ASSERT_EQ(ul.size(), 1u);
  EXPECT_EQ(ul[0].start, 0u);
  EXPECT_EQ(ul[0].len, 3u);
  kx_box_free(u);
}

// Everything a run holds, its atomic boxes' runs included, as one string.
std::string describe_run(const kx_box *run, int depth = 0) {
  if (!run) return "(no run)";
  std::string out = "text=" + text_of(run) + "\n";
  char line[256];
  for (guint i = 0; run->spans && i < run->spans->len; i++) {
    const kx_style_span &s = g_array_index(run->spans, kx_style_span, i);
    g_snprintf(line, sizeof line, "span %d [%u,+%u) v=%g w=%d rgba=%d,%d,%d,%d f=%s\n", s.kind,
               s.start, s.len, s.value, s.weight, s.rgba[0], s.rgba[1], s.rgba[2], s.rgba[3],
               s.family ? s.family : "-");
    out += line;
  }
  for (guint i = 0; run->links && i < run->links->len; i++) {
    const kx_link_range &l = g_array_index(run->links, kx_link_range, i);
    g_snprintf(line, sizeof line, "link [%zu,+%zu) %s %s\n", l.start, l.len, l.href,
               l.target ? l.target : "-");
    out += line;
  }
  for (guint i = 0; run->anchors && i < run->anchors->len; i++)
    out += "anchor " + std::to_string(g_array_index(run->anchors, kx_inline_anchor, i).offset) +
           "\n";
  for (guint i = 0; run->atomics && i < run->atomics->len && depth < 8; i++) {
    const kx_atomic_inline &a = g_array_index(run->atomics, kx_atomic_inline, i);
    out += "atomic " + std::to_string(a.offset) + " {\n";
    for (const kx_box *c = a.box ? a.box->first_child : nullptr; c; c = c->next_sibling)
      if (c->kind == KX_BOX_INLINE) out += describe_run(c, depth + 1);
    out += "}\n";
  }
  return out;
}

// Runs are collected into working buffers kept from run to run, and runs
// inside atomic boxes are built while the run around them is collected: a
// run built again, after runs nested in it, after a long run and after
// runs whose links vanish in white space, is the same run.
TEST(InlineRun, SameRunWhateverWasBuiltBefore) {
  std::string long_text;
  for (int i = 0; i < 3000; i++) long_text += "<b>w" + std::to_string(i) + "</b> <a href=/l>x</a> ";
  std::string html =
      "<style>.k{color:rgb(1,2,3);font-size:13px} .ib{display:inline-block}</style>"
      "<p id=nested>a <a href=/o1 target=t1>out <i>one</i></a>"
      "<span class=ib><a href=/in1>in <b class=k>one</b></a>"
      "<span class=ib id=deep><a href=/in2>deep</a> <code>c</code></span> tail</span>"
      " mid <a href=/o2><span id=frag>two</span></a> <span class=ib>x</span> end</p>"
      "<p id=long>" + long_text + "<em>last</em></p>"
      "<p id=blank><a href=/gone>   </a> <a href=/kept>k</a><a href=/gone2> </a></p>"
      "<p id=plain>plain <u>text</u></p>";
  styled_doc d(html.c_str());
  const char *ids[] = {"#nested", "#long", "#blank", "#plain"};
  std::vector<std::string> first;
  for (const char *id : ids) {
    kx_box *r = run_of(d, id, d.styles);
    first.push_back(describe_run(r));
    kx_box_free(r);
  }
  // The nested run holds what its markup says, in its own places.
  // (one link range for every text node of a link)
  EXPECT_NE(first[0].find("link [2,+4) /o1 t1\nlink [6,+3) /o1 t1\nlink [17,+3) /o2 -"),
            std::string::npos)
      << first[0];
  EXPECT_NE(first[0].find("link [0,+3) /in1 -\nlink [3,+3) /in1 -"), std::string::npos)
      << first[0];
  EXPECT_NE(first[0].find("link [0,+4) /in2 -"), std::string::npos) << first[0];
  EXPECT_NE(first[0].find("anchor 17"), std::string::npos) << first[0];
  EXPECT_EQ(first[2].find("/gone"), std::string::npos) << first[2];
  EXPECT_NE(first[2].find("/kept"), std::string::npos) << first[2];
  // The long run's last span sits at its end.
  kx_box *lr = run_of(d, "#long", d.styles);
  auto italic = spans_of(lr, KX_SPAN_ITALIC);
  ASSERT_EQ(italic.size(), 1u);
  EXPECT_EQ((size_t)italic[0].start + italic[0].len, strlen(lr->text));
  EXPECT_EQ(lr->links->len, 3000u);
  kx_box_free(lr);
  // Every order gives the same runs.
  const int orders[][4] = {{3, 2, 1, 0}, {1, 0, 1, 2}, {0, 0, 3, 1}};
  for (const auto &order : orders) {
    for (int k : order) {
      kx_box *r = run_of(d, ids[k], d.styles);
      EXPECT_EQ(describe_run(r), first[k]) << ids[k];
      kx_box_free(r);
    }
  }
}

TEST(Build, DeferredPositionedElements) {
  styled_doc d("<div id=a style='position:absolute'>x</div><p id=f style='position:fixed'>y</p>");
  kx_box *root = build_block(test_pass(), d.doc, d.styles);
  EXPECT_EQ(find_box_by_dom(root, d.el("#a")), nullptr);
  ASSERT_EQ(test_pass()->deferred->len, 2u);
  const deferred_positioned *e = (const deferred_positioned *)test_pass()->deferred->data;
  EXPECT_EQ(e[0].element, d.el("#a"));
  EXPECT_EQ(e[0].fixed, 0);
  EXPECT_EQ(e[1].element, d.el("#f"));
  EXPECT_EQ(e[1].fixed, 1);
  test_pass()->building_deferred = 1;
  kx_box *a = build_block(test_pass(), d.el("#a"), d.styles);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(test_pass()->building_deferred, 0);
  EXPECT_EQ(text_of(a->first_child), "x");
  EXPECT_EQ(build_block(test_pass(), d.el("#a"), d.styles), nullptr);
  kx_box_free(a);
  kx_box_free(root);
}

// Two pages' passes alive at once on the thread, as when one page is laid
// out from inside the layout of another: each builds and resolves against
// its own record, and neither sees the other's deferred elements, depth,
// hand-over flag or viewport.
TEST(Build, TwoPassesInterleaved) {
  styled_doc a("<div id=a style='position:absolute'>x</div><p>first</p>");
  styled_doc b("<p id=f style='position:fixed'>y</p><div id=g style='position:absolute'>z</div>");
  a.pass.viewport_w = 600;
  b.pass.viewport_w = 900;
  a.pass.depth = 7;  // as if A were in the middle of its construction
  kx_box *ra = build_block(&a.pass, a.doc, a.styles);
  kx_box *rb = build_block(&b.pass, b.doc, b.styles);
  EXPECT_EQ(a.pass.depth, 7);
  EXPECT_EQ(b.pass.depth, 0);
  ASSERT_EQ(a.pass.deferred->len, 1u);
  ASSERT_EQ(b.pass.deferred->len, 2u);
  EXPECT_EQ(g_array_index(a.pass.deferred, deferred_positioned, 0).element, a.el("#a"));
  EXPECT_EQ(g_array_index(b.pass.deferred, deferred_positioned, 1).element, b.el("#g"));

  // A's hand-over flag is for A's next positioned element only.
  a.pass.building_deferred = 1;
  EXPECT_EQ(build_block(&b.pass, b.el("#g"), b.styles), nullptr);
  EXPECT_EQ(a.pass.building_deferred, 1);
  kx_box *pa = build_block(&a.pass, a.el("#a"), a.styles);
  ASSERT_NE(pa, nullptr);
  EXPECT_EQ(a.pass.building_deferred, 0);

  kx_css_value *vw = kx_css_value_new_length(10, KX_UNIT_VW);
  EXPECT_DOUBLE_EQ(length_resolve(&a.pass, vw, 0, 0), 60);
  EXPECT_DOUBLE_EQ(length_resolve(&b.pass, vw, 0, 0), 90);
  kx_css_value_free(vw);
  kx_box_free(pa);
  kx_box_free(rb);
  kx_box_free(ra);
}

TEST(Build, InputAndSvgStandIns) {
  styled_doc d("<input id=i><input id=b style='display:block'><input id=h type=hidden>"
               "<svg id=s width=30 height=20></svg>");
  // An inline input is a run of its own; a block one a block holding that
  // run; an input that draws nothing makes no box.
  kx_box *i = build_block(test_pass(), d.el("#i"), d.styles);
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(i->kind, (uint32_t)KX_BOX_INLINE);
  kx_box_free(i);
  EXPECT_EQ(build_block(test_pass(), d.el("#h"), d.styles), nullptr);
  kx_box *b = build_block(test_pass(), d.el("#b"), d.styles);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(b->first_child, nullptr);
  EXPECT_EQ(b->first_child->kind, (uint32_t)KX_BOX_INLINE);
  kx_box *s = build_block(test_pass(), d.el("#s"), d.styles);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->kind, (uint32_t)KX_BOX_IMAGE);
  EXPECT_EQ(s->style, d.style("#s"));
  EXPECT_DOUBLE_EQ(s->w, 30);
  EXPECT_DOUBLE_EQ(s->h, 20);
  kx_box_free(b);
  kx_box_free(s);
}

// Boxes on the deepest path through child links and atomic boxes; with
// `elements_only` only boxes made for an element count.
int tree_depth(const kx_box *b, bool elements_only = false) {
  int best = 0;
  for (const kx_box *c = b->first_child; c; c = c->next_sibling)
    best = std::max(best, tree_depth(c, elements_only));
  for (guint i = 0; b->atomics && i < b->atomics->len; i++)
    best = std::max(best,
                    tree_depth(g_array_index(b->atomics, kx_atomic_inline, i).box, elements_only));
  return best + (!elements_only || b->node ? 1 : 0);
}

// 1 when a run anywhere in the tree (atomic boxes included) holds `needle`.
bool tree_has_text(const kx_box *b, const char *needle) {
  if (b->text && strstr(b->text, needle)) return true;
  for (const kx_box *c = b->first_child; c; c = c->next_sibling)
    if (tree_has_text(c, needle)) return true;
  for (guint i = 0; b->atomics && i < b->atomics->len; i++)
    if (tree_has_text(g_array_index(b->atomics, kx_atomic_inline, i).box, needle)) return true;
  return false;
}

struct DepthCase {
  const char *open;
  int repeat;
};

TEST(Build, OneDepthBudgetForBlocksRunsAndContents) {
  // Nested blocks, inline-blocks inside runs (block -> run -> block ...),
  // plain inline elements and display: contents all spend the same budget.
  const DepthCase cases[] = {
      {"<div>", 3000},
      {"<span style='display:inline-block;width:1px'>x", 3000},
      {"<b>", 3000},
      {"<div style='display:contents'>", 3000},
  };
  for (const DepthCase &c : cases) {
    GString *html = g_string_new(NULL);
    for (int i = 0; i < c.repeat; i++) g_string_append(html, c.open);
    g_string_append(html, "deep");
    styled_doc d(html->str);
    g_string_free(html, TRUE);
    // A parse nests no deeper than the budget reaches: the chain is put
    // below itself (as a script could), styled like the parsed elements.
    kx_node *top = d.doc;
    while (top && !(top->kind == KX_NODE_ELEMENT && strcmp(top->name, "body") == 0))
      top = top->kind == KX_NODE_ELEMENT && strcmp(top->name, "html") == 0 && top->last_child
                ? top->last_child
                : top->first_child;
    ASSERT_NE(top, nullptr);
    top = top->first_child;
    kx_node *bottom = top;
    while (bottom->last_child && bottom->last_child->kind == KX_NODE_ELEMENT)
      bottom = bottom->last_child;
    kx_node *copy = kx_node_clone(top, 1);
    if (bottom->last_child) kx_node_free(kx_node_remove(bottom->last_child));
    kx_node_append_child(bottom, copy);
    GHashTable *styles = g_hash_table_new(NULL, NULL);
    const kx_style *lent = style_of(d.styles, top);
    GPtrArray *stack = g_ptr_array_new();
    g_ptr_array_add(stack, d.doc);
    while (stack->len) {
      kx_node *n = (kx_node *)g_ptr_array_steal_index(stack, stack->len - 1);
      const kx_style *st = style_of(d.styles, n);
      if (!st && n->kind == KX_NODE_ELEMENT && strcmp(n->name, top->name) == 0) st = lent;
      if (st) g_hash_table_insert(styles, n, (gpointer)st);
      for (kx_node *ch = n->first_child; ch; ch = ch->next_sibling) g_ptr_array_add(stack, ch);
    }
    g_ptr_array_free(stack, TRUE);
    test_pass()->depth = 0;
    kx_box *root = build_block(test_pass(), d.doc, styles);
    EXPECT_EQ(test_pass()->depth, 0);
    ASSERT_NE(root, nullptr);
    EXPECT_LE(tree_depth(root, true), KX_LAYOUT_MAX_DEPTH) << c.open;
    EXPECT_FALSE(tree_has_text(root, "deep")) << c.open;  // left out silently
    kx_box_free(root);
    g_hash_table_destroy(styles);
  }
}

TEST(Build, InlineLevelsInsideInlineBlocksShareTheBudget) {
  // 60 inline blocks, each holding 50 nested inline elements: 3060 levels.
  // The cascade stops styling at its own depth, so the styles are lent
  // from a small document to every deep element.
  styled_doc sample("<b id=b>x</b><span id=s style='display:inline-block;width:1px'>x</span>");
  std::string html;
  for (int i = 0; i < 60; i++) {
    for (int j = 0; j < 50; j++) html += "<b>";
    html += "<span>x";
  }
  html += "deep";
  kx_node *doc = kx_html_parse(html.c_str(), -1);
  // A parse nests no deeper than the budget reaches: the nest is put below
  // itself (as a script could).
  kx_node *top = kx_node_find_first_element(doc, "b");
  kx_node *bottom = top;
  while (bottom->last_child && bottom->last_child->kind == KX_NODE_ELEMENT)
    bottom = bottom->last_child;
  kx_node *copy = kx_node_clone(top, 1);
  if (bottom->last_child) kx_node_free(kx_node_remove(bottom->last_child));
  kx_node_append_child(bottom, copy);
  GHashTable *styles = g_hash_table_new(NULL, NULL);
  GPtrArray *stack = g_ptr_array_new();
  g_ptr_array_add(stack, doc);
  while (stack->len) {
    kx_node *n = (kx_node *)g_ptr_array_steal_index(stack, stack->len - 1);
    if (n->kind == KX_NODE_ELEMENT && strcmp(n->name, "b") == 0)
      g_hash_table_insert(styles, n, (gpointer)sample.style("#b"));
    if (n->kind == KX_NODE_ELEMENT && strcmp(n->name, "span") == 0)
      g_hash_table_insert(styles, n, (gpointer)sample.style("#s"));
    for (kx_node *c = n->first_child; c; c = c->next_sibling) g_ptr_array_add(stack, c);
  }
  g_ptr_array_free(stack, TRUE);
  kx_node *first = kx_node_find_first_element(doc, "b");
  test_pass()->depth = 0;
  kx_box *run = build_inline_run(test_pass(), first, nullptr, styles);
  EXPECT_EQ(test_pass()->depth, 0);
  EXPECT_FALSE(tree_has_text(run, "deep"));
  EXPECT_LE(tree_depth(run, true), KX_LAYOUT_MAX_DEPTH);
  EXPECT_GE(tree_depth(run, true), 9);  // 9 inline blocks fit in the budget
  kx_box_free(run);
  g_hash_table_destroy(styles);
  kx_node_free(doc);
}

TEST(Build, ShallowContentIsKept) {
  GString *html = g_string_new(NULL);
  for (int i = 0; i < 100; i++)
    g_string_append(html, "<span style='display:inline-block;width:1px'>x");
  g_string_append(html, "deep");
  styled_doc d(html->str);
  g_string_free(html, TRUE);
  kx_box *root = build_block(test_pass(), d.doc, d.styles);
  EXPECT_EQ(tree_depth(root), 3 + 2 * 100 + 1);  // root, html, body; block + run per level
  kx_box_free(root);
}

// The hidden-class test is one predicate that the cascade and box-tree
// construction both ask: whatever it says, the element's computed display
// is none (no author rule competing) and no box or text of it is built.
TEST(Build, HiddenClassesAgreeAcrossStyleAndLayout) {
  struct hidden_case {
    const char *classes;
    int hidden;
  };
  const hidden_case cases[] = {
      {"md:hidden", 1},          {"a sm:hidden b", 1}, {"\tlg:hidden\n", 1},
      {"x:hidden sm:hidden", 1}, {"a:b:hidden", 1},    {":hidden", 0},
      {"hidden", 0},             {"md:hiddenx", 0},    {"md:HIDDEN", 0},
      {"md: hidden", 0},         {"", 0},
  };
  for (const hidden_case &c : cases) {
    std::string html = std::string("<div id=b class='") + c.classes + "'>block</div><p id=p>x<span id=s class='" +
                       c.classes + "'>inline</span>y</p>";
    styled_doc d(html.c_str());
    for (const char *id : {"#b", "#s"}) {
      kx_node *el = d.el(id);
      EXPECT_EQ(kx_css_has_hidden_class(el), c.hidden) << c.classes;
      const char *display = kx_style_keyword(d.style(id), KX_PROP_DISPLAY);
      EXPECT_EQ(display && strcmp(display, "none") == 0, c.hidden) << c.classes << " " << id;
    }
    kx_box *root = build_block(test_pass(), d.doc, d.styles);
    EXPECT_EQ(find_box_by_dom(root, d.el("#b")) == nullptr, c.hidden) << c.classes;
    kx_box *run = run_of(d, "#p", d.styles);
    EXPECT_EQ(text_of(run), c.hidden ? "xy" : "xinliney") << c.classes;
    kx_box_free(run);
    kx_box_free(root);
  }
}

// A class changed after its tokens were read is seen by the next style pass
// and the next construction.
TEST(Build, ClassChangeAfterAPassIsSeen) {
  styled_doc d("<style>.big{display:inline-block} .hide{display:none}</style>"
               "<div id=b class=big>x</div>");
  kx_node *div = d.el("#b");
  EXPECT_STREQ(kx_style_keyword(d.style("#b"), KX_PROP_DISPLAY), "inline-block");
  kx_element_set_attr(div, "class", "hide");
  GHashTable *styles = kx_css_compute(NULL, d.doc, d.sheets.data(), (int32_t)d.sheets.size());
  EXPECT_STREQ(kx_style_keyword(style_of(styles, div), KX_PROP_DISPLAY), "none");
  g_hash_table_destroy(styles);
  kx_element_set_attr(div, "class", "big md:hidden");
  styles = kx_css_compute(NULL, d.doc, d.sheets.data(), (int32_t)d.sheets.size());
  // The author rule beats the hidden-class declaration, but no box is built.
  EXPECT_STREQ(kx_style_keyword(style_of(styles, div), KX_PROP_DISPLAY), "inline-block");
  kx_box *root = build_block(test_pass(), d.doc, styles);
  EXPECT_EQ(find_box_by_dom(root, div), nullptr);
  kx_box_free(root);
  g_hash_table_destroy(styles);
  kx_element_set_attr(div, "class", "");
  styles = kx_css_compute(NULL, d.doc, d.sheets.data(), (int32_t)d.sheets.size());
  EXPECT_STREQ(kx_style_keyword(style_of(styles, div), KX_PROP_DISPLAY), "block");
  root = build_block(test_pass(), d.doc, styles);
  EXPECT_NE(find_box_by_dom(root, div), nullptr);
  kx_box_free(root);
  g_hash_table_destroy(styles);
}

// The pass's index of style answers gives the table's answer for every
// node (NULL for text, comments and the document), asked once or many
// times, in any order; answers about another table come from that table;
// its block-media memo agrees with the table memo outside the index; after
// the index stops, a numbering in tree order stamps the nodes and the
// answers stay right without disturbing it; a later index over a new table
// of the same nodes answers from the new one.
TEST(Build, StyleIndexGivesTheTablesAnswers) {
  std::string html =
      "<style>.b{display:inline-block} p:nth-child(3n){display:none} i{display:block}</style>"
      "<body>";
  for (int i = 0; i < 5000; i++)
    html += "<p>text <span class=b>" + std::to_string(i) + "</span><!-- c --><b>" +
            (i % 7 ? "x" : "<i>y</i>") + "</b></p>";
  styled_doc d(html.c_str());
  styled_doc other("<p>elsewhere</p>");
  std::vector<kx_node *> nodes;  // in tree order
  std::vector<kx_node *> todo{d.doc};
  while (!todo.empty()) {
    kx_node *n = todo.back();
    todo.pop_back();
    nodes.push_back(n);
    for (kx_node *c = n->last_child; c; c = c->prev_sibling) todo.push_back(c);
  }
  ASSERT_GT(nodes.size(), 30000u);
  auto table = [](GHashTable *t, const kx_node *n) {
    return (const kx_style *)g_hash_table_lookup(t, n);
  };
  // The block-media answers without the index, from the table memo.
  std::vector<int> media;
  for (kx_node *n : nodes)
    media.push_back(n->kind == KX_NODE_ELEMENT ? contains_block_media(&d.pass, n, d.styles) : -1);
  g_hash_table_remove_all(d.pass.block_media_memo);
  node_styles_begin(&d.pass, d.styles);
  // Backwards, then forwards twice.
  for (size_t i = nodes.size(); i-- > 0;)
    ASSERT_EQ(style_of(d.styles, nodes[i]), table(d.styles, nodes[i])) << i;
  for (int round = 0; round < 2; round++)
    for (size_t i = 0; i < nodes.size(); i++) {
      ASSERT_EQ(style_of(d.styles, nodes[i]), table(d.styles, nodes[i])) << i;
      ASSERT_EQ(style_of(other.styles, nodes[i]), nullptr) << i;
      if (nodes[i]->kind == KX_NODE_ELEMENT) {
        ASSERT_EQ(contains_block_media(&d.pass, nodes[i], d.styles), media[i]) << i;
      }
    }
  EXPECT_EQ(g_hash_table_size(d.pass.block_media_memo), 0u);
  EXPECT_NE(std::count(media.begin(), media.end(), 0), 0);
  EXPECT_NE(std::count(media.begin(), media.end(), 1), 0);
  EXPECT_EQ(style_of(d.styles, nullptr), nullptr);
  EXPECT_EQ(style_of(nullptr, nodes[1]), nullptr);

  node_styles_end(&d.pass);
  GArray *ends = nullptr;
  uint32_t serial = layout_number_nodes(d.doc, &ends);
  for (size_t i = 0; i < nodes.size(); i++) {
    ASSERT_EQ(style_of(d.styles, nodes[i]), table(d.styles, nodes[i])) << i;
    uint32_t num = 0;
    ASSERT_EQ(layout_node_number(nodes[i], serial, &num), 1) << i;
    ASSERT_EQ(num, i);
  }
  g_array_free(ends, TRUE);

  kx_node *span = d.el("span");
  kx_element_set_attr(span, "class", "");
  GHashTable *again = kx_css_compute(&d.page.env, d.doc, d.sheets.data(), (int32_t)d.sheets.size());
  node_styles_begin(&d.pass, again);
  for (size_t i = 0; i < nodes.size(); i++)
    ASSERT_EQ(style_of(again, nodes[i]), table(again, nodes[i])) << i;
  EXPECT_STREQ(kx_style_keyword(style_of(again, span), KX_PROP_DISPLAY), "inline");
  EXPECT_STREQ(kx_style_keyword(style_of(d.styles, span), KX_PROP_DISPLAY), "inline-block");
  node_styles_end(&d.pass);
  g_hash_table_destroy(again);
}

}  // namespace
