// The Web APIs' constructors of step 15, the teardown of the compiled
// support functions and the observers, and the helpers that the node
// constructors, the bindings and the Web and graphics APIs share
// (constructors, named errors, the compiled support functions, the bytes of
// buffers, functions set on objects, truthy members, dictionary members,
// dropped exceptions).
#include <string.h>

#include "script/script_internal.h"

// ---------------------------------------------------------------------------
// Shared helpers
// ---------------------------------------------------------------------------

void kx_js_clear_exception(JSContext *ctx) { JS_FreeValue(ctx, JS_GetException(ctx)); }

// JS_SetPropertyStr takes over the new function value, so nothing is freed here.
void kx_js_set_fn(JSContext *ctx, JSValueConst obj, const char *name, JSCFunction *fn, int length) {
  JS_SetPropertyStr(ctx, obj, name, JS_NewCFunction(ctx, fn, name, length));
}

// Reads the property and converts it by JavaScript truthiness. A caller gets 0 or 1 and never a
// pending exception; a non-object counts as 0.
int kx_js_atom_truthy(JSContext *ctx, JSValueConst obj, JSAtom atom) {
  if (!JS_IsObject(obj)) return 0;
  JSValue v = JS_GetProperty(ctx, obj, atom);
  int b = JS_IsException(v) ? 0 : JS_ToBool(ctx, v);
  JS_FreeValue(ctx, v);
  // A throwing getter leaves `b` at 0 rather than -1, so the JS_HasException test is what catches
  // that case.
  if (b < 0 || JS_HasException(ctx)) {
    kx_js_clear_exception(ctx);
    b = 0;
  }
  return b ? 1 : 0;
}

// The caller owns the returned value and must free it. A non-object `dict`, an absent member and a
// throwing getter all come back as undefined, so callers cannot tell them apart.
JSValue kx_js_dict_get(JSContext *ctx, JSValueConst dict, const char *name) {
  if (!JS_IsObject(dict)) return JS_UNDEFINED;
  JSValue v = JS_GetPropertyStr(ctx, dict, name);
  if (JS_IsException(v)) {
    kx_js_clear_exception(ctx);
    return JS_UNDEFINED;
  }
  return v;
}

int kx_js_prop_truthy(JSContext *ctx, JSValueConst obj, const char *name) {
  if (!JS_IsObject(obj)) return 0;
  JSAtom atom = JS_NewAtom(ctx, name);
  int b = kx_js_atom_truthy(ctx, obj, atom);
  JS_FreeAtom(ctx, atom);
  return b;
}

// Builds a constructor that may run with or without `new`, and links it with a fresh prototype
// object in both directions. The caller owns the result; an exception from creating the function
// is handed back still pending.
JSValue js_webapi_ctor(JSContext *ctx, const char *name, JSCFunction *fn, int length) {
  JSValue ctor = JS_NewCFunction2(ctx, fn, name, length, JS_CFUNC_constructor_or_func, 0);
  if (JS_IsException(ctor)) return ctor;
  JSValue proto = JS_NewObject(ctx);
  // The define call consumes its value, hence the duplicate: `ctor` itself must remain valid for
  // the return.
  JS_DefinePropertyValueStr(ctx, proto, "constructor", JS_DupValue(ctx, ctor),
                            JS_PROP_WRITABLE | JS_PROP_CONFIGURABLE);
  // This hands `proto` over to `ctor`, so it is not freed here.
  JS_DefinePropertyValueStr(ctx, ctor, "prototype", proto, JS_PROP_WRITABLE);
  return ctor;
}

void js_webapi_set_ctor(JSContext *ctx, JSValueConst global, const char *name, JSCFunction *fn,
                        int length) {
  JSValue ctor = js_webapi_ctor(ctx, name, fn, length);
  if (JS_IsException(ctor)) {
    kx_js_clear_exception(ctx);
    return;
  }
  JS_SetPropertyStr(ctx, global, name, ctor);
}

// Accepts an ArrayBuffer, or an object with `buffer`, `byteOffset` and `byteLength` such as a
// typed array. On 1, `data` points into the engine's own memory, not a copy; on 0 the outputs stay
// NULL and 0.
int js_bytes_view(JSContext *ctx, JSValueConst value, const uint8_t **data, size_t *length) {
  *data = NULL;
  *length = 0;
  if (!JS_IsObject(value)) return 0;
  size_t size = 0;
  uint8_t *buf = JS_GetArrayBuffer(ctx, &size, value);
  if (buf) {
    *data = buf;
    *length = size;
    return 1;
  }
  // JS_GetArrayBuffer throws for anything but an ArrayBuffer. For a typed array that is the normal
  // route, so the error is dropped before `buffer` is tried.
  if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
  JSValue buffer = JS_GetPropertyStr(ctx, value, "buffer");
  if (JS_IsException(buffer)) {
    kx_js_clear_exception(ctx);
    return 0;
  }
  buf = JS_IsObject(buffer) ? JS_GetArrayBuffer(ctx, &size, buffer) : NULL;
  if (!buf) {
    if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
    JS_FreeValue(ctx, buffer);
    return 0;
  }
  JSValue off_v = JS_GetPropertyStr(ctx, value, "byteOffset");
  JSValue len_v = JS_GetPropertyStr(ctx, value, "byteLength");
  int64_t off = -1, len = -1;
  // The offset is checked against `size` before the subtraction, which could otherwise wrap
  // around. With 16 bytes and offset 4, a length of 12 passes (16 - 4 = 12) and 13 fails.
  int ok = JS_IsNumber(off_v) && JS_IsNumber(len_v) && JS_ToInt64(ctx, &off, off_v) == 0 &&
           JS_ToInt64(ctx, &len, len_v) == 0 && off >= 0 && len >= 0 && (uint64_t)off <= size &&
           size - (uint64_t)off >= (uint64_t)len;
  if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
  JS_FreeValue(ctx, off_v);
  JS_FreeValue(ctx, len_v);
  // The buffer stays alive through `value`, which holds it.
  JS_FreeValue(ctx, buffer);
  if (!ok) return 0;
  *data = buf + off;
  *length = (size_t)len;
  return 1;
}


// The error is returned, not thrown; the caller owns it. Setting `name` on the object itself hides
// the one inherited from Error.prototype.
JSValue js_win_named_error(JSContext *ctx, const char *name, const char *message) {
  JSValue error = JS_NewError(ctx);
  JS_SetPropertyStr(ctx, error, "name", JS_NewString(ctx, name));
  JS_SetPropertyStr(ctx, error, "message", JS_NewString(ctx, message));
  return error;
}

JSValue js_win_ctor(JSContext *ctx, const char *name, JSCFunction *fn, int length) {
  JSValue ctor = JS_NewCFunction2(ctx, fn, name, length, JS_CFUNC_constructor_or_func, 0);
  JSValue proto = JS_NewObject(ctx);
  JS_DefinePropertyValueStr(ctx, proto, "constructor", JS_DupValue(ctx, ctor),
                            JS_PROP_WRITABLE | JS_PROP_CONFIGURABLE);
  JS_DefinePropertyValueStr(ctx, ctor, "prototype", proto, JS_PROP_WRITABLE);
  return ctor;
}

// Takes the prototype from `new_target`, so a script subclass gets instances with its own
// prototype. A call without `new` has no such object and yields a plain one.
JSValue js_win_instance(JSContext *ctx, JSValueConst new_target) {
  if (!JS_IsObject(new_target)) return JS_NewObject(ctx);
  JSValue proto = JS_GetPropertyStr(ctx, new_target, "prototype");
  // Unlike the dictionary helpers, this passes on the exception of a throwing `prototype` getter.
  if (JS_IsException(proto)) return proto;
  JSValue obj = JS_IsObject(proto) ? JS_NewObjectProto(ctx, proto) : JS_NewObject(ctx);
  JS_FreeValue(ctx, proto);
  return obj;
}

// Compiles `source` once per slot (0 to 2) and caches the function. The result is borrowed from
// the cache, so callers must not free it. Once a slot is filled, later `source` and `name`
// arguments are ignored.
JSValue js_win_helper(kx_js *js, JSContext *ctx, int slot, const char *source, const char *name) {
  if (!js || slot < 0 || slot >= 3) return JS_UNDEFINED;
  if (js->win_helpers_compiled[slot]) return js->win_helpers[slot];
  JSValue fn = JS_Eval(ctx, source, strlen(source), name, JS_EVAL_TYPE_GLOBAL);
  // The source has to evaluate to a function. A failure leaves the slot unmarked, so the next call
  // compiles again.
  if (JS_IsException(fn) || !JS_IsFunction(ctx, fn)) {
    if (JS_IsException(fn)) JS_FreeValue(ctx, JS_GetException(ctx));
    JS_FreeValue(ctx, fn);
    return JS_UNDEFINED;
  }
  js->win_helpers[slot] = fn;
  js->win_helpers_compiled[slot] = 1;
  return fn;
}

// Has to run while `js->context` is still valid, since the cached functions are freed through it.
void js_win_teardown(kx_js *js) {
  js_mutations_teardown(js);
  js_custom_elements_teardown(js);
  js_layout_observers_teardown(js);
  for (int i = 0; i < 3; i++) {
    if (js->win_helpers_compiled[i]) JS_FreeValue(js->context, js->win_helpers[i]);
    // Clearing the flag keeps a repeated pass from freeing the same function twice.
    js->win_helpers_compiled[i] = 0;
    js->win_helpers[i] = JS_UNDEFINED;
  }
}

// ---------------------------------------------------------------------------
// Constructors of step 15
// ---------------------------------------------------------------------------

void js_install_win_ctors(kx_js *js, JSContext *ctx, JSValueConst global) {
  js_webapi_step(js, ctx, global, KX_JS_WEBAPI_AUDIO);
  js_webapi_step(js, ctx, global, KX_JS_WEBAPI_URL_SEARCH_PARAMS);
}
