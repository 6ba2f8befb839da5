// TextEncoder.encodeInto where the native encoder lacks it, and the UTF-8
// helpers on the global object.
(function () {
  G.__kxUtf8 = utf8;
  G.__kxUtf8Decode = utf8Decode;

  if (typeof G.TextEncoder === 'function' && !G.TextEncoder.prototype.encodeInto) {
    define(G.TextEncoder.prototype, 'encodeInto', function (src, dest) {
      src = String(src);
      var read = 0, written = 0;
      for (var ch of src) {
        var b = this.encode(ch);
        if (written + b.length > dest.length) break;
        dest.set(b, written);
        written += b.length;
        read += ch.length;
      }
      return {read: read, written: written};
    });
  }
})();
