// Shadow roots, slots, template contents, frame documents without scripts,
// image state and the element state members.
#include "bindings/bindings_internal.h"
#include "tests/bindings/dom_page.h"

namespace {

const char k_page[] =
    "<!doctype html><html><body id=bd>"
    "<div id=host>lead<b slot=s1 id=h1>1</b><i id=h2>2</i><u slot=s1 id=h3>3</u></div>"
    "<div id=plain><span id=child>c</span></div>"
    "<template id=tpl><p id=tp>t</p>text</template><meta id=meta content=m>"
    "<div id=t1 tabindex=' 12ab'></div><div id=t2 tabindex=''></div><div id=t3></div>"
    "<button id=btn></button><div id=t4 tabindex=99999999999></div>"
    "<div id=t5 tabindex=-7></div>"
    "<label id=l1 for=in1>x</label><input id=in1><label id=l2 for=d1></label>"
    "<label id=l3><span><input type=hidden><select id=sel></select></span></label>"
    "<label id=l4 for=missing><textarea></textarea></label><div id=d1></div>"
    "<img id=img1><img id=img2 src=/never.png><a id=a1 href=/x></a><a id=a2></a>"
    "<div id=d2 draggable=TRUE></div><img id=img3 draggable=false>"
    "<button id=opener popovertarget=pop></button><div id=pop popover></div>"
    "<iframe id=fr></iframe>"
    "</body></html>";

TEST(BindingsShadow, AttachShadowAndShadowRoot) {
  kx_dom_page page{k_page};
  const kx_js_case cases[] = {
      {"var h = $('host'); var r = h.attachShadow({mode: 'open'});"
       "[r === h.shadowRoot, r === h.attachShadow({mode: 'closed'}), r.mode, r.host === h,"
       " Object.getOwnPropertyDescriptor(r, 'host').get.name].join()",
       "true,true,open,true,get host"},
      // The holder is an ordinary child: markup set on it is found from the
      // host, and it is the host's last child. Its mode is engine state, in
      // no attribute: the markup shows it as a declarative shadow root.
      {"r.innerHTML = '<slot name=s1 id=ns></slot><slot id=ds></slot>';"
       "[h.querySelector('#ns') !== null, h.lastChild === r, r.getAttributeNames().length,"
       " r.attributes.length, h.innerHTML.slice(h.innerHTML.indexOf('<template'))].join()",
       "true,true,0,0,<template shadowrootmode=\"open\"><slot name=\"s1\" id=\"ns\"></slot>"
       "<slot id=\"ds\"></slot></template>"},
      // A closed root is returned but not shown; other modes are "open".
      {"var p = $('plain'); var c = p.attachShadow({mode: 'closed'});"
       "[p.shadowRoot, c.mode, $('child').attachShadow({mode: 'x'}).mode,"
       " $('child').attachShadow().mode].join()",
       ",closed,open,open"},
      // Attributes a page sets or removes on the holder change no mode.
      {"c.setAttribute('shadowrootmode', 'open'); c.removeAttribute('shadowrootmode');"
       "c.setAttribute('data-kx-shadow-root', 'open'); c.removeAttribute('data-kx-shadow-root');"
       "[p.shadowRoot, c.mode, p.outerHTML].join()",
       ",closed,<div id=\"plain\"><span id=\"child\">c<template shadowrootmode=\"open\"></template>"
       "</span><template shadowrootmode=\"closed\"></template></div>"},
      {"try { $('child').firstChild.attachShadow({}); 'no' } catch (e) { e.name + ':' + e.message }",
       "TypeError:attachShadow requires an Element host"},
      {"$('bd').shadowRoot", "null"},
  };
  for (const auto &c : cases) EXPECT_EQ(page.eval(c.source), c.expected) << c.source;
}

TEST(BindingsShadow, SlotsAndAssignment) {
  kx_dom_page page{k_page};
  page.eval("var h = $('host'); var r = h.attachShadow({mode: 'open'});"
            "r.innerHTML = '<div><slot name=s1 id=ns></slot></div><slot id=ds>fb<em>e</em></slot>"
            "<slot name=none id=es>f1<em id=fe>f2</em></slot>'; 1");
  auto names = "function ids(list) { return list.map(function (n) {"
               " return n.nodeType === 3 ? '#' + n.textContent : n.id; }).join(); } 1";
  page.eval(names);
  const kx_js_case cases[] = {
      {"ids($('ns').assignedNodes())", "h1,h3"},
      // The default slot takes text and unnamed elements; elements only for
      // assignedElements.
      {"ids($('ds').assignedNodes())", "#lead,h2"},
      {"ids($('ds').assignedElements())", "h2"},
      // Nothing assigned: flatten gives the slot's own children.
      {"ids($('es').assignedNodes()) + '|' + ids($('es').assignedNodes({flatten: true}))",
       "|#f1,fe"},
      {"ids($('es').assignedElements({flatten: 1}))", "fe"},
      {"ids($('ns').assignedNodes({flatten: true}))", "h1,h3"},
      {"Array.isArray($('h1').assignedNodes()) && $('h1').assignedNodes().length", "0"},
      {"[$('h1').assignedSlot.id, $('h2').assignedSlot.id, h.firstChild.assignedSlot.id,"
       " $('child').assignedSlot, r.assignedSlot].join()",
       "ns,ds,ds,,"},
  };
  for (const auto &c : cases) EXPECT_EQ(page.eval(c.source), c.expected) << c.source;
}

TEST(BindingsShadow, TemplateContent) {
  kx_dom_page page{k_page};
  const kx_js_case cases[] = {
      {"var t = $('tpl'), c = t.content; [c === t.content, c.childNodes.length,"
       " c.firstChild.id, c.firstChild !== $('tp'), c.nodeType].join()",
       "true,2,tp,true,11"},
      // A copy made on first use: later changes on either side stay apart.
      {"t.innerHTML = '<b>new</b>'; c.firstChild.remove();"
       "[t.content === c, c.textContent, $('tp')].join()",
       "true,text,"},
      {"$('meta').content + '|' + $('bd').content + '|' + $('host').firstChild.content", "m||"},
  };
  for (const auto &c : cases) EXPECT_EQ(page.eval(c.source), c.expected) << c.source;
}

TEST(BindingsShadow, ElementState) {
  kx_dom_page page{k_page};
  const kx_js_case cases[] = {
      {"['t1', 't2', 't3', 'btn', 't4', 't5'].map(function (i) { return $(i).tabIndex; }).join()",
       "12,0,-1,0,2147483647,-7"},
      {"$('t3').tabIndex = '4.9'; $('t3').getAttribute('tabindex')", "4"},
      {"$('bd').firstChild.firstChild.tabIndex", "-1"},
      {"[$('l1').control.id, $('l2').control, $('l3').control.id, $('l4').control].join()",
       "in1,,sel,"},
      {"$('bd').control", "null"},
      {"$('l1').htmlFor + '|' + $('t3').htmlFor", "in1|"},
      {"$('t3').htmlFor = 'z'; $('t3').getAttribute('for')", "z"},
      {"['d2', 'img3', 'img1', 'a1', 'a2', 't3'].map(function (i) { return $(i).draggable; }).join()",
       "true,false,true,true,false,false"},
      {"$('t3').draggable = 1; $('t3').getAttribute('draggable')", "true"},
      {"$('opener').popoverTargetElement.id + '|' + $('t3').popoverTargetElement", "pop|null"},
      {"$('t3').popoverTargetElement = $('d1'); $('t3').getAttribute('popovertarget')", "d1"},
      {"$('t3').popoverTargetElement = null; $('t3').hasAttribute('popovertarget')", "false"},
      {"$('t3').popoverTargetElement = make('p'); $('t3').popoverTargetElement = 5;"
       "$('t3').hasAttribute('popovertarget')",
       "false"},
      {"[$('t3').isConnected, make('p').isConnected, $('t3').ownerDocument === root,"
       " make('svg').namespaceURI].join()",
       "true,false,true,http://www.w3.org/1999/xhtml"},
      // Images without a record: no src is complete, a pending one is not.
      {"[$('img1').complete, $('img2').complete, $('img2').naturalWidth, $('d1').complete,"
       " $('d1').naturalHeight].join()",
       "true,false,0,true,0"},
      {"$('img1').naturalWidth = 5; $('img1').naturalWidth", "0"},
      // A frame that has not loaded has no document and no window.
      {"$('fr').contentDocument + '|' + $('fr').contentWindow + '|' + $('d1').contentWindow",
       "null|null|null"},
  };
  for (const auto &c : cases) EXPECT_EQ(page.eval(c.source), c.expected) << c.source;
}

TEST(BindingsShadow, GraftedFrameDocument) {
  // A frame loaded without scripts of its own: contentDocument is a new
  // plain document object at each read over the grafted root element.
  kx_dom_page page{k_page};
  kx_node *frame = page.node("fr");
  kx_node *parsed = kx_html_parse("<html><head></head><body><p id=q>in</p></body></html>", -1);
  kx_node *html = kx_node_find_first_element(parsed, "html");
  kx_node_adopt(html);
  kx_node_append_child(frame, html);
  kx_node_free(parsed);
  const kx_js_case cases[] = {
      {"var f = $('fr'), a = f.contentDocument, b = f.contentDocument;"
       "[a !== b, a.documentElement === b.documentElement, a.body.tagName, a.head.tagName,"
       " a.nodeType, a.getElementById('q').textContent, a.getElementById('nope'),"
       " a.querySelector('p').id, a.querySelectorAll('p').length].join()",
       "true,true,BODY,HEAD,9,in,,q,1"},
      {"f.contentWindow === this", "true"},
      // Its methods are ordinary enumerable properties after its data.
      {"var k = Object.keys(a); ['getElementById', 'querySelector', 'querySelectorAll']"
       ".map(function (n) { return n + a[n].length + a.propertyIsEnumerable(n) +"
       " (k.indexOf(n) > k.indexOf('defaultView')); }).join()",
       "getElementById1truetrue,querySelector1truetrue,querySelectorAll1truetrue"},
  };
  for (const auto &c : cases) EXPECT_EQ(page.eval(c.source), c.expected) << c.source;
}

}  // namespace
