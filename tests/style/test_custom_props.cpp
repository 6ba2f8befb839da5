// Custom properties and var() substitution: the per-element table, fallbacks,
// invalid references, cycles, the bounds on nesting and size, registered
// properties, and the caches that must not change any result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "style/cascade.h"
#include "tests/support/style_env.h"

namespace {

// Owns a parsed document, its one stylesheet and the computed styles for the length of a test
// case. It must not be copied, since both destructors would then free the same three pointers.
struct page {
  kx_node *doc = NULL;
  kx_stylesheet *sheet = NULL;
  GHashTable *styles = NULL;

  page(const char *html, const char *css) {
    doc = kx_html_parse(html, -1);
    sheet = kx_css_stylesheet_parse(NULL, css, -1);
    // The stylesheet parameter is an array with a count, so a single sheet is passed by its
    // address. The resulting table maps nodes of doc to styles.
    styles = kx_css_compute(NULL, doc, &sheet, 1);
  }
  ~page() {
    // Frees in the reverse order of creation, so the styles go while the sheet and the nodes they
    // were computed from still exist.
    g_hash_table_destroy(styles);
    kx_css_stylesheet_free(sheet);
    kx_node_free(doc);
  }
  // Gives NULL both for an unknown id and for an element without a style. The pointer still
  // belongs to the table and is valid only as long as this object.
  kx_style *style(const char *id) const {
    kx_node *n = kx_node_find_by_id(doc, id);
    return n ? (kx_style *)g_hash_table_lookup(styles, n) : NULL;
  }
  // Returns the computed value as text. "<no style>" marks a missing element or style, so a
  // mistyped id is not mistaken for a property without a value, which comes out as an empty
  // string.
  std::string value(const char *id, const char *property) const {
    kx_style *s = style(id);
    if (!s)
      return "<no style>";
    char *text = kx_css_value_serialize(s->values[kx_css_prop_id(property)]);
    // The serialised text is allocated for the caller, so it is copied into a std::string before
    // it is freed.
    std::string out(text);
    g_free(text);
    return out;
  }
};

// A small page, the element and property to read from it, and the text expected after the whole
// cascade.
struct var_case {
  const char *html;
  const char *css;
  const char *id;
  const char *property;
  const char *expected;
};

// Colours are serialised from their computed value, so "red" in the CSS comes back in this form.
const char *const kRed = "rgb(255, 0, 0)";

TEST(CustomProps, Substitution) {
  // The rows for --gap show that a shorthand is expanded after substitution and still keeps its
  // place in the cascade: "!important" makes 4px win over the more specific #t, and without it 9px
  // wins. In the row with --b, the reference to --a is resolved on the paragraph, where --a is
  // 7px, and not on the parent that declared it. In the last row 1rem is 16px and 1vw is 10px,
  // which gives 26px.
  const var_case cases[] = {
      {"<div id=t>x</div>", ":root{--c: red} div{color: var(--c)}", "t", "color", kRed},
      {"<div id=t>x</div>", "div{width: var(--missing, 2px)}", "t", "width", "2px"},
      // Mixed-case names, stored and referenced alike.
      {"<div id=t>x</div>", ":root{--mainColor: red} div{color: var(--mainColor)}", "t", "color", kRed},
      {"<div id=t>x</div>", "div{width: var(--no, var(--no2, 4px))}", "t", "width", "4px"},
      // an invalid reference drops only its declaration
      {"<div id=t>x</div>", "div{width: 5px} div{width: var(--missing)}", "t", "width", "5px"},
      {"<div id=t>x</div>", "div{width: var(--missing)}", "t", "width", ""},
      // CSS-wide keywords and empty texts do not resolve
      {"<div id=t>x</div>", "div{--x: inherit; color: var(--x, red)}", "t", "color", kRed},
      {"<div id=t>x</div>", "div{--x: INITIAL ; color: var(--x, red)}", "t", "color", kRed},
      // a shorthand expands with the declaration's keys and importance
      {"<div id=t>x</div>", "div{--gap: 4px; margin: var(--gap) 0}", "t", "margin-top", "4px"},
      {"<div id=t>x</div>", "div{--gap: 4px; margin: var(--gap) 0}", "t", "margin-right", "0"},
      {"<div id=t>x</div>", "div{--gap: 4px; margin: var(--gap) 0 !important} #t{margin-top: 9px}", "t",
       "margin-top", "4px"},
      {"<div id=t>x</div>", "div{--gap: 4px; margin: var(--gap) 0} #t{margin-top: 9px}", "t", "margin-top",
       "9px"},
      {"<div id=t>x</div>", "#t{--gap: 4px; margin: var(--gap) 0; margin-left: var(--gap)}", "t", "margin-left",
       "4px"},
      // references in a custom property use the table of the element that
      // uses it
      {"<div style='--a: 1px; --b: var(--a)'><p id=t style='--a: 7px'>x</p></div>", "p{width: var(--b)}", "t",
       "width", "7px"},
      // custom properties inherit; a child may redefine them
      {"<div style='--w: 3px'><div><span id=t>x</span></div></div>", "span{width: var(--w)}", "t", "width",
       "3px"},
      // custom properties cascade like other properties
      {"<div id=t class=c>x</div>", "#t{--c: blue} .c{--c: red !important} div{color: var(--c)}", "t", "color", kRed},
      {"<div id=t class=c>x</div>", ".c{--c: red} #t{--c: blue} div{color: var(--c)}", "t", "color",
       "rgb(0, 0, 255)"},
      {"<div id=t class=c style='--c: red'>x</div>", "#t{--c: blue} div{color: var(--c)}", "t", "color", kRed},
      // the style attribute's custom properties and var()
      {"<div id=t style='--c: red; color: var(--c)'>x</div>", "", "t", "color", kRed},
      // an unclosed var( ends the text before it
      {"<div id=t>x</div>", "div{width: 3px var(--a}", "t", "width", "3px"},
      // the substituted value is computed like a declared one
      {"<div id=t>x</div>", "div{--s: 2em; font-size: 10px; margin-top: var(--s)}", "t", "margin-top", "20px"},
      {"<div id=t>x</div>", "div{--s: 1rem + 1vw; font-size: calc(var(--s))}", "t", "font-size", "26px"},
  };
  style_env_scope style_page;
  for (size_t i = 0; i < G_N_ELEMENTS(cases); i++) {
    const var_case &c = cases[i];
    // Each case gets its own page, so no rule or custom property can carry over from the row
    // before.
    page p(c.html, c.css);
    EXPECT_EQ(p.value(c.id, c.property), c.expected) << "case " << i << ": " << c.css;
  }
}

TEST(CustomProps, PseudoElementsUseTheElementsTable) {
  page p("<div id=t>x</div>", "div{--c: red} div::before{content: ''; color: var(--c)}");
  // Index 1 selects ::before, the pseudo-element that the rule above styles.
  kx_style *before = kx_style_pseudo(p.style("t"), 1);
  // A missing style must end the test here, because its values are read on the next line.
  ASSERT_NE(before, nullptr);
  char *text = kx_css_value_serialize(before->values[KX_PROP_COLOR]);
  EXPECT_STREQ(text, kRed);
  g_free(text);
  // The lookup goes through the style of the pseudo-element, which declares no custom property
  // itself. It finds the --c that was set on the div.
  EXPECT_STREQ(kx_style_custom_prop(before, "--c"), "red");
}

TEST(CustomProps, CyclesAreInvalid) {
  // Every property that is part of a cycle is invalid, and only a fallback outside the cycle
  // applies: with --a and --b referring to each other, width takes its own 9px and not the 1px or
  // 2px inside them. In the last row --c merely points at the cycle, so its fallback works. It
  // becomes 3px, and the 5px in width is never needed.
  const var_case cases[] = {
      {"<div id=t>x</div>", "div{--a: var(--b); --b: var(--a); width: var(--a, 7px)}", "t", "width", "7px"},
      // the invalid declaration falls back to lower candidates
      {"<div id=t>x</div>", "div{--a: var(--b); --b: var(--a); width: 1px; width: var(--a)}", "t", "width", "1px"},
      {"<div id=t>x</div>", "div{--a: var(--a) 1px; width: var(--a, 6px)}", "t", "width", "6px"},
      // a fallback inside the cycle does not rescue it, whichever is used first
      {"<div id=t>x</div>", "div{--a: var(--b, 1px); --b: var(--a, 2px); width: var(--a, 9px)}", "t", "width",
       "9px"},
      {"<div id=t>x</div>", "div{--a: var(--b, 1px); --b: var(--a, 2px); width: var(--b, 8px)}", "t", "width",
       "8px"},
      // a property that only refers to a cycle is invalid, not cyclic
      {"<div id=t>x</div>", "div{--a: var(--b); --b: var(--a); --c: var(--a, 3px); width: var(--c, 5px)}", "t",
       "width", "3px"},
  };
  for (size_t i = 0; i < G_N_ELEMENTS(cases); i++) {
    const var_case &c = cases[i];
    page p(c.html, c.css);
    EXPECT_EQ(p.value(c.id, c.property), c.expected) << "case " << i << ": " << c.css;
  }
}

// The table owns its keys and values, which is why both are duplicated on insertion. The caller
// destroys it. If a name occurs twice, the later entry replaces the earlier one.
GHashTable *table_of(const std::vector<std::pair<std::string, std::string>> &entries) {
  GHashTable *t = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  for (const auto &e : entries)
    g_hash_table_insert(t, g_strdup(e.first.c_str()), g_strdup(e.second.c_str()));
  return t;
}

std::string substitute(const char *text, GHashTable *table, int *valid) {
  *valid = 1;
  // Substitution starts at depth 0. The flag is set to 1 beforehand, so a failure from an earlier
  // call with the same variable is not carried into this one.
  char *out = substitute_vars_with_valid(text, table, 0, valid);
  // A NULL result becomes a visible text, as a std::string cannot be built from NULL.
  std::string s = out ? out : "<null>";
  g_free(out);
  return s;
}

TEST(CustomProps, SubstitutionIsBoundedInSizeAndDepth) {
  // --a1: var(--a0) var(--a0), ... doubles the text at every step.
  std::vector<std::pair<std::string, std::string>> entries = {{"--a0", "1"}};
  // Step i holds 2^i copies of "1" separated by spaces, which is 2 * 2^i - 1 characters. For --a3
  // that is eight copies in 15 characters, for --a15 it is 65535 characters, and --a60 could not
  // be stored at all.
  for (int i = 1; i <= 60; i++)
    entries.push_back({"--a" + std::to_string(i),
                       "var(--a" + std::to_string(i - 1) + ") var(--a" + std::to_string(i - 1) + ")"});
  // --c1: var(--c0), ... a plain chain.
  entries.push_back({"--c0", "5px"});
  // This chain does not grow, so only the depth bound can stop it. The checks below put that bound
  // somewhere between 12 and 30 links.
  for (int i = 1; i <= 40; i++)
    entries.push_back({"--c" + std::to_string(i), "var(--c" + std::to_string(i - 1) + ")"});
  GHashTable *t = table_of(entries);
  int valid;
  EXPECT_EQ(substitute("var(--a3)", t, &valid), "1 1 1 1 1 1 1 1");
  EXPECT_TRUE(valid);
  // 2^16 copies fit, the full chain would not: it is invalid quickly
  EXPECT_EQ(substitute("var(--a15)", t, &valid).size(), 2u * 32768 - 1);
  EXPECT_TRUE(valid);
  // Only the flag is checked here, because the text of an invalid substitution has no meaning.
  substitute("var(--a60)", t, &valid);
  EXPECT_FALSE(valid);
  // Exceeding the bound is treated like any other invalid reference: the fallback is used and the
  // whole text counts as valid again.
  EXPECT_EQ(substitute("var(--a60, 3px)", t, &valid), "3px");
  EXPECT_TRUE(valid);
  // nesting: chains up to the bound resolve, deeper ones are invalid
  EXPECT_EQ(substitute("var(--c10)", t, &valid), "5px");
  EXPECT_TRUE(valid);
  substitute("var(--c30)", t, &valid);
  EXPECT_FALSE(valid);
  // the result does not depend on what was resolved before
  EXPECT_EQ(substitute("var(--c10) var(--c30, x) var(--c12)", t, &valid), "5px x 5px");
  EXPECT_TRUE(valid);
  g_hash_table_destroy(t);

  int v = 1;
  // A NULL text gives NULL. In the lines after it a NULL table behaves like an empty one, so a
  // reference needs a fallback to stay valid.
  EXPECT_EQ(substitute_vars_with_valid(NULL, NULL, 0, &v), nullptr);
  EXPECT_EQ(substitute("a var(--x, b) c", NULL, &valid), "a b c");
  EXPECT_TRUE(valid);
  substitute("a var(--x) c", NULL, &valid);
  EXPECT_FALSE(valid);
  EXPECT_EQ(substitute("a VAR(--x, b) c", NULL, &valid), "a b c");
  // A reference inside a quoted string is plain text. It is copied unchanged and does not make the
  // result invalid, although --x is not defined.
  EXPECT_EQ(substitute("'var(--x)' x", NULL, &valid), "'var(--x)' x");
  EXPECT_TRUE(valid);
}

// The same exponential chain in a page: every element finishes, and the
// declaration that uses it is dropped.
TEST(CustomProps, ExponentialChainsInAPage) {
  std::string css = ":root{--a0: 1px;";
  for (int i = 1; i <= 50; i++)
    css += " --a" + std::to_string(i) + ": var(--a" + std::to_string(i - 1) + ") var(--a" +
           std::to_string(i - 1) + ");";
  // The three properties tell the outcomes apart: width drops the invalid declaration and returns
  // to the earlier 2px, height uses its fallback, and margin-top shows that the short end of the
  // chain still resolves.
  css += "} div{width: 2px; width: var(--a50); height: var(--a50, 4px); margin-top: var(--a0)}";
  std::string html;
  // Each div gets a different --x and therefore a table of its own, so the result for one element
  // cannot simply be shared with the next.
  for (int i = 0; i < 50; i++)
    html += "<div id=d" + std::to_string(i) + " style='--x: " + std::to_string(i) + "'>x</div>";
  page p(html.c_str(), css.c_str());
  // A step of 7 samples eight of the fifty elements, including the first and the last.
  for (int i = 0; i < 50; i += 7) {
    std::string id = "d" + std::to_string(i);
    EXPECT_EQ(p.value(id.c_str(), "width"), "2px");
    EXPECT_EQ(p.value(id.c_str(), "height"), "4px");
    EXPECT_EQ(p.value(id.c_str(), "margin-top"), "1px");
  }
}

TEST(CustomProps, RegisteredProperties) {
  // The first two rows differ only in "inherits": with false the span ignores the parent's 10px
  // and starts from the initial value of 5px, with true it takes the 10px. The last row has
  // neither inheritance nor an initial value, so --x has no value on the span and the fallback of
  // 1px applies.
  const var_case cases[] = {
      {"<div style='--x: 10px'><span id=t>x</span></div>",
       "@property --x { syntax: '<length>'; inherits: false; initial-value: 5px } span{width: var(--x)}", "t",
       "width", "5px"},
      {"<div style='--x: 10px'><span id=t>x</span></div>",
       "@property --x { syntax: '<length>'; inherits: true; initial-value: 5px } span{width: var(--x)}", "t",
       "width", "10px"},
      {"<div><span id=t>x</span></div>", "@property --x { inherits: true; initial-value: 6px } span{width: var(--x)}",
       "t", "width", "6px"},
      {"<div style='--x: 10px'><span id=t>x</span></div>",
       "@property --x { inherits: false } span{width: var(--x, 1px)}", "t", "width", "1px"},
  };
  for (size_t i = 0; i < G_N_ELEMENTS(cases); i++) {
    const var_case &c = cases[i];
    page p(c.html, c.css);
    EXPECT_EQ(p.value(c.id, c.property), c.expected) << "case " << i << ": " << c.css;
  }
}

TEST(CustomProps, TablesAreSharedWhenInheritedUnchanged) {
  page p("<div id=a style='--x: 1'><p id=b><span id=c style='--y: 2'>x</span></p></div>", "");
  kx_style *a = p.style("a"), *b = p.style("b"), *c = p.style("c");
  ASSERT_TRUE(a && b && c);
  // Compares addresses, not contents: an element that declares no custom property must reuse its
  // parent's table. The span declares --y and so needs another one, which still has to contain the
  // inherited --x.
  EXPECT_EQ(a->custom_props, b->custom_props);
  EXPECT_NE(b->custom_props, c->custom_props);
  EXPECT_STREQ(kx_style_custom_prop(c, "--x"), "1");
  EXPECT_STREQ(kx_style_custom_prop(c, "--y"), "2");
  EXPECT_EQ(kx_style_custom_prop(b, "--y"), nullptr);
  EXPECT_EQ(kx_style_custom_prop(a, NULL), nullptr);
  EXPECT_EQ(kx_style_custom_prop(NULL, "--x"), nullptr);
}

// Every style of a page as text, in document order.
std::string dump_styles(kx_node *doc, GHashTable *styles) {
  std::string out;
  // An explicit stack replaces recursion, so the depth of the document does not matter here.
  std::vector<kx_node *> stack = {doc};
  while (!stack.empty()) {
    kx_node *n = stack.back();
    stack.pop_back();
    kx_style *s = (kx_style *)g_hash_table_lookup(styles, n);
    if (s) {
      // Slot 0 is the element's own style, followed by those of its pseudo-elements. A missing one
      // is written as "-", so its absence shows up in a comparison too.
      kx_style *all[1 + KX_STYLE_PSEUDO_COUNT] = {s};
      for (int k = 0; k < KX_STYLE_PSEUDO_COUNT; k++)
        all[k + 1] = s->pseudo[k];
      for (kx_style *st : all) {
        out += st ? "{" : "-";
        for (int i = 0; st && i < KX_PROP_COUNT; i++) {
          if (!st->values[i])
            continue;
          char *t = kx_css_value_serialize(st->values[i]);
          out += std::string(kProp[i]) + ":" + t + ";";
          g_free(t);
        }
        if (st && st->custom_props) {
          std::vector<std::string> names;
          GHashTableIter it;
          gpointer k, v;
          g_hash_table_iter_init(&it, st->custom_props);
          while (g_hash_table_iter_next(&it, &k, &v))
            names.push_back(std::string((char *)k) + "=" + (char *)v);
          // A hash table promises no order of iteration, so two tables with equal contents could
          // be listed differently. Sorting makes the text depend on the contents alone.
          std::sort(names.begin(), names.end());
          for (const auto &nv : names)
            out += nv + ";";
        }
        out += st ? "}" : "";
      }
      out += "\n";
    }
    std::vector<kx_node *> kids;
    for (kx_node *c = n->first_child; c; c = c->next_sibling)
      kids.push_back(c);
    // The children are pushed in reverse, so the first child is on top and is visited next. This
    // is what gives document order.
    stack.insert(stack.end(), kids.rbegin(), kids.rend());
  }
  return out;
}

TEST(CustomProps, CachesDoNotChangeResults) {
  std::string html = "<div class=root style='--local: 3px'>";
  // Forty sections share five class names, so eight of them match the same rules while each has
  // its own --i. Anything that reused a result by matched rules alone would give a section the
  // margin of another.
  for (int i = 0; i < 40; i++)
    html += "<section class='s" + std::to_string(i % 5) + "' style='--i: " + std::to_string(i) +
            "px'><p>x</p><span style='margin: var(--g, 1px) var(--i)'>y</span></section>";
  html += "</div>";
  // The classes change different links of the chain --b to --g and --c. Some make it invalid for
  // certain uses: in .s3 --c becomes a length, which is no colour. The caches must reproduce such
  // dropped declarations as well.
  const char *css =
      ":root{--c: red; --g: 2px; --b: var(--g) solid var(--c)}"
      ".s1{--c: blue} .s2{--g: 5px} .s3{--c: var(--g)} .s4{--g: var(--c)}"
      "p{color: var(--c, green); border-top: var(--b); padding: var(--g) var(--local, 0)}"
      "p::before{content: 'x'; margin-left: var(--i)}"
      "@property --g { inherits: true; initial-value: 9px }";
  kx_node *doc = kx_html_parse(html.c_str(), -1);
  kx_stylesheet *sheet = kx_css_stylesheet_parse(NULL, css, -1);
  GHashTable *cached = kx_css_compute(NULL, doc, &sheet, 1);
  // The switch takes no page or record, so it affects every later computation in the process. It
  // has to be turned on again before the test ends.
  kx_css_cascade_set_caches(0);
  GHashTable *plain = kx_css_compute(NULL, doc, &sheet, 1);
  kx_css_cascade_set_caches(1);
  // A third run checks that turning the caches off and on leaves nothing behind that alters a
  // result.
  GHashTable *cached_again = kx_css_compute(NULL, doc, &sheet, 1);
  std::string a = dump_styles(doc, cached), b = dump_styles(doc, plain), c = dump_styles(doc, cached_again);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
  // Blue comes from .s1 through var(--c). Finding it proves that the dumps hold substituted values
  // and are not equal merely because they are empty.
  EXPECT_NE(a.find("color:rgb(0, 0, 255)"), std::string::npos);
  g_hash_table_destroy(cached);
  g_hash_table_destroy(plain);
  g_hash_table_destroy(cached_again);
  kx_css_stylesheet_free(sheet);
  kx_node_free(doc);
}

// More distinct style attributes than the declaration-sheet cache holds:
// every element still gets its own values (and nothing freed is read).
TEST(CustomProps, ManyDistinctStyleAttributes) {
  std::string html;
  const int n = 9000;
  // The width goes through var() and the height is written directly, both with the element's own
  // number. An element given the declarations of another would show a wrong number in one or both.
  for (int i = 0; i < n; i++)
    html += "<b id=e" + std::to_string(i) + " style='--w: " + std::to_string(i) +
            "px; width: var(--w); height: " + std::to_string(i) + "px'></b>";
  page p(html.c_str(), "");
  // A step of 997 checks ten elements from 0 to 8973, so early ones, whose cached declarations may
  // have been dropped since, are covered as well as late ones.
  for (int i = 0; i < n; i += 997) {
    std::string id = "e" + std::to_string(i);
    EXPECT_EQ(p.value(id.c_str(), "width"), std::to_string(i) + "px");
    EXPECT_EQ(p.value(id.c_str(), "height"), std::to_string(i) + "px");
  }
}

}  // namespace
