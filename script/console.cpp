// Console output: the one value formatter (kx_js_emit) and the console
// and alert natives. Every output is one text for the log callback;
// nothing is written without one.
#include "script/script_internal.h"


// The text of a property of an Error that is present and non-empty, owned,
// or NULL. An exception from a getter stays pending for the entry to report.
static char *error_part(JSContext *ctx, JSValueConst error, const char *property) {
  JSValue value = JS_GetPropertyStr(ctx, error, property);
  // Neither an exception marker nor undefined holds a reference, so this early return has nothing
  // to free.
  if (JS_IsException(value) || JS_IsUndefined(value)) return NULL;
  const char *text = JS_ToCString(ctx, value);
  JS_FreeValue(ctx, value);
  if (!text) return NULL;
  // An empty text counts as absent, so an Error with an empty name falls back to "Error" in
  // append_error. The copy outlives the engine's string, and the caller releases it with g_free.
  char *out = *text ? g_strdup(text) : NULL;
  JS_FreeCString(ctx, text);
  return out;
}

// Builds "TypeError: bad value", then the stack on a new line. A missing part drops its separator
// too, so an Error without a message prints just its name.
static void append_error(GString *line, JSContext *ctx, JSValueConst error) {
  char *name = error_part(ctx, error, "name");
  g_string_append(line, name ? name : "Error");
  g_free(name);
  char *message = error_part(ctx, error, "message");
  if (message) g_string_append_printf(line, ": %s", message);
  g_free(message);
  char *stack = error_part(ctx, error, "stack");
  if (stack) g_string_append_printf(line, "\n%s", stack);
  g_free(stack);
}

static void append_text(GString *line, JSContext *ctx, JSValueConst value) {
  const char *text = JS_ToCString(ctx, value);
  if (!text) {
    // A failed conversion, such as a toString that throws, adds nothing to the line. The exception
    // is cleared so that it does not surface in a later engine call.
    kx_js_clear_exception(ctx);
    return;
  }
  g_string_append(line, text);
  JS_FreeCString(ctx, text);
}

// Tries JSON first, so {a: 1} prints as {"a":1}, and falls back to the plain string conversion
// when JSON gives no string.
static void append_object(GString *line, JSContext *ctx, JSValueConst value) {
  JSValue json = JS_JSONStringify(ctx, value, JS_UNDEFINED, JS_UNDEFINED);
  // A cyclic object or a throwing toJSON ends up here; the error is dropped before the fallback
  // conversion runs.
  if (JS_IsException(json)) {
    kx_js_clear_exception(ctx);
  } else if (JS_IsString(json)) {
    append_text(line, ctx, json);
    JS_FreeValue(ctx, json);
    return;
  }
  // Reached when stringify threw or gave undefined, as when toJSON returns undefined.
  JS_FreeValue(ctx, json);
  append_text(line, ctx, value);
}

void kx_js_emit(kx_js *js, const char *prefix, JSContext *ctx, int count, JSValueConst *values) {
  if (!js || !js->log_cb || !ctx) return;
  GString *line = g_string_new(prefix ? prefix : "");
  for (int i = 0; i < count; i++) {
    // With the prefix "[warn]" the values "a" and 1 give "[warn] a 1"; with an empty prefix they
    // give "a 1", without a leading space.
    if (i > 0 || line->len > 0) g_string_append_c(line, ' ');
    JSValueConst value = values[i];
    // Errors are tested before other objects because their standard message is not enumerable, and
    // JSON would usually show only "{}". Functions go to the text branch, since JSON has no form
    // for them.
    if (JS_IsError(value))
      append_error(line, ctx, value);
    else if (!JS_IsObject(value) || JS_IsFunction(ctx, value))
      append_text(line, ctx, value);
    else
      append_object(line, ctx, value);
  }
  // The text belongs to the GString and is freed right after the call, so a callback that keeps it
  // must copy it.
  js->log_cb(line->str, js->log_ud);
  g_string_free(line, TRUE);
}

// Reports a timer without stopping it, which lets timeEnd and timeLog share it; removal is left to
// timeEnd.
void kx_js_console_time_emit(kx_js *js, JSContext *ctx, const char *label, int count,
                             JSValueConst *values) {
  if (!js || !js->console_timers || !js->log_cb || !label) return;
  int64_t *start = (int64_t *)g_hash_table_lookup(js->console_timers, label);
  if (!start) {
    char *line = g_strdup_printf("Timer '%s' does not exist", label);
    js->log_cb(line, js->log_ud);
    g_free(line);
    return;
  }
  // The clock counts microseconds: 2500 elapsed prints as "2.500ms". The borrowed start is read
  // before any value is formatted, since formatting can run page code that restarts or removes the
  // timer.
  double ms = (double)(g_get_monotonic_time() - *start) / 1000.0;
  char *head = g_strdup_printf("%s: %.3fms", label, ms);
  if (count > 0)
    kx_js_emit(js, head, ctx, count, values);
  else
    js->log_cb(head, js->log_ud);
  g_free(head);
}

// ---------------------------------------------------------------------------
// Natives
// ---------------------------------------------------------------------------

// The label of count/time calls: the first argument's text when it is
// present, not undefined and convertible; otherwise "default". Owned.
static char *console_label(JSContext *ctx, int argc, JSValueConst *argv) {
  // An explicit undefined counts as no label, while null is converted and becomes the label
  // "null".
  if (argc < 1 || JS_IsUndefined(argv[0])) return g_strdup("default");
  const char *text = JS_ToCString(ctx, argv[0]);
  if (!text) {
    kx_js_clear_exception(ctx);
    return g_strdup("default");
  }
  char *out = g_strdup(text);
  JS_FreeCString(ctx, text);
  return out;
}

static JSValue kx_js_console_log(JSContext *ctx, JSValueConst this_val, int argc,
                                 JSValueConst *argv) {
  (void)this_val;
  kx_js_emit(kx_js_from_context(ctx), "", ctx, argc, argv);
  return JS_UNDEFINED;
}

static JSValue kx_js_console_warn(JSContext *ctx, JSValueConst this_val, int argc,
                                  JSValueConst *argv) {
  (void)this_val;
  kx_js_emit(kx_js_from_context(ctx), "[warn]", ctx, argc, argv);
  return JS_UNDEFINED;
}

static JSValue kx_js_console_error(JSContext *ctx, JSValueConst this_val, int argc,
                                   JSValueConst *argv) {
  (void)this_val;
  kx_js_emit(kx_js_from_context(ctx), "[error]", ctx, argc, argv);
  return JS_UNDEFINED;
}

static JSValue kx_js_console_assert(JSContext *ctx, JSValueConst this_val, int argc,
                                    JSValueConst *argv) {
  (void)this_val;
  // JS_ToBool answers -1 on an exception, so only a definite false is reported. The condition
  // itself is skipped: assert(false, "x") prints "[assert] x". A call without arguments prints
  // nothing.
  if (argc >= 1 && JS_ToBool(ctx, argv[0]) == 0)
    kx_js_emit(kx_js_from_context(ctx), "[assert]", ctx, argc - 1, argv + 1);
  return JS_UNDEFINED;
}

static JSValue kx_js_console_count(JSContext *ctx, JSValueConst this_val, int argc,
                                   JSValueConst *argv) {
  (void)this_val;
  kx_js *js = kx_js_from_context(ctx);
  if (!js) return JS_UNDEFINED;
  // The table owns its label keys; the counts are stored in the value pointers themselves and need
  // no destructor.
  if (!js->console_counters)
    js->console_counters = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, NULL);
  char *label = console_label(ctx, argc, argv);
  // An unknown label looks up as NULL, which reads as 0, so its first count is 1.
  int count = GPOINTER_TO_INT(g_hash_table_lookup(js->console_counters, label)) + 1;
  // Formatted before the insert, which takes over the label and frees it when an equal key is
  // already stored. The count advances even without a log callback.
  char *line = js->log_cb ? g_strdup_printf("%s: %d", label, count) : NULL;
  g_hash_table_insert(js->console_counters, label, GINT_TO_POINTER(count));
  if (line) js->log_cb(line, js->log_ud);
  g_free(line);
  return JS_UNDEFINED;
}

static JSValue kx_js_console_count_reset(JSContext *ctx, JSValueConst this_val, int argc,
                                         JSValueConst *argv) {
  (void)this_val;
  kx_js *js = kx_js_from_context(ctx);
  if (!js || !js->console_counters) return JS_UNDEFINED;
  char *label = console_label(ctx, argc, argv);
  // Removing the entry makes the next count of this label start at 1 again.
  g_hash_table_remove(js->console_counters, label);
  g_free(label);
  return JS_UNDEFINED;
}

static JSValue kx_js_console_time(JSContext *ctx, JSValueConst this_val, int argc,
                                  JSValueConst *argv) {
  (void)this_val;
  kx_js *js = kx_js_from_context(ctx);
  if (!js) return JS_UNDEFINED;
  if (!js->console_timers)
    js->console_timers = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  // The start is taken before the label is converted, so time spent in a page's toString counts
  // towards the timer.
  int64_t *start = g_new(int64_t, 1);
  *start = g_get_monotonic_time();
  // The table takes over both label and start. Reusing a running label frees its old start and
  // restarts the timer.
  g_hash_table_insert(js->console_timers, console_label(ctx, argc, argv), start);
  return JS_UNDEFINED;
}

static JSValue kx_js_console_time_end(JSContext *ctx, JSValueConst this_val, int argc,
                                      JSValueConst *argv) {
  (void)this_val;
  kx_js *js = kx_js_from_context(ctx);
  // Until the first console.time call there is no table, and nothing is printed, not even the line
  // about an unknown timer.
  if (!js || !js->console_timers) return JS_UNDEFINED;
  char *label = console_label(ctx, argc, argv);
  kx_js_console_time_emit(js, ctx, label, 0, NULL);
  // Removal must follow the report, which looks up the start time that removal frees.
  if (js->console_timers) g_hash_table_remove(js->console_timers, label);
  g_free(label);
  return JS_UNDEFINED;
}

static JSValue kx_js_console_time_log(JSContext *ctx, JSValueConst this_val, int argc,
                                      JSValueConst *argv) {
  (void)this_val;
  kx_js *js = kx_js_from_context(ctx);
  if (!js || !js->console_timers) return JS_UNDEFINED;
  char *label = console_label(ctx, argc, argv);
  // The first argument is the label and the rest are values to print: timeLog("load", a, b) passes
  // two. The timer keeps running.
  kx_js_console_time_emit(js, ctx, label, argc > 1 ? argc - 1 : 0, argc > 1 ? argv + 1 : NULL);
  g_free(label);
  return JS_UNDEFINED;
}

// Gives names without an effect here something callable, so a page that calls them does not get a
// TypeError.
static JSValue console_noop(JSContext *ctx, JSValueConst this_val, int argc,
                            JSValueConst *argv) {
  (void)ctx;
  (void)this_val;
  (void)argc;
  (void)argv;
  return JS_UNDEFINED;
}

static JSValue kx_js_alert(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)this_val;
  kx_js_emit(kx_js_from_context(ctx), "[alert]", ctx, argc, argv);
  return JS_UNDEFINED;
}

// Names that share kx_js_console_log differ in nothing: group adds no indent and table prints its
// values as log does. No group state exists, so groupEnd has nothing to undo.
static const JSCFunctionListEntry k_console_funcs[] = {
    JS_CFUNC_DEF("log", 0, kx_js_console_log),
    JS_CFUNC_DEF("info", 0, kx_js_console_log),
    JS_CFUNC_DEF("debug", 0, kx_js_console_log),
    JS_CFUNC_DEF("trace", 0, kx_js_console_log),
    JS_CFUNC_DEF("table", 0, kx_js_console_log),
    JS_CFUNC_DEF("group", 0, kx_js_console_log),
    JS_CFUNC_DEF("groupCollapsed", 0, kx_js_console_log),
    JS_CFUNC_DEF("dir", 0, kx_js_console_log),
    JS_CFUNC_DEF("dirxml", 0, kx_js_console_log),
    JS_CFUNC_DEF("warn", 0, kx_js_console_warn),
    JS_CFUNC_DEF("error", 0, kx_js_console_error),
    JS_CFUNC_DEF("assert", 0, kx_js_console_assert),
    JS_CFUNC_DEF("count", 0, kx_js_console_count),
    JS_CFUNC_DEF("countReset", 0, kx_js_console_count_reset),
    JS_CFUNC_DEF("time", 0, kx_js_console_time),
    JS_CFUNC_DEF("timeEnd", 0, kx_js_console_time_end),
    JS_CFUNC_DEF("timeLog", 0, kx_js_console_time_log),
    JS_CFUNC_DEF("groupEnd", 0, console_noop),
    JS_CFUNC_DEF("profile", 0, console_noop),
    JS_CFUNC_DEF("profileEnd", 0, console_noop),
    JS_CFUNC_DEF("timeStamp", 0, console_noop),
    JS_CFUNC_DEF("context", 0, console_noop),
    JS_CFUNC_DEF("clear", 0, console_noop),
};

void js_console_install(kx_js *js, JSContext *ctx) {
  JSValue global = JS_GetGlobalObject(ctx);
  JSValue console = JS_NewObject(ctx);
  if (!JS_IsException(console)) {
    JS_SetPropertyFunctionList(ctx, console, k_console_funcs, G_N_ELEMENTS(k_console_funcs));
    // The property call takes over the console reference, so it is not freed here; the global's
    // own reference is released at the end.
    JS_SetPropertyStr(ctx, global, "console", console);
  }
  JS_SetPropertyStr(ctx, global, "alert", JS_NewCFunction(ctx, kx_js_alert, "alert", 0));
  js_webapi_step(js, ctx, global, KX_JS_WEBAPI_REPORT_ERROR);
  JS_FreeValue(ctx, global);
}

// Destroying the tables frees their labels and start times. The pointers are cleared so that a
// repeated call, or a native that tests them, finds no table.
void js_console_free(kx_js *js) {
  if (js->console_counters) g_hash_table_destroy(js->console_counters);
  if (js->console_timers) g_hash_table_destroy(js->console_timers);
  js->console_counters = NULL;
  js->console_timers = NULL;
}
