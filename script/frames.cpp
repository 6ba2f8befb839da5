// Frame documents and their scripts. A page has one engine context: a
// loaded frame's document is grafted below its iframe element, and the
// frame's scripts run in the page's context inside a scope of their own (a
// window proxy with the frame's document, location and history). Because
// the context is shared, only frames that have the page's origin (srcdoc
// documents and documents fetched from the page's origin) run scripts; a
// frame of another origin gets its scripts marked as never to run, no
// document object and a window object through which nothing of it or of
// the page can be read.
//
// A sandboxed iframe runs no script unless its sandbox allows scripts, and
// without allow-same-origin its document has an opaque origin, which makes
// it a frame of another origin here (its scripts never run in the page's
// shared context).
//
// Also here: the frame accessors of the page's global object (frames,
// length, frameElement) and the windows that contentWindow hands out.
#include <string.h>

#include <initializer_list>

#include "net/kx_net.h"
#include "url/kx_url.h"
#include "script/script_internal.h"

namespace {

const int k_exposed_max = 512;
const size_t k_scan_body_max = 131072;


int is_element(const kx_node *node, const char *name) {
  return node && node->kind == KX_NODE_ELEMENT && node->name && strcmp(node->name, name) == 0;
}

void report(kx_js *js, const char *line) {
  if (js && js->log_cb) js->log_cb(line, js->log_ud);
}

// Evaluates a built-in script that yields a function; the function (owned)
// or undefined when it does not evaluate to one.
JSValue builtin_function(JSContext *ctx, const char *source, const char *name) {
  JSValue fn = JS_Eval(ctx, source, strlen(source), name, JS_EVAL_TYPE_GLOBAL);
  if (JS_IsException(fn)) {
    kx_js_clear_exception(ctx);
    return JS_UNDEFINED;
  }
  if (!JS_IsFunction(ctx, fn)) {
    JS_FreeValue(ctx, fn);
    return JS_UNDEFINED;
  }
  return fn;
}

// Calls a built-in function; the result (owned), undefined on an exception.
JSValue call_builtin(JSContext *ctx, JSValueConst fn, JSValueConst this_val, int argc,
                     JSValueConst *argv) {
  if (!JS_IsFunction(ctx, fn)) return JS_UNDEFINED;
  JSValue r = JS_Call(ctx, fn, this_val, argc, argv);
  if (JS_IsException(r)) {
    kx_js_clear_exception(ctx);
    return JS_UNDEFINED;
  }
  return r;
}

// ---------------------------------------------------------------------------
// Built-in scripts
// ---------------------------------------------------------------------------

// The frame's document object: it inherits from the page's document, its
// own members call the page document's members with the page document as
// `this`, and the lookup members run with the frame's root element as the
// document root.
const char k_realm_script[] = R"JS((function (root, doc, enter, exit, head, body, win, loc) {
  var f = Object.create(Object.getPrototypeOf(doc));
  var scoped = {getElementById: 1, querySelector: 1, querySelectorAll: 1,
                getElementsByTagName: 1, getElementsByClassName: 1, getElementsByName: 1,
                getElementsByTagNameNS: 1};
  Object.getOwnPropertyNames(doc).forEach(function (k) {
    var d = Object.getOwnPropertyDescriptor(doc, k);
    if (!d) return;
    if (typeof d.value === 'function') {
      var m = d.value;
      d.value = scoped[k] === 1 ? function () {
        enter(root);
        try { return m.apply(doc, arguments); } finally { exit(); }
      } : function () { return m.apply(doc, arguments); };
    } else if (d.get || d.set) {
      var g = d.get, s = d.set;
      if (g) d.get = function () { return g.call(doc); };
      if (s) d.set = function (v) { s.call(doc, v); };
    }
    d.configurable = true;
    try { Object.defineProperty(f, k, d); } catch (x) {}
  });
  var own = {documentElement: root, scrollingElement: root, head: head, body: body,
             defaultView: win, location: loc, URL: loc.href, documentURI: loc.href,
             baseURI: loc.href};
  Object.keys(own).forEach(function (k) {
    Object.defineProperty(f, k, {value: own[k], writable: true, configurable: true, enumerable: true});
  });
  return f;
}))JS";

// The frame scope: {window, location, history}. `window` is a proxy that
// answers the frame's own names from an overlay and every other name from
// the page's global object; writes stay in the overlay.
const char k_scope_script[] = R"JS((function (g, url, frameEl, makePost) {
  var overlay = Object.create(null);
  var local = {hashchange: [], popstate: [], message: []};
  var cur = url || 'about:blank';
  var proxy;
  function parse(u, base) { try { return new g.URL(u, base || cur); } catch (x) { return null; } }
  function fire(type, ev) {
    var list = local[type].slice();
    for (var i = 0; i < list.length; i++) {
      var l = list[i];
      try {
        if (typeof l === 'function') l.call(proxy, ev);
        else if (l && typeof l.handleEvent === 'function') l.handleEvent(ev);
      } catch (x) {}
    }
    var h = overlay['on' + type];
    if (typeof h === 'function') { try { h.call(proxy, ev); } catch (x) {} }
  }
  function setHref(v) {
    var u = parse(String(v));
    if (!u) return;
    var old = cur, o = parse(old);
    cur = u.href;
    if (o && o.href.split('#')[0] === u.href.split('#')[0] && o.hash !== u.hash) {
      var ev = new g.Event('hashchange');
      ev.oldURL = old;
      ev.newURL = cur;
      fire('hashchange', ev);
    }
  }
  var location = {};
  ['protocol', 'host', 'hostname', 'port', 'pathname', 'search', 'origin'].forEach(function (k) {
    Object.defineProperty(location, k, {enumerable: true, get: function () {
      var u = parse(cur);
      return u ? u[k] : '';
    }});
  });
  Object.defineProperty(location, 'href', {enumerable: true, get: function () { return cur; }, set: setHref});
  Object.defineProperty(location, 'hash', {enumerable: true,
    get: function () { var u = parse(cur); return u ? u.hash : ''; },
    set: function (v) { var u = parse(cur); if (!u) return; u.hash = String(v); setHref(u.href); }});
  location.assign = function (v) { setHref(v); };
  location.replace = function (v) { setHref(v); };
  location.reload = function () {};
  location.toString = function () { return cur; };
  var state = null;
  function change(s, t, u) {
    state = s === undefined ? null : s;
    if (u !== undefined && u !== null) { var p = parse(String(u)); if (p) cur = p.href; }
  }
  function pop() {
    var ev = new g.Event('popstate');
    ev.state = state;
    fire('popstate', ev);
  }
  var history = {length: 1, scrollRestoration: 'auto', pushState: change, replaceState: change,
                 back: pop, forward: pop, go: pop};
  Object.defineProperty(history, 'state', {enumerable: true, get: function () { return state; }});
  function origin() { var u = parse(cur); return u && u.origin ? u.origin : 'null'; }
  overlay.location = location;
  overlay.history = history;
  overlay.fetch = function (input, init) {
    if (typeof input === 'string') { var u = parse(input); if (u) input = u.href; }
    return g.fetch(input, init);
  };
  overlay.addEventListener = function (type, cb, opts) {
    var list = local[String(type)];
    if (!list) return g.addEventListener(type, cb, opts);
    if (cb && list.indexOf(cb) < 0) list.push(cb);
  };
  overlay.removeEventListener = function (type, cb, opts) {
    var list = local[String(type)];
    if (!list) return g.removeEventListener(type, cb, opts);
    var i = list.indexOf(cb);
    if (i >= 0) list.splice(i, 1);
  };
  overlay.dispatchEvent = function (ev) {
    if (ev && local[ev.type]) { fire(ev.type, ev); return !ev.defaultPrevented; }
    return g.dispatchEvent(ev);
  };
  overlay.onhashchange = null;
  overlay.onpopstate = null;
  overlay.onmessage = null;
  overlay.frameElement = frameEl;
  overlay.length = 0;
  if (typeof makePost === 'function')
    overlay.postMessage = makePost(origin, function (ev) { fire('message', ev); });
  var selfNames = {window: 1, self: 1, globalThis: 1, frames: 1};
  var upNames = {top: 1, parent: 1};
  function has(k) { return Object.prototype.hasOwnProperty.call(overlay, k); }
  proxy = new Proxy({}, {
    get: function (t, k) {
      if (typeof k === 'string' && selfNames[k] === 1) return proxy;
      if (typeof k === 'string' && upNames[k] === 1) return g;
      if (has(k)) return overlay[k];
      return g[k];
    },
    set: function (t, k, v) {
      if (k === 'location') { setHref(v); return true; }
      overlay[k] = v;
      return true;
    },
    has: function (t, k) { return has(k) || k in g; },
    defineProperty: function (t, k, d) {
      d.configurable = true;
      try { Object.defineProperty(overlay, k, d); } catch (x) {}
      return true;
    },
    deleteProperty: function (t, k) { delete overlay[k]; return true; },
    ownKeys: function () {
      var seen = Object.create(null), out = [];
      Reflect.ownKeys(g).concat(Reflect.ownKeys(overlay)).forEach(function (k) {
        var key = typeof k === 'symbol' ? k : 's:' + k;
        if (typeof k === 'symbol') { if (out.indexOf(k) < 0) out.push(k); return; }
        if (seen[key]) return;
        seen[key] = 1;
        out.push(k);
      });
      return out;
    },
    getOwnPropertyDescriptor: function (t, k) {
      var d = has(k) ? Object.getOwnPropertyDescriptor(overlay, k)
                     : Object.getOwnPropertyDescriptor(g, k);
      if (d) d.configurable = true;
      return d;
    },
    getPrototypeOf: function () { return Object.getPrototypeOf(g); }
  });
  return {window: proxy, location: location, history: history};
}))JS";

// Snapshots what frame scripts may overwrite on shared objects and returns
// the function that puts it back: the page's scheduling, messaging and
// listener members, its Zone (hidden while the frame's scripts run), the custom-element registry's methods, the listener
// methods of the interface prototypes, the global object's prototype, and
// the enumerability of the built-in prototypes' members (methods that frame
// scripts add stay, but no longer show in for-in loops).
const char k_guard_script[] = R"JS((function (g) {
  function snap(obj, keys) {
    var out = [];
    if (!obj || (typeof obj !== 'object' && typeof obj !== 'function')) return out;
    keys.forEach(function (k) {
      try { out.push([k, Object.getOwnPropertyDescriptor(obj, k)]); } catch (x) {}
    });
    return out;
  }
  function put(obj, saved) {
    saved.forEach(function (e) {
      try {
        var now = Object.getOwnPropertyDescriptor(obj, e[0]);
        if (e[1]) {
          if (!now || now.value !== e[1].value || now.get !== e[1].get || now.set !== e[1].set)
            Object.defineProperty(obj, e[0], e[1]);
        } else if (now) {
          delete obj[e[0]];
        }
      } catch (x) {}
    });
  }
  var saves = [[g, snap(g, ['setTimeout', 'setInterval', 'clearTimeout', 'clearInterval',
      'requestAnimationFrame', 'cancelAnimationFrame', 'queueMicrotask', 'postMessage',
      'setImmediate', 'clearImmediate', 'addEventListener', 'removeEventListener',
      'dispatchEvent', 'customElements', 'document', 'location', 'history', 'Zone'])]];
  var ce = g.customElements;
  if (ce && typeof ce === 'object')
    saves.push([ce, snap(ce, ['define', 'get', 'upgrade', 'whenDefined', 'getName'])]);
  ['EventTarget', 'Node', 'Element', 'HTMLElement', 'SVGElement', 'SVGSVGElement', 'Document',
   'HTMLDocument', 'DocumentFragment', 'Window'].forEach(function (n) {
    var C = g[n], p = C && C.prototype;
    if (p && typeof p === 'object')
      saves.push([p, snap(p, ['addEventListener', 'removeEventListener', 'dispatchEvent',
                              'attachEvent', 'detachEvent'])]);
  });
  var protos = [Object, Array, Function, String, Number, Boolean, RegExp, Date, Promise, Map, Set,
                WeakMap, WeakSet].map(function (C) { return C && C.prototype; });
  var keys = protos.map(function (p) {
    var s = Object.create(null);
    if (p) Object.keys(p).forEach(function (k) { s[k] = 1; });
    return s;
  });
  var gproto = Object.getPrototypeOf(g);
  // A zone library of the frame would refuse to load beside the page's
  // own; the page's comes back afterwards.
  try { if (!delete g.Zone) g.Zone = undefined; } catch (x) {}
  return function () {
    saves.forEach(function (s) { put(s[0], s[1]); });
    protos.forEach(function (p, i) {
      if (!p) return;
      Object.keys(p).forEach(function (k) {
        if (keys[i][k] === 1) return;
        var d = Object.getOwnPropertyDescriptor(p, k);
        if (!d || !d.configurable) return;
        d.enumerable = false;
        try { Object.defineProperty(p, k, d); } catch (x) {}
      });
    });
    try { if (Object.getPrototypeOf(g) !== gproto) Object.setPrototypeOf(g, gproto); } catch (x) {}
  };
}))JS";

// The exposure tail: each collected name not present on the frame window
// becomes an accessor of the frame window over the wrapper's variable.
const char k_exposure_tail[] =
    "for(var __kx_i=0;__kx_i<__kx_n.length;__kx_i++)(function(__kx_k){try{"
    "if(__kx_k in window)return;"
    "Object.defineProperty(window,__kx_k,{configurable:true,enumerable:true,"
    "get:function(){try{return eval(__kx_k);}catch(__kx_e){return undefined;}},"
    "set:function(__kx_v){try{eval(__kx_k+'=__kx_v');}catch(__kx_e){"
    "Object.defineProperty(window,__kx_k,{value:__kx_v,writable:true,configurable:true});}}});"
    "}catch(__kx_e){}})(__kx_n[__kx_i]);})();";

// A window object for a frame of another origin: messages can be posted
// to it (they reach no script, since the frame runs none), and every
// member that would show the frame's document or storage throws.
const char k_opaque_window_script[] = R"JS((function (g, post) {
  var w = {};
  function denied() {
    var E = g.DOMException;
    throw E ? new E('Blocked a frame from accessing a cross-origin frame', 'SecurityError')
            : new Error('SecurityError');
  }
  ['document', 'localStorage', 'sessionStorage', 'indexedDB', 'caches', 'history', 'location',
   'cookieStore', 'frameElement', 'name', 'opener', 'navigator'].forEach(function (k) {
    Object.defineProperty(w, k, {get: denied, set: denied});
  });
  Object.defineProperty(w, 'window', {get: function () { return w; }});
  Object.defineProperty(w, 'self', {get: function () { return w; }});
  Object.defineProperty(w, 'frames', {get: function () { return w; }});
  Object.defineProperty(w, 'top', {get: function () { return g; }});
  Object.defineProperty(w, 'parent', {get: function () { return g; }});
  Object.defineProperty(w, 'length', {value: 0});
  Object.defineProperty(w, 'closed', {value: false});
  Object.defineProperty(w, 'postMessage', {value: post});
  ['close', 'focus', 'blur'].forEach(function (k) {
    Object.defineProperty(w, k, {value: function () {}});
  });
  return Object.freeze(w);
}))JS";

// ---------------------------------------------------------------------------
// Exposed names
// ---------------------------------------------------------------------------

int ident_start(unsigned char c) {
  return g_ascii_isalpha(c) || c == '_' || c == '$';
}

int ident_char(unsigned char c) {
  return g_ascii_isalnum(c) || c == '_' || c == '$';
}

int is_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Skips a string, template or comment starting at `i`: the position after
// it, `i` when nothing starts there, or SIZE_MAX when it is unterminated.
size_t skip_quoted(const char *text, size_t length, size_t i) {
  char c = text[i];
  if (c == '\'' || c == '"' || c == '`') {
    for (size_t j = i + 1; j < length; j++) {
      if (text[j] == '\\') {
        j++;
        continue;
      }
      if (text[j] == c) return j + 1;
    }
    return SIZE_MAX;
  }
  if (c == '/' && i + 1 < length && text[i + 1] == '*') {
    for (size_t j = i + 2; j + 1 < length; j++)
      if (text[j] == '*' && text[j + 1] == '/') return j + 2;
    return SIZE_MAX;
  }
  if (c == '/' && i + 1 < length && text[i + 1] == '/') {
    size_t j = i + 2;
    while (j < length && text[j] != '\n') j++;
    return j;
  }
  return i;
}

size_t word_end(const char *text, size_t length, size_t i) {
  while (i < length && ident_char((unsigned char)text[i])) i++;
  return i;
}

// Takes `n` from the scan's work budget; 0 when it is spent.
int spend(size_t *budget, size_t n) {
  if (*budget < n) {
    *budget = 0;
    return 0;
  }
  *budget -= n;
  return 1;
}

// The names of a `var` declaration list starting at `i` (after the word).
// Returns 0 when the scan must end: an unterminated string or comment, or
// the work budget spent (declarations without a terminator would otherwise
// be scanned to the end of the text once per `var`).
int scan_var_list(GPtrArray *names, GHashTable *set, const char *text, size_t length, size_t i,
                  size_t *budget) {
  int depth = 0;
  while (i < length && names->len < (guint)k_exposed_max) {
    size_t skipped = skip_quoted(text, length, i);
    if (skipped == SIZE_MAX) return 0;
    if (skipped != i) {
      if (!spend(budget, skipped - i)) return 0;
      i = skipped;
      continue;
    }
    if (!spend(budget, 1)) return 0;
    unsigned char c = (unsigned char)text[i];
    if (c == ';') return 1;
    if (c == '(' || c == '[' || c == '{') {
      depth++;
      i++;
      continue;
    }
    int pattern_end = 0;
    if (c == ')' || c == ']' || c == '}') {
      if (depth > 0) depth--;
      i++;
      if (depth > 0) continue;
      // A destructuring pattern ended: its initializer is passed over too.
      pattern_end = 1;
    }
    if (pattern_end || (depth == 0 && ident_start(c))) {
      if (!pattern_end) {
        size_t end = word_end(text, length, i);
        if (!spend(budget, end - i)) return 0;
        kx_js_iframe_add_exposed_name(names, set, text + i, end - i);
        i = end;
      }
      // The initializer: up to a "," or a ";" at its own depth 0.
      int inner = 0;
      while (i < length) {
        skipped = skip_quoted(text, length, i);
        if (skipped == SIZE_MAX) return 0;
        if (!spend(budget, skipped != i ? skipped - i : 1)) return 0;
        if (skipped != i) {
          i = skipped;
          continue;
        }
        char d = text[i];
        if (d == '(' || d == '[' || d == '{') inner++;
        else if ((d == ')' || d == ']' || d == '}') && inner > 0) inner--;
        else if (inner == 0 && d == ',') break;
        else if (inner == 0 && d == ';') return 1;
        i++;
      }
      i++;
      continue;
    }
    if (ident_char(c)) {
      size_t end = word_end(text, length, i);
      if (!spend(budget, end - i)) return 0;
      i = end;
      continue;
    }
    i++;
  }
  return 1;
}

int is_webpack_chunk(const char *text, size_t length) {
  return kx_js_iframe_source_is_webpack_chunk(text, length);
}

// ---------------------------------------------------------------------------
// The frame's script run
// ---------------------------------------------------------------------------

struct frame_run {
  GPtrArray *classic_scripts;  // kx_node* (borrowed)
  GPtrArray *modules;          // kx_node* (borrowed)
  GString *source;
  GPtrArray *names;            // owned strings
  GHashTable *name_set;        // borrowed keys from `names`
};

void collect_scripts(kx_node *root, GPtrArray *out) {
  kx_node *node = root;
  while (node) {
    if (is_element(node, "script")) g_ptr_array_add(out, node);
    if (node->first_child && !is_element(node, "template")) {
      node = node->first_child;
      continue;
    }
    while (node && node != root && !node->next_sibling) node = node->parent;
    if (!node || node == root) break;
    node = node->next_sibling;
  }
}

void mark_started(kx_node *script) {
  script->marks |= KX_NODE_MARK_SCRIPT_STARTED;
}

// The origins of cross-origin frames, by iframe node (owned strings). Kept
// beside the tree, where no page can read or remove them; the free hook
// registered with the first entry drops a node's entry when it is freed.
GHashTable *g_cross_origins = NULL;

void cross_origin_node_freed(kx_node *node, void *user_data) {
  (void)user_data;
  g_hash_table_remove(g_cross_origins, node);
}

const char *cross_origin_of(const kx_node *iframe) {
  return g_cross_origins ? (const char *)g_hash_table_lookup(g_cross_origins, iframe) : NULL;
}

void cross_origin_set(kx_node *iframe, const char *origin) {
  if (!origin && !g_cross_origins) return;
  if (!g_cross_origins) {
    g_cross_origins = g_hash_table_new_full(g_direct_hash, g_direct_equal, NULL, g_free);
    kx_node_free_hook_add(cross_origin_node_freed, NULL);
  }
  if (origin)
    g_hash_table_insert(g_cross_origins, iframe, g_strdup(origin));
  else
    g_hash_table_remove(g_cross_origins, iframe);
}

// Appends one script's text with the separator, scanning it for names.
void add_contribution(frame_run *run, const char *text, size_t length, int scan) {
  if (scan && !is_webpack_chunk(text, length))
    kx_js_iframe_collect_exposed_names(run->names, run->name_set, text, length);
  g_string_append_len(run->source, text, (gssize)length);
  g_string_append(run->source, "\n;\n");
}

// A frame's scripts pass the same checks as the page's own: the policy's
// script-src and inline rules, mixed content, a 200 answer and integrity.
void add_classic(kx_js *js, frame_run *run, kx_node *script, const char *frame_url) {
  const char *src = kx_element_get_attr(script, "src");
  const char *nonce = kx_element_get_attr(script, "nonce");
  if (src && *src) {
    char *url = kx_url_resolve(frame_url, src);
    if (!url) return;
    size_t length = 0;
    char *text = kx_js_fetch_script_checked(js, url, frame_url, script, 0, &length);
    if (text && length > 0) add_contribution(run, text, length, length <= k_scan_body_max);
    g_free(text);
    g_free(url);
    return;
  }
  GString *text = g_string_new(NULL);
  for (kx_node *c = script->first_child; c; c = c->next_sibling)
    if (c->kind == KX_NODE_TEXT && c->text) g_string_append(text, c->text);
  if (text->len > 0 && kx_js_inline_script_allowed(js, text->str, text->len, nonce, frame_url)) {
    if (!is_webpack_chunk(text->str, text->len))
      kx_js_iframe_collect_exposed_names(run->names, run->name_set, text->str, text->len);
    add_contribution(run, text->str, text->len, 0);
  }
  g_string_free(text, TRUE);
}

// Sorts the frame's scripts: never-running ones are marked, classic ones
// are marked and joined, modules are kept for later.
void gather(kx_js *js, frame_run *run, kx_node *root, const char *frame_url) {
  GPtrArray *all = g_ptr_array_new();
  collect_scripts(root, all);
  for (guint i = 0; i < all->len; i++) {
    kx_node *script = (kx_node *)all->pdata[i];
    if (script->marks & KX_NODE_MARK_SCRIPT_STARTED) continue;
    // The page's own type rules: a classic script with nomodule, or one
    // of a type that is not JavaScript, never runs.
    int type = js_script_type(script);
    if (type == 2) {
      g_ptr_array_add(run->modules, script);
      continue;
    }
    mark_started(script);
    if (type == 1) add_classic(js, run, script, frame_url);
  }
  g_ptr_array_free(all, TRUE);
}

// The wrapper function text around the joined classic scripts.
char *wrapper_text(frame_run *run) {
  GString *w = g_string_new(
      "(function(window,self,globalThis,top,parent,document,location,history){\nwith(window){\n");
  g_string_append_len(w, run->source->str, (gssize)run->source->len);
  g_string_append(w, "\n}\n");
  if (run->names->len > 0) {
    g_string_append(w, "\n;(function(){var __kx_n=[");
    for (guint i = 0; i < run->names->len; i++)
      g_string_append_printf(w, "%s\"%s\"", i ? "," : "", (const char *)run->names->pdata[i]);
    g_string_append(w, "];");
    g_string_append(w, k_exposure_tail);
  }
  g_string_append(w, "\n})");
  return g_string_free(w, FALSE);
}

// Runs the wrapper under the evaluation budget.
void run_wrapper(kx_js *js, JSContext *ctx, JSValueConst fn, JSValueConst win, JSValueConst doc,
                 JSValueConst loc, JSValueConst hist, const char *name) {
  JSValue global = JS_GetGlobalObject(ctx);
  JSValueConst args[8] = {win, win, win, global, global, doc, loc, hist};
  int64_t saved = js->budget_deadline;
  js->budget_deadline = g_get_monotonic_time() + js_budget_us();
  js->script_depth++;
  JSValue r = JS_Call(ctx, fn, win, 8, args);
  js->budget_deadline = saved;
  if (JS_IsException(r)) {
    JSValue exception = JS_GetException(ctx);
    char *text = kx_js_exception_text(ctx, exception, 1);
    char *line = g_strdup_printf("JS error in %s: %s", name, text);
    report(js, line);
    g_free(line);
    g_free(text);
    JS_FreeValue(ctx, exception);
  }
  JS_FreeValue(ctx, r);
  JS_FreeValue(ctx, global);
  if (--js->script_depth == 0 && !js->halted) kx_js_drain_deferred_scripts(js);
}

// Module scripts run with the page's window names pointing at the frame.
void run_modules(kx_js *js, JSContext *ctx, frame_run *run, JSValueConst win, JSValueConst doc,
                 JSValueConst loc, JSValueConst hist, const char *frame_url) {
  static const char *const names[] = {"window", "self", "top", "parent", "frames",
                                      "document", "location", "history"};
  JSValue global = JS_GetGlobalObject(ctx);
  JSValue saved[8];
  for (int i = 0; i < 8; i++) saved[i] = JS_GetPropertyStr(ctx, global, names[i]);
  JSValueConst now[8] = {win, win, global, global, win, doc, loc, hist};
  for (int i = 0; i < 8; i++) JS_SetPropertyStr(ctx, global, names[i], JS_DupValue(ctx, now[i]));
  if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
  for (guint i = 0; i < run->modules->len && !js->halted; i++)
    kx_js_run_script_element(js, (kx_node *)run->modules->pdata[i], frame_url);
  for (int i = 0; i < 8; i++) JS_SetPropertyStr(ctx, global, names[i], saved[i]);
  if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
  JS_FreeValue(ctx, global);
}

// The first element named `name` in a pre-order walk from `root` itself.
kx_node *first_named(kx_node *root, const char *name) {
  if (is_element(root, name)) return root;
  return kx_node_find_first_element_depth(root, name, 0);
}

// The serialized origin of `url`: "scheme://host[:port]", or "null".
char *origin_text(const char *url) {
  char *origin = url ? kx_url_origin_from(url) : NULL;
  return origin ? origin : g_strdup("null");
}

// 1 when a frame document at `frame_url` may run scripts in the page's
// context: srcdoc documents, "about:" documents (the empty document of a
// frame, which has the page's origin) and documents of the page's own
// origin.
int frame_same_origin(kx_js *js, const char *frame_url, int srcdoc) {
  if (srcdoc) return 1;
  if (frame_url && g_ascii_strncasecmp(frame_url, "about:", 6) == 0) return 1;
  char *page = js->document_url ? kx_url_origin_from(js->document_url) : NULL;
  char *frame = frame_url ? kx_url_origin_from(frame_url) : NULL;
  int same = page && frame && kx_url_same_origin(page, frame);
  g_free(page);
  g_free(frame);
  return same;
}

// The sandbox of an iframe: the flags of its `sandbox` attribute that
// decide what runs in it. Others (forms, popups, top navigation, ...) are
// not acted on.
enum frame_sandbox : int32_t {
  SANDBOX_NONE = 0,       // no sandbox attribute
  SANDBOXED = 1,          // the attribute is there
  ALLOW_SCRIPTS = 2,      // its token allow-scripts
  ALLOW_SAME_ORIGIN = 4,  // its token allow-same-origin
};

int32_t frame_sandbox_of(const kx_node *iframe) {
  const char *value = kx_element_get_attr((kx_node *)iframe, "sandbox");
  if (!value) return SANDBOX_NONE;
  int32_t flags = SANDBOXED;
  const char *p = value;
  while (*p) {
    while (*p && is_space((unsigned char)*p)) p++;
    const char *start = p;
    while (*p && !is_space((unsigned char)*p)) p++;
    size_t n = (size_t)(p - start);
    if (n == 13 && g_ascii_strncasecmp(start, "allow-scripts", n) == 0) flags |= ALLOW_SCRIPTS;
    if (n == 17 && g_ascii_strncasecmp(start, "allow-same-origin", n) == 0)
      flags |= ALLOW_SAME_ORIGIN;
  }
  return flags;
}

// A sandbox without allow-same-origin gives the frame's document an opaque
// origin: it shares nothing with the page, like a frame of another origin.
int sandbox_opaque(const kx_node *iframe) {
  int32_t flags = frame_sandbox_of(iframe);
  return (flags & SANDBOXED) && !(flags & ALLOW_SAME_ORIGIN);
}

int sandbox_forbids_scripts(const kx_node *iframe) {
  int32_t flags = frame_sandbox_of(iframe);
  return (flags & SANDBOXED) && !(flags & ALLOW_SCRIPTS);
}

}  // namespace

// ---------------------------------------------------------------------------
// Public entry points
// ---------------------------------------------------------------------------

int kx_js_iframe_source_is_webpack_chunk(const char *text, size_t length) {
  if (!text) return 0;
  size_t window = length < 4096 ? length : 4096;
  size_t i = 0;
  while (i < window && is_space((unsigned char)text[i])) i++;
  if (i == window) return 0;
  static const char *const marks[] = {"webpackChunk", "webpackJsonp"};
  for (const char *mark : marks) {
    size_t n = strlen(mark);
    for (size_t j = i; j + n <= window; j++)
      if (memcmp(text + j, mark, n) == 0) return 1;
  }
  return 0;
}

void kx_js_iframe_add_exposed_name(GPtrArray *names, GHashTable *set, const char *text,
                                   size_t length) {
  if (!names || !set || !text || length < 1 || length > 128) return;
  if (names->len >= (guint)k_exposed_max) return;
  if (!ident_start((unsigned char)text[0])) return;
  for (size_t i = 1; i < length; i++)
    if (!ident_char((unsigned char)text[i])) return;
  static const char *const reserved[] = {"window", "self", "globalThis", "top",
                                         "parent", "document", "location", "history",
                                         "arguments", "eval", "undefined"};
  for (const char *r : reserved)
    if (strlen(r) == length && memcmp(r, text, length) == 0) return;
  char *name = g_strndup(text, length);
  if (g_hash_table_contains(set, name)) {
    g_free(name);
    return;
  }
  g_ptr_array_add(names, name);
  g_hash_table_add(set, name);
}

void kx_js_iframe_collect_exposed_names(GPtrArray *names, GHashTable *set, const char *text,
                                        size_t length) {
  if (!names || !set || !text) return;
  // Declaration lists may be looked at a few times over, never without end.
  size_t budget = 8 * length + 65536;
  size_t i = 0;
  while (i < length && names->len < (guint)k_exposed_max) {
    size_t skipped = skip_quoted(text, length, i);
    if (skipped == SIZE_MAX) return;
    if (skipped != i) {
      i = skipped;
      continue;
    }
    unsigned char c = (unsigned char)text[i];
    if (!ident_char(c)) {
      i++;
      continue;
    }
    size_t end = word_end(text, length, i);
    if (end - i == 8 && memcmp(text + i, "function", 8) == 0) {
      size_t j = end;
      while (j < length && is_space((unsigned char)text[j])) j++;
      if (j < length && text[j] == '*') {
        j++;
        while (j < length && is_space((unsigned char)text[j])) j++;
      }
      if (j < length && ident_start((unsigned char)text[j]))
        kx_js_iframe_add_exposed_name(names, set, text + j, word_end(text, length, j) - j);
    } else if (end - i == 3 && memcmp(text + i, "var", 3) == 0) {
      if (!scan_var_list(names, set, text, length, end, &budget)) return;
    }
    i = end;
  }
}

JSValue kx_iframe_make_scope(JSContext *ctx, JSValueConst frame_element, const char *frame_url) {
  kx_js *js = kx_js_from_context(ctx);
  JSValue fn = builtin_function(ctx, k_scope_script, "<iframe-scope>");
  if (JS_IsUndefined(fn)) return JS_NULL;
  JSValue global = JS_GetGlobalObject(ctx);
  JSValue url = JS_NewString(ctx, frame_url ? frame_url : "about:blank");
  JSValue make_post = js ? js_post_message_factory(js, ctx) : JS_UNDEFINED;
  JSValueConst args[4] = {global, url, frame_element, make_post};
  JSValue scope = call_builtin(ctx, fn, JS_UNDEFINED, 4, args);
  JS_FreeValue(ctx, make_post);
  JS_FreeValue(ctx, url);
  JS_FreeValue(ctx, global);
  JS_FreeValue(ctx, fn);
  if (!JS_IsObject(scope)) {
    JS_FreeValue(ctx, scope);
    return JS_NULL;
  }
  return scope;
}

void kx_js_run_iframe_scripts(kx_js *js, kx_node *root, const char *frame_url, JSValueConst doc,
                              JSValueConst scope) {
  if (!js || !js->context || !root || js->halted) return;
  JSContext *ctx = js->context;
  const char *name = frame_url && *frame_url ? frame_url : "inline";
  const char *base = frame_url && *frame_url ? frame_url : "about:blank";
  JSValue global = JS_GetGlobalObject(ctx);
  JSValue guard = builtin_function(ctx, k_guard_script, "<iframe-guard>");
  JSValue restore = call_builtin(ctx, guard, JS_UNDEFINED, 1, (JSValueConst *)&global);
  JS_FreeValue(ctx, guard);

  frame_run run = {};
  run.classic_scripts = g_ptr_array_new();
  run.modules = g_ptr_array_new();
  run.source = g_string_new(NULL);
  run.names = g_ptr_array_new_with_free_func(g_free);
  run.name_set = g_hash_table_new(g_str_hash, g_str_equal);
  gather(js, &run, root, base);

  JSValue win = JS_GetPropertyStr(ctx, scope, "window");
  JSValue loc = JS_GetPropertyStr(ctx, scope, "location");
  JSValue hist = JS_GetPropertyStr(ctx, scope, "history");
  if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
  if (!JS_IsObject(win)) {
    JS_FreeValue(ctx, win);
    win = JS_DupValue(ctx, global);
  }
  if (!JS_IsObject(loc)) {
    JS_FreeValue(ctx, loc);
    loc = JS_GetPropertyStr(ctx, global, "location");
  }
  if (!JS_IsObject(hist)) {
    JS_FreeValue(ctx, hist);
    hist = JS_GetPropertyStr(ctx, global, "history");
  }

  if (run.source->len > 0) {
    char *text = wrapper_text(&run);
    JSValue fn = JS_Eval(ctx, text, strlen(text), name, JS_EVAL_TYPE_GLOBAL);
    g_free(text);
    if (JS_IsException(fn)) {
      kx_js_clear_exception(ctx);  // a frame script that does not compile runs nothing
    } else if (JS_IsFunction(ctx, fn)) {
      run_wrapper(js, ctx, fn, win, doc, loc, hist, name);
    }
    JS_FreeValue(ctx, fn);
  }
  if (run.modules->len > 0 && !js->halted) run_modules(js, ctx, &run, win, doc, loc, hist, base);

  if (!js->halted) {
    JSValue r = call_builtin(ctx, restore, JS_UNDEFINED, 0, NULL);
    JS_FreeValue(ctx, r);
  }
  JS_FreeValue(ctx, win);
  JS_FreeValue(ctx, loc);
  JS_FreeValue(ctx, hist);
  JS_FreeValue(ctx, restore);
  JS_FreeValue(ctx, global);
  g_ptr_array_free(run.classic_scripts, TRUE);
  g_ptr_array_free(run.modules, TRUE);
  g_string_free(run.source, TRUE);
  g_hash_table_destroy(run.name_set);
  g_ptr_array_free(run.names, TRUE);
}

int kx_js_frame_origin_matches(kx_js *js, const char *frame_url, int srcdoc) {
  return js && frame_same_origin(js, frame_url, srcdoc);
}

int kx_js_frame_shares_origin(kx_js *js, kx_node *iframe, const char *frame_url) {
  if (!js || !is_element(iframe, "iframe") || sandbox_opaque(iframe)) return 0;
  const char *srcdoc = kx_element_get_attr(iframe, "srcdoc");
  return frame_same_origin(js, frame_url, srcdoc && *srcdoc);
}

int kx_js_node_in_scriptless_frame(const kx_node *node) {
  for (const kx_node *n = node ? node->parent : NULL; n; n = n->parent)
    if (is_element(n, "iframe") &&
        (sandbox_opaque(n) || sandbox_forbids_scripts(n) || kx_js_frame_is_cross_origin((kx_node *)n)))
      return 1;
  return 0;
}

void kx_js_frame_drop_opaque_content(kx_js *js, kx_node *iframe) {
  if (!iframe || !kx_node_hides_children_from_scripts(iframe)) return;
  while (kx_node *child = iframe->first_child) {
    if (js) kx_js_release_subtree_wrappers(js, child);
    kx_node_remove(child);
    if (js && kx_js_detached_add(js, child)) {
      js->dom_generation++;
    } else {
      kx_node_free(child);
    }
  }
  iframe->flags &= (uint8_t)~KX_NODE_OPAQUE_CONTENT;
  cross_origin_set(iframe, NULL);
  if (js) js->dom_mutated = 1;
}

void kx_js_frame_unload(kx_js *js, kx_node *iframe) {
  if (!iframe) return;
  iframe->flags &= (uint8_t)~KX_NODE_OPAQUE_CONTENT;
  if (!js || !js->context) return;
  cross_origin_set(iframe, NULL);
  if (!iframe->wrapper) return;
  JSContext *ctx = js->context;
  JSValue wrapper = kx_js_node_value(ctx, iframe);
  if (JS_IsObject(wrapper)) {
    for (int32_t key : {KX_JS_KEY_FRAME_DOCUMENT, KX_JS_KEY_FRAME_WINDOW}) {
      JSAtom atom = kx_js_key_atom(ctx, key);
      if (atom != JS_ATOM_NULL) JS_DeleteProperty(ctx, wrapper, atom, 0);
    }
  }
  JS_FreeValue(ctx, wrapper);
  if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
}

namespace {

// The document object and window of a frame document whose root element is
// `root`, kept on the iframe's wrapper; the frame's scripts run in them
// when `run` is set. A frame of another origin gets its scripts marked and
// its origin in the table instead.
void frame_objects(kx_js *js, kx_node *iframe, kx_node *root, const char *frame_url, int srcdoc,
                   int run) {
  if (!js || !js->context || !iframe || !root || js->halted) return;
  int opaque = sandbox_opaque(iframe);
  if (opaque || !frame_same_origin(js, frame_url, srcdoc)) {
    // Its scripts would run with the page's document, cookies and storage.
    kx_mark_scripts_already_started(root);
    char *origin = opaque ? g_strdup("null") : origin_text(frame_url);
    cross_origin_set(iframe, origin);
    g_free(origin);
    return;
  }
  JSContext *ctx = js->context;
  JSValue element = kx_js_node_value(ctx, iframe);  // made now: it keeps the frame's scope
  JSValue scope = kx_iframe_make_scope(ctx, element, frame_url);
  JSValue win = JS_IsObject(scope) ? JS_GetPropertyStr(ctx, scope, "window") : JS_UNDEFINED;
  JSValue loc = JS_IsObject(scope) ? JS_GetPropertyStr(ctx, scope, "location") : JS_UNDEFINED;
  JSValue global = JS_GetGlobalObject(ctx);
  JSValue doc = JS_GetPropertyStr(ctx, global, "document");
  JSValue realm = builtin_function(ctx, k_realm_script, "<iframe-realm>");
  JSValue facade = JS_UNDEFINED;
  if (JS_IsObject(doc) && JS_IsObject(loc)) {
    JSValue enter = JS_GetPropertyStr(ctx, global, "__kxDocEnter");
    JSValue exit = JS_GetPropertyStr(ctx, global, "__kxDocExit");
    JSValue root_value = kx_js_node_value(ctx, root);
    JSValue head = kx_js_node_value(ctx, first_named(root, "head"));
    JSValue body = kx_js_node_value(ctx, first_named(root, "body"));
    JSValueConst args[8] = {root_value, doc, enter, exit, head, body, win, loc};
    facade = call_builtin(ctx, realm, JS_UNDEFINED, 8, args);
    for (JSValue v : {enter, exit, root_value, head, body}) JS_FreeValue(ctx, v);
  }
  if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
  if (JS_IsObject(facade) && JS_IsObject(win))
    JS_SetPropertyStr(ctx, win, "document", JS_DupValue(ctx, facade));
  if (JS_IsObject(element) && JS_IsObject(facade) && JS_IsObject(win)) {
    kx_js_key_set(ctx, element, KX_JS_KEY_FRAME_DOCUMENT, JS_DupValue(ctx, facade));
    kx_js_key_set(ctx, element, KX_JS_KEY_FRAME_WINDOW, JS_DupValue(ctx, win));
  }
  if (!run) {
    // A document that runs nothing.
  } else if (JS_IsObject(facade) && JS_IsObject(scope) && !sandbox_forbids_scripts(iframe)) {
    char *saved_url = js->document_url;
    kx_node *saved_script = js->current_script;
    js->document_url = g_strdup(frame_url ? frame_url : "about:blank");
    js->iframe_script_depth++;
    kx_js_run_iframe_scripts(js, root, frame_url, facade, scope);
    js->iframe_script_depth--;
    g_free(js->document_url);
    js->document_url = saved_url;
    js->current_script = saved_script;
  } else {
    kx_mark_scripts_already_started(root);
  }
  for (JSValue v : {element, scope, win, loc, global, doc, realm, facade}) JS_FreeValue(ctx, v);
}

kx_node *first_element_child(kx_node *iframe) {
  for (kx_node *c = iframe->first_child; c; c = c->next_sibling)
    if (c->kind == KX_NODE_ELEMENT) return c;
  return NULL;
}

// The frame's document object or window kept on the iframe's wrapper (a
// new reference), or undefined.
JSValue frame_key(JSContext *ctx, kx_node *iframe, int32_t key) {
  if (!iframe->wrapper) return JS_UNDEFINED;
  JSValue wrapper = kx_js_node_value(ctx, iframe);
  JSValue v = JS_IsObject(wrapper) ? kx_js_key_get(ctx, wrapper, key) : JS_UNDEFINED;
  JS_FreeValue(ctx, wrapper);
  return v;
}

}  // namespace

void kx_js_frame_loaded(kx_js *js, kx_node *iframe, kx_node *root, const char *frame_url,
                        int srcdoc) {
  frame_objects(js, iframe, root, frame_url, srcdoc, 1);
}

int js_frame_has_document(kx_js *js, kx_node *iframe) {
  if (!js || !js->context || !is_element(iframe, "iframe")) return 0;
  if (first_element_child(iframe) || cross_origin_of(iframe)) return 1;
  JSValue win = frame_key(js->context, iframe, KX_JS_KEY_FRAME_WINDOW);
  int has = JS_IsObject(win);
  JS_FreeValue(js->context, win);
  return has;
}

int js_frame_initial_document(kx_js *js, kx_node *iframe) {
  if (!js || !js->context || js->halted || js->closing || !is_element(iframe, "iframe")) return 0;
  if (js_frame_has_document(js, iframe)) return 0;
  kx_node *doc = kx_html_parse("", 0);
  kx_node *root = doc ? kx_node_find_first_element(doc, "html") : NULL;
  if (!root || !kx_js_detached_add(js, doc)) {
    kx_node_free(doc);
    return 0;
  }
  frame_objects(js, iframe, root, "about:blank", 0, 0);
  return 1;
}

int kx_js_frame_is_cross_origin(kx_node *iframe) {
  return is_element(iframe, "iframe") && cross_origin_of(iframe) != NULL;
}

static const char k_origin_fn[] = "(function(o){return function(){return o}})";
static const char k_drop_fn[] = "(function(){})";

JSValue kx_js_frame_window(JSContext *ctx, kx_node *iframe) {
  if (!js_frame_has_document(kx_js_from_context(ctx), iframe)) return JS_NULL;
  JSValue wrapper = kx_js_node_value(ctx, iframe);
  if (!JS_IsObject(wrapper)) return wrapper;
  JSValue win = kx_js_key_get(ctx, wrapper, KX_JS_KEY_FRAME_WINDOW);
  if (JS_IsObject(win)) {
    JS_FreeValue(ctx, wrapper);
    return win;
  }
  JS_FreeValue(ctx, win);
  kx_js *js = kx_js_from_context(ctx);
  const char *origin = cross_origin_of(iframe);
  if (!origin || !js) {
    // A frame whose scripts did not get a scope of their own (loaded before
    // frames ran scripts): the page's window.
    JS_FreeValue(ctx, wrapper);
    return JS_GetGlobalObject(ctx);
  }
  JSValue fn = builtin_function(ctx, k_opaque_window_script, "<frame-window>");
  JSValue global = JS_GetGlobalObject(ctx);
  JSValue make_post = js_post_message_factory(js, ctx);
  JSValue post = JS_UNDEFINED;
  if (JS_IsFunction(ctx, make_post)) {
    // The frame runs no script: messages for it are checked and dropped.
    JSValue origin_fn = JS_Eval(ctx, k_origin_fn, strlen(k_origin_fn), "<frame-origin>",
                                JS_EVAL_TYPE_GLOBAL);
    JSValue origin_value = JS_NewString(ctx, origin);
    JSValue getter = call_builtin(ctx, origin_fn, JS_UNDEFINED, 1, (JSValueConst *)&origin_value);
    JSValue drop = JS_Eval(ctx, k_drop_fn, strlen(k_drop_fn), "<frame-drop>", JS_EVAL_TYPE_GLOBAL);
    JSValueConst args[2] = {getter, drop};
    post = call_builtin(ctx, make_post, JS_UNDEFINED, 2, args);
    for (JSValue v : {origin_fn, origin_value, getter, drop}) JS_FreeValue(ctx, v);
    if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
  }
  JSValueConst args[2] = {global, post};
  win = call_builtin(ctx, fn, JS_UNDEFINED, 2, args);
  if (JS_IsObject(win)) kx_js_key_set(ctx, wrapper, KX_JS_KEY_FRAME_WINDOW, JS_DupValue(ctx, win));
  for (JSValue v : {fn, global, make_post, post, wrapper}) JS_FreeValue(ctx, v);
  return JS_IsObject(win) ? win : JS_NULL;
}

JSValue kx_js_frame_document(JSContext *ctx, kx_node *iframe) {
  if (!is_element(iframe, "iframe") || kx_js_frame_is_cross_origin(iframe)) return JS_NULL;
  JSValue doc = frame_key(ctx, iframe, KX_JS_KEY_FRAME_DOCUMENT);
  if (JS_IsObject(doc)) return doc;
  JS_FreeValue(ctx, doc);
  // A grafted document without an object of its own gets the plain one
  // the caller builds.
  return first_element_child(iframe) ? JS_UNDEFINED : JS_NULL;
}

void js_collect_frames(kx_node *root, GPtrArray *out) {
  kx_node *node = root;
  while (node) {
    int enter = 1;
    if (is_element(node, "iframe")) {
      g_ptr_array_add(out, node);
      enter = 0;
    } else if (is_element(node, "template")) {
      enter = 0;
    }
    if (enter && node->first_child) {
      node = node->first_child;
      continue;
    }
    while (node && node != root && !node->next_sibling) node = node->parent;
    if (!node || node == root) break;
    node = node->next_sibling;
  }
}

// ---------------------------------------------------------------------------
// Frame accessors of the page's global object
// ---------------------------------------------------------------------------

namespace {

// The page's own frames: iframe elements of the document, not those inside
// frame documents, in tree order.
void page_frames(kx_js *js, GPtrArray *out) {
  js_collect_frames(js ? js->document_root : NULL, out);
}

JSValue global_frames(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)this_val, (void)argc, (void)argv;
  kx_js *js = kx_js_from_context(ctx);
  JSValue list = JS_NewArray(ctx);
  if (JS_IsException(list)) return list;
  GPtrArray *frames = g_ptr_array_new();
  page_frames(js, frames);
  uint32_t n = 0;
  for (guint i = 0; i < frames->len; i++) {
    JSValue win = kx_js_frame_window(ctx, (kx_node *)frames->pdata[i]);
    if (JS_IsException(win)) kx_js_clear_exception(ctx);
    if (!JS_IsObject(win)) {
      JS_FreeValue(ctx, win);
      win = JS_NULL;
    }
    JS_SetPropertyUint32(ctx, list, n++, win);
  }
  g_ptr_array_free(frames, TRUE);
  return list;
}

JSValue global_length(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)this_val, (void)argc, (void)argv;
  GPtrArray *frames = g_ptr_array_new();
  page_frames(kx_js_from_context(ctx), frames);
  JSValue n = JS_NewInt32(ctx, (int32_t)frames->len);
  g_ptr_array_free(frames, TRUE);
  return n;
}

JSValue global_null(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)ctx, (void)this_val, (void)argc, (void)argv;
  return JS_NULL;
}

const char *const k_accessor_names[] = {"frames", "length", "frameElement"};

// A page script may assign these names (a global `var frames` of its own):
// the assignment replaces the accessor with a plain value.
JSValue global_accessor_set(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv,
                            int magic) {
  JSValue global = JS_GetGlobalObject(ctx);
  JS_DefinePropertyValueStr(ctx, global, k_accessor_names[magic],
                            JS_DupValue(ctx, argc > 0 ? argv[0] : JS_UNDEFINED),
                            JS_PROP_C_W_E);
  JS_FreeValue(ctx, global);
  (void)this_val;
  return JS_UNDEFINED;
}

void define_accessor(JSContext *ctx, JSValueConst obj, int index, JSCFunction *fn) {
  const char *name = k_accessor_names[index];
  char *get_name = g_strconcat("get ", name, NULL);
  char *set_name = g_strconcat("set ", name, NULL);
  JSValue getter = JS_NewCFunction(ctx, fn, get_name, 0);
  JSValue setter = JS_NewCFunctionMagic(ctx, global_accessor_set, set_name, 1,
                                        JS_CFUNC_generic_magic, index);
  g_free(get_name);
  g_free(set_name);
  JSAtom atom = JS_NewAtom(ctx, name);
  JS_DefinePropertyGetSet(ctx, obj, atom, getter, setter, JS_PROP_CONFIGURABLE | JS_PROP_ENUMERABLE);
  JS_FreeAtom(ctx, atom);
}

}  // namespace

void js_install_frame_accessors(kx_js *js, JSContext *ctx, JSValueConst global) {
  (void)js;
  define_accessor(ctx, global, 0, global_frames);
  define_accessor(ctx, global, 1, global_length);
  define_accessor(ctx, global, 2, global_null);
}
