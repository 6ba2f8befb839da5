// MutationObserver: option handling and its errors, matching of changes
// against registrations (subtree, filters, old values), the records of the
// tree mutators, of the recorded attribute, text and clearing operations
// and of the markup, text and attribute setters, delivery at the microtask
// drain, and freeing nodes while records are pending.
#include "tests/bindings/dom_page.h"

namespace {

const char k_page[] =
    "<!doctype html><html><head></head><body>"
    "<div id=a><p id=b>one</p><span id=c>two</span><i id=d>three</i></div>"
    "<ul id=list><li id=l1>1</li></ul>"
    "</body></html>";

kx_js *js_of(JSContext *ctx) { return kx_js_from_context(ctx); }

// setAttr(el, name, value|null): the recorded attribute write (null removes).
JSValue set_attr(JSContext *ctx, JSValueConst, int argc, JSValueConst *argv) {
  kx_node *el = argc > 2 ? kx_element_node(argv[0]) : nullptr;
  const char *name = el ? JS_ToCString(ctx, argv[1]) : nullptr;
  if (!name) return JS_UNDEFINED;
  if (JS_IsNull(argv[2])) {
    kx_js_remove_attr_recorded(js_of(ctx), el, name);
  } else {
    const char *value = JS_ToCString(ctx, argv[2]);
    kx_js_set_attr_recorded(js_of(ctx), el, name, value);
    JS_FreeCString(ctx, value);
  }
  JS_FreeCString(ctx, name);
  return JS_UNDEFINED;
}

// setText(textNode, text): a recorded character-data change.
JSValue set_text(JSContext *ctx, JSValueConst, int argc, JSValueConst *argv) {
  kx_node *node = argc > 1 ? kx_element_node(argv[0]) : nullptr;
  const char *text = node ? JS_ToCString(ctx, argv[1]) : nullptr;
  if (!text) return JS_UNDEFINED;
  char *old = g_strdup(node->text ? node->text : "");
  kx_node_replace_text_owned(node, g_strdup(text));
  kx_js_record_text_change(js_of(ctx), node, old);
  g_free(old);
  JS_FreeCString(ctx, text);
  return JS_UNDEFINED;
}

// clearKids(el): removes every child, recorded.
JSValue clear_kids(JSContext *ctx, JSValueConst, int argc, JSValueConst *argv) {
  kx_node *el = argc > 0 ? kx_element_node(argv[0]) : nullptr;
  if (el) kx_element_clear_children_recorded(js_of(ctx), el);
  return JS_UNDEFINED;
}

// Scripts set up observers whose callback appends one line per record to
// `out` (via `fmt`); a second evaluation (after the microtask drain)
// reads the result.
const char k_helpers[] =
    "var out = [];"
    "function name(n) { if (n === null) return 'null'; var t = show(n), m = /^<[^>]* id=.([^\\x22]*)/.exec(t);"
    "  return m ? m[1] : t[0] === '#' ? '#' : '?'; }"
    "function fmt(tag) { return function (records) { records.forEach(function (r) {"
    "  out.push(tag + r.type + ':' + name(r.target) + ' +' + r.addedNodes.map(name).join(',') +"
    "    ' -' + r.removedNodes.map(name).join(',') + ' p=' + name(r.previousSibling) +"
    "    ' n=' + name(r.nextSibling) + ' a=' + r.attributeName + ' o=' + r.oldValue); }); }; }"
    "function mo(tag) { return new MutationObserver(fmt(tag || '')); }";

struct mut_case {
  const char *setup;
  const char *expected;  // out.join('|') after delivery
};

class BindingsMutations : public ::testing::Test {
 protected:
  kx_dom_page page{k_page};
  void SetUp() override {
    page.page.define("setAttr", set_attr, 3);
    page.page.define("setText", set_text, 2);
    page.page.define("clearKids", clear_kids, 1);
    page.eval(k_helpers);
  }
  std::string eval(const char *source) { return page.eval(source); }
};

TEST_F(BindingsMutations, RecordsOfEachChange) {
  const mut_case cases[] = {
      // Observing without options watches the node's children only.
      {"mo().observe($('a')); var x = make('b'); setAttr(x, 'id', 'x'); $('a').appendChild(x);"
       "$('b').appendChild(make('em'));",
       "childList:a +x - p=d n=null a=null o=null"},
      {"mo().observe($('a')); $('c').remove()", "childList:a + -c p=b n=d a=null o=null"},
      // A move records the removal from the old parent and the insertion.
      {"mo().observe($('a'), {childList: true, subtree: true}); $('list').appendChild($('b'))",
       "childList:a + -b p=null n=c a=null o=null"},
      {"mo().observe(root, {childList: true, subtree: true}); $('list').insertBefore($('b'), $('l1'))",
       "childList:a + -b p=null n=c a=null o=null|childList:list +b - p=null n=l1 a=null o=null"},
      // Attributes: old values only when asked for; filters compare
      // ASCII case-insensitively and imply attributes.
      {"mo().observe($('b'), {attributes: true}); setAttr($('b'), 'title', 'x')",
       "attributes:b + - p=null n=null a=title o=null"},
      {"mo().observe($('b'), {attributeOldValue: true}); setAttr($('b'), 'id', 'b2');"
       "setAttr($('b2'), 'id', 'b')",
       "attributes:b + - p=null n=null a=id o=b|attributes:b + - p=null n=null a=id o=b2"},
      {"mo().observe($('b'), {attributeFilter: ['TITLE']}); setAttr($('b'), 'lang', 'x');"
       "setAttr($('b'), 'title', 'y'); setAttr($('b'), 'title', null)",
       "attributes:b + - p=null n=null a=title o=null|attributes:b + - p=null n=null a=title o=null"},
      // Removing an absent attribute records nothing.
      {"mo().observe($('b'), {attributes: true}); setAttr($('b'), 'nope', null)", ""},
      // Character data, with the old value implied by the option alone.
      {"mo().observe($('b'), {characterDataOldValue: true, subtree: true});"
       "setText($('b').firstChild, 'uno')",
       "characterData:# + - p=null n=null a=null o=one"},
      {"mo().observe($('b').firstChild, {characterData: true}); setText($('b').firstChild, 'uno')",
       "characterData:# + - p=null n=null a=null o=null"},
      // Clearing three children gives three records, each with a null
      // previous sibling.
      {"mo().observe($('a')); clearKids($('a'))",
       "childList:a + -b p=null n=c a=null o=null|childList:a + -c p=null n=d a=null o=null|"
       "childList:a + -d p=null n=null a=null o=null"},
      // Two observers each get their record, in creation order; observing
      // two nodes of one subtree gives one record per change.
      {"var m1 = mo('1'), m2 = mo('2'); m1.observe($('a'), {childList: true, subtree: true});"
       "m1.observe($('b'), {childList: true}); m2.observe($('b')); $('b').firstChild.remove()",
       "1childList:b + -# p=null n=null a=null o=null|2childList:b + -# p=null n=null a=null o=null"},
      // Observing the same node again replaces the registration.
      {"var m = mo(); m.observe($('b'), {attributes: true}); m.observe($('b'), {childList: true});"
       "setAttr($('b'), 'title', 'x'); $('b').appendChild(make('em'))",
       "childList:b +? - p=# n=null a=null o=null"},
      // Disconnected observers get nothing; takeRecords empties the queue.
      {"var m = mo(); m.observe($('a')); $('b').remove(); m.disconnect(); $('c').remove()", ""},
      {"var m = mo(); m.observe($('a')); $('b').remove(); out.push(m.takeRecords().length)", "1"},
  };
  for (const mut_case &c : cases) {
    kx_dom_page fresh{k_page};
    fresh.page.define("setAttr", set_attr, 3);
    fresh.page.define("setText", set_text, 2);
    fresh.page.define("clearKids", clear_kids, 1);
    fresh.eval(k_helpers);
    std::string setup = fresh.eval(c.setup);
    EXPECT_EQ(setup.rfind("error", 0), std::string::npos) << c.setup << " -> " << setup;
    EXPECT_EQ(fresh.eval("out.join('|')"), c.expected) << c.setup;
  }
}

// The markup, text and attribute setters record like the tree mutators.
TEST_F(BindingsMutations, RecordsOfSetters) {
  const mut_case cases[] = {
      // Emptying an element with three children: three removals, each with
      // a null previous sibling.
      {"mo().observe($('a')); $('a').textContent = ''",
       "childList:a + -b p=null n=c a=null o=null|childList:a + -c p=null n=d a=null o=null|"
       "childList:a + -d p=null n=null a=null o=null"},
      {"mo().observe($('b')); $('b').textContent = 'x'",
       "childList:b + -# p=null n=null a=null o=null|childList:b +# - p=null n=null a=null o=null"},
      {"mo().observe($('b')); $('b').innerText = 'x\\ny'",
       "childList:b + -# p=null n=null a=null o=null|childList:b +# - p=null n=null a=null o=null|"
       "childList:b +? - p=# n=null a=null o=null|childList:b +# - p=? n=null a=null o=null"},
      {"mo().observe($('list')); $('list').innerHTML = '<li id=n>1</li><li id=m></li>'",
       "childList:list + -l1 p=null n=null a=null o=null|childList:list +n - p=null n=null a=null o=null|"
       "childList:list +m - p=n n=null a=null o=null"},
      {"mo().observe($('a')); $('c').outerHTML = '<b id=x></b>'",
       "childList:a +x - p=b n=c a=null o=null|childList:a + -c p=x n=d a=null o=null"},
      {"mo().observe($('a')); $('b').insertAdjacentHTML('afterend', '<u id=u></u>')",
       "childList:a +u - p=b n=c a=null o=null"},
      // Character data: nodeValue and data of text nodes, splitText and
      // normalize.
      {"mo().observe($('b'), {characterDataOldValue: true, subtree: true});"
       "$('b').firstChild.data = 'uno'; $('b').firstChild.nodeValue = 'eins'",
       "characterData:# + - p=null n=null a=null o=one|characterData:# + - p=null n=null a=null o=uno"},
      {"mo().observe($('b'), {childList: true, characterDataOldValue: true, subtree: true});"
       "$('b').firstChild.splitText(1)",
       "childList:b +# - p=# n=null a=null o=null|characterData:# + - p=null n=null a=null o=one"},
      {"$('b').append('x'); mo().observe($('b'), {childList: true, characterData: true, subtree: true});"
       "$('b').normalize()",
       "characterData:# + - p=null n=null a=null o=null|childList:b + -# p=# n=null a=null o=null"},
      // Identity, token-list and style writes are recorded attribute writes
      // (one per token given to add).
      {"mo().observe($('b'), {attributeOldValue: true}); var b = $('b'); b.className = 'k';"
       "b.hidden = true; b.hidden = true; b.hidden = false; b.hidden = false",
       "attributes:b + - p=null n=null a=class o=null|attributes:b + - p=null n=null a=hidden o=null|"
       "attributes:b + - p=null n=null a=hidden o=|attributes:b + - p=null n=null a=hidden o="},
      {"mo().observe($('b'), {attributeOldValue: true}); var b = $('b'); b.classList.add('x', 'y');"
       "b.style.color = 'red'; b.toggleAttribute('lang'); b.setAttribute('title', 't');"
       "b.removeAttribute('nope')",
       "attributes:b + - p=null n=null a=class o=null|attributes:b + - p=null n=null a=class o=x|"
       "attributes:b + - p=null n=null a=style o=null|attributes:b + - p=null n=null a=lang o=null|"
       "attributes:b + - p=null n=null a=title o=null"},
  };
  for (const mut_case &c : cases) {
    kx_dom_page fresh{k_page};
    fresh.eval(k_helpers);
    std::string setup = fresh.eval(c.setup);
    EXPECT_EQ(setup.rfind("error", 0), std::string::npos) << c.setup << " -> " << setup;
    EXPECT_EQ(fresh.eval("out.join('|')"), c.expected) << c.setup;
  }
}

TEST_F(BindingsMutations, ObserveOptionErrors) {
  const kx_js_case cases[] = {
      {"try { mo().observe($('a'), {}) } catch (e) { e.constructor.name + ': ' + e.message }",
       "TypeError: MutationObserver.observe: at least one of childList, attributes, "
       "characterData required"},
      {"try { mo().observe($('a'), {childList: true, attributes: false, attributeFilter: ['x']}) } catch (e) { e.message }",
       "MutationObserver.observe: attributeOldValue/attributeFilter require attributes:true"},
      {"try { mo().observe($('a'), {childList: true, characterData: false, characterDataOldValue: true}) }"
       " catch (e) { e.message }",
       "MutationObserver.observe: characterDataOldValue requires characterData:true"},
      // A target that is not a node is ignored silently.
      {"String(mo().observe({}, {childList: true}))", "undefined"},
      {"typeof MutationObserver.prototype.observe + ' ' + (mo() instanceof MutationObserver)",
       "function true"},
      {"mo().takeRecords().length", "0"},
  };
  for (const kx_js_case &c : cases) EXPECT_EQ(eval(c.source), c.expected) << c.source;
}

TEST_F(BindingsMutations, DeliveryOrderAndErrors) {
  // takeRecords inside the callback sees only records made after the
  // delivery began; a change inside the callback is delivered next.
  eval("var m = new MutationObserver(function (recs, obs) {"
       "  out.push(recs.length + ':' + (obs === m) + ':' + (this === m));"
       "  if (out.length === 1) { $('c').remove(); out.push('t' + obs.takeRecords().length);"
       "    $('d').remove(); }"
       "}); m.observe($('a')); $('b').remove();");
  EXPECT_EQ(eval("out.join(' ')"), "1:true:true t1 1:true:true");
  // An observer without a callback reports the error; the next one still runs.
  eval("var bad = new MutationObserver(); bad.observe($('list'));"
       "var good = mo(); good.observe($('list')); $('l1').remove()");
  EXPECT_EQ(eval("out.length"), "4");
  bool logged = false;
  for (const std::string &line : page.page.lines)
    if (line.rfind("JS error in MutationObserver: ", 0) == 0) logged = true;
  EXPECT_TRUE(logged);
}

// freeNode(node): frees a parentless node at once, as host paths that
// delete nodes do.
JSValue free_node(JSContext *ctx, JSValueConst, int argc, JSValueConst *argv) {
  kx_node *node = argc > 0 ? kx_element_node(argv[0]) : nullptr;
  if (node && !node->parent) {
    kx_js_detached_remove(js_of(ctx), node);
    kx_node_free(node);
  }
  return JS_UNDEFINED;
}

// collect(): the collection of unreachable detached subtrees.
JSValue collect(JSContext *ctx, JSValueConst, int, JSValueConst *) {
  kx_js_collect_detached(js_of(ctx));
  return JS_UNDEFINED;
}

TEST_F(BindingsMutations, FreeingNodesWithRecordsPending) {
  page.page.define("freeNode", free_node, 1);
  page.page.define("collect", collect, 0);
  // Records name removed nodes and their siblings; nodes freed before the
  // delivery leave node-less wrappers in the records.
  eval("var m = mo(); m.observe($('a'), {childList: true, subtree: true});"
       "var b = $('b'), c = $('c'); clearKids($('a')); freeNode(b); freeNode(c); b = c = null;");
  // The freed nodes read as node-less wrappers ("?").
  EXPECT_EQ(eval("out.join('|')"),
            "childList:a + -? p=null n=? a=null o=null|childList:a + -? p=null n=d a=null o=null|"
            "childList:a + -d p=null n=null a=null o=null");
  // Setters that remove children leave them to the detached-node set;
  // style declarations and token lists of a freed element answer as for an
  // element without the attribute, and a collection of detached subtrees
  // keeps what pending records name.
  eval("out.length = 0; var m2 = mo('2'); m2.observe($('list'), {childList: true, subtree: true});"
       "var li = $('l1'), s = li.style, cl = li.classList; $('list').innerHTML = '<li id=n>x</li>';"
       "freeNode(li); li = null; collect(); $('n').textContent = ''; collect();"
       "s.color = 'red'; cl.add('z'); var after = [s.color, cl.length, cl.contains('z')].join();");
  EXPECT_EQ(eval("after + ' ' + out.join('|')"),
            ",0,false 2childList:list + -? p=null n=null a=null o=null|"
            "2childList:list +n - p=null n=null a=null o=null|"
            "2childList:n + -# p=null n=null a=null o=null");
  // Records still pending when the page goes away are released with it.
  eval("m.observe($('list')); var d = make('b'); $('list').appendChild(d); d.remove(); freeNode(d);");
}

}  // namespace
