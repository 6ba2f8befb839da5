// Private to the script host: helpers shared between its files.
#pragma once

#include "net/kx_net.h"
#include "script/context_record.h"

// The polyfill bundle (script/polyfills/*.js, made into pieces at build
// time by kx_polypack): piece 0 runs at every document install, the others
// are the families loaded on a page's first use. Each source is
// NUL-terminated and lives as long as the process.
struct kx_polyfill_piece {
  const char *name;
  const char *source;
  size_t length;  // without the terminating NUL
};
extern const kx_polyfill_piece kx_polyfill_pieces[];
extern const size_t kx_polyfill_piece_count;

// Formats one line and hands it to the context's log callback; nothing
// without a context or a callback.
void kx_js_logf(kx_js *js, const char *format, ...) G_GNUC_PRINTF(2, 3);

// Compiles a built-in script whose text (NUL-terminated) lives as long as
// the process into a function value to run with JS_EvalFunction. The
// bytecode is held for the process by the text's address: the first call
// takes it from the compiled-script cache (or compiles the text and stores
// it there), later calls only read it into the context, with neither a
// digest nor a compile. Returns the function (a new reference) or
// JS_EXCEPTION with the exception pending (none for a NULL context).
JSValue kx_js_static_script(kx_js *js, const char *source, size_t length, const char *name);

// One rejected promise still without a handler.
struct kx_js_rejection {
  JSValue promise;  // owned
  JSValue reason;   // owned
};

// Classes: allocates the ids (first runtime) and registers every class with
// `rt`. Returns 1, or 0 when a class cannot be registered.
int js_classes_register(JSRuntime *rt);

// Console: installs `console` and `alert` on the global object, then the
// Web API step that adds `reportError`.
void js_console_install(kx_js *js, JSContext *ctx);
// Destroys the console tables.
void js_console_free(kx_js *js);

// Wrappers: drops every pin and frees the detached subtrees (teardown).
void js_wrappers_teardown(kx_js *js);
// The context's node free hook: clears the borrowed fields naming `node`.
void js_node_freed(kx_node *node, void *user_data);

// The interrupt tick (interrupt_tick.cpp): from js_tick_start until
// js_tick_stop, a thread of its own has the engine call the context's
// interrupt handler at its next poll every few milliseconds. The outermost
// host call into the engine starts it and stops it (js_depth_enter,
// js_depth_leave), so it is stopped before the context is freed.
void js_tick_start(kx_js *js);
void js_tick_stop(kx_js *js);

// The process-wide list of live contexts (borrowed pointers); its contract
// is at its definition in context.cpp.
extern GPtrArray *g_js_live;


// Events: the node free hook's part (the node's listeners are removed) and
// the teardown of the listener array and its atoms.
void js_listeners_node_freed(kx_js *js, kx_node *node);
void js_listeners_teardown(kx_js *js);
// Releases the engine-private keys (keys.cpp), right before the engine
// context.
void js_keys_teardown(kx_js *js);
// 1 when a host entry point must not dispatch (missing argument, halted,
// closing or pumping).
int js_events_refused(kx_js *js, kx_node *node, const char *type);
int kx_invoke_listeners_at(kx_js *js, kx_node *node, kx_node *target, const char *type,
                           JSValueConst event, int capture, int *handled);
// Event constructors (event_ctors.cpp), callable with or without `new`;
// kx_window_event_ctor serves the base interfaces (EventTarget, Node, ...).
JSValue kx_event_ctor(JSContext *ctx, JSValueConst new_target, int argc, JSValueConst *argv);
JSValue kx_custom_event_ctor(JSContext *ctx, JSValueConst new_target, int argc,
                             JSValueConst *argv);
JSValue kx_mouse_event_ctor(JSContext *ctx, JSValueConst new_target, int argc,
                            JSValueConst *argv);
JSValue kx_wheel_event_ctor(JSContext *ctx, JSValueConst new_target, int argc,
                            JSValueConst *argv);
JSValue kx_touch_event_ctor(JSContext *ctx, JSValueConst new_target, int argc,
                            JSValueConst *argv);
JSValue kx_keyboard_event_ctor(JSContext *ctx, JSValueConst new_target, int argc,
                               JSValueConst *argv);
JSValue kx_submit_event_ctor(JSContext *ctx, JSValueConst new_target, int argc,
                             JSValueConst *argv);
JSValue kx_window_event_ctor(JSContext *ctx, JSValueConst new_target, int argc,
                             JSValueConst *argv);
// The steps of the global object's construction and of the document install
// at which the interface table (interfaces.cpp) makes its constructors.
enum js_iface_step : int32_t {
  JS_IFACE_EVENTS,            // Event, CustomEvent, the mouse family, TouchEvent, UIEvent
  JS_IFACE_INPUT_EVENTS,      // KeyboardEvent, SubmitEvent
  JS_IFACE_EVENT_SUBCLASSES,  // the events made by the plain event constructor
  JS_IFACE_BASE,              // EventTarget, Node, ..., Window; then every row's
                              // constants and the node wrappers' prototype chain
  JS_IFACE_UNSUPPORTED,       // Worker, SharedWorker, EventSource (they throw)
  JS_IFACE_DOCUMENT,          // each document install: the interfaces without a public
                              // constructor and XMLSerializer, then the instanceof checks
  JS_IFACE_ELSEWHERE,         // made by another file; the row gives constants and check
};
// Makes the interface constructors of `step` on `global` from the table.
void js_interfaces_install(JSContext *ctx, JSValueConst global, int32_t step);
// Reads row `i` of the interface table: its name, step, whether it has a
// public constructor and whether it has an instanceof check. 0 past the end.
int js_interface_row(int i, const char **name, int32_t *step, int *callable, int *checked);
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
// parseFromString of DOMParser objects (domparser.cpp): a new detached
// tree of the markup, answered as its root's wrapper; null on failure.
JSValue kx_dom_parser_parseFromString(JSContext *ctx, JSValueConst this_val, int argc,
                                      JSValueConst *argv);
// The installed DOM bindings table, or NULL.
const kx_js_bindings *js_bindings_table(void);
// Runs one step of the installed Web API table on `global` (nothing without
// a table), and the table's teardown.
void js_webapi_step(kx_js *js, JSContext *ctx, JSValueConst global, int32_t step);
void js_webapi_table_teardown(kx_js *js);
// The same for the installed graphics table.
void js_graphics_step(kx_js *js, JSContext *ctx, JSValueConst global, int32_t step);
void js_graphics_table_teardown(kx_js *js);
// ---------------------------------------------------------------------------
// Timers, animation frames, media loads and storage (timers.cpp, storage.cpp)
// ---------------------------------------------------------------------------

// One pending setTimeout, setInterval or idle callback, owned by the
// context's timer table (freed with kx_timer_free).
struct kx_timer {
  kx_js *js;              // owner
  JSValue callback;       // owned
  int32_t id;
  guint source;           // GLib timeout source; 0 once removed or fired for the last time
  int32_t repeat;         // 1 for setInterval
  int32_t idle;           // 1 for a requestIdleCallback callback
  int32_t nesting_level;  // the context's nesting level at creation plus 1
  int32_t delay_ms;       // the clamped delay its source was armed with
  int64_t due;            // monotonic us when the source is next due
  int32_t argc;           // extra arguments, at most 64
  JSValue *argv;          // owned
};
// Removes a non-zero source, releases the values and frees the record.
void kx_timer_free(kx_timer *timer);

// One queued animation-frame callback.
struct kx_raf_entry {
  int32_t id;
  JSValue callback;  // owned
  int32_t video;     // 1 for a video-frame callback
};

struct kx_image;

// One image load an img element's script-set source started.
struct kx_js_image_load {
  kx_js *js;
  kx_node *img;        // borrowed; the load goes when the node is freed
  kx_image *entry;     // borrowed image-cache entry; NULL until known
  char *url;           // owned resolved URL
  guint idle_source;   // pending idle continuation; 0 when none
};
void kx_js_image_load_free(kx_js_image_load *load);

// The per-entry time budget in microseconds (configuration, 5000 ms when
// below 1, at most 60000 ms).
int64_t js_budget_us(void);

// Installation step: setTimeout, setInterval, clearTimeout, clearInterval
// (and the timer table).
void js_install_timers(kx_js *js, JSContext *ctx, JSValueConst global);
// Teardown: timers (sources removed), queued frame callbacks, image loads
// and the iframe queue.
void js_timers_teardown(kx_js *js);

// The MutationObserver class's finalizer, given to its table slot.
void js_mutations_class_define(void);
// Makes the local-storage and session-storage tables of a new context and
// reads whether local storage is on (the Storage objects over them are the
// Web APIs', installed at their step).
void js_storage_areas_init(kx_js *js);
// Arms the one-second write-behind when local storage is dirty, enabled
// and no write is pending.
void js_storage_arm_write_behind(kx_js *js);
// Frees both storage areas and the origin and path (after the final flush).
void js_storage_teardown(kx_js *js);
// Members of the global object (win_*.cpp), one installer per step of the
// global object's installation order; the Web APIs' steps are reached
// through the installed table (js_webapi_step).


void js_install_custom_elements(kx_js *js, JSContext *ctx, JSValueConst global);    // step 14
// The Web APIs' AudioContext and URLSearchParams steps.
void js_install_win_ctors(kx_js *js, JSContext *ctx, JSValueConst global);          // step 15
// The node-making constructors (nodes_ctors.cpp), with the Web APIs' blob
// URL, XMLHttpRequest, FormData and AbortController steps among them.
void js_install_web_ctors(kx_js *js, JSContext *ctx, JSValueConst global);           // step 15
// The constructors of the interface table's Text, Comment and Range rows
// (nodes_ctors.cpp): a new parentless text or comment node holding the
// first argument as a string ("" when absent or undefined), and a new
// Range object of the bindings (a TypeError without them).
JSValue js_text_ctor(JSContext *ctx, JSValueConst new_target, int argc, JSValueConst *argv);
JSValue js_comment_ctor(JSContext *ctx, JSValueConst new_target, int argc, JSValueConst *argv);
JSValue js_range_ctor(JSContext *ctx, JSValueConst new_target, int argc, JSValueConst *argv);
// The node free hook's part: forgets `node` in the document-root stack.
void js_win_node_freed(kx_js *js, kx_node *node);
// Teardown: the document-root stack, the compiled support functions and
// the observers' script values.
void js_win_teardown(kx_js *js);
// Recorded mutations (mutations.cpp): the MutationObserver global and the
// release of the observers' script values before the engine goes.
void js_install_mutation_observer(JSContext *ctx, JSValueConst global);
void js_mutations_teardown(kx_js *js);
// Custom elements (custom_elements.cpp): the `customElements` registry is
// installed by js_install_custom_elements; teardown releases definitions
// and waiting whenDefined functions. js_ce_construct answers a base
// interface constructor called with a defined class as new target (the
// element being upgraded, or a new element of that name); undefined when
// the target is no defined class.
void js_custom_elements_teardown(kx_js *js);
JSValue js_ce_construct(JSContext *ctx, JSValueConst new_target);
// Layout observers (layout_observers.cpp): IntersectionObserver and
// ResizeObserver on `global`; the teardown frees the observer records, the
// box lookup table and forgets the context's layout root.
void js_install_layout_observers(kx_js *js, JSContext *ctx, JSValueConst global);
void js_layout_observers_teardown(kx_js *js);
// Defines `method` on the prototype of the global constructor `ctor_name`
// when the prototype is an object that does not reach a property of that
// name.
void kx_bind_ctor_proto_fn(JSContext *ctx, JSValueConst global, const char *ctor_name,
                           const char *method, JSCFunction *fn, int length);
// Focus and the top layer (focus.cpp): the node free hook's part, the
// reset of a document install and the teardown (the selection text).
void js_focus_node_freed(kx_js *js, kx_node *node);
void js_focus_reset(kx_js *js);
void js_focus_teardown(kx_js *js);
// ---------------------------------------------------------------------------
// Frame documents, their scripts and postMessage (frames.cpp, win_window.cpp)
// ---------------------------------------------------------------------------
// Runs the inserted subtrees that waited for the outermost script to end.
void kx_js_drain_deferred_scripts(kx_js *js);
// The factory of postMessage functions (a new reference, undefined when it
// cannot be made): make(windowOrigin, deliver) returns the postMessage of a
// window whose origin the function windowOrigin answers and whose message
// events the function deliver(event) dispatches.
JSValue js_post_message_factory(kx_js *js, JSContext *ctx);
// The page window's postMessage, and the frame accessors frames, length and
// frameElement of the global object.
void js_install_post_message(kx_js *js, JSContext *ctx, JSValueConst global);
void js_install_frame_accessors(kx_js *js, JSContext *ctx, JSValueConst global);
// A frame's content was grafted below `iframe` (its root element `root`,
// its URL `frame_url`, `srcdoc` 1 for srcdoc documents): a frame of the
// page's origin gets its document object and window scope (kept on the
// iframe's wrapper) and its scripts run; a frame of another origin gets
// its scripts marked as never to run and is marked cross-origin.
void kx_js_frame_loaded(kx_js *js, kx_node *iframe, kx_node *root, const char *frame_url,
                        int srcdoc);
// The iframe's content is going: forgets its scope and its mark.
void kx_js_frame_unload(kx_js *js, kx_node *iframe);
// 1 when the iframe has a document scripts may ask for: grafted content,
// a window and document object kept on its wrapper, or another origin.
int js_frame_has_document(kx_js *js, kx_node *iframe);
// Gives an iframe without a document the empty document of "about:blank"
// (html, head and body, with the page's origin): a parentless tree in the
// detached-node set, outside the page's tree, with the frame's document
// object and window over it; nothing runs. 1 when it made one.
int js_frame_initial_document(kx_js *js, kx_node *iframe);
// A node free hook over a GPtrArray of borrowed nodes (`list`): the
// freed node's entries become NULL (inserted.cpp).
void js_node_list_forget(kx_node *node, void *list);
// Appends the iframe elements of `root`'s subtree (`root` included) in
// tree order, entering neither template contents nor frame documents.
void js_collect_frames(kx_node *root, GPtrArray *out);
// Loads the iframes queued so far, in order (timers.cpp), as the frame tick
// does: the document's load event waits for them.
void js_load_queued_iframes(kx_js *js);
// The frame scope {window, location, history} for a frame at `frame_url`
// (NULL: "about:blank"); `frame_element` is the iframe's wrapper. A new
// reference, or null when the scope script fails.
JSValue kx_iframe_make_scope(JSContext *ctx, JSValueConst frame_element, const char *frame_url);
// Runs the not yet started scripts below `root` in the frame scope `scope`
// with `doc` as their document: classic scripts joined into one function,
// then modules; what the scripts changed on shared objects is put back.
void kx_js_run_iframe_scripts(kx_js *js, kx_node *root, const char *frame_url, JSValueConst doc,
                              JSValueConst scope);
// 1 when the first 4096 bytes of `text`, after leading blanks, name a
// webpack chunk (its declarations are not meant as frame globals).
int kx_js_iframe_source_is_webpack_chunk(const char *text, size_t length);
// Collects the names that top-level `var` and `function` declarations of
// `text` make (at most 512 in `names`, owned strings; `set` borrows them),
// and adds one candidate name after checking it.
void kx_js_iframe_collect_exposed_names(GPtrArray *names, GHashTable *set, const char *text,
                                        size_t length);
void kx_js_iframe_add_exposed_name(GPtrArray *names, GHashTable *set, const char *text,
                                   size_t length);

// Script texts under the checks every script element passes (install.cpp).
// The text of the external script at `url` of the element `script` (its
// nonce, integrity and crossorigin attributes) for a page at `base` (owned,
// *length bytes), or NULL after reporting why: an http script on an https
// `base`, the policy's script-src (with the nonce), a fetch that failed or
// did not answer 200, a body over the size cap, a mismatch with the
// integrity, or for a request in CORS mode (a `module`, an element with
// crossorigin) an answer not opened to the page.
char *kx_js_fetch_script_checked(kx_js *js, const char *url, const char *base,
                                 const kx_node *script, int module, size_t *length);
struct kx_response;
// The checks before that fetch: 1 when the script at `url` may be fetched
// for a page at `base`, else reports why (mixed content, script-src) and
// returns 0.
int kx_js_script_fetch_allowed(kx_js *js, const char *url, const char *base, const char *nonce);
// The checks after it: the body of the answer `r` (borrowed, may be NULL
// with `error`) to a request in CORS mode when `cors`, as owned text of
// *length bytes, or NULL after reporting why.
char *kx_js_script_body_checked(kx_js *js, const char *url, const kx_response *r,
                                const GError *error, const char *integrity, int cors,
                                size_t *length);
// Installs the module loader of the page's runtime (once): every import(),
// of a classic script too, loads modules through it (install.cpp).
void js_install_module_hooks(kx_js *js);
// The request header lines of script fetches (static, NULL-terminated).
const char *const *kx_js_script_request_headers(void);
// The request of a classic or module script for the page at `initiator`
// (borrowed, NULL or "" for none) with the element's `crossorigin` value
// (NULL when it has none): a module, and a classic script with the
// attribute, go in CORS mode with credentials for the page's origin only,
// or always for "use-credentials"; a classic script without it goes in
// no-cors mode with credentials.
kx_request kx_js_script_request(const char *initiator, int module, const char *crossorigin);
// A script element's marks (install.cpp): 1 when it started (ran, or must
// never run); marking it; its kind (0: never runs, 1: classic, 2: module).
int js_script_started(const kx_node *script);
void js_script_mark_started(kx_node *script);
int js_script_type(const kx_node *script);
// Inline handlers (events.cpp): attribute text compiled as the body of a
// function of `params` (NULL: "event"); owned function or the exception.
JSValue js_compile_inline_handler(JSContext *ctx, const char *text, const char *params);
// The window's handlers on body and frameset elements (window_handlers.cpp):
// 1 for a body or frameset element of the page (in the page document, or
// made by the page and not in another document); 1 for the handler names
// ("onload", ...) that such an element shares with the window. Install
// sets the window's handlers from the document body's attributes; a
// changed attribute of such an element sets the window's handler again.
int js_window_handler_host(kx_js *js, const kx_node *node);
int js_window_handler_name(const char *name);
void js_window_handlers_install(kx_js *js);
void js_window_handler_attr_changed(kx_js *js, kx_node *element, const char *name);
// Scripts inserted by DOM methods (inserted.cpp): the load event waits
// for the external ones still being fetched (at most the evaluation
// budget); teardown and a new document drop the pending ones; a freed
// script element leaves them.
void js_inserted_wait_for_load(kx_js *js);
void js_inserted_teardown(kx_js *js);
void js_inserted_node_freed(kx_js *js, kx_node *node);
// 1 when the policy allows the inline script `text` (with `nonce`); else
// reports the block on `where` and returns 0.
int kx_js_inline_script_allowed(kx_js *js, const char *text, size_t length, const char *nonce,
                                const char *where);
