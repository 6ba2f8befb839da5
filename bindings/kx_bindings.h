// Public interface of the DOM bindings: the script objects through which
// page scripts see the document tree. Every node, of whatever kind, has at
// most one wrapper object, of the one class "Element"; all wrappers share
// one prototype built from kx_element_proto_funcs, and every member decides
// at call time from the node's kind and tag whether it applies. A wrapper
// whose node was freed stays a valid object that answers every member as
// if it had no node.
//
// The bindings sit above the script host (script/kx_script.h): they read
// and write the script context record, and the host reaches them only
// through the table that kx_bindings_init installs.
//
// Main thread only.
#pragma once

#include <quickjs.h>

#include "core/kx_core.h"
#include "script/kx_script.h"

// Registers the Element class definition and the bindings table with the
// script host. Call once before the first script context is made (later
// calls do nothing); contexts made before it have no DOM classes.
void kx_bindings_init(void);

// The script value of `node`: null for NULL; the page's `document` object
// for the context's document root (when it exists); otherwise the node's
// wrapper, made on first use, cached on the node (with kx_invalidate_wrapper
// as its on-free hook) and pinned by the calling context while the node
// lives. Returns a new reference, or the engine's exception value when the
// object cannot be allocated (the node then stays without a wrapper).
JSValue kx_make_element(JSContext *ctx, kx_node *node);
// The on-free hook of wrapped nodes, called by kx_node_free: the wrapper
// becomes dead, its pin is dropped, and the owning context forgets the node
// (detached-node set). Acts on the context that owns the node's wrapper.
void kx_invalidate_wrapper(kx_node *node);
// Finalizer of the Element class: a wrapper freed while its node lives
// (possible only when unpinned) makes the node forget it.
void kx_element_finalizer(JSRuntime *rt, JSValueConst value);
// The setter of every read-only accessor: ignores the value, never throws.
JSValue kx_element_noop_set(JSContext *ctx, JSValueConst this_val, JSValueConst value);
// The `length` property of `value` converted with ToInt32; 0 when missing
// or not convertible (the exception is cleared).
int kx_js_array_length(JSContext *ctx, JSValueConst value);
// The node a wrapper stands for (borrowed), or NULL for a dead wrapper or a
// value that is not an Element wrapper.
kx_node *kx_element_node(JSValueConst value);

// The members of the shared Element prototype, in definition order (a later
// entry of the same name replaces an earlier one): one flat list made from
// the bindings' interface tables by kx_bindings_init (NULL and 0 before).
extern const JSCFunctionListEntry *kx_element_proto_funcs;
extern int kx_element_proto_funcs_count;

// The install step that makes the `document` and `location` objects of the
// context's current document (members from the tables kx_document_funcs and
// kx_location_funcs) and stores them on `global` (also document.location).
// The script host calls it through its bindings table.
void kx_document_install(kx_js *js, JSContext *ctx, JSValueConst global);

// The location object: members reading the context's document URL at each
// call. Returns a new object (owned reference), or the exception value.
JSValue kx_location_new(JSContext *ctx);
// The node a member is called on: the wrapper's node, or the context's
// document root when `this_val` is the page's `document` object. Borrowed;
// NULL otherwise. Node-valued arguments are read the same way.
kx_node *kx_this_node(JSContext *ctx, JSValueConst this_val);

// ---------------------------------------------------------------------------
// Structural-change bookkeeping (tree.cpp)
// ---------------------------------------------------------------------------
// Every bindings member that links, unlinks or replaces nodes (tree
// mutation, markup and text setters, table and option helpers) reports the
// change through these, so that the detached-node set, the document's id,
// class and tag indexes, the DOM generation (which invalidates cached query
// answers and live collections) and the DOM-mutated flag stay right. A NULL
// context or node does nothing.

// `node` (with its subtree) was just linked under a parent: it leaves the
// detached-node set and, when it is now connected to the document, its
// elements enter the document's indexes.
void kx_dom_note_inserted(kx_js *js, kx_node *node);
// `node` was just unlinked and has no parent: its elements leave the
// document's indexes and it joins the detached-node set (it stays alive
// while scripts may reach it).
void kx_dom_note_removed(kx_js *js, kx_node *node);
// Any other change that query answers depend on (an id or class attribute,
// children replaced wholesale): advances the DOM generation and sets the
// DOM-mutated flag.
void kx_dom_note_changed(kx_js *js);

// ---------------------------------------------------------------------------
// Collections and selector queries (collections.cpp)
// ---------------------------------------------------------------------------
// Every query walks the subtree of `root` (which is never part of its own
// answer) in tree order, does not enter template contents and stops
// KX_TREE_MAX_DEPTH levels deep. Lists are returned as new references; a missing root or
// argument gives an empty list.

// The first element below `root` matching the selector list `selectors`
// (borrowed), or null; null also for a list without a valid selector.
JSValue kx_query_selector(JSContext *ctx, kx_node *root, const char *selectors);
// Every element below `root` matching `selectors`, as a static node list (a
// script array with item, namedItem and forEach). Repeated questions with
// no DOM change in between answer the same list object.
JSValue kx_query_selector_all(JSContext *ctx, kx_node *root, const char *selectors);
// Live collections (HTMLCollection): they follow the tree until dropped.
// Tag names compare ASCII case-insensitively ("*" takes every element);
// class names are a whitespace-separated set that must all be present;
// names compare the `name` attribute exactly.
JSValue kx_get_elements_by_tag_name(JSContext *ctx, kx_node *root, const char *name);
JSValue kx_get_elements_by_class_name(JSContext *ctx, kx_node *root, const char *names);
JSValue kx_get_elements_by_name(JSContext *ctx, kx_node *root, const char *name);
// A static node list of `count` nodes (borrowed array).
JSValue kx_static_node_list(JSContext *ctx, kx_node *const *nodes, size_t count);

// ---------------------------------------------------------------------------
// Activation and form submission (activation.cpp)
// ---------------------------------------------------------------------------
// The element's click() as a call for the shell and the headless runner,
// so that a user's click on a control and a script's click() take one
// path. Fires "click" at `node` (not when the context is halted or pumping)
// and, unless it was cancelled, runs the activation: a checkbox toggles and
// a radio checks itself and unchecks its group before the click's listeners
// run (a cancelled click puts both back), then "input" and "change"; a
// popover target acts on its popover; a link navigates (through
// kx_js_request_navigation); a submit button requests submission of its
// form owner, a reset button resets it; a label passes a click on to its
// control. Inert elements and disabled controls do nothing. A host call:
// it runs under the entry protocol (nothing while the context is halted,
// closing or pumping). Borrows both.
void kx_js_click_element(kx_js *js, kx_node *node);
// The form owner of `element` within the context's document (its own tree
// without one), or NULL. Borrowed.
kx_node *kx_js_form_owner_for(kx_node *element, kx_js *js);
// Requests submission of `form` (submitter may be NULL): unless the form
// has novalidate or the submitter formnovalidate, the first invalid control
// gets "invalid" (not bubbling) and the submission ends; then "submit"
// (cancelable, with its `submitter`); then a method "dialog" closes the
// form's dialog, or the form goes to kx_js_request_form_submit.
void kx_js_request_submit_form(kx_js *js, kx_node *form, kx_node *submitter);
// Fires "reset" at `form` (js may be NULL: no event) and, unless it was
// cancelled, restores the controls the form owns.
void kx_js_reset_form(kx_js *js, kx_node *form);
