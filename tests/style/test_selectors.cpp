// Selector parsing and matching: tables of (document, selector, elements
// matched in document order), specificity, the parsed records, invalid
// selectors and hostile input (deep nesting, long chains, selectors that
// would make a naive backtracking matcher exponential).
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "style/selector.h"
#include "tests/support/style_env.h"

namespace {

// An element is named by its id, else by its tag.
std::string label(const kx_node *n) {
  const char *id = kx_element_get_attr(n, "id");
  return id ? id : n->name;
}

// Next node in pre-order, without recursion.
kx_node *next_in_tree(kx_node *n, kx_node *root) {
  if (n->first_child)
    return n->first_child;
  // Climb until an ancestor has a following sibling. Testing for root first keeps the walk inside
  // the subtree, so the siblings of root itself are not visited.
  while (n != root && !n->next_sibling)
    n = n->parent;
  return n == root ? NULL : n->next_sibling;
}

// Labels of the elements of `doc` that match some member of the list,
// space-separated in document order.
// With the page's record `env` (NULL: the defaults).
std::string matches_in(kx_node *doc, const char *selector, const kx_style_env *env = NULL) {
  // A selector that fails to parse gives a list with no members, so the result is an empty string,
  // the same as for a valid selector that matches nothing.
  kx_css_selector_list *list = kx_css_parse_selector_list(selector);
  std::string out;
  for (kx_node *n = doc; n; n = next_in_tree(n, doc)) {
    // The walk starts at the document node and also meets text and comments; they are skipped
    // here, so the matcher is called on elements alone.
    if (n->kind != KX_NODE_ELEMENT)
      continue;
    for (uint32_t i = 0; i < kx_css_selector_list_count(list); i++) {
      if (kx_css_selector_matches(env, kx_css_selector_list_at(list, i), n)) {
        out += (out.empty() ? "" : " ") + label(n);
        // One matching member is enough. Without the break an element matched by two members, as
        // p1 would be by "p, #p1", would be listed twice.
        break;
      }
    }
  }
  kx_css_selector_list_free(list);
  return out;
}

// One row of a table: the selector and the space-separated labels in document order that
// matches_in must return for it. An empty string means that no element matches.
struct MatchCase {
  const char *selector;
  const char *expected;
};

// Parses the page once and runs each row against the same tree. The return type must stay void,
// because ASSERT_NE leaves the function with a bare return; a failure there ends this helper but
// not the test that called it.
void expect_matches(const char *html, const MatchCase *cases, size_t count) {
  kx_node *doc = kx_html_parse(html, -1);
  ASSERT_NE(doc, nullptr);
  for (size_t i = 0; i < count; i++)
    EXPECT_EQ(matches_in(doc, cases[i].selector), cases[i].expected) << cases[i].selector;
  kx_node_free(doc);
}

// The row count comes from sizeof, so the table argument must be a true array. A pointer would
// compile and give a wrong count.
#define EXPECT_MATCHES(html, table) expect_matches(html, table, sizeof(table) / sizeof(table[0]))

// One selector parsed alone; owned by the returned list.
struct Parsed {
  // Declared before list because members are initialised in declaration order, and the
  // constructors pass this arena to the parser that fills list.
  kx_sel_arena *arena = kx_sel_arena_new();
  const kx_css_selector_group *list;
  explicit Parsed(const char *text)
      : list(parse_selector_group(arena, text, strlen(text), 0, NULL)) {}
  // Parsed with the engine-only names `names` allowed.
  Parsed(const char *text, const css_engine_names *names)
      : list(parse_selector_group(arena, text, strlen(text), 0, names)) {}
  // Freeing the arena releases the parsed records, so pointers taken from sel() or compound() must
  // not be used after the Parsed object is gone.
  ~Parsed() { kx_sel_arena_free(arena); }
  guint size() const { return list->len; }
  // There is no bounds check here or in compound(), so tests assert size() before they look at a
  // member.
  const kx_css_selector *sel(guint i = 0) const { return list->items[i]; }
  const kx_css_simple *compound(guint i, guint s = 0) const { return &sel(s)->compounds[i]; }
  // The combinator stored with compound i joins it to compound i - 1 on its left. In "a > b" the
  // child combinator therefore belongs to compound 1.
  int32_t comb(guint i, guint s = 0) const { return sel(s)->compounds[i].combinator; }
};

// The values differ in ways that the tables rely on: class x against X for case, en-GB against
// english for the dash match, and the empty data-x and class of s1 for empty values. p3 sits
// inside d2 within sec, which separates child from descendant matches.
const char *kBasicDoc =
    "<!DOCTYPE html><html><head></head><body>"
    "<div id=d1 class='box main'>"
    "<p id=p1 class='intro x'>one</p>"
    "<p id=p2 class=X title='hello world' lang=en-GB>two</p>"
    "<span id=s1 data-x='' class=''>three</span>"
    "<a id=a1 href='/doc.pdf'>pdf</a>"
    "<a id=a2 name=top>anchor</a>"
    "</div>"
    "<section id=sec><div id=d2><p id=p3 lang=english></p></div></section>"
    "</body></html>";

// Type names ignore case, so DIV finds both divs, while ids and classes do not: #P2 finds nothing,
// and .x and .X find different paragraphs.
TEST(SelectorMatch, TypeClassIdAndUniversal) {
  static const MatchCase cases[] = {
      {"p", "p1 p2 p3"},
      {"DIV", "d1 d2"},
      {"*", "html head body d1 p1 p2 s1 a1 a2 sec d2 p3"},
      {"#p2", "p2"},
      {"#P2", ""},
      {".x", "p1"},
      {".X", "p2"},
      {".intro.x", "p1"},
      {"p.x", "p1"},
      {"span.x", ""},
      {"#p1#p1", "p1"},
      {"#p1#p2", ""},  // one element has one id
      {"p, span", "p1 p2 s1 p3"},
      {"*.box", "d1"},
  };
  EXPECT_MATCHES(kBasicDoc, cases);
}

// Attribute names ignore case, and values do so only with the i flag. For ~= the value must equal
// one whole token, so one containing a space or an empty one finds nothing. For |= the value must
// be the whole attribute or be followed by a dash: en matches en-GB on p2 but not english on p3.
TEST(SelectorMatch, AttributeSelectorsAndFlags) {
  static const MatchCase cases[] = {
      {"[title]", "p2"},
      {"[TITLE]", "p2"},
      {"[data-x]", "s1"},
      {"[data-x='']", "s1"},
      {"[title='hello world']", "p2"},
      {"[title=\"HELLO WORLD\" i]", "p2"},
      {"[title='HELLO WORLD' s]", ""},
      {"[title='HELLO WORLD']", ""},
      {"[title~=world]", "p2"},
      {"[title~=wor]", ""},
      {"[title~='hello world']", ""},
      {"[class~='']", ""},
      {"[lang|=en]", "p2"},
      {"[lang|=EN i]", "p2"},
      {"[lang|=en-GB]", "p2"},
      {"[href$=PDF i]", "a1"},
      {"[href$=PDF]", ""},
      {"[href^='/doc']", "a1"},
      {"[href*=oc]", "a1"},
      {"[href*=OC i]", "a1"},
      // An empty prefix, suffix or substring represents nothing.
      {"[href^='']", ""},
      {"[href$='']", ""},
      {"[href*='']", ""},
      {"a[name=top]", "a2"},
      {"p[]", ""},  // a nameless bracket makes the selector invalid
      {"[ title = 'hello world' ]", "p2"},
  };
  EXPECT_MATCHES(kBasicDoc, cases);
}

// The last row uses three combinators. From a1, ~ reaches back to p2, > goes up to d1 and the
// descendant step goes on up to html. "section > p" fails because the parent of p3 is d2, although
// "section p" succeeds.
TEST(SelectorMatch, Combinators) {
  static const MatchCase cases[] = {
      {"div p", "p1 p2 p3"},
      {"div > p", "p1 p2 p3"},
      {"div>p", "p1 p2 p3"},
      {"#d1 > p", "p1 p2"},
      {"section > p", ""},
      {"section p", "p3"},
      {"body > * > p", "p1 p2"},
      {"p + span", "s1"},
      {"p+span", "s1"},
      {"#p1 + span", ""},
      {"#p1 ~ a", "a1 a2"},
      {"span ~ p", ""},
      {"div /* c */ p", "p1 p2 p3"},
      {"html div > p ~ a", "a1 a2"},
  };
  EXPECT_MATCHES(kBasicDoc, cases);
}

// The matcher must backtrack: the nearest candidate is not always the one
// that leads to a match.
TEST(SelectorMatch, BacktracksOverDescendantAndSiblingCombinators) {
  // The first block nests two .b elements under one .a, so for ".a > .b .c" the search from t
  // tries mid, whose parent is not .a, and must then go on to b1. In row the nearest .b before i5
  // is i4, which follows i3; the one that follows an .a is i2, further back.
  const char *html =
      "<div id=outer class=a>"
      "<section id=b1 class=b><div id=mid class=b><span id=t class=c></span></div></section>"
      "</div>"
      "<div id=row><i id=i1 class=a></i><i id=i2 class=b></i><i id=i3 class=x></i>"
      "<i id=i4 class=b></i><i id=i5 class=c></i></div>"
      "<div id=row2 class=k><i id=j1 class=a></i><i id=j2></i></div>"
      "<div id=row3><i id=k1 class=a></i><b id=k2><i id=k3 class=c></i></b></div>";
  static const MatchCase cases[] = {
      {".a > .b .c", "t"},            // only the farther .b has an .a parent
      {".a > .b > .b > .c", "t"},
      {".a > .b > .c", ""},
      {".a + .b ~ .c", "i5"},         // only the farther .b follows an .a
      {".a + .b + .c", ""},
      {".a ~ .b + .x ~ .c", "i5"},
      {".k > .a ~ i", "j2"},
      {".a ~ b .c", "k3"},
      {"#outer > section > div > span", "t"},
      {"#outer > div span", ""},
      {"section ~ * .c", ""},
  };
  EXPECT_MATCHES(html, cases);
}

// Reference matcher: tries every candidate for every combinator.
int exhaustive(const kx_css_selector *sel, int i, kx_node *node) {
  const kx_css_simple *cs = &sel->compounds[i];
  // Compound i has to match the node itself before its left neighbour is looked for. Callers start
  // at the last compound, which describes the element being tested, and work leftwards.
  if (!match_simple(NULL, cs, node))
    return 0;
  if (i == 0)
    return 1;
  int32_t comb = sel->compounds[i].combinator;
  if (comb == KX_COMB_CHILD || comb == KX_COMB_DESCENDANT) {
    // The walk up ends at the first parent that is not an element, so the document node above html
    // is never offered as a candidate.
    for (kx_node *p = node->parent; p && p->kind == KX_NODE_ELEMENT; p = p->parent) {
      if (exhaustive(sel, i - 1, p))
        return 1;
      // A child combinator allows the direct parent alone, so the search gives up after one failed
      // try. A descendant combinator goes on to the next ancestor.
      if (comb == KX_COMB_CHILD)
        return 0;
    }
    return 0;
  }
  for (kx_node *s = node->prev_sibling; s; s = s->prev_sibling) {
    // Text and comments are passed over before the test for the next-sibling combinator below, so
    // "+" looks at the nearest element sibling and not at the nearest node.
    if (s->kind != KX_NODE_ELEMENT)
      continue;
    if (exhaustive(sel, i - 1, s))
      return 1;
    if (comb == KX_COMB_NEXT)
      return 0;
  }
  return 0;
}

// Deterministic pseudo-random numbers (no dependence on the host).
struct Lcg {
  uint32_t state;
  uint32_t next(uint32_t bound) {
    // Unsigned arithmetic wraps modulo 2 to the power 32, which is well defined and serves as the
    // modulus of the generator.
    state = state * 1664525u + 1013904223u;
    // The low bits of a generator with a power-of-two modulus repeat after short periods, so eight
    // of them are dropped before the reduction. The result lies in 0 to bound - 1, and bound must
    // not be zero.
    return (state >> 8) % bound;
  }
};

// Appends the markup of up to three random children, each with its own subtree, to html. The x-
// names have no special rules in the HTML parser, such as implied end tags, so the tree comes out
// nested as it is written.
void random_tree(Lcg &rng, std::string &html, int depth) {
  static const char *const tags[] = {"a", "b", "c"};
  // Depths 0 to 4 draw 0 to 3 children and depth 5 draws none. This ends the recursion and keeps a
  // page below 3 + 9 + 27 + 81 + 243 = 363 generated elements.
  int children = depth >= 5 ? 0 : (int)rng.next(4);
  for (int i = 0; i < children; i++) {
    const char *tag = tags[rng.next(3)];
    html += std::string("<x-") + tag + " class=" + tags[rng.next(3)] + ">";
    random_tree(rng, html, depth + 1);
    html += std::string("</x-") + tag + ">";
  }
}

// The pruned backtracking matcher must agree with the exhaustive search on
// every element for selectors mixing all four combinators.
TEST(SelectorMatch, AgreesWithExhaustiveSearch) {
  // With three tags, three classes and "*", random selectors hit the small random trees often
  // enough to give both matches and near misses.
  static const char *const parts[] = {"x-a", "x-b", "x-c", ".a", ".b", ".c", "*"};
  static const char *const combs[] = {" ", " > ", " + ", " ~ "};
  // The fixed seed makes a failing run repeatable. Adding or removing a draw anywhere changes the
  // pages and selectors that come after it.
  Lcg rng = {12345};
  int checked = 0, matched = 0;
  for (int doc_no = 0; doc_no < 60; doc_no++) {
    std::string html = "<div id=root>";
    random_tree(rng, html, 0);
    html += "</div>";
    kx_node *doc = kx_html_parse(html.c_str(), -1);
    ASSERT_NE(doc, nullptr);
    for (int sel_no = 0; sel_no < 40; sel_no++) {
      std::string text = parts[rng.next(7)];
      // Between 2 and 5 compounds, so there is at least one combinator in every selector.
      int count = 2 + (int)rng.next(4);
      for (int i = 1; i < count; i++)
        text += std::string(combs[rng.next(4)]) + parts[rng.next(7)];
      Parsed p(text.c_str());
      // All generated texts are valid single selectors. Without this check a parser that dropped
      // one would leave sel() reading a member that does not exist.
      ASSERT_EQ(p.size(), 1u) << text;
      for (kx_node *n = doc; n; n = next_in_tree(n, doc)) {
        if (n->kind != KX_NODE_ELEMENT)
          continue;
        // The search begins at the last compound with the element itself. This relies on
        // compound_count being at least 1, since the index would otherwise be -1.
        int expected = exhaustive(p.sel(), (int)p.sel()->compound_count - 1, n);
        // Both sides are compared as numbers, so the matcher has to return exactly 0 or 1. The
        // message holds the selector and the whole page, which is enough to replay a mismatch by
        // hand.
        ASSERT_EQ(kx_css_selector_matches(NULL, p.sel(), n), expected) << text << " in " << html;
        checked++;
        // expected is 0 or 1, so the sum counts the matches and checked - matched below counts the
        // failures.
        matched += expected;
      }
    }
    kx_node_free(doc);
  }
  // The generated cases exercise both outcomes.
  EXPECT_GT(matched, 100);
  // Two matchers that both always answered 0, or both always 1, would agree on everything; these
  // two lower bounds rule that out.
  EXPECT_GT(checked - matched, 100);
}

// Inner selectors may be complex: in ":is(div p) + p" the :is() accepts p1 because it lies in a
// div, and p2 follows it. The argument of :has() is relative to the element, so "section:has(> p)"
// fails where "section:has(p)" succeeds, as p3 is a grandchild of sec.
TEST(SelectorMatch, IsWhereNotHas) {
  static const MatchCase cases[] = {
      {":is(p, span)", "p1 p2 s1 p3"},
      {":where(#p1, #s1)", "p1 s1"},
      {"p:not(.x)", "p2 p3"},
      {"p:not(.x, [lang|=en])", "p3"},
      {"p:not(!)", "p1 p2 p3"},        // an unusable :not() is as if absent
      {"p:is(!)", ""},                 // an unusable :is() never matches
      {"p:where()", ""},
      {"div:has(> p)", "d1 d2"},
      {"div:has(> span)", "d1"},
      {"div:has(p)", "d1 d2"},
      {"section:has(p)", "sec"},
      {"section:has(> p)", ""},
      {"p:has(+ span)", "p2"},
      {"p:has(~ a)", "p1 p2"},
      {"p:has(+ a)", ""},
      {"div:has(> a img)", ""},        // relative members of two compounds never qualify
      {"div:has(!)", ""},
      {"div:not(:has(span))", "d2"},
      {":is(div p) + p", "p2"},
      {":is(section div) p", "p3"},
      {":is(body > div) > :is(a, span)", "s1 a1 a2"},
      {":not(:is(html, head, body, div, section, p))", "s1 a1 a2"},
      {"div:has(:is(#a2))", "d1"},
      {"p:is(:not(.x)):is(:not(#p3))", "p2"},
  };
  EXPECT_MATCHES(kBasicDoc, cases);
}

// With "of S" only siblings that match S are numbered. The .x items are l1, l3 and l4 with
// positions 1, 2 and 3, so "2n+1 of .x" gives l1 and l4. The of-type forms count per tag name: m1,
// m3 and m5 are p numbers 1 to 3, and m2 and m4 are span numbers 1 and 2, so odd gives m1, m2 and
// m5.
TEST(SelectorMatch, StructuralPseudoClasses) {
  const char *html =
      "<ul id=list><li id=l1 class=x></li><li id=l2></li><li id=l3 class=x></li>"
      "<li id=l4 class=x></li><li id=l5></li></ul>"
      "<div id=m><p id=m1></p><span id=m2></span><p id=m3></p><span id=m4></span>"
      "<p id=m5></p></div>"
      "<div id=e1></div><div id=e2><!-- c --></div><div id=e3> </div>"
      "<div id=solo><b id=only></b></div>";
  static const MatchCase cases[] = {
      {"li:first-child", "l1"},
      {"li:last-child", "l5"},
      {"li:nth-child(2n+1)", "l1 l3 l5"},
      {"li:nth-child(odd)", "l1 l3 l5"},
      {"li:nth-child(ODD)", "l1 l3 l5"},
      {"li:nth-child(EVEN)", "l2 l4"},
      {"li:nth-child( 2n + 1 )", "l1 l3 l5"},
      {"li:nth-child(-n+3)", "l1 l2 l3"},
      {"li:nth-child(n+4)", "l4 l5"},
      {"li:nth-child(3)", "l3"},
      {"li:nth-child(0n+2)", "l2"},
      {"li:nth-child(2n-1)", "l1 l3 l5"},
      {"li:nth-child(-2n+4)", "l2 l4"},
      {"li:nth-child(0)", ""},
      {"li:nth-child(n)", "l1 l2 l3 l4 l5"},
      {"li:nth-last-child(1)", "l5"},
      {"li:nth-last-child(-n+2)", "l4 l5"},
      {"li:nth-child(2n+1 of .x)", "l1 l4"},
      {"li:nth-child(2 of .x, #l2)", "l2"},
      {"li:nth-last-child(1 of .x)", "l4"},
      {"li:nth-child(1 of :not(.x))", "l2"},
      {"p:nth-of-type(2)", "m3"},
      {"span:nth-last-of-type(1)", "m4"},
      {"#m > :nth-of-type(odd)", "m1 m2 m5"},
      {"#m > :first-of-type", "m1 m2"},
      {"#m > :last-of-type", "m4 m5"},
      {"#m > :only-of-type", ""},
      {"#m > :only-child", ""},
      {":only-child", "html only"},
      {":only-of-type:not(html, head, body)", "list only"},
      {"div:empty", "e1"},
      {":root", "html"},
      {":scope", "html"},
  };
  EXPECT_MATCHES(html, cases);
}

// Exercises the pseudo-classes whose answer depends on the environment record as well as on the
// tree. The steps share one record, so each one undoes its change before the next group is
// checked.
TEST(SelectorMatch, LinkFocusTargetScopeDefinedOpen) {
  style_env_scope page;
  const char *html =
      "<div id=wrap><a id=link href=x>l</a><a id=plain>p</a><area id=ar href=y>"
      "<a id=named name=frag>n</a><p id=frag>t</p>"
      "<form id=f><input id=field></form>"
      "<my-el id=custom></my-el><x-other id=other></x-other>"
      "<details id=det open></details><details id=shut></details>"
      "<dialog id=dlg open></dialog><div id=fake open></div>"
      "<div id=pop popover></div><div id=pop2 popover data-kx-popover-open></div></div>";
  kx_node *doc = kx_html_parse(html, -1);
  ASSERT_NE(doc, nullptr);
  // The open state of a popover is a mark on the node. pop2 carries an attribute with a similar
  // name but no mark, and the checks below expect it to count as closed.
  kx_node_find_by_id(doc, "pop")->marks |= KX_NODE_MARK_POPOVER_OPEN;
  // A link needs an href: the anchors plain and named have none and are left out, while the area
  // element with one is included.
  EXPECT_EQ(matches_in(doc, ":link", &page.env), "link ar");
  EXPECT_EQ(matches_in(doc, ":any-link", &page.env), "link ar");
  EXPECT_EQ(matches_in(doc, ":visited, :hover, :active", &page.env), "");
  EXPECT_EQ(matches_in(doc, ":focus", &page.env), "");
  EXPECT_EQ(matches_in(doc, ":target", &page.env), "");
  // The open attribute counts on details and dialog but not on the div called fake.
  EXPECT_EQ(matches_in(doc, ":open", &page.env), "det dlg");
  EXPECT_EQ(matches_in(doc, ":popover-open", &page.env), "pop");
  EXPECT_EQ(matches_in(doc, "[popover]:not(:popover-open)", &page.env), "pop2");

  kx_node *field = kx_node_find_by_id(doc, "field");
  page.env.focus = field;
  EXPECT_EQ(matches_in(doc, ":focus", &page.env), "field");
  EXPECT_EQ(matches_in(doc, ":focus-visible", &page.env), "field");
  // Focus inside an element includes the focused element itself and its ancestors up to html, here
  // through the form.
  EXPECT_EQ(matches_in(doc, ":focus-within", &page.env), "html body wrap f field");
  page.env.focus = nullptr;

  kx_style_env_set_target_fragment(&page.env, "frag");
  // The fragment is compared with ids and also with the name of an anchor, so both the anchor
  // named frag and the paragraph with that id match.
  EXPECT_EQ(matches_in(doc, ":target", &page.env), "named frag");
  // An empty fragment clears the target again.
  kx_style_env_set_target_fragment(&page.env, "");
  EXPECT_EQ(matches_in(doc, ":target", &page.env), "");

  // The [id] part leaves out html, head and body. custom and other are absent because their
  // hyphenated names have not been defined yet.
  EXPECT_EQ(matches_in(doc, "[id]:defined", &page.env), "wrap link plain ar named frag f field det shut dlg fake pop pop2");
  // Registered in mixed case on purpose: the definition must still apply to the my-el element in
  // the page.
  kx_style_env_define_element(&page.env, "My-El");
  // With my-el defined, x-other is the one undefined element left, so both selectors must list the
  // same elements. Comparing the two results avoids writing the long list again.
  EXPECT_EQ(matches_in(doc, ":defined", &page.env), matches_in(doc, ":not(x-other)", &page.env));
  kx_style_env_clear_defined_elements(&page.env);
  EXPECT_EQ(matches_in(doc, "my-el:defined", &page.env), "");

  kx_node *wrap = kx_node_find_by_id(doc, "wrap");
  // The call returns the scope that was set before, which is handed back below to restore it.
  kx_node *previous = kx_css_set_match_scope(&page.env, wrap);
  EXPECT_EQ(matches_in(doc, ":scope", &page.env), "wrap");
  EXPECT_EQ(matches_in(doc, ":scope > form > input", &page.env), "field");
  // The old scope is restored before the tree is freed, so the record does not go on referring to
  // a node of this page. Without a scope set, :scope means the root element again.
  kx_css_set_match_scope(&page.env, previous);
  EXPECT_EQ(matches_in(doc, ":scope", &page.env), "html");
  kx_node_free(doc);
}

// An error usually spoils the whole selector, with two exceptions. :is() and :where() drop just
// their bad members, so "p:is(#p3, a >)" still finds p3. A :not() left without a usable member
// excludes nothing, so "p:not(::before)" finds every p.
TEST(SelectorMatch, InvalidSelectorsMatchNothing) {
  static const MatchCase cases[] = {
      {":foo", ""},
      {"p:foo", ""},
      {"::foo", ""},
      {"p::before", ""},  // pseudo-elements never match elements
      {"p:before", ""},
      {"p:is()", ""},
      {"div:has()", ""},
      {"p:lang()", ""},
      {"p:dir(up)", ""},
      {"li:nth-child(2n of )", ""},
      {"p:nth-child", ""},
      {"p:unknown(x)", ""},
      {"p:", ""},
      {"", ""},
      {")", ""},
      {"p:not(::before)", "p1 p2 p3"},
      // the prefix before a fault is not matched alone
      {"div[", ""},
      {"[[", ""},
      {"p#", ""},
      {"p[lang", ""},
      {"p > ", ""},
      // :is() and :where() forgive their invalid members
      {"p:is(#p3, a >)", "p3"},
      {":where(##, #p1)", "p1"},
  };
  EXPECT_MATCHES(kBasicDoc, cases);
}

TEST(SelectorMatch, NullAndNonElementInputs) {
  Parsed p("p");
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(kx_css_selector_matches(NULL, NULL, NULL), 0);
  EXPECT_EQ(kx_css_selector_matches(NULL, p.sel(), NULL), 0);
  EXPECT_EQ(match_simple(NULL, NULL, NULL), 0);
  EXPECT_EQ(match_selector_in_tree(NULL, NULL, NULL, NULL, NULL), 0);
  // The text is "p", the same as the type selector, so a matcher that confused the content of a
  // text node with a tag name would be caught here.
  kx_node *text = kx_node_new_text(g_strdup("p"));
  EXPECT_EQ(kx_css_selector_matches(NULL, p.sel(), text), 0);
  EXPECT_EQ(match_simple(NULL, p.compound(0), text), 0);
  kx_node_free(text);
  // A detached element is its own root.
  kx_node *el = kx_node_new_element(g_strdup("p"));
  Parsed root(":root");
  EXPECT_EQ(kx_css_selector_matches(NULL, root.sel(), el), 1);
  EXPECT_EQ(kx_css_selector_matches(NULL, p.sel(), el), 1);
  kx_node_free(el);
}

// ---------------------------------------------------------------------------
// Parsed records
// ---------------------------------------------------------------------------

TEST(SelectorParse, ListMembers) {
  // The count is of members kept. An empty member between commas is skipped, while one with a
  // grammar error is dropped alone: "div, [" keeps div. A pseudo-element such as ::before is a
  // valid member even though it matches no element.
  struct Case {
    const char *text;
    guint count;
  } cases[] = {
      {"div, , p", 2}, {"div ) p", 0}, {"", 0}, {"  ", 0}, {"a, b, c", 3},
      {"a,b", 2},      {"!", 0},       {"a > b, ::before", 2},
      // a member that breaks the grammar is dropped whole, never cut short
      {"div[", 0},     {"[[", 0},      {"div, [", 1},   {"a >", 0},     {"a > > b", 0},
      {"a, #", 1},     {"p:", 0},      {"p.", 0},       {"a[x", 0},     {"a[x=]", 0},
      {"a[x y]", 0},   {"a[x='y' q]", 0}, {"a:is(b", 0}, {"a{b}", 0},   {"a|b, i", 1},
      {"a[x='y' i], b[x=y s]", 2},
  };
  for (const Case &c : cases) {
    Parsed p(c.text);
    EXPECT_EQ(p.size(), c.count) << c.text;
  }
  // A NULL text gives an empty list and not NULL. Asking it for a member gives NULL, and the list
  // still has to be freed.
  kx_css_selector_list *none = kx_css_parse_selector_list(NULL);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(kx_css_selector_list_count(none), 0u);
  EXPECT_EQ(kx_css_selector_list_at(none, 0), nullptr);
  kx_css_selector_list_free(none);
}

TEST(SelectorParse, CompoundsAndCombinators) {
  // The tag is stored in lower case while the id keeps its case, which is why DIV becomes "div"
  // and Id stays as written.
  Parsed p("DIV.a#Id > p ~ span + i em");
  ASSERT_EQ(p.size(), 1u);
  ASSERT_EQ(p.sel()->compound_count, 5u);
  EXPECT_STREQ(p.compound(0)->tag, "div");
  EXPECT_STREQ(p.compound(0)->id, "Id");
  ASSERT_EQ(p.compound(0)->class_count, 1u);
  EXPECT_STREQ(p.compound(0)->classes[0], "a");
  // The first compound has nothing on its left, so its combinator is KX_COMB_NONE. The others hold
  // the combinator written before them.
  const int32_t expected[] = {KX_COMB_NONE, KX_COMB_CHILD, KX_COMB_SUBSEQUENT, KX_COMB_NEXT,
                              KX_COMB_DESCENDANT};
  for (guint i = 0; i < 5; i++)
    EXPECT_EQ(p.comb(i), expected[i]) << i;

  Parsed rel(":has(> img)");
  EXPECT_EQ(p.compound(0)->has_groups, nullptr);
  EXPECT_EQ(p.compound(0)->has_count, 0u);
  ASSERT_EQ(rel.compound(0)->has_count, 1u);
  // A selector inside :has() is relative, so its first compound carries the leading combinator,
  // where an ordinary selector would have KX_COMB_NONE.
  const kx_css_selector_group *group = &rel.compound(0)->has_groups[0];
  ASSERT_EQ(group->len, 1u);
  const kx_css_selector *member = group->items[0];
  EXPECT_EQ(member->compounds[0].combinator, KX_COMB_CHILD);

  // The parser stops at "{" and leaves the cursor there.
  const char *text = "a b { color: red }";
  const char *cursor = text;
  kx_sel_arena *arena = kx_sel_arena_new();
  kx_css_selector *sel = parse_one_selector(arena, &cursor, text + strlen(text), 0, NULL);
  ASSERT_NE(sel, nullptr);
  EXPECT_EQ(*cursor, '{');
  // The space before "{" does not start a descendant step, so "a b " makes two compounds and not a
  // broken third one.
  EXPECT_EQ(sel->compound_count, 2u);
  // Offset 4 is the "{" itself. With no selector in front of it the parser must return NULL and
  // not an empty record.
  cursor = text + 4;
  EXPECT_EQ(parse_one_selector(arena, &cursor, text + strlen(text), 0, NULL), nullptr);
  kx_sel_arena_free(arena);
}

// The name is stored in lower case and the value with quotes and escapes resolved. In the last row
// the escape 41 is hexadecimal for A and the space after it only ends the escape, so the value is
// "Ab". The i flag sets ci to 1; s or no flag leaves it 0.
TEST(SelectorParse, AttributeRecords) {
  struct Case {
    const char *text;
    const char *name;
    int32_t op;
    const char *value;
    int32_t ci;
  } cases[] = {
      {"[Href]", "href", KX_ATTR_OP_EXISTS, NULL, 0},
      {"[a=b]", "a", KX_ATTR_OP_EQUALS, "b", 0},
      {"[a^='B' i]", "a", KX_ATTR_OP_PREFIX, "B", 1},
      {"[a$=\"x y\" I]", "a", KX_ATTR_OP_SUFFIX, "x y", 1},
      {"[a*=c s]", "a", KX_ATTR_OP_SUBSTRING, "c", 0},
      {"[a~=d]", "a", KX_ATTR_OP_INCLUDES, "d", 0},
      {"[a|=e]", "a", KX_ATTR_OP_DASHMATCH, "e", 0},
      {"[a='\\41 b']", "a", KX_ATTR_OP_EQUALS, "Ab", 0},
  };
  for (const Case &c : cases) {
    Parsed p(c.text);
    ASSERT_EQ(p.size(), 1u) << c.text;
    ASSERT_EQ(p.compound(0)->attr_count, 1u) << c.text;
    const kx_attr_pred &a = p.compound(0)->attrs[0];
    EXPECT_STREQ(a.name, c.name) << c.text;
    EXPECT_EQ(a.op, c.op) << c.text;
    // EXPECT_STREQ accepts NULL and treats two NULL pointers as equal, which covers the [Href] row
    // where there is no value.
    EXPECT_STREQ(a.value, c.value) << c.text;
    EXPECT_EQ(a.ci, c.ci) << c.text;
  }
}

// An unknown pseudo-class or pseudo-element does not remove the selector from the list. Its
// compound is kept and marked unsupported, which is why each row expects one member. Some names
// share a record: :focus-visible is stored as KX_PC_FOCUS, and both vendor placeholder names give
// KX_PSEUDO_PLACEHOLDER.
TEST(SelectorParse, PseudoClassesAndElements) {
  struct Case {
    const char *text;
    int32_t kind;  // first pseudo-class kind, or -1 for none
    int32_t pseudo_element;
    int32_t unsupported;
  } cases[] = {
      {":hover", KX_PC_HOVER, 0, 0},
      {":FIRST-CHILD", KX_PC_FIRST_CHILD, 0, 0},
      {":focus-visible", KX_PC_FOCUS, 0, 0},
      {":popover-open", KX_PC_POPOVER_OPEN, 0, 0},
      {":checked(x)", KX_PC_CHECKED, 0, 0},  // argument ignored
      {":lang(en)", KX_PC_LANG, 0, 0},
      {":dir(RTL)", KX_PC_DIR, 0, 0},
      {"::before", -1, KX_PSEUDO_BEFORE, 0},
      {":before", -1, KX_PSEUDO_BEFORE, 0},
      {":AFTER", -1, KX_PSEUDO_AFTER, 0},
      {"::first-letter", -1, KX_PSEUDO_FIRST_LETTER, 0},
      {":first-line", -1, KX_PSEUDO_FIRST_LINE, 0},
      {"::selection", -1, KX_PSEUDO_SELECTION, 0},
      {"::marker", -1, KX_PSEUDO_MARKER, 0},
      {"::backdrop", -1, KX_PSEUDO_BACKDROP, 0},
      {"::-webkit-input-placeholder", -1, KX_PSEUDO_PLACEHOLDER, 0},
      {"::-moz-placeholder", -1, KX_PSEUDO_PLACEHOLDER, 0},
      {"::foo", -1, 0, 1},
      {":selection", -1, 0, 1},
      {":nth-child", -1, 0, 1},
      {":is", -1, 0, 1},
      {":lang(  )", -1, 0, 1},
      {":dir(auto)", -1, 0, 1},
      // The engine's own names are unknown to page selectors.
      {":-kx-frame-loaded", -1, 0, 1},
      {":-kx-scope(1)", -1, 0, 1},
  };
  for (const Case &c : cases) {
    Parsed p(c.text);
    ASSERT_EQ(p.size(), 1u) << c.text;
    const kx_css_simple *cs = p.compound(0);
    EXPECT_EQ(p.sel()->pseudo_element, c.pseudo_element) << c.text;
    EXPECT_EQ(cs->unsupported, c.unsupported) << c.text;
    if (c.kind < 0) {
      // A pseudo-element is recorded on the selector and an unsupported name as a flag, so neither
      // may leave an entry in the array of pseudo-classes.
      EXPECT_EQ(cs->pseudos, nullptr) << c.text;
    } else {
      ASSERT_NE(cs->pseudos, nullptr) << c.text;
      EXPECT_EQ(cs->pseudos[0].kind, c.kind) << c.text;
    }
  }
  Parsed dir(":dir(RTL)");
  // The argument of :dir() is stored in lower case. The argument of :lang() below is trimmed but
  // keeps its case.
  EXPECT_STREQ(dir.compound(0)->pseudos[0].arg, "rtl");
  Parsed lang(":lang( de-CH )");
  EXPECT_STREQ(lang.compound(0)->pseudos[0].arg, "de-CH");
  // An engine sheet's parse knows the names it was given, and only those.
  const css_engine_names ua = {1, 0}, scoped = {0, 7};
  struct EngineCase {
    const css_engine_names *names;
    const char *text;
    int32_t kind;  // -1: the compound is unsupported
  } engine_cases[] = {
      {&ua, ":-kx-frame-loaded", KX_PC_FRAME_LOADED},
      {&ua, ":-KX-FRAME-LOADED", KX_PC_FRAME_LOADED},
      {&ua, ":-kx-scope(7)", -1},
      {&scoped, ":-kx-scope(7)", KX_PC_STYLE_SCOPE},
      {&scoped, ":-kx-scope(8)", -1},
      {&scoped, ":-kx-scope(0)", -1},
      {&scoped, ":-kx-scope(x)", -1},
      {&scoped, ":-kx-frame-loaded", -1},
  };
  for (const EngineCase &c : engine_cases) {
    Parsed p(c.text, c.names);
    ASSERT_EQ(p.size(), 1u) << c.text;
    const kx_css_simple *cs = p.compound(0);
    // The comparison gives 0 or 1, so unsupported must hold exactly one of these two values.
    EXPECT_EQ(cs->unsupported, c.kind < 0) << c.text;
    if (c.kind >= 0) {
      ASSERT_NE(cs->pseudos, nullptr) << c.text;
      EXPECT_EQ(cs->pseudos[0].kind, c.kind) << c.text;
    }
  }
}

// Results are limited to one million in either direction, so the long digit strings give 1000000
// or -1000000 and do not overflow. Text without a formula gives 0 and 0, which selects no
// position.
TEST(SelectorParse, AnPlusB) {
  struct Case {
    const char *text;
    int32_t a, b;
  } cases[] = {
      {"odd", 2, 1},       {"EVEN", 2, 0},     {"2n+1", 2, 1},    {"2N+1", 2, 1},
      {"-n+3", -1, 3},     {"+n", 1, 0},       {"n", 1, 0},       {"5", 0, 5},
      {"+5", 0, 5},        {"-2", 0, -2},      {" 2n - 1 ", 2, -1}, {"- n + 3", -1, 3},
      {"10n", 10, 0},      {"0n+0", 0, 0},     {"", 0, 0},
      {"99999999999n+99999999999", 1000000, 1000000},
      {"-99999999999", 0, -1000000},
  };
  for (const Case &c : cases) {
    // The value 77 appears in no row, so a parser that returned without writing its outputs would
    // fail, even for the empty text.
    int32_t a = 77, b = 77;
    parse_anb(c.text, strlen(c.text), &a, &b);
    EXPECT_EQ(a, c.a) << c.text;
    EXPECT_EQ(b, c.b) << c.text;
  }
}

// Finds the "of" that separates the formula from the selector list, as an offset in the text: in
// "2n+1 of .x" it is 5. The word must stand alone, so "1of" and "off" do not count, and it is
// ignored inside quotes, parentheses, brackets and comments.
TEST(SelectorParse, FindNthOf) {
  struct Case {
    const char *text;
    int position;  // -1: not found
  } cases[] = {
      {"2n+1 of .x", 5}, {"of .x", 0},        {"2n OF .x", 3},   {"2n+1 of", 5},
      {"2n+1of .x", -1}, {"2n+1 off", -1},    {"2n 'of' x", -1}, {"2n (of) x", -1},
      {"2n [of] x", -1}, {"2n /* of */ x", -1}, {"2n\tof\tx", 3}, {"", -1},
  };
  for (const Case &c : cases) {
    const char *end = c.text + strlen(c.text);
    const char *hit = css_find_nth_of(c.text, end);
    EXPECT_EQ(hit ? (int)(hit - c.text) : -1, c.position) << c.text;
  }
}

// :is(), :not() and :has() count as their most specific member, whichever one matches. Members are
// compared as whole triples: in ":is(.a.b, p p p)" (0,2,0) beats (0,0,3) and nothing is mixed in
// from the loser. An "of" list adds its best member to the pseudo-class itself, so (1,0,0) and
// (0,1,0) make (1,1,0). :where() adds nothing.
TEST(SelectorParse, Specificity) {
  struct Case {
    const char *text;
    int32_t a, b, c;
  } cases[] = {
      {"*", 0, 0, 0},
      {"div", 0, 0, 1},
      {"div p", 0, 0, 2},
      {".a", 0, 1, 0},
      {"#x", 1, 0, 0},
      {"#x.a div", 1, 1, 1},
      {"[href]", 0, 1, 0},
      {":hover", 0, 1, 0},
      {"div::before", 0, 0, 2},
      {"div:before", 0, 0, 2},
      {":is(#a, .b) p", 1, 0, 1},
      {":is(.a.b, #c)", 1, 0, 0},
      {":is(.a.b, p p p)", 0, 2, 0},
      {":where(#a, .b) p", 0, 0, 1},
      {":not(#a, .b)", 1, 0, 0},
      {":not(!)", 0, 0, 0},
      {":has(> .a)", 0, 1, 0},
      {":nth-child(2n)", 0, 1, 0},
      {":nth-child(2n+1 of .a, #b)", 1, 1, 0},
      {":nth-of-type(2)", 0, 1, 0},
      {":lang(en)", 0, 1, 0},
      {":is(div):is(.a)", 0, 1, 1},
      {"a:is(:where(#x))", 0, 0, 1},
  };
  for (const Case &c : cases) {
    Parsed p(c.text);
    ASSERT_EQ(p.size(), 1u) << c.text;
    EXPECT_EQ(p.sel()->spec_a, c.a) << c.text;
    EXPECT_EQ(p.sel()->spec_b, c.b) << c.text;
    EXPECT_EQ(p.sel()->spec_c, c.c) << c.text;
  }
}

// ---------------------------------------------------------------------------
// Hostile input
// ---------------------------------------------------------------------------

std::string repeat(const char *piece, int times) {
  std::string s;
  for (int i = 0; i < times; i++)
    s += piece;
  return s;
}

std::string nested(const char *open, const char *inner, const char *close, int levels) {
  // For example, two levels of ":is(" around "div" give ":is(:is(div))".
  return repeat(open, levels) + inner + repeat(close, levels);
}

TEST(SelectorHostile, NestingIsBounded) {
  kx_node *doc = kx_html_parse("<div id=d></div>", -1);
  // Up to the nesting limit the groups are kept; one level more leaves the
  // innermost group empty, which makes the whole chain unmatchable.
  std::string ok = nested(":is(", "div", ")", KX_CSS_MAX_SELECTOR_NESTING);
  // One level past the limit, the smallest depth that must fail. Together with the string above it
  // fixes the exact position of the limit.
  std::string deep = nested(":is(", "div", ")", KX_CSS_MAX_SELECTOR_NESTING + 1);
  std::string fifty = nested(":is(", "div", ")", 50);
  EXPECT_EQ(matches_in(doc, ok.c_str()), "d");
  EXPECT_EQ(matches_in(doc, deep.c_str()), "");
  EXPECT_EQ(matches_in(doc, fifty.c_str()), "");
  // Very deep and unclosed nestings of every argument form end without
  // exhausting the stack. Past the limit the innermost :not() is dropped
  // (matching everything), so 100000 nested :not() match everything too.
  struct Case {
    const char *open;
    const char *expected;
  } cases[] = {
      {":is(", ""}, {":where(", ""}, {":has(", ""}, {":nth-child(1 of ", ""},
      {":is(a ", ""}, {":not(", "html head body d"},
  };
  for (const Case &c : cases) {
    std::string closed = nested(c.open, "div", ")", 100000);
    std::string unclosed = repeat(c.open, 100000);
    EXPECT_EQ(matches_in(doc, closed.c_str()), c.expected) << c.open;
    // An argument never closed makes the selector invalid.
    EXPECT_EQ(matches_in(doc, unclosed.c_str()), "") << c.open;
  }
  // Two levels are below the limit, so the negations are really evaluated and cancel out: only d
  // is a div. This contrasts with the deep case above, where everything matches.
  std::string nots = nested(":not(", "div", ")", 2);
  EXPECT_EQ(matches_in(doc, nots.c_str()), "d");
  kx_node_free(doc);
}

TEST(SelectorHostile, LongSelectorsAreBounded) {
  kx_node *doc = kx_html_parse("<div id=d class=a><p id=p class=a></p></div>", -1);
  // The longest allowed chain still matches; a longer one is dropped whole
  // and the next list member is still read.
  std::string max_chain = repeat("* ", KX_CSS_MAX_SELECTOR_COMPOUNDS - 2) + "div p";
  // The first member has 100001 compounds and must be dropped, while the #d after the comma has to
  // survive as the sole member.
  std::string long_chain = repeat("* ", 100000) + "p, #d";
  Parsed max_list(max_chain.c_str());
  ASSERT_EQ(max_list.size(), 1u);
  // The limit less 2 universal compounds plus "div p" comes to exactly the limit, so this row
  // fails if the parser stops one compound early.
  EXPECT_EQ(max_list.sel()->compound_count, (guint)KX_CSS_MAX_SELECTOR_COMPOUNDS);
  Parsed long_list(long_chain.c_str());
  ASSERT_EQ(long_list.size(), 1u);
  EXPECT_STREQ(long_list.compound(0)->id, "d");
  // Long compounds and long lists are fine.
  std::string classes = "p" + repeat(".a", 100000);
  EXPECT_EQ(matches_in(doc, classes.c_str()), "p");
  std::string list = repeat("x, ", 20000) + "p";
  EXPECT_EQ(matches_in(doc, list.c_str()), "p");
  // Combinators without compounds between them make the selector invalid.
  std::string combinators = "div" + repeat(" > ", 10000) + "p";
  EXPECT_EQ(matches_in(doc, combinators.c_str()), "");
  kx_node_free(doc);
}

// Selectors that take a naive backtracking matcher exponential time must
// finish quickly: failures are pruned, and compounds with nested groups are
// evaluated once per element within one call.
TEST(SelectorHostile, MatchingStaysPolynomial) {
  // The leaf has 200 .a ancestors, so a chain of fifteen .a steps can be placed on them in an
  // enormous number of ways. A search that tried each of them would not finish.
  std::string html = repeat("<div class=a>", 200) + "<i id=leaf class=x></i>";
  kx_node *doc = kx_html_parse(html.c_str(), -1);
  ASSERT_NE(doc, nullptr);
  // Descendant chain whose leftmost compound is absent.
  std::string chain = ".z " + repeat(".a ", 15) + ".x";
  // Nothing has class z, so each placement of the .a steps fails at the very last test. That is
  // the worst case for a search that does not remember failures.
  EXPECT_EQ(matches_in(doc, chain.c_str()), "");
  std::string present = "div " + repeat(".a ", 15) + ".x";
  // The same chain with a leftmost compound that exists must still match, which shows that cutting
  // off failed branches does not lose real matches.
  EXPECT_EQ(matches_in(doc, present.c_str()), "leaf");
  // Mixed child and descendant combinators that almost match everywhere.
  std::string mixed = ".z > .a " + repeat(".a > .a ", 8) + ".x";
  EXPECT_EQ(matches_in(doc, mixed.c_str()), "");
  kx_node_free(doc);

  // Nested groups with descendant combinators at every level. Without the
  // per-call memo these take time of the order of depth^levels.
  html = repeat("<div class=a>", 60) + "<i id=leaf class=x></i>";
  doc = kx_html_parse(html.c_str(), -1);
  // Starts from a selector that cannot match and wraps it twelve times, so each level asks the one
  // inside it about all the ancestors of an element.
  std::string is_nest = ".z *";
  for (int i = 0; i < 12; i++)
    is_nest = ":is(" + is_nest + ") *";
  EXPECT_EQ(matches_in(doc, is_nest.c_str()), "");
  std::string not_nest = ".a *";
  for (int i = 0; i < 10; i++)
    not_nest = ":not(:not(" + not_nest + ")) *";
  // Each ":not(:not(X)) *" is "X *".
  EXPECT_EQ(matches_in(doc, not_nest.c_str()), matches_in(doc, (".a" + repeat(" *", 11)).c_str()));
  // Nested :has() over a deep tree.
  std::string has_nest = nested(":has(", ".z", ")", 12);
  EXPECT_EQ(matches_in(doc, has_nest.c_str()), "");
  std::string has_hit = nested(":has(", ".x", ")", 12);
  // The elements at least 12 levels above the leaf.
  EXPECT_EQ(matches_in(doc, has_hit.c_str()), "html body" + repeat(" div", 49));
  kx_node_free(doc);

  // nth "of S" nested at each sibling.
  std::string siblings = "<div id=row>" + repeat("<b class=a></b>", 60) + "</div>";
  doc = kx_html_parse(siblings.c_str(), -1);
  // The formula n accepts every position from 1, so each level matches the same elements as the
  // one inside it, but finding the position means testing the siblings against the inner selector
  // again.
  std::string nth = ".z ~ " + nested(":nth-child(n of ", ".a", ")", 6);
  EXPECT_EQ(matches_in(doc, nth.c_str()), "");
  std::string nth_hit = nested(":nth-child(n of ", ".a", ")", 6) + ":last-child";
  // The b elements have no id and are listed by tag. A single "b" therefore means that exactly one
  // of the sixty matched, the last child.
  EXPECT_EQ(matches_in(doc, nth_hit.c_str()), "b");
  kx_node_free(doc);
}

// Results remembered within one call never leak into the next one.
// Class tokens are read from the element's cached split of its class
// attribute; every way of changing the attribute must be seen by the next
// match.
TEST(SelectorMatch, ClassChangesAfterACachedReadAreSeen) {
  kx_node *doc = kx_html_parse("<div id=d class='a b'><p id=p class=x></p></div>", -1);
  kx_node *div = kx_node_find_by_id(doc, "d");
  // This first match reads the class tokens before any change, so a stale split would be there to
  // be found by the checks that follow.
  EXPECT_EQ(matches_in(doc, ".a p, .b"), "d p");
  EXPECT_EQ(matches_in(doc, ":is(.a, .z) .x"), "p");
  kx_element_set_attr(div, "class", "c");
  EXPECT_EQ(matches_in(doc, ".a p, .b"), "");
  EXPECT_EQ(matches_in(doc, ":is(.c) .x"), "p");
  EXPECT_EQ(matches_in(doc, ".c"), "d");
  // Written with another case of the attribute name, which must replace the same attribute. The
  // value has leading and trailing spaces and a tab between its tokens, so b must be recognised as
  // a token of its own.
  kx_element_set_attr(div, "CLASS", "  b\tz ");
  EXPECT_EQ(matches_in(doc, ".a p, .b"), "d");
  EXPECT_EQ(matches_in(doc, ".c"), "");
  kx_element_remove_attr(div, "Class");
  EXPECT_EQ(matches_in(doc, ".b, .z, .c"), "");
  // The attribute was removed above, so this adds it anew by a different call from the one used
  // before. The next match must see the new value and not the remembered absence.
  kx_element_append_attr_borrow(div, "class", "a");
  EXPECT_EQ(matches_in(doc, ".a p"), "p");
  kx_node_free(doc);
}

TEST(SelectorHostile, RememberedResultsDoNotOutliveACall) {
  kx_node *doc = kx_html_parse("<div id=d><p id=p></p></div>", -1);
  Parsed p(":is(:is(div) p)");
  kx_node *para = kx_node_find_by_id(doc, "p");
  kx_node *div = kx_node_find_by_id(doc, "d");
  EXPECT_EQ(kx_css_selector_matches(NULL, p.sel(), para), 1);
  // Renaming the parent makes the inner :is(div) false for it. A result remembered from the call
  // above would still give 1.
  kx_node_set_name_borrow(div, "section");
  EXPECT_EQ(kx_css_selector_matches(NULL, p.sel(), para), 0);
  // The reverse direction: the failure found by the second call must not be kept either.
  kx_node_set_name_borrow(div, "div");
  EXPECT_EQ(kx_css_selector_matches(NULL, p.sel(), para), 1);
  kx_node_free(doc);
}

}  // namespace
