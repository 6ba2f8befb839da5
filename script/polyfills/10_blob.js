// Headers, Blob and File, with Headers.getSetCookie where the native
// Headers lacks it. Loaded on first use.
// lazy: Headers Blob File
(function () {
  var LIST = KEYS.headerList, BYTES = KEYS.blobBytes;
  var TYPE = Symbol('type'), NAME = Symbol('name'), MODIFIED = Symbol('lastModified');
  function normName(n) {
    n = String(n);
    if (!/^[!#$%&'*+\-.^_`|~0-9A-Za-z]+$/.test(n)) throw new TypeError('Invalid header name: ' + n);
    return n.toLowerCase();
  }
  function normValue(v) { return String(v).replace(/^[\t\n\r ]+|[\t\n\r ]+$/g, ''); }
  if (missing('Headers')) {
    class Headers {
      constructor(init) {
        define(this, LIST, []);
        if (init == null) return;
        if (init instanceof Headers) init = init[LIST];
        else if (typeof init[Symbol.iterator] !== 'function')
          init = Object.keys(init).map(function (k) { return [k, init[k]]; });
        for (var pair of init) {
          pair = Array.from(pair);
          if (pair.length !== 2) throw new TypeError('Header pairs must have two items');
          this.append(pair[0], pair[1]);
        }
      }
      append(n, v) { this[LIST].push([normName(n), normValue(v)]); }
      delete(n) {
        n = normName(n);
        this[LIST] = this[LIST].filter(function (p) { return p[0] !== n; });
      }
      get(n) {
        n = normName(n);
        var vals = this[LIST].filter(function (p) { return p[0] === n; }).map(function (p) { return p[1]; });
        return vals.length ? vals.join(', ') : null;
      }
      getSetCookie() {
        return this[LIST].filter(function (p) { return p[0] === 'set-cookie'; }).map(function (p) { return p[1]; });
      }
      has(n) {
        n = normName(n);
        return this[LIST].some(function (p) { return p[0] === n; });
      }
      set(n, v) {
        n = normName(n);
        v = normValue(v);
        var i = this[LIST].findIndex(function (p) { return p[0] === n; });
        if (i < 0) { this[LIST].push([n, v]); return; }
        this[LIST][i][1] = v;
        this[LIST] = this[LIST].filter(function (p, j) { return j <= i || p[0] !== n; });
      }
      forEach(fn, self) {
        for (var p of this.entries()) fn.call(self, p[1], p[0], this);
      }
      *entries() {
        var names = [];
        for (var p of this[LIST]) if (names.indexOf(p[0]) < 0) names.push(p[0]);
        names.sort();
        for (var n of names) {
          if (n === 'set-cookie') for (var c of this.getSetCookie()) yield [n, c];
          else yield [n, this.get(n)];
        }
      }
      *keys() { for (var p of this.entries()) yield p[0]; }
      *values() { for (var p of this.entries()) yield p[1]; }
      [Symbol.iterator]() { return this.entries(); }
    }
    define(G, 'Headers', Headers);
  } else if (G.Headers.prototype && !G.Headers.prototype.getSetCookie) {
    define(G.Headers.prototype, 'getSetCookie', function () {
      var out = [];
      this.forEach(function (v, k) { if (k === 'set-cookie') out.push(v); });
      return out;
    });
  }

  if (missing('Blob')) {
    // The bytes of one part; text parts made with {endings: 'native'} have
    // their line breaks (CR LF, CR) written as this platform's LF.
    function partBytes(p, native) {
      if (p instanceof Blob) return p[BYTES];
      if (p instanceof ArrayBuffer) return new Uint8Array(p.slice(0));
      if (ArrayBuffer.isView(p)) return new Uint8Array(p.buffer.slice(p.byteOffset, p.byteOffset + p.byteLength));
      var text = String(p);
      return utf8(native ? text.replace(/\r\n?/g, '\n') : text);
    }
    class Blob {
      constructor(parts, options) {
        var chunks = [], total = 0;
        var endings = options && options.endings !== undefined ? String(options.endings) : 'transparent';
        if (endings !== 'transparent' && endings !== 'native')
          throw new TypeError("The endings option must be 'transparent' or 'native'");
        for (var p of parts || []) {
          var b = partBytes(p, endings === 'native');
          chunks.push(b);
          total += b.length;
        }
        var bytes = new Uint8Array(total), at = 0;
        for (var c of chunks) { bytes.set(c, at); at += c.length; }
        var type = options && options.type !== undefined ? String(options.type) : '';
        define(this, BYTES, bytes);
        define(this, TYPE, /[^\x20-\x7e]/.test(type) ? '' : type.toLowerCase());
      }
      get size() { return this[BYTES].length; }
      get type() { return this[TYPE]; }
      slice(start, end, type) {
        var n = this[BYTES].length;
        var s = start === undefined ? 0 : relIndex(n, start);
        var e = end === undefined ? n : relIndex(n, end);
        s = Math.max(0, Math.min(n, s));
        e = Math.max(s, Math.min(n, e));
        return new Blob([this[BYTES].subarray(s, e)], {type: type === undefined ? '' : type});
      }
      arrayBuffer() { return Promise.resolve(this[BYTES].slice().buffer); }
      bytes() { return Promise.resolve(this[BYTES].slice()); }
      text() { return Promise.resolve(utf8Decode(this[BYTES])); }
      stream() {
        var bytes = this[BYTES].slice();
        return new G.ReadableStream({
          start: function (c) {
            if (bytes.length) c.enqueue(bytes);
            c.close();
          }
        });
      }
      get [Symbol.toStringTag]() { return 'Blob'; }
    }
    define(G, 'Blob', Blob);
  }
  if (missing('File')) {
    class File extends G.Blob {
      constructor(parts, name, options) {
        super(parts, options);
        define(this, NAME, String(name));
        var lm = options && options.lastModified !== undefined ? Number(options.lastModified) : Date.now();
        define(this, MODIFIED, lm);
      }
      get name() { return this[NAME]; }
      get lastModified() { return this[MODIFIED]; }
      get webkitRelativePath() { return ''; }
      get [Symbol.toStringTag]() { return 'File'; }
    }
    define(G, 'File', File);
  }
})();
