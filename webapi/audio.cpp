// Web Audio placeholders: AudioContext objects with fixed properties whose
// node factories all answer the same inert node, parameters that accept
// automation and change nothing, buffers without samples, decoding that
// gives an empty buffer and analysis methods that throw. No sound is made
// and no device is opened; every object is a plain object made per call.
#include <string.h>

#include "webapi/webapi_internal.h"


// Shared body for methods that must exist but have no effect: disconnect, start and stop on nodes,
// and the two copy methods on buffers. It reads no argument and does not throw, so a script
// calling these simply goes on.
static JSValue fn_noop(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)ctx, (void)this_val, (void)argc, (void)argv;
  return JS_UNDEFINED;
}

// Gives obj the three event-target methods and a fresh listener array of its own, so listeners
// added to one node or context are not shared with another. The new array is handed over to the
// key store and not freed here.
static void set_target_methods(JSContext *ctx, JSValueConst obj) {
  kx_js_key_set(ctx, obj, KX_JS_KEY_LISTENERS, JS_NewArray(ctx));
  kx_js_set_fn(ctx, obj, "addEventListener", kx_target_addEventListener, 2);
  kx_js_set_fn(ctx, obj, "removeEventListener", kx_target_removeEventListener, 2);
  kx_js_set_fn(ctx, obj, "dispatchEvent", kx_target_dispatchEvent, 1);
}

// Automation methods of a parameter: the parameter back, nothing changed.
static JSValue audio_return_this(JSContext *ctx, JSValueConst this_val, int argc,
                                 JSValueConst *argv) {
  (void)argc, (void)argv;
  // this_val is only borrowed, while a return value must be owned, hence the extra reference.
  // Returning the parameter lets calls be chained, as in p.setValueAtTime(0,
  // 0).linearRampToValueAtTime(1, 2).
  return JS_DupValue(ctx, this_val);
}

// Builds a parameter whose current and default values start out equal. JS_SetPropertyStr takes
// over each value it is given, so nothing but param is left to return or free.
static JSValue audio_make_param(JSContext *ctx, double value) {
  JSValue param = JS_NewObject(ctx);
  JS_SetPropertyStr(ctx, param, "value", JS_NewFloat64(ctx, value));
  JS_SetPropertyStr(ctx, param, "defaultValue", JS_NewFloat64(ctx, value));
  // The limits are only reported. "value" is an ordinary property, so a script may store a number
  // outside this range and will read the same number back.
  JS_SetPropertyStr(ctx, param, "minValue", JS_NewFloat64(ctx, -3.4e38));
  JS_SetPropertyStr(ctx, param, "maxValue", JS_NewFloat64(ctx, 3.4e38));
  static const struct {
    const char *name;
    int length;
  } automation[] = {{"setValueAtTime", 2},      {"linearRampToValueAtTime", 2},
                    {"exponentialRampToValueAtTime", 2}, {"setTargetAtTime", 3},
                    {"setValueCurveAtTime", 3}, {"cancelScheduledValues", 1},
                    {"cancelAndHoldAtTime", 1}};
  for (const auto &m : automation) kx_js_set_fn(ctx, param, m.name, audio_return_this, m.length);
  return param;
}

// connect(destination): the destination when one is given, else the node.
static JSValue audio_node_connect(JSContext *ctx, JSValueConst this_val, int argc,
                                  JSValueConst *argv) {
  // An argument other than undefined or null is returned as it is, without a check that it is a
  // node. In a.connect(b).connect(c) the second call therefore runs on b, while a.connect() gives
  // a back.
  if (argc > 0 && !JS_IsUndefined(argv[0]) && !JS_IsNull(argv[0]))
    return JS_DupValue(ctx, argv[0]);
  return JS_DupValue(ctx, this_val);
}

// Throws an Error object dressed with the name, message and code of a DOMException, so scripts
// that test error.name or error.code can recognise it. JS_Throw takes over the error and returns
// the exception marker that the engine expects back.
static JSValue audio_analysis_throw(JSContext *ctx, JSValueConst this_val, int argc,
                                    JSValueConst *argv) {
  (void)this_val, (void)argc, (void)argv;
  JSValue error = JS_NewError(ctx);
  // Enumerable is left out, so these three properties do not show up in for-in loops or
  // Object.keys.
  const int flags = JS_PROP_WRITABLE | JS_PROP_CONFIGURABLE;
  JS_DefinePropertyValueStr(ctx, error, "name", JS_NewString(ctx, "NotSupportedError"), flags);
  JS_DefinePropertyValueStr(ctx, error, "message",
                            JS_NewString(ctx, "Kestrava does not implement Web Audio analysis"),
                            flags);
  // 9 is the legacy DOMException code that belongs to NotSupportedError.
  JS_DefinePropertyValueStr(ctx, error, "code", JS_NewInt32(ctx, 9), flags);
  return JS_Throw(ctx, error);
}

// One shape serves all node kinds: it carries the union of gain, oscillator, buffer source and
// analyser members, whichever factory was called. Each call makes new parameter objects, so
// setting gain.value on one node leaves the others alone. A NULL type falls back to "sine".
static JSValue audio_make_node(JSContext *ctx, const char *type) {
  JSValue node = JS_NewObject(ctx);
  JS_SetPropertyStr(ctx, node, "numberOfInputs", JS_NewInt32(ctx, 1));
  JS_SetPropertyStr(ctx, node, "numberOfOutputs", JS_NewInt32(ctx, 1));
  JS_SetPropertyStr(ctx, node, "channelCount", JS_NewInt32(ctx, 2));
  JS_SetPropertyStr(ctx, node, "channelCountMode", JS_NewString(ctx, "max"));
  JS_SetPropertyStr(ctx, node, "channelInterpretation", JS_NewString(ctx, "speakers"));
  JS_SetPropertyStr(ctx, node, "gain", audio_make_param(ctx, 1));
  JS_SetPropertyStr(ctx, node, "frequency", audio_make_param(ctx, 440));
  JS_SetPropertyStr(ctx, node, "detune", audio_make_param(ctx, 0));
  JS_SetPropertyStr(ctx, node, "playbackRate", audio_make_param(ctx, 1));
  JS_SetPropertyStr(ctx, node, "buffer", JS_NULL);
  JS_SetPropertyStr(ctx, node, "loop", JS_FALSE);
  JS_SetPropertyStr(ctx, node, "type", JS_NewString(ctx, type ? type : "sine"));
  // The bin count is half the FFT size, 2048 / 2 = 1024. Both are stored as separate plain numbers
  // and nothing derives one from the other, so change the two defaults together.
  JS_SetPropertyStr(ctx, node, "fftSize", JS_NewInt32(ctx, 2048));
  JS_SetPropertyStr(ctx, node, "frequencyBinCount", JS_NewInt32(ctx, 1024));
  kx_js_set_fn(ctx, node, "connect", audio_node_connect, 1);
  kx_js_set_fn(ctx, node, "disconnect", fn_noop, 0);
  kx_js_set_fn(ctx, node, "start", fn_noop, 1);
  kx_js_set_fn(ctx, node, "stop", fn_noop, 1);
  static const char *const analysis[] = {"getByteFrequencyData", "getByteTimeDomainData",
                                         "getFloatFrequencyData", "getFloatTimeDomainData"};
  // Since all nodes share this shape, the analysis methods are present and throw on each of them,
  // not just on the result of createAnalyser.
  for (const char *name : analysis) kx_js_set_fn(ctx, node, name, audio_analysis_throw, 1);
  set_target_methods(ctx, node);
  return node;
}

// Serves every entry of the node_methods table. Arguments are ignored, so createDelay(5) and
// createGain() give separate nodes with identical contents.
static JSValue audio_create_node(JSContext *ctx, JSValueConst this_val, int argc,
                                 JSValueConst *argv) {
  (void)this_val, (void)argc, (void)argv;
  return audio_make_node(ctx, "sine");
}

// getChannelData(): a new zero-filled Float32Array of the buffer's length.
static JSValue audio_buffer_get_channel_data(JSContext *ctx, JSValueConst this_val, int argc,
                                             JSValueConst *argv) {
  (void)argc, (void)argv;
  int32_t length = 0;
  // The length is read from the visible property of `this`, not from hidden state, so a script
  // that changes buffer.length changes the size of later arrays. A value that cannot be converted,
  // such as a Symbol, has its exception cleared and counts as 0.
  JSValue len = JS_GetPropertyStr(ctx, this_val, "length");
  if (JS_ToInt32(ctx, &length, len) < 0) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    length = 0;
  }
  JS_FreeValue(ctx, len);
  // A negative length would make the Float32Array constructor throw a RangeError; with the clamp,
  // -5 gives an empty array.
  if (length < 0) length = 0;
  JSValue global = JS_GetGlobalObject(ctx);
  JSValue ctor = JS_GetPropertyStr(ctx, global, "Float32Array");
  JS_FreeValue(ctx, global);
  // The constructor is looked up on the global object at each call, and a script may have replaced
  // or deleted it. An empty plain array is the answer when no object is found there.
  if (!JS_IsObject(ctor)) {
    JS_FreeValue(ctx, ctor);
    return JS_NewArray(ctx);
  }
  JSValue arg = JS_NewInt32(ctx, length);
  // An exception of the constructor is returned to the script unchanged. Because the array is new
  // each time, samples written into one are gone at the next getChannelData call.
  JSValue data = JS_CallConstructor(ctx, ctor, 1, &arg);
  JS_FreeValue(ctx, ctor);
  return data;
}

// Shared by createBuffer and decodeAudioData. Conversions can run script code and throw, so all of
// them come before the object is made, and an early return has nothing to free. Arguments left out
// keep the defaults: one channel, one frame, 44100 Hz.
static JSValue audio_make_buffer(JSContext *ctx, int argc, JSValueConst *argv) {
  int32_t channels = 1, length = 1;
  double rate = 44100;
  if (argc > 0 && JS_ToInt32(ctx, &channels, argv[0]) < 0) return JS_EXCEPTION;
  if (argc > 1 && JS_ToInt32(ctx, &length, argv[1]) < 0) return JS_EXCEPTION;
  if (argc > 2 && JS_ToFloat64(ctx, &rate, argv[2]) < 0) return JS_EXCEPTION;
  // Zero and negative counts become 1, and 2 or more are kept: a request for 0 channels and -3
  // frames gives 1 and 1.
  if (channels < 2) channels = 1;
  if (length < 2) length = 1;
  // Written as a negated test so that NaN is caught too; "rate <= 0" would let it through. The
  // division for "duration" therefore never has a zero or NaN divisor.
  if (!(rate > 0)) rate = 44100;
  JSValue buffer = JS_NewObject(ctx);
  JS_SetPropertyStr(ctx, buffer, "numberOfChannels", JS_NewInt32(ctx, channels));
  JS_SetPropertyStr(ctx, buffer, "length", JS_NewInt32(ctx, length));
  JS_SetPropertyStr(ctx, buffer, "sampleRate", JS_NewFloat64(ctx, rate));
  // The rate is a double, so this is not an integer division: 22050 frames at 44100 give 0.5
  // seconds.
  JS_SetPropertyStr(ctx, buffer, "duration", JS_NewFloat64(ctx, length / rate));
  kx_js_set_fn(ctx, buffer, "copyFromChannel", fn_noop, 3);
  kx_js_set_fn(ctx, buffer, "copyToChannel", fn_noop, 3);
  kx_js_set_fn(ctx, buffer, "getChannelData", audio_buffer_get_channel_data, 1);
  return buffer;
}

static JSValue audio_create_buffer(JSContext *ctx, JSValueConst this_val, int argc,
                                   JSValueConst *argv) {
  (void)this_val;
  return audio_make_buffer(ctx, argc, argv);
}

// decodeAudioData(data, success): the empty buffer, handed to `success` at
// once and through the returned promise; the data is never read.
static JSValue audio_decode_audio_data(JSContext *ctx, JSValueConst this_val, int argc,
                                       JSValueConst *argv) {
  (void)this_val;
  // Passing NULL for argv is fine because audio_make_buffer reads an argument only after checking
  // argc. The result is the default buffer of one frame.
  JSValue buffer = audio_make_buffer(ctx, 0, NULL);
  if (JS_IsException(buffer)) return buffer;
  if (argc > 1 && JS_IsFunction(ctx, argv[1])) {
    // The callback runs before decodeAudioData returns, so it comes ahead of any reaction to the
    // promise. It only borrows the buffer, which is still owned here afterwards. An error callback
    // in the third argument is never called.
    JSValue r = JS_Call(ctx, argv[1], JS_UNDEFINED, 1, (JSValueConst *)&buffer);
    // An exception from the callback leaves decodeAudioData as a direct throw, not as a rejected
    // promise. The buffer has not been handed on yet, so it is freed first.
    if (JS_IsException(r)) {
      JS_FreeValue(ctx, buffer);
      return r;
    }
    JS_FreeValue(ctx, r);
  }
  return kx_promise_resolve_take(ctx, buffer);
}

// Arguments are ignored: a context asked for at 48000 Hz still reports 44100, and the offline
// names get the same object as the others.
static JSValue audio_context_ctor(JSContext *ctx, JSValueConst new_target, int argc,
                                  JSValueConst *argv) {
  (void)new_target, (void)argc, (void)argv;
  JSValue ac = JS_NewObject(ctx);
  JS_SetPropertyStr(ctx, ac, "sampleRate", JS_NewFloat64(ctx, 44100));
  // Nothing here advances the clock or changes the state, so a script that polls currentTime keeps
  // reading 0.
  JS_SetPropertyStr(ctx, ac, "currentTime", JS_NewFloat64(ctx, 0));
  JS_SetPropertyStr(ctx, ac, "state", JS_NewString(ctx, "running"));
  JS_SetPropertyStr(ctx, ac, "baseLatency", JS_NewFloat64(ctx, 0.02));
  JS_SetPropertyStr(ctx, ac, "outputLatency", JS_NewFloat64(ctx, 0.02));
  JS_SetPropertyStr(ctx, ac, "destination", audio_make_node(ctx, "destination"));
  JS_SetPropertyStr(ctx, ac, "listener", JS_NewObject(ctx));
  JS_SetPropertyStr(ctx, ac, "onstatechange", JS_NULL);
  JSValue worklet = JS_NewObject(ctx);
  kx_js_set_fn(ctx, worklet, "addModule", kx_returns_rejected, 1);
  JS_SetPropertyStr(ctx, ac, "audioWorklet", worklet);
  static const char *const lifecycle[] = {"resume", "suspend", "close"};
  // These share one helper that is not tied to the "state" property: after suspend() it still
  // reads "running".
  for (const char *name : lifecycle) kx_js_set_fn(ctx, ac, name, kx_returns_resolved_undefined, 0);
  kx_js_set_fn(ctx, ac, "createBuffer", audio_create_buffer, 3);
  kx_js_set_fn(ctx, ac, "decodeAudioData", audio_decode_audio_data, 3);
  set_target_methods(ctx, ac);
  static const struct {
    const char *name;
    int length;
  } node_methods[] = {
      {"createGain", 0},          {"createAnalyser", 0},          {"createMediaElementSource", 1},
      {"createMediaStreamSource", 1}, {"createBufferSource", 0},  {"createOscillator", 0},
      {"createDelay", 1},         {"createBiquadFilter", 0},      {"createChannelMerger", 1},
      {"createChannelSplitter", 1}, {"createPanner", 0},          {"createStereoPanner", 0},
      {"createDynamicsCompressor", 0}, {"createWaveShaper", 0},   {"createConvolver", 0},
      {"createConstantSource", 0}, {"createScriptProcessor", 3},  {"createJavaScriptNode", 3},
      {"createPeriodicWave", 2},
  };
  // All rows lead to the same function, so another factory needs only a row with its name and
  // argument count.
  for (const auto &m : node_methods) kx_js_set_fn(ctx, ac, m.name, audio_create_node, m.length);
  return ac;
}

void js_install_audio(kx_js *js, JSContext *ctx, JSValueConst global) {
  (void)js;
  JSValue ctor = js_win_ctor(ctx, "AudioContext", (JSCFunction *)audio_context_ctor, 1);
  // The pending exception is cleared so that it does not surface in whatever runs next; the audio
  // globals are then simply not defined.
  if (JS_IsException(ctor)) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    return;
  }
  static const char *const names[] = {"AudioContext", "webkitAudioContext", "OfflineAudioContext",
                                      "webkitOfflineAudioContext"};
  // All four names refer to one function object, so AudioContext === webkitAudioContext holds.
  // Each property takes over a reference, hence the duplicate per name and the release of the
  // original after the loop.
  for (const char *name : names) JS_SetPropertyStr(ctx, global, name, JS_DupValue(ctx, ctor));
  JS_FreeValue(ctx, ctor);
}
