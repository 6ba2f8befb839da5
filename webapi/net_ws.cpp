// The WebSocket object over the network WebSocket client: the constructor
// checks the URL and subprotocols and starts the connection; send and close
// are forwarded; the client's open, message, close and error callbacks
// become property updates and events on the object, run under the entry
// protocol. A started socket keeps its object alive until its close event;
// the context's teardown releases every connection, so no callback reaches
// a freed context.
#include <string.h>

#include "net/kx_net.h"
#include "webapi/webapi_internal.h"



// One event waiting while the context pumps the main loop from inside a
// running script.
struct kx_js_ws_pending {
  char type[16];
  JSValue event;    // owned
  int ready_state;  // set before dispatch when >= 0
};

// One socket, the opaque of its object while the connection lives.
struct kx_js_ws {
  kx_js *js;
  JSValue object;  // counted: the self-reference until the close event
  kx_ws *conn;     // owned
  GQueue pending;  // kx_js_ws_pending*, in arrival order
  guint idle;      // source delivering `pending`, or 0
  // The state the page sees (readyState). The connection's own state moves
  // on its thread ahead of the events that tell the page, so send decides
  // by this one: until the open event the socket is CONNECTING.
  int ready_state;
};

static kx_js_ws *ws_of(JSValueConst value) {
  return (kx_js_ws *)JS_GetOpaque(value, kx_js_class_id(KX_JS_CLASS_WEBSOCKET));
}

// Lets go of the connection and the object; the record is freed.
static void ws_release(kx_js_ws *ws) {
  kx_ws_free(ws->conn);
  ws->conn = NULL;
  if (ws->idle) g_source_remove(ws->idle);
  while (kx_js_ws_pending *p = (kx_js_ws_pending *)g_queue_pop_head(&ws->pending)) {
    JS_FreeValue(ws->js->context, p->event);
    g_free(p);
  }
  JS_SetOpaque(ws->object, NULL);
  JS_FreeValue(ws->js->context, ws->object);
  g_free(ws);
}

void js_ws_teardown(kx_js *js) {
  if (!js->webapi->websockets) return;
  GPtrArray *list = js->webapi->websockets;
  js->webapi->websockets = NULL;
  for (guint i = 0; i < list->len; i++) ws_release((kx_js_ws *)g_ptr_array_index(list, i));
  g_ptr_array_free(list, TRUE);
}

// ---------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------

static void log_exception(kx_js *js, JSContext *ctx, const char *name) {
  JSValue exception = JS_GetException(ctx);
  if (js->log_cb) {
    char *text = kx_js_exception_text(ctx, exception, 1);
    char *line = g_strdup_printf("JS error in WebSocket %s: %s", name, text);
    js->log_cb(line, js->log_ud);
    g_free(line);
    g_free(text);
  }
  JS_FreeValue(ctx, exception);
}

static JSValue ws_event(JSContext *ctx, const char *type) {
  JSValue ev = JS_NewObject(ctx);
  JS_SetPropertyStr(ctx, ev, "type", JS_NewString(ctx, type));
  JS_SetPropertyStr(ctx, ev, "bubbles", JS_FALSE);
  JS_SetPropertyStr(ctx, ev, "cancelable", JS_FALSE);
  JS_SetPropertyStr(ctx, ev, "defaultPrevented", JS_FALSE);
  js_event_add_methods(ctx, ev);
  return ev;
}

// The on<type> handler, then the listeners of `type`; each exception is
// logged. Takes `event`.
static void ws_dispatch(kx_js *js, JSContext *ctx, JSValueConst socket, const char *type,
                        JSValue event) {
  char handler_name[32];
  g_snprintf(handler_name, sizeof handler_name, "on%s", type);
  JSValue handler = JS_GetPropertyStr(ctx, socket, handler_name);
  if (JS_IsFunction(ctx, handler)) {
    JSValue r = JS_Call(ctx, handler, socket, 1, (JSValueConst *)&event);
    if (JS_IsException(r)) log_exception(js, ctx, handler_name);
    JS_FreeValue(ctx, r);
  }
  JS_FreeValue(ctx, handler);
  if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
  JSValue list = kx_js_key_get(ctx, socket, KX_JS_KEY_LISTENERS);
  if (JS_IsArray(list) == 1) {
    JSValue len_v = JS_GetPropertyStr(ctx, list, "length");
    uint32_t n = 0;
    JS_ToUint32(ctx, &n, len_v);
    JS_FreeValue(ctx, len_v);
    for (uint32_t i = 0; i < n; i++) {
      JSValue entry = JS_GetPropertyUint32(ctx, list, i);
      JSValue t = JS_IsObject(entry) ? JS_GetPropertyStr(ctx, entry, "type") : JS_UNDEFINED;
      const char *ts = JS_IsString(t) ? JS_ToCString(ctx, t) : NULL;
      if (ts && strcmp(ts, type) == 0) {
        JSValue fn = JS_GetPropertyStr(ctx, entry, "fn");
        if (JS_IsFunction(ctx, fn)) {
          JSValue r = JS_Call(ctx, fn, socket, 1, (JSValueConst *)&event);
          if (JS_IsException(r)) log_exception(js, ctx, type);
          JS_FreeValue(ctx, r);
        }
        JS_FreeValue(ctx, fn);
      }
      if (ts) JS_FreeCString(ctx, ts);
      JS_FreeValue(ctx, t);
      JS_FreeValue(ctx, entry);
      if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
    }
  }
  JS_FreeValue(ctx, list);
  JS_FreeValue(ctx, event);
}

// Runs one client callback's event under the entry protocol.
static void ws_deliver(kx_js_ws *ws, const char *type, JSValue event, int ready_state) {
  kx_js *js = ws->js;
  JSContext *ctx = js->context;
  kx_js_entry entry;
  // A page that closed the socket while it saw it connecting never sees it
  // open, even when the handshake had already ended.
  int closed_first = strcmp(type, "open") == 0 && ws->ready_state >= KX_WS_CLOSING;
  if (closed_first || !kx_js_entry_begin(js, &entry)) {
    JS_FreeValue(ctx, event);
    return;
  }
  JSValue socket = JS_DupValue(ctx, ws->object);
  if (ready_state >= 0) {
    ws->ready_state = ready_state;
    JS_SetPropertyStr(ctx, socket, "readyState", JS_NewInt32(ctx, ready_state));
  }
  ws_dispatch(js, ctx, socket, type, event);
  if (strcmp(type, "error") != 0) js->dom_mutated = 1;
  JS_FreeValue(ctx, socket);
  kx_js_entry_end(js, &entry);
}

// The close event is the last: the record leaves the list first, so the
// delivery may free the context safely, and the connection goes with it.
static void deliver_close(kx_js_ws *ws, JSValue event) {
  kx_js *js = ws->js;
  if (js->webapi->websockets) g_ptr_array_remove(js->webapi->websockets, ws);
  js_depth_enter(js);
  ws_deliver(ws, "close", event, 3);
  ws_release(ws);
  js_depth_leave(js);
}

static gboolean ws_pending_idle(gpointer data) {
  kx_js_ws *ws = (kx_js_ws *)data;
  if (ws->js->in_pump) return G_SOURCE_CONTINUE;
  ws->idle = 0;
  while (kx_js_ws_pending *p = (kx_js_ws_pending *)g_queue_pop_head(&ws->pending)) {
    JSValue event = p->event;
    int ready_state = p->ready_state;
    char type[16];
    g_strlcpy(type, p->type, sizeof type);
    g_free(p);
    if (strcmp(type, "close") == 0) {
      deliver_close(ws, event);
      return G_SOURCE_REMOVE;
    }
    ws_deliver(ws, type, event, ready_state);
  }
  return G_SOURCE_REMOVE;
}

// Delivers at once, or after the events still waiting when the context is
// pumping the main loop from inside a running script. Takes `event`.
static void ws_post(kx_js_ws *ws, const char *type, JSValue event, int ready_state) {
  if (!ws->js->in_pump && g_queue_is_empty(&ws->pending)) {
    if (strcmp(type, "close") == 0)
      deliver_close(ws, event);
    else
      ws_deliver(ws, type, event, ready_state);
    return;
  }
  kx_js_ws_pending *p = g_new0(kx_js_ws_pending, 1);
  g_strlcpy(p->type, type, sizeof p->type);
  p->event = event;
  p->ready_state = ready_state;
  g_queue_push_tail(&ws->pending, p);
  if (!ws->idle) ws->idle = g_idle_add(ws_pending_idle, ws);
}

static void on_open(void *data) {
  kx_js_ws *ws = (kx_js_ws *)data;
  ws_post(ws, "open", ws_event(ws->js->context, "open"), 1);
}

static void deliver_message(kx_js_ws *ws, JSValue value) {
  JSContext *ctx = ws->js->context;
  JSValue ev = ws_event(ctx, "message");
  JS_SetPropertyStr(ctx, ev, "data", value);
  JS_SetPropertyStr(ctx, ev, "origin", JS_NewString(ctx, kx_js_current_url(ws->js)));
  JS_SetPropertyStr(ctx, ev, "lastEventId", JS_NewString(ctx, ""));
  ws_post(ws, "message", ev, -1);
}

static void on_text(const char *bytes, size_t length, void *data) {
  kx_js_ws *ws = (kx_js_ws *)data;
  deliver_message(ws, js_string_from_bytes(ws->js->context, bytes, length));
}

static void on_binary(const guint8 *bytes, size_t length, void *data) {
  kx_js_ws *ws = (kx_js_ws *)data;
  JSContext *ctx = ws->js->context;
  JSValue type = JS_GetPropertyStr(ctx, ws->object, "binaryType");
  const char *t = JS_IsException(type) ? NULL : JS_ToCString(ctx, type);
  int as_buffer = t && strcmp(t, "arraybuffer") == 0;
  if (t) JS_FreeCString(ctx, t);
  JS_FreeValue(ctx, type);
  if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
  // Bytes stay bytes: a Blob unless binaryType asks for an ArrayBuffer
  // (which also stands in when the page has no Blob constructor).
  JSValue message = as_buffer ? JS_NULL : js_make_blob(ctx, bytes, length, NULL);
  if (JS_IsNull(message)) message = JS_NewArrayBufferCopy(ctx, bytes, length);
  deliver_message(ws, message);
}

static void on_close(int code, const char *reason, int was_clean, void *data) {
  kx_js_ws *ws = (kx_js_ws *)data;
  kx_js *js = ws->js;
  JSContext *ctx = js->context;
  JSValue ev = ws_event(ctx, "close");
  JS_SetPropertyStr(ctx, ev, "code", JS_NewInt32(ctx, code));
  JS_SetPropertyStr(ctx, ev, "reason", JS_NewString(ctx, reason ? reason : ""));
  JS_SetPropertyStr(ctx, ev, "wasClean", JS_NewBool(ctx, was_clean));
  ws_post(ws, "close", ev, 3);
}

static void on_error(const char *text, void *data) {
  kx_js_ws *ws = (kx_js_ws *)data;
  JSContext *ctx = ws->js->context;
  JSValue ev = ws_event(ctx, "error");
  JS_SetPropertyStr(ctx, ev, "message", JS_NewString(ctx, text ? text : ""));
  ws_post(ws, "error", ev, -1);
}

// Queues the events of a connection that failed before it started: an
// error event, then the close event 1006 (not clean). They run from the main
// loop, after the constructor has returned.
static void ws_queue_failure(kx_js_ws *ws, const char *text) {
  JSContext *ctx = ws->js->context;
  JSValue error = ws_event(ctx, "error");
  JS_SetPropertyStr(ctx, error, "message", JS_NewString(ctx, text));
  JSValue close = ws_event(ctx, "close");
  JS_SetPropertyStr(ctx, close, "code", JS_NewInt32(ctx, 1006));
  JS_SetPropertyStr(ctx, close, "reason", JS_NewString(ctx, ""));
  JS_SetPropertyStr(ctx, close, "wasClean", JS_FALSE);
  const char *types[] = {"error", "close"};
  JSValue events[] = {error, close};
  for (int i = 0; i < 2; i++) {
    kx_js_ws_pending *p = g_new0(kx_js_ws_pending, 1);
    g_strlcpy(p->type, types[i], sizeof p->type);
    p->event = events[i];
    p->ready_state = 3;  // CLOSED before the error event already
    g_queue_push_tail(&ws->pending, p);
  }
  if (!ws->idle) ws->idle = g_idle_add(ws_pending_idle, ws);
}

// ---------------------------------------------------------------------------
// Methods
// ---------------------------------------------------------------------------

static JSValue ws_send(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  kx_js_ws *ws = ws_of(this_val);
  if (!ws || !ws->conn || argc < 1) return JS_UNDEFINED;
  if (ws->ready_state == KX_WS_CONNECTING)
    return JS_ThrowTypeError(ctx, "WebSocket.send: still in CONNECTING state");
  if (ws->ready_state != KX_WS_OPEN || kx_ws_state_get(ws->conn) != KX_WS_OPEN) return JS_UNDEFINED;
  // Buffers, views (typed arrays and DataViews) and Blobs go as binary
  // messages with their bytes; anything else as text.
  const uint8_t *data;
  size_t length;
  if (js_bytes_view(ctx, argv[0], &data, &length)) {
    kx_ws_send_binary(ws->conn, data, length);
    return JS_UNDEFINED;
  }
  if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
  if (JS_GetTypedArrayType(argv[0]) >= 0) return JS_UNDEFINED;  // its range runs past its buffer
  JSValue blob = kx_js_key_get(ctx, argv[0], KX_JS_KEY_BLOB_BYTES);
  int is_blob = !JS_IsUndefined(blob) && !JS_IsNull(blob);
  JS_FreeValue(ctx, blob);
  if (is_blob) {
    char *bytes = js_blob_bytes(ctx, argv[0], &length);
    kx_ws_send_binary(ws->conn, bytes, length);
    g_free(bytes);
    return JS_UNDEFINED;
  }
  size_t n = 0;
  const char *text = JS_ToCStringLen(ctx, &n, argv[0]);
  if (!text) {
    kx_js_clear_exception(ctx);
    return JS_UNDEFINED;
  }
  kx_ws_send_text(ws->conn, text, n);
  JS_FreeCString(ctx, text);
  return JS_UNDEFINED;
}

static JSValue ws_close(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  kx_js_ws *ws = ws_of(this_val);
  if (!ws || !ws->conn) return JS_UNDEFINED;
  int state = kx_ws_state_get(ws->conn);
  if (state == KX_WS_CLOSING || state == KX_WS_CLOSED) return JS_UNDEFINED;
  int32_t code = 1000;
  if (argc >= 1 && !JS_IsUndefined(argv[0])) {
    if (JS_ToInt32(ctx, &code, argv[0]) < 0) {
      kx_js_clear_exception(ctx);
      code = 1000;
    }
    if (code != 1000 && (code < 3000 || code > 4999))
      return JS_ThrowRangeError(ctx, "WebSocket.close: code must be 1000 or in 3000..4999");
  }
  const char *reason = NULL;
  if (argc >= 2 && JS_IsString(argv[1])) {
    reason = JS_ToCString(ctx, argv[1]);
    if (reason && strlen(reason) > 123) {
      JS_FreeCString(ctx, reason);
      return JS_ThrowTypeError(ctx, "WebSocket.close: reason must be <= 123 UTF-8 bytes");
    }
  }
  ws->ready_state = KX_WS_CLOSING;
  JS_SetPropertyStr(ctx, this_val, "readyState", JS_NewInt32(ctx, 2));
  kx_ws_close(ws->conn, code, reason);
  if (reason) JS_FreeCString(ctx, reason);
  return JS_UNDEFINED;
}

// ---------------------------------------------------------------------------
// Constructor
// ---------------------------------------------------------------------------

static int has_prefix_ci(const char *text, const char *prefix) {
  return g_ascii_strncasecmp(text, prefix, strlen(prefix)) == 0;
}

// Subprotocols of the second argument into `out` (owned strings); 0 and a
// pending TypeError when one is not a token.
static int read_protocols(JSContext *ctx, JSValueConst value, GPtrArray *out) {
  if (JS_IsString(value)) {
    const char *p = JS_ToCString(ctx, value);
    if (p) {
      g_ptr_array_add(out, g_strdup(p));
      JS_FreeCString(ctx, p);
    }
  } else if (JS_IsArray(value) == 1) {
    JSValue len_v = JS_GetPropertyStr(ctx, value, "length");
    uint32_t n = 0;
    JS_ToUint32(ctx, &n, len_v);
    JS_FreeValue(ctx, len_v);
    for (uint32_t i = 0; i < n && i < 256; i++) {
      JSValue item = JS_GetPropertyUint32(ctx, value, i);
      const char *p = JS_IsException(item) ? NULL : JS_ToCString(ctx, item);
      if (p) {
        g_ptr_array_add(out, g_strdup(p));
        JS_FreeCString(ctx, p);
      } else {
        kx_js_clear_exception(ctx);
      }
      JS_FreeValue(ctx, item);
    }
  }
  for (guint i = 0; i < out->len; i++) {
    if (!js_header_name_is_token((const char *)g_ptr_array_index(out, i))) {
      JS_ThrowTypeError(ctx, "WebSocket subprotocol must be a token (RFC 6455)");
      return 0;
    }
  }
  return 1;
}

static JSValue kx_window_websocket_ctor(JSContext *ctx, JSValueConst new_target, int argc,
                                        JSValueConst *argv) {
  (void)new_target;
  if (argc < 1) return JS_ThrowTypeError(ctx, "WebSocket requires a URL");
  kx_js *js = kx_js_from_context(ctx);
  const char *text = JS_ToCString(ctx, argv[0]);
  if (!text) return JS_EXCEPTION;
  const char *doc = kx_js_current_url(js);
  char *url = *doc ? kx_url_resolve(doc, text) : NULL;
  if (!url) url = g_strdup(text);
  JS_FreeCString(ctx, text);
  JSValue result = JS_UNDEFINED;
  GPtrArray *protocols = g_ptr_array_new_with_free_func(g_free);
  char *origin = NULL;
  if (!has_prefix_ci(url, "ws://") && !has_prefix_ci(url, "wss://")) {
    result = JS_ThrowTypeError(ctx, "WebSocket URL must use ws: or wss:");
    goto done;
  }
  if (has_prefix_ci(url, "ws://")) {
    char *host = kx_url_host_from(url);
    if (host && kx_net_hsts_should_upgrade(host)) {
      char *upgraded = g_strconcat("wss://", url + 5, NULL);
      g_free(url);
      url = upgraded;
    }
    g_free(host);
  }
  if (js && has_prefix_ci(doc, "https://") && has_prefix_ci(url, "ws://")) {
    result = JS_ThrowTypeError(ctx, "WebSocket: mixed content (ws:// not allowed from https://)");
    goto done;
  }
  if (!kx_ws_available()) {
    result = JS_ThrowTypeError(ctx, "WebSocket unsupported: libcurl built without websocket protocol");
    goto done;
  }
  if (argc >= 2 && !JS_IsUndefined(argv[1]) && !read_protocols(ctx, argv[1], protocols)) {
    result = JS_EXCEPTION;
    goto done;
  }
  {
    JSValue obj = JS_NewObjectClass(ctx, kx_js_class_id(KX_JS_CLASS_WEBSOCKET));
    if (JS_IsException(obj)) {
      result = obj;
      goto done;
    }
    JS_SetPropertyStr(ctx, obj, "url", JS_NewString(ctx, url));
    JS_SetPropertyStr(ctx, obj, "readyState", JS_NewInt32(ctx, 0));
    JS_SetPropertyStr(ctx, obj, "bufferedAmount", JS_NewInt32(ctx, 0));
    JS_SetPropertyStr(ctx, obj, "protocol", JS_NewString(ctx, ""));
    JS_SetPropertyStr(ctx, obj, "extensions", JS_NewString(ctx, ""));
    JS_SetPropertyStr(ctx, obj, "binaryType", JS_NewString(ctx, "blob"));
    static const char *const states[] = {"CONNECTING", "OPEN", "CLOSING", "CLOSED"};
    for (int i = 0; i < 4; i++) JS_SetPropertyStr(ctx, obj, states[i], JS_NewInt32(ctx, i));
    kx_js_set_fn(ctx, obj, "send", ws_send, 1);
    kx_js_set_fn(ctx, obj, "close", ws_close, 2);
    kx_js_key_set(ctx, obj, KX_JS_KEY_LISTENERS, JS_NewArray(ctx));
    kx_js_set_fn(ctx, obj, "addEventListener", kx_target_addEventListener, 2);
    kx_js_set_fn(ctx, obj, "removeEventListener", kx_target_removeEventListener, 2);
    kx_js_set_fn(ctx, obj, "dispatchEvent", kx_target_dispatchEvent, 1);
    if (!js) {
      JS_FreeValue(ctx, obj);
      result = JS_ThrowTypeError(ctx, "WebSocket: failed to start");
      goto done;
    }
    if (*doc && (has_prefix_ci(doc, "http://") || has_prefix_ci(doc, "https://")))
      origin = kx_url_origin_from(doc);
    if (!origin || !*origin) {
      g_free(origin);
      origin = g_strdup("null");
    }
    g_ptr_array_add(protocols, NULL);
    kx_js_ws *ws = g_new0(kx_js_ws, 1);
    ws->js = js;
    g_queue_init(&ws->pending);
    static const kx_ws_callbacks callbacks = {on_open, on_text, on_binary, on_close, on_error};
    int allowed = js_connect_allowed(js, url, doc);
    if (allowed)
      ws->conn = kx_ws_new(url, origin, (const char *const *)protocols->pdata, &callbacks, ws);
    if (!allowed) {
      // A connection the page's policy refuses fails like one the network
      // refused: an error event, then the close event, from the main loop.
      ws_queue_failure(ws, "blocked by Content-Security-Policy connect-src");
    } else if (!ws->conn) {
      g_free(ws);
      JS_FreeValue(ctx, obj);
      result = JS_ThrowTypeError(ctx, "WebSocket: failed to start");
      goto done;
    }
    ws->object = JS_DupValue(ctx, obj);
    JS_SetOpaque(obj, ws);
    if (!js->webapi->websockets) js->webapi->websockets = g_ptr_array_new();
    g_ptr_array_add(js->webapi->websockets, ws);
    result = obj;
  }
done:
  g_free(origin);
  g_free(url);
  g_ptr_array_free(protocols, TRUE);
  return result;
}

void js_install_websocket_path2d(kx_js *js, JSContext *ctx, JSValueConst global) {
  (void)js;
  JSValue ctor = js_webapi_ctor(ctx, "WebSocket", kx_window_websocket_ctor, 2);
  if (JS_IsException(ctor)) {
    kx_js_clear_exception(ctx);
  } else {
    JSValue proto = JS_GetPropertyStr(ctx, ctor, "prototype");
    static const char *const states[] = {"CONNECTING", "OPEN", "CLOSING", "CLOSED"};
    for (int i = 0; i < 4; i++) {
      JS_SetPropertyStr(ctx, ctor, states[i], JS_NewInt32(ctx, i));
      if (JS_IsObject(proto)) JS_SetPropertyStr(ctx, proto, states[i], JS_NewInt32(ctx, i));
    }
    JS_FreeValue(ctx, proto);
    JS_SetPropertyStr(ctx, global, "WebSocket", ctor);
  }
}
