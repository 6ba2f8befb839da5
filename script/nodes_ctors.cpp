// Window constructors that make nodes (Image, Audio, Option,
// OffscreenCanvas, DocumentFragment): each makes a parentless node, keeps
// it in the context's detached-node set and answers its wrapper (made by
// the DOM bindings). Also ImageBitmap objects and createImageBitmap, the
// DOMParser constructor, and the installation of this group of
// constructors in their order.
#include <string.h>

#include "script/script_internal.h"

static void clear_exception(JSContext *ctx) {
  JS_FreeValue(ctx, JS_GetException(ctx));
}

static void set_fn(JSContext *ctx, JSValueConst obj, const char *name, JSCFunction *fn, int length) {
  JS_SetPropertyStr(ctx, obj, name, JS_NewCFunction(ctx, fn, name, length));
}

// A parentless node kept in the detached-node set, as its script value.
// Takes `node`.
static JSValue adopt_detached(JSContext *ctx, kx_node *node) {
  kx_js *js = kx_js_from_context(ctx);
  if (!js || !kx_js_detached_add(js, node)) {
    kx_node_free(node);
    return JS_ThrowTypeError(ctx, "no script context");
  }
  JSValue value = kx_js_node_value(ctx, node);
  if (JS_IsException(value) || JS_IsNull(value)) {
    // Without a wrapper no script can reach the node: the collection of
    // detached nodes frees it.
    if (JS_IsNull(value)) return JS_ThrowTypeError(ctx, "no DOM bindings");
  }
  return value;
}

static kx_node *new_element(const char *name) {
  return kx_node_new_element(g_strdup(name));
}

// A positive whole number argument as attribute text, else NULL (owned).
static char *positive_size(JSContext *ctx, int argc, JSValueConst *argv, int index) {
  if (argc <= index || JS_IsUndefined(argv[index])) return NULL;
  int32_t n = 0;
  if (JS_ToInt32(ctx, &n, argv[index]) < 0) {
    clear_exception(ctx);
    return NULL;
  }
  return n > 0 ? g_strdup_printf("%d", n) : NULL;
}

static JSValue kx_window_image_ctor(JSContext *ctx, JSValueConst new_target, int argc,
                                    JSValueConst *argv) {
  (void)new_target;
  kx_node *img = new_element("img");
  static const char *const attrs[] = {"width", "height"};
  for (int i = 0; i < 2; i++) {
    char *size = positive_size(ctx, argc, argv, i);
    if (size) kx_element_set_attr(img, attrs[i], size);
    g_free(size);
  }
  return adopt_detached(ctx, img);
}

static JSValue kx_window_audio_ctor(JSContext *ctx, JSValueConst new_target, int argc,
                                    JSValueConst *argv) {
  (void)new_target;
  kx_node *audio = new_element("audio");
  if (argc >= 1 && !JS_IsUndefined(argv[0])) {
    const char *src = JS_ToCString(ctx, argv[0]);
    if (!src) {
      kx_node_free(audio);
      return JS_EXCEPTION;
    }
    kx_element_set_attr(audio, "src", src);
    JS_FreeCString(ctx, src);
  }
  return adopt_detached(ctx, audio);
}

static JSValue kx_window_option_ctor(JSContext *ctx, JSValueConst new_target, int argc,
                                     JSValueConst *argv) {
  (void)new_target;
  kx_node *option = new_element("option");
  if (argc >= 1 && !JS_IsUndefined(argv[0])) {
    const char *text = JS_ToCString(ctx, argv[0]);
    if (!text) {
      kx_node_free(option);
      return JS_EXCEPTION;
    }
    if (*text) kx_node_append_child(option, kx_node_new_text(g_strdup(text)));
    JS_FreeCString(ctx, text);
  }
  if (argc >= 2 && !JS_IsUndefined(argv[1])) {
    const char *value = JS_ToCString(ctx, argv[1]);
    if (!value) {
      kx_node_free(option);
      return JS_EXCEPTION;
    }
    kx_element_set_attr(option, "value", value);
    JS_FreeCString(ctx, value);
  }
  // Selectedness lives in the selected attribute: either flag sets it.
  int selected = 0;
  for (int i = 2; i < 4 && i < argc; i++) selected |= JS_ToBool(ctx, argv[i]) > 0;
  if (selected) kx_element_set_attr(option, "selected", "");
  return adopt_detached(ctx, option);
}

static JSValue kx_window_document_fragment_ctor(JSContext *ctx, JSValueConst new_target, int argc,
                                                JSValueConst *argv) {
  (void)new_target, (void)argc, (void)argv;
  kx_node *fragment = kx_node_new_document();
  fragment->flags |= KX_NODE_FRAGMENT;
  return adopt_detached(ctx, fragment);
}

// ---------------------------------------------------------------------------
// ImageBitmap
// ---------------------------------------------------------------------------
// The simplest form: an object of the ImageBitmap class with its size and,
// when made from image data, a copy of the RGBA pixels under
// KX_JS_KEY_BITMAP_DATA. The
// canvas that would draw it does not exist yet.

static JSValue bitmap_close(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)argc, (void)argv;
  if (!JS_IsObject(this_val)) return JS_UNDEFINED;
  JS_SetPropertyStr(ctx, this_val, "width", JS_NewInt32(ctx, 0));
  JS_SetPropertyStr(ctx, this_val, "height", JS_NewInt32(ctx, 0));
  kx_js_key_set(ctx, this_val, KX_JS_KEY_BITMAP_DATA, JS_NULL);
  return JS_UNDEFINED;
}

static JSValue make_bitmap(JSContext *ctx, int32_t width, int32_t height, JSValue data) {
  JSValue bitmap = JS_NewObjectClass(ctx, kx_js_class_id(KX_JS_CLASS_IMAGE_BITMAP));
  if (JS_IsException(bitmap)) {
    JS_FreeValue(ctx, data);
    return bitmap;
  }
  JS_SetPropertyStr(ctx, bitmap, "width", JS_NewInt32(ctx, width));
  JS_SetPropertyStr(ctx, bitmap, "height", JS_NewInt32(ctx, height));
  kx_js_key_set(ctx, bitmap, KX_JS_KEY_BITMAP_DATA, data);
  set_fn(ctx, bitmap, "close", bitmap_close, 0);
  return bitmap;
}

static int32_t int_prop(JSContext *ctx, JSValueConst obj, const char *name) {
  JSValue v = JS_GetPropertyStr(ctx, obj, name);
  int32_t n = 0;
  if (JS_IsException(v) || JS_ToInt32(ctx, &n, v) < 0) clear_exception(ctx);
  JS_FreeValue(ctx, v);
  return n;
}

static int32_t attr_size(kx_node *node, const char *name, int32_t fallback) {
  const char *text = kx_element_get_attr(node, name);
  int64_t n = text ? kx_parse_int(text, fallback, 0, 65535) : fallback;
  return (int32_t)n;
}

static JSValue reject_type_error(JSContext *ctx, const char *message) {
  JS_ThrowTypeError(ctx, "%s", message);
  return kx_promise_reject_take(ctx, JS_GetException(ctx));
}

// createImageBitmap(source[, sx, sy, sw, sh]): the size of image data, an
// ImageBitmap, a canvas or img element (its width and height attributes;
// canvases default to 300 x 150), cropped when a rectangle is given.
static JSValue kx_window_create_image_bitmap(JSContext *ctx, JSValueConst this_val, int argc,
                                             JSValueConst *argv) {
  (void)this_val;
  if (argc < 1 || !JS_IsObject(argv[0]))
    return reject_type_error(ctx, "createImageBitmap: unsupported source");
  JSValueConst source = argv[0];
  int32_t width = 0, height = 0;
  JSValue data = JS_NULL;
  kx_node *node = (kx_node *)JS_GetOpaque(source, kx_js_class_id(KX_JS_CLASS_ELEMENT));
  if (node && node->kind == KX_NODE_ELEMENT && node->name) {
    int canvas = strcmp(node->name, "canvas") == 0;
    if (!canvas && strcmp(node->name, "img") != 0)
      return reject_type_error(ctx, "createImageBitmap: unsupported source");
    width = attr_size(node, "width", canvas ? 300 : 0);
    height = attr_size(node, "height", canvas ? 150 : 0);
  } else {
    width = int_prop(ctx, source, "width");
    height = int_prop(ctx, source, "height");
    JSValue pixels = JS_GetPropertyStr(ctx, source, "data");
    if (JS_IsException(pixels)) clear_exception(ctx);
    const uint8_t *bytes;
    size_t length;
    if (js_bytes_view(ctx, pixels, &bytes, &length) && width > 0 && height > 0 &&
        (uint64_t)length >= (uint64_t)width * (uint64_t)height * 4u) {
      JSValue copy = JS_NewArrayBufferCopy(ctx, bytes, (size_t)width * (size_t)height * 4u);
      JSValue global = JS_GetGlobalObject(ctx);
      JSValue u8c = JS_GetPropertyStr(ctx, global, "Uint8ClampedArray");
      data = JS_CallConstructor(ctx, u8c, 1, (JSValueConst *)&copy);
      if (JS_IsException(data)) {
        clear_exception(ctx);
        data = JS_NULL;
      }
      JS_FreeValue(ctx, u8c);
      JS_FreeValue(ctx, global);
      JS_FreeValue(ctx, copy);
    }
    JS_FreeValue(ctx, pixels);
  }
  if (argc >= 5) {
    int32_t crop[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; i++)
      if (JS_ToInt32(ctx, &crop[i], argv[1 + i]) < 0) clear_exception(ctx);
    if (crop[2] == 0 || crop[3] == 0) {
      JS_FreeValue(ctx, data);
      JS_ThrowRangeError(ctx, "createImageBitmap: crop width and height must not be 0");
      return kx_promise_reject_take(ctx, JS_GetException(ctx));
    }
    width = crop[2] < 0 ? -crop[2] : crop[2];
    height = crop[3] < 0 ? -crop[3] : crop[3];
    // Cropped pixels are not copied in this form.
    JS_FreeValue(ctx, data);
    data = JS_NULL;
  }
  if (width <= 0 || height <= 0) {
    JS_FreeValue(ctx, data);
    return reject_type_error(ctx, "createImageBitmap: source has no size");
  }
  JSValue bitmap = make_bitmap(ctx, width, height, data);
  if (JS_IsException(bitmap)) return kx_promise_reject_take(ctx, JS_GetException(ctx));
  return kx_promise_resolve_take(ctx, bitmap);
}

// ---------------------------------------------------------------------------
// OffscreenCanvas
// ---------------------------------------------------------------------------

static JSValue offscreen_transfer(JSContext *ctx, JSValueConst this_val, int argc,
                                  JSValueConst *argv) {
  (void)argc, (void)argv;
  kx_node *node = (kx_node *)JS_GetOpaque(this_val, kx_js_class_id(KX_JS_CLASS_ELEMENT));
  if (!node) return make_bitmap(ctx, 0, 0, JS_NULL);
  return make_bitmap(ctx, attr_size(node, "width", 300), attr_size(node, "height", 150), JS_NULL);
}

// Resolves an empty PNG Blob-like object until canvas pixels exist.
static JSValue offscreen_convert_to_blob(JSContext *ctx, JSValueConst this_val, int argc,
                                         JSValueConst *argv) {
  (void)this_val, (void)argc, (void)argv;
  JSValue blob = JS_NewObject(ctx);
  kx_js_key_set(ctx, blob, KX_JS_KEY_BLOB_BYTES, JS_NewArray(ctx));
  JS_SetPropertyStr(ctx, blob, "type", JS_NewString(ctx, "image/png"));
  JS_SetPropertyStr(ctx, blob, "size", JS_NewInt32(ctx, 0));
  return kx_promise_resolve_take(ctx, blob);
}

static JSValue kx_window_offscreen_canvas_ctor(JSContext *ctx, JSValueConst new_target, int argc,
                                               JSValueConst *argv) {
  (void)new_target;
  kx_node *canvas = new_element("canvas");
  static const char *const attrs[] = {"width", "height"};
  static const char *const defaults[] = {"300", "150"};
  for (int i = 0; i < 2; i++) {
    int32_t n = -1;
    if (argc > i && !JS_IsUndefined(argv[i]) && JS_ToInt32(ctx, &n, argv[i]) < 0) {
      clear_exception(ctx);
      n = -1;
    }
    char *size = n >= 0 ? g_strdup_printf("%d", n) : g_strdup(defaults[i]);
    kx_element_set_attr(canvas, attrs[i], size);
    g_free(size);
  }
  JSValue value = adopt_detached(ctx, canvas);
  if (!JS_IsObject(value)) return value;
  set_fn(ctx, value, "transferToImageBitmap", offscreen_transfer, 0);
  set_fn(ctx, value, "convertToBlob", offscreen_convert_to_blob, 1);
  return value;
}

// ---------------------------------------------------------------------------
// DOMParser
// ---------------------------------------------------------------------------
// The parser object holds parseFromString (domparser.cpp).

static JSValue kx_window_dom_parser_ctor(JSContext *ctx, JSValueConst new_target, int argc,
                                         JSValueConst *argv) {
  (void)new_target, (void)argc, (void)argv;
  JSValue parser = JS_NewObject(ctx);
  if (JS_IsException(parser)) return parser;
  set_fn(ctx, parser, "parseFromString", kx_dom_parser_parseFromString, 2);
  return parser;
}

// ---------------------------------------------------------------------------
// Installation
// ---------------------------------------------------------------------------

void js_install_web_ctors(kx_js *js, JSContext *ctx, JSValueConst global) {
  (void)js;
  js_webapi_step(js, ctx, global, KX_JS_WEBAPI_BLOB_URLS);
  set_fn(ctx, global, "createImageBitmap", kx_window_create_image_bitmap, 1);
  js_webapi_set_ctor(ctx, global, "Image", kx_window_image_ctor, 2);
  js_webapi_set_ctor(ctx, global, "OffscreenCanvas", kx_window_offscreen_canvas_ctor, 2);
  js_webapi_set_ctor(ctx, global, "Audio", kx_window_audio_ctor, 1);
  js_webapi_set_ctor(ctx, global, "DocumentFragment", kx_window_document_fragment_ctor, 0);
  js_webapi_set_ctor(ctx, global, "Option", kx_window_option_ctor, 4);
  js_webapi_step(js, ctx, global, KX_JS_WEBAPI_XHR);
  js_webapi_set_ctor(ctx, global, "DOMParser", kx_window_dom_parser_ctor, 0);
  js_webapi_step(js, ctx, global, KX_JS_WEBAPI_FORM_DATA_ABORT);
}
