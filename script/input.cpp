// Input events from the shell: keyboard, mouse and pointer, drag and drop
// with a shared DataTransfer object, the wheel, and hashchange. Each entry
// point makes a host event, adds the fields of its kind and dispatches it
// along the target's parent chain.
#include <string.h>

#include "script/script_internal.h"

// Turns the shell's input into script events. The key, mouse, drag and wheel dispatchers share one
// path: clear the caller's prevented flag, return 0 if events are refused or the event cannot be
// made, set the fields, then hand the event to kx_js_dispatch_built_event and return its result.
// Hashchange returns nothing and brackets its work with an entry begin and end. A drag spans
// several calls, so a session holds one DataTransfer for all its events; the session must be freed
// before its kx_js goes away.
struct kx_js_drag_session {
  kx_js *js;              // borrowed
  JSValue data_transfer;  // owned
};

// JS_SetPropertyStr takes over the value it is given, so these setters have nothing to free. Any
// nonzero flag, say a mask bit of 4, becomes true.
static void set_bool(JSContext *ctx, JSValueConst obj, const char *name, int value) {
  JS_SetPropertyStr(ctx, obj, name, JS_NewBool(ctx, value != 0));
}
static void set_num(JSContext *ctx, JSValueConst obj, const char *name, double value) {
  JS_SetPropertyStr(ctx, obj, name, JS_NewFloat64(ctx, value));
}
static void set_int(JSContext *ctx, JSValueConst obj, const char *name, int32_t value) {
  JS_SetPropertyStr(ctx, obj, name, JS_NewInt32(ctx, value));
}
static void set_modifiers(JSContext *ctx, JSValueConst ev, int shift, int ctrl, int alt,
                          int meta) {
  set_bool(ctx, ev, "shiftKey", shift);
  set_bool(ctx, ev, "ctrlKey", ctrl);
  set_bool(ctx, ev, "altKey", alt);
  set_bool(ctx, ev, "metaKey", meta);
}

// The host event for an entry point, or null after clearing the exception.
static JSValue make(kx_js *js, const char *type, kx_node *node) {
  JSValue event = kx_make_event(js->context, type, node);
  // The exception has to be taken off the context here, or a later JS_HasException check would see
  // it as its own failure.
  if (JS_IsException(event)) {
    JS_FreeValue(js->context, JS_GetException(js->context));
    return JS_NULL;
  }
  return event;
}

int kx_js_dispatch_key_event(kx_js *js, kx_node *node, const char *type, const char *key,
                             const char *code, int key_code, int shift, int ctrl, int alt,
                             int meta, int *prevented) {
  // Cleared before any early return, so the caller never reads a stale flag when nothing was
  // dispatched.
  if (prevented) *prevented = 0;
  if (js_events_refused(js, node, type)) return 0;
  JSContext *ctx = js->context;
  JSValue ev = make(js, type, node);
  if (JS_IsNull(ev)) return 0;
  // JS_NewString needs a real C string, so a null key or code becomes an empty string.
  JS_SetPropertyStr(ctx, ev, "key", JS_NewString(ctx, key ? key : ""));
  JS_SetPropertyStr(ctx, ev, "code", JS_NewString(ctx, code ? code : ""));
  set_int(ctx, ev, "keyCode", key_code);
  set_int(ctx, ev, "which", key_code);
  set_modifiers(ctx, ev, shift, ctrl, alt, meta);
  set_bool(ctx, ev, "repeat", 0);
  // The dispatch takes over the reference to the event, so it must not be freed here.
  return kx_js_dispatch_built_event(js, node, type, ev, prevented);
}

static int ends_with(const char *s, const char *suffix) {
  size_t n = strlen(s), m = strlen(suffix);
  // The length test comes first because n - m is unsigned and would wrap for a short string. For
  // "mouseenter" and "enter", 10 - 5 compares from offset 5.
  return n >= m && strcmp(s + n - m, suffix) == 0;
}

// The pointer coordinates shared by mouse and drag events.
static void set_coordinates(JSContext *ctx, JSValueConst ev, double client_x, double client_y,
                            double page_x, double page_y) {
  // Client and page positions differ once the page is scrolled: client y 20 and page y 320 give
  // clientY and y 20 but pageY 320.
  set_num(ctx, ev, "clientX", client_x);
  set_num(ctx, ev, "clientY", client_y);
  set_num(ctx, ev, "x", client_x);
  set_num(ctx, ev, "y", client_y);
  set_num(ctx, ev, "pageX", page_x);
  set_num(ctx, ev, "pageY", page_y);
  set_num(ctx, ev, "screenX", client_x);
  set_num(ctx, ev, "screenY", client_y);
  set_num(ctx, ev, "offsetX", client_x);
  set_num(ctx, ev, "offsetY", client_y);
  set_int(ctx, ev, "movementX", 0);
  set_int(ctx, ev, "movementY", 0);
}

int kx_js_dispatch_mouse_event(kx_js *js, kx_node *node, const char *type, int button,
                               int buttons, int shift, int ctrl, int alt, double client_x,
                               double client_y, double page_x, double page_y, int meta,
                               kx_node *related, int *prevented) {
  if (prevented) *prevented = 0;
  if (js_events_refused(js, node, type)) return 0;
  JSContext *ctx = js->context;
  JSValue ev = make(js, type, node);
  if (JS_IsNull(ev)) return 0;
  // Matches mouseenter and mouseleave as well as their pointer forms, which the DOM defines as
  // neither bubbling nor cancelable.
  if (strlen(type) > 4 && (ends_with(type, "enter") || ends_with(type, "leave"))) {
    kx_event_field_set(ctx, ev, "bubbles", JS_FALSE);
    kx_event_field_set(ctx, ev, "cancelable", JS_FALSE);
  }
  set_coordinates(ctx, ev, client_x, client_y, page_x, page_y);
  set_int(ctx, ev, "button", button);
  set_int(ctx, ev, "buttons", buttons);
  // The click count: 2 for dblclick, 1 for click and 0 for other types such as mousemove.
  int detail = strcmp(type, "dblclick") == 0 ? 2 : strcmp(type, "click") == 0 ? 1 : 0;
  set_int(ctx, ev, "detail", detail);
  set_modifiers(ctx, ev, shift, ctrl, alt, meta);
  JS_SetPropertyStr(ctx, ev, "relatedTarget", kx_js_node_value(ctx, related));
  // Pointer types come through this same entry point. The mouse is the one pointer reported, hence
  // the fixed id and isPrimary.
  if (strlen(type) > 6 && strncmp(type, "pointer", 7) == 0) {
    set_int(ctx, ev, "pointerId", 1);
    JS_SetPropertyStr(ctx, ev, "pointerType", JS_NewString(ctx, "mouse"));
    set_bool(ctx, ev, "isPrimary", 1);
    // Pointer Events uses 0.5 for a pressed device that cannot measure pressure: buttons 1 gives
    // 0.5, buttons 0 gives 0.
    set_num(ctx, ev, "pressure", buttons != 0 ? 0.5 : 0.0);
    set_int(ctx, ev, "width", 1);
    set_int(ctx, ev, "height", 1);
  }
  return kx_js_dispatch_built_event(js, node, type, ev, prevented);
}

// Returns NULL without a usable context or when DataTransfer cannot be constructed. The caller
// owns the result and releases it with kx_js_drag_session_free.
kx_js_drag_session *kx_js_drag_session_new(kx_js *js) {
  if (!js || !js->context || js->halted) return NULL;
  JSContext *ctx = js->context;
  JSValue global = JS_GetGlobalObject(ctx);
  JSValue ctor = JS_GetPropertyStr(ctx, global, "DataTransfer");
  JS_FreeValue(ctx, global);
  // Covers a missing constructor and a lookup that threw; only the second leaves an exception to
  // clear.
  if (!JS_IsFunction(ctx, ctor)) {
    JS_FreeValue(ctx, ctor);
    if (JS_HasException(ctx)) JS_FreeValue(ctx, JS_GetException(ctx));
    return NULL;
  }
  JSValue object = JS_CallConstructor(ctx, ctor, 0, NULL);
  JS_FreeValue(ctx, ctor);
  if (JS_IsException(object)) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    return NULL;
  }
  kx_js_drag_session *session = g_new0(kx_js_drag_session, 1);
  session->js = js;
  // The constructor's reference moves into the session, so it is not duplicated.
  session->data_transfer = object;
  return session;
}

// Goes through the object's own setData method, so it works only while that property is a
// function. Null data is stored as an empty string.
void kx_js_drag_session_set_data(kx_js_drag_session *session, const char *format,
                                 const char *data) {
  if (!session || !format || !session->js->context) return;
  JSContext *ctx = session->js->context;
  JSValue fn = JS_GetPropertyStr(ctx, session->data_transfer, "setData");
  if (JS_IsFunction(ctx, fn)) {
    JSValue args[2] = {JS_NewString(ctx, format), JS_NewString(ctx, data ? data : "")};
    JS_FreeValue(ctx, JS_Call(ctx, fn, session->data_transfer, 2, args));
    // JS_Call only borrows its arguments, so both strings are still owned here.
    JS_FreeValue(ctx, args[0]);
    JS_FreeValue(ctx, args[1]);
  }
  JS_FreeValue(ctx, fn);
  // One check at the end handles a throw from the lookup, the string creation or the call.
  if (JS_HasException(ctx)) JS_FreeValue(ctx, JS_GetException(ctx));
}

void kx_js_drag_session_free(kx_js_drag_session *session) {
  if (!session) return;
  // The value can be released only while the context exists; the session struct is freed either
  // way.
  if (session->js && session->js->context)
    JS_FreeValue(session->js->context, session->data_transfer);
  g_free(session);
}

int kx_js_dispatch_drag_event(kx_js *js, kx_js_drag_session *session, kx_node *node,
                              const char *type, int button, int buttons, int shift, int ctrl,
                              double client_x, double client_y, double page_x, double page_y,
                              int alt, int meta, kx_node *related, int *prevented) {
  if (prevented) *prevented = 0;
  if (js_events_refused(js, node, type)) return 0;
  // A session's object belongs to the context it was made in, so it is refused for another one. A
  // null session is allowed and gives a null dataTransfer.
  if (session && session->js != js) return 0;
  JSContext *ctx = js->context;
  JSValue ev = make(js, type, node);
  if (JS_IsNull(ev)) return 0;
  // A page accepts a drop by cancelling dragenter or dragover, so these must be cancelable;
  // dragleave and dragend are not.
  int cancelable = strcmp(type, "dragstart") == 0 || strcmp(type, "dragenter") == 0 ||
                   strcmp(type, "dragover") == 0 || strcmp(type, "drop") == 0;
  kx_event_field_set(ctx, ev, "cancelable", JS_NewBool(ctx, cancelable));
  set_coordinates(ctx, ev, client_x, client_y, page_x, page_y);
  set_int(ctx, ev, "button", button);
  set_int(ctx, ev, "buttons", buttons);
  set_int(ctx, ev, "detail", 0);
  set_modifiers(ctx, ev, shift, ctrl, alt, meta);
  JS_SetPropertyStr(ctx, ev, "relatedTarget", kx_js_node_value(ctx, related));
  // The property takes over a reference, so the session's own is duplicated and the object lives
  // on for the next event.
  JS_SetPropertyStr(ctx, ev, "dataTransfer",
                    session ? JS_DupValue(ctx, session->data_transfer) : JS_NULL);
  return kx_js_dispatch_built_event(js, node, type, ev, prevented);
}

int kx_js_dispatch_wheel_event(kx_js *js, kx_node *node, int shift, int ctrl, int alt, int meta,
                               int *prevented, double client_x, double client_y, double page_x,
                               double page_y, double delta_x, double delta_y) {
  if (prevented) *prevented = 0;
  if (js_events_refused(js, node, "wheel")) return 0;
  JSContext *ctx = js->context;
  JSValue ev = make(js, "wheel", node);
  if (JS_IsNull(ev)) return 0;
  set_num(ctx, ev, "clientX", client_x);
  set_num(ctx, ev, "clientY", client_y);
  set_num(ctx, ev, "pageX", page_x);
  set_num(ctx, ev, "pageY", page_y);
  set_num(ctx, ev, "deltaX", delta_x);
  set_num(ctx, ev, "deltaY", delta_y);
  set_num(ctx, ev, "deltaZ", 0.0);
  // Mode 0 means pixels, so the deltas must be passed in pixels: delta_y 120 asks for 120 pixels.
  set_int(ctx, ev, "deltaMode", 0);
  set_modifiers(ctx, ev, shift, ctrl, alt, meta);
  return kx_js_dispatch_built_event(js, node, "wheel", ev, prevented);
}

void kx_js_dispatch_hashchange(kx_js *js, const char *old_url, const char *new_url) {
  if (!js || !js->context || js->halted || js->in_pump || js->closing) return;
  JSContext *ctx = js->context;
  kx_js_entry entry;
  // Once this succeeds, each path below must reach kx_js_entry_end, so a failed event skips the
  // block instead of returning.
  if (!kx_js_entry_begin(js, &entry)) return;
  JSValue ev = make(js, "hashchange", js->document_root);
  if (!JS_IsNull(ev)) {
    JS_SetPropertyStr(ctx, ev, "oldURL", JS_NewString(ctx, old_url ? old_url : ""));
    JS_SetPropertyStr(ctx, ev, "newURL", JS_NewString(ctx, new_url ? new_url : ""));
    // The dispatch at the document root runs window.onhashchange first.
    if (js->document_root && !js->halted)
      kx_js_dispatch_built_event(js, js->document_root, "hashchange", JS_DupValue(ctx, ev), NULL);
    // Dispatch was given a duplicate, so this reference is released whether or not the event was
    // dispatched.
    JS_FreeValue(ctx, ev);
  }
  kx_js_entry_end(js, &entry);
}
