// The shared prototype of node wrappers: the list of interfaces whose
// tables make it, in definition order, and the flat member list built from
// them. The inert members have fixed answers and no effect so that pages
// using them keep running.
#include "bindings/bindings_internal.h"

// Builds one flat QuickJS function list for node wrappers by copying the members of the tables in
// kx_element_interfaces, in array order. Two of those tables are defined here: one binds names to
// calls with fixed answers, the other sends listener registration to the node helpers and dispatch
// to kx_query_dispatch_event. kx_element_proto_build fills the private array once and then
// publishes it through kx_element_proto_funcs and its count. Code that reads the published pair
// must run after that call, because until then it holds NULL and 0.
static JSValue element_inert(JSContext *ctx, JSValueConst this_val, int argc,
                             JSValueConst *argv) {
  (void)ctx;
  (void)this_val;
  (void)argc;
  (void)argv;
  return JS_UNDEFINED;
}

// addEventListener/removeEventListener: the page's listener array, with
// the node as the registration node (a dead wrapper registers nothing).
static JSValue element_add_listener(JSContext *ctx, JSValueConst this_val, int argc,
                                    JSValueConst *argv) {
  return kx_node_add_listener(ctx, kx_element_node(this_val), argc, argv);
}

static JSValue element_remove_listener(JSContext *ctx, JSValueConst this_val, int argc,
                                       JSValueConst *argv) {
  return kx_node_remove_listener(ctx, kx_element_node(this_val), argc, argv);
}


// ---------------------------------------------------------------------------
// Interface tables
// ---------------------------------------------------------------------------

static const kx_member k_inert_members[] = {
    KX_DEF_METHOD("requestFullscreen", 0, kx_returns_resolved_undefined),
    KX_DEF_METHOD("getAnimations", 0, kx_event_empty_array),
    KX_DEF_METHOD("requestPointerLock", 0, element_inert),
    KX_DEF_METHOD("releasePointerLock", 0, element_inert),
    KX_DEF_METHOD("releaseCapture", 0, element_inert),
    KX_DEF_METHOD("setCapture", 0, element_inert),
    KX_DEF_METHOD("associateForm", 0, element_inert),
    KX_DEF_METHOD("setMessage", 0, element_inert),
    KX_DEF_METHOD("syncInputValidity", 0, element_inert),
    KX_DEF_METHOD("_connect", 0, element_inert),
    KX_DEF_METHOD("_disconnect", 0, element_inert),
    KX_DEF_METHOD("decode", 0, kx_returns_resolved_undefined),
    KX_DEF_METHOD("announce", 0, element_inert),
};

static const kx_interface k_inert_interface =
    KX_INTERFACE("Element (inert members)", KX_ON_ELEMENT, k_inert_members);

// attachEvent and detachEvent share one function because neither keeps anything: no listener is
// stored on attach, so detach has nothing to look up.
static const kx_member k_events_members[] = {
    KX_DEF_METHOD("addEventListener", 2, element_add_listener),
    KX_DEF_METHOD("removeEventListener", 2, element_remove_listener),
    KX_DEF_METHOD("attachEvent", 2, kx_query_legacy_event),
    KX_DEF_METHOD("detachEvent", 2, kx_query_legacy_event),
    KX_DEF_METHOD("dispatchEvent", 1, kx_query_dispatch_event),
};

static const kx_interface k_event_target_interface =
    KX_INTERFACE("EventTarget", KX_ON_NODE, k_events_members);

// ---------------------------------------------------------------------------
// The shared prototype
// ---------------------------------------------------------------------------

// Definition order: a later member of the same name replaces an earlier one
// (the boolean reflection of `selected` gives way to the option's own).
const kx_interface *const kx_element_interfaces[] = {
    &kx_node_markup_interface,
    &kx_inline_style_interface,
    &kx_element_tokens_interface,
    &kx_node_tree_interface,
    &kx_element_attributes_interface,
    &k_inert_interface,
    &kx_element_geometry_interface,
    &kx_media_interface,
    &kx_element_shared_interface,
    &k_event_target_interface,
    &kx_parent_queries_interface,
    &kx_element_by_id_interface,
    &kx_reflect_interface,
    &kx_focus_dialog_interface,
    &kx_table_interface,
    &kx_select_interface,
    &kx_activation_interface,
    &kx_shadow_interface,
    &kx_frame_interface,
    &kx_element_state_interface,
    &kx_form_control_interface,
    &kx_validation_interface,
};
// Taken from the array itself, so adding or removing an interface above needs no second edit.
const int kx_element_interfaces_count = (int)G_N_ELEMENTS(kx_element_interfaces);

// These interfaces are not read by kx_element_proto_build, so listing one here does not put its
// members on the shared element prototype.
const kx_interface *const kx_other_interfaces[] = {
    &kx_document_fields_interface,
    &kx_document_interface,
    &kx_location_interface,
    &kx_style_interface,
    &kx_tlist_interface,
    &kx_range_interface,
    &kx_tree_walker_interface,
    &kx_selection_range_interface,
    &kx_node_list_interface,
    &kx_collection_interface,
    &kx_static_list_interface,
    &kx_shadow_root_interface,
    &kx_font_set_interface,
    &kx_dom_implementation_interface,
    &kx_created_event_interface,
    &kx_attr_list_interface,
    &kx_animation_interface,
    &kx_file_list_interface,
    &kx_form_elements_interface,
    &kx_radio_list_interface,
    &kx_item_properties_interface,
    &kx_property_list_interface,
    &kx_frame_document_interface,
};
const int kx_other_interfaces_count = (int)G_N_ELEMENTS(kx_other_interfaces);

// The working array also serves as the "already built" mark: kx_element_proto_build returns early
// once it is not NULL.
static JSCFunctionListEntry *g_proto_funcs = NULL;
static int g_proto_funcs_count = 0;
const JSCFunctionListEntry *kx_element_proto_funcs = NULL;
int kx_element_proto_funcs_count = 0;

void kx_element_proto_build(void) {
  // A repeated call must stop here. The append index g_proto_funcs_count is not reset, so a second
  // pass would write past the end of a new array and change the pointer already handed out.
  if (g_proto_funcs) return;
  int total = 0;
  // A first pass adds up the member counts so that the array is allocated once at its full size;
  // tables of 13 and 5 members, for example, need 18 slots.
  for (int i = 0; i < kx_element_interfaces_count; i++) total += kx_element_interfaces[i]->count;
  // At least one slot is requested because g_new0 returns NULL for zero elements, and NULL would
  // read as "not built yet" on the next call.
  g_proto_funcs = g_new0(JSCFunctionListEntry, total > 0 ? total : 1);
  for (int i = 0; i < kx_element_interfaces_count; i++) {
    // Entries are copied by value in table order. Members of the same name are both kept, so the
    // position of an interface in the array decides which definition comes later.
    const kx_interface *iface = kx_element_interfaces[i];
    for (int m = 0; m < iface->count; m++)
      g_proto_funcs[g_proto_funcs_count++] = iface->members[m].def;
  }
  // Pointer and count are published only after the loop, when the array holds its final contents.
  kx_element_proto_funcs = g_proto_funcs;
  kx_element_proto_funcs_count = g_proto_funcs_count;
}
