// Attribute members, popovers, node comparison and character data of node
// wrappers: case rules of lookups and removal, the recorded bookkeeping of
// id and class writes, attribute objects and the attributes list, toggle
// events, document positions and character offsets in code points.
#include "tests/bindings/dom_page.h"

namespace {

// The cases lean on the exact layout of this markup. The paragraph b holds a single text node, so
// $('b').firstChild serves as the node that is not an element. No space stands between u and the
// comment, so $('u').nextSibling is the comment itself; a line break added there would put a text
// node in between. The select has three options at two depths, which its length of 3 depends on.
const char k_page[] =
    "<!doctype html><html><head></head><body>"
    "<div id=a class=box title=t><p id=b>one</p><span id=c>two</span></div>"
    "<div id=pop popover>pop</div>"
    "<p id=u>h\xc3\xa9llo</p><!--note-->"
    "<select id=s><option>0</option><optgroup><option>1</option><option>2</option></optgroup>"
    "</select>"
    "</body></html>";

// Tables of script cases go through run(), which ignores the page member and builds its own pages.
// The member serves tests that follow one page over several steps or look at its C side, such as
// js->dom_generation.
class BindingsAttributes : public ::testing::Test {
 protected:
  kx_dom_page page{k_page};
  // Each case runs on a fresh page.
  static void run(const kx_js_case *cases, size_t count) {
    for (size_t i = 0; i < count; i++) {
      // Being declared inside the loop, the page is torn down after its case, so a removed
      // attribute, a listener or an open popover cannot reach the next row, and rows may be
      // reordered or added freely.
      kx_dom_page fresh{k_page};
      EXPECT_EQ(fresh.eval(cases[i].source), cases[i].expected) << cases[i].source;
    }
  }
};

TEST_F(BindingsAttributes, LookupsAndWrites) {
  // Answers are compared as strings, and join() writes null and undefined as nothing:
  // "t,true,,false" has a null in third place. Rows where the difference matters use === or string
  // concatenation instead. The toggle row goes absent to present (true), present to absent
  // (false), then twice forced on, which answers true both times and leaves the attribute set. In
  // the NS rows the namespace plays no part: a value stored under null is read back under 'z'.
  const kx_js_case cases[] = {
      {"const a = $('a'); [a.getAttribute('TITLE'), a.hasAttribute('Class'), a.getAttribute('x'), "
       "a.hasAttribute('x')].join()",
       "t,true,,false"},
      // An upper-case write changes the stored lower-case attribute.
      {"const a = $('a'); a.setAttribute('TITLE', 'u'); show(a).slice(0, 36)",
       "<div id=\"a\" class=\"box\" title=\"u\"><p"},
      {"const a = $('a'); a.setAttribute('Data-New', null); a.getAttributeNames().join()",
       "id,class,title,Data-New"},
      {"$('a').getAttribute('data-new') === null", "true"},
      // Removal compares names exactly.
      {"const a = $('a'); a.removeAttribute('TITLE'); const kept = a.hasAttribute('title'); "
       "a.removeAttribute('title'); kept + ' ' + a.hasAttribute('title')",
       "true false"},
      {"const a = $('a'); [a.toggleAttribute('hidden'), a.toggleAttribute('hidden'), "
       "a.toggleAttribute('hidden', true), a.toggleAttribute('hidden', true), "
       "a.hasAttribute('hidden')].join()",
       "true,false,true,true,true"},
      {"const a = $('a'); a.setAttributeNS(null, 'x:y', '1'); "
       "[a.getAttributeNS('z', 'x:y'), a.hasAttributeNS(null, 'x:y')].join()",
       "1,true"},
      {"const a = $('a'); a.removeAttributeNS(null, 'title'); a.hasAttribute('title')", "false"},
      {"[$('a').hasAttributes(), $('b').firstChild.hasAttributes(), "
       "$('b').firstChild.getAttribute('id'), $('b').firstChild.getAttributeNames().length].join()",
       "true,false,,0"},
      {"const t = $('b').firstChild; t.setAttribute('x', '1'); t.getAttribute('x')", "null"},
      {"$('a').getAttribute() + ' ' + $('a').setAttribute('only')", "null undefined"},
      {"Object.getPrototypeOf($('a')).getAttribute.call({}, 'id')", "null"},
  };
  run(cases, G_N_ELEMENTS(cases));
}

TEST_F(BindingsAttributes, AttributeObjectsAndList) {
  // Lookups through the list ignore case as well, so getNamedItem('TITLE') finds title, while a
  // missing index or name gives null, the two blanks at the end of "3,id,box,t,t,,". A text node
  // answers an empty list that has no item method. setAttributeNode takes a plain object with name
  // and value, and the null it returns says that no lang attribute was there before.
  const kx_js_case cases[] = {
      {"const n = $('a').getAttributeNode('CLASS'); JSON.stringify([n.name, n.localName, n.value, "
       "n.namespaceURI, n.prefix, n.specified, n.ownerElement === $('a')])",
       "[\"class\",\"class\",\"box\",null,null,true,true]"},
      {"$('a').getAttributeNode('zz')", "null"},
      {"const l = $('a').attributes; [l.length, l[0].name, l.item(1).value, l.title.value, "
       "l.getNamedItem('TITLE').value, l.item(9), l.getNamedItem('q')].join()",
       "3,id,box,t,t,,"},
      {"$('a').attributes === $('a').attributes", "true"},
      // Attributes named like array members leave the array intact.
      {"const m = make('i'); m.setAttribute('length', '7'); m.setAttribute('0x', 'z'); "
       "const l = m.attributes; [l.length, l[0].value, l.item(1).name].join()",
       "2,7,0x"},
      {"$('b').firstChild.attributes.length + ' ' + typeof $('b').firstChild.attributes.item",
       "0 undefined"},
      {"const a = $('a'); const r = a.setAttributeNode({name: 'lang', value: 'en'}); "
       "r + ' ' + a.getAttribute('lang')",
       "null en"},
      {"const a = $('a'); const n = a.getAttributeNode('title'); "
       "(a.removeAttributeNode(n) === n) + ' ' + a.hasAttribute('title')",
       "true false"},
      // Attribute objects are snapshots.
      {"const a = $('a'); a.getAttributeNode('title').value = 'z'; a.getAttribute('title')", "t"},
  };
  run(cases, G_N_ELEMENTS(cases));
}

// An element keeps one `attributes` map, which follows its list however
// the list changes (methods, attribute nodes, property setters, dataset,
// the parser, a copy); an attribute object stays the same while its
// attribute is unchanged and is a snapshot once it changed, and
// getAttributeNode still makes a new object at every call.
TEST_F(BindingsAttributes, AttributesMapIsKeptAndLive) {
  // The row with id and t shows how far a write reaches. Both objects are taken first, then title
  // changes from t to u: l[0] is still the same object because id was untouched, t keeps its old
  // value, and l.title is a new object shared by the name, the index and the element's attributes.
  // In the clone row the copy starts with three attributes and gains q, giving 4, while the source
  // stays at 3.
  const kx_js_case cases[] = {
      {"const a = $('a'), l = a.attributes; a.setAttribute('lang', 'en'); "
       "[l.length, l[3].name, l.lang.value, l.item(3).value, a.attributes === l].join()",
       "4,lang,en,en,true"},
      {"const a = $('a'), l = a.attributes; a.removeAttribute('class'); "
       "[l.length, l[1].name, typeof l.class, l.getNamedItem('class'), l[2]].join()",
       "2,title,undefined,,"},
      {"const a = $('a'), l = a.attributes; a.toggleAttribute('hidden'); const n = l.length; "
       "a.toggleAttribute('hidden'); [n, l.length, l.hidden].join()",
       "4,3,"},
      {"const a = $('a'), l = a.attributes; a.setAttributeNode({name: 'lang', value: 'en'}); "
       "a.removeAttributeNode({name: 'title'}); [l.length, l.getNamedItem('LANG').value, "
       "l.title].join()",
       "3,en,"},
      {"const a = $('a'), l = a.attributes; a.id = 'z'; a.className = 'q'; a.dataset.k = '1'; "
       "[l.id.value, l[1].value, l['data-k'].value, l.length].join()",
       "z,q,1,4"},
      {"const b = $('b'); b.innerHTML = '<i x=1 y=2></i>'; const l = b.firstChild.attributes; "
       "const n = l.length; b.firstChild.setAttribute('z', '3'); [n, l.length, l.z.value].join()",
       "2,3,3"},
      {"const a = $('a'), c = a.cloneNode(false), l = c.attributes; c.setAttribute('q', '1'); "
       "[l.length, l !== a.attributes, a.attributes.length, l.id.ownerElement === c].join()",
       "4,true,3,true"},
      {"const a = $('a'), l = a.attributes, id = l[0], t = l.title; a.setAttribute('title', 'u'); "
       "[l[0] === id, t.value, l.title.value, l.title === t, l.title === l[2], "
       "l.title === a.attributes.title].join()",
       "true,t,u,false,true,true"},
      {"const a = $('a'); [a.getAttributeNode('id') === a.getAttributeNode('id'), "
       "a.getAttributeNode('id') === a.attributes[0]].join()",
       "false,false"},
      {"const l = $('a').attributes; l[0] = 5; delete l[0]; "
       "[l[0].name, [...l].map(x => x.name).join(' '), Array.from(l).length].join()",
       "id,id class title,3"},
  };
  run(cases, G_N_ELEMENTS(cases));
  // A change made below the scripts, to the element itself.
  kx_dom_page p{k_page};
  kx_node *a = p.node("a");
  // The map is parked on globalThis so that the later evals read this same object instead of
  // asking the element for its attributes again.
  EXPECT_EQ(p.eval("globalThis.kept = $('a').attributes; kept.length"), "3");
  // No script member takes part in this write, so the new length can only come from the map
  // looking at the element's own list.
  kx_element_set_attr(a, "x", "1");
  EXPECT_EQ(p.eval("[kept.length, kept.x.value].join()"), "4,1");
  // Removing the first attribute also moves the others down, so index 0 must now answer class and
  // not a remembered id.
  kx_element_remove_attr(a, "id");
  EXPECT_EQ(p.eval("[kept.length, kept[0].name].join()"), "3,class");
}

// Attribute objects get their members by definition: a setter a page put
// on Object.prototype never runs while they are made (it could otherwise
// change the very list being read), and they have their members anyway.
TEST_F(BindingsAttributes, AttributeObjectsRunNoPageSetters) {
  // If members were set by plain assignment, the first name written would run this setter, which
  // removes title and class: ran would be above 0 and the list would shrink from 3 to 1. The
  // expected "0,3,title,id" rules out both.
  const kx_js_case cases[] = {
      {"let ran = 0; Object.defineProperty(Object.prototype, 'name', {configurable: true, "
       "set(v) { ran++; $('a').removeAttribute('title'); $('a').removeAttribute('class'); }}); "
       "const l = $('a').attributes, n = $('a').getAttributeNode('id'); "
       "[ran, l.length, l[2].name, n.name].join()",
       "0,3,title,id"},
  };
  run(cases, G_N_ELEMENTS(cases));
}

// Recorded writes of id and class move index entries and advance the
// generation; other names only set the mutated flag.
TEST_F(BindingsAttributes, IdAndClassWritesUpdateIndexes) {
  kx_js *js = page.page.js;
  uint64_t gen = js->dom_generation;
  page.eval("$('a').setAttribute('title', 'x')");
  // Equality matters here: a title write must not advance the generation.
  EXPECT_EQ(js->dom_generation, gen);
  EXPECT_TRUE(js->dom_mutated);
  // The upper-case name has to be recognised as the id attribute, or the index would keep the old
  // entry and the two lookups below would fail.
  page.eval("$('a').setAttribute('ID', 'moved')");
  EXPECT_GT(js->dom_generation, gen);
  EXPECT_EQ(kx_node_find_by_id(page.doc, "moved"), page.node("moved"));
  EXPECT_EQ(kx_node_find_by_id(page.doc, "a"), nullptr);
  // The generation is read again before each write, so every EXPECT_GT measures one write and
  // cannot pass on an earlier advance.
  gen = js->dom_generation;
  // The element still has class=box, so this toggle removes the attribute; a removal counts as a
  // class write just as a change does.
  page.eval("$('moved').toggleAttribute('class')");
  EXPECT_GT(js->dom_generation, gen);
  gen = js->dom_generation;
  // Taking the id away must also drop its index entry, otherwise the lookup below would still
  // return an element that no longer carries it.
  page.eval("$('moved').removeAttribute('id')");
  EXPECT_GT(js->dom_generation, gen);
  EXPECT_EQ(kx_node_find_by_id(page.doc, "moved"), nullptr);
}

TEST_F(BindingsAttributes, PopoverToggles) {
  // The log is read in the same script that toggles, so both events have to be dispatched before
  // showPopover and hidePopover return. The second showPopover finds the popover open and adds
  // nothing, which leaves four entries. Cancelling beforetoggle keeps the popover closed. In the
  // toggle row the state goes open, stays open when forced, closes, then opens through the {force:
  // true} form.
  const kx_js_case cases[] = {
      {"const p = $('pop'); const log = []; "
       "p.addEventListener('beforetoggle', e => log.push('b:' + e.oldState + '>' + e.newState)); "
       "p.addEventListener('toggle', e => log.push('t:' + e.newState)); "
       "p.showPopover(); p.showPopover(); const open = p.matches(':popover-open'); "
       "p.hidePopover(); log.join() + ' ' + open + ' ' + p.matches(':popover-open')",
       "b:closed>open,t:open,b:open>closed,t:closed true false"},
      {"const p = $('pop'); p.addEventListener('beforetoggle', e => e.preventDefault()); "
       "p.showPopover(); p.matches(':popover-open')",
       "false"},
      {"const p = $('pop'); [p.togglePopover(), p.togglePopover(true), p.togglePopover(false), "
       "p.togglePopover({force: true})].join()",
       "true,true,false,true"},
      {"$('b').firstChild.togglePopover()", "false"},
  };
  run(cases, G_N_ELEMENTS(cases));
}

TEST_F(BindingsAttributes, NodeComparison) {
  // Positions are sums of bits: 10 is 8 + 2, the argument contains the node and comes before it;
  // 20 is 16 + 4, it is contained and comes after. A detached element and a plain object both give
  // a bare 1, a missing argument 0. Equality goes by content: a new p with the same id and text
  // equals b, while an empty title on one clone's span is enough to make two clones differ.
  const kx_js_case cases[] = {
      {"[$('b').compareDocumentPosition($('a')), $('a').compareDocumentPosition($('b')), "
       "$('b').compareDocumentPosition($('c')), $('c').compareDocumentPosition($('b')), "
       "$('b').compareDocumentPosition($('b')), $('b').compareDocumentPosition(make('i')), "
       "$('b').compareDocumentPosition({}), $('b').compareDocumentPosition()].join()",
       "10,20,4,2,0,1,1,0"},
      {"const x = make('p'); x.innerHTML = 'one'; x.setAttribute('id', 'b'); "
       "[x.isEqualNode($('b')), $('b').isEqualNode($('b')), x.isEqualNode($('c')), "
       "x.isEqualNode({}), x.isSameNode(x), x.isSameNode($('b'))].join()",
       "true,true,false,false,true,false"},
      {"const x = $('a').cloneNode(true); const y = $('a').cloneNode(true); "
       "y.lastChild.setAttribute('title', ''); x.isEqualNode($('a')) + ' ' + y.isEqualNode(x)",
       "true false"},
      // Node-like objects are their own root; other values have none.
      {"const g = Object.getPrototypeOf($('a')).getRootNode; const o = {nodeType: 11}; "
       "[g.call(o) === o, g.call({host: 1}).host, g.call({}), g.call(5)].join()",
       "true,1,,"},
      {"[$('a').lookupPrefix('x'), $('a').lookupNamespaceURI(null), $('a').isDefaultNamespace()]"
       ".join()",
       ",,true"},
      {"const an = $('a').animate([], 10); [an.playState, typeof an.play, an.finished === an.ready]"
       ".join()",
       "finished,function,true"},
  };
  run(cases, G_N_ELEMENTS(cases));
}

TEST_F(BindingsAttributes, CharacterData) {
  // Offsets and counts are characters, so substringData(1, 2) takes three bytes for two
  // characters. Out-of-range values are clamped: deleting 100 from offset 3 stops at the end,
  // inserting at -4 goes to the front, and splitting at 100 still inserts an empty second node.
  // Without a count, substringData runs to the end. On an element these calls change nothing, and
  // splitText answers null.
  const kx_js_case cases[] = {
      // "héllo": five characters, the second one two bytes long.
      {"const t = $('u').firstChild; t.length + ' ' + t.substringData(2) + ' ' + "
       "t.substringData(1, 2) + ' [' + t.substringData(9, 1) + ']'",
       "5 llo él []"},
      {"const t = $('u').firstChild; t.appendData('!'); t.insertData(1, '-'); t.data",
       "h-\xc3\xa9llo!"},
      {"const t = $('u').firstChild; t.deleteData(1, 1); t.data", "hllo"},
      {"const t = $('u').firstChild; t.deleteData(3, 100); t.data", "h\xc3\xa9l"},
      {"const t = $('u').firstChild; t.replaceData(1, 3, 'E'); t.data", "hEo"},
      {"const t = $('u').firstChild; t.insertData(-4, '<'); t.data", "<h\xc3\xa9llo"},
      {"const c = $('u').nextSibling; c.appendData('!'); c.length + ' ' + c.data", "5 note!"},
      {"[$('s').length, $('a').length, $('u').length].join()", "3,0,0"},
      {"const t = $('u').firstChild; const n = $('u').childNodes.length; const r = t.splitText(2); "
       "[t.data, r.data, r.previousSibling === t, n, $('u').childNodes.length].join()",
       "h\xc3\xa9,llo,true,1,2"},
      {"const t = $('u').firstChild; const r = t.splitText(100); "
       "JSON.stringify([t.data, r.data, $('u').lastChild === r])",
       "[\"h\xc3\xa9llo\",\"\",true]"},
      {"$('a').splitText(1) + ' ' + $('a').appendData('x') + ' ' + $('a').textContent",
       "null undefined onetwo"},
  };
  run(cases, G_N_ELEMENTS(cases));
}

// The second half of a parentless split stays alive in the detached set.
TEST_F(BindingsAttributes, SplitWithoutParentKeepsTheRest) {
  // The text is removed first, so the split has no parent to insert the second half into. "one"
  // cut at 1 leaves "ne" in r, held only through globalThis.
  EXPECT_EQ(page.eval("const t = $('b').firstChild; t.remove(); globalThis.r = t.splitText(1); "
                      "r.data + ' ' + r.parentNode"),
            "ne null");
  // Reading r in a second eval checks that the node outlives the script that made it.
  EXPECT_EQ(page.eval("r.length"), "2");
}

}  // namespace
