// Shared helpers of the polyfill families, then DOMException, setImmediate,
// composedPath and the newer Object, Array and String methods. Every
// definition is made only where the natives leave the name missing (or hold
// a constructor placeholder that only throws).
var G = globalThis;

// State of the bundle's objects is kept under symbols, so that page code
// that uses the same member names never collides with it. KEYS holds the
// engine's private keys for state the natives read too (blobBytes,
// headerList); a missing one is a symbol of the bundle's own.
var KEYS = {
  blobBytes: (kxKeys && kxKeys.blobBytes) || Symbol('blobBytes'),
  headerList: (kxKeys && kxKeys.headerList) || Symbol('headerList')
};

function isPlaceholder(fn) {
  if (typeof fn !== 'function') return true;
  try {
    new fn();
  } catch (e) {
    return !!(e && e.message === 'Illegal constructor');
  }
  return false;
}

function missing(name, owner) {
  var o = owner || G;
  var v;
  try {
    v = o[name];
  } catch (e) {
    return true;
  }
  if (v === undefined || v === null) return true;
  return typeof v === 'function' && /^[A-Z]/.test(name) && isPlaceholder(v);
}

function define(owner, name, value) {
  Object.defineProperty(owner, name, {value: value, writable: true, configurable: true});
}

function defineMissing(owner, name, value) {
  if (missing(name, owner)) define(owner, name, value);
}

function methods(proto, table) {
  for (var k in table)
    if (!Object.prototype.hasOwnProperty.call(proto, k) || proto[k] === undefined)
      define(proto, k, table[k]);
}

function getter(owner, name, get) {
  Object.defineProperty(owner, name, {get: get, configurable: true, enumerable: true});
}

// UTF-8 bytes of a string and back, through the native encoder where
// there is one.
function utf8(s) {
  if (typeof G.TextEncoder === 'function') return new G.TextEncoder().encode(s);
  var b = unescape(encodeURIComponent(s));
  var u = new Uint8Array(b.length);
  for (var i = 0; i < b.length; i++) u[i] = b.charCodeAt(i);
  return u;
}

function utf8Decode(u) {
  if (typeof G.TextDecoder === 'function') return new G.TextDecoder().decode(u);
  var s = '';
  for (var i = 0; i < u.length; i++) s += String.fromCharCode(u[i]);
  try { return decodeURIComponent(escape(s)); } catch (e) { return s; }
}

// The native IndexedDB backend, taken off the global object at install
// (pages never see it) and kept for the IndexedDB family.
var idbBackend = G.__kx_idb;
try { delete G.__kx_idb; } catch (e) {}

// A family loaded on first use: while every one of its global `names` is
// missing, each is an accessor of the global object (configurable, not
// enumerable) whose first read evaluates the family: `load(index)` returns
// the family's function, which takes the shared helpers. The accessors are
// put back as they were (a constructor placeholder, or nothing) before the
// family runs, so it defines its names as it would at install; a page that
// assigns one of the names first simply replaces that accessor. Where some
// name is already there the family runs at once, as the eager ones do.
// Accessors left by an earlier install of the same global count as missing
// names and are replaced.
function isLazy(name) {
  var d = Object.getOwnPropertyDescriptor(G, name);
  return !!(d && d.get && d.get.kxLazy);
}

function lazyFamily(load, index, file, names, shared) {
  var done = false;
  var saved = {};
  var run = function () {
    if (done) return;
    done = true;
    try {
      for (var n of names) {
        if (!isLazy(n)) continue;  // already defined, or replaced by the page
        if (saved[n]) Object.defineProperty(G, n, saved[n]);
        else delete G[n];
      }
      load(index)(shared);
    } catch (e) {
      console.error('polyfill ' + file + ': ' + e);
    }
  };
  // What a read answers: the name as the family left it, or, where the
  // accessor could not be replaced (a frozen global), what it held before.
  var value = function (name, get) {
    run();
    var d = Object.getOwnPropertyDescriptor(G, name);
    if (d && d.get === get) return saved[name] ? saved[name].value : undefined;
    return G[name];
  };
  if (!names.every(function (n) { return isLazy(n) || missing(n); })) {
    run();
    return;
  }
  try {
    for (var n of names) {
      var get = (function (name) {
        var self = function () { return value(name, self); };
        return self;
      })(n);
      var set = (function (name) {
        return function (v) {
          Object.defineProperty(G, name, {value: v, writable: true, enumerable: true, configurable: true});
        };
      })(n);
      get.kxLazy = 1;
      if (!isLazy(n)) saved[n] = Object.getOwnPropertyDescriptor(G, n);
      Object.defineProperty(G, n, {get: get, set: set, enumerable: false, configurable: true});
    }
  } catch (e) {
    // A name that cannot be redefined: the family runs now.
    run();
  }
}

// DOMException with the legacy codes of its common names.
(function () {
  if (!missing('DOMException')) return;
  var codes = {
    IndexSizeError: 1, HierarchyRequestError: 3, WrongDocumentError: 4,
    InvalidCharacterError: 5, NoModificationAllowedError: 7, NotFoundError: 8,
    NotSupportedError: 9, InvalidStateError: 11, SyntaxError: 12,
    InvalidModificationError: 13, NamespaceError: 14, InvalidAccessError: 15,
    TypeMismatchError: 17, SecurityError: 18, NetworkError: 19, AbortError: 20,
    URLMismatchError: 21, QuotaExceededError: 22, TimeoutError: 23,
    InvalidNodeTypeError: 24, DataCloneError: 25
  };
  class DOMException extends Error {
    constructor(message, name) {
      super(message === undefined ? '' : String(message));
      var n = name === undefined ? 'Error' : String(name);
      if (name && typeof name === 'object' && name.name !== undefined) n = String(name.name);
      Object.defineProperty(this, 'name', {value: n, configurable: true, writable: true});
    }
    get code() { return codes[this.name] || 0; }
  }
  for (var k in codes) {
    var c = k.replace(/Error$/, '').replace(/([a-z])([A-Z])/g, '$1_$2').toUpperCase() + '_ERR';
    if (k === 'IndexSizeError') c = 'INDEX_SIZE_ERR';
    if (k === 'QuotaExceededError') c = 'QUOTA_EXCEEDED_ERR';
    if (k === 'TypeMismatchError') c = 'TYPE_MISMATCH_ERR';
    if (k === 'SyntaxError') c = 'SYNTAX_ERR';
    Object.defineProperty(DOMException, c, {value: codes[k], enumerable: true});
  }
  define(G, 'DOMException', DOMException);
})();

function domError(message, name) {
  return new G.DOMException(message, name);
}

// setImmediate runs its callback on the next turn, before timers.
(function () {
  if (!missing('setImmediate')) return;
  var next = 1;
  var live = new Map();
  define(G, 'setImmediate', function (fn) {
    var args = Array.prototype.slice.call(arguments, 1);
    var id = next++;
    live.set(id, 1);
    Promise.resolve().then(function () {
      if (!live.delete(id)) return;
      if (typeof fn === 'function') fn.apply(G, args);
    });
    return id;
  });
  define(G, 'clearImmediate', function (id) { live.delete(id); });
})();

// composedPath: the target and its ancestors up to the window while a
// listener runs (currentTarget set), else empty.
(function () {
  var E = G.Event;
  if (typeof E !== 'function' || !E.prototype) return;
  var path = function () {
    if (!this.currentTarget || !this.target) return [];
    if (this.target === G) return [G];
    var out = [];
    for (var n = this.target; n && n !== G && out.length < 4096; n = n.parentNode || (n.nodeType === 11 ? n.host : null)) out.push(n);
    if (out.length && out[out.length - 1] === G.document) out.push(G);
    return out;
  };
  define(E.prototype, 'composedPath', path);
})();

// Newer language methods.
methods(Object, {
  hasOwn: function (o, k) { return Object.prototype.hasOwnProperty.call(Object(o), k); },
  fromEntries: function (it) {
    var o = {};
    for (var e of it) o[e[0]] = e[1];
    return o;
  },
  groupBy: function (items, fn) {
    var o = Object.create(null), i = 0;
    for (var v of items) {
      var k = fn(v, i++);
      (o[k] || (o[k] = [])).push(v);
    }
    return o;
  }
});
if (typeof Map === 'function')
  methods(Map, {
    groupBy: function (items, fn) {
      var m = new Map(), i = 0;
      for (var v of items) {
        var k = fn(v, i++);
        if (!m.has(k)) m.set(k, []);
        m.get(k).push(v);
      }
      return m;
    }
  });
function relIndex(len, i) {
  i = Math.trunc(Number(i)) || 0;
  return i < 0 ? len + i : i;
}
var arrayAdds = {
  at: function (i) {
    var k = relIndex(this.length, i);
    return k < 0 || k >= this.length ? undefined : this[k];
  },
  findLast: function (fn, self) {
    for (var i = this.length - 1; i >= 0; i--) if (fn.call(self, this[i], i, this)) return this[i];
    return undefined;
  },
  findLastIndex: function (fn, self) {
    for (var i = this.length - 1; i >= 0; i--) if (fn.call(self, this[i], i, this)) return i;
    return -1;
  },
  toReversed: function () { return Array.prototype.slice.call(this).reverse(); },
  toSorted: function (fn) { return Array.prototype.slice.call(this).sort(fn); },
  toSpliced: function () {
    var a = Array.prototype.slice.call(this);
    a.splice.apply(a, arguments);
    return a;
  },
  with: function (i, v) {
    var a = Array.prototype.slice.call(this);
    var k = relIndex(a.length, i);
    if (k < 0 || k >= a.length) throw new RangeError('Invalid index');
    a[k] = v;
    return a;
  }
};
methods(Array.prototype, arrayAdds);
methods(Array.prototype, {
  flat: function flat(depth) {
    var d = depth === undefined ? 1 : Number(depth);
    var out = [];
    (function walk(a, level) {
      for (var i = 0; i < a.length; i++) {
        if (!(i in a)) continue;
        if (Array.isArray(a[i]) && level > 0) walk(a[i], level - 1);
        else out.push(a[i]);
      }
    })(this, d);
    return out;
  },
  flatMap: function (fn, self) { return Array.prototype.map.call(this, fn, self).flat(1); }
});
if (!Array.fromAsync)
  define(Array, 'fromAsync', async function (items, fn) {
    var out = [];
    var i = 0;
    for await (var v of items) out.push(fn ? await fn(v, i++) : v);
    return out;
  });
methods(String.prototype, {
  at: function (i) {
    var s = String(this);
    var k = relIndex(s.length, i);
    return k < 0 || k >= s.length ? undefined : s[k];
  },
  replaceAll: function (pattern, repl) {
    var s = String(this);
    if (pattern instanceof RegExp) return s.replace(pattern, repl);
    return s.split(String(pattern)).join(repl);
  },
  isWellFormed: function () { return !/[\uD800-\uDFFF]/.test(String(this).replace(/[\uD800-\uDBFF][\uDC00-\uDFFF]/g, '')); },
  toWellFormed: function () {
    return String(this).replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(^|[^\uD800-\uDBFF])[\uDC00-\uDFFF]/g, function (m) {
      return m.length === 2 ? m[0] + '\uFFFD' : '\uFFFD';
    });
  }
});
if (typeof Promise === 'function') {
  methods(Promise, {
    withResolvers: function () {
      var r = {};
      r.promise = new this(function (res, rej) { r.resolve = res; r.reject = rej; });
      return r;
    }
  });
}
