// Engine state out of pages' reach, end to end: a page whose own classes
// and objects use the member names the engine once kept its state under
// (_listeners, _propagation_stopped, _immediate_stopped, _node, _headers,
// _m, _entries, _b, ...) still gets working listeners, propagation, computed
// styles, fetch headers, FormData and Blob bodies, and a page object with
// such members is never taken for an engine object. The built kestrava
// binary runs the page from the loopback server; --eval reads the page's
// own checks, and the server's request records show what the requests
// carried.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "tests/support/headless_run.h"
#include "tests/support/http_server.h"
#include "tests/support/loopback_test.h"
#include "tests/support/net_home.h"

static kx_test_net_home g_home("kx-headless-engine-state");

namespace {

// Each check is one named expression of the page; the page collects their
// answers (or "threw ...") into `rows`.
struct PageCase {
  const char *name, *source, *expected;
};

const PageCase k_page_cases[] = {
    // A page marker on URL.prototype, set before the first URL is made,
    // leaves the URL accessors to be installed.
    {"url-prototype-marker",
     "Object.defineProperty(URL.prototype, '__kxUrlReady', {value: true});"
     "const u = new URL('http://h/p?q=1#f'); [u.pathname, u.search, u.hash].join()",
     "/p,?q=1,#f"},
    // A page class mixed into DOM nodes: its own listener table and stop
    // flags do not touch the nodes' listeners or the dispatch.
    {"emitter-mixin",
     "class Emitter { constructor() { this._listeners = {}; this._propagation_stopped = true;"
     "  this._immediate_stopped = true; }"
     "  on(t, f) { (this._listeners[t] = this._listeners[t] || []).push(f); }"
     "  emit(t) { (this._listeners[t] || []).forEach(f => f()); } }"
     "const host = document.createElement('div'), inner = document.createElement('span');"
     "host.appendChild(inner); document.body.appendChild(host);"
     "const methods = {on: Emitter.prototype.on, emit: Emitter.prototype.emit};"
     "Object.assign(host, new Emitter(), methods); Object.assign(inner, new Emitter(), methods);"
     "const log = [];"
     "host.addEventListener('ping', () => log.push('host'));"
     "inner.addEventListener('ping', () => log.push('inner1'));"
     "inner.addEventListener('ping', () => log.push('inner2'));"
     "inner.dispatchEvent(new Event('ping', {bubbles: true}));"
     "host.on('x', () => log.push('own')); host.emit('x'); log.join()",
     "inner1,inner2,host,own"},
    // An event that carries the old flag names as own members still
    // reaches every listener.
    {"event-with-flag-members",
     "const host = document.createElement('div'), inner = document.createElement('span');"
     "host.appendChild(inner); document.body.appendChild(host); const log = [];"
     "host.addEventListener('ping', () => log.push('host'));"
     "inner.addEventListener('ping', () => log.push('a'));"
     "inner.addEventListener('ping', () => log.push('b'));"
     "const e = new Event('ping', {bubbles: true});"
     "Object.assign(e, {_propagation_stopped: true, _immediate_stopped: true});"
     "inner.dispatchEvent(e); log.join()",
     "a,b,host"},
    {"stop-propagation",
     "const host = document.createElement('div'), inner = document.createElement('span');"
     "host.appendChild(inner); document.body.appendChild(host); const log = [];"
     "host.addEventListener('ping', () => log.push('host'));"
     "inner.addEventListener('ping', e => { log.push('a'); e.stopPropagation(); });"
     "inner.addEventListener('ping', () => log.push('b'));"
     "inner.dispatchEvent(new Event('ping', {bubbles: true}));"
     "const e = new Event('ping', {bubbles: true}); e._propagation_stopped = false;"
     "inner.dispatchEvent(e); log.join()",
     "a,b,a,b"},
    {"stop-immediate-propagation",
     "const el = document.createElement('div'); document.body.appendChild(el); const log = [];"
     "el.addEventListener('ping', e => { log.push('a'); e.stopImmediatePropagation();"
     "  e._immediate_stopped = false; });"
     "el.addEventListener('ping', () => log.push('b'));"
     "el.dispatchEvent(new Event('ping')); log.join()",
     "a"},
    // An engine target's listeners cannot be replaced or read through a
    // member of the same name.
    {"abort-signal-listeners",
     "const ac = new AbortController(), got = [];"
     "ac.signal._listeners = [{type: 'abort', fn: () => got.push('planted')}];"
     "ac.signal.addEventListener('abort', () => got.push('mine')); ac.abort();"
     "got.join() + ' ' + Array.isArray(ac.signal._listeners) + ' ' + ac.signal._listeners.length",
     "mine true 1"},
    {"xhr-members-hidden",
     "const x = new XMLHttpRequest(); x.open('GET', '/nowhere'); x.addEventListener('load', () => 0);"
     "Object.keys(x).filter(k => k[0] === '_').join() + '|' + Object.getOwnPropertySymbols(x).length",
     "|0"},
    // A page subclass of EventTarget with its own `_listeners`.
    {"event-target-subclass",
     "class Bus extends EventTarget { constructor() { super(); this._listeners = 'mine'; } }"
     "const b = new Bus(); let n = 0; b.addEventListener('go', () => n++);"
     "b.addEventListener('go', () => n++);"
     "const e = new Event('go'); e._immediate_stopped = true; b.dispatchEvent(e);"
     "n + ' ' + b._listeners",
     "2 mine"},
    // Listener options and listener objects that have `_listeners`.
    {"options-and-listener-objects",
     "const el = document.createElement('div'); document.body.appendChild(el); let n = 0, m = 0;"
     "el.addEventListener('go', () => n++, {_listeners: [1, 2], once: true});"
     "el.addEventListener('go', {_listeners: {go: []}, handleEvent() { m++; }});"
     "el.dispatchEvent(new Event('go')); el.dispatchEvent(new Event('go')); n + ' ' + m",
     "1 2"},
    // An element with its own `_node`, and page objects that claim one.
    {"computed-style-node",
     "const el = document.createElement('div'); el._node = 5; document.body.appendChild(el);"
     "const cs = getComputedStyle(el);"
     "[cs.display, cs.getPropertyValue('display'), cs._node,"
     " cs.getPropertyValue.call({_node: el}, 'display'), el._node].join('|')",
     "block|block|||5"},
    // FormData keeps its entries out of reach; a page `_entries` is its own.
    {"form-data-entries",
     "const fd = new FormData(); fd.append('a', '1'); fd._entries = [['planted', 'x']];"
     "fd.append('b', '2'); [...fd.keys()].join() + ' ' + fd._entries.length",
     "a,b 1"},
    {"url-search-params-list",
     "const u = new URL('http://h/p?a=1'); u.searchParams.append('b', '2');"
     "u._p = null; u._sp = null; const p = new URLSearchParams('x=1'); p._list = [];"
     "u.href + ' ' + p.get('x') + ' ' + p.size",
     "http://h/p?a=1&b=2 1 1"},
    // Page subclasses of the bundle's classes with members of the names
    // those classes once kept their state under.
    {"stream-subclass",
     "class S extends ReadableStream { constructor() {"
     "  super({start(c) { c.enqueue('a'); c.close(); }});"
     "  this._state = 'errored'; this._queue = null; this._reader = {}; } }"
     "const s = new S(); const r = s.getReader(); [s.locked, r.read() instanceof Promise].join()",
     "true,true"},
    {"matrix-members",
     "const m = new DOMMatrix([1, 0, 0, 1, 5, 6]); m._m = null; m._2d = false;"
     "[m.e, m.is2D, m.translate(1, 1).f].join()",
     "5,true,7"},
    // A plain EventTarget whose page code set the member name of the
    // engine's listener table first.
    {"event-target-listener-table",
     "const t = new EventTarget(), got = [];"
     "t.__kx_et_listeners = {go: [{callback: () => got.push('planted'), once: false, capture: false}]};"
     "t.addEventListener('go', () => got.push('mine')); t.dispatchEvent(new Event('go'));"
     "got.join() + ' ' + t.__kx_et_listeners.go.length",
     "mine 1"},
    // Style elements and shadow hosts carrying the names of the adopted
    // sheets' markers are still the page's own.
    {"style-element-sheet-marker",
     "const st = document.createElement('style'); st.__kxSheet = 1; st.textContent = 'p {}';"
     "document.head.appendChild(st); [st.sheet !== null, [...document.styleSheets].includes(st.sheet)].join()",
     "true,true"},
    {"shadow-host-scope-marker",
     "const host = document.createElement('div'); host.__kxScopeId = 'mine';"
     "document.body.appendChild(host); const root = host.attachShadow({mode: 'open'});"
     "const s = new CSSStyleSheet(); s.replaceSync(':host { color: rgb(1, 2, 3) }');"
     "root.adoptedStyleSheets = [s];"
     "'[' + host.getAttributeNames().join() + '] ' + host.__kxScopeId",
     "[] mine"},
    // An element carrying the names of the last reported size is still
    // reported; the row is filled in when the observer runs.
    {"resize-observer-size-members",
     "const el = document.createElement('div'); el.style.width = '50px'; el.style.height = '20px';"
     "el.__kxRoW = 50; el.__kxRoH = 20; document.body.appendChild(el); const row = rows.length;"
     "new ResizeObserver(es => { rows[row] = 'fired ' + es.length + ' ' + el.__kxRoW; }).observe(el);"
     "'not fired'",
     "fired 1 50"},
    {"performance-observer-id-hidden",
     "const po = new PerformanceObserver(() => 0);"
     "Object.getOwnPropertyNames(po).filter(k => k.indexOf('__kx') === 0).join() + '|'",
     "|"},
    {"blob-bytes",
     "const b = new Blob(['abc']); b._bytes = new Uint8Array(9); b._b = [1];"
     "b.size + ' ' + new File(['x'], 'n.txt')._name",
     "3 undefined"},
};

// What one request to `path` carried: a header's value (NULL: the header
// must be absent; a leading '~': text the value holds; a leading '!': text
// it must not hold), and text that the body has or must not have.
struct RequestCase {
  const char *path;
  const char *header, *header_value;
  const char *body_has, *body_lacks;
};

// The requests the page sends after its checks.
const char k_requests_script[] =
    "fetch('/h1', {method: 'POST', headers: new Headers({'X-One': '1'}), body: 'x'});"
    "fetch('/h2', {headers: {_headers: {'x-planted': '1'}, _m: {'x-planted': '1'}, 'X-Two': '2'}});"
    "fetch('/h2b', {headers: {_m: {'x-planted': '1'}}});"
    "fetch(new Request('/h3', {headers: {_m: {'x-planted': '1'}, 'X-Three': '3'}}));"
    "var fd = new FormData(); fd.append('field', 'v'); fd._entries = [['planted', 'x']];"
    "fetch('/fd1', {method: 'POST', body: fd});"
    "fetch('/fd2', {method: 'POST', body: {_entries: [['planted', 'x']], append() {},"
    "  getAll() { return []; }, toString() { return 'plain'; }}});"
    "fetch('/b1', {method: 'POST', body: new Blob(['blob-bytes'], {type: 'text/x-blob'})});"
    "fetch('/b2', {method: 'POST', body: {_b: [112, 108, 97, 110, 116], type: 'text/x-planted',"
    "  toString() { return 'plain'; }}});"
    "var x = new XMLHttpRequest(); x.open('POST', '/x1'); x.setRequestHeader('X-Ok', '1');"
    "x._headers = ['X-Planted: 1']; x._url = '/elsewhere'; x._method = 'GET'; x.send('x');"
    "fetch('/u1', {method: 'POST', body: new URLSearchParams('a=1&b=2')});";

const RequestCase k_request_cases[] = {
    {"/h1", "X-One", "1", "x", NULL},
    {"/h2", "X-Two", "2", NULL, NULL},
    {"/h2", "X-Planted", NULL, NULL, NULL},
    {"/h2b", "X-Planted", NULL, NULL, NULL},
    {"/h3", "X-Three", "3", NULL, NULL},
    {"/h3", "X-Planted", NULL, NULL, NULL},
    {"/fd1", "Content-Type", "~multipart/form-data", "name=\"field\"", "planted"},
    {"/fd2", "Content-Type", "!multipart", NULL, "planted"},
    {"/b1", "Content-Type", "text/x-blob", "blob-bytes", NULL},
    {"/b2", "Content-Type", "!planted", NULL, "plant"},
    {"/x1", "X-Ok", "1", "x", NULL},
    {"/x1", "X-Planted", NULL, NULL, NULL},
    {"/u1", "Content-Type", "application/x-www-form-urlencoded;charset=UTF-8", "a=1&b=2", NULL},
};

std::string page_html() {
  std::string script = "var rows = [];";
  for (const PageCase &c : k_page_cases) {
    script += "rows.push((function () { try { return String((function () {";
    // The last statement of the source is the answer.
    std::string source = c.source;
    size_t last = source.rfind(';');
    script += source.substr(0, last + 1) + " return (" + source.substr(last + 1) + ");";
    script += "})()); } catch (e) { return 'threw ' + e; } })());";
  }
  script += k_requests_script;
  return "<!DOCTYPE html><html><body><script>" + script + "</script></body></html>";
}

class EngineState : public kx_loopback_test {
 protected:
  // The index of the first request for `path`, or -1.
  int request_index(const char *path) {
    for (int i = 0; i < kx_test_http_request_count(srv); i++)
      if (strcmp(kx_test_http_request_target(srv, i), path) == 0) return i;
    return -1;
  }
};

TEST_F(EngineState, PageMembersNeverMeetEngineState) {
  html("/p", page_html());
  for (const char *path : {"/h1", "/h2", "/h2b", "/h3", "/fd1", "/fd2", "/b1", "/b2", "/x1", "/u1"})
    route(path, "ok", "text/plain");
  kx_headless_run r = kx_run_headless(
      g_home.root, {"--time-ms=0"},
      {"--url=" + url("/p"), "--settle-ms=1500", "--eval=rows.join('\\u0001')"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string line = kx_eval_line(r);
  std::vector<std::string> got;
  for (size_t start = 0;;) {
    size_t sep = line.find("\\x01", start);
    got.push_back(line.substr(start, sep == std::string::npos ? sep : sep - start));
    if (sep == std::string::npos) break;
    start = sep + 4;  // the eval line shows U+0001 escaped
  }
  ASSERT_EQ(got.size(), G_N_ELEMENTS(k_page_cases)) << line;
  for (size_t i = 0; i < got.size(); i++)
    EXPECT_EQ(got[i], k_page_cases[i].expected) << k_page_cases[i].name;

  for (const RequestCase &c : k_request_cases) {
    int i = request_index(c.path);
    ASSERT_GE(i, 0) << c.path << " was not requested";
    const char *value = kx_test_http_request_header(srv, i, c.header);
    if (!c.header_value) {
      EXPECT_EQ(value, nullptr) << c.path << " " << c.header << ": " << value;
    } else if (c.header_value[0] == '~') {
      EXPECT_TRUE(value && strstr(value, c.header_value + 1)) << c.path << " " << c.header;
    } else if (c.header_value[0] == '!') {
      EXPECT_TRUE(!value || !strstr(value, c.header_value + 1)) << c.path << " " << value;
    } else {
      EXPECT_STREQ(value ? value : "(absent)", c.header_value) << c.path << " " << c.header;
    }
    size_t len = 0;
    const char *body = kx_test_http_request_body(srv, i, &len);
    std::string text = body ? std::string(body, len) : "";
    if (c.body_has) {
      EXPECT_NE(text.find(c.body_has), std::string::npos) << c.path << ": " << text;
    }
    if (c.body_lacks) {
      EXPECT_EQ(text.find(c.body_lacks), std::string::npos) << c.path << ": " << text;
    }
  }
  // The XMLHttpRequest went where open() sent it, with its method.
  EXPECT_EQ(request_index("/elsewhere"), -1);
  int x1 = request_index("/x1");
  ASSERT_GE(x1, 0);
  EXPECT_STREQ(kx_test_http_request_method(srv, x1), "POST");
}

// Engine state on nodes (shadow roots and their mode, a frame's loaded
// state, the scope of a host's sheets) is kept beside the tree: no markup,
// attribute list or attribute method shows it, removing attributes changes
// none of it, no page sheet or selector can name it, and the page renders
// as before. Each case is the body of a function whose answer is one row.
struct MarkCase {
  const char *name, *body, *expected;
};

const MarkCase k_mark_cases[] = {
    // Every element but the two that carry the page's own attributes of
    // the old names.
    {"no-engine-attributes",
     "const all = [...document.querySelectorAll('*'), ...f.contentDocument.querySelectorAll('*')]"
     "  .filter(e => e !== g && e !== fake);"
     "return all.filter(e => e.getAttributeNames().some(n => n.startsWith('data-kx-'))"
     "  || [...e.attributes].some(a => a.name.startsWith('data-kx-'))).length + ' '"
     "  + all.filter(e => e.outerHTML.indexOf('data-kx-') >= 0"
     "    && !e.contains(g) && !e.contains(fake)).length;",
     "0 0"},
    {"frame-attributes", "return f.getAttributeNames().join();", "id,src"},
    {"shadow-root-attributes",
     "return dsd.shadowRoot.getAttributeNames().join() + '|' + att.shadowRoot.getAttributeNames().join();",
     "shadowrootmode|"},
    // A shadow root is written as the declarative template that makes it.
    {"host-markup",
     "return dsd.innerHTML + '|' + closed.outerHTML + '|'"
     "  + att.innerHTML.replace(/<style>[^<]*<\\/style>/, '');",
     "<template shadowrootmode=\"open\"><style>:host{color:rgb(1,2,3)} p{color:rgb(4,5,6)}</style>"
     "<p id=\"inner\">in</p><slot></slot></template><span id=\"light\">l</span>|"
     "<div id=\"closed\"><template shadowrootmode=\"closed\"><b>c</b></template></div>|"
     "<template shadowrootmode=\"open\"><p id=\"ain\">a</p></template>"},
    // Attributes of the old names, set by the page, are the page's own and
    // mean nothing to the engine.
    {"planted-attributes",
     "return [fake.shadowRoot, fake.getAttribute('data-kx-shadow-root'),"
     "  g.getBoundingClientRect().height, getComputedStyle(g).display,"
     "  fakep.getBoundingClientRect().height > 0].join();",
     ",open,0,none,true"},
    // Engine names are no selectors of the page's; an attribute of an old
    // name is the page's own (#g carries one).
    {"engine-selectors",
     "return ['iframe:-kx-frame-loaded', ':-kx-scope(1)', ':-kx-scope(2)',"
     "  '[data-kx-frame-loaded]', '[data-kx-host]', '[data-kx-scope]'].map(q => {"
     "  try { return document.querySelectorAll(q).length + (f.matches(q) ? 'm' : ''); }"
     "  catch (e) { return e.name; } }).join();",
     "0,0,0,1,0,0"},
    {"page-sheet-engine-names",
     "return [f, dsd, att, $('ain')].map(e => getComputedStyle(e).color).join('|');",
     "rgb(26, 26, 26)|rgb(1, 2, 3)|rgb(7, 8, 9)|rgb(10, 11, 12)"},
    // Rendering: the hosts show their shadow trees with their scoped
    // sheets (declarative, attached and adopted), and the loaded frame
    // shows its document with its own sheet.
    {"rendering",
     "return [dsd, inner, light, att, $('ain')].map(e => getComputedStyle(e).color).join('|')"
     "  + '|' + [dsd, dsd.shadowRoot, att.shadowRoot, f].map(e => getComputedStyle(e).display)"
     "  + '|' + [dsd.getBoundingClientRect().height > 0, f.getBoundingClientRect().height > 0,"
     "  getComputedStyle(f.contentDocument.getElementById('fp')).color].join('|');",
     "rgb(1, 2, 3)|rgb(4, 5, 6)|rgb(1, 2, 3)|rgb(7, 8, 9)|rgb(10, 11, 12)|"
     "block,block,block,block|true|true|rgb(20, 21, 22)"},
    // Removing every attribute changes no engine state and no rendering.
    {"remove-all-attributes",
     "const before = rendering();"
     "for (const e of [dsd, closed, att, f, dsd.shadowRoot, att.shadowRoot])"
     "  for (const n of e.getAttributeNames()) if (n !== 'id' && n !== 'src') e.removeAttribute(n);"
     "for (const n of ['data-kx-shadow-root', 'data-kx-frame-loaded', 'data-kx-host', 'data-kx-scope'])"
     "  for (const e of [dsd, att, f, dsd.shadowRoot]) e.removeAttribute(n);"
     "return [dsd.shadowRoot !== null, dsd.shadowRoot.mode, closed.shadowRoot, att.shadowRoot.mode,"
     "  closed.innerHTML, rendering() === before || before + ' / ' + rendering()].join();",
     "true,open,,open,<template shadowrootmode=\"closed\"><b>c</b></template>,true"},
    // Copies and adopted nodes keep their shadow roots.
    {"clone-and-adopt",
     "const copy = dsd.cloneNode(true); copy.id = 'copy'; document.body.appendChild(copy);"
     "const parsed = new DOMParser().parseFromString("
     "  '<div id=x><template shadowrootmode=closed><i>z</i></template></div>', 'text/html');"
     "const x = document.adoptNode(parsed.getElementById('x')); document.body.appendChild(x);"
     "return [copy.shadowRoot !== null, copy.innerHTML === dsd.innerHTML,"
     "  getComputedStyle(copy.shadowRoot.querySelector('p')).color, x.shadowRoot, x.innerHTML,"
     "  getComputedStyle(x.firstChild).display].join('|');",
     "true|true|rgb(4, 5, 6)||<template shadowrootmode=\"closed\"><i>z</i></template>|block"},
};

const char k_marks_page[] =
    "<!DOCTYPE html><html><head>"
    "<style>iframe:-kx-frame-loaded, :-kx-scope(1), :-kx-scope(2), :-kx-scope(3)"
    " { color: rgb(99, 0, 0) !important }</style></head><body>"
    "<div id=dsd><template shadowrootmode=open>"
    "<style>:host{color:rgb(1,2,3)} p{color:rgb(4,5,6)}</style><p id=inner>in</p><slot></slot>"
    "</template><span id=light>l</span></div>"
    "<div id=closed><template shadowrootmode=closed><b>c</b></template></div>"
    "<iframe id=f src=/marks-frame></iframe><iframe id=g data-kx-frame-loaded></iframe>"
    "<div id=fake data-kx-shadow-root=open><p id=fakep>x</p></div>"
    "<div id=att></div>"
    "<script>"
    "const root = document.getElementById('att').attachShadow({mode: 'open'});"
    "root.innerHTML = '<p id=ain>a</p>';"
    "const sheet = new CSSStyleSheet();"
    "sheet.replaceSync(':host{color:rgb(7,8,9)} p{color:rgb(10,11,12)}');"
    "root.adoptedStyleSheets = [sheet];"
    "</script></body></html>";

std::string marks_eval() {
  std::string script =
      "const $ = id => document.getElementById(id);"
      "const dsd = $('dsd'), closed = $('closed'), f = $('f'), g = $('g'), fake = $('fake'),"
      "  fakep = $('fakep'), inner = dsd.shadowRoot.querySelector('#inner'), light = $('light'),"
      "  att = $('att');"
      "const rendering = () => [dsd, inner, light, att, f, $('ain')].map(e => {"
      "  const r = e.getBoundingClientRect(), s = getComputedStyle(e);"
      "  return [r.x, r.y, r.width, r.height, s.color, s.display].join(); }).join(';');"
      "const rows = [];";
  for (const MarkCase &c : k_mark_cases)
    script += std::string("rows.push((function () { try { ") + c.body +
              " } catch (e) { return 'threw ' + e; } })());";
  return script + "rows.join('\\u0001')";
}

TEST_F(EngineState, EngineMarksAreNoAttributes) {
  html("/marks", k_marks_page);
  html("/marks-frame",
       "<html><head><style>p{color:rgb(20,21,22)}</style></head><body><p id=fp>frame</p></body>"
       "</html>");
  kx_headless_run r =
      kx_run_headless(g_home.root, {"--time-ms=0"},
                      {"--url=" + url("/marks"), "--settle-ms=1500", "--eval=" + marks_eval()});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string line = kx_eval_line(r);
  std::vector<std::string> got;
  for (size_t start = 0;;) {
    size_t sep = line.find("\\x01", start);
    got.push_back(line.substr(start, sep == std::string::npos ? sep : sep - start));
    if (sep == std::string::npos) break;
    start = sep + 4;  // the eval line shows U+0001 escaped
  }
  ASSERT_EQ(got.size(), G_N_ELEMENTS(k_mark_cases)) << line;
  for (size_t i = 0; i < got.size(); i++)
    EXPECT_EQ(got[i], k_mark_cases[i].expected) << k_mark_cases[i].name;
}

}  // namespace
