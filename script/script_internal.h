// Private to the script host: helpers shared between its files.
#pragma once

#include "script/kx_script.h"

// One rejected promise still without a handler.
struct kx_js_rejection {
  JSValue promise;  // owned
  JSValue reason;   // owned
};

// Classes: allocates the ids (first runtime) and registers every class with
// `rt`. Returns 1, or 0 when a class cannot be registered.
int js_classes_register(JSRuntime *rt);

// Console: installs `console`, `alert` and `reportError` on the global object.
void js_console_install(kx_js *js, JSContext *ctx);
// Destroys the console tables.
void js_console_free(kx_js *js);

// Wrappers: drops every pin and frees the detached subtrees (teardown).
void js_wrappers_teardown(kx_js *js);
// The context's node free hook: clears the borrowed fields naming `node`.
void js_node_freed(kx_node *node, void *user_data);

// The process-wide list of live contexts (borrowed pointers).
extern GPtrArray *g_js_live;

// Raises and lowers the count of host calls into the engine. Begin updates
// the engine's stack top at the outermost call; end frees the context when
// it was closed meanwhile and this was the outermost call (returns 0 then).
void js_depth_enter(kx_js *js);
int js_depth_leave(kx_js *js);

// Events: the node free hook's part (the node's listeners are removed) and
// the teardown of the listener array and its atoms.
void js_listeners_node_freed(kx_js *js, kx_node *node);
void js_listeners_teardown(kx_js *js);
// Adds preventDefault, stopPropagation, stopImmediatePropagation and
// composedPath to an event object.
void js_event_add_methods(JSContext *ctx, JSValueConst event);
// 1 when a host entry point must not dispatch (missing argument, halted,
// closing or pumping).
int js_events_refused(kx_js *js, kx_node *node, const char *type);
int kx_invoke_listeners_at(kx_js *js, kx_node *node, kx_node *target, const char *type,
                           JSValueConst event, int capture, int *handled);
// Event natives shared by the global object set-up.
JSValue kx_event_empty_array(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv);
JSValue kx_target_addEventListener(JSContext *ctx, JSValueConst this_val, int argc,
                                   JSValueConst *argv);
JSValue kx_target_removeEventListener(JSContext *ctx, JSValueConst this_val, int argc,
                                      JSValueConst *argv);
JSValue kx_target_dispatchEvent(JSContext *ctx, JSValueConst this_val, int argc,
                                JSValueConst *argv);
// Installs event constructors on `global` (event_ctors.cpp): stage 0 Event,
// CustomEvent, the mouse family, TouchEvent and UIEvent; stage 1
// KeyboardEvent and SubmitEvent; stage 2 the plain-event subclasses.
void js_event_ctors_install(JSContext *ctx, JSValueConst global, int stage);
// The nine base interface constructors (EventTarget, Node, ..., Window).
void js_base_ctors_install(JSContext *ctx, JSValueConst global);
JSValue kx_document_addEventListener(JSContext *ctx, JSValueConst this_val, int argc,
                                     JSValueConst *argv);
JSValue kx_document_removeEventListener(JSContext *ctx, JSValueConst this_val, int argc,
                                        JSValueConst *argv);
JSValue kx_document_attachEvent(JSContext *ctx, JSValueConst this_val, int argc,
                                JSValueConst *argv);
JSValue kx_document_dispatchEvent(JSContext *ctx, JSValueConst this_val, int argc,
                                  JSValueConst *argv);
// Builds the rest of the global object (global.cpp), after the DOM classes.
void js_global_install(kx_js *js, JSContext *ctx);

// Document install (install.cpp): frees the install's fields (teardown) and
// forgets a freed node in them (the node free hook).
void js_install_teardown(kx_js *js);
void js_install_node_freed(kx_js *js, kx_node *node);
// The installed DOM bindings table, or NULL.
const kx_js_bindings *js_bindings_table(void);
