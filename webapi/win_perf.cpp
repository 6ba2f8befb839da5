// The page's performance timeline: `performance` (marks, measures, the
// entry queries, the legacy timing fields, memory), PerformanceObserver with
// delivery from one engine job, and the observer constructors whose
// observations are not made yet (MutationObserver, IntersectionObserver,
// ResizeObserver: inert objects).
#include <string.h>

#include "webapi/webapi_internal.h"

// Keeps a list of timed entries for each context and gives them to script through queries and
// observers. performance.mark and performance.measure go through perf_record, which stores one
// copy on the timeline and another in the pending list of each interested observer, then asks for
// one engine job. That job, perf_drain_job, turns each pending list into an entry list object and
// calls the observer's callback with it. The shared state lives in js->webapi:
// js_install_performance makes its two arrays, which po_ctor needs before it can register an
// observer, and js_win_perf_teardown frees them. PERF_ENTRY_MAX bounds the timeline.
enum { PERF_ENTRY_MAX = 256 };

// The native half of an observer, made by po_ctor and freed by observer_free at teardown. The
// script object carries only the id, and observer_of finds the record from it. Disconnecting
// leaves the record in place, so a later observe() can bring it back to life.
struct kx_perf_observer {
  int32_t id;
  JSValue object;    // owned: the observer object (handed to the callback)
  JSValue callback;  // owned
  GPtrArray *types;  // owned strings: the entry types observed
  GPtrArray *pending;  // owned kx_perf_entry*
  int32_t dead;      // disconnected, or the context is going away
};

// Also serves as the element free function of the timeline and of the pending lists, so removing
// an element or shrinking one of those arrays frees its entries.
void kx_perf_entry_free(kx_perf_entry *entry) {
  if (!entry) return;
  g_free(entry->name);
  g_free(entry->entry_type);
  g_free(entry);
}

// Copies both strings, so callers may pass text borrowed from the engine or from another entry.
// The timeline and each observer therefore own separate entries and can drop them independently.
static kx_perf_entry *perf_entry_new(const char *name, const char *type, double start,
                                     double duration) {
  kx_perf_entry *entry = g_new0(kx_perf_entry, 1);
  entry->name = g_strdup(name);
  entry->entry_type = g_strdup(type);
  entry->start_time = start;
  entry->duration = duration;
  return entry;
}

JSValue kx_perf_entry_to_js(JSContext *ctx, const kx_perf_entry *entry) {
  JSValue obj = JS_NewObject(ctx);
  JS_SetPropertyStr(ctx, obj, "name", JS_NewString(ctx, entry->name));
  JS_SetPropertyStr(ctx, obj, "entryType", JS_NewString(ctx, entry->entry_type));
  JS_SetPropertyStr(ctx, obj, "startTime", JS_NewFloat64(ctx, entry->start_time));
  JS_SetPropertyStr(ctx, obj, "duration", JS_NewFloat64(ctx, entry->duration));
  return obj;
}

// The monotonic clock counts microseconds, so a difference of 2500 gives 2.5 ms. Changes to the
// wall clock do not move it.
static double perf_now(kx_js *js) {
  return ((double)g_get_monotonic_time() - (double)js->creation_time) / 1000.0;
}

// Takes the runtime rather than a context because it is called from teardown. The two values are
// references held by the record, and freeing the arrays with TRUE also frees their strings and
// entries.
static void observer_free(JSRuntime *rt, kx_perf_observer *obs) {
  JS_FreeValueRT(rt, obs->object);
  JS_FreeValueRT(rt, obs->callback);
  g_ptr_array_free(obs->types, TRUE);
  g_ptr_array_free(obs->pending, TRUE);
  g_free(obs);
}

// Types are compared exactly, including case. An empty type list matches nothing, which is the
// state of a new observer until observe() is called.
static int observer_wants(const kx_perf_observer *obs, const char *type) {
  if (obs->dead) return 0;
  for (guint i = 0; i < obs->types->len; i++)
    if (strcmp((const char *)obs->types->pdata[i], type) == 0) return 1;
  return 0;
}

// Records an entry on the timeline (the oldest goes when it is full) and
// hands a copy to every observer of its type.
static void perf_record(kx_js *js, const kx_perf_entry *entry) {
  // The array is NULL before installation and after teardown; nothing is recorded then, for
  // observers either.
  if (!js->webapi->perf_entries) return;
  // With 256 entries held, the next one pushes out index 0. Removal by index keeps the rest in
  // recording order, which measure_bound relies on to find the latest mark.
  if (js->webapi->perf_entries->len >= PERF_ENTRY_MAX)
    g_ptr_array_remove_index(js->webapi->perf_entries, 0);
  g_ptr_array_add(js->webapi->perf_entries, perf_entry_new(entry->name, entry->entry_type,
                                                           entry->start_time, entry->duration));
  // The job is requested once after the loop, and only when some observer took a copy. Callbacks
  // run from that job, not inside the mark or measure call that made the entry.
  int queued = 0;
  for (guint i = 0; js->webapi->perf_observers && i < js->webapi->perf_observers->len; i++) {
    kx_perf_observer *obs = (kx_perf_observer *)js->webapi->perf_observers->pdata[i];
    if (!observer_wants(obs, entry->entry_type)) continue;
    g_ptr_array_add(obs->pending, perf_entry_new(entry->name, entry->entry_type,
                                                 entry->start_time, entry->duration));
    queued = 1;
  }
  if (queued) kx_perf_schedule_drain(js);
}

// ---------------------------------------------------------------------------
// Entry lists (the timeline, an observer's delivery)
// ---------------------------------------------------------------------------

// Array of the entries of `list` matching name and type (either may be NULL).
static JSValue entries_array(JSContext *ctx, GPtrArray *list, const char *name, const char *type) {
  JSValue arr = JS_NewArray(ctx);
  uint32_t n = 0;
  // A NULL list gives an empty array. Each match becomes a new object, so changes script makes to
  // it do not reach the stored entry.
  for (guint i = 0; list && i < list->len; i++) {
    const kx_perf_entry *e = (const kx_perf_entry *)list->pdata[i];
    if (name && strcmp(e->name, name) != 0) continue;
    if (type && strcmp(e->entry_type, type) != 0) continue;
    JS_SetPropertyUint32(ctx, arr, n++, kx_perf_entry_to_js(ctx, e));
  }
  return arr;
}

// Filters an array of entry objects (the `_entries` of an entry list).
static JSValue filter_entry_objects(JSContext *ctx, JSValueConst entries, const char *name,
                                    const char *type) {
  JSValue arr = JS_NewArray(ctx);
  int64_t len = 0;
  JS_GetLength(ctx, entries, &len);
  uint32_t n = 0;
  for (int64_t i = 0; i < len; i++) {
    JSValue e = JS_GetPropertyUint32(ctx, entries, (uint32_t)i);
    int keep = 1;
    const char *fields[2] = {"name", "entryType"};
    const char *wanted[2] = {name, type};
    // A NULL filter is skipped, and the loop stops at the first field that differs. Text that
    // cannot be converted counts as no match.
    for (int f = 0; f < 2 && keep; f++) {
      if (!wanted[f]) continue;
      JSValue v = JS_GetPropertyStr(ctx, e, fields[f]);
      const char *text = JS_ToCString(ctx, v);
      keep = text && strcmp(text, wanted[f]) == 0;
      JS_FreeCString(ctx, text);
      JS_FreeValue(ctx, v);
    }
    // Storing the element hands its reference to the new array; a rejected one must be released
    // here. The separate counter n keeps the result free of holes.
    if (keep) JS_SetPropertyUint32(ctx, arr, n++, e);
    else JS_FreeValue(ctx, e);
  }
  return arr;
}

// Running the filter without criteria copies the array but shares its entry objects, so script
// that reorders or empties the result leaves the stored list alone.
static JSValue list_get_entries(JSContext *ctx, JSValueConst this_val, int argc,
                                JSValueConst *argv) {
  (void)argc, (void)argv;
  JSValue entries = kx_js_key_get(ctx, this_val, KX_JS_KEY_ENTRIES);
  JSValue out = filter_entry_objects(ctx, entries, NULL, NULL);
  JS_FreeValue(ctx, entries);
  return out;
}

static JSValue list_get_by_name(JSContext *ctx, JSValueConst this_val, int argc,
                                JSValueConst *argv) {
  // A missing argument is converted like an explicit undefined, so the search is for the name
  // "undefined". When the conversion fails, the result is an empty array.
  const char *name = JS_ToCString(ctx, argc > 0 ? argv[0] : JS_UNDEFINED);
  const char *type = argc > 1 && !JS_IsUndefined(argv[1]) ? JS_ToCString(ctx, argv[1]) : NULL;
  JSValue entries = kx_js_key_get(ctx, this_val, KX_JS_KEY_ENTRIES);
  JSValue out = name ? filter_entry_objects(ctx, entries, name, type) : JS_NewArray(ctx);
  JS_FreeValue(ctx, entries);
  JS_FreeCString(ctx, name);
  JS_FreeCString(ctx, type);
  return out;
}

static JSValue list_get_by_type(JSContext *ctx, JSValueConst this_val, int argc,
                                JSValueConst *argv) {
  const char *type = JS_ToCString(ctx, argc > 0 ? argv[0] : JS_UNDEFINED);
  JSValue entries = kx_js_key_get(ctx, this_val, KX_JS_KEY_ENTRIES);
  JSValue out = type ? filter_entry_objects(ctx, entries, NULL, type) : JS_NewArray(ctx);
  JS_FreeValue(ctx, entries);
  JS_FreeCString(ctx, type);
  return out;
}

// ---------------------------------------------------------------------------
// Delivery
// ---------------------------------------------------------------------------

static JSValue perf_drain_job(JSContext *ctx, int argc, JSValueConst *argv) {
  (void)argc, (void)argv;
  kx_js *js = kx_js_from_context(ctx);
  if (!js) return JS_UNDEFINED;
  // Cleared before any callback runs, so that a mark made inside a callback can queue another job.
  // Cleared at the end instead, it would hide that new job and let a further one be queued beside
  // it.
  js->webapi->perf_drain_scheduled = 0;
  // Callbacks may add observers: walk by index over the list as it grows.
  for (guint i = 0; js->webapi->perf_observers && i < js->webapi->perf_observers->len; i++) {
    kx_perf_observer *obs = (kx_perf_observer *)js->webapi->perf_observers->pdata[i];
    // Observers with nothing pending are passed over, as happens when takeRecords() or an earlier
    // pass has already emptied the list.
    if (obs->dead || obs->pending->len == 0 || !JS_IsFunction(ctx, obs->callback)) continue;
    JSValue list = JS_NewObject(ctx);
    kx_js_key_set(ctx, list, KX_JS_KEY_ENTRIES, entries_array(ctx, obs->pending, NULL, NULL));
    // The entries have been copied into script objects, so the native ones can go. Emptying before
    // the call matters: entries recorded by the callback itself land in a fresh list and are
    // delivered later, not lost or repeated.
    g_ptr_array_set_size(obs->pending, 0);
    JS_SetPropertyStr(ctx, list, "getEntries", JS_NewCFunction(ctx, list_get_entries, "getEntries", 0));
    JS_SetPropertyStr(ctx, list, "getEntriesByName",
                      JS_NewCFunction(ctx, list_get_by_name, "getEntriesByName", 2));
    JS_SetPropertyStr(ctx, list, "getEntriesByType",
                      JS_NewCFunction(ctx, list_get_by_type, "getEntriesByType", 1));
    // The call works on its own references to the callback and the observer object, and all of
    // them, the list included, are released after it. The observer is passed both as `this` and as
    // the second argument.
    JSValue callback = JS_DupValue(ctx, obs->callback);
    JSValue args[2] = {list, JS_DupValue(ctx, obs->object)};
    JSValue result = JS_Call(ctx, callback, args[1], 2, args);
    // Taking the exception clears it from the context, so one failing callback is logged and the
    // loop goes on to the next observer.
    if (JS_IsException(result)) {
      JSValue exc = JS_GetException(ctx);
      char *text = kx_js_exception_text(ctx, exc, 0);
      if (js->log_cb) {
        char *line = g_strdup_printf("JS error in PerformanceObserver: %s", text);
        js->log_cb(line, js->log_ud);
        g_free(line);
      }
      g_free(text);
      JS_FreeValue(ctx, exc);
    }
    JS_FreeValue(ctx, result);
    JS_FreeValue(ctx, callback);
    JS_FreeValue(ctx, args[0]);
    JS_FreeValue(ctx, args[1]);
  }
  return JS_UNDEFINED;
}

void kx_perf_schedule_drain(kx_js *js) {
  // Three marks in a row queue one job, which delivers all three in one callback. The flag is set
  // only when queueing succeeded, so after a failure the next recorded entry tries again.
  if (!js || js->webapi->perf_drain_scheduled) return;
  if (JS_EnqueueJob(js->context, perf_drain_job, 0, NULL) == 0)
    js->webapi->perf_drain_scheduled = 1;
}

// ---------------------------------------------------------------------------
// performance
// ---------------------------------------------------------------------------

static JSValue perf_now_fn(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)this_val, (void)argc, (void)argv;
  kx_js *js = kx_js_from_context(ctx);
  return JS_NewFloat64(ctx, js ? perf_now(js) : 0);
}

static JSValue perf_mark(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)this_val;
  kx_js *js = kx_js_from_context(ctx);
  const char *name = JS_ToCString(ctx, argc > 0 ? argv[0] : JS_UNDEFINED);
  if (!name) return JS_EXCEPTION;
  // This entry lives on the stack and borrows its name from the engine and its type from a
  // literal, so it must not go to kx_perf_entry_free. The name is released only after perf_record
  // and the returned object have made their copies.
  kx_perf_entry entry = {(char *)name, (char *)"mark", js ? perf_now(js) : 0, 0};
  if (js) perf_record(js, &entry);
  JSValue out = kx_perf_entry_to_js(ctx, &entry);
  JS_FreeCString(ctx, name);
  return out;
}

// A measure bound: a number, or the start time of the latest mark of that
// name. Returns 1, or 0 with a SyntaxError thrown for an unknown mark.
static int measure_bound(JSContext *ctx, kx_js *js, JSValueConst value, double *out) {
  // A number is taken as milliseconds on the timeline and needs no mark. Other values are
  // converted to text and looked up as a mark name.
  if (JS_IsNumber(value)) return JS_ToFloat64(ctx, out, value) == 0;
  const char *name = JS_ToCString(ctx, value);
  if (!name) return 0;
  int found = 0;
  // Walks from the newest entry backwards, so with marks "a" at 5 and at 9 the bound is 9. Only
  // marks still on the timeline count; one that was cleared or pushed out is unknown. The caller
  // must have checked that the array exists.
  for (guint i = js->webapi->perf_entries->len; i > 0 && !found; i--) {
    const kx_perf_entry *e = (const kx_perf_entry *)js->webapi->perf_entries->pdata[i - 1];
    if (strcmp(e->entry_type, "mark") == 0 && strcmp(e->name, name) == 0) {
      *out = e->start_time;
      found = 1;
    }
  }
  if (!found) JS_ThrowSyntaxError(ctx, "The mark '%s' does not exist.", name);
  JS_FreeCString(ctx, name);
  return found;
}

static JSValue perf_measure(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)this_val;
  kx_js *js = kx_js_from_context(ctx);
  if (!js || !js->webapi->perf_entries) return JS_UNDEFINED;
  const char *name = JS_ToCString(ctx, argc > 0 ? argv[0] : JS_UNDEFINED);
  if (!name) return JS_EXCEPTION;
  // Without bounds, a measure runs from the context's creation to now. The end is read before any
  // argument is converted, so time spent in script conversions does not lengthen it.
  double start = 0, end = perf_now(js);
  JSValue start_arg = argc > 1 ? JS_DupValue(ctx, argv[1]) : JS_UNDEFINED;
  JSValue end_arg = argc > 2 ? JS_DupValue(ctx, argv[2]) : JS_UNDEFINED;
  // measure(name, {start, end}) takes its bounds from the options object.
  if (JS_IsObject(start_arg) && !JS_IsFunction(ctx, start_arg)) {
    // The options object replaces both bounds, so a third argument is dropped. It is held under
    // its own name until both properties have been read, because start_arg is overwritten first.
    JSValue options = start_arg;
    start_arg = JS_GetPropertyStr(ctx, options, "start");
    JS_FreeValue(ctx, end_arg);
    end_arg = JS_GetPropertyStr(ctx, options, "end");
    JS_FreeValue(ctx, options);
  }
  int ok = 1;
  // Undefined and null keep the default bound. Once the start has failed, the end is not
  // evaluated, so the first exception is the one script sees.
  if (!JS_IsUndefined(start_arg) && !JS_IsNull(start_arg)) ok = measure_bound(ctx, js, start_arg, &start);
  if (ok && !JS_IsUndefined(end_arg) && !JS_IsNull(end_arg)) ok = measure_bound(ctx, js, end_arg, &end);
  JS_FreeValue(ctx, start_arg);
  JS_FreeValue(ctx, end_arg);
  if (!ok) {
    JS_FreeCString(ctx, name);
    return JS_EXCEPTION;
  }
  // Bounds of 5 and 12.5 give 7.5, while an end before the start, such as 10 and 4, gives a
  // duration of 0 instead of -6. The start time is kept as given.
  double duration = end - start;
  kx_perf_entry entry = {(char *)name, (char *)"measure", start, duration > 0 ? duration : 0};
  perf_record(js, &entry);
  JSValue out = kx_perf_entry_to_js(ctx, &entry);
  JS_FreeCString(ctx, name);
  return out;
}

// Removes the entries of `type` (and `name` when given) from the timeline.
static JSValue perf_clear(JSContext *ctx, int argc, JSValueConst *argv, const char *type) {
  kx_js *js = kx_js_from_context(ctx);
  if (!js || !js->webapi->perf_entries) return JS_UNDEFINED;
  const char *name = argc > 0 && !JS_IsUndefined(argv[0]) ? JS_ToCString(ctx, argv[0]) : NULL;
  // Goes backwards because removing an element shifts those after it, which have been visited
  // already; a forward walk would skip the neighbour of each removed entry. Entries already
  // waiting in observers' pending lists are separate copies and stay.
  for (guint i = js->webapi->perf_entries->len; i > 0; i--) {
    const kx_perf_entry *e = (const kx_perf_entry *)js->webapi->perf_entries->pdata[i - 1];
    if (strcmp(e->entry_type, type) == 0 && (!name || strcmp(e->name, name) == 0))
      g_ptr_array_remove_index(js->webapi->perf_entries, i - 1);
  }
  JS_FreeCString(ctx, name);
  return JS_UNDEFINED;
}

static JSValue perf_clear_marks(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)this_val;
  return perf_clear(ctx, argc, argv, "mark");
}

static JSValue perf_clear_measures(JSContext *ctx, JSValueConst this_val, int argc,
                                   JSValueConst *argv) {
  (void)this_val;
  return perf_clear(ctx, argc, argv, "measure");
}

static JSValue perf_get_entries(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)this_val, (void)argc, (void)argv;
  kx_js *js = kx_js_from_context(ctx);
  return entries_array(ctx, js ? js->webapi->perf_entries : NULL, NULL, NULL);
}

static JSValue perf_get_by_name(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)this_val;
  kx_js *js = kx_js_from_context(ctx);
  const char *name = JS_ToCString(ctx, argc > 0 ? argv[0] : JS_UNDEFINED);
  if (!name) return JS_EXCEPTION;
  const char *type = argc > 1 && !JS_IsUndefined(argv[1]) ? JS_ToCString(ctx, argv[1]) : NULL;
  JSValue out = entries_array(ctx, js ? js->webapi->perf_entries : NULL, name, type);
  JS_FreeCString(ctx, name);
  JS_FreeCString(ctx, type);
  return out;
}

static JSValue perf_get_by_type(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)this_val;
  kx_js *js = kx_js_from_context(ctx);
  const char *type = JS_ToCString(ctx, argc > 0 ? argv[0] : JS_UNDEFINED);
  if (!type) return JS_EXCEPTION;
  JSValue out = entries_array(ctx, js ? js->webapi->perf_entries : NULL, NULL, type);
  JS_FreeCString(ctx, type);
  return out;
}

// Takes a new measurement of the whole runtime on each read, so an object obtained earlier keeps
// its old numbers.
static JSValue perf_memory_get(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)this_val, (void)argc, (void)argv;
  JSMemoryUsage usage;
  JS_ComputeMemoryUsage(JS_GetRuntime(ctx), &usage);
  JSValue obj = JS_NewObject(ctx);
  JS_SetPropertyStr(ctx, obj, "jsHeapSizeLimit", JS_NewFloat64(ctx, (double)usage.malloc_limit));
  JS_SetPropertyStr(ctx, obj, "totalJSHeapSize", JS_NewFloat64(ctx, (double)usage.malloc_size));
  JS_SetPropertyStr(ctx, obj, "usedJSHeapSize", JS_NewFloat64(ctx, (double)usage.memory_used_size));
  return obj;
}

static JSValue perf_noop(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)ctx, (void)this_val, (void)argc, (void)argv;
  return JS_UNDEFINED;
}

void js_install_performance(kx_js *js, JSContext *ctx, JSValueConst global) {
  // Arrays that already exist are kept, so installing again does not lose entries or observers.
  // The observer array has no element free function because freeing an observer needs the runtime;
  // teardown does it by hand.
  if (!js->webapi->perf_entries)
    js->webapi->perf_entries = g_ptr_array_new_with_free_func((GDestroyNotify)kx_perf_entry_free);
  if (!js->webapi->perf_observers) js->webapi->perf_observers = g_ptr_array_new();
  JSValue perf = JS_NewObject(ctx);
  struct fn_row {
    const char *name;
    JSCFunction *fn;
    int length;
  };
  static const fn_row fns[] = {
      {"now", perf_now_fn, 0},
      {"mark", perf_mark, 1},
      {"measure", perf_measure, 3},
      {"clearMarks", perf_clear_marks, 0},
      {"clearMeasures", perf_clear_measures, 0},
      {"getEntries", perf_get_entries, 0},
      {"getEntriesByName", perf_get_by_name, 2},
      {"getEntriesByType", perf_get_by_type, 1},
      {"clearResourceTimings", perf_noop, 0},
      {"setResourceTimingBufferSize", perf_noop, 1},
      {"toJSON", perf_noop, 0},
  };
  JS_SetPropertyStr(ctx, perf, "timeOrigin", JS_NewFloat64(ctx, js->time_origin));
  for (const fn_row &row : fns)
    JS_SetPropertyStr(ctx, perf, row.name, JS_NewCFunction(ctx, row.fn, row.name, row.length));

  // Every field gets the same time origin, so the difference between two of them, such as
  // loadEventEnd - navigationStart, is 0.
  static const char *const timing_fields[] = {
      "navigationStart", "unloadEventStart", "unloadEventEnd", "redirectStart", "redirectEnd",
      "fetchStart", "domainLookupStart", "domainLookupEnd", "connectStart", "connectEnd",
      "secureConnectionStart", "requestStart", "responseStart", "responseEnd", "domLoading",
      "domInteractive", "domContentLoadedEventStart", "domContentLoadedEventEnd", "domComplete",
      "loadEventStart", "loadEventEnd"};
  JSValue timing = JS_NewObject(ctx);
  for (const char *field : timing_fields)
    JS_SetPropertyStr(ctx, timing, field, JS_NewFloat64(ctx, js->time_origin));
  JS_SetPropertyStr(ctx, perf, "timing", timing);
  JSValue navigation = JS_NewObject(ctx);
  JS_SetPropertyStr(ctx, navigation, "type", JS_NewInt32(ctx, 0));
  JS_SetPropertyStr(ctx, navigation, "redirectCount", JS_NewInt32(ctx, 0));
  JS_SetPropertyStr(ctx, perf, "navigation", navigation);
  // `memory` is an accessor, so its figures are computed when read rather than at installation. It
  // has no setter, and the atom is only needed for the definition.
  JSAtom memory = JS_NewAtom(ctx, "memory");
  JS_DefinePropertyGetSet(ctx, perf, memory,
                          JS_NewCFunction(ctx, perf_memory_get, "get memory", 0), JS_UNDEFINED,
                          JS_PROP_CONFIGURABLE | JS_PROP_ENUMERABLE);
  JS_FreeAtom(ctx, memory);
  JS_SetPropertyStr(ctx, perf, "eventCounts", JS_NewObject(ctx));
  JS_SetPropertyStr(ctx, global, "performance", perf);
}

// ---------------------------------------------------------------------------
// Observers
// ---------------------------------------------------------------------------

static kx_perf_observer *observer_of(JSContext *ctx, JSValueConst this_val) {
  // Finds the record behind `this`, or NULL. Ids start at 1, so an object without the key, or with
  // one that is not a number, leaves id at 0 and matches nothing. Disconnected observers are found
  // too, which observe() depends on.
  kx_js *js = kx_js_from_context(ctx);
  if (!js || !js->webapi->perf_observers || !JS_IsObject(this_val)) return NULL;
  JSValue idv = kx_js_key_get(ctx, this_val, KX_JS_KEY_PERF_OBSERVER);
  int32_t id = 0;
  if (JS_IsNumber(idv)) JS_ToInt32(ctx, &id, idv);
  JS_FreeValue(ctx, idv);
  for (guint i = 0; i < js->webapi->perf_observers->len; i++) {
    kx_perf_observer *obs = (kx_perf_observer *)js->webapi->perf_observers->pdata[i];
    if (obs->id == id) return obs;
  }
  return NULL;
}

// Keeps the list free of duplicates: entryTypes ["mark", "mark"] stores "mark" once.
static void observer_add_type(kx_perf_observer *obs, const char *type) {
  for (guint i = 0; i < obs->types->len; i++)
    if (strcmp((const char *)obs->types->pdata[i], type) == 0) return;
  g_ptr_array_add(obs->types, g_strdup(type));
}

// observe({type, buffered}) or observe({entryTypes: [...]}).
static JSValue po_observe(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  kx_js *js = kx_js_from_context(ctx);
  kx_perf_observer *obs = observer_of(ctx, this_val);
  if (!obs || argc < 1 || !JS_IsObject(argv[0])) return JS_UNDEFINED;
  JSValue type = JS_GetPropertyStr(ctx, argv[0], "type");
  JSValue types = JS_GetPropertyStr(ctx, argv[0], "entryTypes");
  JSValue buffered = JS_GetPropertyStr(ctx, argv[0], "buffered");
  // Each call replaces the earlier types instead of adding to them. When both forms are given, an
  // `entryTypes` array wins and `type` is ignored.
  g_ptr_array_set_size(obs->types, 0);
  if (JS_IsArray(types)) {
    int64_t len = 0;
    JS_GetLength(ctx, types, &len);
    // At most the first 64 elements are read, whatever length the array has.
    for (int64_t i = 0; i < len && i < 64; i++) {
      JSValue t = JS_GetPropertyUint32(ctx, types, (uint32_t)i);
      const char *text = JS_ToCString(ctx, t);
      if (text) observer_add_type(obs, text);
      JS_FreeCString(ctx, text);
      JS_FreeValue(ctx, t);
    }
  } else if (!JS_IsUndefined(type)) {
    const char *text = JS_ToCString(ctx, type);
    if (text) observer_add_type(obs, text);
    JS_FreeCString(ctx, text);
  }
  // Revives a disconnected observer. It has to come before the buffered step, since observer_wants
  // refuses everything while `dead` is set.
  obs->dead = 0;
  // Copies matching entries recorded before this call into the pending list, oldest first. They
  // arrive through the usual job, so the callback does not run inside observe().
  if (JS_ToBool(ctx, buffered) && js->webapi->perf_entries) {
    for (guint i = 0; i < js->webapi->perf_entries->len; i++) {
      const kx_perf_entry *e = (const kx_perf_entry *)js->webapi->perf_entries->pdata[i];
      if (observer_wants(obs, e->entry_type))
        g_ptr_array_add(obs->pending, perf_entry_new(e->name, e->entry_type, e->start_time, e->duration));
    }
    if (obs->pending->len) kx_perf_schedule_drain(js);
  }
  JS_FreeValue(ctx, type);
  JS_FreeValue(ctx, types);
  JS_FreeValue(ctx, buffered);
  // A type that could not be converted does not stop the loop above. Its exception is reported
  // here, after the values are released, and the types that did convert remain observed.
  if (JS_HasException(ctx)) return JS_EXCEPTION;
  return JS_UNDEFINED;
}

static JSValue po_disconnect(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)argc, (void)argv;
  kx_perf_observer *obs = observer_of(ctx, this_val);
  if (obs) {
    // Undelivered entries are dropped and the type list is emptied. The record itself stays in the
    // array, because removing it during a callback would shift the ones perf_drain_job has yet to
    // reach.
    obs->dead = 1;
    g_ptr_array_set_size(obs->pending, 0);
    g_ptr_array_set_size(obs->types, 0);
  }
  return JS_UNDEFINED;
}

static JSValue po_take_records(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  (void)argc, (void)argv;
  kx_perf_observer *obs = observer_of(ctx, this_val);
  if (!obs) return JS_NewArray(ctx);
  // Hands over what is waiting and then empties the list, so these entries do not reach the
  // callback as well. A job already queued simply finds nothing for this observer.
  JSValue out = entries_array(ctx, obs->pending, NULL, NULL);
  g_ptr_array_set_size(obs->pending, 0);
  return out;
}

static JSValue po_ctor(JSContext *ctx, JSValueConst new_target, int argc, JSValueConst *argv) {
  kx_js *js = kx_js_from_context(ctx);
  JSValue obj = js_win_instance(ctx, new_target);
  // Without the observer array, the bare object is returned and gets no methods.
  if (JS_IsException(obj) || !js || !js->webapi->perf_observers) return obj;
  kx_perf_observer *obs = g_new0(kx_perf_observer, 1);
  obs->id = ++js->webapi->perf_next_observer_id;
  // Any value is accepted as the callback here; perf_drain_job tests that it is a function before
  // calling it.
  obs->callback = argc > 0 ? JS_DupValue(ctx, argv[0]) : JS_UNDEFINED;
  obs->types = g_ptr_array_new_with_free_func(g_free);
  obs->pending = g_ptr_array_new_with_free_func((GDestroyNotify)kx_perf_entry_free);
  kx_js_key_set(ctx, obj, KX_JS_KEY_PERF_OBSERVER, JS_NewInt32(ctx, obs->id));
  JS_SetPropertyStr(ctx, obj, "observe", JS_NewCFunction(ctx, po_observe, "observe", 1));
  JS_SetPropertyStr(ctx, obj, "disconnect", JS_NewCFunction(ctx, po_disconnect, "disconnect", 0));
  JS_SetPropertyStr(ctx, obj, "takeRecords", JS_NewCFunction(ctx, po_take_records, "takeRecords", 0));
  // NOTE: the record holds the object for the callback's second argument,
  // so an observer lives as long as the context.
  obs->object = JS_DupValue(ctx, obj);
  g_ptr_array_add(js->webapi->perf_observers, obs);
  return obj;
}

void js_install_observers(kx_js *js, JSContext *ctx, JSValueConst global) {
  (void)js;
  JSValue po = js_win_ctor(ctx, "PerformanceObserver", (JSCFunction *)po_ctor, 1);
  JSValue supported = JS_NewArray(ctx);
  static const char *const types[] = {"mark", "measure", "navigation", "resource", "paint"};
  // The bound must equal the number of strings in `types`.
  for (uint32_t i = 0; i < 5; i++) JS_SetPropertyUint32(ctx, supported, i, JS_NewString(ctx, types[i]));
  JS_SetPropertyStr(ctx, po, "supportedEntryTypes", supported);
  JS_SetPropertyStr(ctx, global, "PerformanceObserver", po);
}

// Must run while the runtime still exists, since observers hold engine values. Both pointers are
// set to NULL afterwards, which the other functions test before using the arrays, so late calls
// find no timeline and no observers.
void js_win_perf_teardown(kx_js *js) {
  if (js->webapi->perf_entries) g_ptr_array_free(js->webapi->perf_entries, TRUE);
  js->webapi->perf_entries = NULL;
  if (js->webapi->perf_observers) {
    for (guint i = 0; i < js->webapi->perf_observers->len; i++)
      observer_free(js->runtime, (kx_perf_observer *)js->webapi->perf_observers->pdata[i]);
    g_ptr_array_free(js->webapi->perf_observers, TRUE);
  }
  js->webapi->perf_observers = NULL;
}
