// Engine-private keys: the private symbols under which the engine keeps its
// state on ordinary script objects. Each is made on first use, released
// with the context and never handed to page code, and the engine's reads and writes through
// them never run page code (a proxy is looked through, not asked).
#include "script/script_internal.h"

// A proxy chain is followed this far; a longer one holds no engine state.
enum { PROXY_DEPTH_LIMIT = 16 };

void js_keys_teardown(kx_js *js) {
  for (int32_t i = 0; i < KX_JS_KEY_COUNT; i++) {
    if (js->keys[i] != JS_ATOM_NULL) JS_FreeAtom(js->context, js->keys[i]);
    js->keys[i] = JS_ATOM_NULL;
  }
}

JSAtom kx_js_key_atom(JSContext *ctx, int32_t key) {
  kx_js *js = kx_js_from_context(ctx);
  if (!js || key < 0 || key >= KX_JS_KEY_COUNT) return JS_ATOM_NULL;
  // Each key is made on its first use and lives as long as the context.
  if (js->keys[key] == JS_ATOM_NULL) {
    JSValue symbol = JS_NewPrivateSymbol(ctx, "kx");
    if (JS_IsException(symbol)) {
      JS_FreeValue(ctx, JS_GetException(ctx));
      return JS_ATOM_NULL;
    }
    js->keys[key] = JS_ValueToAtom(ctx, symbol);
    JS_FreeValue(ctx, symbol);
  }
  return js->keys[key];
}

JSValue kx_js_key_symbol(JSContext *ctx, int32_t key) {
  JSAtom atom = kx_js_key_atom(ctx, key);
  return atom == JS_ATOM_NULL ? JS_UNDEFINED : JS_AtomToValue(ctx, atom);
}

// The object that holds engine state for `obj`: itself, or the target at
// the end of a proxy chain. Returns owned, or undefined.
static JSValue holder_of(JSContext *ctx, JSValueConst obj) {
  if (!JS_IsObject(obj)) return JS_UNDEFINED;
  JSValue holder = JS_DupValue(ctx, obj);
  for (int i = 0; JS_IsProxy(holder); i++) {
    JSValue target = i < PROXY_DEPTH_LIMIT ? JS_GetProxyTarget(ctx, holder) : JS_UNDEFINED;
    JS_FreeValue(ctx, holder);
    holder = target;
  }
  if (JS_IsObject(holder)) return holder;
  if (JS_IsException(holder)) JS_FreeValue(ctx, JS_GetException(ctx));
  JS_FreeValue(ctx, holder);
  return JS_UNDEFINED;
}

JSValue kx_js_key_get(JSContext *ctx, JSValueConst obj, int32_t key) {
  JSAtom atom = kx_js_key_atom(ctx, key);
  if (atom == JS_ATOM_NULL) return JS_UNDEFINED;
  JSValue holder = holder_of(ctx, obj);
  if (JS_IsUndefined(holder)) return JS_UNDEFINED;
  JSPropertyDescriptor desc;
  int has = JS_GetOwnProperty(ctx, &desc, holder, atom);
  JS_FreeValue(ctx, holder);
  if (has < 0) JS_FreeValue(ctx, JS_GetException(ctx));
  if (has <= 0) return JS_UNDEFINED;
  JS_FreeValue(ctx, desc.getter);
  JS_FreeValue(ctx, desc.setter);
  return desc.value;
}

int kx_js_key_truthy(JSContext *ctx, JSValueConst obj, int32_t key) {
  JSValue v = kx_js_key_get(ctx, obj, key);
  int b = JS_ToBool(ctx, v);
  JS_FreeValue(ctx, v);
  return b > 0 ? 1 : 0;
}

int kx_js_key_set(JSContext *ctx, JSValueConst obj, int32_t key, JSValue value) {
  JSAtom atom = kx_js_key_atom(ctx, key);
  JSValue holder = atom == JS_ATOM_NULL ? JS_UNDEFINED : holder_of(ctx, obj);
  if (JS_IsUndefined(holder)) {
    JS_FreeValue(ctx, value);
    return 0;
  }
  int ok = JS_DefinePropertyValue(ctx, holder, atom, value,
                                  JS_PROP_WRITABLE | JS_PROP_CONFIGURABLE);
  JS_FreeValue(ctx, holder);
  if (ok < 0) JS_FreeValue(ctx, JS_GetException(ctx));
  return ok > 0 ? 1 : 0;
}
