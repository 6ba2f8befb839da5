// Records of @font-face, @keyframes and @property blocks, read through the
// sheet parser, and the source-URL scoring.
#include <gtest/gtest.h>

#include <locale.h>
#include <string.h>

#include <string>

#include "style/sheet.h"
#include "tests/support/comma_locale.h"

namespace {

// Feeds small style sheets to the sheet parser and inspects the records it leaves for @font-face,
// @keyframes and @property blocks. The record arrays hang off the parsed sheet and can be NULL
// when nothing was recorded, so tests check or assert before indexing. Pointers taken from them
// are valid only until the sheet is freed, which is why that comes last in each case. The helpers
// behind the records, source scoring, suffix comparison and stop ordering, are also called
// directly.
struct font_case {
  const char *css;
  const char *family;  // NULL: no record
  const char *src;
};

TEST(FontFace, ChoosesOneSource) {
  // A record needs both a family and a usable source, so local() alone or only an svg file gives
  // none. The best score wins wherever it stands in the list: f.woff2 comes last and is still
  // chosen. URLs inside comments and strings are not sources, which leaves a.bin. A block cut off
  // by the end of the text still yields its record.
  const font_case cases[] = {
      {"@font-face { font-family: F; src: url(f.eot), url(f.woff) format(\"woff\"), url(f.woff2) }",
       "F", "f.woff2"},
      {"@font-face { font-family: F; src: url(f.svg) }", NULL, NULL},
      {"@font-face { font-family: F; src: local(Foo), local('Bar') }", NULL, NULL},
      {"@font-face { src: url(f.woff) }", NULL, NULL},
      {"@font-face { font-family: '  Quoted Name '; src: url( 'a b.ttf' ) format('truetype') }",
       "Quoted Name", "a b.ttf"},
      {"@font-face { font-family: \"A\"; font-family: B; src: url(x.otf); src: url(y.woff) }", "A",
       "y.woff"},
      // The earlier source wins a tie; query and fragment are not part of the path.
      {"@font-face { font-family: F; src: url(one.ttf), url(two.otf), url(three.woff?v=1#x.eot) }",
       "F", "three.woff?v=1#x.eot"},
      {"@font-face { font-family: F; src: url(data:font/woff2;base64,AAAA), url(f.woff) }", "F",
       "data:font/woff2;base64,AAAA"},
      {"@font-face { font-family: F; src: url(a.bin) /* url(b.woff2) */, \"url(c.woff2)\" }", "F",
       "a.bin"},
      {"@FONT-FACE { FONT-FAMILY: F; SRC: URL(f.TTF) }", "F", "f.TTF"},
      {"@font-face;", NULL, NULL},
      {"@font-face { font-family: F; src: url(f.woff2", "F", "f.woff2"},
  };
  for (const font_case &c : cases) {
    kx_stylesheet *sheet = kx_css_stylesheet_parse(NULL, c.css, -1);
    // No array at all counts as zero records.
    guint n = sheet->font_faces ? sheet->font_faces->len : 0;
    if (!c.family) {
      EXPECT_EQ(n, 0u) << c.css;
    } else {
      ASSERT_EQ(n, 1u) << c.css;
      kx_css_font_face *face = &g_array_index(sheet->font_faces, kx_css_font_face, 0);
      EXPECT_STREQ(face->family, c.family) << c.css;
      EXPECT_STREQ(face->src, c.src) << c.css;
    }
    kx_css_stylesheet_free(sheet);
  }

  // Two blocks for one family give two records; rules around them survive.
  kx_stylesheet *sheet = kx_css_stylesheet_parse(NULL, 
      "a{} @font-face{font-family:F;src:url(r.woff)} @font-face{font-family:F;src:url(b.woff)} "
      "b{}",
      -1);
  ASSERT_EQ(sheet->font_faces->len, 2u);
  EXPECT_STREQ(g_array_index(sheet->font_faces, kx_css_font_face, 1).src, "b.woff");
  EXPECT_EQ(sheet->rules->len, 2u);
  kx_css_stylesheet_free(sheet);
}

// A higher score is preferred and -1 rules a source out. The suffix is compared without regard to
// case after any query or fragment is cut off, so "f.ttf?x=1" scores 60 like "f.ttf". An unknown
// suffix still gets 10 and can be picked when nothing better is offered.
TEST(FontFace, SourceScores) {
  struct score_case {
    const char *url;
    int score;
  } cases[] = {
      {NULL, -1},
      {"", -1},
      {"data:font/woff2;base64,x", 80},
      {"data:font/woff;base64,x", 70},
      {"data:font/ttf;base64,x", 40},
      {"data:application/octet-stream,x", 20},
      {"data:", 20},
      {"DATA:font/woff2,x", 10},
      {"f.WOFF2", 80},
      {"f.woff", 70},
      {"f.otf", 60},
      {"f.ttf?x=1", 60},
      {"f.ttc#frag", 60},
      {"f.eot", -1},
      {"f.svg#id", -1},
      {"f.woff2.php", 10},
      {"woff2", 10},
  };
  for (const auto &c : cases)
    EXPECT_EQ(font_src_score(c.url), c.score) << (c.url ? c.url : "(null)");
  const char *url = "abc.woff";
  // The second argument points just past the path, here at the end of the eight characters.
  EXPECT_EQ(font_url_suffix_eq(url, url + 8, ".WOFF"), 1);
  EXPECT_EQ(font_url_suffix_eq(url, url + 3, ".woff"), 0);
  // This suffix has ten characters and the path eight, so the answer has to be 0 without reading
  // before the start of the path.
  EXPECT_EQ(font_url_suffix_eq(url, url + 8, "x.abc.woff"), 0);
}

// The pointer refers into the sheet's array. The array must exist and i must be within it, since
// nothing is checked here.
kx_anim_keyframes *set_at(kx_stylesheet *sheet, guint i) {
  return &g_array_index(sheet->keyframes, kx_anim_keyframes, i);
}

// Stops are stored by ascending offset whatever their order in the source, and a selector list
// gives one stop per entry. Here to, from, "50%, 75%" and the second 50% make five stops.
TEST(Keyframes, StopsAndValues) {
  kx_stylesheet *sheet = kx_css_stylesheet_parse(NULL, 
      "@keyframes fade { to {opacity: 1} from {opacity: 0; transform: translate(10px, 20%)} "
      "50%, 75% {color: red; background: #00ff00} 50% {opacity: .25} }",
      -1);
  ASSERT_NE(sheet->keyframes, nullptr);
  ASSERT_EQ(sheet->keyframes->len, 1u);
  kx_anim_keyframes *set = set_at(sheet, 0);
  EXPECT_STREQ(set->name, "fade");
  ASSERT_EQ(set->stop_count, 5);
  const double offsets[] = {0, 50, 50, 75, 100};
  for (int i = 0; i < 5; i++)
    EXPECT_EQ(set->stops[i].offset, offsets[i]);
  kx_keyframe_stop *from = &set->stops[0];
  // The has_ flags tell a value that was set from one that was not; opacity 0 alone could mean
  // either.
  EXPECT_EQ(from->has_opacity, 1);
  EXPECT_EQ(from->opacity, 0);
  EXPECT_EQ(from->has_transform, 1);
  EXPECT_EQ(from->transform.count, 1);
  EXPECT_EQ(from->transform.ops[0].op, KX_TRANSFORM_TRANSLATE);
  EXPECT_EQ(from->transform.ops[0].args[0], 10);
  EXPECT_EQ(from->has_color, 0);
  // Equal offsets keep source order: the colour stop, then the opacity stop.
  EXPECT_EQ(set->stops[1].has_color, 1);
  EXPECT_EQ(set->stops[1].color.r, 255);
  EXPECT_EQ(set->stops[1].has_background, 1);
  EXPECT_EQ(set->stops[1].background.g, 255);
  EXPECT_EQ(set->stops[1].has_opacity, 0);
  EXPECT_EQ(set->stops[2].has_opacity, 1);
  // 0.25 has an exact binary form, so comparing for equality is sound.
  EXPECT_EQ(set->stops[2].opacity, 0.25);
  EXPECT_EQ(set->stops[2].has_color, 0);
  EXPECT_EQ(set->stops[3].has_color, 1);
  EXPECT_EQ(set->stops[4].opacity, 1);
  kx_css_stylesheet_free(sheet);
}

// A set is recorded only if it has a name and at least one valid stop; "50px" is not an offset, so
// that set disappears. A stop with an empty body still counts. In the last row "x" is dropped and
// the other four selectors remain.
TEST(Keyframes, NamesOffsetsAndInvalidSets) {
  struct keyframes_case {
    const char *css;
    const char *name;  // NULL: no set
    int stops;
  } cases[] = {
      {"@keyframes 'x\\y' { to {opacity:1} }", "xy", 1},
      {"@keyframes \"a\\\"b\" { to {opacity:1} }", "a\\\"b", 1},
      {"@-webkit-keyframes w { from {} to {} }", "w", 2},
      {"@KEYFRAMES k { FROM {} TO {} }", "k", 2},
      {"@keyframes k { 50px {opacity:1} }", NULL, 0},
      {"@keyframes { to {opacity:1} }", NULL, 0},
      {"@keyframes k { }", NULL, 0},
      {"@keyframes k;", NULL, 0},
      {"@keyframes k { -10% {} 150 % {} 25.5%junk {} 1e1% {} x {} }", "k", 4},
  };
  for (const auto &c : cases) {
    kx_stylesheet *sheet = kx_css_stylesheet_parse(NULL, c.css, -1);
    guint n = sheet->keyframes ? sheet->keyframes->len : 0;
    if (!c.name) {
      EXPECT_EQ(n, 0u) << c.css;
    } else {
      ASSERT_EQ(n, 1u) << c.css;
      EXPECT_STREQ(set_at(sheet, 0)->name, c.name) << c.css;
      EXPECT_EQ(set_at(sheet, 0)->stop_count, c.stops) << c.css;
    }
    kx_css_stylesheet_free(sheet);
  }
  // Offsets are not clamped: -10, 10, 25.5, 150.
  kx_stylesheet *sheet =
      kx_css_stylesheet_parse(NULL, "@keyframes k { -10% {} 150 % {} 25.5%junk {} 1e1% {} }", -1);
  // The order is by value, not source: 1e1% is read as 10 and comes before 25.5.
  const double offsets[] = {-10, 10, 25.5, 150};
  for (int i = 0; i < 4; i++)
    EXPECT_EQ(set_at(sheet, 0)->stops[i].offset, offsets[i]);
  kx_css_stylesheet_free(sheet);

  // A keyframe selector that does not open a block ends the set; the rest is
  // read as ordinary rules (where "p; q" is one prelude, dropped).
  sheet = kx_css_stylesheet_parse(NULL, "@keyframes k { from {opacity:0} p; q {color:red} } r{}", -1);
  ASSERT_EQ(sheet->keyframes->len, 1u);
  EXPECT_EQ(set_at(sheet, 0)->stop_count, 1);
  ASSERT_EQ(sheet->rules->len, 1u);
  kx_css_stylesheet_free(sheet);

  // Two sets with one name are both kept.
  sheet = kx_css_stylesheet_parse(NULL, "@keyframes k{to{}} @keyframes k{from{}}", -1);
  EXPECT_EQ(sheet->keyframes->len, 2u);
  kx_css_stylesheet_free(sheet);

  // Only the offset is compared. Equal offsets give 0, so this function alone does not fix the
  // order of such stops.
  kx_keyframe_stop a = {}, b = {};
  a.offset = 10;
  b.offset = 20;
  EXPECT_EQ(keyframe_stop_cmp(&a, &b), -1);
  EXPECT_EQ(keyframe_stop_cmp(&b, &a), 1);
  EXPECT_EQ(keyframe_stop_cmp(&a, &a), 0);
}

TEST(Keyframes, NumbersIgnoreTheNumericLocale) {
  kx_comma_locale comma;
  KX_NEED_COMMA_LOCALE(comma);
  // Shows that the comma locale is really in force; otherwise the parse below would prove nothing.
  ASSERT_EQ(strtod("1.5", NULL), 1.0) << "the locale should read 1.5 as 1";
  kx_stylesheet *sheet =
      kx_css_stylesheet_parse(NULL, "@keyframes k { 12.5% {opacity: 0.75} 1,5% {opacity: 1} }", -1);
  // Only the parse has to run under the comma locale, and it is finished here.
  comma.end();
  ASSERT_NE(sheet->keyframes, nullptr);
  kx_anim_keyframes *set = set_at(sheet, 0);
  // "1,5%" splits at the comma into "1" (a valid offset) and "5%".
  ASSERT_EQ(set->stop_count, 3);
  EXPECT_EQ(set->stops[0].offset, 1);
  EXPECT_EQ(set->stops[1].offset, 5);
  // A parser that followed the locale would stop at the point and give 12.
  EXPECT_EQ(set->stops[2].offset, 12.5);
  EXPECT_EQ(set->stops[2].opacity, 0.75);
  kx_css_stylesheet_free(sheet);
}

// Three records remain of six blocks. The name must begin with two dashes and have something after
// them, which drops "x" and "--", and --w has no block. The plain rule at the end shows that
// parsing carries on after the dropped ones.
TEST(PropertyRule, Records) {
  kx_stylesheet *sheet = kx_css_stylesheet_parse(NULL, 
      "@property --x { inherits: no; }"
      "@property --y { syntax: '<length>'; inherits: FALSE; initial-value: 0px; "
      "initial-value: 1px }"
      "@property --z {}"
      "@property x { inherits: false }"
      "@property -- { inherits: false }"
      "@property --w;"
      "a{}",
      -1);
  ASSERT_NE(sheet->property_rules, nullptr);
  ASSERT_EQ(sheet->property_rules->len, 3u);
  kx_css_property_rule *x = &g_array_index(sheet->property_rules, kx_css_property_rule, 0);
  kx_css_property_rule *y = &g_array_index(sheet->property_rules, kx_css_property_rule, 1);
  kx_css_property_rule *z = &g_array_index(sheet->property_rules, kx_css_property_rule, 2);
  EXPECT_STREQ(x->name, "--x");
  // "no" is not a recognised value, so inherits keeps its default of 1, the same as for the empty
  // block of --z.
  EXPECT_EQ(x->inherits, 1);
  EXPECT_EQ(x->has_initial_value, 0);
  EXPECT_EQ(x->initial_value, nullptr);
  EXPECT_STREQ(y->name, "--y");
  // The keyword is matched without regard to case, so FALSE turns inheritance off.
  EXPECT_EQ(y->inherits, 0);
  EXPECT_EQ(y->has_initial_value, 1);
  // Of the two initial-value descriptors the later one is kept.
  EXPECT_STREQ(y->initial_value, "1px");
  EXPECT_STREQ(z->name, "--z");
  EXPECT_EQ(z->inherits, 1);
  EXPECT_EQ(sheet->rules->len, 1u);
  kx_css_stylesheet_free(sheet);
}

}  // namespace
