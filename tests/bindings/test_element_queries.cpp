// Element queries, listeners and dispatch, and the geometry members of a
// page that was never laid out (no layout root: zeros and the viewport).
#include "tests/bindings/dom_page.h"
#include "webapi/kx_webapi.h"

namespace {

// Both tests query this tree. Classes x and y together occur on the div itself, on the span in the
// other order and on the paragraph inside the template, so a search from the div must return the
// span alone. It leaves out its own root and the template's content.
const char k_page[] =
    "<!doctype html><html><head></head><body>"
    "<div id=a class='x y'><p id=b class=x>one</p><span id=c class='y x'>two</span>"
    "<template id=t><p id=in class='x y'>in</p></template></div>"
    "</body></html>";

TEST(BindingsElementQueries, QueriesListenersAndDispatch) {
  kx_webapi_init();  // a listener's signal comes from AbortController
  kx_dom_page page{k_page};
  // The rows run in order on one page, so listeners and var names outlive the row that made them.
  // In the listener row, three registrations leave two: the second is a duplicate and the
  // capturing one counts apart. Both fire at the target, so once is 2, and with the plain one
  // removed k is 1.
  const kx_js_case cases[] = {
      {"$('a').getElementById('a') === $('a')", "true"},
      {"show($('a').getElementById('c'))", "<span id=\"c\" class=\"y x\">two</span>"},
      // Empty ids and ids inside a template are not found.
      {"[$('a').getElementById(''), $('a').getElementById('in'), $('b').getElementById('c')].join()",
       ",,"},
      {"Array.prototype.map.call($('a').getElementsByClassName('x  y'), (n) => n === $('c')).join()",
       "true"},
      {"$('a').getElementsByClassName(' \\t').length", "0"},
      {"[$('a').attachEvent('onclick', () => 1), $('a').detachEvent('onclick')].join()", "true,true"},
      // A plain object becomes a bubbling event aimed at the node.
      {"var log = []; $('a').addEventListener('x', (e) => { log.push(e.target === $('b')); "
       "e.preventDefault(); }); var ev = {type: 'x', cancelable: true};"
       "[$('b').dispatchEvent(ev), ev.bubbles, log.join()].join()",
       "false,true,true"},
      {"$('b').dispatchEvent({type: 'x', bubbles: false})", "true"},
      {"[$('b').dispatchEvent({}), $('b').dispatchEvent()].join()", "true,false"},
      {"var k = 0, f = () => k++; $('c').addEventListener('y', f); $('c').addEventListener('y', f);"
       "$('c').addEventListener('y', f, true); $('c').dispatchEvent({type: 'y'}); var once = k;"
       "$('c').removeEventListener('y', f); k = 0; $('c').dispatchEvent({type: 'y'}); once + ',' + k",
       "2,1"},
      {"var c = new AbortController(); c.abort(); var n = 0;"
       "$('c').addEventListener('z', () => n++, {signal: c.signal}); $('c').dispatchEvent({type: 'z'}); n",
       "0"},
  };
  for (const kx_js_case &c : cases) EXPECT_EQ(page.eval(c.source), c.expected) << c.source;
}

TEST(BindingsElementQueries, GeometryWithoutLayout) {
  kx_dom_page page{k_page};
  // Nothing can scroll without a layout, so scrollTop stays 0 after 50 is assigned. The row that
  // replaces DOMRect comes last because the change stays on this page; it shows that a rectangle
  // is built without calling the page's constructor.
  const kx_js_case cases[] = {
      {"var r = $('a').getBoundingClientRect(); [r.x, r.y, r.width, r.height, r.right].join()",
       "0,0,0,0,0"},
      {"var r = $('a').getClientRects(); r.length + ',' + r[0].bottom", "1,0"},
      {"[$('a').offsetWidth, $('a').clientWidth, $('a').scrollHeight, $('a').scrollTop].join()",
       "0,0,0,0"},
      {"var h = root.firstChild.nextSibling || root.firstChild; h.clientWidth > 0 && "
       "h.clientWidth === root.querySelector('body').clientWidth",
       "true"},
      {"$('a').scrollTop = 50; $('a').scrollBy(3, 4); $('a').scrollIntoView(); $('a').scrollTop", "0"},
      {"DOMRect = function () { throw 1; }; Object.keys($('a').getBoundingClientRect()).join()",
       "x,y,top,left,right,bottom,width,height"},
  };
  // The source is printed on failure, as rows have no names.
  for (const kx_js_case &c : cases) EXPECT_EQ(page.eval(c.source), c.expected) << c.source;
}

}  // namespace
