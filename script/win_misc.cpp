// DOMMatrix and DOMMatrixReadOnly, and the helpers that the node
// constructors and the Web APIs share (constructors, named errors, the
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
// DOMMatrix and DOMMatrixReadOnly (step 15)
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

})(globalThis);
)JS";

void js_install_win_ctors(kx_js *js, JSContext *ctx, JSValueConst global) {
  run_builtin(ctx, k_matrix_script, "<dommatrix>");
  js_webapi_step(js, ctx, global, KX_JS_WEBAPI_AUDIO);
  js_webapi_step(js, ctx, global, KX_JS_WEBAPI_URL_SEARCH_PARAMS);
}
