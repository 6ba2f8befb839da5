// Window methods over the page's state: confirm and prompt, scrolling
// offsets, window.open, matchMedia, getComputedStyle, the document-root
// stack of __kxDocEnter/__kxDocExit, animation frames, getSelection, idle
// callbacks, queueMicrotask and reportError. The frame-callback queue, the
// timer table and the log stay with the script host.
#include <math.h>
#include <string.h>

#include "style/kx_style.h"
#include "webapi/webapi_internal.h"


// Backs the window methods a page calls, each a static C function that js_install_window_methods
// or one of the smaller js_install_ functions sets on the global object. Apart from a few fixed
// answers, a method finds its kx_js through the context at call time and works on state held
// there: the navigation and scroll callbacks, the style table, the document root, the selection
// flag and the frame and timer ids. Objects made for scripts, such as the matchMedia result, the
// computed style and the selection, are built anew for each call. Scroll offsets live as plain
// properties of the global object, and doc_enter and doc_exit must be called in pairs to keep the
// root right.
static JSValue fn_noop(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)ctx, (void)this_val, (void)argc, (void)argv;
  return JS_UNDEFINED;
}

// Answers confirm with true at once, without waiting for anyone.
static JSValue fn_true(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)ctx, (void)this_val, (void)argc, (void)argv;
  return JS_TRUE;
}

// prompt(message, default): there is no one to ask, so the default answers.
static JSValue window_prompt(JSContext *ctx, JSValueConst this_val, int argc,
                             JSValueConst *argv) {
  (void)this_val;
  // A default is converted to a string, so 5 answers "5" and null answers "null". If the
  // conversion throws, the exception is what the script gets.
  if (argc >= 2 && !JS_IsUndefined(argv[1])) return JS_ToString(ctx, argv[1]);
  return JS_NewString(ctx, "");
}

// The node of an element wrapper, or NULL.
static kx_node *node_of(JSValueConst value) {
  // The class check is made by JS_GetOpaque, which gives NULL for an object of another class. The
  // pointer is borrowed from the wrapper, so callers must not free it.
  if (!JS_IsObject(value)) return NULL;
  return (kx_node *)JS_GetOpaque(value, kx_js_class_id(KX_JS_CLASS_ELEMENT));
}

// ---------------------------------------------------------------------------
// Scrolling: the offsets scripts read, handed to the host's view.
// ---------------------------------------------------------------------------

static double global_number(JSContext *ctx, JSValueConst global, const char *name) {
  // The offsets are read back from the global object, where scroll_common stores them. A missing
  // property converts to NaN and so counts as 0.
  JSValue v = JS_GetPropertyStr(ctx, global, name);
  double d = 0;
  if (JS_ToFloat64(ctx, &d, v) != 0 || !isfinite(d)) d = 0;
  JS_FreeValue(ctx, v);
  return d;
}

// Reads one coordinate: a finite number, else `fallback`.
static double coord(JSContext *ctx, JSValueConst value, double fallback) {
  // An omitted coordinate is told apart from a bad one: undefined gives the fallback, while null
  // converts to 0.
  if (JS_IsUndefined(value)) return fallback;
  double d = 0;
  if (JS_ToFloat64(ctx, &d, value) != 0) {
    // Taking the exception clears it from the context. Otherwise a value that cannot become a
    // number, such as a symbol, would leave an error pending although the scroll call returns
    // normally.
    JS_FreeValue(ctx, JS_GetException(ctx));
    return fallback;
  }
  // NaN and the infinities become 0, not the fallback, so scrollTo(NaN, 5) goes to x 0.
  return isfinite(d) ? d : 0;
}

// Shared by scrollTo, scroll and scrollBy; with `relative` set the coordinates are distances from
// the current offsets, else they are the new offsets. Arguments come either as two numbers or as
// one object with `left` and `top`.
static JSValue scroll_common(JSContext *ctx, int argc, JSValueConst *argv, int relative) {
  JSValue global = JS_GetGlobalObject(ctx);
  double x0 = global_number(ctx, global, "scrollX"), y0 = global_number(ctx, global, "scrollY");
  // The base is what an omitted coordinate means: stay at the current offset for scrollTo, move by
  // 0 for scrollBy. With the page at x 20, scrollTo({top: 300}) therefore ends at 20, 300.
  double base_x = relative ? 0 : x0, base_y = relative ? 0 : y0;
  double dx = base_x, dy = base_y;
  if (argc > 0 && JS_IsObject(argv[0])) {
    JSValue left = JS_GetPropertyStr(ctx, argv[0], "left");
    JSValue top = JS_GetPropertyStr(ctx, argv[0], "top");
    dx = coord(ctx, left, base_x);
    dy = coord(ctx, top, base_y);
    JS_FreeValue(ctx, left);
    JS_FreeValue(ctx, top);
  } else {
    dx = coord(ctx, argc > 0 ? argv[0] : JS_UNDEFINED, base_x);
    dy = coord(ctx, argc > 1 ? argv[1] : JS_UNDEFINED, base_y);
  }
  // From y 100, scrollBy(0, 50) has dy 50 and gives 150, while scrollTo(0, 50) gives 50.
  double x = relative ? x0 + dx : dx, y = relative ? y0 + dy : dy;
  static const char *const xs[] = {"scrollX", "pageXOffset"};
  static const char *const ys[] = {"scrollY", "pageYOffset"};
  // Both names of an axis must be written together, as scripts may read either. JS_SetPropertyStr
  // takes over the value passed to it, hence a new number for each name.
  for (const char *name : xs) JS_SetPropertyStr(ctx, global, name, JS_NewFloat64(ctx, x));
  for (const char *name : ys) JS_SetPropertyStr(ctx, global, name, JS_NewFloat64(ctx, y));
  JS_FreeValue(ctx, global);
  // A window host moves its view there (and writes back where it ended).
  kx_js *js = kx_js_from_context(ctx);
  // This has to follow the property writes: a host that writes back the position it reached would
  // otherwise be overwritten by the requested one. The callback is skipped once `closing` is set.
  if (js && js->scroll_view_cb && !js->closing) js->scroll_view_cb(x, y, js->scroll_view_ud);
  return JS_UNDEFINED;
}

static JSValue window_scroll_to(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)this_val;
  return scroll_common(ctx, argc, argv, 0);
}

static JSValue window_scroll_by(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)this_val;
  return scroll_common(ctx, argc, argv, 1);
}

// window.open(url): the shell navigates; the page keeps running in this
// window, so the global object is the answer.
static JSValue window_open(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)this_val;
  kx_js *js = kx_js_from_context(ctx);
  // Null is the answer scripts know for a window that did not open. It is given here without
  // converting the argument, so no script code runs in that case.
  if (!js || !js->navigate_cb || argc < 1 || JS_IsUndefined(argv[0]) || JS_IsNull(argv[0]))
    return JS_NULL;
  // The conversion may call the page's own toString; if that throws, the exception goes back to
  // the page.
  const char *url = JS_ToCString(ctx, argv[0]);
  if (!url) return JS_EXCEPTION;
  // The page-navigation filter refuses javascript: and the other schemes a
  // page may not open (and logs the refusal).
  int opened = kx_js_request_navigation(js, url, 0);
  JS_FreeCString(ctx, url);
  // JS_GetGlobalObject returns a new reference, which passes to the caller, so it must not be
  // freed here.
  return opened ? JS_GetGlobalObject(ctx) : JS_NULL;
}

// ---------------------------------------------------------------------------
// matchMedia
// ---------------------------------------------------------------------------

static JSValue mql_add_listener(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  // Turns the one-argument form into the two-argument one: addListener(f) acts as
  // addEventListener("change", f) on the same object. The args array only borrows its values, so
  // `type` stays owned here and is freed after the call.
  JSValueConst args[2] = {JS_UNDEFINED, argc > 0 ? argv[0] : JS_UNDEFINED};
  JSValue type = JS_NewString(ctx, "change");
  args[0] = type;
  JSValue r = kx_target_addEventListener(ctx, this_val, 2, args);
  JS_FreeValue(ctx, type);
  return r;
}

// Has to use the same "change" type as mql_add_listener, so that a listener added through either
// form can be removed through the other.
static JSValue mql_remove_listener(JSContext *ctx, JSValueConst this_val, int argc,
                                   JSValueConst *argv) {
  JSValueConst args[2] = {JS_UNDEFINED, argc > 0 ? argv[0] : JS_UNDEFINED};
  JSValue type = JS_NewString(ctx, "change");
  args[0] = type;
  JSValue r = kx_target_removeEventListener(ctx, this_val, 2, args);
  JS_FreeValue(ctx, type);
  return r;
}

static JSValue window_match_media(JSContext *ctx, JSValueConst this_val, int argc,
                                  JSValueConst *argv) {
  (void)this_val;
  // No argument is the empty list, which matches.
  JSValue text = argc > 0 ? JS_DupValue(ctx, argv[0]) : JS_NewString(ctx, "");
  // The converted text is separate from `text`, which can be released at once. NULL means the
  // conversion threw.
  const char *query = JS_ToCString(ctx, text);
  JS_FreeValue(ctx, text);
  if (!query) return JS_EXCEPTION;
  JSValue mql = JS_NewObject(ctx);
  JS_SetPropertyStr(ctx, mql, "media", JS_NewString(ctx, query));
  // The query is evaluated once, while the object is made, and the result is stored as a plain
  // property. `query` must stay alive until this call is done.
  JS_SetPropertyStr(ctx, mql, "matches", JS_NewBool(ctx, kx_css_media_query_matches(
                                                  kx_js_style_env(kx_js_from_context(ctx)), query)));
  JS_FreeCString(ctx, query);
  JS_SetPropertyStr(ctx, mql, "onchange", JS_NULL);
  // Each result gets a listener array of its own, so listeners on two matchMedia objects are kept
  // apart even for the same query.
  kx_js_key_set(ctx, mql, KX_JS_KEY_LISTENERS, JS_NewArray(ctx));
  kx_js_set_fn(ctx, mql, "addListener", mql_add_listener, 1);
  kx_js_set_fn(ctx, mql, "removeListener", mql_remove_listener, 1);
  kx_js_set_fn(ctx, mql, "addEventListener", kx_target_addEventListener, 2);
  kx_js_set_fn(ctx, mql, "removeEventListener", kx_target_removeEventListener, 2);
  kx_js_set_fn(ctx, mql, "dispatchEvent", kx_target_dispatchEvent, 1);
  return mql;
}

// ---------------------------------------------------------------------------
// getComputedStyle
// ---------------------------------------------------------------------------

// The initial value text of every property, as the style engine lists it.
static const char *const k_initial_text[] = {
#define X(id, name, inherit, initial, keywords) initial,
    KX_PROP_LIST(X)
#undef X
};

// Uses the GLib formatter because printf would follow the locale and could write a decimal comma.
// Six significant digits are kept and trailing zeros dropped: 16.0 gives "16" and 1/3 gives
// "0.333333".
static void append_number(GString *out, double d) {
  char buf[G_ASCII_DTOSTR_BUF_SIZE];
  g_ascii_formatd(buf, sizeof buf, "%.6g", d);
  g_string_append(out, buf);
}

// Text of a computed value for the kinds a script commonly reads; other
// kinds give "".
static char *value_text(const kx_css_value *value) {
  // The result is a heap string that the caller releases with g_free, also when it is empty.
  GString *out = g_string_new(NULL);
  switch (value->kind) {
    case KX_CSS_KEYWORD:
      g_string_append(out, value->text ? value->text : "");
      break;
    case KX_CSS_URL:
      g_string_append_printf(out, "url(\"%s\")", value->text ? value->text : "");
      break;
    case KX_CSS_LENGTH: {
      // Indexed by the unit number of the value, so the order must match the style engine's unit
      // enum. The empty entry at index 4 writes the bare number. As an example, 1.5 with unit 1
      // becomes "1.5em".
      static const char *const units[] = {"px", "em", "rem", "%", "", "vw", "vh",
                                          "vmin", "vmax", "cqw", "cqh", "cqmin", "cqmax"};
      append_number(out, value->length.number);
      int unit = (int)value->length.unit;
      // A unit beyond the table leaves the number without a suffix rather than reading past the 13
      // entries; a new unit needs an entry here and a higher bound.
      if (unit >= 0 && unit < 13) g_string_append(out, units[unit]);
      break;
    }
    case KX_CSS_COLOR: {
      const kx_css_rgba &c = value->color;
      // Full opacity uses the short rgb() form. Otherwise the alpha byte is scaled to 0..1, so 128
      // is written as 0.501961.
      if (c.a == 255) {
        g_string_append_printf(out, "rgb(%d, %d, %d)", c.r, c.g, c.b);
      } else {
        g_string_append_printf(out, "rgba(%d, %d, %d, ", c.r, c.g, c.b);
        append_number(out, c.a / 255.0);
        g_string_append_c(out, ')');
      }
      break;
    }
    default:
      break;
  }
  return g_string_free(out, FALSE);
}

// Text of a property the style leaves unset: its initial value, where the
// style engine keeps no text for it the usual computed form.
static const char *unset_text(int32_t prop) {
  // `prop` indexes the table directly, so the caller must have checked that it lies in
  // 0..KX_PROP_COUNT-1. A NULL entry leads on to the switch.
  if (k_initial_text[prop]) return k_initial_text[prop];
  switch (prop) {
    case KX_PROP_MARGIN_TOP: case KX_PROP_MARGIN_RIGHT: case KX_PROP_MARGIN_BOTTOM:
    case KX_PROP_MARGIN_LEFT: case KX_PROP_PADDING_TOP: case KX_PROP_PADDING_RIGHT:
    case KX_PROP_PADDING_BOTTOM: case KX_PROP_PADDING_LEFT:
      return "0px";
    case KX_PROP_WIDTH: case KX_PROP_HEIGHT:
      return "auto";
    case KX_PROP_OPACITY:
      return "1";
    case KX_PROP_COLOR:
      return "rgb(0, 0, 0)";
    default:
      return "";
  }
}

// getPropertyValue(name) of a computed-style object: the value of the
// element's style in the page's style table ("" when there is none).
static JSValue computed_get_property_value(JSContext *ctx, JSValueConst this_val, int argc,
                                           JSValueConst *argv) {
  kx_js *js = kx_js_from_context(ctx);
  const char *name = JS_ToCString(ctx, argc > 0 ? argv[0] : JS_UNDEFINED);
  if (!name) return JS_EXCEPTION;
  JSValue node_value = kx_js_key_get(ctx, this_val, KX_JS_KEY_NODE);
  kx_node *node = node_of(node_value);
  JS_FreeValue(ctx, node_value);
  // Only the style table is read.
  if (node) kx_js_flush_style(js);
  // A node without an entry in the table leaves `style` NULL, and the answer is then "" even for
  // properties that have an initial value.
  kx_style *style = js && node && js->style_table
                        ? (kx_style *)g_hash_table_lookup(js->style_table, node)
                        : NULL;
  // Starts as the answer for every case that finds nothing; the branches below free it before
  // putting a found value in its place.
  JSValue result = JS_NewString(ctx, "");
  if (style) {
    // Custom properties have no numeric id and are looked up in the style by their full name,
    // dashes included.
    if (name[0] == '-' && name[1] == '-') {
      const char *custom = kx_style_custom_prop(style, name);
      if (custom) {
        JS_FreeValue(ctx, result);
        result = JS_NewString(ctx, custom);
      }
    } else {
      int32_t prop = kx_css_prop_id(name);
      // Names the style engine does not know fall outside this range and keep the "" answer.
      if (prop >= 0 && prop < KX_PROP_COUNT) {
        const kx_css_value *value = style->values[prop];
        // The initial text is copied so that both branches yield a heap string and the one g_free
        // below fits either. A NULL value slot means the property is unset, which is different
        // from a set value whose text is "".
        char *text = value ? value_text(value) : g_strdup(unset_text(prop));
        JS_FreeValue(ctx, result);
        result = JS_NewString(ctx, text);
        g_free(text);
      }
    }
  }
  JS_FreeCString(ctx, name);
  return result;
}

// Lets scripts read styles as properties: a read of backgroundColor becomes
// getPropertyValue("background-color"). Names that already hold a dash are left alone, so the case
// of "--mainColor" survives. Symbols, getPropertyValue and names found on Object.prototype, such
// as toString, go to the target itself, which keeps its method and string conversion working. The
// lookup is called on the target `t`, which carries the node.
static const char k_computed_style_script[] = R"JS((function (target) {
  return new Proxy(target, {
    get: function (t, key, receiver) {
      if (typeof key === 'symbol' || key === 'getPropertyValue' ||
          key in Object.prototype)
        return Reflect.get(t, key, receiver);
      var name = String(key);
      if (name.indexOf('-') < 0)
        name = name.replace(/[A-Z]/g, function (c) { return '-' + c.toLowerCase(); });
      var v = t.getPropertyValue(name);
      return v == null ? '' : v;
    }
  });
}))JS";

// Computes no style itself: it makes an object that remembers the element, and values are looked
// up when a property is read. A result kept by the page can thus show later style changes.
static JSValue window_get_computed_style(JSContext *ctx, JSValueConst this_val, int argc,
                                         JSValueConst *argv) {
  (void)this_val;
  kx_js *js = kx_js_from_context(ctx);
  JSValue obj = JS_NewObject(ctx);
  kx_js_key_set(ctx, obj, KX_JS_KEY_NODE, argc > 0 ? JS_DupValue(ctx, argv[0]) : JS_UNDEFINED);
  const kx_js_bindings *bindings = kx_js_get_bindings();
  // A getPropertyValue supplied by the bindings takes precedence over the one in this section.
  kx_js_set_fn(ctx, obj, "getPropertyValue",
         bindings && bindings->computed_value ? bindings->computed_value
                                              : computed_get_property_value,
         1);
  JSValue helper = js_win_helper(js, ctx, 0, k_computed_style_script, "<getComputedStyle>");
  // Without the helper the plain object is returned. It still answers getPropertyValue, but not
  // reads such as style.color.
  if (!JS_IsFunction(ctx, helper)) return obj;
  JSValue proxy = JS_Call(ctx, helper, JS_UNDEFINED, 1, (JSValueConst *)&obj);
  if (JS_IsException(proxy)) {
    // The error is dropped because the plain object is still a usable answer; left pending, it
    // could surface in unrelated code.
    JS_FreeValue(ctx, JS_GetException(ctx));
    return obj;
  }
  // The proxy holds its own reference to its target, so the local one can go.
  JS_FreeValue(ctx, obj);
  return proxy;
}

// ---------------------------------------------------------------------------
// Document-root stack
// ---------------------------------------------------------------------------

static JSValue doc_enter(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)this_val;
  kx_js *js = kx_js_from_context(ctx);
  if (!js) return JS_UNDEFINED;
  // The current root is saved even when the argument is no node, so that
  // every enter is undone by exactly one exit.
  if (!js->webapi->doc_root_stack) js->webapi->doc_root_stack = g_ptr_array_new();
  g_ptr_array_add(js->webapi->doc_root_stack, js->document_root);
  kx_node *root = argc > 0 ? node_of(argv[0]) : NULL;
  // With root A, entering B and then a non-node leaves the stack as A, B and the root as B. The
  // first exit restores B and the second A.
  if (root) js->document_root = root;
  return JS_UNDEFINED;
}

static JSValue doc_exit(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)this_val, (void)argc, (void)argv;
  kx_js *js = kx_js_from_context(ctx);
  // An exit without a matching enter changes nothing.
  if (!js || !js->webapi->doc_root_stack || js->webapi->doc_root_stack->len == 0)
    return JS_UNDEFINED;
  guint last = js->webapi->doc_root_stack->len - 1;
  // The saved root is read before its entry is removed. It may be NULL if js_doc_root_node_freed
  // cleared it in the meantime.
  js->document_root = (kx_node *)js->webapi->doc_root_stack->pdata[last];
  g_ptr_array_remove_index(js->webapi->doc_root_stack, last);
  return JS_UNDEFINED;
}

// Must be called when a node is freed, or a later exit would restore a dangling root. Entries are
// cleared and not removed, so the depth still matches the number of exits to come. The scan covers
// the full stack because nested enters can save the same node more than once.
void js_doc_root_node_freed(kx_js *js, kx_node *node) {
  GPtrArray *stack = js->webapi->doc_root_stack;
  if (!stack) return;
  for (guint i = 0; i < stack->len; i++)
    if (stack->pdata[i] == node) stack->pdata[i] = NULL;
}

// Frees the pointer array but not the nodes it names. Resetting the field makes a second call
// harmless and lets a later enter start a new stack. js->webapi must still exist here.
void js_doc_root_teardown(kx_js *js) {
  if (js->webapi->doc_root_stack) g_ptr_array_free(js->webapi->doc_root_stack, TRUE);
  js->webapi->doc_root_stack = NULL;
}

// ---------------------------------------------------------------------------
// Animation frames
// ---------------------------------------------------------------------------

static JSValue window_request_animation_frame(JSContext *ctx, JSValueConst this_val, int argc,
                                              JSValueConst *argv) {
  (void)this_val;
  kx_js *js = kx_js_from_context(ctx);
  // A call without an argument gets 0 and queues nothing.
  if (!js || argc < 1) return JS_NewInt32(ctx, 0);
  return JS_NewInt32(ctx, kx_js_request_frame_callback(js, argv[0], 0));
}

static JSValue window_cancel_animation_frame(JSContext *ctx, JSValueConst this_val, int argc,
                                             JSValueConst *argv) {
  (void)this_val;
  kx_js *js = kx_js_from_context(ctx);
  // Without a frame queue there is nothing to cancel, and the id is not even converted.
  if (!js || argc < 1 || !js->raf_queue) return JS_UNDEFINED;
  int32_t id = 0;
  if (JS_ToInt32(ctx, &id, argv[0]) < 0) return JS_EXCEPTION;
  kx_js_cancel_frame_callback(js, id);
  return JS_UNDEFINED;
}

// The methods find their kx_js through the context when called, so `js` is not needed for the
// installation. scrollTo and scroll share one function.
void js_install_window_methods(kx_js *js, JSContext *ctx, JSValueConst global) {
  (void)js;
  kx_js_set_fn(ctx, global, "confirm", fn_true, 0);
  kx_js_set_fn(ctx, global, "prompt", window_prompt, 2);
  kx_js_set_fn(ctx, global, "scrollTo", window_scroll_to, 2);
  kx_js_set_fn(ctx, global, "scroll", window_scroll_to, 2);
  kx_js_set_fn(ctx, global, "scrollBy", window_scroll_by, 2);
  kx_js_set_fn(ctx, global, "open", window_open, 3);
  kx_js_set_fn(ctx, global, "matchMedia", window_match_media, 1);
  kx_js_set_fn(ctx, global, "getComputedStyle", window_get_computed_style, 1);
  kx_js_set_fn(ctx, global, "__kxDocEnter", doc_enter, 1);
  kx_js_set_fn(ctx, global, "__kxDocExit", doc_exit, 0);
  kx_js_set_fn(ctx, global, "requestAnimationFrame", window_request_animation_frame, 1);
  kx_js_set_fn(ctx, global, "cancelAnimationFrame", window_cancel_animation_frame, 1);
}

// ---------------------------------------------------------------------------
// getSelection
// ---------------------------------------------------------------------------

// The Selection object: its data properties are fixed from the page's
// selection state when it is made; toString and getRangeAt come from the
// DOM bindings, which read the state again at each call.
static JSValue selection_to_string(JSContext *ctx, JSValueConst this_val, int argc,
                                   JSValueConst *argv) {
  (void)this_val, (void)argc, (void)argv;
  // Used only when the bindings supply no toString.
  return JS_NewString(ctx, "");
}

static JSValue selection_get_range_at(JSContext *ctx, JSValueConst this_val, int argc,
                                      JSValueConst *argv) {
  (void)this_val, (void)argc, (void)argv;
  // Stands in when the bindings supply no getRangeAt; every index is then out of range, so the
  // call throws whatever its argument.
  return JS_ThrowDOMException(ctx, "IndexSizeError", "no range at this index");
}

static JSValue window_get_selection(JSContext *ctx, JSValueConst this_val, int argc,
                                    JSValueConst *argv) {
  (void)this_val, (void)argc, (void)argv;
  kx_js *js = kx_js_from_context(ctx);
  // The one piece of selection state read here. When set it gives rangeCount 1, type "Range" and
  // isCollapsed false; otherwise 0, "None" and true. A missing kx_js counts as no selection.
  int has_range = js && js->selection_active;
  JSValue sel = JS_NewObject(ctx);
  JS_SetPropertyStr(ctx, sel, "anchorNode", JS_NULL);
  JS_SetPropertyStr(ctx, sel, "focusNode", JS_NULL);
  JS_SetPropertyStr(ctx, sel, "anchorOffset", JS_NewInt32(ctx, 0));
  JS_SetPropertyStr(ctx, sel, "focusOffset", JS_NewInt32(ctx, 0));
  JS_SetPropertyStr(ctx, sel, "isCollapsed", JS_NewBool(ctx, !has_range));
  JS_SetPropertyStr(ctx, sel, "rangeCount", JS_NewInt32(ctx, has_range ? 1 : 0));
  JS_SetPropertyStr(ctx, sel, "type", JS_NewString(ctx, has_range ? "Range" : "None"));
  const kx_js_bindings *bindings = kx_js_get_bindings();
  kx_js_set_fn(ctx, sel, "toString",
         bindings && bindings->selection_to_string ? bindings->selection_to_string
                                                   : selection_to_string,
         0);
  kx_js_set_fn(ctx, sel, "getRangeAt",
         bindings && bindings->selection_get_range_at ? bindings->selection_get_range_at
                                                      : selection_get_range_at,
         1);
  static const char *const noops[] = {"removeAllRanges", "addRange", "collapse",
                                      "collapseToStart", "collapseToEnd", "empty"};
  for (const char *name : noops) kx_js_set_fn(ctx, sel, name, fn_noop, 0);
  return sel;
}

void js_install_get_selection(kx_js *js, JSContext *ctx, JSValueConst global) {
  (void)js;
  kx_js_set_fn(ctx, global, "getSelection", window_get_selection, 0);
}

// ---------------------------------------------------------------------------
// Idle callbacks
// ---------------------------------------------------------------------------

enum { IDLE_DEFAULT_MS = 50 };

// requestIdleCallback(callback, options): an idle callback due after the
// `timeout` option (50 ms when absent, at least 1 ms).
static JSValue window_request_idle_callback(JSContext *ctx, JSValueConst this_val, int argc,
                                            JSValueConst *argv) {
  (void)this_val;
  kx_js *js = kx_js_from_context(ctx);
  // A callback that cannot be called is refused with 0 and not with an exception.
  if (!js || argc < 1 || !JS_IsFunction(ctx, argv[0])) return JS_NewInt32(ctx, 0);
  int32_t delay = IDLE_DEFAULT_MS;
  if (argc >= 2 && JS_IsObject(argv[1])) {
    JSValue timeout = JS_GetPropertyStr(ctx, argv[1], "timeout");
    if (JS_IsException(timeout)) return JS_EXCEPTION;
    // `delay` is overwritten only when the option is present: {timeout: 200} gives 200, while {}
    // keeps 50. The value is passed on as converted, with no lower bound applied in this function.
    if (!JS_IsUndefined(timeout) && JS_ToInt32(ctx, &delay, timeout) < 0) {
      JS_FreeValue(ctx, timeout);
      return JS_EXCEPTION;
    }
    JS_FreeValue(ctx, timeout);
  }
  return JS_NewInt32(ctx, kx_js_request_idle_callback(js, argv[0], delay));
}

// cancelIdleCallback(id): the timer cancellation of clearTimeout, which
// takes any kind of id.
static JSValue window_cancel_idle_callback(JSContext *ctx, JSValueConst this_val, int argc,
                                           JSValueConst *argv) {
  (void)this_val;
  kx_js *js = kx_js_from_context(ctx);
  // With no timer table there is no idle callback to cancel, so the id is left unconverted.
  if (!js || argc < 1 || !js->timers) return JS_UNDEFINED;
  int32_t id = 0;
  if (JS_ToInt32(ctx, &id, argv[0]) < 0) return JS_EXCEPTION;
  kx_js_clear_timer(js, id);
  return JS_UNDEFINED;
}

void js_install_idle_callbacks(kx_js *js, JSContext *ctx, JSValueConst global) {
  (void)js;
  kx_js_set_fn(ctx, global, "requestIdleCallback", window_request_idle_callback, 2);
  kx_js_set_fn(ctx, global, "cancelIdleCallback", window_cancel_idle_callback, 1);
}

// ---------------------------------------------------------------------------
// queueMicrotask and reportError
// ---------------------------------------------------------------------------

static JSValue queue_microtask_job(JSContext *ctx, int argc, JSValueConst *argv) {
  (void)argc;
  // Runs later from the job queue with the callback as its only argument. An exception from the
  // callback is returned as the job's result, to be handled by whoever runs the queue.
  return JS_Call(ctx, argv[0], JS_UNDEFINED, 0, NULL);
}

static JSValue window_queue_microtask(JSContext *ctx, JSValueConst this_val, int argc,
                                      JSValueConst *argv) {
  (void)this_val;
  // JS_EnqueueJob takes its own references to the arguments, so the callback outlives this call.
  // The count of 1 leaves out any further arguments. A value that is not a function is ignored
  // without an error.
  if (argc >= 1 && JS_IsFunction(ctx, argv[0])) JS_EnqueueJob(ctx, queue_microtask_job, 1, argv);
  return JS_UNDEFINED;
}

void js_install_queue_microtask(kx_js *js, JSContext *ctx, JSValueConst global) {
  (void)js;
  kx_js_set_fn(ctx, global, "queueMicrotask", window_queue_microtask, 1);
}

// reportError(value): logged as an uncaught error would be, with "[error]".
static JSValue window_report_error(JSContext *ctx, JSValueConst this_val, int argc,
                                   JSValueConst *argv) {
  (void)this_val;
  // The values are only logged and nothing is thrown, so the calling script carries on.
  kx_js_emit(kx_js_from_context(ctx), "[error]", ctx, argc, argv);
  return JS_UNDEFINED;
}

void js_install_report_error(kx_js *js, JSContext *ctx, JSValueConst global) {
  (void)js;
  kx_js_set_fn(ctx, global, "reportError", window_report_error, 0);
}
