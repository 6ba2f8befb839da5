// @supports conditions: declarations, selector(), not/and/or left to right,
// nested groups, malformed text, and hostile nesting depth.
#include <gtest/gtest.h>

#include <string>

#include "style/selector.h"
#include "style/sheet.h"

namespace {

// The returned cursor is an offset into the caller's string, so the string must stay alive for the
// whole call. A literal passed here becomes a temporary that lasts until the full expression ends,
// which is long enough. Pass consumed only when the stopping point matters.
int eval(const std::string &text, size_t *consumed = nullptr) {
  const char *p = text.data();
  int result = supports_expr(&p, text.data() + text.size());
  if (consumed)
    *consumed = (size_t)(p - text.data());
  return result;
}

// Rows are compared with EXPECT_EQ, so a true answer has to be exactly 1 and not just nonzero.
struct supports_case {
  const char *text;
  int expected;
};

TEST(Supports, Conditions) {
  // An unknown function such as font-tech() is false both with and without not, so it fails the
  // condition and is not an ordinary 0 that not could turn into 1. An unknown pseudo-class inside
  // selector() is an ordinary 0, and not does invert it.
  const supports_case cases[] = {
      {"(display: grid)", 1},
      {"(display:grid)", 1},
      {"( DISPLAY : Grid )", 1},
      {"(display: nonsense)", 0},
      {"(--x: 1)", 0},
      {"(unknown-prop: 1)", 0},
      {"(display)", 0},
      {"(word-wrap: break-word)", 1},          // legacy alias
      {"(margin-inline-start: 1px)", 1},       // logical alias
      {"(inset: 0)", 1},                       // shorthand the engine expands
      {"(margin: 1px 2px)", 1},
      {"(margin: banana)", 0},
      {"not (display: nonsense)", 1},
      {"NOT (display: grid)", 0},
      {"(display: block) and (display: nonsense)", 0},
      {"(display: nonsense) or (display: block)", 1},
      {"(display: block) AND (color: red)", 1},
      // Strictly left to right: (A or B) and C.
      {"(display: nonsense) or (display: block) and (color: nonsense)", 0},
      {"(display: block) or (display: nonsense) and (color: red)", 1},
      {"((display: block))", 1},
      {"((display: nonsense) or (color: red))", 1},
      {"(not (display: nonsense))", 1},
      {"not ((display: block) and (color: nonsense))", 1},
      {"(display: block", 1},  // unclosed: the rest is the content
      {"selector(a > b:hover)", 1},
      {"SELECTOR(.a, #b)", 1},
      {"selector(:nonsense)", 0},
      {"not selector(:nonsense)", 1},
      {"selector(:is(a:nonsense))", 0},
      {"selector(:not(a:nonsense))", 0},
      {"selector(p::nonsense)", 0},
      {"selector(%%)", 0},
      {"selector()", 0},
      {"selector(a) and (display: grid)", 1},
      {"font-tech(color-COLRv1)", 0},
      {"not font-tech(color-COLRv1)", 0},
      {"display: grid", 0},
      {"", 0},
      {"not", 0},
      {"(display: block) andx (color: red)", 1},  // "andx" ends the condition
  };
  for (const supports_case &c : cases)
    EXPECT_EQ(eval(c.text), c.expected) << c.text;
}

// supports_expr takes the spaces after its last term while it looks for another operator. For
// "(display: block) junk" it stops at offset 17, which is the 16 characters of the group plus one
// space. When the first term already fails, as with "bare", the cursor does not move.
TEST(Supports, CursorStopsAfterTheLastTerm) {
  size_t consumed = 0;
  EXPECT_EQ(eval("(display: block) junk", &consumed), 1);
  EXPECT_EQ(consumed, std::string("(display: block) ").size());
  EXPECT_EQ(eval("selector(a) rest", &consumed), 1);
  EXPECT_EQ(consumed, std::string("selector(a) ").size());
  EXPECT_EQ(eval("bare", &consumed), 0);
  EXPECT_EQ(consumed, 0u);

  // supports_term reads a single term together with its leading not, and leaves the space before
  // "or" unread, unlike supports_expr.
  std::string term = "not (display: nonsense) or (color: red)";
  const char *p = term.data();
  EXPECT_EQ(supports_term(&p, term.data() + term.size()), 1);
  EXPECT_EQ(std::string(p), " or (color: red)");
}

TEST(Supports, DeepNestingIsBounded) {
  // The count includes the declaration's own parentheses: nested(1) is "(display: block)" and
  // nested(2) is "((display: block))".
  auto nested = [](int levels) {
    std::string text;
    for (int i = 0; i < levels; i++)
      text += "(";
    text += "display: block";
    for (int i = 0; i < levels; i++)
      text += ")";
    return text;
  };
  EXPECT_EQ(eval(nested(KX_CSS_MAX_SUPPORTS_DEPTH)), 1);
  // A group nested deeper than the limit is false, and the text after it is
  // still read.
  size_t consumed = 0;
  // The group that is too deep counts as 0, and 0 or 1 gives 1. That is possible only if the skip
  // ends at the matching closing parenthesis, which the consumed length confirms.
  std::string deep = nested(100000) + " or (color: red)";
  EXPECT_EQ(eval(deep, &consumed), 1);
  EXPECT_EQ(consumed, deep.size());
  EXPECT_EQ(eval(nested(100000)), 0);
  // No group here is closed and no declaration is ever reached, so the answer has to stay 0
  // however many nots surround the point where reading gives up.
  std::string nots;
  for (int i = 0; i < 100000; i++)
    nots += "(not ";
  EXPECT_EQ(eval(nots), 0);
  std::string unclosed(100000, '(');
  EXPECT_EQ(eval(unclosed), 0);
  // The appended parentheses close the :is( levels, and the one added in the check closes
  // selector( itself. The colour term makes the result 1 whatever the selector gives, so this
  // checks that reading resumes after the right parenthesis.
  std::string selector = "selector(";
  for (int i = 0; i < 100000; i++)
    selector += ":is(";
  selector += "a";
  selector.append(100000, ')');
  EXPECT_EQ(eval(selector + ") or (color: red)"), 1);
}

TEST(Supports, SelectorSupported) {
  EXPECT_EQ(supports_selector_supported(NULL), 0);
  const supports_case cases[] = {
      {"a", 1},
      {"a:hover > b.c#d[e]", 1},
      {":is(a, b) :where(c)", 1},
      {":has(> img)", 1},
      {"a:nonsense", 0},
      {"a b:nonsense", 0},
      {":is(:is(:unknown-thing))", 0},
      {":has(:bogus)", 0},
  };
  for (const supports_case &c : cases) {
    // The parser keeps selectors with unknown pseudo-classes, so the list still holds one entry
    // and the support check is what turns them down. Commas inside :is(a, b) do not split the list
    // either.
    kx_css_selector_list *list = kx_css_parse_selector_list(c.text);
    ASSERT_EQ(kx_css_selector_list_count(list), 1u) << c.text;
    EXPECT_EQ(supports_selector_supported(kx_css_selector_list_at(list, 0)), c.expected) << c.text;
    kx_css_selector_list_free(list);
  }
}

}  // namespace
