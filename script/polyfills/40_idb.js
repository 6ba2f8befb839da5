// IndexedDB over the native backend object __kx_idb (taken off the global
// object at install and kept privately as `idbBackend`; webapi/idb.cpp),
// which keeps each database in a SQLite file of the page's storage
// partition. Keys reach the backend as canonical key text; the order of
// keys, ranges, cursors and the scheduling of transactions live here. Each
// transaction of this API is one SQLite transaction of the backend (begin,
// then its requests, one task each, then commit or abort), so an
// aborted transaction leaves the database as it was. Without a backend
// every open fails. Loaded on first use.
// lazy: indexedDB IDBKeyRange IDBRequest IDBOpenDBRequest IDBTransaction IDBObjectStore IDBIndex IDBCursor IDBCursorWithValue IDBDatabase IDBVersionChangeEvent IDBFactory
(function () {
  // Object state is kept under symbols of this file, out of page code's way.
  var $closed = Symbol('closed'),
      $cursor = Symbol('cursor'), $done = Symbol('done'), $handle = Symbol('handle'),
      $hooks = Symbol('hooks'), $info = Symbol('info'), $listeners = Symbol('listeners'),
      $names = Symbol('names'), $parent = Symbol('parent'), $queue = Symbol('queue'),
      $rows = Symbol('rows'), $at = Symbol('at'), $state = Symbol('state'),
      $stores = Symbol('stores'), $upgrade = Symbol('upgrade'),
      $commitAsked = Symbol('commitAsked'), $stepping = Symbol('stepping'),
      $withValue = Symbol('withValue'), $moving = Symbol('moving'), $write = Symbol('write'),
      $req = Symbol('req'), $store = Symbol('store'), $stop = Symbol('stop');
  var B = idbBackend;
  if (!missing('indexedDB')) return;
  // Tasks: the backend's own queue (never clamped like nested timers).
  var later = function (fn) { if (B) B.task(fn); else G.setTimeout(fn, 0); };
  function unavailable() { throw domError('IndexedDB is unavailable', 'UnknownError'); }

  // Keys: canonical objects {t, v} whose JSON text is what the backend
  // stores and compares for equality. Types in order: number, date,
  // string, binary, array.
  var RANK = {n: 1, d: 2, s: 3, b: 4, a: 5};
  function canon(k, seen) {
    if (typeof k === 'number') return isFinite(k) ? {t: 'n', v: k === 0 ? 0 : k} : undefined;
    if (typeof k === 'string') return {t: 's', v: k};
    if (k instanceof Date) { var ms = k.getTime(); return isFinite(ms) ? {t: 'd', v: ms} : undefined; }
    if (k instanceof ArrayBuffer) return {t: 'b', v: Array.from(new Uint8Array(k))};
    if (ArrayBuffer.isView(k)) return {t: 'b', v: Array.from(new Uint8Array(k.buffer, k.byteOffset, k.byteLength))};
    if (Array.isArray(k)) {
      seen = seen || [];
      if (seen.indexOf(k) >= 0) return undefined;
      seen.push(k);
      var out = [];
      for (var i = 0; i < k.length; i++) {
        var c = canon(k[i], seen);
        if (c === undefined) return undefined;
        out.push(c);
      }
      seen.pop();
      return {t: 'a', v: out};
    }
    return undefined;
  }
  function badKey() { return domError('Invalid IndexedDB key', 'DataError'); }
  // What the backend gives back is what was stored: a key text that is not
  // a canonical key, or a key path that is not one, comes from a damaged
  // file, and no request answers from it.
  function damaged() { return domError('The IndexedDB database is damaged', 'UnknownError'); }
  // The canonical text of the key a parsed key text stands for (what
  // text(canon(fromCanon(c))) gives), built from its parts without making
  // the key; undefined when it stands for none. A date is the whole
  // milliseconds its Date keeps.
  function canonText(c) {
    if (c === null || typeof c !== 'object') return undefined;
    var v = c.v, inner;
    switch (c.t) {
      case 'n':
        if (typeof v !== 'number' || !isFinite(v)) return undefined;
        inner = JSON.stringify(v);
        break;
      case 'd':
        if (typeof v !== 'number' || !(Math.abs(v) <= 8.64e15)) return undefined;
        inner = JSON.stringify(Math.trunc(v));
        break;
      case 's':
        if (typeof v !== 'string') return undefined;
        inner = JSON.stringify(v);
        break;
      case 'b':
        if (!Array.isArray(v) || !v.every(function (x) { return x === (x & 255); }))
          return undefined;
        inner = JSON.stringify(v);
        break;
      case 'a':
        if (!Array.isArray(v)) return undefined;
        var parts = [];
        for (var i = 0; i < v.length; i++) {
          var part = canonText(v[i]);
          if (part === undefined) return undefined;
          parts.push(part);
        }
        inner = '[' + parts.join(',') + ']';
        break;
      default:
        return undefined;
    }
    return '{"t":"' + c.t + '","v":' + inner + '}';
  }
  // Only a key's own canonical text reads back (not -0, another order of
  // the fields, a date with a fraction), so that stored keys stay equal
  // exactly when their texts are. Checked where the text is parsed anyway.
  function storedKey(t) {
    var c;
    try { c = JSON.parse(t); } catch (e) { throw damaged(); }
    // A number, the common key, is its own canonical text (-0 is "0"; no
    // JSON number reads back as a number that is not finite).
    if (c !== null && c.t === 'n' && typeof c.v === 'number') {
      if ('{"t":"n","v":' + c.v + '}' !== t) throw damaged();
      return c;
    }
    if (canonText(c) !== t) throw damaged();
    return c;
  }
  // A stored key path must be one its store (`store` 1; `auto` with a key
  // generator) or index (`multi` multi-entry) could have been made with.
  function storedPath(t, store, auto, multi) {
    var p;
    try { p = JSON.parse(t); } catch (e) { return false; }
    if (p === null) return store;
    return validPath(p) && !(auto && (p === '' || Array.isArray(p))) && !(multi && Array.isArray(p));
  }
  function mustCanon(k) { var c = canon(k); if (c === undefined) throw badKey(); return c; }
  function text(c) { return JSON.stringify(c); }
  function enc(k) { return text(mustCanon(k)); }
  function fromCanon(c) {
    if (c.t === 'n' || c.t === 's') return c.v;
    if (c.t === 'd') return new Date(c.v);
    if (c.t === 'b') return new Uint8Array(c.v).buffer;
    return c.v.map(fromCanon);
  }
  function cmpCanon(a, b) {
    if (a.t !== b.t) return RANK[a.t] < RANK[b.t] ? -1 : 1;
    var x = a.v, y = b.v;
    if (a.t === 'a' || a.t === 'b') {
      var n = Math.min(x.length, y.length);
      for (var i = 0; i < n; i++) {
        var c = a.t === 'a' ? cmpCanon(x[i], y[i]) : x[i] - y[i];
        if (c) return c < 0 ? -1 : 1;
      }
      return x.length === y.length ? 0 : x.length < y.length ? -1 : 1;
    }
    return x === y ? 0 : x < y ? -1 : 1;
  }

  // Key paths: a dotted string walks properties, an array gives an array.
  var REFUSED = {__proto__: 1, prototype: 1, constructor: 1};
  function validPath(p) {
    if (typeof p === 'string')
      return p === '' || p.split('.').every(function (s) { return /^[A-Za-z_$][\w$]*$/.test(s) && !REFUSED[s]; });
    return Array.isArray(p) && p.length > 0 && p.every(function (s) { return typeof s === 'string' && validPath(s); });
  }
  function keyAt(value, path) {
    if (Array.isArray(path)) {
      var out = [];
      for (var i = 0; i < path.length; i++) {
        var one = keyAt(value, path[i]);
        if (one === undefined) return undefined;
        out.push(one);
      }
      return out;
    }
    if (path === '') return value;
    var v = value;
    for (var part of path.split('.')) {
      if (REFUSED[part]) return undefined;
      if ((typeof v === 'string' || Array.isArray(v)) && part === 'length') v = v.length;
      else if (v !== null && typeof v === 'object' && Object.prototype.hasOwnProperty.call(v, part)) v = v[part];
      else return undefined;
    }
    return v;
  }
  // Puts a generated key into the value at a string key path.
  function injectKey(value, path, key) {
    var parts = path.split('.'), o = value;
    for (var i = 0; i < parts.length - 1; i++) {
      if (o[parts[i]] === undefined) o[parts[i]] = {};
      o = o[parts[i]];
      if (o === null || typeof o !== 'object') throw domError('The key path cannot hold the generated key', 'DataError');
    }
    o[parts[parts.length - 1]] = key;
  }
  function clone(v) {
    if (typeof G.structuredClone === 'function') return G.structuredClone(v);
    return JSON.parse(JSON.stringify(v));
  }
  // The blobs and files of a value to store (the request's own copy): each
  // is replaced in place by an empty holder object and listed as [holder,
  // bytes, type, name, lastModified, is a file]; the backend stores the
  // list beside the value and makes the holders blobs again when it reads
  // them (the engine's serialisation keeps no blob bytes). Gives {value}
  // alone when there is no blob.
  function packBlobs(v) {
    var BlobClass = G.Blob, FileClass = G.File;
    if (typeof BlobClass !== 'function' || v === null || typeof v !== 'object') return {value: v};
    var holders = new Map(), list = [], seen = new Set(), todo = [];
    function swap(x) {
      if (x === null || typeof x !== 'object') return x;
      if (!(x instanceof BlobClass)) {
        if (!seen.has(x)) { seen.add(x); todo.push(x); }
        return x;
      }
      var holder = holders.get(x);
      if (!holder) {
        var file = typeof FileClass === 'function' && x instanceof FileClass;
        holder = {};
        holders.set(x, holder);
        list.push([holder, x[KEYS.blobBytes], x.type, file ? x.name : '', file ? x.lastModified : 0, file]);
      }
      return holder;
    }
    var top = swap(v);
    while (todo.length) {
      var o = todo.pop();
      if (o instanceof Map || o instanceof Set) {
        var items = Array.from(o), changed = false;
        var swapped = items.map(function (e) {
          var p = o instanceof Map ? [swap(e[0]), swap(e[1])] : swap(e);
          changed = changed || (o instanceof Map ? p[0] !== e[0] || p[1] !== e[1] : p !== e);
          return p;
        });
        if (changed) {
          o.clear();
          swapped.forEach(function (p) { if (o instanceof Map) o.set(p[0], p[1]); else o.add(p); });
        }
      } else if (!(o instanceof ArrayBuffer) && !ArrayBuffer.isView(o)) {
        Object.keys(o).forEach(function (k) { var x = o[k], y = swap(x); if (y !== x) o[k] = y; });
      }
    }
    return list.length ? {value: top, blobs: list} : {value: v};
  }

  // Events: a target's on<type> handler, then its listeners; error events
  // bubble from a request to its transaction and database. Targets and
  // events are objects of this file whose prototypes inherit from
  // EventTarget's and Event's (instanceof holds), made without the native
  // constructors, which give every object its own methods.
  class IDBEventTarget {
    addEventListener(type, fn) {
      if (typeof fn !== 'function' && !(fn && typeof fn.handleEvent === 'function')) return;
      if (!this[$listeners]) define(this, $listeners, []);
      var all = this[$listeners];
      if (!all.some(function (l) { return l.type === type && l.fn === fn; })) all.push({type: String(type), fn: fn});
    }
    removeEventListener(type, fn) {
      var all = this[$listeners];
      if (all) define(this, $listeners, all.filter(function (l) { return !(l.type === type && l.fn === fn); }));
    }
    dispatchEvent(ev) { return dispatch(this, ev); }
  }
  if (typeof G.EventTarget === 'function' && G.EventTarget.prototype)
    Object.setPrototypeOf(IDBEventTarget.prototype, G.EventTarget.prototype);
  class IdbEvent {
    constructor(type, init) {
      init = init || {};
      this.type = String(type);
      this.bubbles = !!init.bubbles;
      this.cancelable = !!init.cancelable;
      this.composed = false;
      this.target = null;
      this.currentTarget = null;
      this.srcElement = null;
      this.eventPhase = 0;
      this.defaultPrevented = false;
      this.isTrusted = true;
      this.timeStamp = G.performance ? G.performance.now() : 0;
    }
    preventDefault() { if (this.cancelable) this.defaultPrevented = true; }
    stopPropagation() { this[$stop] = true; }
    stopImmediatePropagation() { this[$stop] = true; this[$done] = true; }
    composedPath() { return this.currentTarget ? [this.currentTarget] : []; }
  }
  if (typeof G.Event === 'function' && G.Event.prototype)
    Object.setPrototypeOf(IdbEvent.prototype, G.Event.prototype);
  // The listeners are those registered when the event reaches the target:
  // one added by a handler waits for the next event, one removed by a
  // handler is not called (removing replaces the list).
  function callListeners(target, ev) {
    var h = target['on' + ev.type], listed = target[$listeners];
    var all = listed ? listed.slice() : [];
    setField(ev, 'currentTarget', target);
    if (typeof h === 'function') callOne(target, h, ev);
    for (var i = 0; i < all.length && !ev[$done]; i++) {
      if (all[i].type !== ev.type) continue;
      if (target[$listeners] !== listed && target[$listeners].indexOf(all[i]) < 0) continue;
      callOne(target, all[i].fn, ev);
    }
  }
  function callOne(target, fn, ev) {
    try {
      if (typeof fn === 'function') fn.call(target, ev);
      else fn.handleEvent(ev);
    } catch (e) {
      ev[$state] = e;
      if (typeof G.reportError === 'function') G.reportError(e);
    }
  }
  // The dispatch fields of an event made by the page are read-only to it;
  // they are redefined in place, as the native dispatch does.
  function setField(ev, name, value) {
    if (ev instanceof IdbEvent) ev[name] = value;
    else Object.defineProperty(ev, name, {value: value, enumerable: true, configurable: true});
  }
  function dispatch(target, ev) {
    if (!(ev instanceof IdbEvent)) {
      // An event made by the page: its own stop methods are wrapped.
      var stop = ev.stopPropagation, stopNow = ev.stopImmediatePropagation;
      ev.stopPropagation = function () { ev[$stop] = true; if (typeof stop === 'function') stop.call(ev); };
      ev.stopImmediatePropagation = function () { ev[$stop] = true; ev[$done] = true; if (typeof stopNow === 'function') stopNow.call(ev); };
    }
    setField(ev, 'target', target);
    setField(ev, 'srcElement', target);
    setField(ev, 'eventPhase', 2);
    callListeners(target, ev);
    if (ev.bubbles) {
      for (var p = target[$parent] && target[$parent](); p && !ev[$stop]; p = p[$parent] && p[$parent]()) {
        setField(ev, 'eventPhase', 3);
        callListeners(p, ev);
      }
    }
    setField(ev, 'currentTarget', null);
    setField(ev, 'eventPhase', 0);
    return !ev.defaultPrevented;
  }
  function fire(target, type, init) {
    var ev = new IdbEvent(type, {bubbles: type === 'error' || type === 'abort', cancelable: type === 'error'});
    for (var k in init || {}) ev[k] = init[k];
    dispatch(target, ev);
    return ev;
  }

  class IDBVersionChangeEvent extends IdbEvent {
    constructor(type, init) {
      super(type, init);
      this.oldVersion = init && init.oldVersion !== undefined ? Number(init.oldVersion) : 0;
      this.newVersion = init && init.newVersion !== undefined && init.newVersion !== null ? Number(init.newVersion) : null;
    }
  }
  function fireVersion(target, type, oldVersion, newVersion) {
    var ev = new IDBVersionChangeEvent(type, {oldVersion: oldVersion, newVersion: newVersion});
    dispatch(target, ev);
    return ev;
  }

  class IDBKeyRange {
    constructor(lower, upper, lowerOpen, upperOpen) {
      if (lower === kxToken) {
        var a = upper;
        define(this, $info, a);
        this.lower = a.lower === undefined ? undefined : fromCanon(a.lower);
        this.upper = a.upper === undefined ? undefined : fromCanon(a.upper);
        this.lowerOpen = !!a.lowerOpen;
        this.upperOpen = !!a.upperOpen;
        return;
      }
      throw new TypeError('Illegal constructor');
    }
    includes(k) { return inRange(this[$info], mustCanon(k)); }
    static only(k) { var c = mustCanon(k); return makeRange(c, c, false, false); }
    static lowerBound(k, open) { return makeRange(mustCanon(k), undefined, open, true); }
    static upperBound(k, open) { return makeRange(undefined, mustCanon(k), true, open); }
    static bound(a, b, ao, bo) {
      var x = mustCanon(a), y = mustCanon(b);
      var c = cmpCanon(x, y);
      if (c > 0 || (c === 0 && (ao || bo))) throw domError('Lower bound is greater than upper bound', 'DataError');
      return makeRange(x, y, ao, bo);
    }
  }
  var kxToken = {};
  function makeRange(lower, upper, lowerOpen, upperOpen) {
    return new IDBKeyRange(kxToken, {lower: lower, upper: upper, lowerOpen: !!lowerOpen, upperOpen: !!upperOpen});
  }
  function inRange(r, c) {
    if (!r) return true;
    if (r.lower !== undefined) { var a = cmpCanon(c, r.lower); if (a < 0 || (a === 0 && r.lowerOpen)) return false; }
    if (r.upper !== undefined) { var b = cmpCanon(c, r.upper); if (b > 0 || (b === 0 && r.upperOpen)) return false; }
    return true;
  }
  // A query: null or undefined selects everything, a range itself, any
  // other value the range of that one key.
  function rangeOf(q) {
    if (q === undefined || q === null) return null;
    if (q instanceof IDBKeyRange) return q[$info];
    var c = mustCanon(q);
    return {lower: c, upper: c, lowerOpen: false, upperOpen: false};
  }

  // Requests.
  class IDBRequest extends IDBEventTarget {
    constructor(source, tx) {
      if (source !== kxToken) throw new TypeError('Illegal constructor');
      super();
      this.source = null;
      this.transaction = tx || null;
      this.readyState = 'pending';
      this.onsuccess = null;
      this.onerror = null;
      // Set as a plain member: defining a property with its own attributes
      // gives every request an object shape of its own, several times as
      // costly to make, and a transaction may make a great many.
      this[$state] = {result: undefined, error: null};
    }
    get result() {
      if (this.readyState !== 'done') throw domError('The request has not finished', 'InvalidStateError');
      return this[$state].result;
    }
    get error() {
      if (this.readyState !== 'done') throw domError('The request has not finished', 'InvalidStateError');
      return this[$state].error;
    }
    [$parent]() { return this.transaction; }
  }
  class IDBOpenDBRequest extends IDBRequest {
    constructor(token) { super(token); this.onupgradeneeded = null; this.onblocked = null; }
  }
  function settle(req, result, error) {
    req.readyState = 'done';
    req[$state].result = error ? undefined : result;
    req[$state].error = error || null;
  }
  // An error value as a DOMException-like object with a name.
  function asError(e) {
    if (e && typeof e === 'object' && e.name) return e;
    return domError(e ? String(e) : 'IndexedDB error', 'UnknownError');
  }

  // Transactions: every database name has one queue in creation order. A
  // read-only transaction starts when no earlier unfinished one writes; a
  // writing one when it is the first unfinished one. Each runs as one
  // backend transaction; its requests run one per task, in order, and when
  // a task finds none left the transaction commits.
  var queues = new Map();
  var connections = new Map();  // name -> open IDBDatabase objects
  function queueOf(name) { if (!queues.has(name)) queues.set(name, []); return queues.get(name); }
  function schedule(name) {
    var list = queueOf(name).slice(), writerBefore = false;  // a failed start leaves the queue
    for (var i = 0; i < list.length; i++) {
      var tx = list[i];
      if (tx[$state] === 'pending' && (tx.mode === 'readonly' ? !writerBefore : i === 0)) start(tx);
      if (tx.mode !== 'readonly') writerBefore = true;
    }
  }
  function unqueue(tx) {
    var name = tx.db.name, list = queueOf(name), at = list.indexOf(tx);
    if (at >= 0) list.splice(at, 1);
    later(function () { schedule(name); });
  }
  // A transaction's waiting requests are read from a moving head: shifting
  // the array would move every waiting request for each one that runs,
  // which makes a transaction of many requests quadratic. The array drops
  // the done ones once they are the larger part of it.
  function takeRequest(tx) {
    var q = tx[$queue], at = q[$at] || 0;
    if (at >= q.length) return undefined;
    var next = q[at];
    q[at++] = undefined;
    if (at > 1024 && at * 2 > q.length) { q.splice(0, at); at = 0; }
    q[$at] = at;
    return next;
  }
  function takeAllRequests(tx) {
    var q = tx[$queue], rest = q.slice(q[$at] || 0);
    q.length = 0;
    q[$at] = 0;
    return rest;
  }
  function start(tx) {
    tx[$state] = 'running';
    try {
      if (!B) unavailable();
      tx[$handle] = B.begin(tx.db.name, tx.mode);
      if (tx[$hooks].start) tx[$hooks].start();
    } catch (e) {
      // The transaction could not start (the write lock stayed taken): its
      // first request fails with that error and the transaction aborts.
      var first = takeRequest(tx);
      var err = asError(e);
      if (first) { settle(first.req, undefined, err); fire(first.req, 'error'); }
      abort(tx, err);
      return;
    }
    step(tx);
  }
  // Each task runs the transaction's next request and fires its event. A
  // request that succeeds with nobody listening (no handler or listener
  // of its own; "success" does not bubble) fires nothing, and the task
  // goes on with the next one for a few milliseconds, as no page code can
  // tell the difference: a transaction of many unheard writes then costs
  // its writes, not a task and an event each.
  var SLICE_MS = 4;
  var clock = G.performance && typeof G.performance.now === 'function'
      ? G.performance.now.bind(G.performance) : Date.now;
  function heard(req) {
    return typeof req.onsuccess === 'function' || (req[$listeners] && req[$listeners].length > 0);
  }
  function step(tx) {
    if (tx[$stepping]) return;
    tx[$stepping] = true;
    later(function () {
      tx[$stepping] = false;
      var until = clock() + SLICE_MS;
      for (;;) {
        if (tx[$state] !== 'running') return;
        var next = takeRequest(tx);
        if (!next) { commit(tx); return; }
        var req = next.req, result, error = null;
        try { result = next.op(tx[$handle]); } catch (e) { error = asError(e); }
        if (tx[$state] !== 'running') return;
        settle(req, result, error);
        if (!error && !heard(req)) {
          if (clock() < until) continue;
          step(tx);
          return;
        }
        var ev = fire(req, error ? 'error' : 'success');
        if (error && !ev.defaultPrevented) abort(tx, error);
        else if (ev[$state] !== undefined) abort(tx, domError('A request handler threw', 'AbortError'));
        else step(tx);
        return;
      }
    });
  }
  function commit(tx) {
    tx[$state] = 'committing';
    try {
      B.commit(tx[$handle]);
    } catch (e) {
      tx[$handle] = undefined;
      abort(tx, asError(e));
      return;
    }
    tx[$handle] = undefined;
    tx[$state] = 'finished';
    unqueue(tx);
    fire(tx, 'complete');
    if (tx[$hooks].complete) tx[$hooks].complete();
  }
  // Aborting undoes the writes and settles the waiting requests at once
  // (one AbortError for them all); their "error" events and the
  // transaction's "abort" come in tasks of their own, never inside the
  // call that aborted.
  function abort(tx, error) {
    if (tx[$state] === 'finished' || tx[$state] === 'aborted') return;
    var handle = tx[$handle];
    tx[$state] = 'aborted';
    tx[$handle] = undefined;
    if (handle !== undefined) { try { B.abort(handle); } catch (e) {} }
    tx.error = error || null;
    var pending = takeAllRequests(tx);
    var cancelled = pending.length ? domError('The transaction was aborted', 'AbortError') : null;
    pending.forEach(function (p) { settle(p.req, undefined, cancelled); });
    if (tx.mode === 'versionchange') tx.db[$info] = tx[$hooks].oldInfo;
    fireAborted(tx, pending, 0, error);
    unqueue(tx);
  }
  // The "error" events of the requests an abort cancelled, a few
  // milliseconds of them per task (a transaction may hold very many), none
  // where nobody hears them (the request, its transaction or its
  // database); then the transaction's "abort".
  function heardError(target) {
    return typeof target.onerror === 'function' || (target[$listeners] && target[$listeners].length > 0);
  }
  function fireAborted(tx, pending, at, error) {
    later(function () {
      var until = clock() + SLICE_MS;
      for (; at < pending.length; at++) {
        if (clock() >= until) { fireAborted(tx, pending, at, error); return; }
        var req = pending[at].req;
        if (heardError(req) || heardError(tx) || heardError(tx.db)) fire(req, 'error');
      }
      fire(tx, 'abort');
      if (tx[$hooks].abort) tx[$hooks].abort(error);
    });
  }
  // A transaction holds at most the backend's `maxWaiting` requests
  // waiting: one more aborts it (nothing of it is written) and throws, so
  // that a page that queues without end gets an error at once rather than
  // the time and memory of all its writes.
  var MAX_WAITING = B && B.maxWaiting > 0 ? B.maxWaiting : Infinity;
  // Queues one request of `source` in its transaction; `op(handle)` runs in
  // the request's task and returns the result.
  function request(tx, source, op, req) {
    if (tx[$state] === 'finished' || tx[$state] === 'aborted' || tx[$state] === 'committing' || tx[$commitAsked])
      throw domError('The transaction is not active', 'TransactionInactiveError');
    if (tx[$queue].length - (tx[$queue][$at] || 0) >= MAX_WAITING) {
      var full = domError('The transaction has too many requests waiting', 'QuotaExceededError');
      abort(tx, full);
      throw full;
    }
    if (!req) { req = new IDBRequest(kxToken, tx); req.source = source; }
    tx[$queue].push({req: req, op: op});
    if (tx[$state] === 'running') step(tx);
    return req;
  }

  class IDBTransaction extends IDBEventTarget {
    constructor(token, db, names, mode, hooks) {
      if (token !== kxToken) throw new TypeError('Illegal constructor');
      super();
      this.db = db;
      this.mode = mode;
      this.durability = 'default';
      this.error = null;
      this.oncomplete = null;
      this.onerror = null;
      this.onabort = null;
      define(this, $names, names.slice().sort());
      define(this, $queue, []);
      define(this, $state, 'pending');
      define(this, $hooks, hooks || {});
      define(this, $stores, new Map());
      queueOf(db.name).push(this);
      later(function () { schedule(db.name); });
    }
    get objectStoreNames() { return nameList(this.mode === 'versionchange' ? this.db[$info].stores.map(function (s) { return s.name; }) : this[$names]); }
    objectStore(name) {
      if (this[$state] === 'finished' || this[$state] === 'aborted') throw domError('The transaction has finished', 'InvalidStateError');
      var inScope = this.mode === 'versionchange' ? !!storeInfo(this.db, name) : this[$names].indexOf(name) >= 0;
      if (!inScope) throw domError('No such object store: ' + name, 'NotFoundError');
      if (!this[$stores].has(name)) this[$stores].set(name, new IDBObjectStore(kxToken, this, name));
      return this[$stores].get(name);
    }
    abort() {
      if (this[$state] === 'finished' || this[$state] === 'aborted' || this[$state] === 'committing')
        throw domError('The transaction has finished', 'InvalidStateError');
      abort(this, null);
    }
    commit() {
      if (this[$state] === 'finished' || this[$state] === 'aborted') throw domError('The transaction has finished', 'InvalidStateError');
      this[$commitAsked] = true;
    }
    [$parent]() { return this.db; }
  }
  function nameList(names) {
    var list = names.slice().sort();
    list.contains = function (n) { return list.indexOf(n) >= 0; };
    list.item = function (i) { return list[i] === undefined ? null : list[i]; };
    return list;
  }
  function storeInfo(db, name) {
    return db[$info].stores.find(function (s) { return s.name === name; });
  }
  function live(tx) {
    if (tx[$state] === 'finished' || tx[$state] === 'aborted' || tx[$state] === 'committing' || tx[$commitAsked])
      throw domError('The transaction is not active', 'TransactionInactiveError');
  }
  function writable(tx) {
    live(tx);
    if (tx.mode === 'readonly') throw domError('The transaction is read-only', 'ReadOnlyError');
  }
  function upgrading(tx) {
    if (tx.mode !== 'versionchange') throw domError('Not in a version change transaction', 'InvalidStateError');
    live(tx);
  }

  // The rows of a store or an index inside a range, in key order (ties by
  // primary key), as {key, primaryKey, value, c, pc}.
  function rows(h, store, index, range, direction) {
    var list;
    if (index) {
      list = B.indexRecords(h, store.name, index).map(function (r) {
        var c = storedKey(r.key), pc = storedKey(r.primaryKey);
        return {c: c, pc: pc, t: r.key, value: r.value, bad: r.damaged === true};
      });
    } else {
      list = B.records(h, store.name).map(function (r) {
        var c = storedKey(r.key);
        return {c: c, pc: c, t: r.key, value: r.value, bad: r.damaged === true};
      });
    }
    if (range) list = list.filter(function (r) { return inRange(range, r.c); });
    list.sort(sameScalar(list) ? byScalar : byKey);
    if (direction === 'prev' || direction === 'prevunique') list.reverse();
    if (direction === 'nextunique' || direction === 'prevunique') {
      // The first row of each run of equal keys in the walking order; for
      // "prevunique" that is the run's lowest primary key.
      var out = [];
      for (var i = 0; i < list.length; i++) {
        if (out.length && out[out.length - 1].t === list[i].t) {
          if (direction === 'prevunique') out[out.length - 1] = list[i];
          continue;
        }
        out.push(list[i]);
      }
      list = out;
    }
    return list;
  }
  // The value of a row; a row whose stored value could not be read fails
  // the request that wants its value.
  function valueOf(r) {
    if (r.bad) throw domError('The stored value could not be read', 'UnknownError');
    return r.value;
  }
  function byKey(a, b) { return cmpCanon(a.c, b.c) || cmpCanon(a.pc, b.pc); }
  // Rows whose keys and primary keys are all numbers, all dates or all
  // strings (the common stores) sort on their contents directly.
  function byScalar(a, b) {
    var x = a.c.v, y = b.c.v;
    if (x !== y) return x < y ? -1 : 1;
    x = a.pc.v;
    y = b.pc.v;
    return x === y ? 0 : x < y ? -1 : 1;
  }
  function sameScalar(list) {
    if (!list.length) return true;
    var t = list[0].c.t, pt = list[0].pc.t;
    if (t === 'a' || t === 'b' || pt === 'a' || pt === 'b') return false;
    for (var i = 1; i < list.length; i++) if (list[i].c.t !== t || list[i].pc.t !== pt) return false;
    return true;
  }
  function limitOf(n) {
    if (n === undefined) return Infinity;
    n = Number(n);
    if (!(n >= 0) || n > 4294967295) throw new TypeError('Invalid count');
    return n === 0 ? Infinity : Math.floor(n);
  }
  var DIRECTIONS = ['next', 'nextunique', 'prev', 'prevunique'];
  function direction(d) {
    if (d === undefined) return 'next';
    d = String(d);
    if (DIRECTIONS.indexOf(d) < 0) throw new TypeError('Invalid cursor direction');
    return d;
  }

  // Index entries of a value for every index of a store: one per (index,
  // distinct key).
  function entriesFor(storeRow, value) {
    var entries = [];
    storeRow.indexes.forEach(function (ix) {
      var ik = keyAt(value, JSON.parse(ix.keyPath));
      if (ik === undefined) return;
      var keys = ix.multiEntry && Array.isArray(ik) ? ik : [ik], seen = {};
      keys.forEach(function (one) {
        var c = canon(one);
        if (c === undefined) return;
        var t = text(c);
        if (seen[t]) return;
        seen[t] = 1;
        entries.push({name: ix.name, key: t});
      });
    });
    return entries;
  }

  class IDBObjectStore {
    constructor(token, tx, name) {
      if (token !== kxToken) throw new TypeError('Illegal constructor');
      define(this, $info, storeInfo(tx.db, name));
      this.transaction = tx;
      define(this, $names, name);
    }
    get name() { return this[$names]; }
    get keyPath() { return JSON.parse(this[$info].keyPath); }
    get autoIncrement() { return !!this[$info].autoIncrement; }
    get indexNames() {
      var info = storeInfo(this.transaction.db, this.name) || this[$info];
      return nameList(info.indexes.map(function (i) { return i.name; }));
    }
    [$write](value, key, addOnly) {
      var tx = this.transaction;
      writable(tx);
      var kp = this.keyPath, auto = this.autoIncrement, s = this;
      if (kp !== null && key !== undefined) throw domError('The store uses in-line keys', 'DataError');
      if (kp === null && key === undefined && !auto) throw domError('No key given and the store has no key generator', 'DataError');
      if (key !== undefined) mustCanon(key);
      var v;
      try { v = clone(value); } catch (e) { throw domError('The value could not be cloned', 'DataCloneError'); }
      var k = key;
      if (kp !== null) {
        k = keyAt(v, kp);
        if (k === undefined && !(auto && typeof kp === 'string')) throw domError('The value has no key at the key path', 'DataError');
        if (k !== undefined) mustCanon(k);
        if (k === undefined && (v === null || typeof v !== 'object')) throw domError('The key path cannot hold the generated key', 'DataError');
      }
      return request(tx, this, function (h) {
        if (k === undefined) {
          k = B.nextKey(h, s.name);
          if (kp !== null) injectKey(v, kp, k);
        }
        var info = storeInfo(tx.db, s.name), entries = entriesFor(info, v), packed = packBlobs(v);
        B.put(h, s.name, enc(k), packed.value, !!addOnly, entries,
              typeof k === 'number' && k >= 1 ? Math.floor(k) : undefined, packed.blobs);
        return k;
      });
    }
    put(value, key) { return this[$write](value, key, false); }
    add(value, key) { return this[$write](value, key, true); }
    get(q) {
      live(this.transaction);
      var s = this, range = rangeOf(q);
      if (range === null) throw badKey();
      return request(this.transaction, this, function (h) {
        if (range.lower !== undefined && range.lower === range.upper) return B.get(h, s.name, text(range.lower));
        var r = rows(h, s, null, range)[0];
        return r ? valueOf(r) : undefined;
      });
    }
    getKey(q) {
      live(this.transaction);
      var s = this, range = rangeOf(q);
      if (range === null) throw badKey();
      return request(this.transaction, this, function (h) { var r = rows(h, s, null, range)[0]; return r ? fromCanon(r.c) : undefined; });
    }
    getAll(q, n) { return all(this, null, q, n, valueOf); }
    getAllKeys(q, n) { return all(this, null, q, n, function (r) { return fromCanon(r.c); }); }
    getAllRecords(o) { o = o || {}; return all(this, null, o.query, o.count, record, o.direction); }
    count(q) {
      live(this.transaction);
      var s = this, range = rangeOf(q);
      return request(this.transaction, this, function (h) { return rows(h, s, null, range).length; });
    }
    delete(q) {
      writable(this.transaction);
      var s = this, range = rangeOf(q);
      if (range === null) throw badKey();
      return request(this.transaction, this, function (h) {
        if (range.lower !== undefined && range.lower === range.upper) B.deleteRecord(h, s.name, text(range.lower));
        else rows(h, s, null, range).forEach(function (r) { B.deleteRecord(h, s.name, r.t); });
        return undefined;
      });
    }
    clear() {
      writable(this.transaction);
      var s = this;
      return request(this.transaction, this, function (h) { B.clear(h, s.name); return undefined; });
    }
    openCursor(q, d) { return openCursor(this, this, null, q, d, true); }
    openKeyCursor(q, d) { return openCursor(this, this, null, q, d, false); }
    index(name) {
      var tx = this.transaction;
      if (tx[$state] === 'finished' || tx[$state] === 'aborted') throw domError('The transaction has finished', 'InvalidStateError');
      var info = storeInfo(tx.db, this.name);
      if (!info || !info.indexes.some(function (i) { return i.name === name; })) throw domError('No such index: ' + name, 'NotFoundError');
      return new IDBIndex(kxToken, this, name);
    }
    createIndex(name, keyPath, options) {
      var tx = this.transaction, db = tx.db, s = this, o = options || {};
      upgrading(tx);
      if (!validPath(keyPath)) throw domError('Invalid key path', 'SyntaxError');
      if (Array.isArray(keyPath) && o.multiEntry) throw domError('A multi-entry index needs a single key path', 'InvalidAccessError');
      var info = storeInfo(db, this.name);
      if (info.indexes.some(function (i) { return i.name === name; })) throw domError('Index already exists', 'ConstraintError');
      var h = tx[$handle];
      B.createIndex(h, this.name, String(name), JSON.stringify(keyPath), !!o.unique, !!o.multiEntry);
      db[$info] = B.info(h);
      // The store's records are put again with their entries of every index.
      var store = storeInfo(db, this.name);
      try {
        B.records(h, this.name).forEach(function (r) {
          var v = valueOf({value: r.value, bad: r.damaged === true});
          var entries = entriesFor(store, v), packed = packBlobs(v);
          B.put(h, s.name, r.key, packed.value, false, entries, undefined, packed.blobs);
        });
      } catch (e) {
        var err = asError(e);
        later(function () { abort(tx, err); });
      }
      return new IDBIndex(kxToken, this, String(name));
    }
    deleteIndex(name) {
      var tx = this.transaction, db = tx.db;
      upgrading(tx);
      var info = storeInfo(db, this.name);
      if (!info.indexes.some(function (i) { return i.name === name; })) throw domError('No such index: ' + name, 'NotFoundError');
      B.deleteIndex(tx[$handle], this.name, name);
      db[$info] = B.info(tx[$handle]);
    }
  }
  function record(r) { return {key: fromCanon(r.c), primaryKey: fromCanon(r.pc), value: valueOf(r)}; }
  function all(source, index, q, n, pick, d) {
    var store = index ? source.objectStore : source;
    live(store.transaction);
    var range = rangeOf(q), limit = limitOf(n), dir = direction(d);
    return request(store.transaction, source, function (h) {
      var list = rows(h, store, index, range, dir);
      return (limit === Infinity ? list : list.slice(0, limit)).map(pick);
    });
  }

  class IDBIndex {
    constructor(token, store, name) {
      if (token !== kxToken) throw new TypeError('Illegal constructor');
      this.objectStore = store;
      define(this, $names, name);
    }
    get [$info]() {
      var name = this[$names];
      var info = storeInfo(this.objectStore.transaction.db, this.objectStore.name);
      return (info && info.indexes.find(function (i) { return i.name === name; })) || {keyPath: 'null'};
    }
    get name() { return this[$names]; }
    get keyPath() { return JSON.parse(this[$info].keyPath); }
    get unique() { return !!this[$info].unique; }
    get multiEntry() { return !!this[$info].multiEntry; }
    get(q) {
      live(this.objectStore.transaction);
      var s = this, range = rangeOf(q);
      if (range === null) throw badKey();
      return request(this.objectStore.transaction, this, function (h) { var r = rows(h, s.objectStore, s.name, range)[0]; return r ? valueOf(r) : undefined; });
    }
    getKey(q) {
      live(this.objectStore.transaction);
      var s = this, range = rangeOf(q);
      if (range === null) throw badKey();
      return request(this.objectStore.transaction, this, function (h) { var r = rows(h, s.objectStore, s.name, range)[0]; return r ? fromCanon(r.pc) : undefined; });
    }
    getAll(q, n) { return all(this, this.name, q, n, valueOf); }
    getAllKeys(q, n) { return all(this, this.name, q, n, function (r) { return fromCanon(r.pc); }); }
    getAllRecords(o) { o = o || {}; return all(this, this.name, o.query, o.count, record, o.direction); }
    count(q) {
      live(this.objectStore.transaction);
      var s = this, range = rangeOf(q);
      return request(this.objectStore.transaction, this, function (h) { return rows(h, s.objectStore, s.name, range).length; });
    }
    openCursor(q, d) { return openCursor(this, this.objectStore, this.name, q, d, true); }
    openKeyCursor(q, d) { return openCursor(this, this.objectStore, this.name, q, d, false); }
  }

  // Cursors walk the rows their range had when they were opened; continue,
  // advance and continuePrimaryKey move along them, one request task each.
  class IDBCursor {
    constructor(token, req, source, store, list, dir, withValue) {
      if (token !== kxToken) throw new TypeError('Illegal constructor');
      define(this, $req, req);
      define(this, $rows, list);
      define(this, $at, 0);
      define(this, $store, store);
      define(this, $withValue, withValue);
      define(this, $moving, false);
      this.source = source;
      this.direction = dir;
      this.request = req;
    }
    get key() { var r = this[$rows][this[$at]]; return r ? fromCanon(r.c) : undefined; }
    get primaryKey() { var r = this[$rows][this[$at]]; return r ? fromCanon(r.pc) : undefined; }
    [$cursor](pick) {
      var tx = this[$store].transaction, self = this;
      live(tx);
      if (this[$moving]) throw domError('The cursor is already moving', 'InvalidStateError');
      this[$moving] = true;
      var req = this[$req];
      req.readyState = 'pending';
      request(tx, this.source, function () {
        self[$moving] = false;
        var list = self[$rows], at = self[$at] + 1;
        while (at < list.length && !pick(list[at], at - self[$at])) at++;
        self[$at] = at;
        if (at < list.length && self[$withValue]) valueOf(list[at]);
        return at < list.length ? self : null;
      }, req);
    }
    advance(n) {
      n = Number(n);
      if (!(n >= 1) || n > 4294967295) throw new TypeError('advance needs a count of at least 1');
      n = Math.floor(n);
      this[$cursor](function (r, moved) { return moved >= n; });
    }
    continue(key) {
      var target = key === undefined ? undefined : mustCanon(key);
      var forward = this.direction.indexOf('next') === 0;
      if (target !== undefined) {
        var c = cmpCanon(target, this[$rows][this[$at]].c);
        if (forward ? c <= 0 : c >= 0) throw domError('The key is not past the cursor', 'DataError');
      }
      this[$cursor](function (r) {
        if (target === undefined) return true;
        var c = cmpCanon(r.c, target);
        return forward ? c >= 0 : c <= 0;
      });
    }
    continuePrimaryKey(key, primaryKey) {
      var k = mustCanon(key), pk = mustCanon(primaryKey);
      var forward = this.direction === 'next';
      this[$cursor](function (r) {
        var c = cmpCanon(r.c, k) || cmpCanon(r.pc, pk);
        return forward ? c >= 0 : c <= 0;
      });
    }
    update(value) {
      var store = this[$store];
      writable(store.transaction);
      if (!this[$withValue]) throw domError('A key cursor has no value', 'InvalidStateError');
      var pk = this.primaryKey;
      if (store.keyPath !== null) {
        var v = clone(value), k = keyAt(v, store.keyPath);
        if (k === undefined || text(mustCanon(k)) !== text(mustCanon(pk))) throw domError('The value\'s key differs from the cursor\'s', 'DataError');
        return store.put(v);
      }
      return store.put(value, pk);
    }
    delete() {
      var store = this[$store];
      writable(store.transaction);
      if (!this[$withValue]) throw domError('A key cursor cannot delete', 'InvalidStateError');
      return store.delete(this.primaryKey);
    }
  }
  class IDBCursorWithValue extends IDBCursor {
    get value() { var r = this[$rows][this[$at]]; return r ? r.value : undefined; }
  }
  function openCursor(source, store, index, q, d, withValue) {
    live(store.transaction);
    var range = rangeOf(q), dir = direction(d);
    var req = request(store.transaction, source, function (h) {
      var list = rows(h, store, index, range, dir);
      if (!list.length) return null;
      if (withValue) valueOf(list[0]);
      var Ctor = withValue ? IDBCursorWithValue : IDBCursor;
      return new Ctor(kxToken, req, source, store, list, dir, withValue);
    });
    return req;
  }

  class IDBDatabase extends IDBEventTarget {
    constructor(token, info) {
      if (token !== kxToken) throw new TypeError('Illegal constructor');
      super();
      define(this, $info, info);
      define(this, $closed, false);
      this.onabort = null;
      this.onclose = null;
      this.onerror = null;
      this.onversionchange = null;
    }
    get name() { return this[$info].name; }
    get version() { return this[$info].version; }
    get objectStoreNames() { return nameList(this[$info].stores.map(function (s) { return s.name; })); }
    createObjectStore(name, options) {
      var tx = this[$upgrade];
      if (!tx) throw domError('Not in a version change transaction', 'InvalidStateError');
      upgrading(tx);
      var o = options || {};
      var kp = o.keyPath === undefined ? null : o.keyPath;
      if (kp !== null && !validPath(kp)) throw domError('Invalid key path', 'SyntaxError');
      if (o.autoIncrement && (kp === '' || Array.isArray(kp))) throw domError('A key generator needs a single non-empty key path', 'InvalidAccessError');
      name = String(name);
      if (storeInfo(this, name)) throw domError('Object store already exists', 'ConstraintError');
      B.createStore(tx[$handle], name, JSON.stringify(kp), !!o.autoIncrement);
      this[$info] = B.info(tx[$handle]);
      return tx.objectStore(name);
    }
    deleteObjectStore(name) {
      var tx = this[$upgrade];
      if (!tx) throw domError('Not in a version change transaction', 'InvalidStateError');
      upgrading(tx);
      if (!storeInfo(this, name)) throw domError('No such object store: ' + name, 'NotFoundError');
      B.deleteStore(tx[$handle], name);
      this[$info] = B.info(tx[$handle]);
      tx[$stores].delete(name);
    }
    transaction(names, mode) {
      if (this[$closed]) throw domError('The database connection is closing', 'InvalidStateError');
      if (this[$upgrade] && this[$upgrade][$state] !== 'finished' && this[$upgrade][$state] !== 'aborted')
        throw domError('A version change transaction is running', 'InvalidStateError');
      var list = typeof names === 'string' ? [names] : Array.from(names);
      mode = mode === undefined ? 'readonly' : String(mode);
      if (mode !== 'readonly' && mode !== 'readwrite') throw new TypeError('Invalid transaction mode');
      if (!list.length) throw domError('No object store named', 'InvalidAccessError');
      var self = this;
      list.forEach(function (n) { if (!storeInfo(self, n)) throw domError('No such object store: ' + n, 'NotFoundError'); });
      var tx = new IDBTransaction(kxToken, this, list, mode, {});
      return tx;
    }
    close() {
      if (this[$closed]) return;
      this[$closed] = true;
      var open = connections.get(this.name) || [];
      connections.set(this.name, open.filter(function (c) { return c !== this; }, this));
      later(runOpens.bind(null, this.name));
    }
  }

  // Open and delete requests of one name run one after the other; a
  // version change waits until the other connections of the name close.
  var opens = new Map();  // name -> [{req, run, waiting}]
  function enqueueOpen(name, run) {
    if (!opens.has(name)) opens.set(name, []);
    var list = opens.get(name);
    var item = {run: run, started: false};
    list.push(item);
    if (list.length === 1) later(runOpens.bind(null, name));
    return item;
  }
  function runOpens(name) {
    var list = opens.get(name);
    if (!list || !list.length) return;
    var item = list[0];
    if (item.wait) { if (!othersOpen(name, item.conn)) { var go = item.wait; item.wait = null; go(); } return; }
    if (item.started) return;
    item.started = true;
    item.run(item, function () {
      list.shift();
      if (list.length) later(runOpens.bind(null, name));
    });
  }
  function othersOpen(name, self) {
    return (connections.get(name) || []).some(function (c) { return c !== self && !c[$closed]; });
  }
  // Fires "versionchange" at the other open connections, then, when some
  // stay open, "blocked" at the request, and calls `go` once all closed.
  function waitForOthers(item, req, name, self, oldVersion, newVersion, go) {
    (connections.get(name) || []).slice().forEach(function (c) {
      if (c !== self && !c[$closed]) fireVersion(c, 'versionchange', oldVersion, newVersion);
    });
    if (!othersOpen(name, self)) { go(); return; }
    fireVersion(req, 'blocked', oldVersion, newVersion);
    item.conn = self;
    item.wait = go;
    runOpens(name);
  }

  class IDBFactory {
    constructor(token) { if (token !== kxToken) throw new TypeError('Illegal constructor'); }
    open(name, version) {
      if (name === undefined) throw new TypeError('Database name is required');
      name = String(name);
      if (version !== undefined) {
        version = Number(version);
        if (!(version >= 1) || version > Number.MAX_SAFE_INTEGER) throw new TypeError('The version must be a positive integer');
        version = Math.floor(version);
      }
      var req = new IDBOpenDBRequest(kxToken);
      enqueueOpen(name, function (item, next) {
        var fail = function (e) { settle(req, undefined, asError(e)); fire(req, 'error'); next(); };
        var info;
        try {
          if (!B) unavailable();
          info = B.open(name);
          if (!info.stores.every(function (st) {
            return storedPath(st.keyPath, 1, st.autoIncrement, 0) && st.indexes.every(function (ix) {
              return storedPath(ix.keyPath, 0, 0, ix.multiEntry);
            });
          })) throw damaged();
        } catch (e) { fail(e); return; }
        var old = info.version, want = version === undefined ? (old || 1) : version;
        if (want < old) { fail(domError('Requested version is lower than current version', 'VersionError')); return; }
        var db = new IDBDatabase(kxToken, info);
        var opened = function () {
          if (!connections.has(name)) connections.set(name, []);
          connections.get(name).push(db);
        };
        if (want === old) {
          opened();
          settle(req, db);
          fire(req, 'success');
          next();
          return;
        }
        waitForOthers(item, req, name, db, old, want, function () {
          opened();
          var tx = new IDBTransaction(kxToken, db, [], 'versionchange', {
            oldInfo: info,
            start: function () {
              B.setVersion(tx[$handle], want);
              db[$info] = B.info(tx[$handle]);
              settle(req, db);
              req.transaction = tx;
              var ev = fireVersion(req, 'upgradeneeded', old, want);
              if (ev[$state] !== undefined) later(function () { abort(tx, domError('The upgrade handler threw', 'AbortError')); });
            },
            complete: function () {
              db[$upgrade] = null;
              req.transaction = null;
              if (db[$closed]) {
                settle(req, undefined, domError('The connection was closed during the upgrade', 'AbortError'));
                fire(req, 'error');
              } else {
                fire(req, 'success');
              }
              next();
            },
            abort: function () {
              db[$upgrade] = null;
              db[$info] = info;
              req.transaction = null;
              db.close();
              settle(req, undefined, domError('The version change transaction was aborted', 'AbortError'));
              fire(req, 'error');
              next();
            }
          });
          define(db, $upgrade, tx);
        });
      });
      return req;
    }
    deleteDatabase(name) {
      if (name === undefined) throw new TypeError('Database name is required');
      name = String(name);
      var req = new IDBOpenDBRequest(kxToken);
      enqueueOpen(name, function (item, next) {
        var old = 0;
        try {
          if (!B) unavailable();
          B.databases().forEach(function (d) { if (d.name === name) old = d.version; });
        } catch (e) {}
        waitForOthers(item, req, name, null, old, null, function () {
          try {
            B.deleteDatabase(name);
          } catch (e) {
            settle(req, undefined, asError(e));
            fire(req, 'error');
            next();
            return;
          }
          settle(req, undefined);
          fireVersion(req, 'success', old, null);
          next();
        });
      });
      return req;
    }
    databases() {
      return new Promise(function (resolve, reject) {
        try {
          if (!B) unavailable();
          resolve(B.databases());
        } catch (e) { reject(asError(e)); }
      });
    }
    cmp(a, b) { return cmpCanon(mustCanon(a), mustCanon(b)); }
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
  define(G, 'indexedDB', new IDBFactory(kxToken));
})();
