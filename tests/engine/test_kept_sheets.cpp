// The page's kept sheets in process: a relayout of an unchanged page parses
// nothing again, and every change a script makes to the page's sheets (a
// style element's text, an added link, a media attribute, a CSSOM edit) is
// seen at the next layout. Sheets come from the loopback server.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "bindings/kx_bindings.h"
#include "engine/kx_engine.h"
#include "script/kx_script.h"
#include "tests/engine/sheet_server.h"
#include "tests/support/http_server.h"
#include "tests/support/net_home.h"

static kx_test_net_home g_home("kx-engine-kept-sheets");

namespace {

// One page with its script context and kept sheets, laid out as the runner
// and a tab lay out their pages.
struct kept_page {
  std::string base;
  kx_node *doc = NULL;
  kx_js *js = NULL;
  kx_engine_sheets *kept = NULL;
  GHashTable *styles = NULL;
  kx_box *root = NULL;

  kept_page(const char *html, const std::string &page_url) : base(page_url) {
    kx_bindings_init();
    doc = kx_html_parse(html, -1);
    js = kx_js_new(NULL, NULL, NULL, NULL, NULL, NULL);
    kx_js_run_scripts_in_doc(js, doc, base.c_str());
    kept = kx_engine_sheets_new();
  }
  ~kept_page() {
    drop();
    kx_engine_sheets_free(kept);
    kx_js_free(js);
    kx_node_free(doc);
  }
  void drop() {
    kx_js_set_layout_root(js, NULL);
    kx_js_set_style_table(js, NULL);
    kx_box_free(root);
    root = NULL;
    if (styles) g_hash_table_destroy(styles);
    styles = NULL;
  }
  void layout() {
    drop();
    kx_page_relayout page = {};
    page.document = doc;
    page.base_url = base.c_str();
    page.viewport_width = 800;
    page.viewport_height = 600;
    page.js = js;
    page.sheets = kept;
    styles = kx_engine_relayout(&page, &root);
  }
  void run(const char *script) { g_free(kx_js_eval_source(js, script, "kept-sheets-test")); }
  int width(const char *id) {
    const kx_box *b = kx_box_find_by_dom(NULL, root, kx_node_find_by_id(doc, id));
    return b ? (int)b->w : -1;
  }
  // The computed width in px, -1 when the element has none.
  int style_width(const char *id) {
    const kx_style *s = (const kx_style *)g_hash_table_lookup(styles, kx_node_find_by_id(doc, id));
    const kx_css_value *v = s ? s->values[KX_PROP_WIDTH] : NULL;
    return v && v->kind == KX_CSS_LENGTH ? (int)v->length.number : -1;
  }
  int64_t parses() { return kx_engine_sheets_parse_count(kept); }
};

class KeptSheets : public kx_sheet_server_test {};

// The body's content width: a div without a width of its own.
constexpr int kAuto = 784;

TEST_F(KeptSheets, ChangesAreSeenAtTheNextLayoutAndNothingElseIsParsedAgain) {
  css("/b.css", "@import 'i.css'; #b{width:20px}");
  css("/i.css", "#c{width:30px}");
  css("/late.css", "#a{width:40px}");
  kept_page p("<head><style id=s>#a{width:10px}</style><link rel=stylesheet href=/b.css>"
              "</head><body><div id=a></div><div id=b></div><div id=c></div></body>",
              url("/page.html"));
  p.layout();
  EXPECT_EQ(p.width("a"), 10);
  EXPECT_EQ(p.width("b"), 20);
  EXPECT_EQ(p.width("c"), 30);
  // The style element, the link and its import.
  EXPECT_EQ(p.parses(), 3);
  p.layout();
  p.layout();
  EXPECT_EQ(p.parses(), 3);
  EXPECT_EQ(p.width("a"), 10);

  struct change_case {
    const char *script;
    int a;          // width of #a after the next layout
    int64_t parsed; // sheets parsed for it
  } cases[] = {
      // The text node's data (no tree change) and the whole text.
      {"document.getElementById('s').firstChild.data='#a{width:11px}'", 11, 1},
      {"document.getElementById('s').textContent='#a{width:12px}'", 12, 1},
      // A CSSOM edit rewrites the element's text.
      {"document.styleSheets[0].insertRule('#a{width:13px}',1)", 13, 1},
      {"void 0", 13, 0},
      // A media attribute that stops matching, then matches again.
      {"document.getElementById('s').setAttribute('media','print')", kAuto, 0},
      {"document.getElementById('s').setAttribute('media','screen')", 13, 1},
      // A link added after the others wins.
      {"var l=document.createElement('link');l.rel='stylesheet';l.href='/late.css';"
       "document.head.appendChild(l)",
       40, 1},
      // A parse no layout took is not kept.
      {"l.setAttribute('media','print')", 13, 0},
      {"l.removeAttribute('media')", 40, 1},
      // A style element removed.
      {"l.remove();document.getElementById('s').remove()", kAuto, 0},
      {"void 0", kAuto, 0},
  };
  for (const change_case &c : cases) {
    int64_t before = p.parses();
    p.run(c.script);
    p.layout();
    EXPECT_EQ(p.width("a"), c.a) << c.script;
    EXPECT_EQ(p.parses() - before, c.parsed) << c.script;
    EXPECT_EQ(p.width("b"), 20) << c.script;
    EXPECT_EQ(p.width("c"), 30) << c.script;
  }
}

TEST_F(KeptSheets, SameTextInSeveralPlacesIsParsedOnce) {
  kept_page p("<style>#a{width:10px}</style><div id=a></div>"
              "<div id=h><template shadowrootmode=open><style>p{width:15px}</style>"
              "<p id=x>x</p></template></div>"
              "<div id=k><template shadowrootmode=open><style>p{width:15px}</style>"
              "<p id=y>y</p></template></div><p id=z>z</p>",
              url("/page.html"));
  p.layout();
  EXPECT_EQ(p.parses(), 2);
  EXPECT_EQ(p.width("a"), 10);
  // Each shadow root's copy styles its own tree, not the page.
  EXPECT_EQ(p.style_width("x"), 15);
  EXPECT_EQ(p.style_width("y"), 15);
  EXPECT_EQ(p.style_width("z"), -1);
  EXPECT_EQ(p.width("z"), kAuto);
  GPtrArray *sheets = g_ptr_array_new();
  GPtrArray *scopes = g_ptr_array_new();
  kx_engine_sheets_collect(NULL, p.kept, p.doc, p.base.c_str(), p.js, sheets, scopes);
  ASSERT_EQ(sheets->len, 3u);
  EXPECT_EQ(sheets->pdata[1], sheets->pdata[2]);
  EXPECT_EQ(scopes->pdata[0], nullptr);
  EXPECT_EQ(scopes->pdata[1], kx_node_find_by_id(p.doc, "h")->first_child);
  EXPECT_EQ(scopes->pdata[2], kx_node_find_by_id(p.doc, "k")->first_child);
  g_ptr_array_free(scopes, TRUE);
  g_ptr_array_free(sheets, TRUE);
  EXPECT_EQ(p.parses(), 2);
}

TEST_F(KeptSheets, AStyleElementFreedBehindTheScriptsBackIsForgotten) {
  kept_page p("<style id=s>#a{width:10px}</style><div id=a></div>", url("/page.html"));
  p.layout();
  EXPECT_EQ(p.width("a"), 10);
  // Removed and freed without the script context: the DOM generation
  // stays, and the kept list must not reach the freed element.
  kx_node_free(kx_node_remove(kx_node_find_by_id(p.doc, "s")));
  p.layout();
  EXPECT_EQ(p.width("a"), kAuto);
}

TEST_F(KeptSheets, AFailedImportIsAskedForAgain) {
  css("/top.css", "@import 'gone.css'; #a{width:20px}");
  kept_page p("<link rel=stylesheet href=/top.css><div id=a></div><div id=c></div>",
              url("/page.html"));
  p.layout();
  EXPECT_EQ(p.width("a"), 20);
  int64_t first = p.parses();
  css("/gone.css", "#c{width:30px}");
  p.layout();
  EXPECT_EQ(p.width("c"), 30);
  EXPECT_GT(p.parses(), first);
  int64_t second = p.parses();
  p.layout();
  EXPECT_EQ(p.parses(), second);
}

}  // namespace

namespace {

// CSSOM edits of a parsed sheet, each followed by a layout that reads the
// rules again: inserted and deleted rules, a declaration set on an
// element, the rules read back as text. Under the sanitizers this shows
// the declarations of each parse read and freed with their sheet.
TEST_F(KeptSheets, SheetsEditedThroughTheObjectModelAfterParse) {
  kept_page p("<head><style id=s>#a{width:10px;margin:1px 2px}#b{width:20px!important}"
              "#c{--w:30px;width:var(--w)}</style></head>"
              "<body><div id=a></div><div id=b></div><div id=c></div></body>",
              "http://127.0.0.1/edit.html");
  p.layout();
  EXPECT_EQ(p.style_width("a"), 10);
  EXPECT_EQ(p.style_width("b"), 20);
  EXPECT_EQ(p.style_width("c"), 30);
  struct edit_case {
    const char *script;
    int a, b, c;  // computed widths after the next layout
  } cases[] = {
      {"document.styleSheets[0].insertRule('#a{width:11px}',3)", 11, 20, 30},
      {"document.styleSheets[0].insertRule('#b{width:21px}',0)", 11, 20, 30},
      {"document.styleSheets[0].deleteRule(0)", 11, 20, 30},
      {"document.styleSheets[0].deleteRule(3)", 10, 20, 30},
      {"document.styleSheets[0].insertRule('#c{--w:31px}',3)", 10, 20, 31},
      {"document.getElementById('a').style.setProperty('width','12px')", 12, 20, 31},
      {"document.styleSheets[0].deleteRule(1)", 12, -1, 31},
      {"document.title=document.styleSheets[0].cssRules.length+':'+"
       "document.styleSheets[0].cssRules[0].cssText",
       12, -1, 31},
  };
  for (const edit_case &c : cases) {
    p.run(c.script);
    p.layout();
    EXPECT_EQ(p.style_width("a"), c.a) << c.script;
    EXPECT_EQ(p.style_width("b"), c.b) << c.script;
    EXPECT_EQ(p.style_width("c"), c.c) << c.script;
  }
}

// A document without scripts and its kept sheets, collected as the
// runner collects a page's sheets (no links without a base URL).
struct page_doc_with_styles {
  kx_node *doc = NULL;
  kx_engine_sheets *kept = kx_engine_sheets_new();
  explicit page_doc_with_styles(const char *html) { doc = kx_html_parse(html, -1); }
  ~page_doc_with_styles() {
    kx_engine_sheets_free(kept);
    kx_node_free(doc);
  }
  // The @font-face counts of the collected sheets, joined with ",".
  std::string collect(kx_node *document) {
    GPtrArray *sheets = g_ptr_array_new();
    kx_engine_sheets_collect(NULL, kept, document, NULL, NULL, sheets, NULL);
    std::string out;
    for (guint i = 0; i < sheets->len; i++) {
      if (i) out += ",";
      out += std::to_string(
          kx_css_stylesheet_font_face_count((const kx_stylesheet *)sheets->pdata[i]));
    }
    g_ptr_array_free(sheets, TRUE);
    return out;
  }
  std::string collect() { return collect(doc); }
};

// The sheets of a document's style elements come in tree order: one below
// another style element too, none from noscript, template contents, a
// media attribute that does not match or an empty element. Each sheet is
// told by its number of @font-face blocks.
TEST(KeptSheetsWalk, StyleElementsInTreeOrderSkippingNoscript) {
  page_doc_with_styles p(
      "<style>@font-face{font-family:a;src:url(a.woff)}</style>"
      "<noscript><style>@font-face{font-family:b;src:url(b.woff)}</style></noscript>"
      "<div><style>@font-face{font-family:c;src:url(c.woff)}"
      "@font-face{font-family:d;src:url(d.woff)}</style>"
      "<style media=print>@font-face{font-family:e;src:url(e.woff)}</style></div>"
      "<template><style>@font-face{font-family:t;src:url(t.woff)}</style></template>"
      "<style></style>");
  // A style element built below another is visited as well; the outer
  // sheet holds its child's text too.
  kx_node *outer = kx_node_find_first_element(p.doc, "style");
  kx_node *inner = kx_node_new_element(g_strdup("style"));
  kx_node_append_child(inner, kx_node_new_text(g_strdup("@font-face{font-family:f;src:url(f.woff)}")));
  kx_node_append_child(outer, inner);
  EXPECT_EQ(p.collect(), "2,1,2");
  EXPECT_EQ(p.collect(nullptr), "");
}

}  // namespace
