// Layout geometry and scrolling of elements: rectangles, offset, client and
// scroll sizes read from the laid-out box tree after a layout flush, and the
// scroll setters and methods that write the boxes' scroll offsets.
#include <math.h>
#include <string.h>

#include "bindings/bindings_internal.h"
#include "layout/kx_layout.h"
#include "style/kx_style.h"

// Integer answers: the value plus 0.5, truncated toward zero.
static int32_t round_px(double v) {
  if (!isfinite(v)) return 0;
  double r = v + 0.5;
  if (r > 2147483647.0) return INT32_MAX;
  if (r < -2147483648.0) return INT32_MIN;
  return (int32_t)r;
}

// The element's box after a layout flush, or NULL (no context, node,
// layout root or box).
static kx_box *element_box(JSContext *ctx, JSValueConst this_val) {
  kx_js *js = kx_js_from_context(ctx);
  kx_node *node = kx_element_node(this_val);
  if (!js || !node) return NULL;
  kx_js_flush_layout(js);
  if (!js->layout_root) return NULL;
  return kx_box_find_by_dom(js, js->layout_root, node);
}

static int is_named(const kx_node *node, const char *name) {
  return node && node->kind == KX_NODE_ELEMENT && node->name && g_ascii_strcasecmp(node->name, name) == 0;
}

static double border_width(const kx_box *b) {
  return b->w + b->padding[1] + b->padding[3] + b->border[1] + b->border[3];
}
static double border_height(const kx_box *b) {
  return b->h + b->padding[0] + b->padding[2] + b->border[0] + b->border[2];
}

// The line fragments of an element without a box of its own that lies in
// a run (an inline element), in document px as `mode` places them;
// appended to `out` (kx_box_rect). Call after element_box, which brings
// the layout up to date. Returns how many.
static int inline_rects(JSContext *ctx, JSValueConst this_val, kx_box_rect_mode mode,
                        GArray *out) {
  kx_js *js = kx_js_from_context(ctx);
  kx_node *node = kx_element_node(this_val);
  if (!js || !node || !js->layout_root) return 0;
  kx_box *run = kx_box_find_run_by_dom(js, js->layout_root, node);
  if (!run) return 0;
  const kx_style *style =
      js->style_table ? (const kx_style *)g_hash_table_lookup(js->style_table, node) : NULL;
  return kx_inline_element_rects(kx_js_style_env(js), js->layout_root, run, node, style, mode, out);
}

// The element's rectangles where they are drawn, relative to the view: its
// border box, or, for an inline element, its line fragments. None without
// a box or fragments.
static GArray *client_rects(JSContext *ctx, JSValueConst this_val) {
  GArray *out = g_array_new(FALSE, TRUE, sizeof(kx_box_rect));
  // Brings the layout up to date.
  element_box(ctx, this_val);
  kx_js_element_client_rects(kx_js_from_context(ctx), kx_element_node(this_val), out);
  return out;
}

// The element's border box where it is drawn, relative to the view (for
// an inline element, the union of its line fragments).
static JSValue bounding_rect(JSContext *ctx, JSValueConst this_val) {
  GArray *rects = client_rects(ctx, this_val);
  kx_box_rect r = kx_js_rects_union(rects);
  g_array_free(rects, TRUE);
  return kx_make_dom_rect(ctx, r.x, r.y, r.w, r.h);
}

// offsetLeft (vertical 0) and offsetTop (1): the border edge (of an inline
// element, its first fragment) from the padding edge of the offsetParent,
// or from the document's origin when there is none or it is a body that is
// not positioned. Scroll offsets do not count.
static double offset_from_parent(kx_js *js, kx_node *node, const kx_box_rect &r, int vertical) {
  double v = vertical ? r.y : r.x;
  kx_node *parent = kx_offset_parent(js, node);
  kx_box *pb = parent ? kx_box_find_by_dom(js, js->layout_root, parent) : NULL;
  if (!pb) return v;
  kx_keyword_id position = kx_style_keyword_id(pb->style, KX_PROP_POSITION);
  if (is_named(parent, "body") && position != KX_KW_RELATIVE && position != KX_KW_ABSOLUTE &&
      position != KX_KW_STICKY)
    return v;
  kx_box_rect p;
  kx_box_border_rect(kx_js_style_env(js), js->layout_root, pb, KX_BOX_RECT_LAID_OUT, &p);
  return vertical ? v - p.y - pb->border[0] : v - p.x - pb->border[3];
}

JSValue kx_geom_get_bounding_client_rect(JSContext *ctx, JSValueConst this_val, int argc,
                                         JSValueConst *argv) {
  (void)argc, (void)argv;
  return bounding_rect(ctx, this_val);
}

JSValue kx_geom_get_client_rects(JSContext *ctx, JSValueConst this_val, int argc,
                                 JSValueConst *argv) {
  (void)argc, (void)argv;
  JSValue array = JS_NewArray(ctx);
  if (JS_IsException(array)) return array;
  GArray *rects = client_rects(ctx, this_val);
  for (guint i = 0; i < rects->len; i++) {
    const kx_box_rect &r = g_array_index(rects, kx_box_rect, i);
    JS_SetPropertyUint32(ctx, array, i, kx_make_dom_rect(ctx, r.x, r.y, r.w, r.h));
  }
  // Without a box: one rectangle of zeros.
  if (rects->len == 0) JS_SetPropertyUint32(ctx, array, 0, kx_make_dom_rect(ctx, 0, 0, 0, 0));
  g_array_free(rects, TRUE);
  return array;
}


// The viewport of the page's style record.
static double viewport_w(JSContext *ctx) {
  return kx_css_viewport_w(kx_js_style_env(kx_js_from_context(ctx)));
}

static double viewport_h(JSContext *ctx) {
  return kx_css_viewport_h(kx_js_style_env(kx_js_from_context(ctx)));
}

static int32_t geometry_value(JSContext *ctx, JSValueConst this_val, int kind) {
  kx_node *node = kx_element_node(this_val);
  kx_box *b = element_box(ctx, this_val);
  if (!b && (kind == KX_GEOM_OFFSET_TOP || kind == KX_GEOM_OFFSET_LEFT ||
             kind == KX_GEOM_OFFSET_WIDTH || kind == KX_GEOM_OFFSET_HEIGHT)) {
    // An inline element: its line fragments where layout put them.
    GArray *rects = g_array_new(FALSE, TRUE, sizeof(kx_box_rect));
    int32_t v = 0;
    if (inline_rects(ctx, this_val, KX_BOX_RECT_LAID_OUT, rects) > 0) {
      kx_box_rect u = kx_js_rects_union(rects);
      kx_js *js = kx_js_from_context(ctx);
      const kx_box_rect &first = g_array_index(rects, kx_box_rect, 0);
      if (kind == KX_GEOM_OFFSET_TOP) v = round_px(offset_from_parent(js, node, first, 1));
      if (kind == KX_GEOM_OFFSET_LEFT) v = round_px(offset_from_parent(js, node, first, 0));
      if (kind == KX_GEOM_OFFSET_WIDTH) v = round_px(u.w);
      if (kind == KX_GEOM_OFFSET_HEIGHT) v = round_px(u.h);
    }
    g_array_free(rects, TRUE);
    return v;
  }
  if (!b) {
    // Without a box the root and body elements report the viewport.
    if (kind == KX_GEOM_CLIENT_WIDTH && (is_named(node, "html") || is_named(node, "body")))
      return round_px(viewport_w(ctx));
    if (kind == KX_GEOM_CLIENT_HEIGHT && (is_named(node, "html") || is_named(node, "body")))
      return round_px(viewport_h(ctx));
    return 0;
  }
  switch (kind) {
    case KX_GEOM_OFFSET_TOP:
    case KX_GEOM_OFFSET_LEFT: {
      kx_js *js = kx_js_from_context(ctx);
      kx_box_rect r;
      kx_box_border_rect(kx_js_style_env(js), js->layout_root, b, KX_BOX_RECT_LAID_OUT, &r);
      return round_px(offset_from_parent(js, node, r, kind == KX_GEOM_OFFSET_TOP));
    }
    case KX_GEOM_OFFSET_WIDTH: return round_px(border_width(b));
    case KX_GEOM_OFFSET_HEIGHT: return round_px(border_height(b));
    case KX_GEOM_CLIENT_TOP: return round_px(b->border[0]);
    case KX_GEOM_CLIENT_LEFT: return round_px(b->border[3]);
    case KX_GEOM_CLIENT_WIDTH:
      if (is_named(node, "html")) return round_px(viewport_w(ctx));
      return round_px(fmax(0, b->w + b->padding[1] + b->padding[3]));
    case KX_GEOM_CLIENT_HEIGHT:
      if (is_named(node, "html")) return round_px(viewport_h(ctx));
      return round_px(fmax(0, b->h + b->padding[0] + b->padding[2]));
    // A frame of another origin scrolls its document for the user alone:
    // to the page it is a box that does not scroll, whatever it holds.
    case KX_GEOM_SCROLL_TOP: return kx_box_is_frame(b) ? 0 : round_px(b->scroll_y);
    case KX_GEOM_SCROLL_LEFT: return kx_box_is_frame(b) ? 0 : round_px(b->scroll_x);
    case KX_GEOM_SCROLL_WIDTH:
      return round_px(fmax(0, b->w + b->padding[1] + b->padding[3] +
                                  (kx_box_is_frame(b) ? 0 : fmax(b->scroll_max_x, 0))));
    case KX_GEOM_SCROLL_HEIGHT:
      return round_px(fmax(0, b->h + b->padding[0] + b->padding[2] +
                                  (kx_box_is_frame(b) ? 0 : fmax(b->scroll_max_y, 0))));
    default: return 0;
  }
}

JSValue kx_geom_get(JSContext *ctx, JSValueConst this_val, int magic) {
  return JS_NewInt32(ctx, geometry_value(ctx, this_val, magic));
}

// Scrolls the element's box on one axis (vertical when `vertical` is 1) to
// `value` clamped to [0, max(maximum, 0)]; a change repaints and fires a
// "scroll" event at the element.
static void scroll_axis(JSContext *ctx, JSValueConst this_val, int vertical, double value) {
  kx_js *js = kx_js_from_context(ctx);
  kx_node *node = kx_element_node(this_val);
  kx_box *b = element_box(ctx, this_val);
  if (!js || !b || isnan(value) || kx_box_is_frame(b)) return;
  double *offset = vertical ? &b->scroll_y : &b->scroll_x;
  double max = fmax(vertical ? b->scroll_max_y : b->scroll_max_x, 0);
  double next = value < 0 ? 0 : value > max ? max : value;
  if (next == *offset) return;
  *offset = next;
  if (js->repaint_cb) js->repaint_cb(js->repaint_ud);
  if (!js->halted && !js->in_pump) kx_js_dispatch_event(js, node, "scroll", NULL);
}

JSValue kx_geom_set_scroll(JSContext *ctx, JSValueConst this_val, JSValueConst value, int magic) {
  double v = 0;
  if (JS_ToFloat64(ctx, &v, value) < 0) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    return JS_UNDEFINED;
  }
  if (magic == KX_GEOM_SCROLL_TOP || magic == KX_GEOM_SCROLL_LEFT) scroll_axis(ctx, this_val, magic == KX_GEOM_SCROLL_TOP, v);
  return JS_UNDEFINED;
}

// A value that converts to a number; 0 when it does not (the exception is
// cleared).
static int read_number(JSContext *ctx, JSValueConst value, double *out) {
  if (JS_ToFloat64(ctx, out, value) < 0) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    return 0;
  }
  return 1;
}

// scrollTo, scroll (by 0) and scrollBy (by 1).
JSValue kx_geom_scroll_to(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv,
                          int magic) {
  double x = 0, y = 0;
  int has_x = 0, has_y = 0;
  if (argc > 0 && JS_IsObject(argv[0])) {
    JSValue left = JS_GetPropertyStr(ctx, argv[0], "left");
    JSValue top = JS_GetPropertyStr(ctx, argv[0], "top");
    if (JS_IsException(left)) JS_FreeValue(ctx, JS_GetException(ctx));
    else if (!JS_IsUndefined(left)) has_x = read_number(ctx, left, &x);
    if (JS_IsException(top)) JS_FreeValue(ctx, JS_GetException(ctx));
    else if (!JS_IsUndefined(top)) has_y = read_number(ctx, top, &y);
    JS_FreeValue(ctx, left);
    JS_FreeValue(ctx, top);
  } else {
    if (argc > 0 && !JS_IsUndefined(argv[0])) has_x = read_number(ctx, argv[0], &x);
    if (argc > 1 && !JS_IsUndefined(argv[1])) has_y = read_number(ctx, argv[1], &y);
  }
  if (magic == 1) {
    x += geometry_value(ctx, this_val, KX_GEOM_SCROLL_LEFT);
    y += geometry_value(ctx, this_val, KX_GEOM_SCROLL_TOP);
  }
  if (has_x) scroll_axis(ctx, this_val, 0, x);
  if (has_y) scroll_axis(ctx, this_val, 1, y);
  return JS_UNDEFINED;
}

// scrollIntoView, scrollIntoViewIfNeeded: the shell scrolls its view.
JSValue kx_geom_scroll_into_view(JSContext *ctx, JSValueConst this_val, int argc,
                                 JSValueConst *argv) {
  (void)argc, (void)argv;
  kx_js *js = kx_js_from_context(ctx);
  if (js && js->scroll_to_cb) js->scroll_to_cb(kx_element_node(this_val), js->scroll_to_ud);
  return JS_UNDEFINED;
}

// ---------------------------------------------------------------------------
// Interface table
// ---------------------------------------------------------------------------

static const kx_member k_geometry_members[] = {
    KX_DEF_METHOD("getClientRects", 0, kx_geom_get_client_rects),
    KX_DEF_METHOD_MAGIC("scrollBy", 2, kx_geom_scroll_to, 1),
    KX_DEF_METHOD_MAGIC("scrollTo", 2, kx_geom_scroll_to, 0),
    KX_DEF_METHOD_MAGIC("scroll", 2, kx_geom_scroll_to, 0),
    KX_DEF_METHOD("scrollIntoViewIfNeeded", 0, kx_geom_scroll_into_view),
    KX_DEF_METHOD("getBoundingClientRect", 0, kx_geom_get_bounding_client_rect),
    KX_DEF_METHOD("scrollIntoView", 0, kx_geom_scroll_into_view),
    KX_DEF_ACCESSOR_MAGIC("offsetTop", kx_geom_get, kx_geom_set_scroll, KX_GEOM_OFFSET_TOP),
    KX_DEF_ACCESSOR_MAGIC("offsetLeft", kx_geom_get, kx_geom_set_scroll, KX_GEOM_OFFSET_LEFT),
    KX_DEF_ACCESSOR_MAGIC("offsetWidth", kx_geom_get, kx_geom_set_scroll, KX_GEOM_OFFSET_WIDTH),
    KX_DEF_ACCESSOR_MAGIC("offsetHeight", kx_geom_get, kx_geom_set_scroll, KX_GEOM_OFFSET_HEIGHT),
    KX_DEF_ACCESSOR_MAGIC("clientTop", kx_geom_get, kx_geom_set_scroll, KX_GEOM_CLIENT_TOP),
    KX_DEF_ACCESSOR_MAGIC("clientLeft", kx_geom_get, kx_geom_set_scroll, KX_GEOM_CLIENT_LEFT),
    KX_DEF_ACCESSOR_MAGIC("clientWidth", kx_geom_get, kx_geom_set_scroll, KX_GEOM_CLIENT_WIDTH),
    KX_DEF_ACCESSOR_MAGIC("clientHeight", kx_geom_get, kx_geom_set_scroll, KX_GEOM_CLIENT_HEIGHT),
    KX_DEF_ACCESSOR_MAGIC("scrollTop", kx_geom_get, kx_geom_set_scroll, KX_GEOM_SCROLL_TOP),
    KX_DEF_ACCESSOR_MAGIC("scrollLeft", kx_geom_get, kx_geom_set_scroll, KX_GEOM_SCROLL_LEFT),
    KX_DEF_ACCESSOR_MAGIC("scrollWidth", kx_geom_get, kx_geom_set_scroll, KX_GEOM_SCROLL_WIDTH),
    KX_DEF_ACCESSOR_MAGIC("scrollHeight", kx_geom_get, kx_geom_set_scroll, KX_GEOM_SCROLL_HEIGHT),
};

const kx_interface kx_element_geometry_interface =
    KX_INTERFACE("Element (geometry and scrolling)", KX_ON_ELEMENT, k_geometry_members);
