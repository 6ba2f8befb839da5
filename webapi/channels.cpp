// MessageChannel with its two entangled ports, whose messages are
// delivered as engine jobs, and the inert BroadcastChannel.
#include <string.h>

#include "webapi/webapi_internal.h"


// Stands in for start() on a port and for both methods of a BroadcastChannel.
static JSValue fn_noop(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)ctx, (void)this_val, (void)argc, (void)argv;
  return JS_UNDEFINED;
}

// Adds the event-target methods and a separate, empty listener array. For a port, port_deliver_job
// reads that same array and expects entries with "type" and "fn" properties.
static void set_target_methods(JSContext *ctx, JSValueConst obj) {
  kx_js_key_set(ctx, obj, KX_JS_KEY_LISTENERS, JS_NewArray(ctx));
  kx_js_set_fn(ctx, obj, "addEventListener", kx_target_addEventListener, 2);
  kx_js_set_fn(ctx, obj, "removeEventListener", kx_target_removeEventListener, 2);
  kx_js_set_fn(ctx, obj, "dispatchEvent", kx_target_dispatchEvent, 1);
}

// ---------------------------------------------------------------------------
// MessageChannel and BroadcastChannel
// ---------------------------------------------------------------------------

// Reports an exception of a port's onmessage through the log callback.
static void log_port_exception(JSContext *ctx) {
  // Taking the exception also clears it from the context, so delivery can go on to the listeners.
  // It is owned from here on and must be freed even when no log callback is set, in which case it
  // is dropped without a trace.
  JSValue exception = JS_GetException(ctx);
  kx_js *js = kx_js_from_context(ctx);
  if (js && js->log_cb) {
    char *text = kx_js_exception_text(ctx, exception, 1);
    char *line = g_strdup_printf("JS error in MessagePort onmessage: %s", text);
    js->log_cb(line, js->log_ud);
    g_free(line);
    g_free(text);
  }
  JS_FreeValue(ctx, exception);
}

// One queued port message: runs as an engine job; the receiving port's
// `onmessage` is called first, then the "message" listeners it had when
// the delivery began (one added meanwhile waits for the next message, one
// removed meanwhile is skipped). An exception of onmessage is logged,
// those of the listeners are dropped; neither stops the others.
static JSValue port_deliver_job(JSContext *ctx, int argc, JSValueConst *argv) {
  (void)argc;
  JSValueConst port = argv[0], data = argv[1];
  // The receiver's flag is tested at delivery as well as the sender's at posting, so closing a
  // port also discards messages already queued for it. After port1.postMessage(1); port2.close();
  // the job finds port2 closed and calls nobody.
  JSValue closed = kx_js_key_get(ctx, port, KX_JS_KEY_PORT_CLOSED);
  int is_closed = JS_ToBool(ctx, closed);
  JS_FreeValue(ctx, closed);
  if (is_closed) return JS_UNDEFINED;
  // One event object is shared by onmessage and all listeners, so a property that one of them
  // changes is seen by the next.
  JSValue event = JS_NewObject(ctx);
  JS_SetPropertyStr(ctx, event, "type", JS_NewString(ctx, "message"));
  JS_SetPropertyStr(ctx, event, "data", JS_DupValue(ctx, data));
  JS_SetPropertyStr(ctx, event, "origin", JS_NewString(ctx, ""));
  JS_SetPropertyStr(ctx, event, "lastEventId", JS_NewString(ctx, ""));
  JS_SetPropertyStr(ctx, event, "source", JS_NULL);
  JS_SetPropertyStr(ctx, event, "ports", JS_NewArray(ctx));
  JS_SetPropertyStr(ctx, event, "target", JS_DupValue(ctx, port));
  JS_SetPropertyStr(ctx, event, "currentTarget", JS_DupValue(ctx, port));
  JS_SetPropertyStr(ctx, event, "defaultPrevented", JS_FALSE);
  JS_SetPropertyStr(ctx, event, "isTrusted", JS_TRUE);
  JS_SetPropertyStr(ctx, event, "bubbles", JS_FALSE);
  JS_SetPropertyStr(ctx, event, "cancelable", JS_FALSE);
  JS_SetPropertyStr(ctx, event, "composed", JS_FALSE);
  // The count is taken before onmessage runs. With two listeners registered, a third one added by
  // the handler lies at index 2, beyond the loop, and is not called for this message.
  JSValue listeners = kx_js_key_get(ctx, port, KX_JS_KEY_LISTENERS);
  int64_t len = 0;
  if (JS_IsArray(listeners) == 1 && JS_GetLength(ctx, listeners, &len) < 0) len = 0;
  if (JS_HasException(ctx)) JS_FreeValue(ctx, JS_GetException(ctx));
  // The handler is looked up at delivery, not when the message was posted, so an onmessage
  // assigned later in the same script still receives it.
  JSValue handler = JS_GetPropertyStr(ctx, port, "onmessage");
  if (JS_IsFunction(ctx, handler)) {
    JSValue r = JS_Call(ctx, handler, port, 1, (JSValueConst *)&event);
    if (JS_IsException(r)) log_port_exception(ctx);
    JS_FreeValue(ctx, r);
  }
  JS_FreeValue(ctx, handler);
  // Covers a failed read of onmessage, for instance from a throwing getter: the result is no
  // function, so the branch above is skipped and the exception is still pending.
  if (JS_HasException(ctx)) JS_FreeValue(ctx, JS_GetException(ctx));
  for (int64_t i = 0; i < len; i++) {
    JSValue entry = JS_GetPropertyUint32(ctx, listeners, (uint32_t)i);
    int current = JS_IsObject(entry) && kx_target_listener_current(ctx, port, listeners, entry);
    JSValue type = current ? JS_GetPropertyStr(ctx, entry, "type") : JS_UNDEFINED;
    // text stays NULL for an entry that is no longer current or whose type is not a string, and
    // the entry is then passed over.
    const char *text = JS_IsString(type) ? JS_ToCString(ctx, type) : NULL;
    if (text && strcmp(text, "message") == 0) {
      JSValue fn = JS_GetPropertyStr(ctx, entry, "fn");
      if (JS_IsFunction(ctx, fn)) JS_FreeValue(ctx, JS_Call(ctx, fn, port, 1, (JSValueConst *)&event));
      JS_FreeValue(ctx, fn);
    }
    if (text) JS_FreeCString(ctx, text);
    JS_FreeValue(ctx, type);
    JS_FreeValue(ctx, entry);
    // Clears what the listener or a property read threw, so that the next listener starts without
    // a pending exception.
    if (JS_HasException(ctx)) JS_FreeValue(ctx, JS_GetException(ctx));
  }
  JS_FreeValue(ctx, listeners);
  JS_FreeValue(ctx, event);
  return JS_UNDEFINED;
}

// Copies the message and queues its delivery to the other port; no receiver code runs before this
// returns, apart from what cloning itself may trigger.
static JSValue port_post_message(JSContext *ctx, JSValueConst this_val, int argc,
                                 JSValueConst *argv) {
  JSValue other = kx_js_key_get(ctx, this_val, KX_JS_KEY_PORT_OTHER);
  JSValue closed = kx_js_key_get(ctx, this_val, KX_JS_KEY_PORT_CLOSED);
  int is_closed = JS_ToBool(ctx, closed);
  JS_FreeValue(ctx, closed);
  // Posting from a closed port, or through an object without a peer, is ignored without an error.
  // Only the sender's flag is looked at here; the receiver's is left to the job.
  if (!JS_IsObject(other) || is_closed) {
    JS_FreeValue(ctx, other);
    return JS_UNDEFINED;
  }
  // The message is copied now, as the receiving side must not see later
  // changes the sender makes.
  JSValue global = JS_GetGlobalObject(ctx);
  JSValue clone_fn = JS_GetPropertyStr(ctx, global, "structuredClone");
  JS_FreeValue(ctx, global);
  JSValue data = argc > 0 ? JS_DupValue(ctx, argv[0]) : JS_UNDEFINED;
  // When structuredClone is not a function, the original value is sent uncopied and both sides
  // share it. Without an argument the message is undefined.
  if (JS_IsFunction(ctx, clone_fn)) {
    JSValue copy = JS_Call(ctx, clone_fn, JS_UNDEFINED, 1, (JSValueConst *)&data);
    JS_FreeValue(ctx, data);
    data = copy;
  }
  JS_FreeValue(ctx, clone_fn);
  // A failed clone is thrown to the sender at once and no job is queued.
  if (JS_IsException(data)) {
    JS_FreeValue(ctx, other);
    return data;
  }
  // The order must match port_deliver_job, which reads the receiving port from argv[0] and the
  // message from argv[1]. JS_EnqueueJob takes its own references, so both local ones are released
  // afterwards.
  JSValueConst job_args[2] = {other, data};
  JS_EnqueueJob(ctx, port_deliver_job, 2, job_args);
  JS_FreeValue(ctx, data);
  JS_FreeValue(ctx, other);
  return JS_UNDEFINED;
}

// Marks only this end, and nothing here clears the mark again. Messages this port sent earlier
// still arrive, because the job tests the receiver; messages sent to it are dropped.
static JSValue port_close(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)argc, (void)argv;
  kx_js_key_set(ctx, this_val, KX_JS_KEY_PORT_CLOSED, JS_TRUE);
  return JS_UNDEFINED;
}

// Makes an open port without a peer. Until message_channel_ctor links it, postMessage on it would
// do nothing.
static JSValue make_port(JSContext *ctx) {
  JSValue port = JS_NewObject(ctx);
  JS_SetPropertyStr(ctx, port, "onmessage", JS_NULL);
  JS_SetPropertyStr(ctx, port, "onmessageerror", JS_NULL);
  kx_js_key_set(ctx, port, KX_JS_KEY_PORT_CLOSED, JS_FALSE);
  kx_js_set_fn(ctx, port, "postMessage", port_post_message, 1);
  // Delivery does not wait for start(): postMessage queues its job either way, so listeners added
  // with addEventListener get messages without that call.
  kx_js_set_fn(ctx, port, "start", fn_noop, 0);
  kx_js_set_fn(ctx, port, "close", port_close, 0);
  set_target_methods(ctx, port);
  return port;
}

static JSValue message_channel_ctor(JSContext *ctx, JSValueConst new_target, int argc,
                                    JSValueConst *argv) {
  (void)argc, (void)argv;
  // Created before the ports, so that a failure can return with nothing to free.
  JSValue channel = js_win_instance(ctx, new_target);
  if (JS_IsException(channel)) return channel;
  JSValue port1 = make_port(ctx), port2 = make_port(ctx);
  // Each port keeps a reference to the other, so a script that holds only port1 can still reach
  // port2. The links must be made before the two property writes below, which give away the local
  // references to the ports.
  kx_js_key_set(ctx, port1, KX_JS_KEY_PORT_OTHER, JS_DupValue(ctx, port2));
  kx_js_key_set(ctx, port2, KX_JS_KEY_PORT_OTHER, JS_DupValue(ctx, port1));
  JS_SetPropertyStr(ctx, channel, "port1", port1);
  JS_SetPropertyStr(ctx, channel, "port2", port2);
  return channel;
}

// Makes an object that can be set up like a real channel but is joined to no other: two channels
// with the same name do not hear each other.
static JSValue broadcast_channel_ctor(JSContext *ctx, JSValueConst new_target, int argc,
                                      JSValueConst *argv) {
  JSValue channel = js_win_instance(ctx, new_target);
  if (JS_IsException(channel)) return channel;
  // The name is converted to a string, so 7 becomes "7"; with no argument it is the text
  // "undefined", the same as converting undefined would give.
  JS_SetPropertyStr(ctx, channel, "name", argc > 0 ? JS_ToString(ctx, argv[0]) : JS_NewString(ctx, "undefined"));
  JS_SetPropertyStr(ctx, channel, "onmessage", JS_NULL);
  JS_SetPropertyStr(ctx, channel, "onmessageerror", JS_NULL);
  kx_js_set_fn(ctx, channel, "postMessage", fn_noop, 1);
  kx_js_set_fn(ctx, channel, "close", fn_noop, 0);
  set_target_methods(ctx, channel);
  return channel;
}

// Each constructor has a single global name, so it is handed straight to the property without an
// extra reference. No MessagePort global is defined here; ports are reached through a channel.
void js_install_channels(kx_js *js, JSContext *ctx, JSValueConst global) {
  (void)js;
  JS_SetPropertyStr(ctx, global, "MessageChannel",
                    js_win_ctor(ctx, "MessageChannel", (JSCFunction *)message_channel_ctor, 0));
  JS_SetPropertyStr(ctx, global, "BroadcastChannel",
                    js_win_ctor(ctx, "BroadcastChannel", (JSCFunction *)broadcast_channel_ctor, 1));
}
