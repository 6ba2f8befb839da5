// Ranges, the Selection object and tree walkers in process: tables of
// expressions over an installed page and their answers, the selection state
// as the shell reports it, and boundaries whose nodes are freed.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "bindings/kx_bindings.h"
#include "tests/script/js_page.h"
#include "tests/support/net_home.h"
#include "webapi/kx_webapi.h"

// Document installs read the cookie jars: keep them in fresh folders.
static kx_test_net_home g_home("kx-bindings-ranges");

namespace {

// The rows of a table run in order in one script context, so a row may use globals left by earlier
// rows, such as the range r. Moving or deleting a row can change the answers of the rows after it.
struct Case {
  const char *expr;
  const char *want;
};

struct Page {
  kx_node *doc = nullptr;
  kx_test_js page;

  // The member page is constructed before this body runs, so the kx_js it holds at first is older
  // than the two init calls. It is freed and replaced by one made after both. The new context is
  // given the address of page, so a Page has to stay where it was built.
  explicit Page(const char *html) {
    kx_bindings_init();
    kx_webapi_init();  // getSelection is a window member of the Web APIs
    kx_js_free(page.js);
    page.js = kx_js_new(kx_test_js::log, &page, nullptr, nullptr, nullptr, nullptr);
    doc = kx_html_parse(html, -1);
    // The fixture page has no script to run, but this call is still needed: it is where the
    // context is given the parsed tree and its URL, and the expressions reach that tree through
    // document.
    kx_js_run_scripts_in_doc(page.js, doc, "http://example.test/");
  }
  // The selection text is freed while page.js is still valid, and both pointers are cleared so
  // that nothing later, including the destruction of the member page after this body, meets a
  // freed one. The tree goes last, after the context whose wrappers refer to its nodes.
  ~Page() {
    g_free(page.js->selection_text);
    page.js->selection_text = nullptr;
    kx_js_free(page.js);
    page.js = nullptr;
    kx_node_free(doc);
  }
  // The selection as the shell hands it over.
  void select(const char *text, int active, double x, double y, double w, double h) {
    kx_js *js = page.js;
    // A null text clears the selection, because g_strdup(nullptr) returns nullptr. The old text is
    // freed before the new one is copied, so the argument must not be js->selection_text itself.
    g_free(js->selection_text);
    js->selection_text = g_strdup(text);
    js->selection_active = active;
    js->selection_bounds[0] = x, js->selection_bounds[1] = y;
    js->selection_bounds[2] = w, js->selection_bounds[3] = h;
  }
  std::string eval(const char *expr) { return page.eval(expr); }
  void check(const Case *cases, size_t n) {
    // A mismatch is reported with its expression and the loop goes on. When several rows fail,
    // start with the first, since the later ones may only suffer from the state it left.
    for (size_t i = 0; i < n; i++) EXPECT_EQ(eval(cases[i].expr), cases[i].want) << cases[i].expr;
  }
};

// Depth-first search in document order over n, its later siblings and all their descendants.
// Siblings are handled by the loop and only children by recursion, so the recursion is as deep as
// the tree. A null n gives nullptr, which also ends the descent below a leaf.
kx_node *find_id(kx_node *n, const char *id) {
  for (; n; n = n->next_sibling) {
    const char *v = n->kind == KX_NODE_ELEMENT ? kx_element_get_attr(n, "id") : nullptr;
    if (v && strcmp(v, id) == 0) return n;
    kx_node *hit = find_id(n->first_child, id);
    if (hit) return hit;
  }
  return nullptr;
}

// There is no white space between the tags, since it would add text nodes and shift the child
// indexes the tables rely on: the children of d are p, i and u. The text of t has 11 characters in
// 12 bytes, which tells character offsets from byte offsets.
const char k_page[] =
    "<html><body><div id=d><p id=p>one <b>two</b> three</p><i>x</i><u></u></div>"
    "<p id=t>h\xc3\xa9llo world</p><ul id=w><li>a<em>b</em></li><!--c--><li>d</li></ul>"
    "</body></html>";

// Declared with var so that later evaluations see the names. t is the text node inside the
// paragraph, not the element, while p and d are elements.
const char k_setup[] =
    "var $ = function(id) { return document.getElementById(id); };"
    "var t = $('t').firstChild, p = $('p'), d = $('d');";

TEST(Ranges, BoundariesAndCollapse) {
  Page pg(k_page);
  pg.eval(k_setup);
  // selectNode stores the parent and the node's index i as the offsets i and i + 1, so the <i> at
  // index 1 gives 1 and 2. selectNodeContents ends at the number of characters or children: 11 for
  // t, 3 for p. Values that are not nodes are accepted without an exception. Near the end, four
  // editing methods are called and the paragraph keeps its text.
  const Case cases[] = {
      {"var r = document.createRange(); [r.collapsed, r.startContainer, r.endContainer, "
       "r.startOffset, r.endOffset, r.commonAncestorContainer].join()",
       "true,,,0,0,"},
      {"r.setStart(t, 0); r.setEnd(t, 3); r.collapsed", "false"},
      {"r.setEnd(t, 0); r.collapsed", "true"},
      // setStart alone keeps the flag.
      {"r.setStart(p, 1); r.collapsed + ',' + (r.startContainer === p) + r.startOffset", "true,true1"},
      {"r.setEnd(p, '1'); r.collapsed", "true"},
      {"r.setEnd(null, 1); r.collapsed", "false"},
      {"r.setStart('x', {}); r.startContainer + typeof r.startOffset", "xobject"},
      // selectNode: the <i> is the parent's second child.
      {"r.selectNode(d.children[1]); [r.startContainer === d, r.endContainer === d, "
       "r.startOffset, r.endOffset, r.collapsed].join()",
       "true,true,1,2,false"},
      {"r.selectNode($('w').childNodes[2]); r.startOffset + ',' + r.endOffset", "2,3"},
      {"r.selectNode(5); r.startContainer + ',' + r.startOffset + ',' + r.endOffset", "null,0,1"},
      {"r.selectNodeContents(t); r.endOffset + ',' + r.collapsed", "11,false"},
      {"r.selectNodeContents(p); r.endOffset", "3"},
      {"r.selectNodeContents(d.children[2]); r.endOffset + ',' + r.collapsed", "0,true"},
      {"r.selectNodeContents({}); r.endOffset + ',' + r.collapsed", "0,true"},
      {"r.setStart(t, 1); r.setEnd(p, 2); r.collapse(); "
       "[r.startContainer === p, r.startOffset, r.collapsed].join()",
       "true,2,true"},
      {"r.setStart(t, 1); r.setEnd(p, 2); r.collapse(true); "
       "[r.endContainer === t, r.endOffset, r.collapsed].join()",
       "true,1,true"},
      {"r.setStart(t, 1); r.setEnd(t, 4); var c = r.cloneRange(); r.setEnd(t, 6);"
       "[c.startContainer === t, c.startOffset, c.endOffset, c.collapsed, "
       "typeof c.setStart].join()",
       "true,1,4,false,function"},
      {"[r.deleteContents(), r.insertNode(p), r.surroundContents(p), r.detach()].length + "
       "$('p').textContent",
       "4one two three"},
      {"r.setStart.length + '' + r.selectNode.length + r.cloneRange.length + "
       "r.insertNode.length + r.createContextualFragment.length",
       "21001"},
  };
  pg.check(cases, G_N_ELEMENTS(cases));
}

TEST(Ranges, TextBetweenBoundaries) {
  Page pg(k_page);
  pg.eval(k_setup);
  // An offset counts characters in a text node and children in an element. From offset 2 of "one "
  // to offset 3 of " three" gives "e ", "two" and " th". From (p, 1) to (d, 2) the text starts at
  // <b> and still takes in <i>, while (d, 1) stops before it. An end offset of 99 is cut to the
  // text's length. Offsets are not adjusted: an appended fourth child of p lies outside the stored
  // end of 3.
  const Case cases[] = {
      {"var r = document.createRange(); r.toString()", ""},
      {"r.setStart(t, 1); r.setEnd(t, 4); r.toString()", "\xc3\xa9ll"},
      {"r.selectNodeContents(p); r.toString()", "one two three"},
      {"r.setStart(p.firstChild, 2); r.setEnd(p.lastChild, 3); r.toString()", "e two th"},
      {"r.setStart(p, 1); r.setEnd(d, 2); r.toString()", "two threex"},
      {"r.setStart(p, 1); r.setEnd(d, 1); r.toString()", "two three"},
      {"r.selectNode(p.children[0]); r.toString()", "two"},
      {"r.setStart(t, 1); r.setEnd(t, 99); r.toString()", "\xc3\xa9llo world"},
      // An end before the start gives no text.
      {"r.setStart(t, 4); r.setEnd(t, 1); r.toString()", ""},
      {"r.setStart(t, 1); r.setEnd(p.firstChild, 1); r.toString()", ""},
      // Without a usable end, all text of the start container.
      {"r.setStart(p, 0); r.setEnd(null, 0); r.toString()", "one two three"},
      {"r.setStart('x', 0); r.toString()", ""},
      {"r.setStart(d, 0); r.setEnd(document.createElement('b'), 0); r.toString()",
       "one two threex"},
      // The boundaries name nodes, so the text follows the tree as it changes.
      {"r.selectNodeContents(p); p.appendChild(document.createTextNode('!')); r.toString()",
       "one two three"},
      {"p.children[0].firstChild.data = 'TWO'; d.prepend(p.lastChild); r.toString()",
       "one TWO three"},
  };
  pg.check(cases, G_N_ELEMENTS(cases));
}

TEST(Ranges, ContextualFragments) {
  Page pg(k_page);
  // These rows make their own ranges and don't use the names of k_setup, so it is not evaluated
  // here. A missing argument gives an empty fragment, not the text "undefined".
  const Case cases[] = {
      {"var f = document.createRange().createContextualFragment('x<b>y</b>');"
       "[f.nodeType, f.childNodes.length, f.firstChild.nodeType, f.lastChild.tagName, "
       "f instanceof DocumentFragment].join()",
       "11,2,3,B,true"},
      {"var g = document.createRange().createContextualFragment('<tr><td>1</td></tr>');"
       "g.childNodes.length + ':' + g.textContent", "1:1"},
      {"document.createRange().createContextualFragment().childNodes.length", "0"},
      // Scripts in the fragment are not marked started: they run once
      // inserted into the document.
      {"var h = document.createRange().createContextualFragment("
       "'<p>x</p><script>window.ran = 1<\\/script>');"
       "h.lastChild.tagName + h.lastChild.hasAttribute('data-kx-script-already-started')",
       "SCRIPTfalse"},
  };
  pg.check(cases, G_N_ELEMENTS(cases));
}

TEST(Ranges, SelectionFollowsTheShell) {
  Page pg(k_page);
  // Run before any select() call, so this is the state without a selection. getRangeAt(0) still
  // answers with a collapsed, empty range although rangeCount is 0, and the bounding rectangle is
  // all zeros while the list of rectangles is empty.
  const Case none[] = {
      {"var s = getSelection(); [s.type, s.rangeCount, s.isCollapsed, s.toString(), "
       "s.anchorNode].join()",
       "None,0,true,,"},
      {"document.getSelection().type", "None"},
      {"var q = getSelection().getRangeAt(0); q.collapsed + ',' + q.toString()", "true,"},
      {"var b = document.createRange().getBoundingClientRect(); [b.x, b.y, b.width, b.height]"
       ".join()",
       "0,0,0,0"},
      {"document.createRange().getClientRects().length", "0"},
  };
  pg.check(none, G_N_ELEMENTS(none));

  // The four numbers are x, y, width and height, so scripts should see a right edge of 5 + 70 = 75
  // and a bottom edge of 6 + 18 = 24.
  pg.select("two three", 1, 5, 6, 70, 18);
  // The index given to getRangeAt doesn't matter here: 5 works although rangeCount is 1. A range
  // from createRange() reports the selection's rectangle too, whatever its own boundaries are.
  // cloneContents gives a fragment that answers the selected text but has no child nodes.
  const Case some[] = {
      {"var s = getSelection(); [s.type, s.rangeCount, s.isCollapsed, s.toString(), "
       "String(s)].join()",
       "Range,1,false,two three,two three"},
      {"var q = s.getRangeAt(5); [q.collapsed, q.toString(), q.startContainer, "
       "q.endOffset].join()",
       "false,two three,,0"},
      {"var b = q.getBoundingClientRect(); [b.x, b.y, b.width, b.height, b.right].join()",
       "5,6,70,18,75"},
      {"var rs = document.createRange().getClientRects(); rs.length + ',' + rs[0].bottom",
       "1,24"},
      {"var c = q.cloneContents(); [c.nodeType, c.nodeName, c.textContent, "
       "c.childNodes.length].join()",
       "11,#document-fragment,two three,0"},
      {"[q.setStart(), q.deleteContents(), q.createContextualFragment('x')].length", "3"},
  };
  pg.check(some, G_N_ELEMENTS(some));

  // An object made earlier reports the selection of the moment; its data
  // properties stay as they were.
  pg.select(nullptr, 0, 0, 0, 0, 0);
  // s and q are globals from the table before, so the tables have to share one Page. In the first
  // row only s.toString() and the range newly fetched by getRangeAt(0) show that the selection is
  // gone.
  const Case later[] = {
      {"s.toString() + '|' + s.type + '|' + q.collapsed + '|' + "
       "s.getRangeAt(0).collapsed",
       "|Range|false|true"},
      {"q.getClientRects().length + ',' + q.cloneContents().textContent", "0,"},
  };
  pg.check(later, G_N_ELEMENTS(later));
}

TEST(Ranges, TreeWalkers) {
  Page pg(k_page);
  pg.eval(k_setup);
  // The mask bits are 1 for elements, 4 for text and 0x80 for comments; a null mask and 0xFFFFFFFF
  // both read back as -1, which shows all nodes. A filter that throws, or is not callable, lets
  // the node pass, but one that returns undefined does not. A move that finds nothing returns null
  // and leaves currentNode in place, so the walker that failed to pass the last LI can still go up
  // to the list.
  const Case cases[] = {
      // nextNode in document order below the root.
      {"var names = function(w) { var l = []; var n; while ((n = w.nextNode())) "
       "l.push(n.nodeName); return l.join(' '); };"
       "names(document.createTreeWalker($('w')))",
       "LI #text EM #text #comment LI #text"},
      {"names(document.createTreeWalker($('w'), 0x1))", "LI EM LI"},
      {"names(document.createTreeWalker($('w'), NodeFilter.SHOW_TEXT | 0x80))",
       "#text #text #comment #text"},
      // Skipped and rejected nodes are still walked through.
      {"names(document.createTreeWalker($('w'), -1, function(n) { "
       "return n.nodeName === 'LI' ? 3 : 1; }))",
       "#text EM #text #comment #text"},
      {"names(document.createTreeWalker($('w'), 1, { acceptNode: function(n) { "
       "return n.tagName === 'EM' ? 2 : NodeFilter.FILTER_ACCEPT; } }))",
       "LI LI"},
      {"names(document.createTreeWalker($('w'), 1, function() { throw 1; }))", "LI EM LI"},
      {"names(document.createTreeWalker($('w'), 1, function() {}))", ""},
      {"names(document.createTreeWalker($('w'), 1, 'nope'))", "LI EM LI"},
      {"var w = document.createTreeWalker($('w'), null); [w.root === $('w'), "
       "w.currentNode === $('w'), w.whatToShow, w.filter].join()",
       "true,true,-1,"},
      {"document.createTreeWalker($('w'), 0xFFFFFFFF).whatToShow", "-1"},
      {"var w = document.createTreeWalker($('w'), 1); w.firstChild().tagName + "
       "w.nextSibling().tagName + (w.nextSibling() === null) + w.parentNode().id + "
       "(w.parentNode() === null)",
       "LILItruewtrue"},
      {"w.currentNode === $('w')", "true"},
      {"document.createTreeWalker($('d').children[2]).nextNode()", "null"},
      {"document.createTreeWalker(5).nextNode() + ',' + document.createTreeWalker().firstChild()",
       "null,null"},
      {"var w = document.createTreeWalker($('w'), 1); w.currentNode = $('w').querySelector('em');"
       "w.parentNode().tagName + ',' + w.parentNode().id + ',' + w.parentNode()",
       "LI,w,null"},
      // A walker over the whole document.
      {"var w = document.createTreeWalker(document, 1); w.nextNode().tagName", "HTML"},
      {"var w = document.createNodeIterator(document.body, 4); w.nextNode().data + "
       "typeof w.previousNode + w.previousNode() + w.lastChild()",
       "one functionundefinedundefined"},
  };
  pg.check(cases, G_N_ELEMENTS(cases));
}

// Boundaries and walkers hold wrappers, never nodes: nodes freed under them
// leave values that are not nodes, and a filter that changes the tree
// mid-walk is followed from where it left the walker.
TEST(Ranges, FreedAndChangedNodes) {
  Page pg(k_page);
  pg.eval(k_setup);
  // Checked before anything is freed, so that the empty answers below come from the freed nodes
  // and not from a range that never worked. r and w stay as globals and are used again by the
  // table.
  EXPECT_EQ(pg.eval("var r = document.createRange(); r.setStart(t, 1); r.setEnd(t, 4);"
                    "var w = document.createTreeWalker($('t')); r.toString()"),
            "\xc3\xa9ll");
  // The page's element goes away outside any script (as when the tree is
  // replaced): its wrappers die with it.
  kx_node *el = find_id(pg.doc, "t");
  // A fatal assertion, because the next line would otherwise hand a null pointer to the removal.
  ASSERT_NE(el, nullptr);
  // The element is unlinked first, so the tree keeps no pointer to it and the Page destructor
  // doesn't free it a second time.
  kx_node_free(kx_node_remove(el));
  // After the first four rows on the freed paragraph, w is reused for a filter that replaces the
  // list's content when it reaches EM. The walk then goes on inside the detached EM to its text
  // "b" and ends there, without visiting the new <li>z</li>, which the following row finds in the
  // list.
  const Case cases[] = {
      {"typeof r.startContainer + ',' + r.toString()", "object,"},
      {"r.selectNodeContents(r.startContainer); r.endOffset + ',' + r.collapsed", "0,true"},
      {"r.selectNode(t); r.startOffset", "0"},
      {"w.nextNode() + ',' + w.firstChild() + ',' + w.parentNode()", "null,null,null"},
      {"var w = document.createTreeWalker($('w'), -1, function(n) {"
       "  if (n.nodeName === 'EM') n.parentNode.parentNode.innerHTML = '<li>z</li>';"
       "  return 1; });"
       "var l = []; var n; while ((n = w.nextNode())) l.push(n.nodeName); l.join(' ')",
       "LI #text EM #text"},
      {"w.currentNode.parentNode.tagName + $('w').textContent", "EMz"},
      {"var w2 = document.createTreeWalker($('w'), -1, function(n) { "
       "$('w').textContent = ''; return 3; }); w2.nextNode()",
       "null"},
      // A filter that walks its own walker ends at the engine's stack
      // limit, whose error counts as acceptance.
      {"var w3 = document.createTreeWalker(document.body, -1, function(n) { "
       "w3.nextNode(); return 1; }); w3.nextNode().nodeName", "DIV"},
  };
  pg.check(cases, G_N_ELEMENTS(cases));
}

}  // namespace
