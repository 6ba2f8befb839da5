// atob and btoa, and the crypto object: random values, UUIDs and digests.
#include <string.h>

#include "webapi/webapi_internal.h"


// Converts between script values and raw bytes for base64 text, random data, UUIDs and digests,
// and installs these functions on the global object. Arguments are read as UTF-8 text or as buffer
// memory, and results go back as new script values, except that random filling writes into the
// caller's array and returns it. Binary text holds one byte per code point: byte 0xE9 becomes
// U+00E9, two bytes in UTF-8. Failures throw, but digest reports its own through a rejected
// promise. The base64 installer creates the crypto object, so it must run before the subtle
// installer, which extends that object.
JSValue js_latin1_string(JSContext *ctx, const uint8_t *bytes, size_t length) {
  GString *utf8 = g_string_sized_new(length + length / 2 + 1);
  for (size_t i = 0; i < length; i++) g_string_append_unichar(utf8, bytes[i]);
  JSValue s = JS_NewStringLen(ctx, utf8->str, utf8->len);
  g_string_free(utf8, TRUE);
  return s;
}

// ---------------------------------------------------------------------------
// atob / btoa
// ---------------------------------------------------------------------------

static JSValue window_btoa(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)this_val;
  // The explicit length keeps text with embedded zero characters whole. A missing argument is
  // converted like any undefined value, so a call without arguments encodes the word "undefined".
  size_t length = 0;
  const char *text = JS_ToCStringLen(ctx, &length, argc > 0 ? argv[0] : JS_UNDEFINED);
  if (!text) return JS_EXCEPTION;
  // Each code point is one byte; one above U+00FF (a lone surrogate, which
  // the engine writes as bytes that are not UTF-8, included) has no byte
  // and refuses the whole text rather than encode a different one.
  GByteArray *bytes = g_byte_array_sized_new((guint)length);
  const char *p = text, *end = text + length;
  while (p < end) {
    // A zero byte is taken as code 0 by hand, because the validating reader reports an embedded
    // zero as an incomplete sequence and the text would be refused.
    gunichar c = *p ? g_utf8_get_char_validated(p, end - p) : 0;
    if (c == (gunichar)-1 || c == (gunichar)-2 || c > 0xff) {
      JS_FreeCString(ctx, text);
      g_byte_array_free(bytes, TRUE);
      return JS_ThrowDOMException(ctx, "InvalidCharacterError",
                                  "btoa input has a character outside Latin-1");
    }
    // The narrowing loses nothing after the check above. For example, U+00E9 arrives as the two
    // bytes C3 A9 and leaves as the single byte E9.
    uint8_t b = (uint8_t)c;
    g_byte_array_append(bytes, &b, 1);
    p = c ? g_utf8_next_char(p) : p + 1;
  }
  JS_FreeCString(ctx, text);
  gchar *encoded = g_base64_encode(bytes->data, bytes->len);
  g_byte_array_free(bytes, TRUE);
  JSValue result = JS_NewString(ctx, encoded);
  g_free(encoded);
  return result;
}

static JSValue window_atob(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)this_val;
  size_t length = 0;
  const char *text = JS_ToCStringLen(ctx, &length, argc > 0 ? argv[0] : JS_UNDEFINED);
  if (!text) return JS_EXCEPTION;
  // The size is a starting capacity with room for a partial last group: 8 characters reserve 9
  // bytes for at most 6 decoded, and 7 unpadded ones reserve 6 for 5.
  GByteArray *bytes = g_byte_array_sized_new((guint)(length / 4 * 3 + 3));
  int ok = kx_base64_decode(text, length, bytes, G_MAXUINT64, NULL);
  JS_FreeCString(ctx, text);
  // The string is built before the byte array is freed, since it is made from that memory. Decoded
  // bytes from 0x80 up become the code points of the same value, which btoa turns back into the
  // same bytes.
  JSValue result = ok ? js_latin1_string(ctx, bytes->data, bytes->len)
                      : JS_ThrowDOMException(ctx, "InvalidCharacterError",
                                             "atob input is not valid base64");
  g_byte_array_free(bytes, TRUE);
  return result;
}

// ---------------------------------------------------------------------------
// crypto
// ---------------------------------------------------------------------------

static JSValue crypto_get_random_values(JSContext *ctx, JSValueConst this_val, int argc,
                                        JSValueConst *argv) {
  (void)this_val;
  JSValueConst array = argc > 0 ? argv[0] : JS_UNDEFINED;
  // The type is negative for anything but a typed array, so plain arrays, bare buffers and a
  // missing argument are refused along with the float arrays.
  int type = JS_GetTypedArrayType(array);
  if (type < 0 || type == JS_TYPED_ARRAY_FLOAT16 || type == JS_TYPED_ARRAY_FLOAT32 ||
      type == JS_TYPED_ARRAY_FLOAT64)
    return JS_ThrowDOMException(ctx, "TypeMismatchError",
                                "getRandomValues needs an integer typed array");
  // Offset and length count bytes, not elements, so the limit below depends on the element size: a
  // Uint32Array of 16384 elements is exactly 65536 bytes and passes, while one more element is
  // refused.
  size_t offset = 0, length = 0, per_element = 0;
  // This is an owned reference to the underlying buffer, so each return after the exception check
  // has to release it first.
  JSValue buffer = JS_GetTypedArrayBuffer(ctx, array, &offset, &length, &per_element);
  if (JS_IsException(buffer)) return buffer;
  // Browsers refuse more than 64 KiB in one call.
  if (length > 65536) {
    JS_FreeValue(ctx, buffer);
    return JS_ThrowDOMException(ctx, "QuotaExceededError",
                                "getRandomValues: requested array length (%zu) exceeds 65536",
                                length);
  }
  // An empty array needs no random bytes, so it succeeds even when the random source is
  // unavailable.
  if (length == 0) {
    JS_FreeValue(ctx, buffer);
    return JS_DupValue(ctx, array);
  }
  size_t size = 0;
  uint8_t *data = JS_GetArrayBuffer(ctx, &size, buffer);
  int filled = !data || offset + length > size || kx_security_csprng_fill(data + offset, length);
  JS_FreeValue(ctx, buffer);
  // No weak stand-in: without the system's random source the call fails.
  if (!filled) return JS_ThrowInternalError(ctx, "CSPRNG unavailable");
  // The argument is borrowed from the caller, so returning the same array takes a new reference.
  return JS_DupValue(ctx, array);
}

static JSValue crypto_random_uuid(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)this_val, (void)argc, (void)argv;
  uint8_t b[16];
  if (!kx_security_csprng_fill(b, sizeof b)) return JS_ThrowInternalError(ctx, "CSPRNG unavailable");
  // The high four bits become 4, the UUID version for random values, and the low four stay random:
  // 0xAB becomes 0x4B.
  b[6] = (uint8_t)((b[6] & 0x0f) | 0x40);
  // The top two bits become binary 10, the standard variant, so the first digit of the fourth
  // group is 8, 9, a or b: 0xFF becomes 0xBF.
  b[8] = (uint8_t)((b[8] & 0x3f) | 0x80);
  // Room for 32 hex digits, 4 dashes and the terminating zero.
  char text[37];
  g_snprintf(text, sizeof text,
             "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
             b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return JS_NewString(ctx, text);
}

// Returns a borrowed pointer to the bytes of an ArrayBuffer or a view, or NULL for other values,
// in which case the length is left unwritten. The caller must not free the pointer, and must
// finish with it before running script that could detach the buffer.
const uint8_t *js_buffer_source_bytes(JSContext *ctx, JSValueConst value, size_t *length) {
  size_t size = 0;
  if (JS_IsArrayBuffer(value)) {
    const uint8_t *data = JS_GetArrayBuffer(ctx, &size, value);
    *length = size;
    return data ? data : (const uint8_t *)"";
  }
  if (!JS_IsObject(value)) return NULL;
  // Typed arrays and DataViews both have these three properties, so one path serves them all, with
  // offset and count in bytes whatever the element type.
  JSValue buffer = JS_GetPropertyStr(ctx, value, "buffer");
  JSValue off = JS_GetPropertyStr(ctx, value, "byteOffset");
  JSValue len = JS_GetPropertyStr(ctx, value, "byteLength");
  int64_t offset = 0, count = 0;
  const uint8_t *result = NULL;
  if (JS_IsArrayBuffer(buffer) && JS_ToInt64(ctx, &offset, off) == 0 &&
      JS_ToInt64(ctx, &count, len) == 0) {
    const uint8_t *data = JS_GetArrayBuffer(ctx, &size, buffer);
    if (offset >= 0 && count >= 0 && (uint64_t)(offset + count) <= size) {
      result = data ? data + offset : (const uint8_t *)"";
      *length = (size_t)count;
    }
  }
  // NOTE: the buffer stays alive after this reference goes: the view
  // passed by the caller holds it.
  JS_FreeValue(ctx, buffer);
  JS_FreeValue(ctx, off);
  JS_FreeValue(ctx, len);
  return result;
}

static JSValue subtle_digest(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)this_val;
  if (argc < 2) {
    // The error is thrown and then taken back out of the context, so it becomes the rejection
    // reason and no exception stays pending beside the returned promise.
    JS_ThrowTypeError(ctx, "digest: 2 arguments required");
    return kx_promise_reject_take(ctx, JS_GetException(ctx));
  }
  JSValueConst algorithm = argv[0];
  // The algorithm may be given as a string or as an object with a name property. Both branches
  // yield an owned value, so the one release below fits either.
  JSValue name_value = JS_IsObject(algorithm) ? JS_GetPropertyStr(ctx, algorithm, "name")
                                              : JS_DupValue(ctx, algorithm);
  const char *name = JS_ToCString(ctx, name_value);
  JS_FreeValue(ctx, name_value);
  if (!name) {
    JSValue exc = JS_GetException(ctx);
    return kx_promise_reject_take(ctx, exc);
  }
  GChecksumType type;
  int known = 1;
  // The names with and without the dash, in any case.
  if (!g_ascii_strcasecmp(name, "SHA-1") || !g_ascii_strcasecmp(name, "SHA1"))
    type = G_CHECKSUM_SHA1;
  else if (!g_ascii_strcasecmp(name, "SHA-256") || !g_ascii_strcasecmp(name, "SHA256"))
    type = G_CHECKSUM_SHA256;
  else if (!g_ascii_strcasecmp(name, "SHA-384") || !g_ascii_strcasecmp(name, "SHA384"))
    type = G_CHECKSUM_SHA384;
  else if (!g_ascii_strcasecmp(name, "SHA-512") || !g_ascii_strcasecmp(name, "SHA512"))
    type = G_CHECKSUM_SHA512;
  else {
    // This value just keeps the variable initialized. The known flag makes the function reject
    // before any checksum is created from it.
    type = G_CHECKSUM_SHA256;
    known = 0;
  }
  // The name is released here, after the last comparison and before the branch, so both outcomes
  // free it once.
  JS_FreeCString(ctx, name);
  if (!known)
    return kx_promise_reject_take(ctx, js_win_named_error(ctx, "NotSupportedError",
                                                     "Unrecognized algorithm name"));
  size_t length = 0;
  const uint8_t *data = js_buffer_source_bytes(ctx, argc > 1 ? argv[1] : JS_UNDEFINED, &length);
  if (!data) {
    JS_ThrowTypeError(ctx, "digest needs an ArrayBuffer or a view of one");
    return kx_promise_reject_take(ctx, JS_GetException(ctx));
  }
  GChecksum *checksum = g_checksum_new(type);
  // The length is passed explicitly because the data is binary and has no terminator; a negative
  // length would make GLib measure it as a string.
  g_checksum_update(checksum, data, (gssize)length);
  // SHA-512 gives the longest result of the four, 64 bytes. The length goes in as the capacity and
  // comes out as the size written, such as 32 for SHA-256, so the returned buffer has exactly the
  // digest's size.
  uint8_t digest[64];
  gsize digest_length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &digest_length);
  g_checksum_free(checksum);
  return kx_promise_resolve_take(ctx, JS_NewArrayBufferCopy(ctx, digest, digest_length));
}

void js_install_crypto_base64(kx_js *js, JSContext *ctx, JSValueConst global) {
  (void)js;
  JSValue crypto = JS_NewObject(ctx);
  kx_js_set_fn(ctx, crypto, "getRandomValues", crypto_get_random_values, 1);
  kx_js_set_fn(ctx, crypto, "randomUUID", crypto_random_uuid, 0);
  // Setting the property hands over the reference, so the object is not freed here.
  JS_SetPropertyStr(ctx, global, "crypto", crypto);
  kx_js_set_fn(ctx, global, "btoa", window_btoa, 1);
  kx_js_set_fn(ctx, global, "atob", window_atob, 1);
}

void js_install_crypto_subtle(kx_js *js, JSContext *ctx, JSValueConst global) {
  (void)js;
  // If the global is missing or is not an object, nothing is installed. The lookup returns its own
  // reference, which is released at the end in either case.
  JSValue crypto = JS_GetPropertyStr(ctx, global, "crypto");
  if (JS_IsObject(crypto)) {
    JSValue subtle = JS_NewObject(ctx);
    kx_js_set_fn(ctx, subtle, "digest", subtle_digest, 2);
    struct row {
      const char *name;
      int length;
    };
    // These nine names share one handler and differ in the argument count registered for them.
    static const row rejecting[] = {{"encrypt", 3},   {"decrypt", 3},   {"sign", 3},
                                    {"verify", 4},    {"generateKey", 3}, {"importKey", 5},
                                    {"exportKey", 2}, {"deriveBits", 3}, {"deriveKey", 5}};
    for (const row &r : rejecting) kx_js_set_fn(ctx, subtle, r.name, kx_returns_rejected, r.length);
    JS_SetPropertyStr(ctx, crypto, "subtle", subtle);
  }
  JS_FreeValue(ctx, crypto);
}
