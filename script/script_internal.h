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
