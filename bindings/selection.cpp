// The members that answer from the page's text selection as the shell last
// reported it (the script context's selection fields): Selection.toString
// and getRangeAt, the range-like object getRangeAt answers, and the
// cloneContents and rectangle members that ranges share with it. Every call
// reads the state again, so an object made earlier reports the current
// selection.
#include "bindings/bindings_internal.h"

namespace {

struct sel_state {
  const char *text;  // borrowed; "" when nothing is selected
  int has_range;
  double x, y, width, height;
};

sel_state read_state(JSContext *ctx) {
  sel_state s = {"", 0, 0, 0, 0, 0};
  kx_js *js = ctx ? kx_js_from_context(ctx) : NULL;
  if (!js) return s;
  if (js->selection_text) s.text = js->selection_text;
  s.has_range = js->selection_active != 0;
  s.x = js->selection_bounds[0];
  s.y = js->selection_bounds[1];
  s.width = js->selection_bounds[2];
  s.height = js->selection_bounds[3];
  return s;
}

}  // namespace

JSValue kx_range_stub(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)ctx, (void)this_val, (void)argc, (void)argv;
  return JS_UNDEFINED;
}

JSValue kx_selection_toString(JSContext *ctx, JSValueConst this_val, int argc,
                              JSValueConst *argv) {
  (void)this_val, (void)argc, (void)argv;
  return JS_NewString(ctx, read_state(ctx).text);
}

// The range-like object of getRangeAt: its boundaries are unknown to the
// page (the shell selects over laid-out text), so they stay null; its text
// and rectangles come from the selection. The index plays no part.
JSValue kx_selection_get_range_at(JSContext *ctx, JSValueConst this_val, int argc,
                                  JSValueConst *argv) {
  (void)this_val, (void)argc, (void)argv;
  JSValue range = JS_NewObject(ctx);
  if (JS_IsException(range)) return range;
  JS_SetPropertyStr(ctx, range, "collapsed", JS_NewBool(ctx, !read_state(ctx).has_range));
  JS_SetPropertyStr(ctx, range, "startContainer", JS_NULL);
  JS_SetPropertyStr(ctx, range, "endContainer", JS_NULL);
  JS_SetPropertyStr(ctx, range, "commonAncestorContainer", JS_NULL);
  JS_SetPropertyStr(ctx, range, "startOffset", JS_NewInt32(ctx, 0));
  JS_SetPropertyStr(ctx, range, "endOffset", JS_NewInt32(ctx, 0));
  kx_interface_install(ctx, range, &kx_selection_range_interface);
  return range;
}

// A plain fragment-like object carrying the selected text (not a node: the
// selection has no boundaries in the tree to copy from).
JSValue kx_range_clone_contents(JSContext *ctx, JSValueConst this_val, int argc,
                                JSValueConst *argv) {
  (void)this_val, (void)argc, (void)argv;
  JSValue frag = JS_NewObject(ctx);
  if (JS_IsException(frag)) return frag;
  JS_SetPropertyStr(ctx, frag, "nodeType", JS_NewInt32(ctx, 11));
  JS_SetPropertyStr(ctx, frag, "nodeName", JS_NewString(ctx, "#document-fragment"));
  JS_SetPropertyStr(ctx, frag, "textContent", JS_NewString(ctx, read_state(ctx).text));
  JS_SetPropertyStr(ctx, frag, "childNodes", JS_NewArray(ctx));
  return frag;
}

JSValue kx_range_get_bounding_client_rect(JSContext *ctx, JSValueConst this_val, int argc,
                                          JSValueConst *argv) {
  (void)this_val, (void)argc, (void)argv;
  sel_state s = read_state(ctx);
  if (!s.has_range) return kx_make_dom_rect(ctx, 0, 0, 0, 0);
  return kx_make_dom_rect(ctx, s.x, s.y, s.width, s.height);
}

JSValue kx_range_get_client_rects(JSContext *ctx, JSValueConst this_val, int argc,
                                  JSValueConst *argv) {
  (void)this_val, (void)argc, (void)argv;
  JSValue list = JS_NewArray(ctx);
  if (JS_IsException(list)) return list;
  sel_state s = read_state(ctx);
  if (s.has_range) {
    JSValue rect = kx_make_dom_rect(ctx, s.x, s.y, s.width, s.height);
    if (JS_IsException(rect)) {
      JS_FreeValue(ctx, list);
      return rect;
    }
    JS_SetPropertyUint32(ctx, list, 0, rect);
  }
  return list;
}

// ---------------------------------------------------------------------------
// Interface table: the range-like object of getRangeAt (plain object, so
// its methods are ordinary enumerable properties)
// ---------------------------------------------------------------------------

static const kx_member k_selection_range_members[] = {
    KX_DEF_FIELD_METHOD("toString", 0, kx_selection_toString),
    KX_DEF_FIELD_METHOD("cloneContents", 0, kx_range_clone_contents),
    KX_DEF_FIELD_METHOD("getBoundingClientRect", 0, kx_range_get_bounding_client_rect),
    KX_DEF_FIELD_METHOD("getClientRects", 0, kx_range_get_client_rects),
    KX_DEF_FIELD_METHOD("setStart", 0, kx_range_stub),
    KX_DEF_FIELD_METHOD("setEnd", 0, kx_range_stub),
    KX_DEF_FIELD_METHOD("setStartBefore", 0, kx_range_stub),
    KX_DEF_FIELD_METHOD("setStartAfter", 0, kx_range_stub),
    KX_DEF_FIELD_METHOD("setEndBefore", 0, kx_range_stub),
    KX_DEF_FIELD_METHOD("setEndAfter", 0, kx_range_stub),
    KX_DEF_FIELD_METHOD("selectNode", 0, kx_range_stub),
    KX_DEF_FIELD_METHOD("selectNodeContents", 0, kx_range_stub),
    KX_DEF_FIELD_METHOD("collapse", 0, kx_range_stub),
    KX_DEF_FIELD_METHOD("cloneRange", 0, kx_range_stub),
    KX_DEF_FIELD_METHOD("deleteContents", 0, kx_range_stub),
    KX_DEF_FIELD_METHOD("extractContents", 0, kx_range_stub),
    KX_DEF_FIELD_METHOD("insertNode", 0, kx_range_stub),
    KX_DEF_FIELD_METHOD("surroundContents", 0, kx_range_stub),
    KX_DEF_FIELD_METHOD("detach", 0, kx_range_stub),
    KX_DEF_FIELD_METHOD("compareBoundaryPoints", 0, kx_range_stub),
    KX_DEF_FIELD_METHOD("intersectsNode", 0, kx_range_stub),
    KX_DEF_FIELD_METHOD("isPointInRange", 0, kx_range_stub),
    KX_DEF_FIELD_METHOD("comparePoint", 0, kx_range_stub),
    KX_DEF_FIELD_METHOD("createContextualFragment", 0, kx_range_stub),
};

const kx_interface kx_selection_range_interface =
    KX_INTERFACE("Selection range", KX_ON_OBJECT, k_selection_range_members);
