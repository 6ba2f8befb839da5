// The event model of document nodes: host-made events, the page's one
// listener array, registration and removal, and the dispatch along the
// parent chain (capture, target, bubble).
#include <string.h>

#include "net/kx_net.h"
#include "script/script_internal.h"

// Indices into both k_atom_names and js->listener_atoms. A new name must be put at the same
// position in the table below and before ATOM_COUNT, which bounds the loops that create and free
// the atoms.
enum {
  ATOM_CAPTURE = 0,
  ATOM_ONCE,
  ATOM_SIGNAL,
  ATOM_PASSIVE,
  ATOM_ABORTED,
  ATOM_COUNT,
};
static const char *const k_atom_names[ATOM_COUNT] = {
    "capture", "once", "signal", "passive", "aborted",
};

// ---------------------------------------------------------------------------
// Event objects and their methods
// ---------------------------------------------------------------------------

JSValue kx_event_prevent_default(JSContext *ctx, JSValueConst this_val, int argc,
                                 JSValueConst *argv) {
  (void)argc, (void)argv;
  if (JS_IsObject(this_val)) kx_event_mark_default_prevented(ctx, this_val);
  return JS_UNDEFINED;
}

// Only leaves a mark under an engine-private key. kx_invoke_listeners_at reads it after the
// current node's listeners have all run, so the others on the same node are still called.
JSValue kx_event_stop_propagation(JSContext *ctx, JSValueConst this_val, int argc,
                                  JSValueConst *argv) {
  (void)argc, (void)argv;
  kx_js_key_set(ctx, this_val, KX_JS_KEY_PROPAGATION_STOPPED, JS_TRUE);
  return JS_UNDEFINED;
}

// Sets both marks: the immediate one ends the loop over the current node's listeners, the other
// keeps the event from going on to further nodes.
JSValue kx_event_stop_immediate(JSContext *ctx, JSValueConst this_val, int argc,
                                JSValueConst *argv) {
  (void)argc, (void)argv;
  kx_js_key_set(ctx, this_val, KX_JS_KEY_PROPAGATION_STOPPED, JS_TRUE);
  kx_js_key_set(ctx, this_val, KX_JS_KEY_IMMEDIATE_STOPPED, JS_TRUE);
  return JS_UNDEFINED;
}

JSValue kx_event_empty_array(JSContext *ctx, JSValueConst this_val, int argc,
                             JSValueConst *argv) {
  (void)this_val, (void)argc, (void)argv;
  // A new array for each call, so a script that changes the result does not affect later calls.
  return JS_NewArray(ctx);
}

void kx_event_mark_default_prevented(JSContext *ctx, JSValueConst event) {
  if (!ctx || !JS_IsObject(event)) return;
  // The one gate for cancelling: both preventDefault and a handler returning false come through
  // here, and an event without a truthy `cancelable` is left unchanged.
  if (kx_js_prop_truthy(ctx, event, "cancelable")) kx_event_field_set(ctx, event, "defaultPrevented", JS_TRUE);
}

// Defines the property without the writable flag, so a script's plain assignment does not change
// it. It stays configurable, which is what lets dispatch redefine currentTarget or eventPhase for
// each node. The value is taken over, even on failure; callers must not free it.
void kx_event_field_set(JSContext *ctx, JSValueConst event, const char *name, JSValue value) {
  if (JS_DefinePropertyValueStr(ctx, event, name, value,
                                JS_PROP_ENUMERABLE | JS_PROP_CONFIGURABLE) < 0)
    kx_js_clear_exception(ctx);
}

void kx_event_origin_set(JSContext *ctx, JSValueConst event, int trusted) {
  kx_js *js = kx_js_from_context(ctx);
  // The monotonic clock counts microseconds and scripts expect milliseconds since the context was
  // created: a start at 5000000 and a clock at 5012500 give 12.5.
  double stamp = js ? ((double)g_get_monotonic_time() - (double)js->creation_time) / 1000.0 : 0;
  kx_event_field_set(ctx, event, "isTrusted", JS_NewBool(ctx, trusted));
  kx_event_field_set(ctx, event, "timeStamp", JS_NewFloat64(ctx, stamp));
}

// composedPath of host-made events: while a listener runs (currentTarget
// set), the target and its ancestors by parentNode, then the window when
// the chain reached the document; an empty array otherwise.
static JSValue event_composed_path(JSContext *ctx, JSValueConst this_val, int argc,
                                   JSValueConst *argv) {
  (void)argc, (void)argv;
  JSValue out = JS_NewArray(ctx);
  if (JS_IsException(out) || !JS_IsObject(this_val)) return out;
  JSValue current = JS_GetPropertyStr(ctx, this_val, "currentTarget");
  int dispatching = JS_IsObject(current);
  JS_FreeValue(ctx, current);
  if (!dispatching) return out;
  JSValue global = JS_GetGlobalObject(ctx);
  JSValue document = JS_GetPropertyStr(ctx, global, "document");
  JSValue node = JS_GetPropertyStr(ctx, this_val, "target");
  uint32_t count = 0;
  int reached_document = 0;
  // A bound on the walk keeps a cyclic parentNode chain from hanging.
  while (JS_IsObject(node) && count < 4096) {
    // The window ends the walk and is added after the loop, not as a node.
    if (JS_IsStrictEqual(ctx, node, global)) break;
    if (JS_IsStrictEqual(ctx, node, document)) reached_document = 1;
    // The parent has to be read first: the next line hands this function's reference to `node`
    // over to the array.
    JSValue parent = JS_GetPropertyStr(ctx, node, "parentNode");
    JS_SetPropertyUint32(ctx, out, count++, node);
    node = parent;
  }
  // A parentNode getter that throws ends the walk; the part of the path found so far is still
  // returned.
  if (JS_IsException(node)) kx_js_clear_exception(ctx);
  // Nothing was collected and the walk stopped on the global object, so the window itself was the
  // target and the path is just the window.
  int target_is_window = count == 0 && JS_IsStrictEqual(ctx, node, global);
  JS_FreeValue(ctx, node);
  // For a button in the body the loop stores button, body, html and document at 0 to 3, so the
  // window lands at index 4. A detached subtree never reaches the document and gets no window.
  if (reached_document || target_is_window)
    JS_SetPropertyUint32(ctx, out, count, JS_DupValue(ctx, global));
  JS_FreeValue(ctx, document);
  JS_FreeValue(ctx, global);
  return out;
}

// The methods become own properties of each event, because events are plain objects with no shared
// prototype to carry them. They are writable, unlike the fields set by kx_event_field_set.
void js_event_add_methods(JSContext *ctx, JSValueConst event) {
  JS_SetPropertyStr(ctx, event, "preventDefault",
                    JS_NewCFunction(ctx, kx_event_prevent_default, "preventDefault", 0));
  JS_SetPropertyStr(ctx, event, "stopPropagation",
                    JS_NewCFunction(ctx, kx_event_stop_propagation, "stopPropagation", 0));
  JS_SetPropertyStr(ctx, event, "stopImmediatePropagation",
                    JS_NewCFunction(ctx, kx_event_stop_immediate, "stopImmediatePropagation", 0));
  JS_SetPropertyStr(ctx, event, "composedPath",
                    JS_NewCFunction(ctx, event_composed_path, "composedPath", 0));
}

// Sets the same methods as js_event_add_methods except composedPath, which is left as the event
// has it. It also checks its argument and leaves no exception pending.
void kx_event_set_natives(JSContext *ctx, JSValueConst event) {
  if (!ctx || !JS_IsObject(event)) return;
  JS_SetPropertyStr(ctx, event, "preventDefault",
                    JS_NewCFunction(ctx, kx_event_prevent_default, "preventDefault", 0));
  JS_SetPropertyStr(ctx, event, "stopPropagation",
                    JS_NewCFunction(ctx, kx_event_stop_propagation, "stopPropagation", 0));
  JS_SetPropertyStr(ctx, event, "stopImmediatePropagation",
                    JS_NewCFunction(ctx, kx_event_stop_immediate, "stopImmediatePropagation", 0));
  if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
}

// The starting point for host events: trusted, bubbling and cancelable. Callers needing something
// else redefine the field before dispatching, as kx_js_dispatch_event does for "invalid".
// currentTarget is not set yet, so composedPath answers an empty array until dispatch reaches a
// listener. The caller owns the result.
JSValue kx_make_event(JSContext *ctx, const char *type, kx_node *node) {
  JSValue event = JS_NewObject(ctx);
  if (JS_IsException(event)) return event;
  kx_event_field_set(ctx, event, "type", JS_NewString(ctx, type ? type : ""));
  kx_event_field_set(ctx, event, "target", kx_js_node_value(ctx, node));
  kx_event_field_set(ctx, event, "defaultPrevented", JS_FALSE);
  kx_event_field_set(ctx, event, "bubbles", JS_TRUE);
  kx_event_field_set(ctx, event, "cancelable", JS_TRUE);
  kx_event_field_set(ctx, event, "eventPhase", JS_NewInt32(ctx, 0));
  kx_event_origin_set(ctx, event, 1);
  js_event_add_methods(ctx, event);
  return event;
}

// ---------------------------------------------------------------------------
// The listener array
// ---------------------------------------------------------------------------

void kx_listener_ensure_atoms(kx_js *js) {
  // Safe to call repeatedly: the atoms are made once, on first need, and kept until
  // js_listeners_teardown.
  if (!js || !js->context || js->listener_atoms_ready) return;
  for (int i = 0; i < ATOM_COUNT; i++) js->listener_atoms[i] = JS_NewAtom(js->context, k_atom_names[i]);
  js->listener_atoms_ready = 1;
}

// The type is already NULL for a removed listener, which g_free accepts. The callback and signal
// references are held until this point, also for removed records.
static void listener_free(kx_js *js, kx_listener *l) {
  JS_FreeValueRT(js->runtime, l->callback);
  JS_FreeValueRT(js->runtime, l->signal);
  g_free(l->type);
  g_free(l);
}

// Frees removed records, which are those with a NULL type, and closes the gaps while keeping the
// order: of A, removed, C the last moves to slot 1 and the length becomes 2. Nothing is done while
// a dispatch is running, since its snapshot holds plain pointers to these records.
void kx_listeners_sweep(kx_js *js) {
  if (!js || !js->listeners || js->listener_depth > 0) return;
  guint kept = 0;
  for (guint i = 0; i < js->listeners->len; i++) {
    kx_listener *l = (kx_listener *)g_ptr_array_index(js->listeners, i);
    if (l->type)
      js->listeners->pdata[kept++] = l;
    else
      listener_free(js, l);
  }
  // The array was created without a free function, so shrinking it frees no record.
  g_ptr_array_set_size(js->listeners, kept);
}

// Must be called when a node is freed. Records are matched by node address, so one left behind
// could later match a new node allocated at the same address.
void js_listeners_node_freed(kx_js *js, kx_node *node) {
  if (!js->listeners || js->listeners->len == 0) return;
  int any = 0;
  for (guint i = 0; i < js->listeners->len; i++) {
    kx_listener *l = (kx_listener *)g_ptr_array_index(js->listeners, i);
    if (l->node == node && l->type) {
      g_free(l->type);
      l->type = NULL;
      any = 1;
    }
    // A removed record waiting for the sweep must not name a freed node.
    if (l->node == node) l->node = NULL;
  }
  if (any) kx_listeners_sweep(js);
}

// Frees records whatever listener_depth says, so it must not run during a dispatch. The runtime
// and, for the atoms, the context must still exist.
void js_listeners_teardown(kx_js *js) {
  if (!js->listeners) return;
  for (guint i = 0; i < js->listeners->len; i++)
    listener_free(js, (kx_listener *)g_ptr_array_index(js->listeners, i));
  g_ptr_array_free(js->listeners, TRUE);
  js->listeners = NULL;
  if (js->listener_atoms_ready) {
    for (int i = 0; i < ATOM_COUNT; i++) JS_FreeAtom(js->context, js->listener_atoms[i]);
    js->listener_atoms_ready = 0;
  }
}

// Always sets the outputs, so callers may pass anything as options. A signal returned through
// `signal` is owned by the caller; otherwise it is null, which can be freed just the same.
void kx_listener_parse_options(JSContext *ctx, JSValueConst options, int *capture, int *once,
                               JSValue *signal) {
  *capture = 0;
  *once = 0;
  if (signal) *signal = JS_NULL;
  // The short form: a bare boolean is the capture flag and leaves the rest at the defaults.
  if (JS_IsBool(options)) {
    *capture = JS_ToBool(ctx, options) > 0;
    return;
  }
  if (!JS_IsObject(options)) return;
  kx_js *js = kx_js_from_context(ctx);
  if (!js) return;
  kx_listener_ensure_atoms(js);
  JSValue v = JS_GetProperty(ctx, options, js->listener_atoms[ATOM_CAPTURE]);
  // The conversion answers a negative number on an exception; comparing with 0 turns that into
  // false.
  if (!JS_IsUndefined(v)) *capture = JS_ToBool(ctx, v) > 0;
  JS_FreeValue(ctx, v);
  v = JS_GetProperty(ctx, options, js->listener_atoms[ATOM_ONCE]);
  if (!JS_IsUndefined(v)) *once = JS_ToBool(ctx, v) > 0;
  JS_FreeValue(ctx, v);
  // The value has no effect on dispatch. The read itself matters, because pages detect support for
  // the option with a getter on `passive`.
  v = JS_GetProperty(ctx, options, js->listener_atoms[ATOM_PASSIVE]);
  JS_FreeValue(ctx, v);
  v = JS_GetProperty(ctx, options, js->listener_atoms[ATOM_SIGNAL]);
  if (signal && JS_IsObject(v))
    *signal = v;
  else
    JS_FreeValue(ctx, v);
  if (JS_HasException(ctx)) kx_js_clear_exception(ctx);
}

// Records a listener for one node, type, capture flag and callback. An object with handleEvent is
// as good as a function, and which of the two it is gets decided at call time. Arguments that
// cannot be used are ignored without an exception.
JSValue kx_node_add_listener(JSContext *ctx, kx_node *node, int argc, JSValueConst *argv) {
  kx_js *js = kx_js_from_context(ctx);
  if (!js || !node || argc < 2 || !JS_IsObject(argv[1])) return JS_UNDEFINED;
  const char *type = JS_ToCString(ctx, argv[0]);
  if (!type) {
    kx_js_clear_exception(ctx);
    return JS_UNDEFINED;
  }
  int capture = 0, once = 0;
  JSValue signal = JS_NULL;
  if (argc >= 3) kx_listener_parse_options(ctx, argv[2], &capture, &once, &signal);
  if (JS_IsObject(signal)) {
    kx_listener_ensure_atoms(js);
    // A signal that is already aborted means the listener would never run, so no record is made.
    if (kx_js_atom_truthy(ctx, signal, js->listener_atoms[ATOM_ABORTED])) {
      JS_FreeValue(ctx, signal);
      JS_FreeCString(ctx, type);
      return JS_UNDEFINED;
    }
  }
  if (!js->listeners) js->listeners = g_ptr_array_new();
  // The same callback for the same node, type and phase is registered once. `once` and `signal`
  // are not compared: adding f for "click" and then again with {once: true} keeps the first
  // record, which is not removed after a call. Removed records are skipped, so re-adding during a
  // dispatch makes a new one.
  for (guint i = 0; i < js->listeners->len; i++) {
    kx_listener *l = (kx_listener *)g_ptr_array_index(js->listeners, i);
    if (l->node == node && l->type && strcmp(l->type, type) == 0 && l->capture == capture &&
        JS_VALUE_GET_PTR(l->callback) == JS_VALUE_GET_PTR(argv[1])) {
      JS_FreeValue(ctx, signal);
      JS_FreeCString(ctx, type);
      return JS_UNDEFINED;
    }
  }
  kx_listener *l = g_new0(kx_listener, 1);
  // A plain pointer that does not keep the node alive; js_listeners_node_freed clears it.
  l->node = node;
  l->type = g_strdup(type);
  l->callback = JS_DupValue(ctx, argv[1]);
  // The reference from kx_listener_parse_options moves into the record, so it is not freed here.
  l->signal = signal;
  l->capture = capture;
  l->once = once;
  g_ptr_array_add(js->listeners, l);
  JS_FreeCString(ctx, type);
  return JS_UNDEFINED;
}

JSValue kx_node_remove_listener(JSContext *ctx, kx_node *node, int argc, JSValueConst *argv) {
  kx_js *js = kx_js_from_context(ctx);
  if (!js || !node || argc < 2 || !js->listeners) return JS_UNDEFINED;
  const char *type = JS_ToCString(ctx, argv[0]);
  if (!type) {
    kx_js_clear_exception(ctx);
    return JS_UNDEFINED;
  }
  int capture = 0, once = 0;
  JSValue signal = JS_NULL;
  if (argc >= 3) kx_listener_parse_options(ctx, argv[2], &capture, &once, &signal);
  // Only the capture flag takes part in matching; the signal was parsed along with it and is not
  // needed.
  JS_FreeValue(ctx, signal);
  for (guint i = 0; i < js->listeners->len; i++) {
    kx_listener *l = (kx_listener *)g_ptr_array_index(js->listeners, i);
    if (l->node == node && l->type && strcmp(l->type, type) == 0 && l->capture == capture &&
        JS_IsObject(argv[1]) && JS_VALUE_GET_PTR(l->callback) == JS_VALUE_GET_PTR(argv[1])) {
      // Clearing the type is what removes a listener: a running snapshot sees it and skips the
      // record. Since duplicates are refused when adding, there is at most one match and the
      // search can end.
      g_free(l->type);
      l->type = NULL;
      break;
    }
  }
  JS_FreeCString(ctx, type);
  // Frees the record now, or leaves it to the end of the outermost dispatch if one is running.
  kx_listeners_sweep(js);
  return JS_UNDEFINED;
}

// ---------------------------------------------------------------------------
// Inline handlers
// ---------------------------------------------------------------------------

// Compiles attribute text as the body of a function of `params` (NULL:
// "event"). The text is
// placed inside a block labelled with a fresh random name and followed by a
// break to that label: the wrapper parses only when the whole text stays
// inside the function body (a break cannot reach a label outside its own
// function, and the text cannot name a label it never sees), so text that
// closes the function early is a syntax error and never runs. Returns the
// function (owned) or the exception.
JSValue js_compile_inline_handler(JSContext *ctx, const char *text, const char *params) {
  char label[40];
  g_snprintf(label, sizeof label, "kx_%08x%08x", g_random_int(), g_random_int());
  // The line break after the text matters: without it, text ending in a // comment would swallow
  // the closing break and fail to parse.
  char *source = g_strdup_printf("(function(%s){%s:{\n%s\nbreak %s;}\n})",
                                 params ? params : "event", label, text, label);
  // The source is a parenthesised function expression, so evaluating it yields the function
  // without running the handler's text.
  JSValue fn = JS_Eval(ctx, source, strlen(source), "<inline>", JS_EVAL_TYPE_GLOBAL);
  g_free(source);
  return fn;
}

// Calls a handler with `this` and the event; false marks the event
// default-prevented; an exception is logged with `fmt` and `name`.
static void call_handler(kx_js *js, JSContext *ctx, JSValueConst fn, JSValueConst this_val,
                         JSValueConst event, const char *fmt, const char *name) {
  JSValue result = JS_Call(ctx, fn, this_val, 1, &event);
  if (JS_IsException(result)) {
    JSValue ex = JS_GetException(ctx);
    char *text = kx_js_exception_text(ctx, ex, 0);
    // `fmt` must take two strings, the name and then the exception text. Logging here keeps a
    // failing handler from stopping the rest of the dispatch.
    kx_js_logf(js, fmt, name, text);
    g_free(text);
    JS_FreeValue(ctx, ex);
  } else {
    // Only the boolean false counts; a handler returning undefined, 0 or "" does not cancel the
    // event.
    if (JS_IsBool(result) && !JS_ToBool(ctx, result)) kx_event_mark_default_prevented(ctx, event);
    JS_FreeValue(ctx, result);
  }
}

// ---------------------------------------------------------------------------
// Dispatch
// ---------------------------------------------------------------------------

int kx_invoke_listeners_at(kx_js *js, kx_node *node, kx_node *target, const char *type,
                           JSValueConst event, int capture, int *handled) {
  // Runs one node's share of one phase. In the non-capture phase the order is the inline
  // attribute, the on-property of the wrapper, for the document root the document's and window's
  // on-properties, and last the registered listeners. The capture phase has only the listeners.
  // The result says whether the event must stop here; *handled is set to 1 when something ran and
  // is never reset, so it adds up along the path.
  JSContext *ctx = js->context;
  kx_listener_ensure_atoms(js);
  char name[48];
  g_snprintf(name, sizeof name, "on%s", type);

  // The body's handlers of window events are the window's: they run when
  // the event reaches the window, not at the body.
  int window_side = !capture && js_window_handler_host(js, node) && js_window_handler_name(name);
  if (!capture && !window_side && node->kind == KX_NODE_ELEMENT) {
    const char *text = kx_element_get_attr(node, name);
    if (text && *text && !kx_js_node_in_scriptless_frame(node)) {
      // The policy covers attribute text only; a function that a script assigned to the
      // on-property is still called further down.
      if (!kx_csp_inline_event_handler_allowed(js->csp)) {
        kx_js_logf(js, "CSP blocked: inline event handler %s", name);
      } else {
        // Compiled at each dispatch and not cached, so a changed attribute takes effect with the
        // next event.
        JSValue fn = js_compile_inline_handler(ctx, text, NULL);
        if (JS_IsException(fn)) {
          JSValue ex = JS_GetException(ctx);
          char *msg = kx_js_exception_text(ctx, ex, 0);
          kx_js_logf(js, "JS error compiling %s: %s", name, msg);
          g_free(msg);
          JS_FreeValue(ctx, ex);
        } else {
          JSValue self = kx_js_node_value(ctx, node);
          call_handler(js, ctx, fn, self, event, "JS error in %s: %s", name);
          JS_FreeValue(ctx, self);
          *handled = 1;
        }
        JS_FreeValue(ctx, fn);
      }
    }
  }
  // An on-property lives on the node's wrapper. A node without one cannot have it, and checking
  // first avoids making wrappers for every ancestor of each event.
  if (!capture && !window_side && node->kind == KX_NODE_ELEMENT && node->wrapper) {
    JSValue self = kx_js_node_value(ctx, node);
    JSValue fn = JS_GetPropertyStr(ctx, self, name);
    if (JS_IsException(fn)) {
      kx_js_clear_exception(ctx);
    } else if (JS_IsFunction(ctx, fn)) {
      call_handler(js, ctx, fn, self, event, "JS error in on%s: %s", name + 2);
      *handled = 1;
    }
    JS_FreeValue(ctx, fn);
    JS_FreeValue(ctx, self);
  }
  // The document root stands for both the document and the window: the
  // document object's on-property runs first, then the global object's
  // (window.onload, window.onclick as clicks bubble up, ...). postMessage
  // calls window.onmessage itself after its dispatch, so "message" leaves
  // the window's property alone here.
  if (!capture && node == js->document_root) {
    JSValue global = JS_GetGlobalObject(ctx);
    JSValue receivers[2] = {kx_js_node_value(ctx, node), JS_DupValue(ctx, global)};
    for (int i = 0; i < 2; i++) {
      // Skips a receiver that is no object, and the second one if it is the same object as the
      // first, so one handler is not called twice.
      if (!JS_IsObject(receivers[i]) || (i == 1 && JS_VALUE_GET_PTR(receivers[0]) ==
                                                       JS_VALUE_GET_PTR(receivers[1])))
        continue;
      if (i == 1 && strcmp(type, "message") == 0) continue;
      JSValue fn = JS_GetPropertyStr(ctx, receivers[i], name);
      if (JS_IsException(fn)) {
        kx_js_clear_exception(ctx);
      } else if (JS_IsFunction(ctx, fn)) {
        call_handler(js, ctx, fn, receivers[i], event, "JS error in on%s: %s", name + 2);
        *handled = 1;
      }
      JS_FreeValue(ctx, fn);
    }
    JS_FreeValue(ctx, receivers[0]);
    JS_FreeValue(ctx, receivers[1]);
    JS_FreeValue(ctx, global);
  }

  // From here until the matching decrement no record is freed, even if listeners remove each other
  // or start nested dispatches.
  js->listener_depth++;
  // The snapshot fixes who is called: listeners added while it is being worked through are not in
  // it.
  GPtrArray *snapshot = g_ptr_array_new();
  if (js->listeners) {
    for (guint i = 0; i < js->listeners->len; i++) {
      kx_listener *l = (kx_listener *)g_ptr_array_index(js->listeners, i);
      if (l->type && l->node == node && l->capture == capture && strcmp(l->type, type) == 0)
        g_ptr_array_add(snapshot, l);
    }
  }
  int stopped = 0;
  JSValue current = JS_UNDEFINED;
  if (snapshot->len > 0) {
    current = kx_js_node_value(ctx, node);
    kx_event_field_set(ctx, event, "currentTarget", JS_DupValue(ctx, current));
    // The standard phase numbers: 2 at the target in either pass, otherwise 1 on the way down and
    // 3 on the way up.
    int phase = node == target ? 2 : capture ? 1 : 3;
    kx_event_field_set(ctx, event, "eventPhase", JS_NewInt32(ctx, phase));
  }
  for (guint i = 0; i < snapshot->len; i++) {
    kx_listener *l = (kx_listener *)g_ptr_array_index(snapshot, i);
    // Removed by an earlier listener after the snapshot was taken.
    if (!l->type) continue;
    // An abort is not acted on when it happens but noticed here, the next time the listener would
    // run; the record is then marked as removed.
    if (JS_IsObject(l->signal) && kx_js_atom_truthy(ctx, l->signal, js->listener_atoms[ATOM_ABORTED])) {
      g_free(l->type);
      l->type = NULL;
      continue;
    }
    // The record may be removed while its listener runs: hold the callback.
    JSValue callback = JS_DupValue(ctx, l->callback);
    JSValue result = JS_UNDEFINED;
    if (JS_IsFunction(ctx, callback)) {
      result = JS_Call(ctx, callback, current, 1, &event);
    } else {
      // For an object listener the method is looked up at each call, and `this` is the object, not
      // the node. If there is no such method nothing is called and the result stays undefined.
      JSValue handle = JS_GetPropertyStr(ctx, callback, "handleEvent");
      if (JS_IsException(handle))
        result = handle;
      else if (JS_IsFunction(ctx, handle))
        result = JS_Call(ctx, handle, callback, 1, &event);
      if (!JS_IsException(handle)) JS_FreeValue(ctx, handle);
    }
    if (JS_IsException(result)) {
      JSValue ex = JS_GetException(ctx);
      char *text = kx_js_exception_text(ctx, ex, 0);
      char *stack = NULL;
      // Only thrown objects can carry a stack; for `throw "x"` the message alone is logged.
      if (JS_IsObject(ex)) {
        JSValue st = JS_GetPropertyStr(ctx, ex, "stack");
        if (JS_IsException(st)) {
          kx_js_clear_exception(ctx);
        } else if (!JS_IsNull(st) && !JS_IsUndefined(st)) {
          const char *s = JS_ToCString(ctx, st);
          if (s) {
            stack = g_strdup(s);
            JS_FreeCString(ctx, s);
          } else {
            kx_js_clear_exception(ctx);
          }
        }
        JS_FreeValue(ctx, st);
      }
      kx_js_logf(js, "JS error in %s handler: %s%s%s", type, text, stack ? "\n" : "",
               stack ? stack : "");
      g_free(stack);
      g_free(text);
      JS_FreeValue(ctx, ex);
    } else {
      JS_FreeValue(ctx, result);
    }
    JS_FreeValue(ctx, callback);
    *handled = 1;
    // The listener may have removed itself during the call, in which case the type is already
    // gone.
    if (l->once && l->type) {
      g_free(l->type);
      l->type = NULL;
    }
    if (kx_js_key_truthy(ctx, event, KX_JS_KEY_IMMEDIATE_STOPPED)) {
      stopped = 1;
      break;
    }
  }
  JS_FreeValue(ctx, current);
  g_ptr_array_free(snapshot, TRUE);
  // Looked at only after the loop, so stopPropagation lets the node's remaining listeners run.
  if (!stopped) stopped = kx_js_key_truthy(ctx, event, KX_JS_KEY_PROPAGATION_STOPPED);
  // The decrement has to precede the sweep, which does nothing above depth 0. In a nested dispatch
  // the depth is still positive, so the outermost one does the freeing.
  js->listener_depth--;
  kx_listeners_sweep(js);
  return stopped;
}

// Takes over `event` and walks it down the ancestors, through the target and, if it bubbles, back
// up. Returns whether something ran; `prevented`, which may be NULL, tells whether the default was
// cancelled.
int kx_js_dispatch_built_event(kx_js *js, kx_node *node, const char *type, JSValue event,
                               int *prevented) {
  if (prevented) *prevented = 0;
  if (!js || !js->context) {
    return 0;
  }
  JSContext *ctx = js->context;
  kx_js_entry entry;
  // Events inside another origin's content grafted below a frame stay
  // there: the page's listeners do not hear them.
  if (!node || !type || kx_node_hidden_from_scripts(node) || !kx_js_entry_begin(js, &entry)) {
    JS_FreeValue(ctx, event);
    return 0;
  }
  // The path is fixed before a listener runs, so moving nodes during the dispatch does not change
  // who hears the event. Slot 0 is the target, the last slot the topmost ancestor.
  GPtrArray *path = g_ptr_array_new();
  for (kx_node *n = node; n; n = n->parent) g_ptr_array_add(path, n);
  int handled = 0;
  int stopped = 0;
  // Counts down from the top and stops before the target: with button, body, html and document at
  // 0 to 3 it visits 3, 2 and 1.
  for (guint i = path->len; i-- > 1 && !stopped;) {
    stopped = kx_invoke_listeners_at(js, (kx_node *)path->pdata[i], node, type, event, 1,
                                     &handled);
  }
  if (!stopped) {
    // At the target the non-capture handlers and listeners run before the capture listeners, and a
    // stop in the first pass skips the second.
    stopped = kx_invoke_listeners_at(js, node, node, type, event, 0, &handled);
    if (!stopped) stopped = kx_invoke_listeners_at(js, node, node, type, event, 1, &handled);
  }
  // Read only now, so the value that counts is the one the event has after the target's listeners
  // ran.
  if (!stopped && kx_js_prop_truthy(ctx, event, "bubbles")) {
    for (guint i = 1; i < path->len; i++) {
      if (kx_invoke_listeners_at(js, (kx_node *)path->pdata[i], node, type, event, 0, &handled))
        break;
    }
  }
  g_ptr_array_free(path, TRUE);
  // Has to be read before the event is released. It is reported even if propagation was stopped on
  // the way.
  int was_prevented = kx_js_prop_truthy(ctx, event, "defaultPrevented");
  if (prevented) *prevented = was_prevented;
  JS_FreeValue(ctx, event);
  kx_js_entry_end(js, &entry);
  return handled;
}

// Refusal shared by the host's entry points.
int js_events_refused(kx_js *js, kx_node *node, const char *type) {
  // An event refused here is dropped, not queued. Events dispatched by scripts go straight to
  // kx_js_dispatch_built_event and do not pass this check.
  return !js || !js->context || !node || !type || js->halted || js->in_pump || js->closing ||
         kx_node_hidden_from_scripts(node);
}

int kx_js_dispatch_event(kx_js *js, kx_node *node, const char *type, int *prevented) {
  // Cleared before the refusal check, so a caller sees "not prevented" when nothing was
  // dispatched.
  if (prevented) *prevented = 0;
  if (js_events_refused(js, node, type)) return 0;
  JSValue event = kx_make_event(js->context, type, node);
  if (JS_IsException(event)) {
    kx_js_clear_exception(js->context);
    return 0;
  }
  // Redefines the bubbling default from kx_make_event, ignoring the case of the type; ancestors
  // then hear "invalid" only through capture listeners.
  if (g_ascii_strcasecmp(type, "invalid") == 0)
    kx_event_field_set(js->context, event, "bubbles", JS_FALSE);
  return kx_js_dispatch_built_event(js, node, type, event, prevented);
}

int kx_js_dispatch_submit_event(kx_js *js, kx_node *form, kx_node *submitter, int *prevented) {
  if (prevented) *prevented = 0;
  if (js_events_refused(js, form, "submit")) return 0;
  JSValue event = kx_make_event(js->context, "submit", form);
  if (JS_IsException(event)) {
    kx_js_clear_exception(js->context);
    return 0;
  }
  // Has to be on the event before the dispatch, since listeners read it while they run.
  JS_SetPropertyStr(js->context, event, "submitter", kx_js_node_value(js->context, submitter));
  return kx_js_dispatch_built_event(js, form, "submit", event, prevented);
}
