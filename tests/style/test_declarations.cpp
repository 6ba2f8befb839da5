// The declaration-block parser.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "style/props.h"

namespace {

// Parsed declarations as "name: text" lines, with " !important" when set.
struct block {
  // Filled in the order the parser appended them, duplicates included, so tests can check order as
  // well as content.
  std::vector<std::string> decls;
  kx_css_rule_vars vars = {};
  // Bytes the parser moved its cursor, counting the closing brace when there is one.
  size_t consumed = 0;

  // A nonzero with_rule hands the parser somewhere to collect custom properties and var()
  // declarations. With zero it gets NULL, and var() is replaced by its fallback during the parse.
  block(const std::string &text, int with_rule) {
    GArray *array = g_array_new(FALSE, TRUE, sizeof(kx_css_decl));
    // Freeing the array runs decl_clear on each element, so the values have to be turned into
    // strings before g_array_free below.
    g_array_set_clear_func(array, decl_clear);
    const char *cursor = text.data();
    parse_declaration_block(NULL, &cursor, text.data() + text.size(), array,
                            with_rule ? &vars : NULL);
    consumed = (size_t)(cursor - text.data());
    for (guint i = 0; i < array->len; i++) {
      const kx_css_decl &d = g_array_index(array, kx_css_decl, i);
      char *s = kx_css_value_serialize(d.value);
      // The name comes from kProp by property index, not from the source text, so word-wrap shows
      // up as overflow-wrap.
      decls.push_back(std::string(kProp[d.prop]) + ": " + s + (d.important ? " !important" : ""));
      g_free(s);
    }
    g_array_free(array, TRUE);
  }
  // The containers start as NULL and some stay that way, always so when with_rule is zero, hence
  // the test before each release.
  ~block() {
    if (vars.custom_props)
      g_hash_table_destroy(vars.custom_props);
    if (vars.important_custom_props)
      g_hash_table_destroy(vars.important_custom_props);
    if (vars.pending_decls)
      g_array_free(vars.pending_decls, TRUE);
  }
  // An empty string means that no declaration survived, which is how the tables express rejection.
  std::string joined() const {
    std::string out;
    for (const std::string &d : decls)
      out += (out.empty() ? "" : "; ") + d;
    return out;
  }
  // The returned text belongs to the table and dies with this block. NULL stands for both a
  // missing table and a missing name.
  const char *custom(const char *name) const {
    return vars.custom_props ? (const char *)g_hash_table_lookup(vars.custom_props, name) : NULL;
  }
  // Importance is membership in a separate set; a set that was never created means no property is
  // important.
  int custom_important(const char *name) const {
    return vars.important_custom_props && g_hash_table_contains(vars.important_custom_props, name);
  }
};

// A bad declaration is dropped alone and parsing resumes after its semicolon, so "color red;
// width: 5px" still yields the width. A shorthand such as background expands in place into its
// longhands, ahead of the declaration that follows it.
TEST(Declarations, BlocksParseInOrder) {
  const struct {
    const char *text;
    const char *expected;
  } cases[] = {
      {"color:red;;;}", "color: rgb(255, 0, 0)"},
      {"color red; width: 5px", "width: 5px"},
      {"COLOR: Red", "color: rgb(255, 0, 0)"},
      {"width: 10px ! IMPORTANT", "width: 10px !important"},
      {"width: 10px !important /* why */ ", "width: 10px !important"},
      {"width: 10px !importantx", ""},
      {"content: '!important'", "content: !important"},
      {"unknown-prop: 1; width: banana; height: 2px", "height: 2px"},
      {"display: block; display: nonsense", "display: block"},
      {"/* c */ color: blue /* d */; ; margin-inline-start: 3px", "color: rgb(0, 0, 255); margin-left: 3px"},
      {"word-wrap: break-word", "overflow-wrap: break-word"},
      {"inline-size: 50%", "width: 50%"},
      {"background: url(\"a;b.png\") red; top: 1px",
       "background-image: url(\"a;b.png\"); background-color: rgb(255, 0, 0); background-repeat: repeat; "
       "background-size: auto; background-position-x: 0%; background-position-y: 0%; top: 1px"},
      {"color: red} width: 5px", "color: rgb(255, 0, 0)"},
      {"color", ""},
      {"", ""},
      {"!@#$: 1; width: 1px", "width: 1px"},
      {"a: {x: y}; width: 2px", "width: 2px"},
      {"--x: 1px; width: 3px", "width: 3px"},
  };
  for (const auto &c : cases) {
    block b(c.text, 0);
    EXPECT_EQ(b.joined(), c.expected) << c.text;
  }
}

TEST(Declarations, CursorStopsAfterTheBlock) {
  // The brace is the 13th byte, so consumed is 13 and the rest starts at the space before "tail".
  // Without a brace the cursor ends at the end of the text.
  std::string text = "color: red; } tail";
  block b(text, 0);
  EXPECT_EQ(text.substr(b.consumed), " tail");
  std::string open = "color: red; width: 1px";
  block c(open, 0);
  EXPECT_EQ(c.consumed, open.size());
  std::string nested = "width: calc(1px + (2px)); } x";
  block d(nested, 0);
  EXPECT_EQ(nested.substr(d.consumed), " x");
}

TEST(Declarations, CustomPropertiesStayText) {
  // Values are trimmed at both ends but otherwise kept as written: the two spaces inside "a  b"
  // stay, and var(--x) is not resolved. None of them enters the ordinary declaration list.
  block b("--x: 1px !important; --Main:  a  b ; color: red; --x: 2px; --y: var(--x)", 1);
  EXPECT_EQ(b.joined(), "color: rgb(255, 0, 0)");
  EXPECT_STREQ(b.custom("--x"), "2px");
  EXPECT_EQ(b.custom_important("--x"), 0);
  EXPECT_STREQ(b.custom("--main"), "a  b");
  EXPECT_STREQ(b.custom("--y"), "var(--x)");

  block c("--x: 1px !important", 1);
  EXPECT_EQ(c.custom_important("--x"), 1);
}

TEST(Declarations, VarDeclarationsArePending) {
  block b("margin: var(--m) 0; Color: VAR(--c) !important; width: var(--w, 5px) !important", 1);
  // VAR( in capitals is not deferred; parsed at once it loses its only
  // token, and the empty value is refused.
  EXPECT_EQ(b.joined(), "");
  // These are fatal checks because the indexing below would read through NULL or past the end of
  // the array.
  ASSERT_NE(b.vars.pending_decls, nullptr);
  ASSERT_EQ(b.vars.pending_decls->len, 2u);
  const kx_css_pending_decl &p0 = g_array_index(b.vars.pending_decls, kx_css_pending_decl, 0);
  EXPECT_STREQ(p0.name, "margin");
  // The pending text starts right after the colon, so its leading space is kept, while a trailing
  // !important moves into the flag.
  EXPECT_STREQ(p0.text, " var(--m) 0");
  EXPECT_EQ(p0.important, 0);
  const kx_css_pending_decl &p1 = g_array_index(b.vars.pending_decls, kx_css_pending_decl, 1);
  EXPECT_STREQ(p1.name, "width");
  EXPECT_STREQ(p1.text, " var(--w, 5px)");
  EXPECT_EQ(p1.important, 1);
}

// With no rule to defer to, var(--m) without a fallback becomes nothing, leaving "margin: 0" to
// set all four sides. Substitution comes before calc() is evaluated: 2px * 2 gives 4px.
TEST(Declarations, VarFallbacksWithoutARule) {
  const struct {
    const char *text;
    const char *expected;
  } cases[] = {
      {"margin: var(--m) 0", "margin-top: 0; margin-right: 0; margin-bottom: 0; margin-left: 0"},
      {"color: var(--c, red)", "color: rgb(255, 0, 0)"},
      {"color: var(--c, var(--d, blue))", "color: rgb(0, 0, 255)"},
      {"color: var(--c", ""},
      {"color: var(--c, red) !important", "color: rgb(255, 0, 0) !important"},
      {"width: calc(var(--a, 2px) * 2)", "width: 4px"},
  };
  for (const auto &c : cases) {
    block b(c.text, 0);
    EXPECT_EQ(b.joined(), c.expected) << c.text;
  }
}

// Only a final !important outside strings and parentheses counts, and only one is removed, so "red
// !important!important" keeps the first.
TEST(Declarations, StripImportant) {
  const struct {
    const char *text;
    const char *result;
    int flag;
  } cases[] = {
      {"red !important", "red", 1},
      {"red!IMPORTANT  ", "red", 1},
      {"red ! /* c */ important", "red", 1},
      {"red !important!important", "red !important", 1},
      {"'a !important'", "'a !important'", 0},
      {"f(!important)", "f(!important)", 0},
      {"red !important x", "red !important x", 0},
      {"red !importantly", "red !importantly", 0},
      {"", "", 0},
  };
  for (const auto &c : cases) {
    // The text is cut in place, so the function needs a writable copy rather than the literal.
    char *t = g_strdup(c.text);
    // Starting at -1 proves that the function writes 0 itself when there is no mark.
    int flag = -1;
    css_strip_important(t, &flag);
    EXPECT_STREQ(t, c.result) << c.text;
    EXPECT_EQ(flag, c.flag) << c.text;
    g_free(t);
  }
  css_strip_important(NULL, NULL);
}

// A var() without a fallback is replaced by nothing and the spaces around it stay, hence the two
// spaces in "1px  2px". Strings, comments and names that merely end in var are copied untouched.
TEST(Declarations, SubstituteVarFallbacks) {
  const struct {
    const char *text;
    const char *result;
  } cases[] = {
      {"var(--a, 1px) var(--b) 2px", "1px  2px"},
      {"a var(--x, b var(--y, c)) d", "a b c d"},
      {"myvar(--x, 1) 'var(--s)' /* var(--c) */", "myvar(--x, 1) 'var(--s)' /* var(--c) */"},
      {"x var(--open, 1", "x "},
      {"var(--a, f(1, 2))", "f(1, 2)"},
  };
  for (const auto &c : cases) {
    // The caller owns the result and must release it with g_free.
    char *s = substitute_var_fallbacks(c.text);
    EXPECT_STREQ(s, c.result) << c.text;
    g_free(s);
  }
  EXPECT_EQ(substitute_var_fallbacks(NULL), nullptr);

  const char *text = "a var(b";
  // The match points at the "v", offset 2, and needs no closing parenthesis.
  EXPECT_EQ(css_find_function(text, text + strlen(text)), text + 2);
  // An escaped var, one inside a string and one that ends a longer identifier are not function
  // calls.
  text = "\\var(x) 'var(' -var(";
  EXPECT_EQ(css_find_function(text, text + strlen(text)), nullptr);
}

// Hostile input ends in an invalid declaration, never a deep recursion or
// quadratic work.
TEST(Declarations, HostileInput) {
  std::string deep = "color: ";
  for (int i = 0; i < 100000; i++)
    deep += "var(--a, ";
  deep += "red";
  deep += std::string(100000, ')');
  deep += "; width: 1px";
  // Nesting far past the limit costs only the color declaration; the width after it is still read.
  block b(deep, 0);
  EXPECT_EQ(b.joined(), "width: 1px");

  // Exactly KX_CSS_VAR_DEPTH levels must still resolve, which fixes the limit as inclusive.
  std::string ok = "color: ";
  for (int i = 0; i < KX_CSS_VAR_DEPTH; i++)
    ok += "var(--a, ";
  ok += "red" + std::string(KX_CSS_VAR_DEPTH, ')');
  block c(ok, 0);
  EXPECT_EQ(c.joined(), "color: rgb(255, 0, 0)");

  std::string many;
  for (int i = 0; i < 50000; i++)
    many += "width: " + std::to_string(i) + "px;";
  block d(many, 0);
  // Repeats of a property are not merged here; all 50000 are kept.
  EXPECT_EQ(d.decls.size(), 50000u);

  std::string bangs = "width: 1px " + std::string(200000, '!');
  block e(bangs, 0);
  EXPECT_EQ(e.joined(), "");

  // An unclosed string runs to the end of the input and still gives a value.
  std::string unclosed = "width: 1px; content: '" + std::string(100000, 'x');
  block f(unclosed, 0);
  EXPECT_EQ(f.decls.size(), 2u);
  EXPECT_EQ(f.consumed, unclosed.size());

  // The semicolon sits inside the open parentheses, so the width belongs to the rejected
  // declaration and is lost with it.
  std::string opens = "x: " + std::string(200000, '(') + "; width: 1px";
  block g(opens, 0);
  EXPECT_EQ(g.joined(), "");
}

}  // namespace
