// Members of audio and video elements. The engine plays no media inside
// the page (the shell hands them to an external player), so these keep
// pages working with a stable imitation: play() and pause() keep a playing
// flag on the wrapper and fire their events, the state members answer
// fixed values that depend only on whether the element has a source, and
// encrypted media is refused. Every member answers on any element.
#include <string.h>

#include "bindings/bindings_internal.h"

// Case is ignored, so "VIDEO" matches "video". A null node, a text node or an element without a
// name answers 0, which lets callers pass a lookup result unchecked.
static int named(const kx_node *node, const char *name) {
  return node && node->kind == KX_NODE_ELEMENT && node->name &&
         g_ascii_strcasecmp(node->name, name) == 0;
}

// An empty src attribute counts as no source, the same as a missing one.
static int has_src(const kx_node *node) {
  const char *src = kx_element_get_attr(node, "src");
  return src && *src;
}

// The element's own src is tried first, then its source children. A video without src holding a
// source child with src="a.webm" answers 1, while a video with src="" and no such child answers 0.
// Null and elements of other names answer 0.
int kx_media_has_source(const kx_node *element) {
  if (!named(element, "video") && !named(element, "audio")) return 0;
  if (has_src(element)) return 1;
  // Only direct children are looked at, so a source nested inside another element does not count.
  for (const kx_node *c = element->first_child; c; c = c->next_sibling)
    if (named(c, "source") && has_src(c)) return 1;
  return 0;
}

// A bubbling, cancelable event at the element, unless the context is gone,
// halted or pumping its main loop.
static void fire_simple(JSContext *ctx, kx_node *node, const char *type) {
  kx_js *js = kx_js_from_context(ctx);
  // Tested again for each event, so when a "play" handler halts the context, "playing" is no
  // longer fired.
  if (!js || !node || js->halted || js->in_pump) return;
  JSValue event = kx_make_event(ctx, type, node);
  // The pending exception is taken and freed here. Left in place, it would surface later in script
  // that has nothing to do with this event, which is simply skipped.
  if (JS_IsException(event)) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    return;
  }
  kx_js_dispatch_built_event(js, node, type, event, NULL);
}

// Stores the flag under the internal key that kx_media_get_paused reads back. A this value that is
// not an object stores nothing.
static JSValue set_playing(JSContext *ctx, JSValueConst this_val, int playing) {
  if (!JS_IsObject(this_val)) return JS_UNDEFINED;
  kx_js_key_set(ctx, this_val, KX_JS_KEY_PLAYING, JS_NewBool(ctx, playing));
  return JS_UNDEFINED;
}

// Does not look at the old flag or at the source: a second call fires both events again, and the
// promise resolves even for an element that has nothing to play.
JSValue kx_media_play(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)argc;
  (void)argv;
  // The flag is set before the events go out, so a "play" handler that reads paused already gets
  // false.
  if (JS_IsException(set_playing(ctx, this_val, 1))) return JS_EXCEPTION;
  kx_node *node = kx_element_node(this_val);
  fire_simple(ctx, node, "play");
  // A "play" handler may have stopped the page.
  fire_simple(ctx, node, "playing");
  return kx_promise_resolve_take(ctx, JS_UNDEFINED);
}

JSValue kx_media_pause(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)argc;
  (void)argv;
  // As in play(), the flag changes first, so a "pause" handler sees paused as true. The event
  // fires even if the element was already paused.
  if (JS_IsException(set_playing(ctx, this_val, 0))) return JS_EXCEPTION;
  fire_simple(ctx, kx_element_node(this_val), "pause");
  return JS_UNDEFINED;
}

// The answer is the inverse of the playing flag, so an element on which play() was never called
// reads as paused without any setup.
JSValue kx_media_get_paused(JSContext *ctx, JSValueConst this_val) {
  if (!JS_IsObject(this_val)) return JS_TRUE;
  return JS_NewBool(ctx, !kx_js_key_truthy(ctx, this_val, KX_JS_KEY_PLAYING));
}

// Searches the type for known substrings, case-sensitively, so parameters after the container
// count too. 'video/mp4; codecs="vp9"' contains "vp9" and answers "probably", plain "video/mp4"
// answers "maybe", and "video/ogg" matches nothing and answers "".
JSValue kx_media_can_play_type(JSContext *ctx, JSValueConst this_val, int argc,
                               JSValueConst *argv) {
  (void)this_val;
  static const char *const probably[] = {"video/webm", "vp8",       "vp9",       "audio/ogg",
                                         "opus",       "audio/wav", "audio/wave"};
  static const char *const maybe[] = {"video/mp4", "audio/mp4", "audio/mpeg", "audio/aac"};
  // Other values are not converted to strings, so no toString of the page runs here.
  if (argc < 1 || !JS_IsString(argv[0])) return JS_NewString(ctx, "");
  const char *type = JS_ToCString(ctx, argv[0]);
  if (!type) return JS_EXCEPTION;
  const char *answer = "";
  for (const char *p : probably)
    if (strstr(type, p)) answer = "probably";
  // The weaker list is tried only when the first found nothing; otherwise the "video/mp4" part
  // would lower the vp9 example to "maybe".
  if (!*answer)
    for (const char *m : maybe)
      if (strstr(type, m)) answer = "maybe";
  // The answer points at a string literal, not into type, so it outlives this release.
  JS_FreeCString(ctx, type);
  return JS_NewString(ctx, answer);
}

// Only clearing the keys succeeds; encrypted media is not supported.
JSValue kx_media_set_media_keys(JSContext *ctx, JSValueConst this_val, int argc,
                                JSValueConst *argv) {
  // Only an explicit null clears the keys; a missing argument or undefined falls through to the
  // refusal.
  if (argc >= 1 && JS_IsNull(argv[0])) {
    // A failed property write is thrown at the caller directly, not delivered as a rejected
    // promise.
    if (JS_IsObject(this_val) && JS_SetPropertyStr(ctx, this_val, "mediaKeys", JS_NULL) < 0)
      return JS_EXCEPTION;
    return kx_promise_resolve_take(ctx, JS_UNDEFINED);
  }
  // A plain Error is dressed up with the name and code that pages check on a DOMException, and it
  // reaches them through a rejected promise, not a throw.
  JSValue error = JS_NewError(ctx);
  if (JS_IsException(error)) return error;
  JS_SetPropertyStr(ctx, error, "name", JS_NewString(ctx, "NotSupportedError"));
  JS_SetPropertyStr(ctx, error, "message",
                    JS_NewString(ctx, "Kestrava does not implement EME / DRM"));
  JS_SetPropertyStr(ctx, error, "code", JS_NewInt32(ctx, 9));
  return kx_promise_reject_take(ctx, error);
}

// Video-frame callbacks ride on the animation-frame queue and share its ids.
JSValue kx_media_request_video_frame_callback(JSContext *ctx, JSValueConst this_val, int argc,
                                              JSValueConst *argv) {
  (void)this_val;
  kx_js *js = kx_js_from_context(ctx);
  // Without a context or a function nothing is queued, and the answer is 0 instead of an
  // exception.
  if (!js || argc < 1 || !JS_IsFunction(ctx, argv[0])) return JS_NewInt32(ctx, 0);
  return JS_NewInt32(ctx, kx_js_request_frame_callback(js, argv[0], 1));
}

// The window's cancelAnimationFrame removes queued callbacks of both kinds.
JSValue kx_media_cancel_video_frame_callback(JSContext *ctx, JSValueConst this_val, int argc,
                                             JSValueConst *argv) {
  (void)this_val;
  if (argc < 1) return JS_UNDEFINED;
  JSValue global = JS_GetGlobalObject(ctx);
  // Looked up by name at each call, so a page that has replaced cancelAnimationFrame gets its own
  // function called. If the property is not a function, the request is quietly ignored.
  JSValue cancel = JS_GetPropertyStr(ctx, global, "cancelAnimationFrame");
  JSValue answer = JS_UNDEFINED;
  if (JS_IsException(cancel))
    answer = JS_EXCEPTION;
  else if (JS_IsFunction(ctx, cancel))
    answer = JS_Call(ctx, cancel, global, 1, argv);
  JS_FreeValue(ctx, cancel);
  JS_FreeValue(ctx, global);
  // An exception from the lookup or the call is passed on; an ordinary result is dropped, so
  // callers see undefined.
  if (JS_IsException(answer)) return answer;
  JS_FreeValue(ctx, answer);
  return JS_UNDEFINED;
}

// load, fastSeek, addTextTrack: nothing to do without a player.
JSValue kx_media_inert(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)ctx;
  (void)this_val;
  (void)argc;
  (void)argv;
  return JS_UNDEFINED;
}

// One getter serves many properties; the magic value from the member table picks the answer.
JSValue kx_media_get_state(JSContext *ctx, JSValueConst this_val, int magic) {
  switch (magic) {
    case KX_MEDIA_ZERO: return JS_NewInt32(ctx, 0);
    case KX_MEDIA_ONE: return JS_NewInt32(ctx, 1);
    // Each read builds a new array, so changes a page makes to one do not show up in the next, and
    // two reads are never the same object.
    case KX_MEDIA_EMPTY_LIST: return JS_NewArray(ctx);
    // Worked out from the tree at every read, so adding a src moves readyState from 0 to 4 and
    // networkState from 0 to 1 without any event.
    case KX_MEDIA_READY_STATE:
      return JS_NewInt32(ctx, kx_media_has_source(kx_element_node(this_val)) ? 4 : 0);
    case KX_MEDIA_NETWORK_STATE:
      return JS_NewInt32(ctx, kx_media_has_source(kx_element_node(this_val)) ? 1 : 0);
  }
  return JS_UNDEFINED;
}

// Gives the accessors a setter, since strict-mode script would throw when assigning to a
// getter-only property. The value is dropped: after volume = 0.5, volume still reads 1.
JSValue kx_media_set_ignored(JSContext *ctx, JSValueConst this_val, JSValueConst value,
                             int magic) {
  (void)ctx;
  (void)this_val;
  (void)value;
  (void)magic;
  return JS_UNDEFINED;
}

// ---------------------------------------------------------------------------
// Interface table
// ---------------------------------------------------------------------------

static const kx_member k_media_members[] = {
    KX_DEF_METHOD("load", 0, kx_media_inert),
    KX_DEF_METHOD("fastSeek", 1, kx_media_inert),
    KX_DEF_METHOD("addTextTrack", 3, kx_media_inert),
    KX_DEF_METHOD("cancelVideoFrameCallback", 1, kx_media_cancel_video_frame_callback),
    KX_DEF_METHOD("play", 0, kx_media_play),
    KX_DEF_METHOD("pause", 0, kx_media_pause),
    KX_DEF_METHOD("canPlayType", 1, kx_media_can_play_type),
    KX_DEF_METHOD("setMediaKeys", 1, kx_media_set_media_keys),
    KX_DEF_METHOD("requestVideoFrameCallback", 1, kx_media_request_video_frame_callback),
    KX_DEF_GETTER("paused", kx_media_get_paused),
    KX_DEF_ACCESSOR_MAGIC("currentTime", kx_media_get_state, kx_media_set_ignored, KX_MEDIA_ZERO),
    KX_DEF_ACCESSOR_MAGIC("duration", kx_media_get_state, kx_media_set_ignored, KX_MEDIA_ZERO),
    KX_DEF_ACCESSOR_MAGIC("ended", kx_media_get_state, kx_media_set_ignored, KX_MEDIA_ZERO),
    KX_DEF_ACCESSOR_MAGIC("seeking", kx_media_get_state, kx_media_set_ignored, KX_MEDIA_ZERO),
    KX_DEF_ACCESSOR_MAGIC("videoWidth", kx_media_get_state, kx_media_set_ignored, KX_MEDIA_ZERO),
    KX_DEF_ACCESSOR_MAGIC("videoHeight", kx_media_get_state, kx_media_set_ignored, KX_MEDIA_ZERO),
    KX_DEF_ACCESSOR_MAGIC("volume", kx_media_get_state, kx_media_set_ignored, KX_MEDIA_ONE),
    KX_DEF_ACCESSOR_MAGIC("playbackRate", kx_media_get_state, kx_media_set_ignored, KX_MEDIA_ONE),
    KX_DEF_ACCESSOR_MAGIC("readyState", kx_media_get_state, kx_media_set_ignored,
                          KX_MEDIA_READY_STATE),
    KX_DEF_ACCESSOR_MAGIC("networkState", kx_media_get_state, kx_media_set_ignored,
                          KX_MEDIA_NETWORK_STATE),
    KX_DEF_ACCESSOR_MAGIC("seekable", kx_media_get_state, kx_media_set_ignored,
                          KX_MEDIA_EMPTY_LIST),
    KX_DEF_ACCESSOR_MAGIC("buffered", kx_media_get_state, kx_media_set_ignored,
                          KX_MEDIA_EMPTY_LIST),
    KX_DEF_ACCESSOR_MAGIC("played", kx_media_get_state, kx_media_set_ignored, KX_MEDIA_EMPTY_LIST),
    KX_DEF_ACCESSOR_MAGIC("textTracks", kx_media_get_state, kx_media_set_ignored,
                          KX_MEDIA_EMPTY_LIST),
    KX_DEF_ACCESSOR_MAGIC("videoTracks", kx_media_get_state, kx_media_set_ignored,
                          KX_MEDIA_EMPTY_LIST),
    KX_DEF_ACCESSOR_MAGIC("audioTracks", kx_media_get_state, kx_media_set_ignored,
                          KX_MEDIA_EMPTY_LIST),
};

const kx_interface kx_media_interface =
    KX_INTERFACE("HTMLMediaElement", KX_ON_MEDIA, k_media_members);
