// Style scopes of shadow hosts and inlined iframes: scope numbers, the
// rewriting of sheet text under a host selector, sheets of style elements
// and their collection, the styles the cascade then gives, and hostile
// input.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "style/cascade.h"
#include "style/scoping.h"
#include "style/selector.h"

namespace {

const char kHost3[] = ":-kx-scope(3)";

std::string scoped(const std::string &css, const char *host = "3") {
  char *text = kx_css_scope_css(css.data(), (gssize)css.size(), host);
  std::string out = text ? text : "<null>";
  g_free(text);
  return out;
}

// Replaces every "$" in a pattern by the host selector of scope 3.
std::string with_host(const char *pattern) {
  std::string out;
  for (const char *p = pattern; *p; p++) {
    if (*p == '$')
      out += kHost3;
    else
      out += *p;
  }
  return out;
}

std::string attr(const kx_node *el, const char *name) {
  const char *value = el ? kx_element_get_attr(el, name) : NULL;
  return value ? value : "<none>";
}

// The element's scope number in decimal, or "<none>".
std::string scope_of(const kx_node *el) {
  int32_t number = style_scope_number(el);
  return number ? std::to_string(number) : "<none>";
}

std::string take(char *text) {
  std::string out = text ? text : "<null>";
  g_free(text);
  return out;
}

// Moves the children of a parsed fragment (first child of its body) to
// the end of `parent`, as the shell does with an inlined iframe document.
void inline_fragment(kx_node *parent, const char *html) {
  kx_node *frag = kx_html_parse_fragment_in("div", html, -1);
  ASSERT_NE(frag, nullptr);
  // The fragment's strings live in its parser document, freed with it.
  while (frag->first_child)
    kx_node_append_child(parent, kx_node_adopt(frag->first_child));
  kx_node_free(frag);
}

// A document, the sheets of its style elements and the computed styles,
// each sheet taken from its element's source as the page pipeline's kept
// sheets take it.
struct page {
  kx_node *doc = NULL;
  GPtrArray *sheets = NULL;
  GHashTable *styles = NULL;

  explicit page(const char *html) { doc = kx_html_parse(html, -1); }
  ~page() {
    if (styles)
      g_hash_table_destroy(styles);
    if (sheets) {
      for (guint i = 0; i < sheets->len; i++)
        kx_css_stylesheet_free((kx_stylesheet *)g_ptr_array_index(sheets, i));
      g_ptr_array_unref(sheets);
    }
    kx_node_free(doc);
  }
  kx_node *id(const char *name) const { return kx_node_find_by_id(doc, name); }

  // Shadow-root sheets are parsed as written and confined to their trees by
  // the cascade; an inlined iframe's are rewritten for it. With `share`,
  // the first sheet parsed for a text serves every style element holding
  // the same text.
  void compute(bool share = false, const kx_style_env *env = NULL) {
    sheets = g_ptr_array_new();
    GPtrArray *used = g_ptr_array_new();
    GPtrArray *scopes = g_ptr_array_new();
    std::vector<std::string> texts;
    std::vector<kx_node *> elements;
    find_styles(doc, elements);
    for (kx_node *el : elements) {
      kx_css_style_source source = {};
      if (!kx_css_style_element_source(env, el, &source))
        continue;
      kx_stylesheet *sheet = NULL;
      for (size_t i = 0; share && i < texts.size() && !sheet; i++)
        if (texts[i] == source.text)
          sheet = (kx_stylesheet *)g_ptr_array_index(sheets, i);
      if (!sheet) {
        sheet = kx_css_style_source_parse(env, &source);
        g_ptr_array_add(sheets, sheet);
        texts.push_back(source.text);
      }
      g_ptr_array_add(used, sheet);
      g_ptr_array_add(scopes, source.shadow_root ? source.shadow_root : source.frame_root);
      kx_css_style_source_clear(&source);
    }
    styles = kx_css_compute_scoped(env, doc, (kx_stylesheet *const *)used->pdata,
                                   (kx_node *const *)scopes->pdata, (int32_t)used->len);
    g_ptr_array_unref(scopes);
    g_ptr_array_unref(used);
  }
  static void find_styles(kx_node *n, std::vector<kx_node *> &out) {
    for (kx_node *c = n->first_child; c; c = c->next_sibling) {
      if (kx_node_is_element_named(c, "style"))
        out.push_back(c);
      find_styles(c, out);
    }
  }

  std::string value(const char *element_id, const char *property) const {
    kx_node *n = id(element_id);
    kx_style *s = n ? (kx_style *)g_hash_table_lookup(styles, n) : NULL;
    if (!s)
      return "<no style>";
    int32_t prop = kx_css_prop_id(property);
    EXPECT_GE(prop, 0) << property;
    return take(kx_css_value_serialize(prop >= 0 ? s->values[prop] : NULL));
  }
};

// Grafts the root element of the document `html` below `iframe` as the
// script host grafts a frame's document of another origin: marked as a
// frame root, its iframe hiding it from scripts. Returns the root.
kx_node *graft_frame(kx_node *iframe, const char *html) {
  kx_node *parsed = kx_html_parse(html, -1);
  kx_node *root = parsed ? kx_node_find_first_element(parsed, "html") : NULL;
  EXPECT_NE(root, nullptr);
  if (!root) {
    kx_node_free(parsed);
    return NULL;
  }
  kx_node_adopt(root);
  iframe->flags |= KX_NODE_OPAQUE_CONTENT;
  kx_node_set_frame_root(root, 1, "http://b.test/page");
  kx_node_append_child(iframe, root);
  kx_node_free(parsed);
  return root;
}

// Runs first in the process: the first scope number ever handed out is 1
// (each test also runs in a process of its own under CTest).
TEST(ScopeNumbers, FirstIsOneAndHostsKeepTheirNumbers) {
  page p("<iframe id=a></iframe><iframe id=b></iframe><p id=out></p>");
  kx_node *a = p.id("a");
  kx_node *b = p.id("b");
  inline_fragment(a, "<div id=inside><span id=deep></span></div>");
  EXPECT_EQ(take(kx_css_assign_iframe_scope(p.id("deep"))), "1");
  EXPECT_EQ(scope_of(a), "1");
  // The same host keeps its number, asked through any node below it.
  EXPECT_EQ(take(kx_css_assign_iframe_scope(a)), "1");
  EXPECT_EQ(take(kx_css_assign_iframe_scope(p.id("inside"))), "1");
  EXPECT_EQ(take(kx_css_assign_iframe_scope(b)), "2");
  EXPECT_EQ(scope_of(b), "2");
  // Outside any iframe: NULL, nothing written anywhere.
  EXPECT_EQ(take(kx_css_assign_iframe_scope(p.id("out"))), "<null>");
  EXPECT_EQ(scope_of(p.id("out")), "<none>");
  EXPECT_EQ(take(kx_css_assign_iframe_scope(NULL)), "<null>");
  EXPECT_EQ(take(style_iframe_scope_id(p.doc)), "<null>");
}

TEST(ScopeNumbers, NumbersAreNeverReusedAndPageAttributesAreNotNumbers) {
  page p("<iframe id=a></iframe><iframe id=b data-kx-host='7'></iframe>"
         "<iframe id=c data-kx-host='1\"] , * , [x=\"'></iframe>");
  int first = atoi(take(kx_css_assign_iframe_scope(p.id("a"))).c_str());
  EXPECT_GE(first, 1);
  // An attribute a page wrote (with the name older builds kept the number
  // under) is the page's own: it is neither taken as a number nor changed.
  EXPECT_EQ(take(kx_css_assign_iframe_scope(p.id("b"))), std::to_string(first + 1));
  EXPECT_EQ(attr(p.id("b"), "data-kx-host"), "7");
  EXPECT_EQ(take(kx_css_assign_iframe_scope(p.id("c"))), std::to_string(first + 2));
  EXPECT_EQ(scope_of(p.id("c")), std::to_string(first + 2));
  // Removing every attribute leaves the number.
  kx_node *c = p.id("c");
  while (c->attrs) kx_element_remove_attr(c, c->attrs->name);
  EXPECT_EQ(scope_of(c), std::to_string(first + 2));
  // A document parsed again gets new numbers; a freed host's number is gone
  // with it and never handed out again.
  page q("<iframe id=a></iframe>");
  EXPECT_EQ(take(kx_css_assign_iframe_scope(q.id("a"))), std::to_string(first + 3));
  kx_node *clone = kx_node_clone(q.id("a"), 1);
  EXPECT_EQ(scope_of(clone), "<none>");  // a copy is another host
  EXPECT_EQ(take(kx_css_assign_iframe_scope(clone)), std::to_string(first + 4));
  kx_node_free(clone);
}

// ---------------------------------------------------------------------------
// Rewriting sheet text
// ---------------------------------------------------------------------------

struct scope_case {
  const char *css;
  const char *expected;  // "$" stands for the host selector of scope 3
};

TEST(ScopeCss, Selectors) {
  const scope_case cases[] = {
      {"p{color:red}", "$ p{color:red}"},
      {":host{color:red}", "${color:red}"},
      {":host(.dark) p{}", "$.dark p{}"},
      {"::slotted(span){}", "$ > span{}"},
      {":host-context(body.x) p{}", "$ p{}"},
      {"a, b{}", "$ a, $ b{}"},
      // Selectors are trimmed and joined with ", "; an empty one stays empty.
      {"  a ,\n\tb  {x:1}", "$ a, $ b{x:1}"},
      {"a,,b{}", "$ a, , $ b{}"},
      // Commas inside parentheses, brackets and strings do not split.
      {":is(a,b) c, d{}", "$ :is(a,b) c, $ d{}"},
      {"[x=\",\"] a{}", "$ [x=\",\"] a{}"},
      {"a\\,b{}", "$ a\\,b{}"},
      // Arguments run to the matching parenthesis.
      {":host(.a:not(.b)) i{}", "$.a:not(.b) i{}"},
      {":host([dir=rtl]) b{}", "$[dir=rtl] b{}"},
      {"::slotted(:is(a, b)){}", "$ > :is(a, b){}"},
      {"::slotted([title=\")\"]){}", "$ > [title=\")\"]{}"},
      {":host-context(:is(.x, .y)) p{}", "$ p{}"},
      {":host::before{}", "$::before{}"},
      {":host>p{}", "$>p{}"},
      {"p :host{}", "p ${}"},
      {":host(.a), :host(.b){}", "$.a, $.b{}"},
      // An unclosed argument runs to the end of the selector; the "{" of
      // the block is then inside it, so the rule has no block and goes.
      {":host(.a{}", ""},
      {"::slotted(b{} p{}", ""},
      // Only the exact text turns the replacements on; then they are found
      // in any case.
      {":HOST{}", "$ :HOST{}"},
      {":Host p{}", "$ :Host p{}"},
      {":host(.a) :Host(.b){}", "$.a $.b{}"},
      {"::SLOTTED(b) , ::slotted(i){}", "$ ::SLOTTED(b), $ > i{}"},
      // A selector that only names :host as part of a longer name or inside
      // a string or comment is anchored like any other.
      {":hostile p{}", "$ :hostile p{}"},
      {":host-context p{}", "$ :host-context p{}"},
      {"[title=\":host\"] p{}", "$ [title=\":host\"] p{}"},
      {"p /* :host */{}", "$ p /* :host */{}"},
      {":host_x{}", "$ :host_x{}"},
      // Declarations are copied unchanged.
      {"p{color:red;background:url(\"a}b\")}", "$ p{color:red;background:url(\"a}b\")}"},
      {"a{x:1}b{y:2}", "$ a{x:1}$ b{y:2}"},
  };
  for (const scope_case &c : cases)
    EXPECT_EQ(scoped(c.css), with_host(c.expected)) << c.css;
}

TEST(ScopeCss, RuleListsAndAtRules) {
  const scope_case cases[] = {
      {"@media screen{p{x:1}}", "@media screen{$ p{x:1}}"},
      {"@media screen and (min-width: 10px) { p{x:1} q{y:2} }",
       "@media screen and (min-width: 10px) {$ p{x:1}$ q{y:2}}"},
      {"@MEDIA print{p{}}", "@MEDIA print{$ p{}}"},
      {"@supports (display:grid){p{}}", "@supports (display:grid){$ p{}}"},
      {"@container side (min-width:1px){p{}}", "@container side (min-width:1px){$ p{}}"},
      {"@layer base{p{}}", "@layer base{$ p{}}"},
      {"@scope (.card){p{}}", "@scope (.card){$ p{}}"},
      {"@media a{@supports b{p{}}}", "@media a{@supports b{$ p{}}}"},
      // Other at-rules are copied unchanged.
      {"@keyframes k{from{opacity:0}to{opacity:1}}", "@keyframes k{from{opacity:0}to{opacity:1}}"},
      {"@font-face{font-family:x;src:url(a.woff)}", "@font-face{font-family:x;src:url(a.woff)}"},
      {"@page :first{margin:0}p{}", "@page :first{margin:0}$ p{}"},
      // Statements keep their ";"; one ended by "}" or the end stands alone.
      {"@import url(a.css);p{}", "@import url(a.css);$ p{}"},
      {"@layer a, b;p{}", "@layer a, b;$ p{}"},
      {"@media x{@import 'a'}", "@media x{@import 'a'}"},
      {"@charset \"utf-8\"", "@charset \"utf-8\""},
      // Comments and stray text go; an unclosed block is closed.
      {"/* c */ p{} /* d */", "$ p{}"},
      {"stray;p{}", "$ p{}"},
      {"}}p{}", "$ p{}"},
      {"p{color:red", "$ p{color:red}"},
      {"", ""},
      // Nesting is flattened first, so nested rules are scoped as well.
      {"div{color:red; p{color:blue}}", "$ div{color:red;}$ :is(div) p{color:blue}"},
      {"div{@media x{color:red}}", "@media x{$ div{color:red}}"},
  };
  for (const scope_case &c : cases)
    EXPECT_EQ(scoped(c.css), with_host(c.expected)) << c.css;
}

TEST(ScopeCss, ArgumentsAndLength) {
  EXPECT_EQ(take(kx_css_scope_css(NULL, -1, "3")), "<null>");
  EXPECT_EQ(take(kx_css_scope_css("p{}", -1, NULL)), "<null>");
  EXPECT_EQ(take(kx_css_scope_css("p{}", -1, "")), "<null>");
  // A length stops the text early; it need not end in a NUL.
  const char text[] = "a{x:1}b{y:2}";
  EXPECT_EQ(take(kx_css_scope_css(text, 6, "12")), ":-kx-scope(12) a{x:1}");
  // A host that is not a scope number never reaches the selector: it
  // becomes scope 0, which no element has.
  EXPECT_EQ(scoped("p{}", "1) *, :x("), ":-kx-scope(0) p{}");
  EXPECT_EQ(scoped("p{}", "12345678901"), ":-kx-scope(0) p{}");
  // scope_rule_list makes the host selector itself when given none.
  GString *out = g_string_new(NULL);
  const char list[] = ":host{x:1}";
  scope_rule_list(out, list, list + sizeof list - 1, NULL, "5");
  EXPECT_STREQ(out->str, ":-kx-scope(5){x:1}");
  scope_rule_list(out, list, list + sizeof list - 1, NULL, "");
  scope_rule_list(NULL, list, list + sizeof list - 1, NULL, "5");
  EXPECT_STREQ(out->str, ":-kx-scope(5){x:1}");
  g_string_free(out, TRUE);
}

// The compounds of the first selector of a sheet's first rule, one word
// each: the number of its :-kx-scope() host selector, "x" for a compound
// that can never match (a host selector the parse did not accept), "-"
// for another.
std::string compounds(const kx_stylesheet *sheet) {
  if (!sheet || sheet->rules->len == 0)
    return "<no rule>";
  const kx_css_rule *rule = (const kx_css_rule *)sheet->rules->pdata[0];
  if (rule->selectors.len == 0)
    return "<no selector>";
  const kx_css_selector *sel = rule->selectors.items[0];
  std::string out;
  for (uint32_t i = 0; i < sel->compound_count; i++) {
    const kx_css_simple *cs = &sel->compounds[i];
    std::string word = cs->unsupported ? "x" : "-";
    for (uint32_t k = 0; k < cs->pseudo_count; k++) {
      const kx_pseudo_pred &pred = cs->pseudos[k];
      if (pred.kind == KX_PC_STYLE_SCOPE)
        word = std::to_string(pred.a);
    }
    out += (i ? " " : "") + word;
  }
  return out;
}

// The rewritten text parses into rules with the host selector in front,
// which only the parse for that scope accepts: a page's own parse (and the
// parse for another scope) leaves it unknown, so that no page sheet can
// select a host by its number.
TEST(ScopeCss, RewrittenSheetsParse) {
  struct {
    const char *css, *host;
    const char *scoped;  // the compounds parsed for the scope
  } cases[] = {
      {"p{color:red}", "3", "3 -"},
      {":host(.dark) p{color:red}", "3", "3 -"},
      {"::slotted(span){color:red}", "3", "3 -"},
      {":host{color:red}", "3", "3"},
      {"@media screen{p{color:red}}", "3", "3 -"},
      // A sheet rewritten for scope 3 that names another scope itself
      // selects nothing; naming its own adds nothing.
      {":-kx-scope(4) p{x:1}", "3", "3 x -"},
      {":-KX-SCOPE( 3 ) p{x:1}", "3", "3 3 -"},
      {":-kx-frame-loaded{x:1}", "3", "3 x"},
      // A host that is no scope number: scope 0, never accepted.
      {"p{x:1}", "0", "x -"},
      {"p{x:1}", "x", "x -"},
  };
  for (const auto &c : cases) {
    kx_stylesheet *sheet = kx_css_stylesheet_parse_scoped(NULL, c.css, -1, c.host);
    EXPECT_EQ(sheet->rules->len, 1u) << c.css;
    EXPECT_EQ(compounds(sheet), c.scoped) << c.css << " for " << c.host;
    kx_css_stylesheet_free(sheet);
    // The same text in a page's sheet.
    char *text = kx_css_scope_css(c.css, -1, c.host);
    sheet = kx_css_stylesheet_parse(NULL, text, -1);
    EXPECT_EQ(compounds(sheet)[0], 'x') << text;
    kx_css_stylesheet_free(sheet);
    g_free(text);
  }
}

// ---------------------------------------------------------------------------
// Hostile input
// ---------------------------------------------------------------------------

TEST(ScopeCss, HostileInputStaysBounded) {
  std::vector<std::string> inputs;
  std::string s;
  // Very long selectors and lists.
  for (int i = 0; i < 20000; i++)
    s += ":host";
  inputs.push_back(s + "{x:1}");
  s.clear();
  for (int i = 0; i < 50000; i++)
    s += "a,";
  inputs.push_back(s + "{x:1}");
  s.clear();
  for (int i = 0; i < 20000; i++)
    s += "::slotted(";
  inputs.push_back(s + "{x:1}");
  s.clear();
  for (int i = 0; i < 20000; i++)
    s += ":host(";
  inputs.push_back(s + "x" + std::string(20000, ')') + "{}");
  inputs.push_back(std::string(100000, '(') + ":host{}");
  inputs.push_back(std::string(100000, ')') + ":host{}");
  inputs.push_back(std::string(100000, '[') + ",{}");
  inputs.push_back(":host(\"" + std::string(100000, '\\'));
  // Deep nesting of conditional blocks and of style rules.
  s.clear();
  for (int i = 0; i < 20000; i++)
    s += "@media screen{";
  inputs.push_back(s + "p{x:1}");
  s.clear();
  for (int i = 0; i < 20000; i++)
    s += "div{";
  inputs.push_back(s + "x:1");
  inputs.push_back(std::string(100000, '{'));
  inputs.push_back(std::string(100000, '}'));
  inputs.push_back(std::string(100000, '@'));
  inputs.push_back(std::string(100000, ':'));
  for (const std::string &in : inputs) {
    char *text = kx_css_scope_css(in.data(), (gssize)in.size(), "3");
    ASSERT_NE(text, nullptr);
    // Each selector grows by a fixed amount at most (a list of one-byte
    // selectors the most).
    EXPECT_LT(strlen(text), in.size() * 12 + 64);
    kx_stylesheet *sheet = kx_css_stylesheet_parse(NULL, text, -1);
    kx_css_stylesheet_free(sheet);
    g_free(text);
  }
  // Deep conditional blocks are cut where the flattener cuts them.
  s.clear();
  for (int i = 0; i < 300; i++)
    s += "@media screen{";
  std::string out = scoped(s + "p{x:1}");
  EXPECT_EQ(out.find("p{x:1}"), std::string::npos);
  GString *direct = g_string_new(NULL);
  scope_rule_list(direct, s.data(), s.data() + s.size(), kHost3, "3");
  EXPECT_LE(direct->len, s.size() + 300);
  g_string_free(direct, TRUE);
}

// ---------------------------------------------------------------------------
// Style elements
// ---------------------------------------------------------------------------

int rule_count(kx_stylesheet *sheet) { return sheet ? (int)sheet->rules->len : -1; }

// The rule count of the sheet an element's source gives, -1 when it gives
// none.
int source_rules(kx_node *el) {
  kx_css_style_source source = {};
  if (!kx_css_style_element_source(NULL, el, &source)) return -1;
  kx_stylesheet *sheet = kx_css_style_source_parse(NULL, &source);
  int rules = rule_count(sheet);
  kx_css_stylesheet_free(sheet);
  kx_css_style_source_clear(&source);
  return rules;
}

TEST(StyleElement, WhichElementsGiveSheets) {
  struct element_case {
    const char *html;
    int rules;  // -1: no sheet
  } cases[] = {
      {"<style id=s>p{color:red}</style>", 1},
      {"<style id=s media=print>p{color:red}</style>", -1},
      {"<style id=s media=''>p{color:red}</style>", 1},
      {"<style id=s media=screen>p{color:red}</style>", 1},
      {"<style id=s media='(min-width: 100000px)'>p{}</style>", -1},
      {"<style id=s></style>", -1},
      {"<style id=s>   </style>", 0},
      {"<div id=s>p{color:red}</div>", -1},
      // Style elements in inert template contents style nothing.
      {"<template><style id=s>p{color:red}</style></template>", -1},
  };
  for (const element_case &c : cases) {
    page p(c.html);
    kx_node *s = kx_node_find_by_id(p.doc, "s");
    if (!s) {
      // Template contents are not indexed; find the element by walking.
      kx_node *t = kx_node_find_first_element(p.doc, "template");
      s = t ? kx_node_find_first_element(t, "style") : NULL;
    }
    ASSERT_NE(s, nullptr) << c.html;
    EXPECT_EQ(source_rules(s), c.rules) << c.html;
  }
  EXPECT_EQ(source_rules(NULL), -1);
}

TEST(StyleElement, TextOfAllTextBelowWithoutComments) {
  kx_node *style = kx_node_new_element(g_strdup("style"));
  kx_node_append_child(style, kx_node_new_text(g_strdup("a{x:1}")));
  kx_node_append_child(style, kx_node_new_comment(g_strdup("b{y:2}")));
  kx_node *inner = kx_node_new_element(g_strdup("span"));
  kx_node_append_child(inner, kx_node_new_text(g_strdup(" c{z:3}")));
  kx_node_append_child(style, inner);
  kx_node_append_child(style, kx_node_new_text(g_strdup(" d{w:4}")));
  GString *out = g_string_new(NULL);
  append_text_children(style, out, 0);
  EXPECT_STREQ(out->str, "a{x:1} c{z:3} d{w:4}");
  g_string_truncate(out, 0);
  append_text_children(style, out, KX_TREE_MAX_DEPTH + 1);
  append_text_children(NULL, out, 0);
  EXPECT_STREQ(out->str, "");
  // Text deeper than KX_TREE_MAX_DEPTH levels is not read.
  kx_node *deep = kx_node_new_element(g_strdup("style"));
  kx_node *cur = deep;
  for (int i = 0; i < 600; i++) {
    kx_node *child = kx_node_new_element(g_strdup("b"));
    kx_node_append_child(cur, child);
    cur = child;
  }
  kx_node_append_child(cur, kx_node_new_text(g_strdup("p{}")));
  append_text_children(deep, out, 0);
  EXPECT_STREQ(out->str, "");
  EXPECT_EQ(source_rules(deep), -1);
  g_string_free(out, TRUE);
  kx_node_free(deep);
  kx_node_free(style);
}

// What the source of each style element names: the shadow root the
// cascade confines its sheet to, or the inlined iframe it is rewritten
// for. Only iframes get scope numbers.
TEST(StyleElement, ScopeOfShadowRootsAndIframes) {
  page p("<div id=h1><template shadowrootmode=open><style id=s1>p{}</style>"
         "<div><style id=s2>q{}</style></div></template></div>"
         "<div id=h2><template shadowrootmode=closed><iframe id=f1></iframe></template></div>"
         "<iframe id=f2></iframe><style id=plain>p{}</style>"
         "<style id=print media=print>p{}</style>");
  inline_fragment(p.id("f1"), "<style id=s3>p{}</style>");
  inline_fragment(p.id("f2"), "<style id=s4>p{}</style>");
  // A style element of the page itself is not scoped, and a rejected one
  // assigns nothing.
  EXPECT_EQ(source_rules(p.id("plain")), 1);
  EXPECT_EQ(source_rules(p.id("print")), -1);
  EXPECT_EQ(scope_of(p.id("h1")), "<none>");
  EXPECT_EQ(scope_of(p.id("f2")), "<none>");

  struct named {
    const char *id;
    kx_node *shadow_root;
    std::string scope;
  } order[] = {{"s1", NULL, ""}, {"s2", NULL, ""}, {"s3", NULL, ""}, {"s4", NULL, ""}};
  for (named &n : order) {
    kx_css_style_source source = {};
    ASSERT_EQ(kx_css_style_element_source(NULL, p.id(n.id), &source), 1) << n.id;
    n.shadow_root = source.shadow_root;
    n.scope = source.scope ? source.scope : "<none>";
    kx_css_style_source_clear(&source);
  }
  kx_node *holder1 = p.id("h1")->first_child;
  kx_node *holder2 = p.id("h2")->first_child;
  // Both style elements of one shadow root name its holder.
  EXPECT_EQ(order[0].shadow_root, holder1);
  EXPECT_EQ(order[1].shadow_root, holder1);
  EXPECT_EQ(order[0].scope, "<none>");
  EXPECT_EQ(order[1].scope, "<none>");
  // An iframe inside a shadow root: the shadow root wins.
  EXPECT_EQ(order[2].shadow_root, holder2);
  EXPECT_EQ(order[2].scope, "<none>");
  EXPECT_EQ(scope_of(p.id("f1")), "<none>");
  // An iframe of the page: its number.
  EXPECT_EQ(order[3].shadow_root, nullptr);
  EXPECT_NE(order[3].scope, "<none>");
  EXPECT_EQ(scope_of(p.id("f2")), order[3].scope);
  // No holder or shadow host was numbered.
  EXPECT_EQ(scope_of(p.id("h1")), "<none>");
  EXPECT_EQ(scope_of(p.id("h2")), "<none>");
  EXPECT_EQ(holder1->marks & (KX_NODE_MARK_SHADOW_ROOT | KX_NODE_MARK_SHADOW_CLOSED),
            KX_NODE_MARK_SHADOW_ROOT);
  EXPECT_EQ(attr(holder1, "shadowrootmode"), "open");
  EXPECT_EQ(scope_of(holder1), "<none>");
}

TEST(StyleElement, HolderWithoutHostElementFallsBackToIframe) {
  // A holder at the top of a fragment has no host element.
  kx_node *doc = kx_node_new_document();
  kx_node *holder = kx_node_new_element(g_strdup("div"));
  holder->marks |= KX_NODE_MARK_SHADOW_ROOT;
  kx_node *style = kx_node_new_element(g_strdup("style"));
  kx_node_append_child(style, kx_node_new_text(g_strdup("p{color:red}")));
  kx_node_append_child(holder, style);
  kx_node_append_child(doc, holder);
  kx_css_style_source source = {};
  ASSERT_EQ(kx_css_style_element_source(NULL, style, &source), 1);
  EXPECT_EQ(source.shadow_root, nullptr);
  EXPECT_EQ(source.scope, nullptr);
  kx_css_style_source_clear(&source);
  EXPECT_EQ(source_rules(style), 1);
  EXPECT_EQ(scope_of(holder), "<none>");
  // The same fragment below an iframe: the iframe is the host.
  kx_node *page_doc = kx_node_new_document();
  kx_node *iframe = kx_node_new_element(g_strdup("iframe"));
  kx_node_append_child(page_doc, iframe);
  kx_node_append_child(iframe, doc);
  ASSERT_EQ(kx_css_style_element_source(NULL, style, &source), 1);
  EXPECT_EQ(source.shadow_root, nullptr);
  ASSERT_NE(source.scope, nullptr);
  EXPECT_NE(scope_of(iframe), "<none>");
  EXPECT_EQ(scope_of(iframe), source.scope);
  EXPECT_EQ(scope_of(holder), "<none>");
  kx_css_style_source_clear(&source);
  EXPECT_EQ(source_rules(style), 1);
  kx_node_free(page_doc);
}

// ---------------------------------------------------------------------------
// Computed styles
// ---------------------------------------------------------------------------

TEST(ScopedCascade, ShadowRootStylesStayInside) {
  page p("<style>p{color:green} span{color:green}</style>"
         "<div id=host class=dark><template shadowrootmode=open>"
         "<style>:host{border-top-style:solid} :host(.dark) p{background-color:black}"
         " p{color:red} ::slotted(span){color:purple}</style>"
         "<p id=inner>in</p><slot></slot></template><span id=light>l</span></div>"
         "<div id=other><template shadowrootmode=open><style>p{color:blue}</style>"
         "<p id=inner2>in</p></template></div>"
         "<p id=outer>out</p><span id=outspan>s</span>");
  p.compute();
  EXPECT_EQ(p.value("outer", "color"), "rgb(0, 128, 0)");
  EXPECT_EQ(p.value("outspan", "color"), "rgb(0, 128, 0)");
  EXPECT_EQ(p.value("inner", "color"), "rgb(255, 0, 0)");
  EXPECT_EQ(p.value("inner", "background-color"), "rgb(0, 0, 0)");
  EXPECT_EQ(p.value("inner2", "color"), "rgb(0, 0, 255)");
  EXPECT_EQ(p.value("inner2", "background-color"), p.value("outer", "background-color"));
  EXPECT_EQ(p.value("host", "border-top-style"), "solid");
  EXPECT_EQ(p.value("other", "border-top-style"), p.value("outer", "border-top-style"));
  EXPECT_EQ(p.value("light", "color"), "rgb(128, 0, 128)");
}

TEST(ScopedCascade, HostContextAndClasslessHost) {
  page p("<div id=host><template shadowrootmode=open>"
         "<style>:host(.dark) p{color:red} :host-context(body) p{background-color:blue}</style>"
         "<p id=inner>in</p></template></div>");
  p.compute();
  // The host lacks the class: the :host(.dark) rule does not apply.
  EXPECT_NE(p.value("inner", "color"), "rgb(255, 0, 0)");
  // :host-context keeps only the host.
  EXPECT_EQ(p.value("inner", "background-color"), "rgb(0, 0, 255)");
}

TEST(ScopedCascade, InlinedIframeStylesStayInside) {
  page p("<style>p{color:green}</style><iframe id=f></iframe><p id=outer>out</p>");
  inline_fragment(p.id("f"), "<style>p{color:red} :host{color:blue}</style><p id=inner>in</p>");
  p.compute();
  EXPECT_EQ(p.value("outer", "color"), "rgb(0, 128, 0)");
  EXPECT_EQ(p.value("inner", "color"), "rgb(255, 0, 0)");
  EXPECT_EQ(p.value("f", "color"), "rgb(0, 0, 255)");
}

// ---------------------------------------------------------------------------
// Shadow roots scoped by the cascade
// ---------------------------------------------------------------------------

TEST(ShadowCascade, SourcesOfShadowRootsAreNotRewritten) {
  page p("<div id=h><template shadowrootmode=open><style id=s>p{color:red}</style>"
         "</template></div><iframe id=f></iframe><style id=plain>a{}</style>"
         "<style id=print media=print>a{}</style>");
  inline_fragment(p.id("f"), "<style id=framed>p{}</style>");
  kx_css_style_source source = {};
  ASSERT_EQ(kx_css_style_element_source(NULL, p.id("s"), &source), 1);
  EXPECT_STREQ(source.text, "p{color:red}");
  EXPECT_EQ(source.scope, nullptr);
  EXPECT_EQ(source.shadow_root, p.id("h")->first_child);
  kx_css_style_source_clear(&source);
  // No host number is written for a shadow root.
  EXPECT_EQ(scope_of(p.id("h")), "<none>");
  // An inlined iframe's sheet is still rewritten for the iframe.
  ASSERT_EQ(kx_css_style_element_source(NULL, p.id("framed"), &source), 1);
  EXPECT_EQ(source.shadow_root, nullptr);
  ASSERT_NE(source.scope, nullptr);
  EXPECT_EQ(scope_of(p.id("f")), source.scope);
  kx_css_style_source_clear(&source);
  ASSERT_EQ(kx_css_style_element_source(NULL, p.id("plain"), &source), 1);
  EXPECT_EQ(source.scope, nullptr);
  EXPECT_EQ(source.shadow_root, nullptr);
  kx_css_style_source_clear(&source);
  EXPECT_EQ(kx_css_style_element_source(NULL, p.id("print"), &source), 0);
  EXPECT_EQ(kx_css_style_element_source(NULL, NULL, &source), 0);
  EXPECT_EQ(source.text, nullptr);
}

// The shadow tree of #host holds #inner (and #deep below a div), #top and
// a slot; #light and #lightp are the host's light children, #lightdeep lies
// below #lightp; #outer lies outside.
const char kShadowPage[] =
    "<style>p{color:green} span{color:green}</style>"
    "<section id=sec><div id=host class=dark><template shadowrootmode=open>"
    "<style>%s</style>"
    "<p id=inner>in</p><div id=box><p id=deep>d</p></div><b id=top>t</b><slot></slot>"
    "</template>"
    "<span id=light>l</span><p id=lightp><span id=lightdeep>x</span></p></div></section>"
    "<p id=outer>out</p><span id=outspan>s</span>";

std::string shadow_page(const char *css) {
  char *html = g_strdup_printf(kShadowPage, css);
  std::string out = html;
  g_free(html);
  return out;
}

TEST(ShadowCascade, RulesMatchOnlyInsideTheirTree) {
  const char *green = "rgb(0, 128, 0)", *red = "rgb(255, 0, 0)";
  struct rule_case {
    const char *css;
    const char *id;
    const char *color;
  } cases[] = {
      // Plain rules: the shadow tree only, never the light children.
      {"p{color:red}", "inner", red},
      {"p{color:red}", "deep", red},
      {"p{color:red}", "lightp", green},
      {"p{color:red}", "outer", green},
      // Combinators stop at the host, which only :host selects.
      {"div p{color:red}", "deep", red},
      {"div p{color:red}", "inner", green},
      {"section p{color:red}", "inner", green},
      {".dark p{color:red}", "inner", green},
      {":host p{color:red}", "inner", red},
      {":host > p{color:red}", "inner", red},
      {":host > p{color:red}", "deep", green},
      {":host(.dark) p{color:red}", "deep", red},
      {":host(.light) p{color:red}", "inner", green},
      {":host-context(section) p{color:red}", "inner", red},
      {":host-context(.dark) p{color:red}", "inner", red},
      {":host-context(article) p{color:red}", "inner", green},
      // :host is the host alone.
      {":host{color:red}", "host", red},
      {":host(#host){color:red}", "host", red},
      {":host(span){color:red}", "host", "<none>"},
      {":host{color:red}", "inner", green},
      {"div{color:red}", "host", "<none>"},
      // The holder is the shadow root, no element: #top inherits from the
      // host through it.
      {"div{color:red}", "box", red},
      {"div{color:red}", "top", "<none>"},
      {"[data-kx-shadow-root]{color:red}", "top", "<none>"},
      // ::slotted() selects the host's light children, not what lies below
      // them or inside the tree.
      {"::slotted(span){color:red}", "light", red},
      {"::slotted(*){color:red}", "lightp", red},
      {"::slotted(span){color:red}", "lightdeep", green},
      {"::slotted(p){color:red}", "inner", green},
      {":host(.dark) ::slotted(span){color:red}", "light", red},
      {"::slotted(span) b{color:red}", "light", green},
  };
  for (const rule_case &c : cases) {
    page p(shadow_page(c.css).c_str());
    p.compute();
    std::string want = c.color;
    if (want == "<none>")
      want = p.value("sec", "color");
    EXPECT_EQ(p.value(c.id, "color"), want) << c.css << " on #" << c.id;
  }
}

// Inside its shadow tree the host has no siblings, so pseudo-classes that
// count them find it first, last and alone there; in the document (:host()
// and ::slotted() arguments) it is the second of three, and the holder is
// the first of the host's children.
TEST(ShadowCascade, CountingPseudoClassesInsideAndOutsideTheTree) {
  const char *red = "rgb(255, 0, 0)";
  const char *html =
      "<section id=sec><div id=before></div><div id=host><template shadowrootmode=open>"
      "<style>%s</style><p id=inner>a</p><p id=inner2>b</p></template>"
      "<span id=light>l</span><span id=light2>m</span></div><div id=after></div></section>";
  struct rule_case {
    const char *css;
    const char *id;
    const char *color;
  } cases[] = {
      {":host:nth-child(1){color:red}", "host", red},
      {":host:nth-child(2){color:red}", "host", "<none>"},
      {":host:nth-last-child(1){color:red}", "host", red},
      {":host:nth-of-type(1){color:red}", "host", red},
      {":host:nth-last-of-type(1){color:red}", "host", red},
      {":host:first-of-type{color:red}", "host", red},
      {":host:last-of-type{color:red}", "host", red},
      {":host:only-of-type{color:red}", "host", red},
      {":host(:nth-child(2)){color:red}", "host", red},
      {":host(:nth-of-type(2)){color:red}", "host", red},
      {":host(:nth-last-child(2)){color:red}", "host", red},
      {":host(:last-of-type){color:red}", "host", "<none>"},
      {":host(:only-of-type){color:red}", "host", "<none>"},
      {"::slotted(:nth-child(2)){color:red}", "light", red},
      {"::slotted(:nth-of-type(1)){color:red}", "light", red},
      {"::slotted(:nth-last-child(1)){color:red}", "light2", red},
      {"::slotted(:nth-child(2)){color:red}", "light2", "<none>"},
      {"p:nth-of-type(2){color:red}", "inner2", red},
      {"p:nth-last-of-type(2){color:red}", "inner", red},
      {":host:nth-child(1) > p:first-of-type{color:red}", "inner", red},
      {":host:nth-child(2) > p:first-of-type{color:red}", "inner", "<none>"},
  };
  for (const rule_case &c : cases) {
    char *text = g_strdup_printf(html, c.css);
    page p(text);
    g_free(text);
    p.compute();
    std::string want = c.color;
    if (want == "<none>")
      want = p.value("sec", "color");
    EXPECT_EQ(p.value(c.id, "color"), want) << c.css << " on #" << c.id;
  }
}

TEST(ShadowCascade, SpecificityAndDocumentRulesStayAsBefore) {
  // The document's rules still reach into the tree (as before), and an
  // equal shadow rule comes later in the cascade.
  page p(shadow_page(":host{background-color:blue} ::slotted(span){background-color:red}")
             .c_str());
  p.compute();
  EXPECT_EQ(p.value("inner", "color"), "rgb(0, 128, 0)");
  EXPECT_EQ(p.value("host", "background-color"), "rgb(0, 0, 255)");
  EXPECT_EQ(p.value("light", "background-color"), "rgb(255, 0, 0)");
  EXPECT_EQ(p.value("outspan", "background-color"), p.value("outer", "background-color"));
}

TEST(ShadowCascade, OneSheetServesSeveralTrees) {
  // Like sibling hosts, each with its own shadow root: one with the shared
  // text twice, one with another text. Sharing styles between like
  // siblings must not carry one host's :host rules to the other.
  const char *html =
      "<div class=card id=a><template shadowrootmode=open><style>:host{color:red} p{color:red}"
      "</style><p id=pa>a</p></template></div>"
      "<div class=card id=b><template shadowrootmode=open><style>:host{color:blue} p{color:blue}"
      "</style><p id=pb>b</p></template></div>"
      "<div class=card id=c><template shadowrootmode=open><style>:host{color:red} p{color:red}"
      "</style><p id=pc>c</p></template></div>"
      "<div class=card id=d><p id=pd>d</p></div>";
  for (bool share : {false, true}) {
    page p(html);
    p.compute(share);
    EXPECT_EQ(p.sheets->len, share ? 2u : 3u);
    EXPECT_EQ(p.value("a", "color"), "rgb(255, 0, 0)");
    EXPECT_EQ(p.value("pa", "color"), "rgb(255, 0, 0)");
    EXPECT_EQ(p.value("b", "color"), "rgb(0, 0, 255)");
    EXPECT_EQ(p.value("pb", "color"), "rgb(0, 0, 255)");
    EXPECT_EQ(p.value("c", "color"), "rgb(255, 0, 0)");
    EXPECT_EQ(p.value("pc", "color"), "rgb(255, 0, 0)");
    EXPECT_NE(p.value("d", "color"), "rgb(255, 0, 0)");
    EXPECT_NE(p.value("d", "color"), "rgb(0, 0, 255)");
    EXPECT_EQ(p.value("pd", "color"), p.value("d", "color"));
  }
}

TEST(ShadowCascade, NestedTreesKeepTheirOwnRules) {
  page p("<div id=outerhost><template shadowrootmode=open><style>p{color:red}</style>"
         "<p id=a>a</p><div id=innerhost><template shadowrootmode=open>"
         "<style>p{background-color:blue}</style><p id=b>b</p></template>"
         "<p id=c>c</p></div></template></div>");
  p.compute();
  EXPECT_EQ(p.value("a", "color"), "rgb(255, 0, 0)");
  // #b lies in the inner tree: the outer tree's rules do not reach it
  // (it inherits the colour from the inner host, which the outer sheet
  // does not style either).
  EXPECT_EQ(p.value("b", "color"), p.value("outerhost", "color"));
  EXPECT_EQ(p.value("b", "background-color"), "rgb(0, 0, 255)");
  // #c is a light child of the inner host, inside the outer tree.
  EXPECT_EQ(p.value("c", "color"), "rgb(255, 0, 0)");
  EXPECT_NE(p.value("c", "background-color"), "rgb(0, 0, 255)");
}

TEST(ShadowCascade, HostSelectorsOutsideAShadowSheetMatchNothing) {
  page p("<style>:host{color:red} ::slotted(p){color:red} :host(div){color:red}</style>"
         "<div id=host><template shadowrootmode=open><p id=in>i</p></template>"
         "<p id=light>l</p></div>");
  p.compute();
  for (const char *id : {"host", "in", "light"})
    EXPECT_NE(p.value(id, "color"), "rgb(255, 0, 0)") << id;
}

// A frame's document of another origin, grafted below its iframe, is
// styled as a document of its own: the page's sheets never reach its
// elements, its sheets never the page's (whatever their selectors say),
// its root inherits nothing from the iframe, and its layer order,
// registered custom properties, rem base, language, target and defined
// elements are its own.
TEST(FrameCascade, AFrameOfAnotherOriginIsADocumentOfItsOwn) {
  page p("<html lang=xx><head><style>"
         "@layer a, b; @layer a { p { border-top-style: solid } }"
         " @layer b { p { border-top-style: dotted } }"
         "@property --reg { syntax: '<length>'; inherits: false; initial-value: 7px }"
         "html { font-size: 20px } iframe { color: rgb(255, 0, 0); --inh: 3px }"
         "p { margin-top: var(--reg); width: 2rem } iframe p { word-spacing: 3px }"
         "p:lang(xx) { text-indent: 5px } x-el:defined { color: rgb(0, 128, 0) }"
         "</style></head><body><p id=pa>a</p><iframe id=f></iframe><p id=pt>t</p>"
         "<x-el id=xa></x-el></body></html>");
  ASSERT_NE(graft_frame(p.id("f"),
                        "<html id=fr><head><style>"
                        "@layer b, a; @layer a { p { border-top-style: solid } }"
                        " @layer b { p { border-top-style: dotted } }"
                        "@property --reg { syntax: '<length>'; inherits: false;"
                        " initial-value: 11px }"
                        "p { margin-top: var(--reg); width: 2rem; padding-left: var(--inh, 9px) }"
                        ":host ~ p, :host-context(body) ~ p, html:has(:host) p#pt"
                        " { color: rgb(255, 0, 0) }"
                        "html:root { outline-style: solid } p:lang(xx) { text-indent: 6px }"
                        "#tg:target { background-color: rgb(0, 255, 0) }"
                        "x-el:defined { color: rgb(0, 128, 0) }"
                        "</style></head><body><p id=fp>f</p><p id=tg>t</p><x-el id=xb></x-el>"
                        "</body></html>"),
            nullptr);
  kx_style_env env;
  kx_style_env_init(&env);
  kx_style_env_set_target_fragment(&env, "tg");
  kx_style_env_define_element(&env, "x-el");
  p.compute(false, &env);
  struct row {
    const char *id, *property, *want;
  };
  const row rows[] = {
      // Each document's own layer order and registered property.
      {"pa", "border-top-style", "dotted"},
      {"fp", "border-top-style", "solid"},
      {"pa", "margin-top", "7px"},
      {"fp", "margin-top", "11px"},
      // rem: each document's root font size.
      {"pa", "width", "40px"},
      {"fp", "width", "32px"},
      // Nothing inherited from the iframe (the built-in sheet's text
      // colour), no page rule matches.
      {"fp", "color", "rgb(26, 26, 26)"},
      {"fp", "padding-left", "9px"},
      {"fp", "word-spacing", ""},
      // The frame's rules never reach the page.
      {"pt", "color", "rgb(26, 26, 26)"},
      // The frame's root is its document's root; the page's language,
      // fragment and defined elements are not the frame's.
      {"fr", "outline-style", "solid"},
      {"pa", "text-indent", "5px"},
      {"fp", "text-indent", ""},
      {"tg", "background-color", ""},
      {"xa", "color", "rgb(0, 128, 0)"},
      {"xb", "color", "rgb(26, 26, 26)"},
  };
  // The frame's elements, which a page's lookup does not find.
  auto in_frame = [&](const char *id) {
    kx_node *f = p.id("f");
    for (kx_node *n = f ? f->first_child : NULL; n;) {
      if (n->kind == KX_NODE_ELEMENT) {
        const char *v = kx_element_get_attr(n, "id");
        if (v && strcmp(v, id) == 0) return n;
      }
      if (n->first_child) {
        n = n->first_child;
        continue;
      }
      while (n && n != f && !n->next_sibling) n = n->parent;
      n = n && n != f ? n->next_sibling : NULL;
    }
    return (kx_node *)NULL;
  };
  for (const row &r : rows) {
    kx_node *n = p.id(r.id);
    if (!n) n = in_frame(r.id);
    kx_style *st = n ? (kx_style *)g_hash_table_lookup(p.styles, n) : NULL;
    ASSERT_NE(st, nullptr) << r.id;
    int32_t prop = kx_css_prop_id(r.property);
    EXPECT_EQ(take(kx_css_value_serialize(st->values[prop])), r.want) << r.id << " " << r.property;
  }
  kx_style_env_clear(&env);
}

}  // namespace
