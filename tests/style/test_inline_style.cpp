// Reading and editing style attribute text for the script bindings.
#include <gtest/gtest.h>

#include <locale.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "style/props.h"
#include "tests/support/comma_locale.h"

namespace {

std::string take(char *text) {
  std::string out = text ? text : "<NULL>";
  g_free(text);
  return out;
}

// ---------------------------------------------------------------------------
// kx_inline_style_get
// ---------------------------------------------------------------------------

struct GetCase {
  const char *style;
  const char *name;
  const char *expected;  // "<NULL>" for no result
};

const GetCase kGetCases[] = {
    // Written declarations come back as written; names match in any case.
    {"color: red !important; margin: 0", "COLOR", "red !important"},
    {"--x: 1", "--x", "1"},
    {"  /* c */ color : red /* x */ ; ", "color", "red /* x */"},
    {"opacity: 50%", "opacity", "50%"},
    {"content: 'a;b'; color: red", "content", "'a;b'"},
    {"background: url(a;b.png); color: red", "color", "red"},
    // The declaration that applies: the last, unless an earlier one is
    // !important and the later ones are not.
    {"color: red; color: blue", "color", "blue"},
    {"color: red !important; color: blue", "color", "red !important"},
    {"color: red; color: blue !important; color: green !important; color: gray", "color",
     "green !important"},
    // A name that is not written: the longhand of a parsed shorthand.
    {"margin: 1px 2px", "margin-left", "2px"},
    {"margin: 1px; margin-left: 5px", "margin-left", "5px"},
    {"margin: 1px 2px; margin: 3px", "margin-right", "3px"},
    {"margin: 1px !important; margin: 3px", "margin-top", "1px"},
    {"border-left: 2px solid red", "border-left-color", "rgb(255, 0, 0)"},
    {"margin: 1.5px", "margin-bottom", "1.5px"},
    // Nothing to give.
    {"margin: 1px", "nonsense", "<NULL>"},
    {"color: red", "background-color", "<NULL>"},
    {"width", "width", "<NULL>"},
    {"margin: var(--m)", "margin-left", "<NULL>"},
    {"color: red", "colo", "<NULL>"},
    {NULL, "color", "<NULL>"},
    {"color: red", NULL, "<NULL>"},
};

TEST(InlineStyleGet, Cases) {
  for (const GetCase &c : kGetCases) {
    SCOPED_TRACE(std::string(c.style ? c.style : "<NULL>") + " / " + (c.name ? c.name : "<NULL>"));
    EXPECT_EQ(take(kx_inline_style_get(c.style, c.name)), c.expected);
  }
}

// ---------------------------------------------------------------------------
// kx_inline_style_set
// ---------------------------------------------------------------------------

struct SetCase {
  const char *style;
  const char *name;
  const char *value;
  const char *expected;  // "<NULL>": refused
};

const SetCase kSetCases[] = {
    // Replacing keeps the name as spelled in the old text and normalises.
    {"color: red;margin:0", "COLOR", "blue", "color: blue; margin: 0"},
    {"/* lead */ a : 1 ; /* mid */ b:2", "a", "5", "a: 5; b: 2"},
    // Every duplicate takes the new value, or all go.
    {"color:red;color:blue", "color", "green", "color: green; color: green"},
    {"color:red;color:blue", "color", "", ""},
    {"color:red;color:blue", "color", NULL, ""},
    {"color:red;color:blue", "color", "   ", ""},
    // Appending; comments inside values stay; declarations without ":" go.
    {NULL, "width", "10px", "width: 10px"},
    {"a:1;;b:2 /* c */", "c", "3", "a: 1; b: 2 /* c */; c: 3"},
    {"a:1; junk; b:2", "b", NULL, "a: 1"},
    {"a: 1", "b", "  2  ", "a: 1; b: 2"},
    {"a: 1", "b", NULL, "a: 1"},
    {"a: 1 } b: 2", "c", "3", "a: 1; } b: 2; c: 3"},
    {"--x: 1", "--y", "2", "--x: 1; --y: 2"},
    // Separators inside strings, brackets and comments are the value's own.
    {"a: 1", "content", "\"x;y\"", "a: 1; content: \"x;y\""},
    {"a: 1", "background", "url(x;y)", "a: 1; background: url(x;y)"},
    {"a: 1", "grid-template-columns", "[a;b] 1fr", "a: 1; grid-template-columns: [a;b] 1fr"},
    {"a: 1", "color", "red /* ; */", "a: 1; color: red /* ; */"},
    {"a: 1", "content", "'\\''", "a: 1; content: '\\''"},
    {"a: 1", "color", "red !important", "a: 1; color: red !important"},
    // A NULL name changes nothing, not even the spacing.
    {"color:red", NULL, "blue", "color:red"},
    // Values that would end their declaration or swallow the next ones.
    {"a: 1", "color", "red; background: blue", "<NULL>"},
    {"a: 1", "color", "red}", "<NULL>"},
    {"a: 1", "color", "red { x", "<NULL>"},
    {"a: 1", "color", "f(})", "<NULL>"},
    {"a: 1", "color", "url(x", "<NULL>"},
    {"a: 1", "color", "[x", "<NULL>"},
    {"a: 1", "color", "red)", "<NULL>"},
    {"a: 1", "color", "\"abc", "<NULL>"},
    {"a: 1", "color", "'a\nb'", "<NULL>"},
    {"a: 1", "color", "red /* x", "<NULL>"},
    {"a: 1", "color", "red\\", "<NULL>"},
    // Names that are not property names.
    {"a: 1", "color;x", "red", "<NULL>"},
    {"a: 1", "co lor", "red", "<NULL>"},
    {"a: 1", "a:b", "red", "<NULL>"},
    {"a: 1", "", "red", "<NULL>"},
    {"a: 1", "a;b", NULL, "<NULL>"},
};

TEST(InlineStyleSet, Cases) {
  for (const SetCase &c : kSetCases) {
    SCOPED_TRACE(std::string(c.style ? c.style : "<NULL>") + " / " + (c.name ? c.name : "<NULL>") +
                 " / " + (c.value ? c.value : "<NULL>"));
    EXPECT_EQ(take(kx_inline_style_set(c.style, c.name, c.value)), c.expected);
  }
}

// Whatever value is accepted, the declarations around it survive: the one
// before reads back and one appended after it reads back too.
TEST(InlineStyleSet, AcceptedValuesStayInsideTheirDeclaration) {
  const char *values[] = {"\"x;y\"", "url(x;y)", "'}'", "[a;b]", "a /* ; } */ b", "f(g(;))",
                          "\"\\\"\"", "\\;"};
  for (const char *value : values) {
    SCOPED_TRACE(value);
    char *text = kx_inline_style_set("a: 1", "v", value);
    ASSERT_NE(text, nullptr);
    char *more = kx_inline_style_set(text, "z", "9");
    ASSERT_NE(more, nullptr);
    EXPECT_EQ(take(kx_inline_style_get(more, "a")), "1");
    EXPECT_EQ(take(kx_inline_style_get(more, "v")), value);
    EXPECT_EQ(take(kx_inline_style_get(more, "z")), "9");
    // The parser that applies the attribute sees the same declarations.
    GArray *decls = g_array_new(FALSE, TRUE, sizeof(kx_css_decl));
    g_array_set_clear_func(decls, decl_clear);
    char *applied = g_strconcat(more, "; color: red", NULL);
    const char *cursor = applied;
    parse_declaration_block(NULL, &cursor, applied + strlen(applied), decls, NULL);
    ASSERT_EQ(decls->len, 1u);
    EXPECT_EQ(g_array_index(decls, kx_css_decl, 0).prop, KX_PROP_COLOR);
    g_array_free(decls, TRUE);
    g_free(applied);
    g_free(text);
    g_free(more);
  }
}

TEST(InlineStyle, SetThenGetRoundTrips) {
  char *text = kx_inline_style_set("margin: 1px", "color", "rgb(1, 2, 3)");
  EXPECT_EQ(take(kx_inline_style_get(text, "color")), "rgb(1, 2, 3)");
  EXPECT_EQ(take(kx_inline_style_get(text, "margin-left")), "1px");
  char *removed = kx_inline_style_set(text, "margin", NULL);
  EXPECT_EQ(take(kx_inline_style_get(removed, "margin-left")), "<NULL>");
  EXPECT_STREQ(removed, "color: rgb(1, 2, 3)");
  g_free(text);
  g_free(removed);
}

// Hostile texts: very long, deeply bracketed, unterminated.
TEST(InlineStyle, HostileTextsEndAndStayBounded) {
  GString *deep = g_string_new("a: ");
  for (int i = 0; i < 100000; i++)
    g_string_append_c(deep, '(');
  g_string_append(deep, "; b: 2");
  EXPECT_EQ(take(kx_inline_style_get(deep->str, "b")), "<NULL>");
  char *set = kx_inline_style_set(deep->str, "c", "3");
  ASSERT_NE(set, nullptr);
  EXPECT_TRUE(g_str_has_suffix(set, "; c: 3"));
  g_free(set);
  g_string_free(deep, TRUE);

  GString *many = g_string_new(NULL);
  for (int i = 0; i < 20000; i++)
    g_string_append_printf(many, "p%d:%d;", i, i);
  char *big = kx_inline_style_set(many->str, "p19999", "x");
  ASSERT_NE(big, nullptr);
  EXPECT_TRUE(g_str_has_suffix(big, "; p19999: x"));
  EXPECT_EQ(take(kx_inline_style_get(big, "p0")), "0");
  g_free(big);
  g_string_free(many, TRUE);

  const char *unterminated[] = {"color: 'red", "color: red /* x", "color: \\", "}", ":", ";;;"};
  for (const char *text : unterminated) {
    SCOPED_TRACE(text);
    g_free(kx_inline_style_get(text, "color"));
    char *out = kx_inline_style_set(text, "width", "1px");
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(g_str_has_suffix(out, "width: 1px"));
    g_free(out);
  }
}

// Number text in serialised longhands does not follow the locale.
TEST(InlineStyle, LonghandTextIgnoresTheNumericLocale) {
  kx_comma_locale comma;
  KX_NEED_COMMA_LOCALE(comma);
  ASSERT_EQ(strtod("1.5", NULL), 1.0) << "the locale should read 1.5 as 1";
  EXPECT_EQ(take(kx_inline_style_get("margin: 1.5px 2.25em", "margin-right")), "2.25em");
  EXPECT_EQ(take(kx_inline_style_get("background: rgba(0, 0, 0, 0.5)", "background-color")),
            "rgba(0, 0, 0, 0.5)");
}

}  // namespace
