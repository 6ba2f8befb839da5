// Private to the DOM bindings: helpers shared between their files.
#pragma once

#include "bindings/interfaces.h"
#include "bindings/kx_bindings.h"
#include "script/context_record.h"

// Walks and queries stop this many levels below their start: they reach
// every node of a parsed document.
enum { KX_WALK_DEPTH_MAX = KX_TREE_MAX_DEPTH + 1 };

// The next node after `node` in tree order within the subtree of `root`
// (exclusive of `root`'s siblings); NULL at the end. `depth` tracks the
// level below `root` and is updated; children are skipped when
// `enter_children` is 0 or the depth limit is reached.
kx_node *kx_walk_next(kx_node *node, kx_node *root, int *depth, int enter_children);
// 1 when the walks must not enter `node`'s children (a template element).
int kx_walk_skips_children(const kx_node *node);

// Throws a DOMException named `name` (an Error with that name when the
// global DOMException is missing). Returns JS_EXCEPTION.
JSValue kx_throw_dom(JSContext *ctx, const char *name, const char *message);

// Live collections: the children of a node, its element children, and the
// elements of its subtree by tag, class set or name attribute.
enum kx_live_kind : int32_t {
  KX_LIVE_CHILD_NODES = 0,
  KX_LIVE_CHILDREN = 1,
  KX_LIVE_TAG = 2,
  KX_LIVE_CLASS = 3,
  KX_LIVE_NAME = 4,
};
// A new live collection over `root` (NULL gives an always-empty one);
// `key` (borrowed, may be NULL) is the kind's argument.
JSValue kx_live_list_new(JSContext *ctx, kx_node *root, kx_live_kind kind, const char *key);

// Gives the live-collection class (the host's NodeList slot) its finalizer,
// mark function and exotic handlers; called once before the first context.
void kx_collections_define(void);
// Copies the array iteration members (values, keys, entries and
// Symbol.iterator) onto `proto`; they work on any object with a length and
// indexes.
void kx_add_array_iteration(JSContext *ctx, JSValueConst proto);
// 1 with `*index` set when `atom` is an array index. NOTE: the engine
// encodes integer property keys below 2^31 as atoms with the top bit set;
// every other key is a string or symbol atom.
static inline int kx_atom_index(JSAtom atom, uint32_t *index) {
  if (!(atom & 0x80000000u)) return 0;
  *index = atom & 0x7fffffffu;
  return 1;
}

// Element `attributes` maps (attributes.cpp): the class (the host's
// NamedNodeMap slot), defined once before the first context, and the
// prototype of a context's maps.
void kx_attr_map_define(void);
void kx_attr_map_install(JSContext *ctx);

// ---------------------------------------------------------------------------
// Members of the shared prototype, listed in their files' interface tables
// ---------------------------------------------------------------------------

// Tree navigation (tree.cpp): getters of read-only accessors.
JSValue kx_nav_parent_element(JSContext *ctx, JSValueConst this_val);
JSValue kx_nav_parent_node(JSContext *ctx, JSValueConst this_val);
JSValue kx_nav_first_element_child(JSContext *ctx, JSValueConst this_val);
JSValue kx_nav_last_element_child(JSContext *ctx, JSValueConst this_val);
JSValue kx_nav_next_element_sibling(JSContext *ctx, JSValueConst this_val);
JSValue kx_nav_previous_element_sibling(JSContext *ctx, JSValueConst this_val);
JSValue kx_nav_first_child(JSContext *ctx, JSValueConst this_val);
JSValue kx_nav_last_child(JSContext *ctx, JSValueConst this_val);
JSValue kx_nav_next_sibling(JSContext *ctx, JSValueConst this_val);
JSValue kx_nav_previous_sibling(JSContext *ctx, JSValueConst this_val);
JSValue kx_nav_child_nodes(JSContext *ctx, JSValueConst this_val);
JSValue kx_nav_child_element_count(JSContext *ctx, JSValueConst this_val);
JSValue kx_nav_children(JSContext *ctx, JSValueConst this_val);

// Tree mutation and related methods (tree.cpp).
#define KX_METHOD(name) JSValue name(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv)
KX_METHOD(kx_tree_get_root_node);
KX_METHOD(kx_tree_append_child);
KX_METHOD(kx_tree_remove_child);
KX_METHOD(kx_tree_insert_before);
KX_METHOD(kx_tree_replace_child);
KX_METHOD(kx_tree_insert_adjacent_html);
KX_METHOD(kx_tree_insert_adjacent_element);
KX_METHOD(kx_tree_insert_adjacent_text);
KX_METHOD(kx_tree_replace_children);
KX_METHOD(kx_tree_remove);
KX_METHOD(kx_tree_clone_node);
KX_METHOD(kx_tree_normalize);
KX_METHOD(kx_tree_append);
KX_METHOD(kx_tree_prepend);
KX_METHOD(kx_tree_before);
KX_METHOD(kx_tree_after);
KX_METHOD(kx_tree_replace_with);
KX_METHOD(kx_tree_contains);
KX_METHOD(kx_tree_has_child_nodes);

// Queries (collections.cpp).
KX_METHOD(kx_coll_get_elements_by_tag_name);
KX_METHOD(kx_coll_get_elements_by_tag_name_ns);
KX_METHOD(kx_coll_get_elements_by_class_name);
KX_METHOD(kx_coll_query_selector);
KX_METHOD(kx_coll_query_selector_all);
KX_METHOD(kx_coll_matches);
KX_METHOD(kx_coll_closest);

// Element queries and event-target members (element_queries.cpp).
KX_METHOD(kx_query_get_element_by_id);
KX_METHOD(kx_query_legacy_event);
KX_METHOD(kx_query_dispatch_event);

// Layout geometry and scrolling (geometry.cpp). The integer members share
// one getter and one setter selected by their magic number; the setter
// scrolls for scrollTop and scrollLeft and ignores the others.
enum kx_geom_kind : int32_t {
  KX_GEOM_OFFSET_TOP,
  KX_GEOM_OFFSET_LEFT,
  KX_GEOM_OFFSET_WIDTH,
  KX_GEOM_OFFSET_HEIGHT,
  KX_GEOM_CLIENT_TOP,
  KX_GEOM_CLIENT_LEFT,
  KX_GEOM_CLIENT_WIDTH,
  KX_GEOM_CLIENT_HEIGHT,
  KX_GEOM_SCROLL_TOP,
  KX_GEOM_SCROLL_LEFT,
  KX_GEOM_SCROLL_WIDTH,
  KX_GEOM_SCROLL_HEIGHT,
};
KX_METHOD(kx_geom_get_bounding_client_rect);
KX_METHOD(kx_geom_get_client_rects);
KX_METHOD(kx_geom_scroll_into_view);
// scrollTo and scroll (magic 0), scrollBy (magic 1).
JSValue kx_geom_scroll_to(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv,
                          int magic);
JSValue kx_geom_get(JSContext *ctx, JSValueConst this_val, int magic);
JSValue kx_geom_set_scroll(JSContext *ctx, JSValueConst this_val, JSValueConst value, int magic);
#undef KX_METHOD

// ---------------------------------------------------------------------------
// Attributes, comparison, character data (attributes.cpp) and identity,
// text and markup (markup.cpp)
// ---------------------------------------------------------------------------

// The attribute write every script-driven change that others must hear
// about goes through: sets `name` of element `el` to `value` (borrowed),
// or removes it when `value` is NULL (removing an absent attribute does
// nothing). With a context (`js` may be NULL) the change is noted as by
// kx_attr_note_change and the custom-element attribute reaction runs.
void kx_attr_write_recorded(kx_js *js, kx_node *el, const char *name, const char *value);
// The bookkeeping after attribute `name` of `el` changed from `old_value`
// (borrowed; NULL when it was absent) to its current value: the
// DOM-mutated flag, for id and class the DOM generation and the
// document's id or class index, and the "attributes" mutation record.
// NULL `js` does nothing.
void kx_attr_note_change(kx_js *js, kx_node *el, const char *name, const char *old_value);

#define KX_METHOD(name) JSValue name(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv)
#define KX_GET(name) JSValue name(JSContext *ctx, JSValueConst this_val)
#define KX_SET(name) JSValue name(JSContext *ctx, JSValueConst this_val, JSValueConst value)
KX_METHOD(kx_attr_get);
KX_METHOD(kx_attr_has);
KX_METHOD(kx_attr_set);
KX_METHOD(kx_attr_remove);
KX_METHOD(kx_attr_toggle);
KX_METHOD(kx_attr_get_ns);
KX_METHOD(kx_attr_has_ns);
KX_METHOD(kx_attr_set_ns);
KX_METHOD(kx_attr_remove_ns);
KX_METHOD(kx_attr_names);
KX_METHOD(kx_attr_has_any);
KX_METHOD(kx_attr_get_node);
KX_METHOD(kx_attr_remove_node);
KX_METHOD(kx_attr_set_node);
KX_GET(kx_attr_list);
KX_METHOD(kx_popover_show);
KX_METHOD(kx_popover_hide);
KX_METHOD(kx_popover_toggle);
KX_METHOD(kx_node_is_equal);
KX_METHOD(kx_node_is_same);
KX_METHOD(kx_node_compare_position);
KX_METHOD(kx_node_lookup_null);
KX_METHOD(kx_node_is_default_ns);
KX_METHOD(kx_node_animate);
KX_GET(kx_chardata_length);
KX_METHOD(kx_chardata_substring);
KX_METHOD(kx_chardata_append);
KX_METHOD(kx_chardata_delete);
KX_METHOD(kx_chardata_insert);
KX_METHOD(kx_chardata_replace);
KX_METHOD(kx_chardata_split);

KX_GET(kx_markup_tag_name);
KX_GET(kx_markup_local_name);
KX_GET(kx_markup_node_type);
KX_GET(kx_markup_node_name);
KX_GET(kx_markup_text_content);
KX_SET(kx_markup_set_text_content);
KX_SET(kx_markup_set_inner_text);
KX_GET(kx_markup_text);
KX_SET(kx_markup_set_text);
KX_GET(kx_markup_node_value);
KX_SET(kx_markup_set_node_value);
KX_GET(kx_markup_whole_text);
KX_GET(kx_markup_inner_html);
KX_SET(kx_markup_set_inner_html);
KX_GET(kx_markup_outer_html);
KX_SET(kx_markup_set_outer_html);
KX_GET(kx_markup_id);
KX_SET(kx_markup_set_id);
KX_GET(kx_markup_class_name);
KX_SET(kx_markup_set_class_name);
KX_GET(kx_markup_hidden);
KX_SET(kx_markup_set_hidden);
KX_GET(kx_markup_item_scope);
KX_SET(kx_markup_set_item_scope);
KX_GET(kx_markup_item_id);
KX_SET(kx_markup_set_item_id);
KX_GET(kx_markup_dataset);
KX_GET(kx_markup_item_value);
KX_SET(kx_markup_set_item_value);
// Microdata properties
KX_GET(kx_markup_properties);
#undef KX_METHOD
#undef KX_GET
#undef KX_SET
// Style declarations, token lists and shared routines (style_decl.cpp,
// token_list.cpp, shared.cpp)
// ---------------------------------------------------------------------------

// Returns owned (g_free): `name` with ASCII capitals turned into "-" and
// the lower-case letter (no hyphen for a leading capital).
char *kx_camel_to_kebab(const char *name);
// 1 when the two nodes (borrowed) are structurally equal: kind, name, text,
// attributes in any order and children pairwise. Subtrees deeper than the
// walk bound compare unequal.
int kx_node_equal(const kx_node *a, const kx_node *b);
// 1 when `el`'s popover is showing (the node's KX_NODE_MARK_POPOVER_OPEN).
int kx_node_popover_open(const kx_node *el);
// Sets or clears that mark only: no events, no repaint.
void kx_node_set_popover_mark(kx_node *el, int open);
// Opens or closes `el`'s popover (the mark above); with a context,
// "beforetoggle" (cancelable when opening) and "toggle" are dispatched and
// the page repainted. Nothing when the state is already the wanted one.
void kx_node_set_popover_open(kx_js *js, kx_node *el, int open);
// Appends the wrappers assigned to `slot` (borrowed) to `array`: the
// host's children whose slot attribute names it (text too for the default
// slot unless `elements_only`), or with `flatten` the slot's own children
// when none is assigned.
void kx_slot_collect_assigned(JSContext *ctx, JSValueConst array, kx_node *slot,
                              int elements_only, int flatten);
// A new token list over attribute `attr` (constant text) of the element
// that `element` wraps; the list holds the wrapper.
JSValue kx_token_list_new(JSContext *ctx, JSValueConst element, const char *attr);
// A new style declaration over the style attribute of the element that
// `element` wraps; it holds the wrapper.
JSValue kx_style_decl_new(JSContext *ctx, JSValueConst element);
// Class definitions (before the first context) and per-context prototypes.
void kx_token_list_define(void);
void kx_token_list_install(JSContext *ctx);
void kx_style_decl_define(void);
void kx_style_decl_install(JSContext *ctx);
void kx_dataset_define(void);
void kx_dataset_install(JSContext *ctx);

JSValue kx_elem_style(JSContext *ctx, JSValueConst this_val);
JSValue kx_elem_style_set(JSContext *ctx, JSValueConst this_val, JSValueConst value);
JSValue kx_elem_class_list(JSContext *ctx, JSValueConst this_val);
JSValue kx_elem_rel_list(JSContext *ctx, JSValueConst this_val);
JSValue kx_elem_item_type(JSContext *ctx, JSValueConst this_val);
JSValue kx_elem_item_prop(JSContext *ctx, JSValueConst this_val);
JSValue kx_elem_item_ref(JSContext *ctx, JSValueConst this_val);
JSValue kx_element_get_shadow_host(JSContext *ctx, JSValueConst this_val);
JSValue kx_element_get_shadow_mode(JSContext *ctx, JSValueConst this_val);
JSValue kx_element_get_offsetParent(JSContext *ctx, JSValueConst this_val);
// The element's offsetParent (borrowed), read from the context's styles as
// they are (no flush), or NULL: none for a fixed element; else the nearest
// ancestor element that is positioned, a table or cell, or the body (or
// root) element; the nearest ancestor element when none of them is met.
kx_node *kx_offset_parent(kx_js *js, kx_node *el);
JSValue kx_element_get_client_information(JSContext *ctx, JSValueConst this_val);
JSValue kx_element_get_is_content_editable(JSContext *ctx, JSValueConst this_val);
JSValue kx_namedmap_item(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv);
JSValue kx_namedmap_getNamedItem(JSContext *ctx, JSValueConst this_val, int argc,
                                 JSValueConst *argv);
// getPropertyValue of the computed-style objects (`this` carries `_node`).
JSValue kx_computed_getPropertyValue(JSContext *ctx, JSValueConst this_val, int argc,
                                     JSValueConst *argv);

// ---------------------------------------------------------------------------
// Reflected attributes (reflect.cpp, rows in reflect_table.h) and media
// element members (media.cpp)
// ---------------------------------------------------------------------------

// The accessor pair of every reflected attribute; `magic` is the row index
// (kx_reflect_row). Wrappers without an element answer the row's empty
// answer and ignore writes; writes go through kx_attr_write_recorded.
JSValue kx_reflect_get(JSContext *ctx, JSValueConst this_val, int magic);
JSValue kx_reflect_set(JSContext *ctx, JSValueConst this_val, JSValueConst value, int magic);
// 1 for attribute names every element has (title, lang, aria-*, ...), else 0.
int kx_reflected_attr_is_global(const char *name);

// 1 when `element` (borrowed, may be NULL) is a video or audio element with
// a non-empty src, or with a source child that has one; else 0.
int kx_media_has_source(const kx_node *element);
// Fixed media state members, selected by magic.
enum kx_media_state : int32_t {
  KX_MEDIA_ZERO,           // currentTime, duration, ended, seeking, videoWidth, videoHeight
  KX_MEDIA_ONE,            // volume, playbackRate
  KX_MEDIA_EMPTY_LIST,     // seekable, buffered, played, textTracks, videoTracks, audioTracks
  KX_MEDIA_READY_STATE,    // 4 with a source, else 0
  KX_MEDIA_NETWORK_STATE,  // 1 with a source, else 0
};
JSValue kx_media_get_state(JSContext *ctx, JSValueConst this_val, int magic);
JSValue kx_media_set_ignored(JSContext *ctx, JSValueConst this_val, JSValueConst value, int magic);
JSValue kx_media_get_paused(JSContext *ctx, JSValueConst this_val);
JSValue kx_media_play(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv);
JSValue kx_media_pause(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv);
JSValue kx_media_can_play_type(JSContext *ctx, JSValueConst this_val, int argc,
                               JSValueConst *argv);
JSValue kx_media_set_media_keys(JSContext *ctx, JSValueConst this_val, int argc,
                                JSValueConst *argv);
JSValue kx_media_request_video_frame_callback(JSContext *ctx, JSValueConst this_val, int argc,
                                              JSValueConst *argv);
JSValue kx_media_cancel_video_frame_callback(JSContext *ctx, JSValueConst this_val, int argc,
                                             JSValueConst *argv);
JSValue kx_media_inert(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv);

// ---------------------------------------------------------------------------
// Focus, dialogs, tables, options and selects (dialogs.cpp, tables.cpp,
// selects.cpp)
// ---------------------------------------------------------------------------
#define KX_METHOD(name) JSValue name(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv)
#define KX_GET(name) JSValue name(JSContext *ctx, JSValueConst this_val)
#define KX_SET(name) JSValue name(JSContext *ctx, JSValueConst this_val, JSValueConst value)
KX_METHOD(kx_focus_focus);
KX_METHOD(kx_focus_blur);
KX_METHOD(kx_dialog_show);
KX_METHOD(kx_dialog_show_modal);
KX_METHOD(kx_dialog_close);
KX_METHOD(kx_dialog_request_close);
KX_GET(kx_dialog_get_return_value);
KX_SET(kx_dialog_set_return_value);
KX_GET(kx_element_table_rows);
// caption (magic 0), tHead (1), tFoot (2); the setter ignores the value.
JSValue kx_element_table_section(JSContext *ctx, JSValueConst this_val, int magic);
JSValue kx_element_table_noop_set(JSContext *ctx, JSValueConst this_val, JSValueConst value,
                                  int magic);
KX_GET(kx_element_table_tbodies);
KX_GET(kx_element_tr_cells);
KX_GET(kx_element_table_zero);
// createCaption, createTHead, createTFoot, createTBody (magic 0 to 3);
// deleteCaption, deleteTHead, deleteTFoot (magic 0 to 2).
JSValue kx_table_create_section(JSContext *ctx, JSValueConst this_val, int argc,
                                JSValueConst *argv, int magic);
JSValue kx_table_delete_section(JSContext *ctx, JSValueConst this_val, int argc,
                                JSValueConst *argv, int magic);
KX_METHOD(kx_table_insert_row);
KX_METHOD(kx_table_delete_row);
KX_METHOD(kx_tr_insert_cell);
KX_METHOD(kx_tr_delete_cell);
KX_GET(kx_element_get_option_index);
KX_GET(kx_element_get_selectedIndex);
KX_SET(kx_element_set_selectedIndex);
KX_GET(kx_element_get_options);
KX_GET(kx_element_get_selectedOptions);
KX_METHOD(kx_options_item);
KX_METHOD(kx_options_namedItem);
KX_METHOD(kx_select_add);
#undef KX_METHOD
#undef KX_GET
#undef KX_SET

// cancelAsync of node wrappers (dialogs.cpp): clears a timer by id.
JSValue kx_node_cancel_async(JSContext *ctx, JSValueConst this_val, int argc,
                             JSValueConst *argv);
// Activation, form owners and submission (activation.cpp)
// ---------------------------------------------------------------------------
// The public calls are in kx_bindings.h; these are the members and pieces.

// 1 for a button without a type or of type submit, an input of type submit
// or image (names and types compared without ASCII case).
int kx_node_is_submit_trigger(const kx_node *element);
// 1 for a button or input of type reset.
int kx_node_is_reset_trigger(const kx_node *element);
// Unchecks, by recorded writes, every other checked radio of `radio`'s
// group (same name, an empty name included, and the same form owner) in
// the context's document (the radio's tree without one).
void kx_js_clear_radio_group(kx_js *js, kx_node *radio);
// 0 when `element` has no popovertarget attribute; otherwise opens, closes
// or toggles the popover it names (when there is one) and answers 1.
int kx_element_activate_popover_target(kx_js *js, kx_node *element);
// 1 when a link inside an iframe's document navigated that iframe's own
// window to `href` (borrowed), else 0.
int kx_iframe_follow_href(kx_js *js, kx_node *node, const char *href);
// 1 when the submission of `form` closed the dialog it sits in (method
// "dialog" from the submitter's formmethod or the form), else 0.
int kx_maybe_close_dialog_form(kx_js *js, kx_node *form, kx_node *submitter);
// Appends the wrappers of the controls below `node` (pre-order, KX_TREE_MAX_DEPTH levels)
// whose form owner within `scope` is `form` to `array` from index *count,
// advancing *count.
void kx_form_collect_controls(kx_node *form, kx_node *node, kx_node *scope, JSContext *ctx,
                              JSValueConst array, uint32_t *count);
// The entries of the array-like `list` whose id or name is `name`: null,
// the one wrapper, or a new radio list (with `item` and `value`). Returns a
// new reference or the exception value.
JSValue kx_form_elements_named_lookup(JSContext *ctx, JSValueConst list, const char *name);
JSValue kx_act_click(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv);
JSValue kx_act_submit(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv);
JSValue kx_act_request_submit(JSContext *ctx, JSValueConst this_val, int argc,
                              JSValueConst *argv);
JSValue kx_act_reset(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv);
JSValue kx_element_get_form(JSContext *ctx, JSValueConst this_val);
JSValue kx_element_get_form_elements(JSContext *ctx, JSValueConst this_val);
// Ranges, selections and tree walkers (ranges.cpp, selection.cpp)
// ---------------------------------------------------------------------------
// Range, range-like and walker objects are plain script objects whose state
// lives in ordinary properties (node wrappers, never node pointers), read
// again by every method, so a freed node only leaves a dead wrapper behind.

// A new Range object: collapsed, both boundaries null at offset 0.
JSValue kx_make_range_object(JSContext *ctx);
// document.createRange, createTreeWalker and createNodeIterator.
JSValue kx_document_create_range(JSContext *ctx, JSValueConst this_val, int argc,
                                 JSValueConst *argv);
JSValue kx_document_create_tree_walker(JSContext *ctx, JSValueConst this_val, int argc,
                                       JSValueConst *argv);
// Members answered from the page's text selection (selection.cpp):
// Selection.toString and getRangeAt, and cloneContents,
// getBoundingClientRect and getClientRects of ranges.
JSValue kx_selection_toString(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv);
JSValue kx_selection_get_range_at(JSContext *ctx, JSValueConst this_val, int argc,
                                  JSValueConst *argv);
JSValue kx_range_clone_contents(JSContext *ctx, JSValueConst this_val, int argc,
                                JSValueConst *argv);
JSValue kx_range_get_bounding_client_rect(JSContext *ctx, JSValueConst this_val, int argc,
                                          JSValueConst *argv);
JSValue kx_range_get_client_rects(JSContext *ctx, JSValueConst this_val, int argc,
                                  JSValueConst *argv);
// The method that does nothing and answers undefined.
JSValue kx_range_stub(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv);
// ---------------------------------------------------------------------------
// Shadow roots, slots, template contents (shadow.cpp), frames (frames.cpp),
// images and element state (element_state.cpp)
// ---------------------------------------------------------------------------
JSValue kx_shadow_attach(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv);
JSValue kx_shadow_root(JSContext *ctx, JSValueConst this_val);
JSValue kx_shadow_assigned_slot(JSContext *ctx, JSValueConst this_val);
// assignedNodes (magic 0) and assignedElements (magic 1).
JSValue kx_shadow_assigned(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv,
                           int magic);
JSValue kx_template_content(JSContext *ctx, JSValueConst this_val);
JSValue kx_frame_content_document(JSContext *ctx, JSValueConst this_val);
JSValue kx_frame_content_window(JSContext *ctx, JSValueConst this_val);
// naturalWidth (magic 0) and naturalHeight (magic 1).
JSValue kx_state_natural_size(JSContext *ctx, JSValueConst this_val, int magic);
// Their setter: ignores the value.
JSValue kx_state_set_ignored(JSContext *ctx, JSValueConst this_val, JSValueConst value, int magic);
JSValue kx_state_complete(JSContext *ctx, JSValueConst this_val);
JSValue kx_state_draggable(JSContext *ctx, JSValueConst this_val);
JSValue kx_state_set_draggable(JSContext *ctx, JSValueConst this_val, JSValueConst value);
JSValue kx_state_html_for(JSContext *ctx, JSValueConst this_val);
JSValue kx_state_set_html_for(JSContext *ctx, JSValueConst this_val, JSValueConst value);
JSValue kx_state_control(JSContext *ctx, JSValueConst this_val);
JSValue kx_state_popover_target(JSContext *ctx, JSValueConst this_val);
JSValue kx_state_set_popover_target(JSContext *ctx, JSValueConst this_val, JSValueConst value);
JSValue kx_state_tab_index(JSContext *ctx, JSValueConst this_val);
JSValue kx_state_set_tab_index(JSContext *ctx, JSValueConst this_val, JSValueConst value);
JSValue kx_state_is_connected(JSContext *ctx, JSValueConst this_val);
JSValue kx_state_owner_document(JSContext *ctx, JSValueConst this_val);
JSValue kx_state_namespace_uri(JSContext *ctx, JSValueConst this_val);

// Owned copy of a value's text (g_free), or NULL when it does not convert
// (the exception cleared).
char *kx_value_text_dup(JSContext *ctx, JSValueConst value);

// The getter of document.implementation (implementation.cpp): the object
// made on the first read of a document object, answered at every later one.
JSValue kx_document_implementation(JSContext *ctx, JSValueConst this_val);
