// The shared prototype of node wrappers, in definition order. The members
// of the other element groups join this list as they are built; the inert
// ones have fixed answers and no effect so that pages using them keep
// running.
#include "bindings/bindings_internal.h"
#include "bindings/reflect_table.h"
#include "bindings/form_controls.h"

static JSValue resolved_undefined(JSContext *ctx) {
  JSValue resolving[2];
  JSValue promise = JS_NewPromiseCapability(ctx, resolving);
  if (JS_IsException(promise)) return promise;
  JSValue undefined = JS_UNDEFINED;
  JSValue result = JS_Call(ctx, resolving[0], JS_UNDEFINED, 1, &undefined);
  JS_FreeValue(ctx, result);
  JS_FreeValue(ctx, resolving[0]);
  JS_FreeValue(ctx, resolving[1]);
  return promise;
}

// requestFullscreen, decode: a promise already resolved with undefined.
static JSValue element_resolved(JSContext *ctx, JSValueConst this_val, int argc,
                                JSValueConst *argv) {
  (void)this_val;
  (void)argc;
  (void)argv;
  return resolved_undefined(ctx);
}

// getAnimations: a new empty array.
static JSValue element_empty_array(JSContext *ctx, JSValueConst this_val, int argc,
                                   JSValueConst *argv) {
  (void)this_val;
  (void)argc;
  (void)argv;
  return JS_NewArray(ctx);
}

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

#define KX_GETTER(name, fn) JS_CGETSET_DEF(name, fn, kx_element_noop_set)
// Read-only integer geometry members; the setter ignores the value.
#define KX_GEOM(name, kind) JS_CGETSET_MAGIC_DEF(name, kx_geom_get, kx_geom_set_scroll, kind)
// Fixed media state members; assignments are ignored.
#define KX_MEDIA(name, kind) JS_CGETSET_MAGIC_DEF(name, kx_media_get_state, kx_media_set_ignored, kind)
#define KX_REFLECT_ENTRY(prop, attr, kind, a, b, c, kw) \
  JS_CGETSET_MAGIC_DEF(#prop, kx_reflect_get, kx_reflect_set, KX_RF_##prop),

const JSCFunctionListEntry kx_element_proto_funcs[] = {
    KX_GETTER("tagName", kx_markup_tag_name),
    KX_GETTER("localName", kx_markup_local_name),
    JS_CGETSET_DEF("textContent", kx_markup_text_content, kx_markup_set_text_content),
    JS_CGETSET_DEF("innerText", kx_markup_text_content, kx_markup_set_inner_text),
    JS_CGETSET_DEF("outerText", kx_markup_text_content, kx_markup_set_inner_text),
    JS_CGETSET_DEF("text", kx_markup_text, kx_markup_set_text),
    JS_CGETSET_DEF("id", kx_markup_id, kx_markup_set_id),
    JS_CGETSET_DEF("className", kx_markup_class_name, kx_markup_set_class_name),
    JS_CGETSET_DEF("innerHTML", kx_markup_inner_html, kx_markup_set_inner_html),
    JS_CGETSET_DEF("outerHTML", kx_markup_outer_html, kx_markup_set_outer_html),
    JS_CGETSET_DEF("itemScope", kx_markup_item_scope, kx_markup_set_item_scope),
    JS_CGETSET_DEF("itemId", kx_markup_item_id, kx_markup_set_item_id),
    JS_CGETSET_DEF("itemValue", kx_markup_item_value, kx_markup_set_item_value),
    JS_CGETSET_DEF("style", kx_elem_style, kx_elem_style_set),
    KX_GETTER("classList", kx_elem_class_list),
    KX_GETTER("relList", kx_elem_rel_list),
    KX_GETTER("itemType", kx_elem_item_type),
    KX_GETTER("itemProp", kx_elem_item_prop),
    KX_GETTER("itemRef", kx_elem_item_ref),
    KX_GETTER("parentElement", kx_nav_parent_element),
    KX_GETTER("parentNode", kx_nav_parent_node),
    KX_GETTER("firstElementChild", kx_nav_first_element_child),
    KX_GETTER("lastElementChild", kx_nav_last_element_child),
    KX_GETTER("nextElementSibling", kx_nav_next_element_sibling),
    KX_GETTER("previousElementSibling", kx_nav_previous_element_sibling),
    KX_GETTER("firstChild", kx_nav_first_child),
    KX_GETTER("lastChild", kx_nav_last_child),
    KX_GETTER("nextSibling", kx_nav_next_sibling),
    KX_GETTER("previousSibling", kx_nav_previous_sibling),
    KX_GETTER("childNodes", kx_nav_child_nodes),
    KX_GETTER("childElementCount", kx_nav_child_element_count),
    KX_GETTER("children", kx_nav_children),
    JS_CFUNC_DEF("getAttribute", 1, kx_attr_get),
    JS_CFUNC_DEF("hasAttribute", 1, kx_attr_has),
    JS_CFUNC_DEF("setAttribute", 2, kx_attr_set),
    JS_CFUNC_DEF("removeAttribute", 1, kx_attr_remove),
    JS_CFUNC_DEF("showPopover", 0, kx_popover_show),
    JS_CFUNC_DEF("hidePopover", 0, kx_popover_hide),
    JS_CFUNC_DEF("togglePopover", 0, kx_popover_toggle),
    JS_CFUNC_DEF("toggleAttribute", 1, kx_attr_toggle),
    JS_CFUNC_DEF("getAttributeNS", 2, kx_attr_get_ns),
    JS_CFUNC_DEF("hasAttributeNS", 2, kx_attr_has_ns),
    JS_CFUNC_DEF("setAttributeNS", 3, kx_attr_set_ns),
    JS_CFUNC_DEF("removeAttributeNS", 2, kx_attr_remove_ns),
    JS_CFUNC_DEF("requestFullscreen", 0, element_resolved),
    JS_CFUNC_DEF("getAnimations", 0, element_empty_array),
    JS_CFUNC_DEF("animate", 0, kx_node_animate),
    JS_CFUNC_DEF("getRootNode", 0, kx_tree_get_root_node),
    JS_CFUNC_DEF("isEqualNode", 1, kx_node_is_equal),
    JS_CFUNC_DEF("isSameNode", 1, kx_node_is_same),
    JS_CFUNC_DEF("compareDocumentPosition", 1, kx_node_compare_position),
    JS_CFUNC_DEF("lookupPrefix", 0, kx_node_lookup_null),
    JS_CFUNC_DEF("lookupNamespaceURI", 0, kx_node_lookup_null),
    JS_CFUNC_DEF("isDefaultNamespace", 0, kx_node_is_default_ns),
    JS_CFUNC_DEF("getClientRects", 0, kx_geom_get_client_rects),
    JS_CFUNC_MAGIC_DEF("scrollBy", 2, kx_geom_scroll_to, 1),
    JS_CFUNC_MAGIC_DEF("scrollTo", 2, kx_geom_scroll_to, 0),
    JS_CFUNC_MAGIC_DEF("scroll", 2, kx_geom_scroll_to, 0),
    JS_CFUNC_DEF("scrollIntoViewIfNeeded", 0, kx_geom_scroll_into_view),
    JS_CFUNC_DEF("requestPointerLock", 0, element_inert),
    JS_CFUNC_DEF("releasePointerLock", 0, element_inert),
    JS_CFUNC_DEF("releaseCapture", 0, element_inert),
    JS_CFUNC_DEF("setCapture", 0, element_inert),
    JS_CFUNC_DEF("associateForm", 0, element_inert),
    JS_CFUNC_DEF("setMessage", 0, element_inert),
    JS_CFUNC_DEF("syncInputValidity", 0, element_inert),
    JS_CFUNC_DEF("_connect", 0, element_inert),
    JS_CFUNC_DEF("_disconnect", 0, element_inert),
    KX_GETTER("length", kx_chardata_length),
    JS_CFUNC_DEF("substringData", 2, kx_chardata_substring),
    JS_CFUNC_DEF("appendData", 1, kx_chardata_append),
    JS_CFUNC_DEF("deleteData", 2, kx_chardata_delete),
    JS_CFUNC_DEF("insertData", 2, kx_chardata_insert),
    JS_CFUNC_DEF("replaceData", 3, kx_chardata_replace),
    JS_CFUNC_DEF("splitText", 1, kx_chardata_split),
    JS_CFUNC_DEF("load", 0, kx_media_inert),
    JS_CFUNC_DEF("fastSeek", 1, kx_media_inert),
    JS_CFUNC_DEF("addTextTrack", 3, kx_media_inert),
    JS_CFUNC_DEF("cancelVideoFrameCallback", 1, kx_media_cancel_video_frame_callback),
    KX_GETTER("isContentEditable", kx_element_get_is_content_editable),
    KX_GETTER("offsetParent", kx_element_get_offsetParent),
    KX_GETTER("clientInformation", kx_element_get_client_information),
    JS_CFUNC_DEF("decode", 0, element_resolved),
    JS_CFUNC_DEF("appendChild", 1, kx_tree_append_child),
    JS_CFUNC_DEF("removeChild", 1, kx_tree_remove_child),
    JS_CFUNC_DEF("insertBefore", 2, kx_tree_insert_before),
    JS_CFUNC_DEF("replaceChild", 2, kx_tree_replace_child),
    JS_CFUNC_DEF("insertAdjacentHTML", 2, kx_tree_insert_adjacent_html),
    JS_CFUNC_DEF("insertAdjacentElement", 2, kx_tree_insert_adjacent_element),
    JS_CFUNC_DEF("insertAdjacentText", 2, kx_tree_insert_adjacent_text),
    JS_CFUNC_DEF("replaceChildren", 0, kx_tree_replace_children),
    JS_CFUNC_DEF("getAttributeNames", 0, kx_attr_names),
    JS_CFUNC_DEF("getAttributeNode", 1, kx_attr_get_node),
    JS_CFUNC_DEF("removeAttributeNode", 1, kx_attr_remove_node),
    JS_CFUNC_DEF("setAttributeNode", 1, kx_attr_set_node),
    JS_CFUNC_DEF("setAttributeNodeNS", 1, kx_attr_set_node),
    JS_CFUNC_DEF("hasAttributes", 0, kx_attr_has_any),
    JS_CFUNC_DEF("remove", 0, kx_tree_remove),
    JS_CFUNC_DEF("cloneNode", 0, kx_tree_clone_node),
    JS_CFUNC_DEF("normalize", 0, kx_tree_normalize),
    JS_CFUNC_DEF("append", 0, kx_tree_append),
    JS_CFUNC_DEF("prepend", 0, kx_tree_prepend),
    JS_CFUNC_DEF("before", 0, kx_tree_before),
    JS_CFUNC_DEF("after", 0, kx_tree_after),
    JS_CFUNC_DEF("replaceWith", 0, kx_tree_replace_with),
    JS_CFUNC_DEF("addEventListener", 2, element_add_listener),
    JS_CFUNC_DEF("removeEventListener", 2, element_remove_listener),
    JS_CFUNC_DEF("attachEvent", 2, kx_query_legacy_event),
    JS_CFUNC_DEF("detachEvent", 2, kx_query_legacy_event),
    JS_CFUNC_DEF("getElementsByTagName", 1, kx_coll_get_elements_by_tag_name),
    JS_CFUNC_DEF("getElementsByTagNameNS", 2, kx_coll_get_elements_by_tag_name_ns),
    JS_CFUNC_DEF("getElementById", 1, kx_query_get_element_by_id),
    JS_CFUNC_DEF("getElementsByClassName", 1, kx_coll_get_elements_by_class_name),
    JS_CFUNC_DEF("querySelector", 1, kx_coll_query_selector),
    JS_CFUNC_DEF("querySelectorAll", 1, kx_coll_query_selector_all),
    JS_CFUNC_DEF("matches", 1, kx_coll_matches),
    JS_CFUNC_DEF("closest", 1, kx_coll_closest),
    JS_CFUNC_DEF("contains", 1, kx_tree_contains),
    JS_CFUNC_DEF("hasChildNodes", 0, kx_tree_has_child_nodes),
    JS_CFUNC_DEF("getBoundingClientRect", 0, kx_geom_get_bounding_client_rect),
    JS_CFUNC_DEF("announce", 0, element_inert),
    KX_GETTER("nodeType", kx_markup_node_type),
    JS_CGETSET_DEF("nodeValue", kx_markup_node_value, kx_markup_set_node_value),
    JS_CGETSET_DEF("data", kx_markup_node_value, kx_markup_set_node_value),
    KX_GETTER("wholeText", kx_markup_whole_text),
    KX_GETTER("nodeName", kx_markup_node_name),
    KX_GETTER("dataset", kx_markup_dataset),
    KX_GETTER("attributes", kx_attr_list),
    JS_CGETSET_DEF("hidden", kx_markup_hidden, kx_markup_set_hidden),
    JS_CFUNC_DEF("scrollIntoView", 0, kx_geom_scroll_into_view),
    JS_CFUNC_DEF("dispatchEvent", 1, kx_query_dispatch_event),
    KX_GEOM("offsetTop", KX_GEOM_OFFSET_TOP),
    KX_GEOM("offsetLeft", KX_GEOM_OFFSET_LEFT),
    KX_GEOM("offsetWidth", KX_GEOM_OFFSET_WIDTH),
    KX_GEOM("offsetHeight", KX_GEOM_OFFSET_HEIGHT),
    KX_GEOM("clientTop", KX_GEOM_CLIENT_TOP),
    KX_GEOM("clientLeft", KX_GEOM_CLIENT_LEFT),
    KX_GEOM("clientWidth", KX_GEOM_CLIENT_WIDTH),
    KX_GEOM("clientHeight", KX_GEOM_CLIENT_HEIGHT),
    JS_CGETSET_MAGIC_DEF("scrollTop", kx_geom_get, kx_geom_set_scroll, KX_GEOM_SCROLL_TOP),
    JS_CGETSET_MAGIC_DEF("scrollLeft", kx_geom_get, kx_geom_set_scroll, KX_GEOM_SCROLL_LEFT),
    KX_GEOM("scrollWidth", KX_GEOM_SCROLL_WIDTH),
    KX_GEOM("scrollHeight", KX_GEOM_SCROLL_HEIGHT),
    // Media element members and reflected attributes (one accessor per row
    // of reflect_table.h, the row index as magic)
    JS_CFUNC_DEF("play", 0, kx_media_play),
    JS_CFUNC_DEF("pause", 0, kx_media_pause),
    JS_CFUNC_DEF("canPlayType", 1, kx_media_can_play_type),
    JS_CFUNC_DEF("setMediaKeys", 1, kx_media_set_media_keys),
    JS_CFUNC_DEF("requestVideoFrameCallback", 1, kx_media_request_video_frame_callback),
    KX_GETTER("paused", kx_media_get_paused),
    KX_MEDIA("currentTime", KX_MEDIA_ZERO),
    KX_MEDIA("duration", KX_MEDIA_ZERO),
    KX_MEDIA("ended", KX_MEDIA_ZERO),
    KX_MEDIA("seeking", KX_MEDIA_ZERO),
    KX_MEDIA("videoWidth", KX_MEDIA_ZERO),
    KX_MEDIA("videoHeight", KX_MEDIA_ZERO),
    KX_MEDIA("volume", KX_MEDIA_ONE),
    KX_MEDIA("playbackRate", KX_MEDIA_ONE),
    KX_MEDIA("readyState", KX_MEDIA_READY_STATE),
    KX_MEDIA("networkState", KX_MEDIA_NETWORK_STATE),
    KX_MEDIA("seekable", KX_MEDIA_EMPTY_LIST),
    KX_MEDIA("buffered", KX_MEDIA_EMPTY_LIST),
    KX_MEDIA("played", KX_MEDIA_EMPTY_LIST),
    KX_MEDIA("textTracks", KX_MEDIA_EMPTY_LIST),
    KX_MEDIA("videoTracks", KX_MEDIA_EMPTY_LIST),
    KX_MEDIA("audioTracks", KX_MEDIA_EMPTY_LIST),
    KX_REFLECT_ROWS(KX_REFLECT_ENTRY)
    // Focus, dialogs, tables, options and selects.
    JS_CFUNC_DEF("focus", 0, kx_focus_focus),
    JS_CFUNC_DEF("blur", 0, kx_focus_blur),
    JS_CFUNC_DEF("show", 0, kx_dialog_show),
    JS_CFUNC_DEF("showModal", 0, kx_dialog_show_modal),
    JS_CFUNC_DEF("close", 0, kx_dialog_close),
    JS_CFUNC_DEF("requestClose", 0, kx_dialog_request_close),
    JS_CGETSET_DEF("returnValue", kx_dialog_get_return_value, kx_dialog_set_return_value),
    KX_GETTER("rows", kx_element_table_rows),
    JS_CGETSET_MAGIC_DEF("caption", kx_element_table_section, kx_element_table_noop_set, 0),
    JS_CGETSET_MAGIC_DEF("tHead", kx_element_table_section, kx_element_table_noop_set, 1),
    JS_CGETSET_MAGIC_DEF("tFoot", kx_element_table_section, kx_element_table_noop_set, 2),
    KX_GETTER("tBodies", kx_element_table_tbodies),
    KX_GETTER("cells", kx_element_tr_cells),
    KX_GETTER("rowIndex", kx_element_table_zero),
    KX_GETTER("sectionRowIndex", kx_element_table_zero),
    KX_GETTER("cellIndex", kx_element_table_zero),
    JS_CFUNC_MAGIC_DEF("createCaption", 0, kx_table_create_section, 0),
    JS_CFUNC_MAGIC_DEF("createTHead", 0, kx_table_create_section, 1),
    JS_CFUNC_MAGIC_DEF("createTFoot", 0, kx_table_create_section, 2),
    JS_CFUNC_MAGIC_DEF("createTBody", 0, kx_table_create_section, 3),
    JS_CFUNC_MAGIC_DEF("deleteCaption", 0, kx_table_delete_section, 0),
    JS_CFUNC_MAGIC_DEF("deleteTHead", 0, kx_table_delete_section, 1),
    JS_CFUNC_MAGIC_DEF("deleteTFoot", 0, kx_table_delete_section, 2),
    JS_CFUNC_DEF("insertRow", 0, kx_table_insert_row),
    JS_CFUNC_DEF("deleteRow", 1, kx_table_delete_row),
    JS_CFUNC_DEF("insertCell", 0, kx_tr_insert_cell),
    JS_CFUNC_DEF("deleteCell", 1, kx_tr_delete_cell),
    KX_GETTER("index", kx_element_get_option_index),
    JS_CGETSET_DEF("selectedIndex", kx_element_get_selectedIndex, kx_element_set_selectedIndex),
    KX_GETTER("options", kx_element_get_options),
    KX_GETTER("selectedOptions", kx_element_get_selectedOptions),
    JS_CFUNC_DEF("item", 1, kx_options_item),
    JS_CFUNC_DEF("namedItem", 1, kx_options_namedItem),
    JS_CFUNC_DEF("add", 1, kx_select_add),
    // Timer cancellation through a node.
    JS_CFUNC_DEF("cancelAsync", 1, kx_node_cancel_async),
    // Microdata properties
    KX_GETTER("properties", kx_markup_properties),
    // Activation, form owners and submission.
    JS_CFUNC_DEF("click", 0, kx_act_click),
    JS_CFUNC_DEF("submit", 0, kx_act_submit),
    JS_CFUNC_DEF("requestSubmit", 0, kx_act_request_submit),
    JS_CFUNC_DEF("reset", 0, kx_act_reset),
    KX_GETTER("form", kx_element_get_form),
    KX_GETTER("elements", kx_element_get_form_elements),
    // Shadow roots, slots, frames, images and element state
    JS_CFUNC_DEF("attachShadow", 1, kx_shadow_attach),
    KX_GETTER("shadowRoot", kx_shadow_root),
    KX_GETTER("assignedSlot", kx_shadow_assigned_slot),
    JS_CFUNC_MAGIC_DEF("assignedNodes", 0, kx_shadow_assigned, 0),
    JS_CFUNC_MAGIC_DEF("assignedElements", 0, kx_shadow_assigned, 1),
    KX_GETTER("content", kx_template_content),
    KX_GETTER("contentDocument", kx_frame_content_document),
    KX_GETTER("contentWindow", kx_frame_content_window),
    JS_CGETSET_MAGIC_DEF("naturalWidth", kx_state_natural_size, kx_state_set_ignored, 0),
    JS_CGETSET_MAGIC_DEF("naturalHeight", kx_state_natural_size, kx_state_set_ignored, 1),
    KX_GETTER("complete", kx_state_complete),
    JS_CGETSET_DEF("draggable", kx_state_draggable, kx_state_set_draggable),
    JS_CGETSET_DEF("htmlFor", kx_state_html_for, kx_state_set_html_for),
    KX_GETTER("control", kx_state_control),
    JS_CGETSET_DEF("popoverTargetElement", kx_state_popover_target, kx_state_set_popover_target),
    JS_CGETSET_DEF("tabIndex", kx_state_tab_index, kx_state_set_tab_index),
    KX_GETTER("isConnected", kx_state_is_connected),
    KX_GETTER("ownerDocument", kx_state_owner_document),
    KX_GETTER("namespaceURI", kx_state_namespace_uri),
    // Form-control values, selection and constraint validation.
    JS_CGETSET_DEF("value", kx_element_get_value_prop, kx_element_set_value_prop),
    JS_CGETSET_DEF("defaultValue", kx_element_get_default_value, kx_element_set_default_value),
    JS_CGETSET_DEF("checked", kx_element_get_checked, kx_element_set_checked),
    JS_CGETSET_MAGIC_DEF("defaultChecked", kx_element_get_flag_attr, kx_element_set_flag_attr, 0),
    JS_CGETSET_DEF("selected", kx_element_get_selected, kx_element_set_selected),
    JS_CGETSET_MAGIC_DEF("defaultSelected", kx_element_get_flag_attr, kx_element_set_flag_attr,
                         1),
    JS_CGETSET_MAGIC_DEF("disabled", kx_element_get_flag_attr, kx_element_set_flag_attr, 2),
    JS_CGETSET_DEF("label", kx_element_get_label_prop, kx_element_set_label_prop),
    KX_GETTER("indeterminate", kx_element_get_indeterminate),
    KX_GETTER("files", kx_input_get_files),
    KX_GETTER("position", kx_element_get_progress_position),
    JS_CFUNC_DEF("select", 0, kx_input_select),
    JS_CFUNC_DEF("setSelectionRange", 3, kx_input_setSelectionRange),
    JS_CFUNC_DEF("setRangeText", 4, kx_input_setRangeText),
    KX_GETTER("selectionStart", kx_element_get_selection_start),
    KX_GETTER("selectionEnd", kx_element_get_selection_end),
    KX_GETTER("selectionDirection", kx_element_get_selection_dir),
    JS_CFUNC_DEF("stepUp", 1, kx_input_stepUp),
    JS_CFUNC_DEF("stepDown", 1, kx_input_stepDown),
    JS_CGETSET_DEF("valueAsNumber", kx_element_get_value_as_number,
                   kx_element_set_value_as_number),
    JS_CGETSET_DEF("valueAsDate", kx_element_get_value_as_date, kx_element_set_value_as_date),
    KX_GETTER("validity", kx_element_get_validity),
    KX_GETTER("validationMessage", kx_element_get_validation_message),
    KX_GETTER("willValidate", kx_element_get_will_validate),
    JS_CFUNC_DEF("checkValidity", 0, kx_element_check_validity),
    JS_CFUNC_DEF("reportValidity", 0, kx_element_check_validity),
    JS_CFUNC_DEF("setCustomValidity", 1, kx_element_set_custom_validity),
    KX_GETTER("labels", kx_element_get_labels),
    JS_CFUNC_DEF("attachInternals", 0, kx_element_attachInternals),
    KX_GETTER("_internals", kx_element_get_internals),
};

const int kx_element_proto_funcs_count = (int)G_N_ELEMENTS(kx_element_proto_funcs);
