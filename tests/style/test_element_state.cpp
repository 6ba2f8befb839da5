// Element-state predicates and the pseudo-classes built on them: :checked,
// :disabled/:enabled, :required/:optional, :valid/:invalid,
// :placeholder-shown, :read-only/:read-write, :lang() and :dir().
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "style/selector.h"

namespace {

// Checks the element-state predicates both directly and through selectors. Most tests parse a
// small HTML document, walk its elements in document order and compare the labels of those a
// selector matches with an expected string. A label is the id, or the tag name when there is none,
// so the markup gives an id to each element a test cares about. Tests that need a single answer
// look the node up by id and call the predicate itself, also with NULL. The tree must outlive
// those lookups, so it is freed last.
std::string label(const kx_node *n) {
  const char *id = kx_element_get_attr(n, "id");
  return id ? id : n->name;
}

// Preorder step: first child, else the next sibling of the nearest node that has one, climbing no
// higher than root. This needs n to lie inside root's subtree. Returns NULL once the walk climbs
// back to root.
kx_node *next_in_tree(kx_node *n, kx_node *root) {
  if (n->first_child)
    return n->first_child;
  while (n != root && !n->next_sibling)
    n = n->parent;
  return n == root ? NULL : n->next_sibling;
}

// Returns the labels of matching elements in document order, separated by single spaces, or an
// empty string when nothing matches.
std::string matches_in(kx_node *doc, const char *selector) {
  kx_css_selector_list *list = kx_css_parse_selector_list(selector);
  std::string out;
  for (kx_node *n = doc; n; n = next_in_tree(n, doc)) {
    if (n->kind != KX_NODE_ELEMENT)
      continue;
    for (uint32_t i = 0; i < kx_css_selector_list_count(list); i++) {
      if (kx_css_selector_matches(NULL, kx_css_selector_list_at(list, i), n)) {
        out += (out.empty() ? "" : " ") + label(n);
        // An element is listed once even if several selectors of the list match it.
        break;
      }
    }
  }
  kx_css_selector_list_free(list);
  return out;
}

// The expected string must follow document order, not the order of the selectors in a list.
struct MatchCase {
  const char *selector;
  const char *expected;
};

// Parses the markup once and runs the whole table against the same tree. It returns void because a
// fatal gtest assertion needs that, and such a failure leaves only this helper, not the calling
// test.
void expect_matches(const char *html, const MatchCase *cases, size_t count) {
  kx_node *doc = kx_html_parse(html, -1);
  ASSERT_NE(doc, nullptr);
  for (size_t i = 0; i < count; i++)
    EXPECT_EQ(matches_in(doc, cases[i].selector), cases[i].expected) << cases[i].selector;
  kx_node_free(doc);
}

// The table must be a real array in scope; for a pointer the sizeof division would give a wrong
// count.
#define EXPECT_MATCHES(html, table) expect_matches(html, table, sizeof(table) / sizeof(table[0]))

TEST(ElementState, CheckedDisabledRequired) {
  const char *html =
      "<form id=f>"
      "<input id=cb type=CHECKBOX checked><input id=cb0 type=checkbox>"
      "<input id=notype checked><input id=r1 type=radio name=g checked>"
      "<input id=txt type=text checked>"
      "<select id=sel><option id=o1>a</option><option id=o2 selected>b</option>"
      "<optgroup id=og disabled><option id=o3>c</option></optgroup></select>"
      "<input id=dis disabled>"
      "<fieldset id=fs disabled><legend id=lg><input id=inleg></legend>"
      "<legend id=lg2><input id=inleg2></legend><input id=infs></fieldset>"
      "<input id=req required><textarea id=ta required></textarea>"
      "<input id=hid type=hidden required><input id=rng type=range required>"
      "<button id=btn></button><div id=plain disabled required></div>"
      "</form>";
  // A disabled fieldset spares only the contents of its first legend, so inleg is enabled while
  // inleg2 and infs are not. A disabled optgroup passes its state to o3. The checked attribute
  // counts only on checkbox and radio inputs, which leaves out notype and txt. Hidden and range
  // inputs cannot be required, so hid and rng are neither :required nor :optional.
  static const MatchCase cases[] = {
      {":checked", "cb r1 o2"},
      {":disabled", "og o3 dis fs inleg2 infs"},
      {"input:enabled", "cb cb0 notype r1 txt inleg req hid rng"},
      {":enabled:not(input)", "sel o1 o2 ta btn"},
      {":required", "req ta"},
      {"input:optional", "cb cb0 notype r1 txt dis inleg inleg2 infs"},
      {":optional:not(input)", "sel"},
  };
  EXPECT_MATCHES(html, cases);
}

// Each control isolates one constraint. Length counts characters, not bytes: max3ok holds three
// two-byte letters and fits maxlength 3. An empty value passes minlength, and a maxlength that is
// negative or not a number is ignored.
TEST(ElementState, ValidAndInvalid) {
  const char *html =
      "<form id=f>"
      "<input id=plain value=x>"
      "<input id=dis disabled required>"
      "<input id=sub type=submit><input id=hid type=hidden><input id=img type=image>"
      "<input id=ro readonly required>"
      "<input id=req required><input id=reqv required value=x>"
      "<input id=em1 type=email value='a@b.c'><input id=em2 type=email value='a@b'>"
      "<input id=em3 type=EMAIL><input id=em4 type=email required>"
      "<input id=url1 type=url value='https://example.com/'><input id=url2 type=url value='nope'>"
      "<input id=pat1 pattern='[0-9]+' value=12a><input id=pat2 pattern='[0-9]+' value=123>"
      "<input id=pat3 pattern='(' value=x><input id=pat4 pattern='a)|(b' value=azz>"
      "<input id=pat5 type=number pattern='[a-z]+' value=15>"
      "<input id=max3 maxlength=3 value=abcd><input id=max3ok maxlength=3 value='\xc3\xa9\xc3\xa9\xc3\xa9'>"
      "<input id=min2 minlength=2 value=a><input id=min2e minlength=2 value=''>"
      "<input id=maxbad maxlength=abc value=abcd><input id=maxneg maxlength=-1 value=abcd>"
      "<input id=n1 type=number min=1 max=5 value=7><input id=n2 type=number min=1 max=5 value=3>"
      "<input id=n3 type=number value=abc><input id=n4 type=number step=0.5 value=1.5><input id=n5 type=number step=0.5 value=1.25>"
      "<input id=t1 type=time value=10:00:30><input id=t2 type=time step=30 value=10:00:30>"
      "<input id=d1 type=date value=2023-02-29><input id=d2 type=date value=2024-02-29>"
      "<input id=cb type=checkbox required><input id=cbc type=checkbox required checked>"
      "<input id=ra1 type=radio name=g required><input id=ra2 type=radio name=g>"
      "<input id=rb1 type=radio name=h required><input id=rb2 type=radio name=h checked>"
      "<textarea id=ta1 required></textarea><textarea id=ta2 required>x</textarea>"
      "<textarea id=ta3 maxlength=2>abc</textarea>"
      "<select id=s1 required><option value=''>none</option></select>"
      "<select id=s2 required><option value=''>none</option><option selected>b</option></select>"
      "<select id=s3 required multiple><option>a</option></select>"
      "<select id=s4 required></select>"
      "<div id=div></div>"
      "</form>";
  // With step 0.5, 1.5 is three whole steps but 1.25 is two and a half, so n4 passes and n5 fails.
  // A time input without a step accepts whole minutes only, which rejects 10:00:30 in t1, while
  // step=30 admits it in t2. The date 2023-02-29 fails because 2023 is not a leap year. For rb1
  // the checked radio rb2 of the same group meets the requirement.
  static const MatchCase cases[] = {
      {"[id]:valid",
       "plain reqv em1 em3 url1 pat2 pat3 pat4 pat5 max3ok min2e maxbad maxneg n2 n4 t2 d2 "
       "cbc ra2 rb1 rb2 ta2 s2"},
      {":invalid",
       "req em2 em4 url2 pat1 max3 min2 n1 n3 n5 t1 d1 cb ra1 ta1 ta3 s1 s3 s4"},
      {"#reqv:valid", "reqv"},
  };
  EXPECT_MATCHES(html, cases);
}

// A custom validity message is form state kept beside the tree; an
// attribute of the name older builds used changes nothing.
TEST(ElementState, CustomValidityMessage) {
  kx_node *doc = kx_html_parse(
      "<input id=cv value=ok><input id=cv0><input id=attr data-kx-custom-validity=bad>", -1);
  // The value itself is fine, so the message alone makes cv invalid.
  kx_form_control_set_custom_validity(kx_node_find_by_id(doc, "cv"), "bad");
  kx_form_control_set_custom_validity(kx_node_find_by_id(doc, "cv0"), "bad");
  // Setting an empty message clears the earlier one, and cv0 is valid again.
  kx_form_control_set_custom_validity(kx_node_find_by_id(doc, "cv0"), "");
  EXPECT_EQ(matches_in(doc, ":invalid"), "cv");
  EXPECT_EQ(matches_in(doc, ":valid"), "cv0 attr");
  kx_node_free(doc);
}

// Controls barred from validation match neither pseudo-class: disabled, readonly, submit, inside a
// disabled fieldset, or not a form control at all.
TEST(ElementState, NeitherValidNorInvalid) {
  kx_node *doc = kx_html_parse(
      "<input id=dis disabled value=x><input id=sub type=submit><input id=ro readonly>"
      "<fieldset disabled><input id=infs></fieldset><div id=div></div><input id=ok>",
      -1);
  const char *ids[] = {"dis", "sub", "ro", "infs", "div"};
  for (const char *id : ids) {
    kx_node *el = kx_node_find_by_id(doc, id);
    ASSERT_NE(el, nullptr) << id;
    EXPECT_EQ(kx_css_node_will_validate(el), 0) << id;
    // A zero here also covers elements that are not validated, so it does not by itself mean
    // :invalid; kx_css_node_will_validate has to be asked as well.
    EXPECT_EQ(kx_css_control_is_valid(el), 0) << id;
  }
  EXPECT_EQ(kx_css_node_will_validate(kx_node_find_by_id(doc, "ok")), 1);
  EXPECT_EQ(kx_css_node_will_validate(NULL), 0);
  EXPECT_EQ(kx_css_control_is_valid(NULL), 0);
  EXPECT_EQ(matches_in(doc, ":valid, :invalid"), "ok");
  kx_node_free(doc);
}

TEST(ElementState, PlaceholderShownAndReadWrite) {
  const char *html =
      "<input id=i1 placeholder=p><input id=i2 placeholder=p value=v>"
      "<input id=i3 placeholder='' value=''><input id=i4 type=NUMBER placeholder=p>"
      "<input id=i5 type=date placeholder=p><input id=i6 type='' placeholder=p>"
      "<input id=i7><textarea id=t1 placeholder=p>\n\n</textarea>"
      "<textarea id=t2 placeholder=p>x</textarea><div id=d0 placeholder=p></div>"
      "<input id=ro readonly><input id=dis disabled><input id=cbx type=checkbox>"
      "<textarea id=tro readonly></textarea><input id=dt type=date>"
      "<div id=ce contenteditable></div><div id=cet contenteditable=TRUE><span id=inner></span></div>"
      "<div id=cef contenteditable=false></div><p id=cep contenteditable=plaintext-only></p>";
  // An empty placeholder attribute still counts, as i3 shows, and an empty type acts as a text
  // field, as in i6. A date input never shows a placeholder but is still editable, so i5 appears
  // only in the second list. The contenteditable keyword is compared without regard to case, and
  // "false" does not make cef editable.
  static const MatchCase cases[] = {
      {":placeholder-shown", "i1 i3 i4 i6 t1"},
      {":read-write", "i1 i2 i3 i4 i5 i6 i7 t1 t2 dt ce cet cep"},
      {"[id]:read-only", "d0 ro dis cbx tro inner cef"},
  };
  EXPECT_MATCHES(html, cases);
}

// The language comes from the element or an ancestor, so deep inherits en-US from us. A range
// matches whole subtags without regard to case: "en" covers en-US but not eng, and "*-CH" finds
// the middle subtag of de-CH-1996 while "*-C" does not.
TEST(ElementState, LangRanges) {
  kx_node *doc = kx_html_parse(
      "<div id=us lang=en-US><p id=in><b id=deep></b></p><p id=fr lang=fr></p>"
      "<p id=empty lang=''></p></div>"
      "<div id=eng lang=eng></div><div id=ch lang=de-CH-1996></div>"
      "<div id=x xml:lang=it></div><div id=none></div>",
      -1);
  // The ranges are a comma-separated list in which one match is enough. Items may be quoted, and
  // empty ones are skipped, so ",,en" works while an entirely empty list matches nothing. Even "*"
  // needs some language to be set, which none lacks.
  struct Case {
    const char *id;
    const char *ranges;
    int expected;
  } cases[] = {
      {"in", "en", 1},        {"deep", "EN", 1},      {"deep", "en-us", 1},
      {"deep", "en-GB", 0},   {"eng", "en", 0},       {"eng", "eng", 1},
      {"fr", "en", 0},        {"fr", "de, fr", 1},    {"fr", "\"fr\"", 1},
      {"fr", "'de' , 'fr'", 1}, {"ch", "*-CH", 1},    {"ch", "*-ch", 1},
      {"ch", "*-1996", 1},    {"ch", "*-C", 0},       {"ch", "de", 1},
      {"ch", "*", 1},         {"none", "*", 0},       {"none", "\"*\"", 0},
      {"empty", "en", 1},     {"x", "it", 1},         {"us", "", 0},
      {"us", ",,en", 1},
  };
  for (const Case &c : cases) {
    kx_node *el = kx_node_find_by_id(doc, c.id);
    ASSERT_NE(el, nullptr) << c.id;
    EXPECT_EQ(kx_css_lang_matches(el, c.ranges), c.expected) << c.id << " " << c.ranges;
  }
  // A missing range list matches nothing, just like an empty one.
  EXPECT_EQ(kx_css_lang_matches(kx_node_find_by_id(doc, "in"), NULL), 0);
  EXPECT_EQ(matches_in(doc, ":lang(en)"), "us in deep empty");
  EXPECT_EQ(matches_in(doc, ":lang(\"*-CH\", fr)"), "fr ch");
  kx_node_free(doc);
}

// The nearest usable dir value wins, compared without regard to case. The unknown value "up" is
// passed over, so bogus takes rtl from its ancestor r, and plain, with nothing to inherit, falls
// back to ltr.
TEST(ElementState, Direction) {
  kx_node *doc = kx_html_parse(
      "<div id=r dir=RTL><p id=rc><b id=rl dir=ltr><i id=rli></i></b></p>"
      "<p id=auto dir=auto></p><p id=bogus dir=up></p></div><div id=plain></div>",
      -1);
  struct Case {
    const char *id;
    const char *dir;
  } cases[] = {
      {"r", "rtl"}, {"rc", "rtl"}, {"rl", "ltr"}, {"rli", "ltr"},
      {"auto", "rtl"}, {"bogus", "rtl"}, {"plain", "ltr"},
  };
  for (const Case &c : cases)
    EXPECT_STREQ(kx_css_node_dir(kx_node_find_by_id(doc, c.id)), c.dir) << c.id;
  EXPECT_STREQ(kx_css_node_dir(NULL), "ltr");
  EXPECT_EQ(matches_in(doc, ":dir(rtl)"), "r rc auto bogus");
  // The [id] part keeps out elements without an id, which would otherwise be listed by tag name.
  EXPECT_EQ(matches_in(doc, "[id]:dir(LTR)"), "rl rli plain");
  kx_node_free(doc);
}

// The pattern has to cover the whole value: "a|ab" accepts "ab" but not "abc", and a trailing
// newline is not overlooked. A NULL value is treated as empty, so "a*" accepts it and "a+" does
// not. A NULL or empty pattern, or one like "(" that cannot be compiled, accepts the value.
TEST(ElementState, Pattern) {
  struct Case {
    const char *value;
    const char *pattern;
    int expected;
  } cases[] = {
      {"123", "[0-9]+", 1},   {"12a", "[0-9]+", 0},   {"x", "(", 1},
      {"anything", NULL, 1},  {"anything", "", 1},    {NULL, "a*", 1},
      {NULL, "a+", 0},        {"ab", "a|ab", 1},      {"abc", "a|ab", 0},
      {"12\n", "[0-9]+", 0},  {"azz", "a)|(b", 1},    {"b", "a)|(b", 1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(kx_css_value_matches_pattern(c.value, c.pattern), c.expected)
        << (c.value ? c.value : "(null)") << " " << (c.pattern ? c.pattern : "(null)");
}

// An option counts as checked through its selected attribute, while a div with both attributes
// does not, because the element type decides which attribute is looked at.
TEST(ElementState, CheckedPredicateOnNodes) {
  kx_node *doc = kx_html_parse(
      "<input id=a type=radio checked><input id=b type=RADIO><option id=c selected>"
      "<div id=d checked selected></div>",
      -1);
  EXPECT_EQ(kx_el_is_checked(kx_node_find_by_id(doc, "a")), 1);
  EXPECT_EQ(kx_el_is_checked(kx_node_find_by_id(doc, "b")), 0);
  EXPECT_EQ(kx_el_is_checked(kx_node_find_by_id(doc, "c")), 1);
  EXPECT_EQ(kx_el_is_checked(kx_node_find_by_id(doc, "d")), 0);
  // The predicates accept NULL and answer 0.
  EXPECT_EQ(kx_el_is_checked(NULL), 0);
  EXPECT_EQ(kx_el_placeholder_shown(NULL), 0);
  EXPECT_EQ(kx_el_is_read_write(NULL), 0);
  EXPECT_EQ(kx_css_lang_matches(NULL, "en"), 0);
  kx_node_free(doc);
}

}  // namespace
