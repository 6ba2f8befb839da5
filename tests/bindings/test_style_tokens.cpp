// Style declarations (element.style over the style attribute) and token
// lists (classList and the other space-separated attributes): reads parse
// the attribute again, writes rewrite it; lists and declarations outlive
// their elements without touching freed nodes.
#include "tests/bindings/dom_page.h"

namespace {

const char k_page[] =
    "<!doctype html><html><body>"
    "<div id=s style='color: red; margin-top: 2px'></div><div id=n></div>"
    "<p id=c class='a  b a'></p><p id=e></p><a id=l rel='noopener next'></a>"
    "</body></html>";

// attr(el, name): the attribute text, or null.
JSValue attr_of(JSContext *ctx, JSValueConst, int argc, JSValueConst *argv) {
  kx_node *node = argc > 1 ? kx_element_node(argv[0]) : nullptr;
  const char *name = node ? JS_ToCString(ctx, argv[1]) : nullptr;
  const char *v = name ? kx_element_get_attr(node, name) : nullptr;
  JSValue out = v ? JS_NewString(ctx, v) : JS_NULL;
  if (name) JS_FreeCString(ctx, name);
  return out;
}

// Each case runs on a fresh page.
void run_fresh(const kx_js_case *cases, size_t count) {
  for (size_t i = 0; i < count; i++) {
    kx_dom_page page{k_page};
    page.page.define("attr", attr_of, 2);
    EXPECT_EQ(page.eval(cases[i].source), cases[i].expected) << cases[i].source;
  }
}

TEST(BindingsStyle, DeclarationReadsTheAttribute) {
  const kx_js_case cases[] = {
      {"var s = $('s').style; [s.length, s[0], s[1], s[2], s.color, s.marginTop].join()",
       "2,color,margin-top,,red,2px"},
      {"var s = $('s').style; [s.fooBar === '', 'fooBar' in s, '2' in s, s.item(1), s.item(5)]"
       ".join()",
       "true,true,false,margin-top,"},
      {"var s = $('s').style; s.cssText + '|' + s.getPropertyValue('margin-top') + '|' + "
       "s.getPropertyValue('MARGIN-TOP') + '|' + s.getPropertyValue()",
       "color: red; margin-top: 2px|2px|2px|"},
      {"$('s').style === $('s').style", "false"},
      {"var s = $('n').style; [s.length, s.cssText, s.parentRule, s.getPropertyPriority('x')]"
       ".join('|')",
       "0|||"},
      {"attr($('n'), 'style') + ' ' + $('n').style.color", "null "},
      // cssFloat answers "" whatever the attribute holds.
      {"$('n').style.cssText = 'float: left'; $('n').style.cssFloat + '|' + "
       "$('n').style.getPropertyValue('float')",
       "|left"},
      // Index names are not writable; the declaration stays.
      {"typeof $('s').style.toString", "function"},
  };
  run_fresh(cases, G_N_ELEMENTS(cases));
}

TEST(BindingsStyle, WritesRewriteTheAttribute) {
  const kx_js_case cases[] = {
      {"$('n').style.marginTop = '2px'; attr($('n'), 'style')", "margin-top: 2px"},
      {"var s = $('s').style; s.backgroundColor = 'blue'; attr($('s'), 'style')",
       "color: red; margin-top: 2px; background-color: blue"},
      {"var s = $('s').style; s.color = ''; attr($('s'), 'style')", "margin-top: 2px"},
      {"$('s').style.cssText = 'width: 3px'; attr($('s'), 'style') + ' ' + $('s').style.length",
       "width: 3px 1"},
      {"$('s').style.setProperty('COLOR', 'green', 'important'); $('s').style.color",
       "green"},
      {"$('n').style.setProperty('color'); attr($('n'), 'style')", "null"},
      {"var v = $('n').style.removeProperty('color'); '[' + v + '] ' + attr($('n'), 'style')",
       "[] "},
      {"var v = $('s').style.removeProperty('color'); v + ' ' + attr($('s'), 'style')",
       "red margin-top: 2px"},
      // A value that could reach past its declaration leaves the text alone.
      {"$('s').style.color = 'blue; width: 9px'; attr($('s'), 'style')",
       "color: red; margin-top: 2px"},
      {"$('n').style = 'color: teal'; attr($('n'), 'style')", "color: teal"},
  };
  run_fresh(cases, G_N_ELEMENTS(cases));
}

TEST(BindingsStyle, DeclarationOutlivesItsElement) {
  kx_dom_page page{k_page};
  page.page.define("attr", attr_of, 2);
  EXPECT_EQ(page.eval("var st = $('s').style; var cl = $('c').classList; 1"), "1");
  kx_node *s = page.node("s"), *c = page.node("c");
  kx_node_free(kx_node_remove(s));
  kx_node_free(kx_node_remove(c));
  EXPECT_EQ(page.eval("st.color = 'blue'; [st.length, st.color, st.cssText, st[0]].join('|')"),
            "0|||");
  EXPECT_EQ(page.eval("cl.add('x'); [cl.length, cl.contains('a'), cl.value, cl.item(0), "
                      "cl.toggle('y')].join('|')"),
            "0|false|||false");
  // A cycle through the wrapper is collected with the context.
  EXPECT_EQ(page.eval("var d = $('n'); d.keep = d.style; d.list = d.classList; 1"), "1");
}

// A list is the ordered set of the attribute's tokens: each token once, in
// the order of its first occurrence; value and toString give the text as
// written.
TEST(BindingsTokens, ReadingMembers) {
  const kx_js_case cases[] = {
      {"var l = $('c').classList; [l.length, l.item(1), l.item(2), l.item(-1), l.contains('b'), "
       "l.contains('A'), l.value, String(l)].join('|')",
       "2|b|||true|false|a  b a|a  b a"},
      {"[...$('c').classList].join()", "a,b"},
      {"var out = []; $('c').classList.forEach(function (t, i, l) { out.push(i + t + "
       "(l === this)); }, 7); out.join()",
       "0afalse,1bfalse"},
      {"[...$('c').classList.entries()].join(';') + ' ' + [...$('c').classList.keys()].join()",
       "0,a;1,b 0,1"},
      {"$('e').className = 'x\ty  x z y'; var l = $('e').classList; "
       "[l.length, [...l.values()].join()].join('|')",
       "3|x,y,z"},
      {"var l = $('e').classList; [l.length, l.value, l.item(0), l.supports('x')].join('|')",
       "0|||true"},
      {"[...$('l').relList].join() + ' ' + $('e').itemProp.length", "noopener,next 0"},
      {"$('c').classList === $('c').classList", "false"},
      // A throwing callback does not stop the loop.
      {"var n = 0; $('c').classList.forEach(function () { n++; throw 1; }); n", "2"},
  };
  run_fresh(cases, G_N_ELEMENTS(cases));
}

TEST(BindingsTokens, WritingMembers) {
  const kx_js_case cases[] = {
      {"$('e').classList.add('a', 'b'); attr($('e'), 'class')", "a b"},
      {"$('c').classList.remove('a'); attr($('c'), 'class')", "b"},
      // A change writes the set back: single spaces, each token once.
      {"$('c').classList.value = 'a b '; $('c').classList.add('c'); "
       "attr($('c'), 'class')",
       "a b c"},
      {"$('c').classList.add('a'); attr($('c'), 'class')", "a b"},
      {"$('c').classList.remove('x'); attr($('c'), 'class')", "a b"},
      {"$('c').classList.add('b', 'q'); attr($('c'), 'class')", "a b q"},
      // Removing from an element without the attribute leaves none.
      {"$('e').classList.remove('x'); $('e').classList.remove('y', 'z'); "
       "$('e').hasAttribute('class')",
       "false"},
      {"var r = []; try { $('e').classList.add('x', ''); } catch (e) { r.push(e.name, e.message); }"
       " r.push(attr($('e'), 'class')); r.join('|')",
       "SyntaxError|The token provided must not be empty.|x"},
      {"try { $('e').classList.toggle('a b'); } catch (e) { e.name + ': ' + e.message }",
       "TypeError: InvalidCharacterError: the token provided contains HTML space characters, "
       "which are not valid in tokens."},
      {"var l = $('c').classList; [l.toggle('a', true), attr($('c'), 'class')].join('|')",
       "true|a  b a"},
      {"var l = $('e').classList; [l.toggle('x'), l.toggle('x'), attr($('e'), 'class')]"
       ".join('|')",
       "true|false|"},
      // replace keeps the token's place; a new token already there stays
      // where it first was.
      {"var l = $('c').classList; [l.replace('a', 'z'), attr($('c'), 'class'), "
       "l.replace('q', 'z')].join('|')",
       "true|z b|false"},
      {"$('c').className = 'a b c b'; var l = $('c').classList; "
       "[l.replace('c', 'a'), attr($('c'), 'class'), l.replace('b', 'b'), "
       "attr($('c'), 'class')].join('|')",
       "true|a b|true|a b"},
      {"var l = $('e').classList; [l.toggle(), l.replace('a'), l.contains()].join()",
       "false,false,false"},
      {"$('e').classList.value = ''; attr($('e'), 'class')", ""},
      {"$('l').relList.remove('next'); attr($('l'), 'rel')", "noopener"},
      // A conversion that throws passes its exception on.
      {"try { $('e').classList.add({toString() { throw new RangeError('r'); }}); } catch (e) "
       "{ e.name }",
       "RangeError"},
  };
  run_fresh(cases, G_N_ELEMENTS(cases));
}

// Class writes keep the document's class index and query answers right.
TEST(BindingsTokens, ClassWritesReachQueries) {
  kx_dom_page page{k_page};
  EXPECT_EQ(page.eval("var before = root.getElementsByClassName('q').length; "
                      "$('e').classList.add('q'); "
                      "[before, root.getElementsByClassName('q').length, "
                      "root.querySelectorAll('.q').length].join()"),
            "0,1,1");
  kx_node *e = page.node("e");
  GPtrArray *hits =
      page.doc->index && page.doc->index->class_index
          ? (GPtrArray *)g_hash_table_lookup(page.doc->index->class_index, "q")
          : nullptr;
  ASSERT_NE(hits, nullptr);
  EXPECT_EQ(hits->len, 1u);
  EXPECT_EQ(g_ptr_array_index(hits, 0), e);
}

}  // namespace
