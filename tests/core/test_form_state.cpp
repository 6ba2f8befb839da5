// Form state: option texts and selects, current state, defaults and reset,
// disabled and inert rules with the per-document active modal dialog, and
// editable values.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "core/kx_core.h"

namespace {

// Owns one parsed tree for the length of a scope: the constructor parses the NUL-terminated markup
// and the destructor frees the whole tree. Nodes handed out by id() are borrowed and die with it.
// A node a test takes out with kx_node_remove no longer belongs to that tree, so the test must
// free it itself.
struct Doc {
  kx_node *root;
  explicit Doc(const char *html) : root(kx_html_parse(html, -1)) {}
  ~Doc() { kx_node_free(root); }
  // A miss is recorded as a failure but the test goes on with NULL, since an ASSERT cannot be used
  // in a function that returns a value.
  kx_node *id(const char *id) {
    kx_node *n = kx_node_find_by_id(root, id);
    EXPECT_NE(n, nullptr) << "no element with id " << id;
    return n;
  }
};

// Copies the string and frees the original, so it may only be given heap strings from the *_dup
// calls. NULL turns into "(null)", which keeps a NULL result from passing where a test expects "".
std::string take(char *s) {
  std::string r = s ? s : "(null)";
  g_free(s);
  return r;
}

// Presence is what counts, not the value: a bare `checked` has an empty value and still gives 1.
int has(kx_node *el, const char *attr) { return kx_element_get_attr(el, attr) != NULL; }

// Gives a missing node a printable id, so a string comparison fails with a readable message
// instead of following a NULL node.
const char *attr_id(kx_node *el) { return el ? kx_element_get_attr(el, "id") : "(none)"; }

// ---------------------------------------------------------------------------
// Options and selects

TEST(FormOptions, TextLabelAndValue) {
  // Option a covers trimming, runs of white space and a script inside: "  Red\n   Apple", the
  // dropped script and a last space come out as "Red Apple". Option e covers white space on both
  // sides of a child element, where each run still yields one space, with two-byte UTF-8 left
  // whole.
  Doc d(
      "<select>"
      "<option id=a>  Red\n   Apple<script>x()</script> </option>"
      "<option id=b label=''>Pear</option>"
      "<option id=c value='' label=L>\t</option>"
      "<option id=e>caf\xc3\xa9 <b>au</b>\tlait</option>"
      "</select>");
  // Label and value each fall back to the text only when their attribute is absent. Option b has
  // label='' and so keeps an empty label, while its value, with no attribute, is still "Pear".
  // Option c has no text but keeps the label "L".
  struct {
    const char *id, *text, *label, *value;
  } cases[] = {
      {"a", "Red Apple", "Red Apple", "Red Apple"},
      {"b", "Pear", "", "Pear"},
      {"c", "", "L", ""},
      {"e", "caf\xc3\xa9 au lait", "caf\xc3\xa9 au lait", "caf\xc3\xa9 au lait"},
  };
  for (auto &c : cases) {
    kx_node *o = d.id(c.id);
    EXPECT_EQ(take(kx_option_text_dup(o)), c.text) << c.id;
    EXPECT_EQ(take(kx_option_label_dup(o)), c.label) << c.id;
    EXPECT_EQ(take(kx_option_value_dup(o)), c.value) << c.id;
  }
  // With no option the calls still return an empty string rather than NULL; take() would show NULL
  // as "(null)".
  EXPECT_EQ(take(kx_option_text_dup(NULL)), "");
  EXPECT_EQ(take(kx_option_label_dup(NULL)), "");
  EXPECT_EQ(take(kx_option_value_dup(NULL)), "");
}

// Built by hand so that the upper-case name survives, as the HTML parser would lower it. The
// skipped children leave nothing behind, not even a space, so "a" and "b" meet as "ab". Freeing
// the option frees the whole subtree appended to it.
TEST(FormOptions, ScriptInAnyCaseAndTemplateAreSkipped) {
  kx_node *o = kx_node_new_element(g_strdup("option"));
  kx_node *script = kx_node_new_element(g_strdup("SCRIPT"));
  kx_node_append_child(script, kx_node_new_text(g_strdup("hidden")));
  kx_node *tmpl = kx_node_new_element(g_strdup("template"));
  kx_node_append_child(tmpl, kx_node_new_text(g_strdup("inert")));
  kx_node_append_child(o, kx_node_new_text(g_strdup("a")));
  kx_node_append_child(o, script);
  kx_node_append_child(o, tmpl);
  kx_node_append_child(o, kx_node_new_text(g_strdup("b")));
  EXPECT_EQ(take(kx_option_text_dup(o)), "ab");
  kx_node_free(o);
}

// The two lookups differ only when nothing is selected: the first then returns NULL, while the
// chosen option falls back to the first option in tree order. Options inside an optgroup take part
// in that order, so with g in a group before d the fallback is g. When two options carry
// `selected`, both lookups give the earlier one.
TEST(FormOptions, SelectedAndChosenOptions) {
  struct {
    const char *html;
    const char *first_selected;  // id or NULL
    const char *chosen;
  } cases[] = {
      {"<select id=s><optgroup><option id=g selected></optgroup><option id=d selected></select>",
       "g", "g"},
      {"<select id=s><option id=a><option id=b></select>", NULL, "a"},
      {"<select id=s><optgroup><option id=g></optgroup><option id=d></select>", NULL, "g"},
      {"<select id=s><option id=a><option id=b selected></select>", "b", "b"},
      {"<select id=s></select>", NULL, NULL},
  };
  for (auto &c : cases) {
    Doc d(c.html);
    kx_node *s = d.id("s");
    kx_node *fs = kx_select_first_selected_option(s);
    kx_node *ch = kx_select_chosen_option(s);
    if (c.first_selected)
      EXPECT_STREQ(attr_id(fs), c.first_selected) << c.html;
    else
      EXPECT_EQ(fs, nullptr) << c.html;
    if (c.chosen)
      EXPECT_STREQ(attr_id(ch), c.chosen) << c.html;
    else
      EXPECT_EQ(ch, nullptr) << c.html;
  }
  // An option two optgroups deep is never seen (built by hand: the parser
  // does not nest optgroups).
  kx_node *s = kx_node_new_element(g_strdup("select"));
  kx_node *g1 = kx_node_new_element(g_strdup("optgroup"));
  kx_node *g2 = kx_node_new_element(g_strdup("optgroup"));
  kx_node *deep = kx_node_new_element(g_strdup("option"));
  kx_element_set_attr(deep, "selected", "");
  kx_node_append_child(s, g1);
  kx_node_append_child(g1, g2);
  kx_node_append_child(g2, deep);
  // Both results are NULL although the deep option carries `selected`: the fallback to the first
  // option does not reach below one optgroup either.
  EXPECT_EQ(kx_select_first_selected_option(s), nullptr);
  EXPECT_EQ(kx_select_chosen_option(s), nullptr);
  kx_node_free(s);
  EXPECT_EQ(kx_select_chosen_option(NULL), nullptr);
}

// ---------------------------------------------------------------------------
// Current state, defaults and reset

std::string value_of(kx_node *el) { return take(kx_form_control_value_dup(el)); }

// A checkbox has a current checkedness and a default, which is the `checked` attribute. While the
// control is clean the two move together; once the user's setter has run, the attribute changes
// only the default. Reset copies the default back and makes the control clean again.
TEST(FormState, CheckednessFollowsTheAttributeUntilSet) {
  // Each step: what is done, then the checkedness and the default after it.
  enum op { SET_ATTR, REMOVE_ATTR, USER_ON, USER_OFF, RESET };
  // `count` says how many entries of `ops` are real. Unused entries are zero, which is also
  // SET_ATTR, so the array cannot mark its own end.
  struct {
    const char *name;
    const char *markup;
    op ops[4];
    int count;
    int checked, default_checked;
  } cases[] = {
      {"markup", "<input type=checkbox id=c checked>", {}, 0, 1, 1},
      {"attribute added while clean", "<input type=checkbox id=c>", {SET_ATTR}, 1, 1, 1},
      {"attribute removed while clean", "<input type=checkbox id=c checked>", {REMOVE_ATTR}, 1,
       0, 0},
      {"attribute after a user click changes only the default",
       "<input type=checkbox id=c checked>", {USER_OFF, SET_ATTR}, 2, 0, 1},
      // The fault this model mends: a default set after the user's click
      // is what reset restores.
      {"reset after setting the attribute following a click", "<input type=checkbox id=c>",
       {USER_ON, REMOVE_ATTR, SET_ATTR, RESET}, 4, 1, 1},
      {"reset after removing it following a click", "<input type=checkbox id=c checked>",
       {USER_ON, REMOVE_ATTR, RESET}, 3, 0, 0},
      {"clean again after reset", "<input type=checkbox id=c>", {USER_ON, RESET, SET_ATTR}, 3, 1,
       1},
      {"radio", "<input type=radio id=c>", {USER_ON, REMOVE_ATTR}, 2, 1, 0},
  };
  for (auto &c : cases) {
    // The form around the control gives RESET an owner to work on; reset touches only the controls
    // a form owns.
    std::string html = std::string("<form id=f>") + c.markup + "</form>";
    Doc d(html.c_str());
    kx_node *el = d.id("c");
    // Take "reset after removing it following a click": USER_ON leaves checked 1 and default 1,
    // REMOVE_ATTR drops the default to 0 while checked stays 1, and RESET brings checked down to
    // 0. In "clean again after reset", RESET gives 0, and SET_ATTR then raises both to 1 because
    // the control follows its attribute again.
    for (int i = 0; i < c.count; i++) {
      switch (c.ops[i]) {
        case SET_ATTR: kx_form_control_set_default_checked(el, 1); break;
        case REMOVE_ATTR: kx_form_control_set_default_checked(el, 0); break;
        case USER_ON: kx_form_control_set_checked(el, 1); break;
        case USER_OFF: kx_form_control_set_checked(el, 0); break;
        case RESET: kx_form_reset_owned_controls(d.id("f"), NULL, NULL); break;
      }
    }
    EXPECT_EQ(kx_form_control_checked(el), c.checked) << c.name;
    EXPECT_EQ(kx_form_control_default_checked(el), c.default_checked) << c.name;
    // The default is not stored apart: setting it must add or remove the attribute itself.
    EXPECT_EQ(has(el, "checked"), c.default_checked) << c.name;
  }
  Doc d("<p id=p checked></p><input id=t checked>");
  EXPECT_EQ(kx_form_control_checked(d.id("p")), 0);  // not a checkbox or radio
  EXPECT_EQ(kx_form_control_checked(d.id("t")), 0);
  EXPECT_EQ(kx_form_control_checked(NULL), 0);
}

// Follows three kinds of control through one reset: text inputs, whose default is the value
// attribute, a hidden input, whose value is that attribute, and a textarea, whose default is its
// text content.
TEST(FormState, ValuesAreKeptApartFromTheirDefaults) {
  Doc d(
      "<form id=f><input id=t value=orig><input id=nv><input type=number id=n value=5>"
      "<input type=hidden id=h value=keep><textarea id=ta>Hello <b>not markup</b></textarea>"
      "</form>");
  kx_node *t = d.id("t");
  // Clean: the value follows the attribute.
  kx_element_set_attr(t, "value", "second");
  EXPECT_EQ(value_of(t), "second");
  EXPECT_EQ(kx_form_control_value_dirty(t), 0);
  // Dirty: the attribute is only the default.
  kx_node_set_editable_value(t, "typed");
  kx_form_control_set_default_value(t, "third");
  EXPECT_EQ(value_of(t), "typed");
  EXPECT_EQ(take(kx_form_control_default_value_dup(t)), "third");
  EXPECT_EQ(kx_form_control_value_dirty(t), 1);
  // One input has no value attribute and one has 5, so the reset below must bring back "" for the
  // first and "5" for the second, not the values set here.
  kx_form_control_set_value(d.id("nv"), "new");
  kx_form_control_set_value(d.id("n"), "7");
  // A hidden input's value is its attribute.
  kx_form_control_set_value(d.id("h"), "changed");
  EXPECT_STREQ(kx_element_get_attr(d.id("h"), "value"), "changed");
  kx_node *ta = d.id("ta");
  kx_node_set_editable_value(ta, "edited");
  EXPECT_STREQ(kx_node_editable_value(ta), "edited");
  EXPECT_EQ(value_of(ta), "edited");
  // Editing leaves the textarea's child text alone, so the default is still the parsed content.
  // The tags in it are plain characters, because textarea content is not parsed as elements.
  EXPECT_EQ(take(kx_form_control_default_value_dup(ta)), "Hello <b>not markup</b>");
  kx_form_reset_owned_controls(d.id("f"), NULL, NULL);
  EXPECT_EQ(value_of(t), "third");
  EXPECT_EQ(value_of(d.id("nv")), "");
  EXPECT_EQ(value_of(d.id("n")), "5");
  // Setting the hidden input overwrote its attribute, so there is no older default for the reset
  // to return to.
  EXPECT_EQ(value_of(d.id("h")), "changed");
  EXPECT_EQ(value_of(ta), "Hello <b>not markup</b>");
  // A textarea's default is its text.
  kx_form_control_set_default_value(ta, "new default");
  // The reset left the textarea clean, so a new default shows at once as its value. The checks
  // that follow prove that the old content was replaced by a single text node.
  EXPECT_EQ(value_of(ta), "new default");
  ASSERT_NE(ta->first_child, nullptr);
  EXPECT_EQ(ta->first_child, ta->last_child);
  EXPECT_EQ(value_of(NULL), "");
}

// Selectedness is kept for each option apart from its `selected` attribute. In a single-choice
// select, choosing one option clears the others' current state but not their attributes, which is
// why b ends as selected 0, default 1. In a multiple select, m1 and m2 stay selected together.
TEST(FormState, SelectednessAndSingleChoice) {
  Doc d(
      "<form id=f><select id=s><option id=a><option id=b selected>"
      "<optgroup><option id=g><option id=h></optgroup></select>"
      "<select id=m multiple><option id=m1 selected><option id=m2></select></form>");
  EXPECT_EQ(kx_select_chosen_option(d.id("s")), d.id("b"));
  kx_option_set_selected(d.id("h"), 1);  // one choice: b is dropped
  struct {
    const char *id;
    int selected, default_selected;
  } after[] = {{"a", 0, 0}, {"b", 0, 1}, {"g", 0, 0}, {"h", 1, 0}, {"m1", 1, 1}, {"m2", 1, 0}};
  kx_option_set_selected(d.id("m2"), 1);  // many choices: m1 stays
  for (auto &e : after) {
    EXPECT_EQ(kx_option_selected(d.id(e.id)), e.selected) << e.id;
    EXPECT_EQ(kx_option_default_selected(d.id(e.id)), e.default_selected) << e.id;
  }
  EXPECT_EQ(kx_select_chosen_option(d.id("s")), d.id("h"));
  // The chosen option h has neither a value attribute nor text, so the select's value is empty
  // although something is chosen.
  EXPECT_EQ(value_of(d.id("s")), "");
  // The attribute of a changed option is only its default.
  kx_option_set_default_selected(d.id("h"), 0);
  EXPECT_EQ(kx_option_selected(d.id("h")), 1);
  // An option never changed follows its attribute.
  kx_option_set_default_selected(d.id("a"), 1);
  // Choosing h earlier did not count as a change to a, so a still follows its attribute.
  EXPECT_EQ(kx_option_selected(d.id("a")), 1);
  kx_form_reset_owned_controls(d.id("f"), NULL, NULL);
  // After the reset both a and b carry `selected`, and both report it even though the select takes
  // one choice. The chosen option is then the first in tree order, a. Options h and m2 have no
  // attribute and lose the state set on them.
  EXPECT_EQ(kx_select_chosen_option(d.id("s")), d.id("a"));
  EXPECT_EQ(kx_option_selected(d.id("b")), 1);
  EXPECT_EQ(kx_option_selected(d.id("h")), 0);
  EXPECT_EQ(kx_option_selected(d.id("m2")), 0);
}

// Ownership comes from being inside the form or from a form attribute naming it. Resetting f
// therefore clears "in" and "assoc", while "other" has no form and "ing" belongs to g.
TEST(FormReset, OnlyOwnedControlsAndNeverTemplateContents) {
  Doc d(
      "<form id=f><input type=checkbox id=in>"
      "<template><input type=checkbox id=tc></template></form>"
      "<input type=checkbox id=assoc form=f><input type=checkbox id=other>"
      "<form id=g><input type=checkbox id=ing></form>");
  // The checkbox inside the template is reached through the child links, where the template's
  // contents hang, and not through an id lookup.
  kx_node *tmpl = kx_node_find_first_element(d.root, "template");
  kx_node *tc = tmpl->first_child;
  const char *ids[] = {"in", "assoc", "other", "ing"};
  for (const char *id : ids) kx_form_control_set_checked(d.id(id), 1);
  kx_form_control_set_checked(tc, 1);
  kx_form_reset_owned_controls(d.id("f"), d.root, d.root);
  EXPECT_EQ(kx_form_control_checked(d.id("in")), 0);
  EXPECT_EQ(kx_form_control_checked(d.id("assoc")), 0);
  EXPECT_EQ(kx_form_control_checked(d.id("other")), 1);
  EXPECT_EQ(kx_form_control_checked(d.id("ing")), 1);
  EXPECT_EQ(kx_form_control_checked(tc), 1);  // inert: not a control of the form
}

// Each round of the first loop sets state and then frees its document. The second loop parses the
// same markup, so its nodes are likely to land on the freed addresses, and any state still keyed
// by address would show up as a checked box or as "stale".
TEST(FormReset, StatesDieWithTheirNodes) {
  // State kept for a freed node must not show on a new node that happens
  // to get the same address.
  for (int i = 0; i < 50; i++) {
    Doc a("<form id=f><input type=checkbox id=c><input id=t></form>");
    kx_form_control_set_checked(a.id("c"), 1);
    kx_form_control_set_value(a.id("t"), "stale");
  }
  for (int i = 0; i < 50; i++) {
    Doc b("<form id=f><input type=checkbox id=c><input id=t></form>");
    EXPECT_EQ(kx_form_control_checked(b.id("c")), 0);
    EXPECT_EQ(value_of(b.id("t")), "");
  }
}

// A clone copies the current state as well as the markup: the typed value, its dirty mark, the
// checkedness, the edited text and the selected option.
TEST(FormState, ClonesCarryTheCurrentState) {
  Doc d("<form id=f><input id=t value=a><input type=checkbox id=c><textarea id=ta>x</textarea>"
        "<select id=s><option>1<option id=o2>2</select></form>");
  kx_form_control_set_value(d.id("t"), "typed");
  kx_form_control_set_checked(d.id("c"), 1);
  kx_form_control_set_value(d.id("ta"), "edited");
  kx_option_set_selected(d.id("o2"), 1);
  kx_node *copy = kx_node_clone(d.id("f"), 1);
  // The copy is outside the document, so id() would find the originals. These steps rely on the
  // markup having no white space between the controls, which would add text nodes to the chain.
  kx_node *t = copy->first_child, *c = t->next_sibling, *ta = c->next_sibling,
          *s = ta->next_sibling;
  EXPECT_EQ(value_of(t), "typed");
  EXPECT_EQ(kx_form_control_value_dirty(t), 1);
  EXPECT_EQ(kx_form_control_checked(c), 1);
  EXPECT_EQ(value_of(ta), "edited");
  EXPECT_EQ(value_of(s), "2");
  // The copy's state is its own.
  kx_form_control_set_value(t, "other");
  // The two sides are independent both ways: neither changing the copy's value nor freeing the
  // copy disturbs the original.
  EXPECT_EQ(value_of(d.id("t")), "typed");
  kx_node_free(copy);
  EXPECT_EQ(value_of(d.id("t")), "typed");
}

// A chosen file has a non-zero id, and 0 means no choice. The reset must clear both the choice and
// its id.
TEST(FormReset, ResetClearsTheChosenFile) {
  Doc d("<form id=f><input type=file id=file></form>");
  ASSERT_EQ(kx_form_file_choose(d.id("file"), "/tmp/x.txt"), 1);
  EXPECT_NE(kx_form_file_choice_id(d.id("file")), 0u);
  kx_form_reset_owned_controls(d.id("f"), NULL, NULL);
  EXPECT_EQ(kx_form_file_has_choice(d.id("file")), 0);
  EXPECT_EQ(kx_form_file_choice_id(d.id("file")), 0u);
}

// The box is unchecked by the user and then becomes a text input. The stored checkedness must not
// be read as a value, so the value comes from the attribute. The reset afterwards leaves both the
// `checked` and the value attribute as they were.
TEST(FormReset, TypeChangeKeepsTheRightState) {
  Doc d("<form id=f><input id=i type=checkbox checked></form>");
  kx_node *i = d.id("i");
  kx_form_control_set_checked(i, 0);
  kx_element_set_attr(i, "type", "text");
  kx_element_set_attr(i, "value", "x");
  EXPECT_EQ(value_of(i), "x");  // the checkedness set before is no value
  kx_form_reset_owned_controls(d.id("f"), NULL, NULL);
  EXPECT_EQ(has(i, "checked"), 1);
  EXPECT_EQ(value_of(i), "x");
}

// ---------------------------------------------------------------------------
// Disabled

TEST(FormDisabled, FieldsetsLegendsAndOptgroups) {
  // Only the first legend that is a direct child of a disabled fieldset shields its controls. So
  // "inlegend" is enabled, while "insecond" sits in a second legend and "nestedlegend" in a legend
  // below a div. The last div shows that the attribute means nothing on an element that does not
  // support it.
  Doc d(
      "<fieldset disabled><legend><input id=inlegend></legend>"
      "<legend><input id=insecond></legend><input id=inside></fieldset>"
      "<fieldset disabled><div><legend><input id=nestedlegend></legend></div></fieldset>"
      "<fieldset><input id=enabled></fieldset><input id=own disabled>"
      "<select><optgroup disabled id=og><option id=opt></optgroup>"
      "<option id=free></select><div disabled id=div></div>");
  struct {
    const char *id;
    int disabled;
  } cases[] = {{"inlegend", 0}, {"insecond", 1}, {"inside", 1}, {"nestedlegend", 1}, {"enabled", 0},
               {"own", 1},      {"opt", 1},      {"og", 1},     {"free", 0},         {"div", 0}};
  for (auto &c : cases) EXPECT_EQ(kx_element_effectively_disabled(d.id(c.id)), c.disabled) << c.id;
  // An optgroup is not disabled by its parent optgroup, only an option is.
  kx_node *outer = kx_node_new_element(g_strdup("optgroup"));
  kx_element_set_attr(outer, "disabled", "");
  kx_node *inner = kx_node_new_element(g_strdup("optgroup"));
  kx_node *deep_option = kx_node_new_element(g_strdup("option"));
  kx_node_append_child(outer, inner);
  kx_node_append_child(inner, deep_option);
  EXPECT_EQ(kx_element_effectively_disabled(inner), 0);
  // The option's own parent is not disabled; the state comes from the outer optgroup, so the
  // search goes past the nearest group.
  EXPECT_EQ(kx_element_effectively_disabled(deep_option), 1);
  kx_node_free(outer);
  EXPECT_EQ(kx_element_effectively_disabled(NULL), 0);
}

TEST(FormDisabled, SupportsDisabled) {
  const char *yes[] = {"button", "fieldset", "input", "optgroup", "option", "select", "textarea"};
  // The upper-case "INPUT" is refused because names are compared exactly here, unlike the script
  // names skipped in option text.
  const char *no[] = {"div", "INPUT", "form", "legend"};
  for (const char *n : yes) {
    kx_node *e = kx_node_new_element(g_strdup(n));
    EXPECT_EQ(kx_element_supports_disabled(e), 1) << n;
    kx_node_free(e);
  }
  for (const char *n : no) {
    kx_node *e = kx_node_new_element(g_strdup(n));
    EXPECT_EQ(kx_element_supports_disabled(e), 0) << n;
    kx_node_free(e);
  }
}

// ---------------------------------------------------------------------------
// Inert and the active modal dialog

TEST(FormInert, ModalDialogAndInertAttribute) {
  // There are two sources of inertness: an `inert` attribute on the element or an ancestor, and a
  // modal dialog, which blocks whatever lies outside it.
  Doc d(
      "<dialog id=dlg><p id=indlg>x</p></dialog><p id=outside>y</p>"
      "<div inert><span id=ininert></span></div>");
  kx_node *dlg = d.id("dlg");
  EXPECT_EQ(kx_element_effectively_inert(d.id("outside")), 0);
  EXPECT_EQ(kx_element_effectively_inert(d.id("ininert")), 1);
  kx_dom_set_active_modal(d.root, dlg);
  EXPECT_EQ(kx_dom_active_modal(d.root), dlg);
  EXPECT_EQ(kx_dom_active_modal(d.id("outside")), dlg);  // any node of the tree
  EXPECT_EQ(kx_element_effectively_inert(d.id("outside")), 1);
  EXPECT_EQ(kx_element_effectively_inert(d.id("indlg")), 0);
  EXPECT_EQ(kx_element_effectively_inert(dlg), 0);
  // Being inside the modal exempts an element only from the modal's own blocking. An `inert`
  // attribute on the dialog still applies to its contents.
  kx_element_set_attr(dlg, "inert", "");
  EXPECT_EQ(kx_element_effectively_inert(d.id("indlg")), 1);
  kx_element_remove_attr(dlg, "inert");
  kx_dom_set_active_modal(d.root, NULL);
  EXPECT_EQ(kx_dom_active_modal(d.root), nullptr);
  EXPECT_EQ(kx_element_effectively_inert(d.id("outside")), 0);
  EXPECT_EQ(kx_element_effectively_inert(NULL), 0);
}

TEST(FormInert, ModalBelongsToItsDocument) {
  Doc a("<dialog id=dlg></dialog><p id=p>a</p>");
  Doc b("<p id=p>b</p>");
  // With no root given, the record goes to the tree that holds the dialog. The other document has
  // the same ids but must stay unaffected.
  kx_dom_set_active_modal(NULL, a.id("dlg"));  // the dialog's own tree
  EXPECT_EQ(kx_dom_active_modal(a.root), a.id("dlg"));
  EXPECT_EQ(kx_dom_active_modal(b.root), nullptr);
  EXPECT_EQ(kx_element_effectively_inert(a.id("p")), 1);
  EXPECT_EQ(kx_element_effectively_inert(b.id("p")), 0);
  kx_dom_set_active_modal(a.root, NULL);
}

// Covers the three ways a recorded modal can go away: its whole document is freed, the dialog is
// removed from the tree, or the removed dialog is freed and its address used again.
TEST(FormInert, ModalNeverDanglesAfterFreeing) {
  // The document is freed with its modal still recorded; a later document,
  // which may reuse the address, sees no modal.
  for (int i = 0; i < 50; i++) {
    Doc a("<dialog id=dlg></dialog>");
    kx_dom_set_active_modal(a.root, a.id("dlg"));
  }
  Doc b("<dialog id=dlg></dialog><p id=p>b</p>");
  EXPECT_EQ(kx_dom_active_modal(b.root), nullptr);
  EXPECT_EQ(kx_element_effectively_inert(b.id("p")), 0);

  // The dialog taken out of the tree stops blocking it, and freeing it drops
  // the record.
  kx_node *dlg = b.id("dlg");
  kx_dom_set_active_modal(b.root, dlg);
  EXPECT_EQ(kx_element_effectively_inert(b.id("p")), 1);
  // After the removal the test owns the dialog, hence the separate kx_node_free below. The tree
  // must stop reporting a modal at once, before that free.
  kx_node_remove(dlg);
  EXPECT_EQ(kx_dom_active_modal(b.root), nullptr);
  EXPECT_EQ(kx_element_effectively_inert(b.id("p")), 0);
  kx_node_free(dlg);
  kx_node *again = kx_node_new_element(g_strdup("dialog"));
  kx_node_append_child(b.root, again);  // may sit at the freed dialog's address
  EXPECT_EQ(kx_dom_active_modal(b.root), nullptr);
}

// ---------------------------------------------------------------------------
// Editable values

TEST(FormEditable, HostsAndEditability) {
  // The attribute value is matched without regard to case, and an unknown value such as "bogus"
  // does not enable editing. The textarea and input rows carry the attribute too, yet are not
  // hosts: they are editable in their own right.
  struct {
    const char *name, *ce;  // ce NULL: no attribute
    int host, editable;
  } cases[] = {
      {"div", "", 1, 1},      {"div", "TRUE", 1, 1},  {"div", "plaintext-only", 1, 1},
      {"div", "false", 0, 0}, {"div", "bogus", 0, 0}, {"div", NULL, 0, 0},
      {"textarea", "", 0, 1}, {"input", "", 0, 1},    {"span", "true", 1, 1},
  };
  for (auto &c : cases) {
    kx_node *e = kx_node_new_element(g_strdup(c.name));
    if (c.ce) kx_element_set_attr(e, "contenteditable", c.ce);
    EXPECT_EQ(kx_node_is_contenteditable_host(e), c.host) << c.name << " " << (c.ce ? c.ce : "-");
    EXPECT_EQ(kx_node_is_editable(e), c.editable) << c.name << " " << (c.ce ? c.ce : "-");
    kx_node_free(e);
  }
  EXPECT_EQ(kx_ce_attr_enables(NULL), 0);
  // Descendants of a host are not hosts themselves.
  Doc d("<div contenteditable id=h><p id=child>x</p></div>");
  EXPECT_EQ(kx_node_is_contenteditable_host(d.id("child")), 0);
}

TEST(FormEditable, ValuesReadAndWritten) {
  // Textarea content is raw text: the comment-like part is text too.
  Doc d(
      "<input id=i value=v><input id=novalue><textarea id=ta><!--c-->text</textarea>"
      "<div contenteditable id=h><!--c--></div><div contenteditable id=h2><!--c-->t<b>u</b></div>"
      "<p id=p value=pv></p>");
  // For a host the value is that of its own text child: h2 skips the comment and gives "t" without
  // the "u" inside the b, and h has only a comment and gives "". Elements such as the p, neither
  // host nor textarea, read their value attribute.
  EXPECT_STREQ(kx_node_editable_value(d.id("i")), "v");
  EXPECT_STREQ(kx_node_editable_value(d.id("novalue")), "");
  EXPECT_STREQ(kx_node_editable_value(d.id("ta")), "<!--c-->text");
  EXPECT_STREQ(kx_node_editable_value(d.id("h")), "");
  EXPECT_STREQ(kx_node_editable_value(d.id("h2")), "t");
  EXPECT_STREQ(kx_node_editable_value(d.id("p")), "pv");
  EXPECT_STREQ(kx_node_editable_value(NULL), "");

  // NULL is stored as an empty value and makes the input dirty; otherwise the read below would
  // still follow the attribute and give "v".
  kx_node_set_editable_value(d.id("i"), NULL);
  EXPECT_STREQ(kx_node_editable_value(d.id("i")), "");
  EXPECT_STREQ(kx_element_get_attr(d.id("i"), "value"), "v");  // the default stays
  kx_node *h = d.id("h");
  kx_node_set_editable_value(h, "");
  ASSERT_NE(h->first_child, nullptr);  // an empty text node is still added
  EXPECT_EQ(h->first_child->kind, KX_NODE_TEXT);
  EXPECT_EQ(h->first_child, h->last_child);
  // Writing the node's own value back reads it before freeing it.
  kx_node *ta = d.id("ta");
  kx_node_set_editable_value(ta, "self");
  kx_node_set_editable_value(ta, kx_node_editable_value(ta));
  EXPECT_STREQ(kx_node_editable_value(ta), "self");
  kx_node_set_editable_value(NULL, "x");  // nothing happens
}

TEST(FormEditable, SettingAValueKeepsTheIndexesRight) {
  Doc d("<div contenteditable id=h><span id=gone class=k>a</span><b>b</b></div><p class=k></p>");
  // The indexes are built before the edit on purpose: the test is about keeping existing indexes
  // in step as children are removed, not about building them afterwards.
  kx_doc_id_index_build(d.root);
  kx_doc_class_index_build(d.root);
  kx_doc_tag_index_build(d.root);
  ASSERT_NE(kx_node_find_by_id(d.root, "gone"), nullptr);
  kx_node_set_editable_value(d.id("h"), "plain");
  EXPECT_EQ(kx_node_find_by_id(d.root, "gone"), nullptr);
  GPtrArray *k = (GPtrArray *)g_hash_table_lookup(d.root->index->class_index, "k");
  ASSERT_NE(k, nullptr);
  // Two elements had class k. The span was freed with the host's old children, so only the p may
  // remain; a stale entry would point at freed memory.
  EXPECT_EQ(k->len, 1u);
  // A tag with no elements left still has an array, of length 0, so its length can be read without
  // a NULL check.
  EXPECT_EQ(kx_doc_tag_index_lookup(d.root, "span")->len, 0u);
  EXPECT_EQ(kx_doc_tag_index_lookup(d.root, "b")->len, 0u);
  EXPECT_STREQ(kx_node_editable_value(d.id("h")), "plain");
}

TEST(FormEditable, FlattenKeepsTheIndexesRight) {
  Doc d(
      "<div contenteditable id=h>one <i id=it class=c>two</i><script>no</script>"
      " three</div><div id=plain><i>x</i></div>");
  kx_doc_id_index_build(d.root);
  kx_doc_class_index_build(d.root);
  kx_doc_tag_index_build(d.root);
  kx_node *h = d.id("h");
  // Flattening replaces the children of a host with one text node holding their joined text. "one
  // ", "two" and " three" give "one two three", with the script's text left out. The removed i and
  // script must leave the id, class and tag indexes too.
  kx_node_flatten_editable(h);
  ASSERT_NE(h->first_child, nullptr);
  EXPECT_EQ(h->first_child, h->last_child);
  EXPECT_STREQ(kx_node_editable_value(h), "one two three");
  EXPECT_EQ(kx_node_find_by_id(d.root, "it"), nullptr);
  EXPECT_EQ(((GPtrArray *)g_hash_table_lookup(d.root->index->class_index, "c"))->len, 0u);
  EXPECT_EQ(kx_doc_tag_index_lookup(d.root, "i")->len, 1u);  // the one in #plain
  EXPECT_EQ(kx_doc_tag_index_lookup(d.root, "script")->len, 0u);
  // A host already holding one text node keeps that very node.
  kx_node *only = h->first_child;
  // A second call must change nothing: comparing the pointer, not just the text, shows that the
  // node was not rebuilt, so pointers held to it stay valid.
  kx_node_flatten_editable(h);
  EXPECT_EQ(h->first_child, only);
  // Other nodes are left alone.
  kx_node *plain = d.id("plain");
  kx_node_flatten_editable(plain);
  EXPECT_TRUE(kx_node_is_element_named(plain->first_child, "i"));
  kx_node_flatten_editable(NULL);
}

}  // namespace
