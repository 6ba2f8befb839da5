// The shared prototype of node wrappers. The members of the element Parts
// join this list as they are built; the ones here are the inert members,
// which have fixed answers and no effect so that pages using them keep
// running.
#include "bindings/kx_bindings.h"

static JSValue resolved_undefined(JSContext *ctx) {
  JSValue resolving[2];
  JSValue promise = JS_NewPromiseCapability(ctx, resolving);
  if (JS_IsException(promise)) return promise;
  JSValue undefined = JS_UNDEFINED;
  JSValue result = JS_Call(ctx, resolving[0], JS_UNDEFINED, 1, &undefined);
  JS_FreeValue(ctx, result);
  JS_FreeValue(ctx, resolving[0]);
  JS_FreeValue(ctx, resolving[1]);
  return promise;
}

// requestFullscreen, decode: a promise already resolved with undefined.
static JSValue element_resolved(JSContext *ctx, JSValueConst this_val, int argc,
                                JSValueConst *argv) {
  (void)this_val;
  (void)argc;
  (void)argv;
  return resolved_undefined(ctx);
}

// getAnimations: a new empty array.
static JSValue element_empty_array(JSContext *ctx, JSValueConst this_val, int argc,
                                   JSValueConst *argv) {
  (void)this_val;
  (void)argc;
  (void)argv;
  return JS_NewArray(ctx);
}

static JSValue element_inert(JSContext *ctx, JSValueConst this_val, int argc,
                             JSValueConst *argv) {
  (void)ctx;
  (void)this_val;
  (void)argc;
  (void)argv;
  return JS_UNDEFINED;
}

// addEventListener/removeEventListener: the page's listener array, with
// the node as the registration node (a dead wrapper registers nothing).
static JSValue element_add_listener(JSContext *ctx, JSValueConst this_val, int argc,
                                    JSValueConst *argv) {
  return kx_node_add_listener(ctx, kx_element_node(this_val), argc, argv);
}

static JSValue element_remove_listener(JSContext *ctx, JSValueConst this_val, int argc,
                                       JSValueConst *argv) {
  return kx_node_remove_listener(ctx, kx_element_node(this_val), argc, argv);
}

// FIXME: cancelVideoFrameCallback removes the queued frame callback once
// the animation-frame queue exists; until then it has nothing to remove.
const JSCFunctionListEntry kx_element_proto_funcs[] = {
    JS_CFUNC_DEF("requestFullscreen", 0, element_resolved),
    JS_CFUNC_DEF("getAnimations", 0, element_empty_array),
    JS_CFUNC_DEF("requestPointerLock", 0, element_inert),
    JS_CFUNC_DEF("releasePointerLock", 0, element_inert),
    JS_CFUNC_DEF("releaseCapture", 0, element_inert),
    JS_CFUNC_DEF("setCapture", 0, element_inert),
    JS_CFUNC_DEF("associateForm", 0, element_inert),
    JS_CFUNC_DEF("setMessage", 0, element_inert),
    JS_CFUNC_DEF("syncInputValidity", 0, element_inert),
    JS_CFUNC_DEF("_connect", 0, element_inert),
    JS_CFUNC_DEF("_disconnect", 0, element_inert),
    JS_CFUNC_DEF("load", 0, element_inert),
    JS_CFUNC_DEF("fastSeek", 1, element_inert),
    JS_CFUNC_DEF("addTextTrack", 3, element_inert),
    JS_CFUNC_DEF("cancelVideoFrameCallback", 1, element_inert),
    JS_CFUNC_DEF("decode", 0, element_resolved),
    JS_CFUNC_DEF("announce", 0, element_inert),
    JS_CFUNC_DEF("addEventListener", 2, element_add_listener),
    JS_CFUNC_DEF("removeEventListener", 2, element_remove_listener),
};

const int kx_element_proto_funcs_count = (int)G_N_ELEMENTS(kx_element_proto_funcs);
