// Readable, writable and transform streams, the queuing strategies, the text
// streams and the compression streams (identity transforms: there is no
// native compressor to call). Loaded on first use.
// lazy: ReadableStream ReadableStreamDefaultReader WritableStream WritableStreamDefaultWriter TransformStream CountQueuingStrategy ByteLengthQueuingStrategy TextEncoderStream TextDecoderStream CompressionStream DecompressionStream
(function () {
  // Object state is kept under symbols of this file, out of page code's way.
  var $abort = Symbol('abort'), $chain = Symbol('chain'), $close = Symbol('close'),
      $closeRequested = Symbol('closeRequested'), $closed = Symbol('closed'),
      $controller = Symbol('controller'), $enqueue = Symbol('enqueue'),
      $enqueueOp = Symbol('enqueueOp'), $error = Symbol('error'), $fail = Symbol('fail'),
      $failWith = Symbol('failWith'), $finish = Symbol('finish'), $hwm = Symbol('hwm'),
      $pending = Symbol('pending'), $pull = Symbol('pull'), $pullAgain = Symbol('pullAgain'),
      $pulling = Symbol('pulling'), $queue = Symbol('queue'), $queued = Symbol('queued'),
      $reader = Symbol('reader'), $sink = Symbol('sink'), $source = Symbol('source'),
      $started = Symbol('started'), $state = Symbol('state'), $strategy = Symbol('strategy'),
      $stream = Symbol('stream'), $waiting = Symbol('waiting'), $write = Symbol('write'),
      $writer = Symbol('writer');
  if (!missing('ReadableStream')) return;
  function deferred() {
    var d = {};
    d.promise = new Promise(function (res, rej) { d.resolve = res; d.reject = rej; });
    return d;
  }
  function sizeOf(strategy, chunk) {
    return strategy && typeof strategy.size === 'function' ? strategy.size(chunk) : 1;
  }

  class ReadableStreamDefaultReader {
    constructor(stream) {
      if (stream[$reader]) throw new TypeError('ReadableStream is locked');
      stream[$reader] = this;
      define(this, $stream, stream);
      define(this, $closed, deferred());
      this[$closed].promise.catch(function () {});
      if (stream[$state] === 'closed') this[$closed].resolve();
      if (stream[$state] === 'errored') this[$closed].reject(stream[$error]);
    }
    get closed() { return this[$closed].promise; }
    read() {
      var s = this[$stream];
      if (!s) return Promise.reject(new TypeError('Reader is released'));
      if (s[$queue].length) {
        var chunk = s[$queue].shift();
        s[$queued] -= chunk[1];
        if (s[$closeRequested] && !s[$queue].length) s[$finish]();
        else s[$pull]();
        return Promise.resolve({value: chunk[0], done: false});
      }
      if (s[$state] === 'closed') return Promise.resolve({value: undefined, done: true});
      if (s[$state] === 'errored') return Promise.reject(s[$error]);
      var d = deferred();
      s[$waiting].push(d);
      s[$pull]();
      return d.promise;
    }
    releaseLock() {
      if (!this[$stream]) return;
      var err = new TypeError('Reader released');
      this[$stream][$waiting].splice(0).forEach(function (d) { d.reject(err); });
      this[$stream][$reader] = null;
      this[$stream] = null;
    }
    cancel(reason) { return this[$stream] ? this[$stream].cancel(reason, true) : Promise.reject(new TypeError('Reader is released')); }
  }

  class ReadableStream {
    constructor(source, strategy) {
      source = source || {};
      define(this, $source, source);
      define(this, $strategy, strategy || {});
      define(this, $hwm, strategy && strategy.highWaterMark !== undefined ? strategy.highWaterMark : 1);
      define(this, $queue, []);
      define(this, $queued, 0);
      define(this, $waiting, []);
      define(this, $state, 'readable');
      define(this, $reader, null);
      define(this, $started, false);
      define(this, $pulling, false);
      define(this, $pullAgain, false);
      define(this, $closeRequested, false);
      var self = this;
      var controller = {
        enqueue: function (chunk) { self[$enqueue](chunk); },
        close: function () {
          if (self[$closeRequested] || self[$state] !== 'readable') throw new TypeError('The stream is not readable');
          self[$closeRequested] = true;
          if (!self[$queue].length) self[$finish]();
        },
        error: function (e) { self[$fail](e); },
        get desiredSize() { return self[$state] === 'readable' ? self[$hwm] - self[$queued] : self[$state] === 'closed' ? 0 : null; },
        byobRequest: null
      };
      define(this, $controller, controller);
      Promise.resolve(source.start ? source.start(controller) : undefined).then(function () {
        self[$started] = true;
        self[$pull]();
      }, function (e) { self[$fail](e); });
    }
    [$enqueue](chunk) {
      if (this[$closeRequested] || this[$state] !== 'readable') throw new TypeError('The stream is not readable');
      if (this[$waiting].length) {
        this[$waiting].shift().resolve({value: chunk, done: false});
      } else {
        var n = sizeOf(this[$strategy], chunk);
        this[$queue].push([chunk, n]);
        this[$queued] += n;
      }
      this[$pull]();
    }
    [$finish]() {
      if (this[$state] !== 'readable') return;
      this[$state] = 'closed';
      this[$waiting].splice(0).forEach(function (d) { d.resolve({value: undefined, done: true}); });
      if (this[$reader]) this[$reader][$closed].resolve();
    }
    [$fail](e) {
      if (this[$state] !== 'readable') return;
      this[$state] = 'errored';
      define(this, $error, e);
      this[$queue].length = 0;
      this[$waiting].splice(0).forEach(function (d) { d.reject(e); });
      if (this[$reader]) this[$reader][$closed].reject(e);
    }
    [$pull]() {
      var self = this;
      if (!this[$started] || this[$state] !== 'readable' || this[$closeRequested] || !this[$source].pull) return;
      if (this[$queued] >= this[$hwm] && !this[$waiting].length) return;
      if (this[$pulling]) { this[$pullAgain] = true; return; }
      this[$pulling] = true;
      Promise.resolve().then(function () { return self[$source].pull(self[$controller]); }).then(function () {
        self[$pulling] = false;
        if (self[$pullAgain]) { self[$pullAgain] = false; self[$pull](); }
      }, function (e) { self[$fail](e); });
    }
    get locked() { return !!this[$reader]; }
    cancel(reason, fromReader) {
      if (this[$reader] && !fromReader) return Promise.reject(new TypeError('ReadableStream is locked'));
      if (this[$state] === 'closed') return Promise.resolve();
      if (this[$state] === 'errored') return Promise.reject(this[$error]);
      this[$queue].length = 0;
      this[$finish]();
      var src = this[$source];
      return Promise.resolve(src.cancel ? src.cancel(reason) : undefined).then(function () {});
    }
    getReader(options) {
      if (options && options.mode === 'byob') throw new TypeError('byob readers are not supported');
      return new ReadableStreamDefaultReader(this);
    }
    pipeTo(dest, options) {
      var o = options || {};
      var reader = this.getReader();
      var writer = dest.getWriter();
      var src = this;
      return new Promise(function (resolve, reject) {
        function abortNow() {
          var r = o.signal.reason !== undefined ? o.signal.reason : domError('The operation was aborted.', 'AbortError');
          if (!o.preventAbort) writer.abort(r).catch(function () {});
          if (!o.preventCancel) reader.cancel(r).catch(function () {});
          finish(r, true);
        }
        var done = false;
        function finish(err, failed) {
          if (done) return;
          done = true;
          reader.releaseLock();
          writer.releaseLock();
          if (failed) reject(err); else resolve();
        }
        if (o.signal) {
          if (o.signal.aborted) { abortNow(); return; }
          o.signal.addEventListener('abort', abortNow);
        }
        function step() {
          if (done) return;
          reader.read().then(function (r) {
            if (done) return;
            if (r.done) {
              if (o.preventClose) { finish(); return; }
              writer.close().then(function () { finish(); }, function (e) { finish(e, true); });
              return;
            }
            writer.write(r.value).then(step, function (e) {
              if (!o.preventCancel) src.cancel(e, true).catch(function () {});
              finish(e, true);
            });
          }, function (e) {
            if (!o.preventAbort) writer.abort(e).catch(function () {});
            finish(e, true);
          });
        }
        step();
      });
    }
    pipeThrough(pair, options) {
      this.pipeTo(pair.writable, options).catch(function () {});
      return pair.readable;
    }
    tee() {
      var reader = this.getReader();
      var branches = [], ctrls = [];
      var reading = false;
      function pull() {
        if (reading) return Promise.resolve();
        reading = true;
        return reader.read().then(function (r) {
          reading = false;
          ctrls.forEach(function (c) {
            try { if (r.done) c.close(); else c.enqueue(r.value); } catch (e) {}
          });
        }, function (e) { ctrls.forEach(function (c) { c.error(e); }); });
      }
      for (var i = 0; i < 2; i++)
        branches.push(new ReadableStream({start: function (c) { ctrls.push(c); }, pull: pull}));
      return branches;
    }
    values(options) {
      var reader = this.getReader();
      var keep = options && options.preventCancel;
      return {
        next: function () {
          return reader.read().then(function (r) {
            if (r.done) reader.releaseLock();
            return r;
          });
        },
        return: function (v) {
          var p = keep ? Promise.resolve() : reader.cancel(v);
          return p.then(function () { reader.releaseLock(); return {value: v, done: true}; });
        },
        [Symbol.asyncIterator]: function () { return this; }
      };
    }
    [Symbol.asyncIterator](options) { return this.values(options); }
    static from(items) {
      if (items instanceof ReadableStream) return items;
      var it = items[Symbol.asyncIterator] ? items[Symbol.asyncIterator]() : items[Symbol.iterator]();
      return new ReadableStream({
        pull: function (c) {
          return Promise.resolve(it.next()).then(function (r) {
            if (r.done) c.close(); else c.enqueue(r.value);
          });
        }
      });
    }
  }

  class WritableStreamDefaultWriter {
    constructor(stream) {
      if (stream[$writer]) throw new TypeError('WritableStream is locked');
      stream[$writer] = this;
      define(this, $stream, stream);
    }
    get closed() { return this[$stream] ? this[$stream][$closed].promise : Promise.reject(new TypeError('Writer is released')); }
    get ready() { return Promise.resolve(); }
    get desiredSize() { return this[$stream] ? this[$stream][$hwm] - this[$stream][$pending] : null; }
    write(chunk) { return this[$stream] ? this[$stream][$write](chunk) : Promise.reject(new TypeError('Writer is released')); }
    close() { return this[$stream] ? this[$stream][$close]() : Promise.reject(new TypeError('Writer is released')); }
    abort(reason) { return this[$stream] ? this[$stream][$abort](reason) : Promise.reject(new TypeError('Writer is released')); }
    releaseLock() {
      if (this[$stream]) this[$stream][$writer] = null;
      this[$stream] = null;
    }
  }

  class WritableStream {
    constructor(sink, strategy) {
      sink = sink || {};
      define(this, $sink, sink);
      define(this, $hwm, strategy && strategy.highWaterMark !== undefined ? strategy.highWaterMark : 1);
      define(this, $pending, 0);
      define(this, $state, 'writable');
      define(this, $writer, null);
      define(this, $closed, deferred());
      this[$closed].promise.catch(function () {});
      var self = this;
      var controller = {
        error: function (e) { self[$failWith](e); },
        signal: typeof G.AbortController === 'function' ? new G.AbortController().signal : undefined
      };
      define(this, $controller, controller);
      define(this, $chain, Promise.resolve(sink.start ? sink.start(controller) : undefined));
      this[$chain].catch(function (e) { self[$failWith](e); });
    }
    [$failWith](e) {
      if (this[$state] === 'errored' || this[$state] === 'closed') return;
      this[$state] = 'errored';
      define(this, $error, e);
      this[$closed].reject(e);
    }
    [$enqueueOp](fn) {
      var self = this;
      var p = this[$chain].then(function () {
        if (self[$state] === 'errored') throw self[$error];
        return fn();
      });
      this[$chain] = p.catch(function (e) { self[$failWith](e); });
      return p;
    }
    [$write](chunk) {
      if (this[$state] !== 'writable') return Promise.reject(this[$error] || new TypeError('The stream is closed'));
      var self = this;
      this[$pending]++;
      return this[$enqueueOp](function () {
        return self[$sink].write ? self[$sink].write(chunk, self[$controller]) : undefined;
      }).then(function (v) { self[$pending]--; return v; }, function (e) { self[$pending]--; throw e; });
    }
    [$close]() {
      if (this[$state] !== 'writable') return Promise.reject(this[$error] || new TypeError('The stream is closed'));
      var self = this;
      this[$state] = 'closing';
      return this[$enqueueOp](function () { return self[$sink].close ? self[$sink].close() : undefined; }).then(function () {
        self[$state] = 'closed';
        self[$closed].resolve();
      });
    }
    [$abort](reason) {
      if (this[$state] === 'closed' || this[$state] === 'errored') return Promise.resolve();
      this[$failWith](reason);
      return Promise.resolve(this[$sink].abort ? this[$sink].abort(reason) : undefined).then(function () {});
    }
    get locked() { return !!this[$writer]; }
    getWriter() { return new WritableStreamDefaultWriter(this); }
    abort(reason) { return this[$writer] ? Promise.reject(new TypeError('WritableStream is locked')) : this[$abort](reason); }
    close() { return this[$writer] ? Promise.reject(new TypeError('WritableStream is locked')) : this[$close](); }
  }

  class TransformStream {
    constructor(transformer, writableStrategy, readableStrategy) {
      var t = transformer || {};
      var rc;
      var readable = new ReadableStream({start: function (c) { rc = c; }}, readableStrategy || {highWaterMark: 0});
      var controller = {
        enqueue: function (chunk) { rc.enqueue(chunk); },
        error: function (e) { rc.error(e); },
        terminate: function () { try { rc.close(); } catch (e) {} },
        get desiredSize() { return rc.desiredSize; }
      };
      var started = Promise.resolve(t.start ? t.start(controller) : undefined);
      var writable = new WritableStream({
        write: function (chunk) {
          return started.then(function () {
            if (t.transform) return t.transform(chunk, controller);
            controller.enqueue(chunk);
          });
        },
        close: function () {
          return started.then(function () { return t.flush ? t.flush(controller) : undefined; }).then(function () { controller.terminate(); });
        },
        abort: function (r) { rc.error(r); }
      }, writableStrategy);
      define(this, 'readable', readable);
      define(this, 'writable', writable);
    }
  }

  class CountQueuingStrategy {
    constructor(o) { define(this, 'highWaterMark', o.highWaterMark); }
    size() { return 1; }
  }
  class ByteLengthQueuingStrategy {
    constructor(o) { define(this, 'highWaterMark', o.highWaterMark); }
    size(chunk) { return chunk.byteLength; }
  }

  define(G, 'ReadableStream', ReadableStream);
  define(G, 'ReadableStreamDefaultReader', ReadableStreamDefaultReader);
  define(G, 'WritableStream', WritableStream);
  define(G, 'WritableStreamDefaultWriter', WritableStreamDefaultWriter);
  define(G, 'TransformStream', TransformStream);
  define(G, 'CountQueuingStrategy', CountQueuingStrategy);
  define(G, 'ByteLengthQueuingStrategy', ByteLengthQueuingStrategy);
})();

(function () {
  function pair(self, transform, flush) {
    var ts = new G.TransformStream({transform: transform, flush: flush});
    define(self, 'readable', ts.readable);
    define(self, 'writable', ts.writable);
  }
  if (missing('TextEncoderStream'))
    define(G, 'TextEncoderStream', class TextEncoderStream {
      constructor() {
        var enc = new G.TextEncoder();
        pair(this, function (chunk, c) { var s = String(chunk); if (s) c.enqueue(enc.encode(s)); });
      }
      get encoding() { return 'utf-8'; }
    });
  if (missing('TextDecoderStream'))
    define(G, 'TextDecoderStream', class TextDecoderStream {
      constructor(label, options) {
        var dec = new G.TextDecoder(label, options);
        define(this, 'encoding', dec.encoding);
        pair(this, function (chunk, c) {
          var s = dec.decode(chunk, {stream: true});
          if (s) c.enqueue(s);
        }, function (c) {
          var s = dec.decode();
          if (s) c.enqueue(s);
        });
      }
    });
  // Placeholders without a native compressor: the bytes pass through as
  // they are.
  ['CompressionStream', 'DecompressionStream'].forEach(function (name) {
    if (!missing(name)) return;
    define(G, name, class {
      constructor(format) {
        if (['gzip', 'deflate', 'deflate-raw'].indexOf(String(format)) < 0) throw new TypeError('Unsupported compression format: ' + format);
        pair(this, function (chunk, c) { c.enqueue(chunk); });
      }
    });
  });
})();
