// Colours: every syntax of kx_css_parse_color, invalid and hostile inputs.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "style/kx_style.h"

namespace {

// A row pairs an input text with the colour it must give. The channels are int rather than uint8_t
// so that a table can hold -1, which ColorMix uses to mark a text that must be rejected.
struct ColorCase {
  const char *text;
  int r, g, b, a;
};

// Folds the return value and the four output channels into one string, either "r,g,b,a" or
// "invalid". One string comparison then checks success and colour together, and a failing test
// prints both sides in readable form.
static std::string rgba_text(const char *text) {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  if (!kx_css_parse_color(text, &r, &g, &b, &a))
    return "invalid";
  // std::to_string promotes each uint8_t to int, so 65 becomes "65". Streaming the bytes directly
  // would print them as characters.
  return std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b) + "," +
         std::to_string(a);
}

// The wanted text is always built from numbers, so a row whose text fails to parse compares
// "invalid" with something like "255,0,0,255" and is reported. EXPECT rather than ASSERT lets the
// remaining rows run after a mismatch.
static void expect_cases(const ColorCase *cases, size_t count) {
  for (size_t i = 0; i < count; i++) {
    const ColorCase &c = cases[i];
    std::string want = std::to_string(c.r) + "," + std::to_string(c.g) + "," +
                       std::to_string(c.b) + "," + std::to_string(c.a);
    EXPECT_EQ(rgba_text(c.text), want) << c.text;
  }
}

// The argument must be a real array in scope. For a pointer the sizeof division would not give the
// number of rows.
#define EXPECT_CASES(table) expect_cases(table, sizeof(table) / sizeof(table[0]))

TEST(Color, Rgb) {
  // Channels round to the nearest integer with halves going up: 50% is 127.5 and gives 128, 10% is
  // 25.5 and gives 26. Values outside the range are clamped, so 300 becomes 255 and -5 becomes 0.
  // Alpha is scaled by 255 in the same way: 0.002 is 0.51 and gives 1, while 0.0019 is 0.48 and
  // gives 0. The keyword "none" counts as 0 in a channel but leaves the alpha at 255.
  const ColorCase cases[] = {
      {"rgb(255,0,0)", 255, 0, 0, 255},
      {"rgb(255 0 0)", 255, 0, 0, 255},
      {"RGB( 255 , 0 , 0 )", 255, 0, 0, 255},
      {"rgb(255,0,0", 255, 0, 0, 255},  // missing ")" still parses
      {"rgb(255 0 0)  ", 255, 0, 0, 255},
      {"rgb(127.5,0,0)", 128, 0, 0, 255},
      {"rgb(127.4,0,0)", 127, 0, 0, 255},
      {"rgb(300,-5,0)", 255, 0, 0, 255},
      {"rgb(50%,0%,0%)", 128, 0, 0, 255},
      {"rgb(10%, 30%, 70%)", 26, 77, 179, 255},
      {"rgb(100% 50 0%)", 255, 50, 0, 255},
      {"rgb(1e2 0 0)", 100, 0, 0, 255},
      {"rgb(none 255 none)", 0, 255, 0, 255},
      {"rgb(255 0 0 / 0.5)", 255, 0, 0, 128},
      {"rgba(255,0,0,0.5)", 255, 0, 0, 128},
      {"rgb(255,0,0,50%)", 255, 0, 0, 128},
      {"rgb(255 0 0 / 1.5)", 255, 0, 0, 255},
      {"rgb(255 0 0 / -1)", 255, 0, 0, 0},
      {"rgb(255 0 0 / 0.002)", 255, 0, 0, 1},
      {"rgb(255 0 0 / 0.0019)", 255, 0, 0, 0},
      {"rgb(255 0 0 / none)", 255, 0, 0, 255},
      {"rgba(0 0 255)", 0, 0, 255, 255},
      {"rgb(1e300 0 0)", 255, 0, 0, 255},
  };
  EXPECT_CASES(cases);
}

TEST(Color, HslAndHwb) {
  // Hues in other units are converted to degrees, so 0.3333turn is 119.99 and 133.3333grad is also
  // about 120, close enough to round to pure green. Hues wrap: -120 is 240 (blue) and 480 is 120.
  // In hwb, whiteness and blackness that add up to more than 100% give a grey at their ratio: 60 /
  // (60 + 60) is 0.5, hence 128. With 20% and 20% the blue channel is 0.8 * 255 = 204 and the
  // others 0.2 * 255 = 51.
  const ColorCase cases[] = {
      {"hsl(120 100% 50%)", 0, 255, 0, 255},
      {"hsl(120, 100%, 50%)", 0, 255, 0, 255},
      {"hsl(120 100 50)", 0, 255, 0, 255},
      {"hsla(120deg,100%,50%,0.5)", 0, 255, 0, 128},
      {"hsl(0.3333turn 100% 50%)", 0, 255, 0, 255},
      {"hsl(120deg 100% 50%)", 0, 255, 0, 255},
      {"hsl(133.3333grad 100% 50%)", 0, 255, 0, 255},
      {"hsl(-120 100% 50%)", 0, 0, 255, 255},
      {"hsl(480 100% 50%)", 0, 255, 0, 255},
      {"hsl(120 100% 150%)", 255, 255, 255, 255},
      {"hsl(0 0% 50%)", 128, 128, 128, 255},
      {"hsl(30 100% 50%)", 255, 128, 0, 255},
      {"hsla(30 100% 50% / 20%)", 255, 128, 0, 51},
      {"hsl(30 100% 50% / 0.2)", 255, 128, 0, 51},
      {"hsl(30 100% 50% / 2)", 255, 128, 0, 255},
      {"hsl(30 100% 50% / 0.5%)", 255, 128, 0, 1},
      {"hsl(none 100% 50%)", 255, 0, 0, 255},
      {"hwb(120 60% 60%)", 128, 128, 128, 255},
      {"hwb(0 0% 0%)", 255, 0, 0, 255},
      {"hwb(240 20% 20%)", 51, 51, 204, 255},
      {"hwb(0 0% 0% / 50%)", 255, 0, 0, 128},
  };
  EXPECT_CASES(cases);
}

TEST(Color, LabLchOklabOklch) {
  // Percentages follow the reference ranges of CSS Color 4: 100% is 125 for the a and b axes of
  // lab and 150 for the chroma of lch. That is why lch(50% 100% 50) differs from the row with
  // chroma 67. It lies outside sRGB, and its green and blue end at 0. In oklab, 62.8% and 0.628
  // are the same lightness.
  const ColorCase cases[] = {
      {"lab(50 40 59.5)", 191, 87, 0, 255},
      {"lab(50% 100% -100%)", 214, 0, 255, 255},
      {"lab(100 0 0)", 255, 255, 255, 255},
      {"lab(0 0 0)", 0, 0, 0, 255},
      {"lab(50 40 59.5 / 0.5)", 191, 87, 0, 128},
      {"lch(50% 67 50)", 194, 84, 30, 255},
      {"lch(50% 100% 50)", 241, 0, 0, 255},
      {"lch(50% 100% 50deg)", 241, 0, 0, 255},
      {"lch(50 -10 50)", 119, 119, 119, 255},  // negative chroma counts as 0
      {"oklab(62.8% 0.225 0.126)", 255, 0, 0, 255},
      {"oklch(0.628 0.258 29.2deg)", 255, 0, 0, 255},
      {"oklab(1 0 0)", 255, 255, 255, 255},
      {"OKLAB(0% 0 0 / 25%)", 0, 0, 0, 64},
  };
  EXPECT_CASES(cases);
  // Lightness is clamped to 100, so 150 changes nothing. The -40 keeps the colour away from plain
  // white, which makes the comparison say something about the other channels too.
  EXPECT_EQ(rgba_text("lab(150 -40 0)"), rgba_text("lab(100 -40 0)"));
  // The hue wraps in oklch as it does in hsl: 400 - 360 = 40.
  EXPECT_EQ(rgba_text("oklch(0.7 0.1 400)"), rgba_text("oklch(0.7 0.1 40)"));
}

TEST(Color, ColorMix) {
  // One percentage fixes the other, so "blue 75%" leaves 25% for red: 63.75 gives 64 and 191.25
  // gives 191. Two percentages are scaled to add up to 100, so 10 and 30 become 25 and 75, and the
  // alpha stays 255. Channels are weighted by alpha: red at alpha 128 with opaque blue gives alpha
  // (128 + 255) / 2 = 191.5, so 192, and red 255 * 64 / 191.5 = 85. Two transparent colours have
  // no weight to divide by and give all zeros.
  const ColorCase cases[] = {
      {"color-mix(in srgb, red, blue)", 128, 0, 128, 255},
      {"color-mix(in srgb, red 25%, blue)", 64, 0, 191, 255},
      {"color-mix(in srgb, red, blue 75%)", 64, 0, 191, 255},
      {"color-mix(in srgb, red 10%, blue 30%)", 64, 0, 191, 255},
      {"COLOR-MIX( IN SRGB , red , blue )", 128, 0, 128, 255},
      {"color-mix(in srgb, rgb(255 0 0 / 0.5), blue)", 85, 0, 170, 192},
      {"color-mix(in srgb, transparent, red)", 255, 0, 0, 128},
      {"color-mix(in srgb, transparent, transparent)", 0, 0, 0, 0},
      {"color-mix(in srgb, red 150%, blue)", 255, 0, 0, 255},  // clamped to 100
      {"color-mix(in srgb, red, blue, green)", 128, 0, 128, 255},
      {"color-mix(in srgb, color-mix(in srgb, red, blue), white)", 192, 128, 192, 255},
      {"color-mix(in srgb, red 50 %, blue)", -1, -1, -1, -1},
  };
  for (const ColorCase &c : cases) {
    // EXPECT_CASES cannot serve this table, because a row of -1 would ask for the text
    // "-1,-1,-1,-1", which rgba_text never returns.
    if (c.r < 0) {
      EXPECT_EQ(rgba_text(c.text), "invalid") << c.text;
      continue;
    }
    std::string want = std::to_string(c.r) + "," + std::to_string(c.g) + "," +
                       std::to_string(c.b) + "," + std::to_string(c.a);
    EXPECT_EQ(rgba_text(c.text), want) << c.text;
  }

  // Starts at a value that no accepted percentage leaves behind, since negative input is stored as
  // 0. The first check of pct therefore proves that the call wrote it.
  double pct = -1;
  EXPECT_EQ(color_mix_percent("25%", &pct), 1);
  EXPECT_EQ(pct, 25);
  // Whitespace is accepted before and after the sign here, although "red 50 %" inside color-mix()
  // is rejected in the table above.
  EXPECT_EQ(color_mix_percent("12.5 % ", &pct), 1);
  EXPECT_EQ(pct, 12.5);
  // A negative percentage is accepted and clamped to 0 rather than refused.
  EXPECT_EQ(color_mix_percent("-5%", &pct), 1);
  EXPECT_EQ(pct, 0);
  // The sign is required, nothing but whitespace may follow it, and the text must start with the
  // number: leading whitespace is refused although trailing whitespace is not.
  EXPECT_EQ(color_mix_percent("25", &pct), 0);
  EXPECT_EQ(color_mix_percent("25%x", &pct), 0);
  EXPECT_EQ(color_mix_percent(" 25%", &pct), 0);
}

TEST(Color, HexAndNames) {
  // In the short forms each digit is doubled, so #abc is aa bb cc, or 170 187 204, and the D of
  // #ABCD is dd, or 221. The fourth pair is the alpha: 80 is 128. Digits and names match in either
  // case.
  const ColorCase cases[] = {
      {"#abc", 170, 187, 204, 255},
      {"#ABCD", 170, 187, 204, 221},
      {"#a0B1c2", 160, 177, 194, 255},
      {"#a0b1c280", 160, 177, 194, 128},
      {"transparent", 0, 0, 0, 0},
      {"TransParent", 0, 0, 0, 0},
      {"RebeccaPurple", 102, 51, 153, 255},
      {"red", 255, 0, 0, 255},
      {"darkslategray", 47, 79, 79, 255},
      {"lightgoldenrodyellow", 250, 250, 210, 255},
      {"aliceblue", 240, 248, 255, 255},
      {"yellowgreen", 154, 205, 50, 255},
      {"grey", 128, 128, 128, 255},
  };
  EXPECT_CASES(cases);
}

TEST(Color, AllNamedColoursResolve) {
  // The names of the table, one of each; the four "slategrey"-style aliases
  // are deliberately absent.
  static const char *names[] = {
      "aliceblue", "antiquewhite", "aqua", "aquamarine", "azure", "beige", "bisque", "black",
      "blanchedalmond", "blue", "blueviolet", "brown", "burlywood", "cadetblue", "chartreuse",
      "chocolate", "coral", "cornflowerblue", "cornsilk", "crimson", "cyan", "darkblue",
      "darkcyan", "darkgoldenrod", "darkgray", "darkgrey", "darkgreen", "darkkhaki",
      "darkmagenta", "darkolivegreen", "darkorange", "darkorchid", "darkred", "darksalmon",
      "darkseagreen", "darkslateblue", "darkslategray", "darkturquoise", "darkviolet",
      "deeppink", "deepskyblue", "dimgray", "dodgerblue", "firebrick", "floralwhite",
      "forestgreen", "fuchsia", "gainsboro", "ghostwhite", "gold", "goldenrod", "gray", "grey",
      "green", "greenyellow", "honeydew", "hotpink", "indianred", "indigo", "ivory", "khaki",
      "lavender", "lavenderblush", "lawngreen", "lemonchiffon", "lightblue", "lightcoral",
      "lightcyan", "lightgoldenrodyellow", "lightgray", "lightgrey", "lightgreen", "lightpink",
      "lightsalmon", "lightseagreen", "lightskyblue", "lightslategray", "lightsteelblue",
      "lightyellow", "lime", "limegreen", "linen", "magenta", "maroon", "mediumaquamarine",
      "mediumblue", "mediumorchid", "mediumpurple", "mediumseagreen", "mediumslateblue",
      "mediumspringgreen", "mediumturquoise", "mediumvioletred", "midnightblue", "mintcream",
      "mistyrose", "moccasin", "navajowhite", "navy", "oldlace", "olive", "olivedrab", "orange",
      "orangered", "orchid", "palegoldenrod", "palegreen", "paleturquoise", "palevioletred",
      "papayawhip", "peachpuff", "peru", "pink", "plum", "powderblue", "purple",
      "rebeccapurple", "red", "rosybrown", "royalblue", "saddlebrown", "salmon", "sandybrown",
      "seagreen", "seashell", "sienna", "silver", "skyblue", "slateblue", "slategray", "snow",
      "springgreen", "steelblue", "tan", "teal", "thistle", "tomato", "turquoise", "violet",
      "wheat", "white", "whitesmoke", "yellow", "yellowgreen", "transparent",
  };
  // Catches an edit that loses a name, and also a missing comma, which would silently join two
  // neighbouring literals into one.
  EXPECT_EQ(sizeof(names) / sizeof(names[0]), 145u);
  for (const char *name : names) {
    EXPECT_NE(rgba_text(name), "invalid") << name;
    std::string upper(name);
    // g_ascii_toupper changes only ASCII letters and ignores the locale, so the upper-case
    // spelling is the same wherever the test runs.
    for (char &ch : upper)
      ch = g_ascii_toupper(ch);
    EXPECT_EQ(rgba_text(upper.c_str()), rgba_text(name)) << name;
    // No name in the list is another one followed by "x", so a hit here would mean that the lookup
    // matches prefixes instead of whole names.
    EXPECT_EQ(rgba_text((std::string(name) + "x").c_str()), "invalid") << name;
  }
}

TEST(Color, Invalid) {
  // Some rows sit close to accepted texts. Whitespace around a name or a hex colour is refused,
  // while the Rgb table accepts it after the closing bracket. "rgb(50%,0,0)" mixes units between
  // commas and fails, though "rgb(100% 50 0%)" is accepted without them. Percentages of 0 and 0 in
  // color-mix() leave no sum to scale by.
  const char *bad[] = {
      NULL, "", " red", "red ", "rgb (255 0 0)", " rgb(255 0 0)", "rgb(255 0)",
      "rgb(10px 0 0)", "rgb(255 0 0deg)", "rgb(a b c)", "rgb()", "rgb(", "hsl(120 100%)",
      "hsl(120deg100% 50%)", "hsl(120foo 100% 50%)", "lab(50, 40, 59.5)", "lch(50 40, 50)",
      "oklab(0.5 0.1 0.1 , 1)", "#ab", "#abcde", "#abcdeff", "#abc ", "#abg", "#", "##abc",
      "slategrey", "darkslategrey", "dimgrey", "lightslategrey", "Canvas", "currentcolor",
      "inherit", "color(srgb 1 0 0)", "color-mix(in srgb, red 0%, blue 0%)",
      "color-mix(in oklab, red, blue)", "color-mix(in srgb, red)", "color-mix(in srgb red, blue)",
      "color-mix(srgb, red, blue)", "color-mix(in srgb, red, blue", "color-mix(in srgb, 50% red, blue)",
      "color-mix(in srgb, red 50% 1, blue)", "color-mix(in srgb, nope, blue)", "reddish",
      "hwb(120 60%)", "rgb(nonex 0 0)", "\xff\xfe",
      // The grammar of CSS Color 4: commas between all components (legacy,
      // rgb() and hsl() only, no "none", rgb() channels all numbers or all
      // percentages, hsl() saturation and lightness percentages) or
      // whitespace between all and "/" before the alpha; nothing after ")".
      "rgb(255, 0 0)", "rgb(255 0, 0)", "rgb(255,0,0 / 1)", "rgb(255 0 0, 1)", "rgb(255/0/0)",
      "rgb(255,,0,0)", "rgb(255,0,0,)", "rgb(,255,0,0)", "rgb(255,0,0,1,)", "rgb(255,0,0,1,0)",
      "rgb(255 0 0 0.5)", "rgb(255 0 0 1 0)", "rgb(255 0 0 / 1 / 1)", "rgb(255 0 0 /)",
      "rgb(255 / 0 0)", "rgb(50%,0,0)", "rgb(255, 50%, 0)", "rgb(none, 0, 0)",
      "rgba(255, 0, 0, none)", "rgb(255 0 0) trailing", "rgb(255.0, 0, 0,)",
      "rgb(255, - 1, 0)", "rgba(255, 0, 0, 1. 0)", "rgba(255, 0, 0, 100.%)",
      "hsl(0%, 100%, 50%)", "hsl(z, 100%, 50%)", "hsl(0, 0, 50%)", "hsl(0, 100%, 0)",
      "hsl(0, 100%, 100%,)", "hsl(0, 100%, 50% 1)", "hsl(0 100% 50%, 1)", "hsla(0%, 100%, 50%, 1)",
      "hsla(0, 0, 50%, 1)", "hsl(120, 100, 50)", "hsl(10% 100% 50%)", "hwb(0, 0%, 0%)",
      "lch(50 40 10%)", "rgb(255 0 0 / 0.5 foo)",
  };
  for (const char *text : bad) {
    // Four different non-zero values, so that a stray write of 0, or one channel written into
    // another, is noticed.
    uint8_t r = 7, g = 8, b = 9, a = 10;
    EXPECT_EQ(kx_css_parse_color(text, &r, &g, &b, &a), 0) << (text ? text : "(null)");
    // A failed call writes only the alpha, and writes it as 255.
    EXPECT_EQ(r, 7);
    EXPECT_EQ(g, 8);
    EXPECT_EQ(b, 9);
    EXPECT_EQ(a, 255);
  }
}

TEST(Color, ParseColorIsTheSameFunction) {
  uint8_t r1, g1, b1, a1, r2, g2, b2, a2;
  // ASSERT ends the test if either call fails, because the channels are not initialised and
  // comparing them afterwards would read undefined values.
  ASSERT_EQ(parse_color("hsl(200 50% 40%)", &r1, &g1, &b1, &a1), 1);
  ASSERT_EQ(kx_css_parse_color("hsl(200 50% 40%)", &r2, &g2, &b2, &a2), 1);
  EXPECT_EQ(r1, r2);
  EXPECT_EQ(g1, g2);
  EXPECT_EQ(b1, b2);
  EXPECT_EQ(a1, a2);
}

TEST(Color, AngleUnits) {
  // The number is 90 in each row and only the unit text varies: 90grad is 90 * 0.9 = 81 and 90turn
  // is 90 * 360 = 32400. A unit must end where the name ends, so "degx" and "deg-" are not
  // recognised. The value then stays as it is and nothing is consumed, as with no unit at all.
  const struct {
    const char *text;
    double degrees;
    long consumed;
  } cases[] = {
      {"deg", 90, 3}, {"TURN", 90 * 360, 4}, {"grad", 81, 4}, {"rad", 90 * 180 / G_PI, 3},
      {"", 90, 0},    {"degx", 90, 0},       {"deg-", 90, 0}, {"px", 90, 0},
      {"deg)", 90, 3}, {"deg 1", 90, 3},
  };
  for (const auto &c : cases) {
    const char *p = c.text;
    // The pointer is passed by address because the function moves it past the unit it recognised.
    // The distance moved is checked below, since a caller reads on from there.
    EXPECT_NEAR(css_angle_value_degrees(&p, c.text + strlen(c.text), 90), c.degrees, 1e-9)
        << c.text;
    EXPECT_EQ(p - c.text, c.consumed) << c.text;
  }
}

static std::string repeat(const char *piece, int count) {
  std::string s;
  for (int i = 0; i < count; i++)
    s += piece;
  return s;
}

TEST(Color, NestedColorMixIsBounded) {
  // A few levels work.
  std::string ok = repeat("color-mix(in srgb, ", 8) + "red" + repeat(", blue)", 8);
  EXPECT_NE(rgba_text(ok.c_str()), "invalid");
  // Hostile nesting ends in an invalid colour instead of a stack overflow.
  const int n = 100000;
  // One hundred thousand levels make a text of about 2.6 million characters, so this also shows
  // that the nested text is not walked again for each level.
  std::string deep = repeat("color-mix(in srgb, ", n) + "red" + repeat(", blue)", n);
  EXPECT_EQ(rgba_text(deep.c_str()), "invalid");
  // The same depth without any closing bracket, so a search for the end of the function finds
  // none.
  std::string open = repeat("color-mix(in srgb, ", n);
  EXPECT_EQ(rgba_text(open.c_str()), "invalid");
  std::string parens = "rgb(" + std::string(n, '(');
  EXPECT_EQ(rgba_text(parens.c_str()), "invalid");
  // Components past the alpha make no colour, and are not all read.
  std::string long_list = "rgb(1" + repeat(" 1", n) + ")";
  // This makes 100001 components where at most four can be used. The whitespace list and the comma
  // list below are separate grammars, so both are tried.
  EXPECT_EQ(rgba_text(long_list.c_str()), "invalid");
  std::string long_legacy = "rgb(1" + repeat(", 1", n) + ")";
  EXPECT_EQ(rgba_text(long_legacy.c_str()), "invalid");
}

}  // namespace
