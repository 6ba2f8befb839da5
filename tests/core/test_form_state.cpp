// Form state: option texts and selects, authored defaults and form reset,
// disabled and inert rules with the per-document active modal dialog, and
// editable values.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "core/kx_core.h"

namespace {

struct Doc {
  kx_node *root;
  explicit Doc(const char *html) : root(kx_html_parse(html, -1)) {}
  ~Doc() { kx_node_free(root); }
  kx_node *id(const char *id) {
    kx_node *n = kx_node_find_by_id(root, id);
    EXPECT_NE(n, nullptr) << "no element with id " << id;
    return n;
  }
};

std::string take(char *s) {
  std::string r = s ? s : "(null)";
  g_free(s);
  return r;
}

int has(kx_node *el, const char *attr) { return kx_element_get_attr(el, attr) != NULL; }

const char *attr_id(kx_node *el) { return el ? kx_element_get_attr(el, "id") : "(none)"; }

// ---------------------------------------------------------------------------
// Options and selects

TEST(FormOptions, TextLabelAndValue) {
  Doc d(
      "<select>"
      "<option id=a>  Red\n   Apple<script>x()</script> </option>"
      "<option id=b label=''>Pear</option>"
      "<option id=c value='' label=L>\t</option>"
      "<option id=e>caf\xc3\xa9 <b>au</b>\tlait</option>"
      "</select>");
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
  EXPECT_EQ(take(kx_option_text_dup(NULL)), "");
  EXPECT_EQ(take(kx_option_label_dup(NULL)), "");
  EXPECT_EQ(take(kx_option_value_dup(NULL)), "");
}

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
  EXPECT_EQ(kx_select_first_selected_option(s), nullptr);
  EXPECT_EQ(kx_select_chosen_option(s), nullptr);
  kx_node_free(s);
  EXPECT_EQ(kx_select_chosen_option(NULL), nullptr);
}

// ---------------------------------------------------------------------------
// Authored defaults and reset

TEST(FormReset, RestoresAuthoredCheckedness) {
  Doc d(
      "<form id=f>"
      "<input type=checkbox id=on checked><input type=checkbox id=off>"
      "<input type=radio name=r id=r1 checked><input type=radio name=r id=r2>"
      "<input type=checkbox id=untouched checked></form>");
  // User edits go through the state layer, which records the defaults first.
  kx_form_control_set_checked(d.id("on"), 0);
  kx_form_control_set_checked(d.id("off"), 1);
  kx_form_control_set_checked(d.id("r1"), 0);
  kx_form_control_set_checked(d.id("r2"), 1);
  // Later edits never overwrite the recorded default.
  kx_form_control_set_checked(d.id("on"), 1);
  kx_form_control_set_checked(d.id("on"), 0);
  kx_form_reset_owned_controls(d.id("f"), NULL, NULL);
  EXPECT_EQ(has(d.id("on"), "checked"), 1);
  EXPECT_EQ(has(d.id("off"), "checked"), 0);
  EXPECT_EQ(has(d.id("r1"), "checked"), 1);
  EXPECT_EQ(has(d.id("r2"), "checked"), 0);
  EXPECT_EQ(has(d.id("untouched"), "checked"), 1);
}

TEST(FormReset, DirectWritersNoteTheDefaultFirst) {
  Doc d("<form id=f><input type=checkbox id=c checked></form>");
  kx_node *c = d.id("c");
  kx_form_control_note_default(c);
  kx_element_remove_attr(c, "checked");
  kx_form_control_note_default(c);  // already recorded: keeps the markup's state
  kx_form_reset_owned_controls(d.id("f"), NULL, d.root);
  EXPECT_EQ(has(c, "checked"), 1);
}

TEST(FormReset, RestoresTextValues) {
  Doc d(
      "<form id=f><input id=t value=orig><input id=nv><input type=number id=n value=5>"
      "<input type=hidden id=h value=keep><textarea id=ta>Hello <b>not markup</b></textarea>"
      "</form>");
  kx_node_set_editable_value(d.id("t"), "typed");
  kx_node_set_editable_value(d.id("t"), "typed more");
  kx_node_set_editable_value(d.id("nv"), "new");
  kx_node_set_editable_value(d.id("n"), "7");
  kx_node_set_editable_value(d.id("h"), "changed");
  kx_node *ta = d.id("ta");
  kx_node_set_editable_value(ta, "edited");
  EXPECT_STREQ(kx_node_editable_value(ta), "edited");
  kx_form_reset_owned_controls(d.id("f"), NULL, NULL);
  EXPECT_STREQ(kx_element_get_attr(d.id("t"), "value"), "orig");
  EXPECT_EQ(has(d.id("nv"), "value"), 0);  // it had no value attribute
  EXPECT_STREQ(kx_element_get_attr(d.id("n"), "value"), "5");
  EXPECT_STREQ(kx_element_get_attr(d.id("h"), "value"), "changed");  // hidden: value is not reset
  EXPECT_STREQ(kx_node_editable_value(ta), "Hello <b>not markup</b>");
  ASSERT_NE(ta->first_child, nullptr);
  EXPECT_EQ(ta->first_child, ta->last_child);
}

TEST(FormReset, RestoresSelectedOptionsIncludingOptgroups) {
  Doc d(
      "<form id=f><select id=s><option id=a><option id=b selected>"
      "<optgroup><option id=g selected><option id=h></optgroup></select></form>");
  kx_option_set_selected(d.id("b"), 0);
  kx_option_set_selected(d.id("a"), 1);
  kx_option_set_selected(d.id("g"), 0);
  kx_option_set_selected(d.id("h"), 1);
  kx_form_reset_owned_controls(d.id("f"), NULL, NULL);
  struct {
    const char *id;
    int selected;
  } expect[] = {{"a", 0}, {"b", 1}, {"g", 1}, {"h", 0}};
  for (auto &e : expect) EXPECT_EQ(has(d.id(e.id), "selected"), e.selected) << e.id;
}

TEST(FormReset, OnlyOwnedControlsAndNeverTemplateContents) {
  Doc d(
      "<form id=f><input type=checkbox id=in>"
      "<template><input type=checkbox id=tc></template></form>"
      "<input type=checkbox id=assoc form=f><input type=checkbox id=other>"
      "<form id=g><input type=checkbox id=ing></form>");
  kx_node *tmpl = kx_node_find_first_element(d.root, "template");
  kx_node *tc = tmpl->first_child;
  const char *ids[] = {"in", "assoc", "other", "ing"};
  for (const char *id : ids) kx_form_control_set_checked(d.id(id), 1);
  kx_form_control_set_checked(tc, 1);
  kx_form_reset_owned_controls(d.id("f"), d.root, d.root);
  EXPECT_EQ(has(d.id("in"), "checked"), 0);
  EXPECT_EQ(has(d.id("assoc"), "checked"), 0);
  EXPECT_EQ(has(d.id("other"), "checked"), 1);
  EXPECT_EQ(has(d.id("ing"), "checked"), 1);
  EXPECT_EQ(has(tc, "checked"), 1);  // inert: not a control of the form
}

TEST(FormReset, DefaultsDieWithTheirNodes) {
  // A default recorded for a freed node must not be applied to a new node
  // that happens to get the same address.
  for (int i = 0; i < 50; i++) {
    Doc a("<form id=f><input type=checkbox id=c checked></form>");
    kx_form_control_set_checked(a.id("c"), 0);
  }
  Doc b("<form id=f><input type=checkbox id=c></form>");
  kx_form_control_set_checked(b.id("c"), 1);
  kx_form_reset_owned_controls(b.id("f"), NULL, NULL);
  EXPECT_EQ(has(b.id("c"), "checked"), 0);
  kx_node *form = b.id("f");
  kx_node *c = kx_node_remove(b.id("c"));
  kx_node_free(c);
  kx_node *fresh = kx_node_new_element(g_strdup("input"));
  kx_element_set_attr(fresh, "type", "checkbox");
  kx_element_set_attr(fresh, "checked", "");
  kx_node_append_child(form, fresh);
  kx_form_reset_owned_controls(form, NULL, NULL);
  EXPECT_EQ(has(fresh, "checked"), 1);
}

TEST(FormReset, TypeChangeDropsTheStaleDefault) {
  Doc d("<form id=f><input id=i type=checkbox checked></form>");
  kx_node *i = d.id("i");
  kx_form_control_set_checked(i, 0);
  kx_element_set_attr(i, "type", "text");
  kx_element_set_attr(i, "value", "x");
  kx_form_reset_owned_controls(d.id("f"), NULL, NULL);
  EXPECT_EQ(has(i, "checked"), 0);
  EXPECT_STREQ(kx_element_get_attr(i, "value"), "x");
}

// ---------------------------------------------------------------------------
// Disabled

TEST(FormDisabled, FieldsetsLegendsAndOptgroups) {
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
  EXPECT_EQ(kx_element_effectively_disabled(deep_option), 1);
  kx_node_free(outer);
  EXPECT_EQ(kx_element_effectively_disabled(NULL), 0);
}

TEST(FormDisabled, SupportsDisabled) {
  const char *yes[] = {"button", "fieldset", "input", "optgroup", "option", "select", "textarea"};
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
  kx_dom_set_active_modal(NULL, a.id("dlg"));  // the dialog's own tree
  EXPECT_EQ(kx_dom_active_modal(a.root), a.id("dlg"));
  EXPECT_EQ(kx_dom_active_modal(b.root), nullptr);
  EXPECT_EQ(kx_element_effectively_inert(a.id("p")), 1);
  EXPECT_EQ(kx_element_effectively_inert(b.id("p")), 0);
  kx_dom_set_active_modal(a.root, NULL);
}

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
  EXPECT_STREQ(kx_node_editable_value(d.id("i")), "v");
  EXPECT_STREQ(kx_node_editable_value(d.id("novalue")), "");
  EXPECT_STREQ(kx_node_editable_value(d.id("ta")), "<!--c-->text");
  EXPECT_STREQ(kx_node_editable_value(d.id("h")), "");
  EXPECT_STREQ(kx_node_editable_value(d.id("h2")), "t");
  EXPECT_STREQ(kx_node_editable_value(d.id("p")), "pv");
  EXPECT_STREQ(kx_node_editable_value(NULL), "");

  kx_node_set_editable_value(d.id("i"), NULL);
  EXPECT_STREQ(kx_element_get_attr(d.id("i"), "value"), "");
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
  kx_doc_id_index_build(d.root);
  kx_doc_class_index_build(d.root);
  kx_doc_tag_index_build(d.root);
  ASSERT_NE(kx_node_find_by_id(d.root, "gone"), nullptr);
  kx_node_set_editable_value(d.id("h"), "plain");
  EXPECT_EQ(kx_node_find_by_id(d.root, "gone"), nullptr);
  GPtrArray *k = (GPtrArray *)g_hash_table_lookup(d.root->class_index, "k");
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->len, 1u);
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
  kx_node_flatten_editable(h);
  ASSERT_NE(h->first_child, nullptr);
  EXPECT_EQ(h->first_child, h->last_child);
  EXPECT_STREQ(kx_node_editable_value(h), "one two three");
  EXPECT_EQ(kx_node_find_by_id(d.root, "it"), nullptr);
  EXPECT_EQ(((GPtrArray *)g_hash_table_lookup(d.root->class_index, "c"))->len, 0u);
  EXPECT_EQ(kx_doc_tag_index_lookup(d.root, "i")->len, 1u);  // the one in #plain
  EXPECT_EQ(kx_doc_tag_index_lookup(d.root, "script")->len, 0u);
  // A host already holding one text node keeps that very node.
  kx_node *only = h->first_child;
  kx_node_flatten_editable(h);
  EXPECT_EQ(h->first_child, only);
  // Other nodes are left alone.
  kx_node *plain = d.id("plain");
  kx_node_flatten_editable(plain);
  EXPECT_TRUE(kx_node_is_element_named(plain->first_child, "i"));
  kx_node_flatten_editable(NULL);
}

}  // namespace
