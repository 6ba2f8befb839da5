// structuredClone: deep copies of script values within one context.
#include <string.h>

#include <unordered_map>

#include "webapi/webapi_internal.h"



// ---------------------------------------------------------------------------
// structuredClone
// ---------------------------------------------------------------------------

enum { CLONE_MAX_DEPTH = 1000 };

struct clone_state {
  JSClassID plain_class;
  void *object_proto;  // Object.prototype, by identity
  void *array_proto;   // Array.prototype, by identity
  // Objects already copied (original pointer -> its copy, one reference
  // each), so shared references and cycles come out the same shape.
  std::unordered_map<void *, JSValue> seen;
  int depth = 0;
  // Classes of the Number, String, Boolean and BigInt wrapper objects;
  // read when the first object of another class is met.
  JSClassID wrapper_class[4] = {0, 0, 0, 0};
  int wrappers_known = 0;
};

static JSValue clone_error(JSContext *ctx, const char *what) {
  return JS_ThrowDOMException(ctx, "DataCloneError", "%s could not be cloned", what);
}

static JSValue clone_value(JSContext *ctx, clone_state *st, JSValueConst v);

static JSValue remember(JSContext *ctx, clone_state *st, JSValueConst original, JSValue copy) {
  if (!JS_IsException(copy))
    st->seen.emplace(JS_VALUE_GET_PTR(original), JS_DupValue(ctx, copy));
  return copy;
}

static JSValue call_global_ctor(JSContext *ctx, const char *name, int argc, JSValueConst *argv) {
  JSValue global = JS_GetGlobalObject(ctx);
  JSValue ctor = JS_GetPropertyStr(ctx, global, name);
  JS_FreeValue(ctx, global);
  JSValue out = JS_CallConstructor(ctx, ctor, argc, argv);
  JS_FreeValue(ctx, ctor);
  return out;
}

// The entries of a Map ([key, value] pairs) or the values of a Set.
static JSValue collection_items(JSContext *ctx, JSValueConst v) {
  JSValue global = JS_GetGlobalObject(ctx);
  JSValue array = JS_GetPropertyStr(ctx, global, "Array");
  JSValue from = JS_GetPropertyStr(ctx, array, "from");
  JSValue items = JS_Call(ctx, from, array, 1, &v);
  JS_FreeValue(ctx, from);
  JS_FreeValue(ctx, array);
  JS_FreeValue(ctx, global);
  return items;
}

static JSValue clone_collection(JSContext *ctx, clone_state *st, JSValueConst v, int is_map) {
  JSValue copy = remember(ctx, st, v, call_global_ctor(ctx, is_map ? "Map" : "Set", 0, NULL));
  if (JS_IsException(copy)) return copy;
  JSValue items = collection_items(ctx, v);
  int64_t len = 0;
  if (JS_IsException(items) || JS_GetLength(ctx, items, &len) < 0) {
    JS_FreeValue(ctx, items);
    JS_FreeValue(ctx, copy);
    return JS_EXCEPTION;
  }
  JSValue adder = JS_GetPropertyStr(ctx, copy, is_map ? "set" : "add");
  for (int64_t i = 0; i < len; i++) {
    JSValue item = JS_GetPropertyUint32(ctx, items, (uint32_t)i);
    JSValue args[2] = {JS_UNDEFINED, JS_UNDEFINED};
    int ok = 1;
    if (is_map) {
      JSValue key = JS_GetPropertyUint32(ctx, item, 0), value = JS_GetPropertyUint32(ctx, item, 1);
      args[0] = clone_value(ctx, st, key);
      if (!JS_IsException(args[0])) args[1] = clone_value(ctx, st, value);
      ok = !JS_IsException(args[0]) && !JS_IsException(args[1]);
      JS_FreeValue(ctx, key);
      JS_FreeValue(ctx, value);
    } else {
      args[0] = clone_value(ctx, st, item);
      ok = !JS_IsException(args[0]);
    }
    JS_FreeValue(ctx, item);
    JSValue r = ok ? JS_Call(ctx, adder, copy, is_map ? 2 : 1, args) : JS_EXCEPTION;
    JS_FreeValue(ctx, args[0]);
    JS_FreeValue(ctx, args[1]);
    if (JS_IsException(r)) {
      JS_FreeValue(ctx, adder);
      JS_FreeValue(ctx, items);
      JS_FreeValue(ctx, copy);
      return JS_EXCEPTION;
    }
    JS_FreeValue(ctx, r);
  }
  JS_FreeValue(ctx, adder);
  JS_FreeValue(ctx, items);
  return copy;
}

// Copies the own enumerable string-keyed properties of `v` into `copy`
// (arrays by index). Returns 0 with an exception pending on failure.
static int clone_properties(JSContext *ctx, clone_state *st, JSValueConst v, JSValueConst copy) {
  JSPropertyEnum *props = NULL;
  uint32_t count = 0;
  if (JS_GetOwnPropertyNames(ctx, &props, &count, v, JS_GPN_STRING_MASK | JS_GPN_ENUM_ONLY) < 0)
    return 0;
  int ok = 1;
  for (uint32_t i = 0; i < count && ok; i++) {
    JSValue value = JS_GetProperty(ctx, v, props[i].atom);
    JSValue cloned = JS_IsException(value) ? JS_EXCEPTION : clone_value(ctx, st, value);
    JS_FreeValue(ctx, value);
    if (JS_IsException(cloned)) ok = 0;
    else if (JS_DefinePropertyValue(ctx, copy, props[i].atom, cloned, JS_PROP_C_W_E) < 0) ok = 0;
  }
  JS_FreePropertyEnum(ctx, props, count);
  return ok;
}

// 1 when `v` is an instance of the global constructor `name`, 0 when not
// or when that global is no object (a page may replace or delete it), -1
// with an exception.
static int instance_of_global(JSContext *ctx, JSValueConst v, const char *name) {
  JSValue global = JS_GetGlobalObject(ctx);
  JSValue ctor = JS_GetPropertyStr(ctx, global, name);
  JS_FreeValue(ctx, global);
  int answer = JS_IsObject(ctor) ? JS_IsInstanceOf(ctx, v, ctor) : 0;
  JS_FreeValue(ctx, ctor);
  return answer;
}

// A Blob or File: its bytes (under the engine's private key) cloned into
// the parts of a new one of the same kind, with its type, and for a file
// its name and date. Undefined for an object that only inherits from Blob
// and holds no bytes: it is copied as an ordinary object.
static JSValue clone_blob(JSContext *ctx, clone_state *st, JSValueConst v, int file) {
  JSValue bytes = kx_js_key_get(ctx, v, KX_JS_KEY_BLOB_BYTES);
  if (JS_IsUndefined(bytes)) return JS_UNDEFINED;
  JSValue bytes_copy = JS_IsException(bytes) ? JS_EXCEPTION : clone_value(ctx, st, bytes);
  JS_FreeValue(ctx, bytes);
  if (JS_IsException(bytes_copy)) return bytes_copy;
  JSValue parts = JS_NewArray(ctx);
  JS_SetPropertyUint32(ctx, parts, 0, bytes_copy);
  JSValue options = JS_NewObject(ctx);
  JS_SetPropertyStr(ctx, options, "type", JS_GetPropertyStr(ctx, v, "type"));
  JSValue copy;
  if (file) {
    JS_SetPropertyStr(ctx, options, "lastModified", JS_GetPropertyStr(ctx, v, "lastModified"));
    JSValue args[3] = {parts, JS_GetPropertyStr(ctx, v, "name"), options};
    copy = call_global_ctor(ctx, "File", 3, args);
    JS_FreeValue(ctx, args[1]);
  } else {
    JSValue args[2] = {parts, options};
    copy = call_global_ctor(ctx, "Blob", 2, args);
  }
  JS_FreeValue(ctx, parts);
  JS_FreeValue(ctx, options);
  return remember(ctx, st, v, copy);
}

// A DataView over the clone of its buffer (shared with other clones of the
// same buffer in this call), at the same offset and length.
static JSValue clone_data_view(JSContext *ctx, clone_state *st, JSValueConst v) {
  JSValue buffer = JS_GetPropertyStr(ctx, v, "buffer");
  JSValue buffer_copy = JS_IsException(buffer) ? JS_EXCEPTION : clone_value(ctx, st, buffer);
  JS_FreeValue(ctx, buffer);
  if (JS_IsException(buffer_copy)) return buffer_copy;
  JSValue args[3] = {buffer_copy, JS_GetPropertyStr(ctx, v, "byteOffset"),
                     JS_GetPropertyStr(ctx, v, "byteLength")};
  JSValue copy = call_global_ctor(ctx, "DataView", 3, args);
  for (JSValue &a : args) JS_FreeValue(ctx, a);
  return remember(ctx, st, v, copy);
}

// An error: made by the global constructor its name names (Error for
// names of the page's own, which the copy then carries), with the message
// and the stack text.
static JSValue clone_error_object(JSContext *ctx, clone_state *st, JSValueConst v) {
  static const char *const kinds[] = {"Error",          "EvalError",   "RangeError", "ReferenceError",
                                      "SyntaxError",    "TypeError",   "URIError",   "AggregateError"};
  JSValue name_v = JS_GetPropertyStr(ctx, v, "name");
  const char *name = JS_IsException(name_v) ? NULL : JS_ToCString(ctx, name_v);
  JS_FreeValue(ctx, name_v);
  if (!name) return JS_EXCEPTION;
  const char *ctor_name = "Error";
  int own_name = 1;
  for (const char *kind : kinds) {
    if (strcmp(name, kind) == 0) {
      own_name = 0;
      JSValue global = JS_GetGlobalObject(ctx);
      JSValue ctor = JS_GetPropertyStr(ctx, global, kind);
      if (JS_IsObject(ctor)) ctor_name = kind;
      JS_FreeValue(ctx, ctor);
      JS_FreeValue(ctx, global);
    }
  }
  JSValue message = JS_GetPropertyStr(ctx, v, "message");
  if (JS_IsException(message)) {
    JS_FreeCString(ctx, name);
    return message;
  }
  JSValue copy = call_global_ctor(ctx, ctor_name, JS_IsUndefined(message) ? 0 : 1, &message);
  JS_FreeValue(ctx, message);
  if (!JS_IsException(copy) && own_name)
    JS_SetPropertyStr(ctx, copy, "name", JS_NewString(ctx, name));
  JS_FreeCString(ctx, name);
  if (JS_IsException(copy)) return copy;
  JSValue stack = JS_GetPropertyStr(ctx, v, "stack");
  if (JS_IsString(stack))
    JS_DefinePropertyValueStr(ctx, copy, "stack", stack, JS_PROP_WRITABLE | JS_PROP_CONFIGURABLE);
  else
    JS_FreeValue(ctx, stack);
  if (JS_HasException(ctx)) JS_FreeValue(ctx, JS_GetException(ctx));
  return remember(ctx, st, v, copy);
}

// 1 when `v` is a Number, String, Boolean or BigInt wrapper object.
static int is_primitive_wrapper(JSContext *ctx, clone_state *st, JSValueConst v) {
  if (!st->wrappers_known) {
    JSValue primitives[4] = {JS_NewInt32(ctx, 0), JS_NewString(ctx, ""), JS_FALSE,
                             JS_NewBigInt64(ctx, 0)};
    for (int i = 0; i < 4; i++) {
      JSValue wrapper = JS_ToObject(ctx, primitives[i]);
      if (JS_IsObject(wrapper)) st->wrapper_class[i] = JS_GetClassID(wrapper);
      else if (JS_IsException(wrapper)) JS_FreeValue(ctx, JS_GetException(ctx));
      JS_FreeValue(ctx, wrapper);
      JS_FreeValue(ctx, primitives[i]);
    }
    st->wrappers_known = 1;
  }
  JSClassID id = JS_GetClassID(v);
  for (JSClassID wrapper : st->wrapper_class)
    if (wrapper && id == wrapper) return 1;
  return 0;
}

// A new wrapper of the same primitive. The engine's writer reads the value
// from the object's own slot, so no method the page may have replaced
// (valueOf, toString) runs; properties added to the wrapper are not
// copied.
static JSValue clone_primitive_wrapper(JSContext *ctx, clone_state *st, JSValueConst v) {
  size_t length = 0;
  uint8_t *bytes = JS_WriteObject(ctx, &length, v, 0);
  if (!bytes) return JS_EXCEPTION;
  JSValue copy = JS_ReadObject(ctx, bytes, length, 0);
  js_free(ctx, bytes);
  return remember(ctx, st, v, copy);
}

// 1 when `v`'s prototype is Object.prototype or Array.prototype.
static int has_ordinary_proto(JSContext *ctx, clone_state *st, JSValueConst v) {
  JSValue proto = JS_GetPrototype(ctx, v);
  if (JS_IsException(proto)) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    return 0;
  }
  void *p = JS_IsObject(proto) ? JS_VALUE_GET_PTR(proto) : NULL;
  JS_FreeValue(ctx, proto);
  return p && (p == st->object_proto || p == st->array_proto);
}

// Blobs, files and data views; undefined for any other object.
static JSValue clone_special(JSContext *ctx, clone_state *st, JSValueConst v) {
  int blob = instance_of_global(ctx, v, "Blob"), file = instance_of_global(ctx, v, "File");
  if (blob < 0 || file < 0) return JS_EXCEPTION;
  if (blob || file) return clone_blob(ctx, st, v, file);
  int view = instance_of_global(ctx, v, "DataView");
  if (view < 0) return JS_EXCEPTION;
  if (view) return clone_data_view(ctx, st, v);
  return JS_UNDEFINED;
}

static JSValue clone_object(JSContext *ctx, clone_state *st, JSValueConst v) {
  if (JS_IsFunction(ctx, v)) return clone_error(ctx, "function");
  if (JS_IsDate(v)) {
    double t = 0;
    if (JS_ToFloat64(ctx, &t, v) < 0) return JS_EXCEPTION;
    return remember(ctx, st, v, JS_NewDate(ctx, t));
  }
  if (JS_IsRegExp(v)) {
    JSValue args[2] = {JS_GetPropertyStr(ctx, v, "source"), JS_GetPropertyStr(ctx, v, "flags")};
    JSValue copy = call_global_ctor(ctx, "RegExp", 2, args);
    JS_FreeValue(ctx, args[0]);
    JS_FreeValue(ctx, args[1]);
    return remember(ctx, st, v, copy);
  }
  if (JS_IsArrayBuffer(v)) {
    size_t size = 0;
    const uint8_t *data = JS_GetArrayBuffer(ctx, &size, v);
    return remember(ctx, st, v, JS_NewArrayBufferCopy(ctx, data ? data : (const uint8_t *)"", size));
  }
  int typed = JS_GetTypedArrayType(v);
  if (typed >= 0) {
    size_t offset = 0, length = 0, per_element = 1;
    JSValue buffer = JS_GetTypedArrayBuffer(ctx, v, &offset, &length, &per_element);
    if (JS_IsException(buffer)) return buffer;
    JSValue buffer_copy = clone_value(ctx, st, buffer);
    JS_FreeValue(ctx, buffer);
    if (JS_IsException(buffer_copy)) return buffer_copy;
    JSValue args[3] = {buffer_copy, JS_NewInt64(ctx, (int64_t)offset),
                       JS_NewInt64(ctx, (int64_t)(length / (per_element ? per_element : 1)))};
    JSValue copy = JS_NewTypedArray(ctx, 3, args, (JSTypedArrayEnum)typed);
    JS_FreeValue(ctx, buffer_copy);
    return remember(ctx, st, v, copy);
  }
  if (JS_IsMap(v)) return clone_collection(ctx, st, v, 1);
  if (JS_IsSet(v)) return clone_collection(ctx, st, v, 0);
  // Plain objects and arrays (the bulk of a deep value) are neither blobs
  // nor views: the instance tests, which walk prototype chains, are kept
  // for objects of other prototypes.
  if (!JS_IsProxy(v) && !has_ordinary_proto(ctx, st, v)) {
    JSValue special = clone_special(ctx, st, v);
    if (!JS_IsUndefined(special)) return special;
  }
  if (JS_IsError(v)) return clone_error_object(ctx, st, v);
  JSValue copy;
  if (JS_IsArray(v)) {
    int64_t len = 0;
    if (JS_GetLength(ctx, v, &len) < 0) return JS_EXCEPTION;
    copy = remember(ctx, st, v, JS_NewArray(ctx));
    JS_SetPropertyStr(ctx, copy, "length", JS_NewInt64(ctx, len));
  } else if (JS_GetClassID(v) == st->plain_class && !JS_IsProxy(v)) {
    copy = remember(ctx, st, v, JS_NewObject(ctx));
  } else if (!JS_IsProxy(v) && is_primitive_wrapper(ctx, st, v)) {
    return clone_primitive_wrapper(ctx, st, v);
  } else {
    return clone_error(ctx, "object");
  }
  if (JS_IsException(copy)) return copy;
  if (!clone_properties(ctx, st, v, copy)) {
    JS_FreeValue(ctx, copy);
    return JS_EXCEPTION;
  }
  return copy;
}

static JSValue clone_value(JSContext *ctx, clone_state *st, JSValueConst v) {
  if (JS_IsSymbol(v)) return clone_error(ctx, "symbol");
  if (!JS_IsObject(v)) return JS_DupValue(ctx, v);
  void *ptr = JS_VALUE_GET_PTR(v);
  auto found = st->seen.find(ptr);
  if (found != st->seen.end()) return JS_DupValue(ctx, found->second);
  if (st->depth >= CLONE_MAX_DEPTH) return clone_error(ctx, "deeply nested value");
  st->depth++;
  JSValue copy = clone_object(ctx, st, v);
  st->depth--;
  return copy;
}

static JSValue window_structured_clone(JSContext *ctx, JSValueConst this_val, int argc,
                                       JSValueConst *argv) {
  (void)this_val;
  clone_state st;
  JSValue probe = JS_NewObject(ctx);
  st.plain_class = JS_GetClassID(probe);
  JSValue object_proto = JS_GetPrototype(ctx, probe);
  JS_FreeValue(ctx, probe);
  probe = JS_NewArray(ctx);
  JSValue array_proto = JS_GetPrototype(ctx, probe);
  JS_FreeValue(ctx, probe);
  st.object_proto = JS_IsObject(object_proto) ? JS_VALUE_GET_PTR(object_proto) : NULL;
  st.array_proto = JS_IsObject(array_proto) ? JS_VALUE_GET_PTR(array_proto) : NULL;
  // The global prototypes live as long as the context: identity only.
  JS_FreeValue(ctx, object_proto);
  JS_FreeValue(ctx, array_proto);
  JSValue out = clone_value(ctx, &st, argc > 0 ? argv[0] : JS_UNDEFINED);
  for (auto &entry : st.seen) JS_FreeValue(ctx, entry.second);
  return out;
}

void js_install_structured_clone(kx_js *js, JSContext *ctx, JSValueConst global) {
  (void)js;
  kx_js_set_fn(ctx, global, "structuredClone", window_structured_clone, 1);
}
