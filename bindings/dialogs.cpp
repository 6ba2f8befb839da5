// Focus and dialog members of node wrappers: focus(), blur(), show(),
// showModal(), close(), requestClose() and returnValue, and cancelAsync().
// The focus and top-layer bookkeeping is the script host's
// (script/focus.cpp); like every node member these work on any element,
// dialog or not.
#include "bindings/bindings_internal.h"


static kx_node *element_of(JSValueConst this_val) {
  kx_node *node = kx_element_node(this_val);
  return node && node->kind == KX_NODE_ELEMENT ? node : NULL;
}

JSValue kx_focus_focus(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)argc, (void)argv;
  kx_node *node = element_of(this_val);
  kx_js *js = kx_js_from_context(ctx);
  if (!node || !js) return JS_UNDEFINED;
  if (kx_element_effectively_inert(node) || kx_element_effectively_disabled(node))
    return JS_UNDEFINED;
  kx_js_set_focus(js, node);
  return JS_UNDEFINED;
}

JSValue kx_focus_blur(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)argc, (void)argv;
  kx_node *node = element_of(this_val);
  kx_js *js = kx_js_from_context(ctx);
  if (node && js && js->focused_node == node) kx_js_set_focus(js, NULL);
  return JS_UNDEFINED;
}

JSValue kx_dialog_show(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)argc, (void)argv;
  kx_node *node = element_of(this_val);
  if (!node) return JS_UNDEFINED;
  kx_element_set_attr(node, "open", "");
  kx_js_key_set(ctx, this_val, KX_JS_KEY_DIALOG_MODAL, JS_FALSE);
  kx_js *js = kx_js_from_context(ctx);
  if (js) {
    kx_js_refresh_top_layer(js);
    js->dom_mutated = 1;
  }
  return JS_UNDEFINED;
}

// The element showModal() focuses inside the dialog: the first Tab
// candidate with autofocus, else the first candidate, else the dialog.
static kx_node *modal_focus_target(kx_node *dialog) {
  GPtrArray *found = g_ptr_array_new();
  kx_js_focus_candidates(dialog, found);
  kx_node *target = found->len ? (kx_node *)found->pdata[0] : dialog;
  for (guint i = 0; i < found->len; i++) {
    kx_node *n = (kx_node *)found->pdata[i];
    if (kx_element_get_attr(n, "autofocus")) {
      target = n;
      break;
    }
  }
  g_ptr_array_free(found, TRUE);
  return target;
}

JSValue kx_dialog_show_modal(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)argc, (void)argv;
  kx_node *node = element_of(this_val);
  if (!node) return JS_UNDEFINED;
  kx_js *js = kx_js_from_context(ctx);
  if (js && !js->active_modal) js->focus_restore = js->focused_node;
  kx_element_set_attr(node, "open", "");
  kx_js_key_set(ctx, this_val, KX_JS_KEY_DIALOG_MODAL, JS_TRUE);
  if (!js) return JS_UNDEFINED;
  kx_js_refresh_top_layer(js);
  kx_js_set_focus(js, modal_focus_target(node));
  js->dom_mutated = 1;
  return JS_UNDEFINED;
}

// The return value argument of close() and requestClose(): owned by the
// engine (JS_FreeCString), or NULL when none is given. -1 on a failed
// conversion (the exception stays pending).
static int return_value_arg(JSContext *ctx, int argc, JSValueConst *argv, const char **out) {
  *out = NULL;
  if (argc < 1 || JS_IsUndefined(argv[0])) return 0;
  *out = JS_ToCString(ctx, argv[0]);
  return *out ? 0 : -1;
}

// close() without a script context: only the dialog's own state changes.
static void close_without_context(JSContext *ctx, JSValueConst this_val, kx_node *node,
                                  const char *return_value) {
  if (return_value)
    kx_js_key_set(ctx, this_val, KX_JS_KEY_DIALOG_RETURN_VALUE, JS_NewString(ctx, return_value));
  kx_element_remove_attr(node, "open");
  kx_js_key_set(ctx, this_val, KX_JS_KEY_DIALOG_MODAL, JS_FALSE);
}

JSValue kx_dialog_close(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  kx_node *node = element_of(this_val);
  if (!node) return JS_UNDEFINED;
  const char *return_value = NULL;
  if (return_value_arg(ctx, argc, argv, &return_value) < 0) return JS_EXCEPTION;
  kx_js *js = kx_js_from_context(ctx);
  if (js)
    kx_js_dialog_close(js, node, return_value);
  else
    close_without_context(ctx, this_val, node, return_value);
  if (return_value) JS_FreeCString(ctx, return_value);
  return JS_UNDEFINED;
}

JSValue kx_dialog_request_close(JSContext *ctx, JSValueConst this_val, int argc,
                                JSValueConst *argv) {
  kx_node *node = element_of(this_val);
  if (!node || !kx_element_get_attr(node, "open")) return JS_UNDEFINED;
  const char *return_value = NULL;
  if (return_value_arg(ctx, argc, argv, &return_value) < 0) return JS_EXCEPTION;
  if (return_value) {
    kx_js_key_set(ctx, this_val, KX_JS_KEY_DIALOG_RETURN_VALUE, JS_NewString(ctx, return_value));
    JS_FreeCString(ctx, return_value);
  }
  kx_js *js = kx_js_from_context(ctx);
  if (!js) return JS_UNDEFINED;
  if (!js->halted && !js->in_pump) {
    int prevented = 0;
    kx_js_dispatch_event(js, node, "cancel", &prevented);
    if (prevented) return JS_UNDEFINED;
    // A cancel handler may have freed the dialog.
    node = kx_element_node(this_val);
    if (!node) return JS_UNDEFINED;
  }
  kx_js_dialog_close(js, node, NULL);
  return JS_UNDEFINED;
}

JSValue kx_dialog_get_return_value(JSContext *ctx, JSValueConst this_val) {
  if (!JS_IsObject(this_val)) return JS_NewString(ctx, "");
  JSValue v = kx_js_key_get(ctx, this_val, KX_JS_KEY_DIALOG_RETURN_VALUE);
  if (JS_IsString(v)) return v;
  JS_FreeValue(ctx, v);
  return JS_NewString(ctx, "");
}

JSValue kx_dialog_set_return_value(JSContext *ctx, JSValueConst this_val, JSValueConst value) {
  if (!JS_IsObject(this_val)) return JS_UNDEFINED;
  JSValue text = JS_ToString(ctx, value);
  if (JS_IsException(text)) {
    kx_js_clear_exception(ctx);
    text = JS_NewString(ctx, "");
  }
  kx_js_key_set(ctx, this_val, KX_JS_KEY_DIALOG_RETURN_VALUE, text);
  return JS_UNDEFINED;
}

// cancelAsync(id): the window's timer cancellation (clearTimeout) reached
// through a node: the same conversion of the id, the same error for an id
// that cannot be converted, and any kind of timer may be cancelled.
JSValue kx_node_cancel_async(JSContext *ctx, JSValueConst this_val, int argc,
                             JSValueConst *argv) {
  (void)this_val;
  kx_js *js = kx_js_from_context(ctx);
  if (!js || argc < 1) return JS_UNDEFINED;
  int32_t id = 0;
  if (JS_ToInt32(ctx, &id, argv[0]) < 0) return JS_EXCEPTION;
  kx_js_clear_timer(js, id);
  return JS_UNDEFINED;
}

// ---------------------------------------------------------------------------
// Interface table
// ---------------------------------------------------------------------------

static const kx_member k_dialogs_members[] = {
    KX_DEF_METHOD("focus", 0, kx_focus_focus),
    KX_DEF_METHOD("blur", 0, kx_focus_blur),
    KX_DEF_METHOD("show", 0, kx_dialog_show, KX_ON_DIALOG),
    KX_DEF_METHOD("showModal", 0, kx_dialog_show_modal, KX_ON_DIALOG),
    KX_DEF_METHOD("close", 0, kx_dialog_close, KX_ON_DIALOG),
    KX_DEF_METHOD("requestClose", 0, kx_dialog_request_close, KX_ON_DIALOG),
    KX_DEF_ACCESSOR("returnValue", kx_dialog_get_return_value, kx_dialog_set_return_value,
                    KX_ON_DIALOG),
    KX_DEF_METHOD("cancelAsync", 1, kx_node_cancel_async, KX_ON_NODE),
};

const kx_interface kx_focus_dialog_interface =
    KX_INTERFACE("HTMLElement (focus) and HTMLDialogElement", KX_ON_ELEMENT, k_dialogs_members);
