// Frame documents and their scripts: the name scan that exposes a frame's
// top-level declarations on its window, and end to end (the built kestrava
// binary against two loopback servers, so two origins) srcdoc and
// same-origin frames running their scripts in scopes of their own, frames
// of another origin running nothing and showing nothing, the frame
// accessors of the page's window, and postMessage with target origins.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "script/script_internal.h"
#include "tests/support/headless_run.h"
#include "tests/support/http_server.h"
#include "tests/support/net_home.h"

static kx_test_net_home g_home("kx-script-frames");

namespace {

std::string scan(const char *source) {
  GPtrArray *names = g_ptr_array_new_with_free_func(g_free);
  GHashTable *set = g_hash_table_new(g_str_hash, g_str_equal);
  kx_js_iframe_collect_exposed_names(names, set, source, strlen(source));
  std::string out;
  for (guint i = 0; i < names->len; i++) {
    if (i) out += ",";
    out += (const char *)names->pdata[i];
  }
  g_hash_table_destroy(set);
  g_ptr_array_free(names, TRUE);
  return out;
}

TEST(FrameNames, DeclarationsAreCollected) {
  struct {
    const char *source, *expected;
  } cases[] = {
      {"var a = 1, b = f(1, 2), c; function d() {} function* e() {}", "a,b,c,d,e"},
      // Initializers with brackets, strings and comments are passed over.
      {"var a = {x: 1, y: [2, 3]}, b = 'q,r', /* c, */ d = `t${1}`;", "a,b,d"},
      // Destructuring patterns are not collected; nested declarations are.
      {"var {p, q} = o; var [r] = s; (function () { var inner = 1; })();", "inner"},
      // Words inside strings and comments, and names that only contain the
      // keywords, add nothing; reserved names are left out; repeats once.
      {"'var no'; // function nope\n myvar = 1; functional(); var window = 1, ok, ok;",
       "ok"},
      {"var $a_1 = 1; var _b;", "$a_1,_b"},
      // An unterminated string ends the scan.
      {"var a = 1; var b = 'open", "a,b"},
      {"var a; /* open", "a"},
      {"", ""},
  };
  for (const auto &c : cases) EXPECT_EQ(scan(c.source), c.expected) << c.source;

  // At most 512 names.
  std::string many;
  for (int i = 0; i < 600; i++) many += "var n" + std::to_string(i) + ";";
  std::string got = scan(many.c_str());
  EXPECT_EQ(std::count(got.begin(), got.end(), ','), 511);

  // Declarations without terminators do not make the scan quadratic: the
  // names found before its work budget runs out are kept.
  std::string open_ended;
  for (int i = 0; i < 200000; i++) open_ended += "var a\n";
  EXPECT_EQ(scan(open_ended.c_str()), "a");

  // Candidates are checked: length 1 to 128, identifier characters only.
  GPtrArray *names = g_ptr_array_new_with_free_func(g_free);
  GHashTable *set = g_hash_table_new(g_str_hash, g_str_equal);
  std::string long_name(129, 'a');
  for (const char *bad : {"", "1a", "a-b", long_name.c_str()})
    kx_js_iframe_add_exposed_name(names, set, bad, strlen(bad));
  EXPECT_EQ(names->len, 0u);
  g_hash_table_destroy(set);
  g_ptr_array_free(names, TRUE);
}

TEST(FrameNames, WebpackChunks) {
  struct {
    const char *source;
    int chunk;
  } cases[] = {
      {"  (self.webpackChunkapp = self.webpackChunkapp || []).push([[1], {}]);", 1},
      {"window.webpackJsonp = []", 1},
      {"var webpack = 1;", 0},
      {"   \n\t", 0},
      {"", 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(kx_js_iframe_source_is_webpack_chunk(c.source, strlen(c.source)), c.chunk)
        << c.source;
  // Only the first 4096 bytes are looked at.
  std::string late(5000, ' ');
  late[0] = 'x';
  late += "webpackChunk";
  EXPECT_EQ(kx_js_iframe_source_is_webpack_chunk(late.c_str(), late.size()), 0);
}

class Frames : public ::testing::Test {
 protected:
  // Two servers (two origins) for every test of the suite; the request
  // counts of each test start where the previous test left them.
  static inline kx_test_http *srv = nullptr, *other = nullptr;
  int before_srv = 0, before_other = 0;
  static void SetUpTestSuite() {
    kx_test_http_opts opts = {};
    opts.io_timeout_s = 30;
    opts.lifetime_ms = 600000;
    srv = kx_test_http_start(&opts);
    other = kx_test_http_start(&opts);
  }
  static void TearDownTestSuite() {
    kx_test_http_stop(srv);
    kx_test_http_stop(other);
    srv = other = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(srv, nullptr);
    ASSERT_NE(other, nullptr);
    before_srv = kx_test_http_request_count(srv);
    before_other = kx_test_http_request_count(other);
  }
  static void route(kx_test_http *server, const char *path, const std::string &body,
                    const char *type) {
    kx_test_http_reply r = {};
    r.body = body.c_str();
    std::string ct = std::string("Content-Type: ") + type;
    const char *headers[] = {ct.c_str(), NULL};
    r.headers = headers;
    kx_test_http_route(server, path, &r);
  }
  static void html(kx_test_http *server, const char *path, const std::string &body) {
    route(server, path, body, "text/html; charset=utf-8");
  }
  std::string url(kx_test_http *server, const char *path) {
    return std::string(kx_test_http_base_url(server)) + path;
  }
  // Requests for `target` the server got during this test.
  int requests_for(kx_test_http *server, const char *target) {
    int n = 0;
    for (int i = server == srv ? before_srv : before_other;
         i < kx_test_http_request_count(server); i++)
      if (strcmp(kx_test_http_request_target(server, i), target) == 0) n++;
    return n;
  }
  // Loads `path` of the first server, lets frames load and timers run,
  // and gives the --eval answer line's text.
  std::string eval(const char *path, const std::string &expr, kx_headless_run *out = nullptr) {
    kx_headless_run r = kx_run_headless(g_home.root, {"--settle-ms=400", "--time-ms=0"},
                                        {"--url=" + url(srv, path), "--eval=" + expr});
    if (out) *out = r;
    EXPECT_EQ(r.status, 0) << r.err;
    size_t at = r.out.find("eval: ");
    if (at == std::string::npos) return "<no eval line> " + r.out + r.err;
    size_t end = r.out.find('\n', at);
    return r.out.substr(at + 6, end == std::string::npos ? std::string::npos : end - at - 6);
  }
};

TEST_F(Frames, SameOriginFramesRunInScopesOfTheirOwn) {
  html(srv, "/p",
       "<html><body><p id=top>page</p>"
       "<iframe id=s srcdoc=\"<body><p id=in>inside</p>"
       "<script>var x = 1; function twice(n) { return 2 * n; }"
       "window.seen = [document.getElementById('in').textContent,"
       " document.getElementById('top'), location.href === parent.location.href,"
       " frameElement && frameElement.id, window === self, parent === top, typeof Zone].join();"
       "customElements.define = null; setTimeout = function () { return 'frame'; };"
       "Array.prototype.frameAdded = function () {};</script>"
       "<script>var y = x + 1;</script>"
       "<script>(self.webpackChunkapp = []).push(1); var chunkVar = 1;</script>"
       "</body>\"></iframe>"
       "<iframe id=f src=/frame></iframe>"
       "<script>var x = 'page', loads = 0; window.Zone = {page: 1};"
       "addEventListener('load', function () { loads++; });</script></body></html>");
  html(srv, "/frame",
       "<html><body><b id=b>same origin</b><script src=/frame.js></script></body></html>");
  route(srv, "/frame.js", "var fromFile = location.pathname + ':' + document.body.textContent;",
        "text/javascript");
  std::string expr =
      "var s = document.getElementById('s'), f = document.getElementById('f');"
      "var w = s.contentWindow, keys = []; for (var k in []) keys.push(k);"
      "[s.contentDocument.getElementById('in').textContent, w.x, w.y, w.twice(4), x,"
      " w.seen, typeof w.chunkVar, typeof setTimeout(function () {}, 0), keys.length,"
      " typeof customElements.define,"
      " f.contentWindow.fromFile, frames.length, frames[1] === f.contentWindow,"
      " frameElement, s.contentDocument.body.firstChild.textContent, loads,"
      " (function () { frames = 'own'; return frames; })(), Zone.page].join('|')";
  EXPECT_EQ(eval("/p", expr),
            "inside|1|2|8|page|inside,,true,s,true,true,undefined|undefined|number|0|function|"
            "/frame:same origin|2|true||inside|1|own|1");
}

// A frame has a document as soon as it is in the document: the empty one
// of "about:blank" while its source loads (or for good, without a source),
// kept beside the page's tree. Frames made by scripts get theirs when they
// are inserted, and frames without a source fire "load" then. Frames
// queued by the time the page's scripts have run load before the window's
// "load".
TEST_F(Frames, FramesHaveDocumentsWhenScriptsRunAndAtLoad) {
  html(srv, "/fp",
       "<html><body><iframe id=s src=/fr></iframe><iframe id=e>fallback</iframe>"
       "<iframe id=d srcdoc=\"<p id=q>doc</p>"
       "<script type=' application/x-javascript'>var fromDoc = 'sd';</script>\"></iframe>"
       "<script>"
       "var f = document.getElementById('s'), e = document.getElementById('e'),"
       "    d = document.getElementById('d');"
       "var during = [f.contentWindow !== null, f.contentDocument !== null,"
       "  e.contentWindow !== null, e.contentDocument.body.nodeName, d.contentWindow !== null,"
       "  e.contentWindow.location.href, e.contentWindow.frameElement === e].join();"
       "var made = document.createElement('iframe'), madeLoads = 0;"
       "made.onload = function () { madeLoads++; };"
       "document.body.appendChild(made);"
       "var mdoc = made.contentDocument;"
       "mdoc.body.appendChild(mdoc.createElement('span')).id = 'in';"
       "var madeNow = [madeLoads, mdoc.body.nodeName, made.contentWindow.document === mdoc,"
       "  made.childNodes.length, e.childNodes.length, document.getElementById('in'),"
       "  document.getElementsByTagName('head').length].join();"
       "var holder = document.createElement('div');"
       "holder.innerHTML = '<iframe id=m></iframe>'; document.body.appendChild(holder);"
       "var viaMarkup = document.getElementById('m').contentDocument !== null;"
       "var withSrc = document.createElement('iframe'); withSrc.src = '/fr';"
       "document.body.appendChild(withSrc);"
       "var atLoad;"
       "addEventListener('load', function () {"
       "  atLoad = [f.contentWindow.frameVar, f.contentDocument.getElementById('b').textContent,"
       "    d.contentWindow.fromDoc, d.contentDocument.getElementById('q').textContent,"
       "    withSrc.contentWindow.frameVar, e.contentDocument.body.childNodes.length,"
       "    made.contentDocument.getElementById('in').nodeName, madeLoads].join();"
       "});"
       "</script></body></html>");
  html(srv, "/fr",
       "<html><body><b id=b>framed</b><script>var frameVar = location.pathname;</script>"
       "</body></html>");
  EXPECT_EQ(eval("/fp", "[during, madeNow, viaMarkup, atLoad].join('|')"),
            "true,true,true,BODY,true,about:blank,true|"
            "1,BODY,true,0,1,,1|true|"
            "/fr,framed,sd,doc,/fr,0,SPAN,1");
}

TEST_F(Frames, OtherOriginsRunNothingAndShowNothing) {
  html(srv, "/p",
       "<html><body><iframe id=f src='" + url(other, "/x") +
           "'></iframe>"
           "<script>document.cookie = 'secret=1'; localStorage.setItem('k', 'v');</script>"
           "</body></html>");
  html(other, "/x",
       "<html><body><p id=q>far</p><script>parent.leaked = document.cookie;</script>"
       "<script src=/x.js></script></body></html>");
  route(other, "/x.js", "top.leaked2 = localStorage.getItem('k');", "text/javascript");
  std::string expr =
      "var f = document.getElementById('f'), w = f.contentWindow;"
      "function probe(name) { try { return typeof w[name]; } catch (e) { return e.name; } }"
      "[f.getBoundingClientRect().height > 0 && f.getAttributeNames().join(), f.contentDocument, typeof leaked,"
      " typeof leaked2, probe('document'), probe('localStorage'), probe('location'),"
      " w.parent === window, w.window === w, frames[0] === w, typeof w.postMessage].join('|')";
  EXPECT_EQ(eval("/p", expr),
            "id,src||undefined|undefined|SecurityError|SecurityError|SecurityError|true|true|"
            "true|function");
  // The far frame's external script was never even fetched.
  EXPECT_EQ(requests_for(other, "/x"), 1);
  EXPECT_EQ(requests_for(other, "/x.js"), 0);
}

// A sandboxed frame runs scripts (inline handlers included) only with
// allow-scripts, and without allow-same-origin its document has an opaque
// origin: like a frame of another origin, it reaches nothing of the page
// and the page nothing of it.
TEST_F(Frames, SandboxedFramesRunAndShareOnlyWhatTheyAreAllowed) {
  // Each frame tries to write the page's title and read its cookie and
  // storage, by script and by an inline handler that the page's click
  // (where it reaches the frame's document) sets off.
  const std::string attack =
      "<p id=q>in</p><script>parent.document.title += ' script';"
      "parent.got = document.cookie + '/' + localStorage.getItem('k');</script>"
      "<button id=b onclick=&quot;parent.document.title += ' handler'&quot;>b</button>";
  struct {
    const char *sandbox, *title, *got, *content;
  } cases[] = {
      {"sandbox", "page", "undefined", "null"},
      {"sandbox=allow-scripts", "page", "undefined", "null"},
      {"sandbox=allow-same-origin", "page", "undefined", "in"},
      {"sandbox='allow-same-origin ALLOW-SCRIPTS'", "page script handler", "c=1/v", "in"},
  };
  for (auto &c : cases) {
    html(srv, "/sb",
         "<html><head><title>page</title></head><body>"
         // The site's jar is real: the cookie another test of this origin
         // wrote is removed first.
         "<script>document.cookie = 'secret=; max-age=0'; document.cookie = 'c=1';"
         " localStorage.setItem('k', 'v');</script>"
         "<iframe id=f " + std::string(c.sandbox) + " srcdoc=\"" + attack +
             "\"></iframe></body></html>");
    std::string expr =
        "var f = document.getElementById('f'), d = f.contentDocument;"
        "if (d) d.getElementById('b').click();"
        "function probe() { try { return typeof f.contentWindow.document; }"
        " catch (e) { return e.name; } }"
        "[document.title, String(window.got), d ? d.getElementById('q').textContent : 'null',"
        " probe()].join('|')";
    std::string want = std::string(c.title) + "|" + c.got + "|" + c.content + "|" +
                       (strcmp(c.content, "null") == 0 ? "SecurityError" : "object");
    EXPECT_EQ(eval("/sb", expr), want) << c.sandbox;
  }
}

// The marks the engine keeps on elements (a frame of another origin, a
// script that ran) are no attributes: a page neither sees nor removes
// them, and the frame stays shut and the script does not run again.
TEST_F(Frames, EngineMarksStayOutOfThePagesReach) {
  html(srv, "/p",
       "<html><body><iframe id=f src='" + url(other, "/x") +
           "'></iframe><script id=s>window.runs = (window.runs || 0) + 1;</script></body></html>");
  html(other, "/x", "<html><body><p>far</p></body></html>");
  std::string expr =
      "var f = document.getElementById('f'), s = document.getElementById('s');"
      "var seen = [f.getAttributeNames().indexOf('data-kx-frame-cross-origin'),"
      " s.getAttributeNames().join(' '),"
      " /data-kx-(frame-cross|script)/.test(document.documentElement.outerHTML)];"
      "f.removeAttribute('data-kx-frame-cross-origin');"
      "s.removeAttribute('data-kx-script-already-started');"
      "document.body.appendChild(s); document.body.appendChild(s.cloneNode(true));"
      "var doc; try { doc = typeof f.contentWindow.document; } catch (e) { doc = e.name; }"
      "seen.concat([f.contentDocument, doc, runs]).join('|')";
  EXPECT_EQ(eval("/p", expr), "-1|id|false||SecurityError|1");
}

// What the engine keeps about a frame (its window and document objects)
// and about script-side targets is under engine-private keys: a page that
// lists the own names of a frame's window, document and element sees none
// of it (the engine's reserved hooks on the window are not enumerable),
// and a page whose own objects use the names the engine once used keeps
// them and keeps working.
TEST_F(Frames, FrameObjectsShowNoEngineState) {
  html(srv, "/p",
       "<html><body><iframe id=s srcdoc=\"<p id=in>inside</p><script>var mark = 1;</script>\">"
       "</iframe><script>"
       "var s = document.getElementById('s');"
       "s.__kxRealmDoc = 'page doc'; s.__kxRealmWindow = 'page window';"
       "class Emitter extends EventTarget {"
       "  constructor() { super(); this._listeners = 'mine'; this.__kx_et_listeners = 'mine'; }"
       "}"
       "var em = new Emitter(), heard = 0;"
       "em.addEventListener('ping', function () { heard++; });"
       "em.dispatchEvent(new Event('ping'));"
       "navigator.connection._listeners = 'mine';"
       "navigator.connection.addEventListener('change', function () {});"
       "</script></body></html>");
  std::string expr =
      "var s = document.getElementById('s'), w = s.contentWindow, d = s.contentDocument;"
      "var engine = /^_?_kx|^_listeners$|Realm|_propagation|^_node$/;"
      "var names = function (o) { return Object.getOwnPropertyNames(o).concat("
      "  Object.getOwnPropertySymbols(o).map(String)); };"
      "var shown = names(w).concat(names(d)).filter(function (n) {"
      "  return engine.test(n) && n !== '__kxDocEnter' && n !== '__kxDocExit'; });"
      "var own = names(s).filter(function (n) { return engine.test(n); });"
      "var listed = Object.keys(w).concat(Object.keys(window)).filter(function (n) {"
      "  return /kx/i.test(n); });"
      "[shown.join(), listed.join(), own.sort().join(), s.__kxRealmDoc, s.__kxRealmWindow,"
      " d.getElementById('in').textContent, w.mark, w === s.contentWindow,"
      " em._listeners, em.__kx_et_listeners, heard, navigator.connection._listeners].join('|')";
  EXPECT_EQ(eval("/p", expr),
            "||__kxRealmDoc,__kxRealmWindow|page doc|page window|inside|1|true|mine|mine|1|mine");
}

TEST_F(Frames, FrameScriptsPassThePagesScriptChecks) {
  // The page's policy allows its own origin's files but no inline script;
  // a frame's scripts get no way around it, nor around integrity or a
  // failed answer.
  kx_test_http_reply page = {};
  page.body = "<html><body><iframe id=f src=/fr></iframe></body></html>";
  const char *page_headers[] = {"Content-Type: text/html; charset=utf-8",
                                "Content-Security-Policy: script-src 'self'", NULL};
  page.headers = page_headers;
  kx_test_http_route(srv, "/c", &page);
  html(srv, "/fr",
       "<html><body><script>window.inline = 1;</script><script src=/ok.js></script>"
       "<script src=/bad.js integrity='sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA='>"
       "</script><script src=/missing.js></script></body></html>");
  route(srv, "/ok.js", "var ok = 1;", "text/javascript");
  route(srv, "/bad.js", "var bad = 1;", "text/javascript");
  kx_headless_run r;
  EXPECT_EQ(eval("/c",
                 "var w = document.getElementById('f').contentWindow;"
                 "[typeof w.inline, w.ok, typeof w.bad].join('|')",
                 &r),
            "undefined|1|undefined");
  EXPECT_NE(r.err.find("SRI mismatch"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("CSP blocked: inline"), std::string::npos) << r.err;
}

// Every way a page script reads the tree, asked of a frame of another
// origin (nothing of its content shows) and of a frame of the page's
// origin (its content shows). In each probe, $ stands for the frame's
// letter: iframe #$, its wrapping div #w$, the frame's <p id=q$ class=c$>
// holding <kbd>TEXT$</kbd>.
TEST_F(Frames, OtherOriginContentIsHiddenFromPageScripts) {
  struct Probe {
    const char *expr, *far, *near;
  };
  const Probe probes[] = {
      {"String(F.firstChild && F.firstChild.nodeName)", "null", "HTML"},
      {"String(F.lastChild && F.lastChild.nodeName)", "null", "HTML"},
      {"String(F.firstElementChild && F.firstElementChild.nodeName)", "null", "HTML"},
      {"F.childNodes.length + ',' + F.children.length + ',' + F.childElementCount", "0,0,0",
       "1,1,1"},
      {"F.hasChildNodes()", "false", "true"},
      {"!!document.querySelector('#q$') + ',' + document.querySelectorAll('.c$ kbd').length",
       "false,0", "true,1"},
      {"!!W.querySelector('kbd') + ',' + W.querySelectorAll('*').length", "false,1",
       "true,6"},
      {"!!document.getElementById('q$')", "false", "true"},
      {"W.matches(':has(kbd)') + ',' + F.matches(':has(> html)') + ',' +"
       " !!W.querySelector(':has(> .c$)')",
       "false,false,false", "true,true,true"},
      {"document.getElementsByClassName('c$').length + ',' +"
       " W.getElementsByTagName('kbd').length + ',' + W.getElementsByClassName('c$').length",
       "0,0,0", "1,1,1"},
      {"[W.textContent, W.innerText, W.innerHTML, W.outerHTML, document.body.innerHTML,"
       " document.documentElement.outerHTML].map(function (t) {"
       " return t.indexOf('TEXT$') >= 0; }).join()",
       "false,false,false,false,false,false", "true,true,true,true,true,true"},
      {"(function () { var t = document.createTreeWalker(W), seen = 0;"
       " while (t.nextNode()) if (t.currentNode.nodeValue === 'TEXT$') seen++;"
       " t = document.createTreeWalker(F); return seen + ',' + !!t.firstChild(); })()",
       "0,false", "1,true"},
      {"(function () { var r = document.createRange(); r.selectNodeContents(W);"
       " var a = r.toString().indexOf('TEXT$') >= 0;"
       " r.selectNodeContents(F); return [a, r.endOffset].join(); })()",
       "false,0", "true,1"},
      {"F.cloneNode(true).childNodes.length", "0", "1"},
      {"(function () { var r = F.getBoundingClientRect(), x = r.left + 12, y = r.top + 12;"
       " var e = document.elementFromPoint(x, y);"
       " return String(e && e.nodeName) + ',' + document.elementsFromPoint(x, y).map("
       " function (n) { return n && n.nodeName; }).join(' '); })()",
       "IFRAME,IFRAME DIV BODY HTML", "P,P BODY HTML IFRAME DIV BODY HTML"},
      // Last: replacing the frame's children drops another origin's
      // content without handing it over in mutation records.
      {"(function () { var m = new MutationObserver(function () {});"
       " m.observe(F, {childList: true}); F.textContent = 'x';"
       " var gone = 0; m.takeRecords().forEach(function (r) { gone += r.removedNodes.length; });"
       " return gone + ',' + F.childNodes.length + ',' + F.hasAttribute("
       "'data-kx-frame-cross-origin'); })()",
       "0,1,false", "1,1,false"},
  };
  html(srv, "/p",
       "<html><body><p>page</p><div id=wf><iframe id=f src='" + url(other, "/x") +
           "'></iframe></div><div id=ws><iframe id=s src=/x></iframe></div></body></html>");
  html(other, "/x", "<p id=qf class=cf><kbd>TEXTf</kbd></p>");
  html(srv, "/x", "<p id=qs class=cs><kbd>TEXTs</kbd></p>");
  // Page-wide lookups count the near frame's kbd only.
  std::string expr =
      "var out = [document.getElementsByTagName('kbd').length,"
      " document.querySelectorAll('kbd').length];";
  std::string want = "1|1";
  for (const Probe &p : probes) {
    for (char letter : {'f', 's'}) {
      std::string e = p.expr;
      for (size_t at; (at = e.find('$')) != std::string::npos;) e.replace(at, 1, 1, letter);
      expr += std::string("(function (F, W) { try { out.push(String(") + e +
              ")); } catch (x) { out.push('!' + x); } })(document.getElementById('" + letter +
              "'), document.getElementById('w" + letter + "'));";
      want += std::string("|") + (letter == 'f' ? p.far : p.near);
    }
  }
  expr += "out.join('|')";
  EXPECT_EQ(eval("/p", expr), want);

  // Layout still shows the far frame's content.
  kx_headless_run r = kx_run_headless(
      g_home.root, {"--settle-ms=400", "--time-ms=0", "--dump=layout"}, {"--url=" + url(srv, "/p")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("TEXTf"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("TEXTs"), std::string::npos) << r.out;
}

TEST_F(Frames, PostMessageHonoursTargetOrigins) {
  std::string own = kx_test_http_base_url(srv);
  std::string far = kx_test_http_base_url(other);
  html(srv, "/p",
       "<html><body>"
       "<iframe id=s srcdoc=\"<script>addEventListener('message', function (e) {"
       " parent.postMessage('echo:' + e.data, '*'); });</script>\"></iframe>"
       "<iframe id=o src='" + far + "/x'></iframe>"
       "<script>var log = [], errors = [];"
       "addEventListener('message', function (e) { log.push(e.data + '@' + e.origin); });"
       "function post(win, data, target) {"
       "  try { win.postMessage(data, target); } catch (e) { errors.push(data + ':' + e.name); } }"
       "addEventListener('load', function () { setTimeout(function () {"
       "  var s = document.getElementById('s').contentWindow;"
       "  var o = document.getElementById('o').contentWindow;"
       "  post(window, 'star', '*'); post(window, 'slash', '/');"
       "  post(window, 'own', location.origin); post(window, 'far', '" + far + "');"
       "  post(window, 'bad', 'not a url'); post(s, 'toframe', location.origin + '/any/path');"
       "  post(s, 'tofar', '" + far + "'); post(o, 'toother', '" + far + "');"
       "  post(o, 'wrongother', location.origin);"
       "}, 50); });</script></body></html>");
  html(other, "/x", "<p>far</p>");
  EXPECT_EQ(eval("/p", "log.join() + '|' + errors.join()"),
            "star@" + own + ",slash@" + own + ",own@" + own + ",echo:toframe@" + own +
                "|bad:SyntaxError");
}

}  // namespace
