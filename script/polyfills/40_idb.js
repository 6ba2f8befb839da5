// IndexedDB over the backend object __kx_idb (taken off the global object at
// install and kept privately as `idbBackend`). Without a native backend, a
// small in-memory stand-in with the same 16 methods serves the page's
// lifetime. Loaded on first use.
// lazy: indexedDB IDBKeyRange IDBRequest IDBOpenDBRequest IDBTransaction IDBObjectStore IDBIndex IDBCursor IDBCursorWithValue IDBDatabase IDBVersionChangeEvent IDBFactory
(function () {
  // Object state is kept under symbols of this file, out of page code's way.
  var $at = Symbol('at'), $done = Symbol('done'), $fail = Symbol('fail'), $info = Symbol('info'),
      $list = Symbol('list'), $maybeFinish = Symbol('maybeFinish'), $names = Symbol('names'),
      $pending = Symbol('pending'), $req = Symbol('req'), $set = Symbol('set'),
      $upgrade = Symbol('upgrade'), $write = Symbol('write');
  var B = idbBackend;
  if (!missing('indexedDB')) return;
  function clone(v) { return typeof G.structuredClone === 'function' ? G.structuredClone(v) : JSON.parse(JSON.stringify(v)); }
  if (!B) {
    var dbs = new Map();
    var need = function (name) {
      if (!dbs.has(name)) dbs.set(name, {version: 0, stores: new Map()});
      return dbs.get(name);
    };
    var store = function (db, s) {
      var st = need(db).stores.get(s);
      if (!st) throw domError('No such object store', 'NotFoundError');
      return st;
    };
    var describe = function (name) {
      var d = need(name);
      var stores = [];
      d.stores.forEach(function (st, n) {
        var idx = [];
        st.indexes.forEach(function (ix, m) { idx.push({name: m, keyPath: ix.keyPath, unique: ix.unique, multiEntry: ix.multiEntry}); });
        stores.push({name: n, keyPath: st.keyPath, autoIncrement: st.autoIncrement, indexes: idx});
      });
      return {name: name, version: d.version, stores: stores};
    };
    B = {
      open: function (name) {
        if (name === undefined) throw domError('Database name is required', 'TypeError');
        return describe(String(name));
      },
      info: function (name) { return name === undefined ? null : describe(String(name)); },
      setVersion: function (name, v) { need(String(name)).version = Number(v); return true; },
      createStore: function (db, s, keyPath, autoInc) {
        var d = need(db);
        if (d.stores.has(s)) throw domError('Object store already exists', 'ConstraintError');
        d.stores.set(s, {keyPath: keyPath, autoIncrement: !!autoInc, keyGen: 1, records: new Map(), indexes: new Map()});
        return true;
      },
      deleteStore: function (db, s) { need(db).stores.delete(s); return true; },
      createIndex: function (db, s, name, keyPath, unique, multi) {
        var st = need(db).stores.get(s);
        if (!st || st.indexes.has(name)) throw domError('Index already exists', 'ConstraintError');
        st.indexes.set(name, {keyPath: keyPath, unique: !!unique, multiEntry: !!multi, rows: []});
        return true;
      },
      deleteIndex: function (db, s, name) { store(db, s).indexes.delete(name); return true; },
      nextKey: function (db, s) { var st = store(db, s); return st.keyGen++; },
      put: function (db, s, key, value, addOnly, entries, numeric) {
        var st = store(db, s);
        if (addOnly && st.records.has(key)) throw domError('Key already exists', 'ConstraintError');
        st.records.set(key, clone(value));
        st.indexes.forEach(function (ix) { ix.rows = ix.rows.filter(function (r) { return r[1] !== key; }); });
        (entries || []).forEach(function (e) {
          var ix = st.indexes.get(e.name);
          if (ix) ix.rows.push([e.key, key]);
        });
        if (numeric !== undefined && numeric >= 1) st.keyGen = Math.max(st.keyGen, Math.trunc(numeric) + 1);
        return true;
      },
      get: function (db, s, key) { var st = store(db, s); return st.records.has(key) ? clone(st.records.get(key)) : undefined; },
      records: function (db, s) {
        var out = [];
        store(db, s).records.forEach(function (v, k) { out.push({key: k, value: clone(v)}); });
        return out;
      },
      indexRecords: function (db, s, name) {
        var st = store(db, s), ix = st.indexes.get(name);
        return ix ? ix.rows.map(function (r) { return {key: r[0], primaryKey: r[1], value: clone(st.records.get(r[1]))}; }) : [];
      },
      deleteRecord: function (db, s, key) {
        var st = store(db, s);
        st.records.delete(key);
        st.indexes.forEach(function (ix) { ix.rows = ix.rows.filter(function (r) { return r[1] !== key; }); });
        return true;
      },
      clear: function (db, s) {
        var st = store(db, s);
        st.records.clear();
        st.indexes.forEach(function (ix) { ix.rows = []; });
        return true;
      },
      deleteDatabase: function (name) { dbs.delete(String(name)); return true; },
      databases: function () {
        var out = [];
        dbs.forEach(function (d, n) { out.push({name: n, version: d.version}); });
        return out;
      }
    };
  }

  // Keys: numbers, dates, strings, binary and arrays, ordered in that
  // order of types; encoded as JSON of a tagged form.
  function validKey(k) {
    if (typeof k === 'number') return !isNaN(k);
    if (typeof k === 'string') return true;
    if (k instanceof Date) return !isNaN(k.getTime());
    if (k instanceof ArrayBuffer || ArrayBuffer.isView(k)) return true;
    if (Array.isArray(k)) return k.every(validKey);
    return false;
  }
  function tagged(k) {
    if (typeof k === 'number') return ['n', k === Infinity ? 'Infinity' : k === -Infinity ? '-Infinity' : k];
    if (k instanceof Date) return ['d', k.getTime()];
    if (typeof k === 'string') return ['s', k];
    if (Array.isArray(k)) return ['a', k.map(tagged)];
    return ['b', Array.from(new Uint8Array(k.buffer ? k.buffer.slice(k.byteOffset, k.byteOffset + k.byteLength) : k))];
  }
  function untag(t) {
    if (t[0] === 'n') return typeof t[1] === 'string' ? Number(t[1]) : t[1];
    if (t[0] === 'd') return new Date(t[1]);
    if (t[0] === 's') return t[1];
    if (t[0] === 'a') return t[1].map(untag);
    return new Uint8Array(t[1]).buffer;
  }
  function enc(k) { return JSON.stringify(tagged(k)); }
  function dec(s) { return untag(JSON.parse(s)); }
  var ORDER = {n: 0, d: 1, s: 2, b: 3, a: 4};
  function cmpTagged(a, b) {
    if (a[0] !== b[0]) return ORDER[a[0]] < ORDER[b[0]] ? -1 : 1;
    var x = a[1], y = b[1];
    if (a[0] === 'n') { x = Number(x); y = Number(y); }
    if (a[0] === 'a' || a[0] === 'b') {
      for (var i = 0; i < Math.min(x.length, y.length); i++) {
        var c = a[0] === 'a' ? cmpTagged(x[i], y[i]) : x[i] - y[i];
        if (c) return c < 0 ? -1 : 1;
      }
      return x.length === y.length ? 0 : x.length < y.length ? -1 : 1;
    }
    return x === y ? 0 : x < y ? -1 : 1;
  }
  function cmp(a, b) {
    if (!validKey(a) || !validKey(b)) throw domError('The parameter is not a valid key.', 'DataError');
    return cmpTagged(tagged(a), tagged(b));
  }
  function keyAt(value, path) {
    if (path === null || path === undefined) return undefined;
    if (Array.isArray(path)) return path.map(function (p) { return keyAt(value, p); });
    if (path === '') return value;
    var v = value;
    for (var part of String(path).split('.')) {
      if (v === null || v === undefined) return undefined;
      v = v[part];
    }
    return v;
  }

  class IDBKeyRange {
    constructor(lower, upper, lowerOpen, upperOpen) {
      define(this, 'lower', lower);
      define(this, 'upper', upper);
      define(this, 'lowerOpen', !!lowerOpen);
      define(this, 'upperOpen', !!upperOpen);
    }
    includes(k) {
      if (this.lower !== undefined) { var c = cmp(k, this.lower); if (c < 0 || (c === 0 && this.lowerOpen)) return false; }
      if (this.upper !== undefined) { var d = cmp(k, this.upper); if (d > 0 || (d === 0 && this.upperOpen)) return false; }
      return true;
    }
    static only(k) { if (!validKey(k)) throw domError('Invalid key', 'DataError'); return new IDBKeyRange(k, k, false, false); }
    static lowerBound(k, open) { return new IDBKeyRange(k, undefined, open, true); }
    static upperBound(k, open) { return new IDBKeyRange(undefined, k, true, open); }
    static bound(a, b, ao, bo) {
      if (cmp(a, b) > 0) throw domError('The lower key is greater than the upper key.', 'DataError');
      return new IDBKeyRange(a, b, ao, bo);
    }
  }
  function asRange(q) {
    if (q === undefined || q === null) return null;
    return q instanceof IDBKeyRange ? q : IDBKeyRange.only(q);
  }

  // Requests: results are delivered from a 0 ms timer task.
  class IDBRequest extends EventTarget {
    constructor(source, tx) {
      super();
      this.source = source || null;
      this.transaction = tx || null;
      this.readyState = 'pending';
      this.result = undefined;
      this.error = null;
      this.onsuccess = null;
      this.onerror = null;
    }
  }
  class IDBOpenDBRequest extends IDBRequest {
    constructor() { super(); this.onupgradeneeded = null; this.onblocked = null; }
  }
  function fire(target, type, extra) {
    var ev = new Event(type, {bubbles: false, cancelable: type === 'error'});
    if (extra) for (var k in extra) Object.defineProperty(ev, k, {value: extra[k]});
    var h = target['on' + type];
    if (typeof h === 'function') h.call(target, ev);
    target.dispatchEvent(ev);
    return ev;
  }
  function run(req, fn) {
    var tx = req.transaction;
    if (tx) tx[$pending]++;
    setTimeout(function () {
      try {
        req.result = fn();
        req.readyState = 'done';
        fire(req, 'success');
      } catch (e) {
        req.readyState = 'done';
        req.error = e;
        var ev = fire(req, 'error');
        if (tx && !ev.defaultPrevented) tx[$fail](e);
      }
      if (tx) { tx[$pending]--; tx[$maybeFinish](); }
    }, 0);
    return req;
  }

  class IDBTransaction extends EventTarget {
    constructor(db, names, mode) {
      super();
      this.db = db;
      this.mode = mode || 'readonly';
      this.error = null;
      this.oncomplete = null;
      this.onerror = null;
      this.onabort = null;
      define(this, $names, names);
      define(this, $pending, 0);
      define(this, $done, false);
      var self = this;
      setTimeout(function () { self[$maybeFinish](); }, 0);
    }
    get objectStoreNames() { return this[$names].slice(); }
    objectStore(name) {
      if (this[$names].indexOf(name) < 0) throw domError('No such object store', 'NotFoundError');
      return new IDBObjectStore(this, name);
    }
    [$maybeFinish]() {
      var self = this;
      if (this[$done] || this[$pending]) return;
      setTimeout(function () {
        if (self[$done] || self[$pending]) return;
        self[$done] = true;
        fire(self, 'complete');
      }, 0);
    }
    [$fail](e) {
      if (this[$done]) return;
      this[$done] = true;
      this.error = e;
      fire(this, 'error');
      fire(this, 'abort');
    }
    abort() { this[$fail](domError('The transaction was aborted', 'AbortError')); }
    commit() {}
  }

  function storeInfo(db, name) {
    return db[$info].stores.find(function (s) { return s.name === name; });
  }

  function rows(store, index, query) {
    var db = store.transaction.db.name;
    var range = asRange(query);
    var list = index
        ? B.indexRecords(db, store.name, index).map(function (r) { return {key: dec(r.key), primaryKey: dec(r.primaryKey), value: r.value}; })
        : B.records(db, store.name).map(function (r) { var k = dec(r.key); return {key: k, primaryKey: k, value: r.value}; });
    if (range) list = list.filter(function (r) { return range.includes(r.key); });
    list.sort(function (a, b) { return cmp(a.key, b.key) || cmp(a.primaryKey, b.primaryKey); });
    return list;
  }

  class IDBCursor {
    constructor(req, list, direction, withValue) {
      define(this, $req, req);
      define(this, $list, direction && direction.indexOf('prev') === 0 ? list.reverse() : list);
      define(this, $at, 0);
      this.direction = direction || 'next';
      this[$set](withValue);
    }
    [$set](withValue) {
      var r = this[$list][this[$at]];
      this.key = r.key;
      this.primaryKey = r.primaryKey;
      if (withValue) this.value = r.value;
    }
    continue() { this.advance(1); }
    advance(n) {
      var self = this;
      this[$at] += n;
      run(this[$req], function () {
        if (self[$at] >= self[$list].length) return null;
        self[$set]('value' in self);
        return self;
      });
    }
    update(v) { var s = this[$req].source instanceof IDBIndex ? this[$req].source.objectStore : this[$req].source; return s.put(v, s.keyPath ? undefined : this.primaryKey); }
    delete() { var s = this[$req].source instanceof IDBIndex ? this[$req].source.objectStore : this[$req].source; return s.delete(this.primaryKey); }
  }
  class IDBCursorWithValue extends IDBCursor {}

  function openCursor(source, store, index, query, direction, withValue) {
    var req = new IDBRequest(source, store.transaction);
    return run(req, function () {
      var list = rows(store, index, query);
      if (direction === 'nextunique' || direction === 'prevunique')
        list = list.filter(function (r, i) { return i === 0 || cmp(r.key, list[i - 1].key) !== 0; });
      return list.length ? (withValue ? new IDBCursorWithValue(req, list, direction, true) : new IDBCursor(req, list, direction, false)) : null;
    });
  }
  function limit(list, n) { return n === undefined ? list : list.slice(0, n); }

  class IDBIndex {
    constructor(store, name) {
      var info = storeInfo(store.transaction.db, store.name).indexes.find(function (i) { return i.name === name; });
      if (!info) throw domError('No such index', 'NotFoundError');
      this.objectStore = store;
      this.name = name;
      this.keyPath = JSON.parse(info.keyPath);
      this.unique = !!info.unique;
      this.multiEntry = !!info.multiEntry;
    }
    [$req](fn) { return run(new IDBRequest(this, this.objectStore.transaction), fn); }
    get(q) { var s = this; return this[$req](function () { var r = rows(s.objectStore, s.name, q)[0]; return r ? r.value : undefined; }); }
    getKey(q) { var s = this; return this[$req](function () { var r = rows(s.objectStore, s.name, q)[0]; return r ? r.primaryKey : undefined; }); }
    getAll(q, n) { var s = this; return this[$req](function () { return limit(rows(s.objectStore, s.name, q), n).map(function (r) { return r.value; }); }); }
    getAllKeys(q, n) { var s = this; return this[$req](function () { return limit(rows(s.objectStore, s.name, q), n).map(function (r) { return r.primaryKey; }); }); }
    count(q) { var s = this; return this[$req](function () { return rows(s.objectStore, s.name, q).length; }); }
    openCursor(q, d) { return openCursor(this, this.objectStore, this.name, q, d, true); }
    openKeyCursor(q, d) { return openCursor(this, this.objectStore, this.name, q, d, false); }
  }

  class IDBObjectStore {
    constructor(tx, name) {
      var info = storeInfo(tx.db, name);
      this.transaction = tx;
      this.name = name;
      this.keyPath = JSON.parse(info.keyPath);
      this.autoIncrement = !!info.autoIncrement;
      this.indexNames = info.indexes.map(function (i) { return i.name; });
    }
    [$req](fn) { return run(new IDBRequest(this, this.transaction), fn); }
    [$write](value, key, addOnly) {
      if (this.transaction.mode === 'readonly') throw domError('The transaction is read-only.', 'ReadOnlyError');
      var s = this, db = this.transaction.db.name;
      var v = clone(value);
      var k = this.keyPath !== null ? keyAt(v, this.keyPath) : key;
      return this[$req](function () {
        if (k === undefined) {
          if (!s.autoIncrement) throw domError('No key and no key generator', 'DataError');
          k = B.nextKey(db, s.name);
          if (s.keyPath !== null && typeof s.keyPath === 'string') {
            var parts = s.keyPath.split('.'), o = v;
            for (var i = 0; i < parts.length - 1; i++) o = o[parts[i]] = o[parts[i]] || {};
            o[parts[parts.length - 1]] = k;
          }
        }
        if (!validKey(k)) throw domError('The key is not a valid key.', 'DataError');
        var entries = [];
        storeInfo(s.transaction.db, s.name).indexes.forEach(function (ix) {
          var path = JSON.parse(ix.keyPath), ik = keyAt(v, path);
          var keys = ix.multiEntry && Array.isArray(ik) ? ik : [ik];
          keys.forEach(function (one) {
            if (!validKey(one)) return;
            if (ix.unique && B.indexRecords(db, s.name, ix.name).some(function (r) { return r.key === enc(one) && r.primaryKey !== enc(k); }))
              throw domError('Unique index constraint failed', 'ConstraintError');
            entries.push({name: ix.name, key: enc(one)});
          });
        });
        B.put(db, s.name, enc(k), v, !!addOnly, entries, typeof k === 'number' && isFinite(k) && k >= 1 ? Math.floor(k) : undefined);
        return k;
      });
    }
    put(value, key) { return this[$write](value, key, false); }
    add(value, key) { return this[$write](value, key, true); }
    get(q) {
      var s = this;
      return this[$req](function () {
        if (q instanceof IDBKeyRange) { var r = rows(s, null, q)[0]; return r ? r.value : undefined; }
        return B.get(s.transaction.db.name, s.name, enc(q));
      });
    }
    getKey(q) { var s = this; return this[$req](function () { var r = rows(s, null, q)[0]; return r ? r.key : undefined; }); }
    getAll(q, n) { var s = this; return this[$req](function () { return limit(rows(s, null, q), n).map(function (r) { return r.value; }); }); }
    getAllKeys(q, n) { var s = this; return this[$req](function () { return limit(rows(s, null, q), n).map(function (r) { return r.key; }); }); }
    count(q) { var s = this; return this[$req](function () { return rows(s, null, q).length; }); }
    delete(q) {
      var s = this;
      return this[$req](function () {
        rows(s, null, q).forEach(function (r) { B.deleteRecord(s.transaction.db.name, s.name, enc(r.key)); });
      });
    }
    clear() { var s = this; return this[$req](function () { B.clear(s.transaction.db.name, s.name); }); }
    openCursor(q, d) { return openCursor(this, this, null, q, d, true); }
    openKeyCursor(q, d) { return openCursor(this, this, null, q, d, false); }
    index(name) { return new IDBIndex(this, name); }
    createIndex(name, keyPath, options) {
      var o = options || {}, db = this.transaction.db;
      B.createIndex(db.name, this.name, name, JSON.stringify(keyPath), !!o.unique, !!o.multiEntry);
      db[$info] = B.info(db.name);
      this.indexNames.push(name);
      var s = this;
      B.records(db.name, this.name).forEach(function (r) {
        var ik = keyAt(r.value, keyPath);
        var keys = o.multiEntry && Array.isArray(ik) ? ik : [ik];
        var entries = [];
        keys.forEach(function (one) { if (validKey(one)) entries.push({name: name, key: enc(one)}); });
        B.put(db.name, s.name, r.key, r.value, false, entries.concat(existingEntries(db, s.name, r.key, name)), undefined);
      });
      return new IDBIndex(this, name);
    }
    deleteIndex(name) {
      var db = this.transaction.db;
      B.deleteIndex(db.name, this.name, name);
      db[$info] = B.info(db.name);
      this.indexNames = this.indexNames.filter(function (n) { return n !== name; });
    }
  }
  function existingEntries(db, store, key, skip) {
    var out = [];
    storeInfo(db, store).indexes.forEach(function (ix) {
      if (ix.name === skip) return;
      B.indexRecords(db.name, store, ix.name).forEach(function (r) { if (r.primaryKey === key) out.push({name: ix.name, key: r.key}); });
    });
    return out;
  }

  class IDBDatabase extends EventTarget {
    constructor(info) {
      super();
      define(this, $info, info);
      this.name = info.name;
      this.onversionchange = null;
      this.onclose = null;
    }
    get version() { return this[$info].version; }
    get objectStoreNames() {
      var names = this[$info].stores.map(function (s) { return s.name; }).sort();
      names.contains = function (n) { return names.indexOf(n) >= 0; };
      names.item = function (i) { return names[i] === undefined ? null : names[i]; };
      return names;
    }
    createObjectStore(name, options) {
      var o = options || {};
      var kp = o.keyPath === undefined ? null : o.keyPath;
      B.createStore(this.name, name, JSON.stringify(kp), !!o.autoIncrement);
      this[$info] = B.info(this.name);
      if (this[$upgrade]) this[$upgrade][$names].push(name);
      return new IDBObjectStore(this[$upgrade] || {db: this, mode: 'versionchange'}, name);
    }
    deleteObjectStore(name) {
      B.deleteStore(this.name, name);
      this[$info] = B.info(this.name);
    }
    transaction(names, mode) {
      var list = typeof names === 'string' ? [names] : Array.from(names);
      var self = this;
      list.forEach(function (n) { if (!storeInfo(self, n)) throw domError('No such object store: ' + n, 'NotFoundError'); });
      return new IDBTransaction(this, list, mode);
    }
    close() {}
  }

  class IDBVersionChangeEvent extends Event {
    constructor(type, init) {
      super(type, init);
      define(this, 'oldVersion', init && init.oldVersion || 0);
      define(this, 'newVersion', init && init.newVersion !== undefined ? init.newVersion : null);
    }
  }

  class IDBFactory {
    open(name, version) {
      if (name === undefined) throw new TypeError('Database name is required');
      var req = new IDBOpenDBRequest();
      name = String(name);
      setTimeout(function () {
        try {
          var info = B.open(name);
          var old = info.version;
          var want = version === undefined ? Math.max(old, 1) : Number(version);
          if (!(want >= 1)) throw new TypeError('The version must be a positive number');
          if (want < old) throw domError('The requested version is less than the existing version', 'VersionError');
          var db = new IDBDatabase(info);
          req.result = db;
          if (want > old) {
            var tx = new IDBTransaction(db, db[$info].stores.map(function (s) { return s.name; }), 'versionchange');
            define(db, $upgrade, tx);
            req.transaction = tx;
            var ev = new IDBVersionChangeEvent('upgradeneeded', {oldVersion: old, newVersion: want});
            req.readyState = 'done';
            if (typeof req.onupgradeneeded === 'function') req.onupgradeneeded.call(req, ev);
            req.dispatchEvent(ev);
            B.setVersion(name, want);
            db[$info] = B.info(name);
            db[$upgrade] = null;
            req.transaction = null;
          }
          req.readyState = 'done';
          fire(req, 'success');
        } catch (e) {
          req.readyState = 'done';
          req.error = e;
          fire(req, 'error');
        }
      }, 0);
      return req;
    }
    deleteDatabase(name) {
      var req = new IDBOpenDBRequest();
      return run(req, function () { B.deleteDatabase(String(name)); return undefined; });
    }
    databases() { return Promise.resolve(B.databases()); }
    cmp(a, b) { return cmp(a, b); }
  }

  define(G, 'IDBKeyRange', IDBKeyRange);
  define(G, 'IDBRequest', IDBRequest);
  define(G, 'IDBOpenDBRequest', IDBOpenDBRequest);
  define(G, 'IDBTransaction', IDBTransaction);
  define(G, 'IDBObjectStore', IDBObjectStore);
  define(G, 'IDBIndex', IDBIndex);
  define(G, 'IDBCursor', IDBCursor);
  define(G, 'IDBCursorWithValue', IDBCursorWithValue);
  define(G, 'IDBDatabase', IDBDatabase);
  define(G, 'IDBVersionChangeEvent', IDBVersionChangeEvent);
  define(G, 'IDBFactory', IDBFactory);
  define(G, 'indexedDB', new IDBFactory());
})();
