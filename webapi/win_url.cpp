// URL and URLSearchParams. The native constructor parses with the URL
// helpers (url/kx_url.h) and hands the parts to the "<url-helper>" support
// function, which gives the object its accessors; URLSearchParams lives in
// the "<usp-helper>" support function.
#include <string.h>

#include "url/kx_url.h"
#include "webapi/webapi_internal.h"

// "<url-helper>": (parts, parse, proto, USP, LIST) -> a URL object. Setters
// rebuild the href from the parts and parse it again. A URL keeps its parts
// and its search params, and the prototype its accessors' marker, under
// symbols of the helper; LIST is the engine-private key under which USP
// hands over its hooks.
static const char k_url_helper_script[] = R"JS((function () {
var P = Symbol('parts'), SP = Symbol('searchParams'), READY = Symbol('ready');
return function (parts, parse, proto, USP, LIST) {
  if (!Object.prototype.hasOwnProperty.call(proto, READY)) {
    Object.defineProperty(proto, READY, { value: true });
    var hasAuthority = function (p) {
      return p.host !== '' || p.href.slice(p.protocol.length, p.protocol.length + 2) === '//';
    };
    var rebuild = function (p) {
      var auth = '';
      if (hasAuthority(p)) {
        var user = p.username + (p.password ? ':' + p.password : '');
        auth = '//' + (user ? user + '@' : '') + p.host;
      }
      return p.protocol + auth + p.pathname + p.search + p.hash;
    };
    var adopt = function (u, href) {
      var q = parse(href);
      if (!q) return false;
      u[P] = q;
      if (u[SP]) USP[LIST].reset(u[SP], q.search);
      return true;
    };
    var set = function (field, fix) {
      return function (v) {
        var p = Object.assign({}, this[P]);
        if (field === 'host') {
          p.host = String(v);
        } else {
          p[field] = fix ? fix(String(v), p) : String(v);
          if (field === 'hostname' || field === 'port')
            p.host = p.hostname + (p.port ? ':' + p.port : '');
        }
        adopt(this, rebuild(p));
      };
    };
    var prefix = function (c) { return function (v) { return v === '' ? '' : (v[0] === c ? v : c + v); }; };
    var props = {
      href: [function () { return this[P].href; },
             function (v) { if (!adopt(this, String(v))) throw new TypeError('Invalid URL'); }],
      origin: [function () { return this[P].origin || 'null'; }],
      protocol: [function () { return this[P].protocol; },
                 set('protocol', function (v) { v = v.replace(/:.*$/, ''); return v + ':'; })],
      username: [function () { return this[P].username; }, set('username')],
      password: [function () { return this[P].password; }, set('password')],
      host: [function () { return this[P].host; }, set('host')],
      hostname: [function () { return this[P].hostname; }, set('hostname')],
      port: [function () { return this[P].port; }, set('port')],
      pathname: [function () { return this[P].pathname; },
                 set('pathname', function (v, p) { return hasAuthority(p) && v[0] !== '/' ? '/' + v : v; })],
      search: [function () { return this[P].search === '?' ? '' : this[P].search; }, set('search', prefix('?'))],
      hash: [function () { return this[P].hash === '#' ? '' : this[P].hash; }, set('hash', prefix('#'))],
      searchParams: [function () {
        if (!this[SP]) {
          var u = this;
          this[SP] = new USP(this[P].search);
          USP[LIST].watch(this[SP], function (text) {
            var p = Object.assign({}, u[P]);
            p.search = text ? '?' + text : '';
            var q = parse(rebuild(p));
            if (q) u[P] = q;
          });
        }
        return this[SP];
      }]
    };
    Object.keys(props).forEach(function (k) {
      Object.defineProperty(proto, k, { get: props[k][0], set: props[k][1], enumerable: true, configurable: true });
    });
    proto.toString = proto.toJSON = function () { return this[P].href; };
  }
  var u = Object.create(proto);
  Object.defineProperty(u, P, { value: parts, writable: true });
  Object.defineProperty(u, SP, { value: null, writable: true });
  return u;
};
})())JS";

// "<usp-helper>": (LIST) -> the URLSearchParams class. The [name, value]
// list is kept under LIST, the engine-private key the natives read; the
// class holds the hooks of "<url-helper>" under the same key.
static const char k_usp_helper_script[] = R"JS((function (LIST) {
  var ONCHANGE = Symbol('onchange');
  // Names and values are scalar-value strings: a lone surrogate becomes
  // U+FFFD (so that encoding them never throws).
  function str(v) { return String(v).replace(/\p{Cs}/gu, '\uFFFD'); }
  function enc(s) {
    return encodeURIComponent(s).replace(/%20/g, '+').replace(/[!'()~]/g, function (c) {
      return '%' + c.charCodeAt(0).toString(16).toUpperCase();
    });
  }
  // Percent-decoding gives bytes, read as UTF-8 with every malformed
  // sequence one U+FFFD.
  function utf8(bytes) {
    var out = [], need = 0, cp = 0, lower = 0x80, upper = 0xbf;
    for (var i = 0; i < bytes.length; i++) {
      var b = bytes[i];
      if (need === 0) {
        if (b < 0x80) out.push(b);
        else if (b >= 0xc2 && b <= 0xdf) { need = 1; cp = b & 0x1f; }
        else if (b >= 0xe0 && b <= 0xef) {
          if (b === 0xe0) lower = 0xa0;
          if (b === 0xed) upper = 0x9f;
          need = 2; cp = b & 0xf;
        } else if (b >= 0xf0 && b <= 0xf4) {
          if (b === 0xf0) lower = 0x90;
          if (b === 0xf4) upper = 0x8f;
          need = 3; cp = b & 0x7;
        } else out.push(0xfffd);
        continue;
      }
      if (b < lower || b > upper) {
        need = 0; lower = 0x80; upper = 0xbf;
        out.push(0xfffd);
        i--;  // the byte starts again
        continue;
      }
      lower = 0x80; upper = 0xbf;
      cp = (cp << 6) | (b & 0x3f);
      if (--need === 0) out.push(cp);
    }
    if (need) out.push(0xfffd);
    var text = '';
    for (var j = 0; j < out.length; j += 4096) text += String.fromCodePoint.apply(null, out.slice(j, j + 4096));
    return text;
  }
  function dec(s) {
    s = s.replace(/\+/g, ' ');
    try { return decodeURIComponent(s); } catch (e) {
      var bytes = [];
      for (var i = 0; i < s.length; i++) {
        var c = s.charCodeAt(i);
        if (c === 37 && /^[0-9a-fA-F]{2}$/.test(s.substr(i + 1, 2))) {
          bytes.push(parseInt(s.substr(i + 1, 2), 16));
          i += 2;
        } else if (c < 0x80) {
          bytes.push(c);
        } else {
          var point = s.codePointAt(i);
          if (point > 0xffff) i++;
          if (point >= 0xd800 && point <= 0xdfff) point = 0xfffd;
          var t = encodeURIComponent(String.fromCodePoint(point));
          for (var k = 0; k < t.length; k += 3) bytes.push(parseInt(t.substr(k + 1, 2), 16));
        }
      }
      return utf8(bytes);
    }
  }
  function parse(text) {
    var list = [];
    text = str(text);
    if (text[0] === '?') text = text.slice(1);
    text.split('&').forEach(function (pair) {
      if (!pair) return;
      var i = pair.indexOf('=');
      list.push(i < 0 ? [dec(pair), ''] : [dec(pair.slice(0, i)), dec(pair.slice(i + 1))]);
    });
    return list;
  }
  function URLSearchParams(init) {
    if (!(this instanceof URLSearchParams)) throw new TypeError("Constructor URLSearchParams requires 'new'");
    var list = [];
    if (init instanceof URLSearchParams) list = init[LIST].map(function (p) { return p.slice(); });
    else if (init != null && typeof init === 'object' && typeof init[Symbol.iterator] === 'function') {
      for (var pair of init) {
        var a = Array.from(pair);
        if (a.length !== 2) throw new TypeError('Each pair needs a name and a value');
        list.push([str(a[0]), str(a[1])]);
      }
    } else if (init != null && typeof init === 'object') {
      Object.keys(init).forEach(function (k) { list.push([str(k), str(init[k])]); });
    } else if (init !== undefined && init !== null) list = parse(init);
    Object.defineProperty(this, LIST, { value: list, writable: true });
    Object.defineProperty(this, ONCHANGE, { value: null, writable: true });
  }
  function update(usp) { if (usp[ONCHANGE]) usp[ONCHANGE](usp.toString()); }
  Object.defineProperty(URLSearchParams, LIST, { value: {
    reset: function (usp, text) { usp[LIST] = parse(text || ''); },
    watch: function (usp, fn) { usp[ONCHANGE] = fn; }
  } });
  var P = URLSearchParams.prototype;
  P.append = function (n, v) { this[LIST].push([str(n), str(v)]); update(this); };
  P['delete'] = function (n, v) {
    n = str(n);
    if (v !== undefined) v = str(v);
    this[LIST] = this[LIST].filter(function (p) { return p[0] !== n || (v !== undefined && p[1] !== v); });
    update(this);
  };
  P.get = function (n) { n = str(n); for (var i = 0; i < this[LIST].length; i++) if (this[LIST][i][0] === n) return this[LIST][i][1]; return null; };
  P.getAll = function (n) { n = str(n); return this[LIST].filter(function (p) { return p[0] === n; }).map(function (p) { return p[1]; }); };
  P.has = function (n, v) {
    n = str(n);
    if (v !== undefined) v = str(v);
    return this[LIST].some(function (p) { return p[0] === n && (v === undefined || p[1] === v); });
  };
  P.set = function (n, v) {
    n = str(n); v = str(v);
    var out = [], done = false;
    this[LIST].forEach(function (p) {
      if (p[0] !== n) out.push(p);
      else if (!done) { out.push([n, v]); done = true; }
    });
    if (!done) out.push([n, v]);
    this[LIST] = out; update(this);
  };
  P.sort = function () {
    var indexed = this[LIST].map(function (p, i) { return [p, i]; });
    indexed.sort(function (a, b) { return a[0][0] < b[0][0] ? -1 : a[0][0] > b[0][0] ? 1 : a[1] - b[1]; });
    this[LIST] = indexed.map(function (x) { return x[0]; }); update(this);
  };
  P.forEach = function (cb, self) { var l = this[LIST].slice(); for (var i = 0; i < l.length; i++) cb.call(self, l[i][1], l[i][0], this); };
  P.toString = function () { return this[LIST].map(function (p) { return enc(p[0]) + '=' + enc(p[1]); }).join('&'); };
  P.entries = function () { return this[LIST].map(function (p) { return p.slice(); })[Symbol.iterator](); };
  P.keys = function () { return this[LIST].map(function (p) { return p[0]; })[Symbol.iterator](); };
  P.values = function () { return this[LIST].map(function (p) { return p[1]; })[Symbol.iterator](); };
  P[Symbol.iterator] = P.entries;
  Object.defineProperty(P, 'size', { get: function () { return this[LIST].length; } });
  return URLSearchParams;
}))JS";

// The parts of `url` as a plain object (a new reference), or null when it
// does not parse.
static JSValue parts_object(JSContext *ctx, const char *url) {
  kx_url_parts *parts = kx_url_parts_new(url);
  if (!parts) return JS_NULL;
  JSValue obj = JS_NewObject(ctx);
  struct field {
    const char *name;
    const char *value;
  };
  const field fields[] = {{"href", parts->href},         {"protocol", parts->protocol},
                          {"origin", parts->origin},     {"host", parts->host},
                          {"hostname", parts->hostname}, {"port", parts->port},
                          {"pathname", parts->pathname}, {"search", parts->search},
                          {"hash", parts->hash},         {"username", parts->username},
                          {"password", parts->password}};
  for (const field &f : fields) JS_SetPropertyStr(ctx, obj, f.name, JS_NewString(ctx, f.value ? f.value : ""));
  kx_url_parts_free(parts);
  return obj;
}

// The native `parse` handed to the helper: (href) -> parts or null. Texts
// reach the parser as scalar-value strings (a lone surrogate is U+FFFD)
// here and in resolve_arguments.
static JSValue url_parse_parts(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)this_val;
  char *text = js_usv_dup(ctx, argc > 0 ? argv[0] : JS_UNDEFINED, NULL);
  if (!text) return JS_EXCEPTION;
  JSValue out = kx_url_is_valid_absolute(text) ? parts_object(ctx, text) : JS_NULL;
  g_free(text);
  return out;
}

// Resolves the constructor's arguments into an absolute URL. Returns owned
// (g_free), or NULL when they do not make one.
static char *resolve_arguments(JSContext *ctx, kx_js *js, int argc, JSValueConst *argv) {
  char *input = js_usv_dup(ctx, argc > 0 ? argv[0] : JS_UNDEFINED, NULL);
  if (!input) return NULL;
  char *result = NULL;
  if (argc > 1 && !JS_IsUndefined(argv[1])) {
    char *base = js_usv_dup(ctx, argv[1], NULL);
    if (base && kx_url_is_valid_absolute(base)) result = kx_url_resolve(base, input);
    g_free(base);
  } else if (kx_url_is_valid_absolute(input)) {
    result = kx_url_resolve(NULL, input);
  } else if (js && js->document_url && kx_url_is_valid_absolute(js->document_url)) {
    result = kx_url_resolve(js->document_url, input);
  }
  g_free(input);
  if (result && !kx_url_is_valid_absolute(result)) {
    g_free(result);
    result = NULL;
  }
  return result;
}

static JSValue usp_class(kx_js *js, JSContext *ctx) {
  JSValue make = js_win_helper(js, ctx, 2, k_usp_helper_script, "<usp-helper>");
  if (!JS_IsFunction(ctx, make)) return JS_UNDEFINED;
  // The class is made once and kept on the helper function itself.
  JSValue cls = JS_GetPropertyStr(ctx, make, "_class");
  if (JS_IsFunction(ctx, cls)) return cls;
  JS_FreeValue(ctx, cls);
  JSValue list_key = kx_js_key_symbol(ctx, KX_JS_KEY_SEARCH_LIST);
  cls = JS_Call(ctx, make, JS_UNDEFINED, 1, &list_key);
  JS_FreeValue(ctx, list_key);
  if (JS_IsException(cls)) return cls;
  JS_DefinePropertyValueStr(ctx, make, "_class", JS_DupValue(ctx, cls), 0);
  return cls;
}

static JSValue url_ctor(JSContext *ctx, JSValueConst new_target, int argc, JSValueConst *argv) {
  kx_js *js = kx_js_from_context(ctx);
  char *href = resolve_arguments(ctx, js, argc, argv);
  if (JS_HasException(ctx)) {
    g_free(href);
    return JS_EXCEPTION;
  }
  JSValue parts = href ? parts_object(ctx, href) : JS_NULL;
  g_free(href);
  if (JS_IsNull(parts)) return JS_ThrowTypeError(ctx, "Invalid URL");
  JSValue helper = js_win_helper(js, ctx, 1, k_url_helper_script, "<url-helper>");
  JSValue global = JS_GetGlobalObject(ctx);
  JSValue ctor = JS_GetPropertyStr(ctx, global, "URL");
  JS_FreeValue(ctx, global);
  JSValue proto = JS_GetPropertyStr(ctx, JS_IsObject(new_target) ? new_target : ctor, "prototype");
  JS_FreeValue(ctx, ctor);
  JSValue usp = usp_class(js, ctx);
  if (!JS_IsFunction(ctx, helper) || !JS_IsObject(proto) || JS_IsException(usp)) {
    JS_FreeValue(ctx, proto);
    JS_FreeValue(ctx, usp);
    return parts;  // the plain parts when the helper is unavailable
  }
  JSValue parse = JS_NewCFunction(ctx, url_parse_parts, "parse", 1);
  JSValue args[5] = {parts, parse, proto, usp, kx_js_key_symbol(ctx, KX_JS_KEY_SEARCH_LIST)};
  JSValue url = JS_Call(ctx, helper, JS_UNDEFINED, 5, args);
  for (JSValue &v : args) JS_FreeValue(ctx, v);
  return url;
}

// URL.parse: the URL, or null instead of the TypeError.
static JSValue url_parse(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)this_val;
  JSValue url = url_ctor(ctx, JS_UNDEFINED, argc, argv);
  if (JS_IsException(url)) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    return JS_NULL;
  }
  return url;
}

static JSValue url_can_parse(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)this_val;
  kx_js *js = kx_js_from_context(ctx);
  char *href = resolve_arguments(ctx, js, argc, argv);
  if (JS_HasException(ctx)) {
    g_free(href);
    return JS_EXCEPTION;
  }
  kx_url_parts *parts = href ? kx_url_parts_new(href) : NULL;
  int ok = parts != NULL;
  kx_url_parts_free(parts);
  g_free(href);
  return JS_NewBool(ctx, ok);
}

void js_install_url(kx_js *js, JSContext *ctx, JSValueConst global) {
  (void)js;
  JSValue url = JS_NewCFunction2(ctx, (JSCFunction *)url_ctor, "URL", 1,
                                 JS_CFUNC_constructor_or_func, 0);
  JSValue proto = JS_NewObject(ctx);
  JS_DefinePropertyValueStr(ctx, proto, "constructor", JS_DupValue(ctx, url),
                            JS_PROP_WRITABLE | JS_PROP_CONFIGURABLE);
  JS_DefinePropertyValueStr(ctx, url, "prototype", proto, JS_PROP_WRITABLE);
  JS_SetPropertyStr(ctx, url, "canParse", JS_NewCFunction(ctx, url_can_parse, "canParse", 1));
  JS_SetPropertyStr(ctx, url, "parse", JS_NewCFunction(ctx, url_parse, "parse", 1));
  // createObjectURL and revokeObjectURL join with the blob registry.
  JS_SetPropertyStr(ctx, global, "URL", url);
}

// new URLSearchParams(init): the class of "<usp-helper>", constructed.
static JSValue usp_ctor(JSContext *ctx, JSValueConst new_target, int argc, JSValueConst *argv) {
  (void)new_target;
  kx_js *js = kx_js_from_context(ctx);
  JSValue cls = usp_class(js, ctx);
  if (JS_IsException(cls)) return cls;
  if (!JS_IsFunction(ctx, cls)) {
    JS_FreeValue(ctx, cls);
    return JS_ThrowTypeError(ctx, "URLSearchParams is not available");
  }
  JSValue obj = JS_CallConstructor(ctx, cls, argc > 0 ? 1 : 0, argv);
  JS_FreeValue(ctx, cls);
  return obj;
}

void js_install_url_search_params(kx_js *js, JSContext *ctx, JSValueConst global) {
  JSValue ctor = JS_NewCFunction2(ctx, (JSCFunction *)usp_ctor, "URLSearchParams", 0,
                                  JS_CFUNC_constructor_or_func, 0);
  // The constructor's prototype is the helper class's, so instanceof holds.
  JSValue cls = usp_class(js, ctx);
  JSValue proto = JS_IsFunction(ctx, cls) ? JS_GetPropertyStr(ctx, cls, "prototype") : JS_NewObject(ctx);
  if (JS_IsObject(proto)) {
    JS_DefinePropertyValueStr(ctx, proto, "constructor", JS_DupValue(ctx, ctor),
                              JS_PROP_WRITABLE | JS_PROP_CONFIGURABLE);
    JS_DefinePropertyValueStr(ctx, ctor, "prototype", proto, JS_PROP_WRITABLE);
  } else {
    JS_FreeValue(ctx, proto);
  }
  JS_FreeValue(ctx, cls);
  JS_SetPropertyStr(ctx, global, "URLSearchParams", ctor);
}
