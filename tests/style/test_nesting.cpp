// The nesting flattener: nested style rules become plain rules with :is()
// selectors, conditional rules nested in style rules keep their condition,
// and hostile input (very deep, "&" explosions) stays bounded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "style/sheet.h"

namespace {

std::string flatten(const std::string &text) {
  GString *out = g_string_new(NULL);
  css_flatten_rule_list(out, text.data(), text.data() + text.size(), 0);
  std::string result(out->str, out->len);
  g_string_free(out, TRUE);
  return result;
}

struct flatten_case {
  const char *input;
  const char *expected;
};

TEST(Nesting, FlattensNestedRules) {
  const flatten_case cases[] = {
      // Own declarations first (also those after a nested rule), then nested rules.
      {".a{color:red; .b{color:blue} margin:0}", ".a{color:red;margin:0}:is(.a) .b{color:blue}"},
      // A parent with only nested rules writes no rule of its own.
      {"a, b { &:hover {x:1} }", ":is(a, b):hover{x:1}"},
      {".a { .b & {x:1} }", ".b :is(.a){x:1}"},
      {".a { > .c {x:1} }", ":is(.a) > .c{x:1}"},
      {".a { .b, & .c {x:1} }", ":is(.a) .b, :is(.a) .c{x:1}"},
      {".a { && {x:1} }", ":is(.a):is(.a){x:1}"},
      // "&" in strings and attribute brackets stays.
      {".a { [title='&'] {x:1} }", ":is(.a) [title='&']{x:1}"},
      {".a { [data-x=\"&\"]& {x:1} }", "[data-x=\"&\"]:is(.a){x:1}"},
      {".a { .b { .c {x:1} } }", ":is(:is(.a) .b) .c{x:1}"},
      {"p { color: red }", "p{ color: red }"},
      {"  p  { color: red }  q{}", "p{ color: red }q{}"},
      // Empty parts of a nested prelude are left out.
      {".a { , .b , {x:1} }", ":is(.a) .b{x:1}"},
  };
  for (const flatten_case &c : cases)
    EXPECT_EQ(flatten(c.input), c.expected) << c.input;
}

TEST(Nesting, CopiesAtRulesAndDropsStrayText) {
  const flatten_case cases[] = {
      {"@font-face { font-family: x; src: url(a.woff) }",
       "@font-face { font-family: x; src: url(a.woff) }"},
      {"@keyframes k { from {opacity:0} to {opacity:1} }",
       "@keyframes k { from {opacity:0} to {opacity:1} }"},
      {"@media screen { .a { .b {x:1} } }", "@media screen {:is(.a) .b{x:1}}"},
      {"@layer a, b;", "@layer a, b;"},
      {"@import url(a.css) screen;p{}", "@import url(a.css) screen;p{}"},
      {"@SUPPORTS (display:grid) { a{b:c} }", "@SUPPORTS (display:grid) {a{b:c}}"},
      {"garbage} p{}", "p{}"},
      {"} p{} }", "p{}"},
      // A stray ";" belongs to the prelude after it: that rule is copied
      // as it stands, for the rule parser to drop.
      {"garbage; p{} q{}", "garbage; p{}q{}"},
      {"<!-- p{} -->", "p{}"},
      {"/* comment */ p{} /* another */", "p{}"},
      {"@charset \"utf-8\"", "@charset \"utf-8\""},
  };
  for (const flatten_case &c : cases)
    EXPECT_EQ(flatten(c.input), c.expected) << c.input;
}

TEST(Nesting, NestedConditionalRulesKeepTheirCondition) {
  const flatten_case cases[] = {
      // The nested @media wraps a copy of the parent rule; it no longer turns
      // into an unconditional selector.
      {".a{@media (min-width:9999px){color:red}}", "@media (min-width:9999px){.a{color:red}}"},
      {".a { color: blue; @media (min-width: 9999px) { color: red } }",
       ".a{color: blue;}@media (min-width: 9999px) {.a{ color: red }}"},
      {".a{@media screen{color:red; &:hover{color:blue}}}",
       "@media screen{.a{color:red;}:is(.a):hover{color:blue}}"},
      {".a{@supports (display:grid){.b{x:1}}}", "@supports (display:grid){:is(.a) .b{x:1}}"},
      {".a{@media screen{@media (min-width:1px){x:1}}}",
       "@media screen{@media (min-width:1px){.a{x:1}}}"},
      {".a{@container (min-width:10px){x:1}}", "@container (min-width:10px){.a{x:1}}"},
      // Other at-rules are not valid inside a style rule.
      {".a{color:red; @font-face{font-family:x} }", ".a{color:red;}"},
  };
  for (const flatten_case &c : cases)
    EXPECT_EQ(flatten(c.input), c.expected) << c.input;
}

TEST(Nesting, DepthIsBounded) {
  // 130 nested rules: only the levels up to 128 are kept.
  std::string text;
  for (int i = 0; i < 130; i++)
    text += ".x" + std::to_string(i) + "{";
  text += "a:b";
  for (int i = 0; i < 130; i++)
    text += "}";
  EXPECT_EQ(flatten(text), "");
  std::string shallow;
  for (int i = 0; i < 128; i++)
    shallow += ".x" + std::to_string(i) + "{";
  shallow += "a:b";
  for (int i = 0; i < 128; i++)
    shallow += "}";
  std::string out = flatten(shallow);
  EXPECT_NE(out.find(".x127{a:b}"), std::string::npos);

  // Conditional blocks beyond the limit become empty blocks.
  std::string media;
  for (int i = 0; i < 130; i++)
    media += "@media all{";
  media += "p{a:b}";
  for (int i = 0; i < 130; i++)
    media += "}";
  out = flatten(media);
  EXPECT_EQ(out.find("p{"), std::string::npos);
}

TEST(Nesting, HostileInputStaysBounded) {
  // 100,000 levels of nested rules, at-rules and bare braces.
  const char *openers[] = {".a{", "@media all{", "{", ".a{@media all{"};
  for (const char *opener : openers) {
    std::string text;
    for (int i = 0; i < 100000; i++)
      text += opener;
    text += "color:red";
    std::string out = flatten(text);
    EXPECT_LT(out.size(), 100000u * 16) << opener;
  }
  // Every "&" repeats the parent: ten levels of ten "&" would need 10^10
  // copies; the selector bound drops those rules instead.
  std::string amp = ".parent-selector{";
  for (int i = 0; i < 10; i++)
    amp += "&&&&&&&&&&{";
  amp += "x:1";
  for (int i = 0; i < 11; i++)
    amp += "}";
  std::string out = flatten(amp);
  EXPECT_LT(out.size(), (size_t)KX_CSS_MAX_NESTED_SELECTOR * 16);
}

TEST(Nesting, UnclosedInputRunsToTheEnd) {
  EXPECT_EQ(flatten(".a{color:red"), ".a{color:red}");
  EXPECT_EQ(flatten(".a{ .b{x:1"), ":is(.a) .b{x:1}");
  EXPECT_EQ(flatten("@media screen{p{x:1}"), "@media screen{p{x:1}}");
  EXPECT_EQ(flatten(""), "");
}

}  // namespace

// The one-pass block scan of the flattener answers what css_block_bounds
// and a css_scan_until for "{" over the body answer, for awkward bodies
// and for many generated from the bytes that steer the scans.
TEST(Nesting, BlockBoundsWithNestingMatchTwoScans) {
  std::vector<std::string> cases = {
      "{}", "{", "{a:b}", "{a:b", "{a{b}}", "{a:f({)}x{", "{a:f({)}", "{a[{]}", "{a:'{'}", "{a:\"{\\\"{\"}",
      "{/* { */}", "{/* { }", "{\\{}", "{a:b\\}", "{a:b\\", "{'unclosed}", "{(}{", "{([)]{}}",
      "{a:f(x)){}}", "{]]{}", "{}}}", "{{}", "{a:b}\n.c{d{e}}", "{x:'a\n{'}", "{/*/{*/}", "{a:url({)}",
      "{\0{}"};
  uint32_t state = 7;
  const char alphabet[] = "{}()[]\"'\\/*a;\n";
  for (int n = 0; n < 4000; n++) {
    std::string body = "{";
    int len = 1 + n % 23;
    for (int i = 0; i < len; i++) {
      state = state * 1664525u + 1013904223u;
      body += alphabet[(state >> 8) % (sizeof alphabet - 1)];
    }
    cases.push_back(body);
  }
  for (const std::string &text : cases) {
    const char *open = text.data(), *end = text.data() + text.size();
    const char *inner_a = NULL, *inner_b = NULL;
    const char *after_a = css_block_bounds(open, end, &inner_a);
    char found = 0;
    css_scan_until(open + 1, inner_a, "{", &found);
    int nested = -1;
    const char *after_b = css_block_bounds_nested(open, end, &inner_b, &nested);
    EXPECT_EQ(after_b - open, after_a - open) << text;
    EXPECT_EQ(inner_b - open, inner_a - open) << text;
    EXPECT_EQ(nested, found ? 1 : 0) << text;
  }
}
