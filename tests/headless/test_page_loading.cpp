// Loading pages end to end, as public pages use it: the built kestrava
// binary runs pages from the loopback server whose scripts insert scripts
// (loaders, analytics), set the window's handlers through the body, start
// libraries that make documents of their own, and whose load handlers
// change the page while the engine delivers the load events.
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/headless_run.h"
#include "tests/support/http_server.h"
#include "tests/support/loopback_test.h"
#include "tests/support/net_home.h"

static kx_test_net_home g_home("kx-headless-page-loading");

namespace {

using RunResult = kx_headless_run;

RunResult run_headless(std::vector<std::string> args, const char *settle = "--settle-ms=0") {
  return kx_run_headless(g_home.root, {settle, "--time-ms=0"}, args);
}

class PageLoading : public kx_loopback_test {};

TEST_F(PageLoading, InsertedScriptsRunOnceInInsertionOrder) {
  // Every insertion routine runs an inserted inline script at once, after
  // the whole call placed its nodes (a script inside an inserted fragment
  // too); markup insertions and template contents never run theirs; a moved
  // script never runs again. External scripts run later, before the
  // window's load, with load or error at the element.
  html("/ins",
       "<html><head><title>t</title></head><body><div id=d><i id=old></i></div><script>"
       "var log=[];var d=document.getElementById('d');"
       "function S(t){var s=document.createElement('script');s.text=\"log.push('\"+t+\"')\";"
       "return s}"
       "d.appendChild(S('appendChild'));"
       "d.insertBefore(S('insertBefore'),d.firstChild);"
       "d.append(S('append1'),'x',S('append2'));"
       "d.prepend(S('prepend'));"
       "document.getElementById('old').before(S('before'));"
       "document.getElementById('old').after(S('after'));"
       "var r=document.createElement('b');d.appendChild(r);r.replaceWith(S('replaceWith'));"
       "var r2=document.createElement('b');d.appendChild(r2);d.replaceChild(S('replaceChild'),r2);"
       "d.insertAdjacentElement('beforeend',S('adjacent'));"
       "var f=document.createDocumentFragment(),w=document.createElement('div');"
       "w.appendChild(S('nested'));f.appendChild(S('frag'));f.appendChild(w);"
       "d.appendChild(f);log.push('afterFragment');"
       "var moved=d.querySelector('script');d.appendChild(moved);"
       "d.innerHTML+=\"<script>log.push('innerHTML')<\\/script>\";"
       "d.insertAdjacentHTML('beforeend',\"<script>log.push('adjacentHTML')<\\/script>\");"
       "var t=document.createElement('template');d.appendChild(t);t.appendChild(S('template'));"
       "var loose=document.createElement('div');loose.appendChild(S('detached'));"
       "function X(src,name){var s=document.createElement('script');s.src=src;"
       "s.onload=function(){log.push(name+':load')};s.onerror=function(){log.push(name+':error')};"
       "document.head.appendChild(s)}"
       "X('/ext.js','ext');X('/missing.js','missing');log.push('afterExternal');"
       "addEventListener('load',function(){log.push('load')});"
       "</script></body></html>");
  js("/ext.js", "log.push('ext:run:' + (document.currentScript && document.currentScript.src "
                "? 'current' : 'none'))");
  js("/missing.js", "", 404);
  RunResult r = run_headless({"--url=" + url("/ins"), "--eval=log.join()"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The two external scripts are async: either may finish first.
  const std::string head =
      "appendChild,insertBefore,append1,append2,prepend,before,after,replaceWith,"
      "replaceChild,adjacent,frag,nested,afterFragment,afterExternal,";
  std::string line = kx_eval_line(r);
  EXPECT_TRUE(line == head + "ext:run:current,ext:load,missing:error,load" ||
              line == head + "missing:error,ext:run:current,ext:load,load")
      << line;
  EXPECT_EQ(kx_test_http_request_count(srv) - requests_before, 3);  // page, ext, missing
}

TEST_F(PageLoading, BodyHandlersAreTheWindows) {
  // The body's window handlers set the window's: onload runs once, after
  // DOMContentLoaded, with this === window; body.onload reads and writes
  // window.onload; a later setAttribute replaces the handler; the body's
  // handler of "click" stays the body's own.
  html("/body",
       "<html><body onload=\"log.push('body-onload:'+(this===window)+':'+event.type)\" "
       "onresize=\"log.push('resize')\" onclick=\"log.push('click')\"><script>var log=[];"
       "document.addEventListener('DOMContentLoaded',function(){log.push('dcl')});"
       "log.push(typeof window.onload, document.body.onload===window.onload,"
       "typeof window.onresize, window.onclick===null||window.onclick===undefined);"
       "</script></body></html>");
  RunResult r = run_headless({"--url=" + url("/body"),
                              "--eval=document.body.click();"
                              "document.body.onscroll=function(){};"
                              "var s=typeof window.onscroll;"
                              "document.body.setAttribute('onload',\"log.push('again')\");"
                              "window.onload({type:'load'});"
                              "log.join()+'|'+s"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(kx_eval_line(r),
            "function,true,function,true,dcl,body-onload:true:load,click,again|function");
}

TEST_F(PageLoading, LibraryStartUpMakesDocuments) {
  // A library's start-up: a detached HTML document whose body takes markup,
  // and whose factories make the nodes of its HTML parser; its scripts never
  // run, not even in the page. document.implementation is one object.
  html("/lib",
       "<script>var out=[];try{"
       "var impl=document.implementation;out.push(impl===document.implementation);"
       "var body=impl.createHTMLDocument('').body;"
       "body.innerHTML='<form></form><form></form>';out.push(body.childNodes.length===2);"
       "var doc=impl.createHTMLDocument('');var base=doc.createElement('base');"
       "base.href=location.href;doc.head.appendChild(base);"
       "var frag=doc.createDocumentFragment(),tmp=frag.appendChild(doc.createElement('div'));"
       "tmp.innerHTML=\"<p>x</p><script>window.ran=1<\\/script>\";"
       "document.body.appendChild(tmp);"
       "out.push(tmp.firstChild.tagName,String(window.ran),doc.documentElement.tagName,"
       "doc.head.firstChild.tagName,doc.head.lastChild.tagName,doc.doctype.nodeType,doc.nodeType);"
       "out.push(impl.createHTMLDocument().querySelector('title'),"
       "impl.createHTMLDocument('Hi').querySelector('title').textContent);"
       "var dt=impl.createDocumentType('html','-//P','s');var xd=impl.createDocument(null,'root',dt);"
       "out.push(dt.nodeType,dt.nodeName,dt.publicId,xd.doctype===dt,xd.childNodes.length);"
       "}catch(e){out.push('threw '+e)}</script>");
  RunResult r = run_headless({"--url=" + url("/lib"), "--eval=out.join()"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(kx_eval_line(r), "true,true,P,undefined,HTML,TITLE,BASE,10,9,,Hi,10,html,-//P,true,2");
}

TEST_F(PageLoading, ImageLoadHandlersThatLayOutAgain) {
  // Load handlers that change the page and read geometry lay it out again
  // while the engine delivers the images' load events from the laid-out
  // boxes: each handler runs once and the run ends cleanly (the sanitizer
  // build caught the boxes read after they were freed).
  const std::string img =
      "<img src='data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7'"
      " onload=loaded()>";
  html("/imgs",
       std::string("<script>var n=0;function loaded(){n++;document.body.appendChild("
       "document.createElement('p')).textContent='p'+n;document.elementFromPoint(5,5);"
       "document.body.offsetHeight;console.log('loaded '+n)}</script>") +
       img + img + img);
  char *dir = g_dir_make_tmp("kx-page-loading-XXXXXX", NULL);
  ASSERT_NE(dir, nullptr);
  std::string png = std::string(dir) + "/page.png";
  RunResult r = run_headless({"--dump=png:" + png, url("/imgs")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("[js] loaded 1\n[js] loaded 2\n[js] loaded 3\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("loaded 4"), std::string::npos) << r.err;
  for (const char *name : {"/page.png", "/page-initial.png"}) g_unlink((dir + std::string(name)).c_str());
  g_rmdir(dir);
  g_free(dir);
}

TEST_F(PageLoading, FrameThatReloadsItselfEnds) {
  // A frame whose load handler sets its own src loads again at a later
  // frame tick each time: the run ends when its settle time is over.
  html("/frame",
       "<iframe id=f src=/inner></iframe><script>var loads=0;"
       "var f=document.getElementById('f');"
       "f.onload=function(){loads++;f.src='about:blank'};</script>");
  html("/inner", "<p>inner</p>");
  RunResult r = run_headless({"--url=" + url("/frame"), "--eval=loads>0"}, "--settle-ms=300");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(kx_eval_line(r), "true");
}

}  // namespace
