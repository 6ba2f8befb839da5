// Collections and selector queries: answers in tree order, live
// collections following the tree, static lists and their members, and the
// query cache never answering from a tree that changed.
#include "tests/bindings/dom_page.h"

namespace {

// Element counts in the cases depend on this markup. The '*' query expects 13: html, head, body,
// the five elements from a to e, the list with its three items, and the template, whose inner p is
// left out. Classes are repeated in different orders ('x y' and 'y x') so that matching cannot
// rely on the order of the words.
const char k_page[] =
    "<!doctype html><html><head></head><body>"
    "<div id=a class='x y'><p id=b class=x name=n>one</p><span id=c class=y>two</span>"
    "<div id=d class=x><em id=e class='y x'>3</em></div></div>"
    "<ul id=list><li id=l1>1</li><li id=l2 class=y>2</li><li id=l3 name=n>3</li></ul>"
    "<template id=t><p class=x>in</p></template>"
    "</body></html>";

// The ids of a list's members, joined by spaces.
const char k_ids[] =
    "globalThis.ids = (list) => Array.prototype.map.call(list, (n) => show(n).match(/id=\"(\\w+)\"/)[1]).join(' '); 0";

// Unlike a fixture with one page per case, this one runs all cases of a table on the same page, so
// changes, focus and globals carry over from row to row.
class BindingsCollections : public ::testing::Test {
 protected:
  kx_dom_page page{k_page};
  // The script ends in 0, so that answer shows that ids was installed. ASSERT stops the test here,
  // as nearly every case calls ids.
  void SetUp() override { ASSERT_EQ(page.eval(k_ids), "0"); }
  std::string eval(const char *source) { return page.eval(source); }
  // The order of the rows is part of the test: a row may depend on what an earlier one left
  // behind, and a new row that changes the tree affects the ones after it.
  void run(const kx_js_case *cases, size_t count) {
    for (size_t i = 0; i < count; i++)
      EXPECT_EQ(eval(cases[i].source), cases[i].expected) << cases[i].source;
  }
};

TEST_F(BindingsCollections, QueriesAnswerInTreeOrder) {
  // '#a > .x' answers b and d but not e, which lies one level deeper. In the class lookup ' y  x '
  // the spaces only separate words, and both words are required, leaving a and e. The row that
  // fills c with new markup changes the page for the rows below it, which therefore ask only about
  // e and its ancestors.
  const kx_js_case cases[] = {
      {"ids(root.querySelectorAll('.x'))", "a b d e"},
      {"ids($('a').querySelectorAll('.x'))", "b d e"},
      {"ids(root.querySelectorAll('li, p'))", "b l1 l2 l3"},
      {"ids(root.querySelectorAll('DIV'))", "a d"},
      {"ids(root.querySelectorAll('#a > .x'))", "b d"},
      {"ids($('a').querySelectorAll(':scope > .y'))", "c"},
      {"ids(root.querySelectorAll('.x.y'))", "a e"},
      {"ids(root.querySelectorAll('[name=n]'))", "b l3"},
      {"ids(root.getElementsByTagName('li'))", "l1 l2 l3"},
      {"root.getElementsByTagName('*').length", "13"},
      {"ids(root.getElementsByClassName(' y  x '))", "a e"},
      {"root.getElementsByClassName('').length + root.getElementsByClassName('  ').length", "0"},
      {"ids($('a').getElementsByTagNameNS('http://www.w3.org/1999/xhtml', 'em'))", "e"},
      {"$('a').getElementsByTagNameNS('urn:other', 'em').length", "0"},
      {"ids([root.querySelector('.y')])", "a"},
      {"show($('a').querySelector('.y'))", "<span id=\"c\" class=\"y\">two</span>"},
      {"$('b').querySelector('#b') + ' ' + ids([root.querySelector('#b')])", "null b"},
      {"ids($('d').querySelectorAll('#e'))", "e"},
      // Invalid selectors answer nothing; invalid members of a list are skipped.
      {"root.querySelector('div[x') + ' ' + root.querySelectorAll('>>').length", "null 0"},
      {"ids(root.querySelectorAll('li, div[x'))", "l1 l2 l3"},
      // A selector that does not parse is not cut down to the part before
      // the fault: it matches nothing.
      {"root.querySelector('div[') + ' ' + root.querySelectorAll('div[').length", "null 0"},
      {"root.querySelectorAll('[[').length + ' ' + root.querySelectorAll('p)').length + ' ' + "
       "root.querySelectorAll('#a >').length + ' ' + root.querySelectorAll('li{').length",
       "0 0 0 0"},
      {"[$('e').matches('em['), $('e').matches('[['), $('e').closest('div[')].join()", "false,false,"},
      {"ids(root.querySelectorAll('li:is(#l1, >>), [['))", "l1"},
      // Template contents are never answered, also in templates made by
      // script; elements without a known tag id are matched by name.
      {"root.querySelectorAll('p').length", "1"},
      {"$('c').innerHTML = '<template><p>x</p></template><my-el id=m></my-el>"
       "<svg><a id=n></a></svg>'; root.querySelectorAll('p').length + ' ' + "
       "ids(root.querySelectorAll('MY-EL')) + ' ' + ids(root.querySelectorAll('a'))",
       "1 m n"},
      {"$('e').matches('.x') + ' ' + $('e').matches('#a .y') + ' ' + $('e').matches('li')",
       "true true false"},
      {"ids([$('e').closest('div')]) + ' ' + ids([$('e').closest('.y')]) + ' ' + "
       "$('e').closest('ul')",
       "d e null"},
  };
  run(cases, G_N_ELEMENTS(cases));
}

// The focus pseudo-classes follow the element a script focused: the
// element itself, its ancestors and, through the shadow root's holder, its
// shadow host.
TEST_F(BindingsCollections, FocusPseudoClassesFollowScriptFocus) {
  // The rows form one sequence. The first needs a page where nothing is focused yet; the second
  // adds l4 with the input f and focuses it, and the next three read that focus. The last one
  // focuses a button in the shadow root of d, so d and its ancestor a match while list, which
  // matched before, no longer does.
  const kx_js_case cases[] = {
      {"root.querySelectorAll(':focus').length", "0"},
      {"$('list').insertAdjacentHTML('beforeend', '<li id=l4><input id=f></li>'); $('f').focus(); "
       "ids(root.querySelectorAll(':focus'))",
       "f"},
      {"ids(root.querySelectorAll('ul:focus-within, li:focus-within, input:focus-within'))",
       "list l4 f"},
      {"[$('l4').matches(':focus-within'), $('a').matches(':focus-within'), "
       "$('f').matches(':focus-visible')].join()",
       "true,false,true"},
      {"ids([$('f').closest('ul:focus-within')])", "list"},
      {"var h = $('d').attachShadow({mode: 'open'}); h.innerHTML = '<button id=s>b</button>'; "
       "h.getElementById('s').focus(); [$('d').matches(':focus-within'), "
       "$('a').matches(':focus-within'), $('list').matches(':focus-within')].join()",
       "true,true,false"},
  };
  run(cases, G_N_ELEMENTS(cases));
}

TEST_F(BindingsCollections, ListMembers) {
  // item('z') converts to index 0 and answers l1, whereas -1 and 3 lie outside the list and give
  // null. namedItem looks at ids and names: 'n' finds l3 by its name. An exception thrown in a
  // forEach callback ends the walk and reaches the caller, hence one call and "1:7". Writing to or
  // deleting an index of a live collection has no effect.
  const kx_js_case cases[] = {
      {"var q = root.querySelectorAll('li'); Array.isArray(q) + ' ' + q.length", "true 3"},
      {"var q = root.querySelectorAll('li'); ids([q.item(0), q.item('z'), q[2]]) + ' ' + "
       "q.item(-1) + ' ' + q.item(3)",
       "l1 l1 l3 null null"},
      {"ids([root.querySelectorAll('li').namedItem('l2'), "
       "root.getElementsByTagName('li').namedItem('n')]) + ' ' + "
       "root.getElementsByTagName('li').namedItem('zz')",
       "l2 l3 null"},
      {"var out = []; root.querySelectorAll('li').forEach(function (n, i, l) { "
       "out.push(i + ':' + (this === out)); }, out); out.join()",
       "0:true,1:true,2:true"},
      {"var seen = 0; try { root.querySelectorAll('li').forEach(() => { seen++; throw 7 }) } "
       "catch (e) { seen + ':' + e }",
       "1:7"},
      {"var c = root.getElementsByTagName('li'); [c.length, c[1] === $('l2'), c[3], "
       "c.item(1) === $('l2'), [...c].length, Object.keys(c).join('')].join()",
       "3,true,,true,3,012"},
      {"var c = root.getElementsByTagName('li'); c[0] = 5; delete c[0]; c[0] === $('l1')", "true"},
      {"var n = 0; for (const e of root.getElementsByClassName('x')) n++; n", "4"},
      {"ids(root.getElementsByTagName('li')) === ids(root.getElementsByTagName('LI'))", "true"},
  };
  run(cases, G_N_ELEMENTS(cases));
  // getElementsByName is reached from the document's members.
  JSContext *ctx = page.page.js->context;
  // Two elements carry name=n, the paragraph b and the item l3.
  JSValue named = kx_get_elements_by_name(ctx, page.doc, "n");
  EXPECT_EQ(kx_js_array_length(ctx, named), 2);
  // The caller owns the returned list and has to release it, an empty one included.
  JS_FreeValue(ctx, named);
  // A null root gives an empty list, not an error, so the length can be read as usual.
  JSValue none = kx_query_selector_all(ctx, nullptr, "li");
  EXPECT_EQ(kx_js_array_length(ctx, none), 0);
  JS_FreeValue(ctx, none);
}

TEST_F(BindingsCollections, LiveCollectionsFollowTheTree) {
  // The collections are made once, in the first row, and only read later, so a changed length
  // shows them following the tree. After the append lis has 4 members while stat stays at 3.
  // Removing d takes its child e out of xs too, leaving b, and putting d back restores both.
  // Removing the list empties lis, the added item included.
  const kx_js_case cases[] = {
      {"globalThis.lis = root.getElementsByTagName('li'); globalThis.xs = "
       "$('a').getElementsByClassName('x'); globalThis.stat = root.querySelectorAll('li'); "
       "lis.length + ' ' + xs.length",
       "3 3"},
      {"$('list').append(make('li')); lis.length + ' ' + stat.length", "4 3"},
      {"globalThis.d = $('d'); d.remove(); ids(xs)", "b"},
      {"$('a').appendChild(d); ids(xs)", "b d e"},
      {"$('list').remove(); lis.length", "0"},
  };
  run(cases, G_N_ELEMENTS(cases));
}

// A question, a change, the same question again: the second answer always
// describes the changed tree.
TEST_F(BindingsCollections, QueryCacheIsNeverStale) {
  struct Case {
    const char *query;
    const char *mutation;
    const char *before;
    const char *after;
  };
  // The mutations cover removal, moves inside the tree, moves out of the queried root and
  // replacement. Putting b before l1 turns "a b d e" into "a d e b": the members are the same but
  // their order is new, so comparing counts would miss a stale answer. The last row changes text
  // nodes only, and its ids must come out unchanged.
  const Case cases[] = {
      {"root.querySelectorAll('li')", "$('list').removeChild($('l2'))", "l1 l2 l3", "l1 l3"},
      {"root.querySelectorAll('.y')", "$('c').remove()", "a c e l2", "a e l2"},
      {"root.querySelectorAll('li')", "$('a').append($('l3'))", "l1 l2 l3", "l3 l1 l2"},
      {"$('a').querySelectorAll('em')", "$('list').append($('e'))", "e", ""},
      {"root.getElementsByTagName('span')", "$('c').replaceWith(make('i'))", "c", ""},
      {"root.querySelectorAll('.x')", "$('l1').before($('b'))", "a b d e", "a d e b"},
      {"root.getElementsByClassName('y')", "$('list').replaceChildren()", "a c e l2", "a c e"},
      {"root.querySelectorAll('li')", "$('l1').replaceWith($('l3'))", "l1 l2 l3", "l3 l2"},
      {"root.querySelectorAll('.y')", "$('b').firstChild.remove(); $('a').normalize()",
       "a c e l2", "a c e l2"},
  };
  for (const Case &c : cases) {
    // Every row starts from the original tree, because its before column describes that tree.
    // SetUp prepared only the fixture's own page, so ids has to be installed again on this one.
    kx_dom_page fresh{k_page};
    ASSERT_EQ(fresh.eval(k_ids), "0");
    std::string first = std::string("globalThis.q1 = ") + c.query + "; ids(q1)";
    EXPECT_EQ(fresh.eval(first.c_str()), c.before) << c.query;
    // Getting the very same object back proves that the answer was cached. Without this check the
    // last step would pass even if nothing were ever cached.
    std::string again = std::string("globalThis.q2 = ") + c.query + "; q1 === q2";
    EXPECT_EQ(fresh.eval(again.c_str()), "true") << c.query;
    fresh.eval(c.mutation);
    // The query text is the same as before the mutation, so it would hit the cached entry if the
    // change had not made that entry invalid.
    std::string after = std::string("globalThis.q3 = ") + c.query + "; ids(q3)";
    EXPECT_EQ(fresh.eval(after.c_str()), c.after) << c.query << " after " << c.mutation;
  }
}

TEST_F(BindingsCollections, CacheKeysAndEviction) {
  kx_js *js = page.page.js;
  // Object identity is what tells a cached answer from a new one here, since two separate answers
  // can hold the same members. The first question is kept in a global so that it can be compared
  // after the others have run.
  const kx_js_case cases[] = {
      // Different texts are different keys, with the same members.
      {"root.getElementsByTagName('DIV') !== root.getElementsByTagName('div')", "true"},
      {"ids(root.getElementsByTagName('DIV')) === ids(root.getElementsByTagName('div'))", "true"},
      // Seventeen other questions push the first one out.
      {"globalThis.first = root.querySelectorAll('li'); for (let i = 0; i < 17; i++) "
       "root.querySelectorAll('t' + i); first === root.querySelectorAll('li')",
       "false"},
      // The general form is never cached.
      {"root.querySelectorAll('ul li') === root.querySelectorAll('ul li')", "false"},
  };
  run(cases, G_N_ELEMENTS(cases));
  // An id or class change reported by another member invalidates answers.
  eval("globalThis.before = root.querySelectorAll('.x'); 0");
  // The class is written straight on the element, not through a script member, so the change is
  // reported in a separate call afterwards.
  kx_element_set_attr(page.node("l1"), "class", "x");
  kx_dom_note_changed(js);
  // Both halves are needed: l1 must appear in the answer, and the answer must be a different
  // object from the one taken before the write.
  EXPECT_EQ(eval("ids(root.querySelectorAll('.x')) + ' ' + (before !== root.querySelectorAll('.x'))"),
            "a b d e l1 true");
}

}  // namespace
