// Navigator services and inert placeholders: clipboard writes through the
// shell, fixed client hints, media-key and media-capability answers, an
// empty Cache Storage and an inert Notification.
#include <string.h>

#include "webapi/webapi_internal.h"


// Gives pages navigator services, a Cache Storage and a Notification class, largely from fixed
// answers. Three install functions hang the natives on the global object, and the asynchronous
// natives return promises that are settled already, so no work outlives a call. The clipboard
// write depends on the callback in the context's record, and the media query compares the
// configuration's content type with a short list of names. No state is kept in C: a notification
// carries its listeners and its closed mark under engine-private keys on the object itself.
static void set_target_methods(JSContext *ctx, JSValueConst obj) {
  kx_js_key_set(ctx, obj, KX_JS_KEY_LISTENERS, JS_NewArray(ctx));
  kx_js_set_fn(ctx, obj, "addEventListener", kx_target_addEventListener, 2);
  kx_js_set_fn(ctx, obj, "removeEventListener", kx_target_removeEventListener, 2);
  kx_js_set_fn(ctx, obj, "dispatchEvent", kx_target_dispatchEvent, 1);
}

// ---------------------------------------------------------------------------
// navigator
// ---------------------------------------------------------------------------

static JSValue clipboard_write_text(JSContext *ctx, JSValueConst this_val, int argc,
                                    JSValueConst *argv) {
  (void)this_val;
  kx_js *js = kx_js_from_context(ctx);
  // Without a callback the page gets a rejected promise and not a thrown exception, so its catch
  // handler sees the refusal.
  if (!js || !js->clipboard_write_cb)
    return kx_promise_reject_take(ctx, js_win_named_error(ctx, "NotAllowedError",
                                                     "clipboard write not available"));
  // A missing argument converts to the text "undefined". The string belongs to the engine, so it
  // is freed only after the callback has returned.
  const char *text = JS_ToCString(ctx, argc > 0 ? argv[0] : JS_UNDEFINED);
  if (!text) return JS_EXCEPTION;
  int ok = js->clipboard_write_cb(text, js->clipboard_write_ud);
  JS_FreeCString(ctx, text);
  if (ok) return kx_promise_resolve_take(ctx, JS_UNDEFINED);
  return kx_promise_reject_take(ctx, js_win_named_error(ctx, "NotAllowedError", "clipboard write denied"));
}

// The client hints, fixed whatever the real system: every member, plus the
// empty string for each further hint asked for.
static JSValue high_entropy_values(JSContext *ctx, JSValueConst this_val, int argc,
                                   JSValueConst *argv) {
  (void)this_val;
  JSValue out = JS_NewObject(ctx);
  JS_SetPropertyStr(ctx, out, "brands", JS_NewArray(ctx));
  JS_SetPropertyStr(ctx, out, "mobile", JS_FALSE);
  JS_SetPropertyStr(ctx, out, "platform", JS_NewString(ctx, "Linux"));
  JS_SetPropertyStr(ctx, out, "architecture", JS_NewString(ctx, "x86"));
  JS_SetPropertyStr(ctx, out, "bitness", JS_NewString(ctx, "64"));
  JS_SetPropertyStr(ctx, out, "fullVersionList", JS_NewArray(ctx));
  JS_SetPropertyStr(ctx, out, "wow64", JS_FALSE);
  JS_SetPropertyStr(ctx, out, "formFactors", JS_NewArray(ctx));
  static const char *const empty[] = {"platformVersion", "model", "uaFullVersion"};
  for (const char *name : empty) JS_SetPropertyStr(ctx, out, name, JS_NewString(ctx, ""));
  int64_t len = 0;
  // Only a real array is walked. For any other argument len stays 0 and just the fixed members
  // come back.
  if (argc > 0 && JS_IsArray(argv[0]) == 1 && JS_GetLength(ctx, argv[0], &len) < 0) len = 0;
  for (int64_t i = 0; i < len; i++) {
    JSValue hint = JS_GetPropertyUint32(ctx, argv[0], (uint32_t)i);
    const char *name = JS_IsException(hint) ? NULL : JS_ToCString(ctx, hint);
    JS_FreeValue(ctx, hint);
    // A hint that cannot be read or converted is skipped, and its exception is cleared so that it
    // does not surface at a later, unrelated call.
    if (!name) {
      JS_FreeValue(ctx, JS_GetException(ctx));
      continue;
    }
    JSAtom atom = JS_NewAtom(ctx, name);
    // Only a name the object lacks is filled in, so the fixed values win: asking for "bitness" and
    // "foo" keeps "64" and adds foo as an empty string. The test follows the prototype chain, so
    // "toString" adds nothing.
    if (JS_HasProperty(ctx, out, atom) == 0) JS_SetProperty(ctx, out, atom, JS_NewString(ctx, ""));
    JS_FreeAtom(ctx, atom);
    JS_FreeCString(ctx, name);
  }
  return kx_promise_resolve_take(ctx, out);
}

// Refuses whatever the arguments are, through a rejected promise. The 9 is the legacy DOMException
// code that belongs to NotSupportedError.
static JSValue eme_request_access(JSContext *ctx, JSValueConst this_val, int argc,
                                  JSValueConst *argv) {
  (void)this_val, (void)argc, (void)argv;
  JSValue error = js_win_named_error(ctx, "NotSupportedError", "No supported key system");
  JS_SetPropertyStr(ctx, error, "code", JS_NewInt32(ctx, 9));
  return kx_promise_reject_take(ctx, error);
}

// 1 when a content type names a container or codec the media code plays
// (case-sensitive parts of the text).
static int content_type_supported(const char *type) {
  // One known name anywhere in the text is enough: "video/webm; codecs=vp8" matches at the first
  // entry, while "audio/mpeg" matches none and gives 0.
  static const char *const known[] = {"video/webm", "vp8", "vp9", "audio/webm", "audio/wav", "opus"};
  for (const char *k : known)
    if (strstr(type, k)) return 1;
  return 0;
}

// The contentType of `config`'s member `part` when that is an object
// holding a string: 1 when it is supported.
static int part_supported(JSContext *ctx, JSValueConst part) {
  // A contentType that is not a string counts as unsupported and is not converted. An exception
  // from a getter stays pending here; media_capabilities_info clears it at its end.
  JSValue type = JS_GetPropertyStr(ctx, part, "contentType");
  const char *text = JS_IsString(type) ? JS_ToCString(ctx, type) : NULL;
  int ok = text && content_type_supported(text);
  if (text) JS_FreeCString(ctx, text);
  JS_FreeValue(ctx, type);
  return ok;
}

// decodingInfo and encodingInfo: a file or media-source configuration is
// supported when its video (or, without video, its audio) names WebM, VP8,
// VP9, WAV or Opus.
static JSValue media_capabilities_info(JSContext *ctx, JSValueConst this_val, int argc,
                                       JSValueConst *argv) {
  (void)this_val;
  int supported = 0;
  JSValueConst config = argc > 0 ? argv[0] : JS_UNDEFINED;
  if (JS_IsObject(config)) {
    JSValue type = JS_GetPropertyStr(ctx, config, "type");
    // Starts at 1, so a configuration without a string type is judged by its content type alone. A
    // type of "record" turns it off, and the answer is then unsupported whatever the codec.
    int acceptable = 1;
    if (JS_IsString(type)) {
      const char *t = JS_ToCString(ctx, type);
      acceptable = t && (strcmp(t, "file") == 0 || strcmp(t, "media-source") == 0);
      if (t) JS_FreeCString(ctx, t);
    }
    JS_FreeValue(ctx, type);
    JSValue video = JS_GetPropertyStr(ctx, config, "video");
    // The audio member is read only when there is no video object, so with both present the video
    // alone decides.
    JSValue audio = JS_IsObject(video) ? JS_UNDEFINED : JS_GetPropertyStr(ctx, config, "audio");
    if (acceptable && JS_IsObject(video)) supported = part_supported(ctx, video);
    else if (acceptable && JS_IsObject(audio)) supported = part_supported(ctx, audio);
    JS_FreeValue(ctx, video);
    JS_FreeValue(ctx, audio);
    // Getters on the page's object may have thrown. The exception is dropped so that the answer is
    // still a resolved promise.
    if (JS_HasException(ctx)) JS_FreeValue(ctx, JS_GetException(ctx));
  }
  // One verdict fills all three flags. The configuration goes back as the same object, with a new
  // reference because JS_SetPropertyStr takes over the one it is given.
  JSValue out = JS_NewObject(ctx);
  JS_SetPropertyStr(ctx, out, "supported", JS_NewBool(ctx, supported));
  JS_SetPropertyStr(ctx, out, "smooth", JS_NewBool(ctx, supported));
  JS_SetPropertyStr(ctx, out, "powerEfficient", JS_NewBool(ctx, supported));
  JS_SetPropertyStr(ctx, out, "supportedConfiguration",
                    JS_IsObject(config) ? JS_DupValue(ctx, config) : JS_NULL);
  return kx_promise_resolve_take(ctx, out);
}

// Extends a navigator object that must already be on the global; without one nothing is installed.
// clipboard and userAgentData gain their method only if navigator has such objects, while
// mediaCapabilities is a new object each time.
void js_install_navigator_members(kx_js *js, JSContext *ctx, JSValueConst global) {
  (void)js;
  JSValue nav = JS_GetPropertyStr(ctx, global, "navigator");
  if (!JS_IsObject(nav)) {
    JS_FreeValue(ctx, nav);
    return;
  }
  JSValue clipboard = JS_GetPropertyStr(ctx, nav, "clipboard");
  if (JS_IsObject(clipboard)) kx_js_set_fn(ctx, clipboard, "writeText", clipboard_write_text, 1);
  JS_FreeValue(ctx, clipboard);
  JSValue ua_data = JS_GetPropertyStr(ctx, nav, "userAgentData");
  if (JS_IsObject(ua_data)) kx_js_set_fn(ctx, ua_data, "getHighEntropyValues", high_entropy_values, 1);
  JS_FreeValue(ctx, ua_data);
  kx_js_set_fn(ctx, nav, "requestMediaKeySystemAccess", eme_request_access, 2);
  JSValue caps = JS_NewObject(ctx);
  kx_js_set_fn(ctx, caps, "decodingInfo", media_capabilities_info, 1);
  kx_js_set_fn(ctx, caps, "encodingInfo", media_capabilities_info, 1);
  JS_SetPropertyStr(ctx, nav, "mediaCapabilities", caps);
  JS_FreeValue(ctx, nav);
}

// ---------------------------------------------------------------------------
// caches
// ---------------------------------------------------------------------------

static JSValue cache_open(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)this_val, (void)argc, (void)argv;
  // Each call makes a new object whatever name was asked for. put is the same native as match, so
  // nothing given to it can be found again.
  JSValue cache = JS_NewObject(ctx);
  static const char *const undefined_fns[] = {"match", "put", "add", "addAll"};
  for (const char *name : undefined_fns) kx_js_set_fn(ctx, cache, name, kx_returns_resolved_undefined, 1);
  kx_js_set_fn(ctx, cache, "matchAll", kx_returns_resolved_empty_array, 0);
  kx_js_set_fn(ctx, cache, "keys", kx_returns_resolved_empty_array, 0);
  kx_js_set_fn(ctx, cache, "delete", kx_returns_resolved_false, 1);
  return kx_promise_resolve_take(ctx, cache);
}

// has and delete answer false even for a name just passed to open, because cache_open records no
// names.
void js_install_caches(kx_js *js, JSContext *ctx, JSValueConst global) {
  (void)js;
  JSValue caches = JS_NewObject(ctx);
  kx_js_set_fn(ctx, caches, "open", cache_open, 1);
  kx_js_set_fn(ctx, caches, "has", kx_returns_resolved_false, 1);
  kx_js_set_fn(ctx, caches, "delete", kx_returns_resolved_false, 1);
  kx_js_set_fn(ctx, caches, "keys", kx_returns_resolved_empty_array, 0);
  kx_js_set_fn(ctx, caches, "match", kx_returns_resolved_undefined, 1);
  JS_SetPropertyStr(ctx, global, "caches", caches);
}

// ---------------------------------------------------------------------------
// Notification
// ---------------------------------------------------------------------------

// close(): nothing was shown; the object is marked closed and its "close"
// event fires (onclose, then the listeners).
static JSValue notification_close(JSContext *ctx, JSValueConst this_val, int argc,
                                  JSValueConst *argv) {
  (void)argc, (void)argv;
  // The mark is set before the event fires, so code run by the event finds the object already
  // closed.
  kx_js_key_set(ctx, this_val, KX_JS_KEY_PORT_CLOSED, JS_TRUE);
  kx_target_fire_event(ctx, this_val, "close");
  return JS_UNDEFINED;
}

// Fills an object from the title and options and returns it; no event fires and no permission is
// checked on the way.
static JSValue notification_ctor(JSContext *ctx, JSValueConst new_target, int argc,
                                 JSValueConst *argv) {
  JSValue n = js_win_instance(ctx, new_target);
  if (JS_IsException(n)) return n;
  JS_SetPropertyStr(ctx, n, "title", argc > 0 ? JS_ToString(ctx, argv[0]) : JS_NewString(ctx, ""));
  static const char *const options[] = {"body", "tag", "icon", "lang", "dir"};
  for (const char *name : options) {
    JSValue v = argc > 1 && JS_IsObject(argv[1]) ? JS_GetPropertyStr(ctx, argv[1], name) : JS_UNDEFINED;
    // A missing or undefined option becomes the empty string, while other values are converted, so
    // a null tag reads back as "null".
    JS_SetPropertyStr(ctx, n, name, JS_IsUndefined(v) ? JS_NewString(ctx, "") : JS_ToString(ctx, v));
    JS_FreeValue(ctx, v);
  }
  // data is kept as given, without conversion, and is null when absent. JS_SetPropertyStr takes
  // over the reference, so no free follows.
  JSValue data = argc > 1 && JS_IsObject(argv[1]) ? JS_GetPropertyStr(ctx, argv[1], "data") : JS_NULL;
  JS_SetPropertyStr(ctx, n, "data", JS_IsUndefined(data) ? JS_NULL : data);
  static const char *const handlers[] = {"onclick", "onclose", "onerror", "onshow"};
  for (const char *name : handlers) JS_SetPropertyStr(ctx, n, name, JS_NULL);
  kx_js_set_fn(ctx, n, "close", notification_close, 0);
  set_target_methods(ctx, n);
  return n;
}

static JSValue notification_request_permission(JSContext *ctx, JSValueConst this_val, int argc,
                                               JSValueConst *argv) {
  (void)this_val, (void)argc, (void)argv;
  return kx_promise_resolve_take(ctx, JS_NewString(ctx, "denied"));
}

// The permission property and the promise from requestPermission both say "denied", so a page gets
// the same answer whether it reads or asks.
void js_install_notification(kx_js *js, JSContext *ctx, JSValueConst global) {
  (void)js;
  JSValue notification = js_win_ctor(ctx, "Notification", (JSCFunction *)notification_ctor, 2);
  JS_SetPropertyStr(ctx, notification, "permission", JS_NewString(ctx, "denied"));
  kx_js_set_fn(ctx, notification, "requestPermission", notification_request_permission, 0);
  JS_SetPropertyStr(ctx, global, "Notification", notification);
}
