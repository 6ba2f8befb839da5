// The Storage objects localStorage and sessionStorage: the class whose
// methods and own properties are the items of the context's two storage
// tables (kept, loaded and written behind by the script host), and the
// 5 MiB quota error.
#include <string.h>

#include "webapi/webapi_internal.h"

// Gives scripts two objects whose methods and named properties both work on one native storage
// area, reached through the object's opaque pointer. Prototype methods and exotic property hooks
// share the same lookup and store helpers, so setItem and a plain assignment end in storage_set.
// Writes that alter the area pass through area_changed, which flags only localStorage. Reads by
// property name hide items that the prototype chain shadows, whereas getItem finds them. The class
// must be registered before js_install_storage sets its prototype and builds the objects.
static kx_storage_area *storage_of(JSValueConst obj) {
  return (kx_storage_area *)JS_GetOpaque(obj, kx_js_class_id(KX_JS_CLASS_STORAGE));
}

// Records a change of `area`: the context's localStorage becomes dirty.
static void area_changed(JSContext *ctx, kx_storage_area *area) {
  kx_js *js = kx_js_from_context(ctx);
  // A change to sessionStorage leaves the flag alone, as does a context without host state.
  if (js && area == js->local_storage) js->ls_dirty = 1;
}

// Answers a method called on a foreign receiver, such as getItem.call({}), for which storage_of
// gives NULL.
static JSValue illegal_invocation(JSContext *ctx) {
  return JS_ThrowTypeError(ctx, "Illegal invocation");
}

// Builds the error through the page's global DOMException, which script may have replaced or
// removed. When that gives no object, a plain Error with the same name and message is thrown
// instead, so callers always end with an exception pending.
static JSValue throw_quota_exceeded(JSContext *ctx) {
  static const char message[] = "Storage quota exceeded";
  JSValue global = JS_GetGlobalObject(ctx);
  JSValue ctor = JS_GetPropertyStr(ctx, global, "DOMException");
  JS_FreeValue(ctx, global);
  JSValue error = JS_UNDEFINED;
  if (JS_IsConstructor(ctx, ctor)) {
    JSValue args[2] = {JS_NewString(ctx, message), JS_NewString(ctx, "QuotaExceededError")};
    error = JS_CallConstructor(ctx, ctor, 2, args);
    // The constructor call only borrows its arguments, so both strings are still ours to free.
    JS_FreeValue(ctx, args[0]);
    JS_FreeValue(ctx, args[1]);
  }
  JS_FreeValue(ctx, ctor);
  // An exception raised by the constructor is dropped here, so that the quota error is the one
  // script sees.
  if (JS_IsException(error)) JS_FreeValue(ctx, JS_GetException(ctx));
  if (!JS_IsObject(error)) {
    JS_FreeValue(ctx, error);
    error = JS_NewError(ctx);
    JS_SetPropertyStr(ctx, error, "name", JS_NewString(ctx, "QuotaExceededError"));
    JS_SetPropertyStr(ctx, error, "message", JS_NewString(ctx, message));
    JS_SetPropertyStr(ctx, error, "code", JS_NewInt32(ctx, 22));
  }
  // JS_Throw takes over the reference to the error, so it is not freed here.
  return JS_Throw(ctx, error);
}

// Converts `value` with the engine's ToString; NULL with an exception.
static const char *to_text(JSContext *ctx, JSValueConst value, size_t *len) {
  return JS_ToCStringLen(ctx, len, value);
}

// Sets an item from script values; -1 with an exception pending.
static int storage_set(JSContext *ctx, kx_storage_area *area, JSValueConst key,
                       JSValueConst value) {
  size_t key_len = 0, value_len = 0;
  const char *k = to_text(ctx, key, &key_len);
  if (!k) return -1;
  // Both conversions finish before the area is touched: either can run a script's toString, which
  // may throw or itself change storage. A failure on the value must still release the key text.
  const char *v = to_text(ctx, value, &value_len);
  if (!v) {
    JS_FreeCString(ctx, k);
    return -1;
  }
  // Negative means the item was refused and becomes the quota error, zero means nothing changed
  // and positive means the area was altered. Only the last marks it dirty, so storing an equal
  // value causes no write.
  int changed = kx_storage_area_put(area, k, key_len, v, value_len);
  JS_FreeCString(ctx, k);
  JS_FreeCString(ctx, v);
  if (changed < 0) {
    throw_quota_exceeded(ctx);
    return -1;
  }
  if (changed) area_changed(ctx, area);
  return 0;
}

static JSValue kx_storage_get_item(JSContext *ctx, JSValueConst this_val, int argc,
                                   JSValueConst *argv) {
  kx_storage_area *area = storage_of(this_val);
  if (!area) return illegal_invocation(ctx);
  size_t len = 0;
  // A missing argument is converted like undefined, so getItem() looks up the key "undefined".
  const char *key = to_text(ctx, argc >= 1 ? argv[0] : JS_UNDEFINED, &len);
  if (!key) return JS_EXCEPTION;
  size_t value_len = 0;
  const char *value = kx_storage_area_lookup(area, key, len, &value_len);
  // The string is copied into the engine while the borrowed value is still valid. An absent item
  // gives null, but an empty one gives "".
  JSValue result = value ? JS_NewStringLen(ctx, value, value_len) : JS_NULL;
  JS_FreeCString(ctx, key);
  return result;
}

static JSValue kx_storage_set_item(JSContext *ctx, JSValueConst this_val, int argc,
                                   JSValueConst *argv) {
  kx_storage_area *area = storage_of(this_val);
  if (!area) return illegal_invocation(ctx);
  if (storage_set(ctx, area, argc >= 1 ? argv[0] : JS_UNDEFINED,
                  argc >= 2 ? argv[1] : JS_UNDEFINED) < 0)
    return JS_EXCEPTION;
  return JS_UNDEFINED;
}

static JSValue kx_storage_remove_item(JSContext *ctx, JSValueConst this_val, int argc,
                                      JSValueConst *argv) {
  kx_storage_area *area = storage_of(this_val);
  if (!area) return illegal_invocation(ctx);
  size_t len = 0;
  const char *key = to_text(ctx, argc >= 1 ? argv[0] : JS_UNDEFINED, &len);
  if (!key) return JS_EXCEPTION;
  // Removing an absent key is no error and does not mark the area dirty.
  if (kx_storage_area_remove(area, key, len)) area_changed(ctx, area);
  JS_FreeCString(ctx, key);
  return JS_UNDEFINED;
}

static JSValue kx_storage_clear(JSContext *ctx, JSValueConst this_val, int argc,
                                JSValueConst *argv) {
  (void)argc, (void)argv;
  kx_storage_area *area = storage_of(this_val);
  if (!area) return illegal_invocation(ctx);
  // Clearing an empty area is not a change, so it causes no write.
  if (kx_storage_area_length(area) > 0) {
    kx_storage_area_clear(area);
    area_changed(ctx, area);
  }
  return JS_UNDEFINED;
}

static JSValue kx_storage_key(JSContext *ctx, JSValueConst this_val, int argc,
                              JSValueConst *argv) {
  kx_storage_area *area = storage_of(this_val);
  if (!area) return illegal_invocation(ctx);
  double index = 0;
  if (argc >= 1 && JS_ToFloat64(ctx, &index, argv[0]) < 0) return JS_EXCEPTION;
  // The length is read after the conversion, which may have run script that changed the area. The
  // negated test also catches NaN, and the range check keeps the cast below defined. With three
  // items, 2.9 gives the key at 2, while 3 and -0.5 give null.
  if (!(index >= 0) || index >= (double)kx_storage_area_length(area)) return JS_NULL;
  size_t key_len = 0;
  const char *key = kx_storage_area_key(area, (uint32_t)index, &key_len);
  return key ? JS_NewStringLen(ctx, key, key_len) : JS_NULL;
}

static JSValue kx_storage_length(JSContext *ctx, JSValueConst this_val) {
  kx_storage_area *area = storage_of(this_val);
  if (!area) return illegal_invocation(ctx);
  return JS_NewUint32(ctx, kx_storage_area_length(area));
}

// These names also decide what on_prototype hides: adding a member here makes an item of that name
// unreadable as a property, though getItem still returns it.
static const JSCFunctionListEntry kx_storage_proto_funcs[] = {
    JS_CFUNC_DEF("getItem", 1, kx_storage_get_item),
    JS_CFUNC_DEF("setItem", 2, kx_storage_set_item),
    JS_CFUNC_DEF("removeItem", 1, kx_storage_remove_item),
    JS_CFUNC_DEF("clear", 0, kx_storage_clear),
    JS_CFUNC_DEF("key", 1, kx_storage_key),
    JS_CGETSET_DEF("length", kx_storage_length, NULL),
};

// Items show as own properties of the Storage object, except names that
// the prototype chain has (getItem, length, toString, ...): those read the
// prototype's member, while assigning to them still sets the item.

// The item key an atom names (owned by the engine: JS_FreeCString), or NULL
// for symbols.
static const char *atom_key(JSContext *ctx, JSAtom atom, size_t *len) {
  JSValue name = JS_AtomToValue(ctx, atom);
  int symbol = JS_IsSymbol(name);
  JS_FreeValue(ctx, name);
  if (symbol) return NULL;
  const char *key = JS_AtomToCStringLen(ctx, len, atom);
  // The exception is cleared because callers treat NULL as "no such item" and would otherwise
  // leave it pending.
  if (!key) JS_FreeValue(ctx, JS_GetException(ctx));
  return key;
}

// Asks whether the name exists without reading it, since the length getter would throw on the bare
// prototype. A failed query counts as not found and its exception is dropped.
static int on_prototype(JSContext *ctx, JSValueConst obj, JSAtom atom) {
  JSValue proto = JS_GetPrototype(ctx, obj);
  int found = JS_IsObject(proto) ? JS_HasProperty(ctx, proto, atom) : 0;
  JS_FreeValue(ctx, proto);
  if (found < 0) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    return 0;
  }
  return found;
}

// The value of the item named by `atom` when the item shows as an own
// property (borrowed until the area next changes), else NULL. With `remove`
// set, a visible item is removed instead (the answer then only tells
// whether one was).
static const char *visible_item(JSContext *ctx, JSValueConst obj, JSAtom atom, size_t *value_len,
                                int remove) {
  kx_storage_area *area = storage_of(obj);
  if (!area) return NULL;
  size_t len = 0;
  const char *key = atom_key(ctx, atom, &len);
  if (!key) return NULL;
  const char *value = kx_storage_area_lookup(area, key, len, value_len);
  // The prototype is consulted only for items that exist. A shadowed item is reported as absent
  // and is therefore not removed either.
  if (value && on_prototype(ctx, obj, atom)) value = NULL;
  if (value && remove) {
    kx_storage_area_remove(area, key, len);
    area_changed(ctx, area);
  }
  JS_FreeCString(ctx, key);
  return value;
}

static int storage_get_own_property(JSContext *ctx, JSPropertyDescriptor *desc,
                                    JSValueConst obj, JSAtom prop) {
  size_t value_len = 0;
  const char *value = visible_item(ctx, obj, prop, &value_len, 0);
  if (!value) return 0;
  // The engine passes no descriptor when it only asks whether the property exists.
  if (desc) {
    desc->flags = JS_PROP_ENUMERABLE | JS_PROP_WRITABLE | JS_PROP_CONFIGURABLE;
    desc->value = JS_NewStringLen(ctx, value, value_len);
    desc->getter = JS_UNDEFINED;
    desc->setter = JS_UNDEFINED;
  }
  return 1;
}

static int storage_get_own_property_names(JSContext *ctx, JSPropertyEnum **ptab, uint32_t *plen,
                                          JSValueConst obj) {
  *ptab = NULL;
  *plen = 0;
  kx_storage_area *area = storage_of(obj);
  uint32_t count = kx_storage_area_length(area);
  // The extra entry keeps the request above zero bytes for an empty area, so NULL means that
  // allocation failed.
  JSPropertyEnum *tab = (JSPropertyEnum *)js_mallocz(ctx, sizeof(JSPropertyEnum) * (count + 1));
  if (!tab) return -1;
  uint32_t n = 0;
  for (uint32_t i = 0; i < count; i++) {
    size_t key_len = 0;
    const char *key = kx_storage_area_key(area, i, &key_len);
    JSAtom atom = JS_NewAtomLen(ctx, key, key_len);
    if (atom == JS_ATOM_NULL) {
      JS_FreeValue(ctx, JS_GetException(ctx));
      continue;
    }
    // Hidden names are left out, and n advances only for kept ones. Keys "a", "getItem" and "b"
    // fill entries 0 and 1 and give a length of 2.
    if (on_prototype(ctx, obj, atom)) {
      JS_FreeAtom(ctx, atom);
      continue;
    }
    // The atom's reference passes to the table, which the engine frees; skipped atoms are released
    // above.
    tab[n].atom = atom;
    tab[n].is_enumerable = true;
    n++;
  }
  *ptab = tab;
  *plen = n;
  return 0;
}

// Deletion reports success even when nothing was removed. With an item called "getItem", delete
// leaves it in place, and only removeItem or clear takes it out.
static int storage_delete_property(JSContext *ctx, JSValueConst obj, JSAtom prop) {
  size_t value_len = 0;
  visible_item(ctx, obj, prop, &value_len, 1);
  return 1;
}

// Sets the item `prop` to the text of `value`; -1 with an exception.
static int storage_set_named(JSContext *ctx, JSValueConst obj, JSAtom prop, JSValueConst value) {
  kx_storage_area *area = storage_of(obj);
  if (!area) return 1;
  JSValue name = JS_AtomToValue(ctx, prop);
  if (JS_IsSymbol(name)) {
    // Symbol-named properties are not items and are not kept.
    JS_FreeValue(ctx, name);
    return 1;
  }
  int rc = storage_set(ctx, area, name, value);
  JS_FreeValue(ctx, name);
  return rc < 0 ? -1 : 1;
}

static int storage_define_own_property(JSContext *ctx, JSValueConst this_obj, JSAtom prop,
                                       JSValueConst val, JSValueConst getter,
                                       JSValueConst setter, int flags) {
  (void)getter, (void)setter;
  // An item is plain text, so a getter or setter cannot be kept. The define fails with a TypeError
  // if the caller asked for throwing, otherwise with a quiet false.
  if (flags & (JS_PROP_HAS_GET | JS_PROP_HAS_SET)) {
    if (flags & JS_PROP_THROW) {
      JS_ThrowTypeError(ctx, "Storage items cannot be accessors");
      return -1;
    }
    return 0;
  }
  // A descriptor without a value succeeds and changes nothing. Attributes such as writable are
  // ignored too, as items always report all three as set.
  if (!(flags & JS_PROP_HAS_VALUE)) return 1;
  return storage_set_named(ctx, this_obj, prop, val);
}

// Having this hook makes assignment bypass the prototype: storage.length = 5 stores the item
// "length" with text "5", while reading storage.length still gives the item count.
static int storage_set_property(JSContext *ctx, JSValueConst obj, JSAtom atom, JSValueConst value,
                                JSValueConst receiver, int flags) {
  (void)receiver, (void)flags;
  return storage_set_named(ctx, obj, atom, value);
}

// The entries are positional and must follow the engine's order. The two NULLs leave the has and
// get hooks unset, so the engine uses the own-property hook and then the prototype chain.
static JSClassExoticMethods kx_storage_exotic = {
    storage_get_own_property,
    storage_get_own_property_names,
    storage_delete_property,
    storage_define_own_property,
    NULL,
    NULL,
    storage_set_property,
};

void js_storage_class_define(void) {
  JSClassDef def = {};
  def.class_name = "Storage";
  // The runtime keeps this pointer, so the table must be static, unlike def itself.
  def.exotic = &kx_storage_exotic;
  kx_js_class_define(KX_JS_CLASS_STORAGE, &def);
}

// The object borrows the area, and the class has no finalizer to free it, so the area must outlive
// the object.
static JSValue storage_object(JSContext *ctx, kx_storage_area *area) {
  JSValue obj = JS_NewObjectClass(ctx, (int)kx_js_class_id(KX_JS_CLASS_STORAGE));
  if (!JS_IsException(obj)) JS_SetOpaque(obj, area);
  return obj;
}

void js_install_storage(kx_js *js, JSContext *ctx, JSValueConst global) {
  JSValue proto = JS_NewObject(ctx);
  JS_SetPropertyFunctionList(ctx, proto, kx_storage_proto_funcs,
                             (int)G_N_ELEMENTS(kx_storage_proto_funcs));
  // Must come before the objects are created, because they take their prototype from the context's
  // class entry. The call also takes over the reference to proto.
  JS_SetClassProto(ctx, kx_js_class_id(KX_JS_CLASS_STORAGE), proto);
  JS_SetPropertyStr(ctx, global, "localStorage", storage_object(ctx, js->local_storage));
  JS_SetPropertyStr(ctx, global, "sessionStorage", storage_object(ctx, js->session_storage));
}
