// Public interface of the script host, as far as other subsystems call it:
// whoever runs a page's relayout hands each new style table and box tree to
// the page's script context (through the render pipeline's delivery
// callbacks, which keep the order and timing these calls need).
//
// The script context of one page (`kx_js`): its creation, budgets and
// teardown, the entry protocol every host call into page code follows, the
// console formatter, the engine class table, the node-wrapper bookkeeping
// the DOM bindings build on, and the process-wide compiled-script cache.
//
// Everything here runs on the main thread, except the compiled-script cache
// (kx_bcache_*), which has a lock of its own.
#pragma once

#include <gio/gio.h>
#include <glib.h>
#include <stddef.h>
#include <stdint.h>

#include <quickjs.h>

#include "core/kx_core.h"

struct kx_box;
struct kx_box_rect;
struct kx_node;
struct _cairo_surface;

// The script context of one page: its fields are private to the script host
// and the libraries installed into it (script/context_record.h).
struct kx_js;
struct kx_inserted_script;
struct kx_image_cache;
struct kx_image;
struct kx_storage_area;
struct kx_csp_policy;
struct kx_style_env;

// ---------------------------------------------------------------------------
// Shell callbacks (any may be absent: the action is then skipped)
// ---------------------------------------------------------------------------

// One formatted report: console output, a script error or a warning (may
// contain newlines from a stack). `line` is borrowed for the call.
typedef void (*kx_js_log_cb)(const char *line, void *user_data);
// An entry into script code ended with the DOM-mutated flag set.
typedef void (*kx_js_mutated_cb)(void *user_data);
// `location` assignment, `window.open` (reload 0) or `location.reload` (1).
typedef void (*kx_js_navigate_cb)(const char *url, int reload, void *user_data);
typedef void (*kx_js_scroll_to_cb)(kx_node *element, void *user_data);
// `submitter` may be NULL.
typedef void (*kx_js_form_submit_cb)(kx_node *form, kx_node *submitter, void *user_data);
typedef void (*kx_js_soft_nav_cb)(const char *url, int replace, void *user_data);
typedef void (*kx_js_repaint_cb)(void *user_data);
typedef void (*kx_js_layout_flush_cb)(void *user_data);
// The page asked for a frame (an animation-frame callback or an iframe
// load queued for the frame tick): the host runs its frame tick soon.
typedef void (*kx_js_frame_request_cb)(void *user_data);
// A script scrolled the view (scrollTo, scroll, scrollBy) to the document
// offset (x, y); the host moves its view there, clamped to the page.
typedef void (*kx_js_scroll_view_cb)(double x, double y, void *user_data);
// Returns 1 when the text was written.
typedef int (*kx_js_clipboard_write_cb)(const char *text, void *user_data);

// ---------------------------------------------------------------------------
// Engine-private keys
// ---------------------------------------------------------------------------
// State the engine keeps on ordinary script objects (listener records, an
// event's stop flags, a computed-style object's element, a Blob's bytes...)
// lives under keys no page can name: private symbols of the context, which
// no enumeration, reflection or copy shows. A page object that has its own
// `_listeners` or `_b` is therefore never taken for engine state, and an
// engine object's state cannot be overwritten by page code.
enum kx_js_key : int32_t {
  KX_JS_KEY_LISTENERS = 0,        // a script-side target's listener records (array)
  KX_JS_KEY_PROPAGATION_STOPPED,  // an event's stopPropagation flag
  KX_JS_KEY_IMMEDIATE_STOPPED,    // an event's stopImmediatePropagation flag
  KX_JS_KEY_NODE,                 // a computed-style object's or 2D context's element wrapper
  KX_JS_KEY_REQUEST_HEADERS,      // an XMLHttpRequest's [name, value] request headers
  KX_JS_KEY_RESPONSE_HEADERS,     // an XMLHttpRequest's response header block (string)
  KX_JS_KEY_METHOD,               // an XMLHttpRequest's method
  KX_JS_KEY_URL,                  // an XMLHttpRequest's URL
  KX_JS_KEY_ABORTED,              // an XMLHttpRequest was aborted
  KX_JS_KEY_SYNC,                 // an XMLHttpRequest was opened synchronous
  KX_JS_KEY_ENTRIES,              // FormData [name, value, filename] entries; observer entry lists
  KX_JS_KEY_BLOB_BYTES,           // a Blob's bytes (Uint8Array or array of byte values)
  KX_JS_KEY_SEARCH_LIST,          // a URLSearchParams' [name, value] list
  KX_JS_KEY_HEADER_LIST,          // a Headers object's [name, value] list
  KX_JS_KEY_BODY_BUFFER,          // a Response's body bytes (ArrayBuffer)
  KX_JS_KEY_PATH_DATA,            // a Path2D's path text
  KX_JS_KEY_PORT_CLOSED,          // a MessagePort or Notification was closed
  KX_JS_KEY_PORT_OTHER,           // a MessagePort's entangled port
  KX_JS_KEY_BITMAP_DATA,          // an ImageBitmap's pixels
  KX_JS_KEY_FRAME_ROOT,           // a frame document object's root element
  KX_JS_KEY_FRAME_DOCUMENT,       // an iframe wrapper's frame document object (its scope's)
  KX_JS_KEY_FRAME_WINDOW,         // an iframe wrapper's frame window
  KX_JS_KEY_SELECTION_START,      // a text control's selection start
  KX_JS_KEY_SELECTION_END,        // a text control's selection end
  KX_JS_KEY_SELECTION_DIRECTION,  // a text control's selection direction
  KX_JS_KEY_PLAYING,              // a media element plays
  KX_JS_KEY_RO_WIDTH,             // a resize-observed element's last reported width
  KX_JS_KEY_RO_HEIGHT,            // a resize-observed element's last reported height
  KX_JS_KEY_PERF_OBSERVER,        // a PerformanceObserver's id
  KX_JS_KEY_CE_CLASS,             // a custom element's class (its constructor)
  KX_JS_KEY_CE_CONNECTED,         // a custom element's connectedCallback has run
  KX_JS_KEY_DIALOG_MODAL,         // a dialog was opened with showModal
  KX_JS_KEY_DIALOG_RETURN_VALUE,  // a dialog's return value (string)
  KX_JS_KEY_KEEP,                 // the wrapper a detached node keeps alive while collected
  KX_JS_KEY_OBSERVER_CALLBACK,    // a ResizeObserver's callback
  KX_JS_KEY_OBSERVER_TARGETS,     // a ResizeObserver's observed elements (array)
  KX_JS_KEY_FILES_CHOICE,         // a file input's choice its `files` list was made for
  KX_JS_KEY_FILES_LIST,           // a file input's `files` list
  KX_JS_KEY_TEMPLATE_CONTENT,     // a template's `content` fragment
  KX_JS_KEY_CHILD_NODES,          // a node's `childNodes` collection
  KX_JS_KEY_CHILDREN,             // a node's `children` collection
  KX_JS_KEY_ATTRIBUTES,           // an element's `attributes` map
  KX_JS_KEY_CONTEXT_ATTRIBUTES,   // a 2D context's getContextAttributes answer
  KX_JS_KEY_LINE_DASH,            // a 2D context's dash list (array)
  KX_JS_KEY_STATE_STACK,          // a 2D context's saved drawing states (array)
  KX_JS_KEY_PAINT,                // a gradient's or pattern's record: kind, geometry, stops, source
  KX_JS_KEY_GL_NAME,              // a WebGL object's GL name
  KX_JS_KEY_GL_LOCATION,          // a WebGL uniform location
  KX_JS_KEY_GL_SYNC,              // a WebGL 2 fence sync's number
  KX_JS_KEY_XHR_CREDENTIALS,      // an XMLHttpRequest's withCredentials value
  KX_JS_KEY_XHR_SENT,             // an XMLHttpRequest was sent and has not completed
  KX_JS_KEY_COUNT,
};
// The key's atom in the context of `ctx` (borrowed; made on first use), or
// JS_ATOM_NULL.
JSAtom kx_js_key_atom(JSContext *ctx, int32_t key);
// The key's symbol (owned), to hand to the engine's own scripts only:
// undefined without a context.
JSValue kx_js_key_symbol(JSContext *ctx, int32_t key);
// The value `obj` holds under `key` (owned), or undefined when it holds
// none or is not an object. A proxy answers with its target's value, and
// its handler is never called.
JSValue kx_js_key_get(JSContext *ctx, JSValueConst obj, int32_t key);
// 1 when `obj` holds a truthy value under `key`, else 0.
int kx_js_key_truthy(JSContext *ctx, JSValueConst obj, int32_t key);
// Stores `value` (taken) under `key` on `obj` (a proxy's target), not
// enumerable. Returns 1, or 0 when `obj` is not an object or refuses new
// properties (no exception is left).
int kx_js_key_set(JSContext *ctx, JSValueConst obj, int32_t key, JSValue value);

// ---------------------------------------------------------------------------
// Creation, teardown, setters and accessors
// ---------------------------------------------------------------------------

// Returns owned (free with kx_js_free), or NULL when the engine runtime or
// context cannot be made. The callbacks (any may be NULL) and their user
// data are borrowed for the life of the context. Budget and memory cap come
// from the configuration (js_eval_budget_ms, js_memory_cap_mb).
kx_js *kx_js_new(kx_js_log_cb log_cb, void *log_ud, kx_js_mutated_cb mutated_cb,
                 void *mutated_ud, kx_js_navigate_cb navigate_cb, void *navigate_ud);
// Tears the context down; NULL is ignored. Called while the context's own
// code runs (from its callbacks, the interrupt handler's main-loop pump, or
// any nested main loop a native runs during a script, such as the WebGL
// permission prompt), it halts the context, detaches it from its page (the
// document, layout root, style table, style record, image cache, policy and
// every shell callback are forgotten, so the page may be freed at once) and
// frees it from a main-loop idle after the outermost host call into the
// engine has returned. The caller must not use the pointer afterwards
// either way.
void kx_js_free(kx_js *js);

// Setters store the pointer and nothing else; a NULL context does nothing.
void kx_js_set_csp(kx_js *js, const kx_csp_policy *policy);
// The cancellable the page's script fetches (external classic and module
// scripts, and their prefetch) run under; NULL for none.
void kx_js_set_fetch_cancellable(kx_js *js, GCancellable *cancellable);
void kx_js_set_scroll_to_cb(kx_js *js, kx_js_scroll_to_cb cb, void *ud);
void kx_js_set_form_submit_cb(kx_js *js, kx_js_form_submit_cb cb, void *ud);
void kx_js_set_soft_nav_cb(kx_js *js, kx_js_soft_nav_cb cb, void *ud);
void kx_js_set_repaint_cb(kx_js *js, kx_js_repaint_cb cb, void *ud);
void kx_js_set_clipboard_write_cb(kx_js *js, kx_js_clipboard_write_cb cb, void *ud);
void kx_js_set_layout_flush_cb(kx_js *js, kx_js_layout_flush_cb cb, void *ud);
void kx_js_set_style_flush_cb(kx_js *js, kx_js_layout_flush_cb cb, void *ud);
void kx_js_set_frame_request_cb(kx_js *js, kx_js_frame_request_cb cb, void *ud);
void kx_js_set_scroll_view_cb(kx_js *js, kx_js_scroll_view_cb cb, void *ud);
// The view was scrolled to the document offset (x, y): the page's scrollX,
// pageXOffset, scrollY and pageYOffset read it. Runs no page code. Nothing
// for a NULL, halted or closing context.
void kx_js_set_view_scroll(kx_js *js, double x, double y);
void kx_js_set_image_cache(kx_js *js, kx_image_cache *cache);

// Sets the halted flag for good (the shell's Stop action).
void kx_js_halt(kx_js *js);
int kx_js_is_halted(kx_js *js);  // 1 or 0 (0 for NULL)
// The document URL, borrowed; "" when there is none or no context.
const char *kx_js_current_url(kx_js *js);
// Returns the DOM-mutated flag and clears it (0 for NULL).
int kx_js_consume_mutated(kx_js *js);
// Evaluates `source` (NUL-terminated, borrowed) as a global script named
// `name` (NULL: "console") for the developer console, javascript: URLs and
// the headless --eval option. Returns owned (g_free): the text of the result
// ("undefined" when it cannot be converted), or "error: " and the exception's
// text ("(no message)" when it has none); microtasks are drained after it.
// NULL when the context or source is NULL, or the context is halted, closing
// or pumping. The caller consumes the DOM-mutated flag. An outer entry's
// time budget is restored afterwards.
char *kx_js_eval_source(kx_js *js, const char *source, const char *name);
// Runs pending engine jobs under the entry protocol's deadlines (at most
// 100000), reports jobs that throw, and then reports the promise rejections
// that are still without a handler. Nothing for NULL, halted or pumping.
void kx_drain_microtasks(kx_js *js);
// "QuickJS (bytecode)".
const char *kx_js_engine_name(void);
// The frame tick (timers.cpp): fires the load or error events of finished
// script image loads, loads the queued iframes, collects (at most every
// 250 ms) the detached nodes that scripts can no longer reach and runs the
// animation-frame callbacks queued before this frame, all with one
// timestamp. With callbacks to run it follows the entry protocol (the
// mutated callback is called and the flag cleared) and returns 1; without,
// it returns 1 when the DOM-mutated flag is set (the flag stays set for the
// caller to consume), else 0. 0 for NULL, halted or pumping contexts.
int kx_js_run_animation_frame(kx_js *js);
// 1 when the frame tick has work queued (animation-frame callbacks, iframe
// loads); 0 otherwise and for NULL, halted or closing contexts.
int kx_js_frame_pending(const kx_js *js);
// 1 when the page waits for nothing the main loop would bring: no timer
// (timeouts, intervals, idle callbacks), animation-frame callback, fetch,
// XMLHttpRequest send, WebSocket, FileReader read, AbortSignal timeout,
// inserted script (waiting or about to run), IndexedDB task or open
// transaction, script image load or queued iframe load is pending. 1 for
// NULL. A task source the context gains joins this answer, so that a host
// waiting for the page to settle waits for it too.
int kx_js_waits_for_nothing(const kx_js *js);
// 1 when a timer or an animation-frame callback waits, so that the page's
// scripts may still change it with time alone; 0 for NULL.
int kx_js_timed_work_pending(const kx_js *js);
// The DOM generation, advanced by every tree or id/class change (0 for
// NULL): a value read twice is the same while the document's structure
// stayed the same.
uint64_t kx_js_dom_generation(const kx_js *js);
// The box tree the context reads now (borrowed; see kx_js_set_layout_root),
// or NULL.
kx_box *kx_js_layout_root(const kx_js *js);
// 1 when the context keeps detached nodes, which kx_js_collect_detached
// may free once no script reaches them; 0 otherwise and for NULL.
int kx_js_has_detached(const kx_js *js);

// The context whose engine context is `ctx` (borrowed), or NULL.
kx_js *kx_js_from_context(JSContext *ctx);

// ---------------------------------------------------------------------------
// The entry protocol
// ---------------------------------------------------------------------------
// Every host call into page code (event dispatch, timers, frame callbacks,
// network deliveries) runs between these two calls:
//   kx_js_entry e;
//   if (!kx_js_entry_begin(js, &e)) return;   // halted, closing or pumping
//   ... call page code, report its exception ...
//   kx_js_entry_end(js, &e);                  // js may be freed from here on
struct kx_js_entry {
  int64_t saved_deadline;
  int32_t outermost;  // 1 when no budget deadline was set before
};
// Returns 1 and sets the deadlines (an outer, earlier deadline stays; the
// outermost entry also sets the hard deadline); 0 when the entry is refused.
int kx_js_entry_begin(kx_js *js, kx_js_entry *entry);
// Drains microtasks, calls the mutated callback when the DOM changed,
// restores the deadlines and, when this was the outermost host call of a
// context freed meanwhile, frees it. Returns 1 when the context still
// exists, 0 when it was freed.
int kx_js_entry_end(kx_js *js, kx_js_entry *entry);

// The text of an exception value for reports, returns owned (g_free):
// its text conversion, or "(no message)". With `with_stack`, "\n" and the
// `stack` text follow when the value has a non-empty stack.
char *kx_js_exception_text(JSContext *ctx, JSValueConst exception, int with_stack);

// ---------------------------------------------------------------------------
// Console output
// ---------------------------------------------------------------------------

// Formats `prefix` (may be "" or NULL) and `count` values into one line for
// the log callback: Errors as "Name: message" and the stack, objects other
// than functions as JSON (their text when that fails), everything else as
// its text. Nothing without a context or log callback. Borrows everything.
void kx_js_emit(kx_js *js, const char *prefix, JSContext *ctx, int count, JSValueConst *values);
// The console's elapsed-time line for `label` ("%s: %.3fms", then `count`
// extra values), or "Timer '%s' does not exist"; nothing before the first
// console.time of the context.
void kx_js_console_time_emit(kx_js *js, JSContext *ctx, const char *label, int count,
                             JSValueConst *values);

// ---------------------------------------------------------------------------
// Engine classes
// ---------------------------------------------------------------------------
// Every class the host gives scripts, in a fixed order. Class ids are
// allocated once per process, all at once, when the first context is made,
// and every class is registered with every runtime, so that an id always
// names the same class whichever runtime first makes an object of it.
enum kx_js_class_slot : int32_t {
  KX_JS_CLASS_ELEMENT = 0,
  KX_JS_CLASS_CSS_STYLE_DECLARATION = 1,
  KX_JS_CLASS_DOM_TOKEN_LIST = 2,
  KX_JS_CLASS_STORAGE = 3,
  KX_JS_CLASS_IMAGE_BITMAP = 4,
  KX_JS_CLASS_WEBSOCKET = 5,
  KX_JS_CLASS_PATH2D = 6,
  KX_JS_CLASS_DOM_STRING_MAP = 7,
  KX_JS_CLASS_MUTATION_OBSERVER = 8,
  KX_JS_CLASS_NODE_LIST = 9,
  KX_JS_CLASS_NAMED_NODE_MAP = 10,
  KX_JS_CLASS_COUNT = 11,
};
// The engine class id of a slot; 0 before the first context was made or for
// a slot out of range.
JSClassID kx_js_class_id(int32_t slot);
// The fixed class name of a slot ("Element", ...); NULL out of range.
const char *kx_js_class_name(int32_t slot);
// Gives a slot its finalizer, mark function and exotic handlers (the name
// stays the slot's). Takes effect for runtimes made afterwards; the owner
// registers before the first context. `def` is copied; `exotic` must stay
// valid for the process. Returns 1, or 0 for a slot out of range.
int kx_js_class_define(int32_t slot, const JSClassDef *def);

// ---------------------------------------------------------------------------
// DOM bindings hook-up
// ---------------------------------------------------------------------------
// The DOM bindings sit above the script host; the host reaches them only
// through this table, which the bindings install once (kx_bindings_init).
struct kx_js_bindings {
  // Builds the DOM class prototypes of a new context (before any script).
  void (*install)(kx_js *js, JSContext *ctx);
  // Turns a node into its script value (a new reference; null for NULL).
  JSValue (*node_value)(JSContext *ctx, kx_node *node);
  // Makes the `document` and `location` objects of the context's current
  // document and stores them on `global` (a document install).
  void (*install_document)(kx_js *js, JSContext *ctx, JSValueConst global);
  // getPropertyValue of the objects getComputedStyle answers (`this` holds
  // the element in `_node`); NULL keeps the host's own small reader.
  JSCFunction *computed_value;
  // toString and getRangeAt of the objects getSelection answers; NULL
  // keeps the host's own (no text, no range).
  JSCFunction *selection_to_string;
  JSCFunction *selection_get_range_at;
  // createRange of the document object; the Range constructor makes its
  // objects with it (NULL: Range cannot be constructed).
  JSCFunction *create_range;
};
// Borrows `table` for the process (NULL uninstalls).
void kx_js_set_bindings(const kx_js_bindings *table);
// The installed table (borrowed), or NULL.
const kx_js_bindings *kx_js_get_bindings(void);
// The script value of `node` through the installed bindings (a new
// reference); null without bindings or for NULL.
JSValue kx_js_node_value(JSContext *ctx, kx_node *node);

// ---------------------------------------------------------------------------
// Web API hook-up
// ---------------------------------------------------------------------------
// The Web API natives (webapi/: fetch, Request, Response, FormData,
// XMLHttpRequest, abort signals, WebSocket, blob URLs, text and base64
// codecs, crypto, structuredClone, URL objects, the performance timeline,
// the Storage objects, the window methods, history, navigator services,
// caches, message channels and the Web Audio placeholders) sit above the
// script host. The host reaches them only through
// this table, which the Web API library installs once (kx_webapi_init);
// without it a new context has none of them. Their in-flight state lives in
// the context record's fields.

// The points of the global object's installation order at which the host
// asks the Web APIs to install their members.
enum kx_js_webapi_step : int32_t {
  KX_JS_WEBAPI_FETCH = 0,             // fetch
  KX_JS_WEBAPI_SEND_BEACON,           // navigator.sendBeacon
  KX_JS_WEBAPI_PERFORMANCE,           // performance
  KX_JS_WEBAPI_PERFORMANCE_OBSERVER,  // PerformanceObserver
  KX_JS_WEBAPI_CRYPTO_BASE64,         // atob, btoa, crypto
  KX_JS_WEBAPI_URL,                   // URL
  KX_JS_WEBAPI_URL_SEARCH_PARAMS,     // URLSearchParams
  KX_JS_WEBAPI_BLOB_URLS,             // URL.createObjectURL, URL.revokeObjectURL
  KX_JS_WEBAPI_XHR,                   // XMLHttpRequest
  KX_JS_WEBAPI_FORM_DATA_ABORT,       // FormData, AbortController
  KX_JS_WEBAPI_ABORT_SIGNAL,          // AbortSignal
  KX_JS_WEBAPI_TEXT_CODECS,           // TextEncoder, TextDecoder
  KX_JS_WEBAPI_BODY_CTORS,            // Response, Request, FileReader
  KX_JS_WEBAPI_STRUCTURED_CLONE,      // structuredClone, queueMicrotask
  KX_JS_WEBAPI_WEBSOCKET_PATH2D,      // WebSocket, Path2D
  KX_JS_WEBAPI_CRYPTO_SUBTLE,         // crypto.subtle
  KX_JS_WEBAPI_INDEXED_DB,            // __kx_idb, at every document install
  KX_JS_WEBAPI_STORAGE,               // localStorage, sessionStorage
  KX_JS_WEBAPI_NAVIGATOR,             // navigator services (clipboard, media answers)
  KX_JS_WEBAPI_WINDOW_METHODS,        // confirm, prompt, scrollTo, open, ..., requestAnimationFrame
  KX_JS_WEBAPI_HISTORY,               // history
  KX_JS_WEBAPI_AUDIO,                 // AudioContext and its aliases
  KX_JS_WEBAPI_CACHES,                // caches
  KX_JS_WEBAPI_SELECTION,             // getSelection, requestIdleCallback, cancelIdleCallback
  KX_JS_WEBAPI_CHANNELS,              // MessageChannel, BroadcastChannel, Notification
  KX_JS_WEBAPI_REPORT_ERROR,          // reportError, right after the console and alert
};
struct kx_js_webapi {
  // Installs the members of one step on `global` of a new context.
  void (*install)(kx_js *js, JSContext *ctx, JSValueConst global, int32_t step);
  // Releases what the Web APIs keep in the context (in-flight requests are
  // detached, sockets closed, the performance timeline freed); called while
  // the engine still runs.
  void (*teardown)(kx_js *js);
};
// Borrows `table` for the process (NULL uninstalls).
void kx_js_set_webapi(const kx_js_webapi *table);

// ---------------------------------------------------------------------------
// Graphics hook-up
// ---------------------------------------------------------------------------
// The graphics APIs (graphics/: canvas 2D contexts, DOMMatrix, Path2D,
// ImageBitmap, OffscreenCanvas) sit above the script host as the Web APIs
// do. The host reaches them only through this table, installed once by
// kx_graphics_init; without it a new context has none of them and no canvas
// has pixels. Their per-context state is the context record's `canvases`.

// The points of the global object's installation order at which the host
// asks the graphics APIs to install their members.
enum kx_js_graphics_step : int32_t {
  // createImageBitmap, OffscreenCanvas, DOMMatrix, DOMMatrixReadOnly,
  // Path2D, and getContext, toDataURL and toBlob of element wrappers.
  KX_JS_GRAPHICS_GLOBALS = 0,
};
struct kx_js_graphics {
  void (*install)(kx_js *js, JSContext *ctx, JSValueConst global, int32_t step);
  // Releases the context's canvases; called while the engine still runs.
  void (*teardown)(kx_js *js);
  // The painter's question of kx_js_canvas_surface (borrowed answer).
  struct _cairo_surface *(*canvas_surface)(kx_js *js, kx_node *canvas);
};
// Borrows `table` for the process (NULL uninstalls).
void kx_js_set_graphics(const kx_js_graphics *table);

// Host services the Web APIs build on (their natives run inside the host's
// entries). js_depth_enter and js_depth_leave raise and lower the count of
// host calls into the engine around a completion that runs page code: enter
// updates the engine's stack top at the outermost call; leave frees the
// context when it was closed meanwhile and this was the outermost call
// (returns 0 then).
void js_depth_enter(kx_js *js);
int js_depth_leave(kx_js *js);
// Adds preventDefault, stopPropagation, stopImmediatePropagation and
// composedPath to an event object.
void js_event_add_methods(JSContext *ctx, JSValueConst event);
// addEventListener, removeEventListener and dispatchEvent of script-side
// targets, whose listeners live under the context's private listeners key.
JSValue kx_target_addEventListener(JSContext *ctx, JSValueConst this_val, int argc,
                                   JSValueConst *argv);
JSValue kx_target_removeEventListener(JSContext *ctx, JSValueConst this_val, int argc,
                                      JSValueConst *argv);
JSValue kx_target_dispatchEvent(JSContext *ctx, JSValueConst this_val, int argc,
                                JSValueConst *argv);
// 1 when `entry`, a record of `list` (the target's listener array as it
// was when a dispatch began), is still registered on `target`; a dispatch
// calls only those, so a listener removed meanwhile is skipped. Borrows all.
int kx_target_listener_current(JSContext *ctx, JSValueConst target, JSValueConst list,
                               JSValueConst entry);
// Drops the exception pending in `ctx`, if any.
void kx_js_clear_exception(JSContext *ctx);
// Sets on `obj` a native function `fn` named `name` with `length` arguments.
void kx_js_set_fn(JSContext *ctx, JSValueConst obj, const char *name, JSCFunction *fn, int length);
// 1 when `obj` is an object whose property `name` (or `atom`) is truthy,
// else 0. A getter that throws counts as false, and its exception is dropped.
int kx_js_prop_truthy(JSContext *ctx, JSValueConst obj, const char *name);
int kx_js_atom_truthy(JSContext *ctx, JSValueConst obj, JSAtom atom);
// The member `name` of the dictionary `dict` (owned): undefined when `dict`
// is not an object or its getter throws (the exception is dropped).
JSValue kx_js_dict_get(JSContext *ctx, JSValueConst dict, const char *name);
// An Error named `name` with `message` (a new reference).
JSValue js_win_named_error(JSContext *ctx, const char *name, const char *message);
// A constructor callable with or without `new`, whose `prototype` points
// back to it (a new reference).
JSValue js_win_ctor(JSContext *ctx, const char *name, JSCFunction *fn, int length);
// A new object whose prototype is new_target's `prototype` (a plain object
// when called without `new`).
JSValue js_win_instance(JSContext *ctx, JSValueConst new_target);
// The support function in helper slot `slot` (0 "<getComputedStyle>",
// 1 "<url-helper>", 2 "<usp-helper>"), compiled from `source` on first use;
// borrowed, or undefined when it does not compile.
JSValue js_win_helper(kx_js *js, JSContext *ctx, int slot, const char *source, const char *name);
// A plain object with a fresh `prototype` whose `constructor` points back,
// callable with or without new; returns the constructor (owned).
JSValue js_webapi_ctor(JSContext *ctx, const char *name, JSCFunction *fn, int length);
// Sets the constructor made by js_webapi_ctor on `global`.
void js_webapi_set_ctor(JSContext *ctx, JSValueConst global, const char *name, JSCFunction *fn,
                        int length);
// The bytes of an ArrayBuffer or a view on one: 1 with *data and *length
// set (borrowed from the buffer while `value` lives), else 0.
int js_bytes_view(JSContext *ctx, JSValueConst value, const uint8_t **data, size_t *length);

// ---------------------------------------------------------------------------
// Node wrappers and detached nodes
// ---------------------------------------------------------------------------
// A node's wrapper object (kx_node::wrapper, no counted reference of the
// node's own) is pinned by the context that made it: the pin holds one
// counted reference for as long as the node lives.

// Pins `wrapper` (takes one new reference to it) for `node`. Returns 1, or 0
// when the node is already pinned or an argument is missing.
int kx_js_pin_wrapper(kx_js *js, kx_node *node, JSValueConst wrapper);
// Drops the pin of `node` and its reference; 1 when there was one.
int kx_js_unpin_wrapper(kx_js *js, kx_node *node);
// Detaches the wrappers of `node`'s whole subtree (iterative, any depth):
// each wrapper loses its node, each node forgets its wrapper and on-free
// hook, and pins are dropped.
void kx_js_release_subtree_wrappers(kx_js *js, kx_node *node);
// The live context whose pin set or detached-node set holds `node`, or NULL.
kx_js *kx_js_owner_of_node(kx_node *node);

// The detached-node set: parentless subtrees that scripts may still reach,
// owned by the context. Adding takes ownership of a parentless node (a node
// with a parent is refused: returns 0); removing gives it back (1 when it
// was a member).
int kx_js_detached_add(kx_js *js, kx_node *node);
int kx_js_detached_remove(kx_js *js, kx_node *node);
int kx_js_detached_has(kx_js *js, kx_node *node);
// Frees every parentless member of the detached-node set that no script can
// reach any more (no wrapper of its subtree is referenced from script), now,
// with a garbage collection of the engine. Once the context has been given
// a layout root, a member added since the last withdrawal of one is kept:
// a box tree laid out before its removal may still name its nodes, and
// painting, hit tests, find and the caret read that tree until its owner
// replaces it. Returns the number of subtrees freed.
int kx_js_collect_detached(kx_js *js);
// The first half of kx_js_collect_detached, for callers inside a script
// entry, where freeing nodes could pull them from under a caller up the
// stack: the wrappers no script can reach are collected, and the detached
// roots whose subtrees are left without any wrapper are appended to `roots`
// (borrowed), those a box tree laid out before may still name included.
// They stay in the set, unreachable from script, until
// kx_js_collect_detached frees them. Returns how many were appended.
int kx_js_find_unreachable_detached(kx_js *js, GPtrArray *roots);

// ---------------------------------------------------------------------------
// Compiled-script cache
// ---------------------------------------------------------------------------
// Engine bytecode of classic scripts keyed by the SHA3-512 of the source: in
// memory (16 MiB, least recently used out first) and in files under
// "kestrava/jsbc" in the user cache folder. A file is an 8-byte header
// (magic "CBJK", then a format word derived from the engine's bytecode
// version) and the bytecode; a file of another engine version, a short file
// and one whose bytecode does not load are misses, and the recompiled
// script replaces them. Files are written to a temporary name and renamed,
// mode 0600 in 0700 folders. Safe on any thread.

struct kx_bcache_entry {
  uint8_t *bytes;  // owned
  size_t length;
  int64_t last_use;  // monotonic us
};

// Starts the cache (idempotent): with disk files unless the configuration
// turns the cache off (cache_enabled, KX_NO_CACHE).
void kx_bcache_init(void);
// Drops every entry and forgets the folder.
void kx_bcache_shutdown(void);
// Returns owned (g_free) copy of the payload for `source` (borrowed, `length`
// bytes), storing its length in *out_length; NULL on a miss.
uint8_t *kx_bcache_get(const char *source, size_t length, size_t *out_length);
// Stores a payload of 1 to 4 MiB for `source` (both borrowed); a source
// already held only refreshes its last use.
void kx_bcache_put(const char *source, size_t length, const uint8_t *bytecode,
                   size_t bytecode_length);
// Drops the entry and the file of `source` (a payload that did not load).
void kx_bcache_forget(const char *source, size_t length);
void kx_bcache_entry_free(kx_bcache_entry *entry);
// The format word of this engine's bytecode (the file's second word).
uint32_t kx_bcache_format_word(void);
// Returns owned (g_free): the file path `source` is kept under, or NULL
// when the cache has no folder.
char *kx_bcache_path_for(const char *source, size_t length);

// Compiles `length` bytes of classic script `source` (borrowed; need not be
// NUL-terminated) named `name` into a function value to run with
// JS_EvalFunction, through the compiled-script cache for sources of 1024
// bytes or more. Returns the function (a new reference) or JS_EXCEPTION with
// the exception pending.
JSValue kx_js_compile_classic(kx_js *js, const char *source, size_t length, const char *name);

// Sets innerWidth, innerHeight, outerWidth and outerHeight of the global
// object from the viewport of the context's style record (kx_js_style_env): each side rounded to the
// nearest whole pixel (halves upward), 1000 x 800 for a side that is not a
// positive finite number. A NULL context does nothing.
void kx_js_sync_window_metrics(kx_js *js);

// Stores the borrowed style table (or NULL) for computed-style queries; the
// context never frees it. A NULL context does nothing.
void kx_js_set_style_table(kx_js *context, GHashTable *styles);
// Stores the borrowed style record of the page (or NULL), which the owner
// keeps alive while it is set: the window metrics, matchMedia and selector
// matching read it and customElements.define adds its names to it. A NULL
// context does nothing.
void kx_js_set_style_env(kx_js *context, kx_style_env *env);
// Borrowed: the context's style record, or NULL (the defaults).
kx_style_env *kx_js_style_env(kx_js *context);
// Stores the borrowed root box (or NULL) for geometry queries, empties the
// node-to-box cache when the root changed, refreshes the window metrics
// and, with a root, computes IntersectionObserver and ResizeObserver
// entries and runs their callbacks (page scripts). Called after
// kx_js_set_style_table, never before. A NULL context does nothing.
// Withdrawing (NULL) tells the context that every tree of the page laid
// out so far is freed or about to be: an owner withdraws before freeing a
// tree, whether or not it was ever handed over, and the context keeps the
// nodes scripts detach until then (kx_js_collect_detached).
void kx_js_set_layout_root(kx_js *context, kx_box *root);

// Layout geometry shared by the DOM bindings and the layout observers.
// The box built for `node` in the subtree of `box` (borrowed), or NULL:
// the box itself, then each child's subtree in order, then each atomic
// inline box. Searches of `js` (borrowed, or NULL) from its layout root are
// answered from the context's node-to-box table once the same tree was
// searched eight times.
kx_box *kx_box_find_by_dom(kx_js *js, kx_box *box, kx_node *node);
// The first inline run of the subtree of `box` holding an anchor of `node`
// (an element without a box of its own: kx_box_find_inline_run), or NULL.
// Searches of `js` from its layout root are answered from the context's
// tables, built on the first such search.
kx_box *kx_box_find_run_by_dom(kx_js *js, kx_box *box, kx_node *node);
// The border box of `box` (of the context's layout root) where painting
// draws it, relative to the view: the document position of
// kx_box_border_rect with the page's scrollX and scrollY taken off, except
// for a fixed box, which is drawn in the view's frame. What
// getBoundingClientRect and the layout observers report. Returns 1, or 0
// (and *out zero) without a context, layout root or box.
int kx_js_box_client_rect(kx_js *js, const kx_box *box, struct kx_box_rect *out);
// The rectangles of `node` where painting draws them, relative to the view,
// appended to `out` (kx_box_rect): the border box of its box
// (kx_js_box_client_rect), or, for an element without a box of its own
// whose content lies in a run (an inline element), one rectangle per line
// fragment (kx_inline_element_rects). Reads the context's layout root as it
// is. Returns how many: 0 without a context, layout root, box or fragment.
int kx_js_element_client_rects(kx_js *js, kx_node *node, GArray *out);
// The union of the rectangles (kx_box_rect) of `rects`; zeros for none.
struct kx_box_rect kx_js_rects_union(const GArray *rects);
// The view's scroll offset as the page sees it: its scrollX and scrollY,
// each 0 when not a finite number.
void kx_js_view_scroll(kx_js *js, double *x, double *y);
// A rectangle object (returns owned): the page's DOMRect when it
// constructs, else a plain object with x, y, top, left, right, bottom,
// width, height.
JSValue kx_make_dom_rect(JSContext *ctx, double x, double y, double width, double height);
// A plain rectangle object (returns owned) with x, y, width, height, top,
// right, bottom, left, for observer entries.
JSValue kx_io_make_rect(JSContext *ctx, double x, double y, double width, double height);
// Runs the shell's layout-flush callback unless one is running already.
void kx_js_flush_layout(kx_js *js);
// For a read of the style table alone: runs the style-flush callback, or
// the layout-flush callback when there is none, unless one is running.
void kx_js_flush_style(kx_js *js);

// ---------------------------------------------------------------------------
// Settled promises and placeholder natives (promises.cpp)
// ---------------------------------------------------------------------------

// A new promise already resolved (or rejected) with `value`, which it
// takes; JS_EXCEPTION when no promise can be made (the value is freed).
JSValue kx_promise_resolve_take(JSContext *ctx, JSValue value);
JSValue kx_promise_reject_take(JSContext *ctx, JSValue value);
// Natives for members that only have to keep pages running; each ignores
// its arguments and receiver and returns a new promise: rejected with an
// Error whose message is "not supported", or resolved with undefined,
// false or a new empty array.
JSValue kx_returns_rejected(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv);
JSValue kx_returns_resolved_undefined(JSContext *ctx, JSValueConst this_val, int argc,
                                      JSValueConst *argv);
JSValue kx_returns_resolved_false(JSContext *ctx, JSValueConst this_val, int argc,
                                  JSValueConst *argv);
JSValue kx_returns_resolved_empty_array(JSContext *ctx, JSValueConst this_val, int argc,
                                        JSValueConst *argv);
// A native returning a new empty array (not a promise) (events.cpp).
JSValue kx_event_empty_array(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv);

// ---------------------------------------------------------------------------
// Document install and events (interim: no-ops until the document install
// and the event model exist; dispatchers answer 0 and leave *prevented 0)
// ---------------------------------------------------------------------------

// Installs the document whose root is given under `url` (borrowed; NULL
// counts as "") into the context and runs its scripts: inline and plain
// external scripts in tree order, then deferred scripts and modules,
// "readystatechange" and "DOMContentLoaded", then async scripts,
// "readystatechange" and "load". The root stays the caller's. Nothing for
// a NULL context or root, or a halted or pumping context.
void kx_js_run_scripts_in_doc(kx_js *js, kx_node *root, const char *url);
// document.cookie of the installed document: the cookies of the jar its
// requests use, read at this moment (kx_net_script_cookies); "" for a
// document of an opaque origin (data:, file:, a sandbox). A frame's
// "about:" document reads its page's. Returns owned.
char *kx_js_document_cookie(kx_js *js);
// document.cookie = `text` for the installed document: the cookie line is
// stored in that jar at once (kx_net_script_set_cookie). Returns 1 when
// taken, 0 when dropped (and always for an opaque origin).
int kx_js_document_cookie_set(kx_js *js, const char *text);
// Walks a laid-out box tree (borrowed) depth first and fires "load" or
// "error" once at each img whose image finished, and "loadedmetadata",
// "loadeddata" and "canplay" at each video with a video entry (at every
// walk). Nothing for NULL arguments or halted or pumping contexts.
void kx_js_fire_media_load_events(kx_js *js, kx_box *root);

// One runnable script element of a document and its phase.
enum kx_script_kind : int32_t {
  KX_SCRIPT_BLOCKING = 0,
  KX_SCRIPT_DEFERRED = 1,
  KX_SCRIPT_ASYNC = 2,
};
struct kx_script_task {
  kx_node *script;  // borrowed
  int32_t kind;     // kx_script_kind
};
// Appends the runnable scripts of `node`'s subtree, in tree order, to
// `tasks` (a GArray of kx_script_task); marks scripts that must never run.
void kx_js_collect_script_tasks(kx_node *node, GArray *tasks);
// Runs the tasks of one kind, in order; NULL tasks do nothing.
void kx_js_run_script_schedule(kx_js *js, GArray *tasks, int kind, const char *base);
// Runs one script element once (later calls do nothing). `base` (borrowed)
// is the page URL: the referrer of its fetch, the base its src resolves
// against and the name of inline text.
void kx_js_run_script_element(kx_js *js, kx_node *script, const char *base);
// Evaluates classic script text (borrowed, `length` bytes, need not end in
// NUL) under `name` (NULL: "inline") with a fresh budget; exceptions are
// reported, microtasks drained.
void kx_js_eval(kx_js *js, const char *text, size_t length, const char *name);
// Evaluates module text the same way; its imports load through the module
// loader (absolute http, https and data: URLs, resolved against the
// importing module's name).
void kx_js_eval_module(kx_js *js, const char *text, size_t length, const char *name);
// Returns owned (g_free): the payload of a data: URL, NUL-terminated, with
// its length in *out_length (may be NULL); NULL when malformed or over 16 MiB.
char *kx_js_decode_data_url(const char *url, size_t *out_length);
// Fires a non-bubbling, non-cancelable "load" or "error" at a script element.
void kx_js_dispatch_resource_event(kx_js *js, kx_node *node, const char *name);
// Scripts inserted by DOM methods: `nodes` (borrowed, `count` of them) are
// the nodes one DOM call inserted, in order, called once the call placed
// them all. Each script element in their subtrees that is connected to the
// document, not started and of a type that runs, in tree order: one with
// a `src` attribute, and a module script, starts now and runs later from
// the main loop (fetched asynchronously; "load" or "error" fires at it
// then); an inline classic script with text runs at once, leaving the
// microtasks to the running script. Markup insertions mark their scripts
// started, so theirs never run; a started script never runs again.
void kx_js_run_inserted_scripts(kx_js *js, kx_node *const *nodes, size_t count);
// Gives the wrapper of a body or frameset element (nothing for other
// nodes) the window's handler properties ("onload", "onresize", ...):
// reading and setting them reads and sets the window's handlers.
void kx_js_mirror_window_handlers(JSContext *ctx, kx_node *node, JSValueConst wrapper);
// 1 when the subtree holds a script element not marked started.
int kx_subtree_has_pending_script(kx_node *node);
// Marks every script element of the subtree (the node included) started.
void kx_mark_scripts_already_started(kx_node *node);

// Navigations a page starts. Every navigation that page code asks for
// (location, window.open, links, forms) goes through
// kx_js_request_navigation, the one filter before the navigate callback.
// 1 when a page may navigate to `target`: relative references and the
// schemes http, https, about, data and mailto; never javascript:, file:,
// blob: and the rest, nor the empty text.
int kx_js_navigation_allowed(const char *target);
// Hands `url` (borrowed) to the navigate callback. A reload (1) is not
// filtered; any other target that the filter refuses is dropped with the
// log line "blocked navigation: scheme not allowed (...)" (at most 64 bytes
// of the target). Returns 1 when the callback was called.
int kx_js_request_navigation(kx_js *js, const char *url, int reload);
// Form submissions: hands `form` and `submitter` (may be NULL) to the
// form-submit callback when the submission's action (the submitter's
// formaction, else the form's action; empty means the document itself)
// passes the same filter; a refused action is dropped with the same log
// line. Returns 1 when the callback was called.
int kx_js_request_form_submit(kx_js *js, kx_node *form, kx_node *submitter);
// Event dispatch: each returns 1 when a handler ran and sets *prevented
// (when given) to the event's defaultPrevented.
// Events. Every dispatcher sets *prevented (when given) to 0 first and to
// the event's final defaultPrevented afterwards, and returns 1 when an
// inline handler, on-property handler or listener ran. They refuse (return
// 0) for a missing context, node or type, a halted context or one pumping
// its main loop. The event walks the node's parent chain: capture from the
// outermost ancestor down to the parent, then the target (inline handler,
// on-property, non-capture listeners, then capture listeners), then bubble.
//
// A bubbling, cancelable event of `type` at `node` ("invalid" does not
// bubble).
int kx_js_dispatch_event(kx_js *js, kx_node *node, const char *type, int *prevented);
// A "submit" event at `form` whose `submitter` is the submitter's wrapper
// or null.
int kx_js_dispatch_submit_event(kx_js *js, kx_node *form, kx_node *submitter, int *prevented);
// Dispatches an event object the caller made; takes `event` (the caller's
// reference). `type` selects the listeners. No refusal check of its own
// beyond the entry protocol's.
int kx_js_dispatch_built_event(kx_js *js, kx_node *node, const char *type, JSValue event,
                               int *prevented);
// A new host-made event object (returns owned): type, target (the node's
// script value), defaultPrevented false, bubbles and cancelable true,
// eventPhase 0, isTrusted true, timeStamp and the four event methods; the
// fields are read-only for pages (kx_event_field_set).
JSValue kx_make_event(JSContext *ctx, const char *type, kx_node *node);
// Sets one of the fields a page reads but never writes (type, target,
// currentTarget, eventPhase, bubbles, cancelable, defaultPrevented) on an
// event object: an enumerable, configurable own property that is not
// writable, so an assignment by the page changes nothing while the host
// sets it again as a dispatch goes on. Takes `value`; an object that
// refuses the property (frozen, not an object) is left as it is.
void kx_event_field_set(JSContext *ctx, JSValueConst event, const char *name, JSValue value);
// Sets the read-only isTrusted (1 for events the host makes, 0 for those a
// page constructs) and timeStamp (ms since the context was made) of an
// event object.
void kx_event_origin_set(JSContext *ctx, JSValueConst event, int trusted);
// Replaces preventDefault, stopPropagation and stopImmediatePropagation
// of a script-made event object by the engine's natives.
void kx_event_set_natives(JSContext *ctx, JSValueConst event);
// Sets defaultPrevented when the event's cancelable is truthy.
void kx_event_mark_default_prevented(JSContext *ctx, JSValueConst event);
// Reads the options argument of addEventListener/removeEventListener:
// a boolean sets capture; an object gives capture, once and signal (an
// object, a new reference in *signal, else null). `signal` may be NULL.
void kx_listener_parse_options(JSContext *ctx, JSValueConst options, int *capture, int *once,
                               JSValue *signal);
void kx_listener_ensure_atoms(kx_js *js);
// Frees removed records; does nothing while a dispatch runs.
void kx_listeners_sweep(kx_js *js);
// addEventListener(type, callback[, options]) and removeEventListener for
// `node` with the page's registration rules; both answer undefined.
JSValue kx_node_add_listener(JSContext *ctx, kx_node *node, int argc, JSValueConst *argv);
JSValue kx_node_remove_listener(JSContext *ctx, kx_node *node, int argc, JSValueConst *argv);
// Fires a plain event (type, target, currentTarget, not bubbling, not
// cancelable) at a script-side target: its on<type> property, then the
// `_listeners` entries registered when it began. Exceptions are cleared
// silently. Borrows `target`.
void kx_target_fire_event(JSContext *ctx, JSValueConst target, const char *type);
int kx_js_dispatch_key_event(kx_js *js, kx_node *node, const char *type, const char *key,
                             const char *code, int key_code, int shift, int ctrl, int alt,
                             int meta, int *prevented);
// Input events from the shell (fields as the page expects them; `related`
// may be NULL). Types of more than 4 characters ending in "enter" or
// "leave" neither bubble nor cancel; "click" has detail 1, "dblclick" 2;
// "pointer..." types get the pointer fields.
int kx_js_dispatch_mouse_event(kx_js *js, kx_node *node, const char *type, int button,
                               int buttons, int shift, int ctrl, int alt, double client_x,
                               double client_y, double page_x, double page_y, int meta,
                               kx_node *related, int *prevented);
int kx_js_dispatch_wheel_event(kx_js *js, kx_node *node, int shift, int ctrl, int alt, int meta,
                               int *prevented, double client_x, double client_y, double page_x,
                               double page_y, double delta_x, double delta_y);
// A "hashchange" event: the global onhashchange first, then the window and
// document listeners.
void kx_js_dispatch_hashchange(kx_js *js, const char *old_url, const char *new_url);
void kx_js_set_focused_node(kx_js *js, kx_node *element);
void kx_js_details_toggle_open(kx_js *js, kx_node *details, int opening);

// One drag operation with its DataTransfer object. Free every session of a
// context before the context.
struct kx_js_drag_session;
// Returns owned (kx_js_drag_session_free), or NULL.
kx_js_drag_session *kx_js_drag_session_new(kx_js *js);
void kx_js_drag_session_set_data(kx_js_drag_session *session, const char *format,
                                 const char *data);
void kx_js_drag_session_free(kx_js_drag_session *session);
int kx_js_dispatch_drag_event(kx_js *js, kx_js_drag_session *session, kx_node *node,
                              const char *type, int button, int buttons, int shift, int ctrl,
                              double client_x, double client_y, double page_x, double page_y,
                              int alt, int meta, kx_node *related, int *prevented);

// Borrowed: the cairo image surface holding the current pixels of a canvas
// element (the surface of its 2D drawing state, asked of the installed
// graphics table without making one), or NULL when the canvas has none, for
// a NULL context or element, or without a graphics table. The painter draws
// it into the canvas box.
struct _cairo_surface *kx_js_canvas_surface(kx_js *context, kx_node *canvas);
// The image-cache entry that shows an img element (borrowed), or NULL: the
// entry of its layout box when the context has a layout root and the box
// has one, else that of the element's script-started load, else, with an
// image cache, the entry already cached for its src resolved against the
// document URL (never fetched). NULL for a NULL context or node.
kx_image *kx_js_image_for_node(kx_js *context, kx_node *node);

// ---------------------------------------------------------------------------
// Timers, animation frames and media loads (timers.cpp)
// ---------------------------------------------------------------------------
// setTimeout, setInterval and idle callbacks are GLib timeout sources of the
// default main context; each callback runs under the entry protocol. A
// freed context's timers never fire.

// Removes every timer and idle callback (their sources go) and frees every
// queued animation-frame callback unrun (a new document's reset). NULL is
// ignored.
void kx_js_timers_clear(kx_js *js);
// Queues `callback` (borrowed; a new reference is kept) for the next frame;
// `video` 1 makes it a video-frame callback, called with the timestamp and
// a metadata object. Returns the new id, or 0 for a NULL context or a value
// that is not a function.
int32_t kx_js_request_frame_callback(kx_js *js, JSValueConst callback, int video);
// Removes the queued frame callback `id` unrun; unknown ids and a NULL
// context are ignored.
void kx_js_cancel_frame_callback(kx_js *js, int32_t id);
// Schedules `callback` (borrowed; a new reference is kept) as an idle
// callback due after `timeout_ms` (at least 1 ms); it is called with an
// IdleDeadline. Returns its timer id, or 0 for a NULL context, a context
// without a timer table or a value that is not a function.
int32_t kx_js_request_idle_callback(kx_js *js, JSValueConst callback, int32_t timeout_ms);
// A script set an img element's source to `src` (borrowed; NULL or "" cancels
// the element's load): the image is asked of the context's image cache and
// "load" or "error" fires at the element once it finished. Nothing without
// an image cache or for elements other than img.
void kx_js_start_image_load(kx_js *js, kx_node *img, const char *src);
// Fires "error" (failed 1) or "load" at an img element, once per element,
// unless the context is halted or pumping.
void kx_js_fire_img_load_once(kx_js *js, kx_node *img, int failed);
// A script set an iframe's src or srcdoc: the iframe is queued once for the
// next frame (its content is fetched, grafted and "load" fires) and the
// DOM-mutated flag is set. Ignored for NULL or halted contexts and elements
// other than iframe.
void kx_js_schedule_iframe_load(kx_js *js, kx_node *iframe);
// The frames of nodes just connected to the document (the document's own at
// its install, and every subtree a DOM method inserts): each iframe in
// their subtrees (template contents and frame documents not entered)
// without loaded content gets the empty document of "about:blank" at once
// unless it has one (kept beside the tree, so its contentWindow and
// contentDocument are there for the page's scripts); one without a source
// of its own (no srcdoc, no src or an "about:" one) has then loaded and
// "load" fires at it, any other is queued to load its source. Borrows the
// nodes; nothing for a halted, closing or pumping context.
void kx_js_connect_frames(kx_js *js, kx_node *const *nodes, size_t count);
// Timer cancellation shared by clearTimeout, clearInterval,
// cancelIdleCallback and the node member cancelAsync: removes the timer,
// interval or idle callback `id` (its source goes). Unknown ids and a NULL
// context are ignored.
void kx_js_clear_timer(kx_js *js, int32_t id);

// ---------------------------------------------------------------------------
// Storage areas and local-storage persistence (storage.cpp)
// ---------------------------------------------------------------------------
// A storage area is the item table behind one Storage object: keys and
// values are texts (embedded NUL characters kept), in insertion order.
// localStorage items of http(s) origins are kept in one file per origin,
// "<user data folder>/kestrava/localstorage/<hex SHA-256 of the origin>.ini"
// (a GLib key file: group "meta" with "origin", group "storage" with the
// items), written whole under a temporary name and renamed, mode 0600 in a
// 0700 folder. A file damaged on disk is read line by line: the items of
// its intact lines load, the damage is named once on the console, the file
// is kept aside as "<file>.damaged" (".damaged.2" and on when that exists)
// and written anew with what was read. A file that can be neither read
// whole nor kept aside is never written over.

// Returns owned (kx_storage_area_free): an empty area.
kx_storage_area *kx_storage_area_new(void);
void kx_storage_area_free(kx_storage_area *area);
// Returns owned: a copy of every item of `area` (borrowed); NULL for NULL.
kx_storage_area *kx_storage_area_copy(const kx_storage_area *area);
// Replaces the items of `area` with copies of those of `from` (NULL or the
// area itself: empties / does nothing respectively).
void kx_storage_area_assign(kx_storage_area *area, const kx_storage_area *from);
void kx_storage_area_clear(kx_storage_area *area);
uint32_t kx_storage_area_length(const kx_storage_area *area);  // 0 for NULL
// The value of `key` (both NUL-terminated), borrowed until the area next
// changes; NULL when absent.
const char *kx_storage_area_get(const kx_storage_area *area, const char *key);
// Sets `key` to `value` (both borrowed, NUL-terminated). Returns 1, or 0
// (nothing changed) when the keys and values of the area would pass 5 MiB.
int kx_storage_area_set(kx_storage_area *area, const char *key, const char *value);
// The most key and value bytes one area holds.
enum { KX_STORAGE_QUOTA_BYTES = 5 * 1024 * 1024 };
// Byte-counted forms (keys and values may hold NUL characters), all
// borrowing their arguments. put: 1 when the area changed, 0 when it held
// that value already, -1 when the quota would be passed or an argument is
// missing (nothing changed). lookup: the value, borrowed until the area
// next changes, with its length in *value_len; NULL when absent. remove: 1
// when an item went. key: the key at `index` in insertion order, borrowed,
// with its length; NULL past the end.
int kx_storage_area_put(kx_storage_area *area, const char *key, size_t key_len,
                        const char *value, size_t value_len);
const char *kx_storage_area_lookup(const kx_storage_area *area, const char *key, size_t key_len,
                                   size_t *value_len);
int kx_storage_area_remove(kx_storage_area *area, const char *key, size_t key_len);
const char *kx_storage_area_key(const kx_storage_area *area, uint32_t index, size_t *key_len);

// Loads the localStorage items that belong to the origin of `url` (a
// document being installed): nothing when the context already holds that
// origin's items; otherwise the current items are written when dirty, the
// table is emptied and the new origin's file is read. URLs without an
// http(s) origin leave the items in memory only. With local storage off in
// the configuration the table is just emptied. NULL context is ignored.
void kx_storage_load_for_url(kx_js *js, const char *url);
// Writes the localStorage items to their file now when they changed and the
// context has a file (removing a pending write-behind); NULL is ignored. A
// write that fails leaves the file as it was and the items marked changed,
// so the next write-behind tries again.
void kx_storage_flush(kx_js *js);
// Returns owned (g_free): the file that keeps the items of `origin`
// (borrowed), or NULL for NULL or "".
char *kx_storage_path_for_origin(const char *origin);

// ---------------------------------------------------------------------------
// Recorded mutations and custom-element reactions
// ---------------------------------------------------------------------------
// Changes that page scripts make to the document go through these: they
// keep the DOM generation and the document's indexes current, report the
// change to the page's MutationObservers (delivered by one job at the next
// microtask drain) and run custom-element reactions synchronously. Records
// hold the nodes' wrappers (strong references), never bare nodes, so nodes
// may be freed while records are pending. A NULL context or node does
// nothing unless said otherwise.

// Queues one record for every observer with a matching registration. `type`
// is "childList", "attributes" or "characterData"; every node is borrowed
// and may be NULL; `attr_name` and `old_value` are borrowed (copied).
void kx_mut_record_emit(kx_js *js, const char *type, kx_node *target, kx_node *added,
                        kx_node *removed, kx_node *prev, kx_node *next, const char *attr_name,
                        const char *old_value);
// A child of `parent` was added or removed (already linked or unlinked):
// advances the DOM generation, updates the document's indexes for the
// subtree and emits a "childList" record.
void kx_js_record_child_change(kx_js *js, kx_node *parent, kx_node *added, kx_node *removed,
                               kx_node *prev, kx_node *next);
// Removes every child of `element`. With a context each child is recorded
// as removed (custom elements disconnected, indexes updated, the child kept
// in the detached-node set); without one the children are freed.
void kx_element_clear_children_recorded(kx_js *js, kx_node *element);
// Bookkeeping after `name` on `element` was changed by other code: id and
// class indexes and the DOM generation, then an "attributes" record.
// `old_value` (borrowed) is NULL when the attribute was absent.
void kx_js_record_attr_change(kx_js *js, kx_node *element, const char *name,
                              const char *old_value);
// Sets (NULL value stores "") or removes an attribute on behalf of a script,
// with the record and the custom-element reaction. Removing an absent
// attribute does nothing. `element` may not be NULL; js may be.
void kx_js_set_attr_recorded(kx_js *js, kx_node *element, const char *name, const char *value);
void kx_js_remove_attr_recorded(kx_js *js, kx_node *element, const char *name);
// The text of a character-data node changed from `old_value` (borrowed).
void kx_js_record_text_change(kx_js *js, kx_node *node, const char *old_value);

// Upgrades `node` and its descendants that have a custom-element
// definition (nothing while upgrades are held back), then runs the
// connected callbacks of connected custom elements not yet connected.
void kx_ce_upgrade_subtree_all(kx_js *js, kx_node *node);
// Upgrades one element with the definition of its name when there is one,
// whatever the hold-back counter (new elements made by createElement).
void kx_ce_upgrade_new_element(kx_js *js, kx_node *element);
// Runs the disconnected callbacks of the custom elements of a subtree that
// is leaving the document (call before unlinking it).
void kx_ce_disconnect_subtree(kx_js *js, kx_node *node);
// The attribute reaction: attributeChangedCallback when `name` is observed.
void kx_ce_attr_changed(kx_js *js, kx_node *element, const char *name, const char *old_value,
                        const char *new_value);

// ---------------------------------------------------------------------------
// Focus, dialogs, details and selection sync (focus.cpp)
// ---------------------------------------------------------------------------
// Event handlers run by these calls may change the tree; nodes they free
// are never touched afterwards. A NULL context does nothing (answers 0 or
// NULL).

// 1 when `node` can take focus from the user: an element, not effectively
// disabled or inert, without `hidden`, that has a tabindex, is a link or
// area with href, a button, select, textarea, iframe or summary, an input
// other than type hidden, or contenteditable other than "false".
int kx_node_is_focusable(kx_node *node);
// Moves the focus to `element` (NULL: to nothing) with "blur" and
// "focusout" at the old element and "focus" and "focusin" at the new one;
// nothing when it already has focus. The focus moves even when events are
// refused (halted or pumping). Sets the DOM-mutated flag.
void kx_js_set_focus(kx_js *js, kx_node *element);
// kx_js_set_focused_node (with the shell's entry points above) records the
// focused element without events and sets the DOM-mutated flag when it
// changed; kx_js_details_toggle_open fires the toggle events of a details
// element whose `open` the caller has just added (opening 1) or removed,
// and closes the open members of its exclusive group (same `name`).

// The focused element, borrowed, or NULL.
kx_node *kx_js_focused_node(kx_js *js);
// The element Tab (`backward` 0) or Shift+Tab (1) moves to, or NULL: the
// focusable elements with a tab index of 0 or more inside the active modal
// dialog when it is in the document, else the document, positive tab
// indexes first (ascending), then document order; wraps around.
kx_node *kx_js_sequential_focus_target(kx_js *js, int backward);
// Appends to `out` (borrowed node pointers) the elements below `scope`
// that Tab navigation may visit, in document order.
void kx_js_focus_candidates(kx_node *scope, GPtrArray *out);
// The last open dialog opened with showModal (KX_JS_KEY_DIALOG_MODAL on its wrapper)
// below `root` in breadth-first order, or NULL.
kx_node *kx_dialog_find_topmost_open_modal(kx_js *js, kx_node *root);
// Recomputes the active modal dialog of the document and hands it to the
// node tree for inertness (kx_dom_set_active_modal).
void kx_js_refresh_top_layer(kx_js *js);
// The Escape key: "cancel" at the topmost open modal dialog, then closes it
// unless the event was prevented. 1 when a modal dialog was open, else 0.
int kx_js_close_topmost_modal_dialog(kx_js *js);
// Closes `dialog`: stores `return_value` (borrowed; NULL keeps the old
// one), removes `open`, recomputes the top layer, gives the focus back to
// the element remembered when the first modal opened once no modal is left
// (blurs when it left the document or none was remembered), and fires
// "close", all only when it was open.
void kx_js_dialog_close(kx_js *js, kx_node *dialog, const char *return_value);
// A non-bubbling event of `type` at `node` with `oldState` and `newState`
// (NULL gives ""). Returns 1 when a handler ran; refused as the other
// dispatchers are.
int kx_js_dispatch_toggle_event(kx_js *js, kx_node *node, const char *type,
                                const char *old_state, const char *new_state, int cancelable,
                                int *prevented);
// Stores the shell's selection (text borrowed, copied; NULL reads as "") and
// fires "selectionchange" at the document when the text or the active flag
// changed.
void kx_js_set_selection(kx_js *js, const char *text, int active, double x, double y,
                         double width, double height);

// ---------------------------------------------------------------------------
// Frames and image records (frames.cpp, timers.cpp)
// ---------------------------------------------------------------------------
// The window of a loaded iframe (a new reference): the frame's window
// scope for a frame of the page's origin, a window object that only takes
// messages for a frame of another origin; null for an iframe without
// content and for other nodes.
JSValue kx_js_frame_window(JSContext *ctx, kx_node *iframe);
// The document object of a loaded frame of the page's origin (a new
// reference); null for frames of another origin, without content and for
// other nodes; undefined when the frame has content but no document object
// of its own yet (the caller makes a plain one).
JSValue kx_js_frame_document(JSContext *ctx, kx_node *iframe);
// 1 when the iframe's content came from another origin.
int kx_js_frame_is_cross_origin(kx_node *iframe);
// 1 when a frame document at `frame_url` (`srcdoc` 1 for srcdoc documents)
// has the page's origin; its content is grafted visible to page scripts.
int kx_js_frame_origin_matches(kx_js *js, const char *frame_url, int srcdoc);
// 1 when the document at `frame_url` loaded into `iframe` has the page's
// origin: as kx_js_frame_origin_matches for the iframe's srcdoc, and 0 when
// the iframe's sandbox withholds allow-same-origin (an opaque origin).
int kx_js_frame_shares_origin(kx_js *js, kx_node *iframe, const char *frame_url);
// 1 when `node` lies in a frame's document where no script may run (a
// frame of another or an opaque origin, or sandboxed without
// allow-scripts): its inline event handlers do not run.
int kx_js_node_in_scriptless_frame(const kx_node *node);
// A page script replaces the children of `iframe`: content of another
// origin grafted below it leaves without records (parked in the detached
// set) and the iframe is no longer marked. Nothing for other nodes.
void kx_js_frame_drop_opaque_content(kx_js *js, kx_node *iframe);
// The image record of an img element: its layout box's image, else the
// image a script started loading, else the page image cache's entry for
// its resolved src. Returns 1 and fills the pixel size and the state (1
// loaded, 2 failed, 0 pending; each pointer may be NULL), or 0 without a
// record.
int kx_js_image_size_for_node(kx_js *js, kx_node *img, int *width, int *height, int *state);
