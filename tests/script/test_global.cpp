// The global object, the event constructors, script-side targets and the
// input entry points of the shell.
#include <gtest/gtest.h>

#include <math.h>

#include <set>
#include <string>

#include "script/script_internal.h"
#include "style/kx_style.h"
#include "tests/script/event_page.h"
#include "tests/support/style_env.h"
#include "webapi/kx_webapi.h"

// Checks what a page can see of the script engine's global object, event classes and observers,
// and how native code delivers input to it. Most tests evaluate small expressions in a page built
// from this document and compare the resulting string with a table row. Handlers instead push onto
// the script array L, which trace() returns joined by commas and empties, so each trace covers
// only what ran since the last one. Rows and calls within a test share one page, so variables and
// listeners made early are still there later, and the order of the steps matters.
static const char *const k_doc =
    "<!DOCTYPE html><html><body><div id=outer><p id=inner></p></div><p id=other></p></body></html>";

TEST(ScriptGlobal, NavigatorIdentityAndWindowMembers) {
  kx_webapi_init();  // installs the window natives used here
  kx_event_page p(k_doc);
  struct row {
    const char *expr, *expected;
  };
  // Several rows rely on how JavaScript joins values. ELEMENT_NODE is 1 and DOCUMENT_FRAGMENT_NODE
  // is 11, so the number 12 shows that both are numbers; strings would give 111. NOTATION_NODE is
  // 12 and String(false) follows it, giving 12false for each of the three holders. In the
  // CSS.escape rows, the digit 1 becomes backslash 31 with a space after it, because without that
  // space the following letter a would be read as one more hex digit.
  const row rows[] = {
      {"navigator.userAgent", "Kestrava/" KX_PRODUCT_VERSION},
      {"navigator.platform", "Linux x86_64"},
      {"navigator.languages.join()", "en-US,en"},
      {"navigator.doNotTrack + navigator.hardwareConcurrency + navigator.product", "14Gecko"},
      // The connection is a script-side target whose records no member shows.
      {"navigator.connection.effectiveType + typeof navigator.connection.addEventListener +"
       " ('_listeners' in navigator.connection)",
       "4gfunctionfalse"},
      {"navigator.getGamepads().length", "0"},
      {"window === self && self === top && top === parent && parent === globalThis", "true"},
      {"frames.length + ':' + length", "0:0"},
      {"Node.prototype === Element.prototype", "true"},
      {"Element.prototype.constructor === HTMLElement", "true"},
      {"Node.ELEMENT_NODE + Node.DOCUMENT_FRAGMENT_NODE", "12"},
      // The constants are read-only, hidden and fixed, on constructors and
      // prototypes alike.
      {"[Node, Document.prototype, DocumentFragment].map(function (o) {"
       " var d = Object.getOwnPropertyDescriptor(o, 'NOTATION_NODE');"
       " return d.value + String(d.writable || d.enumerable || d.configurable); }).join()",
       "12false,12false,12false"},
      {"Object.getPrototypeOf(Node.prototype) === EventTarget.prototype", "true"},
      {"el('inner') instanceof Node", "true"},
      {"Event.BUBBLING_PHASE + Event.prototype.AT_TARGET", "5"},
      {"typeof EventTarget.prototype.addEventListener", "function"},
      {"Object.getPrototypeOf(globalThis) === Window.prototype", "true"},
      {"innerWidth + 'x' + innerHeight + ' ' + devicePixelRatio", "1000x800 1"},
      {"screen.width + 'x' + screen.availHeight + ' ' + screen.orientation.type",
       "1920x1040 landscape-primary"},
      {"onload === null && onhashchange === null && opener === null", "true"},
      {"try { new Worker('x'); 'no' } catch (e) { e instanceof TypeError && e.message }",
       "not supported by Kestrava"},
      {"try { SharedWorker(); 'no' } catch (e) { e.message }", "not supported by Kestrava"},
      {"__jsEngine() + ' ' + confirm() + ' ' + prompt('q', 'd')", "quickjs true d"},
      {"CSS.escape('a.b#c') + ' ' + CSS.supports('x')", "a\\.b\\#c true"},
      // A leading digit (alone or after a leading '-') and control
      // characters are hex escapes; a lone '-' is escaped; '-' and '_'
      // elsewhere and non-ASCII characters stay.
      {"['1a', '-2b', '--3', '-', '_', 'a1-_', 'x\\ty', '\\u007f', '\\u00e9t\\u00e9', '9']"
       ".map(t => CSS.escape(t)).join('|')",
       "\\31 a|-\\32 b|--3|\\-|_|a1-_|x\\9 y|\\7f |\u00e9t\u00e9|\\39 "},
      {"typeof DataTransfer + typeof DragEvent + typeof scheduler.postTask",
       "functionfunctionfunction"},
  };
  for (const row &r : rows) EXPECT_EQ(p.eval(r.expr), r.expected) << r.expr;

  // Promise placeholders reject with "not supported".
  p.eval("navigator.getBattery().catch(function (e) { L.push(e.message); });");
  // The catch handler is a promise job, not part of the evaluated script itself, so this also
  // requires that pending jobs have run by the time the log is read.
  EXPECT_EQ(p.trace(), "not supported");

  // Global members in installation order (a sample across the steps).
  std::string order = p.eval(
      "var keys = Object.getOwnPropertyNames(globalThis);"
      "['navigator', 'addEventListener', 'innerWidth', 'Event', 'KeyboardEvent', "
      " 'ProgressEvent', 'DataTransfer', 'EventTarget', 'window', 'screen', 'Worker']"
      ".map(function (k) { return keys.indexOf(k); })"
      ".every(function (v, i, a) { return v >= 0 && (i == 0 || a[i - 1] < v); })");
  // Property names are listed in the order they were created. A missing name gives index -1 and
  // fails the first half of the test, and a name installed before its predecessor in the list
  // fails the second half, so one "true" covers both presence and order.
  EXPECT_EQ(order, "true");
}

// Every row of the interface table is made by the installer: names are
// unique, a row with a public constructor is an ordinary global, one
// without is hidden, its prototype fixed and every call throws, and a row
// with an instanceof check carries its own Symbol.hasInstance.
TEST(ScriptGlobal, InterfaceTableRowsAreMadeOnTheGlobal) {
  kx_event_page p(k_doc);
  JSContext *ctx = p.js()->context;
  JSValue global = JS_GetGlobalObject(ctx);
  // The document step is installed directly, with no document load, because the probe below reads
  // a property descriptor for each row. A name absent from window would leave that descriptor
  // undefined, and the probe would throw before it reaches its own try block.
  js_interfaces_install(ctx, global, JS_IFACE_DOCUMENT);
  JS_FreeValue(ctx, global);
  std::set<std::string> seen;
  const char *name = nullptr;
  int32_t step = 0;
  int callable = 0, checked = 0, rows = 0;
  // The row function fills name, step, callable and checked for index i and ends the loop by
  // returning zero. The variable rows advances with i but outlives the loop, so the total can be
  // checked afterwards.
  for (int i = 0; js_interface_row(i, &name, &step, &callable, &checked); i++, rows++) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(seen.insert(name).second) << "named twice";
    // The probe returns six fields: the type of the constructor, whether the global is enumerable,
    // whether its prototype property is writable, whether prototype.constructor leads back,
    // whether it has its own Symbol.hasInstance, and whether construction fails with exactly
    // "Illegal constructor". A public constructor may still throw something else when called
    // without arguments; that counts as false in the last field.
    std::string probe =
        std::string("(function (n) { var g = Object.getOwnPropertyDescriptor(window, n), c = g.value;"
                    " var p = Object.getOwnPropertyDescriptor(c, 'prototype'), made;"
                    " try { made = typeof new c(); } catch (e) { made = e.message; }"
                    " return [typeof c, g.enumerable, p.writable, c.prototype.constructor === c,"
                    "  Object.prototype.hasOwnProperty.call(c, Symbol.hasInstance),"
                    "  made === 'Illegal constructor'].join(); })('") +
        name + "')";
    // Having no public constructor is not enough to be hidden: a row marked JS_IFACE_ELSEWHERE is
    // expected to look like an ordinary global. A hidden row without an instanceof check should
    // therefore give function,false,false,true,false,true, and a callable one
    // function,true,true,true,false,false.
    int hidden = !callable && step != JS_IFACE_ELSEWHERE;
    // Node and Element share one prototype object, and its constructor property names HTMLElement,
    // so for these two names the way back from the prototype cannot lead to the constructor
    // itself.
    int constructor_back = strcmp(name, "Node") != 0 && strcmp(name, "Element") != 0;
    std::string want = std::string("function,") + (hidden ? "false,false," : "true,true,") +
                       (constructor_back ? "true," : "false,") + (checked ? "true," : "false,") +
                       (hidden ? "true" : "false");
    EXPECT_EQ(p.eval(probe.c_str()), want);
  }
  // A lower bound, so that a table walk that stops early cannot pass with few or no rows checked,
  // while new rows need no change here.
  EXPECT_GE(rows, 170);
}

TEST(ScriptGlobal, WindowMetricsFollowTheViewport) {
  style_env_scope page;  // outlives the context that borrows it
  kx_event_page p(k_doc);
  kx_js_set_style_env(p.js(), &page.env);
  struct row {
    double width, height;
    const char *expected;
  };
  // Sizes are rounded to the nearest whole pixel: 1280.4 gives 1280, 719.5 gives 720, 0.5 gives 1
  // and 1.49 gives 1. An infinite or absurdly large size falls back to 1000x800, the same size a
  // page without a style environment reports. The outer size equals the inner one in each row.
  const row rows[] = {
      {1280.4, 719.5, "1280x720 1280x720"},
      {0.5, 1.49, "1x1 1x1"},
      {INFINITY, 1e300, "1000x800 1000x800"},
  };
  for (const row &r : rows) {
    page.viewport(r.width, r.height);
    // These sizes need no box tree, so the root handed over after each viewport change is null.
    kx_js_set_layout_root(p.js(), nullptr);
    EXPECT_EQ(p.eval("innerWidth + 'x' + innerHeight + ' ' + outerWidth + 'x' + outerHeight"),
              r.expected)
        << r.width << "x" << r.height;
  }
}

TEST(ScriptGlobal, WindowAndDocumentOnPropertiesRunAtTheRoot) {
  kx_event_page p(k_doc);
  // The three parentNode steps climb from the div through body and html to the document node. An
  // assignment to onclick or onload without var sets the property on the window. The false
  // returned by the window's onclick is what later sets prevented, since no handler calls
  // preventDefault.
  p.eval(
      "var root = el('outer').parentNode.parentNode.parentNode;"
      "onclick = function (e) { L.push('window:' + (this === window)); return false; };"
      "root.onclick = function (e) { L.push('document:' + (this === root)); };"
      "addEventListener('click', function () { L.push('listener'); });"
      "el('inner').onclick = function () { L.push('inner'); };"
      "onload = function (e) { L.push('load:' + e.type); throw new Error('boom'); };"
      "addEventListener('load', function () { L.push('load listener'); });");
  int prevented = 0;
  kx_js_dispatch_event(p.js(), p.node("inner"), "click", &prevented);
  // The event bubbles from its target to the document's handler, then the window's handler, and
  // last the window's listener. Each handler property sees its own object as this.
  EXPECT_EQ(p.trace(), "inner,document:true,window:true,listener");
  EXPECT_EQ(prevented, 1);
  kx_js_dispatch_event(p.js(), p.doc, "load", &prevented);
  // The load handler throws after logging, yet the listener behind it still runs; the error goes
  // to the log under the handler's name.
  EXPECT_EQ(p.trace(), "load:load,load listener");
  EXPECT_TRUE(p.logged("JS error in onload: Error: boom"));
  // A capture-phase stop at the root keeps the window handler from running.
  p.eval("onclick = null; root.onclick = null;"
         "root.addEventListener('click', function (e) { e.stopPropagation(); }, true);"
         "onclick = function () { L.push('late'); };");
  kx_js_dispatch_event(p.js(), p.node("inner"), "click", nullptr);
  // The click listener on the window and the onclick of the inner element are both still
  // registered from the first script. The log stays empty because the capture phase passes the
  // root before it reaches the target, so neither the target nor the bubble phase gets its turn.
  EXPECT_EQ(p.trace(), "");
}

TEST(ScriptGlobal, EventConstructors) {
  kx_event_page p(k_doc);
  struct row {
    const char *expr, *expected;
  };
  // Array join prints null as nothing, which explains the empty fields for target and
  // relatedTarget. Mouse coordinates lose their fraction, so clientX 10.7 becomes 10, and the
  // page, screen and offset values are derived from the client ones; deltaY keeps its 2.5. A
  // KeyboardEvent takes which from keyCode unless the page gives which itself, even as 0. A second
  // argument that is not an object, such as the string 'bubbles', leaves the defaults, while an
  // unknown member such as foo is copied to the event.
  const row rows[] = {
      {"var e = new Event('go', {bubbles: 1}); [e.type, e.bubbles, e.cancelable, e.composed,"
       " e.defaultPrevented, e.eventPhase, e.target].join()",
       "go,true,false,false,false,0,"},
      {"var e = new Event('go', 'bubbles'); [e.bubbles, e.cancelable, e.composed].join()",
       "false,false,false"},
      {"Event('x').type + (new Event('y') instanceof Event)", "xfalse"},
      {"new Event().type === ''", "true"},
      {"var e = new Event('x', {cancelable: true}); e.preventDefault(); e.defaultPrevented",
       "true"},
      {"new CustomEvent('c').detail === null && new CustomEvent('c', {detail: 0}).detail === 0",
       "true"},
      {"new MouseEvent('c', {clientX: 5}).pageX", "5"},
      {"var e = new MouseEvent('c', {clientX: 10.7, clientY: 3, foo: 1, shiftKey: 1});"
       "[e.clientX, e.pageX, e.screenX, e.offsetX, e.offsetY, e.foo, e.shiftKey, e.ctrlKey,"
       " e.relatedTarget, e.movementX].join()",
       "10,10,10,10,3,1,true,false,,0"},
      {"new PointerEvent('pointerdown', {pointerId: 7}).pointerId", "7"},
      {"var e = new WheelEvent('wheel', {deltaY: 2.5, deltaMode: 1, clientX: 4});"
       "[e.deltaX, e.deltaY, e.deltaMode, e.clientX].join()",
       "0,2.5,1,4"},
      {"var e = new TouchEvent('t', {touches: [1]}); e.touches.length + ':' +"
       " e.changedTouches.length",
       "1:0"},
      {"new KeyboardEvent('k', {keyCode: 13}).which", "13"},
      {"new KeyboardEvent('k', {keyCode: 13, which: 0}).which", "0"},
      {"var e = new KeyboardEvent('k', {key: 'a'}); [e.key, e.code, e.charCode, e.repeat].join()",
       "a,,0,false"},
      {"new SubmitEvent('submit').submitter === null", "true"},
      {"new UIEvent('u', {detail: 3}).detail + new ProgressEvent('p', {loaded: 4}).loaded", "7"},
      {"var d = new DataTransfer(); d.setData('text/plain', 'hi');"
       "var e = new DragEvent('drop', {dataTransfer: d, clientX: 2});"
       "[e.dataTransfer.getData('text/plain'), e.clientX, e instanceof DragEvent].join()",
       "hi,2,true"},
      {"typeof Event.prototype.constructor + (Event.prototype.constructor === Event)",
       "functiontrue"},
  };
  for (const row &r : rows) EXPECT_EQ(p.eval(r.expr), r.expected) << r.expr;
}

TEST(ScriptGlobal, ScriptSideTargets) {
  kx_event_page p(k_doc);
  // The function a is added twice on purpose. Targets of this kind keep duplicates, unlike DOM
  // nodes, so a runs both before and after b, and the value it throws stops neither of them. The
  // onload property runs ahead of the listeners although it is not one of them.
  p.eval(
      "var t = screen;"
      "t.onload = function (e) { L.push('on:' + (this === t) + ':' + (e.target === t)); };"
      "function a() { L.push('a'); throw 1; }"
      "t.addEventListener('load', a); t.addEventListener('load', function () { L.push('b'); });"
      "t.addEventListener('load', a);");
  EXPECT_EQ(p.eval("t.dispatchEvent({type: 'load'})"), "true");
  EXPECT_EQ(p.trace(), "on:true:true,a,b,a");
  // One removal takes out both registrations of a, as the next trace shows only the handler
  // property and b.
  p.eval("t.removeEventListener('load', a);");
  // The records are engine state that no member of the target shows.
  EXPECT_EQ(p.eval("typeof t._listeners"), "undefined");
  // The result is false when the event ends up with defaultPrevented set, which a plain object can
  // carry in from the start.
  EXPECT_EQ(p.eval("t.dispatchEvent({type: 'load', defaultPrevented: true})"), "false");
  EXPECT_EQ(p.trace(), "on:true:true,b");
  EXPECT_EQ(p.eval("t.dispatchEvent('load')"), "false");
  // Drops whatever the string call may have logged, so the next trace holds only what the native
  // call below fires.
  p.trace();

  JSContext *ctx = p.js()->context;
  JSValue global = JS_GetGlobalObject(ctx);
  JSValue screen = JS_GetPropertyStr(ctx, global, "screen");
  // The native entry point takes just a type name and builds the event itself; the handler still
  // finds the screen object as both this and e.target. The two values fetched above are owned
  // references and are released after the call.
  kx_target_fire_event(ctx, screen, "load");
  JS_FreeValue(ctx, screen);
  JS_FreeValue(ctx, global);
  EXPECT_EQ(p.trace(), "on:true:true,b");
}

// A ResizeObserver keeps its callback and targets where no page can name
// them; a page's own properties of the old names change nothing.
TEST(ScriptGlobal, ResizeObserverStateIsPrivate) {
  kx_event_page p(k_doc);
  // Only the two properties the page assigned itself show up among the own keys, and ro.__targets
  // keeps the page's string. Setting __cb to 5 does not disable the observer, because the callback
  // given to the constructor is the one that counts.
  EXPECT_EQ(p.eval("var ro = new ResizeObserver(function () {}); ro.__cb = 5;"
                   "ro.__targets = 'mine'; ro.observe(el('inner'));"
                   "[Reflect.ownKeys(ro).filter(function (k) { return /^__/.test(k); }).join(),"
                   " ro.__targets].join('|')"),
            "__cb,__targets|mine");
  ASSERT_NE(p.js()->resize_observers, nullptr);
  EXPECT_EQ(p.js()->resize_observers->len, 1u);
  // Without a callback of its own an observer registers nothing.
  p.eval("var bare = new ResizeObserver(); bare.__cb = function () {};"
         "bare.observe(el('inner'));");
  EXPECT_EQ(p.js()->resize_observers->len, 1u);
}

TEST(ScriptInput, MouseAndPointerFields) {
  kx_event_page p(k_doc);
  p.eval(
      "function rec(e) { L.push([e.type, e.bubbles, e.cancelable, e.detail, e.clientX, e.x,"
      "  e.pageY, e.screenX, e.offsetY, e.button, e.buttons, e.shiftKey, e.metaKey,"
      "  e.relatedTarget === el('other'), e.pointerId, e.pointerType, e.pressure].join()); }"
      "['click', 'dblclick', 'mousedown', 'mouseenter', 'mouseover', 'pointerdown',"
      " 'pointerup', 'pointerleave'].forEach(function (t) {"
      "  el('inner').addEventListener(t, rec); });");
  struct row {
    const char *type;
    int buttons;
    const char *expected;
  };
  // The fields follow the order in rec. Detail is 1 for click, 2 for dblclick and 0 otherwise; the
  // enter and leave types neither bubble nor can be cancelled. The last three fields are
  // undefined, and so print empty, unless the type is a pointer event. Pressure is 0.5 with a
  // button held and 0 without.
  const row rows[] = {
      {"click", 0, "click,true,true,1,10,10,200,10,20,0,0,true,false,true,,,"},
      {"dblclick", 0, "dblclick,true,true,2,10,10,200,10,20,0,0,true,false,true,,,"},
      {"mousedown", 1, "mousedown,true,true,0,10,10,200,10,20,0,1,true,false,true,,,"},
      {"mouseenter", 0, "mouseenter,false,false,0,10,10,200,10,20,0,0,true,false,true,,,"},
      {"mouseover", 0, "mouseover,true,true,0,10,10,200,10,20,0,0,true,false,true,,,"},
      {"pointerdown", 1, "pointerdown,true,true,0,10,10,200,10,20,0,1,true,false,true,1,mouse,0.5"},
      {"pointerup", 0, "pointerup,true,true,0,10,10,200,10,20,0,0,true,false,true,1,mouse,0"},
      {"pointerleave", 0,
       "pointerleave,false,false,0,10,10,200,10,20,0,0,true,false,true,1,mouse,0"},
  };
  for (const row &r : rows) {
    // Starts at a value the call would not produce, so the 0 checked below proves that the call
    // writes the result itself. The client position 10,20 and page position 110,200 differ in each
    // number, so a mixed-up coordinate shows: pageY reads 200, while screenX and offsetY follow
    // the client values 10 and 20.
    int prevented = 3;
    EXPECT_EQ(kx_js_dispatch_mouse_event(p.js(), p.node("inner"), r.type, 0, r.buttons, 1, 0, 0,
                                         10, 20, 110, 200, 0, p.node("other"), &prevented),
              1);
    EXPECT_EQ(prevented, 0);
    EXPECT_EQ(p.trace(), r.expected) << r.type;
  }
  p.eval("el('outer').addEventListener('click', function (e) { e.preventDefault(); });");
  int prevented = 0;
  kx_js_dispatch_mouse_event(p.js(), p.node("inner"), "click", 0, 0, 0, 0, 0, 1, 1, 1, 1, 0,
                             nullptr, &prevented);
  // The listener sits on the parent, so the cancellation is reported for the whole path of the
  // event and not just for its target.
  EXPECT_EQ(prevented, 1);
}

TEST(ScriptInput, KeyWheelAndHashchange) {
  kx_event_page p(k_doc);
  p.eval(
      "addEventListener('keydown', function (e) { L.push([e.key, e.code, e.keyCode, e.which,"
      "  e.shiftKey, e.ctrlKey, e.altKey, e.metaKey, e.repeat].join()); e.preventDefault(); });"
      "addEventListener('wheel', function (e) { L.push([e.clientX, e.pageY, e.deltaX, e.deltaY,"
      "  e.deltaZ, e.deltaMode, e.altKey].join()); });"
      "addEventListener('hashchange', function (e) { L.push('listener:' + e.oldURL + '>' +"
      "  e.newURL); });"
      "onhashchange = function (e) { L.push('on:' + (this === window)); };");
  int prevented = 0;
  // The four flags after the key code are shift, ctrl, alt and meta, here 0, 1, 0, 1. The call
  // returns 1 for a delivered event even though the page cancels it; cancellation is reported only
  // through prevented.
  EXPECT_EQ(kx_js_dispatch_key_event(p.js(), p.node("inner"), "keydown", "Enter", nullptr, 13, 0,
                                     1, 0, 1, &prevented),
            1);
  EXPECT_EQ(prevented, 1);
  EXPECT_EQ(p.trace(), "Enter,,13,13,false,true,false,true,false");
  // The flags come before the out parameter and the positions after it: client 3,4, page 5,6, then
  // the two deltas. The page reads clientX 3 and pageY 6, and the fractional delta arrives
  // unchanged.
  EXPECT_EQ(kx_js_dispatch_wheel_event(p.js(), p.node("inner"), 0, 0, 1, 0, &prevented, 3, 4, 5,
                                       6, 0.5, -120),
            1);
  EXPECT_EQ(p.trace(), "3,6,0.5,-120,0,0,true");
  kx_js_dispatch_hashchange(p.js(), "a#1", "a#2");
  EXPECT_EQ(p.trace(), "on:true,listener:a#1>a#2");
}

TEST(ScriptInput, DragSessions) {
  kx_event_page p(k_doc);
  kx_event_page q(k_doc);
  kx_js_drag_session *session = kx_js_drag_session_new(p.js());
  ASSERT_NE(session, nullptr);
  kx_js_drag_session_set_data(session, "text/plain", "hello");
  // A type set with null data is still listed in dataTransfer.types, after text/plain.
  kx_js_drag_session_set_data(session, "text/uri-list", nullptr);
  p.eval(
      "function rec(e) { L.push([e.type, e.bubbles, e.cancelable, e.clientY, e.detail,"
      "  e.dataTransfer && e.dataTransfer.getData('text/plain'),"
      "  e.dataTransfer && e.dataTransfer.types.join('|')].join()); }"
      "['dragstart', 'dragleave', 'drop', 'dragend'].forEach(function (t) {"
      "  el('outer').addEventListener(t, rec); });");
  const char *types[] = {"dragstart", "dragleave", "drop", "dragend"};
  // One session serves the whole sequence, so each event reads the same data back. Events are sent
  // to the inner element and recorded on its parent, which works because all four types bubble;
  // only dragstart and drop can be cancelled.
  for (const char *type : types)
    kx_js_dispatch_drag_event(p.js(), session, p.node("inner"), type, 0, 1, 0, 0, 1, 2, 3, 4, 0,
                              0, nullptr, nullptr);
  EXPECT_EQ(p.trace(),
            "dragstart,true,true,2,0,hello,text/plain|text/uri-list,"
            "dragleave,true,false,2,0,hello,text/plain|text/uri-list,"
            "drop,true,true,2,0,hello,text/plain|text/uri-list,"
            "dragend,true,false,2,0,hello,text/plain|text/uri-list");
  // A session of another page's context is refused.
  q.eval("addEventListener('drop', function () { L.push('q'); });");
  // Starts at 4 to show that a refused call still resets the result to 0.
  int prevented = 4;
  EXPECT_EQ(kx_js_dispatch_drag_event(q.js(), session, q.node("inner"), "drop", 0, 0, 0, 0, 0, 0,
                                      0, 0, 0, 0, nullptr, &prevented),
            0);
  EXPECT_EQ(prevented, 0);
  EXPECT_EQ(q.trace(), "");
  // Without a session the event has a null dataTransfer.
  kx_js_dispatch_drag_event(p.js(), nullptr, p.node("inner"), "drop", 0, 0, 0, 0, 0, 0, 0, 0, 0,
                            0, nullptr, nullptr);
  // With dataTransfer null, both guarded expressions in rec give null, which join prints as the
  // two empty fields at the end.
  EXPECT_EQ(p.trace(), "drop,true,true,0,0,,");
  // The test owns the session and frees it after the last dispatch that uses it, while the page
  // whose context it was made for still exists.
  kx_js_drag_session_free(session);
}
