// Element queries and event-target members that are not shared with the
// collections: getElementById below a node, the legacy attachEvent and
// detachEvent, and dispatchEvent of script-made events.
#include <string.h>

#include "bindings/bindings_internal.h"

// Answers an id lookup below a node and carries script-made events from a page's dispatchEvent
// call into the engine's dispatcher. Both paths first turn the wrapper into its node and give a
// plain negative answer when there is none. Exceptions raised while reading the arguments are
// taken and freed here, so the page gets a return value instead of a throw.
JSValue kx_query_get_element_by_id(JSContext *ctx, JSValueConst this_val, int argc,
                                   JSValueConst *argv) {
  kx_node *node = kx_element_node(this_val);
  if (!node || argc < 1) return JS_NULL;
  const char *id = JS_ToCString(ctx, argv[0]);
  if (!id) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    return JS_NULL;
  }
  // An empty id is answered with null without a search. The string is freed only after the lookup
  // has read it.
  kx_node *found = *id ? kx_node_find_by_id(node, id) : NULL;
  JS_FreeCString(ctx, id);
  return found ? kx_make_element(ctx, found) : JS_NULL;
}

// attachEvent, detachEvent: accepted and ignored.
JSValue kx_query_legacy_event(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)ctx, (void)this_val, (void)argc, (void)argv;
  return JS_TRUE;
}

JSValue kx_query_dispatch_event(JSContext *ctx, JSValueConst this_val, int argc,
                                JSValueConst *argv) {
  kx_js *js = kx_js_from_context(ctx);
  kx_node *node = kx_element_node(this_val);
  if (!js || !node || argc < 1) return JS_FALSE;
  JSValue type_value = JS_GetPropertyStr(ctx, argv[0], "type");
  const char *type = JS_IsException(type_value) ? NULL : JS_ToCString(ctx, type_value);
  JS_FreeValue(ctx, type_value);
  // An event whose type cannot be read or converted is not dispatched, and the answer is true, the
  // same as for an event nobody prevented.
  if (!type) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    return JS_TRUE;
  }
  JSValue event = JS_DupValue(ctx, argv[0]);
  if (JS_IsObject(event)) {
    kx_event_field_set(ctx, event, "target", kx_make_element(ctx, node));
    // Reset on each dispatch, so an event object that is sent a second time does not start with
    // the outcome of the first.
    kx_event_field_set(ctx, event, "defaultPrevented", JS_FALSE);
    JSValue bubbles = JS_GetPropertyStr(ctx, event, "bubbles");
    // Only a missing `bubbles` becomes true; an explicit false stays as the page set it.
    if (JS_IsUndefined(bubbles)) kx_event_field_set(ctx, event, "bubbles", JS_TRUE);
    JS_FreeValue(ctx, bubbles);
    kx_event_set_natives(ctx, event);
    // An exception left by the property work above is dropped so that it is not still pending when
    // listeners run.
    if (JS_HasException(ctx)) JS_FreeValue(ctx, JS_GetException(ctx));
  }
  int prevented = 0;
  kx_js_dispatch_built_event(js, node, type, event, &prevented);
  JS_FreeCString(ctx, type);
  // The result is inverted: prevented = 1 gives false, prevented = 0 gives true.
  return JS_NewBool(ctx, !prevented);
}

// ---------------------------------------------------------------------------
// Interface table
// ---------------------------------------------------------------------------

static const kx_member k_queries_members[] = {
    KX_DEF_METHOD("getElementById", 1, kx_query_get_element_by_id),
};

const kx_interface kx_element_by_id_interface =
    KX_INTERFACE("NonElementParentNode", KX_ON_PARENT, k_queries_members);
