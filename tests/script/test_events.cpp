// The event model: dispatch order along the parent chain, propagation
// control, default prevention, listener options, the listener table's
// consistency under re-entrant dispatch, and inline handler compilation.
#include <gtest/gtest.h>

#include "tests/script/event_page.h"

static const char *const k_doc =
    "<!DOCTYPE html><html><body><div id=outer><p id=inner></p></div>"
    "<a id=link onclick=\"L.push('inline'); return false\"></a>"
    "<b id=evil onclick=\"}); L.push('injected'); (function(){\"></b>"
    "<i id=bad onclick=\"L.push(\"></i></body></html>";

static int click(kx_event_page &p, const char *id, int *prevented = nullptr) {
  int local = 0;
  return kx_js_dispatch_event(p.js(), p.node(id), "click", prevented ? prevented : &local);
}

TEST(ScriptEvents, DispatchOrderCaptureTargetBubble) {
  kx_event_page p(k_doc);
  p.eval(
      "function rec(name) { return function (e) { L.push(name + ':' + e.eventPhase +"
      "  ':' + (e.currentTarget === this)); }; }"
      "addEventListener('click', rec('win-cap'), true);"
      "addEventListener('click', rec('win-bub'));"
      "el('outer').addEventListener('click', rec('outer-bub'));"
      "el('outer').addEventListener('click', rec('outer-cap'), true);"
      "el('inner').addEventListener('click', rec('inner-cap'), {capture: true});"
      "el('inner').addEventListener('click', rec('inner-bub'));"
      "el('inner').onclick = function () { L.push('prop'); };");
  EXPECT_EQ(click(p, "inner"), 1);
  // The window's listeners sit on the document root; at the target the
  // non-capture listeners run before the capture ones.
  EXPECT_EQ(p.trace(),
            "win-cap:1:true,outer-cap:1:true,prop,inner-bub:2:true,inner-cap:2:true,"
            "outer-bub:3:true,win-bub:3:true");
  // A node without listeners is not handled.
  EXPECT_EQ(kx_js_dispatch_event(p.js(), p.node("inner"), "nothing", nullptr), 0);
}

TEST(ScriptEvents, PropagationControl) {
  struct row {
    const char *setup;
    const char *expected;
  };
  const row rows[] = {
      // stopPropagation in an ancestor's capture listener stops everything
      // after it, the target's inline handler included.
      {"el('outer').addEventListener('click', function (e) { L.push('oc'); e.stopPropagation(); }, true);"
       "el('link').addEventListener('click', function () { L.push('t'); });",
       "oc"},
      // At the target, stopPropagation in a non-capture listener also keeps
      // the target's capture listeners from running.
      {"el('link').addEventListener('click', function (e) { L.push('b'); e.stopPropagation(); });"
       "el('link').addEventListener('click', function () { L.push('c'); }, true);"
       "el('outer').addEventListener('click', function () { L.push('up'); });",
       "inline,b"},
      // stopImmediatePropagation skips the rest of the node's listeners.
      {"el('link').addEventListener('click', function (e) { L.push('1'); e.stopImmediatePropagation(); });"
       "el('link').addEventListener('click', function () { L.push('2'); });"
       "addEventListener('click', function () { L.push('win'); });",
       "inline,1"},
  };
  for (const row &r : rows) {
    kx_event_page p(
        "<html><body><div id=outer><a id=link onclick=\"L.push('inline')\"></a></div></body></html>");
    p.eval(r.setup);
    click(p, "link");
    EXPECT_EQ(p.trace(), r.expected) << r.setup;
  }
}

TEST(ScriptEvents, DefaultPrevention) {
  kx_event_page p(k_doc);
  int prevented = 0;
  // `return false` from an inline handler prevents the default.
  EXPECT_EQ(click(p, "link", &prevented), 1);
  EXPECT_EQ(prevented, 1);
  EXPECT_EQ(p.trace(), "inline");

  // A listener returning false does not; preventDefault does.
  p.eval("el('outer').addEventListener('click', function () { L.push('f'); return false; });");
  click(p, "inner", &prevented);
  EXPECT_EQ(prevented, 0);
  p.eval("el('inner').addEventListener('click', function (e) { e.preventDefault(); });");
  click(p, "inner", &prevented);
  EXPECT_EQ(prevented, 1);
  EXPECT_EQ(p.trace(), "f,f");

  // A non-cancelable event ignores preventDefault.
  EXPECT_EQ(p.eval("el('inner').addEventListener('x', function (e) { e.preventDefault(); });"
                   "el('inner').dispatchEvent(new Event('x'))"),
            "true");

  // "invalid" does not bubble.
  p.eval("el('outer').addEventListener('invalid', function () { L.push('bubbled'); });");
  kx_js_dispatch_event(p.js(), p.node("inner"), "invalid", nullptr);
  EXPECT_EQ(p.trace(), "");
}

// The fields an event keeps for itself are read-only for the page: an
// assignment changes nothing (and throws in strict code), while dispatch
// and preventDefault still set them; an init member of the same name is
// not copied.
TEST(ScriptEvents, EventFieldsAreReadOnlyForThePage) {
  kx_event_page p(k_doc);
  const char *assign =
      "function tamper(e) {"
      "  e.type = 'y'; e.target = null; e.currentTarget = null; e.eventPhase = 9;"
      "  e.bubbles = !e.bubbles; e.cancelable = !e.cancelable; e.defaultPrevented = true;"
      "  e.isTrusted = true; e.timeStamp = 5;"
      "  var strict = (function () { 'use strict';"
      "    try { e.cancelable = true; return 'no'; } catch (x) { return x.name; } })();"
      "  return [e.type, e.target && e.target.id, e.currentTarget && e.currentTarget.id,"
      "    e.eventPhase, e.bubbles, e.cancelable, e.defaultPrevented, strict].join();"
      "}";
  p.eval(assign);
  // A host-made event, cancelable and bubbling, at its target.
  p.eval("el('inner').addEventListener('click', function (e) { L.push(tamper(e)); });");
  int prevented = 1;
  click(p, "inner", &prevented);
  EXPECT_EQ(prevented, 0);
  EXPECT_EQ(p.trace(), "click,inner,inner,2,true,true,false,TypeError");
  // A constructed event, neither cancelable nor bubbling: making it
  // cancelable by assignment does not let preventDefault act.
  EXPECT_EQ(p.eval("var e = new Event('z', {isTrusted: true, target: 1, timeStamp: 2});"
                   "var r = tamper(e); e.preventDefault();"
                   "[r, e.defaultPrevented, e.isTrusted, typeof e.timeStamp, e.timeStamp !== 5]"
                   ".join('|')"),
            "z,,,0,false,false,false,TypeError|false|false|number|true");
  EXPECT_EQ(p.eval("var trusted; el('inner').addEventListener('t', function (e) {"
                   "  e.isTrusted = false; trusted = e.isTrusted; }); 1"),
            "1");
  kx_js_dispatch_event(p.js(), p.node("inner"), "t", nullptr);
  EXPECT_EQ(p.eval("trusted"), "true");
  EXPECT_EQ(p.eval("var c = new CustomEvent('c', {cancelable: true}); c.preventDefault();"
                   "c.defaultPrevented = false; c.defaultPrevented"),
            "true");
  // Dispatch by the page sets target, currentTarget and phase all the same.
  EXPECT_EQ(p.eval("var seen; el('outer').addEventListener('d', function (e) {"
                   "  seen = [e.target.id, e.currentTarget.id, e.eventPhase].join(); });"
                   "el('inner').dispatchEvent(new Event('d', {bubbles: true})); seen"),
            "inner,outer,3");
  EXPECT_EQ(p.eval("class T extends EventTarget {} var t = new T(), got;"
                   "t.addEventListener('a', function (e) { got = e.target === t && e.currentTarget === t; });"
                   "t.dispatchEvent(new Event('a')); got"),
            "true");
}

TEST(ScriptEvents, InlineHandlersAreCompiledAsAFunctionBodyOnly) {
  kx_event_page p(k_doc);
  // Text that closes the function early is a syntax error: it never runs,
  // neither at compile time nor as a handler.
  EXPECT_EQ(click(p, "evil"), 0);
  EXPECT_EQ(p.trace(), "");
  EXPECT_TRUE(p.logged("JS error compiling onclick"));
  click(p, "bad");
  EXPECT_EQ(p.trace(), "");
  // `this` is the element and `event` the event.
  kx_node *inner = p.node("inner");
  kx_element_set_attr(inner, "onclick", "L.push(event.type, this === el('inner'))");
  click(p, "inner");
  EXPECT_EQ(p.trace(), "click,true");
  // An exception in the handler is reported and the dispatch goes on.
  kx_element_set_attr(inner, "onclick", "throw new Error('boom')");
  p.eval("el('outer').addEventListener('click', function () { L.push('after'); });");
  click(p, "inner");
  EXPECT_EQ(p.trace(), "after");
  EXPECT_TRUE(p.logged("JS error in onclick: Error: boom"));
}

TEST(ScriptEvents, ListenerOptions) {
  kx_event_page p(k_doc);
  p.eval(
      "var t = el('inner');"
      "function f() { L.push('f'); }"
      "t.addEventListener('click', f); t.addEventListener('click', f);"  // one record
      "t.addEventListener('click', f, true);"                             // another phase
      "t.addEventListener('click', function () { L.push('once'); throw 1; }, {once: true});"
      "t.addEventListener('click', function () { L.push('num'); }, 1);"   // not capture
      "t.addEventListener('click', function () { L.push('passive'); }, {passive: true});"
      "var dead = {aborted: true}, live = {aborted: false};"
      "t.addEventListener('click', function () { L.push('dead'); }, {signal: dead});"
      "t.addEventListener('click', function () { L.push('live'); }, {signal: live});"
      "t.addEventListener('click', {handleEvent: function (e) { L.push('obj:' + (this !== t)); }});");
  click(p, "inner");
  EXPECT_EQ(p.trace(), "f,once,num,passive,live,obj:true,f");
  EXPECT_TRUE(p.logged("JS error in click handler: 1"));
  p.eval("live.aborted = true; t.removeEventListener('click', f, {capture: true});");
  click(p, "inner");
  EXPECT_EQ(p.trace(), "f,num,passive,obj:true");
  // once, the aborted signal and the removal left four records.
  EXPECT_EQ(p.js()->listeners->len, 4u);
}

TEST(ScriptEvents, ReentrantDispatchKeepsTheTableConsistent) {
  kx_event_page p(k_doc);
  p.eval(
      "var t = el('inner');"
      "function a() { L.push('a'); t.removeEventListener('click', b);"
      "  t.addEventListener('click', function () { L.push('late'); }); }"
      "function b() { L.push('b'); }"
      "function c() { L.push('c'); nested(); }"
      "t.addEventListener('click', a); t.addEventListener('click', b);"
      "t.addEventListener('click', c);"
      "t.addEventListener('inner', function () { L.push('in'); t.removeEventListener('click', c); });");
  static kx_event_page *s_page;
  s_page = &p;
  p.page->define(
      "nested",
      [](JSContext *, JSValueConst, int, JSValueConst *) -> JSValue {
        kx_js_dispatch_event(s_page->js(), s_page->node("inner"), "inner", nullptr);
        // The removed record is still in the table: the outer dispatch runs.
        EXPECT_GT(s_page->js()->listener_depth, 0);
        return JS_UNDEFINED;
      },
      0);
  click(p, "inner");
  // b was removed before it was reached; the listener added during the
  // dispatch waits for the next one.
  EXPECT_EQ(p.trace(), "a,c,in");
  EXPECT_EQ(p.js()->listener_depth, 0);
  click(p, "inner");
  EXPECT_EQ(p.trace(), "a,late");
  // Every removed record was swept once the outermost dispatch ended.
  for (guint i = 0; i < p.js()->listeners->len; i++) {
    kx_listener *l = (kx_listener *)g_ptr_array_index(p.js()->listeners, i);
    EXPECT_NE(l->type, nullptr);
  }
}

TEST(ScriptEvents, FreedNodesLoseTheirListeners) {
  kx_event_page p(k_doc);
  p.eval("el('inner').addEventListener('click', function () {});"
         "el('outer').addEventListener('click', function () {});");
  ASSERT_EQ(p.js()->listeners->len, 2u);
  kx_node *inner = p.node("inner");
  kx_node_free(kx_node_remove(inner));
  ASSERT_EQ(p.js()->listeners->len, 1u);
  EXPECT_EQ(((kx_listener *)g_ptr_array_index(p.js()->listeners, 0))->node, p.node("outer"));
}

TEST(ScriptEvents, WindowAndDocumentListenersAreOneSet) {
  kx_event_page p(k_doc);
  p.eval("function f(e) { L.push(e.type + ':' + (e.target === el('x'))); }"
         "addEventListener('load', f); addEventListener('load', f);");
  EXPECT_EQ(p.js()->listeners->len, 1u);
  EXPECT_EQ(p.eval("dispatchEvent(new Event('load', {cancelable: true}))"), "true");
  EXPECT_EQ(p.trace(), "load:false");
  EXPECT_EQ(p.eval("addEventListener('p', function (e) { e.preventDefault(); });"
                   "dispatchEvent(new Event('p', {cancelable: true}))"),
            "false");
  EXPECT_EQ(p.eval("dispatchEvent({type: {toString: function () { throw 1; }}})"), "false");
  EXPECT_EQ(p.eval("attachEvent('x', function () {})"), "true");
}

TEST(ScriptEvents, HaltedContextsGetNoEvents) {
  kx_event_page p(k_doc);
  p.eval("addEventListener('click', function () { L.push('x'); });");
  kx_js_halt(p.js());
  int prevented = 5;
  EXPECT_EQ(click(p, "inner", &prevented), 0);
  EXPECT_EQ(prevented, 0);
  EXPECT_EQ(kx_js_dispatch_key_event(p.js(), p.node("inner"), "keydown", "a", "KeyA", 65, 0, 0,
                                     0, 0, &prevented),
            0);
  EXPECT_EQ(kx_js_dispatch_mouse_event(p.js(), p.node("inner"), "click", 0, 0, 0, 0, 0, 1, 1, 1,
                                       1, 0, nullptr, &prevented),
            0);
  EXPECT_EQ(kx_js_dispatch_event(nullptr, p.node("inner"), "click", &prevented), 0);
}
