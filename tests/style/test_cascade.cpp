// The cascade: cascade order, inheritance and CSS-wide keywords, unit
// resolution, colour keywords, pseudo-element styles, the built-in sheet,
// @media, @container and @scope conditions, the hidden-class rule and deep
// documents.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "style/cascade.h"
#include "style/selector.h"
#include "style/ua.h"
#include "tests/support/style_env.h"

namespace {

// One document with one author sheet and its computed styles.
struct page {
  // The page owns these three. The destructor releases them, and a test that replaces `styles`
  // must destroy the old table first. The table maps a node pointer to its kx_style record.
  kx_node *doc = NULL;
  kx_stylesheet *sheet = NULL;
  GHashTable *styles = NULL;

  // Both texts are taken as NUL-terminated strings (length -1). The pass needs the parsed document
  // and sheet, so it runs last. The environment argument is NULL, so viewport, focus and container
  // settings made on a test's `style_page` are not handed to this pass.
  page(const char *html, const char *css) {
    doc = kx_html_parse(html, -1);
    sheet = kx_css_stylesheet_parse(NULL, css, -1);
    styles = kx_css_compute(NULL, doc, &sheet, 1);
  }
  // The table goes first, while the nodes used as its keys and the sheet whose rules it was
  // computed from still exist.
  ~page() {
    g_hash_table_destroy(styles);
    kx_css_stylesheet_free(sheet);
    kx_node_free(doc);
  }

  // The first element in document order matching the selector ("#id" or
  // any selector list).
  kx_node *find(const char *selector) const {
    // The list is parsed once per call and freed before returning. The node returned belongs to
    // the document and stays valid until that node is freed.
    kx_css_selector_list *group = kx_css_parse_selector_list(selector);
    kx_node *found = NULL;
    // An explicit stack replaces recursion, so a deeply nested document does not use up the call
    // stack here.
    std::vector<kx_node *> stack = {doc};
    while (!stack.empty() && !found) {
      kx_node *n = stack.back();
      stack.pop_back();
      // The document node and text nodes are not tested against the selectors, but their children
      // are still pushed below. A match on one selector of the list stops the inner loop, and then
      // the outer one.
      if (n->kind == KX_NODE_ELEMENT)
        for (uint32_t i = 0; i < kx_css_selector_list_count(group) && !found; i++)
          if (kx_css_selector_matches(NULL, kx_css_selector_list_at(group, i), n))
            found = n;
      // Children are gathered first to last and pushed in reverse, so the first child ends on top
      // of the stack. For children a, b, c the stack receives c, b, a and pops a next, then a's
      // own subtree before b. That gives document order.
      std::vector<kx_node *> kids;
      for (kx_node *c = n->first_child; c; c = c->next_sibling)
        kids.push_back(c);
      stack.insert(stack.end(), kids.rbegin(), kids.rend());
    }
    kx_css_selector_list_free(group);
    return found;
  }

  // NULL stands for two cases: no element matches the selector, or the element matched but the
  // pass gave it no record. The record is borrowed from `styles` and goes away with it.
  kx_style *style(const char *selector) const {
    kx_node *n = find(selector);
    return n ? (kx_style *)g_hash_table_lookup(styles, n) : NULL;
  }

  // The computed text of a property ("" when empty), "<no style>" when the
  // element or the sub-style is missing.
  std::string value(const char *selector, const char *property, int32_t pseudo = 0) const {
    // Property lookup and serialization are shared by elements and sub-styles. They differ only in
    // which record is read.
    kx_style *s = style(selector);
    // A pseudo of 0 means the element's own record. Another value swaps in the sub-style, which
    // may be NULL and then reads as "<no style>".
    if (s && pseudo)
      s = kx_style_pseudo(s, pseudo);
    if (!s)
      return "<no style>";
    // An unknown property name yields a negative id. The expectation reports it without stopping
    // the test, so the next line must not index `values` with it and serializes NULL instead.
    int32_t id = kx_css_prop_id(property);
    EXPECT_GE(id, 0) << property;
    // The serializer returns heap text that the caller frees with g_free. It is copied into a
    // std::string first, so callers of value() have nothing to release.
    char *text = kx_css_value_serialize(id >= 0 ? s->values[id] : NULL);
    std::string out(text);
    g_free(text);
    return out;
  }
};

// One row of a table: the page, the element to look at, the property to read and its exact
// serialized text. An empty `expected` means that the property has no value on that element, which
// is different from a wrong or missing element.
struct style_case {
  const char *html;
  const char *css;
  const char *target;
  const char *property;
  const char *expected;
};

// Each row builds and destroys a page of its own, so no rule or style carries over to the next
// row. The check does not stop the loop, so one run reports all failing rows, numbered from 0.
void run_cases(const style_case *cases, size_t count) {
  for (size_t i = 0; i < count; i++) {
    const style_case &c = cases[i];
    page p(c.html, c.css);
    EXPECT_EQ(p.value(c.target, c.property), c.expected)
        << "case " << i << ": " << c.html << " | " << c.css << " | " << c.property;
  }
}

// Comparison is by text, so these must follow the serializer's form exactly, with a space after
// each comma. CSS `green` is 128 in the green channel, not 255.
const char *const kRed = "rgb(255, 0, 0)";
const char *const kBlue = "rgb(0, 0, 255)";
const char *const kGreen = "rgb(0, 128, 0)";

class Cascade : public ::testing::Test {
 protected:
  // Googletest constructs a fresh fixture for each test, so a viewport or focus set in one test
  // does not reach the next through this member. Tests that call kx_css_compute themselves pass
  // `&style_page.env`.
  style_env_scope style_page;  // the page's style record, handed to the calls of the test
};

// Most rows set the same property through two competing declarations, so the expected colour tells
// which one won. The loser is often placed last, so that plain source order would give a different
// answer.
TEST_F(Cascade, OrderOfDeclarations) {
  // Worked specificities: `.c.c` counts two classes and beats a later `.c`. `:where(#t)` counts
  // nothing and loses to `p`. `:is(#t, p)` takes its strongest argument, an id, even where the
  // element also matches `p`, and so beats `.c.c`. In the `revert` rows an empty result means that
  // the built-in sheet has no value to go back to, while `em` falls back to the red inherited from
  // body.
  const style_case cases[] = {
      // specificity, then order
      {"<p id=t class=c>x</p>", "#t{color:red} .c{color:blue} p{color:green}", "#t", "color", kRed},
      {"<p id=t class=c>x</p>", ".c{color:red} .c{color:blue}", "#t", "color", kBlue},
      {"<p id=t class=c>x</p>", ".c.c{color:red} .c{color:blue}", "#t", "color", kRed},
      {"<p id=t class=c>x</p>", ":where(#t){color:red} p{color:blue}", "#t", "color", kBlue},
      {"<p id=t class=c>x</p>", ":is(#t, p){color:red} .c.c{color:blue}", "#t", "color", kRed},
      // !important
      {"<p id=t class=c>x</p>", ".c{color:red !important} #t{color:blue}", "#t", "color", kRed},
      // the style attribute beats an id selector, not an !important one
      {"<p id=t style='color: blue'>x</p>", "#t{color:red}", "#t", "color", kBlue},
      {"<p id=t style='color: blue'>x</p>", "#t{color:red !important}", "#t", "color", kRed},
      // an !important declaration in a layer beats one of the style attribute
      {"<p id=t style='color: blue !important'>x</p>", "@layer l { p { color: red !important } }", "#t",
       "color", kRed},
      // later layers win for normal declarations, earlier ones for !important
      {"<p id=t>x</p>", "@layer a, b; @layer b { p {color:red} } @layer a { #t { color: blue } }", "#t",
       "color", kRed},
      {"<p id=t>x</p>", "@layer a, b; @layer a { p {color:red !important} } @layer b { #t {color:blue !important} }",
       "#t", "color", kRed},
      // unlayered beats every layer, and loses for !important
      {"<p id=t>x</p>", "p{color:green} @layer a { #t {color:red} }", "#t", "color", kGreen},
      {"<p id=t>x</p>", "p{color:green !important} @layer a { p {color:red !important} }", "#t", "color", kRed},
      // author beats the built-in sheet; an author !important beats a built-in !important
      {"<h1 id=t>x</h1>", "h1{font-size:10px}", "#t", "font-size", "10px"},
      {"<iframe id=t></iframe>", "iframe{display:block !important}", "#t", "display", "block"},
      {"<iframe id=t></iframe>", "iframe{display:block}", "#t", "display", "none"},
      // revert goes back to the built-in sheet, or to nothing
      {"<div id=t class=c>x</div>", "div{display:inline} .c{display:revert}", "#t", "display", "block"},
      {"<x-y id=t class=c>x</x-y>", "x-y{display:inline} .c{display:revert}", "#t", "display", ""},
      {"<body style='color:red'><a id=t href=/>x</a>", "a{color:revert}", "#t", "color", "rgb(6, 69, 173)"},
      {"<body style='color:red'><em id=t>x</em>", "em{color:blue} em{color:revert}", "#t", "color", kRed},
      // rules that failed to parse take no part
      {"<p id=t>x</p>", "p{color:red} p{color:nonsense}", "#t", "color", kRed},
  };
  run_cases(cases, G_N_ELEMENTS(cases));
}

// Covers two sources of style that come from attributes and not from a written rule: class names
// ending in `:hidden`, and presentational attributes such as width and bgcolor.
TEST_F(Cascade, HiddenClassRuleAndHints) {
  // A class such as `md:hidden` gives display none, weaker than an unlayered `.a` rule but
  // stronger than the same rule inside a layer. The bare class `:hidden`, with nothing before the
  // colon, has no effect, so the div keeps its block display. For the image, a hint of 120px loses
  // to `img{width:10px}` because a type selector already outranks specificity zero.
  const style_case cases[] = {
      {"<div id=t class='md:hidden'>x</div>", "", "#t", "display", "none"},
      {"<div id=t class='a md:hidden'>x</div>", ".a{display:flex}", "#t", "display", "flex"},
      {"<div id=t class='a md:hidden'>x</div>", "@layer l { .a{display:flex} }", "#t", "display", "none"},
      {"<div id=t class=':hidden'>x</div>", "", "#t", "display", "block"},
      // hints are author declarations of specificity zero
      {"<img id=t width=120>", "", "#t", "width", "120px"},
      {"<img id=t width=120>", "img{width:10px}", "#t", "width", "10px"},
      {"<img id=t width=120 style='width:7px'>", "", "#t", "width", "7px"},
      {"<div id=t bgcolor=red>x</div>", "", "#t", "background-color", kRed},
      // text after a stray "}" in a style attribute still applies
      {"<p id=t style='color:red } * { width: 3px'>x</p>", "", "#t", "width", "3px"},
  };
  run_cases(cases, G_N_ELEMENTS(cases));
}

// Separates three results that look alike on a page: a value taken from the parent, the initial
// value, and no value at all, which reads as an empty string.
TEST_F(Cascade, InheritanceAndWideKeywords) {
  // `inherit` copies the parent's computed value and not its text: with a font size of 10px,
  // `padding-left:2em` is already 20px when the child takes it. `initial` on colour leaves the
  // slot empty, and the nested b inherits that emptiness and not the red above it. For font-size
  // `initial` is 16px. `unset` acts as inherit on colour and clears margin-top. On the root,
  // `inherit` has no parent to read and yields nothing.
  const style_case cases[] = {
      {"<div style='color:red'><p id=t>x</p></div>", "", "#t", "color", kRed},
      {"<div><span id=t>x</span></div>", "div{margin-top:5px}", "#t", "margin-top", ""},
      {"<div><p id=t>x</p></div>", "div{margin-top:5px} p{margin-top:inherit}", "#t", "margin-top", "5px"},
      {"<div><p id=t>x</p></div>", "div{padding-left:2em; font-size:10px} p{padding-left:inherit}", "#t",
       "padding-left", "20px"},
      // initial gives the initial value even on an inherited property
      {"<div><p id=t>x</p></div>", "div{color:red} p{color:initial}", "#t", "color", ""},
      {"<div><p id=t><b id=u>x</b></p></div>", "div{color:red} p{color:initial}", "#u", "color", ""},
      {"<div><p id=t>x</p></div>", "div{font-size:30px} p{font-size:initial}", "#t", "font-size", "16px"},
      {"<div><p id=t>x</p></div>", "div{color:red} p{color:unset}", "#t", "color", kRed},
      {"<div><p id=t>x</p></div>", "div{margin-top:5px} p{margin-top:5px} p{margin-top:unset}", "#t",
       "margin-top", ""},
      {"<div><p id=t>x</p></div>", "div{color:red} @layer a { p {color:blue} } p{color:revert-layer}", "#t",
       "color", kRed},
      {"<html id=t><body>", "html{margin-top:inherit}", "#t", "margin-top", ""},
      // the inherited set includes these
      {"<div><p id=t>x</p></div>", "div{word-break:break-all}", "#t", "word-break", "break-all"},
      {"<div><p id=t>x</p></div>", "div{overflow-wrap:anywhere}", "#t", "overflow-wrap", "anywhere"},
      {"<div><p id=t>x</p></div>", "div{tab-size:4}", "#t", "tab-size", "4"},
      {"<div><p id=t>x</p></div>", "div{caret-color:red}", "#t", "caret-color", kRed},
      {"<div><p id=t>x</p></div>", "div{accent-color:blue}", "#t", "accent-color", kBlue},
      {"<div><p id=t>x</p></div>", "div{text-shadow:1px 2px 3px red}", "#t", "text-shadow",
       "1px 2px 3px 0px rgba(255,0,0,1)"},
      {"<div><p id=t>x</p></div>", "div{direction:rtl}", "#t", "direction", "rtl"},
      {"<div><p id=t>x</p></div>", "div{display:flex}", "#t", "display", "block"},
  };
  run_cases(cases, G_N_ELEMENTS(cases));
}

// Follows each unit to pixels and shows which font size or viewport side it is measured against.
TEST_F(Cascade, FontSizesAndRelativeLengths) {
  // In font-size itself, em and % refer to the parent's size; elsewhere em refers to the element's
  // own size. On the root, 1.25rem is taken of 16px and gives 20px, after which 2rem on p gives
  // 40px. The viewport values follow from 1000 by 800: 50vw is 500px, 10vh is 80px, and calc(1rem
  // + 1vw) is 16 + 10 = 26px. A percentage width stays a percentage, so calc(50% + 1em) keeps 50%
  // and turns only the em into 10px. Container units stay unresolved.
  const style_case cases[] = {
      {"<div style='font-size:20px'><p id=t>x</p></div><div style='font-size:10px'><p id=u>x</p></div>",
       "p{font-size:2em}", "#t", "font-size", "40px"},
      {"<div style='font-size:20px'><p id=t>x</p></div><div style='font-size:10px'><p id=u>x</p></div>",
       "p{font-size:2em}", "#u", "font-size", "20px"},
      {"<p id=t>x</p>", "html{font-size:1.25rem}", "html", "font-size", "20px"},
      {"<p id=t>x</p>", "html{font-size:1.25rem} p{margin-top:1rem; font-size:10px}", "#t", "margin-top", "20px"},
      {"<p id=t>x</p>", "html{font-size:1.25rem} p{font-size:2rem}", "#t", "font-size", "40px"},
      {"<p id=t>x</p>", "p{font-size:12px; margin:1em}", "#t", "margin-left", "12px"},
      {"<p id=t>x</p>", "p{width:50vw}", "#t", "width", "500px"},
      {"<p id=t>x</p>", "p{width:50%}", "#t", "width", "50%"},
      {"<p id=t>x</p>", "p{height:10vh; min-width:10vmin; max-width:10vmax}", "#t", "height", "80px"},
      {"<p id=t>x</p>", "p{min-width:10vmin}", "#t", "min-width", "80px"},
      {"<p id=t>x</p>", "p{max-width:10vmax}", "#t", "max-width", "100px"},
      {"<p id=t>x</p>", "p{font-size:150%}", "#t", "font-size", "24px"},
      {"<p id=t>x</p>", "p{font-size:5vw}", "#t", "font-size", "50px"},
      {"<p id=t>x</p>", "p{font-size:larger}", "#t", "font-size", "19.2px"},
      {"<p id=t>x</p>", "p{font-size:x-large}", "#t", "font-size", "24px"},
      // calc() font sizes resolve to their value
      {"<p id=t>x</p>", "p{font-size:calc(1rem + 1vw)}", "#t", "font-size", "26px"},
      {"<div style='font-size:20px'><p id=t>x</p></div>", "p{font-size:calc(50% + 2px)}", "#t", "font-size",
       "12px"},
      {"<div style='font-size:20px'><p id=t>x</p></div>", "p{font-size:calc(1em + 1px)}", "#t", "font-size",
       "21px"},
      {"<p id=t>x</p>", "p{font-size:10px; padding-top:calc(1em + 2px)}", "#t", "padding-top", "12px"},
      {"<p id=t>x</p>", "p{font-size:10px; width:calc(50% + 1em)}", "#t", "width", "calc(10px + 50%)"},
      // lengths are resolved where they are declared and inherited as px
      {"<div><p id=t>x</p></div>", "div{font-size:10px; line-height:2em} p{font-size:30px}", "#t",
       "line-height", "20px"},
      {"<p id=t>x</p>", "p{line-height:1.5}", "#t", "line-height", "1.5"},
      {"<p id=t>x</p>", "p{width:3cqw}", "#t", "width", "3cqw"},
  };
  run_cases(cases, G_N_ELEMENTS(cases));
}

// The relative keywords need the parent's finished value, so parents must be computed before their
// children.
TEST_F(Cascade, RelativeFontSizesAndWeights) {
  // The 10px declared before `larger` is a decoy: it loses the cascade and must not become the
  // base, so the result is 20 times 1.2 = 24px and not 12px. Going down and up again, 24 becomes
  // 20 and then 24. For weights, 400 goes to 700 and a nested bolder takes 700 to 900, while 950
  // stays as it is because bolder must not lower a weight. In the same way lighter leaves 50
  // alone.
  const style_case cases[] = {
      // larger and smaller step from the parent's size by 1.2
      {"<div style='font-size:20px'><p id=t>x</p></div>", "p{font-size:10px; font-size:larger}", "#t",
       "font-size", "24px"},
      {"<div style='font-size:24px'><p id=t>x</p></div>", "p{font-size:10px; font-size:smaller}", "#t",
       "font-size", "20px"},
      {"<div style='font-size:24px'><p><b id=t>x</b></p></div>", "p{font-size:smaller} b{font-size:LARGER}",
       "#t", "font-size", "24px"},
      // bolder and lighter follow the CSS Fonts table from the parent's weight
      {"<div><b id=t>x</b></div>", "b{font-weight:bolder}", "#t", "font-weight", "700"},
      {"<div style='font-weight:300'><b id=t>x</b></div>", "b{font-weight:bolder}", "#t", "font-weight", "400"},
      {"<div style='font-weight:500'><b id=t>x</b></div>", "b{font-weight:bolder}", "#t", "font-weight", "700"},
      {"<div style='font-weight:bold'><b id=t>x</b></div>", "b{font-weight:bolder}", "#t", "font-weight", "900"},
      {"<div style='font-weight:950'><b id=t>x</b></div>", "b{font-weight:bolder}", "#t", "font-weight", "950"},
      {"<div style='font-weight:bold'><i id=t>x</i></div>", "i{font-weight:lighter}", "#t", "font-weight", "400"},
      {"<div style='font-weight:800'><i id=t>x</i></div>", "i{font-weight:lighter}", "#t", "font-weight", "700"},
      {"<div style='font-weight:50'><i id=t>x</i></div>", "i{font-weight:lighter}", "#t", "font-weight", "50"},
      {"<div><i id=t>x</i></div>", "i{font-weight:lighter}", "#t", "font-weight", "100"},
      // nested steps each start from the resolved parent, and children inherit the number
      {"<div><b><b id=t>x</b></b></div>", "b{font-weight:bolder}", "#t", "font-weight", "900"},
      {"<div><b>x<span id=t>y</span></b></div>", "b{font-weight:bolder}", "#t", "font-weight", "700"},
      {"<p id=t style='font: bolder 12px serif'>x</p>", "", "#t", "font-weight", "700"},
  };
  run_cases(cases, G_N_ELEMENTS(cases));
}

// The computed display depends on float, position, the parent's display and being the root, so it
// can be settled only after those values are known.
TEST_F(Cascade, DisplayIsBlockified) {
  // Turning a box into a block keeps its inner layout: inline-flex becomes flex, inline-grid
  // becomes grid and inline-table becomes table. Internal table displays such as table-cell become
  // plain block. `none` and `contents` stay as declared on ordinary elements, but `contents` on
  // the root becomes block. Only direct items of a flex or grid container change, so a span inside
  // a p inside a flex div stays inline.
  const style_case cases[] = {
      {"<span id=t>x</span>", "span{float:left}", "#t", "display", "block"},
      {"<span id=t>x</span>", "span{position:absolute}", "#t", "display", "block"},
      {"<span id=t>x</span>", "span{position:fixed; display:inline-flex}", "#t", "display", "flex"},
      {"<span id=t>x</span>", "span{float:right; display:inline-grid}", "#t", "display", "grid"},
      {"<span id=t>x</span>", "span{float:right; display:inline-table}", "#t", "display", "table"},
      {"<span id=t>x</span>", "span{float:right; display:inline-block}", "#t", "display", "block"},
      {"<span id=t>x</span>", "span{float:right; display:table-cell}", "#t", "display", "block"},
      {"<span id=t>x</span>", "span{float:right; display:inline flex}", "#t", "display", "flex"},
      {"<span id=t>x</span>", "span{float:right; display:inline flow-root}", "#t", "display", "block"},
      {"<span id=t>x</span>", "span{float:right; display:contents}", "#t", "display", "contents"},
      {"<span id=t>x</span>", "span{float:right; display:none}", "#t", "display", "none"},
      {"<span id=t>x</span>", "span{position:relative}", "#t", "display", "inline"},
      {"<span id=t>x</span>", "span{float:none}", "#t", "display", "inline"},
      // flex and grid items
      {"<div style='display:flex'><span id=t>x</span></div>", "", "#t", "display", "block"},
      {"<div style='display:inline-grid'><span id=t>x</span></div>", "", "#t", "display", "block"},
      {"<div style='display:flex'><span id=t>x</span></div>", "span{display:inline-flex}", "#t", "display",
       "flex"},
      {"<div style='display:flex'><span id=t>x</span></div>", "span{display:table-row}", "#t", "display",
       "block"},
      {"<div style='display:flex'><p><span id=t>x</span></p></div>", "", "#t", "display", "inline"},
      {"<div style='display:block'><span id=t>x</span></div>", "", "#t", "display", "inline"},
      // a display: contents parent hands its children to the box around it
      {"<div style='display:flex'><div style='display:contents'><span id=t>x</span></div></div>", "",
       "#t", "display", "block"},
      {"<div style='display:grid'><i style='display:contents'><b style='display:contents'>"
       "<span id=t>x</span></b></i></div>",
       "", "#t", "display", "block"},
      {"<div style='display:flex'><div style='display:contents'><p><span id=t>x</span></p></div></div>",
       "", "#t", "display", "inline"},
      {"<div><div style='display:contents'><span id=t>x</span></div></div>", "", "#t", "display",
       "inline"},
      {"<div style='display:flex'><div id=t style='display:contents'>x</div></div>", "", "#t",
       "display", "contents"},
      // the root element
      {"<html id=t>", "html{display:inline}", "#t", "display", "block"},
      {"<html id=t>", "html{display:contents}", "#t", "display", "block"},
      // an absolutely positioned box does not float
      {"<span id=t>x</span>", "span{float:left; position:absolute}", "#t", "float", "none"},
      {"<span id=t>x</span>", "span{float:left; position:fixed}", "#t", "display", "block"},
      {"<span id=t>x</span>", "span{float:left; position:relative}", "#t", "float", "left"},
  };
  run_cases(cases, G_N_ELEMENTS(cases));
  // Generated boxes of a flex container are flex items too.
  page p("<div id=t>x</div>", "div{display:flex} div::before{content:'a'; display:inline}");
  // For ::before the enclosing box is #t itself, which is the flex container here, so the declared
  // inline becomes block.
  EXPECT_EQ(p.value("#t", "display", KX_PSEUDO_BEFORE), "block");
  page q("<div style='display:flex'><div id=t style='display:contents'>x</div></div>",
         "#t::before{content:'a'; display:inline}");
  // #t has display: contents and makes no box, so its ::before is an item of the outer flex div.
  // The lookup for the container must skip #t itself.
  EXPECT_EQ(q.value("#t", "display", KX_PSEUDO_BEFORE), "block");
}

// A declaration the grammar refuses never reaches the cascade: the valid
// one before it stays.
TEST_F(Cascade, InvalidDeclarationsLeaveEarlierOnesStanding) {
  // Each of the first seven rows puts a valid value before a negative one for the same property.
  // If the negative value were kept and rejected later, the result would be empty and not the
  // earlier value. The last row is the counterpart: margins may be negative, so -4px must get
  // through. The border row includes `solid`, since without a visible style the width would
  // compute to 0px whatever was parsed.
  const style_case cases[] = {
      {"<p id=t>x</p>", "p{height:0; height:-1cm}", "#t", "height", "0"},
      {"<p id=t>x</p>", "p{width:10px} p{width:-10px}", "#t", "width", "10px"},
      {"<p id=t>x</p>", "p{padding-left:3px; padding-left:-3px}", "#t", "padding-left", "3px"},
      {"<p id=t>x</p>", "p{font-size:12px; font-size:-2em}", "#t", "font-size", "12px"},
      {"<p id=t>x</p>", "p{line-height:2; line-height:-1}", "#t", "line-height", "2"},
      {"<p id=t>x</p>", "p{border:2px solid; border-top-width:-1px}", "#t", "border-top-width", "2px"},
      {"<p id=t style='min-height:5px; min-height:-5px'>x</p>", "", "#t", "min-height", "5px"},
      {"<p id=t>x</p>", "p{margin-top:-4px}", "#t", "margin-top", "-4px"},
  };
  run_cases(cases, G_N_ELEMENTS(cases));
}

// The used width depends on the style property beside it, so both must be cascaded before the
// width is settled.
TEST_F(Cascade, BorderAndOutlineWidths) {
  // A declared width with style none or hidden computes to 0px. With `border-style:solid` and no
  // declared width the slot stays empty, since there is nothing to adjust. Snapping rounds down:
  // 2.7px gives 2px and 1.5px gives 1px. A width above zero but below one pixel is raised, so
  // 0.25px gives 1px, while 0px stays 0px. Relative widths are resolved before snapping: 0.15em at
  // 10px is 1.5px and so 1px.
  const style_case cases[] = {
      // no border without a visible style, whatever the width says
      {"<p id=t>x</p>", "p{border:none}", "#t", "border-top-width", "0px"},
      {"<p id=t>x</p>", "p{border:5px solid red; border-top:none}", "#t", "border-top-width", "0px"},
      {"<p id=t>x</p>", "p{border:5px solid red; border-top:none}", "#t", "border-left-width", "5px"},
      {"<p id=t>x</p>", "p{border-width:5px}", "#t", "border-right-width", "0px"},
      {"<p id=t>x</p>", "p{border:4px hidden}", "#t", "border-bottom-width", "0px"},
      {"<p id=t>x</p>", "p{border-style:solid}", "#t", "border-top-width", ""},
      {"<p id=t>x</p>", "p{outline:none}", "#t", "outline-width", "0px"},
      {"<p id=t>x</p>", "p{outline-width:4px}", "#t", "outline-width", "0px"},
      {"<p id=t>x</p>", "p{outline:4px dashed}", "#t", "outline-width", "4px"},
      {"<p id=t>x</p>", "p{column-rule-width:4px}", "#t", "column-rule-width", "0px"},
      // widths snap to whole device pixels, a hairline stays 1px
      {"<p id=t>x</p>", "p{border:0.25px solid}", "#t", "border-top-width", "1px"},
      {"<p id=t>x</p>", "p{border:2.7px solid}", "#t", "border-top-width", "2px"},
      {"<p id=t>x</p>", "p{border:0px solid}", "#t", "border-top-width", "0px"},
      {"<p id=t>x</p>", "p{font-size:10px; border:0.15em solid}", "#t", "border-top-width", "1px"},
      {"<p id=t>x</p>", "p{font-size:10px; border:0.3em solid}", "#t", "border-top-width", "3px"},
      {"<p id=t>x</p>", "p{border:thin solid}", "#t", "border-top-width", "1px"},
      {"<p id=t>x</p>", "p{border:thick solid}", "#t", "border-top-width", "5px"},
      {"<p id=t>x</p>", "p{outline:1.5px solid}", "#t", "outline-width", "1px"},
  };
  run_cases(cases, G_N_ELEMENTS(cases));
}

// Two properties whose computed value is not the declared text: line-height because of what
// children receive, overflow because the two axes constrain each other.
TEST_F(Cascade, LineHeightAndOverflow) {
  // 150% at a font size of 10px becomes 15px on the div, and the p at 30px receives 15px. A plain
  // 1.5 is passed on unresolved, so each element applies it to its own font size. For overflow,
  // one scrolling or hidden axis forces a `visible` partner to auto and a `clip` partner to
  // hidden; visible and clip together are left as they are. Reading the shorthand joins both axes,
  // and equal values are written once.
  const style_case cases[] = {
      // a percentage line height is inherited as its length
      {"<div><p id=t>x</p></div>", "div{font-size:10px; line-height:150%} p{font-size:30px}", "#t",
       "line-height", "15px"},
      {"<div id=t>x</div>", "div{font-size:10px; line-height:150%}", "#t", "line-height", "15px"},
      {"<div><p id=t>x</p></div>", "div{font-size:10px; line-height:calc(100% + 2px)} p{font-size:30px}",
       "#t", "line-height", "12px"},
      // a number is inherited as a number
      {"<div><p id=t>x</p></div>", "div{font-size:10px; line-height:1.5} p{font-size:30px}", "#t",
       "line-height", "1.5"},
      // visible and clip pair with a scrolling axis as auto and hidden
      {"<div id=t>x</div>", "div{overflow-x:visible; overflow-y:hidden}", "#t", "overflow-x", "auto"},
      {"<div id=t>x</div>", "div{overflow-y:scroll}", "#t", "overflow-x", "auto"},
      {"<div id=t>x</div>", "div{overflow-x:auto}", "#t", "overflow-y", "auto"},
      {"<div id=t>x</div>", "div{overflow-x:clip; overflow-y:scroll}", "#t", "overflow-x", "hidden"},
      {"<div id=t>x</div>", "div{overflow-x:clip; overflow-y:visible}", "#t", "overflow-x", "clip"},
      {"<div id=t>x</div>", "div{overflow-x:hidden; overflow-y:hidden}", "#t", "overflow-y", "hidden"},
      {"<div id=t>x</div>", "div{overflow:visible hidden}", "#t", "overflow-x", "auto"},
      {"<div id=t>x</div>", "div{overflow:visible hidden}", "#t", "overflow", "auto hidden"},
      {"<div id=t>x</div>", "div{overflow:hidden}", "#t", "overflow", "hidden"},
  };
  run_cases(cases, G_N_ELEMENTS(cases));
}

// Checks that other spellings of a name or value end up in the same slot with the same text as the
// standard one.
TEST_F(Cascade, NamesValuesAndHintsPagesUse) {
  // A hex escape takes hex digits and then swallows one space, so `\31 23` is the id 123. `\r` is
  // a plain r, but e and d are hex digits, so `\e` and `\d` are control characters; the colour is
  // invalid and the built-in text colour remains. For positions, an offset from the right or
  // bottom edge is turned round: right 10px becomes 100% minus 10px, and bottom 20% becomes 80%.
  // Offsets on center, two keywords of one axis and five values are rejected and leave the slot
  // empty.
  const style_case cases[] = {
      {"<p id=t>x</p>", "p{text-decoration-line:underline}", "#t", "text-decoration", "underline"},
      {"<p id=t>x</p>", "p{text-decoration-line:underline overline}", "#t", "text-decoration",
       "underline overline"},
      {"<p id=t>x</p>", "p{position:-webkit-sticky}", "#t", "position", "sticky"},
      // escapes in selectors, property names and keywords
      {"<p id=t class='a:b'>x</p>", ".a\\:b{color:red}", "#t", "color", kRed},
      {"<p id=123>x</p>", "#\\31 23{color:red}", "#\\31 23", "color", kRed},
      {"<p id=t>x</p>", "p{col\\or:red}", "#t", "color", kRed},
      {"<p id=t>x</p>", "p{display:bl\\6f ck}", "#t", "display", "block"},
      {"<p id=t>x</p>", "p{color:r\\65 d}", "#t", "color", kRed},
      {"<p id=t>x</p>", "p{color:\\r\\e\\d}", "#t", "color", "rgb(26, 26, 26)"},
      {"<p id=t>x</p>", "p{color:\\72\\65\\64}", "#t", "color", kRed},
      {"<p id=t>x</p>", "p{font-family:'a\\62 c'}", "#t", "font-family", "'a\\62 c'"},
      // br clear
      {"<br id=t clear=left>", "", "#t", "clear", "left"},
      {"<br id=t clear=RIGHT>", "", "#t", "clear", "right"},
      {"<br id=t clear=all>", "", "#t", "clear", "both"},
      {"<br id=t clear=both>", "", "#t", "clear", "both"},
      {"<br id=t clear=none>", "", "#t", "clear", ""},
      {"<p id=t clear=left>x</p>", "", "#t", "clear", ""},
      // values the grammars accept
      {"<p id=t>x</p>", "p{gap:4px; gap:normal}", "#t", "row-gap", "normal"},
      {"<p id=t>x</p>", "p{gap:normal 3px}", "#t", "column-gap", "3px"},
      {"<p id=t>x</p>", "p{row-gap:5px; row-gap:normal}", "#t", "row-gap", "normal"},
      {"<p id=t>x</p>", "p{column-gap:normal}", "#t", "column-gap", "normal"},
      {"<p id=t>x</p>", "p{flex-basis:content}", "#t", "flex-basis", "content"},
      {"<p id=t>x</p>", "p{width:stretch}", "#t", "width", "stretch"},
      {"<p id=t>x</p>", "p{width:-webkit-fill-available}", "#t", "width", "stretch"},
      {"<p id=t>x</p>", "p{width:-moz-available}", "#t", "width", "stretch"},
      {"<p id=t>x</p>", "p{accent-color:red; accent-color:auto}", "#t", "accent-color", "auto"},
      // three- and four-value positions: offsets from the named edges
      {"<p id=t>x</p>", "p{background-position:right 10px top}", "#t", "background-position-x",
       "calc(-10px + 100%)"},
      {"<p id=t>x</p>", "p{background-position:right 10px top}", "#t", "background-position-y", "0%"},
      {"<p id=t>x</p>", "p{background-position:left bottom 20%}", "#t", "background-position-y", "80%"},
      {"<p id=t>x</p>", "p{background-position:center top 5px}", "#t", "background-position-x", "50%"},
      {"<p id=t>x</p>", "p{background-position:center top 5px}", "#t", "background-position-y", "5px"},
      {"<p id=t>x</p>", "p{background-position:bottom 1em right 2px}", "#t", "background-position-x",
       "calc(-2px + 100%)"},
      {"<p id=t>x</p>", "p{background-position:left 4px top}", "#t", "background-position-x", "4px"},
      {"<p id=t>x</p>", "p{background-position:center 5px top}", "#t", "background-position-x", ""},
      {"<p id=t>x</p>", "p{background-position:left 1px right 2px}", "#t", "background-position-x", ""},
      {"<p id=t>x</p>", "p{background-position:left 1px top 2px 3px}", "#t", "background-position-x", ""},
  };
  run_cases(cases, G_N_ELEMENTS(cases));
}

TEST_F(Cascade, AtRuleRecordsFollowTheViewport) {
  // Records inside @media keep their conditions and are decided when they
  // are used, like the style rules around them.
  kx_stylesheet *sheet = kx_css_stylesheet_parse(&style_page.env, 
      "@media (min-width: 600px) { @property --p { inherits: false; initial-value: wide } }"
      "@media (max-width: 599px) { @property --p { inherits: false; initial-value: narrow } }",
      -1);
  // The document and sheet are parsed once for both widths, so a difference in the result can come
  // only from the pass.
  kx_node *doc = kx_html_parse("<p id=t>x</p>", -1);
  // 500 and 800 lie on either side of the two conditions, which meet at 599 and 600. In each pass
  // one of the two records for `--p` applies and the other does not.
  for (double width : {500.0, 800.0}) {
    // The viewport is set before the pass, since the conditions are decided during it.
    style_page.viewport(width, 800);
    GHashTable *styles = kx_css_compute(&style_page.env, doc, &sheet, 1);
    kx_node *t = kx_node_find_by_id(doc, "t");
    const kx_style *st = (const kx_style *)g_hash_table_lookup(styles, t);
    // No rule sets `--p`, so the value read is the initial-value of the @property record in force.
    // The text is not freed here, and it is compared before the table it was read from is
    // destroyed.
    const char *v = kx_style_custom_prop(st, "--p");
    EXPECT_STREQ(v, width > 600 ? "wide" : "narrow") << width;
    g_hash_table_destroy(styles);
  }
  kx_node_free(doc);
  kx_css_stylesheet_free(sheet);
}

// `currentcolor` stands for the element's own computed colour, so it can be replaced only after
// the colour has been decided.
TEST_F(Cascade, ColourKeywords) {
  // The last row declares outline-color before color in the same rule. Had the keyword been
  // replaced while declarations were being applied in order, it would have taken the colour in
  // force before #00ff00. The second row shows that an inherited colour counts as the element's
  // own.
  const style_case cases[] = {
      {"<p id=t>x</p>", "p{color:red; border-top-color:currentcolor}", "#t", "border-top-color", kRed},
      {"<div style='color:blue'><p id=t>x</p></div>", "p{border-left-color:currentcolor}", "#t",
       "border-left-color", kBlue},
      {"<p id=t>x</p>", "p{background-color:transparent}", "#t", "background-color", "rgba(0, 0, 0, 0)"},
      {"<p id=t>x</p>", "p{outline-color:currentColor; color:#00ff00}", "#t", "outline-color",
       "rgb(0, 255, 0)"},
  };
  run_cases(cases, G_N_ELEMENTS(cases));
}

// Rows without author CSS read the built-in sheet's values directly. The later rows check that
// these defaults do not get in the way of what the page sets on html.
TEST_F(Cascade, BuiltInSheet) {
  // Built-in em lengths follow the actual font size. An h1 is twice its parent, 32px, with a
  // margin of 0.67em, so 21.44px; inside a 10px div it is 20px with a margin of 13.4px. If body
  // had a font size, family or line height of its own in the built-in sheet, the rows setting
  // those on html would fail.
  const style_case cases[] = {
      {"<h1 id=t>x</h1>", "", "#t", "font-size", "32px"},
      {"<h1 id=t>x</h1>", "", "#t", "margin-top", "21.44px"},
      {"<h1 id=t>x</h1>", "", "#t", "display", "block"},
      {"<p id=t>x</p>", "", "#t", "margin-top", "16px"},
      {"<p id=t>x</p>", "", "#t", "color", "rgb(26, 26, 26)"},
      {"<body id=t>", "", "#t", "margin-left", "8px"},
      {"<div style='font-size:10px'><h1 id=t>x</h1></div>", "", "#t", "margin-top", "13.4px"},
      {"<a id=t href=/>x</a>", "", "#t", "color", "rgb(6, 69, 173)"},
      {"<head><title id=t>x</title></head>", "", "#t", "display", "none"},
      // body inherits what the page sets on the root
      {"<body><div id=t>x</div>", "html{font-size:12px} div{font-size:2em}", "#t", "font-size", "24px"},
      {"<body id=t>x", "html{font-size:12px}", "#t", "font-size", "12px"},
      {"<body id=t>x", "html{font-family:serif}", "#t", "font-family", "serif"},
      {"<body><p id=t>x</p>", "html{color:navy}", "#t", "color", "rgb(0, 0, 128)"},
      {"<body id=t>x", "html{line-height:2}", "#t", "line-height", "2"},
      {"<body id=t>x", "", "#t", "font-size", "16px"},
      {"<body id=t>x", "", "#t", "color", "rgb(26, 26, 26)"},
  };
  run_cases(cases, G_N_ELEMENTS(cases));
}

// Sub-styles hang off the record of the element that owns them and are read through the pseudo
// argument of value(). One page carries all the rules, so it also shows that a rule for one
// pseudo-element does not leak into another.
TEST_F(Cascade, PseudoElementStyles) {
  page p("<p id=t>x</p><p id=u>y</p><ul><li id=l>z</li></ul><input id=i placeholder=q>",
         "p{color:blue} #t::before{content:'a'; color:red} #t::after{content:''} #u::before{color:red}"
         " p::selection{background-color:yellow} li::marker{color:red} input::placeholder{color:gray}"
         " p::first-line{font-size:2em} p::first-letter{margin-top:1em; font-size:20px}");
  // The element itself is blue through the p rule; the sub-style takes its own declaration first.
  EXPECT_EQ(p.value("#t", "color", KX_PSEUDO_BEFORE), kRed);
  // The content string is stored without its quotes.
  EXPECT_EQ(p.value("#t", "content", KX_PSEUDO_BEFORE), "a");
  // ::after inherits from its element
  EXPECT_EQ(p.value("#t", "color", KX_PSEUDO_AFTER), kBlue);
  // ::before without content has no style
  EXPECT_EQ(p.value("#u", "color", KX_PSEUDO_BEFORE), "<no style>");
  // `p::selection` names no id, so it reaches #u as well. That #u has no ::before style does not
  // affect its other sub-styles.
  EXPECT_EQ(p.value("#u", "background-color", KX_PSEUDO_SELECTION), "rgb(255, 255, 0)");
  EXPECT_EQ(p.value("#l", "color", KX_PSEUDO_MARKER), kRed);
  EXPECT_EQ(p.value("#i", "color", KX_PSEUDO_PLACEHOLDER), "rgb(128, 128, 128)");
  // 2em here is measured against the element's font size: 2 times 16 gives 32px.
  EXPECT_EQ(p.value("#t", "font-size", KX_PSEUDO_FIRST_LINE), "32px");
  // The margin of 1em uses the sub-style's own font size of 20px and not the paragraph's 16px, so
  // font-size has to be resolved first within a sub-style too.
  EXPECT_EQ(p.value("#t", "margin-top", KX_PSEUDO_FIRST_LETTER), "20px");
  // No ::before rule matches the list item at all, which gives the same answer as a rule without
  // content.
  EXPECT_EQ(p.value("#l", "color", KX_PSEUDO_BEFORE), "<no style>");
  // the sub-styles sit in their documented slots
  kx_style *i = p.style("#i");
  // This check stops the test on failure, because the next lines read through the pointer.
  ASSERT_NE(i, nullptr);
  // Two numberings exist: KX_PSEUDO_* names a pseudo-element for kx_style_pseudo, while
  // KX_STYLE_SUB_* is an index into the `pseudo` array. They are not interchangeable. A slot
  // without a style holds NULL.
  EXPECT_NE(i->pseudo[KX_STYLE_SUB_PLACEHOLDER], nullptr);
  EXPECT_EQ(i->pseudo[KX_STYLE_SUB_SELECTION], nullptr);
  // the element itself is not styled by pseudo-element rules
  EXPECT_EQ(p.value("#t", "content"), "");
  // `#t::before{color:red}` has an id selector and would beat the p rule if it were applied to the
  // element by mistake.
  EXPECT_EQ(p.value("#t", "color"), kBlue);
}

// The sheet outlives three passes, so a media result kept from an earlier pass would show up as a
// wrong colour.
TEST_F(Cascade, MediaConditionsAreDecidedPerPass) {
  kx_node *doc = kx_html_parse("<p id=t>x</p>", -1);
  // The rule is kept in the sheet whatever the viewport is at parse time; parsing does not decide
  // the condition.
  kx_stylesheet *sheet = kx_css_stylesheet_parse(&style_page.env, "@media (min-width: 600px) { p { color: red } }", -1);
  kx_node *t = kx_node_find_by_id(doc, "t");
  // The condition goes from true to false and back to true. The last step catches a rule that is
  // dropped once it has failed.
  const double widths[] = {1000, 500, 700};
  const char *expected[] = {kRed, "rgb(26, 26, 26)", kRed};
  for (int i = 0; i < 3; i++) {
    style_page.viewport(widths[i], 800);
    GHashTable *styles = kx_css_compute(&style_page.env, doc, &sheet, 1);
    // The record belongs to this pass's table, so its text is taken and checked before the table
    // is destroyed at the end of the round.
    kx_style *s = (kx_style *)g_hash_table_lookup(styles, t);
    char *text = kx_css_value_serialize(s->values[KX_PROP_COLOR]);
    EXPECT_STREQ(text, expected[i]) << widths[i];
    g_free(text);
    g_hash_table_destroy(styles);
  }
  // Back to 1000 by 800, the size on which the viewport-unit results in this suite are based.
  style_page.viewport(1000, 800);
  kx_css_stylesheet_free(sheet);
  kx_node_free(doc);
}

// Container sizes come from a map the caller installs before the pass, not from layout, so the
// test can choose a width directly.
TEST_F(Cascade, ContainerConditions) {
  // #c will be the container, #t lies inside it and #o beside it, so one sheet shows the three
  // positions relative to a container.
  const char *html = "<div id=c><span id=t>x</span></div><span id=o>y</span>";
  const char *css =
      "@container (min-width: 400px) { span, div { color: red } }"
      "@container side (min-width: 10px) { span { margin-top: 3px } }"
      "@container main (min-width: 10px) { span { margin-left: 4px } }";
  kx_node *doc = kx_html_parse(html, -1);
  kx_stylesheet *sheet = kx_css_stylesheet_parse(&style_page.env, css, -1);
  kx_node *c = kx_node_find_by_id(doc, "c");
  kx_node *t = kx_node_find_by_id(doc, "t");
  kx_node *o = kx_node_find_by_id(doc, "o");

  // One row per container width. At 500 the 400px condition holds for #t, and at 300 it fails,
  // leaving the built-in text colour. A NULL colour means that #c and #o are not checked in that
  // row.
  struct {
    double width;
    const char *color_t, *color_c, *color_o;
  } rows[] = {{500, kRed, "rgb(26, 26, 26)", "rgb(26, 26, 26)"}, {300, "rgb(26, 26, 26)", NULL, NULL}};
  for (const auto &row : rows) {
    kx_css_container_map *map = kx_css_container_map_new();
    // #c is registered as an inline-size container named `main`, with the row's width and a height
    // of 100.
    kx_css_container_map_add(map, c, "inline-size", "main", row.width, 100);
    // The environment holds the map only for the length of one pass. It is cleared straight after
    // the pass, so the environment does not point at the map once the map is freed at the end of
    // the round.
    kx_css_set_container_map(&style_page.env, map);
    GHashTable *styles = kx_css_compute(&style_page.env, doc, &sheet, 1);
    kx_css_set_container_map(&style_page.env, NULL);
    // Reads one property of one node from the current table. It captures `styles` by reference and
    // returns a copy, so the serialized text is freed here.
    auto text = [&](kx_node *n, int32_t prop) {
      char *s = kx_css_value_serialize(((kx_style *)g_hash_table_lookup(styles, n))->values[prop]);
      std::string out(s);
      g_free(s);
      return out;
    };
    // Both the span and the div are named in the rule; it is their position relative to the
    // container that decides.
    EXPECT_EQ(text(t, KX_PROP_COLOR), row.color_t) << row.width;
    // a container never answers its own queries; elements outside get nothing
    if (row.color_c) {
      EXPECT_EQ(text(c, KX_PROP_COLOR), row.color_c);
      EXPECT_EQ(text(o, KX_PROP_COLOR), row.color_o);
    }
    // No container is named `side`, so that rule applies at neither width, although its size
    // condition would hold.
    EXPECT_EQ(text(t, KX_PROP_MARGIN_TOP), "");
    // The `main` rule needs only 10px, so it holds at 500 and at 300. This shows that the missing
    // red at 300 comes from the condition and not from a lost container.
    EXPECT_EQ(text(t, KX_PROP_MARGIN_LEFT), "4px");
    g_hash_table_destroy(styles);
    kx_css_container_map_free(map);
  }
  // without an installed map no @container rule applies
  GHashTable *styles = kx_css_compute(&style_page.env, doc, &sheet, 1);
  // The slot is compared with NULL directly, so this is a property without a value and not one
  // with an empty text.
  EXPECT_EQ(((kx_style *)g_hash_table_lookup(styles, t))->values[KX_PROP_MARGIN_LEFT], nullptr);
  g_hash_table_destroy(styles);
  kx_css_stylesheet_free(sheet);
  kx_node_free(doc);
}

// A scoped rule needs more than a selector match: the element must lie under a scope root, not be
// cut off by a limit, and its distance to the root takes part in the ordering.
TEST_F(Cascade, ScopeConditions) {
  // With .b around .a around p, the p is one step from .a and two from .b, so red wins although
  // the blue rule comes later with the same specificity. Swapping the two classes swaps the
  // result. `:scope` matches the root element itself. In the nested case #u lies in an .i but in
  // no .o, so it keeps the built-in colour, while #t lies in both.
  const style_case cases[] = {
      {"<div class=card><p id=t>x</p></div><p id=u>y</p>", "@scope (.card) { p { color: red } }", "#t", "color",
       kRed},
      {"<div class=card><p id=t>x</p></div><p id=u>y</p>", "@scope (.card) { p { color: red } }", "#u", "color",
       "rgb(26, 26, 26)"},
      {"<div id=t class=card>x</div>", "@scope (.card) { :scope { color: red } }", "#t", "color", kRed},
      // the nearer scope root wins over a later rule
      {"<div class=b><div class=a><p id=t>x</p></div></div>",
       "@scope (.a) { p { color: red } } @scope (.b) { p { color: blue } }", "#t", "color", kRed},
      {"<div class=a><div class=b><p id=t>x</p></div></div>",
       "@scope (.a) { p { color: red } } @scope (.b) { p { color: blue } }", "#t", "color", kBlue},
      // with two nested cards the proximity counts up to the inner one
      {"<div class=card><div class=card><div><p id=t>x</p></div></div></div><div class=x><p id=u>y</p></div>",
       "@scope (.card) { p { color: red } } @scope (.x) { p { color: blue } }", "#t", "color", kRed},
      // the limit excludes its subtree
      {"<div class=card><div class=content><p id=t>x</p></div></div>",
       "@scope (.card) to (.content) { p { color: red } }", "#t", "color", "rgb(26, 26, 26)"},
      {"<div class=card><p id=t>x</p><div class=content>y</div></div>",
       "@scope (.card) to (.content) { p { color: red } }", "#t", "color", kRed},
      // nested scopes: the element must lie in the outer scope too
      {"<div class=o><div class=i><p id=t>x</p></div></div><div class=i><p id=u>y</p></div>",
       "@scope (.o) { @scope (.i) { p { color: red } } }", "#t", "color", kRed},
      {"<div class=o><div class=i><p id=t>x</p></div></div><div class=i><p id=u>y</p></div>",
       "@scope (.o) { @scope (.i) { p { color: red } } }", "#u", "color", "rgb(26, 26, 26)"},
  };
  run_cases(cases, G_N_ELEMENTS(cases));
}

TEST_F(Cascade, SheetsAndLayersAcrossSheets) {
  // The one element matches the rules of both sheets through its class and its type.
  kx_node *doc = kx_html_parse("<p id=t class=c>x</p>", -1);
  // The middle entry is NULL on purpose: the array may have gaps, and the sheets after a gap must
  // still take part in the pass in their own order.
  kx_stylesheet *sheets[3] = {kx_css_stylesheet_parse(&style_page.env, "@layer base { p { color: red } } .c { margin-top: 1px }", -1),
                              NULL,
                              kx_css_stylesheet_parse(&style_page.env, "@layer base { .c { color: blue } } p { margin-top: 2px }"
                                                      "@layer late { p { color: green } }",
                                                      -1)};
  // Layers are joined by name over the whole call: `base` in the third sheet continues the `base`
  // of the first and does not open a new layer.
  GHashTable *styles = kx_css_compute(&style_page.env, doc, sheets, 3);
  // `.c` in base is more specific than `p` in late, but layer order is compared before
  // specificity, so green wins. The margins are both unlayered, so there the class in the first
  // sheet beats the type selector in the last one.
  kx_style *s = (kx_style *)g_hash_table_lookup(styles, kx_node_find_by_id(doc, "t"));
  char *color = kx_css_value_serialize(s->values[KX_PROP_COLOR]);
  char *margin = kx_css_value_serialize(s->values[KX_PROP_MARGIN_TOP]);
  // "late" comes after "base" page-wide; specificity beats sheet order
  EXPECT_STREQ(color, kGreen);
  EXPECT_STREQ(margin, "1px");
  g_free(color);
  g_free(margin);
  g_hash_table_destroy(styles);
  // The loop also hands over the NULL entry, so freeing a NULL sheet has to be harmless.
  for (kx_stylesheet *sheet : sheets)
    kx_css_stylesheet_free(sheet);
  kx_node_free(doc);
}

// Values shared with rules are never changed: computing twice with
// different parents gives each its own result and leaves the rules intact.
TEST_F(Cascade, SharedValuesStayUnchanged) {
  // The two paragraphs take the same declarations under parents of 10px and 20px, so a pass that
  // wrote its result into the shared value would spoil the second paragraph.
  page p("<div style='font-size:10px'><p id=t>x</p></div><div style='font-size:20px'><p id=u>y</p></div>",
         "p{margin-top:2em; font-size:1.5em; width:calc(10% + 1em)}");
  // 1.5em of 10px makes a font size of 15px, and 2em of that is 30px. For #u the steps are 30px
  // and 60px.
  EXPECT_EQ(p.value("#t", "margin-top"), "30px");
  EXPECT_EQ(p.value("#u", "margin-top"), "60px");
  // The em part becomes 15px, while the percentage stays for layout to resolve.
  EXPECT_EQ(p.value("#t", "width"), "calc(15px + 10%)");
  // The sheet has one rule, so index 0 is the p rule. Its declarations are read straight from the
  // sheet after the pass has used them.
  const kx_css_rule *rule = (const kx_css_rule *)g_ptr_array_index(p.sheet->rules, 0);
  for (guint i = 0; i < rule->decls.len; i++) {
    const kx_css_decl &d = rule->decls.items[i];
    if (d.prop == KX_PROP_MARGIN_TOP) {
      // The stored value is still 2 in em units. The pixel results must therefore live in values
      // of their own.
      EXPECT_EQ(d.value->length.unit, KX_UNIT_EM);
      EXPECT_EQ(d.value->length.number, 2);
    }
    if (d.prop == KX_PROP_WIDTH) {
      // `mix` is the stored form of the calc() value, and its em part must still be 1 and not have
      // been folded into pixels.
      EXPECT_EQ(d.value->mix.em, 1);
    }
  }
  // a second pass over the same sheet gives the same values
  GHashTable *again = kx_css_compute(&style_page.env, p.doc, &p.sheet, 1);
  // find() walks the same document, so the node it returns is a key in both tables.
  kx_style *u = (kx_style *)g_hash_table_lookup(again, p.find("#u"));
  char *text = kx_css_value_serialize(u->values[KX_PROP_MARGIN_TOP]);
  EXPECT_STREQ(text, "60px");
  g_free(text);
  g_hash_table_destroy(again);
}

// The index files each rule under a key taken from its selectors, so that an element needs to look
// at a few lists and not at the whole sheet.
TEST_F(Cascade, RuleIndexKeys) {
  kx_stylesheet *sheet = kx_css_stylesheet_parse(&style_page.env, 
      "#a{} .b{} DIV{} [Data-X]{} *{} p::before{} .x:hover, span{} a b.c{} :not(p){}", -1);
  // The rules are numbered from 0 in sheet order, which gives the numbers expected below: `#a` is
  // 0, `.x:hover, span` is 6 and `:not(p)` is 8.
  kx_rule_index *index = kx_css_rule_index_ensure(sheet);
  ASSERT_NE(index, nullptr);
  // A second call returns the same pointer, so the index is built once and kept with its sheet.
  // The test does not free it separately.
  EXPECT_EQ(index, kx_css_rule_index_ensure(sheet));
  // Copies a list out for comparison. A key that is not in the table yields an empty vector.
  auto list = [index](GHashTable *t, const char *key) {
    const kx_rule_list *l = css_index_lookup(index, t, key);
    std::vector<int32_t> out;
    for (guint i = 0; l && i < l->len; i++)
      out.push_back(l->items[i]);
    return out;
  };
  EXPECT_EQ(list(index->by_id, "a"), std::vector<int32_t>({0}));
  EXPECT_EQ(list(index->by_class, "b"), std::vector<int32_t>({1}));
  // Type and attribute names are filed in lower case: `DIV` is found under div and `Data-X` under
  // data-x.
  EXPECT_EQ(list(index->by_tag, "div"), std::vector<int32_t>({2}));
  EXPECT_EQ(list(index->by_attr, "data-x"), std::vector<int32_t>({3}));
  // The pseudo-element does not count as a key; `p::before` is filed under its type.
  EXPECT_EQ(list(index->by_tag, "p"), std::vector<int32_t>({5}));
  // Rule 6 has two selectors with different keys, so it appears in two lists.
  EXPECT_EQ(list(index->by_class, "x"), std::vector<int32_t>({6}));
  EXPECT_EQ(list(index->by_tag, "span"), std::vector<int32_t>({6}));
  // In `a b.c` the last part decides, and its class is preferred to its type. The rule is
  // therefore filed under class c.
  EXPECT_EQ(list(index->by_class, "c"), std::vector<int32_t>({7}));
  std::vector<int32_t> full;
  // Rules without a usable key must be tried on each element: the universal selector (4) and
  // `:not(p)` (8), which names something the element must not be.
  for (guint i = 0; i < index->full_check.len; i++)
    full.push_back(index->full_check.items[i]);
  EXPECT_EQ(full, std::vector<int32_t>({4, 8}));
  // One bit per pseudo-element named in the sheet. Only ::before occurs, so exactly that bit is
  // set.
  EXPECT_EQ(sheet->pseudo_mask, 1u << KX_PSEUDO_BEFORE);
  EXPECT_EQ(kx_css_rule_index_ensure(NULL), nullptr);
  kx_css_stylesheet_free(sheet);
}

// The candidates of an element as the gather reads them from the index:
// its id, each class, its name and attribute names, then the full-check
// list, without repeats, in the order met.
static std::vector<int32_t> index_candidates(const kx_rule_index *index, kx_node *node) {
  std::vector<int32_t> out;
  // Looks through the whole output for each entry, so a rule found by two routes is kept once, at
  // its first position. Quadratic cost is acceptable for the short lists of a test. A NULL list
  // adds nothing.
  auto add = [&out](const kx_rule_list *list) {
    for (uint32_t i = 0; list && i < list->len; i++)
      if (std::find(out.begin(), out.end(), list->items[i]) == out.end())
        out.push_back(list->items[i]);
  };
  // An empty id attribute is treated as no id and is not looked up.
  const char *id = kx_element_get_attr(node, "id");
  if (id && *id)
    add(css_index_lookup(index, index->by_id, id));
  // Tokens are given as a start and a length, so each is copied into a string to get the
  // terminator that the lookup needs.
  const kx_class_set *classes = kx_element_class_set(node);
  for (uint32_t i = 0; i < classes->count; i++) {
    std::string token(classes->tokens[i].start, classes->tokens[i].len);
    add(css_index_lookup(index, index->by_class, token.c_str()));
  }
  // Names go through the case-insensitive lookup because the index stores them lower-cased. Ids
  // and classes above use the exact one, so `Box` and `box` stay apart.
  add(css_index_lookup_ci(index, index->by_tag, node->name));
  for (const kx_attr *a = node->attrs; a; a = a->next)
    add(css_index_lookup_ci(index, index->by_attr, a->name));
  // Comes last and without a condition, since these rules have no key that could rule them out.
  add(&index->full_check);
  return out;
}

// The lists as the index used to make them, one growing list per key:
// "i:", "c:", "t:" and "a:" keys, "full" for the full-check list.
static std::map<std::string, std::vector<int32_t>> reference_lists(const kx_stylesheet *sheet) {
  // A plain second implementation to compare the index with: it may be slow, but it must follow
  // the same choice of key.
  std::map<std::string, std::vector<int32_t>> lists;
  for (guint r = 0; r < sheet->rules->len; r++) {
    const kx_css_rule *rule = (const kx_css_rule *)g_ptr_array_index(sheet->rules, r);
    // Set when at least one selector of the rule has no key. The rule then goes to the full-check
    // list once, after its selectors have been read, however many of them lack a key.
    int full = 0;
    for (uint32_t s = 0; s < rule->selectors.len; s++) {
      const kx_css_selector *sel = rule->selectors.items[s];
      // A missing or empty selector offers nothing to file under, so the rule is kept among those
      // that are checked in full.
      if (!sel || !sel->compound_count) {
        full = 1;
        continue;
      }
      // Only the last compound describes the element itself; the earlier ones describe ancestors
      // or siblings and cannot serve as a key for it.
      const kx_css_simple *last = &sel->compounds[sel->compound_count - 1];
      // An unsupported compound is entered nowhere, not even in the full-check list.
      if (last->unsupported)
        continue;
      std::string key;
      // Marks the name keys, where a rule is entered once even if several of its selectors lead to
      // the same key.
      int once = 0;
      // The order of these branches is the rule for choosing a key: id, then first class, then
      // type, then first attribute. `#main.wide` is filed under its id alone, because an element
      // that matches must have it.
      if (last->id) {
        key = std::string("i:") + last->id;
      } else if (last->class_count && *last->classes[0]) {
        // The class is used as written, without lower-casing, and only the first one counts:
        // `.x.y` is filed under x.
        key = std::string("c:") + last->classes[0];
      } else if (last->tag && strcmp(last->tag, "*") != 0) {
        // The key is built from a lower-cased heap copy that is freed at once, so `LI` and `li`
        // share a list.
        char *lower = g_ascii_strdown(last->tag, -1);
        key = std::string("t:") + lower;
        g_free(lower);
        once = 1;
      } else if (last->attr_count && last->attrs[0].name && *last->attrs[0].name) {
        char *lower = g_ascii_strdown(last->attrs[0].name, -1);
        key = std::string("a:") + lower;
        g_free(lower);
        once = 1;
      } else {
        full = 1;
        continue;
      }
      std::vector<int32_t> &list = lists[key];
      // Rules are visited in rising order, so a repeat can only be the last entry. For `li, li.x,
      // LI:hover` the list of li gets the rule once, while `.x, .x:hover` puts it twice into the
      // list of x.
      if (!(once && !list.empty() && list.back() == (int32_t)r))
        list.push_back((int32_t)r);
    }
    if (full)
      lists["full"].push_back((int32_t)r);
  }
  return lists;
}

// Every list of the index, keyed as reference_lists keys them.
static std::map<std::string, std::vector<int32_t>> index_lists(const kx_rule_index *index) {
  // Turns the index into the same map as reference_lists, so that the two can be compared with one
  // ==.
  std::map<std::string, std::vector<int32_t>> lists;
  const std::pair<const char *, GHashTable *> tables[] = {
      {"i:", index->by_id}, {"c:", index->by_class}, {"t:", index->by_tag}, {"a:", index->by_attr}};
  for (const auto &table : tables) {
    GHashTableIter it;
    gpointer key, slot;
    g_hash_table_iter_init(&it, table.second);
    while (g_hash_table_iter_next(&it, &key, &slot)) {
      // The tables store a list's position plus one, packed into the pointer, since 0 could not be
      // told from a missing key in a plain lookup. One is subtracted to get the place in `lists`.
      const kx_rule_list *list = &index->lists[GPOINTER_TO_UINT(slot) - 1];
      lists[std::string(table.first) + (const char *)key].assign(list->items, list->items + list->len);
    }
  }
  // Added only when it has entries. The reference has no "full" key for a sheet without such
  // rules, and an empty one here would make the maps differ.
  if (index->full_check.len)
    lists["full"].assign(index->full_check.items, index->full_check.items + index->full_check.len);
  return lists;
}

// Every element of the document, in tree order.
static void collect_elements(kx_node *node, std::vector<kx_node *> *out) {
  // The starting node itself is not added, and non-element children are not added either, but
  // their subtrees are still visited. Recursion goes as deep as the tree, so this is for documents
  // of modest depth.
  for (kx_node *c = node->first_child; c; c = c->next_sibling) {
    if (c->kind == KX_NODE_ELEMENT)
      out->push_back(c);
    collect_elements(c, out);
  }
}

// The index holds, for every key, the rule numbers the per-key lists held
// (in rule order, a rule once per selector for ids and classes and once per
// rule for names), and every rule with a selector matching an element is
// among the element's candidates.
TEST_F(Cascade, RuleIndexListsAndCandidates) {
  // Ids and classes occur in two letter cases, one tag is written in capitals and some elements
  // have several attributes, so that each kind of key has something to hit and something to miss.
  const char *html =
      "<div id=main class='Box wide' data-k=1 lang=en><p class=box title=t>a<span>b</span></p>"
      "<a href=/x id=Main>c</a><UL><li class='x y'>d</li><li>e</li></UL>"
      "<input type=text disabled></div>";
  // One sheet per group of selector forms. A failure prints the sheet, which narrows it to the
  // group.
  const char *sheets[] = {
      // ids, classes (case kept), tags in any case, universal, attributes
      "#main{} #Main{} .box{} .Box{} .x.y{} DIV{} p span{} Li{} *{} [DATA-K]{} [title]{}"
      "[href^='/']{} a[href]{} *[type=text]{}",
      // pseudo-classes and pseudo-elements, nested selectors, lists
      ":hover{} p::before{} .wide:not(.box){} :is(p, li){} :where(#main) .x{} li:first-child{}"
      "input:disabled{} a, p, #main, .y{} ul > li, ul li, LI + li{} ::after{} :root{}",
      // several selectors of one rule on one key, and unsupported ones
      "li, li.x, LI:hover{} .x, .x:hover{} #main, #main.wide{} p:-kx-scope(3){} x-y{} [a]{}",
      // @media, @supports and @layer around rules
      "@media (min-width: 1px) { .box{} } @supports (display: grid) { #main{} li{} }"
      "@layer one { [title]{} * {} } @media print { p{} }",
  };
  for (const char *css : sheets) {
    page pg(html, css);
    kx_rule_index *index = kx_css_rule_index_ensure(pg.sheet);
    ASSERT_NE(index, nullptr);
    // Compares keys, order and repeats in one go; a key present on only one side also fails.
    EXPECT_EQ(index_lists(index), reference_lists(pg.sheet)) << css;
    std::vector<kx_node *> elements;
    collect_elements(pg.doc, &elements);
    for (kx_node *el : elements) {
      // Collected once per element and then held against all rules of the sheet.
      std::vector<int32_t> cands = index_candidates(index, el);
      for (guint r = 0; r < pg.sheet->rules->len; r++) {
        const kx_css_rule *rule = (const kx_css_rule *)g_ptr_array_index(pg.sheet->rules, r);
        for (uint32_t s = 0; s < rule->selectors.len; s++) {
          // Each selector is tried directly, without the index. The check runs one way: a
          // candidate need not match, but a matching rule that is not a candidate would be lost in
          // the cascade. Only the selector is passed, so a rule inside `@media print` has to be a
          // candidate as well.
          if (match_selector_in_tree(NULL, NULL, NULL, rule->selectors.items[s], el)) {
            EXPECT_NE(std::find(cands.begin(), cands.end(), (int32_t)r), cands.end())
                << css << ": rule " << r << " on <" << el->name << ">";
          }
        }
      }
    }
  }
}

// A sheet changed from script (insertRule, deleteRule) is a new parse of
// its new text with an index of its own: a rule added or removed after an
// index was built over the old sheet shows in the next pass, and the old
// sheet's index is unchanged.
TEST_F(Cascade, RuleIndexOfChangedSheets) {
  // The document stays the same through all steps; only the sheet is replaced.
  kx_node *doc = kx_html_parse("<p id=t class=c>x</p><p id=u>y</p>", -1);
  // Each step gives the whole text of the sheet and the margins expected for #t and #u. Adding a
  // rule at the front, as in the third step, shifts the numbers of the later rules, so an index
  // left over from the step before would point at wrong rules.
  struct step {
    const char *css;
    const char *t_margin, *u_margin;
  } steps[] = {
      {".c{margin-top:1px} p{margin-top:2px}", "1px", "2px"},
      {".c{margin-top:1px} p{margin-top:2px} #u{margin-top:3px}", "1px", "3px"},   // added
      {"#t{margin-top:4px} .c{margin-top:1px} p{margin-top:2px} #u{margin-top:3px}", "4px", "3px"},
      {"#t{margin-top:4px} p{margin-top:2px} #u{margin-top:3px}", "4px", "3px"},   // .c removed
      {"p{margin-top:2px} #u{margin-top:3px}", "2px", "3px"},                      // #t removed
      {"p{margin-top:2px}", "2px", "2px"},
  };
  // The sheet of the step before is kept alive for one more round, together with a copy of its
  // lists.
  kx_stylesheet *previous = NULL;
  std::map<std::string, std::vector<int32_t>> previous_lists;
  for (const step &st : steps) {
    kx_stylesheet *sheet = kx_css_stylesheet_parse(NULL, st.css, -1);
    GHashTable *styles = kx_css_compute(NULL, doc, &sheet, 1);
    // Both elements are checked at each step, so a change aimed at one must leave the other as
    // listed.
    for (const auto &want : {std::make_pair("t", st.t_margin), std::make_pair("u", st.u_margin)}) {
      kx_style *s = (kx_style *)g_hash_table_lookup(styles, kx_node_find_by_id(doc, want.first));
      // Stops the test before the record is read through.
      ASSERT_NE(s, nullptr);
      char *text = kx_css_value_serialize(s->values[KX_PROP_MARGIN_TOP]);
      EXPECT_STREQ(text, want.second) << st.css << " #" << want.first;
      g_free(text);
    }
    // Reads the index from the sheet without asking for it to be built: the pass above has already
    // done that.
    EXPECT_EQ(index_lists(sheet->rule_index), reference_lists(sheet)) << st.css;
    g_hash_table_destroy(styles);
    // False in the first round, where there is no older sheet yet.
    if (previous) {
      // the old sheet's index still says what it said
      EXPECT_EQ(index_lists(previous->rule_index), previous_lists);
      kx_css_stylesheet_free(previous);
    }
    // The new sheet takes the place of the freed one, and its lists are copied now, before the
    // next sheet is parsed. The last sheet is freed after the loop.
    previous = sheet;
    previous_lists = index_lists(sheet->rule_index);
  }
  kx_css_stylesheet_free(previous);
  kx_node_free(doc);
}

// A sheet with more keys than one arena block holds: 150,000 rules over
// ids, classes, tags and attributes, whose selector entries and lists span
// several 2 MiB blocks. Every list is as before and far keys still style
// their elements.
TEST_F(Cascade, RuleIndexManyKeysAcrossBlocks) {
  // The text is built in one string, one rule per line, and the number of the rule can be computed
  // from its selector and back.
  std::string css;
  const int rules = 150000;
  for (int i = 0; i < rules; i++) {
    // The four branches take turns and cover classes, ids, types and attributes. Some keys are
    // unique and others are reduced with % so that they repeat; there are thus both many short
    // lists and lists that keep growing over the whole sheet.
    switch (i % 4) {
      case 0: css += ".k" + std::to_string(i) + ", #id" + std::to_string(i); break;
      case 1: css += "#id" + std::to_string(i) + " .k" + std::to_string(i % 1000); break;
      case 2: css += "p.k" + std::to_string(i) + ", t" + std::to_string(i % 5000); break;
      default: css += "[data-" + std::to_string(i % 3000) + "], x" + std::to_string(i); break;
    }
    // The margin encodes the rule number modulo 97, so neighbouring rules give different values
    // and a wrong winner shows.
    css += "{margin-top:" + std::to_string(i % 97) + "px}\n";
  }
  page pg("<p id=a class=k149998>x</p><p id=b class=k4>y</p><div id=c data-2999=1>z</div>",
          css.c_str());
  // Rule numbers below are taken to equal the loop counter, which holds only if no rule was
  // dropped or split.
  ASSERT_EQ(pg.sheet->rules->len, (guint)rules);
  kx_rule_index *index = pg.sheet->rule_index;
  ASSERT_NE(index, nullptr);
  // More than two blocks must be in use; otherwise the sheet would be too small to test the
  // crossing between blocks.
  EXPECT_GT(kx_sel_arena_bytes(index->arena), 2 * KX_BLOCK_BYTES);
  EXPECT_EQ(index_lists(index), reference_lists(pg.sheet));
  // Class k149998 comes from the third branch, near the end of the sheet. 149998 % 97 is 36, so
  // 36px.
  EXPECT_EQ(pg.value("#a", "margin-top"), std::to_string(149998 % 97) + "px");
  // Rule 4 is the first-branch rule for k4, near the start, and gives 4px. Together with #a it
  // covers both ends of the index.
  EXPECT_EQ(pg.value("#b", "margin-top"), std::to_string(4 % 97) + "px");
  // [data-2999] rules are 11999, 23999, ...: the last one wins
  int last = 0;
  // Starting at 3 in steps of 4 visits just the rules of the default branch. The last hit is
  // 149999, and 149999 % 97 is 37.
  for (int i = 3; i < rules; i += 4)
    if (i % 3000 == 2999)
      last = i;
  EXPECT_EQ(pg.value("#c", "margin-top"), std::to_string(last % 97) + "px");
}

// Elements 512 levels below the root and deeper get no style; a hostile
// depth never overflows the stack.
TEST_F(Cascade, DeepDocuments) {
  // The tags are left open, which is enough for the parser to nest them.
  std::string html = "<html><body>";
  for (int i = 0; i < 600; i++)
    html += "<div>";
  page p(html.c_str(), "div{color:red}");
  // Counts the styled nodes down the chain of first children, beginning with body.
  int styled = 0;
  for (kx_node *n = p.find("body"); n; n = n->first_child)
    if (g_hash_table_contains(p.styles, n))
      styled++;
  // document 0, html 1, body 2: every div the parser nested (depths 3 to
  // 512) is styled
  EXPECT_EQ(styled, 1 + 510);

  // The second tree is put together node by node, so no nesting limit of the parser applies and
  // the pass has to keep its own.
  kx_node *doc = kx_node_new_document();
  kx_node *at = doc;
  // Each new div is added to the one before, giving a single chain of 200,000 levels.
  for (int i = 0; i < 200000; i++) {
    kx_node *el = kx_node_new_element(g_strdup("div"));
    kx_node_append_child(at, el);
    at = el;
  }
  // `div div` needs an ancestor, so selector matching also runs on the deep chain, and 1em makes
  // each level resolve a length.
  kx_stylesheet *sheet = kx_css_stylesheet_parse(&style_page.env, "div div{margin-top:1em}", -1);
  GHashTable *styles = kx_css_compute(&style_page.env, doc, &sheet, 1);
  // A tree deeper than any parse is styled down to KX_TREE_MAX_DEPTH.
  EXPECT_EQ(g_hash_table_size(styles), (guint)KX_TREE_MAX_DEPTH);
  g_hash_table_destroy(styles);
  kx_css_stylesheet_free(sheet);
  // Freeing the chain must cope with the same depth as the pass.
  kx_node_free(doc);
}

TEST_F(Cascade, ProfileLine) {
  // The variable is set before the page is built, because the line is written during the
  // computation in its constructor.
  g_setenv("KX_PROFILE", "1", TRUE);
  testing::internal::CaptureStderr();
  {
    page p("<p>x</p>", "p{color:red}");
  }
  std::string err = testing::internal::GetCapturedStderr();
  // Removed again so that later tests in the same process do not print the line.
  g_unsetenv("KX_PROFILE");
  // rfind with position 0 can match only at the start, so this asks whether the output begins with
  // the given text.
  EXPECT_EQ(err.rfind("[profile]   css.idx=", 0), 0u) << err;
  EXPECT_NE(err.find("ms css.cascade="), std::string::npos);
  EXPECT_EQ(err.back(), '\n');
}

// Every property of every element and of its sub-styles, in document order.
std::string dump_all_styles(const page &p) {
  std::string out;
  // Same explicit stack as in page::find, with children pushed in reverse to keep document order.
  std::vector<kx_node *> stack = {p.doc};
  while (!stack.empty()) {
    kx_node *n = stack.back();
    stack.pop_back();
    const kx_style *s = (const kx_style *)g_hash_table_lookup(p.styles, n);
    // Index -1 stands for the element's own record and the numbers from 0 for its sub-style slots.
    // The loop does not run for a node without a style.
    for (int sub = -1; s && sub < KX_STYLE_PSEUDO_COUNT; sub++) {
      const kx_style *t = sub < 0 ? s : s->pseudo[sub];
      // A missing sub-style is written as "-" and an existing one as "[", so a sub-style whose
      // values are all empty still differs from none at all.
      out += t ? "[" : "-";
      for (int i = 0; t && i < KX_PROP_COUNT; i++) {
        char *text = kx_css_value_serialize(t->values[i]);
        out += std::string(text) + ";";
        g_free(text);
      }
    }
    // A node without a style leaves an empty line, so lines and nodes stay in step and a lost
    // style shifts nothing.
    out += "\n";
    std::vector<kx_node *> kids;
    for (kx_node *c = n->first_child; c; c = c->next_sibling)
      kids.push_back(c);
    stack.insert(stack.end(), kids.rbegin(), kids.rend());
  }
  return out;
}

// Sharing saves work by giving two elements the same record. It must be visible only as equal
// pointers, not as a different style.
TEST_F(Cascade, StyleSharing) {
  struct share_case {
    const char *html;
    const char *css;
    // Rows with 0 are those where something distinguishes the two elements: an id or class in a
    // rule, a position, a different ancestor, a style attribute or a different custom property.
    // Two attributes with equal hints, such as the same align, still share.
    int shared;  // 1 when #a and #b get one record
  };
  const share_case cases[] = {
      {"<div><p id=a>x</p><p id=b>y</p></div>", "p{color:red}", 1},
      {"<div><p id=a></p></div><div><p id=b></p></div>", "div p{margin:1px}", 1},
      {"<div><p id=a></p></div><div><p id=b></p></div>", "div p{color:red;margin:1px;padding:2px}", 1},
      // Equal declarations under like parents, taken through selectors of
      // another specificity.
      {"<div class=x><p id=a></p></div><div><p id=b></p></div>",
       ".x p, p{color:red;margin:1px;padding:2px}", 0},
      {"<p id=a class=y></p><p id=b></p>", ".x{color:red}", 1},
      {"<p id=a class=x></p><p id=b></p>", ".x{color:red}", 0},
      {"<p id=a></p><p id=b></p>", "#a{color:red}", 0},
      {"<div><p id=a></p><p id=b></p></div>", "p:first-child{color:red}", 0},
      {"<div><p id=a></p><p id=b></p></div>", "p + p{color:red}", 0},
      {"<div class=x><p id=a></p></div><div><p id=b></p></div>", ".x{color:red}", 0},
      {"<p id=a style='color:red'></p><p id=b style='color:red'></p>", "", 0},
      {"<table><tr><td id=a align=right></td><td id=b align=right></td></tr></table>", "", 1},
      {"<table><tr><td id=a align=right></td><td id=b align=left></td></tr></table>", "", 0},
      {"<p id=a class=x></p><p id=b class=x></p>", ".x::before{content:'x'}", 1},
      {"<p id=a class=x></p><p id=b></p>", "p::before{content:'p'} .x::before{color:red}", 0},
      {"<p id=a></p><p id=b></p>", "p{--w:2px} p{margin:var(--w)}", 1},
      {"<p id=a class=x></p><p id=b></p>", "p{--w:2px} .x{--w:3px} p{margin:var(--w)}", 0},
  };
  for (const share_case &c : cases) {
    std::string dumps[2];
    // The first round has sharing off and gives the reference dump; the second has it on.
    for (int on = 0; on < 2; on++) {
      // The switch is not part of the page or its environment, so it must be set before the page
      // is built and is put back to on after both rounds.
      kx_css_cascade_set_sharing(on);
      page p(c.html, c.css);
      dumps[on] = dump_all_styles(p);
      ASSERT_NE(p.style("#a"), nullptr) << c.html;
      // Without sharing the two records must differ in each case. With it they must be one record
      // exactly where the row says so, which also catches sharing that goes too far.
      EXPECT_EQ(p.style("#a") == p.style("#b"), on && c.shared) << c.html << " | " << c.css;
    }
    kx_css_cascade_set_sharing(1);
    // The pointer check covers two elements; the dumps compare all properties of the whole page.
    EXPECT_EQ(dumps[0], dumps[1]) << c.html << " | " << c.css;
  }
}

// Sharing reaches any earlier element of the pass: #a and #b share across
// many elements of other styles, and a page with more distinct styles than
// the sharing table holds (the table starts again empty) is styled the same
// with sharing on and off.
TEST_F(Cascade, StyleSharingAcrossThePage) {
  // A 0 in `shared` means that the pointers are not compared, since it depends on the table
  // whether the first record is still in it.
  struct far_case {
    int distinct;  // elements of distinct styles between #a and #b
    int shared;    // 1 when #a and #b get one record
  };
  // 40 and 300 distinct styles must still leave the record of #a findable. 5000 is the case of the
  // table starting again.
  const far_case cases[] = {{40, 1}, {300, 1}, {5000, 0}};
  for (const far_case &c : cases) {
    std::string html = "<p id=a></p>", css = "p{color:red}";
    for (int k = 0; k < c.distinct; k++) {
      // Each div has a class of its own with a margin of its own, so none of them can share with
      // another, and each adds an entry between #a and #b.
      html += "<div class=c" + std::to_string(k) + "><i></i></div>";
      css += ".c" + std::to_string(k) + "{margin:" + std::to_string(k) + "px}";
    }
    html += "<p id=b></p>";
    std::string dumps[2];
    for (int on = 0; on < 2; on++) {
      kx_css_cascade_set_sharing(on);
      page p(html.c_str(), css.c_str());
      dumps[on] = dump_all_styles(p);
      if (on && c.shared) {
        EXPECT_EQ(p.style("#a"), p.style("#b")) << c.distinct;
      }
    }
    kx_css_cascade_set_sharing(1);
    EXPECT_EQ(dumps[0], dumps[1]) << c.distinct;
  }
}

// The ancestor filter only rules out selectors that cannot match: each page
// gives #t the colour of `expect` (or none), with the filter on and off, and
// every other style is the same both ways. Sibling subtrees leave the
// filter as they found it, repeated classes are counted, ids and classes
// differ in case, and type names are entered lower-cased.
TEST_F(Cascade, AncestorFilterKeepsMatches) {
  // The row gives the page and whether #t must be red. A missed match shows as 0 instead of 1.
  struct filter_case {
    const char *html;
    const char *css;
    int red;  // 1 when #t is red
  };
  // Several rows aim at the bookkeeping of the filter. In the third, an .a subtree is entered and
  // left before #t is reached, so its class must be gone again. In the fourth, an inner .a is left
  // while the outer one is still open, so the class must still count. `.a + b` needs a sibling and
  // not an ancestor, and the filter must not reject it for lack of an .a above.
  const filter_case cases[] = {
      {"<div class=a><p><b id=t>x</b></p></div>", ".a b{color:red}", 1},
      {"<div class=a></div><div><b id=t>x</b></div>", ".a b{color:red}", 0},
      {"<div class=a><i></i></div><div><b id=t>x</b></div>", ".a b{color:red}", 0},
      {"<div class=a><div class=a><i></i></div><b id=t>x</b></div>", ".a b{color:red}", 1},
      {"<div id=A><b id=t>x</b></div>", "#a b{color:red}", 0},
      {"<div id=a><b id=t>x</b></div>", "#a > b{color:red}", 1},
      {"<div class=A><b id=t>x</b></div>", ".a b{color:red}", 0},
      {"<div class='x y'><p class=z><b id=t>x</b></p></div>", ".x.y .z > b{color:red}", 1},
      {"<div class='x'><p class=z><b id=t>x</b></p></div>", ".x.y .z > b{color:red}", 0},
      {"<div class=a></div><b id=t>x</b>", ".a + b{color:red}", 1},
      {"<section class=s><div class=a></div><b id=t>x</b></section>", ".s .a ~ b{color:red}", 1},
      {"<div class=a><b id=t>x</b></div>", ":not(.a) > b{color:red}", 0},
      {"<div class=q><b id=t>x</b></div>", ":is(.a, .q) b{color:red}", 1},
      {"<div class=a><b id=t>x</b></div>", ".a:first-child b{color:red}", 1},
      {"<b id=t class=a>x</b>", ".a{color:red}", 1},
      {"<div class=a><b id=t>x</b></div>", ".a b::before{content:'k'} .a b{color:red}", 1},
      // Type names: compared lower-cased, custom and foreign names too.
      {"<section><p><b id=t>x</b></p></section>", "section b{color:red}", 1},
      {"<section><p><b id=t>x</b></p></section>", "SECTION > P > b{color:red}", 1},
      {"<article><p><b id=t>x</b></p></article>", "section b{color:red}", 0},
      {"<section></section><p><b id=t>x</b></p>", "section b{color:red}", 0},
      {"<x-card><b id=t>x</b></x-card>", "x-card b{color:red}", 1},
      {"<svg><foreignObject><b id=t>x</b></foreignObject></svg>", "svg b{color:red}", 1},
      {"<ul><li><ul><li id=t>x</li></ul></li></ul>", "ul ul li{color:red}", 1},
      {"<ol><li><ul><li id=t>x</li></ul></li></ol>", "ul ul li{color:red}", 0},
  };
  for (const filter_case &c : cases) {
    std::string dumps[2];
    // The unfiltered round comes first and serves as the reference.
    for (int on = 0; on < 2; on++) {
      // This switch is also outside the page. It is set before the pass in the page constructor
      // and returned to on after the two rounds.
      kx_css_cascade_set_ancestor_filter(on);
      page p(c.html, c.css);
      dumps[on] = dump_all_styles(p);
      ASSERT_NE(p.style("#t"), nullptr) << c.html;
      // Both sides are reduced to a yes or no, so rows with 0 accept whatever other colour the
      // element ends up with.
      EXPECT_EQ(p.value("#t", "color") == kRed, c.red == 1) << c.html << " | " << c.css;
    }
    kx_css_cascade_set_ancestor_filter(1);
    EXPECT_EQ(dumps[0], dumps[1]) << c.html << " | " << c.css;
  }
}

// Sibling sharing: an element takes an earlier sibling's style when both
// have the same name and attributes, unless a rule or a state can tell them
// apart. Each page's elements get the colours listed (1 red, 0 not), with
// sharing on and off, and every style is the same both ways.
TEST_F(Cascade, SiblingSharingKeepsWhatTellsSiblingsApart) {
  // A selector used to find an element on the page, and whether that element must be red.
  struct expect {
    const char *selector;
    int red;
  };
  struct sibling_case {
    const char *html;
    const char *css;
    // Up to three checks per page. Places not filled in are zeroed and have a NULL selector. Rows
    // with an empty list rely on the comparison of the dumps alone.
    expect e[3];
  };
  // Position, emptiness, neighbours, content, language and link state can differ between siblings
  // with the same name and attributes. Taking over the first sibling's style would then be wrong:
  // with `li:first-child` the second li would turn red. The cousin rows go one level further: two
  // b elements look alike, but their parents differ by position, so the difference must reach down
  // to the children.
  const sibling_case cases[] = {
      {"<ul><li>a<li>b<li>c</ul>", "li{color:red}", {{"li:nth-child(1)", 1}, {"li:nth-child(3)", 1}}},
      {"<ul><li>a<li>b<li>c</ul>", "li:first-child{color:red}",
       {{"li:nth-child(1)", 1}, {"li:nth-child(2)", 0}, {"li:nth-child(3)", 0}}},
      {"<ul><li>a<li>b<li>c</ul>", "li:last-child{color:red}", {{"li:nth-child(2)", 0}, {"li:nth-child(3)", 1}}},
      {"<ul><li>a<li>b<li>c</ul>", "li:nth-child(even){color:red}",
       {{"li:nth-child(1)", 0}, {"li:nth-child(2)", 1}, {"li:nth-child(3)", 0}}},
      {"<ul><li>a<li>b</ul>", "li:is(:not(:first-child)){color:red}", {{"li:nth-child(1)", 0}, {"li:nth-child(2)", 1}}},
      {"<ul><li><b>x</b><li>y</ul>", "li:has(b){color:red}", {{"li:nth-child(1)", 1}, {"li:nth-child(2)", 0}}},
      {"<ul><li>a<li>b</ul>", "li:first-child::before{content:'x';color:red}", {}},
      {"<div><p></p><p>x</p></div>", "p:empty{color:red}", {{"p:nth-child(1)", 1}, {"p:nth-child(2)", 0}}},
      {"<div><h2>h</h2><p>a</p><p>b</p></div>", "h2 + p{color:red}", {{"p:nth-child(2)", 1}, {"p:nth-child(3)", 0}}},
      {"<div><p>a</p><h2>h</h2><p>b</p></div>", "h2 ~ p{color:red}", {{"p:nth-child(1)", 0}, {"p:nth-child(3)", 1}}},
      {"<div><p>a</p><p>b</p></div>", ":is(p + p){color:red}", {{"p:nth-child(1)", 0}, {"p:nth-child(2)", 1}}},
      {"<div class=q><p>a</p><p>b</p></div>", ".q > p{color:red}", {{"p:nth-child(1)", 1}, {"p:nth-child(2)", 1}}},
      {"<div><p class=a>x</p><p class=b>y</p><p class=a>z</p></div>", ".a{color:red}",
       {{"p:nth-child(1)", 1}, {"p:nth-child(2)", 0}, {"p:nth-child(3)", 1}}},
      {"<div><p lang=en>x</p><p lang=de>y</p></div>", "p:lang(de){color:red}", {{"p:nth-child(1)", 0}, {"p:nth-child(2)", 1}}},
      {"<div><a href=x>1</a><a>2</a></div>", "a:link{color:red}", {{"a:nth-child(1)", 1}, {"a:nth-child(2)", 0}}},
      {"<div><p dir=auto>abc</p><p dir=auto>\xd7\x90\xd7\x91</p></div>", "p:dir(rtl){color:red}", {}},
      {"<form><input type=radio name=r checked><input type=radio name=r checked></form>",
       "input:checked{color:red}", {}},
      // Cousins: children of like siblings.
      {"<div><p><code>a</code></p><p><code>b</code></p></div>", "p code{color:red}",
       {{"p:nth-child(1) > code", 1}, {"p:nth-child(2) > code", 1}}},
      {"<ul><li><b>x</b></li><li><b>y</b></li></ul>", "li:first-child > b{color:red}",
       {{"li:nth-child(1) > b", 1}, {"li:nth-child(2) > b", 0}}},
      {"<div><h2>h</h2><ul><li>a</li></ul><ul><li>b</li></ul></div>", "h2 + ul li{color:red}",
       {{"ul:nth-child(2) > li", 1}, {"ul:nth-child(3) > li", 0}}},
      {"<section><div><i></i><b>x</b></div><div><b>y</b></div></section>", "div:has(i) b{color:red}",
       {{"div:nth-child(1) > b", 1}, {"div:nth-child(2) > b", 0}}},
      {"<section><div><b>x</b></div><div><b>y</b></div></section>", "div:nth-child(2) b{color:red}",
       {{"div:nth-child(1) > b", 0}, {"div:nth-child(2) > b", 1}}},
      {"<section><div></div><div><b>y</b></div></section>", "div:empty + div b{color:red}",
       {{"div:nth-child(2) > b", 1}}},
      {"<section><div class=x><p><code>a</code></p></div><div class=y><p><code>b</code></p></div></section>",
       ".x code{color:red}", {{"div.x code", 1}, {"div.y code", 0}}},
      {"<div><p title=a><code>1</code></p><p title=b><code>2</code></p></div>", "p[title=b] code{color:red}",
       {{"p:nth-child(1) > code", 0}, {"p:nth-child(2) > code", 1}}},
      {"<div><p><b><i>1</i></b></p><p><b><i>2</i></b></p></div>", "p:last-child i{color:red}",
       {{"p:nth-child(1) i", 0}, {"p:nth-child(2) i", 1}}},
      {"<ul><li><b>x</b></li><li><b>y</b></li></ul>", ":is(li:first-child b){color:red}",
       {{"li:nth-child(1) > b", 1}, {"li:nth-child(2) > b", 0}}},
      {"<ul><li><b>x</b></li><li><b>y</b></li></ul>", "b:not(li:last-child > b){color:red}",
       {{"li:nth-child(1) > b", 1}, {"li:nth-child(2) > b", 0}}},
  };
  for (const sibling_case &c : cases) {
    std::string dumps[2];
    for (int on = 0; on < 2; on++) {
      // Off in the first round and on in the second, as in the other sharing tests; it is put back
      // to on below.
      kx_css_cascade_set_sharing(on);
      page p(c.html, c.css);
      dumps[on] = dump_all_styles(p);
      for (const expect &e : c.e) {
        // Skips the places the row leaves unused.
        if (!e.selector) continue;
        ASSERT_NE(p.style(e.selector), nullptr) << c.html << " " << e.selector;
        EXPECT_EQ(p.value(e.selector, "color") == kRed, e.red == 1) << c.css << " " << e.selector;
      }
    }
    kx_css_cascade_set_sharing(1);
    EXPECT_EQ(dumps[0], dumps[1]) << c.html << " | " << c.css;
  }

  // The focused element and its ancestors keep their own styles, and so
  // do the children of an ancestor of it.
  page p("<ul><li><p><b>x</b></p><li><p><b>y</b></p></ul>",
         "li:focus-within{color:red} li:focus-within p{color:red} b:focus{color:red}");
  // The b in the second item. Its li and p are its ancestors, and the first item is the look-alike
  // that must stay without focus styles.
  kx_node *focus = p.find("li:nth-child(2) b");
  ASSERT_NE(focus, nullptr);
  // Focus is part of the environment and not of the document. The page constructor had no
  // environment, so its first table knows nothing of the focus and has to be replaced.
  style_page.env.focus = focus;
  // The old table is destroyed before the pointer is overwritten, and the page then owns the new
  // one and frees it.
  g_hash_table_destroy(p.styles);
  p.styles = kx_css_compute(&style_page.env, p.doc, &p.sheet, 1);
  // Cleared right after the pass, so that the environment keeps no pointer to a node the page is
  // going to free.
  style_page.env.focus = NULL;
  // The six checks go level by level through li, p and b. At each level the unfocused twin must
  // not be red and the focused one must be.
  EXPECT_NE(p.value("li:nth-child(1)", "color"), kRed);
  EXPECT_EQ(p.value("li:nth-child(2)", "color"), kRed);
  EXPECT_NE(p.value("li:nth-child(1) p", "color"), kRed);
  EXPECT_EQ(p.value("li:nth-child(2) p", "color"), kRed);
  EXPECT_NE(p.value("li:nth-child(1) b", "color"), kRed);
  EXPECT_EQ(p.value("li:nth-child(2) b", "color"), kRed);
}

// Rules that count siblings, each setting a property of its own to 1px, so
// that an element's style shows which of them matched.
struct counting_rule {
  // Each rule has a property to itself, so rules do not compete with each other and one property
  // tells about one selector.
  const char *selector;
  const char *property;
};
// Counts from both ends, by name and without, in compounds, after combinators and inside :is() and
// :not(). A mistake in one kind of count then shows in its own property.
const counting_rule kCountingRules[] = {
    {":nth-child(2n+1)", "margin-top"},
    {":nth-child(3)", "margin-right"},
    {":nth-last-child(2)", "margin-bottom"},
    {":nth-last-child(-n+2)", "margin-left"},
    {"span:nth-of-type(2)", "padding-top"},
    {":nth-of-type(odd)", "padding-right"},
    {":nth-last-of-type(1)", "padding-bottom"},
    {":first-of-type", "padding-left"},
    {":last-of-type", "width"},
    {":only-of-type", "height"},
    {":nth-child(2) > :nth-last-of-type(2)", "min-width"},
    {":nth-of-type(2) :nth-child(1) ~ :nth-last-child(1)", "min-height"},
    {":nth-child(1 of .x)", "max-width"},
    {":is(:nth-last-child(3), :not(:nth-child(n+2)))", "max-height"},
    {":nth-child(2):nth-of-type(1)", "top"},
    {":nth-child(4) + :nth-last-of-type(2)", "left"},
};

std::string counting_css() {
  // Writes one rule per entry, in table order. The order does not affect the result because no two
  // entries set the same property.
  std::string css;
  for (const counting_rule &r : kCountingRules)
    css += std::string(r.selector) + "{" + r.property + ":1px}\n";
  return css;
}

// Every element's style holds 1px for exactly the rules whose selector the
// matcher (which counts siblings itself outside a pass) finds matching.
void expect_counting_styles(kx_node *doc, GHashTable *styles, const char *when) {
  // Taken from the document as it is now, so the function can be used again after the tree has
  // been changed.
  std::vector<kx_node *> elements;
  collect_elements(doc, &elements);
  // Counts matches over all rules. Without it, a page on which nothing matched would pass without
  // having tested anything.
  int checked = 0;
  for (const counting_rule &r : kCountingRules) {
    kx_css_selector_list *list = kx_css_parse_selector_list(r.selector);
    // Only the selector at position 0 is used below, so an entry must not contain a comma list.
    ASSERT_EQ(kx_css_selector_list_count(list), 1u) << r.selector;
    int32_t prop = kx_css_prop_id(r.property);
    for (kx_node *el : elements) {
      kx_style *style = (kx_style *)g_hash_table_lookup(styles, el);
      ASSERT_NE(style, nullptr);
      char *text = kx_css_value_serialize(style->values[prop]);
      // The second opinion: the selector is matched on its own, apart from the pass whose result
      // is being checked. Styles and matcher must agree in both directions, so a rule applied too
      // often fails as well.
      bool matches = kx_css_selector_matches(NULL, kx_css_selector_list_at(list, 0), el) != 0;
      EXPECT_EQ(std::string(text) == "1px", matches)
          << when << ": " << r.selector << " on " << el->name << " #"
          << (kx_element_get_attr(el, "id") ? kx_element_get_attr(el, "id") : "");
      g_free(text);
      checked += matches;
    }
    kx_css_selector_list_free(list);
  }
  // A failed ASSERT above returns from this function only; the calling test goes on.
  EXPECT_GT(checked, 0) << when;
}

// The returned pointer is for further use by the caller; the element belongs to the tree once it
// has been appended. The id makes the element findable and names it in failure messages.
kx_node *new_child(kx_node *parent, const char *name, const char *id) {
  kx_node *el = kx_node_new_element(g_strdup(name));
  kx_element_set_attr(el, "id", id);
  kx_node_append_child(parent, el);
  return el;
}

// The pass counts each parent's children once; positions from the start
// and the end, of every name and of one name, hold among text and comment
// nodes, in nested lists and down a deep chain, and after siblings are
// inserted, removed and moved between passes.
TEST_F(Cascade, SiblingPositionsAcrossChanges) {
  std::string html =
      "<div id=list> <span id=a></span><!-- c --><p id=b></p>text<span id=c class=x></span>"
      "<em id=d></em><span id=e><b id=e1></b><i id=e2></i><b id=e3></b></span>"
      "<p id=f class=x><span id=f1></span><span id=f2></span><span id=f3></span></p>"
      "<span id=g></span> </div><ol id=chain>";
  // The section is left open, so the next li is nested inside it and the loop builds a chain of 40
  // levels, each with siblings to count.
  for (int i = 0; i < 40; i++)
    html += "<li><em></em><section><p></p><p></p>";
  // The document keeps changing below, while the sheet stays the same through all passes.
  page p(html.c_str(), counting_css().c_str());
  expect_counting_styles(p.doc, p.styles, "parsed");

  // Held for the whole test. Neither #list nor #f is removed, so both pointers stay valid while
  // their children come and go.
  kx_node *list = p.find("#list");
  kx_node *f = p.find("#f");
  // Destroys the old table, runs a full pass on the changed tree and leaves the new table with the
  // page. Positions counted for an earlier pass must not be used again here.
  auto recompute = [&](const char *when) {
    g_hash_table_destroy(p.styles);
    p.styles = kx_css_compute(NULL, p.doc, &p.sheet, 1);
    expect_counting_styles(p.doc, p.styles, when);
  };
  // Appended at the end: the last ones are others now.
  new_child(list, "span", "h");
  // A span and a p are added, so the last of each name changes and so do the counts from the end
  // for older siblings.
  new_child(list, "p", "i");
  recompute("appended");
  // Removed from the front and the middle: every later position moves.
  kx_node_free(kx_node_remove(p.find("#a")));
  // Removing a node detaches it and hands it back, and it is then freed by the caller.
  kx_node_free(kx_node_remove(p.find("#d")));
  kx_node_free(kx_node_remove(p.find("#f2")));
  recompute("removed");
  // Moved: the first element goes to the end, a nested child to the list.
  kx_node_append_child(list, p.find("#b"));
  // Appending a node that already has a parent moves it. #e1 leaves its span, so #e2 becomes the
  // first child there, while the outer list grows by one.
  kx_node_append_child(list, p.find("#e1"));
  new_child(f, "em", "f4");
  recompute("moved");
  // Emptied and refilled with one child: first, last and only at once.
  while (f->first_child)
    kx_node_free(kx_node_remove(f->first_child));
  // A single child is first, last and only of its type at the same time, so rules counting from
  // either end must all see position 1.
  new_child(f, "span", "f5");
  recompute("refilled");
}

TEST_F(Cascade, StylesAreRecycled) {
  // The same page is built and destroyed three times. A record used again must come back clean, or
  // a value or sub-style from an earlier round would appear.
  for (int round = 0; round < 3; round++) {
    page p("<div><p id=t>x</p><p>y</p></div>", "p{color:red} p::before{content:'x'}");
    EXPECT_EQ(p.value("#t", "color"), kRed);
    EXPECT_EQ(p.value("#t", "margin-top"), "16px");
    EXPECT_EQ(p.value("#t", "content", KX_PSEUDO_BEFORE), "x");
  }
  // Freeing NULL and asking NULL for a sub-style must both be harmless.
  kx_style_free(NULL);
  EXPECT_EQ(kx_style_pseudo(NULL, 1), nullptr);
  EXPECT_EQ(kx_css_prop_inherited(KX_PROP_COLOR), 1);
  EXPECT_EQ(kx_css_prop_inherited(KX_PROP_MARGIN_TOP), 0);
  // An id outside the table is answered with 0 and not used as an index.
  EXPECT_EQ(kx_css_prop_inherited(-1), 0);
  // The record is made up of pointer-sized slots and nothing else. A field added without adjusting
  // KX_STYLE_SLOT_COUNT fails here.
  EXPECT_EQ(sizeof(kx_style), KX_STYLE_SLOT_COUNT * sizeof(void *));
}

}  // namespace
