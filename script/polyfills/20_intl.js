// An English-only Intl: every locale formats as English (en-US). Loaded on
// first use.
// lazy: Intl
(function () {
  // Object state is kept under symbols of this file, out of page code's way.
  var $compare = Symbol('compare'), $o = Symbol('o');
  var I = G.Intl && typeof G.Intl === 'object' ? G.Intl : {};
  if (!G.Intl) define(G, 'Intl', I);
  var LOCALE = 'en-US';
  function pickLocale(l) {
    if (Array.isArray(l)) l = l[0];
    return typeof l === 'string' && /^en\b/i.test(l) ? l : LOCALE;
  }

  // NumberFormat, DateTimeFormat and Collator may also be called without
  // `new` (an old form that pages still use): the call builds the instance
  // that `new` would. The newer constructors require `new`, as everywhere.
  function callable(C) {
    var F = function () { return Reflect.construct(C, arguments, new.target || F); };
    Object.defineProperty(F, 'name', {value: C.name});
    Object.defineProperty(F, 'length', {value: 0});
    F.prototype = C.prototype;
    define(C.prototype, 'constructor', F);
    define(F, 'supportedLocalesOf', C.supportedLocalesOf || function (l) {
      return (Array.isArray(l) ? l : l ? [l] : []).filter(function (x) { return /^en\b/i.test(x); });
    });
    return F;
  }

  function groupDigits(s, sep) {
    return s.replace(/\B(?=(\d{3})+(?!\d))/g, sep);
  }

  if (missing('NumberFormat', I)) {
    var CURRENCY = {USD: '$', EUR: '\u20ac', GBP: '\u00a3', JPY: '\u00a5', INR: '\u20b9', CNY: 'CN\u00a5'};
    class NumberFormat {
      constructor(locales, options) {
        var o = Object.assign({}, options || {});
        var style = o.style || 'decimal';
        var minF, maxF;
        if (style === 'currency') {
          if (!o.currency) throw new TypeError('Currency code is required with currency style.');
          var c = String(o.currency).toUpperCase();
          var d = c === 'JPY' ? 0 : 2;
          minF = o.minimumFractionDigits !== undefined ? o.minimumFractionDigits : d;
          maxF = o.maximumFractionDigits !== undefined ? o.maximumFractionDigits : Math.max(minF, d);
          o.currency = c;
        } else if (style === 'percent') {
          minF = o.minimumFractionDigits || 0;
          maxF = o.maximumFractionDigits !== undefined ? o.maximumFractionDigits : Math.max(minF, 0);
        } else {
          minF = o.minimumFractionDigits || 0;
          maxF = o.maximumFractionDigits !== undefined ? o.maximumFractionDigits : Math.max(minF, 3);
        }
        if (minF > maxF) throw new RangeError('maximumFractionDigits value is out of range.');
        define(this, $o, {
          locale: pickLocale(locales), style: style, currency: o.currency,
          currencyDisplay: o.currencyDisplay || 'symbol', unit: o.unit,
          minimumIntegerDigits: o.minimumIntegerDigits || 1,
          minimumFractionDigits: minF, maximumFractionDigits: maxF,
          maximumSignificantDigits: o.maximumSignificantDigits,
          useGrouping: o.useGrouping === undefined ? true : !!o.useGrouping && o.useGrouping !== 'false',
          notation: o.notation || 'standard', compactDisplay: o.compactDisplay || 'short',
          signDisplay: o.signDisplay || 'auto'
        });
      }
      static supportedLocalesOf(l) { return (Array.isArray(l) ? l : l ? [l] : []).filter(function (x) { return /^en\b/i.test(x); }); }
      format(value) {
        var o = this[$o];
        var n = typeof value === 'bigint' ? Number(value) : Number(value);
        if (Number.isNaN(n)) return 'NaN';
        var neg = n < 0 || Object.is(n, -0) && o.signDisplay === 'negative';
        n = Math.abs(n);
        if (o.style === 'percent') n *= 100;
        var suffix = '';
        var body;
        if (!Number.isFinite(n)) {
          body = '\u221e';
        } else {
          if (o.notation === 'compact') {
            var units = o.compactDisplay === 'long'
                ? [[1e12, ' trillion'], [1e9, ' billion'], [1e6, ' million'], [1e3, ' thousand']]
                : [[1e12, 'T'], [1e9, 'B'], [1e6, 'M'], [1e3, 'K']];
            for (var u of units)
              if (n >= u[0]) { n /= u[0]; suffix = u[1]; break; }
            var digits = n < 100 ? (Math.round(n * 10) / 10 === Math.round(n) ? 0 : 1) : 0;
            body = n.toFixed(n < 10 ? digits : 0).replace(/\.0$/, '');
          } else if (o.maximumSignificantDigits) {
            body = String(Number(n.toPrecision(o.maximumSignificantDigits)));
          } else {
            body = n.toFixed(o.maximumFractionDigits);
            if (body.indexOf('.') >= 0) {
              var keep = o.minimumFractionDigits;
              var parts = body.split('.');
              var frac = parts[1];
              while (frac.length > keep && frac[frac.length - 1] === '0') frac = frac.slice(0, -1);
              body = frac ? parts[0] + '.' + frac : parts[0];
            }
          }
          if (/e/.test(body)) body = n.toLocaleString ? String(n) : body;
          var ip = body.split('.');
          while (ip[0].length < o.minimumIntegerDigits) ip[0] = '0' + ip[0];
          if (o.useGrouping) ip[0] = groupDigits(ip[0], ',');
          body = ip.join('.');
          if (Number(body.replace(/,/g, '')) === 0 && o.signDisplay !== 'negative') neg = neg && o.signDisplay !== 'auto' ? neg : neg && Number(value) !== 0;
        }
        body += suffix;
        var sign = neg ? '-' : o.signDisplay === 'always' || (o.signDisplay === 'exceptZero' && Number(value) !== 0) ? '+' : '';
        if (o.style === 'currency') {
          var sym = o.currencyDisplay === 'code' ? o.currency + '\u00a0' : o.currencyDisplay === 'name' ? '' : CURRENCY[o.currency] || o.currency + '\u00a0';
          if (o.currencyDisplay === 'name') return sign + body + ' ' + (o.currency === 'USD' ? 'US dollars' : o.currency);
          return sign + sym + body;
        }
        if (o.style === 'percent') return sign + body + '%';
        if (o.style === 'unit' && o.unit) return sign + body + ' ' + o.unit;
        return sign + body;
      }
      formatToParts(v) { return [{type: 'literal', value: this.format(v)}]; }
      resolvedOptions() { return Object.assign({numberingSystem: 'latn'}, this[$o]); }
    }
    define(I, 'NumberFormat', callable(NumberFormat));
  }

  var MONTHS = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October', 'November', 'December'];
  var DAYS = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'];
  if (missing('DateTimeFormat', I)) {
    class DateTimeFormat {
      constructor(locales, options) {
        var o = Object.assign({}, options || {});
        var any = ['weekday', 'year', 'month', 'day', 'hour', 'minute', 'second', 'dateStyle', 'timeStyle'].some(function (k) { return o[k] !== undefined; });
        if (!any) { o.year = 'numeric'; o.month = 'numeric'; o.day = 'numeric'; }
        if (o.dateStyle === 'full') { o.weekday = 'long'; o.month = 'long'; o.day = 'numeric'; o.year = 'numeric'; }
        else if (o.dateStyle === 'long') { o.month = 'long'; o.day = 'numeric'; o.year = 'numeric'; }
        else if (o.dateStyle === 'medium') { o.month = 'short'; o.day = 'numeric'; o.year = 'numeric'; }
        else if (o.dateStyle === 'short') { o.month = 'numeric'; o.day = 'numeric'; o.year = '2-digit'; }
        if (o.timeStyle) { o.hour = 'numeric'; o.minute = '2-digit'; if (o.timeStyle !== 'short') o.second = '2-digit'; }
        o.locale = pickLocale(locales);
        o.timeZone = o.timeZone && /^(utc|gmt|etc\/utc)$/i.test(o.timeZone) ? 'UTC' : o.timeZone;
        if (o.hour12 === undefined) o.hour12 = o.hourCycle ? /h1[12]/.test(o.hourCycle) : true;
        define(this, $o, o);
      }
      static supportedLocalesOf(l) { return I.NumberFormat.supportedLocalesOf(l); }
      formatToParts(date) {
        var o = this[$o];
        var d = date === undefined ? new Date() : new Date(typeof date === 'object' ? date.valueOf() : date);
        if (isNaN(d.getTime())) throw new RangeError('Invalid time value');
        var utc = o.timeZone === 'UTC';
        var Y = utc ? d.getUTCFullYear() : d.getFullYear(), M = utc ? d.getUTCMonth() : d.getMonth();
        var D = utc ? d.getUTCDate() : d.getDate(), W = utc ? d.getUTCDay() : d.getDay();
        var h = utc ? d.getUTCHours() : d.getHours(), m = utc ? d.getUTCMinutes() : d.getMinutes();
        var s = utc ? d.getUTCSeconds() : d.getSeconds();
        function two(n) { return (n < 10 ? '0' : '') + n; }
        var parts = [];
        function add(t, v) { parts.push({type: t, value: String(v)}); }
        function lit(v) { if (parts.length) parts.push({type: 'literal', value: v}); }
        var textMonth = o.month === 'long' || o.month === 'short' || o.month === 'narrow';
        if (o.weekday) add('weekday', o.weekday === 'long' ? DAYS[W] : o.weekday === 'short' ? DAYS[W].slice(0, 3) : DAYS[W][0]);
        if (textMonth) {
          lit(', ');
          add('month', o.month === 'long' ? MONTHS[M] : o.month === 'short' ? MONTHS[M].slice(0, 3) : MONTHS[M][0]);
          if (o.day) { lit(' '); add('day', o.day === '2-digit' ? two(D) : D); }
          if (o.year) { lit(o.day ? ', ' : ' '); add('year', o.year === '2-digit' ? two(Y % 100) : Y); }
        } else {
          var date3 = [];
          if (o.month) date3.push(['month', o.month === '2-digit' ? two(M + 1) : M + 1]);
          if (o.day) date3.push(['day', o.day === '2-digit' ? two(D) : D]);
          if (o.year) date3.push(['year', o.year === '2-digit' ? two(Y % 100) : Y]);
          if (date3.length) lit(', ');
          date3.forEach(function (p, i) { if (i) parts.push({type: 'literal', value: '/'}); add(p[0], p[1]); });
        }
        if (o.hour !== undefined || o.minute !== undefined || o.second !== undefined) {
          lit(', ');
          var hh = o.hour12 ? (h % 12 || 12) : h;
          if (o.hour !== undefined) add('hour', o.hour === '2-digit' || !o.hour12 ? two(hh) : hh);
          if (o.minute !== undefined) { if (o.hour !== undefined) parts.push({type: 'literal', value: ':'}); add('minute', two(m)); }
          if (o.second !== undefined) { parts.push({type: 'literal', value: ':'}); add('second', two(s)); }
          if (o.hour !== undefined && o.hour12) { parts.push({type: 'literal', value: ' '}); add('dayPeriod', h < 12 ? 'AM' : 'PM'); }
          if (o.timeZoneName) { parts.push({type: 'literal', value: ' '}); add('timeZoneName', o.timeZone); }
        }
        return parts;
      }
      format(date) { return this.formatToParts(date).map(function (p) { return p.value; }).join(''); }
      formatRange(a, b) { return this.format(a) + ' \u2013 ' + this.format(b); }
      resolvedOptions() { return Object.assign({calendar: 'gregory', numberingSystem: 'latn'}, this[$o]); }
    }
    define(I, 'DateTimeFormat', callable(DateTimeFormat));
  }

  if (missing('PluralRules', I)) {
    class PluralRules {
      constructor(locales, options) {
        define(this, $o, {locale: pickLocale(locales), type: (options && options.type) || 'cardinal'});
      }
      select(n) {
        n = Number(n);
        if (this[$o].type === 'ordinal') {
          var t = n % 10, h = n % 100;
          if (t === 1 && h !== 11) return 'one';
          if (t === 2 && h !== 12) return 'two';
          if (t === 3 && h !== 13) return 'few';
          return 'other';
        }
        return n === 1 ? 'one' : 'other';
      }
      resolvedOptions() {
        return Object.assign({pluralCategories: this[$o].type === 'ordinal' ? ['few', 'one', 'two', 'other'] : ['one', 'other']}, this[$o]);
      }
      static supportedLocalesOf(l) { return I.NumberFormat.supportedLocalesOf(l); }
    }
    define(I, 'PluralRules', PluralRules);
  }

  if (missing('ListFormat', I)) {
    class ListFormat {
      constructor(locales, options) {
        var o = options || {};
        define(this, $o, {locale: pickLocale(locales), type: o.type || 'conjunction', style: o.style || 'long'});
      }
      format(list) {
        var a = Array.from(list || [], String);
        var word = this[$o].type === 'disjunction' ? 'or' : this[$o].type === 'unit' ? '' : this[$o].style === 'long' ? 'and' : '&';
        if (this[$o].type === 'unit') return a.join(this[$o].style === 'narrow' ? ' ' : ', ');
        if (a.length < 2) return a.join('');
        if (a.length === 2) return a[0] + ' ' + word + ' ' + a[1];
        return a.slice(0, -1).join(', ') + ', ' + word + ' ' + a[a.length - 1];
      }
      formatToParts(list) { return [{type: 'literal', value: this.format(list)}]; }
      resolvedOptions() { return Object.assign({}, this[$o]); }
    }
    define(I, 'ListFormat', ListFormat);
  }

  if (missing('RelativeTimeFormat', I)) {
    var UNITS = ['year', 'quarter', 'month', 'week', 'day', 'hour', 'minute', 'second'];
    class RelativeTimeFormat {
      constructor(locales, options) {
        var o = options || {};
        define(this, $o, {locale: pickLocale(locales), numeric: o.numeric || 'always', style: o.style || 'long'});
      }
      format(value, unit) {
        var v = Number(value);
        var u = String(unit).replace(/s$/, '');
        if (UNITS.indexOf(u) < 0) throw new RangeError('Invalid unit argument');
        if (this[$o].numeric === 'auto') {
          if (u === 'day' && v === 0) return 'today';
          if (u === 'day' && v === 1) return 'tomorrow';
          if (u === 'day' && v === -1) return 'yesterday';
          if (u === 'second' && v === 0) return 'now';
          if (v === 0) return 'this ' + u;
          if (v === 1) return 'next ' + u;
          if (v === -1) return 'last ' + u;
        }
        var abs = Math.abs(v);
        var text = new I.NumberFormat('en').format(abs) + ' ' + u + (abs === 1 ? '' : 's');
        return v < 0 || Object.is(v, -0) ? text + ' ago' : 'in ' + text;
      }
      formatToParts(v, u) { return [{type: 'literal', value: this.format(v, u)}]; }
      resolvedOptions() { return Object.assign({numberingSystem: 'latn'}, this[$o]); }
    }
    define(I, 'RelativeTimeFormat', RelativeTimeFormat);
  }

  if (missing('Collator', I)) {
    class Collator {
      constructor(locales, options) {
        var o = options || {};
        define(this, $o, {locale: pickLocale(locales), sensitivity: o.sensitivity || 'variant', numeric: !!o.numeric, usage: o.usage || 'sort'});
        var self = this;
        define(this, 'compare', function (a, b) { return self[$compare](a, b); });
      }
      [$compare](a, b) {
        a = String(a); b = String(b);
        var o = this[$o];
        function fold(s) {
          s = s.normalize('NFD');
          if (o.sensitivity === 'base' || o.sensitivity === 'accent') s = s.toLowerCase();
          if (o.sensitivity === 'base' || o.sensitivity === 'case') s = s.replace(/[\u0300-\u036f]/g, '');
          return s;
        }
        var x = fold(a), y = fold(b);
        if (o.numeric) {
          var re = /(\d+)|(\D+)/g;
          var xa = x.match(re) || [], ya = y.match(re) || [];
          for (var i = 0; i < Math.min(xa.length, ya.length); i++) {
            var p = xa[i], q = ya[i];
            if (/^\d/.test(p) && /^\d/.test(q)) {
              if (Number(p) !== Number(q)) return Number(p) < Number(q) ? -1 : 1;
            } else if (p !== q) {
              return cmpText(p, q);
            }
          }
          return xa.length === ya.length ? 0 : xa.length < ya.length ? -1 : 1;
        }
        return cmpText(x, y);
      }
      resolvedOptions() { return Object.assign({}, this[$o]); }
    }
    // Case-insensitive order first, lower case before upper case on ties.
    var cmpText = function (p, q) {
      var lp = p.toLowerCase(), lq = q.toLowerCase();
      if (lp !== lq) return lp < lq ? -1 : 1;
      if (p === q) return 0;
      return p > q ? -1 : 1;
    };
    define(I, 'Collator', callable(Collator));
  }

  if (missing('Segmenter', I)) {
    class Segmenter {
      constructor(locales, options) {
        define(this, $o, {locale: pickLocale(locales), granularity: (options && options.granularity) || 'grapheme'});
      }
      segment(input) {
        var s = String(input), g = this[$o].granularity, out = [];
        if (g === 'word') {
          var re = /[\p{L}\p{N}_'\u2019]+|\s+|[^\p{L}\p{N}_\s]/gu, m;
          while ((m = re.exec(s))) out.push({segment: m[0], index: m.index, input: s, isWordLike: /[\p{L}\p{N}]/u.test(m[0])});
        } else if (g === 'sentence') {
          var rs = /[^.!?]+(?:[.!?]+\s*|$)/g, n;
          while ((n = rs.exec(s)) && n[0]) out.push({segment: n[0], index: n.index, input: s});
        } else {
          var rg = /\P{M}\p{M}*|\p{M}+/gu, k;
          while ((k = rg.exec(s))) out.push({segment: k[0], index: k.index, input: s});
        }
        var res = {
          containing: function (i) {
            return out.find(function (x) { return i >= x.index && i < x.index + x.segment.length; });
          }
        };
        res[Symbol.iterator] = function () { return out[Symbol.iterator](); };
        return res;
      }
      resolvedOptions() { return Object.assign({}, this[$o]); }
    }
    define(I, 'Segmenter', Segmenter);
  }

  if (missing('Locale', I)) {
    class Locale {
      constructor(tag, options) {
        var parts = String(tag).replace(/_/g, '-').split('-');
        var o = options || {};
        this.language = (o.language || parts[0] || 'und').toLowerCase();
        var rest = parts.slice(1);
        this.script = o.script || (rest[0] && /^[A-Za-z]{4}$/.test(rest[0]) ? rest.shift().replace(/^./, function (c) { return c.toUpperCase(); }) : undefined);
        this.region = o.region || (rest[0] && /^([A-Za-z]{2}|\d{3})$/.test(rest[0]) ? rest.shift().toUpperCase() : undefined);
        this.baseName = [this.language, this.script, this.region].filter(Boolean).join('-');
      }
      toString() { return this.baseName; }
      maximize() { return new Locale(this.language === 'en' && !this.region ? 'en-Latn-US' : this.baseName); }
      minimize() { return new Locale(this.language); }
    }
    define(I, 'Locale', Locale);
  }

  if (!I.getCanonicalLocales)
    define(I, 'getCanonicalLocales', function (l) { return (Array.isArray(l) ? l : l ? [l] : []).map(function (x) { return new I.Locale(x).baseName; }); });
  if (!I.supportedValuesOf) define(I, 'supportedValuesOf', function () { return []; });
})();
