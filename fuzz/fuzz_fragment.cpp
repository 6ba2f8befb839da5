// HTML fragment parsing as page scripts reach it: the bytes after the first
// two are markup (UTF-8, damaged sequences replaced) that the page hands to
// innerHTML, outerHTML, insertAdjacentHTML (all four places),
// DOMParser.parseFromString (HTML, XML, XHTML and SVG), a range's
// createContextualFragment or a template's contents, on an element of a
// kind the first byte chooses (tables, select, raw-text and escapable
// raw-text elements, SVG and MathML among them). The second byte chooses
// the entry.
//
// Checks: the tree the parse left is consistent (every child's parent,
// index and siblings agree); text and an attribute value holding the
// markup, serialised and parsed again, come back unchanged (line breaks
// written as CR and NUL characters aside, which parsing always rewrites).
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/js_page.h"

static kx_fuzz_js_page g_page;

// A JavaScript string literal of UTF-8 text, every character outside
// printable ASCII written as \u{...}.
static std::string js_literal(const std::string &bytes) {
  char *valid = g_utf8_make_valid(bytes.data(), (gssize)bytes.size());
  std::string out = "\"";
  for (const char *p = valid; *p; p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out += (char)c;
    } else {
      char buf[16];
      snprintf(buf, sizeof buf, "\\u{%x}", (unsigned)c);
      out += buf;
    }
  }
  g_free(valid);
  return out + "\"";
}

// Defined once: fzRun(context, entry, markup) returns what it found wrong.
static const char kCheck[] =
    "function fzRun(fzCtx,fzHow,fzText){var fz='';(function(){"
    "var CTX=['div','table','tbody','tr','select','template','textarea','title','script','style',"
    "'svg','math','noscript','iframe','plaintext','html','body','head','frameset','ruby','p','ul',"
    "'colgroup','foreignObject','xmp','caption','option','pre'];"
    "var SVG='http://www.w3.org/2000/svg',MML='http://www.w3.org/1998/Math/MathML';"
    "var c=CTX[fzCtx%CTX.length],host=document.body||document.documentElement;"
    "var el=c=='svg'||c=='foreignObject'?document.createElementNS(SVG,c):"
    "c=='math'?document.createElementNS(MML,c):document.createElement(c);"
    "host.appendChild(el);var roots=[host];"
    "try{switch(fzHow%6){"
    "case 0:el.innerHTML=fzText;break;"
    "case 1:var w=document.createElement('span');el.appendChild(w);w.outerHTML=fzText;break;"
    "case 2:el.insertAdjacentHTML(['beforebegin','afterbegin','beforeend','afterend'][(fzHow>>3)%4],fzText);break;"
    "case 3:var d=new DOMParser().parseFromString(fzText,['text/html','application/xml','application/xhtml+xml',"
    "'image/svg+xml','text/xml'][(fzHow>>3)%5]);roots.push(d);d.documentElement&&d.documentElement.outerHTML;break;"
    "case 4:var r=document.createRange();r.selectNodeContents(el);el.appendChild(r.createContextualFragment(fzText));break;"
    "default:var t=document.createElement('template');t.innerHTML=fzText;roots.push(t.content);"
    "el.appendChild(t.content.cloneNode(true));t.innerHTML;break}}catch(e){}"
    "var seen=0;function walk(n,depth){if(depth>4096||++seen>200000)return;var kids=n.childNodes,prev=null;"
    "for(var i=0;i<kids.length;i++){var k=kids[i];"
    "if(k.parentNode!==n)fz='a child does not name its parent';"
    "if(k.previousSibling!==prev)fz='a child does not name its previous sibling';"
    "if(prev&&prev.nextSibling!==k)fz='a child is not its sibling\\'s next';"
    "prev=k;walk(k,depth+1)}"
    "if(n.lastChild!==prev)fz='the last child is not the last of the children';"
    "if(n.content&&n.content.nodeType==11)walk(n.content,depth+1)}"
    "roots.forEach(function(r){walk(r,0)});"
    "el.parentNode&&el.parentNode.removeChild(el);"
    "if(!/[\\r\\0]/.test(fzText)){"
    "var a=document.createElement('div'),b=document.createElement('div');a.textContent=fzText;"
    "b.innerHTML=a.innerHTML;if(b.textContent!==fzText)fz='text does not come back unchanged';"
    "a=document.createElement('div');a.setAttribute('title',fzText);b.innerHTML=a.outerHTML;"
    "if(!b.firstChild||b.firstChild.getAttribute('title')!==fzText)fz='an attribute value does not come back unchanged'}"
    "while(host.lastChild&&host.childNodes.length>1)host.removeChild(host.lastChild)"
    "})();return fz}";

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  kx_fuzz_home();
  if (!kx_fuzz_js_page_open(&g_page, "<!DOCTYPE html><body><p>x</p></body>", "https://fuzz.test/", 0))
    abort();
  kx_fuzz_js_run(&g_page, kCheck);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 || size > 64 * 1024) return 0;
  std::string source = "fzRun(" + std::to_string(data[0]) + "," + std::to_string(data[1]) + "," +
                       js_literal(std::string((const char *)data + 2, size - 2)) + ")";
  char *answer = kx_js_eval_source(g_page.js, source.c_str(), "fuzz");
  if (answer && *answer) {
    fprintf(stderr, "fragment: %s\n", answer);
    abort();
  }
  g_free(answer);
  // The nodes the input removed are freed as the page's frame tick would,
  // so that each input's trees are gone before the next.
  kx_js_collect_detached(g_page.js);
  return 0;
}
