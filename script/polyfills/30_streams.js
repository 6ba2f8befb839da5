// Readable, writable and transform streams, the queuing strategies, the text
// streams and the compression streams (identity transforms: there is no
// native compressor to call). Loaded on first use.
// lazy: ReadableStream ReadableStreamDefaultReader WritableStream WritableStreamDefaultWriter TransformStream CountQueuingStrategy ByteLengthQueuingStrategy TextEncoderStream TextDecoderStream CompressionStream DecompressionStream
(function () {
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
      if (stream._reader) throw new TypeError('ReadableStream is locked');
      stream._reader = this;
      define(this, '_stream', stream);
      define(this, '_closed', deferred());
      this._closed.promise.catch(function () {});
      if (stream._state === 'closed') this._closed.resolve();
      if (stream._state === 'errored') this._closed.reject(stream._error);
    }
    get closed() { return this._closed.promise; }
    read() {
      var s = this._stream;
      if (!s) return Promise.reject(new TypeError('Reader is released'));
      if (s._queue.length) {
        var chunk = s._queue.shift();
        s._queued -= chunk[1];
        if (s._closeRequested && !s._queue.length) s._finish();
        else s._pull();
        return Promise.resolve({value: chunk[0], done: false});
      }
      if (s._state === 'closed') return Promise.resolve({value: undefined, done: true});
      if (s._state === 'errored') return Promise.reject(s._error);
      var d = deferred();
      s._waiting.push(d);
      s._pull();
      return d.promise;
    }
    releaseLock() {
      if (!this._stream) return;
      var err = new TypeError('Reader released');
      this._stream._waiting.splice(0).forEach(function (d) { d.reject(err); });
      this._stream._reader = null;
      this._stream = null;
    }
    cancel(reason) { return this._stream ? this._stream.cancel(reason, true) : Promise.reject(new TypeError('Reader is released')); }
  }

  class ReadableStream {
    constructor(source, strategy) {
      source = source || {};
      define(this, '_source', source);
      define(this, '_strategy', strategy || {});
      define(this, '_hwm', strategy && strategy.highWaterMark !== undefined ? strategy.highWaterMark : 1);
      define(this, '_queue', []);
      define(this, '_queued', 0);
      define(this, '_waiting', []);
      define(this, '_state', 'readable');
      define(this, '_reader', null);
      define(this, '_started', false);
      define(this, '_pulling', false);
      define(this, '_pullAgain', false);
      define(this, '_closeRequested', false);
      var self = this;
      var controller = {
        enqueue: function (chunk) { self._enqueue(chunk); },
        close: function () {
          if (self._closeRequested || self._state !== 'readable') throw new TypeError('The stream is not readable');
          self._closeRequested = true;
          if (!self._queue.length) self._finish();
        },
        error: function (e) { self._fail(e); },
        get desiredSize() { return self._state === 'readable' ? self._hwm - self._queued : self._state === 'closed' ? 0 : null; },
        byobRequest: null
      };
      define(this, '_controller', controller);
      Promise.resolve(source.start ? source.start(controller) : undefined).then(function () {
        self._started = true;
        self._pull();
      }, function (e) { self._fail(e); });
    }
    _enqueue(chunk) {
      if (this._closeRequested || this._state !== 'readable') throw new TypeError('The stream is not readable');
      if (this._waiting.length) {
        this._waiting.shift().resolve({value: chunk, done: false});
      } else {
        var n = sizeOf(this._strategy, chunk);
        this._queue.push([chunk, n]);
        this._queued += n;
      }
      this._pull();
    }
    _finish() {
      if (this._state !== 'readable') return;
      this._state = 'closed';
      this._waiting.splice(0).forEach(function (d) { d.resolve({value: undefined, done: true}); });
      if (this._reader) this._reader._closed.resolve();
    }
    _fail(e) {
      if (this._state !== 'readable') return;
      this._state = 'errored';
      define(this, '_error', e);
      this._queue.length = 0;
      this._waiting.splice(0).forEach(function (d) { d.reject(e); });
      if (this._reader) this._reader._closed.reject(e);
    }
    _pull() {
      var self = this;
      if (!this._started || this._state !== 'readable' || this._closeRequested || !this._source.pull) return;
      if (this._queued >= this._hwm && !this._waiting.length) return;
      if (this._pulling) { this._pullAgain = true; return; }
      this._pulling = true;
      Promise.resolve().then(function () { return self._source.pull(self._controller); }).then(function () {
        self._pulling = false;
        if (self._pullAgain) { self._pullAgain = false; self._pull(); }
      }, function (e) { self._fail(e); });
    }
    get locked() { return !!this._reader; }
    cancel(reason, fromReader) {
      if (this._reader && !fromReader) return Promise.reject(new TypeError('ReadableStream is locked'));
      if (this._state === 'closed') return Promise.resolve();
      if (this._state === 'errored') return Promise.reject(this._error);
      this._queue.length = 0;
      this._finish();
      var src = this._source;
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
      if (stream._writer) throw new TypeError('WritableStream is locked');
      stream._writer = this;
      define(this, '_stream', stream);
    }
    get closed() { return this._stream ? this._stream._closed.promise : Promise.reject(new TypeError('Writer is released')); }
    get ready() { return Promise.resolve(); }
    get desiredSize() { return this._stream ? this._stream._hwm - this._stream._pending : null; }
    write(chunk) { return this._stream ? this._stream._write(chunk) : Promise.reject(new TypeError('Writer is released')); }
    close() { return this._stream ? this._stream._close() : Promise.reject(new TypeError('Writer is released')); }
    abort(reason) { return this._stream ? this._stream._abort(reason) : Promise.reject(new TypeError('Writer is released')); }
    releaseLock() {
      if (this._stream) this._stream._writer = null;
      this._stream = null;
    }
  }

  class WritableStream {
    constructor(sink, strategy) {
      sink = sink || {};
      define(this, '_sink', sink);
      define(this, '_hwm', strategy && strategy.highWaterMark !== undefined ? strategy.highWaterMark : 1);
      define(this, '_pending', 0);
      define(this, '_state', 'writable');
      define(this, '_writer', null);
      define(this, '_closed', deferred());
      this._closed.promise.catch(function () {});
      var self = this;
      var controller = {
        error: function (e) { self._failWith(e); },
        signal: typeof G.AbortController === 'function' ? new G.AbortController().signal : undefined
      };
      define(this, '_controller', controller);
      define(this, '_chain', Promise.resolve(sink.start ? sink.start(controller) : undefined));
      this._chain.catch(function (e) { self._failWith(e); });
    }
    _failWith(e) {
      if (this._state === 'errored' || this._state === 'closed') return;
      this._state = 'errored';
      define(this, '_error', e);
      this._closed.reject(e);
    }
    _enqueueOp(fn) {
      var self = this;
      var p = this._chain.then(function () {
        if (self._state === 'errored') throw self._error;
        return fn();
      });
      this._chain = p.catch(function (e) { self._failWith(e); });
      return p;
    }
    _write(chunk) {
      if (this._state !== 'writable') return Promise.reject(this._error || new TypeError('The stream is closed'));
      var self = this;
      this._pending++;
      return this._enqueueOp(function () {
        return self._sink.write ? self._sink.write(chunk, self._controller) : undefined;
      }).then(function (v) { self._pending--; return v; }, function (e) { self._pending--; throw e; });
    }
    _close() {
      if (this._state !== 'writable') return Promise.reject(this._error || new TypeError('The stream is closed'));
      var self = this;
      this._state = 'closing';
      return this._enqueueOp(function () { return self._sink.close ? self._sink.close() : undefined; }).then(function () {
        self._state = 'closed';
        self._closed.resolve();
      });
    }
    _abort(reason) {
      if (this._state === 'closed' || this._state === 'errored') return Promise.resolve();
      this._failWith(reason);
      return Promise.resolve(this._sink.abort ? this._sink.abort(reason) : undefined).then(function () {});
    }
    get locked() { return !!this._writer; }
    getWriter() { return new WritableStreamDefaultWriter(this); }
    abort(reason) { return this._writer ? Promise.reject(new TypeError('WritableStream is locked')) : this._abort(reason); }
    close() { return this._writer ? Promise.reject(new TypeError('WritableStream is locked')) : this._close(); }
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
