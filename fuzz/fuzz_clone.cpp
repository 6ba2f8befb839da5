// The structured-clone decoder: the bytes are decoded as a stored value is
// (the reference-keeping object format IndexedDB records are written in);
// a decoded value goes through structuredClone, and the copy is encoded and
// decoded once more.
#include "fuzz/fuzz_support.h"
#include "fuzz/js_page.h"
#include "webapi/kx_webapi.h"

static kx_fuzz_js_page g_page;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  kx_fuzz_home();
  kx_webapi_init();
  if (!kx_fuzz_js_page_open(&g_page, "<p>x</p>", "http://fuzz.test/", 1)) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 64 * 1024) return 0;
  JSContext *ctx = g_page.js->context;
  JSValue value = JS_ReadObject(ctx, data, size, JS_READ_OBJ_REFERENCE);
  if (JS_IsException(value)) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    return 0;
  }
  JSValue global = JS_GetGlobalObject(ctx);
  JSValue clone_fn = JS_GetPropertyStr(ctx, global, "structuredClone");
  JSValue copy = JS_Call(ctx, clone_fn, global, 1, &value);
  if (JS_IsException(copy)) {
    JS_FreeValue(ctx, JS_GetException(ctx));
  } else {
    size_t length = 0;
    uint8_t *bytes = JS_WriteObject(ctx, &length, copy, JS_WRITE_OBJ_REFERENCE);
    if (bytes) {
      JSValue again = JS_ReadObject(ctx, bytes, length, JS_READ_OBJ_REFERENCE);
      if (JS_IsException(again)) JS_FreeValue(ctx, JS_GetException(ctx));
      JS_FreeValue(ctx, again);
      js_free(ctx, bytes);
    } else {
      JS_FreeValue(ctx, JS_GetException(ctx));
    }
  }
  JS_FreeValue(ctx, copy);
  JS_FreeValue(ctx, clone_fn);
  JS_FreeValue(ctx, global);
  JS_FreeValue(ctx, value);
  JS_RunGC(JS_GetRuntime(ctx));
  return 0;
}
