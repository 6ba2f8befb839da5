// The interface tables themselves: every row is well formed, no interface
// names a member twice, the shared prototype holds exactly the members of
// its tables with the shape each row gives, and a sample of members per
// node kind says where it applies and answers as expected there and
// elsewhere.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "bindings/bindings_internal.h"
#include "tests/bindings/dom_page.h"

namespace {

struct iface_list {
  const kx_interface *const *list;
  int count;
  int element_prototype;  // read-only accessors must have the ignoring setter
};

const iface_list k_lists[] = {
    {kx_element_interfaces, kx_element_interfaces_count, 1},
    {kx_other_interfaces, kx_other_interfaces_count, 0},
};

int is_accessor(const JSCFunctionListEntry &def) {
  return def.def_type == JS_DEF_CGETSET || def.def_type == JS_DEF_CGETSET_MAGIC;
}

TEST(InterfaceTables, EveryRowIsWellFormedAndNamedOncePerInterface) {
  int interfaces = 0, rows = 0;
  for (const iface_list &l : k_lists) {
    for (int i = 0; i < l.count; i++) {
      const kx_interface *iface = l.list[i];
      ASSERT_NE(iface, nullptr);
      ASSERT_NE(iface->name, nullptr);
      SCOPED_TRACE(iface->name);
      EXPECT_GT(iface->count, 0);
      interfaces++;
      std::set<std::string> seen;
      for (int m = 0; m < iface->count; m++) {
        const kx_member &member = iface->members[m];
        ASSERT_NE(member.def.name, nullptr);
        std::string name = member.def.name;
        SCOPED_TRACE(name);
        rows++;
        EXPECT_FALSE(name.empty());
        EXPECT_TRUE(seen.insert(name).second) << "named twice";
        EXPECT_NE(kx_member_on(iface, &member), 0u) << "applies to no node kind";
        EXPECT_EQ(kx_interface_find(iface, name.c_str()), &member);
        if (member.value) {
          EXPECT_EQ(member.def.def_type, JS_DEF_PROP_UNDEFINED);
        }
        switch (member.def.def_type) {
          case JS_DEF_CFUNC:
            EXPECT_NE(member.def.u.func.cfunc.generic, nullptr);
            EXPECT_GE(member.def.u.func.length, 0);
            EXPECT_LE(member.def.u.func.length, 5);
            break;
          case JS_DEF_CGETSET:
          case JS_DEF_CGETSET_MAGIC:
            EXPECT_NE(member.def.u.getset.get.generic, nullptr);
            if (l.element_prototype) {
              EXPECT_NE(member.def.u.getset.set.generic, nullptr);
            }
            break;
          case JS_DEF_PROP_INT32:
          case JS_DEF_PROP_BOOL:
            break;
          case JS_DEF_PROP_STRING:
            EXPECT_NE(member.def.u.str, nullptr);
            break;
          case JS_DEF_PROP_UNDEFINED:
            // A value made at install; never on the shared prototype.
            EXPECT_NE(member.value, nullptr);
            EXPECT_FALSE(l.element_prototype);
            break;
          default:
            ADD_FAILURE() << "unexpected row kind " << (int)member.def.def_type;
        }
      }
    }
  }
  EXPECT_GE(interfaces, 20);
  EXPECT_GE(rows, 400);
}

// On the shared prototype a later row replaces an earlier one of the same
// name; the only such name is `selected`, whose boolean reflection gives
// way to the option's own selectedness.
TEST(InterfaceTables, SharedPrototypeOverridesOnlyWhatItMeansTo) {
  std::map<std::string, int> counts;
  int total = 0;
  for (int i = 0; i < kx_element_interfaces_count; i++)
    for (int m = 0; m < kx_element_interfaces[i]->count; m++, total++)
      counts[kx_element_interfaces[i]->members[m].def.name]++;
  std::set<std::string> repeated;
  for (const auto &entry : counts)
    if (entry.second > 1) repeated.insert(entry.first);
  EXPECT_EQ(repeated, std::set<std::string>({"selected"}));
  kx_bindings_init();
  EXPECT_EQ(kx_element_proto_funcs_count, total);
  ASSERT_NE(kx_element_proto_funcs, nullptr);
  // The winner of `selected` is the form-control row, the later one.
  const JSCFunctionListEntry *last = nullptr;
  for (int i = 0; i < kx_element_proto_funcs_count; i++)
    if (strcmp(kx_element_proto_funcs[i].name, "selected") == 0) last = &kx_element_proto_funcs[i];
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->def_type, JS_DEF_CGETSET);
}

// The prototype every wrapper shares has one own property per distinct row
// (besides its constructor, the node-type constants and the aliases the
// built-in event-target script adds), each with the kind and argument count
// of its row.
TEST(InterfaceTables, SharedPrototypeHasTheShapeOfItsTables) {
  kx_dom_page page("<div id=a></div>");
  std::map<std::string, const kx_member *> last;
  for (int i = 0; i < kx_element_interfaces_count; i++)
    for (int m = 0; m < kx_element_interfaces[i]->count; m++)
      last[kx_element_interfaces[i]->members[m].def.name] = &kx_element_interfaces[i]->members[m];
  std::string expected_names;
  for (const auto &entry : last) expected_names += entry.first + ",";
  EXPECT_EQ(page.eval("var p = Object.getPrototypeOf($('a'));"
                      "Object.getOwnPropertyNames(p).filter(function (n) {"
                      "  return n !== 'constructor' && n.indexOf('__shady_') !== 0 && !/_NODE$/.test(n);"
                      "}).sort().join(',') + ','"),
            expected_names);
  std::string shapes, wanted;
  for (const auto &entry : last) {
    const JSCFunctionListEntry &def = entry.second->def;
    if (def.def_type == JS_DEF_CFUNC)
      wanted += entry.first + ":method" + std::to_string(def.u.func.length) + ",";
    else if (is_accessor(def))
      wanted += entry.first + ":accessor,";
    else
      wanted += entry.first + ":value,";
  }
  shapes = page.eval(
      "var p = Object.getPrototypeOf($('a'));"
      "Object.getOwnPropertyNames(p).filter(function (n) {"
      "  return n !== 'constructor' && n.indexOf('__shady_') !== 0 && !/_NODE$/.test(n); })"
      ".sort().map(function (n) {"
      "  var d = Object.getOwnPropertyDescriptor(p, n);"
      "  if (typeof d.value === 'function' && d.writable && !d.enumerable)"
      "    return n + ':method' + d.value.length;"
      "  if (d.get && !d.enumerable) return n + ':accessor';"
      "  return n + ':value';"
      "}).join(',') + ','");
  EXPECT_EQ(shapes, wanted);
}

// A member, a node kind, whether the member's row says it applies there,
// and what it answers there.
struct kind_case {
  const char *id;          // the node: an element of k_page, or "text"
  const char *member;      // a member of the shared prototype
  int applies;             // 1 when its row names the node's kind
  const char *expression;  // evaluated with `n` the node
  const char *expected;
};

const char k_page[] =
    "<div id=div>d</div>"
    "<video id=video src=clip.webm></video>"
    "<table id=table><tr id=tr><td id=td>1</td><td>2</td></tr><tr><td>3</td></tr></table>"
    "<select id=select><option id=option>x</option><option selected>y</option></select>"
    "<input id=input value=v><textarea id=textarea>t</textarea>"
    "<form id=form><button id=button>b</button></form>"
    "<dialog id=dialog></dialog><img id=img>"
    "<a id=a href='https://example.test:8080/p?q#h'>l</a>"
    "<label id=label for=input>L</label><progress id=progress value=1 max=4></progress>"
    "<template id=template><b>t</b></template>"
    "<script id=script type=text/x-none async></script>";

const kind_case k_kind_cases[] = {
    // Media members apply to audio and video but answer on every element.
    {"video", "readyState", 1, "n.readyState", "4"},
    {"div", "readyState", 0, "n.readyState", "0"},
    {"video", "volume", 1, "n.volume", "1"},
    {"div", "volume", 0, "n.volume", "1"},
    {"video", "paused", 1, "n.paused", "true"},
    // Tables.
    {"table", "rows", 1, "n.rows.length", "2"},
    {"tr", "cells", 1, "n.cells.length", "2"},
    {"div", "cells", 0, "JSON.stringify(n.cells)", "[]"},
    {"table", "tBodies", 1, "n.tBodies.length", "1"},
    {"div", "tHead", 0, "String(n.tHead)", "null"},
    // Selects and options.
    {"select", "selectedIndex", 1, "n.selectedIndex", "1"},
    {"select", "options", 1, "n.options.length", "2"},
    {"div", "selectedIndex", 0, "n.selectedIndex", "-1"},
    {"option", "index", 1, "n.index", "0"},
    {"div", "index", 0, "n.index", "-1"},
    // Form controls.
    {"input", "value", 1, "n.value", "v"},
    {"textarea", "value", 1, "n.value", "t"},
    {"div", "value", 0, "JSON.stringify(n.value)", "\"\""},
    {"input", "selectionStart", 1, "typeof n.selectionStart", "number"},
    {"button", "form", 1, "n.form.id", "form"},
    {"div", "form", 0, "String(n.form)", "null"},
    {"form", "elements", 1, "n.elements.length", "1"},
    {"input", "willValidate", 1, "n.willValidate", "true"},
    // Dialogs.
    {"dialog", "returnValue", 1, "JSON.stringify(n.returnValue)", "\"\""},
    // Character data.
    {"text", "data", 1, "n.data", "d"},
    {"text", "length", 1, "n.length", "1"},
    {"div", "length", 0, "n.length", "0"},
    {"text", "tagName", 0, "String(n.tagName)", "null"},
    // Links, images, labels, meters, templates.
    {"a", "protocol", 1, "n.protocol", "https:"},
    {"a", "port", 1, "n.port", "8080"},
    {"div", "protocol", 0, "typeof n.protocol", "undefined"},
    {"img", "complete", 1, "typeof n.complete", "boolean"},
    {"label", "control", 1, "n.control.id", "input"},
    {"div", "control", 0, "String(n.control)", "null"},
    {"progress", "position", 1, "n.position", "0.25"},
    {"template", "content", 1, "n.content.nodeType", "11"},
    // async reflects on scripts; elsewhere it is a function, and an
    // assignment shadows it on that element alone.
    {"script", "async", 1, "n.async", "true"},
    {"div", "async", 0, "typeof n.async", "function"},
    {"div", "async", 0, "n.async = 5; [n.async, n.hasAttribute('async'), $('a').async === 5].join()",
     "5,false,false"},
    {"a", "href", 1, "n.href", "https://example.test:8080/p?q#h"},
    {"div", "href", 0, "n.setAttribute('href', 'x'); n.href + typeof n.port", "xundefined"},
    {"div", "content", 0, "JSON.stringify(n.content)", "\"\""},
    // Focus, and methods of every node.
    {"input", "focus", 1, "typeof n.focus", "function"},
    {"text", "focus", 0, "typeof n.focus", "function"},
    {"text", "appendChild", 0, "n.appendChild.length", "1"},
    // Members of every node.
    {"text", "parentNode", 1, "n.parentNode.id", "div"},
    {"div", "nodeType", 1, "n.nodeType", "1"},
    {"text", "nodeType", 1, "n.nodeType", "3"},
};

TEST(InterfaceTables, SampleMembersAnswerPerNodeKind) {
  kx_dom_page page(k_page);
  for (const kind_case &c : k_kind_cases) {
    SCOPED_TRACE(std::string(c.id) + "." + c.member);
    const kx_interface *found_iface = nullptr;
    const kx_member *found = nullptr;
    // The row that wins: the last of that name.
    for (int i = 0; i < kx_element_interfaces_count; i++) {
      const kx_member *m = kx_interface_find(kx_element_interfaces[i], c.member);
      if (m) found_iface = kx_element_interfaces[i], found = m;
    }
    ASSERT_NE(found, nullptr);
    kx_node *node = strcmp(c.id, "text") == 0 ? page.node("div")->first_child : page.node(c.id);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(kx_member_applies(found_iface, found, node), c.applies);
    std::string source = strcmp(c.id, "text") == 0
                             ? std::string("var n = $('div').firstChild; ") + c.expression
                             : std::string("var n = $('") + c.id + "'); " + c.expression;
    EXPECT_EQ(page.eval(source.c_str()), c.expected);
  }
}

// The node kinds of a node come from its kind and its tag name.
TEST(InterfaceTables, NodeKindsFollowKindAndTag) {
  kx_dom_page page(k_page);
  struct {
    const char *id;
    uint32_t kinds;
  } cases[] = {
      {"div", KX_ON_ELEMENT},
      {"video", KX_ON_ELEMENT | KX_ON_MEDIA},
      {"td", KX_ON_ELEMENT | KX_ON_CELL},
      {"select", KX_ON_ELEMENT | KX_ON_SELECT},
      {"a", KX_ON_ELEMENT | KX_ON_LINK},
      {"progress", KX_ON_ELEMENT | KX_ON_RANGE},
      {"script", KX_ON_ELEMENT | KX_ON_SCRIPT},
  };
  for (const auto &c : cases) EXPECT_EQ(kx_node_kinds(page.node(c.id)), c.kinds) << c.id;
  EXPECT_EQ(kx_node_kinds(page.node("div")->first_child), (uint32_t)KX_ON_CHARDATA);
  EXPECT_EQ(kx_node_kinds(page.doc), (uint32_t)KX_ON_CONTAINER);
  EXPECT_EQ(kx_node_kinds(nullptr), 0u);
}

// Objects made from a table have every row as an own property; the plain
// range and walker objects keep them enumerable, as ordinary properties.
TEST(InterfaceTables, ObjectsMadeFromTablesHaveEveryRow) {
  kx_dom_page page("<div id=a></div>");
  JSContext *ctx = page.page.js->context;
  struct {
    const kx_interface *iface;
    JSValue (*make)(JSContext *ctx);
    int enumerable;
  } cases[] = {
      {&kx_range_interface, kx_make_range_object, 1},
      {&kx_tree_walker_interface,
       [](JSContext *c) { return kx_document_create_tree_walker(c, JS_UNDEFINED, 0, nullptr); },
       1},
      {&kx_selection_range_interface,
       [](JSContext *c) { return kx_selection_get_range_at(c, JS_UNDEFINED, 0, nullptr); }, 1},
      {&kx_location_interface, kx_location_new, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.iface->name);
    JSValue obj = c.make(ctx);
    ASSERT_FALSE(JS_IsException(obj));
    JSValue global = JS_GetGlobalObject(ctx);
    JS_SetPropertyStr(ctx, global, "made", obj);
    JS_FreeValue(ctx, global);
    std::string names, wanted;
    for (int m = 0; m < c.iface->count; m++) {
      wanted += std::string(c.iface->members[m].def.name) + (c.enumerable ? "+," : "-,");
      std::string probe = std::string("var d = Object.getOwnPropertyDescriptor(made, '") +
                          c.iface->members[m].def.name + "'); d ? (d.enumerable ? '+' : '-') : '?'";
      names += std::string(c.iface->members[m].def.name) + page.eval(probe.c_str()) + ",";
    }
    EXPECT_EQ(names, wanted);
  }
}

// The small objects that scripts get from a call or a getter take their
// members from a table: each method row is an own property with the row's
// flags holding a function of the row's name and argument count, each
// accessor row an own accessor, and the rows come in table order among
// the object's own keys.
TEST(InterfaceTables, PerCallObjectsTakeTheirMethodsFromTables) {
  // An attribute named like a method of the attributes list gets the
  // method, not its attribute entry.
  kx_dom_page page("<div id=a title=t item=x></div><input id=f type=file>"
                   "<form id=g><input name=r type=radio><input name=r type=radio></form>"
                   "<div id=m itemscope><span itemprop=p>v</span></div>");
  struct {
    const kx_interface *iface;
    const char *make;
  } cases[] = {
      {&kx_attr_list_interface, "$('a').attributes"},
      {&kx_animation_interface, "$('a').animate([], 10)"},
      {&kx_file_list_interface, "$('f').files"},
      {&kx_form_elements_interface, "$('g').elements"},
      {&kx_radio_list_interface, "$('g').elements.r"},
      {&kx_item_properties_interface, "$('m').properties"},
      {&kx_property_list_interface, "$('m').properties.namedItem('p')"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.iface->name);
    std::string wanted, order;
    for (int m = 0; m < c.iface->count; m++) {
      const JSCFunctionListEntry &def = c.iface->members[m].def;
      std::string shape;
      if (def.def_type == JS_DEF_CFUNC) {
        shape = std::string((def.prop_flags & JS_PROP_ENUMERABLE) ? "e" : "") +
                ((def.prop_flags & JS_PROP_WRITABLE) ? "w" : "") +
                ((def.prop_flags & JS_PROP_CONFIGURABLE) ? "c" : "") +
                std::to_string(def.u.func.length);
      } else {
        ASSERT_TRUE(is_accessor(def));
        shape = "accessor";
      }
      wanted += std::string(def.name) + ":" + shape + ",";
      order += std::string(def.name) + ",";
    }
    std::string script = std::string("var made = ") + c.make +
                         "; var rows = '" + order +
                         "'.split(',').filter(Boolean);"
                         "rows.map(function (n) {"
                         "  var d = Object.getOwnPropertyDescriptor(made, n);"
                         "  if (d && d.get) return n + ':accessor,';"
                         "  if (!d || typeof d.value !== 'function') return n + ':?,';"
                         "  return n + ':' + (d.enumerable ? 'e' : '') + (d.writable ? 'w' : '') +"
                         "    (d.configurable ? 'c' : '') + d.value.length +"
                         "    (d.value.name === n ? ',' : ' named ' + d.value.name + ',');"
                         "}).join('')";
    EXPECT_EQ(page.eval(script.c_str()), wanted);
    EXPECT_EQ(page.eval("Object.getOwnPropertyNames(made).filter(function (n) {"
                        "  return rows.indexOf(n) >= 0; }).join(',') + ','"),
              order);
  }
  // The methods work on the objects they were installed on.
  EXPECT_EQ(page.eval("var l = $('a').attributes;"
                      "[l.item(0).name, l.getNamedItem('TITLE').value, l.item(9),"
                      " $('g').elements.namedItem('r').length, $('g').elements.item(1).name,"
                      " $('m').properties.namedItem('p').getValues().join()].join()"),
            "id,t,,2,r,v");
}

}  // namespace
