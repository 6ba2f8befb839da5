// Promises that are settled when they are made, and the placeholder natives
// that return them for members this browser does not serve.
#include "script/script_internal.h"

// Creates a promise capability, calls one of its two resolving functions at once and hands back
// the promise. The natives below build a value and pass it through here, which consumes it on
// success and failure alike.
static JSValue settled(JSContext *ctx, int reject, JSValue value) {
  JSValue resolving[2];
  JSValue promise = JS_NewPromiseCapability(ctx, resolving);
  if (JS_IsException(promise)) {
    // The value is released here too, so callers must not free it after an exception.
    JS_FreeValue(ctx, value);
    return promise;
  }
  // Index 0 resolves and 1 rejects; the call only borrows the value, hence the separate free.
  JS_FreeValue(ctx, JS_Call(ctx, resolving[reject ? 1 : 0], JS_UNDEFINED, 1, &value));
  JS_FreeValue(ctx, value);
  JS_FreeValue(ctx, resolving[0]);
  JS_FreeValue(ctx, resolving[1]);
  return promise;
}

// A thenable value is followed, so the promise then settles as that one does.
JSValue kx_promise_resolve_take(JSContext *ctx, JSValue value) { return settled(ctx, 0, value); }

JSValue kx_promise_reject_take(JSContext *ctx, JSValue value) { return settled(ctx, 1, value); }

JSValue kx_returns_rejected(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)this_val, (void)argc, (void)argv;
  JSValue error = JS_NewError(ctx);
  JS_SetPropertyStr(ctx, error, "message", JS_NewString(ctx, "not supported"));
  return settled(ctx, 1, error);
}

JSValue kx_returns_resolved_undefined(JSContext *ctx, JSValueConst this_val, int argc,
                                      JSValueConst *argv) {
  (void)this_val, (void)argc, (void)argv;
  return settled(ctx, 0, JS_UNDEFINED);
}

JSValue kx_returns_resolved_false(JSContext *ctx, JSValueConst this_val, int argc,
                                  JSValueConst *argv) {
  (void)this_val, (void)argc, (void)argv;
  return settled(ctx, 0, JS_FALSE);
}

JSValue kx_returns_resolved_empty_array(JSContext *ctx, JSValueConst this_val, int argc,
                                        JSValueConst *argv) {
  (void)this_val, (void)argc, (void)argv;
  // Each call makes a new array, so a script changing its result cannot affect later ones.
  return settled(ctx, 0, JS_NewArray(ctx));
}
