// The property table and the name lookup.
#include <gtest/gtest.h>

#include <string>

#include "style/props.h"

namespace {

// Ids double as indexes into kProp, so the enum and the name table must keep the same order. The
// loop takes each name to its id and back, once as written and once in upper case, since lookup
// ignores ASCII case.
TEST(PropTable, IdsFollowTheNameTable) {
  // The bare numbers pin the order itself: a property inserted in the middle shifts the ids after
  // it, and these values then have to move with the table.
  EXPECT_EQ(KX_PROP_COUNT, 146);
  EXPECT_EQ(KX_PROP_DISPLAY, 0);
  EXPECT_EQ(KX_PROP_BACKGROUND_COLOR, 2);
  EXPECT_EQ(KX_PROP_WEBKIT_LINE_CLAMP, 124);
  EXPECT_EQ(KX_PROP_UNICODE_BIDI, 144);
  for (int i = 0; i < KX_PROP_COUNT; i++) {
    EXPECT_EQ(kx_css_prop_id(kProp[i]), i) << kProp[i];
    std::string upper(kProp[i]);
    for (char &c : upper)
      c = g_ascii_toupper(c);
    EXPECT_EQ(kx_css_prop_id(upper.c_str()), i) << upper;
  }
}

// Logical names resolve as for horizontal left-to-right text, so inline-end is right and block-end
// is bottom. Blanks are not trimmed: " color" is unknown while "COLOR" is found.
TEST(PropTable, LookupWithAliases) {
  const struct {
    const char *name;
    int id;
  } cases[] = {
      {"COLOR", 1},
      {"Word-Wrap", KX_PROP_OVERFLOW_WRAP},
      {"line-clamp", KX_PROP_WEBKIT_LINE_CLAMP},
      {"-webkit-line-clamp", 124},
      {"text-wrap", KX_PROP_WHITE_SPACE},
      {"text-wrap-mode", KX_PROP_WHITE_SPACE},
      {"mask", KX_PROP_MASK_IMAGE},
      {"-webkit-mask-image", KX_PROP_MASK_IMAGE},
      {"-webkit-background-clip", KX_PROP_BACKGROUND_CLIP},
      {"-moz-appearance", KX_PROP_APPEARANCE},
      {"margin-inline-start", 11},
      {"margin-inline-end", 9},
      {"border-block-end-color", KX_PROP_BORDER_BOTTOM_COLOR},
      {"border-end-end-radius", KX_PROP_BORDER_BOTTOM_RIGHT_RADIUS},
      {"inset-inline-end", KX_PROP_RIGHT},
      {"Inline-Size", KX_PROP_WIDTH},
      {"max-block-size", KX_PROP_MAX_HEIGHT},
      {" color", -1},
      {"color ", -1},
      {"colour", -1},
      {"", -1},
      {"--x", -1},
      {"margin", -1},  // a shorthand has no id of its own
  };
  for (const auto &c : cases)
    EXPECT_EQ(kx_css_prop_id(c.name), c.id) << c.name;
  EXPECT_EQ(kx_css_prop_id(NULL), -1);
  std::string long_name(10000, 'a');
  EXPECT_EQ(kx_css_prop_id(long_name.c_str()), -1);
}

// alias_logical answers with the physical name, prop_logical_id with its id. Both report no match
// for a name that is already physical, so "top" gives -1 here although KX_PROP_TOP exists.
TEST(PropTable, LogicalAliases) {
  EXPECT_STREQ(alias_logical("padding-block-start"), "padding-top");
  EXPECT_STREQ(alias_logical("BORDER-INLINE-START-WIDTH"), "border-left-width");
  EXPECT_STREQ(alias_logical("min-inline-size"), "min-width");
  EXPECT_EQ(alias_logical("margin-top"), nullptr);
  EXPECT_EQ(alias_logical(NULL), nullptr);
  EXPECT_EQ(prop_logical_id("inset-block-start"), KX_PROP_TOP);
  EXPECT_EQ(prop_logical_id("top"), -1);
}

}  // namespace
