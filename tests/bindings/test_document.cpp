// The document and location objects of an installed document, in process:
// tables of expressions and their answers, the cookie and title setters,
// and location's navigations through the one navigation filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bindings/kx_bindings.h"
#include "tests/script/js_page.h"
#include "tests/support/net_home.h"

// Document installs read the cookie jars: keep them in fresh folders.
static kx_test_net_home g_home("kx-bindings-document");

namespace {

// One table row: expr is evaluated as script and its answer, turned into a string, must equal
// want. WindowOriginFollowsTheDocument reuses the type with expr holding the page's URL instead of
// a script.
struct Case {
  const char *expr;
  const char *want;
};

// A parsed page installed into a fresh context, with the navigations and
// fragment changes it asks for recorded.
struct Page {
  // Owned here and freed in the destructor. The script context works on this tree, so the tree has
  // to outlive it.
  kx_node *doc = nullptr;
  kx_test_js *page = nullptr;
  std::vector<std::string> navigations;  // "url|reload"
  std::vector<std::string> soft;

  // Stands in for the embedder: it records the request and loads nothing, so the page stays on its
  // document and one Page can try many targets in a row. A plain request is stored as the target
  // with "|0" after it, a reload with "|1".
  static void navigate(const char *url, int reload, void *ud) {
    static_cast<Page *>(ud)->navigations.push_back(std::string(url) + "|" +
                                                   std::to_string(reload));
  }
  // Receives changes that stay within the document, such as a new fragment. The replace flag is
  // dropped, so these tests can't tell a replaced history entry from an added one.
  static void soft_nav(const char *url, int replace, void *ud) {
    (void)replace;
    static_cast<Page *>(ud)->soft.push_back(url);
  }

  // The callbacks go in before the page's scripts run, so a navigation asked for by an inline
  // script is recorded too. Both callbacks hold this object's address, so a Page must stay where
  // it was built and not be copied or moved.
  Page(const char *html, const char *url) {
    kx_bindings_init();
    page = new kx_test_js();
    page->js->navigate_cb = navigate;
    page->js->navigate_ud = this;
    kx_js_set_soft_nav_cb(page->js, soft_nav, this);
    doc = kx_html_parse(html, -1);
    kx_js_run_scripts_in_doc(page->js, doc, url);
  }
  // The context goes first, while the nodes it refers to still exist; the tree follows.
  ~Page() {
    delete page;  // NULL when a test freed the context early
    kx_node_free(doc);
  }
  std::string eval(const char *expr) { return page->eval(expr); }
  std::vector<std::string> &lines() { return page->lines; }
};

// The counts in MembersAnswer come from this markup. The b inside title is text, not an element,
// so the elements are html, head, title, body, two forms, two images, two a, map, area, p and
// script: 14. Links are the a and the area with href, anchors the two a with a name. Adding an
// element here changes those answers.
const char k_page[] =
    "<!doctype html><html dir=RTL><head><title>Hello <b>x</b></title></head><body>"
    "<form id=f name=n1></form><form></form><img><img>"
    "<a href=/x name=top>a</a><a name=only>b</a><map><area href=/y></map>"
    "<p id=p class='c d'>para</p><script>var seen = document.currentScript !== null;"
    "</script></body></html>";

// The fixed data properties come from a table and keep the shape they had
// when set one by one: ordinary properties, in this order, before the
// members.
TEST(Document, FixedDataPropertiesAreOrdinaryAndInOrder) {
  // Each of the first 16 own keys is printed as its name, the letters w, e and c for the flags
  // that are set, a colon and the value. Objects print as "object"; null fails the truth test
  // before typeof is asked and prints as "null". An empty value, as for domain, leaves nothing
  // after the colon.
  Page p(k_page, "http://example.test/dir/page");
  EXPECT_EQ(p.eval("Object.keys(document).slice(0, 16).map(function (k) {"
                   " var d = Object.getOwnPropertyDescriptor(document, k);"
                   " return k + (d.writable ? 'w' : '') + (d.enumerable ? 'e' : '') +"
                   " (d.configurable ? 'c' : '') + ':' +"
                   " (d.value && typeof d.value === 'object' ? 'object' : String(d.value)); }).join()"),
            "URLwec:http://example.test/dir/page,documentURIwec:http://example.test/dir/page,"
            "baseURIwec:http://example.test/dir/page,characterSetwec:UTF-8,charsetwec:UTF-8,"
            "inputEncodingwec:UTF-8,contentTypewec:text/html,domainwec:,"
            "defaultViewwec:object,ownerDocumentwec:null,nodeNamewec:#document,"
            "nodeTypewec:9,doctypewec:null,xmlVersionwec:1.0,xmlEncodingwec:null,"
            "xmlStandalonewec:false");
  // Object.keys lists own enumerable properties, so a method such as getElementById must not turn
  // up there, unlike the data properties above.
  EXPECT_EQ(p.eval("document.defaultView === window && Object.keys(document).indexOf("
                   "'getElementById') < 0"),
            "true");
}

// Checks reads of the document's properties against one installed page, together with a few calls
// and one ignored assignment.
TEST(Document, MembersAnswer) {
  Page p(k_page, "http://example.test/dir/page?q=1#frag");
  // The rows share one context and run from top to bottom, so a row sees what earlier ones did;
  // the assignment to document.body therefore sits after the rows that count or compare elements.
  // Looking up the same id twice must give the same object, while document.forms gives a new
  // collection on each read.
  const Case cases[] = {
      {"document.URL", "http://example.test/dir/page?q=1#frag"},
      {"document.nodeType + document.nodeName + document.characterSet", "9#documentUTF-8"},
      {"document.defaultView === window && document.location === location", "true"},
      {"document.readyState", "complete"},
      {"document.title", "Hello <b>x</b>"},
      {"document.getElementById('p') !== null && document.getElementById('p') === "
       "document.getElementById('p')",
       "true"},
      {"document.getElementById('') === null && document.getElementById('nope') === null",
       "true"},
      {"document.body !== null && document.head !== null && document.body !== document.head",
       "true"},
      {"document.documentElement === document.rootElement", "true"},
      {"document.forms.length + ',' + (document.forms !== document.forms)", "2,true"},
      {"document.images.length + ',' + document.links.length + ',' + document.anchors.length",
       "2,2,2"},
      {"document.all.length", "14"},
      {"document.scripts.length + ',' + document.styleSheets.length", "1,0"},
      {"document.fullscreenEnabled === 0 && document.hidden === false", "true"},
      {"document.visibilityState + document.designMode + document.compatMode", "visibleoffCSS1Compat"},
      {"document.dir", "rtl"},
      {"document.referrer + '|' + document.lastModified + '|'", "||"},
      {"seen + ' ' + document.currentScript", "true null"},
      {"document.hasFocus() + ',' + document.execCommand('bold') + ',' + "
       "document.queryCommandSupported('x')",
       "true,false,false"},
      {"document.write('x') === undefined && document.open() === undefined", "true"},
      {"document.implementation.hasFeature() + document.fonts.status + document.fonts.size",
       "trueloaded0"},
      {"document.elementFromPoint(-1, 5) === null && document.elementFromPoint(NaN, 5) === null",
       "true"},
      {"document.body = 5; document.body !== 5", "true"},
      {"Object.getPrototypeOf(document) === Document.prototype", "true"},
      {"typeof HTMLDivElement + typeof XMLDocument + typeof CryptoKey", "functionfunctionfunction"},
  };
  // The expression is added to the message because the rows share this source line; without it a
  // failure would not say which row broke.
  for (const Case &c : cases) EXPECT_EQ(p.eval(c.expr), c.want) << c.expr;
}

TEST(Document, CreatesNodes) {
  Page p("<p>x</p>", "http://example.test/");
  // Globals made with var outlast their row: the last row inspects the CustomEvent that an earlier
  // row stored in c, which is why the comment node in between is named c2. Factories called
  // without their argument answer null instead of throwing, but an exception from a toString
  // passed to the Text constructor reaches the page.
  const Case cases[] = {
      {"document.createElement('DIV') !== null", "true"},
      {"document.createElement() === null", "true"},
      {"document.createTextNode() === null && document.createComment() === null", "true"},
      {"document.createElementNS(null) === null", "true"},
      {"document.importNode({}) === null && document.adoptNode(5) === 5", "true"},
      {"var e = document.createEvent('Event'); e.initEvent('go', true);"
       "e.type + e.bubbles + e.cancelable + e.detail",
       "gotruefalsenull"},
      {"var c = document.createEvent('CustomEvent'); c.initCustomEvent('k', false, true, 7);"
       "c.type + c.bubbles + c.cancelable + c.detail",
       "kfalsetrue7"},
      // Text, Comment and Range construct what the document's factories
      // make; nodes answer the node-type constants.
      {"var t = new Text('hi'), c2 = new Comment(), e2 = Text();"
       "[t.nodeType, t.data, t.parentNode, t instanceof Text, c2.nodeType, c2.data,"
       " c2 instanceof Comment, e2.data === '', t.TEXT_NODE, c2.COMMENT_NODE].join()",
       "3,hi,,true,8,,true,true,3,8"},
      {"try { new Text({toString() { throw new RangeError('r'); }}); 'no' }"
       " catch (x) { x.name }",
       "RangeError"},
      {"var r = new Range(), t2 = new Text('abc'); r.selectNodeContents(t2);"
       "[r.startOffset, r.endOffset, r.toString(), typeof r.setStart, r.collapsed].join()",
       "0,3,abc,function,false"},
      {"var b = document.body; [b.ELEMENT_NODE, b.DOCUMENT_FRAGMENT_NODE, document.DOCUMENT_NODE,"
       " Node.prototype.COMMENT_NODE, b.nodeType === b.ELEMENT_NODE,"
       " Object.getOwnPropertyDescriptor(Node.prototype, 'TEXT_NODE').writable].join()",
       "1,11,9,8,true,false"},
      // Its initializers are enumerable properties after its data.
      {"var k = Object.keys(c); ['initEvent', 'initCustomEvent'].map(function (n) {"
       " return n + c[n].length + c.propertyIsEnumerable(n) + (k.indexOf(n) > k.indexOf('detail'));"
       "}).join()",
       "initEvent3truetrue,initCustomEvent4truetrue"},
  };
  for (const Case &c : cases) EXPECT_EQ(p.eval(c.expr), c.want) << c.expr;

  // The names of made elements, as the tree holds them.
  p.eval("document.createElement('DIV');"
         "document.createElementNS('http://www.w3.org/2000/svg', 'svg:linearGradient');"
         "document.createElementNS('urn:x', 'svg:linearGradient');"
         "document.createDocumentFragment();");
  // The made nodes were not inserted, so they are looked up in the context's table of detached
  // nodes, whose keys are the nodes themselves. A hash table has no set order, so the names are
  // gathered first and searched afterwards.
  std::vector<std::string> names;
  GHashTableIter iter;
  gpointer key;
  g_hash_table_iter_init(&iter, p.page->js->detached);
  while (g_hash_table_iter_next(&iter, &key, NULL)) {
    kx_node *n = (kx_node *)key;
    if (n->kind == KX_NODE_ELEMENT) names.push_back(n->name);
    // A fragment shares its node kind with a document and is told apart by the flag alone.
    if (n->kind == KX_NODE_DOCUMENT) {
      EXPECT_TRUE(n->flags & KX_NODE_FRAGMENT);
    }
  }
  // The HTML factory lowercases DIV. In the SVG namespace the prefix is dropped and the case kept,
  // giving linearGradient; in another namespace the same qualified name loses its prefix and is
  // lowercased as well.
  for (const char *want : {"div", "linearGradient", "lineargradient"})
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
}

TEST(Document, TitleSetter) {
  // The two starting states: no title element, where the setter has to make one inside head, and
  // an existing title, where it has to change the text in place.
  const struct {
    const char *html;
    const char *parent;  // where the made title element lives
  } cases[] = {
      {"<html><head></head><body></body></html>", "head"},
      {"<html><head><title>Old</title></head><body></body></html>", "head"},
  };
  for (const auto &c : cases) {
    Page p(c.html, "http://example.test/");
    // Taken before the assignments, since the setter must raise this counter to show that the tree
    // changed.
    uint64_t generation = p.page->js->dom_generation;
    // Assigning twice shows that the second write reuses the element: with no title at the start,
    // 'One' creates it and 'Two' replaces its text, so the count below stays 1.
    EXPECT_EQ(p.eval("document.title = 'One'; document.title = 'Two'; document.title"), "Two");
    EXPECT_GT(p.page->js->dom_generation, generation);
    EXPECT_EQ(p.eval("document.getElementsByTagName('title').length"), "1") << c.html;
    kx_node *title = kx_node_find_first_element(p.doc, "title");
    // Stops the test here on a missing title, because the next lines read through the pointer.
    ASSERT_NE(title, nullptr);
    EXPECT_STREQ(title->parent->name, c.parent);
    // The collected text is a separate allocation that the caller releases with g_free.
    char *text = kx_node_collect_text(title);
    EXPECT_STREQ(text, "Two");
    g_free(text);
  }
}

// document.cookie reads and writes the site's jar (each case a site of
// its own): a changed cookie keeps its place, an expiry in the past
// deletes, a Secure cookie needs an https page.
TEST(Document, CookieSetter) {
  // The jars outlive a Page, so a host used by two rows would carry cookies from one into the
  // other. In the first row a=1, b=2, a=3 ends as "a=3; b=2": the second write to a changes the
  // value but not the position. A name of 4096 characters plus "=" is dropped, and so are a cookie
  // with an empty name and one without "=".
  const struct {
    const char *url;
    const char *script;
    const char *want;
  } cases[] = {
      {"http://a1.test/", "document.cookie='a=1'; document.cookie='b=2'; document.cookie='a=3'",
       "a=3; b=2"},
      {"http://a2.test/",
       "document.cookie='a=1'; document.cookie='b=2'; document.cookie='a=3';"
       "document.cookie='b=; max-age=0'",
       "a=3"},
      {"http://a3.test/", "document.cookie='x'.repeat(4096)+'='", ""},
      {"http://a4.test/", "document.cookie='=x'; document.cookie='novalue'", ""},
      {"http://a5.test/", "document.cookie='s=1; Secure'", ""},
      {"https://a6.test/", "document.cookie='s=1; Secure'", "s=1"},
      {"http://a7.test/", "document.cookie='k=v; path=/; max-age=60'", "k=v"},
  };
  for (const auto &c : cases) {
    Page p("<p>x</p>", c.url);
    p.eval(c.script);
    EXPECT_EQ(p.eval("document.cookie"), c.want) << c.script;
  }
}

TEST(Document, WindowOriginFollowsTheDocument) {
  // The first column is the page's URL here. The origin keeps scheme, host and an explicit port
  // and loses the path. A page counts as a secure context over https, and also over plain http
  // when its host is the loopback address.
  const Case cases[] = {
      {"https://a.test:8443/x", "true https://a.test:8443"},
      {"http://a.test/x", "false http://a.test"},
      {"http://127.0.0.1:9/x", "true http://127.0.0.1:9"},
  };
  for (const Case &c : cases) {
    Page p("<p>x</p>", c.expr);
    EXPECT_EQ(p.eval("isSecureContext + ' ' + origin"), c.want) << c.expr;
  }
}

TEST(Install, PerDocumentGlobals) {
  // The markup has one element for each kind of class lookup below: h4 maps to the heading class,
  // td to the table cell class, and my-widget, a name nobody has defined, to HTMLUnknownElement.
  Page p("<div id=d><h4 id=h></h4><table><tr><td id=c></td></tr></table></div><my-widget id=w>"
         "</my-widget><!--n-->",
         "https://www.example.test/");
  // The font rows must be two evaluations, because promise reactions run after the script that
  // registered them; the first row answers 0 and the next reads the result. load sets fl to
  // undefined, then ready appends " function", giving "undefined function". XMLSerializer also
  // works without new, and serializing the document itself gives an empty string.
  const Case cases[] = {
      {"new XMLSerializer().serializeToString(document.getElementById('h'))", "<h4 id=\"h\"></h4>"},
      {"XMLSerializer().serializeToString(document) + '|' + XMLSerializer.length", "|0"},
      {"XMLSerializer.prototype.constructor === XMLSerializer", "true"},
      {"var d = document.getElementById('d'); [d instanceof HTMLDivElement,"
       " d instanceof HTMLSpanElement, document.getElementById('h') instanceof HTMLHeadingElement,"
       " document.getElementById('c') instanceof HTMLTableCellElement,"
       " document.getElementById('w') instanceof HTMLUnknownElement,"
       " document.getElementById('w') instanceof HTMLDivElement].join()",
       "true,false,true,true,false,false"},
      {"var t = document.createTextNode('x'); [t instanceof Text, t instanceof CharacterData,"
       " t instanceof Comment, document.createDocumentFragment() instanceof DocumentFragment,"
       " document instanceof HTMLHtmlElement, 5 instanceof Text].join()",
       "true,true,false,true,false,false"},
      // The font set's promises are settled when made.
      {"var fl = 'no'; document.fonts.load('1em x').then(v => { fl = v });"
       " document.fonts.ready.then(f => { fl += ' ' + typeof f.check }); 0",
       "0"},
      {"fl", "undefined function"},
      {"navigator.userAgent + '|' + navigator.platform + '|' + navigator.maxTouchPoints",
       "Kestrava/" KX_PRODUCT_VERSION "|Linux x86_64|0"},
  };
  for (const Case &c : cases) EXPECT_EQ(p.eval(c.expr), c.want) << c.expr;

  // A host forced to its mobile version sees the phone identity.
  Page m("<p>x</p>", "https://m.youtube.com/watch");
  // appVersion must be the user agent without its first eight characters, so the two strings have
  // to change together.
  const Case mobile[] = {
      {"navigator.userAgent.indexOf('iPhone') > 0 && navigator.appVersion ==="
       " navigator.userAgent.slice(8)",
       "true"},
      {"navigator.platform + '|' + navigator.vendor + '|' + navigator.maxTouchPoints + '|' +"
       " navigator.userAgentData",
       "iPhone|Apple Computer, Inc.|5|undefined"},
  };
  for (const Case &c : mobile) EXPECT_EQ(m.eval(c.expr), c.want) << c.expr;
}

TEST(Location, PartsAndNavigations) {
  Page p("<p>x</p>", "http://example.test:8080/dir/page?q=1#frag");
  // The URL has an explicit port, a query and a fragment so that no part is empty. The last row
  // assigns pathname and reads it back unchanged: the assignment does not alter the location.
  const Case parts[] = {
      {"location.href", "http://example.test:8080/dir/page?q=1#frag"},
      {"String(location)", "http://example.test:8080/dir/page?q=1#frag"},
      {"location.protocol", "http:"},
      {"location.host", "example.test:8080"},
      {"location.hostname", "example.test"},
      {"location.port", "8080"},
      {"location.pathname", "/dir/page"},
      {"location.search", "?q=1"},
      {"location.hash", "#frag"},
      {"location.origin", "http://example.test:8080"},
      {"location.pathname = '/else'; location.pathname", "/dir/page"},
  };
  for (const Case &c : parts) EXPECT_EQ(p.eval(c.expr), c.want) << c.expr;

  // An accepted target is handed on exactly as the script wrote it: relative forms are not
  // resolved and HTTPS keeps its capitals. In 'a/b:c' the colon comes after a slash, so it does
  // not end a scheme and the target counts as relative. reload hands over the current URL with the
  // flag set to 1.
  const struct {
    const char *script;
    const char *handed;  // NULL: refused
  } targets[] = {
      {"location.href = 'HTTPS://b.test/'", "HTTPS://b.test/|0"},
      {"location.assign('about:blank')", "about:blank|0"},
      {"location.replace('mailto:x@y.test')", "mailto:x@y.test|0"},
      {"location.href = '/path'", "/path|0"},
      {"location.href = '?q=2'", "?q=2|0"},
      {"location.href = '#top'", "#top|0"},
      {"location.href = 'a/b:c'", "a/b:c|0"},
      {"location.reload()", "http://example.test:8080/dir/page?q=1#frag|1"},
      {"location.href = ''", NULL},
      {"location.href = 'javascript:alert(1)'", NULL},
      {"location.assign('file:///etc/passwd')", NULL},
      {"location.replace('blob:x')", NULL},
      {"location.assign()", NULL},
  };
  for (const auto &t : targets) {
    // Dropping the previous row's record makes the size check below count this row's requests
    // alone.
    p.navigations.clear();
    p.eval(t.script);
    if (t.handed) {
      // Exactly one request is required before the first entry is read; an empty vector would make
      // that read invalid.
      ASSERT_EQ(p.navigations.size(), 1u) << t.script;
      EXPECT_EQ(p.navigations[0], t.handed);
    } else {
      EXPECT_TRUE(p.navigations.empty()) << t.script;
    }
  }
  // The target is 11 + 89 = 100 characters, longer than the 64 that the log message quotes, so the
  // expected line ends after "javascript:" and 53 of the x's.
  std::string long_target = "javascript:" + std::string(89, 'x');
  // Refusals in the table above may have left lines behind, and the check below wants exactly one.
  p.lines().clear();
  p.eval(("location.href = '" + long_target + "'").c_str());
  ASSERT_EQ(p.lines().size(), 1u);
  EXPECT_EQ(p.lines()[0],
            "blocked navigation: scheme not allowed (" + long_target.substr(0, 64) + ")");
}

TEST(Location, HashChangesInPlace) {
  // Starting from a fragment other than the ones assigned makes the first assignment below a real
  // change.
  Page p("<p>x</p>", "http://example.test/a#old");
  p.eval("var fired = 0; addEventListener('hashchange', function(){ fired++ });");
  // The leading # is optional, so 'x' changes the fragment and '#x' then equals it and fires
  // nothing: the count is 1. It is read in the same script as the assignments, so the event has to
  // be dispatched before the setter returns.
  EXPECT_EQ(p.eval("location.hash = 'x'; location.hash = '#x'; fired + ' ' + location.href"),
            "1 http://example.test/a#x");
  // An empty value removes the fragment together with its # and counts as the second change; the
  // '#' assigned next means the same empty fragment, so the count stays at 2.
  EXPECT_EQ(p.eval("location.hash = ''; fired + ' ' + location.href"),
            "2 http://example.test/a");
  EXPECT_EQ(p.eval("location.hash = '#'; fired"), "2");
  EXPECT_TRUE(p.navigations.empty());
  // One entry for each real change, holding the full URL, and none for the two assignments that
  // changed nothing.
  ASSERT_EQ(p.soft.size(), 2u);
  EXPECT_EQ(p.soft[0], "http://example.test/a#x");

  // A document URL that can't be parsed still gives a usable location: the path falls back to "/"
  // and the host is empty.
  Page bad("<p>x</p>", "not a url");
  EXPECT_EQ(bad.eval("location.pathname + '|' + location.host + '|'"), "/||");
}

// A script runs as a classic script when its type, with the spaces around
// it trimmed, is one of the JavaScript MIME types in any case, when the
// type is empty, or when there is no type and its language names one
// ("text/" + language, as written); "module" runs as a module.
TEST(Install, ScriptTypesThatRun) {
  // The near misses mark the limits: 1.5 is a known version suffix and 1.6 is not, a type of one
  // space does not count as empty, parameters after the type are not accepted, and language is not
  // trimmed. A type attribute, even an empty one, decides before language, so vbscript beside it
  // is ignored. nomodule stops a classic script.
  struct {
    const char *attributes;
    int runs;
  } cases[] = {
      {"", 1},
      {"type=''", 1},
      {"type=text/javascript", 1},
      {"type=application/ecmascript", 1},
      {"type=application/x-javascript", 1},
      {"type=application/x-ecmascript", 1},
      {"type=' text/javascript '", 1},
      {"type='\ttext/JavaScript1.5\n'", 1},
      {"type=TEXT/JSCRIPT", 1},
      {"type=text/livescript", 1},
      {"type=text/x-javascript", 1},
      {"type=text/ecmascript", 1},
      {"type=text/javascript1.0", 1},
      {"type=text/javascript1.6", 0},
      {"type=' '", 0},
      {"type=text/plain", 0},
      {"type='text/javascript; charset=utf-8'", 0},
      {"type=javascript", 0},
      {"language=javascript", 1},
      {"language=JavaScript1.2", 1},
      {"language=''", 1},
      {"language='javascript '", 0},
      {"language=vbscript", 0},
      {"type=text/javascript language=vbscript", 1},
      {"type='' language=vbscript", 1},
      {"type=text/javascript nomodule", 0},
  };
  // Each row gets its own Page, because window.ran would otherwise survive from an earlier row
  // that ran.
  for (const auto &c : cases) {
    std::string html = std::string("<script ") + c.attributes + ">window.ran = 1</script>";
    Page p(html.c_str(), "http://example.test/");
    EXPECT_EQ(p.eval("String(window.ran)"), c.runs ? "1" : "undefined") << c.attributes;
  }
  // Modules, whatever the case and the spaces around the word.
  Page m("<script type=' MODULE '>window.mod = typeof document</script>", "http://example.test/");
  // Besides showing that the module ran, the value shows that document is visible from module
  // scope.
  EXPECT_EQ(m.eval("String(window.mod)"), "object");
}

TEST(Install, ScriptChecksAndPartitions) {
  // A plain http script on an https page is refused before any fetch; a
  // data: script runs; each text child of a script runs on its own, so the
  // error of the first does not stop the second.
  Page p("<script src='http://127.0.0.1:1/a.js' onerror='window.err=1'></script>"
         "<script src='data:text/javascript,window.fromData=1'></script>"
         "<script>window.order=(window.order||'')+'a'</script>",
         "https://example.test/");
  // The three parts stand for the three scripts: the refused one fires its onerror handler, the
  // data: script has run, and the inline one comes out as "a".
  EXPECT_EQ(p.eval("window.err + ',' + window.fromData + ',' + window.order"), "1,1,a");
  EXPECT_NE(std::find(p.lines().begin(), p.lines().end(),
                      "mixed-content blocked: script http://127.0.0.1:1/a.js on https page"),
            p.lines().end());

  // The appended node gives the script two text children, the throwing one and the one that sets
  // window.second.
  kx_node *two = kx_html_parse("<script>throw 'plain'</script>", -1);
  kx_node *script = kx_node_find_first_element(two, "script");
  kx_node_append_child(script, kx_node_new_text(g_strdup("window.second = 2")));
  // This installs a second document into the same context, so the error below is logged under the
  // new document's URL, while globals of the first page remain.
  kx_js_run_scripts_in_doc(p.page->js, two, "http://other.test/");
  EXPECT_EQ(p.eval("window.second"), "2");
  EXPECT_NE(std::find(p.lines().begin(), p.lines().end(),
                      "JS error in http://other.test/: plain"),
            p.lines().end());

  // Cookie texts are kept per origin across installs into one context.
  p.eval("document.cookie = 'o=other'");
  // Going back to the first origin must not show the cookie just set. The later install on the
  // other origin uses a different path and still finds o=other, since the text belongs to the
  // origin and not to the single document.
  kx_node *back = kx_html_parse("<p>x</p>", -1);
  kx_js_run_scripts_in_doc(p.page->js, back, "https://example.test/again");
  EXPECT_EQ(p.eval("document.cookie"), "");
  kx_node *again = kx_html_parse("<p>x</p>", -1);
  kx_js_run_scripts_in_doc(p.page->js, again, "http://other.test/b");
  EXPECT_EQ(p.eval("document.cookie"), "o=other");
  // The context was installed from these three trees as well, so it has to go before they are
  // freed. Clearing the pointer keeps the destructor from deleting it again; the destructor then
  // frees the first tree.
  delete p.page;
  p.page = nullptr;
  kx_node_free(two);
  kx_node_free(back);
  kx_node_free(again);
}

}  // namespace
