// Table, option and select members of node wrappers on parsed pages, and
// end to end through a page's script.
#include <gtest/gtest.h>

#include <string>

#include "tests/bindings/dom_page.h"
#include "tests/support/headless_run.h"
#include "tests/support/net_home.h"

namespace {

// Rows are named after their id; `ids(list)` joins the ids of a list.
const char k_helpers[] =
    "function ids(l) { return Array.prototype.map.call(l, function (n) {"
    "  return n.id || n.tagName; }).join(); }";

// Collects unreachable detached subtrees from inside a script.
JSValue collect_now(JSContext *ctx, JSValueConst, int, JSValueConst *) {
  return JS_NewInt32(ctx, kx_js_collect_detached(kx_js_from_context(ctx)));
}

void run_cases(kx_dom_page &p, const kx_js_case *cases, size_t count) {
  p.eval(k_helpers);
  for (size_t i = 0; i < count; i++)
    EXPECT_EQ(p.eval(cases[i].source), cases[i].expected) << cases[i].source;
}

TEST(Tables, RowsSectionsAndCells) {
  kx_dom_page p(
      "<table id=t><caption id=cap>c</caption><thead id=h><tr id=r1><th id=c1>a</th></tr>"
      "</thead><tbody id=b><tr id=r2><td id=c2>b</td><td id=c3>c</td></tr></tbody>"
      "<tfoot id=f><tr id=r3><td>x</td></tr></tfoot></table>");
  p.eval("var ta = make('textarea'), tb = make('textarea'), fs = make('frameset');"
         "ta.setAttribute('rows', '-3'); fs.setAttribute('rows', '10,*');");
  // A tr placed directly in the table is one level higher than the others.
  p.eval("var direct = make('tr'); direct.id = 'r0'; $('t').appendChild(direct);");
  const kx_js_case cases[] = {
      {"ids($('t').rows)", "r0,r1,r2,r3"},
      {"$('t').rows.item(2).id + $('t').rows.length", "r24"},
      {"[$('t').caption.id, $('t').tHead.id, $('t').tFoot.id].join()", "cap,h,f"},
      {"ids($('t').tBodies) + '|' + ids($('r2').cells)", "b|c2,c3"},
      {"$('t').rows === $('t').rows", "false"},
      {"[ta.rows, tb.rows, fs.rows].join('|')", "-3|2|10,*"},
      {"$('b').caption === null && ids($('c2').rows) === ''", "true"},
      {"[$('r2').rowIndex, $('c3').cellIndex, $('r2').sectionRowIndex].join()", "0,0,0"},
  };
  run_cases(p, cases, G_N_ELEMENTS(cases));
}

TEST(Tables, InsertAndDeleteRows) {
  kx_dom_page p(
      "<table id=t><thead><tr id=h1></tr></thead><tbody id=b><tr id=b1></tr></tbody></table>"
      "<table id=e><tbody id=eb></tbody></table><table id=n></table>");
  // A row placed directly in the table after its sections.
  p.eval("var d = make('tr'); d.id = 'd1'; $('t').appendChild(d);"
         "var bad = {valueOf: function () { throw new Error('no'); }};");
  const kx_js_case cases[] = {
      // Breadth-first for rows, tree order for the indexes of the methods.
      {"ids($('t').rows)", "d1,h1,b1"},
      {"$('t').insertRow(2).id = 'x'; ids($('t').children)", "THEAD,b,x,d1"},
      {"$('t').deleteRow(3); $('t').deleteRow(2); ids($('t').children) + ids($('t').rows)",
       "THEAD,bh1,b1"},
      {"var r = $('t').insertRow(2); r.id = 'b2'; r.parentNode.id + ids($('b').children)",
       "bb1,b2"},
      {"$('t').insertRow(0).id = 'h0'; ids($('t').tHead.children)", "h0,h1"},
      {"$('t').deleteRow(2); ids($('b').children)", "b2"},
      // Past the end, or negative: appended after the last row, in its
      // parent; no index is an error.
      {"$('t').insertRow(100).id = 'p'; ids($('b').children)", "b2,p"},
      {"$('t').insertRow(-5).id = 'q'; ids($('b').children)", "b2,p,q"},
      {"$('t').insertRow(4294967295).id = 's'; ids($('b').children)", "b2,p,q,s"},
      {"$('t').insertRow().id = 'u'; ids($('b').children)", "b2,p,q,s,u"},
      // Any negative index deletes the last row; at or past the end nothing.
      {"$('t').deleteRow(-5); $('t').deleteRow(-1); ids($('b').children)", "b2,p,q"},
      {"$('t').deleteRow(7); $('t').deleteRow(5); ids($('t').rows)", "h0,h1,b2,p,q"},
      {"$('t').deleteRow(); ids($('t').rows)", "h0,h1,b2,p,q"},  // no argument
      // undefined: left out for insertRow (appends), converted to 0 for
      // deleteRow, as for optional and required arguments.
      {"$('t').insertRow(undefined).id = 'w'; $('t').deleteRow(undefined); ids($('t').rows)",
       "h1,b2,p,q,w"},
      {"$('t').deleteRow(-1); $('t').insertRow(0).id = 'h0'; ids($('t').rows)", "h0,h1,b2,p,q"},
      // A failed conversion counts as -1.
      {"$('t').deleteRow(bad); $('t').insertRow(bad).id = 'v'; ids($('b').children)",
       "b2,p,v"},
      {"$('e').insertRow(3).parentNode.id", "eb"},
      {"$('n').insertRow(-2).parentNode.id", "n"},
      {"$('n').deleteRow(-1); $('n').deleteRow(-1); $('n').deleteRow(0); $('n').rows.length",
       "0"},
  };
  run_cases(p, cases, G_N_ELEMENTS(cases));
}

TEST(Tables, CellsAndSections) {
  kx_dom_page p(
      "<table id=t><tbody id=b><tr id=r><td id=a>a</td><th id=h>h</th></tr></tbody></table>"
      "<table id=o><caption id=oc>c</caption></table>"
      "<table id=nest><tr><td><table><caption id=inner>i</caption></table></td></tr></table>");
  // A table whose first tbody sits inside another element.
  p.eval("var x = make('table'), dv = make('div'); x.appendChild(dv);"
         "dv.appendChild(make('tbody')); x.appendChild(make('tr'));");
  const kx_js_case cases[] = {
      {"$('r').insertCell(1).id = 'm'; ids($('r').cells)", "a,m,h"},
      {"$('r').insertCell().tagName + ids($('r').cells)", "TDa,m,h,TD"},
      {"$('r').insertCell(9).id = 'z'; $('r').insertCell(-3).id = 'y'; ids($('r').cells)",
       "a,m,h,TD,z,y"},
      {"$('r').deleteCell(-7); $('r').deleteCell(3); $('r').deleteCell(0); ids($('r').cells)",
       "m,h,z"},
      {"$('r').deleteCell(3); $('r').deleteCell(); ids($('r').cells)", "m,h,z"},
      {"$('r').insertCell(3).id = 'w'; ids($('r').cells)", "m,h,z,w"},
      {"$('o').createCaption().id", "oc"},
      {"$('t').createCaption() === $('t').firstChild", "true"},
      {"$('t').createTBody().id", "b"},
      {"$('t').createTHead().nextSibling.id", "b"},
      {"$('t').createTFoot() === $('t').lastChild", "true"},
      {"$('t').deleteTHead(); $('t').deleteTFoot(); $('t').deleteCaption(); ids($('t').children)",
       "b"},
      // A nested table's sections count for create; a thead whose first
      // tbody is not a child of the table is appended.
      {"$('nest').createCaption().id", "inner"},
      {"x.createTHead() === x.lastChild", "true"},
  };
  run_cases(p, cases, G_N_ELEMENTS(cases));
}

TEST(Tables, RemovedRowsStayUsableWhileHeld) {
  kx_dom_page p("<table id=t><tbody><tr id=a><td id=c>x</td></tr><tr id=b></tr></tbody></table>");
  p.eval(k_helpers);
  EXPECT_EQ(p.eval("var held = $('a'); var cell = $('c'); $('t').deleteRow(0);"
                   "[held.parentNode, held.id, cell.parentNode.id, ids($('t').rows)].join('|')"),
                   "|a|a|b");
  // The removed row waits in the detached-node set; collection keeps it
  // while a script holds it, and it can come back.
  kx_js_collect_detached(p.page.js);
  EXPECT_EQ(p.eval("$('t').tBodies[0].appendChild(held); ids($('t').rows)"), "b,a");
  EXPECT_EQ(p.eval("$('t').deleteRow(-1); $('t').deleteRow(-1); held = cell = null;"
                   "$('t').rows.length"),
            "0");
  EXPECT_GE(kx_js_collect_detached(p.page.js), 1);
  // A record still waiting for delivery holds the row that deleteRow took
  // out, through a collection in between.
  p.page.define("collect", collect_now, 0);
  EXPECT_EQ(p.eval("var seen = ''; var body = $('t').tBodies[0];"
                   "new MutationObserver(function (r) { seen = r.length + r[0].addedNodes[0].id +"
                   "  r[0].addedNodes[0].firstChild.id; }).observe(body, {childList: true});"
                   "var row = make('tr'); row.id = 'n'; var td = make('td'); td.id = 'k';"
                   "row.appendChild(td); body.appendChild(row); row = td = null;"
                   "$('t').deleteRow(0); collect(); 'sync'"),
            "sync");
  EXPECT_EQ(p.eval("seen"), "1nk");
}

TEST(Selects, OptionsIndexesAndSelection) {
  kx_dom_page p(
      "<select id=s><option id=o0>a</option><optgroup><option id=o1 name=nm>b</option>"
      "<option id=o2>c</option></optgroup></select>"
      "<select id=m multiple><option id=m0 selected>a</option><option id=m1>b</option>"
      "<option id=m2 selected>c</option></select><select id=empty></select><div id=d></div>");
  // An option inside a div inside the select (the parser would drop the div).
  p.eval("var dv = make('div'), dp = make('option'); dp.id = 'deep'; dv.appendChild(dp);"
         "$('s').appendChild(dv);");
  const kx_js_case cases[] = {
      {"ids($('s').options) + '|' + $('s').options.length", "o0,o1,o2|3"},
      {"[$('o0').index, $('o2').index, $('deep').index, $('d').index].join()", "0,2,-1,-1"},
      {"[$('s').selectedIndex, $('empty').selectedIndex, $('d').selectedIndex].join()",
       "0,-1,-1"},
      {"ids($('s').selectedOptions)", "o0"},  // the chosen option
      {"ids($('m').selectedOptions) + '|' + $('m').selectedIndex", "m0,m2|0"},
      {"$('s').selectedIndex = 2; $('o2').selected + ids($('s').selectedOptions)",
       "trueo2"},
      // Out of range: no option keeps the attribute, and the index reads 0.
      {"$('s').selectedIndex = 5; $('s').querySelectorAll('[selected]').length + ',' +"
       " $('s').selectedIndex",
       "0,0"},
      {"$('s').item(1).id + ($('s').item(3) === null) + ($('s').item(-1) === null)",
       "o1truetrue"},
      {"$('s').namedItem('nm').id + ($('s').namedItem('deep') ? 'y' : 'n')", "o1y"},
      {"$('s').namedItem(1) === null && $('s').options.namedItem('o2').id", "o2"},
      {"ids($('d').options) + $('d').options.length + typeof $('d').options.item", "0function"},
      {"ids($('empty').selectedOptions) === ''", "true"},
  };
  run_cases(p, cases, G_N_ELEMENTS(cases));
}

// Scripts and users change the current selection, not the selected
// attributes; every member reads that selection, and the attributes stay
// the defaults that a form reset brings back.
TEST(Selects, MembersReadTheCurrentSelection) {
  kx_dom_page p(
      "<form id=f><select id=s><option id=a value=x>a</option><option id=b value=y>b</option>"
      "<option id=c value=z>c</option></select>"
      "<select id=m multiple><option id=m0 selected>a</option><option id=m1>b</option>"
      "<option id=m2>c</option></select></form>");
  const kx_js_case cases[] = {
      {"$('s').selectedIndex = 2; [$('s').selectedIndex, $('s').value, $('c').selected,"
       " ids($('s').selectedOptions), $('s').options[2].selected].join()",
       "2,z,true,c,true"},
      {"$('s').options[1].selected = true; [$('s').selectedIndex, $('s').value,"
       " $('c').selected].join()",
       "1,y,false"},
      {"$('s').value = 'x'; $('s').selectedIndex + ids($('s').selectedOptions)", "0a"},
      {"$('s').querySelectorAll('[selected]').length", "0"},
      {"$('m1').selected = true; $('m0').selected = false;"
       " ids($('m').selectedOptions) + '|' + $('m').selectedIndex",
       "m1|1"},
      {"$('f').reset(); [$('s').selectedIndex, ids($('m').selectedOptions)].join('|')",
       "0|m0"},
  };
  run_cases(p, cases, G_N_ELEMENTS(cases));
}

TEST(Selects, Add) {
  kx_dom_page p(
      "<select id=s><option id=a>a</option><optgroup id=g><option id=gi>g</option></optgroup>"
      "<option id=b>b</option></select><div id=box><option id=loose>l</option></div>");
  p.eval("function opt(id) { var o = make('option'); o.id = id; return o; }");
  const kx_js_case cases[] = {
      {"$('s').add(opt('x'), 0); ids($('s').children)", "x,a,g,b"},
      {"$('s').add(opt('y'), $('gi')); ids($('s').children)", "x,a,g,b,y"},
      {"$('s').add(opt('z'), 1); ids($('s').children)", "x,z,a,g,b,y"},
      {"$('s').add(opt('w'), 99); ids($('s').children)", "x,z,a,g,b,y,w"},
      {"$('s').add($('loose'), $('b')); ids($('s').children) + '|' + $('box').children.length",
       "x,z,a,g,loose,b,y,w|0"},
      {"$('s').add($('a'), $('a')); ids($('s').children)", "x,z,a,g,loose,b,y,w"},
      {"$('s').add('nope'); $('s').add(); $('s').children.length", "8"},
      // The select itself or an ancestor cannot go inside it.
      {"try { $('s').add($('s')); 'no' } catch (e) { e.name }", "HierarchyRequestError"},
      {"try { $('s').add(root); 'no' } catch (e) { e.name }", "HierarchyRequestError"},
  };
  run_cases(p, cases, G_N_ELEMENTS(cases));
  EXPECT_EQ(p.eval("root.querySelector('#loose').parentNode.id"), "s");
}

// ---------------------------------------------------------------------------
// End to end
// ---------------------------------------------------------------------------

kx_test_net_home g_home("kx-bindings-tables");

TEST(TablesEndToEnd, PageScriptsEditTablesAndSelects) {
  std::string path = g_home.root + "/tables.html";
  g_file_set_contents(
      path.c_str(),
      "<html><body><table id=t><tr><td>1</td></tr><tr><td>2</td></tr></table>"
      "<select id=s><option>a</option><option value=b>b</option></select><script>"
      "var t = document.getElementById('t'), out = [];"
      "t.insertRow(100).insertCell().textContent = '3'; t.deleteRow(7);"
      "var r = t.insertRow(-1); r.insertCell().textContent = '4'; out.push(t.rows.length);"
      "t.deleteRow(0); t.deleteRow(-9); out.push(t.rows[1].cells[0].textContent);"
      "var s = document.getElementById('s'); s.add(new Option('c', 'c'), 0);"
      "s.selectedIndex = 2; out.push(s.options.length, s.selectedOptions[0].text);"
      "</script></body></html>",
      -1, NULL);
  kx_headless_run r = kx_run_headless(g_home.root, {"--settle-ms=0", "--time-ms=0"},
                                      {"--url=" + path, "--eval=out.join()"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("eval: 4,3,3,b\n"), std::string::npos) << r.out;
}

}  // namespace
