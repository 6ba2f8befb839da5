// Length resolution, box edges, percentage heights and the two box-tree
// utilities.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <vector>

#include "layout/internal.h"
#include "tests/support/style_env.h"
#include "tests/layout/test_pass.h"

namespace {

// Values made by a test, released at its end.
struct values {
  // Owns each value passed through keep(), which all the factories below use. Styles and cases in
  // the tests only borrow these pointers, so nothing else may free them.
  std::vector<kx_css_value *> made;
  ~values() {
    for (kx_css_value *v : made) kx_css_value_free(v);
  }
  kx_css_value *len(double n, kx_css_unit u) { return keep(kx_css_value_new_length(n, u)); }
  // A mix resolves to its percentage of the base plus its px part: mix(50, 10) against 200 gives
  // 100 + 10 = 110.
  kx_css_value *mix(double pct, double px) {
    kx_css_value *v = kx_css_value_new(KX_CSS_MIX);
    v->mix.percent = pct;
    v->mix.px = px;
    return keep(v);
  }
  kx_css_value *kw(const char *t) { return keep(kx_css_value_new_text(KX_CSS_KEYWORD, t, -1)); }
  // Hands the same pointer back so that a value can be made inside an argument list. Keep a value
  // once only: a second entry would free it twice.
  kx_css_value *keep(kx_css_value *v) {
    made.push_back(v);
    return v;
  }
};

// A page record of that viewport, the one test_pass() gives the routines
// under test while it lives.
struct Viewport {
  // Members are destroyed after the destructor body has run, so the slot stops pointing at
  // page.env before that record goes away.
  style_env_scope page;
  const kx_style_env *outer;
  Viewport(double w, double h) : page(w, h) {
    // Saved before it is overwritten, so that scopes can nest as long as they end in reverse
    // order.
    outer = test_pass_slot_get().outside_env;
    test_pass_slot_get().outside_env = &page.env;
  }
  ~Viewport() { test_pass_slot_get().outside_env = outer; }
};

// `base` is the length a percentage is taken of; the other units leave it at 0.
struct ResolveCase {
  double number;
  kx_css_unit unit;
  double base;
  double expected;
};

TEST(LengthResolve, Units) {
  // With 1000 by 800, vmin takes the height (10% of 800 = 80) and vmax the width (100). No
  // container size is set here, so the cq units give the same numbers as their viewport
  // counterparts.
  Viewport vp(1000, 800);
  values v;
  const ResolveCase cases[] = {
      {12, KX_UNIT_PX, 0, 12},      {3, KX_UNIT_NUMBER, 0, 3},     {2, KX_UNIT_EM, 0, 32},
      {2, KX_UNIT_REM, 0, 32},      {50, KX_UNIT_PCT, 0, 0},       {50, KX_UNIT_PCT, 300, 150},
      {10, KX_UNIT_VW, 0, 100},     {10, KX_UNIT_VH, 0, 80},       {10, KX_UNIT_VMIN, 0, 80},
      {10, KX_UNIT_VMAX, 0, 100},   {10, KX_UNIT_CQW, 0, 100},     {10, KX_UNIT_CQH, 0, 80},
      {10, KX_UNIT_CQMIN, 0, 80},   {10, KX_UNIT_CQMAX, 0, 100},   {-5, KX_UNIT_PX, 0, -5},
  };
  // The fallback -7 is no row's expected result, so a unit that wrongly fell back would show. A
  // percentage of base 0 is a real 0, not a fallback.
  for (const ResolveCase &c : cases)
    EXPECT_DOUBLE_EQ(length_resolve(test_pass(), v.len(c.number, c.unit), c.base, -7), c.expected)
        << c.number << " unit " << c.unit;
}

TEST(LengthResolve, SquareViewportAndContainers) {
  Viewport vp(800, 800);
  values v;
  EXPECT_DOUBLE_EQ(length_resolve(test_pass(), v.len(10, KX_UNIT_VMIN), 0, 0), 80);
  EXPECT_DOUBLE_EQ(length_resolve(test_pass(), v.len(10, KX_UNIT_VMAX), 0, 0), 80);
  test_container_dims(300, 0);  // only a width: height falls back to the viewport
  EXPECT_DOUBLE_EQ(length_resolve(test_pass(), v.len(10, KX_UNIT_CQW), 0, 0), 30);
  EXPECT_DOUBLE_EQ(length_resolve(test_pass(), v.len(10, KX_UNIT_CQH), 0, 0), 80);
  // The smaller axis is picked after each has had its own fallback: min(300 from the container,
  // 800 from the viewport) gives 30, and the larger gives 80.
  EXPECT_DOUBLE_EQ(length_resolve(test_pass(), v.len(10, KX_UNIT_CQMIN), 0, 0), 30);
  EXPECT_DOUBLE_EQ(length_resolve(test_pass(), v.len(10, KX_UNIT_CQMAX), 0, 0), 80);
  // Zero on both axes puts the container units back on the viewport for whatever resolves next.
  test_container_dims(0, 0);
}

TEST(LengthResolve, MixKeywordsAndMissing) {
  values v;
  EXPECT_DOUBLE_EQ(length_resolve(test_pass(), v.mix(50, 10), 200, 0), 110);
  // Keywords, null and values that are no length return the caller's fallback; each line passes a
  // different one, so the result can only have come from there.
  EXPECT_DOUBLE_EQ(length_resolve(test_pass(), v.kw("auto"), 100, -1), -1);
  EXPECT_DOUBLE_EQ(length_resolve(test_pass(), nullptr, 100, 42), 42);
  EXPECT_DOUBLE_EQ(length_resolve(test_pass(), v.keep(kx_css_value_new_color(1, 2, 3, 4)), 100, 9),
                   9);
}

TEST(LengthResolve, NeverInfiniteNanOrHuge) {
  Viewport vp(1000, 800);
  values v;
  // Results beyond the limit, infinities included, are clamped with their sign kept; only NaN
  // takes the fallback. The 2000000px row also keeps the limit from being raised above that
  // number.
  struct {
    kx_css_value *value;
    double base;
    double expected;
  } cases[] = {
      {v.len(1e300, KX_UNIT_PX), 0, KX_LAYOUT_MAX_PX},
      {v.len(-1e300, KX_UNIT_EM), 0, -KX_LAYOUT_MAX_PX},
      {v.len(1e308, KX_UNIT_EM), 0, KX_LAYOUT_MAX_PX},  // overflows to infinity
      {v.len(50, KX_UNIT_PCT), INFINITY, KX_LAYOUT_MAX_PX},
      {v.len(50, KX_UNIT_PCT), NAN, -3},                 // NaN gives the fallback
      {v.len(0, KX_UNIT_PCT), INFINITY, -3},             // 0 x inf is NaN
      {v.mix(1e308, 1e308), 1e308, KX_LAYOUT_MAX_PX},
      {v.mix(-100, 0), INFINITY, -KX_LAYOUT_MAX_PX},
      {v.len(1e300, KX_UNIT_VW), 0, KX_LAYOUT_MAX_PX},
      {v.len(2000000, KX_UNIT_PX), 0, KX_LAYOUT_MAX_PX},
  };
  for (const auto &c : cases) {
    double r = length_resolve(test_pass(), c.value, c.base, -3);
    EXPECT_TRUE(isfinite(r));
    // 2097152 px times 1024 is 2^31, one more than the integer can hold, so the limit has to stay
    // below that.
    EXPECT_DOUBLE_EQ(r, c.expected);
    // Pango units (1/1024 px) of the result fit a 32-bit integer.
    EXPECT_LE(fabs(r) * 1024, 2147483647.0);
  }
}

TEST(LengthResolve, TextIndent) {
  values v;
  // Zeroed, so every property starts as a null pointer, which means unset. The indent is then 0,
  // as it is for a null style.
  kx_style st = {};
  EXPECT_DOUBLE_EQ(kx_text_indent_px(NULL, nullptr, 100), 0);
  EXPECT_DOUBLE_EQ(kx_text_indent_px(NULL, &st, 100), 0);
  st.values[KX_PROP_TEXT_INDENT] = v.len(10, KX_UNIT_PCT);
  EXPECT_DOUBLE_EQ(kx_text_indent_px(NULL, &st, 300), 30);
}

TEST(Edges, FromStyle) {
  values v;
  kx_style st = {};
  st.values[KX_PROP_MARGIN_TOP] = v.len(10, KX_UNIT_PCT);
  st.values[KX_PROP_MARGIN_RIGHT] = v.kw("auto");
  st.values[KX_PROP_MARGIN_BOTTOM] = v.len(-4, KX_UNIT_PX);
  st.values[KX_PROP_MARGIN_LEFT] = v.len(1, KX_UNIT_EM);
  st.values[KX_PROP_PADDING_TOP] = v.mix(50, 1);
  st.values[KX_PROP_PADDING_LEFT] = v.len(3, KX_UNIT_NUMBER);
  st.values[KX_PROP_BORDER_TOP_WIDTH] = v.len(2, KX_UNIT_PX);
  st.values[KX_PROP_BORDER_RIGHT_WIDTH] = v.len(0.5, KX_UNIT_EM);  // only px carries a width
  st.values[KX_PROP_BORDER_BOTTOM_WIDTH] = v.len(10, KX_UNIT_PCT);
  st.values[KX_PROP_BORDER_LEFT_WIDTH] = v.len(1e300, KX_UNIT_PX);
  // Left uninitialised on purpose of the check: edges_from_style() has to write all twelve
  // numbers, for unset properties too.
  double m[4], p[4], b[4];
  edges_from_style(test_pass(), &st, m, p, b, 200);
  // The order is top, right, bottom, left. Percentages on the top edges use the same base of 200:
  // 10% is 20, and 50% plus 1px is 101. An auto margin counts as 0 here, and a negative margin is
  // kept.
  const double em[4] = {20, 0, -4, 16}, ep[4] = {101, 0, 0, 3},
               eb[4] = {2, 0, 0, KX_LAYOUT_MAX_PX};
  for (int i = 0; i < 4; i++) {
    EXPECT_DOUBLE_EQ(m[i], em[i]) << i;
    EXPECT_DOUBLE_EQ(p[i], ep[i]) << i;
    EXPECT_DOUBLE_EQ(b[i], eb[i]) << i;
  }
  // The arrays still hold the numbers from above, so a null style must overwrite them with zeros,
  // not return early.
  edges_from_style(test_pass(), nullptr, m, p, b, 200);
  for (int i = 0; i < 4; i++) EXPECT_EQ(m[i] + p[i] + b[i], 0);
}

// A chain of boxes: root box, html, body, div, child, each with an element
// and a hand-made style.
struct Chain {
  // Initialisers run in declaration order: nodes and styles must stay above the boxes that point
  // to them, and each parent box above its child.
  kx_node *html = kx_node_new_element(g_strdup("html"));
  kx_node *body = kx_node_new_element(g_strdup("body"));
  kx_node *div = kx_node_new_element(g_strdup("div"));
  kx_node *p = kx_node_new_element(g_strdup("p"));
  // Boxes hold pointers to these, so a test can change a height after the tree is built and the
  // next call sees it.
  kx_style s_html = {}, s_body = {}, s_div = {}, s_p = {};
  kx_box *root = box_new(KX_BOX_BLOCK);
  kx_box *b_html = add(root, html, &s_html);
  kx_box *b_body = add(b_html, body, &s_body);
  kx_box *b_div = add(b_body, div, &s_div);
  kx_box *b_p = add(b_div, p, &s_p);
  static kx_box *add(kx_box *parent, kx_node *n, kx_style *s) {
    kx_box *b = box_new(KX_BOX_BLOCK);
    b->node = n;
    b->style = s;
    box_append(parent, b);
    return b;
  }
  ~Chain() {
    // Freeing the root releases the whole box tree. The nodes were never linked to each other, so
    // each is freed by itself, after the boxes that refer to them.
    kx_box_free(root);
    for (kx_node *n : {html, body, div, p}) kx_node_free(n);
  }
};

TEST(PercentHeight, ContainingBlockSearch) {
  Viewport vp(1000, 800);
  values v;
  Chain c;
  kx_css_value *half = v.len(50, KX_UNIT_PCT);
  // A div without a height value: an automatic height is not definite, so
  // the percentage behaves as auto.
  EXPECT_DOUBLE_EQ(resolve_used_height(test_pass(), c.b_p, half, 0, -1), -1);
  // A div of height 200px not yet laid out.
  c.s_div.values[KX_PROP_HEIGHT] = v.len(200, KX_UNIT_PX);
  // The declared height is enough: 50% of 200 is 100, although the div's own `h` is still 0.
  EXPECT_DOUBLE_EQ(resolve_used_height(test_pass(), c.b_p, half, 0, -1), 100);
  // Nor is a div of height auto, laid out or not.
  c.s_div.values[KX_PROP_HEIGHT] = v.kw("auto");
  EXPECT_DOUBLE_EQ(resolve_used_height(test_pass(), c.b_p, half, 0, -1), -1);
  // A laid-out height must not make an auto height definite, or a second layout would resolve the
  // percentage differently from the first.
  c.b_div->h = 60;
  EXPECT_DOUBLE_EQ(resolve_used_height(test_pass(), c.b_p, half, 0, -1), -1);
  c.b_div->h = 0;
  // A percentage div: 25% of body's definite 400px.
  c.s_body.values[KX_PROP_HEIGHT] = v.len(400, KX_UNIT_PX);
  c.s_div.values[KX_PROP_HEIGHT] = v.mix(25, 10);
  // The search recurses: the div's mix resolves against body first, 25% of 400 + 10 = 110, and the
  // child's mix then gives 50% of 110 + 5 = 60.
  EXPECT_DOUBLE_EQ(containing_block_definite_height(test_pass(), c.b_p), 110);
  EXPECT_DOUBLE_EQ(resolve_used_height(test_pass(), c.b_p, v.mix(50, 5), 0, -1), 60);
  // html and body themselves refer to the viewport.
  EXPECT_DOUBLE_EQ(resolve_used_height(test_pass(), c.b_body, half, 0, -1), 400);
  // A mix without a percent part is its px part; other values as lengths.
  EXPECT_DOUBLE_EQ(resolve_used_height(test_pass(), c.b_p, v.mix(0, 7), 0, -1), 7);
  EXPECT_DOUBLE_EQ(resolve_used_height(test_pass(), c.b_p, nullptr, 0, -9), -9);
}

TEST(PercentHeight, NoDefiniteAncestor) {
  values v;
  kx_node *a = kx_node_new_element(g_strdup("div"));
  kx_box *outer = box_new(KX_BOX_BLOCK), *inner = box_new(KX_BOX_BLOCK);
  outer->node = a;
  box_append(outer, inner);
  // The chain ends without a definite height and without html or body to bring in the viewport. -1
  // reports that, and the caller's own fallback, -5, is what resolve_used_height() returns.
  EXPECT_DOUBLE_EQ(containing_block_definite_height(test_pass(), inner), -1);
  EXPECT_DOUBLE_EQ(resolve_used_height(test_pass(), inner, v.len(50, KX_UNIT_PCT), 0, -5), -5);
  kx_box_free(outer);
  kx_node_free(a);
}

TEST(PercentHeight, HugeReferenceIsClamped) {
  values v;
  Chain c;
  c.s_div.values[KX_PROP_HEIGHT] = v.len(1e300, KX_UNIT_PX);
  // Both the reference height and the percentage of it are out of range; the final result must
  // still land on the limit.
  double r = resolve_used_height(test_pass(), c.b_p, v.len(1e300, KX_UNIT_PCT), 0, -1);
  EXPECT_DOUBLE_EQ(r, KX_LAYOUT_MAX_PX);
}

TEST(BoxTree, ShiftMovesChildChainNotAtomics) {
  kx_box *root = box_new(KX_BOX_BLOCK);
  kx_box *child = box_new(KX_BOX_BLOCK);
  kx_box *run = box_new(KX_BOX_INLINE);
  box_append(root, child);
  box_append(child, run);
  run->atomics = kx_box_array_copy(NULL, 0, sizeof(kx_atomic_inline));
  // The array entry and this local share the box pointer, so the box can still be checked through
  // `a` after the append.
  kx_atomic_inline a = {0, box_new(KX_BOX_BLOCK)};
  kx_box_array_append(&run->atomics, &a, 1, sizeof a);
  shift_box_tree(root, 5, -2);
  shift_box_tree(nullptr, 1, 1);
  for (kx_box *b : {root, child, run}) {
    EXPECT_DOUBLE_EQ(b->x, 5);
    EXPECT_DOUBLE_EQ(b->y, -2);
  }
  // The atomic box keeps its position even though the run that holds it has moved.
  EXPECT_DOUBLE_EQ(a.box->x, 0);
  kx_box_free(root);
}

TEST(BoxTree, FindByDomSearchesAtomicsAfterChildren) {
  kx_node *span = kx_node_new_element(g_strdup("span"));
  kx_node *p = kx_node_new_element(g_strdup("p"));
  kx_box *root = box_new(KX_BOX_BLOCK);
  kx_box *pb = box_new(KX_BOX_BLOCK);
  pb->node = p;
  kx_box *run = box_new(KX_BOX_INLINE);
  box_append(root, run);
  // Added after the run, so finding `p` means the search goes on to the next sibling once the run
  // and its atomic boxes have failed to match.
  box_append(root, pb);
  run->atomics = kx_box_array_copy(NULL, 0, sizeof(kx_atomic_inline));
  kx_atomic_inline a = {0, box_new(KX_BOX_BLOCK)};
  a.box->node = span;
  kx_box_array_append(&run->atomics, &a, 1, sizeof a);
  EXPECT_EQ(find_box_by_dom(root, span), a.box);
  EXPECT_EQ(find_box_by_dom(root, p), pb);
  // The root has no node, so a null node matches it as an equal pointer.
  EXPECT_EQ(find_box_by_dom(root, nullptr), root);
  EXPECT_EQ(find_box_by_dom(nullptr, p), nullptr);
  // Within one box its children come before its atomic boxes.
  kx_box *second = box_new(KX_BOX_BLOCK);
  // Two boxes now carry the same node, and the result depends on search order alone.
  second->node = span;
  box_append(run, second);
  EXPECT_EQ(find_box_by_dom(root, span), second);
  kx_box_free(root);
  kx_node_free(span);
  kx_node_free(p);
}

}  // namespace
