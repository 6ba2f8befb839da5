// The NodeFilter constants (the tree walkers are the document's own),
// DOMRect, the observer entry classes and
// style sheets: document.styleSheets, the `sheet` of style elements with
// insertRule/deleteRule/replace/replaceSync rewriting the element's text
// (which the engine then styles again), constructable sheets and
// adoptedStyleSheets on documents and shadow roots.
(function () {
  // Object state is kept under symbols of this file, out of page code's way.
  var $adopters = Symbol('adopters'), $changed = Symbol('changed'), $nodes = Symbol('nodes'),
      $owner = Symbol('owner'), $r = Symbol('r'), $rules = Symbol('rules'), $text = Symbol('text'),
      $adoptedSheet = Symbol('adoptedSheet'),
      $shadowPatched = Symbol('shadowPatched');
  var doc = G.document;

  if (missing('NodeFilter') || typeof G.NodeFilter.SHOW_ELEMENT !== 'number') {
    var NF = {
      FILTER_ACCEPT: 1, FILTER_REJECT: 2, FILTER_SKIP: 3,
      SHOW_ALL: 0xFFFFFFFF, SHOW_ELEMENT: 0x1, SHOW_ATTRIBUTE: 0x2, SHOW_TEXT: 0x4,
      SHOW_CDATA_SECTION: 0x8, SHOW_ENTITY_REFERENCE: 0x10, SHOW_ENTITY: 0x20,
      SHOW_PROCESSING_INSTRUCTION: 0x40, SHOW_COMMENT: 0x80, SHOW_DOCUMENT: 0x100,
      SHOW_DOCUMENT_TYPE: 0x200, SHOW_DOCUMENT_FRAGMENT: 0x400, SHOW_NOTATION: 0x800
    };
    define(G, 'NodeFilter', Object.freeze(NF));
  }

  // DOMRect and DOMRectReadOnly.
  if (missing('DOMRectReadOnly') || missing('DOMRect')) {
    class DOMRectReadOnly {
      constructor(x, y, w, h) {
        define(this, $r, [Number(x) || 0, Number(y) || 0, Number(w) || 0, Number(h) || 0]);
      }
      get x() { return this[$r][0]; }
      get y() { return this[$r][1]; }
      get width() { return this[$r][2]; }
      get height() { return this[$r][3]; }
      get left() { return Math.min(this[$r][0], this[$r][0] + this[$r][2]); }
      get right() { return Math.max(this[$r][0], this[$r][0] + this[$r][2]); }
      get top() { return Math.min(this[$r][1], this[$r][1] + this[$r][3]); }
      get bottom() { return Math.max(this[$r][1], this[$r][1] + this[$r][3]); }
      toJSON() {
        return {x: this.x, y: this.y, width: this.width, height: this.height, top: this.top, right: this.right, bottom: this.bottom, left: this.left};
      }
      static fromRect(o) { o = o || {}; return new this(o.x, o.y, o.width, o.height); }
    }
    class DOMRect extends DOMRectReadOnly {
      get x() { return this[$r][0]; }
      set x(v) { this[$r][0] = Number(v); }
      get y() { return this[$r][1]; }
      set y(v) { this[$r][1] = Number(v); }
      get width() { return this[$r][2]; }
      set width(v) { this[$r][2] = Number(v); }
      get height() { return this[$r][3]; }
      set height(v) { this[$r][3] = Number(v); }
    }
    define(G, 'DOMRectReadOnly', DOMRectReadOnly);
    define(G, 'DOMRect', DOMRect);
  }

  // Observer entries: plain records with the standard members.
  function rect(r) {
    if (r instanceof G.DOMRectReadOnly) return r;
    r = r || {};
    return new G.DOMRectReadOnly(r.x !== undefined ? r.x : r.left, r.y !== undefined ? r.y : r.top, r.width, r.height);
  }
  if (missing('IntersectionObserverEntry'))
    define(G, 'IntersectionObserverEntry', class IntersectionObserverEntry {
      constructor(init) {
        var o = init || {};
        define(this, 'time', Number(o.time) || 0);
        define(this, 'rootBounds', o.rootBounds ? rect(o.rootBounds) : null);
        define(this, 'boundingClientRect', rect(o.boundingClientRect));
        define(this, 'intersectionRect', rect(o.intersectionRect));
        define(this, 'isIntersecting', !!o.isIntersecting);
        define(this, 'isVisible', !!o.isVisible);
        define(this, 'intersectionRatio', Number(o.intersectionRatio) || 0);
        define(this, 'target', o.target || null);
      }
    });
  if (missing('ResizeObserverEntry'))
    define(G, 'ResizeObserverEntry', class ResizeObserverEntry {
      constructor(target, init) {
        var o = init || {};
        var cr = rect(o.contentRect);
        var size = function (w, h) { return Object.freeze([Object.freeze({inlineSize: w, blockSize: h})]); };
        define(this, 'target', target || null);
        define(this, 'contentRect', cr);
        define(this, 'contentBoxSize', size(cr.width, cr.height));
        define(this, 'borderBoxSize', o.borderBoxSize || size(cr.width, cr.height));
        define(this, 'devicePixelContentBoxSize', o.devicePixelContentBoxSize || size(cr.width * (G.devicePixelRatio || 1), cr.height * (G.devicePixelRatio || 1)));
      }
    });

  // ------------------------------------------------------------------
  // Style sheets
  // ------------------------------------------------------------------

  // Splits style sheet text into top-level rule texts.
  function splitRules(text) {
    var out = [], depth = 0, start = 0, quote = '';
    text = String(text);
    for (var i = 0; i < text.length; i++) {
      var c = text[i];
      if (quote) {
        if (c === '\\') i++;
        else if (c === quote) quote = '';
        continue;
      }
      if (c === '/' && text[i + 1] === '*') {
        var end = text.indexOf('*/', i + 2);
        if (depth === 0 && start === i) start = end < 0 ? text.length : end + 2;
        i = end < 0 ? text.length : end + 1;
        continue;
      }
      if (c === '"' || c === "'") quote = c;
      else if (c === '{') depth++;
      else if (c === '}' && depth > 0) {
        depth--;
        if (depth === 0) { push(text.slice(start, i + 1)); start = i + 1; }
      } else if (c === ';' && depth === 0) { push(text.slice(start, i + 1)); start = i + 1; }
    }
    push(text.slice(start));
    function push(r) {
      r = r.trim();
      if (r && r !== ';') out.push(r);
    }
    return out;
  }

  class CSSRule {
    constructor(text, sheet) {
      define(this, $text, text);
      define(this, 'parentStyleSheet', sheet || null);
      define(this, 'parentRule', null);
    }
    get cssText() { return this[$text]; }
    get type() {
      var t = this[$text];
      if (!/^@/.test(t)) return 1;
      if (/^@import/i.test(t)) return 3;
      if (/^@media/i.test(t)) return 4;
      if (/^@font-face/i.test(t)) return 5;
      if (/^@page/i.test(t)) return 6;
      if (/^@keyframes/i.test(t)) return 7;
      if (/^@namespace/i.test(t)) return 10;
      if (/^@supports/i.test(t)) return 12;
      return 0;
    }
    get selectorText() { return this.type === 1 ? this[$text].slice(0, this[$text].indexOf('{')).trim() : undefined; }
  }

  // A sheet with an owner element rewrites the element's text on change.
  // When the element's text cannot be read, the rules this sheet adds live
  // in text nodes of their own after the element's original text.
  class CSSStyleSheet {
    constructor(options) {
      var o = options || {};
      define(this, $rules, []);
      define(this, $owner, null);
      define(this, $nodes, null);
      define(this, 'media', o.media ? String(o.media) : '');
      this.disabled = !!o.disabled;
      define(this, $adopters, []);
    }
    get ownerNode() { return this[$owner]; }
    get href() { return null; }
    get type() { return 'text/css'; }
    get title() { return null; }
    get parentStyleSheet() { return null; }
    get ownerRule() { return null; }
    get cssRules() {
      var self = this;
      var list = this[$rules].map(function (t) { return new CSSRule(t, self); });
      list.item = function (i) { return list[i] || null; };
      return list;
    }
    get rules() { return this.cssRules; }
    insertRule(rule, index) {
      var parts = splitRules(rule);
      if (parts.length !== 1) throw domError('Failed to parse the rule \'' + rule + '\'.', 'SyntaxError');
      var i = index === undefined ? 0 : index >>> 0;
      if (i > this[$rules].length) throw domError('The index is out of range.', 'IndexSizeError');
      this[$rules].splice(i, 0, parts[0]);
      this[$changed]('insert', i);
      return i;
    }
    deleteRule(index) {
      var i = index >>> 0;
      if (i >= this[$rules].length) throw domError('The index is out of range.', 'IndexSizeError');
      this[$rules].splice(i, 1);
      this[$changed]('delete', i);
    }
    addRule(sel, style, index) {
      return this.insertRule(sel + '{' + (style || '') + '}', index === undefined ? this[$rules].length : index), -1;
    }
    removeRule(index) { this.deleteRule(index === undefined ? 0 : index); }
    replaceSync(text) {
      this[$rules].splice(0, this[$rules].length, ...splitRules(text).filter(function (r) { return !/^@import/i.test(r); }));
      this[$changed]('all');
    }
    replace(text) {
      try {
        this.replaceSync(text);
        return Promise.resolve(this);
      } catch (e) {
        return Promise.reject(e);
      }
    }
    [$text]() { return this[$rules].join('\n'); }
    [$changed](what, i) {
      var el = this[$owner];
      if (el) {
        if (this[$nodes]) writeNodes(this, el, what, i);
        else writeText(el, this[$text]());
      }
      for (var a of this[$adopters]) writeText(a.el, this[$text]());
    }
  }

  function readText(el) {
    var t = el.textContent;
    return typeof t === 'string' ? t : null;
  }
  function writeText(el, text) {
    if (typeof readText(el) === 'string') {
      el.textContent = text;
      return;
    }
    var node = doc.createTextNode(text);
    if (typeof el.replaceChildren === 'function') el.replaceChildren(node);
    else {
      while (el.firstChild) el.removeChild(el.firstChild);
      el.appendChild(node);
    }
  }
  function writeNodes(sheet, el, what, i) {
    var nodes = sheet[$nodes];
    if (what === 'insert') {
      var node = doc.createTextNode('\n' + sheet[$rules][i]);
      var before = nodes[i] || null;
      if (before) el.insertBefore(node, before); else el.appendChild(node);
      nodes.splice(i, 0, node);
    } else if (what === 'delete') {
      var gone = nodes.splice(i, 1)[0];
      if (gone) el.removeChild(gone);
    } else {
      sheet[$nodes] = null;
      writeText(el, sheet[$text]());
    }
  }

  // Sheets of style elements, made on first use and kept on the element.
  var SHEET = Symbol('sheet');
  function sheetOf(el) {
    if (!el) return null;
    if (el[SHEET]) return el[SHEET];
    var s = new CSSStyleSheet();
    s[$owner] = el;
    var text = readText(el);
    if (text === null) s[$nodes] = [];
    else s[$rules].push(...splitRules(text));
    define(el, SHEET, s);
    return s;
  }

  function styleElements() {
    if (!doc || typeof doc.querySelectorAll !== 'function') return [];
    return Array.from(doc.querySelectorAll('style, link[rel~="stylesheet" i]')).filter(function (el) { return !el[$adoptedSheet]; });
  }
  if (doc) {
    Object.defineProperty(doc, 'styleSheets', {
      configurable: true, enumerable: true,
      get: function () {
        var list = styleElements().map(sheetOf);
        list.item = function (i) { return list[i] || null; };
        return list;
      }
    });
  }

  // The `sheet` property on the shared element prototype: style elements
  // and style-sheet links get their sheet, other elements null.
  var EP = null;
  if (doc && typeof doc.createElement === 'function') {
    try { EP = Object.getPrototypeOf(doc.createElement('style')); } catch (e) {}
  }
  if (EP && !Object.getOwnPropertyDescriptor(EP, 'sheet')) {
    Object.defineProperty(EP, 'sheet', {
      configurable: true,
      get: function () {
        if (styleElements().indexOf(this) < 0) return null;
        return sheetOf(this);
      }
    });
  }

  // adoptedStyleSheets: each adopted sheet is copied into a style element
  // (marked $adoptedSheet) at the end of the document head or at the start of
  // the shadow root; in a shadow root the engine confines the sheet to the
  // shadow tree, where :host and ::slotted() select the host and its light
  // children.
  function adoptedOn(target, isDoc) {
    var list = [];
    var els = [];
    Object.defineProperty(target, 'adoptedStyleSheets', {
      configurable: true, enumerable: true,
      get: function () { return list.slice(); },
      set: function (v) {
        var next = Array.from(v || []);
        next.forEach(function (s) { if (!(s instanceof CSSStyleSheet)) throw new TypeError('adoptedStyleSheets takes CSSStyleSheet objects'); });
        list.forEach(function (s) { s[$adopters].splice(0, s[$adopters].length, ...s[$adopters].filter(function (a) { return els.indexOf(a.el) < 0; })); });
        els.forEach(function (el) { if (el.parentNode) el.parentNode.removeChild(el); });
        els = [];
        var parent = isDoc ? (doc.head || doc.documentElement) : target;
        var anchor = isDoc ? null : target.firstChild;
        next.forEach(function (s) {
          var el = doc.createElement('style');
          define(el, $adoptedSheet, s);
          el.appendChild(doc.createTextNode(s[$text]()));
          if (anchor) parent.insertBefore(el, anchor); else parent.appendChild(el);
          s[$adopters].push({el: el});
          els.push(el);
        });
        list = next;
      }
    });
  }
  if (doc && !('adoptedStyleSheets' in doc)) adoptedOn(doc, true);
  if (EP && typeof EP.attachShadow === 'function' && !EP[$shadowPatched]) {
    var attach = EP.attachShadow;
    define(EP, $shadowPatched, true);
    define(EP, 'attachShadow', function () {
      var root = attach.apply(this, arguments);
      if (root && !('adoptedStyleSheets' in root)) adoptedOn(root, false);
      return root;
    });
  }

  if (missing('CSSStyleSheet') || !G.CSSStyleSheet.prototype.replaceSync) define(G, 'CSSStyleSheet', CSSStyleSheet);
  if (missing('CSSRule') || !('cssText' in G.CSSRule.prototype)) {
    define(G, 'CSSRule', CSSRule);
    define(G, 'CSSStyleRule', CSSRule);
  }
})();
