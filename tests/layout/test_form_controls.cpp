// Form controls in inline runs: the helpers (line start, leading spaces,
// control sizes, meter and progress records), the caret and selection of a
// focused text field, password, textarea and contenteditable host, the
// bounds on textarea rows and cols, and the control span's size and look.
// The text pictures of every control kind are text expectations in
// cases/form-*.html.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "laid_out_page.h"
#include "styled_doc.h"
#include "tests/support/style_env.h"

namespace {

const std::string kNbsp = "\u00a0";

std::string nbsp(int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += kNbsp;
  return s;
}

// The run of the children of the element with the id (owned by the caller).
kx_box *run_of(const styled_doc &d, const char *id) {
  kx_node *p = d.el(id);
  return build_inline_run(test_pass(), p->first_child, NULL, d.styles);
}

// The run of the textarea that is the first child of the element with the
// id: the text its own box holds (in the element's run the textarea is an
// atomic box).
kx_box *textarea_run_of(const styled_doc &d, const char *id) {
  kx_box *outer = run_of(d, id);
  EXPECT_EQ(std::string(outer->text), "\xEF\xBF\xBC");
  EXPECT_TRUE(outer->atomics && outer->atomics->len == 1);
  kx_box_free(outer);
  return build_inline_run_of_self(test_pass(), d.el(id)->first_child, d.styles);
}

std::vector<kx_style_span> spans_of(const kx_box *run, int32_t kind) {
  std::vector<kx_style_span> out;
  for (guint i = 0; run && run->spans && i < run->spans->len; i++) {
    const kx_style_span &s = g_array_index(run->spans, kx_style_span, i);
    if (s.kind == kind) out.push_back(s);
  }
  return out;
}

void focus(const styled_doc &d, const char *id, uint64_t caret_start, uint64_t caret_end,
           int editing_host = 0) {
  test_pass()->focus = d.el(id);
  test_pass()->caret_start = caret_start;
  test_pass()->caret_end = caret_end;
  test_pass()->focus_is_editing_host = editing_host;
}

// ---------------------------------------------------------------------------
// Helpers

TEST(FormControls, LineStart) {
  struct {
    const char *text;
    int expected;
  } cases[] = {
      {"", 1},          {"   ", 1},          {"\u00a0 \u00a0", 1}, {"a", 0},
      {"a \u00a0", 0},  {"a\n  ", 1},        {"a\u2028\u00a0", 1},  {"a\u2029", 1},
      {"\u00a0a", 0},   {"\t", 0},
  };
  for (auto &c : cases) {
    GString *s = g_string_new(c.text);
    EXPECT_EQ(inline_run_at_line_start(s), c.expected) << c.text;
    g_string_free(s, TRUE);
  }
}

TEST(FormControls, LeadingSpacesAndControlSizes) {
  styled_doc d(
      "<style>#a{padding-left:12px}#b{padding-left:100px}#c{padding-left:6px}"
      // 10% is taken of 20 font sizes: 32px.
      "#e{padding-left:5px}#f{font-size:32px;padding-left:12px}#g{padding-left:10%}</style>"
      "<input id=a><input id=b><input id=c><input id=e><input id=f><input id=g>");
  struct {
    const char *id;
    int spaces;
  } cases[] = {{"#a", 2}, {"#b", 12}, {"#c", 1}, {"#e", 0}, {"#f", 1}, {"#g", 7}};
  for (auto &c : cases)
    EXPECT_EQ(text_input_leading_spaces(test_pass(), d.style(c.id)), c.spaces) << c.id;
  EXPECT_EQ(text_input_leading_spaces(test_pass(), NULL), 0);

  style_env_scope page(800, 600);
  test_container_dims(0, 0);
  struct {
    kx_css_value *value;
    double basis, px;
  } dims[] = {
      {kx_css_value_new_length(30, KX_UNIT_PX), 0, 30},
      {kx_css_value_new_length(30, KX_UNIT_NUMBER), 0, 30},
      {kx_css_value_new_length(2, KX_UNIT_EM), 0, 40},
      {kx_css_value_new_length(2, KX_UNIT_REM), 0, 32},
      {kx_css_value_new_length(50, KX_UNIT_PCT), 200, 100},
      {kx_css_value_new_length(50, KX_UNIT_PCT), 0, 0},
      {kx_css_value_new_length(10, KX_UNIT_VW), 0, 80},
      {kx_css_value_new_length(10, KX_UNIT_VMIN), 0, 60},
      {kx_css_value_new_length(10, KX_UNIT_VMAX), 0, 80},
      {kx_css_value_new_length(10, KX_UNIT_CQH), 0, 60},  // no container: the viewport
      {kx_css_value_new_text(KX_CSS_KEYWORD, "auto", -1), 100, 0},
  };
  for (auto &c : dims) {
    EXPECT_DOUBLE_EQ(control_dim_px_basis(test_pass(), c.value, 20, c.basis), c.px)
        << c.value->kind << " " << c.value->length.unit;
    kx_css_value_free(c.value);
  }
  kx_css_value *mix = kx_css_value_new(KX_CSS_MIX);
  mix->mix.percent = 50;
  mix->mix.px = -10;
  EXPECT_DOUBLE_EQ(control_dim_px_basis(test_pass(), mix, 16, 100), 40);
  EXPECT_DOUBLE_EQ(control_dim_px_basis(test_pass(), mix, 16, 0), 0);  // never below 0
  kx_css_value_free(mix);
  EXPECT_DOUBLE_EQ(control_dim_px_basis(test_pass(), NULL, 16, 100), 0);
  test_container_dims(400, 0);
  kx_css_value *cq = kx_css_value_new_length(10, KX_UNIT_CQW);
  EXPECT_DOUBLE_EQ(control_dim_px_basis(test_pass(), cq, 16, 0), 40);
  kx_css_value_free(cq);
  test_container_dims(0, 0);
}

TEST(FormControls, MeterStates) {
  struct {
    const char *attrs;
    double fraction;
    int state;
  } cases[] = {
      {"value=0.5 low=0.3 high=0.7 optimum=0.5", 0.5, 0},
      {"value=0.9 low=0.3 high=0.7 optimum=0.5", 0.9, 1},
      {"value=0.9 low=0.3 high=0.7 optimum=0.1", 0.9, 2},
      {"value=0.2 low=0.3 high=0.7 optimum=0.1", 0.2, 0},
      {"value=0.5 low=0.3 high=0.7 optimum=0.1", 0.5, 1},
      {"value=0.8 low=0.3 high=0.7 optimum=0.9", 0.8, 0},
      {"value=0.5 low=0.3 high=0.7 optimum=0.9", 0.5, 1},
      {"value=0.1 low=0.3 high=0.7 optimum=0.9", 0.1, 2},
      {"min=10 max=20 value=15", 0.5, 0},
      {"min=5 max=1 value=9", 1, 0},          // max raised to min
      {"value=7", 1, 0},                      // clamped to max 1
      {"value=' 0.25 '", 0.25, 0},            // white space around is fine
      {"value='0,5'", 0, 0},                  // never the locale's separator
      {"value=0.5x", 0, 0},
      {"value=inf", 0, 0},
      {"value=0x1", 0, 0},
      {"value=1e999", 0, 0},
      {"min=-1e308 max=1e308 value=0", 0, 0},  // an infinite span stays finite
      {"value=.5e0", 0.5, 0},
  };
  for (auto &c : cases) {
    std::string html = std::string("<meter id=m ") + c.attrs + "></meter>";
    styled_doc d(html.c_str());
    meter_state m;
    meter_state_for(&m, d.el("#m"));
    EXPECT_DOUBLE_EQ(m.fraction, c.fraction) << c.attrs;
    EXPECT_EQ(m.state, c.state) << c.attrs;
    EXPECT_LE(m.low, m.high) << c.attrs;
  }
}

TEST(FormControls, ProgressStates) {
  struct {
    const char *attrs;
    int determinate;
    double fraction;
  } cases[] = {
      {"", 0, -1},
      {"max=4", 0, -1},
      {"value=0.5", 1, 0.5},
      {"max=2 value=0.5", 1, 0.25},
      {"max=2 value=5", 1, 1},
      {"max=0 value=0.5", 1, 0.5},
      {"max=-3 value=2", 1, 1},
      {"value=-1", 1, 0},
      {"value=junk", 1, 0},
      {"value=''", 1, 0},
  };
  for (auto &c : cases) {
    std::string html = std::string("<progress id=p ") + c.attrs + "></progress>";
    styled_doc d(html.c_str());
    progress_state p;
    progress_state_for(&p, d.el("#p"));
    EXPECT_EQ(p.determinate, c.determinate) << c.attrs;
    EXPECT_DOUBLE_EQ(p.fraction, c.fraction) << c.attrs;
  }
}

// ---------------------------------------------------------------------------
// Focused controls

TEST(FormControls, FocusedTextFieldShowsItsEnd) {
  const char *value = "abcdefghijklmnopqrstuvwxyz0123";  // 30 characters, size 20
  std::string html = std::string("<p id=t><input id=i value=") + value + "></p>";
  styled_doc d(html.c_str());
  kx_box *r = run_of(d, "#t");
  EXPECT_EQ(std::string(r->text), kNbsp + "abcdefghijklmnopqrst" + kNbsp);
  EXPECT_TRUE(spans_of(r, KX_SPAN_CARET).empty());
  ASSERT_EQ(spans_of(r, KX_SPAN_FIELD).size(), 1u);
  kx_box_free(r);

  struct {
    uint64_t start, end;
    size_t caret;         // offset from the text start
    size_t sel_a, sel_b;  // selection, or 0, 0
  } cases[] = {
      {30, 30, 20, 0, 0},
      {12, 30, 2, 2, 20},
      {5, 5, 0, 0, 0},     // a hidden character: at the text start
      {999, 0, 20, 0, 20}, // limited to the value, then hidden bytes off
  };
  for (auto &c : cases) {
    focus(d, "#i", c.start, c.end);
    r = run_of(d, "#t");
    EXPECT_EQ(std::string(r->text), kNbsp + "klmnopqrstuvwxyz0123" + kNbsp);
    size_t text_start = kNbsp.size();
    EXPECT_TRUE(spans_of(r, KX_SPAN_FIELD).empty());
    ASSERT_EQ(spans_of(r, KX_SPAN_FIELD_FOCUSED).size(), 1u);
    auto caret = spans_of(r, KX_SPAN_CARET);
    ASSERT_EQ(caret.size(), 1u);
    EXPECT_EQ(caret[0].start, text_start + c.caret) << c.start;
    EXPECT_EQ(caret[0].len, 1u);
    auto sel = spans_of(r, KX_SPAN_SELECTION);
    if (c.sel_a == c.sel_b) {
      EXPECT_TRUE(sel.empty()) << c.start;
    } else {
      ASSERT_EQ(sel.size(), 1u) << c.start;
      EXPECT_EQ(sel[0].start, text_start + c.sel_a);
      EXPECT_EQ(sel[0].start + sel[0].len, text_start + c.sel_b);
    }
    kx_box_free(r);
  }
}

TEST(FormControls, FocusedPassword) {
  styled_doc d("<p id=t><input id=i type=password value=s\xc3\xa9\x63ret></p>");
  const std::string bullets = "\u2022\u2022\u2022\u2022\u2022\u2022";
  // Caret offsets are bytes of the value: "é" is two of them.
  struct {
    uint64_t start, end;
    size_t caret, sel_a, sel_b;  // bytes after the text start
  } cases[] = {
      {7, 7, 18, 0, 0},
      {7, 3, 18, 6, 18},  // bullets three to six
      {0, 0, 0, 0, 0},
      {2, 2, 3, 0, 0},    // inside "é": only whole characters count
  };
  for (auto &c : cases) {
    focus(d, "#i", c.start, c.end);
    kx_box *r = run_of(d, "#t");
    EXPECT_EQ(std::string(r->text), kNbsp + bullets + nbsp(15));
    size_t text_start = kNbsp.size();
    auto caret = spans_of(r, KX_SPAN_CARET);
    ASSERT_EQ(caret.size(), 1u);
    EXPECT_EQ(caret[0].start, text_start + c.caret) << c.start << "," << c.end;
    auto sel = spans_of(r, KX_SPAN_SELECTION);
    if (c.sel_a == c.sel_b) {
      EXPECT_TRUE(sel.empty());
    } else {
      ASSERT_EQ(sel.size(), 1u);
      EXPECT_EQ(sel[0].start, text_start + c.sel_a);
      EXPECT_EQ(sel[0].len, c.sel_b - c.sel_a);
    }
    kx_box_free(r);
  }
}

TEST(FormControls, FocusedEmptyFieldWithPlaceholder) {
  styled_doc d("<p id=t><input id=i placeholder=Name></p>");
  focus(d, "#i", 4, 9);
  kx_box *r = run_of(d, "#t");
  EXPECT_EQ(std::string(r->text), kNbsp + "Name" + nbsp(17));
  auto caret = spans_of(r, KX_SPAN_CARET);
  ASSERT_EQ(caret.size(), 1u);
  EXPECT_EQ(caret[0].start, kNbsp.size());
  EXPECT_TRUE(spans_of(r, KX_SPAN_SELECTION).empty());
  kx_box_free(r);
}

TEST(FormControls, FocusedTextarea) {
  styled_doc d("<p id=t><textarea id=a></textarea></p>");
  // A script may leave a carriage return in the text: it is dropped, and
  // the line feed after it is U+2028.
  kx_node_set_editable_value(d.el("#a"), "ab\r\ncd");
  focus(d, "#a", 6, 1);
  kx_box *r = textarea_run_of(d, "#t");
  const std::string ls = "\u2028";
  EXPECT_EQ(std::string(r->text), kNbsp + "ab" + ls + "cd" + kNbsp);
  size_t text_start = kNbsp.size();
  auto caret = spans_of(r, KX_SPAN_CARET);
  ASSERT_EQ(caret.size(), 1u);
  EXPECT_EQ(caret[0].start, text_start + 2 + ls.size() + 2);  // the end of the text
  auto sel = spans_of(r, KX_SPAN_SELECTION);
  ASSERT_EQ(sel.size(), 1u);
  EXPECT_EQ(sel[0].start, text_start + 1);
  EXPECT_EQ(sel[0].start + sel[0].len, caret[0].start);
  ASSERT_EQ(spans_of(r, KX_SPAN_FIELD_FOCUSED).size(), 1u);
  kx_box_free(r);

  // A focused empty textarea shows no placeholder; its caret is at the start.
  styled_doc e("<p id=t><textarea id=a placeholder=hint rows=2></textarea></p>");
  focus(e, "#a", 0, 0);
  r = textarea_run_of(e, "#t");
  EXPECT_EQ(std::string(r->text), kNbsp + kNbsp + ls + kNbsp + kNbsp);
  caret = spans_of(r, KX_SPAN_CARET);
  ASSERT_EQ(caret.size(), 1u);
  EXPECT_EQ(caret[0].start, kNbsp.size());
  kx_box_free(r);
}

TEST(FormControls, ContentEditableHost) {
  styled_doc d(
      "<div id=h contenteditable>ab\ncd<b>x</b>tail</div>"
      "<div id=o contenteditable=false>a\nb</div>");
  const std::string ls = "\u2028";
  focus(d, "#h", 3, 1, 1);
  kx_box *r = run_of(d, "#h");
  // Only the first text child (the editable value) gets the caret and its
  // closing no-break space.
  EXPECT_EQ(std::string(r->text), "ab" + ls + "cd" + kNbsp + "xtail");
  auto caret = spans_of(r, KX_SPAN_CARET);
  ASSERT_EQ(caret.size(), 1u);
  EXPECT_EQ(caret[0].start, 2 + ls.size());
  auto sel = spans_of(r, KX_SPAN_SELECTION);
  ASSERT_EQ(sel.size(), 1u);
  EXPECT_EQ(sel[0].start, 1u);
  EXPECT_EQ(sel[0].len, 1 + ls.size());
  kx_box_free(r);

  // Not focused: line breaks still become U+2028, no caret.
  test_pass()->focus = NULL;
  r = run_of(d, "#h");
  EXPECT_EQ(std::string(r->text), "ab" + ls + "cdxtail");
  EXPECT_TRUE(spans_of(r, KX_SPAN_CARET).empty());
  kx_box_free(r);
  // An element that does not enable editing collapses its text as usual.
  r = run_of(d, "#o");
  EXPECT_EQ(std::string(r->text), "a b");
  kx_box_free(r);
}

// ---------------------------------------------------------------------------
// Textarea bounds

TEST(FormControls, TextareaRowsAndColsAreBounded) {
  styled_doc d(
      "<p id=huge><textarea rows=999999999 cols=999999999></textarea></p>"
      "<p id=zero><textarea rows=0 cols=-4></textarea></p>"
      "<p id=junk><textarea rows=x></textarea></p>");
  kx_box *r = textarea_run_of(d, "#huge");
  // NBSP, NBSP, 999 x (LS NBSP), NBSP: rows stop at 1000.
  EXPECT_EQ(strlen(r->text), 2u + 2u + 999u * 5u + 2u);
  auto field = spans_of(r, KX_SPAN_FIELD);
  ASSERT_EQ(field.size(), 1u);
  const kx_span_control *c = kx_span_control_of(r, &field[0]);
  ASSERT_NE(c, nullptr);
  EXPECT_DOUBLE_EQ(c->ctrl_w, 1000 * 16 * 0.5 + 8);
  EXPECT_DOUBLE_EQ(c->ctrl_h, 1000 * 16 * 1.3 + 6);
  kx_box_free(r);
  const std::string two_rows = kNbsp + kNbsp + "\u2028" + kNbsp + kNbsp;
  for (const char *id : {"#zero", "#junk"}) {
    r = textarea_run_of(d, id);
    EXPECT_EQ(std::string(r->text), two_rows) << id;
    field = spans_of(r, KX_SPAN_FIELD);
    ASSERT_EQ(field.size(), 1u);
    c = kx_span_control_of(r, &field[0]);
    ASSERT_NE(c, nullptr) << id;
    EXPECT_DOUBLE_EQ(c->ctrl_w, 20 * 16 * 0.5 + 8) << id;
    EXPECT_DOUBLE_EQ(c->ctrl_h, 2 * 16 * 1.3 + 6) << id;
    kx_box_free(r);
  }
}

// ---------------------------------------------------------------------------
// The control span

// A textarea is a box of its own, in a line an atomic inline box: as wide
// and tall as its cols and rows (or its CSS size), with two pixels around
// its text inside the frame; its text is a run laid out at the box's width,
// so it wraps there, and the box clips it.
TEST(FormControls, TextareaIsABoxThatWrapsAndClipsItsText) {
  const std::string words = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda";
  struct {
    const char *name, *attrs;
    double w, h;
  } cases[] = {
      {"cols and rows", "cols=10 rows=3", 10 * 16 * 0.5 + 8, 3 * 16 * 1.3 + 6},
      {"defaults", "", 20 * 16 * 0.5 + 8, 2 * 16 * 1.3 + 6},
      {"a CSS size", "style='width:120px;height:50px'", 120, 50},
      {"display block", "style='display:block' cols=10", 10 * 16 * 0.5 + 8, 2 * 16 * 1.3 + 6},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    laid_out_page p("<style>body{margin:0;font-size:16px}</style><p id=p>before <textarea id=t " +
                    std::string(c.attrs) + ">" + words + " " + words + "</textarea> after</p>");
    kx_box *t = p.box("t");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->kind, (uint32_t)KX_BOX_BLOCK);
    EXPECT_NEAR(t->w, c.w, 0.01);
    EXPECT_NEAR(t->h, c.h, 0.01);
    EXPECT_DOUBLE_EQ(t->padding[0], TEXTAREA_INSET);
    EXPECT_DOUBLE_EQ(t->padding[3], TEXTAREA_INSET);
    EXPECT_EQ(kx_box_clips_overflow(t), 1);
    kx_box *run = t->first_child;
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->kind, (uint32_t)KX_BOX_INLINE);
    EXPECT_DOUBLE_EQ(run->w, t->w);
    EXPECT_GT(run->h, t->h) << "the text wraps at the box's width, past its rows";
    if (!strstr(c.attrs, "display")) {
      // The paragraph's line holds the box as one atomic inline box.
      kx_box *line = p.box("p")->first_child;
      ASSERT_TRUE(line && line->atomics && line->atomics->len == 1);
      EXPECT_EQ(g_array_index(line->atomics, kx_atomic_inline, 0).box, t);
    }
  }
}

TEST(FormControls, ControlSpanSizeAndLook) {
  styled_doc d(
      "<style>"
      "#w{width:100px;min-width:150px}#x{width:200px;max-width:120px;height:10vh}"
      ".c{display:inline-block}#plain{display:inline-block}"
      "#bg{background-color:red}#rad{border-radius:3px}"
      "#app{appearance:none}#img{background-image:url(pic.png)}"
      "#sh{box-shadow:1px 1px 2px black}#bd{border-top:1px solid black}"
      "</style><p id=t>"
      "<input id=w><input id=x><input id=k class=c><input id=kb class=c type=checkbox>"
      "<input id=bg><input id=rad><input id=app><input id=img><input id=sh><input id=bd>"
      "<input id=plain></p>");
  kx_box *r = run_of(d, "#t");
  struct {
    const char *id;
    double w, h;
    uint32_t native;
  } cases[] = {
      {"#w", 150, 0, 1},    {"#x", 120, 60, 1},    {"#k", 0, 0, 0},  {"#kb", 0, 0, 1},
      {"#bg", 0, 0, 0},     {"#rad", 0, 0, 0},     {"#app", 0, 0, 0}, {"#img", 0, 0, 0},
      {"#sh", 0, 0, 0},     {"#bd", 0, 0, 0},      {"#plain", 0, 0, 1},
  };
  for (auto &c : cases) {
    const kx_span_control *found = NULL;
    for (guint i = 0; i < r->spans->len; i++) {
      const kx_style_span &s = g_array_index(r->spans, kx_style_span, i);
      const kx_span_control *ctl = kx_span_control_of(r, &s);
      if (s.kind >= KX_SPAN_FIELD && s.kind <= KX_SPAN_RADIO_CHECKED && ctl &&
          ctl->control == d.el(c.id))
        found = ctl;
    }
    ASSERT_NE(found, nullptr) << c.id;
    EXPECT_DOUBLE_EQ(found->ctrl_w, c.w) << c.id;
    EXPECT_DOUBLE_EQ(found->ctrl_h, c.h) << c.id;
    EXPECT_EQ(found->native_look, c.native) << c.id;
    EXPECT_EQ(found->control_style, d.style(c.id)) << c.id;
  }
  // The background image's URL reaches the span and the run's media record.
  ASSERT_NE(r->media, nullptr);
  EXPECT_STREQ(r->media->bg_url, "pic.png");
  kx_box_free(r);
}

// Control records live in the run beside its spans; each control span keeps
// its own record through the run's build and the merge of the ::before and
// ::after text around it, and other spans have none.
TEST(FormControls, ControlRecordsFollowTheirSpans) {
  styled_doc d(
      "<style>#t::before{content:'B';color:red}#t::after{content:'A';color:blue}"
      "#w{width:50px}#k{width:30px;height:20px}</style>"
      "<p id=t>one <input id=w> two <b>x</b> <input id=k type=checkbox> "
      "<meter id=m value=0.5></meter> three</p>");
  kx_box *block = build_block(test_pass(), d.el("#t"), d.styles);
  ASSERT_NE(block, nullptr);
  kx_box *run = block->first_child;
  ASSERT_NE(run, nullptr);
  ASSERT_EQ(run->kind, (uint32_t)KX_BOX_INLINE);
  ASSERT_EQ(run->next_sibling, nullptr) << "both pseudo texts joined the run";
  std::string text = run->text;
  EXPECT_EQ(text.front(), 'B');
  EXPECT_EQ(text.back(), 'A');
  const struct {
    int32_t kind;
    const char *id;
    double w, h;
  } want[] = {
      {KX_SPAN_FIELD, "#w", 50, 0},
      {KX_SPAN_CHECKBOX, "#k", 30, 20},
      {KX_SPAN_METER, "#m", 0, 0},
  };
  size_t found = 0;
  for (guint i = 0; i < run->spans->len; i++) {
    const kx_style_span &s = g_array_index(run->spans, kx_style_span, i);
    const kx_span_control *c = kx_span_control_of(run, &s);
    if (s.kind < KX_SPAN_FIELD || s.kind > KX_SPAN_METER) {
      EXPECT_EQ(c, nullptr) << "span " << i << " kind " << s.kind;
      continue;
    }
    ASSERT_LT(found, std::size(want));
    const auto &w = want[found++];
    EXPECT_EQ(s.kind, w.kind) << w.id;
    ASSERT_NE(c, nullptr) << w.id;
    EXPECT_EQ(c->control, d.el(w.id)) << w.id;
    EXPECT_DOUBLE_EQ(c->ctrl_w, w.w) << w.id;
    EXPECT_DOUBLE_EQ(c->ctrl_h, w.h) << w.id;
    // The span still covers the control's own placeholder text, not the
    // words around it: the merge moved it by the ::before text.
    ASSERT_LE(s.start + s.len, text.size()) << w.id;
    std::string covered = text.substr(s.start, s.len);
    for (char ch : covered) EXPECT_FALSE(g_ascii_isalpha(ch)) << w.id << " covers " << covered;
  }
  EXPECT_EQ(found, std::size(want));
  ASSERT_NE(run->controls, nullptr);
  EXPECT_EQ(run->controls->len, std::size(want)) << "one record per control span";

  // A number outside the run's records, or on a span of another kind, gives
  // no record.
  kx_style_span stray = {};
  stray.kind = KX_SPAN_FIELD;
  stray.ctrl = run->controls->len + 1;
  EXPECT_EQ(kx_span_control_of(run, &stray), nullptr);
  stray.kind = KX_SPAN_COLOR;
  stray.ctrl = 1;
  EXPECT_EQ(kx_span_control_of(run, &stray), nullptr);
  kx_box_free(block);
}

TEST(FormControls, TextStyleSpans) {
  styled_doc d(
      "<style>#i{font-size:20px;color:rgb(1,2,3)}</style>"
      "<p id=t><input id=i value=v></p><p id=u><input id=j value=v disabled></p>");
  kx_box *r = run_of(d, "#t");
  auto size = spans_of(r, KX_SPAN_SIZE);
  ASSERT_EQ(size.size(), 1u);
  EXPECT_DOUBLE_EQ(size[0].value, 20);
  EXPECT_EQ(size[0].start, 0u);
  EXPECT_EQ(size[0].len, strlen(r->text));
  auto color = spans_of(r, KX_SPAN_COLOR);
  ASSERT_EQ(color.size(), 1u);
  EXPECT_EQ(color[0].start, kNbsp.size());
  EXPECT_EQ(color[0].len, 1u);
  EXPECT_EQ(color[0].rgba[0], 1);
  EXPECT_EQ(color[0].rgba[2], 3);
  kx_box_free(r);
  r = run_of(d, "#u");
  color = spans_of(r, KX_SPAN_COLOR);
  ASSERT_EQ(color.size(), 1u);
  EXPECT_EQ(color[0].rgba[0], 130);
  kx_box_free(r);
}

TEST(FormControls, ChosenFileShowsItsBaseNameOnly) {
  styled_doc d("<p id=t><input id=f type=file data-kx-file-path=/etc/passwd></p>");
  kx_box *r = run_of(d, "#t");
  EXPECT_EQ(std::string(r->text), kNbsp + "Choose File" + kNbsp + " (no file chosen)");
  kx_box_free(r);
  ASSERT_EQ(kx_form_file_choose(d.el("#f"), "/home/user/My Report.pdf"), 1);
  r = run_of(d, "#t");
  EXPECT_EQ(std::string(r->text), kNbsp + "Choose File" + kNbsp + " My Report.pdf");
  kx_box_free(r);
}

}  // namespace
