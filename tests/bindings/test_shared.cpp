// Routines shared by several element members: node equality, the popover
// state with its toggle events, slot assignment, the list methods item and
// getNamedItem, shadow-root getters, and the members offsetParent,
// clientInformation and isContentEditable.
#include "bindings/bindings_internal.h"
#include "tests/bindings/dom_page.h"


namespace {

const char k_page[] =
    "<!doctype html><html><body id=bd>"
    "<div id=e1 a=1 b><i>x</i>t</div><div id=e2 b='' a=1><i>x</i>t</div>"
    "<div id=e3 a=1 b><i>y</i>t</div><div id=e4 a=1><i>x</i>t</div>"
    "<div id=pop></div>"
    "<div id=host><b slot=s1 id=h1>1</b>text<i id=h2>2</i><u slot=s1 id=h3>3</u>"
    "<template shadowrootmode=closed id=sr><slot name=s1 id=named>fb</slot>"
    "<slot id=dflt></slot><slot name=none id=empty><em>f1</em>f2<!--c--></slot></template></div>"
    "<table><tr><td id=cell><span id=incell>s</span></td></tr></table>"
    "</body></html>";

TEST(BindingsShared, NodeEquality) {
  kx_dom_page page{k_page};
  struct {
    const char *a, *b;
    int equal;
  } cases[] = {
      {"e1", "e1", 1},
      // Attribute order does not matter; an attribute without value equals
      // one with an empty value.
      {"e1", "e2", 1},
      {"e1", "e3", 0},  // a text deep down differs
      {"e1", "e4", 0},  // an attribute fewer
      {"e1", "pop", 0},
  };
  for (const auto &c : cases) {
    kx_node *a = page.node(c.a), *b = page.node(c.b);
    // The id attributes differ, so compare with the ids made equal.
    char *ida = g_strdup(kx_element_get_attr(a, "id"));
    kx_element_set_attr(b, "id", ida);
    EXPECT_EQ(kx_node_equal(a, b), c.equal) << c.a << " " << c.b;
    kx_element_set_attr(b, "id", c.b);
    g_free(ida);
  }
  EXPECT_EQ(kx_node_equal(nullptr, page.node("e1")), 0);

  // Very deep trees compare without exhausting the stack.
  kx_node *deep[2];
  for (kx_node *&root : deep) {
    root = kx_node_new_element(g_strdup("div"));
    kx_node *at = root;
    for (int i = 0; i < 100000; i++) {
      kx_node *c = kx_node_new_element(g_strdup("div"));
      kx_node_append_child(at, c);
      at = c;
    }
  }
  EXPECT_EQ(kx_node_equal(deep[0], deep[1]), 0);
  kx_node_free(deep[0]);
  kx_node_free(deep[1]);
}

TEST(BindingsShared, PopoverToggleEvents) {
  kx_dom_page page{k_page};
  kx_node *pop = page.node("pop");
  ASSERT_EQ(page.eval("var log = []; var p = $('pop'); var veto = false;"
                      "p.addEventListener('beforetoggle', function (e) { log.push('b:' + "
                      "e.oldState + '>' + e.newState + ':' + e.cancelable); "
                      "if (veto) e.preventDefault(); });"
                      "p.addEventListener('toggle', function (e) { log.push('t:' + e.newState + "
                      "':' + e.cancelable); }); 1"),
            "1");
  kx_node_set_popover_open(page.page.js, pop, 1);
  EXPECT_TRUE(kx_node_popover_open(pop));
  EXPECT_EQ(kx_element_get_attr(pop, "data-kx-popover-open"), nullptr);  // no attribute
  kx_node_set_popover_open(page.page.js, pop, 1);  // already open: nothing
  EXPECT_EQ(page.eval("log.join()"), "b:closed>open:true,t:open:false");
  // A cancelling listener cannot keep it from closing...
  page.eval("veto = true; log = []; 1");
  kx_node_set_popover_open(page.page.js, pop, 0);
  EXPECT_FALSE(kx_node_popover_open(pop));
  // ...but keeps it from opening.
  kx_node_set_popover_open(page.page.js, pop, 1);
  EXPECT_FALSE(kx_node_popover_open(pop));
  EXPECT_EQ(page.eval("log.join()"), "b:open>closed:false,t:closed:false,b:closed>open:true");
  // Without a context the state alone changes.
  kx_node_set_popover_open(nullptr, pop, 1);
  EXPECT_TRUE(kx_node_popover_open(pop));
  EXPECT_EQ(page.eval("log.length"), "3");
}

JSValue assigned(JSContext *ctx, JSValueConst, int argc, JSValueConst *argv) {
  JSValue arr = JS_NewArray(ctx);
  kx_node *slot = argc > 0 ? kx_element_node(argv[0]) : nullptr;
  kx_slot_collect_assigned(ctx, arr, slot, argc > 1 && JS_ToBool(ctx, argv[1]),
                           argc > 2 && JS_ToBool(ctx, argv[2]));
  return arr;
}

// label(node): the id (or tag name) of an element, "#" and the text of a
// text node.
JSValue label(JSContext *ctx, JSValueConst, int argc, JSValueConst *argv) {
  kx_node *n = argc > 0 ? kx_element_node(argv[0]) : nullptr;
  if (!n) return JS_NULL;
  if (n->kind != KX_NODE_ELEMENT) {
    char *t = g_strconcat("#", n->text ? n->text : "", NULL);
    JSValue out = JS_NewString(ctx, t);
    g_free(t);
    return out;
  }
  const char *id = kx_element_get_attr(n, "id");
  return JS_NewString(ctx, id ? id : n->name);
}

TEST(BindingsShared, SlotAssignment) {
  kx_dom_page page{k_page};
  page.page.define("assigned", assigned, 3);
  page.page.define("label", label, 1);
  const kx_js_case cases[] = {
      {"assigned($('named')).map(label).join()", "h1,h3"},
      // The default slot takes unnamed elements and, for nodes, text.
      {"assigned($('dflt')).map(label).join()", "#text,h2"},
      {"assigned($('dflt'), true).map(label).join()", "h2"},
      {"assigned($('empty')).length", "0"},
      {"assigned($('empty'), false, true).map(label).join()", "em,#f2"},
      {"assigned($('empty'), true, true).length", "1"},
      // Assigned nodes win over the fallback even with flatten.
      {"assigned($('named'), false, true).length", "2"},
  };
  for (const auto &c : cases) EXPECT_EQ(page.eval(c.source), c.expected) << c.source;
}

TEST(BindingsShared, ListMethodsAndOtherMembers) {
  kx_dom_page page{k_page};
  page.page.define("item", kx_namedmap_item, 1);
  page.page.define("named", kx_namedmap_getNamedItem, 1);
  const kx_js_case cases[] = {
      {"var l = [{name: 'id', v: 1}, {name: 'class', v: 2}]; "
       "[item.call(l, 1).v, item.call(l, -1), item.call(l), item.call(l, 'x').v, "
       "named.call(l, 'ID').v, named.call(l, 'nope'), named.call(l)].join('|')",
       "2|||1|1||"},
      // Without styles the walk stops at body.
      {"[$('incell').offsetParent === $('bd'), $('e1').offsetParent === $('bd'), "
       "$('bd').offsetParent === $('bd').parentNode, $('bd').parentNode.offsetParent].join()",
       "true,true,true,"},
      {"[$('e1').clientInformation, $('e1').isContentEditable].join('|')", "|0"},
      {"'use strict'; $('e1').isContentEditable = 1; $('e1').isContentEditable", "0"},
  };
  for (const auto &c : cases) EXPECT_EQ(page.eval(c.source), c.expected) << c.source;
}

}  // namespace
