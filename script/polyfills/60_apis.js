// Smaller Web APIs: navigator.locks, cookieStore, the notification
// permission, trustedTypes, scheduler with task signals, visualViewport,
// ReportingObserver, the credential classes, MediaMetadata and the
// navigation API.
(function () {
  // Object state is kept under symbols of this file, out of page code's way.
  var $cb = Symbol('cb'), $o = Symbol('o'), $setPrio = Symbol('setPrio'), $v = Symbol('v');
  var nav = G.navigator;

  // navigator.locks: exclusive and shared locks granted in request order.
  if (nav && missing('locks', nav)) {
    var held = [];
    var queue = [];
    var grantable = function (req) {
      return held.every(function (h) { return h.name !== req.name || (h.mode === 'shared' && req.mode === 'shared'); }) &&
          queue.every(function (q) { return q === req || q.name !== req.name || queue.indexOf(q) > queue.indexOf(req); });
    };
    var pump = function () {
      for (var req of queue.slice()) {
        if (!grantable(req)) continue;
        queue.splice(queue.indexOf(req), 1);
        grant(req);
      }
    };
    var grant = function (req) {
      var lock = {name: req.name, mode: req.mode};
      held.push(lock);
      Promise.resolve().then(function () { return req.callback(lock); }).then(function (v) {
        held.splice(held.indexOf(lock), 1);
        req.resolve(v);
        pump();
      }, function (e) {
        held.splice(held.indexOf(lock), 1);
        req.reject(e);
        pump();
      });
    };
    var locks = {
      request: function (name, options, callback) {
        if (typeof options === 'function') { callback = options; options = {}; }
        options = options || {};
        return new Promise(function (resolve, reject) {
          var req = {name: String(name), mode: options.mode === 'shared' ? 'shared' : 'exclusive', callback: callback, resolve: resolve, reject: reject};
          if (options.signal && options.signal.aborted) { reject(options.signal.reason || domError('The request was aborted.', 'AbortError')); return; }
          queue.push(req);
          if (options.ifAvailable && !grantable(req)) {
            queue.splice(queue.indexOf(req), 1);
            Promise.resolve().then(function () { return callback(null); }).then(resolve, reject);
            return;
          }
          pump();
        });
      },
      query: function () {
        return Promise.resolve({
          held: held.map(function (h) { return {name: h.name, mode: h.mode}; }),
          pending: queue.map(function (q) { return {name: q.name, mode: q.mode}; })
        });
      }
    };
    define(nav, 'locks', locks);
  }

  // cookieStore over document.cookie.
  if (missing('cookieStore') && G.document) {
    var parse = function () {
      var out = [];
      String(G.document.cookie || '').split(/;\s*/).forEach(function (p) {
        if (!p) return;
        var i = p.indexOf('=');
        out.push({name: i < 0 ? '' : p.slice(0, i), value: i < 0 ? p : p.slice(i + 1)});
      });
      return out;
    };
    var pick = function (arg) { return typeof arg === 'string' ? {name: arg} : arg || {}; };
    var cs = new EventTarget();
    cs.onchange = null;
    define(cs, 'get', function (arg) {
      var q = pick(arg);
      return Promise.resolve(parse().find(function (c) { return q.name === undefined || c.name === q.name; }) || null);
    });
    define(cs, 'getAll', function (arg) {
      var q = pick(arg);
      return Promise.resolve(parse().filter(function (c) { return q.name === undefined || c.name === q.name; }));
    });
    define(cs, 'set', function (name, value) {
      var o = typeof name === 'object' ? name : {name: name, value: value};
      var text = o.name + '=' + o.value + '; path=' + (o.path || '/');
      if (o.expires) text += '; expires=' + new Date(o.expires).toUTCString();
      if (o.domain) text += '; domain=' + o.domain;
      if (o.sameSite) text += '; samesite=' + o.sameSite;
      G.document.cookie = text;
      return Promise.resolve();
    });
    define(cs, 'delete', function (arg) {
      var o = pick(arg);
      G.document.cookie = o.name + '=; path=' + (o.path || '/') + '; expires=Thu, 01 Jan 1970 00:00:00 GMT';
      return Promise.resolve();
    });
    define(G, 'cookieStore', cs);
  }

  // Notifications are never granted.
  if (typeof G.Notification === 'function') {
    var N = G.Notification;
    if (N.permission === undefined) Object.defineProperty(N, 'permission', {get: function () { return 'denied'; }, configurable: true});
    if (typeof N.requestPermission !== 'function')
      define(N, 'requestPermission', function (cb) {
        if (typeof cb === 'function') cb('denied');
        return Promise.resolve('denied');
      });
  }

  // trustedTypes: policies pass values through their rules; nothing is
  // ever a trusted value.
  if (missing('trustedTypes')) {
    var wrapT = function (cls, fn) {
      return function () {
        var v = fn ? fn.apply(null, arguments) : undefined;
        if (!fn) throw new TypeError('Policy has no such rule');
        return new cls(String(v));
      };
    };
    var mk = function (name) {
      var C = class {
        constructor(v) { define(this, $v, v); }
        toString() { return this[$v]; }
        toJSON() { return this[$v]; }
      };
      Object.defineProperty(C, 'name', {value: name});
      define(G, name, C);
      return C;
    };
    var TH = mk('TrustedHTML'), TS = mk('TrustedScript'), TU = mk('TrustedScriptURL');
    var policies = {};
    var tt = {
      createPolicy: function (name, rules) {
        rules = rules || {};
        var p = {name: String(name)};
        p.createHTML = wrapT(TH, rules.createHTML);
        p.createScript = wrapT(TS, rules.createScript);
        p.createScriptURL = wrapT(TU, rules.createScriptURL);
        policies[name] = p;
        if (name === 'default') tt.defaultPolicy = p;
        return p;
      },
      isHTML: function () { return false; },
      isScript: function () { return false; },
      isScriptURL: function () { return false; },
      getAttributeType: function () { return null; },
      getPropertyType: function () { return null; },
      defaultPolicy: null,
      emptyHTML: new TH(''),
      emptyScript: new TS('')
    };
    define(G, 'trustedTypes', tt);
  }

  // Task signals and the scheduler: tasks run from 0 ms timers, higher
  // priorities first.
  if (missing('TaskController') && typeof G.AbortController === 'function') {
    var TaskController = class TaskController extends G.AbortController {
      constructor(init) {
        super();
        var sig = this.signal;
        var prio = (init && init.priority) || 'user-visible';
        Object.defineProperty(sig, 'priority', {get: function () { return prio; }, configurable: true});
        define(this, $setPrio, function (p) {
          prio = p;
          if (typeof sig.dispatchEvent === 'function') sig.dispatchEvent(new Event('prioritychange'));
        });
      }
      setPriority(p) { this[$setPrio](String(p)); }
    };
    define(G, 'TaskController', TaskController);
    define(G, 'TaskSignal', Object.getPrototypeOf(new G.AbortController().signal).constructor);
  }
  if (missing('scheduler')) {
    var RANK = {'user-blocking': 0, 'user-visible': 1, background: 2};
    var tasks = [];
    var seq = 0;
    var flush = function () {
      tasks.sort(function (a, b) { return RANK[a.prio()] - RANK[b.prio()] || a.seq - b.seq; });
      var t = tasks.shift();
      if (!t) return;
      if (t.signal && t.signal.aborted) { t.reject(t.signal.reason); return; }
      try { t.resolve(t.fn()); } catch (e) { t.reject(e); }
    };
    var scheduler = {
      postTask: function (fn, options) {
        var o = options || {};
        return new Promise(function (resolve, reject) {
          if (o.signal && o.signal.aborted) { reject(o.signal.reason); return; }
          var t = {fn: fn, resolve: resolve, reject: reject, signal: o.signal, seq: seq++,
                   prio: function () { return o.priority || (o.signal && o.signal.priority) || 'user-visible'; }};
          tasks.push(t);
          setTimeout(flush, o.delay || 0);
        });
      },
      yield: function () { return new Promise(function (r) { setTimeout(r, 0); }); }
    };
    define(G, 'scheduler', scheduler);
  }

  // visualViewport: the layout viewport with no pinch zoom.
  if (missing('visualViewport')) {
    var vv = new EventTarget();
    var num = function (n) { return function () { return Number(G[n]) || 0; }; };
    getter(vv, 'width', num('innerWidth'));
    getter(vv, 'height', num('innerHeight'));
    getter(vv, 'pageLeft', num('scrollX'));
    getter(vv, 'pageTop', num('scrollY'));
    getter(vv, 'offsetLeft', function () { return 0; });
    getter(vv, 'offsetTop', function () { return 0; });
    getter(vv, 'scale', function () { return 1; });
    vv.onresize = null;
    vv.onscroll = null;
    define(G, 'visualViewport', vv);
  }

  // ReportingObserver: no reports are generated.
  if (missing('ReportingObserver'))
    define(G, 'ReportingObserver', class ReportingObserver {
      constructor(cb, options) {
        if (typeof cb !== 'function') throw new TypeError('The callback must be a function');
        define(this, $cb, cb);
        define(this, $o, options || {});
      }
      observe() {}
      disconnect() {}
      takeRecords() { return []; }
    });

  // Credential classes; navigator.credentials finds nothing stored.
  if (missing('Credential')) {
    var Credential = class Credential {
      constructor(init) {
        if (!init || !init.id) throw new TypeError('A credential needs an id');
        define(this, 'id', String(init.id));
        define(this, 'type', 'unknown');
      }
    };
    var PasswordCredential = class PasswordCredential extends Credential {
      constructor(init) {
        if (init && init.tagName === 'FORM') {
          var f = init;
          init = {};
          Array.from(f.querySelectorAll('input')).forEach(function (i) {
            var ac = String(i.getAttribute('autocomplete') || '');
            if (/username/.test(ac)) init.id = i.value;
            if (/password/.test(ac)) init.password = i.value;
          });
        }
        super(init);
        if (!init.password) throw new TypeError('A password credential needs a password');
        define(this, 'type', 'password');
        define(this, 'password', String(init.password));
        define(this, 'name', init.name ? String(init.name) : '');
        define(this, 'iconURL', init.iconURL ? String(init.iconURL) : '');
      }
    };
    var FederatedCredential = class FederatedCredential extends Credential {
      constructor(init) {
        super(init);
        if (!init.provider) throw new TypeError('A federated credential needs a provider');
        define(this, 'type', 'federated');
        define(this, 'provider', String(init.provider));
        define(this, 'protocol', init.protocol ? String(init.protocol) : null);
        define(this, 'name', init.name ? String(init.name) : '');
        define(this, 'iconURL', init.iconURL ? String(init.iconURL) : '');
      }
    };
    var notHere = function () { throw new TypeError('Illegal constructor'); };
    var PublicKeyCredential = class PublicKeyCredential extends Credential {
      constructor() { super({id: 'x'}); notHere(); }
      static isUserVerifyingPlatformAuthenticatorAvailable() { return Promise.resolve(false); }
      static isConditionalMediationAvailable() { return Promise.resolve(false); }
    };
    var IdentityCredential = class IdentityCredential extends Credential {
      constructor() { super({id: 'x'}); notHere(); }
    };
    define(G, 'Credential', Credential);
    define(G, 'PasswordCredential', PasswordCredential);
    define(G, 'FederatedCredential', FederatedCredential);
    define(G, 'PublicKeyCredential', PublicKeyCredential);
    define(G, 'IdentityCredential', IdentityCredential);
    if (nav && missing('credentials', nav))
      define(nav, 'credentials', {
        get: function () { return Promise.resolve(null); },
        store: function (c) { return Promise.resolve(c); },
        create: function (o) {
          if (o && o.password) return Promise.resolve(new PasswordCredential(o.password));
          if (o && o.federated) return Promise.resolve(new FederatedCredential(o.federated));
          return Promise.reject(domError('The operation is not supported.', 'NotSupportedError'));
        },
        preventSilentAccess: function () { return Promise.resolve(); }
      });
  }

  if (missing('MediaMetadata'))
    define(G, 'MediaMetadata', class MediaMetadata {
      constructor(init) {
        var o = init || {};
        this.title = o.title ? String(o.title) : '';
        this.artist = o.artist ? String(o.artist) : '';
        this.album = o.album ? String(o.album) : '';
        this.artwork = Array.from(o.artwork || [], function (a) { return Object.freeze({src: String(a.src), sizes: a.sizes || '', type: a.type || ''}); });
      }
    });
  if (nav && missing('mediaSession', nav))
    define(nav, 'mediaSession', {metadata: null, playbackState: 'none', setActionHandler: function () {}, setPositionState: function () {}});

  // The navigation API over location and history of this document.
  if (missing('navigation') && G.location) {
    var NavigationHistoryEntry = class NavigationHistoryEntry extends EventTarget {
      constructor(url, index) {
        super();
        define(this, 'url', url);
        define(this, 'key', String(index));
        define(this, 'id', 'entry-' + index);
        define(this, 'index', index);
        define(this, 'sameDocument', true);
      }
      getState() { return G.history ? G.history.state : undefined; }
    };
    var Navigation = class Navigation extends EventTarget {
      get currentEntry() { return new NavigationHistoryEntry(String(G.location.href), 0); }
      entries() { return [this.currentEntry]; }
      get canGoBack() { return false; }
      get canGoForward() { return false; }
      navigate(url, options) {
        var o = options || {};
        if (o.history === 'replace') G.location.replace(url); else G.location.assign(url);
        var done = Promise.resolve(this.currentEntry);
        return {committed: done, finished: done};
      }
      reload() { G.location.reload(); var d = Promise.resolve(this.currentEntry); return {committed: d, finished: d}; }
      back() { if (G.history) G.history.back(); var d = Promise.resolve(this.currentEntry); return {committed: d, finished: d}; }
      forward() { if (G.history) G.history.forward(); var d = Promise.resolve(this.currentEntry); return {committed: d, finished: d}; }
      traverseTo() { return this.back(); }
      updateCurrentEntry() {}
    };
    define(G, 'NavigationHistoryEntry', NavigationHistoryEntry);
    define(G, 'Navigation', Navigation);
    define(G, 'navigation', new Navigation());
  }
})();
