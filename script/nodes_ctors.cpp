// Window constructors that make nodes (Image, Audio, Option,
// DocumentFragment, and Text and Comment of the interface table): each makes a parentless node, keeps it in the
// context's detached-node set and answers its wrapper (made by the DOM
// bindings). Also the DOMParser constructor, and the installation of this
// group of constructors in their order (the graphics APIs' among them).
#include <string.h>

#include "script/script_internal.h"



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
    kx_js_clear_exception(ctx);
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

// The data argument of Text and Comment as an owned string: "" when it is
// absent or undefined; NULL when the conversion throws (left pending).
static char *data_argument(JSContext *ctx, int argc, JSValueConst *argv) {
  if (argc < 1 || JS_IsUndefined(argv[0])) return g_strdup("");
  const char *text = JS_ToCString(ctx, argv[0]);
  if (!text) return NULL;
  char *copy = g_strdup(text);
  JS_FreeCString(ctx, text);
  return copy;
}

JSValue js_text_ctor(JSContext *ctx, JSValueConst new_target, int argc, JSValueConst *argv) {
  (void)new_target;
  char *data = data_argument(ctx, argc, argv);
  return data ? adopt_detached(ctx, kx_node_new_text(data)) : JS_EXCEPTION;
}

JSValue js_comment_ctor(JSContext *ctx, JSValueConst new_target, int argc, JSValueConst *argv) {
  (void)new_target;
  char *data = data_argument(ctx, argc, argv);
  return data ? adopt_detached(ctx, kx_node_new_comment(data)) : JS_EXCEPTION;
}

JSValue js_range_ctor(JSContext *ctx, JSValueConst new_target, int argc, JSValueConst *argv) {
  (void)new_target, (void)argc, (void)argv;
  const kx_js_bindings *bindings = kx_js_get_bindings();
  if (!bindings || !bindings->create_range) return JS_ThrowTypeError(ctx, "Illegal constructor");
  return bindings->create_range(ctx, JS_UNDEFINED, 0, NULL);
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
  kx_js_set_fn(ctx, parser, "parseFromString", kx_dom_parser_parseFromString, 2);
  return parser;
}

// ---------------------------------------------------------------------------
// Installation
// ---------------------------------------------------------------------------

void js_install_web_ctors(kx_js *js, JSContext *ctx, JSValueConst global) {
  (void)js;
  js_webapi_step(js, ctx, global, KX_JS_WEBAPI_BLOB_URLS);
  // createImageBitmap, OffscreenCanvas, DOMMatrix, Path2D and the canvas
  // element methods.
  js_graphics_step(js, ctx, global, KX_JS_GRAPHICS_GLOBALS);
  js_webapi_set_ctor(ctx, global, "Image", kx_window_image_ctor, 2);
  js_webapi_set_ctor(ctx, global, "Audio", kx_window_audio_ctor, 1);
  js_webapi_set_ctor(ctx, global, "DocumentFragment", kx_window_document_fragment_ctor, 0);
  js_webapi_set_ctor(ctx, global, "Option", kx_window_option_ctor, 4);
  js_webapi_step(js, ctx, global, KX_JS_WEBAPI_XHR);
  js_webapi_set_ctor(ctx, global, "DOMParser", kx_window_dom_parser_ctor, 0);
  js_webapi_step(js, ctx, global, KX_JS_WEBAPI_FORM_DATA_ABORT);
}
