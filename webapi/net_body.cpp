// Bodies and the objects around them: reading bytes out of script values,
// FormData-like and URLSearchParams-like shapes, header checks, the CORS
// decision and status texts shared by fetch, XMLHttpRequest and beacons;
// the Response and Request constructors with their body readers
// ("<body-consumer>"); FormData ("<formdata>"); the blob URL registry with
// URL.createObjectURL/revokeObjectURL; FileReader; navigator.sendBeacon.
#include <string.h>

#include <initializer_list>

#include "net/kx_net.h"
#include "webapi/webapi_internal.h"

// Turns script values into request bytes and back, and builds the page objects that carry them.
// The byte and serialize functions return buffers the caller frees, and js_request_body_of picks
// among them by the shape of the value. Response, Request and FormData are plain objects completed
// by two support scripts, compiled once per context, which find bytes and entries under
// engine-private keys. Blob URLs, file reads and the compiled functions stay on the context's
// record until js_webapi_teardown, which also ends fetches, XHRs, WebSockets and abort timers.
enum : size_t { BODY_TEXT_CAP = 32u * 1024u * 1024u };


// ---------------------------------------------------------------------------
// Constructors and small helpers
// ---------------------------------------------------------------------------

JSValue js_string_from_bytes(JSContext *ctx, const char *bytes, size_t length) {
  // A NULL pointer or a zero length gives the empty string, so a caller may pass on a buffer it
  // failed to get, as binary_body_text does.
  if (!bytes || length == 0) return JS_NewString(ctx, "");
  // The engine's decoder keeps NUL characters and replaces bad bytes.
  return JS_NewStringLen(ctx, bytes, length);
}


// ---------------------------------------------------------------------------
// Bytes of script values
// ---------------------------------------------------------------------------


static char *dup_bytes(const void *data, size_t length) {
  // The extra byte holds a NUL, so the copy can also be read as a C string, though the count must
  // come from length because the data may contain NULs itself. A length of 0 gives a one-byte
  // buffer and not NULL, and skips memcpy, whose source may then be NULL.
  char *out = (char *)g_malloc(length + 1);
  if (length) memcpy(out, data, length);
  out[length] = '\0';
  return out;
}

// Returns a new buffer to be released with g_free, never NULL, and *length leaves out the closing
// NUL. The sources are tried in order: the value's text when it holds no private bytes, a copy of
// a buffer or view, then an array-like read element by element. Exceptions raised on the way are
// cleared.
char *js_blob_bytes(JSContext *ctx, JSValueConst value, size_t *length) {
  *length = 0;
  JSValue b = kx_js_key_get(ctx, value, KX_JS_KEY_BLOB_BYTES);
  // A value without private bytes is taken as text, so a plain object gives "[object Object]", and
  // one that cannot be converted gives an empty buffer.
  if (JS_IsUndefined(b) || JS_IsNull(b)) {
    const char *text = JS_ToCString(ctx, value);
    if (!text) {
      kx_js_clear_exception(ctx);
      return g_strdup("");
    }
    char *out = g_strdup(text);
    JS_FreeCString(ctx, text);
    *length = strlen(out);
    return out;
  }
  const uint8_t *data;
  size_t n;
  // data points into memory that b keeps alive, so it is copied before b is released.
  if (js_bytes_view(ctx, b, &data, &n)) {
    char *out = dup_bytes(data, n);
    *length = n;
    JS_FreeValue(ctx, b);
    return out;
  }
  // An array-like of byte values. Its length is whatever the object
  // claims (a page can forge one of 4 GiB): one beyond the body limit gives
  // no bytes, before anything is allocated or walked.
  JSValue len_v = JS_GetPropertyStr(ctx, b, "length");
  int32_t claimed = 0;
  if (JS_IsException(len_v) || JS_ToInt32(ctx, &claimed, len_v) < 0) kx_js_clear_exception(ctx);
  JS_FreeValue(ctx, len_v);
  // ToInt32 wraps modulo 2^32 and this cast undoes the sign: a claimed length of 4294967295
  // arrives as -1, turns into 4294967295 again, exceeds the limit of 33554432 and so becomes 0.
  uint32_t count = (uint32_t)claimed;
  if (count > BODY_TEXT_CAP) count = 0;
  char *out = (char *)g_malloc((size_t)count + 1);
  for (uint32_t i = 0; i < count; i++) {
    JSValue v = JS_GetPropertyUint32(ctx, b, i);
    // Starts at 0 for each element, so an unreadable one gives a zero byte and the later ones keep
    // their positions. The mask keeps the low eight bits: 256 is stored as 0 and -1 as 255.
    int32_t byte = 0;
    if (JS_IsException(v) || JS_ToInt32(ctx, &byte, v) < 0) kx_js_clear_exception(ctx);
    JS_FreeValue(ctx, v);
    out[i] = (char)(byte & 0xff);
  }
  out[count] = '\0';
  *length = (size_t)count;
  JS_FreeValue(ctx, b);
  return out;
}

// Unlike js_blob_bytes this can return NULL, which means there is no body: for undefined and null,
// for plain objects without private bytes, and for strings or buffers above BODY_TEXT_CAP. An
// empty string gives a buffer with length 0, so callers can tell an empty body from none. The
// caller frees the result.
char *js_body_bytes(JSContext *ctx, JSValueConst value, size_t *length) {
  *length = 0;
  if (JS_IsUndefined(value) || JS_IsNull(value)) return NULL;
  if (JS_IsString(value)) {
    // The engine reports the length in UTF-8 bytes, so a NUL inside the text is kept and the limit
    // counts bytes and not characters: "é" counts as 2.
    size_t n = 0;
    const char *text = JS_ToCStringLen(ctx, &n, value);
    if (!text) {
      kx_js_clear_exception(ctx);
      return NULL;
    }
    char *out = n > BODY_TEXT_CAP ? NULL : dup_bytes(text, n);
    JS_FreeCString(ctx, text);
    if (out) *length = n;
    return out;
  }
  const uint8_t *data;
  size_t n;
  if (js_bytes_view(ctx, value, &data, &n)) {
    if (n > BODY_TEXT_CAP) return NULL;
    *length = n;
    return dup_bytes(data, n);
  }
  if (!JS_IsObject(value)) return NULL;
  JSValue b = kx_js_key_get(ctx, value, KX_JS_KEY_BLOB_BYTES);
  // Only the presence of the key matters here; js_blob_bytes reads it again for itself, so this
  // reference can go first.
  int has = !JS_IsUndefined(b) && !JS_IsNull(b);
  JS_FreeValue(ctx, b);
  return has ? js_blob_bytes(ctx, value, length) : NULL;
}

// A getter that throws counts as no function. Its exception is cleared, since the caller only
// wants a yes or no.
static int has_function(JSContext *ctx, JSValueConst obj, const char *name) {
  JSValue v = JS_GetPropertyStr(ctx, obj, name);
  if (JS_IsException(v)) {
    kx_js_clear_exception(ctx);
    return 0;
  }
  int is = JS_IsFunction(ctx, v);
  JS_FreeValue(ctx, v);
  return is;
}

// A FormData or URLSearchParams object made by the engine: it holds its
// list under the engine-private key `list`.
static int shape_is(JSContext *ctx, JSValueConst value, int32_t list) {
  // Both signs are needed: a page object that merely has append and getAll fails for lack of the
  // private list, and one whose append was overwritten with a non-function fails the method test.
  // Functions are ruled out at once.
  if (!JS_IsObject(value) || JS_IsFunction(ctx, value)) return 0;
  JSValue v = kx_js_key_get(ctx, value, list);
  int is = JS_IsArray(v) == 1;
  JS_FreeValue(ctx, v);
  return is && has_function(ctx, value, "append") && has_function(ctx, value, "getAll");
}

int js_value_is_form_data(JSContext *ctx, JSValueConst value) {
  return shape_is(ctx, value, KX_JS_KEY_ENTRIES);
}

// Differs from js_value_is_form_data only in the key of the list, and this key is what tells the
// two kinds apart, since the methods tested are the same.
int js_value_is_url_search_params(JSContext *ctx, JSValueConst value) {
  return shape_is(ctx, value, KX_JS_KEY_SEARCH_LIST);
}

// Calls the object's toString, so a page that replaces the method decides the text. The result is
// owned by the caller, and is empty and not NULL when the call throws or there is no such method.
char *js_usp_serialize(JSContext *ctx, JSValueConst value, size_t *length) {
  *length = 0;
  JSValue fn = JS_GetPropertyStr(ctx, value, "toString");
  char *out = NULL;
  if (JS_IsFunction(ctx, fn)) {
    JSValue r = JS_Call(ctx, fn, value, 0, NULL);
    const char *text = JS_IsException(r) ? NULL : JS_ToCString(ctx, r);
    if (text) {
      out = g_strdup(text);
      JS_FreeCString(ctx, text);
    }
    JS_FreeValue(ctx, r);
  }
  JS_FreeValue(ctx, fn);
  if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
  if (!out) out = g_strdup("");
  *length = strlen(out);
  return out;
}

// Writes the entries in list order as multipart/form-data: a line of two dashes and the boundary,
// the part's headers, an empty line, the data and a CRLF. The closing line repeats the boundary
// with two more dashes, and is all that an empty FormData produces. The caller frees the buffer
// and *content_type; an old *content_type is overwritten without being freed, so it must be
// released beforehand.
char *js_form_data_serialize(JSContext *ctx, JSValueConst value, size_t *length,
                             char **content_type) {
  char *boundary = kx_multipart_boundary();
  // The header has to name the very boundary that separates the parts, so both come from the one
  // string, which is freed only after the closing line.
  if (content_type) *content_type = g_strconcat("multipart/form-data; boundary=", boundary, NULL);
  GString *out = g_string_new(NULL);
  JSValue entries = kx_js_key_get(ctx, value, KX_JS_KEY_ENTRIES);
  // -1 marks a value without an entry array: the length is not read and the loop does not run, but
  // the closing line is still written.
  int32_t count = JS_IsArray(entries) == 1 ? 0 : -1;
  if (count == 0) {
    JSValue len_v = JS_GetPropertyStr(ctx, entries, "length");
    if (JS_ToInt32(ctx, &count, len_v) < 0) kx_js_clear_exception(ctx);
    JS_FreeValue(ctx, len_v);
  }
  for (int32_t i = 0; i < count; i++) {
    JSValue entry = JS_GetPropertyUint32(ctx, entries, (uint32_t)i);
    if (JS_IsArray(entry) != 1) {
      JS_FreeValue(ctx, entry);
      continue;
    }
    // An entry holds name, value and perhaps a file name. Reading index 2 of a two-element entry
    // gives undefined, which the file branch takes as no name given.
    JSValue name_v = JS_GetPropertyUint32(ctx, entry, 0);
    JSValue val = JS_GetPropertyUint32(ctx, entry, 1);
    JSValue file_v = JS_GetPropertyUint32(ctx, entry, 2);
    const char *name = JS_ToCString(ctx, name_v);
    if (!name) kx_js_clear_exception(ctx);
    g_string_append_printf(out, "--%s\r\nContent-Disposition: form-data; name=\"", boundary);
    // The name stands between double quotes in a header line, so it goes through the quoting
    // helper. A name that could not be converted is written as empty, and the part is kept.
    kx_multipart_quote_field(out, name ? name : "");
    g_string_append_c(out, '"');
    if (name) JS_FreeCString(ctx, name);
    JSValue b = kx_js_key_get(ctx, val, KX_JS_KEY_BLOB_BYTES);
    // Private bytes make the value a file part with a file name and a type; any other value is
    // written as text with neither.
    if (!JS_IsUndefined(b) && !JS_IsNull(b)) {
      // The name given to append wins over the value's own: append("f", file, "a.txt") sends
      // a.txt, and without the third argument file.name is used. When the chosen one is not a
      // string, "blob" stands in.
      JSValue fname = JS_IsUndefined(file_v) ? JS_GetPropertyStr(ctx, val, "name")
                                             : JS_DupValue(ctx, file_v);
      const char *fn = JS_IsString(fname) ? JS_ToCString(ctx, fname) : NULL;
      g_string_append(out, "; filename=\"");
      kx_multipart_quote_field(out, fn ? fn : "blob");
      g_string_append(out, "\"\r\n");
      if (fn) JS_FreeCString(ctx, fn);
      JS_FreeValue(ctx, fname);
      JSValue type_v = JS_GetPropertyStr(ctx, val, "type");
      const char *type = JS_IsString(type_v) ? JS_ToCString(ctx, type_v) : NULL;
      // A missing or empty type becomes application/octet-stream. The double CRLF ends the part's
      // headers, so the bytes must follow directly.
      g_string_append_printf(out, "Content-Type: %s\r\n\r\n",
                             type && *type ? type : "application/octet-stream");
      if (type) JS_FreeCString(ctx, type);
      JS_FreeValue(ctx, type_v);
      size_t n = 0;
      char *bytes = js_blob_bytes(ctx, val, &n);
      g_string_append_len(out, bytes, (gssize)n);
      g_free(bytes);
      g_string_append(out, "\r\n");
    } else {
      g_string_append(out, "\r\n\r\n");
      size_t n = 0;
      // The length comes from the engine, so text with NULs is appended whole. A value that cannot
      // be converted leaves an empty part rather than none.
      const char *text = JS_ToCStringLen(ctx, &n, val);
      if (text) {
        g_string_append_len(out, text, (gssize)n);
        JS_FreeCString(ctx, text);
      } else {
        kx_js_clear_exception(ctx);
      }
      g_string_append(out, "\r\n");
    }
    JS_FreeValue(ctx, b);
    JS_FreeValue(ctx, name_v);
    JS_FreeValue(ctx, val);
    JS_FreeValue(ctx, file_v);
    JS_FreeValue(ctx, entry);
    // Cleared at the end of each entry, so one that failed to read does not disturb the calls made
    // for the next.
    if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
  }
  JS_FreeValue(ctx, entries);
  g_string_append_printf(out, "--%s--\r\n", boundary);
  g_free(boundary);
  *length = out->len;
  return g_string_free(out, FALSE);
}

// ---------------------------------------------------------------------------
// Headers, CORS and status texts
// ---------------------------------------------------------------------------

int js_header_name_is_token(const char *name) {
  // An empty or NULL name is no token. The range keeps printable ASCII without the space, and the
  // list then takes out the separators: "X-Id" passes, "X Id" fails on the space (0x20) and "a:b"
  // on the colon.
  if (!name || !*name) return 0;
  for (const unsigned char *p = (const unsigned char *)name; *p; p++) {
    if (*p < 0x21 || *p > 0x7e) return 0;
    if (strchr("\"(),/:;<=>?@[\\]{}", *p)) return 0;
  }
  return 1;
}

// Compares without regard to ASCII case, first with whole names and then with the two prefixes:
// "Cookie" and "Sec-Fetch-Mode" are forbidden, "Cookies" is not. A NULL name counts as forbidden.
int js_header_name_is_forbidden(const char *name) {
  static const char *const names[] = {
      "accept-charset", "accept-encoding", "access-control-request-headers",
      "access-control-request-method", "connection", "content-length", "cookie", "cookie2",
      "date", "dnt", "expect", "host", "keep-alive", "origin", "referer", "te", "trailer",
      "transfer-encoding", "upgrade", "via"};
  if (!name) return 1;
  for (const char *n : names)
    if (g_ascii_strcasecmp(name, n) == 0) return 1;
  return g_ascii_strncasecmp(name, "proxy-", 6) == 0 || g_ascii_strncasecmp(name, "sec-", 4) == 0;
}

// Returns a static string that must not be freed. A code that is not in the table, such as 299,
// gives the empty string and not NULL.
const char *js_http_status_text(uint32_t status) {
  static const struct {
    uint32_t code;
    const char *text;
  } table[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"},
      {202, "Accepted"}, {203, "Non-Authoritative Information"}, {204, "No Content"},
      {205, "Reset Content"}, {206, "Partial Content"}, {300, "Multiple Choices"},
      {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"}, {304, "Not Modified"},
      {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"},
      {401, "Unauthorized"}, {403, "Forbidden"}, {404, "Not Found"},
      {405, "Method Not Allowed"}, {406, "Not Acceptable"}, {408, "Request Timeout"},
      {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"},
      {412, "Precondition Failed"}, {413, "Payload Too Large"},
      {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {418, "I'm a teapot"},
      {422, "Unprocessable Entity"}, {425, "Too Early"}, {426, "Upgrade Required"},
      {428, "Precondition Required"}, {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
  };
  for (const auto &row : table)
    if (row.code == status) return row.text;
  return "";
}

// Hands init to the page's Headers constructor, looked up on the global object at each call. The
// result is always a new object owned by the caller: a plain one when the constructor cannot be
// used, and an empty plain one if init is then no object either.
JSValue js_make_headers(JSContext *ctx, JSValueConst init) {
  JSValue global = JS_GetGlobalObject(ctx);
  JSValue ctor = JS_GetPropertyStr(ctx, global, "Headers");
  JS_FreeValue(ctx, global);
  if (JS_IsException(ctor)) kx_js_clear_exception(ctx);
  if (JS_IsConstructor(ctx, ctor)) {
    JSValue arg = JS_DupValue(ctx, init);
    JSValue made = JS_CallConstructor(ctx, ctor, 1, &arg);
    JS_FreeValue(ctx, arg);
    JS_FreeValue(ctx, ctor);
    if (!JS_IsException(made)) return made;
    // A constructor that throws on this init ends up at the plain object below too, not just a
    // missing one, so the caller does not see the exception.
    kx_js_clear_exception(ctx);
  } else {
    JS_FreeValue(ctx, ctor);
  }
  // Without the Headers class the members are kept as plain properties
  // under lower-cased names, so pages can still read them.
  JSValue plain = JS_NewObject(ctx);
  if (!JS_IsObject(init)) return plain;
  JSPropertyEnum *tab = NULL;
  uint32_t len = 0;
  if (JS_GetOwnPropertyNames(ctx, &tab, &len, init, JS_GPN_STRING_MASK | JS_GPN_ENUM_ONLY) < 0) {
    kx_js_clear_exception(ctx);
    return plain;
  }
  for (uint32_t i = 0; i < len; i++) {
    const char *name = JS_AtomToCString(ctx, tab[i].atom);
    JSValue v = JS_GetProperty(ctx, init, tab[i].atom);
    if (name && !JS_IsException(v)) {
      // Lower-casing puts "Accept" and "accept" on the same property, where the later one replaces
      // the earlier.
      char *lower = g_ascii_strdown(name, -1);
      JS_SetPropertyStr(ctx, plain, lower, JS_ToString(ctx, v));
      g_free(lower);
    }
    if (name) JS_FreeCString(ctx, name);
    JS_FreeValue(ctx, v);
    if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
  }
  JS_FreePropertyEnum(ctx, tab, len);
  return plain;
}

// ---------------------------------------------------------------------------
// Support functions compiled once per context
// ---------------------------------------------------------------------------

// Called once with the engine-private keys of the body buffer and of Blob
// bytes; returns the attach function.
static const char k_body_consumer_script[] = R"JS((function (BODY, BLOB) {
  function hide(o, k, v) {
    Object.defineProperty(o, k, { value: v, writable: true, configurable: true });
  }
  function bytesOf(r) {
    if (r[BODY] instanceof ArrayBuffer) return new Uint8Array(r[BODY]);
    var s = r.body == null ? '' : String(r.body);
    if (typeof TextEncoder === 'function') return new TextEncoder().encode(s);
    var bin = unescape(encodeURIComponent(s)), b = new Uint8Array(bin.length);
    for (var i = 0; i < bin.length; i++) b[i] = bin.charCodeAt(i) & 255;
    return b;
  }
  function decode(b) {
    if (typeof TextDecoder === 'function') return new TextDecoder('utf-8').decode(b);
    var bin = '';
    for (var i = 0; i < b.length; i += 8192)
      bin += String.fromCharCode.apply(null, b.subarray(i, i + 8192));
    try { return decodeURIComponent(escape(bin)); } catch (e) { return bin; }
  }
  function use(r) {
    if (r.bodyUsed) return Promise.reject(new TypeError('Already read'));
    r.bodyUsed = true;
    return null;
  }
  function attach(r) {
    r.text = function () { return use(r) || Promise.resolve(decode(bytesOf(r))); };
    r.json = function () {
      return use(r) || new Promise(function (ok) { ok(JSON.parse(decode(bytesOf(r)))); });
    };
    r.arrayBuffer = function () { return use(r) || Promise.resolve(bytesOf(r).slice().buffer); };
    r.bytes = function () { return use(r) || Promise.resolve(bytesOf(r)); };
    r.blob = function () {
      var u = use(r);
      if (u) return u;
      var ct = '';
      try { if (r.headers && typeof r.headers.get === 'function') ct = r.headers.get('content-type') || ''; }
      catch (e) {}
      var b = bytesOf(r);
      if (typeof Blob === 'function') return Promise.resolve(new Blob([b], { type: ct }));
      var blob = { type: ct, size: b.length };
      hide(blob, BLOB, b.slice());
      return Promise.resolve(blob);
    };
    r.formData = function () {
      var u = use(r);
      if (u) return u;
      var fd = new FormData(), text = decode(bytesOf(r));
      if (text) text.split('&').forEach(function (piece) {
        var k = piece.indexOf('=');
        if (k < 0) { fd.append(decodeURIComponent(piece), ''); return; }
        fd.append(decodeURIComponent(piece.slice(0, k).replace(/\+/g, ' ')),
                  decodeURIComponent(piece.slice(k + 1).replace(/\+/g, ' ')));
      });
      return Promise.resolve(fd);
    };
    r.clone = function () {
      var c = {};
      Object.keys(r).forEach(function (k) { c[k] = r[k]; });
      c.bodyUsed = false;
      if (r[BODY] !== undefined) hide(c, BODY, r[BODY]);
      return attach(c);
    };
    return r;
  }
  return attach;
})
)JS";

// The FormData methods and iterators over the entries the object holds
// under the engine-private key ENTRIES (handed over once).
static const char k_formdata_script[] = R"JS((function (ENTRIES) {
  function list(fd) {
    if (!Array.isArray(fd[ENTRIES]))
      Object.defineProperty(fd, ENTRIES, { value: [], writable: true, configurable: true });
    return fd[ENTRIES];
  }
  // A blob value is held as a file: one given a file name becomes a file of
  // that name, a blob that is no file one named "blob"; get, getAll and
  // the iterators hand out that file.
  function entry(name, value, args) {
    var filename = args.length > 2 && typeof args[2] === 'string' ? args[2] : undefined;
    var B = globalThis.Blob, F = globalThis.File;
    if (typeof B === 'function' && typeof F === 'function' && value instanceof B &&
        (filename !== undefined || !(value instanceof F))) {
      var options = { type: value.type };
      if (value instanceof F) options.lastModified = value.lastModified;
      value = new F([value], filename !== undefined ? filename : 'blob', options);
    }
    return filename !== undefined ? [name, value, filename] : [name, value];
  }
  return function finish(fd) {
    fd.append = function (name, value) {
      if (arguments.length < 2) return;
      list(fd).push(entry(name, value, arguments));
    };
    fd.set = function (name, value) {
      if (arguments.length < 2) return;
      var key;
      try { key = `${name}`; } catch (x) { return; }  // ToString: symbols throw
      var out = [], done = false, e = entry(name, value, arguments);
      list(fd).forEach(function (x) {
        if (String(x[0]) !== key) out.push(x);
        else if (!done) { out.push(e); done = true; }
      });
      if (!done) out.push(e);
      list(fd);
      fd[ENTRIES] = out;
    };
    fd.get = function (name) {
      if (arguments.length < 1) return null;
      var key = String(name), l = list(fd);
      for (var i = 0; i < l.length; i++) if (String(l[i][0]) === key) return l[i][1];
      return null;
    };
    fd.getAll = function (name) {
      if (arguments.length < 1) return [];
      var key = String(name);
      return list(fd).filter(function (x) { return String(x[0]) === key; })
                     .map(function (x) { return x[1]; });
    };
    fd.has = function (name) { return fd.get(name) !== null; };
    fd['delete'] = function (name) {
      var key = String(name);
      fd[ENTRIES] = list(fd).filter(function (x) {
        try { return String(x[0]) !== key; } catch (e) { return false; }
      });
    };
    fd.forEach = function (cb) {
      if (typeof cb !== 'function') return;
      var l = list(fd), n = l.length;
      for (var i = 0; i < n; i++) {
        try { cb(l[i][1], l[i][0], fd); } catch (e) {}
      }
    };
    fd.entries = function* () { var l = list(fd); for (var i = 0; i < l.length; i++) yield [l[i][0], l[i][1]]; };
    fd.keys = function* () { var l = list(fd); for (var i = 0; i < l.length; i++) yield l[i][0]; };
    fd.values = function* () { var l = list(fd); for (var i = 0; i < l.length; i++) yield l[i][1]; };
    fd[Symbol.iterator] = fd.entries;
    return fd;
  };
})
)JS";

// Compiles a support function once per context: the script is a function
// of the engine-private keys `keys` (`count` of them), called once with
// their symbols. A failure is retried at the next use. Returns a new
// reference or undefined.
static JSValue support_fn(JSContext *ctx, JSValue *slot, int32_t *ready, const char *source,
                          const char *name, const int32_t *keys, int count) {
  // *slot and *ready change together and only on success. A set flag therefore means that the slot
  // holds a reference, which js_webapi_teardown relies on when it frees the functions.
  if (!*ready) {
    JSValue maker = JS_Eval(ctx, source, strlen(source), name, JS_EVAL_TYPE_GLOBAL);
    // Room for two keys, so count must not exceed 2; the callers pass 2 and 1.
    JSValue symbols[2];
    for (int i = 0; i < count; i++) symbols[i] = kx_js_key_symbol(ctx, keys[i]);
    // The call leaves the symbols in the closure of the function it returns. If the evaluation
    // failed, maker is the exception marker and is passed on to the check below.
    JSValue fn = JS_IsFunction(ctx, maker) ? JS_Call(ctx, maker, JS_UNDEFINED, count, symbols)
                                           : JS_DupValue(ctx, maker);
    for (int i = 0; i < count; i++) JS_FreeValue(ctx, symbols[i]);
    JS_FreeValue(ctx, maker);
    if (JS_IsException(fn) || !JS_IsFunction(ctx, fn)) {
      if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
      JS_FreeValue(ctx, fn);
      return JS_UNDEFINED;
    }
    *slot = fn;
    *ready = 1;
  }
  // The slot keeps its own reference and the caller gets a second one, which run_support frees.
  return JS_DupValue(ctx, *slot);
}

// Takes over fn and frees it. The undefined that support_fn returns after a failure just leaves
// the object without its methods; an exception from the call is cleared and not reported.
static void run_support(JSContext *ctx, JSValue fn, JSValueConst object) {
  if (JS_IsFunction(ctx, fn)) JS_FreeValue(ctx, JS_Call(ctx, fn, JS_UNDEFINED, 1, &object));
  JS_FreeValue(ctx, fn);
  if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
}

// Adds text, json, arrayBuffer, bytes, blob, formData and clone. Each reader fetches its data when
// called: the buffer under KX_JS_KEY_BODY_BUFFER if there is one, else the UTF-8 bytes of `body`.
// The first read sets bodyUsed, so text() followed by json() rejects the second; clone() gives a
// copy with bodyUsed false again. Without a context record the object is left unchanged.
void js_attach_body_consumers(kx_js *js, JSContext *ctx, JSValueConst object) {
  if (!js) return;
  static const int32_t keys[] = {KX_JS_KEY_BODY_BUFFER, KX_JS_KEY_BLOB_BYTES};
  run_support(ctx,
              support_fn(ctx, &js->body_consumer_fn, &js->body_consumer_ready,
                         k_body_consumer_script, "<body-consumer>", keys, 2),
              object);
}

// Adds the FormData methods, which work on the array under KX_JS_KEY_ENTRIES that
// js_form_data_serialize reads as well. Both sides depend on entries of the form [name, value] or
// [name, value, filename], so a change of that shape has to be made in the script and in C
// together.
void js_finish_form_data(kx_js *js, JSContext *ctx, JSValueConst object) {
  if (!js) return;
  static const int32_t keys[] = {KX_JS_KEY_ENTRIES};
  run_support(ctx,
              support_fn(ctx, &js->formdata_fn, &js->formdata_ready, k_formdata_script,
                         "<formdata>", keys, 1),
              object);
}

// ---------------------------------------------------------------------------
// Response and Request
// ---------------------------------------------------------------------------

JSValue js_make_blob(JSContext *ctx, const void *bytes, size_t length, const char *type) {
  JSValue global = JS_GetGlobalObject(ctx);
  JSValue ctor = JS_GetPropertyStr(ctx, global, "Blob");
  JS_FreeValue(ctx, global);
  // Stays null when there is no Blob constructor or it throws. Exceptions are cleared at the end,
  // so a caller has only to test for null.
  JSValue out = JS_NULL;
  if (JS_IsConstructor(ctx, ctor)) {
    JSValue parts = JS_NewArray(ctx);
    // The bytes are copied into a new ArrayBuffer, so the caller keeps its own buffer and may free
    // it after the call.
    JS_SetPropertyUint32(ctx, parts, 0, JS_NewArrayBufferCopy(ctx, (const uint8_t *)bytes, length));
    JSValue options = JS_NewObject(ctx);
    if (type && *type) JS_SetPropertyStr(ctx, options, "type", JS_NewString(ctx, type));
    JSValue args[2] = {parts, options};
    out = JS_CallConstructor(ctx, ctor, 2, args);
    if (JS_IsException(out)) out = JS_NULL;
    JS_FreeValue(ctx, parts);
    JS_FreeValue(ctx, options);
  }
  JS_FreeValue(ctx, ctor);
  if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
  return out;
}

// The bytes of a body given as an ArrayBuffer, a view on one or a Blob, as
// a new ArrayBuffer that the body readers take them from; undefined for
// any other value, whose text is the body.
static JSValue binary_body(JSContext *ctx, JSValueConst value) {
  const uint8_t *data;
  size_t n;
  // The copy cuts the tie to the page's buffer: writing to a Uint8Array after passing it to `new
  // Response` does not change what the readers return.
  if (js_bytes_view(ctx, value, &data, &n)) return JS_NewArrayBufferCopy(ctx, data, n);
  if (!JS_IsObject(value)) return JS_UNDEFINED;
  JSValue b = kx_js_key_get(ctx, value, KX_JS_KEY_BLOB_BYTES);
  int blob = !JS_IsUndefined(b) && !JS_IsNull(b);
  JS_FreeValue(ctx, b);
  if (!blob) return JS_UNDEFINED;
  char *bytes = js_blob_bytes(ctx, value, &n);
  // JS_NewArrayBufferCopy makes its own copy, so the buffer from js_blob_bytes is freed right
  // after.
  JSValue buffer = JS_NewArrayBufferCopy(ctx, (const uint8_t *)bytes, n);
  g_free(bytes);
  return buffer;
}

// The text form of a binary body (its bytes as UTF-8), for `body`.
static JSValue binary_body_text(JSContext *ctx, JSValueConst buffer) {
  size_t n = 0;
  uint8_t *data = JS_GetArrayBuffer(ctx, &n, buffer);
  return js_string_from_bytes(ctx, (const char *)data, data ? n : 0);
}

static JSValue kx_window_response_ctor(JSContext *ctx, JSValueConst new_target, int argc,
                                       JSValueConst *argv) {
  (void)new_target;
  kx_js *js = kx_js_from_context(ctx);
  JSValue body;
  // Bytes stay bytes: buffers, views and Blobs are read back as given.
  JSValue buffer = argc >= 1 ? binary_body(ctx, argv[0]) : JS_UNDEFINED;
  // No argument, undefined and null give an empty body. Other values without bytes are converted,
  // so `new Response(5)` has the body "5", and one whose conversion throws gives an empty body as
  // well.
  if (argc < 1 || JS_IsUndefined(argv[0]) || JS_IsNull(argv[0])) {
    body = JS_NewString(ctx, "");
  } else if (!JS_IsUndefined(buffer)) {
    // For bytes, `body` is only a readable form: decoding replaces invalid sequences and cannot be
    // undone, which is why the readers take the separate buffer.
    body = binary_body_text(ctx, buffer);
  } else {
    body = JS_ToString(ctx, argv[0]);
    if (JS_IsException(body)) {
      kx_js_clear_exception(ctx);
      body = JS_NewString(ctx, "");
    }
  }
  // The default holds unless init brings a value that converts: a status of "404" becomes 404,
  // while one whose conversion throws is set back to 200, because the failed call may have
  // overwritten the variable.
  int32_t status = 200;
  JSValue status_text = JS_NewString(ctx, "");
  JSValue headers_init = JS_UNDEFINED;
  if (argc >= 2 && JS_IsObject(argv[1])) {
    JSValue s = kx_js_dict_get(ctx, argv[1], "status");
    if (!JS_IsUndefined(s) && JS_ToInt32(ctx, &status, s) < 0) {
      kx_js_clear_exception(ctx);
      status = 200;
    }
    JS_FreeValue(ctx, s);
    JSValue t = kx_js_dict_get(ctx, argv[1], "statusText");
    if (!JS_IsUndefined(t) && !JS_IsNull(t)) {
      JSValue text = JS_ToString(ctx, t);
      if (JS_IsException(text)) {
        kx_js_clear_exception(ctx);
      } else {
        // The default text is released only once its replacement exists, so status_text holds a
        // valid string on either path.
        JS_FreeValue(ctx, status_text);
        status_text = text;
      }
    }
    JS_FreeValue(ctx, t);
    headers_init = kx_js_dict_get(ctx, argv[1], "headers");
  }
  JSValue r = JS_NewObject(ctx);
  JS_SetPropertyStr(ctx, r, "body", body);
  JS_SetPropertyStr(ctx, r, "bodyUsed", JS_FALSE);
  JS_SetPropertyStr(ctx, r, "status", JS_NewInt32(ctx, status));
  JS_SetPropertyStr(ctx, r, "statusText", status_text);
  // Worked out once from the status: 204 gives true and 304 false. A page that later writes to
  // status does not change it.
  JS_SetPropertyStr(ctx, r, "ok", JS_NewBool(ctx, status >= 200 && status <= 299));
  JS_SetPropertyStr(ctx, r, "type", JS_NewString(ctx, "default"));
  JS_SetPropertyStr(ctx, r, "url", JS_NewString(ctx, ""));
  JS_SetPropertyStr(ctx, r, "redirected", JS_FALSE);
  JS_SetPropertyStr(ctx, r, "headers", js_make_headers(ctx, headers_init));
  JS_FreeValue(ctx, headers_init);
  // Set only for binary bodies. The readers test this key first, and its absence tells them to
  // encode the text in `body`.
  if (!JS_IsUndefined(buffer)) kx_js_key_set(ctx, r, KX_JS_KEY_BODY_BUFFER, buffer);
  js_attach_body_consumers(js, ctx, r);
  return r;
}

namespace {

// Pairs the word a page writes with the constant used in C. The tables serve both directions:
// member_word parses with them, and the two name functions look the word up from the value.
struct mode_word {
  const char *name;
  int32_t value;
};

const mode_word kModes[] = {{"cors", KX_REQUEST_CORS},
                            {"no-cors", KX_REQUEST_NO_CORS},
                            {"same-origin", KX_REQUEST_SAME_ORIGIN},
                            {"navigate", KX_REQUEST_NAVIGATE}};
const mode_word kCredentials[] = {{"omit", KX_CREDENTIALS_OMIT},
                                  {"same-origin", KX_CREDENTIALS_SAME_ORIGIN},
                                  {"include", KX_CREDENTIALS_INCLUDE}};

// The word of member `name` of `from` among `words`: 1 with *value set,
// 0 when the member is undefined (or `from` no object), -1 for another
// word (with `strict`, a TypeError is then thrown). A member that does not
// convert to a string leaves its exception.
template <size_t N>
int member_word(JSContext *ctx, JSValueConst from, const char *name, const mode_word (&words)[N],
                int strict, int32_t *value) {
  if (!JS_IsObject(from)) return 0;
  JSValue v = JS_GetPropertyStr(ctx, from, name);
  if (JS_IsException(v)) return -1;
  if (JS_IsUndefined(v)) return 0;
  // Without `strict` only a real string counts, so an input object whose mode is 5 is treated as
  // having none. With `strict` the value is converted first, and 5 then fails as the unknown word
  // "5".
  if (!strict && !JS_IsString(v)) {
    JS_FreeValue(ctx, v);
    return 0;
  }
  const char *text = JS_ToCString(ctx, v);
  JS_FreeValue(ctx, v);
  if (!text) return -1;
  int found = -1;
  for (const mode_word &w : words)
    if (strcmp(text, w.name) == 0) {
      *value = w.value;
      found = 1;
    }
  // The message quotes text, so the throw has to come before the string is freed. The match is
  // exact: "CORS" is not found and throws here.
  if (found < 0 && strict)
    JS_ThrowTypeError(ctx, "'%s' is not a valid value for the request's %s", text, name);
  JS_FreeCString(ctx, text);
  // Without `strict` an unknown word is the same as a missing member: 0 is returned, *value is
  // untouched and the caller's default stands.
  return found < 0 && !strict ? 0 : found;
}

}  // namespace

// The init is read strictly and wins; the input is asked only for a member the init leaves
// undefined. An input with credentials "include" and an init of {mode: "same-origin"} thus give
// same-origin and include. Returns 1 with both outputs written, or 0 with an exception pending and
// the outputs untouched.
int js_request_modes(JSContext *ctx, JSValueConst input, JSValueConst init,
                     kx_request_mode *mode, kx_request_credentials *credentials) {
  int32_t m = KX_REQUEST_CORS, c = KX_CREDENTIALS_SAME_ORIGIN;
  int got = member_word(ctx, init, "mode", kModes, 1, &m);
  if (got < 0) return 0;
  // A page never makes a navigation request of its own.
  if (got > 0 && m == KX_REQUEST_NAVIGATE) {
    JS_ThrowTypeError(ctx, "a request of mode 'navigate' cannot be made by a page");
    return 0;
  }
  // A mode of "navigate" on the input is lowered to same-origin and not refused; only one in the
  // init throws. An input that is a string has no members, so the default cors remains.
  if (got == 0 && member_word(ctx, input, "mode", kModes, 0, &m) > 0 && m == KX_REQUEST_NAVIGATE)
    m = KX_REQUEST_SAME_ORIGIN;
  got = member_word(ctx, init, "credentials", kCredentials, 1, &c);
  if (got < 0) return 0;
  if (got == 0) member_word(ctx, input, "credentials", kCredentials, 0, &c);
  // The reads of the input ignore a result of -1, so a getter there that threw is noticed only
  // through its pending exception.
  if (JS_HasException(ctx)) return 0;
  *mode = (kx_request_mode)m;
  *credentials = (kx_request_credentials)c;
  return 1;
}

// Returns a static word. A value that is not in the table gives "cors", the same default that
// js_request_modes starts from.
const char *js_request_mode_name(kx_request_mode mode) {
  for (const mode_word &w : kModes)
    if (w.value == mode) return w.name;
  return "cors";
}

const char *js_request_credentials_name(kx_request_credentials credentials) {
  for (const mode_word &w : kCredentials)
    if (w.value == credentials) return w.name;
  return "same-origin";
}

// Gathers url, method, headers and body as owned references, first from an input object and then
// from the init, builds the result from them and frees them at the end. The modes are checked
// first, so the early return with an exception has nothing to release.
static JSValue kx_window_request_ctor(JSContext *ctx, JSValueConst new_target, int argc,
                                      JSValueConst *argv) {
  (void)new_target;
  kx_js *js = kx_js_from_context(ctx);
  JSValueConst input = argc >= 1 ? argv[0] : JS_UNDEFINED;
  kx_request_mode mode = KX_REQUEST_CORS;
  kx_request_credentials credentials = KX_CREDENTIALS_SAME_ORIGIN;
  if (!js_request_modes(ctx, input, argc >= 2 ? argv[1] : JS_UNDEFINED, &mode, &credentials))
    return JS_EXCEPTION;
  JSValue url_v = JS_UNDEFINED, method_v = JS_UNDEFINED, headers_v = JS_UNDEFINED,
          body_v = JS_UNDEFINED;
  if (JS_IsObject(input)) {
    url_v = kx_js_dict_get(ctx, input, "url");
    method_v = kx_js_dict_get(ctx, input, "method");
    headers_v = kx_js_dict_get(ctx, input, "headers");
    body_v = kx_js_dict_get(ctx, input, "body");
  } else if (argc >= 1) {
    url_v = JS_DupValue(ctx, input);
  }
  if (argc >= 2 && JS_IsObject(argv[1])) {
    static const char *const names[] = {"method", "headers", "body"};
    // Runs parallel to names, index by index. The url is not among them, since it comes from the
    // input alone.
    JSValue *slots[] = {&method_v, &headers_v, &body_v};
    for (int i = 0; i < 3; i++) {
      JSValue v = kx_js_dict_get(ctx, argv[1], names[i]);
      // An undefined member keeps the input's value, but null replaces it, so {body: null} drops
      // the body of a Request given as input.
      if (JS_IsUndefined(v)) continue;
      JS_FreeValue(ctx, *slots[i]);
      *slots[i] = v;
    }
  }
  char *url = NULL;
  if (!JS_IsUndefined(url_v)) {
    const char *text = JS_ToCString(ctx, url_v);
    if (text) {
      const char *base = kx_js_current_url(js);
      // Relative text is resolved against the page's URL. Without a page URL, or when resolving
      // fails, the text is kept as given, so a bad URL does not make the constructor throw.
      url = *base ? kx_url_resolve(base, text) : NULL;
      if (!url) url = g_strdup(text);
      JS_FreeCString(ctx, text);
    } else {
      kx_js_clear_exception(ctx);
    }
  }
  char *method = NULL;
  if (!JS_IsUndefined(method_v)) {
    const char *text = JS_ToCString(ctx, method_v);
    // The method is put in upper case, "patch" becoming "PATCH". An empty or unconvertible one
    // leaves method NULL, which turns into "GET" below.
    if (text && *text) method = g_ascii_strup(text, -1);
    if (text) JS_FreeCString(ctx, text);
    else kx_js_clear_exception(ctx);
  }
  JSValue r = JS_NewObject(ctx);
  JS_SetPropertyStr(ctx, r, "url", JS_NewString(ctx, url ? url : ""));
  JS_SetPropertyStr(ctx, r, "method", JS_NewString(ctx, method ? method : "GET"));
  JS_SetPropertyStr(ctx, r, "headers", js_make_headers(ctx, headers_v));
  // The property gets a reference of its own, since body_v is still needed for the buffer below
  // and is freed at the end. undefined and null both read as null.
  JS_SetPropertyStr(ctx, r, "body",
                    JS_IsUndefined(body_v) || JS_IsNull(body_v) ? JS_NULL : JS_DupValue(ctx, body_v));
  JS_SetPropertyStr(ctx, r, "bodyUsed", JS_FALSE);
  // The mode and credentials mode of the init, else of a Request given as
  // the input, which fetch sends the request with.
  JS_SetPropertyStr(ctx, r, "mode", JS_NewString(ctx, js_request_mode_name(mode)));
  JS_SetPropertyStr(ctx, r, "credentials",
                    JS_NewString(ctx, js_request_credentials_name(credentials)));
  static const char *const fixed[][2] = {{"cache", "default"},
                                         {"redirect", "follow"},
                                         {"referrer", "about:client"},
                                         {"referrerPolicy", ""},
                                         {"integrity", ""}};
  // These members are constants: neither the input nor the init is asked for them.
  for (const auto &f : fixed) JS_SetPropertyStr(ctx, r, f[0], JS_NewString(ctx, f[1]));
  JS_SetPropertyStr(ctx, r, "keepalive", JS_FALSE);
  JS_SetPropertyStr(ctx, r, "destination", JS_NewString(ctx, ""));
  // The readers take a binary body's bytes; `body` keeps the value itself.
  JSValue buffer = binary_body(ctx, body_v);
  if (!JS_IsUndefined(buffer)) kx_js_key_set(ctx, r, KX_JS_KEY_BODY_BUFFER, buffer);
  js_attach_body_consumers(js, ctx, r);
  g_free(url);
  g_free(method);
  JS_FreeValue(ctx, url_v);
  JS_FreeValue(ctx, method_v);
  JS_FreeValue(ctx, headers_v);
  JS_FreeValue(ctx, body_v);
  return r;
}

// ---------------------------------------------------------------------------
// FormData
// ---------------------------------------------------------------------------

// Decodes one urlencoded component ("+" as space, %XX escapes).
static char *form_decode(const char *text, size_t length) {
  GString *out = g_string_sized_new(length);
  for (size_t i = 0; i < length; i++) {
    char c = text[i];
    if (c == '+') {
      g_string_append_c(out, ' ');
    } else if (c == '%' && i + 2 < length && g_ascii_isxdigit(text[i + 1]) &&
               g_ascii_isxdigit(text[i + 2])) {
      g_string_append_c(out, (char)(g_ascii_xdigit_value(text[i + 1]) * 16 +
                                    g_ascii_xdigit_value(text[i + 2])));
      // Skips the two digits; the loop's own step takes care of the percent sign.
      i += 2;
    } else {
      g_string_append_c(out, c);
    }
  }
  return g_string_free(out, FALSE);
}

// Appends the successful controls of `form` as [name, value] entries, read
// back from the form layer's urlencoded form data set.
static void form_data_from_form(JSContext *ctx, JSValueConst entries, kx_node *form) {
  GString *set = g_string_new(NULL);
  int first = 1;
  kx_form_collect_inputs(form, form, kx_node_root(form), set, &first, NULL);
  uint32_t index = 0;
  // Walks the pairs in place. In "a=1&b=2" the first turn has len 3 and name_len 1, so the value
  // is 3 - 1 - 1 = 1 byte long; p then moves 3 bytes on and steps over the ampersand.
  for (const char *p = set->str; *p;) {
    const char *end = strchr(p, '&');
    size_t len = end ? (size_t)(end - p) : strlen(p);
    // Bounded by len, so that in "a&b=2" the equals sign of the second pair is not taken for the
    // first. A piece without one becomes a name with an empty value.
    const char *eq = (const char *)memchr(p, '=', len);
    size_t name_len = eq ? (size_t)(eq - p) : len;
    // Splitting comes before decoding: an escaped "&" or "=" inside a name or value is still %26
    // or %3D while the separators are searched for.
    char *name = form_decode(p, name_len);
    char *value = eq ? form_decode(eq + 1, len - name_len - 1) : g_strdup("");
    JSValue pair = JS_NewArray(ctx);
    JS_SetPropertyUint32(ctx, pair, 0, js_string_from_bytes(ctx, name, strlen(name)));
    JS_SetPropertyUint32(ctx, pair, 1, js_string_from_bytes(ctx, value, strlen(value)));
    JS_SetPropertyUint32(ctx, entries, index++, pair);
    g_free(name);
    g_free(value);
    p += len;
    if (*p == '&') p++;
  }
  g_string_free(set, TRUE);
}

static JSValue kx_window_form_data_ctor(JSContext *ctx, JSValueConst new_target, int argc,
                                        JSValueConst *argv) {
  (void)new_target;
  kx_js *js = kx_js_from_context(ctx);
  JSValue fd = JS_NewObject(ctx);
  if (JS_IsException(fd)) return fd;
  JSValue entries = JS_NewArray(ctx);
  if (argc >= 1 && JS_IsObject(argv[0])) {
    // The node behind a wrapper: the Element class's opaque.
    kx_node *node = (kx_node *)JS_GetOpaque(argv[0], kx_js_class_id(KX_JS_CLASS_ELEMENT));
    // Only the wrapper of a form element fills the list. JS_GetOpaque gives NULL for an object of
    // another class, and such an argument leaves the FormData empty.
    if (node && node->kind == KX_NODE_ELEMENT && node->name && strcmp(node->name, "form") == 0)
      form_data_from_form(ctx, entries, node);
  }
  // Stored even when empty, because js_value_is_form_data recognises a FormData by this array.
  kx_js_key_set(ctx, fd, KX_JS_KEY_ENTRIES, entries);
  js_finish_form_data(js, ctx, fd);
  return fd;
}

// ---------------------------------------------------------------------------
// Blob URL registry
// ---------------------------------------------------------------------------

struct kx_blob_entry {
  GByteArray *bytes;  // owned
  char *type;         // owned; NULL when none
};

// Destroy function for the registry's values: it runs when a URL is revoked and for the remaining
// entries when js_webapi_teardown destroys the table.
static void blob_entry_free(gpointer data) {
  kx_blob_entry *entry = (kx_blob_entry *)data;
  if (!entry) return;
  g_byte_array_unref(entry->bytes);
  g_free(entry->type);
  g_free(entry);
}

// Returns 1 with pointers that still belong to the registry: they last until the URL is revoked or
// the context is torn down, so a caller that needs them longer has to copy. *type is NULL for a
// blob without a type. On 0 neither output is written.
int js_blob_lookup(kx_js *js, const char *url, const GByteArray **bytes, const char **type) {
  if (!js || !js->blob_urls || !url) return 0;
  kx_blob_entry *entry = (kx_blob_entry *)g_hash_table_lookup(js->blob_urls, url);
  if (!entry || !entry->bytes) return 0;
  *bytes = entry->bytes;
  *type = entry->type;
  return 1;
}

static JSValue kx_window_url_create_object(JSContext *ctx, JSValueConst this_val, int argc,
                                           JSValueConst *argv) {
  (void)this_val;
  kx_js *js = kx_js_from_context(ctx);
  // One counter for every page, mixed with the clock; a value the page's
  // registry already holds is drawn again, so no entry is replaced.
  static uint64_t counter = 0;
  char *url = NULL;
  // The counter alone would not repeat, but mixed with the clock two draws can agree: 6 ^ 4 and 7
  // ^ 5 are both 2. The string of a rejected draw is freed at the top of the next turn.
  do {
    g_free(url);
    url = g_strdup_printf("blob:kestrava/%016llx",
                          (unsigned long long)(++counter ^ (uint64_t)g_get_real_time()));
  } while (js && js->blob_urls && g_hash_table_contains(js->blob_urls, url));
  // An argument that is no object still gets a new URL back, but nothing is registered under it,
  // so js_blob_lookup does not find it.
  if (js && argc >= 1 && JS_IsObject(argv[0])) {
    size_t n = 0;
    char *bytes = js_blob_bytes(ctx, argv[0], &n);
    kx_blob_entry *entry = g_new0(kx_blob_entry, 1);
    // The array takes over the buffer, so bytes is not freed here. The entry has its own copy of
    // the data and does not depend on the Blob staying alive.
    entry->bytes = g_byte_array_new_take((guint8 *)bytes, n);
    JSValue type_v = kx_js_dict_get(ctx, argv[0], "type");
    if (JS_IsString(type_v)) {
      const char *type = JS_ToCString(ctx, type_v);
      if (type && *type) entry->type = g_strdup(type);
      if (type) JS_FreeCString(ctx, type);
    }
    JS_FreeValue(ctx, type_v);
    if (!js->blob_urls)
      js->blob_urls = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, blob_entry_free);
    // The table owns and later frees its key, hence the copy; url itself is freed below, once the
    // result string has been made.
    g_hash_table_replace(js->blob_urls, g_strdup(url), entry);
  }
  JSValue result = JS_NewString(ctx, url);
  g_free(url);
  return result;
}

static JSValue kx_window_url_revoke_object(JSContext *ctx, JSValueConst this_val, int argc,
                                           JSValueConst *argv) {
  (void)this_val;
  kx_js *js = kx_js_from_context(ctx);
  if (!js || !js->blob_urls || argc < 1) return JS_UNDEFINED;
  const char *url = JS_ToCString(ctx, argv[0]);
  if (!url) {
    kx_js_clear_exception(ctx);
    return JS_UNDEFINED;
  }
  // Frees the entry at once, which ends the life of pointers handed out by js_blob_lookup. A URL
  // that is not registered is ignored.
  g_hash_table_remove(js->blob_urls, url);
  JS_FreeCString(ctx, url);
  return JS_UNDEFINED;
}

// ---------------------------------------------------------------------------
// FileReader
// ---------------------------------------------------------------------------
// A read takes the bytes at once and sets `result`; the completion (the
// "load" event) runs from an idle callback kept in the context's list.

struct kx_js_file_read {
  kx_js *js;
  JSValue reader;  // owned
  // The idle source that will complete the read; js_webapi_teardown removes it for a read that is
  // still listed.
  guint source;
};

static void file_read_free(kx_js_file_read *read) {
  if (read->js) JS_FreeValue(read->js->context, read->reader);
  g_free(read);
}

static gboolean file_read_complete(gpointer data) {
  kx_js_file_read *read = (kx_js_file_read *)data;
  kx_js *js = read->js;
  // While a script runs, the source stays installed and tries again on a later turn, so onload is
  // not called in the middle of page code.
  if (js->in_pump) return G_SOURCE_CONTINUE;
  // Taken off the list before onload runs, so a teardown started meanwhile cannot free the record
  // this function still uses.
  g_ptr_array_remove(js->file_reads, read);
  JSContext *ctx = js->context;
  kx_js_entry entry;
  int entered = kx_js_entry_begin(js, &entry);
  // If the entry is refused no handler runs and readyState stays 1, but the record is freed below
  // all the same.
  if (entered) {
    // Set before the handler is called, so onload finds readyState 2 next to the result that
    // filereader_read has already stored.
    JS_SetPropertyStr(ctx, read->reader, "readyState", JS_NewInt32(ctx, 2));
    JSValue onload = JS_GetPropertyStr(ctx, read->reader, "onload");
    if (JS_IsFunction(ctx, onload)) {
      JSValue ev = JS_NewObject(ctx);
      JS_SetPropertyStr(ctx, ev, "type", JS_NewString(ctx, "load"));
      JS_SetPropertyStr(ctx, ev, "target", JS_DupValue(ctx, read->reader));
      JS_FreeValue(ctx, JS_Call(ctx, onload, read->reader, 1, &ev));
      JS_FreeValue(ctx, ev);
    }
    JS_FreeValue(ctx, onload);
    if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
  }
  read->source = 0;
  file_read_free(read);
  if (entered) kx_js_entry_end(js, &entry);
  return G_SOURCE_REMOVE;
}

enum { READ_TEXT = 0, READ_DATA_URL = 1, READ_ARRAY_BUFFER = 2, READ_BINARY_STRING = 3 };

// Serves the four read methods; magic picks the form of the result. The bytes are taken during the
// call, so later changes to the source have no effect. result and readyState 1 are set at once,
// while readyState 2 and onload follow from the main loop, which lets a page assign onload after
// starting the read.
static JSValue filereader_read(JSContext *ctx, JSValueConst this_val, int argc,
                               JSValueConst *argv, int magic) {
  if (argc < 1 || !JS_IsObject(this_val)) return JS_UNDEFINED;
  size_t n = 0;
  char *bytes = js_blob_bytes(ctx, argv[0], &n);
  JSValue result;
  if (magic == READ_ARRAY_BUFFER) {
    result = JS_NewArrayBufferCopy(ctx, (const uint8_t *)bytes, n);
  } else if (magic == READ_DATA_URL) {
    // The type's text, "undefined" included; only an empty or
    // unconvertible one becomes the generic type.
    JSValue type_v = kx_js_dict_get(ctx, argv[0], "type");
    const char *type = JS_ToCString(ctx, type_v);
    if (!type) kx_js_clear_exception(ctx);
    char *b64 = g_base64_encode((const guchar *)bytes, n);
    // For the two bytes "AB" with the type text/plain the result is "data:text/plain;base64,QUI=".
    char *url = g_strdup_printf("data:%s;base64,%s",
                                type && *type ? type : "application/octet-stream", b64);
    result = JS_NewString(ctx, url);
    g_free(url);
    g_free(b64);
    if (type) JS_FreeCString(ctx, type);
    JS_FreeValue(ctx, type_v);
  } else if (magic == READ_BINARY_STRING) {
    result = js_latin1_string(ctx, (const uint8_t *)bytes, n);  // one character per byte
  } else {
    result = js_string_from_bytes(ctx, bytes, n);
  }
  g_free(bytes);
  JS_SetPropertyStr(ctx, this_val, "result", result);
  JS_SetPropertyStr(ctx, this_val, "readyState", JS_NewInt32(ctx, 1));
  kx_js *js = kx_js_from_context(ctx);
  if (js) {
    kx_js_file_read *read = g_new0(kx_js_file_read, 1);
    read->js = js;
    // The read's own reference keeps the reader alive until completion, even when the page has
    // dropped it.
    read->reader = JS_DupValue(ctx, this_val);
    if (!js->file_reads) js->file_reads = g_ptr_array_new();
    // Listed as well as scheduled, so that teardown can find a read whose callback has not run
    // yet.
    g_ptr_array_add(js->file_reads, read);
    read->source = g_idle_add(file_read_complete, read);
  }
  return JS_UNDEFINED;
}

static JSValue fn_noop(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)ctx, (void)this_val, (void)argc, (void)argv;
  return JS_UNDEFINED;
}

static JSValue kx_window_filereader_ctor(JSContext *ctx, JSValueConst new_target, int argc,
                                         JSValueConst *argv) {
  (void)new_target, (void)argc, (void)argv;
  JSValue r = JS_NewObject(ctx);
  if (JS_IsException(r)) return r;
  JS_SetPropertyStr(ctx, r, "result", JS_NULL);
  JS_SetPropertyStr(ctx, r, "error", JS_NULL);
  // 0 until a read starts; filereader_read sets 1 and file_read_complete sets 2.
  JS_SetPropertyStr(ctx, r, "readyState", JS_NewInt32(ctx, 0));
  static const char *const handlers[] = {"onload",  "onerror", "onloadend",
                                         "onprogress", "onabort", "onloadstart"};
  for (const char *h : handlers) JS_SetPropertyStr(ctx, r, h, JS_NULL);
  static const struct {
    const char *name;
    int length, magic;
  } reads[] = {{"readAsText", 2, READ_TEXT},
               {"readAsDataURL", 1, READ_DATA_URL},
               {"readAsArrayBuffer", 1, READ_ARRAY_BUFFER},
               {"readAsBinaryString", 1, READ_BINARY_STRING}};
  // One native stands behind the four methods, and the magic bound to each tells filereader_read
  // which was called. A further method needs a row here and a branch there.
  for (const auto &read : reads)
    JS_SetPropertyStr(ctx, r, read.name,
                      JS_NewCFunctionMagic(ctx, filereader_read, read.name, read.length,
                                           JS_CFUNC_generic_magic, read.magic));
  kx_js_set_fn(ctx, r, "abort", fn_noop, 0);
  kx_js_key_set(ctx, r, KX_JS_KEY_LISTENERS, JS_NewArray(ctx));
  kx_js_set_fn(ctx, r, "addEventListener", kx_target_addEventListener, 2);
  kx_js_set_fn(ctx, r, "removeEventListener", kx_target_removeEventListener, 2);
  kx_js_set_fn(ctx, r, "dispatchEvent", kx_target_dispatchEvent, 1);
  return r;
}

// ---------------------------------------------------------------------------
// sendBeacon
// ---------------------------------------------------------------------------

static void beacon_done(GObject *source, GAsyncResult *result, gpointer data) {
  (void)source, (void)data;
  // Nobody waits for the answer to a beacon. The result is still collected, so that the response
  // or the error is released.
  GError *error = NULL;
  kx_response_free(kx_net_fetch_finish(result, &error));
  g_clear_error(&error);
}

// Request body of a beacon, fetch or send: FormData and URLSearchParams
// shapes, strings, buffers and Blob-like objects (with their type).
// *content_type is replaced only when the value brings one (owned).
static char *body_of(JSContext *ctx, JSValueConst data, size_t *length, char **content_type,
                     const char *text_type) {
  *length = 0;
  // The two form shapes come first, because js_body_bytes finds no bytes in them. Both replace a
  // type the caller already set; for multipart they must, since the header has to name the
  // boundary used in the body. The old string is freed before js_form_data_serialize overwrites
  // the pointer.
  if (js_value_is_form_data(ctx, data)) {
    g_free(*content_type);
    return js_form_data_serialize(ctx, data, length, content_type);
  }
  if (js_value_is_url_search_params(ctx, data)) {
    g_free(*content_type);
    *content_type = g_strdup("application/x-www-form-urlencoded;charset=UTF-8");
    return js_usp_serialize(ctx, data, length);
  }
  char *bytes = js_body_bytes(ctx, data, length);
  // No body: *content_type stays as the caller set it.
  if (!bytes) return NULL;
  // Here a type that is already set wins. Otherwise a string gets text_type, if the caller gave
  // one, and an object its own `type` member.
  if (JS_IsString(data)) {
    if (text_type && !*content_type) *content_type = g_strdup(text_type);
  } else if (JS_IsObject(data) && !*content_type) {
    JSValue type_v = kx_js_dict_get(ctx, data, "type");
    if (JS_IsString(type_v)) {
      const char *type = JS_ToCString(ctx, type_v);
      // A type with a line break is left out, since it would end the header line early.
      if (type && *type && !strpbrk(type, "\r\n")) *content_type = g_strdup(type);
      if (type) JS_FreeCString(ctx, type);
    }
    JS_FreeValue(ctx, type_v);
  }
  return bytes;
}

char *js_request_body_of(JSContext *ctx, JSValueConst data, size_t *length, char **content_type,
                         const char *text_type) {
  return body_of(ctx, data, length, content_type, text_type);
}

static JSValue kx_navigator_sendBeacon(JSContext *ctx, JSValueConst this_val, int argc,
                                       JSValueConst *argv) {
  (void)this_val;
  // Answers true as soon as the request is handed to the network layer, not when it has arrived,
  // and false when nothing was sent. The URL has to be a string; other values are not converted.
  if (argc < 1 || !JS_IsString(argv[0])) return JS_FALSE;
  kx_js *js = kx_js_from_context(ctx);
  const char *text = JS_ToCString(ctx, argv[0]);
  if (!text) {
    kx_js_clear_exception(ctx);
    return JS_FALSE;
  }
  const char *base = kx_js_current_url(js);
  char *url = *base ? kx_url_resolve(base, text) : g_strdup(text);
  JS_FreeCString(ctx, text);
  // The tests run from left to right, so a URL that did not resolve stops before the prefixes are
  // compared, and js_connect_allowed is asked only about http and https URLs.
  if (!url || !(g_str_has_prefix(url, "http://") || g_str_has_prefix(url, "https://")) ||
      !js_connect_allowed(js, url, base)) {
    g_free(url);
    return JS_FALSE;
  }
  size_t length = 0;
  char *content_type = NULL;
  char *body = NULL;
  // Without data, or with undefined or null, body and content_type stay NULL and length 0, so the
  // request goes out with no body.
  if (argc >= 2 && !JS_IsUndefined(argv[1]) && !JS_IsNull(argv[1]))
    body = body_of(ctx, argv[1], &length, &content_type, "text/plain;charset=UTF-8");
  // A beacon goes with credentials: each hop's cookies are those of the
  // page's partition that the cookie policy gives that hop's URL.
  kx_request request = {};
  // An empty page URL is passed on as NULL, meaning no initiator, rather than as an empty string.
  request.initiator = *base ? base : NULL;
  request.method = "POST";
  request.body = body;
  request.body_length = length;
  request.content_type = content_type;
  kx_net_request_async(url, &request, NULL, NULL, beacon_done, NULL);
  g_free(body);
  g_free(content_type);
  g_free(url);
  return JS_TRUE;
}

// ---------------------------------------------------------------------------
// Installation and teardown
// ---------------------------------------------------------------------------

void js_install_send_beacon(kx_js *js, JSContext *ctx, JSValueConst global) {
  (void)js;
  // navigator has to be on the global by this step; without it sendBeacon is left out and no error
  // is raised.
  JSValue nav = JS_GetPropertyStr(ctx, global, "navigator");
  if (JS_IsObject(nav)) kx_js_set_fn(ctx, nav, "sendBeacon", kx_navigator_sendBeacon, 2);
  JS_FreeValue(ctx, nav);
}

// Adds to the URL object that is already on the global, so the URL step has to run first. Without
// one the two functions are left out.
void js_install_blob_urls(JSContext *ctx, JSValueConst global) {
  JSValue url = JS_GetPropertyStr(ctx, global, "URL");
  if (JS_IsObject(url)) {
    kx_js_set_fn(ctx, url, "createObjectURL", kx_window_url_create_object, 1);
    kx_js_set_fn(ctx, url, "revokeObjectURL", kx_window_url_revoke_object, 1);
  }
  JS_FreeValue(ctx, url);
}

void js_install_form_data(JSContext *ctx, JSValueConst global) {
  js_webapi_set_ctor(ctx, global, "FormData", kx_window_form_data_ctor, 1);
}

void js_install_body_ctors(kx_js *js, JSContext *ctx, JSValueConst global) {
  (void)js;
  js_webapi_set_ctor(ctx, global, "Response", kx_window_response_ctor, 2);
  js_webapi_set_ctor(ctx, global, "Request", kx_window_request_ctor, 2);
  js_webapi_set_ctor(ctx, global, "FileReader", kx_window_filereader_ctor, 0);
}

// Needs both js->webapi and a live js->context: js_abort_teardown reads the part, and the
// references held here can only be freed through the context. Lists and tables are set to NULL as
// they go, so a second call finds nothing left to free.
void js_webapi_teardown(kx_js *js) {
  js_fetch_teardown(js);
  js_xhr_teardown(js);
  js_ws_teardown(js);
  js_abort_teardown(js);
  if (js->file_reads) {
    for (guint i = 0; i < js->file_reads->len; i++) {
      kx_js_file_read *read = (kx_js_file_read *)g_ptr_array_index(js->file_reads, i);
      // The source goes before the record it points to; otherwise the idle callback would later
      // run on freed memory.
      if (read->source) g_source_remove(read->source);
      file_read_free(read);
    }
    g_ptr_array_free(js->file_reads, TRUE);
    js->file_reads = NULL;
  }
  // The table was made with free functions for keys and values, so this releases each URL, its
  // bytes and its type.
  if (js->blob_urls) g_hash_table_destroy(js->blob_urls);
  js->blob_urls = NULL;
  // The flag tells whether the slot holds a reference at all, as support_fn fills it only on
  // success. Both flags are cleared afterwards, so the references are not freed twice.
  if (js->body_consumer_ready) JS_FreeValue(js->context, js->body_consumer_fn);
  if (js->formdata_ready) JS_FreeValue(js->context, js->formdata_fn);
  js->body_consumer_ready = js->formdata_ready = 0;
}
