// The polyfill bundle end to end: the built kestrava binary loads one page
// per feature family from the loopback server, and --eval reads what the
// bundle's classes did. Each table row is one expression and its expected
// text; a page's rows run in one evaluation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/headless_run.h"
#include "tests/support/http_server.h"
#include "tests/support/loopback_test.h"
#include "tests/support/net_home.h"

// Serves small HTML pages from a loopback server, runs the headless browser on them and compares
// the text it prints with expected answers. A test first registers its page through html(), since
// the run that follows fetches it by URL. Most tests then pass a table to expect_rows, which folds
// the rows into one --eval expression, calls run_headless and splits the printed line back into
// answers. Tests that need a layout dump, a click or a disabled bundle call run_headless
// themselves and search its output. All runs share the root of this one home object.
static kx_test_net_home g_home("kx-headless-polyfills");

namespace {

using RunResult = kx_headless_run;

// The caller's arguments travel separately from the fixed --time-ms=0, so a test lists only what
// is particular to it. Passing false for with_bundle adds KX_NO_POLYFILLS=1 to the environment;
// otherwise the extra environment list stays empty.
RunResult run_headless(std::vector<std::string> args, bool with_bundle = true) {
  std::vector<std::string> env;
  if (!with_bundle) env.push_back("KX_NO_POLYFILLS=1");
  return kx_run_headless(g_home.root, {"--time-ms=0"}, args, env);
}

bool has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// expr is JavaScript source pasted inside String(...), so it must be a single expression: a comma
// at its top level would start a second argument, which String ignores. expected is compared as
// exact text, so a boolean is written "true" and a missing value "null" or "undefined".
struct Case {
  const char *expr, *expected;
};

class Polyfills : public kx_loopback_test {
 protected:
  // The reply only borrows its pointers: body belongs to the caller's string and headers is a
  // local array ended by NULL, so both are good only until this method returns. The charset is
  // spelled out so that the page's bytes are read as UTF-8.
  void html(const char *path, const std::string &body) {
    kx_test_http_reply r = {};
    r.status = 200;
    r.body = body.c_str();
    const char *headers[] = {"Content-Type: text/html; charset=utf-8", NULL};
    r.headers = headers;
    kx_test_http_route(srv, path, &r);
  }

  // Evaluates every row on the page at `path` (after `settle_ms` of
  // settling) and compares each answer with its row.
  void expect_rows(const char *path, const std::vector<Case> &rows, int settle_ms = 0) {
    // Builds one JavaScript array literal with an element per row. Elements are evaluated left to
    // right in the same page, so a row sees whatever earlier rows changed; the table in
    // FamiliesLoadOnFirstUse depends on that order.
    std::string eval = "--eval=[";
    for (size_t i = 0; i < rows.size(); i++) {
      if (i) eval += ",";
      // Each row gets a function of its own with a try block, so a row that throws answers "threw
      // ..." and the others still report. This covers errors at run time only: a syntax error in
      // one row spoils the whole expression, and then no row has an answer.
      eval += "(function(){try{return String(" + std::string(rows[i].expr) +
              ")}catch(e){return 'threw '+e}})()";
    }
    // Answers are joined with U+0001 because many of them contain commas, spaces or semicolons,
    // such as "2,-1". The doubled backslash leaves the escape for the JavaScript parser, so no raw
    // control character goes into the argument.
    eval += "].join('\\u0001')";
    RunResult r = run_headless(
        {"--url=" + url(path), "--settle-ms=" + std::to_string(settle_ms), eval});
    // A failed ASSERT leaves only this method, not the test that called it, so statements placed
    // after expect_rows in a test would still run.
    ASSERT_EQ(r.status, 0) << r.err;
    size_t at = r.out.find("eval: ");
    ASSERT_NE(at, std::string::npos) << r.out << r.err;
    // Skips the six characters of "eval: " and stops before the line's newline. If no newline
    // follows, find gives npos, the length comes out huge and substr cuts it to the end of the
    // output.
    std::string line = r.out.substr(at + 6, r.out.find('\n', at) - at - 6);
    std::vector<std::string> got;
    size_t start = 0;
    // The separator searched for is four printed characters: a backslash, x, 0 and 1. For
    // 1\x01true the first find gives 1, "1" is stored, start moves to 5, and the next pass finds
    // no separator and stores "true". At least one piece is stored even for an empty line, and
    // empty answers keep their place.
    for (;;) {
      size_t sep = line.find("\\x01", start);
      got.push_back(line.substr(start, sep == std::string::npos ? sep : sep - start));
      if (sep == std::string::npos) break;
      start = sep + 4;  // the eval line shows U+0001 escaped
    }
    // This has to stop the method before the loop below, which indexes got by row number. A count
    // that differs means that the answers can no longer be matched to their rows.
    ASSERT_EQ(got.size(), rows.size()) << line;
    for (size_t i = 0; i < rows.size(); i++) EXPECT_EQ(got[i], rows[i].expected) << rows[i].expr;
  }
};

TEST_F(Polyfills, LanguageAndDataClasses) {
  html("/p", "<p>x</p>");
  expect_rows("/p", {
      {"structuredClone({a:[1]}).a[0]", "1"},
      {"Object.hasOwn({x:1},'x') && !Object.hasOwn({},'toString')", "true"},
      {"[1,2,3].findLast(x=>x<3)+','+[1,2,3].findLastIndex(x=>x>5)", "2,-1"},
      {"[3,1,2].toSorted().join('')+[1,2,3].toReversed().join('')", "123321"},
      {"[1,2,3].toSpliced(1,1).join('')+[1,2].with(-1,9).join('')", "1319"},
      {"'a.b.c'.replaceAll('.','-')", "a-b-c"},
      {"[1,2,3].at(-1)+'abc'.at(-1)", "3c"},
      {"new DOMException('m','NotFoundError').code+new DOMException('m','NotFoundError').name",
       "8NotFoundError"},
      {"new Headers({'Content-Type':'a'}).get('content-type')", "a"},
      {"new Headers([['Set-Cookie','a=1'],['set-cookie','b=2']]).getSetCookie().join(';')",
       "a=1;b=2"},
      {"[...new Headers({B:'2',a:'1'}).keys()].join()", "a,b"},
      {"new Blob(['abc',new Uint8Array([100])]).size+new Blob(['x'],{type:'Text/Plain'}).type",
       "4text/plain"},
      {"new Blob(['abcdef']).slice(1,-1).size", "4"},
      {"new File(['ab'],'f.txt').name+(new File([],'g') instanceof Blob)", "f.txttrue"},
      {"JSON.stringify(new TextEncoder().encodeInto('h\\u00e9',new Uint8Array(2)))",
       "{\"read\":1,\"written\":1}"},
  });
}

// The output is English whatever locale is asked for, which is why the de-DE row expects commas
// for grouping and a point for the fraction.
TEST_F(Polyfills, IntlFormatsInEnglish) {
  html("/p", "<p>x</p>");
  // Dates are formatted with timeZone UTC so that the answers don't depend on the machine's zone.
  // Rounding shows in 0.256, which becomes 25.6 and then 26%, and in 2.5, which goes up to 3. The
  // collator rows would fail under a plain code unit sort, which puts C before a and x10 before
  // x9. The last segmenter row counts e with its combining accent as one segment, so with the a
  // there are two.
  expect_rows("/p", {
      {"new Intl.NumberFormat('en-US').format(1234.5)", "1,234.5"},
      {"new Intl.NumberFormat('de-DE').format(1234567.125)", "1,234,567.125"},
      {"new Intl.NumberFormat('en',{style:'currency',currency:'USD'}).format(-1234.5)",
       "-$1,234.50"},
      {"new Intl.NumberFormat('en',{style:'percent'}).format(0.256)", "26%"},
      {"new Intl.NumberFormat('en',{maximumFractionDigits:0}).format(2.5)", "3"},
      {"(1234.5).toLocaleString()", "1,234.5"},
      {"new Intl.DateTimeFormat('en-US',{timeZone:'UTC'}).format(Date.UTC(2024,0,5))",
       "1/5/2024"},
      {"new Intl.DateTimeFormat('en',{dateStyle:'full',timeZone:'UTC'}).format(Date.UTC(2024,0,5))",
       "Friday, January 5, 2024"},
      {"new Intl.DateTimeFormat('en',{hour:'numeric',minute:'2-digit',timeZone:'UTC'})"
       ".format(Date.UTC(2024,0,5,15,7))",
       "3:07 PM"},
      {"[0,1,2].map(n=>new Intl.PluralRules('en').select(n)).join()", "other,one,other"},
      {"[1,2,3,4,11,22].map(n=>new Intl.PluralRules('en',{type:'ordinal'}).select(n)).join()",
       "one,two,few,other,other,two"},
      {"new Intl.ListFormat('en').format(['a','b','c'])", "a, b, and c"},
      {"new Intl.ListFormat('en',{type:'disjunction'}).format(['a','b'])", "a or b"},
      {"new Intl.RelativeTimeFormat('en').format(-3,'days')", "3 days ago"},
      {"new Intl.RelativeTimeFormat('en',{numeric:'auto'}).format(1,'day')", "tomorrow"},
      {"['b','a','C','\\u00e1'].sort(new Intl.Collator('en').compare).join('')",
       "a\u00e1bC"},
      {"['x10','x9'].sort(new Intl.Collator('en',{numeric:true}).compare).join()", "x9,x10"},
      {"[...new Intl.Segmenter('en',{granularity:'word'}).segment('hi, you')]"
       ".filter(s=>s.isWordLike).map(s=>s.segment).join()",
       "hi,you"},
      {"[...new Intl.Segmenter('en').segment('e\\u0301a')].length", "2"},
      {"new Intl.Locale('en-latn-us').region+new Intl.Locale('en-GB').language", "USen"},
  });
}

// NumberFormat, DateTimeFormat and Collator also work called without
// `new` (pages' scripts stopped at the throw); the newer constructors
// require `new`, as in every engine.
TEST_F(Polyfills, IntlOldConstructorsWorkWithoutNew) {
  // The call runs in a page script, before --eval. If it threw, early would still exist, because
  // var is hoisted, and its row would read "undefined" instead of the date.
  html("/intl-call", "<script>var early=Intl.DateTimeFormat('en-US',{timeZone:'UTC'})"
                     ".format(Date.UTC(2024,0,5));</script>");
  // The PluralRules row catches its own error to return just the name; the wrapper in expect_rows
  // would put "threw " and the message into the answer. The subclass row checks that new on a
  // derived class yields an object with the derived prototype, where x() is found.
  expect_rows("/intl-call", {
      {"early", "1/5/2024"},
      {"Intl.NumberFormat('en-US').format(1234.5)", "1,234.5"},
      {"Intl.NumberFormat() instanceof Intl.NumberFormat", "true"},
      {"Intl.DateTimeFormat().resolvedOptions().locale", "en-US"},
      {"['b','a'].sort(Intl.Collator('en').compare).join('')", "ab"},
      {"Intl.Collator.supportedLocalesOf(['en-GB','fr']).join()", "en-GB"},
      {"Object.getPrototypeOf(new Intl.NumberFormat()) === Intl.NumberFormat.prototype", "true"},
      {"new (class extends Intl.NumberFormat { x() { return 1 } })().x()", "1"},
      {"(function(){try{Intl.PluralRules('en');return 'ran'}catch(e){return e.name}})()",
       "TypeError"},
  });
}

// Results arrive through callbacks and promises after the script has ended, so the page collects
// them in log and the rows read it only after settling.
TEST_F(Polyfills, IndexedDBAndStreamsRunTheirTasks) {
  // The add with id 1 repeats a key already put, and its error handler calls preventDefault;
  // without that the failed request would abort the transaction and oncomplete, which starts all
  // the reads, would not run. The records go in as 2 then 1, so keys:1,2 shows sorting by key,
  // while the prev cursor walks back as 2,1. Index by finds n 'b' in record 2.
  html("/p",
       "<script>var log=[];"
       "var r=indexedDB.open('db',1);"
       "r.onupgradeneeded=function(){var s=r.result.createObjectStore('s',{keyPath:'id'});"
       "s.createIndex('by','n');log.push('upgrade')};"
       "r.onsuccess=function(){var db=r.result;var tx=db.transaction('s','readwrite');"
       "var st=tx.objectStore('s');st.put({id:2,n:'b'});st.put({id:1,n:'a'});"
       "st.add({id:1,n:'dup'}).onerror=function(e){e.preventDefault();log.push('dup')};"
       "tx.oncomplete=function(){var q=db.transaction('s').objectStore('s');"
       "var g=q.get(1);g.onsuccess=function(){log.push('get:'+g.result.n)};"
       "var k=q.getAllKeys();k.onsuccess=function(){log.push('keys:'+k.result)};"
       "var i=q.index('by').get('b');i.onsuccess=function(){log.push('index:'+i.result.id)};"
       "var c=q.openCursor(IDBKeyRange.lowerBound(1),'prev');var seen=[];"
       "c.onsuccess=function(){var cur=c.result;if(cur){seen.push(cur.key);cur.continue()}"
       "else log.push('cursor:'+seen)}}};"
       "var got=[];"
       "new ReadableStream({start(c){c.enqueue('a');c.enqueue('b');c.close()}})"
       ".pipeThrough(new TransformStream({transform(ch,c){c.enqueue(ch.toUpperCase())}}))"
       ".pipeTo(new WritableStream({write(ch){got.push(ch)}}))"
       ".then(function(){log.push('piped:'+got.join(''))});"
       "var e=new TextEncoderStream();"
       "e.readable.pipeThrough(new TextDecoderStream()).getReader().read()"
       ".then(function(r){log.push('text:'+r.value)});"
       "e.writable.getWriter().write('h\\u00e9');"
       "new Blob(['bl']).stream().getReader().read().then(function(r){log.push('blob:'+r.value.length)});"
       "setImmediate(function(){log.push('immediate')});"
       "</script>");
  // The database entries are compared in the order logged, since that order is part of what is
  // tested. The stream, blob and setImmediate entries come from independent chains, so they are
  // sorted first and only their presence and content count. The 400 ms gives all of them time to
  // finish.
  expect_rows("/p",
              {
                  {"typeof ReadableStream+typeof WritableStream+typeof TransformStream",
                   "functionfunctionfunction"},
                  {"log.filter(x=>/^(upgrade|dup|get|keys|index|cursor)/.test(x)).join(' ')",
                   "upgrade dup get:a keys:1,2 index:2 cursor:2,1"},
                  {"log.filter(x=>/^(piped|text|blob|immediate)/.test(x)).sort().join(' ')",
                   "blob:2 immediate piped:AB text:h\u00e9"},
                  {"typeof __kx_idb", "undefined"},
              },
              400);
}

TEST_F(Polyfills, DomFamilies) {
  html("/p",
       "<html><head><style>#a{width:100px;height:20px}</style></head><body>"
       "<div id=a></div><div id=w><i></i><b><u></u></b><s></s></div></body></html>");
  // The first row compares the walker's nodes one by one with querySelectorAll, which returns
  // document order. The right edge of DOMRect(1,2,3,4) is x plus width, 1 + 3 = 4. The @media
  // block counts as one rule, so replaceSync leaves two. The ResizeObserverEntry is given only a
  // contentRect, and its block size is that rectangle's height, 6.
  expect_rows("/p", {
      {"(function(){var w=document.createTreeWalker(document.getElementById('w'),"
       "NodeFilter.SHOW_ELEMENT),l=[];while(w.nextNode())l.push(w.currentNode);"
       "var all=document.querySelectorAll('#w *');"
       "return l.length===all.length&&l.every((n,i)=>n===all[i])})()",
       "true"},
      {"(function(){var b=document.querySelector('#w b');var w=document.createTreeWalker("
       "document.getElementById('w'),NodeFilter.SHOW_ALL,"
       "n=>n===b?NodeFilter.FILTER_REJECT:NodeFilter.FILTER_ACCEPT),n=0;"
       "while(w.nextNode())n++;return n})()",
       "3"},
      {"(function(){var it=document.createNodeIterator(document.getElementById('w')),n=0;"
       "while(it.nextNode())n++;return n})()",
       "4"},
      {"new DOMRect(1,2,3,4).right+','+DOMRectReadOnly.fromRect({width:5}).width", "4,5"},
      {"document.styleSheets.length+','+(document.querySelector('style').sheet"
       "===document.styleSheets[0])+','+document.getElementById('a').sheet",
       "1,true,null"},
      {"(function(){var s=new CSSStyleSheet();s.replaceSync('a{color:red} @media x{b{c:d}}');"
       "return s.cssRules.length+s.cssRules[0].selectorText})()",
       "2a"},
      {"new IntersectionObserverEntry({intersectionRatio:0.5,isIntersecting:true})"
       ".intersectionRatio",
       "0.5"},
      {"new ResizeObserverEntry(null,{contentRect:{x:0,y:0,width:5,height:6}})"
       ".contentBoxSize[0].blockSize",
       "6"},
  });
}

TEST_F(Polyfills, SheetChangesRestyleThePage) {
  // insertRule rewrites the style element's text and the later rule wins;
  // an adopted sheet styles the document; deleteRule undoes an insert.
  html("/p",
       "<html><head><style>#a{width:100px;height:20px}</style></head><body>"
       "<div id=a></div><div id=b style='height:10px'></div><div id=c></div>"
       "<script>var s=document.styleSheets[0];s.insertRule('#a{width:50px}',1);"
       "var k=s.insertRule('#c{width:70px;height:5px}',2);s.deleteRule(k);"
       "var a=new CSSStyleSheet();a.replaceSync('#b{width:30px}');"
       "document.adoptedStyleSheets=[a];</script></body></html>");
  // Reads the layout dump instead of evaluating an expression, because the sheet objects could
  // report the right rules while the page kept its old styles.
  RunResult r = run_headless({"--url=" + url("/p"), "--settle-ms=0", "--dump=layout"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Both #a rules have equal specificity, so the one inserted at index 1 beats the width of 100 at
  // index 0, while the height of 20 still comes from the first. The next check mixes a width from
  // the adopted sheet with a height from the style attribute.
  EXPECT_TRUE(has(r.out, "50x20 <div>")) << r.out;
  EXPECT_TRUE(has(r.out, "30x10 <div>")) << r.out;
  // The deleted rule was the only one giving #c a size, so a 70x5 box would mean that deleteRule
  // had not reached the layout.
  EXPECT_FALSE(has(r.out, "70x5")) << r.out;
}

TEST_F(Polyfills, SmallerWebApis) {
  // The first lock callback returns a promise that resolves after 10 ms, and the lock stays held
  // until then. The second request therefore waits and logs last, while the ifAvailable request
  // doesn't queue and gets null at once.
  html("/p",
       "<script>var log=[];"
       "navigator.locks.request('x',function(l){log.push('held:'+l.name);"
       "return new Promise(function(r){setTimeout(r,10)})});"
       "navigator.locks.request('x',function(l){log.push('second')});"
       "navigator.locks.request('x',{ifAvailable:true},function(l){log.push('avail:'+l)});"
       "scheduler.postTask(function(){return 1}).then(function(v){log.push('task:'+v)});"
       "Notification.requestPermission().then(function(p){log.push('perm:'+p)});"
       "</script>");
  // The 200 ms of settling must outlast the 10 ms lock, or "second" would be missing from the log.
  // In the trusted types row the policy appends "!" to give "a!", and a plain string is not a
  // trusted value, so isHTML adds "false".
  expect_rows("/p",
              {
                  {"log.join(' ')", "held:x avail:null perm:denied task:1 second"},
                  {"Notification.permission", "denied"},
                  {"String(trustedTypes.createPolicy('p',{createHTML:s=>s+'!'}).createHTML('a'))"
                   "+trustedTypes.isHTML('a')",
                   "a!false"},
                  {"typeof visualViewport.width+visualViewport.scale", "number1"},
                  {"new TaskController({priority:'background'}).signal.priority", "background"},
                  {"typeof new ReportingObserver(function(){}).takeRecords().length", "number"},
                  {"new PasswordCredential({id:'u',password:'p'}).type+"
                   "new FederatedCredential({id:'u',provider:'https://x'}).provider",
                   "passwordhttps://x"},
                  {"new MediaMetadata({title:'T',artwork:[{src:'a.png'}]}).artwork[0].src",
                   "a.png"},
                  {"navigation.currentEntry.url===location.href", "true"},
                  {"typeof cookieStore.get+typeof cookieStore.set", "functionfunction"},
              },
              200);
}

TEST_F(Polyfills, FamiliesLoadOnFirstUse) {
  // The larger families wait behind accessors of the window until a page
  // script, a native (Response's headers) or --eval reads one of their
  // names; each then behaves as if defined at install.
  html("/p",
       "<script>function states(){return ['Intl','Headers','ReadableStream','indexedDB']"
       ".map(function(n){var d=Object.getOwnPropertyDescriptor(window,n);"
       "return d?(d.get?'get':'value'):'none'}).join(' ')}"
       "var before=states();"
       "var h=new Response('x',{headers:{'X-A':'1'}}).headers;"
       "var during=states()+' '+(h instanceof Headers)+' '+h.get('x-a');"
       "</script>");
  // The order of these rows matters, because reading a name turns its accessor into a value. In
  // during, states() runs before the script itself mentions Headers, so "value" there comes from
  // the Response alone. Next, typeof reads Intl and indexedDB, but the in operator and
  // getOwnPropertyNames only look for ReadableStream, which stays "get" until the Blob row uses
  // it.
  expect_rows("/p", {
      {"before", "get get get get"},
      {"during", "get value get get true 1"},
      {"typeof Intl+','+('ReadableStream' in window)+','+typeof indexedDB", "object,true,object"},
      {"states()", "value value get value"},
      {"Object.getOwnPropertyNames(window).indexOf('ReadableStream')>=0", "true"},
      {"new Blob(['ab']).stream() instanceof ReadableStream", "true"},
      {"states()", "value value value value"},
  });
}

TEST_F(Polyfills, LeftOutWhenDisabled) {
  // The names the bundle defines are missing without it, so each row above
  // exercises the bundle and not a native.
  html("/p", "<p>x</p>");
  // typeof answers "undefined" for a name that doesn't exist instead of throwing, so one
  // expression can test all four. The newline in the expected text makes the match cover the end
  // of the line.
  RunResult r = run_headless(
      {"--url=" + url("/p"), "--settle-ms=0",
       "--eval=[typeof Intl, typeof Blob, typeof indexedDB, typeof setImmediate].join()"},
      false);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "eval: undefined,undefined,undefined,undefined\n")) << r.out;
}

}  // namespace

namespace {

TEST_F(Polyfills, ComposedPathOfAClick) {
  // got starts as 'none', so a click that never reaches the listener shows up as that word and not
  // as a wrong path. The listener records the path's length, whether window is last and document
  // next to last, and whether the div is in it.
  html("/p",
       "<html><body style='margin:0'><div id=a style='width:100px;height:40px'>"
       "<span id=s>x</span></div><script>var got='none';"
       "document.getElementById('a').addEventListener('click',function(e){"
       "var p=e.composedPath();got=p.length+':'+(p[p.length-1]===window)+':'"
       "+(p[p.length-2]===document)+':'+(p.indexOf(document.getElementById('a'))>=0)});"
       "</script></body></html>");
  // With no body margin the div covers 100 by 40 from the corner, so 50,30 lies inside it but away
  // from the single letter in the span. The click therefore targets the div; a hit on the span
  // would add an entry and make the length 6.
  RunResult r = run_headless({"--url=" + url("/p"), "--settle-ms=0", "--act=click 50,30",
                              "--eval=got"});
  ASSERT_EQ(r.status, 0) << r.err;
  // div, body, html, document, window.
  EXPECT_TRUE(has(r.out, "eval: 5:true:true:true\n")) << r.out;
}

}  // namespace
