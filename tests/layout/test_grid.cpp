// Grid layout: line placement values, auto repeats, track sizing, and
// laid-out grids (auto placement, growth past 24 rows, alignment, template
// areas, subgrids).
#include <gtest/gtest.h>
#include <locale.h>
#include <string.h>

#include <string>
#include <vector>

#include "laid_out_page.h"

namespace {

// ---------------------------------------------------------------------------
// Placement values
// ---------------------------------------------------------------------------

// The two sides of a placement read from one grid-column value and
// resolved against three explicit columns.
struct pos_case {
  const char *text;  // keyword text, NULL for no value
  // 1 when at least one side names a line, so the position is fixed; 0 when the value gives just a
  // span or nothing usable, and the item is left to auto placement.
  int result;
  int32_t first, span;
};

TEST(GridLines, ReadAndResolved) {
  // A span on the start side counts back from the end line: "span 2 / 4" ends at index 3 and
  // begins at 3 - 2 = 1. When both sides are spans, the end one is ignored, so "span 2 / span 3"
  // gives 2. In "1,5 / 3" reading stops at the comma, which leaves 1 / 3: first 0, span 2.
  const pos_case cases[] = {
      {"2 / 4", 1, 1, 2},
      {"2/4", 1, 1, 2},
      {"span 3", 0, 0, 3},
      {"1 / -1", 1, 0, 3},
      {"-1", 1, 3, 1},
      {"-5 / 1", 1, -1, 1},
      {"3", 1, 2, 1},
      {"0", 0, 0, 1},
      {"-2", 1, 2, 1},
      {"30", 1, 29, 1},
      {"500", 1, KX_GRID_MAX_LINE - 1, 1},
      {"2 / span 2", 1, 1, 2},
      {"span 2 / 4", 1, 1, 2},
      {"span 2 / span 3", 0, 0, 2},
      {"auto / span 4", 0, 0, 4},
      {"4 / 2", 1, 1, 2},
      {"3 / 3", 1, 2, 1},
      {"span 400", 0, 0, KX_GRID_MAX_LINE},
      {"span x", 0, 0, 1},
      {"span", 0, 0, 1},
      {"auto", 0, 0, 1},
      {"auto / 3", 1, 1, 1},
      {"name / 3", 1, 1, 1},
      {"99999999999999999999 / 1", 1, 0, KX_GRID_MAX_LINE - 1},
      // Only ASCII digits count, whatever the locale: no grouping, no
      // fraction, no other scripts.
      {"1,5 / 3", 1, 0, 2},
      {"2.9", 1, 1, 1},
      {"\xd9\xa3", 0, 0, 1},
      {" +2 / 3", 1, 1, 1},
      {NULL, 0, 0, 1},
  };
  // Counts the locales other than C that could be set. If it stays 0, the test reports itself as
  // skipped, because digit reading was not tried under a comma locale.
  int comma_locales = 0;
  for (const char *locale : {"C", "de_DE.UTF-8", "fr_FR.UTF-8"}) {
    // The string setlocale returns may be overwritten by the next setlocale call, so it is copied
    // before the locale changes.
    char *saved = g_strdup(setlocale(LC_ALL, NULL));
    // A failed setlocale leaves the current locale as it was, so this path has nothing to restore
    // and just frees the copy.
    if (!setlocale(LC_ALL, locale)) {
      g_free(saved);
      continue;  // not installed on this system
    }
    if (strcmp(locale, "C") != 0) comma_locales++;
    for (const pos_case &c : cases) {
      // The "(none)" text stands in for NULL, which must not be appended to a std::string.
      SCOPED_TRACE(std::string(locale) + " " + (c.text ? c.text : "(none)"));
      // Zeroed memory leaves every property slot NULL, which stands for a property that is not
      // set.
      kx_style *style = (kx_style *)g_malloc0(sizeof(kx_style));
      if (c.text) style->values[KX_PROP_GRID_COLUMN] = kx_css_value_new_text(KX_CSS_KEYWORD, c.text, -1);
      kx_grid_line s, e;
      // The second argument picks the axis: 0 reads the column properties, 1 the row properties.
      grid_item_lines(style, 0, &s, &e);
      // No case expects -7, so a result that was never written fails the checks below instead of
      // passing by chance.
      int32_t first = -7, span = -7;
      EXPECT_EQ(grid_resolve_lines(s, e, 3, &first, &span), c.result);
      EXPECT_EQ(first, c.first);
      EXPECT_EQ(span, c.span);
      kx_css_value_free(style->values[KX_PROP_GRID_COLUMN]);
      g_free(style);
    }
    // The locale belongs to the whole process, so it is put back before the next round and before
    // other tests run.
    setlocale(LC_ALL, saved);
    g_free(saved);
  }
  // Other kinds are not placements.
  kx_style *style = (kx_style *)g_malloc0(sizeof(kx_style));
  style->values[KX_PROP_GRID_COLUMN] = kx_css_value_new_length(3, KX_UNIT_NUMBER);
  kx_grid_line s, e;
  grid_item_lines(style, 0, &s, &e);
  EXPECT_EQ(s.kind, KX_GRID_LINE_AUTO);
  EXPECT_EQ(e.kind, KX_GRID_LINE_AUTO);
  kx_css_value_free(style->values[KX_PROP_GRID_COLUMN]);
  g_free(style);
  // Comes last so that the checks made under the C locale have already reported their failures.
  if (!comma_locales)
    GTEST_SKIP() << "only the C locale was checked: neither de_DE.UTF-8 nor fr_FR.UTF-8 is "
                    "installed (run scripts/setup)";
}

// A style of its own with the given keyword slots.
struct pos_style {
  // Owned by this object together with the values in its slots. The destructor frees both, so
  // objects are used in place and not copied.
  kx_style *style;
  // Each pair is a property index and its keyword text. Name a property once per list, since a
  // second entry would replace the pointer to the first value.
  explicit pos_style(std::vector<std::pair<int32_t, const char *>> slots) {
    style = (kx_style *)g_malloc0(sizeof(kx_style));
    for (auto &s : slots)
      style->values[s.first] = kx_css_value_new_text(KX_CSS_KEYWORD, s.second, -1);
  }
  ~pos_style() {
    // Goes over all slots, set or not, and must run before the style is freed because the value
    // pointers are stored inside it.
    for (int i = 0; i < KX_PROP_COUNT; i++) kx_css_value_free(style->values[i]);
    g_free(style);
  }
};

// Checks which properties supply the two sides when several are set. A shorthand that is present
// is used alone: with "span 2" in it, a start longhand of 3 is not used to fill in a position, and
// the result stays 0.
TEST(GridLines, ShorthandThenAreaThenLonghands) {
  struct longhand_case {
    const char *name;
    // Passed on as the axis: 0 for columns, 1 for rows.
    int rows;
    int result;
    int32_t first, span;
    std::vector<std::pair<int32_t, const char *>> slots;
  };
  const int32_t C = KX_PROP_GRID_COLUMN, CS = KX_PROP_GRID_COLUMN_START,
                CE = KX_PROP_GRID_COLUMN_END, A = KX_PROP_GRID_AREA, R = KX_PROP_GRID_ROW;
  const longhand_case cases[] = {
      {"shorthand wins", 0, 1, 1, 1, {{C, "2 / 3"}, {CS, "5"}, {A, "1 / 1 / 2 / 2"}}},
      {"start and end lines", 0, 1, 1, 3, {{CS, "2"}, {CE, "5"}}},
      {"end before start is swapped", 0, 1, 1, 2, {{CS, "4"}, {CE, "2"}}},
      {"shorthand span, longhand start left unread", 0, 0, 0, 2, {{C, "span 2"}, {CS, "3"}}},
      {"end span without a start", 0, 0, 0, 4, {{CE, "span 4"}}},
      {"start span before an end line", 0, 1, 2, 2, {{CS, "span 2"}, {CE, "5"}}},
      {"start span alone", 0, 0, 0, 2, {{CS, "span 2"}}},
      {"grid-area columns", 0, 1, 1, 2, {{A, "1 / 2 / 3 / 4"}}},
      {"grid-area rows", 1, 1, 0, 2, {{A, "1 / 2 / 3 / 4"}}},
      {"grid-area row start only", 1, 1, 1, 1, {{A, "2"}}},
      {"grid-area name", 0, 0, 0, 1, {{A, "main"}}},
      {"the row shorthand for rows", 1, 1, 2, 1, {{R, "-2"}, {C, "1"}}},
      {"nothing", 0, 0, 0, 1, {}},
  };
  for (const longhand_case &c : cases) {
    SCOPED_TRACE(c.name);
    pos_style s(c.slots);
    kx_grid_line a, b;
    grid_item_lines(s.style, c.rows, &a, &b);
    int32_t first = -7, span = -7;
    EXPECT_EQ(grid_resolve_lines(a, b, 3, &first, &span), c.result);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(span, c.span);
  }
  kx_grid_line a, b;
  // An item without a style must read as auto on both sides.
  grid_item_lines(NULL, 1, &a, &b);
  EXPECT_EQ(a.kind, KX_GRID_LINE_AUTO);
  EXPECT_EQ(b.kind, KX_GRID_LINE_AUTO);
}

// ---------------------------------------------------------------------------
// Tracks
// ---------------------------------------------------------------------------

kx_css_track px(double v) { return {KX_TRACK_PX, v, 0, 0, 0}; }
// The value is in percent, not a fraction: pct(25) of 400 is 100.
kx_css_track pct(double v) { return {KX_TRACK_PCT, v, 0, 0, 0}; }
kx_css_track fr(double v) { return {KX_TRACK_FR, v, 0, 0, 0}; }
kx_css_track autot() { return {KX_TRACK_AUTO, 0, 0, 0, 0}; }
// Takes the maximum first, the reverse of the CSS order: minmax(150px, 1fr) is written
// minmax(fr(1), KX_TRACK_PX, 150). The maximum is a copy of the given track, to which the minimum
// is added.
kx_css_track minmax(kx_css_track max, int32_t min_kind, double min) {
  max.min_kind = min_kind;
  max.min = min;
  // Marks the track as a minmax() one; the plain builders above leave this at 0.
  max.minmax = 1;
  return max;
}

// A repeat_kind other than 0 marks an auto repeat. The list holds the repeated tracks once: they
// start at index first and there are count of them, with fixed tracks allowed on both sides.
kx_css_track_list list_of(std::vector<kx_css_track> tracks, int32_t repeat_kind = 0,
                          int32_t first = 0, int32_t count = 0) {
  kx_css_track_list l = {};
  l.count = (int32_t)tracks.size();
  for (size_t i = 0; i < tracks.size(); i++) l.tracks[i] = tracks[i];
  l.repeat_kind = repeat_kind;
  l.repeat_first = first;
  l.repeat_count = count;
  return l;
}

// The number of repetitions is the most that fit with their gaps, but at least one, and the whole
// list may not pass 24 tracks. A minmax() track with a flexible maximum is counted at its minimum,
// as fr has no width of its own yet.
TEST(ExpandAutoRepeat, Counts) {
  struct repeat_case {
    const char *name;
    kx_css_track_list in;
    double available, gap;
    // Tracks in the whole expanded list, including the fixed ones, not the number of repetitions.
    int32_t count;
  };
  // Four 100 px tracks with three gaps of 10 take 430 of 450, and a fifth would need 540. With one
  // fixed track and a repeated pair, 11 repetitions give 1 + 22 = 23 tracks; a twelfth would give
  // 25, and half a pair is not added.
  const repeat_case cases[] = {
      {"no repeat is copied", list_of({px(10), fr(1)}), 500, 0, 2},
      {"100 px in 450 with gap 10: 4", list_of({px(100)}, 2, 0, 1), 450, 10, 4},
      {"minmax(150px, 1fr) in 500: 3", list_of({minmax(fr(1), KX_TRACK_PX, 150)}, 1, 0, 1), 500, 0,
       3},
      {"minmax with a percent minimum", list_of({minmax(fr(1), KX_TRACK_PCT, 25)}, 2, 0, 1), 400, 0,
       4},
      {"nothing fits: one repetition", list_of({px(300)}, 2, 0, 1), 100, 0, 1},
      {"auto tracks claim 1 px each, capped at 24", list_of({autot()}, 2, 0, 1), 1000, 0, 24},
      {"26 requested around two fixed tracks stops at 24",
       list_of({px(50), px(10), px(50)}, 2, 1, 1), 1000, 0, 24},
      {"zero-width repeated track", list_of({px(0)}, 2, 0, 1), 100, 0, 24},
      {"two repeated tracks keep whole repetitions", list_of({px(5), px(10), px(10)}, 2, 1, 2),
       1000, 0, 23},
  };
  for (const repeat_case &c : cases) {
    SCOPED_TRACE(c.name);
    kx_css_track_list out;
    expand_auto_repeat(&out, &c.in, c.available, c.gap);
    EXPECT_EQ(out.count, c.count);
    // The result is a plain list, with no repeat left to expand.
    EXPECT_EQ(out.repeat_kind, 0);
  }
  // The tracks before and after the repeat keep their places.
  kx_css_track_list in = list_of({px(7), px(100), px(9)}, 2, 1, 1), out;
  // The fixed tracks take 7 + 9 = 16 of 330. The remaining 314 hold three 100 px tracks, so the
  // list becomes 7, 100, 100, 100, 9.
  expand_auto_repeat(&out, &in, 330, 0);
  // Stops the test on a wrong count, because the lines below read tracks by index.
  ASSERT_EQ(out.count, 5);
  EXPECT_EQ(out.tracks[0].size, 7);
  EXPECT_EQ(out.tracks[1].size, 100);
  EXPECT_EQ(out.tracks[3].size, 100);
  EXPECT_EQ(out.tracks[4].size, 9);
}

// Fixed and percentage tracks take their size first. Then fr tracks share what is left by their
// factors, or, when there are none, auto tracks share it equally.
TEST(ResolveTrackSizes, Table) {
  struct size_case {
    const char *name;
    kx_css_track_list list;
    // One content width per track, in track order.
    std::vector<double> content;  // empty: none
    double available;
    std::vector<double> sizes;
  };
  // In the auto case the content and the fixed track use 60 + 100 + 20 of 400, so each auto track
  // gains 110. In the overfull case 500 px must fit in 400, and just the minmax track has room to
  // give up 100. Raising an fr track to its minimum of 250 does not shrink the other one, which
  // keeps its 150.
  const size_case cases[] = {
      {"100 px, 1 fr, 2 fr in 700", list_of({px(100), fr(1), fr(2)}), {}, 700, {100, 200, 400}},
      {"percent of the available width", list_of({pct(25), fr(1)}), {}, 400, {100, 300}},
      {"auto tracks share the leftover on top of their content",
       list_of({autot(), px(100), autot()}),
       {60, 0, 20},
       400,
       {170, 100, 130}},
      {"with fr tracks autos keep their content",
       list_of({autot(), fr(1)}),
       {50, 0},
       300,
       {50, 250}},
      {"overfull fixed tracks shrink into their minmax room",
       list_of({minmax(px(300), KX_TRACK_PX, 100), px(200)}),
       {},
       400,
       {200, 200}},
      {"fr tracks with minmax are raised to their minimum",
       list_of({minmax(fr(1), KX_TRACK_PX, 250), fr(1)}),
       {},
       300,
       {250, 150}},
      {"negative fr and sizes become 0", list_of({fr(-1), px(-20), fr(1)}), {}, 100, {0, 0, 120}},
  };
  for (const size_case &c : cases) {
    SCOPED_TRACE(c.name);
    double out[KX_CSS_MAX_TRACKS];
    resolve_track_sizes(&c.list, c.content.empty() ? NULL : c.content.data(), out, c.available);
    for (size_t i = 0; i < c.sizes.size(); i++) EXPECT_NEAR(out[i], c.sizes[i], 0.01) << i;
  }
}

// Sized by the narrowest width its items can take without overflowing.
kx_css_track minc() { return {KX_TRACK_MIN_CONTENT, 0, 0, 0, 0}; }
kx_css_track maxc() { return {KX_TRACK_MAX_CONTENT, 0, 0, 0, 0}; }

// Content-sized tracks: min-content and max-content as whole tracks and as
// either side of minmax(), with items in one track and spanning two.
TEST(GridSizeTracks, ContentSizedTracks) {
  struct size_case {
    const char *name;
    std::vector<kx_css_track> tracks;
    // Each item is its first track, the number of tracks it spans, its min-content width and its
    // max-content width.
    std::vector<kx_grid_span> items;
    // -1 stands for no definite space to fill.
    double available;
    std::vector<double> sizes;
  };
  const kx_grid_span wide = {0, 1, 50, 200};  // min-content 50, max-content 200
  // In the spanning case the min-content of 100 is split into 50 and 50, and the other 200 of the
  // max-content go to the max-content track alone: 50 and 250. A minmax() track starts at its
  // minimum and grows toward its maximum, so 50 to 200 with 120 available ends at 120. A minimum
  // above the maximum wins.
  const size_case cases[] = {
      {"min-content takes the item's min-content", {minc(), fr(1)}, {wide}, 500, {50, 450}},
      {"max-content takes its max-content", {maxc(), fr(1)}, {wide}, 500, {200, 300}},
      {"auto stretches, min-content does not",
       {minc(), autot()},
       {wide, {1, 1, 10, 20}},
       500,
       {50, 450}},
      {"minmax(min-content, max-content) grows into free space",
       {minmax(maxc(), KX_TRACK_MIN_CONTENT, 0)},
       {wide},
       120,
       {120}},
      {"minmax(min-content, max-content) stops at max-content",
       {minmax(maxc(), KX_TRACK_MIN_CONTENT, 0)},
       {wide},
       500,
       {200}},
      {"minmax(max-content, 100px) keeps max-content", {minmax(px(100), KX_TRACK_MAX_CONTENT, 0)},
       {wide}, 500, {200}},
      {"minmax(10px, min-content) grows to min-content only",
       {minmax(minc(), KX_TRACK_PX, 10)},
       {wide},
       500,
       {50}},
      {"a span gives min-content to both, the rest of max-content to max-content",
       {minc(), maxc()},
       {{0, 2, 100, 300}},
       -1,
       {50, 250}},
      {"without space max-content tracks take max-content", {minc(), maxc()}, {wide, {1, 1, 30, 70}},
       -1, {50, 70}},
  };
  for (const size_case &c : cases) {
    SCOPED_TRACE(c.name);
    // Filled with -1, which no case expects, so a track that was not written shows up as a
    // failure.
    std::vector<double> out(c.tracks.size(), -1);
    grid_size_tracks(c.tracks.data(), (int32_t)c.tracks.size(), c.items.data(), c.items.size(),
                     c.available, c.available, 1, out.data());
    for (size_t i = 0; i < c.sizes.size(); i++) EXPECT_NEAR(out[i], c.sizes[i], 0.01) << i;
  }
}

// ---------------------------------------------------------------------------
// Laid-out grids
// ---------------------------------------------------------------------------

std::string page(const std::string &body) {
  // Without a body margin, the grid's top left corner is at 0, 0 and the expected positions can be
  // read as offsets within the grid.
  return "<!DOCTYPE html><style>html,body{margin:0;font:16px sans-serif}</style><body>" + body +
         "</body>";
}

// Items are empty divs with ids i0, i1 and so on, so their size comes from the style and the grid
// alone. Styles are placed in double-quoted attributes and must not contain double quotes.
std::string grid(const char *style, const std::vector<std::string> &items) {
  std::string s = std::string("<div id=g style=\"display:grid;") + style + "\">";
  for (size_t i = 0; i < items.size(); i++)
    s += "<div id=i" + std::to_string(i) + " style=\"" + items[i] + "\"></div>";
  return s + "</div>";
}

// Builds the same ids as grid(). Callers use c_str() of the temporary within one expression, which
// keeps the text alive for the lookup.
std::string id(size_t i) {
  std::string s = "i";
  return s += std::to_string(i);
}

struct cell_case {
  const char *name;
  const char *container;
  std::vector<std::string> items;
  // One entry per item, in item order, since the loops index it by item number.
  std::vector<std::pair<double, double>> at;  // border-box left, top
};

TEST(GridLines, Placement) {
  // With 100 px columns and 10 px rows, a position reads directly as a cell: left 200, top 10 is
  // column 3, row 2.
  const char *three = "grid-template-columns:100px 100px 100px;grid-auto-rows:10px;width:300px";
  // In the row-locked case the third item takes column 1 of row 1 first, the auto item then gets
  // column 2, and the one fixed to column 1 has to go to row 2. With one explicit row, row lines
  // -3 and -4 lie one and two rows above it. The auto sizes end with 20px next to the explicit
  // row, giving tops of 0, 10 and 30.
  const cell_case cases[] = {
      {"auto items fill row by row",
       three,
       {"", "", "", "", ""},
       {{0, 0}, {100, 0}, {200, 0}, {0, 10}, {100, 10}}},
      {"items definite in both axes go first; a definite column moves the cursor there",
       three,
       {"grid-column:3;grid-row:2", "", "grid-column:2 / 4"},
       {{200, 10}, {0, 0}, {100, 0}}},
      {"a definite column before the cursor starts the next row",
       three,
       {"", "", "grid-column:1"},
       {{0, 0}, {100, 0}, {0, 10}}},
      {"items locked to a row are placed before the auto ones",
       three,
       {"", "grid-column:1", "grid-row:1"},
       {{100, 0}, {0, 10}, {0, 0}}},
      {"a span that does not fit after the cursor starts the next row",
       three,
       {"", "", "grid-column:span 2"},
       {{0, 0}, {100, 0}, {0, 10}}},
      {"1 / -1 spans the explicit columns",
       three,
       {"grid-column:1 / -1", ""},
       {{0, 0}, {0, 10}}},
      {"a line past the explicit columns adds implicit ones",
       three,
       {"grid-column:5", ""},
       {{300, 0}, {0, 10}}},
      {"a negative line before the explicit columns adds a column before them",
       "grid-template-columns:100px 100px 100px;grid-auto-columns:50px;grid-auto-rows:10px;"
       "width:400px",
       {"grid-column:-5", "", "grid-column:-2"},
       {{0, 0}, {50, 0}, {250, 0}}},
      {"implicit rows before the explicit ones",
       "grid-template-columns:100px;grid-template-rows:30px;grid-auto-rows:10px 20px;width:100px",
       {"grid-row:-3", "grid-row:-4", ""},
       {{0, 10}, {0, 0}, {0, 30}}},
      {"justify-content center over free columns",
       "grid-template-columns:50px 50px;width:300px;justify-content:center",
       {"", ""},
       {{100, 0}, {150, 0}}},
  };
  for (const cell_case &c : cases) {
    SCOPED_TRACE(c.name);
    laid_out_page p(page(grid(c.container, c.items)).c_str());
    for (size_t i = 0; i < c.items.size(); i++) {
      kx_box *b = p.box(id(i).c_str());
      // A missing box ends the test here, before its position is read.
      ASSERT_TRUE(b);
      EXPECT_NEAR(border_left(b), c.at[i].first, 0.01) << "item " << i;
      EXPECT_NEAR(border_top(b), c.at[i].second, 0.01) << "item " << i;
    }
  }
}

TEST(GridLines, RowsAndAlignment) {
  // The spanning 60 px item exceeds its two 5 px rows by 50, so each grows by 25 and the second
  // starts at 30. In the 1fr 1fr case the 250 px item sets a minimum for its column: an even split
  // would give 150 each, but the second column is left with 50. A given width is kept under
  // justify-self:stretch, so that item sits at the start of its area.
  const cell_case cases[] = {
      {"a 50 px row keeps its size under a 120 px item",
       "grid-template-columns:1fr;grid-template-rows:50px 20px",
       {"height:120px", "height:5px"},
       {{0, 0}, {0, 50}}},
      {"an auto row grows to its 120 px item",
       "grid-template-columns:1fr;grid-template-rows:auto 20px",
       {"height:120px", "height:5px"},
       {{0, 0}, {0, 120}}},
      {"a spanning item shares its excess over its auto rows",
       "grid-template-columns:1fr 1fr",
       {"grid-row:span 2;height:60px", "height:5px", "height:5px"},
       {{0, 0}, {400, 0}, {400, 30}}},
      {"align-content center shifts two 100 px rows down 100",
       "grid-template-columns:1fr;height:400px;align-content:center",
       {"height:100px", "height:100px"},
       {{0, 100}, {0, 200}}},
      {"align-content space-between",
       "grid-template-columns:1fr;height:300px;align-content:space-between",
       {"height:50px", "height:50px"},
       {{0, 0}, {0, 250}}},
      {"justify-items center centres a narrower item in its span",
       "grid-template-columns:200px 200px;justify-items:center",
       {"width:50px", "width:50px;justify-self:end", "width:50px;justify-self:stretch"},
       {{75, 0}, {350, 0}, {0, 0}}},
      {"align-self within a taller row",
       "grid-template-columns:1fr 1fr 1fr;grid-template-rows:100px;align-items:end",
       {"height:20px", "height:20px;align-self:center", "height:20px;align-self:start"},
       {{0, 80}, {266.67, 40}, {533.33, 0}}},
      {"1fr 1fr at 300 px: a 250 px first item leaves the second column 50",
       "grid-template-columns:1fr 1fr;width:300px",
       {"width:250px;height:5px", "height:5px", "height:5px", "height:5px;justify-self:end;"
        "width:10px"},
       {{0, 0}, {250, 0}, {0, 5}, {290, 5}}},
  };
  for (const cell_case &c : cases) {
    SCOPED_TRACE(c.name);
    laid_out_page p(page(grid(c.container, c.items)).c_str());
    for (size_t i = 0; i < c.items.size(); i++) {
      kx_box *b = p.box(id(i).c_str());
      EXPECT_NEAR(border_left(b), c.at[i].first, 0.01) << "item " << i;
      EXPECT_NEAR(border_top(b), c.at[i].second, 0.01) << "item " << i;
    }
  }
  // Stretch raises an auto-height block to its area; a given height stays.
  laid_out_page p(
      page(grid("grid-template-columns:1fr 1fr;grid-template-rows:80px", {"", "height:10px"}))
          .c_str());
  EXPECT_NEAR(p.box("i0")->h, 80, 0.01);
  EXPECT_NEAR(p.box("i1")->h, 10, 0.01);
}

// A stretched item taller than an area of fixed rows is made as short as
// the area (its content overflows); rows that size to their content grow
// instead, and an item that is not stretched or has a min-height keeps its
// height.
TEST(GridLines, StretchedItemsFitFixedRows) {
  // The rows text goes straight into the style, so it may close the track list and add a
  // declaration, as "25%;height:80px" does to give the percentage a definite height: 20 px.
  struct {
    const char *name, *rows, *item;
    // row_h is the total height of the item's rows, item_h that of the item itself. They differ
    // where the item overflows: aligned to the start it stays 40 px tall in a 20 px row.
    double row_h, item_h;
  } cases[] = {
      {"a fixed row", "20px", "", 20, 20},
      {"two fixed rows", "20px 15px", "grid-row:span 2", 35, 35},
      {"a percentage of a definite height", "25%;height:80px", "", 20, 20},
      {"a fixed minimum", "minmax(20px,auto)", "", 40, 40},
      {"an auto row", "auto", "", 40, 40},
      {"a flexible row", "1fr", "", 40, 40},
      {"aligned to the start", "20px", "align-self:start", 20, 40},
      {"a min-height", "20px", "min-height:30px", 20, 40},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The inner 40 px block gives each item a content height larger than the fixed rows it is
    // tried in.
    std::string html = std::string("<style>body{margin:0}</style><div id=g style='display:grid;"
                                   "grid-template-columns:100px;grid-template-rows:") +
                       c.rows + "'><div id=i style='" + c.item +
                       "'><div style='height:40px'></div></div><div id=n>n</div></div>";
    laid_out_page p(html);
    kx_box *i = p.box("i");
    EXPECT_NEAR(i->h, c.item_h, 0.01);
    // The next item starts below the item's rows.
    kx_box *n = p.box("n");
    EXPECT_NEAR(border_top(n), c.row_h, 0.01);
  }
}

// min-content and max-content columns from the items' text: two 40 px
// inline blocks break apart or stay on one line.
TEST(GridLines, ContentSizedColumns) {
  // The space between the blocks allows a line break, so min-content is one block (40) and
  // max-content is both blocks plus that space.
  const char *pair =
      "<span style=\"display:inline-block;width:40px;height:5px\"></span> "
      "<span style=\"display:inline-block;width:40px;height:5px\"></span>";
  std::string body = std::string("<div style=\"display:grid;width:600px;grid-template-columns:"
                                 "min-content max-content 1fr\"><div id=a>") +
                     pair + "</div><div id=b>" + pair + "</div><div id=c></div></div>";
  laid_out_page p(page(body).c_str());
  kx_box *a = p.box("a"), *b = p.box("b"), *c = p.box("c");
  EXPECT_NEAR(a->w, 40, 0.01);
  // The width of the space depends on the font, so the column is checked against a range rather
  // than one number.
  EXPECT_GT(b->w, 80);
  EXPECT_LT(b->w, 100);
  EXPECT_NEAR(border_left(c), a->w + b->w, 0.01);
  // The 1fr column takes what the two content-sized columns leave of the 600 px.
  EXPECT_NEAR(c->w, 600 - a->w - b->w, 0.01);
}

// Auto placement never piles items into one row: past 24 rows the grid
// grows, and up to 24 rows nothing changes.
TEST(GridLines, AutoPlacementGrowsPastTwentyFourRows) {
  // 24 is the last count that fits without growth, 25 the first past it, and 60 goes well beyond.
  for (int n : {24, 25, 60}) {
    SCOPED_TRACE(n);
    std::vector<std::string> items(n, "height:10px");
    laid_out_page p(page(grid("grid-template-columns:100px", items)).c_str());
    for (int i = 0; i < n; i++) EXPECT_NEAR(border_top(p.box(id(i).c_str())), 10.0 * i, 0.01) << i;
    EXPECT_NEAR(p.box("g")->h, 10.0 * n, 0.01);
  }
  // Spanning auto items and a definite row past the explicit lines (placed
  // first, below the rows the auto items take).
  std::vector<std::string> items(30, "grid-row:span 2;height:20px");
  // Its index is 30, after the spanning items 0 to 29. Row 31 lies just below them: 15 pairs of
  // two-row items fill rows 1 to 30.
  items.push_back("grid-row:31;grid-column:2;height:10px");
  laid_out_page p(page(grid("grid-template-columns:50px 50px;grid-auto-rows:10px", items)).c_str());
  for (int i = 0; i < 30; i++) {
    EXPECT_NEAR(border_left(p.box(id(i).c_str())), (i % 2) * 50, 0.01) << i;
    // The integer division puts two items side by side on each 20 px step: items 4 and 5 both
    // start at 40.
    EXPECT_NEAR(border_top(p.box(id(i).c_str())), (i / 2) * 20, 0.01) << i;
  }
  EXPECT_NEAR(border_top(p.box("i30")), 300, 0.01);
  // 31 rows of 10 px.
  EXPECT_NEAR(p.box("g")->h, 310, 0.01);
}

// Items with a known area go to it whatever their order in the page. The rest fill cells that no
// area claims, and the side cell stays reserved although no item is placed in it. An unknown area
// name places the item as an auto one.
TEST(GridAreas, NamedAreasAndFreeCells) {
  laid_out_page p(page("<div id=g style=\"display:grid;width:300px;grid-template-areas:"
                       "'head head head' 'side main .'\">"
                       "<div id=m style=\"grid-area:main;height:10px\"></div>"
                       "<div id=h style=\"grid-area:head;height:10px\"></div>"
                       "<div id=a style=\"height:10px\"></div>"
                       "<div id=b style=\"height:10px\"></div>"
                       "<div id=c style=\"grid-area:nowhere;height:10px\"></div></div>")
                      .c_str());
  // With no column template the three area columns share 300 px equally, so main begins at 100.
  EXPECT_NEAR(border_left(p.box("m")), 100, 0.01);
  EXPECT_NEAR(border_top(p.box("m")), 10, 0.01);
  EXPECT_NEAR(p.box("h")->w, 300, 0.01);
  // The first cells in no area: row 2 column 3, then row 3.
  EXPECT_NEAR(border_left(p.box("a")), 200, 0.01);
  EXPECT_NEAR(border_top(p.box("a")), 10, 0.01);
  EXPECT_NEAR(border_left(p.box("b")), 0, 0.01);
  EXPECT_NEAR(border_top(p.box("b")), 20, 0.01);
  EXPECT_NEAR(border_left(p.box("c")), 100, 0.01);
  EXPECT_NEAR(border_top(p.box("c")), 20, 0.01);
}

// Named areas size their tracks as any grid does: fr rows share a definite
// height, content-sized columns follow their items, stretched items fill
// their areas.
TEST(GridAreas, TracksSizedAsLineGrids) {
  // The max-content column takes 70 from the block inside a, leaving 230 for 1fr. The rows split
  // the 200 px height 1 to 3, into 50 and 150.
  laid_out_page p(page("<div id=g style=\"display:grid;width:300px;height:200px;"
                       "grid-template-areas:'a b' 'c c';grid-template-columns:max-content 1fr;"
                       "grid-template-rows:1fr 3fr\">"
                       "<div id=a style=\"grid-area:a\"><div style=\"width:70px\"></div></div>"
                       "<div id=b style=\"grid-area:b\"></div>"
                       "<div id=c style=\"grid-area:c\"></div></div>")
                      .c_str());
  EXPECT_NEAR(p.box("a")->w, 70, 0.01);
  EXPECT_NEAR(p.box("a")->h, 50, 0.01);
  EXPECT_NEAR(border_left(p.box("b")), 70, 0.01);
  EXPECT_NEAR(p.box("b")->w, 230, 0.01);
  EXPECT_NEAR(border_top(p.box("c")), 50, 0.01);
  EXPECT_NEAR(p.box("c")->h, 150, 0.01);
  EXPECT_NEAR(p.box("c")->w, 300, 0.01);
}

TEST(GridAreas, AutoItemsPastTwentyFourRowsGetRowsOfTheirOwn) {
  std::string body =
      "<div id=g style=\"display:grid;grid-template-columns:100px;"
      "grid-template-areas:'top'\"><div style=\"grid-area:top;height:10px\">"
      "</div>";
  for (int i = 0; i < 40; i++)
    body += "<div id=i" + std::to_string(i) + " style=\"height:10px\"></div>";
  laid_out_page p(page(body + "</div>").c_str());
  // The template's one row belongs to the top item, so auto item i is in the row after it, hence i
  // + 1.
  for (int i = 0; i < 40; i++)
    EXPECT_NEAR(border_top(p.box(id(i).c_str())), 10.0 * (i + 1), 0.01) << i;
  // 41 rows of 10 px: the named one and 40 added for the auto items.
  EXPECT_NEAR(p.box("g")->h, 410, 0.01);
}

// The parent's columns start at 0, 110 and 270 with the 10 px gaps. The subgrid covers the second
// and third, so its own items must get the widths 150 and 200 and the parent's gap between them.
TEST(Subgrid, TakesTheParentTracks) {
  laid_out_page p(page("<div style=\"display:grid;grid-template-columns:100px 150px 200px;"
                       "grid-template-rows:30px 40px;column-gap:10px;width:500px\">"
                       "<div id=s style=\"display:grid;grid-column:2 / 4;grid-row:1 / 3;"
                       "grid-template-columns:subgrid;grid-template-rows:subgrid\">"
                       "<div id=a style=\"height:5px\"></div><div id=b style=\"height:5px\"></div>"
                       "<div id=c style=\"height:5px\"></div></div>"
                       "<div id=n style=\"display:grid;grid-template-columns:subgrid;"
                       "grid-row:1\"><div id=d></div></div></div>")
                      .c_str());
  EXPECT_NEAR(border_left(p.box("a")), 110, 0.01);
  EXPECT_NEAR(p.box("a")->w, 150, 0.01);
  // 110 + 150 + the parent's gap of 10; the subgrid sets no gap itself.
  EXPECT_NEAR(border_left(p.box("b")), 270, 0.01);
  EXPECT_NEAR(p.box("b")->w, 200, 0.01);
  // The third item wraps to the second row, whose top comes from the parent's 30 px row and not
  // from the 5 px items above it.
  EXPECT_NEAR(border_top(p.box("c")), 30, 0.01);
  // The hand-over is only for the subgrid item: the next grid item has its
  // own single column again.
  EXPECT_NEAR(p.box("d")->w, p.box("n")->w, 0.01);
}

}  // namespace
