// AbortController and AbortSignal: signals are plain objects with an
// `aborted` flag, a `reason` and a script-side listener list; a controller
// aborts its signal; AbortSignal.abort, .timeout and .any make signals that
// are aborted at once, by a main-loop timer, or by the first of several
// other signals.
#include <math.h>

#include "webapi/webapi_internal.h"



// Implements abort signals as plain script objects whose state lives in their own properties.
// js_make_abort_signal builds them, and abort_with is the one route by which a live signal becomes
// aborted: the controller, the timeout callback and the listener that any plants all check the
// flag first, so a signal fires once and keeps its first reason. The native state is a list of
// timers on the context's record, which hold their signals until they fire or js_abort_teardown
// removes them.
static JSValue named_error(JSContext *ctx, const char *name, const char *message) {
  JSValue error = JS_NewError(ctx);
  JS_SetPropertyStr(ctx, error, "name", JS_NewString(ctx, name));
  JS_SetPropertyStr(ctx, error, "message", JS_NewString(ctx, message));
  return error;
}

// The message of an abort without a reason.
static const char k_aborted[] = "The operation was aborted.";

JSValue js_abort_error(JSContext *ctx, const char *message) {
  return js_dom_exception(ctx, "AbortError", message);
}

// Looks the constructor up on the global object at each call. When it is absent, no constructor or
// throws, the caller gets a plain Error with the same name and message, and the exception from the
// attempt is cleared.
JSValue js_dom_exception(JSContext *ctx, const char *name, const char *message) {
  JSValue global = JS_GetGlobalObject(ctx);
  JSValue ctor = JS_GetPropertyStr(ctx, global, "DOMException");
  JS_FreeValue(ctx, global);
  JSValue error = JS_UNDEFINED;
  if (JS_IsConstructor(ctx, ctor)) {
    // The DOMException constructor takes the message first and the name second, the reverse of
    // this function's parameters.
    JSValue args[2] = {JS_NewString(ctx, message), JS_NewString(ctx, name)};
    error = JS_CallConstructor(ctx, ctor, 2, args);
    JS_FreeValue(ctx, args[0]);
    JS_FreeValue(ctx, args[1]);
  } else if (JS_IsException(ctor)) {
    kx_js_clear_exception(ctx);
  }
  JS_FreeValue(ctx, ctor);
  if (JS_IsException(error)) kx_js_clear_exception(ctx);
  if (JS_IsObject(error)) return error;
  JS_FreeValue(ctx, error);
  return named_error(ctx, name, message);
}

static int is_aborted(JSContext *ctx, JSValueConst signal) {
  return kx_js_prop_truthy(ctx, signal, "aborted");
}

// Marks `signal` aborted with `reason` (taken) and fires "abort".
static void abort_with(JSContext *ctx, JSValueConst signal, JSValue reason) {
  // Flag and reason are set before the event, so a handler sees the final state, and a handler
  // that calls abort again is stopped by the is_aborted check.
  JS_SetPropertyStr(ctx, signal, "aborted", JS_TRUE);
  JS_SetPropertyStr(ctx, signal, "reason", reason);
  if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
  kx_target_fire_event(ctx, signal, "abort");
}

static JSValue kx_abort_signal_throw_if_aborted(JSContext *ctx, JSValueConst this_val, int argc,
                                                JSValueConst *argv) {
  (void)argc, (void)argv;
  if (!JS_IsObject(this_val) || !is_aborted(ctx, this_val)) return JS_UNDEFINED;
  JSValue reason = JS_GetPropertyStr(ctx, this_val, "reason");
  if (JS_IsException(reason)) return reason;
  // The reason can be undefined or null, since controller.abort(undefined) keeps what it was
  // given; a TypeError is thrown then instead of the bare value. JS_Throw below takes over the
  // reference.
  if (JS_IsUndefined(reason) || JS_IsNull(reason)) return JS_ThrowTypeError(ctx, "signal is aborted");
  return JS_Throw(ctx, reason);
}

// Returns a new signal that the caller owns. reason counts only with `aborted` set: undefined then
// becomes an AbortError, and any other value is duplicated because the caller keeps its own
// reference.
JSValue js_make_abort_signal(JSContext *ctx, int aborted, JSValueConst reason) {
  JSValue signal = JS_NewObject(ctx);
  if (JS_IsException(signal)) return signal;
  JS_SetPropertyStr(ctx, signal, "aborted", JS_NewBool(ctx, aborted));
  JSValue r = JS_UNDEFINED;
  if (aborted)
    r = JS_IsUndefined(reason) ? js_abort_error(ctx, k_aborted) : JS_DupValue(ctx, reason);
  JS_SetPropertyStr(ctx, signal, "reason", r);
  kx_js_key_set(ctx, signal, KX_JS_KEY_LISTENERS, JS_NewArray(ctx));
  JS_SetPropertyStr(ctx, signal, "onabort", JS_NULL);
  kx_js_set_fn(ctx, signal, "addEventListener", kx_target_addEventListener, 2);
  kx_js_set_fn(ctx, signal, "removeEventListener", kx_target_removeEventListener, 2);
  kx_js_set_fn(ctx, signal, "dispatchEvent", kx_target_dispatchEvent, 1);
  kx_js_set_fn(ctx, signal, "throwIfAborted", kx_abort_signal_throw_if_aborted, 0);
  return signal;
}

// controller.abort(reason): aborts the signal once; a signal already
// aborted keeps its reason and fires nothing. An explicit undefined is kept
// as the reason; without an argument the reason is an AbortError.
static JSValue kx_abort_controller_abort(JSContext *ctx, JSValueConst this_val, int argc,
                                         JSValueConst *argv) {
  if (!JS_IsObject(this_val)) return JS_UNDEFINED;
  JSValue signal = JS_GetPropertyStr(ctx, this_val, "signal");
  if (JS_IsException(signal)) return signal;
  // abort_with takes over its reason, so the borrowed argument is duplicated first, while a new
  // AbortError is already owned.
  if (JS_IsObject(signal) && !is_aborted(ctx, signal))
    abort_with(ctx, signal, argc >= 1 ? JS_DupValue(ctx, argv[0]) : js_abort_error(ctx, k_aborted));
  JS_FreeValue(ctx, signal);
  return JS_UNDEFINED;
}

static JSValue kx_window_abort_controller_ctor(JSContext *ctx, JSValueConst new_target, int argc,
                                               JSValueConst *argv) {
  (void)new_target, (void)argc, (void)argv;
  JSValue controller = JS_NewObject(ctx);
  if (JS_IsException(controller)) return controller;
  JS_SetPropertyStr(ctx, controller, "signal", js_make_abort_signal(ctx, 0, JS_UNDEFINED));
  kx_js_set_fn(ctx, controller, "abort", kx_abort_controller_abort, 1);
  return controller;
}

// Unlike controller.abort, an explicit undefined becomes an AbortError here, because
// js_make_abort_signal cannot tell it from a missing argument.
static JSValue kx_abort_signal_static_abort(JSContext *ctx, JSValueConst this_val, int argc,
                                            JSValueConst *argv) {
  (void)this_val;
  return js_make_abort_signal(ctx, 1, argc >= 1 ? argv[0] : JS_UNDEFINED);
}

// ---------------------------------------------------------------------------
// AbortSignal.timeout
// ---------------------------------------------------------------------------

struct kx_signal_timer {
  kx_js *js;
  JSValue signal;  // owned
  // The source that currently holds the record: the timeout, or the idle source that took its
  // place.
  guint source;
};

// Ends a timeout signal from the main loop. The record leaves the list before any script runs, so
// a teardown started meanwhile cannot free it a second time.
static gboolean signal_timer_fire(gpointer data) {
  kx_signal_timer *timer = (kx_signal_timer *)data;
  kx_js *js = timer->js;
  if (js->in_pump) {
    // Fire once the running script returns: retry from an idle callback
    // rather than after another whole delay.
    timer->source = g_idle_add(signal_timer_fire, timer);
    // The new id is stored already, so js_abort_teardown removes the idle source and not the
    // timeout that ends here.
    return G_SOURCE_REMOVE;
  }
  g_ptr_array_remove(js->webapi->signal_timers, timer);
  JSContext *ctx = js->context;
  kx_js_entry entry;
  // If the entry is refused the signal is not aborted, but the record and its reference are freed
  // all the same.
  int entered = kx_js_entry_begin(js, &entry);
  if (entered && !is_aborted(ctx, timer->signal))
    abort_with(ctx, timer->signal, named_error(ctx, "TimeoutError", "signal timed out"));
  JS_FreeValue(ctx, timer->signal);
  g_free(timer);
  if (entered) kx_js_entry_end(js, &entry);
  return G_SOURCE_REMOVE;
}

static JSValue kx_abort_signal_static_timeout(JSContext *ctx, JSValueConst this_val, int argc,
                                              JSValueConst *argv) {
  (void)this_val;
  // A delay that cannot be used becomes 0: timeout("50") waits 50 ms, while timeout(-5),
  // timeout("x") and a value whose conversion throws get 0. Even then the abort comes from the
  // main loop, after this call has returned.
  int64_t ms = 0;
  if (argc >= 1 && JS_ToInt64(ctx, &ms, argv[0]) < 0) {
    kx_js_clear_exception(ctx);
    ms = 0;
  }
  if (ms < 0) ms = 0;
  JSValue signal = js_make_abort_signal(ctx, 0, JS_UNDEFINED);
  kx_js *js = kx_js_from_context(ctx);
  if (!js || JS_IsException(signal)) return signal;
  kx_signal_timer *timer = g_new0(kx_signal_timer, 1);
  timer->js = js;
  // The timer's own reference keeps the signal alive until it fires, even when the page has
  // dropped it.
  timer->signal = JS_DupValue(ctx, signal);
  if (!js->webapi->signal_timers) js->webapi->signal_timers = g_ptr_array_new();
  g_ptr_array_add(js->webapi->signal_timers, timer);
  timer->source = g_timeout_add((guint)(uint32_t)ms, signal_timer_fire, timer);
  return signal;
}

// Removes each source before freeing its record, so no callback runs on freed memory. The array
// has no free function, hence the loop; js->context must still be alive for JS_FreeValue.
void js_abort_teardown(kx_js *js) {
  if (!js->webapi->signal_timers) return;
  for (guint i = 0; i < js->webapi->signal_timers->len; i++) {
    kx_signal_timer *timer = (kx_signal_timer *)g_ptr_array_index(js->webapi->signal_timers, i);
    g_source_remove(timer->source);
    JS_FreeValue(js->context, timer->signal);
    g_free(timer);
  }
  g_ptr_array_free(js->webapi->signal_timers, TRUE);
  js->webapi->signal_timers = NULL;
}

// ---------------------------------------------------------------------------
// AbortSignal.any
// ---------------------------------------------------------------------------

// Aborts `target` from `source` unless it already is.
static void propagate(JSContext *ctx, JSValueConst target, JSValueConst source) {
  // The first source wins: once one has aborted the target, the abort of another returns here and
  // leaves the reason alone.
  if (is_aborted(ctx, target)) return;
  JSValue reason = JS_IsObject(source) ? JS_GetPropertyStr(ctx, source, "reason") : JS_UNDEFINED;
  if (JS_IsException(reason)) {
    kx_js_clear_exception(ctx);
    reason = JS_UNDEFINED;
  }
  if (JS_IsUndefined(reason) || JS_IsNull(reason)) {
    JS_FreeValue(ctx, reason);
    reason = js_abort_error(ctx, "signal aborted");
  }
  abort_with(ctx, target, reason);
}

static JSValue any_handler(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv,
                           int magic, JSValue *data) {
  (void)this_val, (void)argc, (void)argv, (void)magic;
  // data[0] is the derived signal and data[1] its source, in the order kx_abort_signal_static_any
  // packs them.
  propagate(ctx, data[0], data[1]);
  return JS_UNDEFINED;
}

// The longest list of signals AbortSignal.any walks.
static const double ANY_SIGNALS_MAX = 65536;

static JSValue kx_abort_signal_static_any(JSContext *ctx, JSValueConst this_val, int argc,
                                          JSValueConst *argv) {
  (void)this_val;
  int64_t count = 0;
  if (argc >= 1 && JS_IsObject(argv[0])) {
    // A list whose length no real list of signals has ends here, before
    // any walk: a negative length has no end, a huge one none in time.
    JSValue len_v = JS_GetPropertyStr(ctx, argv[0], "length");
    double length = 0;
    if (JS_IsException(len_v) || JS_ToFloat64(ctx, &length, len_v) < 0) {
      kx_js_clear_exception(ctx);
      length = 0;
    }
    JS_FreeValue(ctx, len_v);
    if (isnan(length)) length = 0;
    // The limits are tested before the fraction is cut off: -0.5 passes and becomes 0, 2.9 becomes
    // 2, -1 throws and Infinity fails the upper limit. A missing length was NaN and is 0 by now.
    if (length <= -1)
      return JS_ThrowTypeError(ctx, "AbortSignal.any: the list of signals has a negative length");
    if (length > ANY_SIGNALS_MAX)
      return JS_ThrowTypeError(ctx, "AbortSignal.any: the list of signals is too long");
    count = (int64_t)length;
  }
  JSValue result = js_make_abort_signal(ctx, 0, JS_UNDEFINED);
  if (JS_IsException(result)) return result;
  for (int64_t i = 0; i < count; i++) {
    JSValue source = JS_GetPropertyUint32(ctx, argv[0], (uint32_t)i);
    if (JS_IsException(source)) {
      kx_js_clear_exception(ctx);
      continue;
    }
    if (JS_IsObject(source)) {
      // An aborted source settles the result at once. The loop goes on, which is harmless because
      // propagate ignores a target that is already aborted.
      if (is_aborted(ctx, source)) {
        propagate(ctx, result, source);
      } else {
        JSValue add = JS_GetPropertyStr(ctx, source, "addEventListener");
        if (JS_IsFunction(ctx, add)) {
          JSValue data[2] = {result, source};
          // JS_NewCFunctionData holds its own references to both values, so the derived signal
          // lives as long as the listener does.
          JSValue handler = JS_NewCFunctionData(ctx, any_handler, 1, 0, 2, data);
          JSValue args[2] = {JS_NewString(ctx, "abort"), handler};
          JS_FreeValue(ctx, JS_Call(ctx, add, source, 2, args));
          JS_FreeValue(ctx, args[0]);
          JS_FreeValue(ctx, args[1]);
        }
        JS_FreeValue(ctx, add);
        if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
      }
    }
    JS_FreeValue(ctx, source);
  }
  return result;
}

// ---------------------------------------------------------------------------
// Installation
// ---------------------------------------------------------------------------

void js_install_abort_controller(JSContext *ctx, JSValueConst global) {
  js_webapi_set_ctor(ctx, global, "AbortController", kx_window_abort_controller_ctor, 0);
}

// AbortSignal is a plain object, so `new AbortSignal()` throws. Signals do not inherit from the
// prototype set here, which is why js_make_abort_signal puts the methods on each one.
void js_install_abort_signal(kx_js *js, JSContext *ctx, JSValueConst global) {
  (void)js;
  JSValue signal = JS_NewObject(ctx);
  kx_js_set_fn(ctx, signal, "abort", kx_abort_signal_static_abort, 1);
  kx_js_set_fn(ctx, signal, "timeout", kx_abort_signal_static_timeout, 1);
  kx_js_set_fn(ctx, signal, "any", kx_abort_signal_static_any, 1);
  JSValue proto = JS_NewObject(ctx);
  kx_js_set_fn(ctx, proto, "throwIfAborted", kx_abort_signal_throw_if_aborted, 0);
  kx_js_set_fn(ctx, proto, "addEventListener", kx_target_addEventListener, 2);
  kx_js_set_fn(ctx, proto, "removeEventListener", kx_target_removeEventListener, 2);
  JS_SetPropertyStr(ctx, signal, "prototype", proto);
  JS_SetPropertyStr(ctx, global, "AbortSignal", signal);
}
