// Element geometry, scrolling, queries, dispatch and the layout observers
// end to end: the built kestrava binary lays out a page from the loopback
// server and --eval reads what page scripts see.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/headless_run.h"
#include "tests/support/http_server.h"
#include "tests/support/loopback_test.h"
#include "tests/support/net_home.h"

static kx_test_net_home g_home("kx-headless-geometry");

namespace {

using RunResult = kx_headless_run;

RunResult run_headless(std::vector<std::string> args) {
  return kx_run_headless(g_home.root, {"--settle-ms=0", "--time-ms=0"}, args);
}

class Geometry : public kx_loopback_test {
 protected:
  // Serves `body` at /p and returns the eval line of `expr`.
  std::string eval(const std::string &body, const std::string &expr) {
    html("/p", body);
    std::string url = this->url("/p");
    RunResult run = run_headless({"--url=" + url, "--eval=" + expr});
    EXPECT_EQ(run.status, 0) << run.err;
    return kx_eval_line(run);
  }
};

const char k_boxes[] =
    "<html><body style='margin:0'>"
    "<div id=a style='margin:0 0 0 10px;border:2px solid;padding:3px;width:100px;height:40px'>a</div>"
    "<div id=n style='display:none'>n</div>"
    "<div id=s style='width:50px;height:50px;overflow:scroll'><div style='height:300px'>x</div></div>"
    "</body></html>";

TEST_F(Geometry, MembersReadTheLaidOutBoxes) {
  struct Case {
    const char *expr, *want;
  } cases[] = {
      // Edges are the border box where it is drawn: past the left margin.
      {"var r=$('a').getBoundingClientRect();[r.left,r.top,r.width,r.height].join()", "10,0,110,50"},
      {"var a=$('a');[a.offsetLeft,a.offsetTop,a.offsetWidth,a.offsetHeight].join()", "10,0,110,50"},
      {"var a=$('a');[a.clientLeft,a.clientTop,a.clientWidth,a.clientHeight].join()", "2,2,106,46"},
      // No box: zeros, one zero rectangle.
      {"var n=$('n'),r=n.getClientRects();[n.offsetWidth,r.length,r[0].width,r[0].top].join()",
       "0,1,0,0"},
      {"document.documentElement.clientWidth==innerWidth", "true"},
      // Scroll setters clamp and fire "scroll" only on a change.
      {"var s=$('s'),k=0;s.addEventListener('scroll',function(){k++});"
       "s.scrollTop=-5;var a=s.scrollTop;s.scrollTop=1e6;var m=s.scrollTop;s.scrollTop=m;"
       "[a,m>0,m==s.scrollHeight-s.clientHeight,k].join()",
       "0,true,true,1"},
      {"var s=$('s');s.scrollBy(0,7);s.scrollBy(5);[s.scrollLeft,s.scrollTop].join()", "0,7"},
      {"var s=$('s');s.scrollTo({top:9});s.scroll(0,4);s.scrollTop", "4"},
      // The lookup table answers like the walk from the eighth query on.
      {"var o=[];for(var i=0;i<12;i++)o.push($('a').getBoundingClientRect().width);o.join()",
       "110,110,110,110,110,110,110,110,110,110,110,110"},
      {"DOMRect=5;var r=$('a').getBoundingClientRect();Object.keys(r).join()",
       "x,y,top,left,right,bottom,width,height"},
  };
  for (const Case &c : cases) {
    std::string expr = std::string("var $=function(i){return document.getElementById(i)};") + c.expr;
    EXPECT_EQ(eval(k_boxes, expr), c.want) << c.expr;
  }
}

// A page whose scripts never change it reads its layout from its first
// script on: while it is parsed, at DOMContentLoaded and at load.
TEST_F(Geometry, ScriptsOfAPageThatNeverChangesReadItsLayout) {
  const char page[] =
      "<!doctype html><style>body{margin:0}#a{height:500px}#b{height:20px}</style>"
      "<div id=a></div><div id=b></div><script>var readings = [];"
      "function read(when) { var b = document.getElementById('b');"
      " readings.push(when + ':' + b.offsetTop + ':' + Math.round(b.getBoundingClientRect().top)); }"
      "read('parse'); addEventListener('DOMContentLoaded', function () { read('ready'); });"
      "addEventListener('load', function () { read('load'); });</script>";
  EXPECT_EQ(eval(page, "readings.join()"), "parse:500:500,ready:500:500,load:500:500");
}

// Rectangles are where the element is drawn, relative to the view; offsets
// are from the offsetParent's padding edge (the document's origin for the
// body), whatever is scrolled.
TEST_F(Geometry, RectanglesAndOffsetsAreWhereTheElementIsDrawn) {
  const char *page =
      "<html><body style='margin:8px;padding-top:1px'>"
      "<div id=m style='margin:20px;height:10px'></div>"
      "<div id=rel style='position:relative;margin-left:50px;border:5px solid;padding:7px'>"
      "<div id=c style='margin-left:3px;height:4px'></div></div>"
      "<table style='border-spacing:0'><tr><td id=td style='padding:6px'><b id=inb "
      "style='display:block'>x</b></td></tr></table>"
      "<p id=p style='margin:0'>text <span id=ib style='display:inline-block;width:30px;"
      "height:10px;margin-left:4px'></span><span id=rib style='display:inline-block;"
      "position:relative;left:7px;top:3px;width:10px;height:10px'></span></p>"
      "<div id=s style='height:50px;overflow:scroll'><div style='height:20px'></div>"
      "<div id=in style='height:300px'>x</div></div>"
      "<div id=f style='position:fixed;top:5px;left:6px;width:10px;height:10px'></div>"
      "<div style='height:3000px'></div></body></html>";
  struct Case {
    const char *expr, *want;
  } cases[] = {
      {"var r=$('m').getBoundingClientRect();[r.x,r.y,r.width].join()", "28,29,944"},
      {"var m=$('m');[m.offsetLeft,m.offsetTop,m.offsetParent===document.body].join()",
       "28,29,true"},
      // The offsetParent's padding edge: its border (5) and padding (7) in.
      {"var c=$('c');[c.offsetParent===$('rel'),c.offsetLeft,c.offsetTop].join()", "true,10,7"},
      {"var c=$('c').getBoundingClientRect(),r=$('rel').getBoundingClientRect();"
       "[c.x-r.x,c.y-r.y].join()",
       "15,12"},
      {"var b=$('inb');[b.offsetParent===$('td'),b.offsetLeft,b.offsetTop].join()", "true,6,6"},
      // An inline-block is where its placeholder is drawn in the line.
      {"var i=$('ib').getBoundingClientRect(),p=$('p').getBoundingClientRect();"
       "[i.x>p.x+20,i.x<p.x+80,i.y>=p.y,i.bottom<=p.bottom+1,i.width].join()",
       "true,true,true,true,30"},
      {"var i=$('ib');[i.offsetLeft==Math.floor(i.getBoundingClientRect().x+0.5),"
       "i.offsetTop==Math.floor(i.getBoundingClientRect().y+0.5)].join()",
       "true,true"},
      // A relatively positioned inline-block is reported where its offset
      // draws it: moved from its place in the line.
      {"var a=$('ib').getBoundingClientRect(),b=$('rib').getBoundingClientRect();"
       "[b.x-a.right,b.y-a.y].join()",
       "7,3"},
      // A scrolled container moves the rectangles of what it holds, not the
      // offsets.
      {"var s=$('s'),i=$('in'),t0=i.getBoundingClientRect().top,o0=i.offsetTop;s.scrollTop=15;"
       "[t0-i.getBoundingClientRect().top,o0-i.offsetTop].join()",
       "15,0"},
      // The view's scroll moves every rectangle but a fixed box's.
      {"var t0=$('m').getBoundingClientRect().top;scrollTo(0,100);"
       "var f=$('f').getBoundingClientRect();"
       "[t0-$('m').getBoundingClientRect().top,f.x,f.y,$('m').offsetTop].join()",
       "100,6,5,29"},
      {"scrollTo(0,100);var r=$('m').getClientRects();[r.length,r[0].top].join()", "1,-71"},
  };
  for (const Case &c : cases) {
    std::string expr = std::string("var $=function(i){return document.getElementById(i)};") + c.expr;
    EXPECT_EQ(eval(page, expr), c.want) << c.expr;
  }
}

// An inline element (no box of its own) answers its line fragments: one
// rectangle per line its text reaches, as wide as that text and as tall as
// its font (19 px for 16 px DejaVu Sans) around the line's baseline,
// relative to the view as block elements are; offsets are those of its
// first fragment and the size of their union.
TEST_F(Geometry, InlineElementsAnswerTheirLineFragments) {
  const char *page =
      "<!doctype html><html><body style='margin:0;font:16px sans-serif;line-height:20px'>"
      "<p id=p style='margin:0;width:200px'><span id=s1>Some </span><a id=a href=#x>link text</a>"
      " and <em id=e>an emphasis long enough to wrap</em>.</p>"
      "<div id=d><span id=t style='line-height:30px'>X</span> <span id=empty></span>"
      "<span id=none style='display:none'>n</span></div>"
      "<div><span style='display:inline-block;margin-left:30px'><b id=ib>bold</b></span></div>"
      "<div id=sc style='height:40px;overflow:scroll'><div style='height:100px'></div>"
      "<span id=in>x</span></div>"
      "<div style='height:2000px'></div></body></html>";
  struct Case {
    const char *expr, *want;
  } cases[] = {
      // Right after the text before it, on the first line: the 20 px line's
      // baseline is 15 px down, the font reaches 15 px above it.
      {"var a=$('a').getBoundingClientRect(),s=$('s1').getBoundingClientRect();"
       "[a.x==s.right,a.y,a.height,a.width>40,a.width<120].join()",
       "true,0,19,true,true"},
      {"var a=$('a'),r=a.getBoundingClientRect();[a.offsetLeft==Math.round(r.x),a.offsetTop,"
       "a.offsetWidth==Math.round(r.width),a.offsetHeight,a.offsetParent===document.body].join()",
       "true,0,true,19,true"},
      // Two lines: one rectangle each, the second a line lower from the
      // left edge; the bounding rectangle holds both.
      {"var r=$('e').getClientRects(),b=$('e').getBoundingClientRect();"
       "[r.length>1,r[1].y-r[0].y,r[1].x,r[0].right<=200,b.y,b.height==20*(r.length-1)+19,"
       "$('e').offsetHeight==b.height].join()",
       "true,20,0,true,0,true,true"},
      // Its own line height makes its line 30 px high; the text sits 5 px
      // down (half the leading, in whole pixels), the block is that high.
      {"var d=$('d').getBoundingClientRect(),t=$('t').getBoundingClientRect();"
       "[t.y-d.y,t.height,d.height].join()",
       "5,19,30"},
      // No text: its place, no width; not shown: one zero rectangle.
      {"var r=$('empty').getClientRects();[r.length,r[0].width,r[0].height,r[0].x>10].join()",
       "1,0,19,true"},
      {"var r=$('none').getClientRects();[r.length,r[0].width,r[0].height,$('none').offsetHeight]"
       ".join()",
       "1,0,0,0"},
      // Inside an inline-block: where the block is drawn in the line.
      {"$('ib').getBoundingClientRect().x", "30"},
      // A scrolled container and the view move the rectangles, not the
      // offsets.
      {"var i=$('in'),t0=i.getBoundingClientRect().top,o0=i.offsetTop;$('sc').scrollTop=50;"
       "[t0-i.getBoundingClientRect().top,o0-i.offsetTop].join()",
       "50,0"},
      {"var t0=$('a').getBoundingClientRect().top;scrollTo(0,100);"
       "[t0-$('a').getBoundingClientRect().top,$('a').offsetTop].join()",
       "100,0"},
  };
  for (const Case &c : cases) {
    std::string expr = std::string("var $=function(i){return document.getElementById(i)};") + c.expr;
    EXPECT_EQ(eval(page, expr), c.want) << c.expr;
  }
}

// elementFromPoint and elementsFromPoint answer the inline element whose
// line fragment (as getClientRects gives it) holds the point, the
// innermost first, before the block the text lies in; around the text, or
// above a fragment in its taller line box, the block answers.
TEST_F(Geometry, PointsOnInlineElementsAnswerTheElements) {
  const char *page =
      "<!doctype html><html><body style='margin:0;font:16px sans-serif'>"
      "<p id=p style='margin:0;width:400px'>Some <a id=a href=#x>link <b id=b>bold</b> text</a>"
      " and <span id=n style='pointer-events:none'>quiet</span> words</p>"
      "<div id=d><span id=t style='line-height:40px'>tall</span></div></body></html>";
  std::string expr =
      "var $=function(i){return document.getElementById(i)},at=function(x,y){"
      "var e=document.elementFromPoint(x,y);return e?e.id||e.nodeName:'null'};"
      "var a=$('a').getClientRects()[0],b=$('b').getBoundingClientRect(),"
      "n=$('n').getBoundingClientRect(),t=$('t').getBoundingClientRect(),"
      "d=$('d').getBoundingClientRect();"
      "[at(a.x+2,a.y+2),at(b.x+2,b.y+b.height/2),"
      "document.elementsFromPoint(b.x+2,b.y+2).map(function(e){return e.id||e.nodeName})"
      ".join('/'),at(n.x+2,n.y+2),at(390,a.y+2),at(t.x+2,t.y+2),at(t.x+2,d.y+2)].join()";
  EXPECT_EQ(eval(page, expr), "a,b,b/a/p/BODY/HTML,p,p,t,d");
}

// The observers report the same rectangles as getBoundingClientRect.
// An inline element's are the union of its line fragments, as its
// getBoundingClientRect gives it, and it intersects the view.
TEST_F(Geometry, ObserverRectanglesAgreeWithTheMembers) {
  const char *page =
      "<html><body style='margin:0'><div id=t style='margin:20px;border:3px solid;height:10px'>"
      "</div><p style='margin:0;width:200px'>Some <a id=l href=#>link text long enough to go"
      " on to a second line</a></p><script>var got={};new IntersectionObserver(function(es){"
      "es.forEach(function(e){var b=e.boundingClientRect;got[e.target.id]=[e.isIntersecting,"
      "b.x,b.y,b.width,b.height].join()})}).observe(document.getElementById('t'));"
      "new IntersectionObserver(function(es){es.forEach(function(e){var b=e.boundingClientRect;"
      "got[e.target.id]=[e.isIntersecting,b.x,b.y,b.width,b.height].join()})}).observe("
      "document.getElementById('l'));</script></body></html>";
  EXPECT_EQ(eval(page,
                 "document.body.offsetWidth;var r=document.getElementById('t')"
                 ".getBoundingClientRect();got.t+'|'+[r.x,r.y,r.width,r.height].join()"),
            "true,20,20,960,16|20,20,960,16");
  EXPECT_EQ(eval(page,
                 "document.body.offsetWidth;var r=document.getElementById('l')"
                 ".getBoundingClientRect();[got.l==[true,r.x,r.y,r.width,r.height].join(),"
                 "r.width>100,r.height>30].join()"),
            "true,true,true");
}

TEST_F(Geometry, QueriesAndDispatch) {
  const char *page =
      "<html><body><div id=r class='a b'><p id=q class=a>x</p><span class='b a'>y</span></div>"
      "</body></html>";
  struct Case {
    const char *expr, *want;
  } cases[] = {
      {"var r=$('r');[r.getElementById('r')===r,r.getElementById('q')===$('q'),r.getElementById('')]"
       ".join()",
       "true,true,"},
      {"var r=$('r');Array.prototype.map.call(r.getElementsByClassName('a b'),function(e){"
       "return e===r.lastChild}).join()+'|'+r.getElementsByClassName('  ').length",
       "true|0"},
      {"var r=$('r');[r.attachEvent('onclick',function(){}),r.detachEvent()].join()", "true,true"},
      {"var r=$('r'),q=$('q'),log=[];r.addEventListener('x',function(e){log.push(e.target===q);"
       "e.preventDefault()});var o={type:'x',cancelable:true};"
       "[q.dispatchEvent(o),o.bubbles,log.join()].join()",
       "false,true,true"},
      {"var q=$('q'),k=0,f=function(){k++};q.addEventListener('y',f);q.addEventListener('y',f);"
       "q.addEventListener('y',f,true);q.removeEventListener('y',f);"
       "[q.dispatchEvent({type:'y'}),k].join()",
       "true,1"},
      {"var c=new AbortController();c.abort();var k=0;$('q').addEventListener('z',function(){k++},"
       "{signal:c.signal});$('q').dispatchEvent({type:'z'});k",
       "0"},
  };
  for (const Case &c : cases) {
    std::string expr = std::string("var $=function(i){return document.getElementById(i)};") + c.expr;
    EXPECT_EQ(eval(page, expr), c.want) << c.expr;
  }
}

TEST_F(Geometry, ObserversDeliverAfterLayout) {
  const char *page =
      "<html><body style='margin:0'><div id=t>t</div><div id=z style='width:0;height:0'></div>"
      "<div style='height:5000px'></div><div id=far style='height:10px'>f</div>"
      "<script>var io=[],ro=[];function nm(x){return ['t','far','z'].filter(function(i){"
      "return document.getElementById(i)===x})[0]}"
      "var o=new IntersectionObserver(function(es){es.forEach(function(e){"
      "io.push(nm(e.target)+':'+e.isIntersecting+':'+e.intersectionRatio)})},{rootMargin:7});"
      "o.observe(document.getElementById('t'));o.observe(document.getElementById('far'));"
      "o.observe(document.getElementById('z'));o.observe(document.getElementById('t'));"
      "var r=new ResizeObserver(function(es){es.forEach(function(e){var t=e.target;"
      "ro.push(nm(t)+':'+(Math.floor(e.contentRect.height+0.5)==t.clientHeight)+':'+"
      "(Math.floor(e.borderBoxSize[0].blockSize+0.5)==t.offsetHeight))})});"
      "r.observe(document.getElementById('t'));r.unobserve(document.getElementById('t'));"
      "</script></body></html>";
  EXPECT_EQ(eval(page, "document.body.offsetWidth;io.join()+'|'+ro.join()+'|'+o.rootMargin+'|'+o.thresholds.length"),
            "t:true:1,far:false:0,z:true:1|t:true:true|0px|0");
  // Later layouts report only changes of the intersecting state.
  EXPECT_EQ(eval(page,
                 "document.body.offsetWidth;var t=document.getElementById('t');t.appendChild(document.createElement('br'));"
                 "t.appendChild(document.createTextNode('more'));"
                 "document.body.offsetWidth;io.length+'|'+ro.join()"),
            "3|t:true:true,t:true:true");
}

}  // namespace
