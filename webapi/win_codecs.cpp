// TextEncoder and TextDecoder of the global object.
#include <string.h>

#include <string>

#include "webapi/webapi_internal.h"

// Builds the TextEncoder and TextDecoder constructors and puts them on the global object. Each
// constructor gives a new instance its own `encoding` property and one native method, attached
// through set_fn. The decoder's constructor also stores `fatal` and `ignoreBOM` as ordinary
// properties, and text_decode reads them back from `this`, so the options travel on the object and
// no native record stands behind it. Both directions run GLib's validation first and repair only
// what fails it, in a temporary buffer freed once the engine has its own copy.
static void set_fn(JSContext *ctx, JSValueConst obj, const char *name, JSCFunction *fn, int length) {
  JS_SetPropertyStr(ctx, obj, name, JS_NewCFunction(ctx, fn, name, length));
}


// ---------------------------------------------------------------------------
// TextEncoder / TextDecoder (UTF-8 only)
// ---------------------------------------------------------------------------

static JSValue text_encode(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)this_val;
  if (argc < 1 || JS_IsUndefined(argv[0])) return JS_NewUint8ArrayCopy(ctx, (const uint8_t *)"", 0);
  size_t length = 0;
  const char *text = JS_ToCStringLen(ctx, &length, argv[0]);
  // A value whose conversion to text throws, such as a Symbol, passes that exception on to the
  // caller.
  if (!text) return JS_EXCEPTION;
  JSValue out;
  if (g_utf8_validate(text, (gssize)length, NULL)) {
    out = JS_NewUint8ArrayCopy(ctx, (const uint8_t *)text, length);
  } else {
    // The engine writes a lone surrogate as its own three-byte sequence
    // (ED A0..BF xx); each becomes one U+FFFD.
    std::string bytes;
    bytes.reserve(length);
    for (size_t i = 0; i < length; i++) {
      const uint8_t b = (uint8_t)text[i];
      // The length test comes first so that a cut-off sequence at the end is not read past. The
      // mask picks second bytes A0 to BF: 61 ED A0 80 62 becomes 61 EF BF BD 62, while ED 9F BF
      // (U+D7FF) has 9F & E0 = 80 and is copied unchanged.
      if (b == 0xed && i + 2 < length && ((uint8_t)text[i + 1] & 0xe0) == 0xa0) {
        bytes.append("\xef\xbf\xbd");
        i += 2;
      } else {
        bytes.push_back((char)b);
      }
    }
    gchar *valid = g_utf8_make_valid(bytes.data(), (gssize)bytes.size());
    out = JS_NewUint8ArrayCopy(ctx, (const uint8_t *)valid, strlen(valid));
    g_free(valid);
  }
  JS_FreeCString(ctx, text);
  return out;
}

static JSValue text_encoder_ctor(JSContext *ctx, JSValueConst new_target, int argc,
                                 JSValueConst *argv) {
  (void)argc, (void)argv;
  JSValue obj = js_win_instance(ctx, new_target);
  if (JS_IsException(obj)) return obj;
  JS_SetPropertyStr(ctx, obj, "encoding", JS_NewString(ctx, "utf-8"));
  set_fn(ctx, obj, "encode", text_encode, 1);
  return obj;
}

static JSValue text_decode(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  if (argc < 1 || JS_IsUndefined(argv[0]) || JS_IsNull(argv[0])) return JS_NewString(ctx, "");
  size_t length = 0;
  const uint8_t *data = js_buffer_source_bytes(ctx, argv[0], &length);
  if (!data) return JS_ThrowTypeError(ctx, "decode needs an ArrayBuffer or a view of one");
  JSValue fatal_v = JS_GetPropertyStr(ctx, this_val, "fatal");
  JSValue ignore_bom_v = JS_GetPropertyStr(ctx, this_val, "ignoreBOM");
  int fatal = JS_ToBool(ctx, fatal_v), ignore_bom = JS_ToBool(ctx, ignore_bom_v);
  JS_FreeValue(ctx, fatal_v);
  JS_FreeValue(ctx, ignore_bom_v);
  // With EF BB BF 68 69 the pointer moves on by 3 and length drops to 2, giving "hi". Input
  // shorter than three bytes is left whole.
  if (!ignore_bom && length >= 3 && data[0] == 0xef && data[1] == 0xbb && data[2] == 0xbf) {
    data += 3;
    length -= 3;
  }
  if (g_utf8_validate((const gchar *)data, (gssize)length, NULL))
    return JS_NewStringLen(ctx, (const char *)data, length);
  // Valid input has already returned, so `fatal` decides only between throwing and replacing.
  if (fatal) return JS_ThrowTypeError(ctx, "The encoded data was not valid utf-8");
  gchar *valid = g_utf8_make_valid((const gchar *)data, (gssize)length);
  JSValue out = JS_NewString(ctx, valid);
  g_free(valid);
  return out;
}

static JSValue text_decoder_ctor(JSContext *ctx, JSValueConst new_target, int argc,
                                 JSValueConst *argv) {
  JSValue obj = js_win_instance(ctx, new_target);
  if (JS_IsException(obj)) return obj;
  int fatal = 0, ignore_bom = 0;
  // Options are read from the second argument; without an object there, both flags stay 0.
  if (argc > 1 && JS_IsObject(argv[1])) {
    JSValue f = JS_GetPropertyStr(ctx, argv[1], "fatal");
    JSValue b = JS_GetPropertyStr(ctx, argv[1], "ignoreBOM");
    fatal = JS_ToBool(ctx, f);
    ignore_bom = JS_ToBool(ctx, b);
    JS_FreeValue(ctx, f);
    JS_FreeValue(ctx, b);
  }
  JS_SetPropertyStr(ctx, obj, "encoding", JS_NewString(ctx, "utf-8"));
  JS_SetPropertyStr(ctx, obj, "fatal", JS_NewBool(ctx, fatal));
  JS_SetPropertyStr(ctx, obj, "ignoreBOM", JS_NewBool(ctx, ignore_bom));
  set_fn(ctx, obj, "decode", text_decode, 1);
  return obj;
}

void js_install_text_codecs(kx_js *js, JSContext *ctx, JSValueConst global) {
  (void)js;
  JS_SetPropertyStr(ctx, global, "TextEncoder",
                    js_win_ctor(ctx, "TextEncoder", (JSCFunction *)text_encoder_ctor, 0));
  JS_SetPropertyStr(ctx, global, "TextDecoder",
                    js_win_ctor(ctx, "TextDecoder", (JSCFunction *)text_decoder_ctor, 0));
}
