// The built-in user-agent sheet: parsed once, and the defaults it gives to
// common elements. The defaults are read straight from the parsed rules: for
// an element of a test document the matching declarations of the sheet are
// ordered by importance, specificity and source order, as the cascade
// orders one sheet, and the last one is the sheet's value.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "core/kx_core.h"
#include "style/selector.h"
#include "style/sheet.h"
#include "style/ua.h"

namespace {

TEST(UaSheet, ParsedOncePerProcess) {
  kx_stylesheet *sheet = kx_css_ua_sheet();
  ASSERT_NE(sheet, nullptr);
  // Both calls return the same pointer, which is why ua_winner can ask for the sheet on each
  // lookup and never frees it.
  EXPECT_EQ(kx_css_ua_sheet(), sheet);
  // Equality with strlen also shows that the text has no NUL before its stated end.
  EXPECT_EQ(kx_ua_css_length, strlen(kx_ua_css));
  // The count is exact, so adding or removing a rule in the sheet's text means changing this
  // number too.
  EXPECT_EQ(sheet->rules->len, 87u);  // every rule of the text survives parsing
  // ua_winner walks the flat rule list and has no step for imports, layers or container
  // conditions. These three checks keep that shortcut valid, so a sheet that starts to use one of
  // them needs a change there as well.
  EXPECT_EQ(sheet->imports, nullptr);
  EXPECT_EQ(sheet->layer_names, nullptr);
  EXPECT_EQ(kx_css_stylesheet_has_container_rules(sheet), 0);
  for (guint i = 0; i < sheet->rules->len; i++) {
    kx_css_rule *rule = (kx_css_rule *)sheet->rules->pdata[i];
    EXPECT_GT(rule->decls.len, 0u) << "rule " << i << " lost its declarations";
    // ua_winner reads only decls, so a declaration left pending would be missed by the lookups
    // below.
    EXPECT_EQ(rule->pending_decls, nullptr);
  }
}

// Serves two roles in ua_winner: the best selector match within one rule, and the best declaration
// found so far. A value of NULL means no declaration was found, and a of -1 means no selector has
// matched yet. The value pointer is borrowed from the sheet and must not be freed.
struct Winner {
  const kx_css_value *value = NULL;
  int important = 0;
  int a = -1, b = 0, c = 0, order = 0, decl = 0;
};

// Compares field by field and lets the first difference decide, so specificity 0,1,0 beats 0,0,12.
// Importance comes before specificity, and the position of the rule and then of the declaration
// settles the remaining ties. Two equal records do not beat each other.
static int beats(const Winner &x, const Winner &y) {
  if (x.important != y.important)
    return x.important > y.important;
  if (x.a != y.a)
    return x.a > y.a;
  if (x.b != y.b)
    return x.b > y.b;
  if (x.c != y.c)
    return x.c > y.c;
  if (x.order != y.order)
    return x.order > y.order;
  return x.decl > y.decl;
}

// Works in two stages for each rule: it finds the highest specificity among the selectors that
// match the element, then offers the rule's declarations of prop as candidates with that
// specificity. It does no inheritance and computes no lengths, so the result is the value as the
// sheet states it.
static Winner ua_winner(kx_node *el, int32_t prop) {
  Winner best;
  kx_stylesheet *sheet = kx_css_ua_sheet();
  for (guint i = 0; i < sheet->rules->len; i++) {
    kx_css_rule *rule = (kx_css_rule *)sheet->rules->pdata[i];
    Winner spec;
    for (guint s = 0; s < rule->selectors.len; s++) {
      const kx_css_selector *sel = rule->selectors.items[s];
      // A selector with a pseudo-element styles that pseudo-element and not el, so its
      // declarations must not count as the element's defaults.
      if (sel->pseudo_element != KX_PSEUDO_NONE || !kx_css_selector_matches(NULL, sel, el))
        continue;
      Winner candidate;
      candidate.a = sel->spec_a;
      candidate.b = sel->spec_b;
      candidate.c = sel->spec_c;
      // Only the specificity fields are filled in at this point. The other fields are equal on
      // both sides, so beats() decides on specificity alone. For a list such as "p, details p",
      // the more specific matching entry would represent the rule.
      if (spec.a < 0 || beats(candidate, spec))
        spec = candidate;
    }
    if (spec.a < 0)
      continue;
    // The loop does not stop at the first hit, because a rule may set the same property twice. The
    // index stored in decl then lets the later declaration win.
    for (guint d = 0; d < rule->decls.len; d++) {
      const kx_css_decl *decl = &rule->decls.items[d];
      if (decl->prop != prop)
        continue;
      Winner candidate = spec;
      candidate.value = decl->value;
      candidate.important = decl->important;
      candidate.order = rule->order;
      candidate.decl = (int)d;
      // The value test admits the first candidate. After that a candidate has to win outright.
      if (!best.value || beats(candidate, best))
        best = candidate;
    }
  }
  return best;
}

// The sheet's value of a property for the element with id "t" of a
// document, given the engine marks `marks` first, as CSS text; "" when the
// sheet sets none.
static std::string ua_value(const char *html, int32_t prop, uint8_t marks = 0) {
  kx_node *doc = kx_html_parse(html, -1);
  // The ASSERT macros return without a value and so cannot be used in a function that returns a
  // string. A failed parse is recorded here, and the marker text returned below then fails the
  // caller's comparison as well.
  EXPECT_NE(doc, nullptr);
  if (!doc)
    return "<no document>";
  kx_node *el = kx_node_find_by_id(doc, "t");
  std::string out = "<no element>";
  if (el) {
    // The marks have to be in place before matching, since selectors in the sheet test them. They
    // are added to whatever marks the parser set.
    el->marks |= marks;
    Winner w = ua_winner(el, prop);
    // When the sheet sets nothing, w.value is NULL and the tables expect "". The serializer must
    // therefore return an allocated empty string for NULL, because a null pointer cannot be
    // assigned to a std::string.
    char *text = kx_css_value_serialize(w.value);
    out = text;
    // Importance is made part of the text, so a table row fails if the sheet gains or loses
    // !important on a default.
    if (w.important)
      out += " !important";
    g_free(text);
  }
  // By now out holds its own copy of the text, so nothing returned points into the document.
  kx_node_free(doc);
  return out;
}

// The default for marks lets most rows leave out the last column.
struct DefaultCase {
  const char *html;
  int32_t prop;
  const char *expected;
  uint8_t marks = 0;  // engine marks of the element
};

static void expect_defaults(const DefaultCase *cases, size_t count) {
  for (size_t i = 0; i < count; i++)
    EXPECT_EQ(ua_value(cases[i].html, cases[i].prop, cases[i].marks), cases[i].expected)
        << cases[i].html << " " << kProp[cases[i].prop];
}
// G_N_ELEMENTS works on a true array only. Given a pointer it would compute a wrong count, so the
// tables are declared locally in the tests and not passed in.
#define EXPECT_DEFAULTS(table) expect_defaults(table, G_N_ELEMENTS(table))

TEST(UaSheet, HeadingsAndParagraphs) {
  // Expected values are the sheet's own, not computed ones: h1 gives "2em" and not a pixel size.
  // An empty string means the sheet has no declaration for that element, even where the element
  // would inherit a value.
  const DefaultCase cases[] = {
      {"<h1 id=t>", KX_PROP_FONT_SIZE, "2em"},
      {"<h1 id=t>", KX_PROP_MARGIN_TOP, "0.67em"},
      {"<h1 id=t>", KX_PROP_MARGIN_BOTTOM, "0.67em"},
      {"<h1 id=t>", KX_PROP_MARGIN_LEFT, "0"},
      {"<h1 id=t>", KX_PROP_FONT_WEIGHT, "bold"},
      {"<h1 id=t>", KX_PROP_DISPLAY, "block"},
      {"<h2 id=t>", KX_PROP_FONT_SIZE, "1.5em"},
      {"<h2 id=t>", KX_PROP_MARGIN_TOP, "0.83em"},
      {"<h3 id=t>", KX_PROP_FONT_SIZE, "1.17em"},
      {"<h3 id=t>", KX_PROP_MARGIN_BOTTOM, "1em"},
      {"<h4 id=t>", KX_PROP_MARGIN_TOP, "1.33em"},
      {"<h5 id=t>", KX_PROP_FONT_SIZE, "0.83em"},
      {"<h6 id=t>", KX_PROP_FONT_SIZE, "0.67em"},
      {"<h6 id=t>", KX_PROP_MARGIN_TOP, "2.33em"},
      {"<h1 id=t>", KX_PROP_LINE_HEIGHT, "1.2"},
      {"<p id=t>", KX_PROP_MARGIN_TOP, "1em"},
      {"<p id=t>", KX_PROP_MARGIN_RIGHT, "0"},
      {"<body id=t>", KX_PROP_MARGIN_LEFT, "8px"},
      // the root carries the text defaults; body inherits them from it
      {"<html id=t>", KX_PROP_FONT_SIZE, "16px"},
      {"<html id=t>", KX_PROP_LINE_HEIGHT, "normal"},
      {"<body id=t>", KX_PROP_FONT_SIZE, ""},
      {"<body id=t>", KX_PROP_FONT_FAMILY, ""},
      {"<body id=t>", KX_PROP_LINE_HEIGHT, ""},
      {"<body id=t>", KX_PROP_DISPLAY, "block"},
      {"<html id=t>", KX_PROP_DISPLAY, "block"},
      {"<html id=t>", KX_PROP_MARGIN_LEFT, ""},
      {"<ul id=t>", KX_PROP_PADDING_LEFT, "40px"},
      {"<blockquote id=t>", KX_PROP_MARGIN_LEFT, "24px"},
      {"<pre id=t>", KX_PROP_WHITE_SPACE, "pre"},
      {"<pre id=t>", KX_PROP_FONT_FAMILY, "monospace"},
      {"<b id=t>", KX_PROP_FONT_WEIGHT, "bold"},
      {"<em id=t>", KX_PROP_FONT_STYLE, "italic"},
      {"<small id=t>", KX_PROP_FONT_SIZE, "0.85em"},
  };
  EXPECT_DEFAULTS(cases);
}

TEST(UaSheet, DisplayOfCommonElements) {
  // Several rows come in pairs that differ in a single condition: template with and without
  // shadowrootmode, the first and the second summary, audio with and without controls. For a
  // loaded iframe both competing declarations are important, so specificity or source order has to
  // put block ahead of none.
  const DefaultCase cases[] = {
      {"<div id=t>", KX_PROP_DISPLAY, "block"},
      {"<span id=t>", KX_PROP_DISPLAY, "inline"},
      {"<a id=t>", KX_PROP_DISPLAY, "inline"},
      {"<li id=t>", KX_PROP_DISPLAY, "block"},
      {"<section id=t>", KX_PROP_DISPLAY, "block"},
      {"<img id=t>", KX_PROP_DISPLAY, "inline"},
      {"<button id=t>", KX_PROP_DISPLAY, "inline-block"},
      {"<table id=t>", KX_PROP_DISPLAY, "table"},
      {"<table><caption id=t>", KX_PROP_DISPLAY, "table-caption"},
      {"<table><thead id=t>", KX_PROP_DISPLAY, "table-header-group"},
      {"<table><tr id=t>", KX_PROP_DISPLAY, "table-row"},
      {"<table><tr><td id=t>", KX_PROP_DISPLAY, "table-cell"},
      {"<table><col id=t>", KX_PROP_DISPLAY, "table-column"},
      {"<head id=t>", KX_PROP_DISPLAY, "none"},
      {"<script id=t></script>", KX_PROP_DISPLAY, "none"},
      {"<style id=t></style>", KX_PROP_DISPLAY, "none"},
      {"<template id=t></template>", KX_PROP_DISPLAY, "none"},
      {"<input id=t type=hidden>", KX_PROP_DISPLAY, "none"},
      {"<input id=t type=text>", KX_PROP_DISPLAY, ""},
      {"<div id=t hidden>", KX_PROP_DISPLAY, "none"},
      {"<dialog id=t>", KX_PROP_DISPLAY, "none"},
      {"<dialog id=t open>", KX_PROP_DISPLAY, "block"},
      {"<div id=t popover>", KX_PROP_DISPLAY, "none"},
      // The showing state is an engine mark; an attribute of the name
      // older builds used shows nothing.
      {"<div id=t popover data-kx-popover-open>", KX_PROP_DISPLAY, "none"},
      {"<audio id=t>", KX_PROP_DISPLAY, "none"},
      {"<audio id=t controls>", KX_PROP_DISPLAY, "inline-block"},
      {"<video id=t>", KX_PROP_DISPLAY, "block"},
      {"<iframe id=t></iframe>", KX_PROP_DISPLAY, "none !important"},
      // A loaded frame is an engine mark, which no attribute stands for.
      {"<iframe id=t></iframe>", KX_PROP_DISPLAY, "block !important", KX_NODE_MARK_FRAME_LOADED},
      {"<iframe id=t data-kx-frame-loaded></iframe>", KX_PROP_DISPLAY, "none !important"},
      {"<div><template id=t shadowrootmode=open></template></div>", KX_PROP_DISPLAY, "block"},
      {"<details><summary id=t>", KX_PROP_DISPLAY, "list-item"},
      {"<details><summary>a</summary><summary id=t>", KX_PROP_DISPLAY, "block"},
      {"<ruby><rp id=t>", KX_PROP_DISPLAY, "none"},
  };
  EXPECT_DEFAULTS(cases);
}

TEST(UaSheet, TablesLinksAndDetails) {
  // The border attribute has three outcomes: absent gives no declaration, 1 gives "1px" and 0
  // gives "0". The two rows with p show a contextual rule beating the plain one, since the left
  // margin is 16px directly inside details and 0 elsewhere.
  const DefaultCase cases[] = {
      {"<table id=t>", KX_PROP_BORDER_SPACING, "2px 2px"},
      {"<table><tr><th id=t>", KX_PROP_TEXT_ALIGN, "center"},
      {"<table><tr><td id=t>", KX_PROP_TEXT_ALIGN, "left"},
      {"<table><tr><td id=t>", KX_PROP_PADDING_TOP, "1px"},
      {"<table><tr><td id=t>", KX_PROP_BORDER_TOP_WIDTH, ""},
      {"<table border=1><tr><td id=t>", KX_PROP_BORDER_TOP_WIDTH, "1px"},
      {"<table border=1><tr><td id=t>", KX_PROP_BORDER_LEFT_STYLE, "solid"},
      {"<table border=0><tr><td id=t>", KX_PROP_BORDER_TOP_WIDTH, "0"},
      {"<a id=t href=x>", KX_PROP_TEXT_DECORATION, "underline"},
      {"<a id=t>", KX_PROP_TEXT_DECORATION, ""},  // not a link without href
      {"<details><p id=t>", KX_PROP_MARGIN_LEFT, "16px"},
      {"<p id=t>", KX_PROP_MARGIN_LEFT, "0"},
      {"<dl><dt id=t>", KX_PROP_MARGIN_TOP, "0.3em"},
      {"<abbr id=t title=x>", KX_PROP_CURSOR, "help"},
      {"<abbr id=t>", KX_PROP_CURSOR, ""},
      {"<details><summary id=t>", KX_PROP_LIST_STYLE_TYPE, "disclosure-closed"},
      {"<details open><summary id=t>", KX_PROP_LIST_STYLE_TYPE, "disclosure-open"},
      {"<details><summary id=t>", KX_PROP_LIST_STYLE_POSITION, "inside"},
      {"<bdo id=t>", KX_PROP_UNICODE_BIDI, "bidi-override"},
  };
  EXPECT_DEFAULTS(cases);
}

// Compares channels and not serialized text, so the result does not depend on how the sheet spells
// a colour.
TEST(UaSheet, Colours) {
  struct ColourCase {
    const char *html;
    int32_t prop;
    uint8_t r, g, b, a;
  };
  const ColourCase cases[] = {
      {"<html id=t>", KX_PROP_COLOR, 0x1a, 0x1a, 0x1a, 255},
      {"<a id=t href=x>", KX_PROP_COLOR, 0x06, 0x45, 0xad, 255},
      {"<mark id=t>", KX_PROP_BACKGROUND_COLOR, 0xff, 0xff, 0x00, 255},
      {"<hr id=t>", KX_PROP_BACKGROUND_COLOR, 0x88, 0x88, 0x88, 255},
      {"<input id=t>", KX_PROP_BACKGROUND_COLOR, 0, 0, 0, 0},
      {"<address id=t>", KX_PROP_COLOR, 0x55, 0x55, 0x55, 255},
  };
  for (const ColourCase &c : cases) {
    kx_node *doc = kx_html_parse(c.html, -1);
    ASSERT_NE(doc, nullptr);
    kx_node *el = kx_node_find_by_id(doc, "t");
    ASSERT_NE(el, nullptr) << c.html;
    Winner w = ua_winner(el, c.prop);
    ASSERT_NE(w.value, nullptr) << c.html;
    if (w.value->kind == KX_CSS_COLOR) {
      EXPECT_EQ(w.value->color.r, c.r) << c.html;
      EXPECT_EQ(w.value->color.g, c.g) << c.html;
      EXPECT_EQ(w.value->color.b, c.b) << c.html;
      EXPECT_EQ(w.value->color.a, c.a) << c.html;
    } else {
      // transparent may stay a keyword for the cascade to resolve.
      ASSERT_EQ(w.value->kind, KX_CSS_KEYWORD) << c.html;
      // A keyword is accepted only for a row that expects alpha 0. If another colour were left as
      // a keyword, its row would fail here on the alpha of 255.
      EXPECT_EQ(c.a, 0) << c.html;
      EXPECT_STREQ(w.value->text, "transparent");
    }
    kx_node_free(doc);
  }
}

}  // namespace
