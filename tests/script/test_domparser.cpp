// DOMParser, XMLSerializer, the instanceof checks of the interface
// constructors, ranges and the selection end to end: a page loaded by the
// headless runner answers --eval expressions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/headless_run.h"
#include "tests/support/net_home.h"

// Checks script-visible DOM behaviour by evaluating JavaScript expressions in a page and comparing
// the answers as text. Each test holds a table of cases and hands it to expect_cases, which writes
// k_page under g_home.root, packs the whole table into one script, runs the headless runner and
// splits its printed line back into one answer per case. Cases of one table share the page's
// global scope, so later ones use variables and DOM changes left by earlier ones. Each test starts
// its own run, so nothing carries over between tables.
static kx_test_net_home g_home("kx-script-domparser");

namespace {

// One expression and the text it must yield. The answer has passed through String(), so null is
// expected as "null" and a boolean as "true" or "false". Neither a line break nor "~|~" may occur
// in an answer, because the output is cut at both.
struct Case {
  // May hold several statements; the value of the last one is the answer.
  const char *expr;
  const char *want;
};

// The cases depend on the exact text and ids here. The p element has three children (text, b,
// text), which the range offsets count on, and the list has no white space between its items, so a
// text walker meets only "a" and "b". P and S are globals used throughout the tables.
const char k_page[] =
    "<html><head><title>t</title></head><body><div id=d><p id=p>one <b>two</b> three</p></div>"
    "<ul id=w><li>a</li><li>b</li></ul>"
    "<script>var P = new DOMParser(), S = new XMLSerializer();</script></body></html>";

// The case's source as a script string literal.
std::string quoted(const char *src) {
  std::string out = "\"";
  for (const char *c = src; *c; c++) {
    // Without the doubled backslash, an escape in a case would be consumed one level early:
    // <\/script> is sent as <\\/script>, so that eval still sees the backslash. Line breaks are
    // not escaped, so a case must not contain one.
    if (*c == '"' || *c == '\\') out += '\\';
    out += *c;
  }
  return out + "\"";
}

// Runs every case, in order, in one headless run (one --eval): each source
// goes through a global eval, and the answers come back joined by "~|~",
// a thrown exception as "!" and its text.
void expect_cases(const Case *cases, size_t n) {
  std::string path = g_home.root + "/page.html";
  // The length -1 makes GLib measure the text up to its terminating NUL. A failed ASSERT leaves
  // only this function, not the calling test, which is why the tests call it last.
  ASSERT_TRUE(g_file_set_contents(path.c_str(), k_page, -1, NULL));
  std::string script = "(function(){var out=[];";
  // The (0,eval) form is an indirect eval: it runs in the global scope, so a case's var outlives
  // it and cannot touch the local out. Each case has its own try, so a throw costs one answer and
  // the later ones keep their positions.
  for (size_t i = 0; i < n; i++)
    script += "try{out.push(String((0,eval)(" + quoted(cases[i].expr) +
              ")))}catch(e){out.push('!'+e)}";
  script += "return out.join('~|~')})()";
  kx_headless_run r = kx_run_headless(g_home.root, {"--settle-ms=0", "--time-ms=0"},
                                      {"--url=" + path, "--eval=" + script});
  ASSERT_EQ(r.status, 0) << r.err;
  size_t at = r.out.find("eval: ");
  ASSERT_NE(at, std::string::npos) << r.out << r.err;
  // The 6 is the length of "eval: ". For "eval: x\n" at offset 0 the line break is at 7, and 7 - 0
  // - 6 leaves one character. If no line break follows, the count is huge and substr stops at the
  // end of the output.
  std::string line = r.out.substr(at + 6, r.out.find('\n', at) - at - 6);
  std::vector<std::string> got;
  // Empty answers are kept: "a~|~~|~b" is cut at 1 and 4 and gives "a", "" and "b". At least one
  // piece always results, so a table needs at least one case.
  for (size_t from = 0;;) {
    size_t sep = line.find("~|~", from);
    got.push_back(line.substr(from, sep == std::string::npos ? std::string::npos : sep - from));
    if (sep == std::string::npos) break;
    from = sep + 3;
  }
  // Must stop here on a mismatch, since the loop below indexes got by case number.
  ASSERT_EQ(got.size(), n) << line;
  for (size_t i = 0; i < n; i++) EXPECT_EQ(got[i], cases[i].want) << cases[i].expr;
}

// Results must be documents of their own. The script case moves parsed nodes into the live page:
// the paragraph becomes findable there, yet window.ran stays undefined because the moved script
// does not run. The type is matched by case: 'TEXT/XML' still yields a document with a body, while
// 'image/svg+xml' yields one without body or head.
TEST(DomParser, ParsesMarkupIntoSeparateTrees) {
  const Case cases[] = {
      {"new DOMParser().parseFromString('<p>x</p>','text/html').body.firstChild.textContent",
       "x"},
      {"var h = P.parseFromString('<p>x</p>', 'text/html'); [h.nodeType, h.body.children.length, "
       "h.body.firstChild.tagName, JSON.stringify(h.title), h.documentElement.tagName, "
       "h.head.tagName].join()",
       "9,1,P,\"\",HTML,HEAD"},
      {"P.parseFromString('<title>a<b>c</b></title><p>q').title", "a<b>c</b>"},
      {"var v = P.parseFromString('<svg><g/></svg><i>z</i>', 'image/svg+xml');"
       "[v.documentElement.localName, 'body' in v, 'head' in v, v.nodeType].join()",
       "svg,false,false,9"},
      {"P.parseFromString('<p>k</p>', 'application/xml').documentElement.textContent", "k"},
      {"P.parseFromString('<p>k</p>', 'TEXT/XML').body.textContent", "k"},
      {"P.parseFromString() + ',' + P.parseFromString(Symbol()) + ',' + "
       "P.parseFromString('', 'text/xml').documentElement",
       "null,null,null"},
      {"var s = P.parseFromString('<p id=m>m</p><script>window.ran = 1<\\/script>', 'text/html');"
       "var b = s.body; while (b.firstChild) document.body.appendChild(b.firstChild);"
       "typeof window.ran + ',' + document.getElementById('m').textContent",
       "undefined,m"},
      {"P.parseFromString('<p>x</p>').querySelector('p').outerHTML", "<p>x</p>"},
  };
  // The count has to be taken here, where cases is still an array and not a pointer.
  expect_cases(cases, G_N_ELEMENTS(cases));
}

// The round trip can equal its input only because m is already in serialized form, with
// double-quoted attributes and &amp; for the ampersand. The first case shows the difference: id=p
// in the page comes back as id="p". A document, a missing argument and values that are not nodes
// all give an empty string.
TEST(DomParser, SerializerRoundTrips) {
  const Case cases[] = {
      {"S.serializeToString(document.getElementById('p'))", "<p id=\"p\">one <b>two</b> three</p>"},
      {"JSON.stringify([S.serializeToString(document), S.serializeToString(), "
       "S.serializeToString({}), S.serializeToString('<b>')])",
       "[\"\",\"\",\"\",\"\"]"},
      {"var m = '<div class=\"a\"><i>x &amp; y</i><br><!--c--></div>';"
       "var once = S.serializeToString(P.parseFromString(m, 'text/html').body.firstChild);"
       "var twice = S.serializeToString(P.parseFromString(once, 'text/html').body.firstChild);"
       "(once === m) + ',' + (twice === once)",
       "true,true"},
      {"XMLSerializer().serializeToString(document.createTextNode('a<b'))", "a&lt;b"},
      {"XMLSerializer.prototype.constructor === XMLSerializer && XMLSerializer.length === 0",
       "true"},
  };
  expect_cases(cases, G_N_ELEMENTS(cases));
}

// The first case tests every made element against every listed interface and collects mismatches
// as "tag:interface". Its answer "62 " is the number of rows followed by an empty mismatch list,
// so adding a row means changing that number.
TEST(DomParser, InterfaceChecks) {
  // Order matters: names from the first case feeds the helper of, which the next cases call, and
  // shape is defined in one case and used again in the following one. Moving a user ahead of its
  // definition turns its answer into a "!" error text.
  const Case cases[] = {
      // Every element row: a made element of each listed name is an
      // instance of its interface and of no other element interface.
      {"var rows = {HTMLAnchorElement:'a', HTMLAreaElement:'area', HTMLAudioElement:'audio',"
       "HTMLBRElement:'br', HTMLBaseElement:'base', HTMLBodyElement:'body',"
       "HTMLButtonElement:'button', HTMLCanvasElement:'canvas', HTMLDListElement:'dl',"
       "HTMLDataElement:'data', HTMLDataListElement:'datalist', HTMLDetailsElement:'details',"
       "HTMLDialogElement:'dialog', HTMLDivElement:'div', HTMLEmbedElement:'embed',"
       "HTMLFieldSetElement:'fieldset', HTMLFormElement:'form', HTMLHRElement:'hr',"
       "HTMLHeadElement:'head', HTMLHeadingElement:'h1 h2 h3 h4 h5 h6', HTMLHtmlElement:'html',"
       "HTMLIFrameElement:'iframe', HTMLImageElement:'img', HTMLInputElement:'input',"
       "HTMLLIElement:'li', HTMLLabelElement:'label', HTMLLegendElement:'legend',"
       "HTMLLinkElement:'link', HTMLMapElement:'map', HTMLMenuElement:'menu',"
       "HTMLMetaElement:'meta', HTMLMeterElement:'meter', HTMLModElement:'ins del',"
       "HTMLOListElement:'ol', HTMLObjectElement:'object', HTMLOptGroupElement:'optgroup',"
       "HTMLOptionElement:'option', HTMLOutputElement:'output', HTMLParagraphElement:'p',"
       "HTMLPictureElement:'picture', HTMLPreElement:'pre', HTMLProgressElement:'progress',"
       "HTMLQuoteElement:'q blockquote', HTMLScriptElement:'script', HTMLSelectElement:'select',"
       "HTMLSlotElement:'slot', HTMLSourceElement:'source', HTMLSpanElement:'span',"
       "HTMLStyleElement:'style', HTMLTableCaptionElement:'caption',"
       "HTMLTableCellElement:'td th', HTMLTableColElement:'col colgroup',"
       "HTMLTableElement:'table', HTMLTableRowElement:'tr',"
       "HTMLTableSectionElement:'thead tbody tfoot', HTMLTemplateElement:'template',"
       "HTMLTextAreaElement:'textarea', HTMLTimeElement:'time', HTMLTitleElement:'title',"
       "HTMLTrackElement:'track', HTMLUListElement:'ul', HTMLVideoElement:'video'};"
       "var bad = []; var names = Object.keys(rows);"
       "names.forEach(function(i) { rows[i].split(' ').forEach(function(t) {"
       "  var e = document.createElement(t.toUpperCase());"
       "  names.forEach(function(j) { if ((e instanceof window[j]) !== (i === j)) "
       "bad.push(t + ':' + j); }); }); });"
       "names.length + ' ' + bad.join()",
       "62 "},
      {"var nodeRows = ['DocumentFragment', 'Text', 'CDATASection', 'ProcessingInstruction',"
       "'Comment', 'CharacterData'];"
       "var of = function(v) { return names.concat(nodeRows).filter(function(i) { "
       "return v instanceof window[i]; }).join(' '); };"
       "of(document.createTextNode('x'))",
       "Text CDATASection ProcessingInstruction CharacterData"},
      {"of(document.createComment('x'))", "ProcessingInstruction Comment CharacterData"},
      {"of(document.createDocumentFragment())", "DocumentFragment"},
      {"JSON.stringify([of(P.parseFromString('<p>x</p>', 'text/html')), "
       "of(document.createElement('my-widget')), of(document), of({}), of(null)])",
       "[\"\",\"\",\"\",\"\",\"\"]"},
      {"document.createElement('h4') instanceof HTMLHeadingElement", "true"},
      {"var d = Object.getOwnPropertyDescriptor(HTMLDivElement, Symbol.hasInstance);"
       "[d.value.name, d.value.length, d.configurable, d.writable, d.enumerable].join()",
       "[Symbol.hasInstance],1,true,false,false"},
      // An interface without a public constructor: a hidden global whose
      // prototype is fixed and whose every call throws.
      {"var shape = function(n) { var g = Object.getOwnPropertyDescriptor(window, n);"
       " var p = Object.getOwnPropertyDescriptor(window[n], 'prototype');"
       " var made; try { made = typeof new window[n]('x'); } catch (e) { made = e.message; }"
       " return [g.enumerable, p.writable, window[n].prototype.constructor === window[n],"
       "         made].join(); };"
       "shape('HTMLDivElement') + '|' + shape('CharacterData')",
       "false,false,true,Illegal constructor|false,false,true,Illegal constructor"},
      // A callable constructor: an ordinary global with a writable prototype.
      {"shape('Event') + '|' + shape('XMLSerializer') + '|' + shape('Text') + '|' +"
       " shape('Comment') + '|' + shape('Range')",
       "true,true,true,object|true,true,true,object|true,true,true,object|"
       "true,true,true,object|true,true,true,object"},
      // Style declarations and token lists are instances of engine classes
      // whose prototypes their interfaces name.
      {"var b = document.createElement('b');"
       "[Object.getPrototypeOf(b.style) === CSSStyleDeclaration.prototype,"
       " Object.getPrototypeOf(b.classList) === DOMTokenList.prototype,"
       " b.classList instanceof DOMTokenList].join()",
       "true,true,true"},
  };
  expect_cases(cases, G_N_ELEMENTS(cases));
}

// The first range starts at offset 2 of "one " and ends at offset 3 of " three", giving "e " +
// "two" + " th". The second case reuses r and p; its endOffset 3 counts the children of p, not
// characters. The walker's third step finds no more text, so null is appended as "null".
TEST(DomParser, RangesAndSelectionOverText) {
  const Case cases[] = {
      {"var r = document.createRange(); var p = document.getElementById('p');"
       "r.setStart(p.firstChild, 2); r.setEnd(p.lastChild, 3); r.toString() + '|' + r.collapsed",
       "e two th|false"},
      {"r.selectNodeContents(p); r.toString() + '|' + r.endOffset", "one two three|3"},
      {"var s = getSelection(); [s.type, s.rangeCount, s.toString() === '', "
       "document.getSelection().isCollapsed].join()",
       "None,0,true,true"},
      {"var w = document.createTreeWalker(document.getElementById('w'), NodeFilter.SHOW_TEXT);"
       "w.nextNode().data + w.nextNode().data + w.nextNode()",
       "abnull"},
  };
  expect_cases(cases, G_N_ELEMENTS(cases));
}

}  // namespace
