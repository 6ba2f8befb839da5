// Identity, text and markup members of node wrappers: names and node
// types, the text getters and setters, innerHTML/outerHTML with their
// bookkeeping (detached-node set, indexes, DOM generation), the identity
// attributes and the dataset map.
#include "tests/bindings/dom_page.h"

namespace {

const char k_page[] =
    "<!doctype html><html><head><title id=ti>Title</title></head><body>"
    "<div id=a class=box><p id=b>one</p><!--note--><span id=c>two</span></div>"
    "<svg id=sv><clipPath id=cp></clipPath></svg>"
    "<p id=t>x</p>"
    "<select><option id=o>  A  <b>b</b>  </option></select>"
    "<a id=link href=/x>go <i>on</i></a>"
    "<div id=d data-foo-bar=1 data-x--y-=2 title=t></div>"
    "<template id=tp><em>in</em></template>"
    "</body></html>";

class BindingsMarkup : public ::testing::Test {
 protected:
  kx_dom_page page{k_page};
  // Each case runs on a fresh page.
  static void run(const kx_js_case *cases, size_t count) {
    for (size_t i = 0; i < count; i++) {
      kx_dom_page fresh{k_page};
      EXPECT_EQ(fresh.eval(cases[i].source), cases[i].expected) << cases[i].source;
    }
  }
};

TEST_F(BindingsMarkup, NamesAndKinds) {
  const kx_js_case cases[] = {
      {"$('a').tagName + ' ' + $('a').localName + ' ' + $('a').nodeName", "DIV div DIV"},
      {"$('cp').tagName + ' ' + $('cp').nodeName", "clipPath clipPath"},
      {"const t = $('b').firstChild; [t.tagName, t.localName, t.nodeName, t.nodeType].join()",
       ",,#text,3"},
      {"const c = $('a').childNodes[1]; c.nodeName + ' ' + c.nodeType", "#comment 8"},
      {"root.nodeName + ' ' + root.nodeType", "#document 9"},
      {"$('a').nodeType", "1"},
      // A plain object as `this` has no node.
      {"const g = Object.getOwnPropertyDescriptor(Object.getPrototypeOf($('a')), 'nodeName').get;"
       "[g.call({}), Object.getOwnPropertyDescriptor(Object.getPrototypeOf($('a')), 'tagName')"
       ".get.call({})].join()",
       "#text,"},
      {"'use strict'; $('a').tagName = 'x'; $('a').nodeType = 5; $('a').tagName + $('a').nodeType",
       "DIV1"},
  };
  run(cases, G_N_ELEMENTS(cases));
}

TEST_F(BindingsMarkup, TextGetters) {
  const kx_js_case cases[] = {
      {"$('a').textContent + '|' + $('a').innerText + '|' + $('a').outerText", "onetwo|onetwo|onetwo"},
      {"const c = $('a').childNodes[1]; JSON.stringify([c.textContent, c.nodeValue, c.data])",
       "[\"\",\"note\",\"note\"]"},
      {"$('a').nodeValue + ' ' + $('a').data", "null null"},
      {"JSON.stringify($('o').text)", "\"A b\""},
      {"$('link').text", "go on"},
      // Only the direct text children of a title count.
      {"const t = $('ti'); const b = make('b'); b.textContent = 'x'; t.append(b, 'u'); "
       "t.text + ' ' + t.textContent",
       "Titleu Titlexu"},
      {"typeof $('a').text + ' ' + typeof $('b').firstChild.wholeText", "undefined string"},
      // Template contents count as text.
      {"$('tp').textContent", "in"},
  };
  run(cases, G_N_ELEMENTS(cases));
}

TEST_F(BindingsMarkup, TextSetters) {
  const kx_js_case cases[] = {
      {"const a = $('a'); a.textContent = 'x<y'; show(a)", "<div id=\"a\" class=\"box\">x&lt;y</div>"},
      {"const a = $('a'); a.textContent = ''; a.childNodes.length", "0"},
      {"const a = $('a'); a.textContent = null; a.textContent", "null"},
      {"const a = $('a'); a.innerText = 'l1\\nl2'; show(a) + ' ' + a.childNodes.length",
       "<div id=\"a\" class=\"box\">l1<br>l2</div> 3"},
      {"const a = $('a'); a.innerText = 'l1\\n'; show(a)", "<div id=\"a\" class=\"box\">l1<br></div>"},
      // outerText replaces the children, not the element.
      {"const a = $('a'); a.outerText = 'z'; show(a)", "<div id=\"a\" class=\"box\">z</div>"},
      {"const t = $('b').firstChild; t.data = 'uno'; t.nodeValue + ' ' + show($('b'))",
       "uno <p id=\"b\">uno</p>"},
      {"const t = $('b').firstChild; t.textContent = 'ignored'; $('b').textContent", "one"},
      {"const l = $('link'); l.text = 'new'; show(l)", "<a id=\"link\" href=\"/x\">new</a>"},
      {"const d = $('d'); d.text = 'no'; d.childNodes.length", "0"},
      // A removed child stays usable and detached.
      {"const p = $('b'); $('a').textContent = 'q'; p.parentNode + ' ' + p.textContent", "null one"},
  };
  run(cases, G_N_ELEMENTS(cases));
}

TEST_F(BindingsMarkup, WholeTextJoinsTheRun) {
  EXPECT_EQ(page.eval("const p = $('t'); p.append('y', 'z'); p.childNodes[1].wholeText"), "xyz");
}

TEST_F(BindingsMarkup, InnerAndOuterHtml) {
  const kx_js_case cases[] = {
      {"$('a').innerHTML", "<p id=\"b\">one</p><!--note--><span id=\"c\">two</span>"},
      {"$('b').outerHTML", "<p id=\"b\">one</p>"},
      {"const a = $('a'); a.innerHTML = '<i id=n>new</i> text'; show(a)",
       "<div id=\"a\" class=\"box\"><i id=\"n\">new</i> text</div>"},
      // The new elements are found through the id index, the old ones not.
      {"$('a').innerHTML = '<i id=n>new</i>'; ($('n') !== null) + ' ' + ($('b') === null)",
       "true true"},
      // Scripts inserted as markup are marked as already started, a mark
      // that no attribute view shows.
      {"$('a').innerHTML = '<script>x=1</script>'; $('a').firstChild."
       "getAttributeNames().length + $('a').innerHTML",
       "0<script>x=1</script>"},
      {"const b = $('b'); b.outerHTML = '<em>1</em><em>2</em>'; show($('a')) + ' ' + b.parentNode",
       "<div id=\"a\" class=\"box\"><em>1</em><em>2</em><!--note--><span id=\"c\">two</span></div> "
       "null"},
      // Without a parent nothing happens.
      {"const m = make('div'); m.outerHTML = '<p>x</p>'; show(m)", "<div></div>"},
      // Table rows parse in the context of their parent.
      {"const m = make('tbody'); m.innerHTML = '<tr><td>1</td></tr>'; show(m)",
       "<tbody><tr><td>1</td></tr></tbody>"},
      // A value whose conversion moves the node: the setter acts on where
      // the node is afterwards.
      {"const b = $('b'); b.outerHTML = {toString() { b.remove(); return '<i>x</i>'; }};"
       "show($('a')) + ' ' + b.parentNode",
       "<div id=\"a\" class=\"box\"><!--note--><span id=\"c\">two</span></div> null"},
      {"const b = $('b'); b.outerHTML = {toString() { $('c').appendChild(b); return '<i>x</i>'; }};"
       "show($('a'))",
       "<div id=\"a\" class=\"box\"><!--note--><span id=\"c\">two<i>x</i></span></div>"},
  };
  run(cases, G_N_ELEMENTS(cases));
}

// Markup setters advance the DOM generation, keep removed children in the
// detached-node set and register new elements in the document's indexes.
TEST_F(BindingsMarkup, MarkupSettersKeepTheBookkeeping) {
  kx_js *js = page.page.js;
  kx_node *b = page.node("b");
  uint64_t gen = js->dom_generation;
  page.eval("$('b'); $('a').innerHTML = '<u id=u></u>'");
  EXPECT_GT(js->dom_generation, gen);
  EXPECT_TRUE(kx_js_detached_has(js, b));
  EXPECT_EQ(kx_node_find_by_id(page.doc, "u"), page.node("u"));
  EXPECT_EQ(kx_node_find_by_id(page.doc, "b"), nullptr);
  EXPECT_TRUE(js->dom_mutated);

  gen = js->dom_generation;
  page.eval("$('u').outerHTML = '<s id=s></s>'");
  EXPECT_GT(js->dom_generation, gen);
  EXPECT_EQ(kx_node_find_by_id(page.doc, "s"), page.node("s"));
  EXPECT_EQ(kx_node_find_by_id(page.doc, "u"), nullptr);

  gen = js->dom_generation;
  page.eval("$('a').textContent = 'plain'");
  EXPECT_GT(js->dom_generation, gen);

  // innerText and splitText change the tree too: a query answered before
  // them is not answered again from the cache.
  page.eval("var before = root.getElementsByTagName('br').length;");
  gen = js->dom_generation;
  EXPECT_EQ(page.eval("$('t').innerText = 'l1\\nl2'; before + ' ' + root.getElementsByTagName('br').length"),
            "0 1");
  EXPECT_GT(js->dom_generation, gen);
  gen = js->dom_generation;
  EXPECT_EQ(page.eval("var p = $('t'); p.firstChild.splitText(1); p.childNodes.length"), "4");
  EXPECT_GT(js->dom_generation, gen);
}

// properties: the item's property elements in document order, with names,
// namedItem and the named lists (itemref included, nested items not
// entered, each element once).
TEST_F(BindingsMarkup, MicrodataProperties) {
  const char k_items[] =
      "<!doctype html><html><head></head><body>"
      "<div id=it itemscope itemref='ext ext gone'><span id=n itemprop='name alias'>N</span>"
      "<div id=sub itemprop=child itemscope><i id=deep itemprop=hidden>h</i></div>"
      "<a id=u itemprop=url href='/p'>u</a><b id=len itemprop=length>l</b></div>"
      "<p id=ext itemprop=name>E</p><p id=plain>x</p>"
      "</body></html>";
  const kx_js_case cases[] = {
      {"Array.from($('it').properties).map(e => e.id).join()", "n,sub,u,len,ext"},
      {"$('it').properties.names.join()", "name,alias,child,url,length"},
      {"var p = $('it').properties; p.name.length + ' ' + p.name[1].id + ' ' + "
       "p.namedItem('name').getValues().join('|') + ' ' + p.alias.getValues().join()",
       "2 ext N|E N"},
      {"var p = $('it').properties; p.length + ' ' + p.url.getValues()[0]", "5 /p"},
      {"var p = $('it').properties; p.namedItem('nope').length + ' ' + p.namedItem().length", "0 0"},
      {"var p = $('plain').properties; p.length + ' ' + p.names.length + ' ' + typeof p.namedItem",
       "0 0 function"},
      {"$('n').itemProp.value + ' ' + $('n').itemProp.length + ' ' + $('it').itemRef.contains('gone')",
       "name alias 2 true"},
      {"$('it').itemType.add('http://x/T'); $('it').getAttribute('itemtype')", "http://x/T"},
  };
  for (const kx_js_case &c : cases) {
    kx_dom_page fresh{k_items};
    EXPECT_EQ(fresh.eval(c.source), c.expected) << c.source;
  }
}

TEST_F(BindingsMarkup, IdentityAttributes) {
  const kx_js_case cases[] = {
      {"$('a').id + ' ' + $('a').className + ' [' + $('b').className + ']'", "a box []"},
      {"const t = $('b').firstChild; JSON.stringify([t.id, t.className])", "[\"\",\"\"]"},
      {"const a = $('a'); a.className = 'x y'; a.getAttribute('class')", "x y"},
      {"const a = $('a'); a.id = 'renamed'; ($('renamed') === a) + ' ' + a.id", "true renamed"},
      {"const a = $('a'); a.hidden = 1; const h = a.getAttribute('hidden'); a.hidden = 0; "
       "JSON.stringify([h, a.hidden, a.hasAttribute('hidden')])",
       "[\"\",false,false]"},
      {"const a = $('a'); a.itemScope = true; a.itemId = 'urn:1'; a.itemScope + ' ' + a.itemId",
       "true urn:1"},
      // Only a hyphen before a lower-case letter joins the words.
      {"JSON.stringify($('d').dataset)", "{\"fooBar\":\"1\",\"x-Y-\":\"2\"}"},
      {"$('d').dataset !== $('d').dataset", "true"},
      // Microdata values: by element kind, the item itself, or the text.
      {"const m = make('meta'); m.setAttribute('itemprop', 'n'); m.itemValue = 'c'; "
       "m.getAttribute('content') + ' ' + m.itemValue",
       "c c"},
      {"const t = make('time'); t.setAttribute('itemprop', 'when'); t.itemValue = 'now'; "
       "show(t) + ' ' + t.itemValue",
       "<time itemprop=\"when\">now</time> now"},
      {"const i = make('div'); i.itemScope = true; i.setAttribute('itemprop', 'x'); "
       "let msg = ''; try { i.itemValue = 1; } catch (e) { msg = e.message; } "
       "(i.itemValue === i) + ' ' + msg",
       "true InvalidAccessError: cannot set itemValue on an item"},
      {"$('a').itemValue", "null"},
  };
  run(cases, G_N_ELEMENTS(cases));
}

// dataset is a live view: writes and deletes are recorded attribute
// changes, reads follow later attribute changes, names convert both ways.
TEST_F(BindingsMarkup, DatasetWritesAndDeletesAttributes) {
  page.eval("var seen = []; new MutationObserver(function (rs) { rs.forEach(function (r) {"
            "  seen.push(r.attributeName + ':' + r.oldValue); }); })"
            ".observe($('d'), {attributes: true, attributeOldValue: true});");
  const kx_js_case cases[] = {
      {"var s = $('d').dataset; s.fooBar = 'z'; s.newName = 2;"
       " [$('d').getAttribute('data-foo-bar'), $('d').getAttribute('data-new-name')].join()",
       "z,2"},
      {"$('d').setAttribute('data-late', 'l'); $('d').dataset.late", "l"},
      {"var s = $('d').dataset; [('newName' in s), ('nope' in s), s.nope].join()",
       "true,false,"},
      {"delete $('d').dataset.newName; $('d').hasAttribute('data-new-name')", "false"},
      {"Object.keys($('d').dataset).join()", "fooBar,x-Y-,late"},
      {"Object.defineProperty($('d').dataset, 'viaDefine', {value: 'v'});"
       " $('d').getAttribute('data-via-define')",
       "v"},
      {"try { $('d').dataset['a-b'] = 1; 'no' } catch (e) { e.name }", "SyntaxError"},
      {"try { $('d').dataset['a b'] = 1; 'no' } catch (e) { e.name }", "InvalidCharacterError"},
      // An upper-case name after data- has no property; delete of a name
      // with a hyphen before a lower-case letter does nothing.
      {"$('d').setAttribute('data-Up', 'u'); delete $('d').dataset['late-x'];"
       " [('Up' in $('d').dataset), $('d').getAttribute('data-late')].join()",
       "false,l"},
      {"String($('d').dataset) + typeof make('p').dataset.x", "[object Object]undefined"},
  };
  // One page for all cases: each builds on the ones before.
  for (const kx_js_case &c : cases) EXPECT_EQ(page.eval(c.source), c.expected) << c.source;
  page.eval("0");  // delivers the records
  EXPECT_EQ(page.eval("seen.join(' ')"),
            "data-foo-bar:1 data-new-name:null data-late:null data-new-name:2 "
            "data-via-define:null data-Up:null");
}

// id and class writes through the accessors update the indexes and the
// generation; a freed node's wrapper answers empty.
TEST_F(BindingsMarkup, IdWriteMovesTheIndexEntry) {
  kx_js *js = page.page.js;
  uint64_t gen = js->dom_generation;
  page.eval("$('a').id = 'z'");
  EXPECT_GT(js->dom_generation, gen);
  EXPECT_EQ(kx_node_find_by_id(page.doc, "z"), page.node("z"));
  EXPECT_EQ(kx_node_find_by_id(page.doc, "a"), nullptr);
}

TEST_F(BindingsMarkup, DeadWrapperAnswersEmpty) {
  page.eval("globalThis.t = $('b').firstChild; $('b').normalize();");
  kx_node *text = page.node("b")->first_child;
  kx_node_remove(text);
  kx_js_detached_remove(page.page.js, text);
  kx_node_free(text);
  EXPECT_EQ(page.eval("JSON.stringify([t.data, t.textContent, t.innerHTML, t.nodeName, t.tagName])"),
            "[null,null,\"\",\"#text\",null]");
  EXPECT_EQ(page.eval("t.textContent = 'x'; t.innerHTML = '<b></b>'; 'ok'"), "ok");
}

}  // namespace
