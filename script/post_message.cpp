// window.postMessage of the page and of its frames' windows: the target
// origin check and the delivery as a "message" event from a task.
#include <string.h>

#include "url/kx_url.h"
#include "script/script_internal.h"

// ---------------------------------------------------------------------------
// postMessage
// ---------------------------------------------------------------------------
// Every script of a page runs with the page's origin (frames of other
// origins run none), so the sender of any message is the page's origin.
// A message goes out only when its target origin is "*", is "/" and the
// target window has the sender's origin, or names the target window's
// origin; otherwise it is dropped. Target origins that are not URLs throw.

// The serialized origin of the page ("null" when it has none). Owned.
static char *page_origin(kx_js *js) {
  char *origin = js && js->document_url ? kx_url_origin_from(js->document_url) : NULL;
  return origin ? origin : g_strdup("null");
}

static JSValue pm_sender_origin(JSContext *ctx, JSValueConst this_val, int argc,
                                JSValueConst *argv) {
  (void)this_val, (void)argc, (void)argv;
  char *origin = page_origin(kx_js_from_context(ctx));
  JSValue v = JS_NewString(ctx, origin);
  g_free(origin);
  return v;
}

static JSValue throw_syntax_error(JSContext *ctx, const char *message) {
  JSValue global = JS_GetGlobalObject(ctx);
  JSValue ctor = JS_GetPropertyStr(ctx, global, "DOMException");
  JS_FreeValue(ctx, global);
  if (JS_IsFunction(ctx, ctor)) {
    JSValue args[2] = {JS_NewString(ctx, message), JS_NewString(ctx, "SyntaxError")};
    JSValue error = JS_CallConstructor(ctx, ctor, 2, args);
    JS_FreeValue(ctx, args[0]);
    JS_FreeValue(ctx, args[1]);
    JS_FreeValue(ctx, ctor);
    if (JS_IsException(error)) return error;
    return JS_Throw(ctx, error);
  }
  JS_FreeValue(ctx, ctor);
  return JS_ThrowSyntaxError(ctx, "%s", message);
}

// (targetOrigin, windowOrigin) -> whether a message may be delivered.
static JSValue pm_allowed(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)this_val;
  const char *target = argc > 0 ? JS_ToCString(ctx, argv[0]) : NULL;
  const char *window = argc > 1 ? JS_ToCString(ctx, argv[1]) : NULL;
  if (!target || !window) {
    if (target) JS_FreeCString(ctx, target);
    if (window) JS_FreeCString(ctx, window);
    return JS_EXCEPTION;
  }
  JSValue answer = JS_FALSE;
  if (strcmp(target, "*") == 0) {
    answer = JS_TRUE;
  } else {
    char *wanted = NULL;
    if (strcmp(target, "/") == 0) {
      wanted = page_origin(kx_js_from_context(ctx));
    } else {
      wanted = kx_url_origin_from(target);
      if (!wanted) {
        // A URL without an origin of its own (data:, about:) matches none.
        kx_url_parts *parts = kx_url_parts_new(target);
        if (!parts) answer = throw_syntax_error(ctx, "Invalid target origin in postMessage");
        kx_url_parts_free(parts);
      }
    }
    if (wanted && strcmp(wanted, "null") != 0 && kx_url_same_origin(wanted, window))
      answer = JS_TRUE;
    g_free(wanted);
  }
  JS_FreeCString(ctx, target);
  JS_FreeCString(ctx, window);
  return answer;
}

// The factory of postMessage functions: make(windowOrigin, deliver) gives
// the postMessage of a window whose origin `windowOrigin()` answers and
// whose "message" event `deliver(event)` dispatches.
static const char k_post_message_factory[] = R"JS((function (g, senderOrigin, allowed) {
  var later = g.setTimeout;
  return function (windowOrigin, deliver) {
    return function postMessage(message, targetOrigin, transfer) {
      if (targetOrigin !== null && typeof targetOrigin === 'object') {
        transfer = targetOrigin.transfer;
        targetOrigin = targetOrigin.targetOrigin;
      }
      if (targetOrigin === undefined) targetOrigin = '/';
      if (!allowed(String(targetOrigin), windowOrigin())) return;
      var data = typeof g.structuredClone === 'function' ? g.structuredClone(message) : message;
      var ev = new g.MessageEvent('message', {
        data: data, origin: senderOrigin(), source: g, ports: Array.isArray(transfer) ? transfer : []
      });
      later(function () { deliver(ev); }, 0);
    };
  };
}))JS";

JSValue js_post_message_factory(kx_js *js, JSContext *ctx) {
  (void)js;
  JSValue fn = JS_Eval(ctx, k_post_message_factory, strlen(k_post_message_factory),
                       "<post-message>", JS_EVAL_TYPE_GLOBAL);
  if (JS_IsException(fn)) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    return JS_UNDEFINED;
  }
  JSValue global = JS_GetGlobalObject(ctx);
  JSValue sender = JS_NewCFunction(ctx, pm_sender_origin, "senderOrigin", 0);
  JSValue allowed = JS_NewCFunction(ctx, pm_allowed, "allowed", 2);
  JSValueConst args[3] = {global, sender, allowed};
  JSValue make = JS_Call(ctx, fn, JS_UNDEFINED, 3, args);
  JS_FreeValue(ctx, fn);
  JS_FreeValue(ctx, global);
  JS_FreeValue(ctx, sender);
  JS_FreeValue(ctx, allowed);
  if (JS_IsException(make)) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    return JS_UNDEFINED;
  }
  return make;
}

// The page window's postMessage: its origin is the page's, and its
// messages go to the window's listeners and then to onmessage.
static const char k_page_post_message[] = R"JS((function (g, make, origin) {
  g.postMessage = make(origin, function (ev) {
    g.dispatchEvent(ev);
    if (typeof g.onmessage === 'function') g.onmessage(ev);
  });
}))JS";

void js_install_post_message(kx_js *js, JSContext *ctx, JSValueConst global) {
  JSValue make = js_post_message_factory(js, ctx);
  JSValue fn = JS_Eval(ctx, k_page_post_message, strlen(k_page_post_message), "<post-message>",
                       JS_EVAL_TYPE_GLOBAL);
  JSValue origin = JS_NewCFunction(ctx, pm_sender_origin, "origin", 0);
  if (JS_IsFunction(ctx, make) && JS_IsFunction(ctx, fn)) {
    JSValueConst args[3] = {global, make, origin};
    JS_FreeValue(ctx, JS_Call(ctx, fn, JS_UNDEFINED, 3, args));
  }
  if (JS_HasException(ctx)) JS_FreeValue(ctx, JS_GetException(ctx));
  JS_FreeValue(ctx, origin);
  JS_FreeValue(ctx, fn);
  JS_FreeValue(ctx, make);
}
