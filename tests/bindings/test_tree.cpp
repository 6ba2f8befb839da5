// Tree navigation and mutation through node wrappers: links after every
// mutator, hierarchy errors, the detached-node set, the document indexes,
// the DOM generation and mutated flag, cloning, normalizing, and freeing
// removed subtrees that scripts no longer reach.
#include "tests/bindings/dom_page.h"

namespace {

// There is no whitespace between the tags, so the children of #a and #list are exactly the
// elements written here. That is why firstChild can be compared with an element and why #list
// counts 3 child nodes as well as 3 element children. The select has one option of its own and two
// in a group, so option index 1 already falls inside the group.
const char k_page[] =
    "<!doctype html><html><head></head><body>"
    "<div id=a><p id=b>one</p><span id=c>two</span></div>"
    "<ul id=list><li id=l1>1</li><li id=l2>2</li><li id=l3>3</li></ul>"
    "<template id=t><i>in</i></template>"
    "<select id=s><option>o0</option><optgroup><option>o1</option><option>o2</option></optgroup>"
    "</select>"
    "</body></html>";

// gtest builds a new fixture object for each TEST_F, so each test starts from a freshly parsed
// k_page. Within one test all scripts share that page, and globals and moved nodes carry over from
// one eval to the next.
class BindingsTree : public ::testing::Test {
 protected:
  kx_dom_page page{k_page};
  std::string eval(const char *source) { return page.eval(source); }
  // The cases run in array order on the one page and may build on each other, so reordering a
  // table can change its results. A mismatch is reported with its script and does not stop the
  // cases after it.
  void run(const kx_js_case *cases, size_t count) {
    for (size_t i = 0; i < count; i++) EXPECT_EQ(eval(cases[i].source), cases[i].expected) << cases[i].source;
  }
};

TEST_F(BindingsTree, NavigationAccessors) {
  // Several scripts chain a comparison with && before the value of interest. The html element case
  // gives "null" only if the comparison with root held and root.parentNode is null; a failed
  // comparison would give "false" instead. In the join() case the two null links of the template
  // turn into empty strings, hence the leading commas in ",,0,false".
  const kx_js_case cases[] = {
      {"show($('a').firstChild)", "<p id=\"b\">one</p>"},
      {"show($('a').lastChild)", "<span id=\"c\">two</span>"},
      {"$('b').nextSibling === $('c') && $('c').previousSibling === $('b')", "true"},
      {"$('b').parentNode === $('a') && $('b').parentElement === $('a')", "true"},
      {"show($('b').firstChild) + ' ' + $('b').firstChild.firstChild", "#one null"},
      {"show($('list').firstElementChild)", "<li id=\"l1\">1</li>"},
      {"show($('list').lastElementChild)", "<li id=\"l3\">3</li>"},
      {"show($('l2').nextElementSibling) + show($('l2').previousElementSibling)",
       "<li id=\"l3\">3</li><li id=\"l1\">1</li>"},
      {"$('list').childElementCount + ' ' + $('list').children.length", "3 3"},
      // The html element's parent is the document root; the root has none.
      {"$('a').parentNode.parentNode.parentNode === root && root.parentNode", "null"},
      {"root.parentElement === null && $('a').parentNode.parentNode.parentElement", "null"},
      // Template contents are not children.
      {"[$('t').firstChild, $('t').lastElementChild, $('t').childNodes.length, "
       "$('t').hasChildNodes()].join()",
       ",,0,false"},
      {"$('a').firstChild === $('a').firstChild", "true"},
      {"$('a').childNodes === $('a').childNodes && $('a').children === $('a').children", "true"},
      {"$('b').getRootNode() === root", "true"},
      {"$('a').contains($('b')) + ' ' + $('a').contains($('a')) + ' ' + $('b').contains($('a')) + "
       "' ' + $('a').contains(null)",
       "true true false false"},
      // Read-only members ignore writes.
      {"'use strict'; $('a').firstChild = null; $('a').firstChild === $('b')", "true"},
  };
  run(cases, G_N_ELEMENTS(cases));
}

// Each case runs on a fresh page: statements, then the markup of #a and
// #list.
TEST(BindingsTreeMutation, EveryMutatorLinksNodesInOrder) {
  // Both `a` and `list` are the expected markup after the script, even where only one of them
  // should change. A move between the two is thus checked at both ends: the node must appear in
  // the new parent and be gone from the old one.
  struct Case {
    const char *source;
    const char *a;
    const char *list;
  };
  // The delicate cases pass a node that is itself the reference point or one of its neighbours.
  // For replaceChild($('l1'), $('l2')) the new child already sits just before the old one, so the
  // list goes from l1,l2,l3 to l1,l3. In prepend($('b'), 'x') the moved node is the current first
  // child, so the place to insert must not depend on b staying where it was. Inserting or
  // replacing l2 with itself leaves the order as it is.
  const Case cases[] = {
      {"$('a').appendChild($('l1'))",
       "<p id=\"b\">one</p><span id=\"c\">two</span><li id=\"l1\">1</li>",
       "<li id=\"l2\">2</li><li id=\"l3\">3</li>"},
      {"$('list').insertBefore($('l3'), $('l1'))", "<p id=\"b\">one</p><span id=\"c\">two</span>",
       "<li id=\"l3\">3</li><li id=\"l1\">1</li><li id=\"l2\">2</li>"},
      {"$('list').insertBefore($('b'), null)", "<span id=\"c\">two</span>",
       "<li id=\"l1\">1</li><li id=\"l2\">2</li><li id=\"l3\">3</li><p id=\"b\">one</p>"},
      {"$('list').insertBefore($('l2'), $('l2'))", "<p id=\"b\">one</p><span id=\"c\">two</span>",
       "<li id=\"l1\">1</li><li id=\"l2\">2</li><li id=\"l3\">3</li>"},
      {"$('list').removeChild($('l2'))", "<p id=\"b\">one</p><span id=\"c\">two</span>",
       "<li id=\"l1\">1</li><li id=\"l3\">3</li>"},
      {"$('list').replaceChild($('b'), $('l2'))", "<span id=\"c\">two</span>",
       "<li id=\"l1\">1</li><p id=\"b\">one</p><li id=\"l3\">3</li>"},
      {"$('list').replaceChild($('l1'), $('l2'))", "<p id=\"b\">one</p><span id=\"c\">two</span>",
       "<li id=\"l1\">1</li><li id=\"l3\">3</li>"},
      {"$('a').append('x', $('l1'), 'y')",
       "<p id=\"b\">one</p><span id=\"c\">two</span>x<li id=\"l1\">1</li>y",
       "<li id=\"l2\">2</li><li id=\"l3\">3</li>"},
      {"$('a').prepend($('l3'), 'x')",
       "<li id=\"l3\">3</li>x<p id=\"b\">one</p><span id=\"c\">two</span>",
       "<li id=\"l1\">1</li><li id=\"l2\">2</li>"},
      {"$('a').prepend($('b'), 'x')", "<p id=\"b\">one</p>x<span id=\"c\">two</span>",
       "<li id=\"l1\">1</li><li id=\"l2\">2</li><li id=\"l3\">3</li>"},
      {"$('l2').before($('l3'), 'x')", "<p id=\"b\">one</p><span id=\"c\">two</span>",
       "<li id=\"l1\">1</li><li id=\"l3\">3</li>x<li id=\"l2\">2</li>"},
      {"$('l1').after($('b'), $('c'), $('l3'))", "",
       "<li id=\"l1\">1</li><p id=\"b\">one</p><span id=\"c\">two</span><li id=\"l3\">3</li>"
       "<li id=\"l2\">2</li>"},
      {"$('l2').replaceWith('x', $('b'))", "<span id=\"c\">two</span>",
       "<li id=\"l1\">1</li>x<p id=\"b\">one</p><li id=\"l3\">3</li>"},
      {"$('l2').replaceWith($('l2'))", "<p id=\"b\">one</p><span id=\"c\">two</span>",
       "<li id=\"l1\">1</li><li id=\"l2\">2</li><li id=\"l3\">3</li>"},
      {"$('list').replaceChildren('x', $('c'))", "<p id=\"b\">one</p>",
       "x<span id=\"c\">two</span>"},
      {"$('l1').remove(); $('b').remove()", "<span id=\"c\">two</span>",
       "<li id=\"l2\">2</li><li id=\"l3\">3</li>"},
      // A fragment is inserted as its children and left empty.
      {"var f = $('t').cloneNode(true); f.appendChild(make('b')); "
       "var r = $('list').insertBefore(f, $('l2')); (r === f) + ',' + f.childNodes.length",
       "<p id=\"b\">one</p><span id=\"c\">two</span>",
       "<li id=\"l1\">1</li><i>in</i><b></b><li id=\"l2\">2</li><li id=\"l3\">3</li>"},
      {"$('a').appendChild(make('em')).appendChild(make('b'))",
       "<p id=\"b\">one</p><span id=\"c\">two</span><em><b></b></em>",
       "<li id=\"l1\">1</li><li id=\"l2\">2</li><li id=\"l3\">3</li>"},
      // Markup inserted by a script never runs its scripts.
      {"$('l2').insertAdjacentHTML('beforebegin', '<b>x</b><script>1</script>')",
       "<p id=\"b\">one</p><span id=\"c\">two</span>",
       "<li id=\"l1\">1</li><b>x</b><script>1</script>"
       "<li id=\"l2\">2</li><li id=\"l3\">3</li>"},
      {"$('list').insertAdjacentHTML('AfterBegin', '<li>0</li>'); "
       "$('list').insertAdjacentHTML('afterend', '<i></i>')",
       "<p id=\"b\">one</p><span id=\"c\">two</span>",
       "<li>0</li><li id=\"l1\">1</li><li id=\"l2\">2</li><li id=\"l3\">3</li>"},
      {"$('a').insertAdjacentText('afterbegin', 'x'); "
       "$('a').insertAdjacentElement('beforeend', $('l1'))",
       "x<p id=\"b\">one</p><span id=\"c\">two</span><li id=\"l1\">1</li>",
       "<li id=\"l2\">2</li><li id=\"l3\">3</li>"},
      {"$('c').insertAdjacentElement('afterend', $('b')) === $('b') && "
       "make('i').insertAdjacentElement('afterend', $('l1')) === null",
       "<span id=\"c\">two</span><p id=\"b\">one</p>",
       "<li id=\"l1\">1</li><li id=\"l2\">2</li><li id=\"l3\">3</li>"},
      // remove(index) on a select counts the options of its groups.
      {"$('s').remove(1); $('s').remove(-1); $('s').remove(9); show($('s'))",
       "<p id=\"b\">one</p><span id=\"c\">two</span>",
       "<li id=\"l1\">1</li><li id=\"l2\">2</li><li id=\"l3\">3</li>"},
  };
  // The cases reuse the same ids and would disturb each other on a shared page, so each one gets
  // its own.
  for (const Case &c : cases) {
    kx_dom_page page{k_page};
    std::string result = page.eval(c.source);
    // The script's result is only checked for not starting with "error", so that a throw is
    // reported as such. What the mutator did is judged by the markup and links below.
    EXPECT_EQ(result.rfind("error", 0), std::string::npos) << c.source << ": " << result;
    char *a = kx_node_inner_html(page.node("a"));
    char *list = kx_node_inner_html(page.node("list"));
    // Moving b and c out with $('l1').after(...) leaves #a without children, and its markup may
    // then be a null pointer, which is read as an empty string. No case empties #list, so its
    // string is compared directly.
    EXPECT_STREQ(a ? a : "", c.a) << c.source;
    EXPECT_STREQ(list, c.list) << c.source;
    g_free(a);
    g_free(list);
    // Every link agrees with its counterpart.
    for (kx_node *parent : {page.node("a"), page.node("list")}) {
      if (!parent) continue;
      // Starting from null makes the walk demand that the first child has no previous sibling.
      // Afterwards prev is the last node visited, or still null for an emptied parent, which is
      // just what last_child has to be.
      kx_node *prev = nullptr;
      for (kx_node *ch = parent->first_child; ch; ch = ch->next_sibling) {
        EXPECT_EQ(ch->parent, parent) << c.source;
        EXPECT_EQ(ch->prev_sibling, prev) << c.source;
        prev = ch;
      }
      EXPECT_EQ(parent->last_child, prev) << c.source;
    }
  }
  // The select lies outside #a and #list, so the table above cannot show which option went. Here
  // it is printed: in tree order o0 is 0, o1 is 1 and o2 is 2, so remove(1) takes o1 out of the
  // group and leaves o2 there.
  kx_dom_page page{k_page};
  EXPECT_EQ(page.eval("$('s').remove(1); show($('s'))"),
            "<select id=\"s\"><option>o0</option><optgroup><option>o2</option></optgroup>"
            "</select>");
}

TEST_F(BindingsTree, HierarchyErrorsThrowNamedExceptions) {
  // All of these calls run on one page, which works only because a refused call must change
  // nothing. The append($('b'), root) case is the strictest: b alone would be acceptable, so the
  // arguments have to be checked before the first one moves. Had b been appended before root was
  // refused, #a would read c,b at the end.
  const kx_js_case cases[] = {
      {"$('b').appendChild($('a'))", "HierarchyRequestError"},
      {"$('a').appendChild($('a'))", "HierarchyRequestError"},
      {"$('b').firstChild.appendChild(make('i'))", "HierarchyRequestError"},
      {"$('a').insertBefore(make('i'), $('l1'))", "NotFoundError"},
      {"$('a').removeChild($('l1'))", "NotFoundError"},
      {"$('a').replaceChild(make('i'), $('l1'))", "NotFoundError"},
      {"$('a').appendChild({})", "TypeError"},
      {"$('a').append($('b'), root)", "HierarchyRequestError"},
      {"$('b').before($('a'))", "HierarchyRequestError"},
      {"$('a').insertAdjacentText('middle', 'x')", "SyntaxError"},
      {"$('a').insertAdjacentElement('beforeend', 'x')", "TypeError"},
      {"$('b').insertAdjacentElement('afterbegin', $('a'))", "HierarchyRequestError"},
      // The document takes no text and a single element child.
      {"root.appendChild(make('div'))", "HierarchyRequestError"},
      {"root.append('text')", "HierarchyRequestError"},
  };
  for (const kx_js_case &c : cases) {
    // The wrapper turns a thrown exception into its name. A call that wrongly succeeds gives 'no
    // error', which matches none of the expected names.
    std::string source = std::string("try { ") + c.source + "; 'no error' } catch (e) { e.name }";
    EXPECT_EQ(eval(source.c_str()), c.expected) << c.source;
  }
  // Nothing moved on a failed call.
  char *a = kx_node_inner_html(page.node("a"));
  EXPECT_STREQ(a, "<p id=\"b\">one</p><span id=\"c\">two</span>");
  g_free(a);
  // l1 was passed to #a several times as a child it does not have, so it must still be in its own
  // list.
  EXPECT_EQ(eval("$('l1').parentNode === $('list')"), "true");
}

// The bookkeeping of a mutator: the mutated flag, the DOM generation, the
// detached-node set and the document's id index.
TEST_F(BindingsTree, MutatorsKeepTheBookkeeping) {
  kx_js *js = page.page.js;
  struct Case {
    // Each script ends in 0, so a throw shows up as a result other than "0". A null in one of the
    // id fields below means that this aspect is not checked for the case.
    const char *source;
    const char *detached_id;  // element expected in the detached-node set, or null
    const char *indexed_id;   // id the index must find in the document, or null
    const char *unindexed_id;  // id the index must no longer find, or null
  };
  // The steps form one story and depend on their order. `gone` is l2: it is removed, put into #a,
  // and then takes the place of c. Moving it into the parentless `holder` must drop it from the
  // index, although no remove call is made. Appending `holder` to #list must index l2 again,
  // although it is only a descendant of the inserted node. The last step empties the list, so l1
  // is detached and l3 is no longer found.
  const Case cases[] = {
      {"globalThis.gone = $('list').removeChild($('l2')); 0", "l2", nullptr, "l2"},
      {"$('a').appendChild(gone); 0", nullptr, "l2", nullptr},
      {"$('b').remove(); 0", "b", nullptr, "b"},
      {"$('c').replaceWith(gone); 0", "c", "l2", "c"},
      {"var e = make('i'); e.appendChild(gone); globalThis.holder = e; 0", nullptr, nullptr, "l2"},
      {"$('list').append(holder); 0", nullptr, "l2", nullptr},
      {"$('list').replaceChildren(); 0", "l1", nullptr, "l3"},
  };
  for (const Case &c : cases) {
    // The pointer is taken before the script runs, while the element is still in the page;
    // afterwards its id can no longer be used to find it there.
    kx_node *detached = c.detached_id ? page.node(c.detached_id) : nullptr;
    // Consuming reads the flag and clears it, so the 1 expected after the script can only come
    // from that script.
    kx_js_consume_mutated(js);
    uint64_t generation = js->dom_generation;
    EXPECT_EQ(eval(c.source), "0") << c.source;
    EXPECT_EQ(kx_js_consume_mutated(js), 1) << c.source;
    // The generation only has to grow. A mutator that both removes and inserts may raise it by
    // more than one.
    EXPECT_GT(js->dom_generation, generation) << c.source;
    if (c.detached_id) {
      // A missing element ends the test here, so that no null pointer goes on to the set lookup.
      ASSERT_NE(detached, nullptr) << c.source;
      EXPECT_TRUE(kx_js_detached_has(js, detached)) << c.source;
    }
    if (c.indexed_id) {
      EXPECT_NE(kx_node_find_by_id(page.doc, c.indexed_id), nullptr) << c.source;
    }
    if (c.unindexed_id) {
      EXPECT_EQ(kx_node_find_by_id(page.doc, c.unindexed_id), nullptr) << c.source;
    }
  }
  // Reading does not mark the page.
  eval("$('a').firstChild; $('a').childNodes.length");
  // The last consume in the loop left the flag clear, so a 0 here means that the two reads did not
  // set it.
  EXPECT_EQ(kx_js_consume_mutated(js), 0);
}

TEST_F(BindingsTree, RemovedNodesStayUsableInTheDetachedSet) {
  kx_js *js = page.page.js;
  kx_node *list = page.node("list");
  EXPECT_EQ(eval("globalThis.l = $('list'); l.remove(); l.parentNode"), "null");
  EXPECT_TRUE(kx_js_detached_has(js, list));
  EXPECT_EQ(eval("l.children.length + ' ' + show(l.firstChild)"), "3 <li id=\"l1\">1</li>");
  // Taking a child out of a list that is itself detached makes that child a removed subtree of its
  // own, with its own entry in the set.
  EXPECT_EQ(eval("l.removeChild(l.firstChild); l.childNodes.length"), "2");
  // Inserting it again takes it out of the set; its removed child stays.
  EXPECT_EQ(eval("$('a').appendChild(l) === l"), "true");
  EXPECT_FALSE(kx_js_detached_has(js, list));
  // The set held the list and l1; inserting the list took one out, so the remaining entry is l1.
  EXPECT_EQ(g_hash_table_size(js->detached), 1u);
}

TEST_F(BindingsTree, UnreachableRemovedSubtreesAreFreed) {
  kx_js *js = page.page.js;
  // One removed subtree still held by a script, one nobody holds.
  eval("globalThis.kept = $('list'); kept.remove(); $('a').remove(); 0");
  // The set counts the roots of removed subtrees, not their nodes: #list and #a make two entries,
  // whatever they contain.
  EXPECT_EQ(g_hash_table_size(js->detached), 2u);
  // The result counts subtrees too. Freeing #a gives 1, although its two children go with it.
  EXPECT_EQ(kx_js_collect_detached(js), 1);
  EXPECT_EQ(g_hash_table_size(js->detached), 1u);
  EXPECT_EQ(eval("kept.children.length + ' ' + kept.lastChild.parentNode === kept"), "false");
  // Holding only the root is enough to keep the children below it.
  EXPECT_EQ(eval("kept.children.length"), "3");
  // Dropping the last reference frees it on the next collection.
  eval("kept = null; 0");
  EXPECT_EQ(kx_js_collect_detached(js), 1);
  EXPECT_EQ(g_hash_table_size(js->detached), 0u);
}

TEST_F(BindingsTree, CloneNodeShallowDeepAndTemplate) {
  kx_js *js = page.page.js;
  const kx_js_case cases[] = {
      {"show($('a').cloneNode())", "<div id=\"a\"></div>"},
      {"show($('a').cloneNode(true))", "<div id=\"a\"><p id=\"b\">one</p><span id=\"c\">two</span></div>"},
      {"var k = $('a').cloneNode(true); (k.parentNode === null) + ' ' + (k.firstChild !== $('b'))",
       "true true"},
      {"show($('t').cloneNode(true))", "<i>in</i>"},
      {"show($('t').cloneNode(false))", "<template id=\"t\"></template>"},
      {"show($('b').firstChild.cloneNode())", "#one"},
  };
  // The final count relies on each case making exactly one clone and inserting none, so six cases
  // add six entries; a deep clone is still one entry. A new case with no clone, or with two, needs
  // a different sum.
  size_t before = g_hash_table_size(js->detached);
  run(cases, G_N_ELEMENTS(cases));
  // Every clone lives in the detached-node set until it is inserted.
  EXPECT_EQ(g_hash_table_size(js->detached), before + G_N_ELEMENTS(cases));
}

TEST_F(BindingsTree, NormalizeMergesTextRuns) {
  // The second case reads `m`, the text 'b' that the first case took as childNodes[2], and expects
  // it to have lost its parent in the merge. In the third case the empty text stands between two
  // elements with no text to merge with, and the count stays 3. The last case shows that merging
  // also reaches into descendants: the span's x and y become xy.
  const kx_js_case cases[] = {
      {"var d = make('div'); d.append('a', '', 'b'); globalThis.m = d.childNodes[2]; d.normalize(); "
       "d.childNodes.length + show(d.firstChild)",
       "1#ab"},
      {"m.parentNode", "null"},
      {"var d = make('div'); d.append(make('i'), '', make('b')); d.normalize(); d.childNodes.length",
       "3"},
      {"var d = make('div'); var s = make('span'); s.append('x', 'y'); d.append(s, 'p', 'q'); "
       "d.normalize(); show(d)",
       "<div><span>xy</span>pq</div>"},
  };
  run(cases, G_N_ELEMENTS(cases));
}

TEST_F(BindingsTree, LiveChildListsFollowMutations) {
  // `kids` and `els` are fetched once and never again, so later counts show the lists following
  // the tree. Appending a text and an li takes them from 3 and 3 to 5 and 4. Removing kids[0],
  // which is l1, then leaves 3 elements with l2 in front.
  const kx_js_case cases[] = {
      {"globalThis.kids = $('list').childNodes; globalThis.els = $('list').children; "
       "kids.length + ' ' + els.length",
       "3 3"},
      {"$('list').append('t', make('li')); kids.length + ' ' + els.length", "5 4"},
      {"$('list').removeChild(kids[0]); show(kids[0]) + ' ' + els.length", "<li id=\"l2\">2</li> 3"},
      {"while ($('list').firstChild) $('list').firstChild.remove(); kids.length + ' ' + kids[0]",
       "0 undefined"},
      {"Object.keys($('a').childNodes).join()", "0,1"},
      {"[...$('a').children].length + ' ' + ($('a').children.item(1) === $('c'))", "2 true"},
      {"Object.prototype.toString.call($('a').childNodes) + Object.prototype.toString.call("
       "$('a').children)",
       "[object NodeList][object HTMLCollection]"},
  };
  run(cases, G_N_ELEMENTS(cases));
}

}  // namespace

namespace {

TEST(BindingsTreeAdopt, NodeMovedOutOfAnotherDocumentOutlivesIt) {
  kx_dom_page page{"<body><div id=a></div></body>"};
  kx_node *other = kx_html_parse("<body><p id=o class=k title=t>from elsewhere</p></body>", -1);
  // The index of the second document is built so that the lookup further down can show the id
  // leaving it when the node moves.
  kx_doc_id_index_build(other);
  JSContext *ctx = page.page.js->context;
  JSValue global = JS_GetGlobalObject(ctx);
  // JS_SetPropertyStr takes over the wrapper's reference, so only the global object is released
  // afterwards.
  JS_SetPropertyStr(ctx, global, "moved", kx_make_element(ctx, kx_dom_page::walk_id(other, "o")));
  JS_FreeValue(ctx, global);
  EXPECT_EQ(page.eval("$('a').appendChild(moved) === moved"), "true");
  EXPECT_EQ(kx_node_find_by_id(other, "o"), nullptr);
  // The old document is freed while the moved paragraph is in use. The markup read next covers its
  // id, class, title and text, so none of them may still belong to the freed document.
  kx_node_free(other);
  EXPECT_EQ(page.eval("show($('a'))"),
            "<div id=\"a\"><p id=\"o\" class=\"k\" title=\"t\">from elsewhere</p></div>");
  EXPECT_NE(kx_node_find_by_id(page.doc, "o"), nullptr);
}

}  // namespace
