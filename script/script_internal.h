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

// Networked and node-making Web APIs, one call per installation step:
// fetch; navigator.sendBeacon; ImageBitmap, createImageBitmap, the node
// constructors, URL.createObjectURL/revokeObjectURL, XMLHttpRequest,
// DOMParser, FormData and AbortController; AbortSignal; Response, Request
// and FileReader; WebSocket and Path2D.
void js_install_fetch(kx_js *js, JSContext *ctx, JSValueConst global);
void js_install_send_beacon(kx_js *js, JSContext *ctx, JSValueConst global);
void js_install_web_ctors(kx_js *js, JSContext *ctx, JSValueConst global);
void js_install_abort_signal(kx_js *js, JSContext *ctx, JSValueConst global);
void js_install_body_ctors(kx_js *js, JSContext *ctx, JSValueConst global);
void js_install_websocket_path2d(kx_js *js, JSContext *ctx, JSValueConst global);
// Teardown of what these keep in the context: in-flight fetches and sends
// are detached (their completions only free), sockets closed and released,
// pending reads and timers removed, the blob registry and the support
// functions freed.
void js_webapi_teardown(kx_js *js);
void js_fetch_teardown(kx_js *js);
void js_xhr_teardown(kx_js *js);
void js_ws_teardown(kx_js *js);
void js_abort_teardown(kx_js *js);
// URL.createObjectURL/revokeObjectURL on the URL constructor (when it is an
// object) and the FormData and node constructors, at their step.
void js_install_blob_urls(JSContext *ctx, JSValueConst global);
void js_install_form_data(JSContext *ctx, JSValueConst global);
void js_install_xhr(JSContext *ctx, JSValueConst global);
void js_install_abort_controller(JSContext *ctx, JSValueConst global);

// Shared helpers of these files (net_body.cpp).
// A plain object with a fresh `prototype` whose `constructor` points back,
// callable with or without new; returns the constructor (owned).
JSValue js_webapi_ctor(JSContext *ctx, const char *name, JSCFunction *fn, int length);
// Sets the constructor made by js_webapi_ctor on `global`.
void js_webapi_set_ctor(JSContext *ctx, JSValueConst global, const char *name, JSCFunction *fn,
                        int length);
// The bytes of an ArrayBuffer or a view on one: 1 with *data and *length
// set (borrowed from the buffer while `value` lives), else 0.
int js_bytes_view(JSContext *ctx, JSValueConst value, const uint8_t **data, size_t *length);
// Request body bytes of a value: strings (UTF-8) and buffers up to 32 MiB,
// Blob-like objects (`_b`); NULL for anything else. Returns owned (g_free),
// NUL-terminated beyond *length.
char *js_body_bytes(JSContext *ctx, JSValueConst value, size_t *length);
// The bytes of a Blob-like object (`_b`), else the value's text. Returns
// owned (g_free), never NULL.
char *js_blob_bytes(JSContext *ctx, JSValueConst value, size_t *length);
int js_value_is_form_data(JSContext *ctx, JSValueConst value);
int js_value_is_url_search_params(JSContext *ctx, JSValueConst value);
// Multipart body of a FormData-like value; *content_type (owned) gets
// "multipart/form-data; boundary=...". Returns owned (g_free).
char *js_form_data_serialize(JSContext *ctx, JSValueConst value, size_t *length,
                             char **content_type);
// The text of a URLSearchParams-like value's toString. Returns owned.
char *js_usp_serialize(JSContext *ctx, JSValueConst value, size_t *length);
int js_header_name_is_token(const char *name);
int js_header_name_is_forbidden(const char *name);
// 1 when a page at `page_url` may read a response from `response_url`.
int js_cors_allows(const char *page_url, const char *response_url, const char *allow_origin);
const char *js_http_status_text(uint32_t status);
// Adds the body readers of "<body-consumer>" to `object`.
void js_attach_body_consumers(kx_js *js, JSContext *ctx, JSValueConst object);
// A `headers` value: new Headers(init) when the global constructor exists,
// else a plain object (with the own members of `init` when it is an object).
JSValue js_make_headers(JSContext *ctx, JSValueConst init);
// The registered bytes and type of a blob URL (borrowed), or 0.
int js_blob_lookup(kx_js *js, const char *url, const GByteArray **bytes, const char **type);
// A new plain signal object (not aborted unless `aborted`).
JSValue js_make_abort_signal(JSContext *ctx, int aborted, JSValueConst reason);
// Runs the "<formdata>" finishing function on a FormData object.
void js_finish_form_data(kx_js *js, JSContext *ctx, JSValueConst object);
// Request body of a value: FormData and URLSearchParams shapes (with their
// content types), strings (with `text_type` when no type is set yet),
// buffers and Blob-like objects (with their `type`). *content_type is
// owned and replaced only when the value brings a type. Returns owned
// (g_free) or NULL when the value gives no body.
char *js_request_body_of(JSContext *ctx, JSValueConst data, size_t *length, char **content_type,
                         const char *text_type);
// A string from UTF-8 bytes (invalid sequences replaced).
JSValue js_string_from_bytes(JSContext *ctx, const char *bytes, size_t length);
