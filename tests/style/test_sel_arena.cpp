// The arena that holds selector and rule records: the records a sheet's
// rules get read back and match as the same selectors parsed on their own
// (compound, complex, :is/:not/:has lists, attributes, pseudo-elements,
// nesting), dropped selectors and rules give their records back, every
// record lives exactly as long as its owner, and the parsers never read
// past a length-bounded buffer, whatever construct the text is cut in.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "style/selector.h"
#include "style/sheet.h"
#include "tests/support/style_env.h"

namespace {

// A text of a parsed selector that names every part of its records:
// combinators, tag, id, classes, attributes (name, operator, value, flag),
// pseudo-classes with their arguments and groups, nested groups and the
// pseudo-element.
std::string describe(const kx_css_selector *sel);

std::string describe_group(const kx_css_selector_group *group) {
  std::string out;
  for (uint32_t i = 0; group && i < group->len; i++)
    out += (i ? ", " : "") + describe(group->items[i]);
  return out;
}

std::string describe(const kx_css_selector *sel) {
  static const char *const kComb[] = {"", " ", " > ", " + ", " ~ "};
  static const char *const kOp[] = {"", "=", "^=", "$=", "*=", "~=", "|="};
  std::string out;
  for (uint32_t i = 0; i < sel->compound_count; i++) {
    const kx_css_simple *c = &sel->compounds[i];
    out += kComb[c->combinator];
    if (c->tag)
      out += c->tag;
    if (c->id)
      out += std::string("#") + c->id;
    for (uint32_t k = 0; k < c->class_count; k++)
      out += std::string(".") + c->classes[k];
    for (uint32_t k = 0; k < c->attr_count; k++) {
      const kx_attr_pred &a = c->attrs[k];
      out += std::string("[") + a.name + kOp[a.op];
      if (a.value)
        out += std::string("'") + a.value + "'";
      out += a.ci ? " i]" : "]";
    }
    for (uint32_t k = 0; k < c->pseudo_count; k++) {
      const kx_pseudo_pred &p = c->pseudos[k];
      out += ":pc" + std::to_string(p.kind);
      if (p.a || p.b)
        out += "(" + std::to_string(p.a) + "n+" + std::to_string(p.b) + ")";
      if (p.arg)
        out += std::string("(") + p.arg + ")";
      if (p.of)
        out += "{" + describe_group(p.of) + "}";
    }
    for (uint32_t k = 0; k < c->is_count; k++)
      out += ":is(" + describe_group(&c->is_groups[k]) + ")";
    for (uint32_t k = 0; k < c->not_count; k++)
      out += ":not(" + describe_group(&c->not_groups[k]) + ")";
    for (uint32_t k = 0; k < c->has_count; k++)
      out += ":has(" + describe_group(&c->has_groups[k]) + ")";
    if (c->unsupported)
      out += "!";
  }
  if (sel->pseudo_element)
    out += "::pe" + std::to_string(sel->pseudo_element);
  return out;
}

std::string label(const kx_node *n) {
  const char *id = kx_element_get_attr(n, "id");
  return id ? id : n->name;
}

// The labels of the elements below `root` that the selector matches, in
// document order.
void collect(const kx_css_selector *sel, kx_node *node, std::string *out) {
  for (kx_node *c = node->first_child; c; c = c->next_sibling) {
    if (c->kind != KX_NODE_ELEMENT)
      continue;
    if (kx_css_selector_matches(NULL, sel, c))
      *out += (out->empty() ? "" : " ") + label(c);
    collect(sel, c, out);
  }
}

const char *const kDoc =
    "<!DOCTYPE html><html><head></head><body>"
    "<div id=d1 class='box main'>"
    "<p id=p1 class='intro x'>one</p>"
    "<p id=p2 class=X title='Hello world' lang=en-GB>two</p>"
    "<span id=s1 data-x=''>three</span>"
    "<a id=a1 href='/doc.pdf'>pdf</a>"
    "</div>"
    "<ul id=u1><li id=l1>1</li><li id=l2 class=x>2</li><li id=l3>3</li></ul>"
    "<section id=n1><img id=i1></section>"
    "</body></html>";

struct RecordCase {
  const char *selector;  // as written in a rule
  const char *record;    // describe() of its record
  const char *matches;   // elements of kDoc it matches
};

const RecordCase kRecordCases[] = {
    {"div.box#d1.main", "div#d1.box.main", "d1"},
    {"div > p.intro + p", "div > p.intro + p", "p2"},
    {"ul li ~ li", "ul li ~ li", "l2 l3"},
    {"[title^='hello' i]", "[title^='hello' i]", "p2"},
    {"a[href$=\".pdf\"], [data-x]", "a[href$='.pdf']", "a1 s1"},
    {"[lang|=en]", "[lang|='en']", "p2"},
    {":is(p, span).x", ".x:is(p, span)", "p1"},
    {"p:not(.intro, #p2)", "p:not(.intro, #p2)", ""},
    {"li:not(:first-child):not(.x)", "li:not(:pc0):not(.x)", "l3"},
    {"section:has(> img)", "section:has( > img)", "n1"},
    {"div:has(a[href]) > span", "div:has(a[href]) > span", "s1"},
    {"li:nth-child(2n+1 of :not(.x))", "li:pc15(2n+1){:not(.x)}", "l1"},
    {":where(ul, section) > *", ":is(ul, section) > *", "l1 l2 l3 i1"},
    {"p:lang(en)", "p:pc32(en)", "p2"},
    {"p::before", "p::pe1", ""},
    {"li:first-line", "li::pe4", ""},
    {"p:unknown-thing", "p!", ""},
};

// The selectors of a sheet's rules, one rule per case.
std::string sheet_text() {
  std::string css;
  for (const RecordCase &c : kRecordCases)
    css += std::string(c.selector) + " { color: red }\n";
  return css;
}

TEST(SelectorArena, SheetRecordsReadBackAndMatchLikeLoneSelectors) {
  kx_node *doc = kx_html_parse(kDoc, -1);
  ASSERT_NE(doc, nullptr);
  std::string css = sheet_text();
  kx_stylesheet *sheet = kx_css_stylesheet_parse(NULL, css.c_str(), -1);
  ASSERT_EQ(sheet->rules->len, sizeof kRecordCases / sizeof kRecordCases[0]);
  for (guint r = 0; r < sheet->rules->len; r++) {
    const RecordCase &c = kRecordCases[r];
    const kx_css_rule *rule = (const kx_css_rule *)g_ptr_array_index(sheet->rules, r);
    kx_css_selector_list *alone = kx_css_parse_selector_list(c.selector);
    ASSERT_EQ(rule->selectors.len, kx_css_selector_list_count(alone)) << c.selector;
    std::string from_sheet, from_list;
    for (uint32_t s = 0; s < rule->selectors.len; s++) {
      EXPECT_EQ(describe(rule->selectors.items[s]), describe(kx_css_selector_list_at(alone, s)))
          << c.selector;
      EXPECT_EQ(rule->selectors.items[s]->spec_a, kx_css_selector_list_at(alone, s)->spec_a);
      EXPECT_EQ(rule->selectors.items[s]->spec_b, kx_css_selector_list_at(alone, s)->spec_b);
      EXPECT_EQ(rule->selectors.items[s]->spec_c, kx_css_selector_list_at(alone, s)->spec_c);
      collect(rule->selectors.items[s], doc, &from_sheet);
      collect(kx_css_selector_list_at(alone, s), doc, &from_list);
    }
    EXPECT_EQ(describe(rule->selectors.items[0]), c.record) << c.selector;
    EXPECT_EQ(from_sheet, from_list) << c.selector;
    EXPECT_EQ(from_sheet, c.matches) << c.selector;  // member by member, each in document order
    kx_css_selector_list_free(alone);
  }
  kx_css_stylesheet_free(sheet);
  kx_node_free(doc);
}

TEST(SelectorArena, NestedRulesGetTheirFlatSelectors) {
  const char *css =
      ".box { color: red; & > .intro { color: blue } .x & { color: green }"
      "  @media (min-width: 1px) { &:hover { color: black } } }";
  kx_stylesheet *sheet = kx_css_stylesheet_parse(NULL, css, -1);
  ASSERT_EQ(sheet->rules->len, 4u);
  const char *const expected[] = {
      ".box",
      ":is(.box) > .intro",
      ".x :is(.box)",
      ":pc22:is(.box)",  // pseudo-classes are listed before groups
  };
  for (guint r = 0; r < 4; r++) {
    const kx_css_rule *rule = (const kx_css_rule *)g_ptr_array_index(sheet->rules, r);
    ASSERT_EQ(rule->selectors.len, 1u);
    EXPECT_EQ(describe(rule->selectors.items[0]), expected[r]) << r;
  }
  kx_css_stylesheet_free(sheet);
}

// Dropped selectors and rules give their records back: a sheet with invalid
// rules between its valid ones takes as many arena bytes as the valid
// rules alone.
TEST(SelectorArena, DroppedRecordsAreGivenBack) {
  std::string valid, mixed;
  for (int i = 0; i < 2000; i++) {
    std::string rule = ".c" + std::to_string(i) + " > p:is(.a, .b)[x='y'] { color: red }\n";
    valid += rule;
    mixed += rule;
    // A list with one bad member, a bad :is() member inside a good rule's
    // neighbour, and a dangling combinator.
    mixed += ".k" + std::to_string(i) + ":is(.a, .b) .q, p > { color: blue }\n";
    mixed += "div ++ p, .z" + std::to_string(i) + " { color: blue }\n";
  }
  kx_stylesheet *a = kx_css_stylesheet_parse(NULL, valid.c_str(), -1);
  kx_stylesheet *b = kx_css_stylesheet_parse(NULL, mixed.c_str(), -1);
  ASSERT_EQ(a->rules->len, 2000u);
  ASSERT_EQ(b->rules->len, 2000u);
  EXPECT_EQ(kx_sel_arena_bytes(a->arena), kx_sel_arena_bytes(b->arena));
  kx_css_stylesheet_free(a);
  kx_css_stylesheet_free(b);

  // An invalid member of a forgiving list gives its records back too.
  kx_sel_arena *one = kx_sel_arena_new();
  kx_sel_arena *two = kx_sel_arena_new();
  std::string good, bad;
  for (int i = 0; i < 500; i++) {
    good += ".g" + std::to_string(i) + ", ";
    bad += ".g" + std::to_string(i) + ", a[b=] .x:is(.y), ";
  }
  kx_css_selector_group *g1 = parse_selector_group(one, good.c_str(), good.size(), 0, NULL);
  kx_css_selector_group *g2 = parse_selector_group(two, bad.c_str(), bad.size(), 0, NULL);
  EXPECT_EQ(g1->len, 500u);
  EXPECT_EQ(g2->len, 500u);
  EXPECT_EQ(kx_sel_arena_bytes(one), kx_sel_arena_bytes(two));
  kx_sel_arena_free(one);
  kx_sel_arena_free(two);
}

// A large sheet's 2 MiB blocks go back to the process's kept blocks when
// the sheet is freed, and the next sheet is written into them: its records,
// on memory that still holds the first sheet's, read back as the same
// selectors parsed on their own, with their own declarations.
TEST(SelectorArena, FreedBlocksAreWrittenAgain) {
  while (kx_kept_blocks() > 0) {
    int zeroed = 0;
    kx_unmap_blocks(kx_take_block(1, &zeroed), KX_BLOCK_BYTES);
  }
  auto make = [](const char *prefix, const char *margin, const char *color) {
    std::string css;
    for (int i = 0; i < 12000; i++)
      css += std::string(".") + prefix + std::to_string(i) + " > p:is(.a, #" + prefix +
             ")[x='" + prefix + "' i]:nth-child(2n+1 of ." + prefix + ") { margin: " + margin +
             "; color: " + color + " }\n";
    return css;
  };
  std::string first = make("first", "1px", "red"), second = make("sec", "2em", "green");
  kx_stylesheet *a = kx_css_stylesheet_parse(NULL, first.c_str(), -1);
  ASSERT_EQ(a->rules->len, 12000u);
  ASSERT_GT(kx_sel_arena_bytes(a->arena), 2 * KX_BLOCK_BYTES);
  kx_css_stylesheet_free(a);
  uint32_t kept = kx_kept_blocks();
  EXPECT_GE(kept, 2u);

  kx_stylesheet *b = kx_css_stylesheet_parse(NULL, second.c_str(), -1);
  ASSERT_EQ(b->rules->len, 12000u);
  EXPECT_LT(kx_kept_blocks(), kept);
  for (guint r = 0; r < b->rules->len; r += 97) {
    const kx_css_rule *rule = (const kx_css_rule *)g_ptr_array_index(b->rules, r);
    std::string selector =
        ".sec" + std::to_string(r) + " > p:is(.a, #sec)[x='sec' i]:nth-child(2n+1 of .sec)";
    kx_css_selector_list *alone = kx_css_parse_selector_list(selector.c_str());
    ASSERT_EQ(rule->selectors.len, 1u);
    EXPECT_EQ(describe(rule->selectors.items[0]), describe(kx_css_selector_list_at(alone, 0)));
    kx_css_selector_list_free(alone);
    // margin's four sides and the colour, each with its own value.
    ASSERT_EQ(rule->decls.len, 5u);
    for (uint32_t d = 0; d < rule->decls.len; d++) {
      ASSERT_NE(rule->decls.items[d].value, nullptr);
      EXPECT_EQ(rule->decls.items[d].value->kind, d < 4 ? KX_CSS_LENGTH : KX_CSS_COLOR) << r;
    }
  }
  kx_css_stylesheet_free(b);
}

// Records have one owner. No call frees a single selector: the sheet's
// records, the rule index the cascade builds over them and the index's
// pointers into them all go with kx_css_stylesheet_free, and a list's with
// kx_css_selector_list_free; a selector handed out is borrowed from that
// owner. Under the sanitizers this test shows the index dropped with its
// sheet, with no record read after it is freed and none left behind.
TEST(SelectorArena, RecordsLiveExactlyAsLongAsTheirOwner) {
  style_env_scope page;
  kx_node *doc = kx_html_parse(kDoc, -1);
  std::string css = sheet_text();
  for (int round = 0; round < 3; round++) {
    kx_stylesheet *sheet = kx_css_stylesheet_parse(&page.env, css.c_str(), -1);
    GHashTable *styles = kx_css_compute(&page.env, doc, &sheet, 1);
    ASSERT_NE(sheet->rule_index, nullptr);  // built over the sheet's records, owned by it
    const kx_style *p2 = (const kx_style *)g_hash_table_lookup(styles, kx_node_find_by_id(doc, "p2"));
    ASSERT_NE(p2, nullptr);
    g_hash_table_destroy(styles);
    kx_css_stylesheet_free(sheet);  // the index, the rules and their selectors together
  }
  kx_css_selector_list *list = kx_css_parse_selector_list("p, :is(li, a) ~ li");
  ASSERT_EQ(kx_css_selector_list_count(list), 2u);
  const kx_css_selector *borrowed = kx_css_selector_list_at(list, 1);
  std::string out;
  collect(borrowed, doc, &out);
  EXPECT_EQ(out, "l2 l3");
  EXPECT_EQ(kx_css_selector_list_at(list, 2), nullptr);
  kx_css_selector_list_free(list);
  kx_css_selector_list_free(NULL);
  kx_sel_arena_free(NULL);
  kx_node_free(doc);
}

// A text whose every prefix cuts some construct: comments, strings,
// escapes, url(), each kind of at-rule, nesting, attribute selectors,
// functional pseudo-classes, An+B, declarations with !important, var() and
// custom properties.
const char *const kRichSheet =
    "@charset \"utf-8\";@import url(\"a.css\") layer(x) screen;@layer base, top;"
    "/* comment */ .a\\31 b, #i[x='y\\'z' i] > p:is(.q, :not([z])) ~ li:nth-child(2n+1 of .r)::before"
    "{ color: rgb(1 2 3 / 50%) !important; --v: { x }; background: url(x.png) var(--v, red); }"
    "@media (min-width: 10px) and (max-width: 900px) { .m { margin: 1px 2px } }"
    "@supports (display: grid) and selector(:has(a)) { .s { display: grid } }"
    "@layer base { .l { padding: 0 } } @scope (.card) to (.content) { img { width: 1px } }"
    "@font-face { font-family: F; src: url(f.woff2) format('woff2') }"
    "@keyframes k { from { opacity: 0 } 50% { opacity: .5 } to { opacity: 1 } }"
    "@property --p { syntax: '<length>'; inherits: false; initial-value: 0px }"
    "@container (min-width: 1px) { .c { color: blue } }"
    ".n { color: red; & .child { color: blue } &:hover { color: green } }"
    "a[href^=\"http\"]:where(:hover, :focus-visible) { outline: 1px solid }"
    "p:lang(en):dir(rtl):host-context(.h) { content: \"\\201C\" attr(x) }";

// Parses every prefix of the text from a heap buffer of exactly its size
// (no terminating zero): the sanitizers report any read past the end.
TEST(SelectorArena, ParsersStayInsideExactlySizedBuffers) {
  size_t length = strlen(kRichSheet);
  for (size_t n = 0; n <= length; n++) {
    char *buffer = (char *)g_malloc(n ? n : 1);
    memcpy(buffer, kRichSheet, n);
    kx_stylesheet *sheet = kx_css_stylesheet_parse(NULL, buffer, (gssize)n);
    kx_css_stylesheet_free(sheet);
    kx_sel_arena *arena = kx_sel_arena_new();
    parse_selector_group(arena, buffer, n, 0, NULL);
    const char *cursor = buffer;
    parse_one_selector(arena, &cursor, buffer + n, 0, NULL);
    EXPECT_LE(cursor, buffer + n);
    kx_sel_arena_free(arena);
    g_free(buffer);
  }
}

// The same with the text ending at a page that cannot be read: a read past
// the end faults even without the sanitizers.
TEST(SelectorArena, ParsersStopAtAGuardPage) {
  long page = sysconf(_SC_PAGESIZE);
  size_t length = strlen(kRichSheet);
  size_t span = ((length + (size_t)page - 1) / (size_t)page) * (size_t)page;
  char *map = (char *)mmap(NULL, span + (size_t)page, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  ASSERT_EQ(mprotect(map + span, (size_t)page, PROT_NONE), 0);
  for (size_t n = 0; n <= length; n++) {
    char *text = map + span - n;
    memcpy(text, kRichSheet, n);
    kx_css_stylesheet_free(kx_css_stylesheet_parse(NULL, text, (gssize)n));
    kx_sel_arena *arena = kx_sel_arena_new();
    parse_selector_group(arena, text, n, 0, NULL);
    kx_sel_arena_free(arena);
  }
  munmap(map, span + (size_t)page);
}

}  // namespace
