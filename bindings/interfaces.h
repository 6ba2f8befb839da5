// Private to the DOM bindings: the member tables every script interface is
// described by, and the one installer that walks them.
//
// Each interface (Node, Element, HTMLMediaElement, Range, Location, ...)
// is one constant table in the file that implements it. A row is one
// member: its name, its kind (method, read-only getter, getter and setter
// pair, constant), its argument count, its C function(s) with their magic
// number, and the node kinds it applies to. Adding a member or an
// interface therefore touches one file; the installer and the tests read
// every table alike.
//
// The node kinds do not decide which members exist: every node wrapper
// shares one prototype, and a member called on a kind it does not apply to
// answers its own fallback (an empty answer or a fixed default). They say
// where the member does its work, so that tests can check both sides.
#pragma once

#include <stdint.h>

#include <quickjs.h>

#include "bindings/kx_bindings.h"

// Node kinds (bits). A node has the bits of its node kind and, for an
// element, KX_ON_ELEMENT and the bit of its tag's group, if any.
enum kx_on : uint32_t {
  KX_ON_CHARDATA = 1u << 0,   // text and comment nodes
  KX_ON_CONTAINER = 1u << 1,  // documents and fragments
  KX_ON_ELEMENT = 1u << 2,    // every element
  KX_ON_MEDIA = 1u << 3,      // audio, video
  KX_ON_TABLE = 1u << 4,      // table
  KX_ON_SECTION = 1u << 5,    // thead, tbody, tfoot
  KX_ON_ROW = 1u << 6,        // tr
  KX_ON_CELL = 1u << 7,       // td, th
  KX_ON_SELECT = 1u << 8,     // select
  KX_ON_OPTION = 1u << 9,     // option
  KX_ON_INPUT = 1u << 10,     // input
  KX_ON_TEXTAREA = 1u << 11,  // textarea
  KX_ON_BUTTON = 1u << 12,    // button
  KX_ON_FORM = 1u << 13,      // form
  KX_ON_DIALOG = 1u << 14,    // dialog
  KX_ON_IMAGE = 1u << 15,     // img
  KX_ON_FRAME = 1u << 16,     // iframe, frame
  KX_ON_SLOT = 1u << 17,      // slot
  KX_ON_TEMPLATE = 1u << 18,  // template
  KX_ON_LABEL = 1u << 19,     // label
  KX_ON_LINK = 1u << 20,      // a, area
  KX_ON_RANGE = 1u << 21,     // meter, progress
  KX_ON_CANVAS = 1u << 22,    // canvas
  KX_ON_FIELDSET = 1u << 23,  // fieldset
  KX_ON_OBJECT = 1u << 24,    // not a node: the document object, ranges, lists, location
  KX_ON_SCRIPT = 1u << 25,    // script
};
// Every node kind.
#define KX_ON_NODE (KX_ON_CHARDATA | KX_ON_CONTAINER | KX_ON_ELEMENT)
// Nodes that hold children.
#define KX_ON_PARENT (KX_ON_CONTAINER | KX_ON_ELEMENT)
// The controls that have a value, a validity and a form owner.
#define KX_ON_CONTROL (KX_ON_INPUT | KX_ON_SELECT | KX_ON_TEXTAREA | KX_ON_BUTTON)
// Controls with an editable text and its selection.
#define KX_ON_TEXT_CONTROL (KX_ON_INPUT | KX_ON_TEXTAREA)
// The parts of a table.
#define KX_ON_TABLE_PART (KX_ON_TABLE | KX_ON_SECTION | KX_ON_ROW | KX_ON_CELL)

// The value of a data member, made when the member is installed on `obj`:
// returns it owned (an exception value is installed as undefined and the
// exception cleared).
typedef JSValue (*kx_value_fn)(JSContext *ctx, JSValueConst obj);

// One member. `def` carries the name, the property flags, the kind
// (JS_DEF_CFUNC: method; JS_DEF_CGETSET / JS_DEF_CGETSET_MAGIC: accessor,
// read-only ones with a setter that ignores the value; JS_DEF_PROP_*:
// constant), the argument count, the functions and the magic number. `on`
// is the node kinds the member applies to, 0 for its interface's. `value`,
// when set, makes the row a data property whose value depends on the
// install (the document's URL, the global object, null): `def` is then a
// JS_DEF_PROP_UNDEFINED row with the property's flags, and only
// kx_interface_install gives it its value (the shared prototype has no such
// rows).
struct kx_member {
  JSCFunctionListEntry def;
  uint32_t on;
  kx_value_fn value;
};

// One interface: its name, the node kinds its members apply to unless a
// row says otherwise, and its rows in definition order.
struct kx_interface {
  const char *name;
  uint32_t on;
  const kx_member *members;
  int count;
};

// Rows. The last, optional argument is the member's own node kinds.
#define KX_DEF_METHOD(name, arity, fn, ...) \
  {JS_CFUNC_DEF(name, arity, fn), 0 __VA_OPT__(| (__VA_ARGS__)), NULL}
#define KX_DEF_METHOD_MAGIC(name, arity, fn, magic, ...) \
  {JS_CFUNC_MAGIC_DEF(name, arity, fn, magic), 0 __VA_OPT__(| (__VA_ARGS__)), NULL}
// A method that is an ordinary enumerable property (plain script objects).
#define KX_DEF_FIELD_METHOD(name, arity, fn, ...) \
  {JS_CFUNC_DEF2(name, arity, fn, JS_PROP_C_W_E), 0 __VA_OPT__(| (__VA_ARGS__)), NULL}
#define KX_DEF_FIELD_METHOD_MAGIC(name, arity, fn, magic, ...)                               \
  {{name, JS_PROP_C_W_E, JS_DEF_CFUNC, magic,                                                \
    {.func = {arity, JS_CFUNC_generic_magic, {.generic_magic = fn}}}},                       \
   0 __VA_OPT__(| (__VA_ARGS__)), NULL}
// A method that can be neither replaced, deleted nor enumerated.
#define KX_DEF_FIXED_METHOD(name, arity, fn, ...) \
  {JS_CFUNC_DEF2(name, arity, fn, 0), 0 __VA_OPT__(| (__VA_ARGS__)), NULL}
// A read-only getter; assignments are silently ignored.
#define KX_DEF_GETTER(name, get, ...) \
  {JS_CGETSET_DEF(name, get, kx_element_noop_set), 0 __VA_OPT__(| (__VA_ARGS__)), NULL}
#define KX_DEF_ACCESSOR(name, get, set, ...) \
  {JS_CGETSET_DEF(name, get, set), 0 __VA_OPT__(| (__VA_ARGS__)), NULL}
#define KX_DEF_ACCESSOR_MAGIC(name, get, set, magic, ...) \
  {JS_CGETSET_MAGIC_DEF(name, get, set, magic), 0 __VA_OPT__(| (__VA_ARGS__)), NULL}
#define KX_DEF_STRING(name, text, ...) \
  {JS_PROP_STRING_DEF(name, text, JS_PROP_CONFIGURABLE), 0 __VA_OPT__(| (__VA_ARGS__)), NULL}
#define KX_DEF_CONSTANT(name, value, ...) \
  {JS_PROP_INT32_DEF(name, value, 0), 0 __VA_OPT__(| (__VA_ARGS__)), NULL}
// Ordinary data properties (writable, enumerable, configurable): a fixed
// string, a fixed integer, or a value made at install by `fn`.
#define KX_DEF_FIELD_STRING(name, text, ...) \
  {JS_PROP_STRING_DEF(name, text, JS_PROP_C_W_E), 0 __VA_OPT__(| (__VA_ARGS__)), NULL}
#define KX_DEF_FIELD_INT(name, number, ...) \
  {JS_PROP_INT32_DEF(name, number, JS_PROP_C_W_E), 0 __VA_OPT__(| (__VA_ARGS__)), NULL}
#define KX_DEF_FIELD_BOOL(name, flag, ...) \
  {JS_PROP_BOOL_DEF(name, flag, JS_PROP_C_W_E), 0 __VA_OPT__(| (__VA_ARGS__)), NULL}
#define KX_DEF_FIELD_VALUE(name, fn, ...) \
  {JS_PROP_UNDEFINED_DEF(name, JS_PROP_C_W_E), 0 __VA_OPT__(| (__VA_ARGS__)), fn}

// An interface over a table defined in the same file.
#define KX_INTERFACE(name, on, table) {name, on, table, (int)(sizeof(table) / sizeof((table)[0]))}

// Defines every member of `iface` on `obj` in table order (a later row of
// the same name replaces an earlier one). Returns 1, or 0 when the engine
// refused a definition (the exception is cleared).
int kx_interface_install(JSContext *ctx, JSValueConst obj, const kx_interface *iface);
// The node kinds of `node` (0 for NULL).
uint32_t kx_node_kinds(const kx_node *node);
// The node kinds `member` of `iface` applies to.
uint32_t kx_member_on(const kx_interface *iface, const kx_member *member);
// 1 when `member` of `iface` applies to `node`, else 0.
int kx_member_applies(const kx_interface *iface, const kx_member *member, const kx_node *node);
// The row named `name` in `iface`, or NULL. Borrowed.
const kx_member *kx_interface_find(const kx_interface *iface, const char *name);

// The interfaces whose members make the shared prototype of node wrappers,
// in definition order (element_class.cpp).
extern const kx_interface *const kx_element_interfaces[];
extern const int kx_element_interfaces_count;
// Builds kx_element_proto_funcs from kx_element_interfaces once (later
// calls do nothing).
void kx_element_proto_build(void);

// The tables of the shared prototype, each in the file that implements it.
extern const kx_interface kx_node_tree_interface;           // tree.cpp
extern const kx_interface kx_node_markup_interface;         // markup.cpp
extern const kx_interface kx_inline_style_interface;        // style_decl.cpp
extern const kx_interface kx_element_tokens_interface;      // token_list.cpp
extern const kx_interface kx_element_attributes_interface;  // attributes.cpp
extern const kx_interface kx_element_geometry_interface;    // geometry.cpp
extern const kx_interface kx_media_interface;               // media.cpp
extern const kx_interface kx_element_shared_interface;      // shared.cpp
extern const kx_interface kx_parent_queries_interface;      // collections.cpp
extern const kx_interface kx_element_by_id_interface;       // element_queries.cpp
extern const kx_interface kx_reflect_interface;             // reflect.cpp
extern const kx_interface kx_focus_dialog_interface;        // dialogs.cpp
extern const kx_interface kx_table_interface;               // tables.cpp
extern const kx_interface kx_select_interface;              // selects.cpp
extern const kx_interface kx_activation_interface;          // activation.cpp
extern const kx_interface kx_shadow_interface;              // shadow.cpp
extern const kx_interface kx_frame_interface;               // frames.cpp
extern const kx_interface kx_element_state_interface;       // element_state.cpp
extern const kx_interface kx_form_control_interface;        // form_controls.cpp
extern const kx_interface kx_validation_interface;          // validation.cpp
// The other script interfaces the bindings install (element_class.cpp),
// and their tables.
extern const kx_interface *const kx_other_interfaces[];
extern const int kx_other_interfaces_count;
extern const kx_interface kx_document_interface;   // document.cpp: kx_document_funcs
extern const kx_interface kx_document_fields_interface;  // document.cpp: its data properties
extern const kx_interface kx_location_interface;   // location.cpp: kx_location_funcs
extern const kx_interface kx_style_interface;      // style_decl.cpp: kx_style_proto_funcs
extern const kx_interface kx_tlist_interface;      // token_list.cpp: kx_tlist_proto_funcs
extern const kx_interface kx_range_interface;      // ranges.cpp
extern const kx_interface kx_tree_walker_interface;      // ranges.cpp
extern const kx_interface kx_selection_range_interface;  // selection.cpp
extern const kx_interface kx_node_list_interface;        // collections.cpp
extern const kx_interface kx_collection_interface;       // collections.cpp
extern const kx_interface kx_static_list_interface;      // collections.cpp
extern const kx_interface kx_shadow_root_interface;      // shadow.cpp
extern const kx_interface kx_font_set_interface;         // document.cpp
extern const kx_interface kx_dom_implementation_interface;  // implementation.cpp
extern const kx_interface kx_created_event_interface;       // document.cpp: createEvent()
extern const kx_interface kx_attr_list_interface;           // attributes.cpp: `attributes`
extern const kx_interface kx_animation_interface;           // attributes.cpp: animate()
extern const kx_interface kx_file_list_interface;           // form_controls.cpp: `files`
extern const kx_interface kx_form_elements_interface;       // activation.cpp: `form.elements`
extern const kx_interface kx_radio_list_interface;          // activation.cpp: named radio lists
extern const kx_interface kx_item_properties_interface;     // markup.cpp: `properties`
extern const kx_interface kx_property_list_interface;       // markup.cpp: one property's list
extern const kx_interface kx_frame_document_interface;      // frames.cpp: contentDocument
