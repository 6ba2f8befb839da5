// Gradients, image-set(), grid track lists and template areas.
#include <gtest/gtest.h>

#include <string>

#include "style/props.h"

namespace {

// Feeds CSS text to the parsers for gradients, image-set(), track lists and template areas, and
// checks what comes back. Table tests pass the parsed value straight into text_of, which
// serialises it, frees both the string and the value, and turns a null result into "NULL", so
// refused input sits in the same table as accepted input. Tests that look at fields the text does
// not show keep the value themselves: they assert that it is not null, read it, then free it.
// Limits are checked the same way, by passing more items than fit and reading the stored counts.
std::string text_of(kx_css_value *v) {
  if (!v)
    return "NULL";
  char *s = kx_css_value_serialize(v);
  std::string out(s);
  g_free(s);
  kx_css_value_free(v);
  return out;
}

struct text_case {
  const char *input;
  const char *expected;
};

// The expected text is normalised: a linear gradient without a direction gets 180deg, a first stop
// without a position gets 0% and a last one 100%. A colour with two positions becomes two stops.
// Alpha is held as a byte, so 0.5 comes back as 128/255 = 0.501961, and a conic stop at 180deg
// prints as 180/360 = 50%. A wrong function name, a missing closing parenthesis or a single stop
// makes the whole value null.
TEST(Gradients, SerialisedForms) {
  const text_case cases[] = {
      {"linear-gradient(red, blue)", "linear-gradient(180deg, rgba(255,0,0,1) 0%, rgba(0,0,255,1) 100%)"},
      {"linear-gradient(45deg, red 10%, blue)",
       "linear-gradient(45deg, rgba(255,0,0,1) 10%, rgba(0,0,255,1) 100%)"},
      {"linear-gradient(to left, red, blue)", "linear-gradient(270deg, rgba(255,0,0,1) 0%, rgba(0,0,255,1) 100%)"},
      {"linear-gradient(to top right, red, blue)",
       "linear-gradient(0deg, rgba(255,0,0,1) 0%, rgba(0,0,255,1) 100%)"},
      {"linear-gradient(0.5turn, red, blue)", "linear-gradient(180deg, rgba(255,0,0,1) 0%, rgba(0,0,255,1) 100%)"},
      {"linear-gradient(red 10% 30%, blue)",
       "linear-gradient(180deg, rgba(255,0,0,1) 10%, rgba(255,0,0,1) 30%, rgba(0,0,255,1) 100%)"},
      // Colour functions keep their commas inside one stop.
      {"linear-gradient(rgba(0, 0, 0, 0.5), rgb(0 128 0))",
       "linear-gradient(180deg, rgba(0,0,0,0.501961) 0%, rgba(0,128,0,1) 100%)"},
      {"radial-gradient(red, blue)", "radial-gradient(circle, rgba(255,0,0,1) 0%, rgba(0,0,255,1) 100%)"},
      // A first stop with a position is a stop, not a shape.
      {"radial-gradient(red 10%, blue, green)",
       "radial-gradient(circle, rgba(255,0,0,1) 10%, rgba(0,0,255,1) 50%, rgba(0,128,0,1) 100%)"},
      {"conic-gradient(red 10%, blue)", "conic-gradient(from 0deg, rgba(255,0,0,1) 10%, rgba(0,0,255,1) 100%)"},
      {"radial-gradient(closest-side at 10% 20%, red, blue)",
       "radial-gradient(circle, rgba(255,0,0,1) 0%, rgba(0,0,255,1) 100%)"},
      // Stops written in px keep their unit.
      {"linear-gradient(red 5px, blue 20%)", "linear-gradient(180deg, rgba(255,0,0,1) 5px, rgba(0,0,255,1) 20%)"},
      {"conic-gradient(from 90deg, red, blue 180deg)",
       "conic-gradient(from 90deg, rgba(255,0,0,1) 0%, rgba(0,0,255,1) 50%)"},
      {"linear-gradient(red)", "NULL"},
      {"linear-gradient(red, blue", "NULL"},
      {"lenear-gradient(red, blue)", "NULL"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(text_of(parse_any_gradient(c.input)), c.expected) << c.input;
}

TEST(Gradients, Payload) {
  kx_css_value *v = parse_any_gradient("linear-gradient(red 5px, blue)");
  ASSERT_NE(v, nullptr);
  // A px stop keeps its raw number and sets the px flag, while other stops hold a fraction, with
  // 1.0 for 100%. Position can't be interpreted without looking at px first.
  EXPECT_EQ(v->gradient.stops[0].position, 5);
  EXPECT_EQ(v->gradient.stops[0].px, 1);
  kx_css_value_free(v);

  v = parse_any_gradient("repeating-linear-gradient(red, blue 10px)");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->gradient.repeating, 1);
  kx_css_value_free(v);

  // Seven colours go in and six stops are kept. The sixth, indigo, ends at 1.0, so default
  // positions are spread over the stops that were kept and not over those that were written.
  v = parse_any_gradient("linear-gradient(red, orange, yellow, green, blue, indigo, violet)");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->gradient.stop_count, 6);
  EXPECT_DOUBLE_EQ(v->gradient.stops[5].position, 1.0);
  kx_css_value_free(v);

  // The centre is stored as fractions, so left top is 0, 0. centre_given tells a written centre
  // from the default of 0.5, which the number alone could not do.
  v = parse_any_gradient("radial-gradient(circle at left top, red, blue)");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->gradient.cx, 0);
  EXPECT_EQ(v->gradient.cy, 0);
  EXPECT_EQ(v->gradient.centre_given, 1);
  kx_css_value_free(v);

  v = parse_any_gradient("radial-gradient(red, blue)");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->gradient.cx, 0.5);
  EXPECT_EQ(v->gradient.centre_given, 0);
  kx_css_value_free(v);
}

TEST(ImageSet, PicksTheCandidateNearestOneX) {
  const struct {
    const char *input;
    const char *url;
  } cases[] = {
      {"image-set(url(a.png) 1x, url(b.png) 2x)", "a.png"},
      {"image-set(url(b.png) 2x, url(c.png) 0.5x)", "c.png"},
      {"image-set(url(d.png) 0.5x, url(e.png) 1.5x)", "d.png"},
      {"-webkit-image-set(url('q.png') 2x)", "q.png"},
      {"image-set('a.png' 1x)", NULL},
      {"image-set(url(\"unclosed.png 1x)", NULL},
      {"url(a.png)", NULL},
  };
  for (const auto &c : cases) {
    char *url = pick_image_set_url(c.input);
    if (c.url)
      EXPECT_STREQ(url, c.url) << c.input;
    else
      EXPECT_EQ(url, nullptr) << c.input;
    // g_free accepts NULL, so the refused cases need no branch of their own here.
    g_free(url);
  }
}

// Line names are dropped, keywords come out in lower case and 2em becomes 32px, at 16px per em.
// The text of minmax() shows just its maximum, which is why the minimum is checked through the
// fields in the next test. A repeat count of 0 refuses the list.
TEST(Tracks, SerialisedForms) {
  const text_case cases[] = {
      {"repeat(3, 1fr 2fr)", "1fr 2fr 1fr 2fr 1fr 2fr"},
      {"100px [main] 1fr 2em", "100px 1fr 32px"},
      {"minmax(100px, 1fr) auto 25%", "1fr auto 25%"},
      {"min-content MAX-CONTENT auto", "min-content max-content auto"},
      {"subgrid [a] [b]", "subgrid"},
      {"repeat(0, 1fr)", "NULL"},
      {"fit-content(10px)", "NULL"},
      {"", "NULL"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(text_of(parse_tracks(c.input)), c.expected) << c.input;
}

TEST(Tracks, AutoRepeatAndLimits) {
  kx_css_value *v = parse_tracks("repeat(auto-fill, minmax(100px, 1fr))");
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(v->tracks.count, 1);
  EXPECT_EQ(v->tracks.tracks[0].size_kind, KX_TRACK_FR);
  EXPECT_EQ(v->tracks.tracks[0].min_kind, KX_TRACK_PX);
  EXPECT_EQ(v->tracks.tracks[0].min, 100);
  EXPECT_EQ(v->tracks.tracks[0].minmax, 1);
  // repeat_kind is 2 for auto-fill and 1 for auto-fit. The pattern is stored once, and
  // repeat_first and repeat_count mark which tracks belong to it.
  EXPECT_EQ(v->tracks.repeat_kind, 2);
  EXPECT_EQ(v->tracks.repeat_first, 0);
  EXPECT_EQ(v->tracks.repeat_count, 1);
  kx_css_value_free(v);

  // The second automatic repeat adds nothing: 10px plus the two auto-fit tracks makes 3, and the
  // range stays at index 1, length 2.
  v = parse_tracks("10px repeat(auto-fit, 1fr 2fr) repeat(auto-fill, 5px)");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->tracks.count, 3);
  EXPECT_EQ(v->tracks.repeat_kind, 1);
  EXPECT_EQ(v->tracks.repeat_first, 1);
  EXPECT_EQ(v->tracks.repeat_count, 2);
  kx_css_value_free(v);

  std::string many;
  for (int i = 0; i < 30; i++)
    many += "1px ";
  v = parse_tracks(many.c_str());
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->tracks.count, KX_CSS_MAX_TRACKS);
  kx_css_value_free(v);

  // The count must be cut to the track limit while expanding; writing out a thousand million
  // tracks first would exhaust time or memory.
  v = parse_tracks("repeat(1000000000, 1px)");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->tracks.count, KX_CSS_MAX_TRACKS);
  kx_css_value_free(v);
}

TEST(Areas, SerialisedForms) {
  const text_case cases[] = {
      {"'a a b' 'a a c'", "\"a a b\" \"a a c\""},
      {"\"a b\" \".  .\"", "\"a b\" \". .\""},
      {"'Head' 'main'", "\"head\" \"main\""},
      {"'a b' 'a'", "NULL"},
      {"'a' b", "NULL"},
      {"''", "NULL"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(text_of(parse_areas(c.input)), c.expected) << c.input;
}

TEST(Areas, Rectangles) {
  const struct {
    const char *input;
    int count;
    // Indices start at 0 and both ends are inclusive. Areas are listed in the order their first
    // cell is met, row by row, and "." cells make none. In 'a b' 'a a' the name a is no rectangle:
    // column 0 over both rows is one area, and the left-over cell at row 1, column 1 becomes a
    // third.
    int area[4][4];  // row first, row last, column first, column last
  } cases[] = {
      {"'a a b' 'a a c'", 3, {{0, 1, 0, 1}, {0, 0, 2, 2}, {1, 1, 2, 2}}},
      {"'. a' 'b a'", 2, {{0, 1, 1, 1}, {1, 1, 0, 0}}},
      {"'a b' 'a a'", 3, {{0, 1, 0, 0}, {0, 0, 1, 1}, {1, 1, 1, 1}}},
  };
  for (const auto &c : cases) {
    kx_css_value *v = parse_areas(c.input);
    ASSERT_NE(v, nullptr) << c.input;
    // Asserting the count first keeps the loop below from reading entries that were not filled in.
    ASSERT_EQ(v->areas.count, c.count) << c.input;
    for (int i = 0; i < c.count; i++) {
      const kx_css_area &a = v->areas.areas[i];
      EXPECT_EQ(a.row_first, c.area[i][0]) << c.input << " area " << i;
      EXPECT_EQ(a.row_last, c.area[i][1]) << c.input << " area " << i;
      EXPECT_EQ(a.col_first, c.area[i][2]) << c.input << " area " << i;
      EXPECT_EQ(a.col_last, c.area[i][3]) << c.input << " area " << i;
    }
    kx_css_value_free(v);
  }
}

TEST(Areas, LimitsAreIgnoredNotRefused) {
  // Builds 30 rows of 30 different names, so no two cells can share an area. Rows and columns are
  // cut to 24, and the 576 names still inside then exceed or meet the area limit, which caps the
  // list without refusing the value.
  std::string text;
  for (int r = 0; r < 30; r++) {
    text += "'";
    for (int c = 0; c < 30; c++)
      text += "n" + std::to_string(r) + "_" + std::to_string(c) + " ";
    text += "' ";
  }
  kx_css_value *v = parse_areas(text.c_str());
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->areas.rows, 24);
  EXPECT_EQ(v->areas.cols, 24);
  EXPECT_EQ(v->areas.count, KX_CSS_MAX_AREAS);
  kx_css_value_free(v);
}

}  // namespace
