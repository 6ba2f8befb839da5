// ImageBitmap objects over premultiplied cairo surfaces with
// createImageBitmap, and OffscreenCanvas: a canvas element outside any
// document with transferToImageBitmap and convertToBlob.
#include <string.h>

#include "graphics/graphics_internal.h"

// Gives NULL for a value of another class, or for a bitmap object whose record was not attached
// yet, so callers test the result. The record stays owned by the object.
kx_image_bitmap *kx_image_bitmap_of(JSValueConst value) {
  return (kx_image_bitmap *)JS_GetOpaque(value, kx_js_class_id(KX_JS_CLASS_IMAGE_BITMAP));
}

// Set as the class finalizer in kx_graphics_init. It frees the record and whatever surface
// reference close() has not already dropped.
void kx_image_bitmap_finalizer(JSRuntime *rt, JSValue value) {
  (void)rt;
  kx_image_bitmap *bitmap = kx_image_bitmap_of(value);
  if (!bitmap) return;
  if (bitmap->surface) cairo_surface_destroy(bitmap->surface);
  g_free(bitmap);
}

// Gives the pixels back before the object is collected. The record itself stays, since the
// finalizer still frees it; a second call finds no surface and does nothing.
static JSValue kx_image_bitmap_close(JSContext *ctx, JSValueConst this_val, int argc,
                                     JSValueConst *argv) {
  (void)ctx, (void)argc, (void)argv;
  kx_image_bitmap *bitmap = kx_image_bitmap_of(this_val);
  if (bitmap && bitmap->surface) {
    cairo_surface_destroy(bitmap->surface);
    // Without this the finalizer would destroy the same reference again.
    bitmap->surface = NULL;
    bitmap->width = bitmap->height = 0;
  }
  return JS_UNDEFINED;
}

// Takes over `surface` on every path, failures included, so a caller must not destroy it
// afterwards. A missing surface or an empty size gives null; only a failed object allocation gives
// an exception. The size is taken from the caller and not compared with the surface.
JSValue kx_image_bitmap_make(JSContext *ctx, cairo_surface_t *surface, int32_t width,
                             int32_t height, int clean) {
  if (!surface) return JS_NULL;
  if (width < 1 || height < 1) {
    cairo_surface_destroy(surface);
    return JS_NULL;
  }
  JSValue obj = JS_NewObjectClass(ctx, kx_js_class_id(KX_JS_CLASS_IMAGE_BITMAP));
  if (JS_IsException(obj)) {
    cairo_surface_destroy(surface);
    return obj;
  }
  kx_image_bitmap *bitmap = g_new0(kx_image_bitmap, 1);
  bitmap->surface = surface;
  bitmap->width = width;
  bitmap->height = height;
  bitmap->origin_clean = clean;
  // From here on the finalizer owns the record and, through it, the surface.
  JS_SetOpaque(obj, bitmap);
  JS_SetPropertyStr(ctx, obj, "width", JS_NewInt32(ctx, width));
  JS_SetPropertyStr(ctx, obj, "height", JS_NewInt32(ctx, height));
  kx_js_set_fn(ctx, obj, "close", kx_image_bitmap_close, 0);
  return obj;
}

static JSValue reject_message(JSContext *ctx, const char *message) {
  JSValue error = JS_NewError(ctx);
  JS_SetPropertyStr(ctx, error, "message", JS_NewString(ctx, message));
  return kx_promise_reject_take(ctx, error);
}

// A new surface from RGBA pixel data (an ImageData or any object of its
// shape), or NULL.
static cairo_surface_t *surface_from_pixels(JSContext *ctx, JSValueConst source, int32_t *w_out,
                                            int32_t *h_out) {
  // A missing side or a getter that throws reads as 0, which the range check below refuses.
  int32_t w = gfx_prop_int(ctx, source, "width"), h = gfx_prop_int(ctx, source, "height");
  if (w < 1 || h < 1 || w > KX_IMAGE_DATA_MAX_SIDE || h > KX_IMAGE_DATA_MAX_SIDE) return NULL;
  JSValue data = JS_GetPropertyStr(ctx, source, "data");
  size_t offset = 0, length = 0, per = 0;
  // `offset` is where the view starts inside its buffer, in bytes. Anything but a typed array
  // raises an exception here, which is cleared and reported as NULL.
  JSValue buffer = JS_GetTypedArrayBuffer(ctx, data, &offset, &length, &per);
  JS_FreeValue(ctx, data);
  if (JS_IsException(buffer)) {
    kx_js_clear_exception(ctx);
    return NULL;
  }
  size_t size = 0;
  const uint8_t *bytes = JS_GetArrayBuffer(ctx, &size, buffer);
  size_t need = (size_t)w * (size_t)h * 4u;
  cairo_surface_t *surface = NULL;
  // The view must hold the whole image and also lie inside the buffer. A 2 by 3 image needs 24
  // bytes, so a 24-byte view at offset 8 needs a buffer of at least 32.
  if (bytes && length >= need && offset + need <= size) {
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    // cairo reports failure with a surface in an error state, not with NULL.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(surface);
      surface = NULL;
    }
  }
  if (surface) {
    bytes += offset;
    uint8_t *px = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    for (int32_t y = 0; y < h; y++) {
      // Rows are found by the stride, which cairo chooses and which may be larger than w * 4.
      uint32_t *row = (uint32_t *)(px + (size_t)y * stride);
      for (int32_t x = 0; x < w; x++) {
        const uint8_t *s = bytes + ((size_t)y * w + x) * 4u;
        uint32_t a = s[3], r = s[0], g = s[1], b = s[2];
        if (a == 0) {
          r = g = b = 0;
        } else if (a != 255) {
          // Adding 127 rounds to the nearest value: alpha 128 and red 101 give 13055 / 255 = 51,
          // where plain division would give 50.
          r = (a * r + 127) / 255, g = (a * g + 127) / 255, b = (a * b + 127) / 255;
        }
        // ARGB32 is a native-endian 32-bit word with alpha on top, so shifts give the right layout
        // on either byte order. Opaque red is 0xFFFF0000.
        row[x] = (a << 24) | (r << 16) | (g << 8) | b;
      }
    }
    // cairo has to be told that pixels were written behind its back.
    cairo_surface_mark_dirty(surface);
    *w_out = w;
    *h_out = h;
  }
  // `bytes` points into this buffer, so it is released only after the copy.
  JS_FreeValue(ctx, buffer);
  if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
  return surface;
}

// createImageBitmap(source[, sx, sy, sw, sh]): a promise settled before it
// returns. A bitmap of pixels from another origin keeps that mark, so that
// drawing it taints the canvas it is drawn on.
static JSValue kx_window_create_image_bitmap(JSContext *ctx, JSValueConst this_val, int argc,
                                             JSValueConst *argv) {
  (void)this_val;
  if (argc < 1 || !JS_IsObject(argv[0]))
    return reject_message(ctx, "createImageBitmap: source required");
  int32_t w = 0, h = 0;
  int clean = 1;
  cairo_surface_t *surface = NULL;
  JSValue data = JS_GetPropertyStr(ctx, argv[0], "data");
  // The kind of source is decided by an object-valued "data" property; everything else goes to the
  // lookup drawImage sources use, which alone can clear `clean`.
  int pixel_data = JS_IsObject(data);
  JS_FreeValue(ctx, data);
  if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
  if (pixel_data)
    surface = surface_from_pixels(ctx, argv[0], &w, &h);
  else
    surface = kx_ctx_drawimage_source(ctx, argv[0], &w, &h, &clean);
  if (!surface) return reject_message(ctx, "createImageBitmap: invalid source");
  // A crop needs all four numbers; with fewer, the whole source is used.
  if (argc > 4) {
    int32_t c[4];
    for (int i = 0; i < 4; i++) c[i] = gfx_int(ctx, argv[1 + i]);
    if (c[2] < 0 || c[3] < 0 || c[2] > KX_IMAGE_DATA_MAX_SIDE || c[3] > KX_IMAGE_DATA_MAX_SIDE) {
      cairo_surface_destroy(surface);
      return reject_message(ctx, "createImageBitmap: crop failed");
    }
    // An empty crop resolves with null, while a negative or oversized one rejects.
    if (c[2] == 0 || c[3] == 0) {
      cairo_surface_destroy(surface);
      return kx_promise_resolve_take(ctx, JS_NULL);
    }
    cairo_surface_t *crop = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, c[2], c[3]);
    cairo_t *cr = cairo_create(crop);
    // A context made on a failed surface is itself in error, so this one check covers both.
    int ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    if (ok) {
      // With sx 10 and sy 20, source pixel (10, 20) lands on (0, 0). Converting before negating
      // keeps the smallest int32 from overflowing. Parts of the crop outside the source stay
      // transparent.
      cairo_set_source_surface(cr, surface, -(double)c[0], -(double)c[1]);
      cairo_paint(cr);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    if (!ok) {
      cairo_surface_destroy(crop);
      return reject_message(ctx, "createImageBitmap: crop failed");
    }
    surface = crop;
    w = c[2], h = c[3];
  }
  JSValue bitmap = kx_image_bitmap_make(ctx, surface, w, h, clean);
  // Turns the pending exception into a rejection; the surface is already released by then.
  if (JS_IsException(bitmap)) return kx_promise_reject_take(ctx, JS_GetException(ctx));
  return kx_promise_resolve_take(ctx, bitmap);
}

// ---------------------------------------------------------------------------
// OffscreenCanvas
// ---------------------------------------------------------------------------

static JSValue kx_offscreen_transferToImageBitmap(JSContext *ctx, JSValueConst this_val, int argc,
                                                  JSValueConst *argv) {
  (void)argc, (void)argv;
  kx_js *js = kx_js_from_context(ctx);
  kx_node *node = gfx_node_of(this_val);
  // Only looks: a canvas with no drawing state yet gives null, whereas convertToBlob makes a
  // state.
  kx_canvas_state *state = js && node ? kx_canvas_state_peek(js, node) : NULL;
  if (!state) return JS_NULL;
  cairo_surface_t *copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, state->width, state->height);
  cairo_t *cr = cairo_create(copy);
  int ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  if (ok) {
    cairo_surface_flush(state->surface);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, state->surface, 0, 0);
    cairo_paint(cr);
  }
  cairo_destroy(cr);
  if (!ok) {
    cairo_surface_destroy(copy);
    return JS_NULL;
  }
  // The copy carries the canvas's taint along with its pixels.
  return kx_image_bitmap_make(ctx, copy, state->width, state->height, state->origin_clean);
}

// convertToBlob(): resolves a PNG Blob (null when it cannot be made);
// rejects with a "SecurityError" for a tainted canvas.
static JSValue kx_offscreen_convertToBlob(JSContext *ctx, JSValueConst this_val, int argc,
                                          JSValueConst *argv) {
  (void)argc, (void)argv;
  kx_js *js = kx_js_from_context(ctx);
  kx_node *node = gfx_node_of(this_val);
  kx_canvas_state *state = js && node ? kx_canvas_state_for(js, node) : NULL;
  if (state && !state->origin_clean)
    return kx_promise_reject_take(ctx, gfx_security_error(ctx));
  GByteArray *png = state ? gfx_png_bytes(state->surface) : NULL;
  JSValue blob = png ? gfx_png_blob(ctx, png) : JS_NULL;
  // The Blob was built from a copy of these bytes.
  if (png) g_byte_array_unref(png);
  return kx_promise_resolve_take(ctx, blob);
}

// Builds an ordinary canvas element in no document, so getContext and the other element methods
// work on it unchanged. Its bitmap is made when a drawing state is first asked for.
static JSValue kx_window_offscreen_canvas_ctor(JSContext *ctx, JSValueConst new_target, int argc,
                                               JSValueConst *argv) {
  (void)new_target;
  kx_js *js = kx_js_from_context(ctx);
  if (!js) return JS_ThrowTypeError(ctx, "no script context");
  int32_t size[2] = {300, 150};
  for (int i = 0; i < 2 && i < argc; i++) {
    size[i] = JS_IsUndefined(argv[i]) ? 0 : gfx_int(ctx, argv[i]);
    if (size[i] < 0) size[i] = 0;
  }
  kx_node *canvas = kx_node_new_element(g_strdup("canvas"));
  static const char *const attrs[] = {"width", "height"};
  // The attributes are where kx_canvas_size_of reads the size: arguments 64 and 32 become "64" and
  // "32".
  for (int i = 0; i < 2; i++) {
    char *text = g_strdup_printf("%d", size[i]);
    kx_element_set_attr(canvas, attrs[i], text);
    g_free(text);
  }
  // Until this succeeds the node belongs to this function, which must free it.
  if (!kx_js_detached_add(js, canvas)) {
    kx_node_free(canvas);
    return JS_ThrowTypeError(ctx, "no script context");
  }
  JSValue value = kx_js_node_value(ctx, canvas);
  if (!JS_IsObject(value)) {
    // Without a wrapper no script can reach the node: the collection of
    // detached nodes frees it.
    JS_FreeValue(ctx, value);
    return JS_ThrowTypeError(ctx, "no DOM bindings");
  }
  // Both methods are set on this one wrapper, not on the element prototype, so canvases in a page
  // do not gain them.
  kx_js_set_fn(ctx, value, "transferToImageBitmap", kx_offscreen_transferToImageBitmap, 0);
  kx_js_set_fn(ctx, value, "convertToBlob", kx_offscreen_convertToBlob, 1);
  return value;
}

void gfx_install_bitmaps(JSContext *ctx, JSValueConst global) {
  kx_js_set_fn(ctx, global, "createImageBitmap", kx_window_create_image_bitmap, 1);
  js_webapi_set_ctor(ctx, global, "OffscreenCanvas", kx_window_offscreen_canvas_ctor, 2);
}
