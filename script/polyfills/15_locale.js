// The locale methods of numbers, dates and strings follow the English
// formats of the Intl family, which is loaded the first time one of them
// runs. Only where the engine has no Intl of its own.
(function () {
  if (G.Intl) return;
  var I = null;
  function intl() {
    if (!I) I = G.Intl;
    return I;
  }
  define(Number.prototype, 'toLocaleString', function (l, o) { return new (intl().NumberFormat)(l, o).format(this); });
  define(Date.prototype, 'toLocaleDateString', function (l, o) {
    return new (intl().DateTimeFormat)(l, Object.assign({year: 'numeric', month: 'numeric', day: 'numeric'}, o)).format(this);
  });
  define(Date.prototype, 'toLocaleTimeString', function (l, o) {
    return new (intl().DateTimeFormat)(l, Object.assign({hour: 'numeric', minute: '2-digit', second: '2-digit'}, o)).format(this);
  });
  define(Date.prototype, 'toLocaleString', function (l, o) {
    return new (intl().DateTimeFormat)(l, Object.assign({year: 'numeric', month: 'numeric', day: 'numeric', hour: 'numeric', minute: '2-digit', second: '2-digit'}, o)).format(this);
  });
  if (!String.prototype.localeCompare || 'a'.localeCompare('B') > 0)
    define(String.prototype, 'localeCompare', function (that, l, o) { return new (intl().Collator)(l, o).compare(String(this), that); });
})();
