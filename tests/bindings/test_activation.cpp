// Activation from scripts: click() on checkboxes, radios, labels, links,
// popover targets, submit and reset buttons, the form methods submit,
// requestSubmit and reset with their events, the navigation filter on
// links and form actions, and the form owner views `form` and `elements`.
#include "bindings/bindings_internal.h"
#include "tests/bindings/dom_page.h"

namespace {

const char k_page[] =
    "<!doctype html><html><body id=bd>"
    "<input type=checkbox id=cb><label id=lb for=cb>L</label>"
    "<label id=wrap>W <input type=checkbox id=inner></label>"
    "<form id=f1><input type=radio name=r id=r1 checked><input type=radio name=r id=r2>"
    "<input type=radio name=r id=r3><input type=radio name=x id=x1 checked></form>"
    "<form id=f2><input type=radio name=r id=o1 checked></form>"
    "<button id=dis disabled>d</button><div inert><button id=inert>i</button></div>"
    "<a id=go href='/next?a=1'>go</a><a id=js href='javascript:alert(1)'>js</a>"
    "<a id=empty href=''>e</a><a id=none>n</a>"
    "<div id=pop popover></div><button id=pt popovertarget=pop>p</button>"
    "<form id=f3><button id=foo type=foo>x</button><button id=pnp popovertarget=nopop>y"
    "</button></form><div id=nopop></div>"
    "</body></html>";

struct nav_log {
  std::vector<std::string> lines;
  static void navigate(const char *url, int reload, void *ud) {
    static_cast<nav_log *>(ud)->lines.push_back(std::string(reload ? "reload " : "go ") + url);
  }
  static void submit(kx_node *form, kx_node *submitter, void *ud) {
    const char *f = kx_element_get_attr(form, "id");
    const char *s = submitter ? kx_element_get_attr(submitter, "id") : NULL;
    static_cast<nav_log *>(ud)->lines.push_back(std::string("submit ") + (f ? f : "?") + " by " +
                                                (s ? s : "none"));
  }
  void attach(kx_js *js) {
    js->navigate_cb = navigate;
    js->navigate_ud = this;
    kx_js_set_form_submit_cb(js, submit, this);
  }
  std::string joined() const {
    std::string out;
    for (const auto &l : lines) out += (out.empty() ? "" : "|") + l;
    return out;
  }
};

// Records the listed events of an element with its checked state.
const char k_recorder[] =
    "var log = [];"
    "function rec(id, types) { var el = $(id); types.split(' ').forEach(function (t) {"
    "  el.addEventListener(t, function (e) { log.push(id + '.' + t + ':' +"
    "    (el.checked ? 1 : 0)); }); }); }"
    "function states(ids) { return ids.split(' ').map(function (id) {"
    "  return $(id).checked ? 1 : 0; }).join(''); }"
    "1";

TEST(BindingsActivation, CheckboxesRadiosAndLabels) {
  struct {
    const char *script, *want;
  } cases[] = {
      // The state changes before the click's listeners; input and change follow.
      {"rec('cb', 'click input change'); $('cb').click(); log.join() + ' ' + states('cb')",
       "cb.click:1,cb.input:1,cb.change:1 1"},
      {"rec('cb', 'click input change'); $('cb').click(); $('cb').click();"
       "log.join() + ' ' + states('cb')",
       "cb.click:1,cb.input:1,cb.change:1,cb.click:0,cb.input:0,cb.change:0 0"},
      // A cancelled click puts the old state back and fires nothing more.
      {"rec('cb', 'click input change');"
       "$('cb').addEventListener('click', function (e) { e.preventDefault(); });"
       "$('cb').click(); log.join() + ' ' + states('cb')",
       "cb.click:1 0"},
      // A click listener that clicks its own element again is not heard.
      {"rec('cb', 'click change'); $('cb').addEventListener('click', function () {"
       "  $('cb').click(); }); $('cb').click(); log.join() + ' ' + states('cb')",
       "cb.click:1,cb.change:1 1"},
      // A radio unchecks the rest of its group in the same form only.
      {"rec('r2', 'click input change'); $('r2').click();"
       "log.join() + ' ' + states('r1 r2 r3 x1 o1')",
       "r2.click:1,r2.input:1,r2.change:1 01011"},
      {"$('r2').addEventListener('click', function (e) {"
       "  log.push(states('r1 r2')); e.preventDefault(); });"
       "$('r2').click(); log.join() + ' ' + states('r1 r2 r3')",
       "01 100"},
      // A checked radio fires input and change again.
      {"rec('r1', 'input change'); $('r1').click(); log.join() + ' ' + states('r1 r2')",
       "r1.input:1,r1.change:1 10"},
      // Labels pass the click on to their control (for= or the one inside).
      {"rec('lb', 'click'); rec('cb', 'click change'); $('lb').click();"
       "log.join() + ' ' + states('cb')",
       "lb.click:0,cb.click:1,cb.change:1 1"},
      {"rec('inner', 'click'); $('wrap').click(); log.join() + ' ' + states('inner')",
       "inner.click:1 1"},
      // Disabled controls and inert subtrees do nothing.
      {"rec('dis', 'click'); rec('inert', 'click'); $('dis').click(); $('inert').click();"
       "log.length",
       "0"},
  };
  for (const auto &c : cases) {
    kx_dom_page page{k_page};
    ASSERT_EQ(page.eval(k_recorder), "1");
    EXPECT_EQ(page.eval(c.script), c.want) << c.script;
  }
}

TEST(BindingsActivation, RadioClicksChangeStateNotDefaults) {
  // A click changes the group's current checkedness; the checked attributes
  // are the defaults, so nothing is recorded and a reset brings them back.
  kx_dom_page page{
      "<form id=f><input type=radio name=x id=a checked><input type=radio name=x id=b checked>"
      "<input type=radio name=x id=c></form>"};
  EXPECT_EQ(page.eval("var recs = [];"
                      "var mo = new MutationObserver(function (l) { recs = recs.concat(l); });"
                      "mo.observe(root, {attributes: true, subtree: true, attributeOldValue: true});"
                      "$('c').click(); 1"),
            "1");
  EXPECT_EQ(page.eval("[$('a').checked, $('b').checked, $('c').checked, recs.length].join()"),
            "false,false,true,0");
  EXPECT_NE(kx_element_get_attr(page.node("a"), "checked"), nullptr);
  EXPECT_EQ(kx_element_get_attr(page.node("c"), "checked"), nullptr);
  EXPECT_EQ(page.eval("$('f').reset(); [$('a').checked, $('c').checked].join()"), "true,false");
}

TEST(BindingsActivation, LinksGoThroughTheNavigationFilter) {
  kx_dom_page page{k_page};
  nav_log nav;
  nav.attach(page.page.js);
  page.eval("$('go').click(); $('js').click(); $('empty').click(); $('none').click(); 1");
  EXPECT_EQ(nav.joined(), "go /next?a=1");
  bool blocked = false;
  for (const auto &l : page.page.lines)
    blocked = blocked || l == "blocked navigation: scheme not allowed (javascript:alert(1))";
  EXPECT_TRUE(blocked);
  // A link inside an iframe's document navigates that frame's window, kept
  // under an engine-private key; a page property of an engine-like name on
  // the iframe is the page's own and is left alone.
  page.eval("var fr = make('iframe'); var realm = {location: {href: ''}};"
            "fr.__kxRealmWindow = {location: {href: 'mine'}}; 1");
  JSContext *ctx = page.page.js->context;
  JSValue global = JS_GetGlobalObject(ctx);
  JSValue fr = JS_GetPropertyStr(ctx, global, "fr");
  kx_js_key_set(ctx, fr, KX_JS_KEY_FRAME_WINDOW, JS_GetPropertyStr(ctx, global, "realm"));
  JS_FreeValue(ctx, fr);
  JS_FreeValue(ctx, global);
  EXPECT_EQ(page.eval("var a = make('a'); a.setAttribute('href', '/inner'); fr.appendChild(a);"
                      "a.click(); [realm.location.href, fr.__kxRealmWindow.location.href].join()"),
            "/inner,mine");
  EXPECT_EQ(nav.joined(), "go /next?a=1");
  // A cancelled click does not navigate.
  nav.lines.clear();
  page.eval("$('go').addEventListener('click', function (e) { e.preventDefault(); });"
            "$('go').click(); 1");
  EXPECT_EQ(nav.joined(), "");
}

TEST(BindingsActivation, PopoverTargets) {
  kx_dom_page page{k_page};
  nav_log nav;
  nav.attach(page.page.js);
  kx_node *pop = page.node("pop");
  page.eval("$('pt').click(); 1");
  EXPECT_TRUE(kx_node_popover_open(pop));
  page.eval("$('pt').click(); 1");
  EXPECT_FALSE(kx_node_popover_open(pop));
  page.eval("$('pt').setAttribute('popovertargetaction', 'HIDE'); $('pt').click(); 1");
  EXPECT_FALSE(kx_node_popover_open(pop));
  // A popover target naming no popover ends the activation: no submission;
  // a button of an unknown type neither submits nor resets.
  page.eval("$('pnp').click(); $('foo').click(); 1");
  EXPECT_EQ(nav.joined(), "");
}

const char k_forms[] =
    "<!doctype html><html><body>"
    "<form id=f action=/s><input id=a name=a required><input id=b name=b required>"
    "<input id=ok name=ok value=1><button id=sub>s</button>"
    "<input type=checkbox id=c name=c><button id=rst type=reset>r</button></form>"
    "<form id=g action=/g><input id=gi name=gi value=1><input type=submit id=gsub></form>"
    "<form id=j action='javascript:alert(2)'><button id=jsub>j</button></form>"
    "<dialog id=dlg open><form id=d method=dialog><button id=dok value=ok>ok</button>"
    "</form><form id=p method=post action=/p><button id=pd formmethod=dialog value=pv>p"
    "</button></form></dialog>"
    "<form id=lone method=dialog action=/l><button id=lsub>l</button></form>"
    "<input id=outside type=submit form=g><input id=nowhere form=''>"
    "</body></html>";

const char k_form_recorder[] =
    "var log = [];"
    "['invalid', 'submit', 'reset'].forEach(function (t) {"
    "  root.addEventListener(t, function (e) { log.push(t + '@' + e.target.id +"
    "    (t === 'submit' ? '<' + (e.submitter ? e.submitter.id : 'null') : '') +"
    "    ':' + e.bubbles); }, true); });"
    "function tryit(f) { try { f(); return 'ok'; } catch (e) {"
    "  return e.name + ': ' + e.message; } }"
    "1";

TEST(BindingsActivation, RequestSubmitSubmitAndReset) {
  struct {
    const char *script, *want_log, *want_nav;
  } cases[] = {
      // The first invalid control alone gets a non-bubbling "invalid".
      {"$('f').requestSubmit(); log.join()", "invalid@a:false", ""},
      {"$('sub').click(); log.join()", "invalid@a:false", ""},
      {"$('a').setAttribute('value', 'x'); $('b').setAttribute('value', 'y');"
       "$('sub').click(); log.join()",
       "submit@f<sub:true", "submit f by sub"},
      {"$('f').setAttribute('novalidate', ''); $('f').requestSubmit(); log.join()",
       "submit@f<null:true", "submit f by none"},
      {"$('f').setAttribute('novalidate', '');"
       "$('f').addEventListener('submit', function (e) { e.preventDefault(); });"
       "$('f').requestSubmit(); log.join()",
       "submit@f<null:true", ""},
      // submit() neither validates nor fires "submit".
      {"$('f').submit($('sub')); log.join()", "", "submit f by sub"},
      {"$('g').requestSubmit($('outside')); log.join()", "submit@g<outside:true",
       "submit g by outside"},
      // Errors of requestSubmit's submitter.
      {"[tryit(function () { $('g').requestSubmit($('gi')); }),"
       " tryit(function () { $('g').requestSubmit({}); }),"
       " tryit(function () { $('g').requestSubmit($('sub')); })].join('; ')",
       "TypeError: requestSubmit submitter must be a submit button; "
       "TypeError: requestSubmit submitter must be an Element; "
       "TypeError: NotFoundError: submitter is not owned by this form",
       ""},
      // A javascript: action is refused like any page navigation.
      {"$('jsub').click(); log.join()", "submit@j<jsub:true", ""},
      // Dialog forms close their dialog instead of submitting.
      {"$('dlg').addEventListener('close', function () { log.push('close'); });"
       "$('dok').click(); log.join() + ' ' + $('dlg').hasAttribute('open') + ' ' +"
       "$('dlg').returnValue",
       "submit@d<dok:true,close false ok", ""},
      {"$('pd').click(); $('dlg').returnValue", "pv", ""},
      {"$('lsub').click(); log.join()", "submit@lone<lsub:true", "submit lone by lsub"},
      // Reset: the event, then the form's controls get their defaults back.
      {"$('c').click(); var before = $('c').checked;"
       "$('rst').click(); log.join() + ' ' + before + ' ' + $('c').checked",
       "reset@f:true true false", ""},
      {"$('c').click(); $('f').addEventListener('reset', function (e) { e.preventDefault(); });"
       "$('f').reset(); log.join() + ' ' + $('c').checked",
       "reset@f:true true", ""},
  };
  for (const auto &c : cases) {
    kx_dom_page page{k_forms};
    nav_log nav;
    nav.attach(page.page.js);
    ASSERT_EQ(page.eval(k_form_recorder), "1");
    EXPECT_EQ(page.eval(c.script), c.want_log) << c.script;
    EXPECT_EQ(nav.joined(), c.want_nav) << c.script;
  }
}

TEST(BindingsActivation, FormOwnersAndElements) {
  kx_dom_page page{
      "<form id=f><input name=r type=radio value=a id=ra><input name=r type=radio id=rb checked>"
      "<input name=length value=9><fieldset id=fs><output id=o name=out></output></fieldset>"
      "<span id=sp></span></form>"
      "<form id=f2></form><select id=s form=f2></select><input id=none form=''>"
      "<input id=ghost form=sp>"};
  struct {
    const char *script, *want;
  } cases[] = {
      {"[$('ra').form.id, $('sp').form.id, $('s').form.id, $('none').form, $('ghost').form,"
       " root.form].join()",
       "f,f,f2,,,"},
      {"var e = $('f').elements; e.length + ' ' + e.item(0).id + ' ' + e.item(-1) + ' ' +"
       "e.item(99) + ' ' + e.out.id + ' ' + e.fs.id + ' ' + e.namedItem('nothing')",
       "5 ra null null o fs null"},
      {"var r = $('f').elements.r; [r.length, r.value, r.item(1).id].join()", "2,on,rb"},
      // Assigning a value no radio has changes nothing; a match checks it alone.
      {"var r = $('f').elements.namedItem('r'); r.value = 'zz'; var v1 = r.value;"
       "r.value = 'a'; v1 + ' ' + r.value + ' ' + $('rb').checked",
       "on a false"},
      {"$('f2').elements.length + ' ' + $('f2').elements.item(0).id + ' ' +"
       "$('sp').elements.length + ' ' + typeof $('sp').elements.namedItem",
       "1 s 0 function"},
      {"Object.getOwnPropertyDescriptor($('f').elements, 'namedItem').writable", "false"},
  };
  for (const auto &c : cases) EXPECT_EQ(page.eval(c.script), c.want) << c.script;

  // An id of one control and the name of another make one list, in order.
  kx_dom_page other{"<form id=f><input id=k name=a><input name=k id=z><input name=item></form>"};
  EXPECT_EQ(other.eval("var e = $('f').elements; [e.k.length, e.k[0].id, e.k[1].id, e.a.id,"
                       " e.z.id, e.length, typeof e.item].join()"),
            "2,k,z,k,z,3,function");
}

}  // namespace
