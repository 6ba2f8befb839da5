// TextEncoder and TextDecoder, for UTF-8 only: plain objects with an
// `encoding` and one native method each. The decoder takes buffers, views
// and array-likes of byte values, drops a leading byte-order mark unless
// made with {ignoreBOM: true}, and with {fatal: true} throws on bytes that
// are not UTF-8 instead of replacing them.
#include <string.h>

#include "webapi/webapi_internal.h"

// An array-like longer than this is read only this far (16 MiB).
enum : uint32_t { DECODE_ARRAY_LIKE_CAP = 16u * 1024u * 1024u };



static JSValue empty_bytes(JSContext *ctx) {
  return JS_NewUint8ArrayCopy(ctx, (const uint8_t *)"", 0);
}

char *js_usv_dup(JSContext *ctx, JSValueConst value, size_t *length) {
  size_t n = 0;
  const char *text = JS_ToCStringLen(ctx, &n, value);
  if (!text) return NULL;
  char *out = (char *)g_malloc(n + 1);
  memcpy(out, text, n);
  out[n] = '\0';
  JS_FreeCString(ctx, text);
  // The engine writes a lone surrogate as its own three-byte sequence
  // (ED A0..BF xx; a pair is written as one four-byte character): each
  // becomes U+FFFD, whose form is three bytes too.
  for (size_t i = 0; i + 2 < n; i++) {
    if ((uint8_t)out[i] == 0xed && ((uint8_t)out[i + 1] & 0xe0) == 0xa0) {
      memcpy(out + i, "\xef\xbf\xbd", 3);
      i += 2;
    }
  }
  if (length) *length = n;
  return out;
}

// encode([string]): the UTF-8 bytes of the value's text in a new
// Uint8Array; no argument, undefined, or a value that cannot be converted
// give an empty array.
static JSValue kx_text_encoder_encode(JSContext *ctx, JSValueConst this_val, int argc,
                                      JSValueConst *argv) {
  (void)this_val;
  if (argc < 1 || JS_IsUndefined(argv[0])) return empty_bytes(ctx);
  size_t length = 0;
  char *text = js_usv_dup(ctx, argv[0], &length);
  if (!text) {
    kx_js_clear_exception(ctx);
    return empty_bytes(ctx);
  }
  JSValue out = JS_NewUint8ArrayCopy(ctx, (const uint8_t *)text, length);
  g_free(text);
  return out;
}

static JSValue kx_window_text_encoder_ctor(JSContext *ctx, JSValueConst new_target, int argc,
                                           JSValueConst *argv) {
  (void)argc, (void)argv;
  JSValue obj = js_win_instance(ctx, new_target);
  if (JS_IsException(obj)) return obj;
  JS_SetPropertyStr(ctx, obj, "encoding", JS_NewString(ctx, "utf-8"));
  kx_js_set_fn(ctx, obj, "encode", kx_text_encoder_encode, 1);
  return obj;
}

// The bytes of any other value read as an array-like of byte values: its
// `length` as a 32-bit integer taken unsigned and capped, each element's
// low 8 bits (missing or unconvertible elements give 0). Returns owned.
static GByteArray *array_like_bytes(JSContext *ctx, JSValueConst value) {
  GByteArray *bytes = g_byte_array_new();
  JSValue len_v = JS_GetPropertyStr(ctx, value, "length");
  int32_t n = 0;
  if (JS_IsException(len_v) || JS_ToInt32(ctx, &n, len_v) < 0) {
    kx_js_clear_exception(ctx);
    n = 0;
  }
  JS_FreeValue(ctx, len_v);
  uint32_t count = (uint32_t)n;
  if (count > DECODE_ARRAY_LIKE_CAP) count = DECODE_ARRAY_LIKE_CAP;
  g_byte_array_set_size(bytes, count);
  for (uint32_t i = 0; i < count; i++) {
    JSValue v = JS_GetPropertyUint32(ctx, value, i);
    int32_t b = 0;
    if (JS_IsException(v) || JS_ToInt32(ctx, &b, v) < 0) {
      kx_js_clear_exception(ctx);
      b = 0;
    }
    JS_FreeValue(ctx, v);
    bytes->data[i] = (uint8_t)(b & 0xff);
  }
  return bytes;
}

// 1 when the bytes are UTF-8 text (NUL characters included).
static int utf8_valid(const uint8_t *data, size_t length) {
  size_t start = 0;
  for (size_t i = 0; i <= length; i++) {
    if (i < length && data[i] != 0) continue;
    if (i > start && !g_utf8_validate_len((const gchar *)data + start, i - start, NULL)) return 0;
    start = i + 1;
  }
  return 1;
}

// decode([bytes]): an ArrayBuffer, a view on one, or an array-like of byte
// values, as UTF-8 text.
static JSValue kx_text_decoder_decode(JSContext *ctx, JSValueConst this_val, int argc,
                                      JSValueConst *argv) {
  if (argc < 1 || JS_IsUndefined(argv[0]) || JS_IsNull(argv[0])) return JS_NewString(ctx, "");
  const uint8_t *data = NULL;
  size_t length = 0;
  GByteArray *copy = NULL;
  if (!js_bytes_view(ctx, argv[0], &data, &length)) {
    copy = array_like_bytes(ctx, argv[0]);
    data = copy->data;
    length = copy->len;
  }
  int fatal = kx_js_prop_truthy(ctx, this_val, "fatal");
  int ignore_bom = kx_js_prop_truthy(ctx, this_val, "ignoreBOM");
  if (!ignore_bom && length >= 3 && data[0] == 0xef && data[1] == 0xbb && data[2] == 0xbf) {
    data += 3;
    length -= 3;
  }
  JSValue out;
  if (fatal && !utf8_valid(data, length))
    out = JS_ThrowTypeError(ctx, "The encoded data was not valid utf-8");
  else
    out = JS_NewStringLen(ctx, (const char *)data, length);  // U+FFFD for bad bytes
  if (copy) g_byte_array_free(copy, TRUE);
  return out;
}

static JSValue kx_window_text_decoder_ctor(JSContext *ctx, JSValueConst new_target, int argc,
                                           JSValueConst *argv) {
  JSValue obj = js_win_instance(ctx, new_target);
  if (JS_IsException(obj)) return obj;
  int fatal = 0, ignore_bom = 0;
  if (argc > 1 && JS_IsObject(argv[1])) {
    fatal = kx_js_prop_truthy(ctx, argv[1], "fatal");
    ignore_bom = kx_js_prop_truthy(ctx, argv[1], "ignoreBOM");
  }
  JS_SetPropertyStr(ctx, obj, "encoding", JS_NewString(ctx, "utf-8"));
  JS_SetPropertyStr(ctx, obj, "fatal", JS_NewBool(ctx, fatal));
  JS_SetPropertyStr(ctx, obj, "ignoreBOM", JS_NewBool(ctx, ignore_bom));
  kx_js_set_fn(ctx, obj, "decode", kx_text_decoder_decode, 1);
  return obj;
}

void js_install_text_codecs(kx_js *js, JSContext *ctx, JSValueConst global) {
  (void)js;
  JS_SetPropertyStr(ctx, global, "TextEncoder",
                    js_win_ctor(ctx, "TextEncoder", (JSCFunction *)kx_window_text_encoder_ctor, 0));
  JS_SetPropertyStr(ctx, global, "TextDecoder",
                    js_win_ctor(ctx, "TextDecoder", (JSCFunction *)kx_window_text_decoder_ctor, 0));
}
