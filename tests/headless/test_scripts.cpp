// Page scripts end to end: the built kestrava binary runs the scripts of
// pages served by the loopback server, and --eval, the dumps and the
// standard error lines show their order, their effects, the navigations
// they start and the scripts that the page's checks refuse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/headless_run.h"
#include "tests/support/http_server.h"
#include "tests/support/loopback_test.h"
#include "tests/support/net_home.h"

static kx_test_net_home g_home("kx-headless-scripts");

namespace {

using RunResult = kx_headless_run;

RunResult run_headless(std::vector<std::string> args) {
  return kx_run_headless(g_home.root, {"--settle-ms=0", "--time-ms=0"}, args);
}

bool has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

class Scripts : public kx_loopback_test {
 protected:
};

TEST_F(Scripts, PhasesRunInOrder) {
  // Scripts are listed out of their phase order on purpose.
  html("/p",
       "<html><head><title>t</title>"
       "<script>var log=['inline:'+document.readyState];"
       "document.addEventListener('DOMContentLoaded',function(){log.push('dcl')});"
       "document.addEventListener('readystatechange',function(){log.push('rs:'+document.readyState)});"
       "addEventListener('load',function(){log.push('load:'+document.readyState)});</script>"
       "<script async src=/async.js></script>"
       "<script defer src=/defer.js></script>"
       "<script type=module>import {v} from './m1.js'; log.push('module:'+v);</script>"
       "<script src=/plain.js></script>"
       "<script type=text/plain>log.push('never')</script>"
       "<script nomodule>log.push('nomodule')</script>"
       "</head><body>"
       "<script>log.push('inline2');</script></body></html>");
  js("/plain.js", "log.push('plain:'+document.readyState)");
  js("/defer.js", "log.push('defer')");
  js("/async.js", "log.push('async:'+document.readyState)");
  js("/m1.js", "import {w} from '/m2.js'; export const v = w + 1;");
  js("/m2.js", "export const w = 41;");
  RunResult r = run_headless({"--url=" + url("/p"), "--dump=dom",
                              "--eval=log.join(',')+' '+document.readyState"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "eval: inline:loading,plain:loading,inline2,defer,module:42,"
                         "rs:interactive,dcl,async:interactive,rs:complete,load:complete "
                         "complete\n"))
      << r.out;
  // Scripts are marked as started beside the tree, never in the markup.
  EXPECT_FALSE(has(r.out, "data-kx-")) << r.out;
}

TEST_F(Scripts, ChangesShowInTheDumps) {
  html("/p",
       "<html><head><title>Old</title></head><body><p id=a>x</p>"
       "<script>document.title='New '+(document.getElementById('a')!==null);"
       "document.dir='RTL';</script></body></html>");
  RunResult dom = run_headless({"--url=" + url("/p"), "--dump=dom"});
  ASSERT_EQ(dom.status, 0) << dom.err;
  EXPECT_TRUE(has(dom.out, "New true")) << dom.out;
  EXPECT_FALSE(has(dom.out, "Old")) << dom.out;
  EXPECT_TRUE(has(dom.out, "RTL")) << dom.out;
  RunResult ev = run_headless({"--url=" + url("/p"), "--eval=document.title+'|'+document.dir"});
  EXPECT_TRUE(has(ev.out, "eval: New true|rtl\n")) << ev.out;
}

TEST_F(Scripts, NavigationsAreFilteredAndFollowed) {
  html("/one", "<script>location.href='/two?x=1'</script>");
  html("/two", "<script>location.assign('javascript:alert(1)')</script><p>two</p>");
  RunResult r = run_headless({"--url=" + url("/one"), "--eval=location.pathname+location.search"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.err, "[headless follow " + url("/two?x=1") + "]")) << r.err;
  EXPECT_TRUE(has(r.err, "[js] blocked navigation: scheme not allowed (javascript:alert(1))"))
      << r.err;
  EXPECT_TRUE(has(r.out, "eval: /two?x=1\n")) << r.out;
  // The refused target was never followed.
  EXPECT_FALSE(has(r.err, "follow javascript")) << r.err;
}

TEST_F(Scripts, LocalStorageSurvivesRuns) {
  // Both runs share the process's data folder; the second one only reads.
  html("/store", "<p>x</p>");
  html("/store2", "<script>window.atLoad = localStorage.getItem('x')</script>");
  RunResult first = run_headless(
      {"--url=" + url("/store"), "--eval=localStorage.setItem('x', 'kept ' + 1); localStorage.length"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_TRUE(has(first.out, "eval: 1\n")) << first.out;
  // The run ended with the item in its origin's file.
  std::string origin = kx_test_http_base_url(srv);
  char *digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, origin.c_str(), -1);
  std::string path = g_home.root + "/data/kestrava/localstorage/" + digest + ".ini";
  g_free(digest);
  gchar *stored = nullptr;
  ASSERT_TRUE(g_file_get_contents(path.c_str(), &stored, nullptr, nullptr)) << path;
  EXPECT_TRUE(has(stored, "x=kept 1\n")) << stored;
  EXPECT_TRUE(has(stored, "origin=" + origin + "\n")) << stored;
  g_free(stored);
  RunResult second = run_headless(
      {"--url=" + url("/store2"), "--eval=atLoad + '|' + localStorage.x + '|' + localStorage.length"});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_TRUE(has(second.out, "eval: kept 1|kept 1|1\n")) << second.out;
}

TEST_F(Scripts, StorageQuotaErrorInAPage) {
  html("/quota", "<p>q</p>");
  RunResult r = run_headless(
      {"--url=" + url("/quota"),
       "--eval=var big = 'x'.repeat(5 * 1024 * 1024); try { localStorage.setItem('q', big); 'no' }"
       " catch (e) { [e.name, e.code, e instanceof DOMException, localStorage.getItem('q')].join() }"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "eval: QuotaExceededError,22,true,\n")) << r.out;
}

TEST_F(Scripts, WindowHandlersRun) {
  // window.onload, document.onreadystatechange and onmessage (through
  // postMessage) are called once each, beside the listeners.
  html("/w",
       "<script>var log = [];"
       "window.onload = function (e) { log.push('onload:' + e.type + ':' + (this === window)); };"
       "addEventListener('load', function () { log.push('listener'); });"
       "document.onreadystatechange = function () { log.push('rs:' + document.readyState); };"
       "onmessage = function (e) { log.push('msg:' + e.data); };"
       "postMessage('hi', '*');</script>");
  RunResult r = run_headless({"--url=" + url("/w"), "--settle-ms=200", "--eval=log.join()"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "eval: rs:interactive,rs:complete,onload:load:true,listener,msg:hi\n"))
      << r.out;
}

TEST_F(Scripts, RefusedScriptsAndModules) {
  // Inline scripts are refused by the policy; same-origin files run; a
  // module import from another origin and a failed import are refused the
  // same way as classic scripts, and so is a body that fails its integrity.
  std::string other = "http://localhost:" + std::to_string(kx_test_http_port(srv));
  html("/p",
       "<script>var inline=1</script>"
       "<script src=/ok.js></script>"
       "<script src=/ok.js integrity='sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA='></script>"
       "<script src=/missing.js></script>"
       "<script type=module src=/far.js></script>"
       "<script type=module src=/gone.js></script>",
       "Content-Security-Policy: script-src 'self'");
  js("/ok.js", "window.ok = (window.ok || 0) + 1;");
  js("/missing.js", "window.bad = 1", 404);
  js("/far.js", "import '" + other + "/x.js'; window.far = 1;");
  js("/gone.js", "import './nothing.js'; window.gone = 1;");
  js("/x.js", "window.x = 1");
  js("/nothing.js", "window.nothing = 1", 404);
  RunResult r = run_headless(
      {"--url=" + url("/p"),
       "--eval=[typeof inline, ok, typeof bad, typeof far, typeof x, typeof gone].join()"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "eval: undefined,1,undefined,undefined,undefined,undefined\n")) << r.out;
  EXPECT_TRUE(has(r.err, "[js] CSP blocked: inline <script> on " + url("/p"))) << r.err;
  EXPECT_TRUE(has(r.err, "[js] SRI mismatch: script " + url("/ok.js"))) << r.err;
  EXPECT_TRUE(has(r.err, "[js] script " + url("/missing.js") + ": non-200 status")) << r.err;
  EXPECT_TRUE(has(r.err, "[js] CSP blocked: script " + other + "/x.js")) << r.err;
  EXPECT_TRUE(has(r.err, "[js] module " + url("/nothing.js") + ": non-200 status")) << r.err;
}

}  // namespace

TEST_F(Scripts, CustomElementsAndMutationRecords) {
  // Definitions made during the script phases upgrade when the batch has
  // finished; createElement constructs at once; records reach the observer
  // at the microtask drain after each script.
  html("/ce",
       "<html><head><script>var log=[];"
       "function L(t){return class extends HTMLElement{constructor(){super();log.push(t+':ctor')}"
       "connectedCallback(){log.push(t+':conn')}disconnectedCallback(){log.push(t+':disc')}}}"
       "customElements.define('x-outer',L('O'));customElements.define('x-inner',L('I'));"
       "new MutationObserver(function(rs){rs.forEach(function(r){"
       "log.push(r.type+':'+r.addedNodes.length+'/'+r.removedNodes.length)})})"
       ".observe(document,{childList:true,subtree:true});</script></head>"
       "<body><x-outer id=o><x-inner></x-inner></x-outer><div id=d></div>"
       "<script>var d=document.getElementById('d');d.appendChild(document.createElement('x-inner'));"
       "d.firstChild.remove();</script></body></html>");
  RunResult r = run_headless({"--url=" + url("/ce"),
                              "--eval=document.getElementById('o').remove();log.join(',')"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "eval: I:ctor,childList:1/0,childList:0/1,O:ctor,I:ctor,I:conn,O:conn,"
                         "O:disc,I:disc\n"))
      << r.out;
}
