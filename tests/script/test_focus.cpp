// Focus, Tab order, modal dialogs, details groups and selection sync of the
// script host, on parsed pages with the DOM bindings; end to end, a page
// whose dialog returns the focus and a click that focuses an input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/bindings/dom_page.h"
#include "tests/support/headless_run.h"
#include "tests/support/net_home.h"
#include "webapi/kx_webapi.h"

namespace {

// Unlinks and frees the node behind a wrapper at once, as code outside the
// bindings may do while an event handler runs.
JSValue free_node(JSContext *ctx, JSValueConst, int argc, JSValueConst *argv) {
  kx_node *node = argc > 0 ? kx_element_node(argv[0]) : nullptr;
  if (node) {
    kx_node_adopt(node);  // unlinked and out of the document's indexes
    kx_js_detached_remove(kx_js_from_context(ctx), node);
    kx_node_free(node);
  }
  return JS_UNDEFINED;
}

// A page with `log` (the event log text) and listeners that record
// "type:id" for the focus events of every element below the root.
struct focus_page : kx_dom_page {
  explicit focus_page(const char *html) : kx_dom_page(html) {
    page.define("freeNode", free_node, 1);
    eval("var log = [];"
         "['focus','blur','focusin','focusout','close','cancel','beforetoggle','toggle',"
         " 'selectionchange'].forEach(function (t) {"
         "  root.addEventListener(t, function (e) {"
         "    var id = e.target && e.target.id || '#';"
         "    log.push(t + ':' + id + (e.newState ? '>' + e.newState : ''));"
         "  }, true); });");
  }
  std::string log() { return eval("var l = log.join(' '); log = []; l"); }
  std::string id_of(kx_node *n) {
    const char *id = n ? kx_element_get_attr(n, "id") : nullptr;
    return n ? (id ? id : "?") : "<null>";
  }
};

TEST(Focus, FocusableElements) {
  focus_page p(
      "<a id=a1 href=x>l</a><a id=a2>l</a><a id=a3 tabindex=-1>l</a>"
      "<input id=i1><input id=i2 type=HIDDEN><input id=i3 disabled><button id=b1>b</button>"
      "<div id=d1 contenteditable>e</div><div id=d2 contenteditable=FALSE>e</div>"
      "<div id=d3>plain</div><span id=s1 tabindex=0 hidden>h</span><summary id=m1>s</summary>"
      "<div inert><button id=b2>x</button></div><textarea id=t1></textarea>");
  struct {
    const char *id;
    int focusable;
  } cases[] = {{"a1", 1}, {"a2", 0}, {"a3", 1}, {"i1", 1}, {"i2", 0}, {"i3", 0}, {"b1", 1},
               {"d1", 1}, {"d2", 0}, {"d3", 0}, {"s1", 0}, {"m1", 1}, {"b2", 0}, {"t1", 1}};
  for (const auto &c : cases) EXPECT_EQ(kx_node_is_focusable(p.node(c.id)), c.focusable) << c.id;
  EXPECT_EQ(kx_node_is_focusable(p.doc), 0);
  EXPECT_EQ(kx_node_is_focusable(nullptr), 0);
}

TEST(Focus, TabOrderPositiveIndexesFirstThenDocumentOrder) {
  focus_page p(
      "<button id=t3 tabindex=3>a</button><button id=t1 tabindex=1>b</button>"
      "<button id=n>c</button><input id=hid type=text tabindex=-1>"
      "<button id=z tabindex=0>d</button><button id=t2 tabindex=2>e</button>"
      "<button id=px tabindex=5px>f</button><button id=sp tabindex=' 7'>g</button>"
      "<template><button id=tpl>t</button></template>");
  std::vector<std::string> forward;
  for (int i = 0; i < 8; i++) {
    kx_node *next = kx_js_sequential_focus_target(p.page.js, 0);
    forward.push_back(p.id_of(next));
    kx_js_set_focused_node(p.page.js, next);
  }
  // " 7" is 7; "5px" counts as 0; -1 is never a target; Tab wraps.
  EXPECT_EQ(forward, (std::vector<std::string>{"t1", "t2", "t3", "sp", "n", "z", "px", "t1"}));
  kx_js_set_focused_node(p.page.js, nullptr);
  EXPECT_EQ(p.id_of(kx_js_sequential_focus_target(p.page.js, 1)), "px");
  kx_js_set_focused_node(p.page.js, p.node("t1"));
  EXPECT_EQ(p.id_of(kx_js_sequential_focus_target(p.page.js, 1)), "px");
  kx_js_set_focused_node(p.page.js, p.node("hid"));  // not a candidate: starts over
  EXPECT_EQ(p.id_of(kx_js_sequential_focus_target(p.page.js, 0)), "t1");
}

TEST(Focus, EventsInOrderAndNothingForTheSameElement) {
  focus_page p("<input id=a><input id=b><div id=c>x</div>");
  const kx_js_case cases[] = {
      {"$('a').focus(); log.join(' ')", "focus:a focusin:a"},
      {"log = []; $('a').focus(); log.length", "0"},
      {"$('b').focus(); log.join(' ')", "blur:a focusout:a focus:b focusin:b"},
      {"log = []; $('a').blur(); log.length", "0"},  // a has no focus
      {"$('b').blur(); log.join(' ')", "blur:b focusout:b"},
      // focus() needs no focusability, only an element neither inert nor disabled.
      {"log = []; $('c').focus(); log.join(' ')", "focus:c focusin:c"},
  };
  for (const auto &c : cases) EXPECT_EQ(p.eval(c.source), c.expected) << c.source;
  EXPECT_EQ(p.id_of(kx_js_focused_node(p.page.js)), "c");
}

TEST(Focus, HandlersThatFreeNodesAreSafe) {
  focus_page p("<input id=a><input id=b><input id=c>");
  // A blur handler frees the element about to take focus: the focus goes
  // to nothing and no event reaches the freed node.
  EXPECT_EQ(p.eval("$('a').focus(); var b = $('b'); log = [];"
                   "$('a').addEventListener('blur', function () { freeNode(b); });"
                   "b.focus(); log.join(' ')"),
            "blur:a focusout:a");
  EXPECT_EQ(kx_js_focused_node(p.page.js), nullptr);
  // A focus handler frees the element that took focus: no focusin.
  EXPECT_EQ(p.eval("log = []; var c = $('c');"
                   "c.addEventListener('focus', function () { freeNode(c); });"
                   "c.focus(); log.join(' ') + '|' + c.id"),
            "focus:c|null");  // the wrapper is dead
  EXPECT_EQ(kx_js_focused_node(p.page.js), nullptr);
}

TEST(Focus, ModalDialogTrapsTabAndReturnsFocus) {
  focus_page p(
      "<button id=out>o</button><dialog id=d><input id=x><button id=y autofocus>y</button>"
      "</dialog><button id=after>a</button>");
  EXPECT_EQ(p.eval("$('out').focus(); log = []; $('d').showModal(); log.join(' ')"),
            "blur:out focusout:out focus:y focusin:y");
  EXPECT_EQ(kx_dom_active_modal(p.doc), p.node("d"));
  EXPECT_EQ(kx_element_effectively_inert(p.node("after")), 1);
  EXPECT_EQ(p.id_of(kx_js_sequential_focus_target(p.page.js, 0)), "x");  // wraps inside
  EXPECT_EQ(p.eval("log = []; $('d').close('x');"
                   "[log.join(' '), $('d').returnValue, $('d').hasAttribute('open')].join('|')"),
            "blur:y focusout:y focus:out focusin:out close:d|x|false");
  EXPECT_EQ(kx_dom_active_modal(p.doc), nullptr);
  EXPECT_EQ(p.id_of(kx_js_focused_node(p.page.js)), "out");
  // Closing a closed dialog fires nothing, keeps the return value and
  // leaves the focus where it is.
  EXPECT_EQ(p.eval("log = []; $('d').close(); log.length + $('d').returnValue"), "0x");
}

TEST(Focus, FocusToRestoreThatLeftTheDocumentBlurs) {
  focus_page p("<button id=out>o</button><dialog id=d><input id=x></dialog>");
  EXPECT_EQ(p.eval("$('out').focus(); $('d').showModal(); $('out').remove(); log = [];"
                   "$('d').close(); log.join(' ')"),
            "blur:x focusout:x close:d");
  EXPECT_EQ(kx_js_focused_node(p.page.js), nullptr);
}

TEST(Focus, EscapeClosesTheTopmostModalUnlessCancelled) {
  focus_page p("<dialog id=d1><dialog id=d2><input id=x></dialog></dialog>");
  EXPECT_EQ(kx_js_close_topmost_modal_dialog(p.page.js), 0);
  p.eval("$('d1').showModal(); $('d2').showModal(); log = [];"
         "$('d2').addEventListener('cancel', function (e) { if (window.keep) e.preventDefault(); });"
         "var keep = 1;");
  EXPECT_EQ(kx_js_close_topmost_modal_dialog(p.page.js), 1);
  EXPECT_EQ(p.log(), "cancel:d2");
  EXPECT_NE(kx_element_get_attr(p.node("d2"), "open"), nullptr);
  p.eval("keep = 0");
  EXPECT_EQ(kx_js_close_topmost_modal_dialog(p.page.js), 1);
  EXPECT_EQ(kx_element_get_attr(p.node("d2"), "open"), nullptr);
  EXPECT_EQ(kx_dom_active_modal(p.doc), p.node("d1"));
  // requestClose with a prevented cancel stays open; otherwise it closes
  // and keeps the value it was given.
  EXPECT_EQ(p.eval("var d = $('d1'); d.oncancel = function (e) { e.preventDefault(); };"
                   "d.requestClose('no'); var a = d.hasAttribute('open');"
                   "d.oncancel = null; d.requestClose('yes'); [a, d.hasAttribute('open'),"
                   " d.returnValue].join()"),
            "true,false,yes");
}

TEST(Focus, ShowIsNotModalAndReturnValueConverts) {
  focus_page p("<input id=i><dialog id=d>t</dialog><div id=v></div>");
  const kx_js_case cases[] = {
      {"$('i').focus(); $('d').show(); $('d').returnValue", ""},
      {"$('v').show(); $('v').getAttribute('open')", ""},
      {"$('d').returnValue = 42; typeof $('d').returnValue + $('d').returnValue", "string42"},
      {"Object.keys($('d')).indexOf('__kx_dialogReturnValue')", "-1"},
      // No modal was open and no focus remembered: close blurs.
      {"$('d').close(); $('d').hasAttribute('open')", "false"},
  };
  for (const auto &c : cases) EXPECT_EQ(p.eval(c.source), c.expected) << c.source;
  EXPECT_EQ(kx_dom_active_modal(p.doc), nullptr);
  EXPECT_EQ(kx_js_focused_node(p.page.js), nullptr);
}

// A page's own properties of the old marker names are only the page's:
// they neither make a dialog modal nor give it a return value.
TEST(Focus, PageNamesOnDialogsAreThePages) {
  focus_page p("<dialog id=d>t</dialog><dialog id=m>t</dialog>");
  const kx_js_case cases[] = {
      {"var d = $('d'); d.__kx_dialogModal = true; d.__kx_dialogReturnValue = 'forged';"
       " d.show(); JSON.stringify([d.returnValue, d.__kx_dialogModal])",
       "[\"\",true]"},
      {"$('m').showModal(); $('m').close('done');"
       " [$('m').returnValue, Reflect.ownKeys($('m')).length].join()",
       "done,0"},
  };
  for (const auto &c : cases) EXPECT_EQ(p.eval(c.source), c.expected) << c.source;
  EXPECT_EQ(kx_dom_active_modal(p.doc), nullptr);
}

TEST(Focus, DetailsExclusiveGroup) {
  focus_page p(
      "<details id=a name=g open>a</details><details id=b name=g>b</details>"
      "<details id=c name=g open>c</details><details id=o name=G open>o</details>");
  kx_element_set_attr(p.node("b"), "open", "");
  kx_js_details_toggle_open(p.page.js, p.node("b"), 1);
  EXPECT_EQ(p.log(),
            "beforetoggle:b>open beforetoggle:a>closed toggle:a>closed beforetoggle:c>closed "
            "toggle:c>closed toggle:b>open");
  EXPECT_EQ(kx_element_get_attr(p.node("a"), "open"), nullptr);
  EXPECT_EQ(kx_element_get_attr(p.node("c"), "open"), nullptr);
  EXPECT_NE(kx_element_get_attr(p.node("o"), "open"), nullptr);  // names are case-sensitive
  // A member freed by an earlier member's handler is passed over.
  kx_element_remove_attr(p.node("b"), "open");
  kx_element_set_attr(p.node("a"), "open", "");
  kx_element_set_attr(p.node("c"), "open", "");
  kx_element_set_attr(p.node("b"), "open", "");
  p.eval("var c = $('c'); $('a').ontoggle = function () { freeNode(c); };");
  kx_js_details_toggle_open(p.page.js, p.node("b"), 1);
  EXPECT_EQ(p.log(), "beforetoggle:b>open beforetoggle:a>closed toggle:a>closed toggle:b>open");
}

TEST(Focus, SelectionChangeOnlyForTextOrActiveChanges) {
  focus_page p("<p id=t>text</p>");
  struct {
    const char *text;
    int active;
    double x;
    const char *log;
  } cases[] = {{"abc", 1, 0, "selectionchange:#"},
               {"abc", 1, 50, ""},  // bounds alone
               {nullptr, 1, 50, "selectionchange:#"},
               {"", 1, 0, ""},  // NULL reads as ""
               {"", 0, 0, "selectionchange:#"}};
  for (const auto &c : cases) {
    kx_js_set_selection(p.page.js, c.text, c.active, c.x, 2, 3, 4);
    EXPECT_EQ(p.log(), c.log) << (c.text ? c.text : "(null)") << c.active << c.x;
  }
  kx_js_set_selection(p.page.js, "xy", 1, 1, 2, 3, 4);
  EXPECT_STREQ(p.page.js->selection_text, "xy");
  EXPECT_EQ(p.page.js->selection_bounds[3], 4);
}

TEST(Focus, CancelAsyncClearsTimersOfEveryKind) {
  kx_webapi_init();  // installs the window natives used here
  focus_page p("<div id=d></div>");
  p.eval("var ran = [];"
         "var t = setTimeout(function () { ran.push('t'); }, 0);"
         "var iv = setInterval(function () { ran.push('iv'); }, 0);"
         "var idle = requestIdleCallback(function () { ran.push('idle'); }, {timeout: 1});"
         "var self = setTimeout(function () { $('d').cancelAsync(self); ran.push('self'); }, 0);"
         "var keep = setTimeout(function () { ran.push('keep'); }, 2);");
  ASSERT_EQ(g_hash_table_size(p.page.js->timers), 5u);
  const kx_js_case cases[] = {
      // Any node cancels any kind of timer, as clearTimeout does.
      {"$('d').cancelAsync(t); root.cancelAsync(iv); make('span').cancelAsync(String(idle))",
       "undefined"},
      // No argument, unknown ids: nothing.
      {"$('d').cancelAsync(); $('d').cancelAsync(keep + 100); $('d').cancelAsync('x'); 'ok'",
       "ok"},
      // An id that cannot be converted throws what the conversion threw.
      {"try { $('d').cancelAsync({valueOf: function () { throw new Error('v'); }}); 'no' }"
       " catch (e) { e.message }",
       "v"},
      {"try { $('d').cancelAsync(Symbol()); 'no' } catch (e) { e.name }", "TypeError"},
  };
  for (const auto &c : cases) EXPECT_EQ(p.eval(c.source), c.expected) << c.source;
  EXPECT_EQ(g_hash_table_size(p.page.js->timers), 2u);
  // The guard only stops a test whose timers never fire.
  int64_t guard = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
  while (p.eval("ran.indexOf('keep') >= 0") != "true" && g_get_monotonic_time() < guard) {
    g_main_context_iteration(NULL, FALSE);
    g_usleep(200);
  }
  // A timer that cancels itself through a node still finishes its callback.
  EXPECT_EQ(p.eval("ran.join()"), "self,keep");
  EXPECT_EQ(g_hash_table_size(p.page.js->timers), 0u);
}

// ---------------------------------------------------------------------------
// End to end
// ---------------------------------------------------------------------------

kx_test_net_home g_home("kx-script-focus");

std::string write_page(const char *name, const char *html) {
  std::string path = g_home.root + "/" + name;
  g_file_set_contents(path.c_str(), html, -1, NULL);
  return path;
}

TEST(FocusEndToEnd, DialogReturnsFocusAndClickFocusesInput) {
  std::string page = write_page(
      "dialog.html",
      "<html><body style='margin:0'><input id=i style='display:block;width:200px'>"
      "<dialog id=d><button id=in>in</button></dialog><script>"
      "var log = [];"
      "document.getElementById('i').focus();"
      "var d = document.getElementById('d');"
      "d.addEventListener('close', function () { log.push('close'); });"
      "d.showModal(); log.push(document.activeElement.id);"
      "d.close('x'); log.push(d.returnValue, document.activeElement.id);"
      "document.getElementById('i').blur(); log.push(document.activeElement.tagName);"
      // A focused element that leaves the document is no longer active.
      "var gone = document.createElement('input'); document.body.appendChild(gone);"
      "gone.focus(); log.push(document.activeElement === gone); gone.remove();"
      "log.push(document.activeElement.tagName);"
      "</script></body></html>");
  kx_headless_run r = kx_run_headless(g_home.root, {"--settle-ms=0", "--time-ms=0"},
                                      {"--url=" + page, "--act=click 20,8",
                                       "--eval=log.join() + '|' + document.activeElement.id"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("eval: in,close,x,i,BODY,true,BODY|i\n"), std::string::npos) << r.out;
}

}  // namespace
