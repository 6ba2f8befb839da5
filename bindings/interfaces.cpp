// The installer of member tables and the node kinds their rows name.
#include "bindings/interfaces.h"

#include <string.h>

#include <glib.h>

// Walks the rows in order and defines each by one of three routes: a row with a value function
// becomes a data property made now, a method whose name `obj` already owns is defined over it, and
// everything else goes to the engine's own list installer. A refused row clears its exception and
// sets the result to 0, but the remaining rows are still installed.
int kx_interface_install(JSContext *ctx, JSValueConst obj, const kx_interface *iface) {
  if (!ctx || !iface || !JS_IsObject(obj)) return 0;
  int ok = 1;
  for (int i = 0; i < iface->count; i++) {
    const JSCFunctionListEntry *def = &iface->members[i].def;
    if (kx_value_fn make = iface->members[i].value) {
      JSValue value = make(ctx, obj);
      if (JS_IsException(value)) {
        JS_FreeValue(ctx, JS_GetException(ctx));
        value = JS_UNDEFINED;
      }
      // The define call takes ownership of `value` even when it fails, so neither path frees it.
      if (JS_DefinePropertyValueStr(ctx, obj, def->name, value, def->prop_flags) < 0) {
        JS_FreeValue(ctx, JS_GetException(ctx));
        ok = 0;
      }
      continue;
    }
    if (def->def_type == JS_DEF_CFUNC) {
      // The engine defines a method row lazily and only on a name the
      // object does not have yet; a name the object already holds (an
      // attribute called "item" in the attributes list) gets the method
      // in place, keeping its position among the keys.
      JSAtom atom = JS_NewAtom(ctx, def->name);
      // With a NULL descriptor this only tests for an own property: 1 present, 0 absent, -1 an
      // exception.
      int present = JS_GetOwnProperty(ctx, NULL, obj, atom);
      if (present != 0) {
        if (present > 0) {
          // `cproto` tells the engine the handler's real signature, so handlers that take a magic
          // number also pass through the `generic` pointer.
          JSValue fn = JS_NewCFunction2(ctx, def->u.func.cfunc.generic, def->name,
                                        def->u.func.length, (JSCFunctionEnum)def->u.func.cproto,
                                        def->magic);
          // A failed definition becomes -1 to share the exception cleanup below.
          if (JS_DefinePropertyValue(ctx, obj, atom, fn, def->prop_flags) < 0) present = -1;
        }
        JS_FreeAtom(ctx, atom);
        if (present < 0) {
          JS_FreeValue(ctx, JS_GetException(ctx));
          ok = 0;
        }
        continue;
      }
      JS_FreeAtom(ctx, atom);
    }
    if (JS_SetPropertyFunctionList(ctx, obj, def, 1) < 0) {
      JS_FreeValue(ctx, JS_GetException(ctx));
      ok = 0;
    }
  }
  return ok;
}

// Element groups by tag name (compared without ASCII case).
struct tag_group {
  const char *tag;
  uint32_t on;
};

// Each tag appears once, so a lookup can stop at the first match.
static const tag_group k_tag_groups[] = {
    {"audio", KX_ON_MEDIA},     {"video", KX_ON_MEDIA},       {"table", KX_ON_TABLE},
    {"thead", KX_ON_SECTION},   {"tbody", KX_ON_SECTION},     {"tfoot", KX_ON_SECTION},
    {"tr", KX_ON_ROW},          {"td", KX_ON_CELL},           {"th", KX_ON_CELL},
    {"select", KX_ON_SELECT},   {"option", KX_ON_OPTION},     {"input", KX_ON_INPUT},
    {"textarea", KX_ON_TEXTAREA}, {"button", KX_ON_BUTTON},   {"form", KX_ON_FORM},
    {"dialog", KX_ON_DIALOG},   {"img", KX_ON_IMAGE},         {"iframe", KX_ON_FRAME},
    {"frame", KX_ON_FRAME},     {"slot", KX_ON_SLOT},         {"template", KX_ON_TEMPLATE},
    {"label", KX_ON_LABEL},     {"a", KX_ON_LINK},            {"area", KX_ON_LINK},
    {"meter", KX_ON_RANGE},     {"progress", KX_ON_RANGE},    {"canvas", KX_ON_CANVAS},
    {"fieldset", KX_ON_FIELDSET}, {"script", KX_ON_SCRIPT},
};

// A "TD" element gives KX_ON_ELEMENT | KX_ON_CELL, 4 | 128 = 132; a "div" has no group and gives
// 4.
uint32_t kx_node_kinds(const kx_node *node) {
  if (!node) return 0;
  switch (node->kind) {
    case KX_NODE_TEXT:
    case KX_NODE_COMMENT:
      return KX_ON_CHARDATA;
    case KX_NODE_DOCUMENT:
      return KX_ON_CONTAINER;
    case KX_NODE_ELEMENT:
      break;
    // Other kinds, such as a doctype, have no bits, so no member applies to them.
    default:
      return 0;
  }
  uint32_t kinds = KX_ON_ELEMENT;
  if (!node->name) return kinds;
  for (const tag_group &group : k_tag_groups)
    if (g_ascii_strcasecmp(node->name, group.tag) == 0) return kinds | group.on;
  return kinds;
}

// A row's own kinds replace the interface's rather than adding to them: a KX_ON_CELL row in a
// KX_ON_ELEMENT table applies to td and th, not to div.
uint32_t kx_member_on(const kx_interface *iface, const kx_member *member) {
  if (!member) return 0;
  if (member->on) return member->on;
  return iface ? iface->on : 0;
}

// One shared bit is enough. KX_ON_OBJECT is never among a node's kinds, so a member with that bit
// alone applies to no node.
int kx_member_applies(const kx_interface *iface, const kx_member *member, const kx_node *node) {
  return (kx_member_on(iface, member) & kx_node_kinds(node)) != 0 ? 1 : 0;
}

// Matches case exactly and returns the first row of that name; the pointer is into the interface's
// own table.
const kx_member *kx_interface_find(const kx_interface *iface, const char *name) {
  if (!iface || !name) return NULL;
  for (int i = 0; i < iface->count; i++)
    if (iface->members[i].def.name && strcmp(iface->members[i].def.name, name) == 0)
      return &iface->members[i];
  return NULL;
}
