// Presentational hints: legacy colours, the declaration text built from
// legacy HTML attributes, and the cache of declaration sheets.
#include <gtest/gtest.h>

#include <locale.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "core/kx_core.h"
#include "style/cascade.h"
#include "style/sheet.h"
#include "style/ua.h"
#include "tests/support/comma_locale.h"
#include "tests/support/style_env.h"

namespace {

// ---------------------------------------------------------------------------
// Legacy colours
// ---------------------------------------------------------------------------

struct ColorCase {
  const char *text;
  // Expected channels from 0 to 255, alpha included, so an alpha of 0.5 is written as 128.
  int r, g, b, a;
};

// Text that is valid CSS must not reach the legacy rules, since they can give another answer:
// "#abc" doubles its digits here and gives 170, 187, 204, while "abc" in the next test gives 10,
// 11, 12. Transparent counts as a colour, with result 1 and alpha 0.
TEST(LegacyColor, CssSyntaxComesFirst) {
  const ColorCase cases[] = {
      {"#0f0", 0, 255, 0, 255},
      {"red", 255, 0, 0, 255},
      {"RED", 255, 0, 0, 255},
      {"  #0f0\n", 0, 255, 0, 255},  // trimmed before either parser
      {"#abc", 170, 187, 204, 255},
      {"rgb(1,2,3)", 1, 2, 3, 255},
      {"rgba(0,0,0,0.5)", 0, 0, 0, 128},
      {"transparent", 0, 0, 0, 0},
  };
  for (const ColorCase &c : cases) {
    // The start value 9 is none of the expected channels, so an output that was never written
    // shows up as a failure.
    uint8_t r = 9, g = 9, b = 9, a = 9;
    ASSERT_EQ(attr_is_color(c.text, &r, &g, &b, &a), 1) << c.text;
    EXPECT_EQ(r, c.r) << c.text;
    EXPECT_EQ(g, c.g) << c.text;
    EXPECT_EQ(b, c.b) << c.text;
    EXPECT_EQ(a, c.a) << c.text;
  }
}

// Non-hex characters turn into 0, the text is padded with zeros to a multiple of three and split
// into three components, and each is cut down to two digits. "chucknorris" becomes c00c00000000,
// split into c00c, 0000 and 0000, which gives c0, 00, 00 or 192, 0, 0.
TEST(LegacyColor, AnyOtherTextBecomesAColour) {
  // The cut has to happen before the split. 128 digits of f are padded to 129 and give three
  // components starting with ff. Had the zeros been kept, 228 digits would split into runs of 76,
  // and green and blue would come out as 0.
  std::string long_run(128, 'f');
  long_run += std::string(100, '0');  // beyond the first 128 code points: ignored
  // The broken "rgb(1,2" shows the steps together: it maps to 00b0102, is padded to 00b010200 and
  // split into 00b, 010 and 200. The last part does not begin with 0, so no shared zero is
  // removed, and the first two digits of each give 0, 1, 0x20.
  const ColorCase cases[] = {
      {"chucknorris", 192, 0, 0, 255},
      {"ninjaturtle", 0, 160, 0, 255},
      {"crap", 192, 160, 0, 255},
      {"sick", 0, 192, 0, 255},
      {"abc", 10, 11, 12, 255},              // one-digit components
      {"#123456789", 0x12, 0x45, 0x78, 255},  // not CSS: nine digits
      {"000100020003", 1, 2, 3, 255},         // shared leading zeros removed
      {"xx11223344yy55667788zz99aabbcc", 0x11, 0x55, 0x99, 255},  // last 8 of each
      {"\xF0\x9F\x98\x80" "a", 0, 0, 10, 255},  // above U+FFFF: "00"
      {"\xff\xfe", 0, 0, 0, 255},             // stray bytes: one "0" each
      {"#", 0, 0, 0, 255},
      {"rgb(1,2", 0, 1, 0x20, 255},           // broken CSS falls through to the legacy rules
      {long_run.c_str(), 255, 255, 255, 255},
  };
  for (const ColorCase &c : cases) {
    uint8_t r = 9, g = 9, b = 9, a = 9;
    ASSERT_EQ(attr_is_color(c.text, &r, &g, &b, &a), 1) << c.text;
    EXPECT_EQ(r, c.r) << c.text;
    EXPECT_EQ(g, c.g) << c.text;
    EXPECT_EQ(b, c.b) << c.text;
    EXPECT_EQ(a, c.a) << c.text;
  }
}

// A result of 0 must leave the caller's four channels as they were, so the caller may preset them
// and ignore a blank attribute.
TEST(LegacyColor, EmptyOrBlankTextIsNoColour) {
  const char *cases[] = {NULL, "", " ", "\t\n\f\r "};
  for (const char *text : cases) {
    uint8_t r = 9, g = 9, b = 9, a = 9;
    EXPECT_EQ(attr_is_color(text, &r, &g, &b, &a), 0) << (text ? text : "(null)");
    EXPECT_EQ(r, 9);  // outputs untouched
    EXPECT_EQ(a, 9);
  }
}

// ---------------------------------------------------------------------------
// Hint text
// ---------------------------------------------------------------------------

struct HintCase {
  const char *html;
  const char *tag;       // the first element of this name is tested
  // An empty string means the element yields no hint. The comparison covers the full text, so the
  // order of declarations, the spaces and the semicolons are fixed too.
  const char *expected;  // the whole declaration text
};

// The markers "<no document>" and "<no element>" differ from the empty string, so a failed parse
// or a mistyped tag can't pass as an element without hints.
static std::string hints_of(const char *html, const char *tag) {
  kx_node *doc = kx_html_parse(html, -1);
  EXPECT_NE(doc, nullptr);
  if (!doc)
    return "<no document>";
  kx_node *el = kx_node_find_first_element(doc, tag);
  std::string out = "<no element>";
  if (el) {
    char *text = presentational_hints_css(el);
    // The text is copied before it is freed. This assignment also depends on
    // presentational_hints_css returning a real string, empty when there are no hints, because a
    // std::string can't be assigned from NULL.
    out = text;
    g_free(text);
  }
  kx_node_free(doc);
  return out;
}

static void expect_hints(const HintCase *cases, size_t count) {
  for (size_t i = 0; i < count; i++)
    EXPECT_EQ(hints_of(cases[i].html, cases[i].tag), cases[i].expected) << cases[i].html;
}
// G_N_ELEMENTS needs a true array. Given a pointer, it would compute a wrong count and still
// compile.
#define EXPECT_HINTS(table) expect_hints(table, G_N_ELEMENTS(table))

// Letters on ol are case-sensitive because a and A name different styles, while the ul keywords
// match in any case. The two sets don't mix: disc on ol and a on ul give nothing.
TEST(Hints, ListTypes) {
  const HintCase cases[] = {
      {"<ol type=1>", "ol", "list-style-type: decimal;"},
      {"<ol type=a>", "ol", "list-style-type: lower-alpha;"},
      {"<ol type=A>", "ol", "list-style-type: upper-alpha;"},
      {"<ol type=i>", "ol", "list-style-type: lower-roman;"},
      {"<ol type=I>", "ol", "list-style-type: upper-roman;"},
      {"<ol type=x>", "ol", ""},
      {"<ol type=disc>", "ol", ""},
      {"<ol type=' a'>", "ol", ""},  // exact values only
      {"<ul type=SQUARE>", "ul", "list-style-type: square;"},
      {"<ul type=Circle>", "ul", "list-style-type: circle;"},
      {"<ul type=a>", "ul", ""},
  };
  EXPECT_HINTS(cases);
}

// The attribute counts on some elements and not on others: text works on body but not on div,
// color on font and hr but not on p. Values go through the legacy colour rules, so blank text
// gives no declaration instead of black.
TEST(Hints, ColourAttributes) {
  const HintCase cases[] = {
      {"<div bgcolor=chucknorris>", "div", "background-color: rgba(192,0,0,1);"},
      {"<div bgcolor='#0f0'>", "div", "background-color: rgba(0,255,0,1);"},
      {"<span bgcolor=red>", "span", "background-color: rgba(255,0,0,1);"},
      {"<div bgcolor=' '>", "div", ""},
      {"<div bgcolor=''>", "div", ""},
      {"<div bgcolor='rgba(0,0,0,0.5)'>", "div", "background-color: rgba(0,0,0,0.501961);"},
      {"<div bgcolor=transparent>", "div", "background-color: rgba(0,0,0,0);"},
      {"<body text=blue>", "body", "color: rgba(0,0,255,1);"},
      {"<div text=blue>", "div", ""},
      {"<font color=green>", "font", "color: rgba(0,128,0,1);"},
      {"<hr color=red>", "hr", "color: rgba(255,0,0,1);"},
      {"<p color=red>", "p", ""},
  };
  EXPECT_HINTS(cases);
}

// Generic families stay unquoted and keep their spelling; other names become a CSS string. In that
// string a quote or backslash gets a backslash, and a tab becomes \9 followed by a space. The
// space ends the escape: without it, the b in "a\tb" would be read as a further hex digit. The
// face holding "} * {" therefore stays one string and opens no new rule.
TEST(Hints, FontFaceAndSize) {
  const HintCase cases[] = {
      {"<font face='Arial, Helvetica'>", "font", "font-family: \"Arial, Helvetica\";"},
      {"<font face=monospace>", "font", "font-family: monospace;"},
      {"<font face=MonoSpace>", "font", "font-family: MonoSpace;"},
      {"<font face=ui-rounded>", "font", "font-family: ui-rounded;"},
      {"<font face=''>", "font", ""},
      // Quotes, backslashes and control bytes cannot end the string.
      {"<font face='a\"b\\c'>", "font", "font-family: \"a\\\"b\\\\c\";"},
      {"<font face='a\tb'>", "font", "font-family: \"a\\9 b\";"},
      {"<font face='x\"; } * { color: red'>", "font",
       "font-family: \"x\\\"; } * { color: red\";"},
      {"<font size=+1>", "font", "font-size: 0.63em;"},
      {"<font size=2>", "font", "font-size: 0.82em;"},
      {"<font size=3>", "font", "font-size: 1.00em;"},
      {"<font size=4>", "font", "font-size: 1.13em;"},
      {"<font size=5>", "font", "font-size: 1.50em;"},
      {"<font size=6>", "font", "font-size: 2.00em;"},
      {"<font size=7>", "font", "font-size: 3.00em;"},
      {"<font size=8>", "font", ""},
      {"<font size=0>", "font", ""},
      {"<font size=-2>", "font", ""},
      {"<font size=big>", "font", ""},
      {"<font color=red face=serif size=3>", "font",
       "color: rgba(255,0,0,1);font-family: serif;font-size: 1.00em;"},
      {"<div face=serif size=3>", "div", ""},
  };
  EXPECT_HINTS(cases);
}

// The leading number is used and the rest dropped, apart from a percent sign: "1,5" gives 1px and
// "1e3" gives 1000px. Text with no number gives no hint. Which dimension counts depends on the
// element: hr takes width but not height, tr height but not width, and div neither.
TEST(Hints, WidthAndHeight) {
  const HintCase cases[] = {
      {"<table><tr><td width='50%'>", "td", "width: 50%;"},
      {"<table><tr><td width=120>", "td", "width: 120px;"},
      {"<span width=10>", "span", ""},
      {"<img width=12.5>", "img", "width: 12.5px;"},
      {"<img width=' 30px'>", "img", "width: 30px;"},
      {"<img width=abc>", "img", ""},
      {"<img width='1,5'>", "img", "width: 1px;"},
      {"<img width=1e3>", "img", "width: 1000px;"},
      {"<pre width=80>", "pre", "width: 80px;"},
      {"<hr width='50%' height=3>", "hr", "width: 50%;"},  // no height hint for hr
      {"<table><tr height=40>", "tr", "height: 40px;"},
      {"<table><tr width=40>", "tr", ""},
      {"<canvas width=300 height=150>", "canvas", "width: 300px;height: 150px;"},
      {"<video height='10%'>", "video", "height: 10%;"},
      {"<div width=100 height=100>", "div", ""},
  };
  EXPECT_HINTS(cases);
}

// Table attributes also reach the cells: cellpadding becomes their padding, and a non-zero border
// gives them a 1px line however thick the table's own is. Large values are capped, border at 100px
// and cellspacing at 1000px. Empty and unreadable text differ for cellpadding: '' gives no padding
// declaration, abc gives 0px. The last row fixes the order in which a table's declarations are
// written.
TEST(Hints, Tables) {
  const HintCase cases[] = {
      {"<table border=1>", "table", "border: 1px solid #888;"},
      {"<table border=0>", "table", ""},
      {"<table border=500>", "table", "border: 100px solid #888;"},
      {"<table cellspacing=''>", "table", "border-spacing: 0px;"},
      {"<table cellspacing=4>", "table", "border-spacing: 4px;"},
      {"<table cellspacing=5000>", "table", "border-spacing: 1000px;"},
      {"<table align=center>", "table", "margin-left: auto; margin-right: auto;"},
      {"<table align=Right>", "table", "float: right;"},
      {"<table align=left>", "table", "float: left;"},
      {"<table align=justify>", "table", "text-align: justify;"},
      {"<table align=middle>", "table", ""},
      {"<table cellpadding=4 border=2><tr><td>x", "td", "padding: 4px;border: 1px solid #a0a0a0;"},
      {"<table cellpadding='' border=0><tr><th>x", "th", ""},
      {"<table cellpadding=abc><tr><td>x", "td", "padding: 0px;"},
      {"<table border=1><tr><td><div>x", "div", ""},
      {"<table><tr><td nowrap align=CENTER valign=Top>x", "td",
       "white-space: nowrap;text-align: center;vertical-align: top;"},
      {"<table><tr><td align=middle valign=center>x", "td", ""},
      {"<table><tr><th valign=BASELINE>x", "th", "vertical-align: baseline;"},
      // The outer cell is not affected by the table inside it.
      {"<table cellpadding=9><tr><td><table cellpadding=2><tr><td>x", "td", "padding: 9px;"},
      {"<table bgcolor=white width='80%' border=2 cellspacing=3 align=center>", "table",
       "background-color: rgba(255,255,255,1);width: 80%;border: 2px solid #888;"
       "border-spacing: 3px;margin-left: auto; margin-right: auto;"},
  };
  EXPECT_HINTS(cases);
}

// hints_of would stop at the first td, the outer one, so the inner cell is fetched by id. Its
// padding must come from the nearest enclosing table, 2px and not 9px.
TEST(Hints, NestedTableCellFindsItsOwnTable) {
  const char *html =
      "<table cellpadding=9><tr><td id=outer><table cellpadding=2 border=1><tr><td id=inner>x";
  kx_node *doc = kx_html_parse(html, -1);
  ASSERT_NE(doc, nullptr);
  kx_node *inner = kx_node_find_by_id(doc, "inner");
  ASSERT_NE(inner, nullptr);
  char *text = presentational_hints_css(inner);
  EXPECT_STREQ(text, "padding: 2px;border: 1px solid #a0a0a0;");
  g_free(text);
  kx_node_free(doc);
}

// The same align attribute turns into three things: text-align on blocks, float on images and
// automatic margins on rules. An unusable value is skipped while the other attributes still count,
// as with align=center vspace=3 on img. For hr, size=0 gives no height, and large sizes are capped
// at 1000px.
TEST(Hints, AlignOnBlocksImagesAndRules) {
  const HintCase cases[] = {
      {"<div align=center>", "div", "text-align: center;"},
      {"<p align=JUSTIFY>", "p", "text-align: justify;"},
      {"<h3 align=RIGHT>", "h3", "text-align: right;"},
      {"<h6 align=left>", "h6", "text-align: left;"},
      {"<span align=center>", "span", ""},
      {"<div align=top>", "div", ""},
      {"<img align=LEFT hspace=5 vspace='' border=2>", "img",
       "float: left;margin-left: 5px; margin-right: 5px;border: 2px solid;"},
      {"<img align=center vspace=3>", "img", "margin-top: 3px; margin-bottom: 3px;"},
      {"<img hspace=abc>", "img", "margin-left: 0px; margin-right: 0px;"},
      {"<img border=0>", "img", ""},
      {"<hr align=center>", "hr", "margin-left: auto; margin-right: auto;"},
      {"<hr align=left color=red size=3>", "hr",
       "margin-left: 0; margin-right: auto;color: rgba(255,0,0,1);height: 3px;"},
      {"<hr align=Right size=0>", "hr", "margin-left: auto; margin-right: 0;"},
      {"<hr size=99999>", "hr", "height: 1000px;"},
  };
  EXPECT_HINTS(cases);
}

// Null, a comment and an element without a name all give an empty string that must be freed, not
// NULL, so callers can use and free the result without a check.
TEST(Hints, NodesWithoutHints) {
  char *text = presentational_hints_css(NULL);
  EXPECT_STREQ(text, "");
  g_free(text);
  kx_node *comment = kx_node_new_comment(g_strdup("bgcolor=red"));
  text = presentational_hints_css(comment);
  EXPECT_STREQ(text, "");
  g_free(text);
  kx_node_free(comment);
  kx_node *nameless = kx_node_new_element(NULL);
  kx_element_set_attr(nameless, "bgcolor", "red");
  text = presentational_hints_css(nameless);
  EXPECT_STREQ(text, "");
  g_free(text);
  kx_node_free(nameless);
}

TEST(Hints, NumbersIgnoreTheNumericLocale) {
  kx_comma_locale comma;
  KX_NEED_COMMA_LOCALE(comma);
  // Proves that the comma locale is in force. With a point as the decimal separator the cases
  // below would pass without testing anything.
  ASSERT_EQ(strtod("1.5", NULL), 1.0) << "the locale should read 1.5 as 1";
  // Both directions are covered. Reading "12,5" must stop at the comma and give 12, although
  // strtod would accept 12.5 in this locale, and writing 12.5 or 0.501961 must still use a point,
  // since a comma would break the CSS.
  const HintCase cases[] = {
      {"<font size=1>", "font", "font-size: 0.63em;"},
      {"<img width=12.5>", "img", "width: 12.5px;"},
      {"<img width='12,5'>", "img", "width: 12px;"},
      {"<div bgcolor='rgba(0,0,0,0.5)'>", "div", "background-color: rgba(0,0,0,0.501961);"},
  };
  EXPECT_HINTS(cases);
  comma.end();
}

// ---------------------------------------------------------------------------
// Declaration-sheet cache
// ---------------------------------------------------------------------------

static const kx_css_decl *first_decl(kx_stylesheet *sheet) {
  if (!sheet || sheet->rules->len == 0)
    return NULL;
  kx_css_rule *rule = (kx_css_rule *)sheet->rules->pdata[0];
  return rule->decls.len ? &rule->decls.items[0] : NULL;
}

// Sheets are compared by address: equal text must return the very same sheet, even from another
// buffer, so the lookup goes by content and not by pointer. Null and empty text give no sheet. The
// sheets are borrowed from the cache, which is why nothing is freed here.
TEST(DeclSheetCache, EqualTextsShareOneSheet) {
  EXPECT_EQ(kx_css_cached_decl_sheet(NULL, NULL), nullptr);
  EXPECT_EQ(kx_css_cached_decl_sheet(NULL, ""), nullptr);
  kx_stylesheet *a = kx_css_cached_decl_sheet(NULL, "color: red;");
  ASSERT_NE(a, nullptr);
  std::string copy = "color: red;";  // equal text, another buffer
  EXPECT_EQ(kx_css_cached_decl_sheet(NULL, copy.c_str()), a);
  kx_stylesheet *b = kx_css_cached_decl_sheet(NULL, "color: blue;");
  EXPECT_NE(b, a);
  const kx_css_decl *decl = first_decl(a);
  ASSERT_NE(decl, nullptr);
  EXPECT_EQ(decl->prop, KX_PROP_COLOR);
  ASSERT_EQ(decl->value->kind, KX_CSS_COLOR);
  EXPECT_EQ(decl->value->color.r, 255);
}

// The brace closes the first rule and what follows is parsed as a rule of its own. Code that reads
// a declaration sheet can't assume that it holds exactly one rule.
TEST(DeclSheetCache, TextAfterAStrayBraceIsAnotherRule) {
  kx_stylesheet *sheet = kx_css_cached_decl_sheet(NULL, "color: red } p { margin-top: 2px");
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->rules->len, 2u);
}

TEST(DeclSheetCache, HintTextsParseAsDeclarations) {
  kx_stylesheet *sheet =
      kx_css_cached_decl_sheet(NULL, "background-color: rgba(192,0,0,1);font-size: 0.63em;");
  ASSERT_NE(sheet, nullptr);
  ASSERT_EQ(sheet->rules->len, 1u);
  kx_css_rule *rule = (kx_css_rule *)sheet->rules->pdata[0];
  // Declarations keep their written order, so items[1] is the font size. It is still 0.63em at
  // this stage; the em is resolved later, in the cascade.
  ASSERT_EQ(rule->decls.len, 2u);
  char *size = kx_css_value_serialize(rule->decls.items[1].value);
  EXPECT_STREQ(size, "0.63em");
  g_free(size);
}

// A full cache is emptied for the next new text, yet the sheets handed out
// just before stay usable: the cascade still reads an element's hint sheet
// after asking for its style attribute (ASan reports a use after free).
TEST(DeclSheetCache, EmptyingKeepsBorrowedSheetsAlive) {
  char text[64];
  // The cache is shared with the tests that ran before, so filling starts from its current size.
  // Numbering the texts from there makes each one in the loop different and leaves exactly one
  // free place for the hint below.
  guint start = kx_css_decl_sheet_cache_size();
  for (guint i = start; i < KX_DECL_SHEET_CACHE_MAX - 1; i++) {
    g_snprintf(text, sizeof text, "margin-top: %upx;", i);
    ASSERT_NE(kx_css_cached_decl_sheet(NULL, text), nullptr);
  }
  kx_stylesheet *hint = kx_css_cached_decl_sheet(NULL, "color: #010203;");
  // Confirms that the cache is exactly full. If one of the loop's texts had been cached already,
  // the next call would not empty the cache and the test would miss its point.
  ASSERT_EQ(kx_css_decl_sheet_cache_size(), (guint)KX_DECL_SHEET_CACHE_MAX);
  kx_stylesheet *style_attr = kx_css_cached_decl_sheet(NULL, "color: #040506;");  // empties the cache
  EXPECT_EQ(kx_css_decl_sheet_cache_size(), 1u);
  ASSERT_NE(style_attr, nullptr);
  // Reads the sheet that was handed out before the cache was emptied. Blue is 3, from #010203, so
  // its rules and values are still intact.
  const kx_css_decl *decl = first_decl(hint);
  ASSERT_NE(decl, nullptr);
  EXPECT_EQ(decl->value->color.b, 3);
  // A dropped text is parsed again into a sheet of its own.
  kx_stylesheet *again = kx_css_cached_decl_sheet(NULL, "color: #010203;");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(first_decl(again)->value->color.g, 2);
  // Adding the dropped text again must not displace the sheet of the style attribute, so the same
  // pointer is expected.
  EXPECT_EQ(kx_css_cached_decl_sheet(NULL, "color: #040506;"), style_attr);
}

}  // namespace

// ---------------------------------------------------------------------------
// Through the cascade
// ---------------------------------------------------------------------------

namespace {

// The hints and the built-in sheet meet the cascade: hints beat the
// built-in sheet, lose to every author rule, and a hint colour of an
// ancestor is inherited.
TEST(HintsInCascade, HintsAreAuthorDeclarationsOfSpecificityZero) {
  // Each id stands for one contest: a sets hints against the built-in sheet and a type rule, b
  // sets a hint against a class rule, p has no hint of its own, and f checks a font size in em.
  const char *html =
      "<body text=green><table border=1 cellpadding=3><tr>"
      "<td id=a bgcolor=red width='50%'>x</td>"
      "<td id=b bgcolor=red class=c>y</td></tr></table>"
      "<p id=p>z</p><font id=f size=7>big</font>";
  kx_node *doc = kx_html_parse(html, -1);
  ASSERT_NE(doc, nullptr);
  kx_stylesheet *author =
      kx_css_stylesheet_parse(NULL, "td { padding-top: 7px } .c { background-color: blue }", -1);
  style_env_scope style_page;
  // The result is keyed by node pointer, so the document has to stay alive until the last lookup.
  GHashTable *table = kx_css_compute(&style_page.env, doc, &author, 1);

  kx_style *a = (kx_style *)g_hash_table_lookup(table, kx_node_find_by_id(doc, "a"));
  ASSERT_NE(a, nullptr);
  const kx_css_value *bg = a->values[KX_PROP_BACKGROUND_COLOR];
  ASSERT_NE(bg, nullptr);
  ASSERT_EQ(bg->kind, KX_CSS_COLOR);
  EXPECT_EQ(bg->color.r, 255);  // the hint beats the built-in sheet's th/td defaults
  const kx_css_value *width = a->values[KX_PROP_WIDTH];
  ASSERT_NE(width, nullptr);
  ASSERT_EQ(width->kind, KX_CSS_LENGTH);
  EXPECT_EQ(width->length.unit, KX_UNIT_PCT);
  EXPECT_EQ(width->length.number, 50);
  // The fallback -1 is no expected length, so a missing value can't pass for a real one.
  // cellpadding=3 gives a hint for all four sides; the td rule replaces the top one with 7, and
  // the left one keeps 3.
  EXPECT_EQ(kx_css_length_or(a->values[KX_PROP_PADDING_TOP], -1), 7);    // author rule wins
  EXPECT_EQ(kx_css_length_or(a->values[KX_PROP_PADDING_LEFT], -1), 3);   // hint beats the sheet
  // Comes from border=1 on the table, handed to the cell as a hint.
  EXPECT_EQ(kx_css_length_or(a->values[KX_PROP_BORDER_TOP_WIDTH], -1), 1);
  // Neither the cell nor the table sets a colour, so the green of body has to pass down through
  // both; its green channel is 128.
  const kx_css_value *color = a->values[KX_PROP_COLOR];
  ASSERT_NE(color, nullptr);
  EXPECT_EQ(color->color.g, 128);  // body text=green, inherited

  kx_style *b = (kx_style *)g_hash_table_lookup(table, kx_node_find_by_id(doc, "b"));
  ASSERT_NE(b, nullptr);
  ASSERT_NE(b->values[KX_PROP_BACKGROUND_COLOR], nullptr);
  EXPECT_EQ(b->values[KX_PROP_BACKGROUND_COLOR]->color.b, 255);  // a class rule beats the hint

  kx_style *p = (kx_style *)g_hash_table_lookup(table, kx_node_find_by_id(doc, "p"));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(kx_css_length_or(p->values[KX_PROP_MARGIN_TOP], -1), 16);  // 1em of 16px
  kx_style *f = (kx_style *)g_hash_table_lookup(table, kx_node_find_by_id(doc, "f"));
  ASSERT_NE(f, nullptr);
  // The size 7 hint is 3.00em and the computed value is already in px.
  EXPECT_EQ(kx_css_length_or(f->values[KX_PROP_FONT_SIZE], -1), 48);  // 3em of 16px

  g_hash_table_destroy(table);
  kx_css_stylesheet_free(author);
  kx_node_free(doc);
}

}  // namespace
