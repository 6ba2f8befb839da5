// Small Web API members of the global object: the navigator members beyond
// the fixed identity,
// DOMMatrix, AudioContext, caches, message channels, BroadcastChannel and
// Notification; and the helpers that these files, the node constructors and
// the Web APIs share (constructors, settled promises, named errors, the
// compiled support functions, the bytes of buffers).
#include <string.h>

#include "script/script_internal.h"

static void clear_exception(JSContext *ctx) { JS_FreeValue(ctx, JS_GetException(ctx)); }

// ---------------------------------------------------------------------------
// Shared helpers
// ---------------------------------------------------------------------------

JSValue js_webapi_ctor(JSContext *ctx, const char *name, JSCFunction *fn, int length) {
  JSValue ctor = JS_NewCFunction2(ctx, fn, name, length, JS_CFUNC_constructor_or_func, 0);
  if (JS_IsException(ctor)) return ctor;
  JSValue proto = JS_NewObject(ctx);
  JS_DefinePropertyValueStr(ctx, proto, "constructor", JS_DupValue(ctx, ctor),
                            JS_PROP_WRITABLE | JS_PROP_CONFIGURABLE);
  JS_DefinePropertyValueStr(ctx, ctor, "prototype", proto, JS_PROP_WRITABLE);
  return ctor;
}

void js_webapi_set_ctor(JSContext *ctx, JSValueConst global, const char *name, JSCFunction *fn,
                        int length) {
  JSValue ctor = js_webapi_ctor(ctx, name, fn, length);
  if (JS_IsException(ctor)) {
    clear_exception(ctx);
    return;
  }
  JS_SetPropertyStr(ctx, global, name, ctor);
}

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
  if (JS_HasException(ctx)) clear_exception(ctx);
  JSValue buffer = JS_GetPropertyStr(ctx, value, "buffer");
  if (JS_IsException(buffer)) {
    clear_exception(ctx);
    return 0;
  }
  buf = JS_IsObject(buffer) ? JS_GetArrayBuffer(ctx, &size, buffer) : NULL;
  if (!buf) {
    if (JS_HasException(ctx)) clear_exception(ctx);
    JS_FreeValue(ctx, buffer);
    return 0;
  }
  JSValue off_v = JS_GetPropertyStr(ctx, value, "byteOffset");
  JSValue len_v = JS_GetPropertyStr(ctx, value, "byteLength");
  int64_t off = -1, len = -1;
  int ok = JS_IsNumber(off_v) && JS_IsNumber(len_v) && JS_ToInt64(ctx, &off, off_v) == 0 &&
           JS_ToInt64(ctx, &len, len_v) == 0 && off >= 0 && len >= 0 && (uint64_t)off <= size &&
           size - (uint64_t)off >= (uint64_t)len;
  if (JS_HasException(ctx)) clear_exception(ctx);
  JS_FreeValue(ctx, off_v);
  JS_FreeValue(ctx, len_v);
  // The buffer stays alive through `value`, which holds it.
  JS_FreeValue(ctx, buffer);
  if (!ok) return 0;
  *data = buf + off;
  *length = (size_t)len;
  return 1;
}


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

JSValue js_win_instance(JSContext *ctx, JSValueConst new_target) {
  if (!JS_IsObject(new_target)) return JS_NewObject(ctx);
  JSValue proto = JS_GetPropertyStr(ctx, new_target, "prototype");
  if (JS_IsException(proto)) return proto;
  JSValue obj = JS_IsObject(proto) ? JS_NewObjectProto(ctx, proto) : JS_NewObject(ctx);
  JS_FreeValue(ctx, proto);
  return obj;
}

JSValue js_win_helper(kx_js *js, JSContext *ctx, int slot, const char *source, const char *name) {
  if (!js || slot < 0 || slot >= 3) return JS_UNDEFINED;
  if (js->win_helpers_compiled[slot]) return js->win_helpers[slot];
  JSValue fn = JS_Eval(ctx, source, strlen(source), name, JS_EVAL_TYPE_GLOBAL);
  if (JS_IsException(fn) || !JS_IsFunction(ctx, fn)) {
    if (JS_IsException(fn)) JS_FreeValue(ctx, JS_GetException(ctx));
    JS_FreeValue(ctx, fn);
    return JS_UNDEFINED;
  }
  js->win_helpers[slot] = fn;
  js->win_helpers_compiled[slot] = 1;
  return fn;
}

static JSValue fn_noop(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)ctx, (void)this_val, (void)argc, (void)argv;
  return JS_UNDEFINED;
}

static void set_fn(JSContext *ctx, JSValueConst obj, const char *name, JSCFunction *fn, int length) {
  JS_SetPropertyStr(ctx, obj, name, JS_NewCFunction(ctx, fn, name, length));
}

static void set_target_methods(JSContext *ctx, JSValueConst obj) {
  kx_js_key_set(ctx, obj, KX_JS_KEY_LISTENERS, JS_NewArray(ctx));
  set_fn(ctx, obj, "addEventListener", kx_target_addEventListener, 2);
  set_fn(ctx, obj, "removeEventListener", kx_target_removeEventListener, 2);
  set_fn(ctx, obj, "dispatchEvent", kx_target_dispatchEvent, 1);
}

// Evaluates a built-in script of this file; its exception is discarded.
static void run_builtin(JSContext *ctx, const char *source, const char *name) {
  JSValue result = JS_Eval(ctx, source, strlen(source), name, JS_EVAL_TYPE_GLOBAL);
  if (JS_IsException(result)) JS_FreeValue(ctx, JS_GetException(ctx));
  JS_FreeValue(ctx, result);
}

void js_win_node_freed(kx_js *js, kx_node *node) {
  if (!js->doc_root_stack) return;
  for (guint i = 0; i < js->doc_root_stack->len; i++)
    if (js->doc_root_stack->pdata[i] == node) js->doc_root_stack->pdata[i] = NULL;
}

void js_win_teardown(kx_js *js) {
  js_mutations_teardown(js);
  js_custom_elements_teardown(js);
  js_layout_observers_teardown(js);
  if (js->doc_root_stack) g_ptr_array_free(js->doc_root_stack, TRUE);
  js->doc_root_stack = NULL;
  for (int i = 0; i < 3; i++) {
    if (js->win_helpers_compiled[i]) JS_FreeValue(js->context, js->win_helpers[i]);
    js->win_helpers_compiled[i] = 0;
    js->win_helpers[i] = JS_UNDEFINED;
  }
}

// ---------------------------------------------------------------------------
// navigator (step 4)
// ---------------------------------------------------------------------------

static JSValue clipboard_write_text(JSContext *ctx, JSValueConst this_val, int argc,
                                    JSValueConst *argv) {
  (void)this_val;
  kx_js *js = kx_js_from_context(ctx);
  if (!js || !js->clipboard_write_cb)
    return kx_promise_reject_take(ctx, js_win_named_error(ctx, "NotAllowedError",
                                                     "clipboard write not available"));
  const char *text = JS_ToCString(ctx, argc > 0 ? argv[0] : JS_UNDEFINED);
  if (!text) return JS_EXCEPTION;
  int ok = js->clipboard_write_cb(text, js->clipboard_write_ud);
  JS_FreeCString(ctx, text);
  if (ok) return kx_promise_resolve_take(ctx, JS_UNDEFINED);
  return kx_promise_reject_take(ctx, js_win_named_error(ctx, "NotAllowedError", "clipboard write denied"));
}

static JSValue high_entropy_values(JSContext *ctx, JSValueConst this_val, int argc,
                                   JSValueConst *argv) {
  (void)this_val;
  JSValue out = JS_NewObject(ctx);
  JS_SetPropertyStr(ctx, out, "brands", JS_NewArray(ctx));
  JS_SetPropertyStr(ctx, out, "mobile", JS_FALSE);
  JS_SetPropertyStr(ctx, out, "platform", JS_NewString(ctx, "Linux"));
  int64_t len = 0;
  if (argc > 0 && JS_IsArray(argv[0])) JS_GetLength(ctx, argv[0], &len);
  for (int64_t i = 0; i < len && i < 64; i++) {
    JSValue hint = JS_GetPropertyUint32(ctx, argv[0], (uint32_t)i);
    const char *name = JS_ToCString(ctx, hint);
    JS_FreeValue(ctx, hint);
    if (!name) {
      JS_FreeValue(ctx, JS_GetException(ctx));
      continue;
    }
    JSValue value;
    if (strcmp(name, "architecture") == 0) value = JS_NewString(ctx, "x86");
    else if (strcmp(name, "bitness") == 0) value = JS_NewString(ctx, "64");
    else if (strcmp(name, "platform") == 0) value = JS_NewString(ctx, "Linux");
    else if (strcmp(name, "mobile") == 0) value = JS_FALSE;
    else if (strcmp(name, "brands") == 0 || strcmp(name, "fullVersionList") == 0) value = JS_NewArray(ctx);
    else value = JS_NewString(ctx, "");
    JS_SetPropertyStr(ctx, out, name, value);
    JS_FreeCString(ctx, name);
  }
  return kx_promise_resolve_take(ctx, out);
}

static JSValue eme_request_access(JSContext *ctx, JSValueConst this_val, int argc,
                                  JSValueConst *argv) {
  (void)this_val, (void)argc, (void)argv;
  JSValue error = js_win_named_error(ctx, "NotSupportedError", "No supported key system");
  JS_SetPropertyStr(ctx, error, "code", JS_NewInt32(ctx, 9));
  return kx_promise_reject_take(ctx, error);
}

// 1 when a content type names a container or codec the media code plays.
static int content_type_supported(const char *type) {
  static const char *const known[] = {"webm", "vp8", "vp9", "wav", "opus"};
  char *lower = g_ascii_strdown(type, -1);
  int found = 0;
  for (const char *k : known) found |= strstr(lower, k) != NULL;
  g_free(lower);
  return found;
}

static JSValue media_capabilities_info(JSContext *ctx, JSValueConst this_val, int argc,
                                       JSValueConst *argv) {
  (void)this_val;
  int supported = 0, any = 0;
  JSValueConst config = argc > 0 ? argv[0] : JS_UNDEFINED;
  if (JS_IsObject(config)) {
    const char *parts[2] = {"video", "audio"};
    for (const char *part : parts) {
      JSValue sub = JS_GetPropertyStr(ctx, config, part);
      JSValue type = JS_IsObject(sub) ? JS_GetPropertyStr(ctx, sub, "contentType") : JS_UNDEFINED;
      if (JS_IsString(type)) {
        const char *text = JS_ToCString(ctx, type);
        int ok = text && content_type_supported(text);
        JS_FreeCString(ctx, text);
        supported = any ? (supported && ok) : ok;
        any = 1;
      }
      JS_FreeValue(ctx, type);
      JS_FreeValue(ctx, sub);
    }
  }
  JSValue out = JS_NewObject(ctx);
  JS_SetPropertyStr(ctx, out, "supported", JS_NewBool(ctx, supported));
  JS_SetPropertyStr(ctx, out, "smooth", JS_NewBool(ctx, supported));
  JS_SetPropertyStr(ctx, out, "powerEfficient", JS_NewBool(ctx, supported));
  JS_SetPropertyStr(ctx, out, "supportedConfiguration", JS_DupValue(ctx, config));
  return kx_promise_resolve_take(ctx, out);
}

void js_install_navigator_members(kx_js *js, JSContext *ctx, JSValueConst global) {
  (void)js;
  JSValue nav = JS_GetPropertyStr(ctx, global, "navigator");
  if (!JS_IsObject(nav)) {
    JS_FreeValue(ctx, nav);
    return;
  }
  JSValue clipboard = JS_GetPropertyStr(ctx, nav, "clipboard");
  if (JS_IsObject(clipboard)) set_fn(ctx, clipboard, "writeText", clipboard_write_text, 1);
  JS_FreeValue(ctx, clipboard);
  JSValue ua_data = JS_GetPropertyStr(ctx, nav, "userAgentData");
  if (JS_IsObject(ua_data)) set_fn(ctx, ua_data, "getHighEntropyValues", high_entropy_values, 1);
  JS_FreeValue(ctx, ua_data);
  set_fn(ctx, nav, "requestMediaKeySystemAccess", eme_request_access, 2);
  JSValue caps = JS_NewObject(ctx);
  set_fn(ctx, caps, "decodingInfo", media_capabilities_info, 1);
  set_fn(ctx, caps, "encodingInfo", media_capabilities_info, 1);
  JS_SetPropertyStr(ctx, nav, "mediaCapabilities", caps);
  JS_FreeValue(ctx, nav);
}

// ---------------------------------------------------------------------------
// DOMMatrix, DOMMatrixReadOnly and AudioContext (step 15)
// ---------------------------------------------------------------------------

static const char k_matrix_script[] = R"JS((function (g) {
  var names = ['m11', 'm12', 'm13', 'm14', 'm21', 'm22', 'm23', 'm24',
               'm31', 'm32', 'm33', 'm34', 'm41', 'm42', 'm43', 'm44'];
  var short2d = { a: 'm11', b: 'm12', c: 'm21', d: 'm22', e: 'm41', f: 'm42' };
  function parseInit(init) {
    var m = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1], is2D = true;
    if (typeof init === 'string') {
      var t = init.trim(), k = /^matrix(3d)?\(([^)]*)\)$/.exec(t);
      if (t === '' || t === 'none') init = undefined;
      else if (k) init = k[2].split(',').map(Number);
      else throw new SyntaxError('Failed to parse \'' + init + '\'');
    }
    if (init && typeof init.length === 'number') {
      var v = Array.prototype.slice.call(init).map(Number);
      if (v.length === 6) { m[0] = v[0]; m[1] = v[1]; m[4] = v[2]; m[5] = v[3]; m[12] = v[4]; m[13] = v[5]; }
      else if (v.length === 16) { m = v; is2D = false; }
      else throw new TypeError('DOMMatrix needs 6 or 16 values');
    } else if (init && typeof init === 'object') {
      names.forEach(function (n, i) { if (typeof init[n] === 'number') m[i] = init[n]; });
      for (var s in short2d) if (typeof init[s] === 'number') m[names.indexOf(short2d[s])] = init[s];
      is2D = init.is2D !== false;
    }
    return { m: m, is2D: is2D };
  }
  function mul(a, b) {
    var r = new Array(16);
    for (var i = 0; i < 4; i++) for (var j = 0; j < 4; j++) {
      var s = 0;
      for (var k = 0; k < 4; k++) s += b[i * 4 + k] * a[k * 4 + j];
      r[i * 4 + j] = s;
    }
    return r;
  }
  // A matrix keeps its 16 values and its 2D flag under symbols of this script.
  var M = Symbol('matrix'), TWO_D = Symbol('is2D');
  function make(Ctor, m, is2D) {
    var o = Object.create(Ctor.prototype);
    Object.defineProperty(o, M, { value: m.slice(), writable: true, configurable: true });
    Object.defineProperty(o, TWO_D, { value: is2D, writable: true, configurable: true });
    return o;
  }
  function define(Ctor, mutable) {
    var P = Ctor.prototype;
    names.forEach(function (n, i) {
      Object.defineProperty(P, n, { get: function () { return this[M][i]; },
        set: mutable ? function (v) { this[M][i] = Number(v); } : undefined, configurable: true });
    });
    Object.keys(short2d).forEach(function (s) {
      var i = names.indexOf(short2d[s]);
      Object.defineProperty(P, s, { get: function () { return this[M][i]; },
        set: mutable ? function (v) { this[M][i] = Number(v); } : undefined, configurable: true });
    });
    Object.defineProperty(P, 'is2D', { get: function () { return this[TWO_D]; }, configurable: true });
    Object.defineProperty(P, 'isIdentity', { get: function () {
      for (var i = 0; i < 16; i++) if (this[M][i] !== (i % 5 === 0 ? 1 : 0)) return false;
      return true;
    }, configurable: true });
    P.multiply = function (o) { var b = parseInit(o); return make(g.DOMMatrix, mul(this[M], b.m), this[TWO_D] && b.is2D); };
    P.translate = function (x, y, z) {
      return this.multiply({ m41: x || 0, m42: y || 0, m43: z || 0, is2D: !z });
    };
    P.scale = function (x, y) {
      if (x === undefined) x = 1; if (y === undefined) y = x;
      return this.multiply([x, 0, 0, y, 0, 0]);
    };
    P.rotate = function (deg) {
      var r = (deg || 0) * Math.PI / 180, c = Math.cos(r), s = Math.sin(r);
      return this.multiply([c, s, -s, c, 0, 0]);
    };
    P.inverse = function () {
      var m = this[M], a = m[0], b = m[1], c = m[4], d = m[5], e = m[12], f = m[13];
      var det = a * d - b * c;
      if (!this[TWO_D] || det === 0) {
        var bad = make(g.DOMMatrix, m.map(function () { return NaN; }), false);
        return bad;
      }
      return make(g.DOMMatrix, [d / det, -b / det, 0, 0, -c / det, a / det, 0, 0, 0, 0, 1, 0,
                                (c * f - d * e) / det, (b * e - a * f) / det, 0, 1], true);
    };
    P.transformPoint = function (p) {
      p = p || {}; var x = p.x || 0, y = p.y || 0, z = p.z || 0, w = p.w === undefined ? 1 : p.w, m = this[M];
      return { x: m[0] * x + m[4] * y + m[8] * z + m[12] * w, y: m[1] * x + m[5] * y + m[9] * z + m[13] * w,
               z: m[2] * x + m[6] * y + m[10] * z + m[14] * w, w: m[3] * x + m[7] * y + m[11] * z + m[15] * w };
    };
    P.toFloat64Array = function () { return new Float64Array(this[M]); };
    P.toFloat32Array = function () { return new Float32Array(this[M]); };
    P.toString = function () {
      var m = this[M];
      return this[TWO_D] ? 'matrix(' + [m[0], m[1], m[4], m[5], m[12], m[13]].join(', ') + ')'
                      : 'matrix3d(' + m.join(', ') + ')';
    };
    P.toJSON = function () {
      var o = {}, self = this;
      names.forEach(function (n) { o[n] = self[n]; });
      for (var s in short2d) o[s] = this[s];
      o.is2D = this[TWO_D]; o.isIdentity = this.isIdentity;
      return o;
    };
    if (mutable) {
      ['multiply', 'translate', 'scale', 'rotate'].forEach(function (n) {
        P[n + 'Self'] = function () { var r = P[n].apply(this, arguments); this[M] = r[M]; this[TWO_D] = r[TWO_D]; return this; };
      });
      P.invertSelf = function () { var r = this.inverse(); this[M] = r[M]; this[TWO_D] = r[TWO_D]; return this; };
      P.setMatrixValue = function (t) { var p = parseInit(t); this[M] = p.m; this[TWO_D] = p.is2D; return this; };
    }
    Ctor.fromMatrix = function (o) { var p = parseInit(o); return make(Ctor, p.m, p.is2D); };
    Ctor.fromFloat64Array = Ctor.fromFloat32Array = function (a) { var p = parseInit(a); return make(Ctor, p.m, p.is2D); };
  }
  function DOMMatrixReadOnly(init) { var p = parseInit(init); return make(DOMMatrixReadOnly, p.m, p.is2D); }
  function DOMMatrix(init) { var p = parseInit(init); return make(DOMMatrix, p.m, p.is2D); }
  define(DOMMatrixReadOnly, false);
  Object.setPrototypeOf(DOMMatrix.prototype, DOMMatrixReadOnly.prototype);
  define(DOMMatrix, true);
  g.DOMMatrix = DOMMatrix;
  g.DOMMatrixReadOnly = DOMMatrixReadOnly;
  if (!g.WebKitCSSMatrix) g.WebKitCSSMatrix = DOMMatrix;

  // An inert audio graph: nodes connect and play silently.
  function audioParam(v) {
    var p = { value: v, defaultValue: v };
    ['setValueAtTime', 'linearRampToValueAtTime', 'exponentialRampToValueAtTime', 'setTargetAtTime',
     'setValueCurveAtTime', 'cancelScheduledValues', 'cancelAndHoldAtTime'].forEach(function (n) {
      p[n] = function () { return p; };
    });
    return p;
  }
  function audioNode(ctx, extra) {
    var n = { context: ctx, numberOfInputs: 1, numberOfOutputs: 1, channelCount: 2,
              connect: function (d) { return d; }, disconnect: function () {},
              start: function () {}, stop: function () {}, onended: null,
              addEventListener: function () {}, removeEventListener: function () {} };
    for (var k in extra) n[k] = extra[k];
    return n;
  }
  function AudioContext() {
    var ctx = Object.create(AudioContext.prototype);
    ctx.sampleRate = 44100; ctx.state = 'running'; ctx.currentTime = 0; ctx.baseLatency = 0;
    ctx.onstatechange = null;
    ctx.destination = audioNode(ctx, { maxChannelCount: 2 });
    ctx.listener = { positionX: audioParam(0), positionY: audioParam(0), positionZ: audioParam(0) };
    return ctx;
  }
  var AP = AudioContext.prototype;
  AP.resume = function () { this.state = 'running'; return Promise.resolve(); };
  AP.suspend = function () { this.state = 'suspended'; return Promise.resolve(); };
  AP.close = function () { this.state = 'closed'; return Promise.resolve(); };
  AP.startRendering = function () { return Promise.reject(new Error('not supported')); };
  AP.createGain = function () { return audioNode(this, { gain: audioParam(1) }); };
  AP.createOscillator = function () {
    return audioNode(this, { type: 'sine', frequency: audioParam(440), detune: audioParam(0) });
  };
  AP.createBufferSource = function () {
    return audioNode(this, { buffer: null, loop: false, playbackRate: audioParam(1) });
  };
  AP.createAnalyser = function () {
    return audioNode(this, { fftSize: 2048, frequencyBinCount: 1024,
      getByteFrequencyData: function () {}, getFloatFrequencyData: function () {},
      getByteTimeDomainData: function () {}, getFloatTimeDomainData: function () {} });
  };
  AP.createBiquadFilter = function () {
    return audioNode(this, { type: 'lowpass', frequency: audioParam(350), Q: audioParam(1), gain: audioParam(0) });
  };
  AP.createDynamicsCompressor = function () {
    return audioNode(this, { threshold: audioParam(-24), knee: audioParam(30), ratio: audioParam(12),
                             attack: audioParam(0.003), release: audioParam(0.25) });
  };
  AP.createMediaElementSource = AP.createMediaStreamSource = function () { return audioNode(this, {}); };
  AP.createBuffer = function (channels, length, rate) {
    var data = [];
    for (var i = 0; i < channels; i++) data.push(new Float32Array(length));
    return { numberOfChannels: channels, length: length, sampleRate: rate,
             duration: length / rate, getChannelData: function (c) { return data[c]; } };
  };
  AP.decodeAudioData = function () { return Promise.reject(new Error('not supported')); };
  AP.addEventListener = function () {};
  AP.removeEventListener = function () {};
  g.AudioContext = g.webkitAudioContext = g.OfflineAudioContext = g.webkitOfflineAudioContext = AudioContext;
})(globalThis);
)JS";

// ---------------------------------------------------------------------------
// caches (step 17)
// ---------------------------------------------------------------------------

static JSValue cache_open(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)this_val, (void)argc, (void)argv;
  JSValue cache = JS_NewObject(ctx);
  static const char *const undefined_fns[] = {"match", "put", "add", "addAll"};
  for (const char *name : undefined_fns) set_fn(ctx, cache, name, kx_returns_resolved_undefined, 1);
  set_fn(ctx, cache, "matchAll", kx_returns_resolved_empty_array, 0);
  set_fn(ctx, cache, "keys", kx_returns_resolved_empty_array, 0);
  set_fn(ctx, cache, "delete", kx_returns_resolved_false, 1);
  return kx_promise_resolve_take(ctx, cache);
}

void js_install_caches(kx_js *js, JSContext *ctx, JSValueConst global) {
  (void)js;
  JSValue caches = JS_NewObject(ctx);
  set_fn(ctx, caches, "open", cache_open, 1);
  set_fn(ctx, caches, "has", kx_returns_resolved_false, 1);
  set_fn(ctx, caches, "delete", kx_returns_resolved_false, 1);
  set_fn(ctx, caches, "keys", kx_returns_resolved_empty_array, 0);
  set_fn(ctx, caches, "match", kx_returns_resolved_undefined, 1);
  JS_SetPropertyStr(ctx, global, "caches", caches);
}

// ---------------------------------------------------------------------------
// MessageChannel, BroadcastChannel, Notification (step 30)
// ---------------------------------------------------------------------------

// One queued port message: runs as an engine job; the receiving port's
// `onmessage` is called first, then its "message" listeners.
static JSValue port_deliver_job(JSContext *ctx, int argc, JSValueConst *argv) {
  (void)argc;
  JSValueConst port = argv[0], data = argv[1];
  JSValue closed = kx_js_key_get(ctx, port, KX_JS_KEY_PORT_CLOSED);
  int is_closed = JS_ToBool(ctx, closed);
  JS_FreeValue(ctx, closed);
  if (is_closed) return JS_UNDEFINED;
  JSValue event = JS_NewObject(ctx);
  JS_SetPropertyStr(ctx, event, "type", JS_NewString(ctx, "message"));
  JS_SetPropertyStr(ctx, event, "data", JS_DupValue(ctx, data));
  JS_SetPropertyStr(ctx, event, "origin", JS_NewString(ctx, ""));
  JS_SetPropertyStr(ctx, event, "ports", JS_NewArray(ctx));
  JS_SetPropertyStr(ctx, event, "target", JS_DupValue(ctx, port));
  JS_SetPropertyStr(ctx, event, "currentTarget", JS_DupValue(ctx, port));
  JSValue result = JS_UNDEFINED;
  JSValue handler = JS_GetPropertyStr(ctx, port, "onmessage");
  if (JS_IsFunction(ctx, handler)) result = JS_Call(ctx, handler, port, 1, (JSValueConst *)&event);
  JS_FreeValue(ctx, handler);
  JSValue listeners = JS_IsException(result) ? JS_UNDEFINED : kx_js_key_get(ctx, port, KX_JS_KEY_LISTENERS);
  int64_t len = 0;
  if (JS_IsArray(listeners)) JS_GetLength(ctx, listeners, &len);
  for (int64_t i = 0; i < len && !JS_IsException(result); i++) {
    JSValue entry = JS_GetPropertyUint32(ctx, listeners, (uint32_t)i);
    JSValue type = JS_GetPropertyStr(ctx, entry, "type");
    const char *text = JS_ToCString(ctx, type);
    if (text && strcmp(text, "message") == 0) {
      JSValue fn = JS_GetPropertyStr(ctx, entry, "fn");
      if (JS_IsFunction(ctx, fn)) {
        JS_FreeValue(ctx, result);
        result = JS_Call(ctx, fn, port, 1, (JSValueConst *)&event);
      }
      JS_FreeValue(ctx, fn);
    }
    JS_FreeCString(ctx, text);
    JS_FreeValue(ctx, type);
    JS_FreeValue(ctx, entry);
  }
  JS_FreeValue(ctx, listeners);
  JS_FreeValue(ctx, event);
  // An exception goes to the drain, which reports it.
  return result;
}

static JSValue port_post_message(JSContext *ctx, JSValueConst this_val, int argc,
                                 JSValueConst *argv) {
  JSValue other = kx_js_key_get(ctx, this_val, KX_JS_KEY_PORT_OTHER);
  JSValue closed = kx_js_key_get(ctx, this_val, KX_JS_KEY_PORT_CLOSED);
  int is_closed = JS_ToBool(ctx, closed);
  JS_FreeValue(ctx, closed);
  if (!JS_IsObject(other) || is_closed) {
    JS_FreeValue(ctx, other);
    return JS_UNDEFINED;
  }
  // The message is copied now, as the receiving side must not see later
  // changes the sender makes.
  JSValue global = JS_GetGlobalObject(ctx);
  JSValue clone_fn = JS_GetPropertyStr(ctx, global, "structuredClone");
  JS_FreeValue(ctx, global);
  JSValue data = argc > 0 ? JS_DupValue(ctx, argv[0]) : JS_UNDEFINED;
  if (JS_IsFunction(ctx, clone_fn)) {
    JSValue copy = JS_Call(ctx, clone_fn, JS_UNDEFINED, 1, (JSValueConst *)&data);
    JS_FreeValue(ctx, data);
    data = copy;
  }
  JS_FreeValue(ctx, clone_fn);
  if (JS_IsException(data)) {
    JS_FreeValue(ctx, other);
    return data;
  }
  JSValueConst job_args[2] = {other, data};
  JS_EnqueueJob(ctx, port_deliver_job, 2, job_args);
  JS_FreeValue(ctx, data);
  JS_FreeValue(ctx, other);
  return JS_UNDEFINED;
}

static JSValue port_close(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)argc, (void)argv;
  kx_js_key_set(ctx, this_val, KX_JS_KEY_PORT_CLOSED, JS_TRUE);
  return JS_UNDEFINED;
}

static JSValue make_port(JSContext *ctx) {
  JSValue port = JS_NewObject(ctx);
  JS_SetPropertyStr(ctx, port, "onmessage", JS_NULL);
  JS_SetPropertyStr(ctx, port, "onmessageerror", JS_NULL);
  kx_js_key_set(ctx, port, KX_JS_KEY_PORT_CLOSED, JS_FALSE);
  set_fn(ctx, port, "postMessage", port_post_message, 1);
  set_fn(ctx, port, "start", fn_noop, 0);
  set_fn(ctx, port, "close", port_close, 0);
  set_target_methods(ctx, port);
  return port;
}

static JSValue message_channel_ctor(JSContext *ctx, JSValueConst new_target, int argc,
                                    JSValueConst *argv) {
  (void)argc, (void)argv;
  JSValue channel = js_win_instance(ctx, new_target);
  if (JS_IsException(channel)) return channel;
  JSValue port1 = make_port(ctx), port2 = make_port(ctx);
  kx_js_key_set(ctx, port1, KX_JS_KEY_PORT_OTHER, JS_DupValue(ctx, port2));
  kx_js_key_set(ctx, port2, KX_JS_KEY_PORT_OTHER, JS_DupValue(ctx, port1));
  JS_SetPropertyStr(ctx, channel, "port1", port1);
  JS_SetPropertyStr(ctx, channel, "port2", port2);
  return channel;
}

static JSValue broadcast_channel_ctor(JSContext *ctx, JSValueConst new_target, int argc,
                                      JSValueConst *argv) {
  JSValue channel = js_win_instance(ctx, new_target);
  if (JS_IsException(channel)) return channel;
  JS_SetPropertyStr(ctx, channel, "name", argc > 0 ? JS_ToString(ctx, argv[0]) : JS_NewString(ctx, "undefined"));
  JS_SetPropertyStr(ctx, channel, "onmessage", JS_NULL);
  JS_SetPropertyStr(ctx, channel, "onmessageerror", JS_NULL);
  set_fn(ctx, channel, "postMessage", fn_noop, 1);
  set_fn(ctx, channel, "close", fn_noop, 0);
  set_target_methods(ctx, channel);
  return channel;
}

static JSValue notification_ctor(JSContext *ctx, JSValueConst new_target, int argc,
                                 JSValueConst *argv) {
  JSValue n = js_win_instance(ctx, new_target);
  if (JS_IsException(n)) return n;
  JS_SetPropertyStr(ctx, n, "title", argc > 0 ? JS_ToString(ctx, argv[0]) : JS_NewString(ctx, ""));
  static const char *const options[] = {"body", "tag", "icon", "lang", "dir"};
  for (const char *name : options) {
    JSValue v = argc > 1 && JS_IsObject(argv[1]) ? JS_GetPropertyStr(ctx, argv[1], name) : JS_UNDEFINED;
    JS_SetPropertyStr(ctx, n, name, JS_IsUndefined(v) ? JS_NewString(ctx, "") : JS_ToString(ctx, v));
    JS_FreeValue(ctx, v);
  }
  JSValue data = argc > 1 && JS_IsObject(argv[1]) ? JS_GetPropertyStr(ctx, argv[1], "data") : JS_NULL;
  JS_SetPropertyStr(ctx, n, "data", JS_IsUndefined(data) ? JS_NULL : data);
  static const char *const handlers[] = {"onclick", "onclose", "onerror", "onshow"};
  for (const char *name : handlers) JS_SetPropertyStr(ctx, n, name, JS_NULL);
  set_fn(ctx, n, "close", fn_noop, 0);
  set_target_methods(ctx, n);
  return n;
}

static JSValue notification_request_permission(JSContext *ctx, JSValueConst this_val, int argc,
                                               JSValueConst *argv) {
  (void)this_val, (void)argc, (void)argv;
  return kx_promise_resolve_take(ctx, JS_NewString(ctx, "denied"));
}

void js_install_channels(kx_js *js, JSContext *ctx, JSValueConst global) {
  (void)js;
  JS_SetPropertyStr(ctx, global, "MessageChannel",
                    js_win_ctor(ctx, "MessageChannel", (JSCFunction *)message_channel_ctor, 0));
  JS_SetPropertyStr(ctx, global, "BroadcastChannel",
                    js_win_ctor(ctx, "BroadcastChannel", (JSCFunction *)broadcast_channel_ctor, 1));
  JSValue notification = js_win_ctor(ctx, "Notification", (JSCFunction *)notification_ctor, 2);
  JS_SetPropertyStr(ctx, notification, "permission", JS_NewString(ctx, "denied"));
  set_fn(ctx, notification, "requestPermission", notification_request_permission, 0);
  JS_SetPropertyStr(ctx, global, "Notification", notification);
}

void js_install_win_ctors(kx_js *js, JSContext *ctx, JSValueConst global) {
  run_builtin(ctx, k_matrix_script, "<dommatrix>");
  js_webapi_step(js, ctx, global, KX_JS_WEBAPI_URL_SEARCH_PARAMS);
}
