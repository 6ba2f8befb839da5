// The Web API natives of the global object: codecs, crypto, URL and
// URLSearchParams, structuredClone, history, performance and its
// observer, matchMedia, getComputedStyle, window.open, clipboard and
// message channels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "style/kx_style.h"
#include "tests/webapi/webapi_page.h"
#include "tests/support/style_env.h"

// Shared page for the tests. The inline styles matter: #word has no style of its own, so its
// computed colour can only come from #box by inheritance, and #para is a p whose display is
// overridden to flex. The ids are looked up with el() in scripts and p.node() in C++, so renaming
// one breaks the tests that name it.
static const char *const k_doc =
    "<!DOCTYPE html><html><body><div id=box style='color: rgb(0, 128, 0)'>"
    "<span id=word>w</span></div><p id=para style='display: flex'></p></body></html>";

// Results are compared as text, so a number, boolean or null is written the way a script prints
// it: "255", "true", "null".
struct row {
  const char *expr, *expected;
};

// Runs the rows in order inside one page, so a global declared by one row is still there for the
// next; the performance rows reuse m1 and the history rows build on each other's entries.
// Reordering or removing a row can therefore change later results. EXPECT_EQ lets the remaining
// rows run after a mismatch and prints the expression that failed. The count is passed in because
// the array has decayed to a pointer here.
static void expect_rows(kx_webapi_page &p, const row *rows, size_t count) {
  for (size_t i = 0; i < count; i++) EXPECT_EQ(p.eval(rows[i].expr), rows[i].expected) << rows[i].expr;
}

// Base64 input may hold whitespace and may lack padding, but a lone 'a' carries only 6 bits and
// cannot make a byte. In '/w==' the digits are 63 and 48, bits 111111 110000, whose first eight
// give 255. The random array of 65537 bytes is one over the 65536-byte quota, and a float array is
// refused by type rather than by size.
TEST(WindowNatives, Base64CryptoAndTextCodecs) {
  kx_webapi_page p(k_doc);
  // A doubled backslash leaves the escape for the script to read, while a single one puts the real
  // character in the script source; both forms are used. A lone surrogate encodes as U+FFFD, bytes
  // 239,191,189. Values that cannot become a string encode to nothing instead of throwing. The
  // 'latin1' label still yields utf-8, so c3 a9 decodes to one character. For array-likes, 360 -
  // 256 = 104 is 'h', and the letters of 'ab' are not numbers, so each becomes byte 0.
  const row rows[] = {
      {"btoa('hello')", "aGVsbG8="},
      {"try { btoa('\\u00ff\\u0100'); 'no' } catch (e) { e.name }",  // no byte for U+0100
       "InvalidCharacterError"},
      {"btoa('')", ""},
      {"atob(' aGVs\\nbG8= ')", "hello"},
      {"atob('aGVsbG8')", "hello"},
      {"atob('/w==').charCodeAt(0)", "255"},
      {"try { atob('a'); 'no' } catch (e) { String(e) }",
       "InvalidCharacterError: atob input is not valid base64"},
      {"try { atob('aGV*'); 'no' } catch (e) { e.name }", "InvalidCharacterError"},
      {"/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/"
       ".test(crypto.randomUUID())",
       "true"},
      {"crypto.randomUUID() !== crypto.randomUUID()", "true"},
      {"var a = new Uint32Array(8); crypto.getRandomValues(a) === a && a.some(x => x !== 0)",
       "true"},
      {"try { crypto.getRandomValues(new Uint8Array(65537)); 'no' } catch (e) { e.name }",
       "QuotaExceededError"},
      {"try { crypto.getRandomValues(new Float32Array(2)); 'no' } catch (e) { e.name }",
       "TypeMismatchError"},
      {"Array.from(new TextEncoder().encode('h\\u00e9\\u20ac')).join()",
       "104,195,169,226,130,172"},
      {"Array.from(new TextEncoder().encode('a\\ud800b')).join()", "97,239,191,189,98"},
      {"new TextDecoder().decode(new TextEncoder().encode('h\\u00e9\\u20ac\\ud83d\\ude00')) === "
       "'h\\u00e9\\u20ac\\ud83d\\ude00'",
       "true"},
      {"new TextDecoder().decode(new Uint8Array([0xef, 0xbb, 0xbf, 0x61, 0xff])) === "
       "'a\\ufffd'",
       "true"},
      {"try { new TextDecoder('utf-8', {fatal: true}).decode(new Uint8Array([0xff])); 'no' }"
       " catch (e) { e instanceof TypeError }",
       "true"},
      {"new TextDecoder().encoding + ' ' + new TextDecoder().decode()", "utf-8 "},
      {"Array.from(new TextEncoder().encode('\u00e9')).join() + ' ' + new TextEncoder().encode().length",
       "195,169 0"},
      {"new TextEncoder().encode(Symbol()).length + ' ' +"
       " new TextEncoder().encode({toString() { throw 1; }}).length",
       "0 0"},
      {"var d = new TextDecoder('latin1'); d.encoding + ' ' + d.decode(new Uint8Array([0xc3, 0xa9]))",
       "utf-8 \u00e9"},
      // Array-likes of byte values: each element's low 8 bits.
      {"[new TextDecoder().decode([104, 105]), new TextDecoder().decode({length: 2, 0: 104, 1: 105}),"
       " new TextDecoder().decode([360, 361])].join()",
       "hi,hi,hi"},
      {"new TextDecoder().decode('ab') === '\\u0000\\u0000'", "true"},
      {"new TextDecoder().decode(new DataView(new Uint8Array([0, 104, 105, 0]).buffer, 1, 2))", "hi"},
      {"new TextDecoder().decode(new Uint8Array([97, 0, 98])).length", "3"},
      // The byte-order mark is dropped unless asked to be kept; fatal mode
      // throws only on bytes that are not UTF-8.
      {"new TextDecoder('utf-8', {ignoreBOM: true}).decode(new Uint8Array([0xef, 0xbb, 0xbf, 0x61]))"
       " === '\ufeffa'",
       "true"},
      {"new TextDecoder().decode([0xef, 0xbb, 0xbf, 0x61])", "a"},
      {"new TextDecoder('utf-8', {fatal: true}).decode(new Uint8Array([0xef, 0xbb, 0xbf, 0, 0xc3, 0xa9]))"
       " === '\\u0000\u00e9'",
       "true"},
      {"try { new TextDecoder('utf-8', {fatal: true}).decode([0xc3]); 'no' }"
       " catch (e) { e.message }",
       "The encoded data was not valid utf-8"},
  };
  expect_rows(p, rows, sizeof rows / sizeof rows[0]);
}

// Feeds the published test message 'abc' to four hash sizes. The algorithm may be a string or an
// object with a name, and the name is matched without regard to case, as 'sha-512' shows.
TEST(WindowNatives, DigestKnownVectors) {
  kx_webapi_page p(k_doc);
  // padStart keeps the leading zero of small bytes: the sixth byte of the SHA-1 result is 6 and
  // must print as "06", or the digest would come out short. The unsupported calls have to reject a
  // promise rather than throw, since a synchronous throw would end the script before its remaining
  // calls.
  p.eval(
      "function hex(b) { return Array.from(new Uint8Array(b), x => x.toString(16).padStart(2, "
      "'0')).join(''); }"
      "var data = new TextEncoder().encode('abc');"
      "['SHA-1', 'SHA-256', 'SHA-384', {name: 'sha-512'}].forEach(a =>"
      "  crypto.subtle.digest(a, data).then(d => L.push(hex(d))));"
      "crypto.subtle.digest('SHA-256', new DataView(data.buffer, 1, 1)).then(d => L.push(hex(d)));"
      "crypto.subtle.digest('MD5', data).catch(e => L.push(e.name));"
      "crypto.subtle.sign('HMAC', null, data).catch(e => L.push(e.message));");
  // The entries follow the order of the calls because each result is pushed by a single reaction
  // on its own promise. Adjacent literals are joined by the compiler, so the long digests are
  // merely split across lines and just the commas separate entries.
  EXPECT_EQ(p.trace(),
            "a9993e364706816aba3e25717850c26c9cd0d89d,"
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad,"
            "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca1"
            "34c825a7,"
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23"
            "a3feebbd454d4423643ce80e2a9ac94fa54ca49f,"
            // SHA-256 of "b": the view's own byte, not the whole buffer.
            "3e23e8160039594a33894f6564e1b1348bbd7a0088d42c4acb73eeaed59c009d,"
            "NotSupportedError,not supported");
}

// The placeholder members answer with promises that are settled already:
// their reactions run in the order they were attached.
TEST(WindowNatives, PlaceholderPromisesAreSettledWhenMade) {
  kx_webapi_page p(k_doc);
  // out attaches both handlers in one then, so a fulfilled and a rejected promise each need one
  // job to report. An array is shown by its length, '[0]' for an empty one, and a rejection is
  // marked with '!' followed by whether the reason is an Error.
  p.eval(
      "const out = (n, pr) => pr.then("
      "  v => L.push(n + ':' + (Array.isArray(v) ? '[' + v.length + ']' : String(v))),"
      "  e => L.push(n + ':!' + (e instanceof Error) + ' ' + e.message));"
      "out('has', caches.has('x')); out('keys', caches.keys()); out('match', caches.match('x'));"
      "out('read', navigator.clipboard.read()); out('encrypt', crypto.subtle.encrypt());"
      "out('lock', screen.orientation.lock('any'));");
  // The order is the real check: a member that needed an extra job before settling would have its
  // entry pushed behind those of later calls.
  EXPECT_EQ(p.trace(),
            "has:false,keys:[0],match:undefined,read:!true not supported,"
            "encrypt:!true not supported,lock:!true not supported");
}

TEST(WindowNatives, UrlAndSearchParams) {
  kx_webapi_page p(k_doc);
  // The document's address is the base when the URL constructor gets none: 'other.html' replaces
  // page.html in /dir/ and the query and fragment are dropped. It must be set before the rows run.
  // The string is a heap copy handed to the page's script state, and the test keeps no pointer to
  // it.
  p.js()->document_url = g_strdup("https://example.com/dir/page.html?q=1#top");
  // In the params, size counts duplicates, so a=1, b and a=3+4 make 3, and set() on a repeated
  // name leaves a single pair. A truncated escape such as %E2%82 gives one U+FFFD, while %ZZ is
  // not an escape and stays as its three characters. In the 200-round loop a letter separates the
  // two surrogates of every string, so they can never pair up; sur counts the exceptions and has
  // to stay 0.
  const row rows[] = {
      {"new URL('https://user:pw@Example.COM:8080/a/../b?x=1#f').href",
       "https://user:pw@example.com:8080/b?x=1#f"},
      {"var u = new URL('../c?d=e', 'https://h.test/a/b/'); [u.href, u.origin, u.host, "
       "u.pathname, u.search, u.hash].join('|')",
       "https://h.test/a/c?d=e|https://h.test|h.test|/a/c|?d=e|"},
      {"new URL('other.html').href", "https://example.com/dir/other.html"},
      {"try { new URL('nope', 'also nope'); 'no' } catch (e) { e instanceof TypeError }", "true"},
      {"URL.canParse('https://a.test/') + ' ' + URL.canParse('x', 'y') + ' ' + "
       "URL.canParse('x', 'http://b.test/')",
       "true false true"},
      {"URL.parse('x', '::') + ' ' + URL.parse('/p', 'http://c.test').href", "null http://c.test/p"},
      {"new URL('http://a.test/') instanceof URL", "true"},
      {"var v = new URL('http://a.test/p?a=1&b=2'); v.searchParams.append('c', 'x y');"
       " v.search + ' ' + v.href",
       "?a=1&b=2&c=x+y http://a.test/p?a=1&b=2&c=x+y"},
      {"var w = new URL('http://a.test/p'); w.hash = 'h'; w.pathname = 'q'; w.search = 's=1';"
       " w.href",
       "http://a.test/q?s=1#h"},
      {"JSON.stringify({u: new URL('http://a.test')})", "{\"u\":\"http://a.test/\"}"},
      {"var s = new URLSearchParams('?a=1&b=%20x&a=3+4'); [s.get('a'), s.getAll('a').join(), "
       "s.get('b'), s.has('z'), s.size].join('|')",
       "1|1,3 4| x|false|3"},
      {"var t = new URLSearchParams({z: '1', y: \"!'()~\"}); t.sort(); t.toString()",
       "y=%21%27%28%29%7E&z=1"},
      {"var r = new URLSearchParams([['k', 'v'], ['k', 'w']]); r.set('k', 'n'); r.delete('q');"
       " [...r].join(';') + ' ' + (r instanceof URLSearchParams)",
       "k,n true"},
      // Lone surrogates are U+FFFD in names and values (never a URIError);
      // a pair stays one character; malformed UTF-8 escapes decode to U+FFFD.
      {"var ls = new URLSearchParams(); ls.append('\\ud800k', 'v\\udc00'); ls.set('p', '\\ud83d\\ude00');"
       " [ls.toString(), ls.get('\\ufffdk') === 'v\\ufffd', ls.has('\\ud800k'),"
       " new URLSearchParams({'\\udfff': 1}).toString(), new URLSearchParams('a=\\ud800').get('a')"
       " === '\\ufffd'].join('|')",
       "%EF%BF%BDk=v%EF%BF%BD&p=%F0%9F%98%80|true|true|%EF%BF%BD=1|true"},
      {"[...new URLSearchParams('a=%C3%A9%FF&b=%E2%82&c=%F0%9F%98%80&d=%ZZ')].map(p =>"
       " [...p[1]].map(c => c.codePointAt(0).toString(16)).join(' ')).join('|')",
       "e9 fffd|fffd|1f600|25 5a 5a"},
      {"var sur = 0; for (var i = 0; i < 200; i++) { var str = String.fromCharCode("
       " 0xd800 + (i * 37) % 0x800, 0x61 + i % 26, 0xdc00 + (i * 13) % 0x400);"
       " try { new URLSearchParams([[str, str]]).toString(); new URLSearchParams(str).toString(); }"
       " catch (e) { sur++; } } sur",
       "0"},
      {"[new URL('http://a.test/\\ud800?q=\\udfff#\\ud800').href,"
       " new URL('\\ud800', 'http://b.test/d/').pathname,"
       " new URL('http://a.test/\\ud83d\\ude00').pathname].join(' ')",
       "http://a.test/%EF%BF%BD?q=%EF%BF%BD#%EF%BF%BD /d/%EF%BF%BD /%F0%9F%98%80"},
      {"var su = new URL('http://a.test/'); su.pathname = '\\udc00'; su.hash = '\\ud800'; su.href",
       "http://a.test/%EF%BF%BD#%EF%BF%BD"},
  };
  expect_rows(p, rows, sizeof rows / sizeof rows[0]);
}

TEST(WindowNatives, StructuredClone) {
  kx_webapi_page p(k_doc);
  // Identity inside the graph has to survive: a cycle points back into the copy, and an object met
  // twice is copied once. The subarray starts at the second byte, so its clone holds 2,3, and the
  // later write of 9 must not reach it. 50000 siblings succeed while 5000 nested levels raise
  // DataCloneError, so depth is what is limited, not the number of objects. 'gisnull' is the flags
  // 'gi', then 's', then null.
  const row rows[] = {
      {"var o = {a: [1, {b: 2}], d: new Date(5), m: new Map([[1, {x: 1}]]), s: new Set(['q'])};"
       "var c = structuredClone(o); [c !== o, c.a[1].b, c.a[1] !== o.a[1], c.d instanceof Date,"
       " c.d.getTime(), c.m.get(1).x, c.m.get(1) !== o.m.get(1), c.s.has('q')].join()",
       "true,2,true,true,5,1,true,true"},
      {"var cyc = {name: 'n'}; cyc.self = cyc; cyc.list = [cyc];"
       "var cc = structuredClone(cyc); cc.self === cc && cc.list[0] === cc && cc !== cyc",
       "true"},
      {"var shared = {}; var sc = structuredClone([shared, shared]); sc[0] === sc[1]", "true"},
      {"var many = []; for (var j = 0; j < 50000; j++) many.push({j: j});"
       " structuredClone(many)[49999].j",
       "49999"},
      {"var bytes = new Uint8Array([1, 2, 3]).subarray(1); var bc = structuredClone(bytes);"
       " bytes[0] = 9; bc.join() + ' ' + bc.constructor.name",
       "2,3 Uint8Array"},
      {"structuredClone(/a+/gi).flags + structuredClone('s') + structuredClone(null)", "gisnull"},
      {"try { structuredClone({f: function () {}}); 'no' } catch (e) { e.name }",
       "DataCloneError"},
      {"try { structuredClone(Symbol('x')); 'no' } catch (e) { e.name }", "DataCloneError"},
      {"var deep = {}; for (var i = 0, d = deep; i < 5000; i++) d = d.n = {};"
       "try { structuredClone(deep); 'no' } catch (e) { e.name }",
       "DataCloneError"},
  };
  expect_rows(p, rows, sizeof rows / sizeof rows[0]);
}

// Records what the page reports about same-document navigation. The page is given a raw pointer to
// this object, so it must stay alive while scripts can still change the history.
struct soft_nav_log {
  std::vector<std::string> calls;
  // Static because the callback is a plain function pointer; ud must be the soft_nav_log
  // registered alongside it. The URL is copied into a string, so the entry does not depend on the
  // caller's buffer. The suffix is " r" for a replace and " p" for a push.
  static void record(const char *url, int replace, void *ud) {
    static_cast<soft_nav_log *>(ud)->calls.push_back(std::string(url) + (replace ? " r" : " p"));
  }
};

// A push adds an entry and a replace keeps the length. A push to another origin must throw before
// anything changes, so length stays 2 and state stays 's'. A push without a URL still adds an
// entry but keeps the current address.
TEST(WindowNatives, HistoryPushAndReplace) {
  kx_webapi_page p(k_doc);
  soft_nav_log log;
  kx_js_set_soft_nav_cb(p.js(), soft_nav_log::record, &log);
  // Relative URLs resolve against this address: 'c.html' becomes /a/c.html, and '/d?x#y' starts
  // again from the root of the same origin.
  p.js()->document_url = g_strdup("https://example.com/a/b.html");
  const row rows[] = {
      {"history.length + ' ' + history.state", "1 null"},
      {"history.pushState({n: 1}, '', 'c.html'); history.length + ' ' + history.state.n", "2 1"},
      {"history.replaceState('s', '', '/d?x#y'); history.length + ' ' + history.state", "2 s"},
      {"try { history.pushState(1, '', 'https://evil.test/'); 'no' } catch (e) {"
       " (e instanceof TypeError) + ' ' + history.length + ' ' + history.state }",
       "true 2 s"},
      {"history.pushState(null, ''); history.length", "3"},
  };
  expect_rows(p, rows, sizeof rows / sizeof rows[0]);
  EXPECT_STREQ(kx_js_current_url(p.js()), "https://example.com/d?x#y");
  // Four history calls are made but the rejected cross-origin one must not be reported, which
  // leaves three. This is an ASSERT because the lines below index the vector and would read past
  // its end if an entry were absent.
  ASSERT_EQ(log.calls.size(), 3u);
  EXPECT_EQ(log.calls[0], "https://example.com/a/c.html p");
  EXPECT_EQ(log.calls[1], "https://example.com/d?x#y r");
  EXPECT_EQ(log.calls[2], "https://example.com/d?x#y p");
}

TEST(WindowNatives, PerformanceTimelineAndObserver) {
  kx_webapi_page p(k_doc);
  // Entries are listed in the order they were added, not by start time: 'fixed' starts at 10 yet
  // precedes 'n', which starts at 2. An end before the start gives duration 0, not -6. The buffer
  // keeps the newest 256 entries: 'b' plus 300 marks is 301, so 45 are dropped, namely 'b' and m0
  // to m43, and m44 comes first.
  const row rows[] = {
      {"var m1 = performance.mark('a'); m1.entryType + ' ' + m1.duration", "mark 0"},
      {"performance.mark('b'); var ms = performance.measure('ab', 'a', 'b');"
       " ms.entryType + ' ' + (ms.duration >= 0) + ' ' + (ms.startTime === m1.startTime)",
       "measure true true"},
      {"performance.measure('fixed', 10, 4).duration + ' ' + performance.measure('n', {start: 2,"
       " end: 7}).duration",
       "0 5"},
      {"try { performance.measure('x', 'missing'); 'no' } catch (e) { e instanceof SyntaxError }",
       "true"},
      {"performance.getEntries().map(e => e.name).join()", "a,b,ab,fixed,n"},
      {"performance.getEntriesByType('mark').length + ' ' +"
       " performance.getEntriesByName('ab', 'measure').length + ' ' +"
       " performance.getEntriesByName('ab', 'mark').length",
       "2 1 0"},
      {"performance.clearMarks('a'); performance.clearMeasures();"
       " performance.getEntries().map(e => e.name).join()",
       "b"},
      {"for (var i = 0; i < 300; i++) performance.mark('m' + i);"
       " var all = performance.getEntries(); all.length + ' ' + all[0].name",
       "256 m44"},
      {"performance.timing.navigationStart === performance.timeOrigin &&"
       " Object.keys(performance.timing).length === 21",
       "true"},
      {"typeof performance.memory.usedJSHeapSize + ' ' + performance.navigation.type", "number 0"},
      {"PerformanceObserver.supportedEntryTypes.join()", "mark,measure,navigation,resource,paint"},
  };
  expect_rows(p, rows, sizeof rows / sizeof rows[0]);

  // Delivery runs as one job after the script: buffered entries first, then
  // new ones, each observer with its own list; a disconnected observer and
  // takeRecords take entries out of delivery.
  p.eval(
      "performance.clearMarks();"
      "performance.mark('old');"
      "var po = new PerformanceObserver(function (list, obs) {"
      "  L.push('po:' + list.getEntries().map(e => e.name).join('+') + ':' +"
      "         list.getEntriesByType('measure').length + ':' + (obs === po));"
      "});"
      "po.observe({type: 'mark', buffered: true});"
      "var all = new PerformanceObserver(function (list) {"
      "  L.push('all:' + list.getEntries().map(e => e.entryType).join('+'));"
      "  throw new Error('boom');"
      "});"
      "all.observe({entryTypes: ['mark', 'measure']});"
      "var gone = new PerformanceObserver(function () { L.push('gone'); });"
      "gone.observe({type: 'mark'});"
      "var taken = new PerformanceObserver(function () { L.push('taken'); });"
      "taken.observe({type: 'mark'});"
      "performance.mark('new'); performance.measure('span');"
      "gone.disconnect();"
      "L.push('sync:' + taken.takeRecords().length);");
  // clearMarks() first removes the marks left by the rows, so the buffered delivery holds only
  // 'old'. The observer named all did not ask for buffered entries and sees just 'new' and 'span'.
  // takeRecords returns one entry, because 'span' is no mark, and empties the list, so neither
  // 'taken' nor 'gone' is ever logged.
  EXPECT_EQ(p.trace(), "sync:1,po:old+new:0:true,all:mark+measure");
  // An exception from an observer's callback is written to the log instead of reaching the script
  // that made the entries.
  EXPECT_TRUE(p.logged("JS error in PerformanceObserver: Error: boom"));
}

TEST(WindowNatives, InertObserversAndPlaceholders) {
  kx_webapi_page p(k_doc);
  // The scroll rows share state: scrollBy({top: 5}) moves 20 to 25 and leaves x at 10, then
  // scroll({left: 3}) changes x alone and y remains 25. An axis missing from the options object is
  // kept, not reset to 0.
  const row rows[] = {
      {"var mo = new MutationObserver(function () {}); mo.observe(el('box'), {childList: true});"
       " mo.takeRecords().length + ' ' + (mo instanceof MutationObserver)",
       "0 true"},
      {"typeof new ResizeObserver(() => {}).unobserve + typeof IntersectionObserver",
       "functionfunction"},
      // DOMMatrix is the graphics library's: a context made without it has none.
      {"typeof DOMMatrix + ' ' + typeof DOMMatrixReadOnly", "undefined undefined"},
      {"var ac = new AudioContext(); ac.sampleRate + ' ' + ac.state + ' ' +"
       " (webkitAudioContext === AudioContext)",
       "44100 running true"},
      {"getSelection().rangeCount + ' ' + getSelection().type + ' ' + getSelection().isCollapsed",
       "0 None true"},
      {"var n = new Notification('t', {body: 'b'}); n.title + n.body + Notification.permission",
       "tbdenied"},
      {"var bc = new BroadcastChannel('c'); bc.postMessage(1); bc.name", "c"},
      {"scrollTo(10, 20); scrollBy({top: 5}); scrollX + ',' + scrollY + ',' + pageYOffset",
       "10,25,25"},
      {"scroll({left: 3}); scrollX + ',' + pageYOffset", "3,25"},
      {"customElements.define('x-a', class extends HTMLElement {});"
       " typeof customElements.get('x-a') + ' ' + customElements.getName(customElements.get('x-a'))",
       "function x-a"},
      {"try { customElements.define('nodash', class {}); 'no' } catch (e) { e.name }",
       "TypeError"},
      {"try { customElements.define('x-a', class {}); 'no' } catch (e) { e.name }",
       "no"},
  };
  expect_rows(p, rows, sizeof rows / sizeof rows[0]);
  // whenDefined is called before the element exists, so its promise has to wait for define and
  // then resolve with the class, whose name is XB. The model is passed through JSON.stringify to
  // make an empty string visible in the trace.
  p.eval(
      "customElements.whenDefined('x-b').then(c => L.push('defined:' + c.name));"
      "customElements.define('x-b', class XB {});"
      "caches.open('c').then(c => c.match('/')).then(v => L.push('match:' + v));"
      "navigator.requestMediaKeySystemAccess('k', []).catch(e => L.push(e.name + ':' + e.code));"
      "navigator.mediaCapabilities.decodingInfo({type: 'file', video: {contentType: "
      "'video/webm; codecs=vp9'}}).then(r => L.push('webm:' + r.supported));"
      "navigator.mediaCapabilities.decodingInfo({type: 'file', video: {contentType: "
      "'video/mp4'}}).then(r => L.push('mp4:' + r.supported));"
      "navigator.userAgentData.getHighEntropyValues(['architecture', 'bitness', 'model'])"
      "  .then(v => L.push(v.architecture + '/' + v.bitness + '/' + JSON.stringify(v.model)));");
  // 'match' comes last although caches.open is called second: its chain returns a promise from the
  // first then, which takes additional jobs to settle, while the others report on their first
  // reaction.
  EXPECT_EQ(p.trace(),
            "defined:XB,NotSupportedError:9,webm:true,mp4:false,x86/64/\"\",match:undefined");
}

// Both callbacks write to one list so that the order across navigation and clipboard calls can be
// checked. clipboard_ok is the answer the clipboard callback gives, and a test can change it
// between calls.
struct callbacks_log {
  std::vector<std::string> calls;
  int clipboard_ok = 1;
  static void navigate(const char *url, int reload, void *ud) {
    static_cast<callbacks_log *>(ud)->calls.push_back(std::string("nav ") + url + " " +
                                                      std::to_string(reload));
  }
  // The return value decides the promise: nonzero fulfils writeText and 0 rejects it. The text is
  // logged before answering, so a refused write leaves an entry too.
  static int clipboard(const char *text, void *ud) {
    callbacks_log *log = static_cast<callbacks_log *>(ud);
    log->calls.push_back(std::string("clip ") + text);
    return log->clipboard_ok;
  }
};

// Starts with no callbacks installed, where open returns null and a clipboard write rejects
// instead of failing silently. The same calls are then repeated with callbacks in place.
TEST(WindowNatives, OpenAndClipboardUseTheShellCallbacks) {
  kx_webapi_page p(k_doc);
  EXPECT_EQ(p.eval("open('x.html')"), "null");  // no navigate callback
  p.eval("navigator.clipboard.writeText('t').catch(e => L.push(String(e)));");
  EXPECT_EQ(p.trace(), "NotAllowedError: clipboard write not available");

  callbacks_log log;
  p.js()->navigate_cb = callbacks_log::navigate;
  p.js()->navigate_ud = &log;
  kx_js_set_clipboard_write_cb(p.js(), callbacks_log::clipboard, &log);
  EXPECT_EQ(p.eval("open('x.html', '_blank') === window"), "true");
  // With a callback installed, open still returns null for a missing URL and for a javascript:
  // URL, even with a leading space and mixed case. Neither may reach the callback, which the count
  // of three calls below confirms.
  EXPECT_EQ(p.eval("open()"), "null");
  EXPECT_EQ(p.eval("open(' JavaScript:alert(1)')"), "null");
  p.eval("navigator.clipboard.writeText('copied').then(() => L.push('ok'));");
  // The first write has already received its answer by now, so only the second one is denied. Its
  // message, 'clipboard write denied', differs from the one given when no callback is installed.
  log.clipboard_ok = 0;
  p.eval("navigator.clipboard.writeText('no').catch(e => L.push(e.message));");
  EXPECT_EQ(p.trace(), "ok,clipboard write denied");
  ASSERT_EQ(log.calls.size(), 3u);
  // The callback receives the URL exactly as the script wrote it, still relative, with the reload
  // flag at 0.
  EXPECT_EQ(log.calls[0], "nav x.html 0");
  EXPECT_EQ(log.calls[1], "clip copied");
  EXPECT_EQ(log.calls[2], "clip no");
}

TEST(WindowNatives, MatchMediaAndComputedStyle) {
  kx_webapi_page p(k_doc);
  style_env_scope style_page;
  // The test owns this table of computed styles and lends it to the page, so getComputedStyle has
  // values to read from the next call on.
  GHashTable *styles = kx_css_compute(&style_page.env, p.doc, NULL, 0);
  kx_js_set_style_table(p.js(), styles);
  // The media rows only hold for a screen page at least 500px and less than 1200px wide. A media
  // query list ignores events of other types, so n ends at 1 after two dispatches. Unknown
  // properties, and a null element, read as an empty string rather than undefined, while inherited
  // object methods such as hasOwnProperty remain reachable.
  const row rows[] = {
      {"matchMedia('(min-width: 500px)').matches", "true"},
      {"matchMedia('(min-width: 1200px)').matches + ' ' + matchMedia('print').matches",
       "false false"},
      {"var mq = matchMedia('screen'), n = 0; mq.addListener(function () { n++; });"
       " mq.dispatchEvent({type: 'change'}); mq.dispatchEvent({type: 'other'});"
       " mq.media + ' ' + n + ' ' + typeof mq._listeners",
       "screen 1 undefined"},
      {"getComputedStyle(el('box')).display", "block"},
      {"getComputedStyle(el('word')).display", "inline"},
      {"getComputedStyle(el('para')).getPropertyValue('display')", "flex"},
      {"getComputedStyle(el('box')).color", "rgb(0, 128, 0)"},
      {"getComputedStyle(el('word'))['color']", "rgb(0, 128, 0)"},
      {"getComputedStyle(el('box')).marginTop + '|' + getComputedStyle(el('box')).nosuchThing",
       "0px|"},
      // The element is engine state: `_node` is just another property name.
      {"var cs = getComputedStyle(el('box')); JSON.stringify(cs._node) + ' ' +"
       " typeof cs.hasOwnProperty",
       "\"\" function"},
      {"getComputedStyle(null).display", ""},
  };
  expect_rows(p, rows, sizeof rows / sizeof rows[0]);
  // Detach before destroying: the page outlives the table in this scope and would otherwise keep a
  // pointer to freed memory.
  kx_js_set_style_table(p.js(), NULL);
  g_hash_table_destroy(styles);
}

// Entering makes an element the document root and leaving brings back the previous one, so calls
// nest: after box, then word, then one exit, the root is box again.
TEST(WindowNatives, DocumentRootStack) {
  kx_webapi_page p(k_doc);
  kx_node *root = p.js()->document_root;
  p.eval("__kxDocEnter(el('box'));");
  EXPECT_EQ(p.js()->document_root, p.node("box"));
  p.eval("__kxDocEnter(el('word')); __kxDocExit();");
  EXPECT_EQ(p.js()->document_root, p.node("box"));
  // The first exit leaves box and restores the original root. The second finds nothing to undo and
  // must leave the root alone, and entering something that is not a node must not change it
  // either.
  p.eval("__kxDocExit(); __kxDocExit(); __kxDocEnter(42);");
  EXPECT_EQ(p.js()->document_root, root);
}

// A message is copied when it is posted, so setting msg.n to 99 afterwards does not alter the
// delivered 1. What is posted on one port arrives at the other, and there the onmessage handler
// runs before the listener added after it.
TEST(WindowNatives, MessageChannelDeliversAsJobsInOrder) {
  kx_webapi_page p(k_doc);
  p.eval(
      "var ch = new MessageChannel();"
      "ch.port2.onmessage = function (e) { L.push('on:' + e.data.n); };"
      "ch.port2.addEventListener('message', function (e) { L.push('listener:' + e.data.n); });"
      "ch.port1.onmessage = function (e) { L.push('back:' + e.data); };"
      "var msg = {n: 1}; ch.port1.postMessage(msg); msg.n = 99;"
      "ch.port1.postMessage({n: 2});"
      "ch.port2.postMessage('reply');"
      "Promise.resolve().then(() => L.push('microtask'));"
      "L.push('sync');");
  // Nothing is delivered during the script, hence 'sync' first. Messages and promise reactions
  // share one order of jobs: the promise callback was queued after the three posts and so runs
  // last.
  EXPECT_EQ(p.trace(), "sync,on:1,listener:1,on:2,listener:2,back:reply,microtask");
  // Posting towards a closed port neither throws nor delivers: 'after' is reached and no entry for
  // 3 appears.
  p.eval("ch.port2.close(); ch.port1.postMessage({n: 3}); L.push('after');");
  EXPECT_EQ(p.trace(), "after");
}
