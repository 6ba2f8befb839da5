// Window members of the Web APIs held against their edge cases: base64
// and crypto limits, structured clone of every kind it copies (blobs and
// files on every path that clones, on a page with the polyfill bundle),
// message ports and window messages, history's origin rule, matchMedia at
// two viewport widths, navigator answers, the Web Audio placeholders, and
// FormData files and Blob line endings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/net_home.h"
#include "tests/support/style_env.h"
#include "tests/webapi/webapi_page.h"

// IndexedDB files of the installed pages go to a private data folder.
static kx_test_net_home g_home("kx-webapi-members");

namespace {

const char *const k_doc = "<!DOCTYPE html><html><body><div id=box></div></body></html>";

struct row {
  const char *expr, *expected;
};

void expect_rows(kx_webapi_page &p, const row *rows, size_t count) {
  for (size_t i = 0; i < count; i++) EXPECT_EQ(p.eval(rows[i].expr), rows[i].expected) << rows[i].expr;
}

TEST(WindowMembers, Base64EdgeCases) {
  kx_webapi_page p(k_doc);
  const row rows[] = {
      {"btoa('') + '|' + btoa()", "|dW5kZWZpbmVk"},
      {"btoa('\\u00ff')", "/w=="},
      // A code point above U+00FF has no byte: the text is refused, never
      // encoded as another.
      {"try { btoa('\\u0100'); 'no' } catch (e) { e.name + ' ' + (e instanceof DOMException) }",
       "InvalidCharacterError true"},
      {"try { btoa('a\\ud800'); 'no' } catch (e) { e.name }", "InvalidCharacterError"},
      {"btoa('a\\u0000\\u00ff')", "YQD/"},
      {"atob(' Y W J j ')", "abc"},
      {"atob('YQ')", "a"},
      {"atob('YQ==')", "a"},
      {"atob('/w==').length + ' ' + atob('/w==').charCodeAt(0)", "1 255"},
      {"try { atob('YWJj='); 'no' } catch (e) { e.name }", "InvalidCharacterError"},
      {"try { atob('YQ='); 'no' } catch (e) { e.name }", "InvalidCharacterError"},
      {"try { atob('Y\\u00e9=='); 'no' } catch (e) { e.name }", "InvalidCharacterError"},
  };
  expect_rows(p, rows, sizeof rows / sizeof rows[0]);
}

TEST(WindowMembers, RandomValuesAndDigestArguments) {
  kx_webapi_page p(k_doc);
  const row rows[] = {
      // 65536 bytes exactly are filled; four more are refused with the
      // byte count in the message.
      {"var big = new Uint32Array(16384); crypto.getRandomValues(big) === big &&"
       " big.some(x => x !== 0)",
       "true"},
      {"try { crypto.getRandomValues(new Uint32Array(16385)); 'no' } catch (e) {"
       " e.name + ' ' + e.message }",
       "QuotaExceededError getRandomValues: requested array length (65540) exceeds 65536"},
      {"var none = new Uint8Array(0); crypto.getRandomValues(none) === none", "true"},
      {"try { crypto.getRandomValues(new ArrayBuffer(4)); 'no' } catch (e) { e.name }",
       "TypeMismatchError"},
      {"var ids = []; for (var i = 0; i < 50; i++) ids.push(crypto.randomUUID());"
       " ids.every(u => /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/"
       ".test(u))",
       "true"},
  };
  expect_rows(p, rows, sizeof rows / sizeof rows[0]);
  p.eval(
      "function hex(b) { return Array.from(new Uint8Array(b), x => x.toString(16).padStart(2,"
      " '0')).join(''); }"
      "var abc = new TextEncoder().encode('abc');"
      "crypto.subtle.digest('sha256', abc).then(d => L.push(d.byteLength + ':' + hex(d)));"
      "crypto.subtle.digest({name: 'SHA-256'}, abc.buffer).then(d => L.push(hex(d).slice(0, 8)));"
      "crypto.subtle.digest('SHA1', abc).then(d => L.push(d.byteLength));"
      "crypto.subtle.digest('SHA-224', abc).catch(e => L.push(e.name));"
      "crypto.subtle.digest('SHA-256').catch(e => L.push(e.message));");
  EXPECT_EQ(p.trace(),
            "32:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad,ba7816bf,20,"
            "NotSupportedError,digest: 2 arguments required");
}

TEST(WindowMembers, StructuredCloneKinds) {
  kx_webapi_page p(k_doc);
  const row rows[] = {
      // A cycle through a Map, a Set, a Date, a RegExp and typed arrays.
      {"var src = {d: new Date(42), r: /x+/y, t: new Int16Array([1, -2, 3]),"
       " m: new Map(), s: new Set()};"
       "src.m.set(src, src.s); src.s.add(src); src.self = src;"
       "var c = structuredClone(src);"
       "[c.self === c, c.m.get(c) === c.s, c.s.has(c), c.d.getTime(), c.d !== src.d,"
       " c.r.source + c.r.flags, c.t.join(), c.t instanceof Int16Array, c.t !== src.t].join()",
       "true,true,true,42,true,x+y,1,-2,3,true,true"},
      // Views of one buffer, and a DataView with its buffer, cloned
      // together share one copied buffer, as in browsers; offsets and
      // lengths stay.
      {"var buf = new ArrayBuffer(8), a = new Uint8Array(buf, 2, 3), b = new Uint8Array(buf);"
       "var ab = structuredClone([a, b]); ab[1][2] = 7;"
       "[ab[0].buffer === ab[1].buffer, ab[0].buffer !== buf, ab[0].byteOffset, ab[0].length,"
       " ab[0].buffer.byteLength, ab[0][0], new Uint8Array(buf)[2]].join()",
       "true,true,2,3,8,7,0"},
      {"var dv = new DataView(buf, 1, 4), dc = structuredClone({v: dv, b: buf});"
       "[dc.v instanceof DataView, dc.v.buffer === dc.b, dc.v.byteOffset, dc.v.byteLength].join()",
       "true,true,1,4"},
      // Errors keep their kind, message and stack; a name of the page's own
      // rides on an Error.
      {"var te = new TypeError('bad'), tc = structuredClone(te);"
       "[tc instanceof TypeError, tc.message, tc.stack === te.stack].join()",
       "true,bad,true"},
      {"var own = new Error('m'); own.name = 'MyError'; var oc = structuredClone(own);"
       "[oc.constructor === Error, oc.name, oc.message].join()",
       "true,MyError,m"},
      {"class P { constructor() { this.a = 1; } f() {} }"
       "var pc = structuredClone(new P()); [Object.getPrototypeOf(pc) === Object.prototype,"
       " pc.a, typeof pc.f].join()",
       "true,1,undefined"},
      // Number, String, Boolean and BigInt wrappers: new wrappers of the same
      // primitive, read without calling the page's valueOf.
      {"var w = structuredClone([new Number(-0.5), new String('ab'), new Boolean(false), Object(7n)]);"
       "[w[0] instanceof Number, w[0].valueOf(), w[1] instanceof String, w[1] + '', w[1].length,"
       " w[2] instanceof Boolean, w[2].valueOf(), typeof w[3], w[3].valueOf() === 7n].join()",
       "true,-0.5,true,ab,2,true,false,object,true"},
      {"var n = new Number(3); n.valueOf = () => 9; n.extra = 1; var nc = structuredClone({a: n, b: n});"
       "[nc.a === nc.b, Number.prototype.valueOf.call(nc.a), nc.a.extra].join()",
       "true,3,"},
      {"try { structuredClone(new Map([[1, () => 0]])); 'no' } catch (e) { e.name }",
       "DataCloneError"},
  };
  expect_rows(p, rows, sizeof rows / sizeof rows[0]);
}

// A blob and a file keep their bytes, type, name and date on every road a
// value is copied by: structuredClone, a message port, a window message
// and an IndexedDB record (read back by key, in a list and inside a Map).
TEST(WindowMembers, BlobsKeepTheirBytesOnEveryClonePath) {
  kx_webapi_installed_page p(k_doc, "http://blobs.test/page.html");
  p.eval(
      "var blob = new Blob(['hello'], {type: 'text/plain'});"
      "var file = new File(['w\\u00f6rld', new Uint8Array([0, 255])], 'f.txt',"
      "  {type: 'a/b', lastModified: 7});"
      "function show(x) { return x.arrayBuffer().then(b => [x instanceof Blob, x instanceof File,"
      "  x.size, x.type, x.name, x.lastModified, new Uint8Array(b).join(' ')].join()); }"
      "var got = {};"
      "function record(path, v) {"
      "  Promise.all([show(v.b), show(v.f), v.f === v.g, v.b !== blob])"
      "    .then(r => { got[path] = r.join(' | '); }, e => { got[path] = 'failed ' + e; }); }"
      "record('clone', structuredClone({b: blob, f: file, g: file}));"
      "var ch = new MessageChannel(); ch.port2.onmessage = e => record('port', e.data);"
      "ch.port1.postMessage({b: blob, f: file, g: file});"
      "addEventListener('message', e => record('window', e.data));"
      "postMessage({b: blob, f: file, g: file}, '*');"
      "var open = indexedDB.open('blobs', 1);"
      "open.onupgradeneeded = e => e.target.result.createObjectStore('s');"
      "open.onsuccess = e => { var db = e.target.result, tx = db.transaction('s', 'readwrite');"
      "  tx.objectStore('s').put({b: blob, f: file, g: file, m: new Map([[1, file]])}, 1);"
      "  tx.oncomplete = () => { var s = db.transaction('s').objectStore('s');"
      "    s.get(1).onsuccess = ev => { var v = ev.target.result;"
      "      record('idb', v); record('idb map', {b: v.b, f: v.m.get(1), g: v.f}); };"
      "    s.getAll().onsuccess = ev => record('idb list', ev.target.result[0]); }; };");
  ASSERT_EQ(p.wait_for("Object.keys(got).length === 6"), "true") << p.eval("JSON.stringify(got)");
  const char *expected =
      "true,false,5,text/plain,,,104 101 108 108 111 | "
      "true,true,8,a/b,f.txt,7,119 195 182 114 108 100 0 255 | true | true";
  for (const char *path : {"clone", "port", "window", "idb", "idb map", "idb list"})
    EXPECT_EQ(p.eval((std::string("got['") + path + "']").c_str()), expected) << path;
}

TEST(WindowMembers, FormDataFilesAndBlobLineEndings) {
  kx_webapi_installed_page p(k_doc, "http://forms.test/page.html");
  const row rows[] = {
      // A blob is held as a file: named "blob", or by the name given; a file
      // given no name is held as it is.
      {"var fd = new FormData(), kept = new File(['z'], 'keep.txt', {lastModified: 5});"
       "fd.append('a', new Blob(['x'], {type: 't/p'})); fd.append('b', new File(['y'], 'old.txt'),"
       " 'new.txt'); fd.append('c', kept); fd.set('d', new Blob(['q']), 'set.bin');"
       "[fd.get('a') instanceof File, fd.get('a').name, fd.get('a').type, fd.get('a').size,"
       " fd.get('b').name, fd.get('c') === kept, fd.getAll('d')[0].name,"
       " [...fd.values()].map(v => v.name).join('/')].join()",
       "true,blob,t/p,1,new.txt,true,set.bin,blob/new.txt/keep.txt/set.bin"},
      {"fd.append('s', 'text'); fd.get('s')", "text"},
      {"try { new Blob(['a'], {endings: 'unix'}); 'no' } catch (e) { e instanceof TypeError }",
       "true"},
  };
  expect_rows(p, rows, sizeof rows / sizeof rows[0]);
  // "native" line endings are LF here; "transparent" (the default) keeps
  // the text's own; bytes parts are never touched.
  p.eval(
      "Promise.all([new Blob(['a\\r\\nb\\rc\\n', new Uint8Array([13, 10])], {endings: 'native'}),"
      "  new Blob(['a\\r\\nb'], {endings: 'transparent'}), new Blob(['a\\r\\nb'])]"
      "  .map(b => b.arrayBuffer())).then(list => L.push(list.map(b => new Uint8Array(b)"
      "  .join(' ')).join(' | ')));"
      "var reader = new FileReader();"
      "reader.onload = () => L.push(reader.result.length + ':' + Array.from(reader.result,"
      "  c => c.charCodeAt(0)).join(' '));"
      "reader.readAsBinaryString(new Blob([new Uint8Array([0xc3, 0xa9, 0, 0xff])]));");
  ASSERT_EQ(p.wait_for("L.length === 2"), "true");
  EXPECT_EQ(p.trace(), "97 10 98 10 99 10 13 10 | 97 13 10 98 | 97 13 10 98,4:195 169 0 255");
}

TEST(WindowMembers, PortsAndWindowMessages) {
  kx_webapi_page p(k_doc);
  // onmessage first, then the listeners; a throwing onmessage is logged and
  // the listeners still run; a listener's exception is dropped.
  p.eval(
      "var ch = new MessageChannel();"
      "ch.port2.onmessage = e => { L.push('on' + e.data); if (e.data === 2) throw new Error('x'); };"
      "ch.port2.addEventListener('message', e => { L.push('l' + e.data); throw 1; });"
      "ch.port2.addEventListener('message', e => L.push('m' + e.data + e.isTrusted +"
      "  (e.source === null) + e.lastEventId.length));"
      "for (var i = 1; i <= 3; i++) ch.port1.postMessage(i);"
      "L.push('sync');");
  EXPECT_EQ(p.trace(), "sync,on1,l1,m1truetrue0,on2,l2,m2truetrue0,on3,l3,m3truetrue0");
  EXPECT_TRUE(p.logged("JS error in MessagePort onmessage: Error: x"));

  // A delivery calls the listeners the port had when it began: one added
  // meanwhile waits for the next message, one removed meanwhile is not
  // called.
  p.eval(
      "var ch2 = new MessageChannel(), q = ch2.port2;"
      "function late(e) { L.push('late' + e.data); }"
      "function gone(e) { L.push('gone' + e.data); }"
      "function second(e) { L.push('second' + e.data); }"
      "q.onmessage = e => { L.push('on' + e.data);"
      "  if (e.data === 1) { q.addEventListener('message', late); q.removeEventListener('message', gone); } };"
      "q.addEventListener('message', gone);"
      "q.addEventListener('message', e => { L.push('first' + e.data);"
      "  if (e.data === 2) q.removeEventListener('message', second); });"
      "q.addEventListener('message', second);"
      "ch2.port1.postMessage(1); ch2.port1.postMessage(2);");
  EXPECT_EQ(p.trace(), "on1,first1,second1,on2,first2,late2");

  // A window message goes out only to the target origin asked for; a
  // mismatch is dropped without an error.
  kx_js *js = p.js();
  g_free(js->document_url);
  js->document_url = g_strdup("https://page.test/a.html");
  p.eval(
      "addEventListener('message', e => L.push('got:' + e.data + ':' + e.origin));"
      "postMessage('star', '*'); postMessage('same', 'https://page.test');"
      "postMessage('slash', '/'); postMessage('other', 'https://other.test');"
      "postMessage('port', 'https://page.test:8443');");
  int64_t end = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (p.eval("L.length") != "3" && g_get_monotonic_time() < end)
    g_main_context_iteration(NULL, TRUE);
  EXPECT_EQ(p.trace(),
            "got:star:https://page.test,got:same:https://page.test,got:slash:https://page.test");
  EXPECT_EQ(p.eval("try { postMessage('x', 'not a url'); 'no' } catch (e) { e.name }"),
            "SyntaxError");
}

struct nav_calls {
  std::vector<std::string> urls;
  static void record(const char *url, int replace, void *ud) {
    static_cast<nav_calls *>(ud)->urls.push_back(std::string(replace ? "r " : "p ") + url);
  }
};

TEST(WindowMembers, HistoryKeepsToTheDocumentsOrigin) {
  kx_webapi_page p(k_doc);
  nav_calls calls;
  kx_js_set_soft_nav_cb(p.js(), nav_calls::record, &calls);
  g_free(p.js()->document_url);
  p.js()->document_url = g_strdup("https://h.test/dir/p.html");
  const row rows[] = {
      {"history.pushState(); [history.state, history.length].join()", ",2"},
      {"history.pushState({a: 1}, 't'); history.state.a + ' ' + history.length", "1 3"},
      {"history.replaceState('e', '', ''); history.state + ' ' + history.length", "e 3"},
      {"history.pushState('q', '', '?x=1'); history.length", "4"},
      {"try { history.pushState('no', '', 'https://other.test/'); 'ok' } catch (e) {"
       " e.constructor.name + ': ' + e.message + ' ' + history.state }",
       "TypeError: history.pushState: URL must be same-origin as the document q"},
      {"try { history.replaceState('no', '', 'http://h.test/dir/p.html'); 'ok' } catch (e) {"
       " e.message }",
       "history.replaceState: URL must be same-origin as the document"},
      {"history.back(); history.forward(); history.go(-1); history.length + history.state", "4q"},
  };
  expect_rows(p, rows, sizeof rows / sizeof rows[0]);
  std::vector<std::string> want = {"p https://h.test/dir/p.html", "p https://h.test/dir/p.html",
                                   "r https://h.test/dir/p.html", "p https://h.test/dir/p.html?x=1"};
  EXPECT_EQ(calls.urls, want);
  EXPECT_STREQ(kx_js_current_url(p.js()), "https://h.test/dir/p.html?x=1");

  // A document without an http(s) origin may move only to its
  // same-document URLs: a file page to its own path with any query or
  // fragment, another page to another fragment.
  calls.urls.clear();
  g_free(p.js()->document_url);
  p.js()->document_url = g_strdup("file:///tmp/p.html");
  const row file_rows[] = {
      {"history.replaceState(null, '', 'file:///tmp/p.html'); history.state", "null"},
      {"history.pushState(1, '', '#h'); history.replaceState(2, '', '?v=2#top'); history.state", "2"},
      {"try { history.pushState(3, '', 'other.html'); 'ok' } catch (e) { e.name + ' ' + history.state }",
       "TypeError 2"},
      {"try { history.pushState(3, '', 'https://h.test/'); 'ok' } catch (e) { e.name }", "TypeError"},
      {"try { history.pushState(3, '', 'file://elsewhere/tmp/p.html'); 'ok' } catch (e) { e.name }",
       "TypeError"},
  };
  expect_rows(p, file_rows, sizeof file_rows / sizeof file_rows[0]);
  want = {"r file:///tmp/p.html", "p file:///tmp/p.html#h", "r file:///tmp/p.html?v=2#top"};
  EXPECT_EQ(calls.urls, want);
  EXPECT_STREQ(kx_js_current_url(p.js()), "file:///tmp/p.html?v=2#top");

  g_free(p.js()->document_url);
  p.js()->document_url = g_strdup("about:blank");
  EXPECT_EQ(p.eval("history.replaceState(4, '', '#x'); try { history.pushState(5, '', 'about:srcdoc');"
                   " 'ok' } catch (e) { e.name + ' ' + history.state }"),
            "TypeError 4");
  EXPECT_STREQ(kx_js_current_url(p.js()), "about:blank#x");
}

TEST(WindowMembers, MatchMediaAtTwoViewportWidths) {
  kx_webapi_page p(k_doc);
  style_env_scope env(400, 300);
  kx_js_set_style_env(p.js(), &env.env);  // the page's record, as the tab gives it
  const char *query = "matchMedia('(min-width: 600px)').matches + ' ' +"
                      " matchMedia('(max-width: 500px) and (orientation: landscape)').matches";
  EXPECT_EQ(p.eval(query), "false true");
  env.viewport(1024, 768);
  EXPECT_EQ(p.eval(query), "true false");
  // A list made before the resize keeps its first answer and never fires.
  env.viewport(400, 300);
  EXPECT_EQ(p.eval("var mq = matchMedia('(min-width: 600px)'), n = 0;"
                   " mq.addListener(() => n++); mq.matches + ' ' + mq.media"),
            "false (min-width: 600px)");
  env.viewport(1024, 768);
  EXPECT_EQ(p.eval("mq.matches + ' ' + n + ' ' + matchMedia().matches + '|' + matchMedia().media +"
                   " '|'"),
            "false 0 true||");
}

TEST(WindowMembers, NavigatorAnswers) {
  kx_webapi_page p(k_doc);
  p.eval(
      "navigator.userAgentData.getHighEntropyValues(['platform', 'foo']).then(v =>"
      "  L.push([v.platform, JSON.stringify(v.foo), v.architecture, v.bitness, v.wow64,"
      "          v.model === ''].join()));"
      "var cfg = {type: 'media-source', video: {contentType: 'video/webm; codecs=vp9'}};"
      "navigator.mediaCapabilities.decodingInfo(cfg).then(r =>"
      "  L.push('webm:' + r.supported + r.smooth + r.powerEfficient + (r.supportedConfiguration === cfg)));"
      "navigator.mediaCapabilities.decodingInfo({type: 'media-source', video: {contentType:"
      "  'video/mp4'}}).then(r => L.push('mp4:' + r.supported));"
      "navigator.mediaCapabilities.encodingInfo({type: 'record', video: {contentType:"
      "  'video/webm'}}).then(r => L.push('record:' + r.supported));"
      "navigator.mediaCapabilities.decodingInfo({audio: {contentType: 'audio/wav'}}).then(r =>"
      "  L.push('wav:' + r.supported));"
      "navigator.mediaCapabilities.decodingInfo().then(r =>"
      "  L.push('none:' + r.supported + r.supportedConfiguration));"
      "caches.open('c').then(c => c.put('/', 1)).then(() => caches.has('c'))"
      "  .then(v => L.push('has:' + v));"
      "var n = new Notification('t'); n.onclose = () => L.push('onclose');"
      "n.addEventListener('close', () => L.push('closed:' + ('_closed' in n))); n.close();");
  EXPECT_EQ(p.trace(),
            "onclose,closed:false,Linux,\"\",x86,64,false,true,webm:truetruetruetrue,mp4:false,"
            "record:false,wav:true,none:falsenull,has:false");
}

TEST(WindowMembers, WebAudioPlaceholders) {
  kx_webapi_page p(k_doc);
  const row rows[] = {
      {"var ac = new AudioContext(); [ac.createOscillator().type, ac.createGain().type,"
       " ac.destination.type, ac.sampleRate, ac.baseLatency].join()",
       "sine,sine,destination,44100,0.02"},
      {"AudioContext() instanceof AudioContext", "false"},
      {"OfflineAudioContext === AudioContext && webkitOfflineAudioContext === AudioContext",
       "true"},
      {"var b0 = ac.createBuffer(0, 0, 0); [b0.numberOfChannels, b0.length, b0.sampleRate].join()",
       "1,1,44100"},
      {"ac.createBuffer(2, 44100, 22050).duration", "2"},
      {"var g = ac.createGain(); g.gain.setValueAtTime(5, 0) === g.gain && g.gain.value === 1",
       "true"},
      {"g.connect(ac.destination) === ac.destination && g.connect() === g", "true"},
      {"var data = ac.createBuffer(1, 4, 8000); var d1 = data.getChannelData(0),"
       " d2 = data.getChannelData(0); [d1 !== d2, d1.length, d1.every(x => x === 0),"
       " d1 instanceof Float32Array].join()",
       "true,4,true,true"},
      {"try { ac.createAnalyser().getByteFrequencyData(new Uint8Array(4)); 'no' } catch (e) {"
       " [e.name, e.code, e.message].join() }",
       "NotSupportedError,9,Kestrava does not implement Web Audio analysis"},
      {"[ac.gain, ac.createGain().gain.minValue, ac.createGain().gain.maxValue].join()",
       ",-3.4e+38,3.4e+38"},
  };
  expect_rows(p, rows, sizeof rows / sizeof rows[0]);
  p.eval(
      "ac.decodeAudioData(new ArrayBuffer(4), b => L.push('success:' + b.length))"
      "  .then(b => L.push('then:' + b.duration.toFixed(8)));"
      "L.push('sync');"
      "ac.close().then(() => L.push('closed:' + ac.state));"
      "ac.audioWorklet.addModule('m.js').catch(e => L.push(e.message));");
  EXPECT_EQ(p.trace(), "success:1,sync,then:0.00002268,closed:running,not supported");
}

}  // namespace
