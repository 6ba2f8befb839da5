// Event constructors, the window and document listener methods, the base
// interface constructor, and the listener mechanism of script-side objects
// that are not nodes (listener arrays under an engine-private key). The
// constructors are installed from the interface table (interfaces.cpp).
#include <string.h>

#include "script/script_internal.h"

// An init member converted to a 32-bit integer; absent, null or undefined
// (or a failed conversion) gives `fallback`.
static int32_t member_int(JSContext *ctx, JSValueConst init, const char *name, int32_t fallback) {
  // Converts as JavaScript does: "12.7" gives 12 and 4294967297 wraps to 1. A failed conversion
  // may already have written to n, so the fallback is put back after the exception is cleared.
  JSValue v = kx_js_dict_get(ctx, init, name);
  int32_t n = fallback;
  if (!JS_IsNull(v) && !JS_IsUndefined(v)) {
    if (JS_ToInt32(ctx, &n, v) < 0) {
      kx_js_clear_exception(ctx);
      n = fallback;
    }
  }
  JS_FreeValue(ctx, v);
  return n;
}

// Like member_int but keeps fractions and has a fixed default: absent, null, undefined or a failed
// conversion gives 0. A value that converts to NaN is not a failure and is returned as NaN.
static double member_double(JSContext *ctx, JSValueConst init, const char *name) {
  JSValue v = kx_js_dict_get(ctx, init, name);
  double d = 0;
  if (!JS_IsNull(v) && !JS_IsUndefined(v)) {
    if (JS_ToFloat64(ctx, &d, v) < 0) {
      kx_js_clear_exception(ctx);
      d = 0;
    }
  }
  JS_FreeValue(ctx, v);
  return d;
}

// The init member as is; `fallback` when absent or undefined.
static JSValue member_value(JSContext *ctx, JSValueConst init, const char *name,
                            JSValue fallback) {
  // Takes ownership of `fallback`: it is either returned or freed here, so the caller must not
  // free it. Null counts as a value and is passed through; only undefined selects the fallback.
  JSValue v = kx_js_dict_get(ctx, init, name);
  if (JS_IsUndefined(v)) return fallback;
  JS_FreeValue(ctx, fallback);
  return v;
}

// Null is treated like a missing member and gives "", not the text "null". Other values are
// converted, so a key of 65 becomes "65". The caller owns the result, which is a string even when
// a script's toString throws.
static JSValue member_string(JSContext *ctx, JSValueConst init, const char *name) {
  JSValue v = member_value(ctx, init, name, JS_UNDEFINED);
  if (JS_IsUndefined(v) || JS_IsNull(v)) return JS_NewString(ctx, "");
  JSValue s = JS_ToString(ctx, v);
  JS_FreeValue(ctx, v);
  if (JS_IsException(s)) {
    kx_js_clear_exception(ctx);
    return JS_NewString(ctx, "");
  }
  return s;
}

// Each of the four names is written as a real boolean, whatever the init held, so the raw value
// copied by kx_event_ctor does not stay on the event.
void kx_event_apply_modifier_init(JSContext *ctx, JSValueConst event, JSValueConst init) {
  static const char *const names[] = {"shiftKey", "ctrlKey", "altKey", "metaKey"};
  for (const char *name : names)
    JS_SetPropertyStr(ctx, event, name, JS_NewBool(ctx, kx_js_prop_truthy(ctx, init, name)));
}

// The fields an event's own code keeps (kx_event_field_set): an init
// member of one of these names is not copied onto a new event.
static int event_field_name(const char *name) {
  // Keep this list in step with the fields kx_event_ctor sets itself. "composed" is not among
  // them: it is copied first and then overwritten with a boolean.
  static const char *const names[] = {"type", "target", "currentTarget", "eventPhase",
                                      "bubbles", "cancelable", "defaultPrevented",
                                      "isTrusted", "timeStamp"};
  for (const char *n : names)
    if (strcmp(n, name) == 0) return 1;
  return 0;
}

// The new object of a constructor call: with `new`, its prototype is the
// new target's `prototype` (when an object).
static JSValue new_event_object(JSContext *ctx, JSValueConst new_target) {
  // The engine passes an undefined new target when the constructor is called without `new`.
  if (JS_IsUndefined(new_target)) return JS_NewObject(ctx);
  // Reading the prototype from the new target, not from a fixed interface, is what gives a
  // script's subclass instances their own methods. The read can run script, so it may throw, and
  // that exception goes back to the caller.
  JSValue proto = JS_GetPropertyStr(ctx, new_target, "prototype");
  if (JS_IsException(proto)) return proto;
  JSValue obj = JS_IsObject(proto) ? JS_NewObjectProto(ctx, proto) : JS_NewObject(ctx);
  JS_FreeValue(ctx, proto);
  return obj;
}

// Builds the object that the more specific constructors below extend. The order matters: init
// members are copied first, then the event's own fields and methods are set over them, so an init
// member named preventDefault cannot replace the method. Bad init members and a failing type
// conversion are absorbed rather than thrown; only failure to create the object is returned as an
// exception.
JSValue kx_event_ctor(JSContext *ctx, JSValueConst new_target, int argc, JSValueConst *argv) {
  (void)new_target;
  // Constructed events are plain objects (not instances of the interface).
  JSValue event = JS_NewObject(ctx);
  if (JS_IsException(event)) return event;
  // Borrowed from argv, so it is not freed here. Without a second argument it is undefined and the
  // copy below is skipped.
  JSValueConst init = argc >= 2 ? argv[1] : JS_UNDEFINED;
  if (JS_IsObject(init)) {
    JSPropertyEnum *tab = NULL;
    uint32_t len = 0;
    // Only own, enumerable, string-named members are copied; symbols and inherited members are
    // left out.
    if (JS_GetOwnPropertyNames(ctx, &tab, &len, init, JS_GPN_STRING_MASK | JS_GPN_ENUM_ONLY) ==
        0) {
      for (uint32_t i = 0; i < len; i++) {
        const char *name = JS_AtomToCString(ctx, tab[i].atom);
        int field = name && event_field_name(name);
        JS_FreeCString(ctx, name);
        if (field) continue;
        JSValue v = JS_GetProperty(ctx, init, tab[i].atom);
        // A getter that throws loses only its own member; the copy goes on with the next name.
        if (JS_IsException(v)) {
          kx_js_clear_exception(ctx);
          continue;
        }
        // JS_SetProperty takes over v, so there is nothing to free on this path.
        JS_SetProperty(ctx, event, tab[i].atom, v);
      }
      JS_FreePropertyEnum(ctx, tab, len);
    } else {
      kx_js_clear_exception(ctx);
    }
  }
  // No argument gives an empty type. The conversion can run a script's toString; if that throws,
  // the type is empty as well.
  JSValue type = argc >= 1 ? JS_ToString(ctx, argv[0]) : JS_NewString(ctx, "");
  if (JS_IsException(type)) {
    kx_js_clear_exception(ctx);
    type = JS_NewString(ctx, "");
  }
  // These fields go through kx_event_field_set, which makes them read-only to scripts, while
  // members copied from the init stay writable.
  kx_event_field_set(ctx, event, "type", type);
  kx_event_field_set(ctx, event, "target", JS_NULL);
  kx_event_field_set(ctx, event, "currentTarget", JS_NULL);
  kx_event_field_set(ctx, event, "defaultPrevented", JS_FALSE);
  kx_event_field_set(ctx, event, "eventPhase", JS_NewInt32(ctx, 0));
  kx_event_field_set(ctx, event, "bubbles", JS_NewBool(ctx, kx_js_prop_truthy(ctx, init, "bubbles")));
  kx_event_field_set(ctx, event, "cancelable",
                     JS_NewBool(ctx, kx_js_prop_truthy(ctx, init, "cancelable")));
  // Set as an ordinary writable property, replacing a raw value the copy may have left, so that
  // `composed: 1` reads as true.
  JS_SetPropertyStr(ctx, event, "composed", JS_NewBool(ctx, kx_js_prop_truthy(ctx, init, "composed")));
  // The 0 marks the event as made by script: isTrusted becomes false, and the creation time is
  // stamped.
  kx_event_origin_set(ctx, event, 0);
  js_event_add_methods(ctx, event);
  return event;
}

// Adds `detail` to the base event. The copy in kx_event_ctor already covers a detail the init
// owns; setting it again makes the property exist, as null, when the init has none.
JSValue kx_custom_event_ctor(JSContext *ctx, JSValueConst new_target, int argc,
                             JSValueConst *argv) {
  JSValue event = kx_event_ctor(ctx, new_target, argc, argv);
  if (JS_IsException(event)) return event;
  JSValueConst init = argc >= 2 ? argv[1] : JS_UNDEFINED;
  JS_SetPropertyStr(ctx, event, "detail", member_value(ctx, init, "detail", JS_NULL));
  return event;
}

// Replaces the raw copied members with converted ones. One pair of coordinates feeds all the
// others: clientX 40 and clientY 25 give pageX, screenX and offsetX 40 and pageY, screenY and
// offsetY 25. A screenX of 900 in the same init is therefore overwritten with 40, and the movement
// fields are fixed at 0.
static void mouse_fields(JSContext *ctx, JSValueConst event, JSValueConst init) {
  int32_t cx = member_int(ctx, init, "clientX", 0), cy = member_int(ctx, init, "clientY", 0);
  JS_SetPropertyStr(ctx, event, "clientX", JS_NewInt32(ctx, cx));
  JS_SetPropertyStr(ctx, event, "clientY", JS_NewInt32(ctx, cy));
  JS_SetPropertyStr(ctx, event, "button", JS_NewInt32(ctx, member_int(ctx, init, "button", 0)));
  JS_SetPropertyStr(ctx, event, "buttons", JS_NewInt32(ctx, member_int(ctx, init, "buttons", 0)));
  // An integer here, unlike the free-form detail of kx_custom_event_ctor.
  JS_SetPropertyStr(ctx, event, "detail", JS_NewInt32(ctx, member_int(ctx, init, "detail", 0)));
  JS_SetPropertyStr(ctx, event, "pageX", JS_NewInt32(ctx, cx));
  JS_SetPropertyStr(ctx, event, "screenX", JS_NewInt32(ctx, cx));
  JS_SetPropertyStr(ctx, event, "offsetX", JS_NewInt32(ctx, cx));
  JS_SetPropertyStr(ctx, event, "pageY", JS_NewInt32(ctx, cy));
  JS_SetPropertyStr(ctx, event, "screenY", JS_NewInt32(ctx, cy));
  JS_SetPropertyStr(ctx, event, "offsetY", JS_NewInt32(ctx, cy));
  JS_SetPropertyStr(ctx, event, "movementX", JS_NewInt32(ctx, 0));
  JS_SetPropertyStr(ctx, event, "movementY", JS_NewInt32(ctx, 0));
  JS_SetPropertyStr(ctx, event, "relatedTarget",
                    member_value(ctx, init, "relatedTarget", JS_NULL));
  kx_event_apply_modifier_init(ctx, event, init);
}

// The base event must exist before mouse_fields runs: the copy puts clientX "12.7" on it as a
// string, and mouse_fields then replaces that with the integer 12.
JSValue kx_mouse_event_ctor(JSContext *ctx, JSValueConst new_target, int argc,
                            JSValueConst *argv) {
  JSValue event = kx_event_ctor(ctx, new_target, argc, argv);
  if (JS_IsException(event)) return event;
  mouse_fields(ctx, event, argc >= 2 ? argv[1] : JS_UNDEFINED);
  return event;
}

// Stacks on the mouse constructor, so a wheel event also has the coordinates, buttons and modifier
// keys. The deltas are doubles, so a step of 0.5 survives; deltaMode is cut to an integer.
JSValue kx_wheel_event_ctor(JSContext *ctx, JSValueConst new_target, int argc,
                            JSValueConst *argv) {
  JSValue event = kx_mouse_event_ctor(ctx, new_target, argc, argv);
  if (JS_IsException(event)) return event;
  JSValueConst init = argc >= 2 ? argv[1] : JS_UNDEFINED;
  JS_SetPropertyStr(ctx, event, "deltaX", JS_NewFloat64(ctx, member_double(ctx, init, "deltaX")));
  JS_SetPropertyStr(ctx, event, "deltaY", JS_NewFloat64(ctx, member_double(ctx, init, "deltaY")));
  JS_SetPropertyStr(ctx, event, "deltaZ", JS_NewFloat64(ctx, member_double(ctx, init, "deltaZ")));
  JS_SetPropertyStr(ctx, event, "deltaMode",
                    JS_NewInt32(ctx, member_int(ctx, init, "deltaMode", 0)));
  return event;
}

// Makes sure the three touch lists exist as objects, so a listener can read touches.length on an
// event built without an init.
JSValue kx_touch_event_ctor(JSContext *ctx, JSValueConst new_target, int argc,
                            JSValueConst *argv) {
  JSValue event = kx_event_ctor(ctx, new_target, argc, argv);
  if (JS_IsException(event)) return event;
  JSValueConst init = argc >= 2 ? argv[1] : JS_UNDEFINED;
  static const char *const lists[] = {"touches", "targetTouches", "changedTouches"};
  for (const char *name : lists) {
    JSValue v = member_value(ctx, init, name, JS_UNDEFINED);
    // Missing, null and primitive values are replaced by a new empty array, a separate one for
    // each name. An object is kept as given, without a check that it is an array.
    if (!JS_IsObject(v)) {
      JS_FreeValue(ctx, v);
      v = JS_NewArray(ctx);
    }
    JS_SetPropertyStr(ctx, event, name, v);
  }
  kx_event_apply_modifier_init(ctx, event, init);
  return event;
}

// Overwrites the raw copies with strings, integers and booleans of fixed type. Note the dependency
// between the codes: keyCode has to be read before `which`, since it serves as that member's
// default.
JSValue kx_keyboard_event_ctor(JSContext *ctx, JSValueConst new_target, int argc,
                               JSValueConst *argv) {
  JSValue event = kx_event_ctor(ctx, new_target, argc, argv);
  if (JS_IsException(event)) return event;
  JSValueConst init = argc >= 2 ? argv[1] : JS_UNDEFINED;
  JS_SetPropertyStr(ctx, event, "key", member_string(ctx, init, "key"));
  JS_SetPropertyStr(ctx, event, "code", member_string(ctx, init, "code"));
  int32_t key_code = member_int(ctx, init, "keyCode", 0);
  JS_SetPropertyStr(ctx, event, "keyCode", JS_NewInt32(ctx, key_code));
  // An init of {keyCode: 13} gives a `which` of 13, while {keyCode: 13, which: 0} keeps the 0,
  // because only absent, null or unconvertible values take the fallback.
  JS_SetPropertyStr(ctx, event, "which", JS_NewInt32(ctx, member_int(ctx, init, "which", key_code)));
  JS_SetPropertyStr(ctx, event, "charCode", JS_NewInt32(ctx, 0));
  JS_SetPropertyStr(ctx, event, "location", JS_NewInt32(ctx, member_int(ctx, init, "location", 0)));
  JS_SetPropertyStr(ctx, event, "repeat", JS_NewBool(ctx, kx_js_prop_truthy(ctx, init, "repeat")));
  JS_SetPropertyStr(ctx, event, "isComposing",
                    JS_NewBool(ctx, kx_js_prop_truthy(ctx, init, "isComposing")));
  kx_event_apply_modifier_init(ctx, event, init);
  return event;
}

// A missing submitter reads as null rather than undefined; a given one is stored as is, without a
// check that it is an element.
JSValue kx_submit_event_ctor(JSContext *ctx, JSValueConst new_target, int argc,
                             JSValueConst *argv) {
  JSValue event = kx_event_ctor(ctx, new_target, argc, argv);
  if (JS_IsException(event)) return event;
  JSValueConst init = argc >= 2 ? argv[1] : JS_UNDEFINED;
  JS_SetPropertyStr(ctx, event, "submitter", member_value(ctx, init, "submitter", JS_NULL));
  return event;
}

// The base interface constructors (EventTarget, Node, ...): an event-like
// object whose prototype is the constructor's `prototype`.
JSValue kx_window_event_ctor(JSContext *ctx, JSValueConst new_target, int argc,
                             JSValueConst *argv) {
  // This has to come first: js_ce_construct answers undefined when the call is not its concern.
  // Anything else, an exception included, is the final result.
  JSValue element = js_ce_construct(ctx, new_target);
  if (!JS_IsUndefined(element)) return element;
  JSValue obj = new_event_object(ctx, new_target);
  if (JS_IsException(obj)) return obj;
  // The type is stored as given, without the string conversion kx_event_ctor does; the dispatch
  // functions convert it when they read it.
  if (argc >= 1) kx_event_field_set(ctx, obj, "type", JS_DupValue(ctx, argv[0]));
  JSValueConst init = argc >= 2 ? argv[1] : JS_UNDEFINED;
  if (JS_IsObject(init)) {
    // Kept unconverted too: an init object without these members leaves them undefined, while a
    // missing init gives false below.
    kx_event_field_set(ctx, obj, "bubbles", member_value(ctx, init, "bubbles", JS_UNDEFINED));
    kx_event_field_set(ctx, obj, "cancelable", member_value(ctx, init, "cancelable", JS_UNDEFINED));
    JS_SetPropertyStr(ctx, obj, "detail", member_value(ctx, init, "detail", JS_UNDEFINED));
  } else {
    kx_event_field_set(ctx, obj, "bubbles", JS_FALSE);
    kx_event_field_set(ctx, obj, "cancelable", JS_FALSE);
  }
  kx_event_field_set(ctx, obj, "defaultPrevented", JS_FALSE);
  js_event_add_methods(ctx, obj);
  return obj;
}

// ---------------------------------------------------------------------------
// Window and document listener methods (one set, on the document root)
// ---------------------------------------------------------------------------

JSValue kx_document_addEventListener(JSContext *ctx, JSValueConst this_val, int argc,
                                     JSValueConst *argv) {
  (void)this_val;
  // `this` is ignored: a call on the window and one on the document reach the same node, so a
  // listener added through one can be removed through the other.
  kx_js *js = kx_js_from_context(ctx);
  if (!js || !js->document_root) return JS_UNDEFINED;
  return kx_node_add_listener(ctx, js->document_root, argc, argv);
}

JSValue kx_document_removeEventListener(JSContext *ctx, JSValueConst this_val, int argc,
                                        JSValueConst *argv) {
  (void)this_val;
  // Matching is done by kx_node_remove_listener, so the capture flag must be the one used when
  // adding.
  kx_js *js = kx_js_from_context(ctx);
  if (!js || !js->document_root) return JS_UNDEFINED;
  return kx_node_remove_listener(ctx, js->document_root, argc, argv);
}

JSValue kx_document_attachEvent(JSContext *ctx, JSValueConst this_val, int argc,
                                JSValueConst *argv) {
  (void)ctx, (void)this_val, (void)argc, (void)argv;
  return JS_TRUE;
}

// Sends a script's event through the same path as host-made ones and answers false only when the
// event was default-prevented or could not be dispatched at all.
JSValue kx_document_dispatchEvent(JSContext *ctx, JSValueConst this_val, int argc,
                                  JSValueConst *argv) {
  (void)this_val;
  kx_js *js = kx_js_from_context(ctx);
  if (!js || argc < 1 || !js->document_root || !JS_IsObject(argv[0])) return JS_FALSE;
  JSValue type_value = JS_GetPropertyStr(ctx, argv[0], "type");
  const char *type = JS_IsException(type_value) ? NULL : JS_ToCString(ctx, type_value);
  JS_FreeValue(ctx, type_value);
  if (!type) {
    kx_js_clear_exception(ctx);
    return JS_FALSE;
  }
  // The target is the document's wrapper even if the script called this on the window, as the root
  // node stands for both.
  kx_event_field_set(ctx, argv[0], "target", kx_js_node_value(ctx, js->document_root));
  int prevented = 0;
  // The dispatch frees the event it is given, and argv is only borrowed, hence the extra
  // reference. `type` must stay allocated until the call returns.
  kx_js_dispatch_built_event(js, js->document_root, type, JS_DupValue(ctx, argv[0]), &prevented);
  JS_FreeCString(ctx, type);
  return JS_NewBool(ctx, !prevented);
}

// ---------------------------------------------------------------------------
// Script-side targets
// ---------------------------------------------------------------------------

JSValue kx_target_addEventListener(JSContext *ctx, JSValueConst this_val, int argc,
                                   JSValueConst *argv) {
  // Only functions are accepted here; objects with a handleEvent method are ignored, unlike in
  // kx_node_add_listener. The options argument is not read, and nothing checks for duplicates, so
  // adding a function twice calls it twice.
  if (argc < 2 || !JS_IsFunction(ctx, argv[1]) || !JS_IsObject(this_val)) return JS_UNDEFINED;
  JSValue type = JS_ToString(ctx, argv[0]);
  if (JS_IsException(type)) return type;
  JSValue list = kx_js_key_get(ctx, this_val, KX_JS_KEY_LISTENERS);
  if (!JS_IsArray(list)) {
    JS_FreeValue(ctx, list);
    list = JS_NewArray(ctx);
    // The setter takes over the reference it is given, so a duplicate is passed and `list` stays
    // usable below.
    kx_js_key_set(ctx, this_val, KX_JS_KEY_LISTENERS, JS_DupValue(ctx, list));
  }
  JSValue entry = JS_NewObject(ctx);
  JS_SetPropertyStr(ctx, entry, "type", type);
  JS_SetPropertyStr(ctx, entry, "fn", JS_DupValue(ctx, argv[1]));
  // The entry is appended to the existing array, which must not be replaced here:
  // kx_target_listener_current takes an unchanged array to mean that nothing was removed.
  int64_t length = 0;
  JSValue len = JS_GetPropertyStr(ctx, list, "length");
  JS_ToInt64(ctx, &length, len);
  JS_FreeValue(ctx, len);
  JS_SetPropertyInt64(ctx, list, length, entry);
  JS_FreeValue(ctx, list);
  return JS_UNDEFINED;
}

// Builds a new array of the entries to keep and stores it in place of the old one. The old array
// is not edited because a running dispatch may be walking it by index. With entries A, B, A for
// the same type, removing A leaves only B.
JSValue kx_target_removeEventListener(JSContext *ctx, JSValueConst this_val, int argc,
                                      JSValueConst *argv) {
  if (argc < 2 || !JS_IsObject(this_val)) return JS_UNDEFINED;
  JSValue list = kx_js_key_get(ctx, this_val, KX_JS_KEY_LISTENERS);
  if (!JS_IsArray(list)) {
    JS_FreeValue(ctx, list);
    return JS_UNDEFINED;
  }
  const char *type = JS_ToCString(ctx, argv[0]);
  if (!type) {
    JS_FreeValue(ctx, list);
    // A failed conversion of the type is passed on to the calling script, whereas the node
    // versions swallow it.
    return JS_EXCEPTION;
  }
  JSValue kept = JS_NewArray(ctx);
  int64_t length = 0, out = 0;
  JSValue len = JS_GetPropertyStr(ctx, list, "length");
  JS_ToInt64(ctx, &length, len);
  JS_FreeValue(ctx, len);
  for (int64_t i = 0; i < length; i++) {
    JSValue entry = JS_GetPropertyInt64(ctx, list, i);
    int match = 0;
    if (JS_IsObject(entry)) {
      JSValue t = JS_GetPropertyStr(ctx, entry, "type");
      JSValue fn = JS_GetPropertyStr(ctx, entry, "fn");
      const char *ts = JS_ToCString(ctx, t);
      // Functions are compared by identity, through their object pointers. Both values must be
      // known to be objects first, since other values hold no pointer to compare.
      match = ts && strcmp(ts, type) == 0 && JS_IsObject(fn) && JS_IsObject(argv[1]) &&
              JS_VALUE_GET_PTR(fn) == JS_VALUE_GET_PTR(argv[1]);
      if (ts) JS_FreeCString(ctx, ts);
      else kx_js_clear_exception(ctx);
      JS_FreeValue(ctx, t);
      JS_FreeValue(ctx, fn);
    }
    // Each entry read from the old array is owned here: it is either freed or handed over to
    // `kept`, whose next index is `out`.
    if (match)
      JS_FreeValue(ctx, entry);
    else
      JS_SetPropertyInt64(ctx, kept, out++, entry);
  }
  JS_FreeCString(ctx, type);
  kx_js_key_set(ctx, this_val, KX_JS_KEY_LISTENERS, kept);
  JS_FreeValue(ctx, list);
  return JS_UNDEFINED;
}

// Tells a running dispatch whether an entry it holds is still registered. The same array means yes
// at once; a different one means a removal happened, so the entry is searched for by identity. A
// listener removed and added again has a new entry object, so the old one is no longer current and
// the new one waits for the next event.
int kx_target_listener_current(JSContext *ctx, JSValueConst target, JSValueConst list,
                                JSValueConst entry) {
  JSValue now = kx_js_key_get(ctx, target, KX_JS_KEY_LISTENERS);
  int current = 0;
  if (JS_IsObject(now) && JS_VALUE_GET_PTR(now) == JS_VALUE_GET_PTR(list)) {
    current = 1;  // nothing was removed since (adding appends in place)
  } else if (JS_IsArray(now) == 1 && JS_IsObject(entry)) {
    int64_t length = 0;
    if (JS_GetLength(ctx, now, &length) < 0) length = 0;
    for (int64_t i = 0; i < length && !current; i++) {
      JSValue other = JS_GetPropertyInt64(ctx, now, i);
      current = JS_IsObject(other) && JS_VALUE_GET_PTR(other) == JS_VALUE_GET_PTR(entry);
      JS_FreeValue(ctx, other);
    }
  }
  JS_FreeValue(ctx, now);
  if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
  return current;
}

// The on<type> handler, then the listeners of `type` registered when the
// dispatch began: one added meanwhile waits for the next event, one
// removed meanwhile is not called.
static void target_dispatch_with_event(JSContext *ctx, JSValueConst target, const char *type,
                                       JSValueConst event) {
  // Leaves room for 29 bytes of type after "on". The cut affects only this handler name; listeners
  // are compared with the full type.
  char name[32];
  g_snprintf(name, sizeof name, "on%s", type);
  // The array and its length are taken before the handler runs, because the handler may itself add
  // listeners. With 2 entries now and a third added by the handler, the loop below still stops
  // after index 1.
  JSValue list = kx_js_key_get(ctx, target, KX_JS_KEY_LISTENERS);
  int64_t length = 0;
  if (JS_IsArray(list) == 1 && JS_GetLength(ctx, list, &length) < 0) {
    kx_js_clear_exception(ctx);
    length = 0;
  }
  JSValue handler = JS_GetPropertyStr(ctx, target, name);
  // The return value is dropped, so returning false from this handler does not prevent the
  // default. An exception is cleared, and the listeners still run.
  if (JS_IsFunction(ctx, handler)) JS_FreeValue(ctx, JS_Call(ctx, handler, target, 1, &event));
  JS_FreeValue(ctx, handler);
  if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
  for (int64_t i = 0; i < length; i++) {
    JSValue entry = JS_GetPropertyInt64(ctx, list, i);
    // Checked again before each call, since the handler or an earlier listener may have removed
    // this entry.
    if (JS_IsObject(entry) && kx_target_listener_current(ctx, target, list, entry)) {
      JSValue t = JS_GetPropertyStr(ctx, entry, "type");
      const char *ts = JS_IsException(t) ? NULL : JS_ToCString(ctx, t);
      JS_FreeValue(ctx, t);
      if (ts && strcmp(ts, type) == 0) {
        JSValue fn = JS_GetPropertyStr(ctx, entry, "fn");
        if (JS_IsFunction(ctx, fn)) JS_FreeValue(ctx, JS_Call(ctx, fn, target, 1, &event));
        JS_FreeValue(ctx, fn);
      }
      if (ts) JS_FreeCString(ctx, ts);
    }
    JS_FreeValue(ctx, entry);
    if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
  }
  JS_FreeValue(ctx, list);
  if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
}

// Dispatches to the target alone; there is no parent chain to walk. The answer is false when the
// event ends up default-prevented, and also when the argument is not an object or its type cannot
// be read.
JSValue kx_target_dispatchEvent(JSContext *ctx, JSValueConst this_val, int argc,
                                JSValueConst *argv) {
  if (argc < 1 || !JS_IsObject(argv[0])) return JS_FALSE;
  JSValue t = JS_GetPropertyStr(ctx, argv[0], "type");
  const char *type = JS_IsException(t) ? NULL : JS_ToCString(ctx, t);
  JS_FreeValue(ctx, t);
  if (!type) {
    kx_js_clear_exception(ctx);
    return JS_FALSE;
  }
  kx_event_field_set(ctx, argv[0], "target", JS_DupValue(ctx, this_val));
  kx_event_field_set(ctx, argv[0], "currentTarget", JS_DupValue(ctx, this_val));
  // Scripts may pass a plain object such as {type: "load"}, which then gets the missing field. An
  // existing value is left alone, so an event that was already prevented still answers false.
  JSValue dp = JS_GetPropertyStr(ctx, argv[0], "defaultPrevented");
  if (JS_IsException(dp)) kx_js_clear_exception(ctx);
  if (JS_IsUndefined(dp)) kx_event_field_set(ctx, argv[0], "defaultPrevented", JS_FALSE);
  JS_FreeValue(ctx, dp);
  target_dispatch_with_event(ctx, this_val, type, argv[0]);
  JS_FreeCString(ctx, type);
  // Read again after the listeners have run, as they may have changed it. A failed read or
  // conversion counts as not prevented.
  JSValue after = JS_GetPropertyStr(ctx, argv[0], "defaultPrevented");
  int b = JS_ToBool(ctx, after);
  JS_FreeValue(ctx, after);
  if (b < 0) {
    kx_js_clear_exception(ctx);
    b = 0;
  }
  return JS_NewBool(ctx, !b);
}

// Host-side counterpart of kx_target_dispatchEvent: it makes a trusted event that neither bubbles
// nor can be cancelled, and reports nothing back. Bad arguments make it a quiet no-op.
void kx_target_fire_event(JSContext *ctx, JSValueConst target, const char *type) {
  if (!ctx || !type || !JS_IsObject(target)) return;
  JSValue event = JS_NewObject(ctx);
  if (JS_IsException(event)) {
    kx_js_clear_exception(ctx);
    return;
  }
  kx_event_field_set(ctx, event, "type", JS_NewString(ctx, type));
  kx_event_field_set(ctx, event, "target", JS_DupValue(ctx, target));
  kx_event_field_set(ctx, event, "currentTarget", JS_DupValue(ctx, target));
  kx_event_field_set(ctx, event, "bubbles", JS_FALSE);
  kx_event_field_set(ctx, event, "cancelable", JS_FALSE);
  kx_event_origin_set(ctx, event, 1);
  target_dispatch_with_event(ctx, target, type, event);
  // Only this function's reference is dropped; an event that a listener stored somewhere stays
  // alive.
  JS_FreeValue(ctx, event);
}
