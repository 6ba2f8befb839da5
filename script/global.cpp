// The page's global object beyond the console: the fixed navigator
// identity, window members, event constructors, the base interface
// constructors wired to the node wrappers' prototype, screen, and the small
// built-in scripts (DataTransfer and DragEvent, EventTarget methods,
// postMessage). Services not built yet are installed as inert placeholders
// (rejecting or resolving promises, empty arrays, no-ops).
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "script/script_internal.h"
#include "style/kx_style.h"

// Builds the window object that page scripts see. js_global_install is the entry point: it runs
// one long sequence of native install steps, constant member tables and built-in scripts, all
// writing to the same global object. Tables reach an object through set_members, and script
// sources are compiled and called by run_builtin. The order matters, because a later write to a
// name replaces an earlier one and the event script patches constructors that must already be
// there. Afterwards kx_js_sync_window_metrics can be called on its own to refresh the window
// sizes.
static JSValue fn_noop(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)ctx, (void)this_val, (void)argc, (void)argv;
  return JS_UNDEFINED;
}

static JSValue js_engine_name(JSContext *ctx, JSValueConst this_val, int argc,
                              JSValueConst *argv) {
  (void)this_val, (void)argc, (void)argv;
  return JS_NewString(ctx, "quickjs");
}

// CSS.escape: the text as a CSS identifier. ASCII letters, digits, '-',
// '_' and bytes of 0x80 or more stay, other characters get a backslash;
// control characters, and a digit that starts the identifier (or follows
// its leading '-'), become hex escapes, and a lone '-' is escaped. The
// text ends at its first U+0000.
static JSValue css_escape(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)this_val;
  // With no argument the undefined value is converted, so CSS.escape() returns "undefined". The
  // conversion can run page code (a toString method) and throw; NULL then means an exception is
  // pending, which the return value passes on.
  const char *text = JS_ToCString(ctx, argc >= 1 ? argv[0] : JS_UNDEFINED);
  if (!text) return JS_EXCEPTION;
  GString *out = g_string_new(NULL);
  // The unsigned view matters: with a signed char, the UTF-8 bytes from 0x80 up would be negative,
  // would pass the c < 0x20 test and would be hex-escaped instead of copied.
  const unsigned char *bytes = (const unsigned char *)text;
  size_t length = strlen(text);
  for (size_t i = 0; i < length; i++) {
    unsigned char c = bytes[i];
    // Only the first position, or the second after a '-', counts as leading. "1a" becomes "\31 a"
    // and "-5" becomes "-\35 ", while the digit in "a1" is left alone.
    int leading_digit = g_ascii_isdigit(c) && (i == 0 || (i == 1 && bytes[0] == '-'));
    // The space after the hex digits ends the escape. Without it the "a" of "1a" would be read as
    // a further hex digit, giving "\31a", a different character. This test has to come before the
    // alphanumeric one, which would let a leading digit through.
    if (c < 0x20 || c == 0x7f || leading_digit)
      g_string_append_printf(out, "\\%x ", c);
    else if (c == '-' && length == 1)
      g_string_append(out, "\\-");
    else if (g_ascii_isalnum(c) || c == '-' || c == '_' || c >= 0x80)
      g_string_append_c(out, (char)c);
    else
      g_string_append_printf(out, "\\%c", c);
  }
  // Released only here because bytes points into the same buffer.
  JS_FreeCString(ctx, text);
  // The engine copies the bytes into its own string, so the GString can be freed straight after.
  JSValue result = JS_NewStringLen(ctx, out->str, out->len);
  g_string_free(out, TRUE);
  return result;
}

// Answers from the number of arguments alone: any call with at least one argument gives true, and
// a call with none gives false. The condition text is not parsed.
static JSValue css_supports(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)ctx, (void)this_val, (void)argv;
  return JS_NewBool(ctx, argc >= 1);
}

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

static void set_str(JSContext *ctx, JSValueConst obj, const char *name, const char *value) {
  // JS_SetPropertyStr takes over the reference to the value it is given, so the new string is not
  // freed here. The same holds for every value passed to it in this code.
  JS_SetPropertyStr(ctx, obj, name, JS_NewString(ctx, value));
}
static void set_int(JSContext *ctx, JSValueConst obj, const char *name, int32_t value) {
  JS_SetPropertyStr(ctx, obj, name, JS_NewInt32(ctx, value));
}
static void set_bool(JSContext *ctx, JSValueConst obj, const char *name, int value) {
  JS_SetPropertyStr(ctx, obj, name, JS_NewBool(ctx, value));
}
// Turns a plain object into an event target with its own listener array under an engine-private
// key. Calling it again on the same object would store a new empty array and drop the listeners
// registered so far. With with_dispatch at 0, as for navigator.connection, the object gets no
// dispatchEvent here; screen and its orientation pass 1.
static void set_target_methods(JSContext *ctx, JSValueConst obj, int with_dispatch) {
  kx_js_key_set(ctx, obj, KX_JS_KEY_LISTENERS, JS_NewArray(ctx));
  kx_js_set_fn(ctx, obj, "addEventListener", kx_target_addEventListener, 2);
  kx_js_set_fn(ctx, obj, "removeEventListener", kx_target_removeEventListener, 2);
  if (with_dispatch) kx_js_set_fn(ctx, obj, "dispatchEvent", kx_target_dispatchEvent, 1);
}

// Evaluates a built-in script, a function of the global object and of the
// engine-private keys it needs (`{immediateStopped}`), and calls it; its
// exception is discarded.
static void run_builtin(JSContext *ctx, const char *source, const char *name) {
  // Each source is a single parenthesised function expression, so evaluating it yields the
  // function without running its body. A source that fails to compile yields an exception and
  // takes the else branch below.
  JSValue fn = JS_Eval(ctx, source, strlen(source), name, JS_EVAL_TYPE_GLOBAL);
  if (JS_IsFunction(ctx, fn)) {
    // Both values are owned here and JS_Call only borrows them, hence the two frees after the
    // call. A script that declares just one parameter ignores the key object.
    JSValue args[2] = {JS_GetGlobalObject(ctx), JS_NewObject(ctx)};
    // The script gets the symbol itself, so it can read the engine's flag as
    // ev[K.immediateStopped] without the key having a name that pages could look up on the global
    // object.
    JS_SetPropertyStr(ctx, args[1], "immediateStopped",
                      kx_js_key_symbol(ctx, KX_JS_KEY_IMMEDIATE_STOPPED));
    JSValue result = JS_Call(ctx, fn, JS_UNDEFINED, 2, args);
    JS_FreeValue(ctx, args[0]);
    JS_FreeValue(ctx, args[1]);
    // Fetching the exception also clears it from the context; left pending, it could be taken for
    // a failure of a later step. Whatever the script had installed before it threw stays in place.
    if (JS_IsException(result)) JS_FreeValue(ctx, JS_GetException(ctx));
    JS_FreeValue(ctx, result);
  } else if (JS_IsException(fn)) {
    JS_FreeValue(ctx, JS_GetException(ctx));
  }
  JS_FreeValue(ctx, fn);
}

// One side of the window from the style engine's viewport: rounded to the
// nearest whole pixel, `fallback` when not a positive finite number.
static int32_t window_side(double px, int32_t fallback) {
  // The upper bound keeps the cast defined: the largest double let through is just under
  // 2147483647, and adding 0.5 and flooring still gives at most 2147483647, which fits an int32_t.
  // Larger values get the fallback, as do NaN and infinities.
  if (!isfinite(px) || px <= 0 || px >= 2147483647.0) return fallback;
  // 799.5 gives floor(800.0) = 800 and 799.4 gives floor(799.9) = 799.
  return (int32_t)floor(px + 0.5);
}

// Writes the sizes as plain numbers, a snapshot rather than getters, so they go stale until the
// next call. Outer and inner sizes are the same, as no window frame is counted. An unusable width
// becomes 1000 and an unusable height 800, each on its own.
static void sync_window_metrics(JSContext *ctx, JSValueConst global) {
  const kx_style_env *env = kx_js_style_env(kx_js_from_context(ctx));
  int32_t width = window_side(kx_css_viewport_w(env), 1000);
  int32_t height = window_side(kx_css_viewport_h(env), 800);
  set_int(ctx, global, "innerWidth", width);
  set_int(ctx, global, "innerHeight", height);
  set_int(ctx, global, "outerWidth", width);
  set_int(ctx, global, "outerHeight", height);
}

// To be called after the viewport changes; it only rewrites the four size properties and fires no
// resize event itself. It does nothing when there is no engine or no context yet.
void kx_js_sync_window_metrics(kx_js *js) {
  if (!js || !js->context) return;
  JSValue global = JS_GetGlobalObject(js->context);
  sync_window_metrics(js->context, global);
  JS_FreeValue(js->context, global);
}

// ---------------------------------------------------------------------------
// Built-in scripts
// ---------------------------------------------------------------------------

static const char k_drag_event_script[] = R"JS((function (g) {
  // The state of these objects is kept under symbols of this script.
  var DATA = Symbol('data'), ITEMS = Symbol('items'), DT = Symbol('dataTransfer');
  function hide(o, k, v) { Object.defineProperty(o, k, { value: v, writable: true, configurable: true }); }
  function itemOf(dt, type) {
    for (var i = 0; i < dt[ITEMS].length; i++) if (dt[ITEMS][i].type === type) return dt[ITEMS][i];
    return null;
  }
  function DataTransferItem(kind, type, data) {
    this.kind = kind; this.type = type; hide(this, DATA, data);
  }
  DataTransferItem.prototype.getAsString = function (cb) {
    var d = this[DATA];
    if (typeof cb === 'function') setTimeout(function () { cb(d); }, 0);
  };
  DataTransferItem.prototype.getAsFile = function () { return null; };
  function DataTransferItemList(dt) { hide(this, DT, dt); }
  Object.defineProperty(DataTransferItemList.prototype, 'length', {
    get: function () { return this[DT][ITEMS].length; }
  });
  DataTransferItemList.prototype.add = function (data, type) {
    if (typeof data === 'string') { this[DT].setData(type, data); return itemOf(this[DT], type); }
    return null;
  };
  DataTransferItemList.prototype.remove = function (i) {
    var it = this[DT][ITEMS][i]; if (it) this[DT].clearData(it.type);
  };
  DataTransferItemList.prototype.clear = function () { this[DT].clearData(); };
  DataTransferItemList.prototype.item = function (i) { return this[DT][ITEMS][i] || null; };
  function DataTransfer() {
    hide(this, DATA, {}); hide(this, ITEMS, []); this.dropEffect = 'none'; this.effectAllowed = 'all';
    this.files = []; this.items = new DataTransferItemList(this);
  }
  Object.defineProperty(DataTransfer.prototype, 'types', {
    get: function () { return this[ITEMS].map(function (it) { return it.type; }); }
  });
  DataTransfer.prototype.setData = function (format, data) {
    format = String(format).toLowerCase(); data = String(data);
    this[DATA][format] = data;
    var it = itemOf(this, format);
    if (it) it[DATA] = data; else this[ITEMS].push(new DataTransferItem('string', format, data));
  };
  DataTransfer.prototype.getData = function (format) {
    format = String(format).toLowerCase();
    return Object.prototype.hasOwnProperty.call(this[DATA], format) ? this[DATA][format] : '';
  };
  DataTransfer.prototype.clearData = function (format) {
    if (format === undefined) { this[DATA] = {}; this[ITEMS] = []; return; }
    format = String(format).toLowerCase();
    delete this[DATA][format];
    this[ITEMS] = this[ITEMS].filter(function (it) { return it.type !== format; });
  };
  DataTransfer.prototype.setDragImage = function () {};
  function DragEvent(type, init) {
    var e;
    try { e = new g.MouseEvent(type, init); } catch (x) { e = new g.Event(type, init); }
    Object.setPrototypeOf(e, DragEvent.prototype);
    e.dataTransfer = init && init.dataTransfer ? init.dataTransfer : null;
    return e;
  }
  g.DataTransferItem = DataTransferItem;
  g.DataTransferItemList = DataTransferItemList;
  g.DataTransfer = DataTransfer;
  g.DragEvent = DragEvent;
})
)JS";

// Each target keeps its listeners in an own, non-enumerable property; the own-property check stops
// an object from sharing its prototype's registry. A listener is identified by type, callback and
// capture flag, so adding the same one twice keeps one entry. Dispatch walks a copy of the list: a
// listener added by a callback waits for the next event, and one removed meanwhile still runs. A
// once entry is removed before its call, so a nested dispatch cannot run it again. A throwing
// listener is logged and the next one still runs.
static const char k_event_target_script[] = R"JS((function (g, K) {
  var ET = g.EventTarget;
  if (!ET || !ET.prototype) return;
  var P = ET.prototype, LISTENERS = Symbol('listeners');
  function registry(t) {
    if (!Object.prototype.hasOwnProperty.call(t, LISTENERS))
      Object.defineProperty(t, LISTENERS,
                            { value: {}, writable: true, configurable: true, enumerable: false });
    return t[LISTENERS];
  }
  function captureOf(o) { return typeof o === 'boolean' ? o : !!(o && typeof o === 'object' && o.capture); }
  P.addEventListener = function (type, cb, opts) {
    if (cb == null) return;
    var capture = captureOf(opts), once = !!(opts && typeof opts === 'object' && opts.once);
    var r = registry(this); type = String(type);
    var list = r[type] || (r[type] = []);
    for (var i = 0; i < list.length; i++)
      if (list[i].callback === cb && list[i].capture === capture) return;
    list.push({ callback: cb, once: once, capture: capture });
  };
  P.removeEventListener = function (type, cb, opts) {
    var capture = captureOf(opts), list = registry(this)[String(type)];
    if (!list) return;
    for (var i = 0; i < list.length; i++)
      if (list[i].callback === cb && list[i].capture === capture) { list.splice(i, 1); return; }
  };
  P.dispatchEvent = function (ev) {
    var r = registry(this), type = String(ev.type), list = r[type];
    // The event's own fields are read-only for pages: they are defined.
    var own = {enumerable: true, configurable: true, writable: false};
    try {
      if (ev.target == null) { own.value = this; Object.defineProperty(ev, 'target', own); }
      own.value = this;
      Object.defineProperty(ev, 'currentTarget', own);
    } catch (x) {}
    if (list) {
      list = list.slice();
      for (var i = 0; i < list.length; i++) {
        var e = list[i];
        if (e.once) { var cur = r[type], k = cur ? cur.indexOf(e) : -1; if (k >= 0) cur.splice(k, 1); }
        try {
          if (typeof e.callback === 'function') e.callback.call(this, ev);
          else if (e.callback && typeof e.callback.handleEvent === 'function') e.callback.handleEvent(ev);
        } catch (err) { console.log('[event listener error] ' + err); }
        if (ev[K.immediateStopped]) break;
      }
    }
    return !ev.defaultPrevented;
  };
  var W = g.Window;
  if (W && W.prototype) {
    ['addEventListener', 'removeEventListener', 'dispatchEvent'].forEach(function (n) {
      if (!W.prototype[n]) W.prototype[n] = P[n];
    });
    try { Object.setPrototypeOf(g, W.prototype); } catch (x) {}
  }
  var names = ['appendChild', 'insertBefore', 'removeChild', 'replaceChild', 'cloneNode',
               'getRootNode', 'contains'];
  ['Node', 'Element', 'HTMLElement', 'Document', 'DocumentFragment'].forEach(function (c) {
    var C = g[c], p = C && C.prototype;
    if (!p) return;
    names.forEach(function (n) {
      var f = p[n];
      if (typeof f !== 'function') return;
      if (!Object.prototype.hasOwnProperty.call(p, n)) p[n] = f;
      if (!p['__shady_' + n]) p['__shady_' + n] = f;
      if (!p['__shady_native_' + n]) p['__shady_native_' + n] = f;
    });
  });
})
)JS";

// Adds a scheduler object unless the global already has one. postTask runs its callback from a
// zero-delay timer and settles the promise with its result or its exception; yield resolves after
// one such timer. setTimeout is looked up when these are called, so a page that replaces it
// changes them too.
static const char k_post_message_script[] = R"JS((function (g) {
  if (!g.scheduler) {
    g.scheduler = {
      postTask: function (cb) {
        return new Promise(function (resolve, reject) {
          setTimeout(function () { try { resolve(cb()); } catch (e) { reject(e); } }, 0);
        });
      },
      yield: function () { return new Promise(function (resolve) { setTimeout(resolve, 0); }); }
    };
  }
})
)JS";

// ---------------------------------------------------------------------------
// Installation
// ---------------------------------------------------------------------------

// Member tables of the window's fixed objects: ordinary writable,
// enumerable, configurable properties, defined in table order.
#define FIELD_STRING(name, text) JS_PROP_STRING_DEF(name, text, JS_PROP_C_W_E)
#define FIELD_INT(name, number) JS_PROP_INT32_DEF(name, number, JS_PROP_C_W_E)
#define FIELD_DOUBLE(name, number) JS_PROP_DOUBLE_DEF(name, number, JS_PROP_C_W_E)
#define FIELD_BOOL(name, flag) JS_PROP_BOOL_DEF(name, flag, JS_PROP_C_W_E)
#define FIELD_METHOD(name, length, fn) JS_CFUNC_DEF2(name, length, fn, JS_PROP_C_W_E)
// The table must be a real array visible at this point, since G_N_ELEMENTS computes its length
// from sizeof; a pointer would give a wrong count. A nested table therefore has to be defined
// above the table that names it.
#define FIELD_OBJECT(name, table) \
  JS_OBJECT_DEF(name, table, (int)G_N_ELEMENTS(table), JS_PROP_C_W_E)

// QuickJS can keep pointers to the entries and build strings and nested objects on first access,
// so a table passed here needs static storage, not a local array.
static void set_members(JSContext *ctx, JSValueConst obj, const JSCFunctionListEntry *table,
                        int count) {
  JS_SetPropertyFunctionList(ctx, obj, table, count);
}
#define SET_MEMBERS(ctx, obj, table) set_members(ctx, obj, table, (int)G_N_ELEMENTS(table))

// KX_PRODUCT_VERSION has to be a string literal, because it is joined to the prefix at compile
// time. userAgent and appVersion both use it and so stay in step.
static const JSCFunctionListEntry k_navigator_identity[] = {
    FIELD_STRING("userAgent", "Kestrava/" KX_PRODUCT_VERSION),
    FIELD_STRING("appName", "Kestrava"),
    FIELD_STRING("appVersion", KX_PRODUCT_VERSION),
    FIELD_STRING("platform", "Linux x86_64"),
    FIELD_STRING("language", "en-US"),
};

static const JSCFunctionListEntry k_navigator_fields[] = {
    FIELD_BOOL("onLine", 1),
    FIELD_STRING("doNotTrack", "1"),
    FIELD_BOOL("cookieEnabled", 1),
    FIELD_INT("hardwareConcurrency", 4),
    FIELD_STRING("vendor", ""),
    FIELD_STRING("product", "Gecko"),
    FIELD_STRING("productSub", "20030107"),
    FIELD_INT("maxTouchPoints", 0),
    FIELD_INT("deviceMemory", 4),
    FIELD_BOOL("pdfViewerEnabled", 1),
    FIELD_BOOL("webdriver", 0),
};

static const JSCFunctionListEntry k_connection_fields[] = {
    FIELD_STRING("effectiveType", "4g"),
    FIELD_STRING("type", "wifi"),
    FIELD_DOUBLE("downlink", 10.0),
    FIELD_DOUBLE("downlinkMax", 10.0),
    FIELD_INT("rtt", 50),
    FIELD_BOOL("saveData", 0),
};

// The callbacks passed to these methods are not called, neither for success nor for error, and
// watchPosition returns undefined instead of a numeric id.
static const JSCFunctionListEntry k_geolocation_members[] = {
    FIELD_METHOD("getCurrentPosition", 0, fn_noop),
    FIELD_METHOD("watchPosition", 0, fn_noop),
    FIELD_METHOD("clearWatch", 0, fn_noop),
};

static const JSCFunctionListEntry k_clipboard_members[] = {
    FIELD_METHOD("readText", 0, kx_returns_rejected),
    FIELD_METHOD("write", 1, kx_returns_rejected),
    FIELD_METHOD("read", 0, kx_returns_rejected),
};

static const JSCFunctionListEntry k_permissions_members[] = {
    FIELD_METHOD("query", 1, kx_returns_rejected),
    FIELD_METHOD("request", 1, kx_returns_rejected),
};

// getSupportedConstraints is synchronous, so it returns undefined where its neighbours return a
// promise.
static const JSCFunctionListEntry k_media_devices_members[] = {
    FIELD_METHOD("getUserMedia", 1, kx_returns_rejected),
    FIELD_METHOD("getDisplayMedia", 1, kx_returns_rejected),
    FIELD_METHOD("enumerateDevices", 0, kx_returns_rejected),
    FIELD_METHOD("getSupportedConstraints", 0, fn_noop),
};

// The navigator's services: inert objects and methods with fixed answers.
static const JSCFunctionListEntry k_navigator_services[] = {
    FIELD_OBJECT("geolocation", k_geolocation_members),
    FIELD_OBJECT("clipboard", k_clipboard_members),
    FIELD_OBJECT("permissions", k_permissions_members),
    FIELD_OBJECT("mediaDevices", k_media_devices_members),
    FIELD_METHOD("share", 1, kx_returns_rejected),
    FIELD_METHOD("canShare", 1, fn_noop),
    FIELD_METHOD("vibrate", 1, fn_noop),
    FIELD_METHOD("registerProtocolHandler", 2, fn_noop),
    FIELD_METHOD("unregisterProtocolHandler", 2, fn_noop),
};

// The no-op methods return undefined, which a caller testing javaEnabled() or taintEnabled() reads
// as false. getGamepads gives an empty array, so loops over it work.
static const JSCFunctionListEntry k_navigator_methods[] = {
    FIELD_METHOD("javaEnabled", 0, fn_noop),
    FIELD_METHOD("taintEnabled", 0, fn_noop),
    FIELD_METHOD("getAutoplayPolicy", 0, fn_noop),
    FIELD_METHOD("getBattery", 0, kx_returns_rejected),
    FIELD_METHOD("getGamepads", 0, kx_event_empty_array),
    FIELD_METHOD("requestMIDIAccess", 0, kx_returns_rejected),
};

// These are added to a real empty array, so length is 0 and indexing works as usual. The methods
// are enumerable, so a for-in loop over the array does list them.
static const JSCFunctionListEntry k_plugins_members[] = {
    FIELD_METHOD("namedItem", 1, fn_noop),
    FIELD_METHOD("refresh", 0, fn_noop),
};

static const JSCFunctionListEntry k_mime_types_members[] = {
    FIELD_METHOD("namedItem", 1, fn_noop),
};

// Fixed numbers, independent of the viewport that sets innerWidth and innerHeight. availHeight
// leaves 40 of the 1080 pixels unused; keep the available size within the full one when changing
// either.
static const JSCFunctionListEntry k_screen_fields[] = {
    FIELD_INT("width", 1920),     FIELD_INT("height", 1080),   FIELD_INT("availWidth", 1920),
    FIELD_INT("availHeight", 1040), FIELD_INT("availLeft", 0), FIELD_INT("availTop", 0),
    FIELD_INT("colorDepth", 24),  FIELD_INT("pixelDepth", 24),
};

// The type and the angle of 0 fit the wider-than-tall 1920 by 1080 screen above, so change them
// together.
static const JSCFunctionListEntry k_orientation_members[] = {
    FIELD_STRING("type", "landscape-primary"),
    FIELD_INT("angle", 0),
    FIELD_METHOD("lock", 1, kx_returns_rejected),
    FIELD_METHOD("unlock", 0, fn_noop),
};

static const JSCFunctionListEntry k_css_members[] = {
    FIELD_METHOD("supports", 2, css_supports),
    FIELD_METHOD("escape", 1, css_escape),
};

// Fills the object completely before putting it on the global. Each child object passes to its
// parent through JS_SetPropertyStr, so nothing is freed here, and a child must not be used after
// that call unless it is duplicated.
static void install_navigator(JSContext *ctx, JSValueConst global) {
  JSValue nav = JS_NewObject(ctx);
  SET_MEMBERS(ctx, nav, k_navigator_identity);
  JSValue languages = JS_NewArray(ctx);
  // The first entry repeats navigator.language from the identity table; the two should be changed
  // together.
  JS_SetPropertyUint32(ctx, languages, 0, JS_NewString(ctx, "en-US"));
  JS_SetPropertyUint32(ctx, languages, 1, JS_NewString(ctx, "en"));
  JS_SetPropertyStr(ctx, nav, "languages", languages);
  SET_MEMBERS(ctx, nav, k_navigator_fields);
  JSValue connection = JS_NewObject(ctx);
  SET_MEMBERS(ctx, connection, k_connection_fields);
  set_target_methods(ctx, connection, 0);
  JS_SetPropertyStr(ctx, nav, "connection", connection);
  JSValue ua_data = JS_NewObject(ctx);
  JS_SetPropertyStr(ctx, ua_data, "brands", JS_NewArray(ctx));
  set_bool(ctx, ua_data, "mobile", 0);
  set_str(ctx, ua_data, "platform", "Linux");
  // Because toJSON returns undefined, JSON.stringify of this object gives undefined rather than a
  // text with the brands and platform.
  kx_js_set_fn(ctx, ua_data, "toJSON", fn_noop, 0);
  JS_SetPropertyStr(ctx, nav, "userAgentData", ua_data);
  SET_MEMBERS(ctx, nav, k_navigator_services);
  JSValue plugins = JS_NewArray(ctx);
  SET_MEMBERS(ctx, plugins, k_plugins_members);
  JS_SetPropertyStr(ctx, nav, "plugins", plugins);
  JSValue mime_types = JS_NewArray(ctx);
  SET_MEMBERS(ctx, mime_types, k_mime_types_members);
  JS_SetPropertyStr(ctx, nav, "mimeTypes", mime_types);
  SET_MEMBERS(ctx, nav, k_navigator_methods);
  JS_SetPropertyStr(ctx, global, "navigator", nav);
}

static void install_screen(JSContext *ctx, JSValueConst global) {
  JSValue screen = JS_NewObject(ctx);
  SET_MEMBERS(ctx, screen, k_screen_fields);
  JSValue orientation = JS_NewObject(ctx);
  SET_MEMBERS(ctx, orientation, k_orientation_members);
  set_target_methods(ctx, orientation, 1);
  JS_SetPropertyStr(ctx, screen, "orientation", orientation);
  set_target_methods(ctx, screen, 1);
  JS_SetPropertyStr(ctx, global, "screen", screen);
}

// The engine's own hooks on the global object keep their reserved names
// but stay out of the window's enumerations (for-in, Object.keys), so a
// page or a frame listing the window's members meets none of them.
static void hide_engine_hooks(JSContext *ctx, JSValueConst global) {
  // A hook missing from this list stays visible in enumerations. The names need not exist: those
  // not found on the global are skipped.
  static const char *const hooks[] = {"__kxDocEnter", "__kxDocExit", "__KX_FP_DEBUG"};
  for (const char *name : hooks) {
    JSAtom atom = JS_NewAtom(ctx, name);
    // With a NULL descriptor this only asks whether the property is there. The test is needed
    // because defining an absent name would create it with the value undefined. For a present one,
    // the flags say that enumerable is specified and leave it off, so only that attribute changes;
    // the value and the other attributes stay as they were.
    if (JS_GetOwnProperty(ctx, NULL, global, atom) > 0)
      JS_DefineProperty(ctx, global, atom, JS_UNDEFINED, JS_UNDEFINED, JS_UNDEFINED,
                        JS_PROP_HAS_ENUMERABLE);
    JS_FreeAtom(ctx, atom);
  }
}

// Runs once the context exists and fills its global object. The steps' results are not checked, so
// a failing step does not stop the ones after it. When moving a step, check whether another writes
// the same names or reads what this one installs.
void js_global_install(kx_js *js, JSContext *ctx) {
  JSValue global = JS_GetGlobalObject(ctx);
  js_storage_areas_init(js);

  // Engine, timers.
  kx_js_set_fn(ctx, global, "__jsEngine", js_engine_name, 0);
  js_install_timers(js, ctx, global);
  js_webapi_step(js, ctx, global, KX_JS_WEBAPI_FETCH);
  kx_js_set_fn(ctx, global, "postMessage", fn_noop, 0);

  install_navigator(ctx, global);
  js_webapi_step(js, ctx, global, KX_JS_WEBAPI_NAVIGATOR);
  js_webapi_step(js, ctx, global, KX_JS_WEBAPI_SEND_BEACON);
  js_webapi_step(js, ctx, global, KX_JS_WEBAPI_PERFORMANCE);
  js_install_mutation_observer(ctx, global);
  js_install_layout_observers(js, ctx, global);
  js_webapi_step(js, ctx, global, KX_JS_WEBAPI_PERFORMANCE_OBSERVER);

  // These become own properties of the global and so take precedence over the methods that the
  // event target script later puts on Window.prototype. Calls on the window go to the same native
  // functions that serve the document.
  kx_js_set_fn(ctx, global, "addEventListener", kx_document_addEventListener, 2);
  kx_js_set_fn(ctx, global, "removeEventListener", kx_document_removeEventListener, 2);
  kx_js_set_fn(ctx, global, "attachEvent", kx_document_attachEvent, 2);
  kx_js_set_fn(ctx, global, "detachEvent", kx_document_attachEvent, 2);
  kx_js_set_fn(ctx, global, "dispatchEvent", kx_document_dispatchEvent, 1);

  // scrollY and pageYOffset, like scrollX and pageXOffset, are set here as separate plain numbers,
  // so changing one does not change its twin.
  static const char *const zero[] = {"scrollY", "scrollX", "pageYOffset", "pageXOffset"};
  for (const char *name : zero) set_int(ctx, global, name, 0);
  sync_window_metrics(ctx, global);
  JS_SetPropertyStr(ctx, global, "devicePixelRatio", JS_NewFloat64(ctx, 1.0));
  // Only the presence of the variable counts: KX_FP_DEBUG=0 also gives true. The property is made
  // non-enumerable at the end by hide_engine_hooks.
  set_bool(ctx, global, "__KX_FP_DEBUG", getenv("KX_FP_DEBUG") != NULL);

  // Installed before the window methods step, so a real function that a later step sets under one
  // of these names replaces the no-op.
  static const char *const window_noops[] = {"print", "close", "focus", "blur", "stop",
                                             "find", "moveTo", "moveBy", "resizeTo",
                                             "resizeBy"};
  for (const char *name : window_noops) kx_js_set_fn(ctx, global, name, fn_noop, 0);
  js_webapi_step(js, ctx, global, KX_JS_WEBAPI_WINDOW_METHODS);

  js_interfaces_install(ctx, global, JS_IFACE_EVENTS);
  js_webapi_step(js, ctx, global, KX_JS_WEBAPI_HISTORY);
  js_webapi_step(js, ctx, global, KX_JS_WEBAPI_CRYPTO_BASE64);
  js_webapi_step(js, ctx, global, KX_JS_WEBAPI_URL);
  js_install_custom_elements(js, ctx, global);
  js_install_win_ctors(js, ctx, global);
  js_install_web_ctors(js, ctx, global);
  js_webapi_step(js, ctx, global, KX_JS_WEBAPI_ABORT_SIGNAL);
  js_webapi_step(js, ctx, global, KX_JS_WEBAPI_CACHES);
  js_webapi_step(js, ctx, global, KX_JS_WEBAPI_TEXT_CODECS);

  js_webapi_step(js, ctx, global, KX_JS_WEBAPI_BODY_CTORS);
  js_interfaces_install(ctx, global, JS_IFACE_INPUT_EVENTS);
  js_interfaces_install(ctx, global, JS_IFACE_EVENT_SUBCLASSES);
  // setData keeps a map from format to text and an ordered item list in step:
  // setData('Text/Plain', 5) stores '5' under 'text/plain', and a second call updates the item in
  // place. Formats are looked up as own properties, so getData('constructor') gives '' and not an
  // inherited function. The item list reads its DataTransfer on each access and so follows
  // clearData, which swaps in a new array. DragEvent looks up MouseEvent only when constructed and
  // falls back to Event if that throws.
  run_builtin(ctx, k_drag_event_script, "<drag-event>");
  js_interfaces_install(ctx, global, JS_IFACE_BASE);
  // The script returns at once without an EventTarget constructor, so the interface constructors
  // must be installed before it. Besides the listener methods it makes Window.prototype the
  // prototype of the global, and copies node methods such as appendChild onto each listed
  // prototype as own properties, with __shady_ and __shady_native_ aliases where those names are
  // still free.
  run_builtin(ctx, k_event_target_script, "<event-target>");
  run_builtin(ctx, k_post_message_script, "<post-message>");
  js_install_post_message(js, ctx, global);

  static const char *const aliases[] = {"window", "self", "top", "parent", "globalThis"};
  // Setting a property consumes a reference, so each alias needs its own duplicate; passing global
  // directly would release it too often. top and parent point at this window itself until
  // something replaces them, and the frame accessors are installed right after for that reason of
  // order.
  for (const char *name : aliases) JS_SetPropertyStr(ctx, global, name, JS_DupValue(ctx, global));
  js_install_frame_accessors(js, ctx, global);
  // The null values make feature tests such as 'onload' in window succeed although no handler is
  // set.
  static const char *const handlers[] = {
      "onload", "onunload", "onbeforeunload", "onhashchange", "onpopstate", "onpagehide",
      "onpageshow", "onmessage", "onmessageerror", "onoffline", "ononline", "onresize",
      "onscroll", "onstorage", "onerror", "onrejectionhandled", "onunhandledrejection",
      "onlanguagechange", "onafterprint", "onbeforeprint"};
  for (const char *name : handlers) JS_SetPropertyStr(ctx, global, name, JS_NULL);
  js_webapi_step(js, ctx, global, KX_JS_WEBAPI_SELECTION);

  static const char *const screen_zero[] = {"screenX", "screenY", "screenLeft", "screenTop"};
  for (const char *name : screen_zero) set_int(ctx, global, name, 0);
  set_bool(ctx, global, "isSecureContext", 0);
  set_str(ctx, global, "origin", "");
  set_str(ctx, global, "name", "");
  set_str(ctx, global, "status", "");
  set_bool(ctx, global, "closed", 0);
  JS_SetPropertyStr(ctx, global, "opener", JS_NULL);
  // The name exists with the value undefined, so a script that reads a bare event outside a
  // handler gets undefined instead of a ReferenceError.
  JS_SetPropertyStr(ctx, global, "event", JS_UNDEFINED);
  install_screen(ctx, global);

  js_webapi_step(js, ctx, global, KX_JS_WEBAPI_STRUCTURED_CLONE);
  js_webapi_step(js, ctx, global, KX_JS_WEBAPI_CHANNELS);

  js_interfaces_install(ctx, global, JS_IFACE_UNSUPPORTED);
  js_webapi_step(js, ctx, global, KX_JS_WEBAPI_WEBSOCKET_PATH2D);

  JSValue css = JS_NewObject(ctx);
  SET_MEMBERS(ctx, css, k_css_members);
  JS_SetPropertyStr(ctx, global, "CSS", css);
  js_webapi_step(js, ctx, global, KX_JS_WEBAPI_CRYPTO_SUBTLE);

  js_webapi_step(js, ctx, global, KX_JS_WEBAPI_STORAGE);
  // Has to follow every step that may create one of the hooks: a property added later would be
  // enumerable again.
  hide_engine_hooks(ctx, global);

  // Drops an exception left by any unchecked step, so the first page script does not start with a
  // failure that is not its own.
  if (JS_HasException(ctx)) JS_FreeValue(ctx, JS_GetException(ctx));
  JS_FreeValue(ctx, global);
}
