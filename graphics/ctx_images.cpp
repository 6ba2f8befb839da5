// Images and pixel data of the 2D context: image sources (ImageBitmaps,
// canvases, img and video elements) as cairo surfaces with their origin,
// drawImage, and ImageData with createImageData, getImageData and
// putImageData.
#include <math.h>
#include <string.h>

#include "graphics/graphics_internal.h"
#include "layout/kx_layout.h"
#include "resources/kx_resources.h"
#include "url/kx_url.h"

// Whether the page may read back an image's pixels: the image cache asks
// the response it fetched them with (its chain, and for a crossorigin
// image the CORS answer) under the same rule fetch applies.
static int image_clean(kx_js *js, const kx_image *entry) {
  return kx_image_readable(entry, kx_js_current_url(js));
}

// A new ARGB32 surface with the texture's pixels, or NULL.
static cairo_surface_t *texture_surface(kx_texture *texture, int32_t *width, int32_t *height) {
  int32_t w = kx_texture_get_width(texture), h = kx_texture_get_height(texture);
  // On failure the size outputs are not written, so callers must look at the returned surface
  // first.
  if (w < 1 || h < 1) return NULL;
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  // cairo reports failure through an error surface, not NULL, so the status has to be tested and
  // the surface still destroyed.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return NULL;
  }
  // cairo requires a flush before its pixel memory is touched directly and a mark_dirty
  // afterwards; otherwise it may go on using stale contents.
  cairo_surface_flush(surface);
  kx_texture_download(texture, cairo_image_surface_get_data(surface),
                      (size_t)cairo_image_surface_get_stride(surface));
  cairo_surface_mark_dirty(surface);
  *width = w;
  *height = h;
  return surface;
}

// Tries an ImageBitmap first, then a canvas element, then an img or video through its layout box,
// and last an img through the image cache. A surface that is returned carries a reference the
// caller must destroy, and only then are width and height set. `clean` may be NULL for callers
// that do not need it.
cairo_surface_t *kx_ctx_drawimage_source(JSContext *ctx, JSValueConst value, int32_t *width,
                                         int32_t *height, int *clean) {
  int ignored;
  if (!clean) clean = &ignored;
  *clean = 1;
  if (!JS_IsObject(value)) return NULL;
  kx_image_bitmap *bitmap = kx_image_bitmap_of(value);
  if (bitmap) {
    if (!bitmap->surface) return NULL;
    *width = bitmap->width;
    *height = bitmap->height;
    *clean = bitmap->origin_clean;
    // The extra reference keeps the pixels alive for the caller even if the bitmap lets go of its
    // surface meanwhile.
    return cairo_surface_reference(bitmap->surface);
  }
  kx_node *node = gfx_node_or_link(ctx, value);
  kx_js *js = kx_js_from_context(ctx);
  if (!node || !js) return NULL;
  if (strcmp(node->name, "canvas") == 0) {
    kx_canvas_state *state = kx_canvas_state_peek(js, node);
    if (!state || !state->surface) return NULL;
    // Pending drawing has to reach the pixels before another user reads them.
    cairo_surface_flush(state->surface);
    *width = state->width;
    *height = state->height;
    *clean = state->origin_clean;
    return cairo_surface_reference(state->surface);
  }
  int is_img = strcmp(node->name, "img") == 0, is_video = strcmp(node->name, "video") == 0;
  if (!is_img && !is_video) return NULL;
  // The layout box comes first because it has the image actually chosen for the page. Once it
  // offers a texture, the result is final: a failed copy returns NULL and does not fall back to
  // the cache.
  if (js->layout_root) {
    kx_box *box = kx_box_find_by_dom(js, js->layout_root, node);
    kx_box_media *media = box ? box->media : NULL;
    kx_texture *texture = NULL;
    int from_page = 1;
    if (media && is_img && media->image && media->image->texture) {
      texture = media->image->texture;
      from_page = image_clean(js, media->image);
    } else if (media && is_video && media->video) {
      const kx_video *video = media->video;
      // What gets drawn for a video is its poster.
      texture = kx_video_get_poster(video);
      from_page = kx_video_poster_readable(video, kx_js_current_url(js));
    }
    if (texture) {
      cairo_surface_t *surface = texture_surface(texture, width, height);
      if (surface) *clean = from_page;
      return surface;
    }
  }
  // A video without a usable poster ends here. An img goes on to the cache, so one that has no
  // layout box can still be drawn.
  if (!is_img) return NULL;
  kx_image *entry = kx_js_image_for_node(js, node);
  if (!entry || !entry->texture) return NULL;
  *clean = image_clean(js, entry);
  // An entry with frames is downloaded anew on each call and not kept in cached_surface, so the
  // copy follows what its texture holds now.
  if (entry->frames) return texture_surface(entry->texture, width, height);
  // This surface is shared between calls, so callers may read it but must not draw on it.
  if (entry->cached_surface) {
    *width = cairo_image_surface_get_width(entry->cached_surface);
    *height = cairo_image_surface_get_height(entry->cached_surface);
    return cairo_surface_reference(entry->cached_surface);
  }
  cairo_surface_t *surface = texture_surface(entry->texture, width, height);
  // Two references exist from here on, one held by the cache entry and one by the caller.
  if (surface) entry->cached_surface = cairo_surface_reference(surface);
  return surface;
}

// drawImage(image, dx, dy[, dw, dh]) or (image, sx, sy, sw, sh, dx, dy, dw, dh).
GFX_DECLARE(kx_ctx_drawImage) {
  kx_canvas_state *state = gfx_prologue(ctx, this_val, NULL);
  if (!state || argc < 3) return JS_UNDEFINED;
  int32_t iw = 0, ih = 0;
  int clean = 1;
  cairo_surface_t *surface = kx_ctx_drawimage_source(ctx, argv[0], &iw, &ih, &clean);
  if (!surface) return JS_UNDEFINED;
  if (iw < 1 || ih < 1) {
    cairo_surface_destroy(surface);
    return JS_UNDEFINED;
  }
  // By default the source is the whole image, drawn at its natural size.
  double sx = 0, sy = 0, sw = iw, sh = ih, dx, dy, dw = iw, dh = ih;
  // Argument counts between the forms use the shorter one: 4 arguments are read as 3, and 6 to 8
  // as 5.
  if (argc >= 9) {
    double v[8];
    for (int i = 0; i < 8; i++) v[i] = gfx_num(ctx, argv[1 + i]);
    sx = v[0], sy = v[1], sw = v[2], sh = v[3], dx = v[4], dy = v[5], dw = v[6], dh = v[7];
  } else if (argc >= 5) {
    dx = gfx_num(ctx, argv[1]), dy = gfx_num(ctx, argv[2]);
    dw = gfx_num(ctx, argv[3]), dh = gfx_num(ctx, argv[4]);
  } else {
    dx = gfx_num(ctx, argv[1]), dy = gfx_num(ctx, argv[2]);
  }
  // The matrix from source pixels to user space, then to the canvas.
  cairo_matrix_t place, full;
  // With sx 10, sw 20, dx 100 and dw 40 the scale is 2 and the offset 100 - 20 = 80, so source
  // column 10 lands on 100 and column 30 on 140.
  cairo_matrix_init(&place, dw / sw, 0, 0, dh / sh, dx - sx * dw / sw, dy - sy * dh / sh);
  cairo_matrix_multiply(&full, &place, &state->ctm);
  const double v[8] = {sx, sy, sw, sh, dx, dy, dw, dh};
  // The divisions above may have produced infinities or NaN, and this test must come before cairo
  // sees the matrix, since an invalid one puts the context into a lasting error. Writing !(sw > 0)
  // refuses NaN along with zero and negative sizes.
  if (!gfx_finite(v, 8) || !(sw > 0) || !(sh > 0) || !(dw > 0) || !(dh > 0) ||
      !state->ctm_usable || !gfx_matrix_usable(&full)) {
    cairo_surface_destroy(surface);
    return JS_UNDEFINED;
  }
  double alpha = gfx_global_alpha(ctx, this_val);
  cairo_filter_t filter = CAIRO_FILTER_BILINEAR;
  JSValue smooth = gfx_get(ctx, this_val, "imageSmoothingEnabled");
  // Only a value that converts to false turns smoothing off. Undefined, null and a failed read
  // keep it on, although null would itself convert to false.
  if (!JS_IsUndefined(smooth) && !JS_IsNull(smooth) && !JS_IsException(smooth) &&
      JS_ToBool(ctx, smooth) <= 0)
    filter = CAIRO_FILTER_NEAREST;
  JS_FreeValue(ctx, smooth);
  if (JS_HasException(ctx)) kx_js_clear_exception(ctx);

  // Only the part of the source rectangle inside the image is drawn. The
  // image's edge pixels are padded outwards, so that smoothing at a scaled
  // edge blends them with themselves rather than fading them to nothing.
  double x0 = fmax(sx, 0), y0 = fmax(sy, 0);
  // For an image 100 wide, sx -10 and sw 50 leave columns 0 to 40. The matrix was made from the
  // uncut rectangle, so this part keeps its place and scale: with dx 0 and dw 50, column 0 lands
  // on 10.
  double x1 = fmin(sx + sw, iw), y1 = fmin(sy + sh, ih);
  cairo_t *cr = state->cr;
  // The clip rectangle is built in the same cairo context as the script's current path, and
  // cairo_save does not cover the path. It is therefore set aside here and put back after the
  // restore, when the matrix is again the one it was taken under.
  cairo_path_t *saved = gfx_path_aside(cr);
  cairo_save(cr);
  kx_ctx_apply_composite(ctx, this_val, cr);
  cairo_set_matrix(cr, &full);
  if (x1 > x0 && y1 > y0) {
    gfx_path rect;
    gfx_path_init_canvas(&rect, cr, state->width, state->height, &full, KX_CANVAS_REACH);
    gfx_path_rectangle(&rect, x0, y0, x1 - x0, y1 - y0);
    // Without this clip the padded pattern would spread its edge pixels over the whole canvas. It
    // must be set before the paint and ends with the restore.
    cairo_clip(cr);
    // The pattern is made here rather than asked of `cr`, which would hand
    // out a new pattern of its own (never freed) should it be in error.
    cairo_pattern_t *pattern = cairo_pattern_create_for_surface(surface);
    cairo_pattern_set_filter(pattern, filter);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_set_source(cr, pattern);
    // cairo_set_source holds a reference of its own, so ours can go at once.
    cairo_pattern_destroy(pattern);
    if (alpha < 0.999999)
      cairo_paint_with_alpha(cr, alpha);
    else
      cairo_paint(cr);
  }
  cairo_restore(cr);
  gfx_path_back(cr, saved);
  cairo_surface_destroy(surface);
  // The canvas takes on the source's clean flag, and getImageData tests origin_clean before giving
  // out pixels. This happens even when no part of the image was visible.
  gfx_taint(state, clean);
  gfx_mark_drawn(ctx);
  return JS_UNDEFINED;
}

// ---------------------------------------------------------------------------
// ImageData
// ---------------------------------------------------------------------------

JSValue kx_image_data_make(JSContext *ctx, int32_t width, int32_t height, const uint8_t *bytes,
                           uint8_t **data_out) {
  // `bytes` holds width * height * 4 bytes of tightly packed RGBA, or is NULL for transparent
  // black. An empty size gives null, a side over the limit throws.
  if (width < 1 || height < 1) return JS_NULL;
  if (width > KX_IMAGE_DATA_MAX_SIDE || height > KX_IMAGE_DATA_MAX_SIDE)
    return JS_ThrowRangeError(ctx, "ImageData too large");
  size_t length = (size_t)width * (size_t)height * 4u;
  // The engine makes the buffer (zeroed without bytes) against the page's
  // memory cap and throws when it is too large, rather than ending the
  // process.
  JSValue buffer = JS_NewArrayBufferCopy(ctx, bytes, length);
  if (JS_IsException(buffer)) return buffer;
  JSValue global = JS_GetGlobalObject(ctx);
  JSValue ctor = JS_GetPropertyStr(ctx, global, "Uint8ClampedArray");
  JS_FreeValue(ctx, global);
  // The array is a view onto the buffer, not a copy, so bytes written later through `data_out`
  // show up in the script's data.
  JSValue data = JS_CallConstructor(ctx, ctor, 1, (JSValueConst *)&buffer);
  JS_FreeValue(ctx, ctor);
  if (JS_IsException(data)) {
    JS_FreeValue(ctx, buffer);
    return data;
  }
  // The pointer is borrowed: it stays usable only while the returned object keeps the buffer
  // alive, so it should be filled straight away.
  if (data_out) {
    size_t size = 0;
    *data_out = JS_GetArrayBuffer(ctx, &size, buffer);
  }
  // The view holds the buffer from now on, so dropping our reference does not invalidate
  // `data_out`.
  JS_FreeValue(ctx, buffer);
  JSValue obj = JS_NewObject(ctx);
  JS_SetPropertyStr(ctx, obj, "width", JS_NewInt32(ctx, width));
  JS_SetPropertyStr(ctx, obj, "height", JS_NewInt32(ctx, height));
  JS_SetPropertyStr(ctx, obj, "data", data);
  return obj;
}

// Accepts either an object with width and height, of which only the size is used and no pixels are
// copied, or two numbers.
GFX_DECLARE(kx_ctx_createImageData) {
  (void)this_val;
  if (argc < 1) return JS_NULL;
  int32_t w, h;
  if (JS_IsObject(argv[0])) {
    w = gfx_prop_int(ctx, argv[0], "width");
    h = gfx_prop_int(ctx, argv[0], "height");
  } else {
    if (argc < 2) return JS_NULL;
    w = gfx_int(ctx, argv[0]);
    h = gfx_int(ctx, argv[1]);
  }
  // INT32_MIN has no absolute value: it is too large either way.
  if (w == INT32_MIN || h == INT32_MIN) return JS_ThrowRangeError(ctx, "ImageData too large");
  // Negative sizes count by their magnitude: -20 by 10 gives an image 20 wide and 10 high.
  w = w < 0 ? -w : w;
  h = h < 0 ? -h : h;
  if (w == 0 || h == 0) return JS_NULL;
  return kx_image_data_make(ctx, w, h, NULL, NULL);
}

// Copies a rectangle of the canvas into a new ImageData, turning cairo's premultiplied pixels into
// plain RGBA. Parts of the rectangle outside the canvas stay transparent black.
GFX_DECLARE(kx_ctx_getImageData) {
  if (argc < 4) return JS_NULL;
  // Held in 64 bits so that negating a size or adding it to an origin cannot overflow.
  int64_t sx = gfx_int(ctx, argv[0]), sy = gfx_int(ctx, argv[1]);
  int64_t sw = gfx_int(ctx, argv[2]), sh = gfx_int(ctx, argv[3]);
  // A negative size extends to the left or upwards: sx 50 with sw -20 becomes sx 30 with sw 20.
  if (sw < 0) sx += sw, sw = -sw;
  if (sh < 0) sy += sh, sh = -sh;
  kx_canvas_state *state = gfx_prologue(ctx, this_val, NULL);
  // Comes before the empty-size branch and the allocation, so even a request for no pixels throws
  // on an unclean canvas.
  if (state && !state->origin_clean) return gfx_throw_security(ctx);
  // Built by hand because kx_image_data_make answers null for an empty size. A request of 0 by 5
  // keeps height 5 and gets an empty array.
  if (sw == 0 || sh == 0) {
    JSValue obj = JS_NewObject(ctx);
    JS_SetPropertyStr(ctx, obj, "width", JS_NewInt32(ctx, (int32_t)sw));
    JS_SetPropertyStr(ctx, obj, "height", JS_NewInt32(ctx, (int32_t)sh));
    JSValue global = JS_GetGlobalObject(ctx);
    JSValue ctor = JS_GetPropertyStr(ctx, global, "Uint8ClampedArray");
    JS_FreeValue(ctx, global);
    JSValue zero = JS_NewInt32(ctx, 0);
    JS_SetPropertyStr(ctx, obj, "data", JS_CallConstructor(ctx, ctor, 1, &zero));
    JS_FreeValue(ctx, ctor);
    return obj;
  }
  if (sw > KX_IMAGE_DATA_MAX_SIDE || sh > KX_IMAGE_DATA_MAX_SIDE)
    return JS_ThrowRangeError(ctx, "getImageData region too large");
  uint8_t *out = NULL;
  JSValue image = kx_image_data_make(ctx, (int32_t)sw, (int32_t)sh, NULL, &out);
  // An exception goes back as it is, and without a canvas state the blank image is the answer.
  if (!JS_IsObject(image) || !out || !state) return image;
  cairo_surface_flush(state->surface);
  const uint8_t *px = cairo_image_surface_get_data(state->surface);
  int stride = cairo_image_surface_get_stride(state->surface);
  // Only the overlap with the canvas is copied. With sx -5, sw 20 and a canvas 100 wide, columns 0
  // to 14 are read and each output row starts at pixel 5.
  int64_t x0 = sx < 0 ? 0 : sx, y0 = sy < 0 ? 0 : sy;
  int64_t x1 = sx + sw > state->width ? state->width : sx + sw;
  int64_t y1 = sy + sh > state->height ? state->height : sy + sh;
  for (int64_t y = y0; y < y1; y++) {
    const uint32_t *row = (const uint32_t *)(px + (size_t)y * stride);
    uint8_t *dst = out + ((size_t)(y - sy) * (size_t)sw + (size_t)(x0 - sx)) * 4u;
    for (int64_t x = x0; x < x1; x++, dst += 4) {
      // cairo stores ARGB32 as a whole 32-bit word in the machine's byte order, so reading words
      // and shifting works for either order.
      uint32_t p = row[x];
      uint32_t a = p >> 24, r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
      // The output buffer starts zeroed, so transparent pixels need no write.
      if (a == 0) continue;
      if (a != 255) {
        // Undoes the premultiplication, with half of alpha added to round to nearest: alpha 128
        // and red 64 give (16320 + 64) / 128 = 128.
        r = (r * 255 + a / 2) / a;
        g = (g * 255 + a / 2) / a;
        b = (b * 255 + a / 2) / a;
      }
      // A stored colour larger than its alpha would come out above 255 and wrap in the cast, hence
      // the cap.
      dst[0] = (uint8_t)(r > 255 ? 255 : r);
      dst[1] = (uint8_t)(g > 255 ? 255 : g);
      dst[2] = (uint8_t)(b > 255 ? 255 : b);
      dst[3] = (uint8_t)a;
    }
  }
  return image;
}

// Writes straight into the surface's memory, so the clip, transform, global alpha and composite
// operation have no effect, and existing pixels are replaced, not blended. Arguments that cannot
// be used make it return without drawing.
GFX_DECLARE(kx_ctx_putImageData) {
  kx_canvas_state *state = argc >= 3 && JS_IsObject(argv[0]) ? gfx_prologue(ctx, this_val, NULL)
                                                              : NULL;
  if (!state) return JS_UNDEFINED;
  int32_t w = gfx_prop_int(ctx, argv[0], "width"), h = gfx_prop_int(ctx, argv[0], "height");
  if (w < 1 || h < 1 || w > KX_IMAGE_DATA_MAX_SIDE || h > KX_IMAGE_DATA_MAX_SIDE)
    return JS_UNDEFINED;
  JSValue data = JS_GetPropertyStr(ctx, argv[0], "data");
  size_t offset = 0, length = 0, per = 0;
  // Offset and length are in bytes. The returned buffer is a reference of our own, so the array
  // itself can be released on the next line.
  JSValue buffer = JS_GetTypedArrayBuffer(ctx, data, &offset, &length, &per);
  JS_FreeValue(ctx, data);
  if (JS_IsException(buffer)) {
    kx_js_clear_exception(ctx);
    return JS_UNDEFINED;
  }
  size_t size = 0;
  const uint8_t *bytes = JS_GetArrayBuffer(ctx, &size, buffer);
  size_t need = (size_t)w * (size_t)h * 4u;
  // Width and height are read separately from the data and need not match it. A 10 by 10 image
  // needs 400 bytes, and a view starting at byte 100 needs a buffer of at least 500.
  if (!bytes || length < need || offset + need > size) {
    JS_FreeValue(ctx, buffer);
    if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
    return JS_UNDEFINED;
  }
  bytes += offset;
  int64_t dx = gfx_int(ctx, argv[1]), dy = gfx_int(ctx, argv[2]);
  int64_t rx = 0, ry = 0, rw = w, rh = h;
  // The dirty rectangle counts only when all four of its values are given; otherwise the whole
  // image is written.
  if (argc >= 7) {
    rx = gfx_int(ctx, argv[3]), ry = gfx_int(ctx, argv[4]);
    rw = gfx_int(ctx, argv[5]), rh = gfx_int(ctx, argv[6]);
  }
  // Negative sizes are flipped first, since the cuts below expect positive ones. Then the
  // rectangle is cut to the image: for a width of 100, rx -10 with rw 30 becomes 0 with 20, and rx
  // 90 with rw 30 keeps 10.
  if (rw < 0) rx += rw, rw = -rw;
  if (rh < 0) ry += rh, rh = -rh;
  if (rx < 0) rw += rx, rx = 0;
  if (ry < 0) rh += ry, ry = 0;
  if (rx + rw > w) rw = w - rx;
  if (ry + rh > h) rh = h - ry;
  // A rectangle wholly outside the image ends up here: rx 120 in a width of 100 leaves rw at -20.
  if (rw <= 0 || rh <= 0) {
    JS_FreeValue(ctx, buffer);
    return JS_UNDEFINED;
  }
  cairo_surface_flush(state->surface);
  uint8_t *px = cairo_image_surface_get_data(state->surface);
  int stride = cairo_image_surface_get_stride(state->surface);
  for (int64_t y = ry; y < ry + rh; y++) {
    // The target is counted from the image's corner, not the dirty rectangle's: with dx 5, source
    // column 10 goes to canvas column 15.
    int64_t ty = dy + y;
    if (ty < 0 || ty >= state->height) continue;
    uint32_t *row = (uint32_t *)(px + (size_t)ty * stride);
    for (int64_t x = rx; x < rx + rw; x++) {
      int64_t tx = dx + x;
      if (tx < 0 || tx >= state->width) continue;
      const uint8_t *s = bytes + ((size_t)y * (size_t)w + (size_t)x) * 4u;
      uint32_t a = s[3], r = s[0], g = s[1], b = s[2];
      // Premultiplied colours must not exceed alpha, so a transparent pixel loses its colour
      // entirely. Otherwise 127 is added to round to nearest: alpha 128 and red 200 store (25600 +
      // 127) / 255 = 100. getImageData reads that back as 199, so partly transparent pixels may
      // not survive a round trip exactly.
      if (a == 0) {
        r = g = b = 0;
      } else if (a != 255) {
        r = (a * r + 127) / 255;
        g = (a * g + 127) / 255;
        b = (a * b + 127) / 255;
      }
      row[tx] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  // `bytes` points into this buffer, so it is released only after the last row is copied.
  JS_FreeValue(ctx, buffer);
  // Completes the pair begun by the flush above, telling cairo that the pixels changed behind its
  // back.
  cairo_surface_mark_dirty(state->surface);
  gfx_mark_drawn(ctx);
  return JS_UNDEFINED;
}
