// Transitions and keyframe animations: timing functions, interpolation,
// sampling, and the state that observes styles and ticks.
#include <gtest/gtest.h>

#include <locale.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "style/anim.h"
#include "style/cascade.h"
#include "style/props.h"
#include "style/sheet.h"
#include "tests/support/comma_locale.h"
#include "tests/support/style_env.h"

namespace {

// Well above zero, so the earlier observations at at_ms(-1000) still get a positive clock: 5000000
// - 1000000 = 4000000.
const int64_t T0 = 5000000;  // us: the clock when the tests start a change

// Turns test milliseconds into the microsecond clock the animation calls take; rounding keeps
// fractions, so at_ms(0.5) is T0 + 500.
int64_t at_ms(double ms) { return T0 + (int64_t)llround(ms * 1000); }

// A computed style made from declaration text (no cascade): each longhand
// goes into its slot, the last declaration winning.
struct TestStyle {
  // Value-initialised, so a longhand that the text does not name stays NULL, which the code below
  // relies on when it frees a slot before filling it.
  kx_style style = {};
  explicit TestStyle(const char *decls) {
    GArray *list = g_array_new(FALSE, TRUE, sizeof(kx_css_decl));
    // The clear function runs on the elements when the array is freed, so the style must hold
    // references of its own by then.
    g_array_set_clear_func(list, decl_clear);
    const char *cursor = decls;
    parse_declaration_block(NULL, &cursor, decls + strlen(decls), list, NULL);
    for (guint i = 0; i < list->len; i++) {
      const kx_css_decl *d = &g_array_index(list, kx_css_decl, i);
      // Releases what an earlier declaration of the same property left here. In "opacity: 1;
      // opacity: 0" the first value would leak without this; for a first declaration the slot is
      // still NULL.
      kx_css_value_free(style.values[d->prop]);
      style.values[d->prop] = kx_css_value_ref(d->value);
    }
    g_array_free(list, TRUE);
  }
  // Gives back the references taken in the constructor. Slots that were never set are passed as
  // NULL.
  ~TestStyle() {
    for (kx_css_value *v : style.values)
      kx_css_value_free(v);
  }
};

// Frees the node when the test scope ends, which is before TearDown frees the animation state. The
// node's own record is therefore dropped while that state is still alive.
struct NodeDeleter {
  void operator()(kx_node *n) const { kx_node_free(n); }
};
using Node = std::unique_ptr<kx_node, NodeDeleter>;

// The name is copied to the heap because the node takes it over; nothing here frees the copy.
Node element(const char *name = "div") { return Node(kx_node_new_element(g_strdup(name))); }

// Gives each test an empty animation state and plays the render pipeline by hand: load() supplies
// keyframes, observe() is one element's style pass, and opacity_at() is a frame. Nothing moves
// between ticks, so a test has to tick before it reads a value.
class Anim : public ::testing::Test {
 protected:
  style_env_scope style_page;  // the page's style record, handed to the calls of the test

 protected:
  kx_anim *anim = NULL;
  void SetUp() override {
    // Set before and after each test, since a test may finish with reduced motion still on.
    style_page.env.reduced_motion = 0;
    anim = kx_anim_new();
  }
  void TearDown() override {
    kx_anim_free(anim);
    style_page.env.reduced_motion = 0;
  }
  // The style is destroyed when this returns, so whatever the animation state wants to remember
  // from it must be copied or referenced during kx_anim_observe. Observing the same node again
  // with other declarations stands for a restyle.
  void observe(kx_node *node, const char *decls, int64_t now) {
    TestStyle s(decls);
    kx_anim_observe(anim, &style_page.env, node, &s.style, now);
  }
  // May be called several times: sets add up by name, and a later set replaces an earlier one of
  // the same name. The sheet is freed at once, so the loaded keyframes cannot depend on it.
  void load(const char *css) {
    kx_stylesheet *sheet = kx_css_stylesheet_parse(&style_page.env, css, -1);
    kx_anim_load_from_stylesheet(anim, &style_page.env, sheet);
    kx_css_stylesheet_free(sheet);
  }
  // The animated opacity after a tick at `ms`, or -1 when not animated.
  double opacity_at(kx_node *node, double ms) {
    // The tick moves the clock for the whole state, not just for this node: it takes new samples
    // and ends channels whose time is up. Tests therefore call this with rising times. -1 cannot
    // be mistaken for a sample, as opacities are clamped to 0..1.
    kx_anim_tick(anim, at_ms(ms));
    double v = -1;
    if (!kx_anim_get_opacity(anim, node, &v))
      return -1;
    return v;
  }
  // Counts the elements with a record, including those at rest. active() counts the ones with a
  // channel still waiting or running, and anim->running counts channels, so one element can add up
  // to several there.
  size_t states() { return g_hash_table_size(anim->states); }
  size_t active() { return g_hash_table_size(anim->active); }
};

// Parses the timing text inside a full animation item, so "ease-in" goes in as "a 1s ease-in". The
// timing is copied out before the value is freed; if parsing fails the test is marked failed and a
// zeroed timing is returned.
kx_css_timing timing_of(const char *text) {
  std::string list = std::string("a 1s ") + text;
  kx_css_value *v = parse_anim_value(list.c_str(), 1);
  EXPECT_NE(v, nullptr) << text;
  kx_css_timing t = v ? v->anims.items[0].timing : kx_css_timing{};
  kx_css_value_free(v);
  return t;
}

// ---------------------------------------------------------------------------
// Timing functions
// ---------------------------------------------------------------------------

TEST(AnimTiming, Curves) {
  // The keyword values fit simple polynomials: ease is 4t^3 in the first half (4 * 0.25^3 =
  // 0.0625), ease-in is t^2, ease-out is 1 - (1-t)^2 and ease-in-out is 2t^2 in the first half. A
  // written-out cubic-bezier() is solved as a curve, so at 0.5 ease gives 0.5 but
  // cubic-bezier(0.25, 0.1, 0.25, 1) gives 0.8024.
  const struct {
    const char *timing;
    double t;
    double expected;
  } cases[] = {
      {"linear", 0.3, 0.3},
      {"ease", 0.25, 0.0625},
      {"ease", 0.75, 0.9375},
      {"ease", 0.5, 0.5},
      {"ease-in", 0.5, 0.25},
      {"ease-out", 0.5, 0.75},
      {"ease-in-out", 0.25, 0.125},
      {"ease-in-out", 0.75, 0.875},
      {"cubic-bezier(0.25, 0.1, 0.25, 1)", 0.5, 0.8024},
      {"cubic-bezier(0, 0, 1, 1)", 0.3, 0.3},
      {"cubic-bezier(0.42, 0, 0.58, 1)", 0.5, 0.5},
      {"cubic-bezier(0.3, 1.6, 0.7, 1.6)", 0.5, 1.325},  // overshoot is kept
      // Outside 0..1 every curve but steps() is pinned.
      {"linear", -0.5, 0},
      {"cubic-bezier(0.3, 1.6, 0.7, 1.6)", 1.5, 1},
      {"ease-in", NAN, 0},
      // steps() with each jump position.
      {"steps(4, jump-end)", 0.5, 0.5},
      {"steps(4)", 0.99, 0.75},
      {"steps(4, jump-start)", 0, 0.25},
      {"steps(4, start)", 1, 1},
      {"steps(4, jump-both)", 0.34, 0.4},
      {"steps(4, jump-both)", 0.99, 0.8},
      {"steps(4, jump-both)", 1, 1},
      {"steps(4, jump-none)", 0.34, 1.0 / 3},
      {"steps(4, jump-none)", 1, 1},
      {"steps(1, jump-none)", 0.5, 0},
      {"step-end", 0.99, 0},
      {"step-end", 1, 1},
      {"step-start", 0, 1},
      {"step-start", 0.5, 1},
      {"steps(4, jump-start)", -1, 0.25},
      {"steps(4)", NAN, 0},
  };
  // For steps(4) the step is floor(4t), so 0.34 falls in step 1. jump-end gives step/4, jump-start
  // (step+1)/4, jump-both (step+1)/5 = 0.4 and jump-none step/3. steps(1, jump-none) would divide
  // by zero intervals and has to give 0. Input below 0 counts as 0 before stepping, which is why
  // jump-start gives 0.25 at -1.
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.timing) + " at " + std::to_string(c.t));
    kx_css_timing t = timing_of(c.timing);
    // The tolerance covers the curve values in the table, which are written with four digits.
    EXPECT_NEAR(timing_apply(&t, c.t), c.expected, 0.0001);
  }
}

// ---------------------------------------------------------------------------
// Interpolation and sampling
// ---------------------------------------------------------------------------

kx_css_transform_list transform_of(const char *text) {
  kx_css_value *v = parse_transform(text);
  EXPECT_TRUE(v && v->kind == KX_CSS_TRANSFORM) << text;
  // Copies the list out before the value is freed, so callers have nothing to release. A text that
  // does not parse as a transform fails the test and yields an empty list.
  kx_css_transform_list list = v && v->kind == KX_CSS_TRANSFORM ? v->transform
                                                                 : kx_css_transform_list{};
  kx_css_value_free(v);
  return list;
}

// Two transform lists can be mixed when they have the same length and the same function at each
// position. The arguments do not matter, so translate(0) pairs with translate(10px).
TEST(AnimInterpolation, TransformsAndColours) {
  const struct {
    const char *a, *b;
    int compatible;
  } pairs[] = {
      {"translate(10px, 0)", "translate(20px, 5px)", 1},
      {"translate(10px) rotate(5deg)", "translate(0) rotate(90deg)", 1},
      {"translate(10px)", "rotate(10deg)", 0},
      {"translate(10px)", "translate(10px) scale(2)", 0},
  };
  for (const auto &p : pairs) {
    SCOPED_TRACE(std::string(p.a) + " / " + p.b);
    kx_css_transform_list a = transform_of(p.a), b = transform_of(p.b);
    EXPECT_EQ(transforms_compatible(&a, &b), p.compatible);
  }

  kx_css_transform_list a = transform_of("translate(10px, 50%) rotate(0deg)");
  kx_css_transform_list b = transform_of("translate(30px, 100%) rotate(90deg)");
  kx_css_transform_list mid;
  // mid is uninitialised, so transform_lerp has to fill in all that is read below, including the
  // percent flag. A quarter of the way gives 10 + 20 * 0.25 = 15, 50 + 50 * 0.25 = 62.5 and 90 *
  // 0.25 = 22.5.
  transform_lerp(&a, &b, 0.25, &mid);
  ASSERT_EQ(mid.count, 2);
  EXPECT_EQ(mid.ops[0].op, KX_TRANSFORM_TRANSLATE);
  EXPECT_DOUBLE_EQ(mid.ops[0].args[0], 15);
  EXPECT_DOUBLE_EQ(mid.ops[0].args[1], 62.5);
  EXPECT_EQ(mid.ops[0].y_pct, 1);
  EXPECT_DOUBLE_EQ(mid.ops[1].args[0], 22.5);

  // Channels are mixed one by one and rounded: 127.5 becomes 128 and 63.75 becomes 64. Alpha is
  // treated like the others and does not weight the colour, so transparent black to white gives
  // red 64 at a quarter. Results outside 0..255 are clamped: 10 + 245 * -0.5 = -112.5 gives 0.
  const struct {
    kx_css_rgba a, b;
    double f;
    kx_css_rgba expected;
  } colours[] = {
      {{255, 0, 0, 255}, {0, 0, 255, 255}, 0.5, {128, 0, 128, 255}},
      {{0, 0, 0, 0}, {255, 255, 255, 255}, 0.25, {64, 64, 64, 64}},
      {{0, 0, 0, 0}, {255, 255, 255, 255}, 1.4, {255, 255, 255, 255}},  // overshoot clamps
      {{10, 10, 10, 10}, {255, 255, 255, 255}, -0.5, {0, 0, 0, 0}},
  };
  for (const auto &c : colours) {
    kx_css_rgba got = color_lerp(c.a, c.b, c.f);
    EXPECT_EQ(got.r, c.expected.r);
    EXPECT_EQ(got.g, c.expected.g);
    EXPECT_EQ(got.b, c.expected.b);
    EXPECT_EQ(got.a, c.expected.a);
  }
}

TEST(AnimInterpolation, OpacityTextIsNumberOrPercentAndClamped) {
  // A percentage is divided by 100 before the clamp, so 150% is 1.5 and then 1. Blanks are allowed
  // around the number and before the percent sign.
  const struct {
    const char *text;
    int ok;
    double expected;
  } cases[] = {
      {"0.5", 1, 0.5}, {"50%", 1, 0.5}, {" 25 % ", 1, 0.25}, {"150%", 1, 1}, {"2", 1, 1},
      {"-1", 1, 0},    {"1e-1", 1, 0.1}, {".75", 1, 0.75},  {"abc", 0, 9},   {"", 0, 9},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    // Starts outside the valid range, so the rejected texts can show that a failed parse leaves
    // the output untouched.
    double out = 9;
    EXPECT_EQ(anim_parse_opacity(c.text, &out), c.ok);
    EXPECT_DOUBLE_EQ(out, c.expected);
  }
}

// The offset is in percent (0 to 100), while sampling takes progress as 0 to 1. All has_ flags
// start at 0, so a stop takes part in a property only after the test sets both flag and value.
kx_keyframe_stop stop_at(double offset) {
  kx_keyframe_stop s = {};
  s.offset = offset;
  return s;
}

// A property is interpolated between the nearest stops that give it, not between neighbouring
// stops. At progress 0.25 the opacity lies halfway between the stops at 0 and 50, giving 0.5,
// although a stop at 25 sits between them.
TEST(AnimSampling, EachPropertyBetweenItsOwnStops) {
  std::vector<kx_keyframe_stop> stops;
  kx_keyframe_stop s0 = stop_at(0);
  s0.has_opacity = 1;
  s0.opacity = 0;
  s0.has_transform = 1;
  s0.transform = transform_of("translate(0px, 0px)");
  s0.has_color = 1;
  s0.color = {0, 0, 0, 255};
  stops.push_back(s0);
  kx_keyframe_stop s1 = stop_at(25);
  // The one stop with a background, so there is nothing to interpolate with: its value is expected
  // at all progress values, before and after 25%.
  s1.has_background = 1;
  s1.background = {200, 100, 0, 255};
  stops.push_back(s1);
  kx_keyframe_stop s2 = stop_at(50);
  s2.has_opacity = 1;
  s2.opacity = 1;
  s2.has_transform = 1;
  // Since the two lists do not mix, the translate from stop 0 is held until progress reaches 50%,
  // and then the rotation takes over.
  s2.transform = transform_of("rotate(45deg)");  // cannot mix with translate
  stops.push_back(s2);
  kx_keyframe_stop s3 = stop_at(100);
  s3.has_opacity = 1;
  // Unclamped, progress 0.75 would give an opacity halfway between 1 and 50, which is 25.5,
  // instead of 1.
  s3.opacity = 50;  // out of range: clamped
  s3.has_transform = 1;
  s3.transform = transform_of("rotate(135deg)");
  s3.has_color = 1;
  s3.color = {255, 255, 255, 255};
  stops.push_back(s3);
  // The set borrows the vector's storage, so the vector must not grow after this line. It is built
  // on the stack and is not passed to any free function.
  kx_anim_keyframes set = {(char *)"k", (int32_t)stops.size(), stops.data(), NULL};

  // Allocated with GLib because kx_anim_state_free() releases it at the end. The zeroed fields
  // mean that no samples exist yet.
  kx_anim_state *st = g_new0(kx_anim_state, 1);
  st->keyframes.timing.kind = KX_TIMING_LINEAR;
  // Colour stops exist at 0 and 100 only, so grey is 255 * progress, rounded: 63.75 gives 64 and
  // 191.25 gives 191. The rotation at 0.75 is halfway from 45 to 135 degrees.
  const struct {
    double progress;
    double opacity;
    int32_t op;  // transform kind sampled
    double arg0;
    uint8_t grey;
    int has_background;
    uint8_t background_r;
  } cases[] = {
      {0, 0, KX_TRANSFORM_TRANSLATE, 0, 0, 1, 200},
      {0.25, 0.5, KX_TRANSFORM_TRANSLATE, 0, 64, 1, 200},
      {0.5, 1, KX_TRANSFORM_ROTATE, 45, 128, 1, 200},
      {0.75, 1, KX_TRANSFORM_ROTATE, 90, 191, 1, 200},
      {1, 1, KX_TRANSFORM_ROTATE, 135, 255, 1, 200},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.progress);
    anim_sample_at(st, &set, c.progress);
    ASSERT_TRUE(st->samples.has_opacity);
    EXPECT_DOUBLE_EQ(st->samples.opacity, c.opacity);
    ASSERT_TRUE(st->samples.has_transform);
    EXPECT_EQ(st->samples.transform.ops[0].op, c.op);
    EXPECT_DOUBLE_EQ(st->samples.transform.ops[0].args[0], c.arg0);
    ASSERT_TRUE(st->samples.has_color);
    EXPECT_EQ(st->samples.color.r, c.grey);
    EXPECT_EQ(st->samples.has_background, c.has_background);
    EXPECT_EQ(st->samples.background.r, c.background_r);
  }

  // The timing function eases the whole animation, not each interval.
  st->keyframes.timing = timing_of("ease-in");
  // ease-in turns 0.5 into 0.25, and 25% is halfway between the opacity stops at 0 and 50. Easing
  // inside each interval would leave progress at the stop at 50 and give 1.
  anim_sample_at(st, &set, 0.5);
  EXPECT_DOUBLE_EQ(st->samples.opacity, 0.5);  // p = 25%

  // Stops given only opacity yield no other samples.
  kx_keyframe_stop only[2] = {stop_at(0), stop_at(100)};
  only[0].has_opacity = only[1].has_opacity = 1;
  only[1].opacity = 1;
  kx_anim_keyframes fade = {(char *)"fade", 2, only, NULL};
  // The same state still holds the transform, colour and background of the previous call, so
  // sampling has to clear the old flags before it sets new ones.
  anim_sample_at(st, &fade, 0.3);
  EXPECT_TRUE(st->samples.has_opacity);
  EXPECT_FALSE(st->samples.has_transform);
  EXPECT_FALSE(st->samples.has_color);
  EXPECT_FALSE(st->samples.has_background);

  // Offsets beyond 0..100 bracket the progress as written.
  kx_keyframe_stop wide[2] = {stop_at(-100), stop_at(200)};
  wide[0].has_opacity = wide[1].has_opacity = 1;
  wide[1].opacity = 0.9;
  kx_anim_keyframes w = {(char *)"w", 2, wide, NULL};
  st->keyframes.timing.kind = KX_TIMING_LINEAR;
  // Progress 50% lies (50 + 100) / 300 = 0.5 of the way between the two offsets, hence 0.9 * 0.5.
  // Clamping the offsets to 0 and 100 would hide nothing here, but the test keeps them as they are
  // written.
  anim_sample_at(st, &w, 0.5);
  EXPECT_NEAR(st->samples.opacity, 0.45, 1e-12);
  kx_anim_state_free(st);
}

// ---------------------------------------------------------------------------
// Keyframe animations through the whole path
// ---------------------------------------------------------------------------

const char *kFadeSheet = "@keyframes fade { from { opacity: 0 } to { opacity: 1 } }";

TEST_F(Anim, KeyframeAnimationSamples) {
  // The value opacity_at() returns when the element is not animated at that time.
  const double NONE = -1;
  const struct {
    const char *animation;
    // Times must rise within a case, because they are ticked one after another on one state. For
    // "2 alternate", 1250 ms is 0.25 into the second, backward round, giving 0.75. With forwards,
    // two rounds finish at 0 and three finish at 1.
    std::vector<std::pair<double, double>> samples;  // ms -> opacity (or NONE)
  } cases[] = {
      {"fade 1000ms linear", {{0, 0}, {250, 0.25}, {999, 0.999}, {1000, NONE}}},
      {"fade 1000ms linear forwards", {{500, 0.5}, {1500, 1}}},
      {"fade 1000ms linear reverse", {{250, 0.75}}},
      {"fade 1000ms linear reverse forwards", {{1000, 0}}},
      {"fade 1000ms linear 2 alternate forwards", {{250, 0.25}, {1250, 0.75}, {1500, 0.5}, {2000, 0}}},
      {"fade 1000ms linear 2 alternate", {{1500, 0.5}, {2000, NONE}}},
      {"fade 1000ms linear 3 alternate forwards", {{2250, 0.25}, {3000, 1}}},
      {"fade 1000ms linear 3 alternate-reverse forwards", {{250, 0.75}, {1250, 0.25}, {3000, 0}}},
      {"fade 1000ms linear 2 alternate-reverse both", {{2500, 1}}},
      {"fade 1000ms linear infinite", {{10250, 0.25}, {99999500, 0.5}}},
      {"fade 1000ms linear infinite alternate", {{11250, 0.75}}},
      // Delays: backwards fill shows the first sample while waiting.
      {"fade 1000ms linear 500ms", {{100, NONE}, {750, 0.25}}},
      {"fade 1000ms linear 500ms backwards", {{100, 0}, {750, 0.25}, {1500, NONE}}},
      {"fade 1000ms linear 500ms reverse backwards", {{100, 1}}},
      {"fade 1000ms linear 500ms alternate-reverse both", {{100, 1}, {2000, 0}}},
      {"fade 1000ms linear -250ms", {{0, 0.25}}},
      // Timing functions ease the whole animation.
      {"fade 1000ms", {{250, 0.0625}}},
      {"fade 1000ms steps(4)", {{600, 0.5}}},
      {"fade 1000ms steps(4, jump-start)", {{0, 0.25}}},
      {"fade 1000ms cubic-bezier(0.25, 0.1, 0.25, 1)", {{500, 0.8024}}},
      // An iteration count of 0 ends at once instead of running forever.
      {"fade 1000ms linear 0 forwards", {{0, 0}, {500, 0}}},
      {"fade 1000ms linear 0 reverse forwards", {{10, 1}}},
      {"fade 1000ms linear 0", {{10, NONE}}},
      // Unknown names sample nothing.
      {"nothing 1000ms linear", {{500, NONE}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.animation);
    // A new state for each case, so no keyframes, records or clock of the case before carry over.
    // TearDown frees the last one.
    kx_anim_free(anim);
    anim = kx_anim_new();
    load(kFadeSheet);
    Node div = element();
    std::string decls = std::string("animation: ") + c.animation;
    observe(div.get(), decls.c_str(), T0);
    for (const auto &s : c.samples) {
      SCOPED_TRACE(s.first);
      double got = opacity_at(div.get(), s.first);
      if (s.second == NONE)
        EXPECT_EQ(got, NONE);
      else
        EXPECT_NEAR(got, s.second, 0.0001);
    }
  }
}

TEST_F(Anim, KeyframeTransformAndColours) {
  load("@keyframes move { from { transform: translate(0px, 10px); color: red; background: #000 }"
       " to { transform: translate(100px, 30px); color: blue; background-color: #fff } }");
  Node div = element();
  observe(div.get(), "animation: move 1000ms linear", T0);
  // Halfway through, so each argument and colour channel is the mean of its two ends. Red goes
  // from 255 to 0 and blue from 0 to 255, and both round 127.5 up to 128.
  EXPECT_EQ(kx_anim_tick(anim, at_ms(500)), 1);
  const kx_css_transform_list *t = kx_anim_get_transform(anim, div.get());
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->count, 1);
  EXPECT_DOUBLE_EQ(t->ops[0].args[0], 50);
  EXPECT_DOUBLE_EQ(t->ops[0].args[1], 20);
  kx_css_rgba c = {};
  ASSERT_EQ(kx_anim_get_color(anim, div.get(), KX_ANIM_COLOR, &c), 1);
  EXPECT_EQ(c.r, 128);
  EXPECT_EQ(c.b, 128);
  ASSERT_EQ(kx_anim_get_color(anim, div.get(), KX_ANIM_BACKGROUND_COLOR, &c), 1);
  EXPECT_EQ(c.r, 128);
  EXPECT_EQ(c.a, 255);
  // The opacity channel is not a colour, so asking for it here gives 0 rather than a colour.
  EXPECT_EQ(kx_anim_get_color(anim, div.get(), KX_ANIM_OPACITY, &c), 0);
  double o;
  EXPECT_EQ(kx_anim_get_opacity(anim, div.get(), &o), 0);  // no stop gives opacity
}

TEST_F(Anim, KeyframeOpacityPercentIsAFraction) {
  load("@keyframes half { from { opacity: 50% } to { opacity: 150% } }");
  Node div = element();
  observe(div.get(), "animation: half 1000ms linear", T0);
  // Taken as the number 50, the first stop would be clamped to 1 and the animation would stay at 1
  // throughout.
  EXPECT_NEAR(opacity_at(div.get(), 0), 0.5, 1e-9);
  EXPECT_NEAR(opacity_at(div.get(), 500), 0.75, 1e-9);  // 150% counts as 1
}

TEST_F(Anim, LaterKeyframeSetsReplaceEarlierOnes) {
  load("@keyframes pulse { from { opacity: 0 } to { opacity: 1 } }");
  load("@keyframes pulse { from { opacity: 1 } to { opacity: 0 } } @keyframes other { to { opacity: 1 } }");
  // pulse and other: the second pulse took the place of the first instead of adding an entry.
  EXPECT_EQ(g_hash_table_size(anim->keyframes), 2u);
  Node div = element();
  observe(div.get(), "animation: pulse 1000ms linear", T0);
  // The later set runs from 1 to 0, so a quarter of the way is 0.75; the replaced one would give
  // 0.25.
  EXPECT_NEAR(opacity_at(div.get(), 250), 0.75, 1e-9);
  // With no sheet, or with no animation state, loading does nothing.
  kx_anim_load_from_stylesheet(anim, &style_page.env, NULL);
  kx_anim_load_from_stylesheet(NULL, &style_page.env, NULL);
}

TEST_F(Anim, FinishedAnimationIsNotReplayedByLaterStylePasses) {
  load(kFadeSheet);
  Node div = element();
  const char *decls = "animation: fade 1000ms linear forwards";
  observe(div.get(), decls, T0);
  EXPECT_EQ(anim->running, 1);
  // This tick is past the end, so it finishes the animation: the channel and the active entry go,
  // while the record stays and holds the forwards value.
  EXPECT_DOUBLE_EQ(opacity_at(div.get(), 1200), 1);
  EXPECT_EQ(anim->running, 0);
  EXPECT_EQ(active(), 0u);
  // The declarations are the same as the recorded ones, so the finished animation counts as
  // already played.
  observe(div.get(), decls, at_ms(5000));  // a relayout later
  EXPECT_EQ(anim->running, 0);
  EXPECT_DOUBLE_EQ(opacity_at(div.get(), 5100), 1);
  // Another animation starts afresh.
  observe(div.get(), "animation: fade 2000ms linear forwards", at_ms(6000));
  EXPECT_EQ(anim->running, 1);
  // The changed duration makes it a different animation, starting at 6000 ms: 500 of 2000 ms gives
  // 0.25.
  EXPECT_NEAR(opacity_at(div.get(), 6500), 0.25, 1e-9);
}

TEST_F(Anim, AnimationNoneStopsTheRunningAnimation) {
  load(kFadeSheet);
  // Four ways to end up without an animation: an explicit none, no animation property at all, a
  // zero duration, and a name that has no keyframes.
  const char *stoppers[] = {"animation: none", "color: red", "animation: fade 0s linear",
                            "animation: nothing 1000ms linear"};
  for (const char *stopper : stoppers) {
    SCOPED_TRACE(stopper);
    Node div = element();
    observe(div.get(), "animation: fade 1000ms linear infinite forwards", T0);
    EXPECT_NEAR(opacity_at(div.get(), 250), 0.25, 1e-9);
    EXPECT_EQ(anim->running, 1);
    // The stopped animation was declared with forwards, but that fill belongs to animations that
    // finish. After a stop no value is held, and the computed style shows.
    observe(div.get(), stopper, at_ms(300));
    EXPECT_EQ(anim->running, 0);
    EXPECT_EQ(opacity_at(div.get(), 400), -1);
    EXPECT_EQ(active(), 0u);
    // Pruning with no style table drops all records, so each round starts with none.
    kx_anim_prune(anim, NULL);
  }
}

TEST_F(Anim, NamesWithoutKeyframesStartNothing) {
  // A set without stops has nothing to sample and is treated like an unknown name, so no channel
  // is taken even for an infinite animation.
  load("@keyframes empty { }");
  const char *decls[] = {"animation: nothing 1000ms linear infinite",
                         "animation: empty 1000ms linear infinite"};
  for (const char *d : decls) {
    SCOPED_TRACE(d);
    Node div = element();
    observe(div.get(), d, T0);
    EXPECT_EQ(anim->running, 0);
    EXPECT_EQ(active(), 0u);
    EXPECT_EQ(opacity_at(div.get(), 500), -1);
    kx_anim_prune(anim, NULL);
  }
  // Once the set is loaded, the next style pass starts the animation.
  Node div = element();
  observe(div.get(), "animation: fade 1000ms linear", T0);
  EXPECT_EQ(anim->running, 0);
  load(kFadeSheet);
  // The failed attempt must not be remembered as started, or these unchanged declarations would be
  // skipped. Time counts from this pass: 350 - 100 = 250 ms gives 0.25.
  observe(div.get(), "animation: fade 1000ms linear", at_ms(100));
  EXPECT_EQ(anim->running, 1);
  EXPECT_NEAR(opacity_at(div.get(), 350), 0.25, 1e-9);
}

TEST_F(Anim, SameAnimationKeepsRunningAcrossStylePasses) {
  load(kFadeSheet);
  Node div = element();
  observe(div.get(), "animation: fade 1000ms linear infinite", T0);
  observe(div.get(), "animation: fade 1000ms linear infinite", at_ms(500));
  EXPECT_EQ(anim->running, 1);
  // Still counted from T0. Had the pass at 500 ms restarted it, the value here would be 0.25.
  EXPECT_NEAR(opacity_at(div.get(), 750), 0.75, 1e-9);
  // A different duration restarts it without taking a second channel.
  observe(div.get(), "animation: fade 2000ms linear infinite", at_ms(800));
  EXPECT_EQ(anim->running, 1);
  // Counted from the restart: 1300 - 800 = 500 of 2000 ms.
  EXPECT_NEAR(opacity_at(div.get(), 1300), 0.25, 1e-9);
}

// A tick returns 1 when what is shown may have changed. That includes the tick in which an
// animation ends, since the element then goes back to its computed style; waiting out a delay
// without a fill returns 0.
TEST_F(Anim, TickReportsActivity) {
  EXPECT_EQ(kx_anim_tick(anim, T0), 0);
  load(kFadeSheet);
  Node waiting = element();
  observe(waiting.get(), "animation: fade 1000ms linear 500ms", T0);
  EXPECT_EQ(kx_anim_tick(anim, at_ms(100)), 0);  // waits out its delay unseen
  // A waiting element is already in the active set; otherwise no later tick would find it and
  // start it.
  EXPECT_EQ(active(), 1u);
  EXPECT_EQ(kx_anim_tick(anim, at_ms(600)), 1);
  EXPECT_EQ(kx_anim_tick(anim, at_ms(1500)), 1);  // ends in this tick
  EXPECT_EQ(active(), 0u);
  EXPECT_EQ(kx_anim_tick(anim, at_ms(1600)), 0);
  EXPECT_EQ(kx_anim_tick(NULL, T0), 0);
}

TEST_F(Anim, RebaseRestartsEveryChannel) {
  load(kFadeSheet);
  Node a = element(), b = element();
  observe(a.get(), "animation: fade 1000ms linear forwards", T0);
  observe(b.get(), "opacity: 1; transition: opacity 1000ms linear", T0);
  observe(b.get(), "opacity: 0; transition: opacity 1000ms linear", T0);
  EXPECT_DOUBLE_EQ(opacity_at(a.get(), 2000), 1);  // finished
  EXPECT_EQ(anim->running, 0);
  // The transition to 0 has ended by now, so this one starts at the recorded value 0.
  observe(b.get(), "opacity: 1; transition: opacity 1000ms linear", at_ms(2000));
  EXPECT_NEAR(opacity_at(b.get(), 2500), 0.5, 1e-9);
  // Moves the start of all channels to the given clock, including the animation of a that had
  // already finished; hence two running channels. Each goes from its own start value again, so
  // both are at 0.25 after 250 ms.
  kx_anim_rebase(anim, at_ms(3000));
  EXPECT_EQ(anim->running, 2);
  EXPECT_NEAR(opacity_at(a.get(), 3250), 0.25, 1e-9);
  EXPECT_NEAR(opacity_at(b.get(), 3250), 0.25, 1e-9);  // from 0 toward 1 again
  kx_anim_rebase(NULL, T0);
}

// ---------------------------------------------------------------------------
// Transitions
// ---------------------------------------------------------------------------

TEST_F(Anim, OpacityTransitionRunsFromTheOldValue) {
  Node div = element();
  const char *before = "opacity: 1; transition: opacity 200ms linear";
  // Observed a second before T0, so the recording and the change that follows cannot share a clock
  // value.
  observe(div.get(), before, at_ms(-1000));
  EXPECT_EQ(active(), 0u);  // a first observation only records
  observe(div.get(), "opacity: 0.5; transition: opacity 200ms linear", T0);
  EXPECT_EQ(anim->running, 1);
  // The value is 1 - 0.5 * ms / 200, so 50 ms gives 0.875. At exactly 200 ms the transition is
  // over and no sample is left: the computed 0.5 shows instead.
  const struct {
    double ms, expected;
  } samples[] = {{0, 1}, {50, 0.875}, {100, 0.75}, {199, 0.5025}, {200, -1}};
  for (const auto &s : samples) {
    SCOPED_TRACE(s.ms);
    EXPECT_NEAR(opacity_at(div.get(), s.ms), s.expected, 1e-9);
  }
  EXPECT_EQ(anim->running, 0);
  EXPECT_EQ(active(), 0u);
  // A change within 0.001 is no change.
  observe(div.get(), "opacity: 0.5005; transition: opacity 200ms linear", at_ms(300));
  // The recorded opacity is 0.5, and 0.5005 differs by just 0.0005.
  EXPECT_EQ(anim->running, 0);
}

TEST_F(Anim, TransitionSamplesWithDelayTimingAndPercent) {
  // During a transition's delay the old value is shown, here 1. For opacity a listed "opacity"
  // item beats "all", whose 100 ms would be over at 300 ms. A list without either, or a zero
  // duration, makes the value jump.
  const struct {
    const char *transition;
    const char *from, *to;
    double ms, expected;
  } cases[] = {
      {"opacity 100ms linear 100ms", "1", "0", 50, 1},
      {"opacity 100ms linear 100ms", "1", "0", 150, 0.5},
      {"opacity 1s ease-in", "0", "1", 500, 0.25},
      {"opacity 1s steps(2, jump-start)", "0", "1", 100, 0.5},
      {"opacity 1s cubic-bezier(0.25, 0.1, 0.25, 1)", "0", "1", 500, 0.8024},
      {"opacity 1s cubic-bezier(0.3, 1.6, 0.7, 1.6)", "0", "1", 500, 1},  // clamped
      {"opacity 1s linear", "100%", "50%", 500, 0.75},
      {"opacity 1s linear", "2", "0", 500, 0.5},  // 2 counts as 1
      {"all 1s linear", "0", "1", 300, 0.3},
      {"color 1s, opacity 1s linear", "0", "1", 300, 0.3},
      {"all 100ms linear, opacity 1s linear", "0", "1", 300, 0.3},
      {"color 1s linear", "0", "1", 300, -1},
      {"opacity 0s", "0", "1", 300, -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.transition) + " " + c.from + " -> " + c.to);
    kx_anim_free(anim);
    anim = kx_anim_new();
    Node div = element();
    std::string a = std::string("transition: ") + c.transition + "; opacity: " + c.from;
    std::string b = std::string("transition: ") + c.transition + "; opacity: " + c.to;
    // Two passes are needed: the first records the old value, the second finds the difference and
    // starts the transition.
    observe(div.get(), a.c_str(), at_ms(-1000));
    observe(div.get(), b.c_str(), T0);
    EXPECT_NEAR(opacity_at(div.get(), c.ms), c.expected, 0.0001);
  }
}

TEST_F(Anim, AllAnimatesEveryPropertyAndANamedItemWinsForItsOwn) {
  Node div = element();
  observe(div.get(),
          "transition: all 1s linear, opacity 100ms linear; opacity: 0; color: #000;"
          " background-color: #000; transform: translate(0px)",
          at_ms(-1000));
  observe(div.get(),
          "transition: all 1s linear, opacity 100ms linear; opacity: 1; color: #fff;"
          " background-color: #ff0000; transform: translate(100px)",
          T0);
  // One channel each for opacity, colour, background colour and transform.
  EXPECT_EQ(anim->running, 4);
  EXPECT_EQ(kx_anim_tick(anim, at_ms(50)), 1);
  double o;
  ASSERT_EQ(kx_anim_get_opacity(anim, div.get(), &o), 1);
  // The item that names opacity gives it 100 ms, so it is halfway at 50 ms, while the properties
  // under "all" are at 0.05 of their second.
  EXPECT_NEAR(o, 0.5, 1e-9);
  kx_css_rgba c;
  ASSERT_EQ(kx_anim_get_color(anim, div.get(), KX_ANIM_COLOR, &c), 1);
  EXPECT_EQ(c.r, 13);  // 255 * 0.05 = 12.75
  ASSERT_EQ(kx_anim_get_color(anim, div.get(), KX_ANIM_BACKGROUND_COLOR, &c), 1);
  EXPECT_EQ(c.r, 13);
  EXPECT_EQ(c.g, 0);
  const kx_css_transform_list *t = kx_anim_get_transform(anim, div.get());
  ASSERT_NE(t, nullptr);
  EXPECT_NEAR(t->ops[0].args[0], 5, 1e-9);
  kx_anim_tick(anim, at_ms(100));
  EXPECT_EQ(anim->running, 3);  // the opacity channel ended
  kx_anim_tick(anim, at_ms(1000));
  EXPECT_EQ(anim->running, 0);
  EXPECT_EQ(kx_anim_get_transform(anim, div.get()), nullptr);
  EXPECT_EQ(kx_anim_get_color(anim, div.get(), KX_ANIM_COLOR, &c), 0);
}

TEST_F(Anim, RetargetingStartsFromTheCurrentValueOnTheSameChannel) {
  Node div = element();
  observe(div.get(), "opacity: 1; transition: opacity 200ms linear", at_ms(-1000));
  observe(div.get(), "opacity: 0; transition: opacity 200ms linear", T0);
  EXPECT_NEAR(opacity_at(div.get(), 100), 0.5, 1e-9);
  // Starts from the sample of the last tick, 0.5, and runs for the full 200 ms again: at 200 ms it
  // is 0.5 + 0.5 * 0.5 = 0.75. Starting from the old target 0 would give 0.5.
  observe(div.get(), "opacity: 1; transition: opacity 200ms linear", at_ms(100));
  EXPECT_EQ(anim->running, 1);
  EXPECT_NEAR(opacity_at(div.get(), 200), 0.75, 1e-9);
}

TEST_F(Anim, TransformChanges) {
  // Besides lists that do not match, three changes jump: matrix() is not mixed even with another
  // matrix(), a difference of 0.0005 is too small to count, and "none" leaves no list to go to.
  const struct {
    const char *from, *to;
    int animates;
  } cases[] = {
      {"translate(10px)", "translate(20px)", 1},
      {"translate(10px) rotate(0deg)", "translate(10px) rotate(30deg)", 1},
      {"translate(10px)", "rotate(10deg)", 0},
      {"translate(10px)", "translate(10px) scale(2)", 0},
      {"matrix(1, 0, 0, 1, 0, 0)", "matrix(1, 0, 5, 1, 0, 0)", 0},
      {"translate(10px)", "translate(10.0005px)", 0},
      {"translate(10px)", "none", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    kx_anim_free(anim);
    anim = kx_anim_new();
    Node div = element();
    std::string a = std::string("transition: transform 100ms linear; transform: ") + c.from;
    std::string b = std::string("transition: transform 100ms linear; transform: ") + c.to;
    observe(div.get(), a.c_str(), at_ms(-1000));
    observe(div.get(), b.c_str(), T0);
    EXPECT_EQ(anim->running, c.animates);
    kx_anim_tick(anim, at_ms(50));
    EXPECT_EQ(kx_anim_get_transform(anim, div.get()) != nullptr, c.animates == 1);
  }
}

TEST_F(Anim, AJumpEndsTheRunningTransition) {
  // While 1 -> 0 runs, a new value without a transition shows at once: the
  // old transition must not go on toward its stale target.
  const char *jumps[] = {"opacity: 0.8; transition: color 1s", "opacity: 0.8; transition: none",
                         "opacity: 0.8"};
  for (const char *jump : jumps) {
    SCOPED_TRACE(jump);
    Node div = element();
    observe(div.get(), "opacity: 1; transition: opacity 200ms linear", at_ms(-1000));
    observe(div.get(), "opacity: 0; transition: opacity 200ms linear", T0);
    EXPECT_NEAR(opacity_at(div.get(), 100), 0.5, 1e-9);
    // The running channel has to end even though no new one starts. Left alone, it would show 0.25
    // at 150 ms instead of the computed 0.8.
    observe(div.get(), jump, at_ms(120));
    EXPECT_EQ(anim->running, 0);
    EXPECT_EQ(opacity_at(div.get(), 150), -1);
  }
  // A transform that cannot be mixed ends a running transform transition.
  Node div = element();
  observe(div.get(), "transform: translate(0px); transition: transform 1s", at_ms(-1000));
  observe(div.get(), "transform: translate(10px); transition: transform 1s", T0);
  EXPECT_EQ(anim->running, 1);
  // The two lists cannot be mixed, so the change jumps in spite of its transition, and the
  // translate channel that was running ends with it.
  observe(div.get(), "transform: rotate(5deg); transition: transform 1s", at_ms(10));
  EXPECT_EQ(anim->running, 0);
  kx_anim_tick(anim, at_ms(20));
  EXPECT_EQ(kx_anim_get_transform(anim, div.get()), nullptr);
  // Later changes start from the recorded values again.
  observe(div.get(), "transform: rotate(15deg); transition: transform 100ms linear", at_ms(30));
  kx_anim_tick(anim, at_ms(80));
  const kx_css_transform_list *t = kx_anim_get_transform(anim, div.get());
  ASSERT_NE(t, nullptr);
  // The jump to 5 degrees was recorded, so the next change starts there: 5 + (15 - 5) * 0.5 = 10.
  EXPECT_NEAR(t->ops[0].args[0], 10, 1e-9);
}

TEST_F(Anim, ReducedMotionStartsNothingAndStopsRecording) {
  load(kFadeSheet);
  Node div = element();
  observe(div.get(), "opacity: 1; transition: opacity 100ms linear", at_ms(-1000));
  style_page.env.reduced_motion = 1;
  // Returns before anything is recorded. Once reduced motion is off, the same 0.5 is therefore
  // still seen as a change.
  observe(div.get(), "opacity: 0.5; transition: opacity 100ms linear", T0);
  observe(div.get(), "opacity: 0.5; transition: opacity 100ms linear; animation: fade 1s", T0);
  EXPECT_EQ(anim->running, 0);
  EXPECT_EQ(active(), 0u);
  style_page.env.reduced_motion = 0;
  // The last recorded opacity is still 1.
  observe(div.get(), "opacity: 0.5; transition: opacity 100ms linear", at_ms(10));
  EXPECT_EQ(anim->running, 1);
  // The transition began at 10 ms, so 50 of 100 ms have passed: 1 - 0.5 * 0.5.
  EXPECT_NEAR(opacity_at(div.get(), 60), 0.75, 1e-9);
  // A running animation keeps running under reduced motion.
  Node spin = element();
  observe(spin.get(), "animation: fade 1000ms linear infinite", T0);
  style_page.env.reduced_motion = 1;
  // Reduced motion keeps new channels from starting but does not end one in progress, so the value
  // still counts from T0.
  observe(spin.get(), "animation: fade 1000ms linear infinite", at_ms(100));
  EXPECT_NEAR(opacity_at(spin.get(), 500), 0.5, 1e-9);
}

TEST_F(Anim, ChangesBeyondSixtyFourChannelsJump) {
  // Growing the vector moves the pointers and not the nodes, so the node addresses that the states
  // belong to stay the same.
  std::vector<Node> nodes;
  for (int i = 0; i < KX_ANIM_MAX_RUNNING + 1; i++) {
    nodes.push_back(element());
    observe(nodes.back().get(), "opacity: 1; transition: opacity 1s", at_ms(-1000));
  }
  // The changes are observed in order at one clock value. The first 64 take all channels, so the
  // last element finds none free and shows its new opacity at once.
  for (auto &n : nodes)
    observe(n.get(), "opacity: 0; transition: opacity 1s", T0);
  EXPECT_EQ(anim->running, KX_ANIM_MAX_RUNNING);
  EXPECT_EQ(opacity_at(nodes.back().get(), 100), -1);
  // A retarget keeps its channel even at the limit.
  observe(nodes[0].get(), "opacity: 1; transition: opacity 1s", at_ms(100));
  EXPECT_EQ(anim->running, KX_ANIM_MAX_RUNNING);
  EXPECT_NE(opacity_at(nodes[0].get(), 200), -1);
  // Once they end, the whole page is idle again; the active set empties
  // over ticks of at most 64 removals.
  kx_anim_tick(anim, at_ms(5000));
  EXPECT_EQ(anim->running, 0);
  kx_anim_tick(anim, at_ms(5001));
  EXPECT_EQ(active(), 0u);
}

// ---------------------------------------------------------------------------
// Life of the states
// ---------------------------------------------------------------------------

TEST_F(Anim, StatesOnlyForElementsThatCanAnimate) {
  // A record depends on what is declared, not on whether it can run: a zero-length transition and
  // an animation whose keyframes were not loaded both get one.
  const struct {
    const char *decls;
    size_t states;
  } cases[] = {
      {"opacity: 0.5; color: red; transform: rotate(3deg)", 0},
      {"animation: none", 0},
      {"transition: none", 0},
      {"transition: opacity 1s", 1},
      {"transition: all 0s", 1},
      {"animation: fade 1s", 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.decls);
    Node div = element();
    observe(div.get(), c.decls, T0);
    EXPECT_EQ(states(), c.states);
    kx_anim_prune(anim, NULL);
    EXPECT_EQ(states(), 0u);
  }
  // A thousand plain elements cost nothing.
  std::vector<Node> nodes;
  for (int i = 0; i < 1000; i++) {
    nodes.push_back(element());
    observe(nodes.back().get(), "opacity: 0.5; display: block", T0);
  }
  EXPECT_EQ(states(), 0u);
}

TEST_F(Anim, PruneDropsStatesOfNodesGoneFromTheStyleTable) {
  load(kFadeSheet);
  Node kept = element(), gone = element();
  observe(kept.get(), "animation: fade 1s infinite", T0);
  observe(gone.get(), "animation: fade 1s infinite; opacity: 1; transition: opacity 1s", T0);
  // gone now has two channels, its animation and its opacity transition, which with kept makes
  // three.
  observe(gone.get(), "animation: fade 1s infinite; opacity: 0; transition: opacity 1s", T0);
  EXPECT_EQ(anim->running, 3);
  GHashTable *table = g_hash_table_new(g_direct_hash, g_direct_equal);
  // Pruning goes by the keys, the nodes that still have a style. The value just has to be
  // something other than NULL.
  g_hash_table_insert(table, kept.get(), (void *)1);
  kx_anim_prune(anim, table);
  g_hash_table_destroy(table);
  EXPECT_EQ(states(), 1u);
  EXPECT_EQ(active(), 1u);
  EXPECT_EQ(anim->running, 1);
  double o;
  EXPECT_EQ(kx_anim_get_opacity(anim, gone.get(), &o), 0);
  kx_anim_prune(NULL, NULL);
}

TEST_F(Anim, StatesDieWithTheirNodes) {
  load(kFadeSheet);
  Node fading = element(), spinning = element();
  observe(fading.get(), "opacity: 1; transition: opacity 1s", at_ms(-1000));
  observe(fading.get(), "opacity: 0; transition: opacity 1s", T0);
  observe(spinning.get(), "animation: fade 1s infinite", T0);
  EXPECT_EQ(states(), 2u);
  EXPECT_EQ(anim->running, 2);
  // Freeing a node drops its state at once, channels and active entry too.
  fading.reset();
  EXPECT_EQ(states(), 1u);
  EXPECT_EQ(active(), 1u);
  EXPECT_EQ(anim->running, 1);
  spinning.reset();
  EXPECT_EQ(states(), 0u);
  EXPECT_EQ(active(), 0u);
  EXPECT_EQ(anim->running, 0);

  // A new element, often at a freed one's address, starts from nothing: its
  // first style is only recorded, whatever the freed element was doing.
  int carried = 0;
  for (int i = 0; i < 500; i++) {
    {
      // The inner scope frees this element before the next one is allocated, which makes it likely
      // that the same address is used again.
      Node old = element();
      observe(old.get(), "opacity: 1; transition: opacity 200ms linear", at_ms(-1000));
      observe(old.get(), "opacity: 0; transition: opacity 200ms linear", T0);
    }
    Node fresh = element();
    double o;
    carried += kx_anim_get_opacity(anim, fresh.get(), &o);
    // A record left over from the old element would hold an opacity of 0, and this first style
    // would wrongly start a transition from 0 to 0.5.
    observe(fresh.get(), "opacity: 0.5; transition: opacity 200ms linear", at_ms(10));
    carried += anim->running != 0;
    carried += opacity_at(fresh.get(), 100) != -1;
  }
  EXPECT_EQ(carried, 0);

  // Nodes that outlive their animation state free cleanly.
  kx_anim *other = kx_anim_new();
  Node late = element();
  TestStyle st("opacity: 1; transition: opacity 1s");
  kx_anim_observe(other, &style_page.env, late.get(), &st.style, T0);
  EXPECT_EQ(g_hash_table_size(other->states), 1u);
  // late is freed after this, when the test ends, so freeing the state must leave nothing on the
  // node that leads back to it.
  kx_anim_free(other);
}

TEST_F(Anim, NullArgumentsDoNothing) {
  Node div = element();
  TestStyle s("opacity: 1; transition: opacity 1s");
  kx_anim_observe(NULL, &style_page.env, div.get(), &s.style, T0);
  kx_anim_observe(anim, &style_page.env, NULL, &s.style, T0);
  kx_anim_observe(anim, &style_page.env, div.get(), NULL, T0);
  EXPECT_EQ(states(), 0u);
  // An arbitrary value, which shows below that getters called with NULL do not write to their
  // output.
  double o = 7;
  kx_css_rgba c;
  EXPECT_EQ(kx_anim_get_opacity(NULL, div.get(), &o), 0);
  EXPECT_EQ(kx_anim_get_opacity(anim, NULL, &o), 0);
  EXPECT_EQ(kx_anim_get_transform(NULL, div.get()), nullptr);
  EXPECT_EQ(kx_anim_get_color(NULL, div.get(), KX_ANIM_COLOR, &c), 0);
  EXPECT_EQ(o, 7);
  kx_anim_free(NULL);
  kx_anim_state_free(NULL);
}

// ---------------------------------------------------------------------------
// Style passes
// ---------------------------------------------------------------------------

// One document restyled pass after pass, each computed style table fed to
// the animation state as the render pipeline does.
struct Restyled {
  // Owns the document and the sheet, and keeps the style table of the latest pass. Pointers from
  // by_id() are borrowed and become invalid when their node is freed.
  kx_node *doc;
  kx_stylesheet *sheet;
  GHashTable *styles = NULL;
  Restyled(const char *html, const char *css) {
    doc = kx_html_parse(html, -1);
    sheet = kx_css_stylesheet_parse(NULL, css, -1);
  }
  ~Restyled() {
    // The table goes first, since its keys are nodes of the document, which is freed last.
    if (styles)
      g_hash_table_destroy(styles);
    kx_css_stylesheet_free(sheet);
    kx_node_free(doc);
  }
  // Computes the styles anew, observes them all and then prunes with the same table, so elements
  // without a style lose their records. Pruning with the previous table would keep elements that
  // have just gone.
  void pass(kx_anim *anim, int64_t now) {
    GHashTable *next = kx_css_compute(NULL, doc, &sheet, 1);
    GHashTableIter iter;
    gpointer node, style;
    g_hash_table_iter_init(&iter, next);
    while (g_hash_table_iter_next(&iter, &node, &style))
      kx_anim_observe(anim, NULL, (kx_node *)node, (const kx_style *)style, now);
    kx_anim_prune(anim, next);
    if (styles)
      g_hash_table_destroy(styles);
    // Kept until the next pass or the destructor destroys it, so two tables exist for a short time
    // during a pass.
    styles = next;
  }
  kx_node *by_id(const char *id) { return kx_node_find_by_id(doc, id); }
};

TEST_F(Anim, TransitionsStartBetweenStyleTablesAndEndWhenValuesSettle) {
  load("@keyframes spin { from { transform: rotate(0deg) } to { transform: rotate(360deg) } }");
  Restyled page("<div id=a class=box></div><div id=b class=box></div><p id=c>text</p>"
                "<span id=d></span>",
                ".box { opacity: 1; background-color: #000;"
                "       transition: opacity 200ms linear, background-color 1s linear }"
                ".on { opacity: 0.5 } .lit { background-color: #ff0000 }"
                "#d { animation: spin 1000ms linear infinite }");
  kx_node *a = page.by_id("a"), *b = page.by_id("b"), *d = page.by_id("d");
  // Transitions are merely recorded in the first pass, but the infinite animation of d starts at
  // once, at -1000 ms.
  page.pass(anim, at_ms(-1000));
  EXPECT_EQ(states(), 3u);  // a, b and d; html, head, body and p cannot animate
  EXPECT_EQ(anim->running, 1);  // d's animation

  kx_element_set_attr(a, "class", "box on");
  kx_element_set_attr(b, "class", "box lit");
  page.pass(anim, T0);
  // The opacity of a, the background of b and the rotation of d.
  EXPECT_EQ(anim->running, 3);
  EXPECT_NEAR(opacity_at(a, 100), 0.75, 1e-9);
  EXPECT_EQ(opacity_at(b, 100), -1);
  kx_css_rgba c;
  ASSERT_EQ(kx_anim_get_color(anim, b, KX_ANIM_BACKGROUND_COLOR, &c), 1);
  EXPECT_EQ(c.r, 26);  // 255 * 0.1
  const kx_css_transform_list *t = kx_anim_get_transform(anim, d);
  ASSERT_NE(t, nullptr);
  // d has run for 1100 ms of a 1000 ms loop, so it is 0.1 into its second round: 360 * 0.1 = 36.
  EXPECT_NEAR(t->ops[0].args[0], 36, 1e-9);

  // Nothing changes in the next passes: a's transition ends and is not
  // started again; b's goes on.
  page.pass(anim, at_ms(150));
  EXPECT_EQ(opacity_at(a, 250), -1);
  page.pass(anim, at_ms(300));
  // What is left is the one-second background transition of b and the endless animation of d.
  EXPECT_EQ(anim->running, 2);
  EXPECT_EQ(opacity_at(a, 400), -1);

  // An element that leaves the document leaves the animation state.
  kx_node_free(kx_node_remove(d));
  // Freeing d already took its record and channel; this pass must not bring them back. The
  // background of b goes on running.
  page.pass(anim, at_ms(500));
  EXPECT_EQ(states(), 2u);
  EXPECT_EQ(anim->running, 1);
  kx_anim_tick(anim, at_ms(1000));
  EXPECT_EQ(anim->running, 0);
  EXPECT_EQ(active(), 0u);
}

// ---------------------------------------------------------------------------
// Debug lines
// ---------------------------------------------------------------------------

// Runs fn with standard error captured; returns what was written.
template <typename Fn>
std::string capture_stderr(Fn fn) {
  // Writes out what is already buffered, so that it does not land in the captured text.
  fflush(stderr);
  // A writable array, because mkstemp() replaces the X characters with the name it chose.
  char path[] = "/tmp/kx-anim-stderr-XXXXXX";
  int fd = mkstemp(path);
  int saved = dup(2);
  // Redirects descriptor 2 itself, so output is caught however fn writes to standard error; saved
  // keeps the real one.
  dup2(fd, 2);
  fn();
  // Must come before the descriptor is put back, or text still in the buffer would go to the real
  // standard error.
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  char *text = NULL;
  // Read by path, which starts at the beginning; fd shares its position with the redirected output
  // and stands at the end. If reading fails, text stays NULL and the result is empty.
  g_file_get_contents(path, &text, NULL, NULL);
  close(fd);
  unlink(path);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

TEST_F(Anim, DebugLinesNameTheElementAndIgnoreTheLocale) {
  kx_comma_locale comma;
  KX_NEED_COMMA_LOCALE(comma);
  // Proves that the locale is in effect: strtod() stops at the dot. The code under test has to
  // read and print numbers with a dot all the same.
  ASSERT_EQ(strtod("1.5", NULL), 1.0) << "the locale should read 1.5 as 1";
  double parsed = 0;
  EXPECT_EQ(anim_parse_opacity("0.25", &parsed), 1);
  EXPECT_EQ(parsed, 0.25);
  // Both ends are equal, so the sample is 0.5 at any time and timing plays no part. Reading "0.5"
  // by the locale would give 0.
  load("@keyframes half { from { opacity: 0.5 } to { opacity: 0.5 } }");
  Node half = element();
  observe(half.get(), "animation: half 1s", T0);
  EXPECT_DOUBLE_EQ(opacity_at(half.get(), 10), 0.5);
  load(kFadeSheet);
  Node div = element("p");
  kx_element_set_attr(div.get(), "id", "x");
  kx_element_set_attr(div.get(), "class", "a b");
  Node bare = element();
  // Set just around the captured calls and removed afterwards, so other passes print nothing.
  g_setenv("KX_ANIM_DEBUG", "1", TRUE);
  std::string out = capture_stderr([&] {
    // The first observation records the old values and prints no line.
    observe(div.get(), "opacity: 1; transition: opacity 250ms; transform: scale(1)", T0);
    observe(div.get(), "opacity: 0.5; transition: opacity 250ms, transform 1.5s; transform: scale(2)",
            T0);
    observe(bare.get(), "animation: fade 1500.4ms", T0);
  });
  g_unsetenv("KX_ANIM_DEBUG");
  // Durations come out in whole milliseconds, 1500.4 as 1500, and 1.5s would be 1000ms if it were
  // read by the locale. An element without id or class prints them empty, and the opacities keep a
  // dot with two decimals.
  EXPECT_EQ(out,
            "[anim] opacity transition <p id=x class=a b> 1.00->0.50 dur=250ms\n"
            "[anim] transform transition <p id=x class=a b> from(1 ops) to(1 ops) dur=1500ms\n"
            "[anim] keyframe animation 'fade' <div id= class=> dur=1500ms\n");
  // Halfway through the 250 ms the default easing gives about 0.75; the wide tolerance leaves the
  // exact curve to the timing tests.
  EXPECT_NEAR(opacity_at(div.get(), 125), 0.75, 0.2);
}

}  // namespace
