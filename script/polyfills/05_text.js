// TextEncoder.encodeInto where the native encoder lacks it.
(function () {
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
