// Custom elements: the registry's members and their errors, upgrades of
// existing and created elements (order, redefinition, templates, throwing
// constructors), and the connected, disconnected and attribute callbacks.
#include "tests/bindings/dom_page.h"

namespace {

const char k_page[] =
    "<!doctype html><html><head></head><body>"
    "<div id=host><x-outer id=o1><x-inner id=i1></x-inner></x-outer></div>"
    "<x-attr id=at title=t0></x-attr>"
    "<template id=t><x-inner id=i2></x-inner></template>"
    "<div id=spare></div>"
    "</body></html>";

// setAttr(el, name, value|null): the recorded attribute write (null removes).
JSValue set_attr(JSContext *ctx, JSValueConst, int argc, JSValueConst *argv) {
  kx_node *el = argc > 2 ? kx_element_node(argv[0]) : nullptr;
  const char *name = el ? JS_ToCString(ctx, argv[1]) : nullptr;
  if (!name) return JS_UNDEFINED;
  kx_js *js = kx_js_from_context(ctx);
  if (JS_IsNull(argv[2])) {
    kx_js_remove_attr_recorded(js, el, name);
  } else {
    const char *value = JS_ToCString(ctx, argv[2]);
    kx_js_set_attr_recorded(js, el, name, value);
    JS_FreeCString(ctx, value);
  }
  JS_FreeCString(ctx, name);
  return JS_UNDEFINED;
}

// Classes that log their reactions to `out` with the element's id.
const char k_classes[] =
    "var out = [];"
    "function idOf(el) { var m = /^<[^>]* id=.([^\\x22]*)/.exec(show(el)); return m ? m[1] : '?'; }"
    "function logging(tag) { return class extends HTMLElement {"
    "  constructor() { super(); out.push(tag + ':ctor:' + idOf(this)); }"
    "  connectedCallback() { out.push(tag + ':conn:' + idOf(this)); }"
    "  disconnectedCallback() { out.push(tag + ':disc:' + idOf(this)); }"
    "}; }"
    "var Outer = logging('O'), Inner = logging('I');";

class BindingsCustomElements : public ::testing::Test {
 protected:
  kx_dom_page page{k_page};
  void SetUp() override {
    page.page.define("setAttr", set_attr, 3);
    page.eval(k_classes);
  }
  std::string eval(const char *source) { return page.eval(source); }
  std::string out() { return eval("out.join(' ')"); }
};

TEST_F(BindingsCustomElements, RegistryMembers) {
  const kx_js_case cases[] = {
      {"try { customElements.define('x-a') } catch (e) { e.constructor.name + ': ' + e.message }",
       "TypeError: customElements.define: name and class required"},
      {"try { customElements.define('x-a', 1) } catch (e) { e.message }",
       "customElements.define: class must be a constructor"},
      {"var bad = ['X-a', 'xa', 'x-\\u00e9', '1-a'].filter(function (n) {"
       "  try { customElements.define(n, class {}); return false } catch (e) {"
       "    return e.message === \"customElements.define: invalid name '\" + n + \"'\" } });"
       "bad.length",
       "4"},
      {"customElements.define('a-b.c_d', Outer); customElements.get('A-B.C_D') === Outer", "true"},
      {"customElements.getName(Outer) + ' ' + customElements.getName(Inner) + ' ' +"
       "customElements.get('x-none')",
       "a-b.c_d null undefined"},
      {"customElements.define.length", "3"},
  };
  for (const kx_js_case &c : cases) EXPECT_EQ(eval(c.source), c.expected) << c.source;
}

TEST_F(BindingsCustomElements, WhenDefined) {
  eval("var got = [];"
       "customElements.whenDefined('nohyphen').catch(function (e) { got.push('rej:' + e.message) });"
       "customElements.whenDefined('x-later').then(function (c) { got.push('later:' + (c === Inner)) });"
       "customElements.whenDefined().catch(function (e) { got.push('none:' + e) });");
  eval("customElements.define('x-later', Inner);"
       "customElements.whenDefined('x-later').then(function (c) { got.push('now:' + (c === Inner)) });");
  EXPECT_EQ(eval("got.join(' ')"),
            "rej:Invalid custom element name none:undefined later:true now:true");
}

// hold(n): raises (or lowers) the upgrade hold-back counter, as a batch of
// page scripts does.
JSValue hold(JSContext *ctx, JSValueConst, int argc, JSValueConst *argv) {
  int32_t n = 0;
  if (argc > 0) JS_ToInt32(ctx, &n, argv[0]);
  kx_js_from_context(ctx)->upgrade_defer_depth += n;
  return JS_UNDEFINED;
}

TEST_F(BindingsCustomElements, UpgradeOrder) {
  page.page.define("hold", hold, 1);
  // Definitions held back until the batch ends: the outer element is
  // constructed first, the inner one is connected first; the template copy
  // is never upgraded.
  eval("hold(1); customElements.define('x-inner', Inner); customElements.define('x-outer', Outer);"
       "hold(-1); customElements.upgrade(root)");
  EXPECT_EQ(out(), "O:ctor:o1 I:ctor:i1 I:conn:i1 O:conn:o1");
  // Without holding back, define upgrades the existing elements at once.
  eval("out.length = 0; customElements.define('x-attr', logging('A'))");
  EXPECT_EQ(out(), "A:ctor:at A:conn:at");
}

TEST_F(BindingsCustomElements, ConnectionCallbacks) {
  eval("customElements.define('x-inner', Inner); customElements.define('x-outer', Outer);");
  EXPECT_EQ(out(), "I:ctor:i1 I:conn:i1 O:ctor:o1 O:conn:o1");
  EXPECT_EQ(eval("$('o1') instanceof Outer && $('i1') instanceof Inner"), "true");
  // Removal disconnects once; insertion connects again without a new
  // construction.
  eval("out.length = 0; var o = $('o1'); o.remove(); o.remove();");
  EXPECT_EQ(out(), "O:disc:o1 I:disc:i1");
  eval("out.length = 0; $('spare').appendChild(o)");
  EXPECT_EQ(out(), "O:conn:o1 I:conn:i1");
  // A detached element made with `new` connects when inserted.
  EXPECT_EQ(eval("out.length = 0; var el = new Outer(); el instanceof Outer"), "true");
  EXPECT_EQ(out(), "O:ctor:?");
  eval("out.length = 0; $('spare').appendChild(el); el.remove(); $('host').appendChild(el);");
  EXPECT_EQ(out(), "O:conn:? O:disc:? O:conn:?");
}

TEST_F(BindingsCustomElements, ConstructionPaths) {
  // `new` on a defined class makes a new element of that name.
  EXPECT_EQ(eval("customElements.define('x-new', Inner); var n = new Inner();"
                 "(n instanceof Inner) + ' ' + show(n)"),
            "true <x-new></x-new>");
  // A throwing constructor leaves the prototype and marker, logged under
  // "constructor"; redefinition upgrades again with the new class.
  eval("class Boom extends HTMLElement { constructor() { super(); throw new Error('boom') } }"
       "customElements.define('x-attr', Boom);");
  // The upgrade left no property a page can see.
  EXPECT_EQ(eval("($('at') instanceof Boom) + ' ' + Reflect.ownKeys($('at')).length"), "true 0");
  bool logged = false;
  for (const std::string &line : page.page.lines)
    if (line.rfind("custom element constructor threw: Error: boom", 0) == 0) logged = true;
  EXPECT_TRUE(logged);
  eval("customElements.define('x-attr', Inner)");
  EXPECT_EQ(eval("$('at') instanceof Inner"), "true");
}

TEST_F(BindingsCustomElements, AttributeCallbacks) {
  eval("class A extends HTMLElement {"
       "  static get observedAttributes() { return ['title', 'lang'] }"
       "  attributeChangedCallback(n, o, v) { out.push(n + ':' + o + ':' + v);"
       "    if (n === 'lang') setAttr(this, 'title', 'inner') }"
       "}"
       "customElements.define('x-attr', A);");
  // The upgrade reports the present observed attribute after construction.
  EXPECT_EQ(out(), "title:null:t0");
  eval("out.length = 0; setAttr($('at'), 'title', 't1'); setAttr($('at'), 'data-x', '1');"
       "setAttr($('at'), 'title', null); setAttr($('at'), 'nope', null); setAttr($('at'), 'lang', 'en')");
  // No callback for unobserved or absent attributes, nor nested inside one.
  EXPECT_EQ(out(), "title:t0:t1 title:t1:null lang:null:en");
}

// The engine keeps an element's class and connection state where no page
// can name it: an element whose page code uses the old marker names keeps
// its callbacks and its class.
TEST_F(BindingsCustomElements, PageNamesOnElementsAreThePages) {
  eval("class A extends HTMLElement {"
       "  static get observedAttributes() { return ['title'] }"
       "  connectedCallback() { out.push('conn'); this.__kx_ce_connected = false; }"
       "  disconnectedCallback() { out.push('disc'); }"
       "  attributeChangedCallback(n, o, v) { out.push(n + ':' + v); }"
       "}"
       "customElements.define('x-attr', A);"
       "var at = $('at'); at.__kx_ce_class = null; at.__kx_ce_connected = 'mine';");
  eval("out.length = 0; setAttr(at, 'title', 't1'); at.remove(); $('spare').appendChild(at);");
  EXPECT_EQ(out(), "title:t1 disc conn");
  EXPECT_EQ(eval("[at.__kx_ce_class, at.__kx_ce_connected, at instanceof A].join()"),
            ",false,true");
}

TEST_F(BindingsCustomElements, SetterReactions) {
  eval("class A extends HTMLElement {"
       "  static get observedAttributes() { return ['id', 'class', 'style', 'hidden', 'title'] }"
       "  attributeChangedCallback(n, o, v) { out.push(n + ':' + o + ':' + v) }"
       "}"
       "customElements.define('x-attr', A); out.length = 0;");
  // Property setters, token lists, style declarations and toggleAttribute
  // run the reaction; setAttribute and removeAttribute do not.
  eval("var e = $('at'); e.className = 'a'; e.classList.add('b'); e.style.color = 'red';"
       "e.hidden = true; e.toggleAttribute('hidden'); e.id = 'at2';"
       "e.setAttribute('title', 'x'); e.removeAttribute('title')");
  EXPECT_EQ(out(),
            "class:null:a class:a:a b style:null:color: red hidden:null: hidden::null id:at:at2");
}

TEST_F(BindingsCustomElements, MarkupInsertionUpgrades) {
  eval("customElements.define('x-inner', Inner); customElements.define('x-outer', Outer);"
       "out.length = 0;");
  // innerHTML constructs in document order; the inner element connects
  // before the outer one.
  eval("$('spare').innerHTML = '<x-outer id=o2><x-inner id=i3></x-inner></x-outer>'");
  EXPECT_EQ(out(), "O:ctor:o2 I:ctor:i3 I:conn:i3 O:conn:o2");
  // Replacing markup disconnects what leaves; template content stays inert.
  eval("out.length = 0; $('o2').outerHTML = '<x-inner id=i4></x-inner>';"
       "$('spare').insertAdjacentHTML('beforeend', '<template><x-inner id=i5></x-inner></template>')");
  EXPECT_EQ(out(), "O:disc:o2 I:disc:i3 I:ctor:i4 I:conn:i4");
  eval("out.length = 0; $('spare').textContent = ''");
  EXPECT_EQ(out(), "I:disc:i4");
}

}  // namespace
